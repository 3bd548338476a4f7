/*
 * Connects the ship code to song play by filling one table of function pointers, `g_ship_host`,
 * mostly with thin adapters over `g_play`, `g_play_view` and the `SongPlay` passed in. The
 * adapters read the current state on each call and keep no copies, so the install is needed once,
 * before the ship code calls through the table. Apart from that, the packet functions remember
 * which arena bytes each user's packets took in a frame, so that a later report of a drawn packet
 * can be credited to its user. A packet has to be queued here before its report can match.
 */
#include "game/play/colour_sections.h"
#include "game/play/play_ship_host.h"

#include <cmath>

#include "game/common/colours.h"
#include "game/common/game_math.h"
#include "engine/core/frame_globals.h"
#include "game/play/chart_renders.h"
#include "game/play/game_module.h"
#include "engine/fx/packet_ranges.h"
#include "game/play/play_services.h"
#include "game/play/lane_input.h"
#include "game/play/play_timeline.h"
#include "game/play/play_view.h"
#include "game/play/play_visuals.h"
#include "game/play/pool_draws.h"
#include "game/play/score.h"
#include "game/play/ship_catalogue.h"
#include "game/play/song_play.h"
#include "game/progress/play_progress.h"
#include "game/ship/event_targets.h"
#include "game/ship/ship_draw.h"
#include "game/ship/ship_host.h"

