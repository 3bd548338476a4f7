// The scene particle kinds: the link's grouping (group order by first
// appearance of a record, merges, instance arrays, run seeds and bit
// offsets), the effect kind's pairs and packets, the sprite kinds' vertices
// and items, the ring kind's items, buffer and release, and both draw
// callbacks on the stand-in device against the ProShade manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_kinds.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/procedural.h"
#include "engine/render/render.h"
#include "tests/engine/fx/fx_test_presets.h"
#include "tests/engine/gfx/fixture.h"

namespace {

namespace kh = plat::harness;

// ---- A test handler: the element's parameters name its kind and record ----

struct TestElementParams {
  u32 kind;
  const void* record;  // SpriteParams, RingParams or EffectPlacement
  f32 angle;
};

u32 g_test_inits = 0;
void test_handler_init(ParticleHandler*) { ++g_test_inits; }
void test_handler_count(ParticleHandler*, KindTally* t, const SceneParticleElement* e) {
  const auto* p = static_cast<const TestElementParams*>(e->parameters);
  KindTally& k = t[p->kind];
  k.items += 1;
  k.instances += e->instance_count;
  k.bytes += p->kind == kKindEffect ? 64 : 80;
}
void test_handler_instantiate(ParticleHandler*, KindTally* t, const u32* colours, const SceneParticleElement* e) {
  const auto* p = static_cast<const TestElementParams*>(e->parameters);
  const u8* c = reinterpret_cast<const u8*>(colours);
  const Vec4 colour{static_cast<f32>(c[0]), static_cast<f32>(c[1]), static_cast<f32>(c[2]), static_cast<f32>(c[3])};
  if (p->kind <= kKindSpriteFlicker) {
    EXPECT_TRUE(fx_sprite_append(p->kind, t, e, static_cast<const SpriteParams*>(p->record), colour, p->angle));
  } else if (p->kind == kKindEffect) {
    const auto* placement = static_cast<const EffectPlacement*>(p->record);
    EXPECT_TRUE(fx_kind3_append(&t[kKindEffect], e, &placement->params, placement->def, e->matrix));
  } else {
    EXPECT_TRUE(fx_ring_append(t, e, static_cast<const RingParams*>(p->record)));
  }
}
const ParticleHandlerOps kTestOps{test_handler_init, test_handler_count, test_handler_instantiate};
ParticleHandler g_test_handler{&kTestOps};
constexpr u32 kTestType = 94;
void test_table_fill(ParticleHandler** table) { table[kTestType - kHandlerFirstType] = &g_test_handler; }

// Elements with instance lists that outlive the test's calls.
struct ElementList {
  std::vector<std::vector<u32>> lists;
  std::vector<TestElementParams> params;
  std::vector<SceneParticleElement> elements;
  void add(u32 kind, const void* record, std::vector<u32> instances, f32 x = 0.0f, f32 scale = 1.0f,
           f32 angle = 3.14159265f, u32 type = kTestType) {
    lists.push_back(std::move(instances));
    params.push_back(TestElementParams{kind, record, angle});
    SceneParticleElement e{};
    e.type = type;
    e.matrix = math_mat34_identity();
    for (u32 r = 0; r < 3; ++r) (&e.matrix.r[r].x)[r] = scale;
    e.matrix.r[0].w = x;
    elements.push_back(e);
  }
  // Pointers taken once every element is in.
  const SceneParticleElement* data() {
    for (size_t i = 0; i < elements.size(); ++i) {
      elements[i].instance_count = static_cast<u32>(lists[i].size());
      elements[i].instances = lists[i].data();
      elements[i].parameters = &params[i];
    }
    return elements.data();
  }
  u32 size() const { return static_cast<u32>(elements.size()); }
};

// A group as the test reads it back: record, instance list, the entries'
// x positions (the element's translation).
struct ReadGroup {
  const void* record;
  std::vector<u32> instances;
  std::vector<f32> xs;
  bool operator==(const ReadGroup&) const = default;
};
std::vector<ReadGroup> read_groups(const ParticleRun& run) {
  std::vector<ReadGroup> out;
  const u8* g = static_cast<const u8*>(run.items);
  const u32* inst = run.instances;
  const u32 payload = fx_kind_payload_bytes(run.kind);
  for (u32 i = 0; i < run.count; ++i) {
    const auto* h = reinterpret_cast<const KindGroupHeader*>(g);
    ReadGroup r{h->params, std::vector<u32>(inst, inst + h->instance_count), {}};
    inst += h->instance_count;
    for (u32 e = 0; e < h->entry_count; ++e) {
      const auto* v = reinterpret_cast<const f32*>(g + 16 + payload * e);
      r.xs.push_back(run.kind == kKindRing ? v[3] : v[0]);
    }
    g += 16 + payload * h->entry_count;
    out.push_back(r);
  }
  return out;
}

SpriteParams sprite_params(u8 layer = 3, u32 texture = 5) {
  SpriteParams p{};
  p.lo = 0x24114;
  p.hi = (55u << 18) | texture;
  p.layer = layer;
  p.order = 127;
  p.colour_min = 0.25f;
  p.alpha_min = 0.5f;
  p.size_min = 1.0f;
  p.size_max = 2.0f;
  p.size_factor = 3.0f;
  p.flicker_low = -0.5f;
  p.flicker_high = 0.5f;
  p.flicker_min = 0.5f;
  p.flicker_max = 1.5f;
  fx_sprite_params_derive(&p);
  return p;
}

RingParams ring_params(u8 layer = 3) {
  RingParams r{};
  r.lo = 0x24114 | (9u << 21);
  r.hi = (27u << 18) | 6;
  r.layer = layer;
  r.order = 127;
  r.tint = 1.0f;
  r.w1 = 0.25f;
  r.w2 = 0.5f;
  r.w3 = 1.0f;
  r.w4 = 2.0f;
  r.i1 = 3;
  r.i2 = -4;
  fx_ring_params_derive(&r);
  return r;
}

// Link and unlink around each test: the arena cursors and the handler fill.
class FxKindsLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    scratch_ = mem_scratch_mark(&g_arena);
    fx_handler_table_set_fill(test_table_fill);
    g_fx_kind_counts = FxKindCounts{};
  }
  void TearDown() override {
    fx_handler_table_set_fill(nullptr);
    EXPECT_EQ(mem_scratch_mark(&g_arena), scratch_) << "the link gives its scratch back";
    mem_up_restore(&g_arena, mark_);
  }
  ParticleRunSet link(ElementList* list, u32 seed = 77) {
    ParticleRunSet set{};
    fx_kinds_link(list->size(), &set, colours_, list->data(), seed);
    return set;
  }
  u8* mark_ = nullptr;
  u8* scratch_ = nullptr;
  u32 colours_[2] = {0x80402010u, 0xFFFFFFFFu};
};

