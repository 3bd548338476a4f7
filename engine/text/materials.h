#pragma once
// The text material table: the image draw callbacks the "material" tag of
// the mark-up selects, found by number or by name hash. Three entries
// (0 unused, 1 and 2 built in) and a pool of 16 on a free list, with 32
// bucket heads of circular chains (tail insertion) linked by index:
// indices 0 to 18 are entries, 19 to 50 the bucket heads.
//
// Entry 1 is the default image drawer. It lives in the drawing library
// above the renderer, which installs it at start-up
// (text_material_default_set); until then entry 1 holds a stand-in that
// only counts its calls. Entry 2 draws nothing.
#include "engine/core/types.h"

constexpr u32 kMaterialEntries = 3;
constexpr u32 kMaterialPool = 16;
constexpr u32 kMaterialBuckets = 32;
constexpr u32 kMaterialDefaultHash = 0x04C5B725u;
constexpr u32 kMaterialNoneHash = 0x07186C06u;

// The image draw context emission builds (the drawing library defines it).
struct TextImageContext;
// An image draw callback: the context, the image's 14-float parameter
// block (as an icon's), the draw-state word, the texture slot, the pen x
// and the baseline y.
using TextImageDrawFn = void (*)(const TextImageContext* context, const f32* params, u32 state, i32 slot, f32 x,
                                 f32 y);

struct TextMaterialEntry {
  u32 name_hash;  // 0: empty
  TextImageDrawFn draw;
  u32 next;  // chain links (indices); the free-list link in the pool
  u32 prev;
};

struct TextMaterialCounts {
  u32 inits;  // carvings of the table
  u32 refused_sizes;  // size records beyond the table's room
  u32 seeded;  // built-in entries written
  u32 unbuilt_draws;  // calls of entry 1's stand-in
};
extern TextMaterialCounts g_text_material_counts;

// What the default image drawer (engine/ui) did; kept here so the
// text layer's exit line can show it.
struct TextImageCounts {
  u32 quads;  // image quads written
  u32 shadows;  // of them, shadow quads
  u32 culled;  // quads wholly outside their clip: nothing reserved
  u32 refused;  // quads skipped: the vertex buffer granted under 96 bytes
  u32 untextured;  // draws whose slot is outside the table or has no texture
  u32 records;  // geometry records pushed
  u32 element_draws;  // quads with the element's shading (recorded)
};
extern TextImageCounts g_text_image_counts;

// Installs the default image drawer that the seed writes into entry 1.
void text_material_default_set(TextImageDrawFn draw);
// The drawer that draws nothing (entry 2).
void text_image_draw_none(const TextImageContext* context, const f32* params, u32 state, i32 slot, f32 x, f32 y);

// Entry n when 1 <= n < 3 and in use, by index; else the entry of that name
// hash through its bucket; else null.
const TextMaterialEntry* text_material_entry(u32 value, bool by_index);
// Its callback, or null (none).
TextImageDrawFn text_material_find(u32 value, bool by_index);
// The bucket of a name hash: (h XOR h >> 10 XOR h >> 20) AND 31.
inline u32 text_material_bucket(u32 h) { return (h ^ (h >> 10) ^ (h >> 20)) & 31u; }
// Entries linked into a bucket's chain (0 for an empty one).
u32 text_material_chain_length(u32 bucket);
