#include "engine/core/math/elem.h"

#include <xmmintrin.h>

#include <bit>
#include <cmath>


namespace {

// Conversions by the processor's rules: round to nearest in the current
// mode / truncate; NaN and out-of-range values give 0x80000000.
inline i32 cvt_round(f32 x) { return _mm_cvt_ss2si(_mm_set_ss(x)); }
inline i32 cvt_trunc(f32 x) { return _mm_cvtt_ss2si(_mm_set_ss(x)); }

constexpr f32 kBelowOne = 0x1.fffffep-1f;

}  // namespace

// ---- Scalar rounding and small operations -------------------------------------------------

f32 math_absf(f32 x) { return std::fabs(x); }
f32 math_signf(f32 x) { return x < 0.0f ? -1.0f : 1.0f; }
bool math_same_sign(f32 a, f32 b) { return math_signf(a) == math_signf(b); }

// Floor and ceiling by truncation and one correction step: exact for every
// x whose integer part fits in an i32. (The shortcut through
// round-to-nearest(2x − 0.5) misses tiny values: −1e-9 would floor to 0.)
i32 math_floor_to_int(f32 x) {
  const i32 i = cvt_trunc(x);
  return x < static_cast<f32>(i) ? i - 1 : i;
}
i32 math_ceil_to_int(f32 x) {
  const i32 i = cvt_trunc(x);
  return x > static_cast<f32>(i) ? i + 1 : i;
}

f32 math_floorf(f32 x) {
  if (!(std::fabs(x) < 8388608.0f)) return x;  // integral already (or NaN)
  return static_cast<f32>(math_floor_to_int(x));
}

f32 math_rintf(f32 x) { return std::nearbyint(x); }
i32 math_round_to_int(f32 x) { return cvt_round(x); }
f32 math_truncf(f32 x) { return std::trunc(x); }
i32 math_ftoi(f32 x) { return cvt_trunc(x); }

f32 math_fractf(f32 x) {
  const f32 r = x - math_floorf(x);
  return r >= 1.0f ? kBelowOne : r;
}

f32 math_clampf(f32 x, f32 lo, f32 hi) {
  const f32 r = hi < x ? hi : x;
  return r < lo ? lo : r;
}

f32 math_wrap_angle(f32 x) { return x - std::nearbyint(x * 0.159154937f) * 6.28318548f; }

f32 math_wrap_angle_once(f32 x) {
  if (x > 3.14159274f) return x - 6.28318548f;
  if (x < -3.14159274f) return x + 6.28318548f;
  return x;
}

f32 math_fmodf(f32 a, f32 b) { return std::fmod(a, b); }
f32 math_powf(f32 a, f32 b) { return std::pow(a, b); }
f32 math_tanf(f32 x) { return static_cast<f32>(std::tan(static_cast<f64>(x))); }

// ---- Scalar full-precision functions -------------------------------------------------------

f32 math_cosf(f32 x) { return static_cast<f32>(std::cos(static_cast<f64>(x))); }
f32 math_sqrtf(f32 x) { return std::sqrt(x); }
f32 math_expf(f32 x) { return static_cast<f32>(std::exp(static_cast<f64>(x))); }
f32 math_logf(f32 x) { return static_cast<f32>(std::log(static_cast<f64>(x))); }

void math_sincos_from_cos(f32 x, f32* s, f32* c) {
  const f32 cv = math_cosf(x);
  const f32 sv = std::sqrt(1.0f - cv * cv);
  *c = cv;
  *s = x < 0.0f ? -sv : sv;
}

f32 math_exp2f(f32 x) {
  if (x != x) return x;
  const f32 nf = x >= 0.0f ? std::trunc(x + 0.99999994f) : std::trunc(x);
  if (nf > 300.0f) return __builtin_inff();
  if (nf < -300.0f) return 0.0f;
  const i32 n = static_cast<i32>(nf);
  const f32 t = nf - x;
  // q ≈ 2^−t for t in [0, 1).
  const f32 q =
      1.0f +
      t * (-0.693147182f +
           t * (0.240226462f +
                t * (-0.0555036552f +
                     t * (0.00961597823f +
                          t * (-0.00132823992f + t * (0.000147491126f + t * -1.08635022e-05f))))));
  const i32 k = n + static_cast<i32>((std::bit_cast<u32>(q) >> 23) & 0xFFu);
  if (k < 0) return 0.0f;
  if (k >= 256) return __builtin_inff();
  return std::ldexp(q, n);
}
