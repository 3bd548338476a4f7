/*
 * Turns a ship's state and its model record into queued hull, attachment, particle and beat-line
 * draws. Each draw fills a scratch array of bones, lets ship_pose_bones change it in place, and
 * then places attachments, engine emitters and effect points from that same array, so the order of
 * these stages matters. The array belongs to the UpwardScope of the function that asked for it and
 * must not be kept past it. Random choices derive from the ship's seed and not from the time, so
 * successive frames repeat them. The stored ship and the previews reuse the same helpers with
 * fewer stages, and the shared counters gather what was drawn or skipped.
 */
#include "game/ship/ship_draw.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/anim/pose.h"
#include "engine/anim/rigs.h"
#include "engine/batches/batch_lights.h"
#include "engine/batches/mesh_parts.h"
#include "engine/core/arena.h"
#include "engine/core/math/curves.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"
#include "engine/render/items.h"
#include "engine/render/procedural.h"
#include "engine/render/render.h"
#include "game/common/colours.h"
#include "game/common/field_view.h"
#include "game/common/game_math.h"
#include "game/common/texture_slots.h"
#include "game/ship/ship_host.h"
#include "game/ship/ship_presets.h"
#include "platform/common/calllog.h"
#include "platform/common/settings.h"

ShipDrawCounts g_ship_draw_counts = {};
ShipDrawRecord g_ship_draw_record = {};

namespace {

constexpr f32 kDrawPi = 3.14159274f;
constexpr f32 kDrawTwoPi = 6.28318548f;
// The random streams of one ship, one per purpose.
constexpr u32 kDrawSeedEffects = 0x5EF1C7A3u;
constexpr u32 kDrawSeedWobble = 0x3B9D04E1u;
constexpr u32 kDrawSeedEmitters = 0x7C2A5F19u;
constexpr u32 kDrawSeedTrail = 0x19E3B6D5u;
constexpr u32 kDrawSeedRigs = 0x6A47C2F3u;
// The beat line's render keys (a glow sprite of the additive pass, drawn
// with the soft glow).
constexpr u32 kDrawBeatKey = 0x24114;
constexpr u32 kDrawBeatState = 0x41C8000 + kGlowTextureSlot;
constexpr u32 kDrawBeatLayer = kFieldLayer;
constexpr u32 kDrawPreviewLight = 0;
constexpr u32 kDrawMaxAttachmentBones = 256;

// Fraction in 0 to 1, also for negative input: -0.25 gives 0.75. From 2^23 upwards a float has no
// fractional bits left, so larger magnitudes return 0 without going through floor.
f32 draw_frac(f32 x) { return std::fabs(x) > 8388608.0f ? 0.0f : x - std::floor(x); }

// The rotation is multiplied on the right, so it acts in the bone's own axes before the bone's
// matrix does. The bone turns about its own origin and its translation stays as it was. The same
// holds for the two turns below.
Mat34 draw_turn_x(const Mat34& m, f32 a) { return math_mat34_mul(m, math_mat34_rotation_x(std::sin(a), std::cos(a))); }
Mat34 draw_turn_y(const Mat34& m, f32 a) { return math_mat34_mul(m, math_mat34_rotation_y(std::sin(a), std::cos(a))); }
Mat34 draw_turn_z(const Mat34& m, f32 a) { return math_mat34_mul(m, math_mat34_from_angle(a)); }

// The translation is held in the w of the three rows.
Vec4 draw_origin(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}; }
f32 draw_scale(const Mat34& m) { return math_mat34_axis_length(m, 1.0f); }

void draw_step(ShipDrawStep s) {
  ShipDrawRecord& r = g_ship_draw_record;
  // The array has five places, one for each step of a full draw; a further step would be dropped
  // instead of written past the end.
  if (r.step_count < 5) r.steps[r.step_count++] = s;
}

bool draw_open(Vec4 point, const EmitterDef* def, u32 seed, f32 when, f32 size, f32 strength, i32 layer, u32 user) {
  // The cursor has to be read before the packet is begun, since ship_packet_told reports the bytes
  // between this point and the cursor after the submit.
  const u8* const from = g_command_arena.cursor;
  EmitPacket* k = emit_packet_begin(point, def, seed, when);
  // A refused packet is neither submitted nor told to the host, and the false keeps the caller's
  // packet count right.
  if (k == nullptr) return false;
  k->size = size;
  k->strength = strength;
  emit_packet_submit(k, layer);
  ship_packet_told(user, from);
  return true;
}

