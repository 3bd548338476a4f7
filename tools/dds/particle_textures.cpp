/*
 * Computes the particle textures from formulas and packs them with their smaller levels into DDS
 * files. particle_rgba walks the texels of the largest level, asks shape_at for coverage and
 * brightness at each centre and stores them as RGBA bytes. particle_texture takes those bytes,
 * puts blue first, averages them down to a single texel and passes all levels to write. Nothing is
 * kept between calls, and the noise is a hash of texel positions, so a shape gives the same texels
 * on each call.
 */
#include "tools/dds/particle_textures.h"

#include <cmath>
#include <utility>

#include "tools/dds/dds_writer.h"

namespace ddsw {

namespace {

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }
double square(double v) { return v * v; }

// Value noise in [0, 1]: a hash of the lattice points 8 texels apart,
// wrapping at the texture's side, blended linearly between them.
double lattice(uint32_t x, uint32_t y) {
  // Eight lattice points span the 64 texels of a side, so the remainder makes point 8 the same as
  // point 0, and texels 56 to 63 blend back towards the first column. The 8 here and in noise is
  // tied to kParticleSide.
  uint32_t h = (x % 8u) * 374761393u + (y % 8u) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return static_cast<double>(h & 0xFFFFu) / 65535.0;
}
// Blends along the row above and the row below, then between the two. Texel 12 lies in cell 1 with
// fx = 4 / 8, halfway between points 1 and 2.
double noise(uint32_t tx, uint32_t ty) {
  const uint32_t cx = tx / 8, cy = ty / 8;
  const double fx = static_cast<double>(tx % 8) / 8.0, fy = static_cast<double>(ty % 8) / 8.0;
  const double top = lattice(cx, cy) + (lattice(cx + 1, cy) - lattice(cx, cy)) * fx;
  const double bottom = lattice(cx, cy + 1) + (lattice(cx + 1, cy + 1) - lattice(cx, cy + 1)) * fx;
  return top + (bottom - top) * fy;
}

// One thin ray along u, tapering from the centre to the tip at |u| = 1.
double ray(double u, double v, double width) {
  const double along = 1.0 - std::fabs(u);
  if (along <= 0.0) return 0.0;
  // The half-width runs from 1.3 times width at the centre to 0.3 times at the tip. It cannot be
  // 0, so the division below is defined.
  const double w = width * (0.3 + along);
  const double across = 1.0 - square(v / w);
  return across <= 0.0 ? 0.0 : square(along) * square(across);
}

// The shape's coverage (alpha) and brightness at a texel whose centre is
// (x, y) in -1..1 across the texture (tx, ty the texel).
void shape_at(ParticleShape shape, double x, double y, uint32_t tx, uint32_t ty, double* alpha, double* bright) {
  const double r2 = x * x + y * y;
  const double r = std::sqrt(r2);
  // Falls from 1 at the centre to 0 at radius 1 and stays 0 beyond, which leaves the corners empty
  // for the shapes that multiply by it.
  const double q = r < 1.0 ? 1.0 - r2 : 0.0;
  *bright = 1.0;
  double a = 0.0;
  switch (shape) {
    case ParticleShape::glow:
      a = q * q * q;
      break;
    case ParticleShape::flare: {
      const double core = r < 0.25 ? square(1.0 - r / 0.25) : 0.0;
      // Core and halo add up to 1.3 at the centre; the clamp at the end brings sums like this back
      // to 1.
      a = core + (r < 1.0 ? 0.3 * square(1.0 - r) : 0.0);
      break;
    }
    case ParticleShape::spark: {
      // The diagonals' coordinates (rotated by 45 degrees), half as long.
      const double d1 = (x + y) * 0.70710678, d2 = (x - y) * 0.70710678;
      const double core = r < 0.18 ? square(1.0 - r / 0.18) : 0.0;
      // Swapping the arguments turns a ray upright. Dividing the lengthwise coordinate by 0.6 ends
      // the diagonal rays at 0.6 of the distance, while their width is set by the 0.04.
      a = ray(x, y, 0.06) + ray(y, x, 0.06) + 0.4 * (ray(d1 / 0.6, d2, 0.04) + ray(d2 / 0.6, d1, 0.04)) + core;
      break;
    }
    case ParticleShape::ring: {
      // The ring peaks at radius 0.72 and reaches 0 at 0.58 and 0.86; the second term adds a faint
      // fill inside it.
      const double d = std::fabs(r - 0.72) / 0.14;
      a = (d < 1.0 ? square(1.0 - d * d) : 0.0) + 0.08 * q * q;
      break;
    }
    case ParticleShape::haze:
      a = 0.3 * q * q * q * (0.7 + 0.3 * noise(tx, ty));
      break;
    case ParticleShape::dot:
      // Full up to radius 0.45, then a short ramp to 0 at 0.6, which smooths the edge.
      a = clamp01((0.6 - r) / 0.15);
      break;
    case ParticleShape::streak: {
      const double across = 1.0 - square(y / 0.12);
      const double core = r < 0.2 ? 0.8 * square(1.0 - r / 0.2) : 0.0;
      a = (across > 0.0 ? square(1.0 - std::fabs(x)) * square(across) : 0.0) + core;
      break;
    }
    case ParticleShape::smoke:
      a = 0.55 * q * q * (0.55 + 0.45 * noise(tx, ty));
      *bright = 0.75;
      break;
    case ParticleShape::sparkles: {
      // The tile's own coordinates, -1..1, and the shape of its tile.
      static constexpr ParticleShape kTiles[4] = {ParticleShape::glow, ParticleShape::flare, ParticleShape::spark,
                                                  ParticleShape::ring};
      const uint32_t tile = (ty >= kParticleSide / 2 ? 2u : 0u) + (tx >= kParticleSide / 2 ? 1u : 0u);
      // Stretches each half of the texture to its own -1..1, so x = -0.5 becomes 0, the middle of
      // the left tiles. Texel centres never fall on x = 0, so the sign of x agrees with the tile
      // chosen from tx.
      const double u = x < 0.0 ? 2.0 * x + 1.0 : 2.0 * x - 1.0;
      const double v = y < 0.0 ? 2.0 * y + 1.0 : 2.0 * y - 1.0;
      // Recurses one level only, as none of the four tile shapes is itself tiled.
      shape_at(kTiles[tile], u, v, tx, ty, &a, bright);
      break;
    }
    case ParticleShape::puff:
      a = 0.9 * q * q * (0.75 + 0.25 * noise(tx, ty));
      break;
    case ParticleShape::band: {
      const double across = 1.0 - y * y;
      // Only the noise varies along x, and it wraps at the side, so a band can repeat along u
      // without a seam.
      a = across * across * (0.85 + 0.15 * noise(tx, ty));
      break;
    }
    case ParticleShape::shards: {
      // Four tiles, each with its own splinter in -1..1 of the tile.
      const uint32_t tile = (ty >= kParticleSide / 2 ? 2u : 0u) + (tx >= kParticleSide / 2 ? 1u : 0u);
      // The splinters all stay within 0.8 of their tile's centre, which leaves about 3 empty
      // texels at the tile's edges on the largest level.
      const double u = x < 0.0 ? 2.0 * x + 1.0 : 2.0 * x - 1.0;
      const double v = y < 0.0 ? 2.0 * y + 1.0 : 2.0 * y - 1.0;
      bool in = false;
      if (tile == 0) {
        in = v > -0.75 && v < 0.7 && std::fabs(u) < (0.7 - v) * 0.5;  // a wedge, point up
      } else if (tile == 1) {
        in = std::fabs(u) + std::fabs(v) < 0.8;  // a diamond
      } else if (tile == 2) {
        const double along = (u + v) * 0.70710678, across = (u - v) * 0.70710678;
        in = std::fabs(along) < 0.85 && std::fabs(across) < 0.18;  // a splinter across the tile
      } else {
        in = std::fabs(u) < 0.65 && std::fabs(v) < 0.65 && std::fabs(u) + std::fabs(v) < 0.95;  // a chipped block
      }
      a = in ? 1.0 : 0.0;
      *bright = 0.7 + 0.15 * (1.0 - v);  // lit from above
      break;
    }
  }
  *alpha = clamp01(a);
}

uint8_t byte_of(double v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 255.0)); }

}  // namespace

