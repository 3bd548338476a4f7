/*
 * Turns the timed items' and event targets' draws into queued work, with sprites, flares, trails
 * and batch items on the kPoolDrawSlot layer and models as mesh parts. Colours and frames are
 * worked out at the call, while the batch's two callbacks run when the item is drawn and read a
 * payload left in command memory. play_pool_pass_state brackets the targets' draw and must be
 * called in pairs. A draw adds one to its own counter in g_pool_draw_counts, or to refused when
 * nothing was queued; the model draw has no refusal to count.
 */
#include "game/play/colour_sections.h"
#include "game/play/pool_draws.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/batches/mesh_parts.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "game/common/colours.h"
#include "game/play/chart_renders.h"
#include "game/play/chart_shared.h"
#include "game/play/play_view.h"
#include "game/play/song_play.h"
#include "game/ship/event_targets.h"
#include "game/ship/timed_items.h"

PoolDrawCounts g_pool_draw_counts{};

// play_pool_pass_state copies exactly two bytes at this offset, so a changed record layout has to
// stop the build.
static_assert(offsetof(PassBytes, pass_code) == 4 && sizeof(PassBytes::pass_code) == 2);

namespace {

// The item batch's draw words (separate triangles, six vertices a quad; the
// vertex format of position, 16-bit texture coordinates and colour; its
// colour map the soft glow) and the vertex-shader register its scale and
// leading value go to.
constexpr u32 kPoolBatchKey = 0x24114;
// The texture slot is added into the word's low bits, which are zero in the base; a slot too large
// for them would change the draw state above.
constexpr u32 kPoolBatchState = 0x41C8000 + kPoolGlowTextureSlot;
constexpr u32 kPoolScaleRegister = 4;
// The targets' trails: separate triangles of strip vertices (position, two
// float texture coordinates, colour).
constexpr u32 kPoolTrailKey = 0x24114;
constexpr u32 kPoolTrailState = 0x4187800 + kPoolTrailTextureSlot;

// The marked item's flare: three rays of two glows, coloured by the lane.
constexpr FlareDef kPoolMarkedFlare = {kPoolGlowTextureSlot,
                                       {0, 72, 144, 216, 288},
                                       kPoolTrailTextureSlot,
                                       {36, 108, 180, 252, 324},
                                       3,
                                       2,
                                       6,
                                       3,
                                       {0.5f, 0.25f},
                                       {0.0f, 6.2831853f},
                                       {1.0f, 1.0f},
                                       {{1.0f, 1.0f}, {0.2f, 0.1f}, {0.1f, 0.0f}, {0.5f, 0.5f}},
                                       {0.3f, 0.2f},
                                       {2.0f, 0.0f},
                                       {0.5f, 0.5f},
                                       {1.0f, 0.5f}};

// The trails' templates: the lane's two and the two shared ones.
constexpr TrailDesc kPoolLaneTrail = {24, 0, {}, {}, {0.3f, 0.6f}, {0.4f, 0.8f}, {1.0f, 2.0f}, 2.0f};
// Trails 2 and 3 pick these by trail - 2. Both end on alpha 0, so they fade out whatever their
// colour.
constexpr TrailDesc kPoolSharedTrails[2] = {
    {16, 0, {1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.0f}, {0.2f, 0.4f}, {0.3f, 0.6f}, {0.5f, 1.5f}, 3.0f},
    {12, 0, {1.0f, 0.9f, 0.7f, 0.8f}, {1.0f, 0.6f, 0.3f, 0.0f}, {0.4f, 0.7f}, {0.2f, 0.5f}, {0.5f, 1.0f}, 4.0f}};

// Holds one saved pair only: a second start before the matching end would save the targets' own
// bytes and lose the renderer's.
u8 g_pool_saved_pass[2] = {0, 0};

// Unpacks alpha from the top byte into w and red, green and blue into x, y and z, so 0x80FF0000
// gives (1, 0, 0, 0.502).
Vec4 pool_rgba(u32 argb) {
  const f32 k = 1.0f / 255.0f;
  return Vec4{static_cast<f32>((argb >> 16) & 0xffu) * k, static_cast<f32>((argb >> 8) & 0xffu) * k,
              static_cast<f32>(argb & 0xffu) * k, static_cast<f32>(argb >> 24) * k};
}

// The ship's-depth point of a player's lane where the targets stand.
Vec4 pool_target_point(u32 player, i32 lane) { return stdmode_layout_point(player, -2.0f, static_cast<f32>(lane)); }

// Without a device or payload the register keeps what the previous draw left in it.
void pool_set_scale(void* user) {
  IDirect3DDevice9* d = g_gfx.device;
  if (d == nullptr || user == nullptr) return;
  d->SetVertexShaderConstantF(kPoolScaleRegister, &static_cast<const Vec4*>(user)->x, 1);
}

// The batch's vertices stand where they are seen (each corner already
// moved from its head on the processor); the item's matrix only bounds
// them, so the draw takes the camera alone.
void pool_quad_draw(const ShaderPermutation* permutation, const Mat34* transform, u32 a, u32 b, void* user) {
  // The camera's constants go up first, then this item's scale; x of the payload is the scale and
  // y the leading value, which is 0 for quads.
  game_camera_consts_callback(permutation, transform, a, b, user);
  pool_set_scale(user);
}

// The rings' own draw: the leading value goes first, before the scale.
void pool_ring_draw(const ShaderPermutation* permutation, const Mat34* transform, u32 a, u32 b, void* user) {
  game_camera_consts_callback(permutation, transform, a, b, user);
  if (user != nullptr) {
    // The payload is stored as (scale, lead) for both kinds of item, so the ring swaps the two
    // here. A local is enough, since the device copies the constants during the call.
    const Vec4 v = *static_cast<const Vec4*>(user);
    Vec4 lead_first{v.y, v.x, 0.0f, 0.0f};
    pool_set_scale(&lead_first);
  }
}

}  // namespace