// Indexed by effect kind. The number after each list is how many of its entries are used;
// ship_effects stops there, so the null fillers are never opened. A changed row needs its count
// changed with it.
const ShipStyle kShipStyles[kShipEffectKinds] = {
    {{&fxdef_ship_s0_jet, &fxdef_ship_s0_haze, &fxdef_ship_s0_streaks}, 3},
    {{&fxdef_ship_s1_jet, &fxdef_ship_s1_haze, &fxdef_ship_s1_streaks}, 3},
    {{&fxdef_ship_s2_haze, &fxdef_ship_s2_streaks, nullptr}, 2},
    {{&fxdef_ship_s3_tiles, &fxdef_ship_s3_streaks, nullptr}, 2},
    {{&fxdef_ship_s4_tiles, &fxdef_ship_s4_tiles_osc, nullptr}, 2},
    {{&fxdef_ship_s5_jet, &fxdef_ship_s5_haze, &fxdef_ship_s5_streaks}, 3},
    {{&fxdef_ship_s6_haze, &fxdef_ship_s6_streaks, nullptr}, 2},
    {{&fxdef_ship_s7_jet, &fxdef_ship_s7_haze, &fxdef_ship_s7_streaks}, 3},
    {{&fxdef_ship_s8_haze, &fxdef_ship_s8_streaks, nullptr}, 2},
    {{&fxdef_ship_s9_tiles, &fxdef_ship_s9_tiles_osc, nullptr}, 2},
    {{&fxdef_ship_s10_haze, &fxdef_ship_s10_streaks, nullptr}, 2},
};

const EmitterDef* const kShipPosePresets[3] = {&fxdef_ship_pose_a, &fxdef_ship_pose_b, &fxdef_ship_pose_c};

// The model's bones in scratch: its rest bones, then its clip's pose when
// its skeleton and first clip passed their checks and agree on the count.
Mat34* draw_bones_begin(const ShipModelRecord* rec, f32 t) {
  const u32 count = rec->bone_count;
  // Null means either a model without bones or no scratch room. Callers tell the two apart by
  // looking at bone_count.
  if (count == 0) return nullptr;
  // Taken from the arena's upward cursor without a scope here, because the bones must outlive this
  // function. The caller has to open its UpwardScope before calling.
  auto* bones = static_cast<Mat34*>(mem_up_try(&g_arena, sizeof(Mat34) * u64{count}, 16));
  if (bones == nullptr) return nullptr;
  // Every bone gets a valid matrix first, so the array is complete even when the clip below is
  // missing or not accepted.
  for (u32 i = 0; i < count; ++i) bones[i] = rec->rest_bones != nullptr ? rec->rest_bones[i] : math_mat34_identity();
  const ModelAsset* model = rec->model;
  if (model != nullptr && !model->layers.none() && model->layer_count > 0) {
    const void* skeleton = model->layers.get(sizeof(SkeletonHead));
    const ArenaRef<u8>* clips = model->clips.get(1);
    const void* clip = clips != nullptr && !clips[0].none() ? clips[0].get(sizeof(PoseClipHead)) : nullptr;
    // The sampler works by the skeleton's own bone count while the array was sized by the
    // record's, so the two must be equal before it may write.
    if (skeleton != nullptr && anim_skeleton_bones(skeleton) == count && clip != nullptr &&
        anim_pose_clip_accepted(clip)) {
      anim_sample_bone_matrices(skeleton, clip, bones, t);
    }
  }
  return bones;
}

// One attachment at its bone: kinds 1-4 through rigs A-D, any other as a
// posed instance of its model's first clip.
void draw_attachment(const ShipDrawInputs& in, const ShipAttachment& a, u32 index, const Mat34& root, u32 seed) {
  const ModelAsset* model = a.model;
  if (model == nullptr) return;
  // Gives this attachment's bones back on return, so a ship with many attachments needs room for
  // only one set at a time on top of the hull's bones.
  UpwardScope keep;
  const u32 bones_needed =
      model->layers.none() ? 0u : anim_skeleton_bones(model->layers.get(sizeof(SkeletonHead)));
  const u32 room = bones_needed > 0 && bones_needed <= kDrawMaxAttachmentBones ? bones_needed : 1u;
  auto* bones = static_cast<Mat34*>(mem_up_try(&g_arena, sizeof(Mat34) * u64{room}, 16));
  if (bones == nullptr) {
    ++g_ship_draw_counts.scratch_refused;
    return;
  }
  ShipDrawRecord& r = g_ship_draw_record;
  if (a.rig_kind >= 1 && a.rig_kind <= 4) {
    RigInstance rig;
    // The rig is set up afresh in each draw and keeps nothing between frames. The index in the
    // seed gives two attachments of the same kind different random streams, while the same
    // attachment gets the same stream every frame. Kinds start at 1 and RigKind at 0, hence the
    // subtraction.
    anim_rig_instance_init(&rig, static_cast<RigKind>(a.rig_kind - 1), seed ^ kDrawSeedRigs ^ index);
    std::memcpy(rig.clip_map, a.clip_map, sizeof rig.clip_map);
    rig.clips = a.clips;
    rig.clip_count = a.clip_count;
    anim_rig_draw(in.context, model, 0, root, &rig, bones, in.song_seconds, in.high_detail);
    ++r.rigged[a.rig_kind - 1];
  } else {
    AnimLayer layer;
    const AnimClipHead* clip = a.clip_count > 0 && a.clips != nullptr ? a.clips[0] : nullptr;
    // A clip that fails its check is treated like a missing one.
    if (clip != nullptr && !anim_pose_clip_accepted(clip)) clip = nullptr;
    math_playback_init(&layer, kAnimDefaultSamplers, clip);
    const AnimState state{1, {{&layer, in.song_seconds, 1.0f}}};
    // Without a clip that passed its check the bones stay at rest.
    const AnimState* layers = clip != nullptr ? &state : nullptr;
    // Falls back to the unposed model at the same root when it has no bones or when the posed draw
    // returns 0.
    if (bones_needed == 0 || rend_model_draw_posed(in.context, model, 0, root, layers, bones, 0, 0) == 0) {
      gfx_model_draw_at(in.context, model, 0, root, 0, 0, 255);
    }
    ++r.plain;
  }
  ++g_ship_draw_counts.attachments_posed;
}

