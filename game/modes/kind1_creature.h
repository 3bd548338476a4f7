#pragma once
// Level mode 1's creature, the set piece that stands ahead of the ship:
// its body, seven turrets fixed to it, the carriers that bring timed items
// and lane spans into the lanes (kind1_carriers.h), a chain of nine
// segments and a swarm of 72 members. Every part comes into play at a time
// the chart decides (the shots aimed at it, the flights it launches);
// during the two seconds before, its effect plays. Its pose is a function
// of song time alone, so rewinding needs nothing but re-armed effect
// triggers.
//
// Everything is built at begin from the chart and the tables below with a
// few seeded draws; per frame only curve lookups, trigger tests and draws.
// Times: steps are chart steps, seconds song seconds; k is the song's
// chart steps per second. A part that never comes into play keeps the time
// +1e30: it is never drawn, hit or cued.
#include "engine/batches/batch_lights.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/fx_trigger.h"
#include "game/common/key_lists.h"
#include "game/common/random_draws.h"
#include "game/modes/kind1_carriers.h"

struct SongPlay;
struct LaneSpanPool;
struct ChartObjectPool;
struct PlayView;
struct MeshPartsDraw;

constexpr u32 kKind1Carriers = 8;
constexpr u32 kKind1Difficulties = 6;
constexpr u32 kKind1ModelRows = 9;
constexpr u32 kKind1Turrets = 7;
constexpr u32 kKind1Segments = 9;
constexpr u32 kKind1Members = 72;
constexpr f32 kKind1ShotDepth = 20.0f;
constexpr f32 kKind1ShotFar = 100.0f;
constexpr f32 kKind1Row4Lead = 4.0f;
constexpr f32 kKind1SpecialLead = 0.5f;  // seconds a carrier's arrival takes before the shot
constexpr f32 kKind1PassWindow = 0.1f;   // a chain or swarm shot blocks its lane this long either side
constexpr u32 kKind1ChainFirst = 896;    // the chain's shots, up to the swarm's
constexpr u32 kKind1SwarmFirst = 956;    // the swarm's shots, to the end
constexpr f32 kKind1SwarmRadius = 10.5f;
constexpr f32 kKind1SegmentRadius = 10.26f;
constexpr f32 kKind1ChainScale = 1.028f;
constexpr f32 kKind1ChainBase = 0.8f;
constexpr f32 kKind1TriggerLead = 2.0f;  // seconds of lead-in effect
constexpr f32 kKind1PosesPerSecond = 30.0f;
constexpr f32 kKind1IntroEnd = 76.0f;    // tracks before this step launch from the body
constexpr f32 kKind1TrackAhead = 24.0f;  // steps: a flight starts where the creature is this far ahead
constexpr f32 kKind1Row4Point = 7.11f;   // body-space height of a row-4 object's start
constexpr u32 kKind1Row4Iterations = 20;
constexpr f32 kKind1Row4Tolerance = 0.1f;

// The chart steps of the special shots per difficulty, ascending; the
// length of a row is also its number of carriers.
struct Kind1SpecialSteps {
  f32 steps[kKind1Carriers];
  u32 count;
};
extern const Kind1SpecialSteps kKind1SpecialShots[kKind1Difficulties];
// The row of a difficulty (the last for any above).
const Kind1SpecialSteps* kind1_special_shots(u32 difficulty);

// ---- Program tables ---------------------------------------------------------------------------

