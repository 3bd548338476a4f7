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
// endpoint, rising to the other); DXT blocks number them differently.
constexpr u8 kDxt1FromLinear[4] = {0, 2, 3, 1};
constexpr u8 kDxt5FromLinear[8] = {0, 2, 3, 4, 5, 6, 7, 1};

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

void CrnBits::start(const u8* bytes, u32 byte_mask, u64 bit_position, u64 limit) {
  data = bytes;
  mask = byte_mask;
  next = bit_position / 8;
  end = limit;
  buf = 0;
  count = 0;
  phantom = 0;
  over = false;
  refill();
  skip(static_cast<u32>(bit_position % 8));
}

void* CrnArena::take(u64 bytes, u32 align) {
  const u64 at = (u64{used} + align - 1) & ~u64{align - 1};
  if (at + bytes > size) return nullptr;
  used = static_cast<u32>(at + bytes);
  return base + at;
}

i32 crn_decode_symbol(CrnBits& b, const CrnModel& m) {
  if (m.symbols == 0) return -1;
  if (b.count < kMaxCodeLength) b.refill();
  const u32 peek = static_cast<u32>(b.buf >> 48);
  const u32 t = m.lookup[peek >> (16 - kCrnLookupBits)];
  if (t != 0) {
    b.skip(t >> 16);
    return static_cast<i32>(t & 0xFFFF);
  }
  for (u32 l = kCrnLookupBits + 1; l <= kMaxCodeLength; ++l) {
    const u32 code = peek >> (16 - l);
    if (code >= m.first[l] && code - m.first[l] < m.count[l]) {
      b.skip(l);
      return m.sorted[m.base[l] + code - m.first[l]];
    }
  }
  return -1;
}

