// The streaming-file cache on its own, over the running file system: file
// keys, eviction and refusal at nine files, at most two reads in flight,
// reuse of loaded blocks on a seek back, the looping wrap, and a failed
// file opened again.
#include <algorithm>
#include <map>
#include <string>

#include "tests/engine/audio/audio_fixture.h"
#include "tests/support/numbered.h"

namespace {

using zvtest::AudioTest;

// File-log lines of one kind ("open", "read", "close") on paths ending
// in the name (any name when empty).
size_t log_count(const std::string& kind, const std::string& name = "") {
  size_t n = 0;
  for (const std::string& line : plat::harness::file_log()) {
    if (line.rfind(kind + " ", 0) != 0) continue;
    n += name.empty() || line.find("/" + name + (kind == "close" ? "" : " ")) != std::string::npos ? 1 : 0;
  }
  return n;
}

class AudioCacheTest : public AudioTest {
 protected:
  void SetUp() override {
    start_audio_ = false;
    AudioTest::SetUp();
    const CacheCounts counts{kCacheFiles, kCacheCursors, kCacheBlocks};
    void* records = mem_up_take(&g_arena, audio_cache_record_bytes(counts), 16);
    auto* region = static_cast<u8*>(mem_up_take(&g_arena, audio_cache_region_bytes(counts), 16));
    audio_cache_init(counts, &cache_, records, region);
    cache_.poison = 1;
  }

  void TearDown() override {
    plat::harness::file_release();
    for (StreamCursor* c : cursors_) {
      if (c->file != nullptr) audio_cache_close_cursor(&cache_, c);
    }
    ASSERT_TRUE(zvtest::eventually([this] { return audio_cache_shutdown_step(&cache_) == 0; }));
    EXPECT_EQ(audio_cache_files_in_use(&cache_), 0u);
    audio_cache_clear(&cache_);
    AudioTest::TearDown();
  }

  // A file of `bytes` whose every byte tells its own offset.
  std::string file(const std::string& name, u32 bytes) {
    std::string data(bytes, '\0');
    for (u32 i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    std::ofstream(dir_ + "/" + name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    contents_[name] = data;
    return "/host/" + name;
  }

  StreamCursor* open(const std::string& path, u32 target, bool looping = false, u32 size = 0) {
    StreamCursor* c = audio_cache_open_cursor(0, 4, &cache_, path.c_str(), target, target, looping, size);
    if (c != nullptr) cursors_.push_back(c);
    return c;
  }

  void close(StreamCursor* c) {
    audio_cache_close_cursor(&cache_, c);
    cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), c), cursors_.end());
  }

  // One frame of the cache with the reads it issued waited for (those of
  // a file whose completions are held excepted).
  void step(const StreamFile* held = nullptr) {
    audio_cache_step_files(&cache_);
    audio_cache_issue_reads(&cache_);
    audio_cache_end_frame(&cache_);
    for (u32 i = 0; i < kCacheFiles; ++i) {
      StreamFile* f = &cache_.files[i];
      if (f->state == kStreamFree || f->request == nullptr || f == held) continue;
      FileRequest* r = f->request;
      const u32 issued = r->issued;
      // A failed command completes too.
      ASSERT_TRUE(zvtest::eventually([r, issued] { return vfs_request_completed(r) >= issued; }));
    }
  }

  // The bytes of the stream from `position` that the ready runs show.
  std::string ready_bytes(StreamCursor* c, u32 position) {
    CacheReady out[kCacheRing];
    const u32 n = audio_cache_ready_blocks(position, c, &cache_, out);
    std::string bytes;
    for (u32 i = 0; i < n; ++i) bytes.append(reinterpret_cast<const char*>(out[i].data), out[i].bytes);
    return bytes;
  }

  bool indexed(const std::string& path) {
    const u32 key = audio_cache_key(path.c_str(), 4, 0, 0);
    for (u32 i = 0; i < cache_.file_count; ++i) {
      if (cache_.index[i].key == key) return true;
    }
    return false;
  }

  StreamCache cache_{};
  std::vector<StreamCursor*> cursors_;
  std::map<std::string, std::string> contents_;
};

