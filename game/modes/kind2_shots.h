#pragma once
// Level mode 2's shot depths and launch points, solved once at begin over
// the body's transform at the times that matter: where each fire event's
// shot ends (on the body, on a sweeping arm, at the set piece, or at the
// default depth) with the recoil keys the hits leave, and when and from
// where each event target is launched from the body.
//
// The shots meet the body's collision shapes as the level holds them (a
// shape list in the body's frame, bound with the set piece's assets); a
// level without them leaves one box of ours in their place
// (kKind2BodyBox). Targets launch from the body's reference point (its
// node's rest place, bound with the assets). Times are chart steps.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct SetPiece;
struct EventTargetPool;

// A fire event of the hit list as begin filled it.
struct Kind2HitEntry {
  f32 time;
  u32 lane;
  f32 depth;  // the shot's depth (10 until solved)
};

constexpr f32 kKind2DefaultShotDepth = 10.0f;
constexpr f32 kKind2BodyHalfWidth = 2.738f;
// The body's box {centre, half extents} in its own frame, where the level
// has no collision shapes for it.
extern const f32 kKind2BodyBox[2][3];

struct Kind2ShotCounts {
  u32 body;        // shots ending on the body
  u32 arm;         // on a sweeping arm
  u32 appearance;  // at the set piece's depth (an arm's appearance step)
  u32 fallback;    // the default depth
  u32 refused;     // key lists that did not fit
  u32 unsettled;   // launch times that took all 20 iterations
  u32 iterations;  // launch iterations in all
  u32 cues;        // cues queued
};
constexpr u32 kKind2GrabCue = 50;
constexpr u32 kKind2SweepCue = 51;
constexpr u32 kKind2ArmCue = 54;
constexpr u32 kKind2StartCue = 70;
extern Kind2ShotCounts g_kind2_shot_counts;

// The view depth axis's play-field depth (the inverse of the layout's first
// coordinate) and lane (of the second).
f32 kind2_view_to_depth(u32 player, f32 x);
f32 kind2_view_to_lane(u32 player, f32 y);

// A shot (a view point and direction) against the body standing at
// `body`: the level's shapes (in the body's frame) when the set piece has
// them bound, else kKind2BodyBox. The view point of the nearest hit; false
// on a miss.
bool kind2_shot_body(const SetPiece* s, const Mat34& body, Vec4 origin, Vec4 dir, Vec4* hit);

// Fills every entry's depth (last to first) with the recoil lists and the
// sweeping arms' segment lists (the level arena); then the arms' arrival
// samples.
void kind2_shot_depths(SetPiece* s, Kind2HitEntry* entries, u32 count);
// The launch time of a target due at a (at most 20 iterations).
f32 kind2_launch_time(SetPiece* s, f32 a, Vec4 reference);
// The set piece's cues on the sound time line at begin: 50 at each
// distinct grab time - b0, 51 at each sweep - a0 (both starting then), 54
// ending at each arm's appearance and 70 ending at the start, both at the
// body's rest position; then the arrival sequence's own 54s (gain 4 dB) on
// the song play's time line (the host's sound_timeline; none without it).
void kind2_queue_cues(SetPiece* s);
// The launch times and every target's start point.
void kind2_launch_points(SetPiece* s, EventTargetPool* targets);
