// The song clock: its advance from the music's play time, the mean frame
// time and the performance counter (injected), and the clock on the
// stand-in mixer's pump: forwards, rewound, released, and the forced
// run-back.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/audio/analysis.h"
#include "tests/game/play/song_play_fixture.h"
#include "tests/game/progress/save_fixture.h"

namespace {

using zvtest::SongPlayTest;

class SongClockTest : public SongPlayTest {
 protected:
  void SetUp() override {
    SongPlayTest::SetUp();
    song(4.0f);
    load();
    ASSERT_NE(g_play.song_plays, nullptr);
    sps_ = g_play.steps_per_second;
    a_ = 1.0f / 60.0f;
  }

  // The music resumed and its play time placed at m (song time, in the
  // stems' direction); the clock at t with the rate, the factor k, and a
  // counter reading e seconds ago.
  void place(f32 t, f32 rate, f32 k, f32 m, f32 e) {
    MusicStems* s = &g_song_music.stems;
    if (rate < 0.0f && s->direction == 1) music_start_stems_reversed(s, t);
    if (rate >= 0.0f && s->direction == 0) music_start_stems_forward(s, t);
    music_stems_resume(s);
    const f32 at = s->direction == 1 ? m : s->song_length - m;
    for (u32 i = 0; i < 2; ++i) cue_instance(s->handles[i])->position = at;
    g_play.direction_flags &= static_cast<u8>(~kDirWaiting);
    g_play.play_flags &= static_cast<u8>(~(kPlayStartReached | kPlayRateLow));
    cue_groups_set_paused(0);
    SongClock& c = g_play.clock;
    c.song_time = t;
    c.rate = rate;
    c.k = k;
    c.position = 123.0f;
    c.last_counter = core_qpc_now() - static_cast<u64>(static_cast<f64>(e) / g_counter.seconds_per_tick);
  }

