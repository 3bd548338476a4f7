// Permutation caches over a family record made here: which candidate
// serves a key, the remap walk, answers kept in the hash, a full cache, the
// bucket rule and the circular chains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/family.h"
#include "engine/gfx/perm_cache.h"

namespace {

// The slot of the global family table that belongs to these tests. It is filled by build and set
// back to null in TearDown.
constexpr u32 kSlot = 9;

// Parameters: p0 bits 0-1, p1 bits 2-5, p2 bits 6-15 (too wide for a remap
// table: it must match exactly).
constexpr PermutationSwitch kParameters[3] = {{0, 0, 2, 0}, {0, 2, 4, 0}, {0, 6, 10, 0}};

// Packs the three parameter values without masking, so a caller keeps p0 below 4, p1 below 16 and
// p2 below 1024, or bits run into the next parameter. key_of(0, 3, 5) is 3 << 2 | 5 << 6 = 12 +
// 320 = 332.
u64 key_of(u64 p0, u64 p1, u64 p2 = 0) { return p0 | p1 << 2 | p2 << 6; }
// With the pixel size in the high half, comparing two words as plain integers orders by pixel
// shader first and by vertex shader on a tie: (200, 900) is below (300, 100). The vertex size must
// fit 16 bits.
u32 size_word(u32 pixel, u32 vertex) { return pixel << 16 | vertex; }

struct Perm {
  u64 key;
  u32 size_word;
};

class PermCache : public testing::Test {
 protected:
  // Tests that build several caches restore to this same mark between builds, and TearDown
  // restores to it once more.
  void SetUp() override { mark_ = mem_up_mark(&g_arena); }
  void TearDown() override {
    // The table holds a pointer to the member family_, which dies with the fixture, so the slot
    // must not keep it.
    g_families.slots[kSlot] = nullptr;
    mem_up_restore(&g_arena, mark_);
  }
  // A family of these permutations in slot 9 and a cache over all of them
  // (subset in permutation order, so positions are permutation numbers).
  PermutationCache& build(const std::vector<Perm>& perms, const std::vector<RemapTriple>& triples = {},
                          u32 capacity = 32) {
    // records_ has 16 elements and nothing checks the count, so a test may pass at most 16
    // permutations.
    family_ = ShaderFamily{nullptr, static_cast<u8>(perms.size()), kSlot, 3, kParameters, records_};
    keys_.clear();
    subset_.clear();
    for (size_t i = 0; i < perms.size(); ++i) {
      // Starts from a blank record, because an earlier build in the same test may have left its
      // values here.
      records_[i] = ShaderPermutation{};
      records_[i].family = &family_;
      records_[i].size_word = perms[i].size_word;
      keys_.push_back(perms[i].key);
      subset_.push_back(static_cast<u8>(i));
    }
    // The build call below names the family by slot number alone, so the slot has to be filled
    // first.
    g_families.slots[kSlot] = &family_;
    gfx_hash_build(&cache_, kSlot, keys_.data(), triples.data(), static_cast<u32>(triples.size()), capacity,
                   subset_.data(), static_cast<u32>(subset_.size()));
    return cache_;
  }

