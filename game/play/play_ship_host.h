#pragma once
// Song play's side of the ship's host table (game/ship/ship_host.h): the
// clock values, the chart, and the neighbours the ship and the standard
// level mode call that are not built yet.
#include "engine/core/types.h"

struct SongPlay;
struct PlayerShip;
struct HitList;
struct EventRings;

// Fills g_ship_host from song play. The lane-input step stays null until
// the lane step is linked in.
void play_ship_host_install();

// Latest hit (rows 4 to 6) of the hit list at or before t; -1e30 when
// none. Until the hit list is built: none.
f32 play_hits_last_hit_time(const HitList* hits, f32 t);
// Latest ring tick (kinds 7 to 9) at or before t; -1e30 when none. Until
// the event rings are built: none.
f32 play_rings_last_tick_time(const EventRings* rings, f32 t);
// The event targets' grip on the ship; until they are built no target
// holds it.
bool stdmode_targets_steer_ship(SongPlay* sp, PlayerShip* ship, f32 t, i32* steer_target);
// The lane a target's release snaps to; until the targets are built the
// ship keeps steering where it was.
i32 ship_lane_after_steer(SongPlay* sp, u8 repeat_direction, i32 target_lane, i32 current, bool direct);
