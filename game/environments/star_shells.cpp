/*
 * Scatters random points over a spherical band, sorts them into a table of cells by direction, and
 * draws the cells in view as point sprites and crossed flare quads. env_shell_init takes arena
 * memory and, for a nonzero seed, generates at once; with seed zero the first pass generates.
 * env_shell_queue puts an item into the draw lists, and env_shell_pass later culls cells and
 * writes vertices into the shared dynamic ring. Items and shells hold pointers, so the shell, its
 * definition and its arena blocks must outlive the queued draws. The band, cluster and ring
 * helpers take plain arguments instead of a shell.
 */
#include "game/environments/star_shells.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/bounds.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/core/math/util.h"
#include "engine/core/sort.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "game/common/colours.h"
#include "game/environments/atmosphere.h"
#include "game/environments/env_frustum.h"
#include "game/environments/point_streams.h"

ShellCounts g_shell_counts{};
// env_dyngeo_reserve reads this at each reservation, so a change counts from the next bucket on.
u32 g_shell_vertex_limit = kShellFrameVertexLimit;

namespace {

constexpr f32 kShellPi = 3.14159265f;
constexpr f32 kShellTwoPi = 6.28318531f;
// A word near 2^32 rounds up when it becomes an f32, so a scaled word can reach 1 exactly and a
// range's upper end is included.
constexpr f32 kShellWordScale = 2.3283064e-10f;  // 2^-32

// The built-in shells share these values and differ in the cut height, which decides between the
// world path and the local path in shell_pass_entry.
constexpr PointShellDef shell_builtin_def(f32 cut) {
  PointShellDef d{};
  d.point_a = 0x00024111u;
  d.point_b = 0x04d4b000u;
  d.flare_a = 0x00020184u;
  d.flare_b = 0x041880d5u;
  d.bucket_slots[0] = 286;
  d.bucket_slots[1] = 287;
  d.bucket_slots[2] = 288;
  d.bucket_slots[3] = 289;
  d.size_min = 0.00357f;
  d.size_max = 0.01786f;
  d.saturation[0] = 0.6f;
  d.saturation[1] = 1.0f;
  d.alpha[0] = 0;
  d.alpha[1] = 255;
  d.hue_threshold = 0.85f;
  // Compared with a finished size, not with a fraction like size_min. Sizes run from 0.00357 x 520
  // = 1.86 to 0.01786 x 520 = 9.29, so a point gets a flare once its t^6 passes about 0.046.
  d.flare_size = 2.2f;
  d.hue_half_window = 180;
  d.cluster_kinds = 5;
  d.gain = 1.5f;
  d.multiplier_size = 3.0f;
  d.radius[0] = 520.0f;
  d.radius[1] = 600.0f;
  d.latitude[0] = -1.0f;
  d.latitude[1] = 1.0f;
  d.cut_height = cut;
  d.axis[0] = 0.0f;
  d.axis[1] = 1.0f;
  d.axis[2] = 0.0f;
  d.axis_w = 0.5f;
  d.unused_6c = 1.0f;
  // Points per unit of band area: 1200 x 12.57 gives 15080 points, before those that leave the
  // band are dropped.
  d.density = 1200.0f;
  d.jitter[0] = -0.0005f;
  d.jitter[1] = 0.0005f;
  d.points_per_cell = 25;
  d.clusters = 12;
  d.falloff = 7.0f;
  d.attraction[0] = 0.9f;
  d.attraction[1] = 1.0f;
  return d;
}

f32 shell_sinf(f32 x) { return math_sin4_pi(math_vec4_splat(x)).x; }

// The direction of axial value z and azimuth a in the shell's frame.
Vec4 shell_direction(f32 z, f32 a) {
  // The axis is the frame's y and the axial value goes in with its sign turned: z = 1 gives (0,
  // -1, 0), while z = 0 with a = 0 gives (1, 0, 0). Past 1 in size, h is held at 0 and the result
  // is longer than a unit vector.
  const f32 h = math_sqrtf(std::fmax(0.0f, 1.0f - z * z));
  const Vec4 c = math_cos4_full(Vec4{a, a, a, a});
  const Vec4 s = math_sin4(Vec4{a, a, a, a});
  return Vec4{h * c.x, -z, h * s.x, 0.0f};
}

// round-to-nearest of the current rounding mode (ties to even).
i32 shell_round(f32 x) { return static_cast<i32>(std::nearbyint(x)); }

// The layout of steps 2 and 3 of the set-up into the band; the cell count,
// or more than 65535 when a ring would hold more than 255 cells or the
// rings more than 65535 (for the checks).
u32 shell_layout(const PointShellDef& d, ShellBand* b) {
  const u32 cells = env_shell_layout(d.radius, d.latitude, d.axis, d.density, d.points_per_cell, b);
  // The built-in shells get 0.01786 x 32 + 600 = 600.57. env_shell_queue scales this into the
  // item's bounding sphere.
  b->bound_radius = std::fmax(d.size_min, d.size_max) * 32.0f + b->max_radius;
  const f32 first = d.radius[0];
  // Jitter is a fraction of the first radius, as the sizes are: -0.0005 x 520 = -0.26 up to +0.26,
  // added to a point's size when it is drawn.
  b->jitter_base = d.jitter[0] * first;
  b->jitter_scale = (d.jitter[1] - d.jitter[0]) * first * kShellWordScale;
  b->attraction_base = d.attraction[0];
  b->attraction_scale = (d.attraction[1] - d.attraction[0]) * kShellWordScale;
  return cells;
}


u32 shell_hue(u32 w7, u32 w8, u32 w9, u32 w10, f32 t6, const PointShellDef& d) {
  return env_shell_hue(w7, w8, w9, w10, t6, d.hue_threshold, d.hue_half_window);
}

}  // namespace

