// Generated geometry and effect constants.
#include "engine/render/procedural.h"
#include "engine/render/resample.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/bounds.h"
#include "engine/core/math/elem.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"
#include "engine/gfx/state.h"

namespace {

constexpr f32 kTwoPi = 6.2831855f;
constexpr f32 kPi = 3.1415927f;

// Null until installed; rend_gen_segment_geometry fails without it.
GlowVertexFn g_glow_writer = nullptr;
// While this is null, posed models and palettes keep identity bones.
BlendLayersFn g_blend_layers = nullptr;

// A sine and cosine pair turned by a step.
struct Turn {
  f32 s, c;
  // Applies the angle-sum formulas, which saves a sine and cosine call at each step. Both results
  // are worked out before either is stored, because each needs the old s and the old c.
  void by(f32 step_s, f32 step_c) {
    const f32 ns = s * step_c + c * step_s;
    const f32 nc = c * step_c - s * step_s;
    s = ns;
    c = nc;
  }
};

Turn turn_of(f32 angle) {
  Turn t{};
  math_sincos_from_cos(angle, &t.s, &t.c);
  return t;
}

// The position is packed as signed 16-bit fractions, so each coordinate has to lie in -1 .. 1;
// 32767 in the fourth place stands for 1.
SkyVertex band_vertex(f32 x, f32 y, f32 z) {
  i16 p[3];
  math_pack_snorm16x3(p, x, y, z);
  return SkyVertex{p[0], p[1], p[2], 32767};
}

// Rows of a band; `closing` adds the first vertex again (full rings).
void band_rows(SkyVertex* out, u32 rows, u32 total, u32 n, f32 phi0, f32 phi1, f32 theta0, f32 theta_step,
               bool closing) {
  // Both end latitudes are included: three rows from 0 to π step by π/2. A single row takes step
  // 0, which avoids dividing by rows - 1 = 0.
  const f32 lat_step = rows > 1 ? (phi1 - phi0) / static_cast<f32>(rows - 1) : 0.0f;
  Turn lat = turn_of(phi0);
  const Turn lat_d = turn_of(lat_step);
  const Turn lon0 = turn_of(theta0);
  const Turn lon_d = turn_of(theta_step);
  u32 written = 0;
  // Both loops also stop at total, so a short buffer cuts the last row off instead of being
  // overrun.
  for (u32 r = 0; r < rows && written < total; ++r) {
    Turn lon = lon0;
    const u32 columns = closing ? n : n + 1;
    for (u32 j = 0; j < columns && written < total; ++j) {
      out[written++] = band_vertex(lat.s * lon.c, lat.s * lon.s, lat.c);
      lon.by(lon_d.s, lon_d.c);
    }
    // Built from lon0 rather than the turned lon, so it equals the row's first vertex exactly and
    // rounding leaves no seam. Closed or open, a row holds n + 1 vertices, the row length
    // rend_grid_indices counts on.
    if (closing && written < total) out[written++] = band_vertex(lat.s * lon0.c, lat.s * lon0.s, lat.c);
    lat.by(lat_d.s, lat_d.c);
  }
}

Vec4 normalised(Vec4 v) {
  const f32 l = math_sqrtf(math_vec3_dot(v, v));
  // A zero vector stays zero instead of dividing by zero.
  return l > 0.0f ? Vec4{v.x / l, v.y / l, v.z / l, 0.0f} : Vec4{0.0f, 0.0f, 0.0f, 0.0f};
}

// Ring i's vertex count: max(3, floor(S sin(iΔ) + 0.5)); ring 0 is the pole.
u32 ring_size(u32 i, f32 delta, f32 density) {
  if (i == 0) return 1;
  Vec4 s, c;
  math_sincos4(math_vec4_splat(static_cast<f32>(i) * delta), &s, &c);
  // With density 10 and a ring at 30°, 10 x 0.5 + 0.5 = 5.5 gives 5 vertices. The size count, the
  // vertex loop and the stitching each call this again, so it must give the same answer for the
  // same arguments, or the indices would miss their rings.
  const i32 n = math_ftoi(math_floorf(density * s.x + 0.5f));
  return n > 3 ? static_cast<u32>(n) : 3u;
}

f32 ring_delta(u32 rings, f32 first, f32 last) {
  return rings > 1 ? (last - first) * (1.0f / static_cast<f32>(rings - 1)) : 0.0f;
}

// The count is in four-float registers. Without a device the call does nothing.
void set_vs(u32 reg, const Vec4* v, u32 count) {
  if (IDirect3DDevice9* d = g_gfx.device) d->SetVertexShaderConstantF(reg, &v->x, count);
}

Vec4 clamp01(Vec4 v) {
  return Vec4{math_clampf(v.x, 0.0f, 1.0f), math_clampf(v.y, 0.0f, 1.0f), math_clampf(v.z, 0.0f, 1.0f),
              math_clampf(v.w, 0.0f, 1.0f)};
}

ColourCorrection correction_at(const f32* p) {
  ColourCorrection c;
  // Copies the floats as raw bytes, so p must have a whole ColourCorrection behind it, in that
  // struct's field order.
  std::memcpy(&c, p, sizeof(c));
  return c;
}

}  // namespace

