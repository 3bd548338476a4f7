// The challenge map while it is open: entering, the per-frame update with
// its states, the camera's springs, the cursor's moves and slides, the
// pointer's picks and the unlock wave with its notice.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/anim/camera.h"
#include "engine/audio/cue_pools.h"
#include "engine/batches/lit_batch.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/gfx/state.h"
#include "engine/input/input.h"
#include "engine/ui/menu_list.h"
#include "engine/ui/level/string_table.h"
#include "game/common/run_clocks.h"
#include "game/environments/scene_host.h"
#include "game/progress/save_image.h"
#include "game/screens/challenge_map_state.h"
#include "game/screens/hud_panels.h"
#include "game/screens/screen_managers.h"
#include "game/screens/song_screens.h"
#include "game/screens/unlock_labels.h"
#include "platform/common/calllog.h"

// Runs the open challenge map from one shared record, g_chmap_state, which the input code, pointer
// callbacks, springs and layout helpers work on in turn. chmap_enter must come first: it places
// the cursor and camera and clears what a previous visit left. chmap_update then steps the unlock
// announcement each frame, turns keys or a clicked cell into cursor slides, acts on select and
// back according to the state, and eases distance, camera and zoom towards their targets. Pointer
// callbacks just leave marks (pending, hovered, pointer_select) for an update to act on.
MapState g_chmap_state = {};
MapCounts g_chmap_counts = {};

namespace {

constexpr f32 kNavStartDistance = 35.0f;
constexpr f32 kNavInfoDistance = 20.0f;
// Zoom works as a vertical shift, not a scale: chmap_grid_local subtracts 3 units of height per
// unit of zoom. Browsing at -0.8 lifts the map by 2.4 units, while closing heads for 50, which is
// 150 units down.
constexpr f32 kNavBrowseZoom = -0.8f;
constexpr f32 kNavCloseZoom = 50.0f;
// Serves both as the zoom chmap_state_reset starts from and as the threshold past which a closing
// map turns off. Keep it below kNavCloseZoom: a spring merely approaches its target, so a
// threshold at or above the target could leave the map closing forever.
constexpr f32 kNavOffZoom = 30.0f;
constexpr u8 kNavInputDelay = 10;
constexpr f32 kNavSlideSpeed = 6.0f;  // grid units per second
constexpr f32 kNavPickHalf = 1.4f;
constexpr u32 kNavConfirmControl = 16;
// Menu actions of the two steppers: up, down, left, right.
constexpr u32 kNavActionUp = 1;
constexpr u32 kNavActionDown = 2;
constexpr u32 kNavActionLeft = 3;
constexpr u32 kNavActionRight = 4;

// Gives null for an index past the table or for a map without cells. The helpers below accept that
// null, so a caller can pass an unchecked index straight through them.
MapCell* nav_cell(u16 index) {
  const ChallengeMap& m = g_chmap;
  return m.cells != nullptr && index < m.cell_count ? &m.cells[index] : nullptr;
}
u16 nav_index(const MapCell* c) { return c != nullptr ? static_cast<u16>(c - g_chmap.cells) : kMapNoCell; }
// An id holds the group in its high byte and the index within the group in its low byte: 0x0203 is
// group 2, index 3.
u32 nav_group(const MapCell* c) { return c != nullptr ? static_cast<u32>(c->id >> 8) : 0xFFu; }
bool nav_warp(const MapCell* c) {
  const u32 g = nav_group(c);
  return g == kMapGroupEntrance || g == kMapGroupExit;
}
// A link counts when the backward slot is filled and its open bit is set. Both the restored cursor
// in chmap_enter and the clicks in chmap_pick_click rely on this as the test that a cell may be
// stood on.
bool nav_open_incoming(const MapCell* c) {
  if (c == nullptr) return false;
  for (u32 k = 0; k < 3; ++k) {
    if (c->back[k] != nullptr && (c->back_kind[k] & kMapLinkOpen) != 0) return true;
  }
  return false;
}

// The information panel's fields for a cell.
void nav_panel_tell(u16 index) {
  const MapCell* c = nav_cell(index);
  if (c == nullptr) return;
  ChallengeInfoPanel& p = g_hud_panels.challenge;
  p.kind = nav_group(c);
  p.index = c->id & 0xFFu;
}
void nav_panel_target(f32 target) { g_hud_panels.challenge.target = target; }
void nav_panel_deselect() {
  HudPanelHeader& h = g_hud_panels.challenge.panel.header;
  // Raised just on the step from wanted to not wanted, so deselecting twice does not report a
  // second change.
  if (h.wanted != 0) h.changed = 1;
  h.wanted = 0;
}

bool nav_select_pressed() { return menu_input().pressed(kMenuActionConfirm); }

// Sets the cell and its drawn position together, so x and y land exactly on the grid. It leaves
// previous alone; a caller that ends a slide has to clear that itself.
void nav_place_cursor(u16 index) {
  MapCursor& c = g_chmap_state.cursor;
  c.cell = index;
  const MapCell* cell = nav_cell(index);
  c.x = cell != nullptr ? static_cast<f32>(cell->column) : 0.0f;
  c.y = cell != nullptr ? static_cast<f32>(cell->row) : 0.0f;
}

void nav_publish() {
  MapState& s = g_chmap_state;
  const MapCell* c = nav_cell(s.cursor.cell);
  s.cursor_id = c != nullptr ? c->id : 0;
}

}  // namespace