// For the picture tests: ZORVANE_PICTURE_WITHOUT=ship leaves the ship's
// models (its hull and attachments) out of every draw and keeps all else,
// its effects among them, so a picture of the same frame with and without
// them shows where the ship is drawn and that it can be seen; `hud` leaves
// the player's HUD out (song play's draw reads it).
const bool kShipRuleEntered [[maybe_unused]] = plat::setting_rule_add(
    {"ZORVANE_PICTURE_WITHOUT", plat::SettingKind::kList,
     "ship, hud, comma-separated (for tests: the ship's models, the HUD left out)", "ship|hud"});

bool ship_models_left_out() {
  // The setting is read once, at the first call, and a later change to it has no effect in this
  // run.
  static const bool left_out = plat::setting_item("ZORVANE_PICTURE_WITHOUT", "ship");
  return left_out;
}

// Step 2 with the bones in hand.
void draw_model_with(const ShipDrawInputs& in, const Mat34& drawn, const Mat34& previous, u32 seed, Mat34* bones) {
  const ShipModelRecord* rec = in.model;
  // Without bones the count is 0, so the range tests below reject every attachment and emitter
  // before the null array could be read. The hull is still queued.
  const u32 count = bones != nullptr ? rec->bone_count : 0;
  // Must come before the loops below, which read the posed bones. It also changes the caller's
  // array, and ship_draw relies on that for its effect points and trail centre.
  if (bones != nullptr) ship_pose_bones(rec, bones, count, in, seed);
  const MeshPartsDraw draw{nullptr, 0, 1, kShipModelLayer, drawn, previous, 0};
  const bool models = !ship_models_left_out();
  if (models) batch_emit_mesh_parts(rec->model_item, 0, &draw);
  // The model's lists share one array of lengths: counts[0] is for effect points, 1 for engine
  // emitters, 2 for spinning parts, 3 for wobbling parts and 4 for attachments. A null list is
  // skipped whatever its length says.
  for (u32 i = 0; models && i < rec->counts[4] && rec->attachments != nullptr; ++i) {
    const ShipAttachment& a = rec->attachments[i];
    if (a.bone >= count) {
      ++g_ship_draw_counts.bad_bones;
      continue;
    }
    draw_attachment(in, a, i, math_mat34_mul(drawn, bones[a.bone]), seed);
  }
  // Engine emitters, hidden at a bone scaled to nothing.
  const f32 when = in.song_seconds + kShipPacketSeconds;
  for (u32 i = 0; i < rec->counts[1] && rec->emitters != nullptr; ++i) {
    const ShipPointEntry& e = rec->emitters[i];
    if (e.bone >= count) {
      ++g_ship_draw_counts.bad_bones;
      continue;
    }
    // Measured on the bone alone, without the ship's matrix, so an animation can switch an emitter
    // off by shrinking its bone. The same value becomes the packet's size.
    const f32 scale = draw_scale(bones[e.bone]);
    if (scale < kShipHiddenScale) {
      ++g_ship_draw_counts.emitters_hidden;
      continue;
    }
    const EmitterDef* def = ship_pose_preset(e.kind);
    if (def == nullptr) {
      ++g_ship_draw_counts.bad_kinds;
      continue;
    }
    const Vec4 at = draw_origin(math_mat34_mul(drawn, bones[e.bone]));
    if (draw_open(at, def, seed ^ kDrawSeedEmitters ^ i, when, scale, 1.0f, kShipSecondLayer, kShipUserPose)) {
      ++g_ship_draw_counts.emitter_packets;
    }
  }
}

