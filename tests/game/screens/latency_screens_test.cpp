// The binding rules and texts; the latency screen's offsets, slider bound
// and untouched visit; the calibration screens on the virtual clock at
// 2^20 Hz, where every frame time is exact in binary and every result is
// worked out by hand: taps kept and dropped, the analysis's pass and fail
// rules, the tick lag of the audio screen, the count-in, the pause and the
// answers, and the video screen's markers.
#include "game/screens/latency_screens.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/timer.h"
#include "engine/input/input.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/text.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_lists.h"
#include "game/screens/hud_panels.h"
#include "tests/game/screens/managers_fixture.h"
#include "tests/support/text_tables_scope.h"
#include "tools/database/adb_strings.h"

namespace {

using mgrtest::ManagersTest;

constexpr u8 kNo = 255;

// A string table with the rows these screens read, in a form that shows
// what was filled in.
std::vector<u8> latency_test_strings(const std::string& unbound = "none") {
  std::vector<adbw::StringRowTexts> rows(kStringBuiltinRows);
  for (u32 r = 0; r < kStringBuiltinRows; ++r) rows[r].hash = kStringBuiltinHashes[r];
  rows[95].text[0] = unbound;
  rows[96].text[0] = "or";
  rows[286].text[0] = "ms";
  rows[287].text[0] = "%s|%.0f%%";
  rows[288].text[0] = "tap";
  rows[289].text[0] = "strum";
  rows[291].text[0] = "audio %.0f ms?";
  rows[292].text[0] = "video %.0f ms?";
  return adbw::string_resource(rows, 1);
}

// ---- Binding rules -----------------------------------------------------------------------------

class BindingRules : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_input_key_bindings;
    mark_ = mem_up_mark(&g_arena);
    text_.take();
    clear();
  }
  void TearDown() override {
    g_input_key_bindings = saved_;
    g_string_table = StringTable{};
    text_.put_back();
    mem_up_restore(&g_arena, mark_);
  }
  static void clear() {
    std::memset(&g_input_key_bindings, 0, sizeof(g_input_key_bindings));
    for (u32 a = 0; a < kBindActions; ++a) {
      g_input_key_bindings.primary[a][0] = kNo;
      g_input_key_bindings.secondary[a][0] = kNo;
    }
  }
  static void keys(u32 a, u8 p, u8 s = kNo) {
    g_input_key_bindings.primary[a][0] = p;
    g_input_key_bindings.secondary[a][0] = s;
  }
  static std::pair<u8, u8> of(u32 a) { return {g_input_key_bindings.primary[a][0], g_input_key_bindings.secondary[a][0]}; }
  void strings(const std::string& unbound) {
    resource_ = latency_test_strings(unbound);
    const StringResource res{resource_.data(), static_cast<u32>(resource_.size()), 0};
    ASSERT_TRUE(text_strings_build_from(&res, 1, 0));
  }
  KeyBindingBlock saved_{};
  u8* mark_ = nullptr;
  TextTablesScope text_;
  std::vector<u8> resource_;
};

using KeyPair = std::pair<u8, u8>;

