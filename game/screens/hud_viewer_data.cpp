// The picture viewer's pure parts: the loading show's records and order,
// the unlocked count, the slide ring's flips, transitions on a picture's
// state, and the constants of the picture and effect quads.
#include <algorithm>
#include <cmath>

#include "engine/core/math/random.h"
#include "game/screens/hud_viewer.h"

namespace {

constexpr f32 kPi = 3.14159265358979f;
// Shared tolerance of 2^-16: start times, aspect ratios and cubic abscissas closer than this count
// as equal, and a split scale below it counts as nothing left to draw.
constexpr f32 kTiny = 1.0f / 65536.0f;
// XORed into a picture's random value to seed its two noise offsets.
constexpr u32 kNoiseSeedWord = 0x7A6E6F69u;

constexpr DissolveParams kFlipDissolve = {0.05f, 0.75f, 0.75f};
constexpr SplitParams kFlipSplit = {0};
constexpr WipeParams kFlipWipeManual = {-0.5235988f, 0.1f, 0.0f};
constexpr WipeParams kFlipWipeAuto = {0.0f, 0.5f, 0.0f};
constexpr WipeParams kShowWipe = {-1.5707964f, 0.75f, 0.0f};

}  // namespace

// Each params pointer is untyped, so it must point at the struct its kind is cast to in
// hud_viewer_transition_apply; a fade reads none. hud_viewer_flip_ring picks rows by fixed number
// (odd rows enter, even rows from 2 leave), so reordering this table changes which transition a
// flip gets.
const Transition kViewerFlipTransitions[9] = {
    {kTransitionSplit, 0.5f, &kFlipSplit},        {kTransitionFade, 0.25f, nullptr},
    {kTransitionWipe, 0.5f, &kFlipWipeManual},    {kTransitionFade, 0.125f, nullptr},
    {kTransitionDissolve, 0.5f, &kFlipDissolve},  {kTransitionFade, 0.25f, nullptr},
    {kTransitionWipe, 1.5f, &kFlipWipeAuto},      {kTransitionFade, 0.125f, nullptr},
    {kTransitionDissolve, 1.25f, &kFlipDissolve},
};

// Items 1022 and 1023: slots of no built-in name, just below the
// gallery's (named slots 2 and 3 hold textures the panels draw over the
// show).
const PictureEntry kLoadingShowEntries[2] = {{kLoadingPictureFirst, 0, 0}, {kLoadingPictureFirst + 1, 0, 0}};
const PictureSet kLoadingShowSet = {0, 0, 2, 18, 127, 0, 0, 4665600, kLoadingShowEntries};

const ViewerEffectBlock kLoadingShowEffect = {
    {0.5f, 0.5f},
    {0.0056f, 0.0056f},
    {0.45f, 1.0f, 0.025f},
    {0.0f, 0.12f},
    8.0f,
    0.75f,
    2.5f,
    {4.0f, 20.0f, 15.0f, 15.0f, 15.0f, 15.0f, 15.0f},
    {0.0f, 0.0f, 0.0f, 1.25f},
    {0.1f, 0.0f, 0.0f, 0.2f},
    {0.4f, 0.4f, 0.4f, 1.0f},
    15.0f,
    {-1.0f, -1.0f, 1.0f},
    {0.3086f, 0.6094f, 0.0820f},
    {{255, 255, 51, 255}, {255, 153, 0, 255}, {102, 51, 0, 255}, {0, 0, 0, 255}},
    {1.0f, 0.4f, 0.1f, 0.0f},
};

namespace {
// Items 0 and 1 open pictures 0 and 1, items 2 and 3 close them, so the pairing yields the entries
// (0, 2) and (1, 3). The first field indexes kLoadingShowEntries and must stay below the set's
// count, or the item is skipped.
const ShowItem kLoadingShowItems[4] = {
    {0, 0, kTransitionEffect, 0, 0.0f, 1.5f, &kLoadingShowEffect},
    {1, kShowItemAdditive, kTransitionFade, 0, 1.15f, 0.325f, nullptr},
    {0, kShowItemCloses, kTransitionFade, 0, 2.5f, 0.375f, nullptr},
    {1, kShowItemCloses, kTransitionWipe, 0, 2.75f, 0.75f, &kShowWipe},
};
}  // namespace

