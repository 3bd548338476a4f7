// The campaign level panel and the challenge information panel: the
// layouts, greyed rows and the refusal, the chosen row's pad, the rows of
// a level without a score, the picture and the preview of a level the
// cursor stays on, pointer hover, one size for every description; the
// information panel's slide, rectangles, shrinking font and its contents
// by kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/gfx/draw_lists.h"
#include "engine/text/canvas.h"
#include "engine/ui/menu_steppers.h"
#include "engine/text/fonts.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/text.h"
#include "engine/text/tokens.h"
#include "game/progress/challenges.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_level_panel.h"
#include "game/screens/hud_lists.h"
#include "game/screens/hud_panels.h"
#include "game/screens/screen_managers.h"
#include "tests/engine/input/fixture.h"
#include "tests/engine/text/font_fixture.h"
#include "tests/support/numbered.h"
#include "tools/database/adb_strings.h"

namespace {

// The arrow keys' virtual codes.
constexpr UINT kLevelTestUp = 0x26;
constexpr UINT kLevelTestDown = 0x28;

std::string row_text(u32 row) {
  const char* t = text_string_get(row);
  return t != nullptr ? t : "";
}

// The level control's side: the group of a level is its index; the wanted
// groups in order.
std::vector<i32> g_level_test_wanted;
i32 level_test_group(u32 level) { return static_cast<i32>(level); }
void level_test_want(i32 group) { g_level_test_wanted.push_back(group); }

// Pictures: every group starts, every item is ready; the ids asked for.
std::vector<u16> g_level_test_asked;
i32 level_test_start(const HudPictureTable&, const u16* ids, u32 count, u8*, u32) {
  for (u32 i = 0; i < count; ++i) g_level_test_asked.push_back(ids[i]);
  return 3;
}
bool level_test_ready(u8, u16) { return true; }
bool level_test_busy(u8) { return false; }
void level_test_nothing(u8) {}
i32 level_test_slot(u8, u16 id) { return 600 + id; }
const HudPictureOps kLevelTestPictures = {level_test_start,   level_test_ready,   level_test_busy, level_test_nothing,
                                          level_test_nothing, level_test_nothing, level_test_slot};

class LevelPanelTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    input_game_actions_init();
    bind_player(0, {kSlotKeyboard});
    g_input_menu.owner = 0;
    canvas_ = g_ui_canvas;
    std::memcpy(slots_, g_font_slots, sizeof(slots_));
    slot_count_ = g_font_slot_count;
    font_ops_ = g_ui_font_ops;
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    font_fixture::install();
    text_font_slot_set(2, 0x2222, font_fixture::make(font_fixture::space_ab_desc()), 0, 0, nullptr);
    frame_time_ = g_frame.frame_time;
    g_frame.frame_time = 1.0f / 60.0f;
    saved_live_ = g_save.live;
    saved_load_ = g_save.load_state;
    g_save.load_state = kSaveLoadDone;
    g_save.live = SaveImage{};
    save_image_defaults(&g_save.live);
    hud_panels_reset();
    hud_menu_input_install();
    std::memset(g_list_cue_plays, 0, sizeof(g_list_cue_plays));
    g_ui_pick_rects.count = 0;
    arena_ = g_command_arena;
    commands_.assign(1u << 20, 0);
    g_command_arena = CommandArena{commands_.data(), commands_.data(), commands_.data() + commands_.size(), 0};
    pictures_ = g_hud_picture_ops;
    g_hud_picture_ops = &kLevelTestPictures;
    ops_ = screen_managers_ops();
    song_ops_ = SongScreenOps{};
    song_ops_.level_group = level_test_group;
    song_ops_.want_group = level_test_want;
    screen_managers_install(&song_ops_);
    g_level_test_wanted.clear();
    g_level_test_asked.clear();
    up_mark_ = mem_up_mark(&g_arena);
    strings_ = g_string_table;
    build_strings();
  }
  // The rows the panels show: "R<row>", the descriptions of A and B (the
  // fixture font's letters) in lengths that wrap differently.
  void build_strings() {
    // Token tables of the test's own at the upward cursor; the earlier ones
    // come back untouched at the end.
    std::memcpy(tables_, g_text_tables, sizeof(tables_));
    context_ = g_text_context;
    text_tables_init();
    std::vector<adbw::StringRowTexts> rows(kStringBuiltinRows);
    for (u32 r = 0; r < kStringBuiltinRows; ++r) {
      rows[r].hash = kStringBuiltinHashes[r];
      rows[r].text[0] = zvtest::numbered("R", r);
    }
    for (u32 level = 0; level < 10; ++level) {
      std::string t;
      for (u32 i = 0; i < 2 + 3 * level; ++i) t += i % 2 == 0 ? "AB " : "BAAB ";
      rows[315 + level].text[0] = t;
    }
    resource_ = adbw::string_resource(rows, 1);
    const StringResource res{resource_.data(), static_cast<u32>(resource_.size()), 0};
    ASSERT_TRUE(text_strings_build_from(&res, 1, 0));
  }
  void TearDown() override {
    g_string_table = strings_;
    std::memcpy(g_text_tables, tables_, sizeof(tables_));
    g_text_context = context_;
    chal_instances_forget();
    mem_up_restore(&g_arena, up_mark_);
    hud_panels_reset();
    screen_managers_install(ops_);
    g_hud_picture_ops = pictures_;
    g_command_arena = arena_;
    menu_input_host_set(nullptr);
    g_save.live = saved_live_;
    g_save.load_state = saved_load_;
    g_frame.frame_time = frame_time_;
    g_ui_canvas = canvas_;
    std::memcpy(g_font_slots, slots_, sizeof(slots_));
    g_font_slot_count = slot_count_;
    g_ui_font_ops = font_ops_;
    g_ui_pick_rects.count = 0;
    InputTest::TearDown();
  }
  // One frame: the panels' update and draw.
  void update() {
    frame([] { hud_panels_update(); });
    g_command_arena.cursor = g_command_arena.start;
    hud_level_panel_draw();
    hud_info_draw();
    g_ui_pick_rects.count = 0;
  }
  void updates(int n) {
    for (int i = 0; i < n; ++i) update();
  }
  void tap(UINT vk) {
    key_down(vk);
    update();
    key_up(vk);
    update();
  }
  // Opened on the level, past the opening's input hold.
  void open(u32 difficulty, u32 level) {
    hud_level_panel_open(difficulty, level);
    updates(15);
  }

 private:
  UiCanvas canvas_{};
  FontSlot slots_[kFontSlots]{};
  u8 slot_count_ = 0;
  UiFontOps font_ops_{};
  f32 frame_time_ = 0.0f;
  SaveImage saved_live_{};
  u8 saved_load_ = 0;
  CommandArena arena_{};
  std::vector<u8> commands_;
  const HudPictureOps* pictures_ = nullptr;
  const SongScreenOps* ops_ = nullptr;
  SongScreenOps song_ops_{};
  u8* up_mark_ = nullptr;
  StringTable strings_{};
  SymbolTable tables_[kTextTables]{};
  TokenContext context_{};
  std::vector<u8> resource_;
};

