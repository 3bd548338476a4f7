// Path helpers, mounts and the client ring, without a running worker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/assets/local_device.h"
#include "engine/assets/vfs.h"

namespace {

// Passes `capacity` on separately from the real buffer size, so a case can provoke the length
// limit. A negative result becomes "<too long>"; otherwise the string is cut by the returned
// length, not by a terminator.
std::string full(const char* p, u32 capacity = kLocalPathMax) {
  char out[kLocalPathMax];
  const i32 n = vfs_full_path(p, out, capacity);
  return n < 0 ? "<too long>" : std::string(out, static_cast<size_t>(n));
}

TEST(VfsPaths, FullPathsAreAbsoluteWithSlashes) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    const char* in;
    std::string out;
  };
  // A ".." at the root is dropped, so "/x/../../y" ends as "/y". Doubled slashes collapse inside a
  // path, but a leading pair is kept for server names.
  const Case cases[] = {
      {".", cwd + "/"},
      {"./save/", cwd + "/save/"},
      {"a\\b\\..\\c", cwd + "/a/c"},
      {"/x/./y//z", "/x/y/z"},
      {"/x/../../y", "/y"},
      {"//server/share\\f", "//server/share/f"},
      {"\\\\server\\f", "//server/f"},
  };
  for (const Case& c : cases) EXPECT_EQ(full(c.in), c.out) << c.in;
  // The capacity includes the terminator: "/abcdef" needs 7 + 1 bytes and is refused, "/abcde"
  // needs 6 + 1 and just fits.
  EXPECT_EQ(full("/abcdef", 7), "<too long>");
  EXPECT_EQ(full("/abcde", 7), "/abcde");
}

