#pragma once
// CodeRef: a function named in 32 bits inside a draw record. Records in the
// command arena keep their fixed sizes whatever the pointer size, so a
// callback is held as its signed distance from one anchor function of the
// program (every library is linked into the one executable, whose code is
// far smaller than 2 GiB); 0 means none. A function too far from the
// anchor cannot be held: `fits` says so and the queueing operations refuse
// the record rather than store a callback that would resolve elsewhere.
#include <cstdint>

#include "engine/core/types.h"

// The anchor. Never a callback itself (its distance, 0, means none).
void gfx_code_anchor();

template <class Fn>
struct CodeRef {
  i32 offset;  // from the anchor; 0: none

  bool none() const { return offset == 0; }

  static i64 distance(Fn* f) {
    return static_cast<i64>(reinterpret_cast<intptr_t>(f) - reinterpret_cast<intptr_t>(&gfx_code_anchor));
  }
  // True when f can be held (null always can).
  static bool fits(Fn* f) {
    if (f == nullptr) return true;
    const i64 d = distance(f);
    return d != 0 && d >= INT32_MIN && d <= INT32_MAX;
  }
  // The reference of f; none for null and for a function that does not fit.
  static CodeRef of(Fn* f) { return CodeRef{fits(f) && f != nullptr ? static_cast<i32>(distance(f)) : 0}; }

  Fn* get() const {
    if (offset == 0) return nullptr;
    return reinterpret_cast<Fn*>(reinterpret_cast<intptr_t>(&gfx_code_anchor) + offset);
  }
  // The stored word, as the sort keys read it.
  u32 word() const { return static_cast<u32>(offset); }
};

static_assert(sizeof(CodeRef<void()>) == 4);
