// The Direct3D 9 stand-in's two creation functions, entered into the
// kernel's module table as "d3d9.dll" before main.
#include "platform/gfx/d3d9.h"
#include "platform/kernel/kernel.h"

// Referenced by the link (see platform/gfx/CMakeLists.txt), so this object
// and its registration are part of every program that uses the stand-in.
extern "C" const int zorvane_d3d9_modules = [] {
  plat::module_provide("d3d9.dll", "Direct3DCreate9Ex", reinterpret_cast<FARPROC>(&Direct3DCreate9Ex));
  plat::module_provide("d3d9.dll", "Direct3DCreate9", reinterpret_cast<FARPROC>(&Direct3DCreate9));
  return 1;
}();
