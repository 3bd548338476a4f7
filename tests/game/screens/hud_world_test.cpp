// The in-world HUD: meter bars, flashes from the setters, the rows' cycle
// (delays, slide, wipe bands, lit, closing and release, re-wanted rows,
// stale handles after a restart), the housings' placement and the frame's
// draw order and packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/fx/fx_emit_record.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_system.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "game/screens/hud_world.h"
#include "game/screens/hud_presets.h"
#include "engine/fx/fx_packets.h"

namespace {

class HudWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hud_kinds_compute_dims();
    hud_led_pools_init();
  }
  void SetUp() override {
    rand_state_fixed_start(&g_frame.random);
    hud_reset_for_tests();
    emit_packet_records_clear();
  }
  void TearDown() override { hud_reset_for_tests(); }

  static void want_all(bool on) {
    for (u32 r = 0; r < kHudRows; ++r) hud_row_wanted_set(r, on);
  }
  // Frames until every row is lit (at most `limit`); the count.
  static u32 run_until_lit(u32 limit) {
    for (u32 f = 1; f <= limit; ++f) {
      hud_update();
      bool all = true;
      for (const HudMeterRow& r : g_hud.rows) all = all && r.stage == kHudStageLit;
      if (all) return f;
    }
    return 0;
  }
  static LedPanel* panel(u32 row) {
    return led_panel_lookup(&g_hud_pools[kHudRowLayout[row].kind].pool, g_hud.rows[row].handle);
  }
  static void still_oscillators() {
    for (HudHousing& h : g_hud.housings) {
      for (HudOscillator& o : h.angle) o = HudOscillator{0, 0, 1, 0};
      for (HudOscillator& o : h.height) o = HudOscillator{0, 0, 1, 0};
    }
  }
};

TEST_F(HudWorld, KindsAndTables) {
  EXPECT_EQ(g_hud_kind_dims[0].columns, 10);
  EXPECT_EQ(g_hud_kind_dims[0].rows, 35);
  EXPECT_EQ(g_hud_kind_dims[1].columns, 88);
  EXPECT_EQ(g_hud_kind_dims[1].rows, 10);
  EXPECT_EQ(g_hud_pools[0].pool.capacity, 2);
  EXPECT_EQ(g_hud_pools[1].pool.capacity, 1);
  EXPECT_EQ(g_hud_pools[0].blocks.free_count, 2u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g_hud_pools[0].pool.panels) % 16, 0u);
  // Both kinds' panels draw as balls lit by the panel's two lights (the
  // menu signs keep their orbs): a faint blue ambient, reach 0.6, the
  // square fall-off.
  for (const HudLedPool& k : g_hud_pools) {
    const LedReflection* r = k.pool.desc->reflection;
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->prefer_balls, 0);
    ASSERT_NE(r->balls, nullptr);
    EXPECT_FLOAT_EQ(r->balls->ambient[2], 0.1f);
    EXPECT_FLOAT_EQ(r->balls->range, 0.6f);
    EXPECT_FLOAT_EQ(r->balls->a + r->balls->b + r->balls->c, 2.0f);
    EXPECT_FLOAT_EQ(r->balls->b, 0.0f);
  }
  // Ramps: green, yellow at 0.6, red; red in the low byte.
  EXPECT_EQ(hud_ramp_sample(kHudMeterDescs[0].ramp, 3, 0.0f), 0xFF00FF00u);
  EXPECT_EQ(hud_ramp_sample(kHudMeterDescs[0].ramp, 3, 0.6f), 0xFF00FFFFu);
  EXPECT_EQ(hud_ramp_sample(kHudMeterDescs[1].ramp, 3, 1.0f), 0xFF0000FFu);
  char text[16];
  hud_score_format(1234, text, sizeof(text));
  EXPECT_STREQ(text, "0000001234");
  hud_score_format(-5, text, sizeof(text));
  EXPECT_STREQ(text, "-000000005");
}

