// The song screen: least behaviour until a song can be asked for.
#include "game/screens/play_screens.h"

#include "platform/common/calllog.h"

bool song_screen_active() { return false; }
void song_screen_update() { plat::calllog_record("song_screen_update"); }
void song_screen_draw() { plat::calllog_record("song_screen_draw"); }
