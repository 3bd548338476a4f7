// A picture record from arbitrary bytes: it either becomes a stream item
// whose image lies wholly inside the record, with a size of its own, or is
// refused; nothing is read past the record's end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/gfx/tex_stream.h"
#include "game/screens/hud_panel_widgets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // A copy of exactly the record's bytes, so a read past it is caught.
  std::vector<uint8_t> record(data, data + size);
  TexStreamItemStart item{};
  const u8* at = record.empty() ? nullptr : record.data();
  if (!hud_picture_item_from(at, static_cast<u32>(size), 7, 650, &item)) return 0;
  const auto* image = static_cast<const u8*>(item.address);
  if (item.desc.width == 0 || item.desc.height == 0 || item.length == 0) __builtin_trap();
  if (image != at + kHudPictureHeaderBytes || item.length > size - kHudPictureHeaderBytes) __builtin_trap();
  if (item.source != kTexSourceMemory || item.slot != 650) __builtin_trap();
  return 0;
}
