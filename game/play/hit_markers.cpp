/*
 * Draws the hit list's markers: a particle trail while one approaches, then a timed burst of glow
 * lines, a glow segment, particles and flares once it is hit. A template built once is copied,
 * hue-turned and compiled for each lane colour by game_hit_effects_init, which has to run before
 * play_marker_draw because that reads the compiled sets and the lead time. The picture is worked
 * out from a seed, a time and the current styling, not carried over between frames. What a marker
 * queues lies between two positions of the command arena's cursor, and that range ties the
 * particle draw's reports back to the marker.
 */
#include "game/play/colour_sections.h"
#include "game/play/hit_markers.h"

#include <cmath>
#include <cstring>

#include "engine/core/math/colour.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/elem.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/draw_lists.h"
#include "engine/render/items.h"
#include "game/common/colours.h"
#include "game/common/field_view.h"
#include "game/common/texture_slots.h"
#include "game/environments/scene_colour.h"
#include "game/modes/mode_effects.h"
#include "game/play/chart_shared.h"
#include "game/play/hit_effects.h"
#include "game/play/play_hits.h"
#include "game/play/play_ship_host.h"
#include "game/play/play_show.h"
#include "game/play/song_play.h"
#include "game/screens/challenge_map_state.h"
#include "game/screens/credits_opening_scene.h"
#include "platform/common/calllog.h"

// All zero until game_hit_effects_init fills it; a total_life of 0 makes game_hit_effect_draw
// return at once, so an early draw shows nothing.
HitEffectSet g_hit_effect_sets[kHitColours];
HitEffectPair g_hit_effect_pairs[kHitColours];
EmitterDef g_hit_special_defs[kHitColours];
HitMarkerCounts g_hit_marker_counts = {};
// Starts at value 1, so markers keep their full colours until the first play_markers_style.
MarkerStyle g_marker_style = {0.0f, 1.0f, 1.0f};
MarkerDrawRanges g_marker_draw_ranges;

