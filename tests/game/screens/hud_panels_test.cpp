// The panel framework and its boxes: the two layers and the passes'
// orders, the occupied areas, the image quad's constants, the message
// slots read by the message boxes (keys through the input layer's own
// window), and the text boxes' life.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/render/quads.h"
#include "engine/text/canvas.h"
#include "engine/text/fonts.h"
#include "game/screens/hud_board_panels.h"
#include "game/screens/hud_panels.h"
#include "game/screens/hud_level_panel.h"
#include "game/screens/hud_viewer.h"
#include "game/screens/hud_lists.h"
#include "game/screens/frontend_screens.h"
#include "game/screens/screen_services.h"
#include "engine/ui/menu_steppers.h"
#include "platform/common/harness.h"
#include "tests/engine/input/fixture.h"
#include "tests/engine/text/font_fixture.h"

namespace {

// A test over the panels: the input layer as the game runs it, the menus'
// owner on the keyboard, a 1280 x 720 canvas, a font in the panels' slot,
// every panel reset and a frame time of one 60th.
class HudPanelsTest : public inputtest::InputTest {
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
    hud_panels_reset();
    g_hud_panel_host.play_flags = &play_flags_;
    g_ui_pick_rects.count = 0;
  }
  void TearDown() override {
    hud_panels_reset();
    g_hud_panel_host = HudPanelHost{};
    g_frame.frame_time = frame_time_;
    g_ui_canvas = canvas_;
    std::memcpy(g_font_slots, slots_, sizeof(slots_));
    g_font_slot_count = slot_count_;
    g_ui_font_ops = font_ops_;
    g_ui_pick_rects.count = 0;
    InputTest::TearDown();
  }
  // One frame of the panels' update pass, the pointer's list emptied after.
  void update() {
    frame([] {
      hud_panels_update();
    });
    g_ui_pick_rects.count = 0;
  }
  void updates(int n) {
    for (int i = 0; i < n; ++i) update();
  }
  // A tap: down on one frame, up on the next.
  void tap(UINT vk) {
    key_down(vk);
    update();
    key_up(vk);
    update();
  }
  // The pick rectangles one update registers.
  std::vector<UiPickRect> picks_of_update() {
    std::vector<UiPickRect> out;
    frame([&] {
      hud_panels_update();
      out.assign(g_ui_pick_rects.entries, g_ui_pick_rects.entries + g_ui_pick_rects.count);
    });
    g_ui_pick_rects.count = 0;
    return out;
  }
  static void notice(u32 layer, u32 slot, u8 flags, const char* text = "notice") {
    hud_message_notice(layer, slot, MessageRequest{384, flags, 0, 0}, text, static_cast<u32>(std::strlen(text)));
  }
  u8 play_flags_ = 0;

 private:
  UiCanvas canvas_{};
  FontSlot slots_[kFontSlots]{};
  u8 slot_count_ = 0;
  UiFontOps font_ops_{};
  f32 frame_time_ = 0.0f;
};

// ---- Layers and orders --------------------------------------------------------------------------

std::vector<std::string> panel_calls() {
  std::vector<std::string> out;
  for (const std::string& e : plat::harness::calllog_entries()) {
    if (e.find("_update") != std::string::npos || e.find("_draw") != std::string::npos) out.push_back(e);
  }
  return out;
}

