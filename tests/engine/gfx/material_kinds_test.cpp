// Kind 47's material blocks, mesh-part feature bits and pass mask, as the
// level link builds them from a material's source data.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/batches/batch_kinds.h"
#include "engine/batches/material_emit.h"
#include "engine/batches/material_k47.h"
#include "engine/batches/material_kinds.h"
#include "engine/batches/perm.h"
#include "engine/batches/uber_prepare.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/core/bits.h"
#include "engine/gfx/family.h"
#include "engine/gfx/state.h"
#include "engine/gfx/vertex_format.h"
#include "tests/engine/gfx/fixture.h"

namespace {

// Textures the fixtures' references name: reference n (1-6) is entry n - 1.
TextureEntry g_mk_textures[6] = {};
// A reference of 0 is left free to mean no texture. kMkFlat resolves like the other five but is
// not the cube entry, which the flat environment case relies on. The entries stay zeroed: the
// tests compare only their addresses.
constexpr u64 kMkColour = 1, kMkNormal = 2, kMkSpecular = 3, kMkAmbient = 4, kMkCube = 5, kMkFlat = 6;
// Alpha depth that mk_alpha_bits reports for whatever texture it is asked about, not just the
// colour map. It is global because the hook is a plain function pointer; SetUp puts it back to 8
// so a case that sets 1 cannot leak into the next test.
u32 g_mk_colour_alpha = 8;

// The scope is ignored. The range check has to come before the subtraction, since reference is
// unsigned and 0 - 1 would wrap to a huge index; 0 and anything above 6 give null.
const TextureEntry* mk_resolve(const AssetScope*, u64 reference) {
  return reference >= 1 && reference <= 6 ? &g_mk_textures[reference - 1] : nullptr;
}
bool mk_is_cube(const TextureEntry* t) { return t == &g_mk_textures[kMkCube - 1]; }
u32 mk_alpha_bits(const TextureEntry*) { return g_mk_colour_alpha; }

// Expected pointers are taken through the same lookup the builder is given, so a comparison with a
// block's field is a test of pointer identity.
const TextureEntry* mk_tex(u64 reference) { return mk_resolve(nullptr, reference); }

// A kind-47 source as the database writer lays it out.
struct MkSource {
  // A reference left at 0 resolves to null, so a case sets only the maps it is about.
  u64 ambient = 0, colour = 0, normal = 0, environment = 0, specular = 0;
  f32 arg1 = 0, arg2 = 0, arg3 = 0;
  u32 specular_rgba = 0;
  f32 power = 0;
  // 0xFF read as a signed byte is -1, the reflection mode the tests expect from a source that
  // selects none. A default of 0 would choose mode 0, which needs a cube map.
  u8 mode = 0xFF;

  // Fields are placed with the engine's own offset constants, so this follows the layout wherever
  // the constants move. Bytes between the fields stay zero. memcpy through the byte vector avoids
  // any demand on the alignment of an offset.
  std::vector<u8> bytes() const {
    std::vector<u8> out(kK47SourceBytes, 0);
    auto put = [&](u32 at, const void* v, u32 n) { std::memcpy(out.data() + at, v, n); };
    put(kK47SrcAmbient, &ambient, 8);
    put(kK47SrcColour, &colour, 8);
    put(kK47SrcNormal, &normal, 8);
    put(kK47SrcEnvironment, &environment, 8);
    put(kK47SrcSpecular, &specular, 8);
    put(kK47SrcArg2, &arg2, 4);
    put(kK47SrcArg3, &arg3, 4);
    put(kK47SrcArg1, &arg1, 4);
    put(kK47SrcSpecularColour, &specular_rgba, 4);
    put(kK47SrcSpecularPower, &power, 4);
    out[kK47SrcMode] = mode;
    return out;
  }
};

class MaterialKinds : public gfxtest::FormatsTest {
 protected:
  // The hooks are saved after the base class is set up and restored before it is torn down, so the
  // nesting stays symmetrical. The counters are cleared here because the tests compare totals, not
  // differences.
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    saved_resolver_ = g_batch_texture_resolver;
    saved_cube_ = g_batch_texture_is_cube;
    saved_alpha_ = g_batch_texture_alpha_bits;
    g_batch_texture_resolver = mk_resolve;
    g_batch_texture_is_cube = mk_is_cube;
    g_batch_texture_alpha_bits = mk_alpha_bits;
    g_material_counts = MaterialCounts{};
    g_mk_colour_alpha = 8;
    kind_.kind_id = 47;
    // The count starts at 1, so the first block built takes index 2. It is shared by all builds in
    // one test and therefore runs on from case to case.
    kind_.material_count = 1;
    // Built-in formats: one with a normal element and no colour, one with
    // neither, one with a colour element and no normal.
    for (u32 id = 1; id <= kBuiltinVertexFormats; ++id) {
      // The first id that fits is kept, with 0 standing for not found yet; that works because ids
      // start at 1. A format with both a normal and a colour element fits none of the three and is
      // passed over.
      const bool n = batch_format_has_usage(id, kUsageNormal);
      const bool c = batch_format_has_usage(id, kUsageColour);
      if (n && !c && fmt_normal_ == 0) fmt_normal_ = static_cast<u8>(id);
      if (!n && !c && fmt_plain_ == 0) fmt_plain_ = static_cast<u8>(id);
      if (!n && c && fmt_colour_ == 0) fmt_colour_ = static_cast<u8>(id);
    }
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with format 0
    // in its geometry.
    ASSERT_NE(fmt_normal_, 0);
    ASSERT_NE(fmt_plain_, 0);
    ASSERT_NE(fmt_colour_, 0);
  }
  // The hooks and counters are process-wide, so they must go back even when a test has failed;
  // gtest calls TearDown in that case too.
  void TearDown() override {
    g_batch_texture_resolver = saved_resolver_;
    g_batch_texture_is_cube = saved_cube_;
    g_batch_texture_alpha_bits = saved_alpha_;
    g_material_counts = MaterialCounts{};
    FormatsTest::TearDown();
  }

