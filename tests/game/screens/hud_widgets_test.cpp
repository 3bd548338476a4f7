// The panels' widgets: visibility, grouped numbers, the list widget's
// cursor and scrolling, pictures over a scripted streamer, the flag lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/gfx/tex_stream.h"
#include "engine/text/canvas.h"
#include "game/screens/hud_panel_widgets.h"
#include "game/screens/hud_panels.h"

namespace {

// ---- Visibility ---------------------------------------------------------------------------------

TEST(HudPanelVisibility, AClosingPanelLeavesAfterTheHideTimeAndAReopenedOneStays) {
  HudPanelHeader h{};
  h.wanted = 1;
  h.changed = 1;
  EXPECT_TRUE(hud_panel_visibility_step(&h));
  EXPECT_EQ(h.shown, 1);
  EXPECT_EQ(h.changed, 0) << "the input hold lasts one update";
  h.wanted = 0;
  // The loop counts only updates that return true; the one that ends it returns false and is
  // counted by the + 1 below. 0.35 s is 21 sixtieths, so 20 updates still show the panel and the
  // 21st hides it.
  u32 updates = 0;
  while (hud_panel_visibility_step(&h)) ++updates;
  EXPECT_EQ(updates + 1, 21u) << "0.35 s at 60 updates a second";
  EXPECT_EQ(h.shown, 0);

  // Reopened while hiding: shown throughout, the hide time decays.
  h = HudPanelHeader{};
  h.wanted = 1;
  hud_panel_visibility_step(&h);
  h.wanted = 0;
  // Ten updates are about 0.167 s, well short of 0.35 s, so the panel is still on its way out when
  // it is wanted again.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(hud_panel_visibility_step(&h));
  const f32 hiding = h.hide_time;
  h.wanted = 1;
  ASSERT_TRUE(hud_panel_visibility_step(&h));
  // Reopening takes time back at 0.05 s an update instead of clearing it at once: about 0.167
  // falls to 0.117 here. The ten updates below would remove 0.5 s, so the value must stop at
  // exactly 0 and not go negative.
  EXPECT_NEAR(h.hide_time, hiding - 0.05f, 1e-6f);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(hud_panel_visibility_step(&h));
  EXPECT_EQ(h.hide_time, 0.0f);
}

// ---- Numbers ------------------------------------------------------------------------------------

TEST(HudGroupedInt, DigitsAreGroupedInThreesAndTheBufferEndIsKept) {
  struct Case {
    i32 value;
    // Bytes the formatter may use, terminator included. Room 4 leaves three characters, giving
    // "-1,", and room 1 leaves space for the terminator alone.
    u32 room;
    const char* text;
  };
  // Text that does not fit is cut from the right, even just after a comma. The smallest i32 is
  // written as a subtraction because 2147483648 is not an int literal; it has no positive i32
  // counterpart, so a plain negation in the formatter would overflow.
  const Case cases[] = {{-1234567, 32, "-1,234,567"}, {0, 32, "0"},          {999, 32, "999"},
                        {1000, 32, "1,000"},          {-1234567, 4, "-1,"},  {-2147483647 - 1, 32, "-2,147,483,648"},
                        {123456, 32, "123,456"},      {5, 1, ""}};
  for (const Case& c : cases) {
    char buffer[32];
    // The filler makes sure the terminator comes from the formatter and not from memory that
    // happened to be zero.
    std::memset(buffer, 'x', sizeof(buffer));
    // The first argument is the end of the usable range, one past its last byte, and the result is
    // the length without the terminator.
    const u32 n = hud_format_grouped_int(buffer + c.room, c.value, buffer);
    EXPECT_STREQ(buffer, c.text) << c.value << " in " << c.room;
    EXPECT_EQ(n, std::strlen(c.text));
  }
}

// ---- Text values --------------------------------------------------------------------------------

TEST(HudTextValue, ALiteralIsCutAtItsRoomAndACopyReportsOnlyChanges) {
  static HudTextValue a, b;
  const std::string long_text(3000, 'q');
  hud_text_value_literal(&a, long_text.c_str(), static_cast<u32>(long_text.size()));
  EXPECT_EQ(a.body.literal.length, kHudTextBytes);
  // The terminator sits at index kHudTextBytes, so the array needs one byte more than the longest
  // text.
  EXPECT_EQ(a.body.literal.text[kHudTextBytes], '\0');
  // b is static and would keep the row from an earlier run in the same process, so its kind is set
  // back before the first copy.
  b.kind = 0;
  EXPECT_TRUE(hud_text_value_copy(a, &b));
  EXPECT_FALSE(hud_text_value_copy(a, &b)) << "the same text again";
  // Going from a literal to a row is a change of kind, which the copy has to report as well.
  hud_text_value_row(&a, 7);
  EXPECT_TRUE(hud_text_value_copy(a, &b));
  EXPECT_EQ(b.kind, 2);
  EXPECT_EQ(b.body.row, 7u);
}

// ---- List widget --------------------------------------------------------------------------------

// Actions the test presses and holds, and the frame time.
struct ScriptedMenuInput {
  // True only for the update on which the action goes down, while held stays true as long as it is
  // down. Both are indexed by action number.
  bool pressed[8];
  bool held[8];
};
ScriptedMenuInput g_menu_script;
// Lambdas without captures convert to plain function pointers, so the script they read has to be a
// global. Actions from 8 up read as not pressed, and the fixed frame time lets the tests count
// updates exactly.
const MenuInputOps kScriptedOps = {[](u32 a) { return a < 8 && g_menu_script.pressed[a]; },
                                   [](u32 a) { return a < 8 && g_menu_script.held[a]; }, [] { return false; },
                                   [] { return 1.0f / 60.0f; }};

// Each test starts from a five-row list, an empty pick list, an idle pointer and a known canvas.
// The widgets reach their input and canvas through globals, so the canvas is saved before setup
// overwrites it, and TearDown puts it back and unhooks the scripted input.
class HudListTest : public testing::Test {
 protected:
  void SetUp() override {
    g_menu_script = ScriptedMenuInput{};
    g_menu_input_ops = &kScriptedOps;
    canvas_ = g_ui_canvas;
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    g_ui_pick_rects.count = 0;
    g_ui_pointer = UiPointerState{};
    list_ = HudList{};
    list_.ops = &kOps;
    list_.count = 5;
  }
  void TearDown() override {
    g_menu_input_ops = nullptr;
    g_ui_canvas = canvas_;
    g_ui_pick_rects.count = 0;
  }
  // Down (action 2) pressed on the first update, then held.
  std::vector<i32> hold_down(u32 updates) {
    // rows[i] is the cursor after update i, so an index in the result is also an update number.
    std::vector<i32> rows;
    for (u32 i = 0; i < updates; ++i) {
      g_menu_script.pressed[2] = i == 0;
      g_menu_script.held[2] = true;
      hud_list_cursor_input(&list_);
      rows.push_back(list_.cursor);
    }
    g_menu_script = ScriptedMenuInput{};
    return rows;
  }
  // Only the callback that moves the cursor is supplied. The table is static, so the pointer kept
  // in list_ stays valid for the whole test.
  static constexpr HudListOps kOps = {[](HudList* l, u32 row) { l->cursor = static_cast<u8>(row); }, nullptr,
                                      nullptr, nullptr};
  HudList list_{};
  UiCanvas canvas_{};
};

TEST_F(HudListTest, APressWrapsButAHoldStopsAtTheLastRow) {
  list_.cursor = 4;
  // The press wraps 4 to 0 on update 0. Repeats on updates 17, 23, 29 and 35 then reach row 4,
  // which leaves time for more repeats that must not move the cursor.
  const std::vector<i32> rows = hold_down(60);
  EXPECT_EQ(rows.front(), 0) << "a press on the last row wraps";
  EXPECT_EQ(list_.change, kHudListMovedByInput);
  // From row 0 the hold walks down and stops at the last row.
  EXPECT_EQ(rows.back(), 4);
  list_.cursor = 4;
  // Held without a press, so only the repeat path runs, and 60 updates cover several repeats.
  g_menu_script.held[2] = true;
  for (int i = 0; i < 60; ++i) hud_list_cursor_input(&list_);
  EXPECT_EQ(list_.cursor, 4) << "holding never wraps";
}

TEST_F(HudListTest, AHoldRepeatsAfterAQuarterSecondThenEveryTenth) {
  // Forty rows keep the end of the list out of reach: this hold moves the cursor only on updates
  // 0, 17, 23, 29 and 35.
  list_.count = 40;
  list_.cursor = 0;
  const std::vector<i32> rows = hold_down(40);
  std::vector<u32> steps;  // the updates on which the cursor moved
  i32 last = 0;
  for (u32 i = 0; i < rows.size(); ++i) {
    if (rows[i] != last) steps.push_back(i);
    last = rows[i];
  }
  // The press at once, the first repeat once 0.25 s + one update have run
  // down (16 sixtieths, and the update that finds the timer at or below
  // 0), then every 0.1 s (6 updates).
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[0], 0u);
  EXPECT_EQ(steps[1], 17u);
  EXPECT_EQ(steps[2] - steps[1], 6u);
  EXPECT_EQ(steps[3] - steps[2], 6u);
}

