// Colour-effect layers and the colour cube's volume textures.
#include "engine/render/colour_layers.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/gfx/device.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/screen.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/texture.h"
#include "engine/render/cube.h"
#include "engine/render/pending.h"
#include "engine/render/resample.h"
#include "platform/common/calllog.h"

// Keeps colour layers by id and folds them into one byte cube, which is copied to a volume texture
// for sampling. Setting and removing layers keep the used slots packed from 0 to count - 1, with
// id_map leading from an id to its slot. The fold sorts the slots by id, rebuilds that map, splits
// the layers into groups, works out the cube and uploads it. rend_color_cube_init has to come
// first, since a fold without a cube block returns early.
ColourLayerState g_colour_layer_state;

namespace {

constexpr f32 kRemoveWeight = 1.0f / 65536.0f;
constexpr f32 kScaleOne = 1.0f / 128.0f;
constexpr u8 kEnginePostEffects = 1u << 3;
constexpr u32 kCubeFormat = 22;  // X8R8G8B8

ColourLayers& layers() { return g_colour_layers; }

ColourMatrixData matrix_data(const ColourEffectLayer& l) {
  ColourMatrixData d;
  std::memcpy(&d, l.data, sizeof(d));
  return d;
}

bool starts_group(const ColourEffectLayer& previous, const ColourEffectLayer& l) {
  if (l.kind != previous.kind) return true;
  if (l.kind == kColourLayerLookup) return false;
  return std::fabs(matrix_data(l).input_scale * matrix_data(previous).output_scale - 1.0f) > kScaleOne;
}

// The layers' matrices blended with the identity by their weights and
// composed in slot order; the group's first input and last output scale.
Mat34 compose(u32 first, u32 end, Vec4* a, Vec4* b) {
  const ColourLayerState& s = g_colour_layer_state;
  Mat34 acc = math_mat34_identity();
  for (u32 i = first; i < end; ++i) {
    const ColourMatrixData d = matrix_data(s.slots[i]);
    const f32 w = s.slots[i].desc.weight;
    Mat34 blended;
    for (u32 r = 0; r < 3; ++r) {
      const f32* m = &d.matrix.r[r].x;
      f32* o = &blended.r[r].x;
      // At weight 0.25 a diagonal entry of 2 becomes 0.25 * 2 + 0.75 * 1 = 1.25, and an offset of
      // 0.4 becomes 0.1.
      for (u32 c = 0; c < 4; ++c) o[c] = w * m[c] + (1.0f - w) * (r == c ? 1.0f : 0.0f);
    }
    acc = math_mat34_mul(blended, acc);
  }
  const f32 in = matrix_data(s.slots[first]).input_scale;
  const f32 out = matrix_data(s.slots[end - 1]).output_scale;
  *a = Vec4{in, in, in, in};
  *b = Vec4{out, out, out, out};
  return acc;
}

// A kind-0 layer's cube bytes: the look-up texture's kept DDS image, when
// it holds exactly 16 KB of 32-bit texels; null (counted) otherwise.
const u8* lookup_texels(const ColourEffectLayer& l) {
  u16 index = 0;
  std::memcpy(&index, l.data, sizeof(index));
  const TextureEntry* entry = tex_slot_entry(index);
  const TextureHead* head = entry != nullptr ? gfx_entry_texture(*entry) : nullptr;
  const GpuTexture* t = reinterpret_cast<const GpuTexture*>(head);
  // The exact size match keeps the later reads of the header and of all the texels inside the
  // image. The returned pointer leads into the texture's own block, so it is good only while the
  // texture keeps it.
  if (t == nullptr || t->source == nullptr || t->desc.width != 0 || t->source_size != kDdsHeaderBytes + kCubeByteBytes) {
    ++g_colour_layer_state.lookups_refused;
    return nullptr;
  }
  const u8* image = static_cast<const u8*>(t->source);
  u32 bits = 0;
  std::memcpy(&bits, image + 88, sizeof(bits));  // the pixel format's bit count
  if (bits != 32) {
    ++g_colour_layer_state.lookups_refused;
    return nullptr;
  }
  ++g_colour_layer_state.lookups_read;
  return image + kDdsHeaderBytes;
}

void lookup_into(const ColourEffectLayer& l, Vec4* cube) {
  const u8* texels = lookup_texels(l);
  const f32 w = l.desc.weight;
  if (texels == nullptr) {
    // The identity stands in for a missing texture, so the layer leaves colours as they are and
    // later groups still have a valid cube to work on.
    rend_cube_identity(cube);
  } else {
    rend_cube_from_texture(texels, cube, Vec4{w, w, w, w});
  }
}

void upload() {
  ColourLayerState& s = g_colour_layer_state;
  IDirect3DDevice9* d = g_gfx.device;
  GpuTexture* system = s.system_volumes[s.upload_index];
  // The index flips before the checks, so each call moves on to the other system volume and does
  // not lock the source of the previous UpdateTexture.
  s.upload_index ^= 1;
  if (d == nullptr || system == nullptr || s.volume == nullptr || system->head.texture == nullptr ||
      s.volume->head.texture == nullptr) {
    return;
  }
  auto* v = static_cast<IDirect3DVolumeTexture9*>(system->head.texture);
  D3DLOCKED_BOX box{};
  // Locking with a null box and no flags covers the whole volume and marks it dirty; UpdateTexture
  // copies dirty regions.
  if (!d3d_succeeded(v->LockBox(0, &box, nullptr, 0)) || box.pBits == nullptr) return;
  auto* bits = static_cast<u8*>(box.pBits);
  for (u32 z = 0; z < kCubeSide; ++z) {
    for (u32 y = 0; y < kCubeSide; ++y) {
      // Rows are copied one by one because the driver's pitches may exceed the packed 64 bytes.
      // Slice 1, row 2 starts at (16 + 2) * 64 = 1152 in the cube.
      std::memcpy(bits + z * static_cast<u32>(box.SlicePitch) + y * static_cast<u32>(box.RowPitch),
                  s.cube + (z * kCubeSide + y) * kCubeSide * 4, kCubeSide * 4);
    }
  }
  v->UnlockBox(0);
  d->UpdateTexture(system->head.texture, s.volume->head.texture);
}

}  // namespace

