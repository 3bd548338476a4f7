#pragma once
// An archive image mounted from memory, as the mount leaves it once its
// preload reads have completed. Used by the tests and the fuzz targets.
#include <cstring>
#include <vector>

#include "engine/assets/wad.h"
#include "engine/core/arena.h"

namespace zvtest {

// Mounts an archive image as g_wad without file I/O: the header block is
// validated and relocated in the arena and every preloaded entry copied
// there, as the mount would leave them once its reads completed.
inline bool mount_image(const std::vector<uint8_t>& file) {
  g_wad = WadArchive{};
  if (file.size() < 12) return false;
  u32 block_size;
  std::memcpy(&block_size, file.data() + 8, 4);
  if (block_size < sizeof(WadHeader) || block_size > file.size()) return false;
  u8* block = static_cast<u8*>(mem_up_try(&g_arena, block_size, 16));
  if (block == nullptr) return false;
  std::memcpy(block, file.data(), block_size);
  if (wad_validate(block, block_size, static_cast<i64>(file.size()), mem_arena_free_bytes(&g_arena)) != WadCheck::Ok) {
    return false;
  }
  wad_relocate(block);
  g_wad.path = "/host/zorva.wad";
  g_wad.header = reinterpret_cast<WadHeader*>(block);
  g_wad.span = arena_span_of(block, block_size);
  const u32 count = static_cast<u32>(g_wad.header->file_count);
  g_wad.preload = static_cast<u8**>(mem_up_take(&g_arena, sizeof(u8*) * (count + 1), alignof(u8*)));
  const WadFileEntry* files = wad_files(&g_wad);
  for (u32 i = 0; i < count; ++i) {
    const WadFileEntry& e = files[i];
    g_wad.preload[i] = nullptr;
    if (e.flags & kWadEntryNotPreloaded) continue;
    u8* data = static_cast<u8*>(mem_up_take(&g_arena, e.memory_size, e.memory_align()));
    std::memset(data, 0, e.memory_size);
    std::memcpy(data, file.data() + e.data_offset, e.stored_length);
    g_wad.preload[i] = data;
  }
  return true;
}

}  // namespace zvtest
