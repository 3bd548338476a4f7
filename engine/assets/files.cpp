/*
 * Each service here records its name in the call log; beyond that, they set the working folder,
 * save the I/O start and set the app phase.
 */
#include "engine/assets/files.h"

#include <unistd.h>

#include <cstring>

#include "engine/assets/level.h"
#include "engine/core/progress_link.h"
#include "platform/common/calllog.h"
#include "platform/kernel/kernel.h"

void vfs_chdir_exe_folder() {
  plat::calllog_record("vfs_chdir_exe_folder");
  char path[1024];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  // A result equal to the buffer size means the path was cut short, so the folder stays unchanged.
  if (n == 0 || n >= sizeof(path)) return;
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return;
  *slash = '\0';
  if (chdir(path) != 0) return;  // the working folder stays as it was
}

void vfs_init() {
  plat::calllog_record("vfs_init");
  g_progress_link.save_io_start();
}

void vfs_teardown() { plat::calllog_record("vfs_teardown"); }

void wad_mount() {
  plat::calllog_record("wad_mount");
  g_app_phase = kAppPhaseNoArchive;
}

void wad_wait_io() { plat::calllog_record("wad_wait_io"); }
