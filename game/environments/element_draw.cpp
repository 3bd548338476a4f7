/*
 * Turns small parameter records into shader constants and draws the meshes that have to be
 * repeated, keeping no state between calls but a set of running counts. The flow, lit and light
 * routines write constants and issue no draw. The ring and ground routines check their numbers
 * first, bind the mesh once, then write a few constants and draw for each copy or tile. A mesh
 * that can't be bound or a range that fails its checks draws nothing and adds to the refused
 * count.
 */
#include "game/environments/element_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/core/math/bounds.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/state.h"
#include "engine/render/procedural.h"

EnvDrawCounts g_env_draw_counts;

namespace {

// The records are arrays of 32-bit words, so the float is copied bit for bit and not converted
// from an integer.
f32 elem_word(const u32* record, u32 word) {
  f32 f;
  std::memcpy(&f, record + word, 4);
  return f;
}

void elem_vs(u32 reg, Vec4 v) { gfx_set_vs_constant(reg, v); }
void elem_ps(u32 reg, Vec4 v) {
  if (IDirect3DDevice9* d = gfx_dev()) d->SetPixelShaderConstantF(reg, &v.x, 1);
}

Vec4 elem_row(const f32 (&r)[3]) { return Vec4{r[0], r[1], r[2], 0.0f}; }

// A direction's three lanes normalised; the fourth is 0 (the transform
// leaves a value there that the normalising would scale along).
Vec4 elem_normalised(Vec4 v) {
  Vec4 n{};
  if (!math_vec3_normalize(&n, Vec4{v.x, v.y, v.z, 0.0f})) return Vec4{};
  n.w = 0.0f;
  return n;
}

// Binds the mesh's streams and indices; false (nothing to draw) without.
bool elem_bind(const BatchMesh* mesh, const void* geometry) {
  if (mesh == nullptr || geometry == nullptr || !gfx_bind_vertex_streams(geometry, mesh->vertex_format)) return false;
  GpuBuffer* ib = gfx_geometry_indices(geometry);
  if (ib == nullptr) return false;
  if (IDirect3DDevice9* d = gfx_dev()) d->SetIndices(ib->ib);
  return true;
}

void elem_draw(const BatchMesh* mesh) {
  gfx_draw_indexed_primitive(static_cast<D3DPRIMITIVETYPE>(mesh->primitive_type), 0, 0, g_gfx_vertex_count_word, 0,
                             mesh->primitive_count);
}

}  // namespace

void env_flow_constants(const EnvFlowRecord& r) {
  f32 a[2][3], b[2][3];
  env_uv_scroll_rows(r.a, r.time, r.size_u, r.size_v, a);
  env_uv_scroll_rows(r.b, r.time, r.size_u, r.size_v, b);
  elem_vs(33, Vec4{r.size_u, r.size_v, 0.0f, 0.0f});
  elem_vs(34, elem_row(a[0]));
  elem_vs(35, elem_row(a[1]));
  // Intensity reaches the first three values only. With an intensity of 2, s is 0.5 and a value of
  // 0.8 is sent as 0.4, while a fourth value of 0.9 is sent as 0.3 at any intensity.
  const f32 s = r.intensity * 0.25f;
  elem_ps(17, Vec4{r.values[0] * s, r.values[1] * s, r.values[2] * s, r.values[3] * 0.33333334f});
  elem_ps(18, elem_row(b[0]));
  elem_ps(19, elem_row(b[1]));
}

