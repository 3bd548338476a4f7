// The game's frame and shut-down hooks: the recorded orders of hook 9's
// steps, hook 10's draws and hook 11's shut-down, a frame the loading
// overlay owns, the menu music's fade, the sound-group factors, the
// frame-time statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/assets/level.h"
#include "engine/audio/cue_pools.h"
#include "engine/audio/stems.h"
#include "engine/core/window.h"
#include "engine/render/render.h"
#include "engine/core/frame_globals.h"
#include "game/play/game_module.h"
#include "game/play/play_frame_parts.h"
#include "game/progress/achievements.h"
#include "game/play/song_play.h"
#include "game/play/type_handlers.h"
#include "engine/core/arena.h"
#include "game/environments/scene_types.h"
#include "game/screens/play_screens.h"
#include "game/screens/screen_managers.h"
#include "game/screens/screen_services.h"
#include "platform/common/calllog.h"
#include "platform/common/harness.h"
#include "tests/engine/assets/datatypes_fixture.h"

namespace {

using dttest::Level;
using dttest::Rec;

// Key of the one handler row the fixture binds. The instance behind it supplies the "update 0" to
// "update 2" entries, and the handler itself supplies "shutdown".
constexpr u32 kFrameHashLed = 0x77DC9801u;  // 38

// The names the hooks' services and the recording instance record.
const std::set<std::string> kWatched = {
    "save_request_upkeep", "game_level_group_update", "steam_stats_request_current", "steam_achievements_flush",
    "game_ship_group_update", "loading_overlay_update", "game_damage_records_reset", "frontend_scene_update",
    "hud_panels_update", "chmap_update", "game_back_sign_update", "ui_sign_system_update",
    "game_damage_records_update", "turntable_update", "ui_pointer_update", "board_frame", "update 0", "update 1",
    "update 2", "loading_overlay_draw", "frontend_scene_draw", "hud_panels_draw", "ui_sign_system_draw", "chmap_draw",
    "turntable_draw", "ui_pointer_draw", "loading_overlay_close", "music_stop_stems", "shutdown",
    "screen_managers_shutdown", "save_wait_pending", "game_level_group_shutdown_stop"};

// Filters the call log by kWatched and keeps order and repeats. Comparing the result with a full
// list therefore fails on a watched call that is missing, extra or out of place, while calls
// outside the set are ignored. A newly recorded name has to be added to kWatched before a test can
// see it.
std::vector<std::string> watched_calls() {
  std::vector<std::string> out;
  for (const std::string& e : plat::harness::calllog_entries()) {
    if (kWatched.count(e) != 0) out.push_back(e);
  }
  return out;
}

// The fixture puts this one function in each update slot, so the pass number alone tells the
// entries apart. It indexes a three-name array, so pass must be 0, 1 or 2.
void update_pass(TypeInstanceHead*, u32 pass) {
  static const char* const kNames[3] = {"update 0", "update 1", "update 2"};
  plat::calllog_record(kNames[pass]);
}
void record_shutdown(TypeHandler*) { plat::calllog_record("shutdown"); }
// Binder given to game_type_handlers_bind_rows with the hash. It fills in only the shutdown entry,
// which is how the handler leaves its mark in the shut-down order.
void bind_recording(TypeHandler* h) { h->shutdown = record_shutdown; }

// The front end's scene: a recording environment, faded out at once.
void frame_scene_update(void*) { plat::calllog_record("frontend_scene_update"); }
void frame_scene_draw(void*) { plat::calllog_record("frontend_scene_draw"); }
u8 frame_scene_fade_state(void*) { return 1; }
// Filled by position: counting from 0, update sits in slot 5, draw in slot 7 and the fade state in
// slot 8. A change to the field order of LevelSceneTypeOps has to be matched here.
const LevelSceneTypeOps kFrameScene = {nullptr, nullptr, nullptr, nullptr, nullptr, frame_scene_update,
                                       nullptr, frame_scene_draw, frame_scene_fade_state, nullptr, nullptr, nullptr};
// Hands out a null instance, which is enough because the three scene functions above ignore their
// argument.
const LevelSceneTypeOps* frame_stand_in_scene(void** instance) {
  *instance = nullptr;
  return &kFrameScene;
}
// Points the managers at the live fields of g_game_app, so a screen request or flag that a test
// sets there is the one they work on. Tests may overwrite g_game_app by assignment, since that
// leaves the field addresses unchanged. The remaining entries stay zero.
SongScreenOps frame_manager_ops() {
  SongScreenOps ops{};
  ops.pending_screen = &g_game_app.pending_screen;
  ops.app_flags = &g_game_app.flags;
  ops.frontend_scene = frame_stand_in_scene;
  return ops;
}
// Kept at namespace scope so that the address passed to screen_managers_install stays valid
// through each test. Building it only takes addresses of g_game_app's fields, so it does not
// depend on their values at start-up.
const SongScreenOps kFrameManagerOps = frame_manager_ops();

// The game attached without a level: one recording handler whose instance
// has the three update passes, the game camera made, the overlay closed.
class GameFrame : public dttest::DataTypes {
 protected:
  // The bound handler record points at this member, so the rows must be unbound before the fixture
  // object goes away; TearDown does that.
  TypeInstanceHead instance_{};
  // Arena position from before the managers are created; TearDown rewinds to it to give back what
  // they took from g_arena.
  u8* managers_mark_ = nullptr;

