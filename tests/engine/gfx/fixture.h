#pragma once
// Shared set-up of the graphics device tests: the file system mounted on a
// temporary save folder (once per program), a clean stand-in world per
// test, and helpers to start the device, run frames and read the display
// settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/assets/files.h"
#include "engine/core/window.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/family.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/vertex_format.h"
#include "engine/gfx/video_settings.h"
#include "engine/input/input.h"
#include "engine/render/render.h"
#include "platform/common/harness.h"
#include "platform/gfx/harness.h"
#include "platform/kernel/harness.h"
#include "platform/ui/harness.h"

namespace gfxtest {

// A saved windowed placement: most device tests start from it.
inline constexpr const char* kWindowed = "100 100 800 600 0 0 ";

std::filesystem::path save_folder();

// Mounts "/host" with the save folder in a fresh temporary data home.
class FilesEnvironment : public testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

inline std::string settings_file() { return (save_folder() / "video.set").string(); }

inline void write_settings(const std::string& text) {
  std::ofstream out(settings_file(), std::ios::binary | std::ios::trunc);
  out << text;
}

inline bool settings_exist() { return std::filesystem::exists(settings_file()); }

inline std::string read_settings() {
  std::ifstream in(settings_file(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A render-settings provider whose class-1 word the test chooses.
struct TestProvider {
  RenderClient client;
  u32 word;
};
void test_provider_fill(const RenderClient* c, u32, u32, u32 words[3]);

class DeviceTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the device layer (window and device) as renderer start-up does.
  void start(u32 multisample_word = 0);
  void stop();
  // One frame of the device: the check, then the frame end's present.
  bool frame();
  static plat::harness::GfxDeviceInfo device() { return plat::harness::gfx_device(); }

  TestProvider provider_{};
  bool started_ = false;
  u8* arena_mark_ = nullptr;  // each start carves its pools; each test hands them back
  CommandArena commands_{};
};

// The device started from the windowed settings, with renderer start-up up
// to the vertex formats: family slots cleared, the 24 built-ins made. The
// declarations are released at the end.
class FormatsTest : public DeviceTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void begin();
};

}  // namespace gfxtest