void env_lit_constants(const u32* e, const u32* d, const Mat34& matrix) {
  const Vec4 n = elem_normalised(
      math_mat34_transform_vector(matrix, Vec4{elem_word(e, 15), elem_word(e, 16), elem_word(e, 17), 0.0f}));
  elem_vs(33, Vec4{elem_word(d, 8), elem_word(d, 2), elem_word(e, 14), 0.0f});
  elem_ps(17, Vec4{elem_word(e, 1), elem_word(e, 2), elem_word(e, 3), elem_word(d, 3)});
  elem_ps(18, Vec4{elem_word(e, 4), elem_word(e, 5), elem_word(e, 6), elem_word(d, 8)});
  const f32 k = elem_word(d, 4);
  elem_ps(19, Vec4{n.x * k, n.y * k, n.z * k, 0.0f});
  elem_ps(20, Vec4{elem_word(d, 14), elem_word(d, 15), elem_word(d, 16), elem_word(d, 2)});
  elem_ps(21, Vec4{elem_word(e, 7), elem_word(e, 8), elem_word(e, 9), elem_word(e, 10)});
  elem_ps(22, Vec4{elem_word(e, 11), elem_word(e, 12), elem_word(e, 13), elem_word(d, 9)});
}

void env_light_constants(const u32* d, const f32* light, Vec4 direction, const Mat34& matrix) {
  // The light description: words 0-9 the scattering description, 10-14
  // the pixel shader's words, 15 the camera's height fraction (ours).
  AtmoDescription description{};
  std::memcpy(description.q, light, sizeof(description.q));
  const AtmoBody body{light[4], light[15]};
  const Vec4 n = elem_normalised(math_mat34_transform_vector(matrix, direction));
  const f32 range = light[4] + 1.0f;
  Vec4 block[7] = {};
  f32 h = 0.0f;
  rend_atmo_constants(&description, &body, n, Vec4{range, range, range, range}, block, &block[0], &h);
  // h is an output of rend_atmo_constants, so this line must follow that call and come before the
  // upload. At h = 1 the exponent is 0 and the value is 1.
  block[4].x = std::exp((1.0f - h) * block[4].w);
  for (u32 r = 0; r < 7; ++r) elem_vs(33 + r, block[r]);
  elem_ps(17, Vec4{-n.x, -n.y, -n.z, -n.w});
  const f32 w3 = elem_word(d, 3);
  elem_ps(18, Vec4{w3, w3 * w3, light[10], light[11]});
  elem_ps(19, Vec4{light[12], light[13], light[14], 0.0f});
}

u32 env_ring_copies(const EnvRing& ring) {
  const f32 copies = ring.copies;
  // The upper bound is tested while the value is still a float, so the cast below stays in range.
  // A negative length passes; only 0 is refused, as the constants divide by it.
  if (!std::isfinite(copies) || !(copies > 0.0f) || copies > static_cast<f32>(kEnvRingMaxCopies) ||
      !std::isfinite(ring.length) || ring.length == 0.0f) {
    return 0;
  }
  // A part copy still needs a whole draw: 2.5 copies give 3 draws and 0.2 gives 1.
  return static_cast<u32>(std::ceil(copies));
}

void env_ring_constants(const EnvRing& ring, u32 i, Vec4 out[2]) {
  constexpr f32 k2pi = 2.0f * std::numbers::pi_v<f32>;
  // The full turn is divided by copies below, which spaces the copies evenly. With 4 copies and a
  // start of 0, copy 1 has angle −2π and c37.z = −π/2. Both divisors must be non-zero, which
  // env_ring_copies checks.
  const f32 angle = ring.start_angle - k2pi * static_cast<f32>(i);
  out[0] = Vec4{1.0f, 1.0f, static_cast<f32>(i), 0.0f};
  out[1] = Vec4{-k2pi / ring.copies, -(ring.z - ring.z0) / ring.length, angle / ring.copies, ring.z / ring.length};
}

u32 env_ring_draw(const BatchMesh* mesh, const void* geometry, const EnvRing& ring) {
  const u32 n = env_ring_copies(ring);
  if (n == 0) {
    // A ring of exactly 0 copies is an ordinary empty one and isn't counted. NaN compares unequal
    // to 0, so it does count as refused.
    if (!(ring.copies == 0.0f)) ++g_env_draw_counts.refused;
    return 0;
  }
  if (!elem_bind(mesh, geometry)) {
    ++g_env_draw_counts.refused;
    return 0;
  }
  for (u32 i = 0; i < n; ++i) {
    Vec4 c[2];
    env_ring_constants(ring, i, c);
    elem_vs(36, c[0]);
    elem_vs(37, c[1]);
    elem_draw(mesh);
  }
  g_env_draw_counts.ring_draws += n;
  return n;
}