std::vector<uint8_t> particle_rgba(uint32_t shape) {
  std::vector<uint8_t> out;
  if (shape >= kParticleShapes) return out;
  out.resize(size_t{kParticleSide} * kParticleSide * 4);
  const double n = kParticleSide;
  for (uint32_t ty = 0; ty < kParticleSide; ++ty) {
    for (uint32_t tx = 0; tx < kParticleSide; ++tx) {
      // Sampling at texel centres keeps the shapes symmetric: the first and last texels lie at
      // -0.984375 and 0.984375.
      const double x = (tx + 0.5) / n * 2.0 - 1.0, y = (ty + 0.5) / n * 2.0 - 1.0;
      double alpha = 0.0, bright = 0.0;
      shape_at(static_cast<ParticleShape>(shape), x, y, tx, ty, &alpha, &bright);
      uint8_t* p = &out[(size_t{ty} * kParticleSide + tx) * 4];
      const bool straight = static_cast<ParticleShape>(shape) == ParticleShape::puff;
      // With an alpha of 0.2 a glow stores a colour of 51, its alpha times brightness. The puff
      // stores 102 at an alpha of 0.1 and full white from 0.25 upwards.
      p[0] = p[1] = p[2] = byte_of(straight ? std::fmin(1.0, 4.0 * alpha) * bright : alpha * bright);
      p[3] = byte_of(alpha);
    }
  }
  return out;
}

