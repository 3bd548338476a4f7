/*
 * The message box blocks until it is dismissed, so ExitProcess runs afterwards.
 */
#include "engine/core/fatal.h"

#include "platform/kernel/kernel.h"
#include "platform/ui/ui.h"

void core_fatal(const char* text) {
  MessageBoxA(nullptr, text, "Zorvane", MB_OK | MB_ICONERROR);
  ExitProcess(static_cast<UINT>(-1));
}
