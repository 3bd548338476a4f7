// The song-play frame: the song-level update (clock and rewind first, then
// the players), each player's step (the ship, the level mode, then the
// lists in the order that hands one press on from list to list), the song
// draw and each player's draw with its step ticks.
#include "game/play/play_frame.h"

#include <cmath>

#include "engine/audio/analysis.h"
#include "engine/audio/cue_pools.h"
#include "engine/batches/batch_lights.h"
#include "engine/core/math/colour.h"
#include "engine/fx/fx_packets.h"
#include "game/common/display_routines.h"
#include "game/play/damage_fx.h"
#include "game/play/colour_sections.h"
#include "game/play/play_frame_parts.h"
#include "game/play/play_machines.h"
#include "game/play/play_messages.h"
#include "game/play/score.h"
#include "game/screens/play_screens.h"
#include "game/screens/hud_panels.h"
#include "platform/common/settings.h"

namespace {

constexpr u8 kPlayFlag5 = 1u << 5;
constexpr u8 kPlayFlag6 = 1u << 6;
constexpr u8 kMusicGroups = 0x05;  // sound groups 0 and 2
constexpr u8 kPauseColoursApplied = 1u << 0;
constexpr f32 kFadeEnd = 1.15f;
constexpr f32 kFadeHold = 0.15f;
// The start tip's button (its "OK" row).
constexpr u16 kStartTipButton = 0x180;
constexpr u32 kOverrideNoPlayers = 1u << 0;

template <class F>
void each_player(F f) {
  for (u32 i = 0; i < g_play.players && g_play.song_plays != nullptr; ++i) f(&g_play.song_plays[i]);
}

// An active override's gains replace the stem sets' own.
void override_music_gains(PlayModeOverride* o) {
  MusicStems* s = &g_song_music.stems;
  if (s->chart == nullptr) return;
  if (o->ops->music_gain_a != nullptr) music_stems_set_volume(s, s->chart->mask_a, o->ops->music_gain_a(o));
  if (o->ops->music_gain_b != nullptr) music_stems_set_volume(s, s->chart->mask_b, o->ops->music_gain_b(o));
}

bool override_skips_players(PlayModeOverride* o) {
  return o->ops->flags != nullptr && (o->ops->flags(o) & kOverrideNoPlayers) != 0;
}

void pause_now() {
  SongPlayState& p = g_play;
  PlayFrameState& f = g_play_frame;
  cue_groups_set_paused(static_cast<u8>(g_cues.paused_groups | kMusicGroups));
  g_play_pause.fade = 1.0f;
  p.play_flags = static_cast<u8>((p.play_flags | kPlayPaused) & ~(kPlayFlag5 | kPlayFlag6));
  g_play_render.pause_bytes[1] = 0;
  g_play_frame_leaves.set_screen_tint(0.0f);
  play_new_effect_seed();
  f.pause_time = 0.0f;
  f.pause_value = 0.0f;
  g_play_render.pause_bytes[0] = 0;
}

// The start tip is a player notice in the play layer's first slot until
// the player answers it; then it is withdrawn. It waits while song play's
// own message holds the slot.
void start_tip_upkeep() {
  SongPlayState& p = g_play;
  if (p.start_tip < 0) return;
  const MessageSlot* m = message_slot(0, 0);
  const bool up = m->pending.kind == kMessagePlayerNotice ||
                  (m->pending.kind == kMessageNothing && m->shown.kind == kMessagePlayerNotice);
  if (up && m->answered != 0) {
    hud_message_withdraw(0, 0);
    p.start_tip = -1;
    return;
  }
  // A hint or tutorial message holds the slot until it is withdrawn.
  if (!up && !play_message_showing()) {
    const u8 player = p.song_plays != nullptr && p.players > 0 ? p.song_plays[0].player : 0;
    hud_message_player_notice_id(MessageRequest{kStartTipButton, 0, player, 0}, static_cast<u32>(p.start_tip));
  }
}

void spectrum_sample() {
  SongClock& c = g_play.clock;
  if (c.analysis_skips[1] > 0) {
    --c.analysis_skips[1];
    return;
  }
  const MusicStems& stems = g_song_music.stems;
  const u8* file = g_song_music.b_stems_full != 0 ? stems.spectra[0] : stems.spectra[1];
  if (file == nullptr || audio_spectrum_bands(file) > kSpectrumBands) return;
  play_spectrum_sample(g_play_frame.spectrum, file, c.clamped_seconds);
}

// The ticks along the field's edge, nearest first in each direction, out
// to the view's two bounds.
void step_ticks(SongPlay* sp, const PlayView* view) {
  PlayFrameState& f = g_play_frame;
  f.tick_count = 0;
  f.ticks_dropped = 0;
  const f32 v = play_visual_song_position();
  const f32 spb = g_play.steps_per_beat > 0.0f ? g_play.steps_per_beat : 1.0f;
  auto add = [&](f32 distance, u32 colour) {
    if (f.tick_count == kStepTicks) {
      ++f.ticks_dropped;
      return;
    }
    f.ticks[f.tick_count++] = StepTick{distance, play_tick_colour(colour, play_tick_weight(distance))};
  };
  const i32 first = static_cast<i32>(std::ceil(v));
  const i32 last = static_cast<i32>(std::floor(v + view->view_limit + 4.0f));
  const i32 back_last = static_cast<i32>(std::ceil(v - view->view_depth - 4.0f));
  // The whole beats are counted off, not found by a remainder per step,
  // when a beat is a whole number of steps (at most 2^24) and every step
  // walked is a float exactly: then they are every beat-th step, and the
  // count gives play_step_on_beat's answers.
  constexpr i64 kExactSteps = i64{1} << 24;
  const i64 lowest = back_last < first ? back_last : first;
  const i64 highest = last >= first ? i64{last} : i64{first} - 1;
  const bool counted = spb >= 1.0f && spb <= 16777216.0f && std::floor(spb) == spb && lowest >= -kExactSteps &&
                       highest <= kExactSteps;
  const i64 beat = counted ? static_cast<i64>(spb) : 1;
  // The first beat at or after `first`, and the last before it.
  i64 next = first + (beat - i64{first} % beat) % beat;
  i64 previous = (i64{first} - 1) - (((i64{first} - 1) % beat) + beat) % beat;
  auto beat_ahead = [&](i32 step) {
    if (!counted) return play_step_on_beat(step, spb);
    if (step != next) return false;
    next += beat;
    return true;
  };
  auto beat_behind = [&](i32 step) {
    if (!counted) return play_step_on_beat(step, spb);
    if (step != previous) return false;
    previous -= beat;
    return true;
  };
  for (i32 s = first; s <= last; ++s) {
    i32 lane = play_hits_lane_at(&sp->hits, s);
    if (lane < 0) lane = play_rings_lane_at(&sp->rings, s);
    const bool on_beat = beat_ahead(s);
    if (lane >= 0 && lane < 5) {
      add(static_cast<f32>(s) - v, kLaneTickColour[lane]);
    } else if (on_beat) {
      add(static_cast<f32>(s) - v, kTickBeatAhead);
    }
  }
  for (i32 s = first - 1; s >= back_last; --s) {
    const i32 lane = sp->level_mode != nullptr && sp->level_mode->ops->event_index_at != nullptr
                         ? sp->level_mode->ops->event_index_at(sp->level_mode, static_cast<f32>(s))
                         : -1;
    const bool on_beat = beat_behind(s);
    if (lane >= 0 && lane < 5) {
      add(static_cast<f32>(s) - v, kLaneTickColour[lane]);
    } else if (on_beat) {
      add(static_cast<f32>(s) - v, kTickBeatBehind);
    }
  }
  add(0.0f, kTickFixed);
  add(-4.0f, kTickFixed);
  g_step_tick_counts.dropped += f.ticks_dropped;
  play_queue_step_ticks(sp->player, f.ticks, f.tick_count);
}

const LightSource kBeatLight = {{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}, 0.0f, 1.0f, 1.0f, 0};

void beat_lights() {
  const f32 v = play_visual_song_position();
  const f32 spb = g_play.steps_per_beat > 0.0f ? g_play.steps_per_beat : 1.0f;
  const f32 q = v / spb;
  const f32 pulse = 1.0f - (q - std::floor(q));
  const Mat34 identity = math_colour_matrix(0.0f, 1.0f);
  const Vec4 unit = {1.0f, 1.0f, 1.0f, 1.0f};
  for (u32 i = 0; i < 5; ++i) {
    const f32 angle = static_cast<f32>(i);
    batch_light_set_source(i + 1, math_colour_matrix(std::sin(angle), std::cos(angle)), kBeatLight, 1.0f, unit);
    batch_light_set_source(i + 14, identity, kBeatLight, pulse, unit);
    batch_light_set_source(i + 19, identity, kBeatLight, 1.0f, unit);
  }
}

}  // namespace

