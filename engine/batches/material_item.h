#pragma once
// The per-frame render item of the material kinds, as their emitters queue
// it into a draw-list bin and their prepare steps and draw routines read
// it: a culled draw node's header, then the item's own fields. The mesh and
// material block it names are the parts of them the batches read.
#include <cstddef>

#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"

struct TextureEntry;

// A drawn mesh: the geometry record (type 14) as the level links it, read
// in place. The prepare steps sort and route by its formats and serial; the
// emitters bound its items by its sphere and box. Four-byte fields only, so
// a record at any 4-byte boundary reads as one.
struct BatchMesh {
  u16 primitive_count;
  u8 flags;                // 0x10 one bone, 0x08 two (skinned parts)
  u8 primitive_type;
  u8 vertex_format;        // the colour passes' vertex format
  u8 depth_vertex_format;  // the depth passes'
  u8 unused6[4];
  u16 id;                  // the geometry's serial
  u8 links[20];            // stream lists and the index buffer's refill record
  f32 scale[4];            // vertex decompression scale and offset
  f32 offset[4];
  f32 sphere[4];           // centre x, y, z and radius
  f32 box_centre[4];
  f32 box_half[4];         // half-extents
  f32 bounds[4];
};
static_assert(sizeof(BatchMesh) == 128 && alignof(BatchMesh) == 4);
static_assert(offsetof(BatchMesh, vertex_format) == 4 && offsetof(BatchMesh, id) == 10);
static_assert(offsetof(BatchMesh, sphere) == 64 && offsetof(BatchMesh, box_half) == 96 && offsetof(BatchMesh, bounds) == 112);

// The head every kind's material block starts with.
struct MaterialBlock {
  const TextureEntry* colour_map;
  const TextureEntry* normal_map;
};

// Item flags (flags A xor flags B).
constexpr u8 kItemOverlay = 1u << 1;
constexpr u8 kItemFlatLit = 1u << 2;
constexpr u8 kItemNoNormalMap = 1u << 3;
constexpr u8 kItemFlagBits = 0x0E;  // the only bits the kinds read

// Tag of every material item: its header's depth byte.
constexpr u8 kMaterialItemTag = 16;

// The header is a draw node: `next` its arena link, the pass mask its
// flags, the order byte, the tag in its depth byte, flags A and B in its
// bounds and visibility bytes (bits 1-3 only: bit 0 of each stays the
// node's), the bounding sphere and the box-to-world matrix.
struct alignas(16) MaterialRenderItem {
  DrawNode node;
  Mat34 local;     // the instance's node matrix
  Mat34 previous;  // last frame's
  u32 state_low;   // the material's render-state word
  u32 state_high;
  const BatchMesh* mesh;
  const void* skin_palette;  // null when unskinned
  u64 features;              // the mesh part's feature bits (high word 0)
  const MaterialBlock* block;
  u16 material_flags;
  u16 material_index;
  u32 skin_value;  // feature field 0: 0 unskinned, 1-3 bone influences
};
static_assert(sizeof(DrawNode) == 80 && alignof(MaterialRenderItem) == 16);

inline u8 material_item_flags_a(const MaterialRenderItem& item) { return item.node.bounds & kItemFlagBits; }
inline u8 material_item_flags_b(const MaterialRenderItem& item) { return item.node.visibility & kItemFlagBits; }
