/*
 * Ties hit bursts, score popups and the lane beam to the song position in chart steps, so that
 * they still look right when time runs backwards. Burst particles age by frame time and then are
 * gone, so a ring of past bursts lets a rewind emit them again. Popups and the beam are worked out
 * afresh from the position at each draw; their updates trim the popup list and steer the beam's
 * cue. The updates take the position as x, while the draws read play_visual_song_position. Step
 * rate and direction come from g_play, and the beam's draw needs the level its update stored. The
 * last part builds two render pools and counts their queued items.
 */
#include "game/play/colour_sections.h"
#include "game/play/play_visuals.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/gfx/device.h"
#include "engine/render/render.h"
#include "engine/ui/text_glyph.h"
#include "game/common/colours.h"
#include "game/play/chart_shared.h"
#include "game/play/game_module.h"
#include "game/play/play_timeline.h"
#include "game/play/play_show.h"
#include "game/play/play_view.h"
#include "game/play/song_play.h"
#include "platform/common/calllog.h"

PopupTextLog g_popup_texts = {};
BeamDraw g_beam_draw = {};
u32 g_beam_frames = 0;
HitBurstCounts g_hit_burst_counts = {};
PlayRenderPools g_play_pools = {};

namespace {

// Burst particle look: streak width and the sets' alphas and colours.
constexpr f32 kStreakWidth = 0.35f;
constexpr f32 kAlphaA = 0.8f;
constexpr f32 kAlphaB = 0.6f;
constexpr u32 kColourA = 0xFFFFFFu;
constexpr u32 kColourB[2] = {0xFFA040u, 0x40A0FFu};  // by the burst's flag
constexpr u8 kBurstLayer = 12;
// Built-in vertex format 9 (float3 position, byte4 colour): the streak
// vertex, 16 bytes; the item path sizes the generator's room by it.
constexpr u32 kStreakFormat = 9;
constexpr u32 kFormatShift = 11;
constexpr u16 kMaterialA = 1;
constexpr u16 kMaterialB = 2;

// The popups' ranges and size factor.
constexpr f32 kTwoPow33 = 1.0f / 8589934592.0f;
constexpr f32 kPopupSizeFactor = 12.0f;
constexpr f32 kPopupSizeBase = 36.0f;
// The rise direction of the render view, in camera space.

// Lane colours 0-4: their hue turns.
constexpr i32 kLaneHueTurn[5] = {130, -120, -180, 0, -150};

// The beam: anchor and end depths, the beat flash, the effect's step rate.
constexpr f32 kBeamAnchorDepth = -2.2f;
constexpr f32 kBeamEndDepth = 0.1f;
constexpr f32 kBeamRise = 4.0f;  // steps of the fade-in
constexpr f32 kBeamFlashScale = 3.68f;
constexpr i32 kBeamHue = 234;
constexpr f32 kBeamFlashBrightness = 0.7f;
constexpr f32 kBeamEffectMinTime = 1.0f / 65536.0f;
// Widths and brightness of the four layers, core outwards.
constexpr f32 kBeamLayerWidth[4] = {0.12f, 0.3f, 0.6f, 1.1f};
constexpr f32 kBeamLayerAlpha[4] = {1.0f, 0.6f, 0.3f, 0.12f};

// Two separate states: this one gates burst replay, popup removal and the beam cue's direction,
// while run_back_now only hides the popups.
bool backwards_now() { return (g_play.direction_flags & kDirBackNow) != 0; }
bool run_back_now() { return (g_play.play_flags & kPlayRunBack) != 0; }

// Turns an age order (0 the oldest) into a ring slot. An append passes i equal to the count, which
// is the first free slot, so the ring must have room by then.
HitBurst& burst_at(HitFxLog* l, u32 i) { return l->entries[(l->head + i) % kHitBursts]; }

// The view point of a burst's lane and depth fractions.
void burst_view_point(const HitFxLog* l, f32 lane, f32 depth, f32* out) {
  // Fractions 0 to 1 span the field from centre - half to centre + half on each axis. half[1] is
  // negative, so lane fraction 0 lands at the larger y. A log without an owner, or with a player
  // above 1, uses player 0's centre.
  const PlayView& v = g_play_view;
  const u32 player = l->back != nullptr && l->back->player < 2 ? l->back->player : 0;
  out[0] = v.centre[player][0] + (2.0f * depth - 1.0f) * v.half[0];
  out[1] = v.centre[player][1] + (2.0f * lane - 1.0f) * v.half[1];
  out[2] = 0.0f;
}

void spawn_particles(HitFxLog* l, const f32* position, u8 flag) {
  // Each set is tried by itself: when one gives no record, the other still gets its particle.
  if (u8* a = particle_set_emit(&l->sets[0])) {
    auto* p = reinterpret_cast<BurstParticleA*>(a);
    p->age = 1.0f;
    std::memcpy(p->offset, position, sizeof(p->offset));
  }
  if (u8* b = particle_set_emit(&l->sets[1])) {
    auto* p = reinterpret_cast<BurstParticleB*>(b);
    p->age = 1.0f;
    std::memcpy(p->offset, position, sizeof(p->offset));
    p->flag = flag;
  }
}

// The two sets differ only in record size, material and callbacks. The stride and the vertex
// format must both describe StreakVertex, so a change to that struct has to be made in both.
ParticleSetDef burst_def(u16 size, u16 material, ParticleUpdateFn update, ParticleDrawFn draw) {
  ParticleSetDef d{};
  d.record_size = size;
  d.material = material;
  d.layer = kBurstLayer;
  d.vertex_stride = sizeof(StreakVertex);
  d.node_a = D3DPT_TRIANGLELIST;
  d.node_b = kStreakFormat << kFormatShift;
  d.update = update;
  d.draw = draw;
  return d;
}

bool age_particle(u8* record, f32 dt) {
  // Reads the record's first four bytes as the age, which lets one function serve both sets; age
  // must therefore stay the first member of BurstParticleA and BurstParticleB. The result turns
  // false once the age drops below zero.
  f32 age = 0.0f;
  std::memcpy(&age, record, sizeof(age));
  age -= dt;
  std::memcpy(record, &age, sizeof(age));
  return age >= 0.0f;
}

// A streak from the offset along the view direction (+z), 2 - age long,
// its width and alpha scaled by the age.
u32 streak(u8* out, u32 room, const f32* offset, f32 age, f32 alpha, u32 rgb) {
  // Writes a whole streak or nothing, so the buffer never ends in half a quad.
  if (room < kStreakVertices) return 0;
  // The clamp keeps the alpha byte within 0 to 255 and the width from going negative. At age 0.5
  // with alpha 0.8 the streak is 0.175 wide, 1.5 long and has alpha 102; with age it grows longer,
  // thinner and fainter.
  const f32 a = age < 0.0f ? 0.0f : (age > 1.0f ? 1.0f : age);
  const f32 half = 0.5f * kStreakWidth * a;
  const f32 length = 2.0f - a;
  const u32 colour = static_cast<u32>(alpha * a * 255.0f) << 24 | rgb;
  const f32 x = offset[0], y = offset[1], z = offset[2];
  const StreakVertex c[4] = {{x - half, y, z, colour},
                             {x + half, y, z, colour},
                             {x + half, y, z + length, colour},
                             {x - half, y, z + length, colour}};
  const StreakVertex v[kStreakVertices] = {c[0], c[1], c[2], c[0], c[2], c[3]};
  std::memcpy(out, v, sizeof(v));
  return kStreakVertices;
}

f32 frac(f32 x) { return x - std::floor(x); }

// The text handed to the text layer, kept in the log of the newest, and
// queued at its screen point.
void popup_text_draw(const char* text, f32 size, u32 colour, f32 angle_u, f32 angle_v, Vec4 anchor) {
  // The slot is picked before the count goes up, so the count runs on over all texts while the
  // newest 16 stay in the ring. The text is cut to the slot's 24 bytes, and that copy is the one
  // drawn.
  PopupText& t = g_popup_texts.entries[g_popup_texts.count % kPopupTextLog];
  std::snprintf(t.text, sizeof(t.text), "%s", text);
  t.size = size;
  t.colour = colour;
  t.angle_u = angle_u;
  t.angle_v = angle_v;
  t.anchor = anchor;
  ++g_popup_texts.count;
  // The text spins about its anchor (the centre of its layout box): the
  // first angle turns it in the screen's plane, the second about its
  // upright axis.
  text_glyph_turn_set(text_glyph_angle(angle_u), text_glyph_angle(angle_v));
  const u32 items = play_show_text(t.text, static_cast<u32>(std::strlen(t.text)), anchor, size, colour, -1);
  // The turn is shared state of the text layer; without this reset, text drawn later would be
  // turned as well.
  text_glyph_turn_set(0, 0);
  if (items > 0) {
    ++g_play_show.popups_drawn;
    g_play_show.popup_items += items;
  }
}


// Multiplies a 4x4 by a 3x4 whose missing bottom row is taken as 0, 0, 0, 1. col holds b's
// columns, so each result element is a row of a times a column of b.
Mat44 mul44(const Mat44& a, const Mat34& b) {
  Mat44 out{};
  for (u32 i = 0; i < 4; ++i) {
    const f32 r[4] = {a.r[i].x, a.r[i].y, a.r[i].z, a.r[i].w};
    const f32 col[4][4] = {{b.r[0].x, b.r[1].x, b.r[2].x, 0.0f},
                           {b.r[0].y, b.r[1].y, b.r[2].y, 0.0f},
                           {b.r[0].z, b.r[1].z, b.r[2].z, 0.0f},
                           {b.r[0].w, b.r[1].w, b.r[2].w, 1.0f}};
    f32 o[4];
    for (u32 j = 0; j < 4; ++j) o[j] = r[0] * col[j][0] + r[1] * col[j][1] + r[2] * col[j][2] + r[3] * col[j][3];
    out.r[i] = Vec4{o[0], o[1], o[2], o[3]};
  }
  return out;
}

}  // namespace

