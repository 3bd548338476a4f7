// The player HUD's effect presets: per kind its sparks, panel and jet, the
// small arc pair, the large arc triple with the line burst.
// Rows: ours where the table of authored values (docs/particles.md) says so.
#include "game/screens/hud_presets.h"

// Defines eleven emitter definitions, value-initialised here, and hands them with a table of
// authored values to the effect system during static initialisation. A row ties a name to the
// address of its definition, and the last line of the file passes the table and an equally long
// node array to fx_register_rows. Other code reaches a preset through the extern names in the
// header, so a preset needs its definition, its row and its extern declaration kept in step.
EmitterDef fxdef_hud_sparks_k0{};
EmitterDef fxdef_hud_sparks_k1{};
EmitterDef fxdef_hud_panel_k0{};
EmitterDef fxdef_hud_panel_k1{};
EmitterDef fxdef_hud_jet_k0{};
EmitterDef fxdef_hud_jet_k1{};
EmitterDef fxdef_hud_arc_small_a{};
EmitterDef fxdef_hud_arc_small_b{};
EmitterDef fxdef_hud_arc_large_a{};
EmitterDef fxdef_hud_arc_large_b{};
EmitterDef fxdef_hud_line_burst{};

namespace {

using F = FxField;

// The fields are positional, and the string and the pointer must name the same definition, so a
// copied row needs both changed. The length of the colour list goes with the fill mode: 20 numbers
// for all, 8 for range, 16 for keys. The trailing list holds tagged extras, so rows may carry
// different ones; the k1 jet sets dir_scale where the k0 jet does not.
constexpr FxPresetRow kHudPresetsRows[] = {
    {"fxdef_hud_sparks_k0", &fxdef_hud_sparks_k0, 0x24114, 209, 0, 1, 80,
     {0.2f, 0.225f, 1, 0, 0}, {0.08f, 0.1f, 1, 1, 1, 0, 0}, {0, 7, 1, 0, 0}, false,
     FxColourFill::all, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_hud_sparks_k1", &fxdef_hud_sparks_k1, 0x24114, 209, 0, 1, 60,
     {0.425f, 0.525f, 1, 0, 0}, {0.1f, 0.125f, 1, 1, 1, 0, 0}, {0, 8, 1, 0, 0}, false,
     FxColourFill::all, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_hud_panel_k0", &fxdef_hud_panel_k0, 0x24114, 208, 0, 0, 400,
     {0.14f, 0.165f, 1, 0, 0}, {0.055f, 0.07f, 1, 1, 1, 0, 0}, {3, 4, 1, 0, 0}, false,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_hud_panel_k1", &fxdef_hud_panel_k1, 0x24114, 208, 0, 0, 350,
     {0.1f, 0.125f, 1, 0, 0}, {0.075f, 0.1f, 1, 1, 1, 0, 0}, {2, 4, 1, 0, 0}, false,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_hud_jet_k0", &fxdef_hud_jet_k0, 0x24114, 208, 0, 0, 80,
     {0.3f, 0.325f, 1, 0, 0}, {0.095f, 0.15f, 1, 0.5f, 1, 0, 0}, {3, 6, 1, 0, 0}, false,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::cone, {0.9f, 1}}, {F::drag, {4}}}},
    {"fxdef_hud_jet_k1", &fxdef_hud_jet_k1, 0x24114, 208, 0, 0, 220,
     {0.5f, 0.525f, 1, 0, 0}, {0.065f, 0.14f, 1, 0.5f, 1, 0, 0}, {4, 8, 1, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::cone, {0.9f, 1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::drag, {4}}}},
    {"fxdef_hud_arc_small_a", &fxdef_hud_arc_small_a, 0x24114, 208, 0, 0, 400,
     {0.4f, 0.425f, 1, 0, 0}, {0.119f, 0.194f, 1, 0.5f, 1, 0, 0}, {-0.505f, -1.136f, 1, 0, 0}, false,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::azimuth, {-1.570796f, 1.570796f}}, {F::dir_scale, {1, 1, 0.5f}}, {F::drag, {4}}}},
    {"fxdef_hud_arc_small_b", &fxdef_hud_arc_small_b, 0x24114, 258, 2, 0, 200,
     {0.3f, 0.325f, 1, 0, 0}, {0.031f, 0.283f, 1, 0.5f, 1, 0, 0}, {0, 0, 0, 0, 0}, false,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_hud_arc_large_a", &fxdef_hud_arc_large_a, 0x24114, 208, 0, 0, 300,
     {0.4f, 0.425f, 1, 0, 0}, {0.1f, 0.15f, 1, 0.5f, 1, 0, 0}, {-4, -9, 1, 0, 0}, false,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::azimuth, {-1.570796f, 1.570796f}}, {F::dir_scale, {1, 1, 0.5f}}, {F::drag, {4}}}},
    {"fxdef_hud_arc_large_b", &fxdef_hud_arc_large_b, 0x24114, 258, 2, 0, 50,
     {0.3f, 0.325f, 1, 0, 0}, {0.0245f, 0.224f, 1, 0.5f, 1, 0, 0}, {0, 0, 0, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::azimuth, {-1.570796f, 1.570796f}}}},
    {"fxdef_hud_line_burst", &fxdef_hud_line_burst, 0x24114, 258, 2, 0, 1,
     {0.3f, 0.325f, 1, 0, 0}, {0.0245f, 0.224f, 1, 0, 1, 0, 0}, {0, 0, 0, 0, 0}, false,
     FxColourFill::keys, {0.5f, 0.3f, 1, 0.75f, 1, 1, 1, 2, 0, 0, 0, 0, 1, 1.5f, 1.5f, 2},
     {{F::packet_blocks, {3}}, {F::box0, {-1, 0, 1, 1, 0, 1}}}},
};

// Sized from the table, so adding a row adds its node as well. The nodes have static storage and
// so outlive the registration call that receives them.
EffectRegistration g_hud_presets_nodes[std::size(kHudPresetsRows)];

}  // namespace

// The table carries its own row count because the array's length is lost once it is held through a
// pointer. The extern declaration in the header gives this const object external linkage.
const FxPresetTable g_hud_presets = {"the player HUD", kHudPresetsRows, static_cast<u32>(std::size(kHudPresetsRows))};

// Kept by the link (the library's link options name it).
extern const bool zv_hud_presets_anchor;
// Its initialiser does the registering, so the bool matters for that side effect. It stands last
// because dynamic initialisation within one source file follows the order of definition. Without
// the extern declaration above, a namespace-scope const would have internal linkage and the link
// options could not name it.
const bool zv_hud_presets_anchor = fx_register_rows<kHudPresetsRows>(g_hud_presets_nodes);
