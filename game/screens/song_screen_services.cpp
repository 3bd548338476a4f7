// The closing credits' entry points as the song-play screens call them,
// through the table song play fills.
#include "game/screens/song_screen_services.h"

CreditsHostOps g_credits_host = {};
CreditsCalls g_credits_calls = {};

void credits_begin(u32 resume, u8 result_byte) {
  ++g_credits_calls.setups;
  g_credits_calls.last_byte = result_byte;
  if (g_credits_host.setup != nullptr) g_credits_host.setup(resume, result_byte);
}

bool credits_waiting() { return g_credits_host.waiting != nullptr && g_credits_host.waiting(); }

bool credits_reverse_offered() {
  return g_credits_host.reverse_offered != nullptr && g_credits_host.reverse_offered();
}

void credits_reverse() {
  ++g_credits_calls.reverses;
  if (g_credits_host.reverse != nullptr) g_credits_host.reverse();
}
