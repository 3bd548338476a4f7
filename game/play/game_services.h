#pragma once
// Game services the hooks call whose own work is not built yet, each with
// the least behaviour and recording its call (plat::calllog): the
// song-play systems' reset, the hit-marker
// effect sets and the UI permutation slots.
#include "engine/core/types.h"

// Song play's systems back to their start (hook 7).
void play_reset_systems();
// Once per process: the hit-marker effect sets.
void game_effect_sets_register();
// Per-player damage records (game/play/damage_fx.h) and shakes.
extern f32 g_player_shake[2];
void game_damage_records_reset();
void game_damage_records_update();
void game_damage_records_draw();
void game_ui_perm_slots_fetch();