void env_band_setup(const f32 radius[2], const f32 latitude[2], const f32 axis[3], ShellBand* b) {
  b->orientation = math_mat34_from_forward(Vec4{axis[0], axis[1], axis[2], 0.0f});
  b->min_radius = std::fmin(radius[0], radius[1]);
  b->max_radius = std::fmax(radius[0], radius[1]);
  const f32 lat_min = std::fmin(latitude[0], latitude[1]);
  const f32 lat_max = std::fmax(latitude[0], latitude[1]);
  // The area of a unit sphere between two heights on its axis: 2 pi x (1 - -1) = 12.57 for the
  // built-in shells. The low and high limits below are sines instead, -0.841 and 0.841.
  b->area = kShellTwoPi * (lat_max - lat_min);
  b->low = shell_sinf(lat_min);
  b->high = shell_sinf(lat_max);
  // Each base is the first value as given, not the smaller one. A pair in falling order gets a
  // negative scale and covers the same range.
  b->radius_base = radius[0];
  b->radius_scale = (radius[1] - radius[0]) * kShellWordScale;
  b->latitude_base = latitude[0];
  b->latitude_scale = (latitude[1] - latitude[0]) * kShellWordScale;
  b->azimuth_base = -kShellPi;
  b->azimuth_scale = kShellTwoPi * kShellWordScale;
}

Vec4 env_shell_direction(f32 z, f32 a) { return shell_direction(z, a); }

u32 env_shell_layout(const f32 radius[2], const f32 latitude[2], const f32 axis[3], f32 density, u32 points_per_cell,
                     ShellBand* b) {
  env_band_setup(radius, latitude, axis, b);
  const f32 wanted = std::nearbyint(density * b->area);
  // The negated test also turns a result that is no number into 1, so the divisions below have at
  // least one point and one cell. The upper cap keeps the count within its u16 and within the 16
  // index bits of a sort key.
  const u32 points = !(wanted >= 1.0f) ? 1u : wanted > 65535.0f ? 65535u : static_cast<u32>(wanted);
  b->point_count = static_cast<u16>(points);
  const u32 per_cell = points_per_cell != 0 ? points_per_cell : 1u;
  // Rounded up: 15080 points at 25 per cell ask for 604 cells. This number only sets the cell
  // size, here 0.144; the real count is the sum over the rings below.
  const u32 cells = (points + per_cell - 1) / per_cell;
  const f32 cell_size = math_sqrtf(b->area / static_cast<f32>(cells));
  const f32 band = b->high - b->low;
  const f32 rings_f = cell_size > 0.0f ? std::ceil(band / cell_size) : 1.0f;
  // For the built-in shells 1.683 / 0.144 rounds up to 12 rings, each 0.140 high. A band without
  // height gets one ring.
  const u32 rings = !(rings_f >= 1.0f) ? 1u : rings_f > 32.0f ? 32u : static_cast<u32>(rings_f);
  b->ring_count = static_cast<u8>(rings);
  b->ring_height = band / static_cast<f32>(rings);
  b->first_ring_centre = b->low + 0.5f * b->ring_height;
  // The cells a definition asks for, before a ring is held to the 255 its
  // byte (and the keys' 8 bits) can hold: the checks refuse more than a
  // ring or the table can hold.
  f64 asked = 0.0;
  u32 total = 0;
  bool ring_over = false;
  for (u32 i = 0; i < kShellRingsMax; ++i) b->cells_per_ring[i] = 0;
  for (u32 i = 0; i < rings; ++i) {
    const f32 c = b->low + (static_cast<f32>(i) + 0.5f) * b->ring_height;
    // A ring gets as many cells as its circumference holds squares of the ring height, so cells
    // stay about square towards the poles. In the built-in shells the outermost ring has 33 cells
    // and the ones beside the equator 45.
    const f32 n = b->ring_height > 0.0f ? std::ceil(math_cosf(c) * kShellTwoPi / b->ring_height) : 1.0f;
    const u32 k = !(n >= 1.0f) ? 1u : n > 255.0f ? 255u : static_cast<u32>(n);
    ring_over = ring_over || !(n <= 255.0f);
    asked += n >= 1.0f ? static_cast<f64>(n) : 1.0;
    b->cells_per_ring[i] = static_cast<u8>(k);
    total += k;
  }
  // At most 32 rings of 255 cells, 8160 in all, so the sum fits its u16 even when the definition
  // asked for more.
  b->cell_count = static_cast<u16>(total);
  // The band is filled in either way; a return above kShellMaxCells tells env_shell_check that the
  // rings were held below what was asked.
  return ring_over || !(asked <= static_cast<f64>(kShellMaxCells)) ? kShellMaxCells + 1u : total;
}

// Running sums that turn a ring and a cell within it into one cell number: rings of 33 and 37
// cells give 0, 33, 70. Entries past the last ring repeat the total.
void env_shell_ring_starts(const ShellBand& b, u32 starts[kShellRingsMax + 1]) {
  starts[0] = 0;
  for (u32 i = 0; i < kShellRingsMax; ++i) starts[i + 1] = starts[i] + (i < b.ring_count ? b.cells_per_ring[i] : 0u);
}

// Makes exactly count attempts and keeps those whose octant still has room, so the result may be
// fewer than count and out needs room for count. A rejected attempt has still used its three
// words. For 12 clusters an octant takes at most 2.
u32 env_shell_clusters(RandState* rs, u32 count, u32 kinds, ShellCluster* out) {
  const u32 per_octant = (count + 7) / 8;
  u32 octants[8] = {};
  u32 kept = 0;
  for (u32 i = 0; i < count; ++i) {
    u32 w[3];
    rand_fill_u32(w, rs, 3);
    const f32 z = -1.0f + static_cast<f32>(w[0]) * 4.6566129e-10f;
    const f32 a = -kShellPi + static_cast<f32>(w[1]) * kShellTwoPi * kShellWordScale;
    // The half of the sphere gives bit 2 and the quarter turn bits 0 and 1. The mask wraps
    // negative quarters: an azimuth of -3 floors to -2 and becomes 2. An azimuth of exactly pi
    // lands there too.
    const u32 octant = (z < 0.0f ? 4u : 0u) + (static_cast<u32>(static_cast<i32>(std::floor(a / (kShellPi / 2.0f)))) & 3u);
    if (octants[octant] >= per_octant) continue;
    ++octants[octant];
    // Kind 5 is also the multiplier slot of points without a cluster. The built-in shells use five
    // kinds, 0 to 4, and so leave slot 5 apart.
    out[kept++] = ShellCluster{shell_direction(z, a), kinds != 0 ? w[2] % kinds : 5u};
  }
  return kept;
}

