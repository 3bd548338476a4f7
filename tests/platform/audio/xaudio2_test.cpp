// The XAudio2 stand-in: device and creation, GetState, operation sets, the
// buffer and routing rules, and a mixer that really mixes (resampling,
// matrices, the filter, the reverb, our packet codec), heard through the
// capture and its analysis helpers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/harness.h"
#include "platform/audio/xaudio2.h"
#include "platform/common/harness.h"
#include "platform/common/record_ring.h"
#include "platform/kernel/harness.h"
#include "tests/support/heap_count.h"
#include "tools/audio/sound_writer.h"

namespace {

using plat::harness::AudioCall;
using plat::harness::AudioCapture;

// Interleaved 16-bit PCM with its two derived fields kept consistent: a frame is 2 bytes per
// channel and the byte rate is rate times that, so pcm16(2, 48000) gives a block align of 4 and
// 192000 bytes per second.
WAVEFORMATEX pcm16(uint32_t channels, uint32_t rate) {
  return WAVEFORMATEX{WAVE_FORMAT_PCM, static_cast<WORD>(channels), rate, rate * 2 * channels,
                      static_cast<WORD>(2 * channels), 16, 0};
}

// Gives a test a fresh engine on the virtual clock, with call logging on and, unless make_master_
// is false, a mastering voice. Voices made through source() and submix() are owned by the fixture.
// A test that destroys one itself must take it out of voices_, or TearDown destroys it a second
// time.
class XAudio2Test : public testing::Test {
 protected:
  // A failed ASSERT here skips the test body, but TearDown still runs, which is why TearDown
  // checks master_ and xa_ for null. The clock mode and the harness reset come before the engine
  // exists, so the engine starts from them.
  void SetUp() override {
    plat::harness::clock_set_mode(plat::ClockMode::Virtual);
    plat::harness::audio_reset();
    plat::harness::audio_log_enable(true);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &object), S_OK);
    xa_ = static_cast<IXAudio2*>(object);
    ASSERT_EQ(xa_->Initialize(0, XAUDIO2_ANY_PROCESSOR), S_OK);
    if (make_master_) {
      ASSERT_EQ(xa_->CreateMasteringVoice(&master_, 0, 0, 0, 0, nullptr), S_OK);
    }
  }

  void TearDown() override {
    // Walked from the back: sources were appended and go first, submixes were put at the front and
    // go after them, and the mastering voice goes last. XAudio2 does not let a voice be destroyed
    // while another still sends to it, so receivers must outlive their senders.
    for (auto it = voices_.rbegin(); it != voices_.rend(); ++it) (*it)->DestroyVoice();
    if (master_ != nullptr) master_->DestroyVoice();
    if (xa_ != nullptr) xa_->Release();
    CoUninitialize();
    plat::harness::audio_reset();
  }

  // Uses EXPECT since gtest's fatal ASSERT cannot return from a function with a result; a failure
  // gives null, which is not stored. The 4.0 is the voice's highest frequency ratio, the limit the
  // clamping check in RoutingAndParameterRules meets. Null sends route the voice to the mastering
  // voice.
  IXAudio2SourceVoice* source(const WAVEFORMATEX& f, const XAUDIO2_VOICE_SENDS* sends = nullptr) {
    IXAudio2SourceVoice* v = nullptr;
    EXPECT_EQ(xa_->CreateSourceVoice(&v, &f, 0, 4.0f, nullptr, sends, nullptr), S_OK);
    if (v != nullptr) voices_.push_back(v);
    return v;
  }

  // Submixes go to the front of voices_, so the reverse walk in TearDown reaches them after all
  // sources. Among themselves the one made first is destroyed first.
  IXAudio2SubmixVoice* submix(uint32_t channels, uint32_t rate, uint32_t stage,
                              const XAUDIO2_VOICE_SENDS* sends = nullptr, const XAUDIO2_EFFECT_CHAIN* fx = nullptr) {
    IXAudio2SubmixVoice* v = nullptr;
    EXPECT_EQ(xa_->CreateSubmixVoice(&v, channels, rate, 0, stage, sends, fx), S_OK);
    if (v != nullptr) voices_.insert(voices_.begin(), v);  // destroyed after the sources
    return v;
  }

  // Takes interleaved samples, not frames, so the byte count is twice the vector's size whatever
  // the channel count. The voice reads the vector while it mixes, so the caller must keep it alive
  // and unresized until the buffer has ended or the voice is destroyed. Play and loop regions stay
  // zero, which means the whole buffer, and a loop_count of 2 plays it three times.
  static HRESULT submit(IXAudio2SourceVoice* v, const std::vector<int16_t>& frames, uint32_t flags = 0,
                        uint32_t loop_count = 0) {
    XAUDIO2_BUFFER b{};
    b.Flags = flags;
    b.AudioBytes = static_cast<UINT32>(frames.size() * 2);
    b.pAudioData = reinterpret_cast<const BYTE*>(frames.data());
    b.LoopCount = loop_count;
    return v->SubmitSourceBuffer(&b, nullptr);
  }

  static const AudioCapture& capture() { return plat::harness::audio_capture(); }
  // The tests pass multiples of 480 frames, which is one 10 ms mixing pass at the device's 48000
  // Hz, so changes waiting for a pass take effect at known capture frames.
  static uint32_t render(uint32_t frames) { return plat::harness::audio_render(frames); }

  // Read once, in SetUp, so a derived fixture has to clear it before calling the base SetUp.
  bool make_master_ = true;
  IXAudio2* xa_ = nullptr;
  IXAudio2MasteringVoice* master_ = nullptr;
  // Sources at the back, submixes at the front. The looping tests depend on this: after destroying
  // the source they just made, pop_back() removes exactly that entry.
  std::vector<IXAudio2Voice*> voices_;
};

// ---- Device and creation --------------------------------------------------------------------

