#pragma once
// The chart objects' and beat objects' emitters, built at every level-group
// swap (song play's systems reset) from fixed templates: per object kind
// (one per lane colour) the chart objects' trail with the kind's texture
// slot and hue angle and their two triples (arrival, burst) turned by the
// kind's two further angles, and the beat objects' trail, head, break and
// glow emitters with the one shared break emitter. The draws read them.
#include "engine/fx/fx_packets.h"
#include "game/ship/object_presets.h"

class IDirect3DVertexDeclaration9;

constexpr u32 kObjectVisualLanes = 5;
constexpr u32 kObjectEmitters = 7;  // 0 the trail, 1-3 arrival, 4-6 burst

// The library templates the lanes copy (object_presets.h), compiled once
// (fx_presets_init; idempotent).
void stdmode_object_templates_init();

// The chart objects' draw parameters, one block per lane copied from a
// fixed template: the plane the domes lie on, the arrival lead and the
// burst's tail (seconds), the packets' strengths and the dome's scale.
struct ObjectDrawParams {
  f32 plane[4];
  f32 arrival_lead;
  f32 burst_tail;
  f32 trail_strength;
  f32 arrival_strength;
  f32 burst_strength;
  f32 dome_scale;
  f32 reserved[4];
};
static_assert(sizeof(ObjectDrawParams) == 56, "the draw parameters are a 56-byte block");

// A lane's four colour words (ARGB): the dome, its glow, the trail's tint
// and the burst's tint.
enum ObjectLaneWord : u32 { kObjectDomeWord, kObjectGlowWord, kObjectTrailWord, kObjectBurstWord, kObjectLaneWords };

struct ObjectLaneVisuals {
  EmitterDef emitters[kObjectEmitters];
  f32 longest[2];  // the largest life of the arrival and of the burst triple
  ObjectDrawParams params;
  u32 words[kObjectLaneWords];
};

// A random range as the draws use it: start + span × a 32-bit word.
struct ObjectRange {
  f32 start;
  f32 span;  // (end - start) × 2^-32
};
// The wave of the third ribbon style: its angular rate between 2π over
// each of two periods, one more range, the larger of two limits and two
// fields of 10.
struct BeatRibbonWave {
  ObjectRange rate;
  ObjectRange extra;
  f32 limit;
  f32 tail[2];
};
// The beat ribbons' three styles, the first drawn by the catch effect.
struct BeatRibbonStyles {
  ObjectRange first[6];
  ObjectRange second[6];
  ObjectRange third[5];
  BeatRibbonWave wave;
};
// The ribbons' three ranges: width, texture stretch and phase rate.
enum BeatRibbonRange : u32 { kBeatRibbonWidth, kBeatRibbonStretch, kBeatRibbonRate, kBeatRibbonRanges };

// The beat objects' emitters of a lane colour.
enum BeatEmitter : u32 { kBeatTrailEmitter, kBeatHeadEmitter, kBeatBreakEmitter, kBeatGlowEmitter, kBeatEmitters };

struct ObjectVisuals {
  ObjectLaneVisuals lanes[kObjectVisualLanes];
  EmitterDef beat[kObjectVisualLanes][kBeatEmitters];
  ObjectRange ribbon[kBeatRibbonRanges];
  BeatRibbonStyles styles;
  // The ribbon shader's permutation slot for the ribbons' vertex format,
  // fetched at set-up (its declaration filled); null while the family is
  // not registered or the slot array could not be made.
  IDirect3DVertexDeclaration9** ribbon_permutation_slot;
  u8 ready;                     // the chart objects' lanes are built
  u8 beat_ready;                // the beat objects' lanes are built
};
extern ObjectVisuals g_object_visuals;
// Per object kind (one per lane colour): its hue angle and its two further
// hue angles, degrees, and its texture slot (the library's particle slots).
extern const i32 kObjectHueAngles[kObjectVisualLanes][3];
extern const u16 kObjectKindSlots[kObjectVisualLanes];

// The beat ribbons' shader word: family slot (bits 26-30), permutation
// (bits 18-25) and vertex format (bits 11-17) of the ribbon shader.
constexpr u32 kBeatRibbonShaderWord = 0x040C7910;
// The ribbon shader's permutation slot for the ribbons' format, filled with
// the format's declaration when empty; null while the word's family is not
// registered or lacks the permutation.
IDirect3DVertexDeclaration9** stdmode_ribbon_perm_slot_fetch();

void stdmode_objects_visuals_init();
void stdmode_beat_visuals_init();