// Moves a direction towards the clusters, nearer ones pulling harder, and returns it to unit
// length. *kind becomes that of the nearest cluster and is left as it was when kept is 0.
Vec4 env_shell_attract(Vec4 dir, const ShellCluster* clusters, u32 kept, f32 falloff, f32 strength, u32* kind) {
  Vec4 offset{0.0f, 0.0f, 0.0f, 0.0f};
  f32 nearest = 1e30f;
  for (u32 c = 0; c < kept; ++c) {
    const Vec4 to{clusters[c].direction.x - dir.x, clusters[c].direction.y - dir.y, clusters[c].direction.z - dir.z,
                  0.0f};
    const f32 dist = math_sqrtf(math_vec3_dot(to, to));
    // The distance is a chord, 0 to 2 for unit vectors, so the second factor stays above 0.64 and
    // a weight is never negative for a falloff of 0 or more. With falloff 7 a distance of 0.1
    // weighs 0.54 and a distance of 1 weighs 0.094.
    const f32 weight = (1.0f / (1.0f + dist * falloff)) * (1.0f - math_sqrtf(dist) * 0.25f);
    offset.x += weight * to.x;
    offset.y += weight * to.y;
    offset.z += weight * to.z;
    if (dist < nearest) {
      nearest = dist;
      *kind = clusters[c].kind;
    }
  }
  const Vec4 moved{dir.x + offset.x * strength, dir.y + offset.y * strength, dir.z + offset.z * strength, 0.0f};
  const f32 len2 = math_vec3_dot(moved, moved);
  // When the pull cancels the direction almost wholly there is nothing to normalise, and the old
  // direction is kept.
  if (len2 >= 1e-6f) {
    const f32 inv = 1.0f / math_sqrtf(len2);
    dir = Vec4{moved.x * inv, moved.y * inv, moved.z * inv, 0.0f};
  }
  return dir;
}

// Must agree with env_shell_visible_cells on where cells lie: both put a ring's cell 0 around
// azimuth 0 and count towards positive z. On false the outputs are not written.
bool env_shell_cell_of(const ShellBand& b, Vec4 dir, u32* ring_out, u32* cell_out) {
  // Latitude and longitude in one call: lanes (y, z) over (horizontal, x).
  const f32 horizontal = math_sqrtf(dir.x * dir.x + dir.z * dir.z);
  // One call does both angles; the two spare lanes get (0, 1) as harmless input.
  const Vec4 angles = math_atan2_4(Vec4{dir.y, dir.z, 0.0f, 0.0f}, Vec4{horizontal, dir.x, 1.0f, 1.0f});
  const f32 latitude = angles.x, longitude = angles.y;
  // The latitude (an angle) against the band's limits (sines), as the
  // definitions were made for.
  if (std::fabs(latitude - (b.low + b.high) * 0.5f) > (b.high - b.low) * 0.5f) return false;
  // A direction that is no number has no cell (its ring and cell would be
  // integers made from NaN).
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) return false;
  const i32 ring_i = b.ring_height > 0.0f ? shell_round((latitude - b.first_ring_centre) / b.ring_height) : 0;
  u32 ring = static_cast<u32>(ring_i);
  // A latitude on the upper edge lies half a ring past the last centre and may round up: with 12
  // rings 11.5 becomes 12 and is held to 11.
  if (ring > b.ring_count - 1u) ring = b.ring_count - 1u;
  const u32 in_ring = b.cells_per_ring[ring];
  // The added full turn makes the value positive before rounding, and the modulo takes it off
  // again. With 45 cells, longitude 0 gives 45, so cell 0, and minus a quarter turn gives 33.75,
  // so cell 34. Rounding centres a cell on its azimuth.
  const i32 cell_i = shell_round((longitude / kShellTwoPi + 1.0f) * static_cast<f32>(in_ring));
  *ring_out = ring;
  *cell_out = static_cast<u32>(((cell_i % static_cast<i32>(in_ring)) + static_cast<i32>(in_ring)) %
                               static_cast<i32>(in_ring));
  return true;
}

// Tests a sphere around the centre of each cell against four planes in the shell's own frame. The
// list needs room for cell_count entries and comes out in rising order, the order in which the
// points are stored.
u32 env_shell_visible_cells(const ShellBand& b, const Vec4 planes[4], u16* list) {
  // Half the diagonal of a square cell at the inner radius: 0.140 x 520 x 0.707 is about 51.6
  // units for the built-in shells.
  const f32 radius = b.ring_height * b.min_radius * 0.70710677f;
  u32 n = 0, cell = 0;
  for (u32 r = 0; r < b.ring_count; ++r) {
    const f32 lat = b.first_ring_centre + static_cast<f32>(r) * b.ring_height;
    const f32 cl = math_cosf(lat), sl = shell_sinf(lat);
    const u32 k = b.cells_per_ring[r];
    // Stepping the azimuth by a rotation of (cos, sin).
    const f32 step = kShellTwoPi / static_cast<f32>(k);
    const f32 cs = math_cosf(step), ss = shell_sinf(step);
    f32 c = 1.0f, sn = 0.0f;
    for (u32 j = 0; j < k; ++j, ++cell) {
      const Vec4 centre{b.min_radius * cl * c, b.min_radius * sl, b.min_radius * cl * sn, 0.0f};
      bool in = true;
      for (u32 i = 0; i < 4 && in; ++i) in = math_vec3_dot(planes[i], centre) + planes[i].w >= -radius;
      // The cell counter runs on for culled cells too, so it stays equal to the number built from
      // env_shell_ring_starts.
      if (in) list[n++] = static_cast<u16>(cell);
      // Held apart because the next sine still needs the old cosine.
      const f32 nc = c * cs - sn * ss;
      sn = sn * cs + c * ss;
      c = nc;
    }
  }
  return n;
}

