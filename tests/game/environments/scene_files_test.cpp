// Scene files: frame images written by the tool, checked and walked both
// ways by time; the other byte order; what a file must hold to be used.
#include "game/environments/scene_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "tools/scene/scene_writer.h"

namespace {

using Images = std::vector<std::vector<u8>>;

// Fixture for tests that write a scene file in memory, open it and compare the decoded image with
// the source images. The arena is marked before a test and restored after it, which gives back
// upward takes, and the stats start at zero so that exact counts can be expected.
class SceneFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    g_scene_file_stats = SceneFileStats{};
  }
  void TearDown() override { mem_up_restore(&g_arena, mark_); }

  // Writes and opens; the file bytes stay in `file_`.
  bool open(const Images& images, f32 fps, bool other_order, u32 expected = 0) {
    // A failed write is only reported and the open still runs. An `expected` of 0 stands for the
    // width of the first image. The clip length passed is 0, so resets start at frame 0 until a
    // test sets `clip_length`.
    std::string error;
    EXPECT_TRUE(zvtool::write_scene_file(fps, images, other_order, &file_, &error)) << error;
    frames_ = SceneFrames{};
    const u32 w = expected != 0 ? expected : static_cast<u32>(images[0].size());
    return scene_frames_open(&frames_, file_.data(), static_cast<u32>(file_.size()), w, 0.0f);
  }
  // Returns a copy, because a seek rewrites the image in place and a comparison across two seeks
  // needs the earlier bytes.
  std::vector<u8> image() const {
    const u8* p = scene_frames_image(&frames_);
    return std::vector<u8>(p, p + frames_.image_bytes);
  }
  // The image of frame floor(fps t), clamped.
  static const std::vector<u8>& expected_at(const Images& images, f32 fps, f32 t) {
    // The clamp is done on floats, since converting a negative float to size_t is undefined. With
    // 5 frames at 15 fps, t 0.25 gives floor(3.75) = 3, t -0.5 gives -8 and so frame 0, and t 1
    // gives 15 and so frame 4.
    const f32 x = std::floor(fps * t);
    const f32 last = static_cast<f32>(images.size() - 1);
    const size_t k = static_cast<size_t>(x < 0.0f ? 0.0f : (x > last ? last : x));
    return images[k];
  }

  u8* mark_ = nullptr;
  // A member rather than a local of `open`, so the bytes outlive that call while the test seeks
  // through `frames_`.
  std::vector<u8> file_;
  SceneFrames frames_{};
};

// Images with changes at fixed gaps: frame f flips the bytes at multiples
// of `gap` starting from f (so both small steps and skips appear).
Images gap_images(u32 frames, u32 width, u32 gap, u32 seed) {
  std::mt19937 rng(seed);
  Images out(1, std::vector<u8>(width));
  for (u8& b : out[0]) b = static_cast<u8>(rng());
  for (u32 f = 1; f < frames; ++f) {
    std::vector<u8> im = out.back();
    // The XOR value runs from 1 to 255 and is never 0, so each byte on this grid really changes.
    // With width 300 and gap 127, frame 1 changes bytes 1, 128 and 255.
    for (u32 p = f % width; p < width; p += gap) im[p] ^= static_cast<u8>(1 + rng() % 255);
    // Every third frame also flips a random byte, which breaks up the regular spacing.
    if (f % 3 == 0) im[rng() % width] ^= 0x5A;
    out.push_back(im);
  }
  return out;
}

