// The chart objects' draw routines: lit domes, item flares, pulsing beat
// sprites and strands, and the special event's ring sprite.
#include "game/play/colour_sections.h"
#include "game/play/chart_renders.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/device.h"
#include "engine/render/procedural.h"
#include "engine/render/render.h"
#include "game/common/colours.h"
#include "game/common/game_math.h"
#include "game/common/hue_wheel.h"
#include "game/environments/sky_mesh.h"
#include "game/play/glow.h"
#include "game/play/mesh_packet.h"
#include "game/play/play_machines.h"
#include "game/play/play_view.h"
#include "game/play/play_visuals.h"
#include "game/play/song_play.h"
#include "game/ship/event_targets.h"

// Built by play_chart_renders_reset and released by play_chart_renders_shutdown. Until a build
// succeeds its buffer pointers are null, and play_draw_mesh_on_plane refuses to draw it.
LitDome g_item_dome;
// Segments, rings; a deep blue base under a pale top, shaded along the pole.
const DomeDesc kItemDomeDesc = {8, 3, Vec4{40.0f, 60.0f, 120.0f, 255.0f}, Vec4{200.0f, 230.0f, 255.0f, 255.0f},
                                Vec4{0.0f, 0.0f, 1.0f, 2.0f}};
u8 g_renderer_flag_byte = 0;

namespace {

// Scales a 32-bit random word to a fraction of a range. The word is rounded when it becomes an
// f32, so the largest words give exactly 1 and a drawn value can equal the top of its range.
constexpr f32 kRenderWordScale = 2.3283064e-10f;  // 2^-32
constexpr f32 kRenderPi = 3.1415927f;
constexpr f32 kRenderTwoPi = 6.2831853f;
constexpr f32 kRenderAngleScale = 1.4629181e-9f;  // 2 pi / 2^32
// A strand point nearer its neighbour than this gives no direction.
constexpr f32 kStrandMinSquared = 1.0f / 262144.0f;  // 2^-18
// Strand points nearer the centre than this share of the radius stay flat in the strands' plane;
// from there to the rim they are lifted onto the sphere.
constexpr f32 kStrandSphereFraction = 0.92f;
// Sizes the point array on the stack in game_beat_strip_draw, so the point count there has to be
// clamped to it.
constexpr u32 kStrandMaxPoints = 16;
constexpr u32 kStrandMaxCount = 64;
// The light's point lies this far along its direction, so the glow's
// direction to it is the light's direction at every dome vertex.
constexpr f32 kDomeLightDistance = 4096.0f;

// Brings an angle into -pi to pi by taking off whole turns: 7.0 gives floor(10.14 / 6.28) = 1 turn
// and so 0.717. This keeps the argument of the sine and cosine small however long the song has
// run.
f32 render_wrap_angle(f32 a) { return a - kRenderTwoPi * std::floor((a + kRenderPi) / kRenderTwoPi); }

// Maps a random word linearly into a range prepared by render_step. With base 2 and range 3, the
// word 0x80000000 gives 2 + 1.5 = 3.5.
f32 render_draw(const FlareStep& s, u32 w) { return s.start + static_cast<f32>(w) * s.step; }

FlareStep render_step(const FlareRange& r) { return FlareStep{r.base, r.range * kRenderWordScale}; }

// Turns the dome's fixed-point colours back into floats and takes the light from the descriptor,
// so dome->source must be set first. The light's w is the exponent, not part of the direction.
GlowVertexContext dome_context(const LitDome* dome) {
  const Vec4 l = dome->source->light;
  GlowVertexContext c{};
  c.point = Vec4{l.x * kDomeLightDistance, l.y * kDomeLightDistance, l.z * kDomeLightDistance, 0.0f};
  c.exponent = math_vec4_splat(l.w);
  c.scale = Vec4{dome->delta[0] / 256.0f, dome->delta[1] / 256.0f, dome->delta[2] / 256.0f, dome->delta[3] / 256.0f};
  c.bias = Vec4{dome->base[0] / 256.0f, dome->base[1] / 256.0f, dome->base[2] / 256.0f, dome->base[3] / 256.0f};
  return c;
}

// Runs the cap generator with one half of its output in the locked buffer
// and the other in upward scratch.
void dome_fill(GpuBuffer* buffer, LitDome* dome, bool index) {
  if (buffer == nullptr || buffer->vb == nullptr || dome->source == nullptr) return;
  // Gives the scratch half back on each return path below, including the failed lock.
  UpwardScope scratch;
  // One generator run writes vertices and indices together, so the half that this buffer does not
  // hold still needs room. Its size comes from the dome's counts, which must therefore be set
  // before any fill.
  void* other = index ? mem_up_try(&g_arena, u64{dome->vertex_count} * sizeof(CapVertex), 4)
                      : mem_up_try(&g_arena, u64{dome->index_count} * sizeof(u16), 4);
  if (other == nullptr) {
    ++g_chart_render_counts.arena_refused;
    return;
  }
  void* data = nullptr;
  const HRESULT hr = index ? buffer->ib->Lock(0, 0, &data, 0) : buffer->vb->Lock(0, 0, &data, 0);
  if (!d3d_succeeded(hr) || data == nullptr) return;
  buffer->free_next = data;
  const GlowVertexContext context = dome_context(dome);
  const DomeDesc* d = dome->source;
  u32 nv = 0;
  u32 ni = 0;
  auto* vertices = static_cast<CapVertex*>(index ? other : data);
  auto* indices = static_cast<u16*>(index ? data : other);
  // The rings, start angle, polar range and density must match those given to
  // rend_segment_geometry_size in game_dome_build. Otherwise the generator writes a different
  // amount than the buffers and scratch were sized for.
  rend_gen_segment_geometry(&nv, &ni, vertices, indices, d->rings, &context, 0.0f, kDomePolarRange,
                            static_cast<f32>(d->segments));
  buffer->free_next = nullptr;
  if (index) {
    buffer->ib->Unlock();
  } else {
    buffer->vb->Unlock();
  }
}

}  // namespace