// Picks a hue from 0 to 359 in a window around 0. half_window must be 1 to 360: zero would divide
// by zero, and more could make the sum below negative. env_shell_check holds definitions to that
// range.
u32 env_shell_hue(u32 w7, u32 w8, u32 w9, u32 w10, f32 t6, f32 threshold, u32 half_window) {
  const i32 h = static_cast<i32>(half_window);
  const u32 window = 2u * half_window;
  // The biggest points spread evenly over the window: with h = 180, a remainder of 10 gives 10 +
  // 360 - 180 = 190.
  if (t6 > threshold) return static_cast<u32>((static_cast<i32>(w7 % window) + 360 - h) % 360);
  // The mean of four words gathers around the middle of the window, so the other points favour
  // hues near 0.
  const i32 mean = static_cast<i32>((w7 % window + w8 % window + w9 % window + w10 % window) / 4);
  const i32 m = (mean + 360 - h + 180) % 360 - 180;
  // Cubing draws the offset further towards 0 and leaves the ends in place. With h = 180 a mean of
  // 270 gives m = 90 and then 22; a mean of 90 gives -90, then -22, which wraps to 338.
  const i32 curved = m * m * m / (h * h);
  return static_cast<u32>(((curved + 360) % 360 + 360) % 360);
}

const PointShellDef kShellDefCity = shell_builtin_def(34.0f);
// A cut height below any radius sends this shell down the local path, without a cut plane or fade.
const PointShellDef kShellDefSmallPlanet = shell_builtin_def(-1.0e30f);

// Returns the first reason found. Radii, latitudes and density are tested before shell_layout,
// which computes with them, and the negated comparisons refuse values that are not numbers.
ShellCheck env_shell_check(const PointShellDef& d) {
  if (d.hue_half_window == 0 || d.hue_half_window > 360) return kShellCheckHueWindow;
  // A kind is a remainder by this count and later indexes the multipliers, so the count may not
  // exceed the table.
  if (d.cluster_kinds > kShellMultipliers) return kShellCheckClusterKinds;
  if (d.points_per_cell == 0) return kShellCheckPointsPerCell;
  for (const f32 r : d.radius) {
    if (!std::isfinite(r) || !(r > 0.0f)) return kShellCheckRadii;
  }
  for (const f32 l : d.latitude) {
    if (!std::isfinite(l)) return kShellCheckLatitudes;
  }
  if (!std::isfinite(d.density) || !(d.density > 0.0f)) return kShellCheckDensity;
  ShellBand b{};
  if (shell_layout(d, &b) > kShellMaxCells) return kShellCheckCells;
  const f32 axis2 = d.axis[0] * d.axis[0] + d.axis[1] * d.axis[1] + d.axis[2] * d.axis[2];
  if (!std::isfinite(axis2) || !(axis2 >= 1e-12f)) return kShellCheckAxis;
  constexpr f32 kLimit = 1.0e6f;
  for (const f32 v : {d.size_min, d.size_max, d.saturation[0], d.saturation[1], d.hue_threshold, d.flare_size,
                      d.multiplier_size, d.jitter[0], d.jitter[1], d.falloff, d.attraction[0], d.attraction[1]}) {
    if (!(v >= -kLimit && v <= kLimit)) return kShellCheckFloats;
  }
  return kShellCheckPassed;
}

// Keeps the pointer to the definition, so d must outlive the shell. On false the shell is cleared
// and the arena is back where it was.
bool env_shell_init(PointShell* s, u32 seed, const PointShellDef* d) {
  *s = PointShell{};
  // 1.
  s->owner = DynGeomOwner{d, seed, kDynGeoShell};
  for (f32& m : s->multipliers) m = 1.0f;
  s->saturation_base = d->saturation[0];
  s->saturation_scale = (d->saturation[1] - d->saturation[0]) * kShellWordScale;
  const u32 a0 = d->alpha[0], a1 = d->alpha[1];
  // The ends may come in either order, and the + 1 includes both: 0 and 255 give 256 values. It
  // also keeps the count above zero for the modulo in env_shell_generate.
  s->alpha_first = static_cast<u16>(a0 < a1 ? a0 : a1);
  s->alpha_count = static_cast<u16>((a0 > a1 ? a0 - a1 : a1 - a0) + 1);
  // 2, 3.
  shell_layout(*d, &s->band);
  s->cell_count = s->band.cell_count;
  // 4. The point array has room for every point twice (once more in the
  // flare bucket), held to what a u16 cell table can index.
  const u32 room = 2u * s->band.point_count > kShellMaxPoints ? kShellMaxPoints : 2u * s->band.point_count;
  u8* mark = mem_up_mark(&g_arena);
  // One row per cell with five bucket columns, holding the index of the first point. The extra
  // last row holds the ends, so a cell's points run from its own row up to the next.
  s->cells = static_cast<u16*>(mem_up_try(&g_arena, sizeof(u16) * kShellBuckets * (s->cell_count + 1u), 2));
  s->points = s->cells != nullptr ? static_cast<ShellPoint*>(mem_up_try(&g_arena, sizeof(ShellPoint) * room, 4))
                                  : nullptr;
  // A failed cell table also leaves points null, so one test covers both requests.
  if (s->points == nullptr) {
    mem_up_restore(&g_arena, mark);
    *s = PointShell{};
    ++g_shell_counts.refused;
    return false;
  }
  std::memset(s->cells, 0, sizeof(u16) * kShellBuckets * (s->cell_count + 1u));
  s->capacity = room;
  ++g_shell_counts.shells;
  // 5.
  if (seed != 0) {
    env_shell_generate(s);
    // The point array is the last block still held, as generation has given back its scratch.
    // Moving the arena's top to the last stored point returns the unused room; an allocation kept
    // in between would be lost here.
    mem_up_restore(&g_arena, reinterpret_cast<u8*>(s->points + s->generated));
    s->capacity = s->generated;
  }
  return true;
}