// A model row: its asset key (group word, name word), scale and effect
// slots. Row 0 (the body) uses the first effect preset, rows 1-8 the second.
struct Kind1ModelRowDef {
  u32 group;
  u32 name;
  f32 scale;
  u32 slots;
};
extern const Kind1ModelRowDef kKind1ModelTable[kKind1ModelRows];
constexpr u32 kKind1RowBody = 0;
constexpr u32 kKind1RowCarrier = 1;
constexpr u32 kKind1RowSegment = 6;
constexpr u32 kKind1RowSwarmA = 7;
constexpr u32 kKind1RowSwarmB = 8;
// The body model's node whose model-space height is the spread of the
// intro rays (keyed {this, the body row's name word}).
constexpr u32 kKind1SpreadNode = 0x5B7EAD00u;
// The spinning parts' records (type 52, two bytes: the mesh group that
// spins, then its switch bit), keyed {kKind1PartIndexWord, the row's name
// word} for the body's and the carriers' rows. Group 0 is a row's hull: an
// index of 0 (or no record) turns nothing.
constexpr u32 kKind1PartIndexWord = 0x9A27D000u;
constexpr u16 kKind1TypePartIndex = 52;
// The light record of lights 10-13 (type 31, 80 bytes in the light-record
// form: sixteen f32 colour components, the ramp's thresholds t0 and t1,
// its width, the fog flag byte and three zero bytes), keyed
// {kKind1LightWord, the rows' group word}. Without it the lights are dark.
constexpr u32 kKind1LightWord = 0x11C7E000u;
constexpr u16 kKind1TypeLight = 31;
constexpr u32 kKind1LightBytes = 80;

struct Kind1PathKey {
  f32 step;
  f32 x;  // depth
  f32 y;  // height
};
constexpr u32 kKind1PathKeys = 3;
extern const Kind1PathKey kKind1BodyPath[kKind1PathKeys];

struct Kind1TurretDef {
  u32 row;
  f32 side;
  f32 spin_rate;  // radians per second
  f32 x;
  f32 y;
  u32 step;
};
extern const Kind1TurretDef kKind1TurretTable[kKind1Turrets];
extern const f32 kKind1ChainRates[kKind1Segments];

// Three random-parameter and three random-velocity descriptors per stack.
struct Kind1StackDescs {
  SeededParamsDesc params[3];
  SeededVelocityDesc velocity[3];
};
extern const Kind1StackDescs kKind1BodyDescs;
extern const Kind1StackDescs kKind1CarrierDescs;

// ---- Records ----------------------------------------------------------------------------------

// A turret or a chain segment: its spin curve (seconds), effect trigger and
// the point its shot or last flight aimed at (view space).
struct Kind1Part {
  Curve12 spin;
  Kind1Trigger trigger;
  f32 aim[3];
};

struct Kind1SwarmMember {
  Kind1Trigger trigger;  // time: the release, seconds (+1e30 never released)
  f32* poses;            // pose_count x (alpha, beta, gamma)
  u32 row;               // 7 or 8
  u32 pose_count;
};

// A model row as resolved at set-up: the model and collision shapes (0 and
// null: none, nothing drawn or hit) and the row's effect pool.
struct Kind1ModelRow {
  u32 model;
  const void* shapes;
  EffectPool pool;
};

// The seeded modifiers of a stack: a turn about one axis and a shift along
// one direction, each amount x sin(rate t + phase) x ramp.
struct Kind1Wobble {
  Modifier base;
  u32 axis;
  SeededParams params;
};
struct Kind1Drift {
  Modifier base;
  SeededVelocity params;
};
struct Kind1StackMods {
  Kind1Wobble wobble[3];
  Kind1Drift drift[3];
};

// Working block of begin (downward area): the lane event lists with the
// store their nodes come from, the swarm's and the chain's shot state, the
// spin keys before they are copied to the level arena, and the special
// shots taken.
constexpr u32 kKind1PartKeys = 4;
struct Kind1Aux {
  f32 swarm_aim[kKind1Members][3];
  u32 swarm_left;
  f32 swarm_ratio;  // +1e30: no swarm shot can be taken
  Curve12Key turret_keys[kKind1Turrets][kKind1PartKeys];
  u32 turret_key_count[kKind1Turrets];
  u32 chain_left;
  f32 chain_ratio;
  Curve12Key chain_keys[kKind1Segments][kKind1PartKeys];
  u32 chain_key_count[kKind1Segments];
  Kind1LaneList lanes[kKind1Lanes];
  Kind1LaneNode* nodes;
  u32 node_count;
  u32 node_capacity;
  u32 refused;       // events past the store or the lanes
  u32 by_type[4];    // events added, by type
  u32 special_taken;
};

