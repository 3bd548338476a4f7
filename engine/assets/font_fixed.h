#pragma once
// The fixed fonts: five fonts (type 26) known by name hash, loaded into the
// text layer's font slots 1 to 5 when the level links and kept resident in
// every level group.
//
// A font's main record: +0 u32 name hash, +4 u8 page-key count, +8 the address of its size-step
// data (the type-25 resource the link bound), +12 its own 44-byte
// parameter block, +56 the keys of its pages in step order, to the end of
// the record. The size steps are read through font_size_step only: the
// resource's u8 step count at +2 and its u32 step addresses from +8; a
// step record's byte 28 is its page count and byte 29 its smooth flag.
#include "engine/assets/adb_format.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/core/types.h"

constexpr u32 kFixedFonts = 5;

struct FontFixedPair {
  u32 slot;
  u32 name_hash;
};
static_assert(sizeof(FontFixedPair) == 8);

// The five fixed fonts in slot order: name hash, parameter block (-1: the
// default block, else the font's own) and flag byte.
struct FontFixedRecord {
  u32 name_hash;
  i32 params;
  u8 flag;
};
extern const FontFixedRecord g_font_fixed[kFixedFonts];
// The default parameter block (11 words).
extern const u32 g_font_default_params[11];

struct FontStepInfo {
  u8 pages;
  u8 smooth;
};
// The size-step count of a font's resource (0 when the font has none or it
// lies outside the level's data), and step i's page count and smooth flag
// (false beyond the steps).
u32 font_size_step_count(const u8* font);
bool font_size_step(const u8* font, u32 step, FontStepInfo* out);

// What the loads did since the last reset.
struct FontFixedCounts {
  u32 bound;           // slots bound
  u32 pages;           // page records filled
  u32 pages_ignored;   // pages beyond three of a step, steps beyond 16, keys past the key list
  u32 keep_items;      // items marked resident by font_fixed_keep
  u32 missing;         // fixed fonts the font table does not hold (each named on a line)
  u32 pages_refused;   // page keys naming no page record (each named on a line)
};
extern FontFixedCounts g_font_fixed_counts;

// Binds every fixed font of the type-26 table into its slot and fills its
// page records.
void font_fixed_load(TypeTable* table, AssetScope* scope);
// Marks the fixed fonts and everything they reach resident in every level
// group (hook 3's masks of the level's database).
void font_fixed_keep(GroupLayoutMasks* masks);
// Binary search of pairs sorted by name hash (unsigned): the pair, or null.
const FontFixedPair* font_fixed_find(const FontFixedPair* end, const FontFixedPair* pairs, u32 name_hash);
