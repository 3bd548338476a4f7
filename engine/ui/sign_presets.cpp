// The menu signs' effect presets: the anchor pair, per kind the sparks and
// the panel.
// Rows: ours where the table of authored values (docs/particles.md) says so.
#include "engine/ui/sign_presets.h"

// These definitions start out value-initialised and hold no settings of their own. The values
// stand in the row table further down, where each row pairs a name string with the address of one
// of these objects, so a new definition needs a row there as well as its extern line in the
// header.
EmitterDef fxdef_sign_anchor_a{};
EmitterDef fxdef_sign_anchor_b{};
EmitterDef fxdef_sign_sparks_k0{};
EmitterDef fxdef_sign_sparks_k1{};
EmitterDef fxdef_sign_sparks_k2{};
EmitterDef fxdef_sign_sparks_k3{};
EmitterDef fxdef_sign_panel_k0{};
EmitterDef fxdef_sign_panel_k13{};
EmitterDef fxdef_sign_panel_k2{};

namespace {

using F = FxField;

// Rows that belong together repeat the same colours and must be edited together: the eight values
// of panel_k0, panel_k13 and panel_k2 open the lists of sparks_k0, sparks_k1 and sparks_k2, while
// anchor_a shares those of sparks_k2 and anchor_b those of sparks_k3. A range fill lists eight
// values here, an all fill twenty. The three panels differ from one another just in the count
// (7000, 900, 300) and the colours.
constexpr FxPresetRow kSignPresetsRows[] = {
    {"fxdef_sign_anchor_a", &fxdef_sign_anchor_a, 0x20914, 212, 0, 0, 50,
     {0.1f, 0.15f, 1, 0, 0}, {0.3f, 0.5f, 1, 0.5f, 1, 0, 0}, {3, 4, 1, 0, 0}, false,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_sign_anchor_b", &fxdef_sign_anchor_b, 0x20184, 223, 0, 0, 20,
     {0.2f, 0.3f, 1, 0, 0}, {0.3f, 0.5f, 1, 0.5f, 1, 0, 0}, {2, 3, 1, 0, 0}, false,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::emit_phase, {0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_sign_sparks_k0", &fxdef_sign_sparks_k0, 0x24114, 209, 0, 1, 200,
     {0.325f, 0.425f, 1, 0, 0}, {0.15f, 0.2f, 1, 1, 1, 0, 0}, {0, 10, 1, 0, 0}, false,
     FxColourFill::all, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::fade_fraction, {0.5f}}, {F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_sign_sparks_k1", &fxdef_sign_sparks_k1, 0x24114, 209, 0, 1, 80,
     {0.625f, 0.725f, 1, 0, 0}, {0.125f, 0.2f, 1, 1, 1, 0, 0}, {0, 12, 1, 0, 0}, false,
     FxColourFill::all, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_sign_sparks_k2", &fxdef_sign_sparks_k2, 0x24114, 209, 0, 1, 80,
     {0.1f, 0.15f, 1, 0, 0}, {0.125f, 0.2f, 1, 1, 1, 0, 0}, {0, 12, 1, 0, 0}, false,
     FxColourFill::all, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_sign_sparks_k3", &fxdef_sign_sparks_k3, 0x24114, 209, 0, 1, 80,
     {0.575f, 0.625f, 1, 0, 0}, {0.125f, 0.2f, 1, 1, 1, 0, 0}, {0, 12, 1, 0, 0}, false,
     FxColourFill::all, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_sign_panel_k0", &fxdef_sign_panel_k0, 0x24114, 209, 0, 0, 7000,
     {0.1f, 0.125f, 1, 0, 0}, {0.075f, 0.1f, 1, 1, 1, 0, 0}, {5, 14, 1, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_sign_panel_k13", &fxdef_sign_panel_k13, 0x24114, 209, 0, 0, 900,
     {0.1f, 0.125f, 1, 0, 0}, {0.075f, 0.1f, 1, 1, 1, 0, 0}, {5, 14, 1, 0, 0}, false,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_sign_panel_k2", &fxdef_sign_panel_k2, 0x24114, 209, 0, 0, 300,
     {0.1f, 0.125f, 1, 0, 0}, {0.075f, 0.1f, 1, 1, 1, 0, 0}, {5, 14, 1, 0, 0}, false,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
};

// One registration node per row, sized from the table so that a new row gets its node without a
// second edit. The array is static because registration is handed the nodes themselves.
EffectRegistration g_sign_presets_nodes[std::size(kSignPresetsRows)];

}  // namespace

// The row count is taken from the array, so it cannot drift from the table when rows are added or
// removed.
const FxPresetTable g_sign_presets = {"menu signs", kSignPresetsRows, static_cast<u32>(std::size(kSignPresetsRows))};

// Kept by the link (the library's link options name it).
extern const bool zv_sign_presets_anchor;
// The call in the initialiser registers the rows, so it takes effect just by this object being
// linked in. A const at namespace scope has internal linkage by default; the extern declaration
// before it gives the symbol external linkage, without which the link options could not name it.
const bool zv_sign_presets_anchor = fx_register_rows<kSignPresetsRows>(g_sign_presets_nodes);
