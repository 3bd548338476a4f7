// The turntable: a deck over a generated two-stem song (forward and
// reversed renderings in memory) on the virtual counter — the rendering
// switch at a zero crossing, the park at the start, the stems pulled back
// together, the latency cap, the pitch controls, the beat match and the
// scratch — and the screen's rules: crossfader volumes, the controller's
// fader wrap, the platter turn, the arm, beat lights, the display's bits,
// bars and baseline, the slide and the drags the pick boxes start.
#include <cmath>
#include <memory>
#include <random>

#include "engine/input/input.h"
#include "game/screens/turntable.h"
#include "game/screens/turntable_deck.h"
#include "tests/engine/audio/cue_fixture.h"

namespace {

using zvtest::CueTest;
using zvtest::kPcmStereo48k;

// Builds interleaved stereo noise with the same sample in both channels. The fixed seed makes it
// repeat on each run, and amplitude is a fraction of full scale: 0.2 keeps samples within about
// 6553 of zero.
std::vector<int16_t> noise(u32 frames, u32 seed, double amplitude) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-amplitude, amplitude);
  std::vector<int16_t> out(frames * 2);
  for (u32 i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(u(g) * 32767.0);
  return out;
}

// Long enough for tests to run a second of frames or more without meeting the end: at 120 beats
// per minute it holds eight beats.
constexpr f32 kLength = 4.0f;  // seconds of each stem

// Puts one deck over sounds made in memory, so no asset files are read. Tests either call the
// deck's functions directly, which leaves the stem positions where the test wrote them, or call
// frame(), which also moves the clock and runs the audio.
class DeckTest : public CueTest {
 protected:
  void SetUp() override {
    files_ = false;
    CueTest::SetUp();
    // These are the two rows song_ names. Each row seeds its own noise, so the stems differ, and
    // each cue carries the forward sound with the same frames reversed as its alternate.
    for (u32 row : {3u, 2u}) {
      const std::vector<int16_t> f = noise(static_cast<u32>(kLength * 48000), row, 0.2);
      const u16 fwd = memory_sound(kPcmStereo48k, f).index;
      const u16 rev = memory_sound(kPcmStereo48k, sndw::reversed(f, 2)).index;
      g_cues.bindings[row] = CueBinding{cue(sndw::cue_single(fwd, false, rev)), params(2), {0, 0}};
    }
    // Both counters are globals that outlive a deck. Tests compare absolute counts such as one
    // switch or one park, so they start from zero here.
    g_deck_latency = DeckLatency{};
    g_deck_counts = DeckCounts{};
    d_ = std::make_unique<TurntableDeck>();
  }
  // The deck holds handles into the fixture's cues, so it is unloaded and stepped once before
  // CueTest takes the audio down.
  void TearDown() override {
    deck_unload(d_.get());
    step();
    CueTest::TearDown();
  }

  // One frame: the clock moves a frame, the deck updates, audio runs.
  void frame() {
    // The clock moves before deck_update so that the deck finds one frame of time elapsed, and
    // audio runs last so that it plays what the deck has just decided.
    plat::harness::clock_advance_ns(static_cast<uint64_t>(kDt * 1e9));
    deck_update(d_.get());
    step(true);
  }
  // Runs up to 20 frames until the start-up wait is over and both stems play. The final check
  // covers waiting alone, and a failed ASSERT here leaves only this helper: the calling test
  // carries on.
  void until_sounding() {
    for (u32 f = 0; f < 20 && (d_->waiting != 0 || !music_stems_all_playing(&d_->stems)); ++f) frame();
    ASSERT_EQ(d_->waiting, 0);
  }
  // Reads seconds into the rendering that is playing, so for a reversed stem it counts from the
  // song's end. The handle must be live, as the instance is used without a null check.
  f32 stem_position(u32 i) { return cue_instance(d_->stems.handles[i])->position; }

  // Rows 3 and 2 match the two bindings made in SetUp. The rate of 8 comes out as a tempo of 120,
  // a factor of 15, so one beat lasts half a second.
  DeckSong song_{{0x1, 0x2, {3, 2, 0, 0}, {-1, -1, -1}, 10}, 8.0f};  // 120 beats per minute
  std::unique_ptr<TurntableDeck> d_;
};

