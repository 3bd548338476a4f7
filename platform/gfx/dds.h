#pragma once
// The DDS container as the D3DX stand-in reads it: the 4-byte magic "DDS ",
// the 124-byte header with its 32-byte pixel format, then the pixel data,
// faces first and levels inside each face, every level packed (rows of
// whole pixels or 4x4 blocks, no padding).
//
// Accepted: 2-D images, cube maps with all six faces (dwCaps2 cube bit and
// the six face bits, square faces) and volumes (dwCaps2 volume bit);
// FourCC DXT1, DXT3, DXT5, ATI1, ATI2, or the masks of L8, A8R8G8B8 and
// X8R8G8B8; sides 1 to 16384, at most 15 levels and no more than the full
// chain; a mip count of 0 means one level. Every level must lie inside the
// data; bytes after the last one are ignored. Anything else is
// D3DXERR_INVALIDDATA.
#include <cstddef>
#include <cstdint>

#include "platform/gfx/d3d9.h"

namespace plat::gfx {

constexpr uint32_t kDdsHeaderBytes = 128;
constexpr uint32_t kDdsMaxSide = 16384;
constexpr uint32_t kDdsMaxLevels = 15;

struct DdsImage {
  D3DRESOURCETYPE type;  // D3DRTYPE_TEXTURE, D3DRTYPE_CUBETEXTURE or D3DRTYPE_VOLUMETEXTURE
  D3DFORMAT format;
  UINT width;
  UINT height;
  UINT depth;   // 1 unless a volume
  UINT levels;  // 1 to 15
  UINT faces;   // 6 for a cube map, else 1
  uint64_t data_bytes;  // every face and level, after the header
};

// S_OK with the image described, or D3DXERR_INVALIDDATA.
HRESULT dds_read(const void* data, size_t size, DdsImage* out);
// Bytes of one level of one face (all slices of a volume level).
uint64_t dds_level_bytes(const DdsImage& image, UINT level);
// Where that level of that face starts, counted from the file's first byte.
uint64_t dds_level_offset(const DdsImage& image, UINT face, UINT level);

}  // namespace plat::gfx
