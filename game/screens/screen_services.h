#pragma once
// The screens' services the game's hooks call, with the least behaviour
// until the menus, the HUD and the loading overlay are built: the game's
// screen stack and its two screen managers, the loading overlay, the HUD
// panels, the level-select map, the turntable and credits screens and the
// hint text. Each records its call (plat::calllog).
#include "engine/core/types.h"

// ---- Screen stack ---------------------------------------------------------------------------

constexpr i32 kScreenFrontEnd = 0;
constexpr i32 kScreenSongPlay = 1;
constexpr u32 kScreenStackEntries = 2;

struct ScreenStack {
  i32 ids[kScreenStackEntries];
  u32 depth;
  u32 refused;       // pushes onto a full stack
  u8 menu_flags[2];
  u8 ready;          // the stack-ready flag
  u32 scratch_size;  // the screens' shared scratch block
};
extern ScreenStack g_screen_stack;

// Hook 1: the three screen bytes cleared, the stack set up with two
// entries and the two screen managers created.
void screens_setup();
// The top screen's id, -1 when the stack is empty.
i32 screens_top();
void screens_push(i32 id);
// The top screen leaves (towards `next`) and the stack is emptied.
void screens_leave_all(i32 next);
// Sizes the shared scratch block (hook 7).
void screens_scratch_size();

// ---- Loading overlay -------------------------------------------------------------------------

// The overlay shows from the link's end until the first level group is
// swapped in; while it shows it owns the frame. It lets the engine's
// held swap go once the link's groups are complete.
struct LoadingOverlay {
  u8 state;   // 0 idle, 1 showing, 2 closed
  u8 active;  // the overlay-active byte
  u8 swapped; // the first group is in
  u8 closing;
};
extern LoadingOverlay g_loading_overlay;
void loading_overlay_start();
// True while the overlay owns the frame.
bool loading_overlay_update();
// True when it drew (it then draws alone).
bool loading_overlay_draw();
void loading_overlay_panel_update();
// A level group was swapped in: the overlay stops owning frames.
void loading_overlay_group_in();
// Shut-down: marks it closing, clears the panel and closes it below state 2.
void loading_overlay_close();

// ---- HUD, map, turntable, credits, hints ----------------------------------------------------

void hud_panels_setup();    // hook 1: the two in-world panel sets
void hud_panels_load();     // hook 2
void hud_panels_update();
void hud_panels_draw();
void hud_mark_items();      // hook 3
void level_map_reset();
void level_map_update();
void level_map_draw();
void level_map_mark();
void turntable_reset();
void turntable_update();
void turntable_draw();
void turntable_mark();
void credits_screen_setup();
void credits_mark();
void hint_text_reset();
void play_message_reset();