  void SetUp() override {
    dttest::DataTypes::SetUp();
    const TypePair rows[] = {{kFrameHashLed, bind_recording}};
    game_type_handlers_bind_rows(rows, 1);
    // The next lines use records[0], so setup must stop here if the row was not bound.
    ASSERT_EQ(g_type_bound.count, 1u);
    instance_ = TypeInstanceHead{};
    // The link runs both ways: the instance names its handler here, and the handler's record gets
    // the instance below.
    instance_.handler = g_type_bound.records[0];
    for (auto& u : instance_.update) u = update_pass;
    g_type_bound.records[0]->instance = &instance_;
    cam_game_camera_create(&g_scene_camera, &g_game_camera, 16.0f / 9.0f);
    g_game_app = GameApp{0, kNoScreen, 0, 1, 0, 1.0f, -1, 0, 0};
    g_steam_achievements = SteamAchievements{};
    // The managers over the game application's request and flags, with
    // the front end's stand-in scene and no song to play.
    managers_mark_ = mem_up_mark(&g_arena);
    // The managers are installed, created and prepared in that order, after g_game_app was reset,
    // because the installed table refers to its pending screen and flags.
    screen_managers_install(&kFrameManagerOps);
    screen_managers_create();
    screen_managers_prepare();
    // A finished overlay together with the group-in phase lets a frame run its full list of steps.
    // The overlay test replaces both values to get the short frame.
    g_loading_overlay = LoadingOverlay{};
    g_loading_overlay.state = kOverlayDone;
    g_app_phase = kAppPhaseGroupIn;
    // Logging is cleared and switched on last, so calls made during setup cannot appear in the
    // orders the tests compare.
    plat::harness::calllog_clear();
    plat::harness::calllog_enable(true);
  }
  void TearDown() override {
    plat::harness::calllog_enable(false);
    plat::harness::calllog_clear();
    // Drops the handler row whose record still points at instance_.
    game_type_handlers_bind_rows(nullptr, 0);
    g_loading_overlay = LoadingOverlay{};
    g_app_phase = kAppPhaseBeforeMount;
    g_level_stream_flags = 0;
    // After the shut-down test this is the second call, since hook 11 has already shut the
    // managers down. The installed table is removed and the managers released before the arena
    // memory under them is rewound.
    screen_managers_shutdown();
    screen_managers_install(nullptr);
    screen_managers_release();
    mem_up_restore(&g_arena, managers_mark_);
    g_song_music = MusicPlayer{};
    g_play.play_flags = 0;
    *rend_camera_controller_slot() = nullptr;
    // Both camera links are global: the renderer's slot, which the swap hook fills, and the scene
    // camera's own controller. Clearing them keeps one test's camera from reaching the next.
    cam_attach_controller(&g_scene_camera, nullptr);
    dttest::DataTypes::TearDown();
  }
};

// The stack starts empty, yet frontend_scene_update is already in the first frame's list, so the
// front end has to be pushed before the screen update within that same frame.
TEST_F(GameFrame, AFrameRunsItsStepsInOrderAndPullsTheCameraOnce) {
  game_hook_frame_update();
  EXPECT_EQ(watched_calls(),
            (std::vector<std::string>{"save_request_upkeep", "game_level_group_update",
                                      "steam_stats_request_current", "steam_achievements_flush",
                                      "game_ship_group_update", "loading_overlay_update",
                                      "frontend_scene_update", "hud_panels_update", "chmap_update",
                                      "game_back_sign_update", "ui_sign_system_update", "game_damage_records_update",
                                      "turntable_update", "ui_pointer_update", "board_frame", "update 0",
                                      "update 1", "update 2"}));
  EXPECT_EQ(screen_managers_top(), kManagerFrontEnd) << "pushed onto the empty stack";
  EXPECT_EQ(g_game_app.top_screen, kManagerFrontEnd);
  EXPECT_EQ(g_game_app.first_update, 1);
  // The statistics are asked for once per run; the front end is pushed
  // only onto an empty stack.
  plat::harness::calllog_clear();
  // A second frame on the same state tells the once-only steps from the repeated ones: no new
  // statistics request, one front-end entry in total, and a stack still one deep.
  game_hook_frame_update();
  const std::vector<std::string> second = watched_calls();
  EXPECT_EQ(std::count(second.begin(), second.end(), "steam_stats_request_current"), 0);
  EXPECT_EQ(g_screen_counts.front_end_entered, 1u);
  EXPECT_EQ(g_manager_stack.depth, 1);
}

TEST_F(GameFrame, APendingScreenIsPushedOnceAndTheFadeBitClearedEveryFrame) {
  g_game_app.pending_screen = kManagerSongPlay;
  g_game_app.flags = kAppMenuMusicFade;
  game_hook_frame_update();
  // Two deep from an empty stack: the front end goes in first and the requested song play lands on
  // top of it. The request then reads kNoScreen, so the next frame has nothing to push again.
  EXPECT_EQ(g_manager_stack.depth, 2);
  EXPECT_EQ(screen_managers_top(), kManagerSongPlay);
  EXPECT_EQ(g_game_app.pending_screen, kNoScreen);
  EXPECT_EQ(g_game_app.flags & kAppMenuMusicFade, 0);
}

TEST_F(GameFrame, AFrameTheOverlayOwnsRunsNoneOfStepsFourToTwelve) {
  // Linked, the first group not in: the overlay waits for it.
  g_app_phase = kAppPhaseLinked;
  g_level_stream_flags = kStreamHold;
  g_loading_overlay = LoadingOverlay{};
  g_loading_overlay.active = 1;
  g_game_app.flags = kAppRestart;
  g_game_app.pending_screen = kManagerSongPlay;
  // A marker value: a frame that took the window's aspect would overwrite this 1.0 unless the
  // window were square.
  g_game_settings.display_aspect = 1.0f;
  const Mat34 before = g_scene_camera.previous.world;
  // Sets the current pose apart from the previous one, so a camera step that carried it over would
  // show as 7 in previous.world.
  g_scene_camera.world.r[0].w = 7.0f;
  game_hook_frame_update();
  EXPECT_EQ(watched_calls(), (std::vector<std::string>{"save_request_upkeep", "game_level_group_update",
                                                        "steam_stats_request_current", "steam_achievements_flush",
                                                        "game_ship_group_update",
                                                        "loading_overlay_update", "hud_panels_update"}))
      << "only the panels";
  EXPECT_EQ(g_game_app.flags, kAppRestart) << "the restart waits";
  EXPECT_EQ(g_game_settings.display_aspect, 1.0f) << "the aspect is not taken";
  EXPECT_EQ(g_scene_camera.previous.world.r[0].w, before.r[0].w) << "the camera is not pulled";
  EXPECT_EQ(g_game_app.pending_screen, kManagerSongPlay);
  EXPECT_EQ(g_manager_stack.depth, 0);
  EXPECT_EQ(g_game_app.overlay_frames, 1u);
  // Hook 10 draws the overlay alone.
  plat::harness::calllog_clear();
  game_hook_frame_draw();
  EXPECT_EQ(watched_calls(), (std::vector<std::string>{"loading_overlay_draw", "hud_panels_draw"}))
      << "only the panels, on black";
  // Colour 0 with clearing enabled is what makes the background black; both settings are needed.
  EXPECT_EQ(g_view_settings.clear_colour, 0u);
  EXPECT_EQ(g_view_settings.clear_enabled, 1u);
  EXPECT_NE(g_level_stream_flags & kStreamHold, 0) << "the swap waits";
  // Once the engine swapped the first group in, the frame goes on.
  g_app_phase = kAppPhaseGroupIn;
  g_level_stream_flags = 0;
  plat::harness::calllog_clear();
  // The restart flag and the song-play request are still those set at the top of the test. This
  // frame acts on both: the flag is cleared, and the front end plus song play make the stack two
  // deep.
  game_hook_frame_update();
  EXPECT_EQ(g_game_app.flags & kAppRestart, 0);
  EXPECT_EQ(g_manager_stack.depth, 2);
}

// The pause menu's restart and the failure menu's retry leave song play
// paused: the music groups (0 and 2) paused by the menu, or by the failed
// run's stopped clock (play flag 4, the rate low). The restart begins the
// new run at once; the other groups keep their pause.
TEST_F(GameFrame, ARestartBeginsTheNewRunWithTheMusicGroupsPlaying) {
  struct Case {
    const char* name;
    u8 play_flags;
  };
  const Case cases[] = {{"the pause menu's restart", kPlayPaused},
                        {"the failure menu's retry", static_cast<u8>(kPlayPaused | kPlayRateLow)}};
  // The fixture's TearDown clears play_flags but not the cue groups, so the test puts this mask
  // back itself.
  const u8 saved = g_cues.paused_groups;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One bit per group: 0x07 pauses groups 0, 1 and 2. Releasing groups 0 and 2 clears 0x01 and
    // 0x04, which leaves 0x02.
    g_cues.paused_groups = 0x07;
    g_play.play_flags = c.play_flags;
    g_game_app.flags = kAppRestart;
    game_hook_frame_update();
    EXPECT_EQ(g_game_app.flags & kAppRestart, 0);
    EXPECT_EQ(g_cues.paused_groups, 0x02) << "groups 0 and 2 play again, group 1 stays paused";
    EXPECT_EQ(g_play.play_flags & (kPlayPaused | kPlayRateLow), 0);
  }
  g_cues.paused_groups = saved;
}

