// The leaderboard table (layout, views, rows, names, tabs, jumps, the
// scroll drag), the button bar and the two leaderboard panels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/text/canvas.h"
#include "engine/ui/menu_steppers.h"
#include "engine/ui/ui_pointer.h"
#include "engine/text/fonts.h"
#include "engine/ui/level/string_table.h"
#include "game/progress/storefront.h"
#include "game/screens/hud_board_panels.h"
#include "game/screens/hud_level_panel.h"
#include "game/screens/hud_lists.h"
#include "game/screens/hud_panels.h"
#include "tests/engine/input/fixture.h"
#include "tests/engine/text/font_fixture.h"

namespace {

constexpr u64 kBoardTestSelf = 4242;
constexpr UINT kBoardKeyLeft = 0x25;
constexpr UINT kBoardKeyUp = 0x26;
constexpr UINT kBoardKeyRight = 0x27;
constexpr UINT kBoardKeyDown = 0x28;

// Printable ASCII, one step: every byte outside 32-126 has no glyph.
adbw::FontDesc board_ascii_font() {
  adbw::FontDesc d;
  d.first_code = 32;
  std::string codes;
  for (int c = 32; c < 127; ++c) codes.push_back(static_cast<char>(c));
  d.map = font_fixture::map_of(32, codes.c_str(), 96);
  adbw::FontStepDesc st;
  st.line_height = 20.0f;
  st.nominal = 16.0f;
  st.descent = 4.0f;
  st.texture_width = st.texture_height = 256;
  for (u32 i = 0; i < codes.size(); ++i) {
    adbw::FontGlyphDesc g;
    g.x = static_cast<u16>(8 * (i % 30));
    g.width = 8;
    g.height = 12;
    g.y_offset = 192;
    g.advance = 160;
    st.glyphs.push_back(g);
  }
  d.steps.push_back(st);
  return d;
}

const char* board_test_persona(u64 user) {
  static char text[32];
  std::snprintf(text, sizeof(text), "P%llu", static_cast<unsigned long long>(user));
  return text;
}

class BoardTableTest : public inputtest::InputTest {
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
    text_font_slot_set(2, 0x2222, font_fixture::make(board_ascii_font()), 0, 0, nullptr);
    frame_time_ = g_frame.frame_time;
    g_frame.frame_time = 1.0f / 60.0f;
    frame_counter_ = g_frame.frame_counter;
    steam_ = g_steam;
    g_frame.frame_counter = 100;
    ASSERT_TRUE(mem_arena_create(&arena_, 4u << 20));
    ASSERT_TRUE(board_init_in(&arena_));
    g_steam.user_id = kBoardTestSelf;
    g_steam.logged_on = 1;
    g_board_persona = board_test_persona;
    g_board_table_counts = BoardTableCounts{};
    hud_panels_reset();
    hud_menu_input_install();
    std::memset(g_list_cue_plays, 0, sizeof(g_list_cue_plays));
    g_ui_pick_rects.count = 0;
    pointer_ = g_ui_pointer;
  }
  void TearDown() override {
    hud_panels_reset();
    menu_input_host_set(nullptr);
    mem_arena_release(&arena_);
    g_boards.pages = nullptr;
    g_boards.free_pages = nullptr;
    g_steam.user_id = steam_.user_id;
    g_steam.logged_on = steam_.logged_on;
    g_board_persona = nullptr;
    g_frame.frame_time = frame_time_;
    g_frame.frame_counter = frame_counter_;
    g_ui_pointer = pointer_;
    g_ui_canvas = canvas_;
    std::memcpy(g_font_slots, slots_, sizeof(slots_));
    g_font_slot_count = slot_count_;
    g_ui_font_ops = font_ops_;
    g_ui_pick_rects.count = 0;
    InputTest::TearDown();
  }
  static Leaderboard& board(u32 category, u32 number) { return g_boards.boards[board_index(category, number)]; }
  // Rows first .. first + count - 1 of a board of `total` on the category;
  // the player's own row at own_rank (0 none).
  static void rows(u32 category, u32 number, i32 first, u32 count, i32 total, i32 own_rank = 0) {
    static BoardDownloadRow buffer[kBoardPageRows];
    static u32 details[kBoardPageRows];
    for (u32 i = 0; i < count; ++i) {
      const i32 rank = first + static_cast<i32>(i);
      buffer[i] = BoardDownloadRow{1000 + rank, rank, rank == own_rank ? kBoardTestSelf : 5000u + static_cast<u64>(rank)};
      details[i] = i % 4;
    }
    board_apply_range(board_index(category, number), kBoardViewGlobal, first, buffer, details, count, total);
  }
  static void own(u32 category, u32 number, i32 rank) {
    Leaderboard& b = board(category, number);
    b.own_state = rank > 0 ? kBoardOwnKnown : kBoardOwnAbsent;
    b.current.rank = rank;
  }
  // A table of `page_rows` rows per page on a board.
  void table(u32 number, u32 page_rows) {
    hud_board_table_init(number, &t_, &spring_);
    t_.rows = page_rows;
    t_.pitch = 30.0f;
    t_.body = UiRect{100, 160, 800, 160 + 30.0f * static_cast<f32>(page_rows + 1), 0, 0};
  }
  void step(bool input = true) {
    frame([&] { hud_board_table_update(&t_, input, input); });
    g_ui_pick_rects.count = 0;
  }
  void tap(UINT vk) {
    key_down(vk);
    step();
    key_up(vk);
    step();
  }
  const BoardTabView& view() const { return t_.views[t_.tab]; }
  std::vector<BoardCells> visible() {
    i32 first = 0, last = 0;
    std::vector<BoardCells> out;
    if (!hud_board_visible_range(t_, &first, &last)) return out;
    out.resize(static_cast<size_t>(last - first + 1));
    BoardWindow w{};
    board_entries_get(t_.board, &w, t_.tab < 3 ? static_cast<u32>(t_.tab) : 3u, first, last, kBoardAnyAge);
    own_index_ = hud_board_rows_build(t_, out.data(), w, first, static_cast<u32>(out.size()));
    return out;
  }
  BoardTable t_{};
  UiElementState spring_{};
  i32 own_index_ = -1;
  MemoryArena arena_ = {};

