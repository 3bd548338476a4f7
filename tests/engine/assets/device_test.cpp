// The file layer end to end: requests posted on the main thread, served by
// the I/O worker over the stand-in's overlapped files.
#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "tests/engine/assets/io_fixture.h"
#include "tests/support/numbered.h"

namespace {

using zvtest::eventually;
using zvtest::slurp;
using zvtest::spill;

// Byte i is the low byte of i * 31 + seed * 7, so seed 1 starts 7, 38, 69. Since 31 is odd, 256
// neighbouring bytes are all different and the sequence then repeats, so offsets 256 apart hold
// equal bytes. Equal arguments give equal bytes, which lets a test rebuild the expected content
// instead of keeping it.
std::string pattern_bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7) & 0xFF);
  return s;
}

// Returns the index of the first entry at or after `from` that begins with the prefix, or
// log.size() when there is none. Callers lean on that last value: an index below the size proves
// the entry is there, an index equal to it proves the operation was not logged. Calling rfind with
// position 0 can match only at the start of the string.
size_t log_index(const std::vector<std::string>& log, const std::string& prefix, size_t from = 0) {
  for (size_t i = from; i < log.size(); ++i) {
    if (log[i].rfind(prefix, 0) == 0) return i;
  }
  return log.size();
}

class FileIoDevice : public zvtest::FileLayer {};

TEST_F(FileIoDevice, OpenRefusesMalformedPathsUnknownMountsAndThreadsWithoutAClient) {
  spill(path("x"), "x");
  const std::string long_path = "/host/" + std::string(250, 'a');
  for (const char* bad : {"/host", "host/x", "/HOST/x", "/hos/x", "", "/", "x/host/x", long_path.c_str()}) {
    EXPECT_EQ(vfs_open(bad), nullptr) << '"' << bad << '"';
  }
  // The pointer starts as a non-null value that is never dereferenced, so the null seen after the
  // join must have been written by the open on the other thread. The same path opens below on this
  // thread, which leaves the calling thread as the difference.
  FileRequest* other = reinterpret_cast<FileRequest*>(1);
  std::thread([&] { other = vfs_open("/host/x"); }).join();
  EXPECT_EQ(other, nullptr);

  FileRequest* r = vfs_open("/host/x");
  ASSERT_NE(r, nullptr);
  settle(r);
  EXPECT_EQ(vfs_request_status(r), kFileStatusNone);
  EXPECT_EQ(r->size, 1);
}

TEST_F(FileIoDevice, ReadsWhatExistsAndStoresTheSizeAtOpen) {
  const std::string data = pattern_bytes(3000, 1);
  spill(path("a.bin"), data);
  FileRequest* r = vfs_open("/host/a.bin");
  ASSERT_NE(r, nullptr);
  std::vector<char> whole(3000), tail(1000, '#');
  u32 got_whole = 99, got_tail = 99;
  // Reads return their sequence number within the request. The open took number 1, so the two
  // reads get 2 and 3, and vfs_wait_all returns 3 once all three commands have completed.
  EXPECT_EQ(vfs_read(r, &got_whole, 0, whole.data(), 3000), 2);
  EXPECT_EQ(vfs_read(r, &got_tail, 2500, tail.data(), 1000), 3);
  EXPECT_EQ(vfs_wait_all(r), 3u);
  EXPECT_EQ(r->size, 3000);
  EXPECT_EQ(got_whole, 3000u);
  EXPECT_EQ(std::string(whole.begin(), whole.end()), data);
  EXPECT_EQ(got_tail, 500u);  // a read across the end returns what exists
  EXPECT_EQ(std::string(tail.begin(), tail.begin() + 500), data.substr(2500));
  EXPECT_EQ(tail[500], '#');
  EXPECT_EQ(vfs_request_status(r), kFileStatusNone);
}

TEST_F(FileIoDevice, WaitOnAMissingFileEndsOnceItFailedAndTouchesNothing) {
  FileRequest* r = vfs_open("/host/missing.bin");
  ASSERT_NE(r, nullptr);
  char dest[8] = "keepme";
  vfs_read(r, nullptr, 0, dest, sizeof(dest));
  device_->ops->wait(device_, r, r->issued + 10);  // more than will ever complete
  EXPECT_EQ(vfs_request_status(r), kFileStatusFailed);
  EXPECT_LT(vfs_request_completed(r), r->issued + 10);
  settle(r);  // the read still completes, without effect
  EXPECT_STREQ(dest, "keepme");
}

