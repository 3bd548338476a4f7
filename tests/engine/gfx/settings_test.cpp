// The display-settings file and the GPU presets.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/gfx/fixture.h"

namespace {

using gfxtest::DeviceTest;
using gfxtest::read_settings;
using gfxtest::write_settings;

// The label that start() is expected to write on a first run. Its spaces also show that the label
// is the rest of the line and not a single word.
const std::string kSettingsKey = "1280x720, Monitor 1 (Adapter 56524f5a4e4148454541444c45535331)";

class VideoSettings : public DeviceTest {};

struct Read {
  bool ok;
  i32 x = 0;
  i32 y = 0;
  u16 width = 0;
  u16 height = 0;
  u8 full_screen = 0;
  u8 flags = 0;
  std::string label;
};

// The outputs are filled with marks before the call, 7 in x and "untouched" in the label, so a
// caller can tell whether a refused file wrote to them. The buffer holds 64 characters and the
// terminator.
Read read_file() {
  Read r{};
  char label[65] = "untouched";
  r.x = 7;
  r.ok = win_read_video_settings(&r.x, &r.y, &r.width, &r.height, &r.full_screen, label, &r.flags);
  r.label = label;
  return r;
}

TEST_F(VideoSettings, TheFileIsValidatedAsAWhole) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    i32 x, y;
    u16 w, h;
    u8 fs, flags;
    std::string label;
  };
  const std::string label64(64, 'L');
  // The six numbers with their blanks take 15 bytes, the filler 239 and the L one more. The blanks
  // before a label are skipped, so the label read back is just "L"; one more byte makes the
  // over-long case.
  const std::string padded = "0 0 800 600 0 0" + std::string(255 - 16, ' ') + "L";  // exactly 255 bytes
  // Positions run from -9999 to 9999, with INT32_MIN accepted besides as "no position", and sizes
  // from 0 to 9999. Flags may be given in hexadecimal and keep their low byte, so 0x1FF reads as
  // 0xFF. The value 4294967396 is 2^32 + 100: it must be refused before it is narrowed, or it
  // would pass as 100.
  const Case cases[] = {
      {"valid", "100 50 1280 720 1 3 " + kSettingsKey, true, 100, 50, 1280, 720, 1, 3, kSettingsKey},
      {"empty label", "100 50 1280 720 0 3 ", true, 100, 50, 1280, 720, 0, 3, ""},
      {"no position", "-2147483648 -2147483648 800 600 0 0 ", true, INT32_MIN, INT32_MIN, 800, 600, 0, 0, ""},
      {"edges", "-9999 9999 0 9999 0 0x1FF x", true, -9999, 9999, 0, 9999, 0, 0xFF, "x"},
      {"64-character label", "0 0 800 600 0 0 " + label64, true, 0, 0, 800, 600, 0, 0, label64},
      {"255 bytes", padded, true, 0, 0, 800, 600, 0, 0, "L"},
      {"65-character label", "0 0 800 600 0 0 " + label64 + "M", false},
      {"over-long file", padded + " ", false},
      {"position -10000", "-10000 0 800 600 0 0 ", false},
      {"width 10000", "0 0 10000 600 0 0 ", false},
      {"negative height", "0 0 800 -1 0 0 ", false},
      {"full screen 2", "0 0 800 600 2 0 ", false},
      {"garbage after a number", "0 0 800x600 0 0 0 ", false},
      {"missing field", "0 0 800 600 0", false},
      {"x beyond 32 bits (wraps to 100)", "4294967396 0 800 600 0 0 ", false},
      {"x one past the largest", "2147483648 0 800 600 0 0 ", false},
      {"only spaces", "     ", false},
      {"empty file", "", false},
  };
  for (const Case& c : cases) {
    write_settings(c.text);
    const Read r = read_file();
    EXPECT_EQ(r.ok, c.ok) << c.name;
    if (!c.ok) {
      // The numbers and the label are checked before anything is handed out, so a fault in the
      // last field leaves x alone too. The remaining columns of a refused case are just zeros and
      // are not compared.
      EXPECT_EQ(r.x, 7) << "outputs written for " << c.name;
      EXPECT_EQ(r.label, "untouched") << c.name;
      continue;
    }
    EXPECT_EQ(r.x, c.x) << c.name;
    EXPECT_EQ(r.y, c.y) << c.name;
    EXPECT_EQ(r.width, c.w) << c.name;
    EXPECT_EQ(r.height, c.h) << c.name;
    EXPECT_EQ(r.full_screen, c.fs) << c.name;
    EXPECT_EQ(r.flags, c.flags) << c.name;
    EXPECT_EQ(r.label, c.label) << c.name;
  }
  std::filesystem::remove(gfxtest::settings_file());
  EXPECT_FALSE(read_file().ok);
}

