#pragma once
// Random draws shared by song play, the ship, the level modes, the
// environments and the screens.
//
// Three sources, each with its own rule:
// - The word table: pre-generated words behind a cursor. Each draw reads
//   the next word and advances the cursor by one; a cursor runs round the
//   table, so any number of draws is safe. The table is filled once at
//   start-up from a seeded stream of the math library, so a run is a
//   function of its inputs.
// - A generator: a RandState of the math library, seeded by the caller.
// - A seed: the seeded draws make their words from one seed word with the
//   math library's seeded stream (rand_fill_u32_seeded), so equal seeds give
//   equal results, also when an object is made again after a rewind.
//
// A uniform draw from a word w is min + (max - min) * w * 2^-32. Angles are
// in (-pi, pi]: the one word whose angle would round onto -pi gives +pi,
// the same direction.
#include "engine/core/math/random.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// ---- The word table ----------------------------------------------------------------------------

constexpr u32 kRandWordCount = 4096;  // a power of two: the cursor wraps by a mask
constexpr u32 kRandWordSeed = 0x5EEDCAFEu;

extern u32 g_rand_words[kRandWordCount];

// A position in the word table. Every draw below advances it.
struct RandWordCursor {
  u32 next;
};

// The cursor the game's frame draws from (its value is where the last draw
// left it).
extern RandWordCursor g_rand_word_cursor;

// Fills the table from the stream seeded with `seed`. Start-up fills it
// with kRandWordSeed before any draw.
void game_random_words_fill(u32 seed);

// The next word; the cursor advances by one.
u32 game_random_word(RandWordCursor* cursor);

// ---- Draws from the word table -----------------------------------------------------------------

// Unit direction in the plane (x, y, 0, 0) from two words: angle
// a = w0 * pi/2 * 2^-32, (cos a, sin a); x turns negative when
// 0.5 - w1 * 2^-32 < 0, y when |0.5 - w1 * 2^-32| < 0.25.
Vec4 game_random_plane_dir(RandWordCursor* cursor);
// pi - w * 2pi * 2^-32 from one word, in (-pi, pi].
f32 game_random_angle(RandWordCursor* cursor);
// Unit direction (x, y, z, 0) from three words: z = 1 - w0 * 2^-31, then
// the plane direction of the next two scaled by sqrt(1 - z^2).
Vec4 game_random_sphere_dir(RandWordCursor* cursor);
// A rotation from four words: the frame along a sphere direction
// (math_mat34_from_direction) turned about its own z axis by a random angle.
Mat34 game_random_rotation(RandWordCursor* cursor);
// The same three draws from words the caller gives (a stream of its own):
// the plane direction of w0, w1; the sphere direction of w[0..2]; the
// rotation of w[0..3].
Vec4 game_random_plane_dir_of(u32 w0, u32 w1);
Vec4 game_random_sphere_dir_of(const u32 w[3]);
Mat34 game_random_rotation_of(const u32 w[4]);

// ---- Draws from a generator --------------------------------------------------------------------

struct RandRange {
  f32 min, max;
};

// min + (max - min) * w * 2^-32.
f32 game_random_in(RandRange range, u32 w);
// The angles of the seeded draws: w * 2pi * 2^-32 - pi, in (-pi, pi].
f32 game_random_angle_of(u32 w);

struct RandBox {
  RandRange x, y;
};
// x, y uniform in their ranges and z a random angle, drawn in that order;
// w is 0.
Vec4 game_random_point_in_box(const RandBox* box, RandState* generator);

// Four angle indices 0-11 (draw mod 12) packed four bits each, position 0
// in the low bits, drawn position 0 first.
u16 game_random_angles(RandState* generator);
// The same, each position redrawn while it equals the previous set's.
u16 game_random_angles_differing(RandState* generator, u16 previous);
// A permutation of 0-4 as five 3-bit fields (field i at bit 3i), by the
// Fisher-Yates shuffle: for i = 0 to 3, position i swaps with
// i + (draw mod (5 - i)) when that offset is not 0.
void game_random_permutation5(u16* out, RandState* generator);
// The same shuffle over any source of words (a scripted one in tests).
using RandWordSource = u32 (*)(void* context);
u16 game_random_permutation5_from(RandWordSource draw, void* context);
// Field i of a packed order or angle set.
inline u32 game_order5_at(u16 order, u32 i) { return (order >> (3 * i)) & 7u; }
inline u32 game_angle4_at(u16 angles, u32 i) { return (angles >> (4 * i)) & 15u; }

// ---- Seeded draws ------------------------------------------------------------------------------
//
// The results are the parameters of the level modes' modifiers: a rate
// divided by the caller's divisor (steps per second, so per step), a phase
// angle and an amount.

struct SeededParamsDesc {
  RandRange a, b;
};
struct SeededParams {
  f32 rate;    // the b draw / divisor
  f32 phase;   // a random angle
  f32 amount;  // the a draw
};
// Three words, drawn a, b, angle.
void game_seeded_random_params(u32 seed, const SeededParamsDesc* desc, SeededParams* out, f32 divisor);

struct SeededParams2Desc {
  f32 a_min[2], a_max[2], b_min[2], b_max[2];
};
struct SeededParams2 {
  f32 rate[2];
  f32 phase[2];
  f32 amount[2];
};
// Six words, drawn in the order of the result: B / divisor (two), two
// angles, A (two).
void game_seeded_random_params2(u32 seed, const SeededParams2Desc* desc, SeededParams2* out, f32 divisor);

struct SeededVectorsDesc {
  f32 a_min[3], a_max[3], b_min[3], b_max[3];
};
struct SeededVectors {
  f32 rate[3];
  f32 phase[3];
  f32 amount[3];
};
// Nine words, drawn in the order of the result: B / divisor (per
// component), three angles, A.
void game_seeded_random_vectors(u32 seed, SeededVectors* out, const f32 divisor[3], const SeededVectorsDesc* desc);

struct SeededVelocityDesc {
  f32 direction[3];
  RandRange speed;
  RandRange value;
};
struct SeededVelocity {
  f32 velocity[3];  // the speed draw times the direction
  f32 phase;        // angle of the third draw
  f32 rate;         // the value draw / divisor
};
// Three Park-Miller states chained from the seed (x0 = seed mod (2^31 - 2)
// + 1, never the generator's fixed point 0; the first step is taken in
// exact integers):
// speed from the first, value from the second, the angle
// x * 2pi * 2^-31 - pi from the third.
void game_seeded_random_velocity(u32 seed, const SeededVelocityDesc* desc, SeededVelocity* out, f32 divisor);
