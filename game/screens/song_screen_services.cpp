// The least behaviour of the results panel and the credits' close-up, as the song-play screens call them.
#include "game/screens/song_screen_services.h"

#include "platform/common/calllog.h"

ResultsLeast g_results_least = {};
CreditsHostOps g_credits_host = {};
CreditsCalls g_credits_calls = {};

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

void credits_begin(u32 resume, u8 result_byte) {
  ++g_credits_calls.setups;
  g_credits_calls.last_byte = result_byte;
  if (g_credits_host.setup != nullptr) g_credits_host.setup(resume, result_byte);
}

bool credits_waiting() { return g_credits_host.waiting != nullptr && g_credits_host.waiting(); }

void credits_reverse() {
  ++g_credits_calls.reverses;
  if (g_credits_host.reverse != nullptr) g_credits_host.reverse();
}
