/*
 * Tests the engine's introsort family, then registration lists, CRC-32 and the bounded sprintf.
 * Most sort calls take the end of the array before its start, and sort_last_stats() describes the
 * calling thread's latest sort, so a test reads it before sorting again. Adversary invents keys
 * during a sort to force the worst case, and adversarial_keys() replays those keys as plain data
 * for other instances. The order of equal keys is held in two ways: by fixed hashes of the sorted
 * bytes, and by comparison with ref_introsort, the same algorithm written out step by step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/sort.h"
#include "engine/core/thread.h"

namespace {

// Subtracting two comparisons gives −1, 0 or 1, where x − y could overflow for keys of opposite
// sign.
int compare_i32(const void* a, const void* b, void*) {
  const i32 x = *static_cast<const i32*>(a);
  const i32 y = *static_cast<const i32*>(b);
  return (x > y) - (x < y);
}

std::vector<i32> sorted_copy(std::vector<i32> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Sort, SizesAroundTheInsertionThreshold) {
  std::mt19937 rng(3);
  // The sizes sit on both sides of 8, the length from which the sort partitions; shorter arrays go
  // to insertion sort. Size 0 covers an empty vector.
  for (size_t n : {0u, 1u, 2u, 7u, 8u, 9u, 100u, 5000u}) {
    std::vector<i32> v(n);
    for (auto& x : v) x = static_cast<i32>(rng() % 1000) - 500;
    const auto want = sorted_copy(v);
    sort_generic(v.data() + n, v.data(), 4, compare_i32, nullptr);
    EXPECT_EQ(v, want) << n;
    // A part is put aside only after a partition, so arrays below 8 elements must report 0.
    if (n < 8) {
      EXPECT_EQ(sort_last_stats().max_pending, 0u) << "insertion only for " << n;
    }
  }
}

TEST(Sort, TenThousandEqualKeysStayShallowAndNeverFallBack) {
  std::vector<u32> v(10000, 42);
  sort_u32_layout(v.data() + v.size(), v.data());
  EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](u32 x) { return x == 42; }));
  // The scans stop at equal keys and exchange them, so a run of equal keys splits near the middle
  // and the budget is not used up.
  EXPECT_EQ(sort_last_stats().heap_sorts, 0u);
  EXPECT_LE(sort_last_stats().max_pending, 14u);  // log2(10000)
}

// An adversary that decides keys while the sort compares ("gas" values
// freeze into solid keys only when compared), which drives any quicksort
// into its worst case.
struct Adversary {
  // The elements being sorted are indices into `value`. All keys start as gas, n, which is larger
  // than the solid keys, as those are handed out from 0 upwards.
  explicit Adversary(size_t n) : value(n, static_cast<i32>(n)), gas(static_cast<i32>(n)) {}
  std::vector<i32> value;
  i32 gas;
  i32 solid = 0;
  // The gas element last compared with a frozen one, and so the likely pivot.
  i32 candidate = 0;
};

int adversary_compare(const void* a, const void* b, void* user) {
  auto* adv = static_cast<Adversary*>(user);
  const i32 x = *static_cast<const i32*>(a);
  const i32 y = *static_cast<const i32*>(b);
  // Two gas keys meet, so one must be frozen. Freezing the candidate gives the likely pivot a key
  // below everything still gas, and the partition comes out as lopsided as possible.
  if (adv->value[x] == adv->gas && adv->value[y] == adv->gas) {
    adv->value[x == adv->candidate ? x : y] = adv->solid++;
  }
  if (adv->value[x] == adv->gas) {
    adv->candidate = x;
  } else if (adv->value[y] == adv->gas) {
    adv->candidate = y;
  }
  // The keys lie between 0 and n, so this difference cannot overflow.
  return adv->value[x] - adv->value[y];
}

TEST(Sort, AdversarialOrderFallsBackToHeapSortAndStillSorts) {
  const size_t n = 4096;
  Adversary adv(n);
  std::vector<i32> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<i32>(i);
  sort_generic(v.data() + n, v.data(), 4, adversary_compare, &adv);
  EXPECT_GT(sort_last_stats().heap_sorts, 0u);
  EXPECT_LE(sort_last_stats().max_pending, 40u);
  // v holds indices, so the order is read through the keys the adversary has settled on. Keys that
  // stayed gas all equal n.
  for (size_t i = 1; i < n; ++i) ASSERT_LE(adv.value[v[i - 1]], adv.value[v[i]]) << i;
}

TEST(Sort, SignOfDifferenceOrdersAcrossTheSignBoundary) {
  u32 keys[2] = {0x80000000u, 0x7FFFFFFFu};
  // The difference 0x80000000 − 0x7FFFFFFF is 1, so its sign puts 0x7FFFFFFF first, although read
  // as signed numbers 0x80000000 is the smaller.
  sort_u32_scene(keys + 2, keys);
  EXPECT_EQ(keys[0], 0x7FFFFFFFu);
  EXPECT_EQ(keys[1], 0x80000000u);
  // A plain signed comparison orders them the other way.
  i32 signed_keys[2] = {static_cast<i32>(0x7FFFFFFF), static_cast<i32>(0x80000000u)};
  sort_u32_text(signed_keys + 2, signed_keys);
  EXPECT_EQ(static_cast<u32>(signed_keys[0]), 0x80000000u);
}

// The keys an adversary froze while sorting n indices with the generic
// instance: as a plain input they make the same partitions, so any instance
// that follows the same algorithm meets the same worst case.
std::vector<u32> adversarial_keys(size_t n) {
  Adversary adv(n);
  std::vector<i32> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<i32>(i);
  sort_generic(v.data() + n, v.data(), 4, adversary_compare, &adv);
  // The elements started as 0, 1, 2, …, so value[i] is the key of the element at input position i,
  // and the list can be used as an input array directly.
  return std::vector<u32>(adv.value.begin(), adv.value.end());
}

TEST(Sort, KeyedInstancesMeetTheSameWorstCaseAndFallBack) {
  const std::vector<u32> keys = adversarial_keys(4096);
  auto want = keys;
  std::sort(want.begin(), want.end());

  auto v = keys;
  sort_u32_layout(v.data() + v.size(), v.data());
  EXPECT_EQ(v, want);
  EXPECT_GT(sort_last_stats().heap_sorts, 0u);

  // The same keys inside 24-byte records, through a keyed instance.
  struct R24 {
    u32 tag;
    u32 key;
    u32 rest[4];
  };
  std::vector<R24> r(keys.size());
  // The tag and the filler repeat the original index, so a record whose parts were separated can
  // be recognised after the sort.
  for (u32 i = 0; i < r.size(); ++i) r[i] = {i, keys[i], {i, i, i, i}};
  sort_u32_link(r.data() + r.size(), r.data(), sizeof(R24), 4);
  EXPECT_GT(sort_last_stats().heap_sorts, 0u);
  for (u32 i = 0; i < r.size(); ++i) {
    ASSERT_EQ(r[i].key, want[i]) << i;
    ASSERT_EQ(r[i].rest[3], r[i].tag) << i;  // whole records move
  }
}

// The order each instance leaves equal keys in is fixed by the algorithm
// (the pivot rule, the scans, the budget): arrays with many equal keys and
// distinct payloads must come out exactly as they always have. Each case
// sorts arrays of 5, 100 and 3000 elements of random bytes whose key takes
// one of 8 values, and the figure is an FNV-1a hash of the sorted bytes.
u64 fnv1a(const std::vector<u8>& bytes, u64 h) {
  // h continues from the previous array, so one figure covers all three sizes.
  for (u8 b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

struct OrderCase {
  const char* name;
  u32 size;        // element bytes
  u32 key_offset;
  u32 key_bytes;   // 2, 4 or 8
  bool float_key;
  // Brings the differing signatures to one form. The lambdas capture nothing, which lets them
  // convert to a plain function pointer.
  void (*sort)(std::vector<u8>& v, u32 size, u32 key_offset);
  u64 hash;
};

// memcpy reads the key from raw bytes without asking anything of their alignment.
int compare_u32_at_0(const void* a, const void* b, void*) {
  u32 x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return (x > y) - (x < y);
}

int compare_u16_at_0(const void* a, const void* b, void*) {
  u16 x, y;
  std::memcpy(&x, a, 2);
  std::memcpy(&y, b, 2);
  return (x > y) - (x < y);
}

u8* end_of(std::vector<u8>& v) { return v.data() + v.size(); }

const OrderCase kOrderCases[] = {
    {"generic 4", 4, 0, 4, false, [](std::vector<u8>& v, u32 s, u32) { sort_generic(end_of(v), v.data(), s, compare_u32_at_0, nullptr); }, 0xeee247375124894bull},
    {"generic 12", 12, 0, 4, false, [](std::vector<u8>& v, u32 s, u32) { sort_generic(end_of(v), v.data(), s, compare_u32_at_0, nullptr); }, 0x518be3465241ce7full},
    {"generic 24", 24, 0, 4, false, [](std::vector<u8>& v, u32 s, u32) { sort_generic(end_of(v), v.data(), s, compare_u32_at_0, nullptr); }, 0x7f27846bab6b7bc9ull},
    {"generic 36", 36, 0, 4, false, [](std::vector<u8>& v, u32 s, u32) { sort_generic(end_of(v), v.data(), s, compare_u32_at_0, nullptr); }, 0xd381e5870b72e6f2ull},
    {"with_compare 8", 8, 0, 4, false, [](std::vector<u8>& v, u32 s, u32) { sort_with_compare(nullptr, compare_u32_at_0, s, v.data(), end_of(v)); }, 0xdc5ffe8ad5cddbbfull},
    {"bytes 1", 1, 0, 1, false, [](std::vector<u8>& v, u32 s, u32) { sort_generic_bytes(end_of(v), v.data(), s, [](const void* a, const void* b, void*) { return (*static_cast<const u8*>(a) & 7) - (*static_cast<const u8*>(b) & 7); }, nullptr); }, 0xea023f11db56149full},
    {"bytes 6", 6, 0, 2, false, [](std::vector<u8>& v, u32 s, u32) { sort_generic_bytes(end_of(v), v.data(), s, compare_u16_at_0, nullptr); }, 0x7b83bd47e01cb324ull},
    {"bytes 70", 70, 0, 2, false, [](std::vector<u8>& v, u32 s, u32) { sort_generic_bytes(end_of(v), v.data(), s, compare_u16_at_0, nullptr); }, 0xe7b6ecccab4c34bcull},
    {"u16_keyed", 2, 0, 2, false, [](std::vector<u8>& v, u32, u32) { sort_u16_keyed(end_of(v), v.data(), compare_u16_at_0, nullptr); }, 0xef55f17691bb2b48ull},
    {"u16_scene", 2, 0, 2, false, [](std::vector<u8>& v, u32, u32 k) { sort_u16_scene(end_of(v), v.data(), k); }, 0xef55f17691bb2b48ull},
    {"u32_text", 4, 0, 4, false, [](std::vector<u8>& v, u32, u32) { sort_u32_text(end_of(v), v.data()); }, 0xa18d45c37673f9dbull},
    {"u32_scene", 4, 0, 4, false, [](std::vector<u8>& v, u32, u32) { sort_u32_scene(end_of(v), v.data()); }, 0xa18d45c37673f9dbull},
    {"u32_layout", 4, 0, 4, false, [](std::vector<u8>& v, u32, u32) { sort_u32_layout(end_of(v), v.data()); }, 0xeee247375124894bull},
    {"u32_lanes", 4, 0, 4, false, [](std::vector<u8>& v, u32, u32 k) { sort_u32_lanes(end_of(v), v.data(), k); }, 0xeee247375124894bull},
    {"u32_keys 8", 8, 4, 4, false, [](std::vector<u8>& v, u32 s, u32 k) { sort_u32_keys(end_of(v), v.data(), s, k); }, 0x7129c64d8522aebbull},
    {"u32_keys 20", 20, 8, 4, false, [](std::vector<u8>& v, u32 s, u32 k) { sort_u32_keys(end_of(v), v.data(), s, k); }, 0x7060865dc07e6d86ull},
    {"u32_link 12", 12, 0, 4, false, [](std::vector<u8>& v, u32 s, u32 k) { sort_u32_link(end_of(v), v.data(), s, k); }, 0x518be3465241ce7full},
    {"u32_link 24", 24, 4, 4, false, [](std::vector<u8>& v, u32 s, u32 k) { sort_u32_link(end_of(v), v.data(), s, k); }, 0x5c17214ff873642full},
    {"u32_link 44", 44, 40, 4, false, [](std::vector<u8>& v, u32 s, u32 k) { sort_u32_link(end_of(v), v.data(), s, k); }, 0x671770a08a89f8f4ull},
    {"u32_tables 4", 4, 0, 4, false, [](std::vector<u8>& v, u32 s, u32 k) { sort_u32_tables(end_of(v), v.data(), s, k); }, 0xa18d45c37673f9dbull},
    {"u32_tables 16", 16, 12, 4, false, [](std::vector<u8>& v, u32 s, u32 k) { sort_u32_tables(end_of(v), v.data(), s, k); }, 0xad1fea27ac930fb9ull},
    {"u32_misc 8", 8, 0, 4, true, [](std::vector<u8>& v, u32 s, u32 k) { sort_u32_misc(end_of(v), v.data(), s, k); }, 0xc85718f7a929b45eull},
    {"u32_misc 28", 28, 12, 4, true, [](std::vector<u8>& v, u32 s, u32 k) { sort_u32_misc(end_of(v), v.data(), s, k); }, 0xb6fa25ccba148422ull},
    {"rec16 0", 16, 0, 8, false, [](std::vector<u8>& v, u32, u32 k) { sort_rec16(end_of(v), v.data(), k); }, 0xf59c2dd9bfc9a1ccull},
    {"rec16 8", 16, 8, 8, false, [](std::vector<u8>& v, u32, u32 k) { sort_rec16(end_of(v), v.data(), k); }, 0x0ca89fd2e98f8ebfull},
    {"rec16_textures 8", 16, 8, 8, false, [](std::vector<u8>& v, u32, u32 k) { sort_rec16_textures(end_of(v), v.data(), k); }, 0x914b5b4e29c40e3full},
};

u64 order_hash(const OrderCase& c) {
  // The seed depends on element size and key offset alone, so instances with the same layout sort
  // the same input. That is why "generic 4", "u32_layout" and "u32_lanes" share one hash. The
  // generator's output is fixed by the C++ standard.
  std::mt19937 rng(c.size * 131 + c.key_offset);
  u64 h = 0xCBF29CE484222325ull;
  for (u32 n : {5u, 100u, 3000u}) {
    // The elements are filled with random bytes first and the key is written over them, so equal
    // keys keep distinguishable payloads wherever the element is wider than its key.
    std::vector<u8> v(size_t{c.size} * n);
    for (u8& b : v) b = static_cast<u8>(rng());
    for (u32 i = 0; i < n; ++i) {
      u8* key = &v[size_t{i} * c.size + c.key_offset];
      const u32 k = rng() % 8;
      if (c.float_key) {
        // Gives −3.5 to 3.5 in steps of 1: both signs, with no zero and no NaN to upset the order.
        const f32 f = static_cast<f32>(k) - 3.5f;
        std::memcpy(key, &f, 4);
      } else if (c.key_bytes == 1) {
        // A one-byte element has no room for a payload beside its key. The key takes the low three
        // bits, the random upper five tell equal keys apart, and the comparison masks with 7.
        key[0] = static_cast<u8>((key[0] & ~7u) | k);
      } else {
        // Small keys around zero, so the signed and the difference
        // comparisons see both signs.
        const u64 wide = static_cast<u64>(static_cast<i64>(k) - 4);
        // Copies the low bytes of the widened key, which relies on little-endian storage: −4 as a
        // two-byte key becomes 0xFFFC.
        std::memcpy(key, &wide, c.key_bytes);
      }
    }
    c.sort(v, c.size, c.key_offset);
    h = fnv1a(v, h);
  }
  return h;
}

TEST(Sort, EveryInstanceLeavesEqualKeysInItsFixedOrder) {
  for (const OrderCase& c : kOrderCases) {
    const u64 h = order_hash(c);
    // On a mismatch the new hash is printed in hexadecimal, next to the name of the instance.
    EXPECT_EQ(h, c.hash) << c.name << ": 0x" << std::hex << h;
  }
}

// The padding puts the key at offset 4 and the tag at offset 8, the offsets passed to the sorts
// below.
struct Rec {
  u32 pad;
  u32 key;
  u32 tag;
};

TEST(Sort, KeyedInstancesOrderByTheirKeyType) {
  std::mt19937 rng(11);
  std::vector<Rec> recs(300);
  for (u32 i = 0; i < recs.size(); ++i) recs[i] = {0, static_cast<u32>(rng()), i};

  // Sorts a fresh copy, tests the order with `less`, then sorts the tags to show that no record
  // was lost or doubled.
  auto check = [&](auto sort_fn, auto less) {
    auto v = recs;
    sort_fn(v);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), less));
    std::vector<u32> tags;
    for (const Rec& r : v) tags.push_back(r.tag);
    std::sort(tags.begin(), tags.end());
    for (u32 i = 0; i < tags.size(); ++i) ASSERT_EQ(tags[i], i);  // a permutation
  };
  check([](std::vector<Rec>& v) { sort_u32_link(v.data() + v.size(), v.data(), sizeof(Rec), 4); },
        [](const Rec& a, const Rec& b) { return a.key < b.key; });
  // The same bits as for sort_u32_link, but ordered as signed numbers, so keys with the top bit
  // set come first.
  check([](std::vector<Rec>& v) { sort_u32_keys(v.data() + v.size(), v.data(), sizeof(Rec), 4); },
        [](const Rec& a, const Rec& b) { return static_cast<i32>(a.key) < static_cast<i32>(b.key); });
  // Offset 8 makes the tag the key, read as f32. The bit patterns of 0 to 299 are zero and tiny
  // subnormal values that rise with the integer, so the input is already in order.
  check([](std::vector<Rec>& v) { sort_u32_misc(v.data() + v.size(), v.data(), sizeof(Rec), 8); },
        [](const Rec& a, const Rec& b) {
          f32 x, y;
          std::memcpy(&x, &a.tag, 4);
          std::memcpy(&y, &b.tag, 4);
          return x < y;
        });

  struct Rec16 {
    u64 key;
    u64 tag;
  };
  std::vector<Rec16> r16(200);
  // The keys fill all 64 bits, so comparing just one half of them would leave the array out of
  // order.
  for (u32 i = 0; i < r16.size(); ++i) r16[i] = {(u64{rng()} << 32) | rng(), i};
  sort_rec16(r16.data() + r16.size(), r16.data(), 0);
  EXPECT_TRUE(std::is_sorted(r16.begin(), r16.end(), [](const Rec16& a, const Rec16& b) { return a.key < b.key; }));

  std::vector<u16> shorts(100);
  for (auto& s : shorts) s = static_cast<u16>(rng());
  sort_u16_scene(shorts.data() + shorts.size(), shorts.data(), 0);
  EXPECT_TRUE(std::is_sorted(shorts.begin(), shorts.end()));
}

TEST(Sort, GenericElementsLargerThanTheStackScratch) {
  struct Big {
    i32 key;
    u8 payload[100];
  };
  std::vector<Big> v(50);
  for (u32 i = 0; i < v.size(); ++i) {
    // 37 and 50 have no common factor, so the keys are the numbers 0 to 49 once each, and after
    // the sort element i must hold key i.
    v[i].key = static_cast<i32>((i * 37) % 50);
    std::memset(v[i].payload, v[i].key, sizeof(v[i].payload));
  }
  sort_generic_bytes(v.data() + v.size(), v.data(), sizeof(Big), compare_i32, nullptr);
  for (u32 i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].key, static_cast<i32>(i));
    EXPECT_EQ(v[i].payload[99], static_cast<u8>(i));
  }
}

// Elements whose size is not a multiple of four move through the byte path;
// every byte of an element must travel with its key, whatever the size.
TEST(Sort, ByteMovedElementsOfAnySizeKeepTheirBytes) {
  std::mt19937 rng(23);
  for (u32 size : {1u, 3u, 6u, 7u, 9u, 63u, 65u, 70u, 131u}) {
    const u32 n = 200;
    std::vector<u8> v(size_t{size} * n);
    for (u32 i = 0; i < n; ++i) {
      const u8 key = static_cast<u8>(rng());
      // Byte k is the key plus k, modulo 256, so the whole element can be recomputed from its
      // first byte.
      for (u32 k = 0; k < size; ++k) v[size_t{i} * size + k] = static_cast<u8>(key + k);
    }
    sort_generic_bytes(v.data() + v.size(), v.data(), size,
                       [](const void* a, const void* b, void*) {
                         return *static_cast<const u8*>(a) - *static_cast<const u8*>(b);
                       },
                       nullptr);
    for (u32 i = 0; i < n; ++i) {
      const u8* e = &v[size_t{i} * size];
      if (i > 0) {
        // The size is cast to int before negation; as an unsigned number it would wrap to a huge
        // index instead of stepping back one element.
        ASSERT_LE(e[-static_cast<int>(size)], e[0]) << "size " << size << " at " << i;
      }
      for (u32 k = 1; k < size; ++k) ASSERT_EQ(e[k], static_cast<u8>(e[0] + k)) << "size " << size << " at " << i;
    }
  }
}

// ---- Against the algorithm written out plainly ----------------------------------------
//
// The sort's steps one by one, element by element, as the engine's sort is
// defined: insertion below 8 elements, the middle element to the front,
// median of three with sentinels, the two scans, the budget (n, then
// budget / 2 + budget / 4 per part), heap sort once it is spent, the
// smaller part next. Every instance must leave exactly this array, equal
// keys included; an instance may take a faster way only where that cannot
// move a byte.
using RefAfter = bool (*)(const u8* a, const u8* b);

void ref_swap(u8* a, u8* b, u32 size) {
  for (u32 k = 0; k < size; ++k) std::swap(a[k], b[k]);
}

void ref_sift(u8* base, size_t root, size_t count, u32 size, RefAfter after) {
  for (;;) {
    size_t child = 2 * root + 1;
    if (child >= count) return;
    // Picks the child that sorts later. On a tie the left one stays, because `after` is strict,
    // and this choice affects where equal keys end up.
    if (child + 1 < count && after(base + (child + 1) * size, base + child * size)) ++child;
    // A child equal to its parent does not move up, so sifting stops at the first level that is
    // already in order.
    if (!after(base + child * size, base + root * size)) return;
    ref_swap(base + root * size, base + child * size, size);
    root = child;
  }
}

void ref_introsort(u8* start, u8* end, u32 size, RefAfter after) {
  // An empty array may have no storage at all: nothing to step over.
  if (static_cast<size_t>(end - start) < 2 * size) return;
  // A half-open range of bytes and the budget left for it.
  struct Seg {
    u8* start;
    u8* end;
    u32 budget;
  };
  std::vector<Seg> pending;
  // The budget starts as the element count.
  Seg seg{start, end, static_cast<u32>((end - start) / size)};
  for (;;) {
    const size_t m = static_cast<size_t>(seg.end - seg.start) / size;
    if (m < 8) {
      // By index: an empty array may have no address to step from.
      for (size_t i = 1; i < m; ++i) {
        // Stops at an equal neighbour, so this branch leaves equal keys in the order it found
        // them.
        for (size_t j = i; j > 0 && after(seg.start + (j - 1) * size, seg.start + j * size); --j) {
          ref_swap(seg.start + (j - 1) * size, seg.start + j * size, size);
        }
      }
    } else if (seg.budget == 0) {
      // Builds the heap from the last parent, m/2 − 1, down to the root. The decrement inside the
      // condition lets the unsigned counter include 0 without wrapping.
      for (size_t i = m / 2; i-- > 0;) ref_sift(seg.start, i, m, size, after);
      // n is the size of the heap. Its largest element moves to position n − 1, then the heap
      // shrinks by one and is repaired from the root.
      for (size_t n = m; n > 1; --n) {
        ref_swap(seg.start, seg.start + (n - 1) * size, size);
        ref_sift(seg.start, 0, n - 1, size, after);
      }
    } else {
      u8* first = seg.start;
      u8* last = seg.end - size;
      // Puts the middle element in front, where the pivot stays during the scans. For m = 8 that
      // is element 4.
      ref_swap(first + (m / 2) * size, first, size);
      u8* second = first + size;
      // These exchanges leave second ≤ first ≤ last, with the median in front. With 9 in front, 5
      // second and 7 last, the second test exchanges 9 and 7, giving 7, 5, 9. The outer two then
      // stop the scans at the ends of the part.
      if (after(second, last)) ref_swap(second, last, size);
      if (after(first, last)) {
        ref_swap(first, last, size);
      } else if (after(second, first)) {
        ref_swap(second, first, size);
      }
      u8* i = first + 2 * size;
      u8* j = last;
      for (;;) {
        while (after(first, i)) i += size;
        // Steps before it tests: j starts on `last` or on an element just exchanged, both already
        // known to belong to the right part.
        do {
          j -= size;
        } while (after(j, first));
        // Tests for less, not for equal. If both scans stop on the same element, it is exchanged
        // with itself and one more round moves them past each other.
        if (j < i) break;
        ref_swap(i, j, size);
        i += size;
      }
      // The element at j does not sort after the pivot, so it may go to the front. The pivot lands
      // in its final place, and both parts below leave it out.
      ref_swap(first, j, size);
      // About three quarters, with each division rounded down: 7 gives 3 + 1 = 4. Starting from
      // 4096 the budget reaches 0 after 25 splits in a row, which bounds both the work and the
      // number of waiting parts.
      const u32 budget = seg.budget / 2 + seg.budget / 4;
      const Seg left{seg.start, j, budget};
      const Seg right{i, seg.end, budget};
      // A tie goes to the left part.
      const bool left_smaller = (left.end - left.start) <= (right.end - right.start);
      // The larger part waits. The part in hand is at most half of the one before it, so about
      // log2(n) entries can pile up.
      pending.push_back(left_smaller ? right : left);
      seg = left_smaller ? left : right;
      continue;
    }
    if (pending.empty()) break;
    // Takes the part put aside last, with the budget it was given at its split.
    seg = pending.back();
    pending.pop_back();
  }
}

// Orders by a K read at byte kOffset. K has to match the instance under test: i32 and u32 disagree
// once the top bit is set.
template <typename K, u32 kOffset>
bool ref_after_greater(const u8* a, const u8* b) {
  K x, y;
  std::memcpy(&x, a + kOffset, sizeof(K));
  std::memcpy(&y, b + kOffset, sizeof(K));
  return x > y;
}

// Pairs an instance with the order that the reference has to use for the same key.
struct RefCase {
  const char* name;
  u32 size;
  u32 key_offset;
  u32 key_bytes;
  RefAfter after;
  void (*sort)(std::vector<u8>& v);
};

const RefCase kRefCases[] = {
    {"u32_link whole", 4, 0, 4, ref_after_greater<u32, 0>,
     [](std::vector<u8>& v) { sort_u32_link(end_of(v), v.data(), 4, 0); }},
    {"u32_link 12 at 4", 12, 4, 4, ref_after_greater<u32, 4>,
     [](std::vector<u8>& v) { sort_u32_link(end_of(v), v.data(), 12, 4); }},
    {"u32_keys whole", 4, 0, 4, ref_after_greater<i32, 0>,
     [](std::vector<u8>& v) { sort_u32_keys(end_of(v), v.data(), 4, 0); }},
    {"u32_keys 8 at 0", 8, 0, 4, ref_after_greater<i32, 0>,
     [](std::vector<u8>& v) { sort_u32_keys(end_of(v), v.data(), 8, 0); }},
    {"u32_lanes whole", 4, 0, 4, ref_after_greater<u32, 0>,
     [](std::vector<u8>& v) { sort_u32_lanes(end_of(v), v.data(), 0); }},
    {"u32_text", 4, 0, 4, ref_after_greater<i32, 0>, [](std::vector<u8>& v) { sort_u32_text(end_of(v), v.data()); }},
    {"u32_layout", 4, 0, 4, ref_after_greater<u32, 0>,
     [](std::vector<u8>& v) { sort_u32_layout(end_of(v), v.data()); }},
    {"u16_scene whole", 2, 0, 2, ref_after_greater<u16, 0>,
     [](std::vector<u8>& v) { sort_u16_scene(end_of(v), v.data(), 0); }},
    {"generic 12", 12, 0, 4, ref_after_greater<u32, 0>,
     [](std::vector<u8>& v) { sort_generic(end_of(v), v.data(), 12, compare_u32_at_0, nullptr); }},
    {"rec16 at 8", 16, 8, 8, ref_after_greater<u64, 8>, [](std::vector<u8>& v) { sort_rec16(end_of(v), v.data(), 8); }},
};

// The inputs: sizes about every threshold, keys drawn from 2, 8 or 2^32
// values, already sorted, reversed, all equal, an organ pipe and the keys
// an adversary froze.
std::vector<std::vector<u32>> ref_key_tables() {
  std::vector<std::vector<u32>> tables;
  std::mt19937 rng(41);
  for (u32 n : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 64u, 135u, 136u, 137u, 300u, 1000u, 3000u}) {
    for (u32 range : {2u, 8u, 0u}) {
      std::vector<u32> k(n);
      // A range of 0 stands for the whole 32 bits.
      for (u32& x : k) x = range == 0 ? static_cast<u32>(rng()) : static_cast<u32>(rng() % range);
      tables.push_back(k);
    }
    std::vector<u32> up(n), down(n), pipe(n), same(n, 7);
    for (u32 i = 0; i < n; ++i) {
      up[i] = i * 3;
      down[i] = (n - i) * 3;
      // Rises to the middle and falls again; for n = 8 this is 0 1 2 3 4 3 2 1.
      pipe[i] = i < n / 2 ? i : n - i;
    }
    tables.push_back(up);
    tables.push_back(down);
    tables.push_back(pipe);
    tables.push_back(same);
  }
  // Lopsided enough to spend the budget, so the heap sort branch is compared as well.
  tables.push_back(adversarial_keys(2048));
  return tables;
}

TEST(Sort, EveryInstanceLeavesTheArrayOfTheAlgorithmWrittenOut) {
  const std::vector<std::vector<u32>> tables = ref_key_tables();
  std::mt19937 rng(43);
  for (const RefCase& c : kRefCases) {
    for (size_t t = 0; t < tables.size(); ++t) {
      const std::vector<u32>& keys = tables[t];
      // Random bytes around the key, so that equal keys differ elsewhere.
      std::vector<u8> v(size_t{c.size} * keys.size());
      for (u8& b : v) b = static_cast<u8>(rng());
      for (size_t i = 0; i < keys.size(); ++i) {
        // Widened so that one memcpy serves keys of 2, 4 and 8 bytes. A two-byte key keeps the low
        // 16 bits of the table value.
        const u64 wide = keys[i];
        std::memcpy(&v[i * c.size + c.key_offset], &wide, c.key_bytes);
      }
      std::vector<u8> want = v;
      ref_introsort(want.data(), want.data() + want.size(), c.size, c.after);
      c.sort(v);
      // Compares whole arrays byte for byte, so a different order of equal keys fails even when
      // the keys themselves are sorted.
      ASSERT_EQ(v, want) << c.name << ", table " << t << " of " << keys.size() << " keys";
    }
  }
}

// ---- Sorting off the main thread -------------------------------------------------

// Odd-sized records larger than one scratch element, keyed by their first
// two bytes, with a check byte that must travel with the key.
struct Wide {
  u8 bytes[70];
};

int compare_wide(const void* a, const void* b, void*) {
  u16 x, y;
  std::memcpy(&x, a, 2);
  std::memcpy(&y, b, 2);
  return (x > y) - (x < y);
}

// The worker only reads the inputs and the round count. It alone writes `sorted`, which the main
// thread reads after the worker has signalled that it is done.
struct SortJob {
  std::vector<Wide> wide;
  std::vector<u32> keys;
  int rounds = 0;
  bool sorted = true;
};

void sort_rounds(WorkerThread* self) {
  // The thread argument is an integer that carries the job's address, so the job has to outlive
  // the worker.
  auto* job = reinterpret_cast<SortJob*>(self->argument);
  for (int r = 0; r < job->rounds; ++r) {
    // Each round sorts fresh copies; the sorts work in place, and a second pass over sorted data
    // would test little.
    std::vector<Wide> wide = job->wide;
    sort_generic_bytes(wide.data() + wide.size(), wide.data(), sizeof(Wide), compare_wide, nullptr);
    std::vector<u32> keys = job->keys;
    sort_u32_layout(keys.data() + keys.size(), keys.data());
    for (size_t i = 0; i < wide.size(); ++i) {
      u16 k;
      std::memcpy(&k, wide[i].bytes, 2);
      // Byte 69, the last one, must still be the low byte of the key, and no element may sort
      // before its predecessor.
      if (wide[i].bytes[69] != static_cast<u8>(k) || (i > 0 && compare_wide(&wide[i - 1], &wide[i], nullptr) > 0)) {
        job->sorted = false;
      }
    }
    if (!std::is_sorted(keys.begin(), keys.end())) job->sorted = false;
  }
}

// A worker sorts while the main thread takes and gives back scratch and
// sorts small arrays of its own: the sort touches nothing but its call
// frame, and each thread sees the figures of its own last sort.
TEST(SortThreads, AWorkerSortsWhileTheMainThreadUsesScratch) {
  SortJob job;
  std::mt19937 rng(17);
  job.wide.resize(300);
  for (Wide& w : job.wide) {
    const u16 k = static_cast<u16>(rng());
    std::memcpy(w.bytes, &k, 2);
    std::memset(w.bytes + 2, 0, sizeof(w.bytes) - 2);
    // Written after the clearing of the bytes behind the key, which would otherwise wipe it.
    w.bytes[69] = static_cast<u8>(k);
  }
  job.keys.resize(2000);
  for (u32& k : job.keys) k = static_cast<u32>(rng());
  job.rounds = 20;

  WorkerThread w{};
  ASSERT_TRUE(thread_create(&w, "SortTest", 3));
  thread_start(&w, sort_rounds, reinterpret_cast<uintptr_t>(&job));
  // Taken before the loop. Since each ScratchScope gives its block back, the mark must be the same
  // at the end.
  u8* const mark = mem_scratch_mark(&g_arena);
  for (int i = 0; i < 500; ++i) {
    ScratchScope scope;
    auto* block = static_cast<u8*>(mem_scratch_take(&g_arena, 512, 16));
    std::memset(block, i, 512);
    // Five elements stay below the partition limit, so this thread's figure has to be 0 even while
    // the worker's sorts put parts aside.
    i32 small[5] = {5, 4, 3, 2, 1};
    sort_generic(small + 5, small, 4, compare_i32, nullptr);
    ASSERT_EQ(small[0], 1);
    ASSERT_EQ(sort_last_stats().max_pending, 0u);  // insertion only, whatever the worker does
  }
  // Waiting here makes the worker's result ready to read and keeps `job` alive until the worker
  // has finished with it.
  ASSERT_EQ(WaitForSingleObject(w.done_event, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(mem_scratch_mark(&g_arena), mark);
  EXPECT_TRUE(job.sorted);
  thread_close(&w);
}

// ---- Registration lists ----------------------------------------------------------

std::vector<int> g_ran;

// Logs the owner word, which the tests use as the node's number.
void record_init(RegistrationNode* node) { g_ran.push_back(static_cast<int>(node->owner_word)); }

TEST(Registrations, RunByPriorityThenListOrderSkippingEmptyNodes) {
  // The fields are the next node, the owner word, the priority and the function. The last node has
  // the lowest priority but no function, so it must be passed over and not called.
  RegistrationNode nodes[5] = {
      {nullptr, 1, 5, record_init}, {nullptr, 2, 1, record_init}, {nullptr, 3, 5, record_init},
      {nullptr, 4, 0, record_init}, {nullptr, 5, -1, nullptr},
  };
  for (int i = 0; i < 4; ++i) nodes[i].next = &nodes[i + 1];
  RegistrationNode* head = &nodes[0];
  g_ran.clear();
  core_run_registrations(&head);
  // Priorities 0 and 1 put nodes 4 and 2 first; 1 and 3 share priority 5 and keep their list
  // order.
  EXPECT_EQ(g_ran, (std::vector<int>{4, 2, 1, 3}));
  EXPECT_EQ(head, &nodes[0]);  // the list is unchanged
  EXPECT_EQ(nodes[3].next, &nodes[4]);

  RegistrationNode* empty = nullptr;
  g_ran.clear();
  core_run_registrations(&empty);
  EXPECT_TRUE(g_ran.empty());
}

TEST(Registrations, ManyNodesKeepListOrderWithinAPriority) {
  std::vector<RegistrationNode> nodes(700);
  for (size_t i = 0; i < nodes.size(); ++i) {
    // The owner word is the position in the list and the priority is its remainder by 3, so the
    // expected order can be worked out from the logged number alone.
    nodes[i] = {i + 1 < nodes.size() ? &nodes[i + 1] : nullptr, i, static_cast<i32>(i % 3), record_init};
  }
  RegistrationNode* head = nodes.data();
  g_ran.clear();
  core_run_registrations(&head);
  ASSERT_EQ(g_ran.size(), nodes.size());
  for (size_t k = 1; k < g_ran.size(); ++k) {
    const int a = g_ran[k - 1], b = g_ran[k];
    // Either the priority rises, or it is the same and the list position rises: ..., 696, 699, 1,
    // 4, ...
    EXPECT_TRUE(a % 3 < b % 3 || (a % 3 == b % 3 && a < b)) << a << " then " << b;
  }
}

// ---- Checksums and formatting ---------------------------------------------------------

TEST(Crc32, TableAndCheckValues) {
  EXPECT_EQ(g_crc32_table[0], 0u);
  // Entry 1 is the polynomial itself, which shows that the table works from the most significant
  // bit down.
  EXPECT_EQ(g_crc32_table[1], 0x04C11DB7u);
  EXPECT_EQ(g_crc32_table[128], 0x690CE0EEu);
  const char* check = "123456789";
  // CRC-32/MPEG-2: initial value all ones, no final XOR.
  EXPECT_EQ(core_crc32_update(0xFFFFFFFFu, check, 9), 0x0376E6E7u);
  // CRC-32/BZIP2: the same with a final XOR of all ones.
  EXPECT_EQ(core_crc32_update(0xFFFFFFFFu, check, 9) ^ 0xFFFFFFFFu, 0xFC891918u);
}

// The update reads long runs several bytes at a time (and, where the
// processor has carry-less multiplication, 64 at a time); every length,
// start alignment and split of a run into calls gives the values of the
// one-byte table step.
TEST(Crc32, EveryLengthAlignmentAndSplitMatchesTheTableStep) {
  std::mt19937 rng(29);
  // The longest run at the largest offset ends at 8191 + 15 = 8206, inside the buffer.
  std::vector<u8> data(9000);
  for (u8& b : data) b = static_cast<u8>(rng());
  auto table_step = [](u32 crc, const u8* p, size_t n) {
    // The top byte of the register, combined with the next data byte, picks the entry, and the
    // other three bytes move up.
    for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ g_crc32_table[(crc >> 24) ^ p[i]];
    return crc;
  };
  for (size_t n : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 63u, 64u, 65u, 127u, 128u, 255u, 256u, 257u, 319u, 320u,
                   1000u, 4096u, 8191u}) {
    for (size_t offset = 0; offset < 16; ++offset) {
      const u8* p = data.data() + offset;
      // A random starting value tests that the register's earlier contents are carried in
      // correctly, not just the usual all ones.
      const u32 init = static_cast<u32>(rng());
      const u32 want = table_step(init, p, n);
      ASSERT_EQ(core_crc32_update(init, p, n), want) << n << " at " << offset;
      // The cut falls between 0 and n − 1, so the first call may be empty. The case n = 0 is taken
      // out because a remainder by 0 is undefined.
      const size_t cut = n == 0 ? 0 : rng() % n;
      ASSERT_EQ(core_crc32_update(core_crc32_update(init, p, cut), p + cut, n - cut), want)
          << n << " cut at " << cut;
    }
  }
}

TEST(Sprintf256, CutsAt255CharactersAndReportsTheCut) {
  // Room for 255 characters and the closing zero.
  char buf[256];
  EXPECT_EQ(gfx_sprintf256(buf, "%d %s", 42, "x"), 4);
  EXPECT_STREQ(buf, "42 x");
  std::string long_text(300, 'a');
  EXPECT_EQ(gfx_sprintf256(buf, "%s", long_text.c_str()), -1);
  // The cut text is still terminated, which strlen relies on here.
  EXPECT_EQ(std::strlen(buf), 255u);
  // Exactly 255 characters fit, so the length is returned, not the −1 that reports a cut.
  EXPECT_EQ(gfx_sprintf256(buf, "%s", std::string(255, 'b').c_str()), 255);
}

}  // namespace