namespace {

constexpr f32 kMarkerPi = 3.14159265f;
constexpr f32 kMarkerDegrees = 0.017453292f;
// The markers draw on the field's layer; glows are sprites of the quad
// vertex.
constexpr u32 kMarkerSlot = kFieldLayer;
constexpr u32 kMarkerGlowKey = 0x24114;
constexpr u32 kMarkerGlowState = 0x41C8000 + kGlowTextureSlot;
constexpr f32 kMarkerTrailSpacing = 4.0f;  // chart steps between trail points

// One emitter of the templates: its life range, rate, hue angle, size
// range (world units across, the marker's glow line being 0.3-2 wide) and
// speed range (units a second, in every direction: the cone and azimuth
// stay the defaults' whole sphere).
struct MarkerEmitter {
  f32 life_min;
  f32 life_max;
  f32 rate;
  f32 hue;  // radians
  f32 size_min;
  f32 size_max;
  f32 speed_min;
  f32 speed_max;
};

// Writes one emitter over the library defaults. The defaults must come first: the texture word is
// read back and only its low 11 bits are replaced by the slot, and the lanes not set here keep
// their default values.
void marker_template(EmitterDef* def, const MarkerEmitter& t) {
  emit_def_defaults(def);
  // The markers' particles are soft glows, the texture of their glow
  // sprites, added as the glow sprites are (the defaults' state word 0 is
  // blend ZERO and ZERO).
  emit_def_set_u32(def, kEmitRenderState, kMarkerGlowKey);
  emit_def_set_u32(def, kEmitTextureWord, (emit_def_u32(def, kEmitTextureWord) & ~0x7FFu) | kGlowTextureSlot);
  emit_def_set_f32(def, kEmitLife, t.life_min);
  emit_def_set_f32(def, kEmitLife + 4, t.life_max);
  emit_def_set_f32(def, kEmitRate, t.rate);
  emit_def_set_f32(def, kEmitColourAngle, t.hue);
  // Sizes and speeds as the library's rows give them: lanes 0 and 1 the
  // range, then the defaults' scales (1, 1, 1) and no oscillation.
  emit_def_set_f32(def, kEmitSize, t.size_min);
  emit_def_set_f32(def, kEmitSize + 4, t.size_max);
  emit_def_set_f32(def, kEmitSpeed, t.speed_min);
  emit_def_set_f32(def, kEmitSpeed + 4, t.speed_max);
  emit_def_set_f32(def, kEmitSpeed + 8, 1.0f);
}

const HitFlarePlacement kMarkerRingFlare = {Vec4{0.0f, 0.0f, 0.2f, 1.0f},
                                            FxFlareParams{kMarkerGlowKey, kMarkerGlowState, 0.5f, 0.0f}};
const HitFlarePlacement kMarkerBurstFlare = {Vec4{0.0f, 0.0f, 0.6f, 1.0f},
                                             FxFlareParams{kMarkerGlowKey, kMarkerGlowState, 1.0f, 0.7853982f}};

// The template every lane colour's set, pair and special definition copy;
// its hues are those of colour 3 (turn 0).
struct MarkerTemplates {
  HitEffectSet set;
  HitEffectPair pair;
  EmitterDef special;
  bool built;
};
MarkerTemplates g_marker_templates;

// Runs once, from play_markers_setup or game_hit_effects_init, whichever comes first. Nothing
// changes the templates afterwards, so a repeated init starts again from the unturned hues and
// does not add one turn on top of another.
void marker_templates_build() {
  MarkerTemplates& t = g_marker_templates;
  if (t.built) return;
  // Clears the fields that the compile step derives (totals, rates, sines, compiled flares), which
  // are not set below.
  std::memset(static_cast<void*>(&t.set), 0, sizeof(t.set));
  HitEffectSet& s = t.set;
  s.start_delay = 0.05f;
  s.flash_time = 0.15f;
  s.flash_tail = 0.3f;
  HitRingGroup& r = s.ring;
  r.a_offset = 0.0f;
  marker_template(&r.a, {0.3f, 0.5f, 60.0f, 0.2f, 0.15f, 0.3f, 3.0f, 6.0f});
  r.b_offset = 0.05f;
  marker_template(&r.b, {0.2f, 0.4f, 40.0f, -0.3f, 0.1f, 0.2f, 5.0f, 8.0f});
  r.duration = 0.4f;
  r.key = kMarkerGlowKey;
  r.state = kMarkerGlowState;
  r.width = {0.3f, 1.2f};
  r.hue = {0.0f, 0.6f};
  r.saturation = {1.0f, 0.4f};
  r.value = {1.0f, 0.0f};
  r.pull = 0.5f;
  r.beat_scale = 1.5f;
  r.flare_at = &kMarkerRingFlare;
  r.flare_desc = FxFlareDesc{0.0f, 0.3f, 0.05f, 0.2f, 0.8f, {1.0f, 0.6f, 0.2f}};
  HitBurstGroup& b = s.burst;
  b.c_offset = 0.1f;
  marker_template(&b.c, {0.4f, 0.7f, 30.0f, 0.5f, 0.3f, 0.6f, 1.5f, 3.0f});
  b.d_offset = 0.15f;
  marker_template(&b.d, {0.3f, 0.6f, 20.0f, -0.1f, 0.2f, 0.4f, 2.0f, 4.0f});
  b.duration = 0.5f;
  b.key = kMarkerGlowKey;
  b.state = kMarkerGlowState;
  b.width = {0.5f, 2.0f};
  b.hue = {0.3f, -0.2f};
  b.saturation = {0.8f, 1.2f};
  b.value = {0.9f, 0.0f};
  b.pull = 0.2f;
  b.angle = 0.7853982f;
  b.flare_at = &kMarkerBurstFlare;
  b.flare_desc = FxFlareDesc{0.1f, 0.4f, 0.1f, 0.2f, 1.2f, {0.4f, 0.8f, 1.0f}};
  HitFlashGroup& f = s.flash;
  f.key = kMarkerGlowKey;
  f.state = kMarkerGlowState;
  f.length = 1.5f;
  f.width = 0.4f;
  // Together with the length this places the segment from -0.5 to -0.5 + 1.5 = 1.0 along the
  // marker's third axis.
  f.offset = -0.5f;
  f.colour = 0xC0FFFFFFu;
  f.beat_scale = 2.0f;
  marker_template(&f.e, {0.1f, 0.2f, 80.0f, 0.0f, 0.2f, 0.4f, 0.5f, 1.0f});
  marker_template(&f.f, {0.2f, 0.35f, 50.0f, 0.4f, 0.1f, 0.25f, 2.0f, 4.0f});
  marker_template(&f.g, {0.25f, 0.4f, 30.0f, 1.0f, 0.15f, 0.3f, 1.0f, 2.5f});  // keeps its hue in every colour
  marker_template(&f.h, {0.3f, 0.5f, 25.0f, -0.6f, 0.2f, 0.35f, 0.5f, 1.5f});
  HitEffectPair& p = t.pair;
  p.time_scale = 0.25f;
  marker_template(&p.p, {0.4f, 0.6f, 40.0f, 0.1f, 0.15f, 0.3f, 0.3f, 0.8f});
  p.fade_time = 0.5f;
  p.window = 0.3f;
  marker_template(&p.q, {0.3f, 0.5f, 20.0f, -0.2f, 0.1f, 0.2f, 0.2f, 0.6f});
  // A placeholder: the real reach comes from Q's life once each colour's copy is compiled.
  p.trail_reach = 0.0f;
  marker_template(&t.special, {0.3f, 0.6f, 50.0f, -0.6f, 0.3f, 0.5f, 1.0f, 2.0f});
  t.built = true;
}

// Adds the turn to a definition's hue angle, wrapped to [-pi, pi].
void marker_turn(EmitterDef* def, f32 a) {
  emit_def_set_f32(def, kEmitColourAngle, math_wrap_angle(emit_def_f32(def, kEmitColourAngle) + a));
}

// The fourth component is 0, so that only the matrix's rotation part acts on the colour and a
// translation would have no effect.
void marker_turn_rgb(f32 rgb[3], const Mat34& m) {
  const Vec4 v = math_mat34_transform_vector(m, Vec4{rgb[0], rgb[1], rgb[2], 0.0f});
  rgb[0] = v.x;
  rgb[1] = v.y;
  rgb[2] = v.z;
}

// Change per second along a ramp. The ring's width from 0.3 to 1.2 over 0.4 s gives 2.25, so at t
// = 0.2 it is 0.3 + 0.45 = 0.75. A duration of 0 gives rate 0, which holds the start value and
// avoids the division.
f32 marker_rate(const HitRamp& r, f32 duration) { return duration > 0.0f ? (r.end - r.start) / duration : 0.0f; }

// max(duration, A's life + A's offset (at least 0), B's life + B's offset).
f32 marker_group_total(f32 duration, const EmitterDef* a, f32 a_offset, const EmitterDef* b, f32 b_offset) {
  // With duration 0.4, lives of 0.5 and 0.4 and offsets of 0 and 0.05, the candidates are 0.4, 0.5
  // and 0.45, so the total is 0.5.
  f32 t = duration;
  const f32 la = emit_def_max_life(a) + a_offset;
  if (la > t) t = la;
  const f32 lb = emit_def_max_life(b) + b_offset;
  if (lb > t) t = lb;
  return t > 0.0f ? t : 0.0f;
}

// The axes are the matrix's columns and its rows are stored, so one component is picked from each
// row. k has to be 0, 1 or 2; the position sits in the w lanes. The axis is not normalised, so a
// factor passed to marker_along counts in axis lengths.
Vec4 marker_axis(const Mat34& m, u32 k) { return Vec4{(&m.r[0].x)[k], (&m.r[1].x)[k], (&m.r[2].x)[k], 0.0f}; }
Vec4 marker_origin(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}; }
Vec4 marker_along(Vec4 p, Vec4 axis, f32 k) { return Vec4{p.x + axis.x * k, p.y + axis.y * k, p.z + axis.z * k, 1.0f}; }

