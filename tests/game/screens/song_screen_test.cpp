// The song screen over a scripted song play: the setting that chooses the
// song, the frame's update and draw, the failed run's stop and its end two
// seconds later, rewinding past the failure, and the finished song's
// evaluation, run-back and end at the restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/input/input.h"
#include "game/screens/play_screens.h"
#include "game/screens/song_screen.h"
#include "platform/common/harness.h"

namespace {

// Song play as the test scripts it: each update takes the next outcome.
struct Script {
  std::vector<std::string> calls;
  bool loads = true;
  u32 level = 99;
  u32 difficulty = 99;
  u32 pad = 99;
  std::vector<i32> outcomes;  // per update; the last repeats
  u32 updates = 0;
  f32 rate = 1.0f;
  bool restored = false;
  i32 ended_with = -1;  // the outcome the screen ended the run with
};
Script* g_script = nullptr;

void note(const char* c) { g_script->calls.emplace_back(c); }
bool op_select(u32 level, u32 difficulty) {
  note("select");
  g_script->level = level;
  g_script->difficulty = difficulty;
  return level < 10;
}
bool op_load(u32 pad) {
  note("load");
  g_script->pad = pad;
  return g_script->loads;
}
void op_begin() { note("begin"); }
void op_update() {
  note("update");
  ++g_script->updates;
}
void op_draw() { note("draw"); }
i32 op_outcome() {
  const std::vector<i32>& o = g_script->outcomes;
  if (o.empty()) return 0;
  return o[std::min<size_t>(g_script->updates - 1, o.size() - 1)];
}
void op_fail_hold() {
  note("fail_hold");
  g_script->rate = g_script->rate > 0.25f ? g_script->rate - 0.25f : 0.0f;
}
f32 op_rate() { return g_script->rate; }
f32 op_frame_seconds() { return 0.5f; }
void op_run_back_start() { note("run_back_start"); }
bool op_run_back_restored() { return g_script->restored; }
void op_evaluate() { note("evaluate"); }
void op_end(i32 outcome) {
  note("end");
  g_script->ended_with = outcome;
}
const char* op_cannot_play() { return "its stems' data never arrived"; }
const SongScreenOps kOps = {op_select,        op_load,           op_begin,             op_update,   op_draw,
                            op_outcome,       op_fail_hold,      op_rate,              op_frame_seconds,
                            op_run_back_start, op_run_back_restored, op_evaluate,      op_end, op_cannot_play};

class SongScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &script_;
    // Player one starts on a pad, as after a front end that bound one.
    g_input_players[0] = PlayerDevices{0x1, 1, {0}};
    song_screen_install(&kOps);
  }
  void TearDown() override {
    plat::harness::settings_clear_overrides();
    song_screen_install(nullptr);
    g_input_players[0] = PlayerDevices{};
    g_script = nullptr;
  }
  // One frame of the screens.
  void frame() {
    screens_update();
    screens_draw();
  }
  u32 count(const char* c) const { return static_cast<u32>(std::count(script_.calls.begin(), script_.calls.end(), c)); }
  Script script_;
};

TEST_F(SongScreenTest, TheSettingChoosesTheSong) {
  struct Case {
    const char* setting;  // null: unset
    bool active;
    u32 level;
    u32 difficulty;
  };
  const Case cases[] = {
      {nullptr, true, kDemoLevel, 0}, {"3", true, 3, 0},       {"7,2", true, 7, 2},   {"off", false, 99, 99},
      {"x", false, 99, 99},           {"3,", false, 99, 99},   {"3,1z", false, 99, 99}, {"12", false, 12, 0},
  };
  for (const Case& c : cases) {
    script_ = Script{};
    plat::harness::setting_override("ZORVANE_SONG", c.setting);
    song_screen_reset();
    EXPECT_EQ(song_screen_active(), c.active) << (c.setting != nullptr ? c.setting : "unset");
    EXPECT_EQ(script_.level, c.level) << (c.setting != nullptr ? c.setting : "unset");
    EXPECT_EQ(script_.difficulty, c.difficulty) << (c.setting != nullptr ? c.setting : "unset");
    if (c.active) {
      EXPECT_EQ(script_.calls, (std::vector<std::string>{"select", "load", "begin"}));
      // Player one plays on the keyboard alone, and song play reads its
      // actions through player one's device record.
      EXPECT_EQ(script_.pad, 0u);
      const PlayerDevices& one = g_input_players[0];
      EXPECT_EQ(one.count, 1u);
      EXPECT_EQ(one.slots[0], kKeyboardSlot);
      EXPECT_EQ(one.mask, 0x100u);
    }
  }
  // A song that cannot play leaves the frame to the front end.
  script_ = Script{};
  script_.loads = false;
  plat::harness::setting_override("ZORVANE_SONG", nullptr);
  song_screen_reset();
  EXPECT_FALSE(song_screen_active());
  EXPECT_EQ(count("begin"), 0u);
}