TEST_F(FileIoDevice, SeventeenthOpenIsNullAndAClosedNodeComesBackAfterItsClose) {
  spill(path("f"), "data");
  std::vector<FileRequest*> open;
  for (u32 i = 0; i < kClientRequestCount; ++i) {
    FileRequest* r = vfs_open("/host/f");
    ASSERT_NE(r, nullptr) << i;
    open.push_back(r);
  }
  EXPECT_EQ(vfs_open("/host/f"), nullptr);
  u8 done = 7;
  FileRequest* closed = open[5];
  device_->ops->close(device_, closed, &done);
  ASSERT_TRUE(eventually([&] { return vfs_done_flag_load(&done) == 1; }));
  settle(closed);
  EXPECT_EQ(vfs_request_status(closed), kFileStatusAbandoned);
  // With the client's other nodes still open, the closed one is the only node free, so this open
  // has to return the same pointer, and the next open fails again because the client is full once
  // more.
  FileRequest* again = vfs_open("/host/f");
  EXPECT_EQ(again, closed);
  EXPECT_EQ(vfs_open("/host/f"), nullptr);
}

TEST_F(FileIoDevice, BackToBackReadsWaitInACommandNodeAndCompleteInOrder) {
  spill(path("two"), pattern_bytes(200, 2));
  FileRequest* r = vfs_open("/host/two");
  ASSERT_NE(r, nullptr);
  settle(r);
  // The hold goes on after the open has settled, so the operations it catches are the two reads.
  // Clearing the log here drops the open's entries, and the searches below then see just the
  // reads.
  plat::harness::file_hold("*");
  plat::harness::file_log_clear();
  char a[100], b[100];
  u32 got_a = 0, got_b = 0;
  EXPECT_EQ(vfs_read(r, &got_a, 0, a, 100), 2);
  EXPECT_EQ(vfs_read(r, &got_b, 100, b, 100), 3);
  ASSERT_TRUE(eventually([] { return plat::harness::file_ops_pending() == 1; }));
  // One pending operation could also mean that the worker has not reached the second read yet. The
  // short sleep gives it time to issue that read wrongly before the count is checked again; a
  // completed count of 1 is the open alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(plat::harness::file_ops_pending(), 1);  // the second waits in a node
  EXPECT_EQ(vfs_request_completed(r), 1u);
  plat::harness::file_release();
  EXPECT_EQ(vfs_wait_all(r), 3u);
  const auto log = plat::harness::file_log();
  const size_t first = log_index(log, "read " + path("two") + " 0 100");
  const size_t first_done = log_index(log, "done", first);
  const size_t second = log_index(log, "read " + path("two") + " 100 100");
  // The chain of comparisons also proves that the entries exist. A missing entry yields
  // log.size(), and the last comparison puts the second read below that, so the two before it are
  // below it as well.
  EXPECT_LT(first, first_done);
  EXPECT_LT(first_done, second);
  EXPECT_LT(second, log.size());
  const std::string data = pattern_bytes(200, 2);
  EXPECT_EQ(std::string(a, 100), data.substr(0, 100));
  EXPECT_EQ(std::string(b, 100), data.substr(100));
  EXPECT_EQ(got_a + got_b, 200u);
}

