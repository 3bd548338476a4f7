/*
 * Draws one lane span's beam from its seed, its frame and the time left. game_span_beam_draw fills
 * a scratch array with random words and hands them out in a fixed order: one per emitter, two per
 * ribbon, six per glow line. A ribbon runs a Park-Miller chain of its own from its word, stages
 * its strip in the arena, uploads it to the dynamic vertex buffer and queues an item for it. The
 * order in which words and chain steps are taken decides how a seed looks, so adding or moving a
 * draw changes existing beams.
 */
#include "game/play/span_beams.h"

#include <cmath>

#include "engine/core/arena.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/rings.h"
#include "engine/render/items.h"
#include "game/common/colours.h"
#include "game/play/chart_renders.h"
#include "game/play/chart_shared.h"
#include "game/ship/lane_spans.h"

SpanBeamCounts g_span_beam_counts = {};

namespace {

constexpr f32 kBeamPi = 3.14159265f;
constexpr f32 kBeamTwoPi = 6.28318531f;
// Brings a 32-bit word into 0 to 1. The top words round up to 2^32 when they become f32, so 1
// itself can come out.
constexpr f32 kBeamWordScale = 2.3283064e-10f;  // 2^-32
constexpr f32 kBeamChainScale = 4.6566129e-10f;  // 2^-31
// The shortest sum of two unit directions still used as a direction; below it the path folds back
// on itself and the sum points nowhere useful.
constexpr f32 kBeamMinDirection = 9.765625e-4f;  // 2^-10
// The ribbons lie in the play plane; their strips face out of it.
constexpr Vec4 kBeamView{0.0f, 0.0f, 1.0f, 0.0f};

// The fade of a beam or ribbon: in over e after the start (b = c), out
// over e before the end (b = 0).
f32 beam_fade(f32 b, f32 c, f32 e) {
  // With c = 4 and e = 1, b = 3.75 gives 0.25, b = 2 gives 1 and b = 0.5 gives 0.5. An e of 0
  // divides nothing while b is within 0 to c, since neither test holds. Where the two ramps
  // overlap, the one near the end of the span wins.
  if (b < e) return b / e;
  if (b > c - e) return (c - b) / e;
  return 1.0f;
}

// min + w mod (|max - min| + 1), plus 360 when negative: a whole-degree
// hue from a range.
i32 beam_hue(i32 lo, i32 hi, u32 w) {
  // The limits may come in either order and both can be drawn. For -20 to 10 and w = 35 the span
  // is 31, 35 mod 31 is 4, and -20 + 4 = -16 becomes 344. One turn is added at most, so limits
  // below -360 would stay negative.
  const i32 a = lo < hi ? lo : hi;
  const u32 span = static_cast<u32>(lo < hi ? hi - lo : lo - hi) + 1u;
  const i32 h = a + static_cast<i32>(w % span);
  return h < 0 ? h + 360 : h;
}

// Linear between the two limits, which may run downwards: {2, 6} with w = 0x40000000, a quarter of
// the word range, gives 3.
f32 beam_word_range(const f32 range[2], u32 w) {
  return range[0] + (range[1] - range[0]) * (static_cast<f32>(w) * kBeamWordScale);
}

// Column k of the frame (axis k); the origin is the fourth column.
Vec4 beam_axis(const Mat34& m, u32 k) { return Vec4{(&m.r[0].x)[k], (&m.r[1].x)[k], (&m.r[2].x)[k], 0.0f}; }
Vec4 beam_origin(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}; }

// A beam's time runs down through 0 to minus the longest life: a packet at
// 0 or before, or past its window, would show nothing and is not made.
void beam_packet(const EmitterDef* def, Vec4 point, u32 seed, f32 time, f32 window_end, u32 slot) {
  if (!emit_packet_shows(def, time, 0.0f, window_end)) return;
  EmitPacket* p = emit_packet_begin(point, def, seed, time);
  // A refused packet costs this emitter's particles for the frame and nothing else; the caller
  // goes on, having already taken the word.
  if (p == nullptr) return;
  p->window_start = 0.0f;
  p->window_end = window_end;
  emit_packet_submit(p, static_cast<i32>(slot));
  ++g_span_beam_counts.packets;
}

