// Level mode 3 on a 2,240-step chart of bursts, held and sweeping runs,
// fire events and ring runs: the whole begin (ms), its shot-depth pass
// (ours) beside a plain loop of slab tests of every shot against every
// limb's two boxes in frames posed beforehand (the floor), the body's shot
// at each fire's time through the field pick over the generated collision
// model (ours) beside the slab test of the body's box alone (the ablation:
// the model's pick switched off),
// and one frame's update plus draw (µs; the goal is under 0.1 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/anim/collision.h"
#include "engine/core/arena.h"
#include "engine/render/items.h"
#include "game/content/chart.h"
#include "game/common/field_view.h"
#include "game/content/chart_word.h"
#include "game/modes/kind3_assets.h"
#include "game/modes/kind3_mode.h"
#include "game/play/play_view.h"
#include "game/ship/ship_flights.h"
#include "game/ship/ship_host.h"
#include "tools/content/kind3_models.h"
#include "tools/database/adb_collision.h"

namespace {

constexpr u32 kK3BenchSteps = 2240;

struct K3BenchWorld {
  std::vector<u32> words;
  PlayChart chart{};
  std::vector<ShipFlight> flights;
  FlightTable table{};
  u32 hits = 0;
};
K3BenchWorld g_k3b;

u32 k3b_word(u32 lanes0, u32 row0, u32 lanes1, u32 row1, u32 type_lane, u32 type_kind) {
  return chart_word_of(lanes0, row0, lanes1, row1, type_lane, type_kind);
}

void k3b_setup() {
  static bool done = false;
  if (done) return;
  done = true;
  g_play_field_view.lanes = 5;
  g_play_field_view.behind = 10.0f;
  g_play_field_view.ahead = 46.0f;
  g_play_field_view.scale = math_vec4(30.0f, 4.0f, 1.0f, 1.0f);
  K3BenchWorld& w = g_k3b;
  w.words.assign(kK3BenchSteps, 0u);
  w.words[0] = k3b_word(0, 0, 0, 0, 0, 6);
  for (u32 i = 16; i + 2 < kK3BenchSteps; ++i) {
    const u32 phase = i % 48;
    if (phase == 0 || phase == 1) w.words[i] = k3b_word(i % 5, 5, 0, 0, 0, 0);
    if (phase == 12 || phase == 13) w.words[i] = k3b_word(0, 0, (i / 48) % 5, 6, 0, 0);
    if (phase == 24) w.words[i] = k3b_word(2, 4, 0, 0, 0, 0);
    if (phase % 4 == 2) w.words[i] |= k3b_word(0, 0, 0, 0, i % 5, 1);
    if (phase == 30) w.words[i] |= k3b_word(0, 0, 0, 0, 1, 2);
    if (phase == 35) w.words[i] |= k3b_word(0, 0, 0, 0, 0, 4);
  }
  w.chart = PlayChart{w.words.data(), kK3BenchSteps, 5, 0};
  w.flights.resize(kK3BenchSteps);
  w.table.flights = w.flights.data();
  w.table.count = kK3BenchSteps;
  ShipHostOps h{};
  h.chart = [] { return const_cast<const PlayChart*>(&g_k3b.chart); };
  h.lane_count = [] { return 5u; };
  h.difficulty = [] { return 5u; };
  h.steps_per_second = [] { return 8.0f; };
  h.seconds_per_step = [] { return 0.125f; };
  h.steps_per_beat = [] { return 4.0f; };
  h.field_geometry = [] { return ShipFieldGeometry{1.0f, 46.0f, -1.0f}; };
  h.hits_add = [](SongPlay*, i32, f32, bool) { return ++g_k3b.hits > 0; };
  h.rings_add = [](SongPlay*, f32, f32, i32, u32) { return true; };
  h.flights = [](SongPlay*) { return &g_k3b.table; };
  h.push_cue_ending = [](SongPlay*, u32, const f32*, f32) { return true; };
  g_ship_host = h;
}

Kind3Mode* k3b_begin() {
  LevelMode* lm = kind3_create();
  if (lm == nullptr) return nullptr;
  lm->ops->begin(lm, nullptr, nullptr);
  lm->ops->reset(lm);
  return kind3_of(lm);
}

void BM_Kind3Begin(benchmark::State& state) {
  k3b_setup();
  for (auto _ : state) {
    UpwardScope scope;
    benchmark::DoNotOptimize(k3b_begin());
  }
  state.counters["bursts"] = g_kind3_counts.bursts;
  state.counters["limb keys"] = g_kind3_counts.limb_keys;
}
BENCHMARK(BM_Kind3Begin)->Unit(benchmark::kMillisecond);

// The fire events of the bench chart.
std::vector<Kind3Fire> k3b_fires() {
  std::vector<Kind3Fire> out;
  for (u32 i = 0; i < kK3BenchSteps; ++i) {
    const u32 w = g_k3b.words[i];
    if (chart_word_type_kind(w) == 1) out.push_back(Kind3Fire{static_cast<f32>(i), chart_word_type_lane(w), static_cast<u32>(out.size())});
  }
  return out;
}

void BM_Kind3ShotDepths(benchmark::State& state) {
  k3b_setup();
  UpwardScope scope;
  Kind3Mode* m = k3b_begin();
  const std::vector<Kind3Fire> fires = k3b_fires();
  std::vector<f32> depths(fires.size());
  Kind3PlanInput in{};
  in.sp3 = &m->set_piece;
  in.pool = &m->objects;
  in.fires = fires.data();
  in.fire_count = static_cast<u32>(fires.size());
  in.lanes = 5;
  for (auto _ : state) {
    Kind3PlanCounts counts{};
    kind3_shot_depths(in, depths.data(), static_cast<u32>(depths.size()), &counts);
    benchmark::DoNotOptimize(depths.data());
  }
  state.counters["shots"] = static_cast<double>(fires.size());
}
BENCHMARK(BM_Kind3ShotDepths)->Name("BM_Kind3ShotDepths/ours")->Unit(benchmark::kMicrosecond);

// The same shots against the same boxes, their frames posed beforehand.
void BM_Kind3ShotSlabs(benchmark::State& state) {
  k3b_setup();
  UpwardScope scope;
  Kind3Mode* m = k3b_begin();
  const std::vector<Kind3Fire> fires = k3b_fires();
  struct Posed {
    Mat34 frames[2];
  };
  std::vector<Posed> posed(fires.size() * kKind3Limbs);
  std::vector<Vec4> origins(fires.size());
  for (size_t f = 0; f < fires.size(); ++f) {
    origins[f] = math_vec4(static_cast<f32>(fires[f].lane) - 16.0f, 0.0f, 0.0f, 1.0f);
    for (u32 l = 0; l < kKind3Limbs; ++l) {
      Mat34 hang, second;
      kind3_limb_pose(&m->set_piece, l, fires[f].time, &hang, &second);
      const Mat34 first = math_mat34_mul(kind3_limb_frame(&m->set_piece, fires[f].time), hang);
      posed[f * kKind3Limbs + l] = Posed{{math_mat34_mul(first, second), first}};
    }
  }
  std::vector<f32> depths(fires.size());
  for (auto _ : state) {
    for (size_t f = 0; f < fires.size(); ++f) {
      depths[f] = 10.0f;
      const Vec4 o = origins[f];
      const Vec4 a = math_vec4(o.x + 1.0f, o.y, o.z, 1.0f);
      for (u32 l = 0; l < kKind3Limbs; ++l) {
        for (u32 b = 0; b < 2; ++b) {
          const Mat34& fr = posed[f * kKind3Limbs + l].frames[b];
          const Vec4 lo = math_mat34_inverse_transform_point(fr, o);
          const Vec4 la = math_mat34_inverse_transform_point(fr, a);
          f32 entry = 0.0f, exit = 0.0f;
          if (coll_ray_box_slab(math_vec4(1.5f, 0.0f, 0.0f, 0.0f), math_vec4(1.5f, 0.8f, 1.8f, 0.0f), lo,
                                math_vec4(la.x - lo.x, la.y - lo.y, la.z - lo.z, 0.0f), 0.0f, &entry, &exit, 1e30f))
            depths[f] = entry;
        }
      }
    }
    benchmark::DoNotOptimize(depths.data());
  }
}
BENCHMARK(BM_Kind3ShotSlabs)->Name("BM_Kind3ShotDepths/floor")->Unit(benchmark::kMicrosecond);

// The body's generated collision model placed in the arena (its solid,
// then its shape list) and checked, as a level's loader leaves it; the
// song play's view and field pick for the shots.
const void* k3b_body_shapes() {
  static const void* shapes = [] () -> const void* {
    play_view_defaults();
    game_setup_view_projection();
    return content::collision_place(content::kind3_collision_models()[0], &g_arena);
  }();
  g_ship_host.pick_field_point = game_pick_field_point;
  return shapes;
}

// A shot's start 20 view units before the body along the view's depth,
// across it by 0.6 units a lane from the middle one: lanes 1-3 meet the
// body's box (half height 1.0), lanes 0 and 4 pass it.
Vec4 k3b_shot_origin(const Mat34& body, u32 lane) {
  return math_vec4(body.r[0].w - 20.0f, body.r[1].w + 0.6f * (static_cast<f32>(lane) - 2.0f), body.r[2].w, 1.0f);
}

// Each fire's shot at the body placed at its time: through the field pick
// over the body's collision model posed there.
void BM_Kind3BodyPick(benchmark::State& state) {
  k3b_setup();
  const void* shapes = k3b_body_shapes();
  UpwardScope scope;
  Kind3Mode* m = k3b_begin();
  const std::vector<Kind3Fire> fires = k3b_fires();
  std::vector<f32> depths(fires.size());
  u32 hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (size_t f = 0; f < fires.size(); ++f) {
      const Mat34 body = kind3_position(&m->set_piece, fires[f].time);
      const Vec4 origin = k3b_shot_origin(body, fires[f].lane);
      depths[f] = 10.0f;
      if (kind3_shot_pick(shapes, body, origin, 0, &depths[f])) ++hits;
    }
    benchmark::DoNotOptimize(depths.data());
  }
  state.counters["shots"] = static_cast<double>(fires.size());
  state.counters["hits"] = hits;
}
BENCHMARK(BM_Kind3BodyPick)->Name("BM_Kind3BodyShot/ours")->Unit(benchmark::kMicrosecond);

