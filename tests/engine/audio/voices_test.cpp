// Voices held in memory: where a start lands, the end and loops, what a
// sound that cannot play leaves behind; the watchdog on a streamed voice.
#include "tests/engine/audio/audio_fixture.h"

namespace {

using zvtest::AudioTest;
using zvtest::TestSound;

using zvtest::kPcmStereo48k;

// The tests on this fixture make their sounds with memory_sound, so they play and render straight
// after start, without the until_ready wait that the streamed voices go through.
class AudioVoiceTest : public AudioTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp runs, so the choice is already in force there.
    files_ = false;
    AudioTest::SetUp();
  }
};

TEST_F(AudioVoiceTest, AStartBeginsAtTheNearestSampleAndTheEndSubmitsNothing) {
  const TestSound& s = memory_sound(kPcmStereo48k, sndw::index_coded(48000));
  struct Case {
    f32 time;
    i64 first;  // -1: nothing plays
  };
  // Times are rounded to the nearest sample at 48000 Hz: 0.2500104 s is 12000.499 and lands on
  // 12000, 0.250011 s is 12000.528 and lands on 12001. A negative time starts at 0; a time at or
  // past the one-second end plays nothing.
  const Case cases[] = {{0.0f, 0},          {0.25f, 12000},   {0.2500104f, 12000}, {0.250011f, 12001},
                        {-0.5f, 0},         {0.99998f, 47999}, {1.0f, -1},         {3.0f, -1}};
  for (const Case& c : cases) {
    plat::harness::audio_capture_clear();
    // The counter runs on across the cases, so the silent ones are judged against its value just
    // before the start.
    const u32 submitted = plat::harness::audio_counters().buffers_submitted;
    StreamVoice* v = start(s, c.time);
    audio_voice_play(v);
    plat::harness::audio_render(480);
    EXPECT_EQ(plat::harness::capture_index(capture(), 0), c.first) << c.time;
    if (c.first < 0) {
      EXPECT_EQ(plat::harness::audio_counters().buffers_submitted, submitted) << c.time;
      EXPECT_FALSE(audio_voice_alive(v));
      // The position stops at the sound's length: a start at 3.0 s reports 48000 too, not 144000.
      EXPECT_EQ(audio_voice_sample_position(v), 48000u);
    } else {
      EXPECT_EQ(v->start_sample, static_cast<u32>(c.first));
      // Only the start at 47999 fails this test: one sample is left, so the 480 rendered frames
      // run past the end and the voice is no longer alive.
      if (c.first + 480 < 48000) {
        EXPECT_EQ(audio_voice_sample_position(v), static_cast<u32>(c.first) + 480);
        EXPECT_TRUE(audio_voice_alive(v));
      } else {
        EXPECT_FALSE(audio_voice_alive(v));  // played to its end
      }
    }
    audio_voice_release(v);
  }
  EXPECT_EQ(audio_voice_count(kVoiceListFree), kStreamVoices);
}

TEST_F(AudioVoiceTest, ALoopingVoiceWrapsToTheStartOfItsSound) {
  const TestSound& s = memory_sound(kPcmStereo48k, sndw::index_coded(4800));
  // 0.09 s is sample 4320, which leaves 480 samples before the first wrap.
  StreamVoice* v = start(s, 0.09f, true);
  audio_voice_play(v);
  plat::harness::audio_render(9600);
  const plat::harness::IndexRun run = plat::harness::capture_index_run(capture(), 0, 9600);
  EXPECT_EQ(run.first, 4320);
  EXPECT_EQ(run.missing, 0u);
  // The 9600 frames split into 480 up to the end, one whole pass of 4800 and 4320 of the next, so
  // there are two wraps, at frames 480 and 5280.
  ASSERT_EQ(run.jumps.size(), 2u);
  EXPECT_EQ(run.jumps[0].frame, 480u);
  EXPECT_EQ(run.jumps[0].from, 4799);
  EXPECT_EQ(run.jumps[0].to, 0);
  EXPECT_EQ(run.jumps[1].frame, 480u + 4800u);
  EXPECT_EQ(audio_voice_sample_position(v), (4320u + 9600u) % 4800u);
  EXPECT_TRUE(audio_voice_alive(v));
  // Restarted elsewhere, it comes back stopped at that sample.
  audio_voice_restart_at(v, 100);
  plat::harness::audio_capture_clear();
  plat::harness::audio_render(480);
  // The stopped voice leaves these 480 frames silent, which is why sample 100 is looked for at
  // frame 480 below.
  EXPECT_EQ(plat::harness::capture_index(capture(), 0), -1);
  audio_voice_play(v);
  plat::harness::audio_render(480);
  EXPECT_EQ(plat::harness::capture_index(capture(), 480), 100);
  audio_voice_release(v);
}

TEST_F(AudioVoiceTest, ThePacketCodecPlaysFromMemoryAtTheNearestSample) {
  const sndw::Description d{sndw::Codec::Packets, 2, 48000, false, false, 1024};
  const std::vector<int16_t> frames = sndw::tone(48000, 2, 9600, 440.0, 0.5);
  const TestSound& s = memory_sound(d, frames);
  const std::vector<int16_t> want = sndw::decoded(d, frames);
  StreamVoice* v = start(s, 0.05f);  // sample 2400, inside a packet
  audio_voice_play(v);
  plat::harness::audio_render(960);
  for (u32 i = 0; i < 960; ++i) {
    // The expected frames are interleaved stereo, hence the factor 2 for the left channel. A
    // 16-bit value divided by 32768 is exact in a float, so equality needs no tolerance.
    ASSERT_EQ(capture().at(i, 0), static_cast<float>(want[2 * (2400 + i)]) / 32768.0f) << i;
  }
  audio_voice_release(v);
}

