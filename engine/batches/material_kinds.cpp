/*
 * Builds the material blocks of kinds 50, 164 and 160 and derives the feature bits of the mesh
 * parts drawn with them. Each build function reserves its block through a shared helper, fills it
 * from the source bytes and records it in the material's slot. Each part function later finds the
 * block through that slot's reference, so the build must come first, and rewrites the material's
 * state word to suit. Kind 164 reuses kind 47's block type and map reader. Refusals and links are
 * counted in the counters shared with kind 47.
 */
#include "engine/batches/material_kinds.h"

#include <cstring>
#include <new>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/core/bits.h"
#include "engine/gfx/vertex_format.h"

namespace {


// The block's room, or null (the slot emptied, counted) for a short source
// or a full arena.
template <class Block>
Block* kinds_block(u8* body, const u8* source, u32 source_bytes, u32 needed) {
  // Cleared before the checks, so a refusal leaves block reference 0, which kinds_block_at reports
  // as refused.
  std::memset(body, 0, kMaterialBytes - kMaterialBody);
  void* room = source != nullptr && source_bytes >= needed ? mem_up_try(&g_arena, sizeof(Block), alignof(Block)) : nullptr;
  if (room == nullptr) {
    ++g_material_counts.blocks_refused;
    return nullptr;
  }
  // Fields a builder does not set start as zero or null, which is why the builders for kinds 164
  // and 160 must store reflection mode -1 themselves: 0 is a real mode.
  return new (room) Block{};
}

// Block must be the type this kind's builder placed, because the reference is a bare 32-bit word
// and carries no type to check. A null result has already been counted, so callers just return 0.
template <class Block>
const Block* kinds_block_at(u32 block_word) {
  const Block* b = block_word != 0 ? ArenaRef<Block>{block_word}.get() : nullptr;
  if (b == nullptr) ++g_material_counts.parts_refused;
  return b;
}

// Kinds 164 and 160 carry only the skinning values 3 and 2.
u32 kinds_skinning_32(u8 mesh_flags) { return (mesh_flags & 0x08) != 0 ? 2u : 3u; }

}  // namespace

// ---- Kind 50 ---------------------------------------------------------------------------------------

u32 batch_k50_build_material_block(u8* body, BatchKind* kind, u8* material, const u8* source, u32 source_bytes,
                                   AssetScope* scope) {
  auto* block = kinds_block<K50MaterialBlock>(body, source, source_bytes, kK50SourceBytes);
  if (block == nullptr) return kind->material_count;
  block->head.colour_map = material_map(scope, source, kK50SrcColour);
  // Takes the ten blend bits, 4 to 13, of the state word: 0x10 gives 1 and 0x980 gives 152, and
  // both turn fog on. This has to be decided here, because batch_k50_part_features may later
  // replace those bits.
  const u32 blend = (core_load<u32>(material) >> 4) & 0x3FF;
  block->fog = blend == 1 || blend == 152 ? 1 : 0;
  // The sense is inverted: a source byte of 0 turns the overlay on.
  block->overlay = source[kK50SrcOverlay] == 0 ? 1 : 0;
  return batch_material_fill_slot(body, kind, material, block);
}

u32 batch_k50_part_features(u8* geometry, u32 block_word, u8, u32 skinned, u8* material) {
  ++g_material_counts.parts_linked;
  const K50MaterialBlock* b = kinds_block_at<K50MaterialBlock>(block_word);
  if (b == nullptr) return 0;
  const u8 flags = geometry[2];
  const u8 format = geometry[4];
  u32 f = b->fog != 0 ? material_bit(15) : 0;
  if (b->overlay != 0) f |= material_bit(10);
  if (skinned != 0) f |= (flags & 0x10) != 0 ? 1u : (flags & 0x08) != 0 ? 2u : 3u;
  if (batch_format_has_usage(format, kUsageColour)) f |= material_bit(16);
  // The colour map counts only when the vertex format has texture coordinates to sample it with.
  if (b->head.colour_map != nullptr && batch_format_has_usage(format, kUsageTexcoord)) f |= material_bit(7);
  // Kind 50 sets no lighting bits, and its stencil bit is cleared whatever the part.
  u32 s = core_load<u32>(material) & ~kStateStencil;
  if (b->fog != 0 && b->overlay != 0) {
    // The overlay keeps the fog factor of the colour already drawn and adds
    // the rest of the fog colour: source factor 9, destination 8, add.
    s &= ~(material_bits(5, 6) | material_bits(8, 10) | material_bits(12, 13));
    // With the bits cleared above, the blend field becomes 0x89: 9 in its low four bits, 8 in the
    // next four and 0 on top. The choice rests on the block's flags and not on the old blend bits,
    // so linking a second part of the material writes the same blend again.
    s |= material_bit(4) | material_bit(7) | material_bit(11);
  }
  std::memcpy(material, &s, 4);
  return f;
}

// ---- Kind 164 --------------------------------------------------------------------------------------

