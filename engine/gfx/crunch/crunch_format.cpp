#include "engine/gfx/crunch/crunch_format.h"

#include <cstring>

namespace {

// Header field offsets (big-endian).
constexpr u32 kHeaderSizeAt = 2;
constexpr u32 kFileSizeAt = 6;
constexpr u32 kWidthAt = 12;
constexpr u32 kHeightAt = 14;
constexpr u32 kLevelsAt = 16;
constexpr u32 kFacesAt = 17;
constexpr u32 kFormatAt = 18;
constexpr u32 kPalettesAt = 33;  // four of {u24 offset, u24 size, u16 count}
constexpr u32 kTablesSizeAt = 65;
constexpr u32 kTablesOffsetAt = 67;
constexpr u32 kLevelOffsetsAt = 70;

enum Palette : u32 { kColorEndpoints, kColorSelectors, kAlphaEndpoints, kAlphaSelectors };

struct PaletteRange {
  u32 offset, size, count;
};

PaletteRange palette_range(const u8* h, u32 which) {
  const u8* p = h + kPalettesAt + 8 * which;
  return PaletteRange{crn_be24(p), crn_be24(p + 3), crn_be16(p + 6)};
}

// The four unpackers: DXT1, DXT5, DXT5A, DXN.
constexpr u8 kKindDxt1 = 0;
constexpr u8 kKindDxt5 = 1;
constexpr u8 kKindDxt5a = 2;
constexpr u8 kKindDxn = 3;
constexpr u8 kKindOfFourCc[5] = {kKindDxt1, kKindDxt5, kKindDxt5a, kKindDxn, kKindDxt5};

bool needs_color(u8 kind) { return kind == kKindDxt1 || kind == kKindDxt5; }
bool needs_alpha(u8 kind) { return kind != kKindDxt1; }

// Which of a chunk's tiles (endpoint pairs) each of its four blocks uses,
// blocks in the order top left, top right, bottom left, bottom right.
constexpr u8 kChunkTiles[8][4] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 0, 1}, {0, 0, 1, 2},
                                  {1, 2, 0, 0}, {0, 1, 0, 2}, {1, 0, 2, 0}, {0, 1, 2, 3}};
constexpr u8 kChunkTileCount[8] = {1, 2, 2, 3, 3, 3, 3, 4};

// Selector values in the palettes are stored in linear order (0 at one
// endpoint, rising to the other); DXT blocks number them differently (see
// dxt1_from_linear and dxt5_from_linear).

// The code-length code's symbols in the order their lengths are sent.
constexpr u8 kCodeLengthOrder[21] = {17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 16};
constexpr u32 kCodeLengthSymbols = 21;
constexpr u32 kMaxCodeLength = 16;

}  // namespace

const char* crn_check_text(CrnCheck c) {
  switch (c) {
    case CrnCheck::Ok: return "ok";
    case CrnCheck::Signature: return "not a crunch file";
    case CrnCheck::Size: return "sides, faces or levels out of bounds";
    case CrnCheck::Format: return "format without a FourCC";
    case CrnCheck::HeaderSize: return "header size out of bounds";
    case CrnCheck::FileSize: return "file size out of bounds";
    case CrnCheck::Levels: return "level offsets not ascending inside the file";
    case CrnCheck::Tables: return "palettes or tables outside the header's data";
    case CrnCheck::Palettes: return "a palette the format needs is empty";
  }
  return "?";
}

u8 crn_fourcc_index(u8 format) {
  switch (format) {
    case 0: return 0;
    case 2: return 1;
    case 4: return 4;
    case 7: return 3;
    case 9: return 2;
    default: return kCrnFourCcNone;
  }
}

CrnCheck crn_check_fixed(const u8* h) {
  if (h[0] != 'H' || h[1] != 'x') return CrnCheck::Signature;
  const u32 w = crn_be16(h + kWidthAt);
  const u32 ht = crn_be16(h + kHeightAt);
  const u32 levels = h[kLevelsAt];
  const u32 faces = h[kFacesAt];
  if (w == 0 || w > kCrnMaxSide || ht == 0 || ht > kCrnMaxSide) return CrnCheck::Size;
  if (levels == 0 || levels > kCrnMaxLevels || (faces != 1 && faces != 6)) return CrnCheck::Size;
  if (crn_fourcc_index(h[kFormatAt]) == kCrnFourCcNone) return CrnCheck::Format;
  return CrnCheck::Ok;
}