// A packet whose window is over (or whose time is not yet past 0) would
// show nothing: it is not made.
bool marker_packet(const EmitterDef* def, Vec4 point, u32 seed, f32 time, f32 window_start, f32 window_end,
                   f32 strength, u32 slot) {
  if (!emit_packet_shows(def, time, window_start, window_end)) return false;
  // Without a packet the function returns false and counts nothing, so the callers' totals hold
  // submitted packets only. The window and strength are written before the submit.
  EmitPacket* p = emit_packet_begin(point, def, seed, time);
  if (p == nullptr) return false;
  p->window_start = window_start;
  p->window_end = window_end;
  p->strength = strength;
  emit_packet_submit(p, static_cast<i32>(slot));
  ++g_hit_marker_counts.packets;
  return true;
}

// The styling value the glow colours of the hit list's marker being drawn
// take (1 outside its draw).
f32 g_marker_colour_value = 1.0f;

// Takes the sine before the cosine, while the sprite call takes the cosine first; swapping them at
// either place would turn the line to another angle. The styling is applied here, so callers pass
// the unstyled colour.
bool marker_glow_line(u32 colour, Vec4 at, f32 width, u32 slot, u32 key, u32 state, f32 sine, f32 cosine, f32 pull) {
  DrawListLayer* layer = rend_layer(slot);
  if (layer == nullptr) return false;
  colour = play_marker_style_colour(colour, g_marker_colour_value);
  if (rend_queue_rotated_sprite(colour, at, width, layer, key, state, cosine, sine, pull) == nullptr) return false;
  ++g_hit_marker_counts.glow_lines;
  return true;
}