namespace {

// One set of ranges for each preset user, indexed by the user number. Adding and reporting both
// pass the frame counter, which ties a range to its frame.
PacketDrawRanges<kShipPacketRanges> g_ship_packet_ranges[kShipPresetUsers] = {};

f32 song_position() { return g_play.clock.position; }
f32 previous_position() { return g_play.clock.last_position; }
f32 effective_frame_time() { return g_play.clock.effective_frame_time; }
f32 steps_per_second() { return g_play.steps_per_second; }
f32 seconds_per_step() { return g_play.seconds_per_step; }
u32 lane_count() { return g_play.lane_count; }
bool backwards() { return (g_play.direction_flags & kDirBackNow) != 0; }
f32 play_start_position() { return g_play.clock.checkpoint_time * g_play.steps_per_second; }
f32 flash() { return 0.0f; }
// Bands 0 to 3 are read from the clock; a higher number gives 0 and does not index the array.
f32 spectrum_band(u32 band) { return band < 4 ? g_play.clock.spectrum[band] : 0.0f; }
const PlayChart* chart() { return &g_play.chart; }
// Null while no chart record is set, even though chart() still returns an address then.
const SegmentTable* segments() { return g_play.chart_record != nullptr ? g_play.chart_record->segments : nullptr; }
// The played level's environment entry: its scene attachments are the
// level's effect entries.
const LevelEffectSet* effect_set() {
  // The root object's own number wins over `level_index`, which serves only while there is no
  // root. A number at or past `level_count` gives null, not a neighbouring entry.
  const u32 i = g_play.level_root != nullptr ? g_play.level_root->number : g_play.level_index;
  return i < g_game_roots.level_count ? &g_game_roots.levels[i].scene : nullptr;
}
f32 song_rate() { return g_play.clock.rate; }
// A view aspect of zero or less falls back to 16:9, about 1.78, so aspect_factor works from a
// positive ratio as well.
f32 display_aspect() { return g_play_view.aspect > 0.0f ? g_play_view.aspect : 16.0f / 9.0f; }
f32 aspect_factor() { return game_aspect_factor(display_aspect(), g_play.players > 0 ? g_play.players : 1, 1.0f); }
u8 lane_input_setting() { return g_lane_input_setting; }
bool direct_lane_option() { return save_direct_lane(0); }
bool rewinding(const SongPlay* sp) { return (sp->rewind_flags & kRewindOn) != 0; }
u32 player_index(const SongPlay* sp) { return sp->player; }
void lane_input_step(SongPlay* sp, ShipLaneTarget* target, ShipRepeatState* repeat) {
  game_lane_input_step(&sp->input, target, repeat);
}
f32 last_hit_time(SongPlay* sp, f32 t) { return play_hits_last_hit_time(&sp->hits, t); }
f32 ring_pulse_time(SongPlay* sp, f32 t) { return play_rings_last_tick_time(&sp->rings, t); }
bool hits_add(SongPlay* sp, i32 lane, f32 step, bool reward) { return play_hits_add(&sp->hits, lane, step, reward); }
// An index at or past the current count is ignored, so an outdated index cannot write beyond the
// entries in use.
void hits_set_display(SongPlay* sp, u32 index, f32 value) {
  if (index < sp->hits.count) sp->hits.entries[index].display = value;
}
bool rings_add(SongPlay* sp, f32 start, f32 end, i32 lane, u32 flight) {
  return play_rings_add(&sp->rings, start, end, lane, flight);
}
// rings_add passes `flight` on unchanged, so both sides must use the same number for "no flight".
// If the two constants drift apart, the build stops here.
static_assert(kRingNone == kShipNoFlight);
FlightTable* flights_of(SongPlay* sp) { return &sp->flights; }
void timeline_init(SongPlay* sp, u32 capacity) { play_timeline_init(&sp->timeline, 0, g_play.steps_per_second, capacity); }
void timeline_sort(SongPlay* sp) { play_timeline_sort(&sp->timeline); }
PlayerShip* ship_of(SongPlay* sp) { return sp != nullptr ? &sp->ship : nullptr; }
// The scoring call takes two times; the ship's single `time` fills both.
void apply_score(SongPlay* sp, ScoreStamp* stamp, u32 row, i32 lane, const f32* position3, f32 time) {
  play_apply_score_event(sp, stamp, row, lane, position3, time, time);
}
void retire_object(SongPlay* sp, ScoredEvent* object) { play_retire_event_object(sp, object); }
void cue_now(SongPlay* sp, u32 cue, const f32* position3) {
  play_timeline_play_cue_now(&sp->timeline, position3, cue, 1.0f, 255);
}
bool push_cue(SongPlay* sp, u32 cue, const f32* position3, f32 start, u8 variation) {
  // A null position selects the plain cue call, which takes no place in the field. Start, cue and
  // variation are the same on both paths.
  if (position3 == nullptr) return play_timeline_push_cue(&sp->timeline, cue, start, 0, 255, variation);
  return play_timeline_push_cue_at_pos(&sp->timeline, cue, position3, start, 1.0f, 255, variation);
}
bool push_cue_ending(SongPlay* sp, u32 cue, const f32* position3, f32 end) {
  return play_timeline_push_cue_ending_at(&sp->timeline, cue, position3, end, 1.0f);
}
f32 cue_seconds(u32 cue, u8 variation) { return play_timeline_cue_seconds(cue, variation); }
// A burst at a lane's layout point at a depth in chart steps.
void hit_fx_add(SongPlay* sp, f32 lane, f32 depth, f32 time) {
  const PlayView& v = g_play_view;
  // Maps a depth in steps onto the view's length, with 4 extra steps at the near end. With a near
  // extent of 4 and a far extent of 24, depth 8 gives (4 + 8 + 4) / (4 + 24 + 4) = 0.5. Depth
  // equal to the far extent gives 1, and depth -8 gives 0. Nothing is clamped here, so depths
  // outside that span give fractions outside 0 to 1.
  const f32 fraction = (v.near_extent + depth + 4.0f) / (v.near_extent + v.far_extent + 4.0f);
  play_hit_fx_add(&sp->hit_fx, lane, fraction, time, 0);
}
// Null is accepted here and in set_target_pool: reading gives no pool, and setting does nothing.
EventTargetPool* target_pool(SongPlay* sp) { return sp != nullptr ? sp->targets : nullptr; }
void set_target_pool(SongPlay* sp, EventTargetPool* pool) {
  if (sp != nullptr) sp->targets = pool;
}
// Only the low word of the modifiers; the mirror queries below read the high word.
u32 modifier_word() { return g_play.modifiers.low; }
u32 difficulty() { return g_play.difficulty; }
// The same choice of number as in effect_set, so both speak of the same level. Change them
// together.
u32 level_number() { return g_play.level_root != nullptr ? g_play.level_root->number : g_play.level_index; }
u8 play_flags() { return g_play.play_flags; }
bool option_enabled(u32 bit) { return game_option_enabled(bit); }
f32 visual_position() { return play_visual_song_position(); }
ShipFieldGeometry field_geometry() {
  const PlayView& v = g_play_view;
  return ShipFieldGeometry{v.depth_scale, v.view_depth, v.lane_width};
}
// The running special event: full strength from its start to its end.
ShipSpecialWindow special_window() {
  const SpecialEntry* e = g_play.special.running;
  const f32 x = g_play.clock.position;
  // The window is tested in steps but returned in seconds, and it includes its start but not its
  // end. For an event from step 64 to 96 at 0.125 seconds per step, position 64 gives strength 1
  // from 8 to 12 seconds, while position 96 gives all zeros, as does having no running event.
  if (e == nullptr || x < e->start || x >= e->end) return ShipSpecialWindow{0.0f, 0.0f, 0.0f};
  return ShipSpecialWindow{1.0f, e->start * g_play.seconds_per_step, e->end * g_play.seconds_per_step};
}
u32 lane_colour(u32 slot, u32 lane) {
  // The assist is fetched on each call, so a changed setting shows at the next colour asked for.
  // The local copy gives the remap an address to read.
  LaneColourAssist a = play_colour_assist();
  return lane_colour_remap(slot, lane, &a);
}
// The run's mirror nibble (high nibble 0 of the modifier word).
bool lane_mirror() { return modifier_nibble(g_play.modifiers.high, 0) != 0; }
// A count of zero is reported as one, the same floor that aspect_factor uses, so callers can
// divide by it.
u32 players() { return g_play.players > 0 ? g_play.players : 1; }
// Level mode 2.
bool chart_mirrored() { return modifier_nibble(g_play.modifiers.high, 0) != 0; }

}  // namespace

