// Crunch files from arbitrary bytes, decoded whole and row by row as their
// bytes arrive in ranges the input chooses. Neither way may read or write
// out of bounds; a file the whole decode takes decodes to the same blocks
// when its bytes arrive in pieces, and one it refuses is refused there too;
// with every byte at hand no row asks for more.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/gfx/crunch/crunch.h"

namespace {

constexpr uint64_t kMaxOutput = 16u << 20;

// The row decoder over the file's bytes arriving in steps of 1 to 256.
// True when every level decoded.
bool decode_in_ranges(const uint8_t* data, uint32_t size, const CrnTextureDesc& desc, uint32_t level0,
                      uint8_t* output, uint64_t output_size, uint8_t* scratch) {
  if (crn_check_layout(data, size) != CrnCheck::Ok) return false;
  CrnArena arena{scratch, kCrnScratchSize, 0};
  CrnTables tables;
  if (!crn_tables_decode(&tables, data, level0, &arena)) return false;
  // A file longer than the bytes at hand is refused, as the callers do
  // before they submit it.
  const uint32_t file_size = tables.level_offset[desc.levels];
  if (file_size > size) return false;
  CrnCursor cursor;
  crn_cursor_level(&cursor, tables, 0);
  uint64_t available = level0;
  uint32_t step_seed = size * 2654435761u;
  while (cursor.level < desc.levels) {
    const CrnRow r = crn_decode_row(&cursor, tables, desc, data, 0xFFFFFFFFu, available, output, output_size);
    if (r == CrnRow::Bad) return false;
    if (r == CrnRow::NeedInput) {
      if (available >= file_size) __builtin_trap();  // nothing more can come
      step_seed = step_seed * 1103515245u + 12345u;
      available += 1 + (step_seed >> 16) % 256;
      if (available > file_size) available = file_size;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kCrnSubmitBytes || size > (1u << 24)) return 0;
  CrnTextureDesc desc{};
  const uint32_t level0 = crn_header_read(data, &desc);
  if (level0 == 0 || level0 > size) return 0;
  const uint64_t chain = crn_dxt_chain_size(desc);
  if (chain == 0 || chain > kMaxOutput) return 0;
  static std::vector<uint8_t> scratch(kCrnScratchSize);
  std::vector<uint8_t> whole(chain, 0xCD);
  std::vector<uint8_t> ranges(chain, 0xCD);
  const uint32_t n = static_cast<uint32_t>(size);
  const bool whole_ok = crn_decode_file(data, n, whole.data(), whole.size(), scratch.data());
  const bool ranges_ok = decode_in_ranges(data, n, desc, level0, ranges.data(), ranges.size(), scratch.data());
  if (whole_ok != ranges_ok) __builtin_trap();
  if (whole_ok && whole != ranges) __builtin_trap();
  return 0;
}