f32 marker_clamp01(f32 x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

}  // namespace

// The top words round to 1 - pi in floats, past the spread: they take the
// float below it.
f32 game_hit_spin_angle(u32 word) {
  // The factor is 2^-32, so the result spans one radian upwards from -pi and not a whole turn:
  // word 0 gives -pi, and 0x80000000 gives 0.5 - pi, about -2.64.
  const f32 a = static_cast<f32>(word) * 2.3283064e-10f - kMarkerPi;
  const f32 top = 1.0f - kMarkerPi;
  return a < top ? a : std::nextafter(top, -kMarkerPi);
}

// Derives everything the draw reads but the template does not state. It must run again after a
// duration, ramp, offset, angle, emitter or flare description changes, or the draw would go on
// using the old rates and totals. Emitters are compiled before the group totals ask for their
// lives.
void game_hit_effect_set_compile(HitEffectSet* set) {
  HitRingGroup& r = set->ring;
  emit_def_compile(&r.a);
  emit_def_compile(&r.b);
  r.total = marker_group_total(r.duration, &r.a, r.a_offset, &r.b, r.b_offset);
  r.width_rate = marker_rate(r.width, r.duration);
  r.hue_rate = marker_rate(r.hue, r.duration);
  r.saturation_rate = marker_rate(r.saturation, r.duration);
  r.value_rate = marker_rate(r.value, r.duration);
  fx_flare_compile(&r.flare_desc, &r.flare);
  HitBurstGroup& b = set->burst;
  emit_def_compile(&b.c);
  emit_def_compile(&b.d);
  b.total = marker_group_total(b.duration, &b.c, b.c_offset, &b.d, b.d_offset);
  b.width_rate = marker_rate(b.width, b.duration);
  b.hue_rate = marker_rate(b.hue, b.duration);
  b.saturation_rate = marker_rate(b.saturation, b.duration);
  b.value_rate = marker_rate(b.value, b.duration);
  b.sine = std::sin(b.angle);
  b.cosine = std::cos(b.angle);
  fx_flare_compile(&b.flare_desc, &b.flare);
  HitFlashGroup& f = set->flash;
  emit_def_compile(&f.e);
  emit_def_compile(&f.f);
  emit_def_compile(&f.g);
  emit_def_compile(&f.h);
  // With no flash time the inverse is 0, which keeps the draw's phase at 0 and the segment's width
  // at 0.
  set->inverse_flash_time = set->flash_time > 0.0f ? 1.0f / set->flash_time : 0.0f;
  // An upper bound, not an exact end: the longest group or particle life is added to the delay,
  // flash time and tail, because a flash particle can still be born at the end of its window. A
  // longest life of 0.8 with the template's times gives 0.8 + 0.15 + 0.3 + 0.05 = 1.3 s.
  f32 life = r.total > b.total ? r.total : b.total;
  for (const EmitterDef* d : {&f.e, &f.f, &f.g, &f.h}) {
    const f32 l = emit_def_max_life(d);
    if (l > life) life = l;
  }
  // A template with nothing in it (no life anywhere) stays 0: never drawn.
  set->total_life = life > 0.0f ? life + set->flash_time + set->flash_tail + set->start_delay : 0.0f;
}

