// The billboard fields of a planet-city scene resource as level data hands
// them over, with the atlas texture's size: u32 word A, u32 word B, f32
// aspect factor, u8 columns, u8 rows, u16 texture width, u16 texture
// height, then a seed word. Set up and generated (with the seed, or at a
// later call for a zero seed), the shell reads and writes only its cell
// table and billboard array: every cell row rises, the last closes at the
// billboards stored, and every corner word lies on the atlas grid inside
// 0..0x7fff.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/gfx/slots.h"
#include "game/environments/billboard_shell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 18) return 0;
  BillboardAtlas atlas{};
  std::memcpy(&atlas.a, data, 4);
  std::memcpy(&atlas.b, data + 4, 4);
  std::memcpy(&atlas.aspect, data + 8, 4);
  atlas.nx = data[12];
  atlas.ny = data[13];
  static TextureEntry texture{};
  std::memcpy(&texture.sampler.width, data + 14, 2);
  std::memcpy(&texture.sampler.height, data + 16, 2);
  u32 seed = 0;
  if (size >= 22) std::memcpy(&seed, data + 18, 4);
  const u32 slot = atlas.b & 0x7FF;
  TextureEntry* kept = slot < kTextureSlots ? g_texture_slots.slots[slot].entry : nullptr;
  if (slot < kTextureSlots) g_texture_slots.slots[slot].entry = &texture;
  u8* mark = mem_up_mark(&g_arena);
  BillboardShell shell;
  if (env_billboard_init(&shell, seed, &atlas)) {
    if (shell.generated == 0) env_billboard_generate(&shell);
    for (u32 c = 0; c < shell.cell_count; ++c) {
      if (shell.cells[c] > shell.cells[c + 1]) std::abort();
    }
    if (shell.cells[shell.cell_count] != shell.generated) std::abort();
    for (u32 i = 0; i < shell.generated; ++i) {
      for (const u32 w : {shell.billboards[i].corner0, shell.billboards[i].corner1}) {
        if ((w & 0xFFFF) > 0x7fff || (w >> 16) > 0x7fff) std::abort();
        if ((w & 0xFFFF) % shell.tile_width_step != 0 || (w >> 16) % shell.tile_height_step != 0) std::abort();
      }
    }
  }
  mem_up_restore(&g_arena, mark);
  if (slot < kTextureSlots) g_texture_slots.slots[slot].entry = kept;
  return 0;
}
