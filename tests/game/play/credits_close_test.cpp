// The closing credits inside song play: the phases frame by frame, the
// slots song play reads, the letter script, the layout, the letters'
// flight in both directions of time, the shots and the draw order.
#include "game/play/credits_close.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/anim/collision.h"
#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_pools.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "game/play/game_module.h"
#include "game/play/play_view.h"
#include "game/screens/hud_lists.h"
#include "game/screens/hud_panels.h"
#include "game/screens/song_screen_services.h"
#include "game/ship/pose_history.h"
#include "tests/game/play/song_play_fixture.h"
#include "tools/database/adb_collision.h"

namespace {

constexpr u32 kRewindRow = kCreditsRewindCue;

class CreditsCloseTest : public zvtest::SongPlayTest {
 protected:
  void SetUp() override {
    SongPlayTest::SetUp();
    song(4.0f);
    rand_state_fixed_start(&g_frame.random);
    saved_letters_ = g_credits_letters;
  }

  void TearDown() override {
    if (g_play.override_ != nullptr) play_end();
    g_credits_letters = saved_letters_;
    SongPlayTest::TearDown();
  }

  // Straight into the credits: the credits play kind's song load.
  void credits_run() {
    load(0, 2);
    ASSERT_EQ(g_play.override_, &g_credits_close.base);
  }

  // A song that reaches its last second, then the credits' run-on, which
  // the end-of-song screen starts through the table song play fills.
  void run_on_from(f32 t) {
    load();
    g_play.clock.song_time = t;
    credits_close_install_host();
    credits_begin(1, 7);
    g_credits_host = CreditsHostOps{};
    ASSERT_EQ(g_play.override_, &g_credits_close.base);
  }

  static void step() { kCreditsCloseOps.frame(&g_credits_close.base); }
  static u32 flags() { return kCreditsCloseOps.flags(&g_credits_close.base); }
  static CreditsClose& c() { return g_credits_close; }

  // A glyph for every capital letter: a sphere of radius 0.5 at the
  // glyph's origin (placed in the arena, checked).
  void fake_glyphs() {
    CreditsLetters& g = g_credits_letters;
    std::memset(g.map, kCreditsNoGlyph, sizeof(g.map));
    adbw::CollShape s;
    s.kind = 0;
    s.sphere = {0.0f, 0.0f, 0.0f, 0.5f};
    u8* block = static_cast<u8*>(mem_up_take(&g_arena, 4096, 16));
    const adbw::CollBytes b = adbw::collision_shape_list({s}, {0}, arena_offset_of(block));
    std::memcpy(block, b.data(), b.size());
    auto* list = reinterpret_cast<CollShapeList*>(block);
    ASSERT_TRUE(coll_shapes_check(list, arena_span_of(block, 4096)));
    g.glyph_count = 1;
    g.glyphs[0] = CreditsGlyph{nullptr, list, nullptr, 0};
    for (char ch = 'A'; ch <= 'Z'; ++ch) g.map[ch - 40] = 0;
    fx_pool_init(nullptr, kCreditsPoolSlots, &g.pools[0], static_cast<const CompositeEffectDef*>(nullptr), 5u);
  }

