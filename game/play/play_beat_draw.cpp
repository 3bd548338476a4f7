/*
 * Draws the beat objects still ahead of the visual position, one chain at a time.
 * play_beat_objects_draw walks the pool in order; for each chain play_beat_chain_points fills a
 * strip and sends out trail, head and catch effects on the way, play_beat_ribbon_points turns the
 * strip into tapered ribbon points, and play_beat_ribbon_draw queues them. Each stage reads the
 * finished result of the one before, so the order is fixed. Depths are in steps from the visual
 * position, 0 at the ship; multiplying by g turns steps into seconds. Random choices come from the
 * pool's seed mixed with object indices, so a chain keeps its look from frame to frame.
 */
#include "game/play/colour_sections.h"
#include "game/play/play_beat_draw.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/render/items.h"
#include "game/common/colours.h"
#include "game/common/field_view.h"
#include "game/play/chart_renders.h"
#include "game/play/chart_shared.h"
#include "game/play/song_play.h"
#include "game/ship/beat_objects.h"
#include "game/ship/object_visuals.h"

BeatDrawCounts g_beat_draw_counts;

namespace {

constexpr f32 kBeatDrawColours[5][4] = {
    {0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f}, {0.5f, 0.5f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f},
    {0.5f, 0.3f, 0.0f, 1.0f}};
// In steps. Shorter pieces, and those whose end lies before their start, are left out.
constexpr f32 kBeatMinSegment = 0.005f;
constexpr f32 kBeatFade = 0.2f;
constexpr f32 kBeatRamp = 1.5f;
// The reciprocal of kBeatRamp, so the width factor reaches 1 exactly where the ramp ends; change
// the two together.
constexpr f32 kBeatRampRate = 0.6666667f;
constexpr f32 kBeatRampStep = 0.5f;
constexpr u32 kBeatJoinSeed = 0x328fab07u;
constexpr u32 kBeatJoinFarSeed = 0xb2234a0cu;
constexpr u32 kBeatCatchStrands = 3;
constexpr f32 kBeatWordScale = 1.0f / 4294967296.0f;
constexpr u32 kBeatRibbonKey = 0x20915;
constexpr u32 kBeatRibbonState = kBeatRibbonShaderWord;

// All four components are scaled by alpha, so a fading ribbon loses colour and opacity together.
// The remainder keeps the remapped index inside the table.
Vec4 beat_colour(u32 lane, f32 alpha) {
  LaneColourAssist assist = play_colour_assist();
  assist.option5 = assist.option5 && g_play.players > 0;
  const u32 c = lane_colour_remap(2, lane, &assist) % 5u;
  return Vec4{kBeatDrawColours[c][0] * alpha, kBeatDrawColours[c][1] * alpha, kBeatDrawColours[c][2] * alpha,
              kBeatDrawColours[c][3] * alpha};
}

// A missed ribbon fades out within 0.2 s of the miss.
f32 beat_alpha(f32 m) {
  // A negative age stands for "not missed" and leaves the ribbon at full strength. An age of 0.05
  // s gives 0.75, and 0.2 s or more gives 0.
  if (m < 0.0f) return 1.0f;
  return m < kBeatFade ? std::fmin(1.0f, 1.0f - m / kBeatFade) : 0.0f;
}

f32 beat_miss_age(const BeatObject& o, f32 p, f32 g) {
  // Seconds since the miss. The -1 for other rows is what beat_alpha and the m > 0 tests in
  // beat_trail take as no miss.
  return o.scored.row == kBeatRowMiss ? (p - o.scored.time) * g : -1.0f;
}

void beat_strip_push(BeatStripList* list, Vec4 position, Vec4 direction, f32 value, Vec4 colour) {
  if (list->count >= kBeatStripCapacity) {
    ++list->refused;
    ++g_beat_draw_counts.refused_points;
    return;
  }
  StripPoint& s = list->points[list->count++];
  // Clears the fields not set below, so no bytes of an earlier chain stay in the reused list.
  std::memset(&s, 0, sizeof(s));
  s.position = position;
  s.direction = direction;
  s.value = value;
  s.colour = colour;
}

Vec4 beat_point(u32 player, f32 depth, f32 lane) { return play_field_view_position(player, depth, lane); }

// One step of a linear congruential generator; the u32 wrap is its modulus of 2^32.
u32 beat_lcg(u32 x) { return x * 1664525u + 1013904223u; }

void beat_packet(Vec4 point, const EmitterDef* def, u32 seed, f32 time, f32 start, f32 end, f32 strength) {
  EmitPacket* packet = emit_packet_begin(point, def, seed, time);
  if (packet == nullptr) return;
  packet->window_start = start;
  packet->window_end = end;
  packet->strength = strength;
  emit_packet_submit(packet, 0);
  ++g_beat_draw_counts.packets;
}

// The segment's trail particles, one unit apart from A towards E.
void beat_trail(u32 lane, Vec4 A, Vec4 E, f32 a, f32 e, f32 m, u32 s, f32 g, f32 alpha) {
  if (g_object_visuals.beat_ready == 0) return;
  const f32 len = std::sqrt((E.x - A.x) * (E.x - A.x) + (E.y - A.y) * (E.y - A.y) + (E.z - A.z) * (E.z - A.z));
  if (!(len > 0.0f)) return;
  const EmitterDef* lane_fx = g_object_visuals.beat[lane % kObjectVisualLanes];
  // Rounded, so a piece shorter than half a unit gets no particles, and 3.6 units get four, at 0,
  // 1, 2 and 3 units from A.
  const u32 n = static_cast<u32>(std::nearbyint(len));
  u32 u = s;
  for (u32 i = 0; i < n; ++i) {
    const f32 f = static_cast<f32>(i) / len;
    const Vec4 at{A.x + (E.x - A.x) * f, A.y + (E.y - A.y) * f, A.z + (E.z - A.z) * f, 1.0f};
    // Seconds until the song reaches the point one unit beyond this particle; negative once that
    // point is behind the visual position.
    const f32 G = (a + static_cast<f32>(i + 1) * (e - a) / len) * g;
    // Four words are drawn for every particle, whether or not its packets go out. Otherwise a
    // particle passing a threshold would change the seeds of those after it.
    const u32 u1 = beat_lcg(u), u2 = beat_lcg(u1), u3 = beat_lcg(u2), u4 = beat_lcg(u3);
    if (G > 0.0f && alpha >= 0.05f) {
      beat_packet(at, &lane_fx[kBeatTrailEmitter], u1, G, 0.0f, 0.0f, alpha);
      beat_packet(at, &lane_fx[kBeatGlowEmitter], u2, G, 0.0f, 0.0f, alpha);
    }
    // The packet stops once m passes the longest particle life plus the emission window, when
    // nothing of it could still show.
    if (G > 0.0f && m > 0.0f && m <= emit_def_max_life(&fxdef_lane_obj) + kBeatFade)
      beat_packet(at, &fxdef_lane_obj, u3, m, 0.0f, kBeatFade, 1.0f);
    // G >= -m keeps the points that were still ahead when the miss happened: with m = 0.3, a point
    // at G = -0.2 was 0.1 s ahead then and breaks, one at -0.4 had already passed.
    if (m > 0.0f && m <= emit_def_max_life(&lane_fx[kBeatBreakEmitter]) + 0.05f && G >= -m)
      beat_packet(at, &lane_fx[kBeatBreakEmitter], u4, m, 0.05f, 0.05f, 1.0f);
    u = u4;
  }
}

// The part of a run beyond its lead shows as head particles at the lead.
void beat_head(u32 player, const BeatObject& o, f32 a, f32 b, f32 L, u32 s, f32 g) {
  if (g_object_visuals.beat_ready == 0 || !(b > L)) return;
  const Vec4 at = beat_point(player, L, static_cast<f32>(o.lane));
  // The run's length in seconds. The packet's time, (b - L) * g, counts down as the run comes in
  // and equals this value when the near end is at the lead. With a = 10, b = 14, L = 12 and g =
  // 0.1 the time is 0.2 and the window 0.4.
  const f32 pinned = (b - a) * g;
  beat_packet(at, &g_object_visuals.beat[o.lane % kObjectVisualLanes][kBeatHeadEmitter], s, (b - L) * g, pinned, pinned,
              1.0f);
}

void beat_segment(BeatStripList* list, u32 player, u32 lane, f32 a, f32 e, f32 m, u32 s, f32 g) {
  if (e - a < kBeatMinSegment) return;
  const Vec4 A = beat_point(player, a, static_cast<f32>(lane));
  const Vec4 E = beat_point(player, e, static_cast<f32>(lane));
  const Vec4 d{E.x - A.x, E.y - A.y, E.z - A.z, 0.0f};
  const f32 alpha = beat_alpha(m);
  const Vec4 colour = beat_colour(lane, alpha);
  beat_strip_push(list, A, d, a, colour);
  beat_strip_push(list, E, d, e, colour);
  beat_trail(lane, A, E, a, e, m, s, g, alpha);
}

// Quadratic ease in and out: 0.25 gives 0.125, 0.5 gives 0.5, 0.75 gives 0.875. The slope is 0 at
// both ends, so a join leaves and enters the lanes without a corner.
f32 beat_ease(f32 t) { return t <= 0.5f ? 2.0f * t * t : 1.0f - 2.0f * (1.0f - t) * (1.0f - t); }

void beat_join(BeatStripList* list, u32 player, u32 l, f32 e, u32 l2, f32 b, f32 q, f32 m, u32 s, f32 g) {
  // Sixteen points for a full join, fewer while only the part q of it shows. A q near 0 rounds to
  // no points, and the loop that divides by count does not run.
  const u32 count = static_cast<u32>(std::nearbyint(16.0f * q));
  const f32 alpha = beat_alpha(m);
  // The trail runs straight between the join's ends: the near half in the
  // first lane's emitters, the far half, once the join shows beyond its
  // middle, in the second lane's.
  const Vec4 start = beat_point(player, e, static_cast<f32>(l));
  const Vec4 end = beat_point(player, b, static_cast<f32>(l2));
  const Vec4 mid{0.5f * (start.x + end.x), 0.5f * (start.y + end.y), 0.5f * (start.z + end.z), 1.0f};
  const f32 half = 0.5f * (e + b);
  beat_trail(l, start, mid, e, half, m, s, g, alpha);
  if (q > 0.5f) beat_trail(l2, mid, end, half, b, m, s ^ kBeatJoinFarSeed, g, alpha);
  const Vec4 c0 = beat_colour(l, alpha);
  const Vec4 c1 = beat_colour(l2, alpha);
  auto at = [&](f32 t) {
    return beat_point(player, e + t * (b - e), static_cast<f32>(l) + beat_ease(t) * (static_cast<f32>(l2) - static_cast<f32>(l)));
  };
  // Starts at 1 because the segment before the join has already pushed the point at e. The last
  // point lies at t = q.
  for (u32 i = 1; i <= count; ++i) {
    const f32 t = q * static_cast<f32>(i) / static_cast<f32>(count);
    const f32 k = beat_ease(t);
    // The direction is a difference across 0.001 on either side of t, so it follows the eased
    // curve instead of the straight line between the lanes.
    const Vec4 p0 = at(t - 1e-3f);
    const Vec4 p1 = at(t + 1e-3f);
    const Vec4 colour{c0.x + (c1.x - c0.x) * k, c0.y + (c1.y - c0.y) * k, c0.z + (c1.z - c0.z) * k,
                      c0.w + (c1.w - c0.w) * k};
    beat_strip_push(list, at(t), Vec4{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z, 0.0f}, e + t * (b - e), colour);
  }
}

// The catch effect at the ship while a fired run passes it: the strands
// and sprites of the first ribbon style, their time the seconds since the
// fire, and the seconds left of the run keeping the strands up.
void beat_catch(const BeatObjectPool* pool, f32 b, f32 p, f32 c, f32 g, u32 s0) {
  static BeatDrawSet set;
  game_beat_draw_set_init(&set);
  if (g_object_visuals.beat_ready != 0) {
    for (u32 i = 0; i < 5; ++i) {
      // Until the visuals are ready, the set keeps the ranges its init call gave it.
      const ObjectRange& r = g_object_visuals.styles.first[i];
      set.ribbon.ranges[i] = FlareStep{r.start, r.span};
    }
  }
  const f32 lane = pool->song_play != nullptr ? pool->song_play->ship.lane_position : 0.0f;
  const f32 left = b * g;
  BeatDrawObject object{};
  object.position = beat_point(pool->player, 0.0f, lane);
  object.normal = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  object.offset = Vec4{left, left, left, left};
  object.radius = 1.0f;
  object.span_start = 0.0f;
  object.span_end = static_cast<f32>(kBeatCatchStrands);
  object.seed = s0;
  game_beat_objects_draw(&object, 1, &set, (p - c) * g, 1.0f, Vec4{0.0f, 0.0f, 1.0f, 0.0f}, 1.0f, rend_layer(kFieldLayer));
  ++g_beat_draw_counts.catches;
}

// A ribbon range drawn by a word: the visuals' copy once they are built,
// else the same range from its fixed ends.
f32 beat_range(u32 which, u32 word) {
  static constexpr f32 kFixed[kBeatRibbonRanges][2] = {{0.3f, 0.3f}, {0.07f, 0.13f}, {0.5f, 1.0f}};
  if (g_object_visuals.beat_ready != 0) {
    const ObjectRange& r = g_object_visuals.ribbon[which];
    // The built span multiplies the raw word, so it has to carry the 2^-32 scale itself; the fixed
    // table below applies that scale separately. Row 0 with the word 0x80000000 gives 0.3 + 0.3 *
    // 0.5 = 0.45.
    return r.start + r.span * static_cast<f32>(word);
  }
  return kFixed[which][0] + kFixed[which][1] * static_cast<f32>(word) * kBeatWordScale;
}

u32 beat_colour_word(Vec4 c) {
  // Clamped first, so no value spills into a neighbouring byte, then truncated: 0.5 becomes 127.
  // The word holds alpha in the top byte, then x, y and z.
  auto byte = [](f32 v) { return static_cast<u32>(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f); };
  return byte(c.w) << 24 | byte(c.x) << 16 | byte(c.y) << 8 | byte(c.z);
}

}  // namespace