bool particle_texture(uint32_t shape, std::vector<uint8_t>* out, std::string* error) {
  // Has to come before the texels are read, since particle_rgba answers an unknown shape with an
  // empty vector.
  if (shape >= kParticleShapes) {
    *error = "a particle texture is shape 0 to " + std::to_string(kParticleShapes - 1);
    return false;
  }
  Description d;
  d.format = Format::A8R8G8B8;
  d.width = kParticleSide;
  d.height = kParticleSide;
  d.levels = kParticleLevels;
  Bytes texels;
  texels.reserve(data_bytes(d));
  // Level 0 as BGRA (the DDS byte order), then each level the rounded mean
  // of the four texels above it.
  std::vector<uint8_t> level = particle_rgba(shape);
  for (size_t i = 0; i < level.size(); i += 4) std::swap(level[i], level[i + 2]);
  uint32_t side = kParticleSide;
  for (uint32_t l = 0; l < kParticleLevels; ++l) {
    texels.insert(texels.end(), level.begin(), level.end());
    // The 1 x 1 level is already stored at this point; halving it again would give a side of 0.
    if (side == 1) break;
    const uint32_t half = side / 2;
    std::vector<uint8_t> next(size_t{half} * half * 4);
    for (uint32_t y = 0; y < half; ++y) {
      for (uint32_t x = 0; x < half; ++x) {
        for (uint32_t c = 0; c < 4; ++c) {
          const auto at = [&](uint32_t xx, uint32_t yy) { return uint32_t{level[(size_t{yy} * side + xx) * 4 + c]}; };
          const uint32_t sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
          // Adding 2 rounds to nearest instead of down: 10, 10, 11 and 11 sum to 42 and give 11.
          // The result goes into a separate buffer because level is still being read for the
          // texels that follow.
          next[(size_t{y} * half + x) * 4 + c] = static_cast<uint8_t>((sum + 2) / 4);
        }
      }
    }
    level.swap(next);
    side = half;
  }
  // write compares the length with data_bytes, so the loop has to produce exactly the
  // kParticleLevels levels described: 5461 texels, or 21844 bytes.
  return write(d, texels, out, error);
}

}  // namespace ddsw
