// Light-point flares: the request, the halo and ghost discs and their fans.
#include "game/environments/flares.h"

#include <cmath>
#include <cstring>

#include "engine/core/math/colour.h"
#include "engine/core/math/elem.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "game/environments/scene_colour.h"

FlareCounts g_flare_counts = {};

// With these values the halo shrinks to 0.6 of its size as the intensity falls, while its
// brightness factor equals the intensity. The ghosts' size weight is 1, so (1 · (1 - i) + i) stays
// 1 and they dim without shrinking.
const FlareStyle kFlareStyle = {
    {0x114u, 0x047828eeu, 0xff9b9b9bu, 0.3f, 0.4f, 0.6f, 0.0f, 0.0f},
    {0x114u, 0x048028edu, 2, 2, {0, 0}, 1.2f, 0.35f, 1.0f, 0.0f, 0.0f},
};

// A negative position lies on the light's own side of the centre, because the place is negated
// when drawn: -1.4 with the scale 1.2 gives 1.68 times the light's offset. Pass 1 takes the four
// largest ghosts, pass 0 the other twelve.
const FlareGhostRow kFlareGhostTable[kFlareGhosts] = {
    {-1.4f, 0.28f, 0.0f, 0.3f, 1, 1, {0, 0}},      {-1.5f, 0.7f, 0.0f, 0.3f, 1, 1, {0, 0}},
    {-1.3f, 0.1f, 0.0f, 1.0f, 0, 2, {0, 0}},       {-0.51f, 0.05f, -2.2689f, 0.6f, 0, 1, {0, 0}},
    {-0.45f, 0.17f, -3.1416f, 0.7f, 0, 1, {0, 0}}, {-0.41f, 0.08f, 2.7925f, 0.8f, 0, 1, {0, 0}},
    {-0.2f, 0.05f, 0.0f, 1.0f, 0, 1, {0, 0}},      {-0.01f, 0.01f, 0.0f, 1.0f, 0, 0, {0, 0}},
    {0.27f, 0.03f, 0.0f, 1.0f, 0, 0, {0, 0}},      {0.41f, 0.1f, 0.0f, 1.0f, 0, 1, {0, 0}},
    {0.45f, 0.17f, -0.6807f, 1.0f, 0, 2, {0, 0}},  {0.47f, 0.06f, 0.2443f, 1.0f, 0, 1, {0, 0}},
    {0.65f, 0.08f, -0.6981f, 0.9f, 0, 1, {0, 0}},  {0.67f, 0.06f, -0.6981f, 0.8f, 0, 0, {0, 0}},
    {1.0f, 0.28f, 0.0f, 1.0f, 1, 2, {0, 0}},       {1.31f, 0.58f, 0.0f, 0.5f, 1, 3, {0, 0}},
};

