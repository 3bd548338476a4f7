// The scene particle handlers and the background scene's presets: the
// handlers' counts by type, the derived fields of the placements and
// records, the frames and copies fitted to elements, the presets' fields
// and registrations, and a link and draw of one element of each class on
// the stand-in device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/emit_def_fields.h"
#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/fx/fx_kinds.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/fx_scene_handlers.h"
#include "engine/fx/fx_scene_presets.h"
#include "engine/fx/fx_system.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/render.h"
#include "tests/engine/gfx/fixture.h"

namespace {

// The float nearest to pi. Besides bounding the presets' rotation range, it is the light point
// parameter that selects kind 0, where the close value 3.14f selects kind 1, so the two must not
// be swapped.
constexpr f32 kPi = 3.14159265f;

// An element with `n` instances and an axis-scaled matrix.
struct TestElement {
  // Backs e.instances, which points into this vector's buffer. Use the element in place: a copy of
  // the struct would still point at the original's buffer.
  std::vector<u32> instances;
  SceneParticleElement e{};
  // Numbers the instances 0 to n - 1 and writes the three scales on the matrix diagonal, so each
  // axis keeps its world direction and only its length changes.
  TestElement(u32 type, u32 n, const void* params = nullptr, f32 sx = 1.0f, f32 sy = 1.0f, f32 sz = 1.0f) {
    for (u32 i = 0; i < n; ++i) instances.push_back(i);
    e.type = type;
    e.instance_count = n;
    // Taken after the loop, because push_back may move the buffer and leave an earlier pointer
    // dangling.
    e.instances = instances.data();
    e.parameters = params;
    e.matrix = math_mat34_identity();
    e.matrix.r[0].x = sx;
    e.matrix.r[1].y = sy;
    e.matrix.r[2].z = sz;
  }
};

// Builds a private handler table in scratch memory, indexed by type minus kHandlerFirstType. The
// caller must hold a ScratchScope for as long as it uses the table.
ParticleHandler** table_in_scratch() {
  auto** t = static_cast<ParticleHandler**>(mem_scratch_try(&g_arena, sizeof(ParticleHandler*) * kHandlerSlots, 8));
  // The slots are cleared before the fill because the tests read null as "no handler serves this
  // type".
  for (u32 i = 0; i < kHandlerSlots; ++i) t[i] = nullptr;
  fx_scene_handlers_fill(t);
  return t;
}

// The presets compiled, then every handler's handler_init (what
// fx_kinds_init does after the kinds' own start-up).
void handlers_init() {
  // The presets come first because handler_init reads the compiled records: type 145's period
  // base, for one, is derived from its preset's life.
  fx_presets_init();
  ScratchScope scope;
  ParticleHandler** table = table_in_scratch();
  for (u32 i = 0; i < kHandlerSlots; ++i) {
    if (table[i] != nullptr) table[i]->ops->handler_init(table[i]);
  }
}

// The derived state is global and is set up once per suite. A suite whose fixture inherits from
// this one runs the set-up again, so compiling the presets and initialising the handlers must be
// repeatable.
class FxSceneHandlers : public testing::Test {
 protected:
  static void SetUpTestSuite() { handlers_init(); }
};

// Gives the float's bit pattern, so that a comparison tells -0.0 from 0.0 and can match a NaN with
// itself, which == on floats does not do.
u32 bits_of(f32 v) {
  u32 b;
  std::memcpy(&b, &v, 4);
  return b;
}

TEST_F(FxSceneHandlers, TheTableServesTheListedTypesOnly) {
  ScratchScope scope;
  ParticleHandler** t = table_in_scratch();
  // Slots are turned back into type numbers here. Handlers of one class share an ops table, so the
  // number of distinct ops pointers is the number of classes: 42 types are served by 12 of them.
  std::set<u32> served;
  std::set<const ParticleHandlerOps*> classes;
  for (u32 i = 0; i < kHandlerSlots; ++i) {
    if (t[i] == nullptr) continue;
    served.insert(i + kHandlerFirstType);
    classes.insert(t[i]->ops);
  }
  const std::set<u32> want = {93,  94,  102, 104, 105, 106, 107, 108, 109, 110, 112, 113, 114, 118,
                              119, 123, 124, 126, 127, 128, 129, 130, 134, 135, 136, 137, 138, 139,
                              140, 141, 142, 143, 144, 145, 148, 149, 150, 151, 152, 153, 154, 155};
  EXPECT_EQ(served, want);
  EXPECT_EQ(classes.size(), 12u);
  // These are slot indices, not type numbers: t is indexed directly here, while the lookup of type
  // 119 below subtracts kHandlerFirstType.
  for (u32 slot = 103; slot <= 115; ++slot) EXPECT_EQ(t[slot], nullptr) << slot;
  // A generic object carries its placements.
  const auto* g119 = reinterpret_cast<const ParticleHandlerGeneric*>(t[119 - kHandlerFirstType]);
  EXPECT_EQ(g119->placement_count, 3u);
  EXPECT_EQ(g119->placements[2].def, &fxdef_el119_c);
}

// Each type's counts into the five tallies, for an element of 3 instances.
TEST_F(FxSceneHandlers, CountsFollowTheTypeTable) {
  // The first member picks the kind and the second is the colour index. These two differ in both,
  // and the rows below show the angle deciding: pi counts in kind 0 and 3.14 in kind 1.
  const SceneLightPointParams at_pi{kPi, 0, {}};
  const SceneLightPointParams at_314{3.14f, 1, {}};
  const SceneColouredLightParams cone{{1, 2, 3, 4}, 0.5f};
  struct Row {
    u32 type;
    const void* params;
    // {items, instances, bytes} per kind 0..4.
    u32 want[5][3];
  };
  // Instances are items times the element's 3, and bytes are 64 per item in kind 3 and 80 for the
  // single item of the other kinds. The two placements of 93 thus give {2, 6, 128} and the three
  // of 119 give {3, 9, 192}. Type 126 has one placement but counts two items, one for each of its
  // mirrored frames, and 138 counts in two kinds at once.
  const Row rows[] = {
      {93, nullptr, {{}, {}, {}, {2, 6, 128}, {}}},
      {94, &at_pi, {{1, 3, 80}, {}, {}, {}, {}}},
      {94, &at_314, {{}, {1, 3, 80}, {}, {}, {}}},
      {110, nullptr, {{}, {}, {1, 3, 80}, {}, {}}},
      {112, nullptr, {{}, {}, {}, {}, {1, 3, 80}}},
      {113, &cone, {{}, {1, 3, 80}, {}, {}, {}}},
      {119, nullptr, {{}, {}, {}, {3, 9, 192}, {}}},
      {126, nullptr, {{}, {}, {}, {2, 6, 128}, {}}},
      {138, nullptr, {{}, {1, 3, 80}, {}, {1, 3, 64}, {}}},
      {139, nullptr, {{}, {}, {}, {2, 6, 128}, {}}},
      {150, nullptr, {{}, {}, {}, {1, 3, 64}, {}}},
  };
  ScratchScope scope;
  ParticleHandler** t = table_in_scratch();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    TestElement el(r.type, 3, r.params);
    // Zeroed for each row, so a kind whose row entry is {} is also checked to have stayed at 0.
    KindTally tallies[kParticleKinds] = {};
    ParticleHandler* h = t[r.type - kHandlerFirstType];
    ASSERT_NE(h, nullptr);
    h->ops->handler_count(h, tallies, &el.e);
    for (u32 k = 0; k < kParticleKinds; ++k) {
      EXPECT_EQ(tallies[k].items, r.want[k][0]) << "kind " << k;
      EXPECT_EQ(tallies[k].instances, r.want[k][1]) << "kind " << k;
      EXPECT_EQ(tallies[k].bytes, r.want[k][2]) << "kind " << k;
    }
  }
  // A colour index past the pair counts nothing and is skipped, counted.
  const SceneLightPointParams past{1.0f, 2, {}};
  // Colour indices 0 and 1 are valid, so 2 is the first one past the end of the colour pair.
  TestElement bad(94, 1, &past);
  KindTally tallies[kParticleKinds] = {};
  ParticleHandler* h = t[94 - kHandlerFirstType];
  h->ops->handler_count(h, tallies, &bad.e);
  for (const KindTally& k : tallies) EXPECT_EQ(k.items, 0u);
  // The test compares with the value before the call because this suite does not reset the
  // counters, and an earlier test may have raised them.
  const u64 skipped = g_fx_scene_handler_counts.skipped_colour;
  const u32 colours[2] = {0xFFFFFFFFu, 0xFF0000FFu};
  h->ops->handler_instantiate(h, tallies, colours, &bad.e);
  EXPECT_EQ(g_fx_scene_handler_counts.skipped_colour, skipped + 1);
}

