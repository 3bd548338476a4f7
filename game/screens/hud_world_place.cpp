// The in-world HUD's housings: loading, the screen-anchored placement that
// keeps them to the view's edges at any aspect ratio, their bob and sway,
// the panel frames from the housings' corner bones, the meters' extras and
// the frame's drawing.
#include <cmath>

#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_emit_record.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/model.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/ui/ui_model.h"
#include "game/screens/hud_names.h"
#include "game/screens/hud_presets.h"
#include "game/screens/hud_world.h"
#include "platform/common/calllog.h"

HudDrawLog g_hud_draw_log = {};

namespace {

constexpr f32 kHudPlacePi = 3.14159265f;
constexpr const u32* kHudBoneHashes = hudnames::kBoneHashes;
// The meters' icon elements span the whole view; their draws place
// themselves by the projected attachment points.
constexpr UiRect kHudIconRect{0.0f, 0.0f, 0.0f, 0.0f, ui_code(1, 0, 0, false), ui_code(1, 1, 1, false)};
constexpr u32 kHudIconSeed[kHudMeters] = {0x48494330u, 0x48494331u};
constexpr u8 kHudNoPart = 255;
// {draw-list layer, sub-order} for the four draw modes, then the main item.
const LedLayerTable kHudLayers = {{{20, 123}, {20, 125}, {20, 126}, {20, 128}, {20, 127}}};
// The housings' instance takes every pass its material's items name (a
// mask of 0 gives them none, so no pass would draw them).
constexpr u32 kHudHousingPasses = 0xFF;

f32 hudp_lerp(f32 a, f32 b, f32 t) { return a + (b - a) * t; }
f32 hudp_clamp(f32 v, f32 lo, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
Vec4 hudp_sub(Vec4 a, Vec4 b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, 0}; }
Vec4 hudp_scale(Vec4 a, f32 s) { return Vec4{a.x * s, a.y * s, a.z * s, 0}; }
Vec4 hudp_cross(Vec4 a, Vec4 b) { return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0}; }
f32 hudp_length(Vec4 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Vec4 hudp_normal(Vec4 a) {
  const f32 l = hudp_length(a);
  return l > 0 ? hudp_scale(a, 1.0f / l) : a;
}

f32 hudp_wrap_angle(f32 a) {
  while (a >= kHudPlacePi) a -= 2.0f * kHudPlacePi;
  while (a < -kHudPlacePi) a += 2.0f * kHudPlacePi;
  return a;
}

// A Park-Miller state seeded from the global generator, and a uniform draw
// in [lo, hi) from it.
f32 hudp_pm_seed() { return static_cast<f32>((rand_next_u32(&g_frame.random) % 2147483645u) + 1u); }
f32 hudp_pm_range(f32* state, f32 lo, f32 hi) {
  *state = rand_park_miller(*state);
  return lo + (hi - lo) * (*state / 2147483647.0f);
}

void hudp_osc_seed(HudOscillator* o, const f32* amp, const f32* rate, f32* pm) {
  const f32 a = hudp_pm_range(pm, amp[0], amp[1]) * rand_sign(pm);
  const f32 phase = hudp_pm_range(pm, -kHudPlacePi, kHudPlacePi);
  const f32 r = hudp_pm_range(pm, rate[0], rate[1]);
  *o = HudOscillator{a * std::cos(phase), a * std::sin(phase), std::cos(r), std::sin(r)};
}

// A matrix with the given axes (columns) and origin.
Mat34 hudp_axes(Vec4 u, Vec4 v, Vec4 n, Vec4 origin) {
  Mat34 m;
  m.r[0] = Vec4{u.x, v.x, n.x, origin.x};
  m.r[1] = Vec4{u.y, v.y, n.y, origin.y};
  m.r[2] = Vec4{u.z, v.z, n.z, origin.z};
  return m;
}

Vec4 hudp_bone_world(const HudHousing& h, i8 bone) {
  return math_mat34_transform_point(math_mat34_mul(h.world, h.pose[bone]), Vec4{0, 0, 0, 1});
}

bool hudp_has_bones(const HudHousing& h) {
  for (i8 b : h.bones)
    if (b < 0 || static_cast<u32>(b) >= h.node_count) return false;
  return h.model != nullptr;
}

// The panel between two corners: u to the first (the grid's columns run
// along it), v across it in the housing's face (its rows), n their normal
// turned to face the camera side (n.z < 0). v follows the housing's y axis
// made perpendicular to u (its x axis when u runs along y), and is as long
// as makes the grid's cells as far apart across as along: |u| x (rows - 1)
// / (columns - 1). Half a housing scale across, as a scaled axis would
// give, leaves a meter's 35 rows or the score's 10 a fraction of a cell
// apart; and the score panel's corners lie along the halves' x axes, so
// that axis would give no face at all.
void hudp_panel_from(Vec4 first, Vec4 second, const Mat34& world, LedGridSize grid, const HudKind& k,
                     HudMeterRow* r) {
  const Vec4 c = Vec4{(first.x + second.x) * 0.5f, (first.y + second.y) * 0.5f, (first.z + second.z) * 0.5f, 1};
  const Vec4 u = hudp_sub(first, c);
  const f32 u_length = hudp_length(u);
  const Vec4 along = u_length > 0.0f ? hudp_scale(u, 1.0f / u_length) : Vec4{1, 0, 0, 0};
  auto across = [&](Vec4 axis) {
    const f32 d = axis.x * along.x + axis.y * along.y + axis.z * along.z;
    return hudp_sub(axis, hudp_scale(along, d));
  };
  Vec4 side = across(math_mat34_column(world, 1));
  if (hudp_length(side) < 1.0f / 1024.0f * hudp_length(math_mat34_column(world, 1))) side = across(math_mat34_column(world, 0));
  const f32 cells = grid.columns > 1 ? static_cast<f32>(grid.rows - 1) / static_cast<f32>(grid.columns - 1) : 1.0f;
  const Vec4 v = hudp_scale(hudp_normal(side), u_length * cells);
  Vec4 n = hudp_cross(u, v);
  const f32 len = hudp_length(n);
  n = len < 1.0f / 1024.0f ? Vec4{0, 0, -1, 0} : hudp_scale(n, 1.0f / len);
  if (n.z > 0) n = hudp_scale(n, -1.0f);
  r->panel_matrix = hudp_axes(hudp_scale(u, k.panel_scale[0]), hudp_scale(v, k.panel_scale[1]),
                              hudp_scale(n, k.panel_scale[2]), c);
  r->panel_frame = hudp_axes(hudp_normal(u), hudp_normal(v), n, c);
  g_hud.framed[r - g_hud.rows] = 1;
}

f32 hudp_osc_sum(const HudOscillator* o) { return o[0].x + o[1].x + o[2].x; }

void hudp_housing_place(u32 index, const Mat34& rotation, f32 offset_x_factor) {
  HudHousing& h = g_hud.housings[index];
  const HudHousingDesc& d = kHudHousingDescs[index];
  const f32 o[2] = {d.offset[0] * offset_x_factor, d.offset[1]};
  h.world = hud_place_screen_anchored(rotation, d.scale, d.position, d.anchor, o);
  h.world = math_mat34_translate_local(h.world, Vec4{0, hudp_osc_sum(h.height), 0, 0});
}

void hudp_slider_set(HudHousing& h, f32 x) {
  if (h.model != nullptr && h.bones[0] >= 0 && static_cast<u32>(h.bones[0]) < h.node_count) h.pose[h.bones[0]].r[0].w = x;
}

u32 hudp_lcg(u32 s) { return s * 1664525u + 1013904223u; }

struct HudBlend {
  f32 rest, gain, loss;
};
HudBlend hudp_blend(const HudMeterRow& r) {
  const f32 f = hudp_clamp(r.gain.value - r.loss.value, -1.0f, 1.0f);
  const f32 gain = f > 0 ? f : 0.0f;
  const f32 loss = f < 0 ? -f : 0.0f;
  return HudBlend{1.0f - gain - loss, gain, loss};
}

// One effect packet: kept in the packet record (definition, transform,
// seed, time, layer byte, intensity, colour) and opened in the command
// arena at the whole transform (its rotation with its point), its layer
// byte the packet's order (126 before the particles' own 127, 128 after)
// and its scale the intensity; queued on the particles' layer. A packet
// whose definition shows nothing at its time is recorded, not queued.
void hudp_packet(const EmitterDef* def, const Mat34& transform, u32 seed, f64 time, u8 layer, f32 intensity,
                 Vec4 colour) {
  emit_packet_record(def, transform, seed, time, layer, intensity, colour);
  ++g_hud_counts.packets;
  if (def == nullptr) return;
  EmitPacketNode* packet = emit_packet_begin(transform, def, seed, time);
  if (packet == nullptr) return;
  packet->node.head.order = layer;
  packet->scale = intensity;
  DrawListLayer* list = g_renderer.current_layers != nullptr ? rend_layer(kFxDefaultLayer) : nullptr;
  if (emit_packet_submit(packet, list) > 0) ++g_hud_counts.packets_queued;
}

// Sparks along the panel's edges and the row's packets.
void hudp_row_effects(u32 row) {
  const HudMeterRow& r = g_hud.rows[row];
  const HudKind& k = kHudKinds[kHudRowLayout[row].kind];
  Mat34 corners[4];
  const f32 cu[4] = {-1, 1, 1, -1};
  const f32 cv[4] = {-1, -1, 1, 1};
  for (u32 i = 0; i < 4; ++i)
    corners[i] = math_mat34_translate_local(r.panel_frame, Vec4{cu[i], cv[i], 0, 0});
  const HudSparkSettings& s = k.sparks;
  const LedSparkLine line = {Vec4{s.start_x * s.scale, s.start_y * s.scale, 0, 1},
                             Vec4{s.end_x * s.scale, s.end_y * s.scale, 0, 1}, k.beat_period, s.spawn};
  g_hud_counts.sparks += led_sparks_along_edges(&r.beat, -1, corners[0], corners[1], &line, k.effects[0]);
  g_hud_counts.sparks += led_sparks_along_edges(&r.beat, -1, corners[2], corners[3], &line, k.effects[0]);
  hudp_packet(k.effects[1], r.panel_frame, hudp_lcg(r.seed_a), r.clock_a_frozen, 126, 1.0f, Vec4{1, 1, 1, 1});
  const HudBlend b = hudp_blend(r);
  const Vec4 colour = Vec4{b.rest * k.light_rest.r + b.gain * k.light_gain.r + b.loss * k.light_loss.r,
                           b.rest * k.light_rest.g + b.gain * k.light_gain.g + b.loss * k.light_loss.g,
                           b.rest * k.light_rest.b + b.gain * k.light_gain.b + b.loss * k.light_loss.b,
                           b.rest * k.light_rest.intensity + b.gain * k.light_gain.intensity +
                               b.loss * k.light_loss.intensity};
  u32 seed = r.seed_b;
  for (const Mat34& corner : corners) {
    seed = hudp_lcg(seed);
    hudp_packet(k.effects[2], corner, seed, r.clock_b_frozen, 128, colour.w, colour);
  }
}

bool hudp_row_drawn(u32 row) {
  const HudMeterRow& r = g_hud.rows[row];
  return r.state > kHudHidden && r.stage >= kHudStageSliding;
}

void hudp_log(u8 what) {
  if (g_hud_draw_log.count < 4) g_hud_draw_log.order[g_hud_draw_log.count] = what;
  ++g_hud_draw_log.count;
}

bool hudp_panel_position(u32 row, Vec4* out) {
  // A panel whose housing has no model has no place to offer.
  if (!hudp_row_drawn(row) || g_hud.framed[row] == 0) return false;
  if (out != nullptr) *out = math_mat34_column(g_hud.rows[row].panel_matrix, 3);
  return true;
}

void hudp_spring3_step(f32* s, f32 omega) {
  const f32 decay = std::exp(-omega);
  const f32 d = s[0] - s[1];
  const f32 t = (d * omega + s[2]) * decay;
  s[0] = s[1] + d * decay + t;
  s[2] = t - (d * decay + t) * omega;
}

void hudp_spring3_target(f32* s, bool on, f32 kick) {
  const f32 target = on ? 1.0f : 0.0f;
  if (on && s[1] != 1.0f) s[2] = kick;
  s[1] = target;
}

f32 hudp_signed(f32 limit) {
  return limit * (static_cast<f32>(rand_next_u32(&g_frame.random) >> 8) * (2.0f / 16777216.0f) - 1.0f);
}
f32 hudp_unit() { return static_cast<f32>(rand_next_u32(&g_frame.random) >> 8) * (1.0f / 16777216.0f); }

// A new drift target: three random angles, a delay and a rate.
void hudp_drift_target(HudIconDrift* d) {
  const f32 ax = hudp_signed(0.349066f);
  const f32 ay = hudp_signed(0.261799f);
  const f32 az = hudp_signed(0.523599f);
  const Quat qx = Vec4{std::sin(0.5f * ax), 0, 0, std::cos(0.5f * ax)};
  const Quat qy = Vec4{0, std::sin(0.5f * ay), 0, std::cos(0.5f * ay)};
  const Quat qz = Vec4{0, 0, std::sin(0.5f * az), std::cos(0.5f * az)};
  d->target = math_quat_mul(math_quat_mul(qx, qy), qz);
  d->delay = 0.1f * hudp_unit();
  d->rate = 0.0125f + 0.0125f * hudp_unit();
  d->decay = std::exp(-d->rate);
  ++d->targets;
}

void hudp_drift_step(HudIconDrift* d) {
  if (d->started == 0) {
    hudp_drift_target(d);
    d->current = d->target;
    hudp_drift_target(d);
    d->velocity = 0;
    d->started = 1;
  }
  d->delay -= kHudStep;
  if (d->delay > 0) return;
  f32 omega = d->velocity < -1.0f / 3840.0f ? d->velocity : -1.0f / 3840.0f;
  Quat out = d->current;
  const bool arrived = math_quat_approach(&out, &omega, d->current, d->target, d->rate, d->decay, 1.0f / 262144.0f);
  d->current = out;
  d->velocity = omega;
  if (arrived) hudp_drift_target(d);
}

// A model found through its link; null for key 0 or a key that resolves
// to no model.
const void* hudp_linked_model(u64 key) {
  if (key == 0) return nullptr;
  const ItemHandle item = asset_find_linked_type15(key);
  RecordRef a;
  if (item != 0 && dtype_handle_record(&g_level_scope, item, 0, &a) && a.has(0, sizeof(ModelAsset))) return a.data;
  return nullptr;
}

// The rewind meter's indicators on plain levels: indicator i is lit while
// i < counter - 1 and the third spring has arrived; each swings by its
// analysis value (peak lerp(3, 12 degrees)), its angle wrapped. Switching
// one off kicks the first spring by half the gain kick.
void hudp_indicators_step(HudMeterState* s, const HudMeterSection& d) {
  for (u32 i = 0; i < kHudIndicators; ++i) {
    HudIndicator& ind = s->indicators[i];
    const bool lit = static_cast<i32>(i) < static_cast<i32>(g_hud.counter) - 1 && s->s2[0] > 0.999f;
    if (ind.lit != 0 && !lit) s->s1[2] += 0.5f * d.gain_kicks[0];
    ind.lit = lit ? 1 : 0;
    hudp_spring3_target(ind.scale, lit, d.gain_kicks[1]);
    hudp_spring3_step(ind.scale, d.s2_omega);
    ind.peak = hudp_lerp(0.05236f, 0.20944f, g_hud.analysis[i]);
    ind.phase = hudp_wrap_angle(ind.phase + 0.15f + 0.1f * static_cast<f32>(i));
    ind.angle = hudp_wrap_angle(ind.peak * std::sin(ind.phase));
  }
}

// The attachment transform of meter m: its housing's world matrix times
// the icon's place in the housing's frame.
Mat34 hudp_attachment(u32 m) {
  const u32 row = kHudMeterDescs[m].row;
  const HudHousing& h = g_hud.housings[static_cast<u32>(kHudRowLayout[row].housings[0])];
  return math_mat34_translate_local(h.world, kHudMeterDescs[m].section->anchor);
}

Mat34 hudp_scaled(const Mat34& m, f32 s) {
  Mat34 out = m;
  for (Vec4& r : out.r) {
    r.x *= s;
    r.y *= s;
    r.z *= s;
  }
  return out;
}

Mat34 hudp_turned(const Mat34& m, Quat q) { return math_mat34_mul(m, math_quat_to_mat34(q)); }

// The meter's icon element, begun for the frame (null when refused).
const UiDrawState* hudp_icon_element(u32 m) {
  UiRect grown{};
  const HudMeterState& s = g_hud.meters[m];
  return ui_element_begin(kHudIconRect, &grown, s.element, kUiElementPlain, true, s.seed);
}

// A meter's icon through the indexed UI model draw: its own root entry
// placed at the attachment.
void hudp_icon_draw(const UiDrawState* ds, const void* icon, const Mat34& root, const u32 colour[4]) {
  if (icon == nullptr) return;
  ++g_hud_counts.icons;
  if (ds != nullptr) {
    ui_model_draw_indexed(static_cast<const ModelAsset*>(icon), ds, 0, kUiModelWorld, 0, root, 0, colour);
  }
}

// The health meter's extras: the glow while the pulse lasts, the icon
// turned by its drift and pulsing with the spectrum, coloured from the
// second ramp by the health, and its two packets.
void hudp_health_extras() {
  const HudMeterState& s = g_hud.meters[0];
  const HudMeterSection& d = *kHudMeterDescs[0].section;
  const UiDrawState* ds = hudp_icon_element(0);
  const Mat34 at = hudp_attachment(0);
  const f32 t = static_cast<f32>(s.value) / static_cast<f32>(kHudMeterMax);
  const u32 ramp = hud_ramp_sample(d.second_ramp, d.second_ramp_keys, t);
  Vec4 screen{};
  if (s.pulse[0] > 1.0f / 262144.0f && hud_project_to_screen(math_mat34_column(at, 3), &screen)) {
    ++g_hud_counts.glows;
    const f32 half = 0.06f * s.pulse[0];
    const f32 colour[4] = {static_cast<f32>(ramp & 0xFFu) / 255.0f, static_cast<f32>((ramp >> 8) & 0xFFu) / 255.0f,
                           static_cast<f32>((ramp >> 16) & 0xFFu) / 255.0f, 0.6f};
    if (ds != nullptr) ui_shape_draw(ds, nullptr, 0, 0, 0, screen.x - half, screen.y + half, 2 * half, -2 * half, 0.5f, colour, 0, 1);
  }
  const f32 band8 = g_hud.bands[8] > 0 ? g_hud.bands[8] : 0.0f;
  const f32 size = d.icon_scale * (1.0f + 0.25f * band8 * band8) * s.s1[0];
  if (size > 0.01f) {
    const u32 colour[4] = {ramp, 0, 0, 0};
    hudp_icon_draw(ds, s.icon, hudp_scaled(hudp_turned(at, g_hud.drift.current), size), colour);
  }
  if (s.pulse[0] > 1.0f / 512.0f && s.effect_clock > 1.0f / 65536.0f) {
    // The small arc pair.
    hudp_packet(&fxdef_hud_arc_small_a, at, s.seed ^ 0x2770A399u, s.effect_clock, 126, 1.0f, Vec4{1, 1, 1, 1});
    hudp_packet(&fxdef_hud_arc_small_b, at, s.seed ^ 0x16290B50u, s.effect_clock, 126, 1.0f, Vec4{1, 1, 1, 1});
  }
}

// A beam between two projected points, a quad as wide as the strength.
void hudp_beam_draw(const UiDrawState* ds, Vec4 a, Vec4 b, f32 strength) {
  const f32 dx = b.x - a.x;
  const f32 dy = b.y - a.y;
  const f32 l = std::sqrt(dx * dx + dy * dy);
  if (!(l > 1.0f / 65536.0f)) return;
  ++g_hud_counts.beams;
  const f32 w = 0.008f * strength;
  const f32 nx = -dy / l * w;
  const f32 ny = dx / l * w;
  const f32 corners[8] = {a.x + nx, a.y + ny, a.x - nx, a.y - ny, b.x - nx, b.y - ny, b.x + nx, b.y + ny};
  static constexpr f32 kUv[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  const f32 colour[4] = {0.5f, 0.8f, 1.0f, 0.8f * strength};
  if (ds != nullptr) ui_shape_draw_corners(ds, nullptr, 0, 0, 0, corners, kUv, colour);
}

// The rewind meter's extras: its icon, the beam down the attachment's
// axis while S2 lasts, its packets and the five indicators in a row.
void hudp_rewind_extras() {
  const HudMeterState& s = g_hud.meters[1];
  const HudMeterSection& d = *kHudMeterDescs[1].section;
  const UiDrawState* ds = hudp_icon_element(1);
  const Mat34 at = hudp_attachment(1);
  const f32 size = d.icon_scale * s.s1[0];
  static constexpr u32 kRewindColour[4] = {0xFFFFC040u, 0, 0, 0};
  if (size > 0.01f) hudp_icon_draw(ds, s.icon, hudp_scaled(at, size), kRewindColour);
  if (s.s2[0] > 1.0f / 512.0f) {
    Vec4 a{}, b{};
    if (hud_project_to_screen(math_mat34_column(at, 3), &a) &&
        hud_project_to_screen(math_mat34_transform_point(at, Vec4{0, -4.0f, 0, 1}), &b)) {
      hudp_beam_draw(ds, a, b, s.s2[0]);
    }
  }
  // The large arc triple with the line burst, and while the icon shows
  // the small arc pair again on the upper layer.
  hudp_packet(&fxdef_hud_arc_large_a, at, s.seed ^ 0x2770A399u, s.effect_clock, 126, 1.0f, Vec4{1, 1, 1, 1});
  hudp_packet(&fxdef_hud_arc_large_b, at, s.seed ^ 0x16290B50u, s.effect_clock, 126, 1.0f, Vec4{1, 1, 1, 1});
  hudp_packet(&fxdef_hud_line_burst, at, s.seed ^ 0x3E450B16u, s.effect_clock, 126, 1.0f, Vec4{1, 1, 1, 1});
  if (s.s1[0] > 0.01f) {
    hudp_packet(&fxdef_hud_arc_small_a, at, s.seed ^ 0x3E450B16u, s.effect_clock, 128, 1.0f, Vec4{1, 1, 1, 1});
    hudp_packet(&fxdef_hud_arc_small_b, at, s.seed ^ 0x4E788F5Bu, s.effect_clock, 128, 1.0f, Vec4{1, 1, 1, 1});
  }
  if (s.bar_item == nullptr) return;
  static constexpr u32 kBarColour[4] = {0xFF60E0FFu, 0, 0, 0};
  for (u32 i = 0; i < kHudIndicators; ++i) {
    const HudIndicator& ind = s.indicators[i];
    if (!(ind.scale[0] > 0.0f)) continue;
    ++g_hud_counts.indicators;
    const Mat34 place = math_mat34_translate_local(at, Vec4{1.2f * static_cast<f32>(i + 1), 0, 0, 1});
    const Mat34 root = hudp_scaled(hud_mat34_rotate_sincos(place, std::sin(ind.angle), std::cos(ind.angle)), ind.scale[0]);
    if (ds != nullptr) ui_model_draw(0, ds, static_cast<const ModelAsset*>(s.bar_item), kUiModelWorld, 0, root, kBarColour);
  }
}

}  // namespace

// ---- Rotations ----

Mat34 hud_mat34_from_sincos(f32 sin_z, f32 cos_z, f32 sin_y, f32 cos_y) {
  // About Z by the first angle times about Y by the second.
  Mat34 m;
  m.r[0] = Vec4{cos_z * cos_y, -sin_z, cos_z * sin_y, 0};
  m.r[1] = Vec4{sin_z * cos_y, cos_z, sin_z * sin_y, 0};
  m.r[2] = Vec4{-sin_y, 0, cos_y, 0};
  return m;
}

Mat34 hud_mat34_from_sincos_alt(f32 sin_x, f32 cos_x, f32 sin_y, f32 cos_y) {
  // About X by the first angle times about Y by the second.
  Mat34 m;
  m.r[0] = Vec4{cos_y, 0, sin_y, 0};
  m.r[1] = Vec4{sin_x * sin_y, cos_x, -sin_x * cos_y, 0};
  m.r[2] = Vec4{-cos_x * sin_y, sin_x, cos_x * cos_y, 0};
  return m;
}

Mat34 hud_mat34_rotate_sincos(const Mat34& m, f32 s, f32 c) {
  // m times a turn about its own Z.
  Mat34 z;
  z.r[0] = Vec4{c, -s, 0, 0};
  z.r[1] = Vec4{s, c, 0, 0};
  z.r[2] = Vec4{0, 0, 1, 0};
  return math_mat34_mul(m, z);
}

// ---- Loading ----

void hud_housings_load() {
  plat::calllog_record("hud_housings_load");
  const AssetScope* scope = &g_level_scope;
  for (u32 i = 0; i < kHudHousings; ++i) {
    HudHousing& h = g_hud.housings[i];
    h = HudHousing{};
    h.bones[0] = h.bones[1] = h.bones[2] = -1;
    h.world = math_mat34_identity();
    const u64 key = kHudHousingDescs[i].model_key;
    const ItemHandle item = asset_find_linked_type15(key);
    RecordRef a;
    if (item != 0 && dtype_handle_record(scope, item, 0, &a) && a.has(0, sizeof(ModelAsset))) {
      const auto* model = reinterpret_cast<const ModelAsset*>(a.data);
      u32 count = 0;
      const Mat34* poses = gfx_model_poses(model, &count);
      h.model = model;
      h.node_count = count < kHudHousingNodes ? count : kHudHousingNodes;
      for (u32 n = 0; n < h.node_count; ++n) h.pose[n] = poses != nullptr ? poses[n] : math_mat34_identity();
      for (u32 b = 0; b < 3; ++b) {
        const ItemHandle node = dtype_resolve(scope, asset_key(kHudBoneHashes[b], static_cast<u32>(key >> 32)), kAnyType);
        const u16 index = node != 0 ? dtype_aux_index(scope, node) : 0xFFFF;
        // A node index outside the model reads as a missing bone.
        h.bones[b] = index < h.node_count ? static_cast<i8>(index) : static_cast<i8>(-1);
      }
    }
    const HudOscSet& o = *kHudHousingDescs[i].oscillators;
    f32 pm = hudp_pm_seed();
    for (HudOscillator& osc : h.angle) hudp_osc_seed(&osc, o.angle_amp, o.angle_rate, &pm);
    for (HudOscillator& osc : h.height) hudp_osc_seed(&osc, o.height_amp, o.height_rate, &pm);
  }
}

void hud_meters_load() {
  plat::calllog_record("hud_meters_load");
  g_hud.drift = HudIconDrift{};
  g_hud.drift.current = g_hud.drift.target = Vec4{0, 0, 0, 1};
  for (u32 m = 0; m < kHudMeters; ++m) {
    HudMeterState& s = g_hud.meters[m];
    s.bar_item = hudp_linked_model(kHudMeterDescs[m].section->bar_item_key);
    s.icon = hudp_linked_model(kHudMeterDescs[m].section->icon_key);
    s.element = UiElementState{};
    s.element.identity = kHudIconSeed[m];
  }
}

// ---- Placement ----

void hud_housing_oscillators_step() {
  for (HudHousing& h : g_hud.housings) {
    for (HudOscillator* set : {h.angle, h.height}) {
      for (u32 i = 0; i < 3; ++i) {
        HudOscillator& o = set[i];
        const f32 x = o.x * o.c - o.y * o.s;
        const f32 y = o.x * o.s + o.y * o.c;
        o.x = x;
        o.y = y;
      }
    }
  }
}

Mat34 hud_place_screen_anchored(const Mat34& rotation, f32 scale, const f32* p, const f32* a, const f32* o) {
  const f32 t = g_hud.tan_half_fov;
  Mat34 local;
  for (u32 i = 0; i < 3; ++i)
    local.r[i] = Vec4{rotation.r[i].x * scale, rotation.r[i].y * scale, rotation.r[i].z * scale, 0};
  local.r[0].w = 15.0f * p[0] * t * (g_hud.aspect * a[0] + o[0]);
  local.r[1].w = 15.0f * p[1] * t * (a[1] + o[1]);
  local.r[2].w = 15.0f * p[2];
  return math_mat34_mul(g_hud.camera_to_world, local);
}

void hud_meter_rows_place() {
  for (u32 m = 0; m < kHudMeters; ++m) {
    const u32 row = kHudMeterDescs[m].row;
    HudMeterRow& r = g_hud.rows[row];
    if (r.state <= kHudHidden) continue;
    const HudKind& k = kHudKinds[kHudRowLayout[row].kind];
    const u32 index = static_cast<u32>(kHudRowLayout[row].housings[0]);
    HudHousing& h = g_hud.housings[index];
    const HudHousingDesc& d = kHudHousingDescs[index];
    f32 tilt = hudp_lerp(k.tilt_hidden, k.tilt_shown, r.show.value);
    if (d.position[0] < 0) tilt = -tilt;
    const f32 angle = hudp_wrap_angle(d.base_angle + hudp_osc_sum(h.angle));
    hudp_housing_place(index, hud_mat34_from_sincos(std::sin(tilt), std::cos(tilt), std::sin(angle), std::cos(angle)), 1.0f);
    hudp_slider_set(h, hudp_lerp(k.slide_hidden, k.slide_shown, r.slide.value) + r.gain.value * k.slide_per_gain);
    // Without its model or a bone the housing keeps its last panel.
    if (r.state == kHudShown && hudp_has_bones(h))
      hudp_panel_from(hudp_bone_world(h, h.bones[1]), hudp_bone_world(h, h.bones[2]), h.world,
                      g_hud_kind_dims[kHudRowLayout[row].kind], k, &r);
  }
}

void hud_score_row_place() {
  HudMeterRow& r = g_hud.rows[2];
  if (r.state <= kHudHidden) return;
  const HudKind& k = kHudKinds[kHudRowLayout[2].kind];
  const f32 tilt = hudp_lerp(k.tilt_hidden, k.tilt_shown, r.show.value);
  const f32 spread = hudp_lerp(k.slide_hidden, k.slide_shown, r.slide.value) + r.gain.value * k.slide_per_gain;
  for (u32 j = 0; j < 2; ++j) {
    const u32 index = static_cast<u32>(kHudRowLayout[2].housings[j]);
    const f32 angle = hudp_wrap_angle(kHudHousingDescs[index].base_angle + hudp_osc_sum(g_hud.housings[index].angle));
    hudp_housing_place(index, hud_mat34_from_sincos_alt(std::sin(tilt), std::cos(tilt), std::sin(angle), std::cos(angle)),
                       spread);
  }
  const HudHousing& a = g_hud.housings[kHudRowLayout[2].housings[0]];
  const HudHousing& b = g_hud.housings[kHudRowLayout[2].housings[1]];
  if (r.state == kHudShown && hudp_has_bones(a) && hudp_has_bones(b))
    hudp_panel_from(hudp_bone_world(a, a.bones[2]), hudp_bone_world(b, b.bones[1]), a.world,
                    g_hud_kind_dims[kHudRowLayout[2].kind], k, &r);
}

// ---- Meter extras ----

void hud_meters_update() {
  for (u32 m = 0; m < kHudMeters; ++m) {
    const HudMeterDesc& d = kHudMeterDescs[m];
    const HudMeterRow& r = g_hud.rows[d.row];
    HudMeterState& s = g_hud.meters[m];
    if (r.state <= kHudHidden) continue;
    if (r.previous_state <= kHudHidden) {
      // First frame out of hidden: the extras start anew.
      s.seed = rand_next_u32(&g_frame.random);
      s.effect_seed = s.seed;
      s.start_time = 0;
      s.shake = 0;
      for (u32 i = 0; i < 3; ++i) s.s1[i] = s.s2[i] = 0;
      for (HudIndicator& ind : s.indicators) ind = HudIndicator{};
      s.pulse[0] = s.pulse[1] = 0;
      s.effect_clock = 0;
      s.indicators_lit = 0;
    }
    s.start_time += kHudStep;
    s.effect_clock += kHudStep;
    hudp_spring3_target(s.s1, r.stage >= kHudStageWiping, d.section->s1_kick);
    hudp_spring3_target(s.s2, r.stage >= kHudStageSliding, d.section->s2_kick);
    hudp_spring3_step(s.s1, d.section->s1_omega);
    hudp_spring3_step(s.s2, d.section->s2_omega);
    s.pulse[0] = s.s1[0];
    s.pulse[1] = s.s2[0];
    s.shake *= std::exp(-d.section->s1_omega);
    if (m == 0 && r.stage >= kHudStageWiping) hudp_drift_step(&g_hud.drift);
    const f64 t = s.element.clock + kHudStep;
    ui_element_transition(t, t, &s.element, kUiElementPlain);
    if (m == 1 && g_hud.plain != 0 && s.bar_item != nullptr) {
      hudp_indicators_step(&s, *d.section);
      u32 lit = 0;
      for (const HudIndicator& ind : s.indicators) lit += ind.lit;
      s.indicators_lit = static_cast<u8>(lit);
    }
  }
}

// ---- Drawing ----

void hud_meters_draw() {
  hudp_log(kHudDrawMeters);
  for (u32 m = 0; m < kHudMeters; ++m) {
    const u32 row = kHudMeterDescs[m].row;
    if (!hudp_row_drawn(row)) continue;
    hudp_row_effects(row);
    if (m == 0) {
      hudp_health_extras();
    } else {
      hudp_rewind_extras();
    }
  }
}

void hud_score_row_draw() {
  hudp_log(kHudDrawScore);
  if (hudp_row_drawn(2)) hudp_row_effects(2);
}

u32 hud_housing_part(u32 index) { return index == 1 && g_hud.plain == 0 ? 1u : 0u; }

void hud_housings_draw() {
  hudp_log(kHudDrawHousings);
  for (u8& p : g_hud_draw_log.housing_part) p = kHudNoPart;
  for (u32 row = 0; row < kHudRows; ++row) {
    if (g_hud.rows[row].state <= kHudHidden) continue;
    for (u32 j = 0; j < kHudRowLayout[row].housing_count; ++j) {
      const u32 index = static_cast<u32>(kHudRowLayout[row].housings[j]);
      const HudHousing& h = g_hud.housings[index];
      const u32 part = hud_housing_part(index);
      if (h.model == nullptr) continue;
      ModelInstance inst{};
      inst.root = h.world;
      inst.root2 = h.world;
      inst.pose = h.node_count != 0 ? h.pose : nullptr;
      gfx_model_draw_instances(static_cast<const ModelAsset*>(h.model), part, &inst, 1, nullptr, kHudHousingPasses);
      g_hud_draw_log.housing_part[index] = static_cast<u8>(part);
      ++g_hud_counts.housings_drawn;
    }
  }
}

void hud_led_pools_draw() {
  hudp_log(kHudDrawPools);
  if (g_hud.pools_ready == 0) return;
  const Mat34 camera = math_mat34_invert_ortho(g_hud.camera_to_world);
  for (HudLedPool& p : g_hud_pools) g_hud_counts.pool_submits += led_panel_pool_submit(&p.pool, &kHudLayers, camera);
}

void hud_draw() {
  plat::calllog_record("hud_draw");
  g_hud_draw_log.count = 0;
  hud_meters_draw();
  hud_score_row_draw();
  hud_housings_draw();
  hud_led_pools_draw();
}

// ---- Positions for the tutorial and the level modes ----

bool hud_health_panel_position(Vec4* out) { return hudp_panel_position(0, out); }
bool hud_rewind_panel_position(Vec4* out) { return hudp_panel_position(1, out); }

bool hud_rewind_anchor_world(Vec4* out) {
  const HudHousing& h = g_hud.housings[1];
  if (!hudp_row_drawn(1) || h.model == nullptr) return false;
  if (out != nullptr) *out = math_mat34_transform_point(h.world, kHudMeterDescs[1].section->anchor);
  return true;
}

bool hud_project_to_screen(Vec4 point, Vec4* out) {
  const Vec4 p = math_mat34_inverse_transform_point(g_hud.camera_to_world, point);
  const f32 w = p.z;
  if (!(w > 1.0f / 1024.0f)) return false;
  f32 inv = 1.0f / w;
  inv = inv * (2.0f - w * inv);  // one Newton step
  const f32 t = g_hud.tan_half_fov;
  const f32 tx = t * g_hud.aspect;
  if (out != nullptr) *out = Vec4{p.x * inv / tx, p.y * inv / t, p.z, w};
  return true;
}

bool hud_project_with_size(Vec4 point, f32 radius, Vec4* out, f32* size) {
  const Vec4 p = math_mat34_inverse_transform_point(g_hud.camera_to_world, point);
  const f32 distance = hudp_length(p);
  if (distance <= 1.0f / 16384.0f) return false;
  if (!hud_project_to_screen(point, out)) return false;
  if (size != nullptr) *size = (radius / distance) / g_hud.tan_half_fov;
  return true;
}

u32 hud_mark_group_items(HudMarkFn mark, void* masks) {
  plat::calllog_record("hud_mark_group_items");
  UpwardScope scope;
  auto* items = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * (kHudHousings + 2 * kHudMeters), 4));
  if (items == nullptr) return 0;
  u32 n = 0;
  for (const HudHousingDesc& d : kHudHousingDescs) {
    const ItemHandle h = asset_find_linked_type15(d.model_key);
    if (h != 0) items[n++] = h;
  }
  for (const HudMeterDesc& d : kHudMeterDescs) {
    if (d.section->bar_item_key == 0) continue;
    const ItemHandle h = asset_find_linked_type15(d.section->bar_item_key);
    if (h != 0) items[n++] = h;
  }
  for (const HudMeterDesc& d : kHudMeterDescs) {
    if (d.section->icon_key == 0) continue;
    const ItemHandle h = asset_find_linked_type15(d.section->icon_key);
    if (h != 0) items[n++] = h;
  }
  if (n > 0 && mark != nullptr) mark(items, n, 0x7FEu, masks);
  return n;
}
