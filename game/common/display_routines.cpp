/*
 * Steps a button latch, turns a fade time into a per-frame step, and animates two shared material
 * scroll records. Those records start zeroed, so game_reset_param_pairs has to load their defaults
 * before game_scroll_update; each update then works from absolute time, not from the previous
 * result.
 */
#include "game/common/display_routines.h"

#include <cmath>

#include "engine/core/math/elem.h"

MaterialScroll g_material_scroll[2] = {};

void game_button_latch_update(u32 command, ButtonLatch* latch) {
  switch (command) {
    case 0:
      latch->state = 0;
      latch->value = 0x8000;
      break;
    case 1:
      latch->state = 1;
      latch->value = 0;
      break;
    case 2:
      latch->state = latch->state != 0 ? 2 : 0;
      break;
    case 3:
      latch->state = latch->state == 1 ? 1 : 3;
      break;
    default:
      break;
  }
}

u32 game_fade_step_q15(f32 x) {
  if (!(x >= 2.5431316e-7f)) return 32768;  // also a NaN
  // Half a second gives 1092.27, rounded to 1092, so thirty frames add up to 32760.
  const f32 step = std::nearbyint(546.13336f / x);
  return step >= 32768.0f ? 32768u : static_cast<u32>(step);
}

void game_scroll_update(f32 t) {
  for (MaterialScroll& s : g_material_scroll) {
    s.derived[0] = s.defaults.base_u;
    s.derived[1] = s.defaults.base_v;
    s.derived[2] = math_fractf(t * s.defaults.rate_u);
    s.derived[3] = math_fractf(t * s.defaults.rate_v);
    s.time = t;
  }
}

void game_reset_param_pairs() {
  for (u32 i = 0; i < 2; ++i) g_material_scroll[i].defaults = kMaterialScrollDefaults[i];
  game_scroll_update(0.0f);
}
