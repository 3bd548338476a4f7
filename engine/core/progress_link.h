#pragma once
// The storefront and save-storage services that the engine's entry,
// start-up, frame and teardown call. They belong to the game's progress
// module, which fills this table before the entry runs (the engine never
// calls game code by name). Slots that nothing fills keep their defaults:
// start-up succeeds and every other service does nothing.

struct ProgressLink {
  bool (*steam_startup)();
  void (*steam_overlay_register)();
  void (*steam_board_ring_init)();
  void (*steam_stats_register)();
  void (*steam_board_pump)();
  void (*steam_board_tick_timers)();
  void (*steam_frame)();
  // Unregisters the user-statistics and overlay callbacks (storefront teardown).
  void (*steam_callbacks_unregister)();
  void (*save_io_start)();
  void (*save_io_poll)();
  void (*save_io_stop)();
};

extern ProgressLink g_progress_link;

// Puts every slot back to its default.
void core_progress_link_defaults();
