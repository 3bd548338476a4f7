/*
 * Draws LED panels as point sprites, from queueing their items to the device calls. Each frame a
 * pool is submitted, which queues one item per enabled style mode and one for the orb or ball
 * look; prepare then gives the items their callback and sort numbers, and the callbacks turn live
 * cells into 16-byte points, copy them into the dynamic vertex ring and draw them. Items hold a
 * pool and a panel index, and cells are read only at draw time, so the pool must stay unchanged
 * between submission and drawing. Registration has to come first, since submission queues nothing
 * without it. The write in progress, the descriptor numbers and the snapshot of what was sent are
 * shared globals.
 */
#include "engine/ui/led_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/bounds.h"
#include "engine/core/math/colour.h"
#include "engine/core/sort.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/family.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/items.h"
#include "engine/text/canvas.h"
#include "engine/text/text.h"
#include "platform/common/calllog.h"

LedPass g_led_pass = {};
LedDrawSnapshot g_led_draw_snapshot = {};

// Each pair is a draw list and an order within it. The first four are indexed by draw mode and the
// fifth belongs to the orb or ball item, so here the main item's order 127 falls between mode 2 at
// 126 and mode 3 at 128.
const LedLayerTable kLedSignLayers = {{{20, 123}, {20, 125}, {20, 126}, {20, 128}, {20, 127}}};