TEST_F(BindingRules, AKeyIsTakenFromTheNearestEarlierHolderOfEachGroupElseTheFirstLater) {
  constexpr u8 K = 0x41, S = 0x42, T = 0x43;
  // An earlier holder loses its primary; its secondary takes the place.
  keys(0, K, S);
  binding_key_set(2, K);
  EXPECT_EQ(of(0), KeyPair(S, kNo));
  EXPECT_EQ(of(2), KeyPair(K, kNo));
  // No earlier holder: the first later one loses (a secondary here).
  clear();
  keys(4, T, K);
  keys(3, T);
  binding_key_set(1, K);
  EXPECT_EQ(of(4), KeyPair(T, kNo));
  EXPECT_EQ(of(1), KeyPair(K, kNo));
  // Holders before and after: only the nearest earlier one loses.
  clear();
  keys(0, K);
  keys(1, K);
  keys(4, K);
  binding_key_set(2, K);
  EXPECT_EQ(of(0), KeyPair(K, kNo));
  EXPECT_EQ(of(1), KeyPair(kNo, kNo));
  EXPECT_EQ(of(4), KeyPair(K, kNo));
  // The second group's order is 11, 12, 6, 7, ...: 12 is "earlier" than 6.
  clear();
  keys(12, K);
  keys(7, K);
  binding_key_set(6, K);
  EXPECT_EQ(of(12), KeyPair(kNo, kNo));
  EXPECT_EQ(of(7), KeyPair(K, kNo));
  // A third key replaces both; the primary again changes nothing.
  clear();
  keys(2, K, S);
  binding_key_set(2, T);
  EXPECT_EQ(of(2), KeyPair(T, kNo));
  binding_key_set(2, T);
  EXPECT_EQ(of(2), KeyPair(T, kNo));
  binding_key_set(2, K);
  EXPECT_EQ(of(2), KeyPair(T, K));
  // An action in no group takes nothing from anyone; a key past the byte is refused.
  clear();
  keys(0, K);
  binding_key_set(13, K);
  EXPECT_EQ(of(0), KeyPair(K, kNo));
  EXPECT_EQ(of(13), KeyPair(K, kNo));
  binding_key_set(14, 300);
  binding_key_set(14, 255);
  EXPECT_EQ(of(14), KeyPair(kNo, kNo));
}

TEST_F(BindingRules, ButtonsKeepTwoBitsAndTheSecondGroupIsWalkedTwice) {
  u32* m = g_input_key_bindings.profiles[2].masks;
  m[0] = 1u << 3;
  binding_button_set(2, 0, 1u << 5);
  EXPECT_EQ(m[0], (1u << 3) | (1u << 5)) << "one bit: the new one joins";
  binding_button_set(2, 0, 1u << 7);
  EXPECT_EQ(m[0], 1u << 7) << "two bits: a third replaces both";
  m[0] = 0x7;
  binding_button_set(2, 0, 1u << 9);
  EXPECT_EQ(m[0], 1u << 9) << "three bits: replaced too";
  // Action 1 follows 0 in the first two groups: it loses the bit once.
  m[1] = (1u << 9) | (1u << 1);
  binding_button_set(2, 0, 1u << 1);
  EXPECT_EQ(m[1], 1u << 9);
  // 19 in the second group with holders 14 and 17 before it: the nearest
  // (17) loses in the first walk, 14 in the second.
  m[14] = 1u << 11;
  m[17] = 1u << 11;
  m[20] = 1u << 11;
  binding_button_set(2, 19, 1u << 11);
  EXPECT_EQ(m[17], 0u);
  EXPECT_EQ(m[14], 0u);
  EXPECT_EQ(m[20], 1u << 11) << "later holders keep it once earlier ones lost it";
  EXPECT_EQ(m[19], 1u << 11);
  // 18 lies in the first and third groups: 4 and 13 (its nearest earlier
  // holders there) lose; 6, after it in the third group, keeps it.
  m[4] = 1u << 12;
  m[13] = 1u << 12;
  m[6] = 1u << 12;
  binding_button_set(2, 18, 1u << 12);
  EXPECT_EQ(m[4], 0u);
  EXPECT_EQ(m[13], 0u);
  EXPECT_EQ(m[6], 1u << 12);
}

TEST_F(BindingRules, UnboundSearchesSkipActionFiveAndGiveTwentyOneWhenAllAreBound) {
  EXPECT_EQ(binding_first_unbound_key(), 0u);
  EXPECT_EQ(binding_first_unbound_button(1), 0u);
  for (u32 a = 0; a < kBindActions; ++a) {
    if (a == 5) continue;
    keys(a, static_cast<u8>(0x41 + a));
    g_input_key_bindings.profiles[1].masks[a] = 1u << a;
  }
  EXPECT_EQ(binding_first_unbound_key(), kBindNone);
  EXPECT_EQ(binding_first_unbound_button(1), kBindNone);
  keys(9, kNo, 0x30);
  g_input_key_bindings.profiles[1].masks[12] = 0;
  EXPECT_EQ(binding_first_unbound_key(), 9u) << "a secondary alone leaves the action unbound";
  EXPECT_EQ(binding_first_unbound_button(1), 12u);
  EXPECT_EQ(binding_first_unbound_button(kInputProfiles), kBindNone);
}