 private:
  UiCanvas canvas_{};
  FontSlot slots_[kFontSlots]{};
  u8 slot_count_ = 0;
  UiFontOps font_ops_{};
  f32 frame_time_ = 0.0f;
  u32 frame_counter_ = 0;
  SteamState steam_{};
  UiPointerState pointer_{};
};

// ---- Layout -------------------------------------------------------------------------------------

// Rows per page = floor(h / p - 1) from the size-25 line, pitch = (h - 12)
// / (rows + 1); at two display sizes the measured line differs, the rule
// does not. A body shorter than two lines has no rows (not a wrapped
// count).
TEST_F(BoardTableTest, LayoutGivesRowsAndPitchFromTheLineHeight) {
  struct Case {
    u32 width, height;
    f32 aspect;
  };
  for (const Case c : {Case{1280, 720, 16.0f / 9.0f}, Case{1024, 768, 4.0f / 3.0f}}) {
    ui_canvas_setup(c.height, 0, c.width, 0, c.aspect);
    text_font_canvas_changed();
    f32 line = 0.0f;
    TextStyle s = hud_text_style;
    s.size = UiLength{25.0f, 0, 0};
    hud_text_measure(&line, "Ag", 2, s);
    ASSERT_GT(line, 0.0f);
    hud_board_table_layout(UiRect{100, 100, 700, 600, 0, 0}, &t_);
    const f32 h = 600.0f - 25.0f - 160.0f;
    EXPECT_FLOAT_EQ(t_.body.y0, 160.0f);
    EXPECT_FLOAT_EQ(t_.body.x0, 125.0f);
    EXPECT_EQ(t_.rows, static_cast<u32>(std::floor(h / line - 1.0f))) << c.width;
    EXPECT_FLOAT_EQ(t_.pitch, (h - 12.0f) / static_cast<f32>(t_.rows + 1)) << c.width;
    EXPECT_GE(t_.rows, 10u);
  }
  hud_board_table_layout(UiRect{100, 100, 700, 200, 0, 0}, &t_);
  EXPECT_EQ(t_.rows, 0u) << "15 units of body";
  i32 first = 0, last = 0;
  EXPECT_FALSE(hud_board_visible_range(t_, &first, &last));
}

// ---- Views and requests -------------------------------------------------------------------------

