#pragma once
// Kind 47's material blocks and mesh-part feature bits, built once per
// material and per mesh part while the level links: the material's source
// data (the record the material draws with) becomes a block in the arena's
// long-lived region, named by the material's slot; each mesh part drawn
// with the material gets its feature bits from the block, the mesh and the
// material's layer, and the material's stencil bit is settled with them.
//
// Source data comes from the archive: a source shorter than the kind's
// table is refused (no block, a null reference in the slot, counted), and
// every field is read little-endian at its offset. Main thread only.
#include <cstring>

#include "engine/batches/batch_kinds.h"
#include "engine/batches/material_item.h"
#include "engine/core/types.h"

// ---- The material record --------------------------------------------------------------------------

// Fields of a material record (type 10) past its state word and class.
constexpr u32 kMaterialFlags = 9;       // u8: bits 0-1 depth class, bit 2 shadow receiver
constexpr u32 kMaterialSlotLayer = 12;  // u8 draw-list layer
constexpr u32 kMaterialSlotOrder = 13;  // u8, 0x7F
constexpr u32 kMaterialSlotIndex = 14;  // u16
constexpr u32 kMaterialSlotBlock = 16;  // u32 arena reference to the block; 0: none

// Render-state bits the kinds read or settle.
constexpr u32 kStateBlendPath = 1u << 14;
constexpr u32 kStateDepthWrite = 1u << 16;
constexpr u32 kStateStencil = 1u << 18;

// Source bytes each kind's block is built from; 0 for a number that is no
// material kind.
u32 batch_kind_source_bytes(u32 kind_id);

// ---- Kind 47 ----------------------------------------------------------------------------------------

// Source data of kind 47 (byte offsets).
constexpr u32 kK47SrcAmbient = 0;      // five u64 texture references
constexpr u32 kK47SrcColour = 8;
constexpr u32 kK47SrcNormal = 16;
constexpr u32 kK47SrcEnvironment = 24;
constexpr u32 kK47SrcSpecular = 32;
constexpr u32 kK47SrcArg2 = 40;        // f32
constexpr u32 kK47SrcArg3 = 44;        // f32
constexpr u32 kK47SrcArg1 = 48;        // f32
constexpr u32 kK47SrcSpecularColour = 52;  // RGBA8, red in the low byte
constexpr u32 kK47SrcSpecularPower = 56;   // f32
constexpr u32 kK47SrcMode = 60;        // u8 reflection mode
constexpr u32 kK47SourceBytes = 61;

// Kind 47's block: the shared head, then its own fields.
struct K47MaterialBlock {
  MaterialBlock head;  // colour map, normal map
  const TextureEntry* specular_map;
  const TextureEntry* ambient_map;
  f32 specular_colour[3];  // 0 with a specular map
  f32 specular_power;
  i8 reflection_mode;      // -1: none
  u8 reflection_record;    // mode 1: 1 with a colour map, else 0
  const TextureEntry* environment_map;  // mode 0 only (a cube map)
  f32 reflection_args[3];  // arguments 1, 2, 3
};

// Resolves a u64 texture reference; null for 0 or a reference naming no
// texture. The link installs tex_resolve_texture_asset; tests their own.
using BatchTextureResolver = const TextureEntry* (*)(const AssetScope* scope, u64 reference);
extern BatchTextureResolver g_batch_texture_resolver;

// Little-endian field reads of the archive's material records, the texture
// a map field references (null for 0 or a reference nothing resolves), and
// bit masks of the feature words: shared by every kind's link operations.
inline u32 material_u32(const u8* p) { return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24; }
inline u64 material_u64(const u8* p) { return u64{material_u32(p)} | u64{material_u32(p + 4)} << 32; }
inline f32 material_f32(const u8* p) {
  const u32 bits = material_u32(p);
  f32 v;
  std::memcpy(&v, &bits, 4);
  return v;
}
inline const TextureEntry* material_map(const AssetScope* scope, const u8* source, u32 at) {
  const u64 reference = material_u64(source + at);
  return reference != 0 ? g_batch_texture_resolver(scope, reference) : nullptr;
}
constexpr u32 material_bit(u32 n) { return 1u << n; }
constexpr u32 material_bits(u32 first, u32 last) { return ((1u << (last - first + 1)) - 1) << first; }
// Whether a texture is a cube map, and its colour format's alpha bits
// (installed next to the resolver; tests replace them).
extern bool (*g_batch_texture_is_cube)(const TextureEntry* texture);
extern u32 (*g_batch_texture_alpha_bits)(const TextureEntry* texture);

