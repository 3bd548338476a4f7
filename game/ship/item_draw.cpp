// The timed items' draw: strike packets, then every visible item as one
// batch of six-vertex quads in the dynamic vertex ring, submitted as five
// render items; the event targets' draw: glow goals and springs, trail
// seeds and the break-up of a passed target.
#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "engine/render/items.h"
#include "game/common/colours.h"
#include "game/common/field_view.h"
#include "game/ship/event_targets.h"
#include "game/ship/ship_draw.h"
#include "game/ship/ship_host.h"
#include "game/ship/timed_items.h"

// Rebuilt on every stdmode_items_draw call. item_count is cleared first, so an early return leaves
// no old entries in use.
ItemBatchRecord g_item_batch{};
TargetDrawRecord g_target_draw{};

namespace {

constexpr f32 kDrawPi = 3.14159265f;
constexpr u32 kDrawOptionHide = 6;
constexpr f32 kDrawStrikeFade = 0.35f;
constexpr f32 kDrawGlowScale = 6.0f;
constexpr f32 kDrawSquareScale = 2.3333333f;
constexpr f32 kDrawTrailScale = 13.763333f;
constexpr f32 kDrawBeamScale = 5.333333f;
constexpr f32 kDrawRingScale = 10.0f;
constexpr f32 kDrawRingLead = 5.0f;
constexpr u32 kDrawTrailColour = 0x808080u;
constexpr u32 kDrawTurnedSeed = 0x7A3C15E9u;  // the turned copy's packet seed, XOR the item's
constexpr f32 kDrawFracOne = 32767.0f;

// half_width and length size the quad, scroll moves its texture per second of time left, and
// window is the span of u it shows.
struct ItemDrawTrail {
  f32 half_width, length, scroll, window;
};
constexpr ItemDrawTrail kItemDrawTrails[3] = {
    {0.6666667f, 10.0f, 0.25f, 0.25f}, {0.43f, 13.333333f, 0.09f, 0.125f}, {0.43f, 12.0f, 0.11f, 0.11f}};

// Brings an angle into [-pi, pi] by whole turns, one per pass, so the cost grows with the size of
// the angle.
f32 draw_wrap(f32 a) {
  while (a > kDrawPi) a -= 2.0f * kDrawPi;
  while (a < -kDrawPi) a += 2.0f * kDrawPi;
  return a;
}

// A texture coordinate as a signed 16-bit fraction, clamped to [-1, 1].
i16 draw_frac(f32 value) {
  // 0.25 becomes 8191.75 and is stored as 8192. The clamp comes before the cast because a larger
  // value wouldn't fit in the 16 bits.
  f32 f = value * kDrawFracOne;
  if (f > kDrawFracOne) f = kDrawFracOne;
  if (f < -kDrawFracOne) f = -kDrawFracOne;
  // Nearest, halves away from zero, without a library call per corner.
  return static_cast<i16>(f + (f >= 0.0f ? 0.5f : -0.5f));
}

// Six vertices of a quad at P from its four corner offsets (x, y pairs):
// two triangles, each corner at its own point.
ItemQuadVertex* draw_quad(ItemQuadVertex* out, Vec4 p, const f32 (&c)[4][2], u32 colour, f32 u0 = 0.0f,
                          f32 u1 = 1.0f, bool mirror = false) {
  // Corners must come in order around the quad, since the two triangles share the diagonal from 0
  // to 2. The mirror flag swaps v between the first and second pair.
  static constexpr u8 kOrder[6] = {0, 1, 2, 0, 2, 3};
  const f32 us[4] = {u0, u1, u1, u0};
  const f32 vs[4] = {mirror ? 1.0f : 0.0f, mirror ? 1.0f : 0.0f, mirror ? 0.0f : 1.0f, mirror ? 0.0f : 1.0f};
  for (u8 k : kOrder) {
    *out++ = ItemQuadVertex{p.x + c[k][0], p.y + c[k][1], p.z, draw_frac(us[k]), draw_frac(vs[k]), colour};
  }
  return out;
}

ItemQuadVertex* draw_square(ItemQuadVertex* out, Vec4 p, f32 h, f32 angle, u32 colour) {
  // h is half a side. At angle 0 the corners are (-h, -h), (h, -h), (h, h) and (-h, h), the order
  // draw_quad expects.
  const f32 cs = std::cos(angle) * h;
  const f32 sn = std::sin(angle) * h;
  const f32 c[4][2] = {{-cs + sn, -sn - cs}, {cs + sn, sn - cs}, {cs - sn, sn + cs}, {-cs - sn, -sn + cs}};
  return draw_quad(out, p, c, colour);
}

f32 draw_life(const EmitterDef* d) { return emit_def_max_life(d); }

// Returns false when no packet can be begun, and the effect is then simply not drawn. The window
// must be set between begin and submit.
bool draw_packet(const Vec4& p, const EmitterDef* def, u32 seed, f32 time, f32 w0, f32 w1) {
  EmitPacket* k = emit_packet_begin(p, def, seed, time);
  if (k == nullptr) return false;
  k->window_start = w0;
  k->window_end = w1;
  emit_packet_submit(k, -1);
  return true;
}

u32 draw_lane_colour(u32 slot, i32 lane) {
  const u32 c = g_ship_host.lane_colour != nullptr ? g_ship_host.lane_colour(slot, static_cast<u32>(lane))
                                                   : static_cast<u32>(lane);
  // A colour index from the host that is out of range falls back to the item's own lane, so the
  // result can index the lane visuals directly.
  return c < kItemLanes ? c : static_cast<u32>(lane) % kItemLanes;
}

}  // namespace