// With divisor and scales all 1, an item ends at start plus duration; the latest end is the
// wipe's, 2.75 + 0.75 = 3.5 seconds.
const ShowTimeline kLoadingShowTimeline = {kShowWaitAll, 4, kLoadingShowItems, 1.0f, 1.0f, 1.0f, 1e30f};

// ---- Show order and clock ------------------------------------------------------------------------------

f32 hud_viewer_item_end(const ShowTimeline& t, const ShowItem& item) {
  // A zero divisor is read as 1, which keeps the division finite.
  const f32 divisor = t.divisor != 0.0f ? t.divisor : 1.0f;
  return (item.start * t.start_scale + item.duration * t.duration_scale) / divisor;
}

f32 hud_viewer_show_end(const ShowTimeline& t) {
  // Starting from 0 makes an empty timeline end at 0, and the end is never negative.
  f32 end = 0.0f;
  for (u32 i = 0; i < t.count; ++i) end = std::max(end, hud_viewer_item_end(t, t.items[i]));
  return end;
}

// One pass pairs opening and closing items, a sort settles the entry order, and an insertion sort
// then builds the start order from the finished entries. The caller's buffers need room for
// kShowMaxEntries entries: three bytes each in `order`, one each in `start_order`.
u32 hud_viewer_show_order_of(const ShowTimeline& t, u32 pictures, u8* order, u8* start_order) {
  constexpr i32 kNone = -1;
  i32 open[256];
  std::fill(open, open + 256, kNone);
  u8 first[kShowMaxEntries], last[kShowMaxEntries];
  u32 count = 0;
  // Item numbers are stored in single bytes, so items past index 255 can't be named and are left
  // out.
  const u32 items = std::min<u32>(t.count, 256);
  for (u32 i = 0; i < items; ++i) {
    const ShowItem& it = t.items[i];
    if (it.picture >= pictures) continue;
    if ((it.flags & kShowItemCloses) == 0) {
      // A second open of the same picture overwrites the first, so the closing item pairs with the
      // latest one.
      open[it.picture] = static_cast<i32>(i);
      continue;
    }
    if (open[it.picture] == kNone) continue;
    // Once the table is full a pair is dropped, but its open mark is still cleared below, so a
    // later close can't pair with a stale open.
    if (count < kShowMaxEntries) {
      first[count] = static_cast<u8>(open[it.picture]);
      last[count] = static_cast<u8>(i);
      ++count;
    }
    open[it.picture] = kNone;
  }
  // By the first item's layer, then by the first item (insertion keeps
  // the pairing order, which is not the first items' order).
  u8 idx[kShowMaxEntries];
  for (u32 i = 0; i < count; ++i) idx[i] = static_cast<u8>(i);
  // An open item is used by one pair at most, so the first items differ and the comparison never
  // ties; the unstable sort therefore gives a fixed result.
  std::sort(idx, idx + count, [&](u8 a, u8 b) {
    const u8 la = t.items[first[a]].layer, lb = t.items[first[b]].layer;
    return la != lb ? la < lb : first[a] < first[b];
  });
  for (u32 i = 0; i < count; ++i) {
    order[i * kShowEntryBytes + 0] = first[idx[i]];
    order[i * kShowEntryBytes + 1] = last[idx[i]];
    // The ready byte starts cleared for every entry.
    order[i * kShowEntryBytes + 2] = 0;
  }
  // By start time; starts within 2^-16 keep the entries' order.
  const auto start_of = [&](u8 e) { return t.items[order[e * kShowEntryBytes]].start; };
  // Insertion sort by start time. It reads start times through `order`, so the entries must
  // already be written. An entry moves ahead only of those starting more than the tolerance later.
  for (u32 i = 0; i < count; ++i) {
    u32 j = i;
    while (j > 0 && start_of(start_order[j - 1]) > start_of(static_cast<u8>(i)) + kTiny) {
      start_order[j] = start_order[j - 1];
      --j;
    }
    start_order[j] = static_cast<u8>(i);
  }
  return count;
}

