/*
 * Runs the playback of a record deck: play, bend, scratch, pitch and beat-match input becomes a
 * signed speed, and a set of music stems is kept playing at it. The controls mostly change the
 * deck's mode, target or bend_target; deck_update then moves the speed toward its goal and hands
 * it to the stems as a rate, restarting them forward or reversed when the sign changes. Restarted
 * stems must buffer again, so take_mark sets waiting and streams_step resumes the sound once they
 * are ready. deck_load comes first, since the controls return early on a deck without a song.
 */
#include "game/screens/turntable_deck.h"

#include <cmath>

#include "engine/audio/cue_pools.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/curves.h"
#include "engine/core/timer.h"

// Buffering delays summed over every deck; deck_beat_match uses their average when a deck is
// running backwards.
DeckLatency g_deck_latency = {};
DeckCounts g_deck_counts = {};

namespace {

constexpr f32 kSpringSoft = 20.0f;
constexpr f32 kSpringHard = 100.0f;
constexpr f32 kFineZone = 0.85f;
constexpr f32 kFineAfter = 0.2f;
constexpr f32 kStickRate = 0.1f;  // target change per second at a full stick
constexpr f32 kScratchLimit = 4.0f;
constexpr f32 kCreep = 0.1f;
constexpr f32 kEndBack = 0.1f;  // a scratch past the end cues this far before it
// Tolerance in seconds for treating a deck as already cued at the end, so a held scratch does not
// restart the stems on each call.
constexpr f32 kSameTime = 1.0f / 65536.0f;
constexpr f32 kMatchTempo = 0.5f;
constexpr f32 kMatchSpeed = 0.01f;
constexpr f32 kMatchWithin = 2.0f;

f32 deck_dt() { return g_frame.frame_time; }

f32 deck_clamp(f32 x, f32 lo, f32 hi) { return x < lo ? lo : (x > hi ? hi : x); }
f32 deck_sign(f32 x) { return x < 0.0f ? -1.0f : 1.0f; }

// Bit i is set when the chart has stem i in either mask. A null chart gives 0, so each_stem then
// visits nothing.
u32 present(const TurntableDeck* d) {
  const StemChartView* v = d->stems.chart;
  return v != nullptr ? static_cast<u32>(v->mask_a | v->mask_b) & 0xFu : 0u;
}

template <class F>
void each_stem(const TurntableDeck* d, F f) {
  const u32 mask = present(d);
  for (u32 i = 0; i < kMusicStems; ++i) {
    if ((mask >> i & 1u) != 0) f(d->stems.handles[i]);
  }
}

// A timing mark: the stems were started or repositioned, so the deck waits
// for them to buffer again and measures how long that takes.
void take_mark(TurntableDeck* d) {
  d->mark = static_cast<i64>(core_qpc_now());
  d->waiting = 1;
}

f32 since_mark(const TurntableDeck* d) {
  const i64 ticks = static_cast<i64>(core_qpc_now()) - d->mark;
  // The product is taken in f64 and narrowed last, so a large tick count keeps its precision.
  return static_cast<f32>(static_cast<f64>(ticks) * g_counter.seconds_per_tick);
}

void pause_all(TurntableDeck* d) {
  each_stem(d, [](u32 h) { cue_pause(h); });
}

// Cues the deck at the song's start. at_start keeps it silent there until streams_step sees a
// speed above zero.
void park(TurntableDeck* d) {
  d->at_start = 1;
  music_start_stems_forward(&d->stems, 0.0f);
  take_mark(d);
}

void brake(TurntableDeck* d) {
  // The stems are paused only on the first brake, so calling this on each frame of a held scratch
  // is harmless.
  if (d->paused == 0 && d->stopped == 0) pause_all(d);
  d->stopped = 1;
  d->speed = 0.0f;
  d->velocity = 0.0f;
  d->bend_target = 0.0f;
}

// Resumes unless at the start with a negative speed, which stays silent.
bool may_sound(const TurntableDeck* d) { return !(d->at_start != 0 && d->speed < 0.0f); }

void speed_step(TurntableDeck* d) {
  const f32 h = deck_dt();
  if (d->mode == kDeckRamp) {
    // The ramp holds still while the stems buffer, because deck_beat_match sized it for sound that
    // is actually playing.
    if (d->waiting != 0) return;
    d->speed += d->velocity * h;
    // The side to test depends on the ramp's direction; landing exactly on the target hands the
    // speed back to follow mode.
    const bool reached = d->velocity < 0.0f ? d->speed <= d->target : d->speed >= d->target;
    if (reached) {
      d->speed = d->target;
      d->velocity = 0.0f;
      d->mode = kDeckFollow;
    }
    return;
  }
  const f32 goal = d->mode == kDeckFollow ? d->target : d->bend_target;
  // Relies on the order of the mode constants: those up to kDeckBend get the soft spring, later
  // ones the hard one.
  const f32 omega = d->mode <= kDeckBend ? kSpringSoft : kSpringHard;
  math_spring_step(&d->speed, &d->velocity, d->speed, d->velocity, goal, omega, h);
}

void streams_step(TurntableDeck* d) {
  MusicStems* s = &d->stems;
  if (d->waiting != 0) {
    if (!music_stems_ready(s)) return;
    const f32 delay = since_mark(d);
    // The delay is held between 0 and the cap so that one slow load cannot swamp the average.
    g_deck_latency.sum += delay < kDeckLatencyCap ? (delay > 0.0f ? delay : 0.0f) : kDeckLatencyCap;
    ++g_deck_latency.count;
    d->waiting = 0;
    if (d->paused == 0 && d->stopped == 0 && !(d->at_start != 0 && !(d->speed > 0.0f))) {
      music_stems_resume(s);
      d->at_start = 0;
    }
  }
  if (d->at_start != 0) {
    if (!(d->speed > 0.0f) || d->paused != 0) return;
    if (d->stopped == 0) music_stems_resume(s);
    d->at_start = 0;
  }
  if (music_stem_ended(s)) {
    if (s->direction == 1) {
      music_stop_stems(s);
      // A forward run that ends clears the chart, while a reversed run that ends has reached the
      // song's beginning and is parked there.
      s->chart = nullptr;  // the deck is empty of sound
    } else {
      park(d);
    }
    return;
  }
  const StemTimeRange r = music_stems_time_range(s);
  if (r.missing) return;
  const f32 average = 0.5f * (r.min + r.max);
  // Reversed stems count time from the song's end: in a 200 s song, an average of 30 s means
  // position 170 s.
  d->position = s->direction == 1 ? average : s->song_length - average;
  const f32 magnitude = std::fabs(d->speed);
  // The permitted spread between stems grows with speeds above 1, so at speed 2 it is twice
  // kDeckApart; slower speeds keep the plain limit.
  if (r.max - r.min > kDeckApart * (magnitude > 1.0f ? magnitude : 1.0f)) {
    // Uses the stems' own average time, not d->position, which would be mirrored for reversed
    // stems.
    each_stem(d, [&](u32 h) { cue_set_position(h, average); });
    take_mark(d);
    ++g_deck_counts.resyncs;
  } else if (d->speed < 0.0f && s->direction == 1) {
    // Too close to the start to be worth a reversed run, so the deck waits there for a positive
    // speed.
    if (d->position < kDeckParkWindow) {
      park(d);
      ++g_deck_counts.parks;
    } else {
      music_start_stems_reversed(s, d->position);
      take_mark(d);
      ++g_deck_counts.switches;
    }
  } else if (d->speed > 0.0f && s->direction == 0) {
    music_start_stems_forward(s, d->position);
    take_mark(d);
    ++g_deck_counts.switches;
  }
  // The rate carries no sign, as direction lies in which rendering plays. This comes after any
  // restart so that the handles now held receive it.
  each_stem(d, [&](u32 h) {
    CueInstance* in = cue_instance(h);
    if (in != nullptr) in->rate = magnitude;
  });
}

}  // namespace

