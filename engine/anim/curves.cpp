#include "engine/anim/curves.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/anim/anim.h"
#include "engine/core/bits.h"

CurveStats g_curve_stats;

namespace {

constexpr f32 kCurveSnap = 1.0f / 65536.0f;       // a key this close to x counts as hit
constexpr f32 kCurveShortSq = 1.0f / 67108864.0f;  // tangents shorter than 2^-13 lie flat

// One block as laid out in the clip.
struct CurveBlock {
  u32 header_at;
  u32 channels;
  u32 mode_after;
  u32 mode_before;
  u32 type;
  u32 data_at;  // the first channel's data
};

CurveBlock curve_block_at(const u8* clip, u32 at) {
  const u16 h = core_load<u16>(clip + at);
  CurveBlock b;
  b.header_at = at;
  b.channels = (h & 0x7Fu) + 1;
  b.mode_after = (h >> 7) & 7u;
  b.mode_before = (h >> 10) & 7u;
  b.type = h >> 13;
  b.data_at = core_align_up<u32>(at + 2 + 2 * b.channels, 4);
  return b;
}

u16 curve_word(const u8* clip, const CurveBlock& b, u32 ch) { return core_load<u16>(clip + b.header_at + 2 + 2 * ch); }

// Bytes of one channel's data.
u32 curve_channel_bytes(u32 type, u16 word) {
  if (type == 0) return 4 * (u32{word} + 1);
  const u32 comps = (word & 15u) + 1;
  const u32 keys = (word >> 4) + 1u;
  return keys * (4 + comps * kCurveComponentBytes[type]);
}

// A curve channel's keys.
struct CurveKeys {
  const u8* data;
  u32 type;
  u32 comps;
  u32 keys;
  u32 stride;