void rend_color_layers_reset() {
  ColourLayerState& s = g_colour_layer_state;
  s.generation = 0;
  s.brightness = 1.0f;
  s.forced_folds = 0;
}

void rend_color_layer_set(const ColourLayerDesc& desc, u32 id, u8 kind, const void* data, u32 bytes) {
  if (id >= kColourLayerIds || bytes > kColourLayerData) return;
  if (desc.weight < kRemoveWeight) {
    rend_color_layer_remove(id);
    return;
  }
  ColourLayers& c = layers();
  u8 slot = c.id_map[id];
  if (slot == kNoColourLayer) {
    if (c.count >= kColourLayerSlots) return;
    slot = c.count++;
    c.id_map[id] = slot;
  }
  ColourEffectLayer& l = g_colour_layer_state.slots[slot];
  // Clearing the slot first leaves zeros behind data shorter than the field, not bytes of the
  // layer's former look.
  l = ColourEffectLayer{};
  l.kind = kind;
  l.id = static_cast<u8>(id);
  l.desc = desc;
  if (bytes > 0 && data != nullptr) std::memcpy(l.data, data, bytes);
}

u32 rend_color_layer_remove(u32 id) {
  ColourLayers& c = layers();
  // An id map not yet set up (before the renderer's reset) holds no slot.
  if (id >= kColourLayerIds || c.id_map[id] >= c.count) return 0;
  const u8 slot = c.id_map[id];
  const u8 last = static_cast<u8>(c.count - 1);
  // The last layer fills the gap to keep the slots packed. With ids 4, 9, 2 in slots 0 to 2,
  // removing 4 moves id 2 to slot 0 and remaps it.
  if (slot != last) {
    g_colour_layer_state.slots[slot] = g_colour_layer_state.slots[last];
    c.id_map[g_colour_layer_state.slots[slot].id] = slot;
  }
  c.id_map[id] = kNoColourLayer;
  --c.count;
  return c.count;
}

bool rend_color_layer_is_neutral(const ColourLook& look) {
  const f32 d = std::fmax(std::fabs(look.input_scale - 1.0f), std::fabs(look.output_scale - 1.0f));
  return d < kScaleOne && math_colour_correction_is_neutral(look.correction);
}

// Moves slots without touching id_map, so the caller must rebuild the map afterwards.
void rend_color_layers_sort(u32 first, u32 end) {
  ColourEffectLayer* s = g_colour_layer_state.slots;
  for (u32 i = first + 1; i < end; ++i) {
    const ColourEffectLayer key = s[i];
    u32 j = i;
    while (j > first && s[j - 1].id > key.id) {
      s[j] = s[j - 1];
      --j;
    }
    s[j] = key;
  }
}

