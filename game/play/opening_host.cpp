// Song play's side of the opening credits (game/screens/credits_opening.h):
// the host table's song-play slots, the intro track as a cue instance, the
// opening's own sound time line, and the override through which the
// opening takes over the step, the draw, the music gains and the clock of
// the first level's first run.
#include "game/play/opening_host.h"

#include "engine/audio/cue_pools.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/timer.h"
#include "game/play/lane_input.h"
#include "game/play/play_timeline.h"
#include "game/play/play_view.h"
#include "game/play/song_play.h"
#include "game/progress/save_image.h"
#include "game/screens/credits_opening.h"
#include "game/screens/credits_opening_text.h"

#include <cmath>

#include "engine/anim/camera.h"
#include "engine/anim/collision.h"
#include "engine/assets/adb.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/audio/analysis.h"
#include "engine/core/name_hash.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/model.h"
#include "engine/gfx/state.h"
#include "engine/render/render.h"
#include "engine/ui/level/string_table.h"
#include "game/content/joke_credits.h"
#include "game/content/opening_keys.h"
#include "game/environments/camera_tracks.h"
#include "game/play/credits_close.h"
#include "game/play/game_marks.h"
#include "game/play/game_module.h"
#include "game/play/play_frame_parts.h"
#include "game/play/ship_catalogue.h"
#include "game/ship/pose_history.h"
#include "game/ship/ship.h"

OpeningPlayRecord g_opening_play = {};