TEST_F(HudWorld, BarsLightFromTheBottomAndRevealLeftToRight) {
  struct Case {
    u32 value;
    u32 first_lit;  // the first lit row (from the top) that is not dark
  };
  for (const Case c : {Case{0, 20}, Case{7, 13}, Case{20, 0}, Case{25, 0}}) {
    for (u32 n = 0; n < 20; ++n) EXPECT_EQ(hud_lit_row_dark(n, c.value), n < c.first_lit) << c.value << " " << n;
  }
  // At rest (level 0 to 1) bars are 3 to 8 cells; the wipe reveals them.
  EXPECT_EQ(hud_bar_width(0.0f, 8, 0.0f), 3);
  EXPECT_EQ(hud_bar_width(1.0f, 8, 0.0f), 8);
  EXPECT_EQ(hud_bar_width(0.5f, 8, 0.0f), 6);
  EXPECT_EQ(hud_bar_width(1.0f, 8, -1.0f), 0);
  EXPECT_EQ(hud_bar_width(1.0f, 8, -0.75f), 2);
  EXPECT_EQ(hud_bar_width(1.0f, 8, -0.5f), 4);

  // The health panel with 7: the bottom seven lit rows carry the ramp.
  hud_meter_set_value(0, 7);
  want_all(true);
  ASSERT_NE(run_until_lit(600), 0u);
  for (u32 f = 0; f < 120; ++f) hud_update();  // the level bias settles
  LedPanel* p = panel(0);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->cells, nullptr);
  const HudKind& k = kHudKinds[0];
  for (u32 g = 0; g < 10; ++g) {
    for (u32 i = 0; i < 2; ++i) {
      const u32 n = g * 2 + i;
      const LedCell* line = p->cells + (k.margin_y + g * 3 + i) * p->grid->columns;
      const bool lit = n >= 13;
      EXPECT_EQ(line[k.margin_x].colour != 0, lit) << n;
      // Three cells at least, no more than the inner width.
      EXPECT_EQ(line[k.margin_x + 2].colour != 0, lit) << n;
      if (lit) {
        EXPECT_EQ(line[k.margin_x].colour, 0xFF00FF00u);  // green at the left
      }
    }
  }
}

TEST_F(HudWorld, FlashesFromValuesScoreAndMessages) {
  // A first value is only stored; an equal one fires nothing.
  hud_meter_set_value(0, 10);
  hud_meter_set_value(0, 10);
  EXPECT_EQ(g_hud_counts.flashes, 0u);
  hud_meter_set_value(0, 8);
  EXPECT_FLOAT_EQ(g_hud.rows[0].loss.value, 1.0f);
  EXPECT_EQ(g_hud.rows[0].loss.age, 0.0f);
  EXPECT_GT(g_hud.meters[0].shake, 0.0f);
  hud_meter_set_value(0, 12);
  EXPECT_FLOAT_EQ(g_hud.rows[0].gain.value, 1.0f);
  EXPECT_EQ(g_hud_counts.flashes, 2u);

  struct Step {
    i32 score;
    f32 gain;
    f32 loss;
  };
  hud_score_set(100);  // first: stored
  EXPECT_EQ(g_hud_counts.flashes, 2u);
  const Step steps[] = {
      {101, 0.0f, 0.0f},           // a change of 1 adds 0.1 ln 1 = 0
      {1101, 0.0f, 0.6907755f},    // 1000 more: the loss flash
      {101, 0.6907755f, 0.6907755f},  // 1000 less: the gain flash
      {101, 0.6907755f, 0.6907755f},  // equal: nothing
  };
  for (const Step& s : steps) {
    hud_score_set(s.score);
    EXPECT_NEAR(g_hud.rows[2].gain.value, s.gain, 1e-5f) << s.score;
    EXPECT_NEAR(g_hud.rows[2].loss.value, s.loss, 1e-5f) << s.score;
  }
  EXPECT_EQ(g_hud_counts.flashes, 5u);

  hud_message_set("COMBO 50");
  EXPECT_FLOAT_EQ(g_hud.rows[2].gain.value, 1.5f);
  EXPECT_EQ(g_hud.score.message_on, 1);
  EXPECT_EQ(g_hud.score.message_length, 8);
  g_hud.rows[2].gain.value = 0.5f;
  hud_message_set("COMBO 75");  // already on: +0.34
  EXPECT_FLOAT_EQ(g_hud.rows[2].gain.value, 0.84f);
  hud_score_set(101);  // taken off
  EXPECT_FLOAT_EQ(g_hud.rows[2].gain.value, 1.5f);
  EXPECT_EQ(g_hud.score.message_on, 0);

  const std::string long_text(200, 'x');
  hud_message_set(long_text.c_str());
  EXPECT_EQ(g_hud.score.message_length, 127);
  EXPECT_EQ(std::strlen(g_hud.score.message), 127u);
}