  CreditsLetters saved_letters_{};
};

// ---- Phases ----------------------------------------------------------------------------------------

TEST_F(CreditsCloseTest, ResumingRunsOnRewindsAsksAndThenRollsTheCredits) {
  bind(kRewindRow, zvtest::song_noise(24000, 3, 0.1));  // 0.5 s
  run_on_from(1.0f);
  EXPECT_EQ(c().phase, kCreditsRunOn);
  EXPECT_TRUE(credits_close_waiting());
  EXPECT_EQ(c().from_results, 7);
  EXPECT_EQ(c().time, 1.0f) << "from the song's position";
  EXPECT_EQ(flags(), 0u);
  // The run-on: one second, the music fading with the screen.
  u32 frames = 0;
  while (c().phase == kCreditsRunOn && frames < 200) {
    step();
    ++frames;
    if (c().phase == kCreditsRunOn) {
      EXPECT_NEAR(kCreditsCloseOps.music_gain_a(&c().base), (1.0f - c().fade) * g_play.envelope_gain, 1e-6f);
    }
  }
  EXPECT_NEAR(frames, 50u, 1u) << "1 s of 0.02 s frames";
  EXPECT_EQ(c().phase, kCreditsRewind);
  EXPECT_EQ(c().time, kCreditsRewindStart);
  EXPECT_EQ(flags(), 3u);
  EXPECT_EQ(kCreditsCloseOps.music_gain_a(&c().base), 1.0f);
  EXPECT_EQ(g_play.lane_count, 5u);
  // The rewind: never slower than -0.1, the rewind sound starting on the
  // frame that crosses its length, phase 3 on the frame that crosses 0.
  frames = 0;
  while (c().phase == kCreditsRewind && frames < 2000) {
    const f32 before = c().time;
    const u32 starts = c().rewind_starts;
    step();
    ++frames;
    if (c().phase == kCreditsRewind) {
      EXPECT_LE(c().speed, kCreditsSlowestRewind);
    }
    if (before > 0.5f && c().time <= 0.5f) {
      EXPECT_EQ(c().rewind_starts, starts + 1) << "at " << c().time;
      EXPECT_NE(c().rewind_sound, 0u);
    } else {
      EXPECT_EQ(c().rewind_starts, starts);
    }
  }
  EXPECT_EQ(c().phase, kCreditsMessage);
  EXPECT_EQ(c().rewind_starts, 1u);
  EXPECT_EQ(flags(), 7u);
  const MessageSlot* m = message_slot(0, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->pending.kind, 2);
  EXPECT_EQ(m->pending.button, kCreditsMessageButton);
  // Unanswered, it waits; answered, the credits begin.
  step();
  EXPECT_EQ(c().phase, kCreditsMessage);
  message_slot(0, 0)->answered = 1;
  step();
  EXPECT_EQ(c().phase, kCreditsRolling);
  EXPECT_EQ(c().time, 0.0f);
  EXPECT_FALSE(credits_close_waiting());
}

TEST_F(CreditsCloseTest, ARunOnNearTheSongsEndRewindsAtTheEnd) {
  run_on_from(3.7f);
  g_play.song_length = 4.0f;
  u32 frames = 0;
  while (c().phase == kCreditsRunOn && frames < 100) {
    step();
    ++frames;
  }
  EXPECT_NEAR(frames, 15u, 1u) << "0.3 s to the song's end";
  EXPECT_EQ(c().phase, kCreditsRewind);
}

TEST_F(CreditsCloseTest, StraightToTheCreditsWithTheClockAndFactorsSongPlayReads) {
  credits_run();
  EXPECT_EQ(c().phase, kCreditsRolling);
  EXPECT_EQ(flags(), 3u);
  EXPECT_EQ(g_renderer.credits, 1);
  for (u32 i = 0; i < 10; ++i) step();
  // The clock record: {-speed, the mean frame time, song length - time}.
  const OverrideClock k = kCreditsCloseOps.clock(&c().base);
  EXPECT_EQ(k.rate, -c().speed);
  EXPECT_EQ(k.step, kDt);
  EXPECT_EQ(k.position, g_play.song_length - c().time);
  EXPECT_EQ(play_advance_clock(true), g_play.steps_per_second * k.position);
  EXPECT_EQ(g_play.clock.rate, k.rate);
  EXPECT_EQ(g_play.clock.effective_frame_time, kDt);
  // No rate factor while the sequence runs; the setting's volume.
  EXPECT_EQ(game_group_rate_factor(1.5f), 1.0f);
  EXPECT_EQ(game_group_volume_factor(0.7f), 0.7f);
  EXPECT_EQ(kCreditsCloseOps.music_gain_b(&c().base), 1.0f);
  // The end gives everything back.
  play_end();
  EXPECT_EQ(c().phase, kCreditsIdle);
  EXPECT_EQ(g_renderer.credits, 0);
  EXPECT_EQ(g_play.override_, nullptr);
}

TEST_F(CreditsCloseTest, TheClosingLineShowsInItsWindowAndTheCreditsFinishAt251) {
  credits_run();
  HudPanelHeader& roll = g_hud_panels.credits.panel.header;
  roll.wanted = 0;
  g_frame_timer.filtered = 0.5f;
  c().speed = 1.0f;
  struct Case {
    f32 from;
    u8 wanted;
    u32 finished;
  };
  // The time after the step is from + 0.5.
  const Case cases[] = {{241.9f, 0, 0}, {242.0f, 1, 0}, {247.49f, 1, 0}, {247.5f, 0, 0}, {250.0f, 0, 0},
                        {250.5f, 0, kCreditsFinished}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.from);
    c().time = k.from;
    // Not wanted: it opens again while in the window.
    if (k.from < 247.5f) roll.wanted = 0;
    step();
    EXPECT_EQ(roll.wanted, k.wanted);
    EXPECT_EQ(kCreditsCloseOps.outcome(&c().base), static_cast<i32>(k.finished));
  }
  EXPECT_EQ(c().time, 251.0f);
  EXPECT_EQ(c().roll_opens, 2u);
}

