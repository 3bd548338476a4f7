// The least behaviour of the results panel, the post-run advice and the
// credits' close-up, as the song-play screens call them.
#include "game/screens/song_screen_services.h"

#include "platform/common/calllog.h"

ResultsLeast g_results_least = {};
AdviceLeast g_advice = {-1, 0, 0, 0};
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

i32 advice_pick() {
  plat::calllog_record("advice_pick");
  return -1;
}

i32 tip_retry_notice() {
  plat::calllog_record("tip_retry_notice");
  return -1;
}

void advice_rule_rearm(i32 rule) {
  plat::calllog_record("advice_rule_rearm");
  g_advice.pending = rule;
  ++g_advice.rearmed;
}

void advice_record_shown(i32) {
  plat::calllog_record("advice_record_shown");
  ++g_advice.recorded;
}

const char* advice_rule_text(i32) { return ""; }

void credits_close_setup(u32, u8 result_byte) {
  plat::calllog_record("credits_close_setup");
  ++g_credits_least.setups;
  g_credits_least.last_byte = result_byte;
}

bool credits_waiting() { return false; }
