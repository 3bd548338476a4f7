#include "engine/core/sort.h"

#include <immintrin.h>

#include <algorithm>

#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/core/sort_inline.h"

namespace {

// The figures of the calling thread's last sort. Sorts run on any thread,
// so they are kept per thread and written once, when a sort ends.
thread_local SortStats t_sort_stats;

using sort_detail::FixedMoves;
using sort_detail::introsort;
using sort_detail::kInsertBelowWhole;

// ---- Element moves of a size given at run time ----
//
// Elements are swapped sixteen bytes at a time, then four, then byte by
// byte, on the call frame alone; such a sort never carries an element.

// kWords: the size is a multiple of four, so there is no byte-wise tail.
template <bool kWords>
struct RuntimeMoves {
  static constexpr bool kFixed = false;
  static constexpr u32 kCarry = 1;  // never carries
  u32 n;
  u32 size() const { return n; }
  static void copy(u8*, const u8*) {}
  void swap(u8* a, u8* b) const {
    if (a == b) return;
    u32 k = 0;
    for (; k + 16 <= n; k += 16) {
      u64 x[2], y[2];
      std::memcpy(x, a + k, 16);
      std::memcpy(y, b + k, 16);
      std::memcpy(a + k, y, 16);
      std::memcpy(b + k, x, 16);
    }
    for (; k + 4 <= n; k += 4) {
      u32 x, y;
      std::memcpy(&x, a + k, 4);
      std::memcpy(&y, b + k, 4);
      std::memcpy(a + k, &y, 4);
      std::memcpy(b + k, &x, 4);
    }
    if constexpr (!kWords) {
      for (; k < n; ++k) {
        const u8 x = a[k];
        a[k] = b[k];
        b[k] = x;
      }
    }
  }
};

// ---- Orders ----
//
// An order reads an element's key (key) and tells whether one key goes
// after another (after). Keyed orders compare values, so a key may be read
// from a local copy of an element; the comparator order passes the
// element's own address, and the sort never hands it a copy.

template <typename K, typename After>
struct KeyOrder {
  static constexpr bool kByValue = true;
  u32 offset;
  K key(const u8* p) const { return core_load<K>(p + offset); }
  static bool after(K a, K b) { return After{}(a, b); }
};

struct Greater {
  template <typename K>
  bool operator()(K a, K b) const {
    return a > b;
  }
};

// a goes after b when a - b, wrapped in the key's width, is positive.
struct DifferencePositive {
  bool operator()(u32 a, u32 b) const { return static_cast<i32>(a - b) > 0; }
  bool operator()(u64 a, u64 b) const { return static_cast<i64>(a - b) > 0; }
};

struct CompareOrder {
  static constexpr bool kByValue = false;
  SortCompare compare;
  void* user;
  static const u8* key(const u8* p) { return p; }
  bool after(const u8* a, const u8* b) const { return compare(a, b, user) > 0; }
};

// Sizes given at run time: the common ones get a sort compiled for their
// size, the rest the run-time size.
template <typename Order>
void introsort_sized(u8* start, u8* end, u32 size, Order ord) {
  switch (size) {
    case 4: return introsort(start, end, FixedMoves<4>{}, ord);
    case 8: return introsort(start, end, FixedMoves<8>{}, ord);
    case 12: return introsort(start, end, FixedMoves<12>{}, ord);
    case 16: return introsort(start, end, FixedMoves<16>{}, ord);
    case 20: return introsort(start, end, FixedMoves<20>{}, ord);
    case 24: return introsort(start, end, FixedMoves<24>{}, ord);
    case 28: return introsort(start, end, FixedMoves<28>{}, ord);
    case 32: return introsort(start, end, FixedMoves<32>{}, ord);
    case 40: return introsort(start, end, FixedMoves<40>{}, ord);
    case 48: return introsort(start, end, FixedMoves<48>{}, ord);
    case 64: return introsort(start, end, FixedMoves<64>{}, ord);
    default: break;
  }
  if (size % 4 == 0) {
    introsort(start, end, RuntimeMoves<true>{size}, ord);
  } else {
    introsort(start, end, RuntimeMoves<false>{size}, ord);
  }
}

u8* bytes(void* p) { return static_cast<u8*>(p); }

// An instance whose key is the whole element under a plain order (see
// kInsertBelowWhole).
template <typename K>
void introsort_whole(void* start, void* end) {
  introsort<FixedMoves<sizeof(K)>, KeyOrder<K, Greater>, kInsertBelowWhole>(
      bytes(start), bytes(end), FixedMoves<sizeof(K)>{}, KeyOrder<K, Greater>{0});
}

}  // namespace