Vec4 beam_unit(Vec4 v, f32* length) {
  const f32 l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  *length = l;
  // A zero vector stays zero instead of dividing by 0, and a NaN length fails the test too. The
  // caller reads the length to tell such a case.
  return l > 0.0f ? Vec4{v.x / l, v.y / l, v.z / l, 0.0f} : Vec4{0.0f, 0.0f, 0.0f, 0.0f};
}

// A Park-Miller draw: the next state and min + r (max - min) 2^-31.
f32 beam_chain_range(f32* state, const f32 range[2]) {
  *state = rand_park_miller(*state);
  return range[0] + *state * (range[1] - range[0]) * kBeamChainScale;
}

}  // namespace

f32 game_span_ribbon_point(f32* x, u32 wave_count, Vec4* phasors, f32 step, f32 scale, f32 taper) {
  *x += step;
  f32 sum = 0.0f;
  for (u32 i = 0; i < wave_count; ++i) {
    Vec4& p = phasors[i];
    // Turning by the step is a complex multiplication, which spares a sine and cosine per point.
    // Both parts are worked out before either is stored, because s still needs the old p.x.
    const f32 c = p.x * p.z - p.y * p.w;
    const f32 s = p.y * p.z + p.x * p.w;
    p.x = c;
    p.y = s;
    sum += s;
  }
  // The waves grow from nothing at x = -1 to full height at x = 2 taper - 1. With a taper of 0.25,
  // x = -0.75 gives 0.25 / 0.5 = 0.5 and x = -0.5 gives 1. A taper of 0 or less means full height
  // throughout.
  const f32 grow = taper > 0.0f ? (*x + 1.0f) / (2.0f * taper) : 1.0f;
  return scale * (grow < 1.0f ? grow : 1.0f) * sum;
}

RenderItem* game_span_ribbon_queue(Vec4 box_min, Vec4 box_max, u32 slot, u32 material, u32 shader, u32 count,
                                   u32 offset, u32 bytes) {
  return stdmode_box_item(rend_layer(slot), box_min, box_max, material, shader, game_camera_consts_callback, offset,
                          bytes, static_cast<u16>(count));
}

