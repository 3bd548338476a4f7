// The shared routines that read song play: the colour sections (their
// draws, the count's bounds, the section of a position, a rewind), the
// display options, the screen ramp, the play-field conversions against the
// renderer's mapping, the game node pool with its matrix blocks, and the
// back sign.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/audio/backend.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/window.h"
#include "engine/input/input.h"
#include "engine/render/colour_layers.h"
#include "engine/render/items.h"
#include "engine/render/pending.h"
#include "game/common/common_counts.h"
#include "game/common/field_view.h"
#include "game/play/back_sign.h"
#include "game/play/colour_sections.h"
#include "game/play/game_module.h"
#include "game/play/play_frame_parts.h"
#include "game/play/play_view.h"
#include "game/play/song_play.h"
#include "game/play/type_handlers.h"
#include "game/progress/play_progress.h"
#include "tests/game/progress/save_fixture.h"

namespace {

u32 taus(void* context) { return rand_next_u32(static_cast<RandState*>(context)); }

// Words from a list, then a counter.
struct Script {
  std::vector<u32> words;
  size_t at = 0;
  u32 after = 100;
};
u32 scripted(void* context) {
  auto* s = static_cast<Script*>(context);
  return s->at < s->words.size() ? s->words[s->at++] : s->after++;
}

u32 order_at(u16 order, u32 i) { return (order >> (3 * i)) & 7u; }
u32 angle_at(u16 angles, u32 i) { return (angles >> (4 * i)) & 15u; }

class ColourSectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    play_state_reset();
    save_test_clear();
    mark_ = mem_up_mark(&g_arena);
    layers_ = g_colour_layers;
    for (u8& m : g_colour_layers.id_map) m = kNoColourLayer;
    g_colour_layers.count = 0;
  }
  void TearDown() override {
    g_colour_sections.sections = nullptr;
    g_colour_sections.count = 0;
    g_colour_layers = layers_;
    mem_up_restore(&g_arena, mark_);
    play_state_reset();
  }
  // The sections of a 2240-step song at 4 steps a beat.
  void allocate(u32 steps = 2240) {
    g_play.steps_per_second = 8.0f;
    g_play.steps_per_beat = 4.0f;
    g_play.song_length = static_cast<f32>(steps) / 8.0f;
    g_play.chart.step_count = steps;
    ASSERT_EQ(game_colour_sections_alloc(), steps / 16);
  }
  // The section a position shows, through the override.
  const ColourSection& at(f32 position) {
    g_colour_sections.override_position = position;
    game_colour_sections_apply();
    return g_colour_sections.sections[g_colour_sections.current];
  }

  u8* mark_ = nullptr;
  ColourLayers layers_{};
};

TEST_F(ColourSectionsTest, NeighboursShareNothingForManySeeds) {
  allocate();
  u32 fallbacks = 0;
  for (u32 seed = 1; seed <= 40; ++seed) {
    RandState g{};
    rand_state_from_seed(&g, seed);
    game_colour_sections_fill_with(taus, &g);
    fallbacks += g_colour_sections.rotation_fallbacks;
    const ColourSection* s = g_colour_sections.sections;
    for (u32 n = 0; n < g_colour_sections.count; ++n) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " section " << n);
      // Every order is a permutation of 0-4, each angle 0-11.
      u32 seen = 0;
      for (u32 i = 0; i < 5; ++i) seen |= 1u << order_at(s[n].order, i);
      ASSERT_EQ(seen, 0x1Fu);
      ASSERT_LT(s[n].tone, 6u);
      ASSERT_LT(s[n].colour_a, 8u);
      for (u32 i = 0; i < 4; ++i) ASSERT_LT(angle_at(s[n].angles, i), 12u);
      if (n == 0) continue;
      ASSERT_NE(s[n].colour_a, s[n - 1].colour_a);
      ASSERT_NE(s[n].colour_b, s[n - 1].colour_b);
      ASSERT_NE(s[n].tone, s[n - 1].tone);
      for (u32 i = 0; i < 4; ++i) ASSERT_NE(angle_at(s[n].angles, i), angle_at(s[n - 1].angles, i));
      // A drawn order or the rotation: either differs at every position.
      for (u32 i = 0; i < 5; ++i) ASSERT_NE(order_at(s[n].order, i), order_at(s[n - 1].order, i));
    }
  }
  EXPECT_GT(fallbacks, 0u) << "three tries fail often enough that the rotation shows";
}

