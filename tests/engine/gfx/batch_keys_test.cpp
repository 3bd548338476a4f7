// The uber batch kinds: registration at the type handlers' start, the draw
// tables, the permutation caches' fallbacks, the per-item key with its
// draw word and sort key, and the depth-pass routing.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/batches/batch_kinds.h"
#include "engine/batches/material_item.h"
#include "engine/batches/perm.h"
#include "engine/batches/uber_draw.h"
#include "engine/batches/uber_kinds.h"
#include "engine/batches/uber_prepare.h"
#include "engine/batches/uber_tables.h"
#include "engine/core/arena.h"
#include "engine/gfx/family.h"
#include "engine/gfx/state.h"
#include "engine/render/lights.h"
#include "engine/render/render.h"
#include "tests/engine/gfx/fixture.h"

namespace {

using uber_tables::kUberFallbacks;
using uber_tables::kUberFields;
using uber_tables::uber_field;

// Counts calls of the reset hook. It lives outside the fixture because the hook is a lambda
// without captures.
u32 g_param_resets = 0;

// The registries, kinds and hooks under test are global. SetUp empties them so that type numbers
// start afresh for each test, and TearDown empties them again.
class BatchKeys : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    gfx_item_types_clear();
    batch_kind_table_clear();
    batch_uber_kinds_reset();
    g_param_resets = 0;
    g_batch_game_ops.reset_param_pairs = [] { ++g_param_resets; };
    // The light set and the published lists are saved because the prepare tests point them at
    // members of the fixture, which die with it.
    saved_set_ = rend_get_frame_record()->light_set;
    saved_lists_ = g_light_lists;
  }
  void TearDown() override {
    rend_get_frame_record()->light_set = saved_set_;
    g_light_lists = saved_lists_;
    // This also takes out the counting lambda installed in SetUp.
    g_batch_game_ops = BatchGameOps{};
    gfx_item_types_clear();
    batch_kind_table_clear();
    batch_uber_kinds_reset();
    gfx_pass_state_reset();
    FormatsTest::TearDown();
  }
  // The order of the starts fixes the type numbers: the tests expect kind 50 right after kind 47,
  // and kind 164 right after kind 50. Only the last two kinds look at presence here.
  void start_all(u32 presence) {
    TypeHandler h{};
    batch_k47_start(&h, 1);
    batch_k50_start(&h, 1);
    batch_k164_start(&h, presence);
    batch_k160_start(&h, presence);
  }
  i8 saved_set_ = kNoLightSet;
  LightLists saved_lists_{};
};

// Counts occurrences instead of stopping at the first, so that a type registered twice is noticed.
u32 types_registered(const RenderItemType* t) {
  u32 n = 0;
  for (u32 i = 0; i < g_item_types.count; ++i) n += g_item_types.types[i] == t ? 1 : 0;
  return n;
}

// ---- Registration ----

