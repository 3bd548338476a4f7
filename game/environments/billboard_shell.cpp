/*
 * Scatters upright textured cards over a shell of cells and draws them far first. Init lays out
 * the cells and reserves arena arrays; generate fills them sorted by cell, at once for a nonzero
 * seed and otherwise at the first draw. Queue appends an item that points at the shell, and the
 * registered hook later culls cells, sorts the surviving cards by depth and writes them as quads
 * into the dynamic vertex ring. Registration must come before queueing, and the shell must live
 * until its draw has run.
 */
#include "game/environments/billboard_shell.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/bounds.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/core/sort.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/family.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/item_types.h"
#include "engine/render/items.h"
#include "game/environments/dyngeo.h"
#include "game/environments/env_frustum.h"

BillboardCounts g_billboard_counts{};
u32 g_billboard_vertex_limit = kBillboardFrameLimit;

namespace {

constexpr f32 kBbPi = 3.14159265f;
constexpr f32 kBbTwoPi = 6.28318531f;
// Turns a 32-bit random word into a fraction, 0x80000000 into 0.5. The largest words round up to
// 2^32 as floats, so a range's upper end can be reached.
constexpr f32 kBbWordScale = 2.3283064e-10f;  // 2^-32

constexpr BillboardDef billboard_builtin_def() {
  BillboardDef d{};
  d.radius[0] = 360.0f;
  d.radius[1] = 400.0f;
  d.latitude[0] = -1.0f;
  d.latitude[1] = 1.0f;
  d.axis[0] = 0.0f;
  d.axis[1] = 1.0f;
  d.axis[2] = 0.0f;
  d.axis[3] = 0.0f;
  d.translate_y = 18.0f;
  d.translate_z = 0.0f;
  d.scale_x = 1.0f;
  // Flattens the shell: a point 400 up lands at 400 × 0.15 + 18 = 78. The cards are not flattened,
  // because the draw applies their width and height after the world transform.
  d.scale_y = 0.15f;
  d.scale_z = 1.0f;
  d.height[0] = 6.0f;
  d.height[1] = 10.0f;
  d.width_factor[0] = 0.8f;
  d.width_factor[1] = 1.2f;
  d.grey[0] = 200;
  d.grey[1] = 255;
  d.alpha[0] = 100;
  d.alpha[1] = 255;
  d.density = 50.0f;
  d.facing_ramp[0] = 50.0f;
  d.facing_ramp[1] = 120.0f;
  d.alpha_ramp[0] = 80.0f;
  d.alpha_ramp[1] = 120.0f;
  d.unused_5c = 34.0f;
  d.per_cell = 100;
  d.clusters = 12;
  d.falloff = 5.0f;
  d.attraction[0] = 0.5f;
  d.attraction[1] = 1.0f;
  return d;
}

f32 bb_clamp01(f32 x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

// first value and count of a byte range given in either order
void bb_byte_range(const u8 r[2], u16* first, u16* count) {
  // Both ends are included: 200 and 255 give first 200 and count 56. Equal ends give count 1, so
  // the modulo by the count in generate never divides by 0.
  const u32 a = r[0], b = r[1];
  *first = static_cast<u16>(a < b ? a : b);
  *count = static_cast<u16>((a > b ? a - b : b - a) + 1);
}

// A ramp 0 at a and 1 at b: scale 1 / max(b - a, 1), offset -a x scale.
void bb_ramp(const f32 r[2], f32* scale, f32* offset) {
  // Ends that are equal or reversed give a ramp one unit wide from r[0] instead of a division by
  // 0. For 50 and 120, a distance of 85 gives 85/70 - 50/70 = 0.5.
  const f32 width = r[1] - r[0];
  *scale = 1.0f / (width > 1.0f ? width : 1.0f);
  *offset = -r[0] * *scale;
}

}  // namespace

const BillboardDef kBillboardDefCity = billboard_builtin_def();

// Returns false and raises a counter when no shell can be made. The definition and the atlas are
// kept by pointer, so both must outlive the shell.
bool env_billboard_init(BillboardShell* s, u32 seed, const BillboardAtlas* atlas, const BillboardDef* def) {
  *s = BillboardShell{};
  // Without words, columns or rows the steps and the tile modulo would
  // divide by 0, and a texture of height 0 the aspect: no shell.
  if (atlas == nullptr || def == nullptr || (atlas->a == 0 && atlas->b == 0) || atlas->nx == 0 || atlas->ny == 0) {
    ++g_billboard_counts.no_atlas;
    return false;
  }
  // The low 11 bits of word B are the texture slot. A slot without an entry leaves both sizes 0,
  // so the height test below catches that case too.
  u32 tw = 0, th = 0;
  if (const TextureEntry* e = tex_slot_entry(atlas->b & 0x7FF)) tex_slot_size(&tw, &th, e);
  if (th == 0) {
    ++g_billboard_counts.no_atlas;
    return false;
  }
  const BillboardDef& d = *def;
  s->def = def;
  s->atlas = atlas;
  s->seed = seed;
  // 1.
  s->tiles = static_cast<u16>(u32{atlas->nx} * atlas->ny);
  // Texture coordinates count in parts of kBillboardUnit, and the division drops the remainder:
  // for 0x7FFF and 4 columns a step is 8191, which puts the last edge at 32764.
  s->tile_width_step = static_cast<u16>(kBillboardUnit / atlas->nx);
  s->tile_height_step = static_cast<u16>(kBillboardUnit / atlas->ny);
  // 2.
  const f32 aspect = (static_cast<f32>(tw) / static_cast<f32>(atlas->nx)) /
                     (static_cast<f32>(th) / static_cast<f32>(atlas->ny)) * atlas->aspect;
  // 3. The point shell's layout.
  BillboardBand& b = s->band;
  const u32 cells = env_shell_layout(d.radius, d.latitude, d.axis, d.density, d.per_cell, &b.shell);
  if (cells > kShellMaxCells) {
    *s = BillboardShell{};
    ++g_billboard_counts.refused;
    return false;
  }
  const f32 widest = std::fmax(1.0f, std::fmax(d.width_factor[0], d.width_factor[1]));
  b.shell.bound_radius = widest * std::fmax(d.height[0], d.height[1]) + b.shell.max_radius;
  b.shell.attraction_base = d.attraction[0];
  b.shell.attraction_scale = (d.attraction[1] - d.attraction[0]) * kBbWordScale;
  b.height_base = d.height[0];
  // The scales already include 2^-32, so generate multiplies them by raw random words: for heights
  // 6 to 10, the word 0x80000000 gives 6 + 2 = 8.
  b.height_scale = (d.height[1] - d.height[0]) * kBbWordScale;
  // Width is a factor on the card's height with the tile's shape folded in. A 512 × 256 texture of
  // 4 columns and 2 rows has square tiles, which leaves only the atlas's own aspect factor.
  b.width_base = d.width_factor[0] * aspect;
  b.width_scale = (d.width_factor[1] - d.width_factor[0]) * aspect * kBbWordScale;
  bb_byte_range(d.grey, &b.grey_first, &b.grey_count);
  bb_byte_range(d.alpha, &b.alpha_first, &b.alpha_count);
  bb_ramp(d.facing_ramp, &b.facing_scale, &b.facing_offset);
  bb_ramp(d.alpha_ramp, &b.alpha_scale, &b.alpha_offset);
  // 4.
  const Mat34 placement{{Vec4{d.scale_x, 0.0f, 0.0f, 0.0f}, Vec4{0.0f, d.scale_y, 0.0f, d.translate_y},
                         Vec4{0.0f, 0.0f, d.scale_z, d.translate_z}}};
  // The orientation is applied first and the placement second, so the flattening acts along the
  // placed axes and not along the band's own.
  b.local = math_mat34_mul(placement, b.shell.orientation);
  s->cell_count = b.shell.cell_count;
  // 5.
  const u32 count = b.shell.point_count;
  u8* mark = mem_up_mark(&g_arena);
  // The extra entry holds the end of the last cell, so that a cell c always spans cells[c] up to
  // cells[c + 1].
  s->cells = static_cast<u16*>(mem_up_try(&g_arena, sizeof(u16) * (s->cell_count + 1u), 2));
  s->billboards =
      s->cells != nullptr ? static_cast<Billboard*>(mem_up_try(&g_arena, sizeof(Billboard) * count, 4)) : nullptr;
  // Going back to the mark also frees the cell table when only the second allocation failed.
  if (s->billboards == nullptr) {
    mem_up_restore(&g_arena, mark);
    *s = BillboardShell{};
    ++g_billboard_counts.refused;
    return false;
  }
  std::memset(s->cells, 0, sizeof(u16) * (s->cell_count + 1u));
  s->capacity = static_cast<u16>(count);
  ++g_billboard_counts.shells;
  // With a seed the cards are made now and the arena is cut back to just behind the last one; this
  // works because generate has already released its scratch, which lay above the array. With seed
  // 0 the full array stays reserved for generation at the first draw.
  if (seed != 0) {
    env_billboard_generate(s);
    mem_up_restore(&g_arena, reinterpret_cast<u8*>(s->billboards + s->generated));
    s->capacity = s->generated;
  }
  return true;
}

// Places the points in scratch memory, sorts their keys by cell and copies the cards in that order
// into the reserved array. One local random state drives it all, so the same seed, definition and
// atlas give the same cards. When scratch does not fit it returns 0 and leaves generated as it
// was, so a later draw can try again.
u32 env_billboard_generate(BillboardShell* s) {
  if (s->def == nullptr || s->billboards == nullptr) return 0;
  const BillboardDef& d = *s->def;
  const BillboardBand& b = s->band;
  const ShellBand& sb = b.shell;
  const u32 nx = s->atlas->nx;
  u8* mark = mem_up_mark(&g_arena);
  RandState rs{};
  rand_state_from_seed(&rs, s->seed);
  const u32 n = sb.point_count;
  auto* clusters = static_cast<ShellCluster*>(mem_up_try(&g_arena, sizeof(ShellCluster) * (d.clusters + 1u), 16));
  auto* scratch = static_cast<Billboard*>(mem_up_try(&g_arena, sizeof(Billboard) * n, 4));
  auto* keys = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * n, 4));
  if (clusters == nullptr || scratch == nullptr || keys == nullptr) {
    mem_up_restore(&g_arena, mark);
    ++g_billboard_counts.refused;
    return 0;
  }
  // The clusters use the same random state as the points, so moving this call behind the loop
  // would change the layout a seed gives.
  const u32 kept = env_shell_clusters(&rs, d.clusters, 0, clusters);
  u32 starts[kShellRingsMax + 1];
  env_shell_ring_starts(sb, starts);
  u32 count = 0;
  for (u32 i = 0; i < n; ++i) {
    u32 w[9];
    // All nine words are drawn before any test, so a point that is skipped or not attracted does
    // not shift the words of the points after it.
    rand_fill_u32(w, &rs, 9);
    const f32 radius = sb.radius_base + static_cast<f32>(w[0]) * sb.radius_scale;
    const f32 z = sb.latitude_base + static_cast<f32>(w[1]) * sb.latitude_scale;
    const f32 az = -kBbPi + static_cast<f32>(w[2]) * kBbTwoPi * kBbWordScale;
    Vec4 dir = env_shell_direction(z, az);
    if (d.clusters > 0 && kept > 0) {
      const f32 strength = sb.attraction_base + static_cast<f32>(w[3]) * sb.attraction_scale;
      u32 kind = 0;
      dir = env_shell_attract(dir, clusters, kept, d.falloff, strength, &kind);
    }
    u32 ring = 0, cell = 0;
    // A direction that falls in no cell is dropped. Since count rises only for kept points, the
    // scratch array has no gaps.
    if (!env_shell_cell_of(sb, dir, &ring, &cell)) continue;
    const u32 grey = b.grey_first + w[4] % b.grey_count;
    const u32 alpha = b.alpha_first + w[5] % b.alpha_count;
    const f32 height = b.height_base + static_cast<f32>(w[6]) * b.height_scale;
    const f32 width = (b.width_base + static_cast<f32>(w[7]) * b.width_scale) * height;
    // The low bit decides mirroring and the remaining bits the tile. With 8 tiles in 4 columns,
    // the word 13 gives tile 6, so column 2 and row 1, mirrored by swapping the left and right
    // edges.
    const u32 t = (w[8] >> 1) % s->tiles;
    const u32 column = t % nx, row = t / nx;
    u32 u0 = column * s->tile_width_step, u1 = u0 + s->tile_width_step;
    if ((w[8] & 1u) != 0) {
      const u32 swap = u0;
      u0 = u1;
      u1 = swap;
    }
    Billboard& o = scratch[count];
    o.x = dir.x * radius;
    o.y = dir.y * radius;
    o.z = dir.z * radius;
    // The multiplication copies the grey into all three colour bytes: alpha 100 with grey 200
    // gives 0x64C8C8C8.
    o.colour = alpha << 24 | grey * 0x010101u;
    o.width = width;
    o.height = height;
    // Each corner word holds u in the low half and v in the high half.
    o.corner0 = u0 | (row * s->tile_height_step) << 16;
    o.corner1 = u1 | ((row + 1) * s->tile_height_step) << 16;
    // Ring in the top byte, cell in the next, scratch index in the low half: ring 2, cell 5, index
    // 7 gives 0x02050007. Sorting these numbers groups the cards by cell and keeps creation order
    // within one.
    keys[count] = ((ring << 8) | cell) << 16 | count;
    ++count;
  }
  // One bucket, sorted by cell key into the array, and the cell table.
  sort_u32_keys(keys + count, keys, sizeof(u32), 0);
  const u32 take = count < s->capacity ? count : s->capacity;
  // Each cell up to the current card's gets j as its start, so skipped cells come out empty. Cards
  // in cells 0, 0 and 2 give starts 0, 2, 2, and cell 1 spans 2 to 2.
  u32 cell_row = 0;
  for (u32 j = 0; j < take; ++j) {
    const u32 global = starts[keys[j] >> 24] + ((keys[j] >> 16) & 0xFFu);
    while (cell_row <= global && cell_row < s->cell_count) s->cells[cell_row++] = static_cast<u16>(j);
    s->billboards[j] = scratch[keys[j] & 0xFFFFu];
  }
  // Cells behind the last card, and the closing entry, point at the end of the array.
  for (; cell_row <= s->cell_count; ++cell_row) s->cells[cell_row] = static_cast<u16>(take);
  mem_up_restore(&g_arena, mark);
  s->generated = static_cast<u16>(take);
  g_billboard_counts.generated += take;
  return take;
}