namespace {

constexpr u32 kLedShadeSlot = 7;        // the shader family
constexpr u32 kLedPermutations = 6;     // its variants 0-5
constexpr u32 kLedPointFormat = 9;      // float3 position and a colour word: the 16-byte point stream
constexpr u32 kLedReferenceSize = 256;  // device cap on the point size
constexpr u32 kLedRefractSlot = 2;      // the renderer's scene copy
// Blended over what is drawn (source alpha, inverse source alpha), depth
// tested without writing, no culling.
constexpr u32 kLedPassState = gfx_state_word(8, 9, 0, kWordDepthLessEqual);
// Indexed by a cell's remaining life. Each step down roughly halves the alpha, from 127 at life 5
// to 7 at life 1; lives of 6 and more never index the table and count as opaque.
constexpr u8 kLedLifeAlpha[6] = {0, 7, 15, 31, 63, 127};
// The same fade values repeated in all four bytes, for colours that fade by masking instead of by
// alpha alone: at life 4 a channel of 0xFF becomes 0x3F.
constexpr u32 kLedLifeMask[6] = {0x00000000u, 0x07070707u, 0x0F0F0F0Fu, 0x1F1F1F1Fu, 0x3F3F3F3Fu, 0x7F7F7F7Fu};
constexpr u32 kLedDescriptors = 16;
static_assert(sizeof(LedPoint) == 16, "the point stream's stride");

// The descriptors items name in their sort key: a small number replaces
// the address.
const LedPanelDesc* g_led_descs[kLedDescriptors] = {};
// Numbers are handed out in order of first use, so the first null entry ends the search and takes
// the new descriptor. Once all sixteen are taken, further descriptors share number 15; drawing
// still works for them because the callbacks read the descriptor from the item's pool, not from
// this number.
u32 led_desc_number(const LedPanelDesc* desc) {
  for (u32 i = 0; i < kLedDescriptors; ++i) {
    if (g_led_descs[i] == desc) return i;
    if (g_led_descs[i] == nullptr) {
      g_led_descs[i] = desc;
      return i;
    }
  }
  return kLedDescriptors - 1;
}

void* led_ring_reserve(u32 bytes);
void led_ring_commit(u32 bytes);
const LedPointSink kLedRingSink = {led_ring_reserve, led_ring_commit};
// Never null, because led_point_sink_set puts the ring sink back when it is given null; callers
// use it without a test.
const LedPointSink* g_led_sink = &kLedRingSink;

// The ring write in progress: its range and the locked memory; `drawn_at`
// is where the last committed points start (kRingRefused when the sink
// wrote them elsewhere).
struct LedRingWrite {
  u32 offset;
  void* data;
  u32 drawn_at;
};
LedRingWrite g_led_ring = {kRingRefused, nullptr, kRingRefused};

// Returns locked memory that stays locked until led_ring_commit, so each successful reserve needs
// one commit before the buffer is drawn from. A null return leaves nothing locked and the write
// state untouched. D3DLOCK_NOOVERWRITE promises the driver that no range still being drawn is
// written, which rests on the ring handing out only fresh ranges.
void* led_ring_reserve(u32 bytes) {
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (vb == nullptr || bytes == 0 || bytes > kDynamicVertexBytes) return nullptr;
  const RingRange range = gfx_dynvb_reserve_aligned(sizeof(LedPoint), bytes);
  if (range.offset == kRingRefused || range.bytes < bytes) return nullptr;
  void* data = nullptr;
  if (!d3d_succeeded(vb->Lock(range.offset, bytes, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) return nullptr;
  // The commit is told only a byte count, so the offset has to be kept here. The drawn offset
  // stays refused until the commit, as the points are not yet readable.
  g_led_ring = LedRingWrite{range.offset, data, kRingRefused};
  return data;
}
void led_ring_commit(u32 bytes) {
  if (g_led_ring.data == nullptr) return;
  g_dynamic_rings.vb->Unlock();
  // The ring moves on by the bytes committed, after the unlock; the reserve alone does not advance
  // it here.
  gfx_dynvb_advance(bytes);
  // The right side is built before the assignment, so the old offset survives as the drawn one.
  // The null data pointer makes a second commit do nothing.
  g_led_ring = LedRingWrite{kRingRefused, nullptr, g_led_ring.offset};
}

f32 led_lane(const Vec4& v, u32 j) { return j == 0 ? v.x : j == 1 ? v.y : j == 2 ? v.z : v.w; }

// Direct3D 9 takes float render states as the raw bits in an integer, so the value is copied, not
// converted: 256.0 becomes 0x43800000.
u32 led_float_bits(f32 f) {
  u32 u = 0;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

// Constants go to the device and into the pass's snapshot.
void led_vs(u32 at, Vec4 v) {
  // The snapshot row is filled first and then handed to the device, so the values are recorded
  // even when there is no device.
  f32* r = g_led_draw_snapshot.vs[at];
  r[0] = v.x;
  r[1] = v.y;
  r[2] = v.z;
  r[3] = v.w;
  if (IDirect3DDevice9* d = gfx_dev()) d->SetVertexShaderConstantF(at, r, 1);
}
void led_ps(u32 at, Vec4 v) {
  f32* r = g_led_draw_snapshot.ps[at];
  r[0] = v.x;
  r[1] = v.y;
  r[2] = v.z;
  r[3] = v.w;
  if (IDirect3DDevice9* d = gfx_dev()) d->SetPixelShaderConstantF(at, r, 1);
}
// Takes three registers in a row: a matrix at 20 fills 20 to 22, which is why the next single
// constant in the sphere draw goes to 23.
void led_vs_rows(u32 at, const Mat34& m) {
  for (u32 i = 0; i < 3; ++i) led_vs(at + i, m.r[i]);
}
void led_ps_rows(u32 at, const Mat34& m) {
  for (u32 i = 0; i < 3; ++i) led_ps(at + i, m.r[i]);
}

// A texture slot at a sampler stage; an empty slot, or one whose entry has
// no texture, draws with the white texture (counted).
void led_bind_slot(u32 slot, u32 stage) {
  (stage == 0 ? g_led_draw_snapshot.texture0 : g_led_draw_snapshot.texture1) = slot;
  const TextureEntry* e = tex_slot_entry(slot);
  if (e != nullptr && gfx_entry_texture(*e) == nullptr) e = nullptr;
  if (e == nullptr) ++g_text_led_counts.maps_missing;
  gfx_bind_texture_stage(e != nullptr ? e : &g_builtin_white_entry, stage);
}

// The device's point-size cap: `size` (never above the caps' maximum,
// which the device would refuse), or 0 for the global value (the caps').
void led_set_max_point_size(u32 size) {
  const f32 caps = g_gfx.caps.MaxPointSize;
  const f32 wanted = size != 0 && static_cast<f32>(size) < caps ? static_cast<f32>(size) : caps;
  // The snapshot keeps 0 for the global value, so a reset can be told from a panel's own cap,
  // although the device gets the caps' number in that case.
  g_led_draw_snapshot.max_point_size = size != 0 ? static_cast<u32>(wanted) : 0;
  if (IDirect3DDevice9* d = gfx_dev()) d->SetRenderState(D3DRS_POINTSIZE_MAX, led_float_bits(wanted));
}

// The 4x4 product of a 3x4 transform (rows, translation in w) and a
// view-projection (rows): clip = VP x M.
Mat44 led_local_to_clip(const Mat34& m, const Mat44& vp) {
  Mat44 out{};
  for (u32 i = 0; i < 4; ++i) {
    const Vec4 r = vp.r[i];
    for (u32 j = 0; j < 4; ++j) {
      // The 3x4 transform has an implied last row of (0, 0, 0, 1), so the view-projection's w lane
      // adds to the translation column only.
      const f32 v = r.x * led_lane(m.r[0], j) + r.y * led_lane(m.r[1], j) + r.z * led_lane(m.r[2], j) +
                    (j == 3 ? r.w : 0.0f);
      (&out.r[i].x)[j] = v;
    }
  }
  return out;
}

// Pixels per unit at distance 1: the viewport's height in pixels times the
// projection's vertical scale, over the clip height 2.
f32 led_pixels_per_unit(const RenderCamera* cam) {
  // With a height of 720 and a vertical scale of 1.5, an object one unit tall at distance 1 covers
  // 720 x 1.5 x 0.5 = 540 pixels. Without a camera the scale counts as 1.
  const f32 h = static_cast<f32>(g_ui_canvas.view_height);
  return cam != nullptr ? h * cam->projection.r[1].y * 0.5f : h * 0.5f;
}

// One run of a draw callback: the key bound last and whether its shaders
// and declaration are on the device.
struct LedRunState {
  u64 key;
  bool bound;
  bool drawable;
};

// The family's permutation of a key (its variant), or null when the
// family is not loaded or the variant is unavailable.
const ShaderPermutation* led_permutation_of(u64 key) {
  // The variant sits in three bits, so 6 and 7 can occur in a key and are refused before they
  // index the six-entry table.
  const u32 variant = static_cast<u32>(key >> (32 + kLedVariantShift)) & 7u;
  if (variant >= kLedPermutations || g_led_pass.permutations[variant] < 0) return nullptr;
  ShaderFamily* family = gfx_family(kLedShadeSlot);
  const u32 index = static_cast<u32>(g_led_pass.permutations[variant]);
  // The family is fetched anew on each call while the index dates from registration, so the index
  // is checked against the present count.
  if (family == nullptr || index >= family->permutation_count) return nullptr;
  return &family->permutations[index];
}

// Declaration and shaders of the key, skipped when the key repeats.
// Whether the key can draw.
bool led_bind_key(LedRunState* s, u64 key) {
  // A failed key is remembered as well: further items with the same key in this run return false
  // at once, without another lookup. The state lasts for one callback run only, as other passes
  // may bind their own shaders in between.
  if (s->bound && s->key == key) return s->drawable;
  s->key = key;
  s->bound = true;
  s->drawable = false;
  const ShaderPermutation* permutation = led_permutation_of(key);
  IDirect3DDevice9* d = gfx_dev();
  IDirect3DVertexDeclaration9** declaration =
      permutation != nullptr ? gfx_perm_declaration(permutation, kLedPointFormat) : nullptr;
  if (d == nullptr || declaration == nullptr || *declaration == nullptr) return false;
  d->SetVertexDeclaration(*declaration);
  gfx_bind_shader_pair(permutation);
  g_led_draw_snapshot.key = key;
  ++g_led_draw_snapshot.binds;
  s->drawable = true;
  return true;
}

// The pass's state word, then point sprites on.
void led_run_begin() {
  gfx_apply_state_word(kLedPassState);
  if (IDirect3DDevice9* d = gfx_dev()) d->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
  ++g_led_draw_snapshot.sprites_on;
}
// Point sprites off, the global maximum point size and the pass state back.
void led_run_end() {
  if (IDirect3DDevice9* d = gfx_dev()) d->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
  ++g_led_draw_snapshot.sprites_off;
  led_set_max_point_size(0);
  gfx_restore_pass_state(kLedPassState);
  ++g_led_draw_snapshot.restores;
}

// The point list of `points` points the sink placed in the ring.
void led_draw_list(u32 points) {
  // Draws whatever the last commit placed, so it must follow a successful led_item_points with no
  // other reserve between them. The buffer is bound at the points' own offset, hence the start
  // vertex 0.
  LedDrawSnapshot& s = g_led_draw_snapshot;
  gfx_bind_dynamic_vb(g_led_ring.drawn_at, sizeof(LedPoint));
  g_gfx_vertex_count_word = points;
  gfx_draw_primitive(D3DPT_POINTLIST, 0, points);
  ++s.draws;
  s.points += points;
  ++g_text_led_counts.drawn;
  ++g_text_led_counts.point_lists;
  g_text_led_counts.cells_drawn += points;
}

// The points of one item into the sink; false (counted) when refused or
// written outside the ring.
bool led_item_points(const LedRenderItem& item, u32 mode, bool sorted, bool balls, u32* count_out) {
  // The unsorted path copes with a panel that has no cells, because the gather returns 0; the
  // sorted path reads the cells directly, so its caller must have checked them.
  const LedPanel& p = item.pool->panels[item.panel];
  const u32 n = u32{p.grid->columns} * p.grid->rows;
  UpwardScope scratch;
  auto* points = static_cast<LedPoint*>(mem_up_try(&g_arena, sizeof(LedPoint) * n, 16));
  if (points == nullptr) return false;
  u32 count = 0;
  if (!sorted) {
    count = led_gather_cells(p, *item.pool->desc, mode, points);
  } else {
    // Every live cell, near to far by a 16-bit depth, then the cell index.
    auto* keys = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * n, 4));
    if (keys == nullptr) return false;
    const RenderCamera* cam = gfx_camera_current();
    const f32 near_d = cam != nullptr ? cam->params.near_distance : 0.0f;
    const f32 far_d = cam != nullptr ? cam->params.far_distance : 1.0f;
    // Spreads the camera's range over 0 to 32767: with near 1 and far 1001 the scale is 32.767,
    // and a cell at distance 11 gets depth 327. An empty range gives scale 0, so every depth is 0
    // and the cells keep their index order.
    const f32 scale = far_d > near_d ? 32767.0f / (far_d - near_d) : 0.0f;
    const Vec4 eye_pos = cam != nullptr ? Vec4{cam->camera.r[0].w, cam->camera.r[1].w, cam->camera.r[2].w, 1.0f}
                                        : Vec4{0, 0, 0, 1};
    for (u32 i = 0; i < n && count < n; ++i) {
      const LedCell& c = p.cells[i];
      if (c.life == 0) continue;
      const Vec4 w = math_mat34_transform_point(p.second, Vec4{c.x, c.y, c.z, 1.0f});
      const f32 dx = w.x - eye_pos.x, dy = w.y - eye_pos.y, dz = w.z - eye_pos.z;
      const f32 dist = std::sqrt(dx * dx + dy * dy + dz * dz);
      const f32 depth = std::clamp((dist - near_d) * scale, 0.0f, 32767.0f);
      // The depth goes in the high half and the cell index in the low half, so one word carries
      // both through the sort. The index must stay below 65536 or it would spill into the depth.
      keys[count++] = static_cast<u32>(depth) << 16 | i;
    }
    // The points' room is free until the sorted keys fill it.
    led_sort_keys(keys, reinterpret_cast<u32*>(points), count);
    for (u32 k = 0; k < count; ++k) {
      const LedCell& c = p.cells[keys[k] & 0xFFFFu];
      u32 colour = c.colour;
      // Balls carry dimming and fade in the vertex colour, while orbs pass the cell's colour
      // unchanged. The halving comes before the alpha is replaced, so an unbright cell loses
      // colour but not opacity: 0xFF804020 becomes 0x7F402010, then takes the life's alpha on top.
      if (balls) {
        if (c.bright == 0) colour = (colour >> 1) & 0x7F7F7F7Fu;
        colour = (colour & 0xFFFFFFu) | u32{led_life_alpha(c.life)} << 24;
      }
      points[k] = LedPoint{c.x, c.y, c.z, colour};
    }
  }
  *count_out = count;
  // An empty panel is a success with zero points, which lets the callers pass over it without
  // counting it as skipped.
  if (count == 0) return true;
  const u32 bytes = count * static_cast<u32>(sizeof(LedPoint));
  // Cleared so that the offset of an earlier item cannot pass for this one. Only the ring's commit
  // sets it again; a sink that writes elsewhere leaves it refused, and the item is then reported
  // as not drawable.
  g_led_ring.drawn_at = kRingRefused;
  void* dst = g_led_sink->reserve(bytes);
  if (dst == nullptr) return false;
  std::memcpy(dst, points, bytes);
  g_led_sink->commit(bytes);
  return g_led_ring.drawn_at != kRingRefused;
}

// Points are streamed in the panel's own space, so vertex constants 0 to 3 must be set anew for
// each panel, from its second matrix.
void led_set_clip(const LedPanel& p) {
  const RenderCamera* cam = gfx_camera_current();
  const Mat44 vp = cam != nullptr ? cam->view_projection : Mat44{};
  const Mat44 clip = led_local_to_clip(p.second, vp);
  for (u32 i = 0; i < 4; ++i) led_vs(i, clip.r[i]);
}

// The shared body of the orb and ball callbacks. For each item the points are built first, then
// the shaders are bound and the constants set, so a panel without live cells costs no device work.
// Skipped items use continue, never return, because led_run_end has to undo the sprite state for
// the passes that follow.
void led_draw_spheres(DrawItem* first, u32 count, bool balls) {
  if (count == 0) return;
  led_run_begin();
  // Stage 1 holds the same scene copy for every orb item, so it is bound once per run; stage 0
  // depends on the item's own parameters and is bound in the loop.
  if (!balls) led_bind_slot(kLedRefractSlot, 1);
  LedRunState run{0, false, false};
  const RenderCamera* cam = gfx_camera_current();
  for (u32 i = 0; i < count; ++i) {
    const auto* item = gfx_item_node<LedRenderItem>(first[i]);
    // The item names its panel by index, so an index past the live count is passed over instead of
    // reading a place that holds no live panel.
    if (item->pool == nullptr || item->panel >= item->pool->live) continue;
    const LedPanel& p = item->pool->panels[item->panel];
    const LedReflection* refl = item->pool->desc->reflection;
    if (refl == nullptr || p.cells == nullptr) continue;
    u32 points = 0;
    if (!led_item_points(*item, 0, true, balls, &points)) {
      ++g_text_led_counts.skipped;
      continue;
    }
    if (points == 0) continue;
    if (!led_bind_key(&run, led_key_with_variant(refl->key, balls ? 5 : 4))) {
      ++g_text_led_counts.skipped;
      continue;
    }
    const f32 cell = p.cell_size;
    const f32 pixels = led_pixels_per_unit(cam);
    led_set_clip(p);
    led_set_max_point_size(kLedReferenceSize);
    const Mat34 view = cam != nullptr ? cam->view : Mat34{};
    const Mat34 to_cam = math_mat34_mul(view, p.second);
    led_vs_rows(20, to_cam);
    led_vs(23, Vec4{pixels, static_cast<f32>(kLedReferenceSize), cell, cell * cell});
    const f32 height = static_cast<f32>(g_ui_canvas.view_height);
    const f32 q = height > 0.0f ? refl->screen_k / height : 0.0f;
    led_vs(24, Vec4{0.25f, -q, q * q, 0.0f});
    CentreBox box{};
    gfx_aabb_transform(to_cam, &box, CentreBox{p.bounds_centre, p.bounds_half});
    // Half sizes are raised to at least 0.5, so a panel seen edge-on, with almost no depth, cannot
    // cause a division by zero or a huge scale below.
    const Vec4 m{std::max(box.half.x, 0.5f), std::max(box.half.y, 0.5f), std::max(box.half.z, 0.5f), 0.0f};
    const Vec4 o{box.centre.x - box.half.x, box.centre.y - box.half.y, box.centre.z - box.half.z, 0.0f};
    const Vec4 inv{1.0f / (2.0f * m.x), 1.0f / (2.0f * m.y), 1.0f / (2.0f * m.z), 0.25f};
    // Constants 25 and 26 hold a scale and offset that take camera space to box space, and pixel
    // constants 5 and 6 hold the way back. For centre 10 and half size 2 the low corner is 8, the
    // scale 0.25 and the offset -2, so 8 maps to 0 and 12 to 1.
    led_vs(25, inv);
    led_vs(26, Vec4{-o.x * inv.x, -o.y * inv.y, -o.z * inv.z, 0.0f});
    led_ps(5, Vec4{2.0f * m.x, 2.0f * m.y, 2.0f * m.z, 4.0f});
    led_ps(6, Vec4{o.x, o.y, o.z, 0.0f});
    led_ps(7, Vec4{cell, 0.0f, 0.0f, 0.0f});
    if (!balls) {
      const LedOrbParams* orb = refl->orbs;
      const f32 n = orb != nullptr ? orb->n : 1.0f;
      led_ps(15, Vec4{n, n * n, orb != nullptr ? orb->coefficient : 0.0f, 0.0f});
      Mat34 target{};
      gfx_target_matrix(&target);
      const Mat44 proj = cam != nullptr ? cam->projection : Mat44{};
      Mat44 tp{};
      // Rows 0, 1 and 3 of the target's rectangle matrix (a 4x4 whose last
      // row is (0, 0, 0, 1)) times the projection.
      for (u32 r = 0; r < 4; ++r) {
        const Vec4 row = r < 3 ? target.r[r] : Vec4{0, 0, 0, 1};
        f32* out = &tp.r[r].x;
        for (u32 j = 0; j < 4; ++j) {
          out[j] = row.x * led_lane(proj.r[0], j) + row.y * led_lane(proj.r[1], j) + row.z * led_lane(proj.r[2], j) +
                   row.w * led_lane(proj.r[3], j);
        }
      }
      led_ps(16, tp.r[0]);
      led_ps(17, tp.r[1]);
      led_ps(18, tp.r[3]);
      led_ps_rows(2, p.orb_matrix);
      led_bind_slot(orb != nullptr ? (orb->texture_slot & 0xFFFFu) : 0, 0);
      led_ps(14, p.reflect_uv);
    } else {
      const LedBallLighting* b = refl->balls;
      const LedBallLighting none{};
      const LedBallLighting& l = b != nullptr ? *b : none;
      constexpr f32 kTiny = 1.0f / 65536.0f;
      const f32 sum = l.a + l.b + l.c;
      // Scales the three falloff terms to a sum of 1. A sum, range or intensity too close to zero
      // gives a factor of 0 instead of a division, which drops the terms that depend on it.
      const f32 w = std::fabs(sum) > kTiny ? 1.0f / sum : 0.0f;
      const f32 rr = std::fabs(l.range) > kTiny ? 1.0f / l.range : 0.0f;
      led_ps(14, Vec4{l.ambient[0], l.ambient[1], l.ambient[2], l.range});
      f32 inv_i[2], inv_i2[2];
      for (u32 k = 0; k < 2; ++k) {
        // Lights are stored in the cells' space and go through the same matrix as the panel, so
        // they are sent in camera space.
        const Vec4 pos = math_mat34_transform_point(to_cam, Vec4{p.lights[k].position.x, p.lights[k].position.y,
                                                                 p.lights[k].position.z, 1.0f});
        led_ps(15 + k, Vec4{pos.x, pos.y, pos.z, 0.0f});
        led_ps(17 + k, p.lights[k].colour);
        const f32 intensity = p.lights[k].colour.w;
        inv_i[k] = std::fabs(intensity) > kTiny ? 1.0f / intensity : 0.0f;
        inv_i2[k] = inv_i[k] * inv_i[k];
      }
      // The first term goes unscaled, the second is divided by range x intensity and the third by
      // the square of that. With a = 1, b = 2, c = 1, range 4 and intensity 0.5 the three are
      // 0.25, 0.25 and 0.0625.
      led_ps(19, Vec4{l.a * w, l.a * w, l.c * w * rr * rr * inv_i2[0], l.c * w * rr * rr * inv_i2[1]});
      led_ps(20, Vec4{l.b * w * rr * inv_i[0], l.b * w * rr * inv_i[1], 0.0f, 0.0f});
    }
    led_draw_list(points);
  }
  led_run_end();
}

}  // namespace

// ---- Keys --------------------------------------------------------------------------------------------

bool led_colour_is_white(const f32 gains[3]) { return gains[0] == 1.0f && gains[1] == 1.0f && gains[2] == 1.0f; }

// Exact comparison is meant for set values: only hue 0, saturation 1 and gains of exactly 1 count
// as no adjustment. Both the key and the upload of the adjustment rows ask this function, so they
// cannot disagree.
bool led_style_mode_simple(const LedStyleMode& mode) {
  return mode.hue == 0.0f && mode.saturation == 1.0f && led_colour_is_white(mode.gains);
}

// Replaces only the three variant bits; the rest of the key, including the texture slot bits, is
// kept. A variant above 7 is cut to its low three bits.
u64 led_key_with_variant(u64 key, u32 variant) {
  const u64 field = u64{7} << (32 + kLedVariantShift);
  return (key & ~field) | (u64{variant & 7u} << (32 + kLedVariantShift));
}

// Modes 0 to 2 use variant 0, or 1 when the colour is adjusted; mode 3 uses 2 or 3 in the same
// way. Variants 4 and 5 belong to the sphere draws.
u64 led_style_key(const LedStyle* style, u32 mode) {
  if (style == nullptr || mode > 3) return 0;
  const LedStyleMode& m = style->modes[mode];
  const bool simple = led_style_mode_simple(m);
  const u32 variant = mode == 3 ? (simple ? 2u : 3u) : (simple ? 0u : 1u);
  return led_key_with_variant(m.key, variant);
}

// The hue is in radians, as it goes straight into sin and cos.
Mat34 led_colour_adjust(f32 hue, f32 saturation, const f32 gains[3]) {
  return math_colour_hue_sat_tint(std::sin(hue), std::cos(hue), saturation, Vec4{gains[0], gains[1], gains[2], 1.0f});
}

// ---- Registration, submission and prepare -----------------------------------------------------------

void led_pass_register() {
  LedPass& pass = g_led_pass;
  // Once per renderer: a restarted renderer empties its type table.
  if (pass.registered != 0 && gfx_item_type_at(pass.type.number) == &pass.type) return;
  plat::calllog_record("led_pass_register");
  // The places in this table must agree with the callback numbers submission stores in the items:
  // 0 for the points, then kLedDrawOrbs and kLedDrawBalls.
  pass.draw[0] = led_draw_points;
  pass.draw[1] = led_draw_orbs;
  pass.draw[2] = led_draw_balls;
  // Set before the family is looked up, so without a family every variant stays at -1 and
  // led_bind_key refuses its keys. A family that arrives later is picked up only when registration
  // runs again.
  for (i32& p : pass.permutations) p = -1;
  if (ShaderFamily* family = gfx_family(kLedShadeSlot)) {
    // The family's six variants, prepared for the point stream of pass
    // kind 9; a permutation its owner marked unavailable (255 in the
    // tag's low byte) stays -1 and its items are skipped.
    for (u32 v = 0; v < kLedPermutations && v < family->permutation_count; ++v) {
      if ((family->permutations[v].tag & 0xFFu) == 0xFFu) continue;
      pass.permutations[v] = static_cast<i32>(v);
      gfx_perm_slot_get(&family->permutations[v], kLedPointFormat);
    }
  }
  pass.type = RenderItemType{led_pass_prepare, 0xFF, 3, pass.draw};
  if (gfx_item_type_register(&pass.type) >= 0) pass.registered = 1;
  g_text_led_counts.registered = pass.registered;
}

// Lets the next registration run in full and empties the descriptor numbers, so they start again
// from 0 and no old descriptor address is kept.
void led_pass_reset() {
  g_led_pass.registered = 0;
  for (const LedPanelDesc*& d : g_led_descs) d = nullptr;
}

u32 led_panel_pool_submit(LedPanelPool* pool, const LedLayerTable* table, const Mat34& camera_transform) {
  if (pool == nullptr || pool->desc == nullptr || table == nullptr || g_led_pass.registered == 0 ||
      gfx_item_type_at(g_led_pass.type.number) != &g_led_pass.type) {
    return 0;
  }
  const LedPanelDesc& desc = *pool->desc;
  const u32 bin = g_led_pass.type.number;
  u32 queued = 0;
  for (u32 i = 0; i < pool->live; ++i) {
    const LedPanel& p = pool->panels[i];
    // Both the active count and the bounds used below come from the last pool update, so
    // submission belongs after it.
    if (p.active == 0 || p.cells == nullptr) continue;
    // 1. Transform, bounds box and sort vector.
    const Mat34 xf = math_mat34_mul(camera_transform, p.second);
    // Writes the bounds as a matrix that takes the cube from -1 to 1 onto the box: with centre 5
    // and half size 2, -1 lands on 3 and 1 on 7. Multiplying by the panel's transform then gives
    // an oriented box without handling its corners.
    Mat34 local{};
    local.r[0] = Vec4{p.bounds_half.x, 0, 0, p.bounds_centre.x};
    local.r[1] = Vec4{0, p.bounds_half.y, 0, p.bounds_centre.y};
    local.r[2] = Vec4{0, 0, p.bounds_half.z, p.bounds_centre.z};
    const Mat34 box = math_mat34_mul(xf, local);
    // The transform needs w = 1 to apply the translation; w is cleared only afterwards, before the
    // vector is grown to cover the box.
    Vec4 centroid = math_mat34_transform_point(xf, Vec4{p.centroid.x, p.centroid.y, p.centroid.z, 1.0f});
    centroid.w = 0.0f;
    const Vec4 sort = math_sphere_grow_box(box, centroid);
    auto emit = [&](u32 list, u8 order, u16 flags, u8 callback, u8 mode) {
      DrawListLayer* layer = rend_layer(list);
      auto* item = static_cast<LedRenderItem*>(gfx_command_take(sizeof(LedRenderItem), 16));
      // A failure drops this one item; the panel's other modes are still tried, and the returned
      // total counts only items the list accepted.
      if (layer == nullptr || item == nullptr) return;
      *item = LedRenderItem{};
      item->node.head = DrawNodeHead{0, flags, order, kLedItemDepth};
      item->node.sphere = sort;
      item->node.box = box;
      item->pool = pool;
      // Fits a byte because a pool holds at most 255 panels. Releasing a panel moves the last one
      // into its gap, so after a release the index could name a different panel.
      item->panel = static_cast<u8>(i);
      item->callback = callback;
      item->mode = mode;
      item->transform = xf;
      if (rend_list_append(bin, &item->node.head, layer)) {
        ++queued;
        ++g_text_led_counts.items;
      }
    };
    // 2. One item per enabled draw mode.
    if (desc.style != nullptr) {
      for (u8 k = 0; k < 4; ++k) {
        if (desc.style->modes[k].enabled != 0) emit(table->pairs[k][0], table->pairs[k][1], kLedItemFlags, 0, k);
      }
    }
    // 3. The main item: orbs, or balls when preferred and lit.
    const LedReflection* r = desc.reflection;
    if (r != nullptr && (r->orbs != nullptr || r->balls != nullptr)) {
      // Orbs win when only they exist or when balls are not preferred; balls are drawn when they
      // are preferred or the only choice.
      const bool orbs = r->orbs != nullptr && (r->balls == nullptr || r->prefer_balls == 0);
      const u16 flags = orbs && r->orbs->flag != 0 ? kLedOrbItemFlags : kLedItemFlags;
      emit(table->pairs[4][0], table->pairs[4][1], flags, orbs ? kLedDrawOrbs : kLedDrawBalls, 0);
    }
  }
  return queued;
}

// Keeps every item and returns the full count. The callback replaces the low byte of the command,
// and the hash key is the descriptor number times 4 plus the mode, so items of one descriptor and
// mode share a key: descriptor 3 in mode 2 gives 14.
u32 led_pass_prepare(u32, DrawItem* first, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    DrawItem& it = first[i];
    const auto* item = gfx_item_node<LedRenderItem>(it);
    it.command = (it.command & ~0xFFu) | item->callback;
    const u32 number = item->pool != nullptr ? led_desc_number(item->pool->desc) : 0;
    it.hash_key = u64{number} << 2 | (item->mode & 3u);
    it.state_key = 0;
  }
  return count;
}