u32 crn_desc_from_header(const u8* h, CrnTextureDesc* d) {
  d->fourcc_index = crn_fourcc_index(h[kFormatAt]);
  d->kind = d->fourcc_index < kCrnFourCcNone ? kKindOfFourCc[d->fourcc_index] : 0;
  d->faces = h[kFacesAt];
  d->levels = h[kLevelsAt];
  d->width = static_cast<u16>(crn_be16(h + kWidthAt));
  d->height = static_cast<u16>(crn_be16(h + kHeightAt));
  return crn_be32(h + kLevelOffsetsAt);
}

CrnCheck crn_check_layout(const u8* h, u32 size) {
  if (size < kCrnHeaderMin) return CrnCheck::Signature;
  const CrnCheck fixed = crn_check_fixed(h);
  if (fixed != CrnCheck::Ok) return fixed;
  CrnTextureDesc d{};
  const u32 level0 = crn_desc_from_header(h, &d);
  const u32 header_size = crn_be16(h + kHeaderSizeAt);
  const u32 file_size = crn_be32(h + kFileSizeAt);
  if (header_size < kLevelOffsetsAt + 4 * u32{d.levels} || header_size > level0) return CrnCheck::HeaderSize;
  if (level0 > kCrnTablesWindow) return CrnCheck::Tables;
  if (size < level0) return CrnCheck::FileSize;
  u32 previous = 0;
  for (u32 l = 0; l < d.levels; ++l) {
    const u32 at = crn_be32(h + kLevelOffsetsAt + 4 * l);
    if (l > 0 && at <= previous) return CrnCheck::Levels;
    previous = at;
  }
  if (file_size <= previous) return CrnCheck::FileSize;
  for (u32 p = 0; p < 4; ++p) {
    const PaletteRange r = palette_range(h, p);
    if (r.count == 0) continue;
    if (r.size == 0 || r.offset < header_size || u64{r.offset} + r.size > level0) return CrnCheck::Tables;
  }
  const u32 tables_size = crn_be16(h + kTablesSizeAt);
  const u32 tables_at = crn_be24(h + kTablesOffsetAt);
  if (tables_size == 0 || tables_at < header_size || u64{tables_at} + tables_size > level0) return CrnCheck::Tables;
  if (needs_color(d.kind) && (palette_range(h, kColorEndpoints).count == 0 ||
                              palette_range(h, kColorSelectors).count == 0)) {
    return CrnCheck::Palettes;
  }
  if (needs_alpha(d.kind) && (palette_range(h, kAlphaEndpoints).count == 0 ||
                              palette_range(h, kAlphaSelectors).count == 0)) {
    return CrnCheck::Palettes;
  }
  return CrnCheck::Ok;
}

u32 crn_block_bytes(const CrnTextureDesc& d) { return (d.kind & 1) ? 16 : 8; }

CrnLevelShape crn_level_shape(const CrnTextureDesc& d, u32 level) {
  CrnLevelShape s{};
  const u32 block = crn_block_bytes(d);
  for (u32 l = 0; l <= level; ++l) {
    u32 w = u32{d.width} >> l;
    u32 h = u32{d.height} >> l;
    if (w == 0) w = 1;
    if (h == 0) h = 1;
    s.blocks_x = (w + 3) / 4;
    s.blocks_y = (h + 3) / 4;
    if (l < level) s.face_offset += u64{s.blocks_x} * s.blocks_y * block;
  }
  s.chunks_x = (s.blocks_x + 1) / 2;
  s.chunks_y = (s.blocks_y + 1) / 2;
  return s;
}

u64 crn_chain_bytes(const CrnTextureDesc& d) {
  if (d.levels == 0) return 0;
  const CrnLevelShape last = crn_level_shape(d, d.levels - 1u);
  const u64 face = last.face_offset + u64{last.blocks_x} * last.blocks_y * crn_block_bytes(d);
  return face * (d.faces == 6 ? 6 : 1);
}

// ---- Bits and models -------------------------------------------------------------------------

CrnBits crn_bits_refilled(CrnBits b) {
  while (b.count <= 56) {
    u64 byte = 0;
    if (b.next < b.end) byte = b.data[b.next & b.mask];
    ++b.next;
    b.buf |= byte << (56 - b.count);
    b.count += 8;
  }
  return b;
}

void* CrnArena::take(u64 bytes, u32 align) {
  const u64 at = (u64{used} + align - 1) & ~u64{align - 1};
  if (at + bytes > size) return nullptr;
  used = static_cast<u32>(at + bytes);
  return base + at;
}

void* CrnArena::take_top(u64 bytes, u32 align) {
  if (bytes > size) return nullptr;
  const u64 at = (u64{size} - bytes) & ~u64{align - 1};
  if (at < used) return nullptr;
  size = static_cast<u32>(at);
  return base + at;
}