TEST_F(FxKindsLinkTest, NoElementsOrNoHandlersGiveZeroRunsAndDrawAndReleaseDoNothing) {
  ElementList none;
  ParticleRunSet set = link(&none);
  EXPECT_EQ(set.run_count, 0u);
  EXPECT_EQ(set.total, 0u);
  EXPECT_EQ(mem_up_mark(&g_arena), mark_) << "nothing kept";
  const u8 bits[1] = {0xFF};
  fx_kinds_draw(&set, bits, nullptr, 1.0, Vec4{1, 1, 1, 1}, Vec4{0.01f, 0.01f, 0.01f, 0.01f});
  fx_kinds_release(&set);
  // Types outside the table and empty slots are skipped and counted; the
  // default table (no handlers installed) has every slot empty.
  SpriteParams a = sprite_params();
  ElementList strays;
  for (u32 type : {52u, 60u, 169u, 0xFFFFFFFFu}) strays.add(0, &a, {1}, 0, 1, 3.14f, type);
  set = link(&strays);
  EXPECT_EQ(set.run_count, 0u);
  EXPECT_EQ(g_fx_kind_counts.unhandled, 4u);
  fx_handler_table_set_fill(nullptr);
  ElementList one;
  one.add(0, &a, {1});
  set = link(&one);
  EXPECT_EQ(set.run_count, 0u);
  EXPECT_EQ(g_fx_kind_counts.unhandled, 5u);
}

// Twelve sprite elements over three records laid out in reverse order of
// first appearance, with shared and distinct lists, overlapping lists and
// exact duplicates, then a ring and an effect element.
struct GroupFixture {
  SpriteParams recs[3];  // C, B, A in memory: A has the highest address
  RingParams ring;
  EffectPlacement placement{};
  ElementList list;
  explicit GroupFixture(bool shuffled) {
    for (SpriteParams& r : recs) r = sprite_params();
    ring = ring_params();
    placement.params.layer = 3;
    placement.params.order = 128;
    placement.def = &fxtest_lane_b;
    const void* A = &recs[2];
    const void* B = &recs[1];
    const void* C = &recs[0];
    // Equal items (same record, same sorted list) are swapped when shuffled.
    struct Row {
      const void* rec;
      std::vector<u32> inst;
    };
    std::vector<Row> rows = {{A, {5, 3}}, {B, {1}},    {A, {3, 5}},    {C, {2}},    {A, {1}},  {B, {1}},
                             {A, {3, 5, 7}}, {C, {0, 9}}, {B, {0}}, {A, {5, 3}}, {C, {2}}, {B, {4, 1}}};
    if (shuffled) {
      std::swap(rows[2], rows[9]);
      std::swap(rows[1], rows[5]);
      std::swap(rows[3], rows[10]);
    }
    for (u32 i = 0; i < rows.size(); ++i) list.add(kKindSpriteOmni, rows[i].rec, rows[i].inst, static_cast<f32>(i));
    list.add(kKindRing, &ring, {8, 6}, 100.0f);
    list.add(kKindEffect, &placement, {4, 2, 4}, 200.0f);
  }
};

// The grouping's steps written out plainly (each list sorted, the group of
// an item the position of the first item with its record, the items in the
// order group, list, count, order of appending, equal neighbours merged):
// the link must give exactly these groups over scenes of every size, with
// few and many records and lists that often repeat.
std::vector<ReadGroup> plain_groups(const ElementList& list) {
  struct Item {
    const void* record;
    std::vector<u32> instances;
    u32 order;
    u32 group;
    f32 x;
  };
  std::vector<Item> items;
  for (u32 i = 0; i < list.elements.size(); ++i) {
    Item item{list.params[i].record, list.lists[i], i, 0, list.elements[i].matrix.r[0].w};
    std::sort(item.instances.begin(), item.instances.end());
    items.push_back(item);
  }
  for (Item& item : items) {
    item.group = static_cast<u32>(std::find_if(items.begin(), items.end(), [&](const Item& o) {
                                    return o.record == item.record;
                                  }) - items.begin());
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.instances != b.instances) return a.instances < b.instances;
    return a.order < b.order;
  });
  std::vector<ReadGroup> out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i == 0 || items[i].group != items[i - 1].group || items[i].instances != items[i - 1].instances) {
      out.push_back(ReadGroup{items[i].record, items[i].instances, {}});
    }
    out.back().xs.push_back(items[i].x);
  }
  return out;
}

