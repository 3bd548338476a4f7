// The run's outcome: the reasons a run failed, the closing line and exit
// code at the program's end, the exit lines printed first and what they
// were written to checked.
#include "platform/common/run_outcome.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/child.h"

namespace {

int g_printed = 0;
void print_exit_line() {
  ++g_printed;
  std::fprintf(stderr, "zorvane: stand-in: exit line %d\n", g_printed);
}

TEST(RunOutcome, ARunThatDidItsJobEndsWithItsOwnCode) {
  const zvtest::ChildResult ok = zvtest::run_in_child([] { return plat::run_finish(0); });
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.err, "");
  const zvtest::ChildResult fatal = zvtest::run_in_child([] { return plat::run_finish(255); });
  EXPECT_EQ(fatal.exit_code, 255);
}

// Every distinct reason, in the order given, on one closing line; an
// output file is one reason however often its writes fail.
TEST(RunOutcome, AFailedRunEndsWithOneLineAndExit1) {
  const zvtest::ChildResult r = zvtest::run_in_child([] {
    plat::run_failed("no archive (%s); ran without a game", "zorva.wad beside the program");
    plat::run_output_failed("ZORVANE_SONG_TRACE", "/tmp/t.txt", ENOSPC);
    plat::run_failed("no archive (%s); ran without a game", "zorva.wad beside the program");
    plat::run_output_failed("ZORVANE_SONG_TRACE", "/tmp/t.txt", EIO);
    return plat::run_failures() == 2 ? plat::run_finish(0) : 9;
  });
  EXPECT_EQ(r.exit_code, plat::kRunFailedExit);
  EXPECT_EQ(r.err,
            "zorvane: run failed: no archive (zorva.wad beside the program); ran without a game; cannot write "
            "/tmp/t.txt (ZORVANE_SONG_TRACE): No space left on device\n");
}

// The exit lines are printed at the program's end, once, into the file
// standard error was joined to; a file that cannot take them fails the
// run, and the closing line goes to the terminal's standard error.
TEST(RunOutcome, TheExitLinesGoToTheJoinedFileWhichIsChecked) {
  const std::string path = testing::TempDir() + "zv-run-outcome-" + std::to_string(getpid()) + ".txt";
  const zvtest::ChildResult whole = zvtest::run_in_child([&] {
    plat::run_at_exit(print_exit_line);
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr || !plat::run_join_stderr(f, "ZORVANE_REPORT", path.c_str())) return 9;
    const int code = plat::run_finish(0);
    std::fprintf(stderr, "printed %d\n", g_printed);
    return code;
  });
  EXPECT_EQ(whole.exit_code, 0);
  EXPECT_EQ(whole.err, "printed 1\n") << "once, at the end, and not on the terminal";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "zorvane: stand-in: exit line 1\n");
  std::remove(path.c_str());

  const zvtest::ChildResult full = zvtest::run_in_child([] {
    plat::run_at_exit(print_exit_line);
    std::FILE* f = std::fopen("/dev/full", "w");
    if (f == nullptr || !plat::run_join_stderr(f, "ZORVANE_REPORT", "/dev/full")) return 9;
    return plat::run_finish(0);
  });
  EXPECT_EQ(full.exit_code, plat::kRunFailedExit);
  EXPECT_EQ(full.err, "zorvane: run failed: cannot write /dev/full (ZORVANE_REPORT): No space left on device\n");
}

}  // namespace
