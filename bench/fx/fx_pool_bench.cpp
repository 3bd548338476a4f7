// Effect pools: fx_pool_draw of 32 live instances of a composite with
// thirteen members (five origin units, two clouds left out, five trail
// units and the final unit), four shells with trails, a light, against the
// bare packet opens and submits the same draw makes (the same definitions,
// counts and point counts, nothing computed): the floor of any pool draw.
// Counter: microseconds per frame. Goal: under 300 us; the ratio to the
// floor is the pool's own work (flights, trail points, seeds, the light).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/core/arena.h"
#include "engine/fx/fx_composite.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_packets.h"
#include "tests/engine/fx/fx_test_presets.h"
#include "engine/fx/fx_pools.h"
#include "engine/gfx/draw_lists.h"
#include "engine/render/render.h"
#include "engine/render/volumes.h"

namespace {

constexpr u32 kFxPoolBenchInstances = 32;

EmitterDef fx_pool_bench_member(f32 life) {
  EmitterDef d = fxtest_items;
  emit_def_set_f32(&d, kEmitLife, life);
  emit_def_set_f32(&d, kEmitLife + 4, life);
  emit_def_compile(&d);
  return d;
}

struct FxPoolBenchWorld {
  renderbench::RenderWorld world;
  std::unique_ptr<CompositeEffectDef> c = std::make_unique<CompositeEffectDef>();
  FxShellDescriptor<4> shells{};
  EffectPool pool{};
  UpwardScope scope;
  u64 origin_packets = 0;
  u64 trail_packets = 0;
  u32 trail_points = 0;
  Vec4 points[32]{};

  FxPoolBenchWorld() {
    fx_list_register();
    fxtest_presets_init();
    CompositeEffectDef& k = *c;
    k.draw_age_limit = 10.0f;
    for (u32 i = 0; i < kFxOriginUnits; ++i) {
      k.origin_units[i] = FxTimedUnit{0.1f * static_cast<f32>(i), 1.0f, {}, fx_pool_bench_member(0.5f), 0.0f, {}};
      k.trail_units[i] = FxTimedUnit{0.0f, 1.0f, {}, fx_pool_bench_member(0.3f), 0.0f, {}};
    }
    k.final_def = fx_pool_bench_member(0.2f);
    k.final_start = 0.3f;
    k.light_duration = 1.5f;
    k.light_attack = 0.3f;
    k.light_peak = 2.0f;
    k.light_far = 4.0f;
    k.light_colour[0] = k.light_colour[1] = k.light_colour[2] = 1.0f;
    k.shell_life_min = 1.5f;
    k.shell_life_max = 2.0f;
    k.shell_speed_min = 3.0f;
    k.shell_speed_max = 6.0f;
    k.shell_spin_min = 1.0f;
    k.shell_spin_max = 2.0f;
    k.shell_spread = 0.4f;
    k.shell_gravity[1] = -2.0f;
    k.trail_interval = 0.05f;
    k.trail_chance = 1.0f;
    k.shell_life_scale = 0.5f;
    fx_composite_compile(&k);
    shells.count = 4;
    for (u32 i = 0; i < 4; ++i) shells.directions[i] = Vec4{i == 0 ? 1.0f : 0.0f, 1.0f, i == 2 ? 1.0f : 0.0f, 0.0f};
    fx_pool_init(reinterpret_cast<const u8*>(&shells), kFxPoolBenchInstances, &pool, c.get(), 5);
    for (u32 i = 0; i < kFxPoolBenchInstances; ++i) {
      const f32 age = 0.3f + 0.02f * static_cast<f32>(i);
      fx_pool_spawn_at(&pool, math_mat34_from_translation(Vec4{static_cast<f32>(i % 8), 0.0f, 10.0f, 1.0f}), age,
                       age - 0.016f, 1000u + i);
    }
    // What one draw opens: origin and trail packets, the points per trail.
    fx_pool_draw_log_clear();
    frame_begin();
    fx_pool_draw(&pool, nullptr);
    for (u32 i = 0; i < std::min(g_fx_pool_draw_log.count, kFxPoolDrawLog); ++i) {
      const FxPoolDrawRecord& r = g_fx_pool_draw_log.recent[i];
      if (r.kind == kFxDrawTrail) trail_points = std::max(trail_points, r.points);
    }
    // The packets by kind, without the log's cap: the draw's packet count
    // less the origin units inside their windows.
    u64 origins = 0;
    const FxPoolCounts before = g_fx_pool_counts;
    frame_begin();
    fx_pool_draw(&pool, nullptr);
    for (u32 i = 0; i < pool.live; ++i) {
      const EffectSlotHead* s = fx_pool_slot_at(&pool, i);
      for (const FxTimedUnit& u : k.origin_units) {
        const f32 d = s->age - u.start;
        origins += (d > 0.0f && d <= emit_def_max_life(&u.def) + u.span) ? 1u : 0u;
      }
    }
    origin_packets = origins;
    trail_packets = (g_fx_pool_counts.packets - before.packets) - origins;
    trail_points = std::min<u32>(std::max<u32>(trail_points, 2u), 32u);
    for (u32 i = 0; i < trail_points; ++i) points[i] = Vec4{0.0f, 0.1f * static_cast<f32>(i), 10.0f, 0.0f};
  }
  void frame_begin() {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    g_light_submissions.point_count = 0;
  }
  void bare_submits() {
    DrawListLayer* main = rend_layer(kFxPoolLayerMain);
    const Mat34 at = math_mat34_from_translation(Vec4{1.0f, 0.0f, 10.0f, 1.0f});
    for (u64 i = 0; i < origin_packets; ++i) {
      EmitPacketNode* p = emit_packet_begin(at, &c->origin_units[0].def, static_cast<u32>(i), 0.5);
      if (p != nullptr) emit_packet_submit(p, main);
    }
    for (u64 i = 0; i < trail_packets; ++i) {
      EmitPacketNode* p = emit_packet_begin_xform(&c->trail_units[0].def, static_cast<u32>(i), points,
                                                  static_cast<u8>(trail_points), 0.05f, 0.5, 0.5,
                                                  math_mat34_identity(), Vec4{0, 0, 10, 2});
      if (p != nullptr) emit_packet_submit(p, main);
    }
  }
};

void fx_pool_bench_per_frame(benchmark::State& state) {
  state.counters["us_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1e6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FxPoolDraw(benchmark::State& state) {
  FxPoolBenchWorld w;
  for (auto _ : state) {
    w.frame_begin();
    fx_pool_draw(&w.pool, nullptr);
    benchmark::ClobberMemory();
  }
  fx_pool_bench_per_frame(state);
  state.counters["packets"] = static_cast<double>(w.origin_packets + w.trail_packets);
}
BENCHMARK(BM_FxPoolDraw)->Name("BM_FxPoolDraw_vs_bare_submits/ours");

void BM_FxPoolBareSubmits(benchmark::State& state) {
  FxPoolBenchWorld w;
  for (auto _ : state) {
    w.frame_begin();
    w.bare_submits();
    benchmark::ClobberMemory();
  }
  fx_pool_bench_per_frame(state);
  state.counters["packets"] = static_cast<double>(w.origin_packets + w.trail_packets);
}
BENCHMARK(BM_FxPoolBareSubmits)->Name("BM_FxPoolDraw_vs_bare_submits/floor");

}  // namespace
