/*
 * Turns 32-bit words into angles, directions, rotations, packed index sets and modifier
 * parameters. The words come from the shared table behind a cursor, from the caller's generator,
 * or from a short stream made from a seed, and the same small helpers shape them in each case.
 * Which word feeds which result is part of the outcome: reordering or adding a draw changes what
 * the same seed or cursor position produces.
 */
#include "game/common/random_draws.h"

#include <cmath>

#include "engine/core/math/elem.h"
#include "engine/core/math/rotation.h"

u32 g_rand_words[kRandWordCount];
RandWordCursor g_rand_word_cursor = {0};

namespace {

constexpr f32 kTwoPow32Inv = 2.3283064365386962890625e-10f;  // 2^-32
constexpr f32 kTwoPow31Inv = 4.656612873077392578125e-10f;   // 2^-31
constexpr f32 kQuarterTurnPerWord = 3.6572953e-10f;          // (pi/2) * 2^-32
constexpr f32 kTurnPerWord = 1.4629181e-9f;                  // 2pi * 2^-32
constexpr f32 kTurnPerParkMiller = 2.9258362e-9f;            // 2pi * 2^-31
constexpr f32 kPi = 3.14159265358979f;

// The table is filled before main, so every draw of the run reads the same
// words.
struct FillAtStart {
  FillAtStart() { game_random_words_fill(kRandWordSeed); }
};
// The constructor runs during static initialisation, whose order between source files is not
// fixed, so initialisers elsewhere must not draw from the table.
const FillAtStart g_fill_at_start;

void sin_cos(f32 a, f32* s, f32* c) {
  Vec4 vs, vc;
  math_sincos4(math_vec4_splat(a), &vs, &vc);
  *s = vs.x;
  *c = vc.x;
}

// An angle that rounded onto -pi (the smallest turns below, the largest
// above) is the direction of +pi.
f32 fold_minus_pi(f32 a) { return a <= -kPi ? kPi : a; }
// x - pi and pi - x for x in [0, 2pi].
f32 angle_from_turn(f32 x) { return fold_minus_pi(x - kPi); }
// Runs opposite to angle_from_turn: the word 0x40000000 is a quarter turn and gives pi/2 here but
// -pi/2 there.
f32 angle_down_from_pi(f32 x) { return fold_minus_pi(kPi - x); }

Vec4 plane_dir(u32 w0, u32 w1) {
  f32 s, c;
  sin_cos(static_cast<f32>(w0) * kQuarterTurnPerWord, &s, &c);
  // e falls from 0.5 to -0.5 as w1 grows, so each quarter of w1's range selects one quadrant: (+x,
  // +y), (+x, -y), (-x, -y), (-x, +y). For w1 = 0x50000000, e is 0.1875, which keeps x and negates
  // y.
  const f32 e = 0.5f - static_cast<f32>(w1) * kTwoPow32Inv;
  return Vec4{e < 0.0f ? -c : c, std::fabs(e) < 0.25f ? -s : s, 0.0f, 0.0f};
}

u32 draw_mod(RandState* generator, u32 n) { return rand_next_u32(generator) % n; }

}  // namespace

void game_random_words_fill(u32 seed) { rand_fill_u32_seeded(g_rand_words, seed, kRandWordCount); }

// The counter itself is never reduced. Its own overflow at 2^32 is a multiple of the table size,
// so the sequence runs on without a jump.
u32 game_random_word(RandWordCursor* cursor) { return g_rand_words[cursor->next++ & (kRandWordCount - 1)]; }

Vec4 game_random_plane_dir(RandWordCursor* cursor) {
  // Separate statements fix which word is w0; as two arguments of one call their order would be
  // unspecified.
  const u32 w0 = game_random_word(cursor);
  const u32 w1 = game_random_word(cursor);
  return plane_dir(w0, w1);
}