// ---- Lit domes ---------------------------------------------------------------------------------

void game_dome_colours(LitDome* dome, const DomeDesc* desc) {
  const f32 base[4] = {desc->base_colour.x, desc->base_colour.y, desc->base_colour.z, desc->base_colour.w};
  const f32 top[4] = {desc->top_colour.x, desc->top_colour.y, desc->top_colour.z, desc->top_colour.w};
  for (u32 k = 0; k < 4; ++k) {
    // Colours are kept with 8 fractional bits, as a base and the difference to the top. For
    // kItemDomeDesc red is 40 and 200, so base is 10240 and delta 51200 - 10240 = 40960, which
    // dome_context reads back as 40 and 160.
    dome->base[k] = static_cast<i32>(256.0f * base[k]);
    dome->delta[k] = static_cast<i32>(256.0f * top[k]) - dome->base[k];
  }
  // Only the pointer is kept, and later fills read the rings, segments and light through it, so
  // the descriptor must outlive the dome.
  dome->source = desc;
}

// Computes a single vertex from the same context the buffer fill uses, so its result agrees with
// the built mesh for that direction.
void game_dome_vertex(const LitDome* dome, Vec4 direction, LitDomeVertex* out) {
  const GlowVertexContext context = dome_context(dome);
  game_glow_vertex(direction, reinterpret_cast<u8*>(out), &context);
}

// Has the callback form gfx_vb_create takes; the untyped argument must be the LitDome given at
// creation. game_dome_build also calls it directly.
void game_dome_vertex_fill(GpuBuffer* buffer, void* dome) { dome_fill(buffer, static_cast<LitDome*>(dome), false); }

void game_dome_index_fill(GpuBuffer* buffer, void* dome) { dome_fill(buffer, static_cast<LitDome*>(dome), true); }

// Clears the pointers and counts after releasing, so a second call does nothing and a draw sees an
// unbuilt dome. The colours and the source pointer are left as they were.
void game_dome_release(LitDome* dome) {
  if (dome->vertices != nullptr) gfx_vb_release(dome->vertices);
  if (dome->indices != nullptr) gfx_ib_release(dome->indices);
  dome->vertices = nullptr;
  dome->indices = nullptr;
  dome->vertex_count = 0;
  dome->index_count = 0;
}

// Makes the dome from a descriptor, replacing what it held. The dome must be zeroed or built
// before, because the release at the start reads its pointers. On false it holds no buffers and
// its counts are zero.
bool game_dome_build(LitDome* dome, const DomeDesc* desc) {
  game_dome_release(dome);
  game_dome_colours(dome, desc);
  u32 nv = 0;
  u32 ni = 0;
  // The generator's ring sizes follow the density, so the buffers take its
  // counts rather than segments per ring.
  if (!rend_segment_geometry_size(desc->rings, 0.0f, kDomePolarRange, static_cast<f32>(desc->segments), &nv, &ni) ||
      nv > 0xFFFFu || ni > 0xFFFFu || ni == 0 || rend_glow_vertex_writer() == nullptr) {
    return false;
  }
  // The counts are stored in 16 bits and the indices are u16, hence the 0xFFFF limits above. They
  // are set before the buffers are created because dome_fill sizes its scratch from them.
  dome->vertex_count = static_cast<u16>(nv);
  dome->index_count = static_cast<u16>(ni);
  dome->vertices = gfx_vb_create(nv * static_cast<u32>(sizeof(LitDomeVertex)), game_dome_vertex_fill, dome);
  // The index buffer is tried only once the vertex buffer exists, so the single null test below
  // covers the failure of either, and the release then frees a lone vertex buffer.
  dome->indices = dome->vertices != nullptr ? gfx_ib_create(ni, game_dome_index_fill, dome) : nullptr;
  if (dome->indices == nullptr) {
    game_dome_release(dome);
    return false;
  }
  game_dome_vertex_fill(dome->vertices, dome);
  game_dome_index_fill(dome->indices, dome);
  return true;
}