namespace {

// Canonical codes from per-symbol code lengths (0: unused). False when the
// lengths over-fill the code space or no symbol is used.
bool model_build(CrnModel* m, const u8* sizes, u32 symbols, CrnArena* arena) {
  std::memset(m, 0, sizeof(*m));
  for (u32 s = 0; s < symbols; ++s) {
    if (sizes[s] > kMaxCodeLength) return false;
    ++m->count[sizes[s]];
  }
  m->count[0] = 0;
  u32 code = 0;
  u32 used = 0;
  for (u32 l = 1; l <= kMaxCodeLength; ++l) {
    m->first[l] = code;
    m->base[l] = used;
    if (code + m->count[l] > (1u << l)) return false;
    used += m->count[l];
    code = (code + m->count[l]) << 1;
  }
  if (used == 0) return false;
  m->sorted = static_cast<u16*>(arena->take(u64{used} * sizeof(u16), 4));
  m->lookup = static_cast<u32*>(arena->take(sizeof(u32) << kCrnLookupBits, 4));
  if (m->sorted == nullptr || m->lookup == nullptr) return false;
  u32 next[kMaxCodeLength + 1];
  for (u32 l = 1; l <= kMaxCodeLength; ++l) next[l] = m->base[l];
  for (u32 s = 0; s < symbols; ++s) {
    if (sizes[s] != 0) m->sorted[next[sizes[s]]++] = static_cast<u16>(s);
  }
  std::memset(m->lookup, 0, sizeof(u32) << kCrnLookupBits);
  for (u32 l = 1; l <= kCrnLookupBits; ++l) {
    for (u32 k = 0; k < m->count[l]; ++k) {
      const u32 shift = kCrnLookupBits - l;
      const u32 from = (m->first[l] + k) << shift;
      const u32 entry = (l << 16) | m->sorted[m->base[l] + k];
      for (u32 j = 0; j < (1u << shift); ++j) m->lookup[from + j] = entry;
    }
  }
  m->symbols = symbols;
  return true;
}

// A model as the stream sends it: the number of symbols, then the code
// lengths, themselves coded with a small code whose lengths come first.
bool model_receive(CrnModel* m, CrnBits& b, CrnArena* arena) {
  std::memset(m, 0, sizeof(*m));
  const u32 total = b.bits(14);
  if (total == 0) return true;  // an empty model: decoding from it fails
  if (total > kCrnMaxSymbols) return false;
  const u32 keep = arena->used;
  u8* sizes = static_cast<u8*>(arena->take(total, 1));
  if (sizes == nullptr) return false;
  std::memset(sizes, 0, total);
  const u32 sent = b.bits(5);
  if (sent < 1 || sent > kCodeLengthSymbols) return false;
  u8 length_sizes[kCodeLengthSymbols] = {};
  for (u32 i = 0; i < sent; ++i) length_sizes[kCodeLengthOrder[i]] = static_cast<u8>(b.bits(3));
  CrnModel lengths;
  if (!model_build(&lengths, length_sizes, kCodeLengthSymbols, arena)) return false;
  u32 at = 0;
  while (at < total) {
    const i32 code = crn_decode_symbol(b, lengths);
    if (code < 0) return false;
    const u32 left = total - at;
    if (code <= 16) {
      sizes[at++] = static_cast<u8>(code);
    } else if (code == 17 || code == 18) {  // runs of unused symbols
      const u32 run = code == 17 ? b.bits(3) + 3 : b.bits(7) + 11;
      if (run > left) return false;
      at += run;
    } else {  // 19, 20: the previous length repeated
      const u32 run = code == 19 ? b.bits(2) + 3 : b.bits(6) + 7;
      if (at == 0 || run > left || sizes[at - 1] == 0) return false;
      for (u32 k = 0; k < run; ++k, ++at) sizes[at] = sizes[at - 1];
    }
    if (b.over) return false;
  }
  // The lengths are given back once the final tables are built: build into
  // fresh memory first, then move it down over them.
  CrnModel built;
  const u32 sizes_end = arena->used;
  if (!model_build(&built, sizes, total, arena)) return false;
  const u32 built_end = arena->used;
  const u32 moved = built_end - sizes_end;
  u8* to = arena->base + ((keep + 3) & ~3u);
  const u8* from = arena->base + ((sizes_end + 3) & ~3u);
  const u32 shift = static_cast<u32>(from - to);
  std::memmove(to, from, moved);
  *m = built;
  m->sorted = reinterpret_cast<u16*>(reinterpret_cast<u8*>(built.sorted) - shift);
  m->lookup = reinterpret_cast<u32*>(reinterpret_cast<u8*>(built.lookup) - shift);
  arena->used = built_end - shift;
  return !b.over;
}

// Symbols of a selector delta: one of (2r + 1)^2 pairs of deltas, -r..r
// each, for two neighbouring selectors.
void selector_deltas(i32 radius, i32* first, i32* second) {
  u32 l = 0;
  for (i32 i = -radius; i <= radius; ++i) {
    for (i32 j = -radius; j <= radius; ++j, ++l) {
      first[l] = j;
      second[l] = i;
    }
  }
}

bool start_palette(CrnBits& b, const u8* data, const PaletteRange& r) {
  b.start(data, 0xFFFFFFFFu, u64{r.offset} * 8, u64{r.offset} + r.size);
  return true;
}

bool color_endpoints(CrnTables* t, const u8* data, const PaletteRange& r, CrnArena* arena) {
  t->color_endpoints = static_cast<u32*>(arena->take(u64{r.count} * 4, 4));
  if (t->color_endpoints == nullptr) return false;
  const u32 keep = arena->used;
  CrnBits b;
  start_palette(b, data, r);
  CrnModel m[2];
  if (!model_receive(&m[0], b, arena) || !model_receive(&m[1], b, arena)) return false;
  u32 a = 0, g0 = 0, c = 0, d = 0, g1 = 0, f = 0;
  for (u32 i = 0; i < r.count; ++i) {
    const i32 s0 = crn_decode_symbol(b, m[0]);
    const i32 s1 = crn_decode_symbol(b, m[1]);
    const i32 s2 = crn_decode_symbol(b, m[0]);
    const i32 s3 = crn_decode_symbol(b, m[0]);
    const i32 s4 = crn_decode_symbol(b, m[1]);
    const i32 s5 = crn_decode_symbol(b, m[0]);
    if ((s0 | s1 | s2 | s3 | s4 | s5) < 0 || b.over) return false;
    a = (a + static_cast<u32>(s0)) & 31;
    g0 = (g0 + static_cast<u32>(s1)) & 63;
    c = (c + static_cast<u32>(s2)) & 31;
    d = (d + static_cast<u32>(s3)) & 31;
    g1 = (g1 + static_cast<u32>(s4)) & 63;
    f = (f + static_cast<u32>(s5)) & 31;
    t->color_endpoints[i] = c | (g0 << 5) | (a << 11) | (f << 16) | (g1 << 21) | (d << 27);
  }
  arena->used = keep;
  return true;
}

bool color_selectors(CrnTables* t, const u8* data, const PaletteRange& r, CrnArena* arena) {
  t->color_selectors = static_cast<u32*>(arena->take(u64{r.count} * 4, 4));
  if (t->color_selectors == nullptr) return false;
  const u32 keep = arena->used;
  CrnBits b;
  start_palette(b, data, r);
  CrnModel m;
  if (!model_receive(&m, b, arena)) return false;
  i32 first[49], second[49];
  selector_deltas(3, first, second);
  u32 cur[16] = {};
  for (u32 i = 0; i < r.count; ++i) {
    u32 word = 0;
    for (u32 j = 0; j < 8; ++j) {
      const i32 s = crn_decode_symbol(b, m);
      if (s < 0 || s >= 49) return false;
      cur[2 * j] = static_cast<u32>(static_cast<i32>(cur[2 * j]) + first[s]) & 3;
      cur[2 * j + 1] = static_cast<u32>(static_cast<i32>(cur[2 * j + 1]) + second[s]) & 3;
      word |= u32{kDxt1FromLinear[cur[2 * j]]} << (4 * j);
      word |= u32{kDxt1FromLinear[cur[2 * j + 1]]} << (4 * j + 2);
    }
    if (b.over) return false;
    t->color_selectors[i] = word;
  }
  arena->used = keep;
  return true;
}

bool alpha_endpoints(CrnTables* t, const u8* data, const PaletteRange& r, CrnArena* arena) {
  t->alpha_endpoints = static_cast<u16*>(arena->take(u64{r.count} * 2, 2));
  if (t->alpha_endpoints == nullptr) return false;
  const u32 keep = arena->used;
  CrnBits b;
  start_palette(b, data, r);
  CrnModel m;
  if (!model_receive(&m, b, arena)) return false;
  u32 a = 0, c = 0;
  for (u32 i = 0; i < r.count; ++i) {
    const i32 s0 = crn_decode_symbol(b, m);
    const i32 s1 = crn_decode_symbol(b, m);
    if ((s0 | s1) < 0 || b.over) return false;
    a = (a + static_cast<u32>(s0)) & 255;
    c = (c + static_cast<u32>(s1)) & 255;
    t->alpha_endpoints[i] = static_cast<u16>(a | (c << 8));
  }
  arena->used = keep;
  return true;
}

bool alpha_selectors(CrnTables* t, const u8* data, const PaletteRange& r, CrnArena* arena) {
  t->alpha_selectors = static_cast<u16*>(arena->take(u64{r.count} * 6, 2));
  if (t->alpha_selectors == nullptr) return false;
  const u32 keep = arena->used;
  CrnBits b;
  start_palette(b, data, r);
  CrnModel m;
  if (!model_receive(&m, b, arena)) return false;
  i32 first[225], second[225];
  selector_deltas(7, first, second);
  u32 cur[16] = {};
  for (u32 i = 0; i < r.count; ++i) {
    u64 word = 0;
    for (u32 j = 0; j < 8; ++j) {
      const i32 s = crn_decode_symbol(b, m);
      if (s < 0 || s >= 225) return false;
      cur[2 * j] = static_cast<u32>(static_cast<i32>(cur[2 * j]) + first[s]) & 7;
      cur[2 * j + 1] = static_cast<u32>(static_cast<i32>(cur[2 * j + 1]) + second[s]) & 7;
      word |= u64{kDxt5FromLinear[cur[2 * j]]} << (6 * j);
      word |= u64{kDxt5FromLinear[cur[2 * j + 1]]} << (6 * j + 3);
    }
    if (b.over) return false;
    t->alpha_selectors[3 * i] = static_cast<u16>(word);
    t->alpha_selectors[3 * i + 1] = static_cast<u16>(word >> 16);
    t->alpha_selectors[3 * i + 2] = static_cast<u16>(word >> 32);
  }
  arena->used = keep;
  return true;
}

}  // namespace

