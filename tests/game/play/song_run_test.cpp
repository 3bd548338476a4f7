// Whole runs of a song through the song screen and song play's frame over
// the audio stand-in: a scripted rewind, a test level mode that scores
// fixed rows at fixed steps and retires them when time goes back, and the
// per-frame trace with its digests. One script run twice gives the same
// trace; a run that rewinds across scored moments gives back exactly what
// a straight run had; the forced run-back's restore gives the checkpoint.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "engine/audio/backend.h"
#include "engine/audio/cue_pools.h"
#include "engine/core/arena.h"
#include "engine/input/input.h"
#include "game/play/play_frame.h"
#include "game/play/play_frame_parts.h"
#include "game/play/score.h"
#include "game/play/evaluation.h"
#include "game/play/game_module.h"
#include "game/play/song_digest.h"
#include "game/play/song_screen_ops.h"
#include "game/screens/hud_panels.h"
#include "game/screens/screen_managers.h"
#include "game/screens/play_screens.h"
#include "tests/game/play/song_play_fixture.h"
#include "platform/audio/harness.h"
#include "tests/support/child.h"

namespace {

using zvtest::SongPlayTest;

// ---- A level mode that scores fixed rows at fixed times ---------------------------------------

constexpr u32 kScored = 8;
// Rows 4 and 5 are successes, 2 a miss, 3 a damaging miss: never ten
// successes in a row, so the multiplier stays at its base.
constexpr u32 kRows[kScored] = {4, 5, 2, 4, 3, 5, 4, 2};
constexpr f32 kSeconds[kScored] = {0.30f, 0.42f, 0.55f, 0.66f, 0.78f, 0.90f, 1.02f, 1.15f};

struct ScoringMode {
  LevelMode base;
  ScoredEvent events[kScored];
  ScoredEvent saved[kScored];
};
ScoringMode g_mode;

f32 step_of(u32 i) { return kSeconds[i] * g_play.steps_per_second; }
SongPlay* first_player() { return &g_play.song_plays[0]; }

void sm_update(LevelMode*, const ChartRecord*, f32 x, f32, i32, u8 back) {
  SongPlay* sp = first_player();
  if (back != 0) {
    for (ScoredEvent& e : g_mode.events) {
      if (e.row != kRowFree && e.time > x) play_retire_event_object(sp, &e);
    }
    return;
  }
  const f32 where[3] = {0.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < kScored; ++i) {
    ScoredEvent& e = g_mode.events[i];
    if (e.row == kRowFree && step_of(i) <= x) play_score_object_event(&e, kRows[i], sp, step_of(i), 0, where);
  }
}
void sm_save(LevelMode*, u8) { std::copy(std::begin(g_mode.events), std::end(g_mode.events), g_mode.saved); }
void sm_restore(LevelMode*) { std::copy(std::begin(g_mode.saved), std::end(g_mode.saved), g_mode.events); }
void sm_nothing(LevelMode*) {}
void sm_at(LevelMode*, f32) {}
i32 sm_advance(LevelMode*, f32) { return 0; }
void sm_draw(LevelMode*, const PlayView*, const ChartRecord*) {}
TimedItemPool* sm_items(LevelMode*) { return nullptr; }
i32 sm_event_at(LevelMode*, f32) { return -1; }
void sm_begin(LevelMode*, SongPlay*, const ChartRecord*) {}
const LevelModeOps kScoringOps = {sm_begin,    sm_nothing, sm_update, sm_advance, sm_draw, sm_nothing,
                                  sm_event_at, sm_nothing, sm_items,  sm_at,      sm_save, sm_restore};

u32 live_events() {
  return static_cast<u32>(std::count_if(std::begin(g_mode.events), std::end(g_mode.events),
                                        [](const ScoredEvent& e) { return e.row != kRowFree; }));
}

// ---- The rewind input, from the script ----------------------------------------------------------

u32 g_frame_index = 0;
u32 g_rewind_from = 0;
u32 g_rewind_to = 0;
void scripted_tilt(SongPlay* sp) {
  const bool held = g_frame_index >= g_rewind_from && g_frame_index < g_rewind_to;
  sp->input.rewind_held = held ? 1 : 0;
  if (!held) sp->input.rewind_latch = 0;
}

// One frame's trace, with what the comparisons need.
struct Frame {
  std::string line;
  f32 position;
  f32 rate;
  u32 live;
  u32 invariant;
  f32 stem_volume;  // the loudest stem's voice as the mixer applies it (0: no stem voice)
};

// The loudest playing stem voice's applied volume.
f32 stem_voice_volume() {
  f32 loudest = 0.0f;
  for (u32 handle : g_song_music.stems.handles) {
    const CueInstance* in = handle != 0 ? cue_instance(handle) : nullptr;
    if (in == nullptr || in->voice_slot == kCueNoSlot) continue;
    const CueVoiceSlot slot = cue_slot_get(&g_cues.cues[in->cue], in->voice_slot);
    if (slot.voices == 0 || slot.voice >= kStreamVoices) continue;
    const plat::harness::AudioVoiceInfo v =
        plat::harness::audio_voice(plat::harness::audio_voice_id(g_audio.voices[slot.voice].source));
    if (v.id != 0 && v.started && v.volume > loudest) loudest = v.volume;
  }
  return loudest;
}

class SongRunTest : public SongPlayTest {
 protected:
  void SetUp() override {
    SongPlayTest::SetUp();
    song(3.0f);
    plat::harness::calllog_enable(false);
    play_song_screen_install();
    managers_mark_ = mem_up_mark(&g_arena);
    screen_managers_create();
    screen_managers_prepare();
  }

