// Test-only control of the heap gate and the clock.
//
// The test build of env/ (kelvra_env_testhooks) sends zutel_Env_system_malloc,
// zutel_Env_system_free and the tick's clock_gettime through the hooks below;
// the shipped library calls the platform directly and has no such state.
#ifndef KELVRA_TESTS_SUPPORT_TEST_HOOKS_H
#define KELVRA_TESTS_SUPPORT_TEST_HOOKS_H

#include <stdint.h>
#include <time.h>

extern "C" {
void* kelvra_test_malloc(uint32_t size);
void kelvra_test_free(void* block);
int kelvra_test_clock_gettime(clockid_t id, struct timespec* ts);
}

namespace kelvra::test {

/// Counts blocks through the heap gate and fails chosen allocations.
struct Heap {
  /// Forget all counts; no allocation fails.
  static void reset();
  /// The allocation with this 0-based number (counted from the last reset)
  /// returns null; -1 fails none.
  static void failAt(long index);
  /// Every allocation from this 0-based number on fails; -1 fails none.
  static void failFrom(long index);
  static long allocations();  ///< successful and failed requests since reset
  static long liveBlocks();   ///< blocks handed out and not yet freed
  static long frees();        ///< non-null blocks freed since reset
};

/// Makes the clock unreadable (clock_gettime reports failure) while set.
void setClockFails(bool fails);

}  // namespace kelvra::test

#endif  // KELVRA_TESTS_SUPPORT_TEST_HOOKS_H
