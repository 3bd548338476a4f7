// Strip pieces, box items, particle trails and the small shared routines of
// the chart objects' draws.
#include "game/play/chart_shared.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "engine/render/render.h"
#include "game/common/game_math.h"

// Turns seeded particle data into triangles, and finished vertices into render items. A trail draw
// marks the upward arena, reserves room, fills vertices while growing a box, then hands both to
// the staging routine, which copies them to the dynamic buffer and pushes one item; the mark is
// restored last. The item's callback uploads the camera constants when it is drawn, so the camera
// is chosen then and not at queue time. Trails keep no state between frames: seed and time decide
// every particle. Refusals are tallied in the shared counters, and callers see only false, null or
// 0.
ChartRenderCounts g_chart_render_counts;

namespace {

constexpr f32 kChartWordScale = 2.3283064e-10f;  // 2^-32
constexpr f32 kChartTwoPi = 6.2831853f;
// Squared lengths below this cannot give a direction.
constexpr f32 kStripMinSquared = 1.0f / 262144.0f;  // 2^-18

Vec4 chart_cross(Vec4 a, Vec4 b) {
  return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

void chart_upload_camera(const Mat44& m) {
  IDirect3DDevice9* d = g_gfx.device;
  if (d == nullptr) return;
  d->SetVertexShaderConstantF(0, &m.r[0].x, 4);
}

}  // namespace

// ---- Boxes and strip pieces ----------------------------------------------------------------------

DrawBox game_draw_box_empty() {
  return DrawBox{math_vec4_splat(1.0e30f), math_vec4_splat(-1.0e30f)};
}

// Testing x alone is enough because growing sets all three axes together. A box grown by one point
// has min equal to max and counts as filled.
bool game_draw_box_is_empty(const DrawBox& box) { return box.min.x > box.max.x; }

bool stdmode_strip_add_segment(Vec4* box_max, u32 value, Vec4* box_min, f32 width, Vec4 axis, Vec4 centre,
                               Vec4 view, StripVertex** cursor, f32 v) {
  const Vec4 side = chart_cross(axis, view);
  const f32 length2 = side.x * side.x + side.y * side.y + side.z * side.z;
  // The limit is the constant squared, 2^-36, so the cross product itself must be at least 2^-18
  // long. The negated comparison also refuses a NaN length, which a plain less-than would let
  // through.
  if (!(length2 >= kStripMinSquared * kStripMinSquared)) {
    ++g_chart_render_counts.pieces_refused;
    return false;
  }
  // width is measured from the centre to one edge, so the piece is twice as wide. With width 0.5
  // and a cross product 2 long, s is 0.25, d is 0.5 long and the two vertices stand 1.0 apart.
  const f32 s = width / std::sqrt(length2);
  const Vec4 d{side.x * s, side.y * s, side.z * s, 0.0f};
  StripVertex* out = *cursor;
  out[0] = StripVertex{centre.x - d.x, centre.y - d.y, centre.z - d.z, v, 0.0f, value};
  out[1] = StripVertex{centre.x + d.x, centre.y + d.y, centre.z + d.z, v, 1.0f, value};
  // The corners arrive through separate pointers, max before min in the parameter list, so they
  // are joined here for the grow and written back below.
  DrawBox box{*box_min, *box_max};
  game_draw_box_grow(&box, Vec4{out[0].x, out[0].y, out[0].z, 0.0f});
  game_draw_box_grow(&box, Vec4{out[1].x, out[1].y, out[1].z, 0.0f});
  *box_min = box.min;
  *box_max = box.max;
  *cursor = out + 2;
  return true;
}

// ---- Box items ----------------------------------------------------------------------------------------

const RenderCamera* game_field_camera() {
  const RenderCamera* current = gfx_camera_current();
  if (current == nullptr) return &g_view_camera.camera;
  // The near camera is recognised by its address in the draw lists, not by its contents, so a copy
  // of it would be taken for a field camera.
  if (current != &gfx_get_draw_lists()->cameras[1]) return current;
  const RenderCamera* frame = gfx_camera_frame();
  return frame != nullptr ? frame : current;
}

void game_box_draw_callback(const ShaderPermutation*, const Mat34* transform, u32, u32, void*) {
  const Mat34 item = transform != nullptr ? *transform : math_mat34_identity();
  // With column vectors the item's matrix applies first and the camera second; swapping the
  // factors would misplace every item.
  chart_upload_camera(math_mat44_mul_mat34(game_field_camera()->view_projection, item));
}

void game_camera_consts_callback(const ShaderPermutation*, const Mat34*, u32, u32, void*) {
  IDirect3DDevice9* d = g_gfx.device;
  if (d == nullptr) return;
  d->SetVertexShaderConstantF(0, &game_field_camera()->view_projection.r[0].x, 4);
}

RenderItem* stdmode_box_item(DrawListLayer* layer, Vec4 a, Vec4 b, u32 key, u32 state, ItemFn draw,
                             u32 vertex_offset, u32 vertex_bytes, u16 vertex_count) {
  // The radius is half the box's diagonal, so the sphere encloses all eight corners. For a =
  // (0,0,0) and b = (2,4,4) half is (1,2,2), which gives centre (1,2,2) and radius 3.
  const Vec4 half{(b.x - a.x) * 0.5f, (b.y - a.y) * 0.5f, (b.z - a.z) * 0.5f, 0.0f};
  const f32 radius = std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z);
  const Vec4 sphere{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f, radius};
  Mat34 box;
  game_mat34_box_between(&box, a, b);
  RenderItem* r = rend_push_item_record(ItemCallbacks{nullptr, draw, nullptr}, sphere, layer, kOrderCommon, box,
                                        kUnboundedBox, key, state, vertex_count, GroupCallbacks{}, vertex_offset,
                                        vertex_bytes);
  if (r == nullptr) {
    ++g_chart_render_counts.items_refused;
    return nullptr;
  }
  ++g_chart_render_counts.items_queued;
  return r;
}

