// DDS images from arbitrary bytes: the D3DX stand-in's reader must refuse
// anything malformed, and for whatever it accepts every level of every
// face must lie inside the image, in order, without overlapping.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gfx/dds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::gfx::DdsImage im{};
  if (plat::gfx::dds_read(data, size, &im) != S_OK) return 0;
  if (im.levels == 0 || im.levels > plat::gfx::kDdsMaxLevels || im.width == 0 || im.height == 0 || im.depth == 0) {
    __builtin_trap();
  }
  if (im.faces != (im.type == D3DRTYPE_CUBETEXTURE ? 6u : 1u)) __builtin_trap();
  uint64_t expect = plat::gfx::kDdsHeaderBytes;
  std::vector<uint8_t> scratch;
  for (UINT f = 0; f < im.faces; ++f) {
    for (UINT l = 0; l < im.levels; ++l) {
      const uint64_t at = plat::gfx::dds_level_offset(im, f, l);
      const uint64_t n = plat::gfx::dds_level_bytes(im, l);
      if (at != expect || n == 0 || at + n > size) __builtin_trap();
      // Touch the level's bytes as the loader copies them.
      scratch.resize(static_cast<size_t>(n));
      std::memcpy(scratch.data(), data + at, static_cast<size_t>(n));
      expect = at + n;
    }
  }
  if (expect - plat::gfx::kDdsHeaderBytes != im.data_bytes) __builtin_trap();
  return 0;
}
