// The challenge map while it is open: moves over open links, the shortest
// step towards the pointer's cell, queued moves, the warp jump, slides,
// the camera's regions, the unlock wave and its notice, the update's
// states, and what the drawing builds (path bands, the report's strips,
// markers, the reward's pose).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "game/common/run_clocks.h"
#include "game/progress/challenges.h"
#include "game/progress/save_image.h"
#include "game/screens/challenge_map_state.h"
#include "game/screens/hud_panels.h"
#include "game/screens/unlock_labels.h"

namespace {

struct ChmapScriptedInput {
  bool pressed[8];
  bool held[8];
};
ChmapScriptedInput g_chmap_script;
const MenuInputOps kChmapScriptedOps = {[](u32 a) { return a < 8 && g_chmap_script.pressed[a]; },
                                        [](u32 a) { return a < 8 && g_chmap_script.held[a]; }, [] { return false; },
                                        [] { return 1.0f / 60.0f; }};

constexpr u32 kRight = 4, kLeft = 3, kUp = 1, kDown = 2, kConfirm = 5;

class ChallengeMapNavTest : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    saved_ = g_chmap;
    g_chmap = ChallengeMap{};
    g_chmap_report = MapUnlockReport{};
    g_chmap_counts = MapCounts{};
    chmap_state_reset();
    g_hud_panels = HudPanels{};
    saved_options_ = g_save.live_options;
    g_save.live_options = SaveOptions{};
    save_ = new SaveImage{};
    g_chmap_script = ChmapScriptedInput{};
    g_menu_input_ops = &kChmapScriptedOps;
    frame_time_ = g_frame.frame_time;
    g_frame.frame_time = 1.0f / 60.0f;
    constexpr f32 kRanges[5][2] = {{0.2f, 1.0f}, {0.5f, 2.0f}, {6.2831853f, 18.849556f}, {0.6f, 1.0f}, {0.6f, 1.0f}};
    for (u32 i = 0; i < 5; ++i) {
      g_chmap.path_ranges[i] = MapRange{kRanges[i][0], (kRanges[i][1] - kRanges[i][0]) * 2.3283064365386963e-10f};
    }
    chmap_letter_colours();
  }
  void TearDown() override {
    g_menu_input_ops = nullptr;
    g_frame.frame_time = frame_time_;
    g_save.live_options = saved_options_;
    chal_instances_forget();
    delete save_;
    g_chmap = saved_;
    chmap_state_reset();
    g_chmap_report = MapUnlockReport{};
    mem_up_restore(&g_arena, mark_);
  }
  void build(const MapLink* links, u32 count) {
    auto* cells = static_cast<MapCell*>(mem_up_take(&g_arena, sizeof(MapCell) * kMapCellsMax, alignof(MapCell)));
    g_chmap.cells = cells;
    g_chmap.cell_count = chmap_build(cells, links, count);
  }
  u16 at(u16 id) const { return static_cast<u16>(chmap_index_of(id)); }
  const MapCell& cell(u16 id) const { return g_chmap.cells[chmap_index_of(id)]; }
  void press(u32 action) {
    g_chmap_script = ChmapScriptedInput{};
    g_chmap_script.pressed[action] = true;
  }
  void release() { g_chmap_script = ChmapScriptedInput{}; }
  // Slides to their end (no input).
  void settle() {
    release();
    for (u32 i = 0; i < 120 && g_chmap_state.cursor.previous != kMapNoCell; ++i) chmap_cursor_step(1.0f / 60.0f);
  }
  // A small map: start -> 0x100 -> 0x101 -> 0x104 on row 2, 0x100 up to
  // 0x102 on row 0 and on to 0x103; every challenge completed.
  void small_map() {
    static const MapLink kLinks[] = {{0x000, 0x100, 2, 0, -1}, {0x100, 0x101, 2, 0, -1}, {0x101, 0x104, 2, 0, -1},
                                     {0x100, 0x102, 0, 0, -1}, {0x102, 0x103, 0, 0, -1}};
    build(kLinks, 5);
    std::memset(save_->challenge_progress, 0x11, sizeof(save_->challenge_progress));
    chmap_reach(0, save_, nullptr);
  }

  u8* mark_ = nullptr;
  ChallengeMap saved_{};
  SaveOptions saved_options_{};
  SaveImage* save_ = nullptr;
  f32 frame_time_ = 0.0f;
};

}  // namespace