SortStats sort_last_stats() { return t_sort_stats; }

void sort_detail::sort_stats_store(SortStats stats) { t_sort_stats = stats; }

void sort_generic(void* end, void* start, u32 size, SortCompare compare, void* user) {
  introsort_sized(bytes(start), bytes(end), size, CompareOrder{compare, user});
}

void sort_with_compare(void* user, SortCompare compare, u32 size, void* start, void* end) {
  sort_generic(end, start, size, compare, user);
}

void sort_generic_bytes(void* end, void* start, u32 size, SortCompare compare, void* user) {
  sort_generic(end, start, size, compare, user);
}

void sort_u16_keyed(void* end, void* start, SortCompare compare, void* user) {
  introsort(bytes(start), bytes(end), FixedMoves<2>{}, CompareOrder{compare, user});
}

void sort_u16_scene(void* end, void* start, u32 key) {
  if (key == 0) return introsort_whole<u16>(start, end);
  introsort(bytes(start), bytes(end), FixedMoves<2>{}, KeyOrder<u16, Greater>{key});
}

void sort_u32_text(void* end, void* start) { introsort_whole<i32>(start, end); }

void sort_u32_scene(void* end, void* start) {
  introsort(bytes(start), bytes(end), FixedMoves<4>{}, KeyOrder<u32, DifferencePositive>{0});
}

void sort_u32_layout(void* end, void* start) { introsort_whole<u32>(start, end); }

void sort_u32_lanes(void* end, void* start, u32 key) {
  if (key == 0) return introsort_whole<u32>(start, end);
  introsort(bytes(start), bytes(end), FixedMoves<4>{}, KeyOrder<u32, Greater>{key});
}

void sort_u32_keys(void* end, void* start, u32 size, u32 key) {
  if (size == 4 && key == 0) return introsort_whole<i32>(start, end);
  introsort_sized(bytes(start), bytes(end), size, KeyOrder<i32, Greater>{key});
}

void sort_u32_link(void* end, void* start, u32 size, u32 key) {
  if (size == 4 && key == 0) return introsort_whole<u32>(start, end);
  introsort_sized(bytes(start), bytes(end), size, KeyOrder<u32, Greater>{key});
}

void sort_u32_tables(void* end, void* start, u32 size, u32 key) {
  introsort_sized(bytes(start), bytes(end), size, KeyOrder<u32, DifferencePositive>{key});
}

void sort_u32_misc(void* end, void* start, u32 size, u32 key) {
  introsort_sized(bytes(start), bytes(end), size, KeyOrder<f32, Greater>{key});
}

void sort_rec16(void* end, void* start, u32 key) {
  introsort(bytes(start), bytes(end), FixedMoves<16>{}, KeyOrder<u64, Greater>{key});
}

void sort_rec16_textures(void* end, void* start, u32 key) {
  introsort(bytes(start), bytes(end), FixedMoves<16>{}, KeyOrder<u64, DifferencePositive>{key});
}

// ---- Record pointers ---------------------------------------------------------------------
//
// The key is read through the pointer. The element carried in a local copy
// is the pointer, which still names the same record.

namespace {

struct PointeeF32 {
  static constexpr bool kByValue = true;
  u32 offset;
  f32 key(const u8* p) const { return core_load<f32>(core_load<const u8*>(p) + offset); }
  static bool after(f32 a, f32 b) { return a > b; }
};

struct PointeeF32Difference {
  static constexpr bool kByValue = true;
  u32 a;
  u32 b;
  f32 key(const u8* p) const {
    const u8* record = core_load<const u8*>(p);
    return core_load<f32>(record + a) - core_load<f32>(record + b);
  }
  static bool after(f32 x, f32 y) { return x > y; }
};

}  // namespace

void sort_ptrs_f32(void* end, void* start, u32 key) {
  introsort(bytes(start), bytes(end), FixedMoves<sizeof(void*)>{}, PointeeF32{key});
}

