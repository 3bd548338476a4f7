// The save image: the CRC, the scrambler, load acceptance, the per-frame
// poll and its writes, the notice, kept-aside files and crash points of
// the local store's cloud writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/sort.h"
#include "game/progress/save_image.h"
#include "game/progress/save_io.h"
#include "game/progress/storefront.h"
#include "platform/common/harness.h"
#include "platform/store/harness.h"
#include "platform/store/store.h"
#include "tests/game/progress/save_fake_store.h"
#include "tests/game/progress/store_home.h"
#include "tests/support/child.h"

namespace {

using savetest::fake;

constexpr u64 kGoldenUser = 0x0110000112345678ull;

u32 byte_rule_crc(const u8* p, u32 n) {
  u32 crc = 0;
  for (u32 i = 0; i < n; ++i) crc = (crc << 8) ^ g_crc32_table[(crc >> 24) ^ p[i]];
  return crc;
}

SaveImage default_image() {
  SaveImage image = {};
  save_image_defaults(&image);
  save_key_defaults(&image);
  return image;
}

// A stored file of the image as a save writes it.
std::vector<u8> stored_file(SaveImage image, u32 user) {
  const u32 size = kSaveBaseBytes + kSaveProfileBytes * image.keys.profile_count;
  image.crc = save_crc(&image, size);
  std::vector<u8> out(4 + 2 * size);
  EXPECT_EQ(save_scramble(&image, size, out.data(), user), out.size());
  return out;
}

// ---- CRC -----------------------------------------------------------------------------------------

TEST(SaveCrc, MatchesTheCheckValueAndTheByteRuleAtEveryAlignment) {
  EXPECT_EQ(save_crc32_update(0, 9, "123456789"), 0x89A1897Fu);
  alignas(16) u8 data[80];
  for (u32 i = 0; i < sizeof(data); ++i) data[i] = static_cast<u8>(i * 37 + 11);
  for (u32 offset = 0; offset < 4; ++offset) {
    for (u32 n = 0; n <= 64; ++n) {
      ASSERT_EQ(save_crc32_update(0, n, data + offset), byte_rule_crc(data + offset, n)) << offset << " " << n;
    }
  }
}

TEST(SaveCrc, TheStoredCrcWordIsIgnored) {
  SaveImage image = default_image();
  const u32 before = save_crc(&image, kSaveBaseBytes);
  image.crc = 0xDEADBEEF;
  EXPECT_EQ(save_crc(&image, kSaveBaseBytes), before);
  image.options.retry_count = 1;
  EXPECT_NE(save_crc(&image, kSaveBaseBytes), before);
}

// ---- Scrambler -----------------------------------------------------------------------------------

class SaveScrambler : public ::testing::Test {
 protected:
  void SetUp() override { rand_state_fixed_start(&g_frame.random); }
};

TEST_F(SaveScrambler, DoublesTheImageAndGivesItBack) {
  const SaveImage image = default_image();
  const u32 user = save_user_value(kGoldenUser);
  const std::vector<u8> a = stored_file(image, user);
  const std::vector<u8> b = stored_file(image, user);
  ASSERT_EQ(a.size(), 4260u);
  EXPECT_NE(a, b);  // a new nonce each time
  for (const std::vector<u8>* f : {&a, &b}) {
    SaveImage out = {};
    u32 length = 0;
    ASSERT_TRUE(save_unscramble(f->data(), static_cast<u32>(f->size()), &out, sizeof(out), user, &length));
    EXPECT_EQ(length, kSaveBaseBytes);
    EXPECT_EQ(std::memcmp(&out, &image, 1952), 0);
  }
  SaveImage out = {};
  u32 length = 0;
  EXPECT_FALSE(save_unscramble(a.data(), static_cast<u32>(a.size()), &out, sizeof(out), user ^ 1u, &length));
  // Too small a file, and one whose half would not fit.
  EXPECT_FALSE(save_unscramble(a.data(), 7, &out, sizeof(out), user, &length));
  EXPECT_FALSE(save_unscramble(a.data(), static_cast<u32>(a.size()), &out, 100, user, &length));
}

TEST_F(SaveScrambler, EveryFlippedByteAndEveryTruncationFails) {
  SaveImage image = default_image();
  const u32 user = 77;
  const std::vector<u8> good = stored_file(image, user);
  std::vector<u8> file = good;
  SaveImage out = {};
  u32 length = 0;
  for (size_t i = 0; i < file.size(); ++i) {
    file[i] ^= 0x01;
    ASSERT_FALSE(save_unscramble(file.data(), static_cast<u32>(file.size()), &out, sizeof(out), user, &length)) << i;
    file[i] = good[i];
  }
  for (u32 n = 0; n < good.size(); ++n) {
    ASSERT_FALSE(save_unscramble(good.data(), n, &out, sizeof(out), user, &length)) << n;
  }
}

TEST_F(SaveScrambler, TheShuffleIsAPermutationAndGatherUndoesScatter) {
  std::vector<u32> index(37);
  for (u32 i = 0; i < index.size(); ++i) index[i] = i;
  u32 seed = 5;
  save_shuffle_indices(index.data(), &seed, static_cast<u32>(index.size()));
  EXPECT_NE(seed, 5u);
  std::vector<u32> sorted = index;
  std::sort(sorted.begin(), sorted.end());
  for (u32 i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i);
  u8 src[37];
  u8 mid[37];
  u8 back[37];
  for (u8 i = 0; i < 37; ++i) src[i] = static_cast<u8>(i * 3 + 1);
  save_scramble_gather(9, 37, mid, src);
  save_scramble_scatter(9, 37, back, mid);
  EXPECT_EQ(std::memcmp(src, back, 37), 0);
}

// The stored form is pinned: the program's constants, the fold of the user
// id and the keystream cannot change without old saves failing to load.
TEST_F(SaveScrambler, TheGoldenFileIsReproduced) {
  SaveImage image = default_image();
  image.options.start_count = 3;
  image.cells[7].played = 1;
  image.cells[7].best_pad = 12345;
  const std::vector<u8> file = stored_file(image, save_user_value(kGoldenUser));
  std::ifstream in(std::filesystem::path(ZORVANE_FIXTURES) / "save" / "golden.sav", std::ios::binary);
  const std::vector<u8> golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(golden, file);
  EXPECT_EQ(save_user_value(kGoldenUser), 2462745185u);
}

// ---- The image on a fake store -------------------------------------------------------------------

class SaveImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::harness::clock_set_mode(plat::ClockMode::Virtual);
    rand_state_fixed_start(&g_frame.random);
    mark_ = mem_up_mark(&g_arena);
    savetest::fake_reset();
    save_io_set_storage(&savetest::kFakeOps);
    save_io_start();
    g_steam.user_id = kGoldenUser;
    g_save_host_ops = SaveHostOps{};
    g_save_host_ops.notice_post = [](u32 layer, u32 slot, const char* text, u32 params, u32 kind) {
      notices_.push_back({layer, slot, text, params, kind});
    };
    g_save_host_ops.notice_answered = [](u32, u32) { return answered_; };
    g_save_host_ops.notice_clear = [](u32, u32) { answered_ = false; };
    g_save_host_ops.loading_overlay = [] { return overlay_; };
    notices_.clear();
    answered_ = false;
    overlay_ = false;
  }
  void TearDown() override {
    save_shutdown();
    save_io_stop();
    save_io_set_storage(nullptr);
    g_save_host_ops = SaveHostOps{};
    g_steam.user_id = 0;
    mem_up_restore(&g_arena, mark_);
    plat::harness::clock_set_mode(plat::ClockMode::Real);
  }
  // Start-up and the load to its end.
  void start() {
    save_init();
    save_read_begin();
    ASSERT_EQ(g_save.load_state, kSaveLoadInFlight);
    EXPECT_EQ(save_image_live(), nullptr);
    settle();
  }
  // The request in flight to its end, then one poll.
  void settle() {
    if (g_save.slot->state == kSaveSlotRead || g_save.slot->state == kSaveSlotWrite) save_io_wait(g_save.slot);
    save_poll();
  }
  void put_file(const std::vector<u8>& bytes) {
    std::lock_guard<std::mutex> held(fake().lock);
    fake().files[kSaveFileName] = bytes;
  }
  std::vector<u8> file(const char* name) {
    std::lock_guard<std::mutex> held(fake().lock);
    return fake().files[name];
  }
  struct Notice {
    u32 layer, slot;
    std::string text;
    u32 params, kind;
  };
  static inline std::vector<Notice> notices_;
  static inline bool answered_ = false;
  static inline bool overlay_ = false;
  static inline std::vector<u32> margins_set_;
  u8* mark_ = nullptr;
};