void game_hit_effects_init() {
  marker_templates_build();
  const MarkerTemplates& t = g_marker_templates;
  for (u32 k = 0; k < kHitColours; ++k) {
    const i32 turn = kHitHueTurns[k];
    // 1.
    HitEffectSet& s = g_hit_effect_sets[k];
    HitEffectPair& p = g_hit_effect_pairs[k];
    EmitterDef& special = g_hit_special_defs[k];
    // Whole copies replace the last init's results. The turns below are additions, so they need
    // the fresh template values.
    s = t.set;
    p = t.pair;
    special = t.special;
    // 2. The colour matrix about the grey axis.
    const f32 a = static_cast<f32>(turn) * kMarkerDegrees;
    Vec4 sine{}, cosine{};
    math_sincos4(Vec4{a, a, a, a}, &sine, &cosine);
    const Mat34 m = math_colour_matrix(sine.x, cosine.x);
    // 3. Hues turned: every emitter but G; the special takes H's.
    for (EmitterDef* d :
         {&s.ring.a, &s.ring.b, &s.burst.c, &s.burst.d, &s.flash.e, &s.flash.f, &s.flash.h, &p.p, &p.q}) {
      marker_turn(d, a);
    }
    // H has just been turned, so the special takes the finished angle and must not be turned
    // again.
    emit_def_set_f32(&special, kEmitColourAngle, emit_def_f32(&s.flash.h, kEmitColourAngle));
    // The ramp ends are left unwrapped and the draw wraps the interpolated hue. For the turn of
    // -180 degrees the burst's hue runs from about -2.84 to -3.34; wrapping the end to 2.94 here
    // would send the ramp backwards through almost the whole wheel.
    s.ring.hue.start += a;
    s.ring.hue.end += a;
    s.burst.hue.start += a;
    s.burst.hue.end += a;
    marker_turn_rgb(s.ring.flare_desc.rgb, m);
    marker_turn_rgb(s.burst.flare_desc.rgb, m);
    // The remainder of a negative number is negative in C++, so 360 is added first: -120 becomes
    // 240, and 130 stays 130. Only the colour bytes are taken; the flash keeps the template's
    // alpha of 0xC0.
    const u32 wheel = game_palette_colour((turn + 360) % 360, 0, 1.0f) & 0x00FFFFFFu;
    s.flash.colour = (t.set.flash.colour & 0xFF000000u) | wheel;
    // 4.
    game_hit_effect_set_compile(&s);
    emit_def_compile(&p.p);
    emit_def_compile(&p.q);
    emit_def_compile(&special);
    // Seconds of life divided by seconds per step give steps: a life of 0.5 at 0.25 reaches 2
    // steps.
    p.trail_reach = p.time_scale > 0.0f ? emit_def_max_life(&p.q) / p.time_scale : 0.0f;
  }
  // Any colour's set would do, as they all copy the same times: 0.05 + 0.15 = 0.2 s.
  // play_marker_draw subtracts the approach from this, so the burst's time is 0 when the approach
  // is 0.2, and the flash closes as the approach reaches 0.
  g_hit_marker_lead = g_hit_effect_sets[0].start_delay + g_hit_effect_sets[0].flash_time;
}