TEST_F(VideoSettings, WritesExactlyOneLineAndStoresTheRecord) {
  MainWindow w{};
  win_write_video_settings(&w, INT32_MIN, -5, 1024, 768, 1, kSettingsKey.c_str(), 0x1a);
  // Flags are written in decimal, so 0x1a becomes 26, and INT32_MIN goes out as a plain number
  // that the reader accepts again.
  EXPECT_EQ(read_settings(), "-2147483648 -5 1024 768 1 26 " + kSettingsKey);
  EXPECT_EQ(w.x, INT32_MIN);
  EXPECT_EQ(w.y, -5);
  EXPECT_EQ(w.width, 1024);
  EXPECT_EQ(w.full_screen, 1);
  EXPECT_EQ(w.display_flags, 0x1a);
  EXPECT_EQ(std::string(w.mode_label), kSettingsKey);
  // This line is shorter than the one before it, so the comparison below would also show any tail
  // left over from the old text.
  win_write_video_settings(&w, 3, 4, 800, 600, 0, "", 0);
  EXPECT_EQ(read_settings(), "3 4 800 600 0 0 ");  // no line end; the empty label leaves the blank
  const Read r = read_file();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.label, "");

  // Without a place to write, the record is still updated.
  std::filesystem::remove_all(gfxtest::save_folder());
  std::filesystem::create_directories(gfxtest::save_folder().parent_path());
  {
    // With a plain file under the folder's name, the settings file inside it cannot be created.
    // The inner braces close the stream before the write is tried.
    std::ofstream blocker(gfxtest::save_folder().string());  // a file where the folder should be
  }
  win_write_video_settings(&w, 9, 9, 640, 480, 0, "", 2);
  EXPECT_EQ(w.x, 9);
  EXPECT_EQ(w.display_flags, 2);
  // Puts the folder back in place of the blocking file, as later writes need it.
  std::filesystem::remove(gfxtest::save_folder());
  std::filesystem::create_directories(gfxtest::save_folder());
}

// The new text reaches the disk before it takes the file's name: it is
// written to a temporary file beside it, flushed, then moved over the old.
TEST_F(VideoSettings, TheFileIsReplacedOnlyOnceTheNewTextIsOnTheDisk) {
  write_settings("1 2 800 600 0 0 ");
  const std::string path = gfxtest::settings_file();
  const std::string temp = path + "._tmp";
  plat::harness::file_log_clear();
  // Logging covers the one write and stops before read_settings, so the test's own reading adds no
  // steps.
  plat::harness::file_log_enable(true);
  MainWindow w{};
  win_write_video_settings(&w, 3, 4, 1024, 768, 0, "", 0);
  plat::harness::file_log_enable(false);
  EXPECT_EQ(read_settings(), "3 4 1024 768 0 0 ");
  EXPECT_FALSE(std::filesystem::exists(temp));
  std::vector<std::string> steps;
  for (const std::string& line : plat::harness::file_log()) {
    // Keeps the first word of each log line that names the settings file. The temporary's name
    // begins with the same text, so its steps are kept as well.
    if (line.find("video.set") != std::string::npos) steps.push_back(line.substr(0, line.find(' ')));
  }
  // The list is compared whole, so a missing, extra or swapped step fails. The first fsync must
  // come before the move: otherwise a crash could leave the file's name on text that never reached
  // the disk.
  const std::vector<std::string> expected = {"open", "write-sync", "fsync", "close", "move", "fsync", "rename"};
  EXPECT_EQ(steps, expected);
  plat::harness::file_log_clear();
}