namespace {

constexpr u32 kIntroRow = 24;
constexpr u32 kIntroSeed = 0x12345678u;
constexpr u32 kActionFire = 19;
constexpr u32 kActionPause = 28;
constexpr u16 kSaveOptionOpeningSeen = 1u << 7;
constexpr u32 kTimelineCapacity = 128;
constexpr u32 kOverrideFlags = 5;  // players neither stepped nor drawn; no pause menu

SoundTimeline g_open_timeline = {};

constexpr u32 kMarkLoad = 0x400u;
constexpr u32 kOpeningLanes = 5;
constexpr f32 kPoseSeconds = 12.0f;
constexpr const char* kIntroSpectrum = "Intro/intro";
constexpr u32 kSpectrumMaxBands = 32;

const u8* g_intro_spectrum = nullptr;
// The block's mark-up with its role tokens (they expand at each draw, in
// the string table's column of the moment) and how many of them the
// string table resolves.
char g_joke_markup[kJokeMarkupBytes] = {};
u32 g_joke_length = 0;
u32 g_joke_tokens = 0;

// ---- The intro track ------------------------------------------------------------------------------

u32 music_start(u32 flags, f32 offset) {
  const CueParams p{static_cast<u8>(flags & (kCuePaused | kCueAlternate)), 255, offset > 0.0f ? offset : 0.0f,
                    kIntroSeed};
  const u32 h = cue_play_row(p, kIntroRow);
  ++g_opening_play.music_starts;
  return h;
}
void music_stop(u32 h) {
  if (h != 0) cue_stop_handle(h);
}
void music_keep_alive(u32 h) {
  if (h != 0) cue_keep_alive(h);
}
// Without an instance there is nothing to wait for: the clock runs free.
bool music_ready(u32 h) {
  const CueInstance* i = cue_instance(h);
  return i == nullptr || (i->flags & kCueStreamed) == 0 || (i->flags & kCueReady) != 0;
}
void music_unpause(u32 h) {
  if (h != 0) cue_resume(h);
}
f32 music_position(u32 h) {
  const CueInstance* i = cue_instance(h);
  return i != nullptr ? i->position : 0.0f;
}
f32 music_length(u32 h) {
  const CueInstance* i = cue_instance(h);
  return i != nullptr ? i->length : 0.0f;
}
bool music_past_end(u32 h) {
  const CueInstance* i = cue_instance(h);
  return i == nullptr || !(i->position < i->length);
}
void music_reposition(u32 h, f32 x) {
  if (h == 0) return;
  cue_set_position(h, x);
  ++g_opening_play.repositions;
}

// ---- Input -------------------------------------------------------------------------------------

PlayInputRecord* input() { return g_play.song_plays != nullptr ? &g_play.song_plays[0].input : nullptr; }
bool pause_pressed() {
  PlayInputRecord* in = input();
  return in != nullptr && play_action_pressed(in, kActionPause);
}
bool fire_pressed() {
  PlayInputRecord* in = input();
  return in != nullptr && play_action_pressed(in, kActionFire);
}

// ---- Song play ----------------------------------------------------------------------------------

f32 frame_seconds() {
  const f32 t = g_frame_timer.filtered;
  return t > 0.0f ? t : 1.0f / 60.0f;
}
bool tutorial() { return (g_play.play_flags & kPlayTutorial) != 0; }
f32 song_seconds() { return g_play.steps_per_second > 0.0f ? g_play.clock.position / g_play.steps_per_second : 0.0f; }
// The field is song play's own: its view's forward extent and height
// (24 and 8 times the field scale for a normal level), set up again at
// once when the ease moves them, so that the rest of the frame reads the
// eased view.
f32 field_scale() { return g_play.time_scale > 0.0f ? g_play.time_scale : 1.0f; }
void set_field(f32 forward, f32 height) {
  g_opening_play.field_forward = forward;
  g_opening_play.field_height = height;
  PlayView& v = g_play_view;
  if (v.far_extent == forward && v.near_extent == height) return;
  v.far_extent = forward;
  v.near_extent = height;
  game_setup_view_projection();
  ++g_opening_play.field_sets;
}
void set_camera_offset(f32 v) { g_opening_play.camera_offset = v; }
void set_start_position() {
  g_opening_play.start_position = g_play.clock.position + 2.0f;
  ++g_opening_play.start_positions;
}
void set_rumble(f32 level) { g_opening_play.rumble = level; }
void set_flash(i32 result, Vec4 point, f32 time) {
  g_opening_play.flash_result = result;
  g_opening_play.flash_point = point;
  g_opening_play.flash_time = time;
}
void flash_clear() { set_flash(0, Vec4{0, 0, 0, 0}, 0.0f); }
void set_intro_state(u32 v) { g_opening_play.intro_state = v; }
bool opening_seen() {
  const SaveImage* image = save_image_live();
  return image != nullptr && (image->option_flags & kSaveOptionOpeningSeen) != 0;
}
void mark_opening_seen() {
  SaveImage* image = save_image_live();
  if (image == nullptr) return;
  image->option_flags = static_cast<u16>(image->option_flags | kSaveOptionOpeningSeen);
  save_write_begin();
  ++g_opening_play.seen_saves;
}
OpenFieldView field_view() {
  OpenFieldView v{};
  v.forward = g_play_view.far_extent;
  v.height = g_play_view.near_extent;
  v.half_extent = Vec4{g_play_view.half[0], g_play_view.half[1], g_play_view.half[2], g_play_view.half[3]};
  v.centre = Vec4{g_play_view.centre[0][0], g_play_view.centre[0][1], 0.0f, 0.0f};
  return v;
}

// ---- The scene's content, cameras, ship and texts ------------------------------------------------

const ModelAsset* linked_model(ItemHandle h) {
  RecordRef a;
  if (h == 0 || !dtype_handle_record(&g_level_scope, h, 0, &a) || !a.has(0, sizeof(ModelAsset))) return nullptr;
  return reinterpret_cast<const ModelAsset*>(a.data);
}

const CollShapeList* linked_shape(ItemHandle h) {
  RecordRef a;
  if (h == 0 || !dtype_handle_record(&g_level_scope, h, 0, &a) || !a.has(0, sizeof(CollShapeList))) return nullptr;
  return reinterpret_cast<const CollShapeList*>(a.data);
}

// The rig, its shape and the path object from the content (missing ones
// stay null: the rig is not drawn and every shot is 64 long).
void find_content(OpeningScene* sc) {
  const ItemHandle rig = asset_find_linked_type15(kOpeningRigKey);
  sc->rig_item = rig;
  sc->rig_model = linked_model(rig);
  sc->rig_shape = linked_shape(asset_find_linked_type23(kOpeningRigKey));
  const ModelAsset* object = linked_model(asset_find_linked_type15(kOpeningObjectKey));
  for (OpenPathGroup& g : sc->paths) g.model = object;
  g_opening_play.content = (sc->rig_model != nullptr ? 1u : 0u) | (sc->rig_shape != nullptr ? 2u : 0u) |
                           (object != nullptr ? 4u : 0u);
}

Mat34 view_matrix() { return g_scene_camera.view; }
void set_camera(const Mat34& world) {
  g_scene_camera.world = world;
  g_scene_camera.view = cam_view_matrix(world, g_scene_camera.eye_offset, math_mat34_identity());
  ++g_opening_play.camera_sets;
}
Vec4 ship_position() {
  const Mat34& f = g_rewind_history.ship.frame;
  return Vec4{f.r[0].w, f.r[1].w, f.r[2].w, 1.0f};
}
bool rig_visible() {
  const Vec4 o = g_scene_camera.eye_offset;
  return o.x * o.x + o.y * o.y + o.z * o.z < 1.0f;
}
f32 ship_scale() { return ship_display_scale(); }
// A guitar-class player (the guitar option of the first player's
// controller record) reads the guitar's status line.
u32 player_kind() { return g_play.controllers[0].guitar_option != 0 ? 1u : 0u; }
bool option_bit5() { return game_option_enabled(5); }

// The shot of the stand-alone ship along a lane: from the lane's near
// point along +x against the rig's shape.
bool ray_vs_rig(const void* shape, const Mat34& pose, Vec4 from, Vec4 to, Vec4* hit) {
  Vec4 normal{};
  const f32 length = to.x - from.x;
  if (!(length > 0.0f)) return false;
  // The rig's rows carry its scale (2): the shape is met in its own units.
  const f32 scale = std::sqrt(pose.r[0].x * pose.r[0].x + pose.r[0].y * pose.r[0].y + pose.r[0].z * pose.r[0].z);
  return credits_ray_vs_glyph(pose, scale, from, Vec4{1.0f, 0.0f, 0.0f, 0.0f}, length, hit, &normal,
                              static_cast<const CollShapeList*>(shape)) != nullptr;
}
f32 shot(void*, i32 lane) {
  ++g_opening_play.shots;
  const f32 y = (static_cast<f32>(lane) - 0.5f * static_cast<f32>(kOpeningLanes - 1)) * g_play_view.lane_width;
  const f32 length = credits_open_shot(&g_opening, Vec4{0.0f, y, 0.0f, 1.0f}, ray_vs_rig);
  if (length < 64.0f) ++g_opening_play.shot_hits;
  return length;
}

PoseHistoryInput history_input() {
  PoseHistoryInput in{};
  PlayInputRecord* in_rec = input();
  in.fire_pressed = in_rec != nullptr && play_action_pressed(in_rec, kActionFire);
  in.fire_held = in.fire_pressed;
  in.speed = 1.0f;
  in.view_limit = g_play_view.view_limit;
  in.lanes = kOpeningLanes;
  in.seconds_since_hit = 1e30f;
  return in;
}
// Forwards the history records the stand-alone ship; backwards it puts it
// back where it was.
void pose_history(f32 s) {
  ++g_opening_play.pose_updates;
  if (g_opening.rate > 0.0f) {
    game_pose_history_restore(s, kOpeningLanes);
  } else {
    game_pose_history_update(s, g_opening.act == 0, false, history_input());
  }
}
void pose_reset() { game_pose_history_reset(g_rewind_history.ship.target_lane); }
bool pose_markers() { return g_rewind_history.marker_count > 0; }

// The intro's spectrum: bands 0-10 as the file holds them, 0 past its own.
bool spectrum_sample(f32 s, f32* values) {
  const u8* file = g_intro_spectrum;
  const u32 bands = file != nullptr ? audio_spectrum_bands(file) : 0;
  if (bands == 0 || bands > kSpectrumMaxBands) return false;
  f32 all[kSpectrumMaxBands] = {};
  play_spectrum_sample(all, file, s);
  credits_open_spectrum_copy(all, bands, values);
  return true;
}
void set_spectrum(const f32* values) {
  for (u32 i = 0; i < 5; ++i) g_opening_play.spectrum[i] = values[2 * i];
  g_opening_play.spectrum_valid = 1;
  ++g_opening_play.spectrum_feeds;
}

void draw_ship() {
  ShipDrawInputs in{};
  in.model = game_ship_current_model();
  const f32 s = credits_open_seconds(&g_opening);
  in.song_seconds = s;
  in.song_position = s;
  in.visual_position = s;
  in.beat_length = 4.0f;
  in.lanes = kOpeningLanes;
  in.lane_colour = 2;
  in.high_detail = true;
  in.beat_line = true;
  // From act 3 the ship flies the camera track's path.
  if (g_opening.act >= 3 && g_opening.scene.ship_world_valid != 0) g_rewind_history.ship.frame = g_opening.scene.ship_world;
  game_pose_history_draw_markers(in, 1.0f);
  ++g_opening_play.ship_draws;
}
void draw_fade(f32 alpha) { game_draw_fade_overlay(alpha); }
// A role token's text: the string-table row of that name.
const char* role_text(const char* name, u32 length) {
  const u32 hash = core_name_hash(name, length);
  for (u32 r = 1; r < kStringBuiltinRows; ++r) {
    if (kStringBuiltinHashes[r] == hash) return text_string_get(r);
  }
  return nullptr;
}
// The texts go through the text layer into the screen text layer; the
// record keeps what the last draw showed (the row, the block's top, its
// role tokens and its lines).
void draw_title(u32 row) {
  g_opening_play.title_row = row;
  ++g_opening_play.title_draws;
  credits_open_title_draw(row);
}
void draw_joke(f32 top, bool forced_language) {
  g_opening_play.joke_top = top;
  g_opening_play.joke_forced = forced_language ? 1 : 0;
  g_opening_play.joke_tokens = g_joke_tokens;
  ++g_opening_play.joke_draws;
  g_opening_play.joke_lines = credits_open_joke_draw(g_joke_markup, g_joke_length, top, forced_language).lines;
}

// ---- The opening's sound time line (positions in seconds) ----------------------------------------

void timeline_push(u32 cue, f32 time, Vec4 position, f32 volume, u8 variation) {
  const f32 p[3] = {position.x, position.y, position.z};
  const f32 v = volume * 255.0f + 0.5f;
  play_timeline_push_cue_at_pos(&g_open_timeline, cue, p, time, 1.0f, static_cast<u8>(v > 255.0f ? 255.0f : v),
                                variation);
}
void timeline_sort() { play_timeline_sort(&g_open_timeline); }
void timeline_update(f32 time, bool backwards) { play_timeline_update(&g_open_timeline, backwards, time); }
void timeline_clear() { play_timeline_clear(&g_open_timeline); }

// ---- The override -----------------------------------------------------------------------------

void op_frame(PlayModeOverride*) { credits_open_update(&g_opening); }
void op_restart(PlayModeOverride*, bool begin) { credits_open_restart(&g_opening, begin); }
void op_draw(PlayModeOverride*) { credits_open_draw(&g_opening); }
void op_end(PlayModeOverride*) { credits_open_end(&g_opening); }
bool op_active(PlayModeOverride*) { return g_opening.active != 0; }
f32 op_gain_a(PlayModeOverride*) { return credits_open_music_gain_a(&g_opening); }
f32 op_gain_b(PlayModeOverride*) { return credits_open_music_gain_b(&g_opening); }
// The song position follows the opening's clock (less the audio offset),
// so the level stands before its start while the opening plays.
OverrideClock op_clock(PlayModeOverride*) {
  return OverrideClock{g_opening.rate, g_opening.step, g_opening.clock - play_audio_offset()};
}
u32 op_flags(PlayModeOverride*) { return kOverrideFlags; }

const PlayOverrideOps kOpeningOps = {op_frame, op_restart, op_draw,  op_end,   op_active,
                                     op_gain_a, op_gain_b,  op_clock, op_flags, nullptr};
PlayModeOverride g_opening_override = {&kOpeningOps};

void fill_host() {
  OpeningHostOps h{};
  credits_open_host_screens(&h);
  h.music_start = music_start;
  h.music_stop = music_stop;
  h.music_keep_alive = music_keep_alive;
  h.music_ready = music_ready;
  h.music_unpause = music_unpause;
  h.music_position = music_position;
  h.music_length = music_length;
  h.music_past_end = music_past_end;
  h.music_reposition = music_reposition;
  h.pause_pressed = pause_pressed;
  h.fire_pressed = fire_pressed;
  h.frame_seconds = frame_seconds;
  h.audio_offset = play_audio_offset;
  h.tutorial = tutorial;
  h.song_seconds = song_seconds;
  h.field_scale = field_scale;
  h.set_field = set_field;
  h.set_camera_offset = set_camera_offset;
  h.set_start_position = set_start_position;
  h.set_rumble = set_rumble;
  h.set_flash = set_flash;
  h.set_intro_state = set_intro_state;
  h.flash_clear = flash_clear;
  h.opening_seen = opening_seen;
  h.mark_opening_seen = mark_opening_seen;
  h.timeline_push = timeline_push;
  h.timeline_sort = timeline_sort;
  h.timeline_update = timeline_update;
  h.timeline_clear = timeline_clear;
  h.field_view = field_view;
  h.view_matrix = view_matrix;
  h.set_camera = set_camera;
  h.ship_position = ship_position;
  h.project = play_opening_project;
  h.rig_visible = rig_visible;
  h.ship_scale = ship_scale;
  h.player_kind = player_kind;
  h.option_bit5 = option_bit5;
  h.pose_history = pose_history;
  h.pose_reset = pose_reset;
  h.pose_markers = pose_markers;
  h.spectrum_sample = spectrum_sample;
  h.set_spectrum = set_spectrum;
  h.draw_ship = draw_ship;
  h.draw_fade = draw_fade;
  h.draw_title = draw_title;
  h.draw_joke = draw_joke;
  g_opening_host = h;
}

}  // namespace

