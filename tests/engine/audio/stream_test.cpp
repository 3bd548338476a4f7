// Streamed voices through the cache and the file system's I/O thread
// (reads complete after random delays): gap-free play across seeks and a
// loop wrap, reuse of loaded blocks, our packet codec in both layouts, the
// re-made looping packet voice, failed and refused reads, and shut-down.
#include <algorithm>
#include <cmath>

#include "engine/assets/local_device.h"
#include "tests/engine/audio/audio_fixture.h"

namespace {

using plat::harness::IndexRun;
using zvtest::AudioTest;
using zvtest::TestSound;

using zvtest::kPcmStereo48k;
constexpr u32 kTenSeconds = 480000;  // 1.92 MB: five times the cache's memory

size_t log_lines_starting(const std::string& what) {
  size_t n = 0;
  for (const std::string& line : plat::harness::file_log()) n += line.rfind(what, 0) == 0 ? 1 : 0;
  return n;
}

class AudioStreamTest : public AudioTest {
 protected:
  // Seeks the voice (it comes back stopped), waits until it is ready
  // without mixing, and plays on.
  void seek(StreamVoice* v, u32 sample) {
    audio_voice_restart_at(v, sample);
    until_ready(v);
    audio_voice_play(v);
  }
};

TEST_F(AudioStreamTest, PlaysGapFreeAcrossSeeksAndALoopWrap) {
  struct Case {
    u32 prefix;
    u32 skew;  // the data's distance past a 2 KB boundary
  };
  for (const Case c : {Case{0, 0}, Case{100, 6}}) {
    SCOPED_TRACE(c.skew);
    plat::harness::audio_capture_clear();
    const TestSound& s =
        stream_sound(kPcmStereo48k, sndw::index_coded(kTenSeconds), "ten" + std::to_string(c.skew), c.prefix, c.skew);
    StreamVoice* v = start(s, 9.5f, true);
    until_ready(v);
    audio_voice_play(v);
    for (int i = 0; i < 40; ++i) frame();  // 0.8 s: across the wrap
    const u64 seek1 = capture().frames();
    seek(v, 100000);
    for (int i = 0; i < 30; ++i) frame();
    const u64 seek2 = capture().frames();
    seek(v, 50000);  // back, far outside the window
    for (int i = 0; i < 30; ++i) frame();
    const IndexRun run = plat::harness::capture_index_run(capture(), 0, capture().frames());
    EXPECT_EQ(run.first, 456000);
    EXPECT_EQ(run.missing, 0u);
    ASSERT_EQ(run.jumps.size(), 3u);
    EXPECT_EQ(run.jumps[0].from, kTenSeconds - 1);
    EXPECT_EQ(run.jumps[0].to, 0);
    EXPECT_EQ(run.jumps[1].frame, seek1);
    EXPECT_EQ(run.jumps[1].to, 100000);
    EXPECT_EQ(run.jumps[2].frame, seek2);
    EXPECT_EQ(run.jumps[2].to, 50000);
    audio_voice_release(v);
  }
}

TEST_F(AudioStreamTest, ASeekBackInsideTheWindowIssuesNoRead) {
  const TestSound& s = stream_sound(kPcmStereo48k, sndw::index_coded(kTenSeconds), "back");
  StreamVoice* v = start(s, 0.0f);
  until_ready(v);
  audio_voice_play(v);
  for (int i = 0; i < 30; ++i) frame();
  const u32 at = audio_voice_sample_position(v);
  ASSERT_EQ(at, 30 * kFrameFrames);
  const size_t reads = log_lines_starting("read ");
  const u64 seek_frame = capture().frames();
  seek(v, at - 9600);  // 0.2 s back: blocks the cursor let go of, still loaded
  EXPECT_EQ(log_lines_starting("read "), reads);
  frame();
  EXPECT_EQ(plat::harness::capture_index(capture(), seek_frame), at - 9600);
  EXPECT_EQ(plat::harness::capture_index_run(capture(), seek_frame, kFrameFrames).jumps.size(), 0u);
  audio_voice_release(v);
}

TEST_F(AudioStreamTest, ThePacketCodecGivesTheSameSamplesInBothLayouts) {
  const std::vector<int16_t> frames = sndw::tone(48000, 2, 4 * 48000, 330.0, 0.6);
  std::vector<std::vector<float>> heard;
  for (const bool padded : {false, true}) {
    const sndw::Description d{sndw::Codec::Packets, 2, 48000, true, padded, 1024};
    const TestSound& s = stream_sound(d, frames, padded ? "padded" : "packed");
    plat::harness::audio_capture_clear();
    StreamVoice* v = start(s, 0.7f);  // inside a packet: the first buffer skips into it
    until_ready(v);
    audio_voice_play(v);
    for (int i = 0; i < 60; ++i) frame();
    heard.push_back(plat::harness::capture_channel(capture(), 0, 0, 60 * kFrameFrames));
    audio_voice_release(v);
  }
  const std::vector<int16_t> want = sndw::decoded({sndw::Codec::Packets, 2, 48000, true, false, 1024}, frames);
  ASSERT_EQ(heard[0].size(), heard[1].size());
  for (size_t i = 0; i < heard[0].size(); ++i) {
    ASSERT_EQ(heard[0][i], static_cast<float>(want[2 * (33600 + i)]) / 32768.0f) << i;
    ASSERT_EQ(heard[1][i], heard[0][i]) << i;
  }
}

TEST_F(AudioStreamTest, ALoopingPacketVoiceWhoseQueueDrainsIsMadeAgainWhereItWas) {
  // A signal that is never silent, so the capture shows where play stops
  // and where it goes on.
  std::vector<int16_t> frames(2 * 96000);
  for (size_t i = 0; i < frames.size() / 2; ++i) {
    const auto x = static_cast<int16_t>(9830 + 6553 * std::sin(0.01 * static_cast<double>(i)));
    frames[2 * i] = frames[2 * i + 1] = x;
  }
  const sndw::Description d{sndw::Codec::Packets, 2, 48000, true, true, 2048};
  const TestSound& s = stream_sound(d, frames, "drain");
  const std::vector<int16_t> want = sndw::decoded(d, frames);
  StreamVoice* v = start(s, 0.0f, true);
  until_ready(v);
  audio_voice_play(v);
  for (int i = 0; i < 10; ++i) frame();
  // The file stops delivering: the queue runs dry.
  plat::harness::file_hold("*drain*");
  const uint32_t id = stand_in_id(v);
  int drained_at = -1;
  for (int i = 0; i < 100 && drained_at < 0; ++i) {
    audio_update();
    plat::harness::audio_render(kFrameFrames);
    if (stand_in_id(v) != id) drained_at = i;
  }
  ASSERT_GE(drained_at, 0);
  const u32 resume = v->start_sample;
  const u64 played = capture().frames();
  u64 last_heard = played;
  while (last_heard > 0 && capture().at(last_heard - 1, 0) == 0.0f) --last_heard;
  EXPECT_EQ(resume, last_heard % 96000);
  EXPECT_EQ(v->fresh, 1);
  EXPECT_EQ(v->flags & kVoiceStopped, 0);  // started again at once
  plat::harness::file_release();
  for (int i = 0; i < 10; ++i) frame();
  u64 back = played;
  while (back < capture().frames() && capture().at(back, 0) == 0.0f) ++back;
  ASSERT_LT(back, capture().frames());
  for (u64 k = 0; k < kFrameFrames; ++k) {
    ASSERT_EQ(capture().at(back + k, 0), static_cast<float>(want[2 * ((resume + k) % 96000)]) / 32768.0f) << k;
  }
  audio_voice_release(v);
}

TEST_F(AudioStreamTest, AStreamShorterThanTheReadSizeIsReadyOnceAllOfItIsQueued) {
  const TestSound& s = stream_sound(kPcmStereo48k, sndw::index_coded(4800), "short");
  StreamVoice* v = start(s, 0.0f);
  until_ready(v);
  audio_voice_play(v);
  for (int i = 0; i < 10; ++i) frame();
  const IndexRun run = plat::harness::capture_index_run(capture(), 0, 4800);
  EXPECT_EQ(run.first, 0);
  EXPECT_EQ(run.missing, 0u);
  EXPECT_TRUE(run.jumps.empty());
  EXPECT_EQ(plat::harness::capture_index(capture(), 4800), -1);
  EXPECT_FALSE(audio_voice_alive(v));
  audio_voice_release(v);
}

TEST_F(AudioStreamTest, ADeviceErrorFailsTheFileWhichReopensAndPlayResumes) {
  const TestSound& s = stream_sound(kPcmStereo48k, sndw::index_coded(kTenSeconds), "error");
  StreamVoice* v = start(s, 0.0f);
  until_ready(v);
  audio_voice_play(v);
  for (int i = 0; i < 20; ++i) frame();
  plat::harness::FileFault fault;
  fault.pattern = "*error*";
  fault.call = plat::harness::FileCall::Read;
  fault.error = 5;
  plat::harness::file_fault(fault);
  bool failed = false;
  for (int i = 0; i < 60; ++i) {
    frame();
    failed = failed || audio_cache_cursor_failed(v->cursor);
  }
  EXPECT_TRUE(failed || log_lines_starting("open r") >= 2);
  EXPECT_EQ(log_lines_starting("open r"), 2u);  // opened again through the file system
  EXPECT_FALSE(audio_cache_cursor_failed(v->cursor));
  const IndexRun run = plat::harness::capture_index_run(capture(), 0, capture().frames());
  EXPECT_EQ(run.first, 0);
  EXPECT_EQ(run.missing, 0u);
  EXPECT_TRUE(run.jumps.empty());
  audio_voice_release(v);
}

// A device whose reads can be refused: the refusal a full or stopped
// device gives.
int g_refuse_reads = 0;
u32 g_refused = 0;
bool refusing_read(FileDevice* device, FileRequest* r, u32 offset, void* destination, u32 length, u32* bytes) {
  if (g_refuse_reads > 0) {
    --g_refuse_reads;
    ++g_refused;
    return false;
  }
  return kLocalDeviceOps.read(device, r, offset, destination, length, bytes);
}

TEST_F(AudioStreamTest, ARefusedReadGivesItsBlockBackAndNeverReachesTheCapture) {
  FileDeviceOps ops = kLocalDeviceOps;
  ops.read = refusing_read;
  g_local_device.ops = &ops;
  const TestSound& s = stream_sound(kPcmStereo48k, sndw::index_coded(kTenSeconds), "refuse");
  StreamVoice* v = start(s, 0.0f);
  until_ready(v);
  audio_voice_play(v);
  g_refused = 0;
  for (int i = 0; i < 80; ++i) {
    if (i % 10 == 0) g_refuse_reads = 1;
    frame();
    for (u32 f = 0; f < kCacheFiles; ++f) ASSERT_LE(audio_cache_reads_in_flight(&g_audio.cache.files[f]), 2u);
  }
  g_refuse_reads = 0;
  g_local_device.ops = &kLocalDeviceOps;
  EXPECT_GE(g_refused, 5u);
  const IndexRun run = plat::harness::capture_index_run(capture(), 0, capture().frames());
  EXPECT_EQ(run.first, 0);
  EXPECT_EQ(run.missing, 0u);
  EXPECT_TRUE(run.jumps.empty());
  audio_voice_release(v);
}

TEST_F(AudioStreamTest, NoFileStaysOpenAfterShutDownEvenWithReadsHeld) {
  const TestSound& a = stream_sound(kPcmStereo48k, sndw::index_coded(kTenSeconds), "held-a");
  const TestSound& b = stream_sound({sndw::Codec::Packets, 2, 48000, true, true, 1024},
                                    sndw::tone(48000, 2, 96000, 200.0, 0.3), "held-b");
  StreamVoice* va = start(a, 0.0f, true);
  StreamVoice* vb = start(b, 1.0f);
  until_ready(va);
  until_ready(vb);
  audio_voice_play(va);
  audio_voice_play(vb);
  for (int i = 0; i < 5; ++i) frame();
  plat::harness::file_hold("*held*");
  // The voices play on until a stream thread's read waits on a held file
  // (how many updates that takes depends on when those threads run).
  EXPECT_TRUE(zvtest::eventually([] {
    audio_update();
    plat::harness::audio_render(kFrameFrames);
    return plat::harness::file_ops_pending() > 0;
  }));
  audio_backend_shutdown();
  // The cache holds no file; the I/O thread closes the handles it was
  // asked to close, and nothing is left in flight.
  EXPECT_EQ(audio_cache_files_in_use(&g_audio.cache), 0u);
  EXPECT_TRUE(zvtest::eventually([this] { return open_files() == 0; }));
  EXPECT_EQ(plat::harness::file_ops_pending(), 0);
  EXPECT_EQ(plat::harness::audio_counters().voices_alive, 0u);
  EXPECT_EQ(plat::harness::audio_counters().engines_alive, 0u);
}

}  // namespace
