// Ray casts over a height-field grid mesh of 100,352 polygons (32 x 32
// cells of 7 x 7 quads): the grid walk (ours) beside brute force over the
// same polygons in one list (the ablation: the grid undone). Rays per second, and the polygons each
// side tests per ray (counter "polygons/ray"; ns per polygon tested follows
// from the two).
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/anim/collision.h"
#include "engine/core/arena.h"
#include "tools/database/adb_collision.h"

namespace {

// Both meshes are built from one height grid and sit in g_arena; a pointer stays null when the
// arena had no room. origins[i] belongs with directions[i].
struct CollBenchData {
  CollMesh* grid = nullptr;
  CollMesh* brute = nullptr;
  std::vector<Vec4> origins;
  std::vector<Vec4> directions;
};

// Calls make twice: at offset 0 just to learn the size, then at the offset of the place obtained,
// so the size must not depend on the offset. On null, span is left untouched.
CollMesh* coll_bench_place(const std::function<adbw::CollBytes(u32)>& make, ArenaSpan* span) {
  const size_t size = make(0).size();
  u8* p = static_cast<u8*>(mem_up_try(&g_arena, size, 16));
  if (p == nullptr) return nullptr;
  const adbw::CollBytes b = make(arena_offset_of(p));
  std::memcpy(p, b.data(), b.size());
  *span = arena_span_of(p, size);
  return reinterpret_cast<CollMesh*>(p);
}

// Built on the first call and kept, so both benchmarks cast the same 1024 rays.
const CollBenchData& coll_bench_data() {
  static CollBenchData d = [] {
    CollBenchData out;
    const adbw::CollGridMesh g = adbw::collision_height_grid(32, 1.0f, 7, 3.0f, 11);
    ArenaSpan span{};
    out.grid = coll_bench_place([&](u32 a) { return adbw::collision_grid_mesh(g, a); }, &span);
    if (out.grid != nullptr) coll_mesh_check(out.grid, span);
    const adbw::CollPolygonMesh all = adbw::collision_grid_polygons(g);
    out.brute = coll_bench_place([&](u32 a) { return adbw::collision_polygon_mesh(all, a); }, &span);
    if (out.brute != nullptr) coll_mesh_check(out.brute, span);
    u32 s = 99;
    auto next = [&] {
      // The fixed seed repeats the same rays in each process. The top 24 bits over 2^24 give a
      // value from 0 up to but not including 1, exact in a float.
      s = s * 1664525u + 1013904223u;
      return static_cast<f32>(s >> 8) / 16777216.0f;
    };
    for (u32 i = 0; i < 1024; ++i) {
      out.origins.push_back(Vec4{next() * 32, 4 + next() * 4, next() * 32, 100});
      // y lies between about -1.3 and -0.3, so each ray points down and its length is never zero
      // when normalized.
      Vec4 dir{next() * 2 - 1, -0.3f - next(), next() * 2 - 1, 0};
      math_vec3_normalize(&dir, dir);
      out.directions.push_back(dir);
    }
    return out;
  }();
  return d;
}

void coll_bench_cast(benchmark::State& state, bool grid) {
  const CollBenchData& d = coll_bench_data();
  const CollMesh* m = grid ? d.grid : d.brute;
  if (m == nullptr || m->check != kCollPassed) {
    state.SkipWithError("no room for the mesh");
    return;
  }
  // The walk counts are global; clearing them keeps an earlier run's polygons out of this run's
  // average.
  g_coll_walk = CollWalkCounts{};
  size_t i = 0;
  for (auto _ : state) {
    // Reloaded from w (100) for each ray, since the cast gets a pointer to t.
    f32 t = d.origins[i].w;
    Vec4 n{};
    benchmark::DoNotOptimize(coll_ray_mesh(m, d.origins[i], d.directions[i], &t, &n));
    // Wraps 1023 to 0; the mask relies on 1024 being a power of two.
    i = (i + 1) & 1023;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["rays/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["polygons/ray"] =
      static_cast<double>(g_coll_walk.polygons) / static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());
}

void BM_CollGridCast(benchmark::State& state) { coll_bench_cast(state, true); }
void BM_CollBruteCast(benchmark::State& state) { coll_bench_cast(state, false); }
BENCHMARK(BM_CollGridCast)->Name("BM_CollRayCast/ours");
BENCHMARK(BM_CollBruteCast)->Name("BM_CollRayCast/ablation");

}  // namespace