  f32 time(u32 j) const { return core_load<f32>(data + j * stride); }
  // Float f of component c of key j (0 the value, then the tangent floats).
  f32 at(u32 j, u32 c, u32 f) const { return core_load<f32>(data + j * stride + 4 + c * kCurveComponentBytes[type] + 4 * f); }
  f32 value(u32 j, u32 c) const { return at(j, c, 0); }
};

f32 curve_slope(const CurveKeys& k, u32 a, u32 b, u32 c) {
  const f32 dt = k.time(b) - k.time(a);
  return dt > 0.0f ? (k.value(b, c) - k.value(a, c)) / dt : 0.0f;
}

// The slope of a tangent given by its sine (direction (sqrt(1 - s^2), s)).
f32 curve_sine_slope(f32 s) {
  const f32 x = std::sqrt(std::fmax(0.0f, 1.0f - s * s));
  return x < kCurveSnap ? 0.0f : s / x;
}

// Types 1 and 2: the tangent slope at key j.
f32 curve_key_slope(const CurveKeys& k, u32 j, u32 c) {
  const u32 last = k.keys - 1;
  if (k.type == 1) return j < last ? curve_slope(k, j, j + 1, c) : curve_slope(k, j - 1, j, c);
  if (j == 0) return curve_slope(k, 0, 1, c);
  if (j == last) return curve_slope(k, last - 1, last, c);
  return curve_slope(k, j - 1, j + 1, c);
}

// The machine epsilon of single precision, found by halving.
f32 curve_epsilon() {
  static const f32 eps = [] {
    volatile f32 a = 1.0f;
    for (;;) {
      volatile f32 half = a * 0.5f;
      volatile f32 sum = 1.0f + half;
      if (sum == 1.0f) break;
      a = half;
    }
    return static_cast<f32>(a);
  }();
  return eps;
}

// Brent's method for f(u) = ((A u + B) u + C) u - s on [a, b], f(a) f(b) <= 0.
f64 curve_brent(f64 A, f64 B, f64 C, f64 s, f64 a, f64 b) {
  auto f = [&](f64 u) { return ((A * u + B) * u + C) * u - s; };
  f64 fa = f(a), fb = f(b);
  if (fa == 0.0) return a;
  if (fb == 0.0) return b;
  f64 c = a, fc = fa, d = b - a, e = d;
  for (u32 it = 0; it < 100; ++it) {
    if ((fb > 0.0) == (fc > 0.0)) {
      c = a;
      fc = fa;
      d = e = b - a;
    }
    if (std::fabs(fc) < std::fabs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    const f64 tol = 2.0 * 1e-16 * std::fabs(b) + 0.5e-12;
    const f64 m = 0.5 * (c - b);
    if (std::fabs(m) <= tol || fb == 0.0) break;
    if (std::fabs(e) >= tol && std::fabs(fa) > std::fabs(fb)) {
      f64 p, q, r;
      const f64 sr = fb / fa;
      if (a == c) {
        p = 2.0 * m * sr;
        q = 1.0 - sr;
      } else {
        q = fa / fc;
        r = fb / fc;
        p = sr * (2.0 * m * q * (q - r) - (b - a) * (r - 1.0));
        q = (q - 1.0) * (r - 1.0) * (sr - 1.0);
      }
      if (p > 0.0) q = -q;
      p = std::fabs(p);
      if (2.0 * p < std::fmin(3.0 * m * q - std::fabs(tol * q), std::fabs(e * q))) {
        e = d;
        d = p / q;
      } else {
        d = m;
        e = m;
      }
    } else {
      d = m;
      e = m;
    }
    a = b;
    fa = fb;
    b += std::fabs(d) > tol ? d : (m > 0.0 ? tol : -tol);
    fb = f(b);
  }
  return b;
}

// The Bezier parameter u in [0, 1] whose time is s: the derivative's roots
// split [0, 1] into monotone brackets, the first that holds a sign change
// is solved.
f32 curve_bezier_param(const f32* tc, f32 s) {
  const f64 A = tc[0], B = tc[1], C = tc[2];
  f64 cuts[4] = {0.0, 0.0, 0.0, 1.0};
  u32 n = 1;
  // 3A u^2 + 2B u + C = 0.
  const f64 qa = 3.0 * A, qb = 2.0 * B, qc = C;
  f64 roots[2];
  u32 nr = 0;
  if (std::fabs(qa) > 1e-12) {
    const f64 disc = qb * qb - 4.0 * qa * qc;
    if (disc > 0.0) {
      const f64 sq = std::sqrt(disc);
      roots[0] = (-qb - sq) / (2.0 * qa);
      roots[1] = (-qb + sq) / (2.0 * qa);
      if (roots[0] > roots[1]) std::swap(roots[0], roots[1]);
      nr = 2;
    }
  } else if (std::fabs(qb) > 1e-12) {
    roots[0] = -qc / qb;
    nr = 1;
  }
  for (u32 i = 0; i < nr; ++i) {
    if (roots[i] > 0.0 && roots[i] < 1.0) cuts[n++] = roots[i];
  }
  cuts[n++] = 1.0;
  auto f = [&](f64 u) { return ((A * u + B) * u + C) * u - s; };
  f64 best = 0.0, best_err = std::fabs(f(0.0));
  for (u32 i = 0; i + 1 < n; ++i) {
    const f64 fa = f(cuts[i]), fb = f(cuts[i + 1]);
    if (fa * fb <= 0.0) return static_cast<f32>(curve_brent(A, B, C, s, cuts[i], cuts[i + 1]));
    if (std::fabs(fb) < best_err) {
      best_err = std::fabs(fb);
      best = cuts[i + 1];
    }
  }
  return static_cast<f32>(best);
}

// Type 5: clamps the inner time controls (fractions h and 1 - w of the
// segment) so that time stays monotonic in the parameter.
void curve_clamp_controls(f32* h_io, f32* w_io) {
  const f32 eps = curve_epsilon();
  f32 h = std::fmax(*h_io, 0.0f);
  f32 w = std::fmax(*w_io, 0.0f);
  if ((h > 1.0f || w > 1.0f) && h * (h + w - 2.0f) + w * (w - 2.0f) + 1.0f > eps) {
    if (h + eps >= 4.0f / 3.0f) {
      h = 4.0f / 3.0f - eps;
      w = 1.0f / 3.0f - eps;
    } else {
      const f32 d = std::sqrt(std::fmax(0.0f, (h - 2.0f) * (h - 2.0f) - 4.0f * (h - 1.0f) * (h - 1.0f)));
      const f32 lo = (-d - (h - 2.0f)) / 2.0f + eps;
      const f32 hi = (d - (h - 2.0f)) / 2.0f - eps;
      w = std::fmin(std::fmax(w, lo), hi);
    }
  }
  *h_io = h;
  *w_io = w;
}

void curve_build_segment(const CurveKeys& k, u32 i, CurveChannelState* st, CurveComponentState* cs) {
  const f32 t0 = k.time(i), t1 = k.time(i + 1);
  const f32 len = t1 - t0;
  st->segment = static_cast<i32>(i);
  st->start = t0;
  st->end = t1;
  for (u32 c = 0; c < k.comps; ++c) {
    CurveComponentState& s = cs[c];
    std::memset(&s, 0, sizeof s);
    const f32 p0 = k.value(i, c), p1 = k.value(i + 1, c);
    auto hold = [&](f32 v, bool next) {
      s.stepped = next ? 0 : 1;
      s.step_next = next ? 1 : 0;
      s.linear_time = 1;
      s.coef[3] = v;
      s.coef[7] = v;
    };
    if (!(len > 0.0f)) {
      hold(p1, true);
      continue;
    }
    if (k.type == 5) {
      f32 ox = k.at(i, c, 3), oy = k.at(i, c, 4);
      f32 ix = k.at(i + 1, c, 1), iy = k.at(i + 1, c, 2);
      if (ox == 0.0f && oy == 0.0f) {
        hold(p0, false);
        continue;
      }
      if (ox == FLT_MAX && oy == FLT_MAX) {
        hold(p1, true);
        continue;
      }
      if (ox * ox + oy * oy < kCurveShortSq) ox = 1.0f, oy = 0.0f;
      if (ix * ix + iy * iy < kCurveShortSq) ix = 1.0f, iy = 0.0f;
      f32 h = ox / len;
      f32 w = ix / len;
      curve_clamp_controls(&h, &w);
      const f32 kk = 1.0f - w;
      s.linear_time = std::fabs(h - 1.0f / 3.0f) < kCurveSnap && std::fabs(kk - 2.0f / 3.0f) < kCurveSnap;
      s.coef[0] = 3.0f * h - 3.0f * kk + 1.0f;
      s.coef[1] = 3.0f * kk - 6.0f * h;
      s.coef[2] = 3.0f * h;
      s.coef[3] = 0.0f;
      const f32 c1 = p0 + oy, c2 = p1 - iy;
      s.coef[4] = -p0 + 3.0f * c1 - 3.0f * c2 + p1;
      s.coef[5] = 3.0f * p0 - 6.0f * c1 + 3.0f * c2;
      s.coef[6] = -3.0f * p0 + 3.0f * c1;
      s.coef[7] = p0;
      continue;
    }
    f32 m0, m1;
    if (k.type == 3) {
      const f32 so = k.at(i, c, 1);
      if (so == FLT_MAX) {
        hold(p1, true);
        continue;
      }
      m0 = curve_sine_slope(so);
      m1 = curve_sine_slope(k.at(i + 1, c, 1));
    } else if (k.type == 4) {
      const f32 so = k.at(i, c, 2);
      if (so == FLT_MAX) {
        hold(p1, true);
        continue;
      }
      m0 = curve_sine_slope(so);
      m1 = curve_sine_slope(k.at(i + 1, c, 1));
    } else {
      m0 = curve_key_slope(k, i, c);
      m1 = curve_key_slope(k, i + 1, c);
    }
    // Hermite in d = t - start.
    s.coef[0] = (2.0f * (p0 - p1) + (m0 + m1) * len) / (len * len * len);
    s.coef[1] = (3.0f * (p1 - p0) - (2.0f * m0 + m1) * len) / (len * len);
    s.coef[2] = m0;
    s.coef[3] = p0;
  }
}

f32 curve_eval_component(const CurveKeys& k, const CurveChannelState* st, const CurveComponentState& s, f32 x) {
  if (k.type == 5) {
    if (s.stepped || s.step_next) return s.coef[7];
    const f32 len = st->end - st->start;
    const f32 sx = std::fmin(std::fmax((x - st->start) / len, 0.0f), 1.0f);
    const f32 u = s.linear_time ? sx : curve_bezier_param(s.coef, sx);
    return ((s.coef[4] * u + s.coef[5]) * u + s.coef[6]) * u + s.coef[7];
  }
  const f32 d = x - st->start;
  return ((s.coef[0] * d + s.coef[1]) * d + s.coef[2]) * d + s.coef[3];
}

// The segment holding x (first <= x <= last): the largest i <= keys - 2
// with time(i) <= x, then snapped onto a key within 2^-16. Returns the
// key index when x hits the last key (keys - 1), else the segment.
u32 curve_find_segment(const CurveKeys& k, CurveChannelState* st, f32* x) {
  const u32 last_seg = k.keys - 2;
  auto holds = [&](u32 i) { return k.time(i) <= *x && (i == last_seg || *x < k.time(i + 1)); };
  u32 seg = 0;
  bool found = false;
  if (st->left >= 0 && static_cast<u32>(st->left) <= last_seg) {
    const u32 l = static_cast<u32>(st->left);
    if (holds(l)) {
      seg = l, found = true;
    } else if (l + 1 <= last_seg && holds(l + 1)) {
      seg = l + 1, found = true;
    } else if (l >= 1 && holds(l - 1)) {
      seg = l - 1, found = true;
    }
  }
  if (!found) {
    u32 lo = 0, hi = last_seg;  // largest i in [lo, hi] with time(i) <= x
    while (lo < hi) {
      const u32 mid = (lo + hi + 1) / 2;
      if (k.time(mid) <= *x) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    seg = lo;
  }
  if (std::fabs(*x - k.time(seg + 1)) < kCurveSnap) {
    *x = k.time(seg + 1);
    if (seg + 1 == k.keys - 1) {
      st->left = static_cast<i32>(seg);
      st->right = static_cast<i32>(seg + 1);
      return k.keys - 1;
    }
    seg += 1;
  } else if (std::fabs(*x - k.time(seg)) < kCurveSnap) {
    *x = k.time(seg);
  }
  st->left = static_cast<i32>(seg);
  st->right = static_cast<i32>(seg + 1);
  return seg;
}

// Values of every component at x inside [first, last].
void curve_eval_in_range(const CurveKeys& k, CurveChannelState* st, CurveComponentState* cs, f32 x, f32* out) {
  if (k.keys == 1) {
    for (u32 c = 0; c < k.comps; ++c) out[c] = k.value(0, c);
    return;
  }
  const u32 seg = curve_find_segment(k, st, &x);
  if (seg == k.keys - 1) {
    for (u32 c = 0; c < k.comps; ++c) out[c] = k.value(seg, c);
    return;
  }
  if (st->segment != static_cast<i32>(seg)) curve_build_segment(k, seg, st, cs);
  for (u32 c = 0; c < k.comps; ++c) out[c] = curve_eval_component(k, st, cs[c], x);
}

// The extrapolation slope at a boundary key for mode linear.
f32 curve_boundary_slope(const CurveKeys& k, bool before, u32 c) {
  const u32 last = k.keys - 1;
  if (k.type <= 2) {
    if (k.keys == 1) return 0.0f;
    return before ? curve_slope(k, 0, 1, c) : curve_slope(k, last - 1, last, c);
  }
  if (k.type == 3) return curve_sine_slope(k.at(before ? 0 : last, c, 1));
  if (k.type == 4) return curve_sine_slope(before ? k.at(0, c, 1) : k.at(last, c, 2));
  const f32 tx = before ? k.at(0, c, 1) : k.at(last, c, 3);
  const f32 ty = before ? k.at(0, c, 2) : k.at(last, c, 4);
  return tx < kCurveSnap ? 0.0f : ty / tx;
}

void curve_eval_channel(const CurveKeys& k, u32 mode_before, u32 mode_after, CurveChannelState* st,
                        CurveComponentState* cs, f32 x, f32* out) {
  const u32 last = k.keys - 1;
  const f32 first_t = k.time(0), last_t = k.time(last);
  const bool before = x < first_t - kCurveSnap;
  const bool after = x > last_t + kCurveSnap;
  if (!before && !after) {
    curve_eval_in_range(k, st, cs, std::fmin(std::fmax(x, first_t), last_t), out);
    return;
  }
  const u32 mode = before ? mode_before : mode_after;
  const u32 edge = before ? 0 : last;
  const f32 span = last_t - first_t;
  if (mode == 0 || ((mode >= 2) && !(span > 0.0f))) {
    for (u32 c = 0; c < k.comps; ++c) out[c] = k.value(edge, c);
    return;
  }
  if (mode == 1) {
    for (u32 c = 0; c < k.comps; ++c) out[c] = k.value(edge, c) + curve_boundary_slope(k, before, c) * (x - k.time(edge));
    return;
  }
  const f64 rel = f64{x} - first_t;
  const f64 spans = std::floor(rel / span);
  f64 rem = rel - spans * span;
  if (rem < 0.0) rem = 0.0;
  if (rem > span) rem = span;
  const bool odd = std::fmod(std::fabs(spans), 2.0) == 1.0;
  const f32 folded = mode == 4 && odd ? static_cast<f32>(last_t - rem) : static_cast<f32>(first_t + rem);
  curve_eval_in_range(k, st, cs, folded, out);
  if (mode == 3) {
    for (u32 c = 0; c < k.comps; ++c) out[c] += static_cast<f32>((f64{k.value(last, c)} - k.value(0, c)) * spans);
  }
}

// Time moving on by less than a segment a frame mostly stays inside the
// segment last built. Strictly inside it and more than the snap from both
// its keys, x lies within the keys (no clamp, no extrapolation), the search
// would find that segment again and neither key would catch x: the segment
// is evaluated as it stands.
bool curve_in_built_segment(const CurveChannelState* st, f32 x) {
  return st->segment >= 0 && st->left == st->segment && st->start <= x && x < st->end &&
         !(std::fabs(x - st->end) < kCurveSnap) && !(std::fabs(x - st->start) < kCurveSnap);
}

u16 curve_block_count(const u8* clip) { return core_load<u16>(clip + 10); }

// Calls f(block, channel, channel data offset, word) for every channel of a
// checked clip.
template <class F>
void curve_each_channel(const u8* clip, F f) {
  u32 at = kCurveClipBlocksAt;
  const u32 blocks = curve_block_count(clip);
  for (u32 bi = 0; bi < blocks; ++bi) {
    const CurveBlock b = curve_block_at(clip, at);
    u32 data = b.data_at;
    for (u32 ch = 0; ch < b.channels; ++ch) {
      const u16 w = curve_word(clip, b, ch);
      f(b, data, w);
      data += curve_channel_bytes(b.type, w);
    }
    at = data;
  }
}

}  // namespace

CurveRefusal anim_curve_clip_check(const void* clip_v, u64 bytes) {
  ++g_curve_stats.checked;
  const u8* clip = static_cast<const u8*>(clip_v);
  auto refuse = [](CurveRefusal r) {
    ++g_curve_stats.refused[static_cast<u32>(r)];
    return r;
  };
  if (clip == nullptr || bytes < kCurveClipBlocksAt) return refuse(CurveRefusal::kHead);
  const u32 blocks = curve_block_count(clip);
  u64 at = kCurveClipBlocksAt;
  for (u32 bi = 0; bi < blocks; ++bi) {
    if (at + 2 > bytes) return refuse(CurveRefusal::kBlock);
    const CurveBlock b = curve_block_at(clip, static_cast<u32>(at));
    if (at + 2 + 2 * u64{b.channels} > bytes) return refuse(CurveRefusal::kBlock);
    if (b.type >= kCurveKeyTypes) return refuse(CurveRefusal::kKeyType);
    if (b.type != 0 && (b.mode_after >= kCurveModes || b.mode_before >= kCurveModes)) return refuse(CurveRefusal::kMode);
    u64 data = b.data_at;
    for (u32 ch = 0; ch < b.channels; ++ch) {
      const u16 w = curve_word(clip, b, ch);
      const u64 n = curve_channel_bytes(b.type, w);
      if (data > bytes || n > bytes - data) return refuse(CurveRefusal::kData);
      if (b.type != 0) {
        const CurveKeys k{clip + data, b.type, (w & 15u) + 1, (w >> 4) + 1u, 4 + ((w & 15u) + 1) * kCurveComponentBytes[b.type]};
        for (u32 j = 0; j < k.keys; ++j) {
          const f32 t = k.time(j);
          if (!std::isfinite(t) || (j > 0 && t < k.time(j - 1))) return refuse(CurveRefusal::kKeyOrder);
        }
      }
      data += n;
    }
    at = data;
  }
  return CurveRefusal::kNone;
}

u32 anim_curve_state_size(const void* clip) {
  u32 total = 0;
  curve_each_channel(static_cast<const u8*>(clip), [&](const CurveBlock& b, u32, u16 w) {
    if (b.type != 0) total += curve_channel_state_bytes((w & 15u) + 1);
  });
  return total;
}

u32 anim_curve_value_count(const void* clip) {
  u32 total = 0;
  curve_each_channel(static_cast<const u8*>(clip), [&](const CurveBlock& b, u32, u16 w) {
    total += b.type == 0 ? u32{w} + 1 : (w & 15u) + 1;
  });
  return total;
}

void anim_curve_state_init(const void* clip, void* state) {
  u8* s = static_cast<u8*>(state);
  curve_each_channel(static_cast<const u8*>(clip), [&](const CurveBlock& b, u32, u16 w) {
    if (b.type == 0) return;
    const u32 comps = (w & 15u) + 1;
    const CurveChannelState head{-1, -1, -1, 0.0f, 0.0f};
    std::memcpy(s, &head, sizeof head);
    std::memset(s + sizeof head, 0, comps * sizeof(CurveComponentState));
    s += curve_channel_state_bytes(comps);
  });
}

void anim_eval_channel_blocks(const void* clip_v, f32* out, void* state, f32 time) {
  const u8* clip = static_cast<const u8*>(clip_v);
  u8* s = static_cast<u8*>(state);
  // Block by block: a block's key type, modes and bytes per component hold
  // for all its channels.
  u32 at = kCurveClipBlocksAt;
  const u32 blocks = curve_block_count(clip);
  for (u32 bi = 0; bi < blocks; ++bi) {
    const CurveBlock b = curve_block_at(clip, at);
    u32 data = b.data_at;
    if (b.type == 0) {
      for (u32 ch = 0; ch < b.channels; ++ch) {
        const u32 n = u32{curve_word(clip, b, ch)} + 1;
        std::memcpy(out, clip + data, 4 * n);
        out += n;
        data += 4 * n;
      }
      at = data;
      continue;
    }
    const u32 component_bytes = kCurveComponentBytes[b.type];
    for (u32 ch = 0; ch < b.channels; ++ch) {
      const u16 w = curve_word(clip, b, ch);
      const u32 comps = (w & 15u) + 1;
      const u32 keys = (w >> 4) + 1u;
      const u32 stride = 4 + comps * component_bytes;
      auto* st = reinterpret_cast<CurveChannelState*>(s);
      auto* cs = reinterpret_cast<CurveComponentState*>(s + sizeof(CurveChannelState));
      const CurveKeys k{clip + data, b.type, comps, keys, stride};
      if (!curve_in_built_segment(st, time)) {
        curve_eval_channel(k, b.mode_before, b.mode_after, st, cs, time, out);
      } else if (b.type != 5) {
        const f32 d = time - st->start;
        for (u32 c = 0; c < comps; ++c) out[c] = ((cs[c].coef[0] * d + cs[c].coef[1]) * d + cs[c].coef[2]) * d + cs[c].coef[3];
      } else {
        for (u32 c = 0; c < comps; ++c) out[c] = curve_eval_component(k, st, cs[c], time);
      }
      out += comps;
      s += curve_channel_state_bytes(comps);
      data += keys * stride;
    }
    at = data;
  }
}

// ---- Presence-mask records ----

const u8* anim_find_packed_record(u16 key, const u8* first, u32 n, u64 bytes) {
  u64 at = 0;
  for (u32 i = 0; i < n; ++i) {
    if (at + 8 > bytes) return nullptr;
    const u32 size = anim_list3_entry_bytes(core_load<u32>(first + at), first[at + 4]);
    if (size < 8 || size > bytes - at) return nullptr;
    if (core_load<u16>(first + at + 6) == key) return first + at;
    at += size;
  }
  return nullptr;
}

// ---- XOR-delta streams ----

namespace {

struct XorStream {
  const u8* s;
  u32 size;
};

bool xor_stream_of(const void* animation, u64 bytes, XorStream* out) {
  const u8* a = static_cast<const u8*>(animation);
  if (a == nullptr || bytes < 12) return false;
  const u64 start = 12 + 2 * u64{core_load<u16>(a + 2)};
  if (start > bytes || bytes - start > 0xFFFFFFFFu) return false;
  out->s = a + start;
  out->size = static_cast<u32>(bytes - start);
  return true;
}

// Applies (or, with apply false, only checks) the record of length len at
// offset at: false when it runs past the stream or touches a position past
// the image.
bool xor_record(const XorStream& st, u32 at, u32 len, u8* image, u32 image_bytes, bool apply) {
  if (u64{at} + len + 3 > st.size) return false;
  const u8 v = st.s[at + 1];
  u64 pos = (u32{st.s[at + 2]} << 8) | st.s[at + 3];
  if (pos >= image_bytes) return false;
  if (apply) image[pos] ^= v;
  for (u32 i = 0; i + 1 < len; ++i) {
    const u8 step = st.s[at + 4 + i];
    if (step & 0x80u) {
      pos += u64{static_cast<u32>(step ^ 0x80u)} * 128 + 128;
      continue;
    }
    pos += step;
    if (pos >= image_bytes) return false;
    if (apply) image[pos] ^= v;
  }
  return true;
}

// The record before the one at `at` (length len): its offset and length;
// false at the stream's start or when the link points outside.
bool xor_previous(const XorStream& st, u32 at, u32 len, u32* prev_at, u32* prev_len) {
  if (at == 0 || at >= st.size) return false;
  const u32 pl = st.s[at] ^ len;
  const u32 back = pl == 0 ? 1 : pl + 3;
  if (back > at) return false;
  *prev_at = at - back;
  *prev_len = pl;
  return true;
}

// One frame forwards from the cursor; false (nothing changed) when a
// record of the frame is bad or the stream ends first.
bool xor_frame_forward(const XorStream& st, XorDeltaCursor* c, u8* image, u32 image_bytes) {
  for (int pass = 0; pass < 2; ++pass) {
    const bool apply = pass == 1;
    u32 at = c->offset, len = c->length;
    for (;;) {
      if (at >= st.size) return false;
      if (len == 0) {
        if (apply) {
          c->offset = at + 1;
          c->length = at + 1 < st.size ? static_cast<u8>(st.s[at + 1] ^ 0u) : 0;
          ++c->frame;
        }
        break;
      }
      if (!xor_record(st, at, len, image, image_bytes, apply)) return false;
      const u32 next = at + len + 3;
      const u32 next_len = next < st.size ? (st.s[next] ^ len) : 0;
      at = next;
      len = next_len;
    }
  }
  return true;
}

// One frame backwards: the records of the frame before the cursor are
// undone, up to (not over) the end marker of the frame before it.
bool xor_frame_backward(const XorStream& st, XorDeltaCursor* c, u8* image, u32 image_bytes) {
  for (int pass = 0; pass < 2; ++pass) {
    const bool apply = pass == 1;
    u32 at = c->offset, len = c->length;
    u32 pa = 0, pl = 0;
    // The cursor rests just after the end marker of the frame being left
    // (possibly at the stream's end, where no link follows).
    if (at == 0 || at > st.size || (at < st.size && st.s[at] != len)) return false;
    at -= 1;
    len = 0;
    while (xor_previous(st, at, len, &pa, &pl) && pl != 0) {
      if (!xor_record(st, pa, pl, image, image_bytes, apply)) return false;
      at = pa, len = pl;
    }
    if (at != 0 && !xor_previous(st, at, len, &pa, &pl)) return false;
    if (apply) {
      c->offset = at;
      c->length = static_cast<u8>(len);
      --c->frame;
    }
  }
  return true;
}

}  // namespace

bool anim_xor_delta_reset(const void* animation, u64 bytes, XorDeltaCursor* cursor) {
  XorStream st;
  if (!xor_stream_of(animation, bytes, &st)) return false;
  cursor->frame = 0;
  cursor->pad = 0;
  cursor->offset = 0;
  cursor->length = st.size > 0 ? st.s[0] : 0;  // the first link is 0 XOR its length
  return true;
}

u16 anim_xor_delta_walk(const u8* stream, u32 length, u8* image, u32 image_bytes, XorDeltaCursor* cursor, u16 frame) {
  const XorStream st{stream, stream != nullptr ? length : 0};
  while (cursor->frame < frame) {
    if (!xor_frame_forward(st, cursor, image, image_bytes)) {
      ++g_curve_stats.xor_stopped;
      break;
    }
  }
  while (cursor->frame > frame) {
    if (!xor_frame_backward(st, cursor, image, image_bytes)) {
      ++g_curve_stats.xor_stopped;
      break;
    }
  }
  return cursor->frame;
}

u16 anim_xor_delta_seek(const void* animation, u64 bytes, XorDeltaCursor* cursor, u32 image_bytes, u16 frame) {
  XorStream st;
  if (!xor_stream_of(animation, bytes, &st)) {
    ++g_curve_stats.xor_stopped;
    return cursor->frame;
  }
  return anim_xor_delta_walk(st.s, st.size, anim_xor_delta_image(cursor), image_bytes, cursor, frame);
}
