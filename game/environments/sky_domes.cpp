/*
 * Draws sky domes whose vertex colours are worked out on the processor. sky_dome_queue copies its
 * arguments into a payload in command memory and pushes one or two draw commands that point at it;
 * when a command is played, sky_dome_command hands the payload to sky_dome_draw_payload. That call
 * derives the shape, counts it, reserves ring room, tessellates and colours in arena scratch,
 * copies both arrays into the dynamic buffers and issues one indexed draw. Counting and
 * tessellation share the same ring and segment helpers, so the reserved sizes match what is
 * written.
 */
#include "game/environments/sky_domes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/core/arena.h"
#include "engine/core/math/bounds.h"
#include "engine/core/math/elem.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"

// A dome queued on two lists adds one to queued but up to two to drawn, because the draw counts
// per command played.
SkyDomeCounts g_sky_dome_counts;

namespace {

// A count from a float: finite and within [1, top], else 0.
u32 dome_count(f32 v, u32 top) {
  // Tested before the cast, since converting a NaN or an out-of-range float to an integer is
  // undefined.
  if (!std::isfinite(v)) return 0;
  // With the default rounding mode ties go to even: 2.5 gives 2, and 0.5 gives 0, which is
  // refused. With top 256, 256.4 still passes as 256.
  const f32 r = std::nearbyint(v);
  return r >= 1.0f && r <= static_cast<f32>(top) ? static_cast<u32>(r) : 0u;
}

// The rings' elevation step and the angle of ring k (from the pole) by
// rotating (sine, cosine) by fixed steps. The default spaces the rings
// evenly from the pole to the horizon (or below it); the ring variant puts
// the last third of them into the lowest eighth (the horizon band, where
// the colour changes fastest); the third variant takes half the rings.
u32 dome_rings(const SkyDomeShape& s) { return s.variant == 2 ? std::max(1u, s.rings / 2) : s.rings; }

// Writes dome_rings(s) entries to each array, so both need room for kSkyDomeMaxRings. The pole has
// no entry: the rotation comes before the store, so ring 0 is already one step away from it and
// the last ring lies at the full span.
void dome_ring_angles(const SkyDomeShape& s, f32* sines, f32* cosines) {
  const u32 n = dome_rings(s);
  // A quarter turn from pole to horizon, plus the angle below it: below = 0.5 adds 30 degrees for
  // 120 in all. The clamp keeps asin inside its domain.
  const f32 span = 0.5f * std::numbers::pi_v<f32> + std::asin(std::clamp(s.below, 0.0f, 1.0f));
  u32 fine = 0;
  f32 coarse_span = span;
  // Nine rings with below = 0 give six coarse steps of 13.125 degrees (78.75 / 6) and three fine
  // ones of 3.75 (11.25 / 3). With fewer than three rings there would be no fine ring to cover the
  // last eighth, and the dome would end too high.
  if (s.variant == 1 && n >= 3) {
    fine = n / 3;
    coarse_span = span * 0.875f;
  }
  // At least 1, because fine is at most a third of n; the division below relies on it.
  const u32 coarse = n - fine;
  const f32 step_a = coarse_span / static_cast<f32>(coarse);
  const f32 step_b = fine != 0 ? (span - coarse_span) / static_cast<f32>(fine) : 0.0f;
  f32 sn = 0.0f, cs = 1.0f;
  for (u32 k = 0; k < n; ++k) {
    const f32 step = k < coarse ? step_a : step_b;
    const f32 ss = std::sin(step), cc = std::cos(step);
    // Angle-sum identities. Both new values come from the old pair, so neither may be stored
    // before the other is computed.
    const f32 next_s = sn * cc + cs * ss;
    const f32 next_c = cs * cc - sn * ss;
    sn = next_s;
    cs = next_c;
    sines[k] = sn;
    cosines[k] = cs;
  }
}

// Segments follow the ring's radius, which keeps edge lengths similar: base 64 gives 32 at sine
// 0.5 and 64 at the horizon. Near the pole the product can round to 1, and three is the fewest
// that enclose an area. The absolute value covers a sine that rounding leaves just below zero when
// the last ring reaches the opposite pole.
u32 dome_segments(f32 radius, u32 base) {
  const f32 r = std::nearbyint(std::fabs(radius) * static_cast<f32>(base));
  const u32 n = r < 3.0f ? 3u : static_cast<u32>(std::min(r, static_cast<f32>(kSkyDomeMaxSegments)));
  return n;
}

}  // namespace

