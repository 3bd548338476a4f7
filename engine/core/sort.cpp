#include "engine/core/sort.h"

#include <immintrin.h>

#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/bits.h"

namespace {

// The figures of the calling thread's last sort. Sorts run on any thread,
// so they are kept per thread and written once, when a sort ends.
thread_local SortStats t_sort_stats;

constexpr u32 kPendingMax = 40;  // enough for 2^40 elements when the smaller part goes first

struct Segment {
  u8* start;
  u8* end;
  u32 budget;
};

// The sort proper, over elements of `size` bytes. `after(a, b)` is true when
// a goes after b. It touches nothing but its call frame and the array:
// callers sort on any thread. kWords: the size is a multiple of four.
template <bool kWords, typename After>
void introsort_moving(u8* start, u8* end, u32 size, After after) {
  SortStats stats{0, 0};
  if (end <= start || size == 0) {
    t_sort_stats = stats;
    return;
  }

  // Elements swap sixteen bytes at a time, then four, and those whose size
  // is not a multiple of four byte by byte at the end: no scratch element,
  // so elements of any size swap on the call frame alone.
  auto swap = [&](u8* a, u8* b) {
    if (a == b) return;
    u32 k = 0;
    for (; k + 16 <= size; k += 16) {
      u64 x[2], y[2];
      std::memcpy(x, a + k, 16);
      std::memcpy(y, b + k, 16);
      std::memcpy(a + k, y, 16);
      std::memcpy(b + k, x, 16);
    }
    for (; k + 4 <= size; k += 4) {
      u32 x, y;
      std::memcpy(&x, a + k, 4);
      std::memcpy(&y, b + k, 4);
      std::memcpy(a + k, &y, 4);
      std::memcpy(b + k, &x, 4);
    }
    if constexpr (!kWords) {
      for (; k < size; ++k) {
        const u8 x = a[k];
        a[k] = b[k];
        b[k] = x;
      }
    }
  };

  Segment pending[kPendingMax];
  u32 depth = 0;
  Segment seg{start, end, static_cast<u32>((end - start) / size)};
  for (;;) {
    const size_t m = static_cast<size_t>(seg.end - seg.start) / size;
    if (m < 8) {
      for (u8* i = seg.start + size; i < seg.end; i += size) {
        for (u8* j = i; j > seg.start && after(j - size, j); j -= size) swap(j - size, j);
      }
    } else if (seg.budget == 0) {
      ++stats.heap_sorts;
      u8* base = seg.start;
      auto at = [&](size_t i) { return base + i * size; };
      auto sift = [&](size_t root, size_t count) {
        for (;;) {
          size_t child = 2 * root + 1;
          if (child >= count) return;
          if (child + 1 < count && after(at(child + 1), at(child))) ++child;
          if (!after(at(child), at(root))) return;
          swap(at(root), at(child));
          root = child;
        }
      };
      for (size_t i = m / 2; i-- > 0;) sift(i, m);
      for (size_t n = m; n > 1; --n) {
        swap(at(0), at(n - 1));
        sift(0, n - 1);
      }
    } else {
      u8* first = seg.start;
      u8* last = seg.end - size;
      swap(first + (m / 2) * size, first);
      u8* second = first + size;
      // Median of three; the second and the last element then bound the scans.
      if (after(second, last)) swap(second, last);
      if (after(first, last)) {
        swap(first, last);
      } else if (after(second, first)) {
        swap(second, first);
      }
      u8* i = first + 2 * size;
      u8* j = last;
      for (;;) {
        while (after(first, i)) i += size;
        do {
          j -= size;
        } while (after(j, first));
        if (j < i) break;
        swap(i, j);
        i += size;
      }
      swap(first, j);
      const u32 budget = seg.budget / 2 + seg.budget / 4;
      Segment left{seg.start, j, budget};
      Segment right{i, seg.end, budget};
      const bool left_smaller = (left.end - left.start) <= (right.end - right.start);
      pending[depth++] = left_smaller ? right : left;
      if (depth > stats.max_pending) stats.max_pending = depth;
      seg = left_smaller ? left : right;
      continue;
    }
    if (depth == 0) break;
    seg = pending[--depth];
  }
  t_sort_stats = stats;
}

// Elements whose size is a multiple of four get a loop without the
// byte-wise tail.
template <typename After>
void introsort(u8* start, u8* end, u32 size, After after) {
  if (size % 4 == 0) {
    introsort_moving<true>(start, end, size, after);
  } else {
    introsort_moving<false>(start, end, size, after);
  }
}

template <typename T>
T load(const u8* p) {
  return core_load<T>(p);
}

}  // namespace

