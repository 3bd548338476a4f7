/*
 * Defines the shared frame state and walks the module list, calling one table slot per pass; the
 * ten entry points differ only in that slot.
 */
#include "engine/core/frame_globals.h"

FrameGlobals g_frame;
ModuleList g_modules = {0, 255, {}};

namespace {

void modules_pass(u32 slot) {
  ModuleList& list = g_modules;
  for (u32 i = 0; i < list.count;) {
    // Set before the call: if the operation changes it, i stays and the same index is visited
    // again.
    list.current = static_cast<u8>(i);
    ModuleObject* m = list.modules[i];
    m->ops[slot](m);
    // A module that removed itself has moved `current`.
    if (list.current == i) ++i;
  }
  list.current = 255;
}

}  // namespace

void core_modules_pass_v0() { modules_pass(0); }
void core_modules_pass_v1() { modules_pass(1); }
void core_modules_pass_v2() { modules_pass(2); }
void core_modules_pass_v3() { modules_pass(3); }
void core_modules_pass_v4() { modules_pass(4); }
void core_modules_pass_v5() { modules_pass(5); }
void core_modules_pass_v6() { modules_pass(6); }
void core_modules_pass_v7() { modules_pass(7); }
void core_modules_pass_v8() { modules_pass(8); }
void core_modules_pass_v9() { modules_pass(9); }
