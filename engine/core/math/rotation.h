#pragma once
// Rotations, frames and quaternions.
//
// Rotation matrices are Mat34 in the column-vector convention of vec.h:
//   Rx(θ) rows (1,0,0), (0,c,−s), (0,s,c)
//   Ry(θ) rows (c,0,s), (0,1,0), (−s,0,c)
//   Rz(θ) rows (c,−s,0), (s,c,0), (0,0,1)
// A sine s and cosine c are always passed in that order. Builders of a
// rotation alone leave a zero translation.
//
// Quat is (x, y, z, w) with w the scalar part; unit quaternions stand for
// rotations and products follow Hamilton's rule. Angles are radians.
//
// All functions are pure and safe on any thread.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

using Quat = Vec4;

// ---- Builders --------------------------------------------------------------------------------

Mat34 math_mat34_rotation_x(f32 s, f32 c);
Mat34 math_mat34_rotation_y(f32 s, f32 c);
Mat34 math_mat34_rotation_x_offset(f32 s, f32 c, Vec4 t);
// Rz(θ).
Mat34 math_mat34_from_angle(f32 theta);
// Ry(β)·Rx(α) from sines S and cosines C with α in lane 0 and β in lane 1.
Mat34 math_mat34_rotation_yx(Vec4 s, Vec4 c);
// Ry(a2)·Rx(a1)·Rz(a0) with a0, a1, a2 in lanes 0, 1, 2.
Mat34 math_euler_rotation(Vec4 s, Vec4 c);
// Rz(a2)·Ry(a1)·Rx(a0) with a0, a1, a2 in lanes 0, 1, 2 (the convention
// math_mat34_to_euler inverts).
Mat34 math_mat34_from_euler_xyz(Vec4 s, Vec4 c);
// v = (yaw, pitch, distance): direction D = (cos yaw·cos pitch, sin pitch,
// sin yaw·cos pitch); rotation math_mat34_from_direction(D), translation
// target − distance·D.
Mat34 math_mat34_orbit(Vec4 target, Vec4 v);

// ---- Rotating an existing matrix (translation kept) ---------------------------------------

// M·Rx(θ).
Mat34 math_mat34_rotate_x(const Mat34& m, f32 s, f32 c);
Mat34 math_mat34_rotate_x_keep(const Mat34& m, f32 s, f32 c);
// M·Ry(θ).
Mat34 math_mat34_rotate_y(const Mat34& m, f32 s, f32 c);
// M·Rz(θ).
Mat34 math_mat34_rotate_z(const Mat34& m, f32 s, f32 c);
Mat34 math_mat34_rotate_z_keep(const Mat34& m, f32 s, f32 c);
// Ry(θ)·M (a turn about the world Y axis; the translation turns too).
Mat34 math_mat34_rotate_world_y(const Mat34& m, f32 s, f32 c);

// ---- Frames from a direction (d of unit length; X × Y = Z in every frame) --------------

// With h1 usable (|h1|² > 2^-20): second = normalize(h1), first = d × second;
// else first = normalize(h2), second = first × d.
void math_basis_from_vector(Vec4 d, Vec4 h1, Vec4 h2, Vec4* first, Vec4* second);
// Z column = d; X from the hint Y × d, else from d × X.
Mat34 math_mat34_from_direction(Vec4 d);
// Z column = d; X from up × d.
Mat34 math_mat34_look_along(Vec4 d, Vec4 up);
// Z column = d; hints b × d and d × c.
Mat34 math_mat34_frame_z_hints(Vec4 d, Vec4 b, Vec4 c);
// Mirror of math_basis_from_vector: second = normalize(h1),
// first = second × d; else first = normalize(h2), second = d × first.
void math_mat34_orientation(Vec4 d, Vec4 h1, Vec4 h2, Vec4* first, Vec4* second);
// Y column = d; X and Z from math_mat34_orientation(d, d × up, alt × d).
Mat34 math_mat34_frame_y_up(Vec4 d, Vec4 up, Vec4 alt);
// math_mat34_frame_y_up with up = world Z and alt = world X.
Mat34 math_mat34_from_forward(Vec4 d);

// ---- Euler angles from a matrix -------------------------------------------------------------

// (x, y, z) with M = Rz(z)·Ry(y)·Rx(x); z = 0 when the matrix is gimbal
// locked (√(R00² + R10²) ≤ 1/1024).
Vec4 math_mat34_to_euler(const Mat34& m);
// The atan2 step of math_mat34_to_euler on prepared terms: lanes 0..2 of
// atan2(y, x), lane 3 zero.
Vec4 math_euler_from_terms(Vec4 y, Vec4 x);

// ---- Quaternions and vector rotation ---------------------------------------------------------

Mat34 math_quat_to_mat34(Quat q);
Mat34 math_mat34_from_quat_pos(Quat q, Vec4 p);
Quat math_mat34_to_quat(const Mat34& m);
Quat math_quat_mul(Quat a, Quat b);
// (0, 0, sin h, cos h): a rotation by 2h about Z.
Quat math_quat_rotation_z(f32 h);
// q to the power r (rotation angle scaled by r).
Quat math_quat_pow(Quat q, f32 r);
// Spherical interpolation along the shorter arc; nearly equal inputs blend
// linearly (not renormalised).
Quat math_quat_slerp(Quat a, Quat b, f32 t);
// v rotated about the unit axis n by θ (Rodrigues).
Vec4 math_rotate_vector_axis(Vec4 v, Vec4 n, f32 theta);
// a turned toward b by the fraction t of the angle between them; b itself
// when they are (nearly) parallel or opposite.
Vec4 math_rotate_toward(Vec4 a, Vec4 b, f32 t);

// ---- Spring-damped turning ----------------------------------------------------------------------
// One step of a critically damped spring on the remaining angle θ, with the
// angular velocity ω carried by the caller. The supplied coefficients are
// k = λ·Δt and e = e^(−λ·Δt) for a spring rate λ and step Δt (ω in angle
// per step). Each returns true when it arrived (ω = 0, result = target).

// Turns direction a toward c. A target more than 90° away is replaced by
// an intermediate direction perpendicular to a, built with the fallback
// axis u.
bool math_vec_approach(Vec4* dir_out, f32* omega, Vec4 a, Vec4 c, Vec4 u, f32 k, f32 e);
// Turns orientation a toward c; arrives when 1 − (a·c)² is below threshold.
bool math_quat_approach(Quat* out, f32* omega, Quat a, Quat c, f32 k, f32 e, f32 threshold);
// The same with the spring step computed exactly for rate lambda over dt
// (ω in angle per second) and the threshold fixed at 2^-20.
bool math_quat_approach_damped(Quat* out, f32* omega, Quat a, Quat c, f32 lambda, f32 dt);
