#pragma once
// The small uber kinds' material blocks and mesh-part feature bits: kind 50
// (flat or colour-mapped, with a fog overlay), kind 164 (rim-lit) and kind
// 160 (fabric), built at link like kind 47's (engine/batches/material_k47.h)
// with the same slot, refusals and counts; their permutation marks are kind
// 47's rules over their own positions (batch_k47_mark_permutations).
#include "engine/batches/material_k47.h"

// ---- Kind 50 ---------------------------------------------------------------------------------------

constexpr u32 kK50SrcColour = 0;    // u64 texture reference
constexpr u32 kK50SrcOverlay = 11;  // u8: 0 sets the fog overlay
constexpr u32 kK50SourceBytes = 12;

struct K50MaterialBlock {
  MaterialBlock head;  // colour map; no normal map
  u8 fog;              // the material blends with factor field 1 or 152
  u8 overlay;          // the fog overlay
};

// ---- Kind 164 --------------------------------------------------------------------------------------

constexpr u32 kK164SrcAmbient = 0;  // four u64 texture references
constexpr u32 kK164SrcColour = 8;
constexpr u32 kK164SrcNormal = 16;
constexpr u32 kK164SrcSpecular = 24;
constexpr u32 kK164SrcSpecularColour = 32;  // RGBA8
constexpr u32 kK164SrcSpecularPower = 36;   // f32
constexpr u32 kK164SourceBytes = 40;
// Kind 164's block is kind 47's first six fields with reflection mode -1
// (K47MaterialBlock, the rest zero).

// ---- Kind 160 --------------------------------------------------------------------------------------

constexpr u32 kK160SrcColour = 0;  // u64 texture reference
constexpr u32 kK160SrcArg1 = 8;
constexpr u32 kK160SrcAmbient = 12;    // RGBA8
constexpr u32 kK160SrcIntensity = 16;
constexpr u32 kK160SrcArg2 = 20;
constexpr u32 kK160SrcEmissive = 24;   // RGBA8
constexpr u32 kK160SrcArg3 = 28;
constexpr u32 kK160SrcSheen = 32;      // RGBA8
constexpr u32 kK160SrcAmbientScale = 36;
constexpr u32 kK160SrcSunScale = 40;
constexpr u32 kK160SourceBytes = 44;

struct FabricMaterialBlock {
  MaterialBlock head;  // colour map; no normal map
  const TextureEntry* specular_map;  // null
  const TextureEntry* ambient_map;   // null
  f32 specular_colour[3];            // 0
  f32 specular_power;                // 1
  i8 reflection_mode;                // -1
  f32 ambient_offset[4];  // ambient RGB / 255 x intensity, 0
  f32 ambient_scale;
  f32 sun_scale;
  u32 emissive;  // RGBA8, red the first byte
  u32 sheen;
  f32 fabric_args[3];  // argument 1, argument 2 x 0.5, 1 / argument 3 (65536 at or below 1/65536)
};

// Fills the fabric fields (ambient offset to fabric arguments) from a
// kind-160 source of kK160SourceBytes.
void batch_k160_fill_fabric(const u8* source, FabricMaterialBlock* block);

// Slot 2 of each kind: the block and the material's slot, as kind 47's.
u32 batch_k50_build_material_block(u8* body, BatchKind* kind, u8* material, const u8* source, u32 source_bytes,
                                   AssetScope* scope);
u32 batch_k164_build_material_block(u8* body, BatchKind* kind, u8* material, const u8* source, u32 source_bytes,
                                    AssetScope* scope);
u32 batch_k160_build_material_block(u8* body, BatchKind* kind, u8* material, const u8* source, u32 source_bytes,
                                    AssetScope* scope);

// Slot 0 of each kind: a part's feature bits over its block (0 for a
// refused material), the material's state word settled with them.
u32 batch_k50_part_features(u8* geometry, u32 block_word, u8 layer, u32 skinned, u8* material);
u32 batch_k164_part_features(u8* geometry, u32 block_word, u8 layer, u32 skinned, u8* material);
u32 batch_k160_part_features(u8* geometry, u32 block_word, u8 layer, u32 skinned, u8* material);