TEST_F(SongScreenTest, EachFrameUpdatesThenDraws) {
  frame();
  frame();
  EXPECT_EQ(script_.calls,
            (std::vector<std::string>{"select", "load", "begin", "update", "draw", "update", "draw"}));
  EXPECT_EQ(g_song_screen.frames, 2u);
}

TEST_F(SongScreenTest, AFailedRunStopsAndEndsTwoSecondsLater) {
  // Rate 1 falls by 0.25 a frame: 0 at the fourth failed frame; frames are
  // 0.5 s, so the fourth frame at rate 0 ends the run.
  script_.outcomes = {0, 1};
  for (u32 i = 0; i < 7; ++i) frame();
  EXPECT_TRUE(song_screen_active());
  EXPECT_EQ(g_song_screen.phase, SongScreenPhase::Failed);
  EXPECT_EQ(count("end"), 0u);
  frame();
  EXPECT_EQ(count("end"), 1u);
  EXPECT_EQ(script_.ended_with, 1);
  EXPECT_FALSE(song_screen_active());
  const u32 updates = script_.updates;
  frame();  // the front end owns the frame now
  EXPECT_EQ(script_.updates, updates);
}

TEST_F(SongScreenTest, RewindingPastTheFailureResumes) {
  script_.outcomes = {1, 1, 1, 1, 0};
  for (u32 i = 0; i < 4; ++i) frame();
  EXPECT_EQ(g_song_screen.phase, SongScreenPhase::Failed);
  frame();
  EXPECT_EQ(g_song_screen.phase, SongScreenPhase::Playing);
  EXPECT_EQ(g_song_screen.stopped_seconds, 0.0f);
  for (u32 i = 0; i < 10; ++i) frame();
  EXPECT_EQ(count("end"), 0u);
}

TEST_F(SongScreenTest, AFinishedSongIsEvaluatedRunBackAndEndsAtTheRestore) {
  script_.outcomes = {0, 2, 0};
  frame();
  frame();
  EXPECT_EQ(count("run_back_start"), 1u);
  EXPECT_EQ(count("evaluate"), 1u);
  frame();
  frame();
  EXPECT_EQ(count("end"), 0u);
  script_.restored = true;
  frame();
  EXPECT_EQ(count("end"), 1u);
  EXPECT_EQ(script_.ended_with, 2);
  EXPECT_EQ(count("run_back_start"), 1u);
  EXPECT_FALSE(song_screen_active());
  const std::vector<std::string> tail(script_.calls.end() - 3, script_.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"draw", "update", "end"}));
}