u32 crn_decode_long(u64 buf, const CrnModel& m) {
  const u32 peek = static_cast<u32>(buf >> 48);
  for (u32 l = 64 - m.lookup_shift + 1; l <= kMaxCodeLength; ++l) {
    const u32 code = peek >> (16 - l);
    if (code - m.first[l] < m.count[l]) {  // below first wraps around to a large value
      return (u32{m.sorted[m.base[l] + code - m.first[l]]} << 8) | l;
    }
  }
  return 0;
}

namespace {

// A model with no symbols: its one-bit table has no code, so every decode
// from it fails.
constexpr u32 kEmptyLookup[2] = {0, 0};

void model_empty(CrnModel* m) {
  std::memset(m, 0, sizeof(*m));
  m->lookup = kEmptyLookup;
  m->lookup_shift = 63;
}

// Canonical codes from per-symbol code lengths (0: unused) and how many
// symbols have each length, the tables taken from the arena's bottom or,
// for a code needed only meanwhile, its top. The lengths are padded with
// zeros to a multiple of 8. False when the lengths over-fill the code space
// or no symbol is used.
bool model_build(CrnModel* m, const u8* sizes, u32 symbols, const u32* lengths_used, CrnArena* arena,
                 bool from_top) {
  model_empty(m);
  u32 code = 0;
  u32 used = 0;
  u32 longest = 0;
  for (u32 l = 1; l <= kMaxCodeLength; ++l) {
    const u32 n = lengths_used[l];
    m->first[l] = code;
    m->base[l] = used;
    m->count[l] = static_cast<u16>(n);
    if (code + n > (1u << l)) return false;
    if (n != 0) longest = l;
    used += n;
    code = (code + n) << 1;
  }
  if (used == 0) return false;
  // A table no wider than the longest code: small models (the code-length
  // code, a handful of chunk encodings) cost a few entries, not a full table.
  const u32 bits = longest < kCrnLookupBits ? longest : kCrnLookupBits;
  const u64 sorted_bytes = u64{used} * sizeof(u16);
  const u64 lookup_bytes = sizeof(u32) << bits;
  u16* sorted = static_cast<u16*>(from_top ? arena->take_top(sorted_bytes, 4) : arena->take(sorted_bytes, 4));
  u32* lookup = static_cast<u32*>(from_top ? arena->take_top(lookup_bytes, 4) : arena->take(lookup_bytes, 4));
  if (sorted == nullptr || lookup == nullptr) return false;
  u32 next[kMaxCodeLength + 1];
  for (u32 l = 1; l <= kMaxCodeLength; ++l) next[l] = m->base[l];
  // Sparse models (512 chunk encodings of which a few dozen occur) are
  // mostly runs of unused symbols: eight of those are passed in one test.
  for (u32 s = 0; s < symbols; s += 8) {
    u64 eight;
    std::memcpy(&eight, sizes + s, 8);
    if (eight == 0) continue;
    for (u32 k = s; k < s + 8; ++k) {
      if (sizes[k] != 0) sorted[next[sizes[k]]++] = static_cast<u16>(k);
    }
  }
  // Canonical codes of rising length take consecutive runs of the table,
  // so one cursor fills it; what no code reaches is left 0.
  u32* at = lookup;
  for (u32 l = 1; l <= bits; ++l) {
    const u32 run = 1u << (bits - l);
    for (u32 k = 0; k < m->count[l]; ++k) {
      const u32 entry = (u32{sorted[m->base[l] + k]} << 8) | l;
      for (u32 j = 0; j < run; ++j) *at++ = entry;
    }
  }
  std::memset(at, 0, (lookup + (1u << bits) - at) * sizeof(u32));
  m->symbols = symbols;
  m->sorted = sorted;
  m->lookup = lookup;
  m->lookup_shift = 64 - bits;
  return true;
}

// A model as the stream sends it: the number of symbols, then the code
// lengths, themselves coded with a small code whose lengths come first.
// The lengths and that small code are lent from the arena's top, which the
// caller puts back.
bool model_receive_lent(CrnModel* m, CrnBits& b, CrnArena* arena) {
  model_empty(m);
  const u32 total = b.bits(14);
  if (total == 0) return true;  // an empty model: decoding from it fails
  if (total > kCrnMaxSymbols) return false;
  const u32 padded = (total + 7) & ~7u;
  u8* sizes = static_cast<u8*>(arena->take_top(padded, 8));
  if (sizes == nullptr) return false;
  std::memset(sizes, 0, padded);
  const u32 sent = b.bits(5);
  if (sent < 1 || sent > kCodeLengthSymbols) return false;
  u8 length_sizes[24] = {};
  u32 length_used[kMaxCodeLength + 1] = {};
  for (u32 i = 0; i < sent; ++i) {
    const u32 size = b.bits(3);
    length_sizes[kCodeLengthOrder[i]] = static_cast<u8>(size);
    ++length_used[size];
  }
  CrnModel lengths;
  if (!model_build(&lengths, length_sizes, kCodeLengthSymbols, length_used, arena, true)) return false;
  // How many symbols have each length, counted as the lengths arrive: runs
  // cost one step, not one per symbol.
  u32 used[kMaxCodeLength + 1] = {};
  u32 at = 0;
  while (at < total) {
    const u32 code = crn_decode(b, lengths);
    if (code == kCrnNoSymbol) return false;
    const u32 left = total - at;
    if (code <= 16) {
      sizes[at++] = static_cast<u8>(code);
      ++used[code];
    } else if (code == 17 || code == 18) {  // runs of unused symbols
      const u32 run = code == 17 ? b.bits(3) + 3 : b.bits(7) + 11;
      if (run > left) return false;
      at += run;
    } else {  // 19, 20: the previous length repeated
      const u32 run = code == 19 ? b.bits(2) + 3 : b.bits(6) + 7;
      if (at == 0 || run > left || sizes[at - 1] == 0) return false;
      const u8 size = sizes[at - 1];
      std::memset(sizes + at, size, run);
      used[size] += run;
      at += run;
    }
    if (b.over()) return false;
  }
  return model_build(m, sizes, total, used, arena, false) && !b.over();
}

bool model_receive(CrnModel* m, CrnBits& b, CrnArena* arena) {
  const u32 size = arena->size;
  const bool ok = model_receive_lent(m, b, arena);
  arena->size = size;
  return ok;
}

// Selector palettes keep an entry's sixteen selectors packed, w bits each,
// and step all of them at once: a field-wise sum modulo 2^w adds the low
// bits of each field, which cannot carry out of the field, and sets its
// top bit from the two top bits and that carry.
inline u64 add_fields(u64 a, u64 b, u64 top) { return ((a & ~top) + (b & ~top)) ^ ((a ^ b) & top); }

// A selector-delta symbol is one of (2r + 1)^2 pairs of deltas, -r..r
// each, for two neighbouring selectors: as two w-bit fields modulo 2^w.
void selector_deltas(u32 radius, u32 width, u8* packed) {
  const u32 side = 2 * radius + 1;
  const u32 field = (1u << width) - 1;
  for (u32 i = 0; i < side; ++i) {
    for (u32 j = 0; j < side; ++j) {
      const u32 first = (j - radius) & field;
      const u32 second = (i - radius) & field;
      packed[i * side + j] = static_cast<u8>(first | (second << width));
    }
  }
}

CrnBits start_palette(const u8* data, const PaletteRange& r) {
  return crn_bits_at(data, 0xFFFFFFFFu, u64{r.offset} * 8, u64{r.offset} + r.size);
}

// Whether bits consumed so far ran past the range.
bool ran_over(const CrnBits& b) { return b.loaded_past_end() && b.over(); }

bool color_endpoints(CrnTables* t, const u8* data, const PaletteRange& r, CrnArena* arena) {
  t->color_endpoints = static_cast<u32*>(arena->take(u64{r.count} * 4, 4));
  if (t->color_endpoints == nullptr) return false;
  const u32 keep = arena->used;
  CrnBits head = start_palette(data, r);
  CrnModel m[2];
  if (!model_receive(&m[0], head, arena) || !model_receive(&m[1], head, arena)) return false;
  CrnBits b = head;  // a reader whose address is never taken
  u32 a = 0, g0 = 0, c = 0, d = 0, g1 = 0, f = 0;
  for (u32 i = 0; i < r.count; ++i) {
    const u32 s0 = crn_decode(b, m[0]);
    const u32 s1 = crn_decode(b, m[1]);
    const u32 s2 = crn_decode(b, m[0]);
    const u32 s3 = crn_decode(b, m[0]);
    const u32 s4 = crn_decode(b, m[1]);
    const u32 s5 = crn_decode(b, m[0]);
    if ((s0 | s1 | s2 | s3 | s4 | s5) >= kCrnNoSymbol || ran_over(b)) return false;
    a = (a + s0) & 31;
    g0 = (g0 + s1) & 63;
    c = (c + s2) & 31;
    d = (d + s3) & 31;
    g1 = (g1 + s4) & 63;
    f = (f + s5) & 31;
    t->color_endpoints[i] = c | (g0 << 5) | (a << 11) | (f << 16) | (g1 << 21) | (d << 27);
  }
  arena->used = keep;
  return true;
}

// Linear selectors (0 at one endpoint, 3 at the other) to DXT1's order
// {0, 2, 3, 1}, sixteen at once: the high bit becomes high ^ low, the low
// bit the high bit.
inline u32 dxt1_from_linear(u32 v) { return ((v ^ (v << 1)) & 0xAAAAAAAAu) | ((v >> 1) & 0x55555555u); }

// Linear 3-bit selectors to DXT5's order {0, 2, 3, 4, 5, 6, 7, 1}, sixteen
// at once: one more modulo 8, then 1 and 0 swapped (the fields whose two
// upper bits are clear get their low bit flipped).
constexpr u64 kAlphaLow = 0x249249249249ull;  // bit 0 of each 3-bit field
constexpr u64 kAlphaTop = kAlphaLow << 2;
inline u64 dxt5_from_linear(u64 v) {
  const u64 up = add_fields(v, kAlphaLow, kAlphaTop);
  return up ^ (kAlphaLow & ~((up >> 1) | (up >> 2)));
}

bool color_selectors(CrnTables* t, const u8* data, const PaletteRange& r, CrnArena* arena) {
  t->color_selectors = static_cast<u32*>(arena->take(u64{r.count} * 4, 4));
  if (t->color_selectors == nullptr) return false;
  const u32 keep = arena->used;
  CrnBits head = start_palette(data, r);
  CrnModel m;
  if (!model_receive(&m, head, arena)) return false;
  CrnBits b = head;  // a reader whose address is never taken
  u8 deltas[49];
  selector_deltas(3, 2, deltas);
  u32 cur = 0;  // sixteen linear 2-bit selectors
  for (u32 i = 0; i < r.count; ++i) {
    u32 step_by = 0;
    for (u32 j = 0; j < 8; ++j) {
      const u32 s = crn_decode(b, m);
      if (s >= 49) return false;
      step_by |= u32{deltas[s]} << (4 * j);
    }
    if (ran_over(b)) return false;
    cur = static_cast<u32>(add_fields(cur, step_by, 0xAAAAAAAAu));
    t->color_selectors[i] = dxt1_from_linear(cur);
  }
  arena->used = keep;
  return true;
}

bool alpha_endpoints(CrnTables* t, const u8* data, const PaletteRange& r, CrnArena* arena) {
  t->alpha_endpoints = static_cast<u16*>(arena->take(u64{r.count} * 2, 2));
  if (t->alpha_endpoints == nullptr) return false;
  const u32 keep = arena->used;
  CrnBits head = start_palette(data, r);
  CrnModel m;
  if (!model_receive(&m, head, arena)) return false;
  CrnBits b = head;  // a reader whose address is never taken
  u32 a = 0, c = 0;
  for (u32 i = 0; i < r.count; ++i) {
    const u32 s0 = crn_decode(b, m);
    const u32 s1 = crn_decode(b, m);
    if ((s0 | s1) >= kCrnNoSymbol || ran_over(b)) return false;
    a = (a + s0) & 255;
    c = (c + s1) & 255;
    t->alpha_endpoints[i] = static_cast<u16>(a | (c << 8));
  }
  arena->used = keep;
  return true;
}

bool alpha_selectors(CrnTables* t, const u8* data, const PaletteRange& r, CrnArena* arena) {
  // Six bytes an entry, and two spare so that any entry loads as 8 bytes.
  t->alpha_selectors = static_cast<u8*>(arena->take(u64{r.count} * 6 + 2, 2));
  if (t->alpha_selectors == nullptr) return false;
  t->alpha_selectors[u64{r.count} * 6] = 0;
  t->alpha_selectors[u64{r.count} * 6 + 1] = 0;
  const u32 keep = arena->used;
  CrnBits head = start_palette(data, r);
  CrnModel m;
  if (!model_receive(&m, head, arena)) return false;
  CrnBits b = head;  // a reader whose address is never taken
  u8 deltas[225];
  selector_deltas(7, 3, deltas);
  u64 cur = 0;  // sixteen linear 3-bit selectors
  for (u32 i = 0; i < r.count; ++i) {
    u64 step_by = 0;
    for (u32 j = 0; j < 8; ++j) {
      const u32 s = crn_decode(b, m);
      if (s >= 225) return false;
      step_by |= u64{deltas[s]} << (6 * j);
    }
    if (ran_over(b)) return false;
    cur = add_fields(cur, step_by, kAlphaTop);
    const u64 word = dxt5_from_linear(cur);
    std::memcpy(t->alpha_selectors + u64{i} * 6, &word, 6);
  }
  arena->used = keep;
  return true;
}

}  // namespace