// Speed and target stand at 1 as soon as the song is loaded, while waiting holds the deck until
// its stems sound. One load must add exactly one latency measurement.
TEST_F(DeckTest, ALoadCuesTheForwardRenderingAtZeroAndSoundsOnceReady) {
  deck_load(d_.get(), &song_);
  EXPECT_EQ(d_->stems.direction, 1);
  EXPECT_EQ(d_->waiting, 1);
  EXPECT_FLOAT_EQ(d_->speed, 1.0f);
  EXPECT_FLOAT_EQ(d_->target, 1.0f);
  EXPECT_FLOAT_EQ(d_->tempo, 120.0f);
  EXPECT_FLOAT_EQ(d_->stems.song_length, kLength);
  until_sounding();
  for (u32 f = 0; f < 10; ++f) frame();
  EXPECT_GT(deck_song_time(d_.get()), 0.1f);
  EXPECT_EQ(g_deck_latency.count, 1u);
}

TEST_F(DeckTest, ASpeedCrossingZeroSwitchesToTheReversedRenderingOnceWhereTheSignChanged) {
  deck_load(d_.get(), &song_);
  until_sounding();
  // Moves the record well away from the start, because a reversal close to zero parks the deck
  // instead of switching renderings.
  for (u32 f = 0; f < 40; ++f) frame();
  EXPECT_FALSE(deck_bend(d_.get(), -1.0f));  // pulls the speed towards -1
  f32 at_change = -1.0f;
  for (u32 f = 0; f < 60 && d_->stems.direction == 1; ++f) {
    // Keeps the position from just before the frame that flips the direction. The value of -1
    // stays if no flip comes within 60 frames, but the ASSERT below stops the test first.
    const f32 before = d_->position;
    frame();
    if (d_->stems.direction == 0) at_change = before;
  }
  ASSERT_EQ(d_->stems.direction, 0);
  EXPECT_EQ(g_deck_counts.switches, 1u);
  // The reversed renderings start at length - position.
  EXPECT_NEAR(stem_position(0), kLength - at_change, 0.03f);
  // Both stems have to land on the same mirrored point. The tolerance of 0.03 s allows for the
  // movement within the frame of the switch, since at_change was read before it.
  EXPECT_NEAR(stem_position(1), kLength - at_change, 0.03f);
  for (u32 f = 0; f < 30; ++f) frame();
  EXPECT_EQ(g_deck_counts.switches, 1u) << "no switch back while the speed stays negative";
  // Song time runs on the song's own scale, so it falls while the positions inside the reversed
  // renderings rise.
  EXPECT_LT(deck_song_time(d_.get()), at_change);
}

TEST_F(DeckTest, ReversingNearTheStartParksTheDeckSilentUntilTheSpeedIsPositive) {
  deck_load(d_.get(), &song_);
  until_sounding();
  // Writing speed, bend target and mode directly skips the gradual bend, so the very next frame
  // meets a full backward speed while the record is still near zero.
  d_->speed = -1.0f;
  d_->bend_target = -1.0f;
  d_->mode = kDeckBend;
  frame();
  EXPECT_EQ(g_deck_counts.parks, 1u);
  EXPECT_EQ(d_->at_start, 1);
  // A parked deck holds the forward rendering, ready to play on once the speed turns positive; it
  // never entered the reversed one.
  EXPECT_EQ(d_->stems.direction, 1);
  for (u32 f = 0; f < 10; ++f) frame();
  EXPECT_FALSE(music_stems_all_playing(&d_->stems));
  EXPECT_EQ(d_->at_start, 1);
  // A bend of zero takes away the backward pull, so the speed climbs towards its target again and
  // the park ends when it passes zero.
  EXPECT_TRUE(deck_bend(d_.get(), 0.0f));
  for (u32 f = 0; f < 30 && d_->at_start != 0; ++f) frame();
  EXPECT_EQ(d_->at_start, 0);
  EXPECT_TRUE(music_stems_all_playing(&d_->stems));
}

TEST_F(DeckTest, StemsFurtherApartThanTheLimitArePulledToTheirAverage) {
  struct Case {
    f32 apart;
    f32 speed;
    bool pulled;
  };
  // The cases bracket a limit that grows with speed: about 0.04 s at speed 1 and 0.08 s at speed
  // 2. The pair at 0.079 would be pulled together at speed 1 but is left alone at speed 2.
  const Case cases[] = {{0.041f, 1.0f, true}, {0.039f, 1.0f, false}, {0.081f, 2.0f, true}, {0.079f, 2.0f, false}};
  for (const Case& c : cases) {
    deck_load(d_.get(), &song_);
    until_sounding();
    // Target is set along with speed so that the update has no difference to work off and compares
    // the stems at the speed under test.
    d_->speed = d_->target = c.speed;
    cue_instance(d_->stems.handles[0])->position = 1.0f;
    cue_instance(d_->stems.handles[1])->position = 1.0f + c.apart;
    // The count runs on through the cases, so each one checks only its own increase.
    const u32 before = g_deck_counts.resyncs;
    // Only the deck updates, without an audio step, so the positions written above are exactly the
    // ones it compares.
    deck_update(d_.get());
    EXPECT_EQ(g_deck_counts.resyncs - before, c.pulled ? 1u : 0u) << c.apart << " at " << c.speed;
    if (c.pulled) {
      // A pull cues the stems afresh, so the deck waits again. Stems at 1.0 and 1.041 both land on
      // 1.0205.
      EXPECT_EQ(d_->waiting, 1);
      EXPECT_NEAR(stem_position(0), 1.0f + c.apart / 2, 1e-5f);
      EXPECT_NEAR(stem_position(1), 1.0f + c.apart / 2, 1e-5f);
    }
  }
}