TEST_F(HudListTest, AnEmptyListTakesNoInput) {
  list_.count = 0;
  g_menu_script.pressed[2] = true;
  // With no rows there is no last row to wrap to, so the press must leave both the cursor and the
  // change mark alone.
  hud_list_cursor_input(&list_);
  EXPECT_EQ(list_.cursor, 0);
  EXPECT_EQ(list_.change, 0);
}

TEST_F(HudListTest, ScrollingCentresTheCursorAndFollowsWheelAndDrag) {
  EXPECT_EQ(hud_scroll_offset(20.0f, 400.0f, 100.0f, 0.0f), 0.0f) << "the top row needs no scroll";
  // The arguments are pitch, content height, view height and the cursor row's top. Centring gives
  // 200 + 10 - 50 = 160. The row at 0 would give -40 and is raised to 0; the row at 390 would give
  // 350 and is held to 400 - 100 = 300.
  EXPECT_EQ(hud_scroll_offset(20.0f, 400.0f, 100.0f, 200.0f), 160.0f);
  EXPECT_EQ(hud_scroll_offset(20.0f, 400.0f, 100.0f, 390.0f), 300.0f) << "never past the end";

  list_.count = 30;
  list_.cursor = 15;
  // The text area is inset by 25 on every side: 325 - 100 - 50 = 175.
  const UiRect panel{100.0f, 100.0f, 500.0f, 325.0f, 0, 0};  // a text area 175 high
  hud_list_scrolling_update(&list_, panel, 20.0f, nullptr, 7, 27.0f);
  const f32 content = 30 * 20.0f + 10.0f;
  EXPECT_EQ(list_.content, content);
  EXPECT_EQ(list_.view, 175.0f);
  // Row 15 starts at 300, so the offset is 300 + 10 - 87.5 = 222.5, inside the range that ends at
  // 610 - 175 = 435.
  EXPECT_FLOAT_EQ(list_.offset, hud_scroll_offset(20.0f, content, 175.0f, 300.0f)) << "the cursor row centred";
  // One pick per row wholly inside the text area, then the bar's.
  u32 rows = 0;
  for (u32 i = 0; i < g_ui_pick_rects.count; ++i) {
    const UiPickRect& p = g_ui_pick_rects.entries[i];
    // The bar shares the pick list with the rows and is told apart by its click callback.
    if (p.callbacks.click == hud_list_scroll_press) continue;
    EXPECT_TRUE(hud_rect_contains(UiRect{125.0f, 125.0f, 475.0f, 300.0f, 0, 0}, p.rect)) << p.callbacks.id;
    EXPECT_EQ(p.callbacks.user, 7u);
    ++rows;
  }
  // 175 / 20 is 8.75, so no more than eight whole rows fit; rows cut by an edge get no pick.
  EXPECT_EQ(rows, 8u) << "175 units of view at a pitch of 20";
  EXPECT_EQ(g_ui_pick_rects.entries[g_ui_pick_rects.count - 1].callbacks.click, hud_list_scroll_press);

  // The wheel moves the offset by rows; the pointer's own move stays.
  g_ui_pick_rects.count = 0;
  list_.change = kHudListMovedByPointer;
  const f32 before = list_.offset;
  g_ui_pointer.wheel = 2.0f;
  hud_list_scroll_step(&list_, content, 175.0f, 20.0f);
  // Two notches at a pitch of 20 take 222.5 to 182.5; a positive wheel scrolls towards the top.
  EXPECT_FLOAT_EQ(list_.offset, before - 40.0f);
  // The step reads the wheel from the global pointer, so a value left here would also move the
  // drag steps below.
  g_ui_pointer.wheel = 0.0f;

  // A drag: the thumb's travel maps onto the whole range.
  hud_list_scroll_press(reinterpret_cast<uintptr_t>(&list_), 0);
  EXPECT_EQ(list_.dragging, 1);
  g_ui_pointer.buttons = 1;
  // The thumb is view * view / content, about 50.2 here, and at least 20. That leaves 124.8 units
  // of travel for 435 units of offset, so k is about 3.49 and a 10-unit drag scrolls about 34.9.
  const f32 thumb = std::max(20.0f, 175.0f * 175.0f / content);
  const f32 k = (content - 175.0f) / (175.0f - thumb);
  const f32 start = list_.offset;
  g_ui_pointer.y += 10.0f;
  hud_list_scroll_step(&list_, content, 175.0f, 20.0f);
  EXPECT_FLOAT_EQ(list_.offset, start + 10.0f * k);
  // Because the anchor moves along, each step measures only the travel since the previous one; a
  // fixed anchor would add the same distance again on every update.
  EXPECT_FLOAT_EQ(list_.drag_anchor, g_ui_pointer.y) << "the anchor follows the thumb";
  g_ui_pointer.buttons = 0;
  hud_list_scroll_step(&list_, content, 175.0f, 20.0f);
  EXPECT_EQ(list_.dragging, 0) << "letting go ends the drag";

  // A view no taller than the thumb cannot be dragged.
  list_.dragging = 1;
  g_ui_pointer.buttons = 1;
  list_.offset = 5.0f;
  g_ui_pointer.y += 50.0f;
  // The thumb's minimum of 20 fills the 20-unit view, so its travel is 0 and the drag ratio would
  // divide by zero. The offset must hold although the pointer moved 50.
  hud_list_scroll_step(&list_, 400.0f, 20.0f, 20.0f);
  EXPECT_EQ(list_.offset, 5.0f);
}

