#pragma once
// Collision content shared by the set pieces' generated descriptions:
// closed convex solids (type 22, polygon meshes), the shape list that
// instances one of them (type 23) and the shape link of a key space
// (type 40) that leads a model's key to its list, with the checks a
// solid passes before it is written.
//
// A key space's shape link is the item {kCollShapeLinkLow, the key's high
// word}: the game looks a model's shapes up through it (the level's
// asset_find_linked_type23).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/database/adb_collision.h"

namespace content {

constexpr uint32_t kCollShapeLinkLow = 0x2E973DF6u;  // the shape link's key in a key space

// A closed ellipsoid of half-extents `half` about the origin, its poles on
// the x axis: `meridians` meridians half a step off the axes and `bands`
// bands (odd, so a ray along an axis meets a face inside, not an edge),
// outward winding.
adbw::CollPolygonMesh collision_ellipsoid_mesh(const std::array<float, 3>& half, uint32_t meridians, uint32_t bands);

// A closed box of half-extents `half` about `centre`: eight corners, six
// quads wound outwards.
adbw::CollPolygonMesh collision_box_mesh(const std::array<float, 3>& centre, const std::array<float, 3>& half);

// The failures of a solid, each on a line of its own starting "\n  ":
// open (an edge not walked once each way), a polygon with fewer than three
// corners or one past the solid's vertices, not convex or wound inwards
// (seen from the solid's vertex centre). Empty when it is sound.
std::string check_collision_mesh(const adbw::CollPolygonMesh& m);

// "0x..." of a key; "hex:..." of bytes (the description's item forms).
std::string collision_hex(uint64_t v);
std::string collision_bytes_hex(const adbw::CollBytes& b);

// One solid under its own shape list and the shape link that leads to it:
// the mesh `mesh_key` (type 22), the list `list_key` (type 23, one mesh
// instance placed by `world`: three rows, translation in the fourth lane)
// and the link {kCollShapeLinkLow, link_high} to the list (type 40).
struct CollisionModel {
  uint64_t mesh_key;
  uint64_t list_key;
  uint32_t link_high;
  std::array<float, 12> world;
  adbw::CollPolygonMesh mesh;
};
// The files the description's tables take their data from.
struct CollisionFiles {
  const char* data;    // the meshes and the lists, e.g. "content/kind3_collision.bin"
  const char* second;  // the lists' mesh addresses
  const char* links;   // the shape links
};
// The description's lines for the solids: each table once, its items in
// the given order. The meshes and lists share one data file, so a list's
// check finds its mesh in its own import.
std::string collision_models_description(const std::vector<CollisionModel>& models, const CollisionFiles& files);

}  // namespace content
