// The opening credits' effects (see credits_opening_presets.h). Rows: ours.
#include "game/screens/credits_opening_presets.h"

#include "engine/fx/fx_pools.h"

// Describes the opening's effects as constant tables and registers them while static objects are
// being initialised. The definitions here start zeroed; their numbers stand in the preset rows,
// and a row names the definition it belongs to by pointer. The composites point at rows of the
// same table, so one preset can serve several bursts. Two further tables pair the names with the
// objects for code outside.
EmitterDef fxdef_open_trail{};
EmitterDef fxdef_open_sparks{};
EmitterDef fxdef_open_glow{};
EmitterDef fxdef_open_smoke{};
EmitterDef fxdef_open_streaks{};

namespace {

using F = FxField;

// The order of the rows is part of the data: the composites below take rows by index (1 sparks, 2
// glow, 3 smoke, 4 streaks). Add a new row at the end, or renumber those uses.
constexpr FxPresetRow kOpenPresetRows[] = {
    {"fxdef_open_trail", &fxdef_open_trail, 0x24914, 215, 0, 0, 90,
     {0.6f, 0.9f, 1, 0, 0}, {0.2f, 0.5f, 1, 1, 1, 0, 0}, {4, 8, 1, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.95f, 1}}, {F::drag, {2}}}},
    {"fxdef_open_sparks", &fxdef_open_sparks, 0x24114, 248, 2, 0, 160,
     {0.3f, 0.6f, 1, 0, 0}, {0.1f, 0.25f, 1, 1, 1, 0, 0}, {12, 20, 1, 0, 0}, false,
     FxColourFill::range, {1, 0.7f, 0.3f, 0.6f, 1, 0.9f, 0.6f, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::acceleration, {0, -12, 0}}}},
    {"fxdef_open_glow", &fxdef_open_glow, 0x24114, 249, 3, 0, 30,
     {0.4f, 0.7f, 1, 0, 0}, {2, 4, 1, 0.5f, 1, 0, 0}, {0, 1, 1, 0, 0}, true,
     FxColourFill::range, {0.6f, 0.7f, 1, 0.4f, 0.9f, 1, 1, 0.8f},
     {{F::spin, {1.570796f, 3.141593f, 1, 1, 1, 0, 0}}, {F::perturb_bias, {0.5f}}}},
    {"fxdef_open_smoke", &fxdef_open_smoke, 0x20984, 247, 17, 0, 40,
     {1.0f, 1.6f, 1, 0, 0}, {1, 3, 1, 0.5f, 1, 0, 0}, {2, 5, 1, 0, 0}, true,
     FxColourFill::range, {0.3f, 0.3f, 0.3f, 0.3f, 0.5f, 0.5f, 0.5f, 0.6f},
     {{F::spin, {0.5f, 1.570796f, 1, 1, 1, 0, 0}}, {F::drag, {3}}}},
    {"fxdef_open_streaks", &fxdef_open_streaks, 0x24914, 215, 0, 0, 60,
     {0.5f, 0.8f, 1, 0, 0}, {0.05f, 0.12f, 1, 1, 1, 0, 0}, {40, 70, 1, 0, 0}, false,
     FxColourFill::range, {0.8f, 0.8f, 1, 0.5f, 1, 1, 1, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
};

// Storage for the registration, one node to a row; the size follows the table, so a new row needs
// no change here.
EffectRegistration g_open_preset_nodes[std::size(kOpenPresetRows)];

// Sparks and glow in the first two of five slots; the empty braces leave the others without a row.
constexpr FxCompositeDesc kOpenSpot = {
    {{&kOpenPresetRows[1], 0.0f, 0.3f}, {&kOpenPresetRows[2], 0.0f, 0.5f}, {}, {}, {}},
    {}, nullptr, 0.0f,
    3.0f, 0.6f, 0.1f, {1.0f, 0.8f, 0.6f}, 2.0f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};
// The one composite of the three that uses the smoke row.
constexpr FxCompositeDesc kOpenRig = {
    {{&kOpenPresetRows[1], 0.0f, 0.5f}, {&kOpenPresetRows[3], 0.0f, 1.0f}, {&kOpenPresetRows[2], 0.0f, 0.3f}, {}, {}},
    {}, nullptr, 0.0f,
    3.0f, 0.8f, 0.1f, {1.0f, 0.6f, 0.3f}, 2.5f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};
// Takes the streaks in place of the sparks, with the same glow row as the other two.
constexpr FxCompositeDesc kOpenPath = {
    {{&kOpenPresetRows[4], 0.0f, 0.2f}, {&kOpenPresetRows[2], 0.0f, 0.4f}, {}, {}, {}},
    {}, nullptr, 0.0f,
    3.0f, 0.5f, 0.1f, {0.7f, 0.8f, 1.0f}, 2.0f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};

// Holds addresses only, so it can stand before the composites' definitions; the header has already
// declared them.
const FxCompositeEntry kOpenComposites[] = {
    {"fxcomp_open_spot", &fxcomp_open_spot},
    {"fxcomp_open_rig", &fxcomp_open_rig},
    {"fxcomp_open_path", &fxcomp_open_path}};
EffectRegistration g_open_composite_nodes[std::size(kOpenComposites)];

}  // namespace

// constinit makes the compiler reject a build that cannot be done at compile time, so these are
// complete before any dynamic initialiser runs, in whatever order those come.
constinit CompositeEffectDef fxcomp_open_spot = fx_composite_build(kOpenSpot);
constinit CompositeEffectDef fxcomp_open_rig = fx_composite_build(kOpenRig);
constinit CompositeEffectDef fxcomp_open_path = fx_composite_build(kOpenPath);
const FxCompositeTable g_open_composites = {"the opening credits", kOpenComposites,
                                            static_cast<u32>(std::size(kOpenComposites))};
const FxPresetTable g_open_presets = {"the opening credits", kOpenPresetRows,
                                      static_cast<u32>(std::size(kOpenPresetRows))};

// Kept by the link (the library's link options name it).
extern const bool zv_open_presets_anchor;
// Rows go first, and the composites are registered only if that call returned true, because &&
// stops at false. The extern declaration above gives the constant external linkage; a plain
// namespace-scope const would be private to this file.
const bool zv_open_presets_anchor = fx_register_rows<kOpenPresetRows>(g_open_preset_nodes) &&
                                    fx_register_composites(kOpenComposites, g_open_composite_nodes);