void stdmode_items_draw(TimedItemPool* pool, const void*, f32 k) {
  g_item_batch.item_count = 0;
  g_item_batch.collected = 0;
  if (pool->count <= 0) return;
  if (g_ship_host.option_enabled != nullptr && g_ship_host.option_enabled(kDrawOptionHide)) return;
  const f32 t = g_ship_host.song_position != nullptr ? g_ship_host.song_position() : 0.0f;
  const f32 vis = g_ship_host.visual_position != nullptr ? g_ship_host.visual_position() : t;
  // Flight is drawn a quarter step behind the visual position, while the strike effects below are
  // timed from the song position t.
  const f32 v = vis - 0.25f;
  const f32 step_s = k != 0.0f ? 1.0f / k : 0.0f;
  const u32 player = g_ship_host.player_index != nullptr ? g_ship_host.player_index(pool->song_play) : 0;
  const ShipFieldGeometry geo =
      g_ship_host.field_geometry != nullptr ? g_ship_host.field_geometry() : ShipFieldGeometry{1.0f, 0.0f, -1.0f};
  const f32 depth_scale = geo.depth_scale != 0.0f ? geo.depth_scale : 1.0f;
  const f32 look = g_item_visuals.look_ahead / depth_scale + geo.view_depth;
  auto point_at = [&](f32 d, i32 lane) {
    return stdmode_field_fraction_point(player, stdmode_depth_fraction(d), static_cast<f32>(lane));
  };
  // Strike effects of struck items.
  const f32 c = draw_life(&fxdef_std_items) + 0.05f;
  // Struck items get their packets in a pass of their own, before anything is allocated, so these
  // still appear if the quads can't be.
  for (i32 i = 0; i < pool->count; ++i) {
    const TimedItem& it = pool->items[i];
    if (it.scored.row != kItemRowStruck) continue;
    const ItemLaneVisuals& lv = g_item_visuals.lanes[draw_lane_colour(3, it.lane)];
    const f32 a = (t - it.scored.time) * step_s;
    // Seconds since the strike. The negated form also drops NaN, and a strike that lies ahead of t
    // after a rewind is skipped.
    if (!(a >= 0.0f && a <= std::fmax(draw_life(&lv.strike_a) + 0.25f, c))) continue;
    // The depth the item still had when it was struck, so the effect stays at that spot.
    const Vec4 p = point_at(it.time - it.scored.time, it.lane);
    // The first three values of the LCG from the item's seed.
    const u32 s1 = it.seed * 1664525u + 1013904223u;
    // The multipliers are 1664525 to the first, second and third power modulo 2^32, so each value
    // comes straight from the item's seed and is the same on every frame.
    const u32 s2 = it.seed * 389569705u + 1196435762u;
    const u32 s3 = it.seed * static_cast<u32>(-1354167659) - 775096599u;
    if (a < c) draw_packet(p, &fxdef_std_items, s1, a, 0.0f, c - a);
    // The second stage starts 0.2 seconds after the strike, and its packets run on a clock that
    // starts there.
    if (a >= 0.2f) {
      if (a < draw_life(&lv.strike_b) + 0.25f) draw_packet(p, &lv.strike_a, s2, a - 0.2f, 0.0f, 0.05f);
      if (a < draw_life(&lv.strike_a) + 0.25f) draw_packet(p, &lv.strike_b, s3, a - 0.2f, 0.0f, 0.05f);
    }
  }
  // The visible items, each with its reached bit.
  u8* mark = mem_scratch_mark(&g_arena);
  // Holds pool indices in the low 31 bits and the reached flag in the top bit.
  auto* visible = static_cast<u32*>(mem_scratch_try(&g_arena, sizeof(u32) * static_cast<u32>(pool->count), 4));
  if (visible == nullptr) return;
  u32 n = 0;
  u32 reached_live = 0;
  for (i32 i = 0; i < pool->count; ++i) {
    const TimedItem& it = pool->items[i];
    // Items are in chart order: none after this one is in view yet.
    if (it.time > v + look) break;
    // Items stay in the list for half a second after their end, the time that the burst and ring
    // need.
    if (it.state == kItemOff || it.end < v - 0.5f * k) continue;
    const bool reached = v >= it.end;
    // Must stay the same test as z > 0 in the draw loop: it decides how many ring vertices are
    // reserved, and the loop writes six for each item that passes.
    if (reached && (it.end - v) * step_s + 0.5f > 0.0f) ++reached_live;
    visible[n++] = static_cast<u32>(i) | (reached ? 0x80000000u : 0u);
  }
  g_item_batch.collected = n;
  const ShipSpecialWindow special =
      g_ship_host.special_window != nullptr ? g_ship_host.special_window() : ShipSpecialWindow{0.0f, 0.0f, 0.0f};
  const f32 r = special.strength;
  const f32 s0 = g_ship_host.spectrum_band != nullptr ? g_ship_host.spectrum_band(0) : 0.0f;
  // Six vertices a quad: one glow, two squares, three trails and one beam for each item, plus a
  // ring for those just reached. Three items with one reached need 18 + 36 + 54 + 18 + 6 = 132. A
  // quad added below must be added here too, or one part runs into the next.
  const u32 glow_n = n * 6, square_n = n * 12, trail_n = n * 18, beam_n = n * 6, ring_n = reached_live * 6;
  const u32 total = glow_n + square_n + trail_n + beam_n + ring_n;
  // The vertices are staged on the upward cursor: the upload into the
  // dynamic ring gives that cursor back.
  u8* const staged_mark = mem_up_mark(&g_arena);
  auto* verts = n > 0 ? static_cast<ItemQuadVertex*>(mem_up_try(&g_arena, sizeof(ItemQuadVertex) * total, 4))
                      : nullptr;
  // Also taken when nothing is visible, so the code below can rely on n >= 1.
  if (verts == nullptr) {
    mem_scratch_restore(&g_arena, mark);
    return;
  }
  // The five parts lie end to end in one block, and each pointer moves through its own part as the
  // items are drawn.
  ItemQuadVertex* glow = verts;
  ItemQuadVertex* square = glow + glow_n;
  ItemQuadVertex* trail = square + square_n;
  ItemQuadVertex* beam = trail + trail_n;
  ItemQuadVertex* ring = beam + beam_n;
  // The direction of flight along the view's depth axis.
  const f32 dir = g_play_field_view.scale.x >= 0.0f ? 1.0f : -1.0f;
  // Inside out, so that the first item's point sets both corners.
  Vec4 lo{1e30f, 1e30f, 1e30f, 0.0f};
  Vec4 hi{-1e30f, -1e30f, -1e30f, 0.0f};
  const f32 grow = r > 0.0f ? 1.0f + 0.25f * r : 1.0f;
  const f32 square_scale = kDrawSquareScale * grow;
  for (u32 j = 0; j < n; ++j) {
    TimedItem& it = pool->items[visible[j] & 0x7fffffffu];
    const bool reached = (visible[j] & 0x80000000u) != 0;
    const ItemLaneVisuals& lv = g_item_visuals.lanes[draw_lane_colour(3, it.lane)];
    const bool struck = it.scored.row == kItemRowStruck;
    // Seconds until the item's end, negative once it is past. It drives the spin, the texture
    // scroll and the streams.
    const f32 e = (it.end - v) * step_s;
    // Depth left to the end, never negative. It caps the trails and the beam, which shrink to
    // nothing as the item arrives.
    const f32 g = std::fmax(it.end - v, 0.0f) * depth_scale;
    f32 f = 1.0f;
    if (struck) {
      // Fades a struck item from 1 to 0 over 0.35 seconds. At 8 steps per second that is 2.8
      // steps, so 1.4 steps after the strike f is 0.5.
      const f32 q = (t - it.scored.time) / (kDrawStrikeFade * k);
      f = 1.0f - (q < 0.0f ? 0.0f : (q > 1.0f ? 1.0f : q));
    }
    // A struck item stays at the depth where it was hit; the others move with v and stop at their
    // end.
    const f32 d = struck ? it.time - it.scored.time : it.time - std::fmin(it.end, v);
    const Vec4 p = point_at(d, it.lane);
    lo = Vec4{std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z), 0.0f};
    hi = Vec4{std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z), 0.0f};
    // The head's flicker: one step of four Park-Miller streams from the motion seed.
    const Vec4 pm = rand_park_miller4(fx_seed_park_miller4(it.motion_seed));
    // Four values between 0 and 2147483647 are summed and scaled to -1..1, so the brightness b
    // stays between 0.14 and 1.
    const f32 u = (pm.x + pm.y + pm.z + pm.w) * (0.5f / 2147483647.0f) - 1.0f;
    const f32 b = 0.57f + 0.43f * u;
    if (g_ship_host.draw_item_dome != nullptr) g_ship_host.draw_item_dome(p, 0.25f);
    if (it.marked != 0 && it.marked_pending != 0 && !struck && g_ship_host.draw_item_fx != nullptr)
      g_ship_host.draw_item_fx(p, it.lane, it.seed);
    // Head glow.
    const f32 h = b * f * (0.6666667f * s0 + 0.33333334f) * kDrawGlowScale;
    const f32 gc[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
    glow = draw_quad(glow, p, gc, lv.palette[0].colour);
    // Two turning squares.
    for (u32 q = 0; q < 2; ++q) {
      const ItemPaletteEntry& pe = lv.palette[1 + q];
      const u32 col = game_palette_colour(pe.hue, static_cast<u8>(b * 255.0f * pe.alpha), b * pe.amount);
      const f32 dist = (q == 0 ? 2.3333333f : 1.6666666f) * f * grow;
      // The rates have opposite signs, so the squares turn against each other. Working from the
      // time left makes the angle a function of position, not of earlier frames.
      const f32 angle = draw_wrap((q == 0 ? 5.0090947f : -2.984513f) * e);
      // dist is the distance from centre to corner; multiplying by the root of one half gives the
      // half side draw_square takes.
      square = draw_square(square, p, dist * 0.70710678f, angle, col);
    }
    // Three trails with their texture windows.
    f32 pm_state = static_cast<f32>(it.seed & 0x7fffffffu);
    // Zero would stay zero in this multiplicative generator and give all the trails the same
    // offset.
    if (pm_state == 0.0f) pm_state = 1.0f;
    for (u32 q = 0; q < 3; ++q) {
      const ItemDrawTrail& tr = kItemDrawTrails[q];
      // The order of the draws matters: the trails take the first three values and the ring's
      // angle takes the fourth.
      pm_state = rand_park_miller(pm_state);
      const f32 raw = tr.scroll * e + pm_state * (1.0f / 2147483648.0f);
      // Puts the start of the window in [-1, 0), so that adding the window stays inside the range
      // draw_frac can store. A raw value of 3.4 gives -0.6, and the first trail then shows -0.6 to
      // -0.35.
      const f32 u0 = raw - std::floor(raw) - 1.0f;
      const f32 len = std::fmin(g, tr.length * f) * dir;
      const f32 w = tr.half_width;
      // The quad starts at the head and runs along x only; the sign of len carries the direction
      // of flight.
      const f32 tc[4][2] = {{0.0f, -w}, {len, -w}, {len, w}, {0.0f, w}};
      trail = draw_quad(trail, p, tc, kDrawTrailColour, u0, u0 + tr.window, q == 1);
    }
    // The beam.
    const f32 bl = std::fmin(g, 4.6666665f * f) * dir;
    const f32 bw = 0.125f * kDrawBeamScale;
    const f32 bc[4][2] = {{0.0f, -bw}, {bl, -bw}, {bl, bw}, {0.0f, bw}};
    beam = draw_quad(beam, p, bc, lv.palette[6].colour);
    if (reached) {
      // Runs from 0.5 down to 0 over the half second after the end.
      const f32 z = e + 0.5f;
      if (z > 0.0f) {
        const f32 uu = 2.0f * z;
        draw_packet(p, &lv.burst, it.seed, z, 0.0f, 0.5f);
        // The lane's turned copy of the turn template glows with the burst
        // over the same half second; its seed is the item's under a word of
        // its own, apart from the strike packets' LCG values.
        const u8* const from = g_command_arena.cursor;
        if (draw_packet(p, &lv.turned, it.seed ^ kDrawTurnedSeed, z, 0.0f, 0.5f)) {
          // Counted and reported only if the packet was begun; the cursor saved before the call
          // marks where its commands start.
          ++g_ship_draw_counts.turned_packets;
          ship_packet_told(kShipUserTurned, from);
        }
        pm_state = rand_park_miller(pm_state);
        const f32 angle = pm_state * (2.0f * kDrawPi / 2147483648.0f) - kDrawPi;
        const ItemPaletteEntry& pe = lv.palette[7];
        const f32 fade = 1.0f - uu;
        const u32 col = game_palette_colour(pe.hue, static_cast<u8>(std::fmax(fade, 0.0f) * 255.0f * pe.alpha),
                                            std::fmin(fade * pe.amount, 1.0f));
        // The ring shrinks and brightens as z runs out. Halfway, at z = 0.25, uu is 0.5, the
        // corners are 0.6 from the centre and the fade is 0.5.
        ring = draw_square(ring, p, (0.2f + 0.8f * uu) * 0.70710678f, angle, col);
      }
    } else {
      // The stream from the head back along its lane.
      const f32 life = draw_life(&lv.stream);
      // The far end of the stream lies f x life seconds of travel from the head, so it draws in as
      // a struck item fades.
      const Vec4 to = point_at(it.time - v - f * life * k, it.lane);
      EmitPacket* pk = emit_packet_begin_xform(p, to, &lv.stream, it.seed, 2, 0xffffffffu, e, e);
      if (pk != nullptr) {
        // For a struck item the window is empty at the strike and widens to one full life as f
        // falls to 0.
        pk->window_start = struck ? e - (1.0f - f) * life : 0.0f;
        pk->window_end = e;
        emit_packet_submit(pk, -1);
      }
      if (r > 0.0f) {
        const f32 sl = draw_life(&lv.special_stream);
        const f32 now_s = t * step_s;
        // The special stream ends with the item or with the special window, whichever comes first.
        const f32 ev = std::fmin(e, special.end_seconds - now_s);
        if (ev > 1.0f / 65536.0f) {
          // Measured from the window's start. With a window from 10 to 14 seconds, now at 11, e =
          // 2 and sl = 0.5, x is 3 and an item that isn't struck gets 2.5 to 3.
          const f32 x = std::fmin(special.end_seconds, now_s + e) - special.start_seconds;
          f32 w = x - sl;
          if (struck) w = std::fmin(w, ev - (1.0f - f) * life);
          EmitPacket* sk = emit_packet_begin_xform(p, to, &lv.special_stream, it.seed, 2, 0xffffffffu, ev, ev);
          if (sk != nullptr) {
            sk->window_start = w;
            sk->window_end = w + sl;
            emit_packet_submit(sk, -1);
          }
        }
      }
    }
  }
  // The batch: one reservation, five render items in their order.
  const f32 grow_by = g_item_visuals.look_ahead;
  // The box so far covers only the head points, while the quads reach past them, so it is widened
  // on all sides.
  g_item_batch.min = Vec4{lo.x - grow_by, lo.y - grow_by, lo.z - grow_by, 0.0f};
  g_item_batch.max = Vec4{hi.x + grow_by, hi.y + grow_by, hi.z + grow_by, 0.0f};
  const u32 bytes = total * static_cast<u32>(sizeof(ItemQuadVertex));
  // Stays refused when there is no ring buffer or no room. The batch record is then still filled
  // in, but nothing is queued.
  u32 offset = kRingRefused;
  if (g_dynamic_rings.vb != nullptr) {
    const RingRange range = gfx_dynvb_reserve(bytes);
    offset = range.offset;
    if (offset != kRingRefused)
      gfx_dynvb_upload_arena(StagedRange{reinterpret_cast<u8*>(verts), reinterpret_cast<u8*>(verts) + bytes, offset});
  }
  const u32 stride = static_cast<u32>(sizeof(ItemQuadVertex));
  // Submission order and byte offsets must match the layout of the staged block. For one item with
  // no ring the parts start at vertices 0, 6, 18 and 36.
  const ItemBatchItem items[5] = {
      {128, glow_n, kDrawGlowScale, 0.0f, 0},
      {127, square_n, square_scale, 0.0f, glow_n * stride},
      {125, trail_n, kDrawTrailScale, 0.0f, (glow_n + square_n) * stride},
      {126, beam_n, kDrawBeamScale, 0.0f, (glow_n + square_n + trail_n) * stride},
      {127, ring_n, kDrawRingScale, kDrawRingLead, (glow_n + square_n + trail_n + beam_n) * stride},
  };
  for (const ItemBatchItem& bi : items) {
    // Only the ring can be empty here, when no item has just been reached.
    if (bi.vertices == 0) continue;
    ItemBatchItem& slot = g_item_batch.items[g_item_batch.item_count++];
    slot = bi;
    slot.offset = offset != kRingRefused ? offset + bi.offset : kRingRefused;
    if (offset != kRingRefused && g_ship_host.queue_quad_item != nullptr)
      g_ship_host.queue_quad_item(&slot, g_item_batch.min, g_item_batch.max);
  }
  // Needed for the refused case too, where no upload ran to hand the staged memory back.
  mem_up_restore(&g_arena, staged_mark);
  mem_scratch_restore(&g_arena, mark);
}