TEST_F(FileIoDevice, CancelledReadsEndWithoutFailingTheRequest) {
  spill(path("c"), pattern_bytes(64, 3));
  FileRequest* r = vfs_open("/host/c");
  ASSERT_NE(r, nullptr);
  settle(r);
  plat::harness::file_hold("*");
  char inflight[16] = "untouched", queued[16] = "untouched", later[16] = "untouched";
  u32 got = 99, got_queued = 99;
  const i32 seq_inflight = vfs_read(r, &got, 0, inflight, 16);
  const i32 seq_queued = vfs_read(r, &got_queued, 16, queued, 16);
  vfs_read(r, nullptr, 32, later, 16);
  ASSERT_TRUE(eventually([] { return plat::harness::file_ops_pending() == 1; }));
  // The queued read is cancelled before the one in flight. In the other order, the end of the
  // first read could let the worker start the second before its cancel arrived, and the case of a
  // read cancelled while waiting would not be tested.
  device_->ops->cancel(device_, r, static_cast<u32>(seq_queued));
  device_->ops->cancel(device_, r, static_cast<u32>(seq_inflight));
  // Three completions are the open and the two cancelled reads. They must arrive while the hold is
  // still on, which shows that a cancel ends a held operation by itself; the third read cannot
  // finish until the release.
  ASSERT_TRUE(eventually([r] { return vfs_request_completed(r) >= 3; }));
  plat::harness::file_release();
  EXPECT_EQ(vfs_wait_all(r), 4u);
  EXPECT_EQ(vfs_request_status(r), kFileStatusNone);
  EXPECT_EQ(got, 0u);
  EXPECT_STREQ(inflight, "untouched");
  EXPECT_STREQ(queued, "untouched");  // cancelled while queued: no I/O at all
  EXPECT_EQ(std::string(later, 16), pattern_bytes(64, 3).substr(32, 16));
  EXPECT_EQ(plat::harness::file_ops_pending(), 0);
}

TEST_F(FileIoDevice, CloseWithQueuedReadsAbandonsThemAndSetsTheDoneFlag) {
  spill(path("q"), pattern_bytes(64, 4));
  FileRequest* r = vfs_open("/host/q");
  ASSERT_NE(r, nullptr);
  settle(r);
  plat::harness::file_hold("*");
  char dest[3][16];
  for (auto& d : dest) std::memcpy(d, "untouched", 10);
  for (u32 i = 0; i < 3; ++i) vfs_read(r, nullptr, i * 16, dest[i], 16);
  ASSERT_TRUE(eventually([] { return plat::harness::file_ops_pending() == 1; }));
  u8 done = 0;
  // No release follows in this test: the close itself has to end the held read and the two queued
  // behind it.
  device_->ops->close(device_, r, &done);
  char after[16] = "untouched";
  u32 after_bytes = 5;
  vfs_read(r, &after_bytes, 0, after, 16);  // posted after the close
  settle(r);
  EXPECT_EQ(vfs_done_flag_load(&done), 1);
  EXPECT_EQ(vfs_request_status(r), kFileStatusAbandoned);
  for (auto& d : dest) EXPECT_STREQ(d, "untouched");
  EXPECT_STREQ(after, "untouched");
  EXPECT_EQ(after_bytes, 0u);
  EXPECT_EQ(open_files(), 0);
}

