// The end-of-song results panel: its flags, the reveal with its count-up
// and cues, skipping, the rank arriving late, the hint and the board view,
// titles, outcomes, the layout and the play layer's pause.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/gfx/slots.h"
#include "engine/text/canvas.h"
#include "engine/ui/menu_steppers.h"
#include "engine/ui/ui_pointer.h"
#include "engine/ui/level/string_table.h"
#include "game/progress/challenges.h"
#include "game/progress/storefront.h"
#include "game/screens/hud_panel_widgets.h"
#include "game/screens/hud_panels.h"
#include "game/screens/hud_results.h"
#include "tests/engine/input/fixture.h"

namespace {

constexpr u32 kCampaign = 0;
constexpr u32 kFreePlay = 1;
constexpr u32 kChallengeMode = 2;
constexpr u32 kSelect = 26;
constexpr u32 kSlide = 30;

std::string row(u32 r) {
  const char* t = text_string_get(r);
  return t != nullptr ? t : "";
}

// A run: c0 catches, c8 dodges, c24 bad shots, the longest streak, the
// fuel used and the score.
ResultsRecord record(i32 c0, i32 c8, i32 c24, i32 streak, i32 fuel, i32 score = 1000) {
  ResultsRecord r{};
  r.passed = 1;
  r.reached_level = 255;
  r.counters[0] = c0;
  r.counters[8] = c8;
  r.counters[24] = c24;
  r.max_streak = streak;
  r.fuel_used = fuel;
  r.score = score;
  return r;
}

// A challenge instance whose status writes 300 'x' bytes (more than the
// panel keeps).
ChallengeStatus long_status(const Challenge*, char* text, u32 capacity) {
  const u32 n = capacity - 1 < 300 ? capacity - 1 : 300;
  std::memset(text, 'x', n);
  text[n] = '\0';
  return ChallengeStatus{true, 0};
}
const ChallengeOps kStatusOps = {nullptr, nullptr, nullptr, nullptr, long_status, nullptr, nullptr};
const ChallengeRule kRule = {nullptr, 0, 100, 3, 0, 1.0f, nullptr, {0, 1.0f}};

class ResultsPanelTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    input_game_actions_init();
    bind_player(0, {kSlotKeyboard});
    g_input_menu.owner = 0;
    canvas_ = g_ui_canvas;
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    frame_time_ = g_frame.frame_time;
    g_frame.frame_time = 1.0f / 60.0f;
    steam_ = g_steam;
    ASSERT_TRUE(mem_arena_create(&arena_, 4u << 20));
    ASSERT_TRUE(board_init_in(&arena_));
    g_steam.user_id = 4242;
    g_steam.logged_on = 0;
    hud_panels_reset();
    hud_menu_input_install();
    g_results_panel.cue_count = 0;
    g_ui_pick_rects.count = 0;
    pointer_ = g_ui_pointer_state;
    g_ui_pointer_state.clicked = 0;
    challenge_ = Challenge{&kStatusOps, &kRule, 3, 0, 1};
  }
  void TearDown() override {
    hud_panels_reset();
    menu_input_host_set(nullptr);
    mem_arena_release(&arena_);
    g_boards.pages = nullptr;
    g_boards.free_pages = nullptr;
    g_steam.user_id = steam_.user_id;
    g_steam.logged_on = steam_.logged_on;
    g_frame.frame_time = frame_time_;
    g_ui_pointer_state = pointer_;
    g_ui_canvas = canvas_;
    g_ui_layer_mask = kHudLayerPlay | kHudLayerMenu;
    g_ui_pick_rects.count = 0;
    InputTest::TearDown();
  }
  void open(const ResultsRecord& r, u32 mode = kCampaign, u32 level = 2, u32 difficulty = 1) {
    hud_results_open(r, ResultsRun{mode, level, difficulty, mode == kChallengeMode ? &challenge_ : nullptr});
  }
  void update() {
    frame([] { hud_panels_update(); });
    g_ui_pick_rects.count = 0;
  }
  void press(UINT vk) {
    key_down(vk);
    update();
    key_up(vk);
    update();
  }
  // Updates until the reveal counter moves (at most n); the updates run.
  int until_next_row(int n = 200) {
    const u8 c = g_results_panel.counter;
    for (int i = 1; i <= n; ++i) {
      update();
      if (g_results_panel.counter != c) return i;
    }
    return -1;
  }
  std::vector<u32> cues() const {
    const ResultsPanelState& p = g_results_panel;
    std::vector<u32> out;
    for (u32 i = 0; i < p.cue_count && i < kResultsCueLog; ++i) out.push_back(p.cue_log[i]);
    return out;
  }
  static void own_rank(u32 board, i32 rank) {
    Leaderboard& b = g_boards.boards[board_index(0, board)];
    b.own_state = rank > 0 ? kBoardOwnKnown : kBoardOwnAbsent;
    b.current.rank = rank;
  }
  std::vector<ResultsCell> cells() {
    std::vector<ResultsCell> c(kResultsStatRows);
    const ResultsRowCounts k = hud_results_rows(c.data());
    c.resize(k.with_low_score);
    return c;
  }
  void reveal_all() {
    for (int i = 0; i < 14 && g_results_panel.counter < kResultsRows; ++i) press(VK_RETURN);
  }

  Challenge challenge_{};
  MemoryArena arena_ = {};

 private:
  UiCanvas canvas_{};
  f32 frame_time_ = 0.0f;
  SteamState steam_{};
  UiPointer pointer_{};
};