TEST(AudioDeviceSetting, ParsesTheThreeLayoutsAndNone) {
  struct Case {
    const char* text;
    bool ok;
    bool present;
    uint32_t channels;
    uint32_t rate;
    uint32_t mask;
  };
  // The masks have one bit per channel: 0x3 has two, 0x3F six and 0x63F eight. Among the refused
  // texts are a channel count and a rate that are not supported, trailing text, and signs or
  // blanks before a number, which the C number parsers would silently accept.
  const Case cases[] = {
      {"2@48000", true, true, 2, 48000, 0x3},   {"6@44100", true, true, 6, 44100, 0x3F},
      {"8@96000", true, true, 8, 96000, 0x63F}, {"none", true, false, 2, 48000, 0x3},
      {"3@48000", false, false, 0, 0, 0},       {"2@48000x", false, false, 0, 0, 0},
      {"2@44101", false, false, 0, 0, 0},       {"", false, false, 0, 0, 0},
      {"+2@48000", false, false, 0, 0, 0},      {" 2@48000", false, false, 0, 0, 0},
      {"2@ 48000", false, false, 0, 0, 0},      {"2@+48000", false, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    plat::harness::AudioDevice d;
    ASSERT_EQ(plat::harness::audio_parse_device(c.text, &d), c.ok) << c.text;
    // The fields of a refused text are not compared, so the zeros in those rows claim nothing
    // about what the parser leaves in d. For "none" the test stops after present in the same way.
    if (!c.ok) continue;
    EXPECT_EQ(d.present, c.present) << c.text;
    if (!c.present) continue;
    EXPECT_EQ(d.channels, c.channels) << c.text;
    EXPECT_EQ(d.rate, c.rate) << c.text;
    EXPECT_EQ(d.mask, c.mask) << c.text;
  }
}

TEST_F(XAudio2Test, DeviceDetailsAndMasteringFollowTheDevice) {
  XAUDIO2_DEVICE_DETAILS d{};
  ASSERT_EQ(xa_->GetDeviceDetails(0, &d), S_OK);
  EXPECT_EQ(d.OutputFormat.Format.nChannels, 2);
  EXPECT_EQ(d.OutputFormat.Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(d.OutputFormat.dwChannelMask, 0x3u);
  // There is one device, so index 0 is the last valid one and 1 is already out of range.
  EXPECT_EQ(xa_->GetDeviceDetails(1, &d), XAUDIO2_E_INVALID_CALL);
  // SetUp created the mastering voice with 0 channels and rate 0, which ask for the device's own
  // values; 2 and 48000 here show they were filled in from the device. A quantum of 480 frames is
  // 10 ms at that rate.
  const auto m = plat::harness::audio_voice(plat::harness::audio_voice_id(master_));
  EXPECT_EQ(m.input_channels, 2u);
  EXPECT_EQ(m.rate, 48000u);
  EXPECT_EQ(plat::harness::audio_quantum_frames(), 480u);
}

// The device is removed after the base SetUp has created and initialised the engine, so the test
// sees a working engine that has nothing to play on. make_master_ is cleared first because the
// base SetUp would otherwise create a mastering voice while the device is still there.
class XAudio2NoDeviceTest : public XAudio2Test {
 protected:
  void SetUp() override {
    make_master_ = false;
    plat::harness::AudioDevice none;
    none.present = false;
    XAudio2Test::SetUp();
    plat::harness::audio_set_device(none);
  }
};

TEST_F(XAudio2NoDeviceTest, WithoutADeviceThereAreNoDetailsAndNoMasteringVoice) {
  // Starts at 7 so that the 0 expected below can come only from the call writing it.
  UINT32 count = 7;
  EXPECT_EQ(xa_->GetDeviceCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  XAUDIO2_DEVICE_DETAILS d{};
  EXPECT_NE(xa_->GetDeviceDetails(0, &d), S_OK);
  IXAudio2MasteringVoice* m = nullptr;
  EXPECT_NE(xa_->CreateMasteringVoice(&m, 0, 48000, 0, 0, nullptr), S_OK);
  EXPECT_EQ(m, nullptr);
}

TEST_F(XAudio2Test, SourceFormatsOtherThanPcmFloatAndPacketsAreRefused) {
  struct Case {
    WORD tag;
    WORD bits;
    WORD align;
    bool ok;
  };
  // Two channels throughout, so the block align must be 2 × bits / 8 for PCM and float: 16 bits
  // need 4, 8 bits need 2, 32 bits need 8. The row with 24 bits has the matching align of 6 and is
  // refused for its depth, while 16 bits with an align of 3 is refused for the align alone. Packet
  // formats carry a packet size there instead.
  const Case cases[] = {{1, 16, 4, true},    {1, 8, 2, true},     {3, 32, 8, true}, {0x0161, 16, 2048, true},
                        {1, 24, 6, false},   {1, 16, 3, false},   {2, 4, 2048, false},  // ADPCM
                        {0x0166, 16, 2048, false}, {0xFFFE, 16, 4, false}};
  for (const Case& c : cases) {
    const WAVEFORMATEX f{c.tag, 2, 44100, 44100u * c.align, c.align, c.bits, 0};
    IXAudio2SourceVoice* v = nullptr;
    // Created directly and not through source(), which would record a failure for the refused
    // rows. Accepted voices are destroyed at once and so never enter voices_.
    const HRESULT hr = xa_->CreateSourceVoice(&v, &f, 0, 4.0f, nullptr, nullptr, nullptr);
    EXPECT_EQ(hr == S_OK, c.ok) << "tag " << c.tag << " bits " << c.bits;
    if (v != nullptr) v->DestroyVoice();
  }
}

TEST_F(XAudio2Test, PlannedFailuresOfCreationAndSubmit) {
  // Plans one failure. The creation right after it uses the plan up, so source(f) below, which
  // expects S_OK, succeeds with the same format.
  plat::harness::audio_fail_create_source(1);
  IXAudio2SourceVoice* v = nullptr;
  const WAVEFORMATEX f = pcm16(2, 48000);
  EXPECT_EQ(xa_->CreateSourceVoice(&v, &f, 0, 4.0f, nullptr, nullptr, nullptr), XAUDIO2_E_INVALID_CALL);
  EXPECT_EQ(v, nullptr);
  v = source(f);
  // The next two submits return the planned code itself, and the third goes through with the same
  // buffer, which shows that the count runs down and that nothing about the buffer caused the
  // refusals.
  plat::harness::audio_fail_submit(2, E_FAIL);
  const std::vector<int16_t> frames(96, 0);
  EXPECT_EQ(submit(v, frames), E_FAIL);
  EXPECT_EQ(submit(v, frames), E_FAIL);
  EXPECT_EQ(submit(v, frames), S_OK);
}

// ---- GetState --------------------------------------------------------------------------------

TEST_F(XAudio2Test, SamplesPlayedCountsLoopsSurvivesStopAndRestartsAfterAnEndOfStream) {
  IXAudio2SourceVoice* v = source(pcm16(2, 48000));
  // The samples carry their frame numbers, 0 to 299 in the first buffer and 300 to 799 in the
  // second, so the capture can tell which source frame was heard at each place.
  const std::vector<int16_t> a = sndw::index_coded(300);
  const std::vector<int16_t> b = sndw::index_coded(500, 300);
  // The loops make 900 frames and the second buffer adds 500, so the voice runs dry after 1400.
  // The steps below consume 480, nothing, 480 and then the last 440.
  ASSERT_EQ(submit(v, a, 0, 2), S_OK);  // 3 × 300 frames
  ASSERT_EQ(submit(v, b, XAUDIO2_END_OF_STREAM), S_OK);
  XAUDIO2_VOICE_STATE s{};
  v->GetState(&s);
  EXPECT_EQ(s.BuffersQueued, 2u);
  EXPECT_EQ(s.SamplesPlayed, 0u);
  v->Start(0, 0);
  render(480);
  v->GetState(&s);
  EXPECT_EQ(s.BuffersQueued, 2u);  // the playing buffer counts
  EXPECT_EQ(s.SamplesPlayed, 480u);
  v->Stop(0, 0);
  render(480);
  v->GetState(&s);
  EXPECT_EQ(s.SamplesPlayed, 480u);  // a stopped voice consumes nothing
  v->Start(0, 0);
  render(480);
  v->GetState(&s);
  EXPECT_EQ(s.SamplesPlayed, 960u);  // not reset by stop and start; loops counted
  // At 960 frames played the 900 of the looped buffer are over and 60 of the second have gone, so
  // one buffer is left.
  EXPECT_EQ(s.BuffersQueued, 1u);
  // This pass takes the remaining 440 frames and then has 40 of silence. Finishing the buffer
  // flagged as end of stream sets SamplesPlayed back to 0, unlike the stop and start above.
  render(480);  // 1400 frames in all: the end-of-stream buffer ends at 1440
  v->GetState(&s);
  EXPECT_EQ(s.BuffersQueued, 0u);
  EXPECT_EQ(s.SamplesPlayed, 0u);
  // The capture heard three laps of the first buffer, then the second.
  const AudioCapture& c = capture();
  EXPECT_EQ(plat::harness::capture_index(c, 0), 0);
  EXPECT_EQ(plat::harness::capture_index(c, 299), 299);
  EXPECT_EQ(plat::harness::capture_index(c, 300), 0);
  EXPECT_EQ(plat::harness::capture_index(c, 480), -1);  // stopped for a pass
  // Capture frame 960 is played frame 480, because the stopped pass put 480 silent frames in
  // between; 480 − 300 is frame 180 of the second lap. The same shift places played frame 900, the
  // second buffer's first, at 960 + 420, and its last, number 799, at 960 + 919.
  EXPECT_EQ(plat::harness::capture_index(c, 960), 180);
  EXPECT_EQ(plat::harness::capture_index(c, 960 + 420), 300);
  EXPECT_EQ(plat::harness::capture_index(c, 960 + 919), 799);
  EXPECT_EQ(plat::harness::capture_index(c, 960 + 920), -1);
}

TEST_F(XAudio2Test, BufferMemoryIsReadWhileMixingNotCopiedAtSubmit) {
  IXAudio2SourceVoice* v = source(pcm16(2, 48000));
  std::vector<int16_t> frames = sndw::index_coded(960);
  ASSERT_EQ(submit(v, frames), S_OK);
  v->Start(0, 0);
  render(480);
  // Written in place, so the pointer given at submit stays valid. If the voice had copied the
  // data, frame 480 would still carry its number; instead it reads as −1, no index.
  for (int16_t& s : frames) s = 0;  // the second half changes after submit
  render(480);
  EXPECT_EQ(plat::harness::capture_index(capture(), 479), 479);
  EXPECT_EQ(plat::harness::capture_index(capture(), 480), -1);
}

// ---- Operation sets ---------------------------------------------------------------------------

TEST_F(XAudio2Test, ChangesOfASetWaitForItsCommitAndGetReturnsAppliedValues) {
  IXAudio2SourceVoice* v = source(pcm16(2, 48000));
  const std::vector<int16_t> frames = sndw::tone(48000, 2, 4800, 1000.0, 0.5);
  ASSERT_EQ(submit(v, frames), S_OK);
  // Start and the volume go into set 7 and the ratio into set 9. Using two sets shows that
  // committing one leaves the other pending.
  v->Start(0, 7);
  v->SetVolume(0.5f, 7);
  v->SetFrequencyRatio(2.0f, 9);
  render(480);
  EXPECT_EQ(plat::harness::capture_rms(capture(), 0, 0, 480), 0.0);  // not started yet
  xa_->CommitChanges(8);  // another set: nothing
  render(480);
  EXPECT_EQ(plat::harness::capture_rms(capture(), 0, 480, 480), 0.0);
  float ratio = 0.0f;
  // Set 9 is still uncommitted, so the getter gives the value in force, not the one asked for.
  v->GetFrequencyRatio(&ratio);
  EXPECT_EQ(ratio, 1.0f);
  xa_->CommitChanges(7);
  float volume = 0.0f;
  v->GetVolume(&volume);
  EXPECT_EQ(volume, 1.0f);  // committed, applied at the next pass
  render(480);
  v->GetVolume(&volume);
  EXPECT_EQ(volume, 0.5f);
  // The voice starts with this pass, at capture frame 960, and amplitude 0.5 at volume 0.5 gives
  // 0.25. The 480 frames hold ten whole periods of 1000 Hz, so the measurement does not leak into
  // other frequencies.
  EXPECT_NEAR(plat::harness::capture_goertzel(capture(), 0, 960, 480, 1000.0), 0.25, 0.01);
  // Releases the remaining set 9. With ratio 2 the 1000 Hz tone is heard at 2000 Hz in the next
  // pass, still at 0.25.
  xa_->CommitChanges(XAUDIO2_COMMIT_ALL);
  render(480);
  v->GetFrequencyRatio(&ratio);
  EXPECT_EQ(ratio, 2.0f);
  EXPECT_NEAR(plat::harness::capture_goertzel(capture(), 0, 1440, 480, 2000.0), 0.25, 0.01);
  // The log: made in pass 0, committed after pass 2, applied at pass 2's start.
  int applied = 0;
  // Passes count from 0 and two ran before set 7 was committed, so its changes take effect in pass
  // 2. Two records are expected, one for Start and one for SetVolume.
  for (const auto& r : plat::harness::audio_log()) {
    if (r.call == AudioCall::Applied && r.set == 7) {
      EXPECT_EQ(r.pass, 2u);
      ++applied;
    }
  }
  EXPECT_EQ(applied, 2);
}

// A log left on for longer than it keeps (a traced song): the newest
// records in order, every older one counted, and no more kept than the
// ring holds.
TEST_F(XAudio2Test, TheLogKeepsTheLastCallsAndCountsTheDroppedOnes) {
  // Drops the calls SetUp logged, which would otherwise shift the counts below.
  plat::harness::audio_log_clear();
  // Set numbers run from 1 to capacity + 777, one log record per commit. The first 777 are pushed
  // out, so the oldest one kept is set 778, and entry k holds set 778 + k.
  const uint32_t commits = static_cast<uint32_t>(plat::kCallLogCapacity) + 777;
  for (uint32_t i = 1; i <= commits; ++i) ASSERT_EQ(xa_->CommitChanges(i), S_OK);
  const std::vector<plat::harness::AudioRecord> kept = plat::harness::audio_log();
  ASSERT_EQ(kept.size(), plat::kCallLogCapacity);
  EXPECT_EQ(plat::harness::audio_log_dropped(), 777u);
  for (size_t k = 0; k < kept.size(); ++k) {
    ASSERT_EQ(kept[k].call, AudioCall::CommitChanges) << k;
    ASSERT_EQ(kept[k].set, 778u + k) << k;  // the commits after the dropped ones
  }
  plat::harness::audio_log_clear();
  EXPECT_EQ(plat::harness::audio_log_dropped(), 0u);
  EXPECT_TRUE(plat::harness::audio_log().empty());
}

TEST_F(XAudio2Test, SetZeroAppliesAtTheNextPass) {
  IXAudio2SourceVoice* v = source(pcm16(2, 48000));
  const std::vector<int16_t> frames = sndw::index_coded(960);
  ASSERT_EQ(submit(v, frames), S_OK);
  // XAUDIO2_COMMIT_NOW is set 0, which needs no CommitChanges. The first captured frame is already
  // frame 0 of the buffer, so the start took effect at the beginning of the pass and not partway
  // through.
  v->Start(0, XAUDIO2_COMMIT_NOW);
  render(480);
  EXPECT_EQ(plat::harness::capture_index(capture(), 0), 0);
}

// ---- Rules -----------------------------------------------------------------------------------

TEST_F(XAudio2Test, BufferRulesRefuseAndReport) {
  IXAudio2SourceVoice* v = source(pcm16(2, 48000));
  // 200 samples are 100 stereo frames or 400 bytes, the size the regions in the table are measured
  // against.
  std::vector<int16_t> frames(2 * 100, 0);
  struct Case {
    const char* rule;
    XAUDIO2_BUFFER b;
  };
  auto buf = [&](UINT32 bytes, UINT32 begin, UINT32 length, UINT32 loop_begin, UINT32 loop_length,
                 UINT32 loop_count) {
    return XAUDIO2_BUFFER{0, bytes, reinterpret_cast<const BYTE*>(frames.data()), begin, length, loop_begin,
                          loop_length, loop_count, nullptr};
  };
  // A start of 10 with length 0 is refused. 90 + 20 and the loop's 50 + 60 both reach frame 110 of
  // 100. A loop region needs a loop count, 398 bytes is not a multiple of the 4-byte frame, and a
  // buffer has to hold something.
  const Case cases[] = {
      {"audio.buffer.play_begin_without_length", buf(400, 10, 0, 0, 0, 0)},
      {"audio.buffer.region", buf(400, 90, 20, 0, 0, 0)},
      {"audio.buffer.region", buf(400, 0, 0, 50, 60, 1)},
      {"audio.buffer.loop_without_count", buf(400, 0, 0, 10, 10, 0)},
      {"audio.buffer.alignment", buf(398, 0, 0, 0, 0, 0)},
      {"audio.buffer.empty", buf(0, 0, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    plat::harness::expect_violation(c.rule);
    // Compared as a difference because "audio.buffer.region" appears in two rows and its count
    // carries over from one to the next.
    const int before = plat::harness::violation_count(c.rule);
    EXPECT_EQ(v->SubmitSourceBuffer(&c.b, nullptr), XAUDIO2_E_INVALID_CALL) << c.rule;
    EXPECT_EQ(plat::harness::violation_count(c.rule), before + 1) << c.rule;
  }
  // 64 is XAudio2's limit of queued buffers per voice. The voice is never started, so nothing
  // leaves the queue, and the fact that all 64 fit shows the refused buffers above took no place.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(submit(v, frames), S_OK);
  plat::harness::expect_violation("audio.buffer.queue_full");
  EXPECT_EQ(submit(v, frames), XAUDIO2_E_INVALID_CALL);
  XAUDIO2_VOICE_STATE s{};
  v->GetState(&s);
  EXPECT_EQ(s.BuffersQueued, 64u);
}

TEST_F(XAudio2Test, PacketBufferRules) {
  // The packets are 256 bytes, which has to agree with the block align of the format below and
  // with the 256 bytes taken off in the size case.
  const sndw::Description d{sndw::Codec::Packets, 2, 48000, false, false, 256};
  sndw::Sound sound;
  std::string error;
  ASSERT_TRUE(sndw::write(d, sndw::tone(48000, 2, 2000, 440.0, 0.5), &sound, &error)) << error;
  const WAVEFORMATEX f{WAVE_FORMAT_WMAUDIO2, 2, 48000, 48000 * 4, 256, 16, 0};
  IXAudio2SourceVoice* v = source(f);
  XAUDIO2_BUFFER b{0, static_cast<UINT32>(sound.data.size()), sound.data.data(), 0, 0, 0, 0, 0, nullptr};
  // One entry per packet, holding the decoded bytes up to and including that packet, so the
  // entries may not fall. The table is copied to UINT32 for XAUDIO2_BUFFER_WMA, and the vectors
  // must outlive the submits that point into them.
  std::vector<UINT32> table(sound.table.begin(), sound.table.end());
  std::vector<UINT32> falling = table;
  // Makes the fourth entry one byte less than the third, the smallest step backwards.
  falling[3] = falling[2] - 1;
  struct Case {
    const char* rule;
    XAUDIO2_BUFFER_WMA wma;
    bool has_wma;
    UINT32 loop_begin;
    UINT32 loop_count;
    UINT32 bytes;
  };
  const auto n = static_cast<UINT32>(table.size());
  // In order: a packet buffer without a table, a table that falls, data one packet shorter than
  // the table's n entries, and a loop that begins inside the sound.
  const Case cases[] = {
      {"audio.xwma.table", {}, false, 0, 0, b.AudioBytes},
      {"audio.xwma.table", {falling.data(), n}, true, 0, 0, b.AudioBytes},
      {"audio.xwma.size", {table.data(), n}, true, 0, 0, b.AudioBytes - 256},
      {"audio.xwma.loop", {table.data(), n}, true, 100, 1, b.AudioBytes},
  };
  for (const Case& c : cases) {
    XAUDIO2_BUFFER x = b;
    x.LoopBegin = c.loop_begin;
    x.LoopCount = c.loop_count;
    x.AudioBytes = c.bytes;
    plat::harness::expect_violation(c.rule);
    EXPECT_EQ(v->SubmitSourceBuffer(&x, c.has_wma ? &c.wma : nullptr), XAUDIO2_E_INVALID_CALL) << c.rule;
    // At least one, not exactly one: the first two rows break the same rule and its count adds up.
    EXPECT_GE(plat::harness::violation_count(c.rule), 1) << c.rule;
  }
  const XAUDIO2_BUFFER_WMA wma{table.data(), n};
  // Repeating the whole packet buffer is allowed, even without end; it is the LoopBegin of 100 in
  // the last row that was refused.
  b.LoopCount = XAUDIO2_LOOP_INFINITE;
  EXPECT_EQ(v->SubmitSourceBuffer(&b, &wma), S_OK);
}

TEST_F(XAudio2Test, RoutingAndParameterRules) {
  IXAudio2SubmixVoice* s1 = submix(2, 48000, 1);
  IXAudio2SubmixVoice* s2 = submix(2, 48000, 2);
  IXAudio2SubmixVoice* s44 = submix(2, 44100, 3);
  // With two sends a null destination is ambiguous, so matrix and filter calls have to name the
  // voice they mean.
  XAUDIO2_SEND_DESCRIPTOR two[2] = {{0, s1}, {0, s2}};
  const XAUDIO2_VOICE_SENDS both{2, two};
  IXAudio2SourceVoice* v = source(pcm16(2, 48000), &both);
  const float identity[4] = {1, 0, 0, 1};

  plat::harness::expect_violation("audio.route.null_matrix_destination");
  EXPECT_EQ(v->SetOutputMatrix(nullptr, 2, 2, identity, 0), XAUDIO2_E_INVALID_CALL);
  EXPECT_EQ(v->SetOutputMatrix(s1, 2, 2, identity, 0), S_OK);

  const XAUDIO2_FILTER_PARAMETERS hp{HighPassFilter, 0.1f, 0.25f};
  plat::harness::expect_violation("audio.route.filter_without_usefilter");
  EXPECT_EQ(v->SetOutputFilterParameters(s1, &hp, 0), XAUDIO2_E_INVALID_CALL);

  // A submix may send only to a higher processing stage, which keeps the routing free of cycles.
  // s2 is stage 2 and s1 stage 1, so this points backwards; s1 to itself below fails as well,
  // since equal stages are not enough.
  XAUDIO2_SEND_DESCRIPTOR back{0, s1};
  const XAUDIO2_VOICE_SENDS to_lower{1, &back};
  plat::harness::expect_violation("audio.route.stage_order");
  EXPECT_EQ(s2->SetOutputVoices(&to_lower), XAUDIO2_E_INVALID_CALL);
  XAUDIO2_SEND_DESCRIPTOR self_stage{0, s1};
  const XAUDIO2_VOICE_SENDS same{1, &self_stage};
  EXPECT_EQ(s1->SetOutputVoices(&same), XAUDIO2_E_INVALID_CALL);  // itself

  // s1 runs at 48000 and s44 at 44100. All sends of one voice must have the same rate, as the
  // voice converts its output once for all of them.
  XAUDIO2_SEND_DESCRIPTOR mixed[2] = {{0, s1}, {0, s44}};
  const XAUDIO2_VOICE_SENDS rates{2, mixed};
  plat::harness::expect_violation("audio.route.mixed_rates");
  EXPECT_EQ(v->SetOutputVoices(&rates), XAUDIO2_E_INVALID_CALL);

  // Replaces both sends with one that has a filter. That makes the filter call legal and, with a
  // single send left, lets nullptr stand for it in the call that ends this step.
  XAUDIO2_SEND_DESCRIPTOR filtered{XAUDIO2_SEND_USEFILTER, s1};
  const XAUDIO2_VOICE_SENDS one{1, &filtered};
  ASSERT_EQ(v->SetOutputVoices(&one), S_OK);
  // The highest 1/Q XAudio2 accepts is 1.5, so 1.6 is just beyond it.
  const XAUDIO2_FILTER_PARAMETERS bad_q{HighPassFilter, 0.1f, 1.6f};
  plat::harness::expect_violation("audio.filter.one_over_q");
  EXPECT_EQ(v->SetOutputFilterParameters(s1, &bad_q, 0), XAUDIO2_E_INVALID_CALL);
  EXPECT_EQ(v->SetOutputFilterParameters(nullptr, &hp, 0), S_OK);

  // Unlike the rules above, this one corrects the value and still returns S_OK: 8.0 becomes the
  // 4.0 that source() set as the maximum. The getter shows applied values, so a pass has to run
  // first, though the voice itself was never started.
  plat::harness::expect_violation("audio.voice.ratio_clamped");
  EXPECT_EQ(v->SetFrequencyRatio(8.0f, 0), S_OK);
  render(480);
  float r = 0.0f;
  v->GetFrequencyRatio(&r);
  EXPECT_EQ(r, 4.0f);
}

TEST_F(XAudio2Test, ReverbParametersOutsideTheirRangesAreRefused) {
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_AudioReverb, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), S_OK);
  auto* reverb = static_cast<IUnknown*>(object);
  XAUDIO2_EFFECT_DESCRIPTOR d{reverb, TRUE, 2};
  const XAUDIO2_EFFECT_CHAIN chain{1, &d};
  IXAudio2SubmixVoice* s = submix(2, 48000, 3, nullptr, &chain);
  reverb->Release();  // the submix holds its own reference
  // Starts from the values the effect holds, which are accepted unchanged, so the refusal that
  // follows is due to DecayTime alone. The shortest decay XAudio2's reverb allows is 0.1 s.
  XAUDIO2FX_REVERB_PARAMETERS p = plat::harness::audio_voice(plat::harness::audio_voice_id(s)).reverb;
  EXPECT_EQ(s->SetEffectParameters(0, &p, sizeof(p), 0), S_OK);
  p.DecayTime = 0.05f;
  plat::harness::expect_violation("audio.reverb.parameter_range");
  EXPECT_EQ(s->SetEffectParameters(0, &p, sizeof(p), 0), XAUDIO2_E_INVALID_CALL);
  EXPECT_EQ(s->SetEffectParameters(0, &p, 48, 0), XAUDIO2_E_INVALID_CALL);
  // The chain has one effect, so index 1 names none.
  EXPECT_EQ(s->SetEffectParameters(1, &p, sizeof(p), 0), XAUDIO2_E_INVALID_CALL);
}

TEST_F(XAudio2Test, ADestroyedVoiceUsedAgainIsCaught) {
  IXAudio2SourceVoice* v = source(pcm16(2, 48000));
  // The voice is destroyed by hand on the next line, so the fixture must forget it, or TearDown
  // would use it again and add a violation.
  voices_.clear();
  v->DestroyVoice();
  plat::harness::expect_violation("audio.voice.destroyed_used");
  EXPECT_EQ(v->Start(0, 0), XAUDIO2_E_INVALID_CALL);
  XAUDIO2_VOICE_STATE s{};
  // GetState returns nothing, so its misuse shows only in the count: one violation for Start and
  // one for this call.
  v->GetState(&s);
  EXPECT_EQ(plat::harness::violation_count("audio.voice.destroyed_used"), 2);
}

// The game starts a source voice for a cue and destroys it when the cue
// ends, many times a minute: past the first few, that takes no heap call,
// and a voice made from a destroyed one's object starts as new (no buffers,
// nothing played, its own sends and volume).
TEST_F(XAudio2Test, VoicesComingAndGoingTakeNoHeapCallAndStartAsNew) {
  if (!test_heap_counted()) GTEST_SKIP() << "the heap calls are not counted in this build";
  IXAudio2SubmixVoice* bus = submix(2, 48000, 0);
  XAUDIO2_SEND_DESCRIPTOR to_bus{0, bus};
  const XAUDIO2_VOICE_SENDS sends{1, &to_bus};
  const std::vector<int16_t> frames(960, 1000);
  // Three formats against two routings repeat every six rounds, so a reused object meets formats
  // and sends that differ from its previous ones.
  const WAVEFORMATEX formats[] = {pcm16(2, 48000), pcm16(1, 44100), pcm16(1, 22050)};
  const uint32_t bus_id = plat::harness::audio_voice_id(bus);
  const uint32_t master_id = plat::harness::audio_voice_id(master_);
  // Heap calls of the stand-in's calls only (reading a voice's record for
  // the checks makes lists of its own).
  uint64_t calls = 0;
  // Past the graveyard and the spares, so destroyed voices' objects come
  // round again.
  for (int round = 0; round < 400; ++round) {
    const uint64_t t0 = test_heap_calls();
    IXAudio2SourceVoice* v = nullptr;
    ASSERT_EQ(xa_->CreateSourceVoice(&v, &formats[round % 3], 0, 4.0f, nullptr, round % 2 == 0 ? &sends : nullptr,
                                     nullptr),
              S_OK);
    XAUDIO2_VOICE_STATE state{};
    v->GetState(&state);
    ASSERT_EQ(state.BuffersQueued, 0u) << "round " << round;
    ASSERT_EQ(state.SamplesPlayed, 0u) << "round " << round;
    float volume = 0.0f;
    v->GetVolume(&volume);
    ASSERT_EQ(volume, 1.0f) << "round " << round;
    ASSERT_EQ(submit(v, frames), S_OK);
    ASSERT_EQ(submit(v, frames, XAUDIO2_END_OF_STREAM), S_OK);
    ASSERT_EQ(v->Start(0, 0), S_OK);
    ASSERT_EQ(v->SetVolume(0.5f, 0), S_OK);
    v->GetState(&state);
    ASSERT_EQ(state.BuffersQueued, 2u) << "round " << round;
    // The interval from t0 to t1 covers creation, the queries, submits and parameter calls; the
    // checks through audio_voice() lie between t1 and t2 and are left out; DestroyVoice is counted
    // from t2.
    const uint64_t t1 = test_heap_calls();
    const plat::harness::AudioVoiceInfo info = plat::harness::audio_voice(plat::harness::audio_voice_id(v));
    // Copied out: the format's fields are packed.
    const uint32_t channels = formats[round % 3].nChannels;
    const uint32_t rate = formats[round % 3].nSamplesPerSec;
    ASSERT_EQ(info.input_channels, channels) << "round " << round;
    ASSERT_EQ(info.rate, rate) << "round " << round;
    ASSERT_EQ(info.sends.size(), 1u) << "round " << round;
    ASSERT_EQ(info.sends[0].target, round % 2 == 0 ? bus_id : master_id) << "round " << round;
    const uint64_t t2 = test_heap_calls();
    v->DestroyVoice();
    // The first eight rounds may allocate while the pools fill. After that the sum must stay
    // exactly zero over 392 rounds.
    if (round >= 8) calls += (t1 - t0) + (test_heap_calls() - t2);
  }
  EXPECT_EQ(calls, 0u);
}

TEST_F(XAudio2Test, VoicesAliveAtEngineReleaseAreReported) {
  source(pcm16(2, 48000));
  // The fixture lets go of the source and the mastering voice without destroying them, so both are
  // alive at Release. TearDown then has nothing left to touch, as xa_ is cleared too.
  voices_.clear();
  master_ = nullptr;
  plat::harness::expect_violation("audio.engine.voices_alive");
  xa_->Release();
  xa_ = nullptr;
  // One report for the release, not one per voice, although two were alive. The zero below shows
  // that the release also disposed of them.
  EXPECT_EQ(plat::harness::violation_count("audio.engine.voices_alive"), 1);
  EXPECT_EQ(plat::harness::audio_counters().voices_alive, 0u);
}

// ---- Mixer ----------------------------------------------------------------------------------

TEST_F(XAudio2Test, ResamplingKeepsPitchAndTheRatioScalesIt) {
  struct Case {
    uint32_t rate;
    float ratio;
    double heard_hz;
  };
  const Case cases[] = {{48000, 1.0f, 1000.0}, {44100, 1.0f, 1000.0}, {22050, 1.0f, 1000.0},
                        {44100, 2.0f, 2000.0}, {48000, 0.5f, 500.0}};
  for (const Case& c : cases) {
    // Each case starts at capture frame 0 again, so the fixed windows below measure the voice just
    // made.
    plat::harness::audio_capture_clear();
    IXAudio2SourceVoice* v = source(pcm16(1, c.rate));
    const std::vector<int16_t> frames = sndw::tone(c.rate, 1, c.rate, 1000.0, 0.5);
    ASSERT_EQ(submit(v, frames), S_OK);
    v->SetFrequencyRatio(c.ratio, 0);
    v->Start(0, 0);
    render(4800);
    // Mono feeds both channels.
    EXPECT_NEAR(plat::harness::capture_goertzel(capture(), 0, 480, 2400, c.heard_hz), 0.5, 0.01) << c.rate;
    EXPECT_NEAR(plat::harness::capture_goertzel(capture(), 1, 480, 2400, c.heard_hz), 0.5, 0.01) << c.rate;
    // Nothing at the source's own pitch when the ratio moved it, nor at the
    // octave (both whole periods of the window).
    if (c.ratio != 1.0f) {
      EXPECT_LT(plat::harness::capture_goertzel(capture(), 0, 480, 2400, 1000.0), 0.01) << c.rate;
    }
    EXPECT_LT(plat::harness::capture_goertzel(capture(), 0, 480, 2400, c.heard_hz * 2.0), 0.01) << c.rate;
    // The voice must go before frames does at the end of the round, since it may still have part
    // of that memory queued.
    v->DestroyVoice();
    voices_.pop_back();
  }
}

TEST_F(XAudio2Test, VolumesAndMatricesApplyStageByStage) {
  IXAudio2SubmixVoice* s = submix(2, 48000, 0);
  XAUDIO2_SEND_DESCRIPTOR to{0, s};
  const XAUDIO2_VOICE_SENDS sends{1, &to};
  IXAudio2SourceVoice* v = source(pcm16(2, 48000), &sends);
  const std::vector<int16_t> frames = sndw::tone(48000, 2, 9600, 1000.0, 0.8);
  ASSERT_EQ(submit(v, frames), S_OK);
  const float swap_half[4] = {0.0f, 0.5f, 1.0f, 0.0f};  // left gets half the right, right the left
  v->SetOutputMatrix(s, 2, 2, swap_half, 0);
  v->SetVolume(0.5f, 0);
  s->SetVolume(0.5f, 0);
  v->Start(0, 0);
  render(4800);
  // The left channel takes 0.5 of the right: 0.8 × 0.5 × 0.5 × 0.5 = 0.1, for matrix, source
  // volume and submix volume. The right takes the whole left channel, so 0.2. Different results
  // per side show that the matrix is read by destination row and not transposed.
  EXPECT_NEAR(plat::harness::capture_goertzel(capture(), 0, 480, 2400, 1000.0), 0.8 * 0.5 * 0.5 * 0.5, 0.005);
  EXPECT_NEAR(plat::harness::capture_goertzel(capture(), 1, 480, 2400, 1000.0), 0.8 * 0.5 * 0.5, 0.005);
}

// A mono voice placed by its matrix: each side at its own gain, and the
// voice counted once as positioned, on the side it leans to.
TEST_F(XAudio2Test, APlacedMonoVoiceIsHeardOnItsSideAndCounted) {
  struct Case {
    float left;
    float right;
    uint32_t lean_left;
    uint32_t lean_right;
  };
  // The side with the larger gain is the one leaned to. Equal gains, as in the last row, still
  // count as positioned but add to neither side.
  const Case cases[] = {{1.0f, 0.25f, 1, 0}, {0.5f, 1.0f, 0, 1}, {0.8f, 0.8f, 0, 0}};
  for (const Case& c : cases) {
    plat::harness::audio_capture_clear();
    // The counters run on from case to case, so the checks use differences.
    const plat::harness::AudioCounters before = plat::harness::audio_counters();
    IXAudio2SourceVoice* v = source(pcm16(1, 48000));
    const std::vector<int16_t> frames = sndw::tone(48000, 1, 9600, 1000.0, 0.5);
    ASSERT_EQ(submit(v, frames), S_OK);
    const float place[2] = {c.left, c.right};  // destination × one source channel
    ASSERT_EQ(v->SetOutputMatrix(nullptr, 1, 2, place, 0), S_OK);
    // A second matrix does not count the voice again.
    ASSERT_EQ(v->SetOutputMatrix(nullptr, 1, 2, place, 0), S_OK);
    v->Start(0, 0);
    render(4800);
    EXPECT_NEAR(plat::harness::capture_goertzel(capture(), 0, 480, 2400, 1000.0), 0.5 * c.left, 0.005) << c.left;
    EXPECT_NEAR(plat::harness::capture_goertzel(capture(), 1, 480, 2400, 1000.0), 0.5 * c.right, 0.005) << c.right;
    const plat::harness::AudioCounters after = plat::harness::audio_counters();
    EXPECT_EQ(after.positioned_voices - before.positioned_voices, 1u);
    EXPECT_EQ(after.positioned_left - before.positioned_left, c.lean_left);
    EXPECT_EQ(after.positioned_right - before.positioned_right, c.lean_right);
    v->DestroyVoice();
    voices_.pop_back();
  }
  // A voice left at its default matrix is not positioned.
  const plat::harness::AudioCounters before = plat::harness::audio_counters();
  IXAudio2SourceVoice* plain = source(pcm16(1, 48000));
  const std::vector<int16_t> short_tone = sndw::tone(48000, 1, 960, 1000.0, 0.5);
  ASSERT_EQ(submit(plain, short_tone), S_OK);
  plain->Start(0, 0);
  render(960);
  EXPECT_EQ(plat::harness::audio_counters().positioned_voices, before.positioned_voices);
}

TEST_F(XAudio2Test, SubmixesConvertToTheirDestinationsRate) {
  // Source and submix share 44100 Hz, so the only conversion is the submix's output to the 48000
  // Hz mastering voice.
  IXAudio2SubmixVoice* s = submix(2, 44100, 0);
  XAUDIO2_SEND_DESCRIPTOR to{0, s};
  const XAUDIO2_VOICE_SENDS sends{1, &to};
  IXAudio2SourceVoice* v = source(pcm16(1, 44100), &sends);
  const std::vector<int16_t> frames = sndw::tone(44100, 1, 44100, 3000.0, 0.5);
  ASSERT_EQ(submit(v, frames), S_OK);
  v->Start(0, 0);
  render(9600);
  // 4800 frames at 48000 Hz are 100 ms, or 300 whole periods of 3000 Hz. A wrong or missing
  // conversion would move the tone: unconverted, it would be heard at about 3265 Hz.
  EXPECT_NEAR(plat::harness::capture_goertzel(capture(), 0, 960, 4800, 3000.0), 0.5, 0.02);
}

TEST_F(XAudio2Test, TheFilterOfAUseFilterSendShapesTheTone) {
  IXAudio2SubmixVoice* s = submix(2, 48000, 0);
  XAUDIO2_SEND_DESCRIPTOR to{XAUDIO2_SEND_USEFILTER, s};
  const XAUDIO2_VOICE_SENDS sends{1, &to};
  struct Case {
    XAUDIO2_FILTER_TYPE type;
    double hz;
    double min_db;
    double max_db;
  };
  // XAudio2 takes a filter frequency as 2 × sin(π × cutoff / rate), not in Hz. For 800 Hz at 48000
  // this is about 0.105. The test tones lie two octaves or more to either side, clear of the
  // resonance that a 1/Q of 0.25 gives near the cutoff.
  const float f800 = 2.0f * std::sin(3.14159265f * 800.0f / 48000.0f);
  const Case cases[] = {{HighPassFilter, 200.0, -60.0, -20.0}, {HighPassFilter, 4000.0, -1.0, 1.0},
                        {LowPassFilter, 200.0, -1.0, 1.0},     {LowPassFilter, 4000.0, -60.0, -20.0}};
  for (const Case& c : cases) {
    plat::harness::audio_capture_clear();
    IXAudio2SourceVoice* v = source(pcm16(1, 48000), &sends);
    const std::vector<int16_t> frames = sndw::tone(48000, 1, 48000, c.hz, 0.5);
    ASSERT_EQ(submit(v, frames), S_OK);
    const XAUDIO2_FILTER_PARAMETERS p{c.type, f800, 0.25f};
    ASSERT_EQ(v->SetOutputFilterParameters(s, &p, 0), S_OK);
    v->Start(0, 0);
    render(19200);
    // Measured from frame 9600, 200 ms in, when the filter has settled. The window of 9600 frames
    // holds 40 periods of 200 Hz and 800 of 4000 Hz. The lower bound of −60 dB also requires that
    // some of the tone is left, so plain silence does not pass as filtering.
    const double db = plat::harness::capture_attenuation_db(capture(), 0, 9600, 9600, c.hz, 0.5);
    EXPECT_GE(db, c.min_db) << c.type << " " << c.hz;
    EXPECT_LE(db, c.max_db) << c.type << " " << c.hz;
    v->DestroyVoice();
    voices_.pop_back();
  }
}

TEST_F(XAudio2Test, TheReverbLeavesATailAfterTheSoundEnds) {
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_AudioReverb, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), S_OK);
  XAUDIO2_EFFECT_DESCRIPTOR d{static_cast<IUnknown*>(object), TRUE, 2};
  const XAUDIO2_EFFECT_CHAIN chain{1, &d};
  IXAudio2SubmixVoice* wet = submix(2, 48000, 3, nullptr, &chain);
  IXAudio2SubmixVoice* dry = submix(2, 48000, 2);
  static_cast<IUnknown*>(object)->Release();
  // Dry first: the wet submix's tail would still ring afterwards.
  double tails[2] = {};
  for (int i = 0; i < 2; ++i) {
    plat::harness::audio_capture_clear();
    XAUDIO2_SEND_DESCRIPTOR to{0, i == 0 ? static_cast<IXAudio2Voice*>(dry) : wet};
    const XAUDIO2_VOICE_SENDS sends{1, &to};
    IXAudio2SourceVoice* v = source(pcm16(1, 48000), &sends);
    // The burst ends at frame 4800 and the tail is looked for from frame 9600, 100 ms later, so
    // nothing of the burst itself can be taken for reverb.
    const std::vector<int16_t> burst = sndw::tone(48000, 1, 4800, 700.0, 0.5);
    ASSERT_EQ(submit(v, burst, XAUDIO2_END_OF_STREAM), S_OK);
    v->Start(0, 0);
    render(48000);
    tails[i] = plat::harness::capture_tail_energy(capture(), 9600, 14400);
    v->DestroyVoice();
    voices_.pop_back();
  }
  // Exactly zero: without an effect the mixer leaves no residue once the sound is over, so the
  // energy on the wet path comes from the reverb.
  EXPECT_EQ(tails[0], 0.0);
  EXPECT_GT(tails[1], 1.0);
}

TEST_F(XAudio2Test, OurPacketCodecDecodesAndForeignPacketsPlaySilence) {
  const sndw::Description d{sndw::Codec::Packets, 2, 48000, false, false, 512};
  const std::vector<int16_t> frames = sndw::tone(48000, 2, 4800, 440.0, 0.5);
  sndw::Sound sound;
  std::string error;
  ASSERT_TRUE(sndw::write(d, frames, &sound, &error)) << error;
  // The mix is compared with what the codec gives back for these frames, not with the original
  // tone, so any loss in the coding is not taken for a mixing error.
  const std::vector<int16_t> expected = sndw::decoded(d, frames);
  std::vector<UINT32> table(sound.table.begin(), sound.table.end());
  // The fifth packet loses its mark, as a packet of another codec would.
  sndw::Bytes data = sound.data;
  // Byte 4 × 512 is the first of the fifth packet. The size and the table stay right, so the
  // buffer is accepted and the packet fails only when it is decoded.
  data[4 * 512] = 'X';
  const WAVEFORMATEX f{WAVE_FORMAT_WMAUDIO2, 2, 48000, 48000 * 4, 512, 16, 0};
  IXAudio2SourceVoice* v = source(f);
  XAUDIO2_BUFFER b{XAUDIO2_END_OF_STREAM, static_cast<UINT32>(data.size()), data.data(), 0, 0, 0, 0, 0, nullptr};
  const XAUDIO2_BUFFER_WMA wma{table.data(), static_cast<UINT32>(table.size())};
  ASSERT_EQ(v->SubmitSourceBuffer(&b, &wma), S_OK);
  v->Start(0, 0);
  render(4800);
  // table[3] is the decoded bytes of the first four packets, so it marks where the fifth begins,
  // and table[4] where it ends. Dividing by 4, the size of a stereo 16-bit frame, gives frames.
  // Samples after bad_end must match too: the bad packet is replaced by silence of its own length
  // and shifts nothing.
  const uint32_t bad_first = table[3] / 4;
  const uint32_t bad_end = table[4] / 4;
  for (uint32_t i = 0; i < 4800; ++i) {
    const float want = i >= bad_first && i < bad_end ? 0.0f : static_cast<float>(expected[2 * i]) / 32768.0f;
    // Exact equality works because rates match and no volume changes, so a sample is just its
    // 16-bit value divided by 32768.
    ASSERT_EQ(capture().at(i, 0), want) << i;
  }
  EXPECT_EQ(plat::harness::audio_counters().undecodable_packets, 1u);
}

TEST_F(XAudio2Test, AStalledVoiceStopsConsumingAndItsStateFreezes) {
  IXAudio2SourceVoice* v = source(pcm16(2, 48000));
  const std::vector<int16_t> frames = sndw::index_coded(4800);
  ASSERT_EQ(submit(v, frames), S_OK);
  v->Start(0, 0);
  render(480);
  plat::harness::audio_stall_voice(plat::harness::audio_voice_id(v));
  render(960);
  XAUDIO2_VOICE_STATE s{};
  v->GetState(&s);
  // Two passes ran after the stall and yet the count stands at the 480 played before it, with the
  // buffer still queued. To a caller the voice looks as if it were playing but makes no progress.
  EXPECT_EQ(s.SamplesPlayed, 480u);
  EXPECT_EQ(s.BuffersQueued, 1u);
  EXPECT_EQ(plat::harness::capture_rms(capture(), 0, 480, 960), 0.0);
}

// The engine mixes on the clock's 10 ms grid, two passes (the output
// buffer) ahead of the clock: the first call fills the buffer, and each
// grid line the clock crosses adds one pass, wherever it started.
TEST_F(XAudio2Test, TheClockPumpMixesTheQuantaTheClockPassed) {
  constexpr uint64_t kQuantum = 10000000;
  plat::harness::audio_set_pump(plat::harness::AudioPump::Clock);
  // GetDeviceCount is called for its side effect: with the clock pump, a call into the engine is
  // what mixes the passes that are due. Its count is not looked at.
  UINT32 count = 0;
  xa_->GetDeviceCount(&count);
  EXPECT_EQ(plat::harness::audio_quanta_mixed(), plat::harness::audio_output_latency_quanta());
  EXPECT_EQ(plat::harness::audio_output_latency_quanta(), 2u);
  const uint64_t before = plat::harness::audio_quanta_mixed();
  // The distance to the next grid line, between 1 and kQuantum: a clock exactly on a line has a
  // whole quantum to go. It is computed because the clock need not start on a line.
  const uint64_t to_line = kQuantum - plat::clock_now_ns() % kQuantum;
  plat::harness::clock_advance_ns(to_line - 1);  // just short of the next grid line
  xa_->GetDeviceCount(&count);
  EXPECT_EQ(plat::harness::audio_quanta_mixed() - before, 0u);
  plat::harness::clock_advance_ns(1);
  xa_->GetDeviceCount(&count);
  EXPECT_EQ(plat::harness::audio_quanta_mixed() - before, 1u);
  // The clock stands exactly on a line, so 35 ms crosses those at 10, 20 and 30 ms and leaves 5 ms
  // over. With the earlier pass that makes 4.
  plat::harness::clock_advance_ns(35000000);  // 35 ms: three more lines
  xa_->GetDeviceCount(&count);
  EXPECT_EQ(plat::harness::audio_quanta_mixed() - before, 4u);
}

// ---- WAV output --------------------------------------------------------------------------------

TEST(AudioWav, TheMasteringOutputGoesToAPlayableWaveFile) {
  // mkstemp replaces the X's in this array, so it must be writable, and creates the file. The
  // descriptor is closed straight away, as the engine opens the file by name.
  char name[] = "/tmp/zv-audio-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  plat::harness::setting_override("ZORVANE_AUDIO_WAV", name);
  plat::harness::audio_reset();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &object), S_OK);
  auto* xa = static_cast<IXAudio2*>(object);
  ASSERT_EQ(xa->Initialize(0, XAUDIO2_ANY_PROCESSOR), S_OK);
  IXAudio2MasteringVoice* m = nullptr;
  ASSERT_EQ(xa->CreateMasteringVoice(&m, 0, 0, 0, 0, nullptr), S_OK);
  IXAudio2SourceVoice* v = nullptr;
  const WAVEFORMATEX f = pcm16(2, 48000);
  ASSERT_EQ(xa->CreateSourceVoice(&v, &f, 0, 4.0f, nullptr, nullptr, nullptr), S_OK);
  const std::vector<int16_t> frames = sndw::tone(48000, 2, 4800, 1000.0, 0.5);
  XAUDIO2_BUFFER b{0, static_cast<UINT32>(frames.size() * 2), reinterpret_cast<const BYTE*>(frames.data()), 0, 0, 0,
                   0, 0, nullptr};
  ASSERT_EQ(v->SubmitSourceBuffer(&b, nullptr), S_OK);
  v->Start(0, 0);
  plat::harness::audio_render(9600);
  v->DestroyVoice();
  m->DestroyVoice();
  xa->Release();
  CoUninitialize();
  // The setting is global to the process; left in place, engines of later tests would write to
  // this file as well.
  plat::harness::setting_override("ZORVANE_AUDIO_WAV", nullptr);
  plat::harness::audio_reset();

  std::ifstream in(name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Removed before the checks, so a failing ASSERT leaves no file behind.
  std::remove(name);
  // A 44-byte header and 4 bytes per stereo frame for all 9600 rendered frames, the silence after
  // the tone included.
  ASSERT_EQ(bytes.size(), 44u + 9600u * 4);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  uint32_t riff = 0;
  uint32_t data = 0;
  uint32_t rate = 0;
  // The RIFF size at byte 4 leaves out its own 8 bytes, hence 36 plus the data; the rate is at 24
  // and the data size at 40. memcpy reads them without needing alignment and takes the host to be
  // little-endian like the file.
  std::memcpy(&riff, bytes.data() + 4, 4);
  std::memcpy(&rate, bytes.data() + 24, 4);
  std::memcpy(&data, bytes.data() + 40, 4);
  EXPECT_EQ(riff, 36u + 9600u * 4);
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(data, 9600u * 4);
  // The file is what was heard: the output buffer's two passes of silence,
  // then the tone.
  const uint32_t lead = plat::harness::audio_output_latency_quanta() * 480;
  int16_t s = 0;
  std::memcpy(&s, bytes.data() + 44 + 4 * (lead - 1), 2);
  EXPECT_EQ(s, 0);
  // With a lead of 960 frames this is file frame 972, and frames[24] is the left sample of tone
  // frame 12. A difference of 1 is allowed because samples come in divided by 32768 and go out
  // multiplied by 32767.
  std::memcpy(&s, bytes.data() + 44 + 4 * (lead + 12), 2);  // frame 12 of the tone
  EXPECT_NEAR(s, frames[24], 1);
  std::memcpy(&s, bytes.data() + 44 + 4 * (lead + 4800), 2);
  EXPECT_EQ(s, 0);  // after the tone
}

