// Level mode 2 on level 6's densest generated chart (difficulty 5):
// - the set piece's frame with all eight arms posed (ours) beside the plain
//   clip-pose bone build of the same eight arms in their frames (the
//   floor), µs;
// - the whole begin (ours) beside the bare ray casts of its shot walk: each
//   fire event's ray against the body's box in the body's frame at its time,
//   the frames found beforehand (a step's share of begin), ms;
// - the mode's frame (update and draw) forwards and rewinding, with heap
//   calls per frame (the frame must make none), beside the same frames of a
//   chart with no events (empty lists).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "engine/anim/collision.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/math/vec.h"
#include "engine/render/items.h"
#include "game/content/chart.h"
#include "game/content/chart_word.h"
#include "game/content/charts_generated.h"
#include "game/modes/kind2_draw.h"
#include "game/modes/kind2_mode.h"
#include "game/modes/kind2_shots.h"
#include "game/ship/ship_host.h"

namespace {
std::atomic<u64> g_k2b_heap{0};
}  // namespace

// Every heap call reaches malloc; under the address sanitizer it goes
// uncounted (heap_counter_seen reads 0).
#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) {
  g_k2b_heap.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#endif

namespace {

struct K2BenchWorld {
  PlayChart chart{};
  PlayChart empty{};
  std::vector<u32> empty_words;
  bool use_empty = false;
  f32 position = 0.0f;
  f32 previous = 0.0f;
  bool backwards = false;
};
K2BenchWorld g_k2b;

// Level 6's chart of difficulty 5 with the most events.
const GeneratedChart* k2b_densest() {
  const GeneratedChart* best = nullptr;
  u32 most = 0;
  for (const GeneratedChart& c : kGeneratedCharts) {
    if (c.level != 6 || c.difficulty != 5) continue;
    u32 n = 0;
    for (u32 i = 0; i < c.step_count; ++i) n += c.words[i] != 0;
    if (n > most) {
      most = n;
      best = &c;
    }
  }
  return best;
}

bool k2b_setup() {
  static bool ok = false;
  static bool done = false;
  if (done) return ok;
  done = true;
  const GeneratedChart* c = k2b_densest();
  if (c == nullptr) return false;
  g_k2b.chart = PlayChart{c->words, c->step_count, c->lanes, 1};
  g_k2b.empty_words.assign(c->step_count, 0u);
  g_k2b.empty_words[16] = 8u << 18;  // one typed step: the set piece is set up
  g_k2b.empty = PlayChart{g_k2b.empty_words.data(), c->step_count, c->lanes, 1};
  g_play_field_view = PlayFieldView{};
  g_play_field_view.lanes = static_cast<i32>(c->lanes);
  g_play_field_view.behind = 8.0f;
  g_play_field_view.ahead = 24.0f;
  g_play_field_view.scale = Vec4{22.5f, -12.683797f, 22.5f, -12.683797f};
  ShipHostOps h{};
  h.chart = [] { return static_cast<const PlayChart*>(g_k2b.use_empty ? &g_k2b.empty : &g_k2b.chart); };
  h.lane_count = [] { return g_k2b.chart.lane_count; };
  h.difficulty = [] { return 5u; };
  h.steps_per_second = [] { return 4.0f; };
  h.seconds_per_step = [] { return 0.25f; };
  h.song_seconds = [] { return 600.0f; };
  h.hits_add = [](SongPlay*, i32, f32, bool) { return true; };
  h.visual_position = [] { return g_k2b.position; };
  h.previous_position = [] { return g_k2b.previous; };
  h.backwards = [] { return g_k2b.backwards; };
  h.apply_score = [](SongPlay*, ScoreStamp* stamp, u32 row, i32, const f32*, f32) {
    *stamp = ScoreStamp{static_cast<i16>(row), 1, 0};
  };
  h.retire_object = [](SongPlay*, ScoredEvent* e) { e->row = 29; };
  g_ship_host = h;
  rand_state_fixed_start(&g_frame.random);
  ok = true;
  return true;
}

Mode2Controller* k2b_begin() {
  LevelMode* lm = kind2_construct();
  if (lm == nullptr) return nullptr;
  lm->ops->begin(lm, nullptr, nullptr);
  lm->ops->reset(lm);
  return kind2_of(lm);
}

void k2b_at(f32 x, bool backwards) {
  g_k2b.previous = g_k2b.position;
  g_k2b.position = x;
  g_k2b.backwards = backwards;
}

// Every arm has appeared by step 600 at difficulty 5.
constexpr f32 kK2bFrom = 640.0f;
constexpr f32 kK2bTo = 1400.0f;

void BM_Kind2SetPieceUpdate(benchmark::State& state) {
  if (!k2b_setup()) return state.SkipWithError("no level-6 chart");
  UpwardScope scope;
  Mode2Controller* m = k2b_begin();
  f32 v = kK2bFrom;
  for (auto _ : state) {
    k2b_at(v, false);
    kind2_set_piece_update(&m->set_piece, v);
    v = v < kK2bTo ? v + 0.5f : kK2bFrom;
  }
  u32 posed = 0;
  for (const SetPieceArm& a : m->set_piece.arms) posed += a.pose.posed;
  state.counters["arms_posed"] = posed;
}
BENCHMARK(BM_Kind2SetPieceUpdate)->Name("BM_Kind2SetPieceUpdate/ours")->Unit(benchmark::kMicrosecond);

// The same eight arms given their clip pose (every bone at rest) and their
// bones built in their frames at the same times.
void BM_Kind2ClipBones(benchmark::State& state) {
  if (!k2b_setup()) return state.SkipWithError("no level-6 chart");
  UpwardScope scope;
  Mode2Controller* m = k2b_begin();
  SetPiece& s = m->set_piece;
  Mat34 bones[kKind2Bones];
  const Kind2BonePose rest{};
  f32 v = kK2bFrom;
  for (auto _ : state) {
    for (u32 a = 0; a < kKind2Arms; ++a) {
      const Mat34 frame = kind2_arm_frame(&s, a, v);
      kind2_build_bones(kKind2Kinds[kKind2ArmRows[s.arms[a].row].kind], rest, bones);
      for (Mat34& b : bones) b = math_mat34_mul(frame, b);
      benchmark::DoNotOptimize(bones);
    }
    v = v < kK2bTo ? v + 0.5f : kK2bFrom;
  }
}
BENCHMARK(BM_Kind2ClipBones)->Name("BM_Kind2SetPieceUpdate/floor")->Unit(benchmark::kMicrosecond);

void BM_Kind2Begin(benchmark::State& state) {
  if (!k2b_setup()) return state.SkipWithError("no level-6 chart");
  for (auto _ : state) {
    UpwardScope scope;
    benchmark::DoNotOptimize(k2b_begin());
  }
  state.counters["shot_depths"] = g_kind2_shot_counts.body + g_kind2_shot_counts.arm + g_kind2_shot_counts.appearance +
                                  g_kind2_shot_counts.fallback;
}
BENCHMARK(BM_Kind2Begin)->Name("BM_Kind2Begin/ours")->Unit(benchmark::kMillisecond);

// Each fire event's ray along the depth axis against the body's box, in the
// body's frame at its time (found beforehand).
void BM_Kind2ShotRays(benchmark::State& state) {
  if (!k2b_setup()) return state.SkipWithError("no level-6 chart");
  UpwardScope scope;
  Mode2Controller* m = k2b_begin();
  struct Ray {
    Vec4 origin, direction;
  };
  std::vector<Ray> rays;
  const PlayChart& c = g_k2b.chart;
  for (u32 i = 0; i < c.step_count; ++i) {
    if (chart_word_type_kind(c.words[i]) != 1) continue;
    const Mat34 body = kind2_body_at(&m->set_piece, static_cast<f32>(i));
    const Vec4 p = stdmode_layout_point(0, 0.0f, static_cast<f32>(chart_word_type_lane(c.words[i])));
    const Vec4 a = math_mat34_inverse_transform_point(body, p);
    const Vec4 b = math_mat34_inverse_transform_point(body, math_vec4(p.x + 1.0f, p.y, p.z, 1.0f));
    rays.push_back(Ray{a, math_vec4(b.x - a.x, b.y - a.y, b.z - a.z, 0.0f)});
  }
  const Vec4 centre = math_vec4(kKind2BodyBox[0][0], kKind2BodyBox[0][1], kKind2BodyBox[0][2], 0.0f);
  const Vec4 half = math_vec4(kKind2BodyBox[1][0], kKind2BodyBox[1][1], kKind2BodyBox[1][2], 0.0f);
  for (auto _ : state) {
    u32 hits = 0;
    for (const Ray& r : rays) {
      f32 entry = 0.0f, exit = 0.0f;
      hits += coll_ray_box_slab(centre, half, r.origin, r.direction, 0.0f, &entry, &exit, 1e30f) ? 1u : 0u;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["rays"] = static_cast<double>(rays.size());
}
BENCHMARK(BM_Kind2ShotRays)->Name("BM_Kind2Begin/share")->Unit(benchmark::kMillisecond);

// The mode's frame: update, then draw; forwards over the song or
// rewinding through it.
void k2b_frames(benchmark::State& state, bool rewind, bool empty) {
  if (!k2b_setup()) return state.SkipWithError("no level-6 chart");
  g_k2b.use_empty = empty;
  UpwardScope scope;
  Mode2Controller* m = k2b_begin();
  g_k2b.use_empty = false;
  LevelMode* lm = &m->base;
  f32 v = rewind ? kK2bTo : kK2bFrom;
  const u64 probe = g_k2b_heap.load();
  void* volatile block = std::malloc(16);
  std::free(block);
  state.counters["heap_counter_seen"] = static_cast<double>(g_k2b_heap.load() - probe);
  u64 frames = 0;
  const u64 before = g_k2b_heap.load();
  for (auto _ : state) {
    k2b_at(v, rewind);
    lm->ops->update(lm, nullptr, v, 0.0f, 0, rewind ? 1 : 0);
    lm->ops->draw(lm, nullptr, nullptr);
    ++frames;
    if (rewind) {
      v = v > kK2bFrom ? v - 0.5f : kK2bTo;
    } else {
      v = v < kK2bTo ? v + 0.5f : kK2bFrom;
    }
  }
  state.counters["heap_calls_per_frame"] =
      static_cast<double>(g_k2b_heap.load() - before) / static_cast<double>(frames ? frames : 1);
}
void BM_Kind2FrameForwards(benchmark::State& state) { k2b_frames(state, false, false); }
void BM_Kind2FrameRewinding(benchmark::State& state) { k2b_frames(state, true, false); }
void BM_Kind2FrameForwardsEmptyLists(benchmark::State& state) { k2b_frames(state, false, true); }
void BM_Kind2FrameRewindingEmptyLists(benchmark::State& state) { k2b_frames(state, true, true); }
BENCHMARK(BM_Kind2FrameForwards)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kind2FrameRewinding)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kind2FrameForwardsEmptyLists)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kind2FrameRewindingEmptyLists)->Unit(benchmark::kMicrosecond);

}  // namespace
