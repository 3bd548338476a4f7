/*
 * Holds the element definitions and turns an element's clock into the draw state its pieces read.
 * The transition maps elapsed time to a key time on the fade curve and steps the spring; the begin
 * step opens the rectangle along its longer side first, interpolates the five fades and fills a
 * record in the command arena. The spring kick compares against the clock that the transition
 * overwrites, so it has to run before the transition in each frame.
 */
#include "engine/ui/ui_element.h"

#include <algorithm>
#include <cmath>

#include "engine/gfx/draw_lists.h"
#include "engine/ui/ui_presets.h"

UiElementCounts g_ui_element_counts{};

// ---- The definitions' records -----------------------------------------------------------------

namespace {

constexpr f32 kElementBorderAccent[kUiBorderFloats] = {0.04f, 0.5f, 0.8f, 1.0f, 1.0f, 2.0f, -1.0f};
constexpr f32 kElementBorderPlain[kUiBorderFloats] = {0.04f, 0.2f, 0.5f, 1.0f, 1.0f, 2.0f, -1.0f};
constexpr f32 kElementFrameShaderAccent[kUiShaderFloats] = {
    167.0f, -0.005f, 0, 0, 0, 0, 0, 0.05f, 0.26f, 0, 0.5f, 0.5f, 0.5f, 0, 1, 1, 1, 1, 1, 1, 1, 0,
    121.0f, 121.0f,  121.0f, 60.0f};
constexpr f32 kElementFrameShaderPlain[kUiShaderFloats] = {
    167.0f, -0.005f, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 0.75f, 1, 1, 1, 1, 0.1f, 0.1f, 0.1f, 0.4f,
    51.0f,  71.0f,   121.0f, 0};
constexpr f32 kElementTextShader[kUiShaderFloats] = {
    167.0f, -0.005f, 0, 0, 0, 0, 0, 0.06f, 0.34f, 0, 0.5f, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1, 0.75f, 0.75f, 0.75f, 0.1f,
    90.75f, 90.75f,  90.75f, 90.75f};
constexpr UiPatternRecord kElementPattern = {
    3u,
    {6.67f, 3.67f, 1.5f, 2.32f, 0.4f, 0.2f, 0, 0.27f, 0.03f, 0.01f, 0.02f, 0.15f, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0.02f,
     0.1f, 0.007f, 1, 1, 1, 1, 0, 0, 0, 0}};
constexpr UiShapeRecords kElementShapes = {kElementBorderAccent, kElementTextShader, &kElementPattern,
                                           {0.2f, 3.14159265f}};
constexpr UiGrowthRecord kElementGrowth = {5000.0f, 0.25f, 0.5f, 1.0f};

}  // namespace

// The keys hold 0.67 and 0.33 as written, not thirds.
const UiTransitionKey kUiTransitionKeys[5] = {
    {0.0f, {1, 1, 1, 1, 1}},
    {0.25f, {0.5f, 0.67f, 1, 1, 1}},
    {0.5f, {0, 0.33f, 0.5f, 1, 1}},
    {0.75f, {0, 0, 0, 0.5f, 1}},
    {1.0f, {0, 0, 0, 0, 0}},
};

namespace {
constexpr UiTransitionRecord kElementTransition = {0.35f, kUiTransitionKeys, 5};
}  // namespace

const UiSpringRecord kUiSpring = {0.5f, 1.0f / 6.0f, {3.0f, -0.5f, -3.0f, 1.0f}, {5, 5, 5, -5}, {10.0f, 0, -0.05f, -0.1f}};

const UiElement kUiElementAccent = {
    {&fxdef_ui_glitter_line, &fxdef_ui_glitter_dots, &fxdef_ui_glitter_streaks},
    kElementBorderAccent,
    kElementFrameShaderAccent,
    &kElementPattern,
    &kElementShapes,
    kElementBorderAccent,
    kElementTextShader,
    &kElementPattern,
    1u,
    {0.3f, 0.3f, 0.3f, 0.0f},
    &kElementGrowth,
    &kElementTransition,
    &kUiSpring,
};
const UiElement kUiElementPlain = {
    {&fxdef_ui_glitter_line, &fxdef_ui_glitter_dots, &fxdef_ui_glitter_streaks},
    kElementBorderPlain,
    kElementFrameShaderPlain,
    &kElementPattern,
    &kElementShapes,
    kElementBorderPlain,
    kElementTextShader,
    &kElementPattern,
    0u,
    {0.3f, 0.3f, 0.3f, 0.0f},
    &kElementGrowth,
    &kElementTransition,
    &kUiSpring,
};

namespace {
// The order matches the accent and plain index constants. Slots fill from the front, so the first
// null slot ends the list and nothing lies beyond it.
const UiElement* g_element_defs[kUiElementDefs] = {&kUiElementAccent, &kUiElementPlain};
}  // namespace