TEST_F(ColourSectionsTest, ThreeFailedOrdersRotateThePreviousOne) {
  allocate(32);
  // Section 0 from zeros: the identity order, angles 0, colours 0, tone 0.
  // Section 1: three identity orders (zeros), then the rotation word 1
  // (r = 2), then values that differ from section 0's.
  Script s;
  s.words.assign(11 + 12, 0u);
  for (u32 w : {1u, 5u, 5u, 5u, 5u, 3u, 3u, 2u}) s.words.push_back(w);
  game_colour_sections_fill_with(scripted, &s);
  const ColourSection& first = g_colour_sections.sections[0];
  const ColourSection& second = g_colour_sections.sections[1];
  EXPECT_EQ(first.order, 0u | 1u << 3 | 2u << 6 | 3u << 9 | 4u << 12);
  EXPECT_EQ(g_colour_sections.rotation_fallbacks, 1u);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(order_at(second.order, i), (i + 2) % 5) << i;
  EXPECT_EQ(second.angles, 0x5555u);
  EXPECT_EQ(second.colour_a, 3u);
  EXPECT_EQ(second.colour_b, 3u);
  EXPECT_EQ(second.tone, 2u);
}

TEST_F(ColourSectionsTest, TheCountFollowsTheSongWithinTheChartsBounds) {
  struct Case {
    f32 sps, length, spb;
    u32 steps, count;
  };
  const Case cases[] = {
      {8.0f, 70.0f, 4.0f, 2240, 35},   // ceil(8 x 70 / 4 / 4)
      {8.0f, 70.5f, 4.0f, 2240, 36},   // rounded up
      {8.0f, 1e30f, 4.0f, 2240, 141},  // no stems: the chart's bound
      {8.0f, 0.0f, 4.0f, 2240, 1},     // nothing to clamp to: one section
      {8.0f, 70.0f, 0.0f, 2240, 141},  // no beat length
      {8.0f, 70.0f, 4.0f, 0, 1},
      {8.0f, -5.0f, 4.0f, 64, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(game_colour_sections_count(c.sps, c.length, c.spb, c.steps), c.count)
        << c.length << " " << c.spb << " " << c.steps;
  }
}

TEST_F(ColourSectionsTest, APositionShowsItsSectionAgainAfterARewind) {
  allocate();
  save_test_extras(1u << 3);  // colour sections on
  RandState g{};
  rand_state_from_seed(&g, 7);
  game_colour_sections_fill_with(taus, &g);
  const ColourSectionState& s = g_colour_sections;
  // Edges: before the first section, past the last, NaN.
  EXPECT_EQ(&at(-30.0f), &s.sections[0]);
  EXPECT_EQ(&at(1e9f), &s.sections[s.count - 1]);
  EXPECT_EQ(&at(std::nanf("")), &s.sections[0]);
  EXPECT_EQ(&at(47.9f), &s.sections[2]);
  EXPECT_EQ(&at(48.0f), &s.sections[3]);
  // Forward into section 3, then back over the boundary into section 2.
  at(40.0f);
  f32 tint[3], angles[4];
  for (u32 i = 0; i < 3; ++i) tint[i] = s.tint[i];
  for (u32 i = 0; i < 4; ++i) angles[i] = s.angles[i];
  at(50.0f);
  EXPECT_EQ(s.current, 3u);
  EXPECT_NE(s.tint[0] + 2 * s.tint[1] + 4 * s.tint[2], tint[0] + 2 * tint[1] + 4 * tint[2]);
  at(41.0f);
  EXPECT_EQ(s.current, 2u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(s.tint[i], tint[i]);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(s.angles[i], angles[i]);
}

TEST_F(ColourSectionsTest, TheSectionSetsTintAnglesAndToneLayerOnlyWhenOn) {
  allocate(64);
  g_colour_sections.sections[1] = ColourSection{0, 0xB50u, 1, 5, 3, 0};
  save_test_extras(1u << 3);
  at(20.0f);
  const ColourSectionState& s = g_colour_sections;
  // palette[5] = (1, 0.75, 0) scaled to luminance 0.5.
  const f32 k = 0.5f / (0.3086f + 0.6094f * 0.75f);
  EXPECT_FLOAT_EQ(s.tint[0], k);
  EXPECT_FLOAT_EQ(s.tint[1], 0.75f * k);
  EXPECT_EQ(s.tint[2], 0.0f);
  EXPECT_FLOAT_EQ(s.angles[0], -5.0f * kPi / 6.0f);
  EXPECT_NEAR(s.angles[1], 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(s.angles[2], 11.0f * kPi / 6.0f - 5.0f * kPi / 6.0f);
  EXPECT_NE(g_colour_layers.id_map[kSectionToneLayer], kNoColourLayer);
  // Light set 2 is set 1 turned half a turn: luminance kept.
  const Vec4 a = s.lights[0][1];
  const Vec4 b = s.lights[1][1];
  EXPECT_NEAR(0.3086f * a.x + 0.6094f * a.y + 0.082f * a.z, 0.3086f * b.x + 0.6094f * b.y + 0.082f * b.z, 1e-5f);
  // Off (option 5 set): neutral, the layer gone; the trace's tint stays.
  save_test_extras(1u << 3 | 1u << 5);
  at(20.0f);
  EXPECT_EQ(s.tint[0], 1.0f);
  EXPECT_EQ(s.angles[2], 0.0f);
  EXPECT_EQ(g_colour_layers.id_map[kSectionToneLayer], kNoColourLayer);
  EXPECT_FLOAT_EQ(s.section_tint[0], k);
}

TEST_F(ColourSectionsTest, DisplayOptionsAndTheTintFlag) {
  allocate(64);
  struct Case {
    u32 options, settings;
    u8 play_flags;
    bool sections, fixed, ramp;
    u32 tint;
  };
  const Case cases[] = {
      {0, 0, 0, false, false, false, 0},
      {1u << 3, 0, 0, true, false, false, 0},
      {1u << 3, 0, kPlayTutorial, false, false, false, 0},
      {0, 0x10000000u, 0, true, false, false, 0},
      {1u << 3 | 1u << 5, 0, 0, false, false, true, 0},
      {1u << 5, 0, kPlayPaused, false, false, false, 0},
      {1u << 2, 0, 0, false, true, false, 0},
      {0, 0x100000u, 0, false, true, false, 0},
      {1u << 4, 0, 0, false, false, false, 1},
      {0, 0x200u, 0, false, false, false, 1},
  };
  save_test_loaded(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.options << " " << c.settings);
    // The options and the settings word are one word, the extras toggles.
    save_test_extras(c.options | c.settings);
    g_play.play_flags = c.play_flags;
    EXPECT_EQ(game_option_bit5_clear(), c.sections);
    EXPECT_EQ(game_option_bit2_or_setting(), c.fixed);
    EXPECT_EQ(game_option_effect_ramp(), c.ramp);
    EXPECT_EQ(game_colour_sections_apply(), c.tint);
  }
  // While the save loads the settings word reads 0.
  save_test_loaded(0);
  EXPECT_FALSE(game_option_bit2_or_setting());
}

TEST_F(ColourSectionsTest, TheScreenRampWeighsLayerFiveByTheFade) {
  f32 a = 0.0f, b = 0.0f;
  g_screen_ramp.fade = 0.0f;
  EXPECT_FALSE(game_screen_ramp_values(&a, &b));
  EXPECT_EQ(a, 1.0f);
  game_screen_ramp_update();
  EXPECT_EQ(g_colour_layers.id_map[kScreenRampLayer], kNoColourLayer);
  g_screen_ramp.fade = 0.5f;
  EXPECT_TRUE(game_screen_ramp_values(&a, &b));
  EXPECT_EQ(a, 0.8f);
  EXPECT_EQ(b, 1.0f);
  game_screen_ramp_update();
  const u8 slot = g_colour_layers.id_map[kScreenRampLayer];
  ASSERT_NE(slot, kNoColourLayer);
  EXPECT_EQ(g_colour_layer_state.slots[slot].desc.weight, 0.5f);
  game_screen_effect_reset();
  EXPECT_EQ(g_colour_layers.id_map[kScreenRampLayer], kNoColourLayer);
  g_screen_ramp.fade = 0.0f;
}

// The music ducks to 0.8 under the special's fade only while the screen
// effect runs: with option 5 (0x20) off the apply removes the effect, and
// the music keeps its volume.
TEST_F(ColourSectionsTest, TheMusicDucksOnlyUnderTheScreenEffect) {
  struct Case {
    f32 fade;
    u32 extras;
    f32 duck;
  };
  const Case cases[] = {{0.0f, 0, 1.0f}, {0.5f, 0, 1.0f}, {1.0f, 1u << 3, 1.0f}, {0.5f, 1u << 5, 0.8f}, {0.0f, 1u << 5, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fade << " " << c.extras);
    save_test_extras(c.extras);
    g_screen_ramp.fade = c.fade;
    EXPECT_EQ(game_music_duck(), c.duck);
  }
  g_screen_ramp.fade = 0.0f;
  save_test_clear();
}

// The level's reverb under the special's ramp: above 2^-16 the ramp
// weighs the wet gain; at or below it the reverb is the default one.
TEST(LevelReverb, ARampAtOrBelowTwoToTheMinusSixteenSendsTheDefault) {
  ReverbSettings defaults;
  audio_reverb_defaults(&defaults);
  struct Case {
    f32 ramp;
    bool on;
  };
  for (const Case& c : {Case{0.0f, false}, Case{1.0e-5f, false}, Case{1.0f / 65536.0f, false}, Case{2.0e-5f, true},
                        Case{0.5f, true}}) {
    SCOPED_TRACE(c.ramp);
    g_audio.effects.reverb = ReverbSettings{};
    play_level_reverb(0, c.ramp);
    EXPECT_EQ(g_audio.effects.reverb.on != 0, c.on);
    EXPECT_FLOAT_EQ(g_audio.effects.reverb.wet_gain, c.on ? defaults.wet_gain * c.ramp : defaults.wet_gain);
  }
  audio_set_reverb(defaults);
}

// ---- Play-field conversions ------------------------------------------------------------------

class FieldConversionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    play_state_reset();
    window_ = g_main_window;
    camera_ = g_scene_camera;
    g_main_window.width = 1600;
    g_main_window.height = 900;
    g_scene_camera.world = math_mat34_identity();
    g_play.lane_count = 4;
  }
  void TearDown() override {
    g_main_window = window_;
    g_scene_camera = camera_;
    play_state_reset();
  }
  MainWindow window_{};
  CameraRecord camera_{};
};

