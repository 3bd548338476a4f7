/*
 * Reduces the live song-play state to CRC-32 digests and printable lines, then sends those lines
 * to a per-frame trace file, standard error or a report file. Small helpers each feed one list
 * into a running Crc, and the two digest functions decide which helpers run and how many fields of
 * each entry count. A run goes from song_trace_open through song_trace_frame each frame to
 * song_report_decided or song_report_store, which format text into stored buffers while g_play
 * still describes the run. song_report_print then writes those buffers and empties them. The
 * buffers, the trace handle, the frame count and the decided outcome are file-wide globals, so
 * they describe one run at a time.
 */
#include "game/play/song_digest.h"

#include "game/play/game_module.h"

#include "game/play/credits_close.h"
#include "game/play/opening_host.h"
#include "game/screens/credits_opening.h"
#include "game/screens/credits_opening_text.h"

#include "game/play/damage_fx.h"
#include "game/play/autopilot.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/core/sort.h"
#include "engine/render/render.h"
#include "game/modes/kind1_mode.h"
#include "game/modes/kind2_mode.h"
#include "game/play/colour_sections.h"
#include "game/play/evaluation.h"
#include "game/play/song_play.h"
#include "game/modes/kind3_mode.h"
#include "game/modes/mode_effects.h"
#include "game/modes/tutorial.h"
#include "game/play/play_ship_host.h"
#include "game/ship/event_targets.h"
#include "game/ship/level_mode.h"
#include "game/ship/timed_items.h"
#include "game/ship/standard_mode.h"
#include "game/screens/advice.h"
#include "game/screens/hud_world.h"
#include "engine/ui/level/string_table.h"
#include "platform/common/run_outcome.h"
#include "platform/common/settings.h"

