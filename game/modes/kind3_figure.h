#pragma once
// The four-limbed set piece of level mode 3: one huge model at the far end
// of the lanes that arrives at the chart's first typed step, moves between
// two stations and swings its limbs' common frame on a per-difficulty path,
// and after step 2248 springs away to range 60. Everything it shows is a
// function of the song time t (chart steps): the key searches keep cursors
// that move both ways, so a rewind needs no saved state.
//
// The values a model would give (reach and throw lengths, node positions)
// come from the tuning table kKind3Tuning until the asset layer measures
// them; the stations and rest angles are computed from them at set-up.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/common/key_lists.h"
#include "game/common/random_draws.h"
#include "game/modes/arrival_sequence.h"

constexpr u32 kKind3Limbs = 4;
constexpr u32 kKind3Difficulties = 6;
constexpr u32 kKind3PathKeys = 4;
constexpr f32 kKind3EndStep = 2248.0f;
constexpr f32 kKind3FarRange = 60.0f;
constexpr f32 kKind3RestRange = 16.0f;
constexpr f32 kKind3SideLine = 5.75f;
constexpr u32 kKind3ArrivalCue = 70;
constexpr u32 kKind3FlightCue = 65;
constexpr u32 kKind3ModelFamily = 0x35C54A4Au;
constexpr u32 kKind3MainModel = 0x5CB8A1B6u;
constexpr u32 kKind3LcgMul = 1664525u;
constexpr u32 kKind3LcgAdd = 1013904223u;

// One row of the limb table: 36 words.
struct Kind3LimbRow {
  u32 model_key[2];
  u32 hang_hash;
  u32 appear[kKind3Difficulties];  // the appearance step G per difficulty
  u32 end_step;
  f32 boxes[2][2][3];  // the two shot-test boxes, two corners each
  f32 arrival_velocity[3];
  f32 arrival_acceleration[3];
  f32 arrival_spin;  // radians per step
  f32 idle_b;        // radians
  f32 idle_a;
  f32 gesture[3];    // g_b, g_a1, g_a2 (radians)
  f32 reach;         // the gesture's reach fraction
  u32 zero;
};
static_assert(sizeof(Kind3LimbRow) == 36 * 4);
extern const Kind3LimbRow kKind3LimbTable[kKind3Limbs];

// A key of the body's path: the swing angle and the limb whose station is
// the range there.
struct Kind3PathKey {
  f32 step;
  f32 angle;  // radians
  u32 station_limb;
};
static_assert(sizeof(Kind3PathKey) == 12);
const Kind3PathKey* kind3_path(u32 difficulty);

// What the set piece's models would measure, chosen once here.
struct Kind3Tuning {
  SetPieceScale scale;
  f32 body_node[3];           // the posed body node's bind position (bursts leave from it)
  f32 body_throw;             // the body's throw length
  f32 hang[kKind3Limbs][3];   // bind position of each limb's hang node in the body frame
  f32 reach[kKind3Limbs];     // R = |Q3|
  f32 throw_length[kKind3Limbs];
  f32 q3[kKind3Limbs][3];
  f32 q2[kKind3Limbs][3];
  f32 stowed[kKind3Limbs];    // radians
  f32 limb_amp[2];            // the limbs' wobble amplitude range, radians
  f32 part_amp[2];            // the other parts'
  f32 omega[2];               // every generator's frequency range, radians per step
  u32 first_seed;
};
extern const Kind3Tuning kKind3Tuning;

// A wobble generator: W(t) = Σ A cos(ωt + φ) over its terms.
constexpr u32 kKind3WobbleTerms = 3;
struct Kind3Wobble {
  f32 omega[kKind3WobbleTerms];
  f32 phase[kKind3WobbleTerms];
  f32 amp[kKind3WobbleTerms];
  u32 terms;
};
f32 kind3_wobble(const Kind3Wobble* w, f32 t);

// Action key kinds of a limb script (and of the body list's poses).
enum Kind3Action : u32 {
  kK3Gesture = 0,
  kK3Idle = 1,
  kK3Ease = 2,
  kK3Hold = 3,
  kK3Follow = 4,
  kK3Stow = 5,
  kK3End = 6,
  kK3Brace = 7,
};

struct Kind3LimbKey {
  u32 kind;
  f32 time;
  i32 object;  // the chart object thrown; -1 none
  f32 a;
  f32 b;
};
static_assert(sizeof(Kind3LimbKey) == 20);

