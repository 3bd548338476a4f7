#pragma once
// What the content tool's generators share: π as they use it, and the
// seeded generator every stream of a song or chart draws from.
#include <cstdint>

#include "engine/core/math/random.h"

namespace content {

inline constexpr float kPi = 3.14159265358979f;

struct Rng {
  RandState state;
  explicit Rng(uint32_t seed) { rand_state_from_seed(&state, seed); }
  uint32_t next() { return rand_next_u32(&state); }
  // A value below n (n ≥ 1), by the high bits of one word.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>((uint64_t{next()} * n) >> 32); }
  bool chance(uint32_t percent) { return below(100) < percent; }
};

}  // namespace content