// ---- Gathering -------------------------------------------------------------------------------------------

u8 led_life_alpha(u8 life) { return life < 6 ? kLedLifeAlpha[life] : 255; }

// Keys made in cell order differ in their low 16 bits and grow with them,
// so a stable sort by the high 16 bits orders them as the whole keys: two
// counting passes of 8 bits (a comparison sort was about 2 % of the
// default run's frame).
void led_sort_keys(u32* keys, u32* scratch, u32 count) {
  u32* from = keys;
  u32* to = scratch;
  for (u32 shift = 16; shift < 32; shift += 8) {
    u32 starts[256] = {};
    for (u32 i = 0; i < count; ++i) ++starts[(from[i] >> shift) & 0xFFu];
    u32 sum = 0;
    // Turns counts into the first output place of each byte value: counts 2, 0, 3 become 0, 2, 2.
    for (u32& s : starts) {
      const u32 n = s;
      s = sum;
      sum += n;
    }
    // Walking forwards keeps equal bytes in their earlier order. The second pass relies on this to
    // preserve the order made by the first, and the first to preserve cell order; the scratch
    // needs room for all the keys.
    for (u32 i = 0; i < count; ++i) to[starts[(from[i] >> shift) & 0xFFu]++] = from[i];
    u32* t = from;
    from = to;
    to = t;
  }
  // Two passes: the keys are back where they began.
}

