#include "engine/assets/font_fixed.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/core/sort.h"
#include "engine/text/fonts.h"

const FontFixedRecord g_font_fixed[kFixedFonts] = {
    {0x00416944u, -1, 1}, {0x50FF3148u, -1, 1}, {0x0D597473u, -1, 0}, {0xCD1ABAB6u, 12, 1}, {0xCD247B68u, 12, 1},
};

// The low byte of the first word is 0; its other bytes are not set by the
// binding and stay 0 here.
const u32 g_font_default_params[11] = {
    0, 0x3F800000u, 0xFFFFFFFFu, 0, 0xFF000000u, 0, 0xFF0000FFu, 0x3F000000u, 0x3DCCCCCDu, 0x3DCCCCCDu, 0xC8000000u,
};

FontFixedCounts g_font_fixed_counts = {};

namespace {

constexpr u16 kTypeFont = 26;
constexpr u16 kTypeFontSteps = 25;
constexpr u16 kTypeTextureEntry = 9;
constexpr u16 kTypePagePair = 20;
constexpr u32 kFontName = 0;
constexpr u32 kFontKeyCount = 4;
constexpr u32 kFontStepData = 8;
constexpr u32 kFontParams = 12;
constexpr u32 kFontPageKeys = 56;
constexpr u32 kStepPages = 28;
constexpr u32 kStepSmooth = 29;
constexpr u32 kEntrySampler = 8;  // the sampler word inside a texture entry
constexpr u32 kEveryGroup = 0x07FFFFFFu;

// Sampler-word fields the glyph pages set: address U (bits 0-2), V (3-5)
// and W (6-8); filter code (9-14); anisotropy (19-23).
constexpr u32 kSamplerRewriteMask = 0x1FFu | (0x3Fu << 9) | (0x1Fu << 19);
constexpr u32 kGlyphAddress = 4u | (4u << 3);
constexpr u32 kFilterSmooth = 10;
constexpr u32 kFilterPoint = 5;

const u8* font_resource(const u8* font) {
  const u32 ref = core_load<u32>(font + kFontStepData);
  return ref != 0 && dtype_in_level_data(ref, 8) ? dtype_at(ref) : nullptr;
}

// The bytes of the size-step item a font resource is: the item's own
// bytes, never the rest of the import that holds it, so that neither the
// binding's checks nor the missing-glyph filter read a map on into the
// next font's item. 0 when the resource is no item of that table.
u32 font_fixed_extent(const u8* resource) {
  const AdbHeader* db = g_level_database;
  if (resource == nullptr || db == nullptr || g_type_table_map == nullptr) return 0;
  const u32 t = g_type_table_map[kTypeFontSteps];
  const TypeTable* tables = db->tables.get(db->table_count);
  if (t == 255 || tables == nullptr || t >= db->table_count) return 0;
  const ColumnView c0 = dtype_column_view(&tables[t], 0);
  for (u32 i = 0; i < c0.item_count; ++i) {
    RecordRef r;
    if (c0.record(i, &r) && r.data == resource) return r.bytes;
  }
  return 0;
}

// Where a font resource lies among the loaded data, for the text layer's
// binding: its arena offset (the references of loaded data are arena
// offsets) and the bytes of its own item.
u32 font_fixed_reference_of(const u8* resource) { return arena_offset_of(resource); }

const UiFontOps kFontFixedOps = {font_fixed_reference_of, font_fixed_extent};

// The sorted pairs of the five fixed fonts, in scratch (upward cursor).
FontFixedPair* sorted_pairs() {
  auto* pairs = static_cast<FontFixedPair*>(mem_up_try(&g_arena, sizeof(FontFixedPair) * kFixedFonts, 4));
  if (pairs == nullptr) return nullptr;
  for (u32 i = 0; i < kFixedFonts; ++i) pairs[i] = FontFixedPair{i + 1, g_font_fixed[i].name_hash};
  sort_u32_link(pairs + kFixedFonts, pairs, sizeof(FontFixedPair), 4);
  return pairs;
}

}  // namespace

