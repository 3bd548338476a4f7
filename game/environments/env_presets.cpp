// The environments' effect presets: scene type 132's emitters and layers,
// the drift of type 96 and of type 91's settings.
// Rows: ours where the table of authored values (docs/particles.md) says so.
#include "game/environments/env_presets.h"

// These objects are defined ahead of the table because its rows store their addresses. Static
// storage makes those addresses constants, which a constexpr table needs.
EmitterDef fxdef_env132_emitter_a{};
EmitterDef fxdef_env132_emitter_b{};
EmitterDef fxdef_env132_layer0_a{};
EmitterDef fxdef_env132_layer0_b{};
EmitterDef fxdef_env132_layer1_a{};
EmitterDef fxdef_env132_layer1_b{};
EmitterDef fxdef_env96_drift{};
EmitterDef fxdef_env91_drift{};

namespace {

using F = FxField;

// The table is constexpr because it is passed to fx_register_rows as a template argument. Each row
// pairs a definition's name with its address, so the two must be changed together. The number of
// colour values follows the fill: the range rows give 8 and the all rows give 20. Settings that
// only some rows need go in the closing list as field and value pairs. The last two rows hold
// equal values but fill separate definitions, so one can be tuned without moving the other.
constexpr FxPresetRow kEnvPresetsRows[] = {
    {"fxdef_env132_emitter_a", &fxdef_env132_emitter_a, 0x24114, 249, 2, 0, 30,
     {1, 1, 1, 0, 0}, {0.25f, 0.5f, 1, 0.5f, 1, 0, 0}, {10, 20, 1, 0, 0}, false,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::cone, {0.9f, 1}}, {F::drag, {4}}}},
    {"fxdef_env132_emitter_b", &fxdef_env132_emitter_b, 0x24114, 216, 2, 0, 120,
     {0.04f, 0.05f, 1, 0, 0}, {3, 4, 1, 0.5f, 1, 0, 0}, {0, 0, 0, 0, 0}, false,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::radius, {0, 0.5f, 1, 0, 0}}, {F::colour_angle, {-1.047198f}}}},
    {"fxdef_env132_layer0_a", &fxdef_env132_layer0_a, 0x20984, 247, 1, 2, 700,
     {0.8f, 1, 1, 0, 0}, {3.5f, 4.5f, 1, 0.5f, 1, 0, 0}, {15, 25, 1, 0, 0}, true,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_env132_layer0_b", &fxdef_env132_layer0_b, 0x24114, 250, 3, 2, 80,
     {0.15f, 0.25f, 1, 0, 0}, {1, 2, 1, 0.5f, 1, 0, 0}, {10, 15, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::tiles, {2, 2}}, {F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_env132_layer1_a", &fxdef_env132_layer1_a, 0x20984, 247, 1, 2, 1000,
     {0.65f, 0.75f, 1, 0, 0}, {3.5f, 4.5f, 1, 0.5f, 1, 0, 0}, {30, 40, 1, 0, 0}, true,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_env132_layer1_b", &fxdef_env132_layer1_b, 0x24114, 250, 3, 2, 120,
     {0.2f, 0.3f, 1, 0, 0}, {1, 1.5f, 1, 0.5f, 1, 0, 0}, {15, 20, 1, 0, 0}, true,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::tiles, {2, 2}}, {F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_env96_drift", &fxdef_env96_drift, 0x24114, 219, 2, 1, 300,
     {0.2f, 0.4f, 1, 0, 0}, {0.5f, 2, 1, 0, 0.5f, 0, 0}, {-1, -2, 1, 0, 0}, true,
     FxColourFill::all, {0.8f, 0.8f, 0.8f, 0.8f, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1},
     {{F::radius, {0.1f, 0.5f, 1, 0, 0}}, {F::colour_angle, {-1.396263f}}, {F::acceleration, {-7.5f, 0, 0}}}},
    {"fxdef_env91_drift", &fxdef_env91_drift, 0x24114, 219, 2, 1, 300,
     {0.2f, 0.4f, 1, 0, 0}, {0.5f, 2, 1, 0, 0.5f, 0, 0}, {-1, -2, 1, 0, 0}, true,
     FxColourFill::all, {0.8f, 0.8f, 0.8f, 0.8f, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1},
     {{F::radius, {0.1f, 0.5f, 1, 0, 0}}, {F::colour_angle, {-1.396263f}}, {F::acceleration, {-7.5f, 0, 0}}}},
};

// One registration node per row, sized from the table so that a new row gets its node without a
// second edit. The nodes have static storage and so outlast the registration call that receives
// them.
EffectRegistration g_env_presets_nodes[std::size(kEnvPresetsRows)];

}  // namespace

// The rows have internal linkage, so this is how other files reach them; the count is taken from
// the array and cannot drift from it.
const FxPresetTable g_env_presets = {"the environments", kEnvPresetsRows, static_cast<u32>(std::size(kEnvPresetsRows))};

// Kept by the link (the library's link options name it).
extern const bool zv_env_presets_anchor;
// The rows are registered as a side effect of initialising this constant. The extern declaration
// above is needed because a const at namespace scope otherwise has internal linkage, and the
// linker could not find it by name.
const bool zv_env_presets_anchor = fx_register_rows<kEnvPresetsRows>(g_env_presets_nodes);