// The threshold is 1/65536. An offset of 1/131072 is half of that and sets no bit, while 1/16384
// is four times it and does. Near 1.333 a float steps by about 1/8388608, so even the smallest
// offset survives the addition.
TEST_F(GameFrame, TheAspectBitIsSetOnlyForAChangeAboveTwoToTheMinusSixteen) {
  struct Case {
    const char* name;
    f32 stored_offset;
    bool changed;
  };
  const MainWindow saved = g_main_window;
  g_main_window.width = 800;
  g_main_window.height = 600;
  const f32 aspect = 800.0f / 600.0f;
  const Case cases[] = {
      {"same aspect", 0.0f, false},
      {"below the threshold", 1.0f / 131072.0f, false},
      {"above the threshold", 1.0f / 16384.0f, true},
      {"a real change", 0.5f, true},
  };
  // Flags are not reset between cases, so the cases that expect no change must stay ahead of those
  // that set the bit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_game_settings.display_aspect = aspect + c.stored_offset;
    game_hook_frame_update();
    EXPECT_EQ((g_game_app.flags & kAppAspectChanged) != 0, c.changed);
    // The window's aspect is stored even when the difference is too small to raise the bit, so
    // small differences do not pile up over frames.
    EXPECT_EQ(g_game_settings.display_aspect, aspect);
  }
  g_main_window = saved;
}