TEST_F(FxKindsLinkTest, GroupsAreThoseOfTheStepsWrittenOutOverScenesOfEverySize) {
  std::vector<SpriteParams> records(60, sprite_params());
  std::mt19937 rng(19);
  for (u32 n : {1u, 2u, 7u, 8u, 9u, 16u, 17u, 50u, 300u, 2000u}) {
    for (u32 record_count : {1u, 3u, 60u}) {
      for (u32 values : {3u, 4096u}) {
        ElementList list;
        for (u32 i = 0; i < n; ++i) {
          // Empty lists too, though not all (a kind without instances is
          // not built).
          std::vector<u32> instances(i == 0 ? 1 : rng() % 5);
          for (u32& v : instances) v = rng() % values;
          list.add(kKindSpriteOmni, &records[rng() % record_count], instances, static_cast<f32>(i));
        }
        const ParticleRunSet set = link(&list);
        std::vector<ReadGroup> got;
        if (set.run_count == 1) got = read_groups(set.runs[0]);
        ASSERT_EQ(got, plain_groups(list)) << n << " elements, " << record_count << " records, values below "
                                           << values;
        mem_up_restore(&g_arena, mark_);
      }
    }
  }
}

TEST(FxKindsBits, ReadLowBitFirstFromAnyOffset) {
  const u8 bytes[3] = {0b10110010, 0b00000001, 0b10000000};
  FxBitReader r = fx_bits_at(bytes, 5);
  std::vector<int> got;
  for (int i = 0; i < 19; ++i) got.push_back(fx_bits_next(&r) ? 1 : 0);
  const std::vector<int> want = {1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(got, want);
}

// ---- On the stand-in device ------------------------------------------------------------------------

class FxKindsDrawTest : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    g_fx_kind_counts = FxKindCounts{};
    gfx_pass_stack_init();
    gfx_state_caches_init();
    gfx_item_types_clear();
    gfx_command_arena_init();
    tex_slots_init(kFirstDynamicSlot);
    perm_register_proshade();
    tex_builtin_white_create();
    ASSERT_TRUE(fx_list_register());
    ASSERT_TRUE(fx_sprite_type_register());
    ASSERT_TRUE(fx_ring_type_register());
    fxtest_presets_init();
    fx_handler_table_set_fill(test_table_fill);
    ProjectionParams pp{1.0f, 16.0f / 9.0f, 0.5f, 2000.0f, 0, 0, 1, 1, 1, 0, 0};
    gfx_camera_set(math_mat34_identity(), &camera_, pp);
    gfx_camera_stack_begin(&camera_);
    static DrawListSet set;
    set.layer_count = 16;
    gfx_layer_bins_clear(&set);
    set_ = &set;
    layers_ = g_renderer.current_layers;
    g_renderer.current_layers = &set;
    target_ = g_target_stack.entries[g_target_stack.top];
    RenderTargetEntry& t = g_target_stack.entries[g_target_stack.top];
    t.rect.height = 720;
    t.minimum[1] = -1.0f;
    t.maximum[1] = 1.0f;
    limits_ = g_renderer_limits;
    gfx_dev()->BeginScene();
    kh::violations_reset();
    gfx_command_arena_begin(0);
  }
  void TearDown() override {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    g_renderer_limits = limits_;
    g_renderer.current_layers = layers_;
    g_target_stack.entries[g_target_stack.top] = target_;
    fx_handler_table_set_fill(nullptr);
    gfx_camera_stack_end();
    gfx_command_arena_reset();
    gfx_item_types_clear();
    g_builtin_white_entry = TextureEntry{};
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  ParticleRunSet link(ElementList* list, u32 seed = 9) {
    ParticleRunSet set{};
    fx_kinds_link(list->size(), &set, colours_, list->data(), seed);
    return set;
  }
  void draw(const ParticleRunSet& set, const std::vector<u8>& bits, f64 time, f32 fade = 1.0f) {
    gfx_layer_bins_clear(set_);
    gfx_command_arena_begin(0);
    fx_kinds_draw(&set, bits.data(), matrices_.data(), time, Vec4{fade, fade, fade, fade},
                  Vec4{0.01f, 0.01f, 0.01f, 0.01f});
  }
  template <class T>
  std::vector<T*> queued(u32 layer, u32 bin) {
    std::vector<T*> out;
    for (u32 ref = set_->layers[layer].bins[bin].head; ref != 0; ref = gfx_node_at<DrawNodeHead>(ref)->next) {
      out.push_back(gfx_node_at<T>(ref));
    }
    return out;
  }
  // The packets of the particle list's bin (split records left out).
  std::vector<EmitPacketNode*> packets() {
    std::vector<EmitPacketNode*> out;
    for (EmitPacketNode* p : queued<EmitPacketNode>(kLayerNumber, fx_list_bin())) {
      if (emit_packet_type(p->node) != kEmitSplitType) out.push_back(p);
    }
    return out;
  }
  static constexpr u32 kLayerNumber = 3;
  std::vector<FxSpriteVertex> vertices(const FxSpriteItem& item) {
    const std::span<const u8> bytes = kh::gfx_buffer_view(g_dynamic_rings.vb);
    std::vector<FxSpriteVertex> out(item.count);
    std::memcpy(out.data(), bytes.data() + item.offset, item.bytes);
    return out;
  }
  // Matrices: instance i at (0, 0, 10 + i) with scale 1, in front of the camera.
  void instances(u32 n, f32 scale = 1.0f) {
    matrices_.assign(n, math_mat34_identity());
    for (u32 i = 0; i < n; ++i) {
      for (u32 r = 0; r < 3; ++r) (&matrices_[i].r[r].x)[r] = scale;
      matrices_[i].r[2].w = 10.0f + static_cast<f32>(i);
    }
  }
  // The value of a register in a draw's snapshot.
  static Vec4 reg(const kh::GfxSnapshot& s, bool vertex, u32 r) {
    Vec4 v{NAN, NAN, NAN, NAN};
    for (const auto& k : s.constants) {
      if (k.vertex == vertex && r >= k.first && r < k.first + k.count) std::memcpy(&v, &k.values[4 * (r - k.first)], 16);
    }
    return v;
  }
  // Draws the queued items of a bin the way the renderer does: prepare,
  // then the callbacks by their index.
  std::vector<kh::GfxSnapshot> render(u32 layer, u32 bin) {
    std::vector<DrawItem> items;
    for (u32 ref = set_->layers[layer].bins[bin].head; ref != 0; ref = gfx_node_at<DrawNodeHead>(ref)->next) {
      items.push_back(DrawItem{ref, bin << kCommandTypeShift, 0, 0, 0, 0});
    }
    const u32 kept = gfx_item_type_at(bin)->prepare(bin, items.data(), static_cast<u32>(items.size()));
    const size_t before = kh::gfx_snapshot_count(0);
    for (u32 i = 0; i < kept; ++i) {
      const u32 c = items[i].command & 0xFF;
      gfx_item_type_at(bin)->draw[c](bin, c, &items[i], 1);
    }
    const auto all = kh::gfx_snapshot_view(0);
    return std::vector<kh::GfxSnapshot>(all.begin() + static_cast<long>(before), all.end());
  }

  u8* mark_ = nullptr;
  RenderCamera camera_{};
  DrawListSet* set_ = nullptr;
  DrawListSet* layers_ = nullptr;
  RenderTargetEntry target_{};
  const RendererLimits* limits_ = nullptr;
  std::vector<Mat34> matrices_;
  u32 colours_[2] = {0xFF804020u, 0xFFFFFFFFu};
};