// ---- Ground tiles ----------------------------------------------------------------------------------

bool env_ground_tile_range(const EnvGround& g, const Mat34& world, const RenderCamera& camera, i32 range[4]) {
  if (!(g.tile_x > 0.0f) || !(g.tile_y > 0.0f) || !(g.limit > 0.0f) || !std::isfinite(g.limit)) return false;
  // The camera's position and view in the plane's frame (y up).
  const Vec4 eye_w = math_mat34_column(camera.camera, 3);
  const Vec4 eye = math_mat34_inverse_transform_point(world, eye_w);
  // tx is the tangent of half the field and goes with the camera's second axis; ty is tx times the
  // aspect and goes with the first. Values of 0 or less fall back to a tangent and an aspect of 1.
  const f32 tx = camera.params.field > 0.0f ? std::tan(camera.params.field * 0.5f) : 1.0f;
  const f32 ty = tx * (camera.params.aspect > 0.0f ? camera.params.aspect : 1.0f);
  f32 lo_x = eye.x, hi_x = eye.x, lo_z = eye.z, hi_z = eye.z;
  const f32 corners[4][2] = {{-ty, -tx}, {ty, -tx}, {ty, tx}, {-ty, tx}};
  for (const auto& c : corners) {
    const Vec4 x = math_mat34_column(camera.camera, 0), y = math_mat34_column(camera.camera, 1);
    const Vec4 z = math_mat34_column(camera.camera, 2);
    const Vec4 dw{z.x + x.x * c[0] + y.x * c[1], z.y + x.y * c[0] + y.y * c[1], z.z + x.z * c[0] + y.z * c[1], 0.0f};
    const Vec4 p = math_mat34_inverse_transform_point(world, Vec4{eye_w.x + dw.x, eye_w.y + dw.y, eye_w.z + dw.z, 1.0f});
    const Vec4 u = elem_normalised(math_vec3_sub(p, eye));
    // Down towards the plane: the hit, at most the limit away; a ray that
    // misses the plane stops at the limit.
    f32 t = g.limit;
    // With the eye 10 above the plane and u.y = −0.5 the ray meets it after 20; a limit of 15
    // would stop it at 15.
    if (u.y < 0.0f && eye.y > 0.0f) t = std::min(t, eye.y / -u.y);
    lo_x = std::min(lo_x, eye.x + u.x * t);
    hi_x = std::max(hi_x, eye.x + u.x * t);
    lo_z = std::min(lo_z, eye.z + u.z * t);
    hi_z = std::max(hi_z, eye.z + u.z * t);
  }
  // Low edges round down and high edges up, so partly covered tiles count. With tiles of 10, no
  // offset and a span from −12 to 25, the range is [−2, 3), which covers −20 to 30.
  const f32 b[4] = {std::floor((lo_x - g.offset_x) / g.tile_x), std::ceil((hi_x - g.offset_x) / g.tile_x),
                    std::floor((lo_z - g.offset_y) / g.tile_y), std::ceil((hi_z - g.offset_y) / g.tile_y)};
  for (f32 v : b) {
    if (!std::isfinite(v) || std::fabs(v) > 1e6f) return false;
  }
  range[0] = static_cast<i32>(b[0]);
  // A span lying on a tile edge rounds to the same number both ways; the range then still keeps
  // one tile.
  range[1] = std::max(range[0] + 1, static_cast<i32>(b[1]));
  range[2] = static_cast<i32>(b[2]);
  range[3] = std::max(range[2] + 1, static_cast<i32>(b[3]));
  const i64 tiles = i64{range[1] - range[0]} * (range[3] - range[2]);
  return tiles <= kEnvGroundMaxTiles;
}