TEST_F(SaveImageTest, AFirstStartUsesTheDefaultsAndWritesTheSmallestFile) {
  start();
  EXPECT_EQ(g_save.load_state, kSaveLoadFailed);
  EXPECT_EQ(g_save.counts.load_status, kSaveStatusNoFile);
  const SaveImage* image = save_image_live();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->option_flags, kSaveOptionDefaults | kSaveOptionLoaded);
  EXPECT_EQ(image->options.music_step, 10);
  EXPECT_EQ(image->options.effects_step, 10);
  EXPECT_EQ(image->options.start_count, 1u);
  EXPECT_EQ(image->options.last_difficulty[0], 1);
  EXPECT_EQ(image->options.assist_tail[1], 255);
  EXPECT_EQ(image->options.assist[59].value, -1.0f);
  EXPECT_FLOAT_EQ(image->reserved_calibration[0], 0.17666666f);
  EXPECT_FLOAT_EQ(image->margins[2].scale, 1.0f);
  for (const ScoreCell& c : image->cells) EXPECT_EQ(c.best_guitar, kSaveNoScore);
  i32 fire;
  std::memcpy(&fire, image->keys.primary[2], 4);
  EXPECT_EQ(fire, 0x20);
  EXPECT_EQ(g_save.write_state, kSaveWriteReady);
  save_write_begin();
  EXPECT_EQ(g_save.write_state, kSaveWriteInFlight);
  settle();
  EXPECT_EQ(file(kSaveFileName).size(), 4260u);
  EXPECT_EQ(g_save.counts.writes, 1u);
  EXPECT_TRUE(file(kSaveAsideName).empty());  // nothing was rejected
}

