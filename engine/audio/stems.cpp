/*
 * Keeps up to four cues of one song together and on the caller's clock, whichever way song time
 * runs. music_player_start binds a chart view and starts the forward cues paused;
 * music_stems_resume lets them run. Each frame music_update_sync turns the clock time into a
 * position in the current rendering, compares it with what the stems report, and either re-seeks
 * them together or refreshes their volumes. Instances are looked up from the handles on each use,
 * so a stem that has gone shows as null. The chart is held by pointer and must outlive the
 * binding.
 */
#include "engine/audio/stems.h"

#include <cmath>
#include <cstring>

#include "engine/audio/analysis.h"
#include "engine/audio/cue_pools.h"
#include "engine/core/progress_link.h"

const char* const kMusicStemName[kMusicStemNames] = {
    "Song01/S01_Other",    "Song01/S01",          "Song01/S01_row",  "Song02/S02_Other", "Song02/S02",
    "Song02/S02_row",      "Song03/S03_Other",    "Song03/S03",      "Song03/S03_row",   "Song04/S04_Other",
    "Song04/S04",          "Song04/S04_row",      "Song05/S05_Other", "Song05/S05",      "Song05/S05_row",
    "Song06/S06_other",    "Song06/S06",          "Song06/S06_row",  "Song07/S07_other", "Song07/S07",
    "Song07/S07_row",      "Song08/S08_other",    "Song08/S08",      "Song08/S08_row",   "Song09/S09_other_AC",
    "Song09/S09_other_EGI", "Song09/S09",         "Song09/S09_row",  "Song10/S10_other", "Song10/S10",
    "Song10/S10_row",      "Intro/intro",         "Menu/MenuMusic",  "credits/credits",  "concept/concept",
};

namespace {

constexpr f32 kEndWindow = 0.01f;
// Seconds, both multiplied by the speed factor: at k = 2 the stems may lie 0.12 s apart and 0.3 s
// off the clock.
constexpr f32 kApartLimit = 0.06f;
constexpr f32 kClockLimit = 0.15f;
constexpr f32 kLoweredGain = 0.398107f;  // exp(−0.92103410): −8 dB
// The mask-B gain in dB per level number.
constexpr f32 kLevelBoostDb[10] = {3, 3, 3, 3, 3, 0, 3, 3, 3, 1};

// A stem named in both masks counts once. A null chart gives an empty mask, so the each_present
// callbacks, some of which read the chart unchecked through row_of, do not run.
u32 present_mask(const MusicStems* s) {
  return s->chart != nullptr ? u32{static_cast<u8>(s->chart->mask_a | s->chart->mask_b)} & 0xFu : 0u;
}

template <class F>
void each_present(const MusicStems* s, F f) {
  const u32 mask = present_mask(s);
  for (u32 i = 0; i < kMusicStems; ++i) {
    if ((mask >> i & 1u) != 0) f(i);
  }
}

const CueBinding* row_of(const MusicStems* s, u32 stem) {
  const u32 row = s->chart->binding_rows[stem];
  return g_cues.bindings != nullptr && row < kCueBindingRows ? &g_cues.bindings[row] : nullptr;
}

// Without a binding row the stem gets handle 0, which the next time-range pass reports as missing.
u32 start_stem(const MusicStems* s, u32 stem, u8 flags, f32 at) {
  const CueBinding* b = row_of(s, stem);
  if (b == nullptr) return 0;
  return cue_play(CueParams{flags, kMusicStemVariation, at, kMusicStemSeed}, b->cue, &b->params);
}

f32 audio_offset() {
  return g_progress_link.audio_offset != nullptr ? g_progress_link.audio_offset() : 1.0f / 60.0f;
}

}  // namespace

// Old handles are dropped, not stopped, so stems still playing must be stopped before a new bind.
// The song length and direction keep their values.
void music_stems_bind(MusicStems* s, const StemChartView* chart, u32 spectrum_mask) {
  s->chart = chart;
  for (u32& h : s->handles) h = 0;
  for (u32 i = 0; i < 3; ++i) {
    s->spectra[i] = nullptr;
    const i32 id = chart != nullptr ? chart->spectrum_ids[i] : -1;
    if ((spectrum_mask >> i & 1u) == 0 || id < 0 || static_cast<u32>(id) >= kMusicStemNames) continue;
    s->spectra[i] = audio_spectrum_resource(kMusicStemName[id]);
  }
}