// ---- Flags --------------------------------------------------------------------------------------

TEST_F(ResultsPanelTest, TheFlagsFollowTheRunKindTheCountersAndTheSignIn) {
  struct Case {
    const char* name;
    ResultsRecord run;
    u32 mode;
    u8 tutorial;
    bool signed_in;
    i32 rank;
    u32 flags;
  };
  ResultsRecord medal = record(4, 9, 0, 4, 0);
  medal.medal = 3;
  ResultsRecord marked = record(4, 9, 0, 4, 0);
  marked.challenge_mark = 1;
  const Case cases[] = {
      {"a tutorial run shows only its percent and score", record(4, 9, 1, 4, 2), kCampaign, 1, true, 5, 0xA0},
      {"no dodges: no dodge row", record(4, 0, 0, 4, 0), kCampaign, 0, false, 0, 0x1FB},
      {"no catches: no catch rows", record(0, 9, 0, 4, 0), kCampaign, 0, false, 0, 0x1FC},
      {"a campaign run with a medal", medal, kCampaign, 0, false, 0, 0x3FF},
      {"a challenge run with its mark", marked, kChallengeMode, 0, false, 0, 0x6FF},
      {"signed in with a known rank", record(4, 9, 0, 4, 0), kCampaign, 0, true, 7, 0x9FF},
      {"signed out: no rank", record(4, 9, 0, 4, 0), kCampaign, 0, false, 7, 0x1FF},
      {"free play: no low score, medal or board", medal, kFreePlay, 0, true, 7, 0x0FF},
  };
  for (const Case& c : cases) {
    ResultsPanelState& p = g_results_panel;
    p.run = c.run;
    p.info = ResultsRun{c.mode, 2, 1, nullptr};
    p.tutorial = c.tutorial;
    EXPECT_EQ(hud_results_flags(p, c.signed_in, c.rank), c.flags) << c.name;
  }
}

// ---- The reveal ---------------------------------------------------------------------------------