TEST_F(HudWorld, RowsOpenWipeLightCloseAndRelease) {
  want_all(true);
  std::vector<i16> meter_band_x;
  std::vector<i16> score_band_y;
  u32 score_waiting = 0;
  u32 score_wipe_wait = 0;
  for (u32 f = 0; f < 600; ++f) {
    hud_update();
    const HudMeterRow& s = g_hud.rows[2];
    if (s.state == kHudOpening && s.show.target == 0.0f) ++score_waiting;
    if (s.stage == kHudStageWiping && s.wipe_y.target != 0.0f) ++score_wipe_wait;
    if (g_hud.rows[0].stage == kHudStageWiping) meter_band_x.push_back(g_hud.rows[0].band_x);
    if (s.stage == kHudStageWiping && s.wipe_y.target == 0.0f) score_band_y.push_back(s.band_y);
  }
  EXPECT_EQ(score_waiting, 21u);  // 0.35 s
  EXPECT_EQ(score_wipe_wait, 13u);  // the frame it starts wiping, then 0.2 s
  ASSERT_GE(meter_band_x.size(), 3u);
  for (size_t i = 1; i < meter_band_x.size(); ++i) EXPECT_GE(meter_band_x[i], meter_band_x[i - 1]);
  EXPECT_LT(meter_band_x.front(), meter_band_x.back());
  ASSERT_GE(score_band_y.size(), 3u);
  for (size_t i = 1; i < score_band_y.size(); ++i) EXPECT_LE(score_band_y[i], score_band_y[i - 1]);
  for (const HudMeterRow& r : g_hud.rows) {
    EXPECT_EQ(r.state, kHudShown);
    EXPECT_EQ(r.stage, kHudStageLit);
    EXPECT_NE(r.handle, 0u);
  }
  EXPECT_EQ(g_hud_counts.rows_lit, 3u);
  // The health icon drifts once its panel wipes: a unit quaternion within
  // its angles, towards a new target after each arrival.
  EXPECT_EQ(g_hud.drift.started, 1);
  EXPECT_GE(g_hud.drift.targets, 2u);
  const Vec4 q = g_hud.drift.current;
  EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-4f);
  EXPECT_GT(q.w, std::cos(0.5f * 0.7f));
  // No housing model here: the panels have no place to offer.
  EXPECT_FALSE(hud_health_panel_position(nullptr));
  EXPECT_FALSE(hud_rewind_anchor_world(nullptr));

  // The option off: the score row waits its hide delay, then every row
  // tilts out and is released.
  want_all(false);
  u32 score_held = 0;
  u32 released_at[3] = {};
  for (u32 f = 1; f <= 240; ++f) {
    hud_update();
    if (g_hud.rows[2].state == kHudClosing && g_hud.rows[2].show.target == 1.0f) ++score_held;
    for (u32 r = 0; r < 3; ++r)
      if (released_at[r] == 0 && g_hud.rows[r].state == kHudHidden) released_at[r] = f;
  }
  EXPECT_EQ(score_held, 21u);
  for (u32 r = 0; r < 3; ++r) {
    EXPECT_NE(released_at[r], 0u) << r;
    EXPECT_EQ(g_hud.rows[r].handle, 0u);
  }
  EXPECT_GT(released_at[2], released_at[0]);
  EXPECT_EQ(g_hud_pools[0].pool.live, 0);
  EXPECT_EQ(g_hud_pools[1].pool.live, 0);
}

TEST_F(HudWorld, RewantedWhileClosingKeepsItsPanelAndComesBackLit) {
  want_all(true);
  ASSERT_NE(run_until_lit(600), 0u);
  const u32 handle = g_hud.rows[0].handle;
  want_all(false);
  for (u32 f = 0; f < 6; ++f) hud_update();
  ASSERT_EQ(g_hud.rows[0].state, kHudClosing);
  want_all(true);
  hud_update();
  EXPECT_NE(g_hud.rows[0].state, kHudClosing);
  EXPECT_EQ(g_hud.rows[0].handle, handle);
  LedPanel* p = panel(0);
  ASSERT_NE(p, nullptr);
  const u32 n = p->grid->columns * p->grid->rows;
  for (u32 i = 0; i < n; ++i) ASSERT_EQ(p->cells[i].life, kLedForever) << i;
  ASSERT_NE(run_until_lit(600), 0u);
  EXPECT_EQ(g_hud.rows[0].handle, handle);

  // A restart empties the pools: the old handle names nothing.
  hud_reset(0);
  EXPECT_EQ(led_panel_lookup(&g_hud_pools[0].pool, handle), nullptr);
  EXPECT_EQ(g_hud.rows[0].handle, 0u);
  EXPECT_EQ(g_hud_pools[0].pool.live, 0);
}

