// The closing credits' letters for one frame over the whole script: the
// flight step of every letter, a shot's ray against every letter in flight
// and the letters' draw, against the same loop over the letters with the
// step alone. Time per frame and heap calls per frame (none allowed).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/anim/collision.h"
#include "engine/core/arena.h"
#include "engine/fx/fx_pools.h"
#include "game/play/credits_close.h"
#include "tools/database/adb_collision.h"

namespace {

std::atomic<u64> g_creditsb_heap_calls{0};

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) {
  g_creditsb_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#endif

namespace {

constexpr f32 kCreditsbDt = 1.0f / 60.0f;
u8* g_creditsb_mark = nullptr;

// The built-in script laid out, every character on one glyph: a sphere
// of radius 0.5.
void creditsb_set_up() {
  if (g_creditsb_mark == nullptr) g_creditsb_mark = mem_up_mark(&g_arena);
  mem_up_restore(&g_arena, g_creditsb_mark);
  CreditsLetters& g = g_credits_letters;
  g.script_length = credits_script_write(kCreditsTable, kCreditsRows, g.script, kCreditsTextBytes, &g.script_dropped);
  u8* block = static_cast<u8*>(mem_up_take(&g_arena, 4096, 16));
  adbw::CollShape s;
  s.kind = 0;
  s.sphere = {0.0f, 0.0f, 0.0f, 0.5f};
  const adbw::CollBytes b = adbw::collision_shape_list({s}, {0}, arena_offset_of(block));
  std::memcpy(block, b.data(), b.size());
  auto* list = reinterpret_cast<CollShapeList*>(block);
  coll_shapes_check(list, arena_span_of(block, 4096));
  std::memset(g.map, 0, sizeof(g.map));
  g.glyph_count = 1;
  g.glyphs[0] = CreditsGlyph{nullptr, list, nullptr, 0};
  fx_pool_init(nullptr, kCreditsPoolSlots, &g.pools[0], static_cast<const CompositeEffectDef*>(nullptr), 5u);
  g.letters = nullptr;
  g.letter_count = 0;
  g.letter_capacity = 0;
  credits_letters_layout(1);
}

template <bool kFull>
void BM_CreditsLetters(benchmark::State& state) {
  creditsb_set_up();
  CreditsLetters& g = g_credits_letters;
  f32 t = 0.0f;
  u64 frames = 0;
  u64 hits = 0;
  const u64 heap_before = g_creditsb_heap_calls.load();
  for (auto _ : state) {
    t += kCreditsbDt;
    if (t > kCreditsEnd) {
      t = 0.0f;
      for (u32 n = 0; n < g.letter_count; ++n) g.letters[n].key_index = 0;
    }
    credits_letters_step(t, kCreditsbDt, false);
    if constexpr (kFull) {
      // One ray along each letter's own row through every letter in flight.
      for (u32 n = 0; n < g.letter_count; ++n) {
        const CreditLetter& l = g.letters[n];
        const u32 kind = l.keys[l.key_index].kind;
        if (kind == kCreditKeyWaiting || kind == kCreditKeyGone) continue;
        const f32 sc = l.small != 0 ? 0.45f : 0.65f;
        const Mat34 frame =
            math_mat34_scale_translate(sc, Vec4{l.position[0], l.position[1], l.position[2], 1.0f});
        Vec4 hit{};
        Vec4 normal{};
        if (credits_ray_vs_glyph(frame, sc, Vec4{l.position[0] - 10.0f, l.position[1], 0.0f, 1.0f},
                                 Vec4{1.0f, 0.0f, 0.0f, 0.0f}, 33.0f, &hit, &normal, g.glyphs[0].shape) != nullptr) {
          ++hits;
        }
      }
      credits_letters_draw();
    }
    benchmark::DoNotOptimize(g.letters[0].position[0]);
    ++frames;
  }
  const f64 n = static_cast<f64>(frames ? frames : 1);
  state.counters["heap_calls_per_frame"] = static_cast<f64>(g_creditsb_heap_calls.load() - heap_before) / n;
  state.counters["letters"] = static_cast<f64>(g.letter_count);
  state.counters["hits_per_frame"] = static_cast<f64>(hits) / n;
}

}  // namespace

BENCHMARK(BM_CreditsLetters<true>)->Name("BM_CreditsLetters/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreditsLetters<false>)->Name("BM_CreditsLetters/ablation")->Unit(benchmark::kMicrosecond);
