/*
 * Turns a kind 47 material's source bytes into a block in the arena, then derives from that block
 * the feature bits of each mesh part drawn with the material. The build step leaves the block's
 * arena reference in the material's slot, and the part step needs that reference, so blocks come
 * before parts. Feature bits then choose the shader permutations to mark and feed the pass mask.
 * The part step also writes the stencil bit back into the material's state word. The vertex
 * format, map, slot and marking helpers serve the other material kinds too, and texture questions
 * go through replaceable function pointers.
 */
#include "engine/batches/material_k47.h"

#include <cstring>

#include "engine/batches/perm.h"
#include "engine/batches/uber_prepare.h"
#include "engine/batches/uber_tables.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/core/bits.h"
#include "engine/gfx/family.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/screen.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/gfx/vertex_format.h"

MaterialCounts g_material_counts;

namespace {

// Splits the 64-bit reference into its low and high words: 0x0000000200000001 is looked up as 1
// and 2.
const TextureEntry* k47_resolve_default(const AssetScope* scope, u64 reference) {
  return tex_resolve_texture_asset(scope, static_cast<u32>(reference), static_cast<u32>(reference >> 32));
}

bool k47_is_cube_default(const TextureEntry* texture) {
  const TextureHead* head = texture != nullptr ? texture->texture.get() : nullptr;
  return head != nullptr && head->type == 3;
}

// A missing texture or head gives 0 bits, which batch_k47_features treats like a one-bit alpha: on
// the blend path the part loses its lighting.
u32 k47_alpha_bits_default(const TextureEntry* texture) {
  const TextureHead* head = texture != nullptr ? texture->texture.get() : nullptr;
  // Every texture head the slots name is the head of a texture record.
  return head != nullptr ? gfx_format_alpha_bits(tex_level_format(reinterpret_cast<const GpuTexture*>(head))) : 0;
}


}  // namespace

// These three are called without a null check, so a replacement must be a real function. The
// resolver is not asked about reference 0, because material_map answers that itself.
BatchTextureResolver g_batch_texture_resolver = k47_resolve_default;
bool (*g_batch_texture_is_cube)(const TextureEntry*) = k47_is_cube_default;
u32 (*g_batch_texture_alpha_bits)(const TextureEntry*) = k47_alpha_bits_default;

u32 batch_kind_source_bytes(u32 kind_id) {
  switch (kind_id) {
    case 47: return kK47SourceBytes;
    case 50: return 12;
    case 164: return 40;
    case 160: return 44;
    default: return 0;
  }
}

// An id past the format table has no usages. The loop is also capped at the element array's size,
// so a count larger than the array cannot read beyond it.
bool batch_format_has_usage(u32 format, u8 usage) {
  if (format >= kVertexFormatIds) return false;
  const VertexFormat& f = g_vertex_formats.formats[format];
  for (u32 i = 0; i < f.count && i < kVertexFormatElements; ++i) {
    if (f.elements[i].usage == usage) return true;
  }
  return false;
}

// The count is raised before it is stored, so the index is one-based: with 4 materials so far,
// this one gets index 5 and 5 is returned. Call it only once the block exists, since it also
// counts the block as built. body points at the slot rather than the material's start, hence the
// subtraction of kMaterialBody from each offset.
u32 batch_material_fill_slot(u8* body, BatchKind* kind, const u8* material, const void* block) {
  kind->material_count = static_cast<u16>(kind->material_count + 1);
  body[kMaterialSlotLayer - kMaterialBody] = batch_material_layer(material);
  body[kMaterialSlotOrder - kMaterialBody] = 0x7F;
  std::memcpy(body + (kMaterialSlotIndex - kMaterialBody), &kind->material_count, 2);
  const u32 ref = arena_offset_of(block);
  std::memcpy(body + (kMaterialSlotBlock - kMaterialBody), &ref, 4);
  ++g_material_counts.blocks_built;
  return kind->material_count;
}

// Reads without a length check, so the caller must have compared the source size first. The
// specular map has to be set before the colour loop, which writes zeros when there is one. Without
// a map, 0x00FF8000 gives red 0, green 128/255 (about 0.502) and blue 1; the top byte is ignored.
void batch_k47_fill_maps(K47MaterialBlock* block, AssetScope* scope, const u8* source, const K47MapOffsets& at) {
  block->head.colour_map = material_map(scope, source, at.colour);
  block->head.normal_map = material_map(scope, source, at.normal);
  block->specular_map = material_map(scope, source, at.specular);
  block->ambient_map = material_map(scope, source, at.ambient);
  const u32 colour = material_u32(source + at.specular_colour);
  for (u32 c = 0; c < 3; ++c) {
    block->specular_colour[c] = block->specular_map != nullptr ? 0.0f : static_cast<f32>((colour >> (8 * c)) & 0xFF) / 255.0f;
  }
  block->specular_power = material_f32(source + at.specular_power);
}

