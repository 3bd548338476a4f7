/*
 * Opens particle packets for the level modes' effects and keeps count of what becomes of them.
 * Both emit functions note the queue count and the command arena's cursor, open and submit a
 * packet, then pass those notes to mode_effect_settle, which tells from them whether the draw list
 * took it and records its byte range for the frame. When the particle draw reports a packet,
 * mode_effect_packet_drawn finds that range and credits its list. The counts add up until
 * mode_effects_clear, and mode_effects_line prints them.
 */
#include "game/modes/mode_effects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "engine/core/frame_globals.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/packet_ranges.h"
#include "engine/gfx/draw_lists.h"
#include "engine/render/items.h"
#include "game/modes/mode_presets.h"

// Totals since the last clear, not per frame.
ModeEffectCounts g_mode_effect_counts{};

namespace {

constexpr ModeEmitter kTrail0[] = {
    {&fxdef_k23_list0_0, 15}, {&fxdef_k23_list0_1, 13}, {&fxdef_k23_list0_2, 15}, {&fxdef_k23_list0_3, 15}};
constexpr ModeEmitter kTrail1[] = {{&fxdef_k23_list1_0, 15},
                                   {&fxdef_k23_list1_1, 13},
                                   {&fxdef_k23_list1_2, 15},
                                   {&fxdef_k23_list1_3, 15},
                                   {&fxdef_k23_list1_4, 15}};
// The flash has no queue of its own: the particles' usual one.
constexpr ModeEmitter kFlash[] = {{&fxdef_kind2_body, kFxDefaultLayer}};
constexpr ModeEmitter kGlow[] = {{&fxdef_kind2_pair_a, 9}, {&fxdef_kind2_pair_b, 15}};
constexpr ModeEmitter kArm[] = {{&fxdef_kind2_trio_a, 15}, {&fxdef_kind2_trio_b, 9}, {&fxdef_kind2_trio_c, 15}};

// Packets of one frame followed to the particle draw, with their lists.
constexpr u32 kModeDrawRanges = 256;
PacketDrawRanges<kModeDrawRanges> g_mode_ranges{};
// Runs parallel to g_mode_ranges: the entry at a range's slot names the emitter list that range
// belongs to.
u8 g_mode_range_lists[kModeDrawRanges];

// Counts a packet the draw list took (or not) after its submit; `from` the
// arena cursor before the packet was opened.
bool mode_effect_settle(u32 list, u64 queued_before, const u8* from) {
  // The submit's outcome is read from the global queue count, so `queued_before` has to be taken
  // just before the packet and nothing else may be queued in between.
  if (g_emit_packet_counts.queued == queued_before) {
    ++g_mode_effect_counts.dropped[list];
    return false;
  }
  ++g_mode_effect_counts.queued[list];
  const u32 frame = g_frame.frame_counter;
  // Worked out before the add, because the table may still hold an earlier frame's ranges; in that
  // case the new range takes slot 0.
  const u32 slot = g_mode_ranges.frame == frame ? g_mode_ranges.count : 0;
  if (g_mode_ranges.add(from, g_command_arena.cursor, frame)) {
    g_mode_range_lists[slot] = static_cast<u8>(list);
  } else {
    ++g_mode_effect_counts.ranges_refused;
  }
  return true;
}

}  // namespace

// Indexed by ModeEffectList, so the rows must stay in the enum's order. The names are printed by
// mode_effects_line.
const ModeEmitterList kModeEmitterLists[kModeEffectLists] = {
    {"trail 0", kTrail0, static_cast<u32>(std::size(kTrail0))},
    {"trail 1", kTrail1, static_cast<u32>(std::size(kTrail1))},
    {"flash", kFlash, static_cast<u32>(std::size(kFlash))},
    {"glow", kGlow, static_cast<u32>(std::size(kGlow))},
    {"arm", kArm, static_cast<u32>(std::size(kArm))}};

bool mode_effect_emit(u32 list, u32 entry, const Mat34& at, u32 seed, f32 age, f32 window_start, f32 window_end,
                      f32 size) {
  if (list >= kModeEffectLists || entry >= kModeEmitterLists[list].count) return false;
  const ModeEmitter& e = kModeEmitterLists[list].entries[entry];
  const u64 before = g_emit_packet_counts.queued;
  // Taken before the packet is opened, so that the range recorded later starts at or before its
  // first byte.
  const u8* from = g_command_arena.cursor;
  EmitPacketNode* p = emit_packet_begin(at, e.def, seed, static_cast<f64>(age));
  if (p == nullptr) {
    ++g_mode_effect_counts.dropped[list];
    return false;
  }
  p->scale = size;
  // The caller can only narrow the start: a window_start earlier than the one the packet was
  // opened with has no effect.
  p->window_start = std::max(p->window_start, static_cast<f64>(window_start));
  if (window_end >= 0.0f) p->window_end = static_cast<f64>(window_end);
  emit_packet_submit(p, rend_layer(e.layer));
  return mode_effect_settle(list, before, from);
}

