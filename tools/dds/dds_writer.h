#pragma once
// Writer of DDS images: the 4-byte magic "DDS ", the 124-byte header with
// its 32-byte pixel format, then every face and level of the pixel data,
// faces first and levels inside each face, packed (rows of whole pixels or
// of 4x4 blocks, no padding). 2-D images, cube maps (six faces) and volumes;
// L8, A8R8G8B8, X8R8G8B8 by their masks and DXT1, DXT3, DXT5, ATI1, ATI2 by
// FourCC. The writer lays bytes out; it does not compress: block formats
// take their blocks as given.
//
// The command-line tool:
//   zv-dds --format F --size WxH[xD] [--cube | --volume] [--levels N]
//          [--fill zero|pattern|byte=N | --data FILE] [--seed N] -o OUT
// writes one image (default fill: pattern).
#include <cstdint>
#include <string>
#include <vector>

namespace ddsw {

using Bytes = std::vector<uint8_t>;

enum class Format : uint8_t { L8, A8R8G8B8, X8R8G8B8, DXT1, DXT3, DXT5, ATI1, ATI2 };
enum class Kind : uint8_t { Flat, Cube, Volume };

struct Description {
  Kind kind = Kind::Flat;
  Format format = Format::A8R8G8B8;
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t depth = 1;   // volumes only
  uint32_t levels = 1;  // written as the mip count
};

constexpr uint32_t kHeaderBytes = 128;

// The format's name ("DXT1") and back; false for an unknown name.
const char* format_name(Format format);
bool format_from_name(const std::string& name, Format* out);
// Bytes of one level of one face (every slice of a volume level).
uint64_t level_bytes(const Description& d, uint32_t level);
// Bytes of every face and level.
uint64_t data_bytes(const Description& d);
// Where a level of a face starts in the file.
uint64_t level_offset(const Description& d, uint32_t face, uint32_t level);

// The 128 bytes before the pixel data; false (with error) for a size of 0
// or above 16384, more levels than the full chain or than 15, a cube whose
// faces are not square, or a depth other than 1 outside a volume.
bool header(const Description& d, Bytes* out, std::string* error);
// A whole file from the pixel data of every face and level (data_bytes of
// them); false (with error) when the description or the data length is
// wrong.
bool write(const Description& d, const Bytes& data, Bytes* out, std::string* error);
// Deterministic, position-dependent pixel data for fixtures: no two
// neighbouring bytes, levels or faces alike.
Bytes pattern(const Description& d, uint32_t seed);

// The environments' colour-grading looks: look N (0 to kGradingLooks - 1) as
// the 16 x 16 x 16 X8R8G8B8 volume the colour cube reads (entry (r, g, b)
// at r + 16 g + 256 b, bytes blue, green, red, 0), each a lift, gain,
// saturation and tint of its own. A whole DDS file; false (with error) for
// a look past the last.
constexpr uint32_t kGradingLooks = 10;
constexpr uint32_t kGradingSide = 16;
bool grading_look(uint32_t look, Bytes* out, std::string* error);
// The sun colour ramp: a 256 x 1 A8R8G8B8 row from a deep red-brown at the
// horizon (u = 0) through orange to a warm white at the zenith (u = 1),
// alpha the ramp's brightness. A whole DDS file.
bool sun_ramp(Bytes* out, std::string* error);

// The solid-coloured models' palette: the content's model colours (ARGB)
// side by side as 4 x 4 blocks of one texel colour each, in one level of
// a (4 kPaletteColours) x 4 A8R8G8B8 texture, so a filtered read at a
// block's centre gives its colour exactly. A model of solids reads its
// colours through texture coordinates at the block centres instead of a
// colour element in its vertices.
constexpr uint32_t kPaletteColours = 32;
constexpr uint32_t kPaletteBlock = 4;
extern const uint32_t kPalette[kPaletteColours];
// The palette index of an ARGB colour; -1 when the palette lacks it.
int palette_index(uint32_t argb);
// The texture coordinates of a palette entry's block centre.
void palette_uv(uint32_t index, float* u, float* v);
// The palette texture. A whole DDS file.
bool palette(Bytes* out, std::string* error);

// The command-line tool. Returns the exit code; messages go to standard
// error.
int tool_main(int argc, char** argv);

}  // namespace ddsw
