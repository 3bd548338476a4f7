#pragma once
// The two screen managers and the manager stack. The front end (menus over
// a live background level scene) and song play (a song with its playing,
// failure and results screens) are each a screen that owns a stack of its
// own screens; a stack of two entries holds the managers themselves. The
// game's hooks talk only to the manager stack (screen_managers_*).
//
// Starting a song: the front end selects the run (screen_fe_start_run),
// asks the level-group control for the level's group, fades the scene and
// hands over once the scene is ready; the next frame pushes song play,
// whose reload takes its arena mark, waits for the group, finishes the
// switch (the level-switch hooks run) and loads the song. Ending: at least
// two black frames, the level dropped, the arena given back to the mark,
// the manager stack popped; the front end resumes the screen it left.
//
// Song play lies above the screens: it fills the managers' table of
// song-play operations (SongScreenOps) at start-up.
#include "engine/core/types.h"
#include "game/screens/screen_stack.h"

struct CueParams;
struct LevelSceneTypeOps;

// Screen-flag bits (the game application's flags byte).
constexpr u8 kScreenFlagRestart = 1u << 0;
constexpr u8 kScreenFlagSongHolds = 1u << 2;  // song play holds the screen: the menu music stops
constexpr u8 kScreenFlagMusicFade = 1u << 3;  // the menu music fades out this frame
constexpr u8 kNoManager = 255;

constexpr i32 kManagerFrontEnd = 0;
constexpr i32 kManagerSongPlay = 1;
constexpr u32 kFrontEndScreens = 34;
constexpr u32 kSongPlayScreens = 25;
constexpr u32 kSharedScreens = 18;

// Screen ids the managers name.
constexpr i32 kScreenFirstRunOffer = 18;
constexpr i32 kScreenMainMenu = 19;
constexpr i32 kScreenFailed = 18;
constexpr i32 kScreenPlaying = 22;
constexpr i32 kScreenRunBack = 23;  // the completion banner

// Run kinds.
constexpr u32 kRunNormal = 0;
constexpr u32 kRunIntroduction = 1;
constexpr u32 kRunSpecial = 2;
constexpr u32 kRunAttract = 3;
constexpr u32 kPlayModeAttract = 255;
constexpr i32 kNoRule = -1;
constexpr u32 kKeyboardSlot = 8;