// The centre and size of the effect points of kinds 0 and 3; the frame's
// own origin and scale when there are none.
void draw_effect_centre(const ShipModelRecord* rec, const Mat34* bones, u32 count, const Mat34& frame, Vec4* centre,
                        f32* size) {
  Vec4 sum{0.0f, 0.0f, 0.0f, 0.0f};
  f32 lengths = 0.0f;
  u32 n = 0;
  for (u32 i = 0; i < rec->counts[0] && rec->effect_points != nullptr && bones != nullptr; ++i) {
    const ShipPointEntry& p = rec->effect_points[i];
    // Other kinds and bones out of range are left out of the average. They are not counted as bad
    // here, since ship_effects counts them.
    if ((p.kind != 0 && p.kind != 3) || p.bone >= count) continue;
    const Mat34 m = math_mat34_mul(frame, bones[p.bone]);
    sum.x += m.r[0].w;
    sum.y += m.r[1].w;
    sum.z += m.r[2].w;
    lengths += draw_scale(m);
    ++n;
  }
  if (n == 0) {
    *centre = draw_origin(frame);
    *size = draw_scale(frame);
    return;
  }
  // Plain averages: two points at y 1 and 3 with scales 0.5 and 1.5 give a centre at y 2 and a
  // size of 1.
  const f32 k = 1.0f / static_cast<f32>(n);
  *centre = Vec4{sum.x * k, sum.y * k, sum.z * k, 1.0f};
  *size = lengths * k;
}

}  // namespace

u32 ship_draw_line(char* out, u32 size) {
  const ShipDrawCounts& c = g_ship_draw_counts;
  const int n = std::snprintf(out, size,
                              "zorvane: ship: %u frames drawn, %u effect-point packets (%u drawn), %u engine packets "
                              "(%u drawn), %u rewind-trail packets (%u drawn), %u item turn packets (%u drawn), %u "
                              "flight lane-effect draws (%u drawn), %u flight trail packets (%u drawn), %u "
                              "attachments posed, %u without a model",
                              c.frames, c.effect_packets, c.drawn[kShipUserStyles], c.emitter_packets,
                              c.drawn[kShipUserPose], c.trail_packets, c.drawn[kShipUserDraw], c.turned_packets,
                              c.drawn[kShipUserTurned], c.flight_effect_draws, c.drawn[kShipUserFlightEffects],
                              c.flight_trail_packets, c.drawn[kShipUserFlightTrails], c.attachments_posed,
                              c.without_model);
  // snprintf returns the length the whole line would have had, so a cut line reports what was
  // really stored: a line of 300 characters in a buffer of 64 returns 63. The size must be at
  // least 1.
  return n < 0 ? 0 : (static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1);
}

// A kind out of range falls back to style 0, so the reference is valid for any input.
const ShipStyle& ship_style(u32 kind) { return kShipStyles[kind < kShipEffectKinds ? kind : 0u]; }

const EmitterDef* ship_pose_preset(u32 kind) { return kind < 3 ? kShipPosePresets[kind] : nullptr; }

void ship_packet_told(u32 user, const u8* from) {
  const u8* const to = g_command_arena.cursor;
  // Stays silent without a host callback, or when the cursor has not moved forward and there are
  // no bytes to report.
  if (g_ship_host.packet_queued != nullptr && to > from) g_ship_host.packet_queued(user, from, to);
}

f32 ship_fin_angle(f32 p, f32 beat_length) {
  // The cosine is highest at the start of a beat, which gives 0.698 - 0.175 = 0.524, or 30
  // degrees, and lowest half way through it, at -10 degrees. A beat length of zero or less holds
  // the fin at 30 degrees.
  const f32 f = beat_length > 0.0f ? draw_frac(p / beat_length) : 0.0f;
  return (std::cos(kDrawTwoPi * f) + 1.0f) * 0.5f * kShipFinSwing + kShipFinBase;
}

f32 ship_beat_brightness(f32 position, f32 beat_length) {
  // Written as a negated test so that a NaN length is refused too.
  if (!(beat_length > 0.0f)) return -1.0f;
  // fmod keeps the sign of the position, so a negative one is moved up by a beat: -0.25 with a
  // beat of 1 becomes 0.75, which is already dark.
  f32 phase = std::fmod(position, beat_length);
  if (phase < 0.0f) phase += beat_length;
  // The phase is in chart steps and not a fraction of the beat, so a longer beat does not keep the
  // line lit for longer. A phase of 0.3 gives a brightness of about 0.6, and the fade reaches 0 at
  // the end of the lit part.
  if (!(phase < kShipBeatPhaseEnd)) return -1.0f;
  return 1.0f - kShipBeatFade * phase;
}

