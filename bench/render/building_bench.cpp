// The building batch's prepare step over 10,000 items (turned and scaled
// unit boxes, orthogonal axes of unequal lengths, spread about the eye
// from near to beyond the fog's far distance), beside the same step with
// the nearest box point found through a full affine inverse of each
// item's matrix (the ablation: the axes' shortcut switched off). Counters report nanoseconds per item.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/batches/building_batch.h"
#include "engine/batches/uber_kinds.h"
#include "engine/batches/uber_prepare.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/gfx/state.h"
#include "engine/render/render.h"

namespace {

// Times batch_building_prepare over random boxes against a loop written here that finds the
// nearest box point through a matrix inverse. BuildingSetup supplies both with the same items,
// camera and fog distances. Each pass first restores the work list from the pristine one, then
// fills in keys and level bits. Both benchmarks report how many items fell into each level, so
// their choices can be compared as well as their times.
constexpr u32 kBldItems = 10000;

// The items hold pointers to the mesh and block members, and the camera stack is given the camera
// member's address, so a setup must not move. The world comes first because the camera is copied
// from it.
struct BuildingSetup {
  renderbench::RenderWorld world;
  RenderCamera camera;
  std::vector<DrawItem> pristine;
  std::vector<DrawItem> work;
  BuildingBlock block{};
  TextureEntry map0{}, map1{};
  BatchMesh mesh = [] {
    BatchMesh m{};
    m.id = 3;
    m.vertex_format = 5;
    for (u32 c = 0; c < 4; ++c) m.scale[c] = 1.0f;
    return m;
  }();