TEST_F(SaveImageTest, AStoredImageLoadsWithItsStartCountRaisedAndClamped) {
  SaveImage stored = default_image();
  stored.options.start_count = 41;
  stored.options.music_step = 99;
  stored.options.ship_variant = 200;
  stored.cells[3].medal = 9;
  stored.visual_offset = std::nanf("");
  stored.keys.profile_count = 2;
  std::memset(stored.keys.profiles[1].device_name, 'x', 128);
  put_file(stored_file(stored, save_user_value(kGoldenUser)));
  start();
  ASSERT_EQ(g_save.load_state, kSaveLoadDone);
  const SaveImage* image = save_image_live();
  EXPECT_EQ(image->options.start_count, 42u);
  EXPECT_EQ(image->options.music_step, 10);
  EXPECT_EQ(image->options.ship_variant, 0);
  EXPECT_EQ(image->cells[3].medal, 0);
  EXPECT_FLOAT_EQ(image->visual_offset, kSaveCalibrationDefault);
  EXPECT_EQ(image->keys.profiles[1].device_name[127], '\0');
  EXPECT_EQ(g_save.counts.bytes_read, 4 + 2 * (2128u + 432u));
  EXPECT_EQ(g_input_key_bindings.profile_count, 2u);  // the input copy
}

TEST_F(SaveImageTest, FilesThatFailTheChecksAreRejected) {
  struct Case {
    const char* name;
    void (*change)(SaveImage*);
    u32 size;  // stored size
  };
  const Case cases[] = {
      {"count 8, length 3640", [](SaveImage* i) { i->keys.profile_count = 8; }, 3640},
      {"wrong version, good CRC", [](SaveImage* i) { i->version = 65616; }, 2128},
      {"wrong CRC offset", [](SaveImage* i) { i->crc_offset = 1948; }, 2128},
      {"a count that wraps", [](SaveImage* i) { i->keys.profile_count = 536870920u; }, 2128},
  };
  const u32 user = save_user_value(kGoldenUser);
  g_save.user_value = user;  // no start-up in this test
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveImage image = default_image();
    c.change(&image);
    image.crc = save_crc(&image, c.size);
    std::vector<u8> bytes(4 + 2 * c.size);
    save_scramble(&image, c.size, bytes.data(), user);
    EXPECT_FALSE(save_verify_image(bytes.data(), static_cast<i32>(bytes.size()), 0));
  }
  // The same path with a bad CRC word.
  SaveImage image = default_image();
  image.crc = save_crc(&image, 2128) ^ 1u;
  std::vector<u8> bytes(4260);
  save_scramble(&image, 2128, bytes.data(), user);
  EXPECT_FALSE(save_verify_image(bytes.data(), 4260, 0));
  image.crc ^= 1u;
  save_scramble(&image, 2128, bytes.data(), user);
  EXPECT_TRUE(save_verify_image(bytes.data(), 4260, 0));
}