// Writes out only on success. Bit 7 of the shape byte wins over the lower bits: 0x80 and 0x83 both
// give variant 1, 0x03 gives 2 and 0 gives 0.
bool sky_dome_shape(Vec4 a, u8 shape_byte, SkyDomeShape* out) {
  const u32 base = dome_count(a.x, kSkyDomeMaxSegments);
  const u32 rings = dome_count(a.y, kSkyDomeMaxRings);
  // A finite a.z outside 0 to 1 is clamped, not refused; a NaN has to be caught here because the
  // clamp would let it through.
  if (base == 0 || rings == 0 || !std::isfinite(a.z)) return false;
  *out = SkyDomeShape{rings, base, std::clamp(a.z, 0.0f, 1.0f),
                      shape_byte == 0 ? 0u : (shape_byte & 0x80) != 0 ? 1u : 2u};
  return true;
}

// Example: base 8, two rings, below 0, variant 0. The rings lie at 45 and 90 degrees and get 6 and
// 8 segments, so there are 1 + 6 + 8 = 15 vertices and 6 + (6 + 8) = 20 triangles, 60 indices.
void sky_dome_counts(const SkyDomeShape& s, u32* vertices, u32* indices) {
  f32 sines[kSkyDomeMaxRings], cosines[kSkyDomeMaxRings];
  dome_ring_angles(s, sines, cosines);
  const u32 n = dome_rings(s);
  u32 v = 1;
  u32 t = 0;
  u32 previous = 1;
  for (u32 k = 0; k < n; ++k) {
    const u32 m = dome_segments(sines[k], s.base);
    v += m;
    // The pole's fan has m triangles; a band between rings of p and m
    // segments p + m.
    t += k == 0 ? m : previous + m;
    previous = m;
  }
  *vertices = v;
  *indices = 3 * t;
}

// Goes outwards ring by ring: writes a ring's directions, then stitches it to the ring before.
// When there is too little room it returns before touching the buffers or the two output counts.
bool sky_dome_tessellate(const SkyDomeShape& s, Vec4* directions, u32 vertex_room, u16* indices, u32 index_room,
                         u32* vertices_out, u32* indices_out) {
  u32 nv = 0, ni = 0;
  sky_dome_counts(s, &nv, &ni);
  // The vertex limit is what keeps the narrowing to 16-bit indices below lossless.
  if (nv > vertex_room || ni > index_room || nv > kSkyDomeMaxVertices) return false;
  f32 sines[kSkyDomeMaxRings], cosines[kSkyDomeMaxRings];
  dome_ring_angles(s, sines, cosines);
  const u32 n = dome_rings(s);
  u32 v = 0, i = 0;
  directions[v++] = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
  u32 prev_first = 0, prev_count = 1;
  auto tri = [&](u32 x, u32 y, u32 z) {
    indices[i++] = static_cast<u16>(x);
    indices[i++] = static_cast<u16>(y);
    indices[i++] = static_cast<u16>(z);
  };
  for (u32 k = 0; k < n; ++k) {
    const u32 m = dome_segments(sines[k], s.base);
    const u32 first = v;
    // Segment angles by a fixed rotation step too.
    const f32 step = 2.0f * std::numbers::pi_v<f32> / static_cast<f32>(m);
    const f32 ss = std::sin(step), cc = std::cos(step);
    f32 x = 1.0f, z = 0.0f;
    for (u32 j = 0; j < m; ++j) {
      directions[v++] = Vec4{sines[k] * x, cosines[k], sines[k] * z, 0.0f};
      // Kept aside because the z update on the next line still needs the old x.
      const f32 nx = x * cc - z * ss;
      z = x * ss + z * cc;
      x = nx;
    }
    if (k == 0) {
      for (u32 j = 0; j < m; ++j) tri(0, first + j, first + (j + 1) % m);
    } else {
      // Walk the ring with more segments one vertex a triangle and the
      // other by the ratio of the counts in 16.16.
      const bool outer_more = m >= prev_count;
      const u32 more = outer_more ? m : prev_count;
      const u32 fewer = outer_more ? prev_count : m;
      const u32 more_first = outer_more ? first : prev_first;
      const u32 fewer_first = outer_more ? prev_first : first;
      // The sparser ring's advance per triangle. With 6 against 8 segments it is 49152, or 0.75,
      // so the sparser index steps after triangles 1, 2, 3, 5, 6 and 7. Counts stay at or below
      // 256, so the shift cannot overflow.
      const u32 ratio = (fewer << 16) / more;
      u32 acc = 0;
      for (u32 t = 0; t < more; ++t) {
        const u32 j = acc >> 16;
        const u32 next_acc = acc + ratio;
        // The ratio is truncated, so the sum can end just short: 5 against 7 gives 7 × 46811 =
        // 327677, whose whole part is 4. Forcing the last step closes the band and keeps the index
        // count equal to sky_dome_counts.
        const u32 j_next = t + 1 == more ? fewer : next_acc >> 16;
        tri(more_first + t, more_first + (t + 1) % more, fewer_first + j % fewer);
        for (u32 q = j; q < j_next; ++q) tri(fewer_first + q % fewer, more_first + (t + 1) % more, fewer_first + (q + 1) % fewer);
        acc = next_acc;
      }
    }
    prev_first = first;
    prev_count = m;
  }
  *vertices_out = v;
  *indices_out = i;
  return true;
}