constexpr u32 kLayer = 3;

TEST_F(FxKindsDrawTest, GroupsFollowFirstAppearanceMergeEqualItemsAndFixTheBitOrder) {
  GroupFixture f(false);
  u8* scratch = mem_scratch_mark(&g_arena);
  const ParticleRunSet set = link(&f.list, 77);
  EXPECT_EQ(mem_scratch_mark(&g_arena), scratch) << "the link gives its scratch back";
  ASSERT_EQ(set.run_count, 3u);
  ASSERT_EQ(set.runs[1].kind, kKindEffect);
  ASSERT_EQ(set.runs[2].kind, kKindRing);
  const ParticleRun& sprites = set.runs[0];
  EXPECT_EQ(sprites.kind, kKindSpriteOmni);
  const void* A = &f.recs[2];
  const void* B = &f.recs[1];
  const void* C = &f.recs[0];
  const std::vector<ReadGroup> want = {
      {A, {1}, {4}},     {A, {3, 5}, {0, 2, 9}}, {A, {3, 5, 7}, {6}}, {B, {0}, {8}},
      {B, {1}, {1, 5}},  {B, {1, 4}, {11}},      {C, {0, 9}, {7}},    {C, {2}, {3, 10}},
  };
  EXPECT_EQ(read_groups(sprites), want);
  EXPECT_EQ(sprites.count, 8u);
  EXPECT_EQ(sprites.instance_count, 13u);
  // The ring's list sorted; the effect's pairs sorted by instance, then by
  // position within the item, each seeded from the run's seed.
  const ParticleRun& effects = set.runs[1];
  const ParticleRun& rings = set.runs[2];
  EXPECT_EQ(rings.kind, kKindRing);
  EXPECT_EQ(read_groups(rings), (std::vector<ReadGroup>{{&f.ring, {6, 8}, {100}}}));
  EXPECT_EQ(effects.kind, kKindEffect);
  EXPECT_EQ(effects.count, 1u);
  EXPECT_EQ(effects.instance_count, 3u);
  RandState gen{};
  rand_state_from_seed(&gen, effects.seed);
  const u32 instances[3] = {2, 4, 4};
  for (u32 j = 0; j < 3; ++j) {
    EXPECT_EQ(effects.instances[2 * j + 1], instances[j]) << j;
    EXPECT_EQ(effects.instances[2 * j], rand_next_u32(&gen)) << j;
  }
  // Run seeds: the link's generator, one word per active kind in kind
  // order, each XOR 0x197af206 (x_k = 1664525 x_(k-1) + 1013904223 from the
  // seed, plus 0x102f4883, 0x1a169245, 0x29412304).
  u32 x1 = 77u * 1664525u + 1013904223u, x2 = x1 * 1664525u + 1013904223u, x3 = x2 * 1664525u + 1013904223u;
  RandState link_gen{x1 + 0x102f4883u, x2 + 0x1a169245u, x3 + 0x29412304u};
  EXPECT_EQ(sprites.seed, rand_next_u32(&link_gen) ^ 0x197af206u);
  EXPECT_EQ(effects.seed, rand_next_u32(&link_gen) ^ 0x197af206u);
  EXPECT_EQ(rings.seed, rand_next_u32(&link_gen) ^ 0x197af206u);
  EXPECT_EQ(set.total, 13u + 3u + 2u);
  EXPECT_NE(rings.kind_data, nullptr);
  fx_kinds_release(&set);

  // Equal items appended in another order: the same groups and lists.
  GroupFixture g(true);
  const ParticleRunSet again = link(&g.list, 77);
  ASSERT_EQ(again.run_count, 3u);
  std::vector<ReadGroup> got = read_groups(again.runs[0]);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].record, static_cast<const u8*>(want[i].record) - reinterpret_cast<const u8*>(&f.recs[0]) +
                                 reinterpret_cast<const u8*>(&g.recs[0]));
    EXPECT_EQ(got[i].instances, want[i].instances) << i;
    EXPECT_EQ(got[i].xs.size(), want[i].xs.size()) << i;
  }
  fx_kinds_release(&again);
}

