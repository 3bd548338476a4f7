#pragma once
// Models of the generated content with geometry of their own: each model
// is built from simple solids (boxes, cylinders, capsules, spheres) into
// vertex and index data of one of the engine's two vertex formats, one
// geometry per mesh group, and may carry a skeleton of named nodes (the
// hierarchy table, a named entry, and one node item per node, whose key is
// {node hash, model name} and whose auxiliary value is the node's index).
// The description lines this writes join the game's own tables (types 11,
// 12, 13, 14 and 15, the node table and the hierarchy tables), so a level's
// marker that marks a model and its geometry marks only items of the model
// and never the game's shared triangle.
//
// Keys, for a family (the key space's low word) and a model's name (its
// high word): the model {name, family}; the geometry, vertex and index
// data of group g {name, family ^ tag ^ g} (model_content_geometry_key and
// the two beside it); the family's declaration of a format {"DECL", family
// ^ format}; the nodes {hash, name} and the hierarchy {0x0A8465D2, name}.
// The material is the caller's (the game's triangle material unless given).
#include <cstdint>
#include <string>
#include <vector>

namespace content {

enum class SolidShape : uint8_t { Box, Cylinder, Capsule, Sphere };

// One solid in model space. Box: half-extents size[0..2]. Cylinder and
// capsule: radius size[0] and half-length size[1] (of the straight part)
// along the axis (0 x, 1 y, 2 z). Sphere: radius size[0].
struct Solid {
  SolidShape shape = SolidShape::Box;
  float size[3] = {0.5f, 0.5f, 0.5f};
  float at[3] = {0.0f, 0.0f, 0.0f};
  uint8_t axis = 1;
  uint32_t colour = 0xFFC0C0C0u;  // ARGB, the coloured format's colour
};

// A solid of the shape with its three sizes, at (x, y, z), along the axis.
inline Solid model_solid(SolidShape shape, float s0, float s1, float s2, float x, float y, float z, uint8_t axis = 1,
                         uint32_t colour = 0xFFC0C0C0u) {
  return Solid{shape, {s0, s1, s2}, {x, y, z}, axis, colour};
}

// A node of a model's skeleton: its name hash, its parent (-1: a root,
// else an earlier node), its place in model space and its turn about the
// model's first axis (radians); the stored pose is the one relative to its
// parent.
struct ModelNode {
  uint32_t hash = 0;
  int16_t parent = -1;
  float at[3] = {0.0f, 0.0f, 0.0f};
  float turn = 0.0f;
};

// A mesh group: its switch bit, its solids and, when named, the model's
// named part on that bit (the set pieces' parts; kind is the trail kind).
struct ModelGroup {
  uint8_t bit = 0;
  std::vector<Solid> solids;
  std::string part;  // empty: no named part
  uint8_t part_kind = 0;
  int16_t node = -1;  // the node whose matrix carries the mesh (-1: the root); solids in its frame
};

struct ModelContent {
  uint32_t name = 0;  // the model key's high word; the nodes' key space
  std::vector<ModelGroup> groups;
  std::vector<ModelNode> nodes;  // empty: no skeleton
  uint64_t material = 0;         // 0: the set's material
  std::vector<uint8_t> parts;    // groups per mesh part, in group order; empty: one part of every group
  // A model that poses another's bones (the ships): the key of its
  // animation-layer description (a type-16 skeleton) and of its pose clips,
  // its clip table in order; 0 and empty: none. Not with nodes of its own.
  uint64_t skeleton = 0;
  std::vector<uint64_t> clips;
};

enum class VertexFormat : uint8_t {
  Coloured = 1,  // 16 bytes: position, ARGB colour (the game's triangle material's format)
  Lit = 2,       // 44 bytes: position, normal, texture coordinates, tangent
  // 20 bytes: position and texture coordinates at the model palette's block
  // of the solid's colour (tools/dds palette), drawn with kPaletteMaterial:
  // the uber kind draws textured parts, but no position of it reads a
  // vertex colour element.
  Palette = 3,
};

// The solid-coloured models' material: kind 47 over the palette texture,
// opaque, of the class the frame's camera draws on the play field
// (game/play/demo_content.desc).
constexpr uint64_t kPaletteMaterial = 0x4D41544C00000011ull;
// The same in the class the near camera draws (layer 1): models placed in
// the UI camera's space, whose fixed view is the screen's (the in-world
// HUD's housings).
constexpr uint64_t kPaletteNearMaterial = 0x4D41544C00000012ull;

// The models of one description, in one key space and vertex format.
struct ModelContentSet {
  uint32_t family = 0;
  VertexFormat format = VertexFormat::Coloured;
  uint64_t material = 0x4D41544C00000001ull;  // the game's triangle material
  std::string files;                          // data files "content/<files>_*.bin"
  std::vector<ModelContent> models;
};

// The node hash of a numbered or named node: the system's name hash of the
// text continued from `seed` (a model's seed value; 0 for plain names).
uint32_t model_node_hash(const std::string& name, uint32_t seed = 0);

constexpr uint64_t model_content_key(uint32_t name, uint32_t family) { return uint64_t{name} << 32 | family; }
constexpr uint64_t model_content_geometry_key(uint32_t name, uint32_t family, uint32_t group) {
  return uint64_t{name} << 32 | (family ^ 0x47454F00u ^ group);
}
constexpr uint64_t model_content_vertices_key(uint32_t name, uint32_t family, uint32_t group) {
  return uint64_t{name} << 32 | (family ^ 0x56455200u ^ group);
}
constexpr uint64_t model_content_indices_key(uint32_t name, uint32_t family, uint32_t group) {
  return uint64_t{name} << 32 | (family ^ 0x494E4400u ^ group);
}
constexpr uint64_t model_content_declaration_key(uint32_t family, VertexFormat f) {
  return uint64_t{0x4445434Cu} << 32 | (family ^ static_cast<uint32_t>(f));
}
constexpr uint64_t model_content_node_key(uint32_t name, uint32_t hash) { return uint64_t{name} << 32 | hash; }

// A model's own vertex and index data as built: the vertices in the set's
// format, the triangle list's indices, the bounding box and sphere.
struct BuiltGeometry {
  std::vector<uint8_t> vertices;
  std::vector<uint16_t> indices;
  uint32_t vertex_count = 0;
  float box_centre[3] = {};
  float box_half[3] = {};
  float sphere[4] = {};
};
// False when the solids give no triangle or more vertices than 16-bit
// indices reach, or (the palette format) a solid's colour is not in the
// model palette.
bool model_content_build(const std::vector<Solid>& solids, VertexFormat format, BuiltGeometry* out);

// False (with the failures, under the rule's name) when a key is given
// twice, a model has no group or a group no solid, a geometry does not fit
// 16-bit indices, a node's parent is not an earlier node, a node hash is
// given twice in a model, a switch bit is above 31, or (the palette format)
// a solid's colour is not in the model palette.
bool check_model_content(const ModelContentSet& set, const std::string& rule, std::string* error);

// The description's lines: the declaration, per group its vertex data,
// index data and geometry, the models, and per model with a skeleton its
// hierarchy (a named entry) and node items.
std::string model_content_description(const ModelContentSet& set);

}  // namespace content