  void TearDown() override {
    screen_managers_shutdown();
    screen_managers_release();
    mem_up_restore(&g_arena, managers_mark_);
    screen_managers_install(nullptr);
    g_play_frame_leaves = kPlayFrameLeaves;
    plat::harness::settings_clear_overrides();
    SongPlayTest::TearDown();
  }

  // Runs the song screen on the song of level kLevel from a fresh state
  // with rewind held over frames [from, to), until the screen ends or
  // `limit` frames ran; one trace entry per frame.
  std::vector<Frame> run(u32 from, u32 to, u32 limit = 1000) {
    music_stop_stems(&g_song_music.stems);
    play_state_reset();
    g_frame.frame_counter = 1000;
    g_mode = ScoringMode{};
    for (ScoredEvent& e : g_mode.events) e = ScoredEvent{-kFar, {}, kRowFree};
    g_rewind_from = from;
    g_rewind_to = to;
    g_play_frame_leaves = kPlayFrameLeaves;
    g_play_frame_leaves.tilt_update = scripted_tilt;
    // Song play takes the run of level 5 from an empty manager stack.
    screen_managers_shutdown();
    g_song_run.mode = 0;
    g_song_run.frame_limit = 0;
    std::vector<Frame> out;
    screen_bind_player_pad(kKeyboardSlot);
    if (!screen_managers_ops()->select(kRunNormal, 5, 0, kNoRule, 0)) return out;
    g_song_run.level = 5;
    g_song_run.difficulty = 0;
    screen_stack_push(&g_manager_stack, kManagerSongPlay);
    if (!song_active()) return out;
    mode_before_ = player()->level_mode;
    g_mode.base = LevelMode{&kScoringOps};
    player()->level_mode = &g_mode.base;
    // The scripted mode is the run's only scorer: the chart's fire events
    // and rings stay out (their own replay is the lists' test).
    player()->hits.count = 0;
    player()->rings.count = 0;
    for (g_frame_index = 0; g_frame_index < limit && song_active(); ++g_frame_index) {
      screen_managers_update();
      // The results panel does not run here: a shown one is dismissed once
      // the run-back beneath it has come back to its checkpoint (the banner
      // moves on as soon as it is dismissed, and these runs watch the
      // run-back).
      if (g_hud_panels.results.wanted == 2 && (g_play.run_flags & kRunBackDone) != 0) {
        g_hud_panels.results.dismissed = 1;
      }
      if (song_active()) screen_managers_draw(nullptr);
      char line[320];
      song_trace_line(line, sizeof(line), g_frame_index + 1);
      out.push_back(Frame{line, g_play.clock.position, g_play.clock.rate, live_events(), song_digest_invariant(),
                          stem_voice_volume()});
      if (g_play.run_flags & kRunBackDone) restored_at_ = g_frame_index;
      frame();
      ++g_frame.frame_counter;
    }
    if (g_play.song_plays != nullptr) player()->level_mode = mode_before_;
    return out;
  }

