// zv-picture-check: the picture tests' checks over the PNGs the game
// writes (ZORVANE_PICTURES; docs/pictures.md).
//
//   zv-picture-check shrink IN.png OUT.png
//       IN shrunk to 320 x 180 by a box filter (the golden pictures' size).
//   zv-picture-check compare GOLDEN.png IN.png
//       IN shrunk as above against the golden picture: passes while the
//       mean difference of a channel is at most 3 (of 255) and at most 2 %
//       of the pixels differ by more than 48 in a channel; prints both.
//   zv-picture-check environment IN.png
//       what a level's environment shows: in the two side strips outside
//       the play field (the outer fifth of the width on each side), the
//       band above the horizon (the top third) and the band below it (the
//       bottom third) each hold at least 1 % pixels that are not the clear
//       colour (black: no channel above 8) on one side at least; prints the
//       four shares. (Level 0's star field, its dim points and crosses,
//       covers 1.4-1.7 % above the horizon; with nothing drawn there, 0.)
//   zv-picture-check lit IN.png X0 Y0 X1 Y1
//       lit LED cells in the rectangle [X0, X1) x [Y0, Y1) (pixels): at
//       least 1.5 % of its pixels are bright and coloured (a channel at 96
//       or more, 64 or more above the smallest channel: an LED's colour,
//       not a grey housing or a star); prints the share.
//   zv-picture-check ink IN.png X0 Y0 X1 Y1
//       glyph ink inside a box: the box's fill is its pixels' median
//       brightness, and the pixels 48 or more away from it are ink; at
//       least 1 % and at most 60 % of the box (an empty or washed-out box
//       has none, a box of solid blocks is all ink); prints the share.
//
// Exit 0 when the check passes, 1 when it fails, 2 on bad arguments or
// unreadable pictures.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/image/rgb_picture.h"