// ---- The frame ---------------------------------------------------------------------------------

void play_frame_update() {
  SongPlayState& p = g_play;
  PlayFrameState& f = g_play_frame;
  SongClock& c = p.clock;
  // 1. Pause and resume requests.
  if ((p.run_flags & kRunPauseRequest) != 0) {
    pause_now();
  } else if ((p.run_flags & kRunResumeRequest) != 0) {
    g_play_frame_leaves.begin_play();
  }
  p.run_flags &= static_cast<u8>(~(kRunPauseRequest | kRunResumeRequest));
  // 2.
  if ((p.run_flags & kRunKeepMusic) == 0) music_stems_touch(&g_song_music.stems);
  play_view_refresh();
  // 3.
  if (play_camera_near_origin()) {
    play_level_root_op(9, 2);
    if (p.players > 0 && p.song_plays != nullptr && p.song_plays[0].fade_state != 0) p.song_plays[0].fade_state = 2;
  }
  // 4. A restart waits for the game's frame update.
  if ((g_game_app_flags & 1u) != 0) return;
  // 5.
  if (p.play_kind != kPlayKindNone) play_controller_check();
  // 6. A paused frame keeps the HUD alive and moves nothing.
  if ((p.play_flags & kPlayPaused) != 0) {
    f.pause_time += 1.0f / 60.0f;
    each_player(g_play_frame_leaves.hud_upkeep);
    play_level_root_op(6, 0);
    if (p.controllers[0].assigned != 0) play_pads_rumble(0.0f);
    if ((p.player_marks & kPauseColoursApplied) == 0) {
      game_colour_sections_apply();
      p.player_marks |= kPauseColoursApplied;
    }
    play_level_reverb(p.level_index, 0.0f);
    return;
  }
  p.player_marks &= static_cast<u8>(~kPauseColoursApplied);
  // 7.
  play_frame_time_stats();
  if ((p.direction_flags & kDirReturnToZero) != 0 || play_run_back()) g_rumble.hold = 1;
  if (play_run_back() && (c.position <= 0.0f || ((p.direction_flags & kDirWaiting) == 0 &&
                                            !music_stems_all_playing(&g_song_music.stems)))) {
    play_run_back_restore();
  }
  // 8.
  PlayModeOverride* o = p.override_;
  f.override_active = o != nullptr && o->ops->active != nullptr && o->ops->active(o) ? 1 : 0;
  if (o != nullptr && o->ops->frame != nullptr) o->ops->frame(o);
  start_tip_upkeep();
  // 9. The old position is the clock's last position for this frame's
  // readers (the standard mode's previous-frame position).
  const f32 old_position = c.position;
  const f32 old_rate = c.rate;
  c.last_position = old_position;
  play_set_time(play_advance_clock(f.override_active != 0));
  // 10.
  if (!play_run_back() && f.override_active == 0) {
    const bool rewind = play_rewind_update();
    play_rate_update(rewind);
    p.play_flags = static_cast<u8>((p.play_flags & ~kPlayRewindActive) | (rewind ? kPlayRewindActive : 0));
  }
  // 11.
  if (old_rate < 0.0f && c.rate >= 0.0f && (p.play_flags & kPlayRewindActive) == 0) each_player(play_ship_replan);
  // 12.
  play_envelope_gain_apply();
  play_volume_settings_apply();
  game_colour_sections_apply();
  // 13. The step flags.
  const bool a = c.rate < 0.0f || p.input_hold_off > 0 || (p.direction_flags & kDirReturnToZero) != 0;
  const bool b = play_run_back() || (c.position < old_position && (c.rate <= 0.0f || old_rate < 0.0f));
  if (b) c.last_backward_position = c.position;
  p.direction_flags = static_cast<u8>((p.direction_flags & ~(kDirBackNow | kDirBackLast)) |
                                      ((p.direction_flags & kDirBackNow) != 0 ? kDirBackLast : 0) |
                                      (b ? kDirBackNow : 0));
  // 14. The special event's ramp is the music's boost.
  if ((p.direction_flags & kDirWaiting) == 0) {
    const f32 k = c.k > 1.0f ? c.k : 1.0f;
    if (music_update_sync(&g_song_music, k, c.clamped_seconds, g_play_render.effect_strength[0])) {
      p.direction_flags |= kDirWaiting;
    }
  }
  if (f.override_active != 0) override_music_gains(o);
  // 15.
  spectrum_sample();
  // 16.
  if (f.override_active == 0 || !override_skips_players(o)) {
    if (!b && (p.direction_flags & kDirBackLast) == 0) g_play_frame_leaves.special_trigger(old_position);
    g_play_frame_leaves.special_track(b);
    const f32 x = c.position;
    each_player([&](SongPlay* sp) { play_step(sp, p.chart_record, x, a, b); });
  }
  // 17.
  if ((p.play_flags & kPlayTutorial) != 0 && !play_run_back()) play_tutorial_update();
  // 18.
  play_message_queue_update();
  each_player(g_play_frame_leaves.hud_upkeep);
  const f32 remaining = static_cast<f32>(c.remaining) - play_visual_offset();
  f.remaining = remaining > 0.0f ? remaining : 0.0f;
  game_scroll_update(f.remaining);
  play_level_root_frame();
  // 19.
  if (p.play_kind == kPlayKindNone) {
    game_autopilot_special_countdown();
    game_autopilot_rewind_update();
    g_rumble.hold = 1;
  } else {
    g_play_frame_leaves.rumble_drive();
  }
  // 20.
  const f32 ramp = g_play_render.effect_strength[0];
  play_level_reverb(p.level_index, ramp);
  // 21.
  if (p.input_hold_off > 0) --p.input_hold_off;
  // 22.
  i32 outcome = play_outcome_test();
  if (Challenge* ch = p.challenge; ch != nullptr && ch->ops != nullptr) outcome = ch->ops->check(ch, outcome);
  if (outcome != 0 && p.controllers[0].assigned != 0) play_pads_rumble(0.0f);
  // A run that fails or completes in play adds its result to the history
  // once: how far into the chart it came, or all of it.
  if (p.outcome == 0 && (outcome == 1 || outcome == 2) && p.play_kind != kPlayKindNone) {
    const f32 reached = outcome == 2 ? 1.0f : play_song_progress();
    if (result_history_add(&g_result_history, reached)) {
      const ResultSummary summary = result_history_summary(g_result_history);
      for (u32 i = 0; i < p.players && p.song_plays != nullptr; ++i) p.song_plays[i].history = summary;
    }
  }
  if (outcome == 2) {
    each_player([](SongPlay* sp) {
      if (sp->level_mode != nullptr && sp->level_mode->ops->flush_pending != nullptr) sp->level_mode->ops->flush_pending(sp->level_mode);
    });
  }
  p.outcome = outcome;
}

