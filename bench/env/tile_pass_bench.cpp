// The small planet's tile pass, a frame of level 6's tile block (rows and
// columns of 0.15 rad, three groups, each group's model one flat-lit and
// one ramp-lit node), µs a frame, against handing the same instance
// records, built in advance, to batch_emit_instance_runs row by row (the
// submission floor of any tile pass). Both submit into the lit batch's
// bin for real. Counters: rows and tiles a frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/batches/material_emit.h"
#include "engine/batches/uber_kinds.h"
#include "engine/batches/lit_batch.h"
#include "engine/core/arena.h"
#include "engine/gfx/draw_lists.h"
#include "game/environments/scene163.h"

namespace {

// One zeroed model serves the whole bench: tile_bench_resolve ignores its key and returns this
// address for any of them. The groups thus get a non-null model without an asset being loaded.
alignas(16) const ModelAsset kTileBenchModel{};
const ModelAsset* tile_bench_resolve(u64) { return &kTileBenchModel; }

struct TileBench {
  u8* mark = nullptr;
  ElementSet set{};
  const ModelAsset* models[kElementCount163] = {};
  TileGroups tiles{};
  TileNodes nodes[kScene163TileGroups] = {};
  ModelDrawRecord records[kScene163TileGroups][2] = {};
  BatchMesh mesh{};
  DrawListSet lists{};
  u8 saved_registered = 0;
  bool ready = false;
  // The arena mark comes first, so the destructor's restore gives back whatever the set-up takes
  // from g_arena after it. If elemset_init fails, ready stays false and both benchmarks stop with
  // an error before they use the set.
  TileBench() {
    mark = mem_up_mark(&g_arena);
    gfx_command_arena_init();
    saved_registered = g_lit_batch_registered;
    g_lit_batch_registered = 1;
    lists.layer_count = kDrawListLayers;
    ready = elemset_init(&set, &kElementSet163, models, kElements163, kElementCount163, 0x1234u, 50.0f);
    set.previous_clock = set.clock;
    const u64 keys[3] = {1, 2, 3};
    // Groups 0 to 2 get one key each; the last two have a null list with a count of 0. The node
    // loop below fills the same three groups.
    const u64* lists_of[kScene163TileGroups] = {&keys[0], &keys[1], &keys[2], nullptr, nullptr};
    const u8 counts[kScene163TileGroups] = {1, 1, 1, 0, 0};
    scene163_tiles_resolve_with(&tiles, lists_of, counts, 0.15f, 0.15f, 0.0f, tile_bench_resolve);
    mesh.sphere[3] = 1.0f;
    for (u32 g = 0; g < 3; ++g) {
      for (u32 k = 0; k < 2; ++k) {
        ModelDrawRecord& r = records[g][k];
        // The records point at this object's own mesh, and the nodes below point at its records,
        // so a TileBench must stay where it was built: a copy would still refer to the first one.
        r.geometry = reinterpret_cast<u8*>(&mesh);
        r.kind = k == 0 ? 165 : 166;
        r.tag = 0xFF;
        r.world = math_mat34_identity();
        r.world2 = r.world;
      }
      nodes[g].groups[kNodes165] = &records[g][0];
      nodes[g].groups[kNodes166] = &records[g][1];
      nodes[g].counts[kNodes165] = 1;
      nodes[g].counts[kNodes166] = 1;
    }
  }
  // Puts back the global flag before the memory goes, so a later benchmark in the same process
  // finds the registration as it was.
  ~TileBench() {
    g_lit_batch_registered = saved_registered;
    gfx_command_arena_reset();
    mem_up_restore(&g_arena, mark);
  }
  static Mat34 parent() {
    Mat34 p = math_mat34_identity();
    // Steps along the diagonal: r = 0 writes x of row 0, r = 1 y of row 1, r = 2 z of row 2. The
    // parent is a uniform scale by 4 without translation.
    for (u32 r = 0; r < 3; ++r) (&p.r[r].x)[r] = 4.0f;
    return p;
  }
  // Restarts the command arena and empties the bins first; otherwise each iteration would add its
  // submissions to those of the one before.
  TilePassCounts frame() {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(&lists);
    return scene163_tiles_pass(set, tiles, nodes, parent(), ElementPassView{&lists, nullptr}, kScene163TileLayers);
  }
};

void BM_TilePass(benchmark::State& state) {
  TileBench b;
  if (!b.ready) {
    state.SkipWithError("no set");
    return;
  }
  TilePassCounts last{};
  for (auto _ : state) {
    last = b.frame();
    benchmark::DoNotOptimize(last);
  }
  state.counters["rows"] = static_cast<double>(last.rows);
  state.counters["tiles"] = static_cast<double>(last.tiles);
}

void BM_TileSubmit(benchmark::State& state) {
  TileBench b;
  TileGrid grid{};
  if (!b.ready || !scene163_tile_grid(b.set, b.tiles, b.set.clock, &grid)) {
    state.SkipWithError("no grid");
    return;
  }
  // The rows' records, built once.
  std::vector<std::vector<ModelRecordInstance>> rows;
  // Both grid bounds are inclusive: first_row 3 and last_row 5 give three rows.
  for (i32 row = grid.first_row; row <= grid.last_row; ++row) {
    std::vector<ModelRecordInstance>& r = rows.emplace_back();
    for (i32 col = grid.first_column; col <= grid.last_column; ++col) {
      ModelRecordInstance inst{};
      inst.pass_mask = 255;
      inst.current = scene163_tile_matrix(b.set, b.tiles, TileBench::parent(), row, col, b.set.clock);
      inst.previous = inst.current;
      r.push_back(inst);
    }
  }
  u64 tiles = 0;
  for (auto _ : state) {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(&b.lists);
    // Reset in each iteration, so the counter holds one frame's tiles and not the sum over the
    // run.
    tiles = 0;
    for (u32 i = 0; i < rows.size(); ++i) {
      // rows[i] was built for grid row first_row + i, so the same sum finds the group whose nodes
      // belong to it.
      const TileNodes& n = b.nodes[scene163_tile_group_of_row(grid.first_row + static_cast<i32>(i))];
      const u32 count = static_cast<u32>(rows[i].size());
      batch_emit_instance_runs(n.groups[kNodes165], 1, &b.lists.layers[6], 0xf7, rows[i].data(), count, 6);
      batch_emit_instance_runs(n.groups[kNodes166], 1, &b.lists.layers[7], 0xf7, rows[i].data(), count, 6);
      tiles += count;
    }
    benchmark::ClobberMemory();
  }
  state.counters["rows"] = static_cast<double>(rows.size());
  state.counters["tiles"] = static_cast<double>(tiles);
}

BENCHMARK(BM_TilePass)->Name("BM_TilePass163_vs_submit/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileSubmit)->Name("BM_TilePass163_vs_submit/floor")->Unit(benchmark::kMicrosecond);

}  // namespace