RenderItem* game_box_item_queue(Vec4 a, Vec4 b, DrawListLayer* layer, u32 key, u32 state, u32 vertex_offset,
                                u32 vertex_bytes, u16 vertex_count) {
  return stdmode_box_item(layer, a, b, key, state, game_box_draw_callback, vertex_offset, vertex_bytes,
                          vertex_count);
}

// Takes over the staged block on every path, so the caller must not read it afterwards. Empty
// input is tested before the ring is asked, so it costs no buffer space.
RenderItem* game_staged_box_item(u8* staged, u32 count, const DrawBox& box, DrawListLayer* layer, u32 key,
                                 u32 state) {
  const u32 bytes = count * static_cast<u32>(sizeof(StripVertex));
  if (count == 0 || game_draw_box_is_empty(box)) {
    mem_up_restore(&g_arena, staged);
    ++g_chart_render_counts.empty_draws;
    return nullptr;
  }
  // One item's vertex count is 16 bits wide.
  const RingRange range = count <= 0xFFFFu ? gfx_dynvb_reserve(bytes) : RingRange{kRingRefused, 0};
  // A count above 65535 was turned into a refusal without asking the ring, so it ends here too and
  // is counted as a ring refusal.
  if (range.offset == kRingRefused) {
    mem_up_restore(&g_arena, staged);
    ++g_chart_render_counts.ring_refused;
    return nullptr;
  }
  // The upload comes before the queueing because the item carries only an offset and a size. If
  // the item is then refused, the ring space is already spent and null goes back.
  gfx_dynvb_upload_arena(StagedRange{staged, staged + bytes, range.offset});
  // The strip pieces stand where they are seen: the box bounds them, the
  // draw takes the camera alone.
  return stdmode_box_item(layer, box.min, box.max, key, state, game_camera_consts_callback, range.offset, bytes,
                          static_cast<u16>(count));
}

// ---- Particle trails ----------------------------------------------------------------------------------

void game_colour_range_init(ColourRange* out, const TrailDesc* desc) {
  const Vec4 a = desc->colour_start;
  const Vec4 b = desc->colour_end;
  // Folding 2^-32 into the step lets a raw 32-bit word select a point between the ends with one
  // multiply. A channel from 0.2 to 0.6 has start 51 and step 102 x 2^-32, so the word 2^31 gives
  // 51 + 51 = 102.
  const f32 k = 255.0f * kChartWordScale;
  out->start = Vec4{a.x * 255.0f, a.y * 255.0f, a.z * 255.0f, a.w * 255.0f};
  out->step = Vec4{(b.x - a.x) * k, (b.y - a.y) * k, (b.z - a.z) * k, (b.w - a.w) * k};
  out->size_start = desc->size[0];
  out->size_step = (desc->size[1] - desc->size[0]) * kChartWordScale;
  out->life_start = desc->life[0];
  out->life_step = (desc->life[1] - desc->life[0]) * kChartWordScale;
  out->speed_start = desc->speed[0];
  out->speed_step = (desc->speed[1] - desc->speed[0]) * kChartWordScale;
  out->falloff = desc->falloff;
  // Zero particles give 0 here instead of a division by zero.
  out->inverse_count = desc->particles != 0 ? 1.0f / static_cast<f32>(desc->particles) : 0.0f;
}

