/*
 * Runs the song clock: it advances song time along with the music, ramps the rate between forward
 * and reverse, restarts the stems when the direction changes, and handles rewind charges and the
 * forced run-back with its checkpoints. The shared state is mostly in g_play. There, song_time is
 * the music's time in seconds, while position counts steps with the audio offset taken out;
 * play_advance_clock returns a position in the unit play_set_time expects. Starting or seeking the
 * stems raises kDirWaiting, and a later play_advance_clock resumes them once they are ready.
 * play_run_back_start must come before play_run_back_restore, which reads what it saved.
 */
#include <cmath>

#include "engine/audio/analysis.h"
#include "engine/audio/cue_pools.h"
#include "engine/core/frame_globals.h"
#include "engine/core/timer.h"
#include "game/play/play_services.h"
#include "game/play/score.h"
#include "game/play/song_play.h"
#include "game/play/play_scene.h"
#include "platform/common/calllog.h"

namespace {

constexpr f32 kLongFrame = 0.1f;
constexpr f32 kCoupledRate = 0.05f;
constexpr f32 kBand = 0.66f;
constexpr f32 kStill = 1.0f / 65536.0f;
constexpr f32 kRewindFrom = 0.5f;
constexpr f32 kRefundWindow = 0.5f;
constexpr f32 kChargeSeconds = 2.0f;
constexpr f32 kChargeGrace = 0.25f;
constexpr u8 kMusicGroups = 0x05;  // groups 0 and 2

// The value 1 forbids rewinding and 2 lets it run without spending charges; other values get the
// normal rules.
u32 rewind_setting() { return modifier_nibble(g_play.modifiers.low, 0); }

MusicStems* stems() { return &g_song_music.stems; }

// The music groups' playback rate for a song-clock rate.
void set_music_group_rate(f32 rate) {
  const f32 r = rate * g_play.music_rate_factor;
  cue_group_set_rate(0, r);
  cue_group_set_rate(2, r);
}

// The stems' instance position for song time t in their direction.
f32 instance_time(f32 t) {
  // Reversed stems are addressed from the song's end: in a 200 s song, t = 30 lies at 170. A t
  // past the end clamps to 0.
  if (stems()->direction == 1) return t;
  const f32 v = stems()->song_length - t;
  return v > 0.0f ? v : 0.0f;
}

template <class F>
void each_player(F f) {
  for (u32 i = 0; i < g_play.players && g_play.song_plays != nullptr; ++i) f(&g_play.song_plays[i]);
}

}  // namespace

// ---- Clock -----------------------------------------------------------------------------------