TEST_F(HudPanelsTest, ThePassesRunThePanelsInTheirOrderAndPauseStopsThePlayLayer) {
  plat::harness::calllog_enable(true);
  plat::harness::calllog_clear();
  hud_panels_update();
  hud_panels_draw();
  const std::vector<std::string> kAll = {
      "hud_panels_update", "results_panel_update", "diagram_panel_update", "campaign_panel_update",
      "song_board_panel_update", "campaign_board_panel_update", "picture_viewer_update", "extras_panel_update",
      "challenge_panel_update", "credits_roll_update", "binding_list_update", "display_mode_list_update",
      "track_list_update", "ship_chooser_update", "hud_panels_draw", "results_panel_draw", "campaign_panel_draw",
      "song_board_panel_draw", "campaign_board_panel_draw", "picture_viewer_draw", "extras_panel_draw",
      "credits_roll_draw"};
  EXPECT_EQ(panel_calls(), kAll);

  // Play held: layer 0 stops, its boxes are emptied, the results panel
  // goes idle; layer 1 runs on.
  hud_text_box_request_text(0, "A", 1, false);
  hud_text_box_request_text(1, "B", 1, false);
  notice(0, 0, 1);
  g_hud_panels.results.current = 3;
  g_hud_panels.results.dismissed = 0;
  update();
  ASSERT_EQ(g_text_boxes[0].value.kind, 1);
  ASSERT_EQ(g_message_boxes[0].shown_slot, 0);
  g_ui_layer_mask = kHudLayerMenu;
  plat::harness::calllog_clear();
  update();
  hud_panels_draw();
  EXPECT_EQ(g_text_boxes[0].value.kind, 0);
  EXPECT_EQ(g_text_boxes[0].requested.kind, -1);
  EXPECT_EQ(g_message_boxes[0].shown_slot, -1);
  EXPECT_EQ(message_slot(0, 0)->pending.kind, kMessageNothing);
  EXPECT_EQ(g_hud_panels.results.current, 1u);
  EXPECT_EQ(g_hud_panels.results.dismissed, 1);
  EXPECT_GT(g_text_boxes[1].clock, 0.0f) << "layer 1 still counts its box's time";
  const std::vector<std::string> calls = panel_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "results_panel_update"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "results_panel_draw"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "campaign_panel_update"), 1);
  plat::harness::calllog_enable(false);
}

// ---- Occupied areas -----------------------------------------------------------------------------

TEST_F(HudPanelsTest, TheAreasHoldWhatTheVisiblePanelsCover) {
  hud_panels_collect_areas();
  for (const UiRect& b : g_hud_areas) EXPECT_GT(b.x0, b.x1) << "nothing shown: every box empty";
  EXPECT_FALSE(hud_rect_covered(UiRect{0, 0, 1280, 720, 0, 0}, 4));

  HudPanels& p = g_hud_panels;
  p.campaign.header.shown = 1;
  p.campaign.header.wanted = 1;
  p.campaign.rects[0] = UiRect{100, 100, 200, 200, 0, 0};
  p.campaign.rects[1] = UiRect{300, 150, 400, 250, 0, 0};
  p.campaign.rects[2] = UiRect{150, 120, 160, 130, 0, 0};
  p.song_board.header.shown = 1;  // animating out
  p.song_board.rects[0] = UiRect{500, 500, 600, 600, 0, 0};
  p.song_board.rects[1] = p.song_board.rects[2] = p.song_board.rects[0];
  p.tracks.header.shown = 1;
  p.tracks.header.wanted = 1;
  p.tracks.rects[0] = UiRect{10, 10, 20, 20, 0, 0};
  p.extras.header.wanted = 1;
  hud_panels_collect_areas();
  UiRect b1{};
  hud_rect_reanchor(g_hud_areas[1], &b1, 0, 0);
  // The campaign panel and the extras band (half of min(1280, 960) less 40
  // each side of the centre, from 130 to 680).
  EXPECT_FLOAT_EQ(b1.x0, 100.0f);
  EXPECT_FLOAT_EQ(b1.x1, 640.0f + 440.0f);
  EXPECT_FLOAT_EQ(b1.y0, 100.0f);
  EXPECT_FLOAT_EQ(b1.y1, 680.0f);
  UiRect b0{};
  hud_rect_reanchor(g_hud_areas[0], &b0, 0, 0);
  EXPECT_FLOAT_EQ(b0.x0, 500.0f);
  EXPECT_FLOAT_EQ(b0.y1, 600.0f);
  UiRect b2{};
  hud_rect_reanchor(g_hud_areas[2], &b2, 0, 0);
  EXPECT_FLOAT_EQ(b2.x0, 10.0f) << "the track list sits on top";
  EXPECT_GT(g_hud_areas[3].x0, g_hud_areas[3].x1) << "box 3 is never filled";
  EXPECT_TRUE(hud_rect_covered(UiRect{550, 550, 560, 560, 0, 0}, 1));
  EXPECT_FALSE(hud_rect_covered(UiRect{550, 550, 560, 560, 0, 0}, 0));
}