TEST_F(GameFrame, TheDrawRunsTheTopScreenThenHudSignsMapAndTurntable) {
  // This update puts the front end on the stack so the draw has a top screen. The log is then
  // cleared to leave only the draw's entries. The pointer's draw is a watched name too, so its
  // absence from the list is also checked.
  game_hook_frame_update();
  plat::harness::calllog_clear();
  game_hook_frame_draw();
  EXPECT_EQ(watched_calls(), (std::vector<std::string>{"loading_overlay_draw", "frontend_scene_draw",
                                                        "hud_panels_draw", "ui_sign_system_draw", "chmap_draw",
                                                        "turntable_draw"}));
}

TEST_F(GameFrame, ShutDownStopsThePlayingMusicPlayersBeforeTheHandlersAndDetachesTheCamera) {
  // Without a camera attached beforehand, the null check after the shut-down would prove nothing.
  ASSERT_NE(g_scene_camera.provider, nullptr);
  // A non-zero stem handle marks the music as playing, which is what brings music_stop_stems into
  // the expected order.
  g_song_music.stems.handles[1] = 0x10001;  // playing (a stale handle stops as nothing)
  game_hook_shutdown();
  EXPECT_EQ(watched_calls(),
            (std::vector<std::string>{"loading_overlay_close", "music_stop_stems", "shutdown", "screen_managers_shutdown",
                                      "save_wait_pending", "game_level_group_shutdown_stop"}));
  EXPECT_EQ(g_scene_camera.provider, nullptr);
  EXPECT_EQ(g_loading_overlay.state, 2);
  EXPECT_EQ(g_manager_stack.depth, 0);
  EXPECT_EQ(*rend_camera_controller_slot(), nullptr);
}