TEST_F(FxSceneHandlers, InitDerivesFadeTimingAndTheRecordsStateWords) {
  u32 n = 0;
  // The call returns the type's placements and writes their number through the pointer. The fade
  // line is slope = -1 / (far - near) and offset = far / (far - near), so distance * slope +
  // offset is 4 - 3 = 1 at 150 and 4 - 4 = 0 at 200.
  const EffectPlacement* p93 = fx_scene_placements(93, &n);
  ASSERT_EQ(n, 2u);
  // 150-200: -1/50 and 200/50.
  EXPECT_FLOAT_EQ(p93[0].params.fade_slope, -0.02f);
  EXPECT_FLOAT_EQ(p93[0].params.fade_offset, 4.0f);
  EXPECT_EQ(p93[0].params.timed_on, 0u);
  // Equal distances: the 2^-10 floor.
  PlacementParams flat{};
  // With near equal to far the divisor would be 0. The floor of 2^-10 takes its place, giving -1 *
  // 1024 for the slope and 10 * 1024 for the offset. The placement is untimed, so it can be
  // derived without a record.
  flat.fade_near = flat.fade_far = 10.0f;
  fx_placement_derive(&flat, nullptr);
  EXPECT_FLOAT_EQ(flat.fade_slope, -1024.0f);
  EXPECT_FLOAT_EQ(flat.fade_offset, 10240.0f);
  // Type 145: timed, its period base from the preset's compiled life.
  const EffectPlacement* p145 = fx_scene_placements(145, &n);
  ASSERT_EQ(n, 2u);
  // The expected period is built from the record's longest life, so it follows the preset if its
  // life changes. The base is the larger of 3 and the two delays plus that life: a life of 0.75
  // gives 0.95 for the first placement, and the 3 wins.
  const f32 life_a = emit_def_max_life(&fxdef_el145_a);
  const f32 life_b = emit_def_max_life(&fxdef_el145_b);
  ASSERT_GT(life_a, 0.0f);
  EXPECT_EQ(p145[0].params.timed_on, 1u);
  EXPECT_FLOAT_EQ(p145[0].params.period_base, std::max(3.0f, 0.1f + 0.1f + life_a));
  EXPECT_FLOAT_EQ(p145[1].params.period_base, std::max(3.0f, 0.35f + 0.5f + life_b));
  // Spans are stored times 2^-32, so multiplying one by a 32-bit integer gives a value between 0
  // and the span: up to 5 here and up to 0.15 for the delay below.
  EXPECT_FLOAT_EQ(p145[0].params.period_span, 5.0f * 0x1p-32f);
  EXPECT_FLOAT_EQ(p145[1].params.delay_span, 0.15f * 0x1p-32f);
  // Timed but both delays at 2^-16 or below: not timed.
  PlacementParams quiet = p145[0].params;
  quiet.delay_min = 0.0f;
  quiet.delay_max = 0x1p-16f;
  quiet.timed_on = 1;
  fx_placement_derive(&quiet, &fxdef_el145_a);
  EXPECT_EQ(quiet.timed_on, 0u);
  // Every other placement is untimed.
  for (u32 type = 93; type <= 155; ++type) {
    const EffectPlacement* p = fx_scene_placements(type, &n);
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(p[i].params.timed_on, type == 145 ? 1u : 0u) << type;
  }
  // Flag bit 1 moves the permutation from 55 to 56, nothing else.
  EXPECT_EQ((g_fx_light_point_params[0].hi_active >> 18) & 255u, 55u);
  EXPECT_EQ((g_fx_light_point_params[1].hi_active >> 18) & 255u, 56u);
  EXPECT_EQ(g_fx_light_point_params[1].hi_active & ~(255u << 18), g_fx_light_point_params[1].hi & ~(255u << 18));
  EXPECT_EQ(g_fx_light_point_params[0].hi_active, g_fx_light_point_params[0].hi);
  // A made-up record with bits set on both sides of the field: bit 26 just above it and the low
  // eleven bits below. A mask or shift that is too wide would disturb one of them when 55 becomes
  // 56.
  SpriteParams flagged{};
  flagged.hi = 1u << 26 | 55u << 18 | 0x7FF;
  flagged.flags = kSpriteUsePerm56;
  fx_sprite_params_derive(&flagged);
  EXPECT_EQ(flagged.hi_active, 1u << 26 | 56u << 18 | 0x7FF);
  // The flicker range must not be empty or reversed. The permutation lies in the hi word, so the
  // lo word has to pass through the derivation unchanged.
  for (const SpriteParams* s : {&g_fx_light_point_params[0], &g_fx_light_point_params[1], &g_fx_flicker_params,
                                &g_fx_coloured_light_params, &g_fx_cone_light_params}) {
    EXPECT_GT(s->flicker_high, s->flicker_low);
    EXPECT_EQ(s->lo_active, s->lo);
  }
  // The ring's pixel constants.
  const RingParams& r = g_fx_ring_flare_params;
  // Three groups of four constants, in the order the derivation must write them. The integers are
  // converted by value, not reinterpreted, and the tint is spread over the weights 0.3086, 0.6094
  // and 0.082, which add up to 1.
  const f32 want[12] = {r.w3, r.w4, static_cast<f32>(r.i1), static_cast<f32>(r.i2), r.w2, -r.w2, 0, 0,
                        r.tint * 0.3086f, r.tint * 0.6094f, r.tint * 0.082f, 0};
  // Compared as bits, so the unused entries must be +0 and each product must round just as the
  // expression above does.
  for (u32 i = 0; i < 12; ++i) EXPECT_EQ(bits_of(r.ps[i]), bits_of(want[i])) << i;
  EXPECT_EQ((r.hi_active >> 18) & 255u, 27u);
}