TEST_F(DeckTest, AStartUpDelayCountsAtMostAFifthOfASecond) {
  deck_load(d_.get(), &song_);
  // Half a second passes between the load and the first frame, so an uncapped measurement would
  // add at least 0.5 to the sum.
  plat::harness::clock_advance_ns(500'000'000);
  until_sounding();
  EXPECT_EQ(g_deck_latency.count, 1u);
  EXPECT_FLOAT_EQ(g_deck_latency.sum, kDeckLatencyCap);
}

TEST_F(DeckTest, PitchControlsKeepTheTargetInRangeAndSnapTheTempo) {
  deck_load(d_.get(), &song_);
  // The stick's step per call follows this frame time, so 60 calls stand for one second and the
  // virtual clock is not needed.
  g_frame.frame_time = 1.0f / 60.0f;
  for (u32 f = 0; f < 600; ++f) deck_pitch_stick(d_.get(), 1.0f);
  EXPECT_FLOAT_EQ(d_->target, kDeckTargetMax);
  // The way down covers the whole range from the upper limit to the lower, hence twice as many
  // calls as the climb from 1.
  for (u32 f = 0; f < 1200; ++f) deck_pitch_stick(d_.get(), -1.0f);
  EXPECT_FLOAT_EQ(d_->target, kDeckTargetMin);
  // A fine hold lands on a tenth of a beat per minute, a coarse one on a whole.
  d_->target = 1.0f;
  // During the hold the target moves freely, and the mode records how hard the stick was pushed.
  // The snap to the tempo grid comes only when the stick returns to zero.
  for (u32 f = 0; f < 30; ++f) deck_pitch_stick(d_.get(), 0.6f);
  EXPECT_EQ(d_->hold_mode, kHoldFine);
  // Half a second at 0.6: 120 x (1 + 0.05 x 0.25 / 0.65) = 122.31, rounded up to a tenth.
  deck_pitch_stick(d_.get(), 0.0f);
  EXPECT_NEAR(d_->tempo * d_->target, 122.3f, 1e-3f);
  EXPECT_EQ(d_->hold_mode, kHoldNone);
  // Half a second at 0.95: 125.54, rounded up to a whole beat.
  d_->target = 1.0f;
  // The same sum as above with a harder push: 120 x (1 + 0.05 x 0.6 / 0.65) = 125.54, which snaps
  // to 126.
  for (u32 f = 0; f < 30; ++f) deck_pitch_stick(d_.get(), 0.95f);
  EXPECT_EQ(d_->hold_mode, kHoldCoarse);
  deck_pitch_stick(d_.get(), 0.0f);
  EXPECT_NEAR(d_->tempo * d_->target, 126.0f, 1e-3f);
  // The pointer's fader lands on whole beats per minute.
  for (f32 a : {-1.0f, -0.37f, 0.0f, 0.5f, 0.91f, 1.0f}) {
    deck_pitch_fader(d_.get(), a);
    const f32 bpm = d_->tempo * d_->target;
    EXPECT_NEAR(bpm, std::round(bpm), 1e-3f) << a;
    // The fader's span of -1 to 1 maps to 72 to 168 beats per minute. At -0.37 the exact tempo is
    // 102.24 and the deck lands on 102, so half a beat is the most that rounding may add.
    EXPECT_NEAR(bpm, 120.0f * (1.0f + 0.4f * a), 0.5f) << a;
  }
}