// A full disk, a short write, a failed flush or a failed move: the old file
// stays as it was, no temporary is left, one line names the file and the
// error, and the record still takes the new values.
TEST_F(VideoSettings, AWriteThatFailsKeepsTheOldFileAndSaysSo) {
  using plat::harness::FileCall;
  using plat::harness::FileFault;
  struct Case {
    const char* what;
    FileFault fault;
    const char* reason;
  };
  // The pattern ends in a star, so it covers the temporary as well as the final name. The short
  // write carries error 0, yet the message expected is that of a full disk: a write that takes
  // fewer bytes without an error is reported as lack of space.
  const Case cases[] = {
      {"full disk", FileFault{"*/video.set*", FileCall::Write, ERROR_DISK_FULL}, "There is not enough space on the disk"},
      {"short write", FileFault{"*/video.set*", FileCall::Write, 0, false, 5}, "There is not enough space on the disk"},
      {"flush", FileFault{"*/video.set*", FileCall::Sync, ERROR_DISK_FULL}, "There is not enough space on the disk"},
      {"move", FileFault{"*/video.set*", FileCall::Move, ERROR_ACCESS_DENIED}, "Access is denied"},
      {"open", FileFault{"*/video.set*", FileCall::Open, ERROR_ACCESS_DENIED}, "Access is denied"},
  };
  const std::string path = gfxtest::settings_file();
  for (const Case& c : cases) {
    write_settings("1 2 800 600 0 0 old");
    // Clears the log and faults of the case before, so that a single fault is active in each
    // round.
    plat::harness::files_reset();
    plat::harness::file_fault(c.fault);
    MainWindow w{};
    testing::internal::CaptureStderr();
    win_write_video_settings(&w, 3, 4, 1024, 768, 0, "new", 0);
    const std::string printed = testing::internal::GetCapturedStderr();
    // The fault is lifted before the old file is read back and before the next round writes its
    // own.
    plat::harness::files_reset();
    // The whole of stderr is compared, which also proves that one failure prints one line and no
    // more.
    EXPECT_EQ(printed, "zorvane: gfx: cannot write " + path + ": " + c.reason + "\n") << c.what;
    EXPECT_EQ(read_settings(), "1 2 800 600 0 0 old") << c.what;
    EXPECT_FALSE(std::filesystem::exists(path + "._tmp")) << c.what;
    EXPECT_EQ(w.width, 1024) << c.what;
    EXPECT_EQ(std::string(w.mode_label), "new") << c.what;
  }
}

TEST_F(VideoSettings, ABadFileIsIgnoredWholeAndRewrittenWithGoodValues) {
  // The size would fit, but full screen 7 spoils the file: nothing of it is used.
  write_settings("10 10 1000 700 7 2 ");
  testing::internal::CaptureStderr();
  start();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("video.set is not read (not a settings line: x y width height full-screen flags label); it "
                         "is written anew"),
            std::string::npos)
      << "the file passed over is named: " << printed;
  EXPECT_EQ(g_main_window.settings_loaded, 0);
  EXPECT_EQ(g_gfx.display_flags & kDisplayVsync, 0);
  const Read r = read_file();
  ASSERT_TRUE(r.ok) << read_settings();
  EXPECT_EQ(r.full_screen, 1);  // a first run: the preset's full screen
  // The same flags that the presets give an unlisted adapter at quality 1. The refused file had 2
  // in this field, and that bit is not set here.
  EXPECT_EQ(r.flags, 0x18);
  EXPECT_EQ(r.label, kSettingsKey);
  EXPECT_NE(r.width, 1000);
}

