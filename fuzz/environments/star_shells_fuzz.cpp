// A point-shell definition as level data hands it over: 144 bytes, then a
// seed word. A definition that passes env_shell_check is set up and
// generated (with the seed, or at a later call for a zero seed) without
// reading or writing outside the shell's cell table and point array:
// every cell row rises, the last closes at the points stored, and every
// stored point's multiplier names one of the six.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/arena.h"
#include "game/environments/star_shells.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(PointShellDef)) return 0;
  PointShellDef def;
  std::memcpy(&def, data, sizeof(def));
  u32 seed = 0;
  if (size >= sizeof(def) + 4) std::memcpy(&seed, data + sizeof(def), 4);
  if (env_shell_check(def) != kShellCheckPassed) return 0;
  u8* mark = mem_up_mark(&g_arena);
  PointShell shell;
  if (env_shell_init(&shell, seed, &def)) {
    if (shell.generated == 0) env_shell_generate(&shell);
    for (u32 b = 0; b < kShellBuckets; ++b) {
      for (u32 c = 0; c < shell.cell_count; ++c) {
        if (shell.cells[c * kShellBuckets + b] > shell.cells[(c + 1) * kShellBuckets + b]) std::abort();
      }
    }
    if (shell.cells[shell.cell_count * kShellBuckets + kShellBuckets - 1] != shell.generated) std::abort();
    for (u32 i = 0; i < shell.generated; ++i) {
      if (shell.points[i].multiplier >= kShellMultipliers) std::abort();
    }
  }
  mem_up_restore(&g_arena, mark);
  return 0;
}
