// The level scene types' framework: registration through the start
// callbacks, the fade latch, the property records, the host table unfilled,
// the callers' checked calls and the shared least bodies.
#include "game/environments/scene_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "game/environments/scene96_city.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_props.h"

namespace {

// Drives the scene framework mostly through its globals: start callbacks and table calls go in,
// and the type table, step log, flags and counters are read back. Tests on this fixture begin and
// end with cleared registration and run counts and an arena cursor put back, so none depends on
// another's order. The fade and property tests work on local records and need no fixture. The host
// and city tests swap the global host table, and each puts it into a known state before it ends.
class SceneFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both steps are needed. scene_registration_reset starts a new link, emptying the type table
    // and step log, but it keeps the flags and the shared set-up count; assigning a fresh
    // SceneRegistration clears those too.
    g_scene_registration = SceneRegistration{};
    scene_registration_reset();
    g_scene_run_counts = SceneRunCounts{};
    mark_ = mem_up_mark(&g_arena);
  }
  void TearDown() override {
    mem_up_restore(&g_arena, mark_);
    g_scene_registration = SceneRegistration{};
    scene_registration_reset();
    g_scene_run_counts = SceneRunCounts{};
  }
  static std::vector<u32> steps() {
    const SceneRegistration& r = g_scene_registration;
    // A step count at or past the log's capacity gives an empty list, so a comparison fails
    // instead of reading beyond the array.
    return std::vector<u32>(r.steps, r.steps + (r.step_count < kSceneRegistrationLog ? r.step_count : 0));
  }
  u8* mark_ = nullptr;
};

// Packs the type above the low eight bits and the step into them, so step(91, s) is 0x5B00 | s.
// Type 0 stands for the shared set-up, which belongs to no single type.
constexpr u32 step(u32 type, SceneRegistrationStep s) { return (type << 8) | s; }

// ---- Registration ----

TEST_F(SceneFramework, AZeroPresenceByteRegistersNothing) {
  scene91_register(nullptr, 0);
  scene163_register(nullptr, 0x100);  // only the low byte counts
  EXPECT_EQ(g_scene_types.count, 0u);
  EXPECT_EQ(g_scene_types.refused, 0u);
  EXPECT_EQ(g_scene_registration.step_count, 0u);
  EXPECT_EQ(g_scene_registration.flags, 0u);
}

TEST_F(SceneFramework, ATypeRegistersOncePerLinkAndAgainAfterANewLink) {
  scene91_register(nullptr, 1);
  scene91_register(nullptr, 1);
  ASSERT_EQ(g_scene_types.count, 1u);
  // The second call only raises the refusal count. The log below still holds the three entries of
  // the first, so neither the set-up nor the extras ran again.
  EXPECT_EQ(g_scene_types.refused, 1u);
  EXPECT_EQ(scene_type_find(91), scene_body_ops(91));
  EXPECT_EQ(steps(), (std::vector<u32>{step(0, kSceneRegShared), step(91, kSceneRegExtrasAfter),
                                       step(91, kSceneRegFlag)}));
  scene_registration_reset();
  EXPECT_EQ(g_scene_types.count, 0u);
  scene91_register(nullptr, 1);
  EXPECT_EQ(g_scene_types.count, 1u);
  EXPECT_EQ(g_scene_registration.shared_setups, 2u) << "once in each link";
}

TEST_F(SceneFramework, ThreeTypesShareOneSetUp) {
  scene131_register(nullptr, 1);
  scene163_register(nullptr, 1);
  scene115_register(nullptr, 1);
  EXPECT_EQ(g_scene_types.count, 3u);
  EXPECT_EQ(g_scene_registration.shared_setups, 1u);
  // Pairs keep the order of registration, here 131, 163, 115, and are not sorted by id.
  EXPECT_EQ(g_scene_types.pairs[0].id, 131u);
  EXPECT_EQ(g_scene_types.pairs[2].id, 115u);
}