  BuildingSetup() : camera(world.camera) {
    gfx_camera_stack_begin(&camera);
    batch_building_defaults();
    g_building_state.reflect_map0 = &map0;
    g_building_state.reflect_map1 = &map1;
    RenderFrameRecord* r = rend_get_frame_record();
    r->light_set = 0;
    // The inverse variant repeats 20 and 300 as literals; change them together, or the two
    // benchmarks will sort items into different levels.
    r->light_sets[0].desc.inner = 20.0f;
    r->light_sets[0].desc.outer = 300.0f;
    gfx_get_pass_state()->pass_kind = 0;
    auto* items =
        static_cast<BuildingRenderItem*>(mem_up_take(&g_arena, sizeof(BuildingRenderItem) * kBldItems, 16));
    // The fixed seed gives both benchmarks the same boxes.
    std::mt19937 rng(158);
    std::uniform_real_distribution<f32> place(-250.0f, 250.0f);
    std::uniform_real_distribution<f32> turn(0.0f, 6.2831853f);
    std::uniform_real_distribution<f32> size(1.0f, 12.0f);
    for (u32 i = 0; i < kBldItems; ++i) {
      BuildingRenderItem& b = items[i];
      std::memset(static_cast<void*>(&b), 0, sizeof(b));
      const f32 a = turn(rng), sx = size(rng), sy = size(rng) * 3.0f, sz = size(rng);
      const f32 c = std::cos(a), s = std::sin(a);
      const Vec4 p{place(rng), place(rng) * 0.1f, place(rng), 1.0f};
      // A turn about y with scaled columns: the first has length sx, the third sz, and their dot
      // product cancels to zero. The last column is the position.
      b.local = Mat34{{{c * sx, 0.0f, s * sz, p.x}, {0.0f, sy, 0.0f, p.y}, {-s * sx, 0.0f, c * sz, p.z}}};
      // The box spans -1 to 1 along each axis, so its corners set the radius: sizes 2, 3 and 6
      // give 7.
      b.node.sphere = Vec4{p.x, p.y, p.z, std::sqrt(sx * sx + sy * sy + sz * sz)};
      b.state_low = 0x10010;
      b.mesh = &mesh;
      b.features = kBuildingFeatures;
      b.block = &block;
      DrawItem d{};
      d.node = gfx_node_ref(&b, sizeof(b));
      pristine.push_back(d);
    }
    work = pristine;
  }
  ~BuildingSetup() {
    rend_get_frame_record()->light_set = kNoLightSet;
    gfx_camera_stack_end();
  }
};

void bld_per_item(benchmark::State& state) {
  state.counters["ns_per_item"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBldItems,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BuildingPrepare(benchmark::State& state) {
  BuildingSetup s;
  for (auto _ : state) {
    std::memcpy(s.work.data(), s.pristine.data(), sizeof(DrawItem) * kBldItems);
    batch_building_prepare(0, s.work.data(), kBldItems);
    benchmark::DoNotOptimize(s.work.data());
  }
  bld_per_item(state);
  u32 levels[4] = {};
  for (const DrawItem& d : s.work) ++levels[d.command & 3];
  for (u32 l = 0; l < 4; ++l) state.counters["level" + std::to_string(l)] = levels[l];
}
BENCHMARK(BM_BuildingPrepare)->Name("BM_BuildingPrepare/ours");

// The same step, the eye taken into each item's frame by the inverse of
// its matrix.
void BM_BuildingPrepareInverse(benchmark::State& state) {
  BuildingSetup s;
  const Vec4 eye{s.camera.camera.r[0].w, s.camera.camera.r[1].w, s.camera.camera.r[2].w, 1.0f};
  const f32 far_distance = 300.0f;
  const f32 b = batch_building_band_end(20.0f, far_distance);
  u32 levels[4] = {};
  for (auto _ : state) {
    // The level is ORed into the command, so stale bits would mix: level 1 over an old 2 would
    // read as 3.
    std::memcpy(s.work.data(), s.pristine.data(), sizeof(DrawItem) * kBldItems);
    const u32 top = batch_building_top_level();
    for (DrawItem& item : s.work) {
      const auto* r = gfx_item_node<BuildingRenderItem>(item);
      item.state_key = batch_sort_key(r->state_low, r->mesh->vertex_format, r->mesh->id);
      item.hash_key = arena_offset_of(r->block);
      const Mat34 w = batch_building_world(r->local, *r->mesh);
      // Clamping in the box's own frame gives the nearest point because the axes are orthogonal. A
      // local eye of (3, 0.5, -2) becomes (1, 0.5, -1); an eye inside the box is left unchanged.
      Vec4 l = math_mat34_transform_point(math_mat34_inverse(w), eye);
      auto clamp1 = [](f32 v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); };
      l = Vec4{clamp1(l.x), clamp1(l.y), clamp1(l.z), 1.0f};
      const Vec4 q = math_mat34_transform_point(w, l);
      const Vec4& c = r->node.sphere;
      const f32 ds = std::sqrt((c.x - eye.x) * (c.x - eye.x) + (c.y - eye.y) * (c.y - eye.y) +
                               (c.z - eye.z) * (c.z - eye.z)) -
                     c.w;
      const f32 dq = std::sqrt((q.x - eye.x) * (q.x - eye.x) + (q.y - eye.y) * (q.y - eye.y) +
                               (q.z - eye.z) * (q.z - eye.z));
      // Takes the larger of the sphere and box distances. With the eye 10 from the centre along x,
      // radius 7 and half-width 2, they are 3 and 8, so 8 is used. Inside the box the sphere
      // distance is negative and the box distance about 0.
      item.command |= batch_building_level(ds > dq ? ds : dq, far_distance, b, top);
    }
    benchmark::DoNotOptimize(s.work.data());
  }
  bld_per_item(state);
  // Counts the last pass only, as the other benchmark does; the four counters add up to 10,000.
  for (const DrawItem& d : s.work) ++levels[d.command & 3];
  for (u32 l = 0; l < 4; ++l) state.counters["level" + std::to_string(l)] = levels[l];
}
BENCHMARK(BM_BuildingPrepareInverse)->Name("BM_BuildingPrepare/ablation");

}  // namespace