  f32 sps_ = 0.0f;
  f32 a_ = 0.0f;
};

TEST_F(SongClockTest, TheAdvanceFollowsTheMusicWithinItsBand) {
  const f32 mean = 0.02f;
  g_frame_timer.filtered = mean;
  const f32 root2 = std::sqrt(2.0f);
  struct Case {
    const char* name;
    f32 rate, k;
    f32 t;
    f32 m_in_d;      // music time = t + m_in_d × d
    f32 expect_in_d; // the advance D in units of d (d = mean × rate)
    f32 frame_time;  // expected effective frame time
  };
  const Case cases[] = {
      {"in sync", 1.0f, 1.0f, 2.0f, 2.0f, 1.0f, mean},
      {"music far ahead", 1.0f, 1.0f, 2.0f, 10.0f, 1.66f, 1.66f * mean},
      {"music far behind", 1.0f, 1.0f, 2.0f, -10.0f, 0.34f, 0.34f * mean},
      {"k = sqrt 2 widens the band", 1.0f, root2, 2.0f, 10.0f, 1.0f + 0.66f * root2, (1.0f + 0.66f * root2) * mean},
      {"a small k counts as 1", 1.0f, 0.5f, 2.0f, 10.0f, 1.66f, 1.66f * mean},
      {"rate 0.05 runs free", 0.05f, 1.0f, 2.0f, 100.0f, 1.0f, mean},
      {"rate 0.0501 is coupled", 0.0501f, 1.0f, 2.0f, 100.0f, 1.66f, 1.66f * mean},
      {"rate -1 in sync", -1.0f, 1.0f, 2.0f, 2.0f, 1.0f, mean},
      {"rate -1, music far ahead backwards", -1.0f, 1.0f, 2.0f, 10.0f, 1.66f, 1.66f * mean},
      {"rate -1, music behind", -1.0f, 1.0f, 2.0f, -10.0f, 0.34f, 0.34f * mean},
  };
  for (const Case& c : cases) {
    const f32 d = mean * c.rate;
    place(c.t, c.rate, c.k, c.t + c.m_in_d * d, 0.02f);
    const f32 x = play_advance_clock(false);
    const f32 moved = g_play.clock.song_time - c.t;
    EXPECT_NEAR(moved, c.expect_in_d * d, 2e-6f) << c.name;
    EXPECT_NEAR(g_play.clock.effective_frame_time, c.frame_time, 2e-5f) << c.name;
    EXPECT_NEAR(x, (g_play.clock.song_time - a_) * sps_, 1e-4f) << c.name;
    EXPECT_EQ(g_play.clock.position, x) << c.name;
    EXPECT_EQ(g_play.direction_flags & kDirWaiting, 0) << c.name << ": no restart";
  }
}

TEST_F(SongClockTest, TinyStepsLongFramesAndTheStartOfTheSong) {
  g_frame_timer.filtered = 0.02f;
  // |D| at most 2^-16: time and position stay.
  place(2.0f, 0.0005f, 1.0f, 2.0f, 0.02f);
  EXPECT_EQ(play_advance_clock(false), 123.0f);
  EXPECT_EQ(g_play.clock.song_time, 2.0f);
  // Just above it the clock moves.
  place(2.0f, 0.001f, 1.0f, 2.0f, 0.02f);
  play_advance_clock(false);
  EXPECT_NEAR(g_play.clock.song_time, 2.0f + 0.00002f, 1e-7f);

  struct Case {
    const char* name;
    f32 t, rate;
    bool restart;
    u8 direction;  // of the stems after the frame
  };
  const Case cases[] = {
      {"forwards inside the song", 1.0f, 1.0f, true, 1},
      {"backwards inside the song", 1.0f, -1.0f, true, 0},
      {"backwards before 0", 0.05f, -1.0f, false, 0},
      {"forwards at the end", 3.95f, 1.0f, false, 1},
  };
  for (const Case& c : cases) {
    place(c.t, c.rate, 1.0f, c.t, 0.25f);
    const u32 handle = g_song_music.stems.handles[0];
    const f32 x = play_advance_clock(false);
    const f32 t2 = c.t + 0.1f * c.rate;
    EXPECT_NEAR(g_play.clock.song_time, t2, 1e-6f) << c.name;
    EXPECT_EQ(g_play.clock.effective_frame_time, 0.1f) << c.name;
    EXPECT_NEAR(x, (t2 - a_) * sps_, 1e-4f) << c.name;
    EXPECT_EQ((g_play.direction_flags & kDirWaiting) != 0, c.restart) << c.name;
    EXPECT_EQ(g_song_music.stems.direction, c.direction) << c.name;
    if (c.restart) {
      const CueInstance* in = cue_instance(g_song_music.stems.handles[0]);
      ASSERT_NE(in, nullptr) << c.name;
      EXPECT_TRUE(in->flags & kCuePaused) << c.name;
      EXPECT_NEAR(music_time(), t2, 1e-5f) << c.name;
    } else {
      EXPECT_EQ(g_song_music.stems.handles[0], handle) << c.name;
    }
  }

  // Running backwards, the start is reached once song time is 0.9 s or less.
  for (const auto& [t, reached] : {std::pair{0.925f, false}, std::pair{0.915f, true}}) {
    place(t, -1.0f, 1.0f, t - 0.04f, 0.02f);
    play_advance_clock(false);
    EXPECT_EQ((g_play.play_flags & kPlayStartReached) != 0, reached) << t;
  }
}

TEST_F(SongClockTest, HeldStemsResumeAndTheOverrideClock) {
  g_frame_timer.filtered = 0.02f;
  // Stems that do not all play hold the clock; the frames are counted.
  place(2.0f, 1.0f, 1.0f, 2.1f, 0.02f);
  cue_pause(g_song_music.stems.handles[1]);
  const u32 held = g_play.held_frames;
  EXPECT_EQ(play_advance_clock(false), 123.0f);
  EXPECT_EQ(g_play.clock.song_time, 2.0f);
  EXPECT_EQ(g_play.held_frames, held + 1);
  EXPECT_EQ(g_play.clock.effective_frame_time, 0.02f);
  // ... except at the start of the song running backwards, where the clock
  // runs on without music (and without music time: it advances by d).
  g_play.play_flags |= kPlayStartReached;
  g_play.clock.rate = -1.0f;
  play_advance_clock(false);
  EXPECT_NEAR(g_play.clock.song_time, 2.0f - 0.02f, 1e-6f);

  // Waiting for the music: the frame that resumes it advances nothing (s = 0).
  place(2.0f, 1.0f, 1.0f, 2.5f, 0.05f);
  for (u32 i = 0; i < 2; ++i) cue_pause(g_song_music.stems.handles[i]);
  g_play.direction_flags |= kDirWaiting;
  play_advance_clock(false);
  EXPECT_EQ(g_play.direction_flags & kDirWaiting, 0);
  EXPECT_TRUE(music_stems_all_playing(&g_song_music.stems));
  EXPECT_EQ(g_play.clock.song_time, 2.0f);
  // A pending start tip keeps it waiting.
  for (u32 i = 0; i < 2; ++i) cue_pause(g_song_music.stems.handles[i]);
  g_play.direction_flags |= kDirWaiting;
  g_play.start_tip = 3;
  play_advance_clock(false);
  EXPECT_NE(g_play.direction_flags & kDirWaiting, 0);
  g_play.start_tip = -1;

  // An active override's clock replaces the rest.
  static const PlayOverrideOps ops = {
      nullptr, nullptr, nullptr, nullptr, [](PlayModeOverride*) { return true; }, nullptr, nullptr,
      [](PlayModeOverride*) { return OverrideClock{-0.5f, 3.0f, 7.0f}; }, nullptr, nullptr};
  PlayModeOverride o{&ops};
  g_play.override_ = &o;
  place(2.0f, 1.0f, 1.0f, 2.0f, 0.02f);
  EXPECT_EQ(play_advance_clock(true), 7.0f * sps_) << "the record's position";
  EXPECT_EQ(g_play.clock.rate, -0.5f);
  EXPECT_EQ(g_play.clock.effective_frame_time, 3.0f) << "the record's step";
  EXPECT_EQ(g_play.clock.song_time, 2.0f);
  g_play.override_ = nullptr;
}

TEST_F(SongClockTest, SettingTheTimeGivesSecondsBeatsAndBands) {
  // A spectrum of four bands, one frame a second: band b of frame f is
  // min(50 f + 40 b, 255) / 255.
  sndw::SpectrumDesc spectrum;
  spectrum.rate = 1;
  spectrum.bands = 4;
  for (u32 f = 0; f < 4; ++f) {
    for (u32 b = 0; b < 4; ++b) spectrum.values.push_back(static_cast<u8>(std::min(255u, 50 * f + 40 * b)));
  }
  sndw::Bytes file = sndw::spectrum_file(spectrum);
  ASSERT_TRUE(audio_spectrum_open(file.data(), static_cast<u32>(file.size())));
  g_song_music.stems.spectra[0] = file.data();
  const f32 v = 1.0f / 60.0f;  // the visual offset without a save record
  struct Case {
    const char* name;
    f32 position;
    bool campaign_zero;
    f32 time_seconds;
  };
  const Case cases[] = {
      {"inside the song", 2.5f * sps_, false, 2.5f},
      {"before the start", -0.5f * sps_, false, 0.0f},
      {"before the start of campaign level 0", -0.5f * sps_, true, -0.5f},
  };
  for (const Case& c : cases) {
    g_play.run_flags = c.campaign_zero ? kRunCampaignZero : 0;
    g_play.clock.time_seconds = 1.0f;
    play_set_time(c.position);
    const SongClock& k = g_play.clock;
    EXPECT_EQ(k.position, c.position) << c.name;
    EXPECT_NEAR(k.time_seconds, c.time_seconds, 1e-5f) << c.name;
    EXPECT_NEAR(k.clamped_seconds, std::max(c.time_seconds, 0.0f), 1e-5f) << c.name;
    EXPECT_NEAR(k.seconds_delta, c.time_seconds - 1.0f, 1e-5f) << c.name;
    EXPECT_NEAR(k.remaining, 4.0 - static_cast<f64>(k.time_seconds), 1e-5) << c.name;
    const f32 visual = std::max(c.position + sps_ * v, 0.0f) / 4.0f;
    EXPECT_NEAR(k.beat_countdown, 1.0f - (visual - std::floor(visual)), 1e-5f) << c.name;
    for (u32 b = 0; b < 4; ++b) {
      const f32 band = audio_spectrum_band(file.data(), b, k.clamped_seconds + v);
      EXPECT_NEAR(k.spectrum[b], std::min(band, 1.0f), 1e-6f) << c.name << " band " << b;
    }
  }
  EXPECT_NEAR(play_visual_song_position(), g_play.clock.position + sps_ * v, 1e-5f);
  // A skipped frame sets the time but leaves the beat and the bands.
  g_play.run_flags = 0;
  g_play.clock.analysis_skips[0] = 2;
  const f32 beat = g_play.clock.beat_countdown;
  play_set_time(1.3f * sps_);
  EXPECT_EQ(g_play.clock.analysis_skips[0], 1);
  EXPECT_EQ(g_play.clock.beat_countdown, beat);
  EXPECT_NEAR(g_play.clock.time_seconds, 1.3f, 1e-5f);
  g_song_music.stems.spectra[0] = nullptr;
}

// ---- On the mixer's pump -------------------------------------------------------------------

class SongPumpTest : public SongPlayTest {};

TEST_F(SongPumpTest, ForwardsRewoundAndReleasedTheClockFollowsTheStems) {
  song(12.0f);
  load();
  until_playing();
  last_handle_ = g_song_music.stems.handles[0];
  stem_starts_ = 0;
  // 10 s forwards: the clock follows the stems, never re-seeking them.
  for (u32 f = 0; f < 500; ++f) {
    play_frame(false);
    ASSERT_EQ(g_play.clock.rate, 1.0f);
  }
  EXPECT_EQ(reseeks_, 0u);
  EXPECT_EQ(stem_starts_, 0u);
  EXPECT_NEAR(g_play.clock.song_time, 10.0f, 0.05f);
  // In sync the music leads the clock by 2d.
  EXPECT_NEAR(music_time() - g_play.clock.song_time, 2 * kDt, 0.005f);
  EXPECT_NEAR(g_play.clock.position, (g_play.clock.song_time - 1.0f / 60.0f) * g_play.steps_per_second, 1e-3f);

  // Rewind held for 3 s: the ramp swings from +1 to -1 in about a second of
  // frames, and the stems restart reversed once, at the crossing.
  u32 swing = 0;
  u32 crossing_frame = 0;
  for (u32 f = 0; f < 150; ++f) {
    const f32 before = g_play.clock.rate;
    play_frame(true);
    if (g_play.clock.rate > -1.0f) ++swing;
    if (before >= 0.0f && g_play.clock.rate < 0.0f) crossing_frame = f;
  }
  EXPECT_NEAR(static_cast<f32>(swing), 50.0f, 3.0f);
  EXPECT_GT(crossing_frame, 15u);
  EXPECT_EQ(stem_starts_, 1u);
  EXPECT_EQ(g_song_music.stems.direction, 0);
  EXPECT_EQ(g_play.clock.rate, -1.0f);
  EXPECT_NE(g_play.play_flags & kPlayRewindActive, 0);
  EXPECT_NEAR(music_time() - g_play.clock.song_time, -2 * kDt, 0.005f);

  // While the clock runs backwards the capture holds the reversed
  // rendering: its first frame starts where the music stood four frames
  // before the end (the music's time reads the start of the last frame
  // mixed).
  plat::harness::audio_capture_clear();
  const f32 t = g_play.clock.song_time;
  for (u32 f = 0; f < 5; ++f) play_frame(true);
  EXPECT_LT(g_play.clock.song_time, t - 0.09f);
  const std::vector<int16_t> back = sndw::reversed(main_, 2);
  const i64 expect = static_cast<i64>(main_.size() / 2) - std::llround((music_time() + 4 * kDt) * 48000.0f);
  constexpr i64 kSpan = 2400;
  constexpr i64 kSlack = 1200;
  std::vector<float> source;
  for (i64 i = expect - kSlack; i < expect - kSlack + kSpan + 2 * kSlack; ++i) {
    source.push_back(back[static_cast<size_t>(2 * i)] / 32768.0f);
  }
  const std::vector<float> heard = plat::harness::capture_channel(capture(), 0, 0, kSpan);
  double peak = 0.0;
  const i64 lag = plat::harness::capture_cross_correlation(heard, source, kSlack, &peak);
  EXPECT_GT(peak, 0.9);
  EXPECT_NEAR(static_cast<f64>(expect - kSlack + lag), static_cast<f64>(expect), 2.0);

  // Released: the ramp returns to +1 and the stems restart forwards once.
  for (u32 f = 0; f < 100; ++f) play_frame(false);
  EXPECT_EQ(stem_starts_, 2u);
  EXPECT_EQ(g_song_music.stems.direction, 1);
  EXPECT_EQ(g_play.clock.rate, 1.0f);
  EXPECT_EQ(reseeks_, 0u);
  EXPECT_NEAR(music_time() - g_play.clock.song_time, 2 * kDt, 0.005f);
  // Rewinding 2 s and more took a charge during it and one at its end.
  EXPECT_EQ(player()->charges, kRewindCharges - 2);
  EXPECT_EQ(player()->score.rewind_count, 2);
}

// A click track played the way the program plays it: the mixer pumped by
// the virtual clock in 10 ms frames. In the frame after a click starts to
// be heard (the stand-in mixes its output buffer ahead and plays it
// later), the song position is the song time being heard then, less
// exactly the audio offset.
TEST_F(SongPumpTest, TheSongPositionIsWhatIsHeardLessTheAudioOffset) {
  constexpr f32 kFrame = 0.01f;
  constexpr u32 kClicks = 12;
  auto click_time = [](u32 i) { return 0.5f + 0.23f * static_cast<f32>(i); };
  std::vector<int16_t> clicks(static_cast<size_t>(4.0f * 48000.0f) * 2, 0);
  for (u32 i = 0; i < kClicks; ++i) {
    const size_t at = static_cast<size_t>(std::lround(click_time(i) * 48000.0f));
    for (size_t k = 0; k < 24; ++k) clicks[2 * (at + k)] = clicks[2 * (at + k) + 1] = 26000;
  }
  const u32 lead = plat::harness::audio_output_latency_quanta();
  for (const f32 offset : {0.0f, 1.0f / 60.0f}) {
    SCOPED_TRACE(testing::Message() << "audio offset " << offset);
    music_stop_stems(&g_song_music.stems);
    play_state_reset();
    bind(kMainRow, clicks);
    bind(kOtherRow, std::vector<int16_t>(clicks.size(), 0));
    save_test_loaded(1);
    g_save.live.audio_offset = offset;
    load();
    ASSERT_NE(g_play.song_plays, nullptr);
    g_frame_timer.filtered = kFrame;
    g_frame.frame_time = kFrame;
    // Frames start on the clock's 10 ms grid, as the program's do.
    constexpr u64 kPass = 10000000;
    plat::harness::clock_advance_ns(kPass - plat::clock_now_ns() % kPass);
    plat::harness::audio_set_pump(plat::harness::AudioPump::Clock);
    audio_update();
    plat::harness::audio_capture_clear();
    const u64 first_pass = plat::harness::audio_quanta_mixed();
    std::vector<f32> position;  // per frame
    std::vector<u64> heard;     // capture frames heard by the frame's start
    for (u32 f = 0; f < 330; ++f) {
      plat::harness::clock_advance_ns(kPass);
      song_step(false);
      audio_update();
      ++g_frame.frame_counter;
      position.push_back(g_play.clock.position);
      const u64 passes = plat::harness::audio_quanta_mixed() - first_pass;
      heard.push_back(passes > lead ? (passes - lead) * 480 : 0);
    }
    // The clicks where the capture (what was mixed) has them.
    std::vector<u64> found;
    const std::vector<float> mixed = plat::harness::capture_channel(capture(), 0, 0, capture().samples.size() / 2);
    for (u64 k = 0; k < mixed.size(); ++k) {
      if (std::fabs(mixed[k]) > 0.3f && (found.empty() || k > found.back() + 2400)) found.push_back(k);
    }
    ASSERT_EQ(found.size(), kClicks);
    for (u32 i = 0; i < kClicks; ++i) {
      // The first frame that starts once the click's first sample plays,
      // and the song time being heard then.
      u32 f = 0;
      while (f < heard.size() && heard[f] < found[i]) ++f;
      ASSERT_LT(f, heard.size()) << "click " << i;
      const f32 now_heard = click_time(i) + static_cast<f32>(heard[f] - found[i]) / 48000.0f;
      const f32 at = position[f] * g_play.seconds_per_step + offset;
      EXPECT_NEAR(at, now_heard, 0.001f) << "click " << i << " frame " << f;
    }
    plat::harness::audio_set_pump(plat::harness::AudioPump::Manual);
  }
}

TEST_F(SongPumpTest, TheForcedRunBackFollowsTheMusicSlowedByItsRateFactor) {
  song(6.0f);
  load();
  until_playing();
  for (u32 f = 0; f < 100; ++f) play_frame(false);
  g_play.music_rate_factor = 0.5f;
  const f32 reached = g_play.clock.position;
  play_run_back_start(true);
  const f32 c = reached * g_play.seconds_per_step;
  EXPECT_EQ(g_play.clock.checkpoint_time, c);
  EXPECT_EQ(g_cues.groups[0].rate, 0.5f);
  EXPECT_EQ(g_cues.groups[2].rate, 0.5f);
  until_playing();
  const f32 t0 = g_play.clock.song_time;
  const f32 m0 = music_time();
  for (u32 f = 0; f < 50; ++f) play_frame(false);
  // The music ran back half a second's worth at half speed, and the clock with it.
  EXPECT_NEAR(m0 - music_time(), 0.5f, 0.03f);
  EXPECT_NEAR(t0 - g_play.clock.song_time, 0.5f, 0.05f);
  // The clock moves as the music does (D = -0.01 a frame) while it stays
  // d + D behind it.
  EXPECT_NEAR(music_time() - g_play.clock.song_time, -0.03f, 0.005f);
  EXPECT_EQ(restores_, 0u);
  // Run back to the start: the position reaches 0 and the checkpoint comes back.
  for (u32 f = 0; f < 400 && restores_ == 0; ++f) play_frame(false);
  EXPECT_EQ(restores_, 1u);
  EXPECT_NE(g_play.run_flags & kRunBackDone, 0);
  EXPECT_EQ(reseeks_, 0u);
}

}  // namespace
