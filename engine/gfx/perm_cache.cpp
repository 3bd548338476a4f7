// Permutation caches: candidates, value-remap tables and the key hash.
#include "engine/gfx/perm_cache.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/sort.h"

namespace {

// Remap tables exist for parameters of up to 8 bits (their values are
// bytes); a wider parameter matches its own value only.
constexpr u32 kRemapBitsMax = 8;

u32 remap_bytes(const ShaderFamily* family) {
  u32 bytes = 0;
  for (u32 p = 0; family != nullptr && p < family->parameter_count; ++p) {
    if (family->parameters[p].bits <= kRemapBitsMax) bytes += 1u << family->parameters[p].bits;
  }
  return bytes;
}

u32 bucket_of(u64 key, u32 mask) {
  const u32 x = static_cast<u32>(key) ^ static_cast<u32>(key >> 32);
  return (x ^ (x >> 10) ^ (x >> 20)) & mask;
}

// Links the entry in at the end of its bucket's circle.
void hash_insert(PermHash* hash, u16 index) {
  PermCacheEntry* e = hash->entries;
  u16& head = hash->heads[bucket_of(e[index].key, hash->mask)];
  if (head == kCacheNone) {
    e[index].next = index;
    e[index].prev = index;
    head = index;
    return;
  }
  const u16 tail = e[head].prev;
  e[index].next = head;
  e[index].prev = tail;
  e[tail].next = index;
  e[head].prev = index;
}

// Takes the next free entry and enters the answer; false when none is free.
bool hash_keep(PermHash* hash, u16 result, u16 candidate, u64 key) {
  const u16 index = hash->free_head;
  if (index == kCacheNone) return false;
  PermCacheEntry& e = hash->entries[index];
  hash->free_head = e.result;
  e.result = result;
  e.candidate = candidate;
  e.key = key;
  hash_insert(hash, index);
  return true;
}

struct SortContext {
  const ShaderFamily* family;
};

// Smaller size word first; equal words keep the subset's order.
int compare_candidates(const void* a, const void* b, void* user) {
  const auto* x = static_cast<const PermCandidate*>(a);
  const auto* y = static_cast<const PermCandidate*>(b);
  const ShaderFamily* family = static_cast<const SortContext*>(user)->family;
  const u32 sx = family->permutations[x->permutation].size_word;
  const u32 sy = family->permutations[y->permutation].size_word;
  if (sx != sy) return sx < sy ? -1 : 1;
  return x->position < y->position ? -1 : (x->position > y->position ? 1 : 0);
}

// The parameter serves the request when the candidate's value is the one
// asked for, or leads to it through the remap table before it reaches a
// value that maps to itself. A table with a cycle is walked at most
// 2^bits steps.
bool parameter_serves(u32 have, u32 want, const u8* table, u32 bits) {
  if (have == want) return true;
  if (table == nullptr) return false;
  for (u32 steps = 1u << bits; steps > 0; --steps) {
    const u32 next = table[have];
    if (next == have) return false;
    have = next;
    if (have == want) return true;
  }
  return false;
}

}  // namespace

u32 gfx_hash_bucket_count(u32 capacity) {
  u32 n = 1;
  while (n < 4 * capacity && n < kCacheBucketsMax) n <<= 1;
  return n;
}

u64 gfx_hash_arena_bytes(const ShaderFamily* family, u32 capacity, u32 subset_length) {
  return u64{gfx_hash_bucket_count(capacity)} * 2 + 1 + u64{capacity} * sizeof(PermCacheEntry) + 7 +
         u64{subset_length} * sizeof(PermCandidate) + 7 + remap_bytes(family);
}

