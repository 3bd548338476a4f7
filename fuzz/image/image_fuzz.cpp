// Image bytes from arbitrary input, as an image job opens them: from
// memory, checked, then saved as a BMP into a sink of the decoded size. The
// image library's decoders and the sink must refuse what they cannot read,
// and the sink must never write outside its pixels.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/gfx/tex_image.h"
#include "engine/gfx/tex_stream.h"

namespace {

bool start() {
  ULONG_PTR token = 0;
  GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
  return GdiplusStartup(&token, &in, nullptr) == Ok && tex_find_bmp_encoder(&g_tex_bmp_encoder) >= 0;
}

constexpr uint64_t kMaxPixels = uint64_t{1} << 22;
constexpr size_t kGuard = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = start();
  if (!started) __builtin_trap();
  if (size > (1u << 22)) return 0;
  TexImageInfo info{0, 0};
  ImageHolder* holder = tex_image_open_memory(&info, data, static_cast<u32>(size));
  if (holder == nullptr) return 0;
  if (info.width == 0 || info.height == 0) __builtin_trap();
  if (uint64_t{info.width} * info.height <= kMaxPixels) {
    const u32 pitch = info.width * 4;
    std::vector<u8> pixels(static_cast<size_t>(pitch) * info.height + kGuard, 0xCD);
    BmpTextureSink* sink = BmpTextureSink::create(pixels.data(), pitch, info.width, info.height, 0x80);
    GdipSaveImageToStream(holder->image, sink, &g_tex_bmp_encoder, nullptr);
    sink->destroy(true);
    for (size_t i = pixels.size() - kGuard; i < pixels.size(); ++i) {
      if (pixels[i] != 0xCD) __builtin_trap();
    }
  }
  tex_image_close(holder);
  return 0;
}
