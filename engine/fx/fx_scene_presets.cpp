// The background scene's particle presets: the emitter effects that the
// scene particle handlers place at the scene's elements, named after the
// element type that uses each and its placement (a, b, c). The further
// fields' values, the colour keys and which presets turn their sprites are
// ours (docs/particles.md, the scene presets' authored values); the four
// presets given in full are exact.
#include "engine/fx/fx_scene_presets.h"

#include <iterator>

// Supplies the scene's particle presets as compile-time data: 61 value-initialised, writable
// emitter definitions, and a constant table whose rows hold the values, each row with the address
// of the definition it describes. The definitions stand first because the rows take their
// addresses; the rows stand before the table descriptor and the registration that use them. Two
// rows are copies of two others with only name and definition replaced. The last definition runs
// the registration during static initialisation, with the rows and one node for each, so a static
// initialiser that runs earlier in another unit can't count on these definitions holding their
// values.
EmitterDef fxdef_el93_a{};
// Only first placements (a) set emit_phase to 0 in their rows; the b and c rows leave the field
// out. Copying an a row to start a second placement brings that entry along.
EmitterDef fxdef_el93_b{};
EmitterDef fxdef_el102_a{};
EmitterDef fxdef_el102_b{};
EmitterDef fxdef_el104_a{};
EmitterDef fxdef_el104_b{};
// The first two spin values are -3 and 3, so the midpoint is 0. el106_a uses -3 and 2, midpoint
// -0.5, and is therefore not interchangeable with this preset although most of the two rows agree.
EmitterDef fxdef_el105_a{};
EmitterDef fxdef_el106_a{};
EmitterDef fxdef_el107_a{};
// el107_a, el108_a and el109_a repeat the same colour keys, packet_blocks, dir_scale and
// velocity_madd, each in its own row. Nothing ties them together, so a change to what they have in
// common must be made three times.
EmitterDef fxdef_el108_a{};
EmitterDef fxdef_el109_a{};
EmitterDef fxdef_el114_a{};
// Sets osc_period and osc_min but no osc_max, as do el130_a, el136_a and el143_b. Only el124_b
// gives both ends of the oscillation.
EmitterDef fxdef_el114_b{};
EmitterDef fxdef_el118_a{};
EmitterDef fxdef_el118_b{};
// The one element type here with three presets. Three is also the most placements the generic
// handler is described as taking, so a fourth would need more than a new row.
EmitterDef fxdef_el119_a{};
EmitterDef fxdef_el119_b{};
EmitterDef fxdef_el119_c{};
EmitterDef fxdef_el123_a{};
EmitterDef fxdef_el123_b{};
EmitterDef fxdef_el124_a{};
// Has the longest list of further fields, 13 entries, and is the only preset with
// osc_absolute_mask, osc_max and colour_osc. The field list in the row type must have room for all
// 13, since surplus initialisers for a fixed array don't compile.
EmitterDef fxdef_el124_b{};
// A fitted type: its handler places copies made for the element, not this definition. The box2
// segment of -1 to 1 along x is what the fit replaces. An element with s_z = 3 and s_x = 1.5 has
// ratio 2, so its copy gets box2 from (-2, 0, 0) to (2, 0, 0) and twice the rate. Of the rows
// filled by keys, this alone ends on a key whose fourth component is not 0.
EmitterDef fxdef_el126_a{};
EmitterDef fxdef_el127_a{};
EmitterDef fxdef_el127_b{};
EmitterDef fxdef_el128_a{};
EmitterDef fxdef_el129_a{};
EmitterDef fxdef_el129_b{};
EmitterDef fxdef_el130_a{};
// The only preset filled with FxColourFill::range, so its row gives 8 colour values, two groups of
// four, where the keys rows give 16. Its row is also the only one with bit 0x400 set in the
// leading flag word; el152_a, otherwise close to it, has keys and lacks the bit. Compare both when
// changing the fill.
EmitterDef fxdef_el134_a{};
EmitterDef fxdef_el134_b{};
EmitterDef fxdef_el135_a{};
EmitterDef fxdef_el135_b{};
// Sets box0 alone, as el143_a does: a segment from -1 to 1 along x. That is not the box the fit
// rewrites, so this preset keeps its extent for elements of every shape.
EmitterDef fxdef_el136_a{};
EmitterDef fxdef_el137_a{};
EmitterDef fxdef_el137_b{};
// Accompanies the cone light that the type 138 handler emits, as that type's one placement. The
// type isn't a fitted one, so the row has no box2 and the light's parameters are kept elsewhere,
// in a sprite record.
EmitterDef fxdef_el138_a{};
// Type 139 fits two different presets to each element, this one and el139_b, where the mirrored
// types fit a pair. Both rows therefore need a box2 segment.
EmitterDef fxdef_el139_a{};
// Sets box0 as well as box2, both from -1 to 1 along x. Fitting rewrites only box2: at ratio 2 the
// copy has box2 from -2 to 2 while box0 keeps -1 to 1.
EmitterDef fxdef_el139_b{};
EmitterDef fxdef_el140_a{};
EmitterDef fxdef_el141_a{};
// Pairs a box0 segment along x with a box1 segment along y, like el142_b and the el129 and el154
// presets. Both have zero extent in z, so a change to one box alone would alter the shape rather
// than just its size.
EmitterDef fxdef_el142_a{};
EmitterDef fxdef_el142_b{};
EmitterDef fxdef_el143_a{};
EmitterDef fxdef_el143_b{};
// The fit scales the box2 segment and the rate only. The acceleration of (0, 0, 20) and the
// dir_scale stay as written at every ratio, so long and short elements share them.
EmitterDef fxdef_el144_a{};
// Two things here occur in no other row: colour values of 2 in the third key, above the usual top
// of 1, and a radius range that starts below zero, -0.25 to 0.25. Code that reads presets must not
// assume that either lies between 0 and 1. Only this preset and el145_b set fade_fraction.
EmitterDef fxdef_el145_a{};
EmitterDef fxdef_el145_b{};
EmitterDef fxdef_el148_a{};
EmitterDef fxdef_el149_a{};
EmitterDef fxdef_el149_b{};
// The type's single fitted definition. An element whose s_x is at or below 2^-16, or whose ratio
// is not finite, has no valid frame, so nothing can be fitted to it from this preset.
EmitterDef fxdef_el150_a{};
// The first two values agree in two of its groups, 0.12 with 0.12 and 12 with 12, while the second
// group runs from 0.75 to 0.9.
EmitterDef fxdef_el151_a{};
EmitterDef fxdef_el151_b{};
EmitterDef fxdef_el152_a{};
// Matches el134_b except for the first stretch value, 0.25 against 0.5, and the lower cone value,
// 0.5 against 0.75. The two are separate rows, so an edit to one doesn't reach the other.
EmitterDef fxdef_el152_b{};
// The last of the presets with a box2 entry. That entry is found only in the presets of the six
// fitted types (126, 139, 141, 144, 150, 153); a new fitted type needs it too, as the segment the
// fit replaces.
EmitterDef fxdef_el153_a{};
// Takes its values from the el129_a row through fx_scene_twin, so tuning el129_a changes this
// preset as well. To let the two differ, give this one a row of its own.
EmitterDef fxdef_el154_a{};
// The same arrangement with el129_b. It is still a separate object from fxdef_el129_b: the values
// are shared when the table is built, not the record.
EmitterDef fxdef_el154_b{};
EmitterDef fxdef_el155_a{};
EmitterDef fxdef_el155_b{};

