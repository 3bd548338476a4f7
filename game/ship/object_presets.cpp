// The chart objects' and per-lane beat objects' effect presets: the hue
// template and object tables they copy per kind and lane, and the shared
// break emitter.
// Rows: ours where the table of authored values (docs/particles.md) says so.
#include "game/ship/object_presets.h"

// Holds the effect definitions of the chart and lane objects as data and registers them with the
// effect library during static initialisation. Each definition starts empty. Its row in the table
// pairs its address with a name and the authored values, and the registration takes the whole
// table with one node per row. The object visuals call fx_presets_init before they copy from these
// definitions, so that each lane's copy starts from a compiled template.
EmitterDef fxdef_chart_template{};
// Chart presets 0 to 2 become a lane's emitters 1 to 3 (arrival) and presets 3 to 5 its emitters 4
// to 6 (burst), so the number in the name is one less than the emitter's index.
EmitterDef fxdef_chart_obj0{};
EmitterDef fxdef_chart_obj1{};
EmitterDef fxdef_chart_obj2{};
EmitterDef fxdef_chart_obj3{};
EmitterDef fxdef_chart_obj4{};
EmitterDef fxdef_chart_obj5{};
// stdmode_beat_visuals_init copies the four numbered presets below for each lane but not this one,
// so it gets no lane's hue turn there.
EmitterDef fxdef_lane_obj{};
// Presets 0 to 3 become a lane's trail, head, break and glow emitters in that order. The first
// three are turned to the lane's hue; the last has its colour gain scaled instead.
EmitterDef fxdef_lane_obj0{};
EmitterDef fxdef_lane_obj1{};
EmitterDef fxdef_lane_obj2{};
EmitterDef fxdef_lane_obj3{};

namespace {

using F = FxField;

constexpr FxPresetRow kObjectPresetsRows[] = {
    {"fxdef_chart_template", &fxdef_chart_template, 0x24114, 270, 2, 0, 30,
     {0.25f, 0.5f, 1, 0, 0}, {1, 1.5f, 1, 0.5f, 1, 0, 0}, {0.5f, 1, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}}},
    {"fxdef_chart_obj0", &fxdef_chart_obj0, 0x24114, 249, 2, 0, 300,
     {0.5f, 1, 1, 0, 0}, {0.2f, 0.3f, 1, 0.5f, 1, 0, 0}, {3, 7, 1, 0, 0}, false,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::perturb_bias, {0.5f}}}},
    {"fxdef_chart_obj1", &fxdef_chart_obj1, 0x24114, 216, 3, 0, 30,
     {0.3f, 0.5f, 1, 0, 0}, {5, 8, 1, 0.5f, 1, 0, 0}, {0, 0, 0, 0, 0}, true,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}}},
    {"fxdef_chart_obj2", &fxdef_chart_obj2, 0x24114, 248, 2, 0, 300,
     {0.2f, 0.3f, 1, 0, 0}, {0.1f, 0.2f, 1, 1, 1, 0, 0}, {10, 15, 1, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_chart_obj3", &fxdef_chart_obj3, 0x24114, 249, 2, 0, 300,
     {0.1f, 0.3f, 1, 0, 0}, {0.2f, 0.3f, 1, 0.5f, 1, 0, 0}, {6, 13, 1, 0, 0}, false,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::perturb_bias, {0.5f}}}},
    {"fxdef_chart_obj4", &fxdef_chart_obj4, 0x24114, 216, 3, 0, 30,
     {0.1f, 0.3f, 1, 0, 0}, {2, 5, 1, 0.5f, 1, 0, 0}, {0, 0, 0, 0, 0}, true,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}}},
    {"fxdef_chart_obj5", &fxdef_chart_obj5, 0x24114, 248, 2, 0, 300,
     {0.1f, 0.15f, 1, 0, 0}, {0.1f, 0.2f, 1, 1, 1, 0, 0}, {10, 20, 1, 0, 0}, false,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_lane_obj", &fxdef_lane_obj, 0x984, 243, 1, 0, 50,
     {0.15f, 0.2f, 1, 0, 0}, {1, 1.5f, 1, 0.5f, 1, 0, 0}, {3, 5, 1, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_lane_obj0", &fxdef_lane_obj0, 0x24114, 270, 3, 0, 40,
     {0.25f, 0.33f, 1, 0, 0}, {0.5f, 1, 1, 0.5f, 1, 0, 0}, {1, 4, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_lane_obj1", &fxdef_lane_obj1, 0x24114, 270, 3, 0, 200,
     {0.25f, 0.33f, 1, 0, 0}, {0.8f, 1.5f, 1, 0.5f, 1, 0, 0}, {5, 10, 1, 0, 0}, true,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_lane_obj2", &fxdef_lane_obj2, 0x24114, 268, 3, 0, 150,
     {0.15f, 0.25f, 1, 0, 0}, {0.4f, 0.6f, 1, 0.5f, 1, 0, 0}, {8, 12, 1, 0, 0}, true,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_lane_obj3", &fxdef_lane_obj3, 0x20984, 240, 1, 0, 20,
     {0.25f, 0.33f, 1, 0, 0}, {1.5f, 2.5f, 1, 0.5f, 1, 0, 0}, {2, 3, 1, 0, 0}, true,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
};

// Sized from the table, so a new row gets its node without a second edit. Static storage keeps the
// nodes valid after the registration call returns.
EffectRegistration g_object_presets_nodes[std::size(kObjectPresetsRows)];

}  // namespace

const FxPresetTable g_object_presets = {"chart and lane objects", kObjectPresetsRows, static_cast<u32>(std::size(kObjectPresetsRows))};

// Kept by the link (the library's link options name it).
extern const bool zv_object_presets_anchor;
// Initialising this constant is what runs the registration. A const at namespace scope has
// internal linkage by default; the extern declaration above makes its name visible to the linker.
const bool zv_object_presets_anchor = fx_register_rows<kObjectPresetsRows>(g_object_presets_nodes);