// ---- The render hook ----------------------------------------------------------------------------

namespace {

const ItemDrawFn kBillboardDraws[1] = {scene96_billboard_draw};
RenderItemType g_billboard_type{rend_prepare_keep_order, 0, 1, kBillboardDraws};
bool g_billboard_hook_done = false;
bool g_billboard_hook_ok = false;

// Looked up anew on each call; null while the family is absent or has too few permutations, which
// the draw counts as no_shaders.
const ShaderPermutation* bb_permutation() {
  const ShaderFamily* family = gfx_family(kDynGeoFamilySlot);
  if (family == nullptr || family->permutations == nullptr || kBillboardPermutation >= family->permutation_count) {
    return nullptr;
  }
  return &family->permutations[kBillboardPermutation];
}

// What the hook keeps over a run: the state word last applied, the
// declaration and the shader pair bound.
struct BillboardHookState {
  u32 a;
  const ShaderPermutation* permutation;
  IDirect3DVertexDeclaration9* declaration;
};

// The six vertices of one billboard at world position q.
void bb_write_quad(const Billboard& bb, Vec4 q, Vec4 half_x, Vec4 half_y, u32 colour, BillboardVertex* out) {
  // Top left carries the first corner's word, bottom right the opposite's;
  // the other two mix their halves.
  const u32 tl = bb.corner0, br = bb.corner1;
  // Top right takes u from the bottom right corner and v from the top left; bottom left takes the
  // opposite halves.
  const u32 tr = (br & 0xFFFFu) | (tl & 0xFFFF0000u);
  const u32 bl = (tl & 0xFFFFu) | (br & 0xFFFF0000u);
  auto at = [&](f32 sx, f32 sy, u32 tex) {
    return BillboardVertex{q.x + sx * half_x.x + sy * half_y.x, q.y + sx * half_x.y + sy * half_y.y,
                           q.z + sx * half_x.z + sy * half_y.z, tex, colour};
  };
  // Two triangles without an index buffer, so the corners on the shared diagonal are written
  // twice.
  out[0] = at(-1.0f, 1.0f, tl);
  out[1] = at(1.0f, 1.0f, tr);
  out[2] = at(1.0f, -1.0f, br);
  out[3] = out[2];
  out[4] = at(-1.0f, -1.0f, bl);
  out[5] = out[0];
}

}  // namespace

