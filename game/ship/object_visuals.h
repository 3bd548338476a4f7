#pragma once
// The chart objects' and beat objects' emitters, built at every level-group
// swap (song play's systems reset) from fixed templates: per lane colour the
// chart objects' trail and their two triples (arrival, burst), turned by
// the lane's two hue offsets, and the beat objects' trail, head, break and
// glow emitters with the one shared break emitter. The draws read them.
#include "engine/fx/fx_packets.h"

constexpr u32 kObjectVisualLanes = 5;
constexpr u32 kObjectEmitters = 7;  // 0 the trail, 1-3 arrival, 4-6 burst

// The templates the lanes copy, filled once (idempotent).
extern EmitterDef fxdef_chart_template;
extern EmitterDef fxdef_chart_obj0, fxdef_chart_obj1, fxdef_chart_obj2, fxdef_chart_obj3, fxdef_chart_obj4,
    fxdef_chart_obj5;
extern EmitterDef fxdef_lane_obj0, fxdef_lane_obj1, fxdef_lane_obj2, fxdef_lane_obj3;
extern EmitterDef fxdef_lane_obj;  // the shared break emitter
void stdmode_object_templates_init();

struct ObjectLaneVisuals {
  EmitterDef emitters[kObjectEmitters];
  f32 longest[2];  // the largest life of the arrival and of the burst triple
};

// The beat objects' emitters of a lane colour.
enum BeatEmitter : u32 { kBeatTrailEmitter, kBeatHeadEmitter, kBeatBreakEmitter, kBeatGlowEmitter, kBeatEmitters };

struct ObjectVisuals {
  ObjectLaneVisuals lanes[kObjectVisualLanes];
  EmitterDef beat[kObjectVisualLanes][kBeatEmitters];
  u8 ready;       // the chart objects' lanes are built
  u8 beat_ready;  // the beat objects' lanes are built
};
extern ObjectVisuals g_object_visuals;
// The lanes' two hue offsets, degrees.
extern const i32 kObjectHueOffsets[kObjectVisualLanes][2];

void stdmode_objects_visuals_init();
void stdmode_beat_visuals_init();
