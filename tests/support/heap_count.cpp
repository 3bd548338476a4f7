// Counts the test program's heap calls (heap_count.h). The replaced
// allocation functions live in a file of their own, outside any unity
// batch: compiled beside their callers, the optimiser would inline the
// malloc behind operator new into a function that deletes, and pair the two
// as a mismatch.
#include "tests/support/heap_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> g_test_heap_calls{0};

}  // namespace

uint64_t test_heap_calls() { return g_test_heap_calls.load(); }

#if defined(ZORVANE_HEAP_COUNT_OFF)

bool test_heap_counted() { return false; }

#else

bool test_heap_counted() { return true; }

void* operator new(size_t bytes) {
  g_test_heap_calls.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(bytes != 0 ? bytes : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t bytes) { return operator new(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
  g_test_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(bytes != 0 ? bytes : 1);
}
void* operator new[](size_t bytes, const std::nothrow_t& tag) noexcept { return operator new(bytes, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

#endif