bool crn_tables_decode(CrnTables* t, const u8* data, u32 size, CrnArena* arena) {
  std::memset(t, 0, sizeof(*t));
  model_empty(&t->chunk);
  for (u32 i = 0; i < 2; ++i) {
    model_empty(&t->endpoint[i]);
    model_empty(&t->selector[i]);
  }
  CrnTextureDesc d{};
  const u32 level0 = crn_desc_from_header(data, &d);
  if (size < level0) return false;
  for (u32 l = 0; l < d.levels; ++l) t->level_offset[l] = crn_be32(data + kLevelOffsetsAt + 4 * l);
  t->level_offset[d.levels] = crn_be32(data + kFileSizeAt);
  for (u32 p = 0; p < 4; ++p) t->counts[p] = palette_range(data, p).count;

  const u32 tables_size = crn_be16(data + kTablesSizeAt);
  const u32 tables_at = crn_be24(data + kTablesOffsetAt);
  CrnBits b = crn_bits_at(data, 0xFFFFFFFFu, u64{tables_at} * 8, u64{tables_at} + tables_size);
  if (!model_receive(&t->chunk, b, arena)) return false;
  if (t->counts[kColorEndpoints] != 0) {
    if (!model_receive(&t->endpoint[0], b, arena) || !model_receive(&t->selector[0], b, arena)) return false;
  }
  if (t->counts[kAlphaEndpoints] != 0) {
    if (!model_receive(&t->endpoint[1], b, arena) || !model_receive(&t->selector[1], b, arena)) return false;
  }
  if (b.over()) return false;
  const PaletteRange ce = palette_range(data, kColorEndpoints);
  const PaletteRange cs = palette_range(data, kColorSelectors);
  const PaletteRange ae = palette_range(data, kAlphaEndpoints);
  const PaletteRange as = palette_range(data, kAlphaSelectors);
  if (ce.count != 0 && !color_endpoints(t, data, ce, arena)) return false;
  if (cs.count != 0 && !color_selectors(t, data, cs, arena)) return false;
  if (ae.count != 0 && !alpha_endpoints(t, data, ae, arena)) return false;
  if (as.count != 0 && !alpha_selectors(t, data, as, arena)) return false;
  return true;
}

