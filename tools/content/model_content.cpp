/*
 * Tessellates simple solids into vertex and index bytes, and writes them with their models,
 * skeletons and keys as the text lines of a content description. McBuilder gathers the solids of
 * one group into a shared vertex and index list; model_content_build measures that list and packs
 * it in the chosen format. check_model_content builds the groups to find failures, and
 * model_content_description builds them again to write the lines. The description does not test
 * its input, so a set has to pass the check first. No state is kept between calls.
 */
#include "tools/content/model_content.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "engine/core/name_hash.h"
#include "tools/database/adb_records.h"
#include "tools/dds/dds_writer.h"

namespace content {

namespace {

constexpr uint32_t kMcHashDeclaration = 0x284D1452u;  // type 11
constexpr uint32_t kMcHashVertices = 0x71267240u;     // type 12
constexpr uint32_t kMcHashIndices = 0xD9AE087Au;      // type 13
constexpr uint32_t kMcHashGeometry = 0xB61C9675u;     // type 14
constexpr uint32_t kMcHashModel = 0x79B4A119u;        // type 15
constexpr uint32_t kMcHashNodes = 0x4E4F4445u;        // the node items
constexpr uint32_t kMcHashHierarchy = 0xADFED51Du;    // type 5, the named tables
constexpr uint32_t kMcHierarchyLow = 0x0A8465D2u;     // the hierarchy's key low word
constexpr uint8_t kMcTriangleList = 4;
constexpr uint32_t kMcSegments = 12;  // around a round solid
constexpr uint32_t kMcRings = 8;      // pole to pole (even: a capsule splits at the middle)
constexpr float kMcPi = 3.14159265358979f;

std::string mc_hex(uint64_t v) {
  char t[24];
  std::snprintf(t, sizeof(t), "0x%llX", static_cast<unsigned long long>(v));
  return t;
}

std::string mc_num(uint32_t v) { return std::to_string(v); }

// Nine significant digits are enough for a 32-bit float to read back as the same value: 0.1f is
// written 0.100000001.
std::string mc_float(float v) {
  char t[32];
  std::snprintf(t, sizeof(t), "%.9g", static_cast<double>(v));
  return t;
}

std::string mc_bytes(const std::vector<uint8_t>& b) {
  static const char* const kDigits = "0123456789abcdef";
  std::string s = "hex:";
  for (uint8_t v : b) {
    s += kDigits[v >> 4];
    s += kDigits[v & 15];
  }
  return s;
}

// Carries every element that a format may store; model_content_build picks among them. The lit
// format stores no colour, so a solid's colour has no effect there.
struct McVertex {
  float p[3];
  float n[3];
  float uv[2];
  float t[3];
  uint32_t colour;
};

// A solid's frame: the axis and the two directions across it.
struct McFrame {
  float a[3] = {}, b[3] = {}, c[3] = {};
};

// b and c follow a in cyclic order, so b cross c is a for each axis: axis 2 gives a = z, b = x, c
// = y. The winding in join_rings rests on this. The remainder keeps an axis above 2 inside the
// arrays.
McFrame mc_frame(uint8_t axis) {
  McFrame f;
  const uint32_t k = axis % 3;
  f.a[k] = 1.0f;
  f.b[(k + 1) % 3] = 1.0f;
  f.c[(k + 2) % 3] = 1.0f;
  return f;
}

void mc_combine(float* out, const float* at, const McFrame& f, float x, float y, float z) {
  for (int i = 0; i < 3; ++i) out[i] = (at != nullptr ? at[i] : 0.0f) + f.a[i] * x + f.b[i] * y + f.c[i] * z;
}

// Solids append to the same two lists, so each shape takes the index of its first vertex from the
// list and counts from there. Indices stay 32 bits wide here so that an oversized group can be
// counted instead of wrapping; model_content_build narrows them after its limit test.
class McBuilder {
 public:
  std::vector<McVertex> v;
  std::vector<uint32_t> idx;

  uint32_t add(const McVertex& x) {
    v.push_back(x);
    return static_cast<uint32_t>(v.size() - 1);
  }
  void tri(uint32_t a, uint32_t b, uint32_t c) {
    idx.push_back(a);
    idx.push_back(b);
    idx.push_back(c);
  }