TEST_F(ChallengeMapNavTest, MovesGoOnlyOverOpenLinks) {
  build(g_map_links, kMapLinks);
  chmap_reach(0, save_, nullptr);
  // A stale saved cursor (a cell no open link reaches) starts at the start.
  g_save.live_options.map_cursor = at(0x102);
  chmap_enter();
  EXPECT_EQ(g_chmap_state.cursor.cell, 0);
  EXPECT_EQ(g_chmap_state.input_delay, 10);
  g_save.live_options.map_cursor = 9999;
  chmap_enter();
  EXPECT_EQ(g_chmap_state.cursor.cell, 0);
  // Right: start -> A1 with a slide and its cue.
  press(kRight);
  chmap_nav_input();
  EXPECT_EQ(g_chmap_state.cursor.cell, at(0x103));
  EXPECT_EQ(g_chmap_state.cursor.previous, 0);
  EXPECT_EQ(g_chmap_counts.cues[kMapCueSlide], 1u);
  settle();
  EXPECT_EQ(g_chmap_state.cursor.x, static_cast<f32>(cell(0x103).column));
  // A1 not completed: the links on are closed; nothing moves.
  for (u32 a : {kRight, kUp, kDown}) {
    press(a);
    chmap_nav_input();
    EXPECT_EQ(g_chmap_state.cursor.cell, at(0x103)) << a;
    EXPECT_EQ(g_chmap_state.cursor.previous, kMapNoCell) << a;
  }
  EXPECT_EQ(g_chmap_counts.slides, 1u);
  press(kLeft);
  chmap_nav_input();
  EXPECT_EQ(g_chmap_state.cursor.cell, 0);
  // The saved cursor with an open link into it is kept.
  settle();
  g_save.live_options.map_cursor = at(0x103);
  chmap_enter();
  EXPECT_EQ(g_chmap_state.cursor.cell, at(0x103));
}

TEST_F(ChallengeMapNavTest, VerticalMovesShortestStepsAndTheQueue) {
  small_map();
  chmap_enter();
  press(kRight);
  chmap_nav_input();
  settle();
  ASSERT_EQ(g_chmap_state.cursor.cell, at(0x100));
  // Up takes the forward link to the smaller row, with the vertical flag.
  press(kUp);
  chmap_nav_input();
  EXPECT_EQ(g_chmap_state.cursor.cell, at(0x102));
  EXPECT_EQ(g_chmap_state.cursor.vertical, 1);
  settle();
  // Down from 0x102: its link from 0x100 sits in the middle slot (left).
  press(kDown);
  chmap_nav_input();
  EXPECT_EQ(g_chmap_state.cursor.cell, at(0x102));
  press(kLeft);
  chmap_nav_input();
  EXPECT_EQ(g_chmap_state.cursor.cell, at(0x100));
  settle();
  // Breadth-first: from 0x100, 0x104 lies right; 0x103 up; from 0x101
  // the way to 0x103 starts left. An unreachable cell gives 4.
  EXPECT_EQ(chmap_path_direction(at(0x104)), 3u);
  EXPECT_EQ(chmap_path_direction(at(0x103)), 0u);
  EXPECT_EQ(chmap_path_direction(at(0x105)), 4u);
  // The pointer's pending cell is walked to a step at a time.
  g_chmap_state.pending = at(0x103);
  for (u32 i = 0; i < 200 && g_chmap_state.cursor.cell != at(0x103); ++i) {
    release();
    chmap_nav_input();
    chmap_cursor_step(1.0f / 60.0f);
  }
  EXPECT_EQ(g_chmap_state.cursor.cell, at(0x103));
  settle();
  // A move asked for during a slide waits for its end (one only).
  chmap_cursor_move_to(at(0x102), false);
  chmap_cursor_move_to(at(0x100), false);
  chmap_cursor_move_to(at(0x103), false);
  EXPECT_EQ(g_chmap_state.cursor.queued, at(0x100));
  settle();
  EXPECT_EQ(g_chmap_state.cursor.cell, at(0x100));
  EXPECT_EQ(g_chmap_state.cursor.queued, kMapNoCell);
}