f32 game_random_angle(RandWordCursor* cursor) {
  return angle_down_from_pi(static_cast<f32>(game_random_word(cursor)) * kTurnPerWord);
}

Vec4 game_random_sphere_dir(RandWordCursor* cursor) {
  // A uniform z gives directions spread evenly over the sphere's surface, since equal slices of
  // height have equal area.
  const f32 z = 1.0f - static_cast<f32>(game_random_word(cursor)) * kTwoPow31Inv;
  const Vec4 p = game_random_plane_dir(cursor);
  const f32 r = std::sqrt(std::fmax(1.0f - z * z, 0.0f));
  return Vec4{p.x * r, p.y * r, z, 0.0f};
}

Mat34 game_random_rotation(RandWordCursor* cursor) {
  // The direction takes its three words before the angle takes the fourth, the order
  // game_random_rotation_of expects in w.
  const Mat34 frame = math_mat34_from_direction(game_random_sphere_dir(cursor));
  f32 s, c;
  sin_cos(game_random_angle(cursor), &s, &c);
  return math_mat34_rotate_z(frame, s, c);
}

Vec4 game_random_plane_dir_of(u32 w0, u32 w1) { return plane_dir(w0, w1); }

Vec4 game_random_sphere_dir_of(const u32 w[3]) {
  const f32 z = 1.0f - static_cast<f32>(w[0]) * kTwoPow31Inv;
  const Vec4 p = plane_dir(w[1], w[2]);
  const f32 r = std::sqrt(std::fmax(1.0f - z * z, 0.0f));
  return Vec4{p.x * r, p.y * r, z, 0.0f};
}

Mat34 game_random_rotation_of(const u32 w[4]) {
  const Mat34 frame = math_mat34_from_direction(game_random_sphere_dir_of(w));
  f32 s, c;
  // Uses the downward angle, as game_random_angle does, so that equal words give the same rotation
  // as the cursor version; game_random_angle_of would turn the other way.
  sin_cos(angle_down_from_pi(static_cast<f32>(w[3]) * kTurnPerWord), &s, &c);
  return math_mat34_rotate_z(frame, s, c);
}

f32 game_random_in(RandRange range, u32 w) {
  // With min 2 and max 6, w = 0x40000000 gives 3. The conversion to f32 rounds the topmost words
  // up to 2^32, so max itself can come out.
  return range.min + (range.max - range.min) * (static_cast<f32>(w) * kTwoPow32Inv);
}

f32 game_random_angle_of(u32 w) { return angle_from_turn(static_cast<f32>(w) * kTurnPerWord); }

Vec4 game_random_point_in_box(const RandBox* box, RandState* generator) {
  const f32 x = game_random_in(box->x, rand_next_u32(generator));
  const f32 y = game_random_in(box->y, rand_next_u32(generator));
  const f32 z = angle_down_from_pi(static_cast<f32>(rand_next_u32(generator)) * kTurnPerWord);
  return Vec4{x, y, z, 0.0f};
}

u16 game_random_angles(RandState* generator) {
  u32 packed = 0;
  // Each draw is below 12 and fits its four bits. Draws 3, 0, 11, 5 pack to 0x5B03.
  for (u32 i = 0; i < 4; ++i) packed |= draw_mod(generator, 12) << (4 * i);
  return static_cast<u16>(packed);
}

u16 game_random_angles_differing(RandState* generator, u16 previous) {
  u32 packed = 0;
  for (u32 i = 0; i < 4; ++i) {
    const u32 before = game_angle4_at(previous, i);
    // Redrawing leaves the other eleven values equally likely, but uses a varying number of the
    // generator's words. A previous field of 12 to 15 matches no draw and so excludes nothing.
    u32 a = draw_mod(generator, 12);
    while (a == before) a = draw_mod(generator, 12);
    packed |= a << (4 * i);
  }
  return static_cast<u16>(packed);
}