bool env_ground_tile_visible(const EnvGround& g, const Mat34& world, const RenderCamera& camera, i32 tx, i32 ty) {
  const Vec4 eye = math_mat34_inverse_transform_point(world, math_mat34_column(camera.camera, 3));
  const f32 limit2 = g.limit * g.limit;
  const f32 x0 = g.offset_x + static_cast<f32>(tx) * g.tile_x;
  const f32 z0 = g.offset_y + static_cast<f32>(ty) * g.tile_y;
  Vec4 s[8];
  for (u32 k = 0; k < 8; ++k) {
    // Bit 0 of k picks the far x edge, bit 1 the far z edge and bit 2 the lifted height, so sample
    // 5 is the lifted corner at x0 + tile_x, z0.
    s[k] = Vec4{x0 + ((k & 1) != 0 ? g.tile_x : 0.0f), (k & 4) != 0 ? g.height : 0.0f,
                z0 + ((k & 2) != 0 ? g.tile_y : 0.0f), 0.0f};
  }
  // The samples' distances against the limit, four lanes a pass. The tile
  // the eye stands over is near whatever its corners' distances: with a
  // limit shorter than the tile's diagonal its corners can all lie beyond
  // it, and the ground would vanish under the eye.
  bool near = eye.x >= x0 && eye.x < x0 + g.tile_x && eye.z >= z0 && eye.z < z0 + g.tile_y;
  for (u32 k = 0; k < 8 && !near; k += 4) {
    f32 d2[4];
    for (u32 l = 0; l < 4; ++l) {
      const Vec4 v = math_vec3_sub(s[k + l], eye);
      d2[l] = math_vec3_dot(v, v);
    }
    near = d2[0] <= limit2 || d2[1] <= limit2 || d2[2] <= limit2 || d2[3] <= limit2;
  }
  if (!near) return false;
  // The distance test ran in the plane's frame; the camera's planes are in world space, so the
  // sphere is moved there first.
  const Vec4 sphere = math_mat34_transform_sphere(world, math_bounding_sphere(s, sizeof(Vec4), 8));
  for (u32 p = 0; p < 4; ++p) {
    const Vec4& pl = camera.planes.planes[p];
    // Outside only when the whole sphere is behind the plane: with a radius of 4, a centre 5
    // behind is dropped and one 3 behind is kept.
    if (pl.x * sphere.x + pl.y * sphere.y + pl.z * sphere.z + pl.w < -sphere.w) return false;
  }
  return true;
}

u32 env_ground_tiles_draw(const BatchMesh* mesh, const void* geometry, const EnvGround& g, const Mat34& world,
                          const RenderCamera& camera) {
  i32 r[4];
  if (!env_ground_tile_range(g, world, camera, r)) {
    ++g_env_draw_counts.refused;
    return 0;
  }
  if (!elem_bind(mesh, geometry)) {
    ++g_env_draw_counts.refused;
    return 0;
  }
  u32 drawn = 0;
  for (i32 ty = r[2]; ty < r[3]; ++ty) {
    for (i32 tx = r[0]; tx < r[1]; ++tx) {
      if (!env_ground_tile_visible(g, world, camera, tx, ty)) {
        ++g_env_draw_counts.tiles_culled;
        continue;
      }
      const f32 x0 = g.offset_x + static_cast<f32>(tx) * g.tile_x;
      const f32 z0 = g.offset_y + static_cast<f32>(ty) * g.tile_y;
      elem_vs(34, Vec4{g.tile_x, g.tile_y, 1.0f, 1.0f});
      // The mesh is the same for every tile; this origin alone places it.
      elem_vs(35, Vec4{x0, z0, 0.0f, 0.0f});
      elem_draw(mesh);
      ++drawn;
    }
  }
  g_env_draw_counts.tile_draws += drawn;
  return drawn;
}