// ---- Image quads --------------------------------------------------------------------------------

TEST(HudImageConstants, AKnownRecordGivesItsShaderConstants) {
  HudImageRecord r{};
  for (f32& c : r.colour) c = 0.5f;
  r.quad[0] = -0.5f;
  r.quad[1] = 0.25f;
  r.quad[2] = 0.5f;
  r.quad[3] = 0.5f;
  r.corner_radius = 0.1f;
  r.edge_scale = 0.02f;
  for (u32 i = 0; i < 4; ++i) {
    r.colour_a[i] = 1.0f;
    r.colour_b[i] = 3.0f;
  }
  const HudImageConstants c = hud_image_constants(r, 2.0f, 720.0f);
  EXPECT_EQ(c.ps2.x, 0.5f);
  EXPECT_FLOAT_EQ(c.vs32.x, 20.0f);
  EXPECT_FLOAT_EQ(c.vs32.y, 10.0f);
  EXPECT_FLOAT_EQ(c.vs32.z, -2.0f * (-0.25f) / 0.1f);
  EXPECT_FLOAT_EQ(c.vs32.w, -(0.5f) / 0.1f);
  EXPECT_FLOAT_EQ(c.ps15.x, 2.0f * 0.5f / 0.2f - 1.0f);
  EXPECT_FLOAT_EQ(c.ps15.y, 0.5f / 0.2f - 1.0f);
  const f32 e = 720.0f * 0.02f * 0.1f;  // 1.44
  EXPECT_FLOAT_EQ(c.ps16.x, 2.0f * e);
  EXPECT_FLOAT_EQ(c.ps17.x, e);
  // A square corner divides by no zero.
  r.corner_radius = 0.0f;
  const HudImageConstants sq = hud_image_constants(r, 2.0f, 720.0f);
  EXPECT_TRUE(std::isfinite(sq.vs32.x));
  EXPECT_EQ(sq.ps17.x, 1.0f) << "the edge width is at least 1";
}

// A picture call's quad: its corner, size, texture coordinates and colour
// as the UI quad draw takes them.
TEST(HudPictureCalls, TheQuadCarriesTheCallsRectangleCoordinatesAndColour) {
  const HudPictureCall call{-0.5f, 0.75f, 0.25f, -0.5f, {0.1f, 0.2f, 0.9f, 0.8f}, 0x80FFFFFFu, 650, 0, nullptr};
  const UiQuadRecord q = hud_picture_quad(call);
  EXPECT_EQ(q.x, -0.5f);
  EXPECT_EQ(q.y, 0.75f);
  EXPECT_EQ(q.w, 0.25f);
  EXPECT_EQ(q.h, -0.5f);
  EXPECT_EQ(q.colour, 0x80FFFFFFu);
  EXPECT_EQ(q.s0, 0.1f);
  EXPECT_EQ(q.t0, 0.2f);
  EXPECT_EQ(q.s1, 0.9f);
  EXPECT_EQ(q.t1, 0.8f);
}

// ---- Message slots ------------------------------------------------------------------------------

TEST_F(HudPanelsTest, SlotOneShowsFirstAndSlotZeroAfterItsWithdrawAndLinger) {
  notice(1, 0, 1, "under");
  notice(1, 1, 1, "over");
  update();
  EXPECT_EQ(g_message_boxes[1].shown_slot, 1);
  EXPECT_EQ(message_slot(1, 0)->shown.kind, kMessageNotice) << "pending is taken before shown";
  hud_message_withdraw(1, 1);
  update();
  EXPECT_EQ(g_message_boxes[1].shown_slot, 0) << "the other slot holds a message: shown at once";
  EXPECT_EQ(message_slot(1, 1)->shown.kind, kMessageWithdraw);
  const f32 spring = g_message_boxes[1].element.spring;
  EXPECT_GT(spring, 0.0f) << "a switch kicks the spring";

  // A withdraw with nothing else lingers, then the box is idle.
  hud_message_withdraw(1, 0);
  int lingering = 0;
  for (; lingering < 60 && g_message_boxes[1].shown_slot >= 0; ++lingering) update();
  EXPECT_EQ(lingering, 21) << "0.35 s of linger";
  EXPECT_EQ(message_slot(1, 0)->shown.kind, kMessageWithdraw);
  EXPECT_EQ(message_slot(1, 0)->pending.kind, kMessageNothing);
}

