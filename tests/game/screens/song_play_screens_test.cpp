// The song-play screens over a scripted song play (its table of
// operations), scripted menu input and a scripted performance counter:
// the transitions between screens 18-24 frame by frame, the failure
// screen's stop, limit and timed cue, the failure menu's input delay,
// advice and description, the pause menu and the count-in, the banners;
// and the song list the main menu plays.
#include <gtest/gtest.h>

#include <cmath>
#include <climits>
#include <set>

#include "engine/core/frame_globals.h"
#include "engine/core/timer.h"
#include "engine/render/capture.h"
#include "engine/ui/menu_list.h"
#include "engine/ui/menu_sign.h"
#include "engine/ui/ui_pointer.h"
#include "game/progress/challenges.h"
#include "game/progress/progress_services.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_panels.h"
#include "game/screens/menu_pages.h"
#include "game/screens/song_screen_services.h"
#include "game/screens/song_screens.h"
#include "game/screens/timed_cue.h"
#include "tests/game/screens/managers_fixture.h"

namespace {

using namespace mgrtest;

// What the screens read of song play, as a test sets it.
struct PlayScript {
  u32 mode = 0;
  bool rewind_possible = true;
  bool rewind_now = false;
  bool pause_allowed = true;
  bool frozen = false;
  f32 dt = 0.25f;
  u32 holds = 0;        // hold_rate calls with a ramp time
  f32 last_ramp = -1.0f;
  u32 presents = 0;
  i32 last_present = -1;
  u32 resumed = 0;
  f32 tint = -1.0f;
  f32 pause_ramp = -1.0f;
  f32 strength = 0.5f;
  f32 steps_per_second = 8.0f;
  f32 steps_per_count = 4.0f;
  f32 speed = 1.0f;
  f32 position = 0.0f;
  f32 chart_steps = 100.0f;
  u32 lowers = 0;
  std::set<u32> pressed;  // menu actions pressed this frame
  u64 counter = 0;        // the performance counter
};
PlayScript* g_play_script = nullptr;

u32 ps_mode() { return g_play_script->mode; }
bool ps_possible() { return g_play_script->rewind_possible; }
bool ps_now() { return g_play_script->rewind_now; }
bool ps_pause_allowed() { return g_play_script->pause_allowed; }
bool ps_frozen() { return g_play_script->frozen; }
f32 ps_dt() { return g_play_script->dt; }
void ps_hold(f32 t) {
  g_play_script->last_ramp = t;
  if (t > 0.0f) ++g_play_script->holds;
}
void ps_present(bool a) {
  ++g_play_script->presents;
  g_play_script->last_present = a ? 1 : 0;
}
void ps_resumed() { ++g_play_script->resumed; }
void ps_tint(f32 v) { g_play_script->tint = v; }
void ps_pause_ramp(f32 v) { g_play_script->pause_ramp = v; }
f32 ps_strength() { return g_play_script->strength; }
void ps_grid(f32* sps, f32* spc, f32* speed, f32* position, f32* steps) {
  *sps = g_play_script->steps_per_second;
  *spc = g_play_script->steps_per_count;
  *speed = g_play_script->speed;
  *position = g_play_script->position;
  *steps = g_play_script->chart_steps;
}
bool ps_ship(f32* x, f32* y) {
  *x = 0.5f;
  *y = 0.5f;
  return true;
}
void ps_lower() { ++g_play_script->lowers; }
bool ps_pressed(u32 action) { return g_play_script->pressed.count(action) != 0; }
// The menu pad list as the script presses it (nothing held).
const MenuInputOps kPlayMenuInput = {ps_pressed, [](u32) { return false; }, [] { return false; },
                                     [] { return g_play_script->dt; }};
u64 ps_counter() { return g_play_script->counter; }

class SongPlayScreens : public ManagersTest {
 protected:
  void SetUp() override {
    script_ = Script{};
    ps_ = PlayScript{};
    ManagersTest::SetUp();
    g_play_script = &ps_;
    ops_.play_mode = ps_mode;
    ops_.rewind_possible = ps_possible;
    ops_.rewind_now = ps_now;
    ops_.pause_allowed = ps_pause_allowed;
    ops_.frozen = ps_frozen;
    ops_.frame_seconds = ps_dt;
    ops_.hold_rate = ps_hold;
    ops_.present_paused = ps_present;
    ops_.set_resumed = ps_resumed;
    ops_.set_tint = ps_tint;
    ops_.set_pause_ramp = ps_pause_ramp;
    ops_.effect_strength = ps_strength;
    ops_.count_grid = ps_grid;
    ops_.ship_view = ps_ship;
    ops_.lower_after_fail = ps_lower;
    song_screens_reset();
    g_menu_input_ops = &kPlayMenuInput;
    ui_list_reset_for_tests();
    ui_sign_system_reset_for_tests();
    ui_pointer_reset_for_tests();
    g_song_screens_counter = ps_counter;
    saved_tick_ = g_counter.seconds_per_tick;
    g_counter.seconds_per_tick = 1.0 / 1000.0;  // the counter in milliseconds
    g_frame.frame_time = 0.25f;
    g_advice = AdviceShown{-1, 0, 0, 0, 0, 0, 0, -1, -1, -1};
    hud_results_reset();
    g_results_panel.opens = 0;
    g_credits_calls = CreditsCalls{};
    g_save.live_options = SaveOptions{};
    for (u32 l = 0; l < kMessageLayers; ++l) {
      for (u32 s = 0; s < kMessageSlots; ++s) *message_slot(l, s) = MessageSlot{};
    }
  }
  void TearDown() override {
    ManagersTest::TearDown();
    song_screens_reset();
    g_menu_input_ops = nullptr;
    ui_list_reset_for_tests();
    ui_sign_system_reset_for_tests();
    ui_pointer_reset_for_tests();
    g_counter.seconds_per_tick = saved_tick_;
    g_play_script = nullptr;
  }
  // One frame with an empty sign pool that is ready (no list timer, room
  // for a group: no sign system runs here), then the pointer's update.
  void frame() {
    g_menu_signs.list_timer = 0.0f;
    g_menu_signs.blocks.free_count = kMenuSignReadyBlocks;
    ManagersTest::frame();
    ui_pointer_update();
    // The panel itself does not run here: a shown one is dismissed at once.
    if (g_hud_panels.results.wanted == 2) g_hud_panels.results.dismissed = 1;
  }
  // A run in play: song play holds the screen, its playing screen on top.
  void play(u32 kind = kRunNormal, u32 level = 3) {
    // A run that ended lasts its ending frames; the front end returns.
    for (u32 i = 0; i < 10 && screen_managers_top() == kManagerSongPlay; ++i) frame();
    frame();
    screen_fe_start_run(kKeyboardSlot, level, 1, kNoRule, kind);
    frame();
    frame();
    ASSERT_EQ(screen_managers_top(), kManagerSongPlay);
    ASSERT_EQ(sp_top(), kScreenPlaying);
    script_.calls.clear();
    g_screen_counts.path_length = 0;
  }
  std::vector<i32> path() const {
    std::vector<i32> p;
    for (u32 i = 0; i < g_screen_counts.path_length && i < kScreenPathLength; ++i) p.push_back(g_screen_counts.path[i]);
    return p;
  }
  // Runs frames until the top is `id` (at most n); the frames run.
  u32 until(i32 id, u32 n = 40) {
    for (u32 i = 1; i <= n; ++i) {
      frame();
      if (sp_top() == id) return i;
    }
    return 0;
  }
  // The failure menu reached from a failed run whose clock stops at once.
  void to_failure_menu() {
    script_.outcomes = {1};
    script_.rate = 0.0f;
    ASSERT_NE(until(kScreenFailureMenu), 0u);
  }
  FailureScreen* failure() { return reinterpret_cast<FailureScreen*>(g_song_play->stack.screens[kScreenFailed]); }
  f32 elapsed() { return reinterpret_cast<FailureScratch*>(g_song_play->stack.scratch)->elapsed; }
  FailureMenuScreen* menu() {
    return reinterpret_cast<FailureMenuScreen*>(g_song_play->stack.screens[kScreenFailureMenu]);
  }

