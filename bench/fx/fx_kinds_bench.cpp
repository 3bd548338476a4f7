// The scene particle kinds.
// - Draw: 10,000 visible cone sprites in 40 groups of 250 instances,
//   every bit set, each frame staged, locked and queued as 40 items,
//   against a memcpy of the same 200,000 vertex bytes into the locked
//   dynamic buffer (the floor). Counter: microseconds per frame. Goal:
//   below 1 ms.
// - Link: 2,000 omni sprite elements (50 records, one to four instances
//   each) counted, appended, grouped and sorted into the level arena,
//   against the same grouping written plainly with the standard library
//   (the peer: vectors, std::sort of each instance list and of the items
//   with one comparison, a map from record to its first item), checked to
//   make the same groups, payloads and instances before it is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/core/arena.h"
#include "engine/fx/fx_kinds.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "engine/render/items.h"

namespace {

constexpr u32 kBenchGroups = 40;
constexpr u32 kBenchPerGroup = 250;
constexpr u32 kBenchLinkItems = 2000;
constexpr u32 kBenchType = 94;

// What an element's parameters pointer refers to. Both handler hooks cast it back to this type, so
// an element of kBenchType must carry nothing else there.
struct BenchElement {
  u32 kind;
  const SpriteParams* params;
};

// The counting hook adds to the tally of the element's own kind. bench_instantiate appends under
// the same kind and from the same element, so the two must stay in step: an item appended but not
// counted would have no room reserved for it.
void bench_count(ParticleHandler*, KindTally* t, const SceneParticleElement* e) {
  const auto* p = static_cast<const BenchElement*>(e->parameters);
  t[p->kind].items += 1;
  t[p->kind].instances += e->instance_count;
  t[p->kind].bytes += 80;
}
void bench_instantiate(ParticleHandler*, KindTally* t, const u32*, const SceneParticleElement* e) {
  const auto* p = static_cast<const BenchElement*>(e->parameters);
  // The colour is the same for each element and is repeated as the second payload vector in
  // plain_link. The two must match, or the byte comparison before the peer's timing fails.
  fx_sprite_append(p->kind, t, e, p->params, Vec4{255.0f, 200.0f, 100.0f, 255.0f}, 0.6981317f);
}
void bench_init(ParticleHandler*) {}
const ParticleHandlerOps kBenchOps{bench_init, bench_count, bench_instantiate};
ParticleHandler g_bench_handler{&kBenchOps};
// The table is indexed by type less kHandlerFirstType. Scene elements here all have type
// kBenchType, so this one slot is enough.
void bench_fill(ParticleHandler** table) { table[kBenchType - kHandlerFirstType] = &g_bench_handler; }

SpriteParams bench_params() {
  SpriteParams p{};
  p.lo = 0x24114;
  p.hi = (55u << 18) | 5;
  p.layer = 3;
  p.order = 127;
  p.colour_min = 0.25f;
  p.alpha_min = 0.5f;
  p.size_min = 1.0f;
  p.size_max = 2.0f;
  p.size_factor = 1.0f;
  // Derives from the fields set above, so it has to come last; a field changed after it would
  // leave the derived values stale.
  fx_sprite_params_derive(&p);
  return p;
}

// Parallel arrays: entry i of tags, lists and elements describes one element. Fill params first,
// then call add for each element and finish once at the end.
struct KindsBenchScene {
  std::vector<SpriteParams> params;
  std::vector<BenchElement> tags;
  std::vector<std::vector<u32>> lists;
  std::vector<SceneParticleElement> elements;
  u32 colours[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};