i32 ui_element_def_index(const UiElement* def) {
  if (def == nullptr) return -1;
  for (u32 i = 0; i < kUiElementDefs; ++i) {
    if (g_element_defs[i] == def) return static_cast<i32>(i);
    if (g_element_defs[i] == nullptr) {
      // The pointer itself is stored and no copy made, so an added definition must stay alive as
      // long as draw states may name its index.
      g_element_defs[i] = def;
      return static_cast<i32>(i);
    }
  }
  ++g_ui_element_counts.refused;
  return -1;
}

const UiElement* ui_element_def(u32 index) { return index < kUiElementDefs ? g_element_defs[index] : nullptr; }

// ---- Key curve --------------------------------------------------------------------------------

i32 ui_curve_find(i32 from, const UiTransitionKey* keys, u32 count, f32 time) {
  if (count == 0) return -1;
  const i32 n = static_cast<i32>(count);
  i32 k = std::clamp(from, 0, n - 1);
  // Forward walk. With the five transition keys, time 0.6 from key 0 stops at key 2 (0.5), since
  // key 3 is at 0.75. Time 1.0 gives key 4, and only a time above 1.0 gives 5. A NaN time fails
  // each comparison and returns the starting key.
  if (!(time < keys[k].time)) {
    while (k + 1 < n && keys[k + 1].time <= time) ++k;
    if (k == n - 1 && time > keys[k].time) return n;
    return k;
  }
  while (k >= 4 && keys[k - 4].time > time) k -= 4;
  while (k >= 0 && keys[k].time > time) --k;
  return k;
}

// The segment names the lower key of a pair, so it is held to at most count - 2 and segment + 1
// stays a valid key. At time 1.0 the find returns 4, the segment becomes 3 and the interpolation
// there reaches its upper key.
f32 ui_curve_seek(const UiTransitionKey* keys, u32 count, u8* segment, f32 time) {
  const i32 found = ui_curve_find(*segment, keys, count, time);
  if (found < 0) {
    *segment = 0;
    return count > 0 ? keys[0].time : 0.0f;
  }
  *segment = static_cast<u8>(std::max(0, std::min(found, static_cast<i32>(count) - 2)));
  return found == static_cast<i32>(count) ? keys[count - 1].time : time;
}

namespace {

// The values between the cached segment's two keys at the time.
void element_key_values(const UiTransitionRecord& tr, u8 segment, f32 time, f32 out[5]) {
  if (tr.key_count == 0) {
    for (u32 i = 0; i < 5; ++i) out[i] = 0.0f;
    return;
  }
  if (tr.key_count == 1) {
    for (u32 i = 0; i < 5; ++i) out[i] = tr.keys[0].c[i];
    return;
  }
  const u32 s = std::min<u32>(segment, tr.key_count - 2u);
  const UiTransitionKey& a = tr.keys[s];
  const UiTransitionKey& b = tr.keys[s + 1];
  const f32 span = b.time - a.time;
  // Keys closer than 1/1024 give the lower key's values, which avoids dividing by a span near
  // zero.
  const f32 f = span < 1.0f / 1024.0f ? 0.0f : (time - a.time) / span;
  for (u32 i = 0; i < 5; ++i) out[i] = a.c[i] + (b.c[i] - a.c[i]) * f;
}

struct ElementOpening {
  f32 w, h, d, q;
};
// d and q are the distances the opening travels for the width and for the height. With an aspect
// weight of 0.5, a 400 x 100 rectangle gives d = max(50, 400) = 400 and q = max(200, 100) = 200,
// so at speed 5000 it is open after 600 / 5000 = 0.12 seconds.
ElementOpening element_opening(const UiElement& def, const UiRect& rect) {
  ElementOpening o;
  o.w = ui_rect_width_in(rect.code0, rect);
  o.h = ui_rect_height_in(rect.code0, rect);
  const f32 z = def.growth->aspect_weight;
  o.d = std::max(z * o.h, o.w);
  o.q = std::max(z * o.w, o.h);
  return o;
}

}  // namespace

void ui_element_transition(f64 t, f64 t0, UiElementState* state, const UiElement& def) {
  state->clock = t;
  state->start = t0;
  const UiTransitionRecord& tr = *def.transition;
  f64 p = (t - t0) / static_cast<f64>(tr.duration);
  // A zero duration with t equal to t0 divides 0 by 0, and a NaN would pass through the clamp.
  if (std::isnan(p)) p = 0.0;
  p = std::clamp(p, 0.0, 1.0);
  if (tr.key_count > 0) {
    const f32 first = tr.keys[0].time;
    const f32 last = tr.keys[tr.key_count - 1].time;
    state->key_time =
        ui_curve_seek(tr.keys, tr.key_count, &state->segment, first + static_cast<f32>(p) * (last - first));
  }
  // The exact one-step solution of a critically damped spring pulled to 0,
  // unit time step.
  const f32 k = def.spring->rate;
  // From rest at x = 0.5 with k = 1/6, e is about 0.846 and u about 0.071, so x becomes about
  // 0.494 and the velocity about -0.012.
  const f32 e = std::exp(-k);
  const f32 x = state->spring;
  const f32 u = (k * x + state->velocity) * e;
  const f32 x1 = e * x + u;
  state->spring = x1;
  state->velocity = u - k * x1;
}