  PlayScript ps_;
  f64 saved_tick_ = 0.0;
};

TEST_F(SongPlayScreens, EachFrameUpdatesTheScreenThenStepsThenDraws) {
  start_run();
  frame();
  script_.calls.clear();
  frame();
  frame();
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"scene leave", "wait", "finish 3", "load", "begin", "step",
                                                     "song draw", "step", "song draw"}));
  EXPECT_EQ(g_song_run.frames, 2u);
}

// 22 -> 18 on a failure (counted once, the ramp asked every frame); a
// rewind back past the failure returns to 22 with the miss counters and
// the advice bookkeeping done.
TEST_F(SongPlayScreens, AFailureAndARewindPastIt) {
  play();
  script_.outcomes = {1, 1, 1, 0};
  script_.rate = 0.5f;
  g_advice.seen = 1;
  frame();
  EXPECT_EQ(sp_top(), kScreenFailed);
  EXPECT_EQ(g_save.live_options.failure_count, 1u);
  EXPECT_EQ(ps_.holds, 1u);
  EXPECT_FLOAT_EQ(ps_.last_ramp, kFailRampSeconds);
  frame();
  frame();
  EXPECT_EQ(ps_.holds, 3u) << "the ramp is asked each frame";
  frame();
  EXPECT_EQ(sp_top(), kScreenPlaying);
  EXPECT_FLOAT_EQ(ps_.last_ramp, 0.0f) << "leaving gives the clock its own ramp";
  EXPECT_EQ(g_save.live_options.failure_count, 1u);
  EXPECT_EQ(g_save.live_options.notices_shown & 0x10u, 0x10u);
  EXPECT_EQ(g_advice.seen, 0u);
  EXPECT_EQ(path(), (std::vector<i32>{18, 22}));
  EXPECT_EQ(g_timed_cue.active, 0u);
}

// The limit is the elapsed time at the first frame of rate 0 and stays;
// the timed cue runs from there and 2 s later the menu follows. Holding
// rewind on the menu returns to 18 at limit + 2, not counted again.
TEST_F(SongPlayScreens, TheFailureStopsTimeRunsTheCueAndOpensTheMenu) {
  play();
  script_.outcomes = {1};
  script_.rate = 0.5f;
  frame();  // 22 -> 18
  frame();
  frame();
  EXPECT_FLOAT_EQ(failure()->limit, kFailLimitNone);
  EXPECT_FLOAT_EQ(elapsed(), 0.5f);
  script_.rate = 0.0f;
  frame();
  EXPECT_FLOAT_EQ(failure()->limit, 0.75f);
  EXPECT_EQ(g_timed_cue.active, 1u);
  EXPECT_FLOAT_EQ(g_capture.centre_x, 0.75f);
  EXPECT_FLOAT_EQ(g_capture.centre_y, 0.25f);
  script_.rate = 0.0f;
  u32 frames = 0;
  while (sp_top() == kScreenFailed && frames < 20) {
    frame();
    ++frames;
    EXPECT_FLOAT_EQ(failure()->limit, 0.75f);
  }
  EXPECT_EQ(frames, 8u) << "2 s of 0.25 s frames after the limit";
  EXPECT_EQ(sp_top(), kScreenFailureMenu);
  EXPECT_EQ(ps_.last_present, 1);
  ps_.rewind_now = true;
  frame();
  EXPECT_EQ(sp_top(), kScreenFailed);
  EXPECT_EQ(count("begin"), 1u);
  EXPECT_FLOAT_EQ(elapsed(), 0.75f + 2.0f);
  EXPECT_EQ(g_save.live_options.failure_count, 1u);
  // Held on: time runs back, the effect backwards above the limit.
  frame();
  EXPECT_FLOAT_EQ(elapsed(), 2.5f);
  EXPECT_EQ(g_timed_cue.backwards, 1u);
  EXPECT_EQ(path(), (std::vector<i32>{18, 19, 18}));
}

