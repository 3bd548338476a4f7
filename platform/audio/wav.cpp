// ZORVANE_AUDIO_WAV: the mastering output as a 16-bit PCM WAV file that a
// person can listen to. Frames are appended as they are mixed; the sizes in
// the header are written when the file is closed. Every write and the close
// are checked, and the closing line says what the file holds only when all
// of them succeeded.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/audio/internal.h"
#include "platform/common/run_outcome.h"

namespace plat::xa {
namespace {

void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void header(uint8_t* h, uint32_t channels, uint32_t rate, uint64_t frames) {
  const uint64_t bytes64 = frames * channels * 2;
  const uint32_t bytes = bytes64 > 0xFFFFFFD0u ? 0xFFFFFFD0u : static_cast<uint32_t>(bytes64);
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, 36 + bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);
  put_u16(h + 22, static_cast<uint16_t>(channels));
  put_u32(h + 24, rate);
  put_u32(h + 28, rate * channels * 2);
  put_u16(h + 32, static_cast<uint16_t>(channels * 2));
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, bytes);
}

// The first failure of a write or of the close is reported, once, with the
// file and the system's reason; nothing more goes into that file, it is
// never said to hold the run, and the run fails.
void wav_fail(World& w, int error) {
  if (w.wav_error != 0) return;
  w.wav_error = error != 0 ? error : EIO;
  std::fprintf(stderr, "zorvane: audio: cannot write %s: %s\n", w.wav_path.c_str(), std::strerror(w.wav_error));
  run_output_failed("ZORVANE_AUDIO_WAV", w.wav_path.c_str(), w.wav_error);
}

// Full scale is +-32767; a sample beyond it saturates there instead of
// wrapping to the other sign, and a NaN is silence.
int16_t wav_sample(float s) {
  if (std::isnan(s)) return 0;
  return static_cast<int16_t>(std::lrint(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

void wav_open(World& w, uint32_t channels, uint32_t rate) {
  errno = 0;
  w.wav = std::fopen(w.wav_path.c_str(), "wb");
  if (w.wav == nullptr) {
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "zorvane: audio: cannot write %s: %s\n", w.wav_path.c_str(), std::strerror(error));
    run_output_failed("ZORVANE_AUDIO_WAV", w.wav_path.c_str(), error);
    w.wav_path.clear();
    w.wav_written_frames = 0;
    return;
  }
  w.wav_channels = channels;
  w.wav_rate = rate;
  w.wav_frames = 0;
  w.wav_error = 0;
  uint8_t h[44];
  header(h, channels, rate, 0);
  errno = 0;
  if (std::fwrite(h, 1, sizeof(h), w.wav) != sizeof(h)) wav_fail(w, errno);
}

void wav_write(World& w, const float* frames, uint32_t count) {
  if (w.wav_error != 0) return;
  int16_t out[1024];
  const size_t total = static_cast<size_t>(count) * w.wav_channels;
  for (size_t at = 0; at < total;) {
    const size_t n = std::min<size_t>(total - at, 1024);
    for (size_t i = 0; i < n; ++i) out[i] = wav_sample(frames[at + i]);
    errno = 0;
    if (std::fwrite(out, sizeof(int16_t), n, w.wav) != n) {
      wav_fail(w, errno);
      return;
    }
    at += n;
  }
  w.wav_frames += count;
}

void wav_close(World& w) {
  std::FILE* f = w.wav;
  w.wav = nullptr;
  if (w.wav_error == 0) {
    uint8_t h[44];
    header(h, w.wav_channels, w.wav_rate, w.wav_frames);
    errno = 0;
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof(h), f) != sizeof(h) || std::fflush(f) != 0) {
      wav_fail(w, errno);
    }
  }
  errno = 0;
  if (std::fclose(f) != 0) wav_fail(w, errno);
  if (w.wav_error != 0) {
    w.wav_written_frames = 0;
    return;
  }
  w.wav_written_frames = w.wav_frames;
  std::fprintf(stderr, "zorvane: audio: wrote %llu frames (%.2f s) to %s\n",
               static_cast<unsigned long long>(w.wav_frames),
               w.wav_rate != 0 ? static_cast<double>(w.wav_frames) / w.wav_rate : 0.0, w.wav_path.c_str());
}

}  // namespace plat::xa