TEST_F(FileIoDevice, ZeroByteReadGoesThroughTheRoutineAndZeroByteWriteCompletesAtOnce) {
  spill(path("z"), "abc");
  FileRequest* r = vfs_open("/host/z");
  ASSERT_NE(r, nullptr);
  u32 got = 9;
  // A zero-byte read takes the normal path: it gets sequence number 2 and is logged as a read of 0
  // bytes at offset 0. Its buffer may be null because nothing is stored.
  vfs_read(r, &got, 0, nullptr, 0);
  EXPECT_EQ(vfs_wait_all(r), 2u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(vfs_request_status(r), kFileStatusNone);
  EXPECT_LT(log_index(plat::harness::file_log(), "read " + path("z") + " 0 0"), plat::harness::file_log().size());

  FileRequest* w = open_write("/w", false);
  ASSERT_NE(w, nullptr);
  u32 wrote = 9;
  device_->ops->write(device_, w, 0, "", 0, &wrote);
  settle(w);
  EXPECT_EQ(wrote, 0u);
  EXPECT_EQ(log_index(plat::harness::file_log(), "write " + path("w")), plat::harness::file_log().size());
}

TEST_F(FileIoDevice, SafeWriteReplacesOnCommitOnlyAndKeepsTheTempWhenTheReplaceFails) {
  struct Case {
    const char* name;
    bool commit;          // commit_close, else close (abandon)
    bool fail_replace;
    u8 status;
    const char* target;   // content afterwards
    bool temp_left;
  };
  const Case cases[] = {
      {"commit", true, false, kFileStatusClosed, "new", false},
      {"abandon", false, false, kFileStatusAbandoned, "old", true},
      {"replace fails", true, true, kFileStatusFailed, "old", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset keeps a fault set by one case out of the next. The remove below matters too: the
    // abandon case leaves its temporary file behind, and the following case must show that its own
    // write made the one found at the end.
    plat::harness::files_reset();
    plat::harness::file_log_enable(true);
    if (c.fail_replace) {
      plat::harness::FileFault f;
      f.call = plat::harness::FileCall::Move;
      f.error = ERROR_ACCESS_DENIED;
      plat::harness::file_fault(f);
    }
    spill(path("out.set"), "old");
    std::filesystem::remove(path("out.set._tmp"));
    FileRequest* w = open_write("/out.set", true, 3);
    ASSERT_NE(w, nullptr);
    u32 wrote = 0;
    device_->ops->write(device_, w, 0, "new", 3, &wrote);
    settle(w);
    EXPECT_EQ(w->size, 3);
    EXPECT_EQ(wrote, 3u);
    // Until the commit, the new bytes exist only in the file with the ._tmp suffix and the target
    // still reads old. This is what lets an abandoned write or a failed replace leave the old
    // content whole.
    EXPECT_EQ(slurp(path("out.set._tmp")), "new");
    EXPECT_EQ(slurp(path("out.set")), "old");
    if (c.commit) {
      device_->ops->commit_close(device_, w);
      settle(w);
      EXPECT_EQ(device_->ops->release(device_, w), c.status);
    } else {
      u8 done = 0;
      device_->ops->close(device_, w, &done);
      settle(w);
      EXPECT_EQ(vfs_request_status(w), c.status);
    }
    EXPECT_EQ(slurp(path("out.set")), c.target);
    EXPECT_EQ(std::filesystem::exists(path("out.set._tmp")), c.temp_left);
    if (c.temp_left) {
      EXPECT_EQ(slurp(path("out.set._tmp")), "new");
    }
  }
  // The replace flushes the data, renames, then flushes the folder.
  plat::harness::files_reset();
  plat::harness::file_log_enable(true);
  FileRequest* w = open_write("/order.set", true);
  device_->ops->write(device_, w, 0, "x", 1, nullptr);
  device_->ops->commit_close(device_, w);
  settle(w);
  EXPECT_EQ(device_->ops->release(device_, w), kFileStatusClosed);
  const auto log = plat::harness::file_log();
  // The order matters for durability: the data must be on disk before the name points to it, and a
  // rename is sure to last through a power loss only once the folder holding it has been flushed
  // as well.
  const size_t sync = log_index(log, "fsync " + path("order.set._tmp"));
  const size_t rename = log_index(log, "rename " + path("order.set._tmp") + " " + path("order.set"));
  const size_t sync_dir = log_index(log, "fsync-dir " + dir_);
  EXPECT_LT(sync, rename);
  EXPECT_LT(rename, sync_dir);
  EXPECT_LT(sync_dir, log.size());
}

TEST_F(FileIoDevice, IoErrorsFailTheRequestAndLaterCommandsCompleteWithoutEffect) {
  struct Case {
    const char* name;
    plat::harness::FileCall call;
    bool at_issue;
    DWORD error;
  };
  const Case cases[] = {
      {"open refused", plat::harness::FileCall::Open, false, ERROR_ACCESS_DENIED},
      {"read fails to start", plat::harness::FileCall::Read, true, ERROR_ACCESS_DENIED},
      {"read completes with an error", plat::harness::FileCall::Read, false, ERROR_DISK_FULL},
  };
  spill(path("e"), pattern_bytes(64, 5));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::harness::files_reset();
    plat::harness::FileFault f;
    f.call = c.call;
    f.at_issue = c.at_issue;
    f.error = c.error;
    plat::harness::file_fault(f);
    FileRequest* r = vfs_open("/host/e");
    ASSERT_NE(r, nullptr);
    char first[8] = "first", second[8] = "second";
    vfs_read(r, nullptr, 0, first, 8);
    vfs_read(r, nullptr, 8, second, 8);
    vfs_wait_all(r);
    EXPECT_EQ(vfs_request_status(r), kFileStatusFailed);
    // The status is checked as soon as the wait returns, but a wait may end on failure with
    // commands still to be completed. Settling first makes sure the second read has gone through
    // before its buffer is looked at.
    settle(r);
    EXPECT_STREQ(second, "second");
    EXPECT_EQ(open_files(), 0);  // the file was closed
    device_->ops->close(device_, r, nullptr);
    settle(r);
  }
}

TEST_F(FileIoDevice, UnsafeDevicePathsFailTheOpen) {
  spill(path("ok"), "fine");
  std::filesystem::create_directories(path("sub"));
  spill(path("sub/in"), "inner");
  // These go straight to the device, without the /host prefix, and the open still returns a
  // request; the refusal appears in its status. /sub/../ok, /sub//in and /./ok would reach
  // existing files if they were tidied up first, so their failure shows that the form of the path
  // is refused, not that a file is missing.
  for (const char* bad : {"/../ok", "/sub/../ok", "/sub//in", "/./ok", "/sub/./in", "/sub\\..\\ok", "/C:/ok",
                          "/sub/", "/ok\x01"}) {
    SCOPED_TRACE(bad);
    FileRequest* r = device_->ops->open(device_, client_, bad, kFileRead, -1);
    ASSERT_NE(r, nullptr);
    settle(r);
    EXPECT_EQ(vfs_request_status(r), kFileStatusFailed);
    device_->ops->close(device_, r, nullptr);
    settle(r);
  }
  for (const char* good : {"/ok", "/sub/in"}) {
    FileRequest* r = device_->ops->open(device_, client_, good, kFileRead, -1);
    settle(r);
    EXPECT_EQ(vfs_request_status(r), kFileStatusNone) << good;
    device_->ops->close(device_, r, nullptr);
    settle(r);
  }
}

TEST_F(FileIoDevice, SaveFolderIsReachedThroughHostSave) {
  char folder[kLocalPathMax];
  char note[kSaveNoteMax];
  EXPECT_TRUE(vfs_save_folder(folder, note));
  EXPECT_EQ(std::string(folder), dir_ + "/data/Zorvane/");
  EXPECT_STREQ(note, "");  // the first choice
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  spill(std::string(folder) + "video.set", "settings");
  FileRequest* r = vfs_open("/host/save/video.set");
  ASSERT_NE(r, nullptr);
  char buf[8];
  u32 got = 0;
  vfs_read(r, &got, 0, buf, 8);
  EXPECT_EQ(vfs_wait_all(r), 2u);
  EXPECT_EQ(std::string(buf, got), "settings");

  struct Case {
    const char* device_path;
    std::string local;
  };
  // Only a whole first component of save with something after it is redirected, in lower or upper
  // case. /saves/a, a bare /save and /x/save/a stay ordinary paths under the device's root.
  const Case cases[] = {
      {"/save/a/b", dir_ + "/data/Zorvane/a/b"},
      {"/SAVE/a", dir_ + "/data/Zorvane/a"},
      {"/saves/a", dir_ + "/saves/a"},
      {"/save", dir_ + "/save"},
      {"/x/save/a", dir_ + "/x/save/a"},
  };
  for (const Case& c : cases) {
    char out[kLocalPathMax];
    const i32 n = vfs_local_path(&g_local_device, out, c.device_path, static_cast<u32>(std::strlen(c.device_path)));
    EXPECT_EQ(std::string(out, n > 0 ? static_cast<size_t>(n) : 0), c.local) << c.device_path;
  }
  char out[kLocalPathMax];
  const std::string too_long = "/" + std::string(250, 'n');
  EXPECT_EQ(vfs_local_path(&g_local_device, out, too_long.c_str(), static_cast<u32>(too_long.size())), -1);
}

// A stopped device never frees its ring, so once the ring is full a close
// cannot be posted: it is not counted (a wait for it would never end), the
// caller learns it, and the request stays as it was.
TEST_F(FileIoDevice, ACloseThatCannotBePostedIsReportedAndNotCounted) {
  spill(path("r"), "refused");
  FileRequest* committing = vfs_open("/host/r");
  FileRequest* closing = vfs_open("/host/r");
  FileRequest* filler = vfs_open("/host/r");
  ASSERT_NE(committing, nullptr);
  ASSERT_NE(closing, nullptr);
  ASSERT_NE(filler, nullptr);
  for (FileRequest* r : {committing, closing, filler}) settle(r);
  g_local_device.ops->stop(&g_local_device);
  // Fill the ring with reads, cancels and closes until each is refused.
  char byte = 0;
  for (u32 i = 0; i < kClientRingSize && vfs_read(filler, nullptr, 0, &byte, 1) >= 0; ++i) {
  }
  for (u32 i = 0; i < kClientRingSize; ++i) {
    // The test takes no result from cancel, so a refusal is recognised by cancels_posted standing
    // still.
    const u32 posted = filler->cancels_posted;
    device_->ops->cancel(device_, filler, filler->issued);
    if (filler->cancels_posted == posted) break;
  }
  for (u32 i = 0; i < kClientRingSize && device_->ops->commit_close(device_, filler); ++i) {
  }

  const u32 committing_issued = committing->issued;
  EXPECT_FALSE(device_->ops->commit_close(device_, committing));
  EXPECT_EQ(committing->issued, committing_issued);
  EXPECT_EQ(committing->client_state, kFileClientOpen);

  const u32 closing_issued = closing->issued;
  u8 done = 7;
  // The two closes report refusal in opposite ways: commit_close returns false, while close
  // returns something other than 0. In both cases issued and client_state must be as before.
  EXPECT_NE(device_->ops->close(device_, closing, &done), 0);
  EXPECT_EQ(closing->issued, closing_issued);
  EXPECT_EQ(closing->client_state, kFileClientOpen);
}

// The file layer started over a data home chosen per case.
class FileIoSaveFolder : public zvtest::FileLayer {
 protected:
  FileIoSaveFolder() { start_layer_ = false; }
  void TearDown() override {
    plat::harness::setting_override("HOME", nullptr);
    zvtest::FileLayer::TearDown();
  }

  // Starts the layer; returns what it printed.
  static std::string start(const std::string& home) {
    plat::harness::setting_override("XDG_DATA_HOME", home.c_str());
    testing::internal::CaptureStderr();
    vfs_init();
    return testing::internal::GetCapturedStderr();
  }
  // The local path of a device path, "" when it does not fit.
  static std::string local(const char* device_path) {
    char out[kLocalPathMax];
    const i32 n = vfs_local_path(&g_local_device, out, device_path, static_cast<u32>(std::strlen(device_path)));
    return n < 0 ? std::string() : std::string(out, static_cast<size_t>(n));
  }
  static size_t lines(const std::string& out, const std::string& prefix) {
    size_t n = 0;
    for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) ++n;
    return n;
  }
};