namespace {

constexpr unsigned kGoldenWidth = 320;
constexpr unsigned kGoldenHeight = 180;

using Picture = zvimage::RgbPicture;

// A box filter to the golden size: each output pixel the mean of the input
// pixels whose centres fall inside it.
Picture shrink(const Picture& in) {
  Picture out;
  out.width = kGoldenWidth;
  out.height = kGoldenHeight;
  out.rgb.assign(static_cast<size_t>(kGoldenWidth) * kGoldenHeight * 3, 0);
  for (unsigned y = 0; y < kGoldenHeight; ++y) {
    const unsigned y0 = y * in.height / kGoldenHeight;
    unsigned y1 = (y + 1) * in.height / kGoldenHeight;
    if (y1 <= y0) y1 = y0 + 1;
    for (unsigned x = 0; x < kGoldenWidth; ++x) {
      const unsigned x0 = x * in.width / kGoldenWidth;
      unsigned x1 = (x + 1) * in.width / kGoldenWidth;
      if (x1 <= x0) x1 = x0 + 1;
      unsigned sum[3] = {0, 0, 0};
      unsigned n = 0;
      for (unsigned yy = y0; yy < y1 && yy < in.height; ++yy) {
        for (unsigned xx = x0; xx < x1 && xx < in.width; ++xx) {
          for (unsigned c = 0; c < 3; ++c) sum[c] += in.at(xx, yy)[c];
          ++n;
        }
      }
      for (unsigned c = 0; c < 3; ++c) {
        out.rgb[(static_cast<size_t>(y) * kGoldenWidth + x) * 3 + c] =
            static_cast<unsigned char>(n == 0 ? 0 : (sum[c] + n / 2) / n);
      }
    }
  }
  return out;
}

int compare(const Picture& golden, const Picture& in) {
  if (golden.width != kGoldenWidth || golden.height != kGoldenHeight) {
    std::fprintf(stderr, "zv-picture-check: the golden picture is %ux%u, not %ux%u\n", golden.width, golden.height,
                 kGoldenWidth, kGoldenHeight);
    return 2;
  }
  const Picture s = shrink(in);
  double total = 0.0;
  size_t far = 0;
  const size_t pixels = static_cast<size_t>(kGoldenWidth) * kGoldenHeight;
  for (size_t i = 0; i < pixels; ++i) {
    int worst = 0;
    for (unsigned c = 0; c < 3; ++c) {
      const int d = std::abs(static_cast<int>(s.rgb[i * 3 + c]) - static_cast<int>(golden.rgb[i * 3 + c]));
      total += d;
      if (d > worst) worst = d;
    }
    if (worst > 48) ++far;
  }
  const double mean = total / static_cast<double>(pixels * 3);
  const double share = 100.0 * static_cast<double>(far) / static_cast<double>(pixels);
  std::printf("mean difference %.2f of 255, %.2f %% of the pixels differ by more than 48\n", mean, share);
  return mean <= 3.0 && share <= 2.0 ? 0 : 1;
}

int environment(const Picture& in) {
  // Share of pixels that are not the clear colour in the region.
  auto share = [&](unsigned x0, unsigned x1, unsigned y0, unsigned y1) {
    size_t lit = 0;
    size_t n = 0;
    for (unsigned y = y0; y < y1; ++y) {
      for (unsigned x = x0; x < x1; ++x) {
        const unsigned char* p = in.at(x, y);
        if (p[0] > 8 || p[1] > 8 || p[2] > 8) ++lit;
        ++n;
      }
    }
    return n == 0 ? 0.0 : 100.0 * static_cast<double>(lit) / static_cast<double>(n);
  };
  const unsigned side = in.width / 5;
  const unsigned third = in.height / 3;
  const double regions[4] = {
      share(0, side, 0, third),                                       // upper left
      share(in.width - side, in.width, 0, third),                     // upper right
      share(0, side, in.height - third, in.height),                   // lower left
      share(in.width - side, in.width, in.height - third, in.height),  // lower right
  };
  std::printf("outside the play field, not the clear colour: above the horizon %.1f %% left, %.1f %% right; below it "
              "%.1f %% left, %.1f %% right\n",
              regions[0], regions[1], regions[2], regions[3]);
  const bool above = regions[0] >= 1.0 || regions[1] >= 1.0;
  const bool below = regions[2] >= 1.0 || regions[3] >= 1.0;
  if (!above) std::printf("no environment above the horizon\n");
  if (!below) std::printf("no environment below the horizon\n");
  return above && below ? 0 : 1;
}

// The rectangle cut to the picture; false when nothing of it is left.
bool clip_rect(const Picture& in, const unsigned r[4], unsigned out[4]) {
  out[0] = r[0] < in.width ? r[0] : in.width;
  out[1] = r[1] < in.height ? r[1] : in.height;
  out[2] = r[2] < in.width ? r[2] : in.width;
  out[3] = r[3] < in.height ? r[3] : in.height;
  return out[2] > out[0] && out[3] > out[1];
}

int brightness(const unsigned char* p) { return (2 * p[0] + 5 * p[1] + p[2]) / 8; }

int lit(const Picture& in, const unsigned rect[4]) {
  unsigned r[4];
  if (!clip_rect(in, rect, r)) {
    std::printf("the rectangle lies outside the picture\n");
    return 1;
  }
  size_t cells = 0;
  size_t n = 0;
  for (unsigned y = r[1]; y < r[3]; ++y) {
    for (unsigned x = r[0]; x < r[2]; ++x) {
      const unsigned char* p = in.at(x, y);
      const int hi = p[0] > p[1] ? (p[0] > p[2] ? p[0] : p[2]) : (p[1] > p[2] ? p[1] : p[2]);
      const int lo = p[0] < p[1] ? (p[0] < p[2] ? p[0] : p[2]) : (p[1] < p[2] ? p[1] : p[2]);
      if (hi >= 96 && hi - lo >= 64) ++cells;
      ++n;
    }
  }
  const double share = 100.0 * static_cast<double>(cells) / static_cast<double>(n);
  std::printf("lit cells: %.2f %% of the rectangle %u,%u-%u,%u\n", share, r[0], r[1], r[2], r[3]);
  return share >= 1.5 ? 0 : 1;
}

int ink(const Picture& in, const unsigned rect[4]) {
  unsigned r[4];
  if (!clip_rect(in, rect, r)) {
    std::printf("the box lies outside the picture\n");
    return 1;
  }
  size_t histogram[256] = {};
  size_t n = 0;
  for (unsigned y = r[1]; y < r[3]; ++y) {
    for (unsigned x = r[0]; x < r[2]; ++x) {
      ++histogram[brightness(in.at(x, y))];
      ++n;
    }
  }
  int fill = 0;
  for (size_t below = 0; fill < 255 && below + histogram[fill] <= n / 2; ++fill) below += histogram[fill];
  size_t marks = 0;
  for (int b = 0; b < 256; ++b) {
    if (std::abs(b - fill) >= 48) marks += histogram[b];
  }
  const double share = 100.0 * static_cast<double>(marks) / static_cast<double>(n);
  std::printf("glyph ink: %.2f %% of the box %u,%u-%u,%u (fill brightness %d)\n", share, r[0], r[1], r[2], r[3], fill);
  return share >= 1.0 && share <= 60.0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  const bool two = std::strcmp(mode, "shrink") == 0 || std::strcmp(mode, "compare") == 0;
  const bool boxed = std::strcmp(mode, "lit") == 0 || std::strcmp(mode, "ink") == 0;
  unsigned rect[4] = {0, 0, 0, 0};
  bool numbers = boxed && argc == 7;
  for (int i = 0; numbers && i < 4; ++i) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(argv[3 + i], &end, 10);
    numbers = end != argv[3 + i] && *end == '\0' && v <= 65535;
    rect[i] = static_cast<unsigned>(v);
  }
  if (!(two && argc == 4) && !(std::strcmp(mode, "environment") == 0 && argc == 3) && !numbers) {
    std::fprintf(stderr,
                 "usage: zv-picture-check shrink IN.png OUT.png | compare GOLDEN.png IN.png | environment IN.png | "
                 "lit IN.png X0 Y0 X1 Y1 | ink IN.png X0 Y0 X1 Y1\n");
    return 2;
  }
  Picture a;
  if (!zvimage::rgb_picture_read(argv[2], &a)) {
    std::fprintf(stderr, "zv-picture-check: cannot read %s\n", argv[2]);
    return 2;
  }
  if (std::strcmp(mode, "environment") == 0) return environment(a);
  if (std::strcmp(mode, "lit") == 0) return lit(a, rect);
  if (std::strcmp(mode, "ink") == 0) return ink(a, rect);
  if (std::strcmp(mode, "shrink") == 0) {
    if (!zvimage::rgb_picture_write(argv[3], shrink(a))) {
      std::fprintf(stderr, "zv-picture-check: cannot write %s\n", argv[3]);
      return 2;
    }
    return 0;
  }
  Picture b;
  if (!zvimage::rgb_picture_read(argv[3], &b)) {
    std::fprintf(stderr, "zv-picture-check: cannot read %s\n", argv[3]);
    return 2;
  }
  return compare(a, b);
}