i32 play_outcome_test() {
  SongPlayState& p = g_play;
  PlayModeOverride* o = p.override_;
  if (g_play_frame.override_active != 0 && o != nullptr && o->ops->outcome != nullptr) return o->ops->outcome(o);
  if ((p.play_flags & kPlayRewindActive) == 0) {
    for (u32 i = 0; i < p.players && p.song_plays != nullptr; ++i) {
      const ScoreState& s = p.song_plays[i].score;
      if ((s.health < s.maximum_health ? s.health : s.maximum_health) == 0) return 1;
    }
  }
  if (p.cannot_play != nullptr) return kOutcomeCannotPlay;
  const MusicStems* stems = &g_song_music.stems;
  if ((p.direction_flags & kDirWaiting) == 0 && music_stems_all_playing(stems)) p.music_played = 1;
  // The stems' end is the song's end only when they played and the clock
  // reached the song's length with them: stems that were refused, never
  // ready or never started end nothing.
  const f32 length = p.song_length;  // the shortest stem's length, taken when the stems started
  const bool reached = length < kMusicNever && length > 0.0f && p.clock.song_time + kSongEndSlack >= length;
  if (p.clock.rate > 0.0f && (p.play_flags & kPlayStartReached) == 0 && p.music_played != 0 && reached &&
      music_stem_ended(stems)) {
    return 2;
  }
  return 0;
}