// Fills the cell table and the point array from the seed, so the same seed and definition give the
// same shell. Returns the points stored, flare copies included. When scratch memory is refused,
// generated stays 0 and the next pass tries again.
u32 env_shell_generate(PointShell* s) {
  const PointShellDef& d = *env_shell_def(*s);
  const ShellBand& b = s->band;
  u8* mark = mem_up_mark(&g_arena);
  RandState rs{};
  rand_state_from_seed(&rs, s->owner.seed);
  // 2. Clusters, balanced over the eight octants.
  const u32 k_count = d.clusters;
  auto* clusters = static_cast<ShellCluster*>(mem_up_try(&g_arena, sizeof(ShellCluster) * (k_count + 1u), 16));
  // 3. Five buckets of points and keys.
  const u32 n = b.point_count;
  // Any one bucket may receive all n points, so each gets room for n.
  auto* scratch_points = static_cast<ShellPoint*>(mem_up_try(&g_arena, sizeof(ShellPoint) * kShellBuckets * n, 4));
  auto* keys = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * kShellBuckets * n, 4));
  if (clusters == nullptr || scratch_points == nullptr || keys == nullptr) {
    mem_up_restore(&g_arena, mark);
    ++g_shell_counts.refused;
    return 0;
  }
  const u32 kept = env_shell_clusters(&rs, k_count, d.cluster_kinds, clusters);
  u32 counts[kShellBuckets] = {};
  u32 starts[kShellRingsMax + 1];
  env_shell_ring_starts(b, starts);
  const f32 first_radius = d.radius[0];
  const f32 smallest = d.size_min * first_radius, largest = d.size_max * first_radius;
  // 4.
  for (u32 i = 0; i < n; ++i) {
    u32 w[13];
    // All thirteen words are drawn before a point can be dropped, so a dropped point does not
    // change the ones after it.
    rand_fill_u32(w, &rs, 13);
    const f32 sat = s->saturation_base + static_cast<f32>(w[0]) * s->saturation_scale;
    const u32 alpha = s->alpha_first + w[1] % s->alpha_count;
    const f32 radius = b.radius_base + static_cast<f32>(w[2]) * b.radius_scale;
    const f32 z = b.latitude_base + static_cast<f32>(w[3]) * b.latitude_scale;
    const f32 az = -kShellPi + static_cast<f32>(w[4]) * kShellTwoPi * kShellWordScale;
    Vec4 dir = shell_direction(z, az);
    // The sum of two even spreads peaks at t = 0, and the sixth power presses most points down to
    // the smallest size. At t = 0.5, t^6 is 0.0156 and a built-in point measures 1.97 on the scale
    // from 1.86 to 9.29.
    const f32 t = (static_cast<f32>(w[5]) + static_cast<f32>(w[6])) * kShellWordScale - 1.0f;
    const f32 t2 = t * t;
    const f32 t6 = t2 * t2 * t2;
    const f32 size = smallest + (largest - smallest) * t6;
    const u32 hue = shell_hue(w[7], w[8], w[9], w[10], t6, d);
    const u32 colour = game_palette_colour(static_cast<i32>(hue), static_cast<u8>(alpha), sat);
    u32 kind = 5;
    if (k_count > 0 && kept > 0) {
      const f32 strength = b.attraction_base + static_cast<f32>(w[12]) * b.attraction_scale;
      dir = env_shell_attract(dir, clusters, kept, d.falloff, strength, &kind);
    }
    u32 ring = 0, cell = 0;
    // The pull or the band's limits can leave a direction without a cell. Such points are dropped,
    // so fewer than point_count may be stored.
    if (!env_shell_cell_of(b, dir, &ring, &cell)) continue;
    // Small points keep slot 5 whatever cluster is near, so a cluster's multiplier touches only
    // those of multiplier_size and above.
    const u8 multiplier = static_cast<u8>(size < d.multiplier_size || k_count == 0 ? 5u : kind);
    // Field by field over zeros: the padding is the same bytes every time.
    ShellPoint p;
    std::memset(&p, 0, sizeof(p));
    p.x = dir.x * radius;
    p.y = dir.y * radius;
    p.z = dir.z * radius;
    p.size = size;
    p.colour = colour;
    p.multiplier = multiplier;
    // Ring in the top byte, cell in the next, and the point's place in its bucket in the low 16
    // bits. Sorting the keys groups points by cell and keeps the drawn order within one, and the
    // low half then finds the point.
    const u32 key_high = ((ring << 8) | cell) << 16;
    const u32 bucket = w[11] & 3u;
    scratch_points[bucket * n + counts[bucket]] = p;
    keys[bucket * n + counts[bucket]] = key_high | counts[bucket];
    ++counts[bucket];
    // A second copy for the flare bucket; the point also stays in its own bucket and is drawn as a
    // sprite.
    if (size >= d.flare_size) {
      scratch_points[4 * n + counts[4]] = p;
      keys[4 * n + counts[4]] = key_high | counts[4];
      ++counts[4];
    }
  }
  // 5. Each bucket sorted by key into the point array, and its column of
  // the cell table.
  u32 stored = 0;
  for (u32 bucket = 0; bucket < kShellBuckets; ++bucket) {
    u32 take = counts[bucket];
    // Cut before the sort, so a full array loses the points drawn last and not the highest cells.
    if (take > s->capacity - stored) take = s->capacity - stored;
    u32* k = keys + bucket * n;
    sort_u32_keys(k + take, k, sizeof(u32), 0);
    u32 cell_row = 0;
    for (u32 j = 0; j < take; ++j) {
      const u32 ring = k[j] >> 24, cell = (k[j] >> 16) & 0xFFu;
      const u32 global = starts[ring] + cell;
      // Writes the start for this cell and for the empty ones before it, which gives those an
      // empty range. With points in cells 2 and 5 alone, rows 0 to 2 hold the first index, rows 3
      // to 5 the next, and the loop after this one sets the rest to the end.
      while (cell_row <= global && cell_row < s->cell_count) {
        s->cells[cell_row * kShellBuckets + bucket] = static_cast<u16>(stored + j);
        ++cell_row;
      }
      s->points[stored + j] = scratch_points[bucket * n + (k[j] & 0xFFFFu)];
    }
    stored += take;
    for (; cell_row <= s->cell_count; ++cell_row) s->cells[cell_row * kShellBuckets + bucket] = static_cast<u16>(stored);
  }
  // 6.
  mem_up_restore(&g_arena, mark);
  s->generated = stored;
  g_shell_counts.points_generated += stored;
  return stored;
}

