#pragma once
// Level mode 2's set piece: the body that stands at a fixed depth in front
// of the lanes, drifts sideways to face each sweep and turns its rotor for
// the sweeping arms; its eight arms (lane in reach from their action
// keys), six figures that play a launch clip around each launch time, the
// grab and sweep hazards, and the arrival sequence shown before it starts.
//
// Built at begin (kind2_setup at the first typed step, the tables after the
// chart scan), reset at every restart, moved once per frame
// (kind2_set_piece_update). Until the arms are posed, their set-up stops at
// the appearance step, the touch test answers "no touch", no assets are
// bound (the figures get no layers) and the recoil lists stay empty. Times
// are chart steps unless called seconds.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/fx_trigger.h"
#include "engine/render/pools.h"
#include "game/common/key_lists.h"
#include "game/common/random_draws.h"
#include "game/modes/arrival_sequence.h"
#include "game/modes/kind2_arms.h"
#include "game/modes/kind2_hazards.h"
#include "game/modes/kind2_pose.h"

struct SongPlay;

// An arm as far as the choreography drives it.
struct SetPieceArm {
  ArmKeys keys;
  i32 cached_key;      // -1 none
  u8 lane_in_reach;    // kKind2NoLane when none
  u8 row;              // its row of the arm table (mirrored charts swap rows)
  EffectTrigger arrival;
  f32 appearance;      // step
  Kind2ArmPoseState pose;
};

struct FigureLayer {
  const void* clip;
  f32 time;    // seconds
  f32 weight;
};
struct FigureLayers {
  u32 count;
  FigureLayer layers[3];
  f32 phase;  // seconds
  f32 rate;
};

struct LaunchTimes {
  f32* times;
  u16 count;
  u16 cursor;
};
struct TurnKey {
  f32 time;
  f32 angle;  // radians
  u32 phase;  // 0-3
};
struct TurnKeys {
  TurnKey* keys;
  u16 count;
  u16 cursor;
};
struct PathKey {
  f32 time;
  f32 lane;
};
struct LateralPath {
  PathKey* keys;
  u16 count;
  u16 cursor;
};

// The body's random wobble (a turn about one axis) and drift (a shift
// along one direction): amount x sin(rate t + phase), scaled by the ramp.
struct SetPieceWobble {
  Modifier base;
  u32 axis;
  SeededParams params;
};
struct SetPieceDrift {
  Modifier base;
  SeededVelocity params;
};

// The figures' clips: none until the assets are bound.
struct Kind2FigureClips {
  const void* launch;
  f32 launch_seconds;
  const void* idle;
  f32 idle_seconds;
};

struct SetPiece {
  SetPieceEntity entity;
  SetPieceArm arms[kKind2Arms];
  FigureLayers figures[6];
  HazardList grabs;
  HazardList sweeps;
  LaunchTimes launch_times;
  KeyList recoil_a;
  KeyList recoil_b;
  TurnKeys turn_keys;
  EffectPool arm_pool;
  SetPieceWobble wobble[3];
  SetPieceDrift drift[3];
  ArrivalSequence arrival;
  u32 draw_seed;
  f32 first_lane_offset;
  f32 depth;
  LateralPath path;
  // Ours: what the frame needs to reach song play and the chart.
  SongPlay* song_play;
  u32 player;
  u32 lane_count;
  u32 difficulty;
  f32 start;  // the start step
  u8 set_up;
  Kind2FigureClips clips;
  // The arm kinds as the level's models bind them (used where bound is 1;
  // our own chains, kKind2Kinds, otherwise).
  Kind2ArmKind kinds[2];
  u8 kinds_bound[2];
  // The body's collision shapes as the level holds them (a checked shape
  // list in the body's frame, found through its key space's shape link);
  // null: the level has none, and the shots meet our own box.
  const void* body_shapes;
  // The body's reference point in its own frame (its node 0xA7439D3D's rest
  // place; the origin where the level has no such node): where targets
  // launch from and the launch flashes show.
  Vec4 reference;
  // The body's transform at the frame's visual position, kept while the
  // frame's update runs (kind2_body_at answers from it).
  u8 body_now_valid;
  f32 body_now_v;
  Mat34 body_now;
  // The ship's view position and the visual time the touch test reads.
  f32 touch_ship[3];
  f32 touch_v;
};

extern const SetPieceScale kKind2Scale;  // 2.0, 2.5 at half speed, 1 s ramp
constexpr f32 kKind2DepthOption = 12.0f;
constexpr u32 kKind2DepthOptionBit = 8;  // display option 0x100
constexpr f32 kKind2ArrivalWindow = 2.0f;
// The recoil key lists' parameters {rate, ...}.
extern const f32 kKind2RecoilA[2];
extern const f32 kKind2RecoilB[2];

// The modifier records' tables in place (construction).
void kind2_set_piece_construct(SetPiece* s);
// The body's depth: 12 with display option 0x100, else 21 - 3 x the
// aspect factor.
f32 kind2_depth(bool option, f32 aspect_factor);
// The rest transform: the centre line's point at the depth, rows (0, 0, -s,
// x), (0, s, 0, y), (s, 0, 0, 0).
Mat34 kind2_rest_transform(const SetPiece* s);
// Set-up at the first typed step x for a player (ten steps).
void kind2_setup(SetPiece* s, SongPlay* song_play, f32 x, u32 player);
void kind2_set_piece_reset(SetPiece* s);
// The appearance steps of the arms from the table rows (mirrored charts
// select the swapped rows).
void kind2_arms_appearance(SetPiece* s, bool mirrored, u32 difficulty);
// The body's transform at t.
Mat34 kind2_body_at(SetPiece* s, f32 t);
// The lateral path and the turn keys from the sweep list (level arena).
bool kind2_build_path(SetPiece* s, const Kind2Timing& timing);
bool kind2_build_turn_keys(SetPiece* s, const Kind2Timing& timing, f32 seconds_per_step);
// The figures at visual time v (steps).
void kind2_figures_update(SetPiece* s, f32 v, f32 seconds_per_step);
// The frame: arrival, cursors, transforms, arms, hazards, figures, the
// arrival sequence, pools aged.
void kind2_set_piece_update(SetPiece* s, f32 x);
// The assets the set piece draws with: the figures' clips (the figure
// model's clips that the figures' clip slots, type 19, name idle and
// launch), the body's reference point, both arm kinds from their models
// (kind2_bind_arm_kind) and the body's collision shapes; what the level
// does not hold stays unbound (the reference point the body's origin).
void kind2_bind_assets(SetPiece* s);
// The arm kind the arms of table row `row` use.
const Kind2ArmKind& kind2_kind_of(const SetPiece* s, u32 row);

// What the set pieces of mode 2 did since the last clear.
struct Kind2Counts {
  u32 arrival_spawns;
  u32 updates;
  u32 paths_refused;
  u32 arm_arrivals;
  u32 arms_posed;  // arm poses the frames took
};
extern Kind2Counts g_kind2_counts;