namespace {

// A particle's age at t: its lifetime from word 0, its birth spread over
// one lifetime by word 1, so the trail keeps a steady count.
f32 trail_age(const ColourRange* range, const u32* words, f32 t) {
  // The floor of 1/64 second keeps the divisor of the fmod below above zero, even for a descriptor
  // with zero lifetimes.
  const f32 life = std::fmax(range->life_start + static_cast<f32>(words[0]) * range->life_step, 1.0f / 64.0f);
  const f32 birth = static_cast<f32>(words[1]) * kChartWordScale * life;
  // Times before zero are clamped, and the result stays below life. With life 2 and word 1 at
  // 2^30, birth is 0.5, so t = 3.8 gives 4.3 mod 2 = 0.3. A word that rounds up to 2^32 makes
  // birth equal to life, which wraps to age 0 at t = 0.
  const f32 age = std::fmod(std::fmax(t + birth, 0.0f), life);
  return age;
}

}  // namespace

// Returns an offset with w 0, so the caller must set w to 1 before placing it by a matrix. When
// the age wraps, reach falls to 0 and the particle starts again from the frame's origin.
Vec4 game_particle_trail_position(const ColourRange* range, const u32* words, f32 t) {
  const f32 age = trail_age(range, words, t);
  const f32 speed = range->speed_start + static_cast<f32>(words[2]) * range->speed_step;
  const f32 angle = static_cast<f32>(words[3]) * kChartWordScale * kChartTwoPi;
  const f32 reach = speed * age;
  return Vec4{std::cos(angle) * reach, std::sin(angle) * reach, 0.0f, 0.0f};
}

void game_particle_trail_vertex(const ColourRange* range, const u32* words, f32 t, Vec4 colour_factor, u32* colour,
                                f32* size) {
  const f32 age = trail_age(range, words, t);
  // One factor dims all four channels and shrinks the size. With falloff 2 and age 0.5 it is about
  // 0.368, so a channel at 200 drops to 73 after truncation.
  const f32 fade = std::exp(-range->falloff * age);
  // The colour's mix between its ends comes from the particle's own words.
  const f32 w = static_cast<f32>(words[2] ^ words[3]);
  // All channels share one w, so the colour lies on the straight line between the two ends before
  // the factor and fade apply.
  const f32 c[4] = {(range->start.x + w * range->step.x) * colour_factor.x * fade,
                    (range->start.y + w * range->step.y) * colour_factor.y * fade,
                    (range->start.z + w * range->step.z) * colour_factor.z * fade,
                    (range->start.w + w * range->step.w) * colour_factor.w * fade};
  u32 bytes[4];
  // Clamping must precede the cast, since converting a negative or too large float to an unsigned
  // integer is undefined. The inner fmax also turns NaN into 0.
  for (u32 k = 0; k < 4; ++k) bytes[k] = static_cast<u32>(std::fmin(std::fmax(c[k], 0.0f), 255.0f));
  *colour = bytes[3] << 24 | bytes[0] << 16 | bytes[1] << 8 | bytes[2];
  *size = (range->size_start + static_cast<f32>(words[0] ^ words[1]) * range->size_step) * fade;
}

