#include "tests/support/test_hooks.h"

#include <stdlib.h>

#include <atomic>

namespace {
// Atomics: several tests run contexts from several threads at once.
std::atomic<long> gAllocations{0};
std::atomic<long> gLive{0};
std::atomic<long> gFrees{0};
std::atomic<long> gFailAt{-1};
std::atomic<long> gFailFrom{-1};
std::atomic<bool> gClockFails{false};
}  // namespace

extern "C" void* kelvra_test_malloc(uint32_t size) {
  long n = gAllocations.fetch_add(1);
  long at = gFailAt.load();
  long from = gFailFrom.load();
  if (n == at || (from >= 0 && n >= from)) return nullptr;
  void* p = malloc(size);
  if (p != nullptr) gLive.fetch_add(1);
  return p;
}

extern "C" void kelvra_test_free(void* block) {
  if (block != nullptr) {
    gLive.fetch_sub(1);
    gFrees.fetch_add(1);
  }
  free(block);
}

extern "C" int kelvra_test_clock_gettime(clockid_t id, struct timespec* ts) {
  if (gClockFails.load()) return -1;
  return clock_gettime(id, ts);
}

namespace kelvra::test {

void Heap::reset() {
  gAllocations = 0;
  gLive = 0;
  gFrees = 0;
  gFailAt = -1;
  gFailFrom = -1;
}
void Heap::failAt(long index) {
  gFailAt = index;
}
void Heap::failFrom(long index) {
  gFailFrom = index;
}
long Heap::allocations() {
  return gAllocations.load();
}
long Heap::liveBlocks() {
  return gLive.load();
}
long Heap::frees() {
  return gFrees.load();
}

void setClockFails(bool fails) {
  gClockFails = fails;
}

}  // namespace kelvra::test