TEST_F(FieldConversionsTest, EveryConversionAgreesWithThePlayViewAndTheRenderer) {
  for (u32 players : {1u, 2u}) {
    g_play.players = players;
    play_view_defaults();
    game_setup_view_projection();
    const PlayView& v = g_play_view;
    for (u32 p = 0; p < players; ++p) {
      for (f32 depth : {-12.0f, -2.0f, 0.0f, 7.5f, 24.0f}) {
        for (f32 lane : {-1.0f, 0.0f, 1.5f, 4.0f}) {
          SCOPED_TRACE(testing::Message() << players << " " << p << " " << depth << " " << lane);
          const Vec4 at = play_field_view_position(p, depth, lane);
          EXPECT_EQ(at.z, 0.0f);
          EXPECT_NEAR(at.x, game_field_to_view(p, depth), 1e-4f);
          EXPECT_NEAR(game_view_to_field(p, at.x), depth, 1e-4f);
          EXPECT_NEAR(game_view_to_lane(p, at.y), lane, 1e-4f);
          const f32 fx = (depth + v.near_extent + 4.0f) / (v.far_extent + v.near_extent + 4.0f);
          const f32 fy = (lane + 1.0f) / 5.0f;
          EXPECT_NEAR(game_field_x_to_view(p, fx), at.x, 1e-4f);
          EXPECT_NEAR(game_field_y_to_view(p, fy), at.y, 1e-4f);
          Vec4 out{};
          game_field_point_to_view(&out, p, Vec4{fx, fy, 0.5f, 0.5f});
          EXPECT_NEAR(out.x, at.x, 1e-4f);
          EXPECT_NEAR(out.y, at.y, 1e-4f);
        }
      }
    }
    // The depth fraction: B - d over the span.
    EXPECT_FLOAT_EQ(stdmode_depth_fraction(2.0f), 6.0f / 36.0f);
  }
  g_play.clock.last_position = 10.0f;
  g_play.steps_per_second = 6.0f;
  EXPECT_FLOAT_EQ(game_visual_position(), 10.0f + 6.0f / 60.0f) << "the save loads: 1/60 s";
  f32 out = 3.0f;
  EXPECT_FALSE(game_pick_field_point(math_mat34_identity(), Vec4{}, &out, 0, nullptr));
  EXPECT_EQ(out, 3.0f);
}