  // Builds a block for a fresh material record (opaque, class 0).
  const K47MaterialBlock* build(const MkSource& s, u8* material, u32 bytes = kK47SourceBytes) {
    // The vector always has the full source size, while bytes is what the builder is told. Passing
    // kK47SourceBytes - 1 therefore imitates a short source without a short buffer.
    const std::vector<u8> src = s.bytes();
    batch_k47_build_material_block(material + kMaterialBody, &kind_, material, src.data(), bytes, nullptr);
    u32 ref = 0;
    std::memcpy(&ref, material + kMaterialSlotBlock, 4);
    // The result is read back from the record's slot, as an arena offset, rather than from the
    // builder's return value. An offset of 0 means that no block was built and becomes null here.
    return ref != 0 ? ArenaRef<K47MaterialBlock>{ref}.get() : nullptr;
  }

  BatchKind kind_{};
  u8 fmt_normal_ = 0, fmt_plain_ = 0, fmt_colour_ = 0;
  BatchTextureResolver saved_resolver_ = nullptr;
  bool (*saved_cube_)(const TextureEntry*) = nullptr;
  u32 (*saved_alpha_)(const TextureEntry*) = nullptr;
};

// Feature bit n as a mask; n must stay below 32. The skinning value in the lowest two bits is a
// number, not a flag, so the cases write it as a plain 1, 2 or 3.
constexpr u32 B(u32 n) { return 1u << n; }

// Each case gets a zeroed material record but shares kind_, so the expected indices run from 2 to
// 8 over the seven cases and their order matters only to that count.
TEST_F(MaterialKinds, BlocksFromSourceData) {
  struct Case {
    const char* what;
    MkSource src;
    const TextureEntry* colour;
    const TextureEntry* specular;
    f32 red;
    i8 mode;
    u8 record;
    const TextureEntry* environment;
  };
  MkSource spec_colour;
  // Red is the low byte, so specular_colour[0] should come out as 0x33 / 255 = 0.2. Had the byte
  // order been swapped, blue's 0xFF would give 1.0 there.
  spec_colour.specular_rgba = 0x00FF0033;  // red 0x33, blue 0xFF
  spec_colour.colour = kMkColour;
  // Copied from spec_colour, so the colour bytes are still non-zero. The expected 0 then shows
  // that the map overrides them, not that they were missing.
  MkSource spec_map = spec_colour;
  spec_map.specular = kMkSpecular;
  // Mode 0 survives only with an environment that is a cube. With no map or a flat one the block
  // falls back to mode -1 and a null environment_map, so nothing later samples a flat texture as a
  // cube.
  MkSource cube;
  cube.mode = 0;
  cube.environment = kMkCube;
  MkSource no_env;
  no_env.mode = 0;
  MkSource flat_env;
  flat_env.mode = 0;
  flat_env.environment = kMkFlat;
  // Mode 1 is kept with or without a colour map; what the map changes is reflection_record, 1 with
  // it and 0 without.
  MkSource mode1_colour;
  mode1_colour.mode = 1;
  mode1_colour.colour = kMkColour;
  MkSource mode1_bare;
  mode1_bare.mode = 1;
  const Case cases[] = {
      {"specular colour from bytes", spec_colour, mk_tex(kMkColour), nullptr, 0x33 / 255.0f, -1, 0, nullptr},
      {"a specular map zeroes the colour", spec_map, mk_tex(kMkColour), mk_tex(kMkSpecular), 0.0f, -1, 0, nullptr},
      {"mode 0 with a cube map", cube, nullptr, nullptr, 0.0f, 0, 0, mk_tex(kMkCube)},
      {"mode 0 without a map", no_env, nullptr, nullptr, 0.0f, -1, 0, nullptr},
      {"mode 0 with a flat map", flat_env, nullptr, nullptr, 0.0f, -1, 0, nullptr},
      {"mode 1 with a colour map", mode1_colour, mk_tex(kMkColour), nullptr, 0.0f, 1, 1, nullptr},
      {"mode 1 without", mode1_bare, nullptr, nullptr, 0.0f, 1, 0, nullptr},
  };
  u16 index = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alignas(8) u8 material[kMaterialBytes] = {};
    const K47MaterialBlock* b = build(c.src, material);
    ASSERT_NE(b, nullptr);
    // The block holds pointers and floats and is reached through a byte offset into the arena, so
    // the offset itself has to respect the type's alignment.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(K47MaterialBlock), 0u);
    EXPECT_EQ(b->head.colour_map, c.colour);
    EXPECT_EQ(b->specular_map, c.specular);
    EXPECT_FLOAT_EQ(b->specular_colour[0], c.red);
    EXPECT_EQ(b->reflection_mode, c.mode);
    EXPECT_EQ(b->reflection_record, c.record);
    EXPECT_EQ(b->environment_map, c.environment);
    // The slot: layer, order 0x7F, the next index (the first block gets 2).
    EXPECT_EQ(material[kMaterialSlotLayer], batch_material_layer(material));
    EXPECT_EQ(material[kMaterialSlotOrder], 0x7F);
    u16 got = 0;
    std::memcpy(&got, material + kMaterialSlotIndex, 2);
    EXPECT_EQ(got, ++index);
  }
  // After seven builds from a count of 1 both sides are 8. environment_mended is 1 although two
  // cases fall back from mode 0, so not each fallback is counted as a mend.
  EXPECT_EQ(kind_.material_count, index);
  EXPECT_EQ(g_material_counts.blocks_built, 7u);
  EXPECT_EQ(g_material_counts.environment_mended, 1u);
}

