/*
 * Finds where shots strike the moving body and the sweeping arms, and turns the strikes into
 * depths on the hit entries and keys in the recoil and segment lists. kind2_shot_depths drives
 * this: it casts a ray along the view's depth axis at each entry's time, builds the lists in
 * scratch, then moves them to the level arena. kind2_launch_points places event targets at a
 * reference point that moves with the body, iterating on the time because the point's depth
 * depends on it. kind2_queue_cues hands the level's sound cues to the host. Outcomes are tallied
 * in g_kind2_shot_counts.
 */
#include "game/modes/kind2_shots.h"

#include <cmath>
#include <cstring>

#include "engine/anim/collision.h"
#include "engine/core/arena.h"
#include "engine/render/items.h"
#include "game/modes/kind2_body.h"
#include "game/modes/kind2_names.h"
#include "game/ship/event_targets.h"
#include "game/ship/ship_host.h"
#include "game/ship/timed_items.h"

// Centre, then half extents, in the body's frame; kind2_shot_body falls back on this box when no
// collision shapes are bound.
const f32 kKind2BodyBox[2][3] = {{0.0f, 0.0f, 0.0f}, {kind2names::kBodyHalf[0], kind2names::kBodyHalf[1], kind2names::kBodyHalf[2]}};
static_assert(kind2names::kBodyHalf[1] == kKind2BodyHalfWidth, "the shots' half width is the hull's");
Kind2ShotCounts g_kind2_shot_counts{};

namespace {

// Serves as the far limit of the box test and, negated, as a time before every real one.
constexpr f32 kShotFar = 1e30f;
constexpr f32 kShotReach = 1000.0f;  // body units a shot travels through the body's shapes

Vec4 shot_v(f32 x, f32 y, f32 z) { return Vec4{x, y, z, 0.0f}; }
Vec4 shot_xyz(Vec4 v) { return Vec4{v.x, v.y, v.z, 0.0f}; }

// A ray (view) against a box frame (M x local, with scale): the view point
// of the nearest entry, false on a miss.
bool shot_ray_box(const Mat34& frame, Vec4 centre, Vec4 half, Vec4 origin, Vec4 dir, Vec4* hit) {
  const Vec4 o = shot_xyz(math_mat34_inverse_transform_point(frame, origin));
  // The direction is not normalised: an affine map keeps the ray parameter, so entry measured here
  // still gives the right point once o + d * entry is taken back through the frame.
  const Vec4 d = shot_xyz(math_mat34_transform_vector(math_mat34_linear_inverse(frame), dir));
  f32 entry = 0.0f;
  f32 exit = 0.0f;
  if (!coll_ray_box_slab(centre, half, o, d, 0.0f, &entry, &exit, kShotFar)) return false;
  *hit = shot_xyz(math_mat34_transform_point(frame, Vec4{o.x + d.x * entry, o.y + d.y * entry, o.z + d.z * entry, 0}));
  return true;
}

// A list in scratch with room for `capacity` keys.
bool shot_list_scratch(KeyList* list, u32 capacity) {
  auto* keys = static_cast<KeyFrame*>(mem_scratch_try(&g_arena, sizeof(KeyFrame) * u64{capacity}, 4));
  // KeyList counts in 16 bits, hence the 0xFFFF limit. On failure the list has null keys, and
  // shot_push then counts each key meant for it as refused.
  if (keys == nullptr || capacity > 0xFFFFu) {
    *list = KeyList{nullptr, 0, 0, 0};
    return false;
  }
  game_keylist_init(list, keys, static_cast<u16>(capacity));
  return true;
}

// The keys into the level arena at their size.
void shot_list_keep(KeyList* list) {
  // An empty list also loses its pointer, so nothing refers to scratch once the caller's scope
  // ends.
  if (list->count == 0 || list->keys == nullptr) {
    *list = KeyList{nullptr, 0, 0, 0};
    return;
  }
  auto* keys = static_cast<KeyFrame*>(mem_up_try(&g_arena, sizeof(KeyFrame) * list->count, 4));
  if (keys == nullptr) {
    ++g_kind2_shot_counts.refused;
    *list = KeyList{nullptr, 0, 0, 0};
    return;
  }
  std::memcpy(keys, list->keys, sizeof(KeyFrame) * list->count);
  *list = KeyList{keys, list->count, 0, 0};
}

void shot_push(KeyList* list, const f32* rate, f32 t, f32 v) {
  if (list->keys == nullptr || !game_keylist_push(list, rate, t, v)) ++g_kind2_shot_counts.refused;
}

}  // namespace