u32 game_span_ribbon_draw(u32 slot, const SpanRibbon* ribbon, const Mat34& frame, f32 b, f32 c, f32 e, u32 seed,
                          i32 hue) {
  const i32 n = ribbon->points;
  // One point would make g zero, and 0x7FFF points make 65534 vertices, which still fits the
  // 16-bit count of the queued item.
  if (n < 2 || n > 0x7FFF) return 0;
  const f32 g = static_cast<f32>(n - 1);
  // 1. The alpha draw.
  const u32 x0 = seed * 1664525u + 1013904223u;
  // Both ends can be drawn: 100 to 200 is 101 values. Unlike the hue, a reversed range is not
  // swapped; it keeps alpha[0].
  const i32 alpha_span = ribbon->alpha[1] - ribbon->alpha[0] + 1;
  const i32 alpha = ribbon->alpha[0] + (alpha_span > 0 ? static_cast<i32>(x0 % static_cast<u32>(alpha_span)) : 0);
  // 2. The waves' phasors from a Park-Miller chain continuing from x.
  f32 state = static_cast<f32>(x0 % 2147483646u + 1u);
  // Clamped to the fixed size of the phasor array below.
  const u32 waves = ribbon->wave_count < 0 ? 0u
                    : static_cast<u32>(ribbon->wave_count < kSpanWavesMax ? ribbon->wave_count : kSpanWavesMax);
  Vec4 phasors[kSpanWavesMax];
  for (u32 i = 0; i < waves; ++i) {
    const SpanWave& w = ribbon->waves[i];
    // Each wave takes four chain steps in this order: phase, cycles, frequency, amplitude. Leaving
    // one out would shift the values after it, down to the ribbon's width.
    state = rand_park_miller(state);
    // The factor is 2 pi / 2^31, so the start phase lies between -pi and pi.
    const f32 phase0 = state * 2.9258362e-9f - kBeamPi;
    const f32 cycles = beam_chain_range(&state, w.cycles);
    const f32 frequency = beam_chain_range(&state, w.frequency);
    const f32 phase = math_wrap_angle(frequency * cycles * b * kBeamTwoPi + phase0);
    const f32 amplitude = beam_chain_range(&state, w.amplitude);
    // The wave's full turns are spread over the g segments: 2 cycles on 65 points turn the phasor
    // by -11.25 degrees per point.
    const f32 m = -cycles * kBeamTwoPi / g;
    phasors[i] = Vec4{amplitude * std::cos(phase), amplitude * std::sin(phase), std::cos(m), std::sin(m)};
  }
  // 3.
  const f32 speed = beam_chain_range(&state, ribbon->scroll_speed);
  const f32 scroll = beam_chain_range(&state, ribbon->scroll_length);
  state = rand_park_miller(state);
  const f32 u0 = b * speed + state * kBeamChainScale;
  // Over the whole ribbon u falls by scroll, so a scroll of 2 on 65 points steps by -0.03125.
  const f32 du = -scroll / g;
  const f32 brightness = beam_chain_range(&state, ribbon->brightness);
  const f32 width = beam_chain_range(&state, ribbon->width);
  // 4.
  const f32 fade = beam_fade(b, c, e);
  // After the span's end b is below 0 and so is the fade; the clamp keeps the root defined. The
  // root makes the waves rise faster than the brightness: a fade of 0.25 gives half the height.
  const f32 wave_scale = std::sqrt(fade > 0.0f ? fade : 0.0f);
  const f32 a = std::nearbyint(fade * static_cast<f32>(alpha));
  // The range is checked before the cast, since converting a float that does not fit a u8 is
  // undefined; the negated test also turns NaN into 0.
  const u8 alpha_byte = !(a > 0.0f) ? u8{0} : (a >= 255.0f ? u8{255} : static_cast<u8>(a));
  const u32 colour = game_palette_colour(hue, alpha_byte, fade * brightness);
  // 5. The points, staged on the arena's upward cursor.
  u8* mark = mem_up_mark(&g_arena);
  auto* points = static_cast<Vec4*>(mem_up_try(&g_arena, static_cast<size_t>(n) * sizeof(Vec4), 16));
  auto* staged =
      points != nullptr
          ? static_cast<StripVertex*>(mem_up_try(&g_arena, static_cast<size_t>(n) * 2 * sizeof(StripVertex), 4))
          : nullptr;
  // One test covers both refusals, as staged is null whenever points is. Restoring the mark gives
  // the points back when the second block did not fit.
  if (staged == nullptr) {
    mem_up_restore(&g_arena, mark);
    ++g_span_beam_counts.ribbons_refused;
    return 0;
  }
  const Vec4 axis_x = beam_axis(frame, 0);
  const Vec4 axis_y = beam_axis(frame, 1);
  const Vec4 origin = beam_origin(frame);
  f32 x = -1.0f;
  const f32 step = 2.0f / g;
  // The first point stays at x = -1 on the axis and each later one moves on by 2 / g, so five
  // points lie at -1, -0.5, 0, 0.5 and 1. The frame's first axis is half the beam, which makes
  // these its two ends.
  for (i32 i = 0; i < n; ++i) {
    const f32 offset = i == 0 ? 0.0f : game_span_ribbon_point(&x, waves, phasors, step, wave_scale, ribbon->taper);
    points[i] = Vec4{origin.x + axis_x.x * x + axis_y.x * offset, origin.y + axis_x.y * x + axis_y.y * offset,
                     origin.z + axis_x.z * x + axis_y.z * offset, 1.0f};
  }
  // 6. One strip piece per point.
  StripVertex* cursor = staged;
  DrawBox box = game_draw_box_empty();
  f32 u = u0;
  for (i32 i = 0; i < n; ++i) {
    f32 l_in = 0.0f, l_out = 0.0f;
    const Vec4 in = i > 0 ? beam_unit(Vec4{points[i].x - points[i - 1].x, points[i].y - points[i - 1].y,
                                           points[i].z - points[i - 1].z, 0.0f},
                                      &l_in)
                          : Vec4{};
    const Vec4 out = i + 1 < n ? beam_unit(Vec4{points[i + 1].x - points[i].x, points[i + 1].y - points[i].y,
                                                points[i + 1].z - points[i].z, 0.0f},
                                           &l_out)
                               : Vec4{};
    Vec4 d;
    // The end points have one neighbour and take its direction; an inner point takes the middle of
    // the two. A right-angle turn from (1, 0) to (0, 1) gives (0.71, 0.71), so the strip bends
    // evenly at the corner.
    if (i == 0) {
      d = out;
    } else if (i + 1 == n) {
      d = in;
    } else {
      f32 l = 0.0f;
      d = beam_unit(Vec4{in.x + out.x, in.y + out.y, in.z + out.z, 0.0f}, &l);
      if (!(l >= kBeamMinDirection)) d = in;
    }
    stdmode_strip_add_segment(&box.max, colour, &box.min, width, d, points[i], kBeamView, &cursor, u);
    u += du;
  }
  // 7. Into the dynamic vertex buffer (a full buffer restarts at 0) and
  // queued with the box.
  const u32 count = static_cast<u32>(cursor - staged);
  const u32 bytes = count * static_cast<u32>(sizeof(StripVertex));
  u32 queued = 0;
  if (count != 0 && !game_draw_box_is_empty(box)) {
    const u32 before = g_dynamic_rings.vb_cursor;
    const RingRange range = gfx_dynvb_reserve(bytes);
    if (range.offset != kRingRefused) {
      // An offset below the old cursor means the reservation started over at the front of the
      // buffer.
      if (range.offset < before) ++g_span_beam_counts.ring_discards;
      gfx_dynvb_upload_arena(StagedRange{reinterpret_cast<u8*>(staged), reinterpret_cast<u8*>(staged) + bytes,
                                         range.offset});
      if (game_span_ribbon_queue(box.min, box.max, slot, ribbon->material, ribbon->shader, count, range.offset,
                                 bytes) != nullptr) {
        queued = count;
        ++g_span_beam_counts.ribbons;
        g_span_beam_counts.ribbon_points += static_cast<u32>(n);
      }
    }
  }
  if (queued == 0) ++g_span_beam_counts.ribbons_refused;
  // Given back whether or not the item was queued, so the ribbons of a beam reuse the same arena
  // space in turn.
  mem_up_restore(&g_arena, mark);
  return queued;
}