// A stored file that does not load says which file and why on a line
// before the defaults replace it; an empty file is one of them (it is not a
// first run), and a missing file says nothing.
// A save stored by an earlier build loads whole: the checks on the
// stored file's size refuse no file the game itself wrote.
TEST_F(SaveImageTest, TheGoldenFileLoads) {
  std::ifstream in(std::filesystem::path(ZORVANE_FIXTURES) / "save" / "golden.sav", std::ios::binary);
  const std::vector<u8> golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(golden.size(), 4260u);
  put_file(golden);
  testing::internal::CaptureStderr();
  start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(g_save.load_state, kSaveLoadDone);
  EXPECT_EQ(g_save.live.options.start_count, 4u);
  EXPECT_EQ(g_save.live.cells[7].best_pad, 12345);
}

TEST_F(SaveImageTest, AFileThatDoesNotLoadIsNamedWithWhy) {
  const u32 user = save_user_value(kGoldenUser);
  SaveImage bad_crc = default_image();
  bad_crc.crc = save_crc(&bad_crc, 2128) ^ 1u;
  std::vector<u8> crc_file(4260);
  save_scramble(&bad_crc, 2128, crc_file.data(), user);
  struct Case {
    const char* name;
    bool present;
    std::vector<u8> bytes;
    const char* line;  // null: none
  };
  std::vector<u8> appended = stored_file(default_image(), user);
  appended.push_back(0);
  const Case cases[] = {
      {"missing", false, {}, nullptr},
      {"empty", true, {},
       "zorvane: save: SAVE01.SAV is not loaded (it is empty); the defaults are used and it is kept aside as "
       "SAVE01.SAV.bad\n"},
      // A good image with one byte after it: the halves still agree, the
      // file's size does not.
      {"one byte appended", true, appended,
       "zorvane: save: SAVE01.SAV is not loaded (its 4261 bytes are not the 4260 of its 2128-byte image); the "
       "defaults are used and it is kept aside as SAVE01.SAV.bad\n"},
      {"short", true, std::vector<u8>(100, 7),
       "zorvane: save: SAVE01.SAV is not loaded (it is 100 bytes, not 4260-7716); the defaults are used and it is kept "
       "aside as SAVE01.SAV.bad\n"},
      {"bad CRC", true, crc_file,
       "zorvane: save: SAVE01.SAV is not loaded (its CRC does not match); the defaults are used and it is kept aside "
       "as SAVE01.SAV.bad\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    savetest::fake_reset();
    if (c.present) put_file(c.bytes);
    testing::internal::CaptureStderr();
    start();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_save.load_state, kSaveLoadFailed);
    EXPECT_EQ(g_save.counts.load_status, c.present ? kSaveStatusUnreadable : kSaveStatusNoFile);
    EXPECT_EQ(printed, c.line != nullptr ? c.line : "");
    save_shutdown();
    g_save = SaveSystem{};
  }
}

TEST_F(SaveImageTest, ChangesDuringAWriteGiveOneMoreWrite) {
  start();
  save_write_begin();
  save_write_begin();
  save_write_begin();
  EXPECT_EQ(g_save.counts.collapsed, 1u);
  settle();  // the write ends
  EXPECT_EQ(g_save.write_state, kSaveWriteReady);
  save_poll();  // the pending save starts; the worker may finish it before the poll returns
  EXPECT_EQ(g_save.flags & kSaveFlagPending, 0u);
  EXPECT_TRUE(g_save.write_state == kSaveWriteInFlight || g_save.write_state == kSaveWriteReady);
  settle();
  save_poll();
  EXPECT_EQ(g_save.counts.writes, 2u);
  EXPECT_EQ(fake().writes, 2);
}

