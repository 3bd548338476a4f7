#pragma once
// The challenge map while it is open: the cursor (the player's ship) that
// slides along open links, the camera on the map's cylinder, the zoom, the
// information panel it drives, the unlock wave and its notice, and what
// the map screen reads back (state, result, pad slot, the cursor's cell).
//
// The map screen opens the map (chmap_enter, then state 1 and
// chmap_panel_select_begin on its first update); hook 9 runs
// chmap_update and hook 10 chmap_draw while the state is not 0. Cells are
// held by their index in the graph (kMapNoCell none): hook 7 rebuilds the
// graph and resets this state. Main thread only.
#include "engine/core/math/vec.h"
#include "engine/ui/menu_steppers.h"
#include "engine/ui/ui_element.h"
#include "engine/ui/ui_pointer.h"
#include "game/screens/challenge_map.h"

constexpr u16 kMapNoCell = 0xFFFF;

// Map states and results.
constexpr u8 kMapOff = 0;
constexpr u8 kMapBrowsing = 1;
constexpr u8 kMapInformation = 2;
constexpr u8 kMapClosing = 3;
constexpr u8 kMapResultNone = 0;
constexpr u8 kMapResultStart = 1;
constexpr u8 kMapResultBack = 2;

// Cue rows the map plays.
constexpr u32 kMapCueSelect = 26;
constexpr u32 kMapCueBack = 28;
constexpr u32 kMapCueRefused = 29;
constexpr u32 kMapCueReward = 35;
constexpr u32 kMapCueWave = 36;
constexpr u32 kMapCueNotice = 38;
constexpr u32 kMapCueExpand = 78;
constexpr u32 kMapCueJump = 102;
constexpr u32 kMapCueSlide = 111;
constexpr u32 kMapCueRows = 112;

// The notice's header row and where it shows.
constexpr u32 kMapNoticeRow = 437;
constexpr u32 kMapNoticeLayer = 0;
constexpr u32 kMapNoticeSlot = 1;

struct MapCursor {
  u16 cell;
  u16 previous;  // the slide's start while a slide runs
  u16 queued;    // a move asked for during a slide
  u8 queued_flag;  // the queued move's vertical flag
  f32 x, y;        // grid position: column, row
  f32 slide_time;
  u8 vertical;  // the running slide goes along the rows first
};

struct MapState {
  u8 state;
  u8 result;
  u8 pad_slot;
  MapCursor cursor;
  u16 pending;  // the pointer's destination, walked to one step at a time
  u16 hovered;
  u8 pointer_select;  // a click on the cursor (or pending) cell this frame
  f32 camera_x, camera_x_target, camera_x_velocity;
  f32 distance, distance_target, distance_velocity;
  f32 zoom, zoom_target, zoom_velocity;
  f64 clock;
  u32 seed;
  u8 input_delay;
  UiElementState element;
  // Announcement: the last whole depth the wave entered.
  i32 wave_depth;
  MenuTwoWayState steppers[2];  // left/right, up/down
  // Published each update for the map screen: the cursor cell's id (0
  // also for the start cell).
  u16 cursor_id;
  // Entered since the last reset (hook 7 resets the map while a song
  // started from it plays).
  u8 entered;
};
extern MapState g_chmap_state;

// What the map did since start-up (the map line, tests).
struct MapCounts {
  u32 enters;
  u32 first_open_links;  // links open when the map was first entered
  u32 slides;
  u32 jumps;
  u32 informations;  // zoomed in on a cell (state 2)
  u32 information_kind, information_index;  // what the panel was told then
  u32 starts;  // result 1 given
  u32 waves;
  u32 notices;
  u32 picks;          // pick records registered
  u32 picks_dropped;  // refused by the full scene list
  u32 draws;
  u32 path_vertices;  // of the last frame
  u32 report_strips;  // of the last frame
  u32 markers;        // of the last frame
  u32 strips_drawn;   // strips the draw callbacks drew (paths and wave)
  u32 marker_lists_drawn;
  u32 cues[kMapCueRows];
};
extern MapCounts g_chmap_counts;

// Off, zoom 30, nothing hovered or pending (hook 7 and tests).
void chmap_state_reset();
// The first opening's walk from the start cell (no report) with the live
// save: true when it set new unlock bits.
bool chmap_prepare();
void chmap_enter();
void chmap_update();
void chmap_draw();
void chmap_back();
void chmap_panel_select_begin();
// The announcement is running or has entries waiting.
bool chmap_announce_busy();