// The same shots against the body's box by the slab test the pick
// replaced (the entry's distance over the depth scale, 1 here).
void BM_Kind3BodySlab(benchmark::State& state) {
  k3b_setup();
  UpwardScope scope;
  Kind3Mode* m = k3b_begin();
  const std::vector<Kind3Fire> fires = k3b_fires();
  const Kind3Shapes& box = kind3_assets().shapes;
  const Vec4 centre = math_vec4(box.body_centre[0], box.body_centre[1], box.body_centre[2], 0.0f);
  const Vec4 half = math_vec4(box.body_half[0], box.body_half[1], box.body_half[2], 0.0f);
  std::vector<f32> depths(fires.size());
  u32 hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (size_t f = 0; f < fires.size(); ++f) {
      const Mat34 body = kind3_position(&m->set_piece, fires[f].time);
      const Vec4 o = k3b_shot_origin(body, fires[f].lane);
      const Vec4 lo = math_mat34_inverse_transform_point(body, o);
      const Vec4 la = math_mat34_inverse_transform_point(body, math_vec4(o.x + 1.0f, o.y, o.z, 1.0f));
      f32 entry = 0.0f, exit = 0.0f;
      depths[f] = 10.0f;
      if (coll_ray_box_slab(centre, half, lo, math_vec4(la.x - lo.x, la.y - lo.y, la.z - lo.z, 0.0f), 0.0f, &entry, &exit,
                            1e30f)) {
        depths[f] = entry;
        ++hits;
      }
    }
    benchmark::DoNotOptimize(depths.data());
  }
  state.counters["shots"] = static_cast<double>(fires.size());
  state.counters["hits"] = hits;
}
BENCHMARK(BM_Kind3BodySlab)->Name("BM_Kind3BodyShot/ablation")->Unit(benchmark::kMicrosecond);

void BM_Kind3Frame(benchmark::State& state) {
  k3b_setup();
  UpwardScope scope;
  Kind3Mode* m = k3b_begin();
  f32 v = 100.0f;
  for (auto _ : state) {
    m->base.ops->update(&m->base, nullptr, v, 0.0f, 0, 0);
    kind3_setpiece_draw(&m->set_piece, nullptr);
    v = v < 2300.0f ? v + 0.5f : 100.0f;
  }
  state.SetLabel("update + draw of the set piece per frame");
}
BENCHMARK(BM_Kind3Frame)->Unit(benchmark::kMicrosecond);

}  // namespace