void rend_color_cube_init() {
  plat::calllog_record("rend_color_cube_init");
  ColourLayerState& s = g_colour_layer_state;
  // Taken before any fold sets its arena mark, so the restore at a fold's end leaves this block in
  // place.
  s.cube = static_cast<u8*>(mem_up_take(&g_arena, kCubeByteBytes, 16));
  s.upload_index = 0;
  const TextureDescription desc{kCubeSide, kCubeSide, kCubeSide, 0, kCubeFormat};
  s.system_volumes[0] = tex_create_empty_volume(desc, true);
  s.system_volumes[1] = tex_create_empty_volume(desc, true);
  s.volume = tex_create_empty_volume(desc, false);
  s.sampler = SamplerWord{kCubeSamplerWord, 0, kCubeSide, kCubeSide, kCubeSide, kCubeFormat};
  layers().type4 = 0;
}

TextureEntry rend_cube_binding() {
  const ColourLayerState& s = g_colour_layer_state;
  TextureEntry e{};
  e.marker = 0xFFFF;
  e.slot = kNoSlot;
  e.texture = ArenaRef<TextureHead>::of(s.volume != nullptr ? &s.volume->head : nullptr);
  e.sampler = s.sampler;
  return e;
}

void rend_fold_colour_layers() {
  plat::calllog_record("rend_fold_colour_layers");
  ColourLayers& c = layers();
  ColourLayerState& s = g_colour_layer_state;
  s.brightness = 1.0f;
  // Cleared up front and set again on the last line, so an early return leaves the flag at 0.
  c.type4 = 0;
  const u8 forced = s.forced_folds;
  // A forced fold is used up by every call, even when the post-effects flag would have let it run.
  if (forced != 0) --s.forced_folds;
  if (((g_gfx.effective_flags & kEnginePostEffects) == 0 && forced == 0) || c.count == 0 || s.cube == nullptr) return;
  if (c.count >= 2) {
    rend_color_layers_sort(0, c.count);
    std::memset(c.id_map, kNoColourLayer, sizeof(c.id_map));
    for (u8 i = 0; i < c.count; ++i) c.id_map[s.slots[i].id] = i;
  }
  u32 starts[kColourLayerSlots + 1] = {};
  u32 groups = 0;
  for (u32 i = 0; i < c.count; ++i) {
    if (i == 0 || starts_group(s.slots[i - 1], s.slots[i])) starts[groups++] = i;
  }
  // The closing entry lets starts[g + 1] serve as the end of the last group too.
  starts[groups] = c.count;
  // Each factor is faded towards 1 by its weight: weight 0.5 with factor 3 gives 1 + 0.5 * 2 = 2.
  for (u32 i = 0; i < c.count; ++i) s.brightness *= 1.0f + s.slots[i].desc.weight * (s.slots[i].desc.second - 1.0f);
  if (c.changed == 0) {
    ++s.generation;
    c.changed = 1;
  }
  ++s.folds;

  u8* const mark = mem_up_mark(&g_arena);
  Vec4* scratch = nullptr;
  if (groups > 1) {
    // The cube kernels use aligned loads and stores, hence the 16-byte alignment.
    scratch = static_cast<Vec4*>(mem_up_try(&g_arena, kCubeFloatBytes, 16));
    if (scratch == nullptr) return;
  }
  const ColourEffectLayer& head = s.slots[0];
  if (head.kind != kColourLayerLookup) {
    Vec4 a{};
    Vec4 b{};
    const Mat34 m = compose(starts[0], starts[1], &a, &b);
    if (groups == 1) {
      rend_cube_build_bytes(m, s.cube, a, b);
    } else {
      rend_cube_identity(scratch);
      rend_cube_apply_matrix(scratch, m, a, b);
    }
  } else if (groups == 1) {
    Vec4* floats = static_cast<Vec4*>(mem_up_try(&g_arena, kCubeFloatBytes, 16));
    if (floats != nullptr) {
      lookup_into(head, floats);
      rend_cube_to_bytes(floats, s.cube);
    }
  } else {
    lookup_into(head, scratch);
  }
  if (groups > 1) {
    for (u32 g = 1; g < groups; ++g) {
      if (s.slots[starts[g]].kind == kColourLayerLookup) continue;
      Vec4 a{};
      Vec4 b{};
      const Mat34 m = compose(starts[g], starts[g + 1], &a, &b);
      rend_cube_apply_matrix(scratch, m, a, b);
    }
    // Rounding to bytes waits until all groups have run, so values above 1 can pass from one group
    // to the next.
    rend_cube_to_bytes(scratch, s.cube);
  }
  mem_up_restore(&g_arena, mark);
  upload();
  c.type4 = 1;
}
