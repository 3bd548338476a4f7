// The input script's engine: parsing, pluggable targets, the order in which
// frames apply, and the stop before start-up on a bad script.
#include "platform/common/script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/common/harness.h"
#include "tests/support/child.h"

namespace {

// Shared record of what probe_apply was given, one string per applied line in the order of
// application. Tests compare it whole to check order, or by size and last entry to check that
// nothing was applied twice or too early.
std::vector<std::string> g_applied;

// A target that accepts "note TEXT..." and "count N".
std::string probe_check(const plat::ScriptLine& l) {
  // The parsed value is dropped, since only the success of script_parse_int matters here. An empty
  // return accepts the line. Any other text becomes the parse error, with the file and line put in
  // front, as in "s.txt:1: count needs N".
  long long n = 0;
  if (l.command == "note") return l.args.empty() ? "note needs text" : "";
  if (l.command == "count") return l.args.size() == 1 && plat::script_parse_int(l.args[0], &n) ? "" : "count needs N";
  return "probe has no command \"" + l.command + "\"";
}

// Brackets around each word keep word boundaries visible, so a quoted word with a space gives "4
// note [x] [name=a b]" and can't be confused with two words.
void probe_apply(const plat::ScriptLine& l) {
  // This is the frame the line was due in, not the one being run: a line for frame 3 applied by
  // script_run_frame(7) is still recorded as "3 note [c]".
  std::string s = std::to_string(l.frame) + " " + l.command;
  for (const std::string& a : l.args) s += " [" + a + "]";
  g_applied.push_back(s);
}

class Script : public testing::Test {
 protected:
  // The target has to be known before any test parses, because an unknown target name fails the
  // parse. Clearing both the script and the record keeps one test's lines out of the next.
  void SetUp() override {
    plat::script_target_add({"probe", probe_check, probe_apply});
    plat::script_clear();
    g_applied.clear();
  }
  void TearDown() override { plat::script_clear(); }
};

TEST_F(Script, LinesParseToFramesTargetsCommandsAndWords) {
  const std::string text =
      "# a comment line\n"
      "\n"
      "10 probe note first   # a comment after a line\n"
      "+2 probe note name=\"two words\" \"#not a comment\"\n"
      "+0 probe count 0x10\n"
      "5 probe note earlier\n"
      "+1 probe note after-five\r\n";
  std::vector<plat::ScriptLine> lines;
  std::string error;
  // Parsing also runs probe_check on each line, so success here shows too that script_parse_int
  // takes the hexadecimal 0x10.
  ASSERT_TRUE(plat::script_parse(text, "s.txt", &lines, &error)) << error;
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].frame, 10u);
  EXPECT_EQ(lines[0].line, 3);
  EXPECT_EQ(lines[0].args, std::vector<std::string>{"first"});
  EXPECT_EQ(lines[1].frame, 12u) << "+k counts from the line before";
  // A quote may open in the middle of a word, and a # inside quotes does not start a comment.
  EXPECT_EQ(lines[1].args, (std::vector<std::string>{"name=two words", "#not a comment"}));
  EXPECT_EQ(lines[2].frame, 12u);
  EXPECT_EQ(lines[3].frame, 5u);
  // The parsed lines stay in text order, and +1 counts from the 5 just before it, not from the
  // highest frame so far, 12.
  EXPECT_EQ(lines[4].frame, 6u);
  // The carriage return of a "\r\n" ending must not become part of the last word.
  EXPECT_EQ(lines[4].args, std::vector<std::string>{"after-five"});
  std::string value;
  EXPECT_TRUE(plat::script_arg(lines[1], "name", &value));
  EXPECT_EQ(value, "two words");
  // The name has to match in full up to the equals sign; a prefix finds nothing.
  EXPECT_FALSE(plat::script_arg(lines[1], "nam", &value));
}

TEST_F(Script, MalformedLinesNameTheirFileAndLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The last two cases sit on either side of the limit arithmetic: three steps of 999999999 make
  // 2999999997, while 999999999 + 999999999 + 147483649 is exactly 2147483647, so only the +1
  // after it fails.
  const Case cases[] = {
      {"1 probe\n", "s.txt:1: a line needs a frame, a target and a command"},
      {"\n\nx probe note a\n", "s.txt:3: \"x\" is no frame (a number, +k, song+N or front+N)"},
      {"+ probe note a\n", "s.txt:1: \"+\" is no frame"},
      {"-3 probe note a\n", "s.txt:1: \"-3\" is no frame"},
      {"1 probe note \"open\n", "s.txt:1: a quote is not closed"},
      {"1 probe note a\n2 nothing here\n", "s.txt:2: unknown target \"nothing\""},
      {"1 probe count many\n", "s.txt:1: count needs N"},
      {"1 probe jump\n", "s.txt:1: probe has no command \"jump\""},
      {"10000000000 probe note a\n", "s.txt:1: \"10000000000\" is no frame"},
      // Relative frames that add up past the last frame would wrap to a
      // frame before the lines above them.
      {"+999999999 probe note a\n+999999999 probe note b\n+999999999 probe note c\n",
       "s.txt:3: \"+999999999\" passes the last frame 2147483647 (it would be frame 2999999997)"},
      {"999999999 probe note a\n+999999999 probe note b\n+147483649 probe note c\n+1 probe note d\n",
       "s.txt:4: \"+1\" passes the last frame 2147483647"},
  };
  for (const Case& c : cases) {
    std::vector<plat::ScriptLine> lines;
    std::string error;
    EXPECT_FALSE(plat::script_parse(c.text, "s.txt", &lines, &error)) << c.text;
    // Only the start of the message is compared, so a case may leave out the explanation that
    // follows.
    EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0) << error;
  }
}