TEST_F(AudioVoiceTest, ASoundThatCannotPlayLeavesTheVoiceFree) {
  const TestSound& good = memory_sound(kPcmStereo48k, sndw::index_coded(4800));
  TestSound& bad = memory_sound(kPcmStereo48k, sndw::index_coded(4800));
  auto* header = reinterpret_cast<SoundAssetHeader*>(bad.sound.asset.data());
  // The header is changed in place after the sound was made, so the start meets the bad channel
  // count while the rest of the asset stays as it was.
  header->format.channels = 3;
  const SoundWaveFormat adpcm{2, 2, 48000, 48000, 2048, 4};
  TestSound& foreign = memory_sound(kPcmStereo48k, sndw::index_coded(4800));
  reinterpret_cast<SoundAssetHeader*>(foreign.sound.asset.data())->format = adpcm;
  struct Case {
    const char* name;
    u16 sound;
    int fail_creates;
  };
  const Case cases[] = {{"no record", 400, 0},
                        {"a header no voice may read", bad.index, 0},
                        {"a format the engine refuses", foreign.index, 0},
                        {"a source voice that cannot be made", good.index, 1}};
  for (const Case& c : cases) {
    // Set anew for each case; only the last asks for a failure, and it uses the good sound so that
    // nothing else can stop the start.
    plat::harness::audio_fail_create_source(c.fail_creates);
    StreamVoice* v = audio_voice_take();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(audio_voice_count(kVoiceListFree), kStreamVoices - 1);
    EXPECT_FALSE(audio_voice_start(0, c.sound, v, 0.0f)) << c.name;
    // A failed start puts the voice back on the free list itself, so this test must not release it
    // as well.
    EXPECT_EQ(audio_voice_count(kVoiceListFree), kStreamVoices) << c.name;
    EXPECT_EQ(audio_voice_count(kVoiceListMemory), 0u) << c.name;
    EXPECT_EQ(v->source, nullptr) << c.name;
  }
  EXPECT_EQ(plat::harness::audio_counters().voices_alive, 5u);  // the chain only
}

TEST_F(AudioVoiceTest, AllVoicesCanPlayAndTheNextStartFindsNone) {
  const TestSound& s = memory_sound(kPcmStereo48k, sndw::index_coded(480));
  std::vector<StreamVoice*> voices;
  for (u32 i = 0; i < kStreamVoices; ++i) voices.push_back(start(s, 0.0f));
  EXPECT_EQ(audio_voice_take(), nullptr);
  // Nothing is rendered here, so no voice can reach its end and all of them are still held when
  // the extra take is refused.
  EXPECT_EQ(audio_voice_count(kVoiceListMemory), kStreamVoices);
  for (StreamVoice* v : voices) audio_voice_release(v);
  EXPECT_EQ(audio_voice_count(kVoiceListFree), kStreamVoices);
}

// ---- Watchdog ----------------------------------------------------------------------------------

class AudioWatchdogTest : public AudioTest {};

TEST_F(AudioWatchdogTest, AStalledVoiceIsRebuiltAtTheSampleItReachedByEitherRule) {
  struct Case {
    const char* rule;
    bool clock_runs;
    u32 polls;  // unchanged polls until the rebuild
  };
  // With 20 ms frames, (stall + 1/60 s) passes the queued 1/12 s at the
  // fifth unchanged poll; with the clock held the 30th poll rebuilds.
  const Case cases[] = {{"time", true, 5}, {"polls", false, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const TestSound& s = stream_sound(kPcmStereo48k, sndw::index_coded(96000), std::string("watch-") + c.rule);
    StreamVoice* v = start(s, 0.0f);
    until_ready(v);
    audio_voice_play(v);
    // Cleared before the first frame is rendered, so a capture frame number equals the sample
    // index heard there.
    plat::harness::audio_capture_clear();
    for (int i = 0; i < 10; ++i) frame();
    const u64 before = capture().frames();
    const i64 last = plat::harness::capture_index(capture(), before - 1);
    ASSERT_EQ(last, static_cast<i64>(before) - 1);
    const uint32_t id = stand_in_id(v);
    plat::harness::audio_stall_voice(id);
    // Unchanged polls are counted from the first poll that sees nothing
    // move; the rebuild comes at the poll after the count reached polls - 1.
    u32 counted = 0;
    // The limit of 50 lies above the slower rule's 30 polls, so a watchdog that never acts ends
    // the loop and fails the id check below.
    for (int i = 0; i < 50 && stand_in_id(v) == id; ++i) {
      // Read before the frame, so that it keeps the count from just before the poll that rebuilds
      // the voice: 4 for the time rule, 29 for the poll rule.
      counted = v->stall_count;
      frame(kFrameFrames, c.clock_runs);
    }
    EXPECT_NE(stand_in_id(v), id);
    EXPECT_EQ(counted + 1, c.polls);
    // Rebuilt at the sample it reached and started at once: the capture
    // goes on at the next index.
    EXPECT_EQ(v->start_sample, static_cast<u32>(last + 1));
    for (int i = 0; i < 5; ++i) frame();
    const plat::harness::IndexRun run = plat::harness::capture_index_run(capture(), 0, capture().frames());
    // One jump leads from the last sample into the silence of the stall (-1), the other from the
    // silence to the next sample, so nothing is lost or repeated.
    ASSERT_EQ(run.jumps.size(), 2u);
    EXPECT_EQ(run.jumps[0].from, last);
    EXPECT_EQ(run.jumps[0].to, -1);
    EXPECT_EQ(run.jumps[1].from, -1);
    EXPECT_EQ(run.jumps[1].to, last + 1);
    audio_voice_release(v);
  }
}

}  // namespace
