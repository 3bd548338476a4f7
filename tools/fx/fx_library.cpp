// The effect library's tables, and the definitions the key list serves:
// the scene presets given in full, every library preset, the copies the
// game makes of its templates (turned hues, the timed items' second
// stream, the standard mode's effect-table and turned copies, the ship
// flights' lane emitters and lane composites) and every composite's
// members.
#include "tools/fx/fx_library.h"

#include "engine/fx/fx_composite.h"
#include "engine/fx/fx_glare_presets.h"
#include "engine/fx/fx_scene_handlers.h"
#include "engine/fx/fx_scene_presets.h"
#include "engine/ui/sign_presets.h"
#include "engine/ui/ui_presets.h"
#include "game/environments/env_presets.h"
#include "game/environments/scene91_demo_elements.h"
#include "game/modes/mode_presets.h"
#include "game/play/field_presets.h"
#include "game/screens/credits_presets.h"
#include "game/screens/hud_presets.h"
#include "game/screens/map_presets.h"
#include "game/ship/object_presets.h"
#include "game/ship/ship_flights.h"
#include "game/ship/ship_presets.h"
#include "game/ship/stdmode_presets.h"
#include "tools/fx/fx_keylist.h"

namespace {
const FxPresetTable* const kPresetTables[] = {
    &g_ship_presets, &g_stdmode_presets, &g_object_presets, &g_mode_presets,    &g_field_presets, &g_map_presets,
    &g_hud_presets,  &g_sign_presets,    &g_ui_presets,     &g_credits_presets, &g_glare_presets, &g_env_presets,
};
const FxCompositeTable* const kCompositeTables[] = {&g_stdmode_composites, &g_mode_composites, &g_credits_composites};
const FxLibrary kLibrary = {kPresetTables, static_cast<u32>(std::size(kPresetTables)), kCompositeTables,
                            static_cast<u32>(std::size(kCompositeTables))};

// Presets the game copies with a turned hue.
bool turned_template(const std::string& name) {
  for (const char* prefix : {"fxdef_std_", "fxdef_chart_", "fxdef_lane_obj", "fxdef_mode_list"}) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}
}  // namespace

const FxLibrary& fx_library() { return kLibrary; }

namespace fxkeys {

std::vector<NamedDef> listed_definitions() {
  std::vector<NamedDef> defs = scene_definitions();
  fx_presets_init();
  const FxLibrary& lib = fx_library();
  for (u32 t = 0; t < lib.preset_tables; ++t) {
    const FxPresetTable& table = *lib.presets[t];
    for (u32 i = 0; i < table.count; ++i) {
      const FxPresetRow& row = table.rows[i];
      defs.push_back({row.name, *row.def});
      const std::string name = row.name;
      if (turned_template(name)) {
        NamedDef turned{name + " turned by a lane's hue", {}};
        fx_copy_turned(&turned.def, *row.def, 1.0f);
        defs.push_back(turned);
      }
      if (name == "fxdef_std_lane_a") {
        NamedDef second{name + " as the timed items' second stream", {}};
        fx_copy_turned(&second.def, *row.def, 1.0f);
        emit_def_set_f32(&second.def, kEmitRate, 30.0f);
        for (u32 c = 0; c < 4; ++c) emit_def_set_f32(&second.def, kEmitColourAtten + 4 * c, 0.0f);
        fx_copy_compile(&second.def);
        defs.push_back(second);
      }
    }
  }
  // The standard mode's effect-table copies and turned copies, as the mode
  // makes them.
  for (u32 k = 0; k < kStdEffectRecords; ++k) {
    for (u32 c = 0; c < kStdEffectCopies; ++c) {
      NamedDef copy{"the effect table's record " + std::to_string(k) + " copy " + std::to_string(c), {}};
      stdmode_effect_copy(&copy.def, kStdEffectTable[k], c);
      defs.push_back(copy);
    }
  }
  for (u32 c = 0; c < kStdTurnedCopies; ++c) {
    NamedDef copy{"fxdef_std_turned copy " + std::to_string(c), {}};
    stdmode_turned_copy(&copy.def, c);
    defs.push_back(copy);
  }
  // The ship flights' lane emitters and the members of their lane
  // composites, as their visuals make them.
  stdmode_flights_visuals_init();
  for (u32 k = 0; k < kFlightEmitterKinds; ++k) {
    for (u32 c = 0; c < kFlightLanes; ++c) {
      defs.push_back({"the flights' emitter " + std::to_string(k) + " lane colour " + std::to_string(c),
                      g_flight_visuals.defs[k][c]});
    }
  }
  for (u32 c = 0; c < kFlightLanes; ++c) {
    for (u32 u = 0; u < kFxOriginUnits; ++u) {
      defs.push_back({"the flights' lane composite " + std::to_string(c) + " origin " + std::to_string(u),
                      g_flight_visuals.composites[c].effect.origin_units[u].def});
    }
  }
  for (u32 t = 0; t < lib.composite_tables; ++t) {
    const FxCompositeTable& table = *lib.composites[t];
    for (u32 i = 0; i < table.count; ++i) {
      const CompositeEffectDef& c = *table.entries[i].composite;
      const std::string name = table.entries[i].name;
      for (u32 u = 0; u < kFxOriginUnits; ++u)
        defs.push_back({name + " origin " + std::to_string(u), c.origin_units[u].def});
      for (u32 u = 0; u < kFxTrailUnits; ++u)
        defs.push_back({name + " trail " + std::to_string(u), c.trail_units[u].def});
      defs.push_back({name + " final", c.final_def});
      if (c.cloud_a.bytes[kEmitPacketType] != 0) defs.push_back({name + " cloud a", c.cloud_a});
      if (c.cloud_b.bytes[kEmitPacketType] != 0) defs.push_back({name + " cloud b", c.cloud_b});
    }
  }
  // The background scene's presets, then the fitted copies that type 91's
  // stand-in elements make of the fitted types' templates.
  for (u32 i = 0; i < g_scene_presets.count; ++i) defs.push_back({g_scene_presets.rows[i].name, *g_scene_presets.rows[i].def});
  const SceneParticleElement* demo = scene91_demo_elements();
  for (u32 i = 0; i < kScene91DemoElements; ++i) {
    if (!fx_scene_type_fitted(demo[i].type)) continue;
    Mat34 frame;
    f32 ratio = 0.0f;
    Vec4 translation{};
    if (!fx_derived_frame(demo[i].matrix, &frame, &ratio, &translation)) continue;
    u32 n = 0;
    const EffectPlacement* p = fx_scene_placements(demo[i].type, &n);
    for (u32 k = 0; k < n; ++k) {
      NamedDef copy{"", {}};
      for (u32 r = 0; r < g_scene_presets.count; ++r) {
        if (g_scene_presets.rows[r].def == p[k].def) copy.name = std::string(g_scene_presets.rows[r].name) + " fitted to a stand-in element";
      }
      fx_derived_copy(&copy.def, *p[k].def, ratio);
      defs.push_back(copy);
    }
  }
  return defs;
}

}  // namespace fxkeys
