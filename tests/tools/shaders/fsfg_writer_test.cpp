// The shader-set writer: manifests it refuses, the layout of a set, the
// size rule that ranks permutations, shared vertex shaders and the broken
// copies.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/shaders/fsfg_writer.h"

namespace {

using fsfgw::Bytes;

uint32_t u32_at(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t u16_at(const Bytes& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

const char* const kSmall = R"(family Small slot 4
switch mode 0 2
switch light 2 3
const g_engine_vsu_LocalToClipMat c0 4
const vsu_scale c10
const psu_colour c2
const psu_fog c3
const psu_other c3
sampler pss_colourMap s0 2d
sampler pss_cube s1 cube
perm 0 key=0x1 formats=1,21 reads=g_engine_vsu_LocalToClipMat,psu_colour
perm 1 key=0x5 formats=4 reads=g_engine_vsu_LocalToClipMat,psu_colour,pss_colourMap
perm 2 key=0x9 formats=21 like=0 reads=psu_fog,pss_cube
perm 3 key=0xD formats=none inputs=position0,normal0 reads=vsu_scale,psu_other:2
perm 4 key=0x11 formats=1 reads=g_engine_vsu_LocalToClipMat,vsu_scale,psu_colour
)";

fsfgw::Manifest parse(const std::string& text) {
  fsfgw::Manifest m;
  std::string error;
  EXPECT_TRUE(fsfgw::parse_manifest(text, &m, &error)) << error;
  return m;
}

struct RefusedCase {
  const char* name;
  std::string text;
  const char* error;  // a part of the error text
};

TEST(FsfgWriter, ManifestsThatBreakARuleAreRefusedWithTheReason) {
  const std::string head = "family T slot 3\nswitch a 0 4\nconst psu_x c0\nconst psu_y c0\nsampler pss_m s0 2d\n";
  const std::vector<RefusedCase> cases = {
      {"no family", "switch a 0 4\nperm 0 key=1 formats=1\n", "no family"},
      {"unknown line", head + "shader x\n", "cannot read"},
      {"permutations out of order", head + "perm 1 key=1 formats=1\n", "in order from 0"},
      {"no formats", head + "perm 0 key=1\n", "key= and formats="},
      {"format 25", head + "perm 0 key=1 formats=25\n", "built-in ids"},
      {"unknown input", head + "perm 0 key=1 formats=1 inputs=texcoord99\n", "unknown input"},
      {"a sampler register", head + "sampler pss_z c1 2d\n", "register is s"},
      {"a read not declared", head + "perm 0 key=1 formats=1 reads=psu_z\n", "does not declare"},
      {"two names on one register", head + "perm 0 key=1 formats=1 reads=psu_x,psu_y\n", "share a register"},
      {"a count past the registers", head + "perm 0 key=1 formats=1 reads=psu_x:225\n", "past the pixel shader"},
      {"a key wider than the switches", head + "perm 0 key=0x10 formats=1\n", "wider than the switches"},
      {"two equal keys", head + "perm 0 key=1 formats=1\nperm 1 key=1 formats=4\n", "key is taken"},
      {"a format without an input", head + "perm 0 key=1 formats=1 inputs=position0,texcoord0\n", "lacks an input"},
      {"a gap between switches", "family T slot 3\nswitch a 0 4\nswitch b 5 1\nperm 0 key=1 formats=1\n",
       "does not start where"},
      {"a switch's program named twice", "family T slot 3\nswitch a 0 4 pixel pixel\nperm 0 key=1 formats=1\n",
       "vertex and pixel, each once"},
      {"a switch's unknown program", "family T slot 3\nswitch a 0 4 geometry\nperm 0 key=1 formats=1\n",
       "vertex and pixel, each once"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    fsfgw::Manifest m;
    Bytes set;
    std::string error;
    const bool ok = fsfgw::parse_manifest(c.text, &m, &error) && fsfgw::build_set(m, &set, &error);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// A program that acts on a switch reads it from the key its shader carries
// (the first permutation's that uses it), so permutations whose values of
// that switch differ never share that shader, however alike they declare;
// a switch no program acts on still lets them share.
TEST(FsfgWriter, ShadersAreSharedOnlyWhereTheSwitchesTheirProgramsActOnAgree) {
  const std::string head = "family T slot 3\nswitch variant 0 1 pixel\nswitch pass 1 2 vertex pixel\nswitch spare 3 2\n"
                           "const g_engine_vsu_LocalToClipMat c0 4\nsampler pss_m s0 2d\n";
  const std::string perms =
      "perm 0 key=0x0 formats=4 reads=g_engine_vsu_LocalToClipMat,pss_m\n"
      "perm 1 key=0x1 formats=4 reads=g_engine_vsu_LocalToClipMat,pss_m\n"   // the pixel program's variant
      "perm 2 key=0x8 formats=4 reads=g_engine_vsu_LocalToClipMat,pss_m\n"   // a switch no program reads
      "perm 3 key=0x2 formats=4 reads=g_engine_vsu_LocalToClipMat,pss_m\n"   // another pass: both programs
      "perm 4 key=0x9 formats=4 reads=g_engine_vsu_LocalToClipMat,pss_m\n";  // as 1 but for the spare switch
  const fsfgw::Manifest m = parse(head + perms);
  ASSERT_EQ(m.switches.size(), 3u);
  EXPECT_TRUE(m.switches[0].pixel);
  EXPECT_FALSE(m.switches[0].vertex);
  EXPECT_TRUE(m.switches[1].vertex && m.switches[1].pixel);
  EXPECT_FALSE(m.switches[2].vertex || m.switches[2].pixel);
  Bytes set;
  fsfgw::SetLayout l;
  std::string error;
  ASSERT_TRUE(fsfgw::build_set(m, &set, &error, &l)) << error;
  EXPECT_EQ(l.pixel_of, (std::vector<uint32_t>{0, 1, 0, 2, 1}));
  EXPECT_EQ(l.vertex_of, (std::vector<uint32_t>{0, 0, 0, 1, 0}));
  // Each shader carries a key whose acted-on switches are those of every
  // permutation it serves.
  for (size_t i = 0; i < m.permutations.size(); ++i) {
    EXPECT_EQ(l.pixel_shaders[l.pixel_of[i]].key & 7, m.permutations[i].key & 7) << i;
    EXPECT_EQ(l.vertex_shaders[l.vertex_of[i]].key & 6, m.permutations[i].key & 6) << i;
  }
  // Without the marks every one of them shares one pair.
  fsfgw::Manifest plain = m;
  for (fsfgw::Switch& s : plain.switches) s.vertex = s.pixel = false;
  ASSERT_TRUE(fsfgw::build_set(plain, &set, &error, &l)) << error;
  EXPECT_EQ(l.pixel_of, (std::vector<uint32_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(l.vertex_of, (std::vector<uint32_t>{0, 0, 0, 0, 0}));
}

TEST(FsfgWriter, ASetHoldsItsTablesAndOneShaderPerStageAndProgram) {
  const fsfgw::Manifest m = parse(kSmall);
  Bytes set;
  fsfgw::SetLayout l;
  std::string error;
  ASSERT_TRUE(fsfgw::build_set(m, &set, &error, &l)) << error;
  EXPECT_EQ(std::string(set.begin(), set.begin() + 4), "FSFG");
  EXPECT_EQ(u16_at(set, 4), 4);
  EXPECT_EQ(u16_at(set, 6), 5) << "K";
  EXPECT_EQ(u16_at(set, 8), 5) << "R";
  EXPECT_EQ(u16_at(set, 10), 2) << "P";
  EXPECT_EQ(u16_at(set, 12), 2) << "N: g_engine and g_Small";
  // Perms 0 and 2 read the same vertex constants with inputs position0
  // (2 draws with 21 only, 0 with 1 and 21); 1 adds a texcoord input; 3 and
  // 4 their own. Perm 4's pixel shader declares what perm 0's does: one
  // shader serves both.
  EXPECT_EQ(u16_at(set, 14), 4) << "V";
  EXPECT_EQ(u16_at(set, 16), 4) << "S";
  EXPECT_EQ(u16_at(set, 18), 1 + 5) << "L: switch a takes 1, switch b 0-4";
  EXPECT_EQ(u32_at(set, 20), set.size());
  EXPECT_EQ(l.vertex_of, (std::vector<uint32_t>{0, 1, 0, 2, 3}));
  EXPECT_EQ(l.pixel_of, (std::vector<uint32_t>{0, 1, 2, 3, 0}));
  EXPECT_EQ(l.pixel_shaders[0].program, 0u);
  EXPECT_EQ(l.pixel_shaders[0].name, "Small:0000000000000001") << "the first permutation names a shared shader";

  for (uint32_t i = 0; i < 5; ++i) {
    const uint64_t key = m.permutations[i].key;
    EXPECT_EQ(u32_at(set, l.keys + 8 * i), fsfgw::name_hash(fsfgw::permutation_name("Small", key)));
    EXPECT_EQ(u32_at(set, l.keys + 8 * i + 4), i);
    const size_t row = l.rows + 4 * 3 * i;
    EXPECT_EQ(u32_at(set, row), l.vertex_of[i] | l.pixel_of[i] << 16);
    EXPECT_EQ(u32_at(set, row + 4), key & 3) << "switch a's value";
    EXPECT_EQ(u32_at(set, row + 8), key >> 2) << "switch b's value";
  }
  EXPECT_EQ(fsfgw::permutation_name("Small", 0xD), "Small:000000000000000D");
  EXPECT_EQ(u32_at(set, l.parameters), fsfgw::name_hash("mode"));
  EXPECT_EQ(u32_at(set, l.parameters + 4), 1u);

  // The permutation 3 pixel shader reads psu_other at c3-c4; its vertex
  // shader the inputs it names.
  const fsfgw::ShaderDecl& ps3 = l.pixel_shaders[3];
  ASSERT_EQ(ps3.constants.size(), 1u);
  EXPECT_EQ(ps3.constants[0].name, "g_Small_psu_other");
  EXPECT_EQ(ps3.constants[0].count, 2u);
  EXPECT_EQ(l.vertex_shaders[2].inputs.size(), 2u);
  EXPECT_EQ(l.pixel_shaders[2].samplers[0].type, 1) << "cube";

  // Bytecode: version, payload comment, padding comment, end, at the sizes
  // of the rule.
  std::vector<uint32_t> vertex_features, pixel_features;
  for (const auto& s : l.vertex_shaders) {
    vertex_features.push_back(static_cast<uint32_t>(s.constants.size() + s.inputs.size()));
  }
  for (const auto& s : l.pixel_shaders) {
    pixel_features.push_back(static_cast<uint32_t>(s.constants.size() + s.samplers.size()));
  }
  const auto vertex_sizes = fsfgw::shader_sizes(vertex_features);
  const auto pixel_sizes = fsfgw::shader_sizes(pixel_features);
  for (uint32_t i = 0; i < 4 + 4; ++i) {
    const bool vertex = i < 4;
    const size_t entry = vertex ? l.vertex_table + 12 * i : l.pixel_table + 12 * (i - 4);
    const uint32_t offset = u32_at(set, entry);
    const uint32_t size = u32_at(set, entry + 4);
    EXPECT_EQ(u32_at(set, entry + 8), size);
    EXPECT_EQ(size, vertex ? vertex_sizes[i] : pixel_sizes[i - 4]);
    EXPECT_EQ(u32_at(set, offset), vertex ? 0xFFFE0300u : 0xFFFF0300u);
    EXPECT_EQ(u32_at(set, offset + 4) & 0xFFFF, 0xFFFEu);
    EXPECT_EQ(std::string(set.begin() + offset + 8, set.begin() + offset + 12), "ZSO1");
    EXPECT_EQ(u32_at(set, offset + size - 4), 0x0000FFFFu);
  }
}

// The loader prefers the smaller pixel shader: with the committed manifests,
// a pixel shader that declares more is larger, and equal declarations rank
// by permutation number.
TEST(FsfgWriter, PixelShaderSizesRankByWhatTheyDeclareThenByPermutation) {
  for (const char* name : {"resample", "proshade", "planet"}) {
    SCOPED_TRACE(name);
    Bytes text;
    ASSERT_TRUE(fsfgw::read_file(std::string(ZV_SHADERS_DIR) + "/" + name + ".fam", &text));
    const fsfgw::Manifest m = parse(std::string(text.begin(), text.end()));
    Bytes set;
    fsfgw::SetLayout l;
    std::string error;
    ASSERT_TRUE(fsfgw::build_set(m, &set, &error, &l)) << error;
    std::vector<std::pair<uint32_t, uint32_t>> ranked;  // features, size
    for (size_t i = 0; i < l.pixel_shaders.size(); ++i) {
      const fsfgw::ShaderDecl& s = l.pixel_shaders[i];
      ranked.push_back({static_cast<uint32_t>(s.constants.size() + s.samplers.size()), u32_at(set, l.pixel_table + 12 * i + 4)});
    }
    for (size_t a = 0; a < ranked.size(); ++a) {
      for (size_t b = a + 1; b < ranked.size(); ++b) {
        // a comes before b: larger only when it declares more.
        const bool larger = ranked[a].second > ranked[b].second;
        EXPECT_EQ(larger, ranked[a].first > ranked[b].first) << a << " " << b;
      }
    }
    EXPECT_LE(u32_at(set, l.pixel_table + 12 * (l.pixel_shaders.size() - 1) + 4), 0xFFFFu);
  }
}

TEST(FsfgWriter, SizesStepByFeatureAndRankTiesInOrder) {
  // Three shaders declare 2 features, one 1, one 3: step 96.
  EXPECT_EQ(fsfgw::shader_sizes({2, 1, 2, 3, 2}), (std::vector<uint32_t>{448, 352, 452, 544, 456}));
  // 30 shaders with one feature: the step grows past 4 x 30.
  const auto sizes = fsfgw::shader_sizes(std::vector<uint32_t>(30, 1));
  EXPECT_EQ(sizes.front(), 256u + 128u);
  EXPECT_EQ(sizes.back(), 256u + 128u + 4u * 29u);
  EXPECT_LT(fsfgw::shader_sizes({0, 0, 0})[2], fsfgw::shader_sizes({1})[0]);
}

TEST(FsfgWriter, EachBrokenCopyDiffersFromTheSetWhereItSays) {
  const fsfgw::Manifest m = parse(kSmall);
  Bytes set;
  std::string error;
  ASSERT_TRUE(fsfgw::build_set(m, &set, &error)) << error;
  const auto copies = fsfgw::broken_copies(set);
  std::map<std::string, int> names;
  for (const fsfgw::BrokenCopy& c : copies) {
    SCOPED_TRACE(c.name);
    ++names[c.name];
    ASSERT_EQ(c.bytes.size(), set.size());
    size_t changed = 0;
    for (size_t i = 0; i < set.size(); ++i) changed += c.bytes[i] != set[i];
    EXPECT_GE(changed, 1u);
    EXPECT_LE(changed, 8u) << "one field, not the whole set";
  }
  EXPECT_EQ(names.size(), copies.size()) << "names are distinct";
  EXPECT_EQ(names.count("payload-not-ours"), 1u);
}

TEST(FsfgWriter, TheEmbeddingSourceDefinesEachSetWithItsSize) {
  const std::string s = fsfgw::embed_source({{"kSetA", {1, 2, 3}}, {"kSetB", {0xFF}}});
  EXPECT_NE(s.find("alignas(16) const uint8_t kSetA[3] = {"), std::string::npos) << s;
  EXPECT_NE(s.find("0x01, 0x02, 0x03,"), std::string::npos) << s;
  EXPECT_NE(s.find("const uint32_t kSetA_size = 3;"), std::string::npos) << s;
  EXPECT_NE(s.find("extern const uint8_t kSetB[];"), std::string::npos) << s;
  EXPECT_NE(s.find("const uint32_t kSetB_size = 1;"), std::string::npos) << s;
}

}  // namespace
