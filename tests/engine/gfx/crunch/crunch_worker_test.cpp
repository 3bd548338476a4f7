// The "CrnDec" worker: jobs fed whole or in many small ranges decode to the
// tool's blocks, three at once; malformed files and cancelled jobs end
// with an error and free their slot; the synchronous path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "engine/gfx/crunch/crunch.h"
#include "tests/engine/gfx/crunch/crunch_fixture.h"

namespace {

using crntest::Bytes;

class CrunchWorker : public testing::Test {
 protected:
  void SetUp() override {
    area_ = static_cast<u8*>(std::aligned_alloc(kCrnWorkAreaAlign, crn_work_area_size()));
    ASSERT_TRUE(crn_init(area_));
  }
  void TearDown() override {
    crn_thread_stop();
    std::free(area_);
  }

  // One file being fed to its job in ranges.
  struct Feed {
    Bytes crn;
    Bytes expect;
    Bytes out;  // DDS header, then the blocks
    CrnJob* job = nullptr;
    u32 fed = 0;
    u32 size = 0;  // bytes to feed
  };

  static bool submit(Feed& f) {
    CrnTextureDesc d{};
    const u32 level0 = crn_header_read(f.crn.data(), &d);
    if (level0 == 0) return false;
    const u64 chain = crn_dxt_chain_size(d);
    f.out.assign(kCrnDdsHeaderBytes + chain, 0xCD);
    crn_write_dds_header(d, f.out.data());
    u32 file_size = crn_be32(f.crn.data() + 6);
    f.size = static_cast<u32>(f.crn.size());
    if (file_size > f.size) file_size = f.size;
    f.job = crn_job_submit(d, level0, file_size, f.out.data() + kCrnDdsHeaderBytes, static_cast<u32>(chain), 4);
    return f.job != nullptr;
  }

  // Feeds every file in ranges of at most max_range bytes (random sizes
  // when random is set), never more than 4 unconsumed ranges, and polls
  // until each job is done.
  static void run(std::vector<Feed*> feeds, u32 max_range, std::mt19937* rng) {
    bool all_done = false;
    while (!all_done) {
      crn_poll_results();
      all_done = true;
      for (Feed* f : feeds) {
        if (f->job->flags & kCrnJobDone) continue;
        all_done = false;
        while (f->fed < f->size && crn_job_unconsumed(f->job) < kCrnRangeCount) {
          u32 n = rng != nullptr ? 1 + (*rng)() % max_range : max_range;
          if (n > f->size - f->fed) n = f->size - f->fed;
          crn_job_feed(f->job, f->crn.data() + f->fed, n);
          f->fed += n;
        }
      }
      if (!all_done) Sleep(0);
    }
  }