u16 game_random_permutation5_from(RandWordSource draw, void* context) {
  u32 order[5] = {0, 1, 2, 3, 4};
  // Four rounds suffice, as the last position has no choice left. Draws 2, 0, 1, 1 turn 0 1 2 3 4
  // into 2 1 3 4 0, packed as 0x8CA.
  for (u32 i = 0; i < 4; ++i) {
    const u32 k = draw(context) % (5 - i);
    if (k != 0) {
      const u32 t = order[i];
      order[i] = order[i + k];
      order[i + k] = t;
    }
  }
  u32 packed = 0;
  for (u32 i = 0; i < 5; ++i) packed |= order[i] << (3 * i);
  return static_cast<u16>(packed);
}

void game_random_permutation5(u16* out, RandState* generator) {
  *out = game_random_permutation5_from([](void* g) { return rand_next_u32(static_cast<RandState*>(g)); }, generator);
}

void game_seeded_random_params(u32 seed, const SeededParamsDesc* desc, SeededParams* out, f32 divisor) {
  u32 w[3];
  rand_fill_u32_seeded(w, seed, 3);
  const f32 a = game_random_in(desc->a, w[0]);
  const f32 b = game_random_in(desc->b, w[1]);
  // The divisor must not be 0. A b draw of 3 with a divisor of 60 gives 0.05 per step.
  out->rate = b / divisor;
  out->phase = game_random_angle_of(w[2]);
  out->amount = a;
}

void game_seeded_random_params2(u32 seed, const SeededParams2Desc* desc, SeededParams2* out, f32 divisor) {
  u32 w[6];
  rand_fill_u32_seeded(w, seed, 6);
  // Words are grouped by result, then by component: w[0] and w[1] for the rates, w[2] and w[3] for
  // the phases, w[4] and w[5] for the amounts.
  for (u32 i = 0; i < 2; ++i) {
    out->rate[i] = game_random_in({desc->b_min[i], desc->b_max[i]}, w[i]) / divisor;
    out->phase[i] = game_random_angle_of(w[2 + i]);
    out->amount[i] = game_random_in({desc->a_min[i], desc->a_max[i]}, w[4 + i]);
  }
}

void game_seeded_random_vectors(u32 seed, SeededVectors* out, const f32 divisor[3], const SeededVectorsDesc* desc) {
  u32 w[9];
  rand_fill_u32_seeded(w, seed, 9);
  // Component i reads words i, 3 + i and 6 + i, and has its own divisor.
  for (u32 i = 0; i < 3; ++i) {
    out->rate[i] = game_random_in({desc->b_min[i], desc->b_max[i]}, w[i]) / divisor[i];
    out->phase[i] = game_random_angle_of(w[3 + i]);
    out->amount[i] = game_random_in({desc->a_min[i], desc->a_max[i]}, w[6 + i]);
  }
}

void game_seeded_random_velocity(u32 seed, const SeededVelocityDesc* desc, SeededVelocity* out, f32 divisor) {
  // The first step in exact integers, so neighbouring seeds stay apart
  // before the state is rounded to a float.
  const u64 start = seed % 2147483646u + 1u;
  // The product needs 64 bits, since start can be close to 2^31. Seed 0 gives start 1 and x1 =
  // 16807, a speed just above the range's minimum.
  const f32 x1 = static_cast<f32>(start * 16807u % 2147483647u);
  const f32 x2 = rand_park_miller(x1);
  const f32 x3 = rand_park_miller(x2);
  // The states stay below 2^31, hence the 2^-31 scale instead of the 2^-32 used for full words.
  const f32 speed = desc->speed.min + (desc->speed.max - desc->speed.min) * (x1 * kTwoPow31Inv);
  for (u32 i = 0; i < 3; ++i) out->velocity[i] = speed * desc->direction[i];
  out->rate = (desc->value.min + (desc->value.max - desc->value.min) * (x2 * kTwoPow31Inv)) / divisor;
  out->phase = angle_from_turn(x3 * kTurnPerParkMiller);
}
