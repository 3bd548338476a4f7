// Light-point flares: one flare's discs (the halo and both passes' sixteen
// ghosts: projection, sizes, hue-to-colour, and the seventeen 14-vertex
// fans written) against the star shells' flare writer drawing seventeen
// flares (two crossed quads of 12 vertices each), the geometry writer of
// the same layer's points. No hot path (one flare a frame); the ratio says
// the discs cost what the shells' own flares cost.
// Counter: vertices written.
#include <benchmark/benchmark.h>

#include "engine/gfx/camera.h"
#include "game/environments/flares.h"
#include "game/environments/star_shells.h"

namespace {

RenderCamera bench_camera() {
  RenderCamera c{};
  const ProjectionParams pp{1.0f, 16.0f / 9.0f, 0.5f, 2000.0f, 0, 0, 1, 1, 1, 0, 0};
  gfx_camera_set(math_mat34_identity(), &c, pp);
  return c;
}

void BM_FlareDiscs(benchmark::State& state) {
  const RenderCamera camera = bench_camera();
  const FlareRequest r{40.0f, 25.0f, 300.0f, 0.8f, &kFlareStyle, kFlareGhostTable, kFlareGhosts};
  ScreenColourVertex fans[17][kFlareDiscVertices];
  u64 vertices = 0;
  for (auto _ : state) {
    FlareDisc discs[kFlareGhosts + 1];
    u32 n = scene_flare_halo_disc(r, camera, &discs[0]) ? 1u : 0u;
    n += scene_flare_ghost_discs(r, camera, 0, discs + n);
    n += scene_flare_ghost_discs(r, camera, 1, discs + n);
    for (u32 k = 0; k < n; ++k) {
      const FlareDisc& d = discs[k];
      scene_disc_fan(fans[k], d.colour, d.x, d.y, d.rx, d.ry, d.u, d.v, d.ru, d.rv);
    }
    benchmark::DoNotOptimize(fans);
    vertices += n * kFlareDiscVertices;
  }
  state.counters["vertices"] = benchmark::Counter(static_cast<double>(vertices), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FlareDiscs)->Name("BM_FlareDiscs_vs_shell_flares/ours");

void BM_ShellFlares(benchmark::State& state) {
  const RenderCamera camera = bench_camera();
  const FlareFrame f = env_flare_frame(&camera);
  FlareVertex out[17][12];
  u64 vertices = 0;
  for (auto _ : state) {
    u32 n = 0;
    for (u32 k = 0; k < 17; ++k) {
      n += env_flare_write(Vec4{40.0f + static_cast<f32>(k), 25.0f, 300.0f, 1.0f}, 6.0f, 0xff8080ffu, f, out[k]);
    }
    benchmark::DoNotOptimize(out);
    vertices += n;
  }
  state.counters["vertices"] = benchmark::Counter(static_cast<double>(vertices), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ShellFlares)->Name("BM_FlareDiscs_vs_shell_flares/floor");

}  // namespace
