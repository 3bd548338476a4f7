// The closing credits sequence: its phases, clock, sound and scoring, and
// the slots of song play's override table it fills.
#include "game/play/credits_close.h"

#include <cmath>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/audio/stems.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/timer.h"
#include "engine/fx/fx_pools.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "game/common/texture_slots.h"
#include "game/modes/template_shells.h"
#include "game/play/colour_sections.h"
#include "game/play/play_frame_parts.h"
#include "game/play/play_view.h"
#include "game/play/ship_catalogue.h"
#include "game/play/song_tables.h"
#include "game/screens/hud_lists.h"
#include "game/screens/hud_panel_widgets.h"
#include "game/screens/hud_panels.h"
#include "game/screens/hud_world.h"
#include "game/screens/song_screen_services.h"
#include "game/ship/pose_history.h"
#include "platform/common/calllog.h"

CreditsClose g_credits_close = {};
CreditsDrawLog g_credits_draw_log = {};

namespace {

// The gains are kept as natural logarithms and turned into linear factors at start-up:
// exp(-1.03616329) is about 0.355, or -9 dB.
const CreditsGains kGains = {std::exp(kCreditsTrackReferenceLog), std::exp(-0.0506568737f), std::exp(-1.03616329f),
                             std::exp(-0.37422600f)};

// A time far outside any song. It marks letters not hit yet, and its negative serves as the last
// position before the clock has moved.
constexpr f32 kNever = 1e30f;
constexpr i32 kShipLane = 2;
constexpr u32 kCreditsLanes = 5;
constexpr u32 kGlowColour = 0xFF3BFFFFu;
// The glow's words, as the field's other glow sprites draw: triangles
// added (ONE + ONE, colour only), depth tested; the procedural family's
// sprite program over the soft glow texture.
constexpr u32 kGlowStateA = D3DPT_TRIANGLELIST | gfx_state_word(1, 1, 0, kWordColourOnlyAlpha | kWordDepthLessEqual);
constexpr u32 kGlowStateB = 0x41C8000u + kGlowTextureSlot;
// The rewind's clock counts down to 0, so this bound puts the glow in its last half second.
constexpr f32 kGlowUntil = 0.5f;
// The credits track's option bit (the cue layer keeps it on the instance);
// its reversed rendering adds the alternate sound's bit.
constexpr u8 kTrackOptions = 0x08;
constexpr u8 kTrackReversed = kTrackOptions | kCueAlternate;
constexpr u32 kHistorySeed = 1;

// Null while there is no first player. The steps below test for that, and the setup hands the null
// on to the pose history's ship.
SongPlay* player() { return g_play.players > 0 && g_play.song_plays != nullptr ? &g_play.song_plays[0] : nullptr; }

f32 mean_frame() { return g_frame_timer.filtered; }

void log_draw(char c) {
  CreditsDrawLog& l = g_credits_draw_log;
  // One byte stays reserved for the terminator, so the log is a valid string after each letter;
  // letters that no longer fit are dropped.
  if (l.length + 1 < sizeof(l.order)) {
    l.order[l.length++] = c;
    l.order[l.length] = 0;
  }
}

void set_music_rates(f32 r) {
  cue_group_set_rate(0, r);
  cue_group_set_rate(2, r);
}

// The song's loudness reference.
f32 loudness() { return g_play.envelope_gain; }

// Play length of a cue row in a rendering.
f32 row_length(u32 row, u8 flags, u32 seed) {
  // A missing table, a row out of range or a row without a cue gives length 0, which callers treat
  // as a number and not as a failure. The seed must match the one the cue is played with, or the
  // length may belong to another variation.
  if (g_cues.bindings == nullptr || row >= kCueBindingRows) return 0.0f;
  const i32 cue = g_cues.bindings[row].cue;
  if (cue < 0) return 0.0f;
  return cue_resolve_variation(seed, cue, flags, 255).length;
}

void empty_pools() {
  CreditsLetters& g = g_credits_letters;
  for (u32 i = 0; i < g.glyph_count; ++i) {
    // An instance nobody re-arms is gone after two ageings.
    for (u32 k = 0; k < 3 && g.pools[i].live > 0; ++k) fx_pool_age(&g.pools[i]);
  }
  // The letters' effect values refer to instances in the pools just emptied, so they are cleared
  // along with them.
  for (u32 n = 0; n < g.letter_count; ++n) g.letters[n].effect = 0;
}

// Starts the reversed rendering at the point that matches the clock. With a track of 200 s and a
// clock at 50 s it starts 150 s in, as the reversed sound has 50 s left there. c.time must
// therefore be set before the call. A clock beyond the track's length starts at 0.
void track_reversed() {
  CreditsClose& c = g_credits_close;
  if (c.music != 0 && cue_instance(c.music) != nullptr) cue_stop_handle(c.music);
  const f32 length = row_length(kCreditsTrackRow, kTrackReversed, 1);
  f32 start = length - c.time;
  if (start < 0.0f) start = 0.0f;
  c.music = cue_play_row(CueParams{kTrackReversed, 255, start, 1}, kCreditsTrackRow);
  ++c.track_starts;
}

// Cleared lists; the second one starts again from its mark.
void timeline_lists_clear() {
  SoundTimeline& t = g_credits_close.timeline;
  play_timeline_clear(&t);
  t.load.count = 0;
}

// Puts the ship where the history has it at the clock's time. The phases that run backwards or
// stand still use this instead of recording new poses.
void pose_ship() { game_pose_history_restore(g_credits_close.time, kCreditsLanes); }

PoseHistoryInput history_input() {
  PoseHistoryInput in{};
  SongPlay* sp = player();
  in.fire_pressed = sp != nullptr && game_fire_pressed(&sp->input);
  in.fire_held = sp != nullptr && game_fire_held(&sp->input);
  in.speed = 1.0f;
  in.view_limit = g_play_view.view_limit;
  in.lanes = kCreditsLanes;
  in.seconds_since_hit = kNever;
  return in;
}

// Takes the playfield over from the song: the stems stop, the lanes become five and the view gets
// its own extents. It runs once the song is no longer to be heard, so a resumed song reaches it at
// the end of the run-on and not at setup.
void preparation() {
  SongPlayState& p = g_play;
  p.play_flags &= static_cast<u8>(~kPlayRunBack);
  p.direction_flags &= static_cast<u8>(~kDirWaiting);
  p.run_flags |= kRunKeepMusic;
  p.lane_count = kCreditsLanes;
  // One part in lanes + 1: five lanes give 1/6. It must change together with kCreditsLanes.
  p.lane_fraction = 1.0f / 6.0f;
  music_stop_stems(&g_song_music.stems);
  p.time_scale = 1.0f;
  p.clock.last_position = -kNever;
  p.clock.last_backward_position = -kNever;
  // A challenge keeps the speed factor it has set; otherwise the credits run at normal speed.
  if (p.challenge == nullptr) p.k = 1.0f;
  g_play_view.far_extent = 33.0f;
  g_play_view.near_extent = -1.0f;
  game_setup_view_projection();
}

void enter_rewind() {
  CreditsClose& c = g_credits_close;
  c.phase = kCreditsRewind;
  c.time = kCreditsRewindStart;
  c.speed = -1.0f;
  if (SongPlay* sp = player()) play_restart(sp);
  track_reversed();
  // Dividing by the reference makes the volume 1 for a song whose envelope gain equals it, so the
  // track follows the loudness of the song it replaces.
  if (c.music != 0) cue_set_volume(c.music, loudness() / kGains.reference);
}

void enter_message() {
  CreditsClose& c = g_credits_close;
  c.phase = kCreditsMessage;
  c.time = 0.0f;
  c.speed = 0.0f;
  MessageSlot* m = message_slot(0, 0);
  if (m == nullptr) return;
  m->pending.kind = 2;
  m->pending.button = kCreditsMessageButton;
  // Bit 4 is added while the colour sections are on.
  m->pending.argument1 = static_cast<u8>(1u | (game_option_bit5_clear() ? 4u : 0u));
  m->pending.argument2 = 0;
  m->pending.extra = 0;
  hud_text_value_row(&m->pending.value, kCreditsMessageBody);
  m->answered = 0;
}

// The speed is left to the caller. After the message it is 0, so step_credits eases the roll in;
// setup and restart set it to 1 and start at full speed.
void enter_credits() {
  CreditsClose& c = g_credits_close;
  c.time = 0.0f;
  c.phase = kCreditsRolling;
  c.music = cue_play_row(CueParams{kTrackOptions, 255, 0.0f, 0}, kCreditsTrackRow);
  ++c.track_starts;
  if (c.music != 0) cue_set_volume(c.music, loudness() / kGains.reference);
}

// The song plays on while the fade grows by one per second from the mark. Whichever comes first,
// the song's end or the limit, starts the rewind. That path returns before the fade is updated, so
// the rewind fades down from the last value.
void step_run_on(f32 dt) {
  CreditsClose& c = g_credits_close;
  c.time += dt;
  if (c.time >= g_play.song_length || c.time - c.mark >= kCreditsRunOnLimit) {
    preparation();
    enter_rewind();
    return;
  }
  c.fade = c.time - c.mark;
}

void step_rewind(f32 dt) {
  CreditsClose& c = g_credits_close;
  c.fade = std::fmax(0.0f, c.fade - dt);
  f32 v = c.speed;
  if (c.time < kCreditsEaseFrom) v += dt;
  // Speeds are negative here, and adding dt brings them towards 0. The minimum stops the easing at
  // the slowest allowed rewind, so the clock still reaches 0 and the message.
  v = std::fmin(v, kCreditsSlowestRewind);
  const f32 t = c.time + dt * v;
  const f32 length = row_length(kCreditsRewindCue, kCueAlternate, 1);
  // True in the one frame where the clock crosses the cue's length, so the sound starts once, with
  // about its own length left on the clock. Comparing the old and new times keeps a long frame
  // from skipping it.
  if (c.time > length && t <= length) {
    c.rewind_sound = cue_play_row(CueParams{kCueAlternate, 255, 0.0f, 1}, kCreditsRewindCue);
    ++c.rewind_starts;
    if (c.rewind_sound != 0) cue_set_row_volume(c.rewind_sound, kCreditsRewindCue, kGains.rewind);
  }
  c.speed = v;
  c.time = t;
  // The sound groups take a positive rate although the clock runs backwards: a speed of -0.4 plays
  // at 0.4.
  set_music_rates(-v);
  pose_ship();
  if (t <= 0.0f) enter_message();
}

void step_message() {
  pose_ship();
  if (!hud_message_answered(0, 0)) return;
  hud_message_withdraw(0, 0);
  // The rate goes to 0 before the track starts because the speed is still 0; both then rise
  // together in step_credits.
  set_music_rates(0.0f);
  enter_credits();
}

void step_credits(f32 dt) {
  CreditsClose& c = g_credits_close;
  // The speed rises by dt up to 1, so a start from rest takes one second of scaled time.
  c.speed = std::fmin(c.speed + dt, 1.0f);
  c.time += dt * c.speed;
  // dt already contains the speed factor k, so the music rate needs it as well, or the track would
  // drift from the clock.
  set_music_rates(g_play.k * c.speed);
  // The distance the clock really moved this frame. The fade and the letters use it, so they slow
  // down with the clock during the ease-in.
  const f32 d = dt * c.speed;
  c.fade = std::fmax(0.0f, c.fade - d);
  credits_letters_step(c.time, d, false);
  // The ship takes no steering while the roll is easing in, or when there is no player to steer
  // it.
  const bool no_input = c.time < kCreditsEaseFrom || g_rewind_history.ship.song_play == nullptr;
  game_pose_history_update(c.time, no_input, false, history_input());
  HudPanelHeader& roll = g_hud_panels.credits.panel.header;
  // The test on wanted opens the roll once and not in each frame of its time window; past the
  // window's end the flag is cleared again below.
  if (c.time >= kCreditsLineFrom && c.time < kCreditsLineTo && roll.wanted == 0) {
    hud_credits_open(true);
    ++c.roll_opens;
  }
  if (c.time >= kCreditsLineTo) roll.wanted = 0;
  if (c.time >= kCreditsEnd) c.finished = kCreditsFinished;
  c.audio_time = c.time + play_audio_offset() * c.timeline.rate;
  play_timeline_update(&c.timeline, false, c.time);
}

// Plays the recorded credits backwards in a loop. When the clock reaches 0 it jumps back to
// loop_time, and the history, letters, pools, time line and track are put back to the state they
// need for another pass.
void step_reverse(f32 dt) {
  CreditsClose& c = g_credits_close;
  CreditsLetters& g = g_credits_letters;
  c.time -= dt;
  if (c.time <= 0.0f) {
    c.time = c.loop_time;
    RewindHistory& h = g_rewind_history;
    // In this phase mark holds the history's sample count from when the reverse began, not a time
    // as in the run-on.
    const u32 samples = static_cast<u32>(c.mark);
    h.sample_count = samples < h.capacity ? samples : h.capacity;
    h.marker_count = c.saved_markers < h.capacity ? c.saved_markers : h.capacity;
    h.marker_cursor = h.marker_count;
    for (u32 n = 0; n < g.letter_count; ++n) {
      CreditLetter& l = g.letters[n];
      // Backward playback begins at a letter's last key.
      l.key_index = static_cast<u8>(l.key_count - 1);
      l.effect = 0;
    }
    empty_pools();
    c.replayed = 1;
    play_timeline_relink(&c.timeline);
    // Must follow the clock's jump to loop_time, since the track's start is worked out from
    // c.time.
    track_reversed();
    ++c.wraps;
  }
  c.audio_time = c.time + play_audio_offset() * c.timeline.rate;
  play_timeline_update(&c.timeline, true, c.time);
  credits_letters_step(c.time, -dt, true);
  pose_ship();
}

// ---- Slots ---------------------------------------------------------------------------------------

void slot_update(PlayModeOverride*) {
  CreditsClose& c = g_credits_close;
  if (SongPlay* sp = player()) {
    // The flags and the score are written again each frame, so whatever else changes the player's
    // score between updates does not last.
    sp->mode_flags |= 0x18u;
    sp->score.score = c.score;
  }
  const f32 dt = g_play.k * mean_frame();
  switch (c.phase) {
    case kCreditsRunOn:
      step_run_on(dt);
      break;
    case kCreditsRewind:
      step_rewind(dt);
      break;
    case kCreditsMessage:
      step_message();
      break;
    case kCreditsRolling:
      step_credits(dt);
      break;
    case kCreditsReverse:
      step_reverse(dt);
      break;
    default:
      break;
  }
  CreditsLetters& g = g_credits_letters;
  // The pools age here, after the phase's step and in all phases, so shatter pieces go on moving
  // whichever way the clock runs.
  for (u32 i = 0; i < g.glyph_count; ++i) fx_pool_age(&g.pools[i]);
  if (SongPlay* sp = player()) {
    sp->score.statistics[8] = static_cast<i32>(c.hits);
    // Letters launched but not hit, which includes those still in flight.
    sp->score.statistics[9] = static_cast<i32>(c.launched - c.hits);
  }
}

void slot_restart(PlayModeOverride*, bool) { credits_close_restart(); }

void draw_ship() {
  ++g_credits_close.ship_draws;
  log_draw('S');
  ShipDrawInputs in{};
  in.model = game_ship_current_model();
  // All three times come from the credits' own clock, since the song's clock does not follow the
  // rewind, the message or the reverse.
  in.song_seconds = g_credits_close.time;
  in.song_position = g_credits_close.time;
  in.visual_position = g_credits_close.time;
  in.beat_length = 4.0f;
  in.lanes = kCreditsLanes;
  in.lane_colour = static_cast<u32>(kShipLane);
  in.high_detail = true;
  in.beat_line = true;
  game_pose_history_draw_markers(in, 1.0f);
}

void draw_pools() {
  log_draw('P');
  CreditsLetters& g = g_credits_letters;
  for (u32 i = 0; i < g.glyph_count; ++i) fx_pool_draw(&g.pools[i], nullptr);
}

void draw_letters() {
  log_draw('L');
  credits_letters_draw();
}

void draw_fade(f32 x) {
  log_draw('F');
  game_draw_fade_overlay(x);
}

void draw_glow() {
  CreditsClose& c = g_credits_close;
  log_draw('G');
  const Vec4 p = rend_layout_to_screen(0, Vec4{0.0f, 0.0f, 0.0f, 0.0f}, Vec4{2.0f, 2.0f, 0.0f, 0.0f});
  // The size shrinks with the clock: at a far extent of 33 it is 33 at 0.5 s, 16.5 at 0.25 s and 0
  // at the end of the rewind.
  const f32 size = std::fmax(g_play_view.far_extent, g_play_view.near_extent + 4.0f) * (c.time / kGlowUntil);
  if (rend_push_draw_cmd_sized(kGlowColour, Vec4{p.x, p.y, 0.0f, 1.0f}, size, rend_layer(1), 0, kGlowStateA, kGlowStateB,
                               0.0f) != nullptr) {
    ++c.glow_draws;
  }
}

// The reverse loop darkens towards each wrap and lightens after it.
void draw_reverse_fade() {
  CreditsClose& c = g_credits_close;
  if (!(c.speed < 0.0f)) return;
  // Seconds left until the wrap. At 1.15 s the overlay is 0, at 0.65 s it is 0.5, and from 0.15 s
  // down it stays at 1, which covers the jump.
  f32 e = c.time / -c.speed;
  if (e >= 1.15f) {
    if (c.replayed == 0) return;
    // Now the seconds since the last wrap, so the same ramp runs the other way. The replayed test
    // above skips this in the first pass, which did not begin with a wrap.
    e = c.loop_time - e;
    if (e >= 1.15f) return;
  }
  log_draw('R');
  game_draw_fade_overlay(1.0f - std::fmax(e - 0.15f, 0.0f));
}

void slot_draw(PlayModeOverride*) {
  CreditsClose& c = g_credits_close;
  g_credits_draw_log.length = 0;
  g_credits_draw_log.order[0] = 0;
  ++g_credits_draw_log.frame_byte;
  log_draw('H');
  hud_meters_draw();
  hud_score_row_draw();
  hud_housings_draw();
  hud_led_pools_draw();
  // The fade is drawn after the meters and before the letters and the ship, so it covers the
  // former and leaves the latter on top.
  if (c.fade > 0.0f) draw_fade(c.fade);
  switch (c.phase) {
    case kCreditsRolling:
      draw_pools();
      draw_letters();
      draw_ship();
      break;
    case kCreditsMessage:
      draw_ship();
      break;
    case kCreditsReverse:
      draw_pools();
      draw_letters();
      draw_ship();
      draw_reverse_fade();
      break;
    case kCreditsRewind:
      if (c.time < kGlowUntil) draw_glow();
      draw_ship();
      break;
    default:
      break;
  }
}

// Ends the sequence and gives its memory back. The lists are cleared while their block is still
// held, and the message is withdrawn before the phase that tells of it is overwritten. Clearing
// the mark and the time line leaves no pointer into the returned block and makes a second call
// harmless to the arena.
void slot_end(PlayModeOverride*) {
  CreditsClose& c = g_credits_close;
  timeline_lists_clear();
  g_hud_panels.credits.panel.header.wanted = 0;
  g_renderer.credits = 0;
  if (c.phase == kCreditsMessage) hud_message_withdraw(0, 0);
  c.phase = kCreditsIdle;
  if (c.timeline_mark != nullptr) {
    mem_scratch_restore(&g_arena, c.timeline_mark);
    c.timeline_mark = nullptr;
    c.timeline = SoundTimeline{};
  }
}

bool slot_active(PlayModeOverride*) { return true; }

f32 normal_gain() { return loudness(); }

f32 slot_gain_a(PlayModeOverride*) {
  const CreditsClose& c = g_credits_close;
  // During the run-on the song fades out against the growing fade: at 0.25 it plays at 0.75 of its
  // loudness. The other phases return a plain 1.
  return c.phase == kCreditsRunOn ? (1.0f - c.fade) * normal_gain() : 1.0f;
}

f32 slot_gain_b(PlayModeOverride*) {
  const CreditsClose& c = g_credits_close;
  return c.phase == kCreditsRunOn ? (1.0f - c.fade) * normal_gain() : 1.0f;
}

OverrideClock slot_clock(PlayModeOverride*) {
  const CreditsClose& c = g_credits_close;
  return OverrideClock{-c.speed, mean_frame(), g_play.song_length - c.time};
}

u32 slot_flags(PlayModeOverride*) {
  switch (g_credits_close.phase) {
    case kCreditsRunOn:
      return 0;
    case kCreditsReverse:
      return 1;
    case kCreditsMessage:
      return 7;
    default:
      return 3;
  }
}

i32 slot_finished(PlayModeOverride*) { return static_cast<i32>(g_credits_close.finished); }

// The sequence's own sound time line in the space given.
void timeline_take() {
  // One scratch block holds two arrays: the events first, then their u16 order list. Dividing by
  // the combined entry size gives both the same capacity. If the block cannot be had, the time
  // line keeps a capacity of 0 and the null mark tells slot_end there is nothing to return.
  CreditsClose& c = g_credits_close;
  SoundTimeline& t = c.timeline;
  t = SoundTimeline{};
  t.rate = 1.0f;
  t.mark = kTimelineNoMark;
  c.timeline_mark = mem_scratch_mark(&g_arena);
  u8* block = static_cast<u8*>(mem_scratch_try(&g_arena, kCreditsTimelineBytes, 4));
  if (block == nullptr) {
    c.timeline_mark = nullptr;
    return;
  }
  const u32 capacity = kCreditsTimelineBytes / (sizeof(TimedEvent) + sizeof(u16));
  t.live.entries = reinterpret_cast<TimedEvent*>(block);
  t.live.by_end = reinterpret_cast<u16*>(block + capacity * sizeof(TimedEvent));
  t.live.capacity = capacity;
}

}  // namespace