  // Song play holds the screen and has not ended its run.
  static bool song_active() {
    return screen_managers_top() == kManagerSongPlay && g_song_play->state <= kSongPlayStateEndRequested;
  }
  static bool song_ended() {
    return screen_managers_top() == kManagerSongPlay && g_song_play->state == kSongPlayStateEnding;
  }
  static bool running_back() { return screen_stack_top(&g_song_play->stack) == kScreenRunBack; }

  u8* managers_mark_ = nullptr;
  LevelMode* mode_before_ = nullptr;
  u32 restored_at_ = 0;
};

TEST_F(SongRunTest, OneScriptRunTwiceGivesTheSameTrace) {
  const std::vector<Frame> first = run(70, 100);
  const std::vector<Frame> second = run(70, 100);
  ASSERT_GT(first.size(), 100u);
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i].line, second[i].line) << "frame " << i + 1;
  EXPECT_TRUE(song_ended());
}

// The same script in two processes, each writing its trace file: the files
// are equal, line for line, and hold one line per frame.
TEST_F(SongRunTest, TwoProcessesWriteTheSameTraceFile) {
  // Named by this process, so test programs running side by side (other
  // builds' among them) never share a file.
  const std::string dir = ::testing::TempDir() + "song_trace_" + std::to_string(getpid());
  const std::string names[2] = {dir + "_a.txt", dir + "_b.txt"};
  size_t frames[2] = {0, 0};
  for (u32 i = 0; i < 2; ++i) {
    const zvtest::ChildResult r = zvtest::run_in_child([&] {
      plat::harness::setting_override("ZORVANE_SONG_TRACE", names[i].c_str());
      const std::vector<Frame> f = run(70, 100);
      song_trace_close();
      return f.empty() ? 1 : 0;
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
  }
  std::string text[2];
  for (u32 i = 0; i < 2; ++i) {
    std::ifstream in(names[i]);
    std::stringstream ss;
    ss << in.rdbuf();
    text[i] = ss.str();
    frames[i] = static_cast<size_t>(std::count(text[i].begin(), text[i].end(), '\n'));
    std::remove(names[i].c_str());
  }
  EXPECT_GT(frames[0], 100u);
  EXPECT_EQ(frames[0], frames[1]);
  EXPECT_EQ(text[0], text[1]);
  EXPECT_EQ(text[0].rfind("frame 1 position ", 0), 0u);
}

TEST_F(SongRunTest, RewindingAcrossScoredMomentsGivesBackWhatTheStraightRunHad) {
  const std::vector<Frame> straight = run(0, 0);
  const std::vector<Frame> rewound = run(70, 160);
  ASSERT_FALSE(straight.empty());
  ASSERT_FALSE(rewound.empty());
  // The straight run's invariant digest for each number of scored events.
  std::map<u32, u32> by_count;
  for (const Frame& f : straight) by_count[f.live] = f.invariant;
  ASSERT_EQ(by_count.count(kScored), 1u);
  // The turnaround: the lowest position while the player's rewind ran.
  const auto back = std::find_if(rewound.begin(), rewound.end(), [](const Frame& f) { return f.rate < 0.0f; });
  ASSERT_NE(back, rewound.end()) << "the script did not rewind";
  const auto forth = std::find_if(back, rewound.end(), [](const Frame& f) { return f.rate >= 0.0f; });
  const auto low = std::min_element(back, forth, [](const Frame& a, const Frame& b) { return a.position < b.position; });
  const u32 peak = back->live;
  ASSERT_LT(low->live, peak) << "the rewind took back no scored moment";
  ASSERT_EQ(by_count.count(low->live), 1u);
  EXPECT_EQ(low->invariant, by_count[low->live]);
  // After the replay: everything scored again, the same digest.
  const Frame& last_scored = *std::find_if(rewound.rbegin(), rewound.rend(), [](const Frame& f) {
    return f.live == kScored;
  });
  EXPECT_EQ(last_scored.invariant, by_count[kScored]);
  // The trace's colour section follows the position: running back over a
  // section boundary shows the earlier section's tint again.
  std::map<u32, std::string> tint_of;
  bool crossed_back = false;
  u32 previous = 0;
  for (size_t i = 0; i < rewound.size(); ++i) {
    const std::string& line = rewound[i].line;
    const size_t at = line.find(" section ");
    ASSERT_NE(at, std::string::npos) << line;
    std::istringstream in(line.substr(at, line.find(" full ") - at));
    std::string word, r, g, b;
    u32 index = 0;
    in >> word >> index >> word >> r >> g >> b;
    const std::string tint = r + " " + g + " " + b;
    EXPECT_EQ(tint_of.emplace(index, tint).first->second, tint) << "frame " << i + 1;
    if (i > 0 && index < previous) crossed_back = true;
    previous = index;
  }
  EXPECT_TRUE(crossed_back) << "the rewind crossed no section boundary";
  EXPECT_GT(tint_of.size(), 1u);
}

TEST_F(SongRunTest, TheForcedRunBackRestoresTheCheckpoint) {
  testing::internal::CaptureStderr();
  const std::vector<Frame> frames = run(0, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(song_ended());
  // The run-back starts the frame after the outcome was 2; the frame
  // before the restore ran back with scoring frozen (nothing retired), and
  // the restore gives the checkpoint's events and digest.
  const auto start = std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return f.rate < 0.0f; });
  ASSERT_NE(start, frames.end());
  EXPECT_EQ(start->live, kScored);
  EXPECT_EQ(frames.back().live, kScored);
  EXPECT_EQ(frames.back().invariant, start->invariant);
  EXPECT_EQ(g_mode.events[kScored - 1].row, kRows[kScored - 1]);
  // The run's end printed its song line, with the outcome that ended it
  // (the run-back's frames recompute the frame's own) and the invariant
  // digest of the last frame, then the evaluation's line, once: nothing is
  // left for the exit.
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("zorvane: song: ", 0) == 0 || l.rfind("zorvane: evaluation: ", 0) == 0) lines.push_back(l + "\n");
  }
  ASSERT_EQ(lines.size(), 2u) << err;
  const std::string& line = lines[0];
  const std::string& evaluation = lines[1];
  EXPECT_EQ(line.rfind("zorvane: song: level 5, difficulty 0, ", 0), 0u) << line;
  EXPECT_NE(line.find(", outcome 2, digests "), std::string::npos) << line;
  EXPECT_EQ(evaluation.rfind("zorvane: evaluation: finished, score ", 0), 0u) << evaluation;
  EXPECT_NE(evaluation.find(", medal " + std::to_string(g_run_result.medal) + ", "), std::string::npos) << evaluation;
  const std::string last = frames.back().line;
  EXPECT_NE(line.find(" " + last.substr(last.find(" inv ") + 5, 8) + "\n"), std::string::npos) << line << " / " << last;
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  song_report_print(f);
  EXPECT_EQ(std::ftell(f), 0L);
  std::fclose(f);
}