f32 music_song_length(const MusicStems* s) {
  f32 length = kMusicNever;
  each_present(s, [&](u32 i) {
    const CueInstance* in = cue_instance(s->handles[i]);
    if (in != nullptr && in->length < length) length = in->length;
  });
  return length;
}

void music_player_start(MusicPlayer* p, const StemChartView* chart) {
  music_stems_bind(&p->stems, chart, 7);
  // The undo loop stops at a count of 1, so this entry stays in the list.
  p->toggle_times[0] = -kMusicNever;
  p->toggle_count = 1;
  p->toggles_refused = 0;
  p->b_stems_full = 1;
  // Direction 0 sends the forward start down its branch that creates cues; with 1 it would only
  // move the handles just cleared.
  p->stems.direction = 0;
  music_start_stems_forward(&p->stems, 0.0f);
  // The length comes from live instances, so it can be taken only after the start.
  p->stems.song_length = music_song_length(&p->stems);
}

void music_start_stems_forward(MusicStems* s, f32 t) {
  const f32 at = t > 0.0f ? t : 0.0f;
  // Already forward: the running cues are moved, each clamped to its own length. A change of
  // direction needs new cues.
  if (s->direction == 1) {
    each_present(s, [&](u32 i) {
      const CueInstance* in = cue_instance(s->handles[i]);
      if (in != nullptr) cue_set_position(s->handles[i], at < in->length ? at : in->length);
    });
  } else {
    each_present(s, [&](u32 i) {
      cue_stop_handle(s->handles[i]);
      const CueBinding* b = row_of(s, i);
      // No instance exists yet, so the length for the clamp comes from the variation the cue will
      // play.
      const f32 length =
          b != nullptr ? cue_resolve_variation(kMusicStemSeed, b->cue, 0, kMusicStemVariation).length : 0.0f;
      s->handles[i] = start_stem(s, i, kCuePaused, at < length ? at : length);
    });
  }
  s->direction = 1;
}

// Mirrors the song time: with a length of 200 s, t = 30 starts the reversed cues at 170. The song
// length must already have been taken.
void music_start_stems_reversed(MusicStems* s, f32 t) {
  f32 r = s->song_length - (t > 0.0f ? t : 0.0f);
  if (!(r > 0.0f)) r = 0.0f;
  if (s->direction == 1) {
    each_present(s, [&](u32 i) {
      cue_stop_handle(s->handles[i]);
      s->handles[i] = start_stem(s, i, kCuePaused | kCueAlternate, r);
    });
  } else {
    each_present(s, [&](u32 i) { cue_set_position(s->handles[i], r); });
  }
  s->direction = 0;
}

// Only the lowest present stem is asked. The early return also keeps zero away from __builtin_ctz,
// whose result is undefined for it.
f32 music_song_time(const MusicStems* s) {
  const u32 mask = present_mask(s);
  if (mask == 0) return -1.0f;
  const u32 first = static_cast<u32>(__builtin_ctz(mask));
  const CueInstance* in = cue_instance(s->handles[first]);
  if (in == nullptr) return -1.0f;
  if (s->direction == 1) return in->position;
  const f32 t = s->song_length - in->position;
  return t > 0.0f ? t : 0.0f;
}

// With no stem present, min stays above max and missing stays false.
StemTimeRange music_stems_time_range(MusicStems* s) {
  StemTimeRange r{kMusicNever, -kMusicNever, false};
  each_present(s, [&](u32 i) {
    const CueInstance* in = cue_instance(s->handles[i]);
    if (in == nullptr) {
      s->handles[i] = 0;
      r.missing = true;
      return;
    }
    if (in->position < r.min) r.min = in->position;
    if (in->position > r.max) r.max = in->position;
  });
  return r;
}

// x is a position in the rendering now playing, not song time; a reversed caller mirrors it first.
// The end rule is for forward play only, as a reversed position near the end is the song's
// beginning.
void music_stems_seek(MusicStems* s, f32 x) {
  if (s->direction == 1 && x >= s->song_length - kEndWindow) {
    music_stop_stems(s);  // the song has ended
    return;
  }
  each_present(s, [&](u32 i) { cue_set_position(s->handles[i], x); });
}