TEST_F(SongPlayScreens, TheFailureMenuTakesNoInputForHalfASecondAndRetries) {
  play();
  to_failure_menu();
  EXPECT_EQ(menu()->menu.items[0].desc.text_id, kRowRestart) << "rewinding is possible";
  EXPECT_EQ(menu()->menu.list.page, &kMenuPageTable[kMenuPageFailure]);
  ps_.pressed = {5};
  const u32 saves = script_.saves;
  frame();
  EXPECT_EQ(sp_top(), kScreenFailureMenu) << "0.5 s not yet shown";
  EXPECT_EQ(g_menu_list_counts.activations, 0u);
  frame();
  EXPECT_EQ(sp_top(), kScreenPlaying);
  EXPECT_EQ(g_menu_list_counts.activations, 1u);
  EXPECT_NE(script_.flags & kScreenFlagRestart, 0u);
  EXPECT_EQ(g_save.live_options.retry_count, 1u);
  EXPECT_EQ(script_.saves, saves + 1);
  EXPECT_EQ(ps_.lowers, 1u);
  EXPECT_EQ(g_song_screen_counts.last_cue, kCueRowChosen);
}

TEST_F(SongPlayScreens, QuittingTheFailureMenuEndsTheRunAsFailed) {
  play();
  ps_.rewind_possible = false;
  to_failure_menu();
  EXPECT_EQ(menu()->menu.items[0].desc.text_id, kRowRetry);
  frame();
  ps_.pressed = {2};
  frame();
  ps_.pressed = {5};
  frame();
  EXPECT_EQ(count("end 1"), 1u);
  EXPECT_EQ(g_song_play->state, kSongPlayStateEnding);
  for (u32 i = 0; i < 3; ++i) frame();
  EXPECT_EQ(screen_managers_top(), kManagerFrontEnd);
}

// A status line in the menu layer's first message slot (the failure
// menu's rewind notice) leaves the list free; a question there holds it.
TEST_F(SongPlayScreens, TheFailureMenuActsUnderAStatusLineButNotUnderAQuestion) {
  // The menu screens' host, as the game installs it, for this test alone.
  struct HostInstalled {
    HostInstalled() { screen_menu_host_install(nullptr); }
    ~HostInstalled() { ui_list_host_set(nullptr); }
  } host;
  play();
  to_failure_menu();
  frame();
  MessageSlot* slot = message_slot(1, 0);
  ASSERT_NE(slot, nullptr);
  slot->shown.kind = kMessageQuestion;
  g_message_boxes[1].hide_time = 0.0f;
  const u32 refused = g_menu_list_counts.refused;
  ps_.pressed = {5};
  frame();
  EXPECT_EQ(g_menu_list_counts.activations, 0u);
  EXPECT_EQ(g_menu_list_counts.refused, refused + 1) << "a question holds the list";
  EXPECT_EQ(sp_top(), kScreenFailureMenu);
  slot->shown.kind = kMessageStatus;
  ps_.pressed = {5};
  frame();
  EXPECT_EQ(g_menu_list_counts.activations, 1u) << "the status line does not";
}

// An advice rule picked for the run is recorded only when the menu stayed
// 1.5 s; going back to 18 makes it the pending rule instead.
TEST_F(SongPlayScreens, AdviceIsRecordedOnlyAfterOneAndAHalfSeconds) {
  play();
  to_failure_menu();
  menu()->advice = 7;
  ps_.rewind_now = true;
  frame();  // 0.25 s shown
  EXPECT_EQ(g_advice.made_pending + g_advice.recorded, 0u);
  ps_.rewind_now = false;
  ASSERT_NE(until(kScreenFailureMenu), 0u);
  menu()->advice = 7;
  for (u32 i = 0; i < 6; ++i) frame();
  ps_.rewind_now = true;
  frame();
  EXPECT_EQ(g_advice.made_pending, 1u);
  EXPECT_EQ(g_advice.pending, 7);
}

TEST_F(SongPlayScreens, TheDescription) {
  char out[kDescriptionBytes];
  struct Case {
    f32 position;
    f32 steps;
    const char* hint;
    const char* want;
  };
  const Case cases[] = {
      {-5.0f, 100.0f, nullptr, "0%"},
      {50.0f, 100.0f, "hold rewind", "50% hold rewind"},
      {500.0f, 100.0f, nullptr, "100%"},
      {10.0f, 0.0f, nullptr, "0%"},  // a chart of no steps
  };
  for (const Case& c : cases) {
    song_failure_description(out, sizeof(out), "%.0f%%", c.position, c.steps, c.hint, nullptr, nullptr);
    EXPECT_STREQ(out, c.want);
  }
  // Row text that is not the one-double format is shown as it stands.
  song_failure_description(out, sizeof(out), "%s done", 50.0f, 100.0f, nullptr, nullptr, nullptr);
  EXPECT_STREQ(out, "%s done");
  // A 2,000-byte rule text is cut to the box, terminated.
  const std::string rule(2000, 'r');
  const u32 n = song_failure_description(out, sizeof(out), "%.0f%%", 0.0f, 1.0f, nullptr, rule.c_str(), "advice");
  EXPECT_EQ(n, kDescriptionBytes - 1);
  EXPECT_EQ(std::strlen(out), kDescriptionBytes - 1);
  EXPECT_EQ(std::string(out).rfind("0%\n\nrrr", 0), 0u);
  // The hint follows the bound device, a guitar or not, whatever the
  // profile's guitar-style flag says.
  EXPECT_EQ(song_rewind_hint_row(PadBinding{1, 2, {1, 0}}), kRowRewindHintGuitar);
  EXPECT_EQ(song_rewind_hint_row(PadBinding{1, 2, {1, 1}}), kRowRewindHintGuitar);
  EXPECT_EQ(song_rewind_hint_row(PadBinding{1, 8, {0, 1}}), kRowRewindHint) << "the keyboard in guitar style";
  EXPECT_EQ(song_rewind_hint_row(PadBinding{1, 1, {0, 0}}), kRowRewindHint);
}