TEST_F(HudWorld, PlacementKeepsToTheEdges) {
  still_oscillators();
  const Mat34 r = math_mat34_identity();
  for (const f32 aspect : {4.0f / 3.0f, 16.0f / 9.0f, 21.0f / 9.0f}) {
    hud_camera_set(math_mat34_identity(), 0.5f, aspect);
    const HudHousingDesc& d = kHudHousingDescs[0];
    const Mat34 m = hud_place_screen_anchored(r, d.scale, d.position, d.anchor, d.offset);
    const f32 half_height = 15.0f * 0.5f;
    const f32 edge = half_height * aspect;
    EXPECT_NEAR((edge - m.r[0].w) / half_height, 0.434f, 1e-5f) << aspect;
    const HudHousingDesc& e = kHudHousingDescs[1];
    const Mat34 mirrored = hud_place_screen_anchored(r, e.scale, e.position, e.anchor, e.offset);
    EXPECT_NEAR(mirrored.r[0].w, -m.r[0].w, 1e-5f);
    EXPECT_NEAR(m.r[2].w, 15.0f, 1e-6f);
  }
  // Hidden tilt: -135 degrees about Z, mirrored on the left housing.
  hud_camera_set(math_mat34_identity(), 0.5f, 16.0f / 9.0f);
  want_all(true);
  hud_update();
  still_oscillators();
  g_hud.rows[0].show.value = 0.0f;
  g_hud.rows[1].show.value = 0.0f;
  hud_meter_rows_place();
  const f32 c = std::cos(-2.3561945f), s = std::sin(-2.3561945f);
  EXPECT_NEAR(g_hud.housings[0].world.r[1].x, s * 0.11f, 1e-5f);
  EXPECT_NEAR(g_hud.housings[0].world.r[0].x, c * 0.11f, 1e-5f);
  // Housing 1 turns by pi about Y; its tilt is the opposite one.
  EXPECT_NEAR(g_hud.housings[1].world.r[1].x, -s * -0.11f, 1e-5f);
  // The score halves sit symmetrically about the centre.
  hud_score_row_place();
  EXPECT_NEAR(g_hud.housings[2].world.r[0].w, -g_hud.housings[3].world.r[0].w, 1e-5f);
  EXPECT_NEAR(g_hud.housings[2].world.r[1].w, g_hud.housings[3].world.r[1].w, 1e-5f);
}

TEST_F(HudWorld, PanelFrameFromTheCornerBonesFacesTheCamera) {
  hud_camera_set(math_mat34_identity(), 0.5f, 16.0f / 9.0f);
  const u8 stand_in = 0;
  HudHousing& h = g_hud.housings[0];
  h.model = &stand_in;
  h.node_count = 3;
  for (u32 i = 0; i < 3; ++i) {
    h.bones[i] = static_cast<i8>(i);
    h.pose[i] = math_mat34_identity();
  }
  h.pose[1].r[1].w = 1.0f;   // first corner above
  h.pose[2].r[1].w = -1.0f;  // second below
  Vec4 where;
  EXPECT_FALSE(hud_health_panel_position(&where));
  EXPECT_FALSE(hud_rewind_anchor_world(&where));
  hud_row_wanted_set(0, true);
  for (u32 f = 0; f < 200 && g_hud.rows[0].state != kHudShown; ++f) hud_update();
  ASSERT_EQ(g_hud.rows[0].state, kHudShown);
  still_oscillators();
  g_hud.rows[0].show.value = 1.0f;
  hud_meter_rows_place();
  const Mat34& frame = g_hud.rows[0].panel_frame;
  EXPECT_LT(frame.r[2].z, 0.0f);
  EXPECT_NEAR(frame.r[0].z * frame.r[0].z + frame.r[1].z * frame.r[1].z + frame.r[2].z * frame.r[2].z, 1.0f, 1e-4f);
  EXPECT_TRUE(hud_health_panel_position(&where));
  EXPECT_NEAR(where.x, h.world.r[0].w, 1e-4f);
  // The slider bone follows the slide spring.
  EXPECT_NEAR(h.pose[0].r[0].w,
              kHudKinds[0].slide_hidden + (kHudKinds[0].slide_shown - kHudKinds[0].slide_hidden) * g_hud.rows[0].slide.value,
              1e-5f);
}