  void add(u32 kind, u32 record, std::vector<u32> instances, const Mat34& matrix) {
    // The tag keeps a pointer into params, so params must have its final size before the first
    // add. The pointers into tags and lists are left for finish, because later push_backs may move
    // those arrays.
    tags.push_back(BenchElement{kind, &params[record]});
    lists.push_back(std::move(instances));
    SceneParticleElement e{};
    e.type = kBenchType;
    e.matrix = matrix;
    elements.push_back(e);
  }
  void finish() {
    // The arrays no longer grow, so their addresses hold from here on. Another add after this
    // could leave earlier elements with dangling pointers.
    for (size_t i = 0; i < elements.size(); ++i) {
      elements[i].instance_count = static_cast<u32>(lists[i].size());
      elements[i].instances = lists[i].data();
      elements[i].parameters = &tags[i];
    }
  }
};

void bench_per_frame(benchmark::State& state) {
  state.counters["us_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1e6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Draw ------------------------------------------------------------------------------------------

struct DrawBenchWorld {
  renderbench::RenderWorld world;
  // Members are destroyed in reverse order after the destructor's body, so fx_kinds_release still
  // runs with the scope and the render world alive.
  UpwardScope scope;
  KindsBenchScene scene;
  std::vector<Mat34> matrices;
  std::vector<u8> bits;
  ParticleRunSet set{};

  DrawBenchWorld() {
    fx_sprite_type_register();
    fx_handler_table_set_fill(bench_fill);
    // Forty records with equal contents but separate addresses. Each element refers to its own
    // record and lists its own instances, so no two of them can share a group.
    scene.params.assign(kBenchGroups, bench_params());
    // Every cone turned back at the camera (its z axis -z).
    Mat34 back = math_mat34_identity();
    // Negating both y and z is a half turn about x. Negating z alone would mirror the matrix
    // instead of rotating it.
    back.r[1].y = -1.0f;
    back.r[2].z = -1.0f;
    for (u32 g = 0; g < kBenchGroups; ++g) {
      std::vector<u32> inst(kBenchPerGroup);
      // Group g takes 250 consecutive matrices: group 3 lists 750 to 999. Each matrix is thus used
      // by exactly one group.
      for (u32 i = 0; i < kBenchPerGroup; ++i) inst[i] = g * kBenchPerGroup + i;
      scene.add(kKindSpriteCone, g, inst, back);
    }
    scene.finish();
    matrices.assign(kBenchGroups * kBenchPerGroup, math_mat34_identity());
    for (u32 i = 0; i < matrices.size(); ++i) {
      // Lays the instances out as a 100 by 100 grid with a step of 0.1 at depth 50: i = 1234 lands
      // at x = 34 * 0.1 - 5 = -1.6 and y = 12 * 0.1 - 5 = -3.8.
      matrices[i].r[0].w = static_cast<f32>(i % 100) * 0.1f - 5.0f;
      matrices[i].r[1].w = static_cast<f32>(i / 100) * 0.1f - 5.0f;
      matrices[i].r[2].w = 50.0f;
    }
    // One bit per matrix, rounded up to whole bytes: 10,000 matrices take 1250 bytes.
    bits.assign((matrices.size() + 7) / 8, 0xFF);
    // Linked once, after finish has set the pointers it reads; the timed loop only draws the
    // resulting set.
    fx_kinds_link(static_cast<u32>(scene.elements.size()), &set, scene.colours, scene.elements.data(), 1);
  }
  ~DrawBenchWorld() {
    fx_kinds_release(&set);
    fx_handler_table_set_fill(nullptr);
  }
  void frame_begin() {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
  }
};

void BM_FxKindsSpriteDraw(benchmark::State& state) {
  DrawBenchWorld w;
  // The counter is global and keeps running, so its value before the loop is subtracted and the
  // rest divided by the iterations to give items per frame.
  const u64 items = g_fx_kind_counts.sprite_items;
  for (auto _ : state) {
    w.frame_begin();
    fx_kinds_draw(&w.set, w.bits.data(), w.matrices.data(), 1.0, Vec4{1, 1, 1, 1}, Vec4{0.01f, 0.01f, 0.01f, 0.01f});
    benchmark::ClobberMemory();
  }
  bench_per_frame(state);
  state.counters["items"] =
      static_cast<double>(g_fx_kind_counts.sprite_items - items) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FxKindsSpriteDraw)->Name("BM_FxKindsSpriteDraw_vs_memcpy/ours");

void BM_FxKindsSpriteMemcpy(benchmark::State& state) {
  DrawBenchWorld w;
  const u32 bytes = kBenchGroups * kBenchPerGroup * kFxSpriteStride;
  std::vector<u8> staged(bytes, 0x5A);
  for (auto _ : state) {
    // The same frame start as in the sprite draw, so its cost is in both timings and cancels out
    // of the comparison.
    w.frame_begin();
    const RingRange grant = gfx_dynvb_reserve_aligned(4, bytes);
    void* data = nullptr;
    if (g_dynamic_rings.vb != nullptr &&
        d3d_succeeded(g_dynamic_rings.vb->Lock(grant.offset, bytes, &data, D3DLOCK_NOOVERWRITE)) && data != nullptr) {
      std::memcpy(data, staged.data(), bytes);
      g_dynamic_rings.vb->Unlock();
    }
    gfx_dynvb_advance(bytes);
    benchmark::ClobberMemory();
  }
  bench_per_frame(state);
}
BENCHMARK(BM_FxKindsSpriteMemcpy)->Name("BM_FxKindsSpriteDraw_vs_memcpy/floor");

// ---- Link ------------------------------------------------------------------------------------------

struct LinkBenchScene {
  KindsBenchScene scene;
  LinkBenchScene() {
    scene.params.assign(50, bench_params());
    // A small linear congruential generator with a fixed start, so both link benchmarks see the
    // same scene. The low 8 bits are dropped because they repeat with short periods: the lowest
    // two cycle every four steps, which next() % 4 would show.
    u32 x = 12345;
    auto next = [&x] {
      x = x * 1664525u + 1013904223u;
      return x >> 8;
    };
    for (u32 i = 0; i < kBenchLinkItems; ++i) {
      const u32 n = 1 + next() % 4;
      std::vector<u32> inst(n);
      for (u32& v : inst) v = next() % 4096;
      const u32 record = next() % 50;
      Mat34 m = math_mat34_identity();
      // A different x for each item makes every payload unique, so the byte comparison also
      // notices items in the wrong order.
      m.r[0].w = static_cast<f32>(i);
      scene.add(kKindSpriteOmni, record, std::move(inst), m);
    }
    scene.finish();
  }
};

void BM_FxKindsLink(benchmark::State& state) {
  LinkBenchScene s;
  fx_handler_table_set_fill(bench_fill);
  for (auto _ : state) {
    // Opened anew in each iteration, so what the link takes from the arena is given back before
    // the next one and does not pile up.
    UpwardScope scope;
    ParticleRunSet set{};
    fx_kinds_link(kBenchLinkItems, &set, s.scene.colours, s.scene.elements.data(), 7);
    benchmark::DoNotOptimize(set.total);
  }
  fx_handler_table_set_fill(nullptr);
  state.counters["items"] = kBenchLinkItems;
}
BENCHMARK(BM_FxKindsLink)->Name("BM_FxKindsLink/ours");

// The plain link's output: the group records (header, then each entry's
// payload) and the groups' instances, as ours writes them.
struct PlainLinkOut {
  std::vector<u8> groups;
  std::vector<u32> instances;
};

// One element on its way to a group. Its instances are given as a range of the shared list, by
// index, since that list still moves while it grows. The field order is the element's place in the
// scene.
struct PlainLinkItem {
  const void* params;
  u32 first;
  u32 count;
  u32 order;
  u32 group;
  Vec4 payload[2];  // omni sprites: (position, scale), colour
};

// Works in three steps: collect the items with sorted instance lists, sort the items so that equal
// record and instances are neighbours, then walk them once and start a new group wherever either
// changes.
void plain_link(const KindsBenchScene& scene, PlainLinkOut* out) {
  std::vector<PlainLinkItem> items;
  std::vector<u32> inst;
  for (const SceneParticleElement& e : scene.elements) {
    const auto* tag = static_cast<const BenchElement*>(e.parameters);
    PlainLinkItem item{};
    item.params = tag->params;
    item.first = static_cast<u32>(inst.size());
    item.count = e.instance_count;
    item.order = static_cast<u32>(items.size());
    inst.insert(inst.end(), e.instances, e.instances + e.instance_count);
    // Sorts only the part just appended and leaves earlier items alone. Lists with the same
    // members then compare equal in any input order: {7, 3} and {3, 7} both become {3, 7}.
    std::sort(inst.begin() + item.first, inst.end());
    const Mat34& m = e.matrix;
    item.payload[0] = Vec4{m.r[0].w, m.r[1].w, m.r[2].w, fx_kind_min_axis(m)};
    item.payload[1] = Vec4{255.0f, 200.0f, 100.0f, 255.0f};
    items.push_back(item);
  }
  // A group is numbered by its record's first item.
  std::unordered_map<const void*, u32> first_of;
  // emplace returns the existing entry when the record is already known, so later items take the
  // first one's number: records A, B, A at places 0, 1, 2 get groups 0, 1, 0. Sorting by this
  // number and not by address keeps the output independent of where the records lie.
  for (PlainLinkItem& item : items) item.group = first_of.emplace(item.params, item.order).first->second;
  // Taken only after the last insert, as growth would have invalidated it.
  const u32* in = inst.data();
  // Within a group, lists compare element by element and a prefix comes first: {3, 7}, {3, 7, 9},
  // {5}. The scene place breaks ties, so no two items are equal and std::sort, which is not
  // stable, has just one possible result.
  std::sort(items.begin(), items.end(), [in](const PlainLinkItem& a, const PlainLinkItem& b) {
    if (a.group != b.group) return a.group < b.group;
    const auto c = std::lexicographical_compare_three_way(in + a.first, in + a.first + a.count, in + b.first,
                                                           in + b.first + b.count);
    if (c != 0) return c < 0;
    return a.order < b.order;
  });
  out->groups.clear();
  out->instances.clear();
  // A byte offset, not a pointer: the inserts below may move the buffer, so the header is looked
  // up again for each item.
  size_t header = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const PlainLinkItem& item = items[i];
    // Comparing with the previous item is enough because the items are sorted. The counts are
    // compared before std::equal, which reads item.count values from both ranges.
    const bool joins = i > 0 && item.group == items[i - 1].group && item.count == items[i - 1].count &&
                       std::equal(in + item.first, in + item.first + item.count, in + items[i - 1].first);
    if (!joins) {
      header = out->groups.size();
      KindGroupHeader h{item.params, static_cast<u16>(item.count), 0, 0};
      const u8* hb = reinterpret_cast<const u8*>(&h);
      out->groups.insert(out->groups.end(), hb, hb + sizeof(h));
      // The instance list is written once per group; items that join add only a payload and raise
      // entry_count.
      out->instances.insert(out->instances.end(), in + item.first, in + item.first + item.count);
    }
    KindGroupHeader* h = reinterpret_cast<KindGroupHeader*>(out->groups.data() + header);
    ++h->entry_count;
    const u8* pb = reinterpret_cast<const u8*>(item.payload);
    out->groups.insert(out->groups.end(), pb, pb + sizeof(item.payload));
  }
}

void BM_FxKindsLinkPlain(benchmark::State& state) {
  LinkBenchScene s;
  PlainLinkOut plain;
  plain_link(s.scene, &plain);
  {
    // Ours's groups, the same bytes, or the two do not do one job.
    fx_handler_table_set_fill(bench_fill);
    UpwardScope scope;
    ParticleRunSet set{};
    fx_kinds_link(kBenchLinkItems, &set, s.scene.colours, s.scene.elements.data(), 7);
    fx_handler_table_set_fill(nullptr);
    // All items are of the omni kind, so a single run is expected; any other number counts as a
    // mismatch.
    const ParticleRun* run = set.run_count == 1 ? &set.runs[0] : nullptr;
    // The instance counts are compared first, so the memcmp after it reads no further than the
    // run's own list.
    const bool same = run != nullptr && run->instance_count == plain.instances.size() &&
                      std::memcmp(run->instances, plain.instances.data(), 4 * plain.instances.size()) == 0 &&
                      std::memcmp(run->items, plain.groups.data(), plain.groups.size()) == 0;
    if (!same) {
      state.SkipWithError("the plain link's groups differ from ours's");
      return;
    }
  }
  for (auto _ : state) {
    plain_link(s.scene, &plain);
    benchmark::DoNotOptimize(plain.groups.data());
  }
  state.counters["items"] = kBenchLinkItems;
}
BENCHMARK(BM_FxKindsLinkPlain)->Name("BM_FxKindsLink/peer");

}  // namespace
