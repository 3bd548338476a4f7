/*
 * Builds complete DDS files in memory from a Description and raw pixel bytes, generates several
 * textures of its own that way, and drives the command-line tool. Control runs one way: write
 * calls header, and header calls check, so a bad description is refused before the output is
 * assigned. Each generator fills a buffer sized by data_bytes and hands it to write, which
 * compares the length again. The order of the entries in kFormats and kPalette carries meaning,
 * because both are looked up by position. tool_main is the one function here that reads or writes
 * files.
 */
#include "tools/dds/dds_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/common/files.h"

namespace ddsw {
namespace {

// Header flags: caps, height, width, pixel format; pitch or linear size;
// mip count; depth.
constexpr uint32_t kFlagsRequired = 0x1 | 0x2 | 0x4 | 0x1000;
constexpr uint32_t kFlagPitch = 0x8;
constexpr uint32_t kFlagMipCount = 0x20000;
constexpr uint32_t kFlagLinearSize = 0x80000;
constexpr uint32_t kFlagDepth = 0x800000;
// Pixel-format flags.
constexpr uint32_t kPixelAlpha = 0x1;
constexpr uint32_t kPixelFourCc = 0x4;
constexpr uint32_t kPixelRgb = 0x40;
constexpr uint32_t kPixelLuminance = 0x20000;
// Caps.
constexpr uint32_t kCapsComplex = 0x8;
constexpr uint32_t kCapsTexture = 0x1000;
constexpr uint32_t kCapsMipmap = 0x400000;
constexpr uint32_t kCaps2CubeAllFaces = 0xFE00;
constexpr uint32_t kCaps2Volume = 0x200000;

// The level limit follows from the side limit: 16384 halves 14 times to reach 1, which makes 15
// levels. The messages in check spell both numbers out and have to change with them.
constexpr uint32_t kMaxSide = 16384;
constexpr uint32_t kMaxLevels = 15;

// Puts the first character in the lowest byte, so that put, which stores the low byte first,
// writes the letters to the file in reading order. The casts through uint8_t keep a negative char
// from spreading its sign over the higher bytes.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

struct FormatRow {
  Format format;
  const char* name;
  bool block;
  uint32_t bytes;  // per pixel, or per 4x4 block
  uint32_t code;   // FourCC, 0 for the mask formats
};

// The rows stand in the order of the Format enumerators, since row uses the enum value as the
// index. A new format needs its row at the matching place.
constexpr FormatRow kFormats[] = {
    {Format::L8, "L8", false, 1, 0},
    {Format::A8R8G8B8, "A8R8G8B8", false, 4, 0},
    {Format::X8R8G8B8, "X8R8G8B8", false, 4, 0},
    {Format::DXT1, "DXT1", true, 8, fourcc('D', 'X', 'T', '1')},
    {Format::DXT3, "DXT3", true, 16, fourcc('D', 'X', 'T', '3')},
    {Format::DXT5, "DXT5", true, 16, fourcc('D', 'X', 'T', '5')},
    {Format::ATI1, "ATI1", true, 8, fourcc('A', 'T', 'I', '1')},
    {Format::ATI2, "ATI2", true, 16, fourcc('A', 'T', 'I', '2')},
};

const FormatRow& row(Format f) { return kFormats[static_cast<size_t>(f)]; }

// Halves rounding down but never below 1: a side of 5 gives 5, 2, 1, 1. The level has to stay
// below 32 for the shift to be defined, which the limit of 15 levels in check ensures.
uint32_t at_level(uint32_t size, uint32_t level) {
  const uint32_t v = size >> level;
  return v == 0 ? 1 : v;
}

uint32_t faces(const Description& d) { return d.kind == Kind::Cube ? 6 : 1; }

// Counts halvings until the longest of the three sides is 1, so 64 x 16 gives 7 levels. A side
// that has already shifted down to 0 does no harm while the other one is still above 1.
uint32_t full_chain(const Description& d) {
  uint32_t n = 1;
  for (uint32_t m = d.width > d.height ? d.width : d.height, z = d.depth; m > 1 || z > 1; m >>= 1, z >>= 1) ++n;
  return n;
}

// Stores the value low byte first whatever the host's byte order. The caller makes sure that at +
// 3 lies inside the buffer.
void put(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

// Bounds every size before anything is computed from it; the sums in header and the shifts in
// at_level rely on these limits. The level count is compared with full_chain last, when the sides
// are known to be in range.
bool check(const Description& d, std::string* error) {
  if (d.width == 0 || d.height == 0 || d.depth == 0 || d.width > kMaxSide || d.height > kMaxSide ||
      d.depth > kMaxSide) {
    return fail(error, "sizes must be 1 to 16384");
  }
  if (d.kind != Kind::Volume && d.depth != 1) return fail(error, "only a volume has a depth");
  if (d.kind == Kind::Cube && d.width != d.height) return fail(error, "cube faces must be square");
  if (d.levels == 0 || d.levels > kMaxLevels || d.levels > full_chain(d)) {
    return fail(error, "levels must be 1 to the full chain (at most 15)");
  }
  return true;
}

// Base 0 lets strtoul take decimal, 0x hexadecimal and leading-0 octal, so "010" is 8. Text left
// over after the number makes the parse fail, and *out is then left as it was.
bool parse_u32(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (end == nullptr || *end != '\0' || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// "WxH" or "WxHxD".
bool parse_size(const std::string& text, Description* d) {
  // The third part starts at 1, so "256x128" describes a depth of 1. The description is written
  // only after the parts have parsed, and a failed parse leaves it unchanged.
  uint32_t parts[3] = {0, 0, 1};
  size_t at = 0;
  int n = 0;
  while (n < 3) {
    const size_t x = text.find('x', at);
    // An empty part, as in "256x", fails here because parse_u32 refuses empty text. As the text is
    // cut at 'x', the sizes cannot be given in 0x notation.
    if (!parse_u32(text.substr(at, x == std::string::npos ? std::string::npos : x - at), &parts[n])) return false;
    ++n;
    if (x == std::string::npos) break;
    at = x + 1;
  }
  if (n < 2) return false;
  d->width = parts[0];
  d->height = parts[1];
  d->depth = parts[2];
  return true;
}

}  // namespace

const char* format_name(Format format) { return row(format).name; }

// The comparison is exact and case-sensitive; on an unknown name *out keeps its value.
bool format_from_name(const std::string& name, Format* out) {
  for (const FormatRow& r : kFormats) {
    if (name == r.name) {
      *out = r.format;
      return true;
    }
  }
  return false;
}

// Works in 64 bits, since a 16384-sided volume of 4-byte pixels takes 2^44 bytes. Block formats
// round each side up to whole blocks: 5 x 5 in DXT1 is 2 x 2 blocks of 8 bytes, 32 in all, and a 1
// x 1 level still takes one full block. The slices of a volume are halved along with its sides.
uint64_t level_bytes(const Description& d, uint32_t level) {
  const FormatRow& f = row(d.format);
  const uint64_t w = at_level(d.width, level);
  const uint64_t h = at_level(d.height, level);
  const uint64_t z = d.kind == Kind::Volume ? at_level(d.depth, level) : 1;
  if (f.block) return ((w + 3) / 4) * ((h + 3) / 4) * f.bytes * z;
  return w * h * f.bytes * z;
}

uint64_t data_bytes(const Description& d) {
  uint64_t per_face = 0;
  for (uint32_t l = 0; l < d.levels; ++l) per_face += level_bytes(d, l);
  return per_face * faces(d);
}

// Skips the header, the whole chains of the faces before this one, then the larger levels of this
// face. For a 4 x 4 DXT1 cube with 3 levels a face takes 8 + 8 + 8 = 24 bytes, so face 2, level 1
// starts at 128 + 48 + 8 = 184.
uint64_t level_offset(const Description& d, uint32_t face, uint32_t level) {
  uint64_t per_face = 0;
  for (uint32_t l = 0; l < d.levels; ++l) per_face += level_bytes(d, l);
  uint64_t at = kHeaderBytes + per_face * face;
  for (uint32_t l = 0; l < level; ++l) at += level_bytes(d, l);
  return at;
}

bool header(const Description& d, Bytes* out, std::string* error) {
  if (!check(d, error)) return false;
  const FormatRow& f = row(d.format);
  // Starts from zeros, so every field that is not set below, the reserved ones included, reads as
  // 0. The offsets count from the start of the file and so include the 4 bytes of the magic.
  Bytes h(kHeaderBytes, 0);
  std::memcpy(h.data(), "DDS ", 4);
  put(h, 4, 124);
  // The same field at offset 20 holds a row pitch or a size in bytes; the flag chosen here tells a
  // reader which of the two it is. The mip count is flagged even for a single level.
  uint32_t flags = kFlagsRequired | kFlagMipCount | (f.block ? kFlagLinearSize : kFlagPitch);
  if (d.kind == Kind::Volume) flags |= kFlagDepth;
  put(h, 8, flags);
  put(h, 12, d.height);
  put(h, 16, d.width);
  // Pitch of a row, or the bytes of the first level of one slice.
  const uint64_t first = f.block ? ((d.width + 3) / 4) * ((d.height + 3) / 4) * uint64_t{f.bytes}
                                 : uint64_t{d.width} * f.bytes;
  // The narrowing loses nothing: the largest case, 16384 x 16384 in 16-byte blocks, is 4096 * 4096
  // * 16 = 268435456.
  put(h, 20, static_cast<uint32_t>(first));
  // A flat image or cube has a depth of 1 in its description, but the header stores 0 for it, in
  // step with the depth flag being left out.
  put(h, 24, d.kind == Kind::Volume ? d.depth : 0);
  put(h, 28, d.levels);
  put(h, 76, 32);
  switch (d.format) {
    case Format::L8:
      put(h, 80, kPixelLuminance);
      put(h, 88, 8);
      put(h, 92, 0xFF);
      break;
    case Format::A8R8G8B8:
    case Format::X8R8G8B8:
      put(h, 80, kPixelRgb | (d.format == Format::A8R8G8B8 ? kPixelAlpha : 0));
      put(h, 88, 32);
      put(h, 92, 0x00FF0000u);
      put(h, 96, 0x0000FF00u);
      put(h, 100, 0x000000FFu);
      put(h, 104, d.format == Format::A8R8G8B8 ? 0xFF000000u : 0);
      break;
    default:
      put(h, 80, kPixelFourCc);
      put(h, 84, f.code);
      break;
  }
  uint32_t caps = kCapsTexture;
  if (d.levels > 1) caps |= kCapsComplex | kCapsMipmap;
  // A cube or volume is marked complex even with one level, which the test on levels above would
  // not do.
  if (d.kind != Kind::Flat) caps |= kCapsComplex;
  put(h, 108, caps);
  put(h, 112, d.kind == Kind::Cube ? kCaps2CubeAllFaces : d.kind == Kind::Volume ? kCaps2Volume : 0);
  *out = std::move(h);
  return true;
}

// header runs first so that data_bytes works on a checked description. The file is put together in
// a local buffer, and *out changes only on success.
bool write(const Description& d, const Bytes& data, Bytes* out, std::string* error) {
  Bytes h;
  if (!header(d, &h, error)) return false;
  if (data.size() != data_bytes(d)) {
    return fail(error, "pixel data of " + std::to_string(data.size()) + " bytes where " +
                           std::to_string(data_bytes(d)) + " are needed");
  }
  h.insert(h.end(), data.begin(), data.end());
  *out = std::move(h);
  return true;
}

Bytes pattern(const Description& d, uint32_t seed) {
  Bytes b(data_bytes(d));
  // The state runs on from byte to byte, so a value depends on its position in the whole buffer,
  // not on its place within a level. Xorshift can never leave a state of 0; the added constant
  // gives seed 0 a nonzero start. The unsigned product wraps by design.
  uint32_t s = seed * 2654435761u + 0x9E3779B9u;
  for (size_t i = 0; i < b.size(); ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    b[i] = static_cast<uint8_t>(s >> 11);
  }
  return b;
}

namespace {

// The steps run in a fixed order: saturation, lift, gain, gamma. A saturation of 1 keeps the
// colour, less pulls it towards its grey and more pushes it away; a gamma above 1 darkens the
// middle tones.
struct Look {
  float lift[3];   // added to the input before the gain
  float gain[3];   // per channel
  float saturation;
  float gamma;     // output = value^gamma
};

// Ten looks for the environments: neutral-warm, cold night, teal shadows
// with warm highlights, bleached, deep violet, green haze, dusk, high
// contrast, red alarm and soft pastel.
constexpr Look kLooks[kGradingLooks] = {
    {{0.02f, 0.01f, 0.0f}, {1.05f, 1.0f, 0.92f}, 1.05f, 1.0f},
    {{0.0f, 0.01f, 0.04f}, {0.85f, 0.95f, 1.1f}, 0.8f, 1.05f},
    {{0.0f, 0.03f, 0.04f}, {1.1f, 1.0f, 0.9f}, 1.15f, 0.95f},
    {{0.06f, 0.06f, 0.05f}, {0.95f, 0.95f, 0.95f}, 0.6f, 0.9f},
    {{0.03f, 0.0f, 0.05f}, {1.0f, 0.85f, 1.1f}, 1.1f, 1.0f},
    {{0.01f, 0.04f, 0.02f}, {0.92f, 1.08f, 0.95f}, 0.9f, 1.0f},
    {{0.04f, 0.01f, 0.03f}, {1.1f, 0.9f, 0.85f}, 1.0f, 1.1f},
    {{-0.04f, -0.04f, -0.04f}, {1.15f, 1.15f, 1.15f}, 1.2f, 1.15f},
    {{0.05f, 0.0f, 0.0f}, {1.2f, 0.8f, 0.8f}, 0.85f, 1.0f},
    {{0.08f, 0.07f, 0.08f}, {0.9f, 0.92f, 0.95f}, 0.7f, 0.85f},
};

// Clamps before converting, because casting a float outside the byte's range is undefined; the
// added 0.5 rounds to nearest, so 0.5 becomes 128.
uint8_t unit_byte(float v) {
  const float c = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
  return static_cast<uint8_t>(c * 255.0f + 0.5f);
}

}  // namespace

bool grading_look(uint32_t look, Bytes* out, std::string* error) {
  if (look >= kGradingLooks) {
    *error = "a grading look is 0 to " + std::to_string(kGradingLooks - 1);
    return false;
  }
  const Look& l = kLooks[look];
  Description d;
  d.kind = Kind::Volume;
  d.format = Format::X8R8G8B8;
  d.width = d.height = d.depth = kGradingSide;
  Bytes texels(data_bytes(d));
  // With 15 steps between 16 entries, the first entry stands for 0 and the last for 1, so both
  // ends of each channel are in the volume.
  const float step = 1.0f / static_cast<float>(kGradingSide - 1);
  for (uint32_t b = 0; b < kGradingSide; ++b) {
    for (uint32_t g = 0; g < kGradingSide; ++g) {
      for (uint32_t r = 0; r < kGradingSide; ++r) {
        float c[3] = {static_cast<float>(r) * step, static_cast<float>(g) * step, static_cast<float>(b) * step};
        // Taken before the loop below overwrites c, so all three channels mix with the grey of the
        // input colour. The weights add up to 1, which leaves greys unchanged by the saturation.
        const float grey = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
        for (int k = 0; k < 3; ++k) {
          float v = grey + (c[k] - grey) * l.saturation;
          v = (v + l.lift[k]) * l.gain[k];
          // A negative lift can push v below 0, and pow of a negative base with a fractional
          // exponent is NaN, which the clamp in unit_byte would let through. For look 0, black
          // gives red 0.02 * 1.05 = 0.021, stored as 5, green 0.01, stored as 3, and blue 0.
          v = v <= 0.0f ? 0.0f : std::pow(v, l.gamma);
          c[k] = v;
        }
        uint8_t* t = &texels[4 * (r + kGradingSide * g + kGradingSide * kGradingSide * b)];
        t[0] = unit_byte(c[2]);
        t[1] = unit_byte(c[1]);
        t[2] = unit_byte(c[0]);
        t[3] = 0;
      }
    }
  }
  return write(d, texels, out, error);
}

bool sun_ramp(Bytes* out, std::string* error) {
  Description d;
  d.format = Format::A8R8G8B8;
  d.width = 256;
  d.height = 1;
  Bytes texels(data_bytes(d));
  // Colour stops along u: horizon, low sun, afternoon, zenith.
  constexpr float kStops[4][4] = {
      {0.35f, 0.12f, 0.06f, 0.25f}, {0.95f, 0.45f, 0.15f, 0.6f}, {1.0f, 0.8f, 0.55f, 0.85f}, {1.0f, 0.96f, 0.9f, 1.0f}};
  for (uint32_t x = 0; x < d.width; ++x) {
    const float u = static_cast<float>(x) / static_cast<float>(d.width - 1) * 3.0f;
    // The last texel has u = 3; holding the segment at 2 keeps i + 1 inside the four stops and
    // gives f = 1, the last stop itself. At x = 51, u is 0.6, so red is 0.35 + 0.6 * 0.6 = 0.71,
    // stored as 181.
    const uint32_t i = u >= 3.0f ? 2 : static_cast<uint32_t>(u);
    const float f = u - static_cast<float>(i);
    float c[4];
    for (int k = 0; k < 4; ++k) c[k] = kStops[i][k] + (kStops[i + 1][k] - kStops[i][k]) * f;
    uint8_t* t = &texels[4 * x];
    t[0] = unit_byte(c[2]);
    t[1] = unit_byte(c[1]);
    t[2] = unit_byte(c[0]);
    t[3] = unit_byte(c[3]);
  }
  return write(d, texels, out, error);
}

// An entry's position decides its block in the texture and its coordinates from palette_uv. Moving
// an entry changes the colour read by any model that has stored coordinates.
const uint32_t kPalette[kPaletteColours] = {
    0xFFC0C0C0u,  // the solids' default grey
    0xFFF0E8C0u,  // the credits' glyph dots
    0xFF3A4A3Cu, 0xFFB8B090u, 0xFF90FFC0u, 0xFF6A5040u,  // level mode 1's hide, bone, glow and shell
    0xFF40485Au, 0xFF5A6070u, 0xFF90C0FFu,               // level mode 3's hull, limbs and glow
    0xFFFFD040u, 0xFFFF4040u, 0xFF40E0FFu, 0xFF60FF60u,  // the pointers' arrow, failure, shoot and prompt
    0xFFFFFFFFu, 0xFF808080u, 0xFF000000u,
    0xFF707888u, 0xFF90A8C0u, 0xFFC0C8D0u, 0xFF141820u,  // the HUD housings' frame, carriage, brackets and backing
    0xFF56606Cu, 0xFF7C8896u, 0xFF3E4652u, 0xFFE8C070u,  // the city's buildings: walls, light walls, roofs, windows
    0xFF2C3A30u, 0xFF4A5A48u, 0xFF6E7E60u, 0xFFB07050u,  // grounds: dark turf, turf, dry grass, the small planet's soil
    0xFFE8ECF4u, 0xFFB8C4D4u, 0xFF383E46u, 0xFF5C6470u,  // clouds: lit tops, shaded undersides; paving, its lines
};

// Compares all 32 bits, alpha included. The entries are opaque, so the same colour with another
// alpha yields -1.
int palette_index(uint32_t argb) {
  for (uint32_t i = 0; i < kPaletteColours; ++i) {
    if (kPalette[i] == argb) return static_cast<int>(i);
  }
  return -1;
}

// The index is not checked, so a -1 from palette_index has to be caught before it gets here. Entry
// 0 lies at u = 2 / 128 and entry 31 at 126 / 128, on the border between the block's two middle
// texels, where a linear filter mixes equal colours only.
void palette_uv(uint32_t index, float* u, float* v) {
  constexpr float kWidth = static_cast<float>(kPaletteColours * kPaletteBlock);
  *u = (static_cast<float>(index * kPaletteBlock) + 0.5f * kPaletteBlock) / kWidth;
  *v = 0.5f;
}

bool palette(Bytes* out, std::string* error) {
  Description d;
  d.format = Format::A8R8G8B8;
  d.width = kPaletteColours * kPaletteBlock;
  d.height = kPaletteBlock;
  Bytes texels(data_bytes(d));
  for (uint32_t y = 0; y < d.height; ++y) {
    for (uint32_t x = 0; x < d.width; ++x) {
      const uint32_t c = kPalette[x / kPaletteBlock];
      uint8_t* t = &texels[4 * (y * d.width + x)];
      // Taking the low byte of the ARGB value first yields blue, green, red, alpha, the order that
      // the masks in header describe.
      t[0] = static_cast<uint8_t>(c);
      t[1] = static_cast<uint8_t>(c >> 8);
      t[2] = static_cast<uint8_t>(c >> 16);
      t[3] = static_cast<uint8_t>(c >> 24);
    }
  }
  return write(d, texels, out, error);
}

// Returns 2 for a command line it cannot use and 1 when the description, the data or a file fails.
int tool_main(int argc, char** argv) {
  Description d;
  std::string out;
  std::string fill = "pattern";
  std::string data_path;
  uint32_t seed = 1;
  bool have_format = false;
  bool have_size = false;
  auto usage = [] {
    std::fprintf(stderr,
                 "usage: zv-dds --format L8|A8R8G8B8|X8R8G8B8|DXT1|DXT3|DXT5|ATI1|ATI2 --size WxH[xD] "
                 "[--cube|--volume] [--levels N] [--fill zero|pattern|byte=N | --data FILE] [--seed N] -o OUT\n");
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The two switches without a value are tested first; after them, an option that is the last
    // argument ends in the usage text, so each argv[++i] below stays within argc.
    const bool has_value = i + 1 < argc;
    if (a == "--cube") {
      d.kind = Kind::Cube;
    } else if (a == "--volume") {
      d.kind = Kind::Volume;
    } else if (!has_value) {
      return usage();
    } else if (a == "--format") {
      if (!format_from_name(argv[++i], &d.format)) return usage();
      have_format = true;
    } else if (a == "--size") {
      if (!parse_size(argv[++i], &d)) return usage();
      have_size = true;
    } else if (a == "--levels") {
      if (!parse_u32(argv[++i], &d.levels)) return usage();
    } else if (a == "--fill") {
      fill = argv[++i];
    } else if (a == "--data") {
      data_path = argv[++i];
    } else if (a == "--seed") {
      if (!parse_u32(argv[++i], &seed)) return usage();
    } else if (a == "-o") {
      out = argv[++i];
    } else {
      return usage();
    }
  }
  if (!have_format || !have_size || out.empty()) return usage();
  std::string error;
  // write checks the description again, but the fills below allocate data_bytes first, and the
  // sizes have to be bounded before that.
  if (!check(d, &error)) {
    std::fprintf(stderr, "zv-dds: %s\n", error.c_str());
    return 1;
  }
  Bytes data;
  uint32_t byte = 0;
  // A data file takes precedence over --fill, whose text is then not looked at. The file's length
  // is compared with the description later, in write.
  if (!data_path.empty()) {
    if (!tools::read_file(data_path, &data)) {
      std::fprintf(stderr, "zv-dds: cannot read %s\n", data_path.c_str());
      return 1;
    }
  } else if (fill == "zero") {
    data.assign(data_bytes(d), 0);
  } else if (fill == "pattern") {
    data = pattern(d, seed);
  } else if (fill.rfind("byte=", 0) == 0 && parse_u32(fill.substr(5), &byte) && byte <= 0xFF) {
    data.assign(data_bytes(d), static_cast<uint8_t>(byte));
  } else {
    return usage();
  }
  Bytes file;
  if (!write(d, data, &file, &error)) {
    std::fprintf(stderr, "zv-dds: %s\n", error.c_str());
    return 1;
  }
  if (!tools::write_file(out, file, &error)) {
    std::fprintf(stderr, "zv-dds: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace ddsw
