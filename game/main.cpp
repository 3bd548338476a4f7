// The program: checks every setting, records the process's command line for
// the platform layer, attaches the game's services to the engine, runs the
// engine's entry, then ends with the run's outcome.
#include "engine/run/entry.h"
#include "game/play/game_module.h"
#include "game/play/song_screen_ops.h"
#include "game/progress/storefront.h"
#include "platform/kernel/kernel.h"
#include "platform/common/run_outcome.h"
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
  // The exit lines are printed and what they went to is checked before the
  // exit code is chosen: a run that could not do its job does not end 0.
  return plat::run_finish(core_entry());
}