void sort_ptrs_f32_difference(void* end, void* start, u32 offset_a, u32 offset_b) {
  introsort(bytes(start), bytes(end), FixedMoves<sizeof(void*)>{}, PointeeF32Difference{offset_a, offset_b});
}

// ---- Draw items ----------------------------------------------------------------------------

namespace {

// 24-byte records: u32 at 4, then u64 at 16, then u32 at 12, then u16 at 8,
// all unsigned. The key is read once per element into registers.
struct Rec24Key {
  u32 first;
  u64 second;
  u32 third;
  u16 fourth;
};

struct Rec24FourKeys {
  static constexpr bool kByValue = true;
  static Rec24Key key(const u8* p) {
    return Rec24Key{core_load<u32>(p + 4), core_load<u64>(p + 16), core_load<u32>(p + 12), core_load<u16>(p + 8)};
  }
  static bool after(const Rec24Key& a, const Rec24Key& b) {
    if (a.first != b.first) return a.first > b.first;
    if (a.second != b.second) return a.second > b.second;
    if (a.third != b.third) return a.third > b.third;
    return a.fourth > b.fourth;
  }
};

}  // namespace

void sort_rec24_four_keys(void* end, void* start) {
  introsort(bytes(start), bytes(end), FixedMoves<24>{}, Rec24FourKeys{});
}

// ---- Registration lists --------------------------------------------------------------

namespace {

struct RegistrationPair {
  RegistrationNode* node;
  uintptr_t position;
};

constexpr u32 kRegistrationsOnStack = 512;

// By the node's priority (sign of the 32-bit difference), then by list
// position.
struct RegistrationOrder {
  static constexpr bool kByValue = true;
  static RegistrationPair key(const u8* p) { return core_load<RegistrationPair>(p); }
  static bool after(const RegistrationPair& a, const RegistrationPair& b) {
    const i32 d = static_cast<i32>(static_cast<u32>(a.node->priority) - static_cast<u32>(b.node->priority));
    if (d != 0) return d > 0;
    return a.position > b.position;
  }
};

}  // namespace

void core_run_registrations(RegistrationNode** list) {
  u32 count = 0;
  for (RegistrationNode* n = *list; n != nullptr; n = n->next) ++count;
  if (count == 0) return;
  RegistrationPair on_stack[kRegistrationsOnStack];
  ScratchScope scope;
  RegistrationPair* pairs = on_stack;
  if (count > kRegistrationsOnStack) {
    pairs = static_cast<RegistrationPair*>(
        mem_scratch_take(&g_arena, sizeof(RegistrationPair) * count, alignof(RegistrationPair)));
  }
  u32 i = 0;
  for (RegistrationNode* n = *list; n != nullptr; n = n->next, ++i) pairs[i] = {n, i};
  introsort(reinterpret_cast<u8*>(pairs), reinterpret_cast<u8*>(pairs + count),
            FixedMoves<sizeof(RegistrationPair)>{}, RegistrationOrder{});
  for (u32 k = 0; k < count; ++k) {
    if (pairs[k].node->init != nullptr) pairs[k].node->init(pairs[k].node);
  }
}

// ---- CRC-32 ------------------------------------------------------------------------------
//
// The table gives the remainder of one byte; two faster paths give the same
// values. Slicing by eight reads eight bytes per step through tables for a
// byte followed by k zero bytes (k = 1..7), derived from the first. Where
// the processor multiplies without carries, long runs are folded 64 bytes
// at a time in four 128-bit lanes (each lane multiplied forward by
// x^512 mod P and the next bytes added), and the last lane's remainder is
// taken through the table.

u32 g_crc32_table[256];

