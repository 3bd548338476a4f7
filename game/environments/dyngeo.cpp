/*
 * Registers one render-item type for geometry built on the processor and submits its vertices from
 * the dynamic ring. env_dyngeo_prepare writes the owner's selector into each queued item, and that
 * selector picks the grid, shell or stream callback. Vertices must be in the ring, and the draw
 * state's offset set, before a draw routine is called. Both routines share dyngeo_begin and
 * dyngeo_bind, which compare against the caller's draw state to avoid sending the same state
 * twice.
 */
#include "game/environments/dyngeo.h"

#include <cmath>

#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/family.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "game/environments/cell_grid.h"
#include "game/environments/point_streams.h"
#include "game/environments/star_shells.h"

DynGeoCounts g_dyngeo_counts{};

namespace {

void dyngeo_draw_grid(u32, u32, DrawItem* first, u32 count) { env_grid_draw_callback(first, count); }
void dyngeo_draw_shell(u32, u32, DrawItem* first, u32 count) { env_shell_draw(first, count); }
void dyngeo_draw_stream(u32, u32, DrawItem* first, u32 count) { env_stream_draw(first, count); }

// Slot order: the cell grid, the point shell, the point stream.
const ItemDrawFn kDynGeoDraws[kDynGeoCallbacks] = {dyngeo_draw_grid, dyngeo_draw_shell, dyngeo_draw_stream};
RenderItemType g_dyngeo_type{env_dyngeo_prepare, 0, static_cast<u8>(kDynGeoCallbacks), kDynGeoDraws};
bool g_dyngeo_registered = false;

const ShaderPermutation* dyngeo_permutation(u32 index) {
  const ShaderFamily* family = gfx_family(kDynGeoFamilySlot);
  if (family == nullptr || index >= family->permutation_count) return nullptr;
  return &family->permutations[index];
}

// Steps 1-3 of both routines: declaration and shaders on change, the masked
// state, c0-c3. False (nothing sent) when the permutation, its
// declaration, the camera or the device is missing.
bool dyngeo_begin(DynGeomDrawState* ds, u32 a, u32 b, const Mat34& world, u32 format, const RenderCamera** camera) {
  // Bits 18 to 25 of b hold the permutation, so 53 appears as 0xD40000. The vertex format comes
  // from the calling routine instead, and the two must belong together.
  IDirect3DDevice9* device = gfx_dev();
  const ShaderPermutation* perm = dyngeo_permutation((b >> 18) & 0xFF);
  IDirect3DVertexDeclaration9** decl = perm != nullptr ? gfx_perm_declaration(perm, format) : nullptr;
  *camera = gfx_camera_current();
  // Everything is checked before the first device call, so a skipped draw leaves both the device
  // and ds as they were.
  if (device == nullptr || decl == nullptr || *decl == nullptr || *camera == nullptr) {
    ++g_dyngeo_counts.no_shaders;
    return false;
  }
  if (*decl != ds->declaration) {
    device->SetVertexDeclaration(*decl);
    ds->declaration = *decl;
    ++g_dyngeo_counts.declarations;
  }
  if (perm != ds->permutation) {
    gfx_bind_shader_pair(perm);
    ds->permutation = perm;
    ++g_dyngeo_counts.shader_binds;
  }
  // XOR leaves the bits that differ: 0x10 against 0x30 gives 0x20, and only that field is sent.
  // This holds only if ds->a describes what the device has now, so a caller must apply its first
  // word before drawing.
  const u32 changed = (ds->a ^ a) & kDynGeoStateMask;
  if (changed != 0) {
    gfx_apply_state_word_masked(a, changed);
    ++g_dyngeo_counts.state_changes;
  }
  ds->a = a;
  ds->b = b;
  // Sent on every call, because the world matrix can change while shaders and state stay the same.
  const Mat44 clip = math_mat44_mul_mat34((*camera)->view_projection, world);
  device->SetVertexShaderConstantF(0, &clip.r[0].x, 4);
  return true;
}

// Step 6: stage 0 and the stream.
void dyngeo_bind(const DynGeomDrawState& ds, u32 b, u32 n) {
  // A slot the content leaves without an image draws with the white
  // texture (counted): the shader samples stage 0 either way.
  const TextureEntry* entry = tex_slot_entry(b & 0x7FF);
  if (entry == nullptr || gfx_entry_texture(*entry) == nullptr) {
    entry = &g_builtin_white_entry;
    ++g_dyngeo_counts.white_textures;
  }
  gfx_bind_texture_stage(entry, 0);
  // The stream is bound at the vertices' own byte offset, which is why both routines draw from
  // vertex 0.
  gfx_bind_dynamic_vb(ds.offset, kDynGeoStride);
  g_gfx_vertex_count_word = n;
}

}  // namespace