namespace {

// The constant exists for its initialiser: the call enters the setting's rule during static
// initialisation, and nothing reads the result, hence maybe_unused.
const bool kSongTraceRuleEntered [[maybe_unused]] = plat::setting_rule_add(
    {"ZORVANE_SONG_TRACE", plat::SettingKind::kOutput, "a file to write, in a folder that exists"});
const bool kReportRuleEntered [[maybe_unused]] = plat::setting_rule_add(
    {"ZORVANE_REPORT", plat::SettingKind::kOutput, "a file to write, in a folder that exists"});

// Stays null when no report is set or its open failed, and run_report_stream then hands out
// stderr. Nothing here closes it.
FILE* g_report = nullptr;
// Set before the open is attempted, so a name that cannot be opened is tried and reported once,
// not at each request for the stream.
bool g_report_tried = false;
// Latches on the first failed check, after which run_report_check does nothing, so the failure is
// recorded once.
bool g_report_failed = false;
// Kept for failure messages that come long after the setting was read; a name over 255 characters
// is cut here, while fopen gets the whole one.
char g_report_name[256] = "";

// A running checksum that starts at 0. The order of the adds is part of the result, and nothing
// separates one value from the next, which is why the list helpers add a count before their
// entries.
struct Crc {
  u32 value = 0;
  // Feeds the raw bytes of the value, so the argument's type matters: widening a field from one
  // byte to four changes the digest even when the number is the same, and 0.0f and -0.0f count as
  // different.
  template <class T>
  void add(T v) {
    value = core_crc32_update(value, &v, sizeof(v));
  }
};

// The fields go in one by one instead of the whole struct, so padding bytes cannot reach the
// checksum.
void add_stamp(Crc* c, const ScoreStamp& s) {
  c->add(s.points);
  c->add(s.multiplier);
  c->add(s.health);
}

// With combo false, the combo, multiplier and rewind fields stay out and only the statistics,
// score and health go in. song_digest_full passes true and song_digest_invariant false.
void add_score(Crc* c, const ScoreState& s, bool combo) {
  if (combo) {
    c->add(s.combo);
    c->add(s.best_combo);
    c->add(s.best_multiplier);
    c->add(s.multiplier);
    c->add(s.multiplier_base);
    c->add(s.rewound);
    c->add(s.seconds_rewound);
    c->add(s.rewind_count);
  }
  for (i32 v : s.statistics) c->add(v);
  c->add(s.score);
  c->add(s.health);
  c->add(s.maximum_health);
}

// Without full, an entry gives only its state, row and stamp, plus its time for some rows. With
// full, every field listed below goes in as well.
void add_hits(Crc* c, const HitList& h, bool full) {
  c->add(h.count);
  for (u32 i = 0; i < h.count; ++i) {
    const EventEntry& e = h.entries[i];
    c->add(e.state);
    c->add(e.scored.row);
    add_stamp(c, e.scored.stamp);
    // Rows 4 to 6 contribute their time even to the reduced digest: an entry in row 5 adds it, one
    // in row 3 or 7 does not. In the full digest such an entry's time goes in twice, here and
    // again below, which only affects the value.
    if (e.scored.row >= 4 && e.scored.row <= 6) c->add(e.scored.time);
    if (!full) continue;
    c->add(e.seed);
    c->add(e.position);
    c->add(e.display);
    c->add(e.lane);
    c->add(e.approach);
    c->add(e.prompt);
    c->add(e.scored.time);
    c->add(e.judged);
    c->add(e.reward_carrier);
    c->add(e.reward_armed);
    c->add(e.reward_given);
    c->add(e.flagged);
  }
}

// Each ring adds its state, its record count and the rows of its records; full adds the ring's
// placement, its saved values and the pool counts behind all rings.
void add_rings(Crc* c, const EventRings& r, bool full) {
  c->add(r.count);
  for (u32 i = 0; i < r.count; ++i) {
    const RingEntry& e = r.entries[i];
    c->add(e.state);
    c->add(play_ring_records(&e));
    // Even-numbered rings keep their records in pool 0 and odd ones in pool 1, and first and
    // records_end index that pool. Ring 3 with first 8 and records_end 11 reads pools[1][8] to
    // pools[1][10].
    const u32 p = i & 1u;
    // The second bound stops at the pool's end should records_end lie beyond it; the full digest
    // still takes records_end itself as it stands.
    for (u32 k = e.first; k < e.records_end && k < kRingRecords; ++k) c->add(r.pools[p][k].scored.row);
    if (!full) continue;
    c->add(e.start);
    c->add(e.end);
    c->add(e.lane);
    c->add(e.flight);
    c->add(e.first);
    c->add(e.records_end);
    c->add(e.presses);
    c->add(e.credits);
    c->add(e.saved_state);
    c->add(e.saved_records_end);
    // A second pass over the same records, so that the part shared with the reduced digest comes
    // first and the details follow it.
    for (u32 k = e.first; k < e.records_end && k < kRingRecords; ++k) {
      c->add(r.pools[p][k].scored.time);
      add_stamp(c, r.pools[p][k].scored.stamp);
      c->add(r.pools[p][k].lane);
    }
  }
  if (!full) return;
  c->add(r.pool_counts[0]);
  c->add(r.pool_counts[1]);
  c->add(r.saved_pool_counts[0]);
  c->add(r.saved_pool_counts[1]);
  c->add(r.ring_nearby);
  c->add(r.refused_records);
}

// Only these counters, cursors and marks go in, not the queued entries, so two timelines that
// differ just in their entries give the same digest. The full digest alone uses this.
void add_timeline(Crc* c, const SoundTimeline& t) {
  c->add(t.load.count);
  c->add(t.load.cursor);
  c->add(t.load.current);
  c->add(t.live.count);
  c->add(t.live.cursor);
  c->add(t.live.current);
  c->add(t.live.saved_count);
  c->add(t.voice_count);
  c->add(t.direction);
  c->add(t.mark);
  c->add(t.unkept_plays);
}

// The chart objects' and beat objects' rows and stamps; with `full` their
// times too.
void add_objects(Crc* c, const SongPlay& sp, bool full) {
  // A level mode without such a pool gives null, which is hashed as a count of 0, exactly like an
  // empty pool.
  const ChartObjectPool* objects = stdmode_object_pool(sp.level_mode);
  const i32 count = objects != nullptr ? objects->count : 0;
  c->add(count);
  for (i32 i = 0; i < count; ++i) {
    const ChartObject& o = objects->objects[i];
    c->add(o.scored.row);
    add_stamp(c, o.scored.stamp);
    if (full) c->add(o.scored.time);
  }
  c->add(sp.beats.count);
  for (i32 i = 0; i < sp.beats.count; ++i) {
    const BeatObject& b = sp.beats.objects[i];
    c->add(b.scored.row);
    add_stamp(c, b.scored.stamp);
    if (!full) continue;
    c->add(b.scored.time);
    c->add(b.flags);
    c->add(b.hold);
  }
}

// Null means no trace is being written, either because none was asked for or because a write
// failed; song_trace_frame still counts frames then.
FILE* g_trace = nullptr;
char g_trace_name[256] = "";
// Frames since song_trace_open. The song line prints it too, so it advances with or without a
// trace file.
u32 g_trace_frames = 0;
// Room for the whole song line with every field at its widest.
char g_stored_line[1280] = "";
// For each stored buffer an empty first character means nothing is kept, and song_report_print
// tests for that.
char g_stored_evaluation[256] = "";
char g_stored_summary[320] = "";
char g_stored_mode_line[448] = "";  // level mode 2's line, when the run played it
i32 g_run_outcome = 0;  // the outcome that decided the run: 0 while none has

}  // namespace

// Level mode 2's line of the first player's song play (empty for any
// other mode).
static void song_mode_line_store() {
  const SongPlay* sp = g_play.players > 0 ? g_play.song_plays : nullptr;
  // Emptied first, so that a line kept for an earlier run cannot be printed when there is no song
  // play now.
  g_stored_mode_line[0] = '\0';
  if (sp != nullptr) kind2_line(sp->level_mode, g_stored_mode_line, sizeof(g_stored_mode_line));
}

