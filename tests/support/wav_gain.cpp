// How much of one recording another holds: the least-squares gain g of
// `part` in `whole` (whole ≈ g × part) over a window of seconds, over both
// channels. The program's WAV files are 16-bit PCM; the two files must share
// their rate and channel count.
//
//   zv_wav_gain WHOLE.wav PART.wav FROM_SECONDS TO_SECONDS
//
// prints "gain G over N frames, residual R, rms W" (R: the RMS of
// whole - G x part over the RMS of whole; W: the RMS of whole in sample
// units) and exits 0; a file it cannot read, or a
// window outside either file, exits 1 with the reason.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Wav {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;
};

uint32_t u32_at(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t u16_at(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool read_wav(const char* path, Wav* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "zv_wav_gain: cannot open %s\n", path);
    return false;
  }
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    std::fprintf(stderr, "zv_wav_gain: %s is not a RIFF WAVE file\n", path);
    return false;
  }
  bool format = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = u32_at(&bytes[at + 4]);
    const size_t body = at + 8;
    if (size > bytes.size() - body) break;
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
      if (u16_at(&bytes[body]) != 1 || u16_at(&bytes[body + 14]) != 16) {
        std::fprintf(stderr, "zv_wav_gain: %s is not 16-bit PCM\n", path);
        return false;
      }
      out->channels = u16_at(&bytes[body + 2]);
      out->rate = u32_at(&bytes[body + 4]);
      format = out->channels != 0 && out->rate != 0;
    } else if (std::memcmp(&bytes[at], "data", 4) == 0 && format) {
      out->samples.resize(size / 2);
      for (size_t i = 0; i < out->samples.size(); ++i) {
        out->samples[i] = static_cast<int16_t>(u16_at(&bytes[body + 2 * i]));
      }
      return true;
    }
    at = body + size + (size & 1u);
  }
  std::fprintf(stderr, "zv_wav_gain: %s has no format and data chunks\n", path);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: zv_wav_gain WHOLE.wav PART.wav FROM_SECONDS TO_SECONDS\n");
    return 1;
  }
  Wav whole;
  Wav part;
  if (!read_wav(argv[1], &whole) || !read_wav(argv[2], &part)) return 1;
  if (whole.rate != part.rate || whole.channels != part.channels) {
    std::fprintf(stderr, "zv_wav_gain: the files differ in rate or channels\n");
    return 1;
  }
  const double from = std::atof(argv[3]);
  const double to = std::atof(argv[4]);
  const size_t first = static_cast<size_t>(from * whole.rate) * whole.channels;
  const size_t end = static_cast<size_t>(to * whole.rate) * whole.channels;
  if (!(from >= 0.0 && to > from) || end > whole.samples.size() || end > part.samples.size()) {
    std::fprintf(stderr, "zv_wav_gain: the window %s-%s s lies outside a file\n", argv[3], argv[4]);
    return 1;
  }
  double cross = 0.0;
  double power = 0.0;
  for (size_t i = first; i < end; ++i) {
    cross += static_cast<double>(whole.samples[i]) * part.samples[i];
    power += static_cast<double>(part.samples[i]) * part.samples[i];
  }
  if (power == 0.0) {
    std::fprintf(stderr, "zv_wav_gain: %s is silent over the window\n", argv[2]);
    return 1;
  }
  // What the gain leaves of the whole, relative to the whole: 0 when the
  // part explains it all (0 for a silent whole too), 1 when the part is none
  // of it.
  const double g = cross / power;
  double whole_power = 0.0;
  double rest = 0.0;
  for (size_t i = first; i < end; ++i) {
    const double w = whole.samples[i];
    const double r = w - g * part.samples[i];
    whole_power += w * w;
    rest += r * r;
  }
  const double residual = whole_power > 0.0 ? std::sqrt(rest / whole_power) : 0.0;
  const double rms = std::sqrt(whole_power / static_cast<double>(end - first));
  std::printf("gain %.4f over %zu frames, residual %.4f, rms %.1f\n", g, (end - first) / whole.channels, residual, rms);
  return 0;
}