TEST_F(SaveImageTest, AFailedWritePostsTheNoticeOnceWhileItShows) {
  start();
  fake().fail_writes = 6;
  testing::internal::CaptureStderr();
  save_write_begin();
  settle();
  save_write_begin();
  settle();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed,
            "zorvane: save: SAVE01.SAV is not written (the storefront's cloud refused 3 writes in a row)\n"
            "zorvane: save: SAVE01.SAV is not written (the storefront's cloud refused 3 writes in a row)\n")
      << "each failed write names the file and what failed";
  EXPECT_EQ(g_save.counts.writes_failed, 2u);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].layer, 1u);
  EXPECT_EQ(notices_[0].slot, 1u);
  EXPECT_EQ(notices_[0].params, 0x180u);
  EXPECT_EQ(notices_[0].kind, 1u);
  EXPECT_EQ(notices_[0].text,
            "Error saving to the Steam Cloud. If you continue playing, there is a chance that further progress won't "
            "be saved. Sorry! Maybe try running the game again?");
  answered_ = true;
  save_poll();  // answered: cleared
  EXPECT_EQ(g_save.flags & kSaveFlagErrorShown, 0u);
  fake().fail_writes = 3;
  save_write_begin();
  settle();
  EXPECT_EQ(notices_.size(), 2u);
}

TEST_F(SaveImageTest, TheRowOfTheBackBufferSizeIsAppliedOnceTheLoadingOverlayEnds) {
  struct Case {
    bool overlay;
    u16 height1;  // the back buffer is 1280 x 720
    u16 height2;
    std::vector<u32> applied;  // the first matching row's margins
  };
  const Case cases[] = {{false, 720, 720, {3, 4, 5, 6}},
                        {true, 720, 720, {3, 4, 5, 6}},
                        {false, 721, 720, {7, 7, 7, 7}},
                        {false, 721, 721, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.overlay << " " << c.height1 << " " << c.height2);
    SaveImage stored = default_image();
    stored.margins[0] = MarginRow{1280, 0, 9, 9, 9, 9, 1.0f};
    stored.margins[1] = MarginRow{1280, c.height1, 3, 4, 5, 6, 1.0f};
    stored.margins[2] = MarginRow{1280, c.height2, 7, 7, 7, 7, 1.0f};
    put_file(stored_file(stored, save_user_value(kGoldenUser)));
    g_save_host_ops.back_buffer_size = [](u32* w, u32* h) {
      *w = 1280;
      *h = 720;
      return true;
    };
    g_save_host_ops.margins_set = [](u32 l, u32 t, u32 r, u32 b) { margins_set_ = {l, t, r, b}; };
    margins_set_.clear();
    overlay_ = c.overlay;
    start();
    ASSERT_EQ(g_save.load_state, kSaveLoadDone);
    EXPECT_EQ(g_save.flags & kSaveFlagMarginsDue, c.overlay ? kSaveFlagMarginsDue : 0u);
    if (c.overlay) {
      EXPECT_TRUE(margins_set_.empty());
      save_apply_margins();  // the overlay's end
    }
    EXPECT_EQ(g_save.counts.margins, c.applied.empty() ? 0u : 1u);
    EXPECT_EQ(margins_set_, c.applied);
    TearDown();
    SetUp();
  }
}

TEST_F(SaveImageTest, ShutDownWaitsForTheWriteAndDisablesSaving) {
  start();
  save_write_begin();
  save_shutdown();
  EXPECT_EQ(file(kSaveFileName).size(), 4260u);
  EXPECT_EQ(g_save.slot, nullptr);
  save_write_begin();
  EXPECT_EQ(g_save.flags & kSaveFlagPending, 0u);
}

TEST_F(SaveImageTest, ARejectedFileIsKeptAsideByteForByteBeforeTheNextSave) {
  const std::vector<u8> good = stored_file(default_image(), save_user_value(kGoldenUser));
  std::vector<u8> flip = good;
  flip[100] ^= 0x40;
  const std::vector<u8> flipped = flip;
  const std::vector<u8> foreign = stored_file(default_image(), save_user_value(kGoldenUser + 1));
  const std::vector<u8> truncated(good.begin(), good.end() - 1);
  for (const std::vector<u8>* damaged : {&flipped, &foreign, static_cast<const std::vector<u8>*>(&truncated)}) {
    savetest::fake_reset();
    put_file(*damaged);
    start();
    EXPECT_EQ(g_save.load_state, kSaveLoadFailed);
    EXPECT_EQ(g_save.counts.load_status, kSaveStatusUnreadable);
    save_write_begin();
    settle();
    EXPECT_EQ(file(kSaveAsideName), *damaged);
    EXPECT_EQ(file(kSaveFileName).size(), 4260u);
    EXPECT_EQ(g_save.counts.kept_aside, 1u);
    save_shutdown();
  }
}