// ---- Hit bursts ------------------------------------------------------------------------------

bool play_burst_update_a(u8* record, f32 dt, const void*) { return age_particle(record, dt); }
bool play_burst_update_b(u8* record, f32 dt, const void*) { return age_particle(record, dt); }

u32 play_burst_draw_a(u8* out, u32 room, const u8* record, const void*) {
  BurstParticleA p;
  std::memcpy(&p, record, sizeof(p));
  return streak(out, room, p.offset, p.age, kAlphaA, kColourA);
}

u32 play_burst_draw_b(u8* out, u32 room, const u8* record, const void*) {
  BurstParticleB p;
  std::memcpy(&p, record, sizeof(p));
  return streak(out, room, p.offset, p.age, kAlphaB, kColourB[p.flag != 0 ? 1 : 0]);
}

void play_hit_fx_init(SongPlay* sp, HitFxLog* l) {
  plat::calllog_record("play_hit_fx_init");
  // Sets still registered must be released before the log is overwritten, since the assignment
  // wipes their state. This reads l->sets, so the log must hold valid or zeroed memory even at the
  // first call.
  for (ParticleSet& s : l->sets) {
    if (s.state == kParticleSetRegistered) particle_set_release(&s);
  }
  *l = HitFxLog{};
  l->back = sp;
  particle_set_register(&l->sets[0], burst_def(sizeof(BurstParticleA), kMaterialA, play_burst_update_a,
                                               play_burst_draw_a));
  particle_set_register(&l->sets[1], burst_def(sizeof(BurstParticleB), kMaterialB, play_burst_update_b,
                                               play_burst_draw_b));
  const f32 life = kBurstLifeFramesA > kBurstLifeFramesB ? kBurstLifeFramesA : kBurstLifeFramesB;
  // Turns the longer particle life into chart steps: 60 frames at 8 steps per second give a margin
  // of 8. The step rate must be set before this call, as the margin is not worked out again later.
  l->margin = g_play.steps_per_second * life / 60.0f;
  // May give null when the arena is full; adding then only counts, and replay does nothing.
  l->entries = static_cast<HitBurst*>(mem_up_try(&g_arena, sizeof(HitBurst) * kHitBursts, 16));
  particle_set_clear(&l->sets[0]);
  particle_set_clear(&l->sets[1]);
}

