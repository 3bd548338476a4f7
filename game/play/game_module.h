#pragma once
// The game's module: its level handler (registered with the engine under
// the tag "lvlp") and its AppOps hook table, the work each hook does at
// link, at a level-group swap, every frame and at shut-down, the root
// objects of the level's root record, the group-mask rule, and a few
// game-wide routines the hooks and song play run (sound-group factors,
// rumble stop, frame-time and storefront statistics, achievements). Many
// services the hooks call are still least behaviour that records its call.
#include "engine/anim/camera.h"
#include "engine/core/sort.h"
#include "engine/core/types.h"
#include "engine/fx/fx_glare.h"
#include "game/common/level_effects.h"

// What the hooks have done so far.
struct GameHookLog {
  u32 calls[12];    // per hook
  u8 order[32];     // the first hooks called, in order
  u32 order_count;
  u32 layout_tables;     // tables and resources the instance layout marked
  u32 layout_resources;
  u32 level_switches;    // level switches whose hooks ran
};
extern GameHookLog g_game_hooks;

// The game's settings record (the level handler's data block).
struct GameSettings {
  f32 display_aspect;
};
extern GameSettings g_game_settings;

// Registration nodes the level handler's start runs, once per process.
extern RegistrationNode* g_game_registrations;

// Registers the level handler with the engine; main calls it before the
// engine's entry.
void play_link_install();

// The level handler's install operation: fills the hook table and installs
// it when the database holds the game's root type (84) and no table of
// version 10 or later is installed.
void game_install_ops();

void game_hook_link_begin();
void game_hook_tables_built();
// The game's sampler settings of the built-in texture slots and the level
// kinds' texture sets (hook 1); the (set, slot) pairs that held a texture.
u32 game_texture_slots_setup();
void game_hook_types_instantiated();
struct GroupLayoutMasks;
// Hook 3: the markers OR the groups that need each item into its mask,
// then every mask is normalised with the root record's count of further
// groups.
void game_hook_instance_layout(GroupLayoutMasks* masks);

// Group masks: bit 0 the resident group, bits 1-10 the ten levels' groups,
// bits 11 to 10 + g the further (ship model) groups.
constexpr u32 kGroupResident = 1;
constexpr u32 kGroupLevels = 0x7FEu;
constexpr u32 kGroupsAll = 0x7FFFFFFu;
// Hook 4's answer while every group is laid out at link.
constexpr u32 kGroupsAllWords = 0xFFFFFFFFu;
// The mask an item keeps: resident (1) when nothing or the resident group
// wants it, when five or more levels want it, when a level and a further
// group both want it, or when at least half (rounded down, of g + 1) of the
// g further groups want it; else the wanted groups.
u32 game_group_mask_normalise(u32 mask, u32 further_groups);

// The root record's counts (the first item of type 84): per-level root
// hashes (at most 10) and further groups (at most 8); both 0 when there is
// no record or it is shorter than its 218 bytes.
struct GameRootCounts {
  u32 levels;
  u32 further_groups;
};
GameRootCounts game_root_counts();

// Masks per class after the last hook 3: resident, level groups only,
// further groups only, both.
struct GameMaskClasses {
  u32 resident;
  u32 levels;
  u32 further;
  u32 mixed;
};
extern GameMaskClasses g_game_mask_classes;
u32 game_hook_layout_mask();
void game_hook_link_end();
void game_hook_swap_begin();
void game_hook_swap_instantiated();
void game_hook_swap_end();
// A level switch's form of hooks 6 to 8, run once after the switch's
// finish: hook 6; of hook 7 the pass-1 handler loads with their
// start-after-load, the song-play systems' reset, the damage records and
// shakes; hook 8's swap-end notices. Screens, application flags, pending
// screen, menu music and message state are left as they are.
void game_level_switch_hooks();
// Hook 9, in this order: (1) save upkeep, the level-group control's step,
// the storefront statistics; (2) with no save load in flight the ship-model
// groups' update and the first-update flag; (3) the loading overlay, which
// may own the frame and end the hook here; (4) a requested restart of the
// run; (5) the display aspect and the UI layer's pause bit; (6) input glue
// and the scene camera, pulled here and only here; (7) the front end pushed
// onto an empty stack; (8) the menu music; (9) the pending screen; (10) the
// top screen's update; (11) HUD, map, back sign, signs, per-player
// records, turntable, pointer and leaderboards; (12) the instances' three
// update passes.
void game_hook_frame_update();
// Hook 10: nothing but the loading overlay while it draws; else the top
// screen, HUD panels, signs, level-select map, turntable, the pointer when
// shown, every instance's draw and the live nodes of the game node pool.
void game_hook_frame_draw();
// Hook 11: the overlay closed, the music players stopped, the handlers'
// shut-down, the screen stack emptied, the pending save waited for, group
// streaming stopped, the scene camera's controller detached.
void game_hook_shutdown();

