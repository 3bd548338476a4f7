// The challenge map's scene pieces beside the path bands: the information
// element the map's labels draw into, the warp ring, the warps (a packet of
// the warp effect on the far side of the cylinder, four particle boxes on
// the near side) and the challenges' labels.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/anim/camera.h"
#include "engine/core/math/rotation.h"
#include "engine/core/math/vec.h"
#include "engine/gfx/model.h"
#include "engine/ui/ui_model.h"
#include "game/progress/save_image.h"
#include "engine/core/frame_globals.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/packet_ranges.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/draw_lists.h"
#include "engine/text/anchors.h"
#include "engine/ui/ui_element_text.h"
#include "engine/text/text_style.h"
#include "game/common/game_math.h"
#include "game/common/texture_slots.h"
#include "game/environments/scene_host.h"
#include "game/progress/challenges.h"
#include "game/screens/challenge_map_state.h"
#include "game/screens/map_presets.h"

// Draws the map's cells and cursor for one frame by walking g_chmap.cells and placing each piece
// with the cylinder layout of the navigation code. Labels, dots and rewards need the draw state
// that chmap_element_begin returns, and far warps need the ring from chmap_ring_transforms;
// without these the pieces are skipped. Near warps and the ship go through the hooks in
// g_chmap_scene_ops, and chmap_boxes_prepare has to fill the box ranges before the warps use them.
// Command memory can run out, so a refusal is counted and that piece left out while the rest goes
// on.
MapSceneOps g_chmap_scene_ops{};
MapSceneCounts g_chmap_scene_counts{};

namespace {

// The arena ranges of the frame's warp packets, which the particle draw's
// reports count as drawn (16: every warp cell in view).
PacketDrawRanges<16> g_chmap_warp_ranges = {};

constexpr f32 kScenePi = 3.14159265358979f;
// Passed as the push of chmap_grid_local: pieces stand 2 units nearer the camera than their grid
// point, at the same place on the screen.
constexpr f32 kSceneCellPush = 2.0f;
constexpr f32 kSceneLabelDrop = 2.0f;
constexpr f32 kSceneLabelSize = 24.0f;
constexpr f32 kSceneLabelHalfWidth = 48.0f;
constexpr u32 kSceneLabelColour = 0xFFFFFFFFu;
constexpr u8 kSceneLabelLayout = 2 | 2 << kTextAlignVShift;  // centred both ways
constexpr f32 kSceneTimeWrap = 10000.0f;
// The design frame: the element covers it, the labels are clipped to it.
constexpr UiRect kSceneElementRect{0.0f, 0.0f, 1280.0f, 720.0f, 0, 0};

// The box seeds after the first: the cell's seed xor these.
constexpr u32 kSceneBoxSeeds[kMapBoxes] = {0u, 0x315AFE03u, 0xF30A8FDDu, 0xACD49579u};

// Brings an angle into the range from -pi up to pi. fmod keeps the sign of its input, so a
// negative remainder needs one more turn added: -3pi/2 becomes -pi/2 after the shift, then 3pi/2,
// and comes out as pi/2.
f32 scene_wrap_pi(f32 a) {
  a = std::fmod(a + kScenePi, 2.0f * kScenePi);
  if (a < 0.0f) a += 2.0f * kScenePi;
  return a - kScenePi;
}

}  // namespace

// The boxes' state: "ProShade"'s particle trail over the ribbon texture.
constexpr u32 kSceneBoxState = 0x4187800u + kRibbonTextureSlot;