// Writes the visible cells and returns their number. The total counts every card in them before
// any test per card, so it is an upper bound for sizing the vertex grant.
u32 env_billboard_cull(const BillboardShell& s, const Mat34& world, const RenderCamera& camera, u16* cells, u32* total) {
  Vec4 planes[4];
  env_frustum_planes(camera.planes, world, planes);
  const u32 visible = env_shell_visible_cells(s.band.shell, planes, cells);
  u32 sum = 0;
  for (u32 v = 0; v < visible; ++v) sum += static_cast<u32>(s.cells[cells[v] + 1u] - s.cells[cells[v]]);
  *total = sum;
  return visible;
}

u32 env_billboard_keys(const BillboardShell& s, const Mat34& world, const RenderCamera& camera, const u16* cells,
                       u32 visible, u32* keys, u32 max, u32* looked_out) {
  // The depth row along the camera's forward axis through the world
  // matrix, scaled so that the far distance maps to 0x7fff.
  const Vec4 forward = math_mat34_column(camera.camera, 2);
  const Vec4 eye = math_mat34_column(camera.camera, 3);
  const f32 far = camera.params.far_distance;
  // A far distance of 0 makes every depth 0; the cards then sort by array index alone.
  const f32 k = far > 0.0f ? static_cast<f32>(kBillboardUnit) / far : 0.0f;
  Mat44 depth_of{};
  depth_of.r[0] = Vec4{forward.x * k, forward.y * k, forward.z * k, -math_vec3_dot(forward, eye) * k};
  Vec4 rows[2];
  env_mat_rows_mul(depth_of, env_mat44_of(world), rows);
  const Vec4 depth_row = rows[0];
  u32 n = 0, looked = 0;
  // Stops once max keys are written, before sorting. What gets left out is therefore whatever lies
  // in the later cells, not the farthest cards.
  for (u32 v = 0; v < visible && n < max; ++v) {
    const u32 from = s.cells[cells[v]], to = s.cells[cells[v] + 1u];
    for (u32 i = from; i < to && n < max; ++i, ++looked) {
      const Billboard& bb = s.billboards[i];
      const Vec4 p{bb.x, bb.y, bb.z, 1.0f};
      const f32 d = math_vec3_dot(depth_row, p) + depth_row.w;
      // Drops cards behind the eye; written as a negation, the test also drops a NaN depth.
      if (!(d >= 0.0f)) continue;
      // The second view test: the side planes with the half-size as margin.
      const Vec4 q = math_mat34_transform_point(world, p);
      // Width and height are half extents, so their sum is at least the distance from the centre
      // to a corner.
      const f32 margin = bb.width + bb.height;
      bool in = true;
      for (u32 j = 0; j < 4 && in; ++j) {
        const Vec4& pl = camera.planes.planes[j];
        in = math_vec3_dot(pl, q) + pl.w >= -margin;
      }
      if (!in) continue;
      // Beyond the far distance the scaled depth would overflow its half.
      const u32 di = d >= static_cast<f32>(kBillboardUnit) ? kBillboardUnit : static_cast<u32>(d);
      // The depth is inverted so that an ascending sort puts the farthest card first: depth 32767
      // gives 0 in the high half, depth 1000 gives 31767. The low half keeps the card's index.
      keys[n++] = (kBillboardUnit - di) << 16 | i;
    }
  }
  if (looked_out != nullptr) *looked_out = looked;
  sort_u32_keys(keys + n, keys, sizeof(u32), 0);
  return n;
}