TEST_F(HudPanelsTest, AQuestionAnsweredWithBackChoosesTheSecondChoice) {
  hud_message_ask(MessageRequest{384, 0x85, 0x01, 0}, "question", 8);
  updates(2);
  tap(VK_ESCAPE);
  const MessageSlot& m = *message_slot(1, 0);
  EXPECT_EQ(m.answered, 1);
  EXPECT_EQ(m.choice, 0);
  EXPECT_EQ(m.answering_pad, kSlotKeyboard) << "the owner's only slot";
  EXPECT_EQ(g_hud_panel_counts.last_cue, 28u);
  // Answered: it waits on screen for its requester, reading nothing.
  tap(VK_RETURN);
  EXPECT_EQ(m.choice, 0);
  hud_message_withdraw(1, 0);
  update();
  EXPECT_EQ(m.shown.kind, kMessageQuestion) << "lingering";
  updates(25);
  EXPECT_EQ(m.shown.kind, kMessageWithdraw);
  EXPECT_EQ(g_message_boxes[1].shown_slot, -1);
}

TEST_F(HudPanelsTest, ANoticeIsAnsweredByTheKeysItsFlagsAllowAndAlwaysByAClick) {
  struct Case {
    u8 flags;
    UINT key;
    bool answered;
  };
  const Case cases[] = {{1, VK_RETURN, true}, {1, VK_ESCAPE, false}, {2, VK_ESCAPE, true},
                        {2, VK_RETURN, false}, {0, VK_RETURN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.flags} << " " << c.key);
    notice(1, 1, c.flags);
    tap(c.key);
    EXPECT_FALSE(hud_message_answered(1, 1)) << "locked";
    tap(c.key);
    EXPECT_EQ(hud_message_answered(1, 1), c.answered);
    hud_message_withdraw(1, 1);
    updates(30);
  }
  // Flags 0: a click on its button answers, despite the lock.
  notice(1, 1, 0);
  const std::vector<UiPickRect> picks = picks_of_update();
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].callbacks.user, (1u << 16 | 1u << 8 | 0u));
  EXPECT_GT(g_message_boxes[1].input_lock, 0) << "still locked";
  picks[0].callbacks.click(picks[0].callbacks.user, picks[0].callbacks.id);
  EXPECT_TRUE(hud_message_answered(1, 1));
  EXPECT_EQ(message_slot(1, 1)->answering_pad, 8) << "no pad was in use";
  EXPECT_EQ(g_hud_panel_counts.last_cue, 26u);
}

TEST_F(HudPanelsTest, APlayerNoticeHoldsItsInputForItsSecondArgument) {
  hud_message_player_notice_id(MessageRequest{384, 0, 30, 0}, 5);
  key_down(VK_RETURN);
  update();
  key_up(VK_RETURN);
  int updates_done = 1;
  for (; updates_done < 29; updates_done += 2) tap(VK_RETURN);
  EXPECT_FALSE(hud_message_answered(0, 0)) << "locked for 30 updates";
  updates(3);
  tap(VK_RETURN);
  EXPECT_TRUE(hud_message_answered(0, 0));
  EXPECT_EQ(message_slot(0, 0)->answering_pad, kSlotKeyboard) << "the player's first slot";
}

TEST_F(HudPanelsTest, AFrozenSongReadsNoKeysAndRegistersNoButtons) {
  play_flags_ = kHudPlayFrozen;
  notice(1, 1, 1);
  updates(3);
  EXPECT_TRUE(picks_of_update().empty());
  tap(VK_RETURN);
  EXPECT_FALSE(hud_message_answered(1, 1));
  play_flags_ = 0;
  EXPECT_EQ(picks_of_update().size(), 1u);
  tap(VK_RETURN);
  EXPECT_TRUE(hud_message_answered(1, 1));
}