// Operations in slot order; song play fills them (null table: no song
// play; the managers still open and close their screens).
struct SongScreenOps {
  // The game application's manager request and screen flags.
  u8* pending_screen;
  u8* app_flags;
  // Selects the run; false: no such song.
  bool (*select)(u32 kind, u32 level, u32 difficulty, i32 rule, u32 mode);
  // Loads the selected song; the first player's actions are read through
  // input player record `player`. False: it cannot play.
  bool (*load)(u32 player);
  void (*begin)();
  void (*update)();  // the song-play frame step
  void (*draw)();
  // 0 playing, 1 failed, 2 the song is over, 3 and 4 the level mode's ends,
  // 5 its music never became ready.
  i32 (*outcome)();
  f32 (*rate)();
  f32 (*frame_seconds)();
  // The forced run-back to the song's end, or ending at the current
  // position.
  void (*run_back_start)(bool at_current);
  // Evaluates the finished run: its two result bytes and the newly
  // unlocked level (-1 none).
  void (*evaluate)(u8* result_bytes, i8* unlocked_level);
  // Ends song play with the outcome that ended the run: 0 a quit (its
  // frames ran out), 1 failed, 2 the song is over, 5 cannot play; prints
  // the run's song line.
  void (*end)(i32 outcome);
  const char* (*cannot_play)();  // why the song cannot play (null: its music is not in the archive)
  // Level groups (null level_group: songs need no group).
  i32 (*level_group)(u32 level);  // -1 none
  void (*want_group)(i32 group);
  // The control's state S, loading group W and preloaded group R (-1 none).
  void (*group_state)(u8* state, i8* loading, i8* preloaded);
  bool (*request_group)(i32 group);  // into the resident slot; false: refused
  // Waits for the read unless the state is 6, finishes the switch and runs
  // the level-switch hooks; false: nothing linked.
  bool (*finish_group)(i32 group);
  void (*drop_group)();  // release and uninstantiate passes, the song's group none
  // The game's services.
  void (*pad_effects_reset)();
  void (*black_overlay)(f32 alpha);
  void (*screen_effect_step)();
  void (*screen_effect_reset)();
  // The front end's level scene: its operations and instance (null: an
  // entry without operations).
  const LevelSceneTypeOps* (*frontend_scene)(void** instance);
  // ---- What the song-play screens read and set (null: a stand-in answer) ----
  u32 (*play_mode)();          // 0-2 the front end's, 255 attract play
  bool (*rewind_possible)();   // player one has rewind charges and the mode allows rewinding
  bool (*rewind_now)();        // and holds rewind while time can run back
  bool (*pause_allowed)();     // never in attract play, nor where the level mode forbids it
  bool (*frozen)();            // flags byte 0 bit 2: the game asks for a pause
  // ramp_time > 0: the clock ramps its rate to zero over it (flags byte 1
  // bit 2) and the next step ignores lane input; 0: the default ramp again.
  void (*hold_rate)(f32 ramp_time);
  // Song play's side of the paused presentation: sound groups 0 and 2
  // paused, pause ramp 1, flags byte 0 bit 3 set, bit 5 cleared, bit 6 =
  // argument, play started cleared, tint 0; unless argument a new effect
  // seed and both pause-effect values cleared.
  void (*present_paused)(bool argument);
  void (*set_resumed)();  // flags byte 0 bit 5
  void (*set_tint)(f32 tint);
  void (*set_pause_ramp)(f32 value);
  f32 (*effect_strength)();
  // The count grid: steps per second and per count, the speed factor, the
  // song position and the chart's step count.
  void (*count_grid)(f32* steps_per_second, f32* steps_per_count, f32* speed, f32* position, f32* chart_steps);
  // Player one's ship through the scene camera and projection ([-1, 1]);
  // false without a ship.
  bool (*ship_view)(f32* x, f32* y);
  bool (*mirror)();
  // The first-run introduction: past a failure rewound (its step byte 1
  // becomes 2; 3 becomes 4 and sets notice bit 4); its failure message and
  // text rows (-1 none).
  void (*intro_rewound)();
  i32 (*intro_failure_message)();
  i32 (*intro_failure_text)();
  void (*clear_misses)();  // player one's four 16-bit miss counters
  void (*lower_after_fail)();  // the adaptive difficulty's step after a failed run
  // ---- The video calibration screen (null: no song context, no ship) ----
  // Song play's globals cleared, the one-player song context of the
  // calibration song, the game camera at its fixed pose, the calibration
  // ship (held in `size` bytes at `ship`) reset; the context's speed value.
  f32 (*calibration_setup)(void* ship, u32 size);
  void (*calibration_ship_reset)(void* ship);
  // The ship's pose and the song context's times for t seconds since start.
  void (*calibration_pose)(void* ship, f32 t);
  // The ship from its stored pose and the markers ({kind, position}
  // pairs, CalibrationMarker) across the lanes.
  void (*calibration_draw)(void* ship, const void* markers, u32 count);
  // The screen leaves: the game camera follows what it followed before.
  void (*calibration_leave)(void* ship);
  // ---- The results panel (null: an empty record) ----
  // The finished run's result record (140 bytes) copied into `out`.
  void (*run_result)(void* out, u32 size);
  // Flags byte 0 bit 3: the song-play screens hold play (null: never).
  bool (*play_held)();
};

// The run the front end selected.
struct SongRun {
  u32 kind;
  u32 level;
  u32 difficulty;
  i32 rule;
  u32 mode;
  i32 group;        // the level's group, -1 none
  u32 frame_limit;  // 0: the run ends by itself
  u32 frames;       // song-play frame steps run
  i32 end_outcome;  // what the end request carries
  f32 stopped_seconds;
  i32 linked_group;  // the group song play finished, -1 none
  u32 song_start_frame;
  // The run starts its level at once: set by the headless song list for
  // its level and tutorial entries while the run is selected, so that
  // campaign level 0 leaves its opening out (the list's "opening" entry
  // and the menus' runs play it).
  u8 direct_start;
};
extern SongRun g_song_run;

struct FrontEndManager {
  ScreenClass base;
  ScreenStack stack;
  i8 phase;  // 0 menus, 1 run requested, 2 bringing the level in, -1 handed over
  u8 scene_updated;
  u8* arena_mark;
  u8 first_run_offer_made;
};

struct SongPlayManager {
  ScreenClass base;
  ScreenStack stack;
  u8* arena_mark;
  u32 state;  // 0 playing, 1 end requested, 2 ending, 3 unloaded
  u8 continue_attract;
  u8 ending_frames;
};

constexpr u32 kSongPlayStatePlaying = 0;
constexpr u32 kSongPlayStateEndRequested = 1;
constexpr u32 kSongPlayStateEnding = 2;
constexpr u32 kSongPlayStateUnloaded = 3;

