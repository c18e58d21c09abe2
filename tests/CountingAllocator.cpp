/*
 * Replaces global new and delete over malloc and free, with one live count for all threads and a
 * separate failure countdown per thread.
 */
#include "CountingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> live{0};
thread_local long allocationsLeft = -1;
}  // namespace

long LiveAllocations() {
  return live.load();
}

void FailAllocationsAfter(long allocations) {
  allocationsLeft = allocations;
}

void* operator new(std::size_t size) {
  if (allocationsLeft == 0) throw std::bad_alloc();
  if (allocationsLeft > 0) --allocationsLeft;
  // malloc(0) may return null, which would look like exhaustion.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  ++live;
  return p;
}

void operator delete(void* p) noexcept {
  if (!p) return;
  --live;
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
