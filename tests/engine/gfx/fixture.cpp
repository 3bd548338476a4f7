#include "tests/engine/gfx/fixture.h"

#include <unistd.h>

#include <cstring>

#include "engine/core/arena.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/resource.h"
#include "engine/core/thread.h"

namespace gfxtest {
namespace {

std::filesystem::path g_data_home;

testing::Environment* const g_files_environment = testing::AddGlobalTestEnvironment(new FilesEnvironment);

// The command region and the device's record pools are carved from the
// arena: a test that gives its arena
// back above the region's start leaves the global pointing at memory the
// next test hands out again (device pools, scene instances), and the next
// queued draw or record taken writes over them. After each test such a
// region is withdrawn, so a later test that queues or creates without
// carving its own is refused, not corrupted.
class CommandArenaGuard : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override {
    if (g_command_arena.start != nullptr && g_command_arena.start >= g_arena.up &&
        g_command_arena.start < g_arena.base + g_arena.size) {
      g_command_arena = CommandArena{};
    }
    // So with the device's record pools, carved at each device start.
    if (gfx_resource_pools_above(g_arena.up)) gfx_resource_pools_release();
    // So with the shader families with their declaration arrays.
    const u8* const end = g_arena.base + g_arena.size;
    for (u32 slot = 0; slot < kFamilySlots; ++slot) {
      const auto* family = reinterpret_cast<const u8*>(gfx_family(slot));
      if (family != nullptr && family >= g_arena.up && family < end) {
        gfx_families_clear();
        gfx_perm_slot_arrays_clear();
        break;
      }
    }
  }
};

const bool g_command_arena_guard = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new CommandArenaGuard);
  return true;
}();

}  // namespace

std::filesystem::path save_folder() { return g_data_home / "Zorvane"; }

void FilesEnvironment::SetUp() {
  g_data_home = std::filesystem::temp_directory_path() / ("zv-gfx-" + std::to_string(getpid()));
  std::filesystem::remove_all(g_data_home);
  std::filesystem::create_directories(g_data_home);
  plat::harness::setting_override("XDG_DATA_HOME", g_data_home.c_str());
#ifndef ZORVANE_GFX_FIXTURE_WITHOUT_FILE_LAYER
  vfs_init();
#endif
}

void FilesEnvironment::TearDown() {
#ifndef ZORVANE_GFX_FIXTURE_WITHOUT_FILE_LAYER
  vfs_teardown();
#endif
  std::filesystem::remove_all(g_data_home);
}

void test_provider_fill(const RenderClient* c, u32, u32, u32 words[3]) {
  const auto* p = reinterpret_cast<const TestProvider*>(c);
  words[0] = 0;
  words[1] = p->word;
  words[2] = 0;
}

void DeviceTest::SetUp() {
  (void)g_files_environment;
  plat::harness::clock_set_mode(plat::ClockMode::Virtual);
  plat::harness::ui_reset();
  plat::harness::gfx_reset();
  plat::harness::gfx_log_enable(true);
  plat::harness::restore_modules();
  plat::harness::msgbox_reset();
  std::filesystem::remove(settings_file());
  g_gpu_detection = {kGpuNotDetected, 0};
  input_enter_state = {};
  input_mouse_raw = {};
  std::memset(&g_main_window, 0, sizeof(g_main_window));
  std::memset(&g_gfx, 0, sizeof(g_gfx));
  core_platform_init();  // the monitor calls looked up by name
  arena_mark_ = mem_up_mark(&g_arena);
  commands_ = g_command_arena;
}

void DeviceTest::TearDown() {
  if (started_) stop();
  EXPECT_EQ(plat::harness::gfx_live_objects(), 0) << "stand-in objects left alive";
  EXPECT_EQ(plat::harness::live_windows(), 0);
  plat::harness::gfx_reset();
  plat::harness::restore_modules();
  plat::harness::ui_reset();
  g_command_arena = commands_;  // a start carved it above the mark
  mem_up_restore(&g_arena, arena_mark_);
}

void DeviceTest::start(u32 multisample_word) {
  provider_.client = RenderClient{nullptr, test_provider_fill, nullptr};
  provider_.word = multisample_word;
  gfx_device_init(D3DFMT_A8R8G8B8, D3DFMT_D24S8, &provider_.client);
  started_ = true;
}

void DeviceTest::stop() {
  started_ = false;
  gfx_device_shutdown();
  win_pump_messages(&g_main_window);
}

bool DeviceTest::frame() {
  const bool open = gfx_device_frame_check();
  gfx_frame_end();
  return open;
}

void FormatsTest::SetUp() {
  DeviceTest::SetUp();
  write_settings(kWindowed);
}

void FormatsTest::TearDown() {
  if (started_) gfx_vertex_formats_release();
  DeviceTest::TearDown();
}

void FormatsTest::begin() {
  start();
  gfx_families_clear();
  gfx_vertex_formats_init();
  gfx_vertex_formats_build();
}

}  // namespace gfxtest