// Each type's extras stand where its set-up needs them: 115 and 132 before
// the shared set-up, 96 on both sides, the others after; 91, 163 and 115
// then set their flags.
TEST_F(SceneFramework, EachTypesExtrasStandBeforeOrAfterTheSharedSetUp) {
  struct Case {
    u32 id;
    void (*start)(TypeHandler*, u32);
    std::vector<u32> steps;
  };
  const Case cases[] = {
      {91, scene91_register,
       {step(0, kSceneRegShared), step(91, kSceneRegExtrasAfter), step(91, kSceneRegFlag)}},
      {96, scene96_register,
       {step(96, kSceneRegExtrasBefore), step(0, kSceneRegShared), step(96, kSceneRegExtrasAfter)}},
      {163, scene163_register,
       {step(0, kSceneRegShared), step(163, kSceneRegExtrasAfter), step(163, kSceneRegFlag)}},
      {131, scene131_register, {step(0, kSceneRegShared), step(131, kSceneRegExtrasAfter)}},
      {120, scene120_register, {step(0, kSceneRegShared), step(120, kSceneRegExtrasAfter)}},
      {115, scene115_register,
       {step(115, kSceneRegExtrasBefore), step(0, kSceneRegShared), step(115, kSceneRegFlag)}},
      {132, scene132_register, {step(132, kSceneRegExtrasBefore), step(0, kSceneRegShared)}},
  };
  for (const Case& c : cases) {
    // A new link for each case makes the shared set-up run again, so every expected list contains
    // it.
    scene_registration_reset();
    c.start(nullptr, 1);
    EXPECT_EQ(steps(), c.steps) << c.id;
    EXPECT_EQ(scene_type_find(c.id), scene_body_ops(c.id)) << c.id;
  }
  // The flags outlive the resets in the loop, so the three set by separate cases are still there
  // together at the end.
  EXPECT_EQ(g_scene_registration.flags, kSceneFlag91 | kSceneFlag163 | kSceneFlag115);
}

TEST_F(SceneFramework, ShutdownReleasesOnlyWhenItsFlagIsSet) {
  scene91_unregister(nullptr);
  scene163_unregister(nullptr);
  EXPECT_EQ(g_scene_registration.releases, 0u);
  scene91_register(nullptr, 1);
  scene163_register(nullptr, 1);
  scene115_register(nullptr, 1);
  scene91_unregister(nullptr);
  // The first call cleared 91's flag with its release, so this repeat finds nothing to release.
  // With 163 that makes two; 115 adds none and keeps its flag.
  scene91_unregister(nullptr);
  scene163_unregister(nullptr);
  scene115_unregister(nullptr);
  EXPECT_EQ(g_scene_registration.releases, 2u);
  EXPECT_EQ(g_scene_registration.flags, kSceneFlag115) << "115's flag is its own environment's";
}

TEST_F(SceneFramework, TheTableRefusesAnEighthTypeAndASecondPairOfAnIdAndKeepsTheFirst) {
  // The two tables have equal contents and differ only in address, so the pointer comparison below
  // is what shows that the first pair was kept.
  const LevelSceneTypeOps a{};
  const LevelSceneTypeOps b{};
  for (u32 i = 0; i < kSceneTypes; ++i) EXPECT_TRUE(scene_type_register(kSceneTypeIds[i], &a)) << i;
  EXPECT_FALSE(scene_type_register(200, &a));
  scene_types_reset();
  EXPECT_TRUE(scene_type_register(91, &a));
  EXPECT_FALSE(scene_type_register(91, &b));
  EXPECT_FALSE(scene_type_register(96, nullptr));
  EXPECT_EQ(scene_type_find(91), &a);
  EXPECT_EQ(scene_type_find(96), nullptr);
  // Counts the repeated 91 and the null table. The refusal of 200 is gone because
  // scene_types_reset clears the counter as well.
  EXPECT_EQ(g_scene_types.refused, 2u);
}

// ---- Fade latch ----

