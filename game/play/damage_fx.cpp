#include "game/play/damage_fx.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/colour.h"
#include "engine/core/math/elem.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/family.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/texture.h"
#include "engine/render/colour_layers.h"
#include "engine/render/items.h"
#include "game/play/assist.h"
#include "game/play/hit_markers.h"
#include "game/play/play_object_draw.h"
#include "game/play/play_visuals.h"
#include "game/play/song_play.h"
#include "game/play/span_beams.h"
#include "platform/common/calllog.h"

DamageFxState g_damage_fx = {};
DamageFxCounts g_damage_fx_counts = {};
DamageFxCommand g_damage_fx_commands[3] = {};

HaloParams g_halo_base = {{1.0f, 24.0f}, math_mat34_identity(), {}, Vec4{1.0f, 1.0f, 1.0f, 1.0f}};

namespace {

// The alarm's volume curve: (level, volume) points.
constexpr u32 kDamageCurvePoints = 2;
constexpr f32 kDamageCurve[kDamageCurvePoints * 2] = {0.45f, 0.0f, 1.0f, 0.7096268f};

struct DamageHaloKey {
  f32 level;
  Vec4 a, b, c;
};
constexpr u32 kDamageHaloKeys = 6;
const DamageHaloKey kDamageHaloTrack[kDamageHaloKeys] = {
    {0.0f, {0.0f, 0.0f, 0.0f, 0.75f}, {1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
    {0.45f, {0.0f, 0.0f, 0.0f, 0.75f}, {0.5f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
    {0.5f, {0.15f, 0.0f, 0.0f, 0.75f}, {0.5f, 1.0f, 1.0f, 1.0f}, {0.4f, 0.4f, 0.4f, 0.7f}},
    {0.7f, {0.25f, 0.25f, 0.25f, 0.5f}, {0.4f, 1.0f, 1.0f, 1.0f}, {0.6f, 0.6f, 0.6f, 0.8f}},
    {0.95f, {0.25f, 0.9f, 1.0f, 0.2f}, {0.3f, 1.0f, 1.0f, 1.0f}, {0.8f, 0.8f, 0.8f, 1.0f}},
    {1.0f, {1.0f, 1.0f, 1.0f, 0.2f}, {0.2f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}},
};

constexpr f32 kDamageVisible = 1.0f / 1024.0f;
// The level scene's two halo layers (no scene type names them yet: the
// bright and the plain layer of the play field).
constexpr u32 kDamageHaloLayer[2] = {1, 2};
// The halo's bounding radius in the command (the draw is screen-space).
constexpr f32 kDamageHaloRadius = 8.0f;
// Our own tint: the picture drained towards a dark red.
const Mat34 kDamageTint = {{{0.6f, 0.3f, 0.1f, 0.0f}, {0.1f, 0.35f, 0.05f, 0.0f}, {0.1f, 0.1f, 0.3f, 0.0f}}};
constexpr u32 kDamageSegments = 12;
constexpr u32 kDamageFanVertices = 12;
constexpr u32 kDamageRingVertices = 2 * (kDamageSegments + 1);
constexpr f32 kDamagePi = 3.14159265f;

const u32 kDamageKinds[3] = {0, 1, 2};
// The noise the halo's permutation reads (ours): the UI pattern slot at
// stage 2, its two pixel constants from c17, its scale and its scroll per
// update by kind.
constexpr u32 kDamageNoiseSlot = 3;
constexpr u32 kDamageNoiseStage = 2;
constexpr u32 kDamageNoiseConsts = 17;
constexpr f32 kDamageNoiseScale = 2.0f;
constexpr f32 kDamageNoiseScroll[3] = {0.004f, 0.01f, -0.015f};

Vec4 damage_lerp(Vec4 a, Vec4 b, f32 f) {
  return Vec4{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f, a.w + (b.w - a.w) * f};
}

bool damage_backwards() { return (g_play.direction_flags & kDirBackNow) != 0; }

bool damage_visible(const DamageFxRecord& r) {
  DamageHaloSample s;
  game_damage_fx_sample(r.level, &s);
  return s.a.x > kDamageVisible;
}

// Writes vertices into their own range of the dynamic ring and draws them;
// false when the ring refuses the range.
bool damage_draw_vertices(const f32* v, u32 count, D3DPRIMITIVETYPE type, u32 primitives) {
  const u32 bytes = count * kDamageHaloVertexBytes;
  const RingRange r = gfx_dynvb_reserve(bytes);
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (r.offset == kRingRefused || vb == nullptr) return false;
  void* data = nullptr;
  if (!d3d_succeeded(vb->Lock(r.offset, r.bytes, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) return false;
  std::memcpy(data, v, bytes);
  vb->Unlock();
  gfx_bind_dynamic_vb(r.offset, kDamageHaloVertexBytes);
  g_gfx_vertex_count_word = count;
  gfx_draw_primitive(type, 0, primitives);
  return true;
}

// The halo's commands name a permutation and a vertex format in their state
// word (a "ProShade" permutation, format 14: position and texture
// coordinates, as the callback writes them); nothing else marks that pair
// as used, so the draw does before it queues them (the dispatch finds no
// declaration for an unmarked pair and skips the command).
void damage_halo_mark(u32 state) {
  ShaderFamily* family = gfx_family((state >> 26) & 31);
  const u32 index = (state >> 18) & 0xFFu;
  if (family == nullptr || index >= family->permutation_count) return;
  gfx_perm_slot_get(&family->permutations[index], (state >> 11) & 0x7Fu);
}

// The halo's permutation (the swirly noise effect) reads a colour map at
// stage 0 and a noise map at stage 2. The halo names no texture of its own:
// its shape is the geometry, so the colour map is the white texture; the
// noise is the UI pattern slot's (white while that slot is empty). Its
// vertices are written projected, so the local-to-clip matrix (vertex
// c0-c3) is the identity, not whatever the previous draw left there.
void damage_halo_inputs() {
  if (IDirect3DDevice9* d = gfx_dev()) {
    static constexpr f32 kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    d->SetVertexShaderConstantF(0, kIdentity, 4);
  }
  gfx_bind_texture_stage(&g_builtin_white_entry, 0);
  const TextureEntry* noise = tex_slot_entry(kDamageNoiseSlot);
  gfx_bind_texture_stage(noise != nullptr && gfx_entry_texture(*noise) != nullptr ? noise : &g_builtin_white_entry,
                         kDamageNoiseStage);
}

// Its two constants, per record: c17 the noise's scale and scroll (turning
// with the halo phase and the update counter, the rings against each
// other), c18 the noise's magnitude (the sampled A's fourth value) and the
// halo's fade (the sampled C's fourth value).
void damage_halo_noise_consts(const DamageHaloSample& s, u32 kind) {
  IDirect3DDevice9* d = gfx_dev();
  if (d == nullptr) return;
  const f32 scroll = g_damage_fx.phase + static_cast<f32>(g_damage_fx.counter) * kDamageNoiseScroll[kind < 3 ? kind : 0];
  const f32 c[8] = {kDamageNoiseScale, kDamageNoiseScale, scroll, -scroll, s.a.w, s.c.w, 0.0f, 0.0f};
  d->SetPixelShaderConstantF(kDamageNoiseConsts, c, 2);
}

}  // namespace

void game_damage_fx_reset() {
  plat::calllog_record("game_damage_fx_reset");
  // A live alarm goes with its record.
  for (DamageFxRecord& r : g_damage_fx.records) {
    if (r.cue != 0) cue_stop_handle(r.cue);
  }
  g_damage_fx = DamageFxState{};
}

u32 game_curve_find_segment(u32 start, const f32* table, u32 points, f32 x) {
  if (points < 2) return 0;
  u32 s = start < points - 2 ? start : points - 2;
  while (s > 0 && x < table[2 * s]) --s;
  while (s < points - 2 && x >= table[2 * (s + 1)]) ++s;
  return s;
}

f32 game_damage_fx_volume(DamageFxRecord* r) {
  const u32 s = game_curve_find_segment(r->segment, kDamageCurve, kDamageCurvePoints, r->level);
  r->segment = static_cast<u8>(s);
  const f32 x0 = kDamageCurve[2 * s], y0 = kDamageCurve[2 * s + 1];
  const f32 x1 = kDamageCurve[2 * s + 2], y1 = kDamageCurve[2 * s + 3];
  f32 x = r->level;
  if (x < kDamageCurve[0]) x = kDamageCurve[0];
  if (x > kDamageCurve[2 * (kDamageCurvePoints - 1)]) x = kDamageCurve[2 * (kDamageCurvePoints - 1)];
  const f32 dx = x1 - x0;
  const f32 slope = dx < kDamageSilent ? 0.0f : (y1 - y0) / dx;
  return y0 + (x - x0) * slope;
}

void game_damage_fx_update() {
  plat::calllog_record("game_damage_fx_update");
  const bool backwards = damage_backwards();
  for (DamageFxRecord& r : g_damage_fx.records) {
    // 1. The spring, one fixed step.
    const f32 d = r.level - r.target;
    const f32 c = (d * kDamageSpringW + r.velocity) * kDamageSpringE;
    const f32 d2 = d * kDamageSpringE + c;
    r.velocity = c - d2 * kDamageSpringW;
    r.level = r.target + d2;
    // 2.
    const f32 volume = game_damage_fx_volume(&r);
    // 3.
    if (volume > kDamageSilent) {
      const u8 flags = backwards ? kCueAlternate : u8{0};
      CueInstance* in = cue_instance(r.cue);
      if (in == nullptr) {
        // Seed 0 would ask the cue generator for one: never hand it over.
        u32 seed = rand_next_u32(&g_frame.random);
        seed = seed != 0 ? seed : 1u;
        r.cue = cue_play_row(CueParams{flags, 255, 0.0f, seed}, kDamageAlarmRow);
        r.cue_seed = seed;
        r.reversed = backwards ? 1 : 0;
        if (r.cue != 0) ++g_damage_fx_counts.alarm_starts;
      } else if ((r.reversed != 0) != backwards) {
        const f32 at = in->position;
        cue_stop_handle(r.cue);
        r.cue = cue_play_row(CueParams{flags, 255, at, r.cue_seed}, kDamageAlarmRow);
        r.reversed = backwards ? 1 : 0;
        if (r.cue != 0) ++g_damage_fx_counts.alarm_reversals;
      }
      if (cue_instance(r.cue) != nullptr) {
        cue_set_row_volume(r.cue, kDamageAlarmRow, volume);
        cue_keep_alive(r.cue);
      }
    } else if (cue_instance(r.cue) != nullptr) {
      // 4.
      cue_stop_handle(r.cue);
      r.cue = 0;
      ++g_damage_fx_counts.alarm_stops;
    }
  }
  ++g_damage_fx.counter;
}

void game_damage_fx_sample(f32 t, DamageHaloSample* out) {
  u32 k = g_damage_fx.key < kDamageHaloKeys - 1 ? g_damage_fx.key : kDamageHaloKeys - 2;
  if (t < kDamageHaloTrack[k].level) {
    while (k > 0 && kDamageHaloTrack[k].level > t) --k;
  } else {
    while (k + 1 < kDamageHaloKeys && kDamageHaloTrack[k + 1].level <= t) ++k;
  }
  if (k > kDamageHaloKeys - 2) k = kDamageHaloKeys - 2;
  g_damage_fx.key = static_cast<u8>(k);
  if (t < kDamageHaloTrack[0].level) t = kDamageHaloTrack[0].level;
  if (t > kDamageHaloTrack[kDamageHaloKeys - 1].level) t = kDamageHaloTrack[kDamageHaloKeys - 1].level;
  const DamageHaloKey& k0 = kDamageHaloTrack[k];
  const DamageHaloKey& k1 = kDamageHaloTrack[k + 1];
  const f32 span = k1.level - k0.level;
  const f32 f = span < kDamageVisible ? 0.0f : (t - k0.level) / span;
  out->a = damage_lerp(k0.a, k1.a, f);
  out->b = damage_lerp(k0.b, k1.b, f);
  out->c = damage_lerp(k0.c, k1.c, f);
}

u32 game_damage_fx_visible_count(i32* only) {
  u32 n = 0;
  i32 index = -1;
  for (u32 i = 0; i < 2; ++i) {
    if (!damage_visible(g_damage_fx.records[i])) continue;
    ++n;
    index = static_cast<i32>(i);
  }
  if (only != nullptr) *only = n == 1 ? index : -1;
  return n;
}

bool game_damage_fx_any_visible() { return game_damage_fx_visible_count(nullptr) != 0; }

u32 game_damage_fx_flags() { return game_damage_fx_any_visible() ? 8u : 0u; }

void game_damage_fx_params(HaloParams* out, const DamageHaloSample& s) {
  const HaloParams& b = g_halo_base;
  const f32 size = s.a.x + std::pow(s.a.y, 4.0f);
  out->size[0] = size * b.size[0];
  out->size[1] = size * b.size[1];
  // The base matrix blended from the identity by z squared.
  const f32 m = s.a.z * s.a.z;
  const Mat34 id = math_mat34_identity();
  for (u32 i = 0; i < 3; ++i) out->matrix.r[i] = damage_lerp(id.r[i], b.matrix.r[i], m);
  rend_scale_params(&out->params, &b.params, math_vec4_splat(s.a.w), s.b);
  out->fourth = Vec4{s.c.x * b.fourth.x, s.c.y * b.fourth.y, s.c.z * b.fourth.z, s.c.w * b.fourth.w};
}

void game_damage_fx_halo_consts() {
  plat::calllog_record("game_damage_fx_halo_consts");
  const DamageFxRecord& r = g_damage_fx.records[0];
  DamageHaloSample s;
  game_damage_fx_sample(r.level, &s);
  HaloParams p;
  game_damage_fx_params(&p, s);
  Vec4 centre{0.0f, 0.0f, 0.0f, 0.0f};
  if (const RenderCamera* cam = gfx_camera_frame()) {
    const Vec4 c = math_mat44_transform_point(cam->view_projection, Vec4{r.position[0], r.position[1], r.position[2], 1.0f});
    if (c.w > 0.0f) centre = Vec4{c.x / c.w, c.y / c.w, 0.0f, 0.0f};
  }
  MarkerRecord marker{};
  marker.correction = &kColourCorrectionNeutral;
  marker.circle = Vec4{centre.x, centre.y, 0.07f * p.size[0], 0.22f * p.size[0]};
  rend_upload_halo_consts(&marker);
}

const HaloProviderOps kDamageHaloProvider = {{nullptr, nullptr, nullptr}, game_damage_fx_flags,
                                             game_damage_fx_halo_consts};

void game_damage_fx_write(u32 player, Vec4 position, f32 target) {
  if (player >= 2) return;
  DamageFxRecord& r = g_damage_fx.records[player];
  r.position[0] = position.x;
  r.position[1] = position.y;
  r.position[2] = position.z;
  r.target = target;
}

void game_damage_fx_draw() {
  plat::calllog_record("game_damage_fx_draw");
  // 1.
  rend_color_layer_remove(kDamageTintLayer);
  i32 only = -1;
  const u32 visible = game_damage_fx_visible_count(&only);
  if (visible == 0) return;
  // 2.
  const DamageFxRecord* r = g_damage_fx.records;
  Vec4 at;
  if (only >= 0) {
    const DamageFxRecord& one = r[only];
    at = Vec4{one.position[0], one.position[1], one.position[2], kDamageHaloRadius};
  } else {
    at = Vec4{(r[0].position[0] + r[1].position[0]) * 0.5f, (r[0].position[1] + r[1].position[1]) * 0.5f,
              (r[0].position[2] + r[1].position[2]) * 0.5f, kDamageHaloRadius};
  }
  // 3.
  const u32 state = r[0].owner != 0 ? kDamageHaloStateOwned : kDamageHaloState;
  damage_halo_mark(state);
  for (u32 kind = 0; kind < 3; ++kind) {
    const u32 layer = kDamageHaloLayer[kind < 2 ? 0 : 1];
    const u8 parameter = kind < 2 ? u8{255} : u8{0};
    g_damage_fx_commands[kind] = DamageFxCommand{layer, parameter, kDamageHaloKey, state, kind, at};
    const DrawCommand* c = rend_push_draw_cmd(rend_layer(layer), at, parameter, kDamageHaloKey, state,
                                              game_damage_fx_draw_callback,
                                              const_cast<u32*>(&kDamageKinds[kind]), kUnboundedBox);
    if (c != nullptr) ++g_damage_fx_counts.halo_commands;
  }
  ++g_damage_fx_counts.halo_frames;
  // 4.
  f32 m = 0.0f;
  for (u32 i = 0; i < 2; ++i) {
    DamageHaloSample s;
    game_damage_fx_sample(r[i].level, &s);
    m = s.a.z > m ? s.a.z : m;
  }
  if (m <= 0.0f) return;
  ColourLayerDesc desc{};
  desc.weight = 1.0f;
  desc.second = 1.0f + 0.4f * m;
  ColourMatrixData data{};
  const Mat34 id = math_mat34_identity();
  for (u32 i = 0; i < 3; ++i) data.matrix.r[i] = damage_lerp(id.r[i], kDamageTint.r[i], m);
  data.input_scale = 1.0f;
  data.output_scale = 1.0f;
  rend_color_layer_set(desc, kDamageTintLayer, 1, &data, sizeof(data));
  ++g_damage_fx_counts.tint_frames;
}

u32 game_damage_fx_ring(Vec4 centre, f32 inner, f32 outer, f32 turn, f32* out) {
  for (u32 i = 0; i <= kDamageSegments; ++i) {
    const f32 a = turn + 2.0f * kDamagePi * static_cast<f32>(i) / static_cast<f32>(kDamageSegments);
    const f32 dx = std::cos(a), dy = std::sin(a);
    const f32 u = 0.5f + 0.5f * dx, v = 0.5f + 0.5f * dy;
    f32* p = out + i * 10;
    p[0] = centre.x + dx * inner;
    p[1] = centre.y + dy * inner;
    p[2] = centre.z;
    p[3] = u;
    p[4] = v;
    p[5] = centre.x + dx * outer;
    p[6] = centre.y + dy * outer;
    p[7] = centre.z;
    p[8] = u;
    p[9] = v;
  }
  return kDamageRingVertices;
}

void game_damage_fx_draw_callback(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32 state,
                                  void* user) {
  const u32 kind = user != nullptr ? *static_cast<const u32*>(user) : 0u;
  // The ship is projected through the frame's camera, the one the field
  // is seen through: the first halo layer draws under the near camera,
  // whose pose is the identity, and there the field's plane (z = 0) would
  // lie in the eye itself. The halo's vertices are clip-space points, so
  // the layer's own camera does not move them.
  const RenderCamera* cam = gfx_camera_frame();
  if (cam == nullptr) return;
  const f32 factor = kind < 2 ? 0.07f : 0.05f;
  // The device's inputs and constants are written only for a halo that
  // draws: a register written for a skipped one would stand, undeclared,
  // under the next draw of another shader.
  bool inputs = false;
  for (const DamageFxRecord& r : g_damage_fx.records) {
    DamageHaloSample s;
    game_damage_fx_sample(r.level, &s);
    if (!(s.a.x > kDamageVisible)) continue;
    HaloParams p;
    game_damage_fx_params(&p, s);
    const Vec4 c = math_mat44_transform_point(cam->view_projection, Vec4{r.position[0], r.position[1], r.position[2], 1.0f});
    // Behind the camera the projection turns over: no halo.
    if (!(c.w > 0.0f)) {
      ++g_damage_fx_counts.halo_behind;
      continue;
    }
    const Vec4 centre{c.x / c.w, c.y / c.w, c.z / c.w, 0.0f};
    const f32 scale = 1.0f / c.w;  // the projected scale
    // Rings only while the halo is small on screen.
    if (kind != 0 && !(factor / scale < 1.0f)) continue;
    if (!inputs) {
      damage_halo_inputs();
      inputs = true;
    }
    damage_halo_noise_consts(s, kind);
    const f32 inner = factor * p.size[0] * scale;
    const f32 outer = (factor + 0.15f) * p.size[0] * scale;
    f32 v[kDamageRingVertices * 5];
    if (kind == 0) {
      // A fan: the centre and eleven rim points (ten triangles).
      v[0] = centre.x;
      v[1] = centre.y;
      v[2] = centre.z;
      v[3] = 0.5f;
      v[4] = 0.5f;
      for (u32 i = 1; i < kDamageFanVertices; ++i) {
        const f32 a = 2.0f * kDamagePi * static_cast<f32>(i - 1) / static_cast<f32>(kDamageFanVertices - 2);
        const f32 dx = std::cos(a), dy = std::sin(a);
        f32* q = v + i * 5;
        q[0] = centre.x + dx * outer;
        q[1] = centre.y + dy * outer;
        q[2] = centre.z;
        q[3] = 0.5f + 0.5f * dx;
        q[4] = 0.5f + 0.5f * dy;
      }
      if (damage_draw_vertices(v, kDamageFanVertices, D3DPT_TRIANGLEFAN, kDamageFanVertices - 2)) {
        ++g_damage_fx_counts.halo_draws;
      }
      continue;
    }
    const f32 turn = g_damage_fx.phase + static_cast<f32>(g_damage_fx.counter) * (kind == 1 ? 0.02f : -0.03f);
    const u32 n = game_damage_fx_ring(centre, inner, outer, turn, v);
    if (kind == 1) gfx_apply_state_word((state & ~(0x3FFu << 4)) | (kDamageRingStateBits << 4));
    if (damage_draw_vertices(v, n, D3DPT_TRIANGLESTRIP, 2 * kDamageSegments)) ++g_damage_fx_counts.halo_draws;
    if (kind == 1) gfx_apply_state_word(state);
  }
}

u32 game_feedback_line(char* out, u32 size) {
  const DamageFxCounts& c = g_damage_fx_counts;
  const int n = std::snprintf(out, size,
                              "zorvane: feedback: alarm starts %u reversed %u, halo frames %u (passes %u, draws %u), "
                              "markers drawn %u (queued %u, styled %u), object parts laid %llu, beams drawn %u skipped %u, "
                              "hit bursts %u (dropped %u, replayed %u); assist raised %u lowered %u",
                              c.alarm_starts, c.alarm_reversals, c.halo_frames, g_halo_pass_counts.uploads, c.halo_draws,
                              g_hit_marker_counts.drawn, g_hit_marker_counts.markers, g_hit_marker_counts.styled,
                              static_cast<unsigned long long>(g_object_draw_counts.parts), g_span_beam_counts.drawn,
                              g_span_beam_counts.skipped, g_hit_burst_counts.logged, g_hit_burst_counts.dropped,
                              g_hit_burst_counts.replayed, g_assist_counts.raised, g_assist_counts.lowered);
  return n > 0 ? static_cast<u32>(n) : 0u;
}