// One engine's life with ZORVANE_AUDIO_WAV naming the path: a stereo tone
// of amplitude 0.5 through a voice of the volume, `frames` frames mixed.
struct WavRun {
  std::string printed;  // standard error while the engine lived
  AudioCapture capture;
};

// Runs without the fixture and uses EXPECT, as it returns a result. The tone is exactly as long as
// the render. The harness is not reset at the end, so callers can still read its counters, and
// they reset it themselves.
WavRun wav_run(const char* path, float volume, uint32_t frames) {
  WavRun run;
  plat::harness::setting_override("ZORVANE_AUDIO_WAV", path);
  plat::harness::audio_reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &object), S_OK);
  auto* xa = static_cast<IXAudio2*>(object);
  EXPECT_EQ(xa->Initialize(0, XAUDIO2_ANY_PROCESSOR), S_OK);
  IXAudio2MasteringVoice* m = nullptr;
  EXPECT_EQ(xa->CreateMasteringVoice(&m, 0, 0, 0, 0, nullptr), S_OK);
  IXAudio2SourceVoice* v = nullptr;
  const WAVEFORMATEX f = pcm16(2, 48000);
  EXPECT_EQ(xa->CreateSourceVoice(&v, &f, 0, 4.0f, nullptr, nullptr, nullptr), S_OK);
  const std::vector<int16_t> tone = sndw::tone(48000, 2, frames, 1000.0, 0.5);
  XAUDIO2_BUFFER b{0, static_cast<UINT32>(tone.size() * 2), reinterpret_cast<const BYTE*>(tone.data()), 0, 0, 0,
                   0, 0, nullptr};
  EXPECT_EQ(v->SubmitSourceBuffer(&b, nullptr), S_OK);
  v->SetVolume(volume, XAUDIO2_COMMIT_NOW);
  v->Start(0, 0);
  plat::harness::audio_render(frames);
  v->DestroyVoice();
  m->DestroyVoice();
  xa->Release();  // closes the file
  CoUninitialize();
  // Taken after Release because messages about the file can come as late as its closing. The
  // capture is copied next, before a caller's audio_reset.
  run.printed = testing::internal::GetCapturedStderr();
  run.capture = plat::harness::audio_capture();
  plat::harness::setting_override("ZORVANE_AUDIO_WAV", nullptr);
  return run;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character, not by the length of the match, so overlapping matches count: "aa"
  // occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A mix beyond full scale: the file holds the saturated samples, never