// The end-of-run banners post their notices over the run-back, which keeps
// song play frozen until the run ends: such a notice reads its keys and
// registers its button; the play layer's other messages stay deaf.
TEST_F(HudPanelsTest, ABannersNoticeIsAnsweredOverTheFrozenSong) {
  play_flags_ = kHudPlayFrozen;
  hud_message_player_notice_id(MessageRequest{384, 0, 0, 0}, 5);
  updates(3);
  tap(VK_RETURN);
  EXPECT_FALSE(hud_message_answered(0, 0)) << "a player notice while frozen";
  hud_message_withdraw(0, 0);
  updates(30);
  const char text[] = "Unlocked";
  hud_message_notice(0, 0, MessageRequest{420, kMessageConfirmDismisses, 0, kMessageAnsweredWhenFrozen}, text,
                     sizeof(text) - 1);
  updates(3);
  EXPECT_EQ(picks_of_update().size(), 1u);
  tap(VK_RETURN);
  EXPECT_TRUE(hud_message_answered(0, 0));
}

TEST_F(HudPanelsTest, AStatusLineKeepsTheSlotsButtonAndArguments) {
  hud_message_ask(MessageRequest{384, 0x85, 0x01, 1}, "q", 1);
  hud_message_status(0, "status", 6);
  const MessageBody& b = message_slot(1, 0)->pending;
  EXPECT_EQ(b.kind, kMessageStatus);
  EXPECT_EQ(b.button, 384);
  EXPECT_EQ(b.argument1, 0x85);
  EXPECT_EQ(b.argument2, 0x01);
  EXPECT_EQ(b.extra, 1);
  EXPECT_EQ(b.value.body.literal.length, 6);
  // A literal longer than the body's room is cut and terminated.
  const std::string long_text(4000, 'A');
  hud_message_status(0, long_text.c_str(), static_cast<u32>(long_text.size()));
  EXPECT_EQ(b.value.body.literal.length, kHudTextBytes);
  EXPECT_EQ(b.value.body.literal.text[kHudTextBytes], '\0');
}

TEST_F(HudPanelsTest, TheMessageClaimOutranksTheMenus) {
  notice(1, 1, 1);
  updates(3);
  u32 menu_reads = 0;
  key_down(VK_RETURN);
  frame([&] {
    hud_panels_update();
    menu_reads += input_action_value(&g_input_menu_reader, g_input_menu_claim, 5, g_input_menu.owner);
  });
  EXPECT_TRUE(hud_message_answered(1, 1));
  EXPECT_TRUE(input_claim_live(g_message_claim));
  key_up(VK_RETURN);
  update();
  EXPECT_EQ(menu_reads, 0u) << "the menus never saw the key";
  EXPECT_FALSE(input_claim_live(g_message_claim)) << "an answered message lets its claim go";
}

// ---- Text boxes ---------------------------------------------------------------------------------