TEST_F(CreditsCloseTest, TheReverseLoopWrapsAgainAndAgainAndRestartGoesToTheCredits) {
  credits_run();
  for (u32 i = 0; i < 100; ++i) step();
  const f32 loop = c().time;
  credits_close_reverse();
  EXPECT_EQ(c().phase, kCreditsReverse);
  EXPECT_EQ(flags(), 1u);
  const u32 starts = c().track_starts;
  u32 frames = 0;
  while (c().wraps < 3 && frames < 1000) {
    const u32 wraps = c().wraps;
    step();
    ++frames;
    if (c().wraps != wraps) {
      EXPECT_NEAR(c().time, loop, 1e-4f) << "back to the loop time";
    }
  }
  EXPECT_EQ(c().wraps, 3u);
  EXPECT_EQ(c().replayed, 1);
  EXPECT_EQ(c().track_starts, starts + 3) << "the track restarts reversed at each wrap";
  // Restart from the loop and from the message: the credits from 0 with a
  // new seed.
  for (const i32 from : {kCreditsReverse, kCreditsMessage}) {
    c().phase = from;
    const u32 seed = c().seed;
    kCreditsCloseOps.restart(&c().base, false);
    EXPECT_EQ(c().phase, kCreditsRolling);
    EXPECT_EQ(c().time, 0.0f);
    EXPECT_NE(c().seed, seed);
    EXPECT_EQ(c().replayed, 0);
  }
}

// The pause screen's reverse entry shows in credits play and when the
// results started the credits, never after the end.
TEST_F(CreditsCloseTest, TheReverseLoopIsOfferedInCreditsPlayOrFromTheResults) {
  credits_run();
  EXPECT_TRUE(credits_close_reverse_offered());
  play_end();
  EXPECT_FALSE(credits_close_reverse_offered());
  run_on_from(1.0f);
  EXPECT_TRUE(credits_close_reverse_offered()) << "from the results";
  play_end();
  load();
  credits_close_setup(1, 0);
  EXPECT_FALSE(credits_close_reverse_offered()) << "neither";
}

// ---- Script ----------------------------------------------------------------------------------------

TEST(CreditsScript, HeadingsAndNamesTakeTheirLinesAndBlocksRepeatTheirHeading) {
  const CreditsRow rows[] = {
      {kCreditsKindTitle, "Title", 5},
      {kCreditsKindPageMark, "", 0},
      {kCreditsKindHeading, "Sixteen chars ok", 16},
      {kCreditsKindName, "Twenty chars exactly", 20},
      {kCreditsKindName, "Twenty one characters", 21},
      {kCreditsKindName, "Ann", 3},
      {kCreditsKindName, "Bo", 2},
      {kCreditsKindSectionEnd, "", 0},
      {kCreditsKindHeading, "Seventeen chars x", 17},
      {kCreditsKindName, "Cy", 2},
  };
  char out[256];
  u32 dropped = 0;
  const u32 n = credits_script_write(rows, std::size(rows), out, sizeof(out), &dropped);
  const std::string expected =
      "TITLE\n"
      "\f"
      // d = 1 after the title: the heading and one more line fit.
      "SIXTEEN CHARS OK\n"
      "Twenty chars exactly\n"
      "Twenty one\ncharacters\n"
      // The block is full: the next name opens a new block with the heading.
      "SIXTEEN CHARS OK\n"
      "Ann\n"
      "Bo\n"
      // The section ends: two more lines close the block.
      "\n\n"
      "SEVENTEEN CHARS\nX\n"
      "Cy\n";
  EXPECT_EQ(std::string(out, n), expected);
  EXPECT_EQ(out[n], 0);
  EXPECT_EQ(dropped, 0u);
}