// Adds the shared state first and then each player in turn. Moving, adding or dropping a line
// changes every value, so digests compare only between builds that share this field list.
u32 song_digest_full() {
  const SongPlayState& p = g_play;
  const SongClock& k = p.clock;
  Crc c;
  c.add(k.song_time);
  c.add(k.position);
  c.add(k.clamped_seconds);
  c.add(k.rate);
  c.add(k.ramp_value);
  c.add(k.checkpoint_time);
  c.add(p.play_flags);
  c.add(p.direction_flags);
  c.add(p.run_flags);
  c.add(p.player_marks);
  c.add(p.outcome);
  c.add(p.envelope_gain);
  c.add(p.input_hold_off);
  c.add(p.special.count);
  c.add(p.special.remaining_starts);
  c.add(g_song_music.toggle_count);
  c.add(g_song_music.b_stems_full);
  c.add(g_rumble.damage_count);
  // The damage count may exceed the marker array: it is hashed in full above, but no more than
  // kDamageMarkers markers are read, and none when the array is absent.
  for (u32 i = 0; i < g_rumble.damage_count && p.damage_markers != nullptr && i < kDamageMarkers; ++i) {
    c.add(p.damage_markers[i]);
  }
  // With players set but no song plays allocated, the loop body never runs and the digest covers
  // the shared state alone.
  for (u32 i = 0; i < p.players && p.song_plays != nullptr; ++i) {
    const SongPlay& sp = p.song_plays[i];
    add_score(&c, sp.score, true);
    c.add(sp.charges);
    c.add(sp.lock_counter);
    c.add(sp.rewind_flags);
    c.add(sp.mode_flags);
    c.add(sp.fade_state);
    c.add(sp.fade_level);
    c.add(sp.furthest);
    c.add(sp.last_hit_position);
    c.add(sp.last_bad_shot_mark);
    c.add(sp.charge_accumulator);
    c.add(sp.ship.lane_position);
    c.add(sp.ship.sample_count);
    add_timeline(&c, sp.timeline);
    // Level mode 2 hashes its own state, and that result is folded in as one value. Any other mode
    // adds nothing at this point.
    if (kind2_of(sp.level_mode) != nullptr) c.add(kind2_digest(sp.level_mode, 0x811C9DC5u));
    add_hits(&c, sp.hits, true);
    add_rings(&c, sp.rings, true);
    add_objects(&c, sp, true);
    c.add(sp.hit_fx.count);
    c.add(sp.popups.count);
    c.add(sp.marker_count);
    c.add(sp.near_misses.count);
    c.add(sp.bad_shots.count);
    c.add(sp.bad_shots.overflowed);
    // The count is hashed as it is, while the reading stops at kBadShots, the limit used for the
    // entries.
    for (u32 e = 0; e < sp.bad_shots.count && e < kBadShots; ++e) {
      c.add(sp.bad_shots.entries[e].position);
      add_stamp(&c, sp.bad_shots.entries[e].stamp);
    }
  }
  return c.value;
}

namespace {

// A mode need not provide timed items: a missing mode, operation table or item_pool entry all give
// null, which both callers take as no items.
const TimedItemPool* digest_items(const SongPlay& sp) {
  LevelMode* m = sp.level_mode;
  return m != nullptr && m->ops != nullptr && m->ops->item_pool != nullptr ? m->ops->item_pool(m) : nullptr;
}

// The pools' outcomes: a rewind withdraws and its replay scores them again.
// An unscored object's time and stamp mean nothing (a reset frees the row
// and leaves the last stamp), so only its row counts.
void add_pool_outcomes(Crc* c, const SongPlay& sp) {
  // Unlike add_objects, a missing pool adds nothing at all, whereas an empty pool adds its count
  // of 0.
  if (const TimedItemPool* items = digest_items(sp)) {
    c->add(items->count);
    for (i32 i = 0; i < items->count; ++i) {
      c->add(items->items[i].scored.row);
      if (items->items[i].scored.row == kItemRowNone) continue;
      c->add(items->items[i].scored.time);
      add_stamp(c, items->items[i].scored.stamp);
    }
  }
  if (const EventTargetPool* targets = sp.targets) {
    c->add(targets->count);
    for (i32 i = 0; i < targets->count; ++i) {
      c->add(targets->targets[i].scored.row);
      if (targets->targets[i].scored.row == kTargetRowNone) continue;
      c->add(targets->targets[i].scored.time);
      add_stamp(c, targets->targets[i].scored.stamp);
    }
  }
}

}  // namespace

// Walks the first-hand rows of both pools at each call and keeps no tally. A null song play gives
// four zeros, which lets song_line_ended call it before it has checked the pointer.
SongPoolCounts song_pool_counts(const SongPlay* sp) {
  SongPoolCounts n{};
  if (sp == nullptr) return n;
  if (const TimedItemPool* items = digest_items(*sp)) {
    for (i32 i = 0; i < items->count; ++i) {
      const ScoredEvent& e = items->items[i].scored;
      n.items_struck += e.row == kItemRowStruck ? 1u : 0u;
      // An item in the passed row whose time is 1e30 or more is a parked one and is left out: a
      // time of 42.5 counts, 1e30 does not. The targets below need no such test.
      n.items_passed += e.row == kItemRowPassed && e.time < 1e30f ? 1u : 0u;
    }
  }
  if (const EventTargetPool* targets = sp->targets) {
    for (i32 i = 0; i < targets->count; ++i) {
      const ScoredEvent& e = targets->targets[i].scored;
      n.targets_struck += e.row == kTargetRowStruck ? 1u : 0u;
      n.targets_passed += e.row == kTargetRowPassed ? 1u : 0u;
    }
  }
  return n;
}