void expect_rect(const UiRect& r, f32 x0, f32 y0, f32 x1, f32 y1, const char* what) {
  EXPECT_NEAR(r.x0, x0, 1e-3f) << what;
  EXPECT_NEAR(r.y0, y0, 1e-3f) << what;
  EXPECT_NEAR(r.x1, x1, 1e-3f) << what;
  EXPECT_NEAR(r.y1, y1, 1e-3f) << what;
  EXPECT_EQ(r.code0, 2) << what;
  EXPECT_EQ(r.code1, 2) << what;
}

// ---- Campaign level panel -------------------------------------------------------------------------

TEST_F(LevelPanelTest, LayoutsAtTwoCanvasShapes) {
  struct Case {
    u16 width, height;
    f32 left;  // the span's left edge
  };
  // 16:9: the span is 960 wide around the centre of 1280; 4:3 fills 960.
  for (const Case& c : {Case{1280, 720, 170.0f}, Case{1024, 768, 10.0f}}) {
    ui_canvas_setup(c.height, 0, c.width, 0, static_cast<f32>(c.width) / static_cast<f32>(c.height));
    UiRect title{}, info{}, list{};
    hud_level_panel_layout(&title, &info, &list);
    const f32 l = c.left, right = l + 940.0f, top = 0.16f * 720.0f + 10.0f;
    expect_rect(list, l, top, l + 93.0f, 710.0f, "list");
    expect_rect(title, l + 103.0f, top, right, top + 80.0f, "title");
    expect_rect(info, l + 103.0f, top + 90.0f, right, 710.0f, "info");
  }
}