// Evaluates the three groups at one moment. Each group has its own end time and each part in it a
// further test, so particles can go on after their group's glow line has ended. The result is a
// sum of successes: a refused item adds 0 and the rest are still tried.
u32 game_hit_effect_draw(u32 s, u32 slot, f32 position_offset, Vec4 time, const HitEffectSet* set,
                         const Mat34& marker, f32 scale, bool highlight, f32 strength) {
  const f32 t = time.x;
  // The negated comparisons also turn away a NaN time or life.
  if (!(set->total_life > 0.0f) || !(t < set->total_life)) return 0;
  ++g_hit_marker_counts.bursts;
  u32 queued = 0;
  // Each group draws its random words from its own base: the flash from s, the ring from h, the
  // burst from k. They are computed directly and not taken from a running generator, so a part
  // that is skipped does not change the look of the others.
  const u32 h = hit_seed_m4(s);
  const u32 k = hit_seed_m3(h);
  const Vec4 origin = marker_origin(marker);
  const Vec4 up = marker_axis(marker, 2);
  // 1. The flash group.
  const HitFlashGroup& f = set->flash;
  const f32 since = t - set->start_delay;
  if (since >= 0.0f) {
    const f32 o = since * set->inverse_flash_time;
    if (o <= 1.0f) {
      // Maps the phase from 0..1 to -1..1, so that 1 - q^4 opens from 0, stays broad and closes to
      // 0. At a quarter of the flash q = -0.5 and the factor is 1 - 0.0625 = 0.9375. With strength
      // 1 the template's beat scale of 2 doubles the width.
      const f32 q = 2.0f * o - 1.0f;
      const f32 q2 = q * q;
      const f32 width = f.width * (1.0f - q2 * q2) * (1.0f + (f.beat_scale - 1.0f) * strength);
      const Vec4 a = marker_along(origin, up, f.offset);
      const Vec4 b = marker_along(origin, up, f.offset + f.length);
      if (game_glow_segment_queue(play_marker_style_colour(f.colour, g_marker_colour_value), a, b, width, slot, f.key, f.state) != nullptr) {
        ++queued;
        ++g_hit_marker_counts.segments;
      }
    }
    // Past the flash itself the emitters still need this block, so it stands outside the phase
    // test; at exactly 0 there is no particle time yet.
    if (since > 0.0f) {
      const f32 end = set->flash_time + set->flash_tail;
      queued += marker_packet(&f.e, origin, hit_seed_m1(s), since, set->flash_time, set->flash_time, 1.0f, slot);
      // F stands in the marker's frame with its first two axes scaled: as
      // a point packet, at the marker.
      queued += marker_packet(&f.f, origin, hit_seed_m2(s), since, 0.0f, end, 1.0f, slot);
      queued += marker_packet(&f.g, origin, hit_seed_m3(s), since, 0.0f, end, 1.0f, slot);
      queued += marker_packet(&f.h, origin, hit_seed_m4(s), since, 0.0f, end, scale, slot);
    }
  }
  // 2. The ring group.
  const HitRingGroup& r = set->ring;
  if (t < r.total) {
    if (t <= r.duration) {
      // The strength blends from the plain width at 0 to beat_scale times the width at 1, here 1.5
      // times.
      const f32 width = (t * r.width_rate + r.width.start) * (1.0f + (r.beat_scale - 1.0f) * strength);
      const u32 colour =
          scene_hsv_to_argb(math_wrap_angle(t * r.hue_rate + r.hue.start), t * r.saturation_rate + r.saturation.start,
                            t * r.value_rate + r.value.start);
      // The angle depends on the seed alone, so the line keeps its angle for the whole burst while
      // width and colour change.
      const f32 spin = game_hit_spin_angle(hit_seed_m1(h));
      queued += marker_glow_line(colour, origin, width, slot, r.key, r.state, std::sin(spin), std::cos(spin), r.pull);
    }
    if (t <= emit_def_max_life(&r.a) + r.a_offset) {
      queued += marker_packet(&r.a, origin, hit_seed_m2(h), t, 0.0f, r.a_offset, 1.0f, slot);
    }
    if (t <= emit_def_max_life(&r.b) + r.b_offset) {
      queued += marker_packet(&r.b, origin, hit_seed_m3(h), t, 0.0f, r.b_offset, 1.0f, slot);
    }
    if (r.flare_at != nullptr &&
        fx_flare_draw(&r.flare, &r.flare_at->params, rend_layer(slot),
                      math_mat34_transform_point(marker, r.flare_at->point), time)) {
      ++queued;
      ++g_hit_marker_counts.flares;
    }
  }
  // 3. The burst group, its frame moved along the third axis.
  const HitBurstGroup& b = set->burst;
  if (t < b.total) {
    // Only this group uses the position offset; the flash and ring stay at the marker's origin.
    const Vec4 at = math_mat34_transform_point(marker, Vec4{0.0f, 0.0f, position_offset, 1.0f});
    if (t <= b.duration) {
      const f32 width = t * b.width_rate + b.width.start;
      // The template's saturation runs from 0.8 to 1.2 in 0.5 s, so it passes 1 at t = 0.25 and is
      // held there by the clamp. The ring's ramp stays inside 0 to 1 and goes in unclamped.
      const u32 colour = scene_hsv_to_argb(math_wrap_angle(t * b.hue_rate + b.hue.start),
                                           marker_clamp01(t * b.saturation_rate + b.saturation.start),
                                           t * b.value_rate + b.value.start);
      queued += marker_glow_line(colour, at, width, slot, b.key, b.state, b.sine, b.cosine, b.pull);
    }
    if (t <= emit_def_max_life(&b.c) + b.c_offset) {
      queued += marker_packet(&b.c, at, hit_seed_m1(k), t, 0.0f, b.c_offset, 1.0f, slot);
    }
    if (t <= emit_def_max_life(&b.d) + b.d_offset) {
      queued += marker_packet(&b.d, at, hit_seed_m2(k), t, 0.0f, b.d_offset, 1.0f, slot);
    }
    if (highlight && b.flare_at != nullptr) {
      const Vec4 p = b.flare_at->point;
      if (fx_flare_draw(&b.flare, &b.flare_at->params, rend_layer(slot),
                        math_mat34_transform_point(marker, Vec4{p.x, p.y, p.z + position_offset, 1.0f}), time)) {
        ++queued;
        ++g_hit_marker_counts.flares;
      }
    }
  }
  return queued;
}