void chmap_cue(u32 row) {
  // The bound protects the counter table only; a row beyond it is still played.
  if (row < kMapCueRows) ++g_chmap_counts.cues[row];
  screen_play_ui_cue(row, CueParams{});
}

void chmap_state_reset() {
  MapState& s = g_chmap_state;
  s = MapState{};
  s.cursor.cell = 0;
  s.cursor.previous = kMapNoCell;
  s.cursor.queued = kMapNoCell;
  s.pending = kMapNoCell;
  s.hovered = kMapNoCell;
  s.zoom = kNavOffZoom;
  s.zoom_target = kNavOffZoom;
  s.distance = kNavStartDistance;
  s.distance_target = kNavStartDistance;
  s.steppers[0].state = -1;
  s.steppers[1].state = -1;
}

bool chmap_prepare() {
  plat::calllog_record("chmap_prepare");
  SaveImage* image = save_image_live();
  return image != nullptr && chmap_reach(0, image, nullptr) != 0;
}

bool chmap_announce_busy() {
  // A report that waits in state 0 with entries is busy too, so the answer is already true before
  // chmap_unlock_announce takes its first step.
  const MapUnlockReport& r = g_chmap_report;
  return !(r.state == 0 && r.count == 0);
}

MapView chmap_view() {
  const CameraRecord* cam = scene_host_scene_camera();
  const f32 fov = cam != nullptr && cam->fov > 0.0f ? cam->fov : kSceneCameraFov;
  f32 aspect = gfx_backbuffer_aspect().x;
  // The negated comparison also sends a NaN aspect to the 4:3 fallback.
  if (!(aspect > 0.0f)) aspect = 4.0f / 3.0f;
  return MapView{aspect, std::tan(fov * 0.5f)};
}

// Takes a column and returns a camera position in units, 5 per column. The map has two separate
// stretches, one from column 0 and one from column 97, and the camera is held inside the one that
// x lies in. With aspect 16/9, a half-angle tangent of 0.5 and distance 35, v is about 23.3, so on
// a long main stretch column 2 (10 units) is held at 23.3 and column 10 (50 units) passes
// unchanged.
f32 chmap_camera_x_for(f32 x, f32 distance, const MapView& view) {
  const ChallengeMap& m = g_chmap;
  const bool main = x < 96.9999f;
  const f32 start = main ? 0.0f : 97.0f;
  const f32 end = static_cast<f32>(main ? m.main_end : m.final_end);
  const f32 v = view.aspect * view.tan_half_fov * distance * 0.75f;
  if ((end - start) * 5.0f < 2.0f * v) return (start + end) * 5.0f * 0.3f;
  const f32 lo = start * 5.0f + v;
  const f32 hi = end * 5.0f - v;
  const f32 c = x * 5.0f;
  return c < lo ? lo : (c > hi ? hi : c);
}

f32 chmap_camera_x_target(f32 distance) { return chmap_camera_x_for(g_chmap_state.cursor.x, distance, chmap_view()); }

// Closed-form step of a critically damped spring, so the result stays stable for a long frame and
// does not depend on how time is split while the target stands still. Going from 35 to 20 at omega
// 10 from rest, a step of 0.1 s gives d = 15, k = 150 and d2 = 30 * 0.368 = 11.0, so x becomes
// about 31.0 and the velocity about -55.
void chmap_spring(f32* x, f32* v, f32 target, f32 omega, f32 dt) {
  const f32 d = *x - target;
  const f32 e = std::exp(-omega * dt);
  const f32 k = *v + omega * d;
  const f32 d2 = (d + k * dt) * e;
  *v = k * e - omega * d2;
  *x = target + d2;
}