// Drops the point onto the plane along its normal, stands the dome there with its pole on the
// normal and queues it. The plane need not be normalised: for plane (0, 0, 2, -6) and point (1, 1,
// 5) the distance is 5 - 6 / 2 = 2, so the dome sits at (1, 1, 3).
bool play_draw_mesh_on_plane(const LitDome* dome, Vec4 point, Vec4 plane, f32 scale) {
  if (dome->vertices == nullptr || dome->indices == nullptr) {
    ++g_chart_render_counts.domes_unbuilt;
    return false;
  }
  Vec4 n{0.0f, 0.0f, 1.0f, 0.0f};
  // A plane without a usable normal falls back to +z rather than failing the draw; with zero
  // length the plane's w is left out below, which avoids dividing by zero.
  if (!math_vec3_normalize(&n, Vec4{plane.x, plane.y, plane.z, 0.0f})) n = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  const f32 len = std::sqrt(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z);
  const f32 distance = (point.x * n.x + point.y * n.y + point.z * n.z) + (len > 0.0f ? plane.w / len : 0.0f);
  const Vec4 on{point.x - n.x * distance, point.y - n.y * distance, point.z - n.z * distance, 1.0f};
  Mat34 world = math_mat34_set_translation(math_mat34_from_direction(n), on);
  // Only the three axes are scaled. Each row's w holds the translation and must stay, or the dome
  // would move away from the plane point as its scale changed.
  for (Vec4& row : world.r) row = Vec4{row.x * scale, row.y * scale, row.z * scale, row.w};
  // The sphere the culling tests: the dome is a unit half sphere at the
  // scale.
  const Vec4 sphere{on.x, on.y, on.z, std::fabs(scale)};
  RenderItem* p = scene_queue_mesh_packet(sphere, rend_layer(kDomeLayerSlot), kOrderCommon, kNodeColour, world, world,
                                          kDomeStateWord, kDomeShaderWord, dome->vertices, dome->indices,
                                          dome->index_count, Vec4{}, ItemCallbacks{nullptr, play_mesh_packet_draw, nullptr});
  if (p == nullptr) {
    ++g_mesh_packet_counts.refused;
    ++g_chart_render_counts.items_refused;
    return false;
  }
  p->item_flags = static_cast<u8>(p->item_flags + 0x18);
  ++g_mesh_packet_counts.queued;
  return true;
}

// Prepares the mesh packets, rebuilds the item dome and logs one line. A failed build is not
// returned to the caller: the log shows 0 domes, and later draws are refused and counted in
// domes_unbuilt.
void play_chart_renders_reset() {
  play_mesh_packet_slot_fetch();
  const bool built = game_dome_build(&g_item_dome, &kItemDomeDesc);
  const u32 pools = g_play_pools.made != 0 ? 2 : 0;
  std::fprintf(stderr,
               "zorvane: game: song-play systems: %u render pools, %u domes (%u vertices, %u indices), %u target "
               "models\n",
               pools, built ? 1u : 0u, u32{g_item_dome.vertex_count}, u32{g_item_dome.index_count},
               g_target_visuals.model != 0 ? 1u : 0u);
}

void play_chart_renders_shutdown() { game_dome_release(&g_item_dome); }

// ---- Item flares ---------------------------------------------------------------------------------

void game_item_fx_prepare(ItemFlare* out, const FlareDef* def) {
  // The flare keeps a pointer to its definition, which game_item_fx_draw reads again, so the
  // definition must live as long as the flare. The ranges are converted here once, leaving one
  // multiply and one add per random value.
  out->def = def;
  out->ribbon_radius = render_step(def->ribbon_radius);
  out->phase = render_step(def->phase);
  out->spin = render_step(def->spin);
  for (u32 i = 0; i < 4; ++i) out->arc[i] = render_step(def->arc[i]);
  out->glow_width = render_step(def->glow_width);
  out->glow_spin = render_step(def->glow_spin);
  out->glow_brightness = render_step(def->glow_brightness);
  out->ray_length = render_step(def->ray_length);
  out->inverse_rays = def->rays != 0 ? 1.0f / static_cast<f32>(def->rays) : 0.0f;
}

namespace {

// The arc's centre line at fraction f: a circle of the radius swept from
// angle 0, rising along the basis's axis by rise x f.
Vec4 flare_arc_point(const Mat34& basis, f32 radius, f32 sweep, f32 rise, f32 f) {
  // With f = 1 and the ribbon's scaled radius this is the centre of the ribbon's last vertex pair,
  // which is where game_item_fx_draw puts the glows.
  const f32 a = sweep * f;
  return math_mat34_transform_point(basis, Vec4{radius * std::cos(a), radius * std::sin(a), rise * f, 1.0f});
}

}  // namespace