u32 batch_k47_build_material_block(u8* body, BatchKind* kind, u8* material, const u8* source, u32 source_bytes,
                                   AssetScope* scope) {
  // The slot stays empty (layer, order and index 0, no block) unless the
  // block is built.
  std::memset(body, 0, kMaterialBytes - kMaterialBody);
  // The length is tested before the arena is asked, so a refused source takes no arena space. Both
  // failures return the unchanged count and leave block reference 0, which batch_k47_part_features
  // recognises as refused.
  void* room = source != nullptr && source_bytes >= kK47SourceBytes
                   ? mem_up_try(&g_arena, sizeof(K47MaterialBlock), alignof(K47MaterialBlock))
                   : nullptr;
  if (room == nullptr) {
    ++g_material_counts.blocks_refused;
    return kind->material_count;
  }
  // Value-initialising matters: the environment map stays null outside mode 0 and the reflection
  // record stays 0 outside mode 1.
  auto* block = new (room) K47MaterialBlock{};
  batch_k47_fill_maps(block, scope, source,
                      K47MapOffsets{kK47SrcAmbient, kK47SrcColour, kK47SrcNormal, kK47SrcSpecular,
                                    kK47SrcSpecularColour, kK47SrcSpecularPower});
  // The byte is read as signed, so 0xFF means -1, no reflection. Mode 1 looks at the colour map,
  // so the maps must already be filled in.
  i8 mode = static_cast<i8>(source[kK47SrcMode]);
  if (mode == 0) {
    const TextureEntry* environment = material_map(scope, source, kK47SrcEnvironment);
    // Only a cube map serves the environment reflection; any other map
    // would be read as a reflection record index, so the material gets none.
    if (environment != nullptr && !g_batch_texture_is_cube(environment)) {
      ++g_material_counts.environment_mended;
      environment = nullptr;
    }
    // Covers both a missing map and one just rejected. A block stored with mode 0 therefore has an
    // environment map.
    if (environment == nullptr) mode = -1;
    block->environment_map = environment;
  } else if (mode == 1) {
    block->reflection_record = block->head.colour_map != nullptr ? 1 : 0;
  }
  block->reflection_mode = mode;
  block->reflection_args[0] = material_f32(source + kK47SrcArg1);
  block->reflection_args[1] = material_f32(source + kK47SrcArg2);
  block->reflection_args[2] = material_f32(source + kK47SrcArg3);
  return batch_material_fill_slot(body, kind, material, block);
}