// 22 -> 20 on the pause action; 20 -> 21 on it again; four counts later
// 21 pops to 22 and play begins. Ticks, digits, tint and the pause ramp
// on a counter in milliseconds.
TEST_F(SongPlayScreens, PauseAndTheCountIn) {
  struct Case {
    f32 audio_offset;
    f32 speed;
    f32 position;  // the paused song position in steps
  };
  const Case cases[] = {{0.0f, 1.0f, 0.0f}, {1.0f / 60.0f, 1.0f, 0.0f}, {0.0f, 0.5f, 6.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.audio_offset << " " << c.speed);
    static f32 s_offset = 0.0f;
    s_offset = c.audio_offset;
    g_progress_link.audio_offset = [] { return s_offset; };
    g_progress_link.visual_offset = [] { return 0.0f; };
    ps_.speed = c.speed;
    ps_.position = c.position;
    song_screens_reset();
    g_song_screens_counter = ps_counter;
    ps_.counter = 0;
    play();
    ps_.pressed = {28};
    frame();
    EXPECT_EQ(sp_top(), kScreenPause);
    EXPECT_EQ(ps_.last_present, 0);
    EXPECT_EQ(script_.flags & kScreenFlagSongHolds, 0u);
    frame();
    EXPECT_EQ(sp_top(), kScreenCountIn);
    ps_.pressed.clear();
    // Counts at 2 a second (8 steps a second, 4 a count) times the speed;
    // the end at frac(position / 4) + 4 counts.
    const f32 end = std::fmod(c.position / 4.0f, 1.0f) + 4.0f;
    std::vector<char> digits;
    u32 frames = 0;
    const u32 ticks_before = g_song_screen_counts.ticks;
    while (sp_top() == kScreenCountIn && frames < 2000) {
      ps_.counter += 10;  // 10 ms a frame
      const u32 drawn = g_song_screen_counts.digits;
      frame();
      ++frames;
      if (g_song_screen_counts.digits != drawn &&
          (digits.empty() || digits.back() != g_song_screen_counts.digit)) {
        digits.push_back(g_song_screen_counts.digit);
      }
    }
    EXPECT_EQ(sp_top(), kScreenPlaying);
    const f32 counts_per_second = 2.0f * c.speed;
    const f32 seconds = end / counts_per_second + c.audio_offset;
    EXPECT_NEAR(frames * 0.01f, seconds, 0.011f);
    EXPECT_EQ(count("begin"), 1u);
    EXPECT_EQ(ps_.resumed, 1u);
    // The pop frame reaches the end: full tint, no pause ramp.
    EXPECT_FLOAT_EQ(ps_.tint, ps_.strength);
    EXPECT_FLOAT_EQ(ps_.pause_ramp, 0.0f);
    EXPECT_EQ(digits, (std::vector<char>{'4', '3', '2', '1'}));
    // Count 0 ticks only when the count-in starts at or after 0.
    const u32 ticks = g_song_screen_counts.ticks - ticks_before;
    EXPECT_EQ(ticks, c.audio_offset > 0.0f ? 4u : 5u);
    EXPECT_EQ(path(), (std::vector<i32>{20, 21, 22}));
    TearDown();
    SetUp();
  }
}

TEST_F(SongPlayScreens, TheCountInDigitFadesAndGrows) {
  play();
  ps_.pressed = {28};
  frame();
  frame();
  ps_.pressed.clear();
  g_progress_link.audio_offset = [] { return 0.0f; };
  g_progress_link.visual_offset = [] { return 0.0f; };
  ps_.counter = 125;  // a quarter count
  frame();
  EXPECT_EQ(g_song_screen_counts.digit, '4');
  EXPECT_NEAR(g_song_screen_counts.digit_alpha, 0.75f, 1e-5f);
  EXPECT_NEAR(g_song_screen_counts.digit_size, 250.0f * 0.25f + 50.0f, 1e-3f);
  EXPECT_NEAR(ps_.tint, 0.25f / 4.0f * ps_.strength, 1e-5f);
  EXPECT_NEAR(ps_.pause_ramp, 1.0f - 0.25f / 4.0f, 1e-5f);
  // Past the fourth count nothing is drawn.
  const u32 drawn = g_song_screen_counts.digits;
  ScreenClass* s = g_song_play->stack.screens[kScreenCountIn];
  reinterpret_cast<CountInScratch*>(g_song_play->stack.scratch)->last_count = 4.1f;
  s->ops->draw(s, nullptr);
  EXPECT_EQ(g_song_screen_counts.digits, drawn);
  EXPECT_EQ(song_count_half_steps(-1e30), INT_MIN);
  EXPECT_EQ(song_count_half_steps(1e30), INT_MAX);
  EXPECT_EQ(song_count_half_steps(0.74), 1);
}