SortStats sort_last_stats() { return t_sort_stats; }

void sort_generic(void* end, void* start, u32 size, SortCompare compare, void* user) {
  introsort(static_cast<u8*>(start), static_cast<u8*>(end), size,
            [&](const u8* a, const u8* b) { return compare(a, b, user) > 0; });
}

void sort_with_compare(void* user, SortCompare compare, u32 size, void* start, void* end) {
  sort_generic(end, start, size, compare, user);
}

void sort_generic_bytes(void* end, void* start, u32 size, SortCompare compare, void* user) {
  sort_generic(end, start, size, compare, user);
}

void sort_u16_keyed(void* end, void* start, SortCompare compare, void* user) {
  sort_generic(end, start, 2, compare, user);
}

void sort_u16_scene(void* end, void* start, u32 key) {
  introsort(static_cast<u8*>(start), static_cast<u8*>(end), 2,
            [key](const u8* a, const u8* b) { return load<u16>(a + key) > load<u16>(b + key); });
}

void sort_u32_text(void* end, void* start) {
  introsort(static_cast<u8*>(start), static_cast<u8*>(end), 4,
            [](const u8* a, const u8* b) { return load<i32>(a) > load<i32>(b); });
}

namespace {

// a goes after b when a - b, wrapped in 32 bits, is positive.
bool after_by_difference32(u32 a, u32 b) { return static_cast<i32>(a - b) > 0; }
bool after_by_difference64(u64 a, u64 b) { return static_cast<i64>(a - b) > 0; }

}  // namespace

void sort_u32_scene(void* end, void* start) {
  introsort(static_cast<u8*>(start), static_cast<u8*>(end), 4,
            [](const u8* a, const u8* b) { return after_by_difference32(load<u32>(a), load<u32>(b)); });
}

void sort_u32_layout(void* end, void* start) {
  introsort(static_cast<u8*>(start), static_cast<u8*>(end), 4,
            [](const u8* a, const u8* b) { return load<u32>(a) > load<u32>(b); });
}

void sort_u32_lanes(void* end, void* start, u32 key) {
  introsort(static_cast<u8*>(start), static_cast<u8*>(end), 4,
            [key](const u8* a, const u8* b) { return load<u32>(a + key) > load<u32>(b + key); });
}

void sort_u32_keys(void* end, void* start, u32 size, u32 key) {
  introsort(static_cast<u8*>(start), static_cast<u8*>(end), size,
            [key](const u8* a, const u8* b) { return load<i32>(a + key) > load<i32>(b + key); });
}

void sort_u32_link(void* end, void* start, u32 size, u32 key) {
  introsort(static_cast<u8*>(start), static_cast<u8*>(end), size,
            [key](const u8* a, const u8* b) { return load<u32>(a + key) > load<u32>(b + key); });
}

void sort_u32_tables(void* end, void* start, u32 size, u32 key) {
  introsort(static_cast<u8*>(start), static_cast<u8*>(end), size, [key](const u8* a, const u8* b) {
    return after_by_difference32(load<u32>(a + key), load<u32>(b + key));
  });
}

void sort_u32_misc(void* end, void* start, u32 size, u32 key) {
  introsort(static_cast<u8*>(start), static_cast<u8*>(end), size,
            [key](const u8* a, const u8* b) { return load<f32>(a + key) > load<f32>(b + key); });
}

void sort_rec16(void* end, void* start, u32 key) {
  introsort(static_cast<u8*>(start), static_cast<u8*>(end), 16,
            [key](const u8* a, const u8* b) { return load<u64>(a + key) > load<u64>(b + key); });
}

void sort_rec16_textures(void* end, void* start, u32 key) {
  introsort(static_cast<u8*>(start), static_cast<u8*>(end), 16, [key](const u8* a, const u8* b) {
    return after_by_difference64(load<u64>(a + key), load<u64>(b + key));
  });
}

// ---- Registration lists --------------------------------------------------------------

namespace {

struct RegistrationPair {
  RegistrationNode* node;
  uintptr_t position;
};

constexpr u32 kRegistrationsOnStack = 512;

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
            sizeof(RegistrationPair), [](const u8* a, const u8* b) {
              const auto pa = load<RegistrationPair>(a);
              const auto pb = load<RegistrationPair>(b);
              const i32 d = static_cast<i32>(static_cast<u32>(pa.node->priority) -
                                             static_cast<u32>(pb.node->priority));
              if (d != 0) return d > 0;
              return pa.position > pb.position;
            });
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