TEST_F(FileIoSaveFolder, AnUnusableDataHomeFallsBackBesideTheExecutableAndSaysWhy) {
  // A regular file in the middle of the path stops folder creation for the superuser too, while
  // missing write permission on a folder does not; that is what binds_superuser separates.
  spill(path("blocker"), "a file where a folder should be");
  std::filesystem::create_directories(path("locked/Zorvane"));
  std::filesystem::permissions(path("locked/Zorvane"), std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_exec);
  struct Case {
    const char* name;
    std::string home;
    std::string why;
    bool binds_superuser;
  };
  const Case cases[] = {
      {"cannot be made", path("blocker/data"), path("blocker/data/Zorvane/") + " cannot be created", true},
      {"not writable", path("locked"), path("locked/Zorvane/") + " is not writable", false},
      {"no data home", "", "no saved-games or application-data folder", true},
  };
  const std::string fallback = dir_ + "/save/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.binds_superuser && geteuid() == 0) continue;  // permissions do not stop the superuser
    // An empty XDG_DATA_HOME normally means a default folder under HOME, so HOME is emptied as
    // well; otherwise the case without a data home could find one.
    plat::harness::setting_override("HOME", "");
    const std::string out = start(c.home);
    EXPECT_EQ(lines(out, "zorvane: save folder: "), 1u) << out;
    EXPECT_NE(out.find("zorvane: save folder: " + fallback + " (" + c.why), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::is_directory(fallback));
    EXPECT_EQ(local("/save/video.set"), fallback + "video.set");
    vfs_teardown();
  }
  std::filesystem::permissions(path("locked/Zorvane"), std::filesystem::perms::owner_all);
}