TEST_F(Script, TheLastFrameIsReachedInRelativeSteps) {
  std::vector<plat::ScriptLine> lines;
  std::string error;
  ASSERT_TRUE(plat::script_parse("999999999 probe note a\n+999999999 probe note b\n+147483649 probe note c\n",
                                 "s.txt", &lines, &error))
      << error;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].frame, 2147483647u);
}

TEST_F(Script, FramesApplyInOrderAndOnlyOnce) {
  std::vector<plat::ScriptLine> lines;
  std::string error;
  ASSERT_TRUE(
      plat::script_parse("3 probe note c\n1 probe note a\n1 probe note b\n0 probe note zero\n", "s", &lines, &error));
  ASSERT_TRUE(plat::script_install(lines, &error));
  // Running frame 1 applies everything due up to it, so the line for frame 0 comes along first.
  // Lines with equal frames keep their text order, a before b.
  plat::script_run_frame(1);
  EXPECT_EQ(g_applied, (std::vector<std::string>{"0 note [zero]", "1 note [a]", "1 note [b]"}));
  plat::script_run_frame(2);
  // Going back to an earlier frame must not repeat its lines.
  plat::script_run_frame(1);
  EXPECT_EQ(g_applied.size(), 3u);
  // Frame 3 was never run itself; its line is applied late by the next frame run, not lost.
  plat::script_run_frame(7);
  EXPECT_EQ(g_applied.back(), "3 note [c]");
  EXPECT_EQ(plat::script_applied(), 4u);
}

// Lines anchored to the song wait for its start, then count from the frame
// in which it started; a +k after one counts from it; each applies once.
TEST_F(Script, SongAnchoredLinesWaitForTheSongsStart) {
  std::vector<plat::ScriptLine> lines;
  std::string error;
  ASSERT_TRUE(plat::script_parse("2 probe note a\nsong+3 probe note b\n+2 probe note c\n4 probe note d\nsong+0 probe note e\n",
                                 "s", &lines, &error))
      << error;
  ASSERT_TRUE(plat::script_install(lines, &error));
  // The waiting lines are b, c and e: c has only a +2, but it follows an anchored line and so
  // waits with it.
  EXPECT_EQ(plat::script_waiting(), 3u);
  for (uint32_t f = 0; f <= 40; ++f) plat::script_run_frame(f);
  EXPECT_EQ(g_applied, (std::vector<std::string>{"2 note [a]", "4 note [d]"}));
  // The anchor is the last frame run, 40, which makes e due in 40, b in 43 and c in 45. Frame 40
  // is already over, so e is applied by the next call, for frame 41, and ahead of b although it
  // stands later in the text.
  plat::script_anchor_song();  // the song starts in frame 40
  plat::script_run_frame(41);
  plat::script_run_frame(43);
  EXPECT_EQ(g_applied, (std::vector<std::string>{"2 note [a]", "4 note [d]", "40 note [e]", "43 note [b]"}));
  plat::script_run_frame(45);
  EXPECT_EQ(g_applied.back(), "45 note [c]");
  plat::script_anchor_song();  // a second song: nothing waits
  plat::script_run_frame(100);
  EXPECT_EQ(g_applied.size(), 5u);
  ASSERT_FALSE(plat::script_parse("song+x probe note a\n", "s", &lines, &error));
}