// ---- Sky bands and atmosphere ---------------------------------------------------------------------

void rend_ring_vertices(SkyVertex* vertices, u32 rows, u32 total, u32 segments, f32 first_latitude,
                        f32 last_latitude) {
  // Zero segments would divide by zero in the step below; the buffer is then left untouched.
  if (segments == 0) return;
  band_rows(vertices, rows, total, segments, first_latitude, last_latitude, 0.0f,
            kTwoPi / static_cast<f32>(segments), true);
}

// An open patch: the longitude range is split into `segments` steps and each row gets segments + 1
// vertices, so both end longitudes are present.
void rend_sphere_band_vertices(SkyVertex* vertices, u32 rows, u32 total, u32 segments, f32 first_latitude,
                               f32 last_latitude, f32 first_longitude, f32 last_longitude) {
  if (segments == 0) return;
  band_rows(vertices, rows, total, segments, first_latitude, last_latitude, first_longitude,
            (last_longitude - first_longitude) / static_cast<f32>(segments), false);
}

// Fills exactly count indices of one triangle strip. With two segments a row has three vertices: 0
// 3 1 4 2 5, then the joining pair 5 3, then 3 6 4 7 5 8. The caller picks count to match its
// rows, and vertex numbers must fit in 16 bits.
void rend_grid_indices(u16* indices, u32 count, u32 segments) {
  const u32 row = segments + 1;
  u32 k = 0;
  const auto push = [&](u32 index) {
    // Drops what lies past count, so the strip may end in the middle of a row.
    if (k < count) indices[k++] = static_cast<u16>(index);
  };
  // Every row pair pushes at least two indices, so the strip fills up.
  u32 r = 0;
  while (k < count) {
    // The degenerate pair that joins the previous row pair to this one.
    if (r > 0) {
      push(r * row + segments);
      push(r * row);
    }
    for (u32 j = 0; j <= segments; ++j) {
      push(r * row + j);
      push((r + 1) * row + j);
    }
    ++r;
  }
}

// Fills only part of the block: registers 0, 4.x and 6.yzw are left as the caller had them. With
// thickness 0.025 and height fraction 0.5, h is 1.0125; an outer.x of 1.025 then gives 1.050625 -
// 1.02515625 = 0.02546875 in 6.x.
void rend_atmo_constants(const AtmoDescription* d, const AtmoBody* body, Vec4 light, Vec4 outer, Vec4* block,
                         Vec4* c33, f32* height) {
  const f32* q = d->q;
  const f32 h = 1.0f + body->thickness * body->height_fraction;
  block[1] = Vec4{0.0f, 0.0f, h, 0.0f};
  block[2] = light;
  block[3].x = q[0];
  block[3].y = q[1];
  block[3].z = q[2];
  block[4].y = q[3];
  block[4].z = q[4];
  block[4].w = q[5];
  block[5] = Vec4{q[6], q[7], q[8], q[9]};
  block[6].x = outer.x * outer.x - h * h;
  *c33 = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  *height = h;
}

// ---- Rim dome ---------------------------------------------------------------------------------------

