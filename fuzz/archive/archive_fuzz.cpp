// Archive header blocks from arbitrary bytes: validation must refuse
// anything unsafe, and whatever it accepts must relocate and answer path
// lookups without reading outside the block.
#include <cstdint>
#include <cstring>

#include "engine/assets/wad.h"

namespace {

// Rooted, relative, slash-only and parent-step spellings; each is looked up from every node,
// whatever that node's kind.
const char* const kPaths[] = {"/", "/adb/global.adb", "ad", "/rfr/", "a/b/c", "//", "x", "/ad/../ad"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(WadHeader) || size > kWadMaxBlock + 65536) return 0;
  u32 block_size;
  std::memcpy(&block_size, data + 8, 4);
  // The lower bound keeps the whole header present, the upper one keeps the copy below inside the
  // input: a 100-byte input claiming 101 stops here.
  if (block_size < sizeof(WadHeader) || block_size > size) return 0;  // refused before validation
  u8* const mark = mem_up_mark(&g_arena);
  u8* block = static_cast<u8*>(mem_up_try(&g_arena, block_size, 16));
  if (block == nullptr) return 0;
  std::memcpy(block, data, block_size);
  // The whole input's size stands for the archive's length, and the free bytes are measured after
  // the block has taken its share.
  if (wad_validate(block, block_size, static_cast<i64>(size), mem_arena_free_bytes(&g_arena)) == WadCheck::Ok) {
    wad_relocate(block);
    WadArchive a{};
    a.header = reinterpret_cast<WadHeader*>(block);
    a.span = arena_span_of(block, block_size);
    const WadNode* nodes = wad_nodes(&a);
    const u32 n = a.header->node_count;
    for (u32 k = 0; k < n; ++k) {
      // The strlen walks to the terminator, so a name that lacks one inside the block shows up as
      // a stray read.
      const char* name = wad_node_name(&a, &nodes[k]);
      (void)std::strlen(name);
      for (const char* p : kPaths) {
        if (const WadNode* hit = wad_find_node(&a, &nodes[k], p, static_cast<u32>(std::strlen(p)))) {
          if (wad_node_index(&a, hit) >= n) __builtin_trap();
        }
      }
      // The index is checked for file nodes only, and with a file count of 0 any file node traps.
      if (nodes[k].kind == kWadKindFile && nodes[k].file_index() >= static_cast<u32>(a.header->file_count)) {
        __builtin_trap();
      }
    }
  }
  // Gives the block back, so the next input finds the arena at the same mark.
  mem_up_restore(&g_arena, mark);
  return 0;
}