// Opening starts the sliding sound; each row reveals after max(T + 0.1,
// 0.3) s; T is 0.0625 s a count, at most 0.5 s; a zero target plays the
// select cue at once; counts show midway values; the rows end with the
// rank line's cue.
TEST_F(ResultsPanelTest, RowsRevealOnTheirIntervalsWithTheirCountUpAndCues) {
  open(record(4, 9, 0, 4, 0));
  update();
  ResultsPanelState& p = g_results_panel;
  EXPECT_EQ(g_hud_panels.results.current, 2u);
  EXPECT_EQ(p.flags, 0x1FFu);
  EXPECT_EQ(p.counter, 0u);
  // Row 0 (four catches): 0.3 s after opening.
  int frames = until_next_row();
  EXPECT_GE(frames, 17);
  EXPECT_LE(frames, 19);
  EXPECT_EQ(p.counter, 1u);
  EXPECT_FLOAT_EQ(p.row_time, 0.25f) << "four counts";
  EXPECT_EQ(p.sound_on, 1u);
  // Midway: round(4 x 0.125 / 0.25) = 2.
  p.elapsed = 0.125f;
  EXPECT_STREQ(cells()[0].value, "2/4");
  p.elapsed = 0.0f;
  // The count-up ends with the select cue; the next row comes 0.35 s in.
  frames = until_next_row();
  EXPECT_GE(frames, 20);
  EXPECT_LE(frames, 22);
  EXPECT_EQ(p.counter, 2u);
  // Row 1 (the timing split): 0/0/4 scaled by the share of T.
  p.elapsed = 0.125f;
  EXPECT_STREQ(cells()[1].value, "0/0/2");
  p.elapsed = 0.0f;
  until_next_row();
  EXPECT_EQ(p.counter, 3u);
  EXPECT_FLOAT_EQ(p.row_time, 0.5f) << "nine counts take the longest";
  frames = until_next_row();
  EXPECT_GE(frames, 35);
  EXPECT_LE(frames, 37);
  EXPECT_EQ(p.counter, 4u) << "bad shots: none";
  EXPECT_FLOAT_EQ(p.row_time, 0.0f);
  EXPECT_EQ(p.sound_on, 0u);
  while (p.counter < kResultsRows) ASSERT_GT(until_next_row(), 0);
  EXPECT_EQ(p.sound_on, 0u);
  const std::vector<u32> expected = {kSlide,  kSelect,  // opening: T is 0
                                     kSlide,  kSelect,  // catches
                                     kSlide,  kSelect,  // timing
                                     kSlide,  kSelect,  // dodges
                                     kSelect,           // bad shots: zero
                                     kSlide,  kSelect,  // streak
                                     kSlide,  kSelect,  // percent: the sound again, T unchanged
                                     kSelect,           // fuel: zero
                                     kSlide,  kSelect,  // score
                                     kSelect,           // the low score line
                                     kSelect};          // no rank row: the end
  EXPECT_EQ(cues(), expected);
  EXPECT_EQ(g_hud_panels.results.dismissed, 0u) << "waits on the hint line";
}

// Every press reveals the next row; the last press ends on the hint line
// with every value final and the low score line shown; confirming there
// signed out dismisses.
TEST_F(ResultsPanelTest, SkippingEveryRowEndsOnTheHintWithFinalValues) {
  ResultsRecord r = record(4, 9, 1234, 4, 3, 98765);
  r.new_low_score = 1;
  open(r);
  update();
  reveal_all();
  ResultsPanelState& p = g_results_panel;
  ASSERT_EQ(p.counter, kResultsRows);
  EXPECT_EQ(p.board_view, 0u);
  EXPECT_EQ(g_hud_panels.results.dismissed, 0u);
  const std::vector<ResultsCell> c = cells();
  ASSERT_EQ(c.size(), 9u);
  EXPECT_STREQ(c[0].value, "4/4");
  EXPECT_STREQ(c[1].value, "0/0/4");
  EXPECT_STREQ(c[2].value, "9/9");
  EXPECT_STREQ(c[3].value, "1,234");
  EXPECT_STREQ(c[4].value, "4");
  EXPECT_STREQ(c[5].value, "0.0%") << "the bad shots outweigh the hits";
  EXPECT_STREQ(c[6].value, "3");
  EXPECT_STREQ(c[7].value, "98,765");
  EXPECT_STREQ(c[8].value, "{NewLowScore}");
  EXPECT_STREQ(c[8].label, "");
  EXPECT_EQ(p.last_rows, 9u);
  press(VK_RETURN);
  EXPECT_EQ(g_hud_panels.results.dismissed, 1u) << "signed out: no board view";
  EXPECT_EQ(p.board_view, 0u);
}

// The rank arrives after every row is out: flag 11 with the select cue;
// the screens line's part names the rows and the rank.
TEST_F(ResultsPanelTest, ARankArrivingAfterTheRowsAddsItsLineWithACue) {
  g_steam.logged_on = 1;
  open(record(4, 9, 0, 4, 0), kCampaign, 2, 1);
  update();
  reveal_all();
  ResultsPanelState& p = g_results_panel;
  ASSERT_EQ(p.counter, kResultsRows);
  EXPECT_EQ(p.flags >> kResultsRowRank & 1u, 0u);
  const u32 before = p.cue_count;
  own_rank(1 + 6 * 2, 7);
  update();
  update();
  EXPECT_EQ(p.flags >> kResultsRowRank & 1u, 1u);
  EXPECT_EQ(hud_results_own_rank(), 7);
  ASSERT_GT(p.cue_count, before);
  EXPECT_EQ(p.cue_log[(p.cue_count - 1) % kResultsCueLog], kSelect);
  char line[96];
  hud_results_line(line, sizeof(line));
  EXPECT_STREQ(line, "results 10 rows, rank 7, board view 0, medal picture 0");
}

