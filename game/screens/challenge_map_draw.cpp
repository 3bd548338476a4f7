// The challenge map's drawing: the path bands between the cells (one
// joined strip per side of the cylinder, and a strip of its own for each
// link the unlock wave is revealing), the markers circling the challenges
// and the reward node's pose.
#include <cmath>
#include <cstring>

#include "engine/anim/camera.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/family.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/items.h"
#include "game/environments/scene_host.h"
#include "game/progress/challenges.h"
#include "game/screens/challenge_map_shade.h"
#include "game/screens/challenge_map_state.h"
#include "platform/common/calllog.h"

namespace {

constexpr f32 kDrawPi = 3.14159265358979f;
// Maps a random 32-bit word to a fraction: 0 gives 0 and 0x80000000 gives 0.5. The largest words
// round up when converted to f32, so the result can be exactly 1.0.
constexpr f32 kDrawTwoToMinus32 = 2.3283064365386963e-10f;
// The transparent scene layer; the far paths, the markers and the near
// paths in this order within it.
constexpr u32 kDrawSceneLayer = 7;
constexpr u8 kDrawFarOrder = 126;
constexpr u8 kDrawMarkerOrder = 127;
constexpr u8 kDrawNearOrder = 128;
constexpr f32 kDrawBoundRadius = 200.0f;
constexpr u32 kDrawClosedColour = 0xE5FF66u;
constexpr u32 kDrawConditionalColour = 0xFFFF7Fu;
constexpr f32 kDrawHalfWidth = 0.5f;
constexpr f32 kDrawCellPush = 2.0f;
constexpr f32 kDrawTurnU = 0.15f;
constexpr f32 kDrawMarkerSize = 0.3f;
constexpr f32 kDrawMarkerRadius = 1.5f;
// The path draws with the map's own family (challenge_map_shade.h): its
// band permutation in the position, texture and colour format; the markers
// with its point-sprite permutation in position and colour.
constexpr u32 kDrawPathState = kMapShadeSlot << 26 | kMapShadeBands << 18 | kMapShadeBandFormat << 11 | 0x10Du;
constexpr u32 kDrawMarkerState = kMapShadeSlot << 26 | kMapShadeMarkers << 18 | kMapShadeMarkerFormat << 11 | 0x10Du;
constexpr u32 kDrawPathKey = 0x2F51C0C0u;
constexpr u32 kDrawMarkerKey = 0x2F51C0C1u;

// The vector helpers work on x, y and z and set w to 0, so nothing kept in w survives them.
Vec4 add(Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }
Vec4 scale(Vec4 a, f32 s) { return Vec4{a.x * s, a.y * s, a.z * s, 0.0f}; }
f32 length(Vec4 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Vec4 unit(Vec4 a) {
  const f32 l = length(a);
  // A zero-length vector gives the zero vector instead of dividing by zero.
  return l > 0.0f ? scale(a, 1.0f / l) : Vec4{};
}
// Brings an angle into -pi to pi. fmod keeps the sign of its input, so a negative remainder needs
// one more turn: -4 becomes -0.858, then 5.425, then 2.283.
f32 wrap_pi(f32 a) {
  a = std::fmod(a + kDrawPi, 2.0f * kDrawPi);
  if (a < 0.0f) a += 2.0f * kDrawPi;
  return a - kDrawPi;
}

// A strip under construction: pieces joined by repeated vertices.
struct DrawStrip {
  // The storage belongs to the caller. `colour` is stamped on each vertex as it is put, so it must
  // be set before the band it applies to.
  MapPathVertex* out;
  u32 capacity;
  u32 count;
  u32 dropped;
  u32 colour;
  void put(Vec4 p, f32 u, f32 v) {
    // A full strip stops growing but goes on counting what it lost, so `count` never passes
    // `capacity` and the caller can report the shortfall.
    if (count >= capacity) {
      ++dropped;
      return;
    }
    out[count++] = MapPathVertex{p.x, p.y, p.z, u, v, colour};
  }
};

Vec4 draw_point(const MapCell& c) {
  return chmap_grid_to_world(static_cast<f32>(c.column), static_cast<f32>(c.row), kDrawCellPush);
}

// One band piece from a to b (with the corner when the rows differ); the
// u at its end.
f32 draw_band(DrawStrip* s, const MapCell& from, const MapCell& to, u32 slot, Vec4 up) {
  // Both shapes repeat their first and last vertex. Where two bands meet in one strip, the
  // triangles between them then have no area and draw nothing. A straight band puts 6 vertices and
  // a corner band 16; both are even, so the next band keeps the same winding.
  const Vec4 a = draw_point(from);
  const Vec4 b = draw_point(to);
  if (from.row == to.row) {
    const Vec4 h = scale(up, kDrawHalfWidth);
    // u is the world distance along the band and v runs from 0 to 1 across it.
    const f32 ub = length(math_vec3_sub(b, a));
    const Vec4 a0 = math_vec3_sub(a, h), a1 = add(a, h), b0 = math_vec3_sub(b, h), b1 = add(b, h);
    s->put(a0, 0.0f, 0.0f);
    s->put(a0, 0.0f, 0.0f);
    s->put(a1, 0.0f, 1.0f);
    s->put(b0, ub, 0.0f);
    s->put(b1, ub, 1.0f);
    s->put(b1, ub, 1.0f);
    return ub;
  }
  // The corner: the middle slot runs along the row first, the others
  // along the column first.
  const bool row_first = slot == 1;
  // The corner is the grid point that shares one coordinate with each end. From column 3, row 1 to
  // column 5, row 2 it is column 3, row 2 for an outer slot, and column 5, row 1 for the middle
  // slot.
  const f32 cc = static_cast<f32>(row_first ? to.column : from.column);
  const f32 cr = static_cast<f32>(row_first ? from.row : to.row);
  const Vec4 c = chmap_grid_to_world(cc, cr, kDrawCellPush);
  const Vec4 d1 = unit(math_vec3_sub(c, a));
  const Vec4 d2 = unit(math_vec3_sub(b, c));
  // The legs' edges lie half a width either side along the other leg's
  // direction; the turn pivots on the inner corner, where the legs stop,
  // with its outer vertices on the octagon about it at 22.5-degree steps.
  const Vec4 pivot = add(c, scale(math_vec3_sub(d2, d1), kDrawHalfWidth));
  // Worked in a plane with a = (0,0), corner (4,0) and b = (4,3): d1 is (1,0), d2 is (0,1) and the
  // pivot is (3.5,0.5). The first leg starts with its outer edge at (0,-0.5) and its inner edge at
  // (0,0.5).
  const Vec4 a_out = math_vec3_sub(a, scale(d2, kDrawHalfWidth));
  const Vec4 a_in = add(a, scale(d2, kDrawHalfWidth));
  f32 u = 0.0f;
  s->put(a_out, u, 0.0f);
  s->put(a_out, u, 0.0f);
  s->put(a_in, u, 1.0f);
  u += length(math_vec3_sub(pivot, a_in));
  // The outer edge lies one full band width from the pivot, here (3.5,-0.5). That distance is the
  // length of d2, which is 1, and matches only while kDrawHalfWidth is 0.5; another width would
  // need this line and the turn's radius scaled too.
  Vec4 previous = math_vec3_sub(pivot, d2);
  s->put(previous, u, 0.0f);
  s->put(pivot, u, 1.0f);
  for (u32 k = 1; k <= 4; ++k) {
    const f32 phi = static_cast<f32>(k) * (kDrawPi / 8.0f);
    // Odd steps are the octagon's corners, at radius 1 / cos(22.5 degrees), about 1.082; even
    // steps are the middles of its sides, at radius 1. This keeps the turn flush with both legs'
    // outer edges: the last step in the example lands on (4.5,0.5), straight below b_out at
    // (4.5,3).
    const f32 r = (k & 1u) != 0 ? 1.0f / std::cos(kDrawPi / 8.0f) : 1.0f;
    const Vec4 o = add(pivot, scale(add(scale(d2, -std::cos(phi)), scale(d1, std::sin(phi))), r));
    // The turn advances u by only 0.15 of its outer length, while the legs advance it by their
    // inner length. In the example u is 3.5 at the pivot, about 3.75 after the turn and about 6.25
    // at the end.
    u += kDrawTurnU * length(math_vec3_sub(o, previous));
    previous = o;
    s->put(o, u, 0.0f);
    s->put(pivot, u, 1.0f);
  }
  const Vec4 b_out = add(b, scale(d1, kDrawHalfWidth));
  const Vec4 b_in = math_vec3_sub(b, scale(d1, kDrawHalfWidth));
  u += length(math_vec3_sub(b_in, pivot));
  s->put(b_out, u, 0.0f);
  s->put(b_in, u, 1.0f);
  s->put(b_in, u, 1.0f);
  return u;
}

// The report entry of a link while the wave runs, -1 none.
i32 draw_report_entry(u32 cell, u32 target) {
  const MapUnlockReport& r = g_chmap_report;
  // Only a waiting or running wave gives links their own strips. In the other states each link
  // goes into the joined strip.
  if (r.state != 1 && r.state != 2) return -1;
  for (u32 i = 0; i < r.count; ++i) {
    if (r.entries[i].cell == cell && r.entries[i].target == target) return static_cast<i32>(i);
  }
  return -1;
}

}  // namespace

// Fills `build` for one side of the cylinder. Only forward links are followed, because the back
// slots describe links from their other end and would draw them twice.
void chmap_build_paths(bool far, Vec4 up, MapPathBuild* build) {
  const ChallengeMap& m = g_chmap;
  DrawStrip main{build->out, build->capacity, 0, 0, 0};
  build->strip_count = 0;
  if (m.cells == nullptr) {
    build->count = 0;
    build->dropped = 0;
    return;
  }
  for (u32 i = 0; i < m.cell_count; ++i) {
    const MapCell& c = m.cells[i];
    // Links leaving an entrance get no band; links leading into one are still drawn from their
    // source.
    if (c.id >> 8 == kMapGroupEntrance) continue;
    // The source's column alone picks the side, so a link that crosses between sides is drawn
    // whole, in one pass.
    if (chmap_far_side(static_cast<f32>(c.column)) != far) continue;
    for (u32 k = 0; k < 3; ++k) {
      const MapCell* t = c.forward[k];
      if (t == nullptr) continue;
      const u8 kind = c.forward_kind[k];
      const u32 closed = (kind & kMapLinkConditional) != 0 ? kDrawConditionalColour : kDrawClosedColour;
      // Report entries hold cell indices, so the target pointer is turned back into its index in
      // the cell array.
      const i32 entry = draw_report_entry(i, static_cast<u32>(t - m.cells));
      // A reported link needs a strip of its own because its reveal front differs from the
      // others'. Without strip storage, or once all ten are used, it falls through to the joined
      // strip and shows its current colour.
      if (entry >= 0 && build->strips != nullptr && build->strip_count < kMapReportEntries) {
        MapReportStrip& rs = build->strips[build->strip_count];
        // The strip carries the closed colour whatever the link's open bit says.
        DrawStrip own{rs.vertices, kMapReportStripVertices, 0, 0, closed};
        const f32 u_end = draw_band(&own, c, *t, k, up);
        const MapUnlockReport& r = g_chmap_report;
        // The front crosses this link while the wave moves from the entry's depth to depth + 1,
        // going from -1 to u_end. With u_end 6, depth 2 and the wave at 2.5 it is 0.5 * 7 - 1 =
        // 2.5. Long and short links of equal depth therefore finish together.
        rs.front = (r.wave_position - static_cast<f32>(r.entries[entry].depth)) * (u_end + 1.0f) - 1.0f;
        rs.count = static_cast<i32>(own.count);
        main.dropped += own.dropped;
        ++build->strip_count;
        continue;
      }
      main.colour = (kind & kMapLinkOpen) != 0 ? 0u : closed;
      draw_band(&main, c, *t, k, up);
    }
  }
  build->count = main.count;
  build->dropped = main.dropped;
}

void chmap_path_vectors(f32 t, Vec4 out[5]) {
  const ChallengeMap& m = g_chmap;
  RandState g{};
  // Reseeding with the same value on each call repeats the same 32 words, so only `t` changes the
  // result between frames. Each word has a fixed use below; moving an index changes the pattern.
  rand_state_from_seed(&g, g_chmap_state.seed ^ 0x12345678u);
  u32 w[32];
  rand_fill_u32(w, &g, 32);
  // The range's scale already includes the 2^-32 factor, so the raw word is multiplied directly.
  auto range = [&](u32 r, u32 word) { return m.path_ranges[r].start + static_cast<f32>(w[word]) * m.path_ranges[r].scale; };
  auto uniform = [&](u32 word) { return static_cast<f32>(w[word]) * kDrawTwoToMinus32; };
  f32 v[5][4] = {};
  for (u32 i = 0; i < 4; ++i) {
    v[0][i] = range(0, i);
    const f32 sign = uniform(8 + i) > 0.5f ? -1.0f : 1.0f;
    const f32 rate = range(1, 4 + i) * sign;
    const f32 s = rate * t + uniform(12 + i);
    // Keeps the fractional part, also for negative rates: -0.25 becomes 0.75.
    v[1][i] = s - std::floor(s);
    const f32 a = range(3, 16 + i);
    const f32 b = range(4, 20 + i);
    const f32 omega = range(2, 24 + i);
    const f32 phase = wrap_pi(omega * t + uniform(28 + i) * 2.0f * kDrawPi);
    // Swings smoothly between a and b: phase 0 gives b and phase pi gives a. It works whichever of
    // the two is larger.
    v[2][i] = a + (b - a) * (0.5f + 0.5f * std::cos(phase));
    v[3][i] = 1.0f;
  }
  v[4][0] = 128.0f;
  for (u32 i = 0; i < 5; ++i) out[i] = Vec4{v[i][0], v[i][1], v[i][2], v[i][3]};
}

// Interpolates angle and height between four keys and holds the end keys outside 0 to 1.2.
void chmap_reward_pose(f32 s, f32* angle, f32* height) {
  struct Key {
    f32 s, angle, height;
  };
  static constexpr Key kKeys[4] = {{0.0f, 0.0f, 1.0f}, {0.5f, 0.0f, 0.0f}, {1.0f, kDrawPi, 0.0f}, {1.2f, 1.5f, 1.5f}};
  if (s <= kKeys[0].s) {
    *angle = kKeys[0].angle;
    *height = kKeys[0].height;
    return;
  }
  for (u32 k = 0; k + 1 < 4; ++k) {
    // Takes the first segment whose end is not before s. The early return above ensures that s
    // lies past its start, so f is above 0 and at most 1.
    if (s > kKeys[k + 1].s) continue;
    const f32 f = (s - kKeys[k].s) / (kKeys[k + 1].s - kKeys[k].s);
    // Eases in and out with zero slope at both ends: f = 0, 0.25, 0.5 and 1 give e = 0, 0.125, 0.5
    // and 1. At s = 0.25, halfway through the first segment, the height is 0.5.
    const f32 e = 2.0f * (f + (0.5f - f) * std::fabs(0.5f - f)) - 0.5f;
    *angle = kKeys[k].angle + (kKeys[k + 1].angle - kKeys[k].angle) * e;
    *height = kKeys[k].height + (kKeys[k + 1].height - kKeys[k].height) * e;
    return;
  }
  *angle = kKeys[3].angle;
  *height = kKeys[3].height;
}

Vec4 chmap_marker_position(u32 cell, u32 i, f64 t, Vec4 centre) {
  RandState g{};
  rand_state_from_seed(&g, cell ^ g_chmap_state.seed);
  u32 w[3] = {};
  // Marker i uses the (i + 1)th group of three words, reached by replaying the sequence from the
  // cell's seed. Its orbit stays the same from frame to frame without being stored.
  for (u32 k = 0; k <= i; ++k) rand_fill_u32(w, &g, 3);
  // A uniform z with a uniform azimuth spreads the axes evenly over the sphere.
  const f32 z = -1.0f + 2.0f * static_cast<f32>(w[0]) * kDrawTwoToMinus32;
  const f32 azimuth = -kDrawPi + 2.0f * kDrawPi * static_cast<f32>(w[1]) * kDrawTwoToMinus32;
  const f32 start = -kDrawPi + 2.0f * kDrawPi * static_cast<f32>(w[2]) * kDrawTwoToMinus32;
  // Rounding can push 1 - z * z slightly below zero, which would make the root NaN.
  const f32 rxy = std::sqrt(1.0f - z * z > 0.0f ? 1.0f - z * z : 0.0f);
  const Vec4 axis{rxy * std::cos(azimuth), rxy * std::sin(azimuth), z, 0.0f};
  // The X axis turned about the axis (Rodrigues).
  const f32 angle = wrap_pi(static_cast<f32>(std::fmod(static_cast<f64>(start) + kDrawPi * t, 2.0 * kDrawPi)));
  // The angle advances by pi per unit of t. It is reduced in f64 first, so a large clock value
  // does not make the motion coarse.
  const f32 c = std::cos(angle), s = std::sin(angle);
  const Vec4 x{1.0f, 0.0f, 0.0f, 0.0f};
  const f32 dot = axis.x;
  const Vec4 cross{0.0f, axis.z, -axis.y, 0.0f};  // axis x X
  // The rotated vector keeps unit length, so the marker stays kDrawMarkerRadius from the centre.
  const Vec4 r = add(add(scale(x, c), scale(cross, s)), scale(axis, dot * (1.0f - c)));
  return add(centre, scale(r, kDrawMarkerRadius));
}

// ---- Drawing through the renderer ----------------------------------------------------------------

namespace {

// The draw callback reads through these pointers after the function that queued it has returned,
// so they must refer to command memory and not to locals.
struct PathCommand {
  Vec4 vectors[5];
  const MapPathVertex* vertices;
  u32 count;
  const MapReportStrip* strips;
  u32 strip_count;
};
struct MarkerVertex {
  f32 x, y, z;
  u32 colour;
};
static_assert(sizeof(MarkerVertex) == 16);
struct MarkerCommand {
  const MarkerVertex* points;
  u32 count;
  f32 size;  // world units
};

// Copies vertices into the dynamic ring and binds them at their own offset, so the following draw
// starts at vertex 0. On false nothing is bound and the caller must skip its draw.
bool draw_upload(const void* data, u32 bytes, u32 stride) {
  RingRange range = gfx_dynvb_reserve(bytes);
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (range.offset == kRingRefused || vb == nullptr) return false;
  void* out = nullptr;
  // D3DLOCK_NOOVERWRITE promises not to touch data the GPU may still be reading, so only the range
  // just reserved may be written.
  if (!d3d_succeeded(vb->Lock(range.offset, range.bytes, &out, D3DLOCK_NOOVERWRITE)) || out == nullptr) return false;
  std::memcpy(out, data, bytes);
  vb->Unlock();
  gfx_bind_dynamic_vb(range.offset, stride);
  g_gfx_vertex_count_word = bytes / stride;
  return true;
}

void draw_paths_callback(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* p = static_cast<const PathCommand*>(user);
  const RenderCamera* camera = gfx_camera_current();
  if (p == nullptr || camera == nullptr) return;
  chmap_shade_view(camera->view_projection);
  if (gfx_dev() == nullptr) return;
  chmap_shade_band_vectors(p->vectors);
  // The band's look is its vertices and vectors: the colour map is white.
  gfx_bind_texture_stage(&g_builtin_white_entry, 0);
  // A triangle strip of n vertices holds n - 2 triangles, so a 16-vertex corner gives 14. Fewer
  // than 3 would wrap the unsigned count.
  if (p->count >= 3 && draw_upload(p->vertices, p->count * sizeof(MapPathVertex), sizeof(MapPathVertex))) {
    gfx_draw_primitive(D3DPT_TRIANGLESTRIP, 0, p->count - 2);
    ++g_chmap_counts.strips_drawn;
  }
  for (u32 s = 0; s < p->strip_count; ++s) {
    const MapReportStrip& r = p->strips[s];
    if (r.count < 3) continue;
    // The front is set for each strip before its draw, which is why these strips cannot share one
    // call.
    chmap_shade_reveal(r.front);
    const u32 bytes = static_cast<u32>(r.count) * sizeof(MapPathVertex);
    // A ring that cannot take the strip starts again from its beginning.
    if (g_dynamic_rings.vb_cursor + bytes > kDynamicVertexBytes) g_dynamic_rings.vb_cursor = 0;
    if (draw_upload(r.vertices, bytes, sizeof(MapPathVertex))) {
      gfx_draw_primitive(D3DPT_TRIANGLESTRIP, 0, static_cast<u32>(r.count) - 2);
      ++g_chmap_counts.strips_drawn;
    }
  }
}

void draw_markers_callback(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* m = static_cast<const MarkerCommand*>(user);
  const RenderCamera* camera = gfx_camera_current();
  if (m == nullptr || camera == nullptr || m->count == 0) return;
  chmap_shade_view(camera->view_projection);
  // World size to pixels: the viewport height times the projection's
  // vertical scale (at unit depth).
  const f32 pixels = m->size * camera->projection.r[1].y * static_cast<f32>(g_back_buffer_target.height) * 0.5f;
  IDirect3DDevice9* d = gfx_dev();
  if (d != nullptr) {
    d->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    DWORD size = 0;
    // Render states take a DWORD, so the float's bits are copied unchanged and not converted to an
    // integer.
    std::memcpy(&size, &pixels, sizeof(size));
    d->SetRenderState(D3DRS_POINTSIZE, size);
  }
  if (draw_upload(m->points, m->count * sizeof(MarkerVertex), sizeof(MarkerVertex))) {
    gfx_draw_primitive(D3DPT_POINTLIST, 0, m->count);
    ++g_chmap_counts.marker_lists_drawn;
  }
  // Point sprites are switched off even when the upload failed, so the setting does not leak into
  // later draws.
  if (d != nullptr) d->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
}

void draw_mark_state(u32 state) {
  // Unpacks the fields in the layout the state constants use: family from bit 26, permutation from
  // bit 18, format from bit 11. An unknown family or permutation is ignored.
  ShaderFamily* family = gfx_family((state >> 26) & 31);
  const u32 index = (state >> 18) & 0xFFu;
  if (family == nullptr || index >= family->permutation_count) return;
  gfx_perm_slot_get(&family->permutations[index], (state >> 11) & 0x7Fu);
}

// A sphere about the cylinder's point before the camera.
Vec4 draw_bound() {
  // Converts the camera position to a column, five units to each, so 50 gives column 10. Row 2 is
  // the middle of rows 0 to 4.
  const Vec4 c = chmap_grid_to_world(g_chmap_state.camera_x * 0.2f, 2.0f, 0.0f);
  return Vec4{c.x, c.y, c.z, kDrawBoundRadius};
}

void chmap_draw_paths(Vec4 up) {
  for (u32 side = 0; side < 2; ++side) {
    const bool far = side == 0;
    auto* cmd = static_cast<PathCommand*>(gfx_command_take(sizeof(PathCommand), 16));
    auto* vertices =
        static_cast<MapPathVertex*>(gfx_command_take(sizeof(MapPathVertex) * kMapPathMaxVertices, 16));
    auto* strips = static_cast<MapReportStrip*>(gfx_command_take(sizeof(MapReportStrip) * kMapReportEntries, 16));
    // If command memory runs out, the function returns at once; a failure on the far side also
    // skips the near side.
    if (cmd == nullptr || vertices == nullptr || strips == nullptr) return;
    MapPathBuild b{vertices, kMapPathMaxVertices, 0, 0, strips, 0};
    chmap_build_paths(far, up, &b);
    chmap_path_vectors(static_cast<f32>(g_chmap_state.clock), cmd->vectors);
    cmd->vertices = vertices;
    cmd->count = b.count;
    cmd->strips = strips;
    cmd->strip_count = b.strip_count;
    // These add up over both sides, so chmap_draw must zero them first.
    g_chmap_counts.path_vertices += b.count;
    g_chmap_counts.report_strips += b.strip_count;
    if (DrawListLayer* layer = rend_layer(kDrawSceneLayer)) {
      rend_push_draw_cmd(layer, draw_bound(), far ? kDrawFarOrder : kDrawNearOrder, kDrawPathKey, kDrawPathState,
                         draw_paths_callback, cmd, kUnboundedBox);
    }
  }
}

// The label letter of a challenge cell (26 or more: none).
u32 draw_letter(const MapCell& c) {
  // The low byte is a challenge number only for cells of the challenge group, which the callers
  // check first. A missing instance gives 0xFF, which fails their test against 26.
  const Challenge* ch = chal_instance(c.id & 0xFFu);
  return ch != nullptr ? ch->map_column : 0xFFu;
}

void chmap_draw_markers() {
  const ChallengeMap& m = g_chmap;
  // The first pass counts the markers to size the buffer and the second fills it. Both must skip
  // the same cells; the n < total tests keep the writes inside the buffer in any case.
  u32 total = 0;
  for (u32 i = 0; i < m.cell_count; ++i) {
    const MapCell& c = m.cells[i];
    if (c.id >> 8 != kMapGroupChallenge) continue;
    const u32 letter = draw_letter(c);
    if (letter < 26) total += m.letter_markers[letter];
  }
  if (total == 0) return;
  auto* cmd = static_cast<MarkerCommand*>(gfx_command_take(sizeof(MarkerCommand), 16));
  auto* points = static_cast<MarkerVertex*>(gfx_command_take(sizeof(MarkerVertex) * total, 16));
  if (cmd == nullptr || points == nullptr) return;
  u32 n = 0;
  for (u32 i = 0; i < m.cell_count && n < total; ++i) {
    const MapCell& c = m.cells[i];
    if (c.id >> 8 != kMapGroupChallenge) continue;
    const u32 letter = draw_letter(c);
    if (letter >= 26) continue;
    const Vec4 centre = draw_point(c);
    for (u32 k = 0; k < m.letter_markers[letter] && n < total; ++k) {
      // The marker is seeded by the cell's array index, not its id.
      const Vec4 p = chmap_marker_position(i, k, g_chmap_state.clock, centre);
      points[n++] = MarkerVertex{p.x, p.y, p.z, m.letter_colours[letter]};
    }
  }
  *cmd = MarkerCommand{points, n, kDrawMarkerSize};
  g_chmap_counts.markers = n;
  if (DrawListLayer* layer = rend_layer(kDrawSceneLayer)) {
    rend_push_draw_cmd(layer, draw_bound(), kDrawMarkerOrder, kDrawMarkerKey, kDrawMarkerState, draw_markers_callback,
                       cmd, kUnboundedBox);
  }
}

}  // namespace

void chmap_draw() {
  plat::calllog_record("chmap_draw");
  const MapState& s = g_chmap_state;
  // With the map off or not built, the function leaves before any counter is reset, so the last
  // drawn frame's counts remain.
  if (s.state == kMapOff || g_chmap.cells == nullptr) return;
  ++g_chmap_counts.draws;
  g_chmap_counts.path_vertices = 0;
  g_chmap_counts.report_strips = 0;
  draw_mark_state(kDrawPathState);
  draw_mark_state(kDrawMarkerState);
  // The frame's list of effect packets starts empty (song play, which
  // empties it in its own draw, is not running); the packets already
  // submitted this frame are in their draw lists.
  emit_packets_clear();
  // The element first: the labels draw into it; then the warp ring.
  const UiDrawState* ds = chmap_element_begin();
  const MapWarpRing* ring = chmap_ring_transforms();
  if (ring != nullptr) ++g_chmap_scene_counts.rings;
  chmap_draw_models(ds);
  chmap_draw_warps(ring);
  chmap_draw_challenges();
  chmap_draw_labels(ds);
  const CameraRecord* cam = scene_host_scene_camera();
  // Column 1 of the camera's world matrix is its up direction, which sets the width direction of
  // bands along a row. Without a camera, world Y is used.
  const Vec4 up = cam != nullptr ? math_mat34_column(cam->world, 1) : Vec4{0.0f, 1.0f, 0.0f, 0.0f};
  chmap_draw_paths(up);
  chmap_draw_markers();
  chmap_draw_ship();
}