TEST_F(ChallengeMapNavTest, SlidesFollowTheLPathAndWarpsJump) {
  small_map();
  chmap_enter();
  MapCursor& c = g_chmap_state.cursor;
  // 0x100 (column 1, row 2) to 0x102 (column 2, row 0) at 6 units a second.
  ASSERT_EQ(cell(0x102).column, 2);
  struct Case {
    u8 vertical;
    f32 seconds;
    f32 x, y;
  };
  const Case cases[] = {{0, 0.5f / 6, 1.5f, 2.0f}, {0, 2.0f / 6, 2.0f, 1.0f}, {1, 0.5f / 6, 1.0f, 1.5f},
                        {1, 2.5f / 6, 1.5f, 0.0f}};
  for (const Case& k : cases) {
    c.previous = at(0x100);
    c.cell = at(0x102);
    c.vertical = k.vertical;
    c.slide_time = 0.0f;
    chmap_cursor_step(k.seconds);
    EXPECT_NEAR(c.x, k.x, 1e-4f) << int(k.vertical) << " " << k.seconds;
    EXPECT_NEAR(c.y, k.y, 1e-4f) << int(k.vertical) << " " << k.seconds;
  }
  chmap_cursor_step(1.0f);
  EXPECT_EQ(c.previous, kMapNoCell);
  EXPECT_EQ(c.x, 2.0f);
  EXPECT_EQ(c.y, 0.0f);

  // The shipped map with A1 at its target: entrance to exit is a jump.
  build(g_map_links, kMapLinks);
  chmap_reach(0, save_, nullptr);
  save_->challenge_progress[3] = 0x99;
  chmap_reach(at(0x103), save_, nullptr);
  chmap_enter();
  g_chmap_counts = MapCounts{};
  c.cell = at(0x300);
  chmap_cursor_move_to(at(0x400), false);
  EXPECT_EQ(c.cell, at(0x400));
  EXPECT_EQ(c.previous, kMapNoCell);
  EXPECT_EQ(c.x, static_cast<f32>(cell(0x400).column));
  EXPECT_EQ(g_chmap_counts.cues[kMapCueJump], 1u);
  EXPECT_EQ(g_chmap_counts.cues[kMapCueSlide], 0u);
  // Selecting a warp goes through it: the entrance to its exit, the exit
  // on to the cell after it.
  EXPECT_EQ(chmap_warp_destination(at(0x300)), at(0x400));
  EXPECT_EQ(chmap_warp_destination(at(0x400)), at(0x114));
  EXPECT_EQ(chmap_warp_destination(at(0x103)), kMapNoCell);
}