// The output needs room for columns x rows points, since each cell can give one. Modes 0 and 2
// take the lit cells, mode 1 the unlit ones and mode 3 those with a twinkle count, lit or not;
// points come out in cell order.
u32 led_gather_cells(const LedPanel& panel, const LedPanelDesc& desc, u32 mode, LedPoint* out) {
  if (panel.cells == nullptr || desc.style == nullptr) return 0;
  const LedStyle& st = *desc.style;
  const u32 n = u32{panel.grid->columns} * panel.grid->rows;
  const u32 numerator = st.colour_c >> 24;
  const u32 divisor = st.twinkle_divisor != 0 ? st.twinkle_divisor : 1;
  u32 count = 0;
  for (u32 i = 0; i < n; ++i) {
    const LedCell& c = panel.cells[i];
    if (c.life == 0) continue;
    const bool lit = led_colour_lit(c.colour, desc.threshold);
    const u32 alpha = led_life_alpha(c.life);
    u32 colour;
    switch (mode) {
      case 0:
        if (!lit) continue;
        // The style gives the colour and the cell only its fade. The alphas are combined by AND,
        // so a style alpha of 0xFF passes the life's value through, such as 63 at life 4.
        colour = (st.colour_a & 0xFFFFFFu) | ((st.colour_a >> 24) & alpha) << 24;
        break;
      case 1:
        if (lit) continue;
        colour = c.colour;
        break;
      case 2:
        if (!lit) continue;
        colour = st.colour_b & c.colour;
        // An unbright cell drops to a quarter in all four channels, alpha included; the mask
        // removes bits shifted in from the neighbouring channel. The life mask is applied after
        // this.
        if (c.bright == 0) colour = (colour >> 2) & 0x3F3F3F3Fu;
        colour &= c.life < 6 ? kLedLifeMask[c.life] : 0xFFFFFFFFu;
        break;
      default: {
        if (c.twinkle == 0) continue;
        u32 rgb = st.colour_c & 0xFFFFFFu;
        if (c.bright == 0) rgb = (rgb >> 1) & 0x7F7F7Fu;
        // The alpha follows the countdown, scaled by colour_c's top byte over the divisor: a
        // twinkle of 10 with 128 and 16 gives 80. The cap at 255 comes before the AND, so a large
        // product cannot wrap into a small alpha.
        const u32 a = std::min<u32>(c.twinkle * numerator / divisor, 255u) & alpha;
        colour = rgb | a << 24;
        break;
      }
    }
    out[count++] = LedPoint{c.x, c.y, c.z, colour};
  }
  return count;
}