// Campaign progress 3 on difficulty 1: rows 0-3 start, 4-9 refuse with
// the back cue and leave the result 0; the highest row itself starts.
TEST_F(LevelPanelTest, GreyedRowsRefuseAndTheHighestReachedStarts) {
  g_save.live.campaign[1] = 3;
  g_save.live.campaign[2] = 7;
  open(1, 5);
  CampaignLevelPanel& p = g_level_panel;
  EXPECT_EQ(p.highest, 3);
  tap(VK_RETURN);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(g_list_cue_plays[28], 1u);
  EXPECT_EQ(g_list_cue_plays[26], 0u);
  tap(kLevelTestUp);
  tap(kLevelTestUp);
  EXPECT_EQ(p.list.cursor, 3);
  EXPECT_EQ(g_list_cue_plays[27], 2u);
  tap(VK_RETURN);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.result_pad, kSlotKeyboard);
  EXPECT_EQ(g_list_cue_plays[26], 1u);
  // The pointer's choice: the menu slot, or 8 without a pad owner.
  p.result = 0;
  hud_level_list_activate(0, 2);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.result_pad, static_cast<i32>(input_menu_slot()));
  p.result = 0;
  g_input_menu.owner = 255;
  hud_level_list_activate(0, 1);
  EXPECT_EQ(p.result_pad, kLevelPanelNoPad);
  hud_level_choose(4, 1);
  EXPECT_EQ(g_list_cue_plays[28], 2u);
  // Back: result 2 with the back cue.
  p.result = 0;
  g_input_menu.owner = 0;
  tap(VK_ESCAPE);
  EXPECT_EQ(p.result, 2);
  EXPECT_EQ(g_list_cue_plays[28], 3u);
}

TEST_F(LevelPanelTest, TheHighestReachedIsClampedAndKeptWhileTheSaveLoads) {
  struct Case {
    i8 stored;
    u8 highest;
  };
  for (const Case& c : {Case{-1, 0}, Case{0, 0}, Case{9, 9}, Case{57, 9}, Case{-128, 0}}) {
    g_save.live.campaign[4] = c.stored;
    hud_level_panel_open(4, 0);
    update();
    EXPECT_EQ(g_level_panel.highest, c.highest) << static_cast<int>(c.stored);
  }
  g_save.live.campaign[4] = 6;
  update();
  EXPECT_EQ(g_level_panel.highest, 6);
  g_save.load_state = kSaveLoadInFlight;
  g_save.live.campaign[4] = 2;
  update();
  EXPECT_EQ(g_level_panel.highest, 6) << "nothing read while a load is in flight";
}

TEST_F(LevelPanelTest, InformationRowsShowTheDifficultyMedalAndLowerScore) {
  hud_level_panel_open(2, 0);
  ScoreCell& cell = g_save.live.cells[4 * kSaveDifficulties + 2];
  struct Case {
    u8 medal;
    i32 pad, guitar;
    u32 medal_row;
    std::string score;
  };
  for (const Case& c : {Case{0, kSaveNoScore, kSaveNoScore, 62, row_text(405)}, Case{3, 5000, kSaveNoScore, 65, "5000"},
                        Case{5, 9000, 1200, 67, "1200"}, Case{200, kSaveNoScore, 77, 67, "77"}}) {
    cell.medal = c.medal;
    cell.best_pad = c.pad;
    cell.best_guitar = c.guitar;
    u32 count = 0;
    const TextGridText* rows = hud_level_info_rows(4, &count);
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(count, 6u);
    EXPECT_EQ(std::string(rows[0].text, rows[0].length), "{CurrentDifficulty}:");
    EXPECT_EQ(std::string(rows[1].text, rows[1].length), row_text(341));
    EXPECT_EQ(std::string(rows[2].text, rows[2].length), "{BestMedal}:");
    EXPECT_EQ(std::string(rows[3].text, rows[3].length), row_text(c.medal_row)) << static_cast<int>(c.medal);
    EXPECT_EQ(std::string(rows[4].text, rows[4].length), "{LowScore}:");
    EXPECT_EQ(std::string(rows[5].text, rows[5].length), c.score);
  }
}