f32 play_advance_clock(bool override_active) {
  SongPlayState& p = g_play;
  SongClock& c = p.clock;
  // 1.
  const u64 now = core_qpc_now();
  u64 previous = c.last_counter;
  // Stored before the early returns below, so that a frame spent under an override or a hold is
  // not measured as part of the next one.
  c.last_counter = now;
  const f32 t = c.song_time;
  f32 s = 1.0f;
  const f32 mean = g_frame_timer.filtered;
  // 2.
  if ((p.direction_flags & kDirWaiting) != 0 && music_stems_ready(stems()) && !override_active && p.start_tip < 0) {
    // The frame that resumes the stems adds no time: s = 0 makes the expected step zero, and
    // previous = now keeps the wait from counting as a long frame.
    music_stems_resume(stems());
    p.direction_flags &= static_cast<u8>(~kDirWaiting);
    s = 0.0f;
    previous = now;
  }
  // 3.
  if (override_active && p.override_ != nullptr && p.override_->ops->clock != nullptr) {
    // The override supplies the rate, step and position itself; song_time stays where it was.
    const OverrideClock o = p.override_->ops->clock(p.override_);
    c.rate = o.rate;
    c.effective_frame_time = o.step;
    c.position = p.steps_per_second * o.position;
    return c.position;
  }
  // 4. The clock holds while the music does not play on every stem, unless
  // it runs on without music at the start of the song.
  const f32 a = play_audio_offset();
  const bool all_playing = music_stems_all_playing(stems());
  // kPlayStartReached is set below when a reversed clock comes down to 0.9 s or less. From then on
  // the clock may move without the stems, except in a forced run-back.
  const bool without_music = (p.play_flags & kPlayStartReached) != 0 && (p.play_flags & kPlayRunBack) == 0;
  if (!all_playing && !without_music) {
    // The mean frame time is still published, so the rate ramp and the rewind meter can go on
    // while the position stands still.
    c.effective_frame_time = mean;
    ++p.held_frames;
    return c.position;
  }
  // 5. A long frame moves the clock 0.1 s and re-synchronises the music.
  const f32 e = static_cast<f32>(static_cast<f64>(now - previous) * g_counter.seconds_per_tick);
  f32 t2 = t;
  if (e > kLongFrame) {
    c.effective_frame_time = kLongFrame;
    // At rate 1 and t = 30, a 0.4 s hitch gives t2 = 30.1, and the stems restart there. A t2
    // outside the song moves the clock but restarts nothing.
    t2 = t + c.rate * kLongFrame;
    if (t2 >= 0.0f && t2 < p.song_length) {
      if (c.rate >= 0.0f) {
        play_music_forward_from(t2);
      } else {
        play_music_reverse_from(t2);
      }
    }
    c.position = (t2 - a) * p.steps_per_second;
  } else {
    // 6. Coupled to the music's play time within a band around d; free
    // while the rate is near 0 and while no music plays at the start.
    const f32 d = mean * s * c.rate;
    f32 step;
    if (std::fabs(c.rate) > kCoupledRate && all_playing) {
      const f32 m = music_song_time(stems());
      const f32 k = c.k > 1.0f ? c.k : 1.0f;
      // With k = 1 the step may lie between 0.34 d and 1.66 d, so the clock bends towards the
      // music without jumping. Above k of about 1.5 the lower factor turns negative (k = 2 gives
      // -0.32 d), which permits a small step against the direction of play.
      const f32 lo = (1.0f - kBand * k) * d;
      const f32 hi = (1.0f + kBand * k) * d;
      // In reverse d is negative and the two bounds swap order, so they are sorted before the
      // clamp.
      const f32 low = lo < hi ? lo : hi;
      const f32 high = lo < hi ? hi : lo;
      step = m - (t + d);
      step = step < low ? low : step > high ? high : step;
      // Converts song seconds back to frame seconds. The kCoupledRate test above also keeps this
      // divisor away from zero.
      c.effective_frame_time = step / c.rate;
    } else {
      step = d;
      c.effective_frame_time = mean * s;
    }
    // 7.
    if (std::fabs(step) > kStill) {
      // A step of 1/65536 s or less does not get here, so song_time and position keep their old
      // values instead of creeping.
      t2 = t + step;
      c.position = (t2 - a) * p.steps_per_second;
    }
  }
  // 8.
  if (c.rate < 0.0f && t2 - 0.4f <= 0.5f) p.play_flags |= kPlayStartReached;
  // 9.
  c.song_time = t2;
  return c.position;
}

// Takes a position in steps and derives the other time fields from it. Without a tempo
// (steps_per_second not above 0) the seconds become 0.
void play_set_time(f32 x) {
  SongPlayState& p = g_play;
  SongClock& c = p.clock;
  const f32 old = c.time_seconds;
  c.position = x;
  const f32 seconds = p.steps_per_second > 0.0f ? x / p.steps_per_second : 0.0f;
  c.clamped_seconds = seconds > 0.0f ? seconds : 0.0f;
  // With kRunCampaignZero the time may be negative, before the song's start; otherwise it is held
  // at 0. clamped_seconds is held at 0 either way.
  c.time_seconds = (p.run_flags & kRunCampaignZero) != 0 ? seconds : c.clamped_seconds;
  c.seconds_delta = c.time_seconds - old;
  c.remaining = static_cast<f64>(p.song_length) - static_cast<f64>(c.time_seconds);
  // A pending skip leaves the beat countdown and spectrum at their last values; the time fields
  // above are already up to date.
  if (c.analysis_skips[0] > 0) {
    --c.analysis_skips[0];
    return;
  }
  const f32 visual = play_visual_offset();
  f32 v = x + p.steps_per_second * visual;
  if (v < 0.0f) v = 0.0f;
  const f32 beats = p.steps_per_beat > 0.0f ? v / p.steps_per_beat : 0.0f;
  // Runs from 1 on the beat down towards 0: 3.25 beats gives 0.75. A whole beat gives 1, not 0.
  c.beat_countdown = 1.0f - (beats - std::floor(beats));
  const u8* spectrum = g_song_music.stems.spectra[0];
  for (u32 b = 0; b < 4; ++b) {
    const f32 level = spectrum != nullptr ? audio_spectrum_band(spectrum, b, c.clamped_seconds + visual) : 0.0f;
    c.spectrum[b] = level < 1.0f ? level : 1.0f;
  }
}