// ---- Pieces, for the map's own use and tests ----------------------------------------------------

// The scene camera's aspect and tan(fov / 2).
struct MapView {
  f32 aspect;
  f32 tan_half_fov;
};
MapView chmap_view();
// The camera's x for a cursor column x and a distance (world units, 5 per
// column): the region's middle x 0.3 when it is narrower than the view,
// else the cursor clamped to the region's inner edges.
f32 chmap_camera_x_for(f32 x, f32 distance, const MapView& view);
f32 chmap_camera_x_target(f32 distance);
// Critically damped spring over dt.
void chmap_spring(f32* x, f32* v, f32 target, f32 omega, f32 dt);
void chmap_nav_input();
// The first direction (0-3, chmap_neighbour's) of a shortest path over
// open links from the cursor to the cell at `target`; 4 when none.
u32 chmap_path_direction(u32 target);
void chmap_cursor_move_to(u32 target, bool vertical);
void chmap_cursor_step(f32 dt);
// The cell a warp's selection leads to (kMapNoCell none).
u16 chmap_warp_destination(u32 cell);
void chmap_select_warp();
// Pick records for the cells in view, nearest the camera's column first.
void chmap_pick_add_cells();
void chmap_pick_hover(u64 cell, bool moved);
void chmap_pick_click(u64 cell, u32 id, const UiPickHit& hit);
// One frame of the announcement: true while busy.
bool chmap_unlock_announce(f32 dt);
// A grid point in the camera's frame pushed `push` units towards the
// camera (0: the plain point).
Vec4 chmap_grid_local(f32 column, f32 row, f32 push);
// The same in world space (the scene camera's world matrix).
Vec4 chmap_grid_to_world(f32 column, f32 row, f32 push);
// The cell's point in the camera's frame is on the far side of the
// cylinder.
bool chmap_far_side(f32 column);
void chmap_cue(u32 row);

// ---- Drawing --------------------------------------------------------------------------------------

// A path vertex: world position, u along the band, v across it, colour.
struct MapPathVertex {
  f32 x, y, z;
  f32 u, v;
  u32 colour;
};
static_assert(sizeof(MapPathVertex) == 24);
constexpr u32 kMapReportStripVertices = 54;
constexpr u32 kMapPathMaxVertices = 4096;
struct MapReportStrip {
  f32 front;
  i32 count;
  MapPathVertex vertices[kMapReportStripVertices];
};
// The paths of one side (far: sources beyond the cylinder's turn) as one
// joined strip into `out` (room `capacity`), and the report's links as
// strips of their own: the main strip's vertex count (past the room the
// rest is dropped and counted in *dropped).
struct MapPathBuild {
  MapPathVertex* out;
  u32 capacity;
  u32 count;
  u32 dropped;
  MapReportStrip* strips;  // room for kMapReportEntries
  u32 strip_count;
};
void chmap_build_paths(bool far, Vec4 up, MapPathBuild* build);
// The five shading vectors of the path at map time t.
void chmap_path_vectors(f32 t, Vec4 out[5]);
// The pose {angle, height factor} of the reward node at state s.
void chmap_reward_pose(f32 s, f32* angle, f32* height);
// A marker's position: marker i of the cell at time t.
Vec4 chmap_marker_position(u32 cell, u32 i, f64 t, Vec4 centre);

// ---- The scene pieces: element, warp ring, warps, labels --------------------------------------

// A warp box's particle definition (colours 0-1 RGBA; sizes, lifetimes and
// speeds {min, max}; the fade rate per second) and its draw words.
struct MapBoxParticles {
  u16 particles;
  Vec4 colour_start;
  Vec4 colour_end;
  f32 size[2];
  f32 life[2];
  f32 speed[2];
  f32 falloff;
};
struct MapBoxDef {
  MapBoxParticles particles;
  u32 key;
  u32 state;
  u8 slot;   // the scene layer
  u8 order;
};
// A definition's prepared range, kept beside it (filled by the boxes'
// prepare operation).
struct alignas(16) MapBoxRange {
  u8 bytes[80];
};
constexpr u32 kMapBoxes = 4;
extern const MapBoxDef kMapBoxDefs[kMapBoxes];
extern MapBoxRange g_chmap_box_ranges[kMapBoxes];
// What the map draws through song play's side: filled at start-up by the
// library that owns the particle boxes and the ship catalogue (null: none
// is drawn).
struct MapSceneOps {
  void (*prepare)(const MapBoxDef* def, MapBoxRange* out);
  // One box in the frame at the time with the seed: the triangles queued.
  u32 (*draw)(const MapBoxDef* def, const MapBoxRange* range, const Mat34& frame, f32 time, u32 seed);
  // The player's ship as the preview at the frame, then its effect
  // attachments: false when no ship was drawn; *effects the packets opened.
  bool (*ship)(const Mat34& frame, u32 seed, u32* effects);
};
extern MapSceneOps g_chmap_scene_ops;
// The four ranges from the definitions (hook 7); false without the
// operations.
bool chmap_boxes_prepare();