TEST_F(FxKindsDrawTest, ARefusedReservationGivesZeroRunsAndTheLevelSpaceBack) {
  GroupFixture f(false);
  // Leave the arena less than the groups need above a filler block.
  const size_t free_bytes = mem_arena_free_bytes(&g_arena);
  const size_t keep = 4096;
  void* filler = mem_up_try(&g_arena, free_bytes - keep, 16);
  ASSERT_NE(filler, nullptr);
  u8* before = mem_up_mark(&g_arena);
  const int buffers = kh::gfx_live_objects("vertex buffer");
  // Elements big enough not to fit: one sprite with 4000 instances.
  SpriteParams big = sprite_params();
  std::vector<u32> many(4000);
  for (u32 i = 0; i < many.size(); ++i) many[i] = i;
  f.list.add(kKindSpriteOmni, &big, many);
  ParticleRunSet set{};
  fx_kinds_link(f.list.size(), &set, colours_, f.list.data(), 5);
  EXPECT_EQ(set.run_count, 0u);
  EXPECT_EQ(set.runs, nullptr);
  EXPECT_EQ(g_fx_kind_counts.refused, 1u);
  EXPECT_EQ(mem_up_mark(&g_arena), before);
  EXPECT_EQ(kh::gfx_live_objects("vertex buffer"), buffers) << "no ring buffer left behind";
  mem_up_restore(&g_arena, static_cast<u8*>(filler));
}


TEST_F(FxKindsDrawTest, EachRunReadsItsOwnBitsAndSkipsTinyInstances) {
  SpriteParams sp = sprite_params();
  RingParams rp = ring_params();
  EffectPlacement placement{};
  placement.params = PlacementParams{kLayer, 128, 0, 0, 1e6f, 2e6f, {1, 1, 1}, 0, {}, 0, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0, 0};
  fx_placement_derive(&placement.params, &fxtest_lane_b);
  placement.def = &fxtest_lane_b;
  ElementList list;
  list.add(kKindSpriteOmni, &sp, {0, 1, 2});
  list.add(kKindEffect, &placement, {0, 1});
  list.add(kKindRing, &rp, {1, 2});
  const ParticleRunSet set = link(&list);
  ASSERT_EQ(set.run_count, 3u);
  EXPECT_EQ(set.total, 7u);
  instances(3);
  // Bits: sprites 0..2 (instance 1 only), effects 3..4 (instance 0 only),
  // rings 5..6 (instance 2 only).
  draw(set, {0b01001010}, 1.0);
  auto sprites = queued<FxSpriteItem>(kLayer, fx_sprite_bin());
  ASSERT_EQ(sprites.size(), 1u);
  ASSERT_EQ(sprites[0]->count, 1u);
  EXPECT_EQ(vertices(*sprites[0])[0].z, 11.0f);
  auto rings = queued<FxRingItem>(kLayer, fx_ring_bin());
  ASSERT_EQ(rings.size(), 1u);
  ASSERT_EQ(rings[0]->count, 1u);
  EXPECT_EQ(fx_ring_matrices(rings[0])[0].r[2].w, 12.0f);
  const auto got = packets();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->transform[2][3], 10.0f);
  EXPECT_EQ(got[0]->node.head.order, 128u);
  // Every instance visible but scaled to 0.01: nothing from any kind.
  instances(3, 0.01f);
  draw(set, {0x7F}, 1.0);
  EXPECT_TRUE(queued<FxSpriteItem>(kLayer, fx_sprite_bin()).empty());
  EXPECT_TRUE(queued<FxRingItem>(kLayer, fx_ring_bin()).empty());
  EXPECT_TRUE(packets().empty());
  fx_kinds_release(&set);
}

