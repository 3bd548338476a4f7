// The planet city's billboard shell: the render hook's work for one frame
// (cell cull, depth keys, the sort, the quads written and uploaded, one
// draw) for the built-in shell (628 billboards) and a dense one (20,000),
// with a camera of a wide field at the centre, against the floor of the
// same frame: std::sort of as many keys plus memcpy of the vertex bytes.
// Counters: quads drawn per frame, vertex bytes.
// - the cull and sort alone (env_billboard_cull and env_billboard_keys:
//   visible cells, both view tests, the keys, sort_u32_keys) against the
//   same tests written plainly over every billboard, without the cells,
//   and std::sort of the keys (the peer; it must make the same keys);
// - the key sort alone (sort_u32_keys) against std::sort of the same keys
//   in their collection order. Counter: keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/core/arena.h"
#include "engine/core/sort.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "game/environments/billboard_shell.h"
#include "game/environments/env_frustum.h"

namespace {

constexpr u32 kBenchAtlasSlot = 300;

BillboardDef bench_billboard_def(bool dense) {
  BillboardDef d = kBillboardDefCity;
  // 20,000 over the band's area of 4 pi.
  if (dense) d.density = 20000.0f / 12.566371f;
  return d;
}

struct BillboardBenchView {
  renderbench::RenderWorld world{16.0f / 9.0f};
  u8* mark = nullptr;
  TextureEntry* kept = nullptr;
  TextureEntry texture{};
  BillboardAtlas atlas{0x00020984u, kBenchAtlasSlot | 0x04048000u, 1.0f, 2, 2};
  BillboardDef def{};
  BillboardShell shell{};
  DrawItem item{};
  std::vector<u32> keys;  // the frame's keys, as the hook makes them
  bool ready = false;
  u64 quads = 0;
  explicit BillboardBenchView(bool dense) : def(bench_billboard_def(dense)) {
    mark = mem_up_mark(&g_arena);
    kept = g_texture_slots.slots[kBenchAtlasSlot].entry;
    texture.sampler.width = 256;
    texture.sampler.height = 256;
    g_texture_slots.slots[kBenchAtlasSlot].entry = &texture;
    gfx_camera_set(math_mat34_identity(), &world.camera,
                   ProjectionParams{2.6f, 16.0f / 9.0f, 1.0f, 2000.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    gfx_camera_stack_begin(&world.camera);
    static DrawListSet set;
    set.layer_count = 8;
    gfx_layer_bins_clear(&set);
    gfx_command_arena_begin(0);
    scene96_hook_forget();
    if (scene96_hook_register() == 0 || !env_billboard_init(&shell, 0x5747B96u, &atlas, &def)) return;
    BillboardItem* node = scene96_billboard_queue(&set.layers[7], math_mat34_identity(), Vec4{0, 1, 0, 0}, &shell, 252);
    if (node == nullptr) return;
    item = DrawItem{gfx_node_ref(node), scene96_hook_bin() << kCommandTypeShift, 0, 0, 0, 0};
    gfx_dev()->BeginScene();
    const u64 before = g_billboard_counts.drawn;
    gfx_dynamic_rings_discard();
    scene96_billboard_draw(scene96_hook_bin(), 0, &item, 1);
    quads = g_billboard_counts.drawn - before;
    // The peer's keys: the billboards in front of the camera, by the same
    // rule (depth scaled so 2000 maps to 0x7fff).
    for (u32 i = 0; i < shell.generated && keys.size() < quads; ++i) {
      const Vec4 q = math_mat34_transform_point(node->world, Vec4{shell.billboards[i].x, shell.billboards[i].y,
                                                                  shell.billboards[i].z, 1.0f});
      if (q.z < 0.0f) continue;
      const u32 d = static_cast<u32>(std::min(q.z * 32767.0f / 2000.0f, 32767.0f));
      keys.push_back((0x7fffu - d) << 16 | i);
    }
    ready = quads != 0;
  }
  ~BillboardBenchView() {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    gfx_camera_stack_end();
    gfx_command_arena_begin(0);
    scene96_hook_forget();
    g_texture_slots.slots[kBenchAtlasSlot].entry = kept;
    mem_up_restore(&g_arena, mark);
  }
};

void BM_BillboardFrame(benchmark::State& state) {
  BillboardBenchView v(state.range(0) != 0);
  if (!v.ready) {
    state.SkipWithError("the view drew nothing");
    return;
  }
  const u64 before = g_billboard_counts.drawn, runs = g_billboard_counts.runs;
  const u32 touched = static_cast<u32>(v.quads * kBillboardQuadBytes + (1u << 16));
  for (auto _ : state) {
    // A frame's ring, touched once outside the timing (the stand-in's
    // fresh pages are its cost, not the hook's).
    state.PauseTiming();
    gfx_dynamic_rings_discard();
    void* data = nullptr;
    if (d3d_succeeded(g_dynamic_rings.vb->Lock(0, touched, &data, D3DLOCK_NOOVERWRITE)) && data != nullptr) {
      std::memset(data, 0, touched);
      g_dynamic_rings.vb->Unlock();
    }
    state.ResumeTiming();
    scene96_billboard_draw(scene96_hook_bin(), 0, &v.item, 1);
  }
  state.counters["quads"] =
      static_cast<double>(g_billboard_counts.drawn - before) / static_cast<double>(g_billboard_counts.runs - runs);
  state.counters["bytes"] = static_cast<double>(v.quads * kBillboardQuadBytes);
}
BENCHMARK(BM_BillboardFrame)->Arg(0)->Arg(1)->Name("BM_BillboardFrame_vs_sort_memcpy/ours");

void BM_BillboardFloor(benchmark::State& state) {
  std::vector<u32> keys;
  u64 bytes = 0;
  {
    BillboardBenchView v(state.range(0) != 0);
    keys = v.keys;
    bytes = v.quads * kBillboardQuadBytes;
  }
  std::vector<u32> work(keys.size());
  std::vector<u8> from(bytes + 1, 7), to(bytes + 1);
  for (auto _ : state) {
    work = keys;
    std::sort(work.begin(), work.end());
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  state.counters["keys"] = static_cast<double>(keys.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BillboardFloor)->Arg(0)->Arg(1)->Name("BM_BillboardFrame_vs_sort_memcpy/floor");

// The cull and sort take the shell turned a little further about the
// vertical each frame (32 frames, then again): one view culled and sorted
// again and again would let the processor's branch predictor learn its
// keys' order, which no frame of the game repeats.
constexpr u32 kBillboardFrames = 32;

Mat34 billboard_frame_world(u32 f) {
  const f32 a = 0.02f * static_cast<f32>(f);
  Mat34 m = math_mat34_identity();
  m.r[0] = Vec4{std::cos(a), 0.0f, std::sin(a), 0.0f};
  m.r[2] = Vec4{-std::sin(a), 0.0f, std::cos(a), 0.0f};
  return m;
}

// Ours's keys of one frame, sorted.
std::vector<u32> billboard_frame_keys(const BillboardShell& s, const Mat34& world, const RenderCamera& camera) {
  std::vector<u16> cells(s.cell_count + 1u);
  u32 total = 0;
  const u32 visible = env_billboard_cull(s, world, camera, cells.data(), &total);
  std::vector<u32> keys(total);
  keys.resize(env_billboard_keys(s, world, camera, cells.data(), visible, keys.data(), total, nullptr));
  return keys;
}

void BM_BillboardCullSort(benchmark::State& state) {
  BillboardBenchView v(state.range(0) != 0);
  if (!v.ready) {
    state.SkipWithError("the view drew nothing");
    return;
  }
  std::vector<u16> cells(v.shell.cell_count + 1u);
  std::vector<u32> keys(v.shell.generated);
  u64 n = 0;
  u32 f = 0;
  for (auto _ : state) {
    const Mat34 world = billboard_frame_world(f);
    u32 total = 0;
    const u32 visible = env_billboard_cull(v.shell, world, v.world.camera, cells.data(), &total);
    n += env_billboard_keys(v.shell, world, v.world.camera, cells.data(), visible, keys.data(), total, nullptr);
    benchmark::DoNotOptimize(keys.data());
    f = f + 1 == kBillboardFrames ? 0 : f + 1;
  }
  state.counters["keys"] = static_cast<double>(n) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BillboardCullSort)->Arg(0)->Arg(1)->Name("BM_BillboardCullSort/ours");

// The plain cull: every billboard's depth and side tests as ours makes
// them, then std::sort.
void plain_cull_keys(const BillboardShell& s, const Mat34& world, const RenderCamera& camera, std::vector<u32>* keys) {
  const Vec4 forward = math_mat34_column(camera.camera, 2);
  const Vec4 eye = math_mat34_column(camera.camera, 3);
  const f32 k = static_cast<f32>(kBillboardUnit) / camera.params.far_distance;
  Mat44 depth_of{};
  depth_of.r[0] = Vec4{forward.x * k, forward.y * k, forward.z * k, -math_vec3_dot(forward, eye) * k};
  Vec4 rows[2];
  env_mat_rows_mul(depth_of, env_mat44_of(world), rows);
  const Vec4 depth_row = rows[0];
  keys->clear();
  for (u32 i = 0; i < s.generated; ++i) {
    const Billboard& bb = s.billboards[i];
    const Vec4 p{bb.x, bb.y, bb.z, 1.0f};
    const f32 d = math_vec3_dot(depth_row, p) + depth_row.w;
    if (!(d >= 0.0f)) continue;
    const Vec4 q = math_mat34_transform_point(world, p);
    const f32 margin = bb.width + bb.height;
    bool in = true;
    for (u32 j = 0; j < 4 && in; ++j) {
      const Vec4& pl = camera.planes.planes[j];
      in = math_vec3_dot(pl, q) + pl.w >= -margin;
    }
    if (!in) continue;
    const u32 di = d >= static_cast<f32>(kBillboardUnit) ? kBillboardUnit : static_cast<u32>(d);
    keys->push_back((kBillboardUnit - di) << 16 | i);
  }
  std::sort(keys->begin(), keys->end());
}

void BM_BillboardCullSortPlain(benchmark::State& state) {
  BillboardBenchView v(state.range(0) != 0);
  if (!v.ready) {
    state.SkipWithError("the view drew nothing");
    return;
  }
  std::vector<u32> keys;
  keys.reserve(v.shell.generated);
  // Ours's keys in every frame, or the two do not do one job. The plain
  // cull may find a few more: billboards whose quads reach into the view
  // from a cell the cell cull leaves out (counted).
  u64 beyond = 0;
  for (u32 f = 0; f < kBillboardFrames; ++f) {
    const Mat34 world = billboard_frame_world(f);
    plain_cull_keys(v.shell, world, v.world.camera, &keys);
    const std::vector<u32> ours = billboard_frame_keys(v.shell, world, v.world.camera);
    if (!std::includes(keys.begin(), keys.end(), ours.begin(), ours.end())) {
      state.SkipWithError("the plain cull misses keys of ours's");
      return;
    }
    beyond += keys.size() - ours.size();
  }
  u64 n = 0;
  u32 f = 0;
  for (auto _ : state) {
    plain_cull_keys(v.shell, billboard_frame_world(f), v.world.camera, &keys);
    benchmark::DoNotOptimize(keys.data());
    n += keys.size();
    f = f + 1 == kBillboardFrames ? 0 : f + 1;
  }
  state.counters["keys"] = static_cast<double>(n) / static_cast<double>(state.iterations());
  state.counters["keys_beyond_cells_per_frame"] = static_cast<double>(beyond) / kBillboardFrames;
}
BENCHMARK(BM_BillboardCullSortPlain)->Arg(0)->Arg(1)->Name("BM_BillboardCullSort/peer");

// Each frame's keys in their collection order (cells ascending, indices
// ascending within them), sorted in turn.
template <typename Sort>
void billboard_key_sort(benchmark::State& state, Sort sort) {
  std::vector<std::vector<u32>> frames;
  {
    BillboardBenchView v(state.range(0) != 0);
    for (u32 f = 0; f < kBillboardFrames && v.ready; ++f) {
      std::vector<u32> keys = billboard_frame_keys(v.shell, billboard_frame_world(f), v.world.camera);
      std::sort(keys.begin(), keys.end(), [](u32 a, u32 b) { return (a & 0xFFFF) < (b & 0xFFFF); });
      frames.push_back(std::move(keys));
    }
  }
  if (frames.empty()) {
    state.SkipWithError("the view drew nothing");
    return;
  }
  std::vector<u32> work;
  u64 n = 0;
  size_t f = 0;
  for (auto _ : state) {
    work = frames[f];
    sort(&work);
    benchmark::DoNotOptimize(work.data());
    n += work.size();
    f = f + 1 == frames.size() ? 0 : f + 1;
  }
  state.counters["keys"] = static_cast<double>(n) / static_cast<double>(state.iterations());
}

void BM_BillboardKeySort(benchmark::State& state) {
  billboard_key_sort(state, [](std::vector<u32>* w) { sort_u32_keys(w->data() + w->size(), w->data(), sizeof(u32), 0); });
}
BENCHMARK(BM_BillboardKeySort)->Arg(0)->Arg(1)->Name("BM_BillboardKeySort/ours");

void BM_BillboardKeysStdSort(benchmark::State& state) {
  billboard_key_sort(state, [](std::vector<u32>* w) { std::sort(w->begin(), w->end()); });
}
BENCHMARK(BM_BillboardKeysStdSort)->Arg(0)->Arg(1)->Name("BM_BillboardKeySort/peer");

}  // namespace
