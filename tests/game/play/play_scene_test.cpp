// Song play's level environment, recorded: entered when the song loads
// with (scene clock, remaining time), started and faded from dark, updated
// after the scene clock each frame (forwards and rewound), its camera only
// on paused frames, drawn, its checkpoint pair with the run-back's, and
// left at the end with the arena's upward cursor back at its mark.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/fx/fx_glare.h"
#include "engine/gfx/draw_lists.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_types.h"
#include "game/content/chart_word.h"
#include "game/play/colour_sections.h"
#include "game/play/song_play.h"
#include "game/play/game_module.h"
#include "game/play/play_frame.h"
#include "game/play/play_frame_parts.h"
#include "game/play/play_scene.h"
#include "tests/game/play/song_play_fixture.h"

namespace {

using zvtest::SongPlayTest;

std::vector<std::string> g_scene_log;
u8* g_scene_enter_mark = nullptr;
int g_scene_instance = 0;

std::string scene_log_value(const char* what, f32 v) {
  char b[64];
  std::snprintf(b, sizeof(b), "%s %.4f", what, static_cast<double>(v));
  return b;
}
void rec_enter(void* s, f32 clock, f32 remaining) {
  EXPECT_EQ(s, &g_scene_instance);
  g_scene_enter_mark = mem_up_mark(&g_arena);
  mem_up_take(&g_arena, 256, 16);  // what a shell would take
  g_scene_log.push_back(scene_log_value("enter", clock) + scene_log_value("", remaining));
}
void rec_leave(void*) { g_scene_log.push_back("leave"); }
void rec_start(void*) { g_scene_log.push_back("start"); }
void rec_update(void*) { g_scene_log.push_back(scene_log_value("update", g_scene_clock)); }
void rec_camera(void*) { g_scene_log.push_back("camera"); }
void rec_draw(void*) { g_scene_log.push_back("draw"); }
u8 rec_fade_state(void*) { return 0; }
void rec_fade(void*, u32 mode) { g_scene_log.push_back("fade " + std::to_string(mode)); }
void rec_save(void*) { g_scene_log.push_back("save"); }
void rec_restore(void*) { g_scene_log.push_back("restore"); }
const LevelSceneTypeOps kRecordedScene = {nullptr,  nullptr,        rec_enter, rec_leave, rec_start, rec_update,
                                          rec_camera, rec_draw,     rec_fade_state, rec_fade, rec_save, rec_restore};

class PlayScene : public SongPlayTest {
 protected:
  void SetUp() override {
    SongPlayTest::SetUp();
    song(2.0f);
    g_game_roots = GameRoots{};
    g_game_roots.level_count = kGameLevelRoots;
    g_game_roots.levels[kLevel].ops = &kRecordedScene;
    g_game_roots.levels[kLevel].instance = &g_scene_instance;
    g_scene_log.clear();
    g_play_scene = PlaySceneState{};
  }
  void TearDown() override {
    play_scene_leave();
    g_game_roots = GameRoots{};
    g_play_scene = PlaySceneState{};
    SongPlayTest::TearDown();
  }
};

TEST_F(PlayScene, TheLevelsEnvironmentIsEnteredStartedFadedUpdatedDrawnAndLeft) {
  const f32 v = play_visual_offset();
  load(0);
  ASSERT_EQ(g_scene_log.size(), 3u);
  EXPECT_EQ(g_scene_log[0], scene_log_value("enter", 0.0f) + scene_log_value("", 2.0f - v));
  EXPECT_EQ(g_scene_log[1], "start");
  EXPECT_EQ(g_scene_log[2], "fade 1") << "a lane input is selected: from dark";
  g_scene_log.clear();
  // Each frame the clock is the song time less the visual offset, also
  // when the song time runs back, and never below 0.
  for (const f32 t : {1.5f, 1.0f, v * 0.5f}) {
    g_play.clock.song_time = t;
    play_level_root_frame();
    play_level_root_draw();
  }
  play_level_root_op(9, 2);
  play_level_root_op(6, 0);
  EXPECT_EQ(g_scene_log, (std::vector<std::string>{scene_log_value("update", 1.5f - v), "draw",
                                                   scene_log_value("update", 1.0f - v), "draw",
                                                   scene_log_value("update", 0.0f), "draw", "fade 2", "camera"}));
  // The rewind checkpoints.
  g_scene_log.clear();
  play_run_back_start(false);
  play_run_back_restore();
  EXPECT_EQ(g_scene_log, (std::vector<std::string>{"save", "restore"}));
  // The end leaves once, the cursor back where it stood before enter.
  g_scene_log.clear();
  play_end();
  play_end();
  EXPECT_EQ(g_scene_log, (std::vector<std::string>{"leave"}));
  EXPECT_EQ(mem_up_mark(&g_arena), g_scene_enter_mark);
}

TEST_F(PlayScene, OnlyAPausedFrameCallsTheCamera) {
  load(0);
  until_playing();
  g_scene_log.clear();
  play_frame_update();
  g_play.run_flags |= kRunPauseRequest;
  play_frame_update();
  play_frame_update();
  std::vector<std::string> cameras;
  for (const std::string& e : g_scene_log) {
    if (e == "camera" || e.rfind("update", 0) == 0) cameras.push_back(e == "camera" ? e : "update");
  }
  EXPECT_EQ(cameras, (std::vector<std::string>{"update", "camera", "camera"}));
}

TEST_F(PlayScene, AnEntryWithoutOperationsIsSkippedAndNothingIsLeftThatWasNotEntered) {
  play_end();
  EXPECT_TRUE(g_scene_log.empty()) << "no song loaded: nothing to leave";
  g_game_roots.levels[kLevel].ops = nullptr;
  load(0);
  play_level_root_frame();
  play_level_root_draw();
  play_end();
  EXPECT_TRUE(g_scene_log.empty());
  EXPECT_EQ(g_play_scene.skipped, 1u);
  EXPECT_EQ(g_play_scene.left, 0u);
}

}  // namespace

