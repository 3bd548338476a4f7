// The level-select map's preset: the warp effect its far warps emit.
// Rows: ours where the table of authored values (docs/particles.md) says so.
#include "game/screens/map_presets.h"

EmitterDef fxdef_map_marker{};

namespace {

using F = FxField;

constexpr FxPresetRow kMapPresetsRows[] = {
    {"fxdef_map_marker", &fxdef_map_marker, 0x20984, 247, 0, 2, 220,
     {0.55f, 0.55f, 1, 0, 0}, {1, 2, 1, 0.5f, 1, 0, 0}, {10, 15, 1, 0, 0}, true,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::cone, {0.9f, 1}}, {F::drag, {4}}}},
};

EffectRegistration g_map_presets_nodes[std::size(kMapPresetsRows)];

}  // namespace

const FxPresetTable g_map_presets = {"the level-select map", kMapPresetsRows, static_cast<u32>(std::size(kMapPresetsRows))};

// Kept by the link (the library's link options name it).
extern const bool zv_map_presets_anchor;
const bool zv_map_presets_anchor = fx_register_rows<kMapPresetsRows>(g_map_presets_nodes);