void play_hit_fx_add(HitFxLog* l, f32 lane, f32 depth, f32 time, u32 flag) {
  plat::calllog_record("play_hit_fx_add");
  l->last_lane = lane;
  l->last_depth = depth;
  l->last_time = time;
  ++l->logged;
  ++g_hit_burst_counts.logged;
  if (l->entries == nullptr) {
    // Not bound to a song play: only counted.
    if (l->count < kHitBursts) ++l->count;
    return;
  }
  f32 position[3];
  burst_view_point(l, lane, depth, position);
  spawn_particles(l, position, static_cast<u8>(flag));
  if (l->back != nullptr) play_timeline_play_cue_now(&l->back->timeline, position, kBurstCueRow, 1.0f, 255);
  // Frees the oldest slot before appending. With head 0 and 1024 kept, head becomes 1 and the
  // count 1023, so the new burst goes to slot (1 + 1023) % 1024 = 0, the one just given up.
  if (l->count == kHitBursts) {
    l->head = (l->head + 1) % kHitBursts;
    --l->count;
    ++l->dropped;
    ++g_hit_burst_counts.dropped;
  }
  HitBurst& b = burst_at(l, l->count++);
  b = HitBurst{{position[0], position[1], position[2]}, time, static_cast<u8>(flag), {0, 0, 0}};
}