// Casts against the bound shapes, or the fallback box without them. The direction is made unit
// length in body units, so that the reach in o.w and the returned distance.x are both body units
// along the ray.
bool kind2_shot_body(const SetPiece* s, const Mat34& b, Vec4 origin, Vec4 dir, Vec4* hit) {
  if (s->body_shapes == nullptr) {
    return shot_ray_box(b, shot_v(kKind2BodyBox[0][0], kKind2BodyBox[0][1], kKind2BodyBox[0][2]),
                        shot_v(kKind2BodyBox[1][0], kKind2BodyBox[1][1], kKind2BodyBox[1][2]), origin, dir, hit);
  }
  Vec4 o = shot_xyz(math_mat34_inverse_transform_point(b, origin));
  Vec4 d = shot_xyz(math_mat34_transform_vector(math_mat34_linear_inverse(b), dir));
  const f32 length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Written as a negated comparison so that NaN is rejected together with zero.
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  d = shot_v(d.x / length, d.y / length, d.z / length);
  o.w = kShotReach;
  Vec4 distance{};
  Vec4 normal{};
  if (coll_ray_cast_shapes(static_cast<const CollShapeList*>(s->body_shapes), o, d, &distance, &normal) == nullptr) {
    return false;
  }
  *hit = shot_xyz(math_mat34_transform_point(
      b, Vec4{o.x + d.x * distance.x, o.y + d.y * distance.x, o.z + d.z * distance.x, 0.0f}));
  return true;
}

// Maps view x linearly onto -4 - behind to ahead. With behind 2 and ahead 10 the span is 16: x at
// the offset gives 8 - 4 - 2 = 2, one scale below gives -6, one scale above gives 10. A zero scale
// gives 0, and a player out of range uses offset 0.
f32 kind2_view_to_depth(u32 player, f32 x) {
  const PlayFieldView& v = g_play_field_view;
  const Vec4& t = v.offset[player < kPlayViewPlayers ? player : 0];
  const f32 span = 4.0f + v.behind + v.ahead;
  if (v.scale.x == 0.0f) return 0.0f;
  return ((x - t.x) / v.scale.x * 0.5f + 0.5f) * span - 4.0f - v.behind;
}

// The same mapping for lanes, from -1 to the lane count: with 5 lanes, y at the offset gives 0.5 *
// 6 - 1 = 2, the middle lane.
f32 kind2_view_to_lane(u32 player, f32 y) {
  const PlayFieldView& v = g_play_field_view;
  const Vec4& t = v.offset[player < kPlayViewPlayers ? player : 0];
  if (v.scale.y == 0.0f) return 0.0f;
  return ((y - t.y) / v.scale.y * 0.5f + 0.5f) * static_cast<f32>(v.lanes + 1) - 1.0f;
}

