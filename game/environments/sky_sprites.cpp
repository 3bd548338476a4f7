// Occlusion-tested sky sprites: placement, the two queued draws and the quad.
#include "game/environments/sky_sprites.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/render/render.h"
#include "game/environments/flares.h"

SkySpriteCounts g_sky_sprite_counts = {};

// The square is 0.04 x 510 = 20.4 units wide. Elevation1 is about -59 degrees, both cones have a
// half-angle of 2 degrees, and the divisor of 1 leaves the angle ratio in radians.
const SkySpriteDef kSkySpriteSun = {0.04f,      -3.14159265f, 3.14159265f, 510.0f,      -1.0297443f, 3.0368729f,
                                    0.034906585f, 0.12217305f, 0.20943952f, 0.034906585f, 1.0f,        34.0f,
                                    0xffffffffu, 3.0f,         0x41320a00u, 1.0f};

namespace {

constexpr f32 kWordToUnit = 1.0f / 4294967296.0f;  // 2^-32
// Compared with a squared distance: 2^-20 stands for a distance of 2^-10, about 0.001 units.
constexpr f32 kNearEye = 1.0f / 1048576.0f;
constexpr Vec4 kWorldX{1.0f, 0.0f, 0.0f, 0.0f};
constexpr Vec4 kWorldZ{0.0f, 0.0f, 1.0f, 0.0f};

Vec4 cross(Vec4 a, Vec4 b) { return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f}; }
Vec4 scaled(Vec4 a, f32 s) { return Vec4{a.x * s, a.y * s, a.z * s, 0.0f}; }
Vec4 plus(Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }
Vec4 normalised(Vec4 a) {
  const f32 d = math_vec3_dot(a, a);
  return d > 0.0f ? scaled(a, 1.0f / std::sqrt(d)) : a;
}

// Two unit axes perpendicular to the unit direction d.
void axes_across(Vec4 d, Vec4* first, Vec4* second) { math_basis_from_vector(d, cross(kWorldZ, d), kWorldX, first, second); }

// A direction uniform in the cone of half-angle `cone` around `axis`: the
// height z from word wz, the azimuth from word wa.
Vec4 in_cone(Vec4 axis, f32 cone, u32 wz, u32 wa) {
  // Equal steps of height cut equal areas from a sphere, so a z linear in the word spreads the
  // directions evenly over the cap. Word 0 gives z = 1, the axis itself; the largest gives
  // cos(cone), 0.99939 for the sun's 2 degrees.
  const f32 z = 1.0f - (1.0f - std::cos(cone)) * static_cast<f32>(wz) * kWordToUnit;
  const f32 azimuth = -3.14159265f + static_cast<f32>(wa) * 6.28318531f * kWordToUnit;
  const f32 r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
  Vec4 first{}, second{};
  axes_across(axis, &first, &second);
  return plus(plus(scaled(first, r * std::cos(azimuth)), scaled(second, r * std::sin(azimuth))), scaled(axis, z));
}

// The camera queueing reads: the current one inside a frame, else the
// renderer's default camera, which the next frame starts from.
const RenderCamera* queue_camera() {
  // Not null in either case, so sky_sun_draw can use the result without a test.
  const RenderCamera* c = gfx_camera_current();
  return c != nullptr ? c : &g_default_camera;
}

// The centre's side-plane test: inside all four with the margin.
bool inside_sides(const RenderCamera& camera, Vec4 centre, f32 margin) {
  for (u32 i = 0; i < 4; ++i) {
    const Vec4& p = camera.planes.planes[i];
    // Written as a negated >= so that a centre that is no number counts as outside.
    if (!(p.x * centre.x + p.y * centre.y + p.z * centre.z + p.w >= -margin)) return false;
  }
  return true;
}

// The matrix is copied into the record, so the caller's may be a local, as in sky_sun_draw.
// Params, placement and history stay pointers and must live until the draw callback runs. Null
// when the command memory gives no room.
SkySpriteRecord* take_record(u32 word, const SkySpriteDef* params, const SkySpritePlacement* placement,
                             VisibilityRecord* history, const Mat34& matrix) {
  auto* r = static_cast<SkySpriteRecord*>(gfx_command_take(sizeof(SkySpriteRecord), 16));
  if (r == nullptr) return nullptr;
  r->word = word;
  r->params = params;
  r->placement = placement;
  r->history = history;
  r->matrix = matrix;
  return r;
}