TEST(SceneFade, AFullFadeTakesThirtyEightUpdatesAndSettledLatchesStay) {
  // The step fixes the 38 updates: 37 * 874 = 32338 is still under 0x8000 = 32768, and 38 * 874 =
  // 33212 passes it and is clamped. Going down, 430 is left after 37 steps, less than one step, so
  // the next lands on 0.
  EXPECT_EQ(scene_fade_step, 874);
  struct Case {
    const char* name;
    SceneFadeLatch from;
    u32 mode;
    u32 updates;
    u8 state;
    u16 level;
  };
  // State 0 rests at 0x8000 and 1 rests at 0, while 2 climbs and 3 falls until they settle into 0
  // and 1. The last two rows run no updates, which shows that modes 0 and 1 act inside
  // scene_fade_set_mode itself.
  const Case cases[] = {
      {"2 on bright stays bright", {0, 0x8000}, 2, 1, 0, 0x8000},
      {"3 on dark stays dark", {1, 0}, 3, 1, 1, 0},
      {"in: 37 steps stay below", {1, 0}, 2, 37, 2, 37 * 874},
      {"in: the 38th clamps", {1, 0}, 2, 38, 0, 0x8000},
      {"out: 37 steps stay above", {0, 0x8000}, 3, 37, 3, 0x8000 - 37 * 874},
      {"out: the 38th clamps", {0, 0x8000}, 3, 38, 1, 0},
      {"0 brightens at once", {3, 100}, 0, 0, 0, 0x8000},
      {"1 darkens at once", {2, 100}, 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SceneFadeLatch l = c.from;
    scene_fade_set_mode(c.mode, &l);
    for (u32 i = 0; i < c.updates; ++i) scene_fade_update(&l);
    EXPECT_EQ(l.state, c.state) << c.name;
    EXPECT_EQ(l.value, c.level) << c.name;
  }
}

// ---- Property records ----

struct PropsSource {
  u64 key;
  f32 floats[7];
  u32 pad;
};
// The struct is handed to scene_props_read as raw bytes, so its 8 + 28 + 4 = 40 bytes must match
// the size the reader expects.
static_assert(sizeof(PropsSource) == kScenePropertySourceBytes);

TEST(SceneProps, UnsetValuesAreLeftAndTheSecondMaskNeedsMoreThanItsFloor) {
  // Floats 1-7: values 6 and 3 (floats 1 and 6) at -1000 are unset; value
  // 7 (float 2) at the floor sets its value bit only; value 5 (float 3)
  // above it both.
  const PropsSource src{0, {-1000.0f, -0.99998474f, -0.5f, 1.0f, 2.0f, -1000.0f, 4.0f}, 0};
  ScenePropertyRecord r{};
  // A marker in the slot of value 6, which the source leaves unset; it would be lost if the reader
  // wrote -1000 or zero there.
  r.values[5] = 9.0f;
  scene_props_read(nullptr, reinterpret_cast<const u8*>(&src), &r);
  EXPECT_EQ(r.set_mask, 0xB6) << "values 1, 2, 4, 5 and 7; no texture";
  // Value n has bit n in both masks and sits in values[n - 1]. Values 1, 2 and 4 are above the
  // floor too and still get no second bit, so passing the floor is not enough for them.
  EXPECT_EQ(r.second_mask, 1u << 5);
  EXPECT_EQ(r.values[0], 1.0f);
  EXPECT_EQ(r.values[1], 2.0f);
  EXPECT_EQ(r.values[3], 4.0f);
  EXPECT_EQ(r.values[4], -0.5f);
  EXPECT_EQ(r.values[5], 9.0f) << "an unset value is not copied";
  EXPECT_EQ(r.values[6], -0.99998474f);
}

TEST(SceneProps, TheMergeLaysTheOverridesSetFieldsOverTheBase) {
  ScenePropertyRecord base{};
  base.set_mask = 0x01 | 0x02 | 0x20 | 0x40;
  base.second_mask = 0x20 | 0x40;
  base.texture_id = 213;
  for (u32 i = 0; i < 7; ++i) base.values[i] = static_cast<f32>(i + 1);
  ScenePropertyRecord over{};
  over.set_mask = 0x01 | 0x20 | 0x80;
  over.second_mask = 0x80;
  over.texture_id = 286;
  over.values[4] = -5.0f;
  over.values[6] = -7.0f;
  over.values[0] = 100.0f;  // not set: the base's stays
  const ScenePropertyRecord m = scene_props_merge(base, over);
  EXPECT_EQ(m.set_mask, 0x01 | 0x02 | 0x20 | 0x40 | 0x80);
  // The base's second bits survive only for values the override does not set: 0x60 without 0xA1
  // leaves 0x40, and the override's own 0x80 is added.
  EXPECT_EQ(m.second_mask, 0x40 | 0x80) << "the override's set value 5 clears the base's second bit";
  EXPECT_EQ(m.texture_id, 286);
  EXPECT_EQ(m.values[0], 1.0f);
  EXPECT_EQ(m.values[4], -5.0f);
  EXPECT_EQ(m.values[5], 6.0f);
  EXPECT_EQ(m.values[6], -7.0f);
}

TEST(SceneProps, AZeroKeyClearsBothMasksOfThePair) {
  ScenePropertyPair pair{};
  // Full masks beforehand, so the zeros checked below can only come from the load.
  for (ScenePropertyRecord& r : pair.records) r.set_mask = r.second_mask = 0xFF;
  scene_props_load_pair(nullptr, &pair, 0);
  for (const ScenePropertyRecord& r : pair.records) {
    EXPECT_EQ(r.set_mask, 0);
    EXPECT_EQ(r.second_mask, 0);
  }
}

// ---- Host table ----

TEST(SceneHost, UnfilledEveryReadAnswersZeroAndCallsDoNothing) {
  g_scene_host = SceneHostOps{};
  EXPECT_EQ(scene_host_remaining_time(), 0.0f);
  EXPECT_EQ(scene_host_song_length(), 0.0f);
  EXPECT_EQ(scene_host_band_level(0), 0.0f);
  EXPECT_EQ(scene_host_song_value(9), 0.0f);
  EXPECT_EQ(scene_host_spectrum_file(), nullptr);
  EXPECT_EQ(scene_host_screen_tint(1), 0.0f);
  EXPECT_EQ(scene_host_light_gain(), 0.0f);
  EXPECT_EQ(scene_host_colour_angle(3), 0.0f);
  EXPECT_EQ(scene_host_visual_offset(), 0.0f);
  EXPECT_EQ(scene_host_calibration_offset(), 0.0f);
  EXPECT_EQ(scene_host_option_flags(), 0u);
  EXPECT_EQ(scene_host_play_flags(), 0u);
  EXPECT_EQ(scene_host_camera_flags(), 0u);
  scene_host_set_player_time_offsets(1.0f);
  scene_host_mark_asset_ids(0, nullptr, 0);
  EXPECT_EQ(scene_host_steps_per_second(), 0.0f);
  EXPECT_EQ(scene_host_key_steps(), nullptr);
  EXPECT_EQ(scene_host_scene_camera(), nullptr);
  // A filled read passes through; indices past the table answer zero.
  g_scene_host.band_level = [](u32 band) { return 0.25f * static_cast<f32>(band + 1); };
  EXPECT_EQ(scene_host_band_level(1), 0.5f);
  // Passed through, this index would give a value above zero from the lambda, so the zero shows
  // that the range check comes before the call.
  EXPECT_EQ(scene_host_band_level(kSceneBandLevels), 0.0f);
  g_scene_host = SceneHostOps{};
}

// ---- Checked calls ----

u32 g_leak_frame = 0;
u32 g_frames = 0;
// Takes arena memory on one chosen frame and does not give it back, which leaves the up cursor
// moved when the call returns.
void leaky_update(void*) {
  if (++g_frames == g_leak_frame) mem_up_take(&g_arena, 64, 16);
}
// Also takes memory, but the scope puts the scratch cursor back on return, so the draws add no
// cursor moves.
void clean_draw(void*) {
  ScratchScope scratch;
  mem_scratch_take(&g_arena, 128, 16);
}

TEST_F(SceneFramework, AFrameThatLeavesACursorMovedIsCounted) {
  // The entries are positional: update is the sixth and draw the eighth. A field added before them
  // in LevelSceneTypeOps would shift both.
  const LevelSceneTypeOps ops{nullptr, nullptr, nullptr, nullptr, nullptr, leaky_update,
                              nullptr, clean_draw, nullptr, nullptr, nullptr, nullptr};
  ASSERT_TRUE(scene_type_register(120, &ops));
  g_frames = 0;
  g_leak_frame = 3;
  for (u32 i = 0; i < 5; ++i) {
    scene_call_update(&ops, nullptr);
    scene_call_draw(&ops, nullptr);
  }
  const SceneTypeCounts* c = scene_type_counts(120);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->updates, 5u);
  EXPECT_EQ(c->draws, 5u);
  // Only the third frame counts. The cursor stays moved afterwards, yet frames four and five add
  // nothing, because each call is judged by its own change.
  EXPECT_EQ(c->cursor_moves, 1u);
  // Empty entries are skipped and count nothing.
  const LevelSceneTypeOps empty{};
  scene_call_update(&empty, nullptr);
  scene_call_draw(nullptr, nullptr);
  char line[256];
  scene_type_line(0, line, sizeof(line));
  EXPECT_STREQ(line,
               "zorvane: environment 120: instances 0, entered 0, updates 5, draws 5, points 0, particles 0, cursor "
               "moves 1, scene frames 0, track samples 0, domes 0");
}