void kind2_shot_depths(SetPiece* s, Kind2HitEntry* entries, u32 count) {
  ScratchScope scratch(&g_arena);
  // An entry makes at most one push per list, so count keys suffice; the extra one keeps the
  // capacity above zero when there are no entries.
  const u32 room = count + 1u;
  shot_list_scratch(&s->recoil_a, room);
  shot_list_scratch(&s->recoil_b, room);
  for (u32 arm = 6; arm < kKind2Arms; ++arm) {
    for (KeyList& l : s->arms[arm].pose.segments) shot_list_scratch(&l, room);
  }
  for (u32 arm = 0; arm < 6; ++arm) {
    for (KeyList& l : s->arms[arm].pose.segments) l = KeyList{nullptr, 0, 0, 0};
  }
  const Vec4 axis = shot_v(1.0f, 0.0f, 0.0f);  // the view's depth axis
  // Entries run from last to first, so the body and arms at t are taken while the lists hold only
  // the keys of entries further on in the array.
  for (u32 n = count; n-- > 0;) {
    Kind2HitEntry& e = entries[n];
    const f32 t = e.time;
    // 1.
    const Vec4 lp = stdmode_layout_point(s->player, 0.0f, static_cast<f32>(e.lane));
    const Vec4 p = shot_v(lp.x, lp.y, 0.0f);
    const Mat34 b = kind2_body_at(s, t);
    const Vec4 local = shot_xyz(math_mat34_inverse_transform_point(b, p));
    const f32 ay = std::fabs(local.y);
    Vec4 hit;
    // 2. The body.
    if (ay <= kKind2BodyHalfWidth && kind2_shot_body(s, b, p, axis, &hit)) {
      e.depth = kind2_view_to_depth(s->player, hit.x);
      // The strength falls from 1 at the centre line to 0.25 at the hull's edge.
      shot_push(&s->recoil_a, kKind2RecoilA, t, 1.0f - 0.75f * ay / kKind2BodyHalfWidth);
      if (ay > 0.25f) {
        const f32 sign = local.y > 0.0f ? 1.0f : -1.0f;
        // The key's sign is opposite to the side struck: at local y = +kKind2BodyHalfWidth the
        // value is -0.1. Strikes within 0.25 of the centre add no such key.
        shot_push(&s->recoil_b, kKind2RecoilB, t, -sign * 0.1f * ay / kKind2BodyHalfWidth);
      }
      ++g_kind2_shot_counts.body;
      continue;
    }
    // 3. The sweeping arms after their appearance.
    bool done = false;
    for (u32 arm = 6; arm < kKind2Arms && !done; ++arm) {
      SetPieceArm& a = s->arms[arm];
      if (t <= a.appearance) continue;
      const Kind2ArmKind& kind = kind2_kind_of(s, a.row);
      Mat34 bones[kKind2Bones];
      if (!kind2_arm_pose(s, arm, t, bones)) continue;
      const Mat34 m = kind2_arm_frame(s, arm, t);
      // The first segment hit in index order wins, not the nearest, and it also ends the arm loop.
      for (u32 k = 0; k < 4; ++k) {
        Mat34 box;
        Vec4 half;
        kind2_segment_box(kind, m, bones, k, &box, &half);
        if (!shot_ray_box(box, shot_v(0, 0, 0), half, p, axis, &hit)) continue;
        e.depth = kind2_view_to_depth(s->player, hit.x);
        // Segment 3 has no key list, so a hit there sets only the depth. For the others the arm's
        // cached key is dropped, as its list has just changed.
        if (k < 3) {
          shot_push(&a.pose.segments[k], kKind2SegmentRate, t, -0.3f);
          a.cached_key = -1;
        }
        ++g_kind2_shot_counts.arm;
        done = true;
        break;
      }
    }
    if (done) continue;
    // 4. An arm's appearance step.
    for (const SetPieceArm& a : s->arms) {
      // Times are compared within a small tolerance; a match takes the set piece's own depth.
      if (std::fabs(t - a.appearance) <= 1.0f / 65536.0f) {
        e.depth = s->depth;
        ++g_kind2_shot_counts.appearance;
        done = true;
        break;
      }
    }
    // 5.
    if (!done) ++g_kind2_shot_counts.fallback;
  }
  // Must run before the scratch scope closes, since the keys still live there.
  shot_list_keep(&s->recoil_a);
  shot_list_keep(&s->recoil_b);
  for (u32 arm = 6; arm < kKind2Arms; ++arm) {
    for (KeyList& l : s->arms[arm].pose.segments) shot_list_keep(&l);
  }
  // Arrival paths are rebuilt last, for every arm, once the lists are complete and out of scratch.
  for (u32 arm = 0; arm < kKind2Arms; ++arm) {
    s->arms[arm].cached_key = -1;
    kind2_arm_arrival(s, arm);
  }
}