TEST(AudioCacheKey, TheKeyIgnoresCaseOfThePathButNotTheLayout) {
  const u32 k = audio_cache_key("/host/Music/Song.STR", 4, 2048, 1000);
  EXPECT_EQ(audio_cache_key("/host/music/song.str", 4, 2048, 1000), k);
  EXPECT_NE(audio_cache_key("/host/music/song2.str", 4, 2048, 1000), k);
  EXPECT_NE(audio_cache_key("/host/music/song.str", 2, 2048, 1000), k);
  EXPECT_NE(audio_cache_key("/host/music/song.str", 4, 4096, 1000), k);
  EXPECT_NE(audio_cache_key("/host/music/song.str", 4, 2048, 1001), k);
  // FNV-1 over the 12 layout bytes after h × 33 + c over the path.
  u32 h = 0;
  for (const char ch : std::string("/host/a")) h = h * 33 + static_cast<u8>(ch);
  for (const u8 byte : {4, 0, 0, 0, 0, 8, 0, 0, 0x10, 0, 0, 0}) h = (h * 16777619u) ^ byte;
  EXPECT_EQ(audio_cache_key("/HOST/A", 4, 0x800, 0x10), h);
}

TEST_F(AudioCacheTest, ATenthFileEvictsTheIdleFileUsedLongestAgo) {
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) paths.push_back(file(zvtest::numbered("s", i), 4096));
  for (int i = 0; i < 9; ++i) {
    StreamCursor* c = open(paths[static_cast<size_t>(i)], 4096);
    ASSERT_NE(c, nullptr) << i;
    step();  // opened
    step();  // read
    step();  // collected
    EXPECT_TRUE(ready_bytes(c, 0) == contents_[zvtest::numbered("s", i)]) << i;
    close(c);  // idle: open, its loaded block held by no cursor
  }
  EXPECT_EQ(cache_.file_count, 9u);
  EXPECT_EQ(log_count("close"), 0u);
  StreamCursor* c = open(paths[9], 4096);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(indexed(paths[0]));
  for (int i = 1; i < 10; ++i) EXPECT_TRUE(indexed(paths[static_cast<size_t>(i)])) << i;
  // The device closes it on its own thread.
  EXPECT_TRUE(zvtest::eventually([] { return log_count("close", "s0") == 1; }));
  EXPECT_EQ(log_count("close"), 1u);
}

TEST_F(AudioCacheTest, NineFilesWithCursorsRefuseATenthAndCursorsRunOut) {
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) paths.push_back(file(zvtest::numbered("f", i), 4096));
  for (int i = 0; i < 9; ++i) ASSERT_NE(open(paths[static_cast<size_t>(i)], 4096), nullptr);
  step();
  EXPECT_EQ(open(paths[9], 4096), nullptr);
  EXPECT_EQ(log_count("open"), 9u);
  // All nine cursors are taken: not even a file already open gets one.
  EXPECT_EQ(open(paths[0], 4096), nullptr);
}

TEST_F(AudioCacheTest, AtMostTwoReadsAreInFlightPerFile) {
  const std::string a = file("two-a", 512 * 1024);
  const std::string b = file("two-b", 512 * 1024);
  // Each cursor wants three blocks: more than two reads' worth.
  plat::harness::file_hold("*two-a*");  // its reads stay in flight; the open is not held
  StreamCursor* c1 = open(a, 3 * kCacheBlockSize);
  StreamCursor* c2 = open(a, 3 * kCacheBlockSize);
  FileRequest* r = c1->file->request;
  ASSERT_TRUE(zvtest::eventually([r] { return vfs_request_completed(r) >= 1; }));
  audio_cache_seek(c2, &cache_, 300000);
  audio_cache_step_files(&cache_);
  audio_cache_issue_reads(&cache_);
  // Posted to the device: the open and two reads.
  EXPECT_EQ(audio_cache_reads_in_flight(c1->file), 2u);
  EXPECT_EQ(c1->file->request->issued, 3u);
  // Another file has reads of its own.
  StreamCursor* c3 = open(b, 3 * kCacheBlockSize);
  step(c1->file);
  step(c1->file);
  EXPECT_GE(c3->file->request->issued, 3u);
  EXPECT_EQ(audio_cache_reads_in_flight(c1->file), 2u);
  EXPECT_EQ(c1->file->request->issued, 3u);
  plat::harness::file_release();
  for (int i = 0; i < 10; ++i) {
    step();
    EXPECT_LE(audio_cache_reads_in_flight(c1->file), 2u);
  }
  // In the end every cursor is fed.
  EXPECT_TRUE(ready_bytes(c1, 0).substr(0, 4096) == contents_["two-a"].substr(0, 4096));
  EXPECT_TRUE(ready_bytes(c2, 300000).substr(0, 4096) == contents_["two-a"].substr(300000, 4096));
  EXPECT_TRUE(ready_bytes(c3, 0).substr(0, 4096) == contents_["two-b"].substr(0, 4096));
}