TEST_F(ChallengeMapNavTest, CameraKeepsToItsRegion) {
  build(g_map_links, kMapLinks);
  ASSERT_EQ(g_chmap.main_end, 89);
  ASSERT_EQ(g_chmap.final_end, 107);
  const MapView view{4.0f / 3.0f, std::tan(0.4f)};
  const f32 v = view.aspect * view.tan_half_fov * 35.0f * 0.75f;
  EXPECT_FLOAT_EQ(chmap_camera_x_for(0.0f, 35.0f, view), v);
  EXPECT_FLOAT_EQ(chmap_camera_x_for(40.0f, 35.0f, view), 200.0f);
  EXPECT_FLOAT_EQ(chmap_camera_x_for(89.0f, 35.0f, view), 89 * 5 - v);
  EXPECT_FLOAT_EQ(chmap_camera_x_for(96.9f, 35.0f, view), 89 * 5 - v);
  EXPECT_FLOAT_EQ(chmap_camera_x_for(97.0f, 35.0f, view), 97 * 5 + v);
  EXPECT_FLOAT_EQ(chmap_camera_x_for(107.0f, 35.0f, view), 107 * 5 - v);
  // A region narrower than the view: 0.3 of its ends' sum.
  EXPECT_FLOAT_EQ(chmap_camera_x_for(100.0f, 200.0f, view), (97 + 107) * 5 * 0.3f);
  // The spring settles without overshoot.
  f32 x = 0.0f, vel = 0.0f, peak = 0.0f;
  for (u32 i = 0; i < 120; ++i) {
    chmap_spring(&x, &vel, 10.0f, 10.0f, 1.0f / 60.0f);
    peak = x > peak ? x : peak;
  }
  EXPECT_NEAR(x, 10.0f, 1e-3f);
  EXPECT_LE(peak, 10.0f + 1e-4f);
}

TEST_F(ChallengeMapNavTest, UnlockWaveCuesItsRewardsAndNamesTwo) {
  const MapLink links[] = {{0x000, 0x100, 2, 0, -1}, {0x100, 0x205, 2, 0, -1}, {0x205, 0x209, 2, 0, -1}};
  struct Case {
    u64 bits;
    u32 names;
  };
  for (const Case& k : {Case{1ull << 5, 1}, Case{(1ull << 5) | (1ull << 9), 2}, Case{(1ull << 5) | (1ull << 9) | (1ull << 20), 2}}) {
    SCOPED_TRACE(k.names);
    save_->unlock_mask = 0;
    build(links, 3);
    save_->challenge_progress[0] = 0;
    chmap_reach(0, save_, nullptr);
    save_->challenge_progress[0] = 1;
    chmap_reach(at(0x100), save_, &g_chmap_report);
    g_chmap_report.new_bits = k.bits;
    ASSERT_EQ(g_chmap_report.count, 2u);
    g_chmap_counts = MapCounts{};
    g_save.live_options.map_cursor = 0;
    chmap_enter();
    g_chmap_state.state = kMapBrowsing;
    g_chmap_state.input_delay = 0;
    // Waiting a second; input is held meanwhile.
    press(kRight);
    chmap_update();
    EXPECT_TRUE(chmap_announce_busy());
    EXPECT_EQ(g_chmap_state.cursor.cell, 0) << "no move while the announcement runs";
    u32 waited = 1;
    for (; waited < 70 && g_chmap_counts.cues[kMapCueWave] == 0; ++waited) chmap_update();
    EXPECT_GE(waited, 60u) << "a second";
    EXPECT_LE(waited, 62u) << "a second";
    EXPECT_EQ(g_chmap_counts.cues[kMapCueWave], 1u);
    EXPECT_EQ(g_chmap_report.state, 2);
    // The wave: depth 1 reaches 0x205 (bit 5), depth 2 0x209 (bit 9).
    for (u32 i = 0; i < 31; ++i) chmap_update();
    EXPECT_EQ(g_chmap_counts.cues[kMapCueReward], 1u);
    for (u32 i = 0; i < 30; ++i) chmap_update();
    EXPECT_EQ(g_chmap_counts.cues[kMapCueReward], k.names == 1 ? 1u : 2u);
    for (u32 i = 0; i < 40 && g_chmap_report.state == 2; ++i) chmap_update();
    ASSERT_EQ(g_chmap_report.state, 3);
    EXPECT_EQ(g_chmap_counts.cues[kMapCueNotice], 1u);
    EXPECT_EQ(g_chmap_report.count, 0u);
    const MessageSlot* slot = message_slot(0, 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->pending.kind, kMessageNotice);
    EXPECT_GE(slot->pending.button, 420);
    EXPECT_LE(slot->pending.button, 423);
    const std::string text(slot->pending.value.body.literal.text, slot->pending.value.body.literal.length);
    char a[256], b[256];
    const std::string first = unlock_reward_label(5, sizeof(a), a);
    const std::string second = unlock_reward_label(9, sizeof(b), b);
    const size_t colon = text.find(":\n");
    ASSERT_NE(colon, std::string::npos) << text;
    EXPECT_EQ(text.substr(colon), k.names == 1 ? ":\n" + first : ":\n" + first + "\n" + second);
    // Still busy until the notice is dismissed; then cue 26 and idle.
    chmap_update();
    EXPECT_TRUE(chmap_announce_busy());
    message_slot(0, 1)->answered = 1;
    chmap_update();
    EXPECT_FALSE(chmap_announce_busy());
    EXPECT_EQ(g_chmap_counts.cues[kMapCueSelect], 1u);
    EXPECT_EQ(message_slot(0, 1)->pending.kind, kMessageWithdraw);
    message_slot(0, 1)->answered = 0;
    // Input moves the cursor again.
    press(kRight);
    chmap_update();
    EXPECT_EQ(g_chmap_state.cursor.cell, at(0x100));
  }
}