TEST_F(GameFrame, EachFramePullsTheSceneCameraOnceTowardsTheFollowedPose) {
  Mat34 pose = math_mat34_identity();
  pose.r[0].w = 4.0f;
  pose.r[2].w = 40.0f;
  g_camera_follow_pose = pose;
  // Three frames through the hook are compared with three direct game_camera_frame calls on a
  // freshly made camera. The comparison is exact, so a hook that pulled the camera twice a frame,
  // or not at all, would end on another pose.
  for (u32 i = 0; i < 3; ++i) game_hook_frame_update();
  const Mat34 by_hook = g_scene_camera.world;
  // Same arguments as in SetUp, so both runs start from the same camera state.
  cam_game_camera_create(&g_scene_camera, &g_game_camera, 16.0f / 9.0f);
  for (u32 i = 0; i < 3; ++i) game_camera_frame();
  // SetUp does not reset the followed pose, so the identity is put back here for later tests.
  g_camera_follow_pose = math_mat34_identity();
  for (u32 r = 0; r < 3; ++r) {
    EXPECT_EQ(by_hook.r[r].x, g_scene_camera.world.r[r].x) << r;
    EXPECT_EQ(by_hook.r[r].w, g_scene_camera.world.r[r].w) << r;
  }
  // Guards against a false match in which neither camera moved at all.
  EXPECT_NE(by_hook.r[2].w, 0.0f) << "the camera moved with the pose";
  // The swap's first hook hands the scene camera to the renderer.
  game_hook_swap_begin();
  EXPECT_EQ(*rend_camera_controller_slot(), &g_camera_link);
  EXPECT_EQ(g_camera_link.camera, &g_scene_camera);
}

// ---- Menu music -------------------------------------------------------------------------------

// A level whose references bind cue row 0 (the menu music).
class MenuMusic : public dttest::DataTypes {
 protected:
  // Builds the smallest level that can play the menu music. Table 29 holds one cue definition, and
  // table 46 holds one row, under the menu music's key, whose reference at offset 0 names that
  // definition. The pools and the binding table must be ready before the cues are bound.
  void SetUp() override {
    dttest::DataTypes::SetUp();
    cue_pools_init(16, 16, 1, 1);
    cue_sound_groups_reset();
    cue_binding_table_init();
    g_game_app = GameApp{0, kNoScreen, 0, 1, 0, 1.0f, -1, 0, 0};
    std::vector<adbw::CueEntry> entries(1);
    Level level;
    level.table2(29, {0x2900000001ull}, {adbw::cue_definition(0, entries, {})});
    level.table(46, {game_cue_rows()[kMenuMusicRow].key}, {Rec(24).u64(0, 0x2900000001ull).f32(8, 1.0f).f32(12, 1.0f)});
    ASSERT_TRUE(link(level));
    // Tables are found by their linked index, not by type number, so type 46 is looked up in the
    // map first.
    const u32 t = g_type_table_map[46];
    game_sound_cues_bind(dttest::table_at(t), &g_level_scope);
    // A negative cue means the row did not bind. Stopping here keeps that from showing up later as
    // a puzzling zero music handle.
    ASSERT_GE(g_cues.bindings[kMenuMusicRow].cue, 0);
  }
  void TearDown() override {
    g_cues = CuePools{};
    g_game_app = GameApp{};
    dttest::DataTypes::TearDown();
  }
};

