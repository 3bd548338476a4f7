// Audio start-up on each device, the no-device path, routing and effects
// heard in the capture, and the frame's operation set.
#include <algorithm>
#include <cmath>

#include "platform/kernel/kernel.h"
#include "tests/engine/audio/audio_fixture.h"
#include "tests/support/child.h"

namespace {

using plat::harness::AudioCall;
using plat::harness::AudioVoiceInfo;
using plat::harness::AudioVoiceKind;
using zvtest::AudioTest;
using zvtest::TestSound;

// The voice pointer is turned into the harness's id first, since records are looked up by id. The
// result is returned by value and shows one moment, so tests call this again after a render.
AudioVoiceInfo voice_info(IXAudio2Voice* v) { return plat::harness::audio_voice(plat::harness::audio_voice_id(v)); }

class AudioDeviceTest : public AudioTest {
 protected:
  // Both flags are set before the base SetUp runs, so that they are already in place for it. Audio
  // stays stopped because each test first chooses its device or plants a failure, then calls
  // audio_init itself.
  void SetUp() override {
    files_ = false;
    start_audio_ = false;
    AudioTest::SetUp();
  }
  void TearDown() override {
    audio_backend_shutdown();
    AudioTest::TearDown();
  }
};

TEST_F(AudioDeviceTest, TheChainFollowsTheDevice) {
  struct Case {
    const char* device;
    u32 mix_rate;
    std::vector<float> output_rows;  // device channels × {left, right}
    u32 reverb_outputs;
    std::vector<float> reverb_rows;  // device channels × 6, when 6 outputs
  };
  const std::vector<float> front_left = {1, 0, 0, 0, 0, 0};
  // The matrices list one device channel after another. With 6 channels the third and fourth take
  // half of left and half of right, and the last two repeat left and right. With 8 channels the 6
  // reverb outputs cannot map one to one, so the seventh channel mixes half of outputs 1 and 5,
  // and the eighth half of outputs 2 and 6. The 96000 Hz device is expected to mix at 48000, while
  // 44100 is kept.
  const Case cases[] = {
      {"2@48000", 48000, {1, 0, 0, 1}, 2, {}},
      {"6@44100", 44100, {1, 0, 0, 1, .5f, .5f, .5f, .5f, 1, 0, 0, 1}, 6,
       {1, 0, 0, 0, 0, 0, /**/ 0, 1, 0, 0, 0, 0, /**/ 0, 0, 1, 0, 0, 0,
        0, 0, 0, 1, 0, 0, /**/ 0, 0, 0, 0, 1, 0, /**/ 0, 0, 0, 0, 0, 1}},
      {"8@96000", 48000, {1, 0, 0, 1, .5f, .5f, .5f, .5f, 1, 0, 0, 1, 1, 0, 0, 1}, 6,
       {1, 0, 0, 0, 0, 0, /**/ 0, 1, 0, 0, 0, 0, /**/ 0, 0, 1, 0, 0, 0, /**/ 0, 0, 0, 1, 0, 0,
        0, 0, 0, 0, 1, 0, /**/ 0, 0, 0, 0, 0, 1, /**/ .5f, 0, 0, 0, .5f, 0, /**/ 0, .5f, 0, 0, 0, .5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    plat::harness::AudioDevice d;
    ASSERT_TRUE(plat::harness::audio_parse_device(c.device, &d));
    plat::harness::audio_set_device(d);
    u8* const mark = mem_up_mark(&g_arena);
    audio_init();
    EXPECT_EQ(g_audio.mix_rate, c.mix_rate);
    EXPECT_EQ(g_audio.channels, d.channels);
    const AudioVoiceInfo master = voice_info(g_audio.master);
    EXPECT_EQ(master.rate, c.mix_rate);
    EXPECT_EQ(master.input_channels, d.channels);
    const AudioVoiceInfo main = voice_info(g_audio.main);
    const AudioVoiceInfo filter = voice_info(g_audio.filter);
    const AudioVoiceInfo output = voice_info(g_audio.output);
    const AudioVoiceInfo reverb = voice_info(g_audio.reverb);
    EXPECT_EQ(main.rate, c.mix_rate);
    // XAudio2 lets a submix send only to a voice of a later processing stage, so these numbers fix
    // who may feed whom: main at 0 can reach output at 2.
    EXPECT_EQ(main.stage, 0u);
    EXPECT_EQ(filter.rate, c.mix_rate);
    EXPECT_EQ(filter.stage, 1u);
    EXPECT_EQ(output.rate, 48000u);
    EXPECT_EQ(output.stage, 2u);
    EXPECT_EQ(reverb.rate, 48000u);
    EXPECT_EQ(reverb.stage, 3u);
    // Nothing routed yet: main feeds the output submix alone.
    ASSERT_EQ(main.sends.size(), 1u);
    EXPECT_EQ(main.sends[0].target, output.id);
    plat::harness::audio_render(480);  // the matrices are applied at the next pass
    ASSERT_EQ(voice_info(g_audio.output).sends.size(), 1u);
    EXPECT_EQ(voice_info(g_audio.output).sends[0].matrix, c.output_rows);
    const AudioVoiceInfo r = voice_info(g_audio.reverb);
    EXPECT_TRUE(r.has_effect);
    EXPECT_EQ(r.effect_outputs, c.reverb_outputs);
    ASSERT_EQ(r.sends.size(), 1u);
    if (c.reverb_outputs == 6) {
      EXPECT_EQ(r.sends[0].matrix, c.reverb_rows);
    } else {
      EXPECT_EQ(r.sends[0].matrix, (std::vector<float>{1, 0, 0, 1}));
    }
    // Shut-down comes before the arena is rewound, while the memory handed out at start-up is
    // still in place. The counters are read after both, so a leftover is pinned to this device and
    // not the next.
    audio_backend_shutdown();
    mem_up_restore(&g_arena, mark);
    EXPECT_EQ(plat::harness::audio_counters().voices_alive, 0u);
    EXPECT_EQ(plat::harness::com_balance(), 0);
  }
  audio_init();  // for TearDown's shut-down
}

TEST(AudioNoDevice, NoDeviceOrNoEngineEndsWithTheMessageAndExitMinusOne) {
  const char* const text =
      "Cannot find an audio device. Check your Windows sound properties to confirm you have a valid audio device. "
      "Otherwise, contact Vantaro for support.";
  for (int way = 0; way < 2; ++way) {
    // audio_init is expected to end the process, so it runs in a child. Should it return, the
    // child ends with 0 and the exit code check below fails.
    const zvtest::ChildResult r = zvtest::run_in_child([way] {
      plat::harness::audio_reset();
      if (way == 0) {
        plat::harness::AudioDevice none;
        none.present = false;
        plat::harness::audio_set_device(none);
      } else {
        plat::harness::com_fail_create(CLSID_XAudio2, 1, E_FAIL);
      }
      audio_init();
      return 0;
    });
    ASSERT_TRUE(r.exited) << way;
    // An exit status keeps the low 8 bits, so -1 is seen as 255.
    EXPECT_EQ(r.exit_code, 255) << way;
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Zorvane"), std::string::npos) << r.err;
  }
}

TEST_F(AudioDeviceTest, WithoutTheReverbObjectTheChainStillStandsAndTheReverbIsSilent) {
  plat::harness::com_fail_create(CLSID_AudioReverb, 1, E_FAIL);
  audio_init();
  const AudioVoiceInfo r = voice_info(g_audio.reverb);
  EXPECT_FALSE(r.has_effect);
  ReverbSettings s;
  audio_reverb_defaults(&s);
  // The reverb is switched on so that the volume of 0 below comes from the missing effect and not
  // from a disabled setting.
  s.on = 1;
  audio_set_reverb(s);
  audio_update();
  plat::harness::audio_render(480);
  EXPECT_EQ(voice_info(g_audio.reverb).volume, 0.0f);
  plat::harness::com_reset();
}

// ---- Routing and effects -----------------------------------------------------------------------

class AudioRoutingTest : public AudioTest {
 protected:
  void SetUp() override {
    files_ = false;
    AudioTest::SetUp();
  }
  // The level of a tone played through the chain as it stands, in dB.
  double level_db(double hz) {
    const TestSound& s = memory_sound({sndw::Codec::Pcm16, 1, 48000}, sndw::tone(48000, 1, 24000, hz, 0.5));
    StreamVoice* v = start(s, 0.0f);
    audio_voice_play(v);
    plat::harness::audio_capture_clear();
    plat::harness::audio_render(14400);
    // The first 4800 frames, 0.1 s, are left out so that the filter has settled; the 9600 measured
    // end where the render does, at 14400. The reference 0.5 is the tone's own amplitude, so an
    // unchanged tone reads 0 dB.
    const double db = plat::harness::capture_attenuation_db(capture(), 0, 4800, 9600, hz, 0.5);
    audio_voice_release(v);
    plat::harness::audio_render(48000);  // the reverb's tail dies away
    return db;
  }
};

TEST_F(AudioRoutingTest, FilterAndReverbRouteAsTheirSettingsSay) {
  struct Case {
    const char* name;
    bool filter;
    bool reverb;
    float dry;
    float wet;
    double hz;
    double min_db;
    double max_db;
    u8 routing;
  };
  // The limits follow from the settings. A dry gain of 0.5 is 20·log10(0.5) = -6.02 dB. A
  // second-order high-pass at 800 Hz loses about 12 dB per octave, so 200 Hz, two octaves down,
  // falls by about 24 dB and passes the -20 limit, while 4000 Hz stays near 0. Rows with the
  // reverb on use a wet gain of 0, so its sound does not disturb the level.
  const Case cases[] = {
      {"plain, low", false, false, 1, 1, 200, -0.2, 0.2, 0},
      {"plain, high", false, false, 1, 1, 4000, -0.2, 0.2, 0},
      {"high-pass, low", true, false, 1, 1, 200, -80, -20, kRouteFilter},
      {"high-pass, high", true, false, 1, 1, 4000, -1.5, 1.5, kRouteFilter},
      {"dry half, no wet", false, true, 0.5f, 0, 4000, -6.3, -5.7, kRouteReverb},
      {"high-pass and reverb, low", true, true, 1, 0, 200, -80, -20, kRouteFilter | kRouteReverb},
      {"high-pass and reverb, high", true, true, 1, 0, 4000, -1.5, 1.5, kRouteFilter | kRouteReverb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio_set_output_filter(c.filter ? OutputFilterSettings{1, 2, 800.0f, 4.0f}
                                     : OutputFilterSettings{0, 1, 24000.0f, 1.0f});
    ReverbSettings r;
    audio_reverb_defaults(&r);
    r.on = c.reverb ? 1 : 0;
    r.dry_gain = c.dry;
    r.wet_gain = c.wet;
    audio_set_reverb(r);
    audio_update();
    EXPECT_EQ(g_audio.effects.routing, c.routing);
    const double db = level_db(c.hz);
    EXPECT_GE(db, c.min_db);
    EXPECT_LE(db, c.max_db);
  }
}

TEST_F(AudioRoutingTest, TheFilterCoefficientAndTypeFollowTheSettings) {
  struct Case {
    OutputFilterSettings s;
    bool active;
    XAUDIO2_FILTER_TYPE type;
    float frequency;
    float one_over_q;
  };
  // The coefficient is 2·sin(π·cutoff/rate), about 0.1047 for 800 Hz at 48000. At 8000 Hz, a sixth
  // of the rate, it reaches 2·sin(π/6) = 1, the largest value XAudio2 takes, so it is held at 1
  // there; 7999 still goes through the formula.
  const float f800 = 2.0f * std::sin(3.14159265f * 800.0f / 48000.0f);
  const Case cases[] = {
      {{1, 1, 800, 2}, true, LowPassFilter, f800, 0.5f},
      {{1, 2, 800, 4}, true, HighPassFilter, f800, 0.25f},
      {{1, 3, 800, 1}, true, BandPassFilter, f800, 1.0f},
      {{1, 4, 800, 1}, true, NotchFilter, f800, 1.0f},
      {{1, 2, 8000, 1}, true, HighPassFilter, 1.0f, 1.0f},  // 6·f reaches the rate
      {{1, 2, 7999, 1}, true, HighPassFilter, 2.0f * std::sin(3.14159265f * 7999.0f / 48000.0f), 1.0f},
      {{1, 0, 800, 1}, false, LowPassFilter, 0, 0},
      {{0, 2, 800, 1}, false, LowPassFilter, 0, 0},
  };
  for (const Case& c : cases) {
    audio_set_output_filter(c.s);
    EXPECT_EQ(g_audio.effects.filter_active != 0, c.active) << int(c.s.kind) << " " << c.s.cutoff_hz;
    // The rows that switch the filter off must mark it changed too, since a switch-off also has to
    // reach the voices.
    EXPECT_EQ(g_audio.effects.dirty & kDirtyFilter, kDirtyFilter);
    if (!c.active) continue;
    EXPECT_EQ(g_audio.effects.filter.Type, c.type);
    EXPECT_FLOAT_EQ(g_audio.effects.filter.Frequency, c.frequency);
    EXPECT_FLOAT_EQ(g_audio.effects.filter.OneOverQ, c.one_over_q);
  }
}

TEST_F(AudioRoutingTest, TheReverbLeavesATailOnlyWhenItIsOnScaledByTheWetGain) {
  // Off; on at wet gain 1; on at wet gain 0.5 (a quarter of the energy).
  double tails[3] = {};
  for (int run = 0; run < 3; ++run) {
    ReverbSettings r;
    audio_reverb_defaults(&r);
    r.on = run == 0 ? 0 : 1;
    r.wet_gain = run == 2 ? 0.5f : 1.0f;
    audio_set_reverb(r);
    audio_update();
    // The tone ends at frame 4800 and the energy is measured from frame 9600 on, so what remains
    // there comes from the reverb. That is why the run with it off is held to exactly 0.
    const TestSound& s = memory_sound({sndw::Codec::Pcm16, 1, 48000}, sndw::tone(48000, 1, 4800, 600.0, 0.5));
    StreamVoice* v = start(s, 0.0f);
    audio_voice_play(v);
    plat::harness::audio_capture_clear();
    plat::harness::audio_render(24000);
    tails[run] = plat::harness::capture_tail_energy(capture(), 9600, 14400);
    audio_voice_release(v);
    plat::harness::audio_render(96000);
  }
  EXPECT_EQ(tails[0], 0.0);
  EXPECT_GT(tails[1], 0.5);
  // Energy goes with the square of the gain, 0.5² = 0.25. Taking a ratio keeps the check
  // independent of the reverb's absolute loudness.
  EXPECT_NEAR(tails[2] / tails[1], 0.25, 0.01);
  // The parameters sent are the settings with the mix fully wet.
  const AudioVoiceInfo r = voice_info(g_audio.reverb);
  EXPECT_EQ(r.reverb.WetDryMix, 100.0f);
  EXPECT_EQ(r.reverb.ReflectionsDelay, 5u);
  EXPECT_EQ(r.reverb.PositionMatrixLeft, 27);
  EXPECT_EQ(r.reverb.RoomFilterFreq, 5000.0f);
  EXPECT_EQ(r.reverb.RoomSize, 100.0f);
}

// ---- Operation sets ------------------------------------------------------------------------------

TEST_F(AudioRoutingTest, EachFrameCarriesItsNumberAsTheSetAndCommitsOnce) {
  audio_set_output_filter(OutputFilterSettings{1, 2, 800.0f, 4.0f});
  // The counter starts three steps below its wrap to 0, so the updates number themselves FFFFFFFE,
  // FFFFFFFF, 1 and 2. Zero is skipped because XAudio2 takes set 0 as "apply at once", and changes
  // would no longer wait for the commit.
  g_audio.op_counter = 0xFFFFFFFDu;
  plat::harness::audio_log_clear();
  for (u32 want : {0xFFFFFFFEu, 0xFFFFFFFFu, 1u, 2u}) {
    audio_update();
    EXPECT_EQ(audio_op_set(), 0u);
    std::vector<plat::harness::AudioRecord> commits;
    for (const auto& r : plat::harness::audio_log()) {
      if (r.call == AudioCall::CommitChanges) commits.push_back(r);
      // Every change the step made carries the frame's set.
      if (r.call == AudioCall::SetOutputFilterParameters || r.call == AudioCall::SetVolume) {
        EXPECT_EQ(r.set, want);
      }
    }
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].set, want);
    plat::harness::audio_log_clear();
  }
}

TEST_F(AudioRoutingTest, AStartAndAVolumeOfFrameNAreNotHeardBeforeItsCommit) {
  const TestSound& s = memory_sound({sndw::Codec::Pcm16, 2, 48000}, sndw::index_coded(48000));
  StreamVoice* v = start(s, 0.0f);
  // Calls made inside frame N's step (where the cue passes make them).
  g_audio.op_counter = 41;
  // With the counter at 41, the coming audio_update numbers itself 42, so its commit releases the
  // calls tagged here.
  g_audio.op_set = 42;
  audio_voice_play(v);
  audio_voice_set_volume(v, 0.5f);
  g_audio.op_set = 0;
  // These 960 frames run without a commit, so they must be exactly silent. The capture is not
  // cleared afterwards, which is why the next window starts at frame 960.
  plat::harness::audio_render(960);
  EXPECT_EQ(plat::harness::capture_rms(capture(), 0, 0, 960), 0.0);
  audio_update();  // frame 42: its commit
  plat::harness::audio_render(480);
  EXPECT_GT(plat::harness::capture_rms(capture(), 1, 960, 480), 0.2);
  EXPECT_EQ(plat::harness::audio_voice(stand_in_id(v)).volume, 0.5f);
  audio_voice_release(v);
}

}  // namespace