TEST(VfsPaths, MakePathCreatesEveryMissingFolderOfTheFolderPart) {
  char pattern[] = "/tmp/zv-mkpath-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  // The backslash separates folders too, so a, b and c are created; what follows the last
  // separator counts as a file name and is not.
  EXPECT_TRUE(vfs_make_path((root + "/a/b\\c/name.ext").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/a/b/c"));
  EXPECT_FALSE(std::filesystem::exists(root + "/a/b/c/name.ext"));
  EXPECT_TRUE(vfs_make_path((root + "/a/b/c/").c_str()));  // all there already
  { std::FILE* f = std::fopen((root + "/file").c_str(), "w"); std::fclose(f); }
  EXPECT_FALSE(vfs_make_path((root + "/file/sub/").c_str()));  // a file in the way
  std::filesystem::remove_all(root);
}

TEST(VfsPaths, ExecutableFolderKeepsDriveAndFolder) {
  char out[kLocalPathMax] = "untouched";
  EXPECT_TRUE(vfs_exe_folder_path("C:\\Games\\Zorvane\\zorvane.exe", out));
  EXPECT_STREQ(out, "C:/Games/Zorvane/");
  EXPECT_TRUE(vfs_exe_folder_path("/opt/zv/zorvane", out));
  EXPECT_STREQ(out, "/opt/zv/");
  // Refilled because the calls above wrote to it; the last check then proves that none of the
  // three refusals touches the output.
  std::strcpy(out, "untouched");
  EXPECT_FALSE(vfs_exe_folder_path("", out));
  EXPECT_FALSE(vfs_exe_folder_path("zorvane", out));
  EXPECT_FALSE(vfs_exe_folder_path(("/" + std::string(259, 'd') + "/x").c_str(), out));
  EXPECT_STREQ(out, "untouched");
}

TEST(VfsPaths, DevicePathSafety) {
  // Only a whole component of "." or ".." is refused, so "/..a/b" and "/a.../b" pass.
  for (const char* ok : {"/a", "/a/b.c", "/save/video.set", "/..a/b", "/a.../b"}) {
    EXPECT_TRUE(vfs_device_path_safe(ok, static_cast<u32>(std::strlen(ok)))) << ok;
  }
  for (const char* bad : {"", "a", "/", "//a", "/a//b", "/a/", "/..", "/a/../b", "/.", "/a\\b", "/c:", "/a\tb"}) {
    EXPECT_FALSE(vfs_device_path_safe(bad, static_cast<u32>(std::strlen(bad)))) << bad;
  }
}

TEST(VfsMounts, ResolutionIsExactAndUnmountMovesTheLastEntry) {
  // The mount table is global, so it is saved here and put back at the end.
  const MountTable saved = g_mounts;
  g_mounts.count = 0;
  FileDevice a{}, b{}, c{};
  ASSERT_TRUE(vfs_mount("/host", &a));
  ASSERT_TRUE(vfs_mount("/hostile", &b));
  ASSERT_TRUE(vfs_mount("/x", &c));
  EXPECT_EQ(vfs_resolve_mount("/host", 5), &a);
  EXPECT_EQ(vfs_resolve_mount("/hostile", 8), &b);
  EXPECT_EQ(vfs_resolve_mount("/hos", 4), nullptr);
  EXPECT_EQ(vfs_resolve_mount("/HOST", 5), nullptr);
  // Removing entry 0 of three moves the last one, `c`, into its slot, so mount order is not kept.
  vfs_unmount(&a);
  EXPECT_EQ(g_mounts.count, 2u);
  EXPECT_EQ(g_mounts.entries[0].device, &c);
  EXPECT_EQ(vfs_resolve_mount("/host", 5), nullptr);
  // Two entries remain, so six more make eight and fill the table; the same device may be mounted
  // repeatedly.
  for (int i = 0; i < 6; ++i) vfs_mount("/m", &a);
  EXPECT_FALSE(vfs_mount("/full", &a));
  g_mounts = saved;
}

TEST(VfsRing, RecordsWrapAndAFullRingRefusesTheLastByte) {
  u8 data[16];
  FileRing ring{RingPositions{10, 10}, 15, data};
  const char msg[] = "0123456789ABCDEF";
  EXPECT_EQ(vfs_ring_write(&ring, msg, 16, 10), -1);  // would fill the ring
  // From position 10, six bytes fill 10 to 15 and eight wrap to 0 to 7, so the end is (10 + 14) -
  // 16 = 8.
  const i32 end = vfs_ring_write(&ring, msg, 14, 10);
  ASSERT_EQ(end, 8);
  char back[15] = {};
  EXPECT_EQ(vfs_ring_read(back, 10, &ring, 14), 8u);
  EXPECT_EQ(std::string(back, 14), "0123456789ABCD");
  // Two more bytes would bring the end to 10, the read position, and a full ring would look empty.
  EXPECT_EQ(vfs_ring_write(&ring, msg, 2, 8), -1);  // one byte left, kept free
}

TEST(VfsHelpers, SortedFindAndPoolThreading) {
  int v[5];
  // Keys must ascend as signed values; a missing key, such as 4 between 3 and 3000000, yields
  // `end`.
  SortedRecord recs[] = {{-7, &v[0]}, {-1, &v[1]}, {3, &v[2]}, {3000000, &v[3]}, {2147483647, &v[4]}};
  SortedRecord* end = recs + 5;
  EXPECT_EQ(vfs_sorted_find(recs, 3, end), &recs[2]);
  EXPECT_EQ(vfs_sorted_find(recs, -7, end), &recs[0]);
  EXPECT_EQ(vfs_sorted_find(recs, 2147483647, end), &recs[4]);
  EXPECT_EQ(vfs_sorted_find(recs, -2147483647 - 1, end), end);
  EXPECT_EQ(vfs_sorted_find(recs, 4, end), end);

  CommandNode nodes[3];
  CommandNode* head = static_cast<CommandNode*>(vfs_pool_thread(nodes, 3, sizeof(CommandNode), 0));
  EXPECT_EQ(head, &nodes[0]);
  EXPECT_EQ(nodes[0].next, &nodes[1]);
  EXPECT_EQ(nodes[2].next, nullptr);
  EXPECT_EQ(vfs_pool_thread(nodes, 0, sizeof(CommandNode), 0), nullptr);
}

}  // namespace