// The score's digits stay readable while the score changes: in a level
// whose score counts down every drop fires the score row's gain flash,
// which kicks its cells and spreads the two halves apart (the panel
// widens) while the halves sway. Scoring every half second, as level 1
// does, every cell is back within 0.4 of a cell's pitch of its place on the
// panel (across the view) within ten frames of each change and stays there
// until the next.
TEST_F(HudWorld, ScoreDigitsSettleBetweenChanges) {
  hud_camera_set(math_mat34_identity(), 0.4245f, 16.0f / 9.0f);
  const u8 stand_in = 0;
  for (u32 i = 2; i < 4; ++i) {
    HudHousing& h = g_hud.housings[i];
    h.model = &stand_in;
    h.node_count = 4;
    for (u32 b = 0; b < 3; ++b) h.bones[b] = static_cast<i8>(b + 1);
    for (u32 n = 0; n < 4; ++n) h.pose[n] = math_mat34_identity();
    // The generated score half's corners: 69 along +x, 6 below the pivot.
    for (u32 n = 2; n < 4; ++n) {
      h.pose[n].r[0].w = 69.0f;
      h.pose[n].r[1].w = -6.0f;
      h.pose[n].r[2].w = -0.6f;
    }
  }
  // The halves sway at the top of the score set's ranges, out of step.
  const HudOscSet& sway = *kHudHousingDescs[2].oscillators;
  for (u32 i = 2; i < 4; ++i) {
    for (u32 k = 0; k < 3; ++k) {
      const f32 phase = static_cast<f32>(i * 3 + k);
      const f32 a = sway.angle_amp[1], ar = sway.angle_rate[1];
      const f32 h = sway.height_amp[1], hr = sway.height_rate[1];
      g_hud.housings[i].angle[k] = HudOscillator{a * std::cos(phase), a * std::sin(phase), std::cos(ar), std::sin(ar)};
      g_hud.housings[i].height[k] = HudOscillator{h * std::cos(phase), h * std::sin(phase), std::cos(hr), std::sin(hr)};
    }
  }
  i32 score = 640150;
  hud_score_set(score);
  hud_row_wanted_set(2, true);
  u32 f = 0;
  for (; f < 600 && g_hud.rows[2].stage != kHudStageLit; ++f) {
    hud_score_set(score);
    hud_update();
  }
  ASSERT_EQ(g_hud.rows[2].stage, kHudStageLit);
  for (u32 i = 0; i < 120; ++i) {
    hud_score_set(score);
    hud_update();
  }
  const LedPanel* p = panel(2);
  ASSERT_NE(p, nullptr);
  const u32 columns = p->grid->columns, rows = p->grid->rows;
  // The widest a cell stands from its place across the view, in pitches.
  auto worst = [&] {
    const Vec4 x = math_mat34_column(p->transform, 0);
    const f32 pitch = 2.0f * std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z) / static_cast<f32>(columns - 1);
    f32 most = 0.0f;
    for (u32 r = 0; r < rows; ++r) {
      for (u32 c = 0; c < columns; ++c) {
        const LedCell& cell = p->cells[r * columns + c];
        if (cell.life == 0) continue;
        const f32 u = -1.0f + 2.0f * static_cast<f32>(c) / static_cast<f32>(columns - 1);
        const f32 v = 1.0f - 2.0f * static_cast<f32>(r) / static_cast<f32>(rows - 1);
        const Vec4 rest = math_mat34_transform_point(p->transform, Vec4{u, v, 0, 1});
        most = std::max(most, std::hypot(cell.x - rest.x, cell.y - rest.y) / pitch);
      }
    }
    return most;
  };
  constexpr f32 kNear = 0.4f;
  EXPECT_LT(worst(), kNear);
  u32 kicked = 0;
  for (u32 change = 0; change < 12; ++change) {
    score -= 25;
    u32 settled_at = 0;
    f32 peak = 0.0f;
    for (u32 i = 1; i <= 30; ++i) {
      hud_score_set(score);
      hud_update();
      const f32 w = worst();
      peak = std::max(peak, w);
      if (w < kNear && settled_at == 0) settled_at = i;
      if (settled_at != 0) {
        EXPECT_LT(w, kNear) << "change " << change << ", frame " << i << " after it";
      }
    }
    kicked += peak >= 1.0f;
    EXPECT_NE(settled_at, 0u) << "change " << change << ": still " << worst() << " pitches off";
    EXPECT_LE(settled_at, 10u) << "change " << change;
  }
  // Each change still moves the cells (the gain's kick and spread).
  EXPECT_EQ(kicked, 12u);
  EXPECT_EQ(g_hud.score.shown, 640150 - 12 * 25);
}