f32 play_visual_song_position() {
  // Unlike the value used for the beat countdown, this one is not clamped and can be negative.
  return g_play.clock.position + g_play.steps_per_second * play_visual_offset();
}

// ---- Rate ------------------------------------------------------------------------------------

f32 play_rate_ramp_step(f32 dt, bool backwards) {
  f32& r = g_play.clock.ramp_value;
  // Two units per second, so going from full forward to full reverse takes one second; at dt =
  // 1/60 a call moves the ramp by 0.033.
  r += backwards ? -2.0f * dt : 2.0f * dt;
  r = r < -1.0f ? -1.0f : r > 1.0f ? 1.0f : r;
  return r;
}

void play_rate_update(bool rewind_held) {
  SongPlayState& p = g_play;
  SongClock& c = p.clock;
  // A return to zero ramps against the current sign: backwards while the rate is positive,
  // forwards while it is negative.
  const bool to_zero = (p.direction_flags & kDirReturnToZero) != 0;
  // 1.
  const bool backwards = rewind_held || (to_zero && c.rate > 0.0f);
  // 2.
  const f32 dt = c.ramp_step > 0.0f ? c.ramp_step : c.effective_frame_time;
  const f32 old = c.rate;
  // A return to zero with time already stopped holds it there: the ramp
  // would otherwise step forward from 0 and the song creep on every other
  // frame.
  if (to_zero && !rewind_held && old == 0.0f) {
    p.direction_flags &= static_cast<u8>(~kDirReturnToZero);
    play_set_rate(0.0f);
    return;
  }
  f32 r = play_rate_ramp_step(dt, backwards);
  // 3. The return to zero lands exactly on 0.
  if (to_zero) {
    // The request lasts for one call, so whoever wants the rate brought to 0 has to raise the flag
    // again until it arrives.
    p.direction_flags &= static_cast<u8>(~kDirReturnToZero);
    // A change of sign means the ramp stepped over 0: from 0.02 a 1/60 s step gives -0.013, which
    // becomes 0. ramp_value is cleared too, so the next ramp starts from rest.
    if ((old > 0.0f && r < 0.0f) || (old < 0.0f && r > 0.0f) || r == 0.0f) {
      c.ramp_value = 0.0f;
      r = 0.0f;
    }
  }
  // 4. and 5. Each crossing of 0 restarts the music in the new direction.
  if (backwards && old >= 0.0f && r < 0.0f) {
    play_music_reverse_from(c.song_time);
    // Crossing into reverse costs every player the combo and multiplier, once per crossing and not
    // per frame of rewinding.
    each_player([](SongPlay* sp) {
      sp->score.combo = 0;
      sp->score.multiplier = 1;
      sp->score.multiplier_base = 0;
    });
  }
  if (!backwards && old < 0.0f && r >= 0.0f) {
    p.player_marks |= 0x06u;
    play_music_forward_from(c.song_time);
  }
  // 6.
  play_set_rate(r);
}

