// The level-scene glare's two presets, rewritten by each glare burst.
// Rows: ours where the table of authored values (docs/particles.md) says so.
#include "engine/fx/fx_glare_presets.h"

EmitterDef fxdef_scene_glare_a{};
EmitterDef fxdef_scene_glare_b{};

namespace {

using F = FxField;

constexpr FxPresetRow kFxGlarePresetsRows[] = {
    {"fxdef_scene_glare_a", &fxdef_scene_glare_a, 0x24914, 215, 0, 0, 30,
     {2, 2, 1, 0, 0}, {0.055f, 0.15f, 1, 1, 1, 0, 0}, {60, 90, 1, 0, 0}, false,
     FxColourFill::range, {0.2f, 0.2f, 0.2f, 0.15f, 0.35f, 0.35f, 0.35f, 0.3f},
     {{F::packet_blocks, {2}}, {F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::box0, {0, 0, 0, -1, 0, 0}}, {F::box1, {0, -1, 0, 0, 1, 0}}, {F::cone, {-1, -1}}}},
    {"fxdef_scene_glare_b", &fxdef_scene_glare_b, 0x24914, 215, 0, 0, 30,
     {2, 2, 1, 0, 0}, {0.055f, 0.15f, 1, 1, 1, 0, 0}, {180, 360, 1, 0, 0}, false,
     FxColourFill::range, {0.2f, 0.2f, 0.2f, 0.15f, 0.35f, 0.35f, 0.35f, 0.3f},
     {{F::packet_blocks, {2}}, {F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::box0, {0, 0, 0, -1, 0, 0}}, {F::box1, {0, -1, 0, 0, 1, 0}}, {F::cone, {-1, -1}}}},
};

EffectRegistration g_fx_glare_presets_nodes[std::size(kFxGlarePresetsRows)];

}  // namespace

const FxPresetTable g_glare_presets = {"level-scene glare", kFxGlarePresetsRows, static_cast<u32>(std::size(kFxGlarePresetsRows))};

// Kept by the link (the library's link options name it).
extern const bool zv_fx_glare_presets_anchor;
const bool zv_fx_glare_presets_anchor = fx_register_rows<kFxGlarePresetsRows>(g_fx_glare_presets_nodes);