TEST_F(DeckTest, TheBeatMatchActsOnlyOnCloseTemposAndShortCorrections) {
  deck_load(d_.get(), &song_);
  struct Case {
    const char* name;
    f32 other_tempo;
    f32 speed;
    f32 phase;
    bool ramp;
  };
  // h = (speed - target) / 2; g = d' / 2 beats per second / h.
  const Case cases[] = {
      {"tempos 0.4 apart", 120.4f, 1.2f, 0.2f, true},
      {"tempos 0.6 apart", 120.6f, 1.2f, 0.2f, false},
      {"g 1.0 s", 120.0f, 1.2f, 0.2f, true},
      {"g 3.0 s", 120.0f, 1.2f, 0.6f, false},
      {"speed at its target", 120.0f, 1.005f, 0.2f, false},
  };
  // Mode, target and speed are rewritten for each case, because an accepted match leaves the deck
  // in kDeckRamp.
  for (const Case& c : cases) {
    d_->mode = kDeckFollow;
    d_->target = 1.0f;
    d_->speed = c.speed;
    deck_beat_match(d_.get(), c.other_tempo, c.phase);
    EXPECT_EQ(d_->mode == kDeckRamp, c.ramp) << c.name;
    if (c.ramp) {
      // Rebuilds g for the checks: a phase of 0.2 at two beats per second gives 0.1 s, and h is
      // (1.2 - 1) / 2 = 0.1, so g is 1 s and the velocity -0.2. A phase of 0.6 gives 3 s, which is
      // too long to start a ramp.
      const f32 g = (c.phase / 2.0f) / ((c.speed - 1.0f) / 2.0f);
      EXPECT_NEAR(d_->velocity, (1.0f - c.speed) / g, 1e-4f) << c.name;
    }
  }
  // Phases that agree: the correction takes no time and the speed lands.
  d_->mode = kDeckFollow;
  d_->speed = 1.2f;
  // With no phase to correct, g is zero and (target - speed) / g would divide by it. The speed has
  // to jump to the target with the mode unchanged and the velocity still finite.
  deck_beat_match(d_.get(), 120.0f, 0.0f);
  EXPECT_EQ(d_->mode, kDeckFollow);
  EXPECT_FLOAT_EQ(d_->speed, 1.0f);
  EXPECT_TRUE(std::isfinite(d_->velocity));
}

TEST_F(DeckTest, AScratchCuesTheEndsCreepsAgainstTheHandAndStopsWhereItIsLetGo) {
  deck_load(d_.get(), &song_);
  until_sounding();
  for (u32 f = 0; f < 20; ++f) frame();
  // The second argument is the song time under the hand, the third the way the hand moves. A time
  // before the start is held at 0, with the forward rendering cued there.
  deck_scratch(d_.get(), -0.5f, -1);
  EXPECT_EQ(d_->stopped, 1);
  EXPECT_EQ(d_->stems.direction, 1);
  EXPECT_FLOAT_EQ(stem_position(0), 0.0f);
  // A time past the end is held 0.1 s short of it, at 3.9, and the reversed rendering is cued so
  // that the record can only run back from there.
  deck_scratch(d_.get(), kLength + 1.0f, 1);
  EXPECT_EQ(d_->stems.direction, 0);
  EXPECT_NEAR(music_song_time(&d_->stems), kLength - 0.1f, 1e-4f);
  // Clears the wait by hand instead of running frames, which would move the record. The next call
  // asks for the same clamped place, so an unchanged mark shows that nothing was cued again.
  d_->waiting = 0;
  const i64 mark = d_->mark;
  deck_scratch(d_.get(), kLength + 2.0f, 1);
  EXPECT_EQ(d_->mark, mark) << "already there: no new cue";
  // Moving: towards the hand, or a creep when the record lags the other way.
  deck_release(d_.get());
  deck_scratch(d_.get(), 1.0f, 1);  // the record sits at 3.9: g is negative, the hand positive
  EXPECT_FLOAT_EQ(d_->bend_target, 0.1f);
  deck_scratch(d_.get(), 3.85f, -1);
  EXPECT_NEAR(d_->bend_target, -2.5f, 1e-4f);  // (3.85 - 3.9) / 0.02
  // A hand that stands still stops the deck at that very time. The rendering stays as the last
  // movement left it, so song time, not the stem position, is what has to read 2.0.
  deck_scratch(d_.get(), 2.0f, 0);
  EXPECT_EQ(d_->stopped, 1);
  EXPECT_EQ(d_->stems.direction, 0) << "the last direction was backwards";
  EXPECT_NEAR(music_song_time(&d_->stems), 2.0f, 1e-4f);
  EXPECT_FLOAT_EQ(d_->speed, 0.0f);
}

