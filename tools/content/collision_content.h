#pragma once
// Collision content for the generated archive, as a description for the
// database writer: closed convex polygon solids (type 22), each under a
// shape list (type 23) holding one instance of it (kind 4) placed by a
// transform, and the key space's shape link (type 40, keyed
// {kShapeLinkLow, the key space's high word}) to the list, which is how
// the game finds the shapes of any model in that space. The solids and the
// lists share one data file, so a list's check finds its solid in its own
// import.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/database/adb_collision.h"

struct CollShapeList;
struct MemoryArena;

namespace content {

constexpr uint32_t kShapeLinkLow = 0x2E973DF6u;  // the shape link's key in a key space

// One solid under a shape list of its own and its key space's link to the
// list.
struct CollisionContent {
  uint32_t space = 0;  // the key space's high word
  uint64_t shapes_key = 0;
  uint64_t mesh_key = 0;
  adbw::CollPolygonMesh mesh;
  std::array<float, 12> world{};  // three rows, translation in the fourth lane
};

// "0x..." of a key; "hex:..." of bytes (the description's item forms).
std::string collision_hex(uint64_t v);
std::string collision_bytes_hex(const adbw::CollBytes& b);

// A box of half extents `half` about the origin: eight corners, six
// quads wound outwards.
adbw::CollPolygonMesh collision_box_mesh(const std::array<float, 3>& half);

// An ellipsoid of half extents `half` about the origin, its poles on the x
// axis: `meridians` meridians half a step off the axes and `bands` bands
// (odd, so a ray along an axis meets a face inside, not an edge), wound
// outwards.
adbw::CollPolygonMesh collision_ellipsoid_mesh(const std::array<float, 3>& half, uint32_t meridians, uint32_t bands);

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

// The model laid into the arena as a level's load leaves it: its solid,
// then at the next 16-byte boundary its shape list naming the solid at its
// final address, in one block from the upward cursor, checked. The list,
// or null when the arena has no room or the check refuses it (the block
// then stays taken until the caller gives the cursor back).
const CollShapeList* collision_place(const CollisionContent& c, MemoryArena* arena);

// The description's lines: `title` as a comment, then the solids, their
// shape lists and the shape links, each table once with its items in the
// given order, in the data files "content/<files>_collision.bin",
// "_shape_keys.bin" and "_links.bin".
std::string collision_description(const std::string& title, const std::string& files,
                                  const std::vector<CollisionContent>& solids);

}  // namespace content