TEST(HudPickRects, TheListHoldsFiftyAndRefusesMore) {
  g_ui_pick_rects.count = 0;
  // The counter runs on across tests, so only its increase is compared.
  const u32 refused = g_ui_pick_rects.refused;
  for (u32 i = 0; i < kUiPickRects; ++i) {
    // The result is the entry's index times nine (0, 9, 18 and so on), so -1 for a refusal cannot
    // be mistaken for an entry.
    EXPECT_EQ(ui_pick_rect_add(UiRect{}, UiPickCallbacks{}), static_cast<i32>(i * 9));
  }
  EXPECT_EQ(ui_pick_rect_add(UiRect{}, UiPickCallbacks{}), -1);
  EXPECT_EQ(g_ui_pick_rects.refused, refused + 1);
  g_ui_pick_rects.count = 0;
}

// ---- Pictures -----------------------------------------------------------------------------------

// A streamer whose items are ready a number of asks after the start.
struct StubStreamer {
  // An ask succeeds once the count exceeds this value: with 5, the sixth ask is the first to
  // report ready.
  i32 ready_after;
  i32 asks;
  bool busy;
  // Calls seen by the matching operations, which lets the test check both the order of the release
  // and that no step runs twice.
  u32 started, inactive, ended, freed;
};
StubStreamer g_stub;
const HudPictureOps kStubOps = {
    [](const HudPictureTable&, const u16*, u32, u8*, u32) {
      ++g_stub.started;
      return 3;
    },
    [](u8, u16) { return ++g_stub.asks > g_stub.ready_after; },
    [](u8) { return g_stub.busy; },
    [](u8) { ++g_stub.inactive; },
    [](u8) { ++g_stub.ended; },
    [](u8) { ++g_stub.freed; },
    [](u8, u16 id) { return static_cast<i32>(700 + id); }};