namespace {

using F = FxField;

// Two element types share each of two makers: one row of values, two
// records.
constexpr FxPresetRow fx_scene_twin(FxPresetRow row, const char* name, EmitterDef* def) {
  // The row came in by value, so this changes a copy and the constant it was made from keeps its
  // own name. A reference to the constexpr row could not be written to at all.
  row.name = name;
  // Without this the twin would point at the source's definition: two rows would describe one
  // record, and the twin's own definition would have none. The size check below can't notice that,
  // because the number of rows would still be right.
  row.def = def;
  // Every other member comes back as it was, including the colour fill and the further fields. As
  // the function is constexpr, the twin can sit inside the constexpr table and costs no work at
  // startup.
  return row;
}

// Kept outside the table because it is used twice, as el129_a's row and as the source of el154_a.
// The 16 colour values are four groups of four: (0.2, 0.2, 0.2, 0.3), (0.4, 0.4, 0.4, 0.6), (1, 1,
// 1, 1), (1, 1, 1, 0). The fourth component climbs 0.3, 0.6, 1 and then drops to 0, the course
// most keys rows follow with a start of 0.3 or 0.5.
constexpr FxPresetRow kFxSceneEl129A = {"fxdef_el129_a", &fxdef_el129_a, 0x20984, 281, 0, 0, 300,
     {1.25f, 1.35f, 1, 0, 0}, {0.3f, 0.5f, 1, 1, 1, 0, 0}, {3, 7, 1, 0, 0}, true,
     FxColourFill::keys, {0.2f, 0.2f, 0.2f, 0.3f, 0.4f, 0.4f, 0.4f, 0.6f, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::box1, {0, -1, 0, 0, 1, 0}}, {F::emit_phase, {0}}, {F::cone, {0.75f, 1}}, {F::drag, {2}}}};
// Also the source of el154_b. Its keys run the other way from el129_a's: the fourth component
// starts at 1.5, above 1, and falls through 1 and 0.4 to 0, and the second key is black in its
// first three components. It is one of the rows that set tiles to 2 by 2, along with el140_a,
// el142_b and the twin.
constexpr FxPresetRow kFxSceneEl129B = {"fxdef_el129_b", &fxdef_el129_b, 0x20984, 250, 146, 0, 1300,
     {0.05f, 0.15f, 1, 0, 0}, {1.05f, 1.42f, 0.25f, 1, 1, 0, 0}, {30, 50, 1, 0, 0}, true,
     FxColourFill::keys, {0.25f, 0.25f, 0.25f, 1.5f, 0, 0, 0, 1, 0.75f, 0.75f, 0.75f, 0.4f, 0.25f, 0.25f, 0.25f, 0},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::box1, {0, -1, 0, 0, 1, 0}}, {F::packet_blocks, {4}}, {F::tiles, {2, 2}},
      {F::time_scale, {3}}, {F::radius, {0, 1, 1, 0, 0}}, {F::cone, {1, 1}}, {F::drag, {10}}}};