void game_span_beam_draw(const Mat34& frame, const SpanEffectRecord* r, f32 b, f32 c, f32 e, u32 s) {
  if (r == nullptr) return;
  // 1. The generator and the words for this draw.
  RandState generator{s * 1664525u + 1285438434u, s * 389569705u + 1634122615u, s * 2940799637u + 4212005357u};
  // While b is above c the beam itself has not begun and the emitters alone can show.
  const bool active = b <= c;
  const u32 ribbons = r->ribbon_count > 0 && r->ribbons != nullptr ? static_cast<u32>(r->ribbon_count) : 0u;
  // Four words for the emitters, two per ribbon and 18 for the glow lines: three ribbons need 28.
  // The emitters read first, so four are enough for an inactive beam.
  const u32 count = active ? 2 * ribbons + 22 : 4;
  ScratchScope scope;
  auto* words = static_cast<u32*>(mem_scratch_try(&g_arena, count * sizeof(u32), 4));
  if (words == nullptr) {
    ++g_span_beam_counts.skipped;
    return;
  }
  rand_fill_u32(words, &generator, count);
  ++g_span_beam_counts.drawn;
  const u32* w = words;
  // 2. The lead emitters.
  const Vec4 origin = beam_origin(frame);
  for (u32 i = 0; i < 2; ++i) {
    // Taken before the visibility test, so a hidden emitter still uses up its word and the later
    // ones keep theirs.
    const u32 seed = *w++;
    const f32 life = emit_def_max_life(&r->lead[i]);
    // The lead emitters' window is lead_seconds longer than the beam's, which lets them start
    // ahead of it.
    if (b < c + r->lead_seconds + life) beam_packet(&r->lead[i], origin, seed, b, c + r->lead_seconds, r->lead_slot);
  }
  // 3. The beam emitters at the start point.
  const Mat34 unit = math_mat34_normalize_axes(frame);
  // Taken from the frame as given, not from the unit one: its length is half the beam, so the
  // origin minus it is the start point.
  const Vec4 ax = beam_axis(frame, 0);
  const Vec4 start{origin.x - ax.x, origin.y - ax.y, origin.z - ax.z, 1.0f};
  for (u32 i = 0; i < 2; ++i) {
    const u32 seed = *w++;
    if (b <= c + emit_def_max_life(&r->beam[i])) beam_packet(&r->beam[i], start, seed, b, c, r->beam_slot);
  }
  if (!active) return;
  // 4. Ribbons in the frame scaled across the beam.
  Mat34 across = frame;
  // Scales the second and third columns and leaves the first, so the waves spread wider while the
  // ribbon keeps the beam's length.
  for (u32 k = 0; k < 3; ++k) {
    f32* row = &across.r[k].x;
    row[1] *= r->ribbon_scale;
    row[2] *= r->ribbon_scale;
  }
  for (u32 i = 0; i < ribbons; ++i) {
    const i32 hue = beam_hue(r->ribbon_hues[0], r->ribbon_hues[1], *w++);
    const u32 seed = *w++;
    game_span_ribbon_draw(r->ribbon_slot, &r->ribbons[i], across, b, c, e, seed, hue);
  }
  // Three glow lines at the start point, moved along the third axis.
  const f32 fade = beam_fade(b, c, e);
  const Vec4 up = beam_axis(unit, 2);
  // The unit axis makes glow_offset a plain distance, whatever the frame's own scale is.
  const Vec4 at{start.x + up.x * r->glow_offset, start.y + up.y * r->glow_offset, start.z + up.z * r->glow_offset,
                1.0f};
  DrawListLayer* layer = rend_layer(r->glow_slot);
  for (u32 i = 0; i < kSpanGlowLines; ++i) {
    const SpanGlowEntry& g = r->glows[i];
    const f32 width = beam_word_range(g.width, w[0]) * fade;
    const f32 rate = beam_word_range(g.spin, w[1]);
    const i32 hue = beam_hue(g.hue[0], g.hue[1], w[2]);
    const i32 alpha_gap = static_cast<i32>(g.alpha[1]) - static_cast<i32>(g.alpha[0]);
    const u32 alpha_span = static_cast<u32>(alpha_gap < 0 ? -alpha_gap : alpha_gap) + 1u;
    const u32 alpha = g.alpha[0] + w[3] % alpha_span;
    const f32 amount = beam_word_range(g.amount, w[4]);
    // The factor is 2 pi / 2^32, giving a start angle between -pi and pi. As b counts down, a
    // positive rate turns the line backwards.
    const f32 angle = math_wrap_angle(static_cast<f32>(w[5]) * 1.4629181e-9f - kBeamPi + b * rate);
    w += 6;
    const u32 colour = game_palette_colour(hue, static_cast<u8>(alpha > 255 ? 255 : alpha), amount);
    if (layer != nullptr && rend_queue_rotated_sprite(colour, at, width, layer, r->glow_key, r->glow_state,
                                                      std::cos(angle), std::sin(angle), 0.0f) != nullptr) {
      ++g_span_beam_counts.glow_lines;
    }
  }
}
