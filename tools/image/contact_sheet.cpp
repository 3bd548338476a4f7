// zv-contact-sheet OUT.png COLUMNS SCALE IN.png...: the pictures a run
// wrote, each shrunk SCALE times (a box filter) and laid out left to right,
// top to bottom, COLUMNS a row, on a grey ground with a 4-pixel gap. The
// pictures scripts/zorvane pictures writes share one size; a smaller one
// sits in its cell's top-left corner, a missing one leaves its cell grey.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/image/rgb_picture.h"

namespace {

using Picture = zvimage::RgbPicture;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: zv-contact-sheet OUT.png COLUMNS SCALE IN.png...\n");
    return 2;
  }
  const unsigned columns = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const unsigned scale = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  if (columns == 0 || scale == 0) {
    std::fprintf(stderr, "zv-contact-sheet: COLUMNS and SCALE must be positive\n");
    return 2;
  }
  std::vector<Picture> pictures(static_cast<size_t>(argc - 4));
  unsigned cell_w = 0;
  unsigned cell_h = 0;
  for (int i = 4; i < argc; ++i) {
    Picture& p = pictures[static_cast<size_t>(i - 4)];
    if (!zvimage::rgb_picture_read(argv[i], &p)) {
      std::fprintf(stderr, "zv-contact-sheet: cannot read %s (its cell stays grey)\n", argv[i]);
      continue;
    }
    if (p.width / scale > cell_w) cell_w = p.width / scale;
    if (p.height / scale > cell_h) cell_h = p.height / scale;
  }
  if (cell_w == 0 || cell_h == 0) {
    std::fprintf(stderr, "zv-contact-sheet: no picture to lay out\n");
    return 1;
  }
  constexpr unsigned kGap = 4;
  const unsigned count = static_cast<unsigned>(pictures.size());
  const unsigned rows = (count + columns - 1) / columns;
  const unsigned cols = count < columns ? count : columns;
  const unsigned w = cols * cell_w + (cols + 1) * kGap;
  const unsigned h = rows * cell_h + (rows + 1) * kGap;
  std::vector<unsigned char> sheet(static_cast<size_t>(w) * h * 3, 0x40);
  for (unsigned i = 0; i < count; ++i) {
    const Picture& p = pictures[i];
    const unsigned ox = kGap + (i % columns) * (cell_w + kGap);
    const unsigned oy = kGap + (i / columns) * (cell_h + kGap);
    for (unsigned y = 0; y < p.height / scale; ++y) {
      for (unsigned x = 0; x < p.width / scale; ++x) {
        for (unsigned c = 0; c < 3; ++c) {
          unsigned sum = 0;
          for (unsigned dy = 0; dy < scale; ++dy) {
            for (unsigned dx = 0; dx < scale; ++dx) {
              sum += p.rgb[((static_cast<size_t>(y) * scale + dy) * p.width + x * scale + dx) * 3 + c];
            }
          }
          sheet[((static_cast<size_t>(oy) + y) * w + ox + x) * 3 + c] =
              static_cast<unsigned char>((sum + scale * scale / 2) / (scale * scale));
        }
      }
    }
  }
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = w;
  out.height = h;
  out.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&out, argv[1], 0, sheet.data(), 0, nullptr) == 0) {
    std::fprintf(stderr, "zv-contact-sheet: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