TEST_F(HudWorld, DrawOrderPacketsAndLights) {
  want_all(true);
  ASSERT_NE(run_until_lit(600), 0u);
  emit_packet_records_clear();
  emit_packets_clear();
  // The packets go to the command arena's particle list.
  u8* const mark = mem_up_mark(&g_arena);
  gfx_item_types_clear();
  gfx_command_arena_init();
  DrawListSet* set = &gfx_get_draw_lists()->set;
  set->layer_count = kDrawListLayers;
  gfx_layer_bins_clear(set);
  g_renderer.current_layers = set;
  ASSERT_TRUE(fx_list_register());
  fx_presets_init();
  const u32 queued = g_hud_counts.packets_queued;
  hud_draw();
  // Copies of the particle layer's packets (the arena goes back below).
  std::vector<EmitPacketNode> nodes;
  for (u32 ref = set->layers[kFxDefaultLayer].bins[fx_list_bin()].head; ref != 0; ref = gfx_node_at(ref)->next) {
    nodes.push_back(*gfx_node_at<EmitPacketNode>(ref));
  }
  gfx_layer_bins_clear(set);
  gfx_command_arena_reset();
  g_command_arena = CommandArena{};
  gfx_item_types_clear();
  g_renderer.current_layers = nullptr;
  mem_up_restore(&g_arena, mark);
  ASSERT_EQ(g_hud_draw_log.count, 4u);
  EXPECT_EQ(g_hud_draw_log.order[0], kHudDrawMeters);
  EXPECT_EQ(g_hud_draw_log.order[1], kHudDrawScore);
  EXPECT_EQ(g_hud_draw_log.order[2], kHudDrawHousings);
  EXPECT_EQ(g_hud_draw_log.order[3], kHudDrawPools);
  // The first meter row: one packet on layer 126 seeded by one LCG step,
  // four on layer 128 chained from the third seed.
  const HudMeterRow& r = g_hud.rows[0];
  const EmitPacketRecord* first = emit_packet_record_at(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->seed, r.seed_a * 1664525u + 1013904223u);
  EXPECT_EQ(first->layer, 126);
  EXPECT_FLOAT_EQ(first->intensity, 1.0f);
  EXPECT_EQ(first->time, r.clock_a_frozen);
  u32 seed = r.seed_b;
  for (u32 i = 1; i <= 4; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const EmitPacketRecord* p = emit_packet_record_at(i);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->seed, seed);
    EXPECT_EQ(p->layer, 128);
  }
  // The health meter's own packets carry its seed's marks.
  const EmitPacketRecord* health = emit_packet_record_at(5);
  ASSERT_NE(health, nullptr);
  EXPECT_EQ(health->seed, g_hud.meters[0].seed ^ 0x2770A399u);
  // Each packet with a definition is queued for the particle renderer: the
  // row's panel packet and the health meter's small arc among them, each
  // at its whole frame (rotation and point) with its layer byte as its
  // order and its intensity as its scale.
  EXPECT_GT(g_hud_counts.packets_queued, queued);
  const auto queued_with = [&](const EmitterDef* def, u32 want_seed) -> const EmitPacketNode* {
    for (const EmitPacketNode& p : nodes) {
      if (p.def == def && static_cast<u32>(p.seed) == want_seed) return &p;
    }
    return nullptr;
  };
  const EmitPacketNode* panel_packet = queued_with(kHudKinds[0].effects[1], r.seed_a * 1664525u + 1013904223u);
  ASSERT_NE(panel_packet, nullptr);
  EXPECT_EQ(panel_packet->node.head.order, 126);
  EXPECT_FLOAT_EQ(panel_packet->scale, 1.0f);
  for (u32 row = 0; row < 3; ++row) {
    for (u32 col = 0; col < 4; ++col) {
      const f32 want = (&r.panel_frame.r[row].x)[col];
      EXPECT_FLOAT_EQ(panel_packet->transform[row][col], want) << row << " " << col;
    }
  }
  u32 corner_seed = r.seed_b * 1664525u + 1013904223u;
  const EmitPacketNode* corner = queued_with(kHudKinds[0].effects[2], corner_seed);
  if (corner != nullptr) {
    EXPECT_EQ(corner->node.head.order, 128);
  }
  EXPECT_NE(queued_with(&fxdef_hud_arc_small_a, g_hud.meters[0].seed ^ 0x2770A399u), nullptr);
  EXPECT_EQ(health->def, &fxdef_hud_arc_small_a);
  // Lights at rest, lit, no flash: the rest colour (the pulse band is 0).
  LedPanel* p = panel(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->light_count, 2);
  EXPECT_NEAR(p->lights[0].colour.x, kHudKinds[0].light_rest.r, 1e-4f);
  EXPECT_NEAR(p->lights[0].colour.w, kHudKinds[0].light_rest.intensity, 1e-4f);
  // With band 9 at 1 the pulse colour is added.
  const f32 bands[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  hud_spectrum_set(bands, 10);
  hud_update();
  EXPECT_NEAR(p->lights[0].colour.w, kHudKinds[0].light_rest.intensity + kHudKinds[0].light_pulse.intensity, 1e-4f);
  // Housing 1's second variant is for levels that are not plain.
  EXPECT_EQ(hud_housing_part(1), 1u);
  g_hud.plain = 1;
  EXPECT_EQ(hud_housing_part(1), 0u);
  EXPECT_EQ(hud_housing_part(0), 0u);
}