// The four boxes a near warp draws: a bright core, a wide haze, a slow
// outer shell and a few fast sparks. Drawn on the transparent scene layer
// with the chart boxes' particle state.
const MapBoxDef kMapBoxDefs[kMapBoxes] = {
    {{24, {0.7f, 0.8f, 1.0f, 1.0f}, {0.3f, 0.4f, 1.0f, 0.0f}, {0.2f, 0.5f}, {0.4f, 0.9f}, {0.5f, 1.5f}, 2.0f},
     0x24114u, kSceneBoxState, 7, 126},
    {{16, {0.3f, 0.4f, 1.0f, 0.6f}, {0.1f, 0.1f, 0.5f, 0.0f}, {0.8f, 1.4f}, {0.8f, 1.6f}, {0.2f, 0.6f}, 1.0f},
     0x24114u, kSceneBoxState, 7, 126},
    {{12, {0.9f, 0.6f, 1.0f, 0.5f}, {0.4f, 0.2f, 0.8f, 0.0f}, {0.4f, 0.8f}, {1.5f, 2.5f}, {0.1f, 0.3f}, 0.5f},
     0x24114u, kSceneBoxState, 7, 126},
    {{8, {1.0f, 1.0f, 1.0f, 1.0f}, {0.6f, 0.8f, 1.0f, 0.0f}, {0.1f, 0.2f}, {0.2f, 0.4f}, {2.0f, 4.0f}, 4.0f},
     0x24114u, kSceneBoxState, 7, 126},
};

// Runs parallel to kMapBoxDefs: entry i is written by chmap_boxes_prepare from definition i and
// passed with it again when chmap_draw_warps draws that box.
MapBoxRange g_chmap_box_ranges[kMapBoxes]{};

bool chmap_boxes_prepare() {
  if (g_chmap_scene_ops.prepare == nullptr) return false;
  for (u32 i = 0; i < kMapBoxes; ++i) g_chmap_scene_ops.prepare(&kMapBoxDefs[i], &g_chmap_box_ranges[i]);
  ++g_chmap_scene_counts.boxes_prepared;
  return true;
}

f32 chmap_warp_span() {
  // The warp effect's longest particle life is the span of its ring.
  return emit_def_max_life(&fxdef_map_marker);
}

// Fills the ring with plain rotations, entry i turned by i steps. The step is 10 degrees per unit
// of w, so w = 1 gives 10 degrees and a scale of 1/9, while w = 9 gives quarter turns and a scale
// of 1.
void chmap_ring_fill(f32 w, MapWarpRing* out) {
  const f32 step = (kScenePi * 0.5f) * w / 9.0f;
  for (u32 i = 0; i < kMapRingCount; ++i) {
    const f32 a = scene_wrap_pi(static_cast<f32>(i) * step);
    game_mat34_rot2d_translate(&out->transforms[i], std::cos(a), std::sin(a), Vec4{});
  }
  out->scale = w / 9.0f;
  out->count = kMapRingCount;
}

// Builds the ring in command memory and returns null when none is left. chmap_draw_warps accepts
// that null and then leaves out the far warps, while the near ones still draw.
const MapWarpRing* chmap_ring_transforms() {
  auto* ring = static_cast<MapWarpRing*>(gfx_command_take(sizeof(MapWarpRing), 16));
  if (ring == nullptr) {
    ++g_chmap_scene_counts.refused;
    return nullptr;
  }
  chmap_ring_fill(chmap_warp_span(), ring);
  return ring;
}

// Expects a point in camera space, as chmap_grid_local returns it, not a world point. It tests the
// point alone without a margin, so a piece goes as soon as its centre leaves the view. At z = 35
// with a tangent of 0.5 and aspect 16/9 the limits are 17.5 up and 31.1 sideways.
bool chmap_in_view(Vec4 local) {
  const MapView v = chmap_view();
  if (!(local.z > 0.0f)) return false;
  const f32 half_h = local.z * v.tan_half_fov;
  return std::fabs(local.y) <= half_h && std::fabs(local.x) <= half_h * v.aspect;
}