  ShaderFamily family_{};
  ShaderPermutation records_[16]{};
  // The key and subset arrays are members so that the pointers given to gfx_hash_build stay valid
  // after build returns. The next build overwrites them.
  std::vector<u64> keys_;
  std::vector<u8> subset_;
  PermutationCache cache_{};
  u8* mark_ = nullptr;
};

// position is the expected index into perms, which is also the candidate's permutation number.
struct WinnerCase {
  const char* name;
  std::vector<Perm> perms;
  std::vector<RemapTriple> triples;
  u64 request;
  int position;
};

TEST_F(PermCache, AmongCandidatesServingAKeyTheSmallerPixelThenVertexShaderWins) {
  // A triple reads parameter, from, to. With {1, 3, 2} and {1, 2, 1}, candidates holding 3 and 2
  // both serve a request for 1, so size decides. With {1, 3, 2} alone, a request for 2 is out of
  // reach for the small candidate holding 1, and the larger one holding 3 wins.
  const std::vector<WinnerCase> cases = {
      {"exact keys: smaller pixel shader",
       {{key_of(1, 2), size_word(300, 100)}, {key_of(1, 2), size_word(200, 900)}}, {}, key_of(1, 2), 1},
      {"exact keys: equal pixel shaders, smaller vertex shader",
       {{key_of(1, 2), size_word(200, 500)}, {key_of(1, 2), size_word(200, 400)}}, {}, key_of(1, 2), 1},
      {"exact keys: the first of three",
       {{key_of(0, 1), size_word(100, 100)}, {key_of(0, 1), size_word(200, 50)}, {key_of(0, 1), size_word(150, 1)}},
       {}, key_of(0, 1), 0},
      {"searched: smaller pixel shader",
       {{key_of(0, 3), size_word(200, 1)}, {key_of(0, 2), size_word(100, 1)}}, {{1, 3, 2}, {1, 2, 1}}, key_of(0, 1), 1},
      {"searched: equal pixel shaders, smaller vertex shader",
       {{key_of(0, 2), size_word(100, 9)}, {key_of(0, 3), size_word(100, 8)}}, {{1, 3, 2}, {1, 2, 1}}, key_of(0, 1), 1},
      {"searched: a larger shader that serves beats a smaller one that does not",
       {{key_of(0, 1), size_word(100, 1)}, {key_of(0, 3), size_word(900, 1)}}, {{1, 3, 2}}, key_of(0, 2), 1},
      {"a wide parameter must match exactly",
       {{key_of(0, 3, 5), size_word(100, 1)}, {key_of(0, 3, 6), size_word(200, 1)}}, {{1, 3, 2}}, key_of(0, 2, 6), 1},
  };
  for (const WinnerCase& c : cases) {
    SCOPED_TRACE(c.name);
    PermutationCache& cache = build(c.perms, c.triples);
    EXPECT_EQ(gfx_hash_lookup(&cache, c.request), c.position);
    // For a searched key the first lookup stored its answer, so this one goes through the hash and
    // must agree with the search.
    EXPECT_EQ(gfx_hash_lookup(&cache, c.request), c.position) << "asked again";
    mem_up_restore(&g_arena, mark_);
  }
}

TEST_F(PermCache, AMissIsKeptAndAnsweredFromTheHashTheNextTime) {
  PermutationCache& cache = build({{key_of(1, 1), size_word(100, 1)}, {key_of(2, 1), size_word(200, 1)}});
  const u64 key = key_of(3, 1);
  // This lookup reads the hash alone and adds nothing, so it shows that the key is unknown before
  // the first question.
  EXPECT_EQ(gfx_hash_find_key64(key, &cache.hash), nullptr);
  EXPECT_EQ(gfx_hash_find_entries(&cache, key), -1);
  const PermCacheEntry* e = gfx_hash_find_key64(key, &cache.hash);
  ASSERT_NE(e, nullptr);
  // A stored miss has no result, and its candidate index is one past the last candidate, here 2
  // for candidates 0 and 1.
  EXPECT_EQ(e->result, kCacheNone);
  EXPECT_EQ(e->candidate, 2) << "the candidate count";
  // A candidate that would now serve the key is not searched: the hash answers.
  cache.candidates[0].key = key;
  EXPECT_EQ(gfx_hash_lookup(&cache, key), -1);
  // A found key keeps its candidate index.
  EXPECT_EQ(gfx_hash_find_entries(&cache, key_of(2, 1)), 1);
}

// candidate and request are values of parameter 1; parameter 0 stays 1 on both sides.
struct RemapCase {
  const char* name;
  u64 candidate;
  u64 request;
  bool served;
};

// 3 maps to 2 and 2 to 1 in parameter 1: a 3 serves requests for 2 and 1,
// a 1 serves neither 2 nor 3; the walk stops at a value that maps to itself.
TEST_F(PermCache, TheRemapWalkGoesDownTheChainOnly) {
  const std::vector<RemapCase> cases = {
      {"3 serves 3", 3, 3, true}, {"3 serves 2", 3, 2, true},  {"3 serves 1", 3, 1, true},
      {"3 not 0", 3, 0, false},   {"2 serves 1", 2, 1, true},  {"2 not 3", 2, 3, false},
      {"1 not 2", 1, 2, false},   {"1 not 3", 1, 3, false},    {"4 not 3", 4, 3, false},
  };
  for (const RemapCase& c : cases) {
    SCOPED_TRACE(c.name);
    PermutationCache& cache = build({{key_of(1, c.candidate), size_word(100, 1)}}, {{1, 3, 2}, {1, 2, 1}});
    // There is a single candidate, so the answer is 0 when the walk from its value meets the
    // requested one, else -1.
    EXPECT_EQ(gfx_hash_lookup(&cache, key_of(1, c.request)), c.served ? 0 : -1);
    mem_up_restore(&g_arena, mark_);
  }
}

TEST_F(PermCache, ARemapCycleEnds) {
  // 2 -> 3 -> 2 never reaches a value that maps to itself.
  PermutationCache& cache = build({{key_of(0, 2), size_word(100, 1)}}, {{1, 2, 3}, {1, 3, 2}});
  // The walk from 2 sees 3 and 2 again and never 1, so it has to stop by itself; a walk waiting
  // for a fixed point would hang here.
  EXPECT_EQ(gfx_hash_lookup(&cache, key_of(0, 1)), -1);
  EXPECT_EQ(gfx_hash_lookup(&cache, key_of(0, 3)), 0);
}

TEST_F(PermCache, RemapTriplesOutsideTheParametersAreLeftOut) {
  // Parameter 1 holds 0 to 15, so 200 and 99 do not fit; there is no parameter 7; and 5 does not
  // fit the two bits of parameter 0.
  PermutationCache& cache = build({{key_of(0, 2), size_word(100, 1)}}, {{1, 2, 200}, {7, 2, 1}, {1, 99, 1}, {0, 0, 5}});
  EXPECT_EQ(gfx_hash_lookup(&cache, key_of(0, 1)), -1);
  EXPECT_EQ(gfx_hash_lookup(&cache, key_of(0, 2)), 0);
  // If the target 5 were cut to two bits it would become 1, and the candidate with p0 = 0 would
  // wrongly serve this key.
  EXPECT_EQ(gfx_hash_lookup(&cache, key_of(1, 2)), -1);
}

TEST_F(PermCache, AFullCacheStillAnswersButKeepsNothing) {
  PermutationCache& cache = build({{key_of(0, 3), size_word(100, 1)}, {key_of(1, 3), size_word(200, 1)}},
                                  {{1, 3, 2}}, 2);
  EXPECT_EQ(cache.hash.free_head, kCacheNone) << "the candidates took every entry";
  EXPECT_EQ(gfx_hash_lookup(&cache, key_of(1, 2)), 1);
  EXPECT_EQ(gfx_hash_lookup(&cache, key_of(2, 2)), -1);
  EXPECT_EQ(gfx_hash_find_key64(key_of(1, 2), &cache.hash), nullptr);
  EXPECT_EQ(gfx_hash_lookup(&cache, key_of(1, 2)), 1);
  // Three lookups needed a search whose answer could not be stored: (1, 2), (2, 2) and (1, 2)
  // again.
  EXPECT_EQ(cache.full_answers, 3u);
  EXPECT_EQ(gfx_hash_lookup(&cache, key_of(0, 3)), 0) << "the candidates' own keys are still found";
  EXPECT_EQ(cache.full_answers, 3u);
}

TEST_F(PermCache, BucketsAreFourTimesTheCapacityRoundedUpToAPowerOfTwoAtMost1024) {
  // 3 * 4 = 12 rounds up to 16, 4 * 4 is 16 already, 5 * 4 = 20 rounds up to 32, and 400 * 4 =
  // 1600 is held at 1024.
  EXPECT_EQ(gfx_hash_bucket_count(3), 16u);
  EXPECT_EQ(gfx_hash_bucket_count(4), 16u);
  EXPECT_EQ(gfx_hash_bucket_count(5), 32u);
  EXPECT_EQ(gfx_hash_bucket_count(256), 1024u);
  EXPECT_EQ(gfx_hash_bucket_count(400), 1024u);
  for (u32 capacity : {3u, 400u}) {
    PermutationCache& cache = build({{key_of(1, 1), size_word(100, 1)}}, {}, capacity);
    EXPECT_EQ(cache.hash.mask, capacity == 3 ? 15u : 1023u);
    u32 used = 0;
    // The comparison adds 1 for a bucket that has a head, so used counts the buckets in use.
    for (u32 b = 0; b <= cache.hash.mask; ++b) used += cache.hash.heads[b] != kCacheNone;
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(cache.hash.free_head, 1) << "the candidate took entry 0";
    mem_up_restore(&g_arena, mark_);
  }
}

TEST_F(PermCache, ABucketIsACircleInTheOrderOfInsertion) {
  // Keys whose two words XOR to the same value share a bucket.
  const std::vector<u64> keys = {0x1, 0x100000000ull, 0x200000003ull, 0x500000004ull};
  PermutationCache& cache = build({{keys[0], size_word(100, 1)}});
  // These misses are what insert the keys, one after another, behind the candidate's own key.
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_EQ(gfx_hash_find_entries(&cache, keys[i]), -1);
  // The low and high words give 1 ^ 0, 0 ^ 1, 3 ^ 2 and 4 ^ 5, all 1, hence bucket 1.
  const u16 head = cache.hash.heads[1];
  ASSERT_NE(head, kCacheNone);
  u16 at = head;
  for (size_t i = 0; i < keys.size(); ++i) {
    const PermCacheEntry& e = cache.hash.entries[at];
    EXPECT_EQ(e.key, keys[i]) << i;
    // For the last entry, next is the head, so this also checks that the head's prev points at the
    // tail.
    EXPECT_EQ(cache.hash.entries[e.next].prev, at);
    EXPECT_EQ(gfx_hash_find_key64(keys[i], &cache.hash), &cache.hash.entries[at]);
    at = e.next;
  }
  EXPECT_EQ(at, head) << "the circle closes";
  // 6 ^ 7 is 1 too, so the search goes through the full bucket and must stop after one round, as a
  // circle has no end mark.
  EXPECT_EQ(gfx_hash_find_key64(0x700000006ull, &cache.hash), nullptr);
}

}  // namespace