void rend_gen_rim_dome(DomeVertex* vertices) {
  // Rows go down from the pole: row 19 lies at 19 x π/38 = 90° with v = 1, and forty column steps
  // of π/20 make a full turn. These constants have to change together with the row and column
  // counts.
  constexpr f32 kRowStep = 0.08267349f;     // π/38
  constexpr f32 kColumnStep = 0.15707964f;  // π/20
  constexpr f32 kRowV = 0.05263158f;        // 1/19
  const Vec4 eye{0.0f, 0.0f, 10.0f, 0.0f};
  const Turn row_d = turn_of(kRowStep);
  const Turn column_d = turn_of(kColumnStep);
  Turn row{0.0f, 1.0f};
  DomeVertex* out = vertices;
  for (u32 r = 0; r < kDomeRows; ++r) {
    Turn column{0.0f, 1.0f};
    DomeVertex first{};
    for (u32 k = 0; k < kDomeRowVertices - 1; ++k) {
      const Vec4 p{row.s * column.c, row.s * column.s, row.c, 0.0f};
      const Vec4 n = normalised(p);
      const Vec4 e = normalised(Vec4{eye.x - p.x, eye.y - p.y, eye.z - p.z, 0.0f});
      const f32 d = math_vec3_dot(n, e);
      const f32 w = d > 0.0f ? d : 0.0f;
      // The cube of one minus the facing term: 0 where the surface faces the eye point, as at the
      // pole, 0.125 at a facing term of 0.5, and 1 at the rim. Vertices turned away were clamped
      // to 0 above, so they get 1 too.
      const f32 alpha = math_pow4(math_vec4_splat(1.0f - w), math_vec4_splat(3.0f)).x;
      DomeVertex v{};
      v.position[0] = p.x;
      v.position[1] = p.y;
      v.position[2] = p.z;
      v.u = static_cast<f32>(k) * 0.025f;
      v.v = static_cast<f32>(r) * kRowV;
      v.colour = static_cast<u32>(math_ftoi(kByteScale.x * alpha)) << 24 | 0xFFFFFFu;
      if (k == 0) first = v;
      *out++ = v;
      column.by(column_d.s, column_d.c);
    }
    // Same position as the row's first vertex but with u = 1, so the last column's texture runs on
    // to the edge rather than back to 0.
    first.u = 1.0f;
    *out++ = first;
    row.by(row_d.s, row_d.c);
  }
}

// ---- Adaptive cap --------------------------------------------------------------------------------

void rend_glow_vertex_install(GlowVertexFn writer) { g_glow_writer = writer; }
GlowVertexFn rend_glow_vertex_writer() { return g_glow_writer; }

// Counts without writing, so a caller can size its buffers before rend_gen_segment_geometry, which
// runs the same count first. If the vertices pass the limit it returns false and both counts stay
// 0.
bool rend_segment_geometry_size(u32 rings, f32 first, f32 last, f32 density, u32* vertex_count, u32* index_count) {
  *vertex_count = 0;
  *index_count = 0;
  // Fewer than two rings leave just the pole: one vertex, no indices.
  if (rings < 2) {
    *vertex_count = 1;
    return true;
  }
  const f32 delta = ring_delta(rings, first, last);
  u64 vertices = 1;
  u64 indices = 0;
  u32 previous = 1;
  for (u32 i = 1; i < rings; ++i) {
    const u32 n = ring_size(i, delta, density);
    vertices += n;
    if (vertices > kCapMaxVertices) return false;
    // Two indices for each step along the larger ring, a closing pair, and two joining indices
    // unless this is the last ring. Ring sizes 1, 6, 12 give 2 x 7 + 2 = 16 and 2 x 13 = 26, so
    // 42. This must stay equal to what the stitching loop writes.
    indices += 2u * ((previous > n ? previous : n) + 1u) + (i + 1 < rings ? 2u : 0u);
    previous = n;
  }
  *vertex_count = static_cast<u32>(vertices);
  *index_count = static_cast<u32>(indices);
  return true;
}