// Builds a frame whose third axis runs from the eye through the point, so what is drawn in it
// faces the viewer. An eye exactly on the point has no direction, and the z axis stands in.
// Looking along +z gives side = x and top = y, an unturned frame.
Mat34 chmap_facing_frame(Vec4 eye, Vec4 point, f32 scale) {
  Vec4 axis{};
  if (!math_vec3_normalize(&axis, math_vec3_sub(point, eye))) axis = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  // A side axis square to the view axis, then the third square to both.
  const Vec4 up = std::fabs(axis.y) < 0.99f ? Vec4{0.0f, 1.0f, 0.0f, 0.0f} : Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  Vec4 side{up.y * axis.z - up.z * axis.y, up.z * axis.x - up.x * axis.z, up.x * axis.y - up.y * axis.x, 0.0f};
  if (!math_vec3_normalize(&side, side)) side = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  const Vec4 top{axis.y * side.z - axis.z * side.y, axis.z * side.x - axis.x * side.z,
                 axis.x * side.y - axis.y * side.x, 0.0f};
  Mat34 m{};
  const Vec4 cols[3] = {side, top, axis};
  const f32 o[3] = {point.x, point.y, point.z};
  // The axes are the matrix's columns but it is stored by rows, so row r collects component r of
  // each axis, with the position in the last place.
  for (u32 r = 0; r < 3; ++r) {
    const f32 c[3] = {r == 0 ? cols[0].x : r == 1 ? cols[0].y : cols[0].z,
                      r == 0 ? cols[1].x : r == 1 ? cols[1].y : cols[1].z,
                      r == 0 ? cols[2].x : r == 1 ? cols[2].y : cols[2].z};
    m.r[r] = Vec4{c[0] * scale, c[1] * scale, c[2] * scale, o[r]};
  }
  return m;
}

// Runs backwards, from 10000 down towards 0, and then starts over: a clock of 3.5 gives 9996.5.
// The remainder is taken in double before narrowing, so a long-running clock does not lose its
// fractions.
f32 chmap_warp_time(f64 clock) {
  return kSceneTimeWrap - static_cast<f32>(std::fmod(clock, static_cast<f64>(kSceneTimeWrap)));
}

u32 chmap_draw_warps(const MapWarpRing* ring) {
  const ChallengeMap& m = g_chmap;
  const MapState& s = g_chmap_state;
  if (m.cells == nullptr) return 0;
  const CameraRecord* cam = scene_host_scene_camera();
  const Vec4 eye = cam != nullptr ? math_mat34_column(cam->world, 3) : Vec4{};
  const f32 time = chmap_warp_time(s.clock);
  u32 drawn = 0;
  for (u32 i = 0; i < m.cell_count; ++i) {
    const MapCell& c = m.cells[i];
    const u32 group = c.id >> 8;
    if (group != kMapGroupEntrance && group != kMapGroupExit) continue;
    if (c.column == kMapNoColumn) continue;  // not on the map
    const f32 column = static_cast<f32>(c.column), row = static_cast<f32>(c.row);
    // The view test needs the camera-space point, whereas the packets and boxes below take the
    // world point, so the position is worked out in both spaces.
    if (!chmap_in_view(chmap_grid_local(column, row, kSceneCellPush))) continue;
    const Vec4 point = chmap_grid_to_world(column, row, kSceneCellPush);
    // Differs from cell to cell, so neighbouring warps do not move alike, but holds from frame to
    // frame because chmap_enter draws s.seed once per visit.
    const u32 seed = i ^ s.seed;
    // Counts warps in view, before it is known whether one can be drawn; the return value is
    // therefore not a count of successful draws.
    ++drawn;
    if (chmap_far_side(column)) {
      if (ring == nullptr) continue;
      Vec4 axis{};
      if (!math_vec3_normalize(&axis, math_vec3_sub(point, eye))) axis = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
      // One unit beyond the point on the line from the eye, which gives the packet its direction
      // away from the viewer.
      const Vec4 to{point.x + axis.x, point.y + axis.y, point.z + axis.z, 1.0f};
      // Remembered before the packet is built, so that the arena bytes it takes up, from here to
      // the cursor after submitting, can be stored as a range. chmap_packet_drawn later matches
      // the reports of drawn packets against these ranges.
      const u8* const from = g_command_arena.cursor;
      EmitPacket* p = emit_packet_begin_xform(point, to, &fxdef_map_marker, seed, static_cast<i32>(ring->count),
                                              0xFFFFFFFFu, time, time);
      if (p == nullptr) {
        ++g_chmap_scene_counts.refused;
        continue;
      }
      p->size = ring->scale;
      emit_packet_submit(p, -1);
      ++g_chmap_scene_counts.warp_packets;
      if (g_command_arena.cursor != from && !g_chmap_warp_ranges.add(from, g_command_arena.cursor, g_frame.frame_counter)) {
        ++g_chmap_scene_counts.refused;
      }
      continue;
    }
    if (g_chmap_scene_ops.draw == nullptr) continue;
    const Mat34 frame = chmap_facing_frame(eye, point, 1.0f);
    // The boxes share frame and time and differ in definition and seed. The first is xored with 0
    // and so keeps the cell's own seed.
    for (u32 b = 0; b < kMapBoxes; ++b) {
      if (g_chmap_scene_ops.draw(&kMapBoxDefs[b], &g_chmap_box_ranges[b], frame, time, seed ^ kSceneBoxSeeds[b]) > 0) {
        ++g_chmap_scene_counts.warp_boxes;
      } else {
        ++g_chmap_scene_counts.refused;
      }
    }
  }
  return drawn;
}