namespace {

// Draws one queued shell. Scratch comes from the arena above a mark that the later exits restore,
// and the hook state spares repeated binds between entries of a run.
void bb_draw_entry(const BillboardItem& item, const RenderCamera& camera, BillboardHookState* hs) {
  BillboardShell* s = item.shell;
  if (s == nullptr || s->def == nullptr) return;
  // A shell set up with seed 0, or one whose scratch did not fit earlier, gets its cards here.
  if (s->generated == 0) env_billboard_generate(s);
  if (s->generated == 0) return;
  ++g_billboard_counts.entries;
  const BillboardBand& b = s->band;
  u8* mark = mem_up_mark(&g_arena);
  auto* cells = static_cast<u16*>(mem_up_try(&g_arena, sizeof(u16) * (s->cell_count + 1u), 2));
  if (cells == nullptr) return;
  // 2. The visible cells and what they hold.
  u32 total = 0;
  const u32 visible = env_billboard_cull(*s, item.world, camera, cells, &total);
  if (total == 0) {
    mem_up_restore(&g_arena, mark);
    return;
  }
  // 3. The ring's grant, in whole quads.
  const u64 asked = u64{total} * kBillboardQuadBytes;
  // The size is compared in 64 bits before narrowing. The ring may grant less than asked or
  // refuse, so the quad count is the smaller of what fits and what is visible.
  const RingRange grant =
      gfx_dynvb_reserve_aligned(4, asked < g_billboard_vertex_limit ? static_cast<u32>(asked) : g_billboard_vertex_limit);
  const u32 quads = grant.offset == kRingRefused ? 0u : grant.bytes / kBillboardQuadBytes < total
                                                            ? grant.bytes / kBillboardQuadBytes
                                                            : total;
  auto* keys = quads > 0 ? static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * quads, 4)) : nullptr;
  if (keys == nullptr) {
    g_billboard_counts.cut += total;
    mem_up_restore(&g_arena, mark);
    return;
  }
  // 4.
  u32 looked = 0;
  const u32 n = env_billboard_keys(*s, item.world, camera, cells, visible, keys, quads, &looked);
  // Only cards never looked at count as cut; those rejected by the view tests do not.
  if (n == quads && looked < total) g_billboard_counts.cut += total - looked;
  const Vec4 forward = math_mat34_column(camera.camera, 2);
  const Vec4 eye = math_mat34_column(camera.camera, 3);
  // 5. The quads, far first.
  auto* staged = n > 0 ? static_cast<BillboardVertex*>(mem_up_try(&g_arena, u64{kBillboardQuadBytes} * n, 16)) : nullptr;
  if (staged == nullptr) {
    mem_up_restore(&g_arena, mark);
    return;
  }
  const Vec4 up = item.up;
  const Vec4 right = math_mat34_column(camera.camera, 0);
  u32 written = 0;
  for (u32 j = 0; j < n; ++j) {
    const Billboard& bb = s->billboards[keys[j] & 0xFFFFu];
    const Vec4 q = math_mat34_transform_point(item.world, Vec4{bb.x, bb.y, bb.z, 1.0f});
    const Vec4 to{q.x - eye.x, q.y - eye.y, q.z - eye.z, 0.0f};
    // Removing the part along up leaves the distance from the vertical axis through the eye. Cards
    // almost straight above or below therefore count as near, however high they are.
    const f32 along = math_vec3_dot(to, up);
    const Vec4 across{to.x - along * up.x, to.y - along * up.y, to.z - along * up.z, 0.0f};
    const f32 dist = math_sqrtf(math_vec3_dot(across, across));
    const f32 f_face = bb_clamp01(dist * b.facing_scale + b.facing_offset);
    // With the ramp 80 to 120, a card at distance 90 has factor 0.25, so alpha 200 becomes 50. At
    // 80 or nearer the card is skipped and takes no room in the staged quads.
    const f32 f_alpha = bb_clamp01(dist * b.alpha_scale + b.alpha_offset);
    const f32 a = std::nearbyint(f_alpha * static_cast<f32>(bb.colour >> 24));
    const u32 alpha = a >= 255.0f ? 255u : static_cast<u32>(a);
    if (alpha == 0) {
      ++g_billboard_counts.faded;
      continue;
    }
    const f32 inv = dist > 0.0f ? 1.0f / dist : 0.0f;
    // Near cards face along the camera's forward axis, far ones along the line from the eye to the
    // card, with the ramp blending between the two.
    const Vec4 facing{forward.x + f_face * (to.x * inv - forward.x), forward.y + f_face * (to.y * inv - forward.y),
                      forward.z + f_face * (to.z * inv - forward.z), 0.0f};
    const Vec4 cross{facing.y * up.z - facing.z * up.y, facing.z * up.x - facing.x * up.z,
                     facing.x * up.y - facing.y * up.x, 0.0f};
    Vec4 side{};
    // A facing direction parallel to up has no usable cross product; the camera's right axis then
    // serves as the side.
    if (!math_vec3_normalize(&side, cross)) side = right;
    const Vec4 half_x{side.x * bb.width, side.y * bb.width, side.z * bb.width, 0.0f};
    const Vec4 half_y{up.x * bb.height, up.y * bb.height, up.z * bb.height, 0.0f};
    bb_write_quad(bb, q, half_x, half_y, (bb.colour & 0x00FFFFFFu) | alpha << 24, staged + 6u * written);
    ++written;
  }
  // 6.
  const u32 bytes = written * kBillboardQuadBytes;
  // The ring advances by the bytes written, not by the grant, so room left by faded cards stays
  // available.
  gfx_dynvb_upload_arena(StagedRange{reinterpret_cast<u8*>(staged), reinterpret_cast<u8*>(staged) + bytes, grant.offset});
  gfx_dynvb_advance(bytes);
  IDirect3DDevice9* device = gfx_dev();
  const ShaderPermutation* perm = bb_permutation();
  IDirect3DVertexDeclaration9** decl = perm != nullptr ? gfx_perm_declaration(perm, kBillboardFormat) : nullptr;
  if (written > 0 && (device == nullptr || decl == nullptr || *decl == nullptr)) {
    ++g_billboard_counts.no_shaders;
  } else if (written > 0) {
    // Declaration and shaders start as null in a run, so the first drawn entry binds them and
    // later ones only on a change.
    if (*decl != hs->declaration) {
      device->SetVertexDeclaration(*decl);
      hs->declaration = *decl;
      ++g_billboard_counts.declarations;
    }
    if (perm != hs->permutation) {
      gfx_bind_shader_pair(perm);
      hs->permutation = perm;
      ++g_billboard_counts.shader_binds;
    }
    const u32 word = s->atlas->a;
    // Only state bits that differ from the last applied word, within the mask, are set again;
    // equal words give 0 and skip the call.
    const u32 changed = (hs->a ^ word) & kDynGeoStateMask;
    if (changed != 0) gfx_apply_state_word_masked(word, changed);
    hs->a = word;
    const TextureEntry* entry = tex_slot_entry(s->atlas->b & 0x7FF);
    // The slot is looked up at each draw, and while it has no texture the built-in white one keeps
    // the cards visible in their vertex colour.
    if (entry == nullptr || gfx_entry_texture(*entry) == nullptr) {
      entry = &g_builtin_white_entry;
      ++g_billboard_counts.white_textures;
    }
    gfx_bind_texture_stage(entry, 0);
    device->SetVertexShaderConstantF(0, &camera.view_projection.r[0].x, 4);
    gfx_bind_dynamic_vb(grant.offset, sizeof(BillboardVertex));
    g_gfx_vertex_count_word = 6u * written;
    gfx_draw_primitive(D3DPT_TRIANGLELIST, 0, 2u * written);
    ++g_billboard_counts.draws;
    g_billboard_counts.drawn += written;
    s->drawn += written;
  }
  // 7.
  mem_up_restore(&g_arena, mark);
}

}  // namespace