// Own rank 1: page 1, rows 1-80 asked for with the age limit (the table
// is new). Own rank 100 with 10 rows: cursor 100, page 95, rows 60-139.
TEST_F(BoardTableTest, TheFirstReadyAnswerCentresOnTheOwnRankAndAsksEightyRows) {
  own(0, 3, 1);
  table(3, 10);
  step(false);
  EXPECT_EQ(view().loaded, 1u);
  EXPECT_EQ(view().own_rank, 1);
  EXPECT_EQ(view().cursor, 1u);
  EXPECT_EQ(view().page_start, 1u);
  EXPECT_EQ(g_board_table_counts.first_from, 1);
  EXPECT_EQ(g_board_table_counts.first_to, 80);
  EXPECT_EQ(g_board_table_counts.dirty_requests, 1u);
  EXPECT_EQ(g_board_table_counts.requests, 2u) << "then the rows about the page, with no limit";
  EXPECT_EQ(g_board_table_counts.last_age, 0.0f);

  own(0, 4, 100);
  g_board_table_counts = BoardTableCounts{};
  table(4, 10);
  step(false);
  EXPECT_EQ(view().cursor, 100u);
  EXPECT_EQ(view().page_start, 95u);
  EXPECT_EQ(g_board_table_counts.first_from, 60);
  EXPECT_EQ(g_board_table_counts.first_to, 139);
  step(false);
  EXPECT_EQ(g_board_table_counts.dirty_requests, 1u) << "the limit passes once";
  EXPECT_EQ(g_board_table_counts.last_age, 0.0f);
  EXPECT_EQ(g_board_table_counts.last_from, 95 + 5 - 40);
  EXPECT_EQ(g_board_table_counts.last_to, 95 + 5 + 40);
}

// Six entries: six rows and no placeholder after the total; ranks the
// window lacks show row 430; the own row's index; names filled once from
// the persona; details 0-2 name the device, others leave it empty.
TEST_F(BoardTableTest, RowsShowTheEntriesAndPlaceholdersOnlyForMissingRanks) {
  rows(0, 5, 1, 6, 6, 4);
  own(0, 5, 4);
  table(5, 10);
  step(false);
  std::vector<BoardCells> v = visible();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_STREQ(v[0].text[0], "1");
  EXPECT_STREQ(v[0].text[1], "P5001");
  EXPECT_STREQ(v[0].text[2], text_string_get(406));
  EXPECT_STREQ(v[3].text[2], "") << "detail 3";
  EXPECT_STREQ(v[5].text[3], "1006");
  EXPECT_EQ(own_index_, 3);
  EXPECT_STREQ(v[3].text[1], "P4242");
  const u32 filled = g_board_table_counts.names_filled;
  visible();
  EXPECT_EQ(g_board_table_counts.names_filled, filled) << "once";

  // Ranks 21-30 of a board of 100 with rows only from 25.
  rows(1, 6, 25, 76, 100);
  own(1, 6, 0);
  table(6, 10);
  t_.tab = 1;
  step(false);
  t_.views[1].page_start = 21;
  v = visible();
  ASSERT_EQ(v.size(), 10u);
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_STREQ(v[i].text[0], std::to_string(21 + i).c_str());
    EXPECT_STREQ(v[i].text[1], text_string_get(430)) << i;
    EXPECT_STREQ(v[i].text[3], "");
  }
  EXPECT_STREQ(v[4].text[1], "P5025");
  EXPECT_EQ(own_index_, -1);
  BoardCells header{};
  hud_board_header_build(&header);
  EXPECT_STREQ(header.text[0], text_string_get(451));
  EXPECT_STREQ(header.text[3], text_string_get(454));
}

// Each tab keeps its own cursor and page; a change marks the table dirty
// and plays cue 27; the tabs wrap.
TEST_F(BoardTableTest, EachTabKeepsItsCursorAndPage) {
  rows(0, 7, 1, 100, 300);
  own(0, 7, 50);
  own(1, 7, 0);
  table(7, 10);
  step();
  ASSERT_EQ(view().cursor, 50u);
  tap(kBoardKeyDown);
  tap(kBoardKeyDown);
  EXPECT_EQ(view().cursor, 52u);
  const u32 page = view().page_start;
  const u32 cues = g_list_cue_plays[27];
  tap(kBoardKeyRight);
  EXPECT_EQ(t_.tab, 1);
  EXPECT_EQ(g_list_cue_plays[27], cues + 1);
  EXPECT_EQ(view().cursor, 1u) << "a view of its own";
  EXPECT_FLOAT_EQ(spring_.velocity, 0.5f) << "the spring kicked";
  tap(kBoardKeyLeft);
  EXPECT_EQ(t_.tab, 0);
  EXPECT_EQ(view().cursor, 52u);
  EXPECT_EQ(view().page_start, page);
  tap(kBoardKeyLeft);
  EXPECT_EQ(t_.tab, 3) << "wraps";
  EXPECT_EQ(g_board_table_counts.tab_changes, 3u);
  hud_board_tab_pick(&t_, 2);
  EXPECT_EQ(t_.tab, 2);
  EXPECT_EQ(t_.dirty, 1) << "until the next request";
}