// Adds a lane event to lane L's list from the store; false (counted) when
// the store is full or L is past the lanes.
bool kind1_lane_event_add(Kind1Aux* aux, u32 lane, const Kind1LaneEvent& e);

// What the creature's build counted, for the run's mode line.
struct Kind1PieceCounts {
  u32 rays_missed;      // intro rays that met no shape (the flight starts at the body point)
  u32 flights_dropped;  // flights past the table
  u32 rings_dropped;
  u32 poses;            // poses baked
  u32 chain_declined;
  u32 swarm_declined;
  u32 spins_turned;  // spinning parts the draw turned (the body's and each carrier's, per draw)
  u32 parts_posed;   // mesh-part draws that carried their part matrices (the spinning part turned)
};

// The part matrices a draw hands over with a spinning part: every part up
// to it. A spinning-part index at or past this draws the rest pose.
constexpr u32 kKind1PartMatrices = 8;

struct Kind1SetPiece {
  LaneSpanPool* spans;
  Kind1Aux* aux;  // only while begin runs
  Kind1Part turrets[kKind1Turrets];
  Kind1Part segments[kKind1Segments];
  Kind1SwarmMember members[kKind1Members];
  u8 player;
  u8 body_part;     // the body's spinning part
  u8 carrier_part;  // the carriers' spinning part
  Kind1Trigger body_trigger;  // time: the earliest launch, +1e30 until a track sets it
  f32 body_spin_rate;
  Kind1ModelRow rows[kKind1ModelRows];
  ModifierStack body_stack;
  Kind1StackMods body_mods;
  f32 spread;  // the height of the body's spread bone
  Kind1Carrier carriers[kKind1Carriers];
  Kind1StackMods carrier_mods[kKind1Carriers];
  u32 carrier_count;
  u8 path_cursor;
  u8 drawn;  // a previous draw exists
  f32 drawn_seconds;
  f32 drawn_steps;
  // Begin's state and what it counted.
  SongPlay* song_play;
  u32 difficulty;
  u32 next_flight;  // the flight table's next entry
  u32 intro_rays;   // intro flights placed, for the seeded lateral draw
  u32 intro_seed;
  Kind1PlanCounts plan;  // what the motion build counted
  u32 keys;              // keys in the carriers' curves
  Kind1PieceCounts counts;
  // The light record of lights 10-13 (the level's; dark without it).
  LightSource light;
  u8 light_from_level;
  // The spinning parts' turns of the last draw, about their z axes (the
  // body's, then each carrier's in play; identity while none): each draw
  // hands its model's part matrices, the spinning part at its turn, to the
  // mesh parts.
  Mat34 body_spin;
  Mat34 carrier_spin[kKind1Carriers];
  // Shells of the rows' effect templates bound to their pools.
  u32 shells_bound;
};

// The shot rule's answer: where a shot's target stands and whether it is
// plain (aimed by the shot distance afterwards).
struct Kind1ShotAnswer {
  f32 depth;
  bool plain;
};