u32 game_item_ribbon_fill(StripVertex* out, const Mat34& basis, f32 scale, u32 segments, f32 radius, f32 sweep,
                          f32 rise, f32 width, u32 colour, DrawBox* box) {
  if (segments == 0) return 0;
  const f32 r = radius * scale;
  const f32 half = 0.5f * width * scale;
  // The last point has to land on f = 1, so the divisor is one less than the point count. A single
  // point uses 1 to avoid dividing by zero and stays at the arc's start.
  const f32 last = segments > 1 ? static_cast<f32>(segments - 1) : 1.0f;
  // The basis's axes and origin, so each vertex costs one sine and cosine.
  const Vec4 ax{basis.r[0].x, basis.r[1].x, basis.r[2].x, 0.0f};
  const Vec4 ay{basis.r[0].y, basis.r[1].y, basis.r[2].y, 0.0f};
  const Vec4 az{basis.r[0].z, basis.r[1].z, basis.r[2].z, 0.0f};
  const Vec4 o{basis.r[0].w, basis.r[1].w, basis.r[2].w, 1.0f};
  // The arc's angle steps by turning (c, s) by one segment's angle.
  const f32 step_c = std::cos(sweep / last);
  const f32 step_s = std::sin(sweep / last);
  f32 c = 1.0f;
  f32 s = 0.0f;
  for (u32 j = 0; j < segments; ++j) {
    const f32 f = static_cast<f32>(j) / last;
    // The ribbon's width lies along the radius, so it needs no normalising.
    const Vec4 radial{ax.x * c + ay.x * s, ax.y * c + ay.y * s, ax.z * c + ay.z * s, 0.0f};
    const f32 h = rise * f;
    const Vec4 mid{o.x + az.x * h, o.y + az.y * h, o.z + az.z * h, 1.0f};
    const f32 ri = r - half;
    const f32 ro = r + half;
    const Vec4 inner{mid.x + radial.x * ri, mid.y + radial.y * ri, mid.z + radial.z * ri, 1.0f};
    const Vec4 outer{mid.x + radial.x * ro, mid.y + radial.y * ro, mid.z + radial.z * ro, 1.0f};
    out[2 * j] = StripVertex{inner.x, inner.y, inner.z, f, 0.0f, colour};
    out[2 * j + 1] = StripVertex{outer.x, outer.y, outer.z, f, 1.0f, colour};
    game_draw_box_grow(box, inner);
    game_draw_box_grow(box, outer);
    // The new cosine is held back because the sine's update still needs the old one.
    const f32 next_c = c * step_c - s * step_s;
    s = s * step_c + c * step_s;
    c = next_c;
  }
  return segments * 2;
}

// Draws a flare's rays, each a ribbon with glows at its end, and returns how many items were
// queued. The seed yields the same words on each call, so between frames a flare changes only
// through the song position and the arguments; nothing is stored. With 4 rays and 2 glows each, at
// most 12 items are queued.
u32 game_item_fx_draw(Vec4 position, DrawListLayer* layer, const ItemFlare* flare, u32 seed, f32 scale, u32 lane) {
  const FlareDef* def = flare->def;
  // 1. The lane's colour; the definition holds five.
  LaneColourAssist assist = play_colour_assist();
  u32 k = lane_colour_remap(def->colour_slot, lane, &assist);
  // The remapped lane slot indexes ribbon_hue and glow_hue, so it must be held inside their
  // length.
  if (k >= kFlareLaneColours) k = kFlareLaneColours - 1;
  // Each ray owns a fixed run of words: its own first, then one group per glow. The reads below
  // depend on this layout, and adding a value to a ray or glow means raising the matching
  // constant.
  const u32 per_ray = kFlareRayWords + kFlareGlowWords * def->glows_per_ray;
  const u32 count = def->rays * per_ray;
  if (count == 0) return 0;
  // 2. The words, in scratch that is given back when the draw ends.
  ScratchScope scope;
  auto* words = static_cast<u32*>(mem_scratch_try(&g_arena, count * sizeof(u32), 4));
  if (words == nullptr) {
    ++g_chart_render_counts.arena_refused;
    return 0;
  }
  rand_fill_u32_seeded(words, seed, count);
  const f32 sps = g_play.steps_per_second > 0.0f ? g_play.steps_per_second : 1.0f;
  // The song position is in chart steps; dividing by the steps per second gives seconds, so the
  // spin rates are per second. The fallback of 1 above avoids a division by zero.
  const f32 tau = game_visual_position() / sps;
  // Flips after each glow and is not reset between rays. With 3 glows per ray the first ray turns
  // +, -, + and the second starts with -.
  f32 sigma = 1.0f;
  u32 queued = 0;
  for (u32 r = 0; r < def->rays; ++r) {
    // 3. The ray: radius, two arc parameters, angle, length, orientation.
    const u32* w = words + r * per_ray;
    const f32 radius = render_draw(flare->ribbon_radius, w[0]);
    const f32 sweep = render_draw(flare->arc[0], w[1]);
    const f32 rise = render_draw(flare->arc[1], w[2]);
    const f32 angle = render_wrap_angle(render_draw(flare->spin, w[3]) * tau + render_draw(flare->phase, w[4]));
    const f32 length = scale * render_draw(flare->ray_length, w[5]);
    // The modulo and the added 1 keep the seed from being zero, a value a multiplicative generator
    // never leaves.
    const f32 pm = rand_park_miller(static_cast<f32>(w[6] % 2147483646u + 1u));
    const f32 z = 1.0f - pm * 9.3132257e-10f;  // 2^-30
    Vec4 circle{};
    rand_unit_circle(&circle, pm, rand_park_miller(pm));
    // Makes the direction unit length by shrinking the circle to fit z: z = 0.6 leaves 0.8. The
    // fmax stops rounding near the poles from putting a negative number under the root.
    const f32 ring = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
    const Vec4 direction{circle.x * ring, circle.y * ring, z, 0.0f};
    Mat34 basis = math_mat34_mul(math_mat34_from_direction(direction),
                                 game_mat34_rotation(Vec4{0.0f, 0.0f, 1.0f, 0.0f}, angle));
    basis = math_mat34_set_translation(basis, Vec4{position.x, position.y, position.z, 1.0f});
    // length already includes scale, which is why game_item_ribbon_fill does not scale the rise
    // again.
    const f32 rise_length = rise * length;
    // Takes only the start of this range, so the ribbons of a flare share one width while their
    // other values vary by ray.
    const f32 width = flare->arc[2].start;
    const u32 segments = def->ribbon_segments;
    {
      // The staging space is taken and given back for each ray, so the rays reuse the same memory
      // and staged must not be read after the restore. If it is refused, only this ribbon is lost
      // and the ray's glows are still drawn.
      u8* mark = mem_up_mark(&g_arena);
      auto* staged = static_cast<StripVertex*>(mem_up_try(&g_arena, u64{segments} * 2 * sizeof(StripVertex) + 4, 4));
      if (staged == nullptr) {
        ++g_chart_render_counts.arena_refused;
      } else {
        DrawBox box = game_draw_box_empty();
        const u32 n = game_item_ribbon_fill(staged, basis, scale, segments, radius, sweep, rise_length, width,
                                            game_palette_colour(def->ribbon_hue[k], 0, length), &box);
        if (game_staged_box_item(reinterpret_cast<u8*>(staged), n, box, layer, kFlareRibbonKey,
                                 kFlareRibbonState + def->ribbon_texture) != nullptr) {
          ++queued;
        }
      }
      mem_up_restore(&g_arena, mark);
    }
    // 4. The glows at the arc's end, turning against each other.
    const Vec4 end = flare_arc_point(basis, radius * scale, sweep, rise_length, 1.0f);
    for (u32 g = 0; g < def->glows_per_ray; ++g) {
      const u32* q = w + kFlareRayWords + g * kFlareGlowWords;
      const u32 colour =
          game_palette_colour(def->glow_hue[k], 0, scale * render_draw(flare->glow_brightness, q[0]));
      const f32 half = scale * render_draw(flare->glow_width, q[1]);
      // The sign applies to the spin but not to the starting phase, so neighbouring glows turn in
      // opposite directions from unrelated angles.
      const f32 turn = render_wrap_angle(render_draw(flare->phase, q[2]) +
                                         render_draw(flare->glow_spin, q[3]) * sigma * tau);
      sigma = -sigma;
      if (rend_queue_rotated_sprite(colour, end, half, layer, kFlareGlowKey, kFlareGlowState + def->glow_texture,
                                    std::cos(turn), std::sin(turn), 0.0f) != nullptr) {
        ++queued;
        ++g_chart_render_counts.sprites_queued;
      } else {
        ++g_chart_render_counts.items_refused;
      }
    }
  }
  // 5. The scope gives the words back.
  return queued;
}