// ---- The hint and the board view ------------------------------------------------------------------

// Signed in, confirm on the hint opens the run's board; its buttons jump
// and dismiss; the find-me button waits for the own rank.
TEST_F(ResultsPanelTest, SignedInTheHintOpensTheBoardWhoseButtonsAct) {
  g_steam.logged_on = 1;
  open(record(4, 9, 0, 4, 0), kCampaign, 2, 1);
  update();
  reveal_all();
  ResultsPanelState& p = g_results_panel;
  ASSERT_EQ(p.counter, kResultsRows);
  EXPECT_EQ(p.table.board, 13u) << "difficulty + 6 x level";
  press(VK_RETURN);
  EXPECT_EQ(p.board_view, 1u);
  EXPECT_EQ(g_hud_panels.results.dismissed, 0u);
  EXPECT_EQ(p.buttons.count, 3u);
  EXPECT_EQ(std::string(p.buttons.text[0]), row(369));
  EXPECT_EQ(p.buttons.disabled[2], 1u) << "no own rank yet";
  own_rank(13, 40);
  update();
  EXPECT_EQ(p.buttons.disabled[2], 0u);
  hud_results_board_button(1, kButtonBarActivate);
  EXPECT_EQ(p.table.views[p.table.tab].cursor, 1u) << "to the top";
  hud_results_board_button(0, kButtonBarActivate);
  EXPECT_EQ(g_hud_panels.results.dismissed, 1u);
  char line[96];
  hud_results_line(line, sizeof(line));
  EXPECT_STREQ(line, "results 9 rows, rank 40, board view 1, medal picture 0");
}

// A click on the hint line counts as confirm; back in the board view
// dismisses.
TEST_F(ResultsPanelTest, TheHintClickAndBackInTheBoardView) {
  g_steam.logged_on = 1;
  open(record(4, 9, 0, 4, 0), kChallengeMode);
  update();
  reveal_all();
  ResultsPanelState& p = g_results_panel;
  EXPECT_EQ(p.table.board, 61u);
  hud_results_hint_click(0, 0);
  update();
  EXPECT_EQ(p.board_view, 1u);
  press(VK_ESCAPE);
  EXPECT_EQ(g_hud_panels.results.dismissed, 1u);
}

// Marked seen, the panel hides for at least 0.35 s, then is done.
TEST_F(ResultsPanelTest, MarkedSeenThePanelHidesThenIsDone) {
  open(record(4, 9, 0, 4, 0));
  update();
  hud_results_mark_seen();
  int frames = 0;
  while (!hud_results_done() && frames < 200) {
    update();
    ++frames;
  }
  EXPECT_GE(frames, 21);
  EXPECT_LT(frames, 200);
  EXPECT_EQ(g_hud_panels.results.dismissed, 1u);
}

// ---- Texts --------------------------------------------------------------------------------------

TEST_F(ResultsPanelTest, TheTitleTakesItsFiveForms) {
  char t[kResultsTitleBytes];
  auto title = [&] {
    hud_results_title(t, sizeof(t));
    return std::string(t);
  };
  ResultsPanelState& p = g_results_panel;
  open(record(4, 9, 0, 4, 0), kChallengeMode);
  EXPECT_EQ(title(), row(584) + " A1: " + row(100));
  p.board_view = 1;
  EXPECT_EQ(title(), row(472));
  open(record(4, 9, 0, 4, 0), kCampaign, 2, 1);
  EXPECT_EQ(title(), row(582) + " 08: " + row(25 + 2));
  p.board_view = 1;
  EXPECT_EQ(title(), row(586) + ": " + row(411) + " - " + row(431));
  p.board_view = 0;
  p.tutorial = 1;
  EXPECT_EQ(title(), row(457));
}

