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
//   zv-picture-check lit WITH.png WITHOUT.png X0 Y0 X1 Y1
//       lit LED cells in the rectangle [X0, X1) x [Y0, Y1) (pixels) that
//       the HUD draws: WITHOUT.png is the same frame drawn without the HUD
//       (ZORVANE_PICTURE_WITHOUT=hud); at least 1.5 % of the rectangle's
//       pixels are bright and coloured in WITH.png (a channel at 96 or
//       more, 64 or more above the smallest channel: an LED's colour, not a
//       grey housing or a star) and differ from WITHOUT.png by 32 or more in
//       a channel (a bright coloured sky behind the housings is in both);
//       prints the share and the share bright and coloured in WITH.png alone.
//   zv-picture-check ink IN.png X0 Y0 X1 Y1
//       glyph ink inside a box: the pixels whose brightness differs by 48
//       or more from the pixel two to the right or two below (a glyph's
//       sharp strokes; a plain or patterned fill and a glow change slowly);
//       at least 1 % and at most 60 % of the box (an empty or washed-out
//       box has none, a box of solid blocks is all edges); prints the share.
//   zv-picture-check frame IN.png
//       what a level's frame is not: more than 20 % near-white (every
//       channel above 240) or more than 40 % one colour (the most common
//       colour at 5 bits a channel, the dark of empty space, every channel
//       below 16, not counted: a space level's stars and field stand on
//       it); prints both shares, the colour and the dark share.
//   zv-picture-check squares IN.png
//       what blended particles do not show: the edges of their squares. A
//       straight edge is a run of 12 or more pixels along a row (or a
//       column) each differing from its neighbour across the run by 32 or
//       more in brightness, the same way; at most 2 % of the frame lies on
//       such runs (a particle whose alpha does not fall with its texture
//       draws its whole quad, each a square with a dark or bright rim; soft
//       puffs, glows and the sky's gradients make none, the HUD's housings,
//       the horizon and a model's silhouette a few); prints the share.
//   zv-picture-check ship WITH.png WITHOUT.png RUN.txt
//       the ship where the field's placement puts it: RUN.txt is the log of
//       the run of WITH.png, whose "zorvane: field:" line gives each lane's
//       point at the ship's depth and at the far extent and the ship's point
//       (ZORVANE_PICTURES); WITHOUT.png is the same frame drawn without the
//       ship's models (ZORVANE_PICTURE_WITHOUT=ship). Every lane's points lie
//       in the picture, at least 150 pixels differ between the two by 32 or
//       more in a channel (the ship can be seen: its bare triangle, edge-on,
//       made a few dozen) and their centre lies within 60 pixels of the
//       ship's point; prints the lanes, the pixels and the distance.
//   zv-picture-check light IN.png X0 Y0 X1 Y1
//       light marks on a dark ground inside a box (a menu sign's LED
//       line, a box's glyphs, a beam laid along a lane): at least 3 % of
//       its pixels pale and bright (every channel at 176 or more: lit
//       cells, glyph strokes, the beam) and at least 25 % dark (every
//       channel below 96: the ground between them). A dim grid of cells or
//       a thread of a beam has almost no pale pixel, a washed-out bar no
//       dark one; prints both shares.
//
// Exit 0 when the check passes, 1 when it fails, 2 on bad arguments or
// unreadable pictures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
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

bool led_coloured(const unsigned char* p) {
  const int hi = p[0] > p[1] ? (p[0] > p[2] ? p[0] : p[2]) : (p[1] > p[2] ? p[1] : p[2]);
  const int lo = p[0] < p[1] ? (p[0] < p[2] ? p[0] : p[2]) : (p[1] < p[2] ? p[1] : p[2]);
  return hi >= 96 && hi - lo >= 64;
}