TEST_F(BatchKeys, RegistrationOverPresenceAndStartOrders) {
  struct Case {
    const char* what;
    int first;  // 0 kind 47's start first, 1 the mesh pass first, 2 the lit batch first
    // Only the low byte decides whether kinds 164 and 160 register: 0x101 has it set, 0x100 does
    // not.
    u32 presence;
  };
  const Case cases[] = {{"kind 47 first, rim kinds absent", 0, 0},   {"kind 47 first, rim kinds present", 0, 0x101},
                        {"mesh pass first", 1, 1},                    {"lit batch first", 2, 0},
                        {"presence in the high bytes only", 0, 0x100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share global state, and a case with the rim kinds comes before cases without them.
    // Without this reset its kinds and rim light parameters would still be there.
    gfx_item_types_clear();
    batch_kind_table_clear();
    batch_uber_kinds_reset();
    g_param_resets = 0;
    if (c.first == 1) {
      EXPECT_TRUE(batch_mesh_pass_register());
    }
    // Even when the lit batch is asked for first, the mesh pass must end up with the lower number,
    // so registering the lit batch has to bring in the mesh pass before it.
    if (c.first == 2) {
      EXPECT_TRUE(batch_lit_register());
    }
    start_all(c.presence);
    // Asking again for something already registered answers true and adds no second entry, which
    // the counts below confirm.
    EXPECT_TRUE(batch_mesh_pass_register());
    EXPECT_TRUE(batch_lit_register());
    const bool rim = (c.presence & 0xFF) != 0;
    EXPECT_EQ(types_registered(&g_mesh_pass.item), 1u);
    EXPECT_EQ(types_registered(&g_lit_batch.item), 1u);
    // The mesh pass, the lit batch and kinds 47 and 50 make 4; the two rim kinds bring it to 6.
    EXPECT_EQ(g_item_types.count, rim ? 6u : 4u);
    // The mesh pass always precedes the lit batch, and both precede kind 47.
    EXPECT_LT(g_mesh_pass.item.number, g_lit_batch.item.number);
    EXPECT_LT(g_lit_batch.item.number, g_kind47.item.number);
    EXPECT_EQ(g_kind50.item.number, g_kind47.item.number + 1);
    EXPECT_EQ(g_mesh_pass.item.draw_count, 9);
    EXPECT_EQ(g_lit_batch.item.draw_count, 7);
    // Items that pass 3 keeps for shading are given this type, so it has to be kind 47's number.
    EXPECT_EQ(g_batch_pass3_type, g_kind47.item.number);
    EXPECT_EQ(g_batch_kinds[47], &g_kind47);
    EXPECT_EQ(g_batch_kinds[50], &g_kind50);
    EXPECT_EQ(g_batch_kinds[164], rim ? &g_kind164 : nullptr);
    EXPECT_EQ(g_batch_kinds[160], rim ? &g_kind160 : nullptr);
    // A kind that never registered keeps number 0.
    EXPECT_EQ(g_kind164.item.number, rim ? g_kind50.item.number + 1 : 0);
    EXPECT_EQ(g_rim_light_params.first.w, rim ? 8.0f : 0.0f);
    EXPECT_EQ(g_rim_light_params.second.y, rim ? 0.6f : 0.0f);
    // The saved values are there with or without the rim kinds, unlike the parameters above.
    EXPECT_EQ(g_rim_light_saved.values[0], 0.7f);
    EXPECT_EQ(g_rim_light_saved.values[2], 1.0f);
    EXPECT_EQ(g_param_resets, 1u) << "kind 47's start resets the parameter records last";
    // A second start registers nothing more.
    const u32 types = g_item_types.count;
    start_all(c.presence);
    // The kinds' starts can be repeated: the second round leaves the count of types as it was.
    EXPECT_EQ(g_item_types.count, types);
    // One position count serves three places, namely the draw table, the cache's candidates and
    // the kind's map. The capacity is larger, because the cache also remembers keys that are not
    // candidates.
    struct Shape {
      BatchKind* kind;
      u16 id;
      u8 positions;
      u16 capacity;
    };
    for (const Shape& s : {Shape{&g_kind47, 47, 192, 400}, Shape{&g_kind50, 50, 16, 48},
                           Shape{&g_kind164, 164, 26, 68}, Shape{&g_kind160, 160, 8, 32}}) {
      // In the cases without rim kinds, 164 and 160 have no table entry and nothing to compare.
      if (g_batch_kinds[s.id] == nullptr) continue;
      SCOPED_TRACE(s.id);
      EXPECT_EQ(s.kind->kind_id, s.id);
      EXPECT_EQ(s.kind->material_count, 1);
      EXPECT_EQ(s.kind->item.draw_count, s.positions);
      EXPECT_EQ(s.kind->family, gfx_family(4));
      EXPECT_EQ(s.kind->cache.capacity, s.capacity);
      EXPECT_EQ(s.kind->cache.candidate_count, s.positions);
      // Both lookups must lead from the type number back to the same kind, one to the kind and one
      // to the item type inside it.
      EXPECT_EQ(batch_kind_of_type(s.kind->item.number), s.kind);
      EXPECT_EQ(gfx_item_type_at(s.kind->item.number), &s.kind->item);
    }
  }
}

TEST_F(BatchKeys, NoUberFamilyOrNoTypeNumberLeavesKindsUnregistered) {
  // No family in slot 4: each kind refuses, with one message.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(batch_k50_register());
  EXPECT_FALSE(batch_k160_register());
  const std::string err = testing::internal::GetCapturedStderr();
  // Two kinds were refused but only one line was printed, so the message appears once and not per
  // kind.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("no uber shader family"), std::string::npos);
  EXPECT_EQ(g_item_types.count, 0u);
  // A refusal for want of a family comes before a type number is asked for, so the number stays 0.
  // A refusal for want of a number leaves 0xFF, as checked further down.
  EXPECT_EQ(g_kind50.item.number, 0);

  // Every type number taken: kind 50 stays unregistered, the others keep theirs.
  perm_register_uber();
  // The registry keeps the pointers until TearDown, after this body has returned, so the array is
  // static.
  static RenderItemType filler[kRenderItemTypes];
  // The loop stops one short of the limit and leaves exactly one number free.
  for (u32 i = 0; i + 1 < kRenderItemTypes; ++i) ASSERT_GE(gfx_item_type_register(&filler[i]), 0);
  TypeHandler h{};
  batch_k47_start(&h, 1);  // the mesh pass takes the last number
  batch_k50_start(&h, 1);
  EXPECT_EQ(g_mesh_pass_registered, 1);
  EXPECT_EQ(g_lit_batch_registered, 0);
  EXPECT_EQ(g_batch_kinds[47], nullptr);
  EXPECT_EQ(g_batch_kinds[50], nullptr);
  EXPECT_EQ(g_kind50.item.number, 0xFF);
  // Kind 47 got no number, so pass 3 has no type to hand its items to.
  EXPECT_EQ(g_batch_pass3_type, 0xFF);
  EXPECT_EQ(g_batch_counts.refused, 3u);
}

TEST_F(BatchKeys, RendererStartUpEmptiesTheDescriptorsThroughTheInstalledClear) {
  start_all(1);
  ASSERT_NE(g_batch_kinds[47], nullptr);
  // The renderer's clear reaches the batch kinds through this installed function. The hook is
  // global, so it is taken out again right after the call.
  gfx_set_batch_kinds_clear(batch_kind_table_clear);
  // Set beforehand so that the clear's reset of the flag can be seen.
  gfx_key_bit6_flag = 1;
  gfx_batch_kinds_clear();
  gfx_set_batch_kinds_clear(nullptr);
  EXPECT_EQ(gfx_key_bit6_flag, 0);
  for (BatchKind* k : g_batch_kinds) EXPECT_EQ(k, nullptr);
}

// ---- Draw tables ----

TEST_F(BatchKeys, DrawTablesShareRoutinesExactlyAtTheListedPositions) {
  start_all(1);
  // shared lists pairs with the lower position first, so three positions with one routine need
  // three pairs: 5, 6 and 7 give {5, 6}, {5, 7} and {6, 7}.
  struct Table {
    const ItemDrawFn* fn;
    u32 n;
    u32 distinct;
    std::set<std::pair<u32, u32>> shared;
  };
  // The distinct counts follow from the pairs. Kind 47 has seven separate pairs, so 192 - 7 = 185.
  // Kind 50 has three groups of three, which save two routines each, and one pair, so 16 - 6 - 1 =
  // 9. Kind 160 has two groups of three, so 8 - 4 = 4.
  const Table tables[] = {
      {g_kind47_draw, 192, 185, {{27, 35}, {155, 156}, {161, 162}, {163, 166}, {164, 167}, {165, 168}, {170, 171}}},
      {g_kind50_draw, 16, 9, {{5, 6}, {5, 7}, {6, 7}, {8, 9}, {8, 10}, {9, 10}, {11, 12}, {13, 14}, {13, 15}, {14, 15}}},
      {g_kind164_draw, 26, 26, {}},
      {g_kind160_draw, 8, 4, {{1, 2}, {1, 3}, {2, 3}, {5, 6}, {5, 7}, {6, 7}}},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.n);
    std::set<ItemDrawFn> distinct(t.fn, t.fn + t.n);
    EXPECT_EQ(distinct.size(), t.distinct);
    EXPECT_EQ(distinct.count(nullptr), 0u);
    for (u32 a = 0; a < t.n; ++a) {
      // The comparison works both ways: a listed pair with different routines fails, and so does
      // an unlisted pair with the same one.
      for (u32 b = a + 1; b < t.n; ++b) EXPECT_EQ(t.fn[a] == t.fn[b], t.shared.count({a, b}) == 1) << a << " " << b;
    }
  }
  EXPECT_EQ(g_kind47_draw[145], permdraw_k47_s145);
  // A shared routine carries the number of the lower position, here 155 for position 156.
  EXPECT_EQ(g_kind47_draw[156], permdraw_k47_s155);
  EXPECT_EQ(g_kind47_draw[191], permdraw_k47_s191);
  // The run reaches the executor, which counts it as waiting; with no
  // executor installed the mesh pass and the lit batch draw nothing.
  DrawItem item{};
  g_kind47_draw[0](g_kind47.item.number, 0, &item, 1);
  g_mesh_pass.item.draw[8](g_mesh_pass.item.number, 8, &item, 1);
  g_lit_batch.item.draw[0](g_lit_batch.item.number, 0, &item, 1);
  EXPECT_EQ(g_batch_counts.uber_runs_waiting, 1u);
  EXPECT_EQ(g_batch_counts.uber_runs_drawn, 0u);
  EXPECT_EQ(g_batch_counts.mesh_pass_runs, 0u);
  EXPECT_EQ(g_batch_counts.lit_runs, 0u);
}

