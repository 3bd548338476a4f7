#pragma once
// An 8-bit RGB picture in memory, read from and written to PNG files (the
// picture tools: the contact sheet and the picture tests' checks).
#include <cstddef>
#include <vector>

namespace zvimage {

struct RgbPicture {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> rgb;  // rows top to bottom, 3 bytes a pixel
  const unsigned char* at(unsigned x, unsigned y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// False when the file cannot be read as a PNG.
bool rgb_picture_read(const char* path, RgbPicture* out);
// False when the file cannot be written.
bool rgb_picture_write(const char* path, const RgbPicture& picture);

}  // namespace zvimage
