#pragma once
// Small display routines of the game hooks, the screens and the level
// scenes: the three-state button latch, the Q15 fade step and the two
// material scroll records the material batches read.
#include "engine/core/types.h"

// ---- Button latch ------------------------------------------------------------------------------

struct ButtonLatch {
  u8 state;
  u16 value;
};

// Command 0: state 0, value 0x8000; 1: state 1, value 0; 2: state 2 when
// the state is not 0, else 0; 3: state 1 stays 1, any other becomes 3.
// Other commands change nothing.
void game_button_latch_update(u32 command, ButtonLatch* latch);

// ---- Fade step ---------------------------------------------------------------------------------

// The per-frame Q15 step of a fade lasting x seconds at 60 frames a second:
// 32768 when x < 2.5431316e-7, else min(round(32768 / 60 / x), 32768).
u32 game_fade_step_q15(f32 seconds);

// ---- Material scroll ---------------------------------------------------------------------------

struct MaterialScrollDefaults {
  u32 colour;  // packed colour word
  f32 base_u, base_v;
  f32 rate_u, rate_v;
  f32 further[3];
};
static_assert(sizeof(MaterialScrollDefaults) == 32);

struct MaterialScroll {
  MaterialScrollDefaults defaults;
  f32 derived[4];  // base u, base v, fract(t x rate u), fract(t x rate v)
  f32 time;
};

inline constexpr MaterialScrollDefaults kMaterialScrollDefaults[2] = {
    {0x0001E0FFu, 0.75f, 0.6f, 0.56f, -0.27f, {1.0f, 0.0f, 0.75f}},
    {0x000100FFu, 0.75f, 0.6f, 0.56f, -0.27f, {1.0f, 2.0f, 1.0f}},
};

extern MaterialScroll g_material_scroll[2];

// Copies the defaults into both records and derives them at t = 0.
void game_reset_param_pairs();
// Derives both records at song time t (seconds).
void game_scroll_update(f32 t);
