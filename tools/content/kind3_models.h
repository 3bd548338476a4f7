#pragma once
// Level mode 3's set piece in the generated archive: its models in the
// family's key space 0x35C54A4A, as a description for the database writer.
// The model table joins the game's own (game/play/demo_content.desc), and
// every model draws with the game's triangle (its material and geometry,
// kKind3ModelMaterial and kKind3ModelGeometry): the body (0x5CB8A1B6), the
// three further models (0x5A69FA6E, the spin part; 0x5112B70D; 0x6812AD0F),
// the three limb models (0x655CB05D; 0x113DA315, which limbs 1 and 3 share;
// 0x3F2F63DF), and the arrival model (0x358A5FF0): four meshes on switch
// bits 0, 3, 5 and 2 with the named parts "000" to "003" on those bits, the
// first bit of each of the four arrival events. The level's preload marker
// names each of them for level 9's group.
#include <cstdint>
#include <string>
#include <vector>

namespace content {

constexpr uint32_t kKind3Family = 0x35C54A4Au;
constexpr uint64_t kKind3ModelMaterial = 0x4D41544C00000001ull;  // the game's triangle material
constexpr uint64_t kKind3ModelGeometry = 0x47454F4D00000001ull;  // and its geometry

// One model of the set piece: the key's high word, its bounding radius and
// its meshes' switch bits (one group per bit, one part per group).
struct Kind3ModelDesc {
  uint32_t name;
  float radius;
  std::vector<uint8_t> bits;
  std::vector<std::string> parts;  // named parts, one per bit (empty: none)
};
std::vector<Kind3ModelDesc> kind3_model_descs();

// The 64-bit key of a model of the family.
constexpr uint64_t kind3_model_key(uint32_t name) { return uint64_t{name} << 32 | kKind3Family; }

// False (with the failures) when two models share a key, a model has no
// mesh, or a model's parts do not match its bits.
bool check_kind3_models(const std::vector<Kind3ModelDesc>& models, std::string* error);

// The description's lines: one model table (type 15) of every model.
std::string kind3_model_description(const std::vector<Kind3ModelDesc>& models);

}  // namespace content