TEST_F(BindingRules, TextsFillOneBufferAndAreCutAtItsEnd) {
  strings("none");
  char buffer[kBindTextBuffer];
  const char* out[kBindActions] = {};
  keys(0, 0x20, 0x41);
  binding_key_texts(out, buffer);
  EXPECT_EQ(std::string(out[0]), std::string(binding_key_display(0x20)) + " or " + binding_key_display(0x41));
  EXPECT_STREQ(out[1], "none");
  EXPECT_STREQ(binding_key_display(255), "none");
  EXPECT_STREQ(binding_key_display(4000), "none") << "a key past the table";
  // Pad texts: the lowest bit, then the second lowest (a slot without a
  // device shows the numbers).
  g_input_slot_profile[3] = 2;
  g_input_key_bindings.profiles[2].masks[4] = (1u << 2) | (1u << 6) | (1u << 9);
  binding_button_texts(3, buffer, out);
  EXPECT_STREQ(out[4], "2 or 6");
  EXPECT_STREQ(out[0], "none");
  g_input_slot_profile[3] = -1;
  // Unbound texts of 300 bytes: six fit whole, the seventh is cut, the
  // rest are empty; the buffer stays terminated.
  strings(std::string(300, 'x'));
  clear();
  std::memset(buffer, '#', sizeof(buffer));
  binding_key_texts(out, buffer);
  for (u32 a = 0; a < 6; ++a) EXPECT_EQ(std::strlen(out[a]), 300u) << a;
  EXPECT_EQ(std::strlen(out[6]), kBindTextBuffer - 1 - 6 * 301);
  for (u32 a = 7; a < kBindActions; ++a) EXPECT_STREQ(out[a], "") << a;
  EXPECT_EQ(buffer[kBindTextBuffer - 1], '\0');
  // All key names: 256 names, within the capacity given.
  char names[64];
  EXPECT_EQ(binding_all_key_names(names, sizeof(names)), sizeof(names) - 1);
  EXPECT_EQ(names[sizeof(names) - 1], '\0');
}

// ---- Latency and calibration -------------------------------------------------------------------

std::set<u32> g_lat_pressed;
bool lat_fake_pressed(u32 a) { return g_lat_pressed.count(a) != 0; }
bool lat_fake_held(u32 a) { return g_lat_pressed.count(a) != 0; }
bool lat_fake_swap() { return false; }
f32 lat_fake_frame_time() { return 1.0f / 60.0f; }
const MenuInputOps kLatFakeInput = {lat_fake_pressed, lat_fake_held, lat_fake_swap, lat_fake_frame_time};

constexpr u64 kFrame64 = 15625000;      // 1/64 s in ns
constexpr u64 kFrame3of128 = 23437500;  // 3/128 s

