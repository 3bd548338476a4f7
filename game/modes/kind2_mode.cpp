/*
 * Runs a level mode as a table of callbacks over one controller that holds the set piece, the
 * timed items and the event targets. Begin scans the chart once, turning rows into targets, grab
 * and sweep windows or items, then builds the hazard lists, arm keys, shot depths, launch points
 * and sound cues from what the scan gathered. During play, reset, update and draw go through the
 * replaceable g_kind2_parts table, while the seek and checkpoint callbacks call the item and
 * target functions directly. Two read-only functions at the end report the state as text and as a
 * hash.
 */
#include "game/modes/kind2_mode.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/core/arena.h"
#include "game/content/chart_queries.h"
#include "game/content/chart_word.h"
#include "game/modes/kind2_draw.h"
#include "game/modes/kind2_shots.h"
#include "game/ship/ship_host.h"
#include "platform/common/calllog.h"

const Kind2PartOps kKind2PartOpsDefault = {kind2_hazards_retire,   kind2_set_piece_reset,  kind2_set_piece_update,
                                           kind2_set_piece_draw,   stdmode_targets_reset,  stdmode_targets_update,
                                           stdmode_targets_draw,   stdmode_items_reset,    stdmode_items_update,
                                           stdmode_items_draw};
Kind2PartOps g_kind2_parts = kKind2PartOpsDefault;