void chmap_packet_drawn(const EmitPacketNode* packet) {
  // The frame counter goes along here as it did when the range was added, tying a report to the
  // frame it belongs to.
  if (g_chmap_warp_ranges.report(packet, g_frame.frame_counter)) ++g_chmap_scene_counts.warp_packets_drawn;
}

bool chmap_label_point(u32 cell, f32* x, f32* y) {
  const MapCell& c = g_chmap.cells[cell];
  const MapView v = chmap_view();
  const Vec4 icon = chmap_grid_local(static_cast<f32>(c.column), static_cast<f32>(c.row), kSceneCellPush);
  // 2 units below the icon, along the camera's up axis.
  const Vec4 p{icon.x, icon.y - kSceneLabelDrop, icon.z, 1.0f};
  // Keeps the divisions below away from zero and from points behind the camera. On false, x and y
  // are left unwritten.
  if (!(p.z > 1.0f / 1024.0f)) return false;
  // Perspective division to -1..1, then scaled to the 1280 by 720 design frame with y turned to
  // run downwards. A point on the view axis lands at (640, 360), one at the lower edge at y = 720.
  const f32 nx = p.x / (p.z * v.tan_half_fov * v.aspect);
  const f32 ny = p.y / (p.z * v.tan_half_fov);
  *x = (nx + 1.0f) * 640.0f;
  *y = (1.0f - ny) * 360.0f;
  return true;
}

u32 chmap_label_text(u32 cell, char out[4]) {
  const MapCell& c = g_chmap.cells[cell];
  if (c.id >> 8 != kMapGroupChallenge) return 0;
  const Challenge* ch = chal_instance(c.id & 0xFFu);
  // The name comes from the challenge's own map column and row, not from the cell's grid position:
  // column 2 and row 5 read "C5". Columns past Z and row 0 have no name, and length 0 makes the
  // caller skip the label.
  if (ch == nullptr || ch->map_column >= 26 || ch->map_row == 0) return 0;
  out[0] = static_cast<char>('A' + ch->map_column);
  out[1] = static_cast<char>('0' + ch->map_row);
  out[2] = 0;
  return 2;
}

u32 chmap_draw_labels(const UiDrawState* ds) {
  const ChallengeMap& m = g_chmap;
  if (m.cells == nullptr || ds == nullptr) return 0;
  TextStyle style{};
  ui_text_style_defaults(&style);
  style.draw_state = kTextBlendPrenormal;
  style.layout = kSceneLabelLayout;
  style.size = UiLength{kSceneLabelSize, 0, 0};
  style.draw_state = static_cast<u16>(style.draw_state | kTextStateElement);
  style.params.colour = kSceneLabelColour;
  u32 n = 0;
  for (u32 i = 0; i < m.cell_count; ++i) {
    const MapCell& c = m.cells[i];
    // Labels on the far side would show through the near part of the cylinder's wall, so they are
    // left out. There is no view test here; the clip rectangle cuts what lies outside the frame.
    if (c.id >> 8 != kMapGroupChallenge || chmap_far_side(static_cast<f32>(c.column))) continue;
    char text[4];
    const u32 length = chmap_label_text(i, text);
    f32 x = 0.0f, y = 0.0f;
    if (length == 0 || !chmap_label_point(i, &x, &y)) continue;
    // A box of 96 by 48 around the point. The layout centres the text in it, so the label sits on
    // the point whatever its width.
    const UiRect box{x - kSceneLabelHalfWidth, y - kSceneLabelSize, x + kSceneLabelHalfWidth, y + kSceneLabelSize, 0, 0};
    ui_text_draw(text, length, box, ds, 0, style, kSceneElementRect);
    ++n;
  }
  g_chmap_scene_counts.labels += n;
  return n;
}