TEST(CreditsScript, ARowThatDoesNotFitIsDroppedWholeAndTheScriptStaysTerminated) {
  const CreditsRow rows[] = {
      {kCreditsKindHeading, "Heading", 7}, {kCreditsKindName, "A long enough name", 18}, {kCreditsKindName, "Al", 2}};
  char out[20];
  u32 dropped = 0;
  const u32 n = credits_script_write(rows, std::size(rows), out, sizeof(out), &dropped);
  EXPECT_EQ(std::string(out, n), "HEADING\nAl\n");
  EXPECT_EQ(out[n], 0);
  EXPECT_EQ(dropped, 1u);
}

TEST(CreditsScript, TheBuiltInTableFitsAndEveryCharacterHasAGlyphName) {
  char out[kCreditsTextBytes];
  u32 dropped = 0;
  credits_script_write(kCreditsTable, kCreditsRows, out, sizeof(out), &dropped);
  EXPECT_EQ(dropped, 0u);
  for (const CreditsRow& r : kCreditsTable) {
    for (u32 i = 0; i < r.length; ++i) {
      const char ch = r.text[i];
      const bool ok = ch == ' ' || ch == '(' || ch == ')' || ch == '~' || (ch >= '0' && ch <= '9') ||
                      (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
      EXPECT_TRUE(ok) << r.text;
    }
  }
  // The key of the letter A's model.
  EXPECT_EQ(credits_glyph_key("A.ma"), (u64{328890714u} << 32) | 902122058u);
}

// ---- Letters ---------------------------------------------------------------------------------------

TEST_F(CreditsCloseTest, OneSeedGivesOneLayoutAndTheLettersFlyByKeyKind) {
  fake_glyphs();
  CreditsLetters& g = g_credits_letters;
  // "!" has no glyph and makes no letter; the digit zero takes the O's.
  const char script[] = "AB! C0\n\n\n\nDE\n\fFG\n";
  std::memcpy(g.script, script, sizeof(script));
  g.script_length = sizeof(script) - 1;
  g.letters = nullptr;
  g.letter_count = 0;
  g.letter_capacity = 0;
  credits_letters_layout(11);
  ASSERT_EQ(g.letter_count, 8u);
  std::vector<CreditLetter> first(g.letters, g.letters + g.letter_count);
  credits_letters_layout(11);
  EXPECT_EQ(std::memcmp(first.data(), g.letters, first.size() * sizeof(CreditLetter)), 0) << "one seed, one layout";
  bool differs = false;
  for (u32 seed = 12; seed < 20 && !differs; ++seed) {
    credits_letters_layout(seed);
    differs = std::memcmp(first.data(), g.letters, first.size() * sizeof(CreditLetter)) != 0;
  }
  EXPECT_TRUE(differs);
  EXPECT_EQ(g.letter_capacity, 8u) << "later layouts reuse the array";
  // The first block starts at 5 s; the title block is at least 10.5 s long.
  credits_letters_layout(11);
  EXPECT_GE(g.letters[0].keys[1].time, 5.0f);
  EXPECT_LE(g.letters[0].keys[1].time, 5.0f + 0.1f * 2);
  EXPECT_GE(g.letters[6].keys[1].time, 15.5f) << "after the page mark";
  // Flight: a letter with each kind at a known time.
  CreditLetter l{};
  l.rest[0] = 1.0f;
  l.arrival[0] = 50.0f;
  l.departure[1] = 20.0f;
  l.key_count = 5;
  l.hit_time = 1e30f;
  l.keys[0] = {-1e30f, kCreditKeyWaiting};
  l.keys[2] = {13.0f, kCreditKeyResting};
  l.keys[4] = {30.0f, kCreditKeyGone};
  struct Case {
    u32 in;
    u32 out;
    f32 t;
    f32 x;
    f32 y;
  };
  const Case cases[] = {
      {kCreditKeyInSpring, kCreditKeyOutSpring, 11.5f, 1.0f + 50.0f * 6.0f * std::exp(-5.0f), 0.0f},
      {kCreditKeyInEase, kCreditKeyOutEase, 10.75f, 1.0f + 50.0f * 0.25f, 0.0f},
      {kCreditKeyInEase, kCreditKeyOutEase, 14.0f, 1.0f, 0.0f},
      {kCreditKeyInSpring, kCreditKeyOutSpring, 21.5f, 1.0f, 20.0f * (1.0f - 5.0f * std::exp(-4.0f))},
      {kCreditKeyInEase, kCreditKeyOutEase, 20.75f, 1.0f, 20.0f * 0.25f},
  };
  g.letters = &l;
  g.letter_count = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.t);
    l.keys[1] = {10.0f, k.in};
    l.keys[3] = {20.0f, k.out};
    l.key_index = 0;
    credits_letters_step(k.t, 0.02f, false);
    EXPECT_NEAR(l.position[0], k.x, 1e-4f);
    EXPECT_NEAR(l.position[1], k.y, 1e-4f);
  }
  g.letters = nullptr;
  g.letter_count = 0;
}