void ship_pose_bones(const ShipModelRecord* rec, Mat34* bones, u32 count, const ShipDrawInputs& in, u32 seed) {
  ShipDrawRecord& r = g_ship_draw_record;
  const u8 fin = rec->head_node[0];
  const u8 second = rec->head_node[1];
  r.fin_angle = ship_fin_angle(in.visual_position, in.beat_length);
  if (fin != kShipNodeNone) {
    if (fin < count) {
      bones[fin] = draw_turn_x(bones[fin], r.fin_angle);
    } else {
      ++g_ship_draw_counts.bad_bones;
    }
  }
  // Applied after the fin's turn and on the matrix's first row, so it stretches the turned bone
  // along the model's x axis. Scaling w moves the bone's origin as well: a fin at x 0.5 ends up at
  // 2.
  if ((in.options & kShipOptionBigFin) != 0) {
    if (fin < count) {
      Vec4& row = bones[fin].r[0];
      row = Vec4{row.x * 4.0f, row.y * 4.0f, row.z * 4.0f, row.w * 4.0f};
    }
    if (second < count) {
      Vec4& row = bones[second].r[0];
      row = Vec4{row.x * 2.0f, row.y * 4.0f, row.z * 2.0f, row.w * 45.0f};
    }
  }
  const f32 t = in.song_seconds;
  for (u32 i = 0; i < rec->counts[2] && rec->spinning != nullptr; ++i) {
    const ShipSpinEntry& s = rec->spinning[i];
    if (s.bone >= count) {
      ++g_ship_draw_counts.bad_bones;
      continue;
    }
    // The speed is in turns per second. Only the fraction of the turns is used, which keeps the
    // angle small and exact late in a song: speed 0.5 at 3 seconds is 1.5 turns, drawn as half a
    // turn.
    bones[s.bone] = draw_turn_y(bones[s.bone], kDrawTwoPi * draw_frac(s.speed * t));
  }
  for (u32 i = 0; i < rec->counts[3] && rec->wobbling != nullptr; ++i) {
    const ShipWobbleEntry& w = rec->wobbling[i];
    if (w.bone >= count) {
      ++g_ship_draw_counts.bad_bones;
      continue;
    }
    f32 phase = w.phase;
    f32 rate = w.rate;
    f32 amplitude = w.amplitude;
    if (w.kind == 1) {
      // Kind 1 replaces the table's phase and amplitude and speeds up its rate. The phase is
      // random but depends only on the ship's seed and the entry's index, so it is the same in
      // every frame and the motion does not jump.
      rand_fill_seeded(seed ^ kDrawSeedWobble ^ i, &phase, 1);
      rate *= kShipWobbleRateScale;
      amplitude = kShipWobbleAmplitude;
    }
    // The half turn taken off means that a phase of 0 starts at rest and swings to the negative
    // side first: at 0.25 the angle is minus the amplitude.
    const f32 angle = std::sin(kDrawTwoPi * draw_frac(phase + rate * t) - kDrawPi) * amplitude;
    bones[w.bone] = draw_turn_z(bones[w.bone], angle);
  }
}

bool ship_model_draw(const ShipDrawInputs& in, const Mat34& drawn, const Mat34& previous, u32 seed) {
  if (in.model == nullptr) return false;
  UpwardScope keep;
  Mat34* bones = draw_bones_begin(in.model, in.song_seconds);
  // A model that has no bones is still drawn; only a failed allocation ends the draw here.
  if (bones == nullptr && in.model->bone_count > 0) {
    ++g_ship_draw_counts.scratch_refused;
    return false;
  }
  draw_model_with(in, drawn, previous, seed, bones);
  return true;
}

u32 ship_effects(const ShipModelRecord* rec, const Mat34* bones, u32 count, const Mat34& frame, f32 fade, f32 faded,
                 u32 seed, f32 when) {
  // Without bones there is no place to put a point, so nothing is opened and no entry is counted
  // as bad.
  if (rec == nullptr || rec->effect_points == nullptr || bones == nullptr) return 0;
  RandState r;
  rand_state_from_seed(&r, seed ^ kDrawSeedEffects);
  u32 opened = 0;
  for (u32 i = 0; i < rec->counts[0]; ++i) {
    const ShipPointEntry& p = rec->effect_points[i];
    u32 words[3];
    // Three words are drawn for each entry before any test can skip it. A skipped point therefore
    // does not shift the random stream, and the points after it keep their seeds.
    rand_fill_u32(words, &r, 3);
    if (p.kind >= kShipEffectKinds) ++g_ship_draw_counts.bad_kinds;
    if (p.bone >= count) {
      ++g_ship_draw_counts.bad_bones;
      continue;
    }
    Mat34 m = math_mat34_mul(frame, bones[p.bone]);
    // Shrinks the axes but leaves w alone, so a fading point gets smaller where it is and does not
    // slide towards the origin. The value reaches the packet through its size, while fade goes in
    // as its strength.
    for (Vec4& row : m.r) row = Vec4{row.x * faded, row.y * faded, row.z * faded, row.w};
    const f32 length = draw_scale(m);
    const Vec4 at = draw_origin(m);
    // Styles 0, 5 and 7 open their first packet on the first draw layer;
    // style 1's three and every other packet go to the second.
    const u32 number = p.kind < kShipEffectKinds ? p.kind : 0u;
    const ShipStyle& style = ship_style(number);
    const bool first_layer = number == 0 || number == 5 || number == 7;
    for (u32 j = 0; j < style.count; ++j) {
      const i32 layer = first_layer && j == 0 ? kShipFirstLayer : kShipSecondLayer;
      if (draw_open(at, style.packets[j], words[j], when, length, fade, layer, kShipUserStyles)) ++opened;
    }
  }
  g_ship_draw_counts.effect_packets += opened;
  return opened;
}

