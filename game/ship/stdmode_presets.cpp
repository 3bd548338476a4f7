// The standard level mode's effect presets: the lane templates its lanes
// copy and turn, the timed items' strike, the effect tables' four records,
// the turn template, and the event targets' break-up burst.
// Rows: ours where the table of authored values (docs/particles.md) says so.
#include "game/ship/stdmode_presets.h"

#include "engine/fx/fx_pools.h"
#include "game/ship/timed_items.h"

// The definitions start zeroed, and each has one row below that holds its address and its authored
// values. They have to exist ahead of the rows and the effect table, which point at them.
EmitterDef fxdef_std_lane_a{};
EmitterDef fxdef_std_lane_b{};
EmitterDef fxdef_std_items{};
EmitterDef fxdef_std_lane_c{};
EmitterDef fxdef_std_lane_d{};
EmitterDef fxdef_std_table0{};
EmitterDef fxdef_std_table1{};
EmitterDef fxdef_std_table2{};
EmitterDef fxdef_std_table3{};
EmitterDef fxdef_std_turned{};
EmitterDef fxdef_event_target{};

namespace {

using F = FxField;

// The order of the rows matters: the pool burst picks them by index, 5 for fxdef_std_table0, 7 for
// fxdef_std_table2 and 4 for fxdef_std_lane_d. A row inserted before one of these would silently
// change the burst, so new rows belong at the end or the indices must move along. The array size
// also sets the number of registration nodes and the count in g_stdmode_presets.
constexpr FxPresetRow kStdmodePresetsRows[] = {
    {"fxdef_std_lane_a", &fxdef_std_lane_a, 0x24114, 219, 2, 1, 40,
     {1.8f, 2, 1, 0, 0}, {0.6667f, 0.8f, 1, 0.5f, 1, 0, 0}, {-1, -2, 1, 0, 0}, false,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::radius, {0, 0.5f, 1, 0, 0}}, {F::colour_angle, {-1.047198f}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_std_lane_b", &fxdef_std_lane_b, 0x24114, 227, 2, 0, 600,
     {0.3f, 0.35f, 1, 0, 0}, {0.4f, 0.6f, 1, 1, 1, 0, 0}, {7, 15, 1, 0, 0}, false,
     FxColourFill::all, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}}},
    {"fxdef_std_items", &fxdef_std_items, 0x984, 243, 0, 0, 1200,
     {0.15f, 0.2f, 1, 0, 0}, {2, 3, 1, 0.5f, 1, 0, 0}, {10, 15, 1, 0, 0}, false,
     FxColourFill::all, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::cone, {0.9f, 1}}}},
    {"fxdef_std_lane_c", &fxdef_std_lane_c, 0x24114, 216, 2, 0, 500,
     {0.25f, 0.35f, 1, 0, 0}, {2, 2.5f, 1, 0.5f, 1, 0, 0}, {7, 10, 1, 0, 0}, true,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}}},
    {"fxdef_std_lane_d", &fxdef_std_lane_d, 0x24114, 248, 2, 0, 2000,
     {0.2f, 0.3f, 1, 0, 0}, {0.1f, 0.2f, 1, 0.5f, 1, 0, 0}, {15, 20, 1, 0, 0}, false,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {}},
    {"fxdef_std_table0", &fxdef_std_table0, 0x20984, 240, 1, 2, 240,
     {0.3f, 0.5f, 1, 0, 0}, {0.75f, 1, 1, 0.5f, 1, 0, 0}, {6, 8, 1, 0, 0}, true,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_std_table1", &fxdef_std_table1, 0x20914, 260, 1, 2, 90,
     {0.1f, 0.15f, 1, 0, 0}, {0.5f, 0.75f, 1, 0.5f, 1, 0, 0}, {4, 6, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_std_table2", &fxdef_std_table2, 0x24114, 223, 2, 2, 45,
     {0.1f, 0.15f, 1, 0, 0}, {0.8f, 1, 1, 0.5f, 1, 0, 0}, {4, 6, 1, 0, 0}, false,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::cone, {0.9f, 1}}}},
    {"fxdef_std_table3", &fxdef_std_table3, 0x24114, 248, 2, 2, 60,
     {0.1f, 0.2f, 1, 0, 0}, {0.1f, 0.2f, 1, 1, 1, 0, 0}, {15, 20, 1, 0, 0}, false,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_std_turned", &fxdef_std_turned, 0x24114, 219, 2, 0, 30,
     {0.35f, 0.4f, 1, 0, 0}, {1, 2, 1, 0.5f, 1, 0, 0}, {0, 1, 1, 0, 0}, true,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}}},
    {"fxdef_event_target", &fxdef_event_target, 0x20984, 247, 1, 0, 150,
     {0.3f, 0.5f, 1, 0, 0}, {2, 3.5f, 1, 0.5f, 1, 0, 0}, {10, 15, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::drag, {4}}, {F::perturb_bias, {0.5f}}}},
};

// One node for each row, sized from the rows so that the two cannot drift apart. Static storage
// keeps the nodes alive after registration returns.
EffectRegistration g_stdmode_presets_nodes[std::size(kStdmodePresetsRows)];

// The pool burst: the first effect table record's sparks and the third's
// flare at once, the second lane strike a moment later, and a short light.
constexpr FxCompositeDesc kStdPool = {
    {{&kStdmodePresetsRows[5], 0.0f, 0.3f}, {&kStdmodePresetsRows[7], 0.0f, 0.15f},
     {&kStdmodePresetsRows[4], 0.05f, 0.2f}, {}, {}},
    {}, nullptr, 0.0f,
    2.0f, 0.4f, 0.2f, {1.0f, 0.85f, 0.6f}, 3.0f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};