const UiDrawState* chmap_element_begin() {
  MapState& s = g_chmap_state;
  // The transition is worked out first, because beginning the element reads the values it leaves
  // in s.element. The clock it runs on is advanced by chmap_update.
  ui_element_transition(s.element.clock, s.element.start, &s.element, kUiElementPlain);
  UiRect grown{};
  const UiDrawState* ds = ui_element_begin(kSceneElementRect, &grown, s.element, kUiElementPlain, true, s.seed);
  if (ds == nullptr) {
    ++g_chmap_scene_counts.refused;
  } else {
    ++g_chmap_scene_counts.elements;
  }
  return ds;
}

// ---- Models and icons ----------------------------------------------------------------------------

// The icons' instances take every pass their materials' items name (a
// mask of 0 gives them none, so no pass would draw them).
constexpr u32 kMapModelPasses = 0xFF;

namespace {

const ModelAsset* scene_model(ItemHandle item) {
  RecordRef a;
  // The size check comes before the cast, so a record too short to hold a ModelAsset is treated
  // like a missing one.
  if (item != 0 && dtype_handle_record(&g_level_scope, item, 0, &a) && a.has(0, sizeof(ModelAsset))) {
    return reinterpret_cast<const ModelAsset*>(a.data);
  }
  return nullptr;
}

u32 scene_colour_byte(f32 v) {
  // Rounds to nearest, 0.5 giving 128. The clamp is done on the float because converting an
  // out-of-range float to unsigned is undefined.
  const f32 c = v * 255.0f + 0.5f;
  return c <= 0.0f ? 0u : c >= 255.0f ? 255u : static_cast<u32>(c);
}

// The root: the point, turned about the vertical axis by `angle`, scaled.
Mat34 scene_root(Vec4 point, f32 angle, f32 scale) {
  const f32 c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  Mat34 m{};
  m.r[0] = Vec4{c, 0.0f, s, point.x};
  m.r[1] = Vec4{0.0f, scale, 0.0f, point.y};
  m.r[2] = Vec4{-s, 0.0f, c, point.z};
  return m;
}

}  // namespace

void chmap_model_colour(const f32 rgba[4], u32 out[4]) {
  // Packs the first component into the lowest byte and the fourth into the highest, so {1, 0.5, 0,
  // 1} becomes 0xFF0080FF. The word is repeated in the four entries.
  const u32 word = scene_colour_byte(rgba[0]) | scene_colour_byte(rgba[1]) << 8 | scene_colour_byte(rgba[2]) << 16 |
                   scene_colour_byte(rgba[3]) << 24;
  for (u32 i = 0; i < 4; ++i) out[i] = word;
}

f32 chmap_reward_state(u32 cell) {
  const MapCell& c = g_chmap.cells[cell];
  const u32 bit = c.id & 0xFFu;
  const SaveImage* image = save_image_live();
  f32 s = image != nullptr && bit < 64 && ((image->unlock_mask >> bit) & 1u) != 0 ? 1.0f : 0.0f;
  const MapUnlockReport& r = g_chmap_report;
  // While the announcement runs, a newly won reward follows the wave instead of the saved mask,
  // which may hold its bit already and would show it finished too early.
  if (r.state != 0 && bit < 64 && ((r.new_bits >> bit) & 1u) != 0) {
    s = 0.0f;
    for (u32 i = 0; i < r.count; ++i) {
      if (r.entries[i].target != cell) continue;
      // The wave reaches an entry at its depth + 1, the same moment its cue plays in
      // chmap_unlock_announce, and the state then rises from 0 to 1 over one unit, or half a
      // second. At depth 2 and wave position 3.25 it is 0.25.
      const f32 x = r.wave_position - static_cast<f32>(r.entries[i].depth + 1);
      s = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
      break;
    }
  }
  return s;
}

