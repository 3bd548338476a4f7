// The save scrambler. The stored file is a nonce, then the image doubled,
// XORed with a keystream and byte-permuted. The keystream generator is
// keyed with the program's seed words and the nonce XOR the per-user
// value, so a file loads only for its user and damage shows as halves
// that disagree. The constants are program constants: the scramble ties a
// file to its user and detects damage; it protects no secret.
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "game/progress/save_image.h"

namespace {

// The shuffle generator's multiplier and increment.
constexpr u32 kScrambleShuffleMul = 1664525u;
constexpr u32 kScrambleShuffleAdd = 1013904223u;
// The fold of the user id into the per-user value.
constexpr u32 kScrambleFoldAccount = 0x9E3779B1u;
constexpr u32 kScrambleFoldInstance = 0x85EBCA77u;
constexpr u32 kScrambleFoldBase = 0x5A4D0E71u;

u32 scramble_load_u32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

void scramble_store_u32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
  p[2] = static_cast<u8>(v >> 16);
  p[3] = static_cast<u8>(v >> 24);
}

// XORs `words` little-endian words of d with the keystream.
void scramble_xor_words(u8* d, u32 words, MwcState* key) {
  for (u32 i = 0; i < words; ++i) scramble_store_u32(d + 4 * i, scramble_load_u32(d + 4 * i) ^ rand_mwc_next(key));
}

// The index table of `count` entries, shuffled; null when the arena has
// no room (the caller's scope restores the cursor).
u32* scramble_indices(u32 seed, u32 count) {
  u32* index = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * (count > 0 ? count : 1), 4));
  if (index == nullptr) return nullptr;
  for (u32 i = 0; i < count; ++i) index[i] = i;
  save_shuffle_indices(index, &seed, count);
  return index;
}

}  // namespace

void save_shuffle_indices(u32* indices, u32* seed, u32 count) {
  if (count < 2) return;
  u32 s = *seed;
  for (u32 i = 0; i + 1 < count; ++i) {
    s = s * kScrambleShuffleMul + kScrambleShuffleAdd;
    const u32 j = s % (count - i);
    if (j != 0) {
      const u32 t = indices[i];
      indices[i] = indices[i + j];
      indices[i + j] = t;
    }
  }
  *seed = s;
}

void save_scramble_gather(u32 seed, u32 count, u8* dst, const u8* src) {
  UpwardScope scope;
  const u32* index = scramble_indices(seed, count);
  if (index == nullptr) return;
  for (u32 i = 0; i < count; ++i) dst[i] = src[index[i]];
}

void save_scramble_scatter(u32 seed, u32 count, u8* dst, const u8* src) {
  UpwardScope scope;
  const u32* index = scramble_indices(seed, count);
  if (index == nullptr) return;
  for (u32 i = 0; i < count; ++i) dst[index[i]] = src[i];
}

u32 save_scramble(const void* image, u32 n, u8* out, u32 user) {
  if ((n & 3u) != 0) return 0;
  UpwardScope scope;
  u8* d = static_cast<u8*>(mem_up_try(&g_arena, 2 * n + 4, 4));
  u32* index = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * (2 * n + 1), 4));
  if (d == nullptr || index == nullptr) return 0;
  const u32 nonce = rand_next_u32(&g_frame.random);
  std::memcpy(d, image, n);
  std::memcpy(d + n, image, n);
  MwcState key;
  rand_mwc_seed_state(&key, nonce ^ user);
  u32 seed = rand_mwc_next(&key);
  scramble_xor_words(d, 2 * n / 4, &key);
  for (u32 i = 0; i < 2 * n; ++i) index[i] = i;
  save_shuffle_indices(index, &seed, 2 * n);
  for (u32 i = 0; i < 2 * n; ++i) out[4 + i] = d[index[i]];
  scramble_store_u32(out, nonce);
  return 4 + 2 * n;
}

bool save_unscramble(const u8* file, u32 length, void* image_out, u32 capacity, u32 user, u32* image_length) {
  if (length < 8) return false;
  const u32 m = length / 4 - 1;
  const u32 h = (m / 2) * 4;
  if (h == 0 || h > capacity) return false;
  UpwardScope scope;
  u8* d = static_cast<u8*>(mem_up_try(&g_arena, 4 * m, 4));
  u32* index = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * 4 * m, 4));
  if (d == nullptr || index == nullptr) return false;
  MwcState key;
  rand_mwc_seed_state(&key, scramble_load_u32(file) ^ user);
  u32 seed = rand_mwc_next(&key);
  for (u32 i = 0; i < 4 * m; ++i) index[i] = i;
  save_shuffle_indices(index, &seed, 4 * m);
  for (u32 i = 0; i < 4 * m; ++i) d[index[i]] = file[4 + i];
  scramble_xor_words(d, m, &key);
  if (std::memcmp(d, d + h, h) != 0) return false;
  std::memcpy(image_out, d, h);
  *image_length = h;
  return true;
}

u32 save_user_value(u64 user_id) {
  const u32 account = static_cast<u32>(user_id);
  const u32 instance = static_cast<u32>(user_id >> 32) & 0xFFFFFu;
  u32 v = kScrambleFoldBase ^ (account * kScrambleFoldAccount) ^ (instance * kScrambleFoldInstance);
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  return v;
}