// ---- Pulsing sprites -------------------------------------------------------------------------------

f32 game_sprite_size(const SpriteSizeDesc* desc, RandState* generator, f32 t) {
  // Each call takes exactly four words: size, pulse, rate and phase, in that order. Callers that
  // share a generator rely on this, since an extra word would change each value drawn after it.
  u32 w[4];
  rand_fill_u32(w, generator, 4);
  const f32 m = desc->pulse_base + static_cast<f32>(w[1]) * desc->pulse_step;
  const f32 angle = render_wrap_angle((desc->rate_base + static_cast<f32>(w[2]) * desc->rate_step) * t + kRenderPi -
                                      static_cast<f32>(w[3]) * kRenderAngleScale);
  const f32 size = desc->size_base + static_cast<f32>(w[0]) * desc->size_step;
  // Swings between the size and the size times m. For size 2 and m = 1.5 it is 3 where the cosine
  // is 1, 2.5 at 0 and 2 at -1.
  return size * (1.0f + (m - 1.0f) * (1.0f + std::cos(angle)) * 0.5f);
}

// Scales a hue's colour about mid grey and its alpha towards zero. At amount 1 a channel keeps its
// value, with 0.5 added for rounding; at 0.5 a channel of 200 becomes 100 + 64.25, stored as 164,
// and at 0 it is 128 with zero alpha. Hues outside 0 to 359 wrap, so -30 reads entry 330.
u32 game_sprite_colour(i32 hue, u8 alpha, f32 amount) {
  const u32 rgb = kHueWheel[((hue % 360) + 360) % 360];
  const f32 lift = 128.0f - 127.5f * amount;
  const f32 channels[4] = {static_cast<f32>(rgb & 0xFF) * amount + lift,
                           static_cast<f32>((rgb >> 8) & 0xFF) * amount + lift,
                           static_cast<f32>((rgb >> 16) & 0xFF) * amount + lift, static_cast<f32>(alpha) * amount};
  u32 out = 0;
  for (u32 i = 0; i < 4; ++i) {
    // Amounts above 1 push channels out of range: at 2, a channel of 200 gives 273 and one of 50
    // gives -27. The clamp must come before the cast, because converting a negative float to
    // unsigned is undefined.
    const f32 c = std::fmin(std::fmax(channels[i], 0.0f), 255.0f);
    out |= static_cast<u32>(c) << (8 * i);
  }
  return out;
}