// Meant to be the same after a rewind has been replayed, so a field belongs here only if the
// replay restores it exactly. The clock and flag bytes are absent, and the helpers run with combo
// and full false.
u32 song_digest_invariant() {
  const SongPlayState& p = g_play;
  Crc c;
  c.add(g_song_music.b_stems_full);
  for (u32 i = 0; i < p.players && p.song_plays != nullptr; ++i) {
    const SongPlay& sp = p.song_plays[i];
    add_score(&c, sp.score, false);
    c.add(sp.bad_shots.count);
    c.add(sp.bad_shots.overflowed);
    // Only the stamp goes in here; song_digest_full adds each bad shot's position as well.
    for (u32 e = 0; e < sp.bad_shots.count && e < kBadShots; ++e) add_stamp(&c, sp.bad_shots.entries[e].stamp);
    c.add(sp.marker_count);
    add_hits(&c, sp.hits, false);
    add_rings(&c, sp.rings, false);
    add_pool_outcomes(&c, sp);
    add_objects(&c, sp, false);
  }
  return c.value;
}

// Describes the first player only, with zeros where there is no song play. Both digests are
// computed afresh for each line, so the cost grows with the lists.
u32 song_trace_line(char* out, u32 size, u32 frame) {
  const SongPlayState& p = g_play;
  const SongPlay* sp = p.players > 0 ? p.song_plays : nullptr;
  const ColourSectionState& s = g_colour_sections;
  // Nine significant digits are enough to tell any two 32-bit floats apart, so a small drift
  // between two traces shows in the text.
  const int n = std::snprintf(
      out, size,
      "frame %u position %.9g rate %.9g flags %02x %02x %02x score %d health %u charges %u lane %.9g target %d section %u tint "
      "%.9g %.9g %.9g full %08x inv %08x damage %.9g assist %.9g msg %u",
      frame, static_cast<double>(p.clock.position), static_cast<double>(p.clock.rate), p.play_flags, p.direction_flags,
      p.run_flags, sp != nullptr ? sp->score.score : 0, sp != nullptr ? sp->score.health : 0u,
      sp != nullptr ? sp->charges : 0u, sp != nullptr ? static_cast<double>(sp->ship.lane_position) : 0.0,
      sp != nullptr ? sp->ship.target.target_lane : 0, s.current, static_cast<double>(s.section_tint[0]),
      static_cast<double>(s.section_tint[1]), static_cast<double>(s.section_tint[2]), song_digest_full(),
      song_digest_invariant(), static_cast<double>(g_damage_fx.records[0].level),
      sp != nullptr ? static_cast<double>(sp->assist) : 0.0, play_message_row());
  // snprintf returns the length it wanted, not what it wrote. With a size of 320 and a wanted
  // length of 350 this gives 319, the characters really present. The size must be at least 1.
  return n < 0 ? 0 : (static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1);
}

namespace {

// The first write or close of the trace that fails is reported, once, with
// the system's reason, and the trace stops there: a file that lost lines
// must not look whole.
void song_trace_failed(int error) {
  // A stream call can fail without setting errno, so 0 is replaced by EIO to keep the message from
  // naming success as the reason. The caller is the one that drops g_trace.
  std::fprintf(stderr, "zorvane: song: cannot write the trace file %s: %s\n", g_trace_name,
               std::strerror(error != 0 ? error : EIO));
  plat::run_output_failed("ZORVANE_SONG_TRACE", g_trace_name, error != 0 ? error : EIO);
}

}  // namespace

// Begins a run: it ends any trace still open, then resets the frame count, the song, evaluation
// and summary lines and the decided outcome. This happens before the setting is read, so a run
// without a trace starts fresh too.
void song_trace_open() {
  song_trace_close();
  g_trace_frames = 0;
  g_stored_line[0] = '\0';
  g_stored_evaluation[0] = '\0';
  g_stored_summary[0] = '\0';
  g_run_outcome = 0;
  const char* name = plat::setting("ZORVANE_SONG_TRACE");
  if (name == nullptr || name[0] == '\0') return;
  // Copied before the open, because song_trace_failed prints this name if fopen gives null.
  std::snprintf(g_trace_name, sizeof(g_trace_name), "%s", name);
  errno = 0;
  g_trace = std::fopen(name, "w");
  if (g_trace == nullptr) song_trace_failed(errno);
}

void song_trace_frame() {
  // Counted ahead of the null test, so the song line's frame count holds without a trace. The
  // first frame of a run is number 1.
  ++g_trace_frames;
  if (g_trace == nullptr) return;
  char line[320];
  song_trace_line(line, sizeof(line), g_trace_frames);
  errno = 0;
  // The stream is buffered, so a full disk may show only some frames after the line that did not
  // fit, or as late as the close.
  if (std::fprintf(g_trace, "%s\n", line) < 0) {
    song_trace_failed(errno);
    // Closed directly and not through song_trace_close, which would report a failure a second
    // time.
    std::fclose(g_trace);
    g_trace = nullptr;
  }
}

// Can be called at any time and repeatedly, since a null handle returns at once; opening, storing
// and printing all rely on that.
void song_trace_close() {
  if (g_trace == nullptr) return;
  errno = 0;
  // fclose writes out what is still buffered, so its result is the last chance to learn that the
  // final lines were lost. The stream is gone even when it fails, so the handle is cleared either
  // way.
  if (std::fclose(g_trace) != 0) song_trace_failed(errno);
  g_trace = nullptr;
}