// However long the data home, the folder that is made is the one its files
// go to, every file name kept there fits, and a folder other than the
// known one is named on standard error.
TEST_F(FileIoSaveFolder, EveryDataHomeLengthGivesOneFolderThatHoldsItsFiles) {
  for (size_t length = 225; length <= 262; ++length) {
    SCOPED_TRACE(length);
    ASSERT_GT(length, dir_.size() + 1);
    // The filler makes the home exactly `length` characters: with a dir_ of 30 characters and a
    // length of 225 it is 194 long, plus the slash. The check above keeps the unsigned subtraction
    // from wrapping.
    const std::string home = dir_ + "/" + std::string(length - dir_.size() - 1, 'h');
    const std::string out = start(home);
    const std::string settings = local("/save/video.set");
    ASSERT_FALSE(settings.empty());
    EXPECT_LT(settings.size() + std::strlen("._tmp"), kLocalPathMax);
    const std::string folder = settings.substr(0, settings.size() - std::strlen("video.set"));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Silence on standard error means the data home itself was used. When anything was printed,
    // the files must go to the fallback folder and exactly one line must name it.
    if (out.empty()) {
      EXPECT_EQ(folder, home + "/Zorvane/");
    } else {
      EXPECT_EQ(folder, dir_ + "/save/");
      EXPECT_EQ(lines(out, "zorvane: save folder: " + folder + " ("), 1u) << out;
    }
    vfs_teardown();
  }
}