void chmap_enter() {
  plat::calllog_record("chmap_enter");
  MapState& s = g_chmap_state;
  if (g_chmap_counts.enters++ == 0) g_chmap_counts.first_open_links = g_chmap.open_links;
  s.entered = 1;
  // The information element starts over.
  s.element.clock = 0.0;
  s.element.key_time = 0.0f;
  s.element.segment = 0;
  s.element.owner_byte = 0;
  s.element.identity = rand_next_u32(&g_frame.random);
  s.element.start = 0.0;
  s.element.spring = 0.0f;
  s.element.velocity = 0.0f;
  // The saved cell when a link into it is open, else the start.
  const SaveOptions& o = g_save.live_options;
  u16 start = 0;
  // The saved index may belong to a cell whose links are no longer open, or to no cell at all;
  // either case falls back to cell 0.
  if (const MapCell* saved = nav_cell(o.map_cursor); saved != nullptr && nav_open_incoming(saved)) start = o.map_cursor;
  s.cursor.previous = kMapNoCell;
  s.cursor.queued = kMapNoCell;
  s.cursor.queued_flag = 0;
  s.cursor.slide_time = 0.0f;
  s.cursor.vertical = 0;
  // Has to come before the camera is set below, which reads cursor.x. The camera then starts at
  // its target with no velocity, so entering shows no sideways glide.
  nav_place_cursor(start);
  s.pending = kMapNoCell;
  s.hovered = kMapNoCell;
  s.pointer_select = 0;
  s.distance = kNavStartDistance;
  s.distance_target = kNavStartDistance;
  s.distance_velocity = 0.0f;
  s.camera_x = chmap_camera_x_for(s.cursor.x, kNavStartDistance, chmap_view());
  s.camera_x_target = s.camera_x;
  s.camera_x_velocity = 0.0f;
  s.clock = 0.0;
  s.input_delay = kNavInputDelay;
  s.seed = rand_next_u32(&g_frame.random);
  s.result = kMapResultNone;
  s.wave_depth = 0;
  s.steppers[0] = MenuTwoWayState{0.0f, -1};
  s.steppers[1] = MenuTwoWayState{0.0f, -1};
  batch_lit_set_textured_ramp(1.0f);
  chmap_letter_colours();
  nav_publish();
}

void chmap_back() {
  nav_panel_deselect();
  // Starts the closing motion only; chmap_update turns the map off when the zoom has run far
  // enough. A map that is already off stays off.
  if (g_chmap_state.state != kMapOff) g_chmap_state.state = kMapClosing;
}

void chmap_panel_select_begin() {
  MapState& s = g_chmap_state;
  HudPanelHeader& h = g_hud_panels.challenge.panel.header;
  h.wanted = 1;
  h.changed = 1;
  nav_panel_target(0.0f);
  nav_panel_tell(s.hovered != kMapNoCell ? s.hovered : s.cursor.cell);
}

// ---- Moves --------------------------------------------------------------------------------------

u32 chmap_path_direction(u32 target) {
  // Breadth-first search from the cursor's cell, returning the direction of the first step on a
  // path with the fewest links. Each queued node carries the direction it left the start by: for a
  // route right, right, up the answer is the direction of the first right. The result 4 means no
  // step: a bad index, no scratch memory, an unreachable target, or a target that is the cursor's
  // own cell.
  const ChallengeMap& m = g_chmap;
  MapState& s = g_chmap_state;
  if (m.cells == nullptr || target >= m.cell_count || s.cursor.cell >= m.cell_count) return 4;
  UpwardScope scope;
  const u32 n = m.cell_count;
  auto* visited = static_cast<u8*>(mem_up_try(&g_arena, n, 1));
  struct Node {
    u16 cell;
    u16 first;
  };
  // Every cell enters the ring at most once: a ring of the cell count
  // never overruns.
  auto* ring = static_cast<Node*>(mem_up_try(&g_arena, sizeof(Node) * n, alignof(Node)));
  if (visited == nullptr || ring == nullptr) return 4;
  std::memset(visited, 0, n);
  u32 head = 0;
  u32 size = 0;
  visited[s.cursor.cell] = 1;
  for (u32 d = 0; d < 4; ++d) {
    MapCell* next = chmap_neighbour(d, &m.cells[s.cursor.cell]);
    const u16 i = nav_index(next);
    // The null test must stay first: a missing neighbour has the index kMapNoCell, which must not
    // be used to index visited.
    if (next == nullptr || visited[i] != 0) continue;
    if (i == target) return d;
    visited[i] = 1;
    ring[(head + size++) % n] = Node{i, static_cast<u16>(d)};
  }
  while (size > 0) {
    const Node at = ring[head];
    head = (head + 1) % n;
    --size;
    for (u32 d = 0; d < 4; ++d) {
      MapCell* next = chmap_neighbour(d, &m.cells[at.cell]);
      const u16 i = nav_index(next);
      if (next == nullptr || visited[i] != 0) continue;
      if (i == target) return at.first;
      // Marked when queued rather than when taken out, which is what keeps a cell from entering
      // the ring twice.
      visited[i] = 1;
      ring[(head + size++) % n] = Node{i, at.first};
    }
  }
  return 4;
}