// Solves m = a + (x(m) - o) / k by repeated substitution, k being view units per chart step. If
// the reference stays 3 steps ahead and a is 10, the first pass gives 13, the second 13 again, and
// it settles. A change of at most 0.1 step ends the loop; after 20 passes the last estimate is
// returned and counted as unsettled. A zero k returns a, avoiding the division.
f32 kind2_launch_time(SetPiece* s, f32 a, Vec4 reference) {
  const PlayFieldView& v = g_play_field_view;
  const f32 span = v.ahead + v.behind + 4.0f;
  const f32 k = span > 0.0f ? 2.0f * v.scale.x / span : 0.0f;
  const f32 o = stdmode_layout_point(s->player, 0.0f, 0.0f).x;
  f32 m = a;
  if (k == 0.0f) return m;
  for (u32 i = 0; i < 20; ++i) {
    ++g_kind2_shot_counts.iterations;
    const Vec4 w = math_mat34_transform_point(kind2_body_at(s, m), reference);
    const f32 next = a + (w.x - o) / k;
    const bool settled = std::fabs(next - m) <= 0.1f;
    m = next;
    if (settled) return m;
  }
  ++g_kind2_shot_counts.unsettled;
  return m;
}

void kind2_launch_points(SetPiece* s, EventTargetPool* targets) {
  if (targets == nullptr || targets->targets == nullptr) return;
  const f32 extent = stdmode_targets_extent().x;
  const Vec4 reference = Vec4{s->reference.x, s->reference.y, s->reference.z, 1.0f};
  LaunchTimes& lt = s->launch_times;
  u32 slot = 0;
  f32 last_time = -kShotFar;
  f32 words[3] = {0.0f, 0.0f, 0.0f};
  for (i32 i = 0; i < targets->count; ++i) {
    EventTarget& tg = targets->targets[i];
    // Neighbouring targets within 1/1024 step of their group's first share one solve and one
    // launch time slot, so equal times must be adjacent in the pool.
    if (i == 0 || std::fabs(tg.time - last_time) > 1.0f / 1024.0f) {
      const f32 m = kind2_launch_time(s, tg.time + extent, reference);
      // When the times array is absent or full the time is not stored, but the start points are
      // still written.
      if (lt.times != nullptr && slot < lt.count) lt.times[slot++] = m;
      const Vec4 w = math_mat34_transform_point(kind2_body_at(s, m), reference);
      words[0] = kind2_view_to_depth(s->player, w.x);
      words[1] = kind2_view_to_lane(s->player, w.y);
      words[2] = w.z;
      last_time = tg.time;
    }
    std::memcpy(tg.start_point, words, sizeof words);
  }
}

void kind2_queue_cues(SetPiece* s) {
  SongPlay* sp = s->song_play;
  const Kind2Timing& tm = kind2_timing(s->difficulty);
  if (g_ship_host.push_cue != nullptr) {
    f32 last = -kShotFar;
    for (u32 i = 0; i < s->grabs.count; ++i) {
      const f32 t = s->grabs.records[i].time;
      // Grabs at the same time give one cue. This relies on the records being in time order, as an
      // earlier time would be skipped too.
      if (t - last <= 1.0f / 65536.0f) continue;
      g_ship_host.push_cue(sp, kKind2GrabCue, nullptr, t - tm.b0, 0);
      ++g_kind2_shot_counts.cues;
      last = t;
    }
    for (u32 i = 0; i < s->sweeps.count; ++i) {
      g_ship_host.push_cue(sp, kKind2SweepCue, nullptr, s->sweeps.records[i].time - tm.a0, 0);
      ++g_kind2_shot_counts.cues;
    }
  }
  // Without this host hook, or before the set piece is set up, the arm, start and arrival cues are
  // all left out.
  if (g_ship_host.push_cue_ending == nullptr || s->set_up == 0) return;
  const Mat34 rest = kind2_rest_transform(s);
  // The translation column of the rest transform: these cues sound from the body's rest position.
  const f32 at[3] = {rest.r[0].w, rest.r[1].w, rest.r[2].w};
  for (const SetPieceArm& a : s->arms) {
    if (g_ship_host.push_cue_ending(sp, kKind2ArmCue, at, a.appearance)) ++g_kind2_shot_counts.cues;
  }
  if (g_ship_host.push_cue_ending(sp, kKind2StartCue, at, s->start)) ++g_kind2_shot_counts.cues;
  // The arrival sequence's own 54s, at its events' places (4 dB up).
  void* timeline = g_ship_host.sound_timeline != nullptr ? g_ship_host.sound_timeline(sp) : nullptr;
  if (timeline != nullptr) seq_queue_cues(&s->arrival, timeline);
}