// A level the cursor passes within the countdown is never asked for: no
// picture, no preview; the level it stays on is, and becomes the wanted
// group with the progress byte cleared; a start sets the request byte.
TEST_F(LevelPanelTest, AQuicklySkippedLevelIsNeverAskedForAndTheStayedOneIsPreviewed) {
  g_save.live.campaign[0] = 9;
  open(0, 0);
  CampaignLevelPanel& p = g_level_panel;
  const u32 loaded = p.pictures_loaded;
  EXPECT_EQ(p.preview.level, -1) << "the countdown runs";
  EXPECT_TRUE(g_level_test_asked.empty());
  updates(16);
  ASSERT_EQ(p.countdown, 0);
  EXPECT_EQ(p.preview.level, 0);
  ASSERT_EQ(g_level_test_asked.size(), 1u);
  EXPECT_EQ(g_level_test_asked[0], kLevelPictureIds[0]);
  p.preview.progress = 7;
  for (int i = 0; i < 4; ++i) {
    tap(kLevelTestDown);
    updates(10);
  }
  EXPECT_EQ(p.list.cursor, 4);
  EXPECT_EQ(g_level_test_asked.size(), 1u) << "levels 1-3 skipped";
  EXPECT_EQ(p.preview.level, -1);
  EXPECT_EQ(p.preview.progress, 0) << "cleared by the change";
  updates(20);
  EXPECT_EQ(p.preview.level, 4);
  ASSERT_EQ(g_level_test_asked.size(), 2u);
  EXPECT_EQ(g_level_test_asked[1], kLevelPictureIds[4]);
  EXPECT_EQ(p.picture, kLevelPictureIds[4]);
  EXPECT_GT(p.fade, 0.0f);
  EXPECT_EQ(p.pictures_loaded, loaded + 2) << "levels 0 and 4 became ready";
  for (i32 g : g_level_test_wanted) EXPECT_TRUE(g == 0 || g == -1 || g == 4) << g;
  EXPECT_EQ(g_level_test_wanted.back(), 4);
  EXPECT_EQ(p.preview.request, 0);
  tap(VK_RETURN);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.preview.request, 4);
  // Closing gives the group back.
  hud_level_panel_close();
  EXPECT_EQ(p.group.group, 255);
  EXPECT_EQ(g_hud_panels.campaign.header.shown, 0);
}

TEST_F(LevelPanelTest, PointerHoverMovesTheCursorUnlessHoverIsIgnored) {
  open(0, 0);
  CampaignLevelPanel& p = g_level_panel;
  const u32 moves = g_list_cue_plays[27];
  hud_level_list_hover(0, 6, UiRect{}, false);
  EXPECT_EQ(p.list.cursor, 6);
  EXPECT_EQ(p.list.change, kHudListMovedByPointer);
  EXPECT_EQ(p.countdown, kHudPictureCountdown);
  EXPECT_EQ(g_list_cue_plays[27], moves + 1);
  hud_level_list_hover(0, 6, UiRect{}, false);
  EXPECT_EQ(g_list_cue_plays[27], moves + 1) << "the cursor's own row";
  p.list.change = 2;
  hud_level_list_hover(0, 2, UiRect{}, false);
  EXPECT_EQ(p.list.cursor, 6) << "hover ignored";
  hud_level_list_hover(0, 2, UiRect{}, true);
  EXPECT_EQ(p.list.cursor, 2) << "forced";
}