// Only the pointer is kept, so the sink must outlive its use. Items sent to a sink outside the
// ring are counted as skipped, because there is nothing in the ring to draw.
void led_point_sink_set(const LedPointSink* sink) { g_led_sink = sink != nullptr ? sink : &kLedRingSink; }

// ---- Draws ---------------------------------------------------------------------------------------------------

void led_draw_points(u32, u32, DrawItem* first, u32 count) {
  if (count == 0) return;
  led_run_begin();
  LedRunState run{0, false, false};
  const RenderCamera* cam = gfx_camera_current();
  for (u32 i = 0; i < count; ++i) {
    const auto* item = gfx_item_node<LedRenderItem>(first[i]);
    if (item->pool == nullptr || item->panel >= item->pool->live || item->pool->desc->style == nullptr) continue;
    const LedPanel& p = item->pool->panels[item->panel];
    const LedStyle& st = *item->pool->desc->style;
    const u32 mode = item->mode & 3u;
    u32 points = 0;
    if (!led_item_points(*item, mode, false, false, &points)) {
      ++g_text_led_counts.skipped;
      continue;
    }
    if (points == 0) continue;
    const u64 key = led_style_key(&st, mode);
    if (!led_bind_key(&run, key)) {
      ++g_text_led_counts.skipped;
      continue;
    }
    led_bind_slot(static_cast<u32>(key >> 32) & kLedTextureSlotMask, 0);
    led_set_clip(p);
    // The sprite's size in pixels at distance 1: factor 1, mode size 2, cell size 0.5 and 540
    // pixels per unit give 540.
    const f32 size = p.mode_factor[mode] * st.modes[mode].size * p.cell_size * led_pixels_per_unit(cam);
    led_set_max_point_size(static_cast<u32>(item->pool->desc->reference_size));
    led_vs(23, Vec4{size, item->pool->desc->reference_size, 0.0f, 0.0f});
    if (mode < 3 && !led_style_mode_simple(st.modes[mode])) {  // variant 1
      led_ps_rows(2, led_colour_adjust(st.modes[mode].hue, st.modes[mode].saturation, st.modes[mode].gains));
    }
    led_draw_list(points);
  }
  led_run_end();
}