u32 ship_rewind_trail(const ShipRewindEffect& e, Vec4 centre, f32 size, u32 seed, f32 when) {
  ShipDrawRecord& rec = g_ship_draw_record;
  // The ring's spread is the ribbon's longest particle life, as a fraction
  // of a turn.
  const EmitterDef* ribbon = &fxdef_ship_draw_a;
  f32 w = emit_def_max_life(ribbon);
  // Keeps the spread within one full turn; a life that is zero, negative, above 1 or NaN becomes
  // half a turn.
  if (!(w > 0.0f && w <= 1.0f)) w = 0.5f;
  const f32 first = -kDrawTwoPi * w;
  const f32 gap = kDrawTwoPi * w / 9.0f;
  // The places run from w turns behind the effect's angle up to the angle itself. With w at 0.5
  // they start half a turn back and are 20 degrees apart. They are written before the intensity
  // test, so the record is current even when nothing is drawn.
  for (u32 i = 0; i < kShipTrailRings; ++i) rec.trail_angles[i] = first + gap * static_cast<f32>(i) + e.angle;
  if (!(e.intensity > kShipFadedMin)) return 0;
  u32 opened = 0;
  // Two ribbons half a turn apart on the ring, over its ten places.
  for (u32 k = 0; k < 2; ++k) {
    const f32 a0 = rec.trail_angles[0] + kDrawPi * static_cast<f32>(k);
    const f32 a1 = rec.trail_angles[kShipTrailRings - 1] + kDrawPi * static_cast<f32>(k);
    const Vec4 from{centre.x, centre.y + size * std::cos(a0), centre.z + size * std::sin(a0), 1.0f};
    const Vec4 to{centre.x, centre.y + size * std::cos(a1), centre.z + size * std::sin(a1), 1.0f};
    const u8* const bytes = g_command_arena.cursor;
    // The ribbon gets only the first and last place on the ring and the number of places. The
    // second ribbon has half a turn added to both ends, which puts it on the opposite side.
    EmitPacket* p = emit_packet_begin_xform(from, to, ribbon, seed ^ kDrawSeedTrail ^ k,
                                            static_cast<i32>(kShipTrailRings), 0xFFFFFFFFu, when, when);
    if (p == nullptr) continue;
    p->size = size;
    p->strength = e.intensity;
    emit_packet_submit(p, kShipSecondLayer);
    ship_packet_told(kShipUserDraw, bytes);
    ++opened;
  }
  // The core and the halo are timed by the effect's own elapsed seconds, unlike the ribbons, which
  // use the packet time passed in.
  const f32 timed = kShipTrailSeconds - e.elapsed;
  // The ribbons took 0 and 1 in their seeds, so 2 and 3 here give all four packets different ones.
  if (draw_open(centre, &fxdef_ship_draw_b, seed ^ kDrawSeedTrail ^ 2u, timed, size, e.intensity, kShipSecondLayer,
                kShipUserDraw)) {
    ++opened;
  }
  const Vec4 behind{centre.x - kShipTrailHaloBack, centre.y, centre.z, 1.0f};
  if (draw_open(behind, &fxdef_ship_draw_c, seed ^ kDrawSeedTrail ^ 3u, timed, size, e.intensity, kShipFirstLayer,
                kShipUserDraw)) {
    ++opened;
  }
  g_ship_draw_counts.trail_packets += opened;
  return opened;
}

