// The small uber kinds' routines (50, 164, 160) with the rim and fabric
// groups, and kind 47's positions 145-191 against their routine table,
// read from a recording of the device operations.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/batches/material_kinds.h"
#include "engine/batches/uber_draw.h"
#include "engine/render/lights.h"

#include "tests/engine/gfx/permdraw_fixture.h"
#include "tests/support/numbered.h"

namespace {

using namespace permdraw;

// Like k47 and k50, these turn a position of the kind into an uber index.
const u8* const k164 = uber_tables::kKind164Map;
const u8* const k160 = uber_tables::kKind160Map;

// ---- Kind 47, positions 145-191: the routine table ----

struct TableRow {
  // routine is the number of the position that names the routine, the first of the row. positions,
  // ubers and keys run in parallel: element i of one belongs to element i of the others. The three
  // strings are unordered lists of group names.
  u32 routine;
  std::vector<u32> positions;
  std::vector<u32> ubers;
  std::vector<u64> keys;
  const char* per_run;
  const char* per_material;
  const char* per_item;
  bool fog_rule;
};

// Splits at white space, so an empty string gives an empty set, which is how a row says that a
// level has no groups.
std::set<std::string> words(const char* s) {
  std::set<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// The table's group names of a plan: per run, per material, per item.
void plan_groups(const UberPlan& p, std::set<std::string>* run, std::set<std::string>* material,
                 std::set<std::string>* item) {
  const bool depth = (p.groups & kGroupDepthVelocity) != 0;
  if ((p.groups & kGroupSun) != 0) {
    run->insert("SUN");
    // The order of these tests matters. Point-light plans also load PS c13, so asking for c13
    // first would label them SUNDIR-WORLD. At most one direction name is added, and none if no
    // condition holds.
    if (p.point_lights != 0) {
      run->insert("SUNDIR-VIEW");
    } else if (p.ps.has(13)) {
      run->insert("SUNDIR-WORLD");
    } else if (p.vs.has(18)) {
      run->insert("SUNDIR-VS");
    }
  }
  // One plan bit stands for work at two levels, so it adds a name to the run and another to the
  // item, as the depth and velocity bit does below.
  if ((p.groups & kGroupShadow) != 0) run->insert("SHADOW"), item->insert("SHADOW-MAT");
  if ((p.groups & kGroupFog) != 0) run->insert("FOG");
  if ((p.groups & kGroupLightMap) != 0) run->insert("LCM");
  if ((p.groups & kGroupRim) != 0) run->insert("RIM");
  if (depth) run->insert("DEPTH"), item->insert("VELOCITY");
  // These four are the stages the table has names for; a bit for another stage in the plan is
  // passed over here.
  for (u32 s : {0u, 1u, 2u, 6u}) {
    if ((p.stages & (1u << s)) != 0) material->insert(zvtest::numbered("s", s));
  }
  if ((p.groups & kGroupSpecular) != 0) material->insert("SPECULAR");
  // The same group covers both forms of the reflection record. PS c18 among the plan's registers
  // tells that the second value is sent too.
  if ((p.groups & kGroupReflectRecord) != 0) material->insert(p.ps.has(18) ? "REFL+LUM" : "REFL");
  if ((p.groups & kGroupReflectEnv) != 0) material->insert("ENV");
  if ((p.groups & kGroupSkin) != 0) item->insert("SKIN");
  if ((p.groups & kGroupNormalView) != 0) item->insert("NORM-VIEW");
  if ((p.groups & kGroupEyeView) != 0) item->insert("EYE-VIEW");
  if ((p.groups & kGroupNormalWorld) != 0) item->insert("NORM-WORLD");
  if ((p.groups & kGroupEyeWorld) != 0) item->insert("EYE-WORLD");
  if (p.point_lights != 0) item->insert(zvtest::numbered("POINT-", p.point_lights));
  // Both ground variants share one group bit, and PS c11 among the registers marks the fog one.
  if ((p.groups & kGroupGround) != 0) item->insert(p.ps.has(11) ? "GROUND-FOG" : "GROUND-LIGHT");
}

// One row per routine. Row 155, for example, covers positions 155 and 156, which map to ubers 179
// and 180 with keys that differ in their last hex digit and draw through the same code. A change
// to a map, a key, a plan or the sharing of routines has to be matched here.
const std::vector<TableRow>& routine_table() {
  // Per material, SPECULAR stands for both the power and the colour columns.
  static const std::vector<TableRow> rows = {
      {145, {145}, {158}, {0xc1c4d080ull}, "SUN SUNDIR-VIEW SHADOW FOG", "s0 s1 s2 SPECULAR REFL+LUM", "NORM-VIEW EYE-VIEW SHADOW-MAT POINT-3", true},
      {146, {146}, {159}, {0x64d080ull}, "SUN SUNDIR-VS SHADOW FOG", "s0 s1 SPECULAR s6", "NORM-WORLD EYE-WORLD SHADOW-MAT", true},
      {147, {147}, {160}, {0x164d080ull}, "SUN SUNDIR-VS SHADOW FOG", "s0 s1 s2 SPECULAR s6", "NORM-WORLD EYE-WORLD SHADOW-MAT", true},
      {148, {148}, {161}, {0x4164d080ull}, "SUN SUNDIR-VIEW SHADOW FOG", "s0 s1 s2 SPECULAR s6", "NORM-VIEW EYE-VIEW SHADOW-MAT POINT-1", true},
      {149, {149}, {162}, {0x8164d080ull}, "SUN SUNDIR-VIEW SHADOW FOG", "s0 s1 s2 SPECULAR s6", "NORM-VIEW EYE-VIEW SHADOW-MAT POINT-2", true},
      {150, {150}, {163}, {0xc164d080ull}, "SUN SUNDIR-VIEW SHADOW FOG", "s0 s1 s2 SPECULAR s6", "NORM-VIEW EYE-VIEW SHADOW-MAT POINT-3", true},
      {151, {151}, {164}, {0xc00000ull}, "", "REFL", "NORM-WORLD EYE-WORLD", false},
      {152, {152}, {165}, {0xc08000ull}, "FOG", "REFL", "NORM-WORLD EYE-WORLD", true},
      {153, {153}, {177}, {0x401081ull}, "SUN SUNDIR-WORLD", "s0 SPECULAR", "SKIN NORM-WORLD EYE-WORLD", false},
      {154, {154}, {178}, {0x405081ull}, "SUN SUNDIR-VS", "s0 s1 SPECULAR", "SKIN NORM-WORLD EYE-WORLD", false},
      {155, {155, 156}, {179, 180}, {0x1405081ull, 0x1405082ull}, "SUN SUNDIR-VS", "s0 s1 s2 SPECULAR", "SKIN NORM-WORLD EYE-WORLD", false},
      {157, {157}, {181}, {0x41405082ull}, "SUN SUNDIR-VIEW", "s0 s1 s2 SPECULAR", "SKIN NORM-VIEW EYE-VIEW POINT-1", false},
      {158, {158}, {182}, {0x81405082ull}, "SUN SUNDIR-VIEW", "s0 s1 s2 SPECULAR", "SKIN NORM-VIEW EYE-VIEW POINT-2", false},
      {159, {159}, {183}, {0xc1405082ull}, "SUN SUNDIR-VIEW", "s0 s1 s2 SPECULAR", "SKIN NORM-VIEW EYE-VIEW POINT-3", false},
      {160, {160}, {184}, {0x101405082ull}, "SUN SUNDIR-VIEW", "s0 s1 s2 SPECULAR", "SKIN NORM-VIEW EYE-VIEW POINT-4", false},
      {161, {161, 162}, {185, 186}, {0x140d081ull, 0x140d082ull}, "SUN SUNDIR-VS FOG", "s0 s1 s2 SPECULAR", "SKIN NORM-WORLD EYE-WORLD", true},
      {163, {163, 166}, {187, 190}, {0x4140d081ull, 0x4140d082ull}, "SUN SUNDIR-VIEW FOG", "s0 s1 s2 SPECULAR", "SKIN NORM-VIEW EYE-VIEW POINT-1", true},
      {164, {164, 167}, {188, 191}, {0x8140d081ull, 0x8140d082ull}, "SUN SUNDIR-VIEW FOG", "s0 s1 s2 SPECULAR", "SKIN NORM-VIEW EYE-VIEW POINT-2", true},
      {165, {165, 168}, {189, 192}, {0xc140d081ull, 0xc140d082ull}, "SUN SUNDIR-VIEW FOG", "s0 s1 s2 SPECULAR", "SKIN NORM-VIEW EYE-VIEW POINT-3", true},
      {169, {169}, {193}, {0x2140d082ull}, "SUN SUNDIR-VS FOG", "s0 s1 s2 SPECULAR", "SKIN NORM-WORLD EYE-WORLD GROUND-FOG", true},
      {170, {170, 171}, {194, 195}, {0x144d081ull, 0x144d082ull}, "SUN SUNDIR-VS SHADOW FOG", "s0 s1 s2 SPECULAR", "SKIN NORM-WORLD EYE-WORLD SHADOW-MAT", true},
      {172, {172}, {196}, {0x4144d081ull}, "SUN SUNDIR-VIEW SHADOW FOG", "s0 s1 s2 SPECULAR", "SKIN NORM-VIEW EYE-VIEW SHADOW-MAT POINT-1", true},
      {173, {173}, {197}, {0x8144d081ull}, "SUN SUNDIR-VIEW SHADOW FOG", "s0 s1 s2 SPECULAR", "SKIN NORM-VIEW EYE-VIEW SHADOW-MAT POINT-2", true},
      {174, {174}, {198}, {0xc144d081ull}, "SUN SUNDIR-VIEW SHADOW FOG", "s0 s1 s2 SPECULAR", "SKIN NORM-VIEW EYE-VIEW SHADOW-MAT POINT-3", true},
      {175, {175}, {235}, {0x10ull}, "DEPTH", "", "NORM-VIEW VELOCITY", false},
      {176, {176}, {236}, {0x4010ull}, "DEPTH", "s1", "NORM-VIEW VELOCITY", false},
      {177, {177}, {241}, {0x140a080ull}, "LCM FOG", "s0 s2", "EYE-WORLD", true},
      {178, {178}, {237}, {0x40a080ull}, "LCM FOG", "s0 SPECULAR", "EYE-WORLD", true},
      {179, {179}, {238}, {0x1040a080ull}, "LCM FOG", "s0 SPECULAR", "EYE-WORLD GROUND-LIGHT", true},
      {180, {180}, {239}, {0x2040a080ull}, "LCM FOG", "s0 SPECULAR", "EYE-WORLD GROUND-FOG", true},
      {181, {181}, {240}, {0x440a080ull}, "LCM FOG", "s0 SPECULAR", "EYE-WORLD", false},
      {182, {182}, {242}, {0x1140a080ull}, "LCM FOG", "s0 s2", "EYE-WORLD GROUND-LIGHT", true},
      {183, {183}, {243}, {0x1540a080ull}, "LCM FOG", "s0 s2", "EYE-WORLD GROUND-LIGHT", false},
      {184, {184}, {244}, {0x2140a080ull}, "LCM FOG", "s0 s2", "EYE-WORLD GROUND-FOG", true},
      {185, {185}, {245}, {0x540a080ull}, "LCM FOG", "s0 s2", "EYE-WORLD", false},
      {186, {186}, {246}, {0x60a080ull}, "LCM FOG", "s0 SPECULAR s6", "EYE-WORLD", true},
      {187, {187}, {247}, {0x160a080ull}, "LCM FOG", "s0 s2 s6", "EYE-WORLD", true},
      {188, {188}, {248}, {0x1c0e080ull}, "LCM FOG", "s0 s1 s2 REFL+LUM", "NORM-WORLD EYE-WORLD", true},
      {189, {189}, {249}, {0x11c0e080ull}, "LCM FOG", "s0 s1 s2 REFL+LUM", "NORM-WORLD EYE-WORLD GROUND-LIGHT", true},
      {190, {190}, {250}, {0x5402080ull}, "LCM", "s0 s2", "", false},
      {191, {191}, {251}, {0x3406080ull}, "LCM RIM", "s0 s1 s2", "NORM-WORLD EYE-WORLD", false},
  };
  return rows;
}

TEST(PermDrawTable, Kind47Positions145To191AgainstMapKeysPlansAndRoutines) {
  const auto& rows = routine_table();
  // 35 rows with one position and six with two make the 47 positions counted at the end.
  ASSERT_EQ(rows.size(), 41u);
  std::set<u32> seen;
  for (const TableRow& r : rows) {
    for (size_t i = 0; i < r.positions.size(); ++i) {
      const u32 p = r.positions[i];
      SCOPED_TRACE("position " + std::to_string(p));
      // insert reports false for a position already seen, so a position listed in two rows fails
      // here.
      EXPECT_TRUE(seen.insert(p).second);
      EXPECT_EQ(uber_tables::kKind47Map[p], r.ubers[i]);
      EXPECT_EQ(uber_tables::kUberKeys[r.ubers[i]], r.keys[i]);
      EXPECT_EQ(batch_k47_routine(p), r.routine);
      const UberPlan& plan = *permdraw_plan_of(47, p);
      EXPECT_TRUE(plan.live());
      std::set<std::string> run, material, item;
      plan_groups(plan, &run, &material, &item);
      // Compared as sets, so the order of words in the table is free, while a missing group and an
      // extra one both fail.
      EXPECT_EQ(run, words(r.per_run));
      EXPECT_EQ(material, words(r.per_material));
      EXPECT_EQ(item, words(r.per_item));
      EXPECT_EQ(plan.state == kStateFogBlend, r.fog_rule);
    }
  }
  EXPECT_EQ(seen.size(), 47u);
  // The routines shared in this range are exactly the table's six pairs.
  u32 shared = 0;
  for (u32 p = 145; p < 192; ++p) {
    // Counts unordered pairs of positions with equal routines. A routine shared by two positions
    // adds 1, but one shared by three would add 3, so a total of 6 also catches a pair that grew.
    for (u32 q = p + 1; q < 192; ++q) shared += batch_k47_routine(p) == batch_k47_routine(q) ? 1 : 0;
  }
  EXPECT_EQ(shared, 6u);
  // The same sharing seen on the functions themselves; 157 is checked as a neighbour that must not
  // be merged with 155.
  EXPECT_EQ(permdraw_k47_s156, permdraw_k47_s155);
  EXPECT_EQ(permdraw_k47_s171, permdraw_k47_s170);
  EXPECT_NE(permdraw_k47_s157, permdraw_k47_s155);
}

// ---- The fixture: kinds 164 and 160 ----

class PermDrawKinds : public PermDraw {
 protected:
  void SetUp() override {
    // The base goes first: it saves light set 0, which is written below, and its TearDown puts the
    // set back.
    PermDraw::SetUp();
    saved_rim_ = g_rim_light_params;
    saved_lists_ = g_light_lists;
    saved_ramp_ = g_batch_sun_ramp;
    LightSet& ls = light_set();
    // The first and second colours differ in red, green and blue, so a recorded constant shows
    // which of the two was read.
    ls.colours_a[0] = Vec4{0.1f, 0.2f, 0.3f, 1.0f};
    ls.colours_b[0] = Vec4{0.4f, 0.5f, 0.6f, 1.0f};
    ls.colours_a[1] = Vec4{0.7f, 0.6f, 0.5f, 1.0f};
    ls.colours_b[1] = Vec4{0.9f, 0.8f, 0.7f, 0.5f};
    // Eight different-looking slots in two vectors, which the executor sends as two registers in
    // one call.
    g_rim_light_params = RimLightParams{{0.7f, 0.5f, 1.0f, 8.0f}, {1.0f, 0.6f, 0.0f, 0.0f}};
  }
  void TearDown() override {
    g_rim_light_params = saved_rim_;
    // A test may publish lists of its own through this global, so the saved pointers have to come
    // back before the next test.
    g_light_lists = saved_lists_;
    g_batch_sun_ramp = saved_ramp_;
    PermDraw::TearDown();
  }
  // The numbers are picked so that the constants can be worked out by hand in the tests. With an
  // ambient scale of 2 and an offset of 0.05, for instance, a light colour of 0.1 gives 0.25.
  FabricMaterialBlock fabric(const TextureEntry* colour) {
    FabricMaterialBlock b{};
    b.head.colour_map = colour;
    b.specular_power = 1.0f;
    b.reflection_mode = -1;
    b.ambient_offset[0] = 0.05f, b.ambient_offset[1] = 0.1f, b.ambient_offset[2] = 0.15f;
    b.ambient_scale = 2.0f;
    b.sun_scale = 0.5f;
    b.emissive = 0x40302010u;  // bytes 0x10, 0x20, 0x30, 0x40 in memory
    // In memory the bytes are 0x80, 0xFF, 0x00, 0xFF, so the third colour component of the sheen
    // is zero.
    b.sheen = 0xFF00FF80u;
    b.fabric_args[0] = 1.0f, b.fabric_args[1] = 0.25f, b.fabric_args[2] = 4.0f;
    return b;
  }
  // Copies the floats of the i-th call, so the result survives a later run that clears the
  // recording. When there is no such call the result is empty, which makes a comparison fail; code
  // that indexes the result needs the call to exist.
  static std::vector<f32> values(const char* op, u32 reg, size_t i = 0) {
    const auto c = calls_of(op, reg);
    return i < c.size() ? c[i]->values : std::vector<f32>{};
  }
  RimLightParams saved_rim_{};
  LightLists saved_lists_{};
  const TextureEntry* saved_ramp_ = nullptr;
};

std::vector<f32> v4(Vec4 v) { return {v.x, v.y, v.z, v.w}; }

// Two recordings are the same call for call (values and objects too;
// with `any_shaders`, the permutations the shaders come from may differ).
bool same_calls(const std::vector<Call>& a, const std::vector<Call>& b, bool any_shaders = false) {
  // Compares strictly, call by call. Floats are compared with plain equality, so recordings that
  // contain a NaN differ even from their own copy.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Skips the comparison of the permutation but still demands that the same shader op stands at
    // the same place.
    if (any_shaders && a[i].op == b[i].op && (a[i].op == "VS" || a[i].op == "PS")) continue;
    if (a[i].op != b[i].op || a[i].reg != b[i].reg || a[i].count != b[i].count || a[i].values != b[i].values ||
        a[i].what != b[i].what) {
      return false;
    }
  }
  return true;
}

// ---- Positions drawn as another kind's ----

TEST_F(PermDrawKinds, PositionsSharedWithKind47DrawTheSameCalls) {
  const BatchMesh a = mesh(5, true), b = mesh(7, false);
  K47MaterialBlock x = block(&tex_a_), y = block(&tex_b_);
  std::vector<Mat34> bones(64, identity());
  const PaletteEntry pal{bones.data(), 64};
  // Two meshes, two materials, two state words and a fog feature on the middle item, then back to
  // the first. The runs therefore include changes and returns, not just the calls of a first item.
  const std::vector<ItemDesc> items = {{&a, &x, 0x12FF0, 0, 0, 0, 2},
                                       {&b, &y, 0x5678, 0, 0, 0, 3 | 1u << 3, nullptr, identity(), identity(), 0x8000},
                                       {&a, &x, 0x12FF0, 0, 0, 0, 1}};
  // Each triple is the kind, its position, and the kind 47 position it must match.
  const u32 pairs[7][3] = {{50, 1, 3}, {50, 2, 4}, {50, 3, 5}, {50, 4, 6}, {164, 23, 175}, {164, 24, 176}, {164, 25, 191}};
  for (const auto& pr : pairs) {
    SCOPED_TRACE("kind " + std::to_string(pr[0]) + " position " + std::to_string(pr[1]));
    ASSERT_TRUE(run(k47, pr[2], items));
    // A copy, because the next run clears g_calls.
    const std::vector<Call> want = g_calls;
    ASSERT_TRUE(run(pr[0] == 50 ? k50 : k164, pr[1], items));
    // The shader objects are compared as well, so both maps have to lead to the same permutation,
    // not merely to the same sequence of calls.
    EXPECT_TRUE(same_calls(g_calls, want)) << trace();
  }
  // Kind 50 positions 5, 6, 7: one routine, only the shader pair differs
  // (the pair of the position it was called for).
  std::vector<ItemDesc> skinned = items;
  // These positions are run with a bone palette on each item; the 64 matrices in bones must stay
  // alive through the runs below.
  for (ItemDesc& d : skinned) d.palette = &pal;
  ASSERT_TRUE(run(k50, 5, skinned));
  const std::vector<Call> five = g_calls;
  for (u32 p : {6u, 7u}) {
    ASSERT_TRUE(run(k50, p, skinned));
    EXPECT_TRUE(same_calls(g_calls, five, true)) << p;
    // The routine is shared, so it has to take the shaders from the position it was called for.
    // Fixed shaders from position 5 would pass the comparison above and fail here.
    EXPECT_EQ(calls_of("VS", 0)[0]->what, &perms_[k50[p]]);
    EXPECT_EQ(calls_of("PS", 0)[0]->what, &perms_[k50[p]]);
  }
  EXPECT_EQ(batch_k50_routine(6), batch_k50_routine(5));
  // Kind 47's pairs in 145-191: the same calls over their own shaders.
  for (const TableRow& r : routine_table()) {
    // Rows with a single position have nothing to compare with.
    if (r.positions.size() != 2) continue;
    SCOPED_TRACE("routine " + std::to_string(r.routine));
    ASSERT_TRUE(run(k47, r.positions[0], skinned));
    const std::vector<Call> first = g_calls;
    EXPECT_EQ(calls_of("VS", 0)[0]->what, &perms_[r.ubers[0]]);
    ASSERT_TRUE(run(k47, r.positions[1], skinned));
    EXPECT_EQ(calls_of("VS", 0)[0]->what, &perms_[r.ubers[1]]);
    std::vector<Call> second = g_calls;
    // With the shader objects blanked in both copies, the strict comparison covers the rest: the
    // values, registers and objects, and also that the shader calls stand at the same places.
    for (Call& c : second) {
      if (c.op == "VS" || c.op == "PS") c.what = nullptr;
    }
    std::vector<Call> first_bare = first;
    for (Call& c : first_bare) {
      if (c.op == "VS" || c.op == "PS") c.what = nullptr;
    }
    EXPECT_TRUE(same_calls(second, first_bare));
  }
}

// ---- Kind 50, the fog overlay ----

TEST_F(PermDrawKinds, FogOverlayBindsNoTextureAndSetsNoColour) {
  const BatchMesh a = mesh(5, true);
  K47MaterialBlock x = block(&tex_a_);
  LightSet& ls = light_set();
  // Recognisable numbers for the fog item, which must show up in the second v20 call.
  ls.falloff_scale = 0.5f;
  ls.falloff_bias = 0.0f;
  ASSERT_TRUE(run(k50, 0, {{&a, &x, 0x50}, {&a, &x, 0x50, 0, 0, 0, 0, nullptr, identity(), identity(), 0x8000}}));
  EXPECT_EQ(trace(), "D VS PS p23 v20 S I A50 v0 v12 XI v0 v12 v20 XI R50");
  EXPECT_EQ(values("v", 20, 1), (std::vector<f32>{0.5f, 0.0f, 0.0f, 0.0f}));
}

// ---- Kind 164 ----

TEST_F(PermDrawKinds, RimLitRunsReadTheSecondColoursAndSendTheRimRecord) {
  const BatchMesh a = mesh(5, true);
  K47MaterialBlock x = block(&tex_a_);
  LightSet& ls = light_set();
  // Position 0: sun (VS c18), ramp, rim.
  ASSERT_TRUE(run(k164, 0, {{&a, &x, 0x50}}));
  // The item asks for 50 and the run applies 4050: bit 14 is set for these positions, and the
  // closing R call carries the same word.
  EXPECT_EQ(trace(), "D VS PS p15 p14 v18 T5 p11 S I T0 T1 p10 A4050 v0 v12 v4 XI R4050");
  // Index 1 holds the second colours; kinds 47 and 160 read index 0.
  EXPECT_EQ(values("p", 15), v4(ls.colours_a[1]));
  EXPECT_EQ(values("p", 14), v4(ls.colours_b[1]));
  // One call with two registers, so the eight rim values travel together.
  ASSERT_EQ(calls_of("p", 11).size(), 1u);
  EXPECT_EQ(calls_of("p", 11)[0]->count, 2u);
  EXPECT_EQ(values("p", 11), (std::vector<f32>{0.7f, 0.5f, 1.0f, 8.0f, 1.0f, 0.6f, 0.0f, 0.0f}));
  // The first colours change nothing here; kind 47 and kind 160 follow them.
  const std::vector<Call> before = g_calls;
  const u32 sun47 = 27;  // sun and specular with a normal map
  ASSERT_TRUE(run(k47, sun47, {{&a, &x}}));
  const std::vector<f32> k47_before = values("p", 15);
  FabricMaterialBlock f = fabric(&tex_a_);
  ASSERT_TRUE(run(k160, 0, {{&a, &f}}));
  const std::vector<f32> k160_before = values("p", 14);
  // Changes the first colours alone. If kind 164 read any of them, its new recording would differ
  // from the one kept in before.
  ls.colours_a[0] = Vec4{0.9f, 0.9f, 0.9f, 1.0f};
  ls.colours_b[0] = Vec4{0.2f, 0.2f, 0.2f, 1.0f};
  ASSERT_TRUE(run(k164, 0, {{&a, &x, 0x50}}));
  EXPECT_TRUE(same_calls(g_calls, before));
  ASSERT_TRUE(run(k47, sun47, {{&a, &x}}));
  // Guards against a vacuous result above: the same change does reach the kinds that read the
  // first colours.
  EXPECT_NE(values("p", 15), k47_before);
  EXPECT_EQ(values("p", 15), v4(ls.colours_a[0]));
  ASSERT_TRUE(run(k160, 0, {{&a, &f}}));
  EXPECT_NE(values("p", 14), k160_before);
  // Point-light positions turn D into view space (PS c13); 25 sets no sun.
  ASSERT_TRUE(run(k164, 4, {{&a, &x}}));
  // With point lights the sun direction goes to PS c13 in place of VS c18, so the vertex register
  // must stay untouched.
  EXPECT_EQ(calls_of("p", 13).size(), 1u);
  EXPECT_TRUE(calls_of("v", 18).empty());
  K47MaterialBlock w = block(&tex_b_);
  // Two materials in one run, so a constant wrongly tied to the material would be sent twice. The
  // single c11 call below shows that the rim record belongs to the run.
  ASSERT_TRUE(run(k164, 25, {{&a, &x}, {&a, &w}}));
  for (u32 r : {10u, 13u, 14u, 15u}) EXPECT_TRUE(calls_of("p", r).empty()) << "c" << r;
  EXPECT_EQ(calls_of("p", 11).size(), 1u);
  // The rim constants are the same in every run.
  ASSERT_TRUE(run(k164, 9, {{&a, &x}}));
  EXPECT_EQ(values("p", 11), (std::vector<f32>{0.7f, 0.5f, 1.0f, 8.0f, 1.0f, 0.6f, 0.0f, 0.0f}));
}

TEST_F(PermDrawKinds, RimLitStateWords) {
  const BatchMesh a = mesh(5, true);
  K47MaterialBlock x = block(&tex_a_);
  // applied is the expected text of the state calls alone, with a space after each call, including
  // the last.
  struct Case {
    const char* what;
    u32 position;
    std::vector<ItemDesc> items;
    std::string applied;  // the A, M and R calls
  };
  // Drops everything but the state calls, so a case does not depend on the textures and constants
  // around them.
  auto states = [] {
    std::string s;
    for (const Call& c : g_calls) {
      if (c.op == "A" || c.op == "R") s += c.op + hex(c.reg) + " ";
      if (c.op == "M") {
        s += 'M';
        s += hex(c.reg);
        s += '/';
        s += hex(c.count);
        s += ' ';
      }
    }
    return s;
  };
  // Bit 14 is 0x4000. Items with 50 and 4050 both become 4050 once it is set, so the second sends
  // nothing. The next, 4060, differs from 4050 in 0x30 and gives M4060/30. At 23 and 24 the word
  // 1FFF0 comes out as 10010: of its bits, those two are kept and the rest are cleared. R repeats
  // the last word in force.
  const Case cases[] = {
      {"bit 14 clear is applied and restored set", 0, {{&a, &x, 0x50}}, "A4050 R4050 "},
      {"words differing only in bit 14: nothing for the second", 2, {{&a, &x, 0x50}, {&a, &x, 0x4050}},
       "A4050 R4050 "},
      {"a real change after them", 2, {{&a, &x, 0x50}, {&a, &x, 0x4050}, {&a, &x, 0x4060}},
       "A4050 M4060/30 R4060 "},
      {"light-colour map and rim at 25", 25, {{&a, &x, 0x50}}, "A4050 R4050 "},
      {"alpha blending at 23 drawn opaque without alpha test", 23, {{&a, &x, 0x1FFF0}}, "A10010 R10010 "},
      {"and at 24", 24, {{&a, &x, 0x1FFF0}}, "A10010 R10010 "},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(run(k164, k.position, k.items)) << k.what;
    EXPECT_EQ(states(), k.applied) << k.what;
  }
}

// ---- Kind 160 ----

TEST_F(PermDrawKinds, FabricConstantsPerMaterialUnderTheCacheRule) {
  const BatchMesh a = mesh(5, true);
  LightSet& ls = light_set();
  FabricMaterialBlock f = fabric(&tex_a_);
  // No ambient or sun before the first block: the run group is D alone.
  ASSERT_TRUE(run(k160, 0, {{&a, &f, 0x50}}));
  // The groups for c15, c14 and c17 come after T0, since they are built from the material block as
  // well as the light set.
  EXPECT_EQ(trace(), "D VS PS p13 S I T0 p15 p14 p17 A50 v0 v12 v4 XI R50");
  // Light colour times ambient scale plus offset: 0.1 * 2 + 0.05 = 0.25, then 0.5 and 0.75. The
  // fourth component is the scale itself.
  const Vec4 A{0.1f * 2.0f + 0.05f, 0.2f * 2.0f + 0.1f, 0.3f * 2.0f + 0.15f, 2.0f};
  const std::vector<f32> a15 = values("p", 15);
  ASSERT_EQ(a15.size(), 4u);
  for (u32 c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(a15[c], (&A.x)[c]);
  // The first b colour (0.4, 0.5, 0.6, 1) times the sun scale of 0.5, the fourth component
  // included.
  EXPECT_EQ(values("p", 14), (std::vector<f32>{0.2f, 0.25f, 0.3f, 0.5f}));
  // Three registers in one call, so twelve floats: sheen, emissive and the fabric arguments.
  ASSERT_EQ(calls_of("p", 17)[0]->count, 3u);
  const std::vector<f32> h = values("p", 17);
  const f32 k = 1.0f / 255.0f;
  // Bytes are divided by 255. The sheen is also multiplied by the light colour, so its red is 128
  // / 255 * 0.4, about 0.2008, while its fourth component is not. The emissive bytes 16, 32, 48
  // and 64 go out unmultiplied, and the last argument is filled with 0.
  const std::vector<f32> want = {128 * k * ls.colours_b[0].x, 255 * k * ls.colours_b[0].y, 0.0f, 255 * k,
                                 16 * k, 32 * k, 48 * k, 64 * k,
                                 1.0f, 0.25f, 4.0f, 0.0f};
  ASSERT_EQ(h.size(), want.size());
  for (size_t i = 0; i < h.size(); ++i) EXPECT_NEAR(h[i], want[i], 1e-6f) << i;
  // A run whose items have no block sends no colour at all.
  ASSERT_TRUE(run(k160, 0, {{&a, nullptr}}));
  EXPECT_EQ(trace(), "D VS PS p13 S I v0 v12 v4 XI R0");

  // Gives one string per draw, holding the colour map and fabric sends that came before it. An
  // empty string means the draw reused what was already set.
  auto sends = [](const std::vector<ItemDesc>& items) {
    std::vector<std::string> out;
    std::string cur;
    for (const Call& c : g_calls) {
      if (c.op == "T" && c.reg == 0) cur += "T0";
      if (c.op == "p" && (c.reg == 15 || c.reg == 14 || c.reg == 17)) cur += " p" + std::to_string(c.reg);
      if (c.op == "XI" || c.op == "X") out.push_back(cur), cur.clear();
    }
    (void)items;
    return out;
  };
  FabricMaterialBlock near = f, fourth = f, step1 = f, step2 = f, colour = fabric(&tex_b_);
  // 0.0009 is under the tolerance of 1/1024, about 0.00098, in both directions, so neither change
  // may cause a send.
  near.ambient_offset[0] += 0.0009f;
  near.fabric_args[2] -= 0.0009f;
  // The fourth offset and the top byte of the emissive colour take no part in the comparison, so
  // even large changes there send nothing new.
  fourth.ambient_offset[3] = 7.0f;
  fourth.emissive = (f.emissive & 0x00FFFFFFu) | 0xFF000000u;
  // Shows what a block is compared with: the values last sent, not the previous block. step1 is
  // 0.0009 from f and is skipped; step2 is 0.0009 from step1 but 0.0018 from f, so it is sent.
  // Comparing neighbours would let small steps drift without end.
  step1.fabric_args[0] += 0.0009f;
  step2.fabric_args[0] += 0.0018f;
  struct Case {
    const char* what;
    std::vector<ItemDesc> items;
    std::vector<std::string> want;
  };
  // The colour map is bound again whenever the block pointer changes, even if the map is the same
  // one. Only the same block twice in a row sends nothing at all.
  const Case cases[] = {
      {"within 1/1024: only the colour map", {{&a, &f}, {&a, &near}}, {"T0 p15 p14 p17", "T0"}},
      {"fourth components: nothing", {{&a, &f}, {&a, &fourth}}, {"T0 p15 p14 p17", "T0"}},
      {"steps of 0.0009 resend at the second step", {{&a, &f}, {&a, &step1}, {&a, &step2}},
       {"T0 p15 p14 p17", "T0", "T0 p15 p14 p17"}},
      {"another colour map, the same values", {{&a, &f}, {&a, &colour}}, {"T0 p15 p14 p17", "T0"}},
      {"the same block twice: nothing", {{&a, &f}, {&a, &f}}, {"T0 p15 p14 p17", ""}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(run(k160, 4, c.items)) << c.what;
    EXPECT_EQ(sends(c.items), c.want) << c.what;
  }
  // A value that is not a number counts as changed.
  FabricMaterialBlock nan = f;
  // A comparison with NaN is false, so a test of the form difference > tolerance would miss the
  // change back to f. The second item sends nothing because it is the same block, which is decided
  // before values are compared.
  nan.sun_scale = std::nanf("");
  ASSERT_TRUE(run(k160, 0, {{&a, &nan}, {&a, &nan}, {&a, &f}}));
  EXPECT_EQ(sends({}), (std::vector<std::string>{"T0 p15 p14 p17", "", "T0 p15 p14 p17"}));
  // Fog positions 4-7: the fog groups, bit 14 cleared.
  ASSERT_TRUE(run(k160, 4, {{&a, &f, 0x4050}}));
  // Against position 0 the run gains p23 and v20, and 4050 is applied as 50, the opposite of the
  // rim positions, which set bit 14.
  EXPECT_EQ(trace(), "D VS PS p13 p23 v20 S I T0 p15 p14 p17 A50 v0 v12 v4 XI R50");
}

// ---- Kind 47, positions 145-191: the edge cases as runs ----

TEST_F(PermDrawKinds, Kind47EdgeCasesOf145To191) {
  const BatchMesh a = mesh(5, true);
  K47MaterialBlock x = block(&tex_a_), y = block(&tex_a_);
  // The powers are 10, 10 + 1/256 and 10 + 2/256, all exact in a float, so the case that uses them
  // sits right on the tolerance and not merely near it.
  y.specular_power = x.specular_power + 1.0f / 256.0f;
  K47MaterialBlock z = block(&tex_a_);
  z.specular_power = x.specular_power + 2.0f / 256.0f;
  LightSet& ls = light_set();
  // Unlike the values in the fade list below, so the first component of VS c20 tells which source
  // was read.
  ls.falloff_scale = -0.5f, ls.falloff_bias = 2.0f;
  // Static because the global light lists point to it while the cases run. A static keeps its
  // contents, so the next line resets it in case the test is repeated in one process.
  static FadeList s_fades;
  s_fades = FadeList{};
  s_fades.count = 3;
  // Selector 3 must reach this entry: the selector counts from 1 and the array from 0.
  s_fades.entries[2].zero = 0.125f;
  s_fades.entries[2].distance_fade = 0.75f;
  g_light_lists.published_b = &s_fades;
  static FrameLight s_lights[4];
  // Indexed by the number of lights, 1 to 4, hence five rows with row 0 unused.
  static u8 s_tables[5][1 + 32 * 4];
  static FrameLightList s_list;
  s_list = FrameLightList{};
  s_list.count = 4;
  s_list.lights = s_lights;
  // The first coordinate is the light's number counted from 1, so a loaded constant names its
  // light.
  for (u32 j = 0; j < 4; ++j) s_lights[j] = FrameLight{static_cast<f32>(j + 1), 0, 0, 1, 1, 1, 1, 1};
  // Table k starts with a count of 1 and then lists the lights 0 to k - 1. For k = 3 the bytes are
  // 1, 0, 1, 2.
  for (u32 k = 1; k <= 4; ++k) {
    s_tables[k][0] = 1;
    for (u32 i = 0; i < k; ++i) s_tables[k][1 + i] = static_cast<u8>(i);
    s_list.tables[k] = s_tables[k];
  }
  g_light_lists.published_frame = &s_list;
  constexpr u64 kFog = 0x8000;
  // word goes into the item's mode, where the cases below put the fog selector from bit 3 and the
  // number of lights from bit 24.
  auto item = [&](const K47MaterialBlock* b, u32 low, u32 word = 0, u64 features = 0, u8 fa = 0, u8 fb = 0) {
    ItemDesc d{&a, b, low};
    d.mode = word;
    d.features = features;
    d.flags_a = fa, d.flags_b = fb;
    return d;
  };
  // Writes the chosen calls as op, register and count, such as p45/2, in the order they were
  // recorded, so the expected text also fixes the order of loading.
  auto only = [](const char* op, std::initializer_list<u32> regs) {
    std::string s;
    for (const Call& c : g_calls) {
      if (c.op != op) continue;
      for (u32 r : regs) {
        if (c.reg != r) continue;
        if (!s.empty()) s += ' ';
        s += op;
        s += std::to_string(c.reg);
        s += '/';
        s += std::to_string(c.count);
      }
      // For state calls reg is the state word, not a register, so the list of registers is not
      // consulted and the word is written in hex. The changed bits of an M call are left out.
      if (std::string(op) == "A" || std::string(op) == "M") {
        if (!s.empty()) s += ' ';
        s += op;
        s += hex(c.reg);
      }
    }
    return s;
  };
  // The cases look at different parts of the recording, so each brings its own check, which must
  // run before the next run clears g_calls.
  struct Case {
    const char* what;
    u32 position;
    std::vector<ItemDesc> items;
    std::function<void()> check;
  };
  // Position 145 has room for three lights at c45, c47 and c49, two registers apiece. With two
  // lights the third pair is still written, with zeros, so no older light stays in it; with four,
  // the fourth is dropped and c49 begins with 3, the third light. In the overlay case 40060
  // becomes 60: bit 18 is cleared because the second flag byte is 2. In the power case y stays
  // within 1/256 of x, and z is measured against x, the value last sent, so there are two sends.
  const Case cases[] = {
      {"177 clears bit 14", 177, {item(&x, 0x4050)}, [&] { EXPECT_EQ(only("A", {}), "A50"); }},
      {"178 (no bit 26) clears it", 178, {item(&x, 0x4050)}, [&] { EXPECT_EQ(only("A", {}), "A50"); }},
      {"181 (bit 26) keeps it", 181, {item(&x, 0x4050)}, [&] { EXPECT_EQ(only("A", {}), "A4050"); }},
      {"183 and 185 too", 185, {item(&x, 0x4050)}, [&] { EXPECT_EQ(only("A", {}), "A4050"); }},
      {"state pairs: (A, B) equal sends nothing", 146, {item(&x, 0x60), item(&x, 0x60)},
       [&] { EXPECT_EQ(only("A", {}) + "|" + only("M", {}), "A60|"); }},
      {"the overlay flags 0/2 clear the stencil bit", 146, {item(&x, 0x40060, 0, 0, 0, 2)},
       [&] { EXPECT_EQ(only("A", {}), "A60"); }},
      {"fog alpha 1 at 178, 0 at 181", 178, {item(&x, 0)}, [&] { EXPECT_EQ(values("p", 23)[3], 1.0f); }},
      {"fog alpha 0 at 181", 181, {item(&x, 0)}, [&] { EXPECT_EQ(values("p", 23)[3], 0.0f); }},
      {"fog selectors -1, 0, 3", 152,
       {item(&x, 0, 0), item(&x, 0, 0, kFog), item(&x, 0, 3u << 3, kFog)},
       [&] {
         // Without the fog feature the first component is -1. With it, selector 0 reads the light
         // set's falloff, -0.5, and selector 3 reads the third fade entry, 0.125 and 0.75. All
         // three differ, so there are three sends.
         ASSERT_EQ(calls_of("v", 20).size(), 3u);
         EXPECT_EQ(values("v", 20, 0)[0], -1.0f);
         EXPECT_EQ(values("v", 20, 1)[0], -0.5f);
         EXPECT_EQ(values("v", 20, 2)[0], 0.125f);
         EXPECT_EQ(values("v", 20, 2)[1], 0.75f);
       }},
      {"power exactly 1/256 apart: one send, 2/256: two", 146, {item(&x, 0), item(&y, 0), item(&z, 0)},
       [&] { EXPECT_EQ(calls_of("p", 10).size(), 2u); }},
      {"light-colour map with specular (178): its colour and power", 178, {item(&x, 0)},
       [&] { EXPECT_EQ(values("p", 10)[3], x.specular_power); }},
      {"178: a material differing only in its power sends PS c10 again", 178, {item(&x, 0), item(&z, 0)},
       [&] { EXPECT_EQ(calls_of("p", 10).size(), 2u); }},
      {"two lights with n = 3: the third zeroed", 145, {item(&x, 0, 2u << 24)},
       [&] { EXPECT_EQ(only("p", {43, 45, 47, 49}), "p45/2 p47/2 p49/2 p43/1"); }},
      {"four with n = 3: three loaded", 145, {item(&x, 0, 4u << 24)},
       [&] { EXPECT_EQ(only("p", {43, 45, 47, 49}), "p45/2 p47/2 p49/2 p43/1"); EXPECT_EQ(values("p", 49)[0], 3.0f); }},
      {"REFL without c18 at 151", 151, {item(&x, 0)}, [&] { EXPECT_TRUE(calls_of("p", 18).empty()); }},
      {"rim at 191: the record in one call", 191, {item(&x, 0x50)},
       [&] { EXPECT_EQ(only("p", {11}), "p11/2"); EXPECT_EQ(only("A", {}), "A4050"); }},
  };
  // Static so that the lambda below can read it without a capture. The hook has to be in place
  // before the loop, as positions 145 and 151 use a reflection record; the base TearDown puts the
  // former hook back.
  static PermDrawReflection s_record;
  s_record = PermDrawReflection{{0.5f, 0.5f, 0.0f, 0.0f}, 0, 1, {0, 0, 0}};
  g_permdraw_reflection = [](u32, PermDrawReflection* out) {
    *out = s_record;
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(run(k47, c.position, c.items));
    c.check();
  }
}

}  // namespace
