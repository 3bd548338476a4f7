#include "tools/content/collision_content.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

namespace content {

namespace {

constexpr uint32_t kCollHashMesh = 0x2F39963Au;       // type 22
constexpr uint32_t kCollHashShapes = 0x1671997Eu;     // type 23
constexpr uint32_t kCollHashShapeLink = 0xC185C841u;  // type 40
constexpr double kCollPi = 3.14159265358979323846;

struct CollV3 {
  double x, y, z;
};
CollV3 coll_vertex(const adbw::CollPolygonMesh& m, uint16_t i) {
  return CollV3{m.vertices[3u * i], m.vertices[3u * i + 1], m.vertices[3u * i + 2]};
}
CollV3 coll_sub(CollV3 a, CollV3 b) { return CollV3{a.x - b.x, a.y - b.y, a.z - b.z}; }
CollV3 coll_cross(CollV3 a, CollV3 b) { return CollV3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double coll_dot(CollV3 a, CollV3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void coll_put(adbw::CollPolygonMesh* m, double x, double y, double z) {
  m->vertices.push_back(static_cast<float>(x));
  m->vertices.push_back(static_cast<float>(y));
  m->vertices.push_back(static_cast<float>(z));
}

}  // namespace

adbw::CollPolygonMesh collision_ellipsoid_mesh(const std::array<float, 3>& half, uint32_t meridians, uint32_t bands) {
  adbw::CollPolygonMesh m;
  // Vertex 0 the +x pole, then the rings of the bands' borders, then the
  // -x pole.
  coll_put(&m, half[0], 0, 0);
  for (uint32_t r = 1; r < bands; ++r) {
    const double theta = kCollPi * r / bands;
    for (uint32_t j = 0; j < meridians; ++j) {
      const double phi = 2.0 * kCollPi * (j + 0.5) / meridians;
      coll_put(&m, half[0] * std::cos(theta), half[1] * std::sin(theta) * std::cos(phi),
               half[2] * std::sin(theta) * std::sin(phi));
    }
  }
  const uint16_t last = static_cast<uint16_t>(1 + (bands - 1) * meridians);
  coll_put(&m, -half[0], 0, 0);
  const auto ring = [meridians](uint32_t r, uint32_t j) {
    return static_cast<uint16_t>(1 + (r - 1) * meridians + j % meridians);
  };
  // Each polygon winds outwards (its normal by the right-hand rule points
  // away from the centre). The bands' quads are planar: the solid is an
  // affine image of a sphere, whose such quads are trapezoids.
  for (uint32_t j = 0; j < meridians; ++j) m.polygons.push_back({0, {0, ring(1, j), ring(1, j + 1)}});
  for (uint32_t r = 1; r + 1 < bands; ++r) {
    for (uint32_t j = 0; j < meridians; ++j)
      m.polygons.push_back({0, {ring(r, j), ring(r + 1, j), ring(r + 1, j + 1), ring(r, j + 1)}});
  }
  for (uint32_t j = 0; j < meridians; ++j) m.polygons.push_back({0, {last, ring(bands - 1, j + 1), ring(bands - 1, j)}});
  return m;
}

adbw::CollPolygonMesh collision_box_mesh(const std::array<float, 3>& centre, const std::array<float, 3>& half) {
  adbw::CollPolygonMesh m;
  // Corner k has x from bit 0, y from bit 1, z from bit 2 (set: +).
  for (uint32_t k = 0; k < 8; ++k) {
    coll_put(&m, centre[0] + (k & 1 ? half[0] : -half[0]), centre[1] + (k & 2 ? half[1] : -half[1]),
             centre[2] + (k & 4 ? half[2] : -half[2]));
  }
  // Outwards by the right-hand rule: -x, +x, -y, +y, -z, +z.
  const uint16_t faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  for (const auto& f : faces) m.polygons.push_back({0, {f[0], f[1], f[2], f[3]}});
  return m;
}

std::string check_collision_mesh(const adbw::CollPolygonMesh& m) {
  std::string failures;
  const uint32_t count = static_cast<uint32_t>(m.vertices.size() / 3);
  CollV3 middle{0, 0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    const CollV3 v = coll_vertex(m, static_cast<uint16_t>(i));
    middle = CollV3{middle.x + v.x / count, middle.y + v.y / count, middle.z + v.z / count};
  }
  // Closed: every edge is walked once each way.
  std::map<std::pair<uint16_t, uint16_t>, int> edges;
  for (size_t p = 0; p < m.polygons.size(); ++p) {
    const std::vector<uint16_t>& idx = m.polygons[p].indices;
    bool in_range = idx.size() >= 3;
    for (uint16_t i : idx) in_range = in_range && i < count;
    if (!in_range) {
      failures += "\n  polygon " + std::to_string(p) + ": fewer than three vertices or one past the solid's";
      continue;
    }
    CollV3 centre{0, 0, 0};
    for (uint16_t i : idx) {
      const CollV3 v = coll_sub(coll_vertex(m, i), middle);
      centre = CollV3{centre.x + v.x / idx.size(), centre.y + v.y / idx.size(), centre.z + v.z / idx.size()};
    }
    for (size_t k = 0; k < idx.size(); ++k) {
      const uint16_t a = idx[k];
      const uint16_t b = idx[(k + 1) % idx.size()];
      ++edges[{a, b}];
      // Convex and outwards: every corner turns the same way as the
      // polygon faces, away from the solid's centre.
      const CollV3 c = coll_vertex(m, idx[(k + 2) % idx.size()]);
      const CollV3 turn = coll_cross(coll_sub(coll_vertex(m, b), coll_vertex(m, a)), coll_sub(c, coll_vertex(m, b)));
      if (!(coll_dot(turn, centre) > 0.0)) {
        failures += "\n  polygon " + std::to_string(p) + ": not convex or winds inwards";
        break;
      }
    }
  }
  for (const auto& [edge, n] : edges) {
    const auto back = edges.find({edge.second, edge.first});
    if (n != 1 || back == edges.end() || back->second != 1) {
      failures += "\n  the solid is open at edge " + std::to_string(edge.first) + "-" + std::to_string(edge.second);
      break;
    }
  }
  return failures;
}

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

std::string collision_models_description(const std::vector<CollisionModel>& models, const CollisionFiles& files) {
  const std::string data = files.data;
  std::string out = "table " + collision_hex(kCollHashMesh) + " data=" + data + " align=16\n";
  for (const CollisionModel& m : models) {
    out += "item " + collision_hex(m.mesh_key) + " " + collision_bytes_hex(adbw::collision_polygon_mesh(m.mesh, 0)) + "\n";
  }
  out += "table " + collision_hex(kCollHashShapes) + " data=" + data + " align=16 second=" + files.second + "\n";
  for (const CollisionModel& m : models) {
    // The mesh's address is 0 here: the loader fills it from the second
    // column.
    adbw::CollShape shape;
    shape.kind = 4;
    shape.world = m.world;
    shape.mesh = 0;
    out += "item " + collision_hex(m.list_key) + " " + collision_bytes_hex(adbw::collision_shape_list({shape}, {}, 0)) + "\n";
    out += "second u64:" + collision_hex(m.mesh_key) + "\n";
  }
  out += "table " + collision_hex(kCollHashShapeLink) + " form=strided data=" + files.links + "\n";
  for (const CollisionModel& m : models) {
    out += "item " + collision_hex(uint64_t{m.link_high} << 32 | kCollShapeLinkLow) + " u64:" + collision_hex(m.list_key) + "\n";
  }
  return out;
}

}  // namespace content