f32 deck_latency_average() {
  return g_deck_latency.count != 0 ? g_deck_latency.sum / static_cast<f32>(g_deck_latency.count) : 0.0f;
}

// Four steps make a beat: 8 steps per second give 2 beats per second, which deck_load stores as a
// tempo of 120.
f32 deck_beats_per_second(const TurntableDeck* d) { return d->song != nullptr ? d->song->steps_per_second / 4.0f : 0.0f; }

f32 deck_song_time(const TurntableDeck* d) {
  if (!deck_has_song(d)) return 0.0f;
  const f32 t = music_song_time(&d->stems);
  return t > 0.0f ? t : 0.0f;
}

void deck_load(TurntableDeck* d, const DeckSong* song) {
  if (deck_has_song(d)) music_stop_stems(&d->stems);
  d->song = song;
  music_stems_bind(&d->stems, song != nullptr ? &song->view : nullptr, 1);
  d->stems.direction = 0;  // so the forward start below starts fresh instances
  music_start_stems_forward(&d->stems, 0.0f);
  d->stems.song_length = music_song_length(&d->stems);
  // Nothing resumes the stems here; streams_step does so once they have buffered, since paused,
  // stopped and at_start are all clear.
  take_mark(d);
  d->speed = 1.0f;
  d->target = 1.0f;
  d->velocity = 0.0f;
  d->bend_target = 0.0f;
  d->mode = kDeckFollow;
  d->hold_mode = kHoldNone;
  d->hold_time = 0.0f;
  d->last_direction = 0.0f;
  d->scratch_direction = 0;
  d->at_start = 0;
  d->paused = 0;
  d->stopped = 0;
  d->position = 0.0f;
  d->tempo = song != nullptr ? song->steps_per_second / 4.0f * 60.0f : 0.0f;
  ++g_deck_counts.loads;
}