TEST_F(MaterialKinds, ArgumentsAndAmbientMapInTheirOrder) {
  MkSource s;
  s.ambient = kMkAmbient;
  // The values all differ, so an argument copied to the wrong place shows up as a wrong number
  // instead of matching by chance.
  s.arg1 = 1.5f;
  s.arg2 = 2.5f;
  s.arg3 = 3.5f;
  s.power = 12.0f;
  alignas(8) u8 material[kMaterialBytes] = {};
  const K47MaterialBlock* b = build(s, material);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ambient_map, mk_tex(kMkAmbient));
  EXPECT_FLOAT_EQ(b->reflection_args[0], 1.5f);
  EXPECT_FLOAT_EQ(b->reflection_args[1], 2.5f);
  EXPECT_FLOAT_EQ(b->reflection_args[2], 3.5f);
  EXPECT_FLOAT_EQ(b->specular_power, 12.0f);
}

TEST_F(MaterialKinds, ShortSourceIsRefusedAndItsPartsGetNothing) {
  alignas(8) u8 material[kMaterialBytes];
  // The fill is non-zero so that the zeros expected below must have been written by the refusal.
  // Without that clearing, the slot would keep a garbage block offset that later code would
  // follow.
  std::memset(material, 0xAB, sizeof material);
  EXPECT_EQ(build(MkSource{}, material, kK47SourceBytes - 1), nullptr);
  for (u32 i = kMaterialBody; i < kMaterialBytes; ++i) EXPECT_EQ(material[i], 0) << i;
  // A refused source uses up no index, so the next good block still gets the following number.
  EXPECT_EQ(kind_.material_count, 1);
  EXPECT_EQ(g_material_counts.blocks_refused, 1u);
  EXPECT_EQ(g_material_counts.blocks_built, 0u);
  u8 geometry[128] = {};
  // In the geometry bytes handed to the link callback, byte 4 is the vertex format and byte 2 the
  // mesh flags. The format has normals, so the zero features come from the missing block and not
  // from the mesh.
  geometry[4] = fmt_normal_;
  EXPECT_EQ(batch_k47_part_features(geometry, 0, 0, 0, material), 0u);
  EXPECT_EQ(g_material_counts.parts_refused, 1u);
  EXPECT_EQ(g_material_counts.parts_linked, 1u);  // a refused part is still one the link saw
}