// The buffers carry no capacity: they must hold the counts rend_segment_geometry_size gives for
// the same rings, angles and density. Without an installed writer, or over the vertex limit, it
// sets both counts to 0, writes no geometry and returns false.
bool rend_gen_segment_geometry(u32* vertex_count, u32* index_count, CapVertex* vertices, u16* indices, u32 rings,
                               const void* context, f32 first, f32 last, f32 density) {
  u32 nv = 0;
  u32 ni = 0;
  const GlowVertexFn writer = g_glow_writer;
  if (writer == nullptr || !rend_segment_geometry_size(rings, first, last, density, &nv, &ni)) {
    *vertex_count = 0;
    *index_count = 0;
    return false;
  }
  // The pole, then each ring around the axis through it.
  writer(Vec4{0.0f, 0.0f, 1.0f, 0.0f}, vertices, context);
  const f32 delta = ring_delta(rings, first, last);
  u32 v = 1;
  for (u32 i = 1; i < rings; ++i) {
    const u32 n = ring_size(i, delta, density);
    Vec4 ps, pc;
    math_sincos4(math_vec4_splat(static_cast<f32>(i) * delta), &ps, &pc);
    const f32 step = kTwoPi / static_cast<f32>(n);
    for (u32 j = 0; j < n; ++j) {
      Vec4 ls, lc;
      // Each longitude comes straight from j, so no rounding builds up around the ring. The first
      // vertex is not repeated at the end; the index strip closes the ring instead.
      math_sincos4(math_vec4_splat(static_cast<f32>(j) * step), &ls, &lc);
      writer(Vec4{ps.x * lc.x, ps.x * ls.x, pc.x, 0.0f}, vertices + v++, context);
    }
  }
  // Neighbouring rings stitched by stepping both in 16.16 fixed point.
  u32 k = 0;
  u32 start = 0;
  u32 size = 1;
  for (u32 i = 1; i < rings; ++i) {
    const u32 next_start = start + size;
    const u32 next_size = ring_size(i, delta, density);
    // The larger ring moves one whole vertex a step, the smaller a rounded-down fraction. From a
    // ring of 6 to one of 12, step_a is 0x8000, so each inner vertex is used twice. Rounding down
    // also keeps the smaller ring's index from running past its last vertex.
    u32 step_a = 0x10000u;
    u32 step_b = 0x10000u;
    if (size >= next_size) {
      step_b = (next_size << 16) / size;
    } else {
      step_a = (size << 16) / next_size;
    }
    const u32 steps = size > next_size ? size : next_size;
    u32 a = start << 16;
    u32 b = next_start << 16;
    for (u32 s = 0; s < steps; ++s) {
      indices[k++] = static_cast<u16>(a >> 16);
      indices[k++] = static_cast<u16>(b >> 16);
      a += step_a;
      b += step_b;
    }
    // Returns to the first vertex of both rings, which fills the gap between the last vertex and
    // the first.
    indices[k++] = static_cast<u16>(start);
    indices[k++] = static_cast<u16>(next_start);
    // Repeats the outer ring's first vertex, where the next pass starts, so the joining triangles
    // have no area. Adding two indices keeps the count even and so the winding of the next ring.
    if (i + 1 < rings) {
      indices[k++] = static_cast<u16>(next_start);
      indices[k++] = static_cast<u16>(next_start);
    }
    start = next_start;
    size = next_size;
  }
  *vertex_count = nv;
  *index_count = k;
  return true;
}

// ---- Ribbon, disc, patch bounds, scaled parameters ----------------------------------------------

void rend_set_ribbon_params(RibbonRecord* records, u32 value, Ellipse inner, Ellipse outer, f32 start_sin,
                            f32 start_cos, f32 step_sin, f32 step_cos) {
  // Writes fourteen records: the two centres, twelve points on the ellipses, and a copy of the
  // first point. That copy closes the ribbon only if the caller's step is 30°, a twelfth of a
  // turn.
  records[0] = RibbonRecord{{inner.cx, inner.cy}, {outer.cx, outer.cy}, value};
  Turn t{start_sin, start_cos};
  for (u32 i = 1; i <= 12; ++i) {
    records[i] = RibbonRecord{{inner.cx + inner.ax * t.c, inner.cy + inner.ay * t.s},
                              {outer.cx + outer.ax * t.c, outer.cy + outer.ay * t.s},
                              value};
    t.by(step_sin, step_cos);
  }
  records[13] = records[1];
}