class Calibration : public ManagersTest {
 protected:
  void SetUp() override {
    ManagersTest::SetUp();
    saved_save_ = g_save.live;
    saved_options_ = g_save.live_options;
    saved_load_ = g_save.load_state;
    saved_mode_ = plat::harness::clock_mode();
    g_save.load_state = kSaveLoadDone;
    g_save.live = SaveImage{};
    g_save.live.audio_offset = 0.016666668f;
    g_save.live.visual_offset = 0.016666668f;
    g_lat_pressed.clear();
    g_menu_input_ops = &kLatFakeInput;
    std::memset(g_menu_cue_plays, 0, sizeof(g_menu_cue_plays));
    plat::harness::clock_set_mode(plat::ClockMode::Virtual);
    plat::harness::clock_reset();
    plat::harness::clock_set_frequency(1u << 20);
    core_counter_calibrate();
    text_mark_ = mem_up_mark(&g_arena);
    text_.take();
    resource_ = latency_test_strings();
    const StringResource res{resource_.data(), static_cast<u32>(resource_.size()), 0};
    ASSERT_TRUE(text_strings_build_from(&res, 1, 0));
    fe_ = &g_front_end->stack;
    frame();  // the main menu
    latency_screens_reset();
  }
  void TearDown() override {
    g_menu_input_ops = nullptr;
    g_save.live = saved_save_;
    g_save.live_options = saved_options_;
    g_save.load_state = saved_load_;
    g_string_table = StringTable{};
    text_.put_back();
    mem_up_restore(&g_arena, text_mark_);
    plat::harness::clock_reset();
    core_counter_calibrate();
    plat::harness::clock_set_mode(saved_mode_);
    ManagersTest::TearDown();
  }
  i32 top() const { return screen_stack_top(fe_); }
  void update_top() {
    ScreenClass* s = screen_stack_top_screen(fe_);
    ASSERT_NE(s, nullptr);
    s->ops->update(s);
  }
  CalibrationScratch* cal() { return reinterpret_cast<CalibrationScratch*>(fe_->scratch); }
  // One frame later, with these actions newly pressed.
  void step(u64 ns, std::set<u32> pressed = {}) {
    plat::harness::clock_advance_ns(ns);
    g_lat_pressed = std::move(pressed);
    update_top();
    g_lat_pressed.clear();
  }
  // Frames of `ns` from the screen's restart until it leaves state 0 (at
  // most `limit`); `tap(i)` says whether frame i taps.
  i32 measure(u64 ns, const std::function<bool(u32)>& tap, u32 limit = 4000) {
    for (u32 i = 1; i <= limit && cal()->state == kCalibrationMeasuring; ++i) step(ns, tap(i) ? std::set<u32>{19} : std::set<u32>{});
    return cal()->state;
  }
  void answer(bool yes) {
    MessageSlot* m = message_slot(1, 0);
    m->answered = 1;
    m->choice = yes ? 1 : 0;
    update_top();
  }
  ScreenStack* fe_ = nullptr;
  SaveImage saved_save_{};
  SaveOptions saved_options_{};
  u8 saved_load_ = 0;
  plat::ClockMode saved_mode_ = plat::ClockMode::Real;
  u8* text_mark_ = nullptr;
  TextTablesScope text_;
  std::vector<u8> resource_;
};

// Frames of 1/64 s: the tap for second n at frame 64 n + k(n).
std::function<bool(u32)> taps_at(std::function<i32(u32)> k, u32 first = 5, u32 last = 34) {
  return [k, first, last](u32 i) {
    for (u32 n = first; n <= last; ++n) {
      if (static_cast<i32>(i) == static_cast<i32>(64 * n) + k(n)) return true;
    }
    return false;
  };
}

TEST_F(Calibration, LatencyOffsetsSurviveStoreAndLoadAndTheSliderStopsAtItsBound) {
  for (i32 ms = kLatencyMinMs; ms <= kLatencyMaxMs; ++ms) ASSERT_EQ(latency_ms_of(latency_offset_of(ms)), ms) << ms;
  EXPECT_EQ(latency_ms_of(0.05f), 33);
  // From 199 ms, increase held: one step to 200 with one move cue, then the
  // bound holds without a refusal.
  g_save.live.audio_offset = latency_offset_of(199);
  screen_stack_push(fe_, kScreenLatency);
  ASSERT_EQ(top(), kScreenLatency);
  auto* l = reinterpret_cast<LatencyScreen*>(fe_->screens[kScreenLatency]);
  l->menu.list.selection = 2;
  update_top();
  auto* s = reinterpret_cast<LatencyScratch*>(fe_->scratch);
  ASSERT_EQ(s->slider.value, 199);
  std::memset(g_menu_cue_plays, 0, sizeof(g_menu_cue_plays));
  for (u32 i = 0; i < 120; ++i) {
    g_lat_pressed = {4};
    update_top();
  }
  g_lat_pressed.clear();
  update_top();
  EXPECT_EQ(s->slider.value, 200);
  EXPECT_EQ(g_menu_cue_plays[27], 1u);
  EXPECT_EQ(g_menu_cue_plays[29], 0u);
  screen_stack_pop(fe_);
  EXPECT_EQ(g_save.live.audio_offset, latency_offset_of(200));
  EXPECT_EQ(g_calibration_counts.latency_saves, 1u);
}

