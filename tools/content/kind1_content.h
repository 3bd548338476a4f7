#pragma once
// Level mode 1's creature in the generated archive, as a description for
// the database writer: the body's collision shapes, the shape link of the
// creature's key space and the nine rows' effect templates.
//
// The creature's nine rows share the group word 0x4B31C7A3 (the game's
// kKind1ModelTable), so they share one shape link (type 40, the key
// space's shape-link key) and one shape list (type 23). The list holds one
// mesh instance (kind 4) of the body's solid (type 22, a closed polygon
// mesh, a low ellipsoid) in the body's own frame: the game poses it where
// the body stands at the time of each ray it casts (an intro ray from the
// body, a plain shot along a lane). The templates (type 24, the row's name word with the
// template word) are placeholder composites of one shell each (the row's own
// model) until the effect library registers the creature's composites.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/content/collision_content.h"
#include "tools/content/model_content.h"
#include "tools/database/adb_collision.h"

namespace content {

constexpr uint32_t kKind1Group = 0x4B31C7A3u;          // the rows' group word
constexpr uint32_t kKind1TemplateWord = 0x7E3F1A00u;   // pairs with a row's name word
constexpr uint32_t kKind1ShapeLinkLow = kShapeLinkLow;  // the shape link's key in a key space
constexpr uint64_t kKind1ShapesKey = uint64_t{kKind1Group} << 32 | 0x5BA9E500u;  // the shape list
constexpr uint64_t kKind1BodyMeshKey = uint64_t{kKind1Group} << 32 | 0x5BA9E501u;  // the body's solid

// The nine rows' name words in row order (body, carriers, three turret
// kinds, chain segment, two swarm kinds).
extern const uint32_t kKind1RowNames[9];

// The nine models, one per row (the shared model-content writer, model_content.h), in
// the family 0x4B31C7A4, each named by its row's name word, drawn with the
// palette material (kPaletteMaterial). Each row's key is a model link (type 44) to its
// model. The body has its spinning part on switch bit 1 and a skeleton
// whose node kKind1SpreadNode stands kKind1SpreadHeight above its centre
// (the height of the intro rays' spread); the carrier its spinning part on
// bit 1.
constexpr uint32_t kKind1ModelFamily = 0x4B31C7A4u;
constexpr uint32_t kKind1SpreadNode = 0x5B7EAD00u;  // the game's kKind1SpreadNode
constexpr float kKind1SpreadHeight = 3.0f;
ModelContentSet kind1_model_content();
constexpr uint64_t kind1_model_key(uint32_t name) { return model_content_key(name, kKind1ModelFamily); }

// The spinning parts' records (type 52, two bytes each), one per row with
// a spinning part (the body's and the carriers'), keyed by the part-index
// word under the row's name word: the mesh group that spins (the game turns
// it about its z axis) and that group's switch bit. Group 0 is the row's
// hull and never spins, so an index of 0 names no spinning part.
constexpr uint32_t kKind1PartIndexWord = 0x9A27D000u;  // the game's kKind1PartIndexWord
constexpr uint8_t kKind1SpinGroup = 1;
constexpr uint8_t kKind1SpinBit = 1;
constexpr uint64_t kind1_part_index_key(uint32_t row_name) { return uint64_t{row_name} << 32 | kKind1PartIndexWord; }

// The light record of lights 10-13 (type 31, 80 bytes in the lit batch's
// light-record form: four colours, the ramp's two thresholds and its
// width, the fog flag and three zero bytes), keyed by the light word
// under the rows' group word: a dim, cool ramp over the four band levels.
constexpr uint32_t kKind1LightWord = 0x11C7E000u;  // the game's kKind1LightWord
constexpr uint64_t kKind1LightKey = uint64_t{kKind1Group} << 32 | kKind1LightWord;
constexpr std::array<float, 19> kKind1Light = {0.20f, 0.26f, 0.40f, 1.0f, 0.35f, 0.45f, 0.70f, 1.0f, 0.55f, 0.70f,
                                               0.95f, 1.0f,  0.90f, 0.95f, 1.00f, 1.0f, 0.25f, 0.75f, 0.5f};
constexpr uint8_t kKind1LightFlag = 0;

// Each row's effect template (type 24): one shell, its sphere (direction
// x, y, z and radius) below, its model the row's own (the second column's
// key, which the loader turns into the model's reference).
constexpr uint8_t kKind1TemplateShells = 1;
constexpr std::array<float, 4> kKind1ShellSphere = {0.0f, 1.0f, 0.0f, 1.0f};

// The body's solid in body units: an ellipsoid of half-extents
// kKind1BodyHalf (body x, y, z), twelve meridians, seven bands, outward
// winding.
constexpr std::array<float, 3> kKind1BodyHalf = {5.0f, 7.5f, 5.5f};
adbw::CollPolygonMesh kind1_body_mesh();

// The solid's place in its shape list: the identity, so the list stands in
// the body's own frame and the game poses it by the body's frame at the
// time of each ray it casts. Three rows, translation in the fourth lane.
constexpr std::array<float, 12> kKind1BodyWorld = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// The shape list over a mesh at `mesh` (its final address; 0: the loader
// fills it from the list's second column), its first byte at `base`.
adbw::CollBytes kind1_shape_list(uint32_t base, uint32_t mesh);

// False (with the failures) when the solid is open, a polygon has fewer
// than three corners or one past the solid's vertices, is not convex or
// winds inwards, or the rows' name words repeat.
bool check_kind1_content(const adbw::CollPolygonMesh& body, std::string* error);

// False (with the failures, rule "kind1 models") when the writer's checks
// fail, a row has no model, the spread node is missing or lies outside
// the body's solid across (the intro rays would miss), or the body's or
// the carrier's spinning group is missing, is its hull or is not on the
// spinning switch bit.
bool check_kind1_models(const ModelContentSet& set, std::string* error);

// The description's lines: the mesh (type 22), the shape list (type 23),
// the shape link (type 40), the templates (type 24), the models, the
// rows' model links (type 44), the spinning parts' records (type 52) and
// the light record (type 31).
std::string kind1_description(const ModelContentSet& models);

}  // namespace content