bool crn_tables_decode(CrnTables* t, const u8* data, u32 size, CrnArena* arena) {
  std::memset(t, 0, sizeof(*t));
  CrnTextureDesc d{};
  const u32 level0 = crn_desc_from_header(data, &d);
  if (size < level0) return false;
  for (u32 l = 0; l < d.levels; ++l) t->level_offset[l] = crn_be32(data + kLevelOffsetsAt + 4 * l);
  t->level_offset[d.levels] = crn_be32(data + kFileSizeAt);
  for (u32 p = 0; p < 4; ++p) t->counts[p] = palette_range(data, p).count;

  const u32 tables_size = crn_be16(data + kTablesSizeAt);
  const u32 tables_at = crn_be24(data + kTablesOffsetAt);
  CrnBits b;
  b.start(data, 0xFFFFFFFFu, u64{tables_at} * 8, u64{tables_at} + tables_size);
  if (!model_receive(&t->chunk, b, arena)) return false;
  if (t->counts[kColorEndpoints] != 0) {
    if (!model_receive(&t->endpoint[0], b, arena) || !model_receive(&t->selector[0], b, arena)) return false;
  }
  if (t->counts[kAlphaEndpoints] != 0) {
    if (!model_receive(&t->endpoint[1], b, arena) || !model_receive(&t->selector[1], b, arena)) return false;
  }
  if (b.over) return false;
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

// Steps a palette index by a decoded delta, wrapping once at the palette's
// size; false when the index still lies outside (malformed data).
inline bool step(u32& index, i32 delta, u32 count) {
  if (delta < 0) return false;
  index += static_cast<u32>(delta);
  if (index >= count) index -= count;
  return index < count;
}

inline void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
inline void put16(u8* p, u16 v) { std::memcpy(p, &v, 2); }

inline void put_alpha(u8* p, u16 endpoints, const u16* selector) {
  put16(p, endpoints);
  put16(p + 2, selector[0]);
  put16(p + 4, selector[1]);
  put16(p + 6, selector[2]);
}

}  // namespace

