/*
 * Makes convex polygon solids, tests them, and hands them on in two forms: description text for
 * the database writer, or a block laid into an arena. Both forms go through the same two
 * serializers, the polygon mesh's and `collision_instance_list`; the text passes addresses of 0,
 * the arena form the offsets where the bytes will lie. Neither form calls `check_closed_solid`, so
 * whoever makes a mesh runs that test first.
 */
#include "tools/content/collision_content.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "engine/anim/collision.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"

namespace content {

namespace {

struct CollisionV3 {
  double x, y, z;
};
// Reads vertex i without a bounds test, so the index must already be known to lie in the mesh.
// Floats widen to double here, which keeps the cross and dot products of the checks in double.
CollisionV3 collision_vertex(const adbw::CollPolygonMesh& m, uint16_t i) {
  return CollisionV3{m.vertices[3u * i], m.vertices[3u * i + 1], m.vertices[3u * i + 2]};
}
CollisionV3 collision_sub(CollisionV3 a, CollisionV3 b) { return CollisionV3{a.x - b.x, a.y - b.y, a.z - b.z}; }
CollisionV3 collision_cross(CollisionV3 a, CollisionV3 b) {
  return CollisionV3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double collision_dot(CollisionV3 a, CollisionV3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
void collision_put(adbw::CollPolygonMesh* m, double x, double y, double z) {
  m->vertices.push_back(static_cast<float>(x));
  m->vertices.push_back(static_cast<float>(y));
  m->vertices.push_back(static_cast<float>(z));
}
constexpr double kCollisionPi = 3.14159265358979323846;

}  // namespace

std::string collision_hex(uint64_t v) {
  char t[24];
  std::snprintf(t, sizeof(t), "0x%llX", static_cast<unsigned long long>(v));
  return t;
}

std::string collision_bytes_hex(const adbw::CollBytes& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "hex:";
  for (uint8_t c : b) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

adbw::CollPolygonMesh collision_box_mesh(const std::array<float, 3>& half) {
  adbw::CollPolygonMesh m;
  // Corner i has x, y, z at +half where bits 0, 1, 2 of i are set.
  for (uint32_t i = 0; i < 8; ++i) {
    // Corner 5 (binary 101), for example, is (+x, -y, +z).
    m.vertices.push_back(i & 1u ? half[0] : -half[0]);
    m.vertices.push_back(i & 2u ? half[1] : -half[1]);
    m.vertices.push_back(i & 4u ? half[2] : -half[2]);
  }
  // -x, +x, -y, +y, -z, +z; each wound counter-clockwise seen from outside.
  const uint16_t faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  // The order of the indices sets the facing. Face {0, 4, 6, 2} first goes along +z, then along
  // +y, and z cross y is -x, the outward side of the -x face.
  for (const auto& f : faces) m.polygons.push_back({0, {f[0], f[1], f[2], f[3]}});
  return m;
}

// Needs at least 2 bands and 3 meridians, and few enough vertices for 16-bit indices. With 8
// meridians and 5 bands there are 4 rings of 8 and two poles: 34 vertices, the last one number 33.
adbw::CollPolygonMesh collision_ellipsoid_mesh(const std::array<float, 3>& half, uint32_t meridians, uint32_t bands) {
  adbw::CollPolygonMesh m;
  // Vertex 0 the +x pole, then the rings of the bands' borders, then the
  // -x pole.
  collision_put(&m, half[0], 0, 0);
  for (uint32_t r = 1; r < bands; ++r) {
    // The angle from the +x axis. The poles (r = 0 and r = bands) are single vertices and so are
    // left out; 5 bands give rings at 36, 72, 108 and 144 degrees, which puts the plane x = 0
    // inside the middle band.
    const double theta = kCollisionPi * r / bands;
    for (uint32_t j = 0; j < meridians; ++j) {
      const double phi = 2.0 * kCollisionPi * (j + 0.5) / meridians;
      collision_put(&m, half[0] * std::cos(theta), half[1] * std::sin(theta) * std::cos(phi),
                    half[2] * std::sin(theta) * std::sin(phi));
    }
  }
  const uint16_t last = static_cast<uint16_t>(1 + (bands - 1) * meridians);
  collision_put(&m, -half[0], 0, 0);
  // Ring r counts from 1, past the pole at vertex 0. The modulo closes the ring: with 8 meridians
  // ring(1, 8) is vertex 1 again, the same as ring(1, 0), so the last column shares its edge with
  // the first.
  const auto ring = [meridians](uint32_t r, uint32_t j) {
    return static_cast<uint16_t>(1 + (r - 1) * meridians + j % meridians);
  };
  // Each polygon winds outwards (its normal by the right-hand rule points
  // away from the centre). The bands' quads are planar: the solid is an
  // affine image of a sphere, whose such quads are trapezoids.
  for (uint32_t j = 0; j < meridians; ++j) m.polygons.push_back({0, {0, ring(1, j), ring(1, j + 1)}});
  // Quads lie between neighbouring rings, one row fewer than there are rings: 5 bands give three
  // rows, and the triangles at the two poles make up the other two bands.
  for (uint32_t r = 1; r + 1 < bands; ++r) {
    for (uint32_t j = 0; j < meridians; ++j)
      m.polygons.push_back({0, {ring(r, j), ring(r + 1, j), ring(r + 1, j + 1), ring(r, j + 1)}});
  }
  // The ring is walked backwards here, j + 1 before j, because it is seen from the -x side; the
  // order used at the +x pole would wind these triangles inwards.
  for (uint32_t j = 0; j < meridians; ++j) m.polygons.push_back({0, {last, ring(bands - 1, j + 1), ring(bands - 1, j)}});
  return m;
}

bool check_closed_solid(const adbw::CollPolygonMesh& m, std::string* failures) {
  // `failures` may already hold text from earlier solids, so success is judged by whether this
  // call added to it, not by whether it is empty.
  const size_t before = failures->size();
  const uint32_t count = static_cast<uint32_t>(m.vertices.size() / 3);
  // Closed: every edge is walked once each way.
  std::map<std::pair<uint16_t, uint16_t>, int> edges;
  for (size_t p = 0; p < m.polygons.size(); ++p) {
    const std::vector<uint16_t>& idx = m.polygons[p].indices;
    bool in_range = idx.size() >= 3;
    for (uint16_t i : idx) in_range = in_range && i < count;
    // A bad polygon is skipped before any vertex is read through its indices. Its edges then go
    // uncounted, so the edge test below can report the solid as open as well.
    if (!in_range) {
      *failures += "\n  polygon " + std::to_string(p) + ": fewer than three vertices or one past the solid's";
      continue;
    }
    CollisionV3 centre{0, 0, 0};
    for (uint16_t i : idx) {
      const CollisionV3 v = collision_vertex(m, i);
      // The mean of the corners, measured from the origin. As the origin lies inside the solid,
      // this vector points out through the face and serves as the outward direction.
      centre = CollisionV3{centre.x + v.x / idx.size(), centre.y + v.y / idx.size(), centre.z + v.z / idx.size()};
    }
    for (size_t k = 0; k < idx.size(); ++k) {
      const uint16_t a = idx[k];
      const uint16_t b = idx[(k + 1) % idx.size()];
      ++edges[{a, b}];
      // Convex and outwards: every corner turns the same way as the
      // polygon faces, away from the solid's centre.
      const CollisionV3 c = collision_vertex(m, idx[(k + 2) % idx.size()]);
      // On a box of half extents 1, corners 0, 4, 6 give edges (0, 0, 2) and (0, 2, 0), whose
      // cross product is (-4, 0, 0); with the face centre (-1, 0, 0) the dot product is 4, so the
      // corner passes.
      const CollisionV3 turn = collision_cross(collision_sub(collision_vertex(m, b), collision_vertex(m, a)),
                                               collision_sub(c, collision_vertex(m, b)));
      // Written as a negated "greater than" so that a NaN fails too. Three corners in a line give
      // 0 and are refused as well.
      if (!(collision_dot(turn, centre) > 0.0)) {
        *failures += "\n  polygon " + std::to_string(p) + ": not convex or winds inwards";
        break;
      }
    }
  }
  for (const auto& [edge, n] : edges) {
    const auto back = edges.find({edge.second, edge.first});
    // A count of 2 means two polygons walk the edge the same way, so one is flipped or doubled; a
    // missing reverse means a hole. The first such edge ends the search.
    if (n != 1 || back == edges.end() || back->second != 1) {
      *failures += "\n  the solid is open at edge " + std::to_string(edge.first) + "-" + std::to_string(edge.second);
      break;
    }
  }
  return failures->size() == before;
}

adbw::CollBytes collision_instance_list(const std::array<float, 12>& world, uint32_t base, uint32_t mesh) {
  adbw::CollShape shape;
  shape.kind = 4;
  shape.world = world;
  shape.mesh = mesh;
  return adbw::collision_shape_list({shape}, {}, base);
}

std::string collision_description(const std::string& title, const std::string& files,
                                  const std::vector<CollisionContent>& solids) {
  const std::string file = "content/" + files;
  std::string out = "# " + title + "\n";
  out += "table " + collision_hex(0x2F39963Au) + " data=" + file + "_collision.bin align=16\n";  // type 22
  for (const CollisionContent& c : solids) {
    out += "item " + collision_hex(c.mesh_key) + " " + collision_bytes_hex(adbw::collision_polygon_mesh(c.mesh, 0)) + "\n";
  }
  out += "table " + collision_hex(0x1671997Eu) + " data=" + file + "_collision.bin align=16 second=" + file +
         "_shape_keys.bin\n";  // type 23
  for (const CollisionContent& c : solids) {
    out += "item " + collision_hex(c.shapes_key) + " " + collision_bytes_hex(collision_instance_list(c.world, 0, 0)) + "\n";
    // The lists above are written with mesh address 0, so this second column, the solid's key, is
    // what ties each list to its solid.
    out += "second u64:" + collision_hex(c.mesh_key) + "\n";
  }
  out += "table " + collision_hex(0xC185C841u) + " form=strided data=" + file + "_links.bin\n";  // type 40
  for (const CollisionContent& c : solids) {
    // The space is widened to 64 bits before the shift, which would otherwise push it out of a
    // 32-bit value. Space 5 gives the key 0x52E973DF6.
    out += "item " + collision_hex(uint64_t{c.space} << 32 | kShapeLinkLow) + " u64:" + collision_hex(c.shapes_key) + "\n";
  }
  return out;
}

const CollShapeList* collision_place(const CollisionContent& c, MemoryArena* arena) {
  const size_t mesh_bytes = adbw::collision_polygon_mesh(c.mesh, 0).size();
  // Rounds the solid's size up to 16 bytes so the list starts aligned: 100 bytes put the list at
  // 112, and 112 stays 112.
  const size_t at = (mesh_bytes + 15u) & ~size_t{15};
  const size_t list_bytes = collision_instance_list(c.world, 0, 0).size();
  auto* block = static_cast<u8*>(mem_up_try(arena, at + list_bytes, 16));
  if (block == nullptr) return nullptr;
  // Serialized a second time, now that the block's place is known. The block was sized from the
  // forms at address 0, so the sizes must not depend on the address.
  const adbw::CollBytes mesh = adbw::collision_polygon_mesh(c.mesh, arena_offset_of(block));
  const adbw::CollBytes list = collision_instance_list(c.world, arena_offset_of(block + at), arena_offset_of(block));
  std::memcpy(block, mesh.data(), mesh.size());
  std::memcpy(block + at, list.data(), list.size());
  auto* shapes = reinterpret_cast<CollShapeList*>(block + at);
  return coll_shapes_check(shapes, arena_span_of(block, at + list_bytes)) ? shapes : nullptr;
}

}  // namespace content