// Queues one P packet for the stretch ahead, then a row of Q packets at multiples of d along the
// first axis. Distances are in steps; time_scale turns them into the seconds the emitters work in.
// A spacing that is not positive returns first, since d is a divisor below.
f32 game_hit_trail_draw(u32 seed, const Mat34& marker, u32 slot, const HitEffectPair* pair, f32 a, f32 d,
                        f32 strength) {
  if (!(d > 0.0f)) return 0.0f;
  // 1.
  const f32 e = std::ceil(80.0f / d);
  const f32 h = d * e;
  const f32 f = pair->time_scale;
  const f32 l = f * a;
  const Vec4 origin = marker_origin(marker);
  const Vec4 dir = marker_axis(marker, 0);
  // 2.
  f32 fade = 0.0f;
  if (l > 0.0f) {
    ++g_hit_marker_counts.trails;
    // Full until fade_time seconds before the far end, then linear to 0. With h = 80 and scale
    // 0.25 the end is at 20 s, so a = 79 gives (20 - 19.75) / 0.5 = 0.5, and a at or above 80
    // gives 0. A fade_time of 0 means no fade.
    fade = pair->fade_time > 0.0f ? marker_clamp01((f * h - l) / pair->fade_time) : 1.0f;
    EmitPacket* p = emit_packet_begin_xform(origin, marker_along(origin, dir, h), &pair->p, seed, 2, 0xFFFFFFFFu, l, l);
    if (p != nullptr) {
      p->strength = strength * fade;
      emit_packet_submit(p, static_cast<i32>(slot));
      ++g_hit_marker_counts.packets;
    }
  }
  // 3. The points the marker has passed.
  const f32 reach = std::ceil((a + pair->trail_reach) / d) + 1.0f;
  const f32 count = reach < e ? reach : e;
  const f32 first_f = std::floor(a / d);
  const f32 first = first_f > 1.0f ? first_f : 1.0f;
  // Point i gets the seed mapped i times, so its look is tied to its index and does not change as
  // the marker moves and other points come or go.
  u32 w = seed;
  for (i32 i = 0; static_cast<f32>(i) < count; ++i) {
    const f32 x = static_cast<f32>(i) * d;
    // A point passed so long ago that its window is over shows nothing:
    // no packet (the seed still steps).
    if (static_cast<f32>(i) >= first && a - x < 0.0f && emit_packet_shows(&pair->q, (x - a) * f, 0.0f, pair->window)) {
      const Vec4 at = marker_along(origin, dir, x);
      EmitPacket* p = emit_packet_begin_xform(at, marker_along(at, dir, d), &pair->q, w, 2, 0xFFFFFFFFu,
                                              (x - a) * f, (x - a) * f);
      if (p != nullptr) {
        p->window_end = pair->window;
        p->strength = strength;
        emit_packet_submit(p, static_cast<i32>(slot));
        ++g_hit_marker_counts.packets;
      }
    }
    w = hit_seed_m1(w);
  }
  // 4.
  return fade;
}

// ---- The hit list's markers ----------------------------------------------------------------------

// The particle draw reports every packet it drew: the markers', the lane
// beam's, the ship's, the level modes', the opening credits' and the map's
// count theirs.
void play_packet_drawn(const EmitPacketNode* packet) {
  play_marker_packet_drawn(packet);
  play_show_packet_drawn(packet);
  play_ship_packet_drawn(packet);
  mode_effect_packet_drawn(packet);
  credits_open_packet_drawn(packet);
  chmap_packet_drawn(packet);
}

// Prepares the templates, empties the range table and installs the drawn hook. It does not fill
// the colour sets; that is left to game_hit_effects_init.
void play_markers_setup() {
  plat::calllog_record("play_markers_setup");
  marker_templates_build();
  g_marker_draw_ranges = MarkerDrawRanges{};
  fx_render_drawn_hook_set(play_packet_drawn);
}

void play_marker_range_add(const u8* from, const u8* to) {
  if (!g_marker_draw_ranges.add(from, to, g_frame.frame_counter)) ++g_hit_marker_counts.ranges_refused;
}

// Counts when the table's report returns true for the packet; packets queued by other effects come
// through here too, since play_packet_drawn passes each one on.
void play_marker_packet_drawn(const EmitPacketNode* packet) {
  if (g_marker_draw_ranges.report(packet, g_frame.frame_counter)) ++g_hit_marker_counts.drawn;
}

void play_markers_style(f32 ramp, f32 beat_countdown) {
  plat::calllog_record("play_markers_style");
  MarkerStyle& s = g_marker_style;
  s.ramp = marker_clamp01(ramp);
  s.beat = marker_clamp01(beat_countdown);
  // A ramp of 1 with the countdown at 0 gives 0.5, and 0.5 with 0.5 gives 0.875. Clamping both
  // inputs first keeps the value between 0.5 and 1.
  s.value = 1.0f - 0.5f * s.ramp * (1.0f - s.beat);
}

