/*
 * Takes the process from the crash prompt to its exit code: 0 when the player declines a restart,
 * -1 when the storefront start fails, otherwise the result of the guarded run.
 */
#include "engine/run/entry.h"

#include <cstring>

#include "engine/core/crash.h"
#include "engine/core/progress_link.h"
#include "engine/run/startup.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/ui.h"

bool core_crash_prompt() {
  // Only the exact command line "-crash": no program path, nothing after it.
  if (std::strcmp(GetCommandLineA(), "-crash") != 0) return false;
  const int answer = MessageBoxA(nullptr, "Zorvane has unfortunately crashed. Would you like to run the game again?",
                                 "Zorvane Crash", MB_YESNO | MB_ICONERROR);
  // A failed message box returns 0, which counts like Yes: the program goes on to start.
  return answer == IDNO;
}

int core_entry() {
  if (core_crash_prompt()) return 0;
  if (!g_progress_link.steam_startup()) return -1;
  core_crash_guard_install();
  const int result = core_run();
  core_crash_guard_remove();
  return result;
}