// Returns the type's number plus 1, so that number 0 differs from the 0 returned for a refusal or
// a repeated call. The done flag is set before the attempt, so a refused registration is not tried
// again until scene96_hook_forget.
u32 scene96_hook_register() {
  if (g_billboard_hook_done) return 0;
  g_billboard_hook_done = true;
  if (gfx_item_type_register(&g_billboard_type) < 0) {
    ++g_billboard_counts.hook_refused;
    return 0;
  }
  g_billboard_hook_ok = true;
  ++g_billboard_counts.hook_registrations;
  if (const ShaderPermutation* p = bb_permutation()) gfx_perm_slot_get(p, kBillboardFormat);
  return u32{g_billboard_type.number} + 1u;
}

// Checks that the type table still holds this type under its number. Otherwise it returns
// kDrawBins, which scene96_billboard_queue rejects as out of range.
u32 scene96_hook_bin() {
  return g_billboard_hook_ok && gfx_item_type_at(g_billboard_type.number) == &g_billboard_type
             ? g_billboard_type.number
             : kDrawBins;
}

// Clears just the flags, which allows another registration; the type table is not touched.
void scene96_hook_forget() {
  g_billboard_hook_done = false;
  g_billboard_hook_ok = false;
}

// Draws a run of items of this type. The first item's state word is applied in full, the entries
// then change it by differences, and hs.a carries the last word to the restore at the end. Without
// a camera only the state is set and restored.
void scene96_billboard_draw(u32, u32, DrawItem* first, u32 count) {
  if (count == 0) return;
  const auto* head = gfx_item_node<BillboardItem>(first[0]);
  const u32 a = head->shell != nullptr && head->shell->atlas != nullptr ? head->shell->atlas->a : 0u;
  // 1.
  gfx_apply_state_word(a);
  BillboardHookState hs{a, nullptr, nullptr};
  ++g_billboard_counts.runs;
  if (const RenderCamera* camera = gfx_camera_current()) {
    for (u32 i = 0; i < count; ++i) bb_draw_entry(*gfx_item_node<BillboardItem>(first[i]), *camera, &hs);
  }
  gfx_restore_pass_state(hs.a);
}

