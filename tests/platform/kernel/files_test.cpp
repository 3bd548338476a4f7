// The kernel stand-in's files: overlapped operations complete on the
// issuing thread inside its alertable waits, cancellation, faults, the
// replace-move and crash points.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/harness.h"
#include "platform/kernel/harness.h"
#include "tests/support/child.h"
#include "tests/support/heap_count.h"

namespace {

// The 0xFFFF defaults mark fields no routine has written, so an operation that never completed
// can't pass for one that ended with error 0 or 0 bytes.
struct Completion {
  int calls = 0;
  DWORD error = 0xFFFF;
  DWORD bytes = 0xFFFF;
  DWORD thread = 0;
};

// One record serves every operation, so a test must reset it before starting the next one.
// Otherwise run_completions sees the old call and returns without waiting.
Completion g_done;

void record(DWORD error, DWORD bytes, OVERLAPPED*) {
  ++g_done.calls;
  g_done.error = error;
  g_done.bytes = bytes;
  g_done.thread = GetCurrentThreadId();
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileIoStandIn : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a string literal.
    char pattern[] = "/tmp/zv-kfiles-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    plat::harness::files_reset();
    plat::harness::file_log_enable(true);
    g_done = Completion{};
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test opens it. The digit at offset n is n, which makes expected reads easy to work out.
    std::ofstream(path("data"), std::ios::binary) << "0123456789";
  }
  void TearDown() override {
    plat::harness::files_reset();
    std::filesystem::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The handle is for overlapped reads and shares reading only, so a later open for writing
  // conflicts with it.
  HANDLE open_read(const std::string& name) {
    return CreateFileA(path(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
  }
  // Runs alertable waits until the routine has run (at most 5 s).
  static void run_completions() {
    // The wait is alertable because routines run nowhere else. It stops at the first completion,
    // and if none comes it simply returns, leaving the caller's checks to fail.
    for (int i = 0; i < 5000 && g_done.calls == 0; ++i) SleepEx(1, TRUE);
  }
  std::string dir_;
};

TEST_F(FileIoStandIn, RoutinesRunOnlyInAlertableWaitsOfTheIssuingThread) {
  // With no latency the read could finish at once, so any delay seen below comes from the missing
  // alertable wait and not from a slow disk.
  plat::harness::file_latency(0, 0, 1);
  HANDLE h = open_read("data");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[8];
  std::memset(buf, '#', sizeof(buf));
  OVERLAPPED o{};
  o.Offset = 2;
  ASSERT_TRUE(ReadFileEx(h, buf, 4, &o, record));
  // Two waits that are not alertable follow, a Sleep and an event wait that times out. Neither may
  // run the routine, even though the read is ready.
  Sleep(2);
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObjectEx(ev, 2, FALSE), WAIT_TIMEOUT);
  EXPECT_EQ(g_done.calls, 0);
  EXPECT_EQ(buf[0], '#');  // nothing is transferred before the routine runs
  std::thread([] { SleepEx(5, TRUE); }).join();  // another thread's waits do not run it
  EXPECT_EQ(g_done.calls, 0);
  // The event is never signalled, so the wait can only end early because the routine ran, and its
  // result says so.
  EXPECT_EQ(WaitForSingleObjectEx(ev, 1000, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(g_done.calls, 1);
  EXPECT_EQ(g_done.thread, GetCurrentThreadId());
  EXPECT_EQ(g_done.error, 0u);
  EXPECT_EQ(g_done.bytes, 4u);
  // Four bytes from offset 2 of 0123456789 are 2345.
  EXPECT_EQ(std::string(buf, 4), "2345");
  EXPECT_EQ(o.InternalHigh, 4u);
  CloseHandle(ev);
  CloseHandle(h);
}

// A game streams by overlapped reads all the time: with the file log off,
// a read that completes at once or after a latency takes no heap call once
// the first few have been served (the routine runs through the thread's
// APC queue either way).
TEST_F(FileIoStandIn, ReadsTakeNoHeapCallOnceServed) {
  if (!test_heap_counted()) GTEST_SKIP() << "the heap calls are not counted in this build";
  struct Case {
    const char* name;
    uint32_t latency_us;
  };
  const Case cases[] = {{"at once", 0}, {"after a latency", 200}};
  plat::harness::file_log_enable(false);
  HANDLE h = open_read("data");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (const Case& c : cases) {
    plat::harness::file_latency(c.latency_us, c.latency_us, 1);
    uint64_t before = 0;
    for (int i = 0; i < 200; ++i) {
      // The first 16 reads of each case are a warm-up that may allocate. The other 184 must not.
      if (i == 16) before = test_heap_calls();
      g_done = Completion{};
      char buf[4] = {};
      OVERLAPPED o{};
      // The offset is at most 6, so a 3-byte read ends at 9 at the latest and stays inside the
      // 10-byte file.
      o.Offset = static_cast<DWORD>(i % 7);
      ASSERT_TRUE(ReadFileEx(h, buf, 3, &o, record)) << c.name;
      run_completions();
      ASSERT_EQ(g_done.calls, 1) << c.name << " read " << i;
      ASSERT_EQ(g_done.bytes, 3u) << c.name << " read " << i;
      ASSERT_EQ(buf[0], static_cast<char>('0' + i % 7)) << c.name << " read " << i;
    }
    EXPECT_EQ(test_heap_calls() - before, 0u) << c.name;
  }
  EXPECT_EQ(plat::harness::file_ops_pending(), 0);
  CloseHandle(h);
}

TEST_F(FileIoStandIn, ReadsAtTheEndsOfTheFile) {
  struct Case {
    DWORD offset, length;
    DWORD error, bytes;
  };
  // A zero-length read succeeds even at the end. Five bytes from offset 8 yield the 2 that exist,
  // without an error. A non-empty read that starts at or beyond offset 10 ends with end-of-file.
  const Case cases[] = {{0, 0, 0, 0}, {10, 0, 0, 0}, {8, 5, 0, 2}, {10, 1, ERROR_HANDLE_EOF, 0},
                        {50, 4, ERROR_HANDLE_EOF, 0}};
  HANDLE h = open_read("data");
  for (const Case& c : cases) {
    g_done = Completion{};
    char buf[8];
    OVERLAPPED o{};
    o.Offset = c.offset;
    // Reading past the end is not refused at the start. The call succeeds, and the error arrives
    // through the routine.
    ASSERT_TRUE(ReadFileEx(h, buf, c.length, &o, record));
    run_completions();
    EXPECT_EQ(g_done.error, c.error) << c.offset << "+" << c.length;
    EXPECT_EQ(g_done.bytes, c.bytes) << c.offset << "+" << c.length;
  }
  LARGE_INTEGER size{};
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 10);
  CloseHandle(h);
}

TEST_F(FileIoStandIn, CancelAndCloseEndHeldOperationsAborted) {
  plat::harness::file_hold("*");
  HANDLE h = open_read("data");
  char buf[4] = {'#', '#', '#', '#'};
  OVERLAPPED o{};
  ASSERT_TRUE(ReadFileEx(h, buf, 4, &o, record));
  SleepEx(5, TRUE);
  EXPECT_EQ(g_done.calls, 0);  // held
  // Cancelling doesn't drop the routine: it still runs in a later alertable wait, with the aborted
  // error and no bytes. The buffer and the OVERLAPPED must stay valid until then.
  ASSERT_TRUE(CancelIo(h));
  run_completions();
  EXPECT_EQ(g_done.error, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(g_done.bytes, 0u);
  EXPECT_EQ(buf[0], '#');

  g_done = Completion{};
  // The hold is still in force, so this second read is also in flight when the handle is closed.
  ASSERT_TRUE(ReadFileEx(h, buf, 4, &o, record));
  CloseHandle(h);  // closing ends what is in flight
  // The routine is still owed after the handle is gone, so the wait comes after the close.
  run_completions();
  EXPECT_EQ(g_done.error, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(plat::harness::file_ops_pending(), 0);
  EXPECT_EQ(plat::harness::files_open(), 0);
}

TEST_F(FileIoStandIn, InjectedFaults) {
  using plat::harness::FileCall;
  // A fault can strike in three places: the open fails, the read is refused when issued, or it
  // starts and the routine reports the trouble. at_issue chooses between the last two, and
  // short_bytes of -1 leaves the length alone.
  struct Case {
    const char* name;
    FileCall call;
    bool at_issue;
    DWORD error;
    int64_t short_bytes;
    bool open_fails, start_fails;
    DWORD done_error, done_bytes;
  };
  const Case cases[] = {
      {"open error", FileCall::Open, false, ERROR_ACCESS_DENIED, -1, true, false, 0, 0},
      {"read refused at the start", FileCall::Read, true, ERROR_INVALID_PARAMETER, -1, false, true, 0, 0},
      {"read completes with an error", FileCall::Read, false, ERROR_DISK_FULL, -1, false, false, ERROR_DISK_FULL, 0},
      {"short read", FileCall::Read, false, 0, 3, false, false, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's fault, so that each row meets only its own.
    plat::harness::files_reset();
    g_done = Completion{};
    plat::harness::FileFault f;
    f.pattern = "*/data";
    f.call = c.call;
    f.at_issue = c.at_issue;
    f.error = c.error;
    f.short_bytes = c.short_bytes;
    plat::harness::file_fault(f);
    HANDLE h = open_read("data");
    if (c.open_fails) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
      // There is no handle to read from or close, so the row ends here.
      continue;
    }
    char buf[8];
    OVERLAPPED o{};
    const BOOL started = ReadFileEx(h, buf, 8, &o, record);
    EXPECT_EQ(started == FALSE, c.start_fails);
    // A refused read queues no routine, so waiting for one would only run into the time limit.
    if (started) {
      run_completions();
      EXPECT_EQ(g_done.error, c.done_error);
      EXPECT_EQ(g_done.bytes, c.done_bytes);
    }
    CloseHandle(h);
  }
}

TEST_F(FileIoStandIn, BlockingReadsFollowTheFilePointer) {
  HANDLE h = CreateFileA(path("data").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[8] = {};
  DWORD got = 99;
  ASSERT_TRUE(ReadFile(h, buf, 4, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "0123");
  ASSERT_TRUE(ReadFile(h, buf, 4, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "4567");
  // Seeks: each row moves from the position the previous one left.
  struct Case {
    int64_t distance;
    DWORD method;
    BOOL ok;
    int64_t position;
    const char* next_read;  // the bytes a read of 3 gives afterwards
  };
  // The reads between seeks move the position too. After "234" it is 5, so -1 gives 4. After "456"
  // and "789" it is 10, and 5 past the end gives 15. Going back 16 would reach -1, so that seek is
  // refused and the position stays 15.
  const Case cases[] = {
      {2, FILE_BEGIN, TRUE, 2, "234"},  {-1, FILE_CURRENT, TRUE, 4, "456"}, {-3, FILE_END, TRUE, 7, "789"},
      {5, FILE_END, TRUE, 15, ""},      {-16, FILE_CURRENT, FALSE, 15, ""}, {0, FILE_BEGIN, TRUE, 0, "012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.distance) + " from " + std::to_string(c.method));
    // Starting at -1 shows that the call really wrote the new position, since no valid position is
    // negative.
    LARGE_INTEGER at{-1};
    EXPECT_EQ(SetFilePointerEx(h, LARGE_INTEGER{c.distance}, &at, c.method), c.ok);
    if (c.ok) {
      EXPECT_EQ(at.QuadPart, c.position);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    }
    ASSERT_TRUE(ReadFile(h, buf, 3, &got, nullptr));  // past the end: nothing, and success
    EXPECT_EQ(std::string(buf, got), c.next_read);
  }
  plat::harness::FileFault f;
  f.pattern = "*/data";
  f.call = plat::harness::FileCall::Read;
  f.error = ERROR_DISK_FULL;
  plat::harness::file_fault(f);
  EXPECT_FALSE(ReadFile(h, buf, 3, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  // The count is cleared on failure. Without that, got would still hold the 3 of the last
  // successful read.
  EXPECT_EQ(got, 0u);
  CloseHandle(h);
  // The handle was just closed, so using it is misuse: it must be announced beforehand, and the
  // call still fails.
  plat::harness::expect_violation("kernel.handle.stale");
  EXPECT_FALSE(ReadFile(h, buf, 3, &got, nullptr));
}

// Blocking writes go at the file position and advance it; a full disk, a
// short write and a failed flush come back as the program would see them,
// and the crash points count the writes and the flush.
TEST_F(FileIoStandIn, BlockingWritesFollowTheFilePointerAndTakeFaults) {
  HANDLE h = CreateFileA(path("out").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Taken after the open, because creating a file is itself a counted step.
  const int mutations = plat::harness::file_mutations();
  DWORD wrote = 99;
  ASSERT_TRUE(WriteFile(h, "abcd", 4, &wrote, nullptr));
  EXPECT_EQ(wrote, 4u);
  ASSERT_TRUE(WriteFile(h, "ef", 2, &wrote, nullptr));
  ASSERT_TRUE(SetFilePointerEx(h, LARGE_INTEGER{1}, nullptr, FILE_BEGIN));
  ASSERT_TRUE(WriteFile(h, "X", 1, &wrote, nullptr));
  ASSERT_TRUE(FlushFileBuffers(h));
  // The first two writes give abcdef. The seek to 1 then makes X replace the b without shortening
  // the file.
  EXPECT_EQ(slurp(path("out")), "aXcdef");
  EXPECT_EQ(plat::harness::file_mutations() - mutations, 4) << "three writes and the flush";

  struct Case {
    plat::harness::FileCall call;
    DWORD error;
    int64_t short_bytes;
    BOOL ok;
    DWORD wrote;
    const char* after;  // the file afterwards
  };
  // Each row appends to what the previous one left. The refused write changes nothing, the short
  // one adds gh, and the last adds all of ghij before its flush fails. A failed flush does not
  // take written bytes back.
  const Case cases[] = {
      {plat::harness::FileCall::Write, ERROR_DISK_FULL, -1, FALSE, 0, "aXcdef"},
      {plat::harness::FileCall::Write, 0, 2, TRUE, 2, "aXcdefgh"},  // the disk took two of four
      {plat::harness::FileCall::Sync, ERROR_DISK_FULL, -1, TRUE, 4, "aXcdefghghij"},
  };
  for (const Case& c : cases) {
    plat::harness::FileFault f;
    f.pattern = "*/out";
    f.call = c.call;
    f.error = c.error;
    f.short_bytes = c.short_bytes;
    plat::harness::file_fault(f);
    ASSERT_TRUE(SetFilePointerEx(h, LARGE_INTEGER{0}, nullptr, FILE_END));
    // Clearing the code first ensures that a matching error comes from this write and not from an
    // earlier call.
    SetLastError(0);
    EXPECT_EQ(WriteFile(h, "ghij", 4, &wrote, nullptr), c.ok);
    EXPECT_EQ(wrote, c.wrote);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    if (c.call == plat::harness::FileCall::Sync) {
      EXPECT_FALSE(FlushFileBuffers(h));
      EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    }
    EXPECT_EQ(slurp(path("out")), c.after);
  }
  CloseHandle(h);

  // Through a read handle: a violation and a refusal.
  HANDLE r = open_read("data");
  plat::harness::expect_violation("kernel.file.access");
  EXPECT_FALSE(WriteFile(r, "x", 1, &wrote, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(r);
  EXPECT_EQ(slurp(path("data")), "0123456789");
}

TEST_F(FileIoStandIn, MisuseIsReportedAndRefused) {
  HANDLE r = open_read("data");
  char buf[4];
  OVERLAPPED o{};
  // Holding the read keeps its OVERLAPPED in flight, which the reuse check just below depends on.
  plat::harness::file_hold("*");
  ASSERT_TRUE(ReadFileEx(r, buf, 4, &o, record));
  plat::harness::expect_violation("kernel.file.overlapped_in_flight");
  EXPECT_FALSE(ReadFileEx(r, buf, 4, &o, record));
  plat::harness::expect_violation("kernel.file.access");
  // A separate OVERLAPPED is used so that this refusal is about the handle's access and not about
  // one already in flight.
  OVERLAPPED w{};
  EXPECT_FALSE(WriteFileEx(r, "x", 1, &w, record));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A writer that shares nothing keeps other opens out, and is kept out.
  HANDLE writer = CreateFileA(path("data").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // CREATE_ALWAYS empties an existing file, so the sharing check has to come before the
  // truncation.
  EXPECT_EQ(slurp(path("data")), "0123456789");  // not truncated
  // buf and o live on this stack frame, so the held read must finish before the test returns.
  plat::harness::file_release();
  run_completions();
  CloseHandle(r);
  EXPECT_EQ(open_read("missing"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A missing folder gives a different error from a missing file in an existing folder.
  EXPECT_EQ(open_read("nofolder/x"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(open_read(""), INVALID_HANDLE_VALUE);  // the folder itself
}

TEST_F(FileIoStandIn, ReplaceFlushesThenRenamesThenFlushesTheFolder) {
  std::ofstream(path("new"), std::ios::binary) << "fresh";
  std::ofstream(path("target"), std::ios::binary) << "stale";
  plat::harness::file_log_clear();
  // Without the replace flag an existing target is refused. The source stays in place, so the next
  // call can move it.
  EXPECT_FALSE(MoveFileExA(path("new").c_str(), path("target").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The source is given with a backslash, while the log below shows it with a slash, so the
  // separator is converted before the file system is used.
  ASSERT_TRUE(MoveFileExA((dir_ + "\\new").c_str(), path("target").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(slurp(path("target")), "fresh");
  const auto log = plat::harness::file_log();
  const std::vector<std::string> tail(log.end() - 3, log.end());
  // The order is what protects the data: the contents reach the disk before the name points at
  // them, and flushing the folder then makes the rename itself last.
  EXPECT_EQ(tail, (std::vector<std::string>{"fsync " + path("new"), "rename " + path("new") + " " + path("target"),
                                            "fsync-dir " + dir_}));

  // A failed flush leaves the target as it was.
  std::ofstream(path("new"), std::ios::binary) << "fresher";
  plat::harness::FileFault f;
  f.call = plat::harness::FileCall::Sync;
  f.error = ERROR_DISK_FULL;
  // This fault hits the flush that precedes the rename, so the move stops there and both files
  // keep their contents.
  plat::harness::file_fault(f);
  EXPECT_FALSE(MoveFileExA(path("new").c_str(), path("target").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(slurp(path("target")), "fresh");
  EXPECT_EQ(slurp(path("new")), "fresher");
}

// A safe write cut short at every mutating step never leaves a partial
// file under the target name.
TEST_F(FileIoStandIn, CrashAtAnyStepOfASafeWriteLeavesOldOrNewTarget) {
  std::ofstream(path("save"), std::ios::binary) << "old-content";
  const std::string next(4096, 'N');
  // Writes a temporary file in two halves and then moves it over the target. The return codes 1 to
  // 4 tell which step failed, and they differ from the crash code 86.
  auto safe_write = [&] {
    HANDLE h = CreateFileA(path("save._tmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    OVERLAPPED o{};
    if (!WriteFileEx(h, next.data(), 2048, &o, record)) return 2;
    run_completions();
    // The first write's completion must be cleared, or the second wait would return at once and
    // the file would be closed with that write still in flight.
    g_done = Completion{};
    o.Offset = 2048;
    if (!WriteFileEx(h, next.data() + 2048, 2048, &o, record)) return 3;
    run_completions();
    CloseHandle(h);
    return MoveFileExA(path("save._tmp").c_str(), path("save").c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
  };
  int k = 1;
  for (; k < 20; ++k) {
    // A round that crashed may leave its temporary file behind, so each round starts without one.
    std::filesystem::remove(path("save._tmp"));
    // The crash ends a child process, so the test goes on and can inspect the files. The target is
    // not put back between rounds: once a round gets as far as the rename, later rounds start from
    // the new content.
    const auto r = zvtest::run_in_child([&] {
      plat::harness::file_crash_at(k, 86);
      return safe_write();
    });
    const std::string target = slurp(path("save"));
    EXPECT_TRUE(target == "old-content" || target == next) << "crash point " << k;
    if (r.exit_code == 0) break;  // past the last step
    EXPECT_EQ(r.exit_code, 86) << k;
  }
  // A new mutating step in the write or the move would raise this number, so it also pins down how
  // many steps there are.
  EXPECT_EQ(k, 7);  // create, two writes, flush, rename, folder flush, then none
  EXPECT_EQ(slurp(path("save")), next);
}

}  // namespace