// Steps each ray from the eye to the outer sphere and adds up the light reaching the eye from
// every sample. The directions must have unit length, as the quadratic below leaves out the |d|^2
// factor.
void sky_dome_vertices(const AtmoConstants& k, Vec4 eye, Vec4 sun, Vec4 colour, const Vec4* directions, u32 count,
                       SkyDomeVertex* out) {
  constexpr u32 kSamples = 4;
  // Without a positive scale depth the exponent becomes 0 and the density is 1 at every height.
  const f32 inv_depth = k.scale_depth > 0.0f ? k.inv_thickness / k.scale_depth : 0.0f;
  const f32 sl = std::sqrt(math_vec3_dot(sun, sun));
  // A zero or NaN sun vector falls back to straight up, which avoids a division by zero.
  const Vec4 s = sl > 0.0f ? Vec4{sun.x / sl, sun.y / sl, sun.z / sl, 0.0f} : Vec4{0.0f, 1.0f, 0.0f, 0.0f};
  // Extinction per unit of density and length, per channel and for Mie.
  const Vec4 ext{k.km_4pi - k.channel[0][1], k.km_4pi - k.channel[1][1], k.km_4pi - k.channel[2][1], k.km_4pi};
  const f32 e2 = math_vec3_dot(eye, eye);
  for (u32 n = 0; n < count; ++n) {
    const Vec4 d = directions[n];
    // |eye + t d| = outer: t^2 + 2 (e·d) t + (|e|^2 - outer^2) = 0.
    const f32 bq = math_vec3_dot(eye, d);
    const f32 disc = bq * bq - (e2 - k.outer2);
    // The larger root is where the ray leaves the sphere. A ray that misses it, or has it wholly
    // behind the eye, gets length 0 and so no light.
    const f32 t = disc > 0.0f ? std::max(0.0f, -bq + std::sqrt(disc)) : 0.0f;
    const f32 ds = t / static_cast<f32>(kSamples);
    f32 depth = 0.0f;
    Vec4 sum{};
    for (u32 q = 0; q < kSamples; ++q) {
      // Samples sit in the middle of their steps, at 1/8, 3/8, 5/8 and 7/8 of the ray.
      const f32 at = (static_cast<f32>(q) + 0.5f) * ds;
      const Vec4 p{eye.x + d.x * at, eye.y + d.y * at, eye.z + d.z * at, 0.0f};
      const f32 h = std::sqrt(math_vec3_dot(p, p));
      // The surface is at h = 1; capping the exponent at 0 keeps points below it at density 1
      // instead of growing exponentially.
      const f32 density = std::exp(std::min(0.0f, (1.0f - h) * inv_depth));
      // Added before the attenuation, so a sample is dimmed by its own step as well as by those
      // nearer the eye.
      depth += density * ds;
      const Vec4 att = math_exp4(Vec4{-depth * ext.x, -depth * ext.y, -depth * ext.z, -depth * ext.w});
      sum.x += att.x * density * ds;
      sum.y += att.y * density * ds;
      sum.z += att.z * density * ds;
      sum.w += att.w * density * ds;
    }
    // Rayleigh's even phase and Mie's forward lobe against the sun.
    const f32 c = math_vec3_dot(d, s);
    const f32 rayleigh = 0.75f * (1.0f + c * c);
    // The floor keeps the 3/2 power below away from a negative root and a division by zero.
    const f32 base = std::max(1e-6f, k.g2_plus_1 + k.two_g * c);
    const f32 mie = 1.0f / (base * std::sqrt(base));
    const f32 light[3] = {
        (sum.x * k.rayleigh_sun[0] * rayleigh + sum.w * k.mie_sun[0] * mie) * k.inv_thickness * colour.x,
        (sum.y * k.rayleigh_sun[1] * rayleigh + sum.w * k.mie_sun[1] * mie) * k.inv_thickness * colour.y,
        (sum.z * k.rayleigh_sun[2] * rayleigh + sum.w * k.mie_sun[2] * mie) * k.inv_thickness * colour.z};
    SkyDomeVertex& v = out[n];
    // The repeated rotations can overshoot 1 slightly; the clamp keeps the result within i16.
    v.direction[0] = static_cast<i16>(std::lrint(std::clamp(d.x, -1.0f, 1.0f) * 32767.0f));
    v.direction[1] = static_cast<i16>(std::lrint(std::clamp(d.y, -1.0f, 1.0f) * 32767.0f));
    v.direction[2] = static_cast<i16>(std::lrint(std::clamp(d.z, -1.0f, 1.0f) * 32767.0f));
    v.direction[3] = 32767;
    for (u32 ch = 0; ch < 3; ++ch) {
      const f32 x = light[ch];
      v.colour[ch] = x >= 0.0f ? static_cast<u8>(std::lrint(std::min(x, 1.0f) * 255.0f)) : 0;  // NaN fails >=
    }
    // Opacity comes straight from the caller's colour and is the same for the whole dome.
    const f32 alpha = colour.w;
    v.colour[3] = alpha >= 0.0f ? static_cast<u8>(std::lrint(std::min(alpha, 1.0f) * 255.0f)) : 0;
  }
}