void crn_cursor_level(CrnCursor* c, const CrnTables& t, u32 level) {
  std::memset(c, 0, sizeof(*c));
  c->level = level;
  c->chunk_bits = 1;
  c->bit_position = u64{t.level_offset[level < kCrnMaxLevels ? level : kCrnMaxLevels]} * 8;
}

namespace {

// DXT blocks are little-endian words; the palettes hold them as such and
// blocks are stored as they lie in memory.
static_assert(std::endian::native == std::endian::little);

// Steps a palette index by a decoded delta, wrapping once at the palette's
// size; false when the index still lies outside (malformed data, or
// kCrnNoSymbol, which no single wrap brings back inside).
inline bool step(u32& index, u32 delta, u32 count) {
  u32 i = index + delta;
  i = i >= count ? i - count : i;
  index = i;
  return i < count;
}

inline void put64(u8* p, u64 v) { std::memcpy(p, &v, 8); }

// An alpha block: the endpoint pair, then the entry's six selector bytes.
inline u64 alpha_block(u32 endpoints, const u8* selectors, u32 entry) {
  u64 v;
  std::memcpy(&v, selectors + u64{entry} * 6, 8);
  return endpoints | (v << 16);
}

// What crosses chunks and rows while a run of rows decodes.
struct RowState {
  CrnBits bits;
  u32 chunk_bits;
  u32 prev[6];  // as in CrnCursor
};

// One chunk row into `row` (its first block row; the second lies a pitch
// below). False at a malformed chunk or one whose bits ran past the end of
// what is there, before anything of that chunk is written.
template <u8 Kind>
inline bool decode_row(RowState& s, const CrnTables& t, const CrnLevelShape& shape, u32 y, u8* row, u64 pitch) {
  constexpr u32 kBlock = (Kind & 1) ? 16 : 8;
  CrnBits& b = s.bits;
  const u32 n_ce = t.counts[0], n_cs = t.counts[1], n_ae = t.counts[2], n_as = t.counts[3];
  const u32 chunks_x = shape.chunks_x;
  const bool skip_bottom = (shape.blocks_y & 1) && y == shape.chunks_y - 1;
  const bool odd_x = (shape.blocks_x & 1) != 0;
  for (u32 k = 0; k < chunks_x; ++k) {
    const u32 x = (y & 1) ? chunks_x - 1 - k : k;  // serpentine: odd rows run right to left
    if (s.chunk_bits == 1) {
      const u32 symbol = crn_decode(b, t.chunk);
      if (symbol == kCrnNoSymbol) return false;
      s.chunk_bits = symbol | 512;
    }
    const u32 encoding = s.chunk_bits & 7;
    s.chunk_bits >>= 3;
    const u32 tiles = kChunkTileCount[encoding];
    const u8* tile_of = kChunkTiles[encoding];

    u32 color[4] = {}, alpha0[4] = {}, alpha1[4] = {};
    if constexpr (Kind != kKindDxt1) {
      for (u32 i = 0; i < tiles; ++i) {
        if (!step(s.prev[2], crn_decode(b, t.endpoint[1]), n_ae)) return false;
        alpha0[i] = t.alpha_endpoints[s.prev[2]];
      }
    }
    if constexpr (Kind == kKindDxt1 || Kind == kKindDxt5) {
      for (u32 i = 0; i < tiles; ++i) {
        if (!step(s.prev[0], crn_decode(b, t.endpoint[0]), n_ce)) return false;
        color[i] = t.color_endpoints[s.prev[0]];
      }
    }
    if constexpr (Kind == kKindDxn) {
      for (u32 i = 0; i < tiles; ++i) {
        if (!step(s.prev[4], crn_decode(b, t.endpoint[1]), n_ae)) return false;
        alpha1[i] = t.alpha_endpoints[s.prev[4]];
      }
    }
    // Every block's selectors are in the stream, also those of blocks past
    // the level's edge, which are not written.
    u64 lo[4], hi[4] = {};
    for (u32 q = 0; q < 4; ++q) {
      const u32 tile = tile_of[q];
      if constexpr (Kind == kKindDxt1) {
        if (!step(s.prev[1], crn_decode(b, t.selector[0]), n_cs)) return false;
        lo[q] = color[tile] | (u64{t.color_selectors[s.prev[1]]} << 32);
      } else if constexpr (Kind == kKindDxt5) {
        if (!step(s.prev[3], crn_decode(b, t.selector[1]), n_as)) return false;
        if (!step(s.prev[1], crn_decode(b, t.selector[0]), n_cs)) return false;
        lo[q] = alpha_block(alpha0[tile], t.alpha_selectors, s.prev[3]);
        hi[q] = color[tile] | (u64{t.color_selectors[s.prev[1]]} << 32);
      } else if constexpr (Kind == kKindDxt5a) {
        if (!step(s.prev[3], crn_decode(b, t.selector[1]), n_as)) return false;
        lo[q] = alpha_block(alpha0[tile], t.alpha_selectors, s.prev[3]);
      } else {  // DXN: the two channels' blocks side by side
        if (!step(s.prev[3], crn_decode(b, t.selector[1]), n_as)) return false;
        if (!step(s.prev[5], crn_decode(b, t.selector[1]), n_as)) return false;
        lo[q] = alpha_block(alpha0[tile], t.alpha_selectors, s.prev[3]);
        hi[q] = alpha_block(alpha1[tile], t.alpha_selectors, s.prev[5]);
      }
    }
    // Zeros read past the end must not reach the output.
    if (b.loaded_past_end() && b.over()) return false;
    u8* out = row + u64{2 * x} * kBlock;
    const bool skip_right = odd_x && x == chunks_x - 1;
    if (!skip_bottom && !skip_right) [[likely]] {
      u8* at[4] = {out, out + kBlock, out + pitch, out + pitch + kBlock};
      for (u32 q = 0; q < 4; ++q) {
        put64(at[q], lo[q]);
        if constexpr (kBlock == 16) put64(at[q] + 8, hi[q]);
      }
    } else {
      for (u32 q = 0; q < 4; ++q) {
        const u32 bx = q & 1;
        const u32 by = q >> 1;
        if ((skip_right && bx) || (skip_bottom && by)) continue;
        u8* at = out + by * pitch + bx * kBlock;
        put64(at, lo[q]);
        if constexpr (kBlock == 16) put64(at + 8, hi[q]);
      }
    }
  }
  return true;
}

template <u8 Kind>
CrnRow decode_rows(CrnCursor* cursor, const CrnTables& t, const CrnTextureDesc& desc, const u8* data, u32 mask,
                   u64 available, u8* output, u64 output_size, u32 max_rows) {
  const u32 level = cursor->level;
  const CrnLevelShape shape = crn_level_shape(desc, level);
  const u64 pitch = u64{shape.blocks_x} * crn_block_bytes(desc);
  const u64 face_bytes = crn_chain_bytes(desc) / (desc.faces == 6 ? 6 : 1);
  const u64 face_at = u64{cursor->face} * face_bytes + shape.face_offset;
  const u32 first_row = cursor->chunk_row;
  if (cursor->face >= desc.faces || first_row >= shape.chunks_y) return CrnRow::Bad;
  if (face_at + u64{shape.blocks_y} * pitch > output_size) return CrnRow::Bad;
  u8* face = output + face_at;

  const u64 level_end = t.level_offset[level + 1];
  const u64 limit = available < level_end ? available : level_end;
  RowState s;
  s.bits = crn_bits_at(data, mask, cursor->bit_position, limit);
  s.chunk_bits = cursor->chunk_bits;
  std::memcpy(s.prev, cursor->prev, sizeof(s.prev));
  const u32 rows_left = shape.chunks_y - first_row;
  const u32 last_row = first_row + (max_rows < rows_left ? max_rows : rows_left);
  for (u32 y = first_row; y < last_row; ++y) {
    if (!decode_row<Kind>(s, t, shape, y, face + u64{2 * y} * pitch, pitch)) {
      // Zeros read past what has arrived may be what made the row go
      // wrong: the row is tried again with more input. Past the level's
      // end, or with every byte of it at hand, the data is malformed.
      if (limit < level_end && s.bits.loaded_past_end()) return CrnRow::NeedInput;
      return CrnRow::Bad;
    }
    cursor->bit_position = s.bits.position();
    cursor->chunk_bits = s.chunk_bits;
    std::memcpy(cursor->prev, s.prev, sizeof(s.prev));
    cursor->chunk_row = y + 1;
  }
  if (cursor->chunk_row < shape.chunks_y) return CrnRow::Done;
  cursor->chunk_row = 0;
  if (++cursor->face < desc.faces) return CrnRow::Done;
  // Indices carry across the faces of a level; a new level starts afresh
  // at its own data.
  crn_cursor_level(cursor, t, level + 1);
  return CrnRow::Done;
}

// The unpackers by kind, each with its block layout compiled in.
using RowsOfKind = CrnRow (*)(CrnCursor*, const CrnTables&, const CrnTextureDesc&, const u8*, u32, u64, u8*, u64, u32);
constexpr RowsOfKind kRowsOfKind[4] = {decode_rows<kKindDxt1>, decode_rows<kKindDxt5>, decode_rows<kKindDxt5a>,
                                       decode_rows<kKindDxn>};

}  // namespace