void play_opening_host_fill() { fill_host(); }

void play_opening_install() {
  fill_host();
  credits_open_init(&g_opening);
  play_timeline_init(&g_open_timeline, 0, 1.0f, kTimelineCapacity);
  u32 words[12];
  for (u32& w : words) w = rand_next_u32(&g_frame.random);
  // The stand-alone ship's 12 s history, its shots against the rig.
  PoseHistoryConfig config{};
  config.seconds = kPoseSeconds;
  config.ops.value = shot;
  game_pose_history_init(config);
  g_rewind_history.ship.song_play = g_play.song_plays;
  g_intro_spectrum = audio_spectrum_resource(kIntroSpectrum);
  char expanded[kJokeMarkupBytes];
  g_joke_tokens = 0;
  g_joke_length = joke_block_markup(g_joke_markup, sizeof(g_joke_markup));
  if (g_joke_length == 0 || joke_block_expand(g_joke_markup, role_text, expanded, sizeof(expanded), &g_joke_tokens) == 0) {
    g_joke_tokens = 0;
  }
  credits_open_setup(&g_opening, words);
  find_content(&g_opening.scene);
  g_play.override_ = &g_opening_override;
  ++g_opening_play.installs;
}

f32 play_opening_rumble() { return g_opening.active != 0 ? g_opening_play.rumble : 0.0f; }