u32 chmap_draw_models(const UiDrawState* ds) {
  const ChallengeMap& m = g_chmap;
  if (m.cells == nullptr) return 0;
  const ModelAsset* reward = scene_model(m.models[0]);
  const ModelAsset* dot = scene_model(m.models[1]);
  u32 pose_count = 0;
  const Mat34* stored = reward != nullptr ? gfx_model_poses(reward, &pose_count) : nullptr;
  u32 reward_colour[4], dot_colour[4];
  chmap_model_colour(kMapModelDescs[0].colour, reward_colour);
  chmap_model_colour(kMapModelDescs[1].colour, dot_colour);
  u32 n = 0;
  for (u32 i = 0; i < m.cell_count; ++i) {
    const MapCell& c = m.cells[i];
    const u32 group = c.id >> 8;
    if (c.column == kMapNoColumn) continue;
    const Vec4 point = chmap_grid_to_world(static_cast<f32>(c.column), static_cast<f32>(c.row), kSceneCellPush);
    if (group == kMapGroupStart || group == kMapGroupJunction) {
      if (dot == nullptr || ds == nullptr) continue;
      // The dot's own root entry, placed at the cell.
      if (ui_model_draw_indexed(dot, ds, 0, kUiModelWorld, 0, scene_root(point, 0.0f, kMapModelDescs[1].scale), 0,
                                dot_colour) > 0) {
        ++g_chmap_scene_counts.dots;
        ++n;
      }
      continue;
    }
    if (group != kMapGroupReward || reward == nullptr || ds == nullptr) continue;
    // The moving node sinks and turns with the reward's state.
    f32 angle = 0.0f, height = 1.0f;
    chmap_reward_pose(chmap_reward_state(i), &angle, &height);
    Mat34* pose = nullptr;
    if (stored != nullptr && pose_count > 0 && m.reward_node >= 0 && static_cast<u32>(m.reward_node) < pose_count) {
      pose = static_cast<Mat34*>(gfx_command_take(sizeof(Mat34) * pose_count, 16));
      if (pose != nullptr) {
        // The stored poses belong to the model and serve each reward cell, so the changes go into
        // a copy made for this one draw.
        std::memcpy(pose, stored, sizeof(Mat34) * pose_count);
        Mat34& node = pose[m.reward_node];
        // Multiplying on the right turns the node about its own origin and leaves its translation
        // as it was; the line below then scales just the height of that translation.
        node = math_mat34_mul(node, scene_root(Vec4{}, angle, 1.0f));
        node.r[1].w *= height;
      }
    }
    // A UI model with its moving node posed (the stored poses when the
    // node is unknown).
    if (ui_model_draw_posed(0, ds, reward, kUiModelWorld, 0, scene_root(point, 0.0f, kMapModelDescs[0].scale), pose,
                            reward_colour) == 0) {
      continue;
    }
    ++g_chmap_scene_counts.rewards;
    if (pose != nullptr) ++g_chmap_scene_counts.rewards_posed;
    ++n;
  }
  return n;
}

// The last icon is shared by challenges that report themselves special and by those whose level is
// too high for an icon of its own. A cell without a challenge gives kMapIcons, one past the end,
// which the caller's range check filters out.
u32 chmap_icon_of(u32 cell) {
  const Challenge* ch = chal_instance(g_chmap.cells[cell].id & 0xFFu);
  if (ch == nullptr) return kMapIcons;
  if (ch->ops != nullptr && ch->ops->special != nullptr && ch->ops->special(ch)) return kMapIcons - 1;
  const u32 level = ch->rule != nullptr ? ch->rule->level : 0u;
  return level < kMapIcons - 1 ? level : kMapIcons - 1;
}

Mat34 chmap_icon_root(u32 icon, Vec4 point, f64 clock) {
  const MapIcon& d = kMapIconDescs[icon];
  // The turn is reduced to one revolution in double before narrowing, so the spin stays smooth
  // however long the map is open. A rate of 1 at clock 4 gives 4 radians, wrapped to about -2.28.
  const f32 angle = scene_wrap_pi(static_cast<f32>(std::fmod(static_cast<f64>(d.rate) * clock, 2.0 * kScenePi)));
  // A quaternion holds the sine and cosine of half the angle, hence the halving.
  const f32 h = 0.5f * angle;
  const f32 s = std::sin(h);
  const Mat34 r = math_quat_to_mat34(Quat{d.axis[0] * s, d.axis[1] * s, d.axis[2] * s, std::cos(h)});
  Mat34 m = r;
  m.r[0].w = point.x;
  m.r[1].w = point.y;
  m.r[2].w = point.z;
  return m;
}

