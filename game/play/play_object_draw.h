#pragma once
// The chart objects' draw on song play's side: each part in view (entered,
// still ahead of the visual position and not struck before it) is its
// lane's lit dome laid on the play plane at its place for the visual
// position. The five domes are built at every song-play systems reset.
#include "engine/core/types.h"
#include "game/play/chart_renders.h"

struct ChartObjectPool;

constexpr u32 kObjectDomes = 5;
extern LitDome g_object_domes[kObjectDomes];

struct ObjectDrawCounts {
  u64 parts;    // parts laid
  u64 refused;  // dome draws refused
  u64 packets;  // effect packets submitted
};
extern ObjectDrawCounts g_object_draw_counts;

// A lit dome per lane colour; returns the domes built.
u32 stdmode_objects_meshes_init();
void stdmode_objects_meshes_release();
// Song play's side of stdmode_chart_objects_draw.
void play_chart_objects_draw(ChartObjectPool* pool);