namespace {

void sky_dome_command(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  if (user != nullptr) sky_dome_draw_payload(*static_cast<const SkyDomePayload*>(user));
}

}  // namespace

// Copies the matrix and vectors, but keeps constants, material and data as pointers, so those must
// stay valid until the lists have been drawn.
bool sky_dome_queue(const Mat34& matrix, Vec4 a, Vec4 b, Vec4 c, DrawListLayer* layer, u8 order,
                    DrawListLayer* second, u32 pass, const AtmoConstants* constants,
                    const SkyDomeMaterial* material, void* data, Vec4 colour) {
  if (layer == nullptr || constants == nullptr || material == nullptr) return false;
  auto* p = static_cast<SkyDomePayload*>(gfx_command_take(sizeof(SkyDomePayload), alignof(SkyDomePayload)));
  if (p == nullptr) {
    ++g_sky_dome_counts.refused;
    return false;
  }
  // Example: pass 2, sort bits 0x0010, variant 1 and count 4 pack to 0x02001044.
  const u32 sort = (pass & 0xFFu) << 24 | u32{material->sort_bits} << 8 | u32{constants->variant} << 6 |
                   (constants->count & 0x3Fu);
  *p = SkyDomePayload{material, constants, data, sort, 0, matrix, a, b, c, colour};
  const f32 radius = math_mat34_max_scale(matrix) * constants->outer;
  const Vec4 at{matrix.r[0].w, matrix.r[1].w, matrix.r[2].w, radius};
  DrawCommand* command = rend_push_draw_cmd(layer, at, order, material->a, material->b, sky_dome_command, p, kUnboundedBox);
  if (command == nullptr) {
    ++g_sky_dome_counts.refused;
    return false;
  }
  ++g_sky_dome_counts.queued;
  // The second command shares the first one's payload, so the dome is tessellated and coloured
  // again when it is played.
  if ((material->flags & kSkyDomeSecondList) != 0 && second != nullptr) {
    const Vec4 far{at.x, at.y, at.z, at.w * constants->outer};
    rend_push_draw_cmd(second, far, 253, material->a, material->b, sky_dome_command, p, kUnboundedBox);
  }
  return true;
}

