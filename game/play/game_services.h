#pragma once
// Game services the hooks call whose own work is not built yet, each with
// the least behaviour and recording its call (plat::calllog): the
// level-group and ship-model streaming controls (the level's groups are
// applied at the first frame as the link streams them), the ship model
// catalogue, the song-play systems' reset, the hit-marker
// effect sets, the per-player damage records
// and shakes, the UI permutation slots and the scene lights.
#include "engine/core/types.h"

// Level-group control: hook 4 sets up its 16 slots; its per-frame step
// applies the groups the link streamed (once per link); stopped at
// shut-down.
void group_control_setup();
void group_control_step();
void group_control_stop();
// Ship-model group streaming.
void ship_groups_setup();
void ship_groups_update();
// The ship model catalogue from the root record's g entries.
void ship_catalogue_build(u32 entries);
// Song play's systems back to their start (hook 7).
void play_reset_systems();
// Once per process: the hit-marker effect sets.
void game_effect_sets_register();
// Per-player damage records and shakes.
extern f32 g_player_shake[2];
void game_damage_records_reset();
void game_damage_records_update();
void game_ui_perm_slots_fetch();
void game_scene_lights_reset();