CrnRow crn_decode_rows(CrnCursor* cursor, const CrnTables& t, const CrnTextureDesc& desc, const u8* data, u32 mask,
                       u64 available, u8* output, u64 output_size, u32 max_rows) {
  if (cursor->level >= desc.levels || max_rows == 0 || desc.kind > kKindDxn) return CrnRow::Bad;
  return kRowsOfKind[desc.kind](cursor, t, desc, data, mask, available, output, output_size, max_rows);
}

CrnRow crn_decode_row(CrnCursor* cursor, const CrnTables& t, const CrnTextureDesc& desc, const u8* data, u32 mask,
                      u64 available, u8* output, u64 output_size) {
  return crn_decode_rows(cursor, t, desc, data, mask, available, output, output_size, 1);
}

bool crn_decode_file(const u8* data, u32 size, u8* output, u64 output_size, u8* scratch) {
  if (size < kCrnHeaderMin || crn_check_fixed(data) != CrnCheck::Ok) return false;
  CrnTextureDesc d{};
  const u32 level0 = crn_desc_from_header(data, &d);
  if (level0 > size || crn_check_layout(data, size) != CrnCheck::Ok) return false;
  if (crn_be32(data + kFileSizeAt) > size || crn_chain_bytes(d) > output_size) return false;
  CrnArena arena{scratch, kCrnScratchSize, 0};
  CrnTables t;
  if (!crn_tables_decode(&t, data, size, &arena)) return false;
  CrnCursor c;
  crn_cursor_level(&c, t, 0);
  // One call a face of a level.
  while (c.level < d.levels) {
    if (crn_decode_rows(&c, t, d, data, 0xFFFFFFFFu, size, output, output_size, 0xFFFFFFFFu) != CrnRow::Done) {
      return false;
    }
  }
  return true;
}