void rend_gen_disc_strip(u32* strip) {
  constexpr f32 kStep = 0.5235988f;  // 30°
  const Turn d = turn_of(kStep);
  // -60° from the horizontal: (sin 30°, -cos 30°).
  Turn p{-d.c, d.s};
  strip[0] = 0x80010000u;
  for (u32 i = 0; i < 5; ++i) {
    // Mirrored left and right points of the unit circle at -60°, -30°, 0°, 30° and 60°. With the
    // fixed first and last words the strip has twelve vertices.
    strip[1 + 2 * i] = math_pack_snorm16x2(-p.c, p.s);
    strip[2 + 2 * i] = math_pack_snorm16x2(p.c, p.s);
    p.by(d.s, d.c);
  }
  strip[11] = 0x7FFF0000u;
}

void rend_arc_bounds(const Mat34& m, Vec4* sphere, f32 a0, f32 a1, f32 b0, f32 b1) {
  const f32 da = a1 - a0;
  const f32 db = b1 - b0;
  // Once either range spans half a turn or more, in either direction, the four corners no longer
  // bound the patch, so the whole unit sphere is used.
  if ((da < 0.0f ? -da : da) >= kPi || (db < 0.0f ? -db : db) >= kPi) {
    *sphere = math_mat34_transform_sphere(m, Vec4{0.0f, 0.0f, 0.0f, 1.0f});
    return;
  }
  Vec4 corners[4];
  math_sphere_patch_corners(corners, a0, a1, b0, b1);
  // Corners are transformed before the sphere is fitted, so the result already includes the scale
  // in m.
  for (Vec4& c : corners) c = math_mat34_transform_point(m, c);
  *sphere = math_sphere_circum4(corners[0], corners[1], corners[2], corners[3]);
}

// Copies the whole record first and then scales in place, so members without a line here keep the
// record's values. The z and w of a are not used.
void rend_scale_params(ScaledParams* out, const ScaledParams* record, Vec4 a, Vec4 b) {
  *out = *record;
  out->f[0] *= a.x;
  out->f[1] *= a.y;
  out->f[2] *= b.x;
  out->f[3] *= b.x;
  out->f[4] *= b.y;
  out->f[5] *= b.y;
  out->f[6] *= b.z;
  out->g[0] *= b.w;
  out->g[1] *= b.w;
}

// ---- Skinning palettes -----------------------------------------------------------------------------

PaletteStats g_palette_stats;

void rend_blend_layers_install(BlendLayersFn blend) { g_blend_layers = blend; }

// A skin is a 16-bit count, that many 16-bit node numbers, padding, then the matrices. The address
// is rounded up to 16, not the offset: on a 16-byte boundary, 7 nodes end at byte 16 and the
// matrices start there, while 8 end at 18 and they start at 32.
const Mat34* rend_skin_inverse_binds(const void* skin) {
  const u8* base = static_cast<const u8*>(skin);
  u16 n = 0;
  std::memcpy(&n, base, 2);
  const uintptr_t end = reinterpret_cast<uintptr_t>(base) + 2u + 2u * n;
  return reinterpret_cast<const Mat34*>((end + 15u) & ~uintptr_t{15});
}

u64 g_posed_draws = 0;