// ---- Application state ---------------------------------------------------------------------

// Application flags.
constexpr u8 kAppRestart = 1u << 0;        // the song-play screens ask for a restart of the run
constexpr u8 kAppAspectChanged = 1u << 1;  // the display aspect changed this frame
constexpr u8 kAppMenuMusicOff = 1u << 2;
constexpr u8 kAppMenuMusicFade = 1u << 3;  // the menu music fades out
constexpr u8 kNoScreen = 255;
constexpr f32 kMenuMusicStep = 1.0f / 30.0f;
// The cue-binding row of the menu music.
constexpr u32 kMenuMusicRow = 0;

struct GameApp {
  u8 flags;
  u8 pending_screen;  // 255 none
  u8 first_update;
  u8 attached;
  u32 menu_music;     // cue instance handle, 0 none
  f32 menu_volume;    // [0, 1]
  i32 top_screen;     // the id the last update recorded, -1 none
  u32 frame_counter;  // copied at step 10
  u32 overlay_frames; // frames the loading overlay owned
};
extern GameApp g_game_app;

// The second music player (front-end previews); song play's is g_song_music.
struct MusicPlayer;
extern MusicPlayer g_menu_music;

// The game's camera: the scene camera the renderer draws from, the
// follow-and-orbit controller that moves it and the renderer's link.
extern CameraRecord g_scene_camera;
extern CameraController g_game_camera;
extern CameraRendererLink g_camera_link;
// The game-camera record the scenes' camera-relative bursts read
// (engine/fx `fx_kind_emit`): the scene camera's matrix, its eye offset as
// the local offset, the eye's position and the horizontal factor tan(fov /
// 2), the stage the identity; written before each frame's draws.
constexpr f32 kGameCameraFov = 0.8f;
extern FxGameCamera g_fx_game_camera;
void game_fx_camera_update(const CameraRecord& camera, FxGameCamera* out);
// The pose the game camera follows this frame (song play and the ship set
// it; identity otherwise).
extern Mat34 g_camera_follow_pose;

// The frame's camera work of hook 9 step 6: the scene camera's frame
// begins, the controller takes the followed pose, the camera is pulled.
void game_camera_frame();

// Step 8 alone: the menu music's keep-alive, fade and start.
void game_menu_music_update();

// ---- Root objects ---------------------------------------------------------------------------

// A level scene type's operations, in table order (the environments fill
// them when they register a scene type).
struct LevelSceneTypeOps;
struct GameRootObject {
  const LevelSceneTypeOps* ops;  // null: an entry without operations
  void* instance;                // what create returned
  u8 sub_count;
  u64 key;                       // the item's name hash; 0 none
  u64 sub_keys[4];               // the type-71 record's attachment keys (sub_count of them)
  // The level's environment entry: its operations and instance again, and
  // the attachments built from its type-71 record (the level's effect
  // entries, which the standard mode reads).
  LevelSceneEntry scene;
};
constexpr u32 kGameLevelRoots = 10;
struct GameRoots {
  GameRootObject levels[kGameLevelRoots];
  u32 level_count;  // n, clamped to 10
  u32 further;      // g, clamped to 8
  GameRootObject frontend;
  u8 frontend_present;
  u32 without_ops;  // entries without operations (not type 71 or no scene type)
  u32 attachments;        // scene attachments built over every level
  u32 attachment_points;  // their emission points
  u32 assets_marked;      // attachments whose model (and companion) took their level's group bit
};
extern GameRoots g_game_roots;
// Hook 2's root objects from the root record.
void game_bind_root_objects();
// Hook 3 step 1 and 7: the root objects mark their items ("when present":
// entries without operations are skipped).
void game_mark_root_objects(GroupLayoutMasks* masks);

// ---- Sound-group factors, rumble, statistics, achievements -----------------------------

// The factor a sound group's setting is multiplied by: an active play-mode
// override's own factor, else the setting's, lowered during the forced
// run-back of the song clock.
constexpr f32 kRunBackVolume = 0.9015711f;  // e^-0.10361633
constexpr f32 kRunBackRate = 0.5902010f;    // e^-0.527292
f32 game_group_volume_factor(f32 setting);
f32 game_group_rate_factor(f32 setting);
// True while the song clock runs back by force.
bool game_forced_run_back();

// Unassigns both players: rumble 0 on every pad in use (pads 0-3) when
// the first player has a controller, assignments and slot lists cleared,
// positions cleared.
void game_rumble_stop_players();

struct FrameTimeStats {
  f32 min_rate[2];   // current, filtered
  f32 max_rate[2];
  f64 sum;           // of the current rate
  f64 sum_capped;    // rates of 60 or more count as 60
  u32 count;
};
extern FrameTimeStats g_frame_time_stats;
void game_frame_time_stats_reset();
// From the current and the filtered frame time (seconds; a time of 0 or
// less is skipped).
void game_frame_time_stats(f32 current, f32 filtered);