// ---- Node pool --------------------------------------------------------------------------------

class NodePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    pool_ = std::make_unique<GameNodePool>();
    game_node_pool_reset(pool_.get());
  }
  void TearDown() override { mem_up_restore(&g_arena, mark_); }
  u8* mark_ = nullptr;
  std::unique_ptr<GameNodePool> pool_;
  ModelAsset model_{};  // no skeleton: one matrix
};

TEST_F(NodePoolTest, NodesTakeTheSmallestFreeBlockAndGiveItBack) {
  Mat34 m = math_mat34_identity();
  m.r[0].w = 5.0f;
  const u32 before = g_game_common_counts.node_blocks_refused;
  GameNode* out = reinterpret_cast<GameNode*>(1);
  EXPECT_EQ(game_node_pool_alloc(pool_.get(), &out, &model_, m), nullptr) << "no blocks before hook 2";
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_game_common_counts.node_blocks_refused, before + 1);
  ASSERT_TRUE(game_node_pool_init(pool_.get()));
  // 64 + 32 + 32 + 32 blocks: the one-matrix pool first, then the larger.
  std::vector<GameNode*> nodes;
  for (u32 i = 0; i < 160; ++i) {
    GameNode* n = game_node_pool_alloc(pool_.get(), nullptr, &model_, m);
    ASSERT_NE(n, nullptr) << i;
    nodes.push_back(n);
  }
  const u32 used[4] = {pool_->blocks[0].used, pool_->blocks[1].used, pool_->blocks[2].used, pool_->blocks[3].used};
  EXPECT_EQ(used[0], 64u);
  EXPECT_EQ(used[3], 32u);
  EXPECT_EQ(nodes[0]->block[0].r[0].w, 5.0f);
  EXPECT_EQ(nodes[0]->block[1].r[0].w, 5.0f) << "current and previous";
  EXPECT_EQ(pool_->active, nodes.back());
  EXPECT_EQ(game_node_pool_alloc(pool_.get(), nullptr, &model_, m), nullptr);
  EXPECT_EQ(g_game_common_counts.node_blocks_refused, before + 2);
  // A node of the three-matrix pool goes back there and is the next one
  // given out.
  GameNode* third = nodes[100];
  Mat34* block = third->block;
  game_node_pool_free(pool_.get(), third);
  EXPECT_EQ(pool_->blocks[2].used, 31u);
  GameNode* again = game_node_pool_alloc(pool_.get(), nullptr, &model_, m);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->block, block);
  // Every live node is drawn once; freed nodes leave the list.
  EXPECT_EQ(game_node_pool_draw(pool_.get()), 160u);
  for (u32 i = 0; i < 10; ++i) game_node_pool_free(pool_.get(), nodes[i]);
  EXPECT_EQ(game_node_pool_draw(pool_.get()), 150u);
  EXPECT_EQ(pool_->blocks[0].used, 54u);
}

