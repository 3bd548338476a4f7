// The mesh pass and the lit batch: registration, prepare, the draw
// routines read from a recording of the device operations, the light
// table, and the emitters.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "engine/batches/batch_lights.h"
#include "engine/batches/lit_batch.h"
#include "engine/batches/mesh_parts.h"
#include "engine/permdraw/pass_draw.h"
#include "engine/batches/uber_prepare.h"
#include "engine/gfx/draw_lists.h"
#include "engine/render/lights.h"
#include "engine/render/shadows.h"
#include "engine/render/volumes.h"
#include "tests/engine/gfx/fixture.h"
#include "tests/engine/gfx/permdraw_fixture.h"

namespace {

const PassDrawOps kRecordingPassOps = {
    [](const BatchMesh* m) {
      rec_push("DS", 0, 0, m);
      return true;
    },
    [](u16 masks) { rec_push("CW", masks); },
};

// "CW0" and "DS" besides the executor's trace.
std::string pass_trace() {
  std::string s;
  for (const Call& c : g_calls) {
    if (!s.empty()) s += ' ';
    if (c.op == "CW") {
      s += "CW";
      s += hex(c.reg);
    } else if (c.op == "v" || c.op == "p" || c.op == "T") {
      s += c.op;
      s += std::to_string(c.reg);
    } else if (c.op == "A" || c.op == "R") {
      s += c.op;
      s += hex(c.reg);
    } else if (c.op == "M") {
      s += 'M';
      s += hex(c.reg);
      s += '/';
      s += hex(c.count);
    } else {
      s += c.op;
    }
  }
  return s;
}

// Fixture for both draw routines. It swaps in the recording operations and saves the globals the
// tests overwrite, so each test may change the pass kind, light tables, biases and colour mask
// freely. A test builds items, runs a position through mesh_run or lit_run, then reads the trace.
class LitMeshPass : public PermDraw {
 protected:
  void SetUp() override {
    PermDraw::SetUp();
    saved_pass_ops_ = g_pass_draw_ops;
    g_pass_draw_ops = kRecordingPassOps;
    // Zeroed for each test, so a count read at the end of a test covers that test's draws alone.
    g_pass_draw_counts = PassDrawCounts{};
    saved_pass_kind_ = gfx_get_pass_state()->pass_kind;
    saved_lit_ = g_lit_lights;
    saved_lists_ = g_light_lists;
    saved_biases_ = g_shadow_biases;
    saved_reciprocal_ = g_depth_reciprocal;
    saved_colour_write_ = gfx_current_pass()->colour_write;
  }
  void TearDown() override {
    // The globals go back before the base fixture tears down, the reverse of the order in SetUp.
    g_pass_draw_ops = saved_pass_ops_;
    gfx_get_pass_state()->pass_kind = saved_pass_kind_;
    g_lit_lights = saved_lit_;
    g_light_lists = saved_lists_;
    g_shadow_biases = saved_biases_;
    g_depth_reciprocal = saved_reciprocal_;
    gfx_current_pass()->colour_write = saved_colour_write_;
    PermDraw::TearDown();
  }
  // The items' draw items (words in hash_key), nodes from the arena.
  std::vector<DrawItem> items(const std::vector<ItemDesc>& descs, u32 skin = 0) {
    // Builds the draw items as an executor would receive them after prepare. Each render item is
    // bump-allocated from the arena, and its draw item refers to it by byte offset from the arena
    // base, not by pointer. The mode word goes straight into hash_key, which lets a test choose
    // constants without running prepare.
    std::vector<DrawItem> draw(descs.size());
    for (size_t i = 0; i < descs.size(); ++i) {
      auto* it = static_cast<MaterialRenderItem*>(mem_up_try(&g_arena, sizeof(MaterialRenderItem), 16));
      // A non-fatal check, because gtest's fatal assertions work only in functions that return
      // void.
      EXPECT_NE(it, nullptr);
      // Arena memory is not assumed to be zero, so fields not set below must be cleared here. The
      // cast to void* makes the raw clear of a class type explicit to the compiler.
      std::memset(static_cast<void*>(it), 0, sizeof(*it));
      const ItemDesc& d = descs[i];
      it->mesh = d.mesh;
      it->state_low = d.low;
      it->state_high = d.high;
      it->skin_palette = d.palette;
      it->local = d.local;
      it->previous = d.previous;
      it->features = d.features;
      it->skin_value = skin;
      it->material_flags = d.flags_a;
      draw[i].node = static_cast<u32>(reinterpret_cast<u8*>(it) - g_arena.base);
      draw[i].hash_key = d.mode;
    }
    return draw;
  }
  bool mesh_run(u32 position, const std::vector<ItemDesc>& descs) {
    std::vector<DrawItem> d = items(descs);
    // Cleared after the items are built, so the trace holds nothing but what the execute call
    // records.
    g_calls.clear();
    return permdraw_mesh_pass_execute(&family_, position, d.data(), static_cast<u32>(d.size()));
  }
  bool lit_run(u32 position, const std::vector<ItemDesc>& descs) {
    std::vector<DrawItem> d = items(descs);
    g_calls.clear();
    return permdraw_lit_execute(&family_, position, d.data(), static_cast<u32>(d.size()));
  }
  // Packs the lit hash key as prepare lays it out: light from bit 16, ground volume in bits 8-15,
  // fade volume in the low byte. Light 3 with ground 1 gives 0x30100. Ground and fade count from
  // one: 0 means none and 1 is the first list entry.
  static ItemDesc lit(const BatchMesh* m, u32 light, u32 low = 0x10010, u32 ground = 0, u32 fade = 0) {
    ItemDesc d{m, nullptr, low};
    d.mode = light << 16 | ground << 8 | fade;
    return d;
  }