namespace {

TEST_F(PlayScene, TheHostTableAnswersSongPlaysValues) {
  load(0);
  play_scene_host_install();
  g_play.clock.spectrum[2] = 0.75f;
  g_play.clock.beat_countdown = 0.375f;
  g_play_frame.spectrum[9] = 0.5f;
  g_play_render.screen_tint = 0.25f;
  g_play_render.effect_strength[0] = 0.625f;
  g_play_render.effect_strength[1] = 0.125f;
  for (u32 i = 0; i < 4; ++i) g_colour_sections.angles[i] = 0.5f * static_cast<f32>(i) - 1.0f;
  EXPECT_EQ(scene_host_band_level(2), 0.75f);
  EXPECT_EQ(scene_host_band_level(4), 0.375f) << "the fifth level: the beat countdown";
  EXPECT_EQ(scene_host_band_level(5), 0.0f);
  EXPECT_EQ(scene_host_song_value(9), 0.5f);
  EXPECT_EQ(scene_host_screen_tint(0), 0.25f);
  EXPECT_EQ(scene_host_screen_tint(1), 0.125f) << "t2: the effect-strength record's second value";
  EXPECT_EQ(scene_host_light_gain(), 0.625f) << "G: the special event's ramp";
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(scene_host_colour_angle(i), g_colour_sections.angles[i]) << i;
  // Camera tracks are available while a song is loaded; the scene-camera
  // flag is not song play's.
  EXPECT_EQ(scene_host_camera_flags(), kSceneCameraTrackFlag);
  g_play.direction_flags = static_cast<u8>(g_play.direction_flags & ~kDirLoaded);
  EXPECT_EQ(scene_host_camera_flags(), 0u);
  g_play.direction_flags = static_cast<u8>(g_play.direction_flags | kDirLoaded);
  // The key steps: the chart's ring events (type kind 2), in step order.
  u32 words[10] = {};
  words[3] = chart_word_of(0, 0, 0, 0, 1, 2);
  words[5] = chart_word_of(0, 0, 0, 0, 0, 1);
  words[7] = chart_word_of(0, 0, 0, 0, 2, 2);
  play_key_steps_build(words, 10);
  const KeyStepList* keys = scene_host_key_steps();
  ASSERT_NE(keys, nullptr);
  ASSERT_EQ(keys->count, 2u);
  EXPECT_EQ(keys->steps[0], 3u);
  EXPECT_EQ(keys->steps[1], 7u);
  EXPECT_FLOAT_EQ(keys->step_seconds, 1.0f / g_play.steps_per_second);
  play_key_steps_build(words, 3);
  EXPECT_EQ(scene_host_key_steps(), nullptr) << "none before step 3";
  for (f32& a : g_colour_sections.angles) a = 0.0f;
  EXPECT_EQ(scene_host_song_length(), g_play.song_length);
  EXPECT_GT(scene_host_song_length(), 0.0f);
  EXPECT_EQ(scene_host_steps_per_second(), g_play.steps_per_second);
  EXPECT_GT(scene_host_steps_per_second(), 0.0f);
  EXPECT_EQ(scene_host_visual_offset(), play_visual_offset());
  EXPECT_EQ(scene_host_play_flags(), u32{g_play.play_flags});
  EXPECT_EQ(scene_host_spectrum_file(), static_cast<const void*>(g_song_music.stems.spectra[0]));
  EXPECT_NE(g_scene_host.mark_asset_ids, nullptr);
  g_scene_host = SceneHostOps{};
}

// The scenes' camera-relative burst reads the game-camera record: written
// from the scene camera before the draws, it carries the camera's matrix,
// eye offset, position and horizontal factor, and a camera looking 60
// degrees down from 20 units up reaches the glare entries. The record as
// installed at start-up (zeros) never does.
TEST(GameFxCamera, TheBurstReadsTheSceneCameraWrittenBeforeTheDraws) {
  const FxGameCamera* saved = fx_game_camera();
  // The glare entries write their definitions' lives and colour keys: put
  // back afterwards, for the preset tests that compare them.
  EmitterDef saved_defs[kFxGlareEntries];
  for (u32 i = 0; i < kFxGlareEntries; ++i) saved_defs[i] = *g_fx_glare_table[i].def;
  FxGameCamera record{};
  record.stage = math_mat34_identity();
  fx_game_camera_install(&record);
  DrawListSet set{};
  set.layer_count = 8;
  gfx_layer_bins_clear(&set);
  const FxGlareCounts before = g_fx_glare_counts;
  fx_kind_emit(&set.layers[kSceneDrawLayer], 1.0f, 100.0);
  EXPECT_EQ(g_fx_glare_counts.bursts, before.bursts) << "a zero record reaches nothing";
  CameraRecord camera{};
  camera.world.r[0] = Vec4{1.0f, 0.0f, 0.0f, 3.0f};
  camera.world.r[1] = Vec4{0.0f, 0.5f, -0.8660254f, 20.0f};
  camera.world.r[2] = Vec4{0.0f, 0.8660254f, 0.5f, -4.0f};
  camera.eye_offset = Vec4{0.0f, 0.0f, -2.0f, 0.0f};
  camera.fov = 0.8f;
  game_fx_camera_update(camera, &record);
  EXPECT_EQ(std::memcmp(&record.matrix, &camera.world, sizeof(Mat34)), 0);
  EXPECT_EQ(record.local_offset.z, -2.0f);
  EXPECT_FLOAT_EQ(record.position.x, 3.0f);
  EXPECT_FLOAT_EQ(record.position.y, 20.0f + 2.0f * 0.8660254f);
  EXPECT_FLOAT_EQ(record.position.z, -4.0f - 1.0f);
  EXPECT_FLOAT_EQ(record.horizontal, std::tan(0.4f));
  fx_kind_emit(&set.layers[kSceneDrawLayer], 1.0f, 100.0);
  EXPECT_EQ(g_fx_glare_counts.bursts, before.bursts + 1) << "the burst reaches the glare entries";
  fx_game_camera_install(saved);
  for (u32 i = 0; i < kFxGlareEntries; ++i) *g_fx_glare_table[i].def = saved_defs[i];
}

}  // namespace