// Collects the bits in an order that matters: reflection bits first, then the removals that depend
// on them, and the stencil decision last, on what remains. Bit 15 is set for any block and never
// removed, so a result of 0 means there was no block.
u32 batch_k47_features(const K47PartInput& in, u32* state_low) {
  const K47MaterialBlock* b = in.block;
  if (b == nullptr) return 0;
  u32 f = material_bit(15);
  // Flag 0x10 wins over 0x08, and a skinned part with neither gets 3. An unskinned part keeps 0.
  if (in.skinned) f |= (in.mesh_flags & 0x10) != 0 ? 1u : (in.mesh_flags & 0x08) != 0 ? 2u : 3u;
  if (batch_format_has_usage(in.vertex_format, kUsageNormal)) f |= material_bit(12);
  const bool colour = b->head.colour_map != nullptr;
  // A normal map turns on bit 12 even if the vertex format has no normal element.
  if (b->head.normal_map != nullptr) f |= material_bit(12) | material_bit(14);
  switch (b->reflection_mode) {
    case -1: {
      f32 largest = b->specular_colour[0];
      for (f32 c : b->specular_colour) largest = c > largest ? c : largest;
      // The comparison is strict, so a largest channel byte of 1 is still treated as no specular
      // and 2 is enough. With a specular map the colours are zero and the map test decides
      // instead.
      if (colour && (b->head.normal_map != nullptr || b->specular_map != nullptr || largest > 1.0f / 255.0f)) {
        f |= material_bit(22);
      }
      break;
    }
    case 0:
      f |= material_bit(23);
      if (!g_batch_texture_is_cube(b->environment_map)) f |= material_bit(22);
      break;
    case 1:
      f |= material_bit(22) | material_bit(23);
      if (!colour) f &= ~material_bit(12);
      break;
    case 2: f |= material_bit(22); break;
    default: break;
  }
  if (b->specular_map != nullptr) f |= material_bit(24);
  if (b->ambient_map != nullptr) f |= material_bit(21);
  if (batch_format_has_usage(in.vertex_format, kUsageColour)) f |= material_bit(16);
  if (colour) {
    f |= material_bit(7);
  } else {
    f &= ~material_bits(18, 20);
    // Without a colour map, lighting survives only if a reflection bit is set, so this must follow
    // the switch above.
    if ((f & material_bits(22, 23)) == 0) f &= ~material_bits(12, 14);
  }
  // Layer 4 loses its lighting bits before the stencil test below, so its parts take the branch
  // that clears the stencil bit.
  if (in.layer == 4) f &= ~(material_bits(12, 14) | material_bits(18, 20));
  u32 s = *state_low;
  if ((f & material_bit(12)) != 0 && (f & material_bit(7)) != 0 && (f & material_bit(13)) == 0) {
    // A blended part whose colour map has at most one alpha bit is reduced to unlit: bits 7, 12,
    // 15 and 22 (0x409080) come back as bits 7 and 15 (0x8080). With more alpha bits it stays lit
    // and gains bit 26.
    if ((s & kStateBlendPath) != 0 && g_batch_texture_alpha_bits(b->head.colour_map) <= 1) {
      *state_low = s & ~kStateStencil;
      return f & ~(material_bits(12, 14) | material_bits(18, 20) | material_bits(22, 24));
    }
    if ((s & kStateBlendPath) != 0) f |= material_bit(26);
    s |= kStateStencil;
  } else {
    s &= ~kStateStencil;
  }
  *state_low = s;
  return f;
}

// Without depth writing the mask starts at 4, otherwise at 6, or 0x16 when either depth class bit
// is set. A lit, coloured part of a receiving material adds 8: depth writing with flags 5 gives
// 0x16 | 8 = 0x1E. The lit test matches the stencil test in batch_k47_features, so keep the two in
// step.
u16 batch_k47_pass_mask(u32 features, u32 state_low, u32, u8 material_flags) {
  u16 c = 4;
  if ((state_low & kStateDepthWrite) != 0) c = (material_flags & 3) != 0 ? 0x16 : 6;
  if ((material_flags & 4) != 0 && (features & material_bit(12)) != 0 && (features & material_bit(7)) != 0 &&
      (features & material_bit(13)) == 0) {
    c |= 8;
  }
  return c;
}

u32 batch_k47_part_features(u8* geometry, u32 block_word, u8 layer, u32 skinned, u8* material) {
  ++g_material_counts.parts_linked;
  const K47MaterialBlock* block = ArenaRef<K47MaterialBlock>{block_word}.get();
  if (block_word == 0 || block == nullptr) {
    ++g_material_counts.parts_refused;
    return 0;
  }
  const K47PartInput in{block, geometry[2], geometry[4], layer, skinned != 0};
  u32 state_low = core_load<u32>(material);
  const u32 f = batch_k47_features(in, &state_low);
  // Parts of one material share this word, so the stencil bit left in it is the one settled by the
  // part linked last.
  std::memcpy(material, &state_low, 4);
  if (f != 0 && !batch_k47_key_listed(batch_k47_plain_key(f, 0))) ++g_material_counts.parts_unserved;
  return f;
}

// ---- Permutation marks -------------------------------------------------------------------------------

