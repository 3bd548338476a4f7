#pragma once
// Rounding, angle wrapping and elementary functions.
//
// Scalar functions take and return one float (or an int) and are computed
// at full precision. The four-lane functions work lane by lane on Vec4 with
// fixed polynomial or rational approximations (their largest errors are
// enforced by the tests); angles are radians. Round-to-nearest is the
// processor's mode, ties to even; the program never changes it.
//
// All functions are pure and safe on any thread.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// ---- Scalar rounding and small operations ------------------------------------------------

f32 math_absf(f32 x);
// −1 when x < 0, else +1 (zero and NaN give +1).
f32 math_signf(f32 x);
bool math_same_sign(f32 a, f32 b);
// Floor as float / as int, exact for |x| < 2^31 (math_floorf returns x
// itself from 2^23 up, where every float is integral).
f32 math_floorf(f32 x);
i32 math_floor_to_int(f32 x);
// Ceiling as int, exact for |x| < 2^31.
i32 math_ceil_to_int(f32 x);
// Round to nearest (ties to even) as float / as int.
f32 math_rintf(f32 x);
i32 math_round_to_int(f32 x);
// Truncation toward zero as float / as int.
f32 math_truncf(f32 x);
i32 math_ftoi(f32 x);
// x − floor(x), in [0, 1) (a tiny negative x gives the largest float below
// 1 rather than rounding up to 1).
f32 math_fractf(f32 x);
// min(x, hi) raised to lo: lo wins when the bounds cross.
f32 math_clampf(f32 x, f32 lo, f32 hi);
// x − round(x/2π)·2π, in [−π, π].
f32 math_wrap_angle(f32 x);
// One step of ±2π when x lies beyond ±π.
f32 math_wrap_angle_once(f32 x);
f32 math_fmodf(f32 a, f32 b);
f32 math_powf(f32 a, f32 b);
f32 math_tanf(f32 x);

// ---- Scalar full-precision functions ----------------------------------------------------

f32 math_cosf(f32 x);
f32 math_sqrtf(f32 x);
f32 math_expf(f32 x);
f32 math_logf(f32 x);
// c = cos x and s = √(1 − c²) with the sign of x; correct for |x| ≤ π.
void math_sincos_from_cos(f32 x, f32* s, f32* c);
// 2^x by a polynomial: q ≈ 2^(n − x) with n = ceil(x); the result q·2^n
// when its exponent field k = n + exponent(q) lies in [0, 256), 0 below
// (k < 0), +∞ above.
f32 math_exp2f(f32 x);

// ---- Four-lane functions ------------------------------------------------------------------

// Floor per lane; lanes with |x| > 2^23 unchanged.
Vec4 math_floor4(Vec4 x);
// Truncation toward zero per lane, sign kept (−0.3 gives −0); lanes with
// |x| > 2^23 unchanged.
Vec4 math_trunc4(Vec4 x);
Vec4 math_rsqrt4(Vec4 x);
// x − floor(x/2π + 0.5)·2π, in [−π, π).
Vec4 math_wrap_angle4(Vec4 x);
// Full-range sine and cosine (accurate while the argument reduction is,
// |x| up to about 8192).
Vec4 math_sin4(Vec4 x);
Vec4 math_cos4_full(Vec4 x);
void math_sincos4(Vec4 x, Vec4* sin_out, Vec4* cos_out);
// Sine and cosine for |x| ≤ π only.
Vec4 math_sin4_pi(Vec4 x);
Vec4 math_cos4(Vec4 x);
Vec4 math_tan4_fast(Vec4 x);
Vec4 math_arcsin4(Vec4 x);
// NaN beyond ±1; the clamped form gives 0 for x ≥ 1 and π for x ≤ −1.
Vec4 math_acos4(Vec4 x);
Vec4 math_acos4_clamped(Vec4 x);
Vec4 math_arctan4(Vec4 x);
// atan2(y, x) in [−π, π]; (0, 0) gives 0.
Vec4 math_atan2_4(Vec4 y, Vec4 x);
// e^x with x clamped to ±88.3762589.
Vec4 math_exp4(Vec4 x);
// 2^x: 0 below −126, +∞ above 128.999985.
Vec4 math_exp2_4(Vec4 x);
// log2 and ln: NaN gives NaN, +∞ gives +∞, 0 gives −∞; negative lanes give
// the value for |x| (meaningless, not special-cased).
Vec4 math_log2_4(Vec4 x);
Vec4 math_log4(Vec4 x);
// a^b; b = 0 gives 1; a negative base gives ±|a|^b (negative when the
// integer part of |b| is odd).
Vec4 math_pow4(Vec4 a, Vec4 b);