// Play, the failure screen and the count-in hide the cursor each frame;
// the pause and failure menus (menu screens over the page table) show it.
// The count-in's element opens from its entry on the count-in's clock and
// its transition, held at 200 s, never closes it.
TEST_F(SongPlayScreens, TheCursorHidesWhilePlayRunsAndTheCountInRunsItsTransition) {
  play();
  // Whether the frame's screen hid the cursor.
  auto hid = [this] {
    const u32 before = g_ui_pointer_counts.hidden;
    frame();
    return g_ui_pointer_counts.hidden - before;
  };
  EXPECT_EQ(hid(), 1u) << "playing";
  ps_.pressed = {28};
  EXPECT_EQ(hid(), 1u);
  ASSERT_EQ(sp_top(), kScreenPause);
  ps_.pressed.clear();
  EXPECT_EQ(hid(), 0u) << "the pause menu shows it";
  const auto* pause = reinterpret_cast<PauseScreen*>(g_song_play->stack.screens[kScreenPause]);
  EXPECT_EQ(pause->menu.list.page, &kMenuPageTable[kMenuPagePause]);
  EXPECT_EQ(pause->menu.signs_shown, 1u);
  EXPECT_EQ(pause->menu.title, kRowPauseTitle);
  ps_.counter = 1000;
  ps_.pressed = {28};
  frame();
  ASSERT_EQ(sp_top(), kScreenCountIn);
  EXPECT_EQ(pause->menu.signs_shown, 0u) << "its signs leave with it";
  ps_.pressed.clear();
  const u32 transitions = g_song_screen_counts.transitions;
  ps_.counter = 1300;  // 0.3 s after the entry
  EXPECT_EQ(hid(), 1u) << "the count-in";
  EXPECT_EQ(g_song_screen_counts.transitions, transitions + 1);
  const UiElementState& e = reinterpret_cast<CountInScratch*>(g_song_play->stack.scratch)->transition;
  EXPECT_DOUBLE_EQ(e.clock, 0.3);
  EXPECT_DOUBLE_EQ(e.start, kCountInTransitionStart);
  EXPECT_FLOAT_EQ(e.key_time, 0.0f) << "fully shown";
  ps_.counter = 100000;  // long past the fourth count
  frame();
  ASSERT_EQ(sp_top(), kScreenPlaying);
  to_failure_menu();
  EXPECT_EQ(hid(), 0u) << "the failure menu shows it";
}

TEST_F(SongPlayScreens, PauseItems) {
  play();
  ps_.pressed = {28};
  frame();
  ps_.pressed = {2, 2};
  frame();  // selection 1 (restart)
  ps_.pressed = {2};
  frame();  // selection 2 (options)
  ps_.pressed = {5};
  frame();
  EXPECT_EQ(sp_top(), kScreenOptions);
  EXPECT_EQ(path(), (std::vector<i32>{20}));
  screen_stack_pop(&g_song_play->stack);
  EXPECT_EQ(sp_top(), kScreenPause);
  // Quit ends the run.
  ps_.pressed = {2};
  frame();
  ps_.pressed = {5};
  frame();
  EXPECT_EQ(count("end 0"), 1u);
  // No pause where it is not allowed, even when the game asks.
  play();
  ps_.pause_allowed = false;
  ps_.frozen = true;
  ps_.pressed = {28};
  frame();
  EXPECT_EQ(sp_top(), kScreenPlaying);
}

// Under the closing credits the pause page offers their reverse loop as
// its second entry: picking it calls the credits' reverse once and play
// resumes through the count-in. Where the credits do not offer it, the
// plain page shows.
u32 g_reverses = 0;
bool g_reverse_offered = true;

TEST_F(SongPlayScreens, UnderTheClosingCreditsThePauseOffersTheReverseLoop) {
  g_reverses = 0;
  g_reverse_offered = true;
  g_credits_host = CreditsHostOps{nullptr, nullptr, [] { ++g_reverses; }, [] { return g_reverse_offered; }};
  const u32 before = g_credits_calls.reverses;
  play();
  ps_.pressed = {28};
  frame();
  ASSERT_EQ(sp_top(), kScreenPause);
  const auto* pause = reinterpret_cast<PauseScreen*>(g_song_play->stack.screens[kScreenPause]);
  EXPECT_EQ(pause->menu.list.page, &kMenuPageTable[kMenuPagePauseCredits]);
  ps_.pressed = {2};
  frame();  // selection 1: the reverse loop
  ps_.pressed = {5};
  frame();
  EXPECT_EQ(g_reverses, 1u);
  EXPECT_EQ(g_credits_calls.reverses, before + 1);
  EXPECT_EQ(sp_top(), kScreenCountIn);
  ps_.counter = 100000;  // long past the fourth count
  frame();
  ASSERT_EQ(sp_top(), kScreenPlaying);
  // Not offered: the plain page.
  g_reverse_offered = false;
  ps_.pressed = {28};
  frame();
  ASSERT_EQ(sp_top(), kScreenPause);
  EXPECT_EQ(pause->menu.list.page, &kMenuPageTable[kMenuPagePause]);
  g_credits_host = CreditsHostOps{};
}

