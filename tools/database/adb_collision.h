#pragma once
// Collision data for the asset database: meshes (type 22) and shape lists
// (type 23), laid out as engine/anim/collision.h reads them.
//
// Every address inside a record is written as base + its distance from the
// record's first byte: base 0 gives the self-relative words the engine's
// relocation makes absolute; a test that places the bytes in the arena at
// offset A passes A and gets final addresses.
//
// Fields of ours (no loader reads them before the collision check does):
// mesh +17 the check state (0, written by the check), +76 and +80 the grid
// box's lower and upper height above the origin; shape list +6 the check
// state. A grid's cell table holds r x c + 1 cluster addresses by slot
// (coll_grid_slot; cells sharing a slot share its clusters) and ends at
// an empty 8-byte cluster so that every address has a header behind it.
#include <array>
#include <cstdint>
#include <vector>

namespace adbw {

using CollBytes = std::vector<uint8_t>;

struct CollPolygon {
  uint8_t layer = 0;              // a name index before the slot relocation
  std::vector<uint16_t> indices;  // three or more, consistent winding
};

struct CollPolygonMesh {
  std::array<float, 4> sphere{};  // 0 radius: computed from the vertices
  std::vector<float> vertices;    // x, y, z
  std::vector<CollPolygon> polygons;
  std::vector<uint32_t> names;    // layer names
};
// Type 22, kind 0: 112-byte record, names, polygons, vertices.
CollBytes collision_polygon_mesh(const CollPolygonMesh& m, uint32_t base);

struct CollCluster {
  float lower = 0;  // box heights above the grid origin
  float upper = 0;
  std::vector<CollPolygon> polygons;
  std::vector<CollCluster> nested;  // skipped with it when its box is missed
};

struct CollGridMesh {
  std::array<float, 4> origin{};  // the grid's lower corner
  float cells_per_unit = 1;
  float height_scale = 1.0f / 256;  // quantisation of the cluster heights
  uint8_t tile_shift = 0;
  uint8_t tile_mask = 0;
  uint16_t cells_x = 0;
  uint16_t cells_z = 0;
  std::vector<std::vector<CollCluster>> cells;  // by z * cells_x + x
  std::vector<float> vertices;
  std::vector<uint32_t> names;
};
// Type 22, kind 1.
CollBytes collision_grid_mesh(const CollGridMesh& g, uint32_t base);

// A height field over n x n cells of `size` units each, every cell split
// into k x k quads of two triangles; heights from a seeded hash. Each cell
// holds one cluster without polygons whose nested clusters are its quad
// rows, so a ray that misses the cell's box skips them all.
CollGridMesh collision_height_grid(uint16_t n, float size, uint32_t k, float amplitude, uint32_t seed);
// The polygons of a grid in one list (the brute-force peer of its walk).
CollPolygonMesh collision_grid_polygons(const CollGridMesh& g);

struct CollShape {
  uint8_t kind = 0;                // 0 sphere, 4 mesh instance, others stepped over
  int16_t name = -1;               // the shape's slot name index
  std::array<float, 4> sphere{};   // kind 0
  std::array<float, 12> world{};   // kind 4: three rows, translation in the fourth lane
  uint32_t mesh = 0;               // kind 4: the mesh's final address (0: filled by the loader from its key)
};
// Type 23: 16-byte header, the shapes from +16, then the names.
CollBytes collision_shape_list(const std::vector<CollShape>& shapes, const std::vector<uint32_t>& names,
                               uint32_t base);

}  // namespace adbw