// Poses the caller's bones and draws the part at once, returning the number of records emitted.
// The bones array needs room for the skeleton's full node count, because every entry is
// overwritten. Missing model, bones, skeleton or meshes give 0 before anything is written.
u32 rend_model_draw_posed(void* context, const ModelAsset* model, u32 part, const Mat34& root, const AnimState* layers,
                          Mat34* bones, u32 part_mask, u32 context_word) {
  if (model == nullptr || bones == nullptr) return 0;
  const u8* skeleton = model->layers.none() ? nullptr : model->layers.get(2);
  const u32 meshes = gfx_model_part_meshes(model, part);
  if (skeleton == nullptr || meshes == 0) return 0;
  u16 nodes = 0;
  std::memcpy(&nodes, skeleton, 2);
  const Mat34 identity{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}}};
  // Identity first, so bones are defined even when no blend function is installed or no layers are
  // given.
  for (u32 i = 0; i < nodes; ++i) bones[i] = identity;
  if (g_blend_layers != nullptr && layers != nullptr) g_blend_layers(bones, skeleton, layers->entries, layers->count, context_word);
  UpwardScope keep;
  auto* records = static_cast<ModelDrawRecord*>(mem_up_try(&g_arena, sizeof(ModelDrawRecord) * u64{meshes}, 16));
  if (records == nullptr) {
    ++g_palette_stats.refused;
    return 0;
  }
  const u32 count = gfx_model_emit_nodes_masked(model, part, records, root, bones, kRendPosedLayer, part_mask);
  gfx_dispatch_item_runs(count, records, kRendPosedLayer, context, 0);
  ++g_posed_draws;
  return count;
}

// Poses the skeleton once, then builds one palette for each skin. The bones are scratch, and the
// arena goes back to its mark on every way out after it is taken; the list and palettes come from
// command memory, so they are not undone by that. If any allocation fails the result is null and
// the refusal is counted.
const PaletteEntry* rend_draw_model_layers(const void* skeleton, const AnimState* state, Vec4 a,
                                           const void* const* skins, u32 skin_count, u32 context) {
  u16 nodes = 0;
  std::memcpy(&nodes, skeleton, 2);
  u8* const mark = mem_up_mark(&g_arena);
  Mat34* bones = nodes > 0 ? static_cast<Mat34*>(mem_up_try(&g_arena, sizeof(Mat34) * nodes, 16)) : nullptr;
  // Takes at least one entry, so zero skins still return a non-null list and null can mean
  // failure.
  auto* list = static_cast<PaletteEntry*>(gfx_command_take(sizeof(PaletteEntry) * (skin_count > 0 ? skin_count : 1),
                                                           alignof(PaletteEntry)));
  // A skeleton with no nodes has null bones without that being a failure.
  if ((nodes > 0 && bones == nullptr) || list == nullptr) {
    mem_up_restore(&g_arena, mark);
    ++g_palette_stats.refused;
    return nullptr;
  }
  const Mat34 identity{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}}};
  for (u32 i = 0; i < nodes; ++i) bones[i] = identity;
  if (g_blend_layers != nullptr && state != nullptr) g_blend_layers(bones, skeleton, state->entries, state->count, context);

  for (u32 s = 0; s < skin_count; ++s) {
    const u8* skin = static_cast<const u8*>(skins[s]);
    u16 n = 0;
    std::memcpy(&n, skin, 2);
    list[s] = PaletteEntry{nullptr, 0};
    // An empty skin keeps its null entry, so the list still lines up with skins.
    if (n == 0) continue;
    auto* palette = static_cast<Mat34*>(gfx_command_take(sizeof(Mat34) * n, 16));
    if (palette == nullptr) {
      mem_up_restore(&g_arena, mark);
      ++g_palette_stats.refused;
      return nullptr;
    }
    const Mat34* inverse = rend_skin_inverse_binds(skin);
    for (u32 j = 0; j < n; ++j) {
      u16 node = 0;
      std::memcpy(&node, skin + 2 + 2 * j, 2);
      const Mat34* bone = &identity;
      // A node number outside the skeleton would read past bones; it gets the identity and is
      // counted instead.
      if (node < nodes) {
        bone = &bones[node];
      } else {
        ++g_palette_stats.unknown_nodes;
      }
      Mat34 m = math_mat34_mul(*bone, inverse[j]);
      // Scales by column: x, y and z of each row by a.x, a.y and a.z, and the translation in w by
      // a.w. With a = (2, 2, 2, 1), the row (1, 0, 0, 5) becomes (2, 0, 0, 5).
      for (Vec4& r : m.r) r = Vec4{r.x * a.x, r.y * a.y, r.z * a.z, r.w * a.w};
      palette[j] = m;
    }
    list[s] = PaletteEntry{palette, n};
  }
  mem_up_restore(&g_arena, mark);
  return list;
}

