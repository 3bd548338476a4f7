#pragma once
// The particles' textures: white shapes on nothing, premultiplied (each
// texel's red, green and blue are its alpha times its brightness), so one
// texture serves the blendings most particle definitions draw with: added
// (ONE, ONE: the colour falls to black at the rim) and premultiplied (ONE,
// INVSRCALPHA); an alpha test keeps the shape and drops what lies outside
// it. The puff is the texture of the puffs blended by their alpha
// (SRCALPHA, INVSRCALPHA), which weighs the colour by the alpha once more:
// a premultiplied colour would fall twice towards the rim and ring every
// puff darker than what lies behind it, so the puff's colour stays white
// wherever it covers a quarter or more and falls with its alpha only below
// that (an added or premultiplied draw of it still shows no hard rim).
//
// Each is kParticleSide texels square, A8R8G8B8, with its whole chain of
// smaller levels (each the mean of the four texels above it), so a
// particle a few pixels wide reads a level that still holds its shape.
// Only sums, products and square roots go into a texel: every build
// writes the same bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace ddsw {

enum class ParticleShape : uint32_t {
  glow,    // a soft round glow falling to nothing at the rim
  flare,   // a small bright core in a wide faint halo
  spark,   // a four-pointed star: two long thin rays and a hot centre
  ring,    // a thin soft ring at three quarters of the radius
  haze,    // a wide, dim, uneven puff: many of them overlapping stay a mist
  dot,     // a small hard-edged disc
  streak,  // a thin horizontal line of light, brightest in the middle
  smoke,   // a grey, uneven puff of half opacity
  shards,     // 2 x 2 tiles of solid splinters (alpha-tested tiles)
  sparkles,   // 2 x 2 tiles: a glow, a flare, a spark and a ring
  band,       // a soft band along u, its edges fading across v (ribbons)
  puff,       // a soft, slightly uneven round puff, white where it covers
};
constexpr uint32_t kParticleShapes = 12;
constexpr uint32_t kParticleSide = 64;
constexpr uint32_t kParticleLevels = 7;  // 64 down to 1

// The shape's level-0 texels, RGBA (4 bytes a texel, rows from the top),
// premultiplied but the puff (above); empty for a shape past the last.
std::vector<uint8_t> particle_rgba(uint32_t shape);
// The whole DDS file (A8R8G8B8, every level); false (with error) for a
// shape past the last.
bool particle_texture(uint32_t shape, std::vector<uint8_t>* out, std::string* error);

}  // namespace ddsw
