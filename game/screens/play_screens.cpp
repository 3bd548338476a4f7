/*
 * Keeps two shared bytes and reads a message slot to tell whether a player notice is up.
 */
#include "game/screens/play_screens.h"

#include "game/screens/hud_panels.h"

u8 g_hud_mode = 0;
u8 g_game_paused = 0;

bool hud_tip_visible() {
  const MessageSlot* m = message_slot(0, 0);
  // A pending message of another kind wins over a notice still shown, so the answer is then false.
  return m != nullptr && (m->pending.kind == kMessagePlayerNotice ||
                          (m->pending.kind == kMessageNothing && m->shown.kind == kMessagePlayerNotice));
}