// Starts a slide, or jumps between the two ends of a warp. The cell becomes the target at once and
// previous keeps the origin, so previous != kMapNoCell is the sign that a slide is running. Code
// that reads cursor.cell during a slide therefore sees where the cursor will arrive, not where it
// is drawn.
void chmap_cursor_move_to(u32 target, bool vertical) {
  MapState& s = g_chmap_state;
  MapCursor& c = s.cursor;
  const MapCell* to = nav_cell(static_cast<u16>(target));
  if (to == nullptr) return;
  if (c.previous != kMapNoCell) {
    // One move can wait behind the running slide. The first request keeps the place and later ones
    // are dropped until it has been taken.
    if (c.queued == kMapNoCell) {
      c.queued = static_cast<u16>(target);
      c.queued_flag = vertical ? 1 : 0;
    }
    return;
  }
  if (c.queued == target) c.queued = kMapNoCell;
  const u32 from_group = nav_group(nav_cell(c.cell));
  const u32 to_group = nav_group(to);
  if ((from_group == kMapGroupEntrance && to_group == kMapGroupExit) ||
      (from_group == kMapGroupExit && to_group == kMapGroupEntrance)) {
    // Through the warp at once.
    nav_place_cursor(static_cast<u16>(target));
    ++g_chmap_counts.jumps;
    chmap_cue(kMapCueJump);
    if (c.queued != kMapNoCell) {
      const u16 q = c.queued;
      // Emptied before the nested call, which then finds nothing queued and cannot recurse
      // further.
      c.queued = kMapNoCell;
      chmap_cursor_move_to(q, c.queued_flag != 0);
    }
    return;
  }
  c.previous = c.cell;
  c.cell = static_cast<u16>(target);
  c.slide_time = 0.0f;
  c.vertical = vertical ? 1 : 0;
  ++g_chmap_counts.slides;
  chmap_cue(kMapCueSlide);
}

void chmap_cursor_step(f32 dt) {
  MapCursor& c = g_chmap_state.cursor;
  const MapCell* from = nav_cell(c.previous);
  const MapCell* to = nav_cell(c.cell);
  if (from == nullptr || to == nullptr) {
    c.previous = kMapNoCell;
    return;
  }
  // Time since the slide began times speed, giving the grid units travelled along the route. The
  // route has one corner, so its length is |dx| + |dy|: 3 across and 1 down is 4 units, about 0.67
  // s at 6 units per second.
  const f32 covered = (c.slide_time + dt) * kNavSlideSpeed;
  const f32 dx = static_cast<f32>(to->column) - static_cast<f32>(from->column);
  const f32 dy = static_cast<f32>(to->row) - static_cast<f32>(from->row);
  if (std::fabs(dx) + std::fabs(dy) < covered) {
    nav_place_cursor(c.cell);
    c.previous = kMapNoCell;
    if (c.queued != kMapNoCell) {
      const u16 q = c.queued;
      c.queued = kMapNoCell;
      chmap_cursor_move_to(q, c.queued_flag != 0);
    }
    return;
  }
  c.slide_time += dt;
  const f32 sx = dx < 0.0f ? -1.0f : 1.0f;
  const f32 sy = dy < 0.0f ? -1.0f : 1.0f;
  const f32 x0 = static_cast<f32>(from->column);
  const f32 y0 = static_cast<f32>(from->row);
  if (dy == 0.0f) {
    c.x = x0 + sx * covered;
    c.y = y0;
  } else if (c.vertical == 0) {
    // The first leg runs across and what is left over goes into the second. For dx = 3, dy = 1 and
    // 3.5 units covered, the cursor stands at 3 across and 0.5 down; with vertical set it would be
    // 1 down and 2.5 across.
    const f32 a = covered < std::fabs(dx) ? covered : std::fabs(dx);
    c.x = x0 + sx * a;
    c.y = y0 + sy * (covered - a);
  } else {
    const f32 a = covered < std::fabs(dy) ? covered : std::fabs(dy);
    c.y = y0 + sy * a;
    c.x = x0 + sx * (covered - a);
  }
}