namespace {

constexpr f32 kBehindCamera = 1.0f / 1024.0f;
// Compared with a squared distance: it is 2^-20, so it stands for a distance of 1/1024.
constexpr f32 kAtCamera = 9.536743e-7f;

// The request a ghosts' user word points at, and its pass.
const FlareRequest* request_of(void* user, u32* pass) {
  // Undoes the tagging done in scene_flare_queue. A null request stays null after the mask even
  // with the pass bit set, so the caller's null test still works.
  const auto bits = reinterpret_cast<uintptr_t>(user);
  if (pass != nullptr) *pass = static_cast<u32>(bits & 1u);
  return reinterpret_cast<const FlareRequest*>(bits & ~uintptr_t{1});
}

// Writes one disc into its own range of the dynamic ring and draws it as a
// fan of 12 triangles; false when the ring refuses the range.
bool draw_disc(const FlareDisc& d) {
  const RingRange r = gfx_dynvb_reserve(kFlareDiscBytes);
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (r.offset == kRingRefused || vb == nullptr) {
    ++g_flare_counts.ring_refused;
    return false;
  }
  void* data = nullptr;
  // The no-overwrite lock promises not to touch vertices the device may still be reading, which
  // holds because every disc reserves a range of its own.
  if (!d3d_succeeded(vb->Lock(r.offset, kFlareDiscBytes, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) {
    ++g_flare_counts.ring_refused;
    return false;
  }
  // The fan is built on the stack because scene_disc_fan reads its first rim vertex back, and
  // reading locked vertex memory can be very slow. The buffer then gets one straight copy.
  ScreenColourVertex v[kFlareDiscVertices];
  scene_disc_fan(v, d.colour, d.x, d.y, d.rx, d.ry, d.u, d.v, d.ru, d.rv);
  std::memcpy(data, v, sizeof(v));
  vb->Unlock();
  gfx_bind_dynamic_vb(r.offset, sizeof(ScreenColourVertex));
  g_gfx_vertex_count_word = kFlareDiscVertices;
  // A fan of 14 vertices gives 14 - 2 = 12 triangles.
  gfx_draw_primitive(D3DPT_TRIANGLEFAN, 0, 12);
  return true;
}

}  // namespace

bool scene_flare_queue(Vec4 position, f32 intensity, DrawListLayer* first, DrawListLayer* second) {
  // Written as a negated comparison so that a NaN intensity is turned away too.
  if (!(intensity >= kFlareMinIntensity)) {
    ++g_flare_counts.dim;
    return false;
  }
  // The request holds native pointers: on this 64-bit build it takes their
  // alignment (8), which also keeps bit 0 of its address free for the pass.
  auto* r = static_cast<FlareRequest*>(gfx_command_take(sizeof(FlareRequest), alignof(FlareRequest)));
  if (r == nullptr) {
    ++g_flare_counts.refused;
    return false;
  }
  *r = FlareRequest{position.x, position.y, position.z, intensity, &kFlareStyle, kFlareGhostTable, kFlareGhosts};
  const FlareStyle& s = kFlareStyle;
  // Both ghost calls share one request; the tag in bit 0 is all that tells them apart.
  const auto pass1 = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(r) | 1u);
  const bool halo = ui_draw_call_push(first, kFlareCallOrder, kFlareCallKind, s.halo.a, s.halo.b,
                                      scene_flare_halo_draw, r) != nullptr;
  const bool ghosts0 = ui_draw_call_push(second, kFlareCallOrder, kFlareCallKind, s.ghost.a, s.ghost.b,
                                         scene_flare_ghosts_draw, r) != nullptr;
  const bool ghosts1 = ui_draw_call_push(first, kFlareCallOrder, kFlareCallKind, s.ghost.a, s.ghost.b,
                                         scene_flare_ghosts_draw, pass1) != nullptr;
  // The pushes are independent: a refused one is counted and the others still draw. The request
  // counts as queued, and the result is true, whatever the lists answered.
  g_flare_counts.refused += (halo ? 0u : 1u) + (ghosts0 ? 0u : 1u) + (ghosts1 ? 0u : 1u);
  ++g_flare_counts.queued;
  return true;
}

bool scene_flare_project(const RenderCamera& camera, Vec4 position, FlareProjection* out) {
  const Vec4 p{position.x, position.y, position.z, 1.0f};
  const Mat44& m = camera.view_projection;
  const auto row = [&](u32 i) { return m.r[i].x * p.x + m.r[i].y * p.y + m.r[i].z * p.z + m.r[i].w; };
  const f32 w = row(3);
  // Rejects a NaN w as well, and keeps the reciprocal below at 1024 or less.
  if (!(w >= kBehindCamera)) return false;
  // One Newton step on the reciprocal.
  f32 rw = 1.0f / w;
  // The step squares the relative error. For w = 4 an estimate of 0.2499 becomes 0.2499 · (2 -
  // 0.9996) = 0.24999996.
  rw = rw * (2.0f - w * rw);
  out->x = row(0) * rw;
  out->y = row(1) * rw;
  // The two scales are kept apart so that equal radii in view units come out round on a screen
  // that is not square. The absolute value keeps radii positive under a mirrored projection.
  out->sx = std::fabs(camera.projection.r[0].x);
  out->sy = std::fabs(camera.projection.r[1].y);
  return true;
}

bool scene_flare_halo_disc(const FlareRequest& request, const RenderCamera& camera, FlareDisc* out) {
  FlareProjection p{};
  if (request.style == nullptr || !scene_flare_project(camera, Vec4{request.x, request.y, request.z, 1.0f}, &p)) {
    return false;
  }
  const FlareHaloStyle& h = request.style->halo;
  const f32 i = request.intensity;
  // 1. How straight ahead the light lies; a light at the eye counts as ahead.
  const Vec4 eye = math_mat34_column(camera.camera, 3);
  const Vec4 forward = math_mat34_column(camera.camera, 2);
  const Vec4 to = math_vec3_sub(Vec4{request.x, request.y, request.z, 0.0f}, eye);
  const f32 dd = math_vec3_dot(to, to);
  f32 d = 1.0f;
  // Dividing by the distance turns the dot product into the cosine of the angle off the view axis,
  // given a unit forward column. The test above it avoids dividing by zero when the light sits at
  // the eye.
  if (!(dd < kAtCamera)) d = math_vec3_dot(to, forward) / std::sqrt(dd);
  // 2.
  const f32 t = math_clampf((d - h.view_threshold) / (1.0f - h.view_threshold), 0.0f, 1.0f);
  // With the style above and intensity 0.5, the size factor is 0.6 · 0.5 + 0.5 = 0.8. Straight
  // ahead t is 1 and the radius 0.24; at a cosine of 0.7, t is (0.7 - 0.4) / 0.6 = 0.5 and the
  // radius 0.12.
  const f32 radius = (h.low_size * (1.0f - i) + i) * t * h.radius;
  // 3.
  const u32 colour = hud_color_scale(h.colour, h.low_brightness * (1.0f - i) + i);
  *out = FlareDisc{p.x, p.y, radius * p.sx, radius * p.sy, 0.5f, 0.5f, 0.5f, 0.5f, colour};
  return true;
}

u32 scene_flare_ghost_discs(const FlareRequest& request, const RenderCamera& camera, u32 pass,
                            FlareDisc out[kFlareGhosts]) {
  FlareProjection p{};
  if (request.style == nullptr || request.ghosts == nullptr ||
      !scene_flare_project(camera, Vec4{request.x, request.y, request.z, 1.0f}, &p)) {
    return 0;
  }
  const FlareGhostStyle& g = request.style->ghost;
  const f32 i = request.intensity;
  const f32 size = (g.low_size_weight * (1.0f - i) + i) * g.size;
  const f32 value = g.low_brightness * (1.0f - i) + i;
  // A style without a grid counts as one tile, which keeps the remainder and the divisions below
  // from dividing by zero.
  const u32 columns = g.columns != 0 ? g.columns : 1u;
  const u32 rows = g.rows != 0 ? g.rows : 1u;
  // The caller's array holds kFlareGhosts discs, so a larger count in the request is cut to that.
  const u32 n = request.ghost_count < kFlareGhosts ? request.ghost_count : kFlareGhosts;
  u32 written = 0;
  for (u32 k = 0; k < n; ++k) {
    const FlareGhostRow& row = request.ghosts[k];
    if (row.pass != pass) continue;
    const f32 radius = row.size * size;
    const f32 along = -(row.position * g.position_scale);
    // The table's hues are turning angles: the conversion's sign rule holds
    // on [-pi, pi] only, so the hue is wrapped first.
    const f32 hue = math_wrap_angle(row.hue + g.hue_offset);
    // The saturation is scaled by the brightness too, so a ghost turns paler as it dims.
    const u32 colour = scene_hsv_to_argb(hue, row.saturation * value, value);
    // Tiles are numbered along the rows. In a 2 by 2 atlas tile 3 is column 1, row 1, so u and v
    // are 3 · 0.5 / 2 = 0.75 and the radii 0.25, covering 0.5 to 1 both ways.
    const u32 column = row.tile % columns;
    const u32 tile_row = (row.tile / columns) % rows;
    const f32 u = static_cast<f32>(2 * column + 1) * 0.5f / static_cast<f32>(columns);
    const f32 v = static_cast<f32>(2 * tile_row + 1) * 0.5f / static_cast<f32>(rows);
    out[written++] = FlareDisc{along * p.x,  along * p.y, radius * p.sx, radius * p.sy,
                               u,            v,           0.5f / static_cast<f32>(columns),
                               0.5f / static_cast<f32>(rows), colour};
  }
  return written;
}

void scene_flare_halo_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* r = static_cast<const FlareRequest*>(user);
  // The projection uses the camera current when the list runs, not the one at queueing time. Here
  // the user word is the plain request pointer, without a pass bit.
  const RenderCamera* camera = gfx_camera_current();
  if (r == nullptr || camera == nullptr) return;
  FlareDisc d{};
  if (!scene_flare_halo_disc(*r, *camera, &d)) {
    ++g_flare_counts.behind;
    return;
  }
  if (draw_disc(d)) ++g_flare_counts.halos;
}

