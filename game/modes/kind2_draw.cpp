#include "game/modes/kind2_draw.h"

#include <cmath>

#include "engine/anim/pose.h"
#include "engine/core/math/rotation.h"
#include "engine/core/math/vec.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_pools.h"
#include "engine/gfx/state.h"
#include "game/common/colours.h"
#include "game/modes/kind2_body.h"
#include "game/modes/mode_effects.h"
#include "game/modes/mode_markers.h"
#include "game/modes/mode_presets.h"
#include "game/ship/ship_host.h"
#include "platform/common/calllog.h"

Kind2DrawRecord g_kind2_draws{};

namespace {

constexpr u32 kDrawFamily = 0x35C54A4Au;
constexpr u32 kDrawArmType = 0x3ED04081u;
constexpr u64 draw_key(u32 name, u32 type) { return u64{name} | u64{type} << 32; }

constexpr u32 kDrawGlowSeed = 0xFA397BD3u;
constexpr u32 kDrawBodyFlags = 0x20101u;
constexpr f32 kDrawGlowTail = 100.0f;    // seconds past either end of the glow's window
constexpr f32 kDrawFlashLead = 0.1f;     // seconds a flash shows before its launch
constexpr f32 kDrawFlashWindow = 0.2f;
constexpr u8 kDrawPassByte4 = 2;
constexpr u8 kDrawPassByte5 = 6;

// The glow's fixed local place on the body (body units) and its shift.
constexpr f32 kDrawGlowOffset[3] = {1.0f, 0.0f, 0.5f};

u32 draw_fnv(u32 h, const void* data, u32 bytes) {
  const auto* p = static_cast<const u8*>(data);
  for (u32 i = 0; i < bytes; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

void draw_place(const Mat34& at, f32 a, f32 b, u32 seed) {
  u32 h = draw_fnv(g_kind2_draws.digest, &at, sizeof at);
  h = draw_fnv(h, &a, sizeof a);
  h = draw_fnv(h, &b, sizeof b);
  g_kind2_draws.digest = draw_fnv(h, &seed, sizeof seed);
}

f32 draw_host(f32 (*op)(), f32 neutral) { return op != nullptr ? op() : neutral; }

// A model of the level drawn at `at` (recorded either way); false when the
// level does not hold it.
bool draw_model(const void* view, u64 key, const Mat34& at, u32 flags) {
  draw_place(at, 0.0f, 0.0f, flags);
  const ModelAsset* model = g_setpiece_ops.model != nullptr ? g_setpiece_ops.model(key, nullptr) : nullptr;
  if (model == nullptr) {
    ++g_kind2_draws.missing;
    return false;
  }
  if (g_setpiece_ops.draw_model != nullptr) g_setpiece_ops.draw_model(view, model, at, 0xFFFFFFFFu);
  ++g_kind2_draws.models;
  return true;
}

// An arm's model posed by its bones A-G through every node of its kind's
// skeleton; drawn whole at its frame when the kind has no skeleton or the
// host draws no record of it.
void draw_arm_model(const void* view, u64 key, const Mat34& frame, const Kind2ArmKind& kind, const Mat34* bones) {
  const ModelAsset* model = g_setpiece_ops.model != nullptr ? g_setpiece_ops.model(key, nullptr) : nullptr;
  if (model == nullptr) {
    ++g_kind2_draws.missing;
    return;
  }
  ++g_kind2_draws.models;
  Mat34 nodes[kKind2SkeletonBones];
  const u32 n = kind2_skeleton_bones(kind, bones, nodes);
  if (n > 0 && g_setpiece_ops.draw_model_posed != nullptr &&
      g_setpiece_ops.draw_model_posed(view, model, frame, nodes, n) > 0) {
    ++g_kind2_draws.posed;
    return;
  }
  if (g_setpiece_ops.draw_model != nullptr) g_setpiece_ops.draw_model(view, model, frame, 0xFFFFFFFFu);
  ++g_kind2_draws.plain;
}

Mat34 draw_scaled(const Mat34& m, f32 k) {
  Mat34 r = m;
  for (Vec4* row : {&r.r[0], &r.r[1], &r.r[2]}) {
    row->x *= k;
    row->y *= k;
    row->z *= k;
  }
  return r;
}

void draw_arms(SetPiece* s, const void* view, f32 v, f32 spsec) {
  for (u32 i = 0; i < kKind2Arms; ++i) {
    SetPieceArm& a = s->arms[i];
    const Kind2ArmRow& row = kKind2ArmRows[a.row];
    const Mat34 frame = math_mat34_mul(s->entity.current, kind2_arm_mount(i));
    // While the appearance is ahead: the arrival emitters at the mount, the
    // first kind's turned a quarter about its own x.
    // They emit from the set piece's start up to the appearance: the
    // emitter's age is the time since the start, its window ends at the
    // appearance.
    if (v < a.appearance) {
      const Mat34 at = row.kind == 0 ? math_mat34_rotate_x(frame, -1.0f, 0.0f) : frame;
      const f32 left = (a.appearance - v) * spsec;
      const f32 span = (a.appearance - s->start) * spsec;
      u32 seed = s->draw_seed ^ (i << 16);
      for (u32 e = 0; e < kModeEmitterLists[kModeArm].count; ++e) {
        seed = seed * 1664525u + 1013904223u;
        draw_place(at, left, 0.0f, e);
        ++g_kind2_draws.arm_emitters;
        mode_effect_emit(kModeArm, e, at, seed, span - left, 0.0f, span, 1.0f);
      }
    }
    if (a.pose.posed == 0) continue;
    draw_place(frame, 0.0f, 0.0f, i);
    g_kind2_draws.digest = draw_fnv(g_kind2_draws.digest, a.pose.bones, sizeof a.pose.bones);
    const Kind2ArmKind& kind = kind2_kind_of(s, a.row);
    draw_arm_model(view, draw_key(kDrawArmType, row.model), frame, kind, a.pose.bones);
    ++g_kind2_draws.arms;
    // The kind's attachment points on their bones, each with a light in
    // the lane's colour (as the lanes' things take it, on the palette)
    // while the arm reaches for a lane.
    u32 colour = 0;
    if (a.lane_in_reach != kKind2NoLane) {
      const u32 index = g_ship_host.lane_colour != nullptr ? g_ship_host.lane_colour(0, a.lane_in_reach) : a.lane_in_reach;
      colour = game_palette_colour(static_cast<i32>(index) * 36, 255, 1.0f);
    }
    for (u32 p = 0; p < kind.attachment_count && p < kKind2Attachments; ++p) {
      const Kind2Attachment& t = kind.attachments[p];
      const Mat34 at = math_mat34_mul(math_mat34_mul(frame, a.pose.bones[t.bone % kKind2Bones]), t.local);
      draw_place(at, 0.0f, 0.0f, i);
      ++g_kind2_draws.attachments;
      if (a.lane_in_reach != kKind2NoLane) {
        draw_place(at, 0.0f, 0.0f, colour);
        ++g_kind2_draws.lights;
      }
    }
  }
}

}  // namespace

const u64 kKind2AssetKeyList[kKind2AssetKeys] = {
    draw_key(kDrawFamily, 0x3ED04081u), draw_key(kDrawFamily, 0x32C75ED1u), draw_key(0x71070409u, 0x32C75ED1u),
    draw_key(kDrawFamily, 0x68ED9842u), draw_key(kDrawFamily, 0x4595754Au), draw_key(kDrawFamily, 0x1E0FE6C8u),
    draw_key(kDrawFamily, 0x1AA83DC5u), draw_key(kDrawArmType, 0x329EAB7Eu), draw_key(kDrawArmType, 0x86E2E2F1u),
    draw_key(kDrawArmType, 0x7B088E00u), draw_key(kDrawArmType, 0xDC8915B3u), draw_key(kDrawArmType, 0x221931EBu),
    draw_key(kDrawArmType, 0x65AE36FEu), draw_key(kDrawArmType, 0x946D81F3u), draw_key(kDrawArmType, 0xF6967375u),
};

u32 kind2_preload(GroupLayoutMasks* masks, u32 level_number) {
  plat::calllog_record("kind2_preload");
  if (g_mode_marker_ops.mark_key == nullptr || masks == nullptr) return 0;
  for (const u64 key : kKind2AssetKeyList) g_mode_marker_ops.mark_key(key, masks, level_number);
  return kKind2AssetKeys;
}

void kind2_set_piece_draw(SetPiece* s, const void* view) {
  if (s->set_up == 0) return;
  ++g_kind2_draws.frames;
  const f32 spsec = draw_host(g_ship_host.seconds_per_step, 0.0f);
  const f32 v = draw_host(g_ship_host.visual_position, 0.0f);
  const f32 now = v * spsec;
  // 1.
  u8* bytes = reinterpret_cast<u8*>(gfx_get_pass_state());
  const u8 kept[2] = {bytes[4], bytes[5]};
  bytes[4] = kDrawPassByte4;
  bytes[5] = kDrawPassByte5;
  // 2.
  seq_draw(&s->arrival, view, now);
  fx_pool_draw(&s->entity.arrival_pool, view);
  fx_pool_draw(&s->arm_pool, view);
  // 3. The glow: from the start to the song's end.
  const f32 song = draw_host(g_ship_host.song_seconds, 0.0f);
  const f32 start_seconds = s->start * spsec;
  const f32 k = s->entity.scale != nullptr ? s->entity.scale->scale : 1.0f;
  Mat34 glow = draw_scaled(s->entity.current, k != 0.0f ? 1.0f / k : 1.0f);
  const Vec4 o = math_mat34_transform_point(s->entity.current,
                                            math_vec4(kDrawGlowOffset[0], kDrawGlowOffset[1], kDrawGlowOffset[2], 1.0f));
  glow.r[0].w = o.x;
  glow.r[1].w = o.y;
  glow.r[2].w = o.z;
  // The emitters' age is the time since the start (nothing shows before
  // it); their window runs to the song's end and past it.
  u32 seed = s->draw_seed ^ kDrawGlowSeed;
  for (u32 e = 0; e < kModeEmitterLists[kModeGlow].count; ++e) {
    seed = seed * 1664525u + 1013904223u;
    draw_place(glow, song - start_seconds + kDrawGlowTail, song - now + kDrawGlowTail, seed);
    ++g_kind2_draws.glows;
    if (now > start_seconds) {
      mode_effect_emit(kModeGlow, e, glow, seed, now - start_seconds, 0.0f, song - start_seconds + kDrawGlowTail, 1.0f);
    }
  }
  // 4.
  if (start_seconds >= now) {
    ++g_kind2_draws.before_start;
  } else {
    // 5. The body, with its previous transform for the motion.
    const Mat34& previous = s->entity.has_previous != 0 ? s->entity.previous : s->entity.current;
    draw_place(previous, 0.0f, 0.0f, kDrawBodyFlags);
    const bool body = draw_model(view, kKind2AssetKeyList[0], s->entity.current, kDrawBodyFlags);
    ++g_kind2_draws.bodies;
    // 6. The figures ride the body on its seats.
    const ModelAsset* model = body && g_setpiece_ops.model != nullptr ? g_setpiece_ops.model(kKind2AssetKeyList[0], nullptr) : nullptr;
    for (u32 f = 0; f < 6; ++f) {
      SetPiecePartRecord seat{};
      if (model == nullptr || g_setpiece_ops.find_part == nullptr ||
          !g_setpiece_ops.find_part(model, kKind2FirstSeat + f, &seat)) {
        ++g_kind2_draws.missing;
        continue;
      }
      // The seat node's rest transform on the body (the body's own place
      // when the model has no such node).
      Mat34 rest;
      const Mat34 at = anim_node_model_matrix(seat.node, model, &rest) ? math_mat34_mul(s->entity.current, rest)
                                                                        : s->entity.current;
      const FigureLayers& l = s->figures[f];
      for (u32 j = 0; j < l.count; ++j) draw_place(at, l.layers[j].time, l.layers[j].weight, f);
      draw_model(view, kKind2AssetKeyList[1], at, seat.node);
      ++g_kind2_draws.figures;
    }
    // 7. Launch flashes at the body's reference point: each emits for its
    // window from (life + window) before the launch's lead point on, so
    // its last particles fade out there.
    const f32 life = emit_def_max_life(&fxdef_kind2_body);
    LaunchTimes& lt = s->launch_times;
    u32 i = lt.cursor < lt.count ? lt.cursor : 0;
    while (i > 0 && lt.times[i - 1] * spsec > now - kDrawFlashLead) --i;
    while (i < lt.count && !(lt.times[i] * spsec > now - kDrawFlashLead)) ++i;
    const Vec4 ref = math_mat34_transform_point(s->entity.current, Vec4{s->reference.x, s->reference.y, s->reference.z, 1.0f});
    const Mat34 at = math_mat34_scale_translate(1.0f, math_vec4(ref.x, ref.y, ref.z, 1.0f));
    for (; i < lt.count; ++i) {
      const f32 u = lt.times[i] * spsec - (now - kDrawFlashLead);
      if (u >= life + kDrawFlashWindow) break;
      if (u > 0.0f) {
        draw_place(at, 0.0f, kDrawFlashWindow, s->draw_seed ^ i);
        ++g_kind2_draws.flashes;
        mode_effect_emit(kModeFlash, 0, at, s->draw_seed ^ i, life + kDrawFlashWindow - u, 0.0f, kDrawFlashWindow,
                         1.0f);
      }
    }
    // 8.
    draw_arms(s, view, v, spsec);
  }
  bytes[4] = kept[0];
  bytes[5] = kept[1];
}