u32 play_marker_style_colour(u32 argb, f32 v) {
  // Written as a negation so that a NaN, like 1 and above, leaves the colour unchanged.
  if (!(v < 1.0f)) return argb;
  const f32 k = v > 0.0f ? v : 0.0f;
  u32 out = argb & 0xFF000000u;
  for (u32 shift = 0; shift < 24; shift += 8) {
    // Adding 0.5 before the cast, which truncates, rounds to nearest: 255 * 0.5 + 0.5 = 128, so
    // 0xC0FFFFFF at 0.5 becomes 0xC0808080. As k is below 1 here, a channel cannot run over into
    // the next byte.
    const f32 c = static_cast<f32>((argb >> shift) & 0xFFu) * k + 0.5f;
    out |= (static_cast<u32>(c) & 0xFFu) << shift;
  }
  return out;
}

// Draws either the burst or the trail, chosen by hit. The burst takes its time from the entry's
// approach and ignores fade, while the trail takes its distance from depth.
void play_marker_draw(u32 player, const EventEntry& entry, f32 depth, bool hit, f32 fade) {
  plat::calllog_record("play_marker_draw");
  LaneColourAssist assist = play_colour_assist();
  const u32 lane = entry.lane < 0 ? 0u : static_cast<u32>(entry.lane);
  // The remainder keeps the index inside the five sets whatever the remap returns.
  const u32 k = lane_colour_remap(0, lane, &assist) % kHitColours;
  // The marker's frame: the first axis one step of depth along the
  // approach, the second one lane across, the third out of the play plane.
  const Vec4 o = play_field_view_position(player, depth, static_cast<f32>(lane));
  const Vec4 ahead = play_field_view_position(player, depth + 1.0f, static_cast<f32>(lane));
  const Vec4 across = play_field_view_position(player, depth, static_cast<f32>(lane) + 1.0f);
  Mat34 m;
  // The columns are differences of field positions and keep their lengths, so one unit along the
  // first axis is one step of depth. The trail relies on this when it multiplies the axis by
  // distances in steps.
  m.r[0] = Vec4{ahead.x - o.x, across.x - o.x, 0.0f, o.x};
  m.r[1] = Vec4{ahead.y - o.y, across.y - o.y, 0.0f, o.y};
  m.r[2] = Vec4{ahead.z - o.z, across.z - o.z, 1.0f, o.z};
  const f32 strength = g_play_render.effect_strength[0];
  // The styling: glow colours and packet strengths.
  const f32 value = g_marker_style.value;
  // Has to be read before anything is queued, or the marker's first packets would fall outside its
  // range.
  const u8* const from = g_command_arena.cursor;
  u32 queued = 0;
  if (hit) {
    const f32 t = g_hit_marker_lead - entry.approach;
    // Handed over through the file's variable because game_hit_effect_draw has no parameter for
    // it. It is put back to 1 right after, so that a direct call of that function draws unstyled.
    // It dims the glow lines and the segment; on the approach side the value scales the packet
    // strengths.
    g_marker_colour_value = value;
    queued = game_hit_effect_draw(entry.seed, kMarkerSlot, 0.0f, Vec4{t, t, t, t}, &g_hit_effect_sets[k], m, 1.0f,
                                  strength > 0.0f, strength);
    g_marker_colour_value = 1.0f;
  } else {
    // The trail returns its fade and not a number of items, so the queued packets are found from
    // the counter's difference, which also takes in the special's packet.
    const u32 packets = g_hit_marker_counts.packets;
    game_hit_trail_draw(entry.seed, m, kMarkerSlot, &g_hit_effect_pairs[k], depth, kMarkerTrailSpacing, fade * value);
    // The special's packet uses the approach itself as its time, and its strength follows the
    // effect, not the trail's fade.
    if (strength > 0.0f) {
      marker_packet(&g_hit_special_defs[k], o, hit_seed_m1(entry.seed), entry.approach, 0.0f, 1.0f, strength * value,
                    kMarkerSlot);
    }
    queued = g_hit_marker_counts.packets - packets;
  }
  // A marker that queued nothing takes no place in the range table and is not counted.
  if (queued != 0) {
    ++g_hit_marker_counts.markers;
    play_marker_range_add(from, g_command_arena.cursor);
    if (value < 1.0f) ++g_hit_marker_counts.styled;
  }
}
