#pragma once
// Writer of crunch files (signature "Hx") for DXT1 images of one level, and
// the UI pattern the demo archive binds to named texture slot 3.
//
// The image is compressed block by block (endpoints at the darkest and
// brightest pixel, each pixel to the nearest of the four colours, always
// the four-colour mode), the distinct endpoint pairs and selector words
// become the two colour palettes, and every chunk (2 x 2 blocks) uses
// encoding 7 (a pair of its own for each block). Every code is flat: a
// model of N symbols gives each ceil(log2 N) bits (at least one), sent as
// a code-length code of one symbol. The palettes and the level's indices
// are delta-coded as the format has them. The header's two CRC fields are
// written as 0.
//
// Sides are multiples of 8 (whole chunks), at most 256, so the palettes
// and tables stay far inside the format's 64 KB window before level 0.
#include <cstdint>
#include <string>
#include <vector>

namespace crnw {

using Bytes = std::vector<uint8_t>;

// The DXT1 blocks of an RGBA image (4 bytes a pixel, rows from the top),
// row by row of blocks; empty for sides that are not multiples of 4.
std::vector<uint64_t> dxt1_blocks(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height);

// A crunch file of one level holding exactly these DXT1 blocks; false
// (with error) for sides that are not multiples of 8 or above 256, or a
// block count that does not match them.
// Six faces make a cube map: the blocks face after face.
bool write_dxt1(const std::vector<uint64_t>& blocks, uint32_t width, uint32_t height, Bytes* out,
                std::string* error, uint32_t faces = 1);

// The UI pattern: a size x size tile of soft dots on a diagonal weave,
// grey on grey, its edges meeting when repeated. RGBA, opaque.
std::vector<uint8_t> ui_pattern_rgba(uint32_t size);
// The pattern as a DXT1 crunch file; the DXT bytes it decodes to in
// *dxt_bytes. False for a size that is not a multiple of 8 in 8-256.
bool ui_pattern_crn(uint32_t size, Bytes* out, uint32_t* dxt_bytes, std::string* error);
// The procedural sky's sphere textures: cube maps (faces +x, -x, +y, -y,
// +z, -z, each `size` square, RGBA, opaque) of a sky seen from its centre,
// +y up, coloured by the height of each texel's direction, with soft
// clouds of a noise smoothed over the directions (integers, a hashed
// lattice and square roots only, so every build writes the same texels):
//   0 space (the star fields' sky): deep blue-black, violet and teal
//     nebula clouds;
//   1 dusk (the planets' and the corridors' sky): a deep blue zenith
//     falling to a rose haze at the horizon, pale clouds above it and a
//     dark haze below;
//   2 day: a blue zenith falling to a pale horizon, white clouds.
constexpr uint32_t kSkyCubeKinds = 3;
std::vector<uint8_t> sky_cube_face_rgba(uint32_t kind, uint32_t face, uint32_t size);
// As a DXT1 crunch file of six faces, with the DXT bytes of all six. False
// for a kind of kSkyCubeKinds or above, or a size that is not a multiple
// of 8 in 8-256.
bool sky_cube_crn(uint32_t kind, uint32_t size, Bytes* out, uint32_t* dxt_bytes, std::string* error);

// The device diagram's pictures: kind 0 a gamepad, 1 a guitar, drawn as
// light outlines on black in a square of side `size` (RGBA, opaque).
std::vector<uint8_t> device_outline_rgba(uint32_t kind, uint32_t size);
// As a DXT1 crunch file, with the DXT bytes it decodes to. False for a
// kind above 1 or a size that is not a multiple of 8 in 8-256.
bool device_outline_crn(uint32_t kind, uint32_t size, Bytes* out, uint32_t* dxt_bytes, std::string* error);

// The sky's radial gradients, grey on black in a square of side `size`
// (RGBA, opaque): kind 0 the sun (a bright core falling off as (1 - r)^0.5),
// 1 the flare's halo ((1 - r)^2), 2 the flare's ghost atlas (2 x 2 tiles:
// a soft dot, a ring, a hard disc and a wide faint glow).
std::vector<uint8_t> sky_glow_rgba(uint32_t kind, uint32_t size);
// As a DXT1 crunch file, with the DXT bytes it decodes to. False for a
// kind above 2 or a size that is not a multiple of 8 in 8-256.
bool sky_glow_crn(uint32_t kind, uint32_t size, Bytes* out, uint32_t* dxt_bytes, std::string* error);

// The scene's surfaces, each what its texture name calls it, in a square
// of side `size` (RGBA, opaque; every texel computed from integers and a
// hashed grain, so every build writes the same ones):
//   0 panels: the models' surface, a light grey plate of square panels
//     with darker seams and a faint grain (the colour map of the game's
//     generic model materials, which their lights and colours shade);
//   1 city lights: the city's billboard atlas, 2 x 2 tiles, each a sign of
//     bright stripes in its own colour (magenta, cyan, amber, green) in a
//     dark frame;
//   2 facade: a wall of dark grey stone with rows of windows, some lit a
//     warm yellow, the others dark blue glass;
//   3 moon: a pale grey disc with darker seas and a few craters on black;
//   4 clouds: soft white puffs over black, their edges meeting when
//     repeated.
constexpr uint32_t kSurfaceKinds = 5;
std::vector<uint8_t> surface_rgba(uint32_t kind, uint32_t size);
// As a DXT1 crunch file, with the DXT bytes it decodes to. False for a kind
// of kSurfaceKinds or above, or a size that is not a multiple of 8 in
// 8-256.
bool surface_crn(uint32_t kind, uint32_t size, Bytes* out, uint32_t* dxt_bytes, std::string* error);

}  // namespace crnw
