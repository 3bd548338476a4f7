#pragma once
// Cues over the audio fixture: definitions made with our cue writer and
// kept alive for the test, registered, given their voice-slot arrays, and
// frames stepped with a fixed frame time.
#include <list>

#include "engine/audio/cue_pools.h"
#include "engine/audio/cues.h"
#include "tests/engine/audio/audio_fixture.h"
#include "tools/audio/cue_writer.h"

namespace zvtest {

class CueTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    g_frame.frame_time = kDt;
  }

  // Registers a definition (kept alive with the test).
  i32 cue(const sndw::CueDesc& d, u8 instance_limit = 0, u8 voice_limit = 0) {
    const sndw::Bytes& b = defs_.emplace_back(sndw::cue_definition(d));
    const i32 c = cue_find_or_register(b.data(), static_cast<u32>(b.size()), instance_limit, voice_limit);
    cue_alloc_voice_slot_arrays();
    return c;
  }

  static PlayParams params(u8 group = 0, f32 volume = 1.0f, f32 rate = 1.0f) {
    return PlayParams{group, {0, 0, 0}, volume, rate};
  }

  static u32 play(i32 c, u32 seed = 1, u8 flags = 0, f32 start = 0.0f, const PlayParams& p = params()) {
    return cue_play(CueParams{flags, 255, start, seed}, c, &p);
  }

  // One audio frame stepped as the frame loop steps it, mixing the frame's
  // time when asked.
  void step(bool mix = false) {
    if (mix) {
      frame();
    } else {
      audio_update();
      if (files_) settle_reads();
    }
  }

  static constexpr f32 kDt = 0.02f;  // 960 frames at 48 kHz
  std::list<sndw::Bytes> defs_;
};

}  // namespace zvtest