// A program that stops while a finished song runs back reports the song as
// over, with its evaluation: the run-back's frames do not undo the outcome.
TEST_F(SongRunTest, StoppingDuringTheRunBackReportsTheFinishedSong) {
  const std::vector<Frame> whole = run(0, 0);
  const auto back = std::find_if(whole.begin(), whole.end(), [](const Frame& f) { return f.rate < 0.0f; });
  ASSERT_NE(back, whole.end());
  ASSERT_LT(back - whole.begin() + 3, static_cast<std::ptrdiff_t>(whole.size()));
  run(0, 0, static_cast<u32>(back - whole.begin()) + 3);
  ASSERT_TRUE(running_back());
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  song_report_print(f);
  std::rewind(f);
  char text[1024] = "";
  char evaluation[256] = "";
  ASSERT_NE(std::fgets(text, sizeof(text), f), nullptr);
  ASSERT_NE(std::fgets(evaluation, sizeof(evaluation), f), nullptr);
  std::fclose(f);
  EXPECT_NE(std::string(text).find(", outcome 2, digests "), std::string::npos) << text;
  EXPECT_EQ(std::string(evaluation).rfind("zorvane: evaluation: finished, ", 0), 0u) << evaluation;
}

// The forced run-back plays the song's stems at the second group factor's
// share of their volume (and the play group's sounds at the first's), as
// the mixer applies them; the volume comes back when song play lets go.
TEST_F(SongRunTest, TheForcedRunBackPlaysTheStemsQuieter) {
  const std::vector<Frame> frames = run(0, 0);
  ASSERT_TRUE(song_ended());
  const auto start = std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return f.rate < 0.0f; });
  ASSERT_NE(start, frames.end());
  ASSERT_GT(start - frames.begin(), 10);
  f32 forward = 0.0f;
  for (auto f = frames.begin(); f != start; ++f) forward = std::max(forward, f->stem_volume);
  ASSERT_GT(forward, 0.5f);
  u32 heard = 0;
  for (auto f = start + 2; f < frames.end() - 1; ++f) {
    if (f->stem_volume == 0.0f) continue;
    ++heard;
    EXPECT_NEAR(f->stem_volume, forward * kRunBackRate, 1e-4f) << f->line;
  }
  EXPECT_GT(heard, 3u);
  EXPECT_FLOAT_EQ(g_cues.groups[0].volume, kRunBackVolume);
  EXPECT_FLOAT_EQ(g_cues.groups[1].volume, kRunBackVolume);
  EXPECT_FLOAT_EQ(g_cues.groups[3].volume, 1.0f);
  EXPECT_FLOAT_EQ(g_cues.groups[4].volume, 1.0f);
}