const CreditsGains& g_credits_gains = kGains;

// The entries are matched by position. The two gain slots share a signature, so swapping them
// would still compile.
const PlayOverrideOps kCreditsCloseOps = {slot_update, slot_restart, slot_draw,  slot_end,   slot_active,
                                          slot_gain_a, slot_gain_b,  slot_clock, slot_flags, slot_finished};

// ---- Entry points ----------------------------------------------------------------------------------

void credits_close_reset() {
  CreditsClose& c = g_credits_close;
  SongPlayState& p = g_play;
  c.finished = 0;
  // Drawn from the global generator, so a restart shows another arrangement of letters.
  c.seed = rand_next_u32(&g_frame.random);
  c.score = 0;
  c.launched = 0;
  c.hits = 0;
  c.replayed = 0;
  play_timeline_clear(&c.timeline);
  game_pose_history_reset(kShipLane);
  // A new seed gives the letters a new layout.
  credits_letters_layout(c.seed);
  CreditsLetters& g = g_credits_letters;
  for (u32 n = 0; n < g.letter_count; ++n) {
    g.letters[n].hit_time = kNever;
    g.letters[n].key_index = 0;
    g.letters[n].effect = 0;
  }
  if (SongPlay* sp = player()) {
    sp->mode_flags |= 0x18u;
    ScoreState& s = sp->score;
    // The whole score is wiped first and the fields set after it, so nothing earned in the song
    // reaches the credits.
    s = ScoreState{};
    s.combo = 0;
    s.multiplier = 1;
    s.multiplier_base = 0;
    s.health = 0;
    s.maximum_health = 0;
    s.score = p.level_index < kLevels && p.difficulty < kDifficulties ? kParScore[p.level_index][p.difficulty] : 0;
  }
}