TEST_F(Calibration, AnUntouchedLatencyVisitKeepsTheExactOffsetAndSavesNothing) {
  g_save.live.audio_offset = 0.05f;
  screen_stack_push(fe_, kScreenLatency);
  auto* l = reinterpret_cast<LatencyScreen*>(fe_->screens[kScreenLatency]);
  for (const i32 item : {2, 3, 2, 0}) {
    l->menu.list.selection = item;
    update_top();
  }
  screen_stack_pop(fe_);
  EXPECT_EQ(g_save.live.audio_offset, 0.05f);
  EXPECT_EQ(g_calibration_counts.latency_saves, 0u);
}

TEST_F(Calibration, TapsThreeFramesAfterEveryTickMeasureExactlyAndYesStoresTheAudioOffset) {
  screen_stack_push(fe_, kScreenAudioCalibration);
  ASSERT_EQ(top(), kScreenAudioCalibration);
  ASSERT_EQ(measure(kFrame64, taps_at([](u32) { return 3; })), kCalibrationResult);
  EXPECT_EQ(cal()->tap_count, 30);
  EXPECT_EQ(cal()->measured, 0.046875f) << "3/64 s, deviation 0 keeps every tap";
  EXPECT_EQ(g_calibration_counts.ticks, 34u);
  EXPECT_EQ(g_calibration_counts.last_ms, 30);
  EXPECT_STREQ(g_calibration_view.result, "audio 30 ms?");
  EXPECT_EQ(g_calibration_view.progress, 100.0f);
  answer(true);
  EXPECT_NE(top(), kScreenAudioCalibration);
  EXPECT_EQ(g_save.live.audio_offset, 0.046875f);
  EXPECT_EQ(g_save.live.visual_offset, 0.016666668f);
  EXPECT_EQ(g_calibration_counts.stored, 1u);
  // No: nothing changes.
  g_save.live.audio_offset = 0.016666668f;
  screen_stack_push(fe_, kScreenAudioCalibration);
  ASSERT_EQ(measure(kFrame64, taps_at([](u32) { return 3; })), kCalibrationResult);
  answer(false);
  EXPECT_NE(top(), kScreenAudioCalibration);
  EXPECT_EQ(g_save.live.audio_offset, 0.016666668f);
  EXPECT_EQ(g_calibration_counts.stored, 1u);
}

TEST_F(Calibration, TapsAreKeptWithinThreeTenthsOncePerSecondFromTheFifthAndThirtyAtMost) {
  screen_stack_push(fe_, kScreenAudioCalibration);
  const std::set<u32> tap_frames = {64 * 4 + 3,              // second 4: too early
                                    64 * 5 + 19,             // 0.296875: kept
                                    64 * 6 + 20,             // 0.3125: dropped
                                    64 * 7 + 1, 64 * 7 + 2,  // a second tap in second 7
                                    64 * 8 - 19};            // early by 0.296875: kept
  for (u32 i = 1; i <= 64 * 9; ++i) step(kFrame64, tap_frames.count(i) != 0 ? std::set<u32>{19} : std::set<u32>{});
  ASSERT_EQ(cal()->tap_count, 3);
  EXPECT_EQ(cal()->taps[0], 0.296875f);
  EXPECT_EQ(cal()->taps[1], 1.0f / 64.0f);
  EXPECT_EQ(cal()->taps[2], -0.296875f);
  EXPECT_EQ(g_calibration_counts.ignored, 3u);
  // With every slot full a further tap is dropped, the next field untouched.
  cal()->tap_count = kCalibrationTaps;
  cal()->measured = 7.0f;
  for (u32 i = 1; i <= 64; ++i) step(kFrame64, i == 3 ? std::set<u32>{19} : std::set<u32>{});
  EXPECT_EQ(cal()->tap_count, static_cast<i32>(kCalibrationTaps));
  EXPECT_EQ(cal()->measured, 7.0f);
  EXPECT_EQ(g_calibration_counts.ignored, 4u);
}