// A decided outcome wins over the live one: with g_run_outcome at 2 and g_play.outcome back at 0,
// the line still says 2.
u32 song_line(char* out, u32 size) {
  return song_line_ended(out, size, g_run_outcome != 0 ? g_run_outcome : g_play.outcome);
}

// Gathers the first player's counts into locals that start at zero, then prints everything in one
// call, so a line made without a song play shows zeros for that player's fields.
u32 song_line_ended(char* out, u32 size, i32 outcome) {
  const SongPlayState& p = g_play;
  const SongPlay* sp = p.players > 0 ? p.song_plays : nullptr;
  const PlayInputRecord* in = sp != nullptr ? &sp->input : nullptr;
  u32 bad = 0;
  u32 overflowed = 0;
  u32 rewinds = 0;
  HitCounts hits{};
  RingCounts rings{};
  const SongPoolCounts pools = song_pool_counts(sp);
  u32 struck = 0, passed = 0, caught = 0, missed = 0, hurt = 0, outlasted = 0;
  u32 actors = 0, uncarried = 0, half_rows = 0, grid_cues = 0;
  if (sp != nullptr) {
    hits = play_hits_counts(&sp->hits);
    rings = play_rings_counts(&sp->rings);
    bad = sp->bad_shots.count;
    overflowed = sp->bad_shots.overflowed;
    rewinds = static_cast<u32>(sp->score.rewind_count);
    if (const ChartObjectPool* objects = stdmode_object_pool(sp->level_mode))
      stdmode_chart_objects_tally(objects, &struck, &passed);
    // level mode 3
    if (const Kind3Mode* k3 = kind3_of(sp->level_mode)) stdmode_chart_objects_tally(&k3->objects, &struck, &passed);
    // Each pool lookup is tested for null before its tally, so a mode that has no such pool leaves
    // the pair at 0/0 in the line.
    if (const LaneSpanPool* spans = stdmode_span_pool(sp->level_mode)) stdmode_spans_tally(spans, &hurt, &outlasted);
    // Level mode 1 owns its own spans and chart objects.
    if (const ChartObjectPool* objects = kind1_object_pool(sp->level_mode))
      stdmode_chart_objects_tally(objects, &struck, &passed);
    if (const LaneSpanPool* spans = kind1_span_pool(sp->level_mode)) stdmode_spans_tally(spans, &hurt, &outlasted);
    stdmode_beat_objects_tally(&sp->beats, &caught, &missed);
    if (const StandardLevelMode* m = stdmode_of(sp->level_mode)) {
      // The spare actor is included in actor_count but not reported: a count of 7 with a spare
      // prints 6.
      actors = static_cast<u32>(m->actor_count) - (m->spare_actor != nullptr ? 1u : 0u);
      uncarried = m->uncarried;
      half_rows = m->half_rows;
      grid_cues = m->grid_cues;
    }
  }
  // The opening's acts reached (digits, "-" when none ran) and the frame
  // it ended.
  char opening_acts[12];
  // The text function is given no size, so this array has to hold the longest text it can produce.
  credits_open_acts_text(&g_opening, opening_acts);
  // The format and the argument list must change together and in the same order. The first stem
  // toggle is not reported, so a toggle_count of 0 or 1 prints 0 and 3 prints 2. The normal field
  // value is 24 times the time scale, 24.00 at a scale of 1.
  const int n = std::snprintf(
      out, size,
      "zorvane: song: level %u, difficulty %u, %u frames, position %.3f, rate %.3f, score %d, health %u, bad shots "
      "%u (%u overflowed), hits %u/%u/%u, misses %u, ring ticks %u, ring fails %u, items %u/%u, targets %u/%u, objects %u/%u, spans %u/%u, beats %u/%u, actors %u (%u half-row), uncarried %u, grid cues %u, flights %u/%u, bursts %u, popups %u, beam frames %u, rewards %u, penalties %u, flights flown %u, rewinds %u, charges %u, stem toggles %u (%u refused), lane steps %d pressed %d repeated, step presses %d pad %d "
      "other, hud rows lit %u, flashes %u, housings drawn %u, meter draws %u, counter %u, indicators drawn %u, opening acts %s end %u rig %u records %u objects %u effects %u particles %u (drawn %u) trails %u (drawn %u) lights %u cameras %u title %u joke %u (lines %u, height %.0f, rests %.2f s, frozen %.2f s) burst skips %u field %.2f (normal %.2f) eased %u, advice %d, notice %d, tip %d, outcome %d, digests %08x %08x",
      p.level_index, p.difficulty, g_trace_frames, static_cast<double>(p.clock.position),
      static_cast<double>(p.clock.rate), sp != nullptr ? sp->score.score : 0, sp != nullptr ? sp->score.health : 0u,
      bad, overflowed, hits.rows[0], hits.rows[1], hits.rows[2], hits.misses, rings.ticks, rings.fails,
      pools.items_struck, pools.items_passed, pools.targets_struck, pools.targets_passed, struck, passed, hurt, outlasted, caught,
      missed, actors, half_rows, uncarried, grid_cues, sp != nullptr ? ship_flights_placed(&sp->flights) : 0u, sp != nullptr ? sp->flights.count : 0u,
      sp != nullptr ? sp->hit_fx.logged : 0u, sp != nullptr ? sp->popups.spawned : 0u, g_beam_frames, sp != nullptr ? sp->rewards.rewards_drawn : 0u, sp != nullptr ? sp->rewards.penalties_drawn : 0u,
      sp != nullptr ? sp->flights.counts.flown : 0u, rewinds, sp != nullptr ? sp->charges : 0u,
      g_song_music.toggle_count > 0 ? g_song_music.toggle_count - 1u : 0u,
      g_song_music.toggles_refused, in != nullptr ? in->pressed_steps : 0,
      in != nullptr ? in->repeat_steps : 0, in != nullptr ? in->pad_presses : 0, in != nullptr ? in->other_presses : 0,
      g_hud_counts.rows_lit, g_hud_counts.flashes, g_hud_counts.housings_drawn,
      g_hud_counts.icons + g_hud_counts.glows + g_hud_counts.beams + g_hud_counts.indicators,
      static_cast<u32>(p.play_counter), g_hud_counts.indicators, opening_acts, g_opening.end_frame, g_open_draw_stats.rig_draws,
      g_open_draw_stats.rig_records, g_open_draw_stats.objects, g_open_draw_stats.effects_live,
      g_open_draw_stats.particle_packets, g_open_draw_stats.particles_drawn, g_open_draw_stats.trail_packets,
      g_open_draw_stats.trails_drawn, g_open_draw_stats.light_frames, g_opening_play.camera_sets,
      g_open_text_stats.title_draws, g_open_text_stats.joke_draws, g_open_text_stats.joke_lines,
      static_cast<double>(g_open_text_stats.joke_height), static_cast<double>(g_opening.joke_rests),
      static_cast<double>(g_opening.joke_frozen), g_open_scene_stats.preset_skips,
      static_cast<double>(g_opening_play.field_forward), static_cast<double>(24.0f * p.time_scale),
      g_opening_play.field_sets,
      advice_text_row(g_advice.last_rule, p.controllers[0].guitar_device != 0), g_advice.notice_row, g_advice.tip_row,
      outcome, song_digest_full(), song_digest_invariant());
  if (n < 0) return 0;
  // Clamped to what the buffer holds, because the credits text below is appended at this offset.
  u32 length = static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1;
  // The closing credits' own counts, while they run.
  if (g_play.override_ == &g_credits_close.base && length + 1 < size) {
    const CreditsClose& c = g_credits_close;
    // Starts on the terminator of the first part and gets only the room that is left.
    const int m = std::snprintf(out + length, size - length,
                                ", credits phase %d at %.3f s, letters %u launched %u hits %u (%u refused), score %d, "
                                "finished %u, wraps %u, rendered %u",
                                c.phase, static_cast<double>(c.time), g_credits_letters.letter_count, c.launched,
                                c.hits, g_credits_letters.letters_refused, c.score, c.finished, c.wraps,
                                g_renderer.credits_frames);
    // The same clamp for the joined text: in a buffer of 1280, a length of 1200 plus 100 more
    // gives 1279.
    if (m > 0) length = length + static_cast<u32>(m) < size ? length + static_cast<u32>(m) : size - 1;
  }
  return length;
}