// The initialisers are positional, so a member added in the middle of the row type shifts the
// values of every row, and numeric ones may still compile. Each row's name and pointer must name
// the same definition; nothing here checks that they do. Where a row sets both cone and drag the
// values go together: cone 0 to 0 with drag 20, 0 to 1 with 5, 0.5 to 1 with 10 and 0.75 to 1 with
// 2. The exception is el129_b and its twin, with cone 1 to 1 and drag 10.
constexpr FxPresetRow kFxScenePresetRows[] = {
    {"fxdef_el93_a", &fxdef_el93_a, 0x24114, 212, 0, 0, 200,
     {0.14f, 0.15f, 1, 0, 0}, {0.75f, 0.9f, 0, 1, 1, 0, 0}, {11, 22, 1, 0, 0}, true,
     FxColourFill::keys, {0.5f, 0.5f, 0.5f, 0.5f, 1, 0.5f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::time_scale, {5}}, {F::cone, {0, 0}}, {F::acceleration, {0, 0, -200}}, {F::drag, {20}}}},
    {"fxdef_el93_b", &fxdef_el93_b, 0x24114, 217, 0, 0, 30,
     {0.2f, 0.25f, 1, 0, 0}, {0.8f, 1, 1, 1, 1, 0, 0}, {7, 29, 1, 0, 0}, true,
     FxColourFill::keys, {0.75f, 0.75f, 0.75f, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::time_scale, {1.5f}}, {F::cone, {0.5f, 1}}, {F::acceleration, {0, 0, -100}}, {F::drag, {10}}}},
    {"fxdef_el102_a", &fxdef_el102_a, 0x24114, 252, 0, 0, 100,
     {0.14f, 0.15f, 1, 0, 0}, {0.75f, 0.9f, 1, 1, 1, 0, 0}, {1, 2, 1, 0, 0}, true,
     FxColourFill::keys, {0.75f, 0.75f, 0.75f, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::acceleration, {0, 0, -50}}, {F::drag, {10}}}},
    {"fxdef_el102_b", &fxdef_el102_b, 0x20984, 240, 0, 0, 100,
     {0.2f, 0.25f, 1, 0, 0}, {0.8f, 1, 1, 1, 1, 0, 0}, {7, 9, 1, 0, 0}, true,
     FxColourFill::keys, {0.2f, 0.2f, 0.2f, 0.3f, 0.4f, 0.4f, 0.4f, 0.6f, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::cone, {0.75f, 1}}, {F::acceleration, {0, 0, 20}}, {F::drag, {2}}}},
    {"fxdef_el104_a", &fxdef_el104_a, 0x24114, 257, 2, 0, 75,
     {0.15f, 0.2f, 1, 0, 0}, {0.1f, 0.22f, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, false,
     FxColourFill::keys, {1, 0.6f, 0.2f, 1, 1, 0.9f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.2f, 0, 0},
     {{F::emit_phase, {0}}, {F::time_scale, {4}}, {F::stretch, {0.25f, 1, 1, 1, 1, 0, 0}}, {F::radius, {0, 1, 1, 0, 0}}, {F::cone, {0.75f, 1}}, {F::colour_angle, {1}}, {F::acceleration, {0, 0, -10}}}},
    {"fxdef_el104_b", &fxdef_el104_b, 0x20984, 247, 128, 0, 35,
     {0.9f, 1.05f, 1, 0, 0}, {1, 2.5f, 1, 1, 1, 0, 0}, {5, 20, 1, 0, 0}, false,
     FxColourFill::keys, {0.2f, 0.2f, 0.2f, 0.3f, 0.4f, 0.4f, 0.4f, 0.6f, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::packet_blocks, {4}}, {F::time_scale, {3}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.5f, 1}}, {F::acceleration, {0, 0, -50}}, {F::dir_scale, {1, 1, 0.5f}}, {F::drag, {10}}}},
    {"fxdef_el105_a", &fxdef_el105_a, 0x20984, 247, 145, 0, 150,
     {0.35f, 0.55f, 1, 0, 0}, {2, 3, 1, 1, 1, 0, 0}, {50, 100, 1, 0, 0}, false,
     FxColourFill::keys, {1, 0.6f, 0.2f, 1, 1, 0.9f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.2f, 0, 0},
     {{F::packet_blocks, {4}}, {F::spin, {-3, 3, 1, 1, 1, 0, 0}}, {F::radius, {0, 2, 1, 0, 0}}, {F::cone, {0, 0}}, {F::acceleration, {0, 0, -10}}, {F::drag, {20}}}},
    {"fxdef_el106_a", &fxdef_el106_a, 0x20984, 247, 145, 0, 100,
     {0.15f, 0.2f, 1, 0, 0}, {2, 3, 1, 1, 1, 0, 0}, {50, 100, 1, 0, 0}, false,
     FxColourFill::keys, {1, 0.6f, 0.2f, 1, 1, 0.9f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.2f, 0, 0},
     {{F::packet_blocks, {4}}, {F::spin, {-3, 2, 1, 1, 1, 0, 0}}, {F::radius, {0, 2, 1, 0, 0}}, {F::cone, {0.5f, 1}}, {F::drag, {10}}}},
    {"fxdef_el107_a", &fxdef_el107_a, 0x20984, 247, 144, 0, 200,
     {0.1f, 0.2f, 1, 0, 0}, {5, 6, 1, 1, 1, 0, 0}, {300, 350, 1, 0, 0}, false,
     FxColourFill::keys, {1, 0.6f, 0.2f, 1, 1, 0.9f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.2f, 0, 0},
     {{F::packet_blocks, {4}}, {F::radius, {0, 1, 1, 0, 0}}, {F::cone, {0, 1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}, {F::drag, {5}}}},
    {"fxdef_el108_a", &fxdef_el108_a, 0x20984, 247, 144, 0, 300,
     {0.05f, 0.15f, 1, 0, 0}, {4.35f, 5.22f, 1, 1, 1, 0, 0}, {200, 250, 1, 0, 0}, false,
     FxColourFill::keys, {1, 0.6f, 0.2f, 1, 1, 0.9f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.2f, 0, 0},
     {{F::packet_blocks, {4}}, {F::radius, {0, 1, 1, 0, 0}}, {F::cone, {0.75f, 1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}, {F::drag, {2}}}},
    {"fxdef_el109_a", &fxdef_el109_a, 0x20984, 247, 144, 0, 100,
     {0.03f, 0.05f, 1, 0, 0}, {5, 6, 1, 1, 1, 0, 0}, {100, 200, 1, 0, 0}, false,
     FxColourFill::keys, {1, 0.6f, 0.2f, 1, 1, 0.9f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.2f, 0, 0},
     {{F::packet_blocks, {4}}, {F::time_scale, {3}}, {F::radius, {0, 2, 1, 0, 0}}, {F::cone, {0, 0}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}, {F::drag, {20}}}},
    {"fxdef_el114_a", &fxdef_el114_a, 0x24114, 248, 2, 0, 200,
     {0.18f, 0.2f, 1, 0, 0}, {0.3f, 0.4f, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, false,
     FxColourFill::keys, {0.25f, 0.5f, 1, 0.5f, 0.5f, 0.75f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::time_scale, {1.5f}}, {F::radius, {0, 2, 1, 0, 0}}, {F::cone, {0, 1}}, {F::colour_angle, {0.25f}}}},
    {"fxdef_el114_b", &fxdef_el114_b, 0x20914, 254, 2, 0, 250,
     {0.2f, 1.05f, 1, 0, 0}, {0.1f, 0.2f, 1, 1, 1, 0, 0}, {-3, 3, 1, 0, 0}, false,
     FxColourFill::keys, {0.25f, 0.5f, 1, 0.5f, 0.5f, 0.75f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::packet_blocks, {4}}, {F::osc_period, {2}}, {F::osc_min, {0.25f}}, {F::stretch, {0.5f, 1, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0, 0}}, {F::colour_angle, {0.5f}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_el118_a", &fxdef_el118_a, 0x20914, 247, 0, 0, 300,
     {0.15f, 0.2f, 1, 0, 0}, {1.05f, 2, 1, 1, 1, 0, 0}, {-10, 0, 1, 0, 0}, true,
     FxColourFill::keys, {0.25f, 0.5f, 1, 0.5f, 0.5f, 0.75f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::time_scale, {5}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0, 1}}, {F::acceleration, {0, 0, 20}}, {F::drag, {5}}}},
    {"fxdef_el118_b", &fxdef_el118_b, 0x24914, 240, 0, 0, 20,
     {0.3f, 0.45f, 1, 0, 0}, {1, 1.5f, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, true,
     FxColourFill::keys, {0.5f, 0.4f, 0.25f, 0.5f, 1, 0.8f, 0.5f, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::cone, {0, 0}}, {F::acceleration, {0, 0, -10}}, {F::drag, {20}}}},
    {"fxdef_el119_a", &fxdef_el119_a, 0x20984, 281, 0, 0, 200,
     {1.25f, 1.35f, 1, 0, 0}, {0.2f, 0.3f, 1, 1, 1, 0, 0}, {1, 2, 1, 0, 0}, true,
     FxColourFill::keys, {0.2f, 0.2f, 0.2f, 0.3f, 0.4f, 0.4f, 0.4f, 0.6f, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::emit_phase, {0}}, {F::radius, {0, 1, 1, 0, 0}}, {F::cone, {0.5f, 1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_el119_b", &fxdef_el119_b, 0x24114, 249, 0, 0, 3,
     {0.25f, 0.3f, 1, 0, 0}, {0.1f, 0.3f, 1, 1, 1, 0, 0}, {6, 8, 1, 0, 0}, true,
     FxColourFill::keys, {1, 0.6f, 0.2f, 1, 1, 0.9f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.2f, 0, 0},
     {{F::radius, {0, 2, 1, 0, 0}}, {F::cone, {0.75f, 1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}, {F::drag, {2}}}},
    {"fxdef_el119_c", &fxdef_el119_c, 0x24114, 248, 0, 0, 10,
     {0.2f, 0.2f, 1, 0, 0}, {0.05f, 0.07f, 1, 1, 1, 0, 0}, {8, 12, 1, 0, 0}, true,
     FxColourFill::keys, {0.75f, 0.75f, 0.75f, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::stretch, {0.25f, 1, 1, 1, 1, 0, 0}}, {F::radius, {0, 1, 1, 0, 0}}, {F::cone, {0.5f, 1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_el123_a", &fxdef_el123_a, 0x24114, 257, 2, 0, 200,
     {0.08f, 0.1f, 1, 0, 0}, {0.05f, 0.08f, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, false,
     FxColourFill::keys, {0.75f, 0.75f, 0.75f, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::time_scale, {1.5f}}, {F::stretch, {0.5f, 1, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.5f, 1}}, {F::colour_angle, {0.25f}}, {F::acceleration, {0, 0, -100}}, {F::drag, {10}}}},
    {"fxdef_el123_b", &fxdef_el123_b, 0x24114, 248, 2, 0, 750,
     {0.2f, 1.05f, 1, 0, 0}, {0.05f, 0.2f, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, false,
     FxColourFill::keys, {1, 0.6f, 0.2f, 1, 1, 0.9f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.2f, 0, 0},
     {{F::time_scale, {4}}, {F::radius, {0, 2, 1, 0, 0}}, {F::cone, {0.75f, 1}}, {F::colour_angle, {1}}, {F::acceleration, {0, 0, -10}}, {F::drag, {2}}}},
    {"fxdef_el124_a", &fxdef_el124_a, 0x24114, 257, 2, 0, 30,
     {0.2f, 0.25f, 1, 0, 0}, {0.45f, 0.58f, 1, 1, 1, 0, 0}, {0.5f, 10, 1, 0, 0}, false,
     FxColourFill::keys, {0.5f, 0.4f, 0.25f, 0.5f, 1, 0.8f, 0.5f, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::stretch, {0.25f, 1, 1, 1, 1, 0, 0}}, {F::radius, {0, 1, 1, 0, 0}}, {F::cone, {0, 0}}, {F::colour_angle, {1}}, {F::acceleration, {0, 0, -10}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_el124_b", &fxdef_el124_b, 0x20914, 271, 2, 0, 60,
     {0.2f, 1.05f, 1, 0, 0}, {2.55f, 3.2f, 1, 1, 1, 0, 0}, {30, 40, 1, 0, 0}, false,
     FxColourFill::keys, {0.25f, 0.5f, 1, 0.5f, 0.5f, 0.75f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::packet_blocks, {4}}, {F::time_scale, {1.5f}}, {F::osc_absolute_mask, {1}}, {F::osc_period, {2}}, {F::osc_min, {0.25f}}, {F::osc_max, {1.5f}}, {F::spin, {-3, 2, 1, 1, 1, 0, 0}}, {F::radius, {0, 2, 1, 0, 0}}, {F::cone, {0, 1}}, {F::colour_osc, {0.25f, 0.25f, 0.25f, 0, 0.5f, 0.5f, 0.5f, 0}}, {F::colour_angle, {0.25f}}, {F::acceleration, {0, 0, -100}}, {F::drag, {5}}}},
    {"fxdef_el126_a", &fxdef_el126_a, 0x24114, 212, 0, 0, 100,
     {0.1f, 0.125f, 1, 0, 0}, {1, 1.48f, 1, 0, 1, 0, 0}, {0, 0, 0, 0, 0}, true,
     FxColourFill::keys, {0.5f, 0, 1, 0.75f, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1},
     {{F::box2, {-1, 0, 0, 1, 0, 0}}, {F::emit_phase, {0}}, {F::time_scale, {3}}}},
    {"fxdef_el127_a", &fxdef_el127_a, 0x24914, 257, 2, 0, 75,
     {0.14f, 0.15f, 1, 0, 0}, {0.35f, 1, 1, 1, 1, 0, 0}, {21, 32, 1, 0, 0}, false,
     FxColourFill::keys, {0.5f, 0.4f, 0.25f, 0.5f, 1, 0.8f, 0.5f, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::time_scale, {4}}, {F::stretch, {0.125f, 1, 1, 1, 1, 0, 0}}, {F::cone, {0.5f, 1}}, {F::colour_angle, {1}}}},
    {"fxdef_el127_b", &fxdef_el127_b, 0x20984, 240, 2, 0, 50,
     {0.2f, 0.25f, 1, 0, 0}, {0.8f, 1, 1, 1, 1, 0, 0}, {7, 9, 1, 0, 0}, false,
     FxColourFill::keys, {0.2f, 0.2f, 0.2f, 0.3f, 0.4f, 0.4f, 0.4f, 0.6f, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::time_scale, {2}}, {F::cone, {0.75f, 1}}, {F::acceleration, {0, 0, -200}}, {F::drag, {2}}}},
    {"fxdef_el128_a", &fxdef_el128_a, 0x24114, 275, 2, 0, 150,
     {0.18f, 0.2f, 1, 0, 0}, {0.35f, 0.4f, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, false,
     FxColourFill::keys, {0.5f, 0.4f, 0.25f, 0.5f, 1, 0.8f, 0.5f, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::time_scale, {3}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0, 0}}, {F::azimuth, {-1, 1}}, {F::colour_angle, {-0.5f}}}},
    kFxSceneEl129A,
    kFxSceneEl129B,
    {"fxdef_el130_a", &fxdef_el130_a, 0x20914, 254, 2, 0, 150,
     {0.2f, 1.05f, 1, 0, 0}, {0.15f, 0.3f, 1, 1, 1, 0, 0}, {-3, 3, 1, 0, 0}, false,
     FxColourFill::keys, {0.25f, 0.5f, 1, 0.5f, 0.5f, 0.75f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::packet_blocks, {4}}, {F::time_scale, {4}}, {F::osc_period, {2}}, {F::osc_min, {0.25f}}, {F::stretch, {0.125f, 1, 1, 1, 1, 0, 0}}, {F::radius, {0, 2, 1, 0, 0}}, {F::cone, {0.5f, 1}}, {F::colour_angle, {1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_el134_a", &fxdef_el134_a, 0x24514, 256, 0, 0, 100,
     {0.07f, 0.08f, 1, 0, 0}, {0.75f, 0.9f, 1, 1, 1, 0, 0}, {71, 92, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.5f, 0.2f, 0.5f, 1, 0.8f, 0.4f, 1},
     {{F::emit_phase, {0}}, {F::time_scale, {5}}, {F::stretch, {0.125f, 1, 1, 1, 1, 0, 0}}, {F::cone, {0.5f, 1}}, {F::acceleration, {0, 0, 20}}}},
    {"fxdef_el134_b", &fxdef_el134_b, 0x20114, 257, 0, 0, 20,
     {0.18f, 0.2f, 1, 0, 0}, {2, 3, 1, 1, 1, 0, 0}, {47, 109, 1, 0, 0}, true,
     FxColourFill::keys, {0.5f, 0.4f, 0.25f, 0.5f, 1, 0.8f, 0.5f, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::time_scale, {2}}, {F::stretch, {0.5f, 1, 1, 1, 1, 0, 0}}, {F::cone, {0.75f, 1}}, {F::colour_angle, {0.5f}}, {F::acceleration, {0, 0, -200}}}},
    {"fxdef_el135_a", &fxdef_el135_a, 0x24914, 212, 2, 0, 50,
     {0.07f, 0.08f, 1, 0, 0}, {1.35f, 1.9f, 1, 1, 1, 0, 0}, {11, 22, 1, 0, 0}, false,
     FxColourFill::keys, {0.5f, 0.4f, 0.25f, 0.5f, 1, 0.8f, 0.5f, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::time_scale, {2}}, {F::cone, {0, 1}}, {F::colour_angle, {0.5f}}}},
    {"fxdef_el135_b", &fxdef_el135_b, 0x20114, 257, 0, 0, 20,
     {0.18f, 0.2f, 1, 0, 0}, {2, 3, 1, 1, 1, 0, 0}, {27, 59, 1, 0, 0}, true,
     FxColourFill::keys, {0.5f, 0.4f, 0.25f, 0.5f, 1, 0.8f, 0.5f, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::time_scale, {2}}, {F::stretch, {0.25f, 1, 1, 1, 1, 0, 0}}, {F::cone, {0, 0}}, {F::colour_angle, {0.5f}}}},
    {"fxdef_el136_a", &fxdef_el136_a, 0x20914, 254, 2, 0, 150,
     {0.2f, 1.05f, 1, 0, 0}, {0.5f, 0.7f, 1, 1, 1, 0, 0}, {-6, 6, 1, 0, 0}, false,
     FxColourFill::keys, {0.25f, 0.5f, 1, 0.5f, 0.5f, 0.75f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::packet_blocks, {4}}, {F::osc_period, {2}}, {F::osc_min, {0.25f}}, {F::stretch, {0.125f, 1, 1, 1, 1, 0, 0}}, {F::radius, {0, 2, 1, 0, 0}}, {F::cone, {0.75f, 1}}, {F::colour_angle, {-1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_el137_a", &fxdef_el137_a, 0x24114, 276, 0, 0, 250,
     {0.14f, 0.15f, 1, 0, 0}, {0.5f, 0.5f, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, true,
     FxColourFill::keys, {0.5f, 0.4f, 0.25f, 0.5f, 1, 0.8f, 0.5f, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::time_scale, {5}}, {F::radius, {0, 1, 1, 0, 0}}, {F::cone, {0, 0}}, {F::acceleration, {0, 0, 20}}, {F::dir_scale, {1, 1, 0.5f}}, {F::drag, {20}}}},
    {"fxdef_el137_b", &fxdef_el137_b, 0x20984, 240, 0, 0, 1000,
     {0.2f, 0.25f, 1, 0, 0}, {0.6f, 0.7f, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, true,
     FxColourFill::keys, {0.2f, 0.2f, 0.2f, 0.3f, 0.4f, 0.4f, 0.4f, 0.6f, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::time_scale, {3}}, {F::radius, {0, 1, 1, 0, 0}}, {F::cone, {0, 1}}, {F::acceleration, {0, 0, -50}}, {F::drag, {5}}}},
    {"fxdef_el138_a", &fxdef_el138_a, 0x24114, 252, 0, 0, 30,
     {0.24f, 0.25f, 1, 0, 0}, {1.05f, 1.5f, 1, 1, 1, 0, 0}, {1, 2, 1, 0, 0}, true,
     FxColourFill::keys, {0.75f, 0.75f, 0.75f, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::acceleration, {0, 0, -10}}, {F::drag, {10}}}},
    {"fxdef_el139_a", &fxdef_el139_a, 0x24114, 255, 0, 0, 100,
     {0.2f, 0.25f, 1, 0, 0}, {0.15f, 0.28f, 1, 1, 1, 0, 0}, {39.5f, 110, 1, 0, 0}, true,
     FxColourFill::keys, {0.25f, 0.5f, 1, 0.5f, 0.5f, 0.75f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::box2, {-1, 0, 0, 1, 0, 0}}, {F::emit_phase, {0}}, {F::time_scale, {5}}, {F::stretch, {0.5f, 1, 1, 1, 1, 0, 0}}, {F::cone, {0, 1}}, {F::azimuth, {-1, 1}}, {F::drag, {5}}}},
    {"fxdef_el139_b", &fxdef_el139_b, 0x24114, 226, 2, 0, 5,
     {0.4f, 1, 1, 0, 0}, {0.25f, 1.5f, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, false,
     FxColourFill::keys, {0.5f, 0.4f, 0.25f, 0.5f, 1, 0.8f, 0.5f, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::box2, {-1, 0, 0, 1, 0, 0}}, {F::spin, {-3, 2, 1, 1, 1, 0, 0}}, {F::colour_angle, {-0.5f}}}},
    {"fxdef_el140_a", &fxdef_el140_a, 0x20984, 250, 146, 0, 300,
     {0.05f, 0.15f, 1, 0, 0}, {0.35f, 5.22f, 1, 1, 1, 0, 0}, {200, 250, 1, 0, 0}, true,
     FxColourFill::keys, {1, 0.6f, 0.2f, 1, 1, 0.9f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.2f, 0, 0},
     {{F::packet_blocks, {4}}, {F::tiles, {2, 2}}, {F::time_scale, {4}}, {F::radius, {0, 2, 1, 0, 0}}, {F::cone, {0, 0}}, {F::drag, {20}}}},
    {"fxdef_el141_a", &fxdef_el141_a, 0x24114, 218, 0, 0, 40,
     {0.1f, 0.125f, 1, 0, 0}, {0.65f, 0.88f, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, true,
     FxColourFill::keys, {1, 0.6f, 0.2f, 1, 1, 0.9f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.2f, 0, 0},
     {{F::box2, {-1, 0, 0, 1, 0, 0}}, {F::emit_phase, {0}}, {F::time_scale, {2}}}},
    {"fxdef_el142_a", &fxdef_el142_a, 0x20984, 281, 0, 0, 300,
     {0.75f, 0.85f, 1, 0, 0}, {0.3f, 0.5f, 1, 1, 1, 0, 0}, {3, 7, 1, 0, 0}, true,
     FxColourFill::keys, {0.2f, 0.2f, 0.2f, 0.3f, 0.4f, 0.4f, 0.4f, 0.6f, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::box1, {0, -1, 0, 0, 1, 0}}, {F::emit_phase, {0}}, {F::cone, {0, 1}}, {F::drag, {5}}}},
    {"fxdef_el142_b", &fxdef_el142_b, 0x20984, 250, 146, 0, 600,
     {0.05f, 0.07f, 1, 0, 0}, {1.05f, 1.42f, 1, 1, 1, 0, 0}, {30, 50, 1, 0, 0}, true,
     FxColourFill::keys, {1, 0.6f, 0.2f, 1, 1, 0.9f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.2f, 0, 0},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::box1, {0, -1, 0, 0, 1, 0}}, {F::packet_blocks, {4}}, {F::tiles, {2, 2}}, {F::time_scale, {3}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0, 0}}, {F::drag, {20}}}},
    {"fxdef_el143_a", &fxdef_el143_a, 0x24914, 260, 0, 0, 200,
     {0.18f, 0.2f, 1, 0, 0}, {0.2f, 0.6f, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, true,
     FxColourFill::keys, {0.5f, 0.4f, 0.25f, 0.5f, 1, 0.8f, 0.5f, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::emit_phase, {0}}, {F::time_scale, {2}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.5f, 1}}}},
    {"fxdef_el143_b", &fxdef_el143_b, 0x24114, 254, 2, 0, 350,
     {0.3f, 0.55f, 1, 0, 0}, {0.3f, 0.4f, 1, 1, 1, 0, 0}, {1, 6, 1, 0, 0}, false,
     FxColourFill::keys, {1, 0.6f, 0.2f, 1, 1, 0.9f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.2f, 0, 0},
     {{F::packet_blocks, {4}}, {F::time_scale, {1.5f}}, {F::osc_period, {2}}, {F::osc_min, {0.25f}}, {F::stretch, {0.25f, 1, 1, 1, 1, 0, 0}}, {F::radius, {0, 1, 1, 0, 0}}, {F::cone, {0.75f, 1}}, {F::colour_angle, {0.25f}}, {F::acceleration, {0, 0, -100}}}},
    {"fxdef_el144_a", &fxdef_el144_a, 0x20914, 257, 2, 0, 10.4f,
     {0.2f, 0.25f, 1, 0, 0}, {0.65f, 0.88f, 1, 1, 1, 0, 0}, {0.5f, 10, 1, 0, 0}, false,
     FxColourFill::keys, {0.25f, 0.5f, 1, 0.5f, 0.5f, 0.75f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::box2, {-1, 0, 0, 1, 0, 0}}, {F::emit_phase, {0}}, {F::stretch, {0.125f, 1, 1, 1, 1, 0, 0}}, {F::cone, {0, 0}}, {F::colour_angle, {-1}}, {F::acceleration, {0, 0, 20}}, {F::dir_scale, {1, 1, 0.5f}}}},
    {"fxdef_el145_a", &fxdef_el145_a, 0x24114, 227, 2, 0, 80,
     {0.4f, 0.75f, 1, 0, 0}, {0.25f, 0.48f, 1, 0.5f, 1, 0, 0}, {5, 30, 0.5f, 0, 0}, false,
     FxColourFill::keys, {0.75f, 0.75f, 0.75f, 0.75f, 1, 1, 1, 1, 2, 2, 2, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::fade_fraction, {0}}, {F::stretch, {0.25f, 1, 1, 1, 1, 0, 0}},
      {F::radius, {-0.25f, 0.25f, 1, 0, 0}}, {F::cone, {0, 1}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_el145_b", &fxdef_el145_b, 0x24114, 248, 2, 0, 150,
     {0.4f, 0.55f, 1, 0, 0}, {0.55f, 0.8f, 1, 1, 1, 0, 0}, {20, 40, 1, 0, 0}, false,
     FxColourFill::keys, {0.75f, 0.75f, 0.75f, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::fade_fraction, {0.5f}}, {F::time_scale, {5}}, {F::cone, {0.5f, 1}}, {F::azimuth, {-1, 1}}, {F::acceleration, {0, 0, 20}}}},
    {"fxdef_el148_a", &fxdef_el148_a, 0x24114, 275, 0, 0, 300,
     {0.18f, 0.2f, 1, 0, 0}, {0.1f, 0.13f, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, true,
     FxColourFill::keys, {0.5f, 0.4f, 0.25f, 0.5f, 1, 0.8f, 0.5f, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::time_scale, {4}}, {F::radius, {0, 1, 1, 0, 0}}, {F::cone, {0, 0}}, {F::azimuth, {-1, 1}}, {F::colour_angle, {1}}}},
    {"fxdef_el149_a", &fxdef_el149_a, 0x24114, 274, 0, 0, 40,
     {0.38f, 0.45f, 1, 0, 0}, {1.55f, 1.7f, 1, 1, 1, 0, 0}, {0, 1, 1, 0, 0}, true,
     FxColourFill::keys, {1, 0.6f, 0.2f, 1, 1, 0.9f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.2f, 0, 0},
     {{F::time_scale, {2}}, {F::acceleration, {0, 0, -200}}, {F::drag, {2}}}},
    {"fxdef_el149_b", &fxdef_el149_b, 0x20984, 240, 0, 0, 50,
     {0.2f, 0.25f, 1, 0, 0}, {2, 3, 1, 1, 1, 0, 0}, {17, 29, 1, 0, 0}, true,
     FxColourFill::keys, {0.2f, 0.2f, 0.2f, 0.3f, 0.4f, 0.4f, 0.4f, 0.6f, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::time_scale, {1.5f}}, {F::cone, {0.5f, 1}}, {F::acceleration, {0, 0, -100}}, {F::drag, {10}}}},
    {"fxdef_el150_a", &fxdef_el150_a, 0x24114, 226, 2, 0, 4,
     {0.4f, 1, 1, 0, 0}, {0.5f, 3, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, false,
     FxColourFill::keys, {0.75f, 0.75f, 0.75f, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::box2, {-1, 0, 0, 1, 0, 0}}, {F::time_scale, {4}}, {F::spin, {-1, 2, 1, 1, 1, 0, 0}}, {F::colour_angle, {1}}}},
    {"fxdef_el151_a", &fxdef_el151_a, 0x24114, 216, 0, 0, 3500,
     {0.12f, 0.12f, 1, 0, 0}, {0.75f, 0.9f, 1, 1, 1, 0, 0}, {12, 12, 1, 0, 0}, true,
     FxColourFill::keys, {0.25f, 0.5f, 1, 0.5f, 0.5f, 0.75f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::time_scale, {2}}, {F::cone, {0, 1}}, {F::colour_angle, {0.5f}}, {F::acceleration, {0, 0, -200}}, {F::drag, {5}}}},
    {"fxdef_el151_b", &fxdef_el151_b, 0x20984, 264, 0, 0, 400,
     {0.2f, 0.25f, 1, 0, 0}, {0.3f, 0.5f, 1, 1, 1, 0, 0}, {10, 20, 1, 0, 0}, true,
     FxColourFill::keys, {0.2f, 0.2f, 0.2f, 0.3f, 0.4f, 0.4f, 0.4f, 0.6f, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::time_scale, {5}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0, 0}}, {F::acceleration, {0, 0, 20}}, {F::drag, {20}}}},
    {"fxdef_el152_a", &fxdef_el152_a, 0x24114, 256, 0, 0, 300,
     {0.07f, 0.08f, 1, 0, 0}, {0.75f, 0.9f, 1, 1, 1, 0, 0}, {71, 92, 1, 0, 0}, true,
     FxColourFill::keys, {1, 0.6f, 0.2f, 1, 1, 0.9f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.2f, 0, 0},
     {{F::emit_phase, {0}}, {F::time_scale, {3}}, {F::stretch, {0.5f, 1, 1, 1, 1, 0, 0}}, {F::cone, {0.75f, 1}}, {F::acceleration, {0, 0, -50}}}},
    {"fxdef_el152_b", &fxdef_el152_b, 0x20114, 257, 0, 0, 20,
     {0.18f, 0.2f, 1, 0, 0}, {2, 3, 1, 1, 1, 0, 0}, {47, 109, 1, 0, 0}, true,
     FxColourFill::keys, {0.5f, 0.4f, 0.25f, 0.5f, 1, 0.8f, 0.5f, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::time_scale, {2}}, {F::stretch, {0.25f, 1, 1, 1, 1, 0, 0}}, {F::cone, {0.5f, 1}}, {F::colour_angle, {0.5f}}, {F::acceleration, {0, 0, -200}}}},
    {"fxdef_el153_a", &fxdef_el153_a, 0x24114, 254, 0, 0, 40,
     {0.1f, 0.125f, 1, 0, 0}, {0.65f, 0.88f, 1, 1, 1, 0, 0}, {70, 80, 1, 0, 0}, true,
     FxColourFill::keys, {0.5f, 0.4f, 0.25f, 0.5f, 1, 0.8f, 0.5f, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::box2, {-1, 0, 0, 1, 0, 0}}, {F::emit_phase, {0}}, {F::time_scale, {3}}, {F::stretch, {0.25f, 1, 1, 1, 1, 0, 0}}, {F::cone, {0, 0}}, {F::azimuth, {-1, 1}}, {F::colour_angle, {-0.5f}}}},
    fx_scene_twin(kFxSceneEl129A, "fxdef_el154_a", &fxdef_el154_a),
    fx_scene_twin(kFxSceneEl129B, "fxdef_el154_b", &fxdef_el154_b),
    {"fxdef_el155_a", &fxdef_el155_a, 0x24114, 254, 0, 0, 200,
     {0.34f, 0.4f, 1, 0, 0}, {0.75f, 0.9f, 1, 1, 1, 0, 0}, {71, 142, 1, 0, 0}, true,
     FxColourFill::keys, {0.25f, 0.5f, 1, 0.5f, 0.5f, 0.75f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
     {{F::emit_phase, {0}}, {F::time_scale, {5}}, {F::stretch, {0.5f, 1, 1, 1, 1, 0, 0}}, {F::cone, {0, 1}}, {F::azimuth, {-1, 1}}, {F::colour_angle, {-1}}, {F::acceleration, {0, 0, 20}}, {F::dir_scale, {1, 1, 0.5f}}}},
    {"fxdef_el155_b", &fxdef_el155_b, 0x20984, 240, 0, 0, 50,
     {0.3f, 0.35f, 1, 0, 0}, {2.8f, 3, 1, 1, 1, 0, 0}, {47, 69, 1, 0, 0}, true,
     FxColourFill::keys, {0.2f, 0.2f, 0.2f, 0.3f, 0.4f, 0.4f, 0.4f, 0.6f, 1, 1, 1, 1, 1, 1, 1, 0},
     {{F::stretch, {0.125f, 1, 1, 1, 1, 0, 0}}, {F::cone, {0, 0}}, {F::azimuth, {-1, 1}}, {F::acceleration, {0, 0, -100}}, {F::dir_scale, {1, 1, 0.5f}}}},
};
// The array takes its length from its initialisers, while the node array and the table descriptor
// use the constant. With 61 rows the constant must be 61. If it were larger, a walk over the table
// by its count would run past the last row; if smaller, the final rows would be left out with no
// message. Adding a preset therefore means a definition, a row and a new constant together.
static_assert(std::size(kFxScenePresetRows) == kFxScenePresets);

// One node for each row, writable because registration is handed the array. It has static storage,
// so the nodes exist before any initialiser runs and last until the program ends, and registering
// allocates nothing here.
EffectRegistration g_fx_scene_presets_nodes[kFxScenePresets];

}  // namespace

// Bundles the rows with a label and their count for code outside this unit, which can't name the
// row array because that has internal linkage. The pointer carries no length, so the count beside
// it is the only bound a reader has. A const at this scope gets external linkage only when an
// extern declaration comes before it.
const FxPresetTable g_scene_presets = {"background scene elements", kFxScenePresetRows, kFxScenePresets};

// Kept by the link (the library's link options name it).
extern const bool zv_fx_scene_presets_anchor;
// The call runs for its effect; the bool mainly gives the linker a symbol to ask for. In a static
// library an object file that nothing refers to is dropped, and its initialisers with it, so the
// presets would silently not be registered. The extern declaration above is needed too, since a
// plain const would have internal linkage and couldn't be named from outside. Keep this last:
// dynamic initialisation follows the order of definition within a unit, so the definitions and
// nodes above are ready when the call uses them. The order against other units is not fixed.
const bool zv_fx_scene_presets_anchor = fx_register_rows<kFxScenePresetRows>(g_fx_scene_presets_nodes);