u32 hud_viewer_show_order(u8* order, u8* start_order) {
  return hud_viewer_show_order_of(kLoadingShowTimeline, kLoadingShowSet.count, order, start_order);
}

// ---- Gallery ------------------------------------------------------------------------------------------

u32 hud_viewer_unlocked_count(u32 progress, const PictureEntry* entries, u32 count) {
  if (entries == nullptr) return 0;
  // The first entry whose level is not below the progress...
  u32 lo = 0, hi = count;
  // Binary search, relying on entries sorted by level. An entry is unlocked when its level is
  // strictly below the progress: levels 0, 1, 2, 2, 3 at progress 3 give 4, and progress 0 unlocks
  // nothing.
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    if ((entries[mid].level & kPictureLevelMask) < progress) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // ...then past any entry of a level below it (entries out of order
  // around equal levels).
  while (lo < count && (entries[lo].level & kPictureLevelMask) < progress) ++lo;
  return lo;
}

const ViewSlide& hud_viewer_ring_newest(const ViewerRing& ring) { return ring.slides[ring.head % kViewerRing]; }

namespace {

// An index past the unlocked or existing pictures counts as heavy, which also keeps the entry
// lookup in bounds.
bool heavy_picture(const PictureSet& set, u32 index, u32 unlocked) {
  if (index >= unlocked || index >= set.count || set.entries == nullptr) return true;
  return (set.entries[index].flags & kPictureTitle) != 0;
}

}  // namespace

ViewerFlip hud_viewer_flip_ring(ViewerRing* ring, const PictureSet& set, i32 direction, u32 unlocked, u32 slots,
                                bool automatic, u32 random) {
  // Refusing at three slides means the ring never grows past three here, so advancing the head
  // can't overwrite the slide that is leaving.
  if (ring->count >= 3 || slots == 0 || direction == 0) return ViewerFlip{0, false, 0};
  ViewSlide& leaving = ring->slides[ring->head % kViewerRing];
  const i32 dir = direction > 0 ? 1 : -1;
  const i32 current = leaving.picture;
  i32 next = (current + dir) % static_cast<i32>(slots);
  // The remainder keeps the sign in C++, so stepping back from 0 with 186 slots gives -1, which
  // wraps to 185.
  if (next < 0) next += static_cast<i32>(slots);
  const bool backwards = dir < 0;
  // The lower side of the turn decides the weight: going from 4 to 5 and back from 5 to 4 both
  // look at picture 4, so a page turns the same way in either direction. The wrap between last and
  // first follows the same rule.
  const bool heavy = heavy_picture(set, static_cast<u32>(backwards ? next : current), unlocked);
  // For example, a heavy flip by hand enters with row 1 (a 0.25 s fade) and leaves with row 2 (a
  // 0.5 s wipe); a light automatic one uses rows 7 and 8.
  const u32 in_row = automatic ? (heavy ? 5 : 7) : (heavy ? 1 : 3);
  const u32 out_row = automatic ? (heavy ? 6 : 8) : (heavy ? 2 : 4);
  leaving.out = &kViewerFlipTransitions[out_row];
  leaving.out_time = 0.0f;
  // The flag is added to the existing ones, because the slide may still carry the mark of how it
  // entered.
  if (backwards) leaving.flags |= kSlideLeavesBackwards;
  ring->head = static_cast<u16>((ring->head + 1) % kViewerRing);
  ++ring->count;
  ViewSlide& entered = ring->slides[ring->head];
  // The whole slot is rewritten, clearing the ready byte, times and out-transition that an older
  // slide left in it.
  entered = ViewSlide{0, static_cast<u8>(backwards ? kSlideEnteredBackwards : 0), static_cast<u16>(next), 0.0f,
                      0.0f, random, &kViewerFlipTransitions[in_row], nullptr};
  return ViewerFlip{dir, heavy, static_cast<u16>(next)};
}

f32 hud_viewer_auto_interval(bool left_title, bool entered_title) {
  if (left_title) return entered_title ? 4.0f : 2.0f;
  return entered_title ? 2.0f : 1.5f;
}

// ---- Picture state --------------------------------------------------------------------------------------