bool music_update_sync(MusicPlayer* p, f32 k, f32 clock_time, f32 boost) {
  MusicStems* s = &p->stems;
  if (k < 1.0f) k = 1.0f;
  // 1. The target: the clock plus the calibration offset, within the song.
  f32 t = (clock_time > 0.0f ? clock_time : 0.0f) + audio_offset();
  if (!(t > 0.0f)) t = 0.0f;
  if (t > s->song_length) t = s->song_length;
  // 2. A stem that vanished skips the frame; its owner restarts the stems.
  const StemTimeRange range = music_stems_time_range(s);
  if (range.missing) return false;
  // 3-4. Drifted apart, or away from the clock.
  f32 v = t;
  if (s->direction == 0) {
    v = s->song_length - t;
    if (!(v > 0.0f)) v = 0.0f;
  }
  bool reseeked = false;
  // Checking max alone against the clock suffices once the spread is small. Reversed with length
  // 200, t = 50 and k = 1, v is 150; stems at 149.80 to 149.83 are close together but 0.17 s off,
  // so they re-seek.
  if (range.max - range.min > kApartLimit * k || std::fabs(v - range.max) > kClockLimit * k) {
    music_stems_seek(s, v);
    reseeked = true;
  }
  // 5. Time went back past performance changes: their flags are undone.
  if (s->direction == 0) music_toggles_undo(p, t);
  // 6.
  if (!reseeked) music_update_stem_volumes(p, boost);
  // A re-seek frame leaves the volumes alone, so a flag flipped by the undo reaches them on the
  // next frame without a re-seek.
  return reseeked;
}

// Mask A is written last, so a stem in both masks ends at 1.0. At level 0 a boost of 2 gives 6 dB,
// a gain of about 2.0, or about 0.79 while lowered.
void music_update_stem_volumes(MusicPlayer* p, f32 boost) {
  MusicStems* s = &p->stems;
  if (s->chart == nullptr) return;
  const f32 db = s->chart->level < 10 ? kLevelBoostDb[s->chart->level] : 0.0f;
  f32 b = std::pow(10.0f, boost * db * 0.05f);
  if (p->b_stems_full == 0) b *= kLoweredGain;
  music_stems_set_volume(s, s->chart->mask_b, b);
  music_stems_set_volume(s, s->chart->mask_a, 1.0f);
}

// Works from the newest entry back, so times must be appended in rising order. With changes at 10
// and 20, t = 15 removes only the second.
void music_toggles_undo(MusicPlayer* p, f32 t) {
  while (p->toggle_count > 1 && t <= p->toggle_times[p->toggle_count - 1]) {
    --p->toggle_count;
    p->b_stems_full ^= 1u;
  }
}

// The flag is 1 exactly while toggle_count is odd; a refusal changes neither, which keeps the undo
// correct.
bool music_toggle_append(MusicPlayer* p, f32 t) {
  if (p->toggle_count >= kMusicToggles) {
    ++p->toggles_refused;
    return false;
  }
  p->toggle_times[p->toggle_count++] = t;
  p->b_stems_full ^= 1u;
  return true;
}

void music_stems_touch(MusicStems* s) {
  each_present(s, [&](u32 i) { cue_keep_alive(s->handles[i]); });
}

void music_stems_set_volume(MusicStems* s, u32 mask, f32 volume) {
  for (u32 i = 0; i < kMusicStems; ++i) {
    if ((mask >> i & 1u) != 0) cue_set_volume(s->handles[i], volume);
  }
}

// There is no early exit, so each stem is kept alive even after one proves unready. With none
// present the answer is true.
bool music_stems_ready(MusicStems* s) {
  bool ready = true;
  each_present(s, [&](u32 i) {
    cue_keep_alive(s->handles[i]);
    const CueInstance* in = cue_instance(s->handles[i]);
    if (in == nullptr || (in->flags & kCueReady) == 0) ready = false;
  });
  return ready;
}

bool music_stems_all_playing(const MusicStems* s) {
  bool playing = true;
  each_present(s, [&](u32 i) { playing = playing && cue_is_playing(s->handles[i]); });
  return playing;
}

// A stem without an instance counts as ended; a looping one does not end by position.
bool music_stem_ended(const MusicStems* s) {
  bool ended = false;
  each_present(s, [&](u32 i) {
    const CueInstance* in = cue_instance(s->handles[i]);
    if (in == nullptr || ((in->flags & kCueLooping) == 0 && in->position >= in->length)) ended = true;
  });
  return ended;
}

void music_stems_resume(MusicStems* s) {
  each_present(s, [&](u32 i) { cue_resume(s->handles[i]); });
}

// Cleared handles make the next music_update_sync return early, until the stems are started again.
void music_stop_stems(MusicStems* s) {
  each_present(s, [&](u32 i) {
    cue_stop_handle(s->handles[i]);
    s->handles[i] = 0;
  });
}