// Selecting a warp goes through it: an entrance to its exit (its middle
// forward link; its middle backward one leads back where the player came
// from), an exit on to the cell after it.
u16 chmap_warp_destination(u32 cell) {
  // Direction 3 is the step taken out of a warp. A cell that is no warp, or a warp without that
  // neighbour, gives kMapNoCell, which chmap_select_warp takes as nothing to do.
  MapCell* c = nav_cell(static_cast<u16>(cell));
  return nav_warp(c) ? nav_index(chmap_neighbour(3, c)) : kMapNoCell;
}

void chmap_select_warp() {
  const u16 to = chmap_warp_destination(g_chmap_state.cursor.cell);
  if (to != kMapNoCell) chmap_cursor_move_to(to, false);
}

void chmap_nav_input() {
  MapState& s = g_chmap_state;
  const i32 across = menu_two_way_step(kNavActionRight, &s.steppers[0], kNavActionLeft);
  const i32 down = menu_two_way_step(kNavActionDown, &s.steppers[1], kNavActionUp);
  MapCell* c = nav_cell(s.cursor.cell);
  if (c == nullptr) return;
  if (across == 0 && down == 0) {
    // With no key held, the cursor walks to the clicked cell one link per call, searching again
    // from the current cell. As cursor.cell is already the slide's destination, the next link is
    // found and queued while the slide still runs, so the walk does not stop at each cell.
    if (s.pending == kMapNoCell) return;
    if (s.pending == s.cursor.cell) {
      s.pending = kMapNoCell;
      return;
    }
    const u32 d = chmap_path_direction(s.pending);
    if (d < 4) chmap_cursor_move_to(nav_index(chmap_neighbour(d, c)), d < 2);
    return;
  }
  // A key press takes over from the pointer: it ends the walk to a clicked cell and returns the
  // panel to the cursor's own cell.
  s.pending = kMapNoCell;
  s.hovered = kMapNoCell;
  if (across != 0) {
    const u32 slot = 1;
    MapCell* to = nullptr;
    // Sideways moves use the middle slot, backward for left and forward for right. If that link is
    // missing or shut, a vertical press in the same frame still gets its turn below.
    if (across < 0 && c->back[slot] != nullptr && (c->back_kind[slot] & kMapLinkOpen) != 0) to = c->back[slot];
    if (across > 0 && c->forward[slot] != nullptr && (c->forward_kind[slot] & kMapLinkOpen) != 0) to = c->forward[slot];
    if (to != nullptr) {
      chmap_cursor_move_to(nav_index(to), false);
      return;
    }
  }
  if (down == 0) return;
  const u32 slot = down < 0 ? 0u : 2u;
  MapCell* to = nullptr;
  if (c->back[slot] != nullptr && (c->back_kind[slot] & kMapLinkOpen) != 0) to = c->back[slot];
  // Slot 0 leads up and slot 2 down in both link tables. When both have an open link, this later
  // test lets the forward one win.
  if (c->forward[slot] != nullptr && (c->forward_kind[slot] & kMapLinkOpen) != 0) to = c->forward[slot];
  if (to != nullptr) chmap_cursor_move_to(nav_index(to), true);
}

// ---- Layout on the cylinder ---------------------------------------------------------------------

Vec4 chmap_grid_local(f32 column, f32 row, f32 push) {
  const MapState& s = g_chmap_state;
  const MapView view = chmap_view();
  // Columns lie along the wall of a cylinder of radius 90, so arc length over radius is the angle.
  // The column under the camera has angle 0 and sits exactly at s.distance; one 18 columns away is
  // at 1 radian and lies 41.4 units deeper.
  const f32 theta = (s.camera_x - 5.0f * column) / 90.0f;
  const f32 y = 0.3f * view.tan_half_fov * s.distance - 3.0f * s.zoom - 3.0f * row;
  Vec4 p{90.0f * std::sin(theta), y, 90.0f * (1.0f - std::cos(theta)) + s.distance, 1.0f};
  // Pulls the point towards the camera along its own line of sight, so it comes nearer without
  // moving on the screen.
  if (push != 0.0f) {
    const f32 len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    if (len > 0.0f) {
      const f32 k = (len - push) / len;
      p = Vec4{p.x * k, p.y * k, p.z * k, 1.0f};
    }
  }
  return p;
}