TEST_F(AudioCacheTest, ASeekBackInsideTheWindowReusesLoadedBlocks) {
  const std::string p = file("window", 1024 * 1024);
  StreamCursor* c = open(p, 96000);
  for (int i = 0; i < 6; ++i) step();
  EXPECT_EQ(audio_cache_buffered_end(c, &cache_), 3u * kCacheBlockSize);
  audio_cache_seek(c, &cache_, 70000);
  for (int i = 0; i < 6; ++i) step();
  const size_t reads = log_count("read");
  audio_cache_seek(c, &cache_, 40000);
  EXPECT_GE(audio_cache_buffered_end(c, &cache_), 40000u + 96000u);
  for (int i = 0; i < 3; ++i) step();
  EXPECT_EQ(log_count("read"), reads);
  EXPECT_TRUE(ready_bytes(c, 40000) == contents_["window"].substr(40000, ready_bytes(c, 40000).size()));
  EXPECT_GE(ready_bytes(c, 40000).size(), 96000u);
}

TEST_F(AudioCacheTest, ALoopingStreamsBufferedEndWrapsAtTheDataSize) {
  const std::string p = file("loop", 102400);
  StreamCursor* c = open(p, 40000, true);
  step();
  audio_cache_seek(c, &cache_, 90000);
  step();
  step();
  EXPECT_EQ(audio_cache_buffered_end(c, &cache_), 102400u + kCacheBlockSize);
  const std::string& data = contents_["loop"];
  EXPECT_TRUE(ready_bytes(c, 90000) == data.substr(90000) + data.substr(0, kCacheBlockSize));
  // A position past the end is taken modulo the data size.
  EXPECT_TRUE(ready_bytes(c, 90000 + 102400).substr(0, 100) == data.substr(90000, 100));
}

TEST_F(AudioCacheTest, ADeviceErrorFailsTheFileAndTheCursorReopensIt) {
  const std::string p = file("fails", 256 * 1024);
  StreamCursor* c = open(p, 3 * kCacheBlockSize);
  for (int i = 0; i < 4; ++i) step();
  ASSERT_EQ(ready_bytes(c, 0).size(), 3u * kCacheBlockSize);
  plat::harness::FileFault fault;
  fault.pattern = "*fails*";
  fault.call = plat::harness::FileCall::Read;
  fault.error = 5;
  plat::harness::file_fault(fault);
  audio_cache_seek(c, &cache_, kCacheBlockSize + 100);
  step();  // a read fails
  step();
  EXPECT_TRUE(audio_cache_cursor_failed(c));
  // The loaded blocks the ring holds stay usable; the failed read's is gone.
  EXPECT_TRUE(ready_bytes(c, kCacheBlockSize + 100) ==
              contents_["fails"].substr(kCacheBlockSize + 100, 2 * kCacheBlockSize - 100));
  ASSERT_TRUE(audio_cache_reopen(&cache_, c, p.c_str()));
  EXPECT_FALSE(audio_cache_cursor_failed(c));
  for (int i = 0; i < 4; ++i) step();
  EXPECT_EQ(log_count("open"), 2u);
  const std::string after = ready_bytes(c, kCacheBlockSize + 100);
  EXPECT_GE(after.size(), 3u * kCacheBlockSize - 100);
  EXPECT_TRUE(after == contents_["fails"].substr(kCacheBlockSize + 100, after.size()));
  EXPECT_EQ(audio_cache_files_in_use(&cache_), 1u);  // the failed record is gone
}

TEST_F(AudioCacheTest, AnUnopenableFileGivesNoCursorOnlyOnceTheDeviceSaysSo) {
  StreamCursor* c = open("/host/missing", 4096);
  ASSERT_NE(c, nullptr);  // the open happens on the I/O thread
  step();
  step();
  EXPECT_TRUE(audio_cache_cursor_failed(c));
  EXPECT_EQ(open("/nomount/x", 4096), nullptr);
  EXPECT_EQ(open("bad", 4096), nullptr);
}

}  // namespace
