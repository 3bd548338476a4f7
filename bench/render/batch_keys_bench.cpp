// Kind 47's prepare step over 10,000 items of 50 materials in a frame with
// fog, ground volumes and shadow receiving on, with 64 and with 512 point
// lights, and the all-hit path (no lights or volumes, every key
// remembered), each beside the same keys, known beforehand, looked up in a
// std::unordered_map (the floor: no key made); and the first search of a
// key over kind 47's 192 candidates beside the map's insert of a new key
// (the floor of remembering it; bench/gfx pairs the first search with a
// plain search and a map). Counters report nanoseconds per item. The
// point-light selection with its coarse cull runs beside the walk over
// every light for every item (the ablation: the cull switched off).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/batches/material_item.h"
#include "engine/batches/uber_kinds.h"
#include "engine/batches/uber_prepare.h"
#include "engine/batches/uber_tables.h"
#include "engine/core/arena.h"
#include "engine/gfx/state.h"
#include "engine/render/lights.h"
#include "engine/render/render.h"

namespace {

constexpr u32 kItems = 10000;
constexpr u32 kMaterials = 50;

// The renderer, kind 47 registered, the items and the frame's lights and
// volumes; the frame state as prepare reads it in the colour pass.
struct KeysSetup {
  renderbench::RenderWorld world;
  std::vector<DrawItem> pristine;
  std::vector<DrawItem> work;
  std::vector<u64> served;  // per item, the key of the position prepare chose
  GroundList grounds{};
  FadeList fogs{};
  BatchMesh mesh = [] {
    BatchMesh m{};
    m.id = 7;
    m.vertex_format = 3;
    m.depth_vertex_format = 9;
    return m;
  }();