namespace {

constexpr u32 kCrcPoly = 0x04C11DB7u;

// Entry [k][i]: the remainder of byte i followed by k zero bytes; [0] is
// the table itself.
u32 g_crc32_slices[8][256];
bool g_crc32_clmul = false;

// x^k mod P, for the folding constants.
constexpr u32 x_pow_mod(u32 k) {
  u32 r = 1;  // x^0
  for (u32 i = 0; i < k; ++i) r = (r & 0x80000000u) ? (r << 1) ^ kCrcPoly : (r << 1);
  return r;
}

struct CrcTableBuilder {
  CrcTableBuilder() {
    for (u32 i = 0; i < 256; ++i) {
      u32 r = i << 24;
      for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ kCrcPoly : (r << 1);
      g_crc32_table[i] = r;
    }
    for (u32 i = 0; i < 256; ++i) {
      g_crc32_slices[0][i] = g_crc32_table[i];
      for (u32 k = 1; k < 8; ++k) {
        const u32 prev = g_crc32_slices[k - 1][i];
        g_crc32_slices[k][i] = (prev << 8) ^ g_crc32_table[prev >> 24];
      }
    }
    __builtin_cpu_init();
    g_crc32_clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  }
};

CrcTableBuilder g_crc_builder;

u32 crc_bytes(u32 crc, const u8* p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ g_crc32_table[(crc >> 24) ^ p[i]];
  return crc;
}

u32 crc_slicing8(u32 crc, const u8* p, size_t n) {
  const auto& t = g_crc32_slices;
  for (; n >= 8; n -= 8, p += 8) {
    const u32 w = crc ^ __builtin_bswap32(core_load<u32>(p));
    crc = t[7][w >> 24] ^ t[6][(w >> 16) & 0xFF] ^ t[5][(w >> 8) & 0xFF] ^ t[4][w & 0xFF] ^ t[3][p[4]] ^
          t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  return crc_bytes(crc, p, n);
}

// A lane holds 16 bytes with the first byte in the top bits, so that bit
// 127 is the highest power of x. Moving a lane forward by N bits multiplies
// its top half by x^(N+64) mod P and its bottom half by x^N mod P.
__attribute__((target("pclmul,ssse3"))) inline __m128i crc_lane_load(const u8* p) {
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

__attribute__((target("pclmul,ssse3"))) inline __m128i crc_fold(__m128i lane, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x01), _mm_clmulepi64_si128(lane, k, 0x10));
}

// Constants for a move by N bits: low half x^(N+64) mod P, high half x^N mod P.
template <u32 N>
__attribute__((target("pclmul,ssse3"))) inline __m128i crc_fold_constant() {
  return _mm_set_epi64x(static_cast<long long>(x_pow_mod(N)), static_cast<long long>(x_pow_mod(N + 64)));
}

// n >= 64. Folds whole 64-byte blocks, then the table finishes.
__attribute__((target("pclmul,ssse3"))) u32 crc_clmul(u32 crc, const u8* p, size_t n) {
  __m128i a0 = crc_lane_load(p), a1 = crc_lane_load(p + 16), a2 = crc_lane_load(p + 32),
          a3 = crc_lane_load(p + 48);
  // The running remainder joins the first four bytes.
  a0 = _mm_xor_si128(a0, _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  p += 64;
  n -= 64;
  const __m128i k512 = crc_fold_constant<512>();
  for (; n >= 64; n -= 64, p += 64) {
    a0 = _mm_xor_si128(crc_fold(a0, k512), crc_lane_load(p));
    a1 = _mm_xor_si128(crc_fold(a1, k512), crc_lane_load(p + 16));
    a2 = _mm_xor_si128(crc_fold(a2, k512), crc_lane_load(p + 32));
    a3 = _mm_xor_si128(crc_fold(a3, k512), crc_lane_load(p + 48));
  }
  __m128i x = _mm_xor_si128(crc_fold(a0, crc_fold_constant<384>()), crc_fold(a1, crc_fold_constant<256>()));
  x = _mm_xor_si128(x, crc_fold(a2, crc_fold_constant<128>()));
  x = _mm_xor_si128(x, a3);
  // x is congruent to everything read so far: its remainder is the CRC of
  // its 16 bytes, first byte first, from zero.
  u8 bytes[16];
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(x, reverse));
  crc = crc_bytes(0, bytes, 16);
  return crc_slicing8(crc, p, n);
}

}  // namespace

u32 core_crc32_update(u32 crc, const void* data, size_t bytes) {
  const auto* p = static_cast<const u8*>(data);
  if (g_crc32_clmul && bytes >= 256) return crc_clmul(crc, p, bytes);
  return crc_slicing8(crc, p, bytes);
}

// ---- Bounded formatting -------------------------------------------------------------------

int gfx_sprintf256(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, 256, format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = '\0';
    return -1;
  }
  return n > 255 ? -1 : n;
}