ViewPictureState hud_viewer_picture_state(f32 alpha, u32 random) {
  // Neutral state: full scale, wipe position 1 (fully past the picture), edge curve 1 (a straight
  // ramp), and threshold and softness 0, which hud_viewer_quad reads as no dissolve.
  return ViewPictureState{alpha, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, random};
}

// Changes the state in place so that two transitions can be applied in turn. Alpha, scale and wipe
// position multiply and the angle adds up, while the dissolve values and the wipe's edge are
// overwritten by the later call.
void hud_viewer_transition_apply(ViewPictureState* s, const Transition* t, f32 p, i32 direction) {
  if (t == nullptr) return;
  switch (t->kind) {
    case kTransitionFade: s->alpha *= p; break;
    case kTransitionDissolve: {
      const auto* d = static_cast<const DissolveParams*>(t->params);
      if (d == nullptr) break;
      // Moves the threshold from 1 + softness at p = 0 to -softness at p = 1. With softness 0.05
      // that is 1.05, then 0.5 halfway, then -0.05, where the sum with the softness reaches 0 and
      // the dissolve switches off.
      s->threshold = (d->softness + 1.0f) - (2.0f * d->softness + 1.0f) * p;
      s->softness = d->softness;
      s->noise_x = d->noise_x;
      s->noise_y = d->noise_y;
      break;
    }
    case kTransitionSplit: {
      const auto* d = static_cast<const SplitParams*>(t->params);
      if (d != nullptr && d->axis != 0) {
        s->scale_x *= p;
      } else {
        s->scale_y *= p;
      }
      break;
    }
    case kTransitionWipe: {
      const auto* d = static_cast<const WipeParams*>(t->params);
      if (d == nullptr) break;
      // Taking the direction from pi flips its horizontal part and keeps the vertical one: -30
      // degrees becomes 210, which the loops below bring back to -150.
      f32 a = s->angle + (direction < 0 ? kPi - d->direction : d->direction);
      while (a > kPi) a -= 2.0f * kPi;
      while (a < -kPi) a += 2.0f * kPi;
      s->angle = a;
      s->position *= p;
      s->edge_width = d->edge_width;
      s->edge_curve = d->edge_curve;
      break;
    }
    default: break;  // none, and the effect (drawn by its own quad)
  }
}

// ---- The picture's quad ---------------------------------------------------------------------------------

