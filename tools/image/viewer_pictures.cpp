// The viewer's pictures: smooth shapes over gradients, so they stay small
// as JPEG files and show every transition plainly.
#include "tools/image/viewer_pictures.h"

#include <algorithm>
#include <cmath>

namespace imgw {

namespace {

struct Rgb {
  float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) { return Rgb{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Eases from 0 at e0 to 1 at e1 with flat ends, and holds those values outside the range. The two
// edges must differ, since their difference is the divisor. For edges 0 and 1, x = 0.25 gives
// 0.0625 * 2.5, about 0.156.
float smooth(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Sky colours: top, horizon.
constexpr Rgb kSkies[6][2] = {
    {{0.05f, 0.02f, 0.20f}, {0.95f, 0.45f, 0.30f}}, {{0.00f, 0.10f, 0.25f}, {0.30f, 0.80f, 0.90f}},
    {{0.10f, 0.00f, 0.10f}, {0.90f, 0.20f, 0.60f}}, {{0.02f, 0.05f, 0.05f}, {0.40f, 0.90f, 0.40f}},
    {{0.15f, 0.05f, 0.00f}, {1.00f, 0.80f, 0.20f}}, {{0.00f, 0.00f, 0.05f}, {0.50f, 0.50f, 1.00f}},
};

// Paints back to front, so a later mix covers an earlier one. x and y run from 0 to 1 with y
// downwards. The different moduli vary the features separately: kind 7 takes sky 1, a horizon at
// 0.60, a sun of radius 0.14 and 5 lanes.
Rgb gallery_pixel(uint32_t kind, float x, float y, float aspect) {
  const Rgb* sky = kSkies[kind % 6];
  const float horizon = 0.55f + 0.05f * static_cast<float>(kind % 3);
  Rgb c = mix(sky[0], sky[1], smooth(0.0f, horizon, y));
  // The sun (or planet) over the horizon.
  const float sx = 0.25f + 0.1f * static_cast<float>(kind % 6), sy = horizon - 0.18f;
  const float radius = 0.08f + 0.02f * static_cast<float>(kind % 4);
  // Scaling x by the aspect measures distance in picture heights, which keeps the sun round in a
  // picture that isn't square.
  const float d = std::hypot((x - sx) * aspect, y - sy);
  c = mix(c, Rgb{1.0f, 0.95f, 0.7f}, 1.0f - smooth(radius - 0.01f, radius + 0.01f, d));
  // The glow fades out at three radii and adds at most 35 percent, so the sky still shows through
  // it.
  c = mix(c, Rgb{1.0f, 0.9f, 0.6f}, 0.35f * (1.0f - smooth(radius, radius * 3.0f, d)));
  if (y > horizon) {
    // The ground and its lanes running to the horizon's middle.
    const float depth = (y - horizon) / (1.0f - horizon);
    c = mix(Rgb{0.02f, 0.02f, 0.05f}, sky[0], 0.5f * (1.0f - depth));
    const uint32_t lanes = 2 + kind % 4;
    // Dividing by depth gives the perspective: a line of constant spread s lies at x = 0.5 + s *
    // depth, so the lines meet in the middle at the horizon. The floor on depth avoids a division
    // by zero there.
    const float spread = (x - 0.5f) / std::max(depth, 1e-3f);
    // One more line than lanes, because both outer edges are drawn; they lie at spreads -0.6 and
    // 0.6.
    for (uint32_t l = 0; l <= lanes; ++l) {
      const float at = (static_cast<float>(l) / static_cast<float>(lanes) - 0.5f) * 1.2f;
      // The width is in spread units, so dividing by depth keeps a line equally wide on the
      // picture; above depth 0.05 its solid half-width is 0.006.
      const float w = 0.006f / std::max(depth, 0.05f);
      c = mix(c, sky[1], 1.0f - smooth(w, 2.0f * w, std::fabs(spread - at)));
    }
    // The ship: a triangle over one lane, near the bottom.
    const float lane = (static_cast<float>(kind % lanes) + 0.5f) / static_cast<float>(lanes) - 0.5f;
    const float px = 0.5f + lane * 1.2f * 0.85f, py = 0.85f;
    const float u = (x - px) * aspect, v = y - py;
    // The half-width grows from 0 at the tip, v = -0.06, to 0.054 at the base, v = 0.03.
    if (v > -0.06f && v < 0.03f && std::fabs(u) < (v + 0.06f) * 0.6f) c = Rgb{0.9f, 0.95f, 1.0f};
  }
  return c;
}

Rgb loading_pixel(uint32_t kind, float x, float y, float aspect) {
  const float d = std::hypot((x - 0.5f) * aspect, y - 0.5f);
  if (kind == 12) {
    Rgb c = mix(Rgb{0.02f, 0.02f, 0.06f}, Rgb{0.0f, 0.0f, 0.0f}, smooth(0.0f, 0.9f, d));
    // The ring is full within 0.01 of the radius 0.28 and gone at 0.05 from it.
    const float ring = 1.0f - smooth(0.01f, 0.05f, std::fabs(d - 0.28f));
    return mix(c, Rgb{1.0f, 0.7f, 0.2f}, ring);
  }
  Rgb c = gallery_pixel(1, x, y, aspect);
  const float band = 1.0f - smooth(0.04f, 0.08f, std::fabs(y - 0.3f));
  return mix(c, Rgb{1.0f, 1.0f, 0.9f}, 0.8f * band);
}

// A level: the gallery drawing of its kind, tinted, and its marks.
Rgb level_pixel(uint32_t level, float x, float y, float aspect) {
  // 5 and 12 share no factor, so the ten levels get ten different gallery kinds: level 0 takes
  // kind 2, level 1 kind 7, level 2 kind 0.
  Rgb c = gallery_pixel((level * 5 + 2) % kViewerGalleryKinds, x, y, aspect);
  const Rgb tint = kSkies[(level + 3) % 6][1];
  c = mix(c, tint, 0.15f + 0.02f * static_cast<float>(level));
  const float pitch = 0.06f;
  for (uint32_t m = 0; m <= level; ++m) {
    const float mx = 0.08f + pitch * static_cast<float>(m);
    // A mark is 0.036 wide at a pitch of 0.06, so neighbours stay apart; level 9 puts its last one
    // at x = 0.62.
    if (std::fabs(x - mx) < 0.018f && y > 0.08f && y < 0.18f) c = Rgb{1.0f, 1.0f, 1.0f};
  }
  return c;
}

// A medal (1 to 5): a disc in the medal's metal with a rim, a ribbon of
// two bands above it and `medal` raised points around a centre star.
constexpr Rgb kMetals[5] = {{0.70f, 0.42f, 0.20f}, {0.78f, 0.80f, 0.84f}, {1.00f, 0.80f, 0.22f},
                            {0.85f, 0.92f, 0.98f}, {0.55f, 0.90f, 1.00f}};
Rgb medal_pixel(uint32_t medal, float x, float y, float aspect) {
  // Medals count from 1, hence the subtraction; medal_picture turns away 0 before it gets here.
  const Rgb metal = kMetals[(medal - 1) % 5];
  Rgb c{0.02f, 0.02f, 0.05f};
  // The ribbon: two bands meeting behind the disc's top.
  const float cx = 0.5f, cy = 0.6f, r = 0.34f;
  const float u = (x - cx) * aspect;
  // The bands' centre lines spread by 0.45 for each unit above the disc's centre, forming a V. The
  // inner half of a band is blue and the outer half red.
  if (y < cy && std::fabs(std::fabs(u) - (cy - y) * 0.45f) < 0.09f) {
    c = std::fabs(u) < (cy - y) * 0.45f ? Rgb{0.10f, 0.25f, 0.80f} : Rgb{0.85f, 0.15f, 0.20f};
  }
  const float d = std::hypot(u, y - cy);
  // The shade runs from 1.0 at the disc's top down to 0.75 at its bottom.
  const float shade = 0.75f + 0.25f * (cy - y + r) / (2.0f * r);
  const Rgb face{metal.r * shade, metal.g * shade, metal.b * shade};
  c = mix(c, face, 1.0f - smooth(r - 0.01f, r + 0.01f, d));
  // The rim and the points.
  c = mix(c, Rgb{metal.r * 0.55f, metal.g * 0.55f, metal.b * 0.55f}, 1.0f - smooth(0.01f, 0.025f, std::fabs(d - r * 0.82f)));
  const float a = std::atan2(y - cy, u);
  for (uint32_t m = 0; m < medal; ++m) {
    // Starts at minus a quarter turn, which is straight up because y grows downwards. Medal 4 thus
    // gets points up, right, down and left.
    const float t = -1.5707964f + 6.2831855f * static_cast<float>(m) / static_cast<float>(medal);
    const float px = std::cos(t) * r * 0.55f, py = std::sin(t) * r * 0.55f;
    c = mix(c, Rgb{1.0f, 1.0f, 0.95f}, 1.0f - smooth(0.035f, 0.05f, std::hypot(u - px, y - cy - py)));
  }
  // The star's outline is a radius that swings between 0.08 r and 0.24 r five times round the
  // centre.
  const float star = r * (0.16f + 0.08f * std::cos(5.0f * a));
  return mix(c, Rgb{1.0f, 1.0f, 1.0f}, 1.0f - smooth(star - 0.01f, star + 0.01f, d));
}

// Calls the drawing function once per pixel and packs the results. Height must not be 0, since the
// aspect divides by it; the public functions return early for empty sizes.
std::vector<uint8_t> pixels_of(uint32_t width, uint32_t height, Rgb (*pixel)(uint32_t, float, float, float),
                               uint32_t kind) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  for (uint32_t j = 0; j < height; ++j) {
    for (uint32_t i = 0; i < width; ++i) {
      // Samples at the pixel's centre: a width of 4 gives 0.125, 0.375, 0.625 and 0.875.
      const float x = (static_cast<float>(i) + 0.5f) / static_cast<float>(width);
      const float y = (static_cast<float>(j) + 0.5f) / static_cast<float>(height);
      const Rgb c = pixel(kind, x, y, aspect);
      uint8_t* p = &out[(static_cast<size_t>(j) * width + i) * 3];
      // Blue goes first, as the header promises. Clamping before the scaling keeps the rounded
      // value within a byte.
      p[0] = static_cast<uint8_t>(std::lround(std::clamp(c.b, 0.0f, 1.0f) * 255.0f));
      p[1] = static_cast<uint8_t>(std::lround(std::clamp(c.g, 0.0f, 1.0f) * 255.0f));
      p[2] = static_cast<uint8_t>(std::lround(std::clamp(c.r, 0.0f, 1.0f) * 255.0f));
    }
  }
  return out;
}

Rgb viewer_pixel(uint32_t kind, float x, float y, float aspect) {
  return kind < kViewerGalleryKinds ? gallery_pixel(kind, x, y, aspect) : loading_pixel(kind, x, y, aspect);
}

}  // namespace

std::vector<uint8_t> level_picture(uint32_t level, uint32_t width, uint32_t height) {
  if (level >= kLevelPictures || width == 0 || height == 0) return {};
  return pixels_of(width, height, level_pixel, level);
}

std::vector<uint8_t> medal_picture(uint32_t medal, uint32_t width, uint32_t height) {
  if (medal == 0 || medal > kMedalPictures || width == 0 || height == 0) return {};
  return pixels_of(width, height, medal_pixel, medal);
}

std::vector<uint8_t> viewer_picture(uint32_t kind, uint32_t width, uint32_t height) {
  if (kind >= kViewerPictureKinds || width == 0 || height == 0) return {};
  return pixels_of(width, height, viewer_pixel, kind);
}

}  // namespace imgw