// Lines anchored to the front end wait for the loading overlay's end, then
// count from the frame it ended in, apart from the song's anchor; lines
// installed after it count from that frame at once.
TEST_F(Script, FrontAnchoredLinesWaitForTheOverlaysEnd) {
  std::vector<plat::ScriptLine> lines;
  std::string error;
  ASSERT_TRUE(plat::script_parse("front+5 probe note a\n+2 probe note b\nsong+1 probe note s\n3 probe note c\n", "s",
                                 &lines, &error))
      << error;
  ASSERT_TRUE(plat::script_install(lines, &error));
  EXPECT_EQ(plat::script_waiting(), 3u);
  for (uint32_t f = 0; f <= 210; ++f) plat::script_run_frame(f);
  EXPECT_EQ(g_applied, (std::vector<std::string>{"3 note [c]"}));
  // With the anchor at 210, a is due in 215 and b, two after it, in 217. Frame 214 below is one
  // short of the first.
  plat::script_anchor_front();  // the overlay ends in frame 210
  EXPECT_EQ(plat::script_waiting(), 1u) << "the song's line still waits";
  plat::script_run_frame(214);
  EXPECT_EQ(g_applied.size(), 1u);
  plat::script_run_frame(215);
  plat::script_run_frame(217);
  EXPECT_EQ(g_applied, (std::vector<std::string>{"3 note [c]", "215 note [a]", "217 note [b]"}));
  plat::script_anchor_song();  // the song starts in frame 217
  plat::script_run_frame(218);
  EXPECT_EQ(g_applied.back(), "218 note [s]");
  // A script installed later counts from the overlay's end.
  ASSERT_TRUE(plat::script_parse("front+300 probe note late\n", "s", &lines, &error));
  // The front anchor outlasts the installation of a new script, so nothing waits and the line is
  // due in 210 + 300 = 510.
  ASSERT_TRUE(plat::script_install(lines, &error));
  EXPECT_EQ(plat::script_waiting(), 0u);
  plat::script_run_frame(509);
  EXPECT_EQ(g_applied.back(), "218 note [s]");
  plat::script_run_frame(510);
  EXPECT_EQ(g_applied.back(), "510 note [late]");
  for (const char* bad : {"front+ probe note a\n", "front+x probe note a\n", "front5 probe note a\n"}) {
    EXPECT_FALSE(plat::script_parse(bad, "s", &lines, &error)) << bad;
  }
}

TEST_F(Script, TheBuilderWritesTheSameLinesAsTheText) {
  plat::ScriptBuilder b;
  // after(3) counts from the frame set by at(4), giving 7. In the text only the value of name=a b
  // is quoted, which the parser reads back as one word.
  b.at(4).line("probe", "note", {"x", "name=a b"}).after(3).line("probe", "count", {"7"});
  const std::string text = b.text();
  EXPECT_EQ(text, "4 probe note x name=\"a b\"\n7 probe count 7\n");
  std::vector<plat::ScriptLine> parsed;
  std::string error;
  ASSERT_TRUE(plat::script_parse(text, "t", &parsed, &error)) << error;
  ASSERT_EQ(parsed.size(), b.lines().size());
  for (size_t i = 0; i < parsed.size(); ++i) {
    EXPECT_EQ(parsed[i].frame, b.lines()[i].frame);
    EXPECT_EQ(parsed[i].command, b.lines()[i].command);
    EXPECT_EQ(parsed[i].args, b.lines()[i].args);
  }
  ASSERT_TRUE(b.install());
  plat::ScriptBuilder bad;
  bad.at(1).line("probe", "count", {"x"});
  // Builder lines pass through the same target check as text, with "<builder>" in place of the
  // file name.
  EXPECT_FALSE(bad.install(&error));
  EXPECT_EQ(error, "<builder>:1: count needs N");
  // Frame 100 is past both lines of the first builder, so they appear only if the failed install
  // left them in place.
  plat::script_run_frame(100);
  EXPECT_EQ(g_applied, (std::vector<std::string>{"4 note [x] [name=a b]", "7 count [7]"}))
      << "a bad script replaces nothing";
}

TEST_F(Script, ABadScriptStopsTheProgramBeforeItStarts) {
  // The process id keeps test processes running at the same time from sharing a file.
  const std::string path = testing::TempDir() + "zv-script-" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream out(path);
    out << "# fine so far\n5 probe note ok\n+1 probe count\n";
  }
  // script_start ends the process on a bad script, so it runs in a child; the return of 0 is
  // reached only if it did not stop.
  const zvtest::ChildResult r = zvtest::run_in_child([&] {
    plat::harness::setting_override("ZORVANE_INPUT", path.c_str());
    plat::script_start();
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("zorvane: ZORVANE_INPUT: " + path + ":3: count needs N"), std::string::npos) << r.err;
  const zvtest::ChildResult missing = zvtest::run_in_child([&] {
    plat::harness::setting_override("ZORVANE_INPUT", (path + ".none").c_str());
    plat::script_start();
    return 0;
  });
  EXPECT_EQ(missing.exit_code, 255);
  EXPECT_NE(missing.err.find("cannot be read"), std::string::npos) << missing.err;
  std::remove(path.c_str());
  // A good script is read and waits for its frames.
  {
    // Opening the stream again truncates the bad script, and the inner block closes it so that the
    // text is written out before script_start reads it.
    std::ofstream out(path);
    out << "2 probe note later\n";
  }
  plat::harness::setting_override("ZORVANE_INPUT", path.c_str());
  plat::script_start();
  // The script has been read by now, so changing the setting does not take away the lines that
  // wait.
  plat::harness::setting_override("ZORVANE_INPUT", nullptr);
  plat::script_run_frame(1);
  EXPECT_TRUE(g_applied.empty());
  plat::script_run_frame(2);
  EXPECT_EQ(g_applied, std::vector<std::string>{"2 note [later]"});
  std::remove(path.c_str());
}

}  // namespace