TEST_F(DeckTest, AForwardEndEmptiesTheDeckAndAReversedEndParksItAtItsStart) {
  deck_load(d_.get(), &song_);
  until_sounding();
  // Both stems are placed at the end, so the update sees the whole song finished rather than one
  // stem running short.
  for (u32 i = 0; i < 2; ++i) cue_instance(d_->stems.handles[i])->position = kLength;
  deck_update(d_.get());
  EXPECT_FALSE(deck_has_song(d_.get())) << "the forward end: no sound left";
  EXPECT_EQ(g_cues.live, 0u);
  deck_load(d_.get(), &song_);
  until_sounding();
  // In the reversed rendering the last frame is the song's beginning, so position kLength below
  // means song time zero. The speed is made negative to agree with that direction.
  music_start_stems_reversed(&d_->stems, 2.0f);
  for (u32 i = 0; i < 2; ++i) cue_instance(d_->stems.handles[i])->position = kLength;  // back at the beginning
  d_->speed = -1.0f;
  deck_update(d_.get());
  EXPECT_TRUE(deck_has_song(d_.get()));
  EXPECT_EQ(d_->at_start, 1);
  EXPECT_EQ(d_->stems.direction, 1);
  EXPECT_FLOAT_EQ(stem_position(0), 0.0f);
}

TEST_F(DeckTest, ADeckWithoutASongIgnoresItsControls) {
  // Nothing has been loaded, so each control has to return without making a cue or changing the
  // new deck's zero target and paused flag.
  deck_pitch_step(d_.get(), 0.1f);
  deck_scratch(d_.get(), 1.0f, 1);
  deck_play_pause(d_.get());
  deck_update(d_.get());
  EXPECT_FLOAT_EQ(d_->target, 0.0f);
  EXPECT_EQ(d_->paused, 0);
  EXPECT_EQ(g_cues.live, 0u);
}

// ---- The screen's rules ---------------------------------------------------------------------

TEST(TurntableRules, CrossfaderVolumes) {
  // The fader runs from -1 to 1 and the two volumes always add up to 1: left is (1 - x) / 2 and
  // right (1 + x) / 2, so -0.5 gives 0.75 and 0.25.
  const struct {
    f32 x, left, right;
  } cases[] = {{-1.0f, 1.0f, 0.0f}, {0.0f, 0.5f, 0.5f}, {1.0f, 0.0f, 1.0f}, {-0.5f, 0.75f, 0.25f}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(turntable_deck_volume(0, c.x), c.left) << c.x;
    EXPECT_FLOAT_EQ(turntable_deck_volume(1, c.x), c.right) << c.x;
  }
}

TEST(TurntableRules, AWrappedFaderMovesTheShortWayRound) {
  // The new reading comes first, the old one second. The plain difference here is -0.9, more than
  // half the fader's range, so a whole turn is added and the result is 0.1.
  EXPECT_NEAR(turntable_fader_change(0.05f, 0.95f), 0.1f, 1e-6f);
  EXPECT_NEAR(turntable_fader_change(0.95f, 0.05f), -0.1f, 1e-6f);
  EXPECT_NEAR(turntable_fader_change(0.6f, 0.5f), 0.1f, 1e-6f);
}

TEST(TurntableRules, APlatterTurnIsOnePointEightSecondsAndTheArmSweepsEightToThirtyOneDegrees) {
  // One full turn in 1.8 s is 33 1/3 turns per minute. The function takes radians, so a full turn
  // is passed as two pi.
  EXPECT_NEAR(turntable_platter_seconds(2.0f * 3.14159265f), 1.8f, 1e-5f);
  constexpr f32 kDegree = 3.14159265f / 180.0f;
  EXPECT_NEAR(turntable_arm_target(0.0f, 200.0f), -8.0f * kDegree, 1e-6f);
  EXPECT_NEAR(turntable_arm_target(200.0f, 200.0f), -31.0f * kDegree, 1e-6f);
}

TEST(TurntableDisplay, DotsAreBitsMostSignificantFirstAndTextIsCutAtTheEdges) {
  u32 bitmap[kDisplayWords + 1] = {};
  bitmap[kDisplayWords] = 0xA5A5A5A5u;  // a guard past the bitmap
  display_set(bitmap, 0, 0);
  EXPECT_EQ(bitmap[0], 0x80000000u);
  // Dots are numbered row by row, 132 to a row: 49 x 132 + 131 = 6599. That is word 206 with
  // remainder 7, and counting from the top bit this is bit 24.
  display_set(bitmap, 131, 49);  // bit 6599: the last
  EXPECT_EQ(bitmap[206], 1u << (31 - 6599 % 32));
  EXPECT_TRUE(display_bit(bitmap, 131, 49));
  // One column past the right edge, one row past the bottom and one column before the left edge:
  // none of the three names a dot.
  display_set(bitmap, 132, 0);
  display_set(bitmap, 0, 50);
  display_set(bitmap, -1, 3);
  turntable_display_text(bitmap, "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", 46);  // 30 cells and rows past 49
  EXPECT_EQ(bitmap[kDisplayWords], 0xA5A5A5A5u);
  EXPECT_TRUE(display_bit(bitmap, 0, 46));   // "M" starts with its outer columns
  // A character cell is six columns wide, so cell 21 begins at 126 and its last drawn column is
  // 130. Column 131 is the gap after it, and cell 22 would begin outside the display.
  EXPECT_TRUE(display_bit(bitmap, 130, 46));  // cell 21 column 4
  EXPECT_FALSE(display_bit(bitmap, 131, 46));
}