// Set-up at begin: the model rows and pools, the body and carrier stacks,
// spin rates and the turrets', chain's and swarm's empty records.
void kind1_setpiece_init(Kind1SetPiece* p, SongPlay* sp, u32 player, LaneSpanPool* spans, u32 difficulty);
// The aux block's shot state from the chart: chain and swarm left and
// their ratios (a count of 0 or below makes every such shot decline).
void kind1_aux_init(Kind1SetPiece* p, Kind1Aux* aux);
// The target depth of a special shot: 12 - g x 7.022 / D, g the wide factor
// (aspect x 0.5625 x 1.6 x 0.4 for one player, 0.2368 for two), D the play
// view's depth scale.
f32 kind1_special_depth(f32 aspect, u32 players, f32 depth_scale);
void kind1_setpiece_reset(Kind1SetPiece* p);
void kind1_setpiece_update(Kind1SetPiece* p);
void kind1_setpiece_draw(Kind1SetPiece* p, const PlayView* view);
// The shot rule for a fire at step t in lane L: the difficulty's next
// special step lands a carrier; from step 956 a swarm shot, from 896 a
// chain shot, else (or when those decline) a plain shot.
Kind1ShotAnswer kind1_fire_event(Kind1SetPiece* p, u32 lane, f32 t);
// The nearest pick hit of a ray from lane L's point into the field over
// the parts in play at `step`; 100 without one.
f32 kind1_shot_distance(Kind1SetPiece* p, u32 lane, f32 step);
// A type-kind-2 track starting at `step` in type lane `lane`: one ring
// event and a flight per step up to the next kind-4 step.
void kind1_build_track(Kind1SetPiece* p, f32 step, u32 lane);
// Places row-4 object `index` at step t in `lane`; its meeting time.
f32 kind1_place_row4(Kind1SetPiece* p, ChartObjectPool* objects, i32 index, f32 t, u32 lane);
// Frames at t in steps.
Mat34 kind1_body_frame(Kind1SetPiece* p, f32 t);
Mat34 kind1_turret_frame(Kind1SetPiece* p, u32 i, f32 t);
// Segment i: the body frame (rotation x 0.8) carried through chain steps 0
// to i.
Mat34 kind1_segment_frame(Kind1SetPiece* p, u32 i, f32 t);
// The chain step j at t applied after `parent`.
Mat34 kind1_chain_step(Kind1SetPiece* p, const Mat34& parent, u32 j, f32 t);
// Member i at t seconds over body frame `body`.
Mat34 kind1_swarm_member_frame(const Kind1SetPiece* p, u32 i, f32 t, const Mat34& body);
// The push between two members (forward axes, the first's up axis) at
// strength `scale`: false when their headings are 30 degrees or more
// apart, else the increments of both turn vectors.
bool kind1_swarm_push(Vec4 fi, Vec4 ui, Vec4 fk, f32 scale, Vec4* di, Vec4* dk);
// The rotation of a pose (alpha, beta, gamma).
Mat34 kind1_pose_rotation(f32 alpha, f32 beta, f32 gamma);
// Spin keys of turrets 1-6 from their trigger times; turret 0 never
// launches and gets none. The keys go to the level arena.
void kind1_build_spin_keys(Kind1SetPiece* p, f32 first_meet, f32 last_meet);
// The chain's keys from the aux block to the level arena.
void kind1_commit_chain_keys(Kind1SetPiece* p);
// The swarm's poses: the drift over the sphere simulated at 30 poses per
// second from the first release to the song's end.
void kind1_bake_swarm(Kind1SetPiece* p);
void kind1_queue_cues(Kind1SetPiece* p);
// The nearer point of lane L's line of depths on a sphere (its depth and
// point); a line that misses takes the point closest to the centre.
f32 kind1_lane_sphere_depth(u32 player, u32 lane, Vec4 centre, f32 radius, Vec4* point);
// The turrets, segments and members that come into play; their sum.
u32 kind1_parts_in_play(const Kind1SetPiece* p, u32* turrets, u32* segments, u32* members);

// The draw's mesh-parts call, swappable so tests can watch each part.
extern u32 (*g_kind1_emit)(u32 model, u32 detail, const MeshPartsDraw* draw);
// The creature's content given in place of the level's: a checked shape
// list (type 23) every row takes and the spread (null: the level's shapes
// and the body model's spread node). The content validator, which loads no
// level, gives the generated body's for its begins.
struct Kind1GivenContent {
  const void* shapes;
  f32 spread;
};
extern Kind1GivenContent g_kind1_given;

// The motion build: spin arrays and the swarm bake, then the carriers'
// plan from the aux block's lane lists (the key store from the downward
// cursor, `events` lane events at most), their curves copied into the
// level arena, and each carried span pointed at its carrier at the key's
// start. False when the arena could not hold the plan.
bool kind1_build_motion(Kind1SetPiece* p, u32 events, f32 steps_per_second);
