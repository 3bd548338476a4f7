// The player ship's effect presets: three streams per style (style 0 for any
// number outside 1-10), the pose's three and the draw's three.
// Rows: ours where the table of authored values (docs/particles.md) says so.
#include "game/ship/ship_presets.h"

// Defines 32 particle emitter records and the constant rows that hold their values. A record here
// starts value-initialised, and its row points at it by address, so the numbers to tune are in
// kShipPresetsRows and not at these definitions. The same row array goes two ways: g_ship_presets
// publishes it with a label and a count, and the anchor at the end hands it to fx_register_rows
// together with a node array of matching size. A new preset therefore needs a definition and a
// row, while the counts follow by themselves.
EmitterDef fxdef_ship_s0_jet{};
// The hazes of styles 0 to 2 share one shape: the third value group starts -2, -4 and a radius is
// set. Those of styles 5 to 8 and 10 start it 8, 6 instead, drop the radius and add a time scale
// of 2. Neither pair is in ascending order, so don't read them as low then high.
EmitterDef fxdef_ship_s0_haze{};
// Its row holds the same values as that of fxdef_ship_s5_streaks, colours included, but the two
// are written out separately: a change to one leaves the other as it was.
EmitterDef fxdef_ship_s0_streaks{};
// Close to the jet that styles 5 and 7 share: only the flag word, the second value of the second
// group (2 here, 3 there) and the colours differ.
EmitterDef fxdef_ship_s1_jet{};
EmitterDef fxdef_ship_s1_haze{};
EmitterDef fxdef_ship_s1_streaks{};
// Style 2 has no jet record; only styles 0, 1, 5 and 7 have one. Code that walks the styles can't
// count on a jet, haze and streaks for each number.
EmitterDef fxdef_ship_s2_haze{};
// Differs from fxdef_ship_s6_streaks in its colours alone.
EmitterDef fxdef_ship_s2_streaks{};
// The tiles rows of styles 3, 4 and 9 share their value groups and the 2 by 2 tiles. This one has
// no acceleration, where the other two set (0, -10, 0).
EmitterDef fxdef_ship_s3_tiles{};
// The one streaks row with the flag word of the tiles rows. Like them it sets alpha_ref 15, and it
// also limits the azimuth to plus or minus pi/2.
EmitterDef fxdef_ship_s3_streaks{};
// Same values and colours as fxdef_ship_s9_tiles except for one number, 30 here and 40 there.
EmitterDef fxdef_ship_s4_tiles{};
// One of two rows filled by colour keys, the other being fxdef_ship_s0_jet. Its 16 floats are four
// colours of four, and the last ends with a fourth value of 0.
EmitterDef fxdef_ship_s4_tiles_osc{};
// Its row comes from ship_jet_s5_s7, so a change made there reaches style 7 as well.
EmitterDef fxdef_ship_s5_jet{};
// The hazes of styles 5, 7 and 10 differ only in their colour range; keep the other values in step
// if the three should go on matching.
EmitterDef fxdef_ship_s5_haze{};
EmitterDef fxdef_ship_s5_streaks{};
// Matches fxdef_ship_s8_haze apart from the colours and the colour angle of -pi/3, which style 8
// doesn't set.
EmitterDef fxdef_ship_s6_haze{};
EmitterDef fxdef_ship_s6_streaks{};
EmitterDef fxdef_ship_s7_jet{};
EmitterDef fxdef_ship_s7_haze{};
// Shares all but its colours with fxdef_ship_s10_streaks.
EmitterDef fxdef_ship_s7_streaks{};
EmitterDef fxdef_ship_s8_haze{};
EmitterDef fxdef_ship_s8_streaks{};
EmitterDef fxdef_ship_s9_tiles{};
// Has the box, cone, oscillation, acceleration and drag of fxdef_ship_s4_tiles_osc, but takes a
// colour range where that one takes keys, and its second group runs 1, 0.5 after the first pair
// instead of 0.5, 2.5.
EmitterDef fxdef_ship_s9_tiles_osc{};
EmitterDef fxdef_ship_s10_haze{};
EmitterDef fxdef_ship_s10_streaks{};
// The three pose rows set larger time scales than the style rows, which use 2 where they set one:
// 6 for a, 4 for b and 8 for c.
EmitterDef fxdef_ship_pose_a{};
// Stands apart from the other rows: its third group ends in -50, -80 where theirs ends in zeros,
// and its acceleration of -500 is 50 times the usual -10.
EmitterDef fxdef_ship_pose_b{};
EmitterDef fxdef_ship_pose_c{};
// None of the three draw rows sets an acceleration or a drag. In this one the leading pairs hold
// equal values (0.45, 1.6 and -14), so they span no range.
EmitterDef fxdef_ship_draw_a{};
EmitterDef fxdef_ship_draw_b{};
// The only row whose third group is all zeros; even its third value, 1 in the other rows, is 0.
EmitterDef fxdef_ship_draw_c{};