Vec4 chmap_grid_to_world(f32 column, f32 row, f32 push) {
  const Vec4 p = chmap_grid_local(column, row, push);
  const CameraRecord* cam = scene_host_scene_camera();
  return cam != nullptr ? math_mat34_transform_point(cam->world, p) : p;
}

// The curve has carried the column more than 72 units deeper than the nearest one, which means a
// cosine below 0.2 or about 1.37 radians. With the camera centred on a column, that starts 25
// columns away.
bool chmap_far_side(f32 column) {
  const f32 theta = (g_chmap_state.camera_x - 5.0f * column) / 90.0f;
  return 90.0f * (1.0f - std::cos(theta)) > 72.0f;
}

// ---- Pointer ------------------------------------------------------------------------------------

void chmap_pick_add_cells() {
  const ChallengeMap& m = g_chmap;
  const MapState& s = g_chmap_state;
  if (m.cells == nullptr) return;
  const MapView view = chmap_view();
  // In columns, not units. Half the view's width at this distance would be a factor of 0.2 (5
  // units per column), so 0.24 reaches a fifth beyond the edge: about 7.5 columns instead of 6.2
  // at aspect 16/9, tangent 0.5 and distance 35.
  const f32 reach = view.aspect * view.tan_half_fov * s.distance * 0.24f;
  const f32 centre = s.camera_x * 0.2f;
  // The scene list holds 30: the cells nearest the middle register first,
  // so what a wide view drops lies at its edges.
  u16 order[kMapCellsMax];
  f32 away[kMapCellsMax];
  u32 n = 0;
  for (u32 i = 0; i < m.cell_count && n < kMapCellsMax; ++i) {
    const f32 d = std::fabs(static_cast<f32>(m.cells[i].column) - centre);
    if (d > reach) continue;
    u32 at = n++;
    // Insertion sort by distance from the centre; the strict comparison keeps cells at equal
    // distance in table order.
    while (at > 0 && away[at - 1] > d) {
      order[at] = order[at - 1];
      away[at] = away[at - 1];
      --at;
    }
    order[at] = static_cast<u16>(i);
    away[at] = d;
  }
  const CameraRecord* cam = scene_host_scene_camera();
  const Mat34 basis = cam != nullptr ? cam->world : math_mat34_identity();
  for (u32 k = 0; k < n; ++k) {
    const MapCell& c = m.cells[order[k]];
    const Vec4 p = chmap_grid_to_world(static_cast<f32>(c.column), static_cast<f32>(c.row), 0.0f);
    const UiPickBoxCallbacks cb{chmap_pick_click, chmap_pick_hover, nullptr, order[k], c.id};
    if (ui_pick_add(cb, &g_ui_pick_scene, Vec4{kNavPickHalf, kNavPickHalf, kNavPickHalf, 0.0f},
                    math_mat34_set_translation(basis, p)) != nullptr) {
      ++g_chmap_counts.picks;
    } else {
      ++g_chmap_counts.picks_dropped;
    }
  }
}

void chmap_pick_hover(u64 cell, bool) {
  MapState& s = g_chmap_state;
  // Stays set after the pointer moves off, until a key press or a change of state clears it.
  if (nav_cell(static_cast<u16>(cell)) != nullptr) s.hovered = static_cast<u16>(cell);
}

void chmap_pick_click(u64 cell, u32, const UiPickHit&) {
  MapState& s = g_chmap_state;
  const u16 i = static_cast<u16>(cell);
  const MapCell* c = nav_cell(i);
  // Cell 0 is accepted without an open link into it, as it is the start and the fallback of
  // chmap_enter.
  if (c == nullptr || (i != 0 && !nav_open_incoming(c))) return;
  if (i == s.cursor.cell || i == s.pending) {
    // A click on the warp under the cursor sets its far end as the walk's goal instead of raising
    // a select, so the next update's input step carries the cursor through.
    if (nav_warp(c) && i == s.cursor.cell) {
      s.pending = chmap_warp_destination(i);
      return;
    }
    s.pointer_select = 1;
    return;
  }
  s.pending = i;
}

