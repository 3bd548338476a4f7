#include "bench/render/render_world.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/assets/files.h"
#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/thread.h"
#include "engine/core/window.h"
#include "engine/gfx/family.h"
#include "engine/gfx/gfx.h"
#include "engine/render/render.h"

namespace renderbench {
namespace {

// The process's data home, made at the first start and removed at exit.
struct DataHome {
  std::filesystem::path path;
  DataHome() {
    char pattern[] = "/tmp/zv-bench-render-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~DataHome() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

void use_data_home() {
  static DataHome home;
  if (!home.path.empty()) setenv("XDG_DATA_HOME", home.path.c_str(), 1);
}

}  // namespace

RenderWorld::RenderWorld(f32 aspect) {
  setenv("ZORVANE_CLOCK", "virtual", 1);
  use_data_home();
  arena_mark_ = mem_up_mark(&g_arena);
  core_platform_init();
  vfs_init();
  gfx_set_family_registrations(&g_batch_family_registrations);
  gfx_set_item_type_registration(rend_register_item_types);
  gfx_renderer_init(&g_render_client);
  rend_init();
  rend_frame_record_init();
  rend_reset_state();
  camera.kind = kCameraPerspective;
  gfx_camera_set(math_mat34_identity(), &camera,
                 ProjectionParams{1.0f, aspect, 1.0f, 200.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
}

RenderWorld::~RenderWorld() {
  rend_frame_record_clear();
  rend_shutdown();
  gfx_renderer_shutdown();
  gfx_set_family_registrations(nullptr);
  gfx_set_item_type_registration(nullptr);
  vfs_teardown();
  // The next start finds the window and device records as a new process
  // would, and the arena where this start found it.
  std::memset(&g_main_window, 0, sizeof(g_main_window));
  std::memset(&g_gfx, 0, sizeof(g_gfx));
  mem_up_restore(&g_arena, arena_mark_);
}

}  // namespace renderbench