// Writes the quad into its own range of the dynamic ring and draws it with
// the camera's view-projection in c0-c3; false when nothing was drawn.
bool draw_quad(const SkySpriteRecord& r, u32 colour) {
  // The eye is read at draw time, so the square's size and facing follow the frame's camera even
  // when the sprite was queued under the default one.
  const RenderCamera* camera = gfx_camera_current();
  if (camera == nullptr) return false;
  SkySpriteVertex v[6];
  if (!scene_sprite_quad(r, math_mat34_column(camera->camera, 3), colour, v)) return false;
  const RingRange range = gfx_dynvb_reserve(kSkySpriteQuadBytes);
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  void* data = nullptr;
  // No-overwrite promises the driver that bytes used by earlier draws are left alone, so the write
  // must stay inside the range just reserved. A refusal, a missing buffer and a failed lock are
  // counted alike.
  if (range.offset == kRingRefused || vb == nullptr ||
      !d3d_succeeded(vb->Lock(range.offset, kSkySpriteQuadBytes, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) {
    ++g_sky_sprite_counts.ring_refused;
    return false;
  }
  std::memcpy(data, v, sizeof(v));
  vb->Unlock();
  for (u32 i = 0; i < 4; ++i) gfx_set_vs_constant(i, camera->view_projection.r[i]);
  gfx_bind_dynamic_vb(range.offset, sizeof(SkySpriteVertex));
  g_gfx_vertex_count_word = 6;
  gfx_draw_primitive(D3DPT_TRIANGLELIST, 0, 2);
  return true;
}

}  // namespace

// Positive elevation points down the z axis: (0, 0) gives (0, 1, 0), and the sun's elevation1 of
// -1.03 gives z = 0.857.
Vec4 scene_sprite_direction(f32 elevation, f32 heading) {
  const f32 ce = std::cos(elevation);
  return Vec4{std::sin(heading) * ce, std::cos(heading) * ce, -std::sin(elevation), 0.0f};
}

// The placement follows from the seed and the definition alone. The order in which the words are
// used is part of the result: swapping two of them moves the sprite a given seed makes.
void scene_sprite_place(u32 seed, const SkySpriteDef& def, SkySpritePlacement* out) {
  u32 w[6];
  rand_fill_u32_seeded(w, seed, 6);
  const f32 a = def.rotation_low + static_cast<f32>(w[0]) * (def.rotation_high - def.rotation_low) * kWordToUnit;
  out->sine = std::sin(a);
  out->cosine = std::cos(a);
  const Vec4 d1 = in_cone(scene_sprite_direction(def.elevation1, def.heading1), def.cone1, w[1], w[2]);
  const Vec4 d2 = in_cone(scene_sprite_direction(def.elevation2, def.heading2), def.cone2, w[3], w[4]);
  const Vec4 c = cross(d1, d2);
  // The cross product of two unit vectors has the sine of their angle as its length, so a limit of
  // 1e-6 on the square means about 0.001 radians. Closer than that, its direction is mostly
  // rounding error.
  const Vec4 up = math_vec3_dot(c, c) < kSkySpriteParallel ? kWorldZ : normalised(c);
  out->orientation = math_mat34_look_along(d1, up);
  const f32 angle = math_acos4_clamped(math_vec4_splat(math_vec3_dot(d1, d2))).x;
  out->angle_ratio = def.angle_divisor != 0.0f ? angle / def.angle_divisor : 0.0f;
  ++g_sky_sprite_counts.placed;
}

// The two draws are decided apart: each has its own margin test and its own record, and a refusal
// of the first does not stop the second.
u32 scene_sprite_queue(u32 word, u32 a, u32 b, u32 flags, DrawListLayer* list, const SkySpriteDef* params,
                       const SkySpritePlacement* placement, VisibilityRecord* history, const Mat34& matrix) {
  // Bit 16 would send the tested draw to another queue that this scene does
  // not have; every tested draw is the plain one.
  (void)flags;
  const RenderCamera* camera = queue_camera();
  if (camera == nullptr || params == nullptr || placement == nullptr || list == nullptr) return 0;
  const Vec4 centre = math_mat34_column(matrix, 3);
  const Vec4 to = math_vec3_sub(centre, math_mat34_column(camera->camera, 3));
  // s is the square's full side, while its corners reach 0.71 s from the centre at whatever
  // rotation, so a margin of s covers the whole square. At 510 units the sun has s = 20.4 and
  // corners 14.4 away.
  const f32 s = params->size_scale * std::sqrt(math_vec3_dot(to, to));
  const Vec4 sphere{centre.x, centre.y, centre.z, s};
  const u8 order = static_cast<u8>(word);
  u32 queued = 0;
  if (inside_sides(*camera, centre, s)) {
    SkySpriteRecord* r = take_record(word, params, placement, history, matrix);
    if (r != nullptr &&
        rend_push_draw_cmd(list, sphere, order, a, b, scene_sprite_tested_draw, r, kUnboundedBox) != nullptr) {
      ++g_sky_sprite_counts.tested_queued;
      ++queued;
    } else {
      ++g_sky_sprite_counts.refused;
    }
  }
  if (inside_sides(*camera, centre, s * params->display_scale)) {
    SkySpriteRecord* r = take_record(word, params, placement, nullptr, matrix);
    if (r != nullptr && rend_push_draw_cmd(list, sphere, order, kSkySpriteDisplayA, kSkySpriteDisplayB,
                                           scene_sprite_draw, r, kUnboundedBox) != nullptr) {
      ++g_sky_sprite_counts.shown_queued;
      ++queued;
    } else {
      ++g_sky_sprite_counts.refused;
    }
  }
  if (queued == 0) ++g_sky_sprite_counts.culled;
  return queued;
}

// The side grows with the distance, so the sprite keeps the same angular size wherever it stands.
// On false, out is left untouched.
bool scene_sprite_quad(const SkySpriteRecord& r, Vec4 eye, u32 colour, SkySpriteVertex out[6]) {
  if (r.params == nullptr || r.placement == nullptr) return false;
  const Vec4 centre = math_mat34_column(r.matrix, 3);
  const Vec4 to = math_vec3_sub(centre, eye);
  const f32 dd = math_vec3_dot(to, to);
  if (!(dd >= kNearEye)) return false;
  const f32 distance = std::sqrt(dd);
  const Vec4 n = scaled(to, 1.0f / distance);
  Vec4 first{}, second{};
  // The axes lie across the line from eye to centre, so the square faces the eye itself and not
  // the camera's image plane.
  axes_across(n, &first, &second);
  const f32 c = r.placement->cosine;
  const f32 s = r.placement->sine;
  const f32 half = 0.5f * r.params->size_scale * distance;
  // The placement's rotation turns both axes within the square's plane, so they stay at right
  // angles and keep the length half, 10.2 for the sun at 510 units.
  const Vec4 ax = scaled(plus(scaled(first, c), scaled(second, s)), half);
  const Vec4 bx = scaled(plus(scaled(second, c), scaled(first, -s)), half);
  const auto corner = [&](f32 sa, f32 sb, u32 texture) {
    return SkySpriteVertex{centre.x + sa * ax.x + sb * bx.x, centre.y + sa * ax.y + sb * bx.y,
                           centre.z + sa * ax.z + sb * bx.z, texture, colour};
  };
  const SkySpriteVertex k0 = corner(-1.0f, -1.0f, 0u);
  const SkySpriteVertex k1 = corner(-1.0f, 1.0f, 0x00007fffu);
  const SkySpriteVertex k2 = corner(1.0f, 1.0f, 0xffffffffu);
  const SkySpriteVertex k3 = corner(1.0f, -1.0f, 0x7fff0000u);
  out[0] = k0;
  out[1] = k1;
  out[2] = k2;
  out[3] = k2;
  out[4] = k3;
  out[5] = k0;
  return true;
}

void scene_sprite_tested_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* r = static_cast<const SkySpriteRecord*>(user);
  if (r == nullptr || r->params == nullptr) return;
  u32 handle = 0;
  if (VisibilityRecord* h = r->history) {
    // Oldest slot first: copying in the other order would leave the newest handle in both older
    // slots.
    h->handles[2] = h->handles[1];
    h->handles[1] = h->handles[0];
    handle = rend_query_begin();
    // Zero is stored for a full pool as well, so the slot stands for no query and the history
    // still moves on by one draw.
    h->handles[0] = handle;
    ++(handle != 0 ? g_sky_sprite_counts.queries_begun : g_sky_sprite_counts.queries_full);
  }
  // A failed draw still falls through to the end below, so a query that was begun is closed even
  // when nothing was drawn.
  if (draw_quad(*r, r->params->tested_colour)) ++g_sky_sprite_counts.tested_draws;
  // A full pool gave no query: nothing was begun, so nothing ends.
  if (handle != 0) rend_query_end(handle);
}

