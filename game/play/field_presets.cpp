// The play field's glow preset.
// Rows: ours where the table of authored values (docs/particles.md) says so.
#include "game/play/field_presets.h"

EmitterDef fxdef_field_glow{};

namespace {

using F = FxField;

constexpr FxPresetRow kFieldPresetsRows[] = {
    {"fxdef_field_glow", &fxdef_field_glow, 0x20984, 243, 0, 0, 30,
     {1, 1, 1, 0, 0}, {2, 3, 1, 0.5f, 1, 0, 0}, {1, 1, 1, 0, 0}, true,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::cone, {0.9f, 1}}}},
};

EffectRegistration g_field_presets_nodes[std::size(kFieldPresetsRows)];

}  // namespace

const FxPresetTable g_field_presets = {"the play field", kFieldPresetsRows, static_cast<u32>(std::size(kFieldPresetsRows))};

// Kept by the link (the library's link options name it).
extern const bool zv_field_presets_anchor;
const bool zv_field_presets_anchor = fx_register_rows<kFieldPresetsRows>(g_field_presets_nodes);