// ---- Fallbacks ----

// The test's own reading of the fallback chains: the candidate's value is
// the requested one or reaches it down its field's chain.
bool oracle_serves(u64 have, u64 want) {
  // All 19 fields have to agree, each on its own chain; one field that cannot reach the requested
  // value rules the candidate out.
  for (u32 f = 0; f < 19; ++f) {
    u32 v = uber_field(have, f);
    const u32 w = uber_field(want, f);
    bool ok = v == w;
    // The walk goes one way, from the candidate's value down to the requested one, so a richer
    // permutation can serve a poorer request but not the reverse. The limit of 8 steps ends the
    // loop even if the table held a cycle.
    for (u32 step = 0; step < 8 && !ok; ++step) {
      bool moved = false;
      for (const auto& t : kUberFallbacks) {
        if (t.field == f && t.value == v) {
          v = t.fallback;
          moved = true;
          break;
        }
      }
      // The chain has ended without meeting the requested value, so the field does not match.
      if (!moved) break;
      ok = v == w;
    }
    if (!ok) return false;
  }
  // Bits outside the fields never match a request.
  return (want >> 33) == (have >> 33);
}

// The requests are built from each candidate's own key, so at least that candidate serves them and
// a miss is an error. The answer is then held against a plain search over all candidates.
TEST_F(BatchKeys, EveryReductionIsServedByTheCheapestServingCandidate) {
  start_all(1);
  const ShaderFamily* family = gfx_family(4);
  ASSERT_NE(family, nullptr);
  u32 asked = 0;
  for (BatchKind* kind : {&g_kind47, &g_kind50, &g_kind164, &g_kind160}) {
    SCOPED_TRACE(kind->kind_id);
    const UberKindShape& shape = kind == &g_kind47   ? kKind47Shape
                                 : kind == &g_kind50 ? kKind50Shape
                                 : kind == &g_kind164 ? kKind164Shape
                                                      : kKind160Shape;
    for (u32 p = 0; p < shape.positions; ++p) {
      const u64 key = uber_tables::kUberKeys[shape.map[p]];
      // The unreduced key comes first, then one request per step down each chain.
      std::vector<u64> requests{key};
      // Each field's value, then every value down its chain.
      for (u32 field = 0; field < 19; ++field) {
        const uber_tables::UberField& f = kUberFields[field];
        u32 v = uber_field(key, field);
        // The walk goes on until no table entry matches the current value, so a chain of two steps
        // adds two requests.
        for (bool moved = true; moved;) {
          moved = false;
          for (const auto& t : kUberFallbacks) {
            if (t.field != field || t.value != v) continue;
            v = t.fallback;
            moved = true;
            // The field is cut out of the original key and the fallback value put in its place, so
            // one field is lowered at a time. For a field of two bits at shift 30 the mask would
            // be 3 << 30.
            requests.push_back((key & ~(((u64{1} << f.bits) - 1) << f.shift)) | (u64{v} << f.shift));
            break;
          }
        }
      }
      for (u64 want : requests) {
        // The lookup answers with a position in the kind's map, not with a permutation number;
        // shape.map turns the one into the other.
        const int got = gfx_hash_lookup(&kind->cache, want);
        ASSERT_GE(got, 0) << std::hex << want;
        ASSERT_LT(got, shape.positions);
        const u8 uber = shape.map[got];
        EXPECT_TRUE(oracle_serves(uber_tables::kUberKeys[uber], want)) << std::hex << want;
        for (u32 q = 0; q < shape.positions; ++q) {
          const u8 other = shape.map[q];
          // Cost is the permutation's size_word. The comparison is strict, so another candidate of
          // equal size may serve the request too.
          if (family->permutations[other].size_word < family->permutations[uber].size_word) {
            EXPECT_FALSE(oracle_serves(uber_tables::kUberKeys[other], want))
                << "a cheaper candidate serves " << std::hex << want;
          }
        }
        ++asked;
      }
    }
  }
  // Guards against loops that build no requests, since those would pass without checking anything.
  EXPECT_GT(asked, 300u);
}