void deck_unload(TurntableDeck* d) {
  if (deck_has_song(d)) music_stop_stems(&d->stems);
  d->stems.chart = nullptr;
  d->song = nullptr;
}

void deck_update(TurntableDeck* d) {
  if (!deck_has_song(d)) return;
  // The speed moves first so that the stems get this frame's value. A waiting ramp therefore
  // starts on the update after the one that clears waiting.
  speed_step(d);
  music_stems_touch(&d->stems);
  streams_step(d);
}

void deck_play_pause(TurntableDeck* d) {
  if (!deck_has_song(d)) return;
  if (d->paused != 0) {
    if (d->stopped == 0 && may_sound(d)) {
      d->at_start = 0;
      // While the stems still buffer, clearing paused is enough: streams_step resumes them when
      // they are ready.
      if (d->waiting == 0) music_stems_resume(&d->stems);
    }
  } else if (d->stopped == 0) {
    pause_all(d);
  }
  d->paused ^= 1u;
}

namespace {
bool bend_like(TurntableDeck* d, f32 x, bool held, i32 mode) {
  if (!deck_has_song(d)) return false;
  if (held) {
    // A forward push adds to normal speed while a backward one is a reverse speed: 0.5 asks for
    // 1.5, but -0.5 asks for -0.5.
    d->bend_target = x > 0.0f ? x + 1.0f : x;
    d->mode = mode;
    return false;
  }
  if (d->mode == mode) {
    d->mode = kDeckFollow;
    // True just once, on the call that ends this mode's hold.
    return true;
  }
  return false;
}
}  // namespace

bool deck_bend(TurntableDeck* d, f32 x) { return bend_like(d, x, std::fabs(x) >= kDeckStickDead, kDeckBend); }
bool deck_nudge(TurntableDeck* d, f32 x) { return bend_like(d, x, std::fabs(x) > 0.0f, kDeckNudge); }

void deck_stop(TurntableDeck* d) {
  if (!deck_has_song(d)) return;
  brake(d);
}