u32 play_beat_chain_points(const BeatObjectPool* pool, u32 first, f32 vis, f32 p, f32 g, BeatStripList* out,
                           bool* ends_walk) {
  out->count = 0;
  *ends_walk = false;
  const u32 count = pool->count > 0 ? static_cast<u32>(pool->count) : 0u;
  if (first >= count) return first;
  // c is the song position the catch effect counts from. It is carried from run to run until a
  // later run replaces it.
  f32 c = pool->objects[first].hold;
  f32 a = static_cast<f32>(pool->objects[first].from) - vis;
  f32 m = beat_miss_age(pool->objects[first], p, g);
  u32 k = first;
  for (;;) {
    const BeatObject& X = pool->objects[k];
    const f32 L = X.lead;
    const f32 b = static_cast<f32>(X.to) - vis;
    beat_head(pool->player, X, a, b, L, pool->seed ^ k, g);
    // Wholly beyond its lead: the chain is not drawn further.
    if (L < a) break;
    if (X.scored.time < vis) {
      // Larger than any song position, so the c < p test below fails and a missed run shows no
      // catch effect.
      if (X.scored.row == kBeatRowMiss) c = 1e30f;
    } else if ((X.flags & kBeatHead) == 0) {
      c = static_cast<f32>(X.from);
    }
    // Only a run that spans the ship and was fired in the past. The seed uses `first`, not k, so
    // the strands stay the same as the chain moves on to its next run.
    if (a < 0.0f && 0.0f < b && c < p) beat_catch(pool, b, p, c, g, pool->seed ^ first);
    if ((X.flags & kBeatTail) != 0 || k + 1 >= count) {
      if (b > 0.0f) beat_segment(out, pool->player, X.lane, a, std::fmin(b, L), m, pool->seed ^ k, g);
      break;
    }
    // The last half step of a run is left to the join into the next lane.
    const f32 e = std::fmin(b - 0.5f, L);
    beat_segment(out, pool->player, X.lane, a, e, m, pool->seed ^ k, g);
    if (b - 0.5f >= L) {
      // The next run's head particles, and the walk ends.
      const BeatObject& next = pool->objects[k + 1];
      beat_head(pool->player, next, b, static_cast<f32>(next.to) - vis, next.lead, pool->seed ^ (k + 1), g);
      *ends_walk = true;
      break;
    }
    const BeatObject& Y = pool->objects[k + 1];
    // A divisor of 0 or less, when the next lead is more than a step nearer, counts as a full
    // join. With both leads at 12 and b = 12, q is (12 - 11.5) / 1 = 0.5, so the join shows up to
    // its middle.
    const f32 divisor = Y.lead - L + 1.0f;
    const f32 q = divisor > 0.0f ? std::fmin((L - (b - 0.5f)) / divisor, 1.0f) : 1.0f;
    // The join takes the miss age of the run it leads into, so it fades with that run and not with
    // the one it leaves.
    const f32 my = beat_miss_age(Y, p, g);
    beat_join(out, pool->player, X.lane, e, Y.lane, b, q, my, (pool->seed ^ k) ^ kBeatJoinSeed, g);
    m = my;
    // The next run starts at this run's far end, not at its own `from`, which keeps the ribbon
    // unbroken.
    a = b;
    ++k;
  }
  return k + 1;
}