// A key without a specular map (bit 24, field 13: no fallback chain) is
// never served by a permutation that samples one: the draw step empties
// stage 2 for a block without a map, which such a shader would read. Every
// reduction of every specular-map key with the map taken away, all chains
// at once.
TEST_F(BatchKeys, NoKeyWithoutASpecularMapIsServedByOneThatSamplesIt) {
  // The low byte of 0x101 is set, so all four kinds have caches to ask.
  start_all(0x101);
  constexpr u32 kSpecularMapField = 13;
  // The requests below clear bit 24 directly, so this makes sure that the field still sits there.
  ASSERT_EQ(kUberFields[kSpecularMapField].shift, 24);
  u32 asked = 0;
  for (BatchKind* kind : {&g_kind47, &g_kind50, &g_kind164, &g_kind160}) {
    SCOPED_TRACE(kind->kind_id);
    const UberKindShape& shape = kind == &g_kind47   ? kKind47Shape
                                 : kind == &g_kind50 ? kKind50Shape
                                 : kind == &g_kind164 ? kKind164Shape
                                                      : kKind160Shape;
    for (u32 p = 0; p < shape.positions; ++p) {
      const u64 key = uber_tables::kUberKeys[shape.map[p]];
      if (uber_field(key, kSpecularMapField) == 0) continue;
      // The list starts with the key without its map; the fallbacks of the fields are applied on
      // top of that.
      std::vector<u64> requests{key & ~(u64{1} << 24)};
      for (u32 field = 0; field < 19; ++field) {
        const uber_tables::UberField& f = kUberFields[field];
        const u64 clear = ~(((u64{1} << f.bits) - 1) << f.shift);
        // The size is taken before the field's own requests are added, so each field works on what
        // the earlier ones produced and its additions are not walked again. With 3 requests and a
        // chain of two steps the list grows to 9, so every combination of reductions is reached.
        const size_t before = requests.size();
        for (size_t r = 0; r < before; ++r) {
          // requests[r] is read by index each time, because the push_back below may move the
          // vector's storage and would leave a reference dangling.
          u32 v = uber_field(requests[r], field);
          for (bool moved = true; moved;) {
            moved = false;
            for (const auto& t : kUberFallbacks) {
              if (t.field != field || t.value != v) continue;
              v = t.fallback;
              moved = true;
              requests.push_back((requests[r] & clear) | (u64{v} << f.shift));
              break;
            }
          }
        }
      }
      for (u64 want : requests) {
        const int got = gfx_hash_lookup(&kind->cache, want);
        // A miss is allowed here: with several fields lowered at once there may be no candidate at
        // all. Only the requests that are served matter.
        if (got < 0) continue;
        EXPECT_EQ(uber_field(uber_tables::kUberKeys[shape.map[got]], kSpecularMapField), 0u) << std::hex << want;
        ++asked;
      }
    }
  }
  EXPECT_GT(asked, 300u);
}

TEST_F(BatchKeys, AFullCacheAnswersWithoutRememberingAndNeverGrows) {
  start_all(1);
  PermutationCache& cache = g_kind160.cache;
  // 8 candidates are entered at registration; 24 more keys fill it.
  for (u32 i = 0; i < 24; ++i) EXPECT_EQ(gfx_hash_lookup(&cache, kKeyBit(6) | (u64{i + 1} << 40)), -1);
  // The cache holds 32 entries, 8 candidates and the 24 keys just asked for. Those were answered
  // with -1 but remembered, and filling the last free entry does not yet count as a full answer.
  EXPECT_EQ(cache.full_answers, 0u);
  // A 33rd key, asked twice. Had the first question stored it, the second would be answered from
  // the cache and full_answers would stay at 1.
  const u64 key33 = kKeyBit(16) | uber_tables::kUberKeys[227];
  EXPECT_EQ(gfx_hash_lookup(&cache, key33), -1);
  EXPECT_EQ(gfx_hash_lookup(&cache, key33), -1);
  EXPECT_EQ(cache.full_answers, 2u);
  EXPECT_EQ(gfx_hash_find_key64(key33, &cache.hash), nullptr);
  // There is no free entry left to hand out, so the cache neither grew nor threw anything out to
  // make room.
  EXPECT_EQ(cache.hash.free_head, kCacheNone);
  // A candidate's own key is still found.
  EXPECT_EQ(gfx_hash_lookup(&cache, uber_tables::kUberKeys[231]), 4);
}

// ---- Prepare ----