TEST_F(CreditsCloseTest, TheNearerLetterTakesTheShotAndTimeRunningBackUndoesIt) {
  credits_run();
  fake_glyphs();
  CreditsLetters& g = g_credits_letters;
  const Vec4 lane = rend_layout_to_screen(0, Vec4{}, Vec4{2.0f, 2.0f, 0.0f, 0.0f});
  CreditLetter l[2]{};
  for (u32 i = 0; i < 2; ++i) {
    l[i].rest[0] = l[i].position[0] = lane.x + (i == 0 ? 20.0f : 10.0f);
    l[i].rest[1] = l[i].position[1] = lane.y;
    l[i].arrival[0] = 50.0f;
    l[i].key_count = 5;
    l[i].hit_time = 1e30f;
    l[i].keys[0] = {-1e30f, kCreditKeyWaiting};
    l[i].keys[1] = {1.0f, kCreditKeyInEase};
    l[i].keys[2] = {2.5f, kCreditKeyResting};
    l[i].keys[3] = {50.0f, kCreditKeyOutEase};
    l[i].keys[4] = {51.5f, kCreditKeyGone};
  }
  g.letters = l;
  g.letter_count = 2;
  g.letter_capacity = 2;
  c().time = 3.0f;
  c().launched = 0;
  credits_letters_step(3.0f, 0.02f, false);
  EXPECT_EQ(c().launched, 2u);
  const i32 score = c().score;
  const f32 length = credits_shot(nullptr, 2);
  EXPECT_EQ(l[1].hit_time, 3.0f) << "the nearer letter";
  EXPECT_EQ(l[0].hit_time, 1e30f);
  // In chart steps: the view distance over song play's shot range.
  const f32 range = g_play_view.depth_scale;
  ASSERT_GT(range, 0.0f);
  EXPECT_NEAR(length, (10.0f - 0.65f * 0.5f) / range, 1e-3f);
  EXPECT_EQ(c().score, score + 2500);
  EXPECT_EQ(c().hits, 1u);
  EXPECT_GE(c().timeline.live.count, 2u) << "the shot and the hit cues";
  // Past the farther letter's reach now: a second shot hits the other one;
  // with both gone a shot misses.
  EXPECT_GT(credits_shot(nullptr, 2), 10.0f / range);
  EXPECT_EQ(credits_shot(nullptr, 2), 64.0f);
  // The shatter effect from the hit on; gone after 2 s.
  credits_letters_step(3.5f, 0.02f, false);
  ASSERT_NE(l[1].effect, 0u);
  EffectSlotHead* s = fx_pool_slot(&g.pools[0], l[1].effect);
  ASSERT_NE(s, nullptr);
  EXPECT_NEAR(s->age, 0.5f, 1e-6f);
  credits_letters_step(5.0f, 0.02f, false);
  EXPECT_EQ(l[1].effect, 0u);
  // Back before the hit: the letter shows and moves again.
  credits_letters_step(2.0f, -0.02f, true);
  EXPECT_EQ(l[1].effect, 0u);
  EXPECT_NE(l[1].position[0], l[1].rest[0]) << "flying in again";
  // Back before the launch, then forwards again: launched once more, and
  // the effect replays from the stored hit time.
  credits_letters_step(0.5f, -0.02f, true);
  credits_letters_step(3.25f, 0.02f, false);
  ASSERT_NE(l[1].effect, 0u);
  s = fx_pool_slot(&g.pools[0], l[1].effect);
  ASSERT_NE(s, nullptr);
  EXPECT_NEAR(s->age, 0.25f, 1e-6f);
  EXPECT_EQ(c().launched, 4u) << "each letter launched again";
  g.letters = nullptr;
  g.letter_count = 0;
  g.letter_capacity = 0;
}