// ---- Event targets --------------------------------------------------------------------------

void stdmode_targets_draw(EventTargetPool* pool, const void*) {
  // Cleared before the early returns, so a hidden or empty frame reports nothing drawn. The last_
  // fields keep their older values.
  g_target_draw.trails = 0;
  g_target_draw.breakups = 0;
  g_target_draw.models = 0;
  if (pool->count <= 0) return;
  if (g_ship_host.option_enabled != nullptr && g_ship_host.option_enabled(kDrawOptionHide)) return;
  const TargetTiming tm = stdmode_target_timing();
  const f32 k = g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 0.0f;
  const f32 step_s = k != 0.0f ? 1.0f / k : 0.0f;
  const f32 vis = g_ship_host.visual_position != nullptr ? g_ship_host.visual_position() : 0.0f;
  const u32 player = g_ship_host.player_index != nullptr ? g_ship_host.player_index(pool->song_play) : 0;
  const u32 level = g_ship_host.level_number != nullptr ? g_ship_host.level_number() : 0;
  const bool back = pool->backwards != 0;
  // Comes after the early returns, so the closing call at the end of the function always matches
  // it.
  if (g_ship_host.pass_state != nullptr) g_ship_host.pass_state(true);
  // A lane that no target claims below heads back to dark.
  for (LaneGlow& gl : pool->glow) gl.goal = 0.0f;
  // End of the live window counted from the target's time, plus a tenth of a second. The first
  // timing row at 8 steps per second gives 3 + 0.8 = 3.8 steps.
  const f32 g = tm.arm + tm.strike + tm.hold - tm.lead + 0.1f * k;
  for (i32 i = 0; i < pool->count; ++i) {
    const EventTarget& tg = pool->targets[i];
    const f32 a = vis - tg.time;
    // A target whose lane is out of range uses slot 0, which keeps the index inside the array.
    LaneGlow& glow = pool->glow[tg.lane >= 0 && tg.lane < static_cast<i32>(kTargetLanes) ? tg.lane : 0];
    if (a >= -tm.lead && a <= g) {
      // Rises from 0 to 1 over the lead: with a lead of 12, three steps before the target's time
      // gives 0.75.
      const f32 appear = a < 0.0f && tm.lead != 0.0f ? 1.0f + a / tm.lead : 1.0f;
      // Playing forwards, the goal drops to 0 three quarters of a second before the end, which
      // leaves the spring time to fade. In reverse the same margin lies at the start and the glow
      // ramps up from the end.
      if (!back && a < g - 0.75f * k) glow.goal = appear;
      if (back && a > 0.75f * k - tm.lead) glow.goal = std::fmin(appear, (g - a) / (0.75f * k));
      if (a < g) {
        // Depends only on the pool's seed and the index, so a trail looks the same on every frame
        // until a reset draws a new pool seed.
        const u32 j = pool->seed ^ static_cast<u32>(i);
        const u32 seeds[4] = {j, j ^ 0x1f21ab93u, j ^ 0x34523a8bu, j ^ 0xe8da038au};
        for (u32 q = 0; q < 4; ++q) {
          if (g_ship_host.draw_target_trail != nullptr)
            g_ship_host.draw_target_trail(player, tg.lane, q, seeds[q], (g - a) * step_s, appear);
          g_target_draw.last_seeds[q] = seeds[q];
        }
        ++g_target_draw.trails;
      }
    } else if (a > g) {
      // Passed: the break-up from the ship's depth back to the start point.
      const f32 dd = tg.start_point[0] + 2.0f;
      const f32 past = a - g;
      // The break-up moves one unit of depth per step, from 2 behind the ship to the start depth,
      // so it lasts start depth + 2 steps.
      if (past < dd) {
        ++g_target_draw.breakups;
        const Vec4 start = stdmode_layout_point(player, tg.start_point[0], tg.start_point[1]);
        const Vec4 from = stdmode_layout_point(player, -2.0f, static_cast<f32>(tg.lane));
        if (level != 6) {
          // Seconds until the pieces reach the start point, plus 0.1. The burst is drawn there
          // only for the last part of the flight, as long as the effect's life.
          const f32 r = (dd - past) * step_s + 0.1f;
          if (r > 0.0f && r < emit_def_max_life(&fxdef_event_target) + 0.1f) {
            const Vec4 at{start.x, start.y, tg.start_point[2], 1.0f};
            draw_packet(at, &fxdef_event_target, pool->seed ^ static_cast<u32>(i) ^ 0x2a468bd9u, r, 0.0f, 0.1f);
            g_target_draw.last_burst_time = r;
          }
        }
        // Without a model the break-up shows its burst only.
        if (g_target_visuals.model != 0) {
          const f32 s = dd != 0.0f ? past / dd : 1.0f;
          const Vec4 p{from.x + (start.x - from.x) * s, from.y + (start.y - from.y) * s, tg.start_point[2] * s, 1.0f};
          u32 words[8];
          // Seeded the same way on every frame, so the pieces keep their shape and spin rate
          // through the flight.
          rand_fill_u32_seeded(words, pool->seed ^ static_cast<u32>(i), 8);
          const f32 rate =
              1.2217305f + (1.7453293f - 1.2217305f) * static_cast<f32>(words[6]) * (1.0f / 4294967296.0f);
          // Word 6 picks a rate between about 1.22 and 1.75 per second, and the angle follows from
          // the steps flown, so playing backwards unwinds it.
          const f32 spin = rate * past * step_s;
          const f32 scale = level == 6 ? 1.0f : 0.7f;
          if (g_ship_host.draw_target_model != nullptr)
            g_ship_host.draw_target_model(g_target_visuals.model, p, words, spin, scale);
          g_target_draw.last_model_point = p;
          g_target_draw.last_model_scale = scale;
          ++g_target_draw.models;
        }
      }
    }
  }
  // The lane glows follow their goals on a critically damped spring.
  const f32 frame = g_ship_host.effective_frame_time != nullptr ? g_ship_host.effective_frame_time() : 0.0f;
  // The glow settles towards its goal even if the frame time is negative.
  const f32 dt = std::fabs(frame);
  for (u32 l = 0; l < kTargetLanes; ++l) {
    LaneGlow& gl = pool->glow[l];
    // The rate is higher on the way down, so a glow goes out faster than it comes up.
    const f32 kk = gl.goal > gl.value ? 15.0f : 30.0f;
    const f32 e = std::exp(-kk * dt);
    const f32 x = gl.value - gl.goal;
    // Exact solution over dt, so a long frame can't make it unstable. From 0 at rest to goal 1
    // with dt = 1/60, nv is -1.25 x 0.779 = -0.974 and the value becomes 0.026. This must be
    // computed before speed is overwritten, since it needs the old one.
    const f32 nv = (x + (gl.speed + kk * x) * dt) * e;
    gl.speed = (gl.speed - kk * (gl.speed + kk * x) * dt) * e;
    gl.value = gl.goal + nv;
    // Skips a glow that would round to 0 out of 255.
    if (std::lround(gl.value * 255.0f) >= 1 && g_ship_host.draw_lane_glow != nullptr)
      g_ship_host.draw_lane_glow(player, l, gl.value);
  }
  if (g_ship_host.pass_state != nullptr) g_ship_host.pass_state(false);
}