// ---- The planet city's stream ----

// The planet city's stream: set up at enter from the clock it is given,
// following the scene clock at each update, its gains from the band levels
// (peak 1.5, five bands).
TEST_F(SceneFramework, TheCitysStreamFollowsTheSceneClockAndTheBandLevels) {
  // The fixture does not reset the host table or the scene clock, so the test saves both and puts
  // them back at the end.
  const SceneHostOps saved = g_scene_host;
  const f32 clock = g_scene_clock;
  g_scene_host = SceneHostOps{};
  g_scene_host.band_level = [](u32 band) { return 0.25f * static_cast<f32>(band); };
  const auto check = [](u32 type, Scene96* s, const LevelSceneTypeOps* ops) {
    // Marked after create has run, so the restore below gives back what enter took and leaves
    // anything create took in place.
    u8* const before = mem_up_mark(&g_arena);
    ops->enter(s, 20.0f, 30.0f);
    ASSERT_NE(s->stream_ready, 0) << type;
    // The first index counts eighths of a second: with a longest life of 4, say, a clock of 20
    // gives 128 and the later clock of 31 gives 216. Flooring matters when the life exceeds the
    // clock, since a cast alone would round a negative value towards zero.
    EXPECT_EQ(s->stream.first, static_cast<i32>(std::floor((20.0f - s->stream.longest_life) * 8.0f))) << type;
    EXPECT_GT(s->stream.count, 0u);
    g_scene_clock = 31.0f;
    ops->update(s);
    EXPECT_EQ(s->stream.driving, 31.0f);
    EXPECT_EQ(s->stream.first, static_cast<i32>(std::floor((31.0f - s->stream.longest_life) * 8.0f))) << type;
    for (u32 i = 0; i < kShellMultipliers; ++i) {
      // The gain is 1 + (peak - 1) * level. With levels of 0.25 * i, the five bands give 1, 1.125,
      // 1.25, 1.375 and 1.5; multipliers past the fifth stay at 1.
      const f32 want = type == 96 && i < 5 ? 0.5f * 0.25f * static_cast<f32>(i) + 1.0f : 1.0f;
      EXPECT_FLOAT_EQ(s->stream_gains[i], want) << type << " gain " << i;
    }
    // Leave comes before the restore, so the stream is already marked not ready when the memory of
    // its ring is given back.
    ops->leave(s);
    EXPECT_EQ(s->stream_ready, 0) << "the ring goes with the caller's mark";
    mem_up_restore(&g_arena, before);
  };
  const LevelSceneTypeOps* ops = scene_body_ops(96);
  ASSERT_NE(ops, nullptr);
  void* s = ops->create(0x1234);
  ASSERT_NE(s, nullptr);
  check(96, static_cast<Scene96*>(s), ops);
  g_scene_host = saved;
  g_scene_clock = clock;
}

}  // namespace