// ---- Fitted definitions ----------------------------------------------------------------------------

Vec4 column(const Mat34& m, u32 c) { return math_mat34_column(m, c); }
// Compares x, y and z within 1e-5 and leaves w out, which is why callers can write 0 there even
// for a translation column.
void expect_vec(Vec4 got, Vec4 want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}
// Reads float i of the third box straight from the record. A box is six floats, so two of them
// take 2 * 6 * 4 = 48 bytes. Floats 0 to 2 are one corner and 3 to 5 the other, so 0 and 3 are the
// two ends along x.
f32 box2(const EmitterDef* d, u32 i) { return emit_def_f32(d, offsetof(EmitterFields, boxes) + 48 + 4 * i); }

// An element whose axes are x -> world y, y -> world z, z -> world x, the x
// and z axes `sx` and `sz` long, at (5, 6, 7).
SceneParticleElement turned(u32 type, f32 sx, f32 sz, const u32* instance) {
  SceneParticleElement e{};
  e.type = type;
  e.instance_count = 1;
  e.instances = instance;
  e.matrix.r[0] = Vec4{0.0f, 0.0f, sz, 5.0f};
  e.matrix.r[1] = Vec4{sx, 0.0f, 0.0f, 6.0f};
  e.matrix.r[2] = Vec4{0.0f, 1.0f, 0.0f, 7.0f};
  return e;
}

TEST_F(FxSceneHandlers, AnOrthonormalElementGivesItsZMinusYAndXAsTheFrame) {
  // The three columns come from the element's own axes: z is world x, minus y is world -z and x is
  // world y. They form a right-handed frame, c0 x c1 = c2. The position comes back apart in t, so
  // that a placement's offset can be turned by the frame before the position is added.
  const u32 one = 0;
  Mat34 f;
  f32 rho = 0.0f;
  Vec4 t{};
  ASSERT_TRUE(fx_derived_frame(turned(150, 1.0f, 1.0f, &one).matrix, &f, &rho, &t));
  expect_vec(column(f, 0), Vec4{1, 0, 0, 0}, "c0 = z");
  expect_vec(column(f, 1), Vec4{0, 0, -1, 0}, "c1 = -y");
  expect_vec(column(f, 2), Vec4{0, 1, 0, 0}, "c2 = x");
  expect_vec(column(f, 3), Vec4{0, 0, 0, 0}, "no translation of its own");
  EXPECT_EQ(rho, 1.0f);
  expect_vec(t, Vec4{5, 6, 7, 0}, "T");
  // Scaled by s_x; the ratio from the z axis.
  ASSERT_TRUE(fx_derived_frame(turned(150, 2.0f, 6.0f, &one).matrix, &f, &rho, &t));
  expect_vec(column(f, 0), Vec4{2, 0, 0, 0}, "c0 x s_x");
  expect_vec(column(f, 2), Vec4{0, 2, 0, 0}, "c2 x s_x");
  EXPECT_FLOAT_EQ(rho, 3.0f);
  // A z axis along x: the frame from the y axis instead.
  SceneParticleElement along{};
  // The z column becomes (0.5, 0, 0), parallel to x, so it has no part at right angles to x from
  // which to build c0. The y axis steps in: y x u = (0, 1, 0) x (1, 0, 0) = (0, 0, -1).
  along.matrix = math_mat34_identity();
  along.matrix.r[0].z = 0.5f;
  along.matrix.r[2].z = 0.0f;
  ASSERT_TRUE(fx_derived_frame(along.matrix, &f, &rho, &t));
  expect_vec(column(f, 0), Vec4{0, 0, -1, 0}, "c0 = y x u");
  expect_vec(column(f, 1), Vec4{0, 1, 0, 0}, "c1 = u x c0");
  // Refused shapes: no x axis, a vanishing one, a NaN.
  for (f32 sx : {0.0f, 0x1p-17f, NAN}) EXPECT_FALSE(fx_derived_frame(turned(150, sx, 1.0f, &one).matrix, &f, &rho, &t)) << sx;
}

// Links elements through the installed handlers and looks at the resulting kind 3 items. The
// counters start at 0 for each test, so the tests can compare them with absolute numbers.
class FxSceneFitted : public FxSceneHandlers {
 protected:
  void SetUp() override {
    // The mark is taken before the install, so TearDown gives back whatever the install and the
    // links took from the arena, the fitted copies included.
    mark_ = mem_up_mark(&g_arena);
    fx_scene_handlers_install();
    g_fx_scene_handler_counts = FxSceneHandlerCounts{};
  }
  void TearDown() override { mem_up_restore(&g_arena, mark_); }
  // The kind-3 items of a link of `elements` (kind 3 only: no device).
  std::vector<KindEffectItem> effects(const std::vector<SceneParticleElement>& elements) {
    ParticleRunSet set{};
    fx_kinds_link(static_cast<u32>(elements.size()), &set, nullptr, elements.data(), 3);
    std::vector<KindEffectItem> out;
    for (u32 r = 0; r < set.run_count; ++r) {
      // Runs of other kinds hold items of another layout, so they must be passed over before the
      // cast. An element list that makes no effect gives an empty vector.
      if (set.runs[r].kind != kKindEffect) continue;
      const auto* items = static_cast<const KindEffectItem*>(set.runs[r].items);
      out.assign(items, items + set.runs[r].count);
    }
    return out;
  }
  u8* mark_ = nullptr;
};