// The warp ring: ten rotations in the plane at steps of (pi / 2) w / 9,
// each wrapped to [-pi, pi), with the scale w / 9.
constexpr u32 kMapRingCount = 10;
struct MapWarpRing {
  Mat34 transforms[kMapRingCount];
  f32 scale;
  u32 count;
};
// w: the warp effect's span (its longest particle life).
f32 chmap_warp_span();
void chmap_ring_fill(f32 w, MapWarpRing* out);
// The frame's ring in the command arena (null refused).
const MapWarpRing* chmap_ring_transforms();
// A point in the camera's frame lies inside the view volume.
bool chmap_in_view(Vec4 local);
// A frame at `point` whose third axis points from `eye` to it.
Mat34 chmap_facing_frame(Vec4 eye, Vec4 point, f32 scale);
// The warps' time value: 10000 - (clock mod 10000).
f32 chmap_warp_time(f64 clock);
// The warps in view: far side a packet of the warp effect, near side the
// four boxes. The warps drawn.
u32 chmap_draw_warps(const MapWarpRing* ring);
// Told of every packet the particle draw drew: counts this frame's warp
// packets that reached the device.
struct EmitPacketNode;
void chmap_packet_drawn(const EmitPacketNode* packet);
// A challenge's label ("A1" .. "Z5"): its length, 0 unlabelled.
u32 chmap_label_text(u32 cell, char out[4]);
// The design-frame point of a cell's label (2 units below its icon).
bool chmap_label_point(u32 cell, f32* x, f32* y);
// The near side's labels into the element: how many.
u32 chmap_draw_labels(const UiDrawState* ds);
// The information element's transition step and draw state (null refused).
const UiDrawState* chmap_element_begin();

// The map model's colour record: four copies of the colour word (red in
// the low byte, each channel clamped to 0-255).
void chmap_model_colour(const f32 rgba[4], u32 out[4]);
// A reward's state s: 1 with its bit in the saved mask, else 0; while an
// announcement runs and the bit is among its new bits, clamp(wave
// position - (its entry's depth + 1), 0, 1).
f32 chmap_reward_state(u32 cell);
// The start's and junctions' dots (into the element) and the rewards with
// their moving node posed: the models drawn.
u32 chmap_draw_models(const UiDrawState* ds);
// A challenge's icon: its level's, 10 for the special ones.
u32 chmap_icon_of(u32 cell);
// The icon's root at the point, turned about its spin axis by rate x clock.
Mat34 chmap_icon_root(u32 icon, Vec4 point, f64 clock);
// The challenges' icons, one instanced draw per icon: the instances.
u32 chmap_draw_challenges();
// The cursor's ship frame: its grid point pushed 4 units towards the
// camera, a quarter turn about the camera's vertical axis, scale 0.45.
Mat34 chmap_ship_frame();
// The cursor's ship and its effects; true when drawn.
bool chmap_draw_ship();

struct MapSceneCounts {
  u32 elements;       // draw states begun
  u32 warp_packets;   // warp effect packets submitted
  u32 warp_packets_drawn;  // of them, drawn by the particle draw
  u32 warp_boxes;     // warp boxes queued
  u32 labels;         // labels drawn
  u32 rings;          // warp rings made
  u32 boxes_prepared; // times the four ranges were prepared
  u32 refused;        // packets, boxes, rings or states refused
  u32 dots;           // dot models drawn
  u32 rewards;        // reward models drawn
  u32 rewards_posed;  // of those, with the moving node posed
  u32 icon_draws;     // instanced icon draws
  u32 icon_instances; // icons drawn
  u32 ships;          // cursor ships drawn
  u32 ship_effects;   // their effect packets
};
extern MapSceneCounts g_chmap_scene_counts;