// out must hold three vertices per particle, and box must already be initialised, as it is only
// grown here.
u32 game_particle_trail_fill(StripVertex* out, Vec4 time, Vec4 colour_factor, const TrailDesc* desc,
                             const ColourRange* range, const Mat34& frame, u32 seed, DrawBox* box) {
  RandState generator;
  rand_state_from_seed(&generator, seed);
  u32 written = 0;
  for (u32 i = 0; i < desc->particles; ++i) {
    u32 words[4];
    // Each particle takes exactly four words, in order. Drawing more or fewer would shift the
    // words of all later particles and change the look of existing seeds.
    rand_fill_u32(words, &generator, 4);
    const Vec4 local = game_particle_trail_position(range, words, time.x);
    u32 colour = 0;
    f32 size = 0.0f;
    game_particle_trail_vertex(range, words, time.x, colour_factor, &colour, &size);
    // A triangle around the particle in the frame's plane.
    const f32 corner[3][2] = {{0.0f, size}, {-0.8660254f * size, -0.5f * size}, {0.8660254f * size, -0.5f * size}};
    // Pairs are u then v, while the vertex stores v first, hence the swapped indices below. The
    // size is the distance from the centre to each corner: size 2 puts them at (0,2), (-1.732,-1)
    // and (1.732,-1).
    const f32 uv[3][2] = {{0.5f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}};
    for (u32 k = 0; k < 3; ++k) {
      // The corners are added before the transform, so the triangle turns and scales with the
      // frame; w = 1 applies its translation.
      const Vec4 p = math_mat34_transform_point(
          frame, Vec4{local.x + corner[k][0], local.y + corner[k][1], local.z, 1.0f});
      out[written * 3 + k] = StripVertex{p.x, p.y, p.z, uv[k][1], uv[k][0], colour};
      game_draw_box_grow(box, p);
    }
    ++written;
  }
  return written;
}

u32 game_particle_trail_draw(Vec4 time, Vec4 colour_factor, const TrailDrawRecord* record, const TrailDesc* desc,
                             const ColourRange* range, const Mat34& frame, u32 seed) {
  // The particle count is widened first; its 16-bit maximum needs 4,718,520 bytes, well inside 32
  // bits. Above 21,845 particles the vertices pass 65535 and the staging refuses the whole trail.
  const u32 bytes = u32{desc->particles} * 3 * static_cast<u32>(sizeof(StripVertex));
  // Marked before the reservation, because aligning the block may move the cursor past this point.
  u8* mark = mem_up_mark(&g_arena);
  auto* out = static_cast<StripVertex*>(mem_up_try(&g_arena, bytes + 4, 4));
  if (out == nullptr) {
    ++g_chart_render_counts.arena_refused;
    return 0;
  }
  DrawBox box = game_draw_box_empty();
  const u32 triangles = game_particle_trail_fill(out, time, colour_factor, desc, range, frame, seed, &box);
  RenderItem* item = game_staged_box_item(reinterpret_cast<u8*>(out), triangles * 3, box, rend_layer(record->slot),
                                          record->key, record->state);
  // The staging gave back from its block; the alignment below it goes too.
  mem_up_restore(&g_arena, mark);
  // The item was pushed on the common order; the record's order byte replaces it here.
  if (item != nullptr) item->node.head.order = record->parameter;
  return item != nullptr ? triangles : 0;
}

// ---- Small routines -------------------------------------------------------------------------------------

Vec4 game_project_point(const Mat44& view_projection, Vec4 point) {
  const Vec4 p = math_mat44_transform_vec4(view_projection, Vec4{point.x, point.y, point.z, 1.0f});
  // A w of zero yields the point (0,0,0,1) instead of infinities. The original w is not returned,
  // so a caller cannot tell from the result which side of the camera the point was on.
  const f32 inv = p.w != 0.0f ? 1.0f / p.w : 0.0f;
  return Vec4{p.x * inv, p.y * inv, p.z * inv, 1.0f};
}

Vec4 game_jitter_panel(u32 frame_counter, const Mat34& camera, Vec4 point, f32 backbuffer_height) {
  // The camera matrix holds its position in the fourth column, so each row's w is one coordinate
  // of it.
  const f32 dx = point.x - camera.r[0].w;
  const f32 dy = point.y - camera.r[1].w;
  const f32 dz = point.z - camera.r[2].w;
  const f32 height = backbuffer_height > 0.0f ? backbuffer_height : 1.0f;
  // Scaling by distance keeps the shift about equal on screen at any depth. A point 10 away at
  // height 1000 moves 0.1 x 10 / 1000 = 0.001, and a height of zero or less is taken as 1 above.
  f32 step = 0.1f * std::sqrt(dx * dx + dy * dy + dz * dz) / height;
  if ((frame_counter & 1u) != 0) step = -step;
  return Vec4{point.x + camera.r[0].y * step, point.y + camera.r[1].y * step, point.z + camera.r[2].y * step,
              point.w};
}