namespace {

constexpr f32 kKind2ShotDepth = 10.0f;
constexpr u32 kKind2LiveEvents = 1536;  // the sound time line's live entries
constexpr f32 kKind2ItemEnd = 14.0f;
constexpr u32 kKind2TypeShift = 18;

// The cast relies on kind2_construct handing out the controller's own base, and it checks nothing;
// kind2_of is the form that tests the mode first.
Mode2Controller* kind2_self(LevelMode* lm) { return reinterpret_cast<Mode2Controller*>(lm); }

f32 kind2_sps() { return g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 0.0f; }

u32 kind2_bits(u32 v) { return static_cast<u32>(__builtin_popcount(v)); }

// Returns zeroed memory from the arena's upward cursor, so the result outlives the scratch scopes
// used while building. Null means either a count of 0 or a refusal, so callers must test it before
// use.
template <class T>
T* kind2_carve(u32 count) {
  if (count == 0) return nullptr;
  auto* p = static_cast<T*>(mem_up_try(&g_arena, sizeof(T) * u64{count}, alignof(T) < 4 ? 4 : alignof(T)));
  if (p != nullptr) std::memset(static_cast<void*>(p), 0, sizeof(T) * count);
  return p;
}

// Hazard lists, arm keys, the lateral path and turn keys, launch times.
void kind2_build_tables(Mode2Controller* m, Kind2Windows* w, u32 lanes) {
  SetPiece& s = m->set_piece;
  const Kind2Timing& timing = kind2_timing(s.difficulty);
  // The lists come before the arm keys, whose builder is handed the sweep list. A refused list is
  // left empty and counted, and the build goes on.
  if (!kind2_list_from_markers(w->grabs, w->grab_count, &s.grabs)) ++m->counts.refused;
  if (!kind2_list_from_markers(w->sweeps, w->sweep_count, &s.sweeps)) ++m->counts.refused;
  f32 appearance[kKind2Arms];
  for (u32 a = 0; a < kKind2Arms; ++a) appearance[a] = s.arms[a].appearance;
  kind2_assign_windows(w, lanes, appearance);
  for (u32 a = 0; a < kKind2Arms; ++a) {
    // Keys are first built in scratch with room for eight per window plus four, 28 for an arm with
    // three windows, then copied to a block of the exact count. The scope gives the scratch back
    // on every pass, including the early continues.
    ScratchScope keep(&g_arena);
    Kind2KeyBuilder b{};
    b.capacity = 8u * w->arm_counts[a] + 4u;
    b.keys = static_cast<ActionKey*>(mem_scratch_try(&g_arena, sizeof(ActionKey) * u64{b.capacity}, 4));
    b.sweeps = &s.sweeps;
    if (b.keys == nullptr) {
      ++m->counts.refused;
      continue;
    }
    kind2_arm_keys(&b, w->arms[a], w->arm_counts[a], timing);
    m->counts.refused += b.refused;
    auto* keys = kind2_carve<ActionKey>(b.count);
    // ArmKeys holds its count in 16 bits, so a longer list is refused and the arm's keys stay as
    // they were.
    if (keys == nullptr || b.count > 0xFFFFu) {
      ++m->counts.refused;
      continue;
    }
    std::memcpy(keys, b.keys, sizeof(ActionKey) * b.count);
    s.arms[a].keys = ArmKeys{keys, static_cast<u16>(b.count), 0};
  }
  s.sweeps.cursor = 0;
  kind2_build_path(&s, timing);
  kind2_build_turn_keys(&s, timing, g_ship_host.seconds_per_step != nullptr ? g_ship_host.seconds_per_step() : 0.0f);
  // Until the launch points are solved, each distinct target time is its
  // group's launch time.
  f32* times = kind2_carve<f32>(w->target_time_count);
  if (times != nullptr) std::memcpy(times, w->target_times, sizeof(f32) * w->target_time_count);
  s.launch_times = LaunchTimes{times, static_cast<u16>(times != nullptr ? w->target_time_count : 0), 0};
  m->counts.windows = w->windows;
  m->counts.dropped = w->dropped;
  m->counts.merged = w->merged;
  m->counts.refused += w->refused;
}

void kind2_begin(LevelMode* lm, SongPlay* sp, const ChartRecord*) {
  Mode2Controller* m = kind2_self(lm);
  // 1. Scratch taken during begin goes back at its end.
  ScratchScope scratch(&g_arena);
  m->counts = Kind2BeginCounts{};
  SetPiece& s = m->set_piece;
  s.song_play = sp;
  s.difficulty = g_ship_host.difficulty != nullptr ? g_ship_host.difficulty() : 0;
  const PlayChart* chart = g_ship_host.chart != nullptr ? g_ship_host.chart() : nullptr;
  const PlayChart empty = {nullptr, 0, 0, 0};
  // A missing chart becomes one with no steps and no lanes: the scan loop does nothing, and the
  // set piece is still set up at step 0 further down.
  if (chart == nullptr || chart->words == nullptr) chart = &empty;
  const u32 lanes = chart->lane_count < kKind2Lanes ? chart->lane_count : kKind2Lanes;
  s.lane_count = lanes;
  // 2.
  const u32 items = chart_count_lanes_of_row(1, chart->step_count, chart->words);
  m->items.items = kind2_carve<TimedItem>(items);
  m->items.count = m->items.items != nullptr ? static_cast<i32>(items) : 0;
  m->items.song_play = sp;
  stdmode_targets_begin(&m->targets, sp);
  // The working lists, before the scan (row events may come before the
  // first typed step).
  u32 capacity = 1;
  // Allows one entry per lane bit plus one per step. The extra one matters where the bits are a
  // lane number: a sweep on lane 0 has no bit set, yet still needs an entry.
  for (u32 i = 0; i < chart->step_count; ++i) capacity += kind2_bits(chart_word_lanes(chart->words[i], 0)) + 1u;
  Kind2Windows w;
  if (!kind2_windows_create(&w, capacity)) {
    ++m->counts.refused;
    // With capacity 0 the capacity tests in the scan skip each add to the working lists, while
    // targets and items are still placed.
    w = Kind2Windows{};
  }
  const Kind2Timing& timing = kind2_timing(s.difficulty);
  const u32 player = g_ship_host.player_index != nullptr && sp != nullptr ? g_ship_host.player_index(sp) : 0;
  // The fire events as the hit list takes them, for the shot depths.
  const u32 entry_room = chart->step_count;
  auto* entries = entry_room != 0 ? static_cast<Kind2HitEntry*>(mem_scratch_try(
                                        &g_arena, sizeof(Kind2HitEntry) * u64{entry_room}, alignof(Kind2HitEntry)))
                                  : nullptr;
  g_kind2_shot_counts = Kind2ShotCounts{};
  g_kind2_draws = Kind2DrawRecord{};
  // 3. The scan.
  i32 item = 0;
  i32 target = 0;
  u32 hits = 0;
  for (u32 i = 0; i < chart->step_count; ++i) {
    const u32 word = chart->words[i];
    const f32 step = static_cast<f32>(i);
    const u32 type = word >> kKind2TypeShift & 0x3Fu;
    if (type != 0) {
      // Set-up happens at the first typed step and is given that step; rows found earlier are
      // gathered all the same.
      if (s.set_up == 0) kind2_setup(&s, sp, step, player);
      // Types 8 to 15 are fire events whose low three bits go to the host: type 11 is 8 + 3, so it
      // passes 3. The hits counter advances only when the host accepts, and it doubles as the
      // index for hits_set_display.
      if ((type >> 3) == 1 && g_ship_host.hits_add != nullptr &&
          g_ship_host.hits_add(sp, static_cast<i32>(type & 7u), step, chart_word_aux_mode(word) == 2)) {
        // The depth is 10 until the shot walk after the scan solves it.
        if (entries != nullptr && hits < entry_room) {
          entries[hits] = Kind2HitEntry{step, type & 7u, kKind2ShotDepth};
        } else if (g_ship_host.hits_set_display != nullptr) {
          g_ship_host.hits_set_display(sp, hits, kKind2ShotDepth);
        }
        ++hits;
      }
    }
    if ((word & 0x1FFu) == 0) continue;
    const u32 row = chart_word_row(word, 0);
    const u32 bits = chart_word_lanes(word, 0);
    if (row == 3) {
      for (u32 j = 0; j < lanes; ++j) {
        if ((bits >> j & 1u) == 0) continue;
        // The target index moves on only when the init accepts, so filled targets stay packed at
        // the front and the count can be cut to that index after the scan.
        if (stdmode_target_init(&m->targets, target, step, static_cast<i32>(j), 0.0f)) {
          EventTarget& tg = m->targets.targets[target];
          tg.start_point[0] = tg.start_point[1] = tg.start_point[2] = 0.0f;
          ++target;
        }
      }
      if (w.capacity != 0) kind2_add_target_time(&w, step);
    } else if (row == 7) {
      // The loop also covers lanes past the chart's lane count, so that bits set there are counted
      // as ignored.
      for (u32 j = 0; j < kKind2Lanes; ++j) {
        if ((bits >> j & 1u) == 0) continue;
        if (j >= lanes) {
          ++m->counts.ignored_lanes;
        } else if (w.capacity != 0) {
          kind2_add_grab_window(&w, step, j, timing);
        }
      }
    } else if (row == 8) {
      // Here bits is a single lane number, not a mask: 3 means lane 3, whereas in a grab row it
      // means lanes 0 and 1.
      if (bits >= lanes) {
        ++m->counts.ignored_lanes;
      } else if (w.capacity != 0) {
        kind2_add_sweep_window(&w, step, bits, timing);
      }
    } else if (row == 1) {
      // Items are not held to the chart's lane count; each set bit below kKind2Lanes takes an item
      // index. An item at step 20 gets 34 as its end.
      for (u32 j = 0; j < kKind2Lanes; ++j) {
        if ((bits >> j & 1u) == 0) continue;
        if (w.capacity != 0) kind2_add_item_window(&w, step, j);
        const bool marked = chart_word_aux_mode(word) == 1 && j == chart_word_aux_lane(word);
        stdmode_item_init(&m->items, item++, step, static_cast<i32>(j), step + kKind2ItemEnd, marked);
      }
    } else {
      ++m->counts.ignored_rows;
    }
  }
  // Targets of lanes at or above the lane count were never filled.
  if (target < m->targets.count) m->targets.count = target;
  // kind2_build_tables reads the arms' appearance, so set-up has to have run by now even when no
  // step carried a type.
  if (s.set_up == 0) {
    m->counts.untyped = 1;
    kind2_setup(&s, sp, 0.0f, player);
  }
  // 4. Hazards and choreography, shot depths and recoil, launch points.
  kind2_build_tables(m, &w, lanes);
  const u32 solved = entries != nullptr ? (hits < entry_room ? hits : entry_room) : 0;
  kind2_shot_depths(&s, entries, solved);
  if (g_ship_host.hits_set_display != nullptr) {
    for (u32 i = 0; i < solved; ++i) g_ship_host.hits_set_display(sp, i, entries[i].depth);
  }
  kind2_launch_points(&s, &m->targets);
  // 5. The sound time line.
  if (g_ship_host.timeline_init != nullptr) g_ship_host.timeline_init(sp, kKind2LiveEvents);
  stdmode_items_queue_cues(&m->items);
  stdmode_targets_queue_cues(&m->targets);
  kind2_queue_cues(&s);
  if (g_ship_host.timeline_sort != nullptr) g_ship_host.timeline_sort(sp);
  // The set piece starts from its reset state.
  kind2_set_piece_reset(&s);
  // The hints this level can give: targets, grabs and sweeps.
  level_mode_hints_enable(m->targets.count > 0, s.grabs.count > 0, s.sweeps.count > 0);
  // 6. The scratch scope ends.
}

void kind2_reset(LevelMode* lm) {
  Mode2Controller* m = kind2_self(lm);
  g_kind2_parts.items_reset(&m->items);
  g_kind2_parts.targets_reset(&m->targets);
  g_kind2_parts.setpiece_reset(&m->set_piece);
}

void kind2_update(LevelMode* lm, const ChartRecord*, f32 x, f32, i32, u8 backwards) {
  Mode2Controller* m = kind2_self(lm);
  SetPiece& s = m->set_piece;
  // Outcomes later than x are withdrawn before the set piece moves to x. The widths match the
  // moment of credit: 2 steps after a grab's time, but directly after a sweep's.
  if (backwards != 0) {
    g_kind2_parts.hazards_retire(&s.grabs, x, 2.0f, s.song_play);
    g_kind2_parts.hazards_retire(&s.sweeps, x, 0.0f, s.song_play);
  }
  g_kind2_parts.setpiece_update(&s, x);
  g_kind2_parts.targets_update(&m->targets, x, backwards);
  g_kind2_parts.items_update(&m->items, x, kind2_sps(), backwards);
}

i32 kind2_advance(LevelMode* lm, f32 x) {
  Mode2Controller* m = kind2_self(lm);
  stdmode_items_advance_to(&m->items, x);
  return stdmode_targets_advance_to(&m->targets, x);
}

void kind2_draw(LevelMode* lm, const PlayView* view, const ChartRecord*) {
  Mode2Controller* m = kind2_self(lm);
  g_kind2_parts.setpiece_draw(&m->set_piece, view);
  g_kind2_parts.targets_draw(&m->targets, view);
  g_kind2_parts.items_draw(&m->items, view, kind2_sps());
}

i32 kind2_event_index_at(LevelMode* lm, f32 x) {
  return stdmode_items_lane_at(&kind2_self(lm)->items, x);
}

void kind2_flush_items(LevelMode* lm) { stdmode_items_flush(&kind2_self(lm)->items); }
TimedItemPool* kind2_item_pool(LevelMode* lm) { return &kind2_self(lm)->items; }

void kind2_step_to(LevelMode* lm, f32 x) {
  Mode2Controller* m = kind2_self(lm);
  stdmode_items_drop_older(&m->items, x);
  stdmode_targets_step_to(&m->targets, x);
}

void kind2_save_checkpoint(LevelMode* lm, u8 flag) {
  Mode2Controller* m = kind2_self(lm);
  // Only the parking of items depends on the flag; targets are saved on every call.
  if (flag != 0) stdmode_items_park_pending(&m->items);
  stdmode_targets_save(&m->targets);
}

void kind2_restore_checkpoint(LevelMode* lm) {
  Mode2Controller* m = kind2_self(lm);
  // No item state is read back from a checkpoint here: each one goes to 0 whatever it was, and
  // only the targets are restored.
  for (i32 i = 0; i < m->items.count; ++i) m->items.items[i].state = 0;
  stdmode_targets_restore(&m->targets);
}

// An FNV-1a pass that continues from h, so chained calls hash several fields as one byte sequence;
// the product wraps at 32 bits.
u32 kind2_fnv(u32 h, const void* data, u32 bytes) {
  const auto* p = static_cast<const u8*>(data);
  for (u32 i = 0; i < bytes; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

}  // namespace

// The table's address also identifies the mode: kind2_of compares a mode's ops pointer with it
// before casting.
const LevelModeOps kKind2Ops = {kind2_begin,        kind2_reset,       kind2_update,    kind2_advance,
                                kind2_draw,         level_mode_empty,  kind2_event_index_at,
                                kind2_flush_items,  kind2_item_pool,   kind2_step_to,   kind2_save_checkpoint,
                                kind2_restore_checkpoint};

LevelMode* kind2_construct() {
  void* p = mem_up_try(&g_arena, sizeof(Mode2Controller), alignof(Mode2Controller));
  if (p == nullptr) return nullptr;
  // Zeroing has to come before the ops pointer is set and the set piece constructed, or it would
  // wipe both.
  std::memset(p, 0, sizeof(Mode2Controller));
  auto* m = static_cast<Mode2Controller*>(p);
  m->base.ops = &kKind2Ops;
  kind2_set_piece_construct(&m->set_piece);
  return &m->base;
}

Mode2Controller* kind2_of(LevelMode* mode) {
  return mode != nullptr && mode->ops == &kKind2Ops ? reinterpret_cast<Mode2Controller*>(mode) : nullptr;
}
const Mode2Controller* kind2_of(const LevelMode* mode) {
  return mode != nullptr && mode->ops == &kKind2Ops ? reinterpret_cast<const Mode2Controller*>(mode) : nullptr;
}

u32 kind2_line(const LevelMode* mode, char* out, u32 size) {
  const Mode2Controller* m = kind2_of(mode);
  if (m == nullptr || size == 0) return 0;
  const HazardTally g = kind2_hazards_tally(&m->set_piece.grabs);
  const HazardTally s = kind2_hazards_tally(&m->set_piece.sweeps);
  const Kind2ShotCounts& k = g_kind2_shot_counts;
  const Kind2DrawRecord& d = g_kind2_draws;
  const int n = std::snprintf(
      out, size,
      "mode 2: grabs %u credited %u hit %u, sweeps %u credited %u touched %u, windows %u dropped %u, arms posed %u, "
      "shot depths %u body %u arm %u appearance %u default, launch iterations unsettled %u, posed draws %u (plain %u), "
      "bones missing %u, arm skeletons %u, draws %u (models %u, missing %u, lights %u), placements %08x",
      g.count, g.credited, g.failed, s.count, s.credited, s.failed, m->counts.windows, m->counts.dropped,
      g_kind2_counts.arms_posed, k.body, k.arm, k.appearance, k.fallback, k.unsettled, d.posed, d.plain,
      g_kind2_pose_counts.bones_missing,
      u32{m->set_piece.kinds_bound[0]} + m->set_piece.kinds_bound[1], d.frames, d.models, d.missing, d.lights, d.digest);
  // snprintf returns the length the full text needs, so a cut line is reported as size - 1: with
  // size 64 and a text of 300 characters the result is 63.
  return n < 0 ? 0 : (static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1);
}

u32 kind2_digest(const LevelMode* mode, u32 hash) {
  const Mode2Controller* m = kind2_of(mode);
  // Any other mode leaves the hash unchanged, so the call can sit in a chain without a check of
  // the mode first.
  if (m == nullptr) return hash;
  for (const HazardList* l : {&m->set_piece.grabs, &m->set_piece.sweeps}) {
    hash = kind2_fnv(hash, &l->count, sizeof l->count);
    for (u32 i = 0; i < l->count; ++i) {
      const ScoredEvent& e = l->records[i].result;
      hash = kind2_fnv(hash, &e.row, sizeof e.row);
      // A record taken back keeps its old stamp: only a scored one counts.
      if (e.row == kHazardPending) continue;
      hash = kind2_fnv(hash, &e.time, sizeof e.time);
      hash = kind2_fnv(hash, &e.stamp, sizeof e.stamp);
    }
  }
  return hash;
}
