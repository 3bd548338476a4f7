#pragma once
// The LED pass's two textures, drawn by our own formulas (no source
// images): the halo every lit cell's point sprite shows (slot 320, the key
// of the LED styles' entries) and the reflection map the orbs mirror
// (slot 220, which the uber kinds and the scrolling materials read as
// their environment map too); and the menu signs' zap glow, the sprite a
// running zap draws, named by its own key (a slot from the free list).
// All are uncompressed A8R8G8B8 DDS images with their full mip chains.
//
// The command-line tool:
//   zv-ledmaps -o DIR
// writes halo.dds, reflection.dds, zap.dds and ledmaps.desc for the
// database writer: the images (type 8), their texture entries (type 9) and
// the texture names (type 45). It refuses (exit 1) an output the check
// below fails.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ledmaps {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kHaloSize = 32;
constexpr uint32_t kReflectionSize = 64;
constexpr uint32_t kZapSize = 32;
// The built-in texture names the two maps are bound under.
constexpr const char* kHaloName = "ui/led/halo";
constexpr const char* kReflectionName = "env/reflection/map";
// The zap glow's texture name key (the sign system's, "ZAPSPRIT").
constexpr uint64_t kZapName = 0x5A41505350524954ull;
// Item keys: "LEDM" and a kind (1 image, 2 texture entry) and the map (1
// halo, 2 reflection, 3 zap).
constexpr uint64_t map_key(uint32_t kind, uint32_t map) {
  return uint64_t{0x4C45444Du} << 32 | uint64_t{kind} << 8 | map;
}

// Level 0 texels, B, G, R, A per pixel, rows top-down.
// The halo: white; alpha falls from 255 at the centre to 0 at the rim as
// (1 - r)^2 of the distance r from the centre over the half-size.
Bytes halo_texels();
// The reflection map: a bright sky over a dark floor with a soft horizon
// and two window lights, opaque, as a sphere map (outside the unit circle
// the rim colour).
Bytes reflection_texels();
// The zap glow: white; a hot core (alpha 255 within an eighth of the
// half-size) inside a soft (1 - r)^3 glow, 0 at the rim.
Bytes zap_texels();
// A whole DDS file of a square A8R8G8B8 image from its level-0 texels,
// each further level the 2 x 2 box mean of the one above.
Bytes dds_with_mips(uint32_t size, const Bytes& level0);

struct Output {
  std::vector<std::pair<std::string, Bytes>> files;
  std::string description;
};
Output maps_output();
// The content check: every map's file is a whole image and the description
// holds its image, entry and name items (the zap glow under kZapName).
// False with the first missing piece in *error.
bool check_output(const Output& out, std::string* error);

int tool_main(int argc, char** argv);

}  // namespace ledmaps