// Seeks step by step, by jumps and after resets, and checks the image against the source at each
// time. A wrong step in either direction spoils the image that later steps build on.
TEST_F(SceneFiles, RoundTripsInBothByteOrdersOverRandomWalksOfTime) {
  struct Case {
    u32 frames, width, gap;
  };
  // The gaps lie around 128 and 16384, the distances skipped by the bytes 0x80 and 0xFF. The small
  // cases cover a single frame and a one-byte image, and gap 1 over 20000 bytes forces many
  // records.
  const Case cases[] = {{1, 1, 1},     {2, 1, 1},       {5, 7, 1},       {40, 300, 127}, {40, 1000, 128},
                        {5, 2000, 129}, {5, 20000, 16384}, {5, 20000, 16385}, {2, 20000, 1},  {40, 16, 3}};
  std::mt19937 rng(17);
  for (const Case& c : cases) {
    for (const bool other : {false, true}) {
      SCOPED_TRACE(std::to_string(c.frames) + " frames of " + std::to_string(c.width) + ", gap " +
                   std::to_string(c.gap) + (other ? ", other order" : ""));
      // The seed leaves out the byte order, so both orders encode the same images.
      const Images images = gap_images(c.frames, c.width, c.gap, c.frames * 31 + c.width);
      const f32 fps = 15.0f;
      ASSERT_TRUE(open(images, fps, other));
      EXPECT_EQ(scene_frames_count(&frames_), c.frames);
      const f32 length = static_cast<f32>(c.frames) / fps;
      // Set to the real length so that resets in the later half start from the last image and walk
      // backwards.
      frames_.clip_length = length;
      scene_frames_reset(&frames_, 0.0f);
      ASSERT_EQ(image(), images[0]);
      // Half a second past both ends, so that clamping is hit by plain jumps too.
      std::uniform_real_distribution<f32> any(-0.5f, length + 0.5f);
      f32 t = 0.0f;
      for (int step = 0; step < 60; ++step) {
        // The first three cases leave the position where the last seek put it, so the seek must
        // walk from there. The other two reset first, the default one to a time outside the clip.
        switch (rng() % 5) {
          case 0: t += 1.0f / fps; break;   // forwards
          case 1: t -= 1.0f / fps; break;   // backwards
          case 2: t = any(rng); break;      // a jump
          case 3: t = any(rng); scene_frames_reset(&frames_, t); break;
          default: t = (rng() % 2) != 0 ? -1.0f : length + 1.0f; scene_frames_reset(&frames_, t); break;
        }
        scene_frames_seek_time(&frames_, t);
        ASSERT_EQ(image(), expected_at(images, fps, t)) << "t " << t;
      }
      // Walking from the first frame to the last ends where a reset to the
      // end starts.
      scene_frames_reset(&frames_, 0.0f);
      scene_frames_seek_time(&frames_, length);
      const SceneFrameState walked = *frames_.state;
      const std::vector<u8> walked_image = image();
      scene_frames_reset(&frames_, length);
      // The image alone is not enough: a wrong record length or offset would show only at the next
      // step, so the whole position is compared.
      EXPECT_EQ(frames_.state->frame, walked.frame);
      EXPECT_EQ(frames_.state->length, walked.length);
      EXPECT_EQ(frames_.state->offset, walked.offset);
      EXPECT_EQ(image(), walked_image);
    }
  }
  // Ten cases, each opened once in the other order.
  EXPECT_EQ(g_scene_file_stats.swapped, 10u);
  EXPECT_EQ(g_scene_file_stats.refused, 0u);
}

TEST_F(SceneFiles, OneValueOnThreeHundredBytesSplitsIntoRecords) {
  Images images(2, std::vector<u8>(400, 0));
  for (u32 p = 0; p < 300; ++p) images[1][p] = 0x33;
  ASSERT_TRUE(open(images, 10.0f, false));
  // The stream follows two whole images of 400 bytes, the first frame and the last.
  const u8* stream = file_.data() + kSceneFileImages + 2 * 400;
  // The start and 254 steps in the first record, the other 45 bytes in the
  // second.
  EXPECT_EQ(stream[0], 255u);
  // The first record takes 258 bytes: its length, the value, two bytes of start and 254 steps. The
  // length counts the start plus the steps, 255 here and 45 next. The byte between records holds
  // the XOR of both lengths, 255 ^ 45 = 210, so a walk from either side can recover the other one.
  EXPECT_EQ(stream[255 + 3], 255u ^ 45u);
  scene_frames_seek_time(&frames_, 0.1f);
  EXPECT_EQ(image(), images[1]);
  scene_frames_seek_time(&frames_, 0.0f);
  EXPECT_EQ(image(), images[0]);
}

TEST_F(SceneFiles, EdgesOfTimeAndSkipBytes) {
  const Images images = gap_images(6, 40000, 16384, 5);
  ASSERT_TRUE(open(images, 2.0f, false));
  // Six frames at 2 fps last 3 seconds, which puts the halfway point for resets at 1.5.
  frames_.clip_length = 3.0f;
  // Before 0: frame 0; at or past N / fps: the last frame.
  scene_frames_reset(&frames_, -4.0f);
  EXPECT_EQ(frames_.state->frame, 0u);
  EXPECT_EQ(image(), images[0]);
  scene_frames_seek_time(&frames_, 3.0f);
  EXPECT_EQ(frames_.state->frame, 5u);
  EXPECT_EQ(image(), images[5]);
  scene_frames_seek_time(&frames_, std::nanf(""));
  EXPECT_EQ(frames_.state->frame, 0u) << "NaN clamps to the first frame";
  scene_frames_seek_time(&frames_, 1e30f);
  EXPECT_EQ(frames_.state->frame, 5u);
  // A reset at half the clip or later starts from the last image and
  // walks backwards.
  const u64 walked = frames_.frames_walked;
  scene_frames_reset(&frames_, 1.5f);
  EXPECT_EQ(frames_.state->frame, 3u);
  EXPECT_EQ(frames_.frames_walked - walked, 2u) << "5 -> 3";
  EXPECT_EQ(image(), images[3]);
  // Without a clip length the reset starts at frame 0.
  frames_.clip_length = 0.0f;
  scene_frames_reset(&frames_, 2.5f);
  EXPECT_EQ(image(), images[5]);
  // The 2 steps back from before, plus 5 forwards from frame 0 to floor(2 x 2.5) = 5.
  EXPECT_EQ(frames_.frames_walked - walked, 7u);

  // One frame: always the single image.
  ASSERT_TRUE(open(Images{std::vector<u8>{1, 2, 3}}, 30.0f, true));
  for (const f32 t : {-1.0f, 0.0f, 5.0f}) {
    scene_frames_reset(&frames_, t);
    scene_frames_seek_time(&frames_, t);
    EXPECT_EQ(image(), (std::vector<u8>{1, 2, 3}));
  }
}