// Takes the score from a valid result if there is one, else from the live first player, else
// prints zeros. Without a valid result the medal and unlock read "none" and the three flags 0.
u32 evaluation_line(char* out, u32 size, i32 outcome, const RunResult* result) {
  const ScoreState* score = result != nullptr && result->valid != 0 ? &result->score
                            : g_play.song_plays != nullptr          ? &g_play.song_plays[0].score
                                                                    : nullptr;
  // A ratio, multiplied by 100 when printed: 0.875 appears as 87.5 %.
  const f32 accuracy = score != nullptr ? hud_stat_good_ratio(score) : 0.0f;
  char medal[12] = "none";
  char unlocked[12] = "none";
  u32 record = 0;
  u32 new_medal = 0;
  u32 first = 0;
  if (result != nullptr && result->valid != 0) {
    std::snprintf(medal, sizeof(medal), "%u", result->medal);
    // kNoUnlock is a marker and not a level number, so in that case the text stays "none".
    if (result->unlocked_level != kNoUnlock) std::snprintf(unlocked, sizeof(unlocked), "%u", result->unlocked_level);
    record = result->new_record;
    new_medal = result->new_medal;
    first = result->first_completion;
  }
  // The result history the advice reads, with this run's result.
  const ResultSummary history = g_play.song_plays != nullptr && g_play.players > 0
                                    ? g_play.song_plays[0].history
                                    : result_history_summary(g_result_history);
  // The run's frame-time statistics: the song frames counted, their mean
  // rate (each capped at 60, as the advice reads it) and the lowest rate.
  const FrameTimeStats& t = g_frame_time_stats;
  // With no frames counted both rates print as 0.0, which avoids a division by zero here and an
  // unfilled minimum below.
  const double mean = t.count != 0 ? t.sum_capped / static_cast<double>(t.count) : 0.0;
  const double lowest = t.count != 0 ? static_cast<double>(t.min_rate[0]) : 0.0;
  // Outcome 2 reads as finished and 1 as failed; every other value, 0 included, reads as not
  // ended.
  const int n = std::snprintf(out, size,
                              "zorvane: evaluation: %s, score %d, accuracy %.1f %%, medal %s, new record %u, new medal %u, "
                              "first completion %u, unlocked level %s, history %u (recent %.2f, slope %.3f), frame rates "
                              "%u (mean %.1f, lowest %.1f)",
                              outcome == 2 ? "finished" : outcome == 1 ? "failed" : "not ended",
                              score != nullptr ? score->score : 0, static_cast<double>(accuracy) * 100.0, medal, record,
                              new_medal, first, unlocked, history.count, static_cast<double>(history.recent_level),
                              static_cast<double>(history.slope), t.count, mean, lowest);
  return n < 0 ? 0 : (static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1);
}