  // Six faces with four vertices of their own, 24 vertices and 12 triangles in all, because a
  // corner shared between faces could hold just one normal.
  void box(const Solid& s) {
    for (uint32_t k = 0; k < 3; ++k) {
      for (int sign = -1; sign <= 1; sign += 2) {
        // u and w follow k cyclically, so the corners (-1,-1), (1,-1), (1,1), (-1,1) run
        // counter-clockwise seen from the positive k side. The negative face is seen from behind,
        // hence its swapped triangles below.
        const uint32_t u = (k + 1) % 3, w = (k + 2) % 3;
        const uint32_t first = static_cast<uint32_t>(v.size());
        const float cu[4] = {-1, 1, 1, -1}, cw[4] = {-1, -1, 1, 1};
        for (int q = 0; q < 4; ++q) {
          McVertex x{};
          x.p[k] = s.at[k] + sign * s.size[k];
          x.p[u] = s.at[u] + cu[q] * s.size[u];
          x.p[w] = s.at[w] + cw[q] * s.size[w];
          x.n[k] = static_cast<float>(sign);
          x.t[u] = 1.0f;
          x.uv[0] = 0.5f + 0.5f * cu[q];
          x.uv[1] = 0.5f + 0.5f * cw[q];
          x.colour = s.colour;
          add(x);
        }
        // Counter-clockwise about the outward normal.
        if (sign > 0) {
          tri(first, first + 1, first + 2);
          tri(first, first + 2, first + 3);
        } else {
          tri(first, first + 2, first + 1);
          tri(first, first + 3, first + 2);
        }
      }
    }
  }

  // Rings of kMcSegments + 1 vertices (the seam twice), joined in quads.
  void join_rings(uint32_t first, uint32_t rings) {
    const uint32_t row = kMcSegments + 1;
    for (uint32_t r = 0; r + 1 < rings; ++r) {
      for (uint32_t j = 0; j < kMcSegments; ++j) {
        const uint32_t a = first + r * row + j, b = a + 1, c = a + row + 1, d = a + row;
        // This winds counter-clockwise about the outward normal only while the rings are stored
        // from the positive end of the axis to the negative one and each ring runs from b towards
        // c, as capsule and cylinder store them. Reversing one of the two orders would turn the
        // surface inside out.
        tri(a, d, c);
        tri(a, c, b);
      }
    }
  }

  // A sphere whose upper half is lifted by `half` along the axis and whose
  // lower half is lowered by it: a sphere for 0, else a capsule.
  void capsule(const Solid& s, float radius, float half) {
    const McFrame f = mc_frame(s.axis);
    const uint32_t first = static_cast<uint32_t>(v.size());
    uint32_t rings = 0;
    for (uint32_t i = 0; i <= kMcRings; ++i) {
      // A capsule stores the equator ring twice, once raised and once lowered by half, and the
      // quads between the two copies become its straight wall. A sphere needs one equator; a
      // second at the same place would add quads of no area.
      const bool middle = 2 * i == kMcRings;
      for (int copy = 0; copy < ((middle && half > 0.0f) ? 2 : 1); ++copy) {
        const float lat = 0.5f * kMcPi - kMcPi * static_cast<float>(i) / kMcRings;
        // Radius 0.4 and half 0.8 put the first pole at 1.2, the equator copies at 0.8 and -0.8
        // and the last pole at -1.2: 10 rings, 130 vertices, 216 triangles. A sphere has 9 rings,
        // 117 vertices and 192 triangles.
        const float lift = 2 * i < kMcRings || (middle && copy == 0 && half > 0.0f) ? half : -half;
        for (uint32_t j = 0; j <= kMcSegments; ++j) {
          const float lon = 2.0f * kMcPi * static_cast<float>(j) / kMcSegments;
          // A unit vector at every latitude and longitude, so it is the normal as it stands and
          // the position once scaled by the radius. The lift moves points along the axis alone,
          // and at the equator the normals are square to it, as the straight wall needs.
          const float na = std::sin(lat), nb = std::cos(lat) * std::cos(lon), nc = std::cos(lat) * std::sin(lon);
          McVertex x{};
          mc_combine(x.p, s.at, f, radius * na + lift, radius * nb, radius * nc);
          mc_combine(x.n, nullptr, f, na, nb, nc);
          mc_combine(x.t, nullptr, f, 0.0f, -std::sin(lon), std::cos(lon));
          // The last column repeats the first one's place with coordinate 1 instead of 0; sharing
          // one vertex would make the texture run backwards across the last quad.
          x.uv[0] = static_cast<float>(j) / kMcSegments;
          x.uv[1] = static_cast<float>(i) / kMcRings;
          x.colour = s.colour;
          add(x);
        }
        ++rings;
      }
    }
    join_rings(first, rings);
  }

