// The heap gate and the tick through the test hooks: failures reach the
// caller as null and 0, and blocks are counted in and out.
#include "env/env.h"
#include "gtest/gtest.h"
#include "tests/support/test_hooks.h"

namespace {

using kelvra::test::Heap;

class GateHooksTest : public ::testing::Test {
 protected:
  void SetUp() override { Heap::reset(); }
  void TearDown() override {
    Heap::reset();
    kelvra::test::setClockFails(false);
  }
};

TEST_F(GateHooksTest, EveryBlockGoesThroughTheGate) {
  void* first = zutel_Env_system_malloc(32);
  void* second = zutel_Env_system_malloc(0x4000);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Heap::allocations(), 2);
  EXPECT_EQ(Heap::liveBlocks(), 2);
  EXPECT_EQ(zutel_Env_system_free(second), 0);
  EXPECT_EQ(zutel_Env_system_free(nullptr), 0);
  EXPECT_EQ(zutel_Env_system_free(first), 0);
  EXPECT_EQ(Heap::liveBlocks(), 0);
  EXPECT_EQ(Heap::frees(), 2);  // the null block was passed on but is no block
}

TEST_F(GateHooksTest, AnExhaustedHeapYieldsNull) {
  Heap::failAt(1);
  void* ok = zutel_Env_system_malloc(64);
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(zutel_Env_system_malloc(64), nullptr);
  void* later = zutel_Env_system_malloc(64);
  EXPECT_NE(later, nullptr);
  EXPECT_EQ(Heap::liveBlocks(), 2);
  zutel_Env_system_free(ok);
  zutel_Env_system_free(later);
  EXPECT_EQ(Heap::liveBlocks(), 0);
}

TEST_F(GateHooksTest, AnUnreadableClockGivesZero) {
  kelvra::test::setClockFails(true);
  EXPECT_EQ(zutel_Env_getTick(), 0);
  EXPECT_EQ(zutel_Env_getTick(), 0);
  kelvra::test::setClockFails(false);
  EXPECT_GT(zutel_Env_getTick(), 0);
}

}  // namespace