TEST_F(ChallengeMapNavTest, UpdateZoomsSelectsStartsAndCloses) {
  build(g_map_links, kMapLinks);
  chmap_reach(0, save_, nullptr);
  chmap_enter();
  g_chmap_state.state = kMapBrowsing;
  chmap_panel_select_begin();
  EXPECT_EQ(g_hud_panels.challenge.panel.header.wanted, 1);
  EXPECT_EQ(g_hud_panels.challenge.kind, 0u) << "the start cell: the prompt";
  // Ten frames of input delay: a press is ignored.
  press(kRight);
  chmap_update();
  EXPECT_EQ(g_chmap_state.cursor.cell, 0);
  release();
  for (u32 i = 0; i < 10; ++i) chmap_update();
  press(kRight);
  chmap_update();
  release();
  for (u32 i = 0; i < 90; ++i) chmap_update();
  // Each update copies the map clock into the effect clock.
  EXPECT_GT(g_chmap_state.clock, 0.0);
  EXPECT_EQ(g_effect_clock, g_chmap_state.clock);
  EXPECT_EQ(g_chmap_state.cursor.cell, at(0x103));
  EXPECT_EQ(g_save.live_options.map_cursor, at(0x103));
  EXPECT_EQ(g_hud_panels.challenge.kind, 1u);
  EXPECT_EQ(g_hud_panels.challenge.index, 3u);
  EXPECT_NEAR(g_chmap_state.zoom, -0.8f, 0.05f);
  // Confirm: information, zoomed on the cell's row at distance 20.
  press(kConfirm);
  chmap_update();
  EXPECT_EQ(g_chmap_state.state, kMapInformation);
  EXPECT_EQ(g_chmap_counts.cues[kMapCueExpand], 1u);
  EXPECT_EQ(g_hud_panels.challenge.target, 1.0f);
  release();
  for (u32 i = 0; i < 60; ++i) chmap_update();
  EXPECT_NEAR(g_chmap_state.distance, 20.0f, 0.1f);
  EXPECT_NEAR(g_chmap_state.zoom, -2.0f, 0.1f);
  // Confirm again: the challenge starts; the map closes and turns off
  // once its zoom passes 30.
  press(kConfirm);
  chmap_update();
  EXPECT_EQ(g_chmap_state.result, kMapResultStart);
  EXPECT_EQ(g_chmap_state.state, kMapClosing);
  EXPECT_EQ(g_chmap_state.cursor_id, 0x103);
  EXPECT_EQ(g_hud_panels.challenge.panel.header.wanted, 0);
  EXPECT_EQ(g_chmap_counts.cues[kMapCueSelect], 1u);
  release();
  u32 frames = 0;
  while (g_chmap_state.state != kMapOff && frames < 200) {
    chmap_update();
    ++frames;
    if (g_chmap_state.state != kMapOff) {
      EXPECT_LE(g_chmap_state.zoom, 30.0f);
    }
  }
  EXPECT_EQ(g_chmap_state.state, kMapOff);
  EXPECT_GT(g_chmap_state.zoom, 30.0f);
  // Off: the draw queues nothing.
  const u32 draws = g_chmap_counts.draws;
  chmap_draw();
  EXPECT_EQ(g_chmap_counts.draws, draws);
}