// Opens the report file on the first call and returns the same stream from then on. The result may
// be stderr, so a caller must not close it.
FILE* run_report_stream() {
  if (!g_report_tried) {
    g_report_tried = true;
    const char* name = plat::setting("ZORVANE_REPORT");
    if (name != nullptr && name[0] != '\0') {
      std::snprintf(g_report_name, sizeof(g_report_name), "%s", name);
      errno = 0;
      g_report = std::fopen(name, "w");
      // A line at a time: a write that fails does so at its line, with
      // its reason.
      if (g_report != nullptr) std::setvbuf(g_report, nullptr, _IOLBF, 0);
      if (g_report == nullptr) {
        // Saved before the message is printed, because fprintf may change errno and the same
        // reason is passed on afterwards.
        const int error = errno != 0 ? errno : EIO;
        std::fprintf(stderr, "zorvane: report: cannot write %s (%s); the counters stay here\n", name,
                     std::strerror(error));
        plat::run_output_failed("ZORVANE_REPORT", name, error);
      }
    }
  }
  return g_report != nullptr ? g_report : stderr;
}

namespace {

// The report's writes are buffered: each batch of lines is flushed and
// checked, so a file that cannot take them is known at once (the run then
// fails, and its closing line on the terminal says why).
void run_report_check() {
  if (g_report == nullptr || g_report_failed) return;
  // The lines go out one at a time: errno holds the last one's reason.
  int error = errno;
  // Both tests are needed: a flush can succeed after an earlier line was lost, but the stream's
  // error flag stays set from that loss.
  if (std::fflush(g_report) == 0 && !std::ferror(g_report)) return;
  g_report_failed = true;
  // The reason is sought in order: the one left by the prints, then the one from the flush.
  if (error == 0) error = errno;
  // If neither gave a reason, one byte is written straight to the descriptor, past the stream's
  // buffer, so that the system states why it refuses.
  if (error == 0 && write(fileno(g_report), "\n", 1) < 0) error = errno;
  plat::run_output_failed("ZORVANE_REPORT", g_report_name, error);
}

}  // namespace

// Does nothing when the counters already go to standard error, as there is then no file to join.
void run_report_take_stderr() {
  FILE* report = run_report_stream();
  if (report == stderr) return;
  // Flushes the report before the join, so lines already printed to it lie ahead of what standard
  // error adds.
  run_report_check();
  // The stand-ins print their own counters at exit: standard error joins
  // the report file from here on, and the program's end checks it.
  plat::run_join_stderr(report, "ZORVANE_REPORT", g_report_name);
}

// Builds the line from three parts: what was played, how it ended, and the score with accuracy and
// medal. The closing credits take a path of their own and return early.
u32 summary_line(char* out, u32 size, i32 outcome, const RunResult* result) {
  const SongPlayState& p = g_play;
  const bool evaluated = result != nullptr && result->valid != 0;
  const ScoreState* score = evaluated ? &result->score : p.song_plays != nullptr ? &p.song_plays[0].score : nullptr;
  // Guards both the text rows and the kParScore lookup. Level index 2 at difficulty 1 reads rows
  // 27 and 340; an index out of range prints plain numbers and a score without its par.
  const bool level_known = p.level_index < kLevels && p.difficulty < kDifficulties;
  char what[160];
  // Tested before the level, so a credits run is not named after whatever level index is set.
  if ((p.run_flags & kRunCredits) != 0) {
    std::snprintf(what, sizeof(what), "the closing credits");
  } else if (level_known) {
    // Level titles are rows 25-34, difficulty names rows 339-344.
    std::snprintf(what, sizeof(what), "%s%s (level %u) at %s (difficulty %u), play mode %d",
                  g_tutorial != nullptr ? "the tutorial, " : "", text_string_get(25 + p.level_index), p.level_index,
                  text_string_get(339 + p.difficulty), p.difficulty, p.play_kind);
  } else {
    std::snprintf(what, sizeof(what), "level %u, difficulty %u", p.level_index, p.difficulty);
  }
  const char* ended = outcome == 2 ? "finished" : outcome == 1 ? "failed" : "stopped before its end";
  if ((p.run_flags & kRunCredits) != 0) {
    // The credits keep their own score: the letters shot down.
    const CreditsClose& c = g_credits_close;
    // The 100.0 makes this a floating-point division: 30 hits of 40 launched print 75.0. With none
    // launched it prints 0.0 and does not divide.
    const int n = std::snprintf(out, size, "zorvane: summary: %s: %s; score %d, accuracy %.1f %% (%u of %u letters hit)",
                                what, ended, c.score, c.launched != 0 ? 100.0 * c.hits / c.launched : 0.0, c.hits,
                                c.launched);
    return n < 0 ? 0 : (static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1);
  }
  // Stays empty when there is no score, and the line then goes straight from the outcome to the
  // accuracy.
  char scored[96] = "";
  if (score != nullptr && level_known && (p.run_flags & kRunCredits) == 0) {
    std::snprintf(scored, sizeof(scored), "; score %d (it counts down from the par of %d: lower is better)",
                  score->score, kParScore[p.level_index][p.difficulty]);
  } else if (score != nullptr) {
    std::snprintf(scored, sizeof(scored), "; score %d", score->score);
  }
  // Medals are rows 62 (none yet) to 67, by the medal's number.
  const u32 medal = evaluated && result->medal <= 5 ? result->medal : 0;
  const int n = std::snprintf(out, size, "zorvane: summary: %s: %s%s, accuracy %.1f %%, medal %s, %s", what, ended,
                              scored, score != nullptr ? static_cast<double>(hud_stat_good_ratio(score)) * 100.0 : 0.0,
                              evaluated && medal != 0 ? text_string_get(62 + medal) : "none",
                              evaluated && result->new_record != 0 ? "new record" : "no new record");
  return n < 0 ? 0 : (static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1);
}

