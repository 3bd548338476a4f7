// Downloaded leaderboard rows from the fuzzer (boards_replay.h says what
// an input holds and what must stay true).
#include <cstdint>
#include <cstdlib>

#include "engine/core/arena.h"
#include "fuzz/boards/boards_replay.h"
#include "game/progress/boards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryArena arena = {};
  static bool ready = mem_arena_create(&arena, 4u << 20) && board_init_in(&arena);
  if (!ready) abort();
  if (!boards_replay(data, size)) abort();
  return 0;
}