bool hud_viewer_quad(const ViewPictureState& s, f32 w, f32 h, u32 tw, u32 th, u16 slot, bool magnify, bool additive,
                     const u32 noise[2], ViewQuad* out) {
  *out = ViewQuad{};
  // Alpha is rounded to a byte first, so anything under 0.5 / 255 is treated as invisible and not
  // queued.
  const f32 a = std::round(std::clamp(s.alpha, 0.0f, 1.0f) * 255.0f);
  if (a <= 0.0f || w < 0.5f || h < 0.5f || tw == 0 || th == 0) return false;
  // A split at its start leaves nothing of the quad.
  if (s.scale_x < kTiny || s.scale_y < kTiny) return false;
  const f32 at = static_cast<f32>(tw) / static_cast<f32>(th);
  const f32 as = w / h;
  // Widens the span along the axis where the screen is relatively longer, so the picture fits
  // whole and keeps its shape. A square picture at 1920 x 1080 gets a u span of about 1.78, with u
  // running from about -0.39 to 1.39.
  const f32 us = as > at + kTiny ? as / at : 1.0f;
  const f32 vs = at > as + kTiny ? at / as : 1.0f;
  out->alpha = static_cast<u32>(a);
  out->span[0] = us;
  out->span[1] = vs;
  const f32 x0 = (1.0f - s.scale_x) * w * 0.5f, x1 = (1.0f + s.scale_x) * w * 0.5f;
  const f32 y0 = (1.0f - s.scale_y) * h * 0.5f, y1 = (1.0f + s.scale_y) * h * 0.5f;
  out->rect[0] = x0;
  out->rect[1] = y0;
  out->rect[2] = x1;
  out->rect[3] = y1;
  // The texture range shrinks with the rectangle, so a split crops the picture towards its centre
  // instead of squashing it.
  const f32 hu = 0.5f * s.scale_x * us, hv = 0.5f * s.scale_y * vs;
  out->uv[0] = 0.5f - hu;
  out->uv[1] = 0.5f - hv;
  out->uv[2] = 0.5f + hu;
  out->uv[3] = 0.5f + hv;
  // Compares the dimension that limits the fit: the height when u is widened, otherwise the width.
  out->magnified = magnify && (us > 1.0f ? static_cast<f32>(th) < h : static_cast<f32>(tw) < w);

  // The wipe point on the corner-to-corner diagonal the angle picks (from
  // the corner furthest against the wipe), extended beyond both corners
  // by half the edge as measured along the wipe: at position 0 the whole
  // edge lies before the picture, at 1 behind it.
  const f32 cx[4] = {x0, x1, x1, x0}, cy[4] = {y0, y0, y1, y1};
  // Corners run clockwise from the top left, y pointing down. Angle 0 starts at corner 0, and -30
  // degrees gives -1, corrected to 3, the bottom left.
  i32 q = static_cast<i32>(std::floor(s.angle / (kPi * 0.5f))) % 4;
  if (q < 0) q += 4;
  // The divisor is at least one pixel, so a state with no wipe edge doesn't divide by zero.
  const f32 e = s.edge_width * h, ep = std::max(e, 1.0f);
  const f32 c = std::cos(s.angle), sn = std::sin(s.angle);
  const f32 dx = cx[(q + 2) % 4] - cx[q], dy = cy[(q + 2) % 4] - cy[q];
  const f32 len = std::sqrt(dx * dx + dy * dy);
  const f32 ux = len > 0.0f ? dx / len : 0.0f, uy = len > 0.0f ? dy / len : 0.0f;
  const f32 along = ux * c + uy * sn;
  const f32 ext = along > kTiny ? e * 0.5f / along : e * 0.5f;
  const f32 sx = cx[q] - ux * ext, sy = cy[q] - uy * ext;
  const f32 px = sx + (dx + 2.0f * ux * ext) * s.position, py = sy + (dy + 2.0f * uy * ext) * s.position;
  // For an unscaled quad, these are the pixels that the 0 to 1 texture range covers; the square
  // picture above gives 1080 both ways.
  const f32 wt = w / (s.scale_x * us), ht = h / (s.scale_y * vs);
  // Distance along the wipe from the wipe point to the texture's origin. It lets register 33 give
  // the wipe value as a plain linear function of u and v: 0.5 on the wipe line, rising behind it
  // and falling ahead.
  const f32 d0 = ((w - wt) * 0.5f - px) * c + ((h - ht) * 0.5f - py) * sn;
  f32(*r)[4] = out->registers;
  r[0][0] = -c * wt / ep;
  r[0][1] = -sn * ht / ep;
  r[0][2] = 0.5f - d0 / ep;
  r[0][3] = 0.0f;
  const f32 k = s.edge_curve;
  // Coefficients of a cubic blending a straight ramp (curve 1) with 3m^2 - 2m^3 (curve 0), so
  // curve 0 turns 0.25 into about 0.16. Both ends stay at 0 and 1 for any curve.
  r[1][0] = -2.0f * (1.0f - k);
  r[1][1] = 3.0f * (1.0f - k);
  r[1][2] = k;
  r[1][3] = 0.0f;
  const bool dissolve = s.threshold + s.softness > kTiny;
  if (dissolve) {
    const f32 b = std::max(s.softness, kTiny);
    r[2][0] = 1.0f / b;
    r[2][1] = -s.threshold / b - 0.5f;
  } else {
    // Zero slope and offset 1 make the dissolve factor 1 whatever the noise holds.
    r[2][0] = 0.0f;
    r[2][1] = 1.0f;
  }
  r[2][2] = r[2][3] = 0.0f;
  if (dissolve && noise != nullptr && noise[0] != 0 && noise[1] != 0) {
    f32 rnd[2];
    // The offsets come from the picture's own random value, tying the noise pattern to the picture
    // rather than to the frame.
    rand_fill_seeded(s.random ^ kNoiseSeedWord, rnd, 2);
    r[3][0] = s.noise_x * wt / static_cast<f32>(noise[0]);
    r[3][1] = s.noise_y * ht / static_cast<f32>(noise[1]);
    r[3][2] = rnd[0];
    r[3][3] = rnd[1];
  } else {
    r[3][0] = r[3][1] = r[3][2] = r[3][3] = 0.0f;
  }
  r[4][0] = static_cast<f32>(tw);
  r[4][1] = static_cast<f32>(th);
  r[4][2] = 1.0f / static_cast<f32>(tw);
  r[4][3] = 1.0f / static_cast<f32>(th);
  out->state_word = dissolve ? (additive ? 0x1A400186u : 0x1A400986u) : (additive ? 0x00200186u : 0x00200986u);
  // The slot is ORed in beneath bit 11, which both constants already set, so it must stay below
  // 2048, as hud_viewer_item_drawable requires.
  out->texture_word = static_cast<u32>(slot) | (out->magnified ? 0x049C2800u : 0x04982800u);
  return true;
}