TEST(TurntableDisplay, BarsRiseFromRowFortySixOverTheBaseline) {
  TurntableDeck deck{};
  deck.track = 0xFF;
  // Bar n, counted from zero, starts at column 2 + 13 n and is 11 columns wide, so the last one
  // covers 119 to 129. Its height is the band times 17.9, cut to whole dots.
  const f32 bands[10] = {1.0f, 0.5f, 0.0f, 0.1f, 0, 0, 0, 0, 0, 0.06f};
  // Left uninitialised on purpose: the fill has to clear it, or the checks for dark dots would
  // read leftover bits.
  u32 bitmap[kDisplayWords];
  turntable_display_fill(bitmap, &deck, bands);
  // Band 1: truncate(17.9) = 17 dots, rows 46 to 30; band 2: 8 dots.
  EXPECT_TRUE(display_bit(bitmap, 2, 46));
  EXPECT_TRUE(display_bit(bitmap, 12, 30));
  EXPECT_FALSE(display_bit(bitmap, 2, 29));
  EXPECT_FALSE(display_bit(bitmap, 13, 46));  // the gap between bars
  EXPECT_TRUE(display_bit(bitmap, 15, 39));
  EXPECT_FALSE(display_bit(bitmap, 15, 38));
  EXPECT_FALSE(display_bit(bitmap, 28, 46));  // band 3 is empty
  EXPECT_TRUE(display_bit(bitmap, 41, 46));   // 0.1 x 17.9: one dot
  EXPECT_FALSE(display_bit(bitmap, 41, 45));
  EXPECT_TRUE(display_bit(bitmap, 119, 46));  // 0.06 x 17.9 = 1.07
  // The baseline spans exactly the bars' extent, from the first bar's left column to the last
  // bar's right one, and has no gaps.
  for (u32 c = 0; c < kDisplayColumns; ++c) EXPECT_EQ(display_bit(bitmap, c, 47), c >= 2 && c <= 129) << c;
}

TEST(TurntableDisplay, EachDotIsTwoTrianglesOfOnePitch) {
  u32 bitmap[kDisplayWords] = {};
  display_set(bitmap, 0, 0);
  display_set(bitmap, 131, 49);
  DisplayVertex v[12];
  ASSERT_EQ(turntable_display_dots(bitmap, v, 12), 12u);
  // The display is centred on the origin with a pitch of 0.027, so it is 3.564 wide and 1.35 high.
  // The first dot starts at -1.782, 0.675, and y falls as the row number grows.
  const f32 w = 132 * 0.027f, h = 50 * 0.027f;
  EXPECT_FLOAT_EQ(v[0].x, -w / 2);
  EXPECT_FLOAT_EQ(v[0].y, h / 2);
  EXPECT_FLOAT_EQ(v[1].y, h / 2 - 0.027f);  // bottom-left
  EXPECT_FLOAT_EQ(v[2].x, -w / 2 + 0.027f);  // bottom-right
  // The second triangle closes on the corner where the first began. Six vertices make one dot, so
  // v[8] below is the second dot's bottom-right corner.
  EXPECT_EQ(v[5].x, v[0].x);
  EXPECT_EQ(v[0].colour, kDisplayColour);
  EXPECT_NEAR(v[8].x, w / 2, 1e-5f);  // the last dot's right edge
  EXPECT_NEAR(v[8].y, -h / 2, 1e-5f);
  EXPECT_EQ(turntable_display_dots(bitmap, v, 6), 6u) << "room for one dot only";
}

// Adds the global screen to the deck fixture. The base SetUp runs first because the screen's decks
// use its cues, and TearDown unloads those decks before the base goes.
class TurntableScreenTest : public DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    turntable_init();
    g_turntable_counts = TurntableCounts{};
  }
  void TearDown() override {
    for (TurntableDeck& d : g_turntable_screen.decks) deck_unload(&d);
    DeckTest::TearDown();
  }
};