// Ring room is reserved first, the geometry is then completed in the arena, and the buffers are
// locked last, so each lock lasts only for one copy.
void sky_dome_draw_payload(const SkyDomePayload& p) {
  constexpr f32 kDark = 1.0f / 1024.0f;
  // 1.
  if (p.colour.x < kDark && p.colour.y < kDark && p.colour.z < kDark && p.colour.w < kDark) {
    ++g_sky_dome_counts.dark;
    return;
  }
  SkyDomeShape shape;
  const RenderCamera* camera = gfx_camera_current();
  IDirect3DDevice9* device = gfx_dev();
  if (p.constants == nullptr || p.material == nullptr || !sky_dome_shape(p.a, p.material->shape, &shape) ||
      camera == nullptr) {
    ++g_sky_dome_counts.refused;
    return;
  }
  u32 nv = 0, ni = 0;
  sky_dome_counts(shape, &nv, &ni);
  // 3. The indices' and vertices' room in the rings, the geometry staged
  // in the arena above the cursor.
  const u32 ib_offset = nv <= kSkyDomeMaxVertices ? gfx_dynib_reserve(ni) : kRingRefused;
  // A refused index reservation, or a dome over the vertex limit, skips this one; a single test
  // below catches both cases.
  const RingRange vb = ib_offset != kRingRefused ? gfx_dynvb_reserve(nv * sizeof(SkyDomeVertex)) : RingRange{kRingRefused, 0};
  if (ib_offset == kRingRefused || vb.offset == kRingRefused || g_dynamic_rings.vb == nullptr ||
      g_dynamic_rings.ib == nullptr) {
    ++g_sky_dome_counts.refused;
    return;
  }
  UpwardScope keep;
  auto* directions = static_cast<Vec4*>(mem_up_try(&g_arena, sizeof(Vec4) * nv, 16));
  auto* indices = static_cast<u16*>(mem_up_try(&g_arena, sizeof(u16) * ni, 16));
  auto* vertices = static_cast<SkyDomeVertex*>(mem_up_try(&g_arena, sizeof(SkyDomeVertex) * nv, 16));
  u32 wrote_v = 0, wrote_i = 0;
  if (directions == nullptr || indices == nullptr || vertices == nullptr ||
      !sky_dome_tessellate(shape, directions, nv, indices, ni, &wrote_v, &wrote_i)) {
    ++g_sky_dome_counts.refused;
    return;
  }
  sky_dome_vertices(*p.constants, p.b, p.c, p.colour, directions, wrote_v, vertices);
  void* data = nullptr;
  // D3DLOCK_NOOVERWRITE promises Direct3D that no data still in use by earlier draws is touched,
  // so the lock need not wait. The promise rests on the range having just been reserved.
  if (!d3d_succeeded(g_dynamic_rings.ib->Lock(ib_offset, wrote_i * 2u, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) {
    ++g_sky_dome_counts.refused;
    return;
  }
  std::memcpy(data, indices, wrote_i * 2u);
  g_dynamic_rings.ib->Unlock();
  data = nullptr;
  if (!d3d_succeeded(g_dynamic_rings.vb->Lock(vb.offset, vb.bytes, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) {
    ++g_sky_dome_counts.refused;
    return;
  }
  std::memcpy(data, vertices, wrote_v * sizeof(SkyDomeVertex));
  g_dynamic_rings.vb->Unlock();
  // 2. and 3.: world × view-projection in c0-c3, the stream, the draw.
  const Mat44 wvp = math_mat44_mul_mat34(camera->view_projection, p.matrix);
  for (u32 r = 0; r < 4; ++r) gfx_set_vs_constant(r, wvp.r[r]);
  gfx_bind_dynamic_vb(vb.offset, sizeof(SkyDomeVertex));
  if (device != nullptr) device->SetIndices(g_dynamic_rings.ib);
  g_gfx_vertex_count_word = wrote_v;
  // ib_offset is in bytes and the start index in 16-bit indices, so byte 120 becomes index 60. The
  // base vertex is 0 because the stream offset already points at this dome's first vertex.
  gfx_draw_indexed_primitive(D3DPT_TRIANGLELIST, 0, 0, wrote_v, ib_offset / 2, wrote_i / 3);
  ++g_sky_dome_counts.drawn;
  g_sky_dome_counts.vertices += wrote_v;
  if (p.data != nullptr) ++*static_cast<u64*>(p.data);
}