// ---- A player's step ---------------------------------------------------------------------------

void play_step(SongPlay* sp, const ChartRecord* chart, f32 x, bool a, bool b) {
  if ((sp->mode_flags & kModeActive) == 0) return;
  // 1. The HUD fade.
  if (sp->fade_state == 2) {
    const u32 level = sp->fade_level + kHudFadeStep;
    sp->fade_level = static_cast<u16>(level >= kHudFadeFull ? kHudFadeFull : level);
    if (level >= kHudFadeFull) sp->fade_state = 0;
  } else if (sp->fade_state == 3) {
    sp->fade_level = static_cast<u16>(sp->fade_level > kHudFadeStep ? sp->fade_level - kHudFadeStep : 0);
    if (sp->fade_level == 0) sp->fade_state = 1;
  }
  // 2.
  g_play_frame_leaves.tilt_update(sp);
  play_ship_wobble_step(sp);
  if (g_game_paused != 0) return;
  // 3. Positioned sounds are heard where they lie in the player's view.
  play_timeline_set_listener(&sp->timeline, play_sound_listener(sp->player));
  play_timeline_update(&sp->timeline, b, x);
  // 4.
  const f32 lane = play_ship_step(sp, chart, x, a);
  const i32 target = sp->ship.target.target_lane;
  sp->shield = play_rewards_update(sp);
  // 5.
  if (sp->lock_counter > 0) {
    --sp->lock_counter;
    sp->rewind_flags |= kRewindLocked;
  } else {
    sp->rewind_flags &= static_cast<u8>(~kRewindLocked);
  }
  // 6. No fire while time runs back or before the lane input is released.
  bool pressed = false;
  bool held = false;
  if (!a && sp->ship.input_hold_time <= x) {
    pressed = game_fire_pressed(&sp->input);
    held = game_fire_held(&sp->input);
  }
  // 7. Nothing is judged against a hit from before the jump.
  if (b) sp->last_hit_position = -kFar;
  // 8.
  if ((sp->rewind_flags & kRewindOn) != 0) play_rewind_drain(sp);
  // 9.
  if (b) {
    sp->furthest = x;
  } else if (x > sp->furthest) {
    sp->furthest = x;
    if (sp->level_mode != nullptr && sp->level_mode->ops->advance_to != nullptr) {
      sp->level_mode->ops->advance_to(sp->level_mode, x);
    }
  }
  // 10.
  if (sp->level_mode != nullptr && sp->level_mode->ops->update != nullptr) {
    sp->level_mode->ops->update(sp->level_mode, chart, x, lane, target, b ? 1 : 0);
  }
  // 11. One press goes on from list to list until something takes it.
  bool unspent = play_hits_update(&sp->hits, chart, x, lane, target, pressed, b);
  unspent = play_rings_update(&sp->rings, x, lane, target, b, unspent);
  unspent = stdmode_beat_objects_update(unspent, &sp->beats, x, lane, target, held, b);
  play_flights_update(&sp->flights, x);
  play_bad_shot_update(&sp->bad_shots, x, lane, b, unspent);
  play_hit_fx_replay(&sp->hit_fx, x);
  play_popups_update(&sp->popups, x);
  // 12.
  const f32 m = play_rewind_meter(sp);
  batch_set_ps_constant4(kRewindMeterRegister, Vec4{m, m, m, m});
  play_beam_update(&sp->beam, x);
}