TEST_F(FxSceneFitted, CopiesSpanTheElementsZExtentAndScaleTheirRate) {
  // Taken before the link, so the comparison at the end can show that fitting wrote to the copies
  // and left the shared templates alone.
  const EmitterDef library_150 = fxdef_el150_a;
  const EmitterDef library_139a = fxdef_el139_a;
  const u32 one = 0;
  // 150: equal axes; 139: z twice x, two placements at (0, 1, 0).
  const auto items = effects({turned(150, 2.0f, 2.0f, &one), turned(139, 1.0f, 2.0f, &one)});
  ASSERT_EQ(items.size(), 3u);
  const EmitterDef* c150 = items[0].def;
  EXPECT_NE(c150, &fxdef_el150_a) << "a copy, not the template";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c150) % 16, 0u);
  // Both axes are 2 long, so the ratio is 1: the box keeps its ends at -1 and 1 and the rate stays
  // the template's. The length of 2 comes from the matrix, whose c0 is (2, 0, 0).
  EXPECT_EQ(box2(c150, 0), -1.0f);
  EXPECT_EQ(box2(c150, 3), 1.0f);
  EXPECT_EQ(box2(c150, 1) + box2(c150, 2) + box2(c150, 4) + box2(c150, 5), 0.0f);
  EXPECT_EQ(emit_def_f32(c150, kEmitRate), emit_def_f32(&fxdef_el150_a, kEmitRate));
  EXPECT_NE(emit_def_u32(c150, offsetof(EmitterFields, perm_full)) & 0xFF, 0xFFu);
  expect_vec(column(items[0].matrix, 0), Vec4{2, 0, 0, 0}, "150 c0");
  expect_vec(column(items[0].matrix, 3), Vec4{5, 6, 7, 0}, "150 at T");
  // Items follow the order of the placements, so item k belongs to placement k - 1. With s_x = 1
  // and s_z = 2 the ratio is 2: the box reaches from -2 to 2 and the rate doubles with it, which
  // keeps the number of particles per unit of length.
  for (u32 k = 1; k < 3; ++k) {
    const EmitterDef* c = items[k].def;
    const EmitterDef& tpl = k == 1 ? fxdef_el139_a : fxdef_el139_b;
    EXPECT_EQ(box2(c, 0), -2.0f) << k;
    EXPECT_EQ(box2(c, 3), 2.0f) << k;
    EXPECT_EQ(emit_def_f32(c, kEmitRate), 2.0f * emit_def_f32(&tpl, kEmitRate)) << k;
    // The offset (0, 1, 0) turned by the frame: c1 = -y (world -z) x s_x.
    expect_vec(column(items[k].matrix, 3), Vec4{5, 6, 6, 0}, "139 offset");
    u32 n = 0;
    // Only the record is copied for the fit. The parameters are the placement's own, shared by
    // pointer, so a change to them would reach every item linked from it.
    EXPECT_EQ(items[k].params, &fx_scene_placements(139, &n)[k - 1].params);
  }
  // The templates stay as compiled; their own box 2 is drawn by no item.
  EXPECT_EQ(std::memcmp(&library_150, &fxdef_el150_a, sizeof(EmitterDef)), 0);
  EXPECT_EQ(std::memcmp(&library_139a, &fxdef_el139_a, sizeof(EmitterDef)), 0);
  for (const KindEffectItem& i : items) {
    EXPECT_NE(i.def, &fxdef_el139_a);
    EXPECT_NE(i.def, &fxdef_el139_b);
  }
  // One for each copy made: one for 150 and two for 139.
  EXPECT_EQ(g_fx_scene_handler_counts.derived, 3u);
}

TEST_F(FxSceneFitted, TheMirroredPairReversesTheElementsXDirection) {
  const u32 one = 0;
  const EmitterDef library = fxdef_el126_a;
  // 126: one placement at (0, 1, 1); 141, 144 and 153 at (0, 0, 1).
  for (u32 type : {126u, 141u, 144u, 153u}) {
    SCOPED_TRACE(type);
    const auto items = effects({turned(type, 1.0f, 1.0f, &one)});
    ASSERT_EQ(items.size(), 2u);
    u32 n = 0;
    // Both items share this placement's parameters, yet each has a record of its own, so neither
    // may assume that equal parameters mean an equal def.
    const EffectPlacement& p = fx_scene_placements(type, &n)[0];
    EXPECT_EQ(items[0].params, &p.params);
    EXPECT_EQ(items[1].params, &p.params);
    EXPECT_NE(items[0].def, items[1].def) << "a copy per frame";
    expect_vec(column(items[0].matrix, 2), Vec4{0, 1, 0, 0}, "first along x");
    // Only c2 changes sign while c0 and c1 stay, so the second frame is a mirror image of the
    // first and not a rotation of it: its c0 x c1 is the opposite of its c2.
    expect_vec(column(items[1].matrix, 2), Vec4{0, -1, 0, 0}, "second reversed");
    expect_vec(column(items[1].matrix, 0), column(items[0].matrix, 0), "same c0");
    expect_vec(column(items[1].matrix, 1), column(items[0].matrix, 1), "same c1");
    // The offset's component along the x direction reversed: (0, 0, -z)
    // plus y, turned (c1 = world -z, c2 = world y).
    const Vec4 t0{5.0f, 6.0f + p.offset[2], 7.0f - p.offset[1], 0.0f};
    const Vec4 t1{5.0f, 6.0f - p.offset[2], 7.0f - p.offset[1], 0.0f};
    expect_vec(column(items[0].matrix, 3), t0, "first offset");
    expect_vec(column(items[1].matrix, 3), t1, "second offset");
  }
  EXPECT_EQ(std::memcmp(&library, &fxdef_el126_a, sizeof(EmitterDef)), 0);
}

TEST_F(FxSceneFitted, ShapesAndArenasThatRefuseSkipThePlacementCounted) {
  const u32 one = 0;
  // An element without an x axis: no item, both frames counted.
  auto items = effects({turned(126, 0.0f, 1.0f, &one), turned(150, 1.0f, 1.0f, &one)});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(g_fx_scene_handler_counts.skipped_shape, 2u);
  // A level arena that runs out part of the way through the copies: the
  // link keeps the copies it made, the rest are skipped and counted.
  const std::vector<SceneParticleElement> many(6, turned(150, 1.0f, 1.0f, &one));
  bool found = false;
  // The exact size at which the copies run out depends on what the link itself takes, so it is
  // searched for: the free space grows by 256 bytes a step until some copies, but not all six,
  // fit.
  for (size_t keep = 2048; keep < 16384 && !found; keep += 256) {
    g_fx_scene_handler_counts = FxSceneHandlerCounts{};
    const u64 refused = g_fx_kind_counts.refused;
    // Takes everything except keep bytes, so the link that follows has just that much to work
    // with. Its address also serves as the mark to return to.
    void* filler = mem_up_try(&g_arena, mem_arena_free_bytes(&g_arena) - keep, 16);
    ASSERT_NE(filler, nullptr);
    items = effects(many);
    // The wanted case is narrow: the link as a whole was not refused, at least one copy was made
    // and at least one was not. Sizes that give none or all six prove nothing here and are passed
    // over.
    found = g_fx_kind_counts.refused == refused && !items.empty() && items.size() < 6;
    if (found) {
      // Each of the six elements has to end up either as an item or as an arena skip, and derived
      // counts only the copies that were really made.
      EXPECT_EQ(g_fx_scene_handler_counts.skipped_arena + items.size(), 6u);
      EXPECT_EQ(g_fx_scene_handler_counts.derived, items.size());
    }
    // Frees the filler and all that was allocated after it. The defs in items dangle from here on,
    // so only their number may be used, until the next step replaces them.
    mem_up_restore(&g_arena, static_cast<u8*>(filler));
  }
  EXPECT_TRUE(found) << "some arena size refuses a copy part of the way";
}

// ---- The presets --------------------------------------------------------------------------------------

