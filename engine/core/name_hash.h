#pragma once
// The system's one name hash: h = h x 33 + c from 0, over the bytes taken
// as signed 8-bit values (0x80-0xFF count as -128 to -1), wrapping at 32
// bits. Archive names, type names, permutation names, token and string
// names are all keyed by it, so the signed treatment of high bytes is part
// of every stored key.
#include "engine/core/types.h"

// One step: the hash so far extended by one byte.
constexpr u32 core_name_hash_step(u32 h, char c) {
  return h * 33u + static_cast<u32>(static_cast<i32>(static_cast<signed char>(c)));
}

// The hash of [text, text + length), continuing from `h`.
constexpr u32 core_name_hash(const char* text, size_t length, u32 h = 0) {
  for (size_t i = 0; i < length; ++i) h = core_name_hash_step(h, text[i]);
  return h;
}

// The hash of a NUL-terminated name, continuing from `h`.
constexpr u32 core_name_hash_cstr(const char* text, u32 h = 0) {
  for (; *text != 0; ++text) h = core_name_hash_step(h, *text);
  return h;
}

static_assert(core_name_hash("", 0) == 0);
static_assert(core_name_hash("\xE9", 1) == static_cast<u32>(-23));