// Whatever the rejected file is, the save goes on: an empty file is kept
// as an empty copy (the line that says it was kept is true), a file past
// the copy buffer keeps its first bytes, and the new image is written; a
// file gone before the first save leaves nothing to claim.
TEST_F(SaveImageTest, AnyRejectedFileIsKeptAsideAndNeverBlocksTheSave) {
  std::vector<u8> junk(40000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<u8>(i * 13 + 5);
  struct Case {
    const char* name;
    std::vector<u8> stored;
    std::vector<u8> kept;
    const char* line;
  };
  const Case cases[] = {
      {"empty", {}, {}, "zorvane: save: the rejected SAVE01.SAV was kept aside as SAVE01.SAV.bad\n"},
      {"40000 bytes of junk", junk, std::vector<u8>(junk.begin(), junk.begin() + kSaveAsideBytes),
       "zorvane: save: the rejected SAVE01.SAV was kept aside as SAVE01.SAV.bad (its first 32768 of 40000 bytes)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    savetest::fake_reset();
    put_file(c.stored);
    start();
    ASSERT_EQ(g_save.counts.load_status, kSaveStatusUnreadable);
    testing::internal::CaptureStderr();
    save_write_begin();
    settle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    ASSERT_TRUE(savetest::fake_exists(kSaveAsideName));
    EXPECT_EQ(file(kSaveAsideName), c.kept);
    EXPECT_EQ(file(kSaveFileName).size(), 4260u);
    EXPECT_EQ(g_save.counts.kept_aside, 1u);
    EXPECT_EQ(g_save.counts.writes_failed, 0u);
    save_shutdown();
    g_save = SaveSystem{};
  }
  // Rejected at the load, then gone: the save writes without a copy.
  savetest::fake_reset();
  put_file(std::vector<u8>(100, 7));
  start();
  {
    std::lock_guard<std::mutex> held(fake().lock);
    fake().files.erase(kSaveFileName);
  }
  testing::internal::CaptureStderr();
  save_write_begin();
  settle();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(savetest::fake_exists(kSaveAsideName));
  EXPECT_EQ(g_save.counts.kept_aside, 0u);
  EXPECT_EQ(file(kSaveFileName).size(), 4260u);
}

TEST_F(SaveImageTest, AFailedCopyAsideWritesNothing) {
  std::vector<u8> damaged(5000, 0x33);
  put_file(damaged);
  start();
  fake().fail_writes_of_aside = 1;
  save_write_begin();
  settle();
  EXPECT_EQ(file(kSaveFileName), damaged);
  EXPECT_EQ(g_save.counts.writes_failed, 1u);
  EXPECT_EQ(notices_.size(), 1u);
  save_write_begin();  // the next save tries the copy again
  settle();
  EXPECT_EQ(file(kSaveAsideName), damaged);
  EXPECT_EQ(g_save.counts.kept_aside, 1u);
}

// ---- Crash points of the local store --------------------------------------------------------------

// A child writes the new file over the old one and ends at the k-th
// mutating file operation; the file then left is the old one or the new
// one, whole.
TEST(SaveCrashPoints, EveryCrashLeavesTheOldOrTheNewImage) {
  const std::string home = storetest::fresh_home("savecrash");
  plat::harness::store_reset();
  rand_state_fixed_start(&g_frame.random);
  const u32 user = 99;
  SaveImage a = default_image();
  SaveImage b = default_image();
  b.options.start_count = 2;
  const std::vector<u8> old_file = stored_file(a, user);
  const std::vector<u8> new_file = stored_file(b, user);
  // The store is started once, here: each child inherits it and only
  // writes, so a crash point costs a fork and the writes up to it.
  ASSERT_TRUE(SteamAPI_Init());
  ASSERT_TRUE(SteamRemoteStorage()->FileWrite(kSaveFileName, old_file.data(), 4260));
  const std::string path = home + "/Zorvane/store/cloud/SAVE01.SAV";
  int olds = 0;
  int news = 0;
  // 61-byte pieces, the last one short (a piece size that does not divide
  // the file): creation, 70 writes, the flush, the rename (point 73), the
  // folder's flush; the last points end without a crash. Each point costs a
  // fork of the whole test process, so the pieces are not smaller.
  constexpr int kPiece = 61;
  constexpr int kRenamePoint = 1 + (4260 + kPiece - 1) / kPiece + 2;
  static_assert(kRenamePoint == 73 && 4260 % kPiece != 0);
  constexpr int kCrashPoints = kRenamePoint + 4;
  for (int k = 1; k <= kCrashPoints; ++k) {
    const zvtest::ChildResult r = zvtest::run_in_child([&] {
      plat::harness::StoreCloudFaults f;
      f.crash_at = k;
      f.write_chunk = kPiece;
      plat::harness::store_cloud_faults(f);
      SteamRemoteStorage()->FileWrite(kSaveFileName, new_file.data(), 4260);
      return 0;
    });
    ASSERT_TRUE(r.exited) << k;
    ASSERT_TRUE(r.exit_code == 86 || r.exit_code == 0) << k << " " << r.err;
    std::ifstream in(path, std::ios::binary);
    const std::vector<u8> left((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(left == old_file || left == new_file) << k;
    (left == old_file ? olds : news) += 1;
    // Back to the old file for the next crash point.
    if (left == new_file) {
      ASSERT_TRUE(SteamRemoteStorage()->FileWrite(kSaveFileName, old_file.data(), 4260));
    }
  }
  SteamAPI_Shutdown();
  plat::harness::store_reset();
  EXPECT_EQ(olds, kRenamePoint);  // up to the rename
  EXPECT_EQ(news, kCrashPoints - kRenamePoint);
  storetest::drop_home(home);
}

// A cloud write that fails names the file and why (the storefront's own
// answer is only false), once while the reason stays: a folder where the
// file goes, a full disk, a read-only cloud, the quota. A name that holds
// a folder is named when it is looked at too.
TEST(SaveCloudFiles, AFailedWriteNamesWhy) {
  const std::string home = storetest::fresh_home("savewhy");
  plat::harness::store_reset();
  plat::harness::store_cloud_reset();
  ASSERT_TRUE(SteamAPI_Init());
  ISteamRemoteStorage* rs = SteamRemoteStorage();
  const std::string cloud = home + "/Zorvane/store/cloud";
  const u8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(rs->FileWrite("A", data, 8));
  std::filesystem::create_directories(cloud + "/SAVE01.SAV");
  testing::internal::CaptureStderr();
  EXPECT_EQ(rs->GetFileSize(kSaveFileName), 0);
  EXPECT_FALSE(rs->FileExists(kSaveFileName));
  EXPECT_FALSE(rs->FileWrite(kSaveFileName, data, 8));
  EXPECT_FALSE(rs->FileWrite(kSaveFileName, data, 8));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zorvane: store: the cloud file SAVE01.SAV cannot be read or written: " + cloud +
                "/SAVE01.SAV is a folder\n"
                "zorvane: store: the cloud file SAVE01.SAV is not written: " +
                cloud + "/SAVE01.SAV is a folder\n");
  std::filesystem::remove(cloud + "/SAVE01.SAV");
  // The temporary file leads to a device that is always full.
  std::filesystem::create_symlink("/dev/full", cloud + "/B.tmp");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rs->FileWrite("B", data, 8));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zorvane: store: the cloud file B is not written: " + cloud + "/B.tmp: No space left on device\n");
  plat::harness::store_cloud_read_only(1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rs->FileWrite("B", data, 8));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zorvane: store: the cloud file B is not written: the cloud is read-only (ZORVANE_STORE=read-only)\n");
  plat::harness::store_cloud_read_only(0);
  plat::harness::store_cloud_quota(12);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rs->FileWrite("C", data, 8));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zorvane: store: the cloud file C is not written: the cloud's quota of 12 bytes would be passed (8 bytes "
            "held by other files)\n");
  plat::harness::store_cloud_quota(kStoreCloudQuota);
  EXPECT_FALSE(rs->FileWrite("D.tmp", data, 8)) << "the writes' temporary names are the store's own";
  plat::harness::store_cloud_reset();
  SteamAPI_Shutdown();
  plat::harness::store_reset();
  storetest::drop_home(home);
}