TEST_F(ChallengeMapNavTest, PointerClicksPendAndSelect) {
  small_map();
  chmap_enter();
  g_chmap_state.state = kMapBrowsing;
  g_chmap_state.input_delay = 0;
  // A cell no open link reaches: nothing.
  chmap_pick_click(at(0x105), 0, UiPickHit{});
  EXPECT_EQ(g_chmap_state.pending, kMapNoCell);
  chmap_pick_click(at(0x103), 0, UiPickHit{});
  EXPECT_EQ(g_chmap_state.pending, at(0x103));
  // A click on the pending cell selects.
  chmap_pick_click(at(0x103), 0, UiPickHit{});
  EXPECT_EQ(g_chmap_state.pointer_select, 1);
  chmap_pick_hover(at(0x101), true);
  EXPECT_EQ(g_chmap_state.hovered, at(0x101));
}

TEST_F(ChallengeMapNavTest, PathBandsJoinWithUAlongThem) {
  small_map();
  chmap_enter();
  g_chmap_state.camera_x = 10.0f;
  MapPathVertex out[256];
  MapReportStrip strips[kMapReportEntries];
  MapPathBuild b{out, 256, 0, 0, strips, 0};
  chmap_build_paths(false, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, &b);
  // Four same-row links (6 vertices each) and one turn (16).
  ASSERT_EQ(b.count, 4u * 6 + 16);
  EXPECT_EQ(b.dropped, 0u);
  // The first piece: start -> 0x100, repeated ends, u 0 to its length.
  EXPECT_EQ(std::memcmp(&out[0], &out[1], sizeof(MapPathVertex)), 0);
  EXPECT_EQ(std::memcmp(&out[4], &out[5], sizeof(MapPathVertex)), 0);
  EXPECT_EQ(out[0].u, 0.0f);
  EXPECT_EQ(out[0].v, 0.0f);
  EXPECT_EQ(out[2].v, 1.0f);
  const Vec4 a = chmap_grid_to_world(0, 2, 2.0f), e = chmap_grid_to_world(1, 2, 2.0f);
  const f32 len = std::sqrt((e.x - a.x) * (e.x - a.x) + (e.y - a.y) * (e.y - a.y) + (e.z - a.z) * (e.z - a.z));
  EXPECT_NEAR(out[4].u, len, 1e-4f);
  EXPECT_NEAR(out[2].y - out[0].y, 1.0f, 1e-5f) << "half a unit either side along the up axis";
  EXPECT_EQ(out[0].colour, 0u) << "an open link";
  // The turn 0x100 -> 0x102 (slot 0): u grows monotonically, the fan's
  // outer vertices 1 or 1/cos(22.5) from the inner corner.
  // Cells in index order, links in slot order: start -> 0x100 (0-5),
  // 0x100 -> 0x102 (the turn, 6-21), 0x100 -> 0x101 (22-27), ...
  const MapPathVertex* t = &out[6];
  EXPECT_EQ(std::memcmp(&t[0], &t[1], sizeof(MapPathVertex)), 0);
  EXPECT_EQ(std::memcmp(&t[14], &t[15], sizeof(MapPathVertex)), 0);
  EXPECT_EQ(t[0].u, 0.0f);
  for (u32 i = 1; i < 16; ++i) EXPECT_GE(t[i].u, t[i - 1].u - 1e-6f) << i;
  const MapPathVertex& pivot = t[4];
  for (u32 k = 0; k < 5; ++k) {
    const MapPathVertex& o = t[3 + 2 * k];
    EXPECT_EQ(t[4 + 2 * k].x, pivot.x);
    const f32 r = std::sqrt((o.x - pivot.x) * (o.x - pivot.x) + (o.y - pivot.y) * (o.y - pivot.y) +
                            (o.z - pivot.z) * (o.z - pivot.z));
    EXPECT_NEAR(r, (k & 1u) != 0 ? 1.0f / std::cos(3.14159265f / 8) : 1.0f, 1e-3f) << k;
  }
  // u: the legs' lengths and 0.15 of the outer edge round the turn.
  const auto dist = [](const MapPathVertex& p, const MapPathVertex& q) {
    return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
  };
  f32 outer = 0.0f;
  for (u32 k = 0; k < 4; ++k) outer += dist(t[3 + 2 * k], t[5 + 2 * k]);
  EXPECT_NEAR(t[11].u, dist(t[2], t[4]) + 0.15f * outer, 1e-4f);
  EXPECT_NEAR(t[15].u, dist(t[2], t[4]) + 0.15f * outer + dist(t[4], t[14]), 1e-4f);
  EXPECT_LE(16u, kMapReportStripVertices);
  // A closed link keeps its colour; a conditional one its own.
  for (u32 i = 0; i < g_chmap.cell_count; ++i) {
    for (u8& kind : g_chmap.cells[i].forward_kind) kind &= static_cast<u8>(~kMapLinkOpen);
  }
  g_chmap.cells[at(0x100)].forward_kind[1] |= kMapLinkConditional;
  chmap_build_paths(false, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, &b);
  EXPECT_EQ(out[0].colour, 0xE5FF66u);
  EXPECT_EQ(out[6].colour, 0xE5FF66u);
  EXPECT_EQ(out[22].colour, 0xFFFF7Fu);
}

