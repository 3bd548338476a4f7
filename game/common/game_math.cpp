/*
 * Builds 3x4 frames, takes points into them, solves quadratics four at a time and derives view
 * scales from aspect and player count, all without state. Frames keep their axes in the columns
 * and the translation in each row's w.
 */
#include "game/common/game_math.h"

#include <cmath>

#include "engine/core/math/elem.h"

// Rodrigues' formula, with s and c the sine and cosine; n must have unit length or the result is
// no rotation. For n = z, s = 1 and c = 0, x turns onto y.
Mat34 game_mat34_from_axis_angle(Vec4 n, f32 s, f32 c) {
  const f32 t = 1.0f - c;
  Mat34 m;
  m.r[0] = {c + t * n.x * n.x, t * n.x * n.y - s * n.z, t * n.x * n.z + s * n.y, 0.0f};
  m.r[1] = {t * n.y * n.x + s * n.z, c + t * n.y * n.y, t * n.y * n.z - s * n.x, 0.0f};
  m.r[2] = {t * n.z * n.x - s * n.y, t * n.z * n.y + s * n.x, c + t * n.z * n.z, 0.0f};
  return m;
}

Mat34 game_mat34_rotation(Vec4 axis, f32 angle) {
  Vec4 s, c;
  math_sincos4(math_vec4_splat(angle), &s, &c);
  return game_mat34_from_axis_angle(axis, s.x, c.x);
}

// Leaves each w alone, so out keeps its own translation.
void game_mat34_copy_rows(Mat34* out, const Mat34& m) {
  for (u32 i = 0; i < 3; ++i) {
    out->r[i].x = m.r[i].x;
    out->r[i].y = m.r[i].y;
    out->r[i].z = m.r[i].z;
  }
}

// Maps the cube from -1 to 1 onto the box with corners a and b: x from 2 to 6 gives scale 2 and
// centre 4.
void game_mat34_box_between(Mat34* out, Vec4 a, Vec4 b) {
  out->r[0] = {(b.x - a.x) * 0.5f, 0.0f, 0.0f, (a.x + b.x) * 0.5f};
  out->r[1] = {0.0f, (b.y - a.y) * 0.5f, 0.0f, (a.y + b.y) * 0.5f};
  out->r[2] = {0.0f, 0.0f, (b.z - a.z) * 0.5f, (a.z + b.z) * 0.5f};
}

void game_mat34_rot2d_translate(Mat34* out, f32 c, f32 s, Vec4 t) {
  out->r[0] = {c, -s, 0.0f, t.x};
  out->r[1] = {s, c, 0.0f, t.y};
  out->r[2] = {0.0f, 0.0f, 1.0f, t.z};
}

Vec4 game_point_to_frame_local(const Mat34& m, Vec4 p) {
  const Vec4 d{p.x - m.r[0].w, p.y - m.r[1].w, p.z - m.r[2].w, 0.0f};
  // Projecting onto each column and dividing by its squared length undoes the scale without a
  // matrix inverse. This holds only while the axes are perpendicular and non-zero.
  const Vec4 axis[3] = {{m.r[0].x, m.r[1].x, m.r[2].x, 0.0f},
                        {m.r[0].y, m.r[1].y, m.r[2].y, 0.0f},
                        {m.r[0].z, m.r[1].z, m.r[2].z, 0.0f}};
  f32 out[3];
  for (u32 j = 0; j < 3; ++j) {
    const Vec4& a = axis[j];
    out[j] = (a.x * d.x + a.y * d.y + a.z * d.z) / (a.x * a.x + a.y * a.y + a.z * a.z);
  }
  return Vec4{out[0], out[1], out[2], 0.0f};
}

// Lanes are independent. One real solution in any lane is enough for true, and lanes without one
// come back as NaN, so callers have to check each lane. On false the outputs are untouched. For 1,
// -5, 6 the roots are 3, then 2.
bool game_quadratic_roots(Vec4* out1, Vec4* out2, Vec4 a, Vec4 b, Vec4 c) {
  const f32 av[4] = {a.x, a.y, a.z, a.w};
  const f32 bv[4] = {b.x, b.y, b.z, b.w};
  const f32 cv[4] = {c.x, c.y, c.z, c.w};
  f32 d[4];
  bool any = false;
  for (u32 i = 0; i < 4; ++i) {
    d[i] = bv[i] * bv[i] - 4.0f * av[i] * cv[i];
    if (d[i] >= 0.0f) any = true;
  }
  if (!any) return false;
  f32 r1[4], r2[4];
  for (u32 i = 0; i < 4; ++i) {
    const f32 root = d[i] >= 0.0f ? std::sqrt(d[i]) : NAN;
    r1[i] = (-bv[i] + root) / (2.0f * av[i]);
    r2[i] = (-bv[i] - root) / (2.0f * av[i]);
  }
  *out1 = Vec4{r1[0], r1[1], r1[2], r1[3]};
  *out2 = Vec4{r2[0], r2[1], r2[2], r2[3]};
  return true;
}

// Needs an ascending table. For {1, 3, 5} and x = 3 the search stops at index 1 and returns 2; an
// empty table returns 0.
u32 game_difficulty_table_count(const f32* table, u32 count, f32 x) {
  // The first entry >= x; the entries from it on are all >= x.
  u32 lo = 0, hi = count;
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    if (table[mid] < x) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return count - lo;
}

void game_wide_scale_vec(Vec4* out, f32 backbuffer_aspect, u32 players) {
  // Several players get a fixed 0.592 whatever the aspect; one player at 16:9 gets 1.6.
  const f32 s = players > 1 ? 1.6f * 0.37f : 1.6f * backbuffer_aspect / 1.7777778f;
  *out = math_vec4_splat(s);
}

f32 game_aspect_factor(f32 r, u32 players, f32 setting) {
  const f32 others = static_cast<f32>(players > 0 ? players - 1 : 0);
  // With setting 1, one player at 16:9 gets 0.444, while a second narrows the width to 4:3 and
  // gives about 0.
  return math_clampf((r + (0.75f * r - r) * others - 1.3333334f) * setting, 0.0f, 1.0f);
}

f32 stdmode_view_scale(f32 display_aspect, u32 players, f32 setting) {
  // The clamped factor keeps this between 0.9 and 1.2.
  return 1.2f * (0.75f + 0.25f * game_aspect_factor(display_aspect, players, setting));
}
