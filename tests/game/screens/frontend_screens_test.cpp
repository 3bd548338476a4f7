// The front end's screens over the scripted managers: the display offer,
// the menus' choices, the runs they start, what they remember, the gallery,
// the turntable, the board screens and the readiness gate.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/frame_globals.h"
#include "engine/gfx/device.h"
#include "engine/gfx/video_settings.h"
#include "engine/ui/menu_steppers.h"
#include "game/progress/save_image.h"
#include "game/screens/challenge_map_state.h"
#include "game/screens/frontend_screens.h"
#include "game/screens/hud_board_panels.h"
#include "game/screens/hud_panels.h"
#include "game/screens/hud_level_panel.h"
#include "game/screens/hud_viewer.h"
#include "game/screens/turntable.h"
#include "tests/engine/input/fixture.h"
#include "tests/game/screens/managers_fixture.h"

namespace {

using mgrtest::ManagersTest;

// Builds a mode from the fields the tests compare. Every other field is zero through `m{}`, and
// the scan order defaults to progressive, so only the interlaced cases have to name it.
DisplayMode fe_mode(u16 w, u16 h, u16 hz, u8 scan = D3DSCANLINEORDERING_PROGRESSIVE) {
  DisplayMode m{};
  m.width = w;
  m.height = h;
  m.refresh = hz;
  m.scan_lines = scan;
  return m;
}

// Runs the front end on a blank save whose load has finished, and puts the real save, options,
// load state and flags back afterwards. Tests push screens straight onto the front end's stack
// through fe_ and run frames, instead of steering there through the menus. The helpers and fields
// are public because the run cases below are lambdas that reach them through a plain FrontEndTest
// pointer, which protected access would refuse even inside a derived test.
class FrontEndTest : public ManagersTest {
 protected:
  void SetUp() override {
    ManagersTest::SetUp();
    saved_save_ = g_save.live;
    saved_options_ = g_save.live_options;
    saved_load_ = g_save.load_state;
    saved_flags_ = g_save.flags;
    // A finished load is what lets the menus act at once: with kSaveLoadInFlight the main menu's
    // items stop at the gate and the play menu ignores the saved mode.
    g_save.load_state = kSaveLoadDone;
    g_save.live = SaveImage{};
    g_save.live_options = SaveOptions{};
    g_save.flags = 0;
    g_hud_panels = HudPanels{};
    hud_viewer_reset();
    chmap_state_reset();
    g_chmap_report = MapUnlockReport{};
    turntable_init();
    // With no ship query set the gate has no ship to wait for, so only the load state can hold it.
    // The gate test sets one, and TearDown clears it again.
    g_gate_loaded_ship = nullptr;
    std::memset(g_menu_cue_plays, 0, sizeof(g_menu_cue_plays));
    g_song_run.mode = 0;
    fe_ = &g_front_end->stack;
    frame();  // the main menu
  }

 public:
  using ManagersTest::frame;
  void TearDown() override {
    g_save.live = saved_save_;
    g_save.live_options = saved_options_;
    g_save.load_state = saved_load_;
    g_save.flags = saved_flags_;
    g_gate_loaded_ship = nullptr;
    ManagersTest::TearDown();
  }
  // The cast is unchecked: the caller has to name the type the stack holds under that id, such as
  // LevelChoiceScreen for kScreenLevelChoice.
  template <typename T>
  T* screen(i32 id) {
    return reinterpret_cast<T*>(fe_->screens[id]);
  }
  i32 top() const { return screen_stack_top(fe_); }
  // Back on the main menu, nothing started.
  void menus_only() {
    // SetUp runs once per test, so a test that starts several runs needs this between them.
    // Clearing the stack makes the open screens leave, and resetting the phase and the requested
    // manager drops the hand-over to song play that the last run began.
    screen_stack_clear(fe_);
    screen_stack_push(fe_, kScreenMainMenu);
    g_front_end->phase = 0;
    script_.request = kNoManager;
  }

