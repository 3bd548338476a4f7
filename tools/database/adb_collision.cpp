// Collision meshes and shape lists (see adb_collision.h).
#include "tools/database/adb_collision.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/anim/collision_grid.h"

namespace adbw {

namespace {

// Writes v at byte offset at, growing the buffer when needed; passing the current size appends.
// The copy works at unaligned offsets, and the type T alone decides how many bytes are written,
// which is why many calls spell it out.
template <class T>
void coll_put(CollBytes* b, size_t at, T v) {
  if (b->size() < at + sizeof(T)) b->resize(at + sizeof(T));
  std::memcpy(b->data() + at, &v, sizeof(T));
}

// Rounds the size up to a multiple of a, for example 13 to 16 for a = 4. The alignment counts from
// the buffer's start, so the final addresses are aligned only if base is too.
void coll_align(CollBytes* b, size_t a) { b->resize((b->size() + a - 1) / a * a); }

size_t coll_names(CollBytes* b, const std::vector<uint32_t>& names) {
  coll_align(b, 4);
  const size_t at = b->size();
  for (uint32_t n : names) coll_put(b, b->size(), n);
  return at;
}

void coll_polygons(CollBytes* b, const std::vector<CollPolygon>& polys) {
  for (const CollPolygon& p : polys) {
    // One 16-bit head holds the layer in the low byte and the index count in the high byte, so a
    // polygon can have at most 255 indices. A triangle on layer 0 gets 0x0300 and takes four words
    // with its indices.
    coll_put<uint16_t>(b, b->size(), static_cast<uint16_t>(p.layer | (p.indices.size() << 8)));
    for (uint16_t i : p.indices) coll_put(b, b->size(), i);
  }
}

size_t coll_vertices(CollBytes* b, const std::vector<float>& v) {
  // Polygon data comes in 16-bit words and may end halfway through a float's place, hence the
  // alignment before the vertices.
  coll_align(b, 4);
  const size_t at = b->size();
  for (float f : v) coll_put(b, b->size(), f);
  // Room behind the last vertex is never read; an empty array still has a place.
  if (v.empty()) coll_put<uint32_t>(b, b->size(), 0);
  return at;
}

// Centres the sphere on the bounding box and takes the farthest vertex as radius, which encloses
// everything without being the smallest sphere. No vertices give all zeros.
std::array<float, 4> coll_sphere_of(const std::vector<float>& v) {
  if (v.empty()) return {};
  float lo[3] = {v[0], v[1], v[2]};
  float hi[3] = {v[0], v[1], v[2]};
  for (size_t i = 0; i + 2 < v.size(); i += 3) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], v[i + a]);
      hi[a] = std::max(hi[a], v[i + a]);
    }
  }
  const float c[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  float r = 0;
  for (size_t i = 0; i + 2 < v.size(); i += 3) {
    const float dx = v[i] - c[0], dy = v[i + 1] - c[1], dz = v[i + 2] - c[2];
    r = std::max(r, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  // The radius is widened slightly so that float rounding cannot leave a vertex outside: 1 becomes
  // about 1.0002.
  return {c[0], c[1], c[2], r * 1.0001f + 1e-4f};
}

// Fills the fields both mesh kinds have in common. It runs after the payload is appended, when the
// offset of the names is known, and writes into the bytes reserved at the front.
void coll_head(CollBytes* b, const std::array<float, 4>& sphere, uint8_t kind, size_t names, uint32_t name_count,
               uint32_t base) {
  for (int i = 0; i < 4; ++i) coll_put(b, 4 * i, sphere[i]);
  coll_put<uint8_t>(b, 16, kind);
  coll_put<uint32_t>(b, 24, base + static_cast<uint32_t>(names));
  coll_put<uint32_t>(b, 28, name_count);
}

uint32_t coll_polygon_words(const std::vector<CollPolygon>& polys) {
  uint32_t w = 0;
  for (const CollPolygon& p : polys) w += 1 + static_cast<uint32_t>(p.indices.size());
  return w;
}

// Counts 16-bit words, the unit of the skip fields, and must match what coll_cluster writes: four
// head words, the polygons, then the nested clusters. Two triangles make 4 + 2 * 4 = 12.
uint32_t coll_cluster_words(const CollCluster& c) {
  uint32_t w = 4 + coll_polygon_words(c.polygons);
  for (const CollCluster& n : c.nested) w += coll_cluster_words(n);
  return w;
}

// Writes the cluster depth first. The polygon word count and the nested word count in its head let
// a reader step over either block without parsing it; both are 16 bits wide, so neither block may
// exceed 65535 words.
void coll_cluster(CollBytes* b, const CollCluster& c, float scale) {
  uint32_t skip = 0;
  for (const CollCluster& n : c.nested) skip += coll_cluster_words(n);
  // Lower bounds round down and upper bounds up, so quantising only widens a range within the
  // clamp: at scale 0.5, 1.2 to 1.3 is stored as 2 to 3, meaning 1.0 to 1.5. The clamp keeps the
  // conversion to 16 bits defined.
  const auto q = [&](float h, bool up) {
    const double v = up ? std::ceil(h / scale) : std::floor(h / scale);
    return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
  };
  coll_put<uint16_t>(b, b->size(), q(c.lower, false));
  coll_put<uint16_t>(b, b->size(), q(c.upper, true));
  coll_put<uint16_t>(b, b->size(), static_cast<uint16_t>(coll_polygon_words(c.polygons)));
  coll_put<uint16_t>(b, b->size(), static_cast<uint16_t>(skip));
  coll_polygons(b, c.polygons);
  for (const CollCluster& n : c.nested) coll_cluster(b, n, scale);
}

}  // namespace

// Reserves a 112-byte head, appends names, polygons and vertices, then fills in the head. Stored
// addresses are base plus an offset, so base must be the address at which the first byte will
// finally lie.
CollBytes collision_polygon_mesh(const CollPolygonMesh& m, uint32_t base) {
  CollBytes b(112, 0);
  const size_t names = coll_names(&b, m.names);
  coll_align(&b, 2);
  const size_t first = b.size();
  coll_polygons(&b, m.polygons);
  // Taken before the vertices are aligned, so it marks the exact end of the polygon words and not
  // the start of the vertices.
  const size_t end = b.size();
  const size_t verts = coll_vertices(&b, m.vertices);
  coll_head(&b, m.sphere[3] > 0 ? m.sphere : coll_sphere_of(m.vertices), 0, names,
            static_cast<uint32_t>(m.names.size()), base);
  coll_put<uint32_t>(&b, 32, base + static_cast<uint32_t>(first));
  coll_put<uint32_t>(&b, 36, base + static_cast<uint32_t>(end));
  coll_put<uint32_t>(&b, 40, base + static_cast<uint32_t>(verts));
  coll_put<uint16_t>(&b, 44, static_cast<uint16_t>(m.polygons.size()));
  coll_align(&b, 16);
  return b;
}

CollBytes collision_grid_mesh(const CollGridMesh& g, uint32_t base) {
  CollBytes b(112, 0);
  const size_t names = coll_names(&b, g.names);
  const uint64_t slots = uint64_t{g.cells_x} * g.cells_z;
  // Cells sharing a slot share its clusters.
  std::vector<std::vector<const CollCluster*>> by_slot(slots);
  for (uint32_t z = 0; z < g.cells_z; ++z) {
    for (uint32_t x = 0; x < g.cells_x; ++x) {
      const uint64_t s = coll_grid_slot(x, z, g.tile_shift, g.tile_mask);
      const size_t cell = size_t{z} * g.cells_x + x;
      // Skips slots beyond the table and cells the mesh has no list for, so a short cell list
      // leaves slots empty.
      if (s >= slots || cell >= g.cells.size()) continue;
      for (const CollCluster& c : g.cells[cell]) by_slot[s].push_back(&c);
    }
  }
  coll_align(&b, 4);
  const size_t table = b.size();
  // One entry more than there are slots: slot s's clusters run from entry s to entry s + 1, and an
  // empty slot has two equal entries. Entries are patched by offset, since appending clusters may
  // move the buffer.
  b.resize(table + 4 * (slots + 1));
  for (uint64_t s = 0; s < slots; ++s) {
    coll_put<uint32_t>(&b, table + 4 * s, base + static_cast<uint32_t>(b.size()));
    for (const CollCluster* c : by_slot[s]) coll_cluster(&b, *c, g.height_scale);
  }
  coll_put<uint32_t>(&b, table + 4 * slots, base + static_cast<uint32_t>(b.size()));
  b.resize(b.size() + 8);  // the empty cluster behind the last address
  const size_t verts = coll_vertices(&b, g.vertices);
  // Both start at 0, so the range always includes the origin's height: vertices 2 to 5 above it
  // give 0 to 5.
  float bottom = 0, top = 0;
  for (size_t i = 1; i < g.vertices.size(); i += 3) {
    bottom = std::min(bottom, g.vertices[i] - g.origin[1]);
    top = std::max(top, g.vertices[i] - g.origin[1]);
  }
  coll_head(&b, coll_sphere_of(g.vertices), 1, names, static_cast<uint32_t>(g.names.size()), base);
  for (int i = 0; i < 4; ++i) coll_put(&b, 48 + 4 * i, g.origin[i]);
  coll_put(&b, 64, g.cells_per_unit);
  coll_put(&b, 68, g.height_scale);
  // These calls take their width from the member's type, so changing a type in CollGridMesh would
  // change the bytes written here.
  coll_put(&b, 72, g.tile_shift);
  coll_put(&b, 73, g.tile_mask);
  coll_put(&b, 76, bottom);
  coll_put(&b, 80, top);
  coll_put<uint32_t>(&b, 88, base + static_cast<uint32_t>(table));
  coll_put<uint16_t>(&b, 92, g.cells_x);
  coll_put<uint16_t>(&b, 94, g.cells_z);
  coll_put<uint32_t>(&b, 104, base + static_cast<uint32_t>(verts));
  coll_align(&b, 16);
  return b;
}

// Makes a repeatable bumpy terrain of n by n cells, each split into k by k squares. Both n and k
// must be above zero, and n * k + 1 at most 256, because vertex numbers are 16 bits wide.
CollGridMesh collision_height_grid(uint16_t n, float size, uint32_t k, float amplitude, uint32_t seed) {
  CollGridMesh g;
  g.cells_x = g.cells_z = n;
  g.cells_per_unit = 1.0f / size;
  uint32_t bits = 0;
  while ((1u << bits) < n) ++bits;
  // Covers n rounded up to a power of two: n = 5 needs 3 bits and gives 7. The cap keeps the mask
  // within its byte.
  g.tile_mask = static_cast<uint8_t>((1u << std::min(bits, 8u)) - 1);
  g.tile_shift = 0;
  g.origin = {0, 0, 0, 0};
  // Neighbouring cells share their border vertices, so only one extra row and column is needed: n
  // = 4 and k = 2 give 9 by 9 vertices.
  const uint32_t side = n * k + 1;
  // The height depends only on the vertex position and the seed, with the hash's low 16 bits
  // scaled to 0 up to amplitude. Unsigned overflow in the products simply wraps.
  const auto height = [&](uint32_t i, uint32_t j) {
    uint32_t h = (i * 73856093u) ^ (j * 19349663u) ^ (seed * 83492791u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return amplitude * static_cast<float>(h & 0xFFFF) / 65535.0f;
  };
  for (uint32_t j = 0; j < side; ++j) {
    for (uint32_t i = 0; i < side; ++i) {
      g.vertices.push_back(static_cast<float>(i) * size / static_cast<float>(k));
      g.vertices.push_back(height(i, j));
      g.vertices.push_back(static_cast<float>(j) * size / static_cast<float>(k));
    }
  }
  const auto vid = [&](uint32_t i, uint32_t j) { return static_cast<uint16_t>(j * side + i); };
  g.cells.resize(size_t{n} * n);
  for (uint32_t cz = 0; cz < n; ++cz) {
    for (uint32_t cx = 0; cx < n; ++cx) {
      CollCluster root;
      // An inverted range, so the first row replaces both ends.
      root.lower = 1e30f;
      root.upper = -1e30f;
      for (uint32_t r = 0; r < k; ++r) {
        CollCluster row;
        row.lower = 1e30f;
        row.upper = -1e30f;
        for (uint32_t q = 0; q < k; ++q) {
          const uint32_t i = cx * k + q, j = cz * k + r;
          const uint16_t a = vid(i, j), b = vid(i + 1, j), c = vid(i + 1, j + 1), d = vid(i, j + 1);
          // The two triangles share the diagonal from a to c, and their winding gives both a
          // normal towards +y.
          row.polygons.push_back(CollPolygon{0, {a, d, c}});
          row.polygons.push_back(CollPolygon{0, {a, c, b}});
          for (uint16_t v : {a, b, c, d}) {
            row.lower = std::min(row.lower, g.vertices[3 * size_t{v} + 1]);
            row.upper = std::max(row.upper, g.vertices[3 * size_t{v} + 1]);
          }
        }
        root.lower = std::min(root.lower, row.lower);
        root.upper = std::max(root.upper, row.upper);
        // The root holds no polygons itself; its range spans its rows, each a nested cluster with
        // a tighter one.
        root.nested.push_back(row);
      }
      g.cells[size_t{cz} * n + cx].push_back(root);
    }
  }
  return g;
}

// Flattens the clusters into one polygon list. Indices stay valid because the vertices are copied
// in order, but nested clusters come off the stack last first, so polygon order differs from the
// grid's.
CollPolygonMesh collision_grid_polygons(const CollGridMesh& g) {
  CollPolygonMesh m;
  m.vertices = g.vertices;
  m.names = g.names;
  std::vector<const CollCluster*> stack;
  for (const auto& cell : g.cells) {
    for (const CollCluster& c : cell) stack.push_back(&c);
    while (!stack.empty()) {
      const CollCluster* c = stack.back();
      stack.pop_back();
      m.polygons.insert(m.polygons.end(), c->polygons.begin(), c->polygons.end());
      for (const CollCluster& n : c->nested) stack.push_back(&n);
    }
  }
  return m;
}

CollBytes collision_shape_list(const std::vector<CollShape>& shapes, const std::vector<uint32_t>& names,
                               uint32_t base) {
  CollBytes b(16, 0);
  for (const CollShape& s : shapes) {
    const size_t at = b.size();
    // Kind 0 needs 16 bytes plus four floats, kind 4 the same plus twelve. Every size is a
    // multiple of 16, so each record starts on a 16-byte step from the buffer's start.
    const size_t bytes = s.kind == 0 ? 32 : s.kind == 2 ? 80 : s.kind == 4 ? 64 : 48;
    b.resize(at + bytes);
    coll_put<uint8_t>(&b, at, s.kind);
    coll_put<int16_t>(&b, at + 2, s.name);
    if (s.kind == 0) {
      for (int i = 0; i < 4; ++i) coll_put(&b, at + 16 + 4 * i, s.sphere[i]);
    } else if (s.kind == 4) {
      coll_put<uint32_t>(&b, at + 4, s.mesh);
      for (int i = 0; i < 12; ++i) coll_put(&b, at + 16 + 4 * i, s.world[i]);
    }
  }
  const size_t name_at = coll_names(&b, names);
  // The records begin right after the 16-byte head, so this address is fixed even for an empty
  // list.
  coll_put<uint32_t>(&b, 0, base + 16);
  coll_put<uint16_t>(&b, 4, static_cast<uint16_t>(shapes.size()));
  coll_put<uint32_t>(&b, 8, base + static_cast<uint32_t>(name_at));
  coll_align(&b, 16);
  return b;
}

}  // namespace adbw