void led_draw_orbs(u32, u32, DrawItem* first, u32 count) { led_draw_spheres(first, count, false); }
void led_draw_balls(u32, u32, DrawItem* first, u32 count) { led_draw_spheres(first, count, true); }

// ---- Sparks ------------------------------------------------------------------------------------------------

u32 led_sparks_along_edges(const LedSparkState* state, i32 target, const Mat34& edge_a, const Mat34& edge_b,
                           const LedSparkLine* line, const EmitterDef* def) {
  // Written as a negated comparison so that a NaN interval is refused along with zero and negative
  // ones, before it is used as a divisor.
  if (state == nullptr || line == nullptr || def == nullptr || !(line->interval > 0.0f)) return 0;
  const f32 life = emit_def_max_life(def);
  // How many intervals the longest particle life covers. With life 1.0, interval 0.25 and 10
  // sparks started, live is 4 and oldest is 6, so sparks 10 down to 6 are opened and older ones
  // are left out as burnt out.
  const u32 live = static_cast<u32>(std::ceil(std::max(life, 0.0f) / line->interval));
  const u32 n = state->started;
  const u32 oldest = (n > live + 1 ? n - live - 1 : 0) + 1;
  u32 opened = 0;
  for (u32 i = n; i >= oldest && i >= 1; --i) {
    // Seed and age come from the spark's own number and the state, which is not changed here. A
    // spark therefore keeps its seed from call to call while its age grows with the clock; the
    // newest has age clock, each earlier one an interval more.
    const u32 seed = state->seed ^ ((i - 1) << 5);
    const f32 age = state->clock + static_cast<f32>(n - i) * line->interval;
    const Mat34* edges[2] = {&edge_a, &edge_b};
    for (u32 e = 0; e < 2; ++e) {
      const Vec4 from = math_mat34_transform_point(*edges[e], Vec4{line->start.x, line->start.y, line->start.z, 1});
      const Vec4 to = math_mat34_transform_point(*edges[e], Vec4{line->end.x, line->end.y, line->end.z, 1});
      EmitPacket* packet =
          emit_packet_begin_xform(from, to, def, e == 0 ? seed : seed ^ kLedSparkMix, 2, 0xFFFFFFFFu, age, line->spawn);
      if (packet == nullptr) continue;
      packet->window_start = 0.0f;
      packet->window_end = line->spawn;
      packet->size = 1.0f;
      emit_packet_submit(packet, target);
      ++opened;
    }
    if (i == 1) break;
  }
  return opened;
}