// Relies on the ring being in time order, which holds as long as bursts are added with rising
// times. It walks from the newest back and stops at the first burst whose visible span ended
// before x.
void play_hit_fx_replay(HitFxLog* l, f32 x) {
  plat::calllog_record("play_hit_fx_replay");
  if (!backwards_now() || l->entries == nullptr) return;
  const f32 last = g_play.clock.last_position;
  for (u32 i = l->count; i > 0; --i) {
    const HitBurst& b = burst_at(l, i - 1);
    if (b.time + l->margin < x) break;
    // Emits a burst only in the step that crosses the end of its visible span, so it appears once
    // per pass. With margin 8, a burst at 100 ends at 108: moving back from 108.5 to 107.9 spawns
    // it, and the next step, with last at 107.9, does not.
    if (b.time + l->margin < last) {
      spawn_particles(l, b.position, b.flag);
      ++l->respawned;
      ++g_hit_burst_counts.replayed;
    }
  }
  while (l->count > 0 && burst_at(l, l->count - 1).time > x) --l->count;
}

// Empties the ring and the particles but keeps the sets registered and the storage, so adding can
// go on at once; play_hit_fx_end also releases the sets.
void play_hit_fx_reset(HitFxLog* l) {
  plat::calllog_record("play_hit_fx_reset");
  particle_set_clear(&l->sets[0]);
  particle_set_clear(&l->sets[1]);
  l->count = 0;
  l->head = 0;
}

void play_hit_fx_end(HitFxLog* l) {
  plat::calllog_record("play_hit_fx_end");
  for (ParticleSet& s : l->sets) {
    if (s.state == kParticleSetRegistered) particle_set_release(&s);
  }
  l->count = 0;
  l->head = 0;
}

const HitBurst* play_hit_fx_burst(const HitFxLog* l, u32 i) {
  return l->entries != nullptr && i < l->count ? &l->entries[(l->head + i) % kHitBursts] : nullptr;
}