TEST(HudPictures, APictureFadesInWhenReadyAndTheGroupIsLetGoWhenInvisible) {
  g_stub = StubStreamer{};
  g_stub.ready_after = 5;
  g_hud_picture_ops = &kStubOps;
  static const u64 kKeys[2] = {0x1111, 0x2222};
  const HudPictureTable table{kKeys, 2, 3686400};
  HudPictureWidget w{};
  // 255 stands for no group. The widget starts one only from this value and must return to it
  // after freeing.
  w.group = HudPictureGroup{255, 0, nullptr, 0};
  w.picture = HudPictureState{kHudPictureCountdown, 0, 1.0f};
  w.table = &table;
  const u16 ids[2] = {1, 2};
  // Marked before the widget allocates, so the same address at the end proves that everything was
  // given back.
  u8* const down = mem_scratch_mark(&g_arena);

  hud_picture_widget(&w, ids, 1.0f, 0);
  EXPECT_EQ(g_stub.started, 1u);
  EXPECT_EQ(w.group.group, 3);
  EXPECT_EQ(w.group.state, 1);
  EXPECT_LT(mem_scratch_mark(&g_arena), down) << "the buffers come from the downward cursor";
  EXPECT_GE(w.group.size, 2u * 3686400u);
  // The widget asks once on each update, the first included, so these four bring the count to
  // five, one short of ready.
  for (int i = 0; i < 4; ++i) hud_picture_widget(&w, ids, 1.0f, 0);
  EXPECT_EQ(w.picture.picture, 0) << "not ready yet";
  // Ready: the fade runs in over 31 updates.
  std::vector<f32> fades;
  for (int i = 0; i < 32; ++i) {
    hud_picture_widget(&w, ids, 1.0f, 0);
    fades.push_back(w.picture.fade);
  }
  EXPECT_EQ(w.picture.picture, 1);
  // The update that finds the picture ready already takes the first step of the fade, so fades[30]
  // is the 31st step and reaches 1.
  EXPECT_NEAR(fades[0], 1.0f / 31.0f, 1e-6f);
  EXPECT_NEAR(fades[29], 30.0f / 31.0f, 1e-6f);
  EXPECT_EQ(fades[30], 1.0f);
  EXPECT_EQ(g_stub.started, 1u) << "one group while shown";

  // Invisible: forced inactive, its use ended, then freed and the cursor
  // given back.
  g_stub.busy = true;
  hud_picture_widget(&w, ids, 0.0f, 0);
  EXPECT_EQ(g_stub.inactive, 1u);
  EXPECT_EQ(w.group.state, 1) << "the streamer is still busy with it";
  g_stub.busy = false;
  hud_picture_widget(&w, ids, 0.0f, 0);
  EXPECT_EQ(w.group.state, 2);
  EXPECT_EQ(g_stub.ended, 1u);
  hud_picture_widget(&w, ids, 0.0f, 0);
  EXPECT_EQ(w.group.group, 255);
  EXPECT_EQ(g_stub.freed, 1u);
  EXPECT_EQ(mem_scratch_mark(&g_arena), down);
  // The countdown is back at its start, so the next appearance fades in from the beginning.
  EXPECT_EQ(w.picture.countdown, kHudPictureCountdown);
  g_hud_picture_ops = nullptr;
}