u32 play_beat_ribbon_points(const BeatStripList* strip, RibbonPoint* out, u32 capacity) {
  // The strip from where its values pass 0, with distances along it.
  RibbonPoint cut[kBeatStripCapacity + 1];
  u32 n = 0;
  f32 d = 0.0f;
  for (u32 i = 0; i < strip->count; ++i) {
    const StripPoint& s = strip->points[i];
    if (s.value < 0.0f) continue;
    RibbonPoint r{};
    if (n == 0 && i > 0 && strip->points[i - 1].value < 0.0f) {
      // The cut point between the point behind and this one.
      RibbonPoint behind{};
      behind.position = strip->points[i - 1].position;
      behind.direction = strip->points[i - 1].direction;
      behind.colour = strip->points[i - 1].colour;
      behind.value = strip->points[i - 1].value;
      // The divisor is above 0, since `behind` is negative and s is not. Values of -2 and 6 give f
      // = 0.25.
      const f32 f = -behind.value / (s.value - behind.value);
      stdmode_ribbon_lerp_from(&behind, &s, f, 0.0f, 0.0f, &r);
      r.distance = 0.0f;
      cut[n++] = r;
    }
    r = RibbonPoint{};
    r.position = s.position;
    r.direction = s.direction;
    r.value = s.value;
    r.colour = s.colour;
    if (n > 0) {
      const Vec4& q = cut[n - 1].position;
      const f32 dx = r.position.x - q.x, dy = r.position.y - q.y, dz = r.position.z - q.z;
      d += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    r.distance = d;
    cut[n++] = r;
  }
  // The far ramp is measured back from the full length, so widths can only be set once every
  // distance is known; hence the second pass.
  const f32 D = d;
  u32 count = 0;
  auto emit = [&](const RibbonPoint& r) {
    if (count >= capacity) {
      ++g_beat_draw_counts.refused_points;
      return;
    }
    out[count] = r;
    // Rises from 0 over the first 1.5 units and falls to 0 over the last. With D = 10, a distance
    // of 0.75 gives 0.5 and 5 gives 1; a ribbon shorter than 3 units does not reach full width.
    out[count].pad[0] = std::fmin(std::fmin(r.distance * kBeatRampRate, (D - r.distance) * kBeatRampRate), 1.0f);
    ++count;
  };
  for (u32 i = 0; i < n; ++i) {
    if (i > 0) {
      // Extra points every 0.5 units inside the two ramps.
      const RibbonPoint& q = cut[i - 1];
      const RibbonPoint& r = cut[i];
      const f32 span = r.distance - q.distance;
      // Starts at the first multiple of 0.5 beyond q: 0.5 and 0.7 both give 1.0. The span test
      // skips points that coincide, as where a full join meets the next segment, and so keeps the
      // division below from a zero span.
      for (f32 x = std::floor(q.distance / kBeatRampStep + 1.0f) * kBeatRampStep; span > 0.0f && x < r.distance;
           x += kBeatRampStep) {
        if (!(x <= kBeatRamp || x >= D - kBeatRamp)) continue;
        const f32 f = (x - q.distance) / span;
        RibbonPoint extra{};
        stdmode_ribbon_lerp(&q, &r, f, q.distance, q.value + (r.value - q.value) * f, &extra);
        extra.distance = x;
        emit(extra);
      }
    }
    emit(cut[i]);
  }
  return count;
}

u32 play_beat_ribbon_draw(const RibbonPoint* points, u32 count, u32 seed, f32 time_seconds) {
  if (count < 2) return 0;
  u32 words[5 * kBeatRibbonPasses];
  // All passes draw their words at once, five each, so a pass skipped for lack of arena space does
  // not change the look of the others.
  rand_fill_u32_seeded(words, seed, 5 * kBeatRibbonPasses);
  const Vec4 view{0.0f, 0.0f, 1.0f, 0.0f};
  u32 items = 0;
  for (u32 pass = 0; pass < kBeatRibbonPasses; ++pass) {
    const u32* w = &words[5 * pass];
    // The word's upper half gives +1, the rest -1. The sign turns stretch and rate together, so a
    // pass is mirrored as a whole.
    const f32 sigma = std::nearbyint(static_cast<f32>(w[0]) * kBeatWordScale) == 1.0f ? 1.0f : -1.0f;
    const f32 width = beat_range(kBeatRibbonWidth, w[1]);
    const f32 stretch = sigma * beat_range(kBeatRibbonStretch, w[3]);
    const f32 phase_raw =
        static_cast<f32>(w[2]) * kBeatWordScale + sigma * beat_range(kBeatRibbonRate, w[4]) * time_seconds;
    // Only the fraction is kept (2.3 gives 0.3, -0.25 gives 0.75), so the texture coordinate does
    // not grow with the song's length.
    const f32 phase = phase_raw - std::floor(phase_raw);
    u8* mark = mem_up_mark(&g_arena);
    auto* staged = static_cast<StripVertex*>(mem_up_try(&g_arena, u64{count} * kStripPieceBytes + 4, 4));
    if (staged == nullptr) {
      ++g_chart_render_counts.arena_refused;
      continue;
    }
    StripVertex* cursor = staged;
    DrawBox box = game_draw_box_empty();
    for (u32 i = 0; i < count; ++i) {
      const RibbonPoint& r = points[i];
      if (!stdmode_strip_add_segment(&box.max, beat_colour_word(r.colour), &box.min, r.pad[0] * width, r.direction,
                                     r.position, view, &cursor, r.value * stretch + phase))
        ++g_chart_render_counts.pieces_refused;
    }
    const u32 n = static_cast<u32>(cursor - staged);
    RenderItem* item = game_staged_box_item(reinterpret_cast<u8*>(staged), n, box, rend_layer(kFieldLayer), kBeatRibbonKey,
                                            kBeatRibbonState);
    // Gives the staged vertices back as soon as the item call returns; `staged` and `cursor` must
    // not be read after this.
    mem_up_restore(&g_arena, mark);
    if (item != nullptr) {
      ++items;
      ++g_beat_draw_counts.items;
    }
  }
  return items;
}

void play_beat_objects_draw(BeatObjectPool* pool) {
  if (pool->count <= 0 || game_option_enabled(6)) return;
  const f32 vis = play_visual_song_position();
  const f32 p = g_play.clock.position;
  const f32 g = g_play.seconds_per_step;
  // The song time moved by the visual offset, so the texture runs with the drawn position: half a
  // step behind at g = 0.1 makes it 0.05 s earlier.
  const f32 T = g_play.clock.time_seconds + (vis - p) * g;
  // Both buffers are shared by all chains and calls, so each chain must be queued before the next
  // is collected, and two draws must not run at once.
  static BeatStripList strip;
  static RibbonPoint ribbon[kBeatRibbonCapacity];
  u32 i = 0;
  while (i < static_cast<u32>(pool->count)) {
    const BeatObject& o = pool->objects[i];
    // The walk reaches as far past a run's lead as lane 0's head particles live.
    const f32 reach = g_object_visuals.beat_ready != 0
                          ? g_play.steps_per_second * emit_def_max_life(&g_object_visuals.beat[0][kBeatHeadEmitter])
                          : 0.0f;
    // Ends the whole walk at the first object too far out, which relies on the pool being ordered
    // by `from`.
    if (static_cast<f32>(o.from) - vis >= o.lead + reach) break;
    u32 last = i;
    while ((pool->objects[last].flags & kBeatTail) == 0 && last + 1 < static_cast<u32>(pool->count)) ++last;
    // Skips a chain once its last run ended half a step or more ago: at vis = 100, a chain ending
    // at 99.5 is passed over whole.
    if (static_cast<f32>(pool->objects[last].to) - vis + 0.5f <= 0.0f) {
      i = last + 1;
      continue;
    }
    bool ends = false;
    const u32 next = play_beat_chain_points(pool, i, vis, p, g, &strip, &ends);
    ++g_beat_draw_counts.chains;
    const u32 n = play_beat_ribbon_points(&strip, ribbon, kBeatRibbonCapacity);
    play_beat_ribbon_draw(ribbon, n, pool->seed ^ i, T);
    if (ends) break;
    // The fallback to i + 1 makes sure the walk moves on whatever index comes back.
    i = next > i ? next : i + 1;
  }
}
