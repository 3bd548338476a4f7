#pragma once
// Image files for tests, benchmarks and fuzz seeds. Pixels are top-down rows
// without padding: one grey byte, or blue, green, red (and alpha) per pixel.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace imgw {

enum class Pixels : uint8_t { Grey, Bgr, Bgra };

inline uint32_t pixel_bytes(Pixels p) { return p == Pixels::Grey ? 1 : p == Pixels::Bgr ? 3 : 4; }

// A deterministic pattern of smooth gradients and a little noise (so JPEG
// has both flat areas and edges).
std::vector<uint8_t> pattern(uint32_t width, uint32_t height, Pixels kind, uint32_t seed);

// Empty on failure.
std::vector<uint8_t> write_png(uint32_t width, uint32_t height, Pixels kind, const uint8_t* pixels);
// Grey or Bgr only; quality 1 to 100.
std::vector<uint8_t> write_jpeg(uint32_t width, uint32_t height, Pixels kind, const uint8_t* pixels, int quality);
// An uncompressed BMP of 8 (grey palette) or 24 bits per pixel; rows
// bottom-up unless top_down (a negative height).
std::vector<uint8_t> write_bmp(uint32_t width, uint32_t height, Pixels kind, const uint8_t* pixels, bool top_down);

// The libraries' own decodes into plain buffers in the same layout; false
// on any error. PNG keeps its kind (Grey, Bgr or Bgra as stored); JPEG
// gives Grey or Bgr.
struct Decoded {
  uint32_t width = 0;
  uint32_t height = 0;
  Pixels kind = Pixels::Bgr;
  std::vector<uint8_t> pixels;
};
bool read_png(const uint8_t* data, size_t bytes, Decoded* out);
bool read_jpeg(const uint8_t* data, size_t bytes, Decoded* out);

}  // namespace imgw
