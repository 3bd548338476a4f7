#pragma once
// The run: start-up in three layers (platform, systems, game), each pushing
// one teardown record per step into its own list, the frame loop, and
// shut-down in exactly the reverse order. This library sits above every
// engine subsystem: it is the one place that starts and stops them all.
#include "engine/core/shutdown.h"

// The three layer lists and the top list.
extern ShutdownList g_shutdown_top;
extern ShutdownList g_shutdown_platform;
extern ShutdownList g_shutdown_systems;
extern ShutdownList g_shutdown_game;

// Start-up, frames until the quit request, shut-down; returns 0.
int core_run();
void core_startup();
void core_startup_platform();
void core_startup_systems();
void core_startup_game();
void core_post_link_reset();

// Teardown records.
void core_teardown_platform(ShutdownRecord*);
void core_teardown_systems(ShutdownRecord*);
void core_teardown_game(ShutdownRecord*);
void core_teardown_files(ShutdownRecord*);
void core_teardown_archive(ShutdownRecord*);
void core_teardown_graphics(ShutdownRecord*);
void core_teardown_renderer(ShutdownRecord*);
void core_teardown_audio(ShutdownRecord*);
void core_teardown_text(ShutdownRecord*);
void core_teardown_input(ShutdownRecord*);
void core_teardown_storefront(ShutdownRecord*);
void core_teardown_image_worker(ShutdownRecord*);
void core_teardown_frame_record(ShutdownRecord*);