// ---- Effect ---------------------------------------------------------------------------------------------

void hud_viewer_cubic_fit(const f32 t[4], const f32 v[4], f32 out[4]) {
  // Checks every pair of abscissas, since any two equal ones make two rows of the system the same
  // on the left side.
  bool singular = false;
  for (u32 i = 0; i < 4; ++i) {
    for (u32 j = i + 1; j < 4; ++j) singular = singular || std::fabs(t[i] - t[j]) <= kTiny;
  }
  if (singular) {
    out[0] = out[1] = 0.0f;
    const f32 dt = t[3] - t[0];
    if (std::fabs(dt) <= kTiny) {
      out[2] = 0.0f;
      out[3] = v[0];
    } else {
      out[2] = (v[3] - v[0]) / dt;
      out[3] = v[0] - out[2] * t[0];
    }
    return;
  }
  // Gaussian elimination with partial pivoting on rows (t^3, t^2, t, 1 | v).
  f64 m[4][5];
  for (u32 i = 0; i < 4; ++i) {
    const f64 x = t[i];
    m[i][0] = x * x * x;
    m[i][1] = x * x;
    m[i][2] = x;
    m[i][3] = 1.0;
    m[i][4] = v[i];
  }
  // Each column is cleared above as well as below its pivot, leaving a diagonal matrix, so no back
  // substitution is needed. Distinct abscissas keep the pivots from being zero.
  for (u32 col = 0; col < 4; ++col) {
    u32 pivot = col;
    for (u32 r = col + 1; r < 4; ++r) {
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    }
    for (u32 k = 0; k < 5; ++k) std::swap(m[col][k], m[pivot][k]);
    for (u32 r = 0; r < 4; ++r) {
      if (r == col) continue;
      const f64 f = m[r][col] / m[col][col];
      for (u32 k = col; k < 5; ++k) m[r][k] -= f * m[col][k];
    }
  }
  for (u32 i = 0; i < 4; ++i) out[i] = static_cast<f32>(m[i][4] / m[i][i]);
}

