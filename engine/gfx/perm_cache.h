#pragma once
// Permutation caches: for a material batch kind, which permutation of its
// family serves a 64-bit feature key. A cache holds the kind's candidate
// permutations, sorted so that among those serving one key the one with
// the smallest pixel shader (then vertex shader) comes first, and a small
// hash of every key seen with its answer, so a repeated key costs one
// probe and the candidate search runs once per distinct key.
//
// The capacity must cover the candidates and every distinct key asked; a
// full cache still answers but keeps nothing, and counts it.
//
// Main thread only; built from the arena at start-up.
#include "engine/core/types.h"
#include "engine/gfx/family.h"

constexpr u16 kCacheNone = 0xFFFF;  // an empty bucket, the end of the free list, a miss (-1)
constexpr u32 kCacheBucketsMax = 1024;

struct PermCandidate {
  u16 position;  // index in the kind's subset
  u8 permutation;
  u8 reserved[5];
  u64 key;
};
static_assert(sizeof(PermCandidate) == 16);

struct PermCacheEntry {
  u16 result;     // a position, or kCacheNone for none; the free-list link while free
  u16 candidate;  // the candidate that answered (the candidate count for none)
  u16 next;       // circular chain of its bucket
  u16 prev;
  u64 key;
};
static_assert(sizeof(PermCacheEntry) == 16);

struct PermHash {
  u16* heads;
  u32 mask;
  PermCacheEntry* entries;
  u16 free_head;
};

struct PermutationCache {
  u8 slot;
  u8 candidate_count;
  u16 capacity;
  PermCandidate* candidates;
  u8* remap;  // per key parameter, 2^bits bytes, one after the other
  PermHash hash;
  u32 full_answers;  // answers a full cache could not keep
};

// {parameter, from value, to value}: a candidate whose parameter holds
// `from` also serves requests for `to` (and on through the table).
struct RemapTriple {
  u8 parameter;
  u8 from;
  u8 to;
};

// Buckets for a capacity: the smallest power of two not below 4 x capacity,
// at most 1024.
u32 gfx_hash_bucket_count(u32 capacity);
// Arena bytes gfx_hash_build takes, alignment included.
u64 gfx_hash_arena_bytes(const ShaderFamily* family, u32 capacity, u32 subset_length);

// Builds the cache of family slot `slot` over the subset of its permutation
// numbers (at least one); keys[p] is the 64-bit key of permutation p.
// Triples outside the parameters' ranges are left out.
void gfx_hash_build(PermutationCache* cache, u32 slot, const u64* keys, const RemapTriple* triples, u32 triple_count,
                    u32 capacity, const u8* subset, u32 subset_length);
// Empties the hash and enters every candidate under its own key.
void gfx_hash_reset(PermutationCache* cache);
// The cached entry of a key, or null.
PermCacheEntry* gfx_hash_find_key64(u64 key, PermHash* hash);
// Searches the candidates for the key, keeps the answer (when there is
// room) and returns a position, or -1 when no candidate serves it.
int gfx_hash_find_entries(PermutationCache* cache, u64 key);
// The caller's protocol in one call: the cached answer, else a search.
int gfx_hash_lookup(PermutationCache* cache, u64 key);