// Takes the item from command memory and returns null without a layer, a valid bin, memory or list
// room. The shell is not copied and must stay in place until the pass has run.
DynGeomItem* env_shell_queue(const Mat34& world, Vec4 cut_plane, Vec4 fade, PointShell* shell, DrawListLayer* layer,
                             u8 parameter, f32 twinkle, f32 size_scale) {
  const u32 bin = env_dyngeo_bin();
  if (layer == nullptr || bin >= kDrawBins) return nullptr;
  auto* item = static_cast<DynGeomItem*>(gfx_command_take(sizeof(DynGeomItem), kCommandAlign));
  if (item == nullptr) return nullptr;
  std::memset(item, 0, sizeof(*item));
  // The band is built around the frame's y, so its orientation is folded into the world matrix
  // once here and the pass can work in the band's frame.
  item->world = math_mat34_rotate_local(world, shell->band.orientation);
  item->node.head.flags = kNodeColour;
  item->node.head.order = parameter;
  item->node.head.depth = kDepthByteCommon;
  const f32 radius = shell->band.bound_radius * math_mat34_max_scale(item->world);
  item->node.sphere = Vec4{item->world.r[0].w, item->world.r[1].w, item->world.r[2].w, radius};
  item->node.box = kUnboundedBox;
  // The pass casts this pointer back to PointShell, so owner has to stay the shell's first member.
  item->owner = &shell->owner;
  item->cut_plane = cut_plane;
  item->fade = fade;
  item->twinkle = twinkle;
  item->size_scale = size_scale;
  if (!rend_list_append(bin, &item->node.head, layer)) return nullptr;
  return item;
}

void env_shell_draw(DrawItem* first, u32 count) { env_shell_pass(first, count); }

u32 env_flare_colour(u32 argb) {
  u32 out = 0xFF000000u;
  // Halves a channel and lifts it by 65: 0 becomes 65 and 255 becomes 127 + 65 = 192. No channel
  // can carry into the next.
  for (u32 shift = 0; shift < 24; shift += 8) out |= ((((argb >> shift) & 0xFFu) >> 1) + 0x41u) << shift;
  return out;
}

// Writes either 12 vertices, two long thin quads crossed at the point, or none. None are made for
// a point at or behind the eye or one too small for its distance, so out needs room for 12.
u32 env_flare_write(Vec4 q, f32 size, u32 argb, const FlareFrame& f, FlareVertex* out) {
  const f32 depth = (q.x - f.eye.x) * f.forward.x + (q.y - f.eye.y) * f.forward.y + (q.z - f.eye.z) * f.forward.z;
  if (!(depth > 0.0f)) return 0;
  const f32 r = (size / depth * 8.258064f - 0.032258064f) * 32.0f;
  // g rises from 0 to 1 as r goes from 0.8 to 1, so a flare grows from no length instead of
  // appearing at once. It starts at a size of about 0.0069 of the depth, or 3.6 units at depth
  // 520.
  const f32 g = r * 5.0000005f - 4.0000005f;
  if (!(g > 0.0f)) return 0;
  const f32 half_width = size * 0.09375f;
  // Size 6 at depth 600 gives r = 1.61 and g held to 1, so a half length of 9.66 against a half
  // width of 0.56.
  const f32 half_length = r * size * (g < 1.0f ? g : 1.0f);
  const u32 colour = env_flare_colour(argb);
  u32 written = 0;
  for (u32 quad = 0; quad < 2; ++quad) {
    const Vec4& a = quad == 0 ? f.right : f.up;
    const Vec4& u = quad == 0 ? f.up : f.right;
    auto at = [&](f32 sa, f32 su, u32 tex) {
      out[written++] = FlareVertex{q.x + sa * half_width * a.x + su * half_length * u.x,
                                   q.y + sa * half_width * a.y + su * half_length * u.y,
                                   q.z + sa * half_width * a.z + su * half_length * u.z, tex, colour};
    };
    at(-1.0f, -1.0f, 0u);
    at(-1.0f, 1.0f, 0x00007FFFu);
    at(1.0f, 1.0f, 0xFFFFFFFFu);
    at(1.0f, 1.0f, 0xFFFFFFFFu);
    at(1.0f, -1.0f, 0x7FFF0000u);
    at(-1.0f, -1.0f, 0u);
  }
  return written;
}

// Without a camera the axes and the eye stay zero, and env_dyngeo_pass then skips its entries.
FlareFrame env_flare_frame(const RenderCamera* camera) {
  FlareFrame f{};
  f.camera = camera;
  if (camera != nullptr) {
    f.right = math_mat34_column(camera->camera, 0);
    f.up = math_mat34_column(camera->camera, 1);
    f.forward = math_mat34_column(camera->camera, 2);
    f.eye = math_mat34_column(camera->camera, 3);
  }
  return f;
}

// The caller must hold a reservation over the range, since a no-overwrite lock does not wait for
// the graphics card. A failed lock leaves the old bytes there and reports nothing.
void env_dyngeo_upload(u32 offset, const void* bytes, u32 size) {
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (vb == nullptr || size == 0) return;
  void* data = nullptr;
  if (d3d_succeeded(vb->Lock(offset, size, &data, D3DLOCK_NOOVERWRITE)) && data != nullptr) {
    mem_copy_sse(data, bytes, size);
    vb->Unlock();
  }
}

// Returns how many of n elements of per bytes fit, and counts a short grant. The room is not used
// up until the caller passes the bytes it really wrote to gfx_dynvb_advance.
u32 env_dyngeo_reserve(u32 n, u32 per, RingRange* grant, u64* short_grants) {
  *grant = gfx_dynvb_reserve_aligned(4, g_shell_vertex_limit);
  const u32 room = grant->bytes / per;
  if (n <= room) return n;
  ++*short_grants;
  return room;
}