// Takes just the address of the burst, which is defined further down, so the order of the two does
// not matter.
const FxCompositeEntry kStdmodeComposites[] = {{"fxcomp_std_pool", &fxcomp_std_pool}};
EffectRegistration g_stdmode_composite_nodes[std::size(kStdmodeComposites)];

// Returns true so that it can stand as the last operand in the anchor's initialiser, which is what
// runs it.
bool stdmode_composites_register() {
  fx_register_composites(kStdmodeComposites, g_stdmode_composite_nodes);
  // Ties the identifier kFxCompStdPool to the burst, so that code holding only the identifier can
  // reach it.
  fx_composite_preset_set(kFxCompStdPool, &fxcomp_std_pool);
  return true;
}

}  // namespace

// Built during constant initialisation, before any dynamic initialiser runs. Registration at
// program start therefore finds a finished definition, whichever source is initialised first.
constinit CompositeEffectDef fxcomp_std_pool = fx_composite_build(kStdPool);
// The count is written out by hand and must grow with kStdmodeComposites; the node array follows
// by itself.
const FxCompositeTable g_stdmode_composites = {"the standard level mode", kStdmodeComposites, 1};

// The effect table (ours): the lead pair takes each lane colour's two
// turns with full keys; the beam pair keeps its own hue and is tinted per
// lane colour through its keys.
const StdEffectTableRecord kStdEffectTable[kStdEffectRecords] = {
    {&fxdef_std_table0,
     {{0.0f, {1, 1, 1, 1}},
      {1.2566371f, {1, 1, 1, 1}},
      {2.5132742f, {1, 1, 1, 1}},
      {-2.5132742f, {1, 1, 1, 1}},
      {-1.2566371f, {1, 1, 1, 1}}},
     0},
    {&fxdef_std_table1,
     {{0.35f, {1, 1, 1, 1}},
      {1.6f, {1, 1, 1, 1}},
      {2.85f, {1, 1, 1, 1}},
      {-2.2f, {1, 1, 1, 1}},
      {-0.9f, {1, 1, 1, 1}}},
     0},
    {&fxdef_std_table2,
     {{0.0f, {1, 0.8f, 0.7f, 1}},
      {0.0f, {0.8f, 1, 0.7f, 1}},
      {0.0f, {0.6f, 0.9f, 1, 1}},
      {0.0f, {0.9f, 0.6f, 1, 1}},
      {0.0f, {1, 0.7f, 0.9f, 1}}},
     0},
    {&fxdef_std_table3,
     {{0.0f, {1, 0.9f, 0.8f, 0.9f}},
      {0.0f, {0.9f, 1, 0.8f, 0.9f}},
      {0.0f, {0.8f, 0.9f, 1, 0.9f}},
      {0.0f, {1, 0.8f, 1, 0.9f}},
      {0.0f, {0.9f, 0.9f, 1, 0.9f}}},
     0},
};

// Makes one lane colour's version of a table effect in out, leaving the shared preset as the
// source. The first record's angles are multiples of a fifth of a turn, wrapped into -pi to pi:
// copy 3 would be 216 degrees and is stored as -144, or -2.5132742. The third record keeps angle 0
// and varies its factors instead.
void stdmode_effect_copy(EmitterDef* out, const StdEffectTableRecord& record, u32 copy) {
  // An index out of range falls back to copy 0, so a bad lane number still gives a usable colour.
  const StdEffectCopy& c = record.copies[copy < kStdEffectCopies ? copy : 0];
  // Has to come first, since it fills out with the preset that the next two calls adjust.
  fx_copy(out, *record.preset);
  fx_copy_set_angle(out, c.angle);
  fx_copy_scale_keys(out, c.factors);
  // Comes last, after the angle and the keys have their final values; a later edit would need
  // another compile.
  fx_copy_compile(out);
}

// The turned copies index the items' hue offsets, so their number has to equal the number of item
// lanes. A change to one constant alone stops the build here.
static_assert(kStdTurnedCopies == kItemLanes);

// Makes the turn template's copy for one lane, with an index out of range treated as 0.
void stdmode_turned_copy(EmitterDef* out, u32 copy) {
  // The turn table is the lanes' hue offsets, in degrees.
  const i32 degrees = kItemHueOffsets[copy < kStdTurnedCopies ? copy : 0];
  // The factor is pi / 180, so an offset of 90 degrees becomes about 1.5708 radians. Source and
  // angle go in together, with no separate angle or compile call as in stdmode_effect_copy.
  fx_copy_turned(out, fxdef_std_turned, static_cast<f32>(degrees) * 0.017453292f);
}

const FxPresetTable g_stdmode_presets = {"the standard level mode", kStdmodePresetsRows, static_cast<u32>(std::size(kStdmodePresetsRows))};

// Kept by the link (the library's link options name it).
extern const bool zv_stdmode_presets_anchor;
// Its initialiser does the registering as a side effect: rows first, then composites, and the
// composites only if the rows report success. It stands after the node arrays because dynamic
// initialisation within a source runs in order of definition. The extern declaration above gives
// the constant external linkage; a plain namespace-scope const would be local and could not be
// named to the linker.
const bool zv_stdmode_presets_anchor =
    fx_register_rows<kStdmodePresetsRows>(g_stdmode_presets_nodes) && stdmode_composites_register();
