/*
 * Defines the shared effect clock, which starts at zero seconds.
 */
#include "game/common/run_clocks.h"

f64 g_effect_clock = 0.0;