TEST_F(TurntableScreenTest, TheListHoldsTheExtraTracksUnnumberedAndTheScreenSlidesInAndOut) {
  TurntableScreen& s = g_turntable_screen;
  // The ten numbered entries run from 10 down to 1, and the four after them carry -1 in place of a
  // number.
  EXPECT_EQ(s.entries[0].number, 10);
  EXPECT_EQ(s.entries[9].number, 1);
  for (u32 k = 10; k < 14; ++k) EXPECT_EQ(s.entries[k].number, -1) << k;
  EXPECT_EQ(s.tracks[10].song.view.binding_rows[0], 24);  // the intro's cue row
  EXPECT_FLOAT_EQ(s.slide, -30.0f);
  turntable_enter();
  EXPECT_EQ(s.state, 1);
  EXPECT_FLOAT_EQ(s.crossfader, -1.0f);
  EXPECT_EQ(s.panel, 1);
  g_frame.frame_time = 1.0f / 60.0f;
  for (u32 f = 0; f < 120; ++f) turntable_update();
  EXPECT_NEAR(s.slide, 0.0f, 0.1f);
  // Replaces the track's song with the fixture's, whose stem rows are the ones bound to sounds
  // here.
  s.tracks[10].song = song_;
  deck_load(&s.decks[0], &s.tracks[10].song);
  // Leaving while a deck runs backwards is the case under test: that deck has to be emptied at
  // once, while the screen itself is still sliding.
  music_start_stems_reversed(&s.decks[0].stems, 1.0f);
  turntable_leave();
  EXPECT_EQ(s.state, 2);
  EXPECT_FALSE(deck_has_song(&s.decks[0])) << "a reversed deck is not parked again while sliding out";
  u32 frames = 0;
  // State 2 lasts until the slide is past -30. The bound of 600 frames turns a slide that never
  // ends into a failed check instead of a hang.
  while (s.state != 0 && frames < 600) {
    turntable_update();
    ++frames;
  }
  EXPECT_EQ(s.state, 0);
  EXPECT_LT(s.slide, -30.0f);
  EXPECT_GT(frames, 10u);
  step();
  EXPECT_EQ(g_cues.live, 0u);
}