int lit(const Picture& in, const Picture& without, const unsigned rect[4]) {
  if (without.width != in.width || without.height != in.height) {
    std::fprintf(stderr, "zv-picture-check: the pictures are %ux%u and %ux%u\n", in.width, in.height, without.width,
                 without.height);
    return 2;
  }
  unsigned r[4];
  if (!clip_rect(in, rect, r)) {
    std::printf("the rectangle lies outside the picture\n");
    return 1;
  }
  size_t cells = 0;
  size_t coloured = 0;
  size_t n = 0;
  for (unsigned y = r[1]; y < r[3]; ++y) {
    for (unsigned x = r[0]; x < r[2]; ++x) {
      const unsigned char* p = in.at(x, y);
      const unsigned char* q = without.at(x, y);
      ++n;
      if (!led_coloured(p)) continue;
      ++coloured;
      int worst = 0;
      for (unsigned c = 0; c < 3; ++c) worst = std::max(worst, std::abs(static_cast<int>(p[c]) - static_cast<int>(q[c])));
      if (worst >= 32) ++cells;
    }
  }
  const double share = 100.0 * static_cast<double>(cells) / static_cast<double>(n);
  std::printf("lit cells the HUD draws: %.2f %% of the rectangle %u,%u-%u,%u (bright and coloured: %.2f %%)\n", share,
              r[0], r[1], r[2], r[3], 100.0 * static_cast<double>(coloured) / static_cast<double>(n));
  return share >= 1.5 ? 0 : 1;
}

int ink(const Picture& in, const unsigned rect[4]) {
  unsigned r[4];
  if (!clip_rect(in, rect, r)) {
    std::printf("the box lies outside the picture\n");
    return 1;
  }
  // A glyph's strokes are sharp: their pixels differ by 48 or more in
  // brightness from the pixel two to the right or two below. A box's fill,
  // plain or patterned, and its glow change slowly.
  size_t marks = 0;
  size_t n = 0;
  for (unsigned y = r[1]; y < r[3]; ++y) {
    for (unsigned x = r[0]; x < r[2]; ++x) {
      const int b = brightness(in.at(x, y));
      int d = 0;
      if (x + 2 < in.width) d = std::max(d, std::abs(b - brightness(in.at(x + 2, y))));
      if (y + 2 < in.height) d = std::max(d, std::abs(b - brightness(in.at(x, y + 2))));
      if (d >= 48) ++marks;
      ++n;
    }
  }
  const double share = 100.0 * static_cast<double>(marks) / static_cast<double>(n);
  std::printf("glyph ink: %.2f %% of the box %u,%u-%u,%u\n", share, r[0], r[1], r[2], r[3]);
  return share >= 1.0 && share <= 60.0 ? 0 : 1;
}

int light(const Picture& in, const unsigned rect[4]) {
  unsigned r[4];
  if (!clip_rect(in, rect, r)) {
    std::printf("the box lies outside the picture\n");
    return 1;
  }
  size_t pale = 0;
  size_t dark = 0;
  size_t n = 0;
  for (unsigned y = r[1]; y < r[3]; ++y) {
    for (unsigned x = r[0]; x < r[2]; ++x) {
      const unsigned char* p = in.at(x, y);
      if (p[0] >= 176 && p[1] >= 176 && p[2] >= 176) ++pale;
      if (p[0] < 96 && p[1] < 96 && p[2] < 96) ++dark;
      ++n;
    }
  }
  const double pale_share = 100.0 * static_cast<double>(pale) / static_cast<double>(n);
  const double dark_share = 100.0 * static_cast<double>(dark) / static_cast<double>(n);
  std::printf("light: %.2f %% pale, %.2f %% dark of the box %u,%u-%u,%u\n", pale_share, dark_share, r[0], r[1], r[2],
              r[3]);
  return pale_share >= 3.0 && dark_share >= 25.0 ? 0 : 1;
}

int frame(const Picture& in) {
  size_t white = 0;
  size_t dark = 0;
  std::map<unsigned, size_t> colours;
  const size_t n = static_cast<size_t>(in.width) * in.height;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* p = &in.rgb[i * 3];
    if (p[0] > 240 && p[1] > 240 && p[2] > 240) ++white;
    // The empty dark of space, where a level draws nothing: not a colour
    // that floods the frame.
    if (p[0] < 16 && p[1] < 16 && p[2] < 16) {
      ++dark;
      continue;
    }
    ++colours[static_cast<unsigned>(p[0] >> 3) << 10 | static_cast<unsigned>(p[1] >> 3) << 5 | (p[2] >> 3)];
  }
  unsigned top = 0;
  size_t most = 0;
  for (const auto& [c, k] : colours) {
    if (k > most) most = k, top = c;
  }
  const auto share = [n](size_t k) { return n == 0 ? 0.0 : 100.0 * static_cast<double>(k) / static_cast<double>(n); };
  const double w = share(white), one = share(most);
  std::printf("near-white %.1f %%, largest colour %.1f %% (#%02X%02X%02X), dark %.1f %%\n", w, one, (top >> 10) << 3,
              ((top >> 5) & 31) << 3, (top & 31) << 3, share(dark));
  if (w > 20.0) std::printf("more than 20 %% of the frame is near-white\n");
  if (one > 40.0) std::printf("more than 40 %% of the frame is one colour\n");
  return w <= 20.0 && one <= 40.0 ? 0 : 1;
}