SpriteSizeDesc game_sprite_size_desc(BeatRange size, BeatRange pulse, BeatRange rate) {
  return SpriteSizeDesc{size.min,  (size.max - size.min) * kRenderWordScale,
                        pulse.min, (pulse.max - pulse.min) * kRenderWordScale,
                        rate.min,  (rate.max - rate.min) * kRenderWordScale};
}

// The places in ranges have fixed roles in game_beat_strip_draw: 0 decides whether a strand shows,
// 1 is width, 2 reach, 3 spin and 4 brightness. limits[0] is the showing threshold and limits[1]
// the number of points on a strand.
BeatRibbonStyle game_beat_ribbon_style(const BeatRibbonRecord& record) {
  BeatRibbonStyle s{};
  for (u32 i = 0; i < 5; ++i) s.ranges[i] = FlareStep{record.ranges[i].min,
                                                      (record.ranges[i].max - record.ranges[i].min) * kRenderWordScale};
  s.wave_periods[0] = record.wave_periods[0];
  s.wave_periods[1] = record.wave_periods[1];
  s.wave = FlareStep{record.wave.min, (record.wave.max - record.wave.min) * kRenderWordScale};
  s.limits[0] = record.limits[0];
  s.limits[1] = record.limits[1];
  s.phase_base = 0.0f;
  return s;
}

// Converts the constant beat records once; a set must pass through here before
// game_beat_objects_draw uses it. Brightness shares the size descriptor because it pulses by the
// same formula.
void game_beat_draw_set_init(BeatDrawSet* set) {
  set->a_size = game_sprite_size_desc(kBeatSpriteA.size, kBeatSpriteA.pulse, kBeatSpriteA.rate);
  set->a_brightness = game_sprite_size_desc(kBeatSpriteA.brightness, kBeatSpriteA.glow_pulse, kBeatSpriteA.glow_rate);
  set->b_size = game_sprite_size_desc(kBeatSpriteB.size, kBeatSpriteB.pulse, kBeatSpriteB.rate);
  set->b_brightness = game_sprite_size_desc(kBeatSpriteB.brightness, kBeatSpriteB.glow_pulse, kBeatSpriteB.glow_rate);
  set->ribbon = game_beat_ribbon_style(kBeatRibbon);
}

f32 game_beat_sprite_draw(RandState* generator, Vec4 position, f32 t, f32 scale, const BeatSpriteRecord* record,
                          const SpriteSizeDesc* size_desc, const SpriteSizeDesc* brightness_desc,
                          DrawListLayer* layer, f32 fade) {
  // Brightness is drawn before size, and both take words from the same generator, so swapping the
  // two lines would change how a given seed looks.
  const f32 brightness = game_sprite_size(brightness_desc, generator, t);
  const f32 size = game_sprite_size(size_desc, generator, t) * scale;
  const u32 colour = game_sprite_colour(record->hue, record->alpha, fade * brightness);
  if (rend_push_draw_cmd_sized(colour, position, size, layer, record->parameter, record->key, record->state,
                               record->user) != nullptr) {
    ++g_chart_render_counts.sprites_queued;
  } else {
    ++g_chart_render_counts.items_refused;
  }
  // Returned even when the sprite was refused, because game_beat_objects_draw uses the second
  // sprite's size as the strands' width scale.
  return size;
}

// ---- Beat strands --------------------------------------------------------------------------------

Vec4 game_beat_strip_point(Vec4 centre, Vec4 normal, f32 radius, Vec4 point) {
  // Splits the offset from the centre into a height along the normal and a part in the plane. The
  // normal must be unit length. The height's amount is then dropped; only its sign is used, to
  // choose the side of the sphere.
  const Vec4 d{point.x - centre.x, point.y - centre.y, point.z - centre.z, 0.0f};
  const f32 h = d.x * normal.x + d.y * normal.y + d.z * normal.z;
  Vec4 q{d.x - normal.x * h, d.y - normal.y * h, d.z - normal.z * h, 0.0f};
  const f32 r2 = q.x * q.x + q.y * q.y + q.z * q.z;
  const f32 inside = kStrandSphereFraction * radius;
  // With radius 10, a point 9 out stays in the plane, while one 9.3 out is raised by sqrt(100 -
  // 86.49), about 3.7.
  if (r2 <= inside * inside) return Vec4{centre.x + q.x, centre.y + q.y, centre.z + q.z, 1.0f};
  f32 r = std::sqrt(r2);
  // Beyond the rim the point rides the sphere on the side it came from.
  if (r > radius) {
    const f32 s = radius / r;
    q = Vec4{q.x * s, q.y * s, q.z * s, 0.0f};
    r = radius;
  }
  const f32 up = std::sqrt(std::fmax(0.0f, radius * radius - r * r)) * (h < 0.0f ? -1.0f : 1.0f);
  return Vec4{centre.x + q.x + normal.x * up, centre.y + q.y + normal.y * up, centre.z + q.z + normal.z * up, 1.0f};
}