// The running challenge's rule speaks for the menus: its rewind setting 1
// turns rewinding off whatever song play offers; the special class (played
// over the credits) gets the short pause page, and while the credits wait
// its banner shows their notice in place of the results.
TEST_F(SongPlayScreens, TheRunningChallengesRuleSpeaksForTheMenus) {
  static const ChallengeOps special_ops = {[](const Challenge*) { return true; }, nullptr, nullptr, nullptr,
                                           nullptr,                              nullptr, nullptr};
  static const ChallengeOps plain_ops = {[](const Challenge*) { return false; }, nullptr, nullptr, nullptr,
                                         nullptr,                               nullptr, nullptr};
  static const ChallengeRule no_rewind = {nullptr, 0x1, -1, 3, 1, 1.0f, nullptr, {}};
  static const ChallengeRule free_rewind = {nullptr, 0x2, -1, 3, 1, 1.0f, nullptr, {}};
  const Challenge plain = {&plain_ops, &no_rewind, 0, kChallengeNoLabel, 0};
  const Challenge special = {&special_ops, &free_rewind, 107, kChallengeNoLabel, 0};
  // Rewinding refused by the rule.
  play();
  chal_rule_select(&plain);
  to_failure_menu();
  EXPECT_EQ(menu()->menu.items[0].desc.text_id, kRowRetry);
  ps_.pressed = {2};
  frame();
  ps_.pressed = {5};
  frame();  // quit
  script_.outcomes = {};
  script_.rate = 1.0f;
  // The special class's short pause.
  play();
  chal_rule_select(&special);
  ps_.pressed = {28};
  frame();
  ASSERT_EQ(sp_top(), kScreenPause);
  const auto* pause = reinterpret_cast<PauseScreen*>(g_song_play->stack.screens[kScreenPause]);
  EXPECT_EQ(pause->menu.list.page, &kMenuPageTable[kMenuPagePauseSpecial]);
  EXPECT_EQ(pause->special, 1);
  ps_.pressed = {2};
  frame();
  ps_.pressed = {5};
  frame();  // quit, the page's second item
  // Its run ends while the credits wait: their notice, no results panel.
  play();
  chal_rule_select(&special);
  g_credits_host = CreditsHostOps{nullptr, [] { return true; }, nullptr, nullptr};
  const u32 opens = g_results_panel.opens;
  script_.outcomes = {2};
  frame();
  frame();
  EXPECT_EQ(sp_top(), kScreenRunBack);
  EXPECT_EQ(message_slot(0, 0)->pending.value.body.row, kRowCreditsNotice);
  EXPECT_EQ(g_results_panel.opens, opens);
  g_credits_host = CreditsHostOps{};
  chal_rule_select(nullptr);
}

// Play records the first player's controller kind when it begins (a new
// run, a retry, a restart from the pause) but not when it resumes (the
// count-in, a rewind past the failure), and asks it every playing frame.
TEST_F(SongPlayScreens, PlayRecordsTheControllerKindWhenItBeginsAndAsksEachFrame) {
  const SaveCounts before = g_save.counts;
  const auto begins = [&] { return g_save.counts.kind_begins - before.kind_begins; };
  const auto checks = [&] { return g_save.counts.kind_checks - before.kind_checks; };
  play();
  EXPECT_EQ(begins(), 1u);
  const u32 c0 = checks();
  EXPECT_GE(c0, 1u);
  for (u32 i = 0; i < 3; ++i) frame();
  EXPECT_EQ(checks(), c0 + 3) << "one ask a playing frame";
  // Pause and resume through the count-in: not a beginning.
  ps_.pressed = {28};
  frame();
  ASSERT_EQ(sp_top(), kScreenPause);
  ps_.pressed = {};
  const u32 c1 = checks();
  frame();
  EXPECT_EQ(checks(), c1) << "no asks while paused";
  ps_.pressed = {28};
  frame();
  ps_.pressed = {};
  ps_.counter = 100000;
  frame();
  ASSERT_EQ(sp_top(), kScreenPlaying);
  EXPECT_EQ(begins(), 1u);
  // A failure rewound past: not a beginning either.
  ps_.counter = 0;
  script_.outcomes = {1};
  frame();
  ASSERT_EQ(sp_top(), kScreenFailed);
  script_.outcomes = {0};
  frame();
  ASSERT_EQ(sp_top(), kScreenPlaying);
  EXPECT_EQ(begins(), 1u);
  // The pause's restart begins play again.
  ps_.pressed = {28};
  frame();
  ASSERT_EQ(sp_top(), kScreenPause);
  ps_.pressed = {2};
  frame();
  ps_.pressed = {5};
  frame();  // restart, the page's second item
  ps_.pressed = {};
  frame();
  EXPECT_EQ(sp_top(), kScreenPlaying);
  EXPECT_EQ(begins(), 2u);
}

// A controller kind that changes mid-run pauses play once; resumed, play
// goes on while the kind stays changed, and the restart begins with it.
// (The first player's pad slot answers no device here, so the pair asked
// stays the one last recorded: the test changes that one.)
TEST_F(SongPlayScreens, AChangedControllerKindPausesOnce) {
  const PadSlot saved_slot = g_pad_slots[0];
  play();
  g_pad_slots[0].connected = 1;
  g_input_players[0] = PlayerDevices{1, 1, {0}};
  for (u32 i = 0; i < 3; ++i) frame();
  ASSERT_EQ(sp_top(), kScreenPlaying) << "an unchanged kind plays on";
  g_save.kind_last[0] = static_cast<u8>(g_save.kind_begin[0] ^ 1);
  frame();
  ASSERT_EQ(sp_top(), kScreenPause);
  EXPECT_EQ(g_song_screen_counts.kind_pauses, 1u);
  // Resume through the count-in: the kind is still changed, no new pause.
  ps_.pressed = {28};
  frame();
  ps_.pressed = {};
  ps_.counter = 100000;
  frame();
  ASSERT_EQ(sp_top(), kScreenPlaying);
  for (u32 i = 0; i < 3; ++i) frame();
  EXPECT_EQ(sp_top(), kScreenPlaying);
  EXPECT_EQ(g_song_screen_counts.kind_pauses, 1u);
  g_input_players[0] = PlayerDevices{};
  g_pad_slots[0] = saved_slot;
}

// Results 2, 3 and 4 and the attract run's.
TEST_F(SongPlayScreens, TheRunsEnds) {
  struct Case {
    i32 result;
    u32 mode;
    u32 kind;
    const char* call;  // the run-back started, "" none
    i32 top;           // -1: the run ends at once
  };
  const Case cases[] = {
      {2, 0, kRunNormal, "run_back_start", kScreenRunBack},
      {2, 0, kRunIntroduction, "run_back_start", kScreenIntroBanner},
      {2, 255, kRunNormal, "", -1},
      {3, 0, kRunNormal, "run_back_start here", kScreenRunBack},
      {4, 0, kRunNormal, "", -1},
      {4, 2, kRunNormal, "", kScreenRunBack},
      {1, 255, kRunNormal, "", kScreenFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result << " mode " << c.mode << " kind " << c.kind);
    ps_.mode = c.mode;
    play(c.kind);
    script_.outcomes = {c.result};
    frame();
    if (c.call[0] != '\0') {
      EXPECT_EQ(count(c.call), 1u);
    }
    if (c.top < 0) {
      EXPECT_EQ(g_song_play->state, kSongPlayStateEnding);
      EXPECT_EQ(count("end 2"), 1u);
    } else {
      EXPECT_EQ(sp_top(), c.top);
    }
    TearDown();
    SetUp();
  }
}