namespace {

// The skin a clip-table entry names, or null when any of its bytes lie
// outside the arena (or the reference is 0).
const void* checked_skin(ArenaRef<u8> ref) {
  if (ref.none()) return nullptr;
  // Two bytes are checked first because the count must be read before the full size is known.
  const u8* head = ref.get(2);
  if (head == nullptr) return nullptr;
  u16 n = 0;
  std::memcpy(&n, head, 2);
  const auto* binds = reinterpret_cast<const u8*>(rend_skin_inverse_binds(head));
  // From the head through the padding to the last matrix: 3 nodes on a 16-byte boundary take 16 +
  // 3 x 48 = 160 bytes. Node numbers are not checked here; rend_draw_model_layers does that.
  const u64 bytes = static_cast<u64>(binds - head) + sizeof(Mat34) * u64{n};
  return ref.get(bytes) != nullptr ? head : nullptr;
}

}  // namespace

// Resolves the clip table into skin pointers and hands them on. An unusable reference, or a null
// table, becomes the empty skin and is counted, so entry s of the result still belongs to clip s.
const void* rend_model_layers(const void* layer_state, u32 context_word, const u8* skeleton,
                              const ArenaRef<u8>* clips, u32 count, Vec4 weight) {
  if (skeleton == nullptr) return nullptr;
  static const u16 kEmptySkin = 0;
  UpwardScope keep;
  auto* skins = static_cast<const void**>(
      mem_up_try(&g_arena, sizeof(const void*) * (count > 0 ? count : 1), alignof(const void*)));
  if (skins == nullptr) {
    ++g_palette_stats.refused;
    return nullptr;
  }
  for (u32 s = 0; s < count; ++s) {
    const void* skin = clips != nullptr ? checked_skin(clips[s]) : nullptr;
    if (skin == nullptr) {
      ++g_palette_stats.bad_skins;
      skin = &kEmptySkin;
    }
    skins[s] = skin;
  }
  return rend_draw_model_layers(skeleton, static_cast<const AnimState*>(layer_state), weight, skins, count,
                                context_word);
}

// ---- Effect constants --------------------------------------------------------------------------------

f32 rend_effect_frac(f32 x) {
  // From 2^23 upwards a float has no fraction bits, so the answer is 0 anyway. Below that the
  // result is never negative: -0.25 gives 0.75.
  if (x > 8388608.0f || x < -8388608.0f) return 0.0f;
  return x - math_floorf(x);
}

void rend_fossil_constants(const f32* p4, Vec4 a, Vec4 b, Vec4* block) {
  // Parameters are numbered from 4, so P(4) is p4[0]. The highest used is P(78), so p4 must hold
  // at least 75 floats.
  const auto P = [p4](u32 k) { return p4[k - 4]; };
  Mat34 m;
  math_colour_correction_matrix_full(correction_at(p4 + (12 - 4)), &m);
  for (u32 i = 0; i < 3; ++i) block[i] = m.r[i];
  math_colour_correction_matrix_full(correction_at(p4 + (44 - 4)), &m);
  for (u32 i = 0; i < 3; ++i) {
    const f32 k = P(68 + i);
    const Vec4 r = m.r[i];
    block[3 + i] = Vec4{r.x * k, r.y * k, r.z * k, r.w * k};
  }
  block[6] = Vec4{P(4), P(5), rend_effect_frac(P(6) * a.x), rend_effect_frac(P(7) * a.y)};
  // With block[7].w this maps P(36) to 0 and P(37) to 1: for 2 and 6 the scale is 0.25 and the
  // offset -0.5. The two must differ.
  const f32 range = 1.0f / (P(37) - P(36));
  block[7] = Vec4{P(8), P(9), range, -P(36) * range};
  block[8] = Vec4{P(38), P(39), P(40), P(41)};
  block[9] = Vec4{P(71) * b.x, P(72) * b.y, P(73) * P(71) * b.x, P(74) * P(72) * b.y};
  block[10] = Vec4{P(75) * P(68), P(76) * P(69), P(77) * P(70), P(78) * P(71)};
}