// ---- Back sign -------------------------------------------------------------------------------

TEST(BackSign, ShownWhileTheCountdownRunsAndTheClickIsReadUntilTheFrameEnds) {
  const RandState saved = g_frame.random;
  rand_state_fixed_start(&g_frame.random);
  game_back_sign_reset();
  EXPECT_EQ(g_back_sign.params[0], 0.7f);
  EXPECT_EQ(g_back_sign.params[1], 25.0f);
  EXPECT_EQ(g_back_sign.params[3], 3.0f);
  EXPECT_EQ(g_back_sign.idle, -0.85f);
  EXPECT_EQ(g_back_sign.shown, 0u);
  g_back_sign_countdown = 2;
  game_back_sign_update();
  game_back_sign_update();
  EXPECT_EQ(g_back_sign.shown, 1u);
  EXPECT_EQ(g_back_sign.shows, 1u) << "shown once";
  // The click.
  game_back_flag_set();
  EXPECT_TRUE(input_back_pressed());
  game_back_flag_clear();
  EXPECT_FALSE(input_back_pressed());
  // Dismissed: the variant from one draw, a second word discarded.
  RandState expect = g_frame.random;
  const u32 w = rand_next_u32(&expect);
  rand_next_u32(&expect);
  game_back_sign_update();
  EXPECT_EQ(g_back_sign.shown, 0u);
  EXPECT_EQ(g_back_sign.variant, 2 + w % 3);
  EXPECT_EQ(g_frame.random.s1, expect.s1);
  EXPECT_EQ(g_frame.random.s3, expect.s3);
  g_frame.random = saved;
}

}  // namespace