void scene_sprite_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* r = static_cast<const SkySpriteRecord*>(user);
  if (r == nullptr || r->params == nullptr) return;
  if (draw_quad(*r, r->params->display_colour)) ++g_sky_sprite_counts.shown_draws;
}

void scene_sprites_line(char* out, u32 size) {
  if (size == 0) return;
  std::snprintf(out, size, "sun sprites %" PRIu64 ", queries %" PRIu64 "/%" PRIu64 ", flares %" PRIu64,
                g_sky_sprite_counts.tested_draws, g_sky_sprite_counts.queries_begun,
                g_sky_sprite_counts.queries_answered, g_flare_counts.queued);
}

// ---- The sun of scene type 96 ------------------------------------------------------------------

void sky_sun_enter(SkySun* sun, u32 seed) {
  if (sun == nullptr) return;
  *sun = SkySun{};
  // sky_sun_draw counts an answer only while miss is 0, so a fresh history starts from another
  // value.
  sun->visibility.miss = 255;
  scene_sprite_place(seed, kSkySpriteSun, &sun->placement);
  sun->placed = 1;
}

Vec4 sky_sun_direction(const SkySun& sun) {
  const Vec4 d = math_mat34_column(sun.placement.orientation, 2);
  const f32 c = std::cos(kSkySunTurnX);
  const f32 s = std::sin(kSkySunTurnX);
  // A turn about X by -0.63 radians, which keeps the length: the sky's up (0, 0, 1) becomes (0,
  // 0.589, 0.808).
  return Vec4{d.x, d.y * c - d.z * s, d.y * s + d.z * c, 0.0f};
}

