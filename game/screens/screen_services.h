#pragma once
// The screens' services the game's hooks and the managers call, with the
// least behaviour until the menus, the HUD and the loading overlay are
// built: the title sign, the panels' bytes, the loading
// overlay, the HUD panels, the level-select map, the turntable and credits
// screens and the hint text. Each records its call (plat::calllog).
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

// The HUD panels' start-up and passes: game/screens/hud_panels.h; the
// in-world HUD (hook 1's dims and LED pools, hook 3's marks, the panel
// points the tutorial asks for): game/screens/hud_world.h.
// The turntable screen's least record: entered, and back finishes it.
struct TurntableLeast {
  u8 entered;
  u8 finished;
};
extern TurntableLeast g_turntable;
void turntable_screen_enter();
void turntable_screen_leave();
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
void level_map_mark();
void turntable_reset();
void turntable_update();
void turntable_draw();
void turntable_mark();
void hint_text_reset();
void play_message_reset();


