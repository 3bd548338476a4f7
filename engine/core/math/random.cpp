#include "engine/core/math/random.h"

namespace {

// The four fixed seed words of the multiply-with-carry generator; the first
// three are also the offsets of the seeded derivation.
constexpr u32 kSeedWords[4] = {0x3C6EF372u, 0x9E3779B9u, 0xBB67AE85u, 0xA54FF53Au};
constexpr u32 kStartWords[3] = {0x12345678u, 0x2468ACE0u, 0x369CF258u};

}  // namespace

u32 rand_next_u32(RandState* st) {
  st->s1 = ((st->s1 & 0xFFFFFFFEu) << 12) ^ (((st->s1 << 13) ^ st->s1) >> 19);
  st->s2 = ((st->s2 & 0xFFFFFFF8u) << 4) ^ (((st->s2 << 2) ^ st->s2) >> 25);
  st->s3 = ((st->s3 & 0xFFFFFFF0u) << 17) ^ (((st->s3 << 3) ^ st->s3) >> 11);
  return st->s1 ^ st->s2 ^ st->s3;
}

void rand_state_from_seed(RandState* st, u32 w) {
  const u32 l1 = 1664525u * w + 1013904223u;
  const u32 l2 = 1664525u * l1 + 1013904223u;
  const u32 l3 = 1664525u * l2 + 1013904223u;
  st->s1 = l1 + kSeedWords[0];
  st->s2 = l2 + kSeedWords[1];
  st->s3 = l3 + kSeedWords[2];
}

void rand_state_fixed_start(RandState* st) {
  st->s1 = kStartWords[0];
  st->s2 = kStartWords[1];
  st->s3 = kStartWords[2];
}