struct ExpectedPreset {
  const EmitterDef* def;
  u32 render_state;
  u32 slot;
  const char* further;
};
// The further fields each preset sets (besides render state, texture,
// rate, life, size, colour keys and, where not zero, style, speed and
// rotation).
const ExpectedPreset kExpected[] = {
    {&fxdef_el93_a, 0x24114, 212, "emit_phase time_scale cone acceleration drag"},
    {&fxdef_el93_b, 0x24114, 217, "time_scale cone acceleration drag"},
    {&fxdef_el102_a, 0x24114, 252, "emit_phase acceleration drag"},
    {&fxdef_el102_b, 0x20984, 240, "cone acceleration drag"},
    {&fxdef_el104_a, 0x24114, 257, "emit_phase time_scale stretch radius cone colour_angle acceleration"},
    {&fxdef_el104_b, 0x20984, 247, "packet_blocks time_scale radius cone acceleration dir_scale drag"},
    {&fxdef_el105_a, 0x20984, 247, "packet_blocks spin radius cone acceleration drag"},
    {&fxdef_el106_a, 0x20984, 247, "packet_blocks spin radius cone drag"},
    {&fxdef_el107_a, 0x20984, 247, "packet_blocks radius cone dir_scale velocity_madd drag"},
    {&fxdef_el108_a, 0x20984, 247, "packet_blocks radius cone dir_scale velocity_madd drag"},
    {&fxdef_el109_a, 0x20984, 247, "packet_blocks time_scale radius cone dir_scale velocity_madd drag"},
    {&fxdef_el114_a, 0x24114, 248, "emit_phase time_scale radius cone colour_angle"},
    {&fxdef_el114_b, 0x20914, 254, "packet_blocks osc_period osc_min stretch radius cone colour_angle dir_scale velocity_madd"},
    {&fxdef_el118_a, 0x20914, 247, "emit_phase time_scale radius cone acceleration drag"},
    {&fxdef_el118_b, 0x24914, 240, "cone acceleration drag"},
    {&fxdef_el119_a, 0x20984, 281, "emit_phase radius cone dir_scale velocity_madd"},
    {&fxdef_el119_b, 0x24114, 249, "radius cone dir_scale velocity_madd drag"},
    {&fxdef_el119_c, 0x24114, 248, "stretch radius cone dir_scale velocity_madd"},
    {&fxdef_el123_a, 0x24114, 257, "emit_phase time_scale stretch radius cone colour_angle acceleration drag"},
    {&fxdef_el123_b, 0x24114, 248, "time_scale radius cone colour_angle acceleration drag"},
    {&fxdef_el124_a, 0x24114, 257, "emit_phase stretch radius cone colour_angle acceleration dir_scale velocity_madd"},
    {&fxdef_el124_b, 0x20914, 271, "packet_blocks time_scale osc_absolute_mask osc_period osc_min osc_max spin radius cone colour_osc colour_angle acceleration drag"},
    {&fxdef_el126_a, 0x24114, 212, "box2 emit_phase time_scale"},
    {&fxdef_el127_a, 0x24914, 257, "emit_phase time_scale stretch cone colour_angle"},
    {&fxdef_el127_b, 0x20984, 240, "time_scale cone acceleration drag"},
    {&fxdef_el128_a, 0x24114, 275, "emit_phase time_scale radius cone azimuth colour_angle"},
    {&fxdef_el129_a, 0x20984, 281, "box0 box1 emit_phase cone drag"},
    {&fxdef_el129_b, 0x20984, 250, "box0 box1 packet_blocks tile_columns tile_rows time_scale radius cone drag"},
    {&fxdef_el130_a, 0x20914, 254, "packet_blocks time_scale osc_period osc_min stretch radius cone colour_angle dir_scale velocity_madd"},
    {&fxdef_el134_a, 0x24514, 256, "emit_phase time_scale stretch cone acceleration"},
    {&fxdef_el134_b, 0x20114, 257, "time_scale stretch cone colour_angle acceleration"},
    {&fxdef_el135_a, 0x24914, 212, "emit_phase time_scale cone colour_angle"},
    {&fxdef_el135_b, 0x20114, 257, "time_scale stretch cone colour_angle"},
    {&fxdef_el136_a, 0x20914, 254, "box0 packet_blocks osc_period osc_min stretch radius cone colour_angle dir_scale velocity_madd"},
    {&fxdef_el137_a, 0x24114, 276, "emit_phase time_scale radius cone acceleration dir_scale drag"},
    {&fxdef_el137_b, 0x20984, 240, "time_scale radius cone acceleration drag"},
    {&fxdef_el138_a, 0x24114, 252, "emit_phase acceleration drag"},
    {&fxdef_el139_a, 0x24114, 255, "box2 emit_phase time_scale stretch cone azimuth drag"},
    {&fxdef_el139_b, 0x24114, 226, "box0 box2 spin colour_angle"},
    {&fxdef_el140_a, 0x20984, 250, "packet_blocks tile_columns tile_rows time_scale radius cone drag"},
    {&fxdef_el141_a, 0x24114, 218, "box2 emit_phase time_scale"},
    {&fxdef_el142_a, 0x20984, 281, "box0 box1 emit_phase cone drag"},
    {&fxdef_el142_b, 0x20984, 250, "box0 box1 packet_blocks tile_columns tile_rows time_scale radius cone drag"},
    {&fxdef_el143_a, 0x24914, 260, "box0 emit_phase time_scale radius cone"},
    {&fxdef_el143_b, 0x24114, 254, "packet_blocks time_scale osc_period osc_min stretch radius cone colour_angle acceleration"},
    {&fxdef_el144_a, 0x20914, 257, "box2 emit_phase stretch cone colour_angle acceleration dir_scale"},
    {&fxdef_el145_a, 0x24114, 227, "emit_phase fade_fraction stretch radius cone velocity_madd"},
    {&fxdef_el145_b, 0x24114, 248, "fade_fraction time_scale cone azimuth acceleration"},
    {&fxdef_el148_a, 0x24114, 275, "emit_phase time_scale radius cone azimuth colour_angle"},
    {&fxdef_el149_a, 0x24114, 274, "time_scale acceleration drag"},
    {&fxdef_el149_b, 0x20984, 240, "time_scale cone acceleration drag"},
    {&fxdef_el150_a, 0x24114, 226, "box0 box2 time_scale spin colour_angle"},
    {&fxdef_el151_a, 0x24114, 216, "emit_phase time_scale cone colour_angle acceleration drag"},
    {&fxdef_el151_b, 0x20984, 264, "time_scale radius cone acceleration drag"},
    {&fxdef_el152_a, 0x24114, 256, "emit_phase time_scale stretch cone acceleration"},
    {&fxdef_el152_b, 0x20114, 257, "time_scale stretch cone colour_angle acceleration"},
    {&fxdef_el153_a, 0x24114, 254, "box2 emit_phase time_scale stretch cone azimuth colour_angle"},
    {&fxdef_el154_a, 0x20984, 281, "box0 box1 emit_phase cone drag"},
    {&fxdef_el154_b, 0x20984, 250, "box0 box1 packet_blocks tile_columns tile_rows time_scale radius cone drag"},
    {&fxdef_el155_a, 0x24114, 254, "emit_phase time_scale stretch cone azimuth colour_angle acceleration dir_scale"},
    {&fxdef_el155_b, 0x20984, 240, "stretch cone azimuth acceleration dir_scale"},
};

using testfx::changed_fields;
using testfx::defaults_record;
using testfx::words;

class FxScenePresets : public testing::Test {
 protected:
  static void SetUpTestSuite() { fx_presets_init(); }
};