struct Kind3BodyKey {
  u32 kind;
  f32 time;
  f32 value;
};
static_assert(sizeof(Kind3BodyKey) == 12);

struct Kind3Limb {
  Mat34 hang;    // posed each frame
  Mat34 second;
  f32 station;     // the range at which the limb just reaches its side line
  f32 rest_angle;  // radians
  Kind3Wobble w1;
  Kind3Wobble w2;
  const Kind3LimbKey* keys;  // the action script, level arena
  u16 count;
  u16 cursor;
};

struct ChartObjectPool;

// The first modifier of the entity's stack: a turn about the body's depth
// axis by ramp × Σ amount cos(rate t + phase).
struct Kind3WobbleModifier {
  Modifier base;
  SeededVectors wobble;
};
// The next two: a sway along a seeded direction, ramp × velocity × sin(rate t + phase).
struct Kind3SwayModifier {
  Modifier base;
  SeededVelocity sway;
};
// The sway table's two rows and the wobble's descriptor, chosen once.
extern const SeededVelocityDesc kKind3SwayRows[2];
extern const SeededVectorsDesc kKind3WobbleDesc;

// The parts the body carries, posed each frame at the visual time.
struct Kind3SmallPart {
  Mat34 pose;
  KeyList flinch;  // the shots' flinches (empty while the part has no shape)
};
struct Kind3Chain {
  Mat34 joints[3];  // the first in the body frame, each further one in the one before
};

struct SetPiece3 {
  SetPieceEntity entity;
  Kind3Limb limbs[kKind3Limbs];
  Kind3Wobble chains[4][3];
  Kind3Wobble small_parts[2];
  Kind3Wobble mid_parts[4][2];
  const Kind3BodyKey* body_keys;
  u16 body_count;
  u16 body_cursor;
  const f32* beats;  // the body beat times, ascending
  u32 beat_count;
  const ChartObjectPool* objects;  // what the runs' aims follow
  f32 spin;
  f32 spin_factor;
  f32 visual;           // the visual time of the last update
  f32 previous_visual;  // the one before (where the previous transform was placed)
  Kind3WobbleModifier wobble;
  Kind3SwayModifier sways[2];
  const Kind3PathKey* path;
  f32 arrival_step;   // A
  f32 start_step;
  u32 seed;           // the set piece's own generator
  u32 player;
  u8 path_cursor;
  u8 difficulty;
  u8 set_up;
  u8 unused;
  u32 clamped;        // stations whose reach did not meet the side line (clamped)
  // The parts, the posed body node and the arrival sequence.
  Kind3SmallPart small_poses[2];
  Kind3Chain chain_poses[4];
  Mat34 mid_poses[4];
  Mat34 body_node;  // the posed node, a rotation about its bind position
  ArrivalSequence arrival;
};

// The quadratic ease: 2e² below one half, 1 - 2(1 - e)² above.
f32 kind3_ease(f32 e);
// Sets up the wobble and sway modifiers in place (their operation tables
// written, nothing seeded); construction does this.
void kind3_modifiers_construct(SetPiece3* sp3);

// The set piece's generator: x := x × 1664525 + 1013904223; the new x.
u32 kind3_lcg(u32* seed);

// Set-up at the first typed step s for a difficulty and player.
void kind3_setpiece_setup(SetPiece3* sp3, f32 s, u32 difficulty, u32 player);
// Current := the rest transform; no previous; path cursor 0.
void kind3_setpiece_reset(SetPiece3* sp3);
// The range (chart steps along the field) at t: the eased move between the
// path keys' stations, and after step 2248 the critically damped spring to 60.
f32 kind3_range(SetPiece3* sp3, f32 t);
// The swing angle of the limbs' common frame at t.
f32 kind3_swing(SetPiece3* sp3, f32 t);
// The view point of a range: the field's first coordinate at that depth,
// the view centre's height, z 0.
Vec4 kind3_view_point(u32 player, f32 range);
// The body's placed transform at t.
Mat34 kind3_position(SetPiece3* sp3, f32 t);
// The limb frame at t: Position turned about its own origin by the swing.
Mat34 kind3_limb_frame(SetPiece3* sp3, f32 t);
// The speed of the runs released at x.
f32 kind3_launch_offset(const SetPiece3* sp3, f32 x);
// The arrival fade clamp((t - A) / 4, 0, 1).
f32 kind3_arrival_fade(const SetPiece3* sp3, f32 t);
// The spin angle at v from the ascending beat times and the spin factor c:
// -60° f(δ) within a step of the nearest beat, else -60° c.
f32 kind3_spin(const f32* beats, u32 count, f32 v, f32 c);
// The entity's scale now (the alternate one at half speed).
f32 kind3_scale(const SetPiece3* sp3);
// Update at the visual time v, the previous frame's being `previous`: the
// arrival trigger (lead 2 s), previous := current, current := Position(v),
// the limbs, parts, body node and spin posed, the arrival sequence and its
// pool stepped, scene lights 10 and 11 set.
void kind3_setpiece_update(SetPiece3* sp3, f32 v, f32 previous, bool backwards);