// A built block's material slot: the material's layer, order 0x7F, the
// kind's next index and the block; the kind's count, which it returns.
u32 batch_material_fill_slot(u8* body, BatchKind* kind, const u8* material, const void* block);
// Where a material source holds the four maps and the specular colour
// and power (kind 47's offsets, or kind 164's shorter record).
struct K47MapOffsets {
  u32 ambient, colour, normal, specular, specular_colour, specular_power;
};
// The block's maps, specular colour (0 with a specular map) and power read
// from the source at those offsets.
void batch_k47_fill_maps(K47MaterialBlock* block, AssetScope* scope, const u8* source, const K47MapOffsets& at);

// Fills the material's slot (body: the material from its slot on) and its
// block from `source` (`source_bytes` long). Returns the kind's new
// material count, or the old one when the source is refused.
u32 batch_k47_build_material_block(u8* body, BatchKind* kind, u8* material, const u8* source, u32 source_bytes,
                                   AssetScope* scope);

// The feature bits of a mesh part over kind 47's block (null: refused, 0).
// `state_low` is the material's state word low word; its stencil bit is
// settled here.
struct K47PartInput {
  const K47MaterialBlock* block;
  u8 mesh_flags;     // the geometry's flag byte (0x10 one bone, 0x08 two)
  u8 vertex_format;  // the colour passes' format id
  u8 layer;          // the material's draw-list layer
  bool skinned;
};
u32 batch_k47_features(const K47PartInput& in, u32* state_low);

// Kind 47's pass mask from a part's feature bits, state word and flags.
u16 batch_k47_pass_mask(u32 features, u32 state_low, u32 state_high, u8 material_flags);

// Whether a vertex format holds an element of a usage code.
bool batch_format_has_usage(u32 format, u8 usage);

// The descriptor callback kind 47 registers in slot 0: the feature bits of
// a mesh part over the geometry (flag byte at 2, formats at 4) and the
// material (block reference in block_word, layer byte in `layer`).
u32 batch_k47_part_features(u8* geometry, u32 block_word, u8 layer, u32 skinned, u8* material);

// The uber permutations kind 47's positions offer a part of these feature
// bits in the colour passes (each once, in position order), into out (192
// entries); their count.
u32 batch_k47_mark_list(u32 features, u8* out);
// The same over any kind's positions (its slot map of `positions` uber
// permutation numbers).
u32 batch_mark_list(const u8* map, u32 positions, u32 features, u8* out);
// Slot 1 of every uber kind (the kind's own positions by its id): marks those permutations for the mesh's colour format
// (formats[0]) and the depth variants 1, 2 and 5 with the part's skinning
// value for its depth format (formats[1]). A part without feature bits (its
// material refused) marks nothing.
void batch_k47_mark_permutations(BatchKind* kind, u32 features, u8* formats, u8* geometry, u32 block_word, u8 layer,
                                 u32 skinned, u8* material);

struct MaterialCounts {
  u32 blocks_built;
  u32 blocks_refused;       // short sources and blocks the arena had no room for
  u32 environment_mended;   // mode 0 with a map that is not a cube map: no reflection
  u32 parts_linked;         // mesh parts given their feature bits (refused ones too)
  u32 parts_refused;        // mesh parts whose material has no block
  u32 marks;                // colour-pass permutations marked (per part)
  u32 skinned_unserved;     // skinned kind-164 parts: no permutation of the kind carries skinning
  u32 parts_unserved;       // kind-47 parts whose plain colour-pass key no position lists
};
extern MaterialCounts g_material_counts;