int squares(const Picture& in) {
  constexpr int kStep = 32;
  constexpr size_t kRun = 12;
  const size_t w = in.width, h = in.height;
  std::vector<unsigned char> on(w * h, 0);
  const auto at = [&](size_t x, size_t y) { return brightness(&in.rgb[(y * w + x) * 3]); };
  // Along one line of the picture: pixel i of the line at (x0 + i dx,
  // y0 + i dy), its neighbour across at (+ax, +ay).
  const auto line = [&](size_t x0, size_t y0, size_t dx, size_t dy, size_t count, size_t ax, size_t ay) {
    size_t run = 0;
    int sign = 0;
    const auto flush = [&](size_t end) {
      if (run >= kRun) {
        for (size_t i = end - run; i < end; ++i) on[(y0 + i * dy) * w + x0 + i * dx] = 1;
      }
    };
    for (size_t i = 0; i < count; ++i) {
      const size_t x = x0 + i * dx, y = y0 + i * dy;
      const int d = at(x + ax, y + ay) - at(x, y);
      const int s = d >= kStep ? 1 : (d <= -kStep ? -1 : 0);
      if (s != 0 && s == sign) {
        ++run;
        continue;
      }
      flush(i);
      run = s != 0 ? 1 : 0;
      sign = s;
    }
    flush(count);
  };
  for (size_t y = 0; y + 1 < h; ++y) line(0, y, 1, 0, w, 0, 1);
  for (size_t x = 0; x + 1 < w; ++x) line(x, 0, 0, 1, h, 1, 0);
  size_t edges = 0;
  for (const unsigned char v : on) edges += v;
  const double share = w * h == 0 ? 0.0 : 100.0 * static_cast<double>(edges) / static_cast<double>(w * h);
  std::printf("squares: %.2f %% of the frame on straight edges\n", share);
  if (share > 2.0) std::printf("more than 2 %% of the frame lies on straight edges: particles drawn as squares\n");
  return share <= 2.0 ? 0 : 1;
}

// The "zorvane: field:" line of a run's log: lanes at the ship's depth and
// at the far extent, and the ship's point.
struct FieldLine {
  std::vector<double> near, far;  // x, y pairs
  double ship[2] = {0.0, 0.0};
};

bool read_pairs(const char** at, size_t count, std::vector<double>* out) {
  for (size_t i = 0; i < count; ++i) {
    double x = 0.0, y = 0.0;
    int used = 0;
    if (std::sscanf(*at, " %lf,%lf%n", &x, &y, &used) != 2) return false;
    *at += used;
    out->push_back(x);
    out->push_back(y);
  }
  return true;
}

bool read_field_line(const char* path, FieldLine* out) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  std::string line;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
    if (std::strncmp(buffer, "zorvane: field: ", 16) == 0) line = buffer;
  }
  std::fclose(f);
  unsigned frame_number = 0, lanes = 0;
  int used = 0;
  const char* at = line.c_str();
  if (std::sscanf(at, "zorvane: field: frame %u, lanes %u at the ship's depth%n", &frame_number, &lanes, &used) != 2 ||
      lanes == 0 || lanes > 8) {
    return false;
  }
  at += used;
  if (!read_pairs(&at, lanes, &out->near)) return false;
  const char* far = std::strstr(at, ", at the far extent");
  if (far == nullptr) return false;
  at = far + std::strlen(", at the far extent");
  if (!read_pairs(&at, lanes, &out->far)) return false;
  return std::sscanf(at, "; ship at %lf,%lf", &out->ship[0], &out->ship[1]) == 2;
}

