// The LED panels' frame step over the signs' 26 panels of 87 x 10 cells
// and the HUD's three (25,230 cells): springs on most panels, a leave
// drift on every fourth, a sparkle a frame on two. Ns per cell against
// memcpy of the cell blocks (the bound any pass over the cells meets) and
// against a per-cell form that recomputes its exponentials and reciprocals
// for every cell; and gathering the halo points of every panel against
// memcpy of as many 16-byte records. Goal: the step under 0.25 ms a frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/ui/led_pass.h"
#include "engine/ui/led_panel.h"

namespace {

// One static world holds 29 panels in two pools, their cells in a shared block pool, and the
// update, copy and gather benches all work on it. Before each timed step, rearm marks the panels
// live and adds sparkles; then the cells are advanced by the pool update, advanced by the per-cell
// form, or merely copied. Cell positions and velocities carry over between iterations and between
// benches, so a later bench starts from the state an earlier one left. Gathering reads the sign
// panels into one reused point buffer.
constexpr LedGridSize kLedBenchGrid = {87, 10};
constexpr u32 kLedBenchCells = 87 * 10;
constexpr u32 kLedBenchBlock = kLedBenchCells * sizeof(LedCell);
// The first set moves unlit cells and the second lit ones, as the choice in led_bench_naive shows.
constexpr LedMotion kLedBenchMotion = {
    {{7.0f / 60.0f, 0.5f, 0.8f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}, {1.0f / 6.0f, 0.5f, 0.8f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}},
    0};
const LedStyle kLedBenchStyle = {0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 10,
                                 {{0, 1, 2.0f, 0, 1, {1, 1, 1}, 0},
                                  {0, 0, 1.0f, 0, 1, {1, 1, 1}, 0},
                                  {0, 1, 1.3f, 0, 1, {1, 1, 1}, 0},
                                  {0, 0, 1.0f, 0, 1, {1, 1, 1}, 0}}};
const LedPanelDesc kLedBenchDesc = {0.1f, 256.0f, 10, &kLedBenchMotion, &kLedBenchStyle, nullptr};
constexpr LedLeavePattern kLedBenchLeave = {{0, -0.0111f, 0}, 1.0f / 60.0f, nullptr, {{-1, -1, nullptr}, {-1, -1, nullptr}, {-1, -1, nullptr}}};
// The drift step divides by the drag, so zero would break it.
static_assert(kLedBenchLeave.drag > 0.0f);
const LedSparkleField kLedBenchTwinkle = {1, 1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15, 30}};

struct alignas(16) LedBenchBlock {
  u8 b[kLedBenchBlock];
};

struct LedBenchWorld {
  std::vector<LedBenchBlock> memory;
  LedCellBlockPool blocks{};
  LedPanel sign_panels[26]{};
  LedHandleEntry sign_handles[26]{};
  LedPanel hud_panels[3]{};
  LedHandleEntry hud_handles[3]{};
  LedPanelPool signs{}, hud{};
  std::vector<u32> sign_h, hud_h;
  std::vector<LedCell> copy;
  std::vector<LedPoint> points;
  u32 frame = 0;