class BatchPrepare : public BatchKeys {
 protected:
  // The base SetUp has to come first: it empties the registries that start_all then fills.
  void SetUp() override {
    BatchKeys::SetUp();
    start_all(1);
    ASSERT_TRUE(rend_light_list_init(&lights_));
    lights_.count = 0;
    // The block, like the items below, is taken from g_arena, since draw items and hash keys refer
    // to it through gfx_node_ref. The mesh and the normal map are reached by plain pointers and
    // can be members.
    block_ = static_cast<MaterialBlock*>(mem_up_take(&g_arena, sizeof(MaterialBlock), 16));
    *block_ = MaterialBlock{};
    normal_ = TextureEntry{};
    // The slot, the mesh id and the two vertex formats all differ, so a sort key built from the
    // wrong one gives a different number.
    normal_.slot = 0x123;
    block_->normal_map = &normal_;
    mesh_ = BatchMesh{};
    mesh_.id = 5;
    mesh_.vertex_format = 3;
    mesh_.depth_vertex_format = 9;
    grounds_ = GroundList{};
    fogs_ = FadeList{};
  }
  // a and b go into the two flag bytes of the node. The cases below show that a bit set in both
  // cancels out, so what counts is their difference.
  MaterialRenderItem* item(u64 features, u8 a, u8 b, u32 skin = 0) {
    auto* m = static_cast<MaterialRenderItem*>(mem_up_take(&g_arena, sizeof(MaterialRenderItem), 16));
    // Whatever is not assigned below reads as zero.
    std::memset(static_cast<void*>(m), 0, sizeof(*m));
    m->node.head.depth = kMaterialItemTag;
    m->node.bounds = a;
    m->node.visibility = b;
    // A unit sphere at the origin, which the lights and volumes set up by frame are placed to
    // reach.
    m->node.sphere = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
    m->node.box = math_mat34_identity();
    m->local = math_mat34_identity();
    m->previous = math_mat34_identity();
    m->state_low = 0x4010;
    m->mesh = &mesh_;
    m->features = features;
    m->block = block_;
    m->skin_value = skin;
    return m;
  }
  // Builds an item as it arrives at prepare: type, split and order are in the command, and the low
  // byte is left 0 for the position. hash_key carries the receiver flag in and is overwritten with
  // the draw word.
  DrawItem draw_item(const BatchKind& kind, MaterialRenderItem* m, bool receiver) {
    DrawItem d{};
    d.node = gfx_node_ref(m, sizeof(*m));
    d.command = (u32{kind.item.number} << kCommandTypeShift) | (kSplitNone << kCommandSplitShift) | (0x7Fu << 23);
    d.hash_key = receiver ? 1 : 0;
    return d;
  }
  // Sets every frame input that prepare reads here, including the empty ones, so nothing carries
  // over from the case before.
  void frame(u8 pass, u8 sun, u16 fog_type, f32 scale_b, u32 lights, u8 ground, u8 fog_volume) {
    gfx_get_pass_state()->pass_kind = pass;
    gfx_get_pass_state()->shadow_receive = sun;
    RenderFrameRecord* r = rend_get_frame_record();
    r->light_set = 1;
    r->light_sets[1].desc.type = fog_type;
    r->light_sets[1].factor_b = scale_b;
    lights_.count = static_cast<u16>(lights);
    for (u32 i = 0; i < lights; ++i) lights_.lights[i] = FrameLight{0.5f * i, 0, 0, 1.0f, 1, 1, 1, 100.0f};
    // The light tables are emptied once the lights have changed, so that results for the previous
    // case's lights are not used again.
    rend_light_tables_clear(&lights_);
    g_light_lists.published_frame = &lights_;
    Mat34 inside = math_mat34_identity();
    // Scaling by 0.1 without a translation puts the item's sphere at the centre of the box with
    // radius 0.1, well inside the volume.
    for (Vec4& row : inside.r) row = Vec4{row.x * 0.1f, row.y * 0.1f, row.z * 0.1f, 0.0f};
    grounds_.count = ground != 0 ? 1 : 0;
    grounds_.entries[0] = GroundVolume{};
    grounds_.entries[0].id = 7;
    // The volume is always a box; ground == 2 adds the fog flag. Its id, 7, is what the draw word
    // shows at bit 11.
    grounds_.entries[0].flags = static_cast<u8>(kVolumeBox | (ground == 2 ? kGroundFog : 0));
    grounds_.entries[0].priority = 1;
    grounds_.entries[0].inverse = inside;
    g_light_lists.published_a = &grounds_;
    // fog_volume is both switch and id: 0 publishes an empty list, and any other value reappears
    // in the draw word at bit 3.
    fogs_.count = fog_volume != 0 ? 1 : 0;
    fogs_.entries[0] = FadeVolume{};
    fogs_.entries[0].id = fog_volume;
    fogs_.entries[0].flags = kVolumeBox;
    fogs_.entries[0].inverse = inside;
    g_light_lists.published_b = &fogs_;
  }
  FrameLightList lights_{};
  MaterialBlock* block_ = nullptr;
  TextureEntry normal_{};
  BatchMesh mesh_{};
  GroundList grounds_{};
  FadeList fogs_{};
};

// The candidate of the kind's map that serves the key at least cost.
int oracle_position(const BatchKind& kind, const UberKindShape& shape, u64 want) {
  const ShaderFamily* family = gfx_family(4);
  // -1 stands for no serving candidate.
  int best = -1;
  for (u32 q = 0; q < shape.positions; ++q) {
    const u8 u = shape.map[q];
    if (!oracle_serves(uber_tables::kUberKeys[u], want)) continue;
    // With equal sizes the first position stays, so prepare is expected to settle ties in favour
    // of the lower position.
    if (best < 0 || family->permutations[u].size_word < family->permutations[shape.map[best]].size_word) {
      best = static_cast<int>(q);
    }
  }
  (void)kind;
  return best;
}