// The plane's normal is fixed at +z, so the dome faces the same way wherever its point lies.
void play_pool_draw_item_dome(Vec4 point, f32 scale) {
  if (play_draw_mesh_on_plane(&g_item_dome, point, Vec4{0.0f, 0.0f, 1.0f, 0.0f}, scale)) {
    ++g_pool_draw_counts.domes;
  } else {
    ++g_pool_draw_counts.refused;
  }
}

void play_pool_draw_item_fx(Vec4 point, i32 lane, u32 seed) {
  ItemFlare flare{};
  game_item_fx_prepare(&flare, &kPoolMarkedFlare);
  // A negative lane is drawn as lane 0, because the cast to unsigned would otherwise make it a
  // huge index. A result of 0 means nothing was drawn and counts as refused.
  const u32 n = game_item_fx_draw(point, rend_layer(kPoolDrawSlot), &flare, seed, 1.0f, static_cast<u32>(lane < 0 ? 0 : lane));
  if (n > 0) {
    ++g_pool_draw_counts.flares;
  } else {
    ++g_pool_draw_counts.refused;
  }
}

void play_pool_queue_batch_item(const ItemBatchItem* item, Vec4 min, Vec4 max) {
  // The payload is taken before the render item, so running out of command memory leaves no item
  // queued without its constants. It has to outlive this call because the draw callback reads it
  // through item.user.
  auto* payload = static_cast<Vec4*>(gfx_command_take(sizeof(Vec4), 16));
  // The leading value alone decides the kind: exactly 0 makes a quad, anything else a ring.
  const bool ring = item->lead != 0.0f;
  RenderItem* r = payload == nullptr ? nullptr
                                     : stdmode_box_item(rend_layer(kPoolDrawSlot), min, max, kPoolBatchKey,
                                                        kPoolBatchState, ring ? pool_ring_draw : pool_quad_draw,
                                                        item->offset,
                                                        item->vertices * static_cast<u32>(sizeof(ItemQuadVertex)),
                                                        static_cast<u16>(item->vertices));
  if (r == nullptr) {
    ++g_pool_draw_counts.refused;
    return;
  }
  *payload = Vec4{item->scale, item->lead, 0.0f, 0.0f};
  r->item.user = payload;
  // The item's layer becomes the order byte, which sorts it among the other draws of the same
  // list.
  r->node.head.order = static_cast<u8>(item->layer);
  ++g_pool_draw_counts.batch_items;
}

// Call with true before the targets' draw and with false after it. With no pass state both calls
// do nothing, so the pair stays balanced as long as the state is there for both or for neither.
void play_pool_pass_state(bool drawing) {
  PassBytes* p = gfx_get_pass_state();
  if (p == nullptr) return;
  auto* bytes = reinterpret_cast<u8*>(p) + offsetof(PassBytes, pass_code);
  if (drawing) {
    // The renderer's bytes must be saved before they are overwritten, or the closing call would
    // put the targets' bytes back.
    std::memcpy(g_pool_saved_pass, bytes, 2);
    std::memcpy(bytes, kTargetPassBytes, 2);
  } else {
    std::memcpy(bytes, g_pool_saved_pass, 2);
  }
}