// ---- Popups -----------------------------------------------------------------------------------

Vec4 play_popup_draws(u32 r) {
  const u32 x1 = r * 1664525u + 1013904223u;
  const u32 x2 = x1 * 1664525u + 1013904223u;
  // The state depends on r alone, so one word always gives the same four draws. Scaling a 32-bit
  // word by 2^-33 gives 0 to 0.5: a word of 0x80000000 gives 0.25, hence a start of 0.75, a rise
  // of 1.25 and a spin of 0.875.
  RandState state{x1 + 271534211u, x2 + 437686853u, x2 * 1664525u + 1706038883u};
  u32 w[4];
  rand_fill_u32(w, &state, 4);
  return Vec4{0.5f + static_cast<f32>(w[0]) * kTwoPow33, 1.0f + static_cast<f32>(w[1]) * kTwoPow33,
              0.5f + static_cast<f32>(w[2]) * 1.5f * kTwoPow33, 0.5f + static_cast<f32>(w[3]) * 1.5f * kTwoPow33};
}

void play_popups_reset(PopupList* p) {
  plat::calllog_record("play_popups_reset");
  p->count = 0;
}

void play_popup_spawn(PopupList* p, const f32* position3, i32 amount, i32 multiplier, i32 lane, f32 time, u32 style) {
  plat::calllog_record("play_popup_spawn");
  p->last_amount = amount;
  p->last_multiplier = multiplier;
  p->last_lane = lane;
  p->last_style = style;
  p->last_time = time;
  // Takes exactly one word from the frame's shared random stream per popup, whether or not the
  // list is full.
  const Vec4 d = play_popup_draws(rand_next_u32(&g_frame.random));
  if (p->count == kPopups) {
    std::memmove(&p->entries[0], &p->entries[1], sizeof(Popup) * (kPopups - 1));
    --p->count;
    ++p->dropped;
  }
  // Keeps the list in time order, which the update and the draw need for their early exits. Equal
  // times keep their spawn order: a new 12 put into 10, 12, 15 goes between 12 and 15.
  u32 at = p->count;
  while (at > 0 && p->entries[at - 1].time > time) --at;
  if (at < p->count) std::memmove(&p->entries[at + 1], &p->entries[at], sizeof(Popup) * (p->count - at));
  Popup& e = p->entries[at];
  e = Popup{};
  if (position3 != nullptr) std::memcpy(e.position, position3, sizeof(e.position));
  e.start = d.x;
  e.rise = d.y;
  e.spin_u = d.z;
  e.spin_v = d.w;
  e.time = time;
  // Half a second in chart steps, fixed at the step rate of the spawn.
  e.life = 0.5f * g_play.steps_per_second;
  // Clamped before narrowing, so that an amount or multiplier outside its field's range sticks at
  // the limit and does not wrap.
  e.amount = static_cast<u16>(amount < 0 ? 0 : (amount > kPopupAmountMax ? kPopupAmountMax : amount));
  e.multiplier = static_cast<u8>(multiplier < 0 ? 0 : (multiplier > 255 ? 255 : multiplier));
  e.lane = static_cast<u8>(lane < 0 ? 0 : (lane > 255 ? 255 : lane));
  e.style = static_cast<u8>(style > 255 ? 255 : style);
  ++p->count;
  ++p->spawned;
}

void play_popups_update(PopupList* p, f32 x) {
  plat::calllog_record("play_popups_update");
  // Running forwards, nothing is removed: expired popups stay in the list, since a rewind can show
  // them again. Running backwards, those that begin after x are taken off the end until one that
  // had already begun is met.
  if (!backwards_now()) return;
  while (p->count > 0) {
    const Popup& e = p->entries[p->count - 1];
    if (x >= e.time + e.life || e.time <= x) break;
    --p->count;
  }
}

