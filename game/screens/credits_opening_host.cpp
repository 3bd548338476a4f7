// The opening's services that the screens themselves give: the gameplay
// message slot (layer 0, slot 0), the status line, the stop's flash (the
// timed cue) and the rewind effect's centre. Song play fills the rest of
// the host table (game/play).
#include "game/screens/credits_opening.h"
#include "game/screens/hud_panel_widgets.h"
#include "game/screens/hud_panels.h"
#include "game/screens/song_screens.h"
#include "game/screens/timed_cue.h"

#include "engine/audio/cue_pools.h"

namespace {

constexpr u32 kLayer = 0;
constexpr u32 kSlot = 0;
constexpr u32 kRowSkip = 388;
constexpr u32 kRowStay = 389;

void ask_skip(u32 body) {
  const MessageRequest r{static_cast<u16>(kRowSkip), static_cast<u8>(kRowStay & 0xFF), static_cast<u8>(kRowStay >> 8),
                         0};
  hud_message_ask_id(kLayer, r, body);
  if (MessageSlot* m = message_slot(kLayer, kSlot)) m->choice = 1;
}

void notice(u32 kind, u32 button, u32 body, u32 flags) {
  if (kind == kMessagePlayerNotice) {
    hud_message_player_notice_id(MessageRequest{static_cast<u16>(button), static_cast<u8>(flags), 2, 0}, body);
    return;
  }
  MessageSlot* m = message_slot(kLayer, kSlot);
  if (m == nullptr) return;
  m->pending.kind = kMessageNotice;
  m->pending.button = static_cast<u16>(button);
  m->pending.argument1 = static_cast<u8>(flags);
  m->pending.argument2 = 0;
  m->pending.extra = 0;
  hud_text_value_row(&m->pending.value, body);
  m->answered = 0;
}

void status_line(u32 row) {
  MessageSlot* m = message_slot(1, kSlot);
  if (m == nullptr) return;
  m->pending.kind = kMessageStatus;
  hud_text_value_row(&m->pending.value, row);
  m->answered = 0;
}

void withdraw() {
  hud_message_withdraw(kLayer, kSlot);
  hud_message_withdraw(1, kSlot);
}

// -1 until answered; then the choice byte (0 the second choice).
i32 answer() {
  const MessageSlot* m = message_slot(kLayer, kSlot);
  if (m == nullptr || m->answered == 0) return -1;
  return m->choice;
}

bool notice_answered() { return hud_message_answered(kLayer, kSlot); }

void pause_groups(bool paused) {
  cue_groups_set_paused(static_cast<u8>(paused ? (g_cues.paused_groups | 7u) : (g_cues.paused_groups & ~7u)));
}

// The flash starts at play rate 1; its instance then takes the opening's
// volume (the timed cue is started by rate, not by volume).
void flash_start(f32 volume) {
  timed_cue_start(1.0f);
  if (g_timed_cue.instance != 0) cue_set_row_volume(g_timed_cue.instance, kTimedCueRow, volume);
}

bool flash_step(f32 t, bool backwards) { return timed_cue_update(t, backwards); }

}  // namespace

void credits_open_host_screens(OpeningHostOps* h) {
  h->ask_skip = ask_skip;
  h->notice = notice;
  h->status_line = status_line;
  h->withdraw = withdraw;
  h->answer = answer;
  h->notice_answered = notice_answered;
  h->pause_groups = pause_groups;
  h->flash_start = flash_start;
  h->flash_step = flash_step;
  h->flash_end = timed_cue_stop;
  h->rewind_centre = screen_rewind_effect_centre;
}