// state->clock must still hold the previous frame's time here. The half-open range from that clock
// to t catches the completion in one frame only, as long as the clock moves forward.
void ui_element_spring_kick(UiElementState* state, const UiElement& def, f64 t, const UiRect& rect) {
  const ElementOpening o = element_opening(def, rect);
  const f64 done = static_cast<f64>(o.d + o.q) / static_cast<f64>(def.growth->speed);
  if (done > state->clock && done <= t) {
    state->spring += def.spring->impulse * def.growth->kick_factor;
    ++g_ui_element_counts.kicks;
  }
}

void ui_element_key_values(const UiElementState& state, f32 out[5]) {
  element_key_values(*kUiElementAccent.transition, state.segment, state.key_time, out);
}

UiDrawState* ui_element_begin(const UiRect& rect, UiRect* grown, const UiElementState& state, const UiElement& def,
                              bool fade, u32 seed_word) {
  const ElementOpening o = element_opening(def, rect);
  // s is the distance travelled so far, spent on the longer side first. For the 400 x 100 case at
  // 0.1 seconds, s = 500 gives u = 400 and v = 100, so the width is full and the height is 100 *
  // 100 / 200 = 50.
  const f32 s = static_cast<f32>(std::min(static_cast<f64>(o.d + o.q), state.clock * def.growth->speed));
  f32 u = 0.0f, v = 0.0f;
  if (o.w >= o.h) {
    u = std::min(o.d, s);
    v = s - u;
  } else {
    v = std::min(o.q, s);
    u = s - v;
  }
  // With a border of 0.04 and a factor of 0.25 this is 7.2, the least size a side is shown at
  // unless its full size is smaller.
  const f32 g = def.frame_border[0] * def.growth->min_factor * 720.0f;
  // A side of 0 (D or Q 0) shows at its own size.
  const f32 k1 = std::max(o.d > 0.0f ? o.w * u / o.d : o.w, std::min(g, o.w));
  const f32 k2 = std::max(o.q > 0.0f ? o.h * v / o.q : o.h, std::min(g, o.h));
  UiRect r = rect;
  // Each of the four adjustments below moves one edge by half the missing size. A width of 400
  // opened to 100 gives dx = 150: with both codes 0, x1 moves twice, by 300 in all, and the left
  // edge stays; with codes 0 and 1 each edge moves in by 150.
  const f32 dx = (o.w - k1) * 0.5f;
  const f32 dy = (o.h - k2) * 0.5f;
  // A left/right pair shrinks about its middle, a pair anchored to one side
  // keeps that side's edge, a centred pair shrinks about its centre.
  const u32 h0 = (rect.code0 >> kUiCodeHorizontalShift) & kUiCodeSideMask;
  const u32 h1 = (rect.code1 >> kUiCodeHorizontalShift) & kUiCodeSideMask;
  const u32 v0 = (rect.code0 >> kUiCodeVerticalShift) & kUiCodeSideMask;
  const u32 v1 = (rect.code1 >> kUiCodeVerticalShift) & kUiCodeSideMask;
  (h0 == 0 ? r.x1 : r.x0) += h0 == 0 ? -dx : dx;
  (h1 == 1 ? r.x0 : r.x1) += h1 == 1 ? dx : -dx;
  (v0 == 0 ? r.y1 : r.y0) += v0 == 0 ? -dy : dy;
  (v1 == 1 ? r.y0 : r.y1) += v1 == 1 ? dy : -dy;
  // Written before the draw state can be refused, so a caller gets the rectangle even when the
  // result is null.
  if (grown != nullptr) *grown = r;

  const i32 index = ui_element_def_index(&def);
  auto* d = static_cast<UiDrawState*>(gfx_command_take(sizeof(UiDrawState), alignof(UiDrawState)));
  if (d == nullptr || index < 0) {
    ++g_ui_element_counts.refused;
    return nullptr;
  }
  d->def = static_cast<u32>(index);
  d->spring = state.spring;
  d->clock = state.clock;
  d->start = state.start;
  element_key_values(*def.transition, state.segment, state.key_time, d->c);
  d->seed = state.identity ^ seed_word;
  ui_rect_to_ndc(r, d->ndc);
  // Only c0, c1 and c4 are replaced; c2 and c3 keep their curve values. With keys from 0 to 1, a
  // key time of 0.25 gives c4 = 0.75.
  if (fade) {
    const UiTransitionRecord& tr = *def.transition;
    const f32 first = tr.key_count > 0 ? tr.keys[0].time : 0.0f;
    const f32 last = tr.key_count > 0 ? tr.keys[tr.key_count - 1].time : 0.0f;
    const f32 f = last - first < 1.0f / 1024.0f ? first : (state.key_time - first) / (last - first);
    d->c[0] = 1.0f;
    d->c[1] = 1.0f;
    d->c[4] = 1.0f - f;
  }
  ++g_ui_element_counts.begun;
  return d;
}