u32 batch_k164_build_material_block(u8* body, BatchKind* kind, u8* material, const u8* source, u32 source_bytes,
                                    AssetScope* scope) {
  auto* block = kinds_block<K47MaterialBlock>(body, source, source_bytes, kK164SourceBytes);
  if (block == nullptr) return kind->material_count;
  batch_k47_fill_maps(block, scope, source,
                      K47MapOffsets{kK164SrcAmbient, kK164SrcColour, kK164SrcNormal, kK164SrcSpecular,
                                    kK164SrcSpecularColour, kK164SrcSpecularPower});
  // The zeroed block would otherwise claim mode 0, the environment reflection, which this kind's
  // source has no map for.
  block->reflection_mode = -1;
  return batch_material_fill_slot(body, kind, material, block);
}

u32 batch_k164_part_features(u8* geometry, u32 block_word, u8, u32 skinned, u8* material) {
  ++g_material_counts.parts_linked;
  const K47MaterialBlock* b = kinds_block_at<K47MaterialBlock>(block_word);
  if (b == nullptr) return 0;
  const u8 format = geometry[4];
  // Bit 25 is set for any built block and not removed below, so 0 is returned only for a refused
  // material.
  u32 f = material_bit(25);
  if (skinned != 0) {
    f |= kinds_skinning_32(geometry[2]);
    // No position of the kind carries skinning: its items find no
    // permutation and prepare drops them.
    ++g_material_counts.skinned_unserved;
  }
  if (batch_format_has_usage(format, kUsageNormal)) f |= material_bit(12);
  // The specular map counts only alongside a normal map; without one, bit 24 stays clear even if
  // the block holds a specular map.
  if (b->head.normal_map != nullptr) {
    f |= material_bit(12) | material_bit(14) | material_bit(22);
    if (b->specular_map != nullptr) f |= material_bit(24);
  }
  if (b->ambient_map != nullptr) f |= material_bit(21);
  if (batch_format_has_usage(format, kUsageColour)) f |= material_bit(16);
  if (b->head.colour_map != nullptr) {
    f |= material_bit(7);
  } else {
    // Losing the colour map removes the lighting bits but leaves bits 22 and 24 as they were.
    f &= ~(material_bits(12, 14) | material_bits(18, 20));
  }
  u32 s = core_load<u32>(material);
  // Must follow the colour map test, which may have just removed bit 12. A part with normals but
  // no colour map therefore clears the stencil bit.
  s = (f & material_bits(12, 13)) != 0 ? s | kStateStencil : s & ~kStateStencil;
  std::memcpy(material, &s, 4);
  return f;
}

// ---- Kind 160 --------------------------------------------------------------------------------------

void batch_k160_fill_fabric(const u8* source, FabricMaterialBlock* block) {
  // Each of the three low bytes becomes a 0 to 1 value times the intensity, with no upper limit:
  // byte 0x80 at intensity 2 gives about 1.004.
  const u32 ambient = material_u32(source + kK160SrcAmbient);
  const f32 intensity = material_f32(source + kK160SrcIntensity);
  for (u32 c = 0; c < 3; ++c) block->ambient_offset[c] = static_cast<f32>((ambient >> (8 * c)) & 0xFF) / 255.0f * intensity;
  block->ambient_offset[3] = 0.0f;
  block->ambient_scale = material_f32(source + kK160SrcAmbientScale);
  block->sun_scale = material_f32(source + kK160SrcSunScale);
  block->emissive = material_u32(source + kK160SrcEmissive);
  block->sheen = material_u32(source + kK160SrcSheen);
  block->fabric_args[0] = material_f32(source + kK160SrcArg1);
  block->fabric_args[1] = material_f32(source + kK160SrcArg2) * 0.5f;
  // Stored as a reciprocal, so 4 becomes 0.25. Zero, negative and tiny values take 65536 instead,
  // the value the reciprocal reaches at the threshold, which avoids a division by zero and a jump
  // there.
  const f32 a3 = material_f32(source + kK160SrcArg3);
  // Not a number reads as no argument as well.
  block->fabric_args[2] = a3 > 1.0f / 65536.0f ? 1.0f / a3 : 65536.0f;
}

u32 batch_k160_build_material_block(u8* body, BatchKind* kind, u8* material, const u8* source, u32 source_bytes,
                                    AssetScope* scope) {
  auto* block = kinds_block<FabricMaterialBlock>(body, source, source_bytes, kK160SourceBytes);
  if (block == nullptr) return kind->material_count;
  block->head.colour_map = material_map(scope, source, kK160SrcColour);
  // A fixed value; the source is not consulted for a specular power.
  block->specular_power = 1.0f;
  block->reflection_mode = -1;
  batch_k160_fill_fabric(source, block);
  return batch_material_fill_slot(body, kind, material, block);
}

u32 batch_k160_part_features(u8* geometry, u32 block_word, u8, u32 skinned, u8* material) {
  ++g_material_counts.parts_linked;
  const FabricMaterialBlock* b = kinds_block_at<FabricMaterialBlock>(block_word);
  if (b == nullptr) return 0;
  // The block is checked for presence only; these bits are the same for any built material and
  // make 0x1880. A skinned part adds 2 or 3, so a mesh with flag 0x08 gives 0x1882, and one with
  // only flag 0x10 gets 3.
  u32 f = material_bit(7) | material_bit(11) | material_bit(12);
  if (skinned != 0) f |= kinds_skinning_32(geometry[2]);
  // Bit 12 is always among the features here, so the stencil bit is set without a test.
  const u32 s = core_load<u32>(material) | kStateStencil;
  std::memcpy(material, &s, 4);
  return f;
}
