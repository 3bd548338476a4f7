// The DDS reader of the D3DX stand-in.
#include "platform/gfx/dds.h"

#include <cstring>

#include "platform/gfx/d3dx9.h"
#include "platform/gfx/internal.h"

namespace plat::gfx {

namespace {

// Header words, counted in bytes from the start of the file.
constexpr size_t kAtSize = 4;
constexpr size_t kAtFlags = 8;
constexpr size_t kAtHeight = 12;
constexpr size_t kAtWidth = 16;
constexpr size_t kAtDepth = 24;
constexpr size_t kAtMipCount = 28;
// The pixel format block starts here: its eight words are at 76 to 104, this one being its own
// size.
constexpr size_t kAtFormatSize = 76;
constexpr size_t kAtFormatFlags = 80;
constexpr size_t kAtFourCc = 84;
constexpr size_t kAtBitCount = 88;
constexpr size_t kAtRedMask = 92;
constexpr size_t kAtGreenMask = 96;
constexpr size_t kAtBlueMask = 100;
constexpr size_t kAtAlphaMask = 104;
constexpr size_t kAtCaps2 = 112;

// Header flags every image must carry: caps, height, width, pixel format.
constexpr uint32_t kRequiredFlags = 0x1 | 0x2 | 0x4 | 0x1000;
// Pixel-format flags.
constexpr uint32_t kPixelAlpha = 0x1;
constexpr uint32_t kPixelFourCc = 0x4;
constexpr uint32_t kPixelRgb = 0x40;
constexpr uint32_t kPixelLuminance = 0x20000;
// dwCaps2 bits.
constexpr uint32_t kCaps2Cube = 0x200;
// The six face bits, 0x400 to 0x8000. All must be set, so a cube map with faces left out is
// refused.
constexpr uint32_t kCaps2CubeFaces = 0xFC00;
constexpr uint32_t kCaps2Volume = 0x200000;

// Copies the word out because the caller's buffer may have any alignment. It checks no bounds:
// dds_read must first have seen a whole header.
uint32_t word(const uint8_t* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}

// Sides halve rounding down but never reach 0: a side of 5 gives 5, 2, 1, 1. The level must be
// below 32 for the shift to be defined.
UINT at_level(UINT size, UINT level) {
  const UINT v = size >> level;
  return v == 0 ? 1 : v;
}

// The format the pixel format names, or D3DFMT_UNKNOWN.
D3DFORMAT pixel_format(const uint8_t* p) {
  const uint32_t flags = word(p, kAtFormatFlags);
  // The FourCC flag decides first; the bit count and masks are then not looked at, even if the
  // code is unknown.
  if (flags & kPixelFourCc) {
    const uint32_t code = word(p, kAtFourCc);
    switch (code) {
      case D3DFMT_DXT1:
      case D3DFMT_DXT3:
      case D3DFMT_DXT5:
      case D3DFMT_ATI1:
      case D3DFMT_ATI2:
      case D3DFMT_XGXR:
        // These D3DFORMAT values are the FourCC codes themselves, so the word from the file is
        // converted by a cast.
        return static_cast<D3DFORMAT>(code);
      default:
        return D3DFMT_UNKNOWN;
    }
  }
  const uint32_t bits = word(p, kAtBitCount);
  const uint32_t r = word(p, kAtRedMask);
  const uint32_t g = word(p, kAtGreenMask);
  const uint32_t b = word(p, kAtBlueMask);
  const uint32_t a = word(p, kAtAlphaMask);
  if ((flags & kPixelLuminance) && !(flags & kPixelAlpha) && bits == 8 && r == 0xFF) return D3DFMT_L8;
  if ((flags & kPixelRgb) && bits == 32 && r == 0x00FF0000u && g == 0x0000FF00u && b == 0x000000FFu) {
    if (!(flags & kPixelAlpha)) return D3DFMT_X8R8G8B8;
    // The alpha mask matters only when the alpha flag is set; any mask but the top byte then falls
    // through to unknown.
    if (a == 0xFF000000u) return D3DFMT_A8R8G8B8;
  }
  return D3DFMT_UNKNOWN;
}

// The largest side allowed, 16384, gives 15 levels, which is also kDdsMaxLevels.
UINT full_chain(UINT width, UINT height, UINT depth) {
  UINT n = 1;
  for (UINT m = width > height ? width : height, d = depth; m > 1 || d > 1; m >>= 1, d >>= 1) ++n;
  return n;
}

}  // namespace

uint64_t dds_level_bytes(const DdsImage& image, UINT level) {
  const FormatInfo info = format_info(image.format);
  // Widened to 64 bits before multiplying: a volume with all sides 16384 has 2^42 pixels, too many
  // for 32 bits.
  const uint64_t w = at_level(image.width, level);
  const uint64_t h = at_level(image.height, level);
  const uint64_t d = at_level(image.depth, level);
  // Partial blocks count as whole ones: a 5x5 level takes 2x2 blocks, and a 1x1 level still takes
  // one. Slices are not blocked together, so the depth multiplies unrounded.
  if (info.block) return ((w + 3) / 4) * ((h + 3) / 4) * info.bytes * d;
  return w * h * info.bytes * d;
}

// Skips whole faces, then the levels before the one asked for. In a 4x4 cube map of 4-byte pixels
// with 3 levels, a face takes 64 + 16 + 4 = 84 bytes, so face 1, level 1 starts at 128 + 84 + 64 =
// 276.
uint64_t dds_level_offset(const DdsImage& image, UINT face, UINT level) {
  uint64_t per_face = 0;
  for (UINT l = 0; l < image.levels; ++l) per_face += dds_level_bytes(image, l);
  uint64_t at = kDdsHeaderBytes + per_face * face;
  for (UINT l = 0; l < level; ++l) at += dds_level_bytes(image, l);
  return at;
}

HRESULT dds_read(const void* data, size_t size, DdsImage* out) {
  const auto* p = static_cast<const uint8_t*>(data);
  // The size is tested before any byte is read, which also covers every later word of the header.
  if (p == nullptr || size < kDdsHeaderBytes || std::memcmp(p, "DDS ", 4) != 0) return D3DXERR_INVALIDDATA;
  if (word(p, kAtSize) != 124 || word(p, kAtFormatSize) != 32) return D3DXERR_INVALIDDATA;
  if ((word(p, kAtFlags) & kRequiredFlags) != kRequiredFlags) return D3DXERR_INVALIDDATA;
  DdsImage im{};
  im.format = pixel_format(p);
  if (im.format == D3DFMT_UNKNOWN) return D3DXERR_INVALIDDATA;
  im.width = word(p, kAtWidth);
  im.height = word(p, kAtHeight);
  const uint32_t caps2 = word(p, kAtCaps2);
  const bool cube = (caps2 & kCaps2Cube) != 0;
  const bool volume = (caps2 & kCaps2Volume) != 0;
  if (cube && volume) return D3DXERR_INVALIDDATA;
  im.type = D3DRTYPE_TEXTURE;
  im.faces = 1;
  im.depth = 1;
  if (cube) {
    if ((caps2 & kCaps2CubeFaces) != kCaps2CubeFaces || im.width != im.height) return D3DXERR_INVALIDDATA;
    im.type = D3DRTYPE_CUBETEXTURE;
    im.faces = 6;
  } else if (volume) {
    im.type = D3DRTYPE_VOLUMETEXTURE;
    im.depth = word(p, kAtDepth);
  }
  // The sides are limited before the level sizes are added up, which keeps those sums well within
  // 64 bits.
  if (im.width == 0 || im.height == 0 || im.depth == 0 || im.width > kDdsMaxSide || im.height > kDdsMaxSide ||
      im.depth > kDdsMaxSide) {
    return D3DXERR_INVALIDDATA;
  }
  const uint32_t mips = word(p, kAtMipCount);
  im.levels = mips == 0 ? 1 : mips;
  if (im.levels > kDdsMaxLevels || im.levels > full_chain(im.width, im.height, im.depth)) return D3DXERR_INVALIDDATA;
  uint64_t per_face = 0;
  for (UINT l = 0; l < im.levels; ++l) per_face += dds_level_bytes(im, l);
  im.data_bytes = per_face * im.faces;
  // The subtraction cannot wrap, since a size below the header's was refused at the start. A
  // larger file passes.
  if (im.data_bytes > size - kDdsHeaderBytes) return D3DXERR_INVALIDDATA;
  *out = im;
  return S_OK;
}

}  // namespace plat::gfx