u32 font_size_step_count(const u8* font) {
  const u8* r = font_resource(font);
  return r != nullptr ? r[2] : 0;
}

bool font_size_step(const u8* font, u32 step, FontStepInfo* out) {
  const u8* r = font_resource(font);
  if (r == nullptr || step >= r[2]) return false;
  const u32 at = arena_offset_of(r) + kFontStepData + 4 * step;
  if (!dtype_in_level_data(at, 4)) return false;
  const u32 ref = core_load<u32>(dtype_at(at));
  if (ref == 0 || !dtype_in_level_data(ref, kStepSmooth + 1)) return false;
  const u8* s = dtype_at(ref);
  *out = FontStepInfo{s[kStepPages], s[kStepSmooth]};
  return true;
}

const FontFixedPair* font_fixed_find(const FontFixedPair* end, const FontFixedPair* pairs, u32 name_hash) {
  const FontFixedPair* lo = pairs;
  const FontFixedPair* hi = end;
  while (lo < hi) {
    const FontFixedPair* mid = lo + (hi - lo) / 2;
    if (mid->name_hash < name_hash) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < end && lo->name_hash == name_hash ? lo : nullptr;
}

void font_fixed_load(TypeTable* table, AssetScope* scope) {
  text_font_ops_set(kFontFixedOps);
  UpwardScope keep;
  FontFixedPair* pairs = sorted_pairs();
  if (pairs == nullptr) return;
  bool seen[kFixedFonts] = {};
  // A page key that names nothing leaves its page empty: counted and named.
  auto page_refused = [&](u32 slot, u32 step, u32 page, u64 key, const char* what) {
    ++g_font_fixed_counts.pages_refused;
    std::fprintf(stderr, "zorvane: fonts: fixed font %u, step %u, page %u refused: key 0x%016llx names no %s\n", slot,
                 step, page, static_cast<unsigned long long>(key), what);
  };
  dtype_each_record(table, 0, table->item_count, nullptr, false, [&](u32, const RecordRef& a, const RecordRef&) {
    if (!a.has(0, kFontPageKeys)) return true;
    const FontFixedPair* pair = font_fixed_find(pairs + kFixedFonts, pairs, a.get<u32>(kFontName));
    if (pair == nullptr) return true;
    seen[pair->slot - 1] = true;
    const FontFixedRecord& fixed = g_font_fixed[pair->slot - 1];
    // The page keys: the count byte's keys, as far as the record holds them.
    const u32 keys = std::min<u32>(a.get<u8>(kFontKeyCount), (a.bytes - kFontPageKeys) / 8);
    const ItemHandle first = keys > 0 ? dtype_resolve(scope, a.get<u64>(kFontPageKeys), kAnyType) : 0;
    const TypeTable* first_table = first != 0 ? asset_handle_type_table(scope, first) : nullptr;
    const u32 t = first_table != nullptr ? first_table->type_id : 0;
    const u8* params = fixed.params < 0 ? reinterpret_cast<const u8*>(g_font_default_params) : a.data + kFontParams;
    // Fonts whose pages are texture entries are the ones mark-up selects
    // (selection key 0); the flag byte becomes the slot's flags.
    text_font_slot_set(pair->slot, fixed.name_hash, font_resource(a.data), t != kTypeTextureEntry ? 1 : 0, fixed.flag,
                       params);
    FontSlot* slot = text_font_slot(pair->slot);
    if (slot->resource == nullptr) return true;  // refused by the text layer
    ++g_font_fixed_counts.bound;
    if (t != kTypeTextureEntry && t != kTypePagePair) return true;
    const u32 steps = font_size_step_count(a.data);
    u32 key = 0;
    for (u32 s = 0; s < steps; ++s) {
      FontStepInfo info{};
      if (!font_size_step(a.data, s, &info)) break;
      for (u32 p = 0; p < info.pages; ++p, ++key) {
        if (s >= kFontSteps || p >= kFontStepPages || key >= keys) {
          ++g_font_fixed_counts.pages_ignored;
          continue;
        }
        FontPage& page = slot->steps[s].pages[p];
        const u64 page_key = a.get<u64>(kFontPageKeys + 8 * key);
        if (t == kTypeTextureEntry) {
          RecordRef entry;
          if (!dtype_resolve_record(scope, page_key, kTypeTextureEntry, &entry) || !entry.has(0, kFontPageBytes)) {
            page_refused(pair->slot, s, p, page_key, "texture entry");
            continue;
          }
          std::memcpy(page.bytes, entry.data, kFontPageBytes);
          u32 word = core_load<u32>(page.bytes + kEntrySampler);
          word = (word & ~kSamplerRewriteMask) | kGlyphAddress | ((info.smooth ? kFilterSmooth : kFilterPoint) << 9) |
                 (1u << 19);
          std::memcpy(page.bytes + kEntrySampler, &word, 4);
        } else {
          const ItemHandle h = dtype_resolve(scope, page_key, kTypePagePair);
          RecordRef c0;
          RecordRef c1;
          if (h == 0) {
            page_refused(pair->slot, s, p, page_key, "page pair");
            continue;
          }
          const u32 pair_words[2] = {dtype_handle_record(scope, h, 0, &c0) ? c0.offset() : 0,
                                     dtype_handle_record(scope, h, 1, &c1) ? c1.offset() : 0};
          std::memcpy(page.bytes, pair_words, 8);
        }
        ++g_font_fixed_counts.pages;
      }
    }
    return true;
  });
  // Every fixed font the text needs: one the table does not hold is named.
  for (u32 i = 0; i < kFixedFonts; ++i) {
    if (seen[i]) continue;
    ++g_font_fixed_counts.missing;
    std::fprintf(stderr, "zorvane: fonts: fixed font %u (name hash 0x%08X) is not in the font table; slot %u stays "
                 "empty\n", i + 1, g_font_fixed[i].name_hash, i + 1);
  }
}

void font_fixed_keep(GroupLayoutMasks* masks) {
  const AdbHeader* db = g_level_database;
  if (db == nullptr || g_type_table_map == nullptr || masks == nullptr) return;
  const u32 t = g_type_table_map[kTypeFont];
  const TypeTable* tables = db->tables.get(db->table_count);
  if (t == 255 || tables == nullptr || t >= db->table_count) return;
  UpwardScope keep;
  FontFixedPair* pairs = sorted_pairs();
  auto* found = static_cast<ItemHandle*>(mem_up_try(&g_arena, sizeof(ItemHandle) * (u64{tables[t].item_count} + 1), 4));
  if (pairs == nullptr || found == nullptr) return;
  u32 n = 0;
  for (u32 i = 0; i < tables[t].item_count; ++i) {
    RecordRef a;
    if (!dtype_record(&tables[t], 0, i, &a) || !a.has(0, 4)) continue;
    if (font_fixed_find(pairs + kFixedFonts, pairs, a.get<u32>(kFontName)) != nullptr) {
      found[n++] = asset_handle_make(g_level_scope.depth, 0, t, i);
    }
  }
  if (n == 0) return;
  u32 count = 0;
  const ItemHandle* closure = dtype_gather_by_type(n, found, &count);
  for (u32 k = 0; k < count; ++k) {
    const ItemHandle h = closure[k];
    const u32 table = asset_handle_table_index(h);
    const u32 item = asset_handle_item_index(h);
    if (asset_handle_set(h) != 0 || table >= db->table_count || item >= tables[table].item_count) continue;
    masks->table_masks[table][item] |= kEveryGroup;
    ++g_font_fixed_counts.keep_items;
  }
}
