#pragma once
// Sorted hash pairs: the lookup shared by the localized string table and the
// data-type registry's name index.
#include "engine/core/types.h"

// {u32 hash, u16 value, u16 unused}, kept sorted ascending by the hash
// compared as unsigned.
struct TextHashPair {
  u32 hash;
  u16 value;
  u16 unused;
};
static_assert(sizeof(TextHashPair) == 8);

// Binary search of [first, end) for the hash: the pair holding it, or end
// when it is absent. Any pair may be returned when the hash occurs twice.
const TextHashPair* text_string_find(const TextHashPair* first, const TextHashPair* end, u32 hash);