  PassDrawOps saved_pass_ops_{};
  u8 saved_pass_kind_ = 0;
  LitLightTable saved_lit_{};
  LightLists saved_lists_{};
  ShadowBiases saved_biases_{};
  f32 saved_reciprocal_ = 0.0f;
  u16 saved_colour_write_ = 0xF;
};

// Gives the mesh different main and depth vertex formats, so a test can tell which of the two a
// routine or sort key used.
BatchMesh depth_mesh(u8 format, u8 depth_format, bool indexed) {
  BatchMesh m = mesh(format, indexed);
  m.depth_vertex_format = depth_format;
  return m;
}

// ---- Registration ----

class LitRegistration : public gfxtest::FormatsTest {
 protected:
  // Registration writes to process-wide tables, so TearDown empties them all before the base
  // fixture goes, and no later test sees a leftover item type or kind.
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
  }
  void TearDown() override {
    gfx_item_types_clear();
    batch_kind_table_clear();
    batch_uber_kinds_reset();
    batch_lights_clear();
    gfx_pass_state_reset();
    FormatsTest::TearDown();
  }
};

// Both item types can be registered from more than one start function. The first three orders have
// no explicit lit batch step and the last has no explicit mesh pass step, so those entries must
// come from the kinds' starts, and a repeated registration must not add a second entry.
TEST_F(LitRegistration, OneMeshPassAndOneLitBatchInAnyOrder) {
  struct Case {
    const char* what;
    std::vector<int> order;  // 0 kind 47's start, 1 the mesh pass, 2 the lit kinds' starts, 3 the lit batch
    u32 presence;
  };
  const Case cases[] = {{"kind 47 first", {0, 1, 2}, 1},
                        {"lit kinds first", {2, 0, 1}, 1},
                        {"mesh pass first", {1, 2, 0}, 1},
                        {"lit batch, lit kinds absent", {3, 2, 0}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gfx_item_types_clear();
    batch_kind_table_clear();
    batch_uber_kinds_reset();
    batch_lights_clear();
    // Non-zero seeds, so the checks below can tell what the lit kinds' start clears (flat colours
    // and active bits) from what it keeps (the ramp).
    g_lit_lights.flat[3] = Vec4{1, 1, 1, 1};
    g_lit_lights.ramp[3].colours[0] = Vec4{1, 0, 0, 1};
    g_lit_lights.active_sources = 0xFF;
    TypeHandler h{};
    for (int step : c.order) {
      if (step == 0) batch_k47_start(&h, 0);
      if (step == 1) {
        EXPECT_TRUE(batch_mesh_pass_register());
      }
      if (step == 3) {
        EXPECT_TRUE(batch_lit_register());
      }
      if (step == 2) {
        batch_k165_start(&h, c.presence);
        batch_k166_start(&h, c.presence << 8);  // presence only in the low byte counts
        batch_k167_start(&h, c.presence);
      }
    }
    // Counts by address in the item type table, so a double registration shows as 2 and a lost one
    // as 0.
    u32 mesh = 0, lit = 0;
    for (u32 i = 0; i < g_item_types.count; ++i) {
      mesh += g_item_types.types[i] == &g_mesh_pass.item ? 1 : 0;
      lit += g_item_types.types[i] == &g_lit_batch.item ? 1 : 0;
    }
    EXPECT_EQ(mesh, 1u);
    EXPECT_EQ(lit, 1u);
    EXPECT_EQ(g_mesh_pass.item.prepare, &batch_mesh_pass_prepare);
    EXPECT_EQ(g_lit_batch.item.prepare, &batch_lit_prepare);
    const bool present = c.presence != 0;
    EXPECT_EQ(g_batch_kinds[165], present ? &g_kind165 : nullptr);
    // Null in every case: kind 166 is given its presence shifted up by eight, so 1 arrives as
    // 0x100 and its low byte is 0.
    EXPECT_EQ(g_batch_kinds[166], nullptr);
    EXPECT_EQ(g_batch_kinds[167], present ? &g_kind167 : nullptr);
    if (present) {
      EXPECT_EQ(g_kind167.kind_id, 167);
      EXPECT_EQ(g_kind167.material_count, 1);
      EXPECT_EQ(g_kind167.ops.draw_records, &batch_lit_emit_request_items);
      EXPECT_EQ(g_kind167.ops.draw_animated, nullptr);
      // Every source inactive, unflagged and black; the ramp table kept.
      EXPECT_EQ(g_lit_lights.active_sources, 0);
      EXPECT_EQ(g_lit_lights.flat[3].x, 0.0f);
      EXPECT_EQ(g_lit_lights.ramp[3].colours[0].x, 1.0f);
    }
  }
}

// ---- The light table ----

TEST(LitLightTable, SourcesRampsBitsAndTheMends) {
  // There is no fixture here, so the test clears the shared light table itself, at the start and
  // again at the end.
  batch_lights_clear();
  const Mat34 id = identity();
  const Vec4 one{1, 1, 1, 1};
  LightSource s{};
  // A is pure red and B pure blue, so the x of a flat result reads as the weight of A and its z as
  // the weight of B.
  s.colour[0] = Vec4{1, 0, 0, 1};  // A
  s.colour[1] = Vec4{0, 0, 1, 1};  // B
  s.colour[2] = Vec4{0, 1, 0, 1};
  s.colour[3] = Vec4{1, 1, 0, 1};
  s.width = 0.5f;
  s.flag = 1;
  struct Case {
    const char* what;
    f32 t0, t1, w;
    Vec4 flat;
    bool active;
  };
  // With a level above zero, the flat colour runs from A at t0 * (1 - t1) to B at t0. For t0 0.95
  // and t1 0.5 the ramp starts at 0.475, so level 0.7125 gives (0.7125 - 0.475) / 0.475 = 0.5, an
  // even mix. Level 0 takes a separate route: B when t0 is 0, otherwise a weight of 1 - 1/t1
  // clamped at 0.
  const Case cases[] = {
      {"w 0 without a ramp: B", 0.0f, 0.5f, 0.0f, {0, 0, 1, 1}, false},
      {"w 0 with a ramp: f = clamp(1 - 1/t1) = 0, A", 0.95f, 0.5f, 0.0f, {1, 0, 0, 1}, false},
      {"w 0, t1 4: f = 0.75", 0.5f, 4.0f, 0.0f, {0.25f, 0, 0.75f, 1}, false},
      {"at t0: B", 0.95f, 0.5f, 0.95f, {0, 0, 1, 1}, true},
      {"t0 (1 - t1) and below: A", 0.95f, 0.5f, 0.475f, {1, 0, 0, 1}, true},
      {"half-way: the midpoint", 0.95f, 0.5f, 0.7125f, {0.5f, 0, 0.5f, 1}, true},
      {"no ramp width: below t0, A", 0.5f, 0.0f, 0.49f, {1, 0, 0, 1}, true},
      {"no ramp width: at t0, B", 0.5f, 0.0f, 0.5f, {0, 0, 1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.t0 = c.t0;
    s.t1 = c.t1;
    // The return value is the source's own bit, given even when the level leaves the source
    // inactive.
    EXPECT_EQ(batch_light_set_source(5, id, s, c.w, one), 1u << 5);
    const Vec4& f = g_lit_lights.flat[5];
    EXPECT_NEAR(f.x, c.flat.x, 1e-5f);
    EXPECT_NEAR(f.y, c.flat.y, 1e-5f);
    EXPECT_NEAR(f.z, c.flat.z, 1e-5f);
    EXPECT_NEAR(f.w, c.flat.w, 1e-5f);
    EXPECT_EQ((g_lit_lights.active_sources >> 5) & 1, c.active ? 1 : 0);
    EXPECT_EQ((g_lit_lights.flagged_sources >> 5) & 1, 1);
  }
  // The ramp record, through the colour matrix (red and green swapped)
  // and the scale k.
  Mat34 swap{{{0, 1, 0, 9}, {1, 0, 0, 9}, {0, 0, 1, 9}}};
  s.t0 = 0.0f;
  batch_light_set_source(2, swap, s, 0.25f, Vec4{2, 2, 2, 1});
  // Width 0.5 gives a scale of 1 / 0.5 = 2, and the offset is minus the level times that scale,
  // -0.25 * 2 = -0.5. The matrix's translation column of 9 must not reach the colours: red through
  // the swap and the scale of 2 is 2, where adding the translation would give 20.
  const LitRamp& r = g_lit_lights.ramp[2];
  EXPECT_FLOAT_EQ(r.scale_offset.x, 2.0f);
  EXPECT_FLOAT_EQ(r.scale_offset.y, -0.5f);
  EXPECT_FLOAT_EQ(r.colours[0].y, 2.0f);  // A red, turned to green
  EXPECT_FLOAT_EQ(r.colours[1].x, 2.0f);  // C green, turned to red
  EXPECT_FLOAT_EQ(g_lit_lights.flat[2].z, 2.0f);
  // A ramp scale of 0 counts as 1/1024; a negative tiny one keeps its sign.
  s.width = 0.0f;
  batch_light_set_source(2, id, s, 0.5f, one);
  EXPECT_FLOAT_EQ(g_lit_lights.ramp[2].scale_offset.x, 1024.0f);
  s.width = -1e-9f;
  batch_light_set_source(2, id, s, 0.5f, one);
  EXPECT_FLOAT_EQ(g_lit_lights.ramp[2].scale_offset.x, -1024.0f);
  // Sources 16-23: colours without bits; 24 and beyond: nothing.
  const u16 active = g_lit_lights.active_sources, flagged = g_lit_lights.flagged_sources;
  // The two bit masks are 16 bits wide, so source 20 has a colour and a return bit but no place in
  // either mask.
  EXPECT_EQ(batch_light_set_source(20, id, s, 1.0f, one), 1u << 20);
  EXPECT_EQ(g_lit_lights.flat[20].z, 1.0f);
  EXPECT_EQ(g_lit_lights.active_sources, active);
  EXPECT_EQ(g_lit_lights.flagged_sources, flagged);
  // A snapshot of the whole table, so an index out of range is shown to change no byte anywhere,
  // not just no colour.
  const LitLightTable before = g_lit_lights;
  EXPECT_EQ(batch_light_set_source(24, id, s, 1.0f, one), 0u);
  EXPECT_EQ(batch_light_set_source(0xFFFFFFFFu, id, s, 1.0f, one), 0u);
  EXPECT_EQ(std::memcmp(&before, &g_lit_lights, sizeof(before)), 0);
  // An unflagged source clears its bit; a level below 1/1024 clears the
  // active one.
  s.flag = 0;
  // Source 5 left the loop above both flagged and active, so both bits really have to be cleared.
  // Level 0.0005 is under 1/1024, about 0.00098, and counts as off.
  batch_light_set_source(5, id, s, 0.0005f, one);
  EXPECT_EQ((g_lit_lights.flagged_sources >> 5) & 1, 0);
  EXPECT_EQ((g_lit_lights.active_sources >> 5) & 1, 0);
  // The textured ramp and the reset.
  batch_lit_set_textured_ramp(0.3f);
  // The threshold goes into the offset as minus 0.3 times the fixed scale of 100, so scale * x +
  // offset is 0 at 0.3 and reaches 1 at 0.31.
  EXPECT_FLOAT_EQ(g_lit_lights.textured[1].scale_offset.x, 100.0f);
  EXPECT_FLOAT_EQ(g_lit_lights.textured[1].scale_offset.y, -30.0f);
  batch_lit_reset_sources();
  EXPECT_EQ(g_lit_lights.active_sources | g_lit_lights.flagged_sources, 0);
  EXPECT_EQ(g_lit_lights.flat[20].z, 0.0f);
  EXPECT_EQ(g_lit_lights.textured[1].scale_offset.x, 0.0f);
  EXPECT_FLOAT_EQ(g_lit_lights.ramp[2].scale_offset.x, -1024.0f) << "the ramp table is kept";
  batch_lights_clear();
}

// ---- The mesh pass ----

TEST_F(LitMeshPass, PreparePositionsSortKeyAndDrawWord) {
  // Prepare picks the position from the pass kind: an unskinned item takes 0 in kind 1 and the
  // velocity position 8 in the other kinds.
  const BatchMesh a = depth_mesh(5, 9, true);
  for (u8 kind : {0, 1, 2, 3}) {
    SCOPED_TRACE("pass kind " + std::to_string(kind));
    gfx_get_pass_state()->pass_kind = kind;
    std::vector<DrawItem> d = items({{&a, nullptr, 0x12345678}, {&a, nullptr, 0}});
    // A leftover value, to prove that prepare writes 0 here instead of leaving the field alone.
    d[0].hash_key = 77;
    EXPECT_EQ(batch_mesh_pass_prepare(0, d.data(), 2), 2u);
    EXPECT_EQ(d[0].command & 0xFF, kind == 1 ? 0u : 8u);
    EXPECT_EQ(d[0].hash_key, 0u);
    // The key is built from the depth format 9, not the main format 5, since that is the format
    // this pass binds.
    EXPECT_EQ(d[0].state_key, batch_depth_sort_key(0x12345678, 9, a.id));
  }
  // A skinned item of the pass's own type (none is emitted so) keeps its
  // skinning value.
  gfx_get_pass_state()->pass_kind = 1;
  std::vector<DrawItem> d = items({{&a, nullptr, 0}}, 2);
  batch_mesh_pass_prepare(0, d.data(), 1);
  EXPECT_EQ(d[0].command & 0xFF, 2u);
}

TEST_F(LitMeshPass, RoutinesColourWritesStateWordsAndConstants) {
  // Mesh a is indexed and b is not, and their depth formats differ. In the traces a draws with XI
  // and b with X, and going from one to the other must send D and DS again.
  const BatchMesh a = depth_mesh(5, 9, true), b = depth_mesh(5, 11, false);
  g_depth_reciprocal = 0.125f;
  g_shadow_biases = ShadowBiases{0.5f, 2.0f};
  // An uncommon mask, so the CW7 at the end of the trace can only have come from the pass entry.
  gfx_current_pass()->colour_write = 0x7;
  // Depth pass variant 1 in pass kind 0: colour writes off, restored from
  // the pass entry although no item changed a state word.
  gfx_get_pass_state()->pass_kind = 0;
  // Forcing turns 0x12345 into 0x10015: bits 0, 2 and 16 survive and bit 4 is added. The second
  // item has the same mesh and word, so only its v0 and its draw are sent.
  ASSERT_TRUE(mesh_run(0, {{&a, nullptr, 0x12345}, {&a, nullptr, 0x12345}}));
  EXPECT_EQ(pass_trace(), "CW0 v224 D VS PS DS I A10015 v0 XI v0 XI CW7 R10015");
  EXPECT_EQ(calls_of("v", 224)[0]->values[0], 0.125f);
  // The forced word: bits 5-15 and 18 cleared, bit 4 set; a change of
  // material flags alone resends nothing unless bits 4-20 differ.
  gfx_get_pass_state()->pass_kind = 1;
  ItemDesc flagged{&b, nullptr, 0x12345};
  flagged.flags_a = 9;
  // 0x7FFFF and 0x3FFFF both force to 0x3001F, so the second item sends no state. The third forces
  // to 0x10015, and M carries that word with the changed bits, 0x3001F ^ 0x10015 = 0x2000A. The
  // fourth differs in material flags alone and sends nothing but v0.
  ASSERT_TRUE(mesh_run(4, {{&a, nullptr, 0x7FFFF}, {&a, nullptr, 0x3FFFF}, {&b, nullptr, 0x12345}, flagged}));
  EXPECT_EQ(pass_trace(), "p0 D VS PS DS I A3001f v0 XI v0 XI D DS M10015/2000a v0 X v0 X R10015");
  const Call* biases = calls_of("p", 0)[0];
  EXPECT_EQ(biases->values[0], 0.5f);
  EXPECT_EQ(biases->values[1], 2.0f);
  // Velocity: no colour-write change, no run constant; c7-c10 from the
  // applied view-projection and the previous matrix folded.
  gfx_get_pass_state()->pass_kind = 0;
  camera_.applied_view_projection = identity44();
  camera_.applied_view_projection.r[0].w = 3.0f;
  BatchMesh scaled = depth_mesh(5, 9, false);
  scaled.scale[0] = 2.0f;
  ItemDesc moved{&scaled, nullptr, 0x10};
  // The scale of 2 must reach the axes and not the translation: the x translation comes out as 1 +
  // 3 = 4, where scaling it too would give 5.
  moved.previous.r[0].w = 1.0f;
  ASSERT_TRUE(mesh_run(8, {moved}));
  EXPECT_EQ(pass_trace(), "D VS PS DS A10 v0 v7 X R10");
  const Call* prev = calls_of("v", 7)[0];
  EXPECT_EQ(prev->values[0], 2.0f) << "the previous matrix folded with the mesh scale";
  EXPECT_EQ(prev->values[3], 4.0f) << "its translation, then the applied view-projection's";
  // The mesh pass has nine positions, 0 to 8, so 9 is refused with a false return.
  EXPECT_FALSE(mesh_run(9, {moved}));
}

// A skinned position uploads bones from c32 when the palette entry differs from the last one. The
// two entries share the same bone storage and differ only in count.
TEST_F(LitMeshPass, SkinnedPositionsUploadEachPaletteOnce) {
  const BatchMesh a = depth_mesh(5, 9, true);
  std::vector<Mat34> bones(70, identity());
  const PaletteEntry p1{bones.data(), 3}, p2{bones.data(), 70};
  gfx_get_pass_state()->pass_kind = 2;
  // The six skinned positions; 0, 4 and 8 are the unskinned ones covered above.
  for (u32 pos : {1u, 2u, 3u, 5u, 6u, 7u}) {
    SCOPED_TRACE("position " + std::to_string(pos));
    ItemDesc x{&a, nullptr, 0x10}, y{&a, nullptr, 0x10}, none{&a, nullptr, 0x10};
    x.palette = &p1;
    y.palette = &p2;
    // The repeated x reuses its upload, so four items make two uploads and three draws. A bone
    // takes three registers: 3 bones fill 9, and 70 are cut to 64, which fill 192.
    ASSERT_TRUE(mesh_run(pos, {x, x, none, y}));
    const auto bones32 = calls_of("v", 32);
    ASSERT_EQ(bones32.size(), 2u);
    EXPECT_EQ(bones32[0]->count, 9u);
    EXPECT_EQ(bones32[1]->count, 192u) << "64 bones at most";
    EXPECT_EQ(calls_of("v", 22).size(), 1u);
    EXPECT_EQ(calls_of("XI", 0).size(), 3u) << "the item without a palette is skipped";
  }
  // Skinned items routed in the third pass draw at their skinned depth
  // positions.
  const BatchMesh m = depth_mesh(5, 9, true);
  std::vector<DrawItem> d = items({{&m, nullptr, 0}}, 3);
  // Routing looks at the registered flag and the type number, so both are set by hand here and put
  // back to 0 and 0xFF afterwards.
  g_mesh_pass_registered = 1;
  g_mesh_pass.item.number = 5;
  batch_route_depth_pass(d.data(), 1, 8);
  EXPECT_EQ(d[0].command & 0xFF, 3u);
  g_mesh_pass_registered = 0;
  g_mesh_pass.item.number = 0xFF;
}

// ---- The lit batch ----

TEST_F(LitMeshPass, PrepareOverModeFlagsActivityAndVolumes) {
  // Static because the global light lists hold a pointer to it, which stays published until
  // TearDown restores them.
  static GroundList s_grounds;
  s_grounds = GroundList{};
  s_grounds.count = 2;
  s_grounds.capacity = kGroundCapacity;
  // Both boxes contain the item at the origin, so the expected ground index of 1 also shows that
  // the first matching volume wins.
  for (GroundVolume& v : s_grounds.entries) {
    v.id = 1;
    v.flags = kVolumeBox;
    v.inverse = Mat34{{{0.01f, 0, 0, 0}, {0, 0.01f, 0, 0}, {0, 0, 0.01f, 0}}};  // a box of 100 around the origin
    v.extra.r[0] = Vec4{0.01f, 0.01f, 0.01f, 0};
  }
  s_grounds.entries[1].id = 2;
  const BatchMesh a = mesh(5, true);
  struct Case {
    const char* what;
    u32 mode, light;
    u16 flagged, active;
    bool ground, ground_fog;
    u32 position, g;
  };
  // The position is the fog choice (0 none, 1 fog, 2 fog with a ground volume) plus 3 when the
  // item has a ramp and its source is active. A ramp on source 3, active and flagged inside a
  // ground volume, gives 3 + 2 = 5. An inactive ramp falls back to the flat positions, and a
  // textured item is 6 whatever the bits say.
  const Case cases[] = {
      {"flat, unflagged", 1, 3, 0, 0xFFFF, true, true, 0, 0},
      {"flat, flagged", 1, 3, 1u << 3, 0, false, false, 1, 0},
      {"flat, flagged, ground fog", 1, 3, 1u << 3, 0, true, true, 2, 1},
      {"flat, flagged, ground without fog colour", 1, 3, 1u << 3, 0, true, false, 1, 0},
      {"ramp, inactive", 2, 3, 0, 0, false, false, 0, 0},
      {"ramp, active", 2, 3, 0, 1u << 3, false, false, 3, 0},
      {"ramp, active, flagged", 2, 3, 1u << 3, 1u << 3, false, false, 4, 0},
      {"ramp, active, flagged, ground fog", 2, 3, 1u << 3, 1u << 3, true, true, 5, 1},
      {"ramp, inactive, flagged, ground fog", 2, 3, 1u << 3, 0, true, true, 2, 1},
      {"textured", 3, 9, 0xFFFF, 0xFFFF, true, true, 6, 0},
      {"ramp, source 20: no bits", 2, 20, 0xFFFF, 0xFFFF, true, true, 0, 0},
  };
  gfx_get_pass_state()->pass_kind = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_lit_lights.flagged_sources = c.flagged;
    g_lit_lights.active_sources = c.active;
    for (GroundVolume& v : s_grounds.entries) v.flags = static_cast<u8>(kVolumeBox | (c.ground_fog ? kGroundFog : 0));
    g_light_lists.published_a = c.ground ? &s_grounds : nullptr;
    ItemDesc d{&a, nullptr, 0x10010};
    d.features = lit_item_features(c.mode, c.light);
    std::vector<DrawItem> di = items({d});
    // Bits above the low byte are set beforehand, because prepare must leave them alone and fill
    // in only the position.
    di[0].command = 0x500;
    EXPECT_EQ(batch_lit_prepare(0, di.data(), 1), 1u);
    EXPECT_EQ(di[0].command, 0x500u | c.position);
    EXPECT_EQ(di[0].hash_key, u64{c.light} << 16 | c.g << 8);
    EXPECT_EQ(di[0].state_key, batch_sort_key(0x10010, 5, a.id));
  }
}

TEST_F(LitMeshPass, LitRoutinesColoursFogGroundAndTextures) {
  const BatchMesh a = depth_mesh(5, 9, true), b = depth_mesh(7, 11, false);
  // Each source's red is its own index, so the value sent to p20 names the entry that was read.
  for (u32 l = 0; l < kLightSources; ++l) g_lit_lights.flat[l] = Vec4{static_cast<f32>(l), 0, 0, 1};
  g_lit_lights.ramp[4].scale_offset = Vec4{2, -1, 2, -1};
  g_lit_lights.ramp[4].colours[2] = Vec4{0, 0, 7, 1};
  g_lit_lights.textured[0].colour = Vec4{0.5f, 0, 0, 0};
  // Flat: depth format and streams; equal indices in a row send one colour;
  // the word with bit 14.
  ASSERT_TRUE(lit_run(0, {lit(&a, 3), lit(&a, 3), lit(&b, 4), lit(&b, 3)}));
  EXPECT_EQ(pass_trace(),
            "D VS PS DS I A14010 v0 p20 XI v0 XI D DS v0 p20 X v0 p20 X R14010");
  EXPECT_EQ(calls_of("D", 0).size(), 2u);
  EXPECT_EQ(calls_of("p", 20)[0]->values[0], 3.0f);
  // An index beyond the tables reads a cleared entry.
  ASSERT_TRUE(lit_run(0, {lit(&a, 30)}));
  EXPECT_EQ(calls_of("p", 20)[0]->values[0], 0.0f);
  EXPECT_EQ(calls_of("p", 20)[0]->values[3], 0.0f);
  // Ramp: main format and streams; VS c21 and PS c20-c22 in one call.
  ASSERT_TRUE(lit_run(3, {lit(&a, 4)}));
  EXPECT_EQ(pass_trace(), "D VS PS S I A14010 v0 v21 p20 XI R14010");
  EXPECT_EQ(calls_of("p", 20)[0]->count, 3u);
  // Float 10 of the call is z of its third register, c22, which holds the third ramp colour.
  EXPECT_EQ(calls_of("p", 20)[0]->values[10], 7.0f);
  EXPECT_EQ(calls_of("v", 21)[0]->values[0], 2.0f);
  // Fog: PS c23 alpha 0 and VS c20 per run, VS c12-c14 per item, VS c20 on
  // a change of fade volume.
  LightSet& ls = light_set();
  ls.falloff_scale = 0.25f;
  ls.falloff_bias = 0.75f;
  const f32 fog[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  // The light set keeps its fog colour as raw words, so the floats are stored by their bits, not
  // converted to integers.
  for (u32 c = 0; c < 4; ++c) ls.desc.values[c] = std::bit_cast<u32>(fog[c]);
  static FadeList s_fades;
  s_fades = FadeList{};
  s_fades.count = 1;
  s_fades.entries[0].distance_fade = 9.0f;
  g_light_lists.published_b = &s_fades;
  // The run starts with the light set's own falloff in c20, so the first item, with fade 0, sends
  // none. The second brings in the volume's fade of 9, the third shares it, and the fourth returns
  // to the light set's scale of 0.25.
  ASSERT_TRUE(lit_run(1, {lit(&a, 3, 0x10010, 0, 0), lit(&a, 3, 0x10010, 0, 1), lit(&a, 3, 0x10010, 0, 1),
                          lit(&a, 3, 0x10010, 0, 0)}));
  EXPECT_EQ(pass_trace(),
            "D VS PS p23 v20 DS I A14010 v0 p20 v12 XI v0 v12 v20 XI v0 v12 XI v0 v12 v20 XI R14010");
  EXPECT_EQ(calls_of("p", 23)[0]->values[3], 0.0f);
  EXPECT_EQ(calls_of("p", 23)[0]->values[0], 0.2f);
  EXPECT_EQ(calls_of("v", 20)[1]->values[1], 9.0f);
  EXPECT_EQ(calls_of("v", 20)[2]->values[0], 0.25f);
  // Ground fog: PS c11 (and c21 at position 2) on a change, VS c24 every
  // item.
  static GroundList s_grounds;
  s_grounds = GroundList{};
  s_grounds.count = 1;
  s_grounds.entries[0].fog_colour = Vec4{0.5f, 0.5f, 0.5f, 0.5f};
  s_grounds.entries[0].light[0] = std::bit_cast<u32>(0.75f);
  s_grounds.entries[0].ground_plane = Vec4{0, 1, 0, -1};
  g_light_lists.published_a = &s_grounds;
  // Two items in the same ground volume: the pixel constants p11 and p21 go out once, while v24
  // follows each item. The red in p11 is 0.5 - 0.5 * 0.2 = 0.4, with 0.2 taken from the light
  // set's fog.
  ASSERT_TRUE(lit_run(2, {lit(&a, 3, 0x10010, 1), lit(&a, 3, 0x10010, 1)}));
  EXPECT_EQ(pass_trace(), "D VS PS p23 v20 DS I A14010 v0 p20 v12 p11 p21 v24 XI v0 v12 v24 XI R14010");
  EXPECT_FLOAT_EQ(calls_of("p", 11)[0]->values[0], 0.5f - 0.5f * 0.2f);
  EXPECT_FLOAT_EQ(calls_of("p", 21)[0]->values[0], 0.75f);
  ASSERT_TRUE(lit_run(5, {lit(&a, 4, 0x10010, 1)}));
  EXPECT_TRUE(calls_of("p", 21).empty()) << "uber 224 reads no ground light";
  // Textured: the slot's texture every item; slot 0 binds white; light
  // index 9 reads textured entry 0.
  ItemDesc t = lit(&a, 9);
  // The texture slot is the low 11 bits of this word. They are all zero here, so the bits above
  // must not be taken for a slot.
  t.high = 0xABC00000u;
  ASSERT_TRUE(lit_run(6, {t, t}));
  EXPECT_EQ(pass_trace(), "D VS PS S I A14010 v0 v21 p20 T0 XI v0 T0 XI R14010");
  EXPECT_EQ(calls_of("T", 0)[0]->what, &g_builtin_white_entry);
  EXPECT_EQ(calls_of("p", 20)[0]->values[0], 0.5f);
  // Counted for each item, not for each change of texture, which matches T0 appearing twice in the
  // trace.
  EXPECT_EQ(g_pass_draw_counts.white_textures, 2u);
}

// ---- The sweep: every position writes what its shader declares ----

TEST_F(LitMeshPass, SweepOfTheNineAndSevenPositions) {
  // Compares each position's register writes with what its shader declares. A declared register
  // left unwritten would hold whatever an earlier draw put there, and an undeclared write could
  // overwrite a constant that another pass relies on.
  const auto& declared = declared_all();
  const BatchMesh a = depth_mesh(5, 9, true), b = depth_mesh(7, 11, false);
  std::vector<Mat34> bones(64, identity());
  const PaletteEntry p1{bones.data(), 64};
  static GroundList s_grounds;
  s_grounds = GroundList{};
  s_grounds.count = 1;
  g_light_lists.published_a = &s_grounds;
  struct Table {
    bool mesh_pass;
    const u8* map;
    u32 positions;
  };
  for (const Table& t : {Table{true, uber_tables::kMeshPassMap, 9}, Table{false, uber_tables::kLitMap, 7}}) {
    for (u32 pos = 0; pos < t.positions; ++pos) {
      SCOPED_TRACE(std::string(t.mesh_pass ? "mesh pass " : "lit ") + std::to_string(pos));
      const u32 u = t.map[pos];
      // The items alternate between two meshes, lights, state words and fade volumes, so the
      // second and third draws go through the resend paths and not just the run's setup.
      ItemDesc x = lit(&a, 2, 0x10010, 1, 1), y = lit(&b, 5, 0x20010, 1, 0), z = lit(&a, 2, 0x10010, 1, 1);
      // All three carry a palette, since a skinned position skips an item without one and the
      // count of three draws would fail.
      x.palette = y.palette = z.palette = &p1;
      ASSERT_TRUE(t.mesh_pass ? mesh_run(pos, {x, y, z}) : lit_run(pos, {x, y, z}));
      permdraw::RegisterSet vs, ps;
      bool drawn = false;
      u32 draws = 0;
      for (const Call& c : g_calls) {
        if (c.op == "X" || c.op == "XI") {
          // The test for exact equality runs once, at the first draw, when every declared register
          // must already have been written. Later writes are resends, and are checked only for
          // staying within the declared set.
          if (!drawn) {
            for (u32 r = 0; r < 256; ++r) {
              EXPECT_EQ(vs.has(r), declared[u].vs.has(r)) << "vs c" << r << " before the first draw";
              EXPECT_EQ(ps.has(r), declared[u].ps.has(r)) << "ps c" << r << " before the first draw";
            }
          }
          drawn = true;
          ++draws;
        }
        if (c.op == "v") {
          for (u32 r = c.reg; r < c.reg + c.count; ++r) EXPECT_TRUE(declared[u].vs.has(r)) << "vs c" << r;
          vs.add(c.reg, c.count);
        }
        if (c.op == "p") {
          for (u32 r = c.reg; r < c.reg + c.count; ++r) EXPECT_TRUE(declared[u].ps.has(r)) << "ps c" << r;
          ps.add(c.reg, c.count);
        }
        if (c.op == "T") {
          EXPECT_NE(declared[u].stages & (1u << c.reg), 0) << "stage " << c.reg;
        }
      }
      EXPECT_EQ(draws, 3u);
    }
  }
}

// ---- Emitters ----

TEST_F(LitMeshPass, InstanceRunsAndTheMeshPassEmitter) {
  // Emits two requests over three instances and walks the resulting bin, then checks the refusals
  // and the mesh pass's own emitter. Registration is faked by setting the flags and type numbers,
  // which also pick the bin: 3 for the lit batch and 2 for the mesh pass.
  const BatchMesh a = depth_mesh(5, 9, true);
  const u8 saved_registered = g_lit_batch_registered, saved_mesh = g_mesh_pass_registered;
  const u8 saved_number = g_lit_batch.item.number, saved_mesh_number = g_mesh_pass.item.number;
  g_lit_batch_registered = 1;
  g_lit_batch.item.number = 3;
  g_mesh_pass_registered = 1;
  g_mesh_pass.item.number = 2;
  gfx_command_arena_init();
  static DrawListLayer layer;
  layer = DrawListLayer{};
  ModelDrawRecord requests[2] = {};
  for (u32 q = 0; q < 2; ++q) {
    requests[q].geometry = const_cast<u8*>(reinterpret_cast<const u8*>(&a));
    requests[q].kind = static_cast<u16>(166 + q);
    requests[q].word0 = 0x10010;  // depth write
    requests[q].byte9 = q == 0 ? 1 : 0;  // the first casts
    requests[q].tag = 0xFF;
    requests[q].word4 = 0x00050000u | (q + 2) | 0x700;  // slot 5, mode 2 or 3, light 7 (not read)
    requests[q].world = identity();
    // The request moves along x and the instance along y, so an item's matrix shows which pair it
    // was built from and that both transforms were applied.
    requests[q].world.r[0].w = static_cast<f32>(q);
    requests[q].world2 = identity();
  }
  ModelRecordInstance instances[3] = {};
  for (u32 i = 0; i < 3; ++i) {
    instances[i].pass_mask = i == 2 ? 0xF7 : 0xFF;
    instances[i].current = identity();
    instances[i].current.r[1].w = static_cast<f32>(i);
    instances[i].previous = identity();
  }
  batch_emit_instance_runs(requests, 2, &layer, 9, instances, 3, 4);
  const DrawBin& bin = layer.bins[3];
  ASSERT_EQ(bin.count, 6u);
  const DrawNodeHead* h = gfx_node_at(bin.head);
  // The list runs through all instances of the first request before the second. Links are arena
  // offsets, and an offset of 0 ends the list.
  for (u32 q = 0; q < 2; ++q) {
    for (u32 i = 0; i < 3; ++i) {
      ASSERT_NE(h, nullptr);
      const auto* it = reinterpret_cast<const MaterialRenderItem*>(h);
      SCOPED_TRACE("request " + std::to_string(q) + " instance " + std::to_string(i));
      EXPECT_EQ(it->local.r[0].w, static_cast<f32>(q));
      EXPECT_EQ(it->local.r[1].w, static_cast<f32>(i));
      EXPECT_EQ(lit_item_light(*it), 4u);
      EXPECT_EQ(lit_item_mode(*it), q + 2);
      EXPECT_EQ(it->state_high & 0x7FF, 5u);
      EXPECT_EQ(it->node.head.order, 9);
      EXPECT_EQ(it->node.head.depth, kMaterialItemTag);
      // The base mask is 6, and a casting request adds 0x10. The instance's own mask then narrows
      // the result.
      const u16 mask = (q == 0 ? 0x16 : 6) & (i == 2 ? 0xF7 : 0xFF);
      EXPECT_EQ(it->node.head.flags, mask);
      h = h->next == 0 ? nullptr : gfx_node_at(h->next);
    }
  }
  // Refused: no instances, a request of another kind.
  const u64 bad = g_lit_counts.bad_requests;
  batch_emit_instance_runs(requests, 2, &layer, 9, instances, 0, 4);
  // One request of a wrong kind refuses the whole call: the first request is still valid, yet the
  // bin stays at six items. Each refused call adds one to the counter.
  requests[1].kind = 47;
  batch_emit_instance_runs(requests, 2, &layer, 9, instances, 3, 4);
  EXPECT_EQ(bin.count, 6u);
  EXPECT_EQ(g_lit_counts.bad_requests, bad + 2);

  // The mesh pass's own items: forced words, mask 6, tag 16, the order.
  requests[0].word0 = 0xFFFFFFFFu;
  requests[0].word1 = 0xFFFFFFFFu;
  // The second request still has kind 47 from the refusal check and is emitted all the same, so
  // this emitter does not filter by the lit kinds.
  EXPECT_EQ(batch_mesh_pass_emit(2, requests, &layer, 200), 2u);
  const DrawBin& mesh_bin = layer.bins[2];
  ASSERT_EQ(mesh_bin.count, 2u);
  const auto* first = gfx_node_at<MaterialRenderItem>(mesh_bin.head);
  EXPECT_EQ(first->state_low, 0x13001Fu);
  EXPECT_EQ(first->state_high, 0x13FFF800u);
  EXPECT_EQ(first->node.head.flags, 6);
  EXPECT_EQ(first->node.head.order, 200);
  EXPECT_EQ(first->node.head.depth, 16);
  EXPECT_EQ(first->skin_value, 0u);
  EXPECT_EQ(first->features, 0u);
  g_lit_batch_registered = saved_registered;
  g_lit_batch.item.number = saved_number;
  g_mesh_pass_registered = saved_mesh;
  g_mesh_pass.item.number = saved_mesh_number;
  gfx_command_arena_reset();
}

}  // namespace