// Goes straight to the rolling phase, without a run-on, rewind or message. The pools are emptied
// because pieces from the abandoned run would otherwise fly on into the new one.
void credits_close_restart() {
  credits_close_reset();
  g_credits_close.speed = 1.0f;
  empty_pools();
  enter_credits();
}

void credits_close_setup(u32 resume, u8 from_results) {
  CreditsClose& c = g_credits_close;
  CreditsLetters& g = g_credits_letters;
  plat::calllog_record("credits_close_setup");
  // A sequence still running is ended first: the assignment below wipes the timeline mark, and
  // with it the means to return the scratch block.
  if (c.phase != kCreditsIdle) slot_end(&c.base);
  // The setup counter is the one value carried over the wipe.
  const u32 setups = c.setups;
  c = CreditsClose{};
  c.base.ops = &kCreditsCloseOps;
  c.setups = setups + 1;
  g_renderer.credits = 1;
  c.music = 0;
  PoseHistoryConfig config{};
  config.seconds = kCreditsEnd;
  config.ops.value = credits_shot;
  config.seed = kHistorySeed;
  game_pose_history_init(config);
  // The stand-alone ship steers by the first player's input.
  g_rewind_history.ship.song_play = player();
  // The glyph table again: the level now loaded holds the glyph items the
  // content-load hook marked, which start-up may not have had resident.
  credits_glyphs_build();
  // Each glyph's pool flies the shells of its shatter item (none without
  // one), copied into the pools' form.
  for (u32 i = 0; i < g.glyph_count; ++i) {
    const u8* shells = template_shells(g.glyphs[i].effect, g.glyphs[i].effect_bytes);
    fx_pool_init(shells, kCreditsPoolSlots, &g.pools[i], fx_composite_preset(kFxCompCredits0),
                 rand_next_u32(&g_frame.random));
  }
  // The letters are carved once; later layouts reuse them.
  g.letters = nullptr;
  g.letter_count = 0;
  g.letter_capacity = 0;
  timeline_take();
  credits_close_reset();
  c.speed = 1.0f;
  // With resume set the song is still playing, so the run-on picks up its time and keeps its
  // stems. Without it the field is prepared at once and the credits start directly.
  if (resume != 0) {
    c.time = g_play.clock.song_time;
    c.mark = c.time;
    c.phase = kCreditsRunOn;
  } else {
    preparation();
    enter_credits();
  }
  c.from_results = from_results;
  // Hands song play's updates and drawing to the slots, once the state they read is complete.
  g_play.override_ = &c.base;
}

// Freezes the present as the loop's end: the sample count, the marker count and the clock are what
// step_reverse returns to at each wrap. It does nothing while no sequence is running.
void credits_close_reverse() {
  CreditsClose& c = g_credits_close;
  if (c.phase == kCreditsIdle) return;
  c.speed = -1.0f;
  c.mark = static_cast<f32>(g_rewind_history.sample_count);
  c.saved_markers = g_rewind_history.marker_count;
  c.loop_time = c.time;
  play_timeline_checkpoint_save(&c.timeline);
  c.phase = kCreditsReverse;
  track_reversed();
}

bool credits_close_waiting() { return g_credits_close.phase == kCreditsRunOn; }

bool credits_close_reverse_offered() {
  const CreditsClose& c = g_credits_close;
  // The override test makes sure these credits are the mode now installed. Beyond that, the run
  // must be a credits run or have been opened from the results.
  return g_play.override_ == &c.base && c.phase != kCreditsIdle &&
         ((g_play.run_flags & kRunCredits) != 0 || c.from_results != 0);
}

void credits_close_install_host() {
  g_credits_host =
      CreditsHostOps{credits_close_setup, credits_close_waiting, credits_close_reverse, credits_close_reverse_offered};
}
