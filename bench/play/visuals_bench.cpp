// One frame of the visual records at their capacities: 1024 hit bursts
// (2048 particles in the two sets) and 2048 score popups, the sets' update
// and their streak vertices, the popups' update and draw. The floor copies
// as many bytes as the streaks write: the least a frame that fills the
// dynamic buffer with them can cost. Goal: under 0.5 ms a frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "engine/render/render.h"
#include "game/play/game_module.h"
#include "game/play/song_play.h"

namespace {

SongPlay g_player;
PopupList g_popups;
u8* g_mark = nullptr;
std::vector<u8> g_vertices;

u32 streak_bytes() { return (g_player.hit_fx.sets[0].live + g_player.hit_fx.sets[1].live) * kStreakVertices * sizeof(StreakVertex); }

void set_up() {
  play_state_reset();
  if (g_mark == nullptr) g_mark = mem_up_mark(&g_arena);
  mem_up_restore(&g_arena, g_mark);
  rend_block_allocator_init();
  g_play.steps_per_second = 8.0f;
  g_play.players = 1;
  g_play.play_kind = 0;
  g_play.song_plays = &g_player;
  g_player = SongPlay{};
  play_hit_fx_init(&g_player, &g_player.hit_fx);
  // Bursts without a time line: the particles and the log only.
  g_player.hit_fx.back = nullptr;
  for (u32 i = 0; i < kHitBursts; ++i) play_hit_fx_add(&g_player.hit_fx, 0.5f, 0.5f, static_cast<f32>(i) * 0.01f, i & 1);
  g_scene_camera.view = Mat34{{Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 1, 0}}};
  g_view_camera.camera.projection = Mat44{{Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{0, 0, 0, 1}}};
  g_popups.count = 0;
  const f32 at[3] = {0.0f, -1.0f, 0.0f};
  for (u32 i = 0; i < kPopups; ++i) play_popup_spawn(&g_popups, at, 100, 2, 1, 10.0f + static_cast<f32>(i) * 0.001f, 7);
  g_play.clock.position = 11.0f;
  g_vertices.assign(streak_bytes() + 64, 0);
}

void BM_Frame(benchmark::State& state) {
  set_up();
  const u32 room = static_cast<u32>(g_vertices.size() / sizeof(StreakVertex));
  u32 bytes = 0;
  for (auto _ : state) {
    particle_set_update(&g_player.hit_fx.sets[0], 0.0f);
    particle_set_update(&g_player.hit_fx.sets[1], 0.0f);
    const u32 a = particle_set_generate(g_vertices.data(), room, g_player.hit_fx.sets[0].instance);
    const u32 b = particle_set_generate(g_vertices.data() + a * sizeof(StreakVertex), room - a,
                                        g_player.hit_fx.sets[1].instance);
    bytes = (a + b) * static_cast<u32>(sizeof(StreakVertex));
    play_popups_update(&g_popups, g_play.clock.position);
    play_popups_draw(&g_popups);
    benchmark::DoNotOptimize(g_vertices.data());
  }
  state.counters["particles"] = g_player.hit_fx.sets[0].live + g_player.hit_fx.sets[1].live;
  state.counters["dynamic_bytes"] = bytes;
  state.counters["popups"] = g_popups.count;
  play_hit_fx_end(&g_player.hit_fx);
  rend_block_allocator_reset();
}

void BM_FrameCopyFloor(benchmark::State& state) {
  set_up();
  const u32 n = streak_bytes();
  std::vector<u8> from(n, 1);
  for (auto _ : state) {
    std::memcpy(g_vertices.data(), from.data(), n);
    benchmark::DoNotOptimize(g_vertices.data());
  }
  state.counters["dynamic_bytes"] = n;
  play_hit_fx_end(&g_player.hit_fx);
  rend_block_allocator_reset();
}

}  // namespace

BENCHMARK(BM_Frame)->Name("BM_VisualsFrame/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameCopyFloor)->Name("BM_VisualsFrame/floor")->Unit(benchmark::kMicrosecond);