// The streamer's side: a picture record becomes a memory-sourced colour
// item of the record's size bound to the slot; a record with no size or an
// image running past its end does not, and a key the level's database
// does not hold refuses the group (counted) with the cursor given back.
TEST(HudPictures, ARecordBecomesAStreamItemAndAnUnknownKeyRefusesTheGroup) {
  std::vector<u8> record(kHudPictureHeaderBytes + 40, 0xAB);
  const u16 w = 64, h = 32;
  const u32 length = 40;
  // The header holds a 16-bit width at byte 0, a 16-bit height at byte 2 and a 32-bit image length
  // at byte 4. The fields are copied in with memcpy because a byte vector makes no promise of
  // alignment for wider types.
  std::memcpy(record.data(), &w, 2);
  std::memcpy(record.data() + 2, &h, 2);
  std::memcpy(record.data() + 4, &length, 4);
  TexStreamItemStart item{};
  ASSERT_TRUE(hud_picture_item_from(record.data(), static_cast<u32>(record.size()), 0x1234ull, 650, &item));
  EXPECT_EQ(item.slot, 650);
  EXPECT_EQ(item.source, kTexSourceMemory);
  // The item points into the record instead of copying it, so the record must outlive the item.
  EXPECT_EQ(item.address, record.data() + kHudPictureHeaderBytes);
  EXPECT_EQ(item.length, 40u);
  EXPECT_EQ(item.desc.width, 64);
  EXPECT_EQ(item.desc.height, 32);
  EXPECT_EQ(item.desc.colour, 1) << "the decoder writes colour pixels";
  EXPECT_EQ(item.desc.name_key, 0x1234ull);
  struct Case {
    const char* what;
    u32 bytes;
    u16 width;
  };
  // The fields end at byte 8, so 7 bytes cannot hold them, and 47 bytes are too few for the header
  // plus 40 bytes of image.
  const Case bad[] = {{"no width", 48, 0}, {"the image runs past the record", 47, 64}, {"no header", 7, 64}};
  for (const Case& c : bad) {
    // The width is rewritten for every case, so the last two carry a valid 64 and can fail only on
    // their size.
    std::memcpy(record.data(), &c.width, 2);
    EXPECT_FALSE(hud_picture_item_from(record.data(), c.bytes, 1, 650, &item)) << c.what;
  }

  g_hud_picture_ops = &kHudStreamerPictureOps;
  static const u64 kKeys[2] = {0x7A7A000000000001ull, 0x7A7A000000000002ull};
  const HudPictureTable table{kKeys, 2, 4096};
  HudPictureWidget wd{};
  wd.group = HudPictureGroup{255, 0, nullptr, 0};
  wd.table = &table;
  const u16 ids[2] = {1, 2};
  u8* const down = mem_scratch_mark(&g_arena);
  const u32 refused = g_hud_picture_counts.refused;
  hud_picture_widget(&wd, ids, 1.0f, 0);
  // After a refusal the widget is back at no group and holds no memory.
  EXPECT_EQ(wd.group.group, 255);
  EXPECT_EQ(g_hud_picture_counts.refused, refused + 1);
  EXPECT_EQ(mem_scratch_mark(&g_arena), down);
  g_hud_picture_ops = nullptr;
}