// ---- The draw ----------------------------------------------------------------------------------

void play_draw() {
  SongPlayState& p = g_play;
  PlayFrameState& f = g_play_frame;
  // The effect packets are the frame's own: the list starts empty.
  emit_packets_clear();
  play_apply_shadow_settings();
  play_level_root_draw();
  g_play_frame_leaves.special_draw();
  if ((p.play_flags & kPlayTutorial) != 0) play_tutorial_draw();
  f.fade_alpha = -1.0f;
  if (play_run_back() && p.clock.rate != 0.0f) {
    // Down to black as the run-back reaches the start, up again from the
    // checkpoint once it has been restored.
    f32 t = -p.clock.clamped_seconds / p.clock.rate;
    bool draw = true;
    if (t >= kFadeEnd) {
      draw = (p.run_flags & kRunBackDone) != 0;
      if (draw) {
        t = p.clock.checkpoint_time - t;
        draw = t < kFadeEnd;
      }
    }
    if (draw) {
      const f32 over = t - kFadeHold;
      f.fade_alpha = 1.0f - (over > 0.0f ? over : 0.0f);
      ++f.fades;
      game_draw_fade_overlay(f.fade_alpha);
    }
  }
  PlayModeOverride* o = p.override_;
  bool players = true;
  if (f.override_active != 0 && o != nullptr) {
    if (o->ops->draw != nullptr) o->ops->draw(o);
    players = !override_skips_players(o);
  }
  if (players) each_player([](SongPlay* sp) { play_draw_player(sp, &g_play_view); });
  beat_lights();
  play_render_pools_draw();
}