void env_dyngeo_flare_tris(u32 offset, const void* staged, u32 written, DynGeomDrawState* ds, u32 a, u32 b,
                           const Mat34& world) {
  env_dyngeo_upload(offset, staged, written * kDynGeoStride);
  gfx_dynvb_advance(written * kDynGeoStride);
  if (written == 0) return;
  ds->offset = offset;
  ds->bytes = written * kDynGeoStride;
  env_dyngeo_draw_tris(written, ds, a, b, world);
}

namespace {

// The length of the x column stands for the scale of the whole matrix, so it fits uniform scaling.
f32 shell_axis_length(const Mat34& m) {
  const Vec4 x = math_mat34_column(m, 0);
  return math_sqrtf(math_vec3_dot(x, x));
}

f32 shell_clamp01(f32 x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

// The fade of a point at world position p in the world path; < 0: skipped.
f32 shell_world_fade(const PointShellDef& d, const ShellBand& b, const DynGeomItem& item, Vec4 p, f32 size) {
  const Vec4& pl = item.cut_plane;
  const f32 dist = -(pl.x * p.x + pl.y * p.y + pl.z * p.z + pl.w);
  // dist is positive below the cut plane. A point further below than its own size is skipped; one
  // just below still draws.
  if (size < dist) return -1.0f;
  // Rises from 0 at the plane to 1 at a height of min_radius - cut_height above it, 520 - 34 = 486
  // for the city shell, so 243 units up gives 0.5.
  const f32 s = shell_clamp01(dist * (-1.0f / (b.min_radius - d.cut_height)));
  // The size scale goes into the cubic's coefficients and the result is held to 1 afterwards, so
  // the world path's draw call passes a scale of 1.
  const f32 a = item.fade.x * item.size_scale, bb = item.fade.y * item.size_scale;
  const f32 c = item.fade.z * item.size_scale, e = item.fade.w * item.size_scale;
  return shell_clamp01(((a * s + bb) * s + c) * s + e);
}

// Points of bucket b of the visible cells as sprite vertices, at most max;
// the number written.
u32 shell_write_points(const PointShell& s, const DynGeomItem& item, bool world_path, const u16* cells, u32 visible,
                       u32 bucket, u32 max, RandState* rs, PointVertex* out) {
  const PointShellDef& d = *env_shell_def(s);
  const ShellBand& b = s.band;
  u32 written = 0;
  for (u32 v = 0; v < visible && written < max; ++v) {
    const u32 c = cells[v];
    const u32 from = s.cells[c * kShellBuckets + bucket], to = s.cells[(c + 1) * kShellBuckets + bucket];
    for (u32 i = from; i < to && written < max; ++i) {
      const ShellPoint& p = s.points[i];
      // One word per point, taken before the fade can skip it, so skipping does not shift the
      // jitter of later points.
      const u32 w = rand_next_u32(rs);
      const f32 jittered = (b.jitter_base + static_cast<f32>(w) * b.jitter_scale + p.size) * s.multipliers[p.multiplier];
      if (!world_path) {
        // Positions stay in the shell's frame here; the draw call supplies the world matrix and
        // the scale.
        out[written++] = PointVertex{p.x, p.y, p.z, jittered, p.colour};
        continue;
      }
      const Vec4 q = math_mat34_transform_point(item.world, Vec4{p.x, p.y, p.z, 1.0f});
      const f32 f = shell_world_fade(d, b, item, q, p.size);
      if (f < 0.0f) continue;
      out[written++] = PointVertex{q.x, q.y, q.z, jittered * f, p.colour};
    }
  }
  return written;
}

// Two crossed quads per point of bucket 4; the vertices written.
u32 shell_write_flares(const PointShell& s, const DynGeomItem& item, bool world_path, const u16* cells, u32 visible,
                       u32 max_points, const FlareFrame& f, FlareVertex* out, u32* flares) {
  const PointShellDef& d = *env_shell_def(s);
  const f32 axis = shell_axis_length(item.world);
  u32 written = 0, taken = 0;
  for (u32 v = 0; v < visible && taken < max_points; ++v) {
    const u32 c = cells[v];
    const u32 from = s.cells[c * kShellBuckets + 4], to = s.cells[(c + 1) * kShellBuckets + 4];
    // taken counts the points looked at, with or without a flare, which keeps the output within 12
    // vertices for each of max_points.
    for (u32 i = from; i < to && taken < max_points; ++i, ++taken) {
      const ShellPoint& p = s.points[i];
      const Vec4 q = math_mat34_transform_point(item.world, Vec4{p.x, p.y, p.z, 1.0f});
      f32 fade = item.size_scale;
      if (world_path) {
        fade = shell_world_fade(d, s.band, item, q, p.size);
        if (fade < 0.0f) continue;
      }
      const u32 made = env_flare_write(q, fade * p.size * axis, p.colour, f, out + written);
      if (made == 0) continue;
      written += made;
      ++*flares;
    }
  }
  return written;
}

// Draws one shell: cull cells, count their points, then reserve, write, advance and draw bucket by
// bucket. Scratch memory lasts until the end of the call, and the shell's draw counters change on
// the way.
void shell_pass_entry(const DynGeomItem& item, PointShell& s, const FlareFrame& f, DynGeomDrawState* ds) {
  const PointShellDef& d = *env_shell_def(s);
  if (s.generated == 0) env_shell_generate(&s);
  u8* mark = mem_up_mark(&g_arena);
  auto* cells = static_cast<u16*>(mem_up_try(&g_arena, sizeof(u16) * (s.cell_count + 1u), 2));
  if (cells == nullptr || s.generated == 0) {
    mem_up_restore(&g_arena, mark);
    return;
  }
  Vec4 planes[4];
  // The planes are brought into the shell's frame once, which spares transforming the centre of
  // each cell.
  env_frustum_planes(f.camera->planes, item.world, planes);
  const u32 visible = env_shell_visible_cells(s.band, planes, cells);
  u32 counts[kShellBuckets] = {};
  for (u32 v = 0; v < visible; ++v) {
    for (u32 bucket = 0; bucket < kShellBuckets; ++bucket) {
      // An upper bound for the bucket, since the fade may still drop points; it sizes the
      // reservation below.
      counts[bucket] += static_cast<u32>(s.cells[(cells[v] + 1u) * kShellBuckets + bucket] -
                                         s.cells[cells[v] * kShellBuckets + bucket]);
    }
  }
  const bool world_path = d.cut_height > -s.band.max_radius;
  ++(world_path ? g_shell_counts.world_passes : g_shell_counts.local_passes);
  ++s.draws;
  ++g_shell_counts.draws;
  // The twinkle: the sizes' jitter words from the seed and the twinkle's bits.
  u32 twinkle_bits = 0;
  std::memcpy(&twinkle_bits, &item.twinkle, 4);
  RandState rs{};
  // The same seed and twinkle give the same words, so the sizes flicker only when the twinkle
  // value or the visible cells change.
  rand_state_from_seed(&rs, s.owner.seed ^ twinkle_bits);
  const Mat34 identity = math_mat34_identity();
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  for (u32 bucket = 0; bucket < 4; ++bucket) {
    if (counts[bucket] == 0 || vb == nullptr) continue;
    RingRange grant{};
    const u32 n = env_dyngeo_reserve(counts[bucket], kDynGeoStride, &grant, &g_shell_counts.short_grants);
    if (n == 0) continue;
    u32 written = 0;
    if (!world_path) {
      // Written in place.
      void* data = nullptr;
      if (!d3d_succeeded(vb->Lock(grant.offset, n * kDynGeoStride, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) {
        continue;
      }
      // Goes straight into the locked buffer. The writer stores vertices and never reads them
      // back, which matters as reading such memory can be very slow.
      written = shell_write_points(s, item, false, cells, visible, bucket, n, &rs, static_cast<PointVertex*>(data));
      vb->Unlock();
    } else {
      u8* stage_mark = mem_up_mark(&g_arena);
      auto* staged = static_cast<PointVertex*>(mem_up_try(&g_arena, sizeof(PointVertex) * n, 16));
      if (staged == nullptr) continue;
      written = shell_write_points(s, item, true, cells, visible, bucket, n, &rs, staged);
      env_dyngeo_upload(grant.offset, staged, written * kDynGeoStride);
      mem_up_restore(&g_arena, stage_mark);
    }
    // Advances by what was written, not by what was granted, so the next reservation can use the
    // rest.
    gfx_dynvb_advance(written * kDynGeoStride);
    if (written == 0) continue;
    ds->offset = grant.offset;
    ds->bytes = written * kDynGeoStride;
    if (world_path) {
      // The vertices are already in world space with their fade and scale applied, hence the
      // identity matrix and a scale of 1.
      env_dyngeo_draw_points(written, ds, d.point_a, d.point_b | d.bucket_slots[bucket], identity, 1.0f);
    } else {
      env_dyngeo_draw_points(written, ds, d.point_a, d.point_b | d.bucket_slots[bucket], item.world,
                             item.size_scale * shell_axis_length(item.world));
    }
    s.points_drawn += written;
    g_shell_counts.points_drawn += written;
  }
  // Bucket 4: the flares.
  if (counts[4] > 0 && vb != nullptr) {
    const u32 per_point = 12u * kDynGeoStride;
    RingRange grant{};
    const u32 n = env_dyngeo_reserve(counts[4], per_point, &grant, &g_shell_counts.short_grants);
    auto* staged = n > 0 ? static_cast<FlareVertex*>(mem_up_try(&g_arena, per_point * n, 16)) : nullptr;
    if (staged != nullptr) {
      u32 flares = 0;
      const u32 written = shell_write_flares(s, item, world_path, cells, visible, n, f, staged, &flares);
      env_dyngeo_flare_tris(grant.offset, staged, written, ds, d.flare_a, d.flare_b, identity);
      s.flares_drawn += flares;
      g_shell_counts.flares += flares;
    }
  }
  mem_up_restore(&g_arena, mark);
}

}  // namespace

// Runs entry for each item between setting and restoring the state word. The restore happens
// without a camera as well, so the state is left balanced.
void env_dyngeo_pass(DrawItem* first, u32 count, u32 point_a, u32 point_b, DynGeomPassEntry entry) {
  // 1.
  gfx_apply_state_word(point_a);
  DynGeomDrawState ds{point_a, point_b, nullptr, nullptr, 0, 0};
  const FlareFrame f = env_flare_frame(gfx_camera_current());
  if (f.camera != nullptr) {
    // 2.
    for (u32 i = 0; i < count; ++i) {
      const auto* item = gfx_item_node<DynGeomItem>(first[i]);
      entry(*item, item->owner, f, &ds);
    }
  }
  // 3.
  gfx_restore_pass_state(point_a);
}

void env_shell_pass(DrawItem* first, u32 count) {
  if (count == 0) return;
  const auto* head = gfx_item_node<DynGeomItem>(first[0]);
  // The first item's definition gives the state for the whole batch; each entry still draws with
  // the state words of its own definition.
  const PointShellDef& head_def = *env_shell_def(*reinterpret_cast<const PointShell*>(head->owner));
  env_dyngeo_pass(first, count, head_def.point_a, head_def.point_b,
                  [](const DynGeomItem& item, void* owner, const FlareFrame& f, DynGeomDrawState* ds) {
                    shell_pass_entry(item, *static_cast<PointShell*>(owner), f, ds);
                  });
}

void env_shells_line(char* out, u32 size) {
  const ShellCounts& c = g_shell_counts;
  char streams[160];
  env_streams_line(streams, sizeof(streams));
  std::snprintf(out, size,
                "zorvane: environments: shells %u (%llu points generated), %llu draws, %llu points drawn, %llu flares, "
                "atmosphere users %u, tables %u, preset textures marked %u, %s",
                c.shells, static_cast<unsigned long long>(c.points_generated), static_cast<unsigned long long>(c.draws),
                static_cast<unsigned long long>(c.points_drawn), static_cast<unsigned long long>(c.flares),
                g_atmo_counts.users, g_atmo_counts.tables, g_atmo_counts.marked, streams);
}