TEST_F(FxKindsDrawTest, EffectPacketsFadeWrapTheirTimedWindowAndRepeatForAnyDirection) {
  EmitterDef def = fxtest_lane_b;
  def.bytes[kEmitPacketBlocks] = kEmitBlockPhase;
  emit_def_compile(&def);
  const u32 osc_at = emit_def_u32(&def, offsetof(EmitterFields, osc_at)) & 0xFFFF;
  ASSERT_NE(osc_at, 0u);
  EffectPlacement timed{}, scaled{};
  timed.def = scaled.def = &def;
  // One delay and a period no longer than the delay, hold and life: every
  // wrapped time still shows its window, so each pair's packet is queued.
  timed.params = PlacementParams{kLayer, 127, 0, 0, 20.0f, 40.0f, {0.5f, 0.5f, 0.5f}, 1, {}, 1.0f, 1.0f, 0.25f, 0.25f,
                                 0.5f, 0, {}, 0, 0, 0, 0, 0};
  scaled.params = PlacementParams{kLayer, 127, 1, 0, 1e6f, 2e6f, {1, 1, 1}, 0, {}, 0, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0, 0};
  fx_placement_derive(&timed.params, &def);
  fx_placement_derive(&scaled.params, &def);
  ASSERT_EQ(timed.params.timed_on, 1u);
  ElementList list;
  list.add(kKindEffect, &timed, {0, 1});
  list.add(kKindEffect, &scaled, {2});
  const ParticleRunSet set = link(&list);
  ASSERT_EQ(set.run_count, 1u);
  instances(3);
  matrices_[2].r[0].x = matrices_[2].r[1].y = matrices_[2].r[2].z = 4.0f;
  const ParticleRun& run = set.runs[0];
  auto snapshot = [&](f64 t) {
    draw(set, {0x07}, t);
    std::vector<std::vector<u8>> out;
    for (EmitPacketNode* p : packets()) {
      const u32 size = emit_def_u32(&def, offsetof(EmitterFields, osc_at)) >> 16;  // the packet size beside it
      out.emplace_back(reinterpret_cast<u8*>(p), reinterpret_cast<u8*>(p) + size);
    }
    return out;
  };
  const auto forwards = snapshot(5.0);
  snapshot(9.0);
  snapshot(2.0);
  ASSERT_EQ(forwards.size(), 3u);
  EXPECT_EQ(forwards[0].size(), sizeof(EmitPacketNode) + 4) << "the base packet and its phase block";
  EXPECT_EQ(snapshot(5.0), forwards) << "the same time gives the same packets whichever way time went";
  draw(set, {0x07}, 5.0);
  const auto got = packets();
  ASSERT_EQ(got.size(), 3u);
  for (u32 j = 0; j < 2; ++j) {
    const EmitPacketNode& p = *got[j];
    u32 r[4];
    rand_fill_u32_seeded(r, run.instances[2 * j] ^ run.seed ^ 0x0a03e204u, 4);
    const f64 n = timed.params.period_base + static_cast<f32>(r[0]) * timed.params.period_span;
    EXPECT_GE(p.time, 0.0);
    EXPECT_LT(p.time, n);
    f64 want = std::fmod(5.0 + 128.0 + n * r[1] * 0x1p-32, n);
    EXPECT_NEAR(p.time, want, 1e-9);
    EXPECT_FLOAT_EQ(static_cast<f32>(p.switch_time), 0.25f);
    EXPECT_FLOAT_EQ(n, 0.75f + emit_def_max_life(&def));
    EXPECT_FLOAT_EQ(static_cast<f32>(p.window_end - p.switch_time), 0.5f);
    f32 phase = 0;
    std::memcpy(&phase, reinterpret_cast<const u8*>(&p) + osc_at, 4);
    EXPECT_EQ(phase, emit_def_f32(&def, offsetof(EmitterFields, osc_period)) * 0x1p-32f * static_cast<f32>(r[3]));
    // Distance 10 + j within fade_near: full fade, no shrink.
    EXPECT_FLOAT_EQ(p.scale, 1.0f);
  }
  // The time-scale flag divides by the instance scale.
  EXPECT_DOUBLE_EQ(got[2]->time, (5.0 + 128.0) / 4.0);
  EXPECT_EQ(got[2]->window_end, std::numeric_limits<f64>::infinity());
  // The faded scale at the threshold: fade x A = 0.01 emits nothing, just
  // above it emits. Distance d puts the fade at (40 - d) / 20.
  for (const auto& [d, want] : std::vector<std::pair<f32, size_t>>{{39.8f, 0}, {39.79f, 1}}) {
    instances(1);
    matrices_[0].r[2].w = d;
    ElementList one;
    one.add(kKindEffect, &timed, {0});
    const ParticleRunSet s1 = link(&one);
    draw(s1, {0x01}, 5.0);
    EXPECT_EQ(packets().size(), want) << d;
  }
}