void hud_viewer_effect_registers(const ViewerEffectBlock& b, f32 p, f32 wt, f32 ht, f32 r[11][4]) {
  const f32 s = b.scale;
  // Eases progress with a power scaled by the block: with scale 0.75, an exponent of 4 becomes 3,
  // so p = 0.5 gives 0.125.
  const auto E = [&](f32 k) { return std::pow(p, k * s); };
  const auto lerp = [](f32 a, f32 c, f32 t) { return a + (c - a) * t; };
  const f32 aspect = wt != 0.0f ? ht / wt : 1.0f;
  // Falls from 1 at p = 0 to 0 at p = 1 for positive exponents, moving the frame from its start
  // size to its end size.
  const f32 g = std::pow(1.0f - p, b.k1 * s);
  f32 rx = lerp(b.frame_end[0], b.frame_start[0], g) * aspect;
  f32 ry = lerp(b.frame_end[1], b.frame_start[1], g);
  // Near-zero radii are replaced because their reciprocals go into register 33.
  rx = std::fabs(rx) < kTiny ? kTiny : rx;
  ry = std::fabs(ry) < kTiny ? kTiny : ry;
  const f32 ox = 0.5f - b.centre_offset[0] * aspect, oy = 0.5f - b.centre_offset[1];
  const f32 e2 = E(b.k[0]), e3 = E(b.k[1]), e4 = E(b.k[2]), e5 = E(b.k[3]), e6 = E(b.k[4]), e7 = E(b.k[5]),
            e8 = E(b.k[6]);
  // The all-zero rows and the first three values of row 6 are placeholders computed further down.
  const f32 set[11][4] = {
      {1.0f / rx, 1.0f / ry, -ox / rx, -oy / ry},
      {rx, ry, ox, oy},
      {b.weights[0], b.weights[1], b.weights[2], 0.0f},
      {0, 0, 0, 0},
      {b.factors[0] * (1.0f - e8), b.factors[1] * e8, b.factors[2], 0.0f},
      {0.0f, 0.0f, e7, 1.0f - e7},
      {0, 0, 0, b.power},
      {b.v2[0] * (1.0f - e4), b.v2[1] * (1.0f - e4), b.v2[2] * (1.0f - e4), b.v2[3] * (1.0f - e4)},
      {b.v3[0] * (1.0f - e6), b.v3[1] * (1.0f - e6), b.v3[2] * (1.0f - e6), b.v3[3] * (1.0f - e6)},
      {b.v1[0], b.v1[1], b.v1[2], b.v1[3]},
      {0, 0, 0, 0},
  };
  // This copy must come before those later writes, or it would overwrite them with zeros.
  for (u32 i = 0; i < 11; ++i) {
    for (u32 k = 0; k < 4; ++k) r[i][k] = set[i][k];
  }
  // Register 36: the cubic through (luminance of colour i, v_i).
  f32 lum[4];
  for (u32 i = 0; i < 4; ++i) {
    lum[i] = (b.weights[0] * b.colours[i][0] + b.weights[1] * b.colours[i][1] + b.weights[2] * b.colours[i][2]) /
             255.0f;
  }
  // Fits brightness to the curve values; the loading show's four colours have luminances of about
  // 0.93, 0.67, 0.25 and 0, distinct enough for a true cubic.
  hud_viewer_cubic_fit(lum, b.curve, r[3]);
  // Register 39: the light direction eased towards the view axis.
  const auto normalise = [](f32 v[3]) {
    const f32 l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0.0f) {
      for (u32 i = 0; i < 3; ++i) v[i] /= l;
    }
  };
  f32 n[3] = {b.direction[0], b.direction[1], b.direction[2]};
  normalise(n);
  f32 d[3] = {lerp(n[0], 0.0f, e5), lerp(n[1], 0.0f, e5), lerp(n[2], 1.0f, e5)};
  // Blending two unit vectors shortens the result, so it is normalised again; a zero vector is
  // left as it is.
  normalise(d);
  r[6][0] = d[0];
  r[6][1] = d[1];
  r[6][2] = d[2];
  // Rises quickly for a large exponent: with k0 = 8, p = 0.1 already gives about 0.57.
  const f32 f = 1.0f - std::pow(1.0f - p, b.k0);
  r[10][0] = 1.0f - e3;
  r[10][1] = e3;
  r[10][2] = f;
  // A pulse: the first factor is 0 at the start and the second is 0 at the end, for positive
  // exponents.
  r[10][3] = f * (1.0f - e2);
}

// ---- The plain program's twin ---------------------------------------------------------------------------

f32 hud_viewer_plain_coverage(const ViewQuad& q, f32 u, f32 v, f32 noise) {
  const f32(*r)[4] = q.registers;
  // The wipe: the plane through the edge, shaped by the edge curve.
  const f32 m = std::clamp(r[0][0] * u + r[0][1] * v + r[0][2], 0.0f, 1.0f);
  // Evaluates the cubic of register 34 in nested form, clamped because an edge curve outside 0 to
  // 1 can overshoot.
  const f32 wipe = std::clamp(((r[1][0] * m + r[1][1]) * m + r[1][2]) * m + r[1][3], 0.0f, 1.0f);
  // The dissolve: the noise against the moving threshold.
  const f32 dissolve = std::clamp(r[2][0] * noise + r[2][1], 0.0f, 1.0f);
  // Multiplying means a texel shows fully only where both the wipe and the dissolve let it
  // through.
  return wipe * dissolve;
}