u32 play_lane_colour(u32 colour) {
  if (colour > 4) return 0xFFFFFFu;
  // The remainder keeps the sign of a negative turn, so a full circle is added to get a valid
  // index: -120 becomes 240 and -150 becomes 210.
  i32 hue = kLaneHueTurn[colour] % 360;
  if (hue < 0) hue += 360;
  return kHueWheel[hue] & 0xFFFFFFu;
}

void play_popups_draw(PopupList* p) {
  plat::calllog_record("play_popups_draw");
  if (run_back_now() || g_play.play_kind == kPlayKindNone) return;
  const f32 h = play_visual_song_position();
  const f32 half_life = 0.5f * g_play.steps_per_second;
  const Mat44& projection = g_view_camera.camera.projection;
  // The rise direction: the render view matrix's up row.
  const Vec4 up = g_view_camera.camera.view.r[1];
  const LaneColourAssist assist = play_colour_assist();
  const char* prefix = game_option_enabled(5) ? "Le " : "";
  for (u32 i = p->count; i > 0; --i) {
    const Popup& e = p->entries[i - 1];
    // From the newest back, the first popup that is over ends the loop, as the older ones ended
    // earlier still. Those yet to begin are only skipped by the next test, because older ones
    // behind them may be showing.
    if (e.time + half_life <= h) break;
    if (h < e.time || h >= e.time + e.life || e.life <= 0.0f) continue;
    const f32 f = (h - e.time) / e.life;
    // Camera space, risen along the render view's up axis, then projected.
    Vec4 c = math_mat34_transform_point(g_scene_camera.view, Vec4{e.position[0], e.position[1], e.position[2], 1.0f});
    // The rise runs from start to start + rise over the popup's life. It is added after the
    // transform to camera space, so the text moves up the view whichever way the camera is turned.
    const f32 rise = f * e.rise + e.start;
    c = Vec4{c.x + rise * up.x, c.y + rise * up.y, c.z + rise * up.z, 1.0f};
    f32 clip[4];
    for (u32 k = 0; k < 4; ++k) {
      const Vec4& r = projection.r[k];
      clip[k] = r.x * c.x + r.y * c.y + r.z * c.z + r.w;
    }
    // A point at or behind the eye has no valid projection. The negated form of this test and the
    // next also rejects NaN.
    if (!(clip[3] > 0.0f)) continue;
    const f32 sx = clip[0] / clip[3];
    const f32 sy = clip[1] / clip[3];
    if (!(sx >= -1.0f && sx <= 1.0f && sy >= -1.0f && sy <= 1.0f)) continue;
    char text[24];
    if (e.multiplier < 2) {
      std::snprintf(text, sizeof(text), "%s%i", prefix, static_cast<int>(e.amount));
    } else {
      // The byte D7 is the multiplication sign in Latin-1. The longest text, with the prefix,
      // 65535 and 255, takes 12 characters and fits the buffer.
      std::snprintf(text, sizeof(text), "%s%i\xD7%i", prefix, static_cast<int>(e.amount), static_cast<int>(e.multiplier));
    }
    const u32 lane = e.style == kPopupStyleRaw ? e.lane : lane_colour_remap(e.style, e.lane, &assist);
    // Fades from 255 at the start to 0 at the end; halfway it is 127. The size meanwhile grows
    // from 36 towards 48.
    const u32 alpha = static_cast<u32>((1.0f - f) * 255.9f);
    // The angles follow from the steps since the start, not from a running sum, so the spin
    // unwinds by itself when time runs back.
    const f32 turned = h - e.time;
    popup_text_draw(text, kPopupSizeFactor * f + kPopupSizeBase, alpha << 24 | play_lane_colour(lane), e.spin_u * turned,
                    e.spin_v * turned, Vec4{sx, sy, clip[2] / clip[3], 1.0f});
    ++p->drawn;
  }
}

// ---- Lane beam ----------------------------------------------------------------------------------