// A record by hand: 0x80 skips 128 untouched bytes, 0xFF 16,384.
TEST_F(SceneFiles, SkipBytesMoveWithoutTouching) {
  const u32 w = 20000;
  std::vector<u8> file(kSceneFileImages + 2 * w, 0);
  const u32 magic = kSceneFileMagic;
  std::memcpy(file.data(), &magic, 4);
  file[4] = kSceneFileVersion;
  const f32 fps = 1.0f;
  std::memcpy(file.data() + 16, &fps, 4);
  // Two frames with stream offsets 0 and 9: eight record bytes and the closing 5 ^ 0 come before
  // offset 9, where the final 0 lies.
  const SceneFrameHeader fh{2, static_cast<u16>(w), 0, 9};
  std::memcpy(file.data() + 40, &fh, sizeof(fh));
  // Frame 1 = frame 0 with 0x11 at 5, 5 + 128 + 1 and 5 + 129 + 16384.
  u8* last = file.data() + kSceneFileImages + w;
  last[5] = 0x11;
  last[134] = 0x11;
  last[134 + 16384] = 0x11;
  // [len 5] v 0x11, start 0x0005, steps 0x80 1 0xFF 0 [5 ^ 0] [0]
  const u8 stream[] = {5, 0x11, 0x00, 0x05, 0x80, 0x01, 0xFF, 0x00, 5, 0};
  file.insert(file.end(), stream, stream + sizeof(stream));
  SceneFrames f{};
  ASSERT_TRUE(scene_frames_open(&f, file.data(), static_cast<u32>(file.size()), w, 2.0f));
  scene_frames_seek_time(&f, 1.0f);
  const u8* im = scene_frames_image(&f);
  // Counting the nonzero bytes shows that the places where the skips landed, such as 133, were
  // left alone.
  u32 set = 0;
  for (u32 i = 0; i < w; ++i) set += im[i] != 0 ? 1 : 0;
  EXPECT_EQ(set, 3u);
  EXPECT_EQ(im[5], 0x11);
  EXPECT_EQ(im[134], 0x11);
  EXPECT_EQ(im[134 + 16384], 0x11);
  scene_frames_seek_time(&f, 0.0f);
  EXPECT_EQ(im[134 + 16384], 0x00);
}