int ship(const Picture& with, const Picture& without, const FieldLine& field) {
  if (with.width != without.width || with.height != without.height) {
    std::printf("the two pictures differ in size\n");
    return 1;
  }
  bool lanes_in = true;
  std::printf("lanes at the ship's depth");
  for (size_t i = 0; i < field.near.size(); i += 2) std::printf(" %.0f,%.0f", field.near[i], field.near[i + 1]);
  std::printf(", at the far extent");
  for (size_t i = 0; i < field.far.size(); i += 2) std::printf(" %.0f,%.0f", field.far[i], field.far[i + 1]);
  std::printf("\n");
  for (const std::vector<double>* v : {&field.near, &field.far}) {
    for (size_t i = 0; i < v->size(); i += 2) {
      if ((*v)[i] < 0.0 || (*v)[i] >= with.width || (*v)[i + 1] < 0.0 || (*v)[i + 1] >= with.height) lanes_in = false;
    }
  }
  if (!lanes_in) std::printf("a lane lies outside the picture\n");
  size_t count = 0;
  double sx = 0.0, sy = 0.0;
  for (unsigned y = 0; y < with.height; ++y) {
    for (unsigned x = 0; x < with.width; ++x) {
      const unsigned char* a = with.at(x, y);
      const unsigned char* b = without.at(x, y);
      int d = 0;
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(static_cast<int>(a[c]) - static_cast<int>(b[c])));
      if (d < 32) continue;
      ++count;
      sx += x;
      sy += y;
    }
  }
  const double cx = count == 0 ? 0.0 : sx / static_cast<double>(count);
  const double cy = count == 0 ? 0.0 : sy / static_cast<double>(count);
  const double distance = std::hypot(cx - field.ship[0], cy - field.ship[1]);
  std::printf("the ship's models change %zu pixels, centred at %.0f,%.0f, %.0f pixels from its point %.0f,%.0f\n",
              count, cx, cy, distance, field.ship[0], field.ship[1]);
  const bool seen = count >= 150;
  const bool placed = count > 0 && distance <= 60.0;
  if (!seen) std::printf("the ship cannot be seen\n");
  if (seen && !placed) std::printf("the ship is not drawn where its lane is\n");
  return lanes_in && seen && placed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  const bool two = std::strcmp(mode, "shrink") == 0 || std::strcmp(mode, "compare") == 0;
  const bool lit_mode = std::strcmp(mode, "lit") == 0;
  const bool boxed = std::strcmp(mode, "ink") == 0 || std::strcmp(mode, "light") == 0;
  // The rectangle follows the picture (lit: the two pictures).
  const int first = lit_mode ? 4 : 3;
  unsigned rect[4] = {0, 0, 0, 0};
  bool numbers = (boxed && argc == 7) || (lit_mode && argc == 8);
  for (int i = 0; numbers && i < 4; ++i) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(argv[first + i], &end, 10);
    numbers = end != argv[first + i] && *end == '\0' && v <= 65535;
    rect[i] = static_cast<unsigned>(v);
  }
  const bool one =
      std::strcmp(mode, "environment") == 0 || std::strcmp(mode, "frame") == 0 || std::strcmp(mode, "squares") == 0;
  const bool ship_mode = std::strcmp(mode, "ship") == 0;
  if (!(two && argc == 4) && !(one && argc == 3) && !(ship_mode && argc == 5) && !numbers) {
    std::fprintf(stderr,
                 "usage: zv-picture-check shrink IN.png OUT.png | compare GOLDEN.png IN.png | environment IN.png | "
                 "frame IN.png | squares IN.png | lit WITH.png WITHOUT.png X0 Y0 X1 Y1 | ink IN.png X0 Y0 X1 Y1 | "
                 "light IN.png X0 Y0 X1 Y1 | "
                 "ship WITH.png WITHOUT.png RUN.txt\n");
    return 2;
  }
  Picture a;
  if (!zvimage::rgb_picture_read(argv[2], &a)) {
    std::fprintf(stderr, "zv-picture-check: cannot read %s\n", argv[2]);
    return 2;
  }
  if (std::strcmp(mode, "environment") == 0) return environment(a);
  if (std::strcmp(mode, "frame") == 0) return frame(a);
  if (std::strcmp(mode, "squares") == 0) return squares(a);
  if (ship_mode) {
    Picture b;
    FieldLine field;
    if (!zvimage::rgb_picture_read(argv[3], &b)) {
      std::fprintf(stderr, "zv-picture-check: cannot read %s\n", argv[3]);
      return 2;
    }
    if (!read_field_line(argv[4], &field)) {
      std::fprintf(stderr, "zv-picture-check: no field line in %s\n", argv[4]);
      return 2;
    }
    return ship(a, b, field);
  }
  if (lit_mode) {
    Picture b;
    if (!zvimage::rgb_picture_read(argv[3], &b)) {
      std::fprintf(stderr, "zv-picture-check: cannot read %s\n", argv[3]);
      return 2;
    }
    return lit(a, b, rect);
  }
  if (std::strcmp(mode, "ink") == 0) return ink(a, rect);
  if (std::strcmp(mode, "light") == 0) return light(a, rect);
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
