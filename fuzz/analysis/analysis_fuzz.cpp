// The songs' analysis files from arbitrary bytes. The first byte picks the
// reader (volume, spectrum, melody); the rest is the file. A file the
// check refuses must be left as it was; one it accepts is swapped once (a
// second open changes nothing), and every sampler stays inside the file and
// gives values inside their ranges at any time, the edges included.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/audio/analysis.h"

namespace {

const float kTimes[] = {-1e30f, -1.0f, 0.0f, 1e-7f, 0.05f, 0.5f, 1.0f, 7.3f, 60.0f, 1e9f, 1e30f, NAN, INFINITY};

bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1u << 20) return 0;
  const uint8_t kind = data[0] % 3;
  std::vector<uint8_t> file(data + 1, data + size);
  const std::vector<uint8_t> before = file;
  const uint32_t bytes = static_cast<uint32_t>(file.size());
  u8* f = file.empty() ? nullptr : file.data();
  bool ok = false;
  switch (kind) {
    case 0: ok = audio_volume_open(f, bytes); break;
    case 1: ok = audio_spectrum_open(f, bytes); break;
    default: ok = audio_melody_open(f, bytes); break;
  }
  if (!ok) {
    if (file != before) __builtin_trap();
    return 0;
  }
  const std::vector<uint8_t> opened = file;
  const bool again = kind == 0 ? audio_volume_open(f, bytes) : kind == 1 ? audio_spectrum_open(f, bytes)
                                                                         : audio_melody_open(f, bytes);
  if (!again || file != opened) __builtin_trap();
  if (kind == 0) {
    float min_db, max_db;
    std::memcpy(&min_db, f + 12, 4);
    std::memcpy(&max_db, f + 16, 4);
    for (float t : kTimes) {
      const float v = play_volume_sample(f, t);
      if (std::isfinite(min_db) && std::isfinite(max_db) && std::isfinite(max_db - min_db) &&
          !within(v, std::fmin(min_db, max_db) - 1e-3f * std::fabs(max_db - min_db) - 1e-3f,
                  std::fmax(min_db, max_db) + 1e-3f * std::fabs(max_db - min_db) + 1e-3f)) {
        __builtin_trap();
      }
      (void)play_volume_gain(f, play_volume_scale(f), t);
    }
  } else if (kind == 1) {
    float out[256];
    const uint32_t frames = audio_spectrum_frames(f);
    for (float t : kTimes) {
      play_spectrum_sample(out, f, t);
      for (uint32_t b = 0; b < audio_spectrum_bands(f); ++b) {
        if (!within(out[b], 0.0f, 1.0f)) __builtin_trap();
        const float one = audio_spectrum_band(f, b, t);
        if (!within(one, 0.0f, 1.0f)) __builtin_trap();
      }
    }
    for (uint32_t frame : {0u, frames - 1, frames, 0xFFFFFFFFu}) {
      if (audio_spectrum_frame(f, out, frame) != audio_spectrum_bands(f)) __builtin_trap();
    }
  } else {
    for (uint32_t i : {0u, 1u, audio_melody_count(f) - 1, audio_melody_count(f), 0xFFFFFFFFu}) {
      if (audio_melody_pitch_class(f, i) >= 12) __builtin_trap();
    }
  }
  return 0;
}