// Jumps: the top and the own row with cue 27; not loaded or no own rank:
// cue 29 and no move. A cursor past the total is clamped.
TEST_F(BoardTableTest, JumpsPlayTheirCueAndRefusalsTheOther) {
  table(8, 10);
  hud_board_view_to_top(&t_);
  EXPECT_EQ(g_list_cue_plays[29], 1u) << "not loaded";
  rows(0, 8, 1, 100, 300);
  own(0, 8, 70);
  step();
  tap(kBoardKeyDown);
  EXPECT_EQ(view().cursor, 71u);
  hud_board_view_to_top(&t_);
  EXPECT_EQ(view().cursor, 1u);
  EXPECT_EQ(view().page_start, 1u);
  EXPECT_EQ(g_list_cue_plays[27], 1u);
  hud_board_view_to_own(&t_);
  EXPECT_EQ(view().cursor, 70u);
  EXPECT_EQ(view().page_start, 65u);
  EXPECT_EQ(g_board_table_counts.jumps, 2u);
  own(0, 8, 0);
  board(0, 8).own_state = kBoardOwnAbsent;
  step();
  hud_board_view_to_own(&t_);
  EXPECT_EQ(g_list_cue_plays[29], 2u) << "no own rank";
  EXPECT_EQ(view().cursor, 70u);
  t_.views[0].cursor = 400;
  step();
  EXPECT_EQ(view().cursor, 300u);
  EXPECT_EQ(view().page_start, 291u);
  tap(kBoardKeyDown);
  EXPECT_EQ(view().cursor, 300u) << "not past the total";
}

// Dragging the thumb moves the cursor by the rows the offset passed.
TEST_F(BoardTableTest, ADragMovesTheCursorByTheRowsDragged) {
  rows(0, 9, 1, 100, 200);
  own(0, 9, 1);
  table(9, 10);
  step();
  ASSERT_EQ(view().cursor, 1u);
  t_.scroll.dragging = 1;
  t_.scroll.drag_anchor = 0.0f;
  g_ui_pointer.buttons = 1;
  // The thumb (20 units of a 300-unit view) travels 280 units over a
  // range of 5700 units (190 rows): 28 units move it 570, 19 rows.
  g_ui_pointer.y = 28.0f;
  step();
  EXPECT_EQ(view().page_start, 20u);
  EXPECT_EQ(view().cursor, 20u);
  g_ui_pointer.buttons = 0;
  step();
  EXPECT_EQ(t_.scroll.dragging, 0);
}

// ---- Names --------------------------------------------------------------------------------------

