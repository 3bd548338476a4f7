#pragma once
// Audio started as the systems layer starts it, over the XAudio2 stand-in
// (manual pump, capture on) and, for streamed sounds, a running file layer
// over a temporary working folder whose reads complete after random
// delays. Sounds are built with our writer; frames are stepped as the
// frame loop steps them, with the mixer run between them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/assets/files.h"
#include "engine/assets/vfs.h"
#include "engine/audio/audio.h"
#include "engine/audio/backend.h"
#include "engine/audio/sounds.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/thread.h"
#include "engine/core/timer.h"
#include "platform/audio/harness.h"
#include "platform/common/harness.h"
#include "platform/kernel/harness.h"
#include "tests/support/eventually.h"
#include "tools/audio/sound_writer.h"

namespace zvtest {

// The format most of the audio tests write their sounds in.
inline constexpr sndw::Description kPcmStereo48k{sndw::Codec::Pcm16, 2, 48000};

struct TestSound {
  sndw::Description description;
  sndw::Sound sound;
  std::vector<int16_t> frames;  // the signal written
  std::string path;             // the stream file ("/host/...")
  u32 offset = 0;               // of the data in the stream file
  u16 index = kNoSound;
};

class AudioTest : public testing::Test {
 protected:
  void SetUp() override {
    plat::harness::clock_set_mode(plat::ClockMode::Virtual);
    plat::harness::audio_reset();
    plat::harness::audio_log_enable(true);
    plat::harness::audio_set_device(device_);
    if (files_) {
      char pattern[] = "/tmp/zv-audio-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      dir_ = pattern;
      old_cwd_ = std::filesystem::current_path().string();
      std::filesystem::current_path(dir_);
      plat::harness::files_reset();
      plat::harness::file_latency(0, 300, static_cast<uint64_t>(std::random_device{}()));
      plat::harness::file_log_enable(true);
      plat::harness::setting_override("XDG_DATA_HOME", (dir_ + "/data").c_str());
      open_before_ = plat::harness::files_open();
    }
    core_platform_init();
    core_counter_calibrate();
    mark_ = mem_up_mark(&g_arena);
    if (files_) vfs_init();
    if (start_audio_) {
      audio_init();
      g_audio.cache.poison = 1;
    }
  }

  void TearDown() override {
    if (files_) plat::harness::file_release();
    if (start_audio_) {
      audio_backend_shutdown();
      audio_release();
    }
    if (files_) {
      vfs_teardown();
      plat::harness::files_reset();
      plat::harness::setting_override("XDG_DATA_HOME", nullptr);
      std::filesystem::current_path(old_cwd_);
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
    mem_up_restore(&g_arena, mark_);
    plat::harness::audio_reset();
  }

  // A sound held in memory.
  TestSound& memory_sound(const sndw::Description& d, const std::vector<int16_t>& frames) {
    TestSound& t = sounds_.emplace_back();
    t.description = d;
    t.description.streamed = false;
    t.frames = frames;
    std::string error;
    EXPECT_TRUE(sndw::write(t.description, frames, &t.sound, &error)) << error;
    t.index = audio_sound_register(reinterpret_cast<const SoundAssetHeader*>(t.sound.asset.data()));
    SoundRecord* r = audio_sound_record(t.index);
    r->sample_source = t.sound.asset.data() + t.sound.data_offset;
    r->asset_bytes = static_cast<u32>(t.sound.asset.size());
    return t;
  }

  // A streamed sound whose data lies in its own stream file after `prefix`
  // bytes (at the next 2 KB boundary, or `skew` bytes past it).
  TestSound& stream_sound(const sndw::Description& d, const std::vector<int16_t>& frames, const std::string& name,
                          u32 prefix = 0, u32 skew = 0) {
    TestSound& t = sounds_.emplace_back();
    t.description = d;
    t.description.streamed = true;
    t.frames = frames;
    std::string error;
    EXPECT_TRUE(sndw::write(t.description, frames, &t.sound, &error)) << error;
    std::vector<uint32_t> offsets;
    sndw::Bytes file = sndw::stream_file({&t.sound.data}, &offsets, prefix);
    file.insert(file.begin() + offsets[0], skew, 0x5A);
    t.offset = offsets[0] + skew;
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    t.path = "/host/" + name;
    t.index = audio_sound_register(reinterpret_cast<const SoundAssetHeader*>(t.sound.asset.data()));
    SoundRecord* r = audio_sound_record(t.index);
    r->sample_source = t.path.c_str();
    r->stream_offset = t.offset;
    r->asset_bytes = static_cast<u32>(t.sound.asset.size());
    return t;
  }

  static StreamVoice* start(const TestSound& s, f32 time, bool looping = false) {
    StreamVoice* v = audio_voice_take();
    EXPECT_NE(v, nullptr);
    if (v == nullptr) return nullptr;
    EXPECT_TRUE(audio_voice_start(looping ? kCueFlagLooping : 0, s.index, v, time));
    return v;
  }

  // Waits until every read the cache issued has ended, as when the I/O
  // thread keeps up with the frames.
  static void settle_reads() {
    for (u32 i = 0; i < kCacheFiles; ++i) {
      const StreamFile* f = &g_audio.cache.files[i];
      if (f->state == kStreamFree || f->request == nullptr) continue;
      i32 last = -1;
      for (const StreamBlock* lists[2] = {f->blocks, f->unheld}; const StreamBlock* l : lists) {
        for (const StreamBlock* b = l; b != nullptr; b = b->next) last = b->ticket > last ? b->ticket : last;
      }
      if (f->state == kStreamOpening) last = last > 1 ? last : 1;
      if (last < 0) continue;
      FileRequest* r = f->request;
      // A failed command completes too.
      ASSERT_TRUE(eventually([r, last] { return vfs_request_completed(r) >= static_cast<u32>(last); }));
    }
  }

  // One frame: the audio step, the reads it asked for, then `frames` of
  // mixing and as much clock.
  void frame(u32 frames = kFrameFrames, bool advance_clock = true) {
    audio_update();
    if (files_) settle_reads();
    plat::harness::audio_render(frames);
    if (advance_clock) plat::harness::clock_advance_ns(u64{frames} * 1000000000ull / 48000);
  }

  // Frames stepped without mixing until the voice is ready (at most 20).
  void until_ready(StreamVoice* v) {
    for (int i = 0; i < 20 && !audio_voice_ready(v); ++i) {
      audio_update();
      if (files_) settle_reads();
    }
    ASSERT_TRUE(audio_voice_ready(v));
  }

  static const plat::harness::AudioCapture& capture() { return plat::harness::audio_capture(); }
  int open_files() const { return plat::harness::files_open() - open_before_; }
  static uint32_t stand_in_id(const StreamVoice* v) { return plat::harness::audio_voice_id(v->source); }

  static constexpr u32 kFrameFrames = 960;  // 20 ms at 48 kHz

  plat::harness::AudioDevice device_{};
  bool files_ = true;
  bool start_audio_ = true;
  std::string dir_;
  std::string old_cwd_;
  u8* mark_ = nullptr;
  int open_before_ = 0;
  std::deque<TestSound> sounds_;
};

}  // namespace zvtest
