#pragma once
// Level mode 3's set piece in the generated archive: its models in the
// family's key space 0x35C54A4A, each with geometry of its own (the shared
// model-content writer, model_content.h), drawn with the game's triangle
// material (kKind3ModelMaterial): the body (0x5CB8A1B6), the three further
// models (0x5A69FA6E, the spin part; 0x5112B70D; 0x6812AD0F), the three
// limb models (0x655CB05D; 0x113DA315, which limbs 1 and 3 share;
// 0x3F2F63DF), and the arrival model (0x358A5FF0): four groups on switch
// bits 0, 3, 5 and 2 with the named parts "000" to "003" on those bits, the
// first bit of each of the four arrival events. The level's preload marker
// names each of them for level 9's group.
#include <cstdint>
#include <string>

#include "tools/content/model_content.h"

namespace content {

constexpr uint32_t kKind3Family = 0x35C54A4Au;
constexpr uint64_t kKind3ModelMaterial = 0x4D41544C00000001ull;  // the game's triangle material

// The set piece's models.
ModelContentSet kind3_model_content();

// The 64-bit key of a model of the family.
constexpr uint64_t kind3_model_key(uint32_t name) { return model_content_key(name, kKind3Family); }

// False (with the failures, rule "kind3 models") when the writer's checks
// fail or the arrival model's parts are not "000" to "003" on the four
// events' bits.
bool check_kind3_models(const ModelContentSet& set, std::string* error);

// The description's lines.
std::string kind3_model_description(const ModelContentSet& set);

}  // namespace content