// Formats the evaluation and summary now, while the result is at hand, and fixes the outcome that
// song_line reports later. The song line is left for the run's end because its counters still
// move.
void song_report_decided(i32 outcome, const RunResult* result) {
  g_run_outcome = outcome;
  evaluation_line(g_stored_evaluation, sizeof(g_stored_evaluation), outcome, result);
  summary_line(g_stored_summary, sizeof(g_stored_summary), outcome, result);
}

// Repeats the decided step with the final result, then takes the song and mode lines from g_play,
// so it must be called before that state is torn down or reused.
void song_report_store(i32 outcome, const RunResult* result) {
  song_report_decided(outcome, result);
  song_line_ended(g_stored_line, sizeof(g_stored_line), outcome);
  song_mode_line_store();
  song_trace_close();
}

void song_report_print(FILE* to) {
  // No stored song line means the run was not closed by song_report_store. The lines are then made
  // from the live state if a song is loaded, and otherwise nothing is printed.
  if (g_stored_line[0] == '\0') {
    if ((g_play.direction_flags & kDirLoaded) == 0) return;
    song_line(g_stored_line, sizeof(g_stored_line));
    // A run that failed and then sat on the failure screens until the
    // frames ran out was judged all the same: its evaluation is printed.
    if (g_stored_evaluation[0] == '\0' && g_play.outcome != 0) {
      evaluation_line(g_stored_evaluation, sizeof(g_stored_evaluation), g_play.outcome, nullptr);
    }
    // A summary kept by song_report_decided is not rebuilt: no result is available here, so a new
    // one would lose the medal and the record.
    if (g_stored_summary[0] == '\0') summary_line(g_stored_summary, sizeof(g_stored_summary), g_play.outcome, nullptr);
    song_mode_line_store();
    song_trace_close();
  }
  // The player's summary comes first and stays on the terminal; the
  // counters follow it, where the report goes.
  std::fprintf(stderr, "%s\n", g_stored_summary);
  // Flushed so that the summary is out before the counters, which may go to another stream.
  std::fflush(stderr);
  // Cleared so that an old error is not taken for the reason if run_report_check finds these lines
  // were not written.
  errno = 0;
  std::fprintf(to, "%s\n", g_stored_line);
  char mode1[512];  // level mode 1's line with the creature's counts
  if (kind1_mode_line(mode1, sizeof(mode1)) > 0) std::fprintf(to, "%s\n", mode1);
  if (g_stored_mode_line[0] != '\0') std::fprintf(to, "zorvane: %s\n", g_stored_mode_line);
  if (g_stored_evaluation[0] != '\0') std::fprintf(to, "%s\n", g_stored_evaluation);
  char autopilot[256];
  autopilot_line(autopilot, sizeof(autopilot));
  std::fprintf(to, "%s\n", autopilot);
  // the tutorial
  if (g_tutor_counts.runs != 0) {
    char tutorial[384];
    tutor_line(tutorial, sizeof(tutorial));
    std::fprintf(to, "%s\n", tutorial);
  }
  // level mode 3
  if (g_kind3_counts.begun != 0) {
    char mode3[640];
    kind3_line(mode3, sizeof(mode3));
    std::fprintf(to, "%s\n", mode3);
    // Cleared once printed, so a later report does not repeat this mode's line unless the mode has
    // begun again.
    g_kind3_counts.begun = 0;
  }
  // the level modes' emitter lists, when they queued anything
  char effects[320];
  if (mode_effects_line(effects, sizeof(effects)) > 0) {
    std::fprintf(to, "%s\n", effects);
    mode_effects_clear();
  }
  // Emptying the buffers marks the run as printed, so a later call does not write the same stored
  // lines again.
  g_stored_line[0] = '\0';
  g_stored_evaluation[0] = '\0';
  g_stored_summary[0] = '\0';
  g_stored_mode_line[0] = '\0';
  // Only the report file is checked; counters sent to standard error pass without it.
  if (to == g_report) run_report_check();
}
