// The least behaviour of the credits' close-up, as the song-play screens call it.
#include "game/screens/song_screen_services.h"

#include "platform/common/calllog.h"

CreditsLeast g_credits_least = {};

void credits_close_setup(u32, u8 result_byte) {
  plat::calllog_record("credits_close_setup");
  ++g_credits_least.setups;
  g_credits_least.last_byte = result_byte;
}

bool credits_waiting() { return false; }