u32 chmap_draw_challenges() {
  const ChallengeMap& m = g_chmap;
  if (m.cells == nullptr) return 0;
  // Counting first allows each icon's cells to go out as one instanced draw from an array of
  // exactly the right size. The filter here and the one in the filling loop below must stay the
  // same, or the array ends up short or partly unfilled.
  u32 per_icon[kMapIcons] = {};
  for (u32 i = 0; i < m.cell_count; ++i) {
    const MapCell& c = m.cells[i];
    if (c.id >> 8 != kMapGroupChallenge || c.column == kMapNoColumn) continue;
    const u32 icon = chmap_icon_of(i);
    if (icon < kMapIcons) ++per_icon[icon];
  }
  u32 instances = 0;
  for (u32 icon = 0; icon < kMapIcons; ++icon) {
    const ModelAsset* model = scene_model(m.icons[icon]);
    if (model == nullptr || per_icon[icon] == 0) continue;
    auto* inst = static_cast<ModelInstance*>(gfx_command_take(sizeof(ModelInstance) * per_icon[icon], 16));
    if (inst == nullptr) {
      ++g_chmap_scene_counts.refused;
      // Costs this icon's cells alone; the remaining icons still get their own arrays.
      continue;
    }
    u32 k = 0;
    for (u32 i = 0; i < m.cell_count && k < per_icon[icon]; ++i) {
      const MapCell& c = m.cells[i];
      if (c.id >> 8 != kMapGroupChallenge || c.column == kMapNoColumn || chmap_icon_of(i) != icon) continue;
      const Vec4 point = chmap_grid_to_world(static_cast<f32>(c.column), static_cast<f32>(c.row), kSceneCellPush);
      inst[k] = ModelInstance{};
      inst[k].root = chmap_icon_root(icon, point, g_chmap_state.clock);
      inst[k].root2 = inst[k].root;
      ++k;
    }
    gfx_model_draw_instances(model, 0, inst, k, nullptr, kMapModelPasses);
    ++g_chmap_scene_counts.icon_draws;
    instances += k;
  }
  g_chmap_scene_counts.icon_instances += instances;
  return instances;
}

// ---- The cursor's ship ------------------------------------------------------------------------------

namespace {

// Twice the push of the cells' pieces, so the ship is drawn nearer the camera than the icon it
// stands on.
constexpr f32 kSceneShipPush = 4.0f;
constexpr f32 kSceneShipScale = 0.45f;
constexpr u32 kSceneShipSeed = 0x1232E7B8u;

}  // namespace

Mat34 chmap_ship_frame() {
  const MapState& s = g_chmap_state;
  // Takes the cursor's drawn position, which is fractional during a slide, rather than its cell,
  // so the ship glides between cells.
  const Vec4 p = chmap_grid_local(s.cursor.x, s.cursor.y, kSceneShipPush);
  // A quarter turn about the vertical axis: x to -z, z to x.
  Mat34 local{};
  local.r[0] = Vec4{0.0f, 0.0f, kSceneShipScale, p.x};
  local.r[1] = Vec4{0.0f, kSceneShipScale, 0.0f, p.y};
  local.r[2] = Vec4{-kSceneShipScale, 0.0f, 0.0f, p.z};
  const CameraRecord* cam = scene_host_scene_camera();
  // The frame is built in camera space and then carried into the world, so the ship keeps its
  // attitude to the viewer as the camera moves.
  return cam != nullptr ? math_mat34_mul(cam->world, local) : local;
}

bool chmap_draw_ship() {
  if (g_chmap_scene_ops.ship == nullptr) return false;
  u32 effects = 0;
  // The effect count is added to the totals only after the hook reports success, so a failed draw
  // leaves both counters unchanged.
  if (!g_chmap_scene_ops.ship(chmap_ship_frame(), g_chmap_state.seed ^ kSceneShipSeed, &effects)) return false;
  ++g_chmap_scene_counts.ships;
  g_chmap_scene_counts.ship_effects += effects;
  return true;
}