// ---- The unlock announcement ---------------------------------------------------------------------

namespace {

// Names at most two rewards, those of the two lowest set bits; 64 stands for not found. The caller
// passes a non-zero mask, so first is a real bit.
void nav_notice(u64 bits) {
  char header[160];
  const char* row = text_string_get(kMapNoticeRow);
  std::snprintf(header, sizeof(header), "%s", row != nullptr ? row : "");
  u32 first = 64;
  u32 second = 64;
  for (u32 b = 0; b < 64; ++b) {
    if ((bits >> b & 1u) == 0) continue;
    if (first == 64) {
      first = b;
    } else {
      second = b;
      break;
    }
  }
  char a[256];
  char b[256];
  char text[768];
  unlock_reward_label(first, sizeof(a), a);
  i32 n = 0;
  if (second == 64) {
    n = std::snprintf(text, sizeof(text), "%s:\n%s", header, a);
  } else {
    unlock_reward_label(second, sizeof(b), b);
    n = std::snprintf(text, sizeof(text), "%s:\n%s\n%s", header, a, b);
  }
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, not the length it wrote, so the count is clamped to
  // what the buffer can hold before it is passed on.
  const u32 length = static_cast<u32>(n) < sizeof(text) ? static_cast<u32>(n) : sizeof(text) - 1;
  const MessageRequest request{static_cast<u16>(screen_random_notice_button()), kMessageConfirmDismisses, 0, 0};
  hud_message_notice(kMapNoticeLayer, kMapNoticeSlot, request, text, length);
  ++g_chmap_counts.notices;
}

}  // namespace

// Returns true while the announcement holds the map, and chmap_update then ignores input and
// freezes the cursor. The state runs from 0 (idle) through 1 (a one-second wait) and 2 (the wave)
// to 3 (the notice waiting for its answer), then back to 0. Without new bits the wave ends
// straight in 0.
bool chmap_unlock_announce(f32 dt) {
  MapUnlockReport& r = g_chmap_report;
  MapState& s = g_chmap_state;
  const ChallengeMap& m = g_chmap;
  switch (r.state) {
    case 0:
      if (r.count == 0) return false;
      r.state = 1;
      r.stage_timer = 0.0f;
      r.wave_position = 0.0f;
      s.wave_depth = 0;
      return true;
    case 1:
      r.stage_timer += dt;
      if (r.stage_timer >= 1.0f) {
        r.state = 2;
        ++g_chmap_counts.waves;
        chmap_cue(kMapCueWave);
      }
      return true;
    case 2: {
      r.wave_position += 2.0f * dt;
      const i32 whole = static_cast<i32>(std::floor(r.wave_position));
      // Catches up one depth at a time, so a long frame that crosses several still handles each.
      // The wave covers 2 depths per second, and a reward at depth 0 sounds at position 1, half a
      // second in. The break limits a depth to one cue even if several rewards share it.
      while (s.wave_depth < whole) {
        const i32 d = ++s.wave_depth;
        for (u32 i = 0; i < r.count; ++i) {
          const MapReportEntry& e = r.entries[i];
          if (e.target >= m.cell_count) continue;
          const MapCell& t = m.cells[e.target];
          if (t.id >> 8 != kMapGroupReward || e.depth + 1 != d) continue;
          const u32 bit = t.id & 0xFFu;
          if (bit >= 64 || (r.new_bits >> bit & 1u) == 0) continue;
          chmap_cue(kMapCueReward);
          break;
        }
      }
      if (r.wave_position < r.wave_end) return true;
      // Needed for state 0 to come to rest: a count left standing would start the same
      // announcement again on the next frame.
      r.count = 0;
      if (r.new_bits == 0) {
        r.state = 0;
        return false;
      }
      chmap_cue(kMapCueNotice);
      nav_notice(r.new_bits);
      r.state = 3;
      return true;
    }
    case 3:
      if (!hud_message_answered(kMapNoticeLayer, kMapNoticeSlot)) return true;
      hud_message_withdraw(kMapNoticeLayer, kMapNoticeSlot);
      chmap_cue(kMapCueSelect);
      r.state = 0;
      r.new_bits = 0;
      return false;
    default:
      r.state = 0;
      return false;
  }
}

// ---- The update ----------------------------------------------------------------------------------