TEST_F(MenuMusic, TheMusicStartsAtFullVolumeFadesOutInThirtyFramesAndStopsOnlyWhenSwitchedOff) {
  game_menu_music_update();
  const u32 handle = g_game_app.menu_music;
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(g_game_app.menu_volume, 1.0f);
  g_game_app.flags = kAppMenuMusicFade;
  u32 frames = 0;
  // Thirty frames from 1 to 0 means a step of 1/30 per frame. The limit of 100 ends the loop if
  // the volume never falls, and the frame count below then fails.
  while (g_game_app.menu_volume > 0.0f && frames < 100) {
    game_menu_music_update();
    ++frames;
  }
  EXPECT_EQ(frames, 30u);
  EXPECT_EQ(g_game_app.menu_volume, 0.0f);
  // Faded out, it is still kept alive and set to the volume each frame.
  game_menu_music_update();
  ASSERT_NE(cue_instance(handle), nullptr);
  EXPECT_EQ(cue_instance(handle)->volume, 0.0f);
  EXPECT_EQ(g_game_app.menu_music, handle);
  // Without the fade bit it comes back by the same steps.
  g_game_app.flags = 0;
  // Fifteen steps of 1/30 up from 0 give 0.5. The check allows a small error because the steps are
  // added up in floating point.
  for (u32 i = 0; i < 15; ++i) game_menu_music_update();
  EXPECT_NEAR(g_game_app.menu_volume, 0.5f, 1e-5f);
  // It plays in a group the song clock does not drive: a song's clock
  // stopping (its music groups paused at rate 0) leaves it playing.
  play_set_rate(0.0f);
  // The group is read from the running instance, so the checks follow whichever group the music
  // was given. Its bit must be clear in the pause mask and its own rate still 1 while the song's
  // rate is 0.
  const u8 group = cue_instance(handle)->group;
  EXPECT_EQ(g_cues.paused_groups & (1u << group), 0u);
  EXPECT_EQ(g_cues.groups[group].rate, 1.0f);
  play_set_rate(1.0f);
  // Only bit 2 stops it, and then nothing starts it again.
  g_game_app.flags = kAppMenuMusicOff;
  game_menu_music_update();
  EXPECT_EQ(g_game_app.menu_music, 0u);
  EXPECT_EQ(cue_instance(handle), nullptr);
  // The off flag is still set, so a second update must leave the handle at 0 instead of starting
  // the music anew.
  game_menu_music_update();
  EXPECT_EQ(g_game_app.menu_music, 0u);
}

// ---- Sound-group factors, rumble, statistics ----------------------------------------------

bool g_override_active = true;
// Reads a global switch, so one override object can serve as active in one case and inactive in
// the next.
bool override_active(PlayModeOverride*) { return g_override_active; }
// A gain that would be easy to spot: applied to the 0.8 setting it would give 0.2, whereas the
// active case expects 0.8 unchanged.
f32 override_gain(PlayModeOverride*) { return 0.25f; }