// The banner: evaluated once, results open; an unlock posts its notice;
// answered it plays cue 26, withdraws it and ends.
TEST_F(SongPlayScreens, TheCompletionBannerShowsAnUnlock) {
  play();
  script_.unlocked = 4;
  script_.outcomes = {2};
  frame();
  EXPECT_EQ(sp_top(), kScreenRunBack);
  EXPECT_EQ(count("evaluate"), 1u);
  EXPECT_EQ(g_results_panel.opens, 1u);
  frame();
  const MessageSlot* slot = message_slot(0, 0);
  EXPECT_EQ(slot->pending.kind, kMessageNotice);
  EXPECT_EQ(slot->pending.value.kind, 1);
  EXPECT_GE(slot->pending.button, 420u);
  EXPECT_LE(slot->pending.button, 423u);
  EXPECT_EQ(g_song_screen_counts.last_cue, kCueRowNotice);
  EXPECT_EQ(g_hud_panels.results.wanted, 1u) << "marked seen: the hide starts";
  frame();
  EXPECT_EQ(sp_top(), kScreenRunBack) << "waits for the answer";
  message_slot(0, 0)->answered = 1;
  frame();
  EXPECT_EQ(g_song_screen_counts.last_cue, kCueRowChosen);
  EXPECT_EQ(message_slot(0, 0)->pending.kind, kMessageWithdraw);
  frame();
  EXPECT_EQ(count("end 2"), 1u);
  EXPECT_EQ(g_save.live_options.last_level[0][1], 4u) << "level 3 + 1 remembered";
  EXPECT_EQ(count("evaluate"), 1u);
}

// The run-back the playing screen starts runs until the run ends, song
// play frozen all the while: the banner moves on as soon as the results
// panel is ready, and its notice reads its input over the frozen song.
TEST_F(SongPlayScreens, TheBannerMovesOnWhileTheRunBackRuns) {
  play();
  ps_.frozen = true;
  script_.unlocked = 4;
  script_.outcomes = {2};
  frame();
  EXPECT_EQ(sp_top(), kScreenRunBack);
  frame();
  const MessageSlot* slot = message_slot(0, 0);
  ASSERT_EQ(slot->pending.kind, kMessageNotice) << "the unlock notice, posted at once";
  EXPECT_NE(slot->pending.extra & kMessageAnsweredWhenFrozen, 0) << "answered over the frozen song";
  message_slot(0, 0)->answered = 1;
  frame();
  frame();
  EXPECT_EQ(count("end 2"), 1u);
}

TEST_F(SongPlayScreens, TheLastLevelStartsTheCredits) {
  play(kRunNormal, 9);
  script_.outcomes = {2};
  for (u32 i = 0; i < 3; ++i) frame();
  EXPECT_EQ(sp_top(), kScreenPlaying);
  EXPECT_EQ(g_credits_calls.setups, 1u);
  EXPECT_EQ(g_credits_calls.last_byte, 1u) << "the second result byte";
  EXPECT_TRUE(chal_special_active());
  EXPECT_EQ(count("end 2"), 0u);
  // The credits run's own end is evaluated and opens the results panel;
  // once the panel is ready song play ends, and the credits do not start
  // again.
  const u32 opens = g_results_panel.opens;
  for (u32 i = 0; i < 4; ++i) frame();
  EXPECT_EQ(count("end 2"), 1u);
  EXPECT_EQ(count("evaluate"), 2u);
  EXPECT_EQ(g_results_panel.opens, opens + 1);
  EXPECT_EQ(g_credits_calls.setups, 1u);
  EXPECT_EQ(path(), (std::vector<i32>{23, 22, 23}));
}

// The banner tells the unlock once: the save image's seen byte says so,
// set with a save, and the next session (the screens started afresh over
// the same image) shows the short banner.
TEST_F(SongPlayScreens, TheIntroductionBannerSavesOnce) {
  const u8 saved_state = g_save.load_state;
  g_save.load_state = kSaveLoadDone;
  g_save.live.intro_banner_seen = 0;
  for (u32 run = 0; run < 2; ++run) {
    play(kRunIntroduction);
    const u32 saves = script_.saves;
    script_.outcomes = {2};
    frame();
    EXPECT_EQ(sp_top(), kScreenIntroBanner);
    EXPECT_EQ(script_.saves, saves + (run == 0 ? 1u : 0u));
    EXPECT_EQ(g_save.live.intro_banner_seen, 1u);
    EXPECT_EQ(message_slot(0, 0)->pending.button, kRowIntroButton);
    EXPECT_EQ(message_slot(0, 0)->pending.value.kind, run == 0 ? 1 : 2);
    EXPECT_NE(message_slot(0, 0)->pending.extra & kMessageAnsweredWhenFrozen, 0) << "over the run-back";
    frame();
    message_slot(0, 0)->answered = 1;
    frame();
    EXPECT_EQ(count("end 2"), 1u);
    for (u32 i = 0; i < 3; ++i) frame();
    message_slot(0, 0)->answered = 0;
    script_.outcomes.clear();
    // Another session: the process starts again, the save keeps the byte.
    song_screens_reset();
  }
  g_save.live.intro_banner_seen = 0;
  g_save.load_state = saved_state;
}