// Draws the strands whose whole-number indices lie in the object's span and returns the vertex
// count, or 0 if nothing was queued. A span from 3.0 to 7.5 covers strands 3 to 7, five in all.
// Past kStrandMaxCount the highest indices are left out.
u32 game_beat_strip_draw(const BeatDrawObject* object, const BeatRibbonStyle* style, f32 t, f32 width_scale,
                         Vec4 view, f32 fade, DrawListLayer* layer) {
  const i32 first = static_cast<i32>(object->span_start);
  const i32 last = static_cast<i32>(std::floor(object->span_end));
  if (last < first) return 0;
  const u32 strands = static_cast<u32>(last - first + 1) < kStrandMaxCount ? static_cast<u32>(last - first + 1)
                                                                           : kStrandMaxCount;
  u32 points = static_cast<u32>(style->limits[1]);
  // At least two points are needed, since the step along the strand divides by points - 1 and the
  // last point takes its direction from the one before.
  if (points < 2) points = 2;
  if (points > kStrandMaxPoints) points = kStrandMaxPoints;
  u8* mark = mem_up_mark(&g_arena);
  auto* staged = static_cast<StripVertex*>(mem_up_try(&g_arena, u64{strands} * points * kStripPieceBytes + 4, 4));
  if (staged == nullptr) {
    ++g_chart_render_counts.arena_refused;
    return 0;
  }
  // The strands' plane: two axes across the normal.
  const Mat34 frame = math_mat34_from_direction(object->normal);
  const Vec4 e1{frame.r[0].x, frame.r[1].x, frame.r[2].x, 0.0f};
  const Vec4 e2{frame.r[0].y, frame.r[1].y, frame.r[2].y, 0.0f};
  const Vec4 c = object->position;
  const f32 off[4] = {object->offset.x, object->offset.y, object->offset.z, object->offset.w};
  StripVertex* cursor = staged;
  DrawBox box = game_draw_box_empty();
  for (u32 s = 0; s < strands; ++s) {
    const u32 k = static_cast<u32>(first + static_cast<i32>(s));
    u32 w[9];
    // Seeding by strand index and object seed gives a strand the same nine words whenever it is in
    // the span, so it keeps its look while the span moves and other strands come and go.
    rand_fill_u32_seeded(w, k ^ object->seed, 9);
    bool shown = false;
    for (u32 j = 0; j < 4; ++j) {
      // One of the four draws reaching the threshold is enough, so raising any offset component
      // can only reveal more strands.
      if (render_draw(style->ranges[0], w[j]) + off[j] >= style->limits[0]) shown = true;
    }
    if (!shown) continue;
    const f32 phase = static_cast<f32>(w[4]) * kRenderAngleScale + style->phase_base - kRenderPi;
    const f32 brightness = render_draw(style->ranges[4], w[5]);
    const f32 width = render_draw(style->ranges[1], w[6]) * width_scale;
    const f32 reach = render_draw(style->ranges[2], w[7]) * object->radius;
    const f32 spin = render_draw(style->ranges[3], w[8]);
    const f32 wave = style->wave.start * object->radius;
    // Held to 255 so that the multiply below copies one byte into all four channels without
    // carrying into the next. Brightness 0.5 at full fade gives 127 and the value 0x7F7F7F7F.
    const f32 byte = std::fmin(255.9f * brightness * fade, 255.0f);
    const u32 value = (byte > 0.0f ? static_cast<u32>(byte) : 0u) * 0x01010101u;
    Vec4 p[kStrandMaxPoints];
    // The angle and the wave's phase advance by fixed steps along the
    // strand: both turn as (cos, sin) pairs instead of calling the sine.
    const f32 df = 1.0f / static_cast<f32>(points - 1);
    const f32 wave_step = kRenderTwoPi * df * style->wave_periods[0];
    // The turn per point is df radians, so a strand bends through one radian from end to end
    // whatever its point count.
    const f32 ac = std::cos(df);
    const f32 as = std::sin(df);
    const f32 wc = std::cos(wave_step);
    const f32 ws = std::sin(wave_step);
    f32 cos_a = std::cos(phase + 0.125f * spin * t);
    f32 sin_a = std::sin(phase + 0.125f * spin * t);
    f32 cos_w = std::cos(t * style->wave_periods[1]);
    f32 sin_w = std::sin(t * style->wave_periods[1]);
    for (u32 j = 0; j < points; ++j) {
      const f32 f = static_cast<f32>(j) * df;
      // Runs from a quarter of the reach to one and a quarter: a reach of 8 spans 2 to 10. Points
      // past the object's radius are pulled back onto its sphere by game_beat_strip_point.
      const f32 r = reach * (0.25f + f);
      const f32 h = wave * sin_w;
      const Vec4 q{c.x + (e1.x * cos_a + e2.x * sin_a) * r + object->normal.x * h,
                   c.y + (e1.y * cos_a + e2.y * sin_a) * r + object->normal.y * h,
                   c.z + (e1.z * cos_a + e2.z * sin_a) * r + object->normal.z * h, 1.0f};
      p[j] = game_beat_strip_point(c, object->normal, object->radius, q);
      const f32 next_a = cos_a * ac - sin_a * as;
      sin_a = sin_a * ac + cos_a * as;
      cos_a = next_a;
      const f32 next_w = cos_w * wc - sin_w * ws;
      sin_w = sin_w * wc + cos_w * ws;
      cos_w = next_w;
    }
    for (u32 j = 0; j < points; ++j) {
      // The last point has no successor and reuses the direction of the piece before it.
      const Vec4 a = j + 1 < points ? p[j] : p[j - 1];
      const Vec4 b = j + 1 < points ? p[j + 1] : p[j];
      const Vec4 d{b.x - a.x, b.y - a.y, b.z - a.z, 0.0f};
      // Written as a negated comparison so that a NaN length is refused as well as a short one.
      if (!(d.x * d.x + d.y * d.y + d.z * d.z >= kStrandMinSquared)) {
        ++g_chart_render_counts.pieces_refused;
        continue;
      }
      stdmode_strip_add_segment(&box.max, value, &box.min, width, d, p[j], view, &cursor,
                                static_cast<f32>(j) / static_cast<f32>(points - 1));
    }
  }
  // Counted from the cursor, since hidden strands and refused pieces leave fewer vertices than the
  // staging was sized for.
  const u32 count = static_cast<u32>(cursor - staged);
  RenderItem* item =
      game_staged_box_item(reinterpret_cast<u8*>(staged), count, box, layer, kBeatRibbon.key, kBeatRibbon.state);
  mem_up_restore(&g_arena, mark);
  if (item == nullptr) return 0;
  item->node.head.order = kBeatRibbon.parameter;
  return count;
}