// A write killed before its rename leaves its temporary file: the next
// start removes it and names it.
TEST(SaveCloudFiles, AStaleTemporaryFileIsRemovedAtStart) {
  const std::string home = storetest::fresh_home("savestale");
  plat::harness::store_reset();
  plat::harness::store_cloud_reset();
  ASSERT_TRUE(SteamAPI_Init());
  const u8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(SteamRemoteStorage()->FileWrite(kSaveFileName, data, 8));
  SteamAPI_Shutdown();
  plat::harness::store_reset();
  const std::string stale = home + "/Zorvane/store/cloud/SAVE01.SAV.tmp";
  {
    std::ofstream out(stale, std::ios::binary);
    out << "half a save";
  }
  testing::internal::CaptureStderr();
  ASSERT_TRUE(SteamAPI_Init());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zorvane: store: removed " + stale + ", left by a write that did not finish\n");
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_EQ(SteamRemoteStorage()->GetFileSize(kSaveFileName), 8) << "the file itself stays";
  SteamAPI_Shutdown();
  plat::harness::store_reset();
  storetest::drop_home(home);
}

// A data home the player may not write starts a read-only store, as
// ZORVANE_STORE=read-only does: the game plays on, its cloud writes fail
// and say why. (The child gives up the superuser's rights first, which
// would write anywhere.)
TEST(SaveCloudFiles, AReadOnlyDataHomeStartsAReadOnlyStore) {
  const std::string home = storetest::fresh_home("savereadonly");
  plat::harness::store_reset();
  plat::harness::store_cloud_reset();
  std::filesystem::permissions(home, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                         std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  const zvtest::ChildResult r = zvtest::run_in_child([] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 5;
    if (!SteamAPI_Init()) return 3;
    const u8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const bool written = SteamRemoteStorage()->FileWrite(kSaveFileName, data, 8);
    SteamAPI_Shutdown();
    return written ? 4 : 0;
  });
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("zorvane: store: the data home cannot be written (cannot make the folder " + home +
                       "/Zorvane/store (at " + home + "/Zorvane): Permission denied); the store runs read-only"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("zorvane: store: the cloud file SAVE01.SAV is not written: the data home cannot be written"),
            std::string::npos)
      << r.err;
  plat::harness::store_reset();
  storetest::drop_home(home);
}