// The list of songs: entries separated by ';', each level[,difficulty]
// with an optional frames field; anything else reads as malformed.
TEST(SongScreenList, TheSettingIsAListOfLevelsDifficultiesAndFrames) {
  struct Case {
    const char* text;
    std::vector<SongEntry> entries;  // empty: malformed
  } cases[] = {
      {"5", {{5, 0, 0}}},
      {"5,2", {{5, 2, 0}}},
      {"5,0,300;7,0,300", {{5, 0, 300}, {7, 0, 300}}},
      {"1;2,3;4,5,6", {{1, 0, 0}, {2, 3, 0}, {4, 5, 6}}},
      {"5,0,0", {}},
      {"5,0,", {}},
      {"5;", {}},
      {";5", {}},
      {"5,0,300,1", {}},
      {"1;2;3;4;5;6;7;8;9", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SongEntry out[kSongEntries] = {};
    const u32 n = song_screen_parse_list(c.text, out, kSongEntries);
    ASSERT_EQ(n, c.entries.size());
    for (u32 i = 0; i < n; ++i) {
      EXPECT_EQ(out[i].level, c.entries[i].level);
      EXPECT_EQ(out[i].difficulty, c.entries[i].difficulty);
      EXPECT_EQ(out[i].frames, c.entries[i].frames);
    }
  }
}

// With level groups: the front end holds the first group wanted for 30
// frames, the level start reads it into the resident slot and finishes it;
// a run whose frames ran out ends as a quit, the next group is read into
// staging while the level is linked, then the level is dropped; after the
// last run the level is dropped and the front end owns the frame.
void op_want(i32 g) { g_script->calls.push_back("want " + std::to_string(g)); }
i32 op_group(u32 level) { return static_cast<i32>(level) + 10; }
bool op_request(i32 g, bool staging) {
  g_script->calls.push_back(std::string("request ") + std::to_string(g) + (staging ? " staging" : " resident"));
  return true;
}
bool op_finish(i32 g) {
  g_script->calls.push_back("finish " + std::to_string(g));
  return true;
}
void op_drop() { note("drop"); }
const SongScreenOps kGroupOps = {op_select,         op_load,           op_begin,    op_update,  op_draw,
                                 op_outcome,        op_fail_hold,      op_rate,     op_frame_seconds,
                                 op_run_back_start, op_run_back_restored, op_evaluate, op_end,   op_cannot_play,
                                 op_group,          op_want,           op_request,  op_finish,  op_drop};

TEST_F(SongScreenTest, ListedSongsStreamTheirLevelsGroupsInTurn) {
  song_screen_install(&kGroupOps);
  plat::harness::setting_override("ZORVANE_SONG", "5,0,3;7,1,2");
  song_screen_reset();
  for (u32 i = 0; i < kFrontEndFrames - 1; ++i) frame();
  EXPECT_EQ(count("want 15"), kFrontEndFrames - 1);
  EXPECT_EQ(count("select"), 0u);
  u8* const up = mem_up_mark(&g_arena);
  frame();
  EXPECT_TRUE(song_screen_active());
  const std::vector<std::string> started = {"want 15", "select", "request 15 resident", "finish 15", "load", "begin"};
  EXPECT_NE(std::search(script_.calls.begin(), script_.calls.end(), started.begin(), started.end()),
            script_.calls.end());
  script_.calls.clear();
  for (u32 i = 0; i < 3; ++i) frame();
  EXPECT_EQ(script_.ended_with, 0) << "its frames ran out: ended as a quit";
  EXPECT_EQ(script_.level, 7u);
  EXPECT_EQ(script_.difficulty, 1u);
  const std::vector<std::string> switched = {"end", "request 17 staging", "drop", "select", "finish 17", "load",
                                             "begin"};
  const auto at = std::search(script_.calls.begin(), script_.calls.end(), switched.begin(), switched.end());
  EXPECT_NE(at, script_.calls.end());
  script_.calls.clear();
  for (u32 i = 0; i < 3; ++i) frame();
  EXPECT_FALSE(song_screen_active());
  EXPECT_EQ(count("end"), 1u);
  EXPECT_EQ(count("drop"), 1u);
  EXPECT_EQ(mem_up_mark(&g_arena), up) << "the level's memory went with it";
  EXPECT_EQ(count("update"), 2u);
}

}  // namespace

// A song whose music never became ready ends at once: no evaluation, no
// run-back, and the screen ends the run with the outcome that says so.
TEST_F(SongScreenTest, ASongThatCannotPlayEndsWithoutEvaluation) {
  script_.outcomes = {0, 3};
  frame();
  frame();
  EXPECT_EQ(count("end"), 1u);
  EXPECT_EQ(script_.ended_with, 3);
  EXPECT_EQ(count("evaluate"), 0u);
  EXPECT_EQ(count("run_back_start"), 0u);
  EXPECT_FALSE(song_screen_active());
}