// Draws sprite A, sprite B and then the strands of each object. The return value is the number of
// objects passed in, not of items queued.
u32 game_beat_objects_draw(const BeatDrawObject* objects, u32 count, const BeatDrawSet* set, f32 t, f32 scale,
                           Vec4 view, f32 fade, DrawListLayer* layer) {
  for (u32 i = 0; i < count; ++i) {
    const BeatDrawObject& o = objects[i];
    RandState generator;
    // Restarted from the object's own seed, so its look does not depend on its place in the list.
    // Sprite B continues where A stopped, so their order matters; the strands seed themselves
    // separately.
    rand_state_from_seed(&generator, o.seed);
    game_beat_sprite_draw(&generator, o.position, t, scale, &kBeatSpriteA, &set->a_size, &set->a_brightness, layer,
                          fade);
    const f32 b = game_beat_sprite_draw(&generator, o.position, t, scale, &kBeatSpriteB, &set->b_size,
                                        &set->b_brightness, layer, fade);
    game_beat_strip_draw(&o, &set->ribbon, t, b, view, fade, layer);
  }
  return count;
}

// ---- The special event's ring sprite -------------------------------------------------------------

f32 game_field_sprite_colour(f32 a, f32 p, Vec4* centre) {
  // Returns the sprite's size, not a colour, and writes its screen centre through the pointer.
  const Vec4 v = rend_layout_to_screen(0, Vec4{0.0f, 0.0f, 0.0f, 0.0f}, Vec4{p, p, 0.0f, 0.0f});
  *centre = Vec4{v.x, v.y, 0.0f, 1.0f};
  // The ring reaches out to the far edge of what the view shows.
  const PlayView& view = g_play_view;
  const f32 far = std::fmax(view.view_limit, view.view_depth + 4.0f);
  const f32 dx = game_field_to_view(0, far) - centre->x;
  const f32 lanes = static_cast<f32>(g_play_field_view.lanes);
  const f32 f = (p + 1.0f) / (lanes + 1.0f);
  const f32 n = std::floor(f + 0.5f);
  // Measures how far p lies from the nearer side of the lanes. With 3 lanes, p = 0 gives f = 0.25,
  // n = 0 and half of view.half[1]; the middle lane, p = 1, gives the whole of it.
  const f32 dy = std::fabs(2.0f * (n - f)) * std::fabs(view.half[1]);
  const f32 sps = g_play.steps_per_second > 0.0f ? g_play.steps_per_second : 1.0f;
  // Grows in proportion to a, in chart steps: at half a second's worth of steps the size is 1.5
  // times the distance to the far edge. At 4 steps a second, a = 2 gives 1.5 times and a = 1 gives
  // 0.75.
  return 1.5f * std::sqrt(dx * dx + dy * dy) * a / (0.5f * sps);
}

// Bit 0x08 of g_renderer_flag_byte picks both the colour and the layer, so the two change
// together. Returns false, and counts the refusal, when the sprite could not be queued.
bool game_field_sprite_draw(f32 a, f32 p) {
  Vec4 centre{};
  const f32 size = game_field_sprite_colour(a, p, &centre);
  const bool bright = (g_renderer_flag_byte & 0x08u) != 0;
  DrawListLayer* layer = rend_layer(bright ? 1 : 2);
  if (rend_push_draw_cmd_sized(bright ? kFieldSpriteBright : kFieldSpriteDim, centre, size, layer, kOrderCommon,
                               kFieldSpriteKey, kFieldSpriteState, 0.0f) == nullptr) {
    ++g_chart_render_counts.items_refused;
    return false;
  }
  ++g_chart_render_counts.sprites_queued;
  return true;
}