u32 mode_part_trail_emit(u8 kind, const Mat34* transforms, u32 count, u32 seed) {
  if (transforms == nullptr || count == 0) return 0;
  // Starts inverted, so the first transform sets both corners. The count == 0 return above keeps
  // this inverted box from reaching the centre and size.
  Vec4 lo{1e30f, 1e30f, 1e30f, 1.0f};
  Vec4 hi{-1e30f, -1e30f, -1e30f, 1.0f};
  for (u32 i = 0; i < count; ++i) {
    const Mat34& m = transforms[i];
    lo = Vec4{std::min(lo.x, m.r[0].w), std::min(lo.y, m.r[1].w), std::min(lo.z, m.r[2].w), 1.0f};
    hi = Vec4{std::max(hi.x, m.r[0].w), std::max(hi.y, m.r[1].w), std::max(hi.z, m.r[2].w), 1.0f};
  }
  const Vec4 centre{0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y), 0.5f * (lo.z + hi.z), 1.0f};
  const Vec4 d{0.5f * (hi.x - lo.x), 0.5f * (hi.y - lo.y), 0.5f * (hi.z - lo.z), 0.0f};
  // Translations spanning 6 by 8 by 0 give half extents 3, 4 and 0 and a size of 5; a single
  // transform gives 0.
  const f32 half_diagonal = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Any kind other than 0 uses the second trail list.
  const u32 list = kind == 0 ? kModeTrail0 : kModeTrail1;
  const ModeEmitterList& l = kModeEmitterLists[list];
  u32 opened = 0;
  for (u32 e = 0; e < l.count; ++e) {
    // Stepped before the packet is tried, so a refused packet does not change the seeds of the
    // emitters after it.
    seed = seed * 1664525u + 1013904223u;
    const u64 before = g_emit_packet_counts.queued;
    const u8* from = g_command_arena.cursor;
    EmitPacket* p = emit_packet_begin_xform(centre, centre, l.entries[e].def, seed, 1, 0xFFFFFFFFu, kModeTrailAge,
                                            kModeTrailAge);
    if (p == nullptr) {
      ++g_mode_effect_counts.dropped[list];
      continue;
    }
    p->size = half_diagonal;
    emit_packet_submit(p, static_cast<i32>(l.entries[e].layer));
    // Counts packets opened, whether or not the draw list then takes them, so the result can be
    // higher than the rise in `queued`.
    ++opened;
    mode_effect_settle(list, before, from);
  }
  return opened;
}

void mode_effect_packet_drawn(const EmitPacketNode* packet) {
  const u32 r = g_mode_ranges.report_range(packet, g_frame.frame_counter);
  // The reported range is counted from 1, with 0 for a packet not followed here, hence the r - 1.
  if (r != 0) ++g_mode_effect_counts.drawn[g_mode_range_lists[r - 1]];
}

u32 mode_effects_line(char* out, u32 size) {
  if (size == 0) return 0;
  const ModeEffectCounts& c = g_mode_effect_counts;
  u32 any = 0;
  for (const u32 q : c.queued) any += q;
  // Looks at queued packets only: if all were dropped, the line stays empty and the drops go
  // unprinted.
  if (any == 0) {
    out[0] = '\0';
    return 0;
  }
  u32 n = 0;
  auto put = [&](int w) {
    // snprintf returns the length it wanted, so n is held at size - 1, the terminator's place.
    // With a size of 16 the 22-character prefix leaves n at 15, and later calls have one byte,
    // enough for the terminator.
    if (w > 0) n = std::min(size - 1, n + static_cast<u32>(w));
  };
  put(std::snprintf(out, size, "zorvane: mode effects:"));
  for (u32 l = 0; l < kModeEffectLists; ++l) {
    put(std::snprintf(out + n, size - n, "%s %s %u queued %u drawn", l == 0 ? "" : ",", kModeEmitterLists[l].name,
                      c.queued[l], c.drawn[l]));
  }
  u32 dropped = 0;
  for (const u32 k : c.dropped) dropped += k;
  put(std::snprintf(out + n, size - n, "; dropped %u, unfollowed %u", dropped, c.ranges_refused));
  return n;
}

// Clears the ranges along with the counts; otherwise a packet queued before the clear could still
// be reported after it, and a list would show more drawn than queued.
void mode_effects_clear() {
  g_mode_effect_counts = ModeEffectCounts{};
  g_mode_ranges = PacketDrawRanges<kModeDrawRanges>{};
}
