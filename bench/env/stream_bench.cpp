// Point streams.
// - the built-in stream over a 10-minute song at 60 frames a second:
//   env_stream_advance and one pass per frame (a camera of a wide field at
//   the sphere's centre) against memcpy of the vertex bytes the pass writes
//   per frame on average, the floor of any pass (the goal: within 4x).
//   Counters: points and flares per frame, bytes per frame. Beside it the
//   ring's advance alone.
// - a backward jump of the whole window (the ring starts again) against
//   the same elements generated into a plain array.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "game/environments/dyngeo.h"
#include "game/environments/point_streams.h"

namespace {

constexpr f32 kStreamBenchFrame = 1.0f / 60.0f;
constexpr f32 kStreamBenchSong = 600.0f;
constexpr u32 kStreamBenchSeed = 0x5747A96u;

// The built-in stream queued at the centre of a camera of a wide field,
// and its one entry as the renderer hands it over.
struct StreamBenchView {
  renderbench::RenderWorld world{16.0f / 9.0f};
  u8* mark = nullptr;
  PointStream stream{};
  DrawItem item{};
  bool ready = false;
  StreamBenchView() {
    mark = mem_up_mark(&g_arena);
    gfx_camera_set(math_mat34_identity(), &world.camera,
                   ProjectionParams{2.6f, 16.0f / 9.0f, 1.0f, 2000.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    gfx_camera_stack_begin(&world.camera);
    static DrawListSet set;
    set.layer_count = 8;
    gfx_layer_bins_clear(&set);
    gfx_command_arena_begin(0);
    if (!env_dyngeo_register() || !env_stream_init(&stream, kStreamBenchSeed, &kStreamDefCity, nullptr, 0.0f)) return;
    DynGeomItem* node = env_stream_queue(math_mat34_identity(), Vec4{0.0f, 1.0f, 0.0f, 1000.0f},
                                         Vec4{0.0f, 0.0f, 0.0f, 1.0f}, &stream, &set.layers[7], 250);
    if (node == nullptr) return;
    item = DrawItem{gfx_node_ref(node), env_dyngeo_bin() << kCommandTypeShift, 0, 0, 0, 0};
    if (env_dyngeo_prepare(env_dyngeo_bin(), &item, 1) != 1) return;
    gfx_dev()->BeginScene();
    gfx_dynamic_rings_discard();
    ready = true;
  }
  ~StreamBenchView() {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    gfx_camera_stack_end();
    gfx_command_arena_begin(0);
    env_dyngeo_forget();
    mem_up_restore(&g_arena, mark);
  }
  // One frame: the driving value moves on (the song starts again after
  // its end), the ring follows, the pass draws.
  void frame(u32 n) {
    stream.driving = static_cast<f32>(n % static_cast<u32>(kStreamBenchSong * 60.0f)) * kStreamBenchFrame;
    env_stream_advance(&stream);
    env_stream_pass(&item, 1);
  }
};

// The vertex bytes a frame of the stream writes on average over the song.
u64 stream_bench_bytes_per_frame() {
  StreamBenchView v;
  if (!v.ready) return 0;
  const StreamCounts before = g_stream_counts;
  const u32 frames = static_cast<u32>(kStreamBenchSong * 60.0f);
  for (u32 n = 0; n < frames; ++n) v.frame(n);
  const u64 bytes = (g_stream_counts.points_drawn - before.points_drawn) * sizeof(PointVertex) +
                    (g_stream_counts.flares - before.flares) * 12u * sizeof(FlareVertex);
  return bytes / frames;
}

void BM_StreamFrame(benchmark::State& state) {
  StreamBenchView v;
  if (!v.ready) {
    state.SkipWithError("no stream");
    return;
  }
  const StreamCounts before = g_stream_counts;
  u32 n = 0;
  for (auto _ : state) v.frame(n++);
  const double frames = static_cast<double>(g_stream_counts.draws - before.draws);
  state.counters["points"] = static_cast<double>(g_stream_counts.points_drawn - before.points_drawn) / frames;
  state.counters["flares"] = static_cast<double>(g_stream_counts.flares - before.flares) / frames;
  state.counters["generated"] = static_cast<double>(g_stream_counts.generated - before.generated) / frames;
}
BENCHMARK(BM_StreamFrame)->Name("BM_StreamFrame_vs_memcpy/ours")->Unit(benchmark::kMicrosecond);

// The ring alone over the song (no pass): the share of the frame that is
// the stream's own work rather than the device's.
void BM_StreamAdvance(benchmark::State& state) {
  u8* mark = mem_up_mark(&g_arena);
  PointStream s;
  if (!env_stream_init(&s, kStreamBenchSeed, &kStreamDefCity, nullptr, 0.0f)) {
    state.SkipWithError("no arena room");
    return;
  }
  u32 n = 0;
  for (auto _ : state) {
    s.driving = static_cast<f32>(n++ % static_cast<u32>(kStreamBenchSong * 60.0f)) * kStreamBenchFrame;
    env_stream_advance(&s);
    benchmark::DoNotOptimize(s.ring.head);
  }
  mem_up_restore(&g_arena, mark);
}
BENCHMARK(BM_StreamAdvance)->Unit(benchmark::kMicrosecond);

void BM_StreamFrameCopy(benchmark::State& state) {
  const u64 bytes = stream_bench_bytes_per_frame();
  std::vector<u8> from(bytes + 1, 7), to(bytes + 1);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StreamFrameCopy)->Name("BM_StreamFrame_vs_memcpy/floor")->Unit(benchmark::kMicrosecond);

// A jump back by more than the window and forth again: each advance starts
// the ring again with the whole window.
void BM_StreamJump(benchmark::State& state) {
  u8* mark = mem_up_mark(&g_arena);
  PointStream s;
  if (!env_stream_init(&s, kStreamBenchSeed, &kStreamDefCity, nullptr, 300.0f)) {
    state.SkipWithError("no arena room");
    return;
  }
  const u64 before = s.generated;
  u32 n = 0;
  for (auto _ : state) {
    s.driving = (n++ & 1u) != 0 ? 300.0f : 300.0f - 2.0f * s.longest_life;
    env_stream_advance(&s);
  }
  state.counters["elements"] = static_cast<double>(s.generated - before) / static_cast<double>(n);
  mem_up_restore(&g_arena, mark);
}
BENCHMARK(BM_StreamJump)->Name("BM_StreamJump_vs_generate/ours");

void BM_StreamGenerate(benchmark::State& state) {
  u8* mark = mem_up_mark(&g_arena);
  PointStream s;
  if (!env_stream_init(&s, kStreamBenchSeed, &kStreamDefCity, nullptr, 300.0f)) {
    state.SkipWithError("no arena room");
    return;
  }
  std::vector<StreamElement> out(s.count);
  for (auto _ : state) {
    for (u32 j = 0; j < s.count; ++j) out[j] = env_stream_generate(s, s.first + static_cast<i32>(j));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["elements"] = static_cast<double>(s.count);
  mem_up_restore(&g_arena, mark);
}
BENCHMARK(BM_StreamGenerate)->Name("BM_StreamJump_vs_generate/floor");

}  // namespace
