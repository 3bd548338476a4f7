#pragma once
// The loaded world a benchmark fixture builds: the mounted archive, the
// level database, the streaming state and the arena blocks they sit in.
// All of it lives in the engine's globals, so a process holds one world at
// a time. Fixtures of one program take turns through `bench_world<T>()`: a
// fixture whose world another fixture replaced is destroyed and built again,
// on the arena as it stood before the first world was built, so the
// benchmarks run in any order (random interleaving, repetitions, filters).
#include <optional>

#include "engine/core/arena.h"

namespace zvbench {

struct WorldClaim {
  const void* owner = nullptr;
  void (*release)() = nullptr;
  u8* up = nullptr;
  u8* down = nullptr;
  bool marked = false;
};

inline WorldClaim& world_claim() {
  static WorldClaim claim;
  return claim;
}

// The fixture T (default-constructed: it mounts and loads what it needs),
// built afresh when another fixture held the world since its last use.
template <class T>
T& bench_world() {
  static std::optional<T> fixture;
  WorldClaim& c = world_claim();
  if (c.owner != &fixture || !fixture) {
    if (c.release != nullptr) c.release();
    if (!c.marked) {
      c.up = mem_up_mark(&g_arena);
      c.down = mem_scratch_mark(&g_arena);
      c.marked = true;
    } else {
      mem_up_restore(&g_arena, c.up);
      mem_scratch_restore(&g_arena, c.down);
    }
    fixture.emplace();
    c.owner = &fixture;
    c.release = [] { fixture.reset(); };
  }
  return *fixture;
}

}  // namespace zvbench