TEST_F(FxScenePresets, EachPresetSetsExactlyItsFields) {
  // Both sizes are asserted before the loop, because a shorter table would be read past its end.
  ASSERT_EQ(std::size(kExpected), kFxScenePresets);
  ASSERT_EQ(g_scene_presets.count, kFxScenePresets);
  for (u32 i = 0; i < kFxScenePresets; ++i) {
    const ExpectedPreset& e = kExpected[i];
    SCOPED_TRACE(g_scene_presets.rows[i].name);
    EXPECT_EQ(g_scene_presets.rows[i].def, e.def) << "the table in list order";
    const EmitterFields f = emit_def_load(e.def);
    // The check runs both ways: each changed field must be allowed, and each field named in the
    // row must have changed. These six may change in any preset; speed, style and rotation are
    // added when the record holds a value other than zero.
    std::set<std::string> allowed = {"render_state", "texture_word", "emit_rate", "life", "size", "colour_keys"};
    if (f.speed[0] != 0.0f || f.speed[1] != 0.0f) allowed.insert("speed");
    if (f.style_flags != 0) allowed.insert("style_flags");
    if (f.rotation[0] != 0.0f || f.rotation[1] != 0.0f) {
      allowed.insert("rotation");
      // Rotation is all or nothing: a preset that sets it must cover the full turn from -pi to pi.
      EXPECT_EQ(f.rotation[0], -kPi);
      EXPECT_EQ(f.rotation[1], kPi);
    }
    const std::set<std::string> further = words(e.further);
    allowed.insert(further.begin(), further.end());
    const std::set<std::string> changed = changed_fields(*e.def);
    for (const std::string& c : changed) EXPECT_TRUE(allowed.count(c)) << "sets " << c;
    for (const std::string& n : further) EXPECT_TRUE(changed.count(n)) << "leaves " << n << " at its default";
    for (const char* n : {"render_state", "texture_word", "emit_rate", "life", "size", "colour_keys"})
      EXPECT_TRUE(changed.count(n)) << n;
    EXPECT_EQ(f.render_state, e.render_state);
    // The slot is the low part of the word: 212 is 0xd4, so fxdef_el93_a must hold 0x140000d4, the
    // value its field-by-field list below gives too.
    EXPECT_EQ(f.texture_word, 0x14000000u | e.slot);
    EXPECT_EQ(f.packet_type, 0);
    EXPECT_EQ(f.emission_mode, 0);
    EXPECT_EQ(f.osc_mode, 1);
    EXPECT_EQ(f.particle_count, 131072u);
    // The expected value follows from the row: 4 when it names packet_blocks and 0 when it does
    // not. The oscillation period below works the same way, with 2 and 0.
    EXPECT_EQ(f.packet_blocks, further.count("packet_blocks") != 0 ? 4 : 0);
    EXPECT_EQ(f.osc_period, further.count("osc_period") != 0 ? 2.0f : 0.0f);
    if (further.count("tile_columns") != 0) {
      EXPECT_TRUE(f.tile_columns == 2 && f.tile_rows == 2);
    }
    // Both permutation words must name a real permutation. A preset whose combination of features
    // has none would fail here and not first when drawn.
    EXPECT_NE(f.perm_full, kEmitNoPermutation);
    EXPECT_NE(f.perm_base, kEmitNoPermutation);
  }
}

// The four given in full, field by field.
template <size_t N>
void put(f32 (&out)[N], std::initializer_list<f32> values) {
  size_t i = 0;
  for (f32 v : values) out[i++] = v;
}
// The same for one box: six values, first the three of one corner and then the three of the other.
void put_box(EmitterFields& f, u32 box, std::initializer_list<f32> values) {
  u32 i = 0;
  for (f32 v : values) f.boxes[box][i++] = v;
}
// The four fill functions write over a record that already holds the defaults. A field they leave
// out is therefore expected to be at its default, as colour key 2 is here.
void fill_el93_a(EmitterFields& f) {
  f.render_state = 0x24114;
  f.texture_word = 0x140000d4;
  f.emit_rate = 200;
  // Not redundant: the default is another value, which is why the expected table lists emit_phase
  // among the fields this preset changes.
  f.emit_phase = 0;
  f.time_scale = 5;
  put(f.life, {0.14f, 0.15f, 1, 0, 0});
  put(f.size, {0.75f, 0.9f, 0, 1, 1, 0, 0});
  put(f.speed, {11, 22, 1, 0, 0});
  put(f.rotation, {-kPi, kPi});
  put(f.cone, {0, 0});
  put(f.colour_keys[0], {0.5f, 0.5f, 0.5f, 0.5f});
  put(f.colour_keys[1], {1, 0.5f, 1, 1});
  put(f.colour_keys[3], {0, 0, 0, 0});
  put(f.acceleration, {0, 0, -200});
  f.drag = 20;
}
void fill_el126_a(EmitterFields& f) {
  f.render_state = 0x24114;
  f.texture_word = 0x140000d4;
  f.emit_rate = 100;
  f.emit_phase = 0;
  f.time_scale = 3;
  put(f.life, {0.1f, 0.125f, 1, 0, 0});
  put(f.size, {1, 1.48f, 1, 0, 1, 0, 0});
  put(f.rotation, {-kPi, kPi});
  // Ends of -1 and 1 along x are what the fitted copies scale by the ratio of the element's axes.
  put_box(f, 2, {-1, 0, 0, 1, 0, 0});
  put(f.colour_keys[0], {0.5f, 0, 1, 0.75f});
  put(f.colour_keys[2], {0, 0, 0, 0});
}
void fill_el129_b(EmitterFields& f) {
  f.render_state = 0x20984;
  f.texture_word = 0x140000fa;
  f.style_flags = 146;
  f.packet_blocks = 4;
  f.tile_columns = 2;
  f.tile_rows = 2;
  f.emit_rate = 1300;
  f.time_scale = 3;
  put(f.life, {0.05f, 0.15f, 1, 0, 0});
  put(f.size, {1.05f, 1.42f, 0.25f, 1, 1, 0, 0});
  put(f.speed, {30, 50, 1, 0, 0});
  put(f.rotation, {-kPi, kPi});
  put(f.radius, {0, 1, 1, 0, 0});
  // Box 0 spans -1 to 1 along x and box 1 spans -1 to 1 along y; neither has any depth in the
  // remaining directions.
  put_box(f, 0, {-1, 0, 0, 1, 0, 0});
  put_box(f, 1, {0, -1, 0, 0, 1, 0});
  put(f.cone, {1, 1});
  put(f.colour_keys[0], {0.25f, 0.25f, 0.25f, 1.5f});
  put(f.colour_keys[1], {0, 0, 0, 1});
  put(f.colour_keys[2], {0.75f, 0.75f, 0.75f, 0.4f});
  put(f.colour_keys[3], {0.25f, 0.25f, 0.25f, 0});
  f.drag = 10;
}
void fill_el145_a(EmitterFields& f) {
  f.render_state = 0x24114;
  f.texture_word = 0x140000e3;
  f.style_flags = 2;
  f.emit_rate = 80;
  f.emit_phase = 0;
  f.fade_fraction = 0;
  // These lives feed the timing of type 145, whose period base adds the record's longest life to
  // the delays.
  put(f.life, {0.4f, 0.75f, 1, 0, 0});
  put(f.size, {0.25f, 0.48f, 1, 0.5f, 1, 0, 0});
  put(f.speed, {5, 30, 0.5f, 0, 0});
  put(f.stretch, {0.25f, 1, 1, 1, 1, 0, 0});
  put(f.radius, {-0.25f, 0.25f, 1, 0, 0});
  put(f.cone, {0, 1});
  put(f.colour_keys[0], {0.75f, 0.75f, 0.75f, 0.75f});
  put(f.colour_keys[2], {2, 2, 2, 1});
  put(f.colour_keys[3], {0, 0, 0, 0});
  put(f.velocity_madd, {0, 0, 0.5f});
}

