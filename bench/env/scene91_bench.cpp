// One frame of level scene type 91 (its update and draw) on a scene the
// size of level 8's (40 nodes in a binary tree, three animated by a clip
// stretched over a 120 s song) in environment 1 (the sky object, the shell
// and the stream), against the floor of the graph's own update at the
// same scene times. Counters: µs per frame of each and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/core/arena.h"
#include "engine/gfx/draw_lists.h"
#include "engine/render/items.h"
#include "game/environments/dyngeo.h"
#include "game/environments/scene91.h"
#include "game/environments/scene_host.h"

namespace {

using S91Clock = std::chrono::steady_clock;
constexpr u32 kS91BenchNodes = 40;

// Low byte first, so the tables have the same layout whatever the host's byte order.
void s91_bench_u16(std::vector<u8>* b, u16 v) {
  b->push_back(static_cast<u8>(v));
  b->push_back(static_cast<u8>(v >> 8));
}
// Appends the float's bit pattern through memcpy, which avoids an aliasing cast. The bytes go out
// in the host's order, so they match the 16-bit writer on a little-endian machine.
void s91_bench_f32(std::vector<u8>* b, f32 v) {
  u8 w[4];
  std::memcpy(w, &v, 4);
  b->insert(b->end(), w, w + 4);
}
f32 s91_bench_song() { return 120.0f; }

// Times two batches by hand in each pass, since one benchmark loop reports a single time: the
// whole scene's update and draw, then the bare graph update. The counters carry the result; the
// framework's own time covers both batches and the clearing after them.
void BM_Scene91FrameBesideGraphUpdate(benchmark::State& state) {
  renderbench::RenderWorld world{16.0f / 9.0f};
  u8* const mark = mem_up_mark(&g_arena);
  DrawListSet* lists = &gfx_get_draw_lists()->set;
  lists->layer_count = kDrawListLayers;
  gfx_layer_bins_clear(lists);
  gfx_command_arena_begin(0);
  env_dyngeo_register();
  atmo_presets_acquire();
  // The host table is global, so it is kept here and put back after the scene has left.
  const SceneHostOps host = g_scene_host;
  g_scene_host = SceneHostOps{};
  g_scene_host.song_length = s91_bench_song;
  // The scene: a binary tree; nodes 1, 5 and 9 written by one curve each.
  std::vector<u16> parents(kS91BenchNodes);
  std::vector<Mat34> rest(kS91BenchNodes);
  for (u32 i = 0; i < kS91BenchNodes; ++i) {
    // Parents are stored one above their index, with 0 for the root: nodes 3 and 4 both get 2,
    // which is node 1.
    parents[i] = static_cast<u16>(i == 0 ? 0 : (i + 1) / 2);
    rest[i] = math_mat34_from_translation(Vec4{i == 0 ? 0.0f : 4.0f, i == 0 ? -20.0f : 1.5f, i == 0 ? 120.0f : 4.0f, 1.0f});
  }
  std::vector<u8> curves(14, 0), records;
  curves[10] = 1;
  s91_bench_u16(&curves, static_cast<u16>(2u | 1u << 13));
  // The header so far is 16 bytes; these three words bring it to 22, and the padding puts the
  // floats at offset 24.
  for (u32 i = 0; i < 3; ++i) s91_bench_u16(&curves, 1u << 4);
  while (curves.size() % 4 != 0) curves.push_back(0);
  for (u32 i = 0; i < 3; ++i) {
    for (const f32 v : {0.0f, 0.0f, 8.0f, 3.0f}) s91_bench_f32(&curves, v);
  }
  const u32 channels[3] = {4, 7, 6};  // rotateY, translateY, translateX
  const u16 nodes[3] = {1, 5, 9};
  for (u32 k = 0; k < 3; ++k) {
    // Two bits a channel: channel 4 gives 2 << 8 = 0x200, channel 7 gives 0x8000. Each record is
    // 10 bytes, padded to 12.
    const u32 codes = 2u << (2 * channels[k]);
    for (u32 b = 0; b < 4; ++b) records.push_back(static_cast<u8>(codes >> (8 * b)));
    records.push_back(0);
    records.push_back(0);
    s91_bench_u16(&records, nodes[k]);
    s91_bench_u16(&records, static_cast<u16>(k));
    while (records.size() % 4 != 0) records.push_back(0);
  }
  // The pointers are taken only once both vectors have stopped growing, as a later push_back could
  // move their storage.
  const SceneClipSource clip{curves.data(), static_cast<u32>(curves.size()), records.data(),
                             static_cast<u32>(records.size()), 3, nullptr, 0, 8.0f};
  auto* s = static_cast<Scene91*>(scene91_create(0));
  s->env = 1;
  s->environment = &kScene91EnvironmentTable[1];
  s->has_sky_object = 1;
  scene91_enter(s, 0.0f, 120.0f);
  auto* g = static_cast<Scene91Graph*>(mem_up_take(&g_arena, sizeof(Scene91Graph), 16));
  std::memset(static_cast<void*>(g), 0, sizeof(*g));
  g->description = *s->environment->description;
  g->source.nodes = SceneNodeTable{kS91BenchNodes, parents.data(), rest.data()};
  g->source.clip = &clip;
  g->source.camera_node = 20;
  g->source.camera_target = 0;
  // A second graph from the same description and source, so the floor's updates leave the scene's
  // graph alone.
  SceneGraph floor_graph{};
  if (!scene_graph_create(&g->graph, &g->description, g->source, 1, 3, nullptr) ||
      !scene_graph_create(&floor_graph, &g->description, g->source, 1, 3, nullptr)) {
    state.SkipWithError("no graph");
  } else {
    s->graph = g;
    g_scene_clock = 0.0f;
    scene91_start(s);
    S91Clock::duration ours{}, floor{};
    u64 frames = 0;
    f32 c = 0.0f;
    for (auto _ : state) {
      const auto t0 = S91Clock::now();
      for (u32 i = 0; i < 16; ++i) {
        // The clock wraps to 0 before it would pass 119 s, so it stays inside the 120 s song.
        c = c + 1.0f / 60.0f > 119.0f ? 0.0f : c + 1.0f / 60.0f;
        g_scene_clock = c;
        scene91_update(s);
        scene91_draw(s);
      }
      const auto t1 = S91Clock::now();
      // Carries on from where the scene's batch stopped: the first pass draws frames 1 to 16 and
      // updates the floor for 17 to 32, the times the scene takes next.
      f32 f = c;
      for (u32 i = 0; i < 16; ++i) {
        f = f + 1.0f / 60.0f > 119.0f ? 0.0f : f + 1.0f / 60.0f;
        scene_graph_update(&floor_graph, 1.0f, false, false, scene91_scene_time(f, 120.0f, 8.0f));
      }
      const auto t2 = S91Clock::now();
      ours += t1 - t0;
      floor += t2 - t1;
      frames += 16;
      // Sixteen frames of draws have piled up in the lists; they are emptied after t2, outside
      // both sums.
      gfx_layer_bins_clear(lists);
      gfx_command_arena_begin(0);
    }
    // Both batches run 16 frames a pass, so one divisor serves both.
    const double n = static_cast<double>(frames);
    const double us = std::chrono::duration<double, std::micro>(ours).count() / n;
    const double fu = std::chrono::duration<double, std::micro>(floor).count() / n;
    state.counters["frame_us"] = us;
    state.counters["graph_update_us"] = fu;
    state.counters["frame_over_update"] = fu > 0 ? us / fu : 0;
    scene_graph_release(&floor_graph);
  }
  // The scene leaves while its graph's arena memory and the bench's host are still in place; the
  // arena is given back last.
  scene91_leave(s);
  g_scene_host = host;
  atmo_presets_release();
  gfx_layer_bins_clear(lists);
  gfx_command_arena_begin(0);
  env_dyngeo_forget();
  mem_up_restore(&g_arena, mark);
}
BENCHMARK(BM_Scene91FrameBesideGraphUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
