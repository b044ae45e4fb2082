// The heap gate and the tick, as both the shipped objects and the test-hook
// build behave.
#include <string.h>
#include <time.h>

#include "env/env.h"
#include "gtest/gtest.h"

namespace {

TEST(HeapGate, HandsOutWritableBlocksAndFreeAlwaysReturnsZero) {
  void* block = zutel_Env_system_malloc(16384);
  ASSERT_NE(block, nullptr);
  memset(block, 0x5A, 16384);
  EXPECT_EQ(zutel_Env_system_free(block), 0);
  EXPECT_EQ(zutel_Env_system_free(nullptr), 0);
}

TEST(Tick, NeverDecreasesAndReadsTheRawMonotonicClock) {
  int64_t previous = zutel_Env_getTick();
  EXPECT_GT(previous, 0);
  for (int i = 0; i < 10000; ++i) {
    const int64_t now = zutel_Env_getTick();
    ASSERT_GE(now, previous) << "at read " << i;
    previous = now;
  }
  // A read of the raw clock between two ticks lies between them; the other
  // monotonic clocks drift away from it as the system adjusts them.
  for (int i = 0; i < 100; ++i) {
    const int64_t before = zutel_Env_getTick();
    struct timespec ts;
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC_RAW, &ts), 0);
    const int64_t after = zutel_Env_getTick();
    const int64_t raw = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    EXPECT_LE(before, raw);
    EXPECT_LE(raw, after);
  }
}

}  // namespace