// Spoils a good file in one way at a time and expects the matching fault, then checks that a
// refused file still leaves a usable zero image.
TEST_F(SceneFiles, RefusedFilesLeaveNoFramesAndAnOtherOrderFileUnchanged) {
  const Images images = gap_images(5, 64, 7, 3);
  std::string error;
  std::vector<u8> good;
  ASSERT_TRUE(zvtool::write_scene_file(10.0f, images, false, &good, &error));
  const u32 stream_at = kSceneFileImages + 2 * 64;
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture and get the stream's offset as their
    // second argument.
    void (*spoil)(std::vector<u8>*, u32);
    u32 expected;
    SceneFileFault fault;
  };
  // The fault shows how deep the check got. A stream cut by 3 bytes leaves the last offset past
  // the end and gives Offsets, while a last offset moved back by 1 stays in range and gives
  // Stream.
  const Case cases[] = {
      {"magic", [](std::vector<u8>* f, u32) { (*f)[0] = 'X'; }, 64, SceneFileFault::Magic},
      {"header cut", [](std::vector<u8>* f, u32) { f->resize(40); }, 64, SceneFileFault::Short},
      {"no stream", [](std::vector<u8>* f, u32 at) { f->resize(at); }, 64, SceneFileFault::Short},
      {"stream cut", [](std::vector<u8>* f, u32) { f->resize(f->size() - 3); }, 64, SceneFileFault::Offsets},
      {"W differs", [](std::vector<u8>*, u32) {}, 65, SceneFileFault::ImageSize},
      {"no frames", [](std::vector<u8>* f, u32) { (*f)[40] = 0; }, 64, SceneFileFault::NoFrames},
      {"first offset", [](std::vector<u8>* f, u32) { (*f)[44] = 1; }, 64, SceneFileFault::Offsets},
      {"last offset early", [](std::vector<u8>* f, u32) { (*f)[48] -= 1; }, 64, SceneFileFault::Stream},
      {"index past W", [](std::vector<u8>* f, u32 at) { (*f)[at + 2] = 0x01; }, 64, SceneFileFault::Stream},
      {"record past the end",
       [](std::vector<u8>* f, u32 at) {
         (*f)[at] = 250;  // the first record claims 250 bytes
       },
       64, SceneFileFault::Stream},
      {"a boundary missing",
       [](std::vector<u8>* f, u32) {
         (*f)[40] = 6;  // six frames claimed, five written
       },
       64, SceneFileFault::Stream},
      {"last image differs", [](std::vector<u8>* f, u32) { (*f)[kSceneFileImages + 64] ^= 1; }, 64,
       SceneFileFault::Stream},
      {"fps 0", [](std::vector<u8>* f, u32) { std::memset(f->data() + 16, 0, 4); }, 64, SceneFileFault::Rate},
      {"fps NaN",
       [](std::vector<u8>* f, u32) {
         // NaN fails every ordered comparison, so a test for a rate at or below 0 would let it
         // through.
         const f32 nan = std::nanf("");
         std::memcpy(f->data() + 16, &nan, 4);
       },
       64, SceneFileFault::Rate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<u8> bad = good;
    c.spoil(&bad, stream_at);
    SceneFrames f{};
    EXPECT_FALSE(scene_frames_open(&f, bad.data(), static_cast<u32>(bad.size()), c.expected, 1.0f));
    EXPECT_EQ(g_scene_file_stats.last_fault, c.fault) << scene_file_fault_name(g_scene_file_stats.last_fault);
    EXPECT_EQ(f.file, nullptr);
    ASSERT_NE(f.state, nullptr);
    const u8* im = scene_frames_image(&f);
    // The zero image has the width the caller asked for, 65 in the case where the file says 64.
    for (u32 i = 0; i < c.expected; ++i) ASSERT_EQ(im[i], 0) << "a zero image";
    scene_frames_reset(&f, 0.3f);
    scene_frames_seek_time(&f, 0.3f);
    EXPECT_EQ(f.state->frame, 0u) << "reset and seek do nothing";
  }
  EXPECT_EQ(g_scene_file_stats.refused, sizeof(cases) / sizeof(cases[0]));
  // An other-order file is checked on copies: refused, its bytes stay.
  std::vector<u8> other;
  ASSERT_TRUE(zvtool::write_scene_file(10.0f, images, true, &other, &error));
  // Sets the high byte of the first record's start, so the index is at least 256 in an image of
  // 64. The same position serves both orders, as the stream is not swapped.
  other[stream_at + 2] = 0x01;
  const std::vector<u8> before = other;
  SceneFrames f{};
  EXPECT_FALSE(scene_frames_open(&f, other.data(), static_cast<u32>(other.size()), 64, 1.0f));
  EXPECT_EQ(other, before);
  // Only an accepted file counts as swapped.
  EXPECT_EQ(g_scene_file_stats.swapped, 0u);
  // A missing file or a null name: a zero image and no file.
  EXPECT_FALSE(scene_file_load(nullptr, &f, 8, 1.0f));
  EXPECT_FALSE(scene_file_load("Grid/Grid_Level", &f, 8, 1.0f));
  EXPECT_EQ(f.file, nullptr);
}

TEST_F(SceneFiles, TheOtherOrderHeaderSwapsField) {
  const Images images = gap_images(3, 10, 2, 1);
  std::vector<u8> a, b;
  std::string error;
  ASSERT_TRUE(zvtool::write_scene_file(24.0f, images, false, &a, &error));
  ASSERT_TRUE(zvtool::write_scene_file(24.0f, images, true, &b, &error));
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "PVSF");
  EXPECT_EQ(std::string(a.begin(), a.begin() + 4), "FSVP");
  // The unread fields swap with their widths as well.
  b[6] = 0x12, b[7] = 0x34, b[32] = 0x01;
  scene_file_swap_header(b.data());
  EXPECT_EQ(b[6], 0x34);
  EXPECT_EQ(b[7], 0x12);
  EXPECT_EQ(b[39], 0x01);
  // Clears the marks so that the whole files can be compared. Equality then shows that the two
  // orders differ only in the header, with images and stream the same bytes.
  b[6] = b[7] = b[39] = 0;
  EXPECT_EQ(a, b);
}

}  // namespace