void play_set_rate(f32 r) {
  SongPlayState& p = g_play;
  // The groups get the magnitude only, because direction is carried by how the stems were started.
  set_music_group_rate(p.clock.k * std::fabs(r));
  // kPlayRateLow remembers which side of the threshold the rate was on, so the pause mask is
  // changed only on a crossing, and the other groups' pause bits are kept.
  if (std::fabs(r) < kCoupledRate && (p.play_flags & kPlayRateLow) == 0) {
    cue_groups_set_paused(static_cast<u8>(g_cues.paused_groups | kMusicGroups));
    p.play_flags |= kPlayRateLow;
  } else if (std::fabs(r) >= kCoupledRate && (p.play_flags & kPlayRateLow) != 0) {
    cue_groups_set_paused(static_cast<u8>(g_cues.paused_groups & ~kMusicGroups));
    p.play_flags &= static_cast<u8>(~kPlayRateLow);
  }
  p.clock.rate = r;
}

void play_stop_music_groups() {
  cue_stop_groups_0_to_2();
  // Rewinding may have left groups 0 and 2 at another rate, so the rates go back to 1.
  for (u32 g = 0; g < 3; ++g) cue_group_set_rate(g, 1.0f);
}

// ---- Music -----------------------------------------------------------------------------------

void play_music_forward_from(f32 t) {
  music_start_stems_forward(stems(), t);
  g_play.direction_flags |= kDirWaiting;
  g_play.clock.song_time = t;
  // Forward music ends the stretch in which the clock may run without stems, and lets a rewind
  // start again.
  g_play.play_flags &= static_cast<u8>(~kPlayStartReached);
}

// Leaves kPlayStartReached as it is, unlike the forward start; play_run_back_restore therefore
// clears it itself.
void play_music_reverse_from(f32 t) {
  music_start_stems_reversed(stems(), t);
  g_play.direction_flags |= kDirWaiting;
  g_play.clock.song_time = t;
}

void play_seek(f32 position) {
  SongPlayState& p = g_play;
  // Sets the time first, since the music position below comes from clamped_seconds. For a negative
  // position the players' lists get the negative value while the music seeks from 0 plus the audio
  // offset.
  play_set_time(position);
  each_player([position](SongPlay* sp) {
    play_hits_seek(&sp->hits, position);
    play_rings_seek(&sp->rings, position);
    stdmode_beat_objects_step(&sp->beats, position);
    if (sp->level_mode != nullptr) sp->level_mode->ops->step_to(sp->level_mode, position);
  });
  p.play_flags &= static_cast<u8>(~kPlayStartReached);
  const f32 t = p.clock.clamped_seconds + play_audio_offset();
  music_stems_seek(stems(), instance_time(t));
  p.direction_flags |= kDirWaiting;
  p.clock.song_time = t;
}

// ---- Rewind ----------------------------------------------------------------------------------

bool play_rewind_update() {
  SongPlayState& p = g_play;
  bool active = false;
  const bool start_reached = (p.play_flags & kPlayStartReached) != 0;
  // While a rewind runs, only players already rewinding are looked at, and it lasts as long as one
  // of them still holds it with charges left. Nobody else can join.
  if ((p.play_flags & kPlayRewindActive) != 0 && (p.play_flags & kPlayRunBack) == 0) {
    for (u32 i = 0; i < p.players && p.song_plays != nullptr; ++i) {
      SongPlay* sp = &p.song_plays[i];
      if ((sp->rewind_flags & kRewindOn) == 0) continue;
      if (!start_reached && sp->charges > 0 && game_rewind_held(&sp->input)) {
        active = true;
      } else {
        play_rewind_end(sp);
      }
    }
  } else if (!start_reached && p.clock.song_time >= kRewindFrom && p.players > 0) {
    for (u32 i = 0; i < p.players && p.song_plays != nullptr; ++i) {
      SongPlay* sp = &p.song_plays[i];
      if (play_rewind_can_start(sp)) {
        play_rewind_begin(sp);
        active = true;
        // The first player able to start gets the rewind; later ones are not asked.
        break;
      }
    }
  }
  p.play_flags = static_cast<u8>((p.play_flags & ~kPlayRewindActive) | (active ? kPlayRewindActive : 0));
  return active;
}

