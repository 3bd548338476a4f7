// The timed items' and event targets' draws.
#include "game/ship/event_targets.h"
#include "game/ship/timed_items.h"

void stdmode_items_draw(TimedItemPool*, const void*, f32) {}
void stdmode_targets_draw(EventTargetPool*, const void*) {}