template <class... Bits>
constexpr u64 keyof(Bits... bits) {
  // The arguments are bit numbers: keyof(7, 12) has bits 7 and 12 set.
  return uber_tables::uk(bits...);
}

TEST_F(BatchPrepare, KeysPositionsDrawWordsAndSortKeys) {
  // Each case gives an item and a frame together with the key that prepare should arrive at. Most
  // vary one input against a plain lit item.
  struct Case {
    const char* what;
    u16 kind;
    u8 sun;
    u16 fog_type;
    f32 scale_b;
    u64 features;
    u8 a, b;
    bool receiver;
    u32 lights;
    u8 ground;  // 0 none, 1 ground light, 2 ground fog
    u8 fog_volume;
    u64 key;  // the key the position must serve (before retries)
    u32 low;  // the draw word's low 27 bits
    bool block;
  };
  const u64 lit = keyof(7, 12, 22, 24);  // lit, colour map, specular, specular map
  // The point-light count is a two-bit number at key bit 30: one light sets bit 30, two set bit
  // 31, three set both. In the draw word the count starts at bit 24, since (2 << 5) << 19 is 2 <<
  // 24. The ground id sits at bit 11 and the fog id at bit 3, so 3 << 3 is fog volume 3. The
  // lowest bits are 2 for flat lit, 3 for an overlay, 4 for a flat view and 0 otherwise.
  const Case cases[] = {
      {"lit colour-mapped, sun mode 0", 47, 0, 0, 1.0f, lit, 0, 0, false, 0, 0, 0, lit, 0, true},
      {"sun mode 2 gives bit 13", 47, 2, 1, 1.0f, keyof(7, 12, 15, 22), 0, 0, false, 0, 0, 0, keyof(7, 13, 15, 22), 0,
       true},
      {"receiver in sun mode 1", 47, 1, 0, 1.0f, lit, 0, 0, true, 0, 0, 0, keyof(7, 12, 18, 22, 24), 0, true},
      {"receiver bit ignored in sun mode 0", 47, 0, 0, 1.0f, lit, 0, 0, true, 0, 0, 0, lit, 0, true},
      {"fog type 0 drops bit 15 and the fog byte", 47, 0, 0, 1.0f, keyof(7, 12, 15, 22), 0, 0, false, 0, 0, 3,
       keyof(7, 12, 22), 0, true},
      {"fog volume byte", 47, 0, 1, 1.0f, keyof(7, 12, 15, 22), 0, 0, false, 0, 0, 3, keyof(7, 12, 15, 22), 3 << 3,
       true},
      {"two point lights", 47, 0, 0, 1.0f, lit, 0, 0, false, 2, 0, 0, lit | keyof(31), (2u << 5) << 19, true},
      {"three lights, served", 47, 0, 0, 1.0f, keyof(7, 12, 14, 22, 24), 0, 0, false, 3, 0, 0,
       keyof(7, 12, 14, 22, 24, 30, 31), (3u << 5) << 19, true},
      {"ground light", 47, 0, 1, 1.0f, keyof(7, 12, 14, 15, 22, 24), 0, 0, false, 0, 1, 0,
       keyof(7, 12, 14, 15, 22, 24, 28), 7 << 11, true},
      {"ground fog", 47, 0, 1, 1.0f, keyof(7, 12, 14, 15, 22, 24), 0, 0, false, 0, 2, 0,
       keyof(7, 12, 14, 15, 22, 24, 29), 7 << 11, true},
      {"overlay", 47, 0, 1, 1.0f, keyof(7, 12, 15, 22), 2, 0, false, 0, 0, 0, keyof(8), 3, false},
      {"overlay in a ground-fog volume", 47, 0, 1, 1.0f, keyof(7, 12, 15, 22), 0, 2, false, 0, 2, 0, keyof(8, 29),
       3 | 7 << 11, false},
      {"overlay flags cancel", 47, 0, 0, 1.0f, lit, 2, 2, false, 0, 0, 0, lit, 0, true},
      {"flat lit", 47, 0, 1, 1.0f, keyof(7, 12, 14, 15, 22, 24, 26), 4, 0, false, 0, 0, 0, keyof(7, 8, 15), 2,
       false},
      {"x bit 3 clears the normal map", 47, 0, 0, 1.0f, keyof(7, 12, 14, 22, 24), 0, 8, false, 0, 0, 0, lit, 0, true},
      {"x bit 3 keeps it with reflection", 47, 0, 1, 1.0f, keyof(7, 12, 14, 15, 22, 23, 24), 8, 0, false, 0, 0, 0,
       keyof(7, 12, 14, 15, 22, 23, 24), 0, true},
      {"unlit flat view", 47, 0, 0, 0.5f, keyof(7), 0, 0, false, 0, 0, 0, keyof(7, 8), 4, false},
      {"unlit, scale within 1/65536", 47, 0, 0, 1.0f + 1.0f / 131072.0f, keyof(7), 0, 0, false, 0, 0, 0, keyof(7), 0,
       false},
      {"kind 50 fog overlay", 50, 0, 1, 1.0f, keyof(10, 15), 0, 0, false, 0, 0, 5, keyof(10, 15), 5 << 3, false},
      {"kind 50 flat view", 50, 0, 0, 2.0f, keyof(7, 15), 0, 0, false, 3, 0, 0, keyof(7, 8), 4, false},
      {"kind 164 sun ramp outside sun mode 2", 164, 0, 0, 1.0f, keyof(7, 12, 14, 22, 25), 0, 0, false, 0, 0, 0,
       keyof(7, 12, 14, 22, 25, 27), 0, true},
      {"kind 164 shadow receiver, one light", 164, 1, 0, 1.0f, keyof(7, 12, 14, 22, 24, 25), 0, 0, true, 1, 0, 0,
       keyof(7, 12, 14, 18, 22, 24, 25, 27, 30), (1u << 5) << 19, true},
      {"kind 160 key unchanged", 160, 2, 1, 0.5f, keyof(0, 7, 11, 12, 15), 0, 0, true, 2, 2, 4, keyof(0, 7, 11, 12, 15),
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BatchKind& kind = c.kind == 47 ? g_kind47 : c.kind == 50 ? g_kind50 : c.kind == 164 ? g_kind164 : g_kind160;
    const UberKindShape& shape = c.kind == 47   ? kKind47Shape
                                 : c.kind == 50 ? kKind50Shape
                                 : c.kind == 164 ? kKind164Shape
                                                 : kKind160Shape;
    // Pass 0 is the shaded pass; with 1, 2 or 3 the items would be routed as in the depth-pass
    // test.
    frame(0, c.sun, c.fog_type, c.scale_b, c.lights, c.ground, c.fog_volume);
    MaterialRenderItem* m = item(c.features, c.a, c.b);
    DrawItem d = draw_item(kind, m, c.receiver);
    // Kept because prepare may only add the position: type, split and order have to come through
    // as they were.
    const u32 before = d.command;
    ASSERT_EQ(kind.item.prepare(kind.item.number, &d, 1), 1u);
    // The key that prepare builds is not handed back and shows only in the position it leads to,
    // so the position is worked out independently from the expected key.
    const int want = oracle_position(kind, shape, c.key);
    ASSERT_GE(want, 0) << "the case's key is served";
    EXPECT_EQ(d.command, before | static_cast<u32>(want));
    // The block's reference goes above the 27 bits of the draw word, and only for items that read
    // the block; for the others these bits are zero.
    const u64 block = c.block ? u64{gfx_node_ref(block_, sizeof(MaterialBlock))} << 27 : 0;
    EXPECT_EQ(d.hash_key, c.low | block) << std::hex << d.hash_key;
    // One sort key fits all cases: the items share mesh, block and state, and neither features,
    // kind nor frame enters it.
    EXPECT_EQ(d.state_key, 0x600C081u);
  }
}

TEST_F(BatchPrepare, RetriesLowerTheLightsOnlyWhenNeeded) {
  // Three lights with ground fog and colour-map alpha: no permutation has
  // them all, so the retry asks for two lights without the ground field.
  frame(0, 0, 1, 1.0f, 3, 2, 0);
  // With three lights and ground fog added the request is this key plus bits 29, 30 and 31. The
  // permutation found has bit 31 alone of those, which means two lights.
  const u64 f = keyof(7, 12, 14, 15, 22, 24, 26);
  MaterialRenderItem* m = item(f, 0, 0);
  DrawItem d = draw_item(g_kind47, m, false);
  ASSERT_EQ(batch_k47_prepare(g_kind47.item.number, &d, 1), 1u);
  // The low byte of the command is the position, and the kind's map turns it into the permutation.
  const u8 uber = uber_tables::kKind47Map[d.command & 0xFF];
  EXPECT_EQ(uber_tables::kUberKeys[uber], keyof(7, 12, 14, 15, 22, 24, 26, 31));
  // The draw word keeps the selection and the ground byte asked for.
  EXPECT_EQ(d.hash_key & 0x7FFFFFF, (7u << 11) | ((3u << 5) << 19));
}

TEST_F(BatchPrepare, UnservedItemsAreDroppedAndTheRestKeepTheirOrder) {
  frame(0, 0, 1, 1.0f, 0, 0, 0);
  const u64 plain = keyof(7, 12, 22, 24);
  std::vector<DrawItem> items;
  for (u32 i = 0; i < 5; ++i) {
    // Items 1 and 3 are vertex coloured: no permutation has field 9.
    MaterialRenderItem* m = item(plain | (i % 2 == 1 ? keyof(16) : 0), 0, 0);
    // Each item gets its own state, so the survivors differ in more than their node and must still
    // keep the order given.
    m->state_low = 0x4010 + (i << 15);
    items.push_back(draw_item(g_kind47, m, false));
  }
  // Prepare closes the gaps in place, so the order can only be checked against a copy.
  const std::vector<DrawItem> given = items;
  // The return value is the number kept. Items 0, 2 and 4 move up to places 0, 1 and 2.
  ASSERT_EQ(batch_k47_prepare(g_kind47.item.number, items.data(), 5), 3u);
  for (u32 k = 0; k < 3; ++k) EXPECT_EQ(items[k].node, given[2 * k].node) << k;
  EXPECT_EQ(g_batch_counts.dropped, 2u);
  // The index follows the order of the kinds: 0 is kind 47 and, as used below, 1 is kind 50.
  EXPECT_EQ(g_batch_counts.dropped_by_kind[0], 2u);
  EXPECT_EQ(g_batch_counts.prepared, 3u);
  // The renderer's flag byte asks for bit 6, which nothing serves.
  gfx_key_bit6_flag = 1;
  DrawItem d = draw_item(g_kind50, item(keyof(7), 0, 0), false);
  EXPECT_EQ(batch_k50_prepare(g_kind50.item.number, &d, 1), 0u);
  // The flag is global and would make later items ask for bit 6 as well.
  gfx_key_bit6_flag = 0;
  EXPECT_EQ(g_batch_counts.dropped_by_kind[1], 1u);
}

TEST_F(BatchPrepare, OutsideAFrameNoFogAndNoFlatView) {
  frame(0, 0, 1, 0.5f, 0, 0, 3);
  // Inside a frame, fog type 1, fog volume 3 and a scale of 0.5 would each leave a mark on the key
  // or the draw word. Without a light set none of them may.
  rend_get_frame_record()->light_set = kNoLightSet;
  DrawItem d = draw_item(g_kind47, item(keyof(7, 15), 0, 0), false);
  ASSERT_EQ(batch_k47_prepare(g_kind47.item.number, &d, 1), 1u);
  EXPECT_EQ(uber_tables::kKind47Map[d.command & 0xFF], 14) << "unlit colour map, no fog, no flat colour";
  EXPECT_EQ(d.hash_key, 0u);
}

TEST_F(BatchPrepare, DepthPassesRouteToExistingPositions) {
  // position is a place in the mesh pass's table of 9 or, when stays is set, in kind 47's table of
  // 192.
  struct Case {
    const char* what;
    const BatchKind* kind;
    u8 pass;
    u8 third_flag;
    u64 features;
    u8 b;
    u32 skin;
    bool stays;  // with kind 47
    u32 position;
  };
  const u64 lit = keyof(7, 12, 14, 22);
  // In pass 1 the position is the skinning value, so 2 gives 2; in pass 2 skinning value 3 gives
  // 7, which is 4 + 3. In pass 3, items that stay go to 176 with a normal map and 175 without,
  // even when they came from kind 164. Unskinned items that leave go to 8, or to 0 with the
  // third-pass flag.
  const Case cases[] = {
      {"pass 1 by skinning", &g_kind47, 1, 0, lit | 2, 0, 2, false, 2},
      {"pass 2 by skinning", &g_kind164, 2, 0, lit | 3, 0, 3, false, 7},
      {"pass 3 lit normal-mapped stays", &g_kind47, 3, 0, lit, 0, 0, true, 176},
      {"pass 3 without a normal map", &g_kind164, 3, 0, keyof(7, 12), 0, 0, true, 175},
      {"pass 3 x bit 3", &g_kind47, 3, 0, lit, 8, 0, true, 175},
      {"pass 3 skinned goes to its skinned depth position", &g_kind47, 3, 0, lit | 1, 0, 1, false, 1},
      {"pass 3 flat lit, velocity", &g_kind47, 3, 0, lit, 4, 0, false, 8},
      {"pass 3 unlit with the flag", &g_kind47, 3, 1, keyof(7), 0, 0, false, 0},
      {"pass 3 skinned with the flag", &g_kind47, 3, 1, keyof(7) | 3, 0, 3, false, 3},
      {"kind 50 base 8 unskinned", &g_kind50, 3, 0, keyof(7), 0, 0, false, 8},
      {"kind 160 base 8 skinned", &g_kind160, 3, 0, keyof(7, 11, 12) | 2, 0, 2, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frame(c.pass, 0, 1, 1.0f, 0, 0, 0);
    rend_third_pass_flag = c.third_flag;
    MaterialRenderItem* m = item(c.features, 0, c.b, c.skin);
    DrawItem d = draw_item(*c.kind, m, true);
    // Set so that the check below can tell that routing clears it.
    d.command |= 1u << 31;
    ASSERT_EQ(c.kind->item.prepare(c.kind->item.number, &d, 1), 1u);
    const u32 type = gfx_item_type(d);
    EXPECT_EQ(type, c.stays ? g_kind47.item.number : g_mesh_pass.item.number);
    EXPECT_EQ(d.command & 0xFF, c.position);
    EXPECT_LT(d.command & 0xFF, gfx_item_type_at(type)->draw_count);
    // The shift drops the position and the type, which routing may change. The order, 0x7F at bit
    // 23, then stands at bit 8.
    EXPECT_EQ(d.command >> 15, (kSplitNone | (0x7Fu << 8))) << "split and order kept, bit 31 cleared";
    EXPECT_EQ(d.hash_key, 0u);
    // Items that leave sort by mesh id and depth format only: (5 | 9 << 12) << 6 is 0x9005 << 6,
    // or 0x240140. Items that stay use the pass 3 key with the ordinary format, 3, and the normal
    // map's slot.
    EXPECT_EQ(d.state_key, c.stays ? batch_pass3_sort_key(0x4010, 3, 5, 0x123) : ((5u | (9u << 12)) << 6));
  }
  rend_third_pass_flag = 0;
  // Every skinning value and flag reaches a position of its type.
  for (u32 skin = 0; skin < 4; ++skin) {
    for (u8 flag = 0; flag < 2; ++flag) {
      // Lit, unlit and bit 12 alone, each with four skinning values and both flag settings, make
      // 24 routes. The skinning value goes into the low feature bits as well as its own field.
      for (u64 f : {lit, keyof(7), keyof(12)}) {
        rend_third_pass_flag = flag;
        frame(3, 0, 0, 1.0f, 0, 0, 0);
        DrawItem d = draw_item(g_kind47, item(f | skin, 0, 0, skin), false);
        ASSERT_EQ(batch_route_pass3(&d, 1), 1u);
        EXPECT_LT(d.command & 0xFF, gfx_item_type_at(gfx_item_type(d))->draw_count);
      }
    }
  }
  rend_third_pass_flag = 0;
  // With everything else 0 only the texture slot is left. 0x123 & ~0xF8 is 0x103 and 0x123 << 3 is
  // 0x918; their exclusive or is 0xA1B, the mask 0x7F8 leaves 0x218, and the two shifts give
  // 0x860000.
  EXPECT_EQ(batch_pass3_sort_key(0, 0, 0, 0x123), ((((0x123u & ~0xF8u) ^ (0x123u << 3)) & 0x7F8u) << 9) << 5);
}

}  // namespace
