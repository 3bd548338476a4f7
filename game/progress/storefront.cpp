#include "game/progress/storefront.h"

#include "engine/core/progress_link.h"
#include "game/progress/play_progress.h"
#include "platform/common/calllog.h"
#include "platform/store/store.h"
#include "platform/ui/ui.h"

bool steam_startup() {
  plat::calllog_record("steam_startup");
  if (!SteamAPI_Init()) {
    MessageBoxA(nullptr, "Steam must be running to play Zorvane. Please start it.", "Zorvane",
                MB_OK | MB_ICONERROR);
    return false;
  }
  return true;
}

// Callbacks, leaderboards and statistics are not built yet.
void steam_overlay_register() { plat::calllog_record("steam_overlay_register"); }
void steam_board_ring_init() { plat::calllog_record("steam_board_ring_init"); }
void steam_stats_register() { plat::calllog_record("steam_stats_register"); }
void steam_board_pump() { plat::calllog_record("steam_board_pump"); }
void steam_board_tick_timers() { plat::calllog_record("steam_board_tick_timers"); }
void steam_frame() { plat::calllog_record("steam_frame"); }
void steam_callbacks_unregister() { plat::calllog_record("steam_callbacks_unregister"); }

void progress_link_install() {
  g_progress_link = ProgressLink{steam_startup,          steam_overlay_register, steam_board_ring_init,
                                 steam_stats_register,   steam_board_pump,       steam_board_tick_timers,
                                 steam_frame,            steam_callbacks_unregister, save_io_start,
                                 save_io_poll,           save_io_stop,           save_input_options,
                                 save_volume_steps,      save_audio_offset,      save_visual_offset};
}