void play_pool_draw_target_trail(u32 player, i32 lane, u32 trail, u32 seed, f32 seconds_left, f32 appear) {
  // The first two trails take the lane colour's descriptors, the others the shared ones.
  TrailDesc desc = kPoolLaneTrail;
  if (trail < 2) {
    LaneColourAssist assist = play_colour_assist();
    // The remap may return a colour outside the table; the lane modulo kTargetLanes then stands
    // in, which keeps the index into trail_colours in range.
    u32 c = lane_colour_remap(6, static_cast<u32>(lane < 0 ? 0 : lane), &assist);
    if (c >= kTargetLanes) c = static_cast<u32>(lane < 0 ? 0 : lane) % kTargetLanes;
    const u32* words = g_target_visuals.trail_colours[c][trail];
    // Only the first and the eighth of the trail's colour words are used, as the two ends of its
    // gradient.
    desc.colour_start = pool_rgba(words[0]);
    desc.colour_end = pool_rgba(words[7]);
  } else {
    // The subtraction cannot wrap here because trail is at least 2. Trail 2 takes entry 0, and
    // trail 3 and above take entry 1.
    desc = kPoolSharedTrails[trail - 2 < 2 ? trail - 2 : 1];
  }
  ColourRange range{};
  game_colour_range_init(&range, &desc);
  // A camera-facing frame at the lane's point, two units beyond it from the camera.
  const Mat34& cam = g_view_camera.camera.camera;
  // The factor is -0.168, so a negative lane width gives a positive scale: -1.0 gives 0.168. A
  // positive width mirrors the frame's axes.
  const f32 s = 0.16f * -1.05f * g_play_view.lane_width;
  const Vec4 p = pool_target_point(player, lane);
  // The camera's position is in the w column of its three rows. If the point lies exactly on the
  // camera, the direction stays zero and the frame stays at the point instead of dividing by zero.
  Vec4 dir{p.x - cam.r[0].w, p.y - cam.r[1].w, p.z - cam.r[2].w, 0.0f};
  const f32 len = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
  if (len > 0.0f) dir = Vec4{dir.x / len, dir.y / len, dir.z / len, 0.0f};
  const f32 at[3] = {p.x + 2.0f * dir.x, p.y + 2.0f * dir.y, p.z + 2.0f * dir.z};
  Mat34 frame{};
  // Each row takes the camera's rotation, scaled, and the shifted point as its translation, so the
  // trail lies square to the view.
  for (u32 i = 0; i < 3; ++i) frame.r[i] = Vec4{cam.r[i].x * s, cam.r[i].y * s, cam.r[i].z * s, at[i]};
  const TrailDrawRecord record{kPoolTrailKey, kPoolTrailState, static_cast<u8>(kPoolDrawSlot), kTargetGlowOrder};
  // The appear value goes in as the alpha of a white tint, fading the whole trail without touching
  // its descriptor's colours.
  const u32 n = game_particle_trail_draw(math_vec4_splat(seconds_left), Vec4{1.0f, 1.0f, 1.0f, appear}, &record, &desc,
                                         &range, frame, seed);
  if (n > 0) {
    ++g_pool_draw_counts.trails;
  } else {
    ++g_pool_draw_counts.refused;
  }
}

// Needs six random words; word 3 serves both the orientation and the axis. The same words give the
// same pose on every call, so only spin turns the model from frame to frame.
void play_pool_draw_target_model(u32 model, Vec4 point, const u32* words, f32 spin, f32 scale) {
  // Orientation from words 0-3, the spin axis from words 3-5.
  auto unit = [](u32 w) { return static_cast<f32>(w) * (2.0f / 4294967296.0f) - 1.0f; };
  Quat q{unit(words[0]), unit(words[1]), unit(words[2]), unit(words[3])};
  f32 n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // Four values that are all zero have no direction to normalise, so the identity is used; the
  // axis falls back to +z for the same reason.
  q = n > 0.0f ? Quat{q.x / n, q.y / n, q.z / n, q.w / n} : Quat{0.0f, 0.0f, 0.0f, 1.0f};
  Vec4 axis{unit(words[3]), unit(words[4]), unit(words[5]), 0.0f};
  n = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  axis = n > 0.0f ? Vec4{axis.x / n, axis.y / n, axis.z / n, 0.0f} : Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  // A quaternion holds half the angle: a spin of pi gives h = pi / 2, so the turn is the axis
  // itself with w = 0.
  const f32 h = 0.5f * spin;
  const Quat turn{axis.x * std::sin(h), axis.y * std::sin(h), axis.z * std::sin(h), std::cos(h)};
  Mat34 m = math_quat_to_mat34(math_quat_mul(turn, q));
  const f32 at[3] = {point.x, point.y, point.z};
  // Scale goes into the rotation part only, so the model grows about its own point and stays where
  // it is.
  for (u32 i = 0; i < 3; ++i) m.r[i] = Vec4{m.r[i].x * scale, m.r[i].y * scale, m.r[i].z * scale, at[i]};
  const MeshPartsDraw draw{nullptr, 0, 1, kTargetModelLayer, m, m, 0};
  batch_emit_mesh_parts(model, 0, &draw);
  ++g_pool_draw_counts.models;
}

void play_pool_draw_lane_glow(u32 player, u32 lane, f32 alpha) {
  // Clamped before packing, since an alpha above 1 would spill past the top byte. 0.5 becomes
  // 127.5, rounds to 128 and gives 0x80FFFFFF.
  const f32 a = alpha < 0.0f ? 0.0f : (alpha > 1.0f ? 1.0f : alpha);
  const u32 colour = (static_cast<u32>(std::lround(a * 255.0f)) << 24) | 0x00ffffffu;
  // The width's sign is dropped because a sprite's size has to be positive, whichever way the
  // lanes run.
  const f32 size = 0.5f * std::fabs(g_play_view.lane_width);
  if (rend_push_draw_cmd_sized(colour, pool_target_point(player, static_cast<i32>(lane)), size, rend_layer(kPoolDrawSlot),
                               kTargetGlowOrder, kTargetGlowKey, kTargetGlowState, 0.0f) != nullptr) {
    ++g_pool_draw_counts.glows;
  } else {
    ++g_pool_draw_counts.refused;
  }
}
