// The least behaviour of the results panel and the credits' close-up, as the song-play screens call them.
#include "game/screens/song_screen_services.h"

#include "platform/common/calllog.h"

ResultsLeast g_results_least = {};
CreditsLeast g_credits_least = {};

void hud_results_open(const u8* result_bytes, i8 unlocked_level) {
  plat::calllog_record("hud_results_open");
  ResultsLeast& r = g_results_least;
  ++r.opened;
  r.result_bytes[0] = result_bytes != nullptr ? result_bytes[0] : 0;
  r.result_bytes[1] = result_bytes != nullptr ? result_bytes[1] : 0;
  r.unlocked_level = unlocked_level;
  r.kind = 0;
  r.seen = 0;
}

bool hud_results_ready() { return true; }
u32 hud_results_kind() { return g_results_least.kind; }
void hud_results_mark_seen() { g_results_least.seen = 1; }

void credits_close_setup(u32, u8 result_byte) {
  plat::calllog_record("credits_close_setup");
  ++g_credits_least.setups;
  g_credits_least.last_byte = result_byte;
}

bool credits_waiting() { return false; }