  // Points into g_front_end, so it is taken only after the base SetUp and is not owned here.
  ScreenStack* fe_ = nullptr;
  SaveImage saved_save_{};
  SaveOptions saved_options_{};
  u8 saved_load_ = 0;
  u32 saved_flags_ = 0;
};

// The choice is an index into the mode list, or -1 when nothing fits. Without a preset, 1920 x
// 1080 at 50 Hz is passed over for the same size at 60 Hz (index 2), while 1280 x 800 at 59 Hz
// still counts. A preset of 1920 x 1080 takes 1920 x 1200, 120 lines away, over 1680 x 1050, which
// is 240 columns and 30 lines away.
TEST(FrontEndOffer, TheModeListGivesTheOfferedMode) {
  struct Case {
    const char* name;
    std::vector<DisplayMode> modes;
    bool preset;
    u32 preset_resolution;  // height << 16 | width
    i32 want;
  };
  const Case cases[] = {
      {"wide with 1920 x 1080 at 60 Hz",
       {fe_mode(1280, 720, 60), fe_mode(1920, 1080, 50), fe_mode(1920, 1080, 60)}, false, 0, 2},
      {"wide with only 1280 x 800", {fe_mode(1024, 768, 60), fe_mode(1280, 800, 59)}, false, 0, 1},
      {"only 4:3", {fe_mode(800, 600, 60), fe_mode(1024, 768, 60), fe_mode(1600, 1200, 60)}, false, 0, 2},
      {"4:3 without 1600 x 1200", {fe_mode(800, 600, 60), fe_mode(1024, 768, 60)}, false, 0, 1},
      {"only 50 Hz", {fe_mode(1920, 1080, 50), fe_mode(1280, 720, 50)}, false, 0, -1},
      {"only interlaced",
       {fe_mode(1920, 1080, 60, D3DSCANLINEORDERING_INTERLACED),
        fe_mode(1280, 720, 60, D3DSCANLINEORDERING_INTERLACED)},
       false, 0, -1},
      {"a preset: the nearest", {fe_mode(1024, 768, 60), fe_mode(1680, 1050, 60), fe_mode(1920, 1200, 60)}, true,
       1080u << 16 | 1920u, 2},
      {"a preset: exact", {fe_mode(1280, 720, 60), fe_mode(1600, 900, 60)}, true, 720u << 16 | 1280u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frontend_offer_choose(c.modes.data(), static_cast<u16>(c.modes.size()), c.preset, c.preset_resolution),
              c.want);
  }
}

// In one frame the offer becomes the display-mode screen, which updates
// (its placeholder pops itself) with the mode preselected; a card's preset
// is asked once.
TEST_F(FrontEndTest, TheOfferBecomesTheDisplayScreenInOneFrame) {
  // The fixture does not save the device or the detection, so the test copies them and restores
  // them at its end. The checks between are all EXPECT: an ASSERT would return early and leave the
  // changed modes to later tests.
  const GfxDevice saved = g_gfx;
  const GpuDetection detection = g_gpu_detection;
  g_gfx.mode_count = 3;
  g_gfx.modes[0] = fe_mode(1024, 768, 60);
  g_gfx.modes[1] = fe_mode(1920, 1080, 60);
  g_gfx.modes[2] = fe_mode(1280, 720, 60);
  // Without a detected card there is no preset, so the list alone decides: 1920 x 1080 at index 1.
  // The selection counts from one, which makes it 2.
  g_gpu_detection.state = kGpuNotDetected;
  screen_stack_push(fe_, 18);
  const u32 path = g_frontend_counts.path_length;
  frame();
  EXPECT_EQ(top(), kScreenMainMenu);
  EXPECT_EQ(g_hud_panels.display_mode_selection, 2);
  EXPECT_EQ(g_frontend_counts.path_length, path + 3) << "the offer, the display screen, the main menu";
  EXPECT_EQ(g_frontend_counts.path[path + 1], kScreenDisplayMode);
  // With a preset the nearest mode, kept while the list changes.
  g_gpu_detection.state = kGpuFound;
  g_gpu_detection.entry = 0;
  // The packed size holds the height in the upper 16 bits and the width in the lower 16. Modes
  // built from it match the preset exactly, whatever card entry 0 stands for.
  const u32 r = gfx_default_resolution_for_gpu();
  g_gfx.modes[0] = fe_mode(static_cast<u16>(r & 0xFFFF), static_cast<u16>(r >> 16), 60);
  g_gfx.modes[1] = fe_mode(640, 480, 60);
  screen_stack_push(fe_, 18);
  frame();
  EXPECT_EQ(g_hud_panels.display_mode_selection, 1);
  // The exact match moves from index 0 to index 1. Choosing again would give selection 2, so a
  // selection still at 1 shows that the first answer was kept.
  g_gfx.modes[0] = fe_mode(640, 480, 60);
  g_gfx.modes[1] = fe_mode(static_cast<u16>(r & 0xFFFF), static_cast<u16>(r >> 16), 60);
  screen_stack_push(fe_, 18);
  frame();
  EXPECT_EQ(g_hud_panels.display_mode_selection, 1) << "computed once";
  g_gfx = saved;
  g_gpu_detection = detection;
}

// The saved mode is not the item's index: saved 1 selects item 2 and saved 2 selects item 1. An
// unknown value such as 255, or a save still loading, falls back to item 0.
TEST_F(FrontEndTest, ThePlayMenuPreselectsTheLastPlayMode) {
  struct Case {
    u8 last;
    u8 load_state;
    i32 want;
  };
  const Case cases[] = {{0, kSaveLoadDone, 0},
                        {1, kSaveLoadDone, 2},
                        {2, kSaveLoadDone, 1},
                        {255, kSaveLoadDone, 0},
                        {2, kSaveLoadInFlight, 0}};
  auto* play = screen<MenuScreen>(kScreenPlayMenu);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.last));
    g_save.live_options.last_play_mode = c.last;
    g_save.load_state = c.load_state;
    // Back to -1, the mark for not chosen yet. Entering fills the selection in only from that
    // state, so without this each later case would keep the 3 the case before it left behind.
    play->head.ops->init(&play->head);
    EXPECT_EQ(play->list.selection, -1);
    screen_stack_push(fe_, kScreenPlayMenu);
    EXPECT_EQ(play->list.selection, c.want);
    // Entered again, it keeps its selection.
    play->list.selection = 3;
    screen_stack_pop(fe_);
    screen_stack_push(fe_, kScreenPlayMenu);
    EXPECT_EQ(play->list.selection, 3);
    screen_stack_pop(fe_);
  }
}