// The idle angles (a, b) of limb i at x: a0 + o(x) W2(x), b0 + o(x) W1(x).
void kind3_idle_angles(const SetPiece3* sp3, u32 limb, f32 x, f32* a, f32* b);
// The throw aim of a field velocity (per step) at x for a limb.
f32 kind3_throw_aim(SetPiece3* sp3, u32 limb, const f32* velocity, f32 x);
// Poses limb i at v (its script, kinds 0-7, from max(v, G)): the hang and
// second transforms.
void kind3_limb_pose(SetPiece3* sp3, u32 limb, f32 v, Mat34* hang, Mat34* second);
// The body's key at v and its spin factor (1 unless the key's action dips it).
f32 kind3_spin_factor(SetPiece3* sp3, f32 v);
// The kind of the body key at t (3 with no list).
u32 kind3_body_kind_at(SetPiece3* sp3, f32 t);

// Limb i's placement at v for the draw: none before 16 steps ahead of its
// appearance step G; until G its pose at G flying in (turned by the arrival
// spin × τ and moved by the arrival velocity × τ + ½ acceleration × τ², τ
// = G - v); from G on the limb frame times its hang transform. `second`
// (when given) takes its second transform, which places the limb's outer
// part (its model's Q3 node) in the limb's frame.
bool kind3_limb_placement(SetPiece3* sp3, u32 limb, f32 v, Mat34* out, Mat34* second = nullptr);

// What the draws placed since the last clear: a digest over every placed
// transform, so that equal visual times can be compared across a rewind.
// Each placement is drawn as its model's mesh parts at its current and
// previous transforms: the body (the main model, its posed node turned),
// the spin part (the second model, its twelve numbered nodes turned by the
// spin), the small parts (the fourth model), the mid parts and chain joints
// (the third model) and the limbs (their models, the outer part at the
// second transform).
struct Kind3DrawRecord {
  u32 frames;       // draws past the arrival
  u32 limbs;        // limb placements drawn
  u32 no_model;     // placements with no model to draw (counted, nothing drawn)
  u32 digest;
  u32 parts;        // small parts, mid parts and chain joints placed
  u32 models;       // mesh-parts draws handed to the host
  u32 arrivals;     // arrival effects started (again when the song runs back into the lead)
  u32 records;      // the mesh parts' records they queued
  u32 posed;        // posed nodes handed with them
};
extern Kind3DrawRecord g_kind3_draws;

// The arrival effect as recorded until the effect library draws it: the
// definition its pool was made on (the main model's effect item, its key
// and whether the level holds it, and the shells its template gave the
// pool), and per spawn its seed and its window (from the lead's start to
// the arrival, seconds). Set-up clears it.
struct Kind3EffectRecord {
  u64 definition;  // the effect item's key
  u32 found;       // 1 when the level holds the item
  u32 shells;      // shells of its template bound to the arrival pool
  u32 spawns;
  u32 seed;        // the last spawn's
  f32 window[2];   // the last spawn's, seconds
};
extern Kind3EffectRecord g_kind3_effects;
// The main model's effect item: the effect word under the model's name.
constexpr u32 kKind3EffectWord = 0xFA9A1E49u;
constexpr u64 kKind3ArrivalEffectKey = (u64{kKind3MainModel} << 32) | kKind3EffectWord;
// The set piece's draw at its last update's visual time.
void kind3_setpiece_draw(SetPiece3* sp3, const void* context);
// The digest of one frame's placements at v (what the draw would add).
u32 kind3_frame_digest(SetPiece3* sp3, f32 v);