// An empty file and one that is no file to read (a folder) are passed
// over with their line too; a missing file (a first run) says nothing.
TEST_F(VideoSettings, AFilePassedOverIsNamedWithWhy) {
  struct Case {
    const char* what;
    bool folder;
    const char* text;
    const char* why;
  };
  // A null text means that no file is written, so the last case has neither a file nor a folder. A
  // null reason means that nothing may be printed.
  const Case cases[] = {
      {"empty", false, "", "(empty)"},
      {"a folder", true, nullptr, "(Is a directory)"},
      {"missing", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = gfxtest::settings_file();
    // Needs remove_all and not remove, so that whatever stands under this name, file or folder, is
    // gone before the case sets up its own.
    std::filesystem::remove_all(path);
    if (c.folder) std::filesystem::create_directories(path);
    if (c.text != nullptr) write_settings(c.text);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_file().ok);
    const std::string printed = testing::internal::GetCapturedStderr();
    if (c.why == nullptr) {
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_NE(printed.find(std::string("video.set is not read ") + c.why + "; it is written anew"), std::string::npos)
          << printed;
    }
    std::filesystem::remove_all(path);
  }
}

TEST(GpuPresets, DetectionByIdBeforeName) {
  struct Case {
    u32 id;
    const char* description;
    u8 state;
    u8 entry;
  };
  // Id 0 leaves the name to decide. A listed name has to occur within the description, in any
  // letter case, so "Radeon HD 5" finds nothing although it begins several names. The id
  // 0x80860166 gives entry 3 even though the description beside it names another card.
  const Case cases[] = {
      {0, "AMD Radeon HD 7660D Graphics", kGpuFound, 10},     // before "Radeon HD 7660"
      {0, "NVIDIA GeForce GTX 560 Ti", kGpuFound, 35},
      {0x10DE1234, "nvidia geforce gtx 560", kGpuFound, 35},  // unknown id: by name, case folded
      {0x80860166, "NVIDIA GeForce GTX 680", kGpuFound, 3},   // the id wins
      {0, "Intel(R) HD Graphics Family", kGpuFound, 4},
      {0, "ATI RADEON HD 5870", kGpuFound, 8},
      {0, "Radeon HD 5", kGpuUnlisted, 0},                    // shorter than every matching name
      {0, "Headless Adapter", kGpuUnlisted, 0},
  };
  for (const Case& c : cases) {
    // Detection keeps its result in a global, so it is set back to "not detected" to stop one case
    // from answering for the next.
    g_gpu_detection = {kGpuNotDetected, 0};
    gfx_gpu_detect(c.id, c.description);
    EXPECT_EQ(g_gpu_detection.state, c.state) << c.description;
    if (c.state == kGpuFound) {
      EXPECT_EQ(g_gpu_detection.entry, c.entry) << c.description;
    }
  }
}

// A mode list like the enumeration makes (monitor 0 unless said).
void set_modes(std::initializer_list<DisplayMode> modes) {
  // Clears the whole graphics state, which also sets mode_count back to 0 so that the loop appends
  // from the start. Use it with no device running, since the device pointer is cleared too; the
  // list must fit g_gfx.modes.
  std::memset(&g_gfx, 0, sizeof(g_gfx));
  for (const DisplayMode& m : modes) g_gfx.modes[g_gfx.mode_count++] = m;
}

DisplayMode mode(u16 w, u16 h, u16 refresh = 60, u8 monitor = 0) {
  DisplayMode m{};
  m.width = w;
  m.height = h;
  m.refresh = refresh;
  m.monitor = monitor;
  return m;
}

