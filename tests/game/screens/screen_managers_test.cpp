// The two screen managers: the first frame, the run start by the control's
// state, the hand-over and its waits, the bring-in, the ending and the
// front end's return, attract play, the first-run flag, the title sign,
// the shut-down in each mode and the main menu's song list.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/frame_globals.h"
#include "engine/render/blocks.h"
#include "game/screens/hud_panels.h"
#include "game/progress/save_image.h"

#include "tests/game/screens/managers_fixture.h"

namespace {

using namespace mgrtest;

TEST_F(ManagersTest, TheFirstFrameOpensTheMainMenuAndTheOfferOnlyWithoutDisplaySettings) {
  for (const u8 loaded : {u8{1}, u8{0}}) {
    SCOPED_TRACE(loaded != 0 ? "settings read" : "no settings");
    screen_managers_shutdown();
    g_main_window.settings_loaded = loaded;
    screen_managers_prepare();
    // The first update pushes the front end: main menu, and the offer
    // above it without settings, which pops itself in its update.
    screen_managers_open_front_end();
    EXPECT_EQ(screen_managers_top(), kManagerFrontEnd);
    const std::vector<i32> expected = loaded != 0 ? std::vector<i32>{19} : std::vector<i32>{19, 18};
    EXPECT_EQ(std::vector<i32>(g_front_end->stack.order, g_front_end->stack.order + g_front_end->stack.depth),
              expected);
    screen_managers_update();
    EXPECT_EQ(screen_stack_top(&g_front_end->stack), 19);
    // Once per preparation: the main menu opened again offers nothing.
    screen_stack_clear(&g_front_end->stack);
    screen_fe_open_main(g_front_end);
    EXPECT_EQ(g_front_end->stack.depth, 1);
  }
}

TEST_F(ManagersTest, TheRunStartFollowsTheLevelGroupControl) {
  struct Case {
    const char* name;
    u8 state;
    i8 loading;
    i8 preloaded;
    bool proceeds;
    std::vector<std::string> calls;  // the control's answer and the finish
  };
  const Case cases[] = {
      {"idle: G is read", 1, -1, -1, true, {"read 3", "wait", "finish 3"}},
      {"preloading G: adopted", 4, 3, -1, true, {"adopted 3", "wait", "finish 3"}},
      {"preloading another: waits", 4, 5, -1, false, {}},
      {"G preloaded: ready, no read or wait", 1, -1, 3, true, {"taken 3", "finish 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen_managers_shutdown();
    screen_managers_prepare();
    script_ = Script{};
    script_.state = c.state;
    script_.loading = c.loading;
    script_.preloaded = c.preloaded;
    start_run();
    frame();
    EXPECT_EQ(g_front_end->phase, c.proceeds ? -1 : 1);
    frame();
    EXPECT_EQ(screen_managers_top(), c.proceeds ? kManagerSongPlay : kManagerFrontEnd);
    std::vector<std::string> control;
    for (const std::string& s : script_.calls) {
      if (s.rfind("read", 0) == 0 || s.rfind("adopted", 0) == 0 || s.rfind("taken", 0) == 0 || s == "wait" ||
          s.rfind("finish", 0) == 0) {
        control.push_back(s);
      }
    }
    EXPECT_EQ(control, c.calls);
  }
}

TEST_F(ManagersTest, TheHandOverWaitsForTheSceneTheTitleAndTheCampaignPanel) {
  struct Case {
    const char* name;
    u8 fade;
    u8 busy;
    u8 wanted;
  };
  const Case cases[] = {{"scene answering 0", 0, 0, 0}, {"title still busy", 1, 1, 0}, {"campaign panel wanted", 1, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen_managers_shutdown();
    screen_managers_prepare();
    script_ = Script{};
    script_.fade = c.fade;
    g_title_sign.busy = c.busy;
    g_panel_bytes.campaign_wanted = c.wanted;
    start_run();
    for (u32 i = 0; i < 5; ++i) frame();
    EXPECT_EQ(g_front_end->phase, 2);
    EXPECT_EQ(screen_managers_top(), kManagerFrontEnd);
    EXPECT_EQ(count("load"), 0u);
    script_.fade = 1;
    g_title_sign.busy = 0;
    g_panel_bytes.campaign_wanted = 0;
    frame();
    EXPECT_EQ(g_front_end->phase, -1);
    EXPECT_EQ(script_.request, kManagerSongPlay);
    // The next frame: front end leave (1), song play enter (0), playing.
    script_.calls.clear();
    frame();
    EXPECT_EQ(screen_managers_top(), kManagerSongPlay);
    EXPECT_EQ(g_manager_stack.depth, 2);
    EXPECT_EQ(sp_top(), kScreenPlaying);
    EXPECT_EQ(script_.calls.front(), "scene leave");
    EXPECT_NE(script_.flags & kScreenFlagSongHolds, 0);
  }
  g_title_sign = TitleSign{};
  g_panel_bytes = PanelBytes{0, 0, 1, 0};
}

TEST_F(ManagersTest, DuringTheBringInNoFrontEndScreenUpdatesAndTheTopIsDrawn) {
  Watched* menu = watch(&g_front_end->stack, 19);
  script_.fade = 0;
  start_run();
  const u32 updates = menu->updates;
  EXPECT_GT(updates, 0u);
  for (u32 i = 0; i < 4; ++i) {
    frame();
    EXPECT_NE(script_.flags & kScreenFlagMusicFade, 0) << "the menu music fades";
    EXPECT_EQ(script_.flags & kScreenFlagSongHolds, 0);
  }
  EXPECT_EQ(menu->updates, updates);
  EXPECT_EQ(count("scene update"), 5u) << "the scene keeps running";
  EXPECT_EQ(count("scene mode 3"), 1u);
  EXPECT_EQ(g_title_sign.commands, 1u);
}

TEST_F(ManagersTest, TheEndingLastsTwoBlackFramesWaitsAndResumesTheMenuUnentered) {
  script_.carve = 64;
  // A menu three deep; the 21 on top watches its enters.
  Watched* top = watch(&g_front_end->stack, 21);
  screen_managers_open_front_end();
  screen_stack_push(&g_front_end->stack, 20);
  screen_stack_push(&g_front_end->stack, 21);
  const u32 enters = top->enters;
  u8* const before_run = mem_up_mark(&g_arena);
  start_run();
  frame();
  frame();
  ASSERT_EQ(screen_managers_top(), kManagerSongPlay);
  u8* const sp_mark = g_song_play->arena_mark;
  EXPECT_EQ(sp_mark, before_run) << "the front end gave its mark back first";
  frame();
  screen_sp_request_end(0);
  g_panel_bytes.results_state = 0;
  script_.calls.clear();
  frame();  // the end
  EXPECT_EQ(script_.ended_with, 0);
  EXPECT_EQ(count("pads reset"), 1u);
  EXPECT_EQ(g_song_play->state, kSongPlayStateEnding);
  for (u32 i = 0; i < 4; ++i) frame();
  EXPECT_EQ(screen_managers_top(), kManagerSongPlay) << "the results panel is not done";
  EXPECT_GE(count("black"), 2u);
  g_panel_bytes.board_shown = 1;
  g_panel_bytes.results_state = 1;
  frame();
  EXPECT_EQ(screen_managers_top(), kManagerSongPlay) << "the song board still shows";
  g_panel_bytes.board_shown = 0;
  frame();
  EXPECT_EQ(screen_managers_top(), kManagerFrontEnd);
  EXPECT_EQ(count("drop"), 1u);
  EXPECT_TRUE(script_.kept_until_drop) << "the switch's blocks lived until the drop";
  EXPECT_EQ(mem_up_mark(&g_arena), before_run) << "both marks given back";
  EXPECT_EQ(g_front_end->stack.depth, 3);
  EXPECT_EQ(top->enters, enters) << "the menu resumes without enter";
  EXPECT_EQ(g_screen_counts.front_end_resumed, 1u);
  EXPECT_EQ(g_screen_counts.song_play_ends, 1u);
  EXPECT_EQ(script_.flags & kScreenFlagSongHolds, 0);
}

TEST_F(ManagersTest, BothManagersScratchBlocksLieBelowTheFrontEndsMarkAndStayThroughARun) {
  screen_managers_shutdown();
  watch(&g_front_end->stack, 20);
  watch(&g_song_play->stack, 20);
  screen_managers_prepare();
  ASSERT_NE(g_front_end->stack.scratch, nullptr);
  ASSERT_NE(g_song_play->stack.scratch, nullptr);
  u8* const fe_scratch = g_front_end->stack.scratch;
  u8* const sp_scratch = g_song_play->stack.scratch;
  start_run();
  EXPECT_LT(fe_scratch, g_front_end->arena_mark);
  EXPECT_LT(sp_scratch, g_front_end->arena_mark);
  for (u32 i = 0; i < 4; ++i) frame();
  ASSERT_EQ(screen_managers_top(), kManagerSongPlay);
  EXPECT_LT(sp_scratch, g_song_play->arena_mark);
  screen_sp_request_end(0);
  for (u32 i = 0; i < 5; ++i) frame();
  EXPECT_EQ(screen_managers_top(), kManagerFrontEnd);
  EXPECT_EQ(g_front_end->stack.scratch, fe_scratch);
  EXPECT_EQ(g_song_play->stack.scratch, sp_scratch);
}

TEST_F(ManagersTest, AttractPlayReopensTheMainMenuOrLoadsTheNextRunInPlace) {
  // Attract play over a live save, no level streaming, its song position
  // scripted; the idle time cut to two frames.
  const u8 load_state = g_save.load_state;
  g_save.load_state = kSaveLoadDone;
  g_frame.frame_time = 1.0f / 60.0f;
  // Song play seeks to each entry's start: positions count from it.
  static f32 position = 0.0f;
  position = 0.0f;
  g_attract_host.song_position = [] {
    return g_attract.entry >= 0 ? kAttractEntryTable[static_cast<u32>(g_attract.entry)].start + position : position;
  };
  for (MessageBox& b : g_message_boxes) b.shown_slot = -1;
  frame();
  g_attract_idle_limit = 2.0f / 60.0f;
  frame();
  frame();
  EXPECT_EQ(g_front_end->stack.depth, 0) << "attract clears the menus";
  ASSERT_GE(g_attract.entry, 0);
  const AttractEntry first = kAttractEntryTable[static_cast<u32>(g_attract.entry)];
  EXPECT_EQ(count("select 3 " + std::to_string(first.level) + " 5 255"), 1u);
  for (u32 i = 0; i < 3; ++i) frame();
  ASSERT_EQ(screen_managers_top(), kManagerSongPlay);
  // Answer 2 (past the end, faded out): the next attract run, in place,
  // its playing screen updated that frame.
  position = first.length + 2.0f;
  frame();
  EXPECT_EQ(g_song_play->continue_attract, 1);
  position = 0.0f;
  frame();
  frame();
  const AttractEntry second = kAttractEntryTable[static_cast<u32>(g_attract.entry)];
  EXPECT_NE(second.level, first.level);
  EXPECT_EQ(screen_managers_top(), kManagerSongPlay);
  EXPECT_EQ(count("select 3 " + std::to_string(second.level) + " 5 255"), 1u);
  EXPECT_EQ(count("load"), 2u);
  EXPECT_EQ(sp_top(), kScreenPlaying);
  // Answer 1 (a key): the run ends and the front end reopens the main menu.
  g_input_snapshot.keys_current.keys[0] = 1;
  frame();
  g_input_snapshot.keys_current.keys[0] = 0;
  for (u32 i = 0; i < 3; ++i) frame();
  EXPECT_EQ(screen_managers_top(), kManagerFrontEnd);
  EXPECT_EQ(screen_stack_top(&g_front_end->stack), kScreenMainMenu);
  EXPECT_EQ(g_screen_counts.attract_runs, 2u);
  EXPECT_EQ(g_screen_counts.front_end_resumed, 0u);
  g_save.load_state = load_state;
}

TEST_F(ManagersTest, TheFirstRunFlagIsWrittenOnceAndNeverDuringASaveLoad) {
  struct Case {
    const char* name;
    u16 flags;
    u8 load_state;
    bool save;
    u16 flags_after;
  };
  const Case cases[] = {
      {"flag clear", 0, kSaveLoadFailed, true, kSaveOptionFirstRun},
      {"flag set", kSaveOptionFirstRun, kSaveLoadDone, false, kSaveOptionFirstRun},
      {"during a load", 0, kSaveLoadInFlight, false, 0},
  };
  const SaveSystem kept = g_save;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_save = SaveSystem{};
    g_save.load_state = c.load_state;
    g_save.live.option_flags = c.flags;
    g_save.live_options.retry_count = 7;
    // No request slot: a save asked for is left pending.
    screen_fe_start_run(2, 1, 0, kNoRule, kRunNormal);
    EXPECT_EQ((g_save.flags & kSaveFlagPending) != 0, c.save);
    EXPECT_EQ(g_save.live.option_flags, c.flags_after);
    // The options block goes into the image with the flag.
    EXPECT_EQ(g_save.live.options.retry_count, c.save ? 7u : 0u);
    EXPECT_EQ(g_input_players[0].count, 1u);
    EXPECT_EQ(g_input_players[0].slots[0], 2u);
    EXPECT_EQ(g_pad_binding.slot, 2u);
  }
  g_save = kept;
}

TEST_F(ManagersTest, TheTitleSignTakesItsTextAndShows) {
  screen_title_show(17);
  EXPECT_EQ(g_title_sign.text_id, 17u);
  EXPECT_EQ(g_title_sign.shown, 1);
  screen_title_hide();
  EXPECT_EQ(g_title_sign.shown, 0);
}

TEST_F(ManagersTest, ShutDownLeavesTheTopManagerInEachMode) {
  struct Case {
    const char* name;
    u32 frames;  // frames after the run's start
  };
  const Case cases[] = {{"front end at its menus", 0}, {"bringing a level in", 1}, {"song playing", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen_managers_shutdown();
    screen_managers_prepare();
    script_ = Script{};
    script_.carve = 32;
    u8* const before = mem_up_mark(&g_arena);
    frame();
    if (c.frames > 0) {
      screen_fe_start_run(kKeyboardSlot, 3, 1, kNoRule, kRunNormal);
      script_.fade = c.frames > 1 ? 1 : 0;
      for (u32 i = 0; i < c.frames; ++i) frame();
    }
    screen_managers_shutdown();
    EXPECT_EQ(g_manager_stack.depth, 0);
    EXPECT_EQ(g_front_end->stack.depth, c.frames > 1 ? 1 : 0) << "the front end below song play keeps its menu";
    EXPECT_EQ(mem_up_mark(&g_arena), before);
    EXPECT_EQ(count("scene leave"), 1u);
    EXPECT_EQ(count("end 0"), c.frames > 1 ? 1u : 0u);
    EXPECT_EQ(count("drop"), c.frames > 1 ? 1u : 0u);
  }
}

TEST_F(ManagersTest, AMainEnvironmentWithoutOperationsIsSkippedAndReady) {
  g_no_scene = true;
  start_run();
  frame();
  EXPECT_EQ(g_front_end->phase, -1);
  EXPECT_EQ(count("black"), 2u) << "never updated: the front end draws black";
}

// The main menu plays the list: each front-end entry takes the next entry,
// wants its level's group, and 30 frames later starts its run; a spent
// list starts nothing.
TEST_F(ManagersTest, TheMainMenuPlaysTheSongListOnceForEachFrontEndEntry) {
  plat::harness::setting_override("ZORVANE_SONG", "5,0,3;credits");
  song_list_reset();
  for (u32 i = 0; i < kFrontEndFrames - 1; ++i) frame();
  EXPECT_EQ(count("want 5"), 1u);
  EXPECT_EQ(count("select 0 5 0 0"), 0u);
  frame();
  EXPECT_EQ(count("select 0 5 0 0"), 1u);
  for (u32 i = 0; i < 2 + 3 + 1 + 3; ++i) frame();
  EXPECT_EQ(script_.ended_with, 0) << "its frames ran out: ended as a quit";
  EXPECT_EQ(script_.steps, 3u);
  EXPECT_EQ(screen_managers_top(), kManagerFrontEnd);
  for (u32 i = 0; i < kFrontEndFrames; ++i) frame();
  EXPECT_EQ(count("want 9"), 1u);
  EXPECT_EQ(count("select 2 9 0 0"), 1u);
  for (u32 i = 0; i < 60; ++i) frame();
  EXPECT_EQ(g_screen_counts.runs_started, 2u) << "the spent list starts nothing";
}

// A listed level, the tutorial among them, starts directly (campaign level
// 0 leaves its opening out); the "opening" entry does not, nor does a run
// the menus start.
TEST_F(ManagersTest, TheListsLevelsStartDirectlyButItsOpeningEntry) {
  plat::harness::setting_override("ZORVANE_SONG", "0,0,3;tutorial;opening");
  song_list_reset();
  for (u32 run = 0; run < 3; ++run) {
    for (u32 i = 0; i < 80 && g_screen_counts.runs_started == run; ++i) frame();
    EXPECT_EQ(g_song_run.direct_start, 0) << "only while the run is selected";
    if (run == 2) break;
    for (u32 i = 0; i < 4; ++i) frame();
    if (screen_managers_top() == kManagerSongPlay) screen_sp_request_end(0);
    for (u32 i = 0; i < 20 && screen_managers_top() != kManagerFrontEnd; ++i) frame();
  }
  EXPECT_EQ(script_.direct_starts, (std::vector<u8>{1, 1, 0}));
  screen_fe_start_run(kKeyboardSlot, 0, 0, kNoRule, kRunNormal);
  EXPECT_EQ(script_.direct_starts.back(), 0) << "a run from the menus";
}

}  // namespace

// While the song-play screens hold play, each song-play frame asks the
// renderer to keep the halted instances' elements through its next
// compaction (the renderer clears the flag); a frame that plays asks
// nothing.
TEST_F(ManagersTest, HeldPlayAsksTheRendererForItsOneFrameHold) {
  static bool held = false;
  held = false;
  ops_.play_held = [] { return held; };
  start_run();
  for (int i = 0; i < 10 && script_.steps == 0; ++i) frame();
  ASSERT_GT(script_.steps, 0u);
  struct Case {
    bool held;
    u8 flag;
    u32 holds;
  };
  const Case cases[] = {{false, 0, 0}, {true, 1, 1}, {true, 1, 2}, {false, 0, 2}};
  for (const Case& c : cases) {
    held = c.held;
    g_block_update_skip = 0;
    const u32 steps = script_.steps;
    frame();
    ASSERT_EQ(script_.steps, steps + 1);
    EXPECT_EQ(g_block_update_skip, c.flag) << c.held;
    EXPECT_EQ(g_screen_counts.render_holds, c.holds) << c.held;
  }
  g_block_update_skip = 0;
}