// Every run the front end starts: (pad, level, difficulty, rule, kind).
TEST_F(FrontEndTest, EachWayIntoARunStartsItsRun) {
  // One way into a run and the run it has to give. The action is a plain function pointer, so its
  // lambda captures nothing and gets the fixture as its argument.
  struct Case {
    const char* name;
    void (*act)(FrontEndTest* t);
    u32 pad, level, difficulty;
    i32 rule;
    u32 kind;
  };
  const Case cases[] = {
      {"the introduction item",
       [](FrontEndTest* t) { fe_play_introduction(t->screen<MenuScreen>(kScreenPlayMenu)); }, 8, 0, 0, kNoRule, 1},
      {"the introduction offer's yes",
       [](FrontEndTest* t) {
         screen_stack_push(t->fe_, kScreenIntroOffer);
         // The answer is written into the slot by hand: choice 1 is yes, 0 is no. The pad that
         // answered, 3, is the one the run must be bound to. The difficulty screen is on top
         // afterwards, although the run itself is the introduction.
         MessageSlot* s = message_slot(1, 0);
         s->answered = 1;
         s->choice = 1;
         s->answering_pad = 3;
         t->frame();
         EXPECT_EQ(t->top(), kScreenDifficulty);
       },
       3, 0, 0, kNoRule, 1},
      {"the level choice",
       [](FrontEndTest* t) {
         t->screen<LevelChoiceScreen>(kScreenLevelChoice)->difficulty = 2;
         screen_stack_push(t->fe_, kScreenLevelChoice);
         // Result 1 on the panel means a level was chosen, and 2 means back. The level comes from
         // the panel's cursor and the pad from the panel's result, but the difficulty comes from
         // the screen, which is why it is set before the push.
         g_level_panel.result = 1;
         g_level_panel.list.cursor = 4;
         g_level_panel.result_pad = 5;
         t->frame();
         EXPECT_EQ(g_hud_panels.campaign.header.wanted, 0) << "the panel closes";
       },
       5, 4, 2, kNoRule, 0},
      {"the challenge map",
       [](FrontEndTest* t) {
         screen_stack_push(t->fe_, kScreenChallengeMap);
         t->frame();
         // Challenge cells start at 256, so this cell is challenge 23. The run it starts has level
         // 3, difficulty 2 and rule 23: the cell alone settles all three.
         g_chmap_state.cursor_id = 256 + 23;
         g_chmap_state.result = 1;
         g_chmap_state.pad_slot = 2;
         t->frame();
         EXPECT_EQ(g_preview.state, 4);
         EXPECT_EQ(g_chmap_state.state, 3);
       },
       2, 3, 2, 23, 0},
      {"the extras' special run",
       [](FrontEndTest* t) { fe_extras_special(t->screen<MenuScreen>(kScreenExtras)); }, 8, 9, 0, kNoRule, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    menus_only();
    // The run record keeps the values of the case before, so matching values alone would not prove
    // a start. The count, read just before the action, has to rise by exactly one.
    const u32 runs = g_screen_counts.runs_started;
    c.act(this);
    EXPECT_EQ(g_screen_counts.runs_started, runs + 1);
    EXPECT_EQ(g_pad_binding.slot, c.pad);
    EXPECT_EQ(g_song_run.level, c.level);
    EXPECT_EQ(g_song_run.difficulty, c.difficulty);
    EXPECT_EQ(g_song_run.rule, c.rule);
    EXPECT_EQ(g_song_run.kind, c.kind);
  }
}

// A map cell outside the level cells, or past the last challenge,
// previews and starts nothing.
TEST_F(FrontEndTest, OnlyAChallengeCellPreviewsAndStarts) {
  screen_stack_push(fe_, kScreenChallengeMap);
  frame();
  const u32 runs = g_screen_counts.runs_started;
  // Cells 0 and 255 lie below the first challenge cell at 256, while 386 and 512 lie past the last
  // one. Each gets a confirming result too, so a run would start if the cell were accepted.
  for (const u16 cell : {u16{0}, u16{255}, u16{256 + 130}, u16{512}}) {
    g_chmap_state.cursor_id = cell;
    g_chmap_state.result = 1;
    frame();
    EXPECT_EQ(g_preview.level, -1) << cell;
  }
  EXPECT_EQ(g_screen_counts.runs_started, runs);
  // A timer that is already running, so that its reset by the new preview can be seen. Cell 268 is
  // challenge 12, which previews level 2.
  g_preview.timer = 1.5f;
  g_chmap_state.cursor_id = 256 + 12;
  frame();
  EXPECT_EQ(g_preview.level, 2);
  EXPECT_EQ(g_preview.timer, 0.0f) << "a new preview starts its timer again";
  // The cursor is still on a valid challenge here: the notice alone takes the preview away.
  g_chmap_report.state = 3;  // the unlock notice shows
  frame();
  EXPECT_EQ(g_preview.level, -1);
  g_chmap_report.state = 0;
  g_chmap_state.result = 2;
  frame();
  EXPECT_EQ(top(), kScreenMainMenu);
}

// The blank save has no first-run flag, so choosing the campaign puts the introduction offer
// first. Answering no opens the difficulties and withdraws the question without starting a run.
// Once the flag is set, the same menu item goes straight to the difficulties.
TEST_F(FrontEndTest, TheIntroductionIsOfferedUntilTheFirstRunAndNoLeadsToTheDifficulties) {
  auto* play = screen<MenuScreen>(kScreenPlayMenu);
  screen_stack_push(fe_, kScreenPlayMenu);
  fe_play_campaign(play);
  ASSERT_EQ(top(), kScreenIntroOffer);
  EXPECT_EQ(message_slot(1, 0)->pending.kind, kMessageQuestion);
  MessageSlot* s = message_slot(1, 0);
  s->answered = 1;
  s->choice = 0;
  const u32 runs = g_screen_counts.runs_started;
  frame();
  EXPECT_EQ(top(), kScreenDifficulty);
  EXPECT_EQ(g_screen_counts.runs_started, runs) << "no: no run";
  EXPECT_EQ(message_slot(1, 0)->pending.kind, kMessageWithdraw);
  screen_stack_pop(fe_);
  g_save.live.option_flags = kSaveOptionFirstRun;
  fe_play_campaign(play);
  EXPECT_EQ(top(), kScreenDifficulty);
  // SetUp cleared the play counts and the campaign item ran twice above.
  EXPECT_GE(g_menu_cue_plays[26], 2u);
}

// The difficulty per play mode and the level per (mode, difficulty) are
// taken from the save first, then remembered across back and forth.
TEST_F(FrontEndTest, TheMenusRememberDifficultyAndLevelPerMode) {
  // Levels are saved by mode, then difficulty. Difficulty 3 of mode 0 holds a valid level, 6,
  // while difficulty 4 holds 200, past the panel's ten levels, and must open on level 0. Mode 1's
  // saved difficulty of 9 must give 1.
  g_save.live_options.last_difficulty[0] = 3;
  g_save.live_options.last_difficulty[1] = 9;  // out of range: the default
  g_save.live_options.last_level[0][3] = 6;
  g_save.live_options.last_level[0][4] = 200;
  auto* d = screen<DifficultyScreen>(kScreenDifficulty);
  auto* l = screen<LevelChoiceScreen>(kScreenLevelChoice);
  g_song_run.mode = 0;
  screen_stack_push(fe_, kScreenDifficulty);
  EXPECT_EQ(d->menu.list.selection, 3);
  fe_difficulty_item(d);
  ASSERT_EQ(top(), kScreenLevelChoice);
  EXPECT_EQ(l->difficulty, 3u);
  EXPECT_EQ(g_level_panel.list.cursor, 6u);
  EXPECT_EQ(g_level_panel.list.count, 10u);
  EXPECT_EQ(g_hud_panels.campaign.header.wanted, 1);
  // Going back stores the panel's cursor, not the saved level: difficulty 3 now remembers 7, and
  // that wins over the saved 6 when it is opened again further down.
  g_level_panel.list.cursor = 7;  // the player moves on the panel
  g_level_panel.result = 2;
  frame();
  ASSERT_EQ(top(), kScreenDifficulty);
  EXPECT_EQ(l->remembered[0][3], 7);
  d->menu.list.selection = 4;
  fe_difficulty_item(d);
  EXPECT_EQ(g_level_panel.list.cursor, 0u) << "a saved level out of range";
  screen_stack_pop(fe_);
  d->menu.list.selection = 3;
  fe_difficulty_item(d);
  EXPECT_EQ(g_level_panel.list.cursor, 7u);
  screen_stack_pop(fe_);
  screen_stack_pop(fe_);
  // The second mode: its own difficulty; the first mode's is remembered.
  g_song_run.mode = 1;
  screen_stack_push(fe_, kScreenDifficulty);
  EXPECT_EQ(d->menu.list.selection, 1);
  screen_stack_pop(fe_);
  g_song_run.mode = 0;
  // The save now says 5, but mode 0 still opens on 3: the saved difficulty is taken only on the
  // mode's first visit. The same screen object showed 1 for the other mode just before, so the
  // memory is held per mode and not in the list's selection.
  g_save.live_options.last_difficulty[0] = 5;
  screen_stack_push(fe_, kScreenDifficulty);
  EXPECT_EQ(d->menu.list.selection, 3);
}

// A song started from the level choice: the front end resumes the level
// choice without its enter, and its update opens the panel on the level.
TEST_F(FrontEndTest, ASongFromTheLevelChoiceReturnsToItWithThePanelReopened) {
  auto* l = screen<LevelChoiceScreen>(kScreenLevelChoice);
  l->difficulty = 1;
  screen_stack_push(fe_, kScreenLevelChoice);
  g_level_panel.list.cursor = 5;
  g_level_panel.result = 1;
  frame();
  EXPECT_EQ(l->shown, 0);
  // The panel is marked as no longer shown by hand, in place of the end of its closing.
  g_hud_panels.campaign.header.shown = 0;
  // The wait is bounded, so a hand-over that never comes fails the check below instead of hanging
  // the test.
  for (u32 i = 0; i < 3 && screen_managers_top() != kManagerSongPlay; ++i) frame();
  ASSERT_EQ(screen_managers_top(), kManagerSongPlay);
  frame();
  screen_sp_request_end(0);
  for (u32 i = 0; i < 8 && screen_managers_top() != kManagerFrontEnd; ++i) frame();
  ASSERT_EQ(screen_managers_top(), kManagerFrontEnd);
  // Song play has ended, but the panel is reopened only by an update of the resumed screen. That
  // update also has to clear the result: the 1 left from the choice would otherwise count as a new
  // choice and start the song again.
  frame();
  EXPECT_EQ(top(), kScreenLevelChoice);
  EXPECT_EQ(l->shown, 1);
  EXPECT_EQ(g_hud_panels.campaign.header.wanted, 1);
  EXPECT_EQ(g_level_panel.list.cursor, 5u);
  EXPECT_EQ(g_level_panel.result, 0);
}

// A campaign level completed from the level choice: the banner remembers
// the next level, which the reopened panel shows (the start remembered the
// level played).
TEST_F(FrontEndTest, ACompletedLevelReopensTheLevelChoiceOnTheNextLevel) {
  auto* l = screen<LevelChoiceScreen>(kScreenLevelChoice);
  l->difficulty = 1;
  screen_stack_push(fe_, kScreenLevelChoice);
  g_level_panel.list.cursor = 3;
  g_level_panel.result = 1;
  frame();
  // Indexed by mode 0, set in SetUp, and difficulty 1, set above. Starting the run stores the
  // level played, 3, and completing it must overwrite that with 4.
  EXPECT_EQ(l->remembered[0][1], 3);
  g_hud_panels.campaign.header.shown = 0;
  for (u32 i = 0; i < 3 && screen_managers_top() != kManagerSongPlay; ++i) frame();
  ASSERT_EQ(screen_managers_top(), kManagerSongPlay);
  // The scripted song ends with outcome 2, the completed level that moves the remembered level on.
  script_.outcomes = {2};
  for (u32 i = 0; i < 20 && screen_managers_top() != kManagerFrontEnd; ++i) {
    frame();
    // The results panel does not run here: dismissed as soon as it shows.
    if (g_hud_panels.results.wanted == 2) g_hud_panels.results.dismissed = 1;
  }
  ASSERT_EQ(screen_managers_top(), kManagerFrontEnd);
  frame();
  EXPECT_EQ(top(), kScreenLevelChoice);
  EXPECT_EQ(l->remembered[0][1], 4);
  EXPECT_EQ(g_level_panel.list.cursor, 4u);
}

// The page is picked on each enter from the save's completed flag: page B without it, page A with
// it. Swapping the page must not reset the selection.
TEST_F(FrontEndTest, TheExtrasPageFollowsTheGameCompletedFlagKeepingTheSelection) {
  auto* m = screen<MenuScreen>(kScreenExtras);
  screen_stack_push(fe_, kScreenExtras);
  EXPECT_EQ(m->list.page, &kMenuPageTable[kMenuPageExtrasB]);
  m->list.selection = 3;
  screen_stack_pop(fe_);
  g_save.live.option_flags = kSaveOptionGameCompleted;
  screen_stack_push(fe_, kScreenExtras);
  EXPECT_EQ(m->list.page, &kMenuPageTable[kMenuPageExtrasA]);
  EXPECT_EQ(m->list.selection, 3);
}

// The sort looks only at the level in the top byte and is stable. Picture 2 leads the level 0
// entries because it came first, not because of its title flag: picture 5 has the flag too and
// stays behind picture 1 at level 2.
TEST(FrontEndGallery, OnlyTheGalleryBitsCountAndEqualLevelsKeepTheirOrder) {
  EXPECT_EQ(screen_popcount64(0, 0), 0u);
  EXPECT_EQ(screen_popcount64(0xFFFFFFFFu, 0xFFFFFFFFu), 64u);
  EXPECT_EQ(screen_popcount64(0x80000001u, 0x00010000u), 3u);
  // Entries: picture | title flag << 16 | level << 24.
  u32 t[] = {0x02000001u, 0x00010002u, 0x01000003u, 0x00000004u, 0x02010005u, 0x00000006u};
  frontend_gallery_sort(t, 6);
  const u32 want[] = {0x00010002u, 0x00000004u, 0x00000006u, 0x01000003u, 0x02000001u, 0x02010005u};
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(t[i], want[i]) << i;
}

TEST_F(FrontEndTest, TheGalleryCountsItsBitsWalksItsStatesAndRaisesTheSeenCount) {
  // The program's table: 186 entries, levels 0-8, sorted at init.
  u32 level = 0;
  for (u32 i = 0; i < kGalleryEntries; ++i) {
    // Level numbers use seven bits; the entry's top bit is masked off. Each level must be at least
    // the one before it, which is the order the sort leaves.
    const u32 l = g_gallery_entries[i] >> 24 & 0x7F;
    EXPECT_GE(l, level) << i;
    level = l;
  }
  EXPECT_EQ(level, 8u);
  // The gallery's nine level bits are 34 to 42. Here 0x0B sets 34, 35 and 37, so three levels are
  // unlocked, while a count over the whole mask would give 58.
  g_save.live.unlock_mask = (~0ull & ~(0x1FFull << 34)) | (0x0Bull << 34);  // 3 gallery bits, every other bit set
  // More than the three unlocked, to show that the viewer's request is held down to 3.
  g_save.live.gallery_seen = 7;
  auto* g = screen<GalleryScreen>(kScreenGallery);
  g->current = 12;
  screen_stack_push(fe_, kScreenGalleryApproach);
  // The script's fade value stands for the scene: 1 when it has arrived, 0 when it is away. The
  // approach screen becomes the gallery only at 1.
  script_.fade = 0;
  frame();
  EXPECT_EQ(top(), kScreenGalleryApproach) << "waits for the scene";
  script_.fade = 1;
  frame();
  ASSERT_EQ(top(), kScreenGallery);
  // The viewer's request: the gallery set (the sorted table's entries) in
  // gallery mode, {levels, unlocked, seen, current}.
  const ViewRequest& r = g_hud_viewer_request;
  ASSERT_EQ(r.set, &kGallerySet);
  EXPECT_EQ(r.mode, kViewerGallery);
  EXPECT_EQ(r.a, 9);
  EXPECT_EQ(r.b, 3);
  EXPECT_EQ(r.c, 3) << "seen never above unlocked";
  EXPECT_EQ(r.d, 12u);
  EXPECT_EQ(g->unlocked, 3);
  EXPECT_EQ(kGallerySet.count, kGalleryEntries);
  EXPECT_EQ(kGallerySet.cue, 1);
  EXPECT_EQ(kGallerySet.layer, 20);
  EXPECT_EQ(kGallerySet.magnify, 1);
  for (u32 i = 0; i < kGalleryEntries; ++i) {
    const PictureEntry& e = kGallerySet.entries[i];
    // The set keeps the picture, flags and level apart; packed together again they must give the
    // sorted table, entry for entry, so the two share one order.
    EXPECT_EQ(static_cast<u32>(e.item | e.flags << 16 | e.level << 24), g_gallery_entries[i]) << i;
  }
  EXPECT_EQ(hud_viewer_unlocked_count(3, kGallerySet.entries, kGallerySet.count), 63u) << "three levels of 21";
  // State 0 -> 1 with the scene; the viewer shows picture 20.
  frame();
  EXPECT_EQ(g->state, 1);
  EXPECT_NE(script_.flags & kScreenFlagMusicFade, 0);
  // Nothing updates the viewer in this fixture, so its state is written by hand: a ring with a
  // single slide on picture 20. The gallery screen reads the slide on its next update and keeps
  // the picture as its current one.
  HudViewer& v = g_hud_viewer;
  v.set = &kGallerySet;
  v.mode = kViewerGallery;
  v.gallery.ring.count = 1;
  v.gallery.ring.slides[0].picture = 20;
  frame();
  EXPECT_EQ(g->current, 20);
  // A closing viewer's picture is not taken.
  v.closing = 1;
  v.gallery.ring.slides[0].picture = 21;
  frame();
  EXPECT_EQ(g->current, 20);
  // The user closes: state 2 waits for the scene and the viewer.
  g_hud_viewer_request.set = nullptr;
  frame();
  EXPECT_EQ(g->state, 2);
  EXPECT_EQ(top(), kScreenGallery);
  hud_viewer_reset();
  frame();
  EXPECT_EQ(top(), kScreenGallery) << "the scene has not left";
  script_.fade = 0;
  g_save.live.gallery_seen = 1;
  frame();
  EXPECT_EQ(top(), kScreenMainMenu);
  EXPECT_EQ(g_save.live.gallery_seen, 3) << "raised to unlocked";
  EXPECT_NE(g_save.flags & kSaveFlagPending, 0u) << "and saved";
  // Seen only grows; leaving with -1 closes the viewer.
  g_save.flags = 0;
  // Seen is now above the three unlocked levels. The request still gets 3, but the save must keep
  // 5, and with nothing raised there is nothing to write, so the pending flag stays off.
  g_save.live.gallery_seen = 5;
  screen_stack_push(fe_, kScreenGallery);
  EXPECT_EQ(g_hud_viewer_request.c, 3);
  v.set = &kGallerySet;
  screen_stack_clear(fe_);
  EXPECT_EQ(g_hud_viewer_request.set, nullptr);
  EXPECT_EQ(v.set, nullptr);
  EXPECT_EQ(g_save.live.gallery_seen, 5);
  EXPECT_EQ(g_save.flags & kSaveFlagPending, 0u);
}

// The gallery screen over the real viewer and the keyboard: the stand-in's
// keys reach the menu input, the viewer updates after the screens.
class GalleryVisitTest : public FrontEndTest {
 protected:
  // The input fixture used as a member instead of a base. gtest leaves TestBody pure virtual, so
  // it needs a body before an object can be made, and start and stop give access to the protected
  // SetUp and TearDown.
  struct Keys : inputtest::InputTest {
    void TestBody() override {}
    void start() { SetUp(); }
    void stop() { TearDown(); }
    using InputTest::frame;
    using InputTest::key_down;
    using InputTest::key_up;
    using InputTest::bind_player;
  };
  void SetUp() override {
    FrontEndTest::SetUp();
    // Input's start-up resets the window record and the progress link the
    // managers' fixture set.
    const u8 loaded = g_main_window.settings_loaded;
    const ProgressLink link = g_progress_link;
    keys_.start();
    g_main_window.settings_loaded = loaded;
    // The one field kept from the input's start-up: the managers' link is put back whole and would
    // overwrite it.
    const auto options = g_progress_link.input_options;
    g_progress_link = link;
    g_progress_link.input_options = options;
    input_game_actions_init();
    Keys::bind_player(0, {kSlotKeyboard});
    g_input_menu.owner = 0;
    hud_menu_input_install();
  }
  // Undone before the fixture below it: the menu input host goes and the viewer closes while the
  // keyboard input still runs, and the managers are torn down last.
  void TearDown() override {
    menu_input_host_set(nullptr);
    hud_viewer_close();
    keys_.stop();
    FrontEndTest::TearDown();
  }
  // One frame of the whole chain, run inside the input frame so that the screens and the viewer
  // see the same key state. The viewer goes second, so a picture it flips to reaches the gallery
  // screen only on the following step.
  void step() {
    keys_.frame([this] {
      frame();
      hud_viewer_update();
    });
  }
  // Pressed for one step and released for the next, so another tap of the same key is a new press.
  void tap(UINT vk) {
    Keys::key_down(vk);
    step();
    Keys::key_up(vk);
    step();
  }
  Keys keys_;
};

TEST_F(GalleryVisitTest, TheGalleryOpensTheViewerFlipsOnTheRightArrowAndBackPopsIt) {
  // The saved seen count is in levels, not pictures: two levels unlocked and two seen leave
  // nothing to announce, hence the message of -1. The viewer counts pictures, 2 x 21 = 42.
  g_save.live.unlock_mask = 0x3ull << 34;  // two levels: 42 pictures
  g_save.live.gallery_seen = 2;            // nothing new to announce
  const u32 flips = g_hud_viewer_counts.flips;
  script_.fade = 1;
  screen_stack_push(fe_, kScreenGallery);
  auto* g = screen<GalleryScreen>(kScreenGallery);
  step();
  ASSERT_EQ(g_hud_viewer.set, &kGallerySet);
  EXPECT_EQ(g_hud_viewer.gallery.unlocked, 42);
  EXPECT_EQ(g_hud_viewer.gallery.message, -1);
  EXPECT_EQ(g->state, 1);
  step();  // the viewer's first read of its keys; a press counts from the next frame
  tap(0x27);  // right arrow
  step();
  EXPECT_EQ(g_hud_viewer_counts.flips, flips + 1);
  EXPECT_EQ(hud_viewer_ring_newest(g_hud_viewer.gallery.ring).picture, 1);
  EXPECT_EQ(g->current, 1) << "the screen follows the viewer";
  // The scene is away before the close begins, so only the viewer's closing can still hold the
  // gallery on the stack.
  script_.fade = 0;
  tap(VK_ESCAPE);
  EXPECT_EQ(g_hud_viewer_request.set, nullptr);
  EXPECT_EQ(g->state, 2);
  EXPECT_EQ(top(), kScreenGallery) << "the viewer still draws its close";
  for (int i = 0; i < 20 && top() == kScreenGallery; ++i) step();
  EXPECT_EQ(top(), kScreenMainMenu);
  EXPECT_EQ(g_hud_viewer.set, nullptr);
  EXPECT_EQ(g->current, 1) << "kept for the next visit";
}

// Bit 33 of the unlock mask, just below the gallery's bits, opens the turntable. While it is clear
// the screen is only a notice that leaves once answered, and the turntable's own state stays 0.
TEST_F(FrontEndTest, TheTurntableIsANoticeWhileLockedAndItsScreenOnceUnlocked) {
  screen_stack_push(fe_, kScreenTurntable);
  const MessageSlot* s = message_slot(1, 0);
  EXPECT_EQ(s->pending.kind, kMessageNotice);
  EXPECT_EQ(s->pending.button, 384);
  EXPECT_EQ(s->pending.argument1, 3);
  EXPECT_EQ(g_turntable_screen.state, 0);
  message_slot(1, 0)->answered = 1;
  frame();
  EXPECT_EQ(top(), kScreenMainMenu);
  EXPECT_EQ(s->pending.kind, kMessageWithdraw);
  g_save.live.unlock_mask = 1ull << 33;
  screen_stack_push(fe_, kScreenTurntable);
  EXPECT_EQ(g_turntable_screen.state, 1);
  EXPECT_EQ(g_turntable_screen.panel, 1) << "the track list opens at enter";
  frame();
  EXPECT_NE(script_.flags & kScreenFlagSongHolds, 0);
  // Cancelling the list closes only the list. Leaving the screen takes a back request, set by hand
  // for a single frame, and that also lifts the song hold.
  g_tracks_list.result = 1;  // the list cancelled
  frame();
  EXPECT_EQ(g_turntable_screen.panel, 0);
  EXPECT_EQ(top(), kScreenTurntable);
  g_input_back_request = 1;
  frame();
  g_input_back_request = 0;
  EXPECT_EQ(top(), kScreenMainMenu);
  EXPECT_EQ(script_.flags & kScreenFlagSongHolds, 0);
  EXPECT_EQ(g_turntable_screen.state, 2) << "sliding out";
}

TEST_F(FrontEndTest, TheBoardScreensOpenTheirPanelsAndCloseWithThem) {
  auto* boards = screen<MenuScreen>(kScreenLeaderboards);
  screen_stack_push(fe_, kScreenLeaderboards);
  fe_boards_challenge(boards);
  ASSERT_EQ(top(), kScreenBoardTable);
  EXPECT_EQ(g_total_board.table.board, 61u);
  EXPECT_EQ(g_title_sign.text_id, 331u);
  // The board's own leave mark closes it: the screen pops and stops asking for its panel. The song
  // boards further down follow the same path.
  g_total_board.leave = 1;
  frame();
  EXPECT_EQ(top(), kScreenLeaderboards);
  EXPECT_EQ(g_hud_panels.campaign_board.header.wanted, 0);
  g_save.live_options.last_difficulty[0] = 4;
  fe_boards_songs(boards);
  auto* d = screen<BoardDifficultyScreen>(kScreenBoardDifficulty);
  EXPECT_EQ(d->menu.list.selection, 4);
  // The chosen item, not the saved difficulty 4, is what the song boards get. The save only fills
  // in the first visit, so the second one opens on 2.
  d->menu.list.selection = 2;
  fe_board_difficulty_item(d);
  ASSERT_EQ(top(), kScreenSongBoards);
  EXPECT_EQ(g_song_board.difficulty, 2);
  EXPECT_EQ(g_hud_panels.song_board.header.wanted, 1);
  // Set by hand as the panel would on opening. A panel that is shown and has no leave mark keeps
  // its screen on the stack.
  g_hud_panels.song_board.header.shown = 1;
  frame();
  EXPECT_EQ(top(), kScreenSongBoards) << "open while shown";
  g_song_board.leave = 1;
  frame();
  EXPECT_EQ(top(), kScreenBoardDifficulty);
  EXPECT_EQ(g_hud_panels.song_board.header.wanted, 0);
  screen_stack_pop(fe_);
  screen_stack_push(fe_, kScreenBoardDifficulty);
  EXPECT_EQ(d->menu.list.selection, 2) << "remembered";
}

// What the test answers when the gate asks which ship's assets are loaded. The hook is a plain
// function pointer, so the answer has to live in a global.
u8 g_loaded_ship = 0;
u8 loaded_ship() { return g_loaded_ship; }

// The gate runs its action at once when ready; otherwise after a load or
// once the ship's assets are in place, the first frame they are.
TEST_F(FrontEndTest, TheGateRunsItsActionAtOnceOrOnceReady) {
  auto* main = screen<MenuScreen>(19);
  fe_main_extras(main);
  EXPECT_EQ(top(), kScreenExtras) << "at once";
  screen_stack_pop(fe_);
  // Only the load holds the gate here, since no ship query is set yet. The waiting action, opening
  // the leaderboards, runs in the first frame after the load is done.
  g_save.load_state = kSaveLoadInFlight;
  fe_main_boards(main);
  ASSERT_EQ(top(), kScreenGate);
  EXPECT_EQ(message_slot(1, 0)->pending.kind, kMessageStatus);
  EXPECT_EQ(g_title_sign.text_id, 361u);
  frame();
  EXPECT_EQ(top(), kScreenGate);
  g_save.load_state = kSaveLoadDone;
  frame();
  EXPECT_EQ(top(), kScreenLeaderboards) << "after the load";
  EXPECT_EQ(message_slot(1, 0)->pending.kind, kMessageWithdraw);
  menus_only();
  g_gate_loaded_ship = loaded_ship;
  // The load is done by now, so the ship alone decides: variant 2 is wanted while 1 is loaded, and
  // the gate holds until the answer becomes 2.
  g_save.live_options.ship_variant = 2;
  g_loaded_ship = 1;
  fe_main_options(main);
  frame();
  EXPECT_EQ(top(), kScreenGate) << "another ship's assets";
  g_loaded_ship = 2;
  frame();
  EXPECT_EQ(top(), kScreenOptionsMenu);
  // The boards and the options each waited once; the extras passed at once and are not counted.
  EXPECT_EQ(g_frontend_counts.gate_waits, 2u);
}

}  // namespace
