/*
 * Builds the per-lane emitters, colours and random ranges that the chart and beat objects are
 * drawn with, all stored in g_object_visuals. Two set-up functions do this, one for the chart
 * objects and one for the beat objects. Each first makes sure that the library templates are
 * ready, then copies them lane by lane and changes the copies' hue, texture slot or gain, leaving
 * the templates untouched. Each raises its own ready flag last, so neither depends on the other
 * having run.
 */
#include "game/ship/object_visuals.h"

#include <cmath>

#include "engine/fx/fx_preset.h"
#include "engine/gfx/family.h"

ObjectVisuals g_object_visuals{};
// The first angle turns the chart trail and the beat objects' trail, head and break, the second
// the first emitter of each triple, the third the other two. In each row the second equals the
// first and the third lies 20 degrees further on.
const i32 kObjectHueAngles[kObjectVisualLanes][3] = {
    {-170, -170, -150}, {-30, -30, -10}, {-75, -75, -55}, {90, 90, 110}, {-50, -50, -30}};
const u16 kObjectKindSlots[kObjectVisualLanes] = {270, 249, 216, 248, 243};

namespace {

constexpr f32 kObjVisPi = 3.14159265f;
constexpr f32 kObjVisDegree = 0.017453292f;


constexpr f32 kObjVisWordScale = 1.0f / 4294967296.0f;

// The lanes' draw parameters (one template, the lanes copy it) and their
// colour words: dome, glow, trail tint, burst tint.
constexpr ObjectDrawParams kObjVisParams = {{0.0f, 0.0f, 1.0f, 0.0f}, 0.05f, 0.2f, 1.0f, 1.0f, 1.0f, 1.0f,
                                            {0.0f, 0.0f, 0.0f, 0.0f}};
// Within a lane the glow is the dome's colour at alpha 0x80, the trail tint lies about halfway
// from the dome's colour to white and the burst tint about three quarters. For lane 0 the green
// 00FF00 gives 80FF80 and C0FFC0.
constexpr u32 kObjVisLaneWords[kObjectVisualLanes][kObjectLaneWords] = {
    {0xFF00FF00u, 0x8000FF00u, 0xFF80FF80u, 0xFFC0FFC0u}, {0xFFFF0000u, 0x80FF0000u, 0xFFFF8080u, 0xFFFFC0C0u},
    {0xFF808000u, 0x80808000u, 0xFFC0C080u, 0xFFE0E0C0u}, {0xFF0000FFu, 0x800000FFu, 0xFF8080FFu, 0xFFC0C0FFu},
    {0xFF804C00u, 0x80804C00u, 0xFFC0A680u, 0xFFE0D3C0u}};

// {start, end} of each range of the three ribbon-style templates; the
// first two are our own.
struct ObjVisSpan {
  f32 start;
  f32 end;
};
constexpr ObjVisSpan kObjVisRibbon[kBeatRibbonRanges] = {{0.3f, 0.6f}, {0.07f, 0.2f}, {0.5f, 1.5f}};
constexpr ObjVisSpan kObjVisStyleFirst[6] = {{0.2f, 0.4f},  {0.025f, 0.05f}, {0.6f, 0.8f},
                                             {6.2831853f, 12.566371f}, {0.1f, 0.2f}, {0.5f, 1.0f}};
constexpr ObjVisSpan kObjVisStyleSecond[6] = {{0.3f, 0.5f}, {0.04f, 0.08f}, {0.5f, 0.9f},
                                              {3.1415927f, 6.2831853f}, {0.2f, 0.4f}, {0.25f, 0.75f}};
// The third style is the ribbon draw record's: its five ranges, the wave
// periods 1 and 3, the range [0.2, 0.3] and the limits 2 and 10.
constexpr ObjVisSpan kObjVisStyleThird[5] = {{0.2f, 0.4f}, {0.025f, 0.05f}, {0.6f, 0.8f}, {6.2831853f, 12.566371f},
                                             {0.1f, 0.2f}};
constexpr f32 kObjVisWavePeriods[2] = {1.0f, 3.0f};
constexpr ObjVisSpan kObjVisWaveExtra = {0.2f, 0.3f};
constexpr f32 kObjVisWaveLimits[2] = {2.0f, 10.0f};
constexpr f32 kObjVisWaveTail = 10.0f;

// Folds the 2^-32 into the span, so a draw needs one multiplication and one addition. For {0.3,
// 0.6} the word 0x80000000 is half the range and gives 0.3 + 0.15 = 0.45.
ObjectRange obj_vis_range(ObjVisSpan s) { return ObjectRange{s.start, (s.end - s.start) * kObjVisWordScale}; }


}  // namespace

void stdmode_object_templates_init() { fx_presets_init(); }