TEST(GpuPresets, FirstRunDefaultsChooseFlagsAndMode) {
  // Indices 2 and 3 are decoys of the right size: one runs at 75 Hz and the other belongs to
  // monitor 1. The match for 1280x720 is therefore index 4.
  set_modes({mode(640, 480), mode(1024, 768), mode(1280, 720, 75), mode(1280, 720, 60, 1), mode(1280, 720),
             mode(1920, 1080)});
  struct Case {
    const char* description;
    u32 id;
    u8 flags;
    int mode;
  };
  const Case cases[] = {
      {"Headless Adapter", 0x5A560001, 0x18, 4},  // unlisted: 1280x720 at quality 1
      {"NVIDIA GeForce GTX 680", 0, 0x1f, 5},     // row 5
      {"whatever", 0x80860046, 0x00, 0},          // row 0: 640x480
      {"Radeon HD 3870", 0, 0x1c, 4},             // row 3: quality 2
  };
  for (const Case& c : cases) {
    g_gpu_detection = {kGpuNotDetected, 0};
    const GpuFirstRun r = gfx_gpu_first_run_defaults(c.description, c.id);
    EXPECT_EQ(r.display_flags, c.flags) << c.description;
    EXPECT_EQ(r.mode_index, c.mode) << c.description;
  }
  // No 59/60 Hz 1280x720 on monitor 0: the nearest pixel count among those.
  set_modes({mode(1024, 768), mode(1280, 720, 75), mode(1366, 768, 59), mode(1280, 720, 60, 1)});
  g_gpu_detection = {kGpuNotDetected, 0};
  // The target has 921600 pixels. 1366x768 is 127488 above it and 1024x768 is 135168 below, so
  // index 2 wins narrowly; the two exact sizes do not count because of their refresh rate or
  // monitor.
  EXPECT_EQ(gfx_gpu_first_run_defaults("Headless Adapter", 0).mode_index, 2);
  set_modes({mode(1280, 720, 75)});
  // The height comes before the width in this call. With no mode of a usable refresh rate the
  // answer is index 0, not an error value.
  EXPECT_EQ(gfx_find_nearest_mode(720, 1280), 0);  // nothing fits
  std::memset(&g_gfx, 0, sizeof(g_gfx));
}

TEST(GpuPresets, ALargerResolutionLowersTheQuality) {
  std::memset(&g_gfx, 0, sizeof(g_gfx));
  g_gfx.multisample_supported = 1;
  struct Case {
    const char* description;
    u32 pixels;
    u8 flags;
  };
  // The ratios fit A = 1280x720 and B = 1920x1080, that is 921600 and 2073600 pixels. 1366x768
  // gives 127488 / 1152000 = 0.11 and 1280x800 gives 102400 / 1152000 = 0.09, so the change of
  // level lies between these two.
  const Case cases[] = {
      {"Radeon HD 3870", 1366 * 768, 0x18},  // (P - A) / (B - A) = 0.11: level B
      {"Radeon HD 3870", 1280 * 800, 0x1c},  // 0.09: unchanged
      {"Radeon HD 3870", 1280 * 720, 0x1c},  // not above A
      {"NVIDIA GeForce GTX 680", 2560 * 1440, 0x1c},  // row without B
      {"Headless Adapter", 1920 * 1080, 0x1c},        // unlisted
  };
  for (const Case& c : cases) {
    gfx_gpu_detect(0, c.description);
    // The defaults are applied to this field in place, so it is set again for each case; otherwise
    // the 0x18 from the first would carry over.
    g_gfx.display_flags = 0x1c;
    gfx_gpu_defaults_apply(c.pixels);
    EXPECT_EQ(g_gfx.display_flags, c.flags) << c.description << " " << c.pixels;
  }
}

TEST(GpuPresets, SixtyHertzModeLookup) {
  const DisplayMode list[] = {mode(1280, 720, 75), mode(1280, 768, 60, 1), mode(1280, 768, 59), mode(1280, 720)};
  // The arguments after the count are height, width and alternative height. Index 0 has the right
  // size but runs at 75 Hz, so the search goes on to index 3.
  EXPECT_EQ(gfx_mode_index_of(list, 4, 720, 1280, 720), 3);
  // Either height will do and the first match in list order is taken, so 1280x768 at 59 Hz wins
  // over the later 1280x720. Index 1 is passed over because it belongs to monitor 1.
  EXPECT_EQ(gfx_mode_index_of(list, 4, 720, 1280, 768), 2);  // the alternative height comes first here
  EXPECT_EQ(gfx_mode_index_of(list, 4, 800, 1280, 800), -1);
  EXPECT_EQ(gfx_mode_index_of(list, 0, 720, 1280, 720), -1);
}

}  // namespace
