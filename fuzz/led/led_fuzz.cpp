// LED images from the fuzzer: the first 16 bytes are an image header, the
// rest its bits, exactly as long as the input gives. The view either
// refuses the image or every read of the centred blit stays inside the
// bits; the input's last byte picks the panel's grid (2 x 2 up to 33 x 17)
// and the image's offset.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ui/led_panel.h"

namespace {

constexpr u32 kLedFuzzCells = 33 * 17;
struct alignas(16) LedFuzzBlock {
  u8 b[kLedFuzzCells * sizeof(LedCell)];
};
const LedMotion kLedFuzzMotion = {};
const LedPanelDesc kLedFuzzDesc = {0.1f, 256.0f, 10, &kLedFuzzMotion, nullptr, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kLedImageHeaderBytes + 1) return 0;
  static LedFuzzBlock block;
  LedCellBlockPool blocks{};
  led_cell_blocks_init(&blocks, &block, sizeof block, 1);
  LedPanel panels[1];
  LedHandleEntry handles[1];
  LedPanelPool pool{};
  led_panel_pool_init(&pool, &kLedFuzzDesc, panels, handles, 1);
  const u8 pick = data[size - 1];
  const LedGridSize grid{static_cast<u16>(2 + pick % 32), static_cast<u16>(2 + pick / 16)};
  const u32 h = led_panel_create(&pool, &blocks, 0, 1.0f, &grid);
  if (h == 0 || !led_panel_layout_cells(led_panel_lookup(&pool, h))) return 0;
  // The bits in their own allocation, so a read past them is caught.
  std::vector<u8> bits(data + kLedImageHeaderBytes, data + size - 1);
  LedImageView view;
  if (led_image_view(data, bits.data(), bits.size(), &view)) {
    const i32 dx = static_cast<i8>(pick) / 8, dy = static_cast<i8>(pick) / 16;
    led_panel_image(&pool, h, view, dx, dy, 0xFFFFFFFFu);
  }
  return 0;
}
