#include "game/ship/object_visuals.h"

#include <cmath>

EmitterDef fxdef_chart_template{};
EmitterDef fxdef_chart_obj0{}, fxdef_chart_obj1{}, fxdef_chart_obj2{}, fxdef_chart_obj3{}, fxdef_chart_obj4{},
    fxdef_chart_obj5{};
EmitterDef fxdef_lane_obj0{}, fxdef_lane_obj1{}, fxdef_lane_obj2{}, fxdef_lane_obj3{};
EmitterDef fxdef_lane_obj{};
ObjectVisuals g_object_visuals{};
const i32 kObjectHueOffsets[kObjectVisualLanes][2] = {{-170, -150}, {-30, -10}, {-75, -55}, {90, 110}, {-50, -30}};

namespace {

constexpr f32 kObjVisPi = 3.14159265f;
constexpr f32 kObjVisDegree = 0.017453292f;

// {definition, base preset, rate, life min, life max}: each template is a
// copy of a preset of the effects system with its own rate and lives.
struct ObjVisTemplateRow {
  EmitterDef* def;
  const EmitterDef* base;
  f32 rate;
  f32 life_min;
  f32 life_max;
};

bool g_obj_vis_templates_ready = false;

f32 obj_vis_wrap(f32 a) {
  while (a > kObjVisPi) a -= 2.0f * kObjVisPi;
  while (a < -kObjVisPi) a += 2.0f * kObjVisPi;
  return a;
}

void obj_vis_turned(EmitterDef* out, const EmitterDef& from, f32 turn) {
  *out = from;
  emit_def_set_f32(out, kEmitColourAngle, obj_vis_wrap(emit_def_f32(out, kEmitColourAngle) + turn));
  emit_def_compile(out);
}

}  // namespace

void stdmode_object_templates_init() {
  if (g_obj_vis_templates_ready) return;
  fx_presets_init();
  const ObjVisTemplateRow rows[] = {
      {&fxdef_chart_template, &fxdef_std_lane_a, 60.0f, 0.3f, 0.4f},
      {&fxdef_chart_obj0, &fxdef_std_lane_c, 400.0f, 0.2f, 0.3f},
      {&fxdef_chart_obj1, &fxdef_std_lane_d, 800.0f, 0.15f, 0.25f},
      {&fxdef_chart_obj2, &fxdef_std_lane_b, 300.0f, 0.25f, 0.35f},
      {&fxdef_chart_obj3, &fxdef_std_lane_c, 600.0f, 0.3f, 0.45f},
      {&fxdef_chart_obj4, &fxdef_std_lane_d, 1200.0f, 0.2f, 0.3f},
      {&fxdef_chart_obj5, &fxdef_std_lane_b, 500.0f, 0.35f, 0.5f},
      {&fxdef_lane_obj0, &fxdef_std_lane_a, 80.0f, 0.4f, 0.6f},
      {&fxdef_lane_obj1, &fxdef_std_lane_b, 200.0f, 0.5f, 0.7f},
      {&fxdef_lane_obj2, &fxdef_std_lane_c, 500.0f, 0.3f, 0.4f},
      {&fxdef_lane_obj3, &fxdef_std_lane_a, 40.0f, 0.2f, 0.3f},
      {&fxdef_lane_obj, &fxdef_std_items, 900.0f, 0.2f, 0.3f},
  };
  for (const ObjVisTemplateRow& r : rows) {
    *r.def = *r.base;
    emit_def_set_f32(r.def, kEmitRate, r.rate);
    emit_def_set_f32(r.def, kEmitLife, r.life_min);
    emit_def_set_f32(r.def, kEmitLife + 4, r.life_max);
    emit_def_compile(r.def);
  }
  g_obj_vis_templates_ready = true;
}

void stdmode_objects_visuals_init() {
  stdmode_object_templates_init();
  const EmitterDef* from[kObjectEmitters] = {&fxdef_chart_template, &fxdef_chart_obj0, &fxdef_chart_obj1,
                                             &fxdef_chart_obj2,     &fxdef_chart_obj3, &fxdef_chart_obj4,
                                             &fxdef_chart_obj5};
  for (u32 lane = 0; lane < kObjectVisualLanes; ++lane) {
    ObjectLaneVisuals& l = g_object_visuals.lanes[lane];
    // The trail and the arrival triple turn by the first offset, the burst
    // triple by the second.
    for (u32 e = 0; e < kObjectEmitters; ++e) {
      const f32 turn = static_cast<f32>(kObjectHueOffsets[lane][e < 4 ? 0 : 1]) * kObjVisDegree;
      obj_vis_turned(&l.emitters[e], *from[e], turn);
    }
    l.longest[0] = std::fmax(std::fmax(emit_def_max_life(&l.emitters[1]), emit_def_max_life(&l.emitters[2])),
                             emit_def_max_life(&l.emitters[3]));
    l.longest[1] = std::fmax(std::fmax(emit_def_max_life(&l.emitters[4]), emit_def_max_life(&l.emitters[5])),
                             emit_def_max_life(&l.emitters[6]));
  }
  g_object_visuals.ready = 1;
}

void stdmode_beat_visuals_init() {
  stdmode_object_templates_init();
  for (u32 lane = 0; lane < kObjectVisualLanes; ++lane) {
    const f32 turn = static_cast<f32>(kObjectHueOffsets[lane][0]) * kObjVisDegree;
    EmitterDef* e = g_object_visuals.beat[lane];
    obj_vis_turned(&e[kBeatTrailEmitter], fxdef_lane_obj0, turn);
    obj_vis_turned(&e[kBeatHeadEmitter], fxdef_lane_obj1, turn);
    obj_vis_turned(&e[kBeatBreakEmitter], fxdef_lane_obj2, turn);
    // The glow keeps its hue; its colour gain carries the lane's colour.
    e[kBeatGlowEmitter] = fxdef_lane_obj3;
    const f32 gain = 0.6f + 0.1f * static_cast<f32>(lane);
    for (u32 c = 0; c < 3; ++c) emit_def_set_f32(&e[kBeatGlowEmitter], kEmitColourGain + 4 * c, gain);
    emit_def_compile(&e[kBeatGlowEmitter]);
  }
  g_object_visuals.beat_ready = 1;
}