bool ship_beat_line(const ShipDrawInputs& in, f32 lane_position) {
  ShipDrawRecord& r = g_ship_draw_record;
  const f32 b = ship_beat_brightness(in.song_position, in.beat_length);
  r.beat_brightness = b;
  // The record's colour and point keep the values of the last visible line; its brightness of -1
  // is what says there is none now.
  if (b < 0.0f) return false;
  const f32 hue = kShipBeatHues[in.lane_colour % 5u];
  // The hues are stored in radians and the palette is asked in whole degrees, so 0.87266463
  // becomes 50.
  const i32 degrees = static_cast<i32>(std::nearbyint(hue * (180.0f / kDrawPi)));
  // The brightness is between 0 and 1 here, so the product fits a byte. The cast cuts the fraction
  // off: 0.5 gives 127.
  r.beat_colour = game_palette_colour(degrees, static_cast<u8>(b * 255.0f), 1.0f);
  r.beat_point = play_field_view_position(in.player, -2.0f, lane_position);
  ++g_ship_draw_counts.beat_lines;
  // Outside a render frame there is no layer to queue on. The record and the counter are already
  // updated, so the result can still be checked.
  if (g_renderer.current_layers == nullptr) return true;
  rend_queue_rotated_sprite(r.beat_colour, r.beat_point, kShipBeatWidth * 0.5f, rend_layer(kDrawBeatLayer),
                            kDrawBeatKey, kDrawBeatState, 1.0f, 0.0f, 0.0f);
  return true;
}

void ship_draw(PlayerShip* ship, const ShipDrawInputs& in) {
  plat::calllog_record("ship_draw");
  g_ship_draw_record.step_count = 0;
  if (in.model == nullptr) {
    ++g_ship_draw_counts.without_model;
    return;
  }
  // 1.
  const Mat34 frame = ship->frame;
  draw_step(ShipDrawStep::kFrame);
  // 2.
  ShipWobbleSet* w = in.wobble;
  const Mat34 drawn = w != nullptr ? math_mat34_mul(frame, ship_wobble_eval(w, in.visual_position)) : frame;
  // On the first draw there is no earlier matrix, so the current one stands in and the model shows
  // no movement between the two.
  const Mat34 previous = w != nullptr && w->previous_valid != 0 ? w->previous : drawn;
  UpwardScope keep;
  Mat34* bones = draw_bones_begin(in.model, in.song_seconds);
  // The draw goes on after a refusal: with a count of 0 the hull is still queued, the points drop
  // out, and the trail centres on the ship's own matrix.
  if (bones == nullptr && in.model->bone_count > 0) ++g_ship_draw_counts.scratch_refused;
  const u32 count = bones != nullptr ? in.model->bone_count : 0;
  draw_model_with(in, drawn, previous, ship->seed, bones);
  g_ship_draw_record.drawn = drawn;
  g_ship_draw_record.previous = previous;
  if (w != nullptr) {
    // Saved only after the model has been queued, since the old value was needed for this frame's
    // previous matrix.
    w->previous = drawn;
    w->previous_valid = 1;
  }
  ship->last_drawn_frame = drawn;
  draw_step(ShipDrawStep::kModel);
  // 3.
  const f32 when = in.song_seconds + kShipPacketSeconds;
  if (ship->faded > kShipFadedMin) {
    ship_effects(in.model, bones, count, drawn, ship->fade, ship->faded, ship->seed, when);
    draw_step(ShipDrawStep::kEffects);
  }
  // 4.
  if (ship->rewind_effect.state != kRewindEffectIdle) {
    Vec4 centre;
    f32 size = 0.0f;
    draw_effect_centre(in.model, bones, count, drawn, &centre, &size);
    ship_rewind_trail(ship->rewind_effect, centre, size, ship->seed, when);
    draw_step(ShipDrawStep::kTrail);
  }
  // 5.
  if (in.beat_line && ship_beat_line(in, ship->lane_position)) draw_step(ShipDrawStep::kBeatLine);
  ++g_ship_draw_counts.frames;
}

// ---- The stored ship -------------------------------------------------------------------------

void ship_pose_from_history(StoredShip* s, f32 position, f32 velocity, i32 target, f32 dt, u32 lanes,
                            f32 seconds_since_hit) {
  // The critically damped spring in closed form.
  const f32 k = kShipStiffness;
  // d is the distance from the target and c the combined term of the closed form. With stiffness
  // 45, a ship at rest one lane away and a step of 1/60 second, k times dt is 0.75, and the
  // distance left is (1 + 0.75) x 0.472, about 0.83 of a lane.
  const f32 d = position - static_cast<f32>(target);
  const f32 c = velocity + k * d;
  const f32 e = std::exp(-k * dt);
  f32 x = static_cast<f32>(target) + (d + c * dt) * e;
  const f32 v = (c - k * (d + c * dt)) * e;
  // The lanes are unsigned, so the test for 0 keeps the subtraction from wrapping; with no lanes
  // the ship is held at 0.
  const f32 top = static_cast<f32>(lanes > 0 ? lanes - 1 : 0);
  // Only the position is clamped, and the velocity stays as the spring gave it.
  if (x > top) x = top;
  if (x < 0.0f) x = 0.0f;
  s->lane_position = x;
  s->velocity = v;
  s->target_lane = target;
  // The first pulse row, from the last hit burst.
  const ShipPulse pulse = ship_pulse(seconds_since_hit, 0.0f, -kFar, 1.0f);
  const u32 player = s->song_play != nullptr && g_ship_host.player_index != nullptr
                         ? g_ship_host.player_index(s->song_play)
                         : 0;
  s->frame = ship_pose(player, x, -v, pulse.pulse1, pulse.pulse2);
}