TEST_F(FileIoDevice, StoppingTheDeviceEndsOperationsStillInFlight) {
  spill(path("s"), "stop");
  FileRequest* r = vfs_open("/host/s");
  ASSERT_NE(r, nullptr);
  settle(r);
  plat::harness::file_hold("*");
  char dest[8] = "keep";
  vfs_read(r, nullptr, 0, dest, 4);
  ASSERT_TRUE(eventually([] { return plat::harness::file_ops_pending() == 1; }));
  // No release comes, so only the stop can end the held read. Completed must then equal issued, so
  // that a wait on the request can end although no data was delivered.
  g_local_device.ops->stop(&g_local_device);
  EXPECT_EQ(vfs_request_completed(r), r->issued);
  EXPECT_EQ(plat::harness::file_ops_pending(), 0);
  EXPECT_STREQ(dest, "keep");
}

TEST_F(FileIoDevice, ManyInterleavedReadsAllLandIntact) {
  constexpr int kFiles = 4;
  constexpr u32 kSize = 4096;
  FileRequest* reqs[kFiles];
  for (int f = 0; f < kFiles; ++f) {
    spill(path(zvtest::numbered("m", f)), pattern_bytes(kSize, f));
    reqs[f] = vfs_open(("/host/m" + std::to_string(f)).c_str());
    ASSERT_NE(reqs[f], nullptr);
  }
  std::vector<std::vector<char>> dest(kFiles, std::vector<char>(kSize));
  std::vector<u32> got(kFiles * 16, 0);
  std::mt19937 rng(7);
  for (int chunk = 0; chunk < 16; ++chunk) {
    for (int f = 0; f < kFiles; ++f) {
      // Each file is read in 16 pieces of 4096 / 16 = 256 bytes, and the count of piece 3 of file
      // 2 goes to got[35]. Both vectors are sized before the first read because the worker writes
      // through these addresses until the waits return, so they must not reallocate. The open and
      // 16 reads make the 17 commands expected below.
      const u32 off = static_cast<u32>(chunk) * (kSize / 16);
      vfs_read(reqs[f], &got[f * 16 + chunk], off, dest[f].data() + off, kSize / 16);
      if (rng() % 5 == 0) std::this_thread::yield();
    }
  }
  for (int f = 0; f < kFiles; ++f) {
    EXPECT_EQ(vfs_wait_all(reqs[f]), 17u);
    EXPECT_EQ(std::string(dest[f].begin(), dest[f].end()), pattern_bytes(kSize, f)) << f;
  }
  for (u32 g : got) EXPECT_EQ(g, kSize / 16);
}

}  // namespace