bool env_dyngeo_register() {
  // The flag alone is not enough: the table must still hold this very record, otherwise the type
  // is registered again.
  if (g_dyngeo_registered && gfx_item_type_at(g_dyngeo_type.number) == &g_dyngeo_type) return true;
  if (gfx_item_type_register(&g_dyngeo_type) < 0) return false;
  g_dyngeo_registered = true;
  g_dyngeo_counts.registrations = 1;
  // Called for its effect on the declaration, with the result unused. A missing permutation does
  // not fail the registration.
  if (const ShaderPermutation* p = dyngeo_permutation(kDynGeoPointPermutation)) {
    gfx_perm_slot_get(p, kDynGeoPointFormat);
  }
  if (const ShaderPermutation* p = dyngeo_permutation(kDynGeoFlarePermutation)) {
    gfx_perm_slot_get(p, kDynGeoFlareFormat);
  }
  return true;
}

// kDrawBins lies one past the last bin, and env_grid_queue_draw takes it as a reason to queue
// nothing.
u32 env_dyngeo_bin() {
  return g_dyngeo_registered && gfx_item_type_at(g_dyngeo_type.number) == &g_dyngeo_type ? g_dyngeo_type.number
                                                                                        : kDrawBins;
}

void env_dyngeo_forget() { g_dyngeo_registered = false; }

// Packs the kept items to the front in place; kept never passes i, so no unread item is
// overwritten. State keys keep the original index, so they may have gaps but still rise.
u32 env_dyngeo_prepare(u32, DrawItem* first, u32 count) {
  u32 kept = 0;
  for (u32 i = 0; i < count; ++i) {
    DrawItem item = first[i];
    const auto* node = gfx_item_node<DynGeomItem>(item);
    const DynGeomOwner* owner = node->owner;
    if (owner == nullptr || owner->selector >= kDynGeoCallbacks) {
      ++g_dyngeo_counts.bad_selectors;
      continue;
    }
    // Only the low byte is replaced: command 0x1200 with selector 2 becomes 0x1202.
    item.command = (item.command & ~0xFFu) | owner->selector;
    item.state_key = i;
    item.hash_key = 0;
    first[kept++] = item;
  }
  g_dyngeo_counts.prepared += kept;
  return kept;
}

void env_dyngeo_draw_points(u32 n, DynGeomDrawState* ds, u32 a, u32 b, const Mat34& world, f32 point_scale) {
  const RenderCamera* camera = nullptr;
  if (!dyngeo_begin(ds, a, b, world, kDynGeoPointFormat, &camera)) return;
  IDirect3DDevice9* device = gfx_dev();
  // The sprite size in pixels per unit of size at unit depth: the target's
  // height over its view box's height, by the projection's scale.
  const RenderTargetEntry& target = g_target_stack.entries[g_target_stack.top];
  f32 span = std::fabs(target.maximum[1] - target.minimum[1]);
  if (!(span > 0.0f)) span = 2.0f;
  // A target 720 high with a span of 2, a projection scale of 1.5 and point_scale 1 gives 2 * 720
  // * 1.5 / 2 = 1080. An empty or NaN view box counts as a span of 2.
  const f32 s = 2.0f * static_cast<f32>(target.rect.height) * std::fabs(camera->projection.r[1].y) * point_scale / span;
  const f32 c32[4] = {0.0f, 0.0f, s, 0.0f};
  device->SetVertexShaderConstantF(32, c32, 1);
  device->SetRenderState(D3DRS_POINTSPRITEENABLE, 1);
  dyngeo_bind(*ds, b, n);
  gfx_draw_primitive(D3DPT_POINTLIST, 0, n);
  // Point sprites are switched on outside the tracked state words, so they must be switched off
  // here or later draws would inherit them.
  device->SetRenderState(D3DRS_POINTSPRITEENABLE, 0);
  ++g_dyngeo_counts.point_draws;
}

void env_dyngeo_draw_tris(u32 n, DynGeomDrawState* ds, u32 a, u32 b, const Mat34& world) {
  const RenderCamera* camera = nullptr;
  if (!dyngeo_begin(ds, a, b, world, kDynGeoFlareFormat, &camera)) return;
  dyngeo_bind(*ds, b, n);
  // n counts vertices, three to a triangle: one flare's 12 make 4 triangles, and a remainder would
  // not be drawn.
  gfx_draw_primitive(D3DPT_TRIANGLELIST, 0, n / 3);
  ++g_dyngeo_counts.triangle_draws;
}