void stdmode_objects_visuals_init() {
  stdmode_object_templates_init();
  // The order is the emitter index: 0 the trail, 1 to 3 arrival, 4 to 6 burst. The angle choice
  // and the longest lives below rely on it.
  const EmitterDef* from[kObjectEmitters] = {&fxdef_chart_template, &fxdef_chart_obj0, &fxdef_chart_obj1,
                                             &fxdef_chart_obj2,     &fxdef_chart_obj3, &fxdef_chart_obj4,
                                             &fxdef_chart_obj5};
  for (u32 lane = 0; lane < kObjectVisualLanes; ++lane) {
    ObjectLaneVisuals& l = g_object_visuals.lanes[lane];
    // The trail: the template with the kind's texture slot, turned by the
    // kind's angle. Each triple (arrival 1-3, burst 4-6): its first preset
    // turned by the kind's second angle, the other two by its third.
    fx_copy(&l.emitters[0], *from[0]);
    fx_copy_set_slot(&l.emitters[0], kObjectKindSlots[lane]);
    fx_copy_turn(&l.emitters[0], static_cast<f32>(kObjectHueAngles[lane][0]) * kObjVisDegree);
    // Compiled last, after the slot and the turn have changed the copy.
    fx_copy_compile(&l.emitters[0]);
    for (u32 e = 1; e < kObjectEmitters; ++e) {
      // The conditional binds loosest, so emitters 1 and 4 take angle 1 and the rest angle 2. In
      // lane 0 that is -170 degrees for 1 and 4 and -150 for 2, 3, 5 and 6.
      const u32 angle = e == 1 || e == 4 ? 1 : 2;
      fx_copy_turned(&l.emitters[e], *from[e], static_cast<f32>(kObjectHueAngles[lane][angle]) * kObjVisDegree);
    }
    l.longest[0] = std::fmax(std::fmax(emit_def_max_life(&l.emitters[1]), emit_def_max_life(&l.emitters[2])),
                             emit_def_max_life(&l.emitters[3]));
    l.longest[1] = std::fmax(std::fmax(emit_def_max_life(&l.emitters[4]), emit_def_max_life(&l.emitters[5])),
                             emit_def_max_life(&l.emitters[6]));
    l.params = kObjVisParams;
    for (u32 w = 0; w < kObjectLaneWords; ++w) l.words[w] = kObjVisLaneWords[lane][w];
  }
  g_object_visuals.ready = 1;
}

// Unpacks the shader word: 0x040C7910 gives family 1, permutation 3 and vertex format 15. The
// family is tested for null before its permutation count is read, and the count before the array
// is indexed.
IDirect3DVertexDeclaration9** stdmode_ribbon_perm_slot_fetch() {
  const u32 w = kBeatRibbonShaderWord;
  const ShaderFamily* family = gfx_family((w >> 26) & 31);
  const u32 index = (w >> 18) & 0xFF;
  if (family == nullptr || index >= family->permutation_count) return nullptr;
  return gfx_perm_slot_get(&family->permutations[index], (w >> 11) & 0x7F);
}

void stdmode_beat_visuals_init() {
  stdmode_object_templates_init();
  ObjectVisuals& v = g_object_visuals;
  // A null slot does not stop the set-up: the ranges and emitters below are built all the same, so
  // beat_ready says nothing about the ribbon shader.
  v.ribbon_permutation_slot = stdmode_ribbon_perm_slot_fetch();
  for (u32 i = 0; i < kBeatRibbonRanges; ++i) v.ribbon[i] = obj_vis_range(kObjVisRibbon[i]);
  for (u32 i = 0; i < 6; ++i) {
    v.styles.first[i] = obj_vis_range(kObjVisStyleFirst[i]);
    v.styles.second[i] = obj_vis_range(kObjVisStyleSecond[i]);
  }
  for (u32 i = 0; i < 5; ++i) v.styles.third[i] = obj_vis_range(kObjVisStyleThird[i]);
  const f32 two_pi = 2.0f * kObjVisPi;
  // The start is the rate of the shorter period, 2π / 1 = 6.28, and the end 2π / 3 = 2.09, so this
  // span is negative and larger words give slower waves.
  v.styles.wave.rate = obj_vis_range(ObjVisSpan{two_pi / kObjVisWavePeriods[0], two_pi / kObjVisWavePeriods[1]});
  v.styles.wave.extra = obj_vis_range(kObjVisWaveExtra);
  v.styles.wave.limit = std::fmax(kObjVisWaveLimits[0], kObjVisWaveLimits[1]);
  v.styles.wave.tail[0] = kObjVisWaveTail;
  v.styles.wave.tail[1] = kObjVisWaveTail;
  for (u32 lane = 0; lane < kObjectVisualLanes; ++lane) {
    const f32 turn = static_cast<f32>(kObjectHueAngles[lane][0]) * kObjVisDegree;
    EmitterDef* e = g_object_visuals.beat[lane];
    fx_copy_turned(&e[kBeatTrailEmitter], fxdef_lane_obj0, turn);
    fx_copy_turned(&e[kBeatHeadEmitter], fxdef_lane_obj1, turn);
    fx_copy_turned(&e[kBeatBreakEmitter], fxdef_lane_obj2, turn);
    // The glow keeps its hue; its colour gain carries the lane's colour.
    fx_copy(&e[kBeatGlowEmitter], fxdef_lane_obj3);
    // Runs from 0.6 in lane 0 to 1.0 in lane 4. The fourth factor stays 1, so only the first three
    // channels are scaled.
    const f32 gain = 0.6f + 0.1f * static_cast<f32>(lane);
    const f32 factors[4] = {gain, gain, gain, 1.0f};
    fx_copy_scale_keys(&e[kBeatGlowEmitter], factors);
    fx_copy_compile(&e[kBeatGlowEmitter]);
  }
  g_object_visuals.beat_ready = 1;
}
