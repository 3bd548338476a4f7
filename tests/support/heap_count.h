#pragma once
// The test program's heap calls (every operator new, from any thread), for
// tests that a stretch of work takes none. Under the thread sanitizer,
// whose runtime owns the allocation functions, nothing is counted and
// test_heap_counted() is false.
#include <cstdint>

uint64_t test_heap_calls();
bool test_heap_counted();