CrnRow crn_decode_row(CrnCursor* cursor, const CrnTables& t, const CrnTextureDesc& desc, const u8* data, u32 mask,
                      u64 available, u8* output, u64 output_size) {
  const u32 level = cursor->level;
  if (level >= desc.levels) return CrnRow::Bad;
  const CrnLevelShape shape = crn_level_shape(desc, level);
  const u32 block = crn_block_bytes(desc);
  const u64 face_bytes = crn_chain_bytes(desc) / (desc.faces == 6 ? 6 : 1);
  const u64 pitch = u64{shape.blocks_x} * block;
  const u32 y = cursor->chunk_row;
  const u32 rows_here = (2 * y + 2 <= shape.blocks_y) ? 2 : 1;
  const u64 row_at = u64{cursor->face} * face_bytes + shape.face_offset + u64{2 * y} * pitch;
  if (row_at + rows_here * pitch > output_size) return CrnRow::Bad;
  u8* row = output + row_at;

  const u64 level_end = t.level_offset[level + 1];
  const u64 limit = available < level_end ? available : level_end;
  CrnBits b;
  b.start(data, mask, cursor->bit_position, limit);
  u32 chunk_bits = cursor->chunk_bits;
  u32 prev[6];
  std::memcpy(prev, cursor->prev, sizeof(prev));
  const u32 n_ce = t.counts[0], n_cs = t.counts[1], n_ae = t.counts[2], n_as = t.counts[3];

  const bool skip_bottom = (shape.blocks_y & 1) && y == shape.chunks_y - 1;
  bool bad = false;
  for (u32 k = 0; k < shape.chunks_x && !bad && !b.over; ++k) {
    const u32 x = (y & 1) ? shape.chunks_x - 1 - k : k;  // serpentine: odd rows run right to left
    if (chunk_bits == 1) {
      const i32 s = crn_decode_symbol(b, t.chunk);
      if (s < 0) {
        bad = true;
        break;
      }
      chunk_bits = static_cast<u32>(s) | 512;
    }
    const u32 encoding = chunk_bits & 7;
    chunk_bits >>= 3;
    const u32 tiles = kChunkTileCount[encoding];
    const u8* tile_of = kChunkTiles[encoding];
    const bool skip_right = (shape.blocks_x & 1) && x == shape.chunks_x - 1;

    u32 color[4] = {};
    u16 alpha0[4] = {};
    u16 alpha1[4] = {};
    if (desc.kind != kKindDxt1) {
      for (u32 i = 0; i < tiles; ++i) {
        if (!step(prev[2], crn_decode_symbol(b, t.endpoint[1]), n_ae)) bad = true;
        alpha0[i] = t.alpha_endpoints[prev[2] < n_ae ? prev[2] : 0];
      }
    }
    if (desc.kind == kKindDxt1 || desc.kind == kKindDxt5) {
      for (u32 i = 0; i < tiles; ++i) {
        if (!step(prev[0], crn_decode_symbol(b, t.endpoint[0]), n_ce)) bad = true;
        color[i] = t.color_endpoints[prev[0] < n_ce ? prev[0] : 0];
      }
    }
    if (desc.kind == kKindDxn) {
      for (u32 i = 0; i < tiles; ++i) {
        if (!step(prev[4], crn_decode_symbol(b, t.endpoint[1]), n_ae)) bad = true;
        alpha1[i] = t.alpha_endpoints[prev[4] < n_ae ? prev[4] : 0];
      }
    }
    if (bad) break;
    for (u32 q = 0; q < 4; ++q) {
      const u32 bx = q & 1;
      const u32 by = q >> 1;
      const u32 tile = tile_of[q];
      // Every block's selectors are in the stream, also those of blocks
      // past the level's edge, which are not written.
      const bool write = !(skip_right && bx) && !(skip_bottom && by);
      u8* out = row + by * pitch + (u64{2 * x + bx}) * block;
      switch (desc.kind) {
        case kKindDxt1: {
          if (!step(prev[1], crn_decode_symbol(b, t.selector[0]), n_cs)) bad = true;
          if (write && !bad) {
            put32(out, color[tile]);
            put32(out + 4, t.color_selectors[prev[1]]);
          }
          break;
        }
        case kKindDxt5: {
          if (!step(prev[3], crn_decode_symbol(b, t.selector[1]), n_as)) bad = true;
          if (!step(prev[1], crn_decode_symbol(b, t.selector[0]), n_cs)) bad = true;
          if (write && !bad) {
            put_alpha(out, alpha0[tile], &t.alpha_selectors[3 * prev[3]]);
            put32(out + 8, color[tile]);
            put32(out + 12, t.color_selectors[prev[1]]);
          }
          break;
        }
        case kKindDxt5a: {
          if (!step(prev[3], crn_decode_symbol(b, t.selector[1]), n_as)) bad = true;
          if (write && !bad) put_alpha(out, alpha0[tile], &t.alpha_selectors[3 * prev[3]]);
          break;
        }
        default: {  // DXN: the two channels' blocks side by side
          if (!step(prev[3], crn_decode_symbol(b, t.selector[1]), n_as)) bad = true;
          if (!step(prev[5], crn_decode_symbol(b, t.selector[1]), n_as)) bad = true;
          if (write && !bad) {
            put_alpha(out, alpha0[tile], &t.alpha_selectors[3 * prev[3]]);
            put_alpha(out + 8, alpha1[tile], &t.alpha_selectors[3 * prev[5]]);
          }
          break;
        }
      }
      if (bad) break;
    }
  }
  if (b.over || bad) {
    // Zeros read past what has arrived may be what made the row go wrong:
    // the row is tried again with more input. Past the level's end, or
    // with every byte of it at hand, the data is malformed.
    if (limit < level_end && b.phantom > 0) return CrnRow::NeedInput;
    return CrnRow::Bad;
  }
  cursor->bit_position = b.position();
  cursor->chunk_bits = chunk_bits;
  std::memcpy(cursor->prev, prev, sizeof(prev));
  if (++cursor->chunk_row < shape.chunks_y) return CrnRow::Done;
  cursor->chunk_row = 0;
  if (++cursor->face < desc.faces) return CrnRow::Done;
  // Indices carry across the faces of a level; a new level starts afresh
  // at its own data.
  crn_cursor_level(cursor, t, level + 1);
  return CrnRow::Done;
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
  while (c.level < d.levels) {
    if (crn_decode_row(&c, t, d, data, 0xFFFFFFFFu, size, output, output_size) != CrnRow::Done) return false;
  }
  return true;
}