// Drags the song toward p, in seconds of song time, with b the sign of the hand's movement or 0
// when it is still. Positions outside the song are cued at the nearer end and braked.
void deck_scratch(TurntableDeck* d, f32 p, i32 b) {
  if (!deck_has_song(d)) return;
  MusicStems* s = &d->stems;
  d->mode = kDeckScratch;
  const f32 now = music_song_time(s);
  const f32 length = s->song_length;
  if (p < 0.0f) {
    if (now != 0.0f) {
      music_start_stems_forward(s, 0.0f);
      take_mark(d);
    }
    brake(d);
    return;
  }
  if (p >= length) {
    if (std::fabs(now - (length - kEndBack)) > kSameTime) {
      music_start_stems_reversed(s, length - kEndBack);
      take_mark(d);
    }
    brake(d);
    return;
  }
  if (b != 0) {
    d->scratch_direction = static_cast<i8>(b > 0 ? 1 : -1);
    // A paused deck is re-cued silently at p on each move, in the rendering that matches the
    // direction.
    if (d->paused != 0) {
      if (b > 0) {
        music_start_stems_forward(s, p);
      } else {
        music_start_stems_reversed(s, p);
      }
      take_mark(d);
      d->speed = 0.0f;
      d->velocity = 0.0f;
      d->bend_target = 0.0f;
      return;
    }
    const f32 h = deck_dt() > 0.0f ? deck_dt() : 1.0f / 60.0f;
    // The speed that would reach p within one frame, limited to 4 either way: 0.05 s ahead at 60
    // frames a second gives 3, while 0.1 s would give 6 and is cut to 4.
    f32 g = deck_clamp((p - now) / h, -kScratchLimit, kScratchLimit);
    // If the song has already overshot the hand, the sign would oppose the movement, so it creeps
    // at 0.1 in the hand's direction instead.
    if ((g < 0.0f ? -1 : 1) != (b > 0 ? 1 : -1)) g = kCreep * static_cast<f32>(b > 0 ? 1 : -1);
    d->bend_target = g;
    if (d->stopped != 0) {
      if (may_sound(d) && d->waiting == 0) music_stems_resume(s);
      d->stopped = 0;
    }
    return;
  }
  // Let go at p: cued there in the last direction's rendering, then still.
  if (d->scratch_direction < 0) {
    music_start_stems_reversed(s, p);
  } else {
    music_start_stems_forward(s, p);
  }
  take_mark(d);
  brake(d);
}

void deck_release(TurntableDeck* d) {
  if (!deck_has_song(d)) return;
  if (d->stopped != 0 && d->paused == 0 && may_sound(d)) {
    d->at_start = 0;
    if (d->waiting == 0) music_stems_resume(&d->stems);
  }
  d->stopped = 0;
  // The speed was zero if the deck was braked, so follow mode springs it back up to the target.
  d->mode = kDeckFollow;
}

// Plans a linear speed ramp that ends on the target with the beats aligned. phase is in beats of a
// four-beat bar; the match is dropped if the tempos differ by more than 0.5 or the ramp would take
// 2 s or longer.
void deck_beat_match(TurntableDeck* d, f32 other_tempo, f32 phase) {
  if (!deck_has_song(d)) return;
  if (std::fabs(other_tempo - d->tempo * d->target) > kMatchTempo) return;
  // A slowing deck gains phase beats during the ramp; a deck speeding up loses the rest of the bar
  // instead.
  const f32 dd = d->target < d->speed ? phase : phase - 4.0f;
  const f32 e = d->speed < 0.0f ? deck_latency_average() : 0.0f;
  // Half the speed gap is the average excess over the target during a linear ramp.
  const f32 h = (d->speed - d->target) / 2.0f;
  if (std::fabs(h) <= kMatchSpeed) return;
  const f32 bps = deck_beats_per_second(d);
  if (!(bps > 0.0f)) return;
  // Example: speed 1.5, target 1, 2 beats per second and phase 0.5 give 0.25 s to gain at an
  // average excess of 0.25, so the ramp lasts 1 s with velocity -0.5.
  const f32 g = (dd / bps + d->target * e) / h;
  if (!(g < kMatchWithin)) return;
  ++g_deck_counts.matches;
  // Phases that already agree: the speed lands on its target now.
  if (g == 0.0f) {
    d->speed = d->target;
    d->velocity = 0.0f;
    d->mode = kDeckFollow;
    return;
  }
  d->mode = kDeckRamp;
  d->velocity = (d->target - d->speed) / g;
}