void scene_flare_ghosts_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  u32 pass = 0;
  const FlareRequest* r = request_of(user, &pass);
  const RenderCamera* camera = gfx_camera_current();
  if (r == nullptr || camera == nullptr) return;
  FlareDisc discs[kFlareGhosts];
  const u32 n = scene_flare_ghost_discs(*r, *camera, pass, discs);
  // A pass that no row of the table belongs to also ends here.
  if (n == 0) {
    ++g_flare_counts.behind;
    return;
  }
  for (u32 k = 0; k < n; ++k) {
    // Each disc reserves its own vertices, so a refusal loses that disc and the loop goes on.
    if (draw_disc(discs[k])) ++g_flare_counts.ghosts;
  }
}

void scene_disc_fan(ScreenColourVertex* out, u32 colour, f32 x, f32 y, f32 rx, f32 ry, f32 u, f32 v, f32 ru,
                    f32 rv) {
  // The rim starts at 15 degrees and turns by 30; both sines come from
  // their cosines once, and the turn keeps the sign the rotation gives, so
  // the second half of the rim lies below the centre.
  constexpr f32 kCos15 = 0.96592583f;
  constexpr f32 kCos30 = 0.8660254f;
  const f32 sin15 = std::sqrt(1.0f - kCos15 * kCos15);
  const f32 sin30 = std::sqrt(1.0f - kCos30 * kCos30);
  // The push makes the edges touch the ellipse instead of cutting into it. The first rim vertex
  // has k · c = 1, so it lies exactly at x + rx; texture coordinates get the same factor and,
  // rounding aside, stay inside their tile.
  const f32 k = 1.0f / kCos15;
  out[0] = ScreenColourVertex{x, y, u, v, colour};
  f32 c = kCos15;
  f32 s = sin15;
  for (u32 i = 1; i <= 12; ++i) {
    out[i] = ScreenColourVertex{x + rx * k * c, y + ry * k * s, u + ru * k * c, v + rv * k * s, colour};
    // The angle sum formulas need the old cosine and sine together, so neither is replaced until
    // both new values exist.
    const f32 nc = c * kCos30 - s * sin30;
    const f32 ns = s * kCos30 + c * sin30;
    c = nc;
    s = ns;
  }
  // Copying the vertex closes the fan exactly, where a thirteenth turn would carry rounding error
  // and could leave a crack.
  out[13] = out[1];
}