void play_draw_player(SongPlay* sp, const PlayView* view) {
  if ((sp->mode_flags & kModeActive) == 0) return;
  const SongPlayState& p = g_play;
  // 1.
  f32 h = 0.0f;
  if (!play_run_back()) {
    const ScoreState& s = sp->score;
    const u8 health = s.health < s.maximum_health ? s.health : s.maximum_health;
    h = s.maximum_health > 0 ? 1.0f - static_cast<f32>(health) / static_cast<f32>(s.maximum_health) : 0.0f;
    if (g_play_frame.effects_option != 0) h *= 1.0f - g_play_render.effect_strength[0];
  }
  game_damage_fx_write(sp->player, ship_get_view_position(&sp->ship), h);
  // 2.
  play_hud_player_set(sp->player, Vec4{sp->ship.lane_position, 0.0f, 0.0f, 1.0f}, h, sp->hud_value);
  play_hud_clock_set(p.clock.clamped_seconds);
  // 3.
  if (play_save_option(0, kOptionPopups)) play_popups_draw(&sp->popups);
  // 4.
  const f32 fade = static_cast<f32>(sp->fade_level) / 32768.0f;
  if (sp->level_mode != nullptr && sp->level_mode->ops->draw != nullptr) sp->level_mode->ops->draw(sp->level_mode, view, p.chart_record);
  play_hits_draw(&sp->hits, view, fade);
  play_rings_draw(&sp->rings, view);
  play_flights_draw(&sp->flights);
  stdmode_beat_objects_draw(&sp->beats);
  play_ship_draw(sp);
  if (!play_run_back()) play_reward_bars_draw(&sp->rewards);
  play_beam_draw(&sp->beam);
  // ZORVANE_PICTURE_WITHOUT=hud (the rule is the ship draw's): the same
  // frame without the HUD, against which the picture tests measure what
  // the HUD's panels change.
  static const bool hud_left_out = plat::setting_item("ZORVANE_PICTURE_WITHOUT", "hud");
  if (sp->player == 0 && !hud_left_out) hud_draw();
  // 5.
  const bool wanted = g_hud_mode == 2 ? play_save_option(0, kOptionMarkers) : g_hud_mode != 0;
  if (wanted && !play_run_back()) step_ticks(sp, view);
}