TEST_F(FxKindsDrawTest, SpriteIntensityConeFlickerAndColourRounding) {
  f32 zero = 0.0f;
  SpriteParams off = sprite_params();
  off.intensity = &zero;
  SpriteParams omni = sprite_params();
  SpriteParams cone = sprite_params();
  SpriteParams flicker = sprite_params();
  // Intensity 0 queues nothing, even with visible instances.
  {
    ElementList list;
    list.add(kKindSpriteOmni, &off, {0});
    const ParticleRunSet set = link(&list);
    instances(1);
    draw(set, {0x01}, 1.0);
    EXPECT_TRUE(queued<FxSpriteItem>(kLayer, fx_sprite_bin()).empty());
  }
  // 127.5 rounds to 128; the item's size value is the factor times the
  // largest size over the group size.
  {
    ElementList list;
    list.add(kKindSpriteOmni, &omni, {0});
    colours_[0] = 0xFF00FFFFu;  // bytes FF FF 00 FF
    const ParticleRunSet set = link(&list);
    colours_[0] = 0xFF804020u;
    instances(1);
    draw(set, {0x01}, 1.0, 0.5f);
    auto items = queued<FxSpriteItem>(kLayer, fx_sprite_bin());
    ASSERT_EQ(items.size(), 1u);
    const FxSpriteVertex v = vertices(*items[0])[0];
    EXPECT_EQ(v.colour[0], 128u);
    EXPECT_EQ(v.colour[2], 0u);
    EXPECT_FLOAT_EQ(v.size, 2.0f);
    EXPECT_FLOAT_EQ(items[0]->size, 3.0f);
  }
  // The cone: a camera on the axis sees it, one behind its edge does not.
  {
    ElementList list;
    list.add(kKindSpriteCone, &cone, {0}, 0.0f, 1.0f, 0.6981317f);
    const ParticleRunSet set = link(&list);
    instances(1);
    // The element's z axis points away from the camera at the origin:
    // turned around (pointing back at the camera) it lights.
    matrices_[0].r[2].z = -1.0f;
    matrices_[0].r[0].x = -1.0f;
    draw(set, {0x01}, 1.0);
    EXPECT_EQ(queued<FxSpriteItem>(kLayer, fx_sprite_bin()).size(), 1u);
    matrices_[0] = math_mat34_identity();
    matrices_[0].r[2].w = 10.0f;
    draw(set, {0x01}, 1.0);
    EXPECT_TRUE(queued<FxSpriteItem>(kLayer, fx_sprite_bin()).empty());
  }
  // Flicker: the same pattern within one 1/1024 step, another in the next.
  {
    ElementList list;
    std::vector<u32> all(64);
    for (u32 i = 0; i < 64; ++i) all[i] = i;
    list.add(kKindSpriteFlicker, &flicker, all);
    const ParticleRunSet set = link(&list);
    instances(64);
    const std::vector<u8> bits(8, 0xFF);
    auto sizes = [&](f64 t) {
      draw(set, bits, t);
      std::vector<f32> out;
      for (FxSpriteItem* it : queued<FxSpriteItem>(kLayer, fx_sprite_bin())) {
        for (const FxSpriteVertex& v : vertices(*it)) out.push_back(v.size);
      }
      return out;
    };
    const f64 t0 = 3.0 + 0.1 / 1024.0;
    const auto a = sizes(t0);
    ASSERT_FALSE(a.empty());
    EXPECT_LT(a.size(), 64u) << "some points below the low threshold";
    EXPECT_EQ(sizes(t0 + 0.3 / 1024.0), a);
    EXPECT_NE(sizes(t0 + 1.0 / 1024.0), a);
  }
}

TEST_F(FxKindsDrawTest, AShortGrantSkipsItsGroupAndTheNextReadsItsOwnBits) {
  SpriteParams a = sprite_params();
  SpriteParams b = sprite_params();
  ElementList list;
  list.add(kKindSpriteOmni, &a, {0, 1, 2});
  list.add(kKindSpriteOmni, &b, {3});
  const ParticleRunSet set = link(&list);
  instances(4);
  // Room for two vertices: the first group (three) is skipped.
  const RendererLimits small{0, 2 * kFxSpriteStride};
  g_renderer_limits = &small;
  draw(set, {0x0F}, 1.0);
  auto items = queued<FxSpriteItem>(kLayer, fx_sprite_bin());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->params, &b);
  EXPECT_EQ(vertices(*items[0])[0].z, 13.0f);
  EXPECT_EQ(g_fx_kind_counts.dropped, 1u);
  draw(set, {0x07}, 1.0);
  EXPECT_TRUE(queued<FxSpriteItem>(kLayer, fx_sprite_bin()).empty()) << "the second group's bit is clear";
}

TEST_F(FxKindsDrawTest, RingPhasesBufferAfterADeviceLossAndRelease) {
  RingParams rp = ring_params();
  ElementList list;
  list.add(kKindRing, &rp, {0, 1});
  const ParticleRunSet set = link(&list, 21);
  ASSERT_EQ(set.run_count, 1u);
  const ParticleRun& run = set.runs[0];
  GpuBuffer* buffer = *static_cast<GpuBuffer**>(run.kind_data);
  ASSERT_NE(buffer, nullptr);
  u32 strip[kDiscCorners];
  rend_gen_disc_strip(strip);
  const std::vector<u8> want(reinterpret_cast<u8*>(strip), reinterpret_cast<u8*>(strip) + sizeof(strip));
  EXPECT_EQ(kh::gfx_buffer_bytes(buffer->vb), want);
  gfx_dev()->EndScene();
  gfx_resources_lost();
  gfx_resources_restored();
  gfx_dev()->BeginScene();
  EXPECT_EQ(kh::gfx_buffer_bytes(buffer->vb), want) << "refilled after the loss";
  instances(2);
  draw(set, {0x03}, 2.5);
  auto items = queued<FxRingItem>(kLayer, fx_ring_bin());
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0]->count, 2u);
  for (u32 i = 0; i < 2; ++i) {
    const f64 turn = game_seed_mix(i ^ run.seed ^ 0x3652c9cbu) * 0x1p-32 + 0.25 * 2.5;
    EXPECT_FLOAT_EQ(fx_ring_phases(items[0])[i], static_cast<f32>(turn - std::floor(turn))) << i;
  }
  EXPECT_EQ(items[0]->buffer, buffer);
  const int before = kh::gfx_live_objects("vertex buffer");
  fx_kinds_release(&set);
  EXPECT_EQ(kh::gfx_live_objects("vertex buffer"), before - 1);
  EXPECT_EQ(*static_cast<GpuBuffer**>(run.kind_data), nullptr);
}

