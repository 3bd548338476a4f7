// The user-interface stand-in's entry points that the engine looks up by
// name in "USER32", entered into the kernel's module table before main.
#include "platform/kernel/kernel.h"
#include "platform/ui/ui.h"

// Referenced by the link (see platform/ui/CMakeLists.txt), so this object
// and its registration are part of every program that uses the stand-in.
extern "C" const int zorvane_ui_modules = [] {
  plat::module_provide("USER32", "MonitorFromWindow", reinterpret_cast<FARPROC>(&MonitorFromWindow));
  plat::module_provide("USER32", "GetMonitorInfoW", reinterpret_cast<FARPROC>(&GetMonitorInfoW));
  plat::module_provide("USER32", "GetMonitorInfoA", reinterpret_cast<FARPROC>(&GetMonitorInfoA));
  plat::module_provide("USER32", "EnumDisplayMonitors", reinterpret_cast<FARPROC>(&EnumDisplayMonitors));
  return 1;
}();