  u8* area_ = nullptr;
};

TEST_F(CrunchWorker, FilesFedWholeOrInSmallRangesDecodeToTheToolsBlocks) {
  std::mt19937 rng(7);
  for (const char* name : crntest::kGood) {
    for (u32 max_range : {0u, 64u, 700u}) {
      SCOPED_TRACE(std::string(name) + " ranges up to " + std::to_string(max_range));
      const crntest::Case c = crntest::load(name);
      Feed f;
      f.crn = c.crn;
      ASSERT_TRUE(submit(f));
      run({&f}, max_range == 0 ? f.size : max_range, max_range == 0 ? nullptr : &rng);
      EXPECT_EQ(f.job->flags, kCrnJobDone);
      EXPECT_EQ(f.job->bytes_consumed, f.size);
      EXPECT_EQ(Bytes(f.out.begin() + kCrnDdsHeaderBytes, f.out.end()), c.blocks);
      crn_job_release(f.job);
    }
  }
}

TEST_F(CrunchWorker, ThreeJobsAtOnce) {
  std::mt19937 rng(3);
  const char* names[] = {"noise256_dxt5_mips", "noise256_dxn", "cube32_dxt1_mips"};
  Feed feeds[3];
  for (u32 i = 0; i < 3; ++i) {
    feeds[i].crn = crntest::read_file(std::string(names[i]) + ".crn");
    feeds[i].expect = crntest::load(names[i]).blocks;
    ASSERT_TRUE(submit(feeds[i]));
  }
  // A fourth job waits for a free one.
  CrnTextureDesc d{};
  EXPECT_EQ(crn_job_submit(d, 0, 0, nullptr, 0, 4), nullptr);
  run({&feeds[0], &feeds[1], &feeds[2]}, 500, &rng);
  for (Feed& f : feeds) {
    EXPECT_EQ(f.job->flags, kCrnJobDone);
    EXPECT_EQ(Bytes(f.out.begin() + kCrnDdsHeaderBytes, f.out.end()), f.expect);
    crn_job_release(f.job);
  }
  EXPECT_EQ(g_crn.free_jobs != nullptr, true);
}

TEST_F(CrunchWorker, MalformedFilesEndWithAnErrorAndFreeTheirJob) {
  std::mt19937 rng(11);
  for (const char* name : {"bad_grad64_dxt5_mips_truncated_half", "bad_grad64_dxt5_mips_header_size",
                           "bad_grad64_dxt5_mips_table_byte"}) {
    SCOPED_TRACE(name);
    Feed f;
    f.crn = crntest::read_file(std::string(name) + ".crn");
    ASSERT_TRUE(submit(f));
    run({&f}, 200, &rng);
    EXPECT_EQ(f.job->flags, kCrnJobDone | kCrnJobFailed);
    crn_job_release(f.job);
  }
  // The slots are free again: a good file still decodes.
  Feed f;
  f.crn = crntest::read_file("grad64_dxt5_mips.crn");
  ASSERT_TRUE(submit(f));
  run({&f}, f.size, nullptr);
  EXPECT_EQ(f.job->flags, kCrnJobDone);
  EXPECT_EQ(Bytes(f.out.begin() + kCrnDdsHeaderBytes, f.out.end()), crntest::load("grad64_dxt5_mips").blocks);
  crn_job_release(f.job);
}

// A job whose input stops coming is given up: it ends failed, and its job
// serves the next file.
TEST_F(CrunchWorker, ACancelledJobEndsFailed) {
  for (u32 fed_before : {0u, 100u, 9000u}) {
    SCOPED_TRACE(fed_before);
    Feed f;
    f.crn = crntest::read_file("noise256_dxt1.crn");
    ASSERT_TRUE(submit(f));
    if (fed_before != 0) crn_job_feed(f.job, f.crn.data(), fed_before);
    crn_job_cancel(f.job);
    while (!(f.job->flags & kCrnJobDone)) {
      if (!crn_poll_results()) Sleep(1);
    }
    EXPECT_EQ(f.job->flags, kCrnJobDone | kCrnJobFailed);
    crn_job_release(f.job);
  }
  Feed f;
  f.crn = crntest::read_file("solid4_dxt1.crn");
  ASSERT_TRUE(submit(f));
  run({&f}, f.size, nullptr);
  EXPECT_EQ(f.job->flags, kCrnJobDone);
  crn_job_release(f.job);
}

TEST_F(CrunchWorker, TheSynchronousPathWritesAWholeDdsImage) {
  const crntest::Case c = crntest::load("cube32_dxt5");
  Bytes out(kCrnDdsHeaderBytes + c.blocks.size(), 0xCD);
  ASSERT_TRUE(crn_decode_sync(c.crn.data(), static_cast<u32>(c.crn.size()), out.data(), out.size()));
  u8 header[kCrnDdsHeaderBytes];
  CrnTextureDesc d{};
  crn_header_read(c.crn.data(), &d);
  crn_write_dds_header(d, header);
  EXPECT_EQ(std::memcmp(out.data(), header, sizeof(header)), 0);
  EXPECT_EQ(Bytes(out.begin() + kCrnDdsHeaderBytes, out.end()), c.blocks);
  // Too little room, or a file that is not crunch: refused, and no job is
  // left taken.
  EXPECT_FALSE(crn_decode_sync(c.crn.data(), static_cast<u32>(c.crn.size()), out.data(), out.size() - 1));
  const Bytes bad = crntest::read_file("bad_grad64_dxt5_mips_table_byte.crn");
  Bytes out2(kCrnDdsHeaderBytes + 5616);
  EXPECT_FALSE(crn_decode_sync(bad.data(), static_cast<u32>(bad.size()), out2.data(), out2.size()));
  u32 free_jobs = 0;
  for (CrnJob* j = g_crn.free_jobs; j != nullptr; j = j->next_free) ++free_jobs;
  EXPECT_EQ(free_jobs, kCrnJobCount);
}

}  // namespace