TEST_F(ChallengeMapNavTest, ReportLinksAreRevealedFromTheirSource) {
  const MapLink links[] = {{0x000, 0x100, 2, 0, -1}, {0x100, 0x205, 2, 0, -1}, {0x205, 0x209, 2, 0, -1}};
  build(links, 3);
  chmap_reach(0, save_, nullptr);
  save_->challenge_progress[0] = 1;
  chmap_reach(at(0x100), save_, &g_chmap_report);
  chmap_enter();
  g_chmap_report.state = 2;
  g_chmap_report.wave_position = 1.25f;
  MapPathVertex out[64];
  MapReportStrip strips[kMapReportEntries];
  MapPathBuild b{out, 64, 0, 0, strips, 0};
  chmap_build_paths(false, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, &b);
  ASSERT_EQ(b.strip_count, 2u);
  EXPECT_EQ(b.count, 6u) << "the start's link only";
  for (u32 s = 0; s < 2; ++s) {
    const MapReportStrip& r = strips[s];
    ASSERT_EQ(r.count, 6);
    EXPECT_EQ(r.vertices[0].colour, 0xE5FF66u) << "not yet open in colour";
    const f32 u_end = r.vertices[5].u;
    EXPECT_NEAR(r.front, (1.25f - static_cast<f32>(s)) * (u_end + 1.0f) - 1.0f, 1e-4f);
  }
  // Without a running announcement they join the main strip.
  g_chmap_report.state = 0;
  chmap_build_paths(false, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, &b);
  EXPECT_EQ(b.strip_count, 0u);
  EXPECT_EQ(b.count, 18u);
}