bool ship_stored_input_step(StoredShip* s, ShipStoredChange* out, f32 time, f32 dt, bool no_input, u32 lanes,
                            f32 seconds_since_hit) {
  const i32 before = s->target_lane;
  if (!no_input && g_ship_host.lane_input_step != nullptr) {
    ShipLaneTarget target{};
    target.target_lane = s->target_lane;
    g_ship_host.lane_input_step(s->song_play, &target, &s->repeat);
    s->target_lane = target.target_lane;
  }
  const bool changed = s->target_lane != before;
  // Written before the spring moves the ship, so it holds the position and velocity from which the
  // motion to the new target starts. ship_pose_from_history takes just such a starting state.
  if (changed && out != nullptr) *out = ShipStoredChange{s->lane_position, s->velocity, s->target_lane, time};
  ship_pose_from_history(s, s->lane_position, s->velocity, s->target_lane, dt, lanes, seconds_since_hit);
  return changed;
}

void ship_draw_stored(StoredShip* s, ShipDrawInputs in) {
  if (in.model == nullptr) {
    ++g_ship_draw_counts.without_model;
    return;
  }
  UpwardScope keep;
  Mat34* bones = draw_bones_begin(in.model, in.song_seconds);
  const u32 count = bones != nullptr ? in.model->bone_count : 0;
  // The same matrix is passed as current and previous, so the stored ship has no movement between
  // frames.
  draw_model_with(in, s->frame, s->frame, s->seed, bones);
  ship_effects(in.model, bones, count, s->frame, 1.0f, 1.0f, s->seed, in.song_seconds + kShipPacketSeconds);
  if (s->redraw == 0) {
    ship_beat_line(in, s->lane_position);
  } else {
    // The flag works once: this draw leaves the beat line out and the next one has it again,
    // unless the flag is set anew.
    s->redraw = 0;
  }
}

bool ship_draw_preview_at(const ShipDrawInputs& in, const Mat34& frame, u32 seed) {
  LightSource light{};
  for (Vec4& c : light.colour) c = Vec4{1.0f, 1.0f, 1.0f, 1.0f};
  light.t1 = 1.0f;
  light.width = 1.0f;
  // Uses the same light slot as ship_draw_preview, so the later of the two calls decides what the
  // slot holds.
  batch_light_set_source(kDrawPreviewLight, frame, light, 1.0f, Vec4{1.0f, 1.0f, 1.0f, 1.0f});
  return ship_model_draw(in, frame, frame, seed);
}

u32 ship_draw_effects(const ShipDrawInputs& in, const Mat34& frame, u32 seed) {
  if (in.model == nullptr) return 0;
  UpwardScope keep;
  // These bones hold the rest pose or the clip only. ship_pose_bones is not run, so the fin, spin
  // and wobble motions do not move the points here.
  Mat34* bones = draw_bones_begin(in.model, in.song_seconds);
  const u32 count = bones != nullptr ? in.model->bone_count : 0;
  return ship_effects(in.model, bones, count, frame, 1.0f, 1.0f, seed, in.song_seconds + kShipPacketSeconds);
}

void ship_draw_preview(const ShipDrawInputs& in, f32 music_seconds, u32 seed) {
  const Mat34 identity = math_mat34_identity();
  LightSource light{};
  for (Vec4& c : light.colour) c = Vec4{1.0f, 1.0f, 1.0f, 1.0f};
  light.t1 = 1.0f;
  light.width = 1.0f;
  // The light is set at the unturned frame while the model below is turned, so the ship rotates in
  // front of a light that stays in place.
  batch_light_set_source(kDrawPreviewLight, identity, light, 1.0f, Vec4{1.0f, 1.0f, 1.0f, 1.0f});
  // Ten seconds of music at 8 seconds a turn is 1.25 turns, which is drawn as a quarter turn. The
  // angle follows the music's position, so a jump in the music makes the ship jump with it.
  const f32 spin = kDrawTwoPi * draw_frac(music_seconds / kShipPreviewTurnSeconds);
  const Mat34 turned = draw_turn_y(identity, spin);
  ship_model_draw(in, turned, turned, seed);
}