namespace {

using F = FxField;

// Styles 5 and 7 share their jet: one set of values, two records.
constexpr FxPresetRow ship_jet_s5_s7(const char* name, EmitterDef* def) {
  // Only the name and the record vary between the two callers. Being constexpr, the function can
  // be called inside the constant table below; a value that should differ between styles 5 and 7
  // has to become a parameter or a row of its own.
  return {name, def, 0x20984, 212, 0, 0, 50,
         {0.2f, 0.25f, 1, 0, 0}, {1.5f, 3, 1, 0.5f, 1, 0, 0}, {14, 18, 1, 0, 0}, true,
         FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
         {{F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::colour_angle, {-1.047198f}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}};
}

// Must stay constexpr with static storage, because the array itself is the template argument of
// fx_register_rows; the record addresses in it are constants for the same reason. The colour
// list's length goes with its fill: 8 floats, two colours of four, for a range and 16, four
// colours, for keys. The closing list names just the fields a row sets, from one in
// fxdef_ship_draw_b to nine in the two oscillating tiles rows. The name string repeats the
// record's identifier, and the compiler doesn't check that the two agree.
constexpr FxPresetRow kShipPresetsRows[] = {
    {"fxdef_ship_s0_jet", &fxdef_ship_s0_jet, 0x20984, 212, 0, 0, 50,
     {0.2f, 0.25f, 1, 0, 0}, {1.5f, 2, 1, 0.5f, 1, 0, 0}, {14, 18, 1, 0, 0}, true,
     FxColourFill::keys, {0.75f, 0.75f, 0.75f, 0.25f, 1, 1, 1, 0.6f, 1, 1, 1, 1, 0.5f, 0.5f, 1, 0},
     {{F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.95f, 1}}, {F::colour_angle, {-2.007129f}}, {F::acceleration, {0, 0, 200}}, {F::drag, {10}}}},
    {"fxdef_ship_s0_haze", &fxdef_ship_s0_haze, 0x24114, 226, 0, 0, 75,
     {0.25f, 0.3f, 1, 0, 0}, {0.5f, 1.5f, 1, 0.5f, 1, 0, 0}, {-2, -4, 1, 0, 0}, true,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::emit_phase, {0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_ship_s0_streaks", &fxdef_ship_s0_streaks, 0x24914, 230, 0, 0, 30,
     {0.325f, 0.35f, 1, 0, 0}, {0.1f, 0.1f, 1, 1, 1, 0, 0}, {10, 20, 1, 0, 0}, false,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_ship_s1_jet", &fxdef_ship_s1_jet, 0x24984, 212, 0, 0, 50,
     {0.2f, 0.25f, 1, 0, 0}, {1.5f, 2, 1, 0.5f, 1, 0, 0}, {14, 18, 1, 0, 0}, true,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::colour_angle, {-1.047198f}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_ship_s1_haze", &fxdef_ship_s1_haze, 0x24114, 226, 0, 0, 50,
     {0.25f, 0.3f, 1, 0, 0}, {0.5f, 1.5f, 1, 0.5f, 1, 0, 0}, {-2, -4, 1, 0, 0}, true,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::emit_phase, {0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_ship_s1_streaks", &fxdef_ship_s1_streaks, 0x24914, 230, 0, 0, 15,
     {0.325f, 0.35f, 1, 0, 0}, {0.15f, 0.15f, 1, 1, 1, 0, 0}, {15, 25, 1, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_ship_s2_haze", &fxdef_ship_s2_haze, 0x24114, 226, 0, 0, 50,
     {0.4f, 0.5f, 1, 0, 0}, {0.75f, 2, 1, 0.5f, 1, 0, 0}, {-2, -4, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::emit_phase, {0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_ship_s2_streaks", &fxdef_ship_s2_streaks, 0x24914, 230, 0, 0, 15,
     {0.325f, 0.35f, 1, 0, 0}, {0.25f, 0.25f, 1, 1, 1, 0, 0}, {10, 20, 1, 0, 0}, false,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_ship_s3_tiles", &fxdef_ship_s3_tiles, 0x38014, 284, 0, 0, 80,
     {0.1f, 0.3f, 1, 0, 0}, {1.5f, 3, 1, 0.5f, 1, 0, 0}, {24, 40, 1, 0, 0}, true,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::alpha_ref, {15}}, {F::tiles, {2, 2}}, {F::time_scale, {2}}, {F::cone, {0.9f, 1}}, {F::drag, {4}}}},
    {"fxdef_ship_s3_streaks", &fxdef_ship_s3_streaks, 0x38014, 282, 0, 0, 15,
     {0.25f, 0.35f, 1, 0, 0}, {0.2f, 0.2f, 1, 1, 1, 0, 0}, {25, 30, 1, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::alpha_ref, {15}}, {F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::azimuth, {-1.570796f, 1.570796f}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_ship_s4_tiles", &fxdef_ship_s4_tiles, 0x38014, 284, 0, 0, 30,
     {0.1f, 0.3f, 1, 0, 0}, {1.5f, 3, 1, 0.5f, 1, 0, 0}, {24, 40, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::alpha_ref, {15}}, {F::tiles, {2, 2}}, {F::time_scale, {2}}, {F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_ship_s4_tiles_osc", &fxdef_ship_s4_tiles_osc, 0x38014, 285, 0, 0, 40,
     {0.5f, 0.7f, 1, 0, 0}, {1.5f, 3, 0.5f, 2.5f, 1, 0, 0}, {14, 20, 1, 0, 0}, false,
     FxColourFill::keys, {0, 0, 0, 0.25f, 1, 1, 1, 1, 1, 1, 1, 1, 0.35f, 0.35f, 0.35f, 0},
     {{F::alpha_ref, {15}}, {F::tiles, {2, 2}}, {F::osc_absolute_mask, {128}}, {F::osc_period, {0.5f}}, {F::box0, {-0.3f, -0.3f, 0, 0.3f, 0.3f, 0}}, {F::cone, {0.98f, 1}}, {F::colour_osc, {1, 1, 1, 0, 1, 1, 1, -1}}, {F::acceleration, {0, 50, 35}}, {F::drag, {3}}}},
    ship_jet_s5_s7("fxdef_ship_s5_jet", &fxdef_ship_s5_jet),
    {"fxdef_ship_s5_haze", &fxdef_ship_s5_haze, 0x24114, 226, 0, 0, 45,
     {0.25f, 0.3f, 1, 0, 0}, {1.5f, 2.5f, 1, 0.5f, 1, 0, 0}, {8, 6, 1, 0, 0}, true,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::emit_phase, {0}}, {F::time_scale, {2}}, {F::colour_angle, {-1.047198f}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_ship_s5_streaks", &fxdef_ship_s5_streaks, 0x24914, 230, 0, 0, 30,
     {0.325f, 0.35f, 1, 0, 0}, {0.1f, 0.1f, 1, 1, 1, 0, 0}, {10, 20, 1, 0, 0}, false,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_ship_s6_haze", &fxdef_ship_s6_haze, 0x24114, 226, 0, 0, 35,
     {0.4f, 0.5f, 1, 0, 0}, {1.75f, 3, 1, 0.5f, 1, 0, 0}, {8, 6, 1, 0, 0}, true,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::emit_phase, {0}}, {F::time_scale, {2}}, {F::colour_angle, {-1.047198f}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_ship_s6_streaks", &fxdef_ship_s6_streaks, 0x24914, 230, 0, 0, 15,
     {0.325f, 0.35f, 1, 0, 0}, {0.25f, 0.25f, 1, 1, 1, 0, 0}, {10, 20, 1, 0, 0}, false,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    ship_jet_s5_s7("fxdef_ship_s7_jet", &fxdef_ship_s7_jet),
    {"fxdef_ship_s7_haze", &fxdef_ship_s7_haze, 0x24114, 226, 0, 0, 45,
     {0.25f, 0.3f, 1, 0, 0}, {1.5f, 2.5f, 1, 0.5f, 1, 0, 0}, {8, 6, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::emit_phase, {0}}, {F::time_scale, {2}}, {F::colour_angle, {-1.047198f}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_ship_s7_streaks", &fxdef_ship_s7_streaks, 0x24914, 230, 2, 0, 30,
     {0.325f, 0.35f, 1, 0, 0}, {0.15f, 0.15f, 1, 1, 1, 0, 0}, {15, 30, 1, 0, 0}, false,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_ship_s8_haze", &fxdef_ship_s8_haze, 0x24114, 226, 0, 0, 35,
     {0.4f, 0.5f, 1, 0, 0}, {1.75f, 3, 1, 0.5f, 1, 0, 0}, {8, 6, 1, 0, 0}, true,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::emit_phase, {0}}, {F::time_scale, {2}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_ship_s8_streaks", &fxdef_ship_s8_streaks, 0x24914, 230, 2, 0, 15,
     {0.325f, 0.35f, 1, 0, 0}, {0.5f, 0.5f, 1, 1, 1, 0, 0}, {20, 40, 1, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_ship_s9_tiles", &fxdef_ship_s9_tiles, 0x38014, 284, 0, 0, 40,
     {0.1f, 0.3f, 1, 0, 0}, {1.5f, 3, 1, 0.5f, 1, 0, 0}, {24, 40, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::alpha_ref, {15}}, {F::tiles, {2, 2}}, {F::time_scale, {2}}, {F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_ship_s9_tiles_osc", &fxdef_ship_s9_tiles_osc, 0x38014, 284, 0, 0, 40,
     {0.5f, 0.7f, 1, 0, 0}, {1.5f, 3, 1, 0.5f, 1, 0, 0}, {14, 20, 1, 0, 0}, false,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::box0, {-0.3f, -0.3f, 0, 0.3f, 0.3f, 0}}, {F::alpha_ref, {15}}, {F::tiles, {2, 2}}, {F::osc_absolute_mask, {128}}, {F::osc_period, {0.5f}}, {F::cone, {0.98f, 1}}, {F::colour_osc, {1, 1, 1, 0, 1, 1, 1, -1}}, {F::acceleration, {0, 50, 35}}, {F::drag, {3}}}},
    {"fxdef_ship_s10_haze", &fxdef_ship_s10_haze, 0x24114, 226, 0, 0, 45,
     {0.25f, 0.3f, 1, 0, 0}, {1.5f, 2.5f, 1, 0.5f, 1, 0, 0}, {8, 6, 1, 0, 0}, true,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::emit_phase, {0}}, {F::time_scale, {2}}, {F::colour_angle, {-1.047198f}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_ship_s10_streaks", &fxdef_ship_s10_streaks, 0x24914, 230, 2, 0, 30,
     {0.325f, 0.35f, 1, 0, 0}, {0.15f, 0.15f, 1, 1, 1, 0, 0}, {15, 30, 1, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::dir_scale, {1, 1, 0.5f}}, {F::velocity_madd, {0, 0, 0.5f}}}},
    {"fxdef_ship_pose_a", &fxdef_ship_pose_a, 0x20984, 247, 0, 0, 100,
     {0.45f, 0.5f, 1, 0, 0}, {2, 3.5f, 1, 0.5f, 1, 0, 0}, {22, 24, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::time_scale, {6}}, {F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::azimuth, {-1.570796f, 1.570796f}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_ship_pose_b", &fxdef_ship_pose_b, 0x24114, 226, 2, 0, 200,
     {0.45f, 0.5f, 1, 0, 0}, {1.5f, 2.5f, 1, 0, 1, 0, 0}, {62, 74, 1, -50, -80}, true,
     FxColourFill::range, {1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f},
     {{F::time_scale, {4}}, {F::osc_period, {1}}, {F::spin, {52.35988f, 104.7198f, 1, 1, 1, 0, 0}}, {F::cone, {0.97f, 1}}, {F::colour_angle, {-1.22173f}}, {F::acceleration, {0, -500, 0}}, {F::drag, {5}}}},
    {"fxdef_ship_pose_c", &fxdef_ship_pose_c, 0x20984, 247, 0, 0, 50,
     {0.075f, 0.1f, 1, 0, 0}, {2, 3, 1, 0.5f, 1, 0, 0}, {20, 27, 1, 0, 0}, false,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::time_scale, {8}}, {F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}, {F::velocity_add, {0, 0, 8}}, {F::drag, {4}}}},
    {"fxdef_ship_draw_a", &fxdef_ship_draw_a, 0x20914, 234, 2, 2, 90,
     {0.45f, 0.45f, 1, 0, 0}, {1.6f, 1.6f, 1, 0.5f, 1, 0, 0}, {-14, -14, 1, 0, 0}, true,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::azimuth, {-1.570796f, 1.570796f}}}},
    {"fxdef_ship_draw_b", &fxdef_ship_draw_b, 0x20984, 264, 0, 0, 22,
     {0.7f, 0.7f, 1, 0, 0}, {1.78f, 2.68f, 1, 0.5f, 1, 0, 0}, {-10, -15, 1, 0, 0}, false,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::cone, {0.9f, 1}}}},
    {"fxdef_ship_draw_c", &fxdef_ship_draw_c, 0x24114, 216, 2, 0, 10,
     {0.3f, 0.5f, 1, 0, 0}, {3, 6, 1, 0.5f, 1, 0, 0}, {0, 0, 0, 0, 0}, true,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::colour_angle, {-1.047198f}}}},
};

// One node per row, sized from the table so that a new row brings its node along. The array is
// writable and has static storage, so pointers to its nodes stay valid while the program runs.
EffectRegistration g_ship_presets_nodes[std::size(kShipPresetsRows)];

}  // namespace

// Points at the same rows the registration uses, so the two can't drift apart; the count is 32 for
// the present table.
const FxPresetTable g_ship_presets = {"the player ship", kShipPresetsRows, static_cast<u32>(std::size(kShipPresetsRows))};

// Kept by the link (the library's link options name it).
extern const bool zv_ship_presets_anchor;
// The value matters less than its initialiser, which makes the registration call during static
// initialisation. Within one source file such initialisers run from top to bottom, so this line
// belongs below the records and the nodes it passes on. The extern declaration above gives the
// constant external linkage; without it a namespace-scope const would be local to this file and
// the link options couldn't name it.
const bool zv_ship_presets_anchor = fx_register_rows<kShipPresetsRows>(g_ship_presets_nodes);