void rend_suck_constant_block(Vec4 a, Vec4 b, Vec4 c, Vec4 v, Vec4* block) {
  const Vec4 t = clamp01(Vec4{a.x / 1.2f, a.y / 1.2f, a.z / 1.2f, a.w / 1.2f});
  const Vec4 t3 = math_pow4(t, math_vec4_splat(3.0f));
  // Falls from 1 to 0.005 as a.x goes from 0 to 1.2. It does not reach 0, so the -1 / u below
  // stays finite.
  const f32 u = 1.0f + t3.x * (0.005f - 1.0f);
  // Stays 1 while u is 0.25 or more and then drops to 0 over the last stretch.
  const f32 w = math_clampf((u - 0.005f) / 0.245f, 0.0f, 1.0f);
  const f32 gx = 0.25f * a.x + c.x + 0.5f;
  const f32 gy = 0.5f * a.y + c.y;
  ColourCorrection fixed = kColourCorrectionNeutral;
  fixed.saturation = 0.5f;
  fixed.contrast_in = 1.3f;
  fixed.contrast_out = 1.0f;
  fixed.tint[0] = fixed.tint[1] = fixed.tint[2] = 4.0f;
  Mat34 m;
  math_colour_correction_matrix_full(fixed, &m);
  for (u32 i = 0; i < 3; ++i) block[i] = m.r[i];
  block[3] = b;
  // The inverse of scaling by b.xy and adding b.zw: b.x = 2 and b.z = 1 give 0.5 and -0.5, which
  // take 3 back to 1. Neither b.x nor b.y may be 0.
  block[4] = Vec4{1.0f / b.x, 1.0f / b.y, -b.z / b.x, -b.w / b.y};
  block[5] = Vec4{0.5f, 0.1f, rend_effect_frac(gx), rend_effect_frac(gy)};
  const f32 tt = t.x;
  block[6] = Vec4{0.5f, 0.5f + 0.5f * tt, (0.75f - 0.25f * tt) * 2.0f * tt * v.x, 2.0f * tt * v.x};
  block[7] = Vec4{-20.0f * w, 11.0f * w, -1.0f / u, 1.0f};
  // Since t stops at 1 when a.x reaches 1.2, this holds 2 until a.x passes 1.6 and then cuts to 0.
  block[8] = a.x <= 1.6f ? math_vec4_splat(2.0f * tt) : math_vec4_splat(0.0f);
}

void rend_suck_constants(Vec4 a, Vec4 b, Vec4 c, const Vec4* v) {
  Vec4 block[kSuckRegisters];
  rend_suck_constant_block(a, b, c, *v, block);
  rend_set_ps(3, block, kSuckRegisters);
}

// Turns a ring of inner radius c.z and outer radius c.w into constants. The vertex part scales
// offsets from the centre so their squared length is r² k; k ro² minus that is 1 at the inner edge
// and 0 at the outer. For radii 3 and 5, k is 1/16 and the pixel constant 1.5625. The marker's
// correction must not be null.
void rend_halo_constant_block(const MarkerRecord* marker, f32 s, HaloConstants* out) {
  const Vec4 c = marker->circle;
  constexpr f32 kMin = 1.0f / 1024.0f;
  // Both minimums keep ro above ri, so k is positive and finite even for a ring of no width.
  const f32 ri = c.z > kMin ? c.z : kMin;
  const f32 ro = c.w > ri + kMin ? c.w : ri + kMin;
  const f32 k = 1.0f / (ro * ro - ri * ri);
  const f32 sk = math_sqrtf(k);
  out->vertex_c10 = Vec4{s * sk, sk, -s * sk * c.x, -sk * c.y};
  out->pixel_c19 = Vec4{k * ro * ro, 0.0f, 0.0f, 0.0f};
  math_colour_correction_matrix_full(*marker->correction, &out->pixel_c22);
}

// Uses the back buffer's aspect as the horizontal scale s. The colour matrix takes three pixel
// registers, 22 to 24.
void rend_upload_halo_consts(const MarkerRecord* marker) {
  HaloConstants h;
  rend_halo_constant_block(marker, gfx_backbuffer_aspect().x, &h);
  set_vs(10, &h.vertex_c10, 1);
  rend_set_ps(19, &h.pixel_c19, 1);
  rend_set_ps(22, h.pixel_c22.r, 3);
}
