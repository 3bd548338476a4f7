#pragma once
// A key space's collision in the generated archive, as a description for
// the database writer: one closed polygon solid (type 22), a shape list
// (type 23) holding one instance of it (kind 4) placed by a transform,
// and the key space's shape link (type 40, keyed {kShapeLinkLow, the key
// space's high word}) to the list, which is how the game finds the shapes
// of any model in that space. The solid and the list share one data file,
// so the list's check finds the solid in its own import.
#include <array>
#include <cstdint>
#include <string>

#include "tools/database/adb_collision.h"

namespace content {

constexpr uint32_t kShapeLinkLow = 0x2E973DF6u;  // the shape link's key in a key space

struct CollisionContent {
  std::string title;  // the description's comment line
  std::string files;  // data files "content/<files>_collision.bin", "_shape_keys.bin", "_links.bin"
  uint32_t space = 0;  // the key space's high word
  uint64_t shapes_key = 0;
  uint64_t mesh_key = 0;
  adbw::CollPolygonMesh mesh;
  std::array<float, 12> world{};  // three rows, translation in the fourth lane
};

std::string collision_hex(uint64_t v);
std::string collision_bytes_hex(const adbw::CollBytes& b);

// A box of half extents `half` about the origin: eight corners, six
// quads wound outwards.
adbw::CollPolygonMesh collision_box_mesh(const std::array<float, 3>& half);

// True when the solid is closed (every edge walked once each way) and each
// polygon has three corners or more within the solid's vertices, is convex
// and winds outwards (away from the origin of the solid's frame, which must
// lie inside it); otherwise false with a line per failure added to
// `failures`.
bool check_closed_solid(const adbw::CollPolygonMesh& m, std::string* failures);

// The shape list of one instance placed by `world` over a solid at `mesh`
// (its final address; 0: the loader fills it from the list's second
// column), its first byte at `base`.
adbw::CollBytes collision_instance_list(const std::array<float, 12>& world, uint32_t base, uint32_t mesh);

// The description's lines: the solid, the shape list and the shape link.
std::string collision_description(const CollisionContent& c);

}  // namespace content
