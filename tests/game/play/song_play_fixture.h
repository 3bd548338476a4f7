#pragma once
// Song play over the audio stand-in: a two-stem song (forward and reversed
// renderings of each stem, a cue holding both, bound to the song's two
// binding rows) played through the song load, with the frame's clock steps
// driven in their order while the mixer runs on the virtual clock.
#include <cmath>
#include <random>

#include "engine/audio/cue_pools.h"
#include "engine/core/progress_link.h"
#include "game/play/song_play.h"
#include "game/progress/play_progress.h"
#include "game/progress/storefront.h"
#include "platform/common/harness.h"
#include "tests/engine/audio/cue_fixture.h"
#include "tests/game/progress/save_fixture.h"

namespace zvtest {

inline std::vector<int16_t> song_noise(u32 frames, u32 seed, double amplitude) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-amplitude, amplitude);
  std::vector<int16_t> out(frames * 2);
  for (u32 i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(u(g) * 32767.0);
  return out;
}

// Noise without its highest frequencies (a moving sum of 8 samples): the
// mixer's interpolation at a fraction of a sample keeps its shape.
inline std::vector<int16_t> song_smooth_noise(u32 frames, u32 seed, double amplitude) {
  const std::vector<int16_t> white = song_noise(frames + 8, seed, amplitude / 2.0);
  std::vector<int16_t> out(frames * 2);
  for (u32 i = 0; i < frames; ++i) {
    i32 sum = 0;
    for (u32 k = 0; k < 8; ++k) sum += white[2 * (i + k)];
    out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(sum / 4);
  }
  return out;
}

class SongPlayTest : public CueTest {
 protected:
  // Level index 5 plays song 0: stem 0 through binding row 3 (mask A),
  // stem 1 through row 2 (mask B).
  static constexpr u32 kLevel = 5;
  static constexpr u32 kMainRow = 3;
  static constexpr u32 kOtherRow = 2;
  static constexpr sndw::Description kPcm{sndw::Codec::Pcm16, 2, 48000};

  void SetUp() override {
    files_ = false;
    CueTest::SetUp();
    play_state_reset();
    save_test_clear();
    progress_link_install();
    g_frame.frame_counter = 1000;
    g_frame_timer.filtered = kDt;
    g_lane_input_setting = 0;
    plat::harness::calllog_enable(true);
    plat::harness::calllog_clear();
  }

  void TearDown() override {
    music_stop_stems(&g_song_music.stems);
    plat::harness::calllog_enable(false);
    core_progress_link_defaults();
    play_state_reset();
    CueTest::TearDown();
  }

  // The song's stems, `seconds` long.
  void song(f32 seconds) {
    const u32 frames = static_cast<u32>(seconds * 48000.0f);
    main_ = song_smooth_noise(frames, 7, 0.5);
    bind(kMainRow, main_);
    bind(kOtherRow, song_noise(frames, 8, 0.05));
  }

  void bind(u32 row, const std::vector<int16_t>& frames) {
    const u16 fwd = memory_sound(kPcm, frames).index;
    const u16 rev = memory_sound(kPcm, sndw::reversed(frames, 2)).index;
    const i32 c = cue(sndw::cue_single(fwd, false, rev));
    g_cues.bindings[row] = CueBinding{c, params(2), {0, 0}};
  }

  void load(i32 kind = 0, u32 select_kind = 0, u32 difficulty = 0, u32 level = kLevel) {
    g_play.play_kind = kind;
    play_select(select_kind, level, difficulty, nullptr);
    play_load_song();
  }

  SongPlay* player() { return &g_play.song_plays[0]; }

  // Song time of the music (its first stem).
  static f32 music_time() { return music_song_time(&g_song_music.stems); }

  // One frame: the rewind input of the step, the forced run-back's end
  // test, the clock, the rewind decision and rate update, the step flags,
  // the music's sync, each player's charge drain, then the audio frame
  // with its mixing and its time on the virtual clock.
  void play_frame(bool rewind_input) {
    song_step(rewind_input);
    frame();
    ++g_frame.frame_counter;
  }

  // The song's part of one frame, without the audio frame.
  void song_step(bool rewind_input) {
    SongPlayState& p = g_play;
    SongPlay* sp = player();
    sp->input.rewind_held = rewind_input ? 1 : 0;
    if (!rewind_input) sp->input.rewind_latch = 0;
    music_stems_touch(&g_song_music.stems);
    if ((p.play_flags & kPlayRunBack) != 0 &&
        (p.clock.position <= 0.0f ||
         ((p.direction_flags & kDirWaiting) == 0 && !music_stems_all_playing(&g_song_music.stems)))) {
      play_run_back_restore();
      ++restores_;
    }
    const f32 old_position = p.clock.position;
    const f32 old_rate = p.clock.rate;
    play_set_time(play_advance_clock(false));
    if ((p.play_flags & kPlayRunBack) == 0) play_rate_update(play_rewind_update());
    const bool b = (p.play_flags & kPlayRunBack) != 0 ||
                   (p.clock.position < old_position && (p.clock.rate <= 0.0f || old_rate < 0.0f));
    if (b) p.clock.last_backward_position = p.clock.position;
    p.direction_flags = static_cast<u8>((p.direction_flags & ~(kDirBackNow | kDirBackLast)) |
                                        ((p.direction_flags & kDirBackNow) != 0 ? kDirBackLast : 0) |
                                        (b ? kDirBackNow : 0));
    if ((p.direction_flags & kDirWaiting) == 0) {
      const bool reseeked = music_update_sync(&g_song_music, p.clock.k > 1.0f ? p.clock.k : 1.0f,
                                              p.clock.clamped_seconds, 0.0f);
      if (reseeked) {
        p.direction_flags |= kDirWaiting;
        ++reseeks_;
      }
    }
    if ((sp->rewind_flags & kRewindOn) != 0) play_rewind_drain(sp);
    if (g_song_music.stems.handles[0] != last_handle_) {
      ++stem_starts_;
      last_handle_ = g_song_music.stems.handles[0];
    }
  }

  // Frames until the clock plays its music (at most 20).
  void until_playing() {
    for (u32 i = 0; i < 20 && (g_play.direction_flags & kDirWaiting) != 0; ++i) play_frame(false);
    ASSERT_EQ(g_play.direction_flags & kDirWaiting, 0);
  }

  std::vector<int16_t> main_;
  u32 reseeks_ = 0;
  u32 restores_ = 0;
  u32 stem_starts_ = 0;
  u32 last_handle_ = 0;
};

}  // namespace zvtest
