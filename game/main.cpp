// The program: checks every setting, records the process's command line for
// the platform layer, attaches the game's services to the engine, then runs
// the engine's entry.
#include "engine/run/entry.h"
#include "game/play/game_module.h"
#include "game/play/song_screen_ops.h"
#include "game/progress/storefront.h"
#include "platform/kernel/kernel.h"
#include "platform/common/settings.h"
#include "platform/ui/ui.h"

int main(int argc, char** argv) {
  // A bad setting would otherwise show only when (or whether) its reader
  // runs: it ends the program before anything starts.
  if (!plat::settings_check()) return plat::kSettingRefusedExit;
  plat::process_start(argc, argv);
  plat::ui_start();
  progress_link_install();
  play_link_install();
  play_song_screen_install();
  return core_entry();
}
