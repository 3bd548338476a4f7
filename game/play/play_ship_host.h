#pragma once
// Song play's side of the ship's host table (game/ship/ship_host.h): the
// clock values, the chart, and the neighbours the ship and the standard
// level mode call that are not built yet.
#include "engine/core/types.h"

struct SongPlay;
struct PlayerShip;

// Fills g_ship_host from song play. The lane-input step stays null until
// the lane step is linked in.
void play_ship_host_install();

// Fills g_object_host (game/ship/object_host.h), what the chart objects
// and beat objects call in song play.
void play_object_host_install();

// The event targets' grip on the ship; until they are built no target
// holds it.
bool stdmode_targets_steer_ship(SongPlay* sp, PlayerShip* ship, f32 t, i32* steer_target);
// The lane a target's release snaps to; until the targets are built the
// ship keeps steering where it was.
i32 ship_lane_after_steer(SongPlay* sp, u8 repeat_direction, i32 target_lane, i32 current, bool direct);
