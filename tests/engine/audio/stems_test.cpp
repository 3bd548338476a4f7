// Music stems: a two-stem song played forward and then reversed from a
// song time (heard in the capture, found by cross-correlation in the
// time-reversed source), keeping together; the synchronisation's limits,
// the toggle list's walk-back and bound, the stem volumes, the masks and
// the end of the song.
#include <memory>
#include <random>

#include "engine/audio/stems.h"
#include "tests/engine/audio/cue_fixture.h"

namespace {

using zvtest::CueTest;
using zvtest::TestSound;

using zvtest::kPcmStereo48k;

std::vector<int16_t> noise(u32 frames, u32 seed, double amplitude) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-amplitude, amplitude);
  std::vector<int16_t> out(frames * 2);
  for (u32 i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(u(g) * 32767.0);
  return out;
}

class StemTest : public CueTest {
 protected:
  // A stem: its forward and reversed renderings, a cue holding both, and
  // the binding row that plays it.
  void stem(u32 row, const std::vector<int16_t>& frames, const std::string& name) {
    const std::vector<int16_t> back = sndw::reversed(frames, 2);
    const u16 fwd = files_ ? stream_sound(kPcmStereo48k, frames, name).index : memory_sound(kPcmStereo48k, frames).index;
    const u16 rev = files_ ? stream_sound(kPcmStereo48k, back, name + "_rev").index : memory_sound(kPcmStereo48k, back).index;
    const i32 c = cue(sndw::cue_single(fwd, false, rev));
    g_cues.bindings[row] = CueBinding{c, params(2), {0, 0}};
  }

  // Frames until every stem has buffered (the owner keeps them alive).
  void until_ready() {
    for (u32 f = 0; f < 50 && !music_stems_ready(&player_->stems); ++f) step();
    ASSERT_TRUE(music_stems_ready(&player_->stems));
  }

  StemChartView view_{0x1, 0x2, {3, 2, 0, 0}, {-1, -1, -1}, 5};
  std::unique_ptr<MusicPlayer> player_ = std::make_unique<MusicPlayer>();
};

TEST_F(StemTest, ASongPlaysForwardThenReversedFromItsTime) {
  constexpr u32 kFrames = 96000;  // 2 s
  const std::vector<int16_t> main = noise(kFrames, 1, 0.5);
  stem(3, main, "main.raw");
  stem(2, noise(kFrames, 2, 0.05), "other.raw");
  MusicStems* s = &player_->stems;
  music_player_start(player_.get(), &view_);
  EXPECT_FLOAT_EQ(s->song_length, 2.0f);
  EXPECT_EQ(s->direction, 1);
  until_ready();
  music_stems_resume(s);
  for (u32 f = 0; f < 25; ++f) {
    music_stems_touch(s);
    step(true);
  }
  const StemTimeRange together = music_stems_time_range(s);
  EXPECT_FALSE(together.missing);
  EXPECT_LE(together.max - together.min, 0.06f);
  const f32 t = music_song_time(s);
  EXPECT_NEAR(t, 24 * kDt, 0.021);

  // Reversed from t: the reversed renderings start at song length − t.
  music_start_stems_reversed(s, t);
  EXPECT_EQ(s->direction, 0);
  until_ready();
  plat::harness::audio_capture_clear();
  music_stems_resume(s);
  for (u32 f = 0; f < 5; ++f) {
    music_stems_touch(s);
    step(true);
  }
  const std::vector<int16_t> back = sndw::reversed(main, 2);
  const i64 expect = std::llround((2.0 - t) * 48000.0);
  constexpr i64 kSpan = 2400;
  std::vector<float> source;
  for (i64 i = expect - kSpan; i < expect + 2 * kSpan; ++i) source.push_back(back[2 * i] / 32768.0f);
  const std::vector<float> heard = plat::harness::capture_channel(capture(), 0, 0, kSpan);
  double peak = 0.0;
  const i64 lag = plat::harness::capture_cross_correlation(heard, source, kSpan, &peak);
  EXPECT_GT(peak, 0.9);
  EXPECT_NEAR(static_cast<double>(expect - kSpan + lag), (2.0 - t) * 48000.0, 2.0);
  EXPECT_NEAR(music_song_time(s), t - 4 * kDt, 0.021);  // the song time runs back
  music_stop_stems(s);
  step();
  step();
  EXPECT_EQ(g_cues.live, 0u);
}

class StemSyncTest : public StemTest {
 protected:
  void SetUp() override {
    files_ = false;
    StemTest::SetUp();
    for (u32 row : {3u, 2u, 21u, 20u}) stem(row, noise(4 * 48000, row, 0.1), "");
  }
  void place(f32 a, f32 b) {
    cue_instance(player_->stems.handles[0])->position = a;
    cue_instance(player_->stems.handles[1])->position = b;
  }
  static constexpr f32 kOffset = 1.0f / 60.0f;  // the audio offset without a save image
};