TEST_F(Calibration, TheAnalysisKeepsInliersAndFailsOnSpreadOrTooFewTaps) {
  f32 r = -1.0f;
  // 15 steady taps and one outlier: the 15 are kept; 14 are not enough.
  std::vector<f32> taps(15, 0.0f);
  taps.push_back(0.25f);
  EXPECT_TRUE(calibration_measure(taps.data(), 16, &r));
  EXPECT_EQ(r, 0.0f);
  taps.erase(taps.begin());
  EXPECT_FALSE(calibration_measure(taps.data(), 15, &r));
  // Deviation at 0.15 or more fails, below passes.
  std::vector<f32> spread;
  for (u32 i = 0; i < 30; ++i) spread.push_back(i % 2 == 0 ? 0.16f : -0.16f);
  EXPECT_FALSE(calibration_measure(spread.data(), 30, &r));
  for (f32& v : spread) v = v > 0.0f ? 0.14f : -0.14f;
  EXPECT_TRUE(calibration_measure(spread.data(), 30, &r));
  EXPECT_NEAR(r, 0.0f, 1e-6f);
  // No tap fails without dividing; 14 equal taps fail, 15 pass.
  EXPECT_FALSE(calibration_measure(spread.data(), 0, &r));
  const std::vector<f32> steady(15, 0.125f);
  EXPECT_FALSE(calibration_measure(steady.data(), 14, &r));
  EXPECT_TRUE(calibration_measure(steady.data(), 15, &r));
  EXPECT_EQ(r, 0.125f);
}

TEST_F(Calibration, AnEarlyPlayerGetsTheOverallMeanAndALatePlayerTheTopOfTheRange) {
  screen_stack_push(fe_, kScreenAudioCalibration);
  // 28 taps 3 frames early, 2 taps 16 late: the inliers' mean (-3/64) is
  // below the overall mean, which is taken: -0.8125 / 30 s.
  ASSERT_EQ(measure(kFrame64, taps_at([](u32 n) { return n == 10 || n == 20 ? 16 : -3; })), kCalibrationResult);
  EXPECT_EQ(cal()->measured, -0.8125f / 30.0f);
  answer(false);
  // All taps 16 frames late: 0.25 s, stored as the top of the range (200 ms).
  screen_stack_push(fe_, kScreenAudioCalibration);
  ASSERT_EQ(measure(kFrame64, taps_at([](u32) { return 16; })), kCalibrationResult);
  EXPECT_EQ(cal()->measured, 0.21666667f);
  EXPECT_EQ(g_calibration_counts.last_ms, 200);
  answer(false);
  // No tap at all: failed, asked to try again.
  screen_stack_push(fe_, kScreenAudioCalibration);
  ASSERT_EQ(measure(kFrame64, [](u32) { return false; }), kCalibrationFailed);
  EXPECT_EQ(message_slot(1, 0)->pending.kind, kMessageQuestion);
  EXPECT_EQ(message_slot(1, 0)->pending.button, 299);
}

TEST_F(Calibration, TapsAreMeasuredFromTheMomentTheirTickSounded) {
  screen_stack_push(fe_, kScreenAudioCalibration);
  // Frames of 3/128 s: second n's tick sounds at frame ceil(128 n / 3),
  // lambda(n) after the second. Taps 3 frames after each tick's frame, and
  // one tap a frame before its tick.
  std::set<u32> tap_frames;
  std::vector<f32> from_second;
  for (u32 n = 5; n <= 34; ++n) {
    const u32 tick = (128 * n + 2) / 3;
    const u32 tap = n == 10 ? tick - 1 : tick + 3;  // 10: lambda 1/128
    tap_frames.insert(tap);
    from_second.push_back(static_cast<f32>(tap) * 3.0f / 128.0f - static_cast<f32>(n));
  }
  ASSERT_EQ(measure(kFrame3of128, [&](u32 i) { return tap_frames.count(i) != 0; }), kCalibrationResult);
  EXPECT_EQ(g_calibration_counts.ticks, 34u);
  ASSERT_EQ(cal()->tap_count, 30);
  for (i32 i = 0; i < 30; ++i) {
    EXPECT_EQ(cal()->taps[i], i == 5 ? -3.0f / 128.0f : 9.0f / 128.0f) << "second " << i + 5;
  }
  // Measured from the whole second the same taps scatter by up to a frame.
  f32 lowest = 1.0f, highest = -1.0f;
  for (u32 i = 0; i < 30; ++i) {
    if (i == 5) continue;
    lowest = std::min(lowest, from_second[i]);
    highest = std::max(highest, from_second[i]);
  }
  EXPECT_EQ(highest - lowest, 2.0f / 128.0f);
}

