// The uber family's shaders as the writer derives them from the keys: the
// key table, the exact registers of chosen permutations, the main kind's
// generated routines' groups as an outside check, and the size rule that
// lets the permutation caches pick the least-featured serving permutation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/batches/uber_tables.h"
#include "tools/shaders/fsfg_writer.h"

namespace {

using uber_tables::kUberKeys;
using uber_tables::kUberPermutations;

// Reads the family file as raw bytes and parses it as text. The checks here are EXPECTs, so a file
// that cannot be read does not stop the function: it goes on to parse whatever bytes it has, and
// the caller still gets a manifest back.
fsfgw::Manifest uber_manifest() {
  fsfgw::Bytes text;
  EXPECT_TRUE(fsfgw::read_file(std::string(ZV_SHADERS_DIR) + "/pellanuber.fam", &text));
  fsfgw::Manifest m;
  std::string error;
  EXPECT_TRUE(fsfgw::parse_manifest(std::string(text.begin(), text.end()), &m, &error)) << error;
  return m;
}

// The layout describes the set it was built with: its table offsets are positions inside these
// bytes, so the two must come from the same build_set call.
struct BuiltUber {
  fsfgw::Bytes set;
  fsfgw::SetLayout layout;
};
// The lambda runs once, on the first call, and later calls get the same object. A failed build is
// therefore reported only in the test that asks first, while later tests work on the same result.
// It is const because the tests share it.
const BuiltUber& built_uber() {
  static const BuiltUber built = [] {
    BuiltUber b;
    std::string error;
    EXPECT_TRUE(fsfgw::build_set(uber_manifest(), &b.set, &error, &b.layout)) << error;
    return b;
  }();
  return built;
}

// Copies the four bytes out, so the offset needs no alignment. The value is in the host's byte
// order, and the caller must keep at + 4 within the buffer.
uint32_t uber_u32_at(const fsfgw::Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// "vs c0:4 c12:3 | ps c20 | s s0 s4cube | in position normal": registers in
// order, with counts above 1.
std::string registers_of(uint32_t uber) {
  const BuiltUber& b = built_uber();
  const fsfgw::ShaderDecl& vs = b.layout.vertex_shaders[b.layout.vertex_of[uber]];
  const fsfgw::ShaderDecl& ps = b.layout.pixel_shaders[b.layout.pixel_of[uber]];
  // The list is taken by value, so that sorting it by first register leaves the shared layout as
  // it was.
  auto constants = [](std::vector<fsfgw::Constant> list) {
    std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string s;
    for (const auto& c : list) {
      s += " c";
      s += std::to_string(c.first);
      // A single register prints bare, a run with its length: first 12 with count 3 gives "
      // c12:3", first 20 with count 1 gives " c20".
      if (c.count > 1) {
        s += ':';
        s += std::to_string(c.count);
      }
    }
    return s;
  };
  // Another copy for sorting, since the declaration belongs to the shared build.
  std::vector<fsfgw::Sampler> samplers = ps.samplers;
  std::sort(samplers.begin(), samplers.end(), [](const auto& x, const auto& y) { return x.reg < y.reg; });
  std::string s = "vs" + constants(vs.constants) + " | ps" + constants(ps.constants) + " | s";
  for (const auto& x : samplers) s += " s" + std::to_string(x.reg) + (x.type == 1 ? "cube" : "");
  s += " | in";
  // Indexed by the input's usage number, so the order matters: 0 is position, 5 is texcoord, 6 is
  // tangent. The empty string holds place 4, and a usage above 6 would read past the end. Unlike
  // constants and samplers, inputs are printed in declaration order, which makes that order part
  // of the expected text.
  const char* names[] = {"position", "blendweight", "blendindices", "normal", "", "texcoord", "tangent"};
  for (const auto& in : vs.inputs) s += std::string(" ") + names[in.usage];
  return s;
}

TEST(UberDeclares, TheKeyTableHoldsItsCounts) {
  // A set drops repeats, so its size matches the table's only when no two permutations share a
  // key.
  std::set<uint64_t> distinct(std::begin(kUberKeys), std::end(kUberKeys));
  EXPECT_EQ(distinct.size(), kUberPermutations);
  uint32_t shadow = 0, lit = 0;
  std::map<uint32_t, uint32_t> by_lights;
  for (uint64_t k : kUberKeys) {
    SCOPED_TRACE(k);
    EXPECT_EQ(k >> 33, 0u) << "bits 33-63 are clear";
    // This 18 is a bit position in the raw key. The 18 passed to uber_field below is a field
    // index, an unrelated numbering.
    shadow += ((k >> 18) & 1) != 0 ? 1 : 0;
    // Field 18 holds the number of point lights itself, from 0 to 7 in this table.
    const uint32_t lights = uber_tables::uber_field(k, 18);
    if (lights != 0) {
      ++lit;
      ++by_lights[lights];
      EXPECT_NE(k & (1u << 12), 0u) << "point lights come with the sun";
    }
    auto has = [&](int bit) { return ((k >> bit) & 1) != 0; };
    // These pairs of bits must not be set together. Bit 18 is the one counted as shadow above, so
    // a key with bit 13 has no shadow.
    EXPECT_FALSE(has(13) && has(18));
    EXPECT_FALSE(has(21) && has(23));
    // Bit 4 rules out two whole fields, not just single bits: field 0 must be zero and there must
    // be no point lights.
    EXPECT_FALSE(has(4) && (uber_tables::uber_field(k, 0) != 0 || lights != 0));
  }
  EXPECT_EQ(shadow, 88u);
  EXPECT_EQ(lit, 141u);
  // The counts add up to the total above: 39 + 34 + 30 + 16 + 10 + 6 + 6 = 141. Comparing whole
  // maps also fails on a light count outside 1 to 7.
  EXPECT_EQ(by_lights, (std::map<uint32_t, uint32_t>{{1, 39}, {2, 34}, {3, 30}, {4, 16}, {5, 10}, {6, 6}, {7, 6}}));
}

TEST(UberDeclares, ChosenPermutationsDeclareExactlyTheirRegisters) {
  struct Case {
    uint32_t uber;
    const char* want;
  };
  const Case cases[] = {
      // Flat colour.
      {9, "vs c0:4 | ps c20 | s | in position"},
      // Flat colour in ground fog: no ground light colour.
      {10, "vs c0:4 c24 | ps c11 c20 | s | in position"},
      // The lit kinds' flat colour in fog and ground fog does take it.
      {12, "vs c0:4 c12:3 c20 c24 | ps c11 c20 c21 c23 | s | in position"},
      // The environment cube: the only cube sampler.
      {34, "vs c0:4 c4:3 c12:3 c20 | ps c13 c14 c15 c17 c23 | s s0 s4cube | in position normal texcoord"},
      // Depth and velocity.
      {226, "vs c0:4 c7:4 | ps | s | in position"},
      // Depth, normals and velocity.
      {235, "vs c0:4 c7:4 c15:3 c18 c224 | ps | s | in position normal"},
      // Light colour map with rim: its specular map takes the place of c10.
      {251, "vs c0:4 c4:3 c12:3 | ps c11:2 c25 | s s0 s1 s2 s3 | in position normal texcoord tangent"},
      // Three point lights.
      {22, "vs c0:4 c12:3 c15:3 | ps c10 c13 c14 c15 c43 c45 c46 c47 c48 c49 c50 | s s0 s2 | in position normal texcoord"},
      // Five: c44 joins, lights up to c54.
      {45,
       "vs c0:4 c12:3 c15:3 | ps c10 c13 c14 c15 c43 c44 c45 c46 c47 c48 c49 c50 c51 c52 c53 c54 | s s0 s1 s2 | in "
       "position normal texcoord tangent"},
      // Skinned with four influences, shadowed and fogged.
      {194,
       "vs c0:4 c4:3 c12:3 c18 c20 c22 c23 c25:3 c32:192 | ps c10 c14 c15 c23 c25 | s s0 s1 s2 s3 | in position "
       "blendindices normal texcoord tangent"},
  };
  // Whole strings are compared, so a missing register, an extra one or a changed count fails
  // alike.
  for (const Case& c : cases) EXPECT_EQ(registers_of(c.uber), c.want) << "uber " << c.uber;
  // Ties the two point light rows to their keys. Each light takes two registers from c45 on, so
  // three lights end at c50 (45 + 6 - 1) and five at c54 (45 + 10 - 1).
  EXPECT_EQ(uber_tables::uber_field(kUberKeys[22], 18), 3u);
  EXPECT_EQ(uber_tables::uber_field(kUberKeys[45], 18), 5u);
  // Four influences carry weights.
  const auto& b = built_uber();
  // Covers the whole table, not just the chosen permutations.
  for (uint32_t u = 0; u < kUberPermutations; ++u) {
    const auto& inputs = b.layout.vertex_shaders[b.layout.vertex_of[u]].inputs;
    const bool weights = std::any_of(inputs.begin(), inputs.end(), [](const fsfgw::Input& in) { return in.usage == 1; });
    // The comparison works both ways: blend weights without value 3 in field 0 fail, and so does
    // value 3 without blend weights.
    EXPECT_EQ(weights, uber_tables::uber_field(kUberKeys[u], 0) == 3) << "uber " << u;
  }
}

// The generated routines of the main kind's positions 145-191 list the
// groups each sets; a group stands for fixed registers. The shaders must
// declare exactly what the groups set.
struct OracleRow {
  // An index into kUberKeys, which is a different number from the routine's position.
  uint32_t uber;
  const char* groups;
};
// Rows need no order, since each carries its own number; 190 stands before 188, for example. Group
// names are separated by spaces and must be keys of kGroups or have the form POINT-n.
const OracleRow kRoutineGroups[] = {
    {158, "SUN SUNDIR-VIEW SHADOW FOG s0 s1 s2 SPEC-POWER REFL+LUM NORM-VIEW EYE-VIEW SHADOW-MAT POINT-3"},
    {159, "SUN SUNDIR-VS SHADOW FOG s0 s1 SPEC-POWER s6 NORM-WORLD EYE-WORLD SHADOW-MAT"},
    {160, "SUN SUNDIR-VS SHADOW FOG s0 s1 s2 SPEC-POWER s6 NORM-WORLD EYE-WORLD SHADOW-MAT"},
    {161, "SUN SUNDIR-VIEW SHADOW FOG s0 s1 s2 SPEC-POWER s6 NORM-VIEW EYE-VIEW SHADOW-MAT POINT-1"},
    {162, "SUN SUNDIR-VIEW SHADOW FOG s0 s1 s2 SPEC-POWER s6 NORM-VIEW EYE-VIEW SHADOW-MAT POINT-2"},
    {163, "SUN SUNDIR-VIEW SHADOW FOG s0 s1 s2 SPEC-POWER s6 NORM-VIEW EYE-VIEW SHADOW-MAT POINT-3"},
    {164, "REFL NORM-WORLD EYE-WORLD"},
    {165, "FOG REFL NORM-WORLD EYE-WORLD"},
    {177, "SUN SUNDIR-WORLD s0 SPEC-POWER SKIN NORM-WORLD EYE-WORLD"},
    {178, "SUN SUNDIR-VS s0 s1 SPEC-POWER SKIN NORM-WORLD EYE-WORLD"},
    {179, "SUN SUNDIR-VS s0 s1 s2 SPEC-POWER SKIN NORM-WORLD EYE-WORLD"},
    {180, "SUN SUNDIR-VS s0 s1 s2 SPEC-POWER SKIN NORM-WORLD EYE-WORLD"},
    {181, "SUN SUNDIR-VIEW s0 s1 s2 SPEC-POWER SKIN NORM-VIEW EYE-VIEW POINT-1"},
    {182, "SUN SUNDIR-VIEW s0 s1 s2 SPEC-POWER SKIN NORM-VIEW EYE-VIEW POINT-2"},
    {183, "SUN SUNDIR-VIEW s0 s1 s2 SPEC-POWER SKIN NORM-VIEW EYE-VIEW POINT-3"},
    {184, "SUN SUNDIR-VIEW s0 s1 s2 SPEC-POWER SKIN NORM-VIEW EYE-VIEW POINT-4"},
    {185, "SUN SUNDIR-VS FOG s0 s1 s2 SPEC-POWER SKIN NORM-WORLD EYE-WORLD"},
    {186, "SUN SUNDIR-VS FOG s0 s1 s2 SPEC-POWER SKIN NORM-WORLD EYE-WORLD"},
    {187, "SUN SUNDIR-VIEW FOG s0 s1 s2 SPEC-POWER SKIN NORM-VIEW EYE-VIEW POINT-1"},
    {190, "SUN SUNDIR-VIEW FOG s0 s1 s2 SPEC-POWER SKIN NORM-VIEW EYE-VIEW POINT-1"},
    {188, "SUN SUNDIR-VIEW FOG s0 s1 s2 SPEC-POWER SKIN NORM-VIEW EYE-VIEW POINT-2"},
    {191, "SUN SUNDIR-VIEW FOG s0 s1 s2 SPEC-POWER SKIN NORM-VIEW EYE-VIEW POINT-2"},
    {189, "SUN SUNDIR-VIEW FOG s0 s1 s2 SPEC-POWER SKIN NORM-VIEW EYE-VIEW POINT-3"},
    {192, "SUN SUNDIR-VIEW FOG s0 s1 s2 SPEC-POWER SKIN NORM-VIEW EYE-VIEW POINT-3"},
    {193, "SUN SUNDIR-VS FOG s0 s1 s2 SPEC-POWER SKIN NORM-WORLD EYE-WORLD GROUND-FOG"},
    {194, "SUN SUNDIR-VS SHADOW FOG s0 s1 s2 SPEC-POWER SKIN NORM-WORLD EYE-WORLD SHADOW-MAT"},
    {195, "SUN SUNDIR-VS SHADOW FOG s0 s1 s2 SPEC-POWER SKIN NORM-WORLD EYE-WORLD SHADOW-MAT"},
    {196, "SUN SUNDIR-VIEW SHADOW FOG s0 s1 s2 SPEC-POWER SKIN NORM-VIEW EYE-VIEW SHADOW-MAT POINT-1"},
    {197, "SUN SUNDIR-VIEW SHADOW FOG s0 s1 s2 SPEC-POWER SKIN NORM-VIEW EYE-VIEW SHADOW-MAT POINT-2"},
    {198, "SUN SUNDIR-VIEW SHADOW FOG s0 s1 s2 SPEC-POWER SKIN NORM-VIEW EYE-VIEW SHADOW-MAT POINT-3"},
    {235, "DEPTH NORM-VIEW VELOCITY"},
    {236, "DEPTH s1 NORM-VIEW VELOCITY"},
    {241, "LCM FOG s0 s2 EYE-WORLD"},
    {237, "LCM FOG s0 SPEC-COLOUR EYE-WORLD"},
    {238, "LCM FOG s0 SPEC-COLOUR EYE-WORLD GROUND-LIGHT"},
    {239, "LCM FOG s0 SPEC-COLOUR EYE-WORLD GROUND-FOG"},
    {240, "LCM FOG s0 SPEC-COLOUR EYE-WORLD"},
    {242, "LCM FOG s0 s2 EYE-WORLD GROUND-LIGHT"},
    {243, "LCM FOG s0 s2 EYE-WORLD GROUND-LIGHT"},
    {244, "LCM FOG s0 s2 EYE-WORLD GROUND-FOG"},
    {245, "LCM FOG s0 s2 EYE-WORLD"},
    {246, "LCM FOG s0 SPEC-COLOUR s6 EYE-WORLD"},
    {247, "LCM FOG s0 s2 s6 EYE-WORLD"},
    {248, "LCM FOG s0 s1 s2 REFL+LUM NORM-WORLD EYE-WORLD"},
    {249, "LCM FOG s0 s1 s2 REFL+LUM NORM-WORLD EYE-WORLD GROUND-LIGHT"},
    {250, "LCM s0 s2"},
    {251, "LCM RIM s0 s1 s2 NORM-WORLD EYE-WORLD"},
};

// What each group sets, by short name (with g_engine_ names whole).
std::vector<std::string> oracle_names(const std::string& group) {
  // Groups may overlap: GROUND-FOG repeats both names of GROUND-LIGHT and adds a third, and
  // EYE-VIEW and EYE-WORLD give the same name. The caller collects into a set, so repeats do no
  // harm.
  static const std::map<std::string, std::vector<std::string>> kGroups = {
      {"SUN", {"psu_ambientLightColor", "psu_sunLightColor"}},
      {"SUNDIR-VIEW", {"psu_negViewSunLightDir"}},
      {"SUNDIR-WORLD", {"psu_negWorldSunLightDir"}},
      {"SUNDIR-VS", {"vsu_negWorldSunLightDir"}},
      {"SHADOW", {"pss_Shadow_map", "psu_Shadow_pcfArgs"}},
      {"SHADOW-MAT", {"vsu_Shadow_localToMap0Mat"}},
      {"LCM", {"pss_lightColorMap", "psu_lightColorUVAndColorScale"}},
      {"RIM", {"psu_rimLightArgs"}},
      {"FOG", {"psu_fog_color", "vsu_fog_scaleBias"}},
      {"DEPTH", {"g_engine_vsu_InvFarDist"}},
      {"s0", {"pss_colorMap"}},
      {"s1", {"pss_normalMap"}},
      {"s2", {"pss_specularMap"}},
      {"s6", {"pss_ambientMap"}},
      {"SPEC-POWER", {"psu_specularColorAndPower"}},
      {"SPEC-COLOUR", {"psu_specularColorAndPower"}},
      {"REFL", {"psu_reflect_args", "psu_reflect_uvScaleOffset", "pss_reflect_map"}},
      {"REFL+LUM",
       {"psu_reflect_args", "psu_reflect_uvScaleOffset", "pss_reflect_map", "psu_reflect_specToOpacityLumCoeff"}},
      {"SKIN", {"vsu_meshScale", "vsu_meshOffset", "g_engine_vsu_SkinMats"}},
      {"NORM-WORLD", {"g_engine_vsu_NormLocalToWorldMat"}},
      {"NORM-VIEW", {"vsu_normLocalToViewMat"}},
      {"EYE-VIEW", {"vsu_localToEyeMat"}},
      {"EYE-WORLD", {"vsu_localToEyeMat"}},
      {"GROUND-LIGHT", {"psu_groundLightColor", "vsu_localGroundPlane"}},
      {"GROUND-FOG", {"psu_groundLightColor", "vsu_localGroundPlane", "psu_groundFogColorDelta"}},
      {"VELOCITY", {"vsu_specPowerScale", "g_engine_vsu_PrevLocalToClipMat"}},
  };
  // Point light groups are built from their number. POINT-3 gives one shared reciprocal radius
  // name and two names for each of lights 0 to 2, seven in all. The text after the dash must be a
  // number, or std::stoi throws.
  if (group.rfind("POINT-", 0) == 0) {
    const int n = std::stoi(group.substr(6));
    std::vector<std::string> out = {"psu_Light_Point0123_recipRadius"};
    // The shared radii are packed four lights to a constant, so the second constant is needed from
    // the fifth light on.
    if (n >= 5) out.push_back("psu_Light_Point4567_recipRadius");
    for (int i = 0; i < n; ++i) {
      out.push_back("psu_Light_Point" + std::to_string(i) + "_centerAndRecipRadius");
      out.push_back("psu_Light_Point" + std::to_string(i) + "_color");
    }
    return out;
  }
  const auto found = kGroups.find(group);
  EXPECT_NE(found, kGroups.end()) << group;
  // An unknown group has already failed the check above; returning an empty list avoids reading
  // through end() and lets the remaining groups run.
  return found == kGroups.end() ? std::vector<std::string>{} : found->second;
}

TEST(UberDeclares, TheMainKindsGeneratedRoutinesSetExactlyWhatTheShadersDeclare) {
  for (const OracleRow& row : kRoutineGroups) {
    SCOPED_TRACE("uber " + std::to_string(row.uber));
    // Every row is expected to read this matrix, though no group lists it.
    std::set<std::string> want = {"g_engine_vsu_LocalToClipMat"};
    std::istringstream groups(row.groups);
    for (std::string g; groups >> g;) {
      // Names that start with g_ are already whole; the others get the family's prefix, so
      // pss_colorMap becomes g_PellanUber_pss_colorMap.
      for (const std::string& n : oracle_names(g)) want.insert(n.rfind("g_", 0) == 0 ? n : "g_PellanUber_" + n);
    }
    const fsfgw::UberDeclares d = fsfgw::uber_declares(kUberKeys[row.uber]);
    // Comparing sets ignores order and repeats, but fails on a name that either side lacks.
    EXPECT_EQ(std::set<std::string>(d.reads.begin(), d.reads.end()), want);
  }
}

// A permutation serves a key when each field equals the key's or reaches it
// down the fallback chains.
bool uber_serves(uint64_t have, uint64_t want) {
  // The 19 fields are checked one by one, the last being the point light count. One field that
  // cannot reach its wanted value is enough to refuse.
  for (uint32_t f = 0; f < 19; ++f) {
    uint32_t v = uber_tables::uber_field(have, f);
    const uint32_t w = uber_tables::uber_field(want, f);
    // Walks from the held value towards the wanted one, a table row at a time, and stops on a
    // match or when no row leads on. With a chain 3 to 2 to 0, a held 3 would serve 3, 2 or 0,
    // while a held 0 would not serve 2. The chains must not loop, or a wanted value outside the
    // loop would never end the walk.
    for (bool moved = true; v != w && moved;) {
      moved = false;
      for (const auto& t : uber_tables::kUberFallbacks) {
        if (t.field == f && t.value == v) {
          v = t.fallback;
          moved = true;
          // Leaves the table scan once v has moved, so the next pass looks up the new value from
          // the table's start.
          break;
        }
      }
    }
    if (v != w) return false;
  }
  return true;
}

TEST(UberDeclares, APermutationCostsMoreThanEveryPermutationItServes) {
  const BuiltUber& b = built_uber();
  auto cost = [&](uint32_t u) {
    // Table records are 12 bytes long and the word wanted is at byte 4 of each: for shader 2 that
    // is 24 + 4 = 28 bytes past the table's start.
    const uint32_t vs = uber_u32_at(b.set, b.layout.vertex_table + 12 * b.layout.vertex_of[u] + 4);
    const uint32_t ps = uber_u32_at(b.set, b.layout.pixel_table + 12 * b.layout.pixel_of[u] + 4);
    // The pixel shader's number decides and the vertex shader's breaks ties: pixel 2 with vertex 5
    // gives 131077, above pixel 1 with vertex 65535 at 131071. This order holds while the vertex
    // number fits 16 bits; the 64-bit type keeps the shifted pixel number whole.
    return uint64_t{ps} << 16 | vs;
  };
  uint32_t pairs = 0;
  for (uint32_t p = 0; p < kUberPermutations; ++p) {
    for (uint32_t q = 0; q < kUberPermutations; ++q) {
      // A key always serves itself, and nothing costs more than itself, so the pair of a
      // permutation with itself is left out.
      if (p == q || !uber_serves(kUberKeys[p], kUberKeys[q])) continue;
      ++pairs;
      // The comparison is strict because a tie would leave the choice open. With it, the cheapest
      // permutation that serves a key in the table is the one made for that key.
      EXPECT_GT(cost(p), cost(q)) << "uber " << p << " serves uber " << q;
    }
  }
  // Without this the test would pass having compared nothing if uber_serves refused every pair.
  EXPECT_GT(pairs, 100u) << "the chains link many permutations";
}

}  // namespace