TEST_F(StemSyncTest, StemsAreReseekedWhenApartOrOffTheClock) {
  music_player_start(player_.get(), &view_);
  struct Case {
    const char* name;
    f32 a, b;  // stem positions
    f32 t;     // the clock plus the audio offset
    bool reseek;
  };
  const Case cases[] = {
      {"70 ms apart", 1.0f, 1.07f, 1.07f, true},  {"50 ms apart", 1.0f, 1.05f, 1.05f, false},
      {"0.2 s off the clock", 1.0f, 1.0f, 1.2f, true}, {"0.1 s off the clock", 1.0f, 1.0f, 1.1f, false},
      {"together on the clock", 2.5f, 2.5f, 2.5f, false},
  };
  for (const Case& c : cases) {
    place(c.a, c.b);
    EXPECT_EQ(music_update_sync(player_.get(), 1.0f, c.t - kOffset, 0.0f), c.reseek) << c.name;
    if (c.reseek) {
      const StemTimeRange r = music_stems_time_range(&player_->stems);
      EXPECT_NEAR(r.min, c.t, 1e-5) << c.name;
      EXPECT_NEAR(r.max, c.t, 1e-5) << c.name;
    }
  }
  // The speed factor widens both limits.
  place(1.0f, 1.07f);
  EXPECT_FALSE(music_update_sync(player_.get(), 2.0f, 1.07f - kOffset, 0.0f));
  // A vanished stem skips the frame.
  cue_stop_handle(player_->stems.handles[1]);
  EXPECT_FALSE(music_update_sync(player_.get(), 1.0f, 3.0f, 0.0f));
  EXPECT_EQ(player_->stems.handles[1], 0u);
}

TEST_F(StemSyncTest, WalkingBackPastTogglesRestoresTheFlagAndTheListIsBounded) {
  music_player_start(player_.get(), &view_);
  music_start_stems_reversed(&player_->stems, 0.0f);
  // Starting reversed at song time 0 starts the reversed renderings at the song length.
  EXPECT_FLOAT_EQ(cue_instance(player_->stems.handles[0])->position, 4.0f);
  EXPECT_TRUE(cue_instance(player_->stems.handles[0])->flags & kCueAlternate);
  ASSERT_TRUE(music_toggle_append(player_.get(), 1.0f));
  EXPECT_EQ(player_->b_stems_full, 0);
  ASSERT_TRUE(music_toggle_append(player_.get(), 2.0f));
  EXPECT_EQ(player_->b_stems_full, 1);
  struct Case {
    f32 t;
    u8 flag;
    u32 count;
  };
  for (const Case& c : {Case{2.5f, 1, 3}, Case{1.5f, 0, 2}, Case{1.5f, 0, 2}, Case{0.5f, 1, 1}, Case{0.0f, 1, 1}}) {
    music_update_sync(player_.get(), 1.0f, c.t - kOffset, 0.0f);
    EXPECT_EQ(player_->b_stems_full, c.flag) << c.t;
    EXPECT_EQ(player_->toggle_count, c.count) << c.t;
  }
  while (player_->toggle_count < kMusicToggles) ASSERT_TRUE(music_toggle_append(player_.get(), 3.0f));
  const u8 flag = player_->b_stems_full;
  EXPECT_FALSE(music_toggle_append(player_.get(), 3.5f));
  EXPECT_EQ(player_->b_stems_full, flag);
  EXPECT_EQ(player_->toggle_count, kMusicToggles);
}

TEST_F(StemSyncTest, MasksChooseTheStemsAndTheirVolumes) {
  struct Case {
    u8 a, b;
    u32 level;
    u32 stems;
  };
  for (const Case& c : {Case{0x1, 0x0, 0, 1}, Case{0x3, 0xC, 0, 4}, Case{0x1, 0x2, 9, 2}}) {
    StemChartView v{c.a, c.b, {3, 2, 21, 20}, {-1, -1, -1}, c.level};
    music_player_start(player_.get(), &v);
    EXPECT_EQ(g_cues.live, c.stems);
    EXPECT_FLOAT_EQ(player_->stems.song_length, 4.0f);
    // B: 10^(s × D / 20) with D 3 dB at level 0 and 1 dB at level 9, −8 dB more once lowered.
    const f32 d = c.level == 0 ? 3.0f : 1.0f;
    for (u8 full : {1, 0}) {
      player_->b_stems_full = full;
      music_update_stem_volumes(player_.get(), 2.0f);
      for (u32 i = 0; i < 4; ++i) {
        const CueInstance* in = cue_instance(player_->stems.handles[i]);
        if ((c.a | c.b) >> i & 1u) {
          ASSERT_NE(in, nullptr);
        } else {
          EXPECT_EQ(in, nullptr);
          continue;
        }
        const f32 b = std::pow(10.0f, 2.0f * d / 20.0f) * (full ? 1.0f : 0.398107f);
        EXPECT_NEAR(in->volume, (c.b >> i & 1u) ? b : 1.0f, 1e-5) << i;
      }
    }
    music_stop_stems(&player_->stems);
    EXPECT_EQ(g_cues.live, 0u);
  }
}

TEST_F(StemSyncTest, ForwardPlayEndsWithinTheLastHundredthOfASecond) {
  music_player_start(player_.get(), &view_);
  MusicStems* s = &player_->stems;
  music_stems_seek(s, 3.985f);
  EXPECT_FALSE(music_stem_ended(s));
  EXPECT_NEAR(music_song_time(s), 3.985f, 1e-6);
  music_stems_seek(s, 3.995f);
  EXPECT_EQ(s->handles[0], 0u);
  EXPECT_EQ(s->handles[1], 0u);
  EXPECT_TRUE(music_stem_ended(s));
  EXPECT_EQ(music_song_time(s), -1.0f);
  EXPECT_EQ(g_cues.live, 0u);
}

}  // namespace
