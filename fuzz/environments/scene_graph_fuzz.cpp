// A background scene's clip as level data hands it over: u8 node count,
// u8 record count, u16 record bytes, then the record block and, after it,
// the curve clip. A clip that passes scene_graph_check_clip is built into a
// graph over a chain of that many nodes and updated at a few times both
// ways; a refused one leaves the graph at its rest pose. Either way no
// record is read outside its block and no node outside the table is
// written (the sanitizers watch).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "game/environments/scene_graph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const u32 nodes = data[0] % 64 + 1;
  const u32 records = data[1];
  u32 record_bytes = 0;
  std::memcpy(&record_bytes, data + 2, 2);
  if (record_bytes > size - 4) record_bytes = static_cast<u32>(size - 4);
  // Exact-size copies, so a read past either block is seen.
  std::vector<u8> block(data + 4, data + 4 + record_bytes);
  std::vector<u8> curves(data + 4 + record_bytes, data + size);
  if (curves.size() < 16) curves.resize(16, 0);
  std::vector<u16> parents(nodes);
  std::vector<Mat34> rest(nodes, math_mat34_identity());
  for (u32 i = 0; i < nodes; ++i) parents[i] = static_cast<u16>(i);
  const SceneClipSource clip{curves.data(), static_cast<u32>(curves.size()), block.data(), record_bytes, records,
                             nullptr, 0, 1.0f};
  const bool ok = scene_graph_check_clip(clip, nodes);
  u8* mark = mem_up_mark(&g_arena);
  SceneGraphSource source{};
  source.nodes = SceneNodeTable{nodes, parents.data(), rest.data()};
  source.clip = &clip;
  source.camera_node = static_cast<i32>(nodes) - 1;
  source.camera_target = -1;
  SceneDescription description{};
  SceneGraph g;
  if (scene_graph_create(&g, &description, source, 1, 1, nullptr)) {
    if ((g.clip != nullptr) != ok) std::abort();
    for (const f64 t : {0.0, 0.5, 0.01, 1.5, -0.25}) scene_graph_update(&g, 1.0f, false, false, t);
    scene_graph_release(&g);
  }
  mem_up_restore(&g_arena, mark);
  return 0;
}