TEST_F(ResultsPanelTest, OutcomesClampDamagedValuesAndCutTheStatusText) {
  struct Case {
    const char* name;
    u32 mode;
    u32 medal;
    u8 passed, rating;
    u32 picture;
    bool big;
    u32 colour;
    std::string text;
  };
  const Case cases[] = {
      {"medal 3", kCampaign, 3, 1, 0, 7, false, 0xffffffffu, row(70)},
      {"a damaged medal shows the last", kCampaign, 9, 1, 0, 9, false, 0xffffffffu, row(72)},
      {"passed", kChallengeMode, 0, 1, 4, 0, true, 0xffffffffu, row(109) + "\n" + row(477)},
      {"a damaged rating shows the last", kChallengeMode, 0, 1, 200, 0, true, 0xffffffffu, row(109) + "\n" + row(485)},
      {"failed: the status, cut", kChallengeMode, 0, 0, 0, 0, false, 0xff0000ffu, std::string(256, 'x')},
  };
  for (const Case& c : cases) {
    ResultsRecord r = record(4, 9, 0, 4, 0);
    r.medal = c.medal;
    r.passed = c.passed;
    r.rating = c.rating;
    open(r, c.mode);
    update();
    u32 picture = 99, colour = 0;
    bool big = false;
    char text[512];
    ASSERT_TRUE(hud_results_outcome(&picture, &big, &colour, text, sizeof(text))) << c.name;
    EXPECT_EQ(picture, c.picture) << c.name;
    EXPECT_EQ(big, c.big) << c.name;
    EXPECT_EQ(colour, c.colour) << c.name;
    EXPECT_EQ(std::string(text), c.text) << c.name;
  }
}

// The medal's picture streams from the opening of a campaign run with a
// medal: one group over the medal table's id (4 + medal, damaged medals
// clamped), shown once its item is ready, asked once per run and let go
// when the panel idles; other runs ask for none.
std::vector<u16> g_res_test_asked;
bool g_res_test_refuse = false;
bool g_res_test_ready = false;
u32 g_res_test_freed = 0;
i32 res_test_start(const HudPictureTable& table, const u16* ids, u32 count, u8*, u32) {
  for (u32 i = 0; i < count; ++i) g_res_test_asked.push_back(ids[i]);
  if (g_res_test_refuse || table.keys != hud_results_medal_table()->keys) return -1;
  return 5;
}
bool res_test_ready(u8, u16) { return g_res_test_ready; }
bool res_test_busy(u8) { return false; }
void res_test_nothing(u8) {}
void res_test_free(u8) { ++g_res_test_freed; }
i32 res_test_slot(u8, u16 id) { return 533 + id; }
const HudPictureOps kResTestPictures = {res_test_start, res_test_ready, res_test_busy, res_test_nothing,
                                        res_test_nothing, res_test_free, res_test_slot};

TEST_F(ResultsPanelTest, TheMedalPictureStreamsForACampaignMedalAndIsLetGoWhenIdle) {
  const HudPictureOps* saved = g_hud_picture_ops;
  g_hud_picture_ops = &kResTestPictures;
  // The table names the medal pictures under ids 5-9 only.
  const HudPictureTable* table = hud_results_medal_table();
  ASSERT_EQ(table->count, kResultsMedalPictureIds);
  for (u32 id = 1; id <= 4; ++id) EXPECT_EQ(table->keys[id - 1], 0u) << id;
  for (u32 id = 5; id <= 9; ++id) {
    EXPECT_EQ(table->keys[id - 1], kTexNamesB[538 + id - 5 - 207]) << id;
    EXPECT_NE(table->keys[id - 1], 0u) << id;
  }
  struct Case {
    const char* name;
    u32 mode;
    u32 medal;
    u16 asked;
  };
  const Case cases[] = {
      {"medal 3", kCampaign, 3, 7},         {"medal 1", kCampaign, 1, 5},
      {"a damaged medal: the last", kCampaign, 9, 9}, {"no medal", kCampaign, 0, 0},
      {"free play", kFreePlay, 4, 0},       {"a challenge", kChallengeMode, 4, 0},
  };
  ResultsPanelState& p = g_results_panel;
  for (const Case& c : cases) {
    g_res_test_asked.clear();
    g_res_test_ready = false;
    g_res_test_freed = 0;
    ResultsRecord r = record(4, 9, 0, 4, 0);
    r.medal = c.medal;
    open(r, c.mode);
    update();
    update();
    if (c.asked == 0) {
      EXPECT_TRUE(g_res_test_asked.empty()) << c.name;
      EXPECT_EQ(p.medal_group.group, 255) << c.name;
      hud_results_mark_seen();
      for (int i = 0; i < 40 && !hud_results_done(); ++i) update();
      continue;
    }
    ASSERT_EQ(g_res_test_asked, std::vector<u16>{c.asked}) << c.name;
    EXPECT_EQ(p.medal_picture.picture, 0u) << c.name << ": decoding";
    g_res_test_ready = true;
    const u32 loaded = p.medal_loaded;
    update();
    EXPECT_EQ(p.medal_picture.picture, c.asked) << c.name;
    EXPECT_EQ(p.medal_loaded, loaded + 1) << c.name;
    EXPECT_EQ(hud_picture_slot(p.medal_group, c.asked), 533 + c.asked) << c.name;
    for (int i = 0; i < 5; ++i) update();
    EXPECT_EQ(g_res_test_asked.size(), 1u) << c.name << ": one group a run";
    // Seen: the panel hides, goes idle and its group is freed.
    hud_results_mark_seen();
    for (int i = 0; i < 60 && (!hud_results_done() || p.medal_group.group != 255); ++i) update();
    EXPECT_TRUE(hud_results_done()) << c.name;
    EXPECT_EQ(p.medal_group.group, 255) << c.name;
    EXPECT_EQ(g_res_test_freed, 1u) << c.name;
  }
  // A refused group is not asked again in the same run.
  g_res_test_asked.clear();
  g_res_test_refuse = true;
  ResultsRecord r = record(4, 9, 0, 4, 0);
  r.medal = 2;
  open(r, kCampaign);
  for (int i = 0; i < 10; ++i) update();
  EXPECT_EQ(g_res_test_asked, std::vector<u16>{6});
  EXPECT_EQ(p.medal_group.group, 255);
  g_res_test_refuse = false;
  g_hud_picture_ops = saved;
}