// wrapped to the other sign, and every sample beyond full scale is counted.
TEST(AudioWav, SamplesBeyondFullScaleSaturateAndAreCounted) {
  char name[] = "/tmp/zv-audio-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  const WavRun run = wav_run(name, 3.0f, 4800);  // peaks of 1.5
  // Read before audio_reset, while the counter still belongs to this run.
  const uint64_t clipped = plat::harness::audio_clipped_samples();
  plat::harness::audio_reset();
  std::ifstream in(name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::remove(name);

  EXPECT_EQ(occurrences(run.printed, "zorvane: audio: wrote 4800 frames"), 1u) << run.printed;
  EXPECT_EQ(plat::harness::audio_wav_frames_written(), 4800u);
  ASSERT_EQ(bytes.size(), 44u + 4800u * 4);
  ASSERT_EQ(run.capture.samples.size(), 4800u * 2);
  // The file is what was heard: the output buffer's silence, then the mix
  // up to what was still in the buffer when the engine went.
  const size_t lead = static_cast<size_t>(plat::harness::audio_output_latency_quanta()) * 480 * 2;
  for (size_t i = 0; i < lead; ++i) {
    int16_t s = 0;
    std::memcpy(&s, bytes.data() + 44 + 2 * i, 2);
    ASSERT_EQ(s, 0) << "sample " << i;
  }
  uint64_t beyond = 0;
  // Capture sample i is at file sample lead + i. Both hold 9600 samples, so the capture's last
  // 1920 have no place in the file, and 7680 are compared.
  for (size_t i = 0; i + lead < run.capture.samples.size(); ++i) {
    const float c = run.capture.samples[i];
    int16_t s = 0;
    std::memcpy(&s, bytes.data() + 44 + 2 * (lead + i), 2);
    if (std::fabs(c) > 1.0f) {
      ++beyond;
      // Full scale is 32767 on both sides, so the lowest value is −32767, not −32768. A sample of
      // exactly ±1.0 takes the other branch, gives the same number and does not count as clipped.
      ASSERT_EQ(s, c > 0 ? 32767 : -32767) << "sample " << i << " of " << c;
    } else {
      ASSERT_EQ(s, static_cast<int16_t>(std::lrint(c * 32767.0f))) << "sample " << i << " of " << c;
    }
  }
  // 1.5 × sin is beyond 1 for a little over half of each cycle, so roughly 4100 of the 7680
  // samples; 1000 leaves a wide margin.
  EXPECT_GT(beyond, 1000u) << "the tone at 1.5 spends a good part of each cycle beyond full scale";
  EXPECT_EQ(clipped, beyond) << "the count is of the samples played, as the file holds them";
}

// A file that cannot be written, at its opening, while the run writes, or
// only when it is closed: one line names the file and the system's reason,
// and no line claims frames written.
TEST(AudioWav, AFailingFileIsReportedAndNothingIsClaimed) {
  struct Case {
    const char* path;
    uint32_t frames;
    const char* reason;
  };
  // /dev/full is a Linux device on which writing fails for lack of space. 480 frames are 1920
  // bytes of samples and 48000 are 192000, which puts the failure at different moments.
  const Case cases[] = {
      {"/dev/full", 480, "No space left on device"},    // within the stream's buffer: fails at the close
      {"/dev/full", 48000, "No space left on device"},  // fails while the run writes
      {"/zv-no-such-folder/run.wav", 480, "No such file or directory"},
  };
  for (const Case& c : cases) {
    // Skips the row where the system has no such device; the missing folder is still tested.
    if (std::string(c.path) == "/dev/full" && access("/dev/full", W_OK) != 0) continue;
    const WavRun run = wav_run(c.path, 1.0f, c.frames);
    const std::string line = std::string("zorvane: audio: cannot write ") + c.path + ": " + c.reason + "\n";
    EXPECT_EQ(occurrences(run.printed, line), 1u) << c.path << " " << c.frames << ":\n" << run.printed;
    // Together with the check above, the error line is the only audio message, so a failure in a
    // long run is not repeated with each write.
    EXPECT_EQ(occurrences(run.printed, "zorvane: audio:"), 1u) << run.printed;
    EXPECT_EQ(run.printed.find("wrote"), std::string::npos) << run.printed;
    EXPECT_EQ(plat::harness::audio_wav_frames_written(), 0u);
    plat::harness::audio_reset();
  }
}

// ---- Capture helpers ----------------------------------------------------------------------------

TEST(AudioCaptureHelpers, MeasureWhatTheyName) {
  // Built by hand, without an engine: 4800 frames of a 0.5 tone on the left with a silent right,
  // then 100 index-coded frames. Expected values thus come from arithmetic alone.
  AudioCapture c;
  c.channels = 2;
  c.rate = 48000;
  const std::vector<int16_t> t = sndw::tone(48000, 1, 4800, 1000.0, 0.5);
  // 107 frames, as the 100 used below skip 7. Numbers from 70000 do not fit in one 16-bit sample,
  // so the index has to be read from both channels together.
  const std::vector<int16_t> idx = sndw::index_coded(107, 70000);
  for (uint32_t i = 0; i < 4800; ++i) {
    c.samples.push_back(static_cast<float>(t[i]) / 32768.0f);
    c.samples.push_back(0.0f);
  }
  for (uint32_t i = 0; i < 100; ++i) {
    const uint32_t k = i < 50 ? i : i + 7;  // a jump of 7 after 50 frames
    c.samples.push_back(static_cast<float>(idx[2 * k]) / 32768.0f);
    c.samples.push_back(static_cast<float>(idx[2 * k + 1]) / 32768.0f);
  }
  EXPECT_NEAR(plat::harness::capture_rms(c, 0, 0, 4800), 0.5 / std::sqrt(2.0), 0.001);
  EXPECT_EQ(plat::harness::capture_rms(c, 1, 0, 4800), 0.0);
  EXPECT_NEAR(plat::harness::capture_goertzel(c, 0, 0, 4800, 1000.0), 0.5, 0.001);
  EXPECT_LT(plat::harness::capture_goertzel(c, 0, 0, 4800, 3000.0), 0.001);
  // Amplitude 0.5 against a reference of 1.0 is 20 × log10(0.5), about −6.02 dB.
  EXPECT_NEAR(plat::harness::capture_attenuation_db(c, 0, 0, 4800, 1000.0, 1.0), -6.02, 0.05);
  EXPECT_EQ(plat::harness::capture_tail_energy(c, 4800, 0), 0.0);
  EXPECT_EQ(plat::harness::capture_channel(c, 0, 100, 3)[2], c.at(102, 0));
  // Noise, and the same noise 13 frames later.
  std::vector<float> noise(2000);
  uint32_t x = 12345;
  for (float& n : noise) {
    // A linear congruential generator with a fixed seed: the multiplication wraps at 32 bits by
    // design and the noise is the same on each run. The top 24 bits, which a float holds exactly,
    // are scaled to the range from −0.5 up to but not including 0.5.
    x = x * 1664525u + 1013904223u;
    n = static_cast<float>(x >> 8) / 16777216.0f - 0.5f;
  }
  const std::vector<float> a(noise.begin() + 100, noise.begin() + 1100);
  // b starts 13 frames earlier in the noise, so b[i + 13] equals a[i]: the same sound arrives 13
  // frames later in b, and the lag is positive.
  const std::vector<float> b(noise.begin() + 87, noise.begin() + 1087);
  double peak = 0.0;
  EXPECT_EQ(plat::harness::capture_cross_correlation(a, b, 40, &peak), 13);
  EXPECT_GT(peak, 0.99);
  EXPECT_EQ(plat::harness::capture_index(c, 0), -1);
  EXPECT_EQ(plat::harness::capture_index(c, 4800), 70000);
  // The run starts at 4800 and jumps after 50 frames, so at frame 4850 from 70049 to 70057. The
  // seven numbers passed over are reported as a jump and leave missing at 0, since each captured
  // frame still carries an index.
  const plat::harness::IndexRun run = plat::harness::capture_index_run(c, 4800, 100);
  EXPECT_EQ(run.first, 70000);
  EXPECT_EQ(run.missing, 0u);
  ASSERT_EQ(run.jumps.size(), 1u);
  EXPECT_EQ(run.jumps[0].frame, 4850u);
  EXPECT_EQ(run.jumps[0].from, 70049);
  EXPECT_EQ(run.jumps[0].to, 70057);
}

}  // namespace