void play_ship_packet_queued(u32 user, const u8* from, const u8* to) {
  // The bounds test has to stay first: `user` indexes the array, and the short circuit keeps a
  // number that is too large from reaching it. Either failure only raises `untracked`; nothing is
  // returned to the caller.
  if (user >= kShipPresetUsers || !g_ship_packet_ranges[user].add(from, to, g_frame.frame_counter)) {
    ++g_ship_draw_counts.untracked;
  }
}

void play_ship_packet_drawn(const EmitPacketNode* packet) {
  for (u32 u = 0; u < kShipPresetUsers; ++u) {
    // The first user whose ranges claim the packet gets the count and ends the search, so one
    // report raises at most one counter. A packet that no user claims, such as another effect's,
    // is not counted at all.
    if (g_ship_packet_ranges[u].report(packet, g_frame.frame_counter)) {
      ++g_ship_draw_counts.drawn[u];
      return;
    }
  }
}

void play_ship_host_install() {
  // The whole table is replaced in one assignment, so an entry not named here goes back to its
  // default and whatever was installed earlier is lost. For that reason the entries filled in
  // separately must come after this statement.
  g_ship_host = ShipHostOps{.song_position = song_position,
                            .previous_position = previous_position,
                            .effective_frame_time = effective_frame_time,
                            .steps_per_second = steps_per_second,
                            .seconds_per_step = seconds_per_step,
                            .lane_count = lane_count,
                            .backwards = backwards,
                            .run_back = play_run_back,
                            .play_start_position = play_start_position,
                            .flash = flash,
                            .spectrum_band = spectrum_band,
                            .chart = chart,
                            .segments = segments,
                            .effect_set = effect_set,
                            .lane_input_setting = lane_input_setting,
                            .direct_lane_option = direct_lane_option,
                            .rewinding = rewinding,
                            .player_index = player_index,
                            .lane_input_step = lane_input_step,
                            .last_hit_time = last_hit_time,
                            .ring_pulse_time = ring_pulse_time,
                            .targets_steer_ship = stdmode_targets_steer_ship,
                            .lane_after_steer = ship_lane_after_steer,
                            .hits_add = hits_add,
                            .hits_set_display = hits_set_display,
                            .rings_add = rings_add,
                            .flights = flights_of,
                            .timeline_init = timeline_init,
                            .timeline_sort = timeline_sort,
                            .ship = ship_of,
                            .apply_score = apply_score,
                            .retire_object = retire_object,
                            .cue_now = cue_now,
                            .push_cue = push_cue,
                            .push_cue_ending = push_cue_ending,
                            .cue_seconds = cue_seconds,
                            .hit_fx_add = hit_fx_add,
                            .target_pool = target_pool,
                            .set_target_pool = set_target_pool,
                            .modifier_word = modifier_word,
                            .difficulty = difficulty,
                            .level_number = level_number,
                            .play_flags = play_flags,
                            .option_enabled = option_enabled,
                            .visual_position = visual_position,
                            .field_geometry = field_geometry,
                            .special_window = special_window,
                            .lane_colour = lane_colour,
                            .lane_mirror = lane_mirror,
                            .draw_item_dome = play_pool_draw_item_dome,
                            .draw_item_fx = play_pool_draw_item_fx,
                            .queue_quad_item = play_pool_queue_batch_item,
                            .pass_state = play_pool_pass_state,
                            .draw_target_trail = play_pool_draw_target_trail,
                            .draw_target_model = play_pool_draw_target_model,
                            .draw_lane_glow = play_pool_draw_lane_glow,
                            .song_rate = song_rate,
                            .display_aspect = display_aspect,
                            .aspect_factor = aspect_factor,
                            .span_beam_draw = game_span_beam_draw,
                            .players = players,
                            .ship_model = game_ship_current_model,
                            .chart_mirrored = chart_mirrored,
                            // level mode 3
                            .steps_per_beat = [] { return g_play.steps_per_beat; },
                            // level mode 1's creature
                            .pick_field_point = game_pick_field_point,
                            .song_seconds = [] { return g_play.song_length; }};
  // The tutorial writes its own entries straight into the table. Run before the assignment above,
  // it would have them wiped.
  play_tutor_host_fill(&g_ship_host);
  // Level mode 2's arms.
  g_ship_host.sound_timeline = [](SongPlay* sp) -> void* { return sp != nullptr ? &sp->timeline : nullptr; };
  // Through this entry the ship code announces each packet's bytes, which play_ship_packet_drawn
  // later searches; without it the drawn counts would stay at zero.
  g_ship_host.packet_queued = play_ship_packet_queued;
}

