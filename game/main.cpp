// The program: records the process's command line for the platform layer,
// attaches the game's services to the engine, then runs the engine's entry.
#include "engine/core/run/entry.h"
#include "game/play/game_module.h"
#include "game/play/song_screen_ops.h"
#include "game/progress/storefront.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/ui.h"

int main(int argc, char** argv) {
  plat::process_start(argc, argv);
  plat::ui_start();
  progress_link_install();
  play_link_install();
  play_song_screen_install();
  return core_entry();
}