void play_beam_update(LaneBeam* beam, f32 x) {
  plat::calllog_record("play_beam_update");
  const f32 v = x;
  // The beam lives from start up to one step past end, the last step being its fade-out. Outside
  // that span the cue is stopped and level keeps its last value.
  if (!(beam->start <= v && v < beam->end + 1.0f)) {
    if (beam->cue != 0) cue_stop_handle(beam->cue);
    beam->cue = 0;
    return;
  }
  const bool after = v > beam->end;
  f32 level = 1.0f;
  // Rises over the first 4 steps: 1 step in, the level is 0.25. Past the end the fade-out replaces
  // this value: a quarter step after end gives 0.75.
  if (v - beam->start < kBeamRise) level = (v - beam->start) / kBeamRise;
  if (after) level = 1.0f - (v - beam->end);
  beam->level = level;
  const i32 direction = backwards_now() ? 1 : 0;
  // A cue whose instance is gone, or which plays in the wrong direction, is dropped here so that
  // the block below starts a fresh one in the same update.
  if (beam->cue != 0 && (cue_instance(beam->cue) == nullptr || beam->direction != direction)) {
    cue_stop_handle(beam->cue);
    beam->cue = 0;
  }
  if (beam->cue == 0) {
    const CueParams params{static_cast<u8>(direction != 0 ? kCueAlternate : 0), 255, 0.0f, 0};
    beam->cue = cue_play_row(params, kBeamCueRow);
    beam->direction = direction;
    if (CueInstance* in = cue_instance(beam->cue)) in->rate = beam->pitch_ratio;
  }
  // No cue could be started; the handle stays 0, so the next update tries again.
  if (beam->cue == 0) return;
  // The sound starts at full volume and follows the level only in the fade-out; the fade-in is for
  // the picture alone.
  cue_set_row_volume(beam->cue, kBeamCueRow, after ? level : 1.0f);
  cue_keep_alive(beam->cue);
}

void play_beam_draw(LaneBeam* beam) {
  plat::calllog_record("play_beam_draw");
  const f32 v = play_visual_song_position();
  if (!(beam->start <= v && v < beam->end + 1.0f)) return;
  // Stands in for a step rate of zero, as this divides below.
  const f32 sps = g_play.steps_per_second > 0.0f ? g_play.steps_per_second : 1.0f;
  const f32 t = (v - beam->start) / sps;
  const SongPlay* sp = beam->back;
  const u32 player = sp != nullptr ? sp->player : 0;
  const f32 lane = sp != nullptr ? sp->ship.lane_position : 0.0f;
  // Maps two points in one call: depths -2.2 and 0.1 on the ship's lane. The result holds the
  // anchor in x, y and the far end in z, w.
  const Vec4 ends = rend_layout_to_screen(player, Vec4{kBeamAnchorDepth, kBeamEndDepth, 0.0f, 0.0f},
                                          Vec4{lane, lane, 0.0f, 0.0f});
  BeamDraw& d = g_beam_draw;
  d = BeamDraw{};
  d.anchor = Vec4{ends.x, ends.y, 0.0f, 1.0f};
  const f32 dx = ends.z - ends.x;
  const f32 dy = ends.w - ends.y;
  d.length = std::sqrt(dx * dx + dy * dy);
  d.t = t;
  d.level = beam->level;
  // Facing the camera: the layers lie in the view plane, the beam's axis
  // along the view's horizontal.
  for (u32 k = 0; k < 4; ++k) {
    BeamItem& item = d.layers[k];
    const f32 w = kBeamLayerWidth[k];
    // Scales the layer's x by the beam length and its y by the layer's width, then moves it to the
    // anchor. The layers differ only in width, alpha and index.
    item.matrix.r[0] = Vec4{d.length, 0.0f, 0.0f, d.anchor.x};
    item.matrix.r[1] = Vec4{0.0f, w, 0.0f, d.anchor.y};
    item.matrix.r[2] = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
    const f32 a = kBeamLayerAlpha[k] * beam->level;
    item.params[0] = Vec4{a, a, a, a};
    item.params[1] = Vec4{t, beam->level, d.length, static_cast<f32>(k)};
    item.params[2] = Vec4{w, kBeamLayerAlpha[k], frac(t), 0.0f};
  }
  const PlayView& view = g_play_view;
  const f32 span = view.near_extent + view.far_extent + 4.0f;
  // The share of the view's width from its left edge, at depth -(B + 4), to the beam's end at
  // depth 0.1. With A 24 and B 8 it is 12.1 / 36, about 0.336.
  const f32 fraction = span > 0.0f ? (view.near_extent + 4.1f) / span : 0.0f;
  const f32 beat = g_play.steps_per_beat > 0.0f ? g_play.steps_per_beat : 1.0f;
  // Flashes in the first quarter of each beat: with 4 steps per beat, during the first step.
  if (frac(v / beat) < 0.25f) {
    d.flash = 1;
    d.flash_size = kBeamFlashScale * fraction * d.length;
    d.flash_colour = game_palette_colour(kBeamHue, 255, kBeamFlashBrightness * beam->level);
  }
  d.effect_end = -1.0f;
  if (t >= kBeamEffectMinTime) {
    d.effect = 1;
    d.effect_seed = beam->seed;
    if (v <= beam->end) {
      d.effect_time = t;
    } else {
      // Past the end, the time runs on without a jump from the beam's full length in seconds, and
      // effect_end tells the effect when the beam stopped. While the beam runs, effect_end stays
      // -1.
      const f32 seconds = (beam->end - beam->start) / sps;
      d.effect_time = seconds + (v - beam->end) / sps;
      d.effect_end = seconds;
    }
  }
  play_show_beam(d);
  ++g_beam_frames;
}

