#pragma once
// The engine-wide frame globals that every per-frame update reads, and the
// module list whose passes keep their places in the frame (the frame loop
// and the renderer run them).
#include "engine/core/math/random.h"
#include "engine/core/types.h"

struct FrameGlobals {
  u32 frame_counter;
  u8 quit_request;       // 1 ends the frame loop after the current frame
  u8 overlay_open;       // storefront overlay shown
  f32 frame_time;        // filtered time of the previous frame, seconds
  f32 last_frame_sample; // newest raw sample, 0 when none
  f32 game_value;        // owned by the game
  RandState random;      // the global generator
};

extern FrameGlobals g_frame;

// Modules: objects whose first word is a table of ten operations. The
// program leaves the list empty; the passes keep their places in the frame.
struct ModuleObject;
using ModuleOp = void (*)(ModuleObject*);
struct ModuleObject {
  const ModuleOp* ops;  // ten slots
};

constexpr u32 kModuleListCapacity = 16;
struct ModuleList {
  u8 count;
  u8 current;  // 255 outside a pass
  ModuleObject* modules[kModuleListCapacity];
};

extern ModuleList g_modules;

void core_modules_pass_v0();
void core_modules_pass_v1();
void core_modules_pass_v2();
void core_modules_pass_v3();
void core_modules_pass_v4();
void core_modules_pass_v5();
void core_modules_pass_v6();
void core_modules_pass_v7();
void core_modules_pass_v8();
void core_modules_pass_v9();