TEST_F(BoardTableTest, NamesLoseMarkUpAndTokensAndKeepSixteenCharacters) {
  struct Case {
    const char* persona;
    const char* shown;
  };
  const Case cases[] = {
      {"{Stat_Score}", "Stat_Score"},
      {"<color=1,0,0>x", "color=1,0,0x"},
      {"Caf\xC3\xA9 au lait", "Caf_ au lait"},  // Latin-1 0xE9: no glyph in the font
      {"\xE2\x98\x83snow", "_snow"},
      {"abcdefghijklmnopqrst", "abcdefghijklmnop"},
      {"two\nlines\t", "two_lines_"},
      {"{{}}<<>>", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[kBoardPersonaBytes];
    std::memset(out, 'z', sizeof(out));
    const u32 n = hud_board_name_clean(out, c.persona);
    EXPECT_STREQ(out, c.shown) << c.persona;
    EXPECT_EQ(n, std::strlen(c.shown));
  }
}

// ---- Button bar ---------------------------------------------------------------------------------

TEST_F(BoardTableTest, ButtonBarShrinksUntilItFitsDownToSizeFourAndOneButtonSitsLeft) {
  ButtonBar bar{};
  const ButtonSpec two[2] = {{"AAAAAAAA", 8, 0}, {"BBBB", 4, 1}};
  hud_button_bar_layout(&bar, two, 2, UiRect{0, 0, 1000, 50, 0, 0});
  EXPECT_EQ(bar.passes, 0u);
  EXPECT_FLOAT_EQ(bar.size, 25.0f);
  EXPECT_FLOAT_EQ(bar.rects[0].x0, 0.0f);
  EXPECT_NEAR(bar.rects[1].x1, 1000.0f, 0.01f) << "spread over the width";
  const f32 wide = bar.rects[0].x1 - bar.rects[0].x0;
  hud_button_bar_layout(&bar, two, 2, UiRect{0, 0, wide, 50, 0, 0});
  EXPECT_GE(bar.passes, 1u);
  EXPECT_LT(bar.size, 25.0f);
  EXPECT_LE(bar.rects[1].x1 - bar.rects[0].x0, wide + 0.01f);
  hud_button_bar_layout(&bar, two, 2, UiRect{0, 0, 2, 50, 0, 0});
  EXPECT_FLOAT_EQ(bar.size, 4.0f) << "the floor";
  const ButtonSpec one[1] = {{"AB", 2, 0}};
  hud_button_bar_layout(&bar, one, 1, UiRect{300, 0, 900, 50, 0, 0});
  EXPECT_EQ(bar.count, 1u);
  EXPECT_FLOAT_EQ(bar.rects[0].x0, 300.0f);
  EXPECT_TRUE(std::isfinite(bar.spacing));
}

// ---- Panels -------------------------------------------------------------------------------------

class SongBoardTest : public BoardTableTest {
 protected:
  void update() {
    frame([] { hud_panels_update(); });
    g_ui_pick_rects.count = 0;
  }
  void updates(int n) {
    for (int i = 0; i < n; ++i) update();
  }
  void press(UINT vk) {
    key_down(vk);
    update();
    key_up(vk);
    update();
  }
};

// While closed the list's cursor switches the table's board (difficulty
// + 6 x level) and every tab reloads; confirm opens the board; back closes
// it without leaving; back again leaves.
TEST_F(SongBoardTest, TheListSwitchesBoardsAndBackClosesBeforeLeaving) {
  rows(0, 2, 1, 50, 50, 10);
  own(0, 2, 10);
  hud_song_board_open(2);
  updates(3);
  SongBoardPanel& s = g_song_board;
  ASSERT_EQ(g_hud_panels.song_board.header.shown, 1);
  EXPECT_EQ(s.table.board, 2u);
  EXPECT_EQ(s.table.views[0].loaded, 1u);
  EXPECT_EQ(s.table.views[0].cursor, 10u);
  press(kBoardKeyDown);
  EXPECT_EQ(s.list.cursor, 1);
  EXPECT_EQ(s.table.board, 2u + 6u);
  for (const BoardTabView& v : s.table.views) {
    EXPECT_EQ(v.cursor, 1u);
    EXPECT_EQ(v.own_rank, 0);
  }
  EXPECT_EQ(s.table.dirty, 1);
  press(kBoardKeyUp);
  EXPECT_EQ(s.table.board, 2u);
  EXPECT_EQ(s.board_open, 0);
  press(VK_RETURN);
  EXPECT_EQ(s.board_open, 1);
  press(kBoardKeyDown);
  EXPECT_EQ(s.list.cursor, 0) << "the table has the input";
  EXPECT_EQ(s.table.views[0].cursor, 11u);
  press(VK_ESCAPE);
  EXPECT_EQ(s.board_open, 0);
  EXPECT_EQ(s.leave, 0);
  press(VK_ESCAPE);
  EXPECT_EQ(s.leave, 1);
}

// The open board's second button is disabled while the tab has no own
// rank; choosing it plays the refusal cue. The closed board's buttons
// open it and leave.
TEST_F(SongBoardTest, TheFindMeButtonIsDisabledWithoutAnOwnRank) {
  rows(0, 1, 1, 20, 20);
  own(0, 1, 0);
  hud_song_board_open(1);
  updates(3);
  SongBoardPanel& s = g_song_board;
  EXPECT_EQ(s.buttons.count, 2u);
  EXPECT_STREQ(s.buttons.text[1], text_string_get(600));
  hud_song_board_button(0, kButtonBarActivate);
  EXPECT_EQ(s.board_open, 1);
  update();
  ASSERT_EQ(s.buttons.count, 3u);
  EXPECT_EQ(s.buttons.disabled[1], 1);
  EXPECT_EQ(s.buttons.disabled[0], 0);
  const u32 refused = g_list_cue_plays[29];
  hud_song_board_button(1, kButtonBarActivate);
  EXPECT_EQ(g_list_cue_plays[29], refused + 1);
  hud_song_board_button(2, kButtonBarActivate);
  EXPECT_EQ(s.board_open, 0);
  hud_song_board_button(1, kButtonBarActivate);
  EXPECT_EQ(s.leave, 1);
}

// The song panel's pictures: groups start unless refusing; every item is
// ready; the ids asked for.
std::vector<u16> g_board_test_asked;
bool g_board_test_refuse = false;
i32 board_test_start(const HudPictureTable& table, const u16* ids, u32 count, u8*, u32) {
  for (u32 i = 0; i < count; ++i) {
    g_board_test_asked.push_back(ids[i]);
    if (ids[i] == 0 || ids[i] > table.count || table.keys[ids[i] - 1] == 0) return -1;
  }
  return g_board_test_refuse ? -1 : 5;
}
bool board_test_ready(u8, u16) { return true; }
bool board_test_busy(u8) { return false; }
void board_test_nothing(u8) {}
i32 board_test_slot(u8, u16 id) { return 527 + id; }
const HudPictureOps kBoardTestPictures = {board_test_start,   board_test_ready,   board_test_busy, board_test_nothing,
                                          board_test_nothing, board_test_nothing, board_test_slot};

// The box shows the cursor's level picture from the level picture table:
// one group a level, asked once; the cursor's move lets the live group go
// and asks for the new level's picture, which fades in from the countdown;
// a refused picture is not asked again until the cursor moves.
TEST_F(SongBoardTest, TheBoxShowsTheCursorsLevelPicture) {
  const HudPictureOps* ops = g_hud_picture_ops;
  g_hud_picture_ops = &kBoardTestPictures;
  g_board_test_asked.clear();
  g_board_test_refuse = false;
  rows(0, 1, 1, 20, 20);
  own(0, 1, 0);
  hud_song_board_open(1);
  updates(3);
  SongBoardPanel& s = g_song_board;
  const u32 asked = s.pictures_asked, loaded = s.pictures_loaded;
  const auto draw = [this] { frame([] { hud_song_board_draw(); }); };
  draw();
  draw();
  ASSERT_EQ(g_board_test_asked.size(), 1u);
  EXPECT_EQ(g_board_test_asked[0], kLevelPictureIds[0]);
  EXPECT_EQ(s.pictures.picture.picture, kLevelPictureIds[0]);
  EXPECT_EQ(s.pictures_loaded, loaded + 1);
  updates(2);
  press(kBoardKeyDown);
  ASSERT_EQ(s.list.cursor, 1);
  draw();  // the level 0 group ends its use
  draw();  // freed; level 1's group starts and shows
  ASSERT_EQ(g_board_test_asked.size(), 2u);
  EXPECT_EQ(g_board_test_asked[1], kLevelPictureIds[1]);
  EXPECT_EQ(s.pictures.picture.picture, kLevelPictureIds[1]);
  EXPECT_NEAR(s.pictures.picture.fade, 1.0f - 30.0f / 31.0f, 1e-6f) << "the fade-in's first step";
  EXPECT_EQ(s.pictures_asked, asked + 2);
  EXPECT_EQ(s.pictures_loaded, loaded + 2);
  g_board_test_refuse = true;
  updates(2);
  press(kBoardKeyDown);
  ASSERT_EQ(s.list.cursor, 2);
  for (int i = 0; i < 4; ++i) draw();
  EXPECT_EQ(g_board_test_asked.size(), 3u) << "asked once";
  EXPECT_EQ(s.pictures.picture.picture, 0);
  EXPECT_EQ(s.pictures.group.group, 255);
  hud_song_board_close();
  g_board_test_refuse = false;
  g_hud_picture_ops = ops;
}

// The campaign board: back leaves; its buttons jump and leave.
TEST_F(SongBoardTest, TheTotalsBoardLeavesOnBack) {
  rows(0, kBoardCampaign, 1, 30, 30, 12);
  own(0, kBoardCampaign, 12);
  hud_total_board_open(kBoardCampaign);
  updates(3);
  TotalBoardPanel& t = g_total_board;
  EXPECT_EQ(t.table.views[0].cursor, 12u);
  EXPECT_EQ(t.buttons.disabled[1], 0);
  hud_total_board_button(0, kButtonBarActivate);
  EXPECT_EQ(t.table.views[0].cursor, 1u);
  press(VK_ESCAPE);
  EXPECT_EQ(t.leave, 1);
}

}  // namespace