TEST_F(FxScenePresets, FourMatchTheirValuesByteForByteAndThePairsAreIdentical) {
  const struct {
    const EmitterDef* def;
    void (*fill)(EmitterFields&);
  } rows[] = {{&fxdef_el93_a, fill_el93_a}, {&fxdef_el126_a, fill_el126_a},
              {&fxdef_el129_b, fill_el129_b}, {&fxdef_el145_a, fill_el145_a}};
  for (const auto& r : rows) {
    // The wanted record goes the way of a real preset: defaults, then the fields, then store, then
    // compile. The compile step cannot be left out, since the comparison covers every byte of the
    // record, the compiled words included.
    EmitterDef want = defaults_record();
    EmitterFields f = emit_def_load(&want);
    r.fill(f);
    emit_def_store(&want, f);
    emit_def_compile(&want);
    EXPECT_EQ(std::memcmp(want.bytes, r.def->bytes, sizeof(EmitterDef)), 0) << (r.def - &fxdef_el93_a);
  }
  // Types 129 and 154 use separate records with equal contents, so a change to one pair must be
  // made to the other as well.
  EXPECT_EQ(std::memcmp(&fxdef_el129_a, &fxdef_el154_a, sizeof(EmitterDef)), 0);
  EXPECT_EQ(std::memcmp(&fxdef_el129_b, &fxdef_el154_b, sizeof(EmitterDef)), 0);
  // Only el134_a writes the random range: its animation keys stay at 1.
  const EmitterFields range = emit_def_load(&fxdef_el134_a);
  for (u32 k = 2; k < 4; ++k)
    for (f32 c : range.colour_keys[k]) EXPECT_EQ(c, 1.0f);
}

TEST_F(FxScenePresets, RenderWordsPerMakerAndTheOscillators) {
  std::map<u32, u32> states;
  std::set<std::string> oscillating;
  for (u32 i = 0; i < g_scene_presets.count; ++i) {
    const std::string name = g_scene_presets.rows[i].name;
    const EmitterFields f = emit_def_load(g_scene_presets.rows[i].def);
    // The period is 0 in a preset without oscillation, so a period other than 0 marks the ones
    // that have it.
    if (f.osc_period != 0.0f) oscillating.insert(name);
    // The two 154 records share the 129 makers.
    if (name.rfind("fxdef_el154_", 0) != 0) ++states[f.render_state];
  }
  // The counts add up to 59, which is the 61 presets less the two 154 records. Both of those use
  // 0x20984, so it stands at 18 here although 20 rows of the expected table have it.
  const std::map<u32, u32> want = {{0x24114, 27}, {0x20984, 18}, {0x20914, 6},
                                   {0x24914, 4},  {0x20114, 3},  {0x24514, 1}};
  EXPECT_EQ(states, want);
  EXPECT_EQ(oscillating, (std::set<std::string>{"fxdef_el114_b", "fxdef_el124_b", "fxdef_el130_a", "fxdef_el136_a",
                                                "fxdef_el143_b"}));
}

TEST_F(FxScenePresets, AnyRegistrationOrderGivesTheSameRecords) {
  std::set<const void*> ours;
  for (u32 i = 0; i < g_scene_presets.count; ++i) ours.insert(g_scene_presets.rows[i].def);
  std::vector<RegistrationNode*> nodes;
  for (RegistrationNode* n = g_effect_registrations; n != nullptr; n = n->next) {
    // The registration list also serves objects other than these presets. The init pointer is
    // tested first because fx_registration_of may be applied only to a node of that sort; the set
    // then keeps those whose object is one of ours.
    if (n->init == fx_registration_call && ours.count(fx_registration_of(n)->object) != 0) nodes.push_back(n);
  }
  ASSERT_EQ(nodes.size(), kFxScenePresets);
  // Pushed at the head in list order: the list holds them last first.
  EXPECT_EQ(fx_registration_of(nodes.front())->object, &fxdef_el155_b);
  EXPECT_EQ(fx_registration_of(nodes.back())->object, &fxdef_el93_a);
  // Joins the bytes of all records in table order, so two snapshots can be compared whatever order
  // the records were built in.
  auto snapshot = [&] {
    std::vector<u8> bytes;
    for (u32 i = 0; i < g_scene_presets.count; ++i) {
      const auto* d = reinterpret_cast<const u8*>(g_scene_presets.rows[i].def);
      bytes.insert(bytes.end(), d, d + sizeof(EmitterDef));
    }
    return bytes;
  };
  const std::vector<u8> first = snapshot();
  // All records are zeroed before any is rebuilt. With a single loop, a preset that read another
  // one could still find its old, correct bytes and hide the dependence on order.
  auto run = [&](const std::vector<RegistrationNode*>& order) {
    for (RegistrationNode* n : order) std::memset(fx_registration_of(n)->object, 0, sizeof(EmitterDef));
    for (RegistrationNode* n : order) n->init(n);
  };
  std::vector<RegistrationNode*> order = nodes;
  // The list is last first, so its reverse is the order in which the presets were registered.
  std::reverse(order.begin(), order.end());
  run(order);
  EXPECT_EQ(snapshot(), first);
  // The fixed seed makes the shuffled order repeatable, so a failure can be reproduced.
  std::mt19937 shuffle(11);
  std::shuffle(order.begin(), order.end(), shuffle);
  run(order);
  EXPECT_EQ(snapshot(), first);
}

TEST_F(FxScenePresets, FittedCopiesKeepAPermutation) {
  for (u32 type : {126u, 139u, 141u, 144u, 150u, 153u}) {
    ASSERT_TRUE(fx_scene_type_fitted(type));
    u32 n = 0;
    const EffectPlacement* p = fx_scene_placements(type, &n);
    for (u32 i = 0; i < n; ++i) {
      // Ratios below, at and above 1, since a copy changes its box and its rate and must still
      // come out with both permutations in each case.
      for (f32 ratio : {0.25f, 1.0f, 3.0f}) {
        EmitterDef copy;
        fx_derived_copy(&copy, *p[i].def, ratio);
        const EmitterFields f = emit_def_load(&copy);
        EXPECT_NE(f.perm_full, kEmitNoPermutation) << type;
        EXPECT_NE(f.perm_base, kEmitNoPermutation) << type;
      }
    }
  }
  EXPECT_FALSE(fx_scene_type_fitted(93));
  // 138 makes an effect too, but from its template as it stands: having kind 3 items does not make
  // a type fitted.
  EXPECT_FALSE(fx_scene_type_fitted(138));
}