  explicit KeysSetup(u32 lights) {
    batch_uber_kinds_reset();
    TypeHandler h{};
    batch_k47_start(&h, 1);
    std::mt19937 rng(47);
    // Lit, colour-mapped, fogged materials of the table, without the
    // prepare-set fields.
    std::vector<u64> materials;
    for (u32 p = 0; p < 192 && materials.size() < kMaterials; ++p) {
      const u64 k = uber_tables::kUberKeys[uber_tables::kKind47Map[p]];
      if ((k & 0x1000) == 0 || (k & 0x80) == 0 || (k & 0x8000) == 0 || (k & 3) != 0) continue;
      materials.push_back(k & ~((u64{0x1F} << 28) | (u64{1} << 18)));
    }
    while (materials.size() < kMaterials) materials.push_back(materials[materials.size() % 8]);
    auto* blocks = static_cast<MaterialBlock*>(mem_up_take(&g_arena, sizeof(MaterialBlock) * kMaterials, 16));
    auto* items = static_cast<MaterialRenderItem*>(mem_up_take(&g_arena, sizeof(MaterialRenderItem) * kItems, 16));
    std::memset(static_cast<void*>(blocks), 0, sizeof(MaterialBlock) * kMaterials);
    std::uniform_real_distribution<f32> place(-50.0f, 50.0f);
    for (u32 i = 0; i < kItems; ++i) {
      MaterialRenderItem& m = items[i];
      std::memset(static_cast<void*>(&m), 0, sizeof(m));
      const f32 x = place(rng), y = place(rng), z = place(rng);
      m.node.head.depth = kMaterialItemTag;
      m.node.sphere = Vec4{x, y, z, 1.0f};
      m.node.box = math_mat34_identity();
      m.node.box.r[0].w = x;
      m.node.box.r[1].w = y;
      m.node.box.r[2].w = z;
      m.state_low = 0x4010u + (i % 7) * 0x8000u;
      m.mesh = &mesh;
      m.features = materials[i % kMaterials];
      m.block = &blocks[i % kMaterials];
      DrawItem d{};
      d.node = gfx_node_ref(&m, sizeof(m));
      d.command = u32{g_kind47.item.number} << kCommandTypeShift;
      d.hash_key = i & 1;  // every other item receives shadows
      pristine.push_back(d);
    }
    // Lights of radius 4 over the same space.
    FrameLightList& f = g_frame_lights;
    f.count = static_cast<u16>(lights);
    for (u32 i = 0; i < lights; ++i) f.lights[i] = FrameLight{place(rng), place(rng), place(rng), 0.25f, 1, 1, 1, 16.0f};
    rend_light_tables_clear(&f);
    g_light_lists.published_frame = &f;
    // Two ground volumes over the lower half, one with ground fog; one fog
    // volume.
    Mat34 half = math_mat34_identity();
    for (u32 r = 0; r < 3; ++r) half.r[r] = Vec4{r == 0 ? 0.02f : 0.0f, r == 1 ? 0.02f : 0.0f, r == 2 ? 0.04f : 0.0f, 0.0f};
    half.r[2].w = 1.0f;
    grounds.count = 2;
    for (u32 g = 0; g < 2; ++g) {
      grounds.entries[g] = GroundVolume{};
      grounds.entries[g].id = static_cast<u8>(g + 1);
      grounds.entries[g].flags = static_cast<u8>(kVolumeBox | (g == 1 ? kGroundFog : 0));
      grounds.entries[g].priority = static_cast<i8>(g);
      grounds.entries[g].inverse = half;
    }
    fogs.count = 1;
    fogs.entries[0].id = 1;
    fogs.entries[0].flags = kVolumeBox;
    fogs.entries[0].inverse = half;
    g_light_lists.published_a = lights != 0 ? &grounds : nullptr;
    g_light_lists.published_b = lights != 0 ? &fogs : nullptr;
    if (lights == 0) g_light_lists.published_frame = nullptr;
    RenderFrameRecord* r = rend_get_frame_record();
    r->light_set = 0;
    r->light_sets[0].desc.type = 3;
    r->light_sets[0].factor_b = 1.0f;
    gfx_get_pass_state()->pass_kind = 0;
    gfx_get_pass_state()->shadow_receive = 1;
    work = pristine;
    batch_k47_prepare(g_kind47.item.number, work.data(), kItems);
    for (const DrawItem& d : work) served.push_back(uber_tables::kUberKeys[uber_tables::kKind47Map[d.command & 0xFF]]);
  }
  ~KeysSetup() {
    g_light_lists.published_frame = nullptr;
    g_light_lists.published_a = nullptr;
    g_light_lists.published_b = nullptr;
    rend_get_frame_record()->light_set = kNoLightSet;
    batch_uber_kinds_reset();
  }
};

void per_item(benchmark::State& state) {
  state.counters["ns_per_item"] = benchmark::Counter(static_cast<double>(state.iterations()) * kItems,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_K47Prepare(benchmark::State& state) {
  KeysSetup s(static_cast<u32>(state.range(0)));
  u32 kept = 0;
  for (auto _ : state) {
    std::memcpy(s.work.data(), s.pristine.data(), sizeof(DrawItem) * kItems);
    rend_light_tables_clear(&g_frame_lights);
    kept = batch_k47_prepare(g_kind47.item.number, s.work.data(), kItems);
    benchmark::DoNotOptimize(s.work.data());
  }
  per_item(state);
  state.counters["kept"] = kept;
  // Lookups a full cache answered by searching (the kind keeps 400 keys).
  state.counters["full_cache_searches_per_run"] =
      static_cast<double>(g_kind47.cache.full_answers) / static_cast<double>(state.iterations() + 1);
}
BENCHMARK(BM_K47Prepare)->Arg(64)->Name("BM_K47Prepare_64_lights/ours");
BENCHMARK(BM_K47Prepare)->Arg(512)->Name("BM_K47Prepare_512_lights/ours");
// The all-hit path: no lights and no volumes, so every key is one the
// cache remembers after the first run.
BENCHMARK(BM_K47Prepare)->Arg(0)->Name("BM_K47PrepareAllHit/ours");

void BM_K47MapFind(benchmark::State& state) {
  KeysSetup s(static_cast<u32>(state.range(0)));
  std::unordered_map<u64, int> map;
  for (u32 i = 0; i < kItems; ++i) map.emplace(s.served[i], static_cast<int>(s.work[i].command & 0xFF));
  for (auto _ : state) {
    std::memcpy(s.work.data(), s.pristine.data(), sizeof(DrawItem) * kItems);
    for (u32 i = 0; i < kItems; ++i) {
      const auto found = map.find(s.served[i]);
      s.work[i].command |= static_cast<u32>(found->second);
    }
    benchmark::DoNotOptimize(s.work.data());
  }
  per_item(state);
}
BENCHMARK(BM_K47MapFind)->Arg(64)->Name("BM_K47Prepare_64_lights/floor");
BENCHMARK(BM_K47MapFind)->Arg(512)->Name("BM_K47Prepare_512_lights/floor");
BENCHMARK(BM_K47MapFind)->Arg(0)->Name("BM_K47PrepareAllHit/floor");

// The point-light selection alone over the same items and lights: the
// coarse cull built once, then each item's lights (ours), beside the walk
// that tests every light against every item (the ablation). Both select the same
// lights; the counter says how many items got at least one.
void select_lights(benchmark::State& state, const LightCull* (*cull_of)(LightCull*)) {
  KeysSetup s(static_cast<u32>(state.range(0)));
  std::vector<const MaterialRenderItem*> nodes;
  for (const DrawItem& d : s.pristine) nodes.push_back(gfx_item_node<MaterialRenderItem>(d));
  LightCull cull;
  u32 lit = 0;
  for (auto _ : state) {
    const LightCull* c = cull_of(&cull);
    lit = 0;
    for (const MaterialRenderItem* m : nodes) {
      u8 found[kMaxSetLights];
      lit += rend_point_lights_touching(m->node.sphere, &g_frame_lights, m->node.box, c, found) != 0 ? 1 : 0;
    }
    benchmark::DoNotOptimize(lit);
  }
  per_item(state);
  state.counters["items_lit"] = lit;
}
void BM_SelectCulled(benchmark::State& state) {
  select_lights(state, [](LightCull* c) -> const LightCull* {
    rend_light_cull_build(c, &g_frame_lights);
    return c;
  });
}
void BM_SelectEveryLight(benchmark::State& state) {
  select_lights(state, [](LightCull*) -> const LightCull* { return nullptr; });
}
BENCHMARK(BM_SelectCulled)->Arg(64)->Name("BM_PointLightSelect_64_lights/ours");
BENCHMARK(BM_SelectCulled)->Arg(512)->Name("BM_PointLightSelect_512_lights/ours");
BENCHMARK(BM_SelectEveryLight)->Arg(64)->Name("BM_PointLightSelect_64_lights/ablation");
BENCHMARK(BM_SelectEveryLight)->Arg(512)->Name("BM_PointLightSelect_512_lights/ablation");

// The first search of each key: the cache emptied (its candidates kept)
// every 200 keys.
void BM_K47FirstSearch(benchmark::State& state) {
  KeysSetup s(0);
  std::vector<u64> keys;
  std::mt19937_64 rng(5);
  for (u32 i = 0; i < 200; ++i) {
    keys.push_back(uber_tables::kUberKeys[uber_tables::kKind47Map[rng() % 192]] & ~(u64{1} << (rng() % 33)));
  }
  u32 i = 0;
  for (auto _ : state) {
    if (i == 0) {
      state.PauseTiming();
      gfx_hash_reset(&g_kind47.cache);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(gfx_hash_find_entries(&g_kind47.cache, keys[i]));
    i = i + 1 == keys.size() ? 0 : i + 1;
  }
  state.counters["ns_per_item"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_K47FirstSearch)->Name("BM_K47FirstSearch/ours");

void BM_MapInsert(benchmark::State& state) {
  std::vector<u64> keys;
  std::mt19937_64 rng(5);
  for (u32 i = 0; i < 200; ++i) keys.push_back(rng());
  std::unordered_map<u64, int> map;
  u32 i = 0;
  for (auto _ : state) {
    if (i == 0) {
      state.PauseTiming();
      map.clear();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(map.emplace(keys[i], static_cast<int>(i)));
    i = i + 1 == keys.size() ? 0 : i + 1;
  }
  state.counters["ns_per_item"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MapInsert)->Name("BM_K47FirstSearch/floor");

}  // namespace
