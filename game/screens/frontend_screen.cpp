// The front end's screen: least behaviour until the menus exist.
#include "game/screens/play_screens.h"

#include "platform/common/calllog.h"

void frontend_screen_update() { plat::calllog_record("frontend_screen_update"); }
void frontend_screen_draw() { plat::calllog_record("frontend_screen_draw"); }
