#pragma once
// The screens' services the game's hooks and the managers call: the title
// sign, the panels' bytes, the loading overlay, the HUD panels, the
// level-select map, the turntable and credits screens and the hint text.
// Those still least record their call (plat::calllog).
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/screens/attract.h"
#include "game/screens/hud_world.h"

// ---- Title sign, panels -------------------------------------------------------

// The title sign: one menu sign the game owns (least: it records its calls
// and is never busy).
struct TitleSign {
  u32 text_id;
  u8 shown;
  u8 busy;      // still leaving; the hand-over waits
  u32 commands; // commands sent
};
extern TitleSign g_title_sign;
void ui_title_sign_command(u32 command);

// The panels' bytes the managers wait on: the campaign level panel's shown
// and wanted bytes, the results panel's state (1 done) and the song
// leaderboard panel's shown byte.
struct PanelBytes {
  u8 campaign_shown;
  u8 campaign_wanted;
  u8 results_state;
  u8 board_shown;
};
extern PanelBytes g_panel_bytes;
void campaign_panel_close();
// The song leaderboard panel's close (hud_board_panels.cpp).
void song_board_panel_close();
void extras_panel_close();

// Attract play: game/screens/attract.h.
// Clears the timed-cue flash state (game/screens/timed_cue.h).
void timed_cue_stop();

// ---- Loading overlay -------------------------------------------------------------------------

// The overlay owns every frame while the level is linked and its first
// group not yet swapped in (`AppPhase` 3): it asks the picture viewer for
// the loading show over black, waits until the first group is in and the
// show has finished, lets the viewer close and release its pictures, then
// clears the streaming hold (the engine swaps the group in by itself) and
// applies the screen margins the save held back meanwhile.
constexpr u8 kOverlayWaiting = 0;   // for the first group and the show's end
constexpr u8 kOverlayClosing = 1;   // for the viewer to close
constexpr u8 kOverlayDone = 2;
struct LoadingOverlay {
  u8 state;   // kOverlayWaiting, kOverlayClosing, kOverlayDone
  u8 active;  // the overlay-active byte: from its start to its end
  u8 closing; // shut down
  u8 entries; // the show's entries
  u8 order[12];       // the show's item order, three bytes an entry
  u8 start_order[4];  // its entries by start time
  u32 show_frames;     // updates in which it owned the frame
  u32 end_frame;       // the frame it ended in, 0 before
  u32 margins_applied; // screen margins applied at its end
};
extern LoadingOverlay g_loading_overlay;
// Link end: the show's order into the overlay's buffers, the viewer's
// request for it, state 0.
void loading_overlay_start();
// True while the level is linked and no group is in (the hook skips the
// rest of its frame update), after the overlay's step.
bool loading_overlay_update();
// True (the hook draws nothing else) in the same frames: black, and the
// panels unless it is done.
bool loading_overlay_draw();
// The overlay's panel (the viewer) updated once, at link end.
void loading_overlay_panel_update();
// Shut-down: marks it closing and done.
void loading_overlay_close();
// "zorvane: overlay: show frames S, end frame E, margins applied M"
void loading_overlay_print_summary();

// ---- HUD, map, turntable, credits, hints ----------------------------------------------------

// The HUD panels' start-up and passes: game/screens/hud_panels.h; the
// in-world HUD (hook 1's dims and LED pools, hook 3's marks, the panel
// points the tutorial asks for): game/screens/hud_world.h.
// The turntable screen (hooks 3, 7, 9 and 10): game/screens/turntable.h.
// The leaderboard panels' openers: hud_board_panels.h (the credits roll's:
// hud_lists.h).
// The level the challenge-map preview streams (-1 none) and its timer.
struct PreviewLeast {
  i32 level;
  f32 timer;
  u8 state;
};
extern PreviewLeast g_preview;
// Hook 7: the map's state off and the preview cleared.
void level_map_reset();
void hint_text_reset();


