// ZORVANE_AUDIO_WAV: the mastering output as a 16-bit PCM WAV file that a
// person can listen to. Frames are appended as they are mixed; the sizes in
// the header are written when the file is closed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/audio/internal.h"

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

}  // namespace

void wav_open(World& w, uint32_t channels, uint32_t rate) {
  w.wav = std::fopen(w.wav_path.c_str(), "wb");
  if (w.wav == nullptr) {
    std::fprintf(stderr, "zorvane: audio: cannot write %s\n", w.wav_path.c_str());
    w.wav_path.clear();
    return;
  }
  w.wav_channels = channels;
  w.wav_rate = rate;
  w.wav_frames = 0;
  uint8_t h[44];
  header(h, channels, rate, 0);
  std::fwrite(h, 1, sizeof(h), w.wav);
}

void wav_write(World& w, const float* frames, uint32_t count) {
  int16_t out[1024];
  const size_t total = static_cast<size_t>(count) * w.wav_channels;
  for (size_t at = 0; at < total;) {
    const size_t n = std::min<size_t>(total - at, 1024);
    for (size_t i = 0; i < n; ++i) {
      const float s = std::clamp(frames[at + i], -1.0f, 1.0f) * 32767.0f;
      out[i] = static_cast<int16_t>(std::lrint(s));
    }
    std::fwrite(out, sizeof(int16_t), n, w.wav);
    at += n;
  }
  w.wav_frames += count;
}

void wav_close(World& w) {
  uint8_t h[44];
  header(h, w.wav_channels, w.wav_rate, w.wav_frames);
  std::fseek(w.wav, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof(h), w.wav);
  std::fclose(w.wav);
  w.wav = nullptr;
  w.wav_written_frames = w.wav_frames;
  std::fprintf(stderr, "zorvane: audio: wrote %llu frames (%.2f s) to %s\n",
               static_cast<unsigned long long>(w.wav_frames),
               w.wav_rate != 0 ? static_cast<double>(w.wav_frames) / w.wav_rate : 0.0, w.wav_path.c_str());
}

}  // namespace plat::xa
