// The save image's load from the fuzzer. The first byte picks the path:
// even: the bytes as a stored file, through the unscrambler and the load's
// checks; odd: the bytes as a raw image (cut to 3856 bytes, the CRC word
// fixed here), scrambled as a save would be, then loaded and clamped.
// Whatever they hold, nothing is read or written outside the buffers and a
// loaded image's fields are in their ranges.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/progress/save_image.h"
#include "game/progress/save_io.h"

namespace {

void save_fuzz_check(const SaveImage& image) {
  const SaveOptions& o = image.options;
  if (o.music_step > 10 || o.effects_step > 10 || o.last_play_mode > 2 || image.keys.profile_count > 8) abort();
  for (const ScoreCell& c : image.cells) {
    if (c.medal > 5) abort();
  }
  for (const PadProfile& p : image.keys.profiles) {
    if (p.device_name[127] != '\0') abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool raw = (data[0] & 1) != 0;
  ++data;
  --size;
  g_save.user_value = 0x5A5A1234u;
  if (!raw) {
    // Each file in its own allocation, so a read past it is seen.
    std::vector<u8> file(data, data + size);
    if (size > 0x7FFFFFFF) return 0;
    if (save_verify_image(file.data(), static_cast<i32>(file.size()), 0)) {
      save_image_clamp(&g_save.transfer);
      save_fuzz_check(g_save.transfer);
    }
    return 0;
  }
  SaveImage image = {};
  std::memcpy(&image, data, size < sizeof(image) ? size : sizeof(image));
  const u32 count = image.keys.profile_count <= 8 ? image.keys.profile_count : 0;
  const u32 stored = kSaveBaseBytes + kSaveProfileBytes * count;
  image.crc = save_crc(&image, stored);
  static u8 out[kSaveFileLargest];
  const u32 n = save_scramble(&image, stored, out, g_save.user_value);
  if (n == 0) return 0;
  if (save_verify_image(out, static_cast<i32>(n), 0)) {
    save_image_clamp(&g_save.transfer);
    save_fuzz_check(g_save.transfer);
  } else if (image.keys.profile_count <= 8 && image.version == kSaveVersion && image.crc_offset == kSaveCrcOffset) {
    abort();  // a well-formed image must load
  }
  return 0;
}