// A measured list's rows: the size shrinks to the widest row's fit (never grows),
// the rows are spaced by the default spacing and each gets a pick 25 units
// inside the area's sides.
TEST_F(HudPanelsTest, MeasuredListRowsShrinkToTheWidestRowAndPickEachRow) {
  static const char* g_rows[3] = {};
  static constexpr HudListOps kTextOps = {[](HudList* l, u32 row) { l->cursor = static_cast<u8>(row); }, nullptr,
                                          [](HudList*, u32 row, char* out, u32 capacity) {
                                            const u32 n = static_cast<u32>(std::strlen(g_rows[row]));
                                            std::memcpy(out, g_rows[row], std::min(n, capacity));
                                            return n;
                                          },
                                          nullptr};
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "AB";
  struct Case {
    const char* what;
    const char* rows[3];
    bool shrinks;
  };
  const Case cases[] = {{"short rows keep the size", {"AB", "B", "A"}, false},
                        {"a wide row shrinks them all", {"AB", wide.c_str(), "A"}, true}};
  const UiRect area{100.0f, 100.0f, 500.0f, 400.0f, 0, 0};
  const f32 room = 400.0f - 50.0f;
  for (const Case& c : cases) {
    for (u32 i = 0; i < 3; ++i) g_rows[i] = c.rows[i];
    HudList list{};
    list.ops = &kTextOps;
    list.count = 3;
    g_ui_pick_rects.count = 0;
    u8* const up = mem_up_mark(&g_arena);
    hud_list_rows_measured(&list, area, 40.0f, nullptr, nullptr, 9);
    EXPECT_EQ(mem_up_mark(&g_arena), up) << c.what;
    TextStyle s = hud_text_style;
    s.size = UiLength{40.0f, 0, 0};
    s.layout = 36;
    f32 widest = 0.0f;
    for (const char* r : c.rows) {
      f32 h = 0.0f;
      widest = std::max(widest, hud_text_measure(&h, r, static_cast<u32>(std::strlen(r)), s));
    }
    ASSERT_GT(widest, 0.0f) << c.what;
    EXPECT_EQ(widest > room, c.shrinks) << c.what;
    const f32 size = c.shrinks ? 40.0f * room / widest : 40.0f;
    EXPECT_FLOAT_EQ(list.row_height, size) << c.what;
    ASSERT_EQ(g_ui_pick_rects.count, 3u) << c.what;
    const f32 gap = room * 0.0125f;
    for (u32 row = 0; row < 3; ++row) {
      const UiPickRect& p = g_ui_pick_rects.entries[row];
      EXPECT_EQ(p.callbacks.id, row);
      EXPECT_EQ(p.callbacks.user, 9u);
      EXPECT_FLOAT_EQ(p.rect.x0, 125.0f);
      EXPECT_FLOAT_EQ(p.rect.x1, 475.0f);
      EXPECT_FLOAT_EQ(p.rect.y0, 100.0f + 3.0f + static_cast<f32>(row) * (size + gap)) << c.what << row;
      EXPECT_FLOAT_EQ(p.rect.y1 - p.rect.y0, size);
    }
  }
}

TEST_F(HudPanelsTest, ATextShowsThreeSecondsThenFadesAndOnlyGrows) {
  hud_text_box_request_text(1, "A", 1, false);
  update();
  const TextBox& b = g_text_boxes[1];
  ASSERT_EQ(b.value.kind, 1);
  const UiRect small = b.rect;
  // A longer text grows the box; a shorter one keeps its size.
  hud_text_box_request_text(1, "A\nA\nA", 5, false);
  update();
  EXPECT_LT(b.rect.y0, small.y0) << "taller: its top moved up";
  const UiRect big = b.rect;
  hud_text_box_request_text(1, "A", 1, false);
  update();
  EXPECT_EQ(b.rect.y0, big.y0);
  // No more requests: shown for 3 s, then the linger, then empty.
  int shown = 0;
  for (; shown < 600 && b.value.kind != 0; ++shown) update();
  EXPECT_EQ(shown, 180 + 21);
}

TEST_F(HudPanelsTest, ANewTextDuringTheLingerShowsAtOnce) {
  hud_text_box_request_text(1, "A", 1, false);
  update();
  hud_text_box_request_hide(1);
  updates(5);
  const TextBox& b = g_text_boxes[1];
  EXPECT_EQ(b.value.kind, 1) << "lingering";
  EXPECT_GT(b.hide_time, 0.0f);
  const f32 spring = b.element.spring;
  hud_text_box_request_text(1, "B", 1, false);
  update();
  EXPECT_EQ(b.value.body.literal.text[0], 'B');
  EXPECT_GT(b.element.spring, spring) << "a change kicks the spring";
  EXPECT_EQ(b.requested.kind, -1);
}

TEST_F(HudPanelsTest, ALongBodyShrinksAndItsScaleHoldsUntilTheBoxIsIdle) {
  // Twelve lines: too tall at 27, 20.25 and 15.2, short enough at 11.4.
  std::string body;
  for (int i = 0; i < 12; ++i) body += "AB AB\n";
  notice(1, 1, 1, body.c_str());
  update();
  hud_panels_draw();
  const f32 first = g_message_boxes[1].text_scale;
  EXPECT_NEAR(first, 0.75f * 0.75f * 0.75f, 0.01f) << "three 0.75 steps";
  update();
  hud_panels_draw();
  EXPECT_EQ(g_message_boxes[1].text_scale, first) << "held while open";
  hud_message_withdraw(1, 1);
  updates(30);
  hud_panels_draw();
  EXPECT_EQ(g_message_boxes[1].text_scale, 1.0f);
}

}  // namespace