void play_rewind_begin(SongPlay* sp) {
  sp->rewind_flags |= kRewindOn;
  sp->score.rewound = 1;
  // Counts 60 frames to the second: ended at frame 1000 and pressed at 1020 gives 0.33 s, inside
  // the refund window.
  const f32 since = static_cast<f32>(g_frame.frame_counter - sp->last_rewind_end) / 60.0f;
  if (g_play.clock.rate < 1.0f && since < kRefundWindow && sp->charges < kRewindCharges && rewind_setting() != 2) {
    // Released and pressed again while the ramp was still under way: the
    // charge that ending took is given back.
    ++sp->charges;
    // charge_accumulator is kept here, so a quick re-press carries on the earlier rewind's count
    // towards its next charge instead of starting afresh.
    sp->blink_timer = 0.0f;
    sp->rewind_flags &= static_cast<u8>(~kRewindChargeTaken);
  } else {
    sp->rewind_flags &= static_cast<u8>(~kRewindChargeTaken);
    sp->charge_accumulator = 0.0f;
    sp->blink_timer = 0.0f;
  }
}

void play_rewind_end(SongPlay* sp) {
  sp->rewind_flags &= static_cast<u8>(~(kRewindOn | kRewindBlink));
  sp->last_rewind_end = g_frame.frame_counter;
  // Avoids charging twice for a small overrun: after 2.1 s the drain has taken one charge and 0.1
  // s is left, so ending is free. After 3 s, 1 s is left and a second charge goes. A short tap
  // with no charge taken yet still costs one.
  if ((sp->rewind_flags & kRewindChargeTaken) != 0 && sp->charge_accumulator <= kChargeGrace) {
    // Zero makes the frame difference in play_rewind_begin large, so this free ending does not
    // lead to a refund.
    sp->last_rewind_end = 0;  // a 2-second charge was just taken
    return;
  }
  ++sp->score.rewind_count;
  if (sp->charges > 0 && rewind_setting() != 2) --sp->charges;
}

void play_rewind_drain(SongPlay* sp) {
  const SongClock& c = g_play.clock;
  if (c.rate < 0.0f) {
    const f32 b = -c.rate * c.effective_frame_time;
    sp->score.seconds_rewound += b;
    sp->charge_accumulator += b;
    if (sp->charge_accumulator >= kChargeSeconds) {
      ++sp->score.rewind_count;
      // Subtracting keeps the remainder, so time past the 2 s mark counts towards the next charge.
      sp->charge_accumulator -= kChargeSeconds;
      if (rewind_setting() != 2 && sp->charges > 0) {
        --sp->charges;
        sp->blink_timer = 0.0f;
        sp->rewind_flags &= static_cast<u8>(~kRewindBlink);
        sp->rewind_flags |= kRewindChargeTaken;
      }
    }
  }
  // The meter blinks faster as the next charge approaches.
  sp->blink_timer += c.effective_frame_time;
  // The period is 0.5 s at the start of a charge, 0.275 s after one second and close to 0.05 s
  // just before the charge goes.
  const f32 period = 0.5f - 0.225f * sp->charge_accumulator;
  if (sp->blink_timer > period) {
    sp->rewind_flags ^= kRewindBlink;
    sp->blink_timer -= period;
  }
}

bool play_rewind_available(const SongPlay* sp) {
  // A locked player can still rewind when outcome is 1; the charge and setting tests apply
  // regardless.
  return sp->charges > 0 && ((sp->rewind_flags & kRewindLocked) == 0 || g_play.outcome == 1) && rewind_setting() != 1;
}

bool play_rewind_can_start(SongPlay* sp) { return play_rewind_available(sp) && game_rewind_pressed(&sp->input); }

bool play_rewind_available_now(SongPlay* sp) {
  return play_rewind_available(sp) && ((sp->rewind_flags & kRewindOn) != 0 || sp->input.rewind_held != 0);
}

f32 play_rewind_meter(const SongPlay* sp) {
  if ((sp->rewind_flags & kRewindLocked) != 0) return 0.0f;
  f32 m = 0.1f * static_cast<f32>(sp->charges);
  // The blink hides one charge's worth: with three charges the meter alternates between 0.3 and
  // 0.2.
  if ((sp->rewind_flags & kRewindBlink) != 0) m -= 0.1f;
  return m;
}

// ---- Forced run-back -------------------------------------------------------------------------