TEST_F(MaterialKinds, FeatureBitsAndStencil) {
  // The blocks are filled by hand, so the feature rules are tested apart from the source parsing.
  // A zeroed block has reflection_mode 0, which is a real mode, so those without reflection must
  // set -1 themselves.
  K47MaterialBlock lit_normal{};
  lit_normal.head.colour_map = mk_tex(kMkColour);
  lit_normal.head.normal_map = mk_tex(kMkNormal);
  lit_normal.reflection_mode = -1;
  K47MaterialBlock lit_glossy{};
  lit_glossy.head.colour_map = mk_tex(kMkColour);
  // Only green is non-zero and there is no specular map, so a check that looked at red alone would
  // miss the specular feature, bit 22.
  lit_glossy.specular_colour[1] = 0.5f;
  lit_glossy.reflection_mode = -1;
  K47MaterialBlock env_cube{};
  env_cube.reflection_mode = 0;
  env_cube.environment_map = mk_tex(kMkCube);
  K47MaterialBlock mode1_bare{};
  mode1_bare.reflection_mode = 1;
  K47MaterialBlock bare{};
  bare.reflection_mode = -1;
  K47MaterialBlock maps{};
  maps.head.colour_map = mk_tex(kMkColour);
  maps.specular_map = mk_tex(kMkSpecular);
  maps.ambient_map = mk_tex(kMkAmbient);
  maps.reflection_mode = 2;

  // alpha reaches the code through the texture hook, state goes in by pointer and may be changed,
  // and stencil is the expected state of that one bit afterwards.
  struct Case {
    const char* what;
    const K47MaterialBlock* block;
    u8 flags;
    u8 format;
    u8 layer;
    bool skinned;
    u32 alpha;
    u32 state;
    u32 features;
    bool stencil;
  };
  // On the blend path the colour map's alpha depth decides: with 1 bit the part loses its lighting
  // and specular bits (12 and 22) and the stencil bit, with 8 bits it keeps them and gains bit 26.
  const u32 blend = kStateBlendPath;
  const Case cases[] = {
      {"lit normal-mapped, opaque", &lit_normal, 0, fmt_normal_, 0, false, 8, 0, B(7) | B(12) | B(14) | B(15) | B(22), true},
      {"1-bit alpha blend, lit", &lit_glossy, 0, fmt_normal_, 0, false, 1, blend | kStateStencil, B(7) | B(15), false},
      {"8-bit alpha blend, lit", &lit_glossy, 0, fmt_normal_, 0, false, 8, blend,
       B(7) | B(12) | B(15) | B(22) | B(26), true},
      {"cube environment, no colour map", &env_cube, 0, fmt_normal_, 0, false, 8, kStateStencil, B(12) | B(15) | B(23), false},
      {"mode 1 without colour map", &mode1_bare, 0, fmt_normal_, 0, false, 8, 0, B(15) | B(22) | B(23), false},
      {"layer 4 is never lit", &lit_normal, 0, fmt_normal_, 4, false, 8, kStateStencil, B(7) | B(15) | B(22), false},
      {"skinned, one bone", &bare, 0x10, fmt_plain_, 0, true, 8, 0, B(15) | 1, false},
      {"skinned, two bones", &bare, 0x08, fmt_plain_, 0, true, 8, 0, B(15) | 2, false},
      {"skinned, four bones", &bare, 0x00, fmt_plain_, 0, true, 8, 0, B(15) | 3, false},
      {"unskinned ignores the mesh flags", &bare, 0x18, fmt_plain_, 0, false, 8, 0, B(15), false},
      {"maps, mode 2, vertex colours", &maps, 0, fmt_colour_, 0, false, 8, 0,
       B(7) | B(15) | B(16) | B(21) | B(22) | B(24), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_mk_colour_alpha = c.alpha;
    u32 state = c.state;
    EXPECT_EQ(batch_k47_features(K47PartInput{c.block, c.flags, c.format, c.layer, c.skinned}, &state), c.features);
    // Some cases start with the stencil bit set and expect it gone, others start without it and
    // expect it set, so both directions are covered. It is expected exactly in the cases whose
    // features hold both bit 7 and bit 12.
    EXPECT_EQ((state & kStateStencil) != 0, c.stencil);
    // The other state bits must pass through untouched, since the same word also carries the blend
    // and depth settings.
    EXPECT_EQ(state & ~kStateStencil, c.state & ~kStateStencil);
  }
}

TEST_F(MaterialKinds, PartFeaturesThroughTheLinkCallback) {
  MkSource s;
  s.colour = kMkColour;
  alignas(8) u8 material[kMaterialBytes] = {};
  material[0] = 1u << 4;                 // an opaque blend
  material[kMaterialLayerClass] = 1;     // of the lit class
  ASSERT_NE(build(s, material), nullptr);
  // Layer 4 is never lit, so the lit bits expected below would be wrong if the builder had put
  // this material there.
  ASSERT_NE(material[kMaterialSlotLayer], 4);
  u32 block = 0;
  std::memcpy(&block, material + kMaterialSlotBlock, 4);
  u8 geometry[128] = {};
  // Mesh flag 0x08 selects two bones, which becomes the 2 in the low feature bits. It counts only
  // because the callback is also told that the part is skinned; an unskinned part ignores these
  // flags.
  geometry[2] = 0x08;
  geometry[4] = fmt_normal_;
  // Skinned over two bones, lit and colour-mapped: the material's state
  // word gains the stencil bit.
  EXPECT_EQ(batch_k47_part_features(geometry, block, material[kMaterialSlotLayer], 1, material),
            B(7) | B(12) | B(15) | 2);
  EXPECT_NE(core_load<u32>(material) & kStateStencil, 0u);
}

// Whether kind 47 has a permutation for a part's plain colour-pass key: a
// part without one is dropped at prepare wherever the camera meets it, so
// the link counts it (the batches line's "without a permutation", which the
// program tests over the demo content require to be 0). Vertex colours
// (bit 16) and an unlit colour map with specular (bit 22 without the lit
// bits) have none.
TEST_F(MaterialKinds, PartsWithoutAPermutationAreCountedAtLink) {
  K47MaterialBlock textured{};
  textured.head.colour_map = mk_tex(kMkColour);
  textured.reflection_mode = -1;
  K47MaterialBlock glossy{};
  glossy.head.colour_map = mk_tex(kMkColour);
  glossy.specular_colour[0] = 0.25f;
  glossy.reflection_mode = -1;
  K47MaterialBlock lit_normal{};
  lit_normal.head.colour_map = mk_tex(kMkColour);
  lit_normal.head.normal_map = mk_tex(kMkNormal);
  lit_normal.reflection_mode = -1;
  // served says whether the key made from the part's features is in kind 47's list. The same block
  // can be served or not depending on format and layer alone, as the three glossy cases show.
  struct Case {
    const char* what;
    const K47MaterialBlock* block;
    u8 format;
    u8 layer;
    bool served;
  };
  const Case cases[] = {
      {"textured triangle, distant layer", &textured, fmt_plain_, 4, true},
      {"textured and lit without specular: every lit textured key has bit 22 or 23", &textured, fmt_normal_, 0, false},
      {"lit normal-mapped", &lit_normal, fmt_normal_, 0, true},
      {"glossy and lit", &glossy, fmt_normal_, 0, true},
      {"vertex-coloured textured triangle", &textured, fmt_colour_, 4, false},
      {"glossy without normals: unlit with specular", &glossy, fmt_plain_, 0, false},
      {"glossy in the distant layer, which is never lit", &glossy, fmt_normal_, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    u32 state = 0;
    const u32 f = batch_k47_features(K47PartInput{c.block, 0, c.format, c.layer, false}, &state);
    EXPECT_EQ(batch_k47_key_listed(batch_k47_plain_key(f, 0)), c.served) << std::hex << f;
  }
  // Through the link callback: a glossy material over a mesh without
  // normals is one part without a permutation.
  MkSource s;
  s.colour = kMkColour;
  // A grey specular colour without a map is enough to make the material glossy.
  s.specular_rgba = 0x00404040;
  alignas(8) u8 material[kMaterialBytes] = {};
  material[0] = 1u << 4;
  ASSERT_NE(build(s, material), nullptr);
  u32 block = 0;
  std::memcpy(&block, material + kMaterialSlotBlock, 4);
  u8 geometry[128] = {};
  geometry[4] = fmt_plain_;
  // The count is compared with its value before the call, so the check does not depend on what
  // earlier steps of this test added.
  const u32 before = g_material_counts.parts_unserved;
  batch_k47_part_features(geometry, block, 0, 0, material);
  EXPECT_EQ(g_material_counts.parts_unserved, before + 1);
  // Only the format changes. With normals the part becomes lit, and lit with specular has a
  // permutation where unlit with specular has none, so the counter must stand still.
  geometry[4] = fmt_normal_;
  batch_k47_part_features(geometry, block, 0, 0, material);
  EXPECT_EQ(g_material_counts.parts_unserved, before + 1) << "lit by its normals, it is served";
}

// Kinds 50, 164 and 160 through their link callbacks: a source as the
// database writer lays it out becomes a block, then a part's feature bits
// and the material's state word.
TEST_F(MaterialKinds, SmallKindsBlocksFeaturesAndStateWords) {
  // fmt_plain_ does not serve here because it says nothing about texture coordinates. Kind 50
  // drops its colour-map bit for a mesh without them, so the two cases need formats that differ in
  // just that.
  u8 fmt_uv = 0, fmt_bare = 0;
  for (u32 id = 1; id <= kBuiltinVertexFormats; ++id) {
    const bool uv = batch_format_has_usage(id, kUsageTexcoord);
    const bool n = batch_format_has_usage(id, kUsageNormal) || batch_format_has_usage(id, kUsageColour);
    if (uv && !n && fmt_uv == 0) fmt_uv = static_cast<u8>(id);
    if (!uv && !n && fmt_bare == 0) fmt_bare = static_cast<u8>(id);
  }
  ASSERT_NE(fmt_uv, 0);
  ASSERT_NE(fmt_bare, 0);
  using Build = u32 (*)(u8*, BatchKind*, u8*, const u8*, u32, AssetScope*);
  using Features = u32 (*)(u8*, u32, u8, u32, u8*);
  struct Case {
    const char* what;
    u16 kind;
    std::vector<u8> source;
    u32 state;  // the material's state word, low half
    u8 mesh_flags;
    u8 format;
    bool skinned;
    u32 features;
    u32 state_after;
  };
  // Each field is copied as eight bytes, low byte first, and clipped at the end of the source. In
  // a 12-byte source a field at 11 has room for 12 - 11 = 1 byte, so {11, 1} sets just the last
  // byte to 1.
  auto src = [](u32 bytes, std::initializer_list<std::pair<u32, u64>> fields) {
    std::vector<u8> out(bytes, 0);
    for (auto [at, v] : fields) std::memcpy(out.data() + at, &v, at + 8 <= bytes ? 8 : bytes - at);
    return out;
  };
  const u32 blend1 = 1u << 4;     // blend field 1
  const u32 blend152 = 152u << 4;  // blend field 152
  // The value is 0x890: 9 in bits 4-7 and 8 in bits 8-11. In the overlay case 152 << 4 is 0x980;
  // clearing 0x3760 leaves 0x880, and or-ing this in gives 0x890. Bit 18 of the incoming state is
  // expected to be gone as well.
  const u32 rewritten = B(4) | B(7) | B(11);  // source 9, destination 8, add
  const Case cases[] = {
      {"50 plain colour-mapped", 50, src(12, {{0, kMkColour}, {11, 1}}), kStateStencil, 0, fmt_uv, false, B(7), 0},
      {"50 without uv", 50, src(12, {{0, kMkColour}, {11, 1}}), 0, 0, fmt_bare, false, 0, 0},
      {"50 fog", 50, src(12, {{11, 1}}), blend1, 0, fmt_uv, false, B(15), blend1},
      {"50 fog with overlay", 50, src(12, {}), blend152 | B(18), 0, fmt_uv, false, B(10) | B(15),
       (blend152 & ~0x3760u) | rewritten},
      {"50 overlay without fog, skinned one bone", 50, src(12, {}), 0, 0x10, fmt_uv, true, B(10) | 1, 0},
      {"164 normal and specular maps", 164, src(40, {{8, kMkColour}, {16, kMkNormal}, {24, kMkSpecular}}), 0, 0,
       fmt_normal_, false, B(7) | B(12) | B(14) | B(22) | B(24) | B(25), kStateStencil},
      {"164 without colour map loses lighting", 164, src(40, {{16, kMkNormal}, {0, kMkAmbient}}), kStateStencil, 0,
       fmt_normal_, false, B(21) | B(22) | B(25), 0},
      {"164 skinned one-bone flag gives 3", 164, src(40, {}), 0, 0x10, fmt_plain_, true, B(25) | 3, 0},
      {"160 skinned two bones", 160, src(44, {{0, kMkColour}}), 0, 0x08, fmt_plain_, true,
       B(7) | B(11) | B(12) | 2, kStateStencil},
      {"160 skinned one-bone flag gives 3", 160, src(44, {}), 0, 0x10, fmt_plain_, true, B(7) | B(11) | B(12) | 3,
       kStateStencil},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Build build = c.kind == 50 ? batch_k50_build_material_block
                        : c.kind == 164 ? batch_k164_build_material_block
                                        : batch_k160_build_material_block;
    const Features features = c.kind == 50 ? batch_k50_part_features
                              : c.kind == 164 ? batch_k164_part_features
                                              : batch_k160_part_features;
    // A new kind for each case keeps the count at 1, so the first build is expected to return 2
    // whatever ran before.
    BatchKind kind{};
    kind.kind_id = c.kind;
    kind.material_count = 1;
    alignas(8) u8 material[kMaterialBytes] = {};
    // The state word must be in the record before the callbacks run: the features of kind 50
    // depend on its blend field, and the callbacks rewrite it in place.
    std::memcpy(material, &c.state, 4);
    EXPECT_EQ(build(material + kMaterialBody, &kind, material, c.source.data(), static_cast<u32>(c.source.size()),
                    nullptr),
              2u);
    u32 block = 0;
    std::memcpy(&block, material + kMaterialSlotBlock, 4);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(material[kMaterialSlotOrder], 0x7F);
    u8 geometry[128] = {};
    geometry[2] = c.mesh_flags;
    geometry[4] = c.format;
    EXPECT_EQ(features(geometry, block, 0, c.skinned ? 1 : 0, material), c.features);
    EXPECT_EQ(core_load<u32>(material), c.state_after);
    // A source one byte short builds nothing.
    alignas(8) u8 refused[kMaterialBytes] = {};
    // The result is 2 again, the number the good build reached, so a refusal takes no new index.
    // What tells the two apart is the block slot, which stays 0.
    EXPECT_EQ(build(refused + kMaterialBody, &kind, refused, c.source.data(), static_cast<u32>(c.source.size() - 1),
                    nullptr),
              2u);
    EXPECT_EQ(core_load<u32>(refused + kMaterialSlotBlock), 0u);
  }
  // The total covers the whole loop, since the counters are cleared only in SetUp. Four cases are
  // skinned and one of them is expected to be counted.
  EXPECT_EQ(g_material_counts.skinned_unserved, 1u);
}

TEST_F(MaterialKinds, FabricFields) {
  struct Case {
    // The stored reciprocal is 1 / arg3 with arg3 held to at least 1/65536, so zero and negative
    // values give 65536 instead of infinity or a negative factor, while 4 gives 0.25.
    f32 arg3;
    f32 reciprocal;
  } cases[] = {{0.0f, 65536.0f}, {1.0f / 65536.0f, 65536.0f}, {-2.0f, 65536.0f}, {4.0f, 0.25f}};
  for (const Case& c : cases) {
    std::vector<u8> s(kK160SourceBytes, 0);
    // The argument's type decides how many bytes are written, hence the f suffixes and the u32
    // braces. A double literal would write eight bytes and run over the neighbouring field.
    auto put = [&](u32 at, auto v) { std::memcpy(s.data() + at, &v, sizeof v); };
    put(kK160SrcArg1, 3.0f);
    put(kK160SrcAmbient, u32{0x00FF3300});  // green 0x33, blue 0xFF
    put(kK160SrcIntensity, 2.0f);
    put(kK160SrcArg2, 5.0f);
    put(kK160SrcEmissive, u32{0x11223344});
    put(kK160SrcArg3, c.arg3);
    put(kK160SrcSheen, u32{0x55667788});
    put(kK160SrcAmbientScale, 0.25f);
    put(kK160SrcSunScale, 0.75f);
    FabricMaterialBlock b{};
    batch_k160_fill_fabric(s.data(), &b);
    EXPECT_FLOAT_EQ(b.fabric_args[2], c.reciprocal) << c.arg3;
    EXPECT_FLOAT_EQ(b.fabric_args[0], 3.0f);
    EXPECT_FLOAT_EQ(b.fabric_args[1], 2.5f);
    EXPECT_FLOAT_EQ(b.ambient_offset[0], 0.0f);
    // Each colour byte is scaled to 0-1 and multiplied by the intensity of 2: green gives 0x33 /
    // 255 * 2 = 0.4, blue 1 * 2 = 2, and red stays 0.
    EXPECT_FLOAT_EQ(b.ambient_offset[1], 0x33 / 255.0f * 2.0f);
    EXPECT_FLOAT_EQ(b.ambient_offset[2], 2.0f);
    // The emissive and sheen colours stay packed and are copied as whole words, unlike the ambient
    // colour, which is unpacked to floats.
    EXPECT_EQ(b.emissive, 0x11223344u);
    EXPECT_EQ(b.sheen, 0x55667788u);
    EXPECT_FLOAT_EQ(b.ambient_scale, 0.25f);
    EXPECT_FLOAT_EQ(b.sun_scale, 0.75f);
  }
}

TEST(MaterialKindsPassMask, SmallKindsReceiverBit) {
  const u32 lit = B(7) | B(12);
  // Bit 2 (0x4) is in each mask here, and bit 3 (0x8) is the receiver bit that material flag 4
  // asks for. Kind 47 grants it to a lit, colour-mapped part, giving 0xC; kinds 50 and 160 do not
  // grant it even then.
  EXPECT_EQ(batch_kind_pass_mask(47, lit, 0, 0, 4), 0xC);
  EXPECT_EQ(batch_kind_pass_mask(50, lit, 0, 0, 4), 0x4);
  EXPECT_EQ(batch_kind_pass_mask(160, lit, kStateDepthWrite, 0, 4), 0x6);
  EXPECT_EQ(batch_kind_pass_mask(164, B(12), 0, 0, 4), 0xC) << "no colour-map condition";
  // Without flag 4 the receiver bit stays off, so lighting alone does not bring it.
  EXPECT_EQ(batch_kind_pass_mask(164, B(12), 0, 0, 0), 0x4);
}

// The colour-pass permutations kind 47 offers a part, hand-derived from the
// uber keys: an unlit part without maps takes the keys with neither colour
// map nor lighting; an unlit colour-mapped one adds the unlit colour-map
// keys (14-17); no position offers two-bone skinning outside the depth
// variants.
TEST(MaterialKindsMarks, ColourPassListsByFeatures) {
  struct Case {
    const char* what;
    u32 features;
    std::vector<u8> perms;
  };
  const Case cases[] = {
      {"plain", B(15), {9, 10, 11, 164, 165}},
      {"unlit colour-mapped", B(7) | B(15), {9, 10, 11, 14, 15, 16, 17, 164, 165}},
      {"skinned over two bones", B(15) | 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // batch_k47_mark_list is given no size, so the buffer has to be large enough for the longest
    // list it can write; the return value says how many entries are valid.
    u8 out[192];
    const u32 n = batch_k47_mark_list(c.features, out);
    std::vector<u8> got(out, out + n);
    // Sorting makes the comparison independent of the order in which the keys are found. The
    // expected lists are written in ascending order for the same reason.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.perms);
  }
  // A lit normal-mapped part keeps the plain keys and its own lit ones,
  // and never an unlit key without a colour feature.
  u8 out[192];
  const u32 n = batch_k47_mark_list(B(7) | B(12) | B(14) | B(15) | B(22), out);
  std::vector<u8> got(out, out + n);
  EXPECT_NE(std::find(got.begin(), got.end(), 40), got.end());  // colour, lit, normal map, 22, 24
  EXPECT_EQ(std::find(got.begin(), got.end(), 31), got.end());   // colour-map alpha (bit 26)
}

// The {format, uber} marks of six parts over the uber family: for each, the
// colour-pass list and the depth list derived from the marking rules and
// the uber key table apart from this code (position by position: the
// skinning value, pass variant 4 only for a lit colour-mapped part, the
// vertex colour, the unlit keys without colour map, then normal map,
// ambient map, specular field, rim, colour feature and colour-map alpha;
// for the depth format the keys whose bits 0-5 are variant 1, 2 or 5 with
// the part's skinning), and nothing more.
TEST_F(MaterialKinds, MarksOfSixPartsAreTheRulesOwnAndNothingMore) {
  // The uber family has to be registered before gfx_family(4) is asked for it, and the marks below
  // are written into that family's permutations.
  perm_register_uber();
  ShaderFamily* family = gfx_family(4);
  ASSERT_NE(family, nullptr);
  struct Case {
    const char* what;
    u16 kind;
    u32 features;
    std::vector<u32> colour, depth;
  };
  // The feature words are the bit sets of the tests above in hex: 0x40D080 is bits 7, 12, 14, 15
  // and 22, and 0x409082 is bits 7, 12, 15 and 22 with skinning value 2.
  const std::vector<Case> cases = {
      {"lit normal-mapped", 47, 0x40D080,
       {9,   10,  11,  14,  15,  16,  17,  19,  20,  21,  22,  23,  24,  25,  26,  28,  29,  30,  35,  36,
        40,  41,  42,  43,  44,  45,  46,  47,  49,  50,  51,  53,  55,  57,  58,  59,  60,  61,  62,  63,
        64,  65,  66,  67,  68,  70,  71,  72,  74,  75,  76,  78,  79,  80,  81,  82,  83,  84,  85,  86,
        87,  105, 106, 112, 113, 114, 115, 116, 117, 118, 119, 120, 122, 123, 124, 126, 127, 128, 130, 131,
        132, 134, 135, 136, 137, 138, 139, 140, 141, 164, 165, 235, 236, 237, 238, 239, 241, 242, 244},
       {0, 4, 226}},
      {"skinned over two bones", 47, 0x409082, {}, {2, 6}},
      {"unlit colour-mapped", 47, 0x8080, {9, 10, 11, 14, 15, 16, 17, 164, 165}, {0, 4, 226}},
      {"kind-50 fog overlay", 50, 0x8400, {8}, {0, 4, 226}},
      {"kind 164", 164, 0x3405080,
       {199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220,
        221, 235, 236, 251},
       {0, 4, 226}},
      {"kind 160 skinned over two bones", 160, 0x1882, {229, 233}, {2, 6}},
  };
  // Marks stay in the family from case to case, so each case takes two vertex formats of its own:
  // 1 and 2, then 3 and 4, up to 11 and 12. Reusing a format would mix in the marks of an earlier
  // case.
  u8 format = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BatchKind kind{};
    kind.kind_id = c.kind;
    kind.family = family;
    // The first format receives the colour-pass marks and the second the depth marks, which is how
    // the loop below tells the lists apart.
    u8 formats[2] = {format, static_cast<u8>(format + 1)};
    format = static_cast<u8>(format + 2);
    batch_k47_mark_permutations(&kind, c.features, formats, nullptr, 0, 0, 0, nullptr);
    std::vector<u32> colour, depth;
    // All permutations are scanned, not just the expected ones, so a surplus mark fails too. Going
    // up by index yields lists that are already sorted, and a non-null slot is what counts as a
    // mark.
    for (u32 u = 0; u < family->permutation_count; ++u) {
      if (*gfx_perm_slot_of(&family->permutations[u], formats[0]) != nullptr) colour.push_back(u);
      if (*gfx_perm_slot_of(&family->permutations[u], formats[1]) != nullptr) depth.push_back(u);
    }
    EXPECT_EQ(colour, c.colour);
    EXPECT_EQ(depth, c.depth);
  }
}

TEST(MaterialKindsPassMask, ByDepthWriteClassAndReceiver) {
  struct Case {
    u32 features;
    u32 state;
    u8 flags;
    u16 mask;
  };
  // The masks add up from parts: 4 is in each, depth write adds 2, flag 2 adds 0x10 in the
  // depth-writing case, and flag 4 adds 8 for a lit, colour-mapped part. So 0x16 is 0x10 + 4 + 2
  // and 0xE is 8 + 4 + 2. Bit 13, or a missing bit 7, withholds the 8.
  const u32 lit = B(7) | B(12);
  const Case cases[] = {
      {0, 0, 0, 4},
      {0, kStateDepthWrite, 0, 6},
      {0, kStateDepthWrite, 2, 0x16},
      {lit, kStateDepthWrite, 4, 0xE},
      {lit, 0, 4, 0xC},
      {lit | B(13), 0, 4, 4},
      {B(12), 0, 4, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(batch_k47_pass_mask(c.features, c.state, 0, c.flags), c.mask) << c.features << " " << c.state;
  }
}

}  // namespace