TEST(SaveCloudFiles, SeparatorsQuotaAndReadOnlyAreRefused) {
  const std::string home = storetest::fresh_home("savecloud");
  plat::harness::store_reset();
  plat::harness::store_cloud_reset();
  ASSERT_TRUE(SteamAPI_Init());
  ISteamRemoteStorage* rs = SteamRemoteStorage();
  const u8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(rs->GetFileSize("A"), 0);
  EXPECT_TRUE(rs->FileWrite("A", data, 8));
  EXPECT_EQ(rs->GetFileSize("A"), 8);
  u8 back[8] = {};
  EXPECT_EQ(rs->FileRead("A", back, 8), 8);
  EXPECT_EQ(std::memcmp(back, data, 8), 0);
  for (const char* bad : {"a/b", "a\\b", "", ".hidden"}) EXPECT_FALSE(rs->FileWrite(bad, data, 8)) << bad;
  plat::harness::store_cloud_quota(12);
  EXPECT_TRUE(rs->FileWrite("A", data, 8));  // replaces its own bytes
  EXPECT_FALSE(rs->FileWrite("B", data, 8));
  plat::harness::store_cloud_quota(kStoreCloudQuota);
  plat::harness::store_cloud_read_only(1);
  EXPECT_FALSE(rs->FileWrite("B", data, 8));
  EXPECT_EQ(rs->GetFileSize("B"), 0);
  plat::harness::store_cloud_read_only(0);
  plat::harness::StoreCloudFaults f;
  f.fail_writes = 1;
  plat::harness::store_cloud_faults(f);
  const u8 other[4] = {9, 9, 9, 9};
  EXPECT_FALSE(rs->FileWrite("A", other, 4));
  EXPECT_EQ(rs->GetFileSize("A"), 8);  // the old file stays
  plat::harness::store_cloud_reset();
  SteamAPI_Shutdown();
  plat::harness::store_reset();
  storetest::drop_home(home);
}

}  // namespace