u32 led_sparks_burst(LedBurstState* state, u32 count, Vec4 scale, i32 target, u8 layer, const Mat34* transforms,
                     const EmitterDef* def, f32 size) {
  if (state == nullptr || transforms == nullptr || def == nullptr) return 0;
  (void)layer;
  u32 opened = 0;
  for (u32 i = 0; i < count; ++i) {
    Mat34 m = transforms[i];
    for (u32 r = 0; r < 3; ++r) {
      m.r[r].x *= scale.x;
      m.r[r].y *= scale.y;
      m.r[r].z *= scale.z;
    }
    // The seed steps once per transform, before the packet is requested, so a refused packet does
    // not shift the seeds of the later ones. It wraps at 32 bits and is kept in the state, so the
    // next burst continues the series.
    state->seed = state->seed * 1664525u + 1013904223u;
    const Vec4 at{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f};
    EmitPacket* packet = emit_packet_begin(at, def, state->seed, static_cast<f32>(state->start));
    if (packet == nullptr) continue;
    // Start and end of the window are the same moment, unlike the edge sparks, whose window runs
    // from 0 to the line's spawn time.
    packet->window_start = static_cast<f32>(state->time);
    packet->window_end = static_cast<f32>(state->time);
    packet->size = size;
    emit_packet_submit(packet, target);
    ++opened;
  }
  return opened;
}