TEST_F(TurntableScreenTest, BeatLightsShowTheFirstTenthOfEachBeatWithTheBarsFirstInItsOwnStyle) {
  TurntableScreen& s = g_turntable_screen;
  s.tracks[10].song = song_;  // two beats a second
  s.decks[1].track = 10;
  deck_load(&s.decks[1], &s.tracks[10].song);
  u32 part = 0, style = 0;
  // Beats fall every 0.5 s. The part is 7 plus the beat within its bar of four, and the first beat
  // has style 11, the others 12. So 1.55 s is beat 3 and lights part 10, while 2.01 s is beat 4
  // and returns to part 7.
  const struct {
    f32 t;
    bool lit;
    u32 part, style;
  } cases[] = {{0.0f, true, 7, 11}, {0.05f, true, 7, 11}, {0.15f, false, 0, 0}, {0.52f, true, 8, 12},
               {1.55f, true, 10, 12}, {2.01f, true, 7, 11}, {2.3f, false, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(turntable_beat_light(1, c.t, &part, &style), c.lit) << c.t;
    if (c.lit) {
      EXPECT_EQ(part, c.part) << c.t;
      EXPECT_EQ(style, c.style) << c.t;
    }
  }
  EXPECT_FALSE(turntable_beat_light(0, 0.0f, &part, &style)) << "no track, no light";
}

TEST_F(TurntableScreenTest, PickBoxesStartTheirDragsAndTheCrossfaderFollowsThePointer) {
  TurntableScreen& s = g_turntable_screen;
  turntable_enter();
  // Clears the pick list so that the count covers only the boxes this build adds.
  g_ui_pick_scene.count = 0;
  turntable_pick_build();
  EXPECT_EQ(g_ui_pick_scene.count, 7u) << "the crossfader, and per deck two buttons and a fader; no platter without a track";
  g_ui_pick_scene.count = 0;
  UiPickHit hit{};
  const Mat34 pose = turntable_pose();
  // Hits arrive in world space, so the point is chosen in the table's own space and carried out
  // through its pose. The pick has to undo that transform to find the local x of 0.1.
  hit.world = math_mat34_transform_point(pose, Vec4{0.1f, 0.05f, 1.2f, 1.0f});
  turntable_pick_crossfader(0, 1, hit);
  EXPECT_EQ(s.drag.control, 1);
  // The offset is the distance from the knob to the grabbed point. After turntable_enter the
  // crossfader is at -1, with the knob at local x -0.36, which gives 0.46; keeping it stops the
  // knob from jumping to the pointer.
  EXPECT_NEAR(s.drag.grab_offset, 0.1f + 0.36f, 1e-4f);
  EXPECT_EQ(g_turntable_counts.picks, 1u);
  turntable_pick_platter(0, 4, hit);
  EXPECT_EQ(g_turntable_counts.picks, 1u) << "a platter without a track is not picked";
  s.decks[0].track = 10;
  s.tracks[10].song = song_;
  deck_load(&s.decks[0], &s.tracks[10].song);
  turntable_pick_platter(0, 4, hit);
  EXPECT_EQ(s.drag.control, 4);
  // The button is up: the drag ends.
  g_ui_pointer.buttons = 0;
  turntable_pointer();
  EXPECT_EQ(s.drag.control, 0);
}

// No device row has class 2 yet: the slot's class byte and analogs 18-21
// stand for a turntable controller.
TEST_F(TurntableScreenTest, ATurntableControllerDrivesTheCrossfaderPitchAndNudge) {
  TurntableScreen& s = g_turntable_screen;
  // These globals are shared with other tests, so they are saved here and put back at the end. The
  // checks in between are EXPECTs, which carry on after a failure and so still reach the restore.
  const u8 owner = g_input_menu.owner, slot = g_input_menu.menu_slot, word = g_slot_device_words[0][1];
  const u8 connected = g_pad_slots[0].connected;
  g_input_menu.owner = 255;
  g_input_menu.menu_slot = 0;
  g_pad_slots[0].connected = 1;
  g_slot_device_words[0][1] = 2;
  f32* analog = g_input_snapshot.pads[0].current.analog;
  // Analog 18 is the crossfader from 0 to 1, stretched to -1 to 1, so 0.75 reads as 0.5. Analog 19
  // is the wrapping pitch fader, and 20 and 21 are platter readings that rest at 0.5.
  analog[18] = 0.75f;
  analog[19] = 0.95f;
  analog[20] = analog[21] = 0.5f;
  turntable_enter();
  EXPECT_FLOAT_EQ(s.crossfader, 0.5f);
  EXPECT_FLOAT_EQ(s.last_fader, 0.95f);
  // turntable_enter selects panel 1. The deck loaded below is the one at index 0, so the panel is
  // moved to it for the controller's input to act there.
  s.panel = 0;
  s.tracks[10].song = song_;
  deck_load(&s.decks[0], &s.tracks[10].song);
  g_frame.frame_time = 1.0f / 60.0f;
  // The fader wraps from 0.95 to 0.05: a step up of 0.1 x 0.1, snapped up to a tenth.
  analog[19] = 0.05f;
  EXPECT_FALSE(turntable_input());
  EXPECT_NEAR(s.decks[0].tempo * s.decks[0].target, 121.2f, 1e-3f);
  analog[19] = 0.95f;  // and back the short way: down
  turntable_input();
  EXPECT_LT(s.decks[0].tempo * s.decks[0].target, 121.2f);
  analog[19] = 0.96f;  // within 0.02: no step
  const f32 target = s.decks[0].target;
  turntable_input();
  EXPECT_FLOAT_EQ(s.decks[0].target, target);
  // The crossfader follows the controller's and lands without overshoot.
  analog[18] = 1.0f;
  for (u32 f = 0; f < 60; ++f) {
    turntable_input();
    EXPECT_LE(s.crossfader, 1.0f);
  }
  EXPECT_FLOAT_EQ(s.crossfader, 1.0f);
  // The platter reading furthest from 0.5 nudges; its return releases.
  analog[21] = 0.7f;
  // The earlier steps up and down cancelled out, so the target is 1 again. The nudge of 0.19 x 10
  // is limited to 1, and the bend aims at 1 + 1 = 2.
  turntable_input();
  EXPECT_EQ(s.decks[0].mode, kDeckNudge);
  EXPECT_FLOAT_EQ(s.decks[0].bend_target, 2.0f);  // (0.2 - 0.01) x 10, clamped to 1
  analog[21] = 0.505f;  // inside the dead zone
  turntable_input();
  EXPECT_EQ(s.decks[0].mode, kDeckFollow);
  g_input_menu.owner = owner;
  g_input_menu.menu_slot = slot;
  g_slot_device_words[0][1] = word;
  g_pad_slots[0].connected = connected;
  for (u32 i = 18; i <= 21; ++i) analog[i] = 0.0f;
}

}  // namespace