TEST_F(FxKindsDrawTest, BothCallbacksSendWhatTheirShadersDeclare) {
  SpriteParams a = sprite_params(kLayer, 5);
  SpriteParams b = sprite_params(kLayer, 6);
  b.flags = kSpriteUsePerm56;
  fx_sprite_params_derive(&b);
  RingParams rp = ring_params();
  ElementList list;
  list.add(kKindSpriteOmni, &a, {0});
  list.add(kKindSpriteOmni, &b, {1});
  list.add(kKindRing, &rp, {0, 1});
  const ParticleRunSet set = link(&list);
  instances(2);
  draw(set, {0x0F}, 1.0);
  const auto sprites = render(kLayer, fx_sprite_bin());
  ASSERT_EQ(sprites.size(), 2u);
  for (const auto& s : sprites) {
    EXPECT_EQ(s.primitive, D3DPT_POINTLIST);
    EXPECT_EQ(s.primitives, 1u);
    EXPECT_EQ(s.rs[D3DRS_POINTSPRITEENABLE], 1u);
    ASSERT_EQ(s.streams.size(), 1u);
    EXPECT_EQ(s.streams[0].stride, kFxSpriteStride);
  }
  // The two permutations declare the same, so they draw with the same two
  // shaders: the state words name them apart.
  EXPECT_NE((a.hi_active >> 18) & 0xFF, (b.hi_active >> 18) & 0xFF) << "flag bit 1 draws with the second permutation";
  EXPECT_EQ((b.hi_active >> 18) & 0xFF, 56u);
  // c32 = (size, size x P[2][2], the point scale): 720 pixels over a view
  // box of height 2, by P[1][1].
  const auto items = queued<FxSpriteItem>(kLayer, fx_sprite_bin());
  const Vec4 c32 = reg(sprites[0], true, 32);
  EXPECT_FLOAT_EQ(c32.x, items[0]->size);
  EXPECT_FLOAT_EQ(c32.y, items[0]->size * camera_.projection.r[2].z);
  EXPECT_FLOAT_EQ(c32.z, 720.0f * camera_.projection.r[1].y);
  EXPECT_EQ(kh::gfx_render_state(D3DRS_POINTSPRITEENABLE), 0u);
  const auto rings = render(kLayer, fx_ring_bin());
  ASSERT_EQ(rings.size(), 2u);
  for (const auto& s : rings) {
    EXPECT_EQ(s.primitive, D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(s.primitives, kFxRingVertices - 2);
    const Vec4 c19 = reg(s, false, 19);
    EXPECT_FLOAT_EQ(c19.x, rp.tint * 0.3086f);
    EXPECT_FLOAT_EQ(reg(s, false, 17).z, 3.0f);
  }
  FxRingItem* ring = queued<FxRingItem>(kLayer, fx_ring_bin())[0];
  EXPECT_FLOAT_EQ(reg(rings[1], true, 33).x, fx_ring_phases(ring)[1]);
  EXPECT_TRUE(kh::undeclared_violations().empty()) << "every declared register and sampler written";
  fx_kinds_release(&set);
}

// The callback index is the permutation field less the type's first (an
// index past the callbacks is left out); the sort key is hand-worked from
// the state words.
TEST_F(FxKindsDrawTest, PrepareNamesTheCallbackAndKeysTheStateWords) {
  struct Case {
    u32 lo, perm, texture;
    bool kept;
    u32 callback;
    u32 key;
  };
  const Case cases[] = {
      {0x0, 55, 0, true, 0, 0x0},
      {0x40, 55, 0, true, 0, 0x4},          // d = 4
      {0x80, 56, 0, true, 1, 0x2 ^ (56u << 18 << 14)},  // d = 8
      {0x400, 55, 0, true, 0, 0x8 ^ (55u << 18 << 14)},  // d = 0x40
      {0x3FF0, 55, 0, true, 0, 0x59 ^ (55u << 18 << 14)},  // d = 0x3ff
      {0x4040, 55, 2, true, 0, 0x84 ^ (((55u << 18) | 2) << 14)},
      {0x0, 57, 0, false, 0, 0},
      {0x0, 54, 0, false, 0, 0},
  };
  std::vector<SpriteParams> params;
  for (const Case& c : cases) {
    SpriteParams p{};
    p.lo_active = c.lo;
    p.hi_active = (c.perm << 18) | c.texture;
    params.push_back(p);
  }
  std::vector<DrawItem> items;
  for (const SpriteParams& p : params) {
    auto* node = static_cast<FxSpriteItem*>(gfx_command_take(sizeof(FxSpriteItem), 16));
    ASSERT_NE(node, nullptr);
    *node = FxSpriteItem{};
    node->params = &p;
    items.push_back(DrawItem{gfx_node_ref(node), (fx_sprite_bin() << kCommandTypeShift) | 0xFF, 0, 0, 0, 77});
  }
  const u32 kept = fx_sprite_prepare(fx_sprite_bin(), items.data(), static_cast<u32>(items.size()));
  u32 k = 0;
  for (const Case& c : cases) {
    if (!c.kept) continue;
    ASSERT_LT(k, kept);
    EXPECT_EQ(items[k].command & 0xFF, c.callback) << std::hex << c.lo;
    EXPECT_EQ(items[k].state_key, c.key) << std::hex << c.lo;
    EXPECT_EQ(items[k].hash_key, 0u);
    ++k;
  }
  EXPECT_EQ(kept, k);
}

}  // namespace