Vec4 sky_sun_centre(const SkySun& sun, const RenderCamera& camera) {
  const Vec4 eye = math_mat34_column(camera.camera, 3);
  return plus(eye, scaled(sky_sun_direction(sun), kSkySpriteSun.distance));
}

void sky_sun_draw(SkySun* sun, DrawListLayer* list, DrawListLayer* first_2d, DrawListLayer* second_2d) {
  const RenderCamera* camera = queue_camera();
  if (sun == nullptr || sun->placed == 0) return;
  // Last frame's queries: the newest count that has come back.
  const bool asked = sun->visibility.handles[0] != 0 || sun->visibility.handles[1] != 0 ||
                     sun->visibility.handles[2] != 0;
  rend_handle_scaled_value(&sun->visibility, 1.0f / kSkySunFullPixels);
  if (asked && sun->visibility.miss == 0) ++g_sky_sprite_counts.queries_answered;
  const Vec4 centre = sky_sun_centre(*sun, *camera);
  const Mat34 matrix = math_mat34_set_translation(sun->placement.orientation, centre);
  // The history shifts later, in the tested draw's callback, so the sun must stay where it is in
  // memory until the list has been drawn.
  scene_sprite_queue(kSkySunWord, kSkySunA, kSkySunB, 0, list, &kSkySpriteSun, &sun->placement, &sun->visibility,
                     matrix);
  scene_flare_queue(centre, 1.0f, first_2d, second_2d);
}