// The size every description fits at: each fits its box at that size, and
// the draw uses it whichever level is highlighted.
TEST_F(LevelPanelTest, EveryDescriptionDrawsAtOneSize) {
  const f32 width = 200.0f, height = 60.0f;
  const f32 size = hud_level_description_size(width, height);
  EXPECT_LT(size, 27.0f);
  EXPECT_GE(size, 4.0f);
  TextStyle s = hud_text_style;
  s.size = UiLength{size, 0, 0};
  for (u32 level = 0; level < 10; ++level) {
    u32 n = 0;
    const char* t = text_string_get(315 + level, &n);
    ASSERT_NE(t, nullptr);
    EXPECT_LE(hud_text_measure_in(t, n, width, s), height + 1e-3f) << level << " at " << size;
  }
  open(0, 0);
  const f32 first = g_level_panel.description_size;
  g_save.live.campaign[0] = 9;
  for (int i = 0; i < 9; ++i) {
    tap(kLevelTestDown);
    EXPECT_EQ(g_level_panel.description_size, first);
  }
}

// ---- Challenge information panel ------------------------------------------------------------------

class InfoPanelTest : public LevelPanelTest {
 protected:
  void show(u32 kind, u32 index, f32 target) {
    ChallengeInfoPanel& p = g_hud_panels.challenge;
    p.kind = kind;
    p.index = index;
    p.target = target;
    p.panel.header.wanted = 1;
    update();
  }
};

TEST_F(InfoPanelTest, TheSlideRisesToTheTallBoxWithoutOvershoot) {
  show(0, 0, 0.0f);
  ChallengeInfoPanel& p = g_hud_panels.challenge;
  EXPECT_EQ(p.position, 0.0f);
  p.target = 1.0f;
  f32 last = 0.0f;
  for (int i = 0; i < 120; ++i) {
    update();
    // The critically damped step is exact: from 1 below the target at
    // rest, 1 - (1 + wt) e^(-wt) after t = 0.1 s.
    if (i == 5) {
      EXPECT_NEAR(p.position, 1.0f - 2.0f * std::exp(-1.0f), 1e-4f);
    }
    EXPECT_GE(p.position, last) << i;
    EXPECT_LE(p.position, 1.0f) << i;
    last = p.position;
  }
  EXPECT_NEAR(p.position, 1.0f, 1e-3f);
  EXPECT_GT(g_menu_hold_countdown, 0);
}

TEST_F(InfoPanelTest, RectanglesAtThreePositions) {
  f32 line = 0.0f;
  TextStyle s = hud_text_style;
  s.size = UiLength{25.0f, 0, 0};
  hud_text_measure(&line, "Ag", 2, s);
  const f32 a = 700.0f - 3.0f * line - 52.0f;
  for (f32 position : {0.0f, 0.5f, 1.0f}) {
    UiRect r{};
    hud_info_rect(&r, position);
    // max(920, 0.85 x 1280 = 1088), centred.
    expect_rect(r, 96.0f, a + (410.0f - a) * position, 1184.0f, 700.0f, "info");
  }
  ui_canvas_setup(768, 0, 1024, 0, 4.0f / 3.0f);
  UiRect r{};
  hud_info_rect(&r, 0.0f);
  EXPECT_NEAR(r.x1 - r.x0, 920.0f, 1e-3f) << "at least 920 wide";
}

