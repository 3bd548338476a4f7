#pragma once
// Level mode 3's set piece in the generated archive: its models in the
// family's key space 0x35C54A4A, each with geometry of its own (the shared
// model-content writer, model_content.h), drawn with the solid-coloured
// models' palette material (kKind3ModelMaterial): the body (0x5CB8A1B6), the three further
// models (0x5A69FA6E, the spin part; 0x5112B70D; 0x6812AD0F), the three
// limb models (0x655CB05D; 0x113DA315, which limbs 1 and 3 share;
// 0x3F2F63DF), and the arrival model (0x358A5FF0): four groups on switch
// bits 0, 3, 5 and 2 with the named parts "000" to "003" on those bits, the
// first bit of each of the four arrival events. The level's preload marker
// names each of them for level 9's group.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/content/collision_content.h"
#include "tools/content/model_content.h"

namespace content {

constexpr uint32_t kKind3Family = 0x35C54A4Au;
constexpr uint64_t kKind3ModelMaterial = kPaletteMaterial;  // the solid-coloured models' material

// The names whose hashes (from 0) name the body's part nodes: small parts
// 1-2, chains 1-4, mid parts 1-4, the first chain's second and third
// joints and the throw point (the game's kKind3PartNodeNames).
extern const char* const kKind3PartNodeNames[13];

// The set piece's models. The body, the three further models and the limb
// models carry skeletons: the body its posed node 0x09D3EBC3, the limbs'
// hang nodes, the part nodes and the throw point; the three further models
// the numbered nodes "01" to "12" hashed from their name words; each limb
// model Q2 (0xCE76C999, turned by the stowed angle), Q3 (0xDF0EC91D) and
// its tip (0xC0F90BA6, at its throw length).
ModelContentSet kind3_model_content();

// The 64-bit key of a model of the family.
constexpr uint64_t kind3_model_key(uint32_t name) { return model_content_key(name, kKind3Family); }

// False (with the failures, rule "kind3 models") when the writer's checks
// fail, the arrival model's parts are not "000" to "003" on the four
// events' bits, or a collision model's solid is open, not convex or wound
// inwards.
bool check_kind3_models(const ModelContentSet& set, std::string* error);

// The collision models of the body (0x5CB8A1B6) and of the small parts
// (0x6812AD0F, which both parts take): each a closed box over its model's
// box in the model's own space (the game poses it where the model stands
// at a shot's time), under a shape list of its own that the model's key
// finds through the shape link {kShapeLinkLow, the model's name word}.
// The list's key is {kKind3ShapesLow, name}, the solid's {kKind3SolidLow,
// name}.
constexpr uint32_t kKind3ShapesLow = 0x5BA9E510u;
constexpr uint32_t kKind3SolidLow = 0x5BA9E511u;
constexpr std::array<float, 3> kKind3BodyHalf = {1.5f, 1.0f, 2.5f};
constexpr std::array<float, 3> kKind3PartHalf = {0.4f, 0.4f, 0.4f};
std::vector<CollisionContent> kind3_collision_models();

// The description's lines: the models, the collision models, the effect
// items.
std::string kind3_model_description(const ModelContentSet& set);

}  // namespace content
