#pragma once
// The lane algorithms of the four-lane elementary functions, written once
// over a lane type (lanes.h): elem.cpp runs them on four SSE lanes, the
// tests run them on one scalar lane as the reference. Every function is
// branch-free: special lanes are chosen by masks.
#include <bit>

#include "engine/core/math/lanes.h"

namespace math_lanes {

namespace k {
constexpr f32 kTwo23 = 8388608.0f;
// 1.5·2^23: v + kShifter rounds v to an integer n (|v| < 2^22) and leaves n
// in the low mantissa bits; subtracting it again gives n as a float.
constexpr f32 kShifter = 12582912.0f;
constexpr f32 kPi = 3.14159274f;
constexpr f32 kHalfPi = 1.57079637f;
constexpr f32 kInvTwoPi = 0.159154937f;
constexpr f32 kTwoPi = 6.28318548f;
constexpr f32 kTwoOverPi = 0.636619747f;
constexpr f32 kLog2e = 1.44269502f;
constexpr f32 kLog2eLo = 1.92596303e-08f;
constexpr f32 kLn2Hi = 0.693147063f;  // few mantissa bits: e·kLn2Hi is exact
constexpr f32 kLn2Lo = 1.17304637e-07f;
constexpr f32 kMinNormal = 1.17549435e-38f;
}  // namespace k

template <class F>
inline F c(f32 v) {
  return F::splat(v);
}

// Floor by the 2^23 trick: the first two steps round to a multiple of one
// half, the next two to an integer, so a value of either sign ends within
// three quarters of x and one correction step makes it the floor. Lanes
// beyond 2^23 are integers already and pass through.
template <class F>
F floor_l(F x) {
  const F big = c<F>(k::kTwo23);
  F r = ((x - big) + big);
  r = (r + big) - big;
  r = r - select(x < r, c<F>(1.0f), c<F>(0.0f));
  return select(vabs(x) > big, x, r);
}

// Truncation: the same on |x| (one rounding step suffices for a
// non-negative value), then x's sign put back, so −0.3 gives −0.
template <class F>
F trunc_l(F x) {
  const F big = c<F>(k::kTwo23);
  const F a = vabs(x);
  F r = (a + big) - big;
  r = r - select(a < r, c<F>(1.0f), c<F>(0.0f));
  r = vor(r, sign_bit(x));
  return select(a > big, x, r);
}

template <class F>
F rsqrt_l(F x) {
  return c<F>(1.0f) / vsqrt(x);
}

template <class F>
F wrap_angle_l(F x) {
  return x - floor_l(x * c<F>(k::kInvTwoPi) + c<F>(0.5f)) * c<F>(k::kTwoPi);
}

// The shared part of the sine and cosine. One argument reduction: n = x·2/π
// rounded to the nearest integer by the shifter, r = x − n·π/2 with π/2 in
// three parts (n times the first two is exact while |n| < 2^13, so r is
// accurate for |x| up to about 12868), |r| ≤ π/4 + a little. On that
// interval the sine is an odd polynomial of degree 7 and the cosine an even
// one of degree 8, each by Horner's scheme:
//   sin r = r + (r·z)·S(z),   cos r = 1 + z·C(z),   z = r².
// The quadrant n mod 4 picks which one each result takes and its sign:
//   sin x = sin r, cos r, −sin r, −cos r   for n mod 4 = 0, 1, 2, 3,
// and cos x is the sine one quadrant on. Every step is symmetric in x, so
// the sine is exactly odd and the cosine exactly even, except that the sine
// of −0 is +0: the last step adds the +0 of r·z·S to r.
namespace sincos_k {
constexpr f32 kS1 = -1.66666552e-1f, kS2 = 8.33216123e-3f, kS3 = -1.95152956e-4f;
constexpr f32 kC0 = -0.5f, kC1 = 4.16666456e-2f, kC2 = -1.38873165e-3f, kC3 = 2.44331568e-5f;
}  // namespace sincos_k

template <class F>
struct SinCosReduced {
  F r, z;              // r and r²
  typename F::I quad;  // n in the low bits
};

template <class F>
SinCosReduced<F> sincos_reduce(F x) {
  const F t = x * c<F>(k::kTwoOverPi) + c<F>(k::kShifter);
  const F n = t - c<F>(k::kShifter);
  const F r = ((x - n * c<F>(1.5703125f)) - n * c<F>(4.83751297e-4f)) - n * c<F>(7.54979013e-8f);
  return {r, r * r, bits(t)};
}

template <class F>
F sin_poly(const SinCosReduced<F>& p) {
  using namespace sincos_k;
  const F s = (c<F>(kS3) * p.z + c<F>(kS2)) * p.z + c<F>(kS1);
  return (p.r * p.z) * s + p.r;
}

template <class F>
F cos_poly(const SinCosReduced<F>& p) {
  using namespace sincos_k;
  const F q = ((c<F>(kC3) * p.z + c<F>(kC2)) * p.z + c<F>(kC1)) * p.z + c<F>(kC0);
  return p.z * q + c<F>(1.0f);
}

// The sign of quadrant q: bit 1 of q moved to the sign bit.
template <class F>
F quadrant_sign(typename F::I q) {
  return from_bits(shr_logical(q, 1) << 31);
}

template <class F>
typename F::M quadrant_odd(typename F::I q) {
  return mask_from_bits(shr_arith(q << 31, 31));
}

// The result for quadrant q when only one function is wanted: both
// polynomials are one, a + b·P(z), whose terms each lane picks by the
// quadrant, so that a lane computes only the polynomial it keeps. For the
// sine a = r, b = r·z and P = S (its top coefficient 0); for the cosine
// a = 1, b = z and P = C. Each step gives the bits sin_poly or cos_poly
// gives (0·z + S3 is S3 exactly, 1·z is z), so the three functions agree.
// A coefficient is picked by two steps: s ^ (odd & (s ^ c)).
template <class F>
F quadrant_value(const SinCosReduced<F>& p, typename F::I q) {
  using namespace sincos_k;
  const typename F::M odd = quadrant_odd<F>(q);
  const auto pick = [&odd](f32 s, f32 co) {
    const f32 diff = std::bit_cast<f32>(std::bit_cast<u32>(s) ^ std::bit_cast<u32>(co));
    return vxor(c<F>(s), masked(odd, c<F>(diff)));
  };
  const F a = vxor(p.r, masked(odd, vxor(p.r, c<F>(1.0f))));
  const F b = a * p.z;
  F poly = masked(odd, c<F>(kC3)) * p.z + pick(kS3, kC2);
  poly = poly * p.z + pick(kS2, kC1);
  poly = poly * p.z + pick(kS1, kC0);
  return vxor(b * poly + a, quadrant_sign<F>(q));
}

template <class F>
F sin_l(F x) {
  const SinCosReduced<F> p = sincos_reduce(x);
  return quadrant_value(p, p.quad);
}

template <class F>
F cos_l(F x) {
  using I = typename F::I;
  const SinCosReduced<F> p = sincos_reduce(x);
  return quadrant_value(p, p.quad + I::splat(1));
}

template <class F>
void sincos_l(F x, F* s, F* co) {
  using I = typename F::I;
  const SinCosReduced<F> p = sincos_reduce(x);
  const F ps = sin_poly(p);
  const F pc = cos_poly(p);
  const typename F::M odd = quadrant_odd<F>(p.quad);
  *s = vxor(select(odd, pc, ps), quadrant_sign<F>(p.quad));
  *co = vxor(select(odd, ps, pc), quadrant_sign<F>(p.quad + I::splat(1)));
}

// Sine for |x| ≤ π: odd polynomial at the distance to the nearer of 0 and π.
template <class F>
F sin_pi_l(F x) {
  const F ax = vabs(x);
  const F u = vmin(ax, vabs(ax - c<F>(k::kPi)));
  const F z = u * u;
  const F p =
      u + u * z *
              (c<F>(-0.166666567f) +
               z * (c<F>(0.0083330255f) + z * (c<F>(-0.00019807418f) + z * c<F>(2.60190313e-06f))));
  return vxor(p, sign_bit(x));
}

template <class F>
F cos_pi_l(F x) {
  return sin_pi_l(c<F>(k::kHalfPi) - vabs(x));
}

// Tangent with a one-part reduction by π/2 and a rational approximation;
// odd quadrants take the negated reciprocal.
template <class F>
F tan_l(F x) {
  using I = typename F::I;
  const I n = round_to_int(x * c<F>(k::kTwoOverPi));
  const F r = x - to_float(n) * c<F>(k::kHalfPi);
  const F r2 = r * r;
  const F num = r - c<F>(0.0957823023f) * r2 * r;
  const F den = c<F>(1.0f) + r2 * (c<F>(0.00970993657f) * r2 - c<F>(0.429116189f));
  const auto odd = (n & I::splat(1)) == I::splat(1);
  return select(odd, -den / num, num / den);
}

// Arcsine: a rational correction of s + s³R(s²), on |x| itself up to 1/2
// and on √((1 − |x|)/2) above (asin b = π/2 − 2 asin √((1 − b)/2)).
template <class F>
F asin_l(F x) {
  const F b = vabs(x);
  const auto big = b > c<F>(0.5f);
  const F z = select(big, c<F>(0.5f) - c<F>(0.5f) * b, x * x);
  const F d = select(big, c<F>(-2.0f) * vsqrt(z), b);
  F p = d + d * z * (c<F>(0.933933258f) - c<F>(0.504400551f) * z) /
                ((z - c<F>(5.54846716f)) * z + c<F>(5.60360336f));
  p = select(big, p + c<F>(k::kHalfPi), p);
  return vxor(p, sign_bit(x));
}

// Arccosine: √(1 − b) times a degree-7 polynomial in b = |x|, mirrored
// about π/2 for negative x. NaN beyond ±1.
template <class F>
F acos_l(F x) {
  const F b = vabs(x);
  const F poly =
      c<F>(1.57079625f) +
      b * (c<F>(-0.214598805f) +
           b * (c<F>(0.0889789909f) +
                b * (c<F>(-0.0501743034f) +
                     b * (c<F>(0.0308918804f) +
                          b * (c<F>(-0.0170881264f) +
                               b * (c<F>(0.0066700899f) + b * c<F>(-0.0012624911f)))))));
  const F a = vsqrt(c<F>(1.0f) - b) * poly;
  const F h = c<F>(k::kHalfPi) - a;
  return c<F>(k::kHalfPi) - vxor(h, sign_bit(x));
}

template <class F>
F acos_clamped_l(F x) {
  const F r = select(x <= c<F>(-1.0f), c<F>(k::kPi), acos_l(x));
  return select(x >= c<F>(1.0f), c<F>(0.0f), r);
}

// Arctangent: an odd polynomial of degree 17 on [−1, 1]; beyond, the
// identity atan x = ±π/2 + atan(−1/x).
template <class F>
F atan_l(F x) {
  const auto big = vabs(x) > c<F>(1.0f);
  const F t = select(big, -(c<F>(1.0f) / x), x);
  const F z = t * t;
  const F poly =
      c<F>(-0.333331466f) +
      z * (c<F>(0.199935511f) +
           z * (c<F>(-0.142088994f) +
                z * (c<F>(0.106562637f) +
                     z * (c<F>(-0.0752896369f) +
                          z * (c<F>(0.0429096147f) +
                               z * (c<F>(-0.0161657371f) + z * c<F>(0.00286622578f)))))));
  const F p = t + t * z * poly;
  const F o = select(big, vxor(c<F>(k::kHalfPi), sign_bit(x)), c<F>(0.0f));
  return p + o;
}

// atan2 from one arctangent of a ratio in [−1, 1] and a quadrant offset;
// (0, 0) gives 0.
template <class F>
F atan2_l(F y, F x) {
  const F zero = c<F>(0.0f);
  const auto both_zero = (x == zero) & (y == zero);
  const auto steep = vabs(x) < vabs(y);
  const F t = select(steep, (-x) / y, y / x);
  F o = select(steep, c<F>(k::kHalfPi), select(x < zero, c<F>(k::kPi), zero));
  o = select(y < zero, -o, o);
  return select(both_zero, zero, atan_l(t) + o);
}

// 2^n for integer lanes n in [−126, 127], built in the exponent field.
template <class F>
F pow2_int(typename F::I n) {
  using I = typename F::I;
  return from_bits((n + I::splat(127)) << 23);
}

// e^x = 2^n·e^r: x clamped to ±88.3762589 (NaN passes), n = x·log2 e
// rounded to the nearest integer by a shifter that also carries the
// exponent bias, r = x − n·ln 2 with a two-part ln 2 (n times the first
// part is exact), |r| ≤ ln 2/2 + a little. e^r = 1 + r + r²·P(r) with P of
// degree 4, minimax for relative error on that interval. 2^n is the
// shifter's low bits moved into the exponent field: n = −127 gives 0, so
// results below about 2^-126.5 flush to zero.
template <class F>
F exp_l(F x) {
  x = vmax(c<F>(-88.3762589f), vmin(c<F>(88.3762589f), x));
  // t = kShifter + 127 + n: its low bits are n + 127, the biased exponent
  // of 2^n, in [0, 254].
  const F t = x * c<F>(k::kLog2e) + c<F>(k::kShifter + 127.0f);
  const F n = t - c<F>(k::kShifter + 127.0f);
  const F r = (x - n * c<F>(0.693359375f)) - n * c<F>(-2.12194442e-4f);
  const F z = r * r;
  // P in two halves joined by z: a shorter chain of dependent steps than
  // Horner's, with the same number of operations.
  const F lo = c<F>(0.166665211f) * r + c<F>(0.49999994f);
  const F hi = c<F>(0.00836871006f) * r + c<F>(0.041668389f);
  const F p = (c<F>(0.00138146128f) * z + hi) * z + lo;
  const F y = (p * z + r) + c<F>(1.0f);
  // The shifter's own bits above bit 8 are shifted out.
  return y * from_bits(bits(t) << 23);
}

// 2^x = 2^n·e^(−t) with n = ceil(x) and t = (n − x)·ln 2, e^(−t) by a
// degree-7 polynomial on [0, ln 2]. 2^n is applied as two exact power-of-two
// factors so that every n from −126 to 129 scales correctly (infinity and
// subnormal results round once). Lanes below −126 give 0, lanes above
// 128.999985 give +∞.
template <class F>
F exp2_l(F x) {
  using I = typename F::I;
  const F zero = c<F>(0.0f);
  const I ni = trunc_to_int(select(x >= zero, x + c<F>(0.99999994f), x));
  const F n = to_float(ni);
  const F t = (n - x) * c<F>(0.693147182f);
  const F q =
      c<F>(1.0f) +
      t * (c<F>(-1.0f) +
           t * (c<F>(0.499999911f) +
                t * (c<F>(-0.166665301f) +
                     t * (c<F>(0.0416573472f) +
                          t * (c<F>(-0.0083013596f) +
                               t * (c<F>(0.00132988195f) + t * c<F>(-0.000141316094f)))))));
  const I h = shr_arith(ni, 1);
  const F r = (q * pow2_int<F>(h)) * pow2_int<F>(ni - h);
  const F out = select(x > c<F>(128.999985f), c<F>(__builtin_inff()), r);
  return select(x < c<F>(-126.0f), zero, out);
}

// Splits x into the exponent e and the mantissa m in [√½, √2) and forms
// d = m − 1, s = d/(m + 1) and the series term Q, so that
// ln m ≈ d − s·(d + Q). Subnormal inputs are scaled up first.
template <class F>
struct LogParts {
  F e, d, a;  // a = s·(d + Q)
};

template <class F>
LogParts<F> log_parts(F x) {
  using I = typename F::I;
  const F ax = vabs(x);
  const auto sub = (ax > c<F>(0.0f)) & (ax < c<F>(k::kMinNormal));
  const F xs = select(sub, ax * c<F>(k::kTwo23), ax);
  const I b = bits(xs);
  F e = to_float(shr_logical(b, 23) - I::splat(126)) - select(sub, c<F>(23.0f), c<F>(0.0f));
  F m = from_bits((b & I::splat(0x007FFFFF)) | I::splat(0x3F000000));
  const auto low = m < c<F>(0.707106769f);
  e = e - select(low, c<F>(1.0f), c<F>(0.0f));
  m = select(low, m + m, m);
  const F d = m - c<F>(1.0f);
  const F s = d / (m + c<F>(1.0f));
  const F s2 = s * s;
  const F q = s2 * (s2 * (c<F>(-0.29884401f) * s2 - c<F>(0.399765521f)) - c<F>(0.666667938f));
  return {e, d, s * (d + q)};
}

// NaN gives NaN, +∞ gives +∞, ±0 gives −∞; negative inputs are not
// special-cased (the result is that of |x|).
template <class F>
F log_specials(F x, F r) {
  r = select(x == c<F>(0.0f), c<F>(-__builtin_inff()), r);
  r = select(x == c<F>(__builtin_inff()), x, r);
  return select(is_nan(x), x, r);
}

template <class F>
F log2_l(F x) {
  const LogParts<F> p = log_parts(x);
  const F r = ((c<F>(k::kLog2eLo) * p.d - c<F>(k::kLog2e) * p.a) + c<F>(k::kLog2e) * p.d) + p.e;
  return log_specials(x, r);
}

template <class F>
F log_l(F x) {
  const LogParts<F> p = log_parts(x);
  const F r = ((p.d - p.a) + p.e * c<F>(k::kLn2Lo)) + p.e * c<F>(k::kLn2Hi);
  return log_specials(x, r);
}

// a^b = 2^(b·log2|a|), negated for a negative base with an odd integer part
// of |b| (a negative base with a fractional exponent gives ±|a|^b, never
// NaN). b = 0 gives 1 for every a; a NaN logarithm returns a itself.
template <class F>
F pow_l(F a, F b) {
  using I = typename F::I;
  const F zero = c<F>(0.0f);
  F l = select(b == zero, zero, log2_l(vabs(a)));
  const auto l_nan = is_nan(l);
  const F arg = select((a > zero) & (l == zero), zero, l * b);
  F r = exp2_l(arg);
  const auto odd = (trunc_to_int(vabs(b)) & I::splat(1)) == I::splat(1);
  r = vxor(r, sign_mask((a < zero) & odd));
  return select(l_nan, a, r);
}

}  // namespace math_lanes