TEST_F(Calibration, TheCountInAndProgressFollowTheSeconds) {
  screen_stack_push(fe_, kScreenAudioCalibration);
  for (u32 i = 1; i <= 80; ++i) step(kFrame64);  // t = 1.25
  EXPECT_EQ(g_calibration_view.digit, '4');
  EXPECT_EQ(g_calibration_view.digit_alpha, 0.75f);
  EXPECT_EQ(g_calibration_view.digit_size, 56.25f);
  for (u32 i = 1; i <= 208; ++i) step(kFrame64);  // t = 4.5
  EXPECT_EQ(g_calibration_view.digit, '1');
  EXPECT_EQ(g_calibration_view.digit_alpha, 0.5f);
  EXPECT_EQ(g_calibration_view.digit_size, 87.5f);
  EXPECT_EQ(g_calibration_view.progress, 0.0f);
  EXPECT_STREQ(g_calibration_view.description, "tap|0%");
  for (u32 i = 1; i <= 32; ++i) step(kFrame64);  // t = 5
  EXPECT_EQ(g_calibration_view.digit, 0);
  EXPECT_EQ(g_calibration_view.progress, 3.3333333f);
}

TEST_F(Calibration, PauseAsksAndYesRestartsWithANewCounterWhileNoLeaves) {
  screen_stack_push(fe_, kScreenAudioCalibration);
  for (u32 i = 1; i <= 400; ++i) step(kFrame64, i == 64 * 5 + 2 ? std::set<u32>{19} : std::set<u32>{});
  ASSERT_EQ(cal()->tap_count, 1);
  const u64 first_start = cal()->start;
  step(kFrame64, {28});
  EXPECT_EQ(cal()->state, kCalibrationAsked);
  EXPECT_EQ(message_slot(1, 0)->pending.button, 368);
  answer(true);
  EXPECT_EQ(cal()->state, kCalibrationMeasuring);
  EXPECT_EQ(cal()->tap_count, 0);
  EXPECT_EQ(cal()->last_tapped, 4);
  EXPECT_EQ(cal()->start - first_start, 401u * 16384u) << "the counter read again at the answer";
  step(kFrame64, {28});
  answer(false);
  EXPECT_NE(top(), kScreenAudioCalibration);
  EXPECT_EQ(g_calibration_counts.pauses, 2u);
}

TEST_F(Calibration, TheVideoScreenMeasuresFromWholeSecondsAndStoresOnlyTheVideoOffset) {
  CalibrationMarker m[kCalibrationMarkersMax];
  ASSERT_EQ(calibration_markers(5.0f, 24.0f, m, kCalibrationMarkersMax), 9u);
  EXPECT_EQ(m[0].kind, kCalibrationMarkerStart);
  EXPECT_EQ(m[0].position, 0.0f);
  for (u32 i = 1; i < 9; ++i) {
    EXPECT_EQ(m[i].kind, kCalibrationMarkerBeat);
    EXPECT_EQ(m[i].position, 4.0f * static_cast<f32>(i - 1)) << "one beat on the ship at whole seconds";
  }
  ASSERT_EQ(calibration_markers(5.25f, 24.0f, m, kCalibrationMarkersMax), 8u);
  for (u32 i = 1; i < 8; ++i) EXPECT_EQ(m[i].position, 4.0f * static_cast<f32>(i) - 1.0f);
  screen_stack_push(fe_, kScreenVideoCalibration);
  ASSERT_EQ(top(), kScreenVideoCalibration);
  ASSERT_EQ(measure(kFrame64, taps_at([](u32) { return 5; })), kCalibrationResult);
  EXPECT_EQ(cal()->measured, 5.0f / 64.0f);
  EXPECT_EQ(g_calibration_counts.ticks, 0u) << "the video screen plays no tick";
  EXPECT_STREQ(g_calibration_view.result, "video 61 ms?");
  answer(true);
  EXPECT_EQ(g_save.live.visual_offset, 5.0f / 64.0f);
  EXPECT_EQ(g_save.live.audio_offset, 0.016666668f);
}

}  // namespace
