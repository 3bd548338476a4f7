#pragma once
// Song play's side of the ship's host table (game/ship/ship_host.h): the
// clock values, the chart, the scoring and sounds the level mode's pools
// call, and the neighbours not built yet.
#include "engine/core/types.h"

struct SongPlay;
struct PlayerShip;
struct EmitPacketNode;

// Fills g_ship_host from song play. The lane-input step stays null until
// the lane step is linked in.
void play_ship_host_install();
// The ship's and the timed items' preset packets (ShipPresetUser): each
// packet's command-arena bytes are kept for the frame, and the particle
// draw's report of a packet inside them counts it drawn once
// (g_ship_draw_counts.drawn). A frame keeps up to kShipPacketRanges
// packets a user; the rest are queued but not followed
// (g_ship_draw_counts.untracked).
constexpr u32 kShipPacketRanges = 128;
void play_ship_packet_queued(u32 user, const u8* from, const u8* to);
void play_ship_packet_drawn(const EmitPacketNode* packet);

// The tutorial's operations of the ship host (play_tutor.cpp).
struct ShipHostOps;
void play_tutor_host_fill(ShipHostOps* ops);
// "zorvane: tutorial: ...": the coach's counts since the process began.
u32 tutor_line(char* out, u32 size);

// Fills g_object_host (game/ship/object_host.h), what the chart objects
// and beat objects call in song play.
void play_object_host_install();