// ---- Statistics and flags -----------------------------------------------------------------------

TEST(HudStats, TheGoodRatioAndTheFlagLists) {
  i32 c[25] = {};
  // All counts are zero here, so the total must be checked before dividing.
  EXPECT_EQ(hud_stat_good_ratio(c), 0.0f) << "no counts";
  c[0] = 6;
  c[3] = 2;
  c[4] = 2;
  // Eight of the ten counted events are good: 8 / 10 = 0.8.
  EXPECT_FLOAT_EQ(hud_stat_good_ratio(c), 0.8f);
  c[24] = 100;
  EXPECT_EQ(hud_stat_good_ratio(c), 0.0f) << "never negative";
  // One entry for each of the flags 0 to 8, enough even when every index is listed.
  u8 out[9];
  // 0x105 is 1 + 4 + 256, bits 0, 2 and 8; the indices come out in ascending order.
  ASSERT_EQ(hud_flag_indices_set(out, 0x105), 3u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 8);
  // 0x1FE sets bits 1 to 8 and 0x200 sets bit 9, so bit 0 is the only clear flag in range.
  ASSERT_EQ(hud_flag_indices_clear(out, 0x1FE | 0x200), 1u) << "bits above 8 are not counted";
  EXPECT_EQ(out[0], 0);
}

}  // namespace