// ---- One element of each class, linked and drawn ------------------------------------------------

namespace kh = plat::harness;

// Brings up enough of the renderer to link and draw: device, caches, item types, handlers, camera,
// and a draw list set of its own in place of the renderer's. Each draw can then be counted in bins
// that hold nothing else.
class FxSceneHandlersDraw : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    g_fx_kind_counts = FxKindCounts{};
    gfx_pass_stack_init();
    gfx_state_caches_init();
    // The item types are emptied before the list, sprite and ring types register below, so that
    // what an earlier test registered is not there twice.
    gfx_item_types_clear();
    gfx_command_arena_init();
    tex_slots_init(kFirstDynamicSlot);
    perm_register_proshade();
    tex_builtin_white_create();
    ASSERT_TRUE(fx_list_register());
    ASSERT_TRUE(fx_sprite_type_register());
    ASSERT_TRUE(fx_ring_type_register());
    // The handlers are initialised before they are installed, so a link never reaches one whose
    // derived fields are still missing.
    handlers_init();
    fx_scene_handlers_install();
    ProjectionParams pp{1.0f, 16.0f / 9.0f, 0.5f, 2000.0f, 0, 0, 1, 1, 1, 0, 0};
    gfx_camera_set(math_mat34_identity(), &camera_, pp);
    gfx_camera_stack_begin(&camera_);
    // Static because set_ and the renderer keep pointing at it after SetUp returns. It therefore
    // carries over from test to test, which is why its bins are cleared each time.
    static DrawListSet set;
    set.layer_count = 16;
    gfx_layer_bins_clear(&set);
    set_ = &set;
    // The renderer's own set is kept so that TearDown can put it back; otherwise later suites
    // would queue into this one.
    layers_ = g_renderer.current_layers;
    g_renderer.current_layers = &set;
    gfx_dev()->BeginScene();
    gfx_command_arena_begin(0);
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp stopped at a failed assertion, so the device may not be
    // there.
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    g_renderer.current_layers = layers_;
    gfx_camera_stack_end();
    gfx_command_arena_reset();
    gfx_item_types_clear();
    g_builtin_white_entry = TextureEntry{};
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  // Walks the bin's linked list, where a reference of 0 is the end. The nodes lie in the command
  // arena, so this has to run before that arena is reset.
  u32 queued(u32 layer, u32 bin) {
    u32 n = 0;
    for (u32 ref = set_->layers[layer].bins[bin].head; ref != 0; ref = gfx_node_at<DrawNodeHead>(ref)->next) ++n;
    return n;
  }
  u8* mark_ = nullptr;
  RenderCamera camera_{};
  DrawListSet* set_ = nullptr;
  DrawListSet* layers_ = nullptr;
};

TEST_F(FxSceneHandlersDraw, OneOfEachClassLinksIntoFiveRunsAndDraws) {
  const SceneLightPointParams point{kPi, 1, {}};
  const SceneColouredLightParams light{{96, 160, 255, 255}, 0.8f};
  // Twelve types, one for each of the twelve handler classes.
  const u32 types[] = {93, 94, 110, 112, 113, 138, 126, 141, 144, 153, 139, 150};
  const u32 instance = 0;
  std::vector<SceneParticleElement> elements;
  for (u32 i = 0; i < std::size(types); ++i) {
    SceneParticleElement e{};
    e.type = types[i];
    e.instance_count = 1;
    e.instances = &instance;
    // Only 94 and 113 are given parameters; the others get null. Both parameter structs are locals
    // of the test and outlive the link and the draw.
    e.parameters = types[i] == 94 ? static_cast<const void*>(&point) : types[i] == 113 ? &light : nullptr;
    // Turned back at the camera (x and z reversed), so the cones face it.
    e.matrix = math_mat34_identity();
    // Reversing x and z together is a half turn about y, so the matrix stays a rotation and is not
    // mirrored. The w places the elements one unit apart, from -6 to 5.
    e.matrix.r[0].x = -1.0f;
    e.matrix.r[0].w = static_cast<f32>(i) - 6.0f;
    // The longer z axis gives 126 a ratio of 2, so the draw also covers a copy that was really
    // stretched.
    e.matrix.r[2].z = types[i] == 126 ? -2.0f : -1.0f;
    elements.push_back(e);
  }
  const u32 colours[2] = {0xFFFFFFFFu, 0xFF0000FFu};
  ParticleRunSet set{};
  fx_kinds_link(static_cast<u32>(elements.size()), &set, colours, elements.data(), 21);
  ASSERT_EQ(set.run_count, 5u);
  // Kind 0: the light point at pi; 1: the coloured light and the cone
  // light (two records); 2: the flickering point; 3: 2 + 1 + 2 x 4 + 2 + 1
  // effects; 4: the ring.
  const u32 counts[5] = {1, 2, 1, 14, 1};
  for (u32 k = 0; k < 5; ++k) {
    EXPECT_EQ(set.runs[k].kind, k);
    EXPECT_EQ(set.runs[k].count, counts[k]) << k;
  }
  EXPECT_EQ(set.total, 19u);
  // The light point's group: its colour index's record and the red entry.
  const auto* head = static_cast<const KindGroupHeader*>(set.runs[0].items);
  // Colour index 1 selects the second record, the one that uses permutation 56, and the second
  // colour of the pair.
  EXPECT_EQ(head->params, &g_fx_light_point_params[1]);
  const auto* payload = reinterpret_cast<const Vec4*>(head + 1);
  // The packed colour is unpacked to floats from 0 to 255, not from 0 to 1: 0xFF0000FF gives 255
  // in x, 0 in y and 255 in w.
  EXPECT_EQ(payload[1].x, 255.0f);
  EXPECT_EQ(payload[1].y, 0.0f);
  EXPECT_EQ(payload[1].w, 255.0f);
  EXPECT_EQ(g_fx_scene_handler_counts.skipped_shape, 0u);
  // Every bit set, the instance ten units ahead: every effect opens a
  // packet; the sprite runs queue one item per record, the ring one.
  Mat34 at = math_mat34_identity();
  at.r[2].w = 10.0f;
  const u8 bits[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  fx_kinds_draw(&set, bits, &at, 2.0, Vec4{1, 1, 1, 1}, Vec4{0.01f, 0.01f, 0.01f, 0.01f});
  // One packet for each of the 14 effects in the kind 3 run, with nothing dropped.
  EXPECT_EQ(g_fx_kind_counts.packets, 14u);
  EXPECT_EQ(g_fx_kind_counts.dropped, 0u);
  // One item for each record in kinds 0, 1 and 2: 1 + 2 + 1.
  EXPECT_EQ(g_fx_kind_counts.sprite_items, 4u);
  EXPECT_EQ(g_fx_kind_counts.ring_items, 1u);
  u32 sprites = 0;
  // Summed over all layers, because the test does not fix which layer each sprite is queued in.
  for (u32 layer = 0; layer < set_->layer_count; ++layer) sprites += queued(layer, fx_sprite_bin());
  EXPECT_EQ(sprites, 4u);
  // Comes last, because head and payload above point into the set's runs.
  fx_kinds_release(&set);
}

}  // namespace