  static LedBenchWorld& get() {
    static LedBenchWorld w;
    return w;
  }
  LedBenchWorld() {
    // Sized once, before the block pool takes its address; growing the vector later would leave
    // the panels' cell pointers dangling.
    memory.resize(29);
    led_cell_blocks_init(&blocks, memory.data(), kLedBenchBlock, 29);
    led_panel_pool_init(&signs, &kLedBenchDesc, sign_panels, sign_handles, 26);
    led_panel_pool_init(&hud, &kLedBenchDesc, hud_panels, hud_handles, 3);
    for (u32 i = 0; i < 29; ++i) {
      LedPanelPool* pool = i < 26 ? &signs : &hud;
      const u32 h = led_panel_create(pool, &blocks, i, 1.0f, &kLedBenchGrid);
      LedPanel* p = led_panel_lookup(pool, h);
      // The transform must be set before the layout, which places the cells from it.
      p->transform.r[0].x = 4.0f;
      led_panel_layout_cells(p);
      // Lights cells 0, 3, 6 and so on, 290 of the 870.
      for (u32 c = 0; c < kLedBenchCells; c += 3) p->cells[c].colour = 0xFFFFFFFFu;
      // Pushes cells 0 to 0.06 off their laid-out places so the springs have a distance to close.
      for (u32 c = 0; c < kLedBenchCells; ++c) p->cells[c].x += 0.01f * static_cast<f32>(c % 7);
      // Picks panels 3, 7, 11, 15, 19, 23 and 27: six signs and one of the HUD's. Clearing hold
      // sends their cells down the drift path instead of the spring path.
      if (i % 4 == 3) {
        led_panel_set_drift(&kLedBenchLeave, h, pool, kLedBenchLeave.drag);
        for (u32 c = 0; c < kLedBenchCells; ++c) p->cells[c].hold = 0;
      }
      (i < 26 ? sign_h : hud_h).push_back(h);
    }
    copy.resize(29 * kLedBenchCells);
    points.resize(kLedBenchCells);
  }
  // Runs inside the timed loops of the update, the copy and the per-cell form alike, so its cost
  // is part of all three figures.
  void rearm() {
    for (u32 i = 0; i < signs.live; ++i) signs.panels[i].keep_alive = 1;
    for (u32 i = 0; i < hud.live; ++i) hud.panels[i].keep_alive = 1;
    ++frame;
    led_panel_sparkle(frame, sign_h[0], &signs, &kLedBenchTwinkle, 20, nullptr);
    led_panel_sparkle(frame, hud_h[0], &hud, &kLedBenchTwinkle, 20, nullptr);
  }
};