// The meters' extras: the health glow and the rewind beam draw once the
// rows are lit (no icon without its model); on a plain level the rewind
// meter's indicators follow the counter byte (i < counter - 1 lit once the
// third spring arrived) and swing by their analysis values.
TEST_F(HudWorld, MeterExtrasGlowBeamAndIndicators) {
  hud_camera_set(math_mat34_identity(), 0.5f, 16.0f / 9.0f);
  g_hud.plain = 1;
  const int stand_in = 0;
  g_hud.meters[1].bar_item = &stand_in;
  want_all(true);
  ASSERT_NE(run_until_lit(600), 0u);
  hud_counter_set(4);
  const f32 analysis[kHudAnalysisValues] = {0.0f, 1.0f, 0.5f, 2.0f, -1.0f};
  hud_analysis_set(analysis, kHudAnalysisValues);
  for (u32 f = 0; f < 120; ++f) hud_update();
  const HudMeterState& m = g_hud.meters[1];
  EXPECT_EQ(m.indicators_lit, 3u);
  for (u32 i = 0; i < kHudIndicators; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.indicators[i].lit, i < 3 ? 1u : 0u);
    EXPECT_NEAR(m.indicators[i].scale[0], i < 3 ? 1.0f : 0.0f, 0.01f);
    EXPECT_LE(std::fabs(m.indicators[i].angle), m.indicators[i].peak + 1e-6f);
  }
  EXPECT_NEAR(m.indicators[0].peak, 0.05236f, 1e-6f);
  EXPECT_NEAR(m.indicators[1].peak, 0.20944f, 1e-6f);
  EXPECT_NEAR(m.indicators[3].peak, 0.20944f, 1e-6f) << "values above 1 read 1";
  EXPECT_NEAR(m.indicators[4].peak, 0.05236f, 1e-6f) << "values below 0 read 0";
  hud_counter_set(2);
  hud_update();
  EXPECT_EQ(m.indicators_lit, 1u);
  hud_counter_set(0);
  hud_update();
  EXPECT_EQ(m.indicators_lit, 0u);

  g_hud_counts = HudCounts{};
  g_hud.meters[1].bar_item = nullptr;
  hud_draw();
  EXPECT_EQ(g_hud_counts.glows, 1u) << "the health glow while its pulse lasts";
  EXPECT_EQ(g_hud_counts.beams, 1u) << "the rewind beam while S2 lasts";
  EXPECT_EQ(g_hud_counts.icons, 0u) << "no icon without its model";
  EXPECT_EQ(g_hud_counts.indicators, 0u) << "no indicator without the bar item";
}

}  // namespace