TEST_F(SongPlayScreens, ASongThatCannotPlayEndsWithoutEvaluation) {
  play();
  script_.outcomes = {5};
  testing::internal::CaptureStderr();
  frame();
  frame();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count("end 5"), 1u);
  EXPECT_EQ(count("evaluate"), 0u);
  EXPECT_NE(err.find("zorvane: song: level 3, difficulty 1 cannot play (scripted)"), std::string::npos) << err;
}

// A run with frames ends after them: on the failure screens as failed.
TEST_F(SongPlayScreens, ARunWithFramesEndsFailedOnTheFailureScreens) {
  play();
  g_song_run.frame_limit = g_song_run.frames + 12;
  to_failure_menu();
  for (u32 i = 0; i < 12; ++i) frame();
  EXPECT_EQ(count("end 1"), 1u);
  EXPECT_EQ(ps_.lowers, 1u);
}

// The timed cue's sound follows the direction: reversed 0.5 s into a 1.5 s
// sound it restarts reversed from 1.0 s; the flash is 1 at 0.04 s.
TEST(TimedCue, TheSoundFollowsTheDirectionAndTheFlashPeaksEarly) {
  struct Case {
    f32 t;
    f32 length;
    bool was_back;
    bool back;
    bool instance;
    TimedCuePlan want;
  };
  const Case cases[] = {
      {0.5f, 1.5f, false, true, true, {1, 1, 1, 1.0f}},
      {1.7f, 1.5f, false, true, false, {0, 0, 0, 0.0f}},  // past its end: no instance
      {0.7f, 1.5f, true, false, false, {0, 1, 0, 0.7f}},
      {1.7f, 1.5f, true, false, false, {0, 0, 0, 0.0f}},
      {0.9f, 1.5f, true, true, false, {0, 1, 1, 0.6f}},  // backwards, the instance gone
      {0.9f, 1.5f, true, true, true, {0, 0, 0, 0.0f}},
      {0.9f, 1.5f, false, false, true, {0, 0, 0, 0.0f}},
  };
  for (const Case& c : cases) {
    const TimedCuePlan p = timed_cue_plan(c.t, c.length, c.was_back, c.back, c.instance);
    EXPECT_EQ(p.stop, c.want.stop) << c.t;
    EXPECT_EQ(p.start, c.want.start) << c.t;
    EXPECT_EQ(p.reversed, c.want.reversed) << c.t;
    EXPECT_NEAR(p.from, c.want.from, 1e-6f) << c.t;
  }
  EXPECT_NEAR(timed_cue_flash_value(0.04f), 1.0f, 1e-5f);
  EXPECT_EQ(timed_cue_flash_colour(0.04f), 0xFFFFFFFFu);
  EXPECT_EQ(timed_cue_flash_colour(1.0f / 30.0f), 0xFFFFFFFFu) << "above 1 packs as full";
  EXPECT_EQ(timed_cue_flash_colour(0.0f), 0u);
  EXPECT_NEAR(timed_cue_flash_value(0.1f), 0.41f, 0.01f);
  EXPECT_FALSE(timed_cue_update(1.9f, false));
  EXPECT_TRUE(timed_cue_update(2.0f, false));
  timed_cue_stop();
}

// The list: entries separated by ';', each level[,difficulty[,frames[,mode]]],
// one of the three named runs or a challenge (play mode 2 at its
// definition's level and difficulty); anything else starts nothing.
TEST(SongList, TheSettingIsAListOfRuns) {
  struct Case {
    const char* text;
    std::vector<SongEntry> entries;  // empty: bad
    const char* bad;
  };
  const Case cases[] = {
      {"5", {{0, 5, 0, 0, 0}}, ""},
      {"5,2", {{0, 5, 2, 0, 0}}, ""},
      {"5,0,300;7,0,300", {{0, 5, 0, 300, 0}, {0, 7, 0, 300, 0}}, ""},
      {"4,5,6,2;tutorial;credits;opening",
       {{0, 4, 5, 6, 2}, {1, 0, 0, 0, 0}, {2, 9, 0, 0, 0}, {kRunKindOpening, 0, 0, 0, 0}},
       ""},
      {"4,5,6,255", {}, "4,5,6,255"},
      {"3,1,10,2", {{0, 3, 1, 10, 2}}, ""},
      {"12", {}, "12"},
      {"5,6", {}, "5,6"},
      {"5,0,0", {}, "5,0,0"},
      {"5,0,", {}, "5,0,"},
      {"5,0,30,3", {}, "5,0,30,3"},
      {"5,0,30,1,1", {}, "5,0,30,1,1"},
      {"5;", {}, ""},
      {"x;5", {}, "x"},
      {"1;2;3;4;5;6;7;8;9", {}, "9"},
      {"challenge:3;challenge:129", {{0, 3, 0, 0, 2, 3}, {0, 9, 0, 0, 2, 129}}, ""},
      {"challenge:107", {{0, 9, 0, 0, 2, 107}}, ""},
      {"challenge:130", {}, "challenge:130"},
      {"challenge:", {}, "challenge:"},
      {"challenge:3,1", {}, "challenge:3,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SongEntry out[kSongEntries] = {};
    char bad[64] = "";
    const u32 n = song_list_parse(c.text, out, kSongEntries, bad, sizeof(bad));
    ASSERT_EQ(n, c.entries.size());
    for (u32 i = 0; i < n; ++i) {
      EXPECT_EQ(out[i].kind, c.entries[i].kind);
      EXPECT_EQ(out[i].level, c.entries[i].level);
      EXPECT_EQ(out[i].difficulty, c.entries[i].difficulty);
      EXPECT_EQ(out[i].frames, c.entries[i].frames);
      EXPECT_EQ(out[i].mode, c.entries[i].mode);
      EXPECT_EQ(out[i].rule, c.entries[i].rule);
    }
    if (n == 0) {
      EXPECT_STREQ(bad, c.bad);
    }
  }
}

}  // namespace