// Song play holds the screen from its first frame to its end: the frame
// hook stops the menu music meanwhile, and may start it again after.
TEST_F(SongRunTest, SongPlayTurnsTheMenuMusicOffWhileItHoldsTheScreen) {
  g_game_app.flags = 0;
  run(0, 0, 2);
  EXPECT_NE(g_game_app.flags & kAppMenuMusicOff, 0);
  run(0, 0);
  ASSERT_TRUE(song_ended());
  EXPECT_NE(g_game_app.flags & kAppMenuMusicOff, 0) << "the ending's black frames still hold the screen";
  for (u32 i = 0; i < 3 && screen_managers_top() == kManagerSongPlay; ++i) screen_managers_update();
  EXPECT_EQ(screen_managers_top(), -1) << "song play let go";
  EXPECT_EQ(g_game_app.flags & kAppMenuMusicOff, 0);
}

// The run's player reads its actions through player one's device record,
// which the song screen made the keyboard alone: the record's index, not
// the keyboard's slot number, is what the input layer is asked with.
TEST_F(SongRunTest, ThePlayerAsksForItsActionsThroughPlayerOnesKeyboardRecord) {
  g_input_players[0] = PlayerDevices{};
  const std::vector<Frame> frames = run(0, 0, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(player()->input.pad, 0u);
  EXPECT_EQ(g_input_players[0].count, 1u);
  EXPECT_EQ(g_input_players[0].slots[0], kSlotKeyboard);
  EXPECT_EQ(g_input_players[0].mask, 0x100u);
  g_input_players[0] = PlayerDevices{};
}

}  // namespace