namespace {

// The gallery in the menu layer's update: the menu owner's right arrow
// flips forwards, Escape closes it (a quarter second later no set is
// current).
TEST_F(HudPanelsTest, TheGalleryFlipsOnTheRightArrowAndClosesOnBack) {
  static const PictureEntry entries[3] = {{30, 0, 0}, {31, 0, 0}, {32, 0, 1}};
  static const PictureSet set = {1, 0, 3, 20, 0, 1, 0, 8294400, entries};
  hud_menu_input_install();
  g_hud_viewer_request = ViewRequest{&set, kViewerGallery, 2, 2, 2, 0, nullptr, nullptr, nullptr};
  update();
  ASSERT_EQ(g_hud_viewer.set, &set);
  EXPECT_EQ(hud_viewer_ring_newest(g_hud_viewer.gallery.ring).picture, 0);
  update();
  tap(0x27);  // right arrow
  EXPECT_EQ(hud_viewer_ring_newest(g_hud_viewer.gallery.ring).picture, 1);
  tap(0x25);  // left arrow
  EXPECT_EQ(hud_viewer_ring_newest(g_hud_viewer.gallery.ring).picture, 0);
  tap(VK_ESCAPE);
  EXPECT_EQ(g_hud_viewer_request.set, nullptr);
  updates(16);
  EXPECT_EQ(g_hud_viewer.set, nullptr);
  hud_viewer_close();
  menu_input_host_set(nullptr);
}

}  // namespace

// The front end's least panels: a panel opened this frame reads no key;
// once on screen the campaign panel answers Enter with its level's start
// (the pad that pressed) and back with 2; back closes the song board,
// finishes the board table and the credits roll; the viewer's panel shows
// while the viewer has a set, and back closes the viewer.
TEST_F(HudPanelsTest, TheLeastPanelsAnswerConfirmAndBackOnceOnScreen) {
  hud_menu_input_install();
  HudPanels& p = g_hud_panels;
  key_down(VK_RETURN);
  hud_level_panel_open(0, 0);
  update();
  key_up(VK_RETURN);
  update();
  EXPECT_EQ(g_level_panel.result, 0) << "the key that opened it";
  EXPECT_EQ(g_panel_bytes.campaign_wanted, 1);
  // Confirm counts once the panel has shown for a moment.
  for (int i = 0; i < 12; ++i) update();
  tap(VK_RETURN);
  EXPECT_EQ(g_level_panel.result, 1);
  EXPECT_EQ(g_level_panel.result_pad, kSlotKeyboard);
  g_level_panel.result = 0;
  tap(VK_ESCAPE);
  EXPECT_EQ(g_level_panel.result, 2);
  hud_song_board_open(3);
  hud_total_board_open(61);
  hud_credits_open(false);
  static const PictureEntry entries[1] = {{30, 0, 0}};
  static const PictureSet set = {0, 0, 1, 20, 0, 1, 0, 8294400, entries};
  g_hud_viewer_request = ViewRequest{&set, kViewerGallery, 1, 1, 1, 0, nullptr, nullptr, nullptr};
  updates(2);
  EXPECT_EQ(p.picture_viewer.header.shown, 1);
  tap(VK_ESCAPE);
  EXPECT_EQ(g_song_board.leave, 1);
  EXPECT_EQ(g_total_board.leave, 1);
  EXPECT_EQ(g_credits_roll.finished, 1);
  EXPECT_EQ(g_hud_viewer_request.set, nullptr) << "the viewer reads its own back";
  EXPECT_EQ(p.picture_viewer.header.wanted, 1) << "while the viewer closes";
  updates(16);
  EXPECT_EQ(g_hud_viewer.set, nullptr);
  EXPECT_EQ(p.picture_viewer.header.wanted, 0);
  hud_viewer_close();
  menu_input_host_set(nullptr);
}