TEST_F(InfoPanelTest, ContentsByKind) {
  ASSERT_TRUE(chal_create_all());
  UiRect r{};
  hud_info_rect(&r, 1.0f);
  const UiRect area = hud_rect_inset(r, 25.0f);
  TextStyle s = hud_text_style;
  s.size = UiLength{25.0f, 0, 0};
  ChallengeInfoPanel& p = g_hud_panels.challenge;
  // Every kind fits the tall box: the prompt, a challenge, a reward's
  // name, a fixed text, and the fallbacks past their tables.
  for (u32 kind : {0u, 1u, 2u, 3u, 9u}) {
    for (u32 index : {0u, 3u, 129u, 130u, 5000u}) {
      p.kind = kind;
      p.index = index;
      EXPECT_TRUE(hud_info_content(area, s, nullptr, true)) << kind << " " << index;
    }
  }
  // The prompt's row: keys without a pad owner or on the keyboard's slot,
  // else the pad's.
  g_input_menu.menu_slot = kSlotKeyboard;
  EXPECT_EQ(hud_info_prompt_row(), 59u);
  g_input_menu.menu_slot = 2;
  bind_player(0, {2});
  EXPECT_EQ(hud_info_prompt_row(), 486u);
  g_input_menu.owner = 255;
  EXPECT_EQ(hud_info_prompt_row(), 59u);
  EXPECT_EQ(hud_info_rating_row(0x00), 405u);
  EXPECT_EQ(hud_info_rating_row(0x30), 476u);
  EXPECT_EQ(hud_info_rating_row(0x07), 480u);
  EXPECT_EQ(hud_info_rating_row(0x5C), 485u);
  EXPECT_EQ(hud_info_rating_row(0xF0), 485u) << "a crafted nibble stays a rating";
  EXPECT_EQ(hud_info_separator_scale(0.0f), 0.0f);
  EXPECT_NEAR(hud_info_separator_scale(10.0f), 0.5f, 1e-6f);
  EXPECT_EQ(hud_info_separator_scale(40.0f), 1.0f);
}

// A challenge whose description runs to many paragraphs: the strip's text
// shrinks by 0.75 a pass until it fits or reaches size 4, the last
// paragraph that ends below the area makes it not fit, and the scale goes
// back to 1 once the panel is hidden.
u32 info_test_long(const Challenge*, char* buffer, u32 capacity) {
  std::string t;
  for (int i = 0; i < 40; ++i) t += "AB AB\n";
  const u32 n = std::min<u32>(static_cast<u32>(t.size()), capacity - 1);
  std::memcpy(buffer, t.data(), n);
  buffer[n] = 0;
  return n;
}
u32 info_test_short(const Challenge*, char* buffer, u32 capacity) {
  const char t[] = "AB";
  const u32 n = std::min<u32>(2, capacity - 1);
  std::memcpy(buffer, t, n);
  buffer[n] = 0;
  return n;
}

TEST_F(InfoPanelTest, ALongTextShrinksToSizeFourAndTheScaleResetsWhenHidden) {
  ASSERT_TRUE(chal_create_all());
  Challenge* c = chal_instance(3);
  ASSERT_NE(c, nullptr);
  ChallengeOps ops = *c->ops;
  const ChallengeOps* saved = c->ops;
  ops.describe = info_test_long;
  c->ops = &ops;
  const u32 fits = g_level_panel_counts.info_fits;
  show(kInfoKindChallenge, 3, 0.0f);
  ChallengeInfoPanel& p = g_hud_panels.challenge;
  // 25, 18.75, 14.06, 10.55, 7.91, 5.93, 4.45, 4: each pass 0.75 of the
  // last, seven passes.
  EXPECT_NEAR(p.text_scale, 0.16f, 1e-6f);
  EXPECT_EQ(g_level_panel_counts.info_fits - fits, 7u);
  UiRect r{};
  hud_info_rect(&r, 1.0f);
  TextStyle s = hud_text_style;
  s.size = UiLength{25.0f, 0, 0};
  EXPECT_FALSE(hud_info_content(hud_rect_inset(r, 25.0f), s, nullptr, true)) << "a paragraph below the area";
  // A short description: the scale stays where the long one left it until
  // hidden, then starts from 1 again.
  ops.describe = info_test_short;
  p.panel.header.wanted = 0;
  updates(60);
  EXPECT_EQ(p.panel.header.shown, 0);
  EXPECT_EQ(p.text_scale, 1.0f);
  p.target = 1.0f;
  p.position = 1.0f;
  show(kInfoKindChallenge, 3, 1.0f);
  EXPECT_EQ(p.text_scale, 1.0f) << "fits the tall box at 25";
  c->ops = saved;
}

}  // namespace