// Width max(800, canvas - 360), centred: 180 from the left once the canvas
// is wider than 1160.
TEST_F(ResultsPanelTest, TheLayoutCentresAtLeastEightHundredUnits) {
  struct Case {
    f32 canvas, left, right;
  };
  for (const Case c : {Case{1280.0f, 180.0f, 1100.0f}, Case{1920.0f, 180.0f, 1740.0f}, Case{960.0f, 80.0f, 880.0f}}) {
    g_ui_canvas.virtual_width = c.canvas;
    UiRect title{}, body{};
    hud_results_layout(&title, &body);
    EXPECT_FLOAT_EQ(title.x0, c.left) << c.canvas;
    EXPECT_FLOAT_EQ(title.x1, c.right) << c.canvas;
    EXPECT_FLOAT_EQ(title.y0, 20.0f);
    EXPECT_FLOAT_EQ(title.y1, 90.0f);
    EXPECT_FLOAT_EQ(body.y0, 100.0f);
    EXPECT_FLOAT_EQ(body.y1, 700.0f);
    EXPECT_EQ(body.code0, 2u);
    EXPECT_EQ(body.code1, 2u);
  }
}

// A pause takes layer 0 away: the panel is idle and dismissed, its sound
// stopped, and it neither updates nor draws.
TEST_F(ResultsPanelTest, APauseEmptiesLayerZeroAndThePanelGoesIdle) {
  open(record(4, 9, 0, 4, 0));
  update();
  ASSERT_EQ(g_hud_panels.results.current, 2u);
  ASSERT_GT(until_next_row(), 0);
  ASSERT_EQ(g_results_panel.sound_on, 1u) << "the catches count up";
  g_ui_layer_mask = kHudLayerMenu;
  const u8 counter = g_results_panel.counter;
  for (int i = 0; i < 30; ++i) update();
  EXPECT_EQ(g_hud_panels.results.current, 1u);
  EXPECT_EQ(g_hud_panels.results.dismissed, 1u);
  EXPECT_EQ(g_results_panel.sound_on, 0u);
  EXPECT_EQ(g_results_panel.counter, counter) << "no reveal while idle";
  EXPECT_TRUE(hud_results_done());
}

// The good ratio sums its counters in 64 bits.
TEST_F(ResultsPanelTest, TheGoodRatioSumsPastTheCountersRange) {
  i32 c[25] = {};
  c[0] = INT_MAX;
  c[1] = INT_MAX;
  c[3] = INT_MAX;
  EXPECT_NEAR(hud_stat_good_ratio(c), 2.0f / 3.0f, 1e-6f);
  c[24] = INT_MAX;
  EXPECT_NEAR(hud_stat_good_ratio(c), 1.0f / 3.0f, 1e-6f);
}

}  // namespace