// What the managers did since start-up, for the exit line.
struct ScreenCounts {
  u32 front_end_entered;
  u32 runs_started;
  u32 hand_overs;
  u32 first_hand_over_frame;
  u32 song_play_ends;
  u32 front_end_resumed;
  u32 attract_runs;
  // Song-play frames after which play was held, so the renderer's next
  // compaction kept the halted instances' elements (its one-frame hold).
  u32 render_holds;
  // The song-play screens entered, in order (the first kScreenPathLength).
  u8 path[32];
  u32 path_length;
};
constexpr u32 kScreenPathLength = 32;
extern ScreenCounts g_screen_counts;

extern ScreenStack g_manager_stack;
extern FrontEndManager* g_front_end;
extern SongPlayManager* g_song_play;
// Installs song play's operations (null: none).
void screen_managers_install(const SongScreenOps* ops);
const SongScreenOps* screen_managers_ops();

// ---- Game side ------------------------------------------------------------------------------

// Hook 1: the manager stack and both managers (their screens registered).
void screen_managers_create();
// Hook 7, at the engine's swap-in: request none, flags 0, every stack prepared.
void screen_managers_prepare();
// Hook 9 step 7: the front end when the stack is empty.
void screen_managers_open_front_end();
// Hook 9 step 9: the requested manager pushed.
void screen_managers_take_request();
// Hook 9 step 10: the top manager's update.
void screen_managers_update();
// Hook 10.
void screen_managers_draw(void* draw_context);
// Hook 11: the top manager leaves (-1), the stack is emptied.
void screen_managers_shutdown();
// Forgets the stack and both managers, whose memory lies in the arena, for a
// caller about to give that arena space back; screen_managers_create makes
// them again.
void screen_managers_release();
i32 screen_managers_top();
// The exit line.
void screen_managers_line(char* out, u32 size);

// ---- Front end ------------------------------------------------------------------------------

void screen_fe_create();
void screen_fe_init(ScreenClass* self);
void screen_fe_open_main(FrontEndManager* fe);
i32 screen_fe_enter(ScreenClass* self, i32 previous);
void screen_fe_begin_scene(FrontEndManager* fe);
void screen_fe_update(ScreenClass* self);
void screen_fe_draw(ScreenClass* self, void* draw_context);
void screen_fe_leave(ScreenClass* self, i32 next);
void screen_fe_start_attract(FrontEndManager* fe);
void screen_fe_start_run(u32 pad_slot, u32 level, u32 difficulty, i32 rule, u32 kind);
// The level the front end's level choice opens on next for a play mode
// (0-1) and difficulty: the level after one just completed. Out of range,
// or without the level choice, nothing is remembered.
void screen_fe_remember_level(u32 mode, u32 difficulty, u32 level);
// The front end's level scene: its fade mode, and its query (1 without a
// scene).
void screen_fe_scene_set_mode(u32 mode);
u8 screen_fe_scene_query();
// The game application's screen flags (kScreenFlag*).
u8& screen_managers_flags();

// ---- Song play ------------------------------------------------------------------------------

void screen_sp_create();
void screen_sp_init(ScreenClass* self);
i32 screen_sp_enter(ScreenClass* self, i32 previous);
void screen_sp_reload(SongPlayManager* sp);
void screen_sp_update(ScreenClass* self);
void screen_sp_end_run(SongPlayManager* sp);
void screen_sp_draw(ScreenClass* self, void* draw_context);
void screen_sp_leave(ScreenClass* self, i32 next);
void screen_sp_unload(SongPlayManager* sp);
i32 screen_sp_id(ScreenClass* self);
// A song-play screen asks for the run's end with the outcome it carries.
void screen_sp_request_end(i32 outcome);

// ---- Shared services ------------------------------------------------------------------------

// The title row on an in-world sign (kind 0 from the top edge): shown by
// a menu on its first update, sent away at the hand-over, which waits
// until it has gone. A sign told to go before it has landed lands first.
void screen_title_show(u32 text_id);
void screen_title_hide();
// The hand-over's command to the title sign (0: leave).
void screen_title_command(u32 command);
// True while the title sign still lives (landing, waiting to go, leaving).
bool screen_title_busy();
u32 screen_title_handle();
// Records the bound pad and its guitar information for the run and makes
// the slot the only entry of player one's pad list.
void screen_bind_player_pad(u32 pad_slot);
struct PadBinding {
  u8 bound;
  u8 slot;
  u8 guitar[2];  // the device is a guitar, the profile's guitar-style flag
};
extern PadBinding g_pad_binding;
// Plays row `row` of the game's cue-row table with the caller's parameters.
void screen_play_ui_cue(u32 row, const CueParams& params);