void BM_LedUpdate(benchmark::State& state) {
  LedBenchWorld& w = LedBenchWorld::get();
  for (auto _ : state) {
    w.rearm();
    led_panel_pool_update(&w.signs);
    led_panel_pool_update(&w.hud);
    benchmark::ClobberMemory();
  }
  // The count is multiplied by the iterations, divided by the time and inverted, giving time per
  // cell. For 25,230 cells, a 0.25 ms step is about 9.9 ns each.
  state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(29 * kLedBenchCells),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_LedCellsMemcpy(benchmark::State& state) {
  LedBenchWorld& w = LedBenchWorld::get();
  for (auto _ : state) {
    w.rearm();
    for (u32 i = 0; i < 29; ++i) {
      const LedPanel& p = i < 26 ? w.signs.panels[i] : w.hud.panels[i - 26];
      std::memcpy(w.copy.data() + i * kLedBenchCells, p.cells, kLedBenchBlock);
    }
    benchmark::DoNotOptimize(w.copy.data());
    benchmark::ClobberMemory();
  }
}

// The same spring and drift step with every constant made again per cell.
void led_bench_naive(LedPanel& p, const LedMotion& m) {
  const u32 columns = p.grid->columns, rows = p.grid->rows;
  for (u32 r = 0; r < rows; ++r) {
    for (u32 c = 0; c < columns; ++c) {
      LedCell& cell = p.cells[r * columns + c];
      if (cell.life == 0) continue;
      // Maps columns 0, 43 and 86 to -1, 0 and 1; v below runs from 1 on the top row to -1 on the
      // last. Both divisions need a grid of at least two columns and two rows.
      const f32 u = -1.0f + 2.0f * static_cast<f32>(c) / static_cast<f32>(columns - 1);
      const f32 v = 1.0f - 2.0f * static_cast<f32>(r) / static_cast<f32>(rows - 1);
      const Vec4 rest = math_mat34_transform_point(p.transform, Vec4{u, v, 0, 1});
      const bool lit = led_colour_lit(cell.colour, 10);
      const LedMotionSet& s = m.sets[lit ? 1 : 0];
      const f32 e_set = std::exp(-s.k);
      const f32 gv = 1.0f + v * v * (s.g2 - 1.0f);
      // Scales stiffness by place: 1 at the centre, g1 at the middle of the sides, g2 at the
      // middle of the top and bottom, and g1 * g2 in the corners.
      const f32 l = gv + u * u * gv * (s.g1 - 1.0f);
      const f32 drag = p.drift.w, big_e = std::exp(-drag), free = (1.0f - big_e) / drag;
      f32* pos = &cell.x;
      f32* vel = &cell.vx;
      const f32 rst[3] = {rest.x, rest.y, rest.z};
      const f32 drift[3] = {p.drift.x, p.drift.y, p.drift.z};
      if (cell.hold != 0) {
        // The decay equals exp(-k) where l is 1 and needs no further exponential elsewhere: l of
        // 0.5 gives 0.75 * e_set.
        const f32 omega = s.k * l, e = (1.0f - (1.0f - l) * (1.0f - l)) * e_set;
        for (u32 a = 0; a < 3; ++a) {
          const f32 d = pos[a] - rst[a];
          // One frame of a critically damped spring. With k of 1/6, l of 1, a distance of 1 and no
          // speed, the distance becomes about 0.988 and the speed about -0.024.
          const f32 w1 = (vel[a] + omega * d) * e;
          const f32 d1 = d * e + w1;
          vel[a] = w1 - omega * d1;
          pos[a] = rst[a] + d1;
        }
      } else {
        for (u32 a = 0; a < 3; ++a) {
          // The position step needs the speed from before this frame, so it is kept before vel is
          // overwritten. The speed tends towards drift / drag.
          const f32 old = vel[a];
          vel[a] = old * big_e + (1.0f - big_e) * drift[a] / drag;
          pos[a] += old * free + (1.0f - free) * drift[a] / drag;
        }
      }
    }
  }
}

void BM_LedUpdateNaive(benchmark::State& state) {
  LedBenchWorld& w = LedBenchWorld::get();
  for (auto _ : state) {
    w.rearm();
    for (u32 i = 0; i < w.signs.live; ++i) led_bench_naive(w.signs.panels[i], kLedBenchMotion);
    for (u32 i = 0; i < w.hud.live; ++i) led_bench_naive(w.hud.panels[i], kLedBenchMotion);
    benchmark::ClobberMemory();
  }
}

void BM_LedGather(benchmark::State& state) {
  LedBenchWorld& w = LedBenchWorld::get();
  u64 n = 0;
  for (auto _ : state) {
    // Each panel overwrites the same buffer, which has room for one point per cell of a single
    // panel.
    for (u32 i = 0; i < w.signs.live; ++i) n += led_gather_cells(w.signs.panels[i], kLedBenchDesc, 2, w.points.data());
    benchmark::DoNotOptimize(w.points.data());
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(n) / static_cast<double>(state.iterations());
}

void BM_LedPointsMemcpy(benchmark::State& state) {
  LedBenchWorld& w = LedBenchWorld::get();
  std::vector<LedPoint> from(kLedBenchCells);
  for (auto _ : state) {
    for (u32 i = 0; i < w.signs.live; ++i) {
      // Copies 290 records a panel, matching the third of the cells lit at setup.
      std::memcpy(w.points.data(), from.data(), u64{kLedBenchCells} / 3 * sizeof(LedPoint));
      benchmark::DoNotOptimize(w.points.data());
    }
    benchmark::ClobberMemory();
  }
}

}  // namespace

// The update is registered twice under different names so that each comparison, with the copy and
// with the per-cell form, has its own partner.
BENCHMARK(BM_LedUpdate)->Name("LedUpdateVsMemcpy/ours");
BENCHMARK(BM_LedCellsMemcpy)->Name("LedUpdateVsMemcpy/floor");
BENCHMARK(BM_LedUpdate)->Name("LedUpdateVsPerCell/ours");
BENCHMARK(BM_LedUpdateNaive)->Name("LedUpdateVsPerCell/ablation");
BENCHMARK(BM_LedGather)->Name("LedGather/ours");
BENCHMARK(BM_LedPointsMemcpy)->Name("LedGather/floor");