BeamConstants play_beam_constants(const Mat44& view, const BeamItem& item) {
  const Mat44 m = mul44(view, item.matrix);
  // The members are filled in the struct's order, not in the order of params: params[1] and
  // params[2] go to the vertex constants, params[0] to the pixel constant.
  return BeamConstants{{m.r[0], m.r[1], m.r[2], m.r[3]}, item.params[1], item.params[2], item.params[0]};
}

void play_beam_item_draw(const BeamItem* item) {
  const BeamConstants c = play_beam_constants(game_field_camera()->view_projection, *item);
  IDirect3DDevice9* d = g_gfx.device;
  if (d == nullptr) return;
  // Passes four registers from one pointer, so vs must stay four packed Vec4 rows. The register
  // numbers must match those the beam's shaders read.
  d->SetVertexShaderConstantF(0, &c.vs[0].x, 4);
  d->SetVertexShaderConstantF(22, &c.vs22.x, 1);
  d->SetVertexShaderConstantF(23, &c.vs23.x, 1);
  d->SetPixelShaderConstantF(2, &c.ps2.x, 1);
}

// ---- Song-play render pools ---------------------------------------------------------------------

void play_render_pools_make() {
  rend_pool_init(&g_play_pools.small);
  rend_pool_init(&g_play_pools.large);
  ++g_play_pools.made;
}

namespace {
template <u32 N>
u32 pool_items(const HandlePool<N>& p) {
  // Entries off the free list are the queued items.
  u32 free = 0;
  // The bound on free ends the walk even if the links form a loop. With 1500 of the small pool's
  // 1594 entries on the free list, 94 are queued.
  for (u16 i = p.list.head; i != kHandleListEnd && i < N && free <= N; i = p.entries[i].link) ++free;
  return free < N ? N - free : 0;
}
}  // namespace

void play_render_pools_draw() {
  // Until the pools are made, their free lists are not set up, so there is nothing valid to walk.
  if (g_play_pools.made == 0) return;
  g_play_pools.drawn += pool_items(g_play_pools.small);
  g_play_pools.drawn += pool_items(g_play_pools.large);
  g_play_pools.opened += 2;
}