TEST_F(CreditsCloseTest, EachPhaseDrawsItsPartsInOrder) {
  credits_run();
  // The frame's draw lists, so the glow's command can be read back.
  DrawLists* lists = gfx_get_draw_lists();
  DrawListSet* const saved_layers = g_renderer.current_layers;
  const CommandArena saved_arena = g_command_arena;
  gfx_command_arena_init();
  lists->set.layer_count = kDrawListLayers;
  gfx_layer_bins_clear(&lists->set);
  g_renderer.current_layers = &lists->set;
  struct Case {
    i32 phase;
    f32 time;
    f32 fade;
    const char* order;
  };
  const Case cases[] = {
      {kCreditsRolling, 10.0f, 0.0f, "HPLS"}, {kCreditsRolling, 10.0f, 0.5f, "HFPLS"},
      {kCreditsMessage, 0.0f, 0.0f, "HS"},    {kCreditsRewind, 0.25f, 0.0f, "HGS"},
      {kCreditsRewind, 1.0f, 0.0f, "HS"},     {kCreditsRunOn, 1.0f, 0.2f, "HF"},
      {kCreditsReverse, 0.5f, 0.0f, "HPLSR"}, {kCreditsReverse, 10.0f, 0.0f, "HPLS"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.order);
    c().phase = k.phase;
    c().time = k.time;
    c().fade = k.fade;
    c().speed = k.phase == kCreditsReverse ? -1.0f : 1.0f;
    const u8 frame = g_credits_draw_log.frame_byte;
    kCreditsCloseOps.draw(&c().base);
    EXPECT_STREQ(g_credits_draw_log.order, k.order);
    EXPECT_EQ(g_credits_draw_log.frame_byte, static_cast<u8>(frame + 1));
    if (std::strchr(k.order, 'G') != nullptr) {
      // The glow is a sprite that adds its light: a blend value of 0
      // (ZERO and ZERO) would black its square out.
      const DrawListLayer* layer = rend_layer(1);
      ASSERT_NE(layer, nullptr);
      const DrawCommand* glow = nullptr;
      for (u32 at = layer->bins[kItemTypeCommand].head; at != 0;) {
        const auto* command = reinterpret_cast<const DrawCommand*>(g_arena.base + at);
        const auto* sprite = static_cast<const SpriteRecord*>(command->user);
        if (command->callback == rend_sprite_draw && sprite != nullptr && sprite->colour == 0xFF3BFFFFu) glow = command;
        at = command->node.head.next;
      }
      ASSERT_NE(glow, nullptr);
      EXPECT_NE(glow->a & kWordBlendMask, 0u) << std::hex << glow->a;
      EXPECT_EQ((glow->b >> 26) & 31u, 1u) << "the procedural family's sprite program";
      EXPECT_NE(glow->b & 0x7FFu, 0u) << "a glow texture";
    }
  }
  gfx_layer_bins_clear(&lists->set);
  gfx_command_arena_reset();
  g_command_arena = saved_arena;
  g_renderer.current_layers = saved_layers;
  c().phase = kCreditsRolling;
}

}  // namespace