void play_run_back_start(bool limit) {
  SongPlayState& p = g_play;
  SongClock& c = p.clock;
  // 1.
  c.ramp_value = -1.0f;
  c.rate = -1.0f;
  p.play_flags |= kPlayRewindActive | kPlayRunBack;
  // 2.
  f32 at = p.song_length - 0.01f;
  if (limit) {
    const f32 reached = c.position * p.seconds_per_step;
    // With limit the run starts from the point reached, if that is earlier: in a 180 s song
    // reached to 60 s it starts at 60, otherwise at 179.99.
    at = reached < at ? reached : at;
  }
  // 3.
  c.checkpoint_time = at;
  play_music_reverse_from(at);
  music_update_stem_volumes(&g_song_music, 0.0f);
  c.song_time = at;
  p.direction_flags |= kDirWaiting;
  play_set_time(at * p.steps_per_second);
  set_music_group_rate(1.0f);
  // 4.
  each_player([limit](SongPlay* sp) { play_checkpoint_save(sp, limit); });
  p.special.saved_count = p.special.count;
  p.music_saved = MusicCheckpoint{g_song_music.toggle_count, g_song_music.b_stems_full};
  plat::calllog_record("level_root_checkpoint_save");
  play_scene_checkpoint_save();
}

// Goes back to the state play_run_back_start saved and runs in reverse from the same
// checkpoint_time.
void play_run_back_restore() {
  SongPlayState& p = g_play;
  SongClock& c = p.clock;
  p.run_flags |= kRunBackDone;
  c.rate = -1.0f;
  play_music_reverse_from(c.checkpoint_time);
  music_update_stem_volumes(&g_song_music, 0.0f);
  c.song_time = c.checkpoint_time;
  p.direction_flags |= kDirWaiting;
  // Places the position 0.02 s after the checkpoint while song_time stays on it; when the clock
  // next moves, position is derived from song_time again.
  play_set_time((c.checkpoint_time + 0.02f) * p.steps_per_second);
  set_music_group_rate(1.0f);
  p.play_flags &= static_cast<u8>(~kPlayStartReached);
  each_player(play_checkpoint_restore);
  p.special.count = p.special.saved_count;
  g_song_music.toggle_count = p.music_saved.toggle_count;
  g_song_music.b_stems_full = p.music_saved.b_stems_full;
  plat::calllog_record("level_root_checkpoint_restore");
  play_scene_checkpoint_restore();
}

void play_checkpoint_save(SongPlay* sp, bool limit) {
  play_timeline_checkpoint_save(&sp->timeline);
  // Only the count is saved, so restoring cuts the list back to it; entries below that count must
  // stay in place in the meantime.
  sp->hit_fx.saved_count = sp->hit_fx.count;
  ship_save_checkpoint(&sp->ship);
  if (limit) play_hits_checkpoint_mark(&sp->hits);
  play_rings_checkpoint_save(&sp->rings);
  if (sp->level_mode != nullptr) sp->level_mode->ops->save_checkpoint(sp->level_mode, limit ? 1 : 0);
  sp->bad_shots.saved_count = sp->bad_shots.count;
  sp->bad_shots.saved_overflowed = sp->bad_shots.overflowed;
  sp->saved_marker_count = sp->marker_count;
}

void play_checkpoint_restore(SongPlay* sp) {
  sp->hit_fx.count = sp->hit_fx.saved_count;
  ship_restore_checkpoint(&sp->ship);
  play_hits_checkpoint_restore(&sp->hits);
  play_rings_checkpoint_restore(&sp->rings);
  if (sp->level_mode != nullptr) sp->level_mode->ops->restore_checkpoint(sp->level_mode);
  play_bad_shots_restore(&sp->bad_shots);
  sp->marker_count = sp->saved_marker_count;
  play_timeline_relink(&sp->timeline);
}

void play_envelope_gain_apply() {
  plat::calllog_record("play_envelope_gain_apply");
  SongPlayState& p = g_play;
  // Sampled at song_time, the music's own time, and not at position. Without a volume the gain is
  // 1.
  p.envelope_gain = p.volume != nullptr ? play_volume_gain(p.volume, p.volume_scale, p.clock.song_time) : 1.0f;
}