namespace {

constexpr u32 kK47Positions = 192;

// Extracts a field of the given width: shift 22 and width 2 turn 0x00C00000 into 3.
u32 k47_field(u64 key, u32 shift, u32 bits) { return static_cast<u32>(key >> shift) & ((1u << bits) - 1); }

// Whether kind 47's position with uber key k serves a part of features f
// in the colour passes.
bool k47_position_serves(u64 k, u32 f) {
  const u64 fk = f;
  if (k47_field(k, 0, 2) != k47_field(fk, 0, 2)) return false;
  const bool f_colour = k47_field(fk, 7, 1) != 0;
  const bool f_lit = k47_field(fk, 12, 2) != 0;
  const bool f_normal = k47_field(fk, 14, 1) != 0;
  const bool k_normal = k47_field(k, 14, 1) != 0;
  // A position with a nonzero field at bits 2-5 qualifies only if that field is 4 and the part is
  // coloured and lit. A position using normal maps needs a part that has one, but not the reverse.
  if (k47_field(k, 2, 4) != 0) return k47_field(k, 2, 4) == 4 && f_colour && f_lit && (f_normal || !k_normal);
  if (k47_field(k, 16, 2) != k47_field(fk, 16, 2)) return false;
  const bool k_colour = k47_field(k, 7, 1) != 0;
  const bool k_lit = k47_field(k, 12, 2) != 0;
  // A position with neither colour nor lighting takes the part at once; the remaining fields are
  // not compared.
  if (!k_colour && !k_lit) return true;
  const u32 k_reflect = k47_field(k, 22, 2);
  const u32 f_reflect = k47_field(fk, 22, 2);
  // Reflection values 0 and 1 are interchangeable here, while 2 and 3 must match exactly.
  if (!(f_normal || !k_normal) || k47_field(k, 21, 1) != k47_field(fk, 21, 1) ||
      !(k_reflect == f_reflect || (k_reflect <= 1 && f_reflect <= 1)) || k47_field(k, 25, 1) != k47_field(fk, 25, 1)) {
    return false;
  }
  const u32 k_feature = k47_field(k, 8, 3);
  const u32 f_feature = k47_field(fk, 8, 3);
  if (f_colour && f_lit) {
    // An unlit position with a nonzero field at bits 8-10 serves any coloured, lit part that got
    // this far, without the bit 26 comparison at the end.
    if (!k_lit && k_feature != 0) return true;
    if (k_feature != f_feature) return false;
  } else if (f_colour) {
    if (k_lit) return false;
  } else {
    if (k_colour) return false;
    if (f_lit ? k_feature != f_feature : k_lit) return false;
  }
  return k47_field(k, 26, 1) == k47_field(fk, 26, 1);
}

}  // namespace

u32 batch_k47_mark_list(u32 features, u8* out) {
  return batch_mark_list(uber_tables::kKind47Map, kK47Positions, features, out);
}

// Several positions may name the same permutation, so each is listed at its first appearance:
// serving entries 5, 9, 5 give 5, 9 and a count of 2. out needs room for one entry per position in
// the worst case. Numbers past the key table are skipped before they can index it.
u32 batch_mark_list(const u8* map, u32 positions, u32 features, u8* out) {
  u32 n = 0;
  for (u32 p = 0; p < positions; ++p) {
    const u8 perm = map[p];
    if (perm >= uber_tables::kUberPermutations || !k47_position_serves(uber_tables::kUberKeys[perm], features)) continue;
    bool seen = false;
    for (u32 i = 0; i < n && !seen; ++i) seen = out[i] == perm;
    if (!seen) out[n++] = perm;
  }
  return n;
}

// The list buffer has kind 47's 192 entries, which also covers the 16, 26 and 8 positions of the
// other kinds; a larger map would need a larger buffer. Kind ids without a case use kind 47's
// positions.
void batch_k47_mark_permutations(BatchKind* kind, u32 features, u8* formats, u8*, u32, u8, u32, u8*) {
  ShaderFamily* family = kind != nullptr ? const_cast<ShaderFamily*>(kind->family) : nullptr;
  if (features == 0 || family == nullptr) return;
  u8 list[kK47Positions];
  u32 n = 0;
  switch (kind->kind_id) {
    case 50: n = batch_mark_list(uber_tables::kKind50Map, 16, features, list); break;
    case 164: n = batch_mark_list(uber_tables::kKind164Map, 26, features, list); break;
    case 160: n = batch_mark_list(uber_tables::kKind160Map, 8, features, list); break;
    default: n = batch_k47_mark_list(features, list); break;
  }
  const PermutationFilter all{0, 0, 0, 1};
  gfx_perm_ensure_list(family, n, formats[0], list, &all);
  g_material_counts.marks += n;
  // The depth passes' variants 1, 2 and 5 with the part's skinning value.
  const u64 depth_values[3] = {(features & 0x3Bu) | 4u, (features & 0x37u) | 8u, (features & 0x2Bu) | 0x14u};
  // The variant sits at bits 2-5 above the skinning value, so a part with skinning value 2 and
  // those bits clear gives 6, 0x0A and 0x16.
  for (u64 b : depth_values) {
    const PermutationFilter filter{0x3F, b, 0, 1};
    gfx_perm_ensure_range(family, formats[1], &filter);
  }
}