// Returns null when the hook is not registered, the shell is not set up, or the command memory or
// list refuses. The up vector is used as given, so it must already be in world space.
BillboardItem* scene96_billboard_queue(DrawListLayer* layer, const Mat34& world, Vec4 up, BillboardShell* shell,
                                       u8 order) {
  const u32 bin = scene96_hook_bin();
  if (layer == nullptr || shell == nullptr || shell->def == nullptr || bin >= kDrawBins) return nullptr;
  auto* item = static_cast<BillboardItem*>(gfx_command_take(sizeof(BillboardItem), kCommandAlign));
  if (item == nullptr) return nullptr;
  std::memset(static_cast<void*>(item), 0, sizeof(*item));
  item->world = math_mat34_mul(world, shell->band.local);
  item->up = up;
  item->shell = shell;
  item->node.head.flags = kNodeColour;
  item->node.head.order = order;
  item->node.head.depth = kDepthByteCommon;
  // The world matrix can scale its axes unequally, so the bounding radius grows by the largest
  // scale to enclose the shell along each axis.
  const f32 radius = shell->band.shell.bound_radius * math_mat34_max_scale(item->world);
  item->node.sphere = Vec4{item->world.r[0].w, item->world.r[1].w, item->world.r[2].w, radius};
  item->node.box = kUnboundedBox;
  if (!rend_list_append(bin, &item->node.head, layer)) return nullptr;
  ++g_billboard_counts.queued;
  return item;
}