  // The wall and the caps have vertices of their own, so the rim keeps a hard edge: 26 for the
  // wall and 14 for each cap, 54 in all. size[2] is not read.
  void cylinder(const Solid& s) {
    const McFrame f = mc_frame(s.axis);
    const float r = s.size[0], h = s.size[1];
    const uint32_t side = static_cast<uint32_t>(v.size());
    for (int end = 0; end < 2; ++end) {
      for (uint32_t j = 0; j <= kMcSegments; ++j) {
        const float lon = 2.0f * kMcPi * static_cast<float>(j) / kMcSegments;
        McVertex x{};
        mc_combine(x.p, s.at, f, end == 0 ? h : -h, r * std::cos(lon), r * std::sin(lon));
        mc_combine(x.n, nullptr, f, 0.0f, std::cos(lon), std::sin(lon));
        mc_combine(x.t, nullptr, f, 0.0f, -std::sin(lon), std::cos(lon));
        x.uv[0] = static_cast<float>(j) / kMcSegments;
        x.uv[1] = static_cast<float>(end);
        x.colour = s.colour;
        add(x);
      }
    }
    join_rings(side, 2);
    for (int end = 0; end < 2; ++end) {
      const float sign = end == 0 ? 1.0f : -1.0f;
      McVertex centre{};
      mc_combine(centre.p, s.at, f, sign * h, 0.0f, 0.0f);
      mc_combine(centre.n, nullptr, f, sign, 0.0f, 0.0f);
      mc_combine(centre.t, nullptr, f, 0.0f, 1.0f, 0.0f);
      centre.uv[0] = centre.uv[1] = 0.5f;
      centre.colour = s.colour;
      const uint32_t c = add(centre);
      for (uint32_t j = 0; j <= kMcSegments; ++j) {
        const float lon = 2.0f * kMcPi * static_cast<float>(j) / kMcSegments;
        McVertex x = centre;
        mc_combine(x.p, s.at, f, sign * h, r * std::cos(lon), r * std::sin(lon));
        x.uv[0] = 0.5f + 0.5f * std::cos(lon);
        x.uv[1] = 0.5f + 0.5f * std::sin(lon);
        add(x);
      }
      for (uint32_t j = 0; j < kMcSegments; ++j) {
        if (end == 0) {
          tri(c, c + 2 + j, c + 1 + j);
        } else {
          tri(c, c + 1 + j, c + 2 + j);
        }
      }
    }
  }
};

void mc_put32(std::vector<uint8_t>* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void mc_putf(std::vector<uint8_t>* b, float f) {
  uint32_t v = 0;
  std::memcpy(&v, &f, 4);
  mc_put32(b, v);
}

// Each stride is the sum of what model_content_build writes per vertex: 11 floats for lit, 5 for
// the palette format, 3 floats and a colour otherwise. Change it together with mc_declaration and
// that write loop, or the stream sizes in the geometry records stop matching the data.
uint32_t mc_stride(VertexFormat f) { return f == VertexFormat::Lit ? 44u : f == VertexFormat::Palette ? 20u : 16u; }

std::vector<uint8_t> mc_declaration(VertexFormat f) {
  // D3DDECLTYPE 1 float2, 2 float3, 4 colour; usages 1 position, 2
  // texture coordinates, 3 colour, 4 normal, 5 tangent.
  if (f == VertexFormat::Lit) {
    return adbw::vertex_declaration({{2, 44, 0, 0, 1, 0}, {2, 44, 0, 12, 4, 0}, {1, 44, 0, 24, 2, 0}, {2, 44, 0, 32, 5, 0}});
  }
  if (f == VertexFormat::Palette) return adbw::vertex_declaration({{2, 20, 0, 0, 1, 0}, {1, 20, 0, 12, 2, 0}});
  return adbw::vertex_declaration({{2, 16, 0, 0, 1, 0}, {4, 16, 0, 12, 3, 0}});
}

struct McModelBounds {
  float lo[3] = {1e30f, 1e30f, 1e30f};
  float hi[3] = {-1e30f, -1e30f, -1e30f};
};

}  // namespace

uint32_t model_node_hash(const std::string& name, uint32_t seed) {
  return core_name_hash(name.data(), name.size(), seed);
}

bool model_content_build(const std::vector<Solid>& solids, VertexFormat format, BuiltGeometry* out) {
  *out = BuiltGeometry{};
  McBuilder b;
  for (const Solid& s : solids) {
    switch (s.shape) {
      case SolidShape::Box:
        b.box(s);
        break;
      case SolidShape::Cylinder:
        b.cylinder(s);
        break;
      case SolidShape::Capsule:
        b.capsule(s, s.size[0], s.size[1]);
        break;
      case SolidShape::Sphere:
        b.capsule(s, s.size[0], 0.0f);
        break;
    }
  }
  // Triangles are limited like vertices because the geometry record holds its primitive count in
  // 16 bits. A box takes 24 vertices, so 2730 boxes (65520 vertices) fit and one more does not.
  // `out` is still empty when this returns.
  if (b.idx.empty() || b.v.size() > 0xFFFF || b.idx.size() / 3 > 0xFFFF) return false;
  if (format == VertexFormat::Palette) {
    for (const Solid& s : solids) {
      // Tested before a byte is written, since the write loop casts the palette index to unsigned
      // and would turn a negative one into a huge one.
      if (ddsw::palette_index(s.colour) < 0) return false;
    }
  }
  McModelBounds m;
  for (const McVertex& x : b.v) {
    for (int i = 0; i < 3; ++i) {
      m.lo[i] = std::min(m.lo[i], x.p[i]);
      m.hi[i] = std::max(m.hi[i], x.p[i]);
    }
  }
  float r2 = 0.0f;
  for (int i = 0; i < 3; ++i) {
    out->box_centre[i] = 0.5f * (m.lo[i] + m.hi[i]);
    out->box_half[i] = 0.5f * (m.hi[i] - m.lo[i]);
    out->sphere[i] = out->box_centre[i];
  }
  // The sphere shares the box's centre but reaches only to the farthest vertex, which keeps it
  // tighter than the box's corners for round solids: a lone sphere of radius 1 gets about 1, not
  // the 1.73 of its box.
  for (const McVertex& x : b.v) {
    float d2 = 0.0f;
    for (int i = 0; i < 3; ++i) d2 += (x.p[i] - out->sphere[i]) * (x.p[i] - out->sphere[i]);
    r2 = std::max(r2, d2);
  }
  out->sphere[3] = std::sqrt(r2);
  for (const McVertex& x : b.v) {
    for (float p : x.p) mc_putf(&out->vertices, p);
    if (format == VertexFormat::Lit) {
      for (float n : x.n) mc_putf(&out->vertices, n);
      for (float u : x.uv) mc_putf(&out->vertices, u);
      for (float t : x.t) mc_putf(&out->vertices, t);
    } else if (format == VertexFormat::Palette) {
      float u = 0.0f, v = 0.0f;
      ddsw::palette_uv(static_cast<uint32_t>(ddsw::palette_index(x.colour)), &u, &v);
      mc_putf(&out->vertices, u);
      mc_putf(&out->vertices, v);
    } else {
      mc_put32(&out->vertices, x.colour);
    }
  }
  out->vertex_count = static_cast<uint32_t>(b.v.size());
  for (uint32_t i : b.idx) out->indices.push_back(static_cast<uint16_t>(i));
  return true;
}

bool check_model_content(const ModelContentSet& set, const std::string& rule, std::string* error) {
  std::string failures;
  std::set<uint64_t> keys;
  for (const ModelContent& m : set.models) {
    const std::string name = mc_hex(m.name);
    if (!keys.insert(model_content_key(m.name, set.family)).second) failures += "\n  " + name + ": given twice";
    if (m.groups.empty()) failures += "\n  " + name + ": no mesh";
    for (size_t g = 0; g < m.groups.size(); ++g) {
      const ModelGroup& group = m.groups[g];
      BuiltGeometry built;
      // Keeps a colour outside the palette from being reported a second time as an index overflow,
      // because model_content_build returns false for both.
      bool off_palette = false;
      for (const Solid& solid : group.solids) {
        if (set.format == VertexFormat::Palette && ddsw::palette_index(solid.colour) < 0) {
          failures += "\n  " + name + ": group " + mc_num(static_cast<uint32_t>(g)) + " colour " + mc_hex(solid.colour) +
                      " is not in the model palette";
          off_palette = true;
        }
      }
      if (group.solids.empty()) {
        failures += "\n  " + name + ": group " + mc_num(static_cast<uint32_t>(g)) + " has no solid";
      } else if (!off_palette && !model_content_build(group.solids, set.format, &built)) {
        failures += "\n  " + name + ": group " + mc_num(static_cast<uint32_t>(g)) + " does not fit 16-bit indices";
      }
      if (group.bit > 31) failures += "\n  " + name + ": switch bit " + mc_num(group.bit);
      // The description turns this number into a matrix index without looking at the node list, so
      // one out of range has to be caught here.
      if (group.node < -1 || group.node >= static_cast<int>(m.nodes.size())) {
        failures += "\n  " + name + ": group " + mc_num(static_cast<uint32_t>(g)) + " on a node the model lacks";
      }
    }
    if ((m.skeleton != 0 || !m.clips.empty()) && !m.nodes.empty()) {
      failures += "\n  " + name + ": a skeleton to pose and nodes of its own";
    }
    // The model record holds the clip count in a single byte.
    if (m.clips.size() > 255) failures += "\n  " + name + ": more than 255 clips";
    uint32_t covered = 0;
    // Each entry is a number of groups, so the entries must add up to the group count: with three
    // groups, {2, 1} passes and {1, 1} does not.
    for (uint8_t p : m.parts) covered += p;
    if (!m.parts.empty() && (covered != m.groups.size() || m.parts.size() > 255)) {
      failures += "\n  " + name + ": the parts do not cover the groups";
    }
    std::set<uint32_t> hashes;
    for (size_t i = 0; i < m.nodes.size(); ++i) {
      const ModelNode& n = m.nodes[i];
      if (!hashes.insert(n.hash).second) failures += "\n  " + name + ": node " + mc_hex(n.hash) + " given twice";
      // The first node can only be a root. Earlier parents rule out cycles and keep the
      // description's lookup of the parent inside the list.
      if (n.parent >= static_cast<int>(i) || n.parent < -1) {
        failures += "\n  " + name + ": node " + mc_hex(n.hash) + " has no earlier parent";
      }
    }
  }
  if (failures.empty()) return true;
  *error = "rule " + rule + ":" + failures;
  return false;
}

// One string per table grows side by side, because each model adds items to several tables while a
// table's items have to follow its own heading line.
std::string model_content_description(const ModelContentSet& set) {
  const std::string prefix = "content/" + set.files;
  std::string declarations = "table " + mc_hex(kMcHashDeclaration) + " data=" + prefix + "_declarations.bin\n";
  declarations += "item " + mc_hex(model_content_declaration_key(set.family, set.format)) + " " +
                  mc_bytes(mc_declaration(set.format)) + "\n";
  std::string vertices = "table " + mc_hex(kMcHashVertices) + " form=per-item\n";
  std::string indices = "table " + mc_hex(kMcHashIndices) + " data=" + prefix + "_indices.bin\n";
  std::string geometry =
      "table " + mc_hex(kMcHashGeometry) + " data=" + prefix + "_geometry.bin align=16 second=" + prefix + "_geometry_keys.bin\n";
  std::string models =
      "table " + mc_hex(kMcHashModel) + " data=" + prefix + "_models.bin align=16 second=" + prefix + "_model_keys.bin\n";
  std::string hierarchies = "table " + mc_hex(kMcHashHierarchy) + " form=strided data=" + prefix + "_hierarchies.bin\n";
  std::string nodes = "table " + mc_hex(kMcHashNodes) + " form=strided data=" + prefix + "_nodes.bin\n";
  bool any_nodes = false;
  const uint32_t stride = mc_stride(set.format);
  for (const ModelContent& m : set.models) {
    const uint32_t n = static_cast<uint32_t>(m.groups.size());
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (uint32_t g = 0; g < n; ++g) {
      BuiltGeometry b;
      model_content_build(m.groups[g].solids, set.format, &b);
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], b.box_centre[i] - b.box_half[i]);
        hi[i] = std::max(hi[i], b.box_centre[i] + b.box_half[i]);
      }
      const uint64_t vkey = model_content_vertices_key(m.name, set.family, g);
      const uint64_t ikey = model_content_indices_key(m.name, set.family, g);
      vertices += "item " + mc_hex(vkey) + " data=" + prefix + "_vertices.bin " + mc_bytes(b.vertices) + "\n";
      indices += "item " + mc_hex(ikey) + " " + mc_bytes(adbw::index_data(b.indices)) + "\n";
      adbw::GeometryDesc d;
      d.declarations = {model_content_declaration_key(set.family, set.format), 0};
      d.flags = 1;  // drawn through its indices
      d.index_key = ikey;
      // Two bytes an index and three indices a triangle: a group of one box has 36 indices, so 72
      // bytes and 12 primitives.
      d.index_bytes = static_cast<uint32_t>(2 * b.indices.size());
      d.streams = {{vkey, b.vertex_count * stride}};
      d.primitive_count = static_cast<uint16_t>(b.indices.size() / 3);
      d.primitive_type = kMcTriangleList;
      d.sphere = {b.sphere[0], b.sphere[1], b.sphere[2], b.sphere[3]};
      d.box_centre = {b.box_centre[0], b.box_centre[1], b.box_centre[2], 0.0f};
      d.box_half = {b.box_half[0], b.box_half[1], b.box_half[2], 0.0f};
      d.bounds = {b.box_half[0], b.box_half[1], b.box_half[2], b.sphere[3]};
      const adbw::TypedRecord r = adbw::geometry(d);
      geometry += "item " + mc_hex(model_content_geometry_key(m.name, set.family, g)) + " " + mc_bytes(r.main) +
                  "\nsecond " + mc_bytes(r.second) + "\n";
    }
    float centre[3], radius = 0.0f;
    for (int i = 0; i < 3; ++i) {
      centre[i] = 0.5f * (lo[i] + hi[i]);
      // A quarter of a squared extent is a squared half-extent, so the root below is half the
      // box's diagonal: extents 4, 6 and 12 give sqrt(4 + 9 + 36) = 7.
      radius += 0.25f * (hi[i] - lo[i]) * (hi[i] - lo[i]);
    }
    radius = std::sqrt(radius);
    // The model: n meshes, one per group (its own geometry g, the one
    // material, on the root), one part of n groups; the part bounds {0, n},
    // the groups {switch bit, first mesh}, the meshes, the geometry and
    // material tables. Its second column: the node words, the key high
    // word (the model's name: its nodes' key space), no skeleton name, no
    // layers, the material's and the geometries' keys, then the node words
    // and the named-part table when a group names a part.
    // A posing model's clip count is byte 1, its clip table the third word
    // after the material table's address.
    const uint32_t clips = static_cast<uint32_t>(m.clips.size());
    models += "item " + mc_hex(model_content_key(m.name, set.family)) + " u8:0 u8:" + mc_num(clips) + " u16:" + mc_num(n) +
              " u16:" + mc_num(n) + " u16:1 u16:0 u16:0 u16:" +
              mc_num(m.parts.empty() ? 1u : static_cast<uint32_t>(m.parts.size())) + " u16:" + mc_num(n) +
              " ref:groups ref:meshes ref:geometries ref:materials u32:0 u32:0 " + (clips > 0 ? "ref:clips" : "u32:0") +
              " u32:0 f32:" + mc_float(centre[0]) +
              " f32:" + mc_float(centre[1]) + " f32:" + mc_float(centre[2]) + " f32:" + mc_float(radius) +
              " mark:groups u8:0";
    if (m.parts.empty()) {
      models += " u8:" + mc_num(n);
    } else {
      // The bounds are running totals after the leading 0: parts {2, 1, 3} are written 0 2 3 6, so
      // part i holds the groups from bound i up to, but not including, bound i + 1.
      uint32_t bound = 0;
      for (uint8_t p : m.parts) models += " u8:" + mc_num(bound += p);
    }
    models += " align:4";
    for (uint32_t g = 0; g < n; ++g) models += " u16:" + mc_num(m.groups[g].bit) + " u16:" + mc_num(g);
    models += " mark:meshes";
    for (uint32_t g = 0; g < n; ++g) {
      // Matrix 0 is the root, matrix k + 1 node k.
      const uint32_t node = m.groups[g].node < 0 ? 0u : static_cast<uint32_t>(m.groups[g].node) + 1;
      models += " u16:" + mc_num(node) + " u16:0 u16:" + mc_num(g) + " i16:-1 u32:0";
    }
    models += " mark:geometries";
    // One zero word for each geometry; the keys that belong to them stand in the second column, as
    // do those of the material and the clips.
    for (uint32_t g = 0; g < n; ++g) models += " u32:0";
    models += " mark:materials u32:0";
    if (clips > 0) models += " mark:clips zero:" + mc_num(4 * clips);
    models += "\n";
    // A model's own material wins over the set's unless it is 0. Mesh g names geometry g, so the
    // geometry keys below have to stay in group order, and the clip keys in the order of the clip
    // table.
    models += "second zero:6 u16:" + mc_num(static_cast<uint32_t>(m.nodes.size())) + " u32:" + mc_hex(m.name) +
              " u32:0 u64:" + (m.skeleton != 0 ? mc_hex(m.skeleton) : std::string("0")) + " u64:" + mc_hex(m.material != 0 ? m.material : set.material);
    for (uint32_t g = 0; g < n; ++g) models += " u64:" + mc_hex(model_content_geometry_key(m.name, set.family, g));
    for (const uint64_t clip : m.clips) models += " u64:" + mc_hex(clip);
    for (const ModelNode& node : m.nodes) models += " u32:" + mc_hex(node.hash);
    uint32_t parts = 0;
    // The count leaves out unnamed groups exactly as the loop that writes the entries does; the
    // two must agree. With no named group the table is left out, heading words included.
    for (const ModelGroup& g : m.groups) parts += g.part.empty() ? 0 : 1;
    if (parts > 0) {
      models += " u32:0x53545250 u32:" + mc_num(parts);
      for (const ModelGroup& g : m.groups) {
        if (!g.part.empty()) models += " part:" + g.part + ",0," + mc_num(g.bit) + "," + mc_num(g.part_kind);
      }
    }
    models += "\n";
    if (m.nodes.empty()) continue;
    any_nodes = true;
    // The hierarchy: one skeleton of l nodes ({1, 0, l}), the parents (0 a
    // root, p + 1 node p), the node words, then from a 16-byte boundary
    // each node's pose: its translation from its parent.
    const uint32_t l = static_cast<uint32_t>(m.nodes.size());
    std::string h = "named " + mc_hex(m.name) + " align=16 u16:1 u16:0 u16:" + mc_num(l);
    // Shifted by one so that 0 can mean a root: parents -1, 0, 0 are written 0 1 1.
    for (const ModelNode& node : m.nodes) h += " u16:" + mc_num(static_cast<uint32_t>(node.parent + 1));
    h += " align:4";
    for (const ModelNode& node : m.nodes) h += " u32:" + mc_hex(node.hash);
    h += " align:16";
    for (const ModelNode& node : m.nodes) {
      // Turns about the first axis commute: the pose turns by the
      // difference, and the offset is taken into the parent's turned axes.
      const ModelNode* parent = node.parent >= 0 ? &m.nodes[node.parent] : nullptr;
      const float up = parent != nullptr ? parent->turn : 0.0f;
      float d[3];
      for (int i = 0; i < 3; ++i) d[i] = node.at[i] - (parent != nullptr ? parent->at[i] : 0.0f);
      const float cu = std::cos(up), su = std::sin(up);
      // Undoes the parent's turn on the offset. With the parent turned a quarter circle, a child 1
      // along z in model space gives dy = 1 and dz = 0, because the parent's y axis now points
      // along the model's z.
      const float dy = cu * d[1] + su * d[2], dz = -su * d[1] + cu * d[2];
      const float c = std::cos(node.turn - up), s = std::sin(node.turn - up);
      // Three rows of four: a turn about x with the translation in the last column. A child with
      // the same turn as its parent gets cosine 1 and sine 0, so it adds no turn of its own.
      h += " f32:1 f32:0 f32:0 f32:" + mc_float(d[0]) + " f32:0 f32:" + mc_float(c) + " f32:" + mc_float(-s) +
           " f32:" + mc_float(dy) + " f32:0 f32:" + mc_float(s) + " f32:" + mc_float(c) + " f32:" + mc_float(dz);
    }
    hierarchies += h + "\nitem " + mc_hex(model_content_node_key(m.name, kMcHierarchyLow)) + " named=last u8:0\n";
    for (uint32_t i = 0; i < l; ++i) {
      nodes += "item " + mc_hex(model_content_node_key(m.name, m.nodes[i].hash)) + " aux=" + mc_num(i) + " u32:0\n";
    }
  }
  std::string out = "# Generated models with geometry of their own (" + set.files + ").\n";
  out += declarations + vertices + indices + geometry + models;
  if (any_nodes) out += hierarchies + nodes;
  return out;
}

}  // namespace content
