#pragma once
// The storefront and save-storage services that the engine's entry,
// start-up, frame and teardown call. They belong to the game's progress
// module, which fills this table before the entry runs (the engine never
// calls game code by name). Slots that nothing fills keep their defaults:
// start-up succeeds, the input options read 0 and every other service does
// nothing.
#include "engine/core/types.h"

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
  // The input options word of the save image (bit 9 empties every pad
  // state after sampling, bit 11 gives the keyboard the guitar remap); 0
  // while there is no save image.
  u16 (*input_options)();
  // The save image's music and effects volume steps (0-10); false while
  // there is none, and then the sound groups keep their volumes.
  bool (*volume_steps)(u8* music, u8* effects);
  // The audio calibration offset in seconds; its default, 1/60, while the
  // save image is still loading.
  f32 (*audio_offset)();
  // The visual calibration offset in seconds; the same default.
  f32 (*visual_offset)();
  // The save state: 1 while a save load is in flight, 2 or more once the
  // save image is in memory; 0 while there is none.
  i32 (*save_state)();
  // The save image's copy of the 1900-byte key-binding block; null while
  // there is no save image.
  u8* (*saved_key_bindings)();
  // Writes the save image when the save state is ready, else marks a save
  // pending.
  void (*save_write_begin)();
  // The storefront's game language as a column of the localized strings
  // (0 english ... 15 polish); 0 without a storefront.
  i32 (*language_index)();
};

extern ProgressLink g_progress_link;

// Puts every slot back to its default.
void core_progress_link_defaults();