void chmap_update() {
  plat::calllog_record("chmap_update");
  MapState& s = g_chmap_state;
  if (s.state == kMapOff) return;
  const f32 dt = g_frame.frame_time;
  // 1.
  if ((scene_host_play_flags() & 0x08u) == 0) s.element.clock += static_cast<f64>(dt);
  // 2.
  bool input = true;
  // Counts updates, not seconds: after chmap_enter ten updates pass without input, which keeps the
  // press that opened the map from acting in it.
  if (s.input_delay > 0) {
    --s.input_delay;
    input = false;
  }
  // 3.
  const bool busy = chmap_unlock_announce(dt);
  if (busy) input = false;
  const bool select = input && (s.pointer_select != 0 || nav_select_pressed());
  // Cleared even when input was ignored, so a click made during the delay or an announcement is
  // lost rather than acted on later.
  s.pointer_select = 0;
  // 4.
  if (s.state != kMapClosing && !busy) {
    if (input) chmap_nav_input();
    if (s.cursor.previous != kMapNoCell) chmap_cursor_step(dt);
  }
  // Looked up after the moves, because they may have changed cursor.cell, and the select handling
  // below must act on the new cell.
  const MapCell* cursor = nav_cell(s.cursor.cell);
  if (s.state == kMapBrowsing) {
    // 5.
    s.zoom_target = kNavBrowseZoom;
    s.distance_target = kNavStartDistance;
    nav_panel_tell(s.hovered != kMapNoCell ? s.hovered : s.cursor.cell);
    if (input) {
      if (!select) {
        if (input_back_pressed()) {
          chmap_cue(kMapCueBack);
          s.result = kMapResultBack;
        }
      } else if (nav_warp(cursor)) {
        chmap_select_warp();
      } else {
        chmap_cue(kMapCueExpand);
        nav_panel_target(1.0f);
        s.hovered = kMapNoCell;
        s.state = kMapInformation;
        // Told again because the panel may still show the hovered cell from above, while the
        // information state describes the cursor's cell.
        nav_panel_tell(s.cursor.cell);
        ++g_chmap_counts.informations;
        g_chmap_counts.information_kind = g_hud_panels.challenge.kind;
        g_chmap_counts.information_index = g_hud_panels.challenge.index;
      }
    }
  } else if (s.state == kMapInformation) {
    // 6.
    s.zoom_target = -(cursor != nullptr ? static_cast<f32>(cursor->row) : 0.0f);
    s.distance_target = kNavInfoDistance;
    nav_panel_tell(s.cursor.cell);
    if (input) {
      if (input_back_pressed()) {
        chmap_cue(kMapCueBack);
        nav_panel_target(0.0f);
        s.state = kMapBrowsing;
      } else if (select) {
        if (nav_group(cursor) == kMapGroupChallenge) {
          chmap_cue(kMapCueSelect);
          s.pad_slot = static_cast<u8>(input_menu_slot_pressing(kNavConfirmControl));
          s.state = kMapClosing;
          s.hovered = kMapNoCell;
          nav_panel_deselect();
          s.result = kMapResultStart;
          ++g_chmap_counts.starts;
        } else if (nav_warp(cursor)) {
          s.hovered = kMapNoCell;
          chmap_select_warp();
        } else {
          chmap_cue(kMapCueRefused);
        }
      }
    }
  } else if (s.state == kMapClosing) {
    // 7.
    s.zoom_target = kNavCloseZoom;
  }
  // 8.
  chmap_spring(&s.distance, &s.distance_velocity, s.distance_target, 10.0f, dt);
  // Uses the distance eased just above, since the limits at the map's ends widen and narrow with
  // it; with the old value they would lag a frame behind.
  s.camera_x_target = chmap_camera_x_target(s.distance);
  chmap_spring(&s.camera_x, &s.camera_x_velocity, s.camera_x_target, 10.0f, dt);
  chmap_spring(&s.zoom, &s.zoom_velocity, s.zoom_target, 7.0f, dt);
  // From rest at -0.8 and heading for 50, the zoom passes 30 after about 0.29 s.
  if (s.state == kMapClosing && s.zoom > kNavOffZoom) s.state = kMapOff;
  // 9.
  s.clock += static_cast<f64>(dt);
  g_effect_clock = s.clock;
  // 10.
  if (s.state != kMapOff) chmap_pick_add_cells();
  nav_publish();
  // Kept up to date each frame so that the next chmap_enter can return to this cell. During a
  // slide this is already the destination.
  g_save.live_options.map_cursor = s.cursor.cell;
}
