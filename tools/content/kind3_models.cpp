#include "tools/content/kind3_models.h"

#include <cstdio>
#include <set>

namespace content {

namespace {

constexpr uint32_t kKind3HashModel = 0x79B4A119u;  // type 15
constexpr uint32_t kKind3KeysHigh = 0x4D4F444Cu;   // the node keys' high word of the game's triangle ("MODL")

std::string kind3_hex(uint64_t v) {
  char t[24];
  std::snprintf(t, sizeof(t), "0x%llX", static_cast<unsigned long long>(v));
  return t;
}

std::string kind3_num(uint32_t v) { return std::to_string(v); }

std::string kind3_float(float v) {
  char t[32];
  std::snprintf(t, sizeof(t), "%.9g", static_cast<double>(v));
  return t;
}

}  // namespace

std::vector<Kind3ModelDesc> kind3_model_descs() {
  return {
      {0x5CB8A1B6u, 6.0f, {0}, {}},                                  // the body
      {0x5A69FA6Eu, 2.0f, {0}, {}},                                  // the spin part
      {0x5112B70Du, 1.5f, {0}, {}},                                  // further model 2
      {0x6812AD0Fu, 1.5f, {0}, {}},                                  // further model 3
      {0x655CB05Du, 3.0f, {0}, {}},                                  // limb 0
      {0x113DA315u, 2.5f, {0}, {}},                                  // limbs 1 and 3
      {0x3F2F63DFu, 3.0f, {0}, {}},                                  // limb 2
      {0x358A5FF0u, 2.0f, {0, 3, 5, 2}, {"000", "001", "002", "003"}},  // the arrival model
  };
}

bool check_kind3_models(const std::vector<Kind3ModelDesc>& models, std::string* error) {
  std::string failures;
  std::set<uint32_t> names;
  for (const Kind3ModelDesc& m : models) {
    const std::string name = kind3_hex(m.name);
    if (!names.insert(m.name).second) failures += "\n  " + name + ": given twice";
    if (m.bits.empty()) failures += "\n  " + name + ": no mesh";
    if (!m.parts.empty() && m.parts.size() != m.bits.size()) failures += "\n  " + name + ": parts do not match the bits";
    for (uint8_t b : m.bits) {
      if (b > 31) failures += "\n  " + name + ": switch bit " + kind3_num(b);
    }
  }
  if (failures.empty()) return true;
  *error = "rule kind3 models:" + failures;
  return false;
}

std::string kind3_model_description(const std::vector<Kind3ModelDesc>& models) {
  // Each record: the 64-byte fixed part (no clips; n meshes, one geometry,
  // one material; one part of n groups, a mesh each), then the part bounds
  // {0, n} to a 4-byte boundary, the groups {switch bit, first mesh}, the
  // meshes {node 0, material 0, geometry 0, plain instances}, the geometry
  // and the material table. The second column: no nodes, the key high
  // word, no skeleton name, no layers, the material's and the geometry's
  // keys, then the named-part table when the model has parts.
  std::string out =
      "# Level mode 3's set piece: its models, each the game's triangle.\n"
      "table " + kind3_hex(kKind3HashModel) + " data=content/kind3_models.bin align=16 second=content/kind3_model_keys.bin\n";
  for (const Kind3ModelDesc& m : models) {
    const uint32_t n = static_cast<uint32_t>(m.bits.size());
    out += "item " + kind3_hex(kind3_model_key(m.name)) + " u8:0 u8:0 u16:" + kind3_num(n) + " u16:1 u16:1 u16:0 u16:0 u16:1 u16:" + kind3_num(n) +
           " ref:groups ref:meshes ref:geometries ref:materials u32:0 u32:0 u32:0 u32:0 f32:0 f32:0 f32:0 f32:" +
           kind3_float(m.radius) + " mark:groups";
    out += " u8:0 u8:" + kind3_num(n) + " align:4";
    for (uint32_t g = 0; g < n; ++g) out += " u16:" + kind3_num(m.bits[g]) + " u16:" + kind3_num(g);
    out += " mark:meshes";
    for (uint32_t k = 0; k < n; ++k) out += " u16:0 u16:0 u16:0 i16:-1 u32:0";
    out += " mark:geometries u32:0 mark:materials u32:0\n";
    out += "second zero:6 u16:0 u32:" + kind3_hex(kKind3KeysHigh) + " u32:0 u64:0 u64:" + kind3_hex(kKind3ModelMaterial) +
           " u64:" + kind3_hex(kKind3ModelGeometry);
    if (!m.parts.empty()) {
      out += " u32:0x53545250 u32:" + kind3_num(n);
      // Each part on node 0; kinds alternate 0 and 1 (the trail kinds).
      for (uint32_t p = 0; p < n; ++p) out += " part:" + m.parts[p] + ",0," + kind3_num(m.bits[p]) + "," + kind3_num(p % 2);
    }
    out += "\n";
  }
  return out;
}

}  // namespace content
