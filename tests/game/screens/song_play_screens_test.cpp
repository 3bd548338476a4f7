// The song-play screens over a scripted song play: the playing screen acts
// on the run's result; the failed run's stop and its end two seconds
// later, rewinding past the failure, the finished song's evaluation,
// run-back and end at the restore, a song that cannot play; and the song
// list the main menu plays.
#include <gtest/gtest.h>

#include "tests/game/screens/managers_fixture.h"

namespace {

using namespace mgrtest;

class SongPlayScreens : public ManagersTest {
 protected:
  // A run in play: song play holds the screen, its playing screen on top.
  void play() {
    start_run();
    frame();
    frame();
    ASSERT_EQ(screen_managers_top(), kManagerSongPlay);
    ASSERT_EQ(sp_top(), kScreenPlaying);
    script_.calls.clear();
  }
};

TEST_F(SongPlayScreens, EachFrameUpdatesTheScreenThenStepsThenDraws) {
  start_run();
  frame();
  script_.calls.clear();
  frame();
  frame();
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"scene leave", "wait", "finish 3", "load", "begin", "step",
                                                     "song draw", "step", "song draw"}));
  EXPECT_EQ(g_song_run.frames, 2u);
}

TEST_F(SongPlayScreens, AFailedRunStopsAndEndsTwoSecondsLater) {
  play();
  // Rate 1 falls by 0.25 a frame: 0 at the fourth failed frame; frames are
  // 0.5 s, so the fourth frame at rate 0 asks for the end.
  script_.outcomes = {0, 1};
  frame();
  frame();
  EXPECT_EQ(sp_top(), kScreenFailed);
  for (u32 i = 0; i < 6; ++i) frame();
  EXPECT_EQ(count("end 1"), 0u);
  frame();
  EXPECT_EQ(count("end 1"), 1u);
  EXPECT_EQ(g_song_play->state, kSongPlayStateEnding);
  const u32 steps = script_.steps;
  frame();
  EXPECT_EQ(script_.steps, steps) << "no step after the end";
}

TEST_F(SongPlayScreens, RewindingPastTheFailureResumes) {
  play();
  script_.outcomes = {1, 1, 1, 0};
  for (u32 i = 0; i < 3; ++i) frame();
  EXPECT_EQ(sp_top(), kScreenFailed);
  for (u32 i = 0; i < 2; ++i) frame();
  EXPECT_EQ(sp_top(), kScreenPlaying);
  EXPECT_EQ(g_song_run.stopped_seconds, 0.0f);
  for (u32 i = 0; i < 10; ++i) frame();
  EXPECT_EQ(g_song_play->state, kSongPlayStatePlaying);
}

TEST_F(SongPlayScreens, AFinishedSongIsEvaluatedRunBackAndEndsAtTheRestore) {
  play();
  script_.outcomes = {0, 2, 0};
  frame();
  frame();
  frame();
  EXPECT_EQ(sp_top(), kScreenRunBack);
  EXPECT_EQ(count("run_back_start"), 1u);
  EXPECT_EQ(count("evaluate"), 1u);
  frame();
  EXPECT_EQ(count("end 2"), 0u);
  script_.restored = true;
  frame();
  EXPECT_EQ(count("end 2"), 1u);
  EXPECT_EQ(count("run_back_start"), 1u);
}

TEST_F(SongPlayScreens, ASongThatCannotPlayEndsWithoutEvaluation) {
  play();
  script_.outcomes = {3};
  testing::internal::CaptureStderr();
  frame();
  frame();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count("end 3"), 1u);
  EXPECT_EQ(count("evaluate"), 0u);
  EXPECT_NE(err.find("zorvane: song: level 3, difficulty 1 cannot play (scripted)"), std::string::npos) << err;
  // A song whose load refuses ends at once, with nothing to end.
  for (u32 i = 0; i < 3; ++i) frame();
  ASSERT_EQ(screen_managers_top(), kManagerFrontEnd);
  script_.loads = false;
  script_.calls.clear();
  testing::internal::CaptureStderr();
  screen_fe_start_run(kKeyboardSlot, 3, 1, kNoRule, kRunNormal);
  for (u32 i = 0; i < 3; ++i) frame();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(count("step"), 0u);
  EXPECT_EQ(count("end 3"), 0u);
  EXPECT_EQ(g_song_play->state, kSongPlayStateEnding);
}

// The list: entries separated by ';', each level[,difficulty[,frames[,mode]]]
// or one of the three named runs; anything else starts nothing.
TEST(SongList, TheSettingIsAListOfRuns) {
  struct Case {
    const char* text;
    std::vector<SongEntry> entries;  // empty: bad
    const char* bad;
  };
  const Case cases[] = {
      {"5", {{0, 5, 0, 0, 0}}, ""},
      {"5,2", {{0, 5, 2, 0, 0}}, ""},
      {"5,0,300;7,0,300", {{0, 5, 0, 300, 0}, {0, 7, 0, 300, 0}}, ""},
      {"4,5,6,255;tutorial;credits;opening", {{0, 4, 5, 6, 255}, {1, 0, 0, 0, 0}, {2, 9, 0, 0, 0}, {0, 0, 0, 0, 0}}, ""},
      {"3,1,10,2", {{0, 3, 1, 10, 2}}, ""},
      {"12", {}, "12"},
      {"5,6", {}, "5,6"},
      {"5,0,0", {}, "5,0,0"},
      {"5,0,", {}, "5,0,"},
      {"5,0,30,3", {}, "5,0,30,3"},
      {"5,0,30,1,1", {}, "5,0,30,1,1"},
      {"5;", {}, ""},
      {"x;5", {}, "x"},
      {"1;2;3;4;5;6;7;8;9", {}, "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SongEntry out[kSongEntries] = {};
    char bad[64] = "";
    const u32 n = song_list_parse(c.text, out, kSongEntries, bad, sizeof(bad));
    ASSERT_EQ(n, c.entries.size());
    for (u32 i = 0; i < n; ++i) {
      EXPECT_EQ(out[i].kind, c.entries[i].kind);
      EXPECT_EQ(out[i].level, c.entries[i].level);
      EXPECT_EQ(out[i].difficulty, c.entries[i].difficulty);
      EXPECT_EQ(out[i].frames, c.entries[i].frames);
      EXPECT_EQ(out[i].mode, c.entries[i].mode);
    }
    if (n == 0) {
      EXPECT_STREQ(bad, c.bad);
    }
  }
}

}  // namespace