void deck_tempo_snap(TurntableDeck* d, f32 step, bool round_up) {
  if (!deck_has_song(d) || !(d->tempo > 0.0f)) return;
  // Rounds the resulting tempo to a multiple of step. With tempo 120, target 1.013 and step 1,
  // 121.56 becomes 121 down or 122 up; adding 0.9 rather than 1 leaves an exact multiple where it
  // is.
  d->target = step * std::floor(d->tempo * d->target / step + (round_up ? 0.9f : 0.0f)) / d->tempo;
}

void deck_pitch_stick(TurntableDeck* d, f32 x) {
  if (!deck_has_song(d)) return;
  const f32 a = std::fabs(x);
  if (a < kDeckStickDead) {
    if (d->hold_mode != kHoldNone) {
      // Near either end of the range the snap uses the 0.1 step even after a coarse hold.
      const bool near_end = std::fabs(d->target - kDeckTargetMin) <= 0.01f || std::fabs(d->target - kDeckTargetMax) <= 0.01f;
      deck_tempo_snap(d, near_end || d->hold_mode == kHoldFine ? 0.1f : 1.0f, d->last_direction > 0.0f);
    }
    d->hold_mode = kHoldNone;
    d->last_direction = 0.0f;
    return;
  }
  // Moving the pitch by hand cancels a running beat match, whose ramp was computed for the old
  // target.
  if (d->mode == kDeckRamp) {
    d->mode = kDeckFollow;
    d->velocity = 0.0f;
  }
  const f32 h = deck_dt();
  // Rescaled so that the rate grows from zero at the edge of the dead zone to 0.1 per second at
  // full stick.
  d->target = deck_clamp(d->target + deck_sign(x) * (a - kDeckStickDead) / (1.0f - kDeckStickDead) * h * kStickRate,
                     kDeckTargetMin, kDeckTargetMax);
  d->last_direction = deck_sign(x);
  if (d->hold_mode == kHoldNone) {
    d->hold_mode = a < kFineZone ? kHoldFine : kHoldCoarse;
    d->hold_time = 0.0f;
  }
  if (a >= kFineZone) {
    d->hold_mode = kHoldCoarse;
    d->hold_time = 0.0f;
  } else {
    // A coarse hold turns fine only after 0.2 s below the zone, so a stick springing back to
    // centre still snaps to whole tempo units.
    d->hold_time += h;
    if (d->hold_time >= kFineAfter) d->hold_mode = kHoldFine;
  }
}

void deck_pitch_step(TurntableDeck* d, f32 x) {
  if (!deck_has_song(d)) return;
  if (d->mode == kDeckRamp) {
    d->mode = kDeckFollow;
    d->velocity = 0.0f;
  }
  d->target = deck_clamp(d->target + x, kDeckTargetMin, kDeckTargetMax);
  d->last_direction = deck_sign(x);
  // Clearing the hold stops the next idle deck_pitch_stick call from snapping the target again.
  d->hold_mode = kHoldNone;
  d->hold_time = 0.0f;
  deck_tempo_snap(d, 0.1f, x > 0.0f);
}

void deck_pitch_fader(TurntableDeck* d, f32 a) {
  if (!deck_has_song(d) || !(d->tempo > 0.0f)) return;
  // Picks the target that gives a whole tempo: 120 with a = 0.26 makes 132.48, rounded to 132, so
  // the target is 1.1.
  d->target = std::floor(d->tempo * (1.0f + 0.4f * a) + 0.5f) / d->tempo;
}

void deck_stems_pause(TurntableDeck* d) {
  if (!deck_has_song(d) || d->waiting != 0) return;
  pause_all(d);
}

// Acts on the stems whatever paused and stopped say, so the caller chooses which decks should
// sound.
void deck_stems_resume(TurntableDeck* d) {
  if (!deck_has_song(d) || !may_sound(d)) return;
  d->at_start = 0;
  if (d->waiting == 0) music_stems_resume(&d->stems);
}
