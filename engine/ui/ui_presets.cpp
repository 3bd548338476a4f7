// The UI elements' edge presets: the glitter line, dots and streaks the
// element styles point to.
// Rows: ours where the table of authored values (docs/particles.md) says so.
#include "engine/ui/ui_presets.h"

EmitterDef fxdef_ui_glitter_line{};
EmitterDef fxdef_ui_glitter_dots{};
EmitterDef fxdef_ui_glitter_streaks{};

namespace {

using F = FxField;

constexpr FxPresetRow kUiPresetsRows[] = {
    {"fxdef_ui_glitter_line", &fxdef_ui_glitter_line, 0x24114, 208, 0, 0, 2000,
     {0.3f, 0.325f, 1, 0, 0}, {0.002f, 0.015f, 1, 0.5f, 1, 0, 0}, {0.08f, 0.02f, 1, 0, 0}, false,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::packet_blocks, {3}}, {F::time_scale, {2}}, {F::azimuth, {-1.570796f, 1.570796f}}, {F::acceleration, {0, -10, 0}}}},
    {"fxdef_ui_glitter_dots", &fxdef_ui_glitter_dots, 0x24114, 208, 0, 0, 300,
     {0.2f, 0.225f, 1, 0, 0}, {0.007f, 0.015f, 1, 0.5f, 1, 0, 0}, {0.025f, 0.13f, 1, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::time_scale, {2}}}},
    {"fxdef_ui_glitter_streaks", &fxdef_ui_glitter_streaks, 0x24114, 209, 0, 0, 50,
     {0.7f, 0.725f, 1, 0, 0}, {0.003f, 0.005f, 1, 1, 1, 0, 0}, {0.055f, 0.1f, 1, 0, 0}, false,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::azimuth, {-1.570796f, 1.570796f}}}},
};

EffectRegistration g_ui_presets_nodes[std::size(kUiPresetsRows)];

}  // namespace

const FxPresetTable g_ui_presets = {"UI elements", kUiPresetsRows, static_cast<u32>(std::size(kUiPresetsRows))};

// Kept by the link (the library's link options name it).
extern const bool zv_ui_presets_anchor;
const bool zv_ui_presets_anchor = fx_register_rows<kUiPresetsRows>(g_ui_presets_nodes);
