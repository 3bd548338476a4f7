#include "tools/content/kind1_content.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

namespace content {

const uint32_t kKind1RowNames[9] = {0x00B0D100u, 0x00CA0001u, 0x007A0000u, 0x007A0003u, 0x007A0001u,
                                    0x007A0002u, 0x00C4A100u, 0x005A0007u, 0x005A0008u};

namespace {

constexpr uint32_t kKind1HashMesh = 0x2F39963Au;       // type 22
constexpr uint32_t kKind1HashShapes = 0x1671997Eu;     // type 23
constexpr uint32_t kKind1HashShapeLink = 0xC185C841u;  // type 40
constexpr uint32_t kKind1HashTemplate = 0x736B0B34u;   // type 24
constexpr uint32_t kKind1Meridians = 12;
constexpr uint32_t kKind1Bands = 7;
constexpr double kKind1Pi = 3.14159265358979323846;
// The play view at rest for one player on a 16:9 display (game/play
// play_view.cpp): the half height, the aspect, and the wide scale.
constexpr float kKind1ViewHalfHeight = 12.683797f;
constexpr float kKind1Aspect = 16.0f / 9.0f;
constexpr float kKind1WideScale = 1.6f;

std::string kind1_hex(uint64_t v) {
  char t[24];
  std::snprintf(t, sizeof(t), "0x%llX", static_cast<unsigned long long>(v));
  return t;
}

std::string kind1_bytes_hex(const adbw::CollBytes& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "hex:";
  for (uint8_t c : b) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

struct Kind1V3 {
  double x, y, z;
};
Kind1V3 kind1_vertex(const adbw::CollPolygonMesh& m, uint16_t i) {
  return Kind1V3{m.vertices[3u * i], m.vertices[3u * i + 1], m.vertices[3u * i + 2]};
}
Kind1V3 kind1_sub(Kind1V3 a, Kind1V3 b) { return Kind1V3{a.x - b.x, a.y - b.y, a.z - b.z}; }
Kind1V3 kind1_cross(Kind1V3 a, Kind1V3 b) {
  return Kind1V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double kind1_dot(Kind1V3 a, Kind1V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

adbw::CollPolygonMesh kind1_body_mesh() {
  adbw::CollPolygonMesh m;
  const auto put = [&](double x, double y, double z) {
    m.vertices.push_back(static_cast<float>(x));
    m.vertices.push_back(static_cast<float>(y));
    m.vertices.push_back(static_cast<float>(z));
  };
  // The poles lie on the body's x axis; vertex 0 the +x pole, then the
  // rings of the bands' borders, then the -x pole. The meridians stand half
  // a step off the axes and the bands are odd in number, so a ray along an
  // axis meets a face inside, not an edge.
  put(kKind1BodyHalf[0], 0, 0);
  for (uint32_t r = 1; r < kKind1Bands; ++r) {
    const double theta = kKind1Pi * r / kKind1Bands;
    for (uint32_t j = 0; j < kKind1Meridians; ++j) {
      const double phi = 2.0 * kKind1Pi * (j + 0.5) / kKind1Meridians;
      put(kKind1BodyHalf[0] * std::cos(theta), kKind1BodyHalf[1] * std::sin(theta) * std::cos(phi),
          kKind1BodyHalf[2] * std::sin(theta) * std::sin(phi));
    }
  }
  const uint16_t last = static_cast<uint16_t>(1 + (kKind1Bands - 1) * kKind1Meridians);
  put(-kKind1BodyHalf[0], 0, 0);
  const auto ring = [](uint32_t r, uint32_t j) {
    return static_cast<uint16_t>(1 + (r - 1) * kKind1Meridians + j % kKind1Meridians);
  };
  // Each polygon winds outwards (its normal by the right-hand rule points
  // away from the centre). The bands' quads are planar: the solid is an
  // affine image of a sphere, whose such quads are trapezoids.
  for (uint32_t j = 0; j < kKind1Meridians; ++j) m.polygons.push_back({0, {0, ring(1, j), ring(1, j + 1)}});
  for (uint32_t r = 1; r + 1 < kKind1Bands; ++r) {
    for (uint32_t j = 0; j < kKind1Meridians; ++j)
      m.polygons.push_back({0, {ring(r, j), ring(r + 1, j), ring(r + 1, j + 1), ring(r, j + 1)}});
  }
  for (uint32_t j = 0; j < kKind1Meridians; ++j)
    m.polygons.push_back({0, {last, ring(kKind1Bands - 1, j + 1), ring(kKind1Bands - 1, j)}});
  return m;
}

std::array<float, 12> kind1_body_world() {
  const float s = kKind1WideScale;
  const float x = kKind1Aspect * kKind1ViewHalfHeight;
  return {0.0f, 0.0f, -s, x, 0.0f, s, 0.0f, 0.0f, s, 0.0f, 0.0f, 0.0f};
}

adbw::CollBytes kind1_shape_list(uint32_t base, uint32_t mesh) {
  adbw::CollShape body;
  body.kind = 4;
  body.world = kind1_body_world();
  body.mesh = mesh;
  return adbw::collision_shape_list({body}, {}, base);
}

bool check_kind1_content(const adbw::CollPolygonMesh& m, std::string* error) {
  std::string failures;
  const uint32_t count = static_cast<uint32_t>(m.vertices.size() / 3);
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
    Kind1V3 centre{0, 0, 0};
    for (uint16_t i : idx) {
      const Kind1V3 v = kind1_vertex(m, i);
      centre = Kind1V3{centre.x + v.x / idx.size(), centre.y + v.y / idx.size(), centre.z + v.z / idx.size()};
    }
    for (size_t k = 0; k < idx.size(); ++k) {
      const uint16_t a = idx[k];
      const uint16_t b = idx[(k + 1) % idx.size()];
      ++edges[{a, b}];
      // Convex and outwards: every corner turns the same way as the
      // polygon faces, away from the solid's centre.
      const Kind1V3 c = kind1_vertex(m, idx[(k + 2) % idx.size()]);
      const Kind1V3 turn = kind1_cross(kind1_sub(kind1_vertex(m, b), kind1_vertex(m, a)), kind1_sub(c, kind1_vertex(m, b)));
      if (!(kind1_dot(turn, centre) > 0.0)) {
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
  std::set<uint32_t> names(std::begin(kKind1RowNames), std::end(kKind1RowNames));
  if (names.size() != 9) failures += "\n  a row's name word repeats";
  if (failures.empty()) return true;
  *error = "rule kind1 content:" + failures;
  return false;
}

std::string kind1_description() {
  // The mesh and the list share one data file: the list's check finds the
  // mesh in its own import.
  std::string out = "# Level mode 1's creature: the body's solid and shape list, the key space's shape link, the rows' templates.\n";
  out += "table " + kind1_hex(kKind1HashMesh) + " data=content/kind1_collision.bin align=16\n";
  out += "item " + kind1_hex(kKind1BodyMeshKey) + " " + kind1_bytes_hex(adbw::collision_polygon_mesh(kind1_body_mesh(), 0)) + "\n";
  out += "table " + kind1_hex(kKind1HashShapes) +
         " data=content/kind1_collision.bin align=16 second=content/kind1_shape_keys.bin\n";
  out += "item " + kind1_hex(kKind1ShapesKey) + " " + kind1_bytes_hex(kind1_shape_list(0, 0)) + "\n";
  out += "second u64:" + kind1_hex(kKind1BodyMeshKey) + "\n";
  out += "table " + kind1_hex(kKind1HashShapeLink) + " form=strided data=content/kind1_links.bin\n";
  out += "item " + kind1_hex(uint64_t{kKind1Group} << 32 | kKind1ShapeLinkLow) + " u64:" + kind1_hex(kKind1ShapesKey) + "\n";
  // Placeholder templates: no shells.
  out += "table " + kind1_hex(kKind1HashTemplate) +
         " data=content/kind1_templates.bin align=16 second=content/kind1_template_keys.bin\n";
  for (uint32_t name : kKind1RowNames) {
    out += "item " + kind1_hex(uint64_t{kKind1TemplateWord} << 32 | name) + " zero:32\nsecond zero:8\n";
  }
  return out;
}

}  // namespace content