void play_opening_mark(GroupLayoutMasks* masks) {
  if (masks == nullptr) return;
  const ItemHandle items[2] = {asset_find_linked_type15(kOpeningRigKey), asset_find_linked_type15(kOpeningObjectKey)};
  for (const ItemHandle h : items) {
    if (h != 0) game_or_mask_closure(&h, 1, kMarkLoad, masks);
  }
  const ItemHandle shape = asset_find_linked_type23(kOpeningRigKey);
  if (shape != 0) game_or_mask_closure(&shape, 1, kMarkLoad, masks);
  camera_track_mark(masks, 0, kOpeningTrackKey);
  const i32 id = asset_resource_id(kMusicFolder, kIntroSpectrum, ".zq_spectrum");
  if (id >= 0 && static_cast<u32>(id) < g_resource_table.count) masks->resource_masks[id] |= kMarkLoad;
}

// A camera-frame point to the screen ([-1, 1], x/w and y/w): through the
// projection the renderer's camera draws the scene with; before the
// renderer has one, the same projection built from the scene camera (its
// field of view, the back buffer's aspect). False behind the camera.
bool play_opening_project(Vec4 p, f32* x, f32* y) {
  Mat44 projection = g_default_camera.projection;
  if (g_default_camera.kind != kCameraPerspective || !(g_default_camera.params.field > 0.0f)) {
    const f32 fov = g_scene_camera.fov > 0.0f ? g_scene_camera.fov : 1.0f;
    projection = gfx_projection_perspective(ProjectionParams{fov, gfx_backbuffer_aspect().x, 1.0f, 1000.0f, -1.0f,
                                                             -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
  }
  const Vec4 c = math_mat44_transform_point(projection, p);
  if (!(c.w > 0.0f)) return false;
  *x = c.x / c.w;
  *y = c.y / c.w;
  return true;
}