void gfx_hash_build(PermutationCache* cache, u32 slot, const u64* keys, const RemapTriple* triples, u32 triple_count,
                    u32 capacity, const u8* subset, u32 subset_length) {
  const ShaderFamily* family = gfx_family(slot);
  // Without its family the kind has no permutation to offer.
  if (family == nullptr) subset_length = 0;
  if (subset_length > 255) subset_length = 255;
  if (capacity > kCacheNone) capacity = kCacheNone;
  cache->slot = static_cast<u8>(slot);
  cache->candidate_count = static_cast<u8>(subset_length);
  cache->capacity = static_cast<u16>(capacity);
  cache->full_answers = 0;

  // 1. Buckets, entries, candidates.
  const u32 buckets = gfx_hash_bucket_count(capacity);
  cache->hash.mask = buckets - 1;
  cache->hash.heads = static_cast<u16*>(mem_up_take(&g_arena, sizeof(u16) * buckets, 2));
  cache->hash.entries =
      static_cast<PermCacheEntry*>(mem_up_take(&g_arena, sizeof(PermCacheEntry) * (capacity + 1), 8));
  cache->candidates = static_cast<PermCandidate*>(mem_up_take(&g_arena, sizeof(PermCandidate) * (subset_length + 1), 8));
  for (u32 i = 0; i < subset_length; ++i) {
    cache->candidates[i] = PermCandidate{static_cast<u16>(i), subset[i], {}, 0};
  }

  // 2. Value-remap tables, identity, then the triples.
  const u32 remap = remap_bytes(family);
  cache->remap = static_cast<u8*>(mem_up_take(&g_arena, remap + 1, 1));
  u32 at = 0;
  for (u32 p = 0; family != nullptr && p < family->parameter_count; ++p) {
    const u32 bits = family->parameters[p].bits;
    if (bits > kRemapBitsMax) continue;
    for (u32 v = 0; v < (1u << bits); ++v) cache->remap[at + v] = static_cast<u8>(v);
    for (u32 t = 0; t < triple_count; ++t) {
      const RemapTriple& r = triples[t];
      if (r.parameter == p && r.from < (1u << bits) && r.to < (1u << bits)) cache->remap[at + r.from] = r.to;
    }
    at += 1u << bits;
  }

  // 3. Smallest pixel shader, then vertex shader, first; then the keys.
  if (subset_length > 1) {
    SortContext context{family};
    sort_with_compare(&context, compare_candidates, sizeof(PermCandidate), cache->candidates,
                      cache->candidates + subset_length);
  }
  for (u32 i = 0; i < subset_length; ++i) cache->candidates[i].key = keys[cache->candidates[i].permutation];

  // 4. Every candidate found at once by its own key.
  gfx_hash_reset(cache);
}

void gfx_hash_reset(PermutationCache* cache) {
  PermHash& h = cache->hash;
  for (u32 b = 0; b <= h.mask; ++b) h.heads[b] = kCacheNone;
  const u32 capacity = cache->capacity;
  for (u32 i = 0; i < capacity; ++i) {
    h.entries[i] = PermCacheEntry{static_cast<u16>(i + 1 < capacity ? i + 1 : kCacheNone), 0, 0, 0, 0};
  }
  h.free_head = capacity > 0 ? 0 : kCacheNone;
  // A capacity below the candidate count leaves the last ones to the search.
  for (u32 c = 0; c < cache->candidate_count; ++c) {
    const PermCandidate& k = cache->candidates[c];
    hash_keep(&h, k.position, static_cast<u16>(c), k.key);
  }
}

PermCacheEntry* gfx_hash_find_key64(u64 key, PermHash* hash) {
  const u16 head = hash->heads[bucket_of(key, hash->mask)];
  if (head == kCacheNone) return nullptr;
  u16 i = head;
  do {
    PermCacheEntry* e = &hash->entries[i];
    if (e->key == key) return e;
    i = e->next;
  } while (i != head);
  return nullptr;
}

int gfx_hash_find_entries(PermutationCache* cache, u64 key) {
  const ShaderFamily* family = gfx_family(cache->slot);
  const u32 params = family != nullptr ? family->parameter_count : 0;
  u32 c = 0;
  for (; c < cache->candidate_count; ++c) {
    const u64 have = cache->candidates[c].key;
    bool serves = true;
    u32 table = 0;
    for (u32 p = 0; p < params && serves; ++p) {
      const PermutationSwitch& q = family->parameters[p];
      const u64 mask = q.bits >= 64 ? ~u64{0} : (u64{1} << q.bits) - 1;
      const u32 shift = q.shift < 64 ? q.shift : 63;
      const u64 w = (key >> shift) & mask;
      const u64 v = (have >> shift) & mask;
      const bool remapped = q.bits <= kRemapBitsMax;
      serves = remapped ? parameter_serves(static_cast<u32>(v), static_cast<u32>(w), cache->remap + table, q.bits)
                        : v == w;
      if (remapped) table += 1u << q.bits;
    }
    if (serves) break;
  }
  const bool found = c < cache->candidate_count;
  const u16 result = found ? cache->candidates[c].position : kCacheNone;
  if (!hash_keep(&cache->hash, result, static_cast<u16>(c), key)) ++cache->full_answers;
  return found ? result : -1;
}

int gfx_hash_lookup(PermutationCache* cache, u64 key) {
  if (const PermCacheEntry* e = gfx_hash_find_key64(key, &cache->hash)) {
    return e->result == kCacheNone ? -1 : e->result;
  }
  return gfx_hash_find_entries(cache, key);
}