TEST_F(ChallengeMapNavTest, MarkersCircleAndTheRewardSinksAndTurns) {
  g_chmap_state.seed = 0x1234u;
  const Vec4 centre{3.0f, 4.0f, 5.0f, 0.0f};
  for (u32 i = 0; i < 3; ++i) {
    const Vec4 p0 = chmap_marker_position(7, i, 0.0, centre);
    const Vec4 half = chmap_marker_position(7, i, 1.0, centre);
    const Vec4 p2 = chmap_marker_position(7, i, 2.0, centre);
    const f32 r = std::sqrt((p0.x - 3) * (p0.x - 3) + (p0.y - 4) * (p0.y - 4) + (p0.z - 5) * (p0.z - 5));
    EXPECT_NEAR(r, 1.5f, 1e-4f);
    EXPECT_NEAR(p2.x, p0.x, 1e-3f);
    EXPECT_NEAR(p2.y, p0.y, 1e-3f);
    EXPECT_NEAR(p2.z, p0.z, 1e-3f);
    // Half a revolution after a second: opposite through the cell's
    // plane (not the same point).
    EXPECT_GT(std::fabs(half.x - p0.x) + std::fabs(half.y - p0.y) + std::fabs(half.z - p0.z), 1e-2f);
  }
  const Vec4 other = chmap_marker_position(7, 1, 0.0, centre);
  EXPECT_NE(other.x, chmap_marker_position(7, 0, 0.0, centre).x);
  struct Case {
    f32 s, angle, height;
  };
  // f = 0.5 eases to 0.5; f = 0.5 of (0.5, 1.0) too; 1.1 is halfway
  // between the last two keys.
  for (const Case& k : {Case{0.0f, 0.0f, 1.0f}, Case{0.25f, 0.0f, 0.5f}, Case{0.5f, 0.0f, 0.0f},
                        Case{0.75f, 3.14159265f / 2, 0.0f}, Case{1.0f, 3.14159265f, 0.0f},
                        Case{1.1f, (3.14159265f + 1.5f) / 2, 0.75f}, Case{2.0f, 1.5f, 1.5f}}) {
    f32 angle = -1.0f, height = -1.0f;
    chmap_reward_pose(k.s, &angle, &height);
    EXPECT_NEAR(angle, k.angle, 1e-4f) << k.s;
    EXPECT_NEAR(height, k.height, 1e-4f) << k.s;
  }
  // The easing itself: a quarter of the way eases to 0.375 x 2 - 0.5.
  f32 angle = 0.0f, height = 0.0f;
  chmap_reward_pose(0.125f, &angle, &height);
  EXPECT_NEAR(height, 1.0f - (2.0f * (0.25f + 0.25f * 0.25f) - 0.5f), 1e-5f);
}

TEST_F(ChallengeMapNavTest, PathVectorsStayFixedWhileTheMapIsOpen) {
  g_chmap_state.seed = 77;
  Vec4 a[5], b[5];
  chmap_path_vectors(0.0f, a);
  chmap_path_vectors(0.0f, b);
  EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
  for (u32 i = 0; i < 4; ++i) {
    const f32* v = &a[0].x;
    EXPECT_GE(v[i], 0.2f);
    EXPECT_LT(v[i], 1.0f);
    EXPECT_GE((&a[1].x)[i], 0.0f);
    EXPECT_LT((&a[1].x)[i], 1.0f);
    EXPECT_GE((&a[2].x)[i], 0.6f - 1e-5f);
    EXPECT_LE((&a[2].x)[i], 1.0f + 1e-5f);
    EXPECT_EQ((&a[3].x)[i], 1.0f);
  }
  EXPECT_EQ(a[4].x, 128.0f);
  EXPECT_EQ(a[4].y, 0.0f);
  g_chmap_state.seed = 78;
  chmap_path_vectors(0.0f, b);
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
}
