#pragma once
// Storefront start-up, callbacks and the save-storage worker: the services
// the engine reaches through its progress link.
#include "engine/core/types.h"

// False when the storefront cannot be started (after its message box).
bool steam_startup();
void steam_overlay_register();
void steam_board_ring_init();
void steam_stats_register();
void steam_board_pump();
void steam_board_tick_timers();
void steam_frame();
void steam_callbacks_unregister();

void save_io_start();
void save_io_poll();
void save_io_stop();
// The input options word of the save image; 0 while there is none.
u16 save_input_options();
// The music and effects volume steps of the save image; false while there
// is none.
bool save_volume_steps(u8* music, u8* effects);
// The sound groups' volumes from the two volume steps through the volume
// curve: groups 0 and 1 the effects gain times `first`, group 2 (the song's
// stems) the music gain times `second`, group 3 the effects gain, group 4
// the music gain. Song play passes its group factors while it is on top;
// other callers 1 and 1. Until a save image holds the steps, both are full
// volume: the options would read as 0, which is silence.
constexpr u8 kVolumeStepFull = 10;
void save_apply_volumes(f32 first, f32 second);
// The audio calibration offset in seconds (1/60 until a save image says).
f32 save_audio_offset();

// Fills the engine's progress link with these services.
void progress_link_install();