TEST(GameFactors, TheForcedRunBackLowersTheSettingAndAnActiveOverrideKeepsItWithRateOne) {
  PlayOverrideOps ops{};
  ops.active = override_active;
  ops.music_gain_a = override_gain;
  ops.music_gain_b = override_gain;
  PlayModeOverride o{&ops};
  struct Case {
    const char* name;
    bool run_back;
    PlayModeOverride* override_;
    bool active;
    f32 volume;
    f32 rate;
  };
  // The run-back turns 0.8 into about 0.721 and 1.5 into about 0.885. An active override wins over
  // it: the volume keeps its setting and the rate becomes 1 whatever was passed in. An inactive
  // override counts as none, so the last case equals the second.
  const Case cases[] = {
      {"normal play", false, nullptr, false, 0.8f, 1.5f},
      {"forced run-back", true, nullptr, false, 0.8f * 0.9015711f, 1.5f * 0.5902010f},
      {"active override", true, &o, true, 0.8f, 1.0f},
      {"inactive override", true, &o, false, 0.8f * 0.9015711f, 1.5f * 0.5902010f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_play.play_flags = c.run_back ? kPlayRunBack : 0;
    g_play.override_ = c.override_;
    g_override_active = c.active;
    EXPECT_FLOAT_EQ(game_group_volume_factor(0.8f), c.volume);
    EXPECT_FLOAT_EQ(game_group_rate_factor(1.5f), c.rate);
  }
  // The override lives on this test's stack, so the global pointer to it must be cleared before
  // the test returns.
  g_play.play_flags = 0;
  g_play.override_ = nullptr;
}

TEST(GameFactors, TheRunBackFactorsAreTheExponentials) {
  // Ties the constants to their exponents; the results, about 0.9015711 and 0.5902010, are the
  // factors written out in the case table above.
  EXPECT_NEAR(kRunBackVolume, std::exp(-0.10361633), 1e-7);
  EXPECT_NEAR(kRunBackRate, std::exp(-0.527292), 1e-7);
}

TEST(GameRumble, StoppingThePlayersUnassignsBoth) {
  g_play.controllers[0].assigned = 1;
  g_play.controllers[1].assigned = 1;
  game_rumble_stop_players();
  EXPECT_EQ(g_play.controllers[0].assigned, 0);
  EXPECT_EQ(g_play.controllers[1].assigned, 0);
}

TEST(GameFrameTimes, RatesKeepTheirExtremesAndTheCappedSumCountsSixtyAtMost) {
  game_frame_time_stats_reset();
  // Each time is turned into a rate, 1/30 s into 30 per second. The first argument feeds index 0
  // of the extremes and the second feeds index 1.
  game_frame_time_stats(1.0f / 30.0f, 1.0f / 40.0f);
  game_frame_time_stats(1.0f / 120.0f, 1.0f / 50.0f);
  game_frame_time_stats(0.0f, 1.0f / 50.0f);  // no time: skipped
  const FrameTimeStats& s = g_frame_time_stats;
  EXPECT_EQ(s.count, 2u);
  EXPECT_NEAR(s.min_rate[0], 30.0f, 1e-3f);
  EXPECT_NEAR(s.max_rate[0], 120.0f, 1e-3f);
  EXPECT_NEAR(s.min_rate[1], 40.0f, 1e-3f);
  EXPECT_NEAR(s.max_rate[1], 50.0f, 1e-3f);
  // Both sums use the first argument's rate: 30 + 120 = 150 plain, and 30 + 60 = 90 once the 120
  // is capped at 60.
  EXPECT_NEAR(s.sum, 150.0, 1e-3);
  EXPECT_NEAR(s.sum_capped, 90.0, 1e-3);
}

TEST(GameFrameTimes, EachSongFrameFeedsTheFrameTimersTwoTimes) {
  // The song frame's step takes the frame timer's newest sample as the
  // current time and the filtered time as the second.
  struct Frame {
    f32 newest, filtered;
  };
  const Frame frames[] = {{1.0f / 60.0f, 1.0f / 60.0f}, {1.0f / 20.0f, 1.0f / 45.0f}, {0.0f, 1.0f / 60.0f},
                          {1.0f / 90.0f, 1.0f / 50.0f}};
  // The loop writes two fields of the global frame state, so the whole struct is saved and put
  // back afterwards.
  const FrameGlobals kept = g_frame;
  game_frame_time_stats_reset();
  for (const Frame& f : frames) {
    g_frame.last_frame_sample = f.newest;
    g_frame.frame_time = f.filtered;
    play_frame_time_stats();
  }
  g_frame = kept;
  const FrameTimeStats& s = g_frame_time_stats;
  EXPECT_EQ(s.count, 3u) << "a frame without a sample is left out";
  // The newest samples give rates of 60, 20 and 90, the filtered times 60, 45 and 50. The third
  // frame has a zero sample, so its filtered time is dropped with it. The 90 enters the capped sum
  // as 60.
  EXPECT_NEAR(s.min_rate[0], 20.0f, 1e-3f);
  EXPECT_NEAR(s.max_rate[0], 90.0f, 1e-3f);
  EXPECT_NEAR(s.min_rate[1], 45.0f, 1e-3f);
  EXPECT_NEAR(s.max_rate[1], 60.0f, 1e-3f);
  EXPECT_NEAR(s.sum_capped, 60.0 + 20.0 + 60.0, 1e-3);
}

}  // namespace
