// The level modes' effect presets: the shared list, set-piece modes 2 and
// 3's lists 0 and 1, and mode 2's body, pair and trio lists.
// Rows: ours where the table of authored values (docs/particles.md) says so.
#include "game/modes/mode_presets.h"

#include "engine/fx/fx_pools.h"

// These definitions start value-initialised; the authored numbers sit in the kModePresetsRows row
// that holds each one's address. This list is rows 0 to 3: kKind1A takes 0 and 3, kKind1B takes 2
// and 3, and kKind3Table takes 1.
EmitterDef fxdef_mode_list0{};
EmitterDef fxdef_mode_list1{};
EmitterDef fxdef_mode_list2{};
EmitterDef fxdef_mode_list3{};
// Rows 4 to 7; kKind2Table takes all four.
EmitterDef fxdef_k23_list0_0{};
EmitterDef fxdef_k23_list0_1{};
EmitterDef fxdef_k23_list0_2{};
EmitterDef fxdef_k23_list0_3{};
// Rows 8 to 12, split between two composites: kKind3Pool takes 8 to 10, kKind3Table takes 11 and
// 12.
EmitterDef fxdef_k23_list1_0{};
EmitterDef fxdef_k23_list1_1{};
EmitterDef fxdef_k23_list1_2{};
EmitterDef fxdef_k23_list1_3{};
EmitterDef fxdef_k23_list1_4{};
// Rows 13 to 15 run from here through fxdef_kind2_pair_b, and kKind2Pool takes the three together.
EmitterDef fxdef_kind2_body{};
EmitterDef fxdef_kind2_pair_a{};
EmitterDef fxdef_kind2_pair_b{};
// Rows 16 to 18, taken together by kKind2Pool8.
EmitterDef fxdef_kind2_trio_a{};
EmitterDef fxdef_kind2_trio_b{};
EmitterDef fxdef_kind2_trio_c{};

namespace {

using F = FxField;

// The order of the rows is fixed by the composites below, which point at them by index. A row put
// in at the front would make kModePresetsRows[13] name fxdef_k23_list1_4 instead of
// fxdef_kind2_body, and the code would still compile; new rows belong at the end, or the indices
// must move with them. The trailing field list varies in length because a row names just the
// fields it gives a value. The spin values 1.570796 and 6.283185 are half pi and two pi.
constexpr FxPresetRow kModePresetsRows[] = {
    {"fxdef_mode_list0", &fxdef_mode_list0, 0x24914, 226, 2, 0, 500,
     {0.43f, 0.5f, 1, 0, 0}, {2, 2.5f, 1, 0.5f, 1, 0, 0}, {0, 0, 0, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}}},
    {"fxdef_mode_list1", &fxdef_mode_list1, 0x20914, 256, 0, 0, 500,
     {0.33f, 0.5f, 1, 0, 0}, {0.3f, 0.5f, 1, 1, 1, 0, 0}, {0, 1, 1, 0, 0}, false,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::box0, {-1, 0, 0, 1, 0, 0}}, {F::time_scale, {2}}, {F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}}},
    {"fxdef_mode_list2", &fxdef_mode_list2, 0x24114, 248, 2, 0, 300,
     {0.1f, 0.2f, 1, 0, 0}, {0.1f, 0.2f, 1, 1, 1, 0, 0}, {15, 30, 1, 0, 0}, false,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_mode_list3", &fxdef_mode_list3, 0x24114, 249, 2, 0, 300,
     {0.15f, 0.2f, 1, 0, 0}, {0.2f, 0.3f, 1, 0.5f, 1, 0, 0}, {7.5f, 15, 1, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}}},
    {"fxdef_k23_list0_0", &fxdef_k23_list0_0, 0x24114, 250, 3, 2, 40,
     {0.05f, 0.1f, 1, 0, 0}, {0.75f, 1.25f, 1, 0.5f, 1, 0, 0}, {8, 14, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::tiles, {2, 2}}, {F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::drag, {4}}}},
    {"fxdef_k23_list0_1", &fxdef_k23_list0_1, 0x20984, 247, 1, 2, 340,
     {0.6f, 1, 1, 0, 0}, {0.75f, 1, 1, 0.5f, 1, 0, 0}, {3, 5, 1, 0, 0}, true,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}}},
    {"fxdef_k23_list0_2", &fxdef_k23_list0_2, 0x24114, 226, 3, 2, 30,
     {0.15f, 0.2f, 1, 0, 0}, {0.3f, 0.5f, 1, 0.5f, 1, 0, 0}, {4, 10, 1, 0, 0}, true,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::drag, {4}}}},
    {"fxdef_k23_list0_3", &fxdef_k23_list0_3, 0x24114, 249, 3, 2, 8,
     {0.15f, 0.2f, 1, 0, 0}, {1.5f, 2.5f, 1, 0.5f, 1, 0, 0}, {9, 14, 1, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::drag, {4}}}},
    {"fxdef_k23_list1_0", &fxdef_k23_list1_0, 0x24114, 250, 3, 2, 30,
     {0.5f, 0.6f, 1, 0, 0}, {1.25f, 1.7f, 1, 0.5f, 1, 0, 0}, {8, 14, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::tiles, {2, 2}}, {F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::drag, {4}}}},
    {"fxdef_k23_list1_1", &fxdef_k23_list1_1, 0x20984, 247, 1, 2, 340,
     {1.5f, 2, 1, 0, 0}, {0.75f, 1, 1, 0.5f, 1, 0, 0}, {4, 6, 1, 0, 0}, true,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}}},
    {"fxdef_k23_list1_2", &fxdef_k23_list1_2, 0x24114, 226, 3, 2, 30,
     {0.65f, 0.8f, 1, 0, 0}, {0.7f, 1, 1, 0.5f, 1, 0, 0}, {4, 10, 1, 0, 0}, true,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::drag, {4}}}},
    {"fxdef_k23_list1_3", &fxdef_k23_list1_3, 0x24114, 249, 3, 2, 40,
     {0.25f, 0.3f, 1, 0, 0}, {0.5f, 0.7f, 1, 0.5f, 1, 0, 0}, {25, 35, 1, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::drag, {4}}}},
    {"fxdef_k23_list1_4", &fxdef_k23_list1_4, 0x24114, 227, 2, 2, 20,
     {0.2f, 0.4f, 1, 0, 0}, {0.2f, 0.4f, 1, 1, 1, 0, 0}, {20, 36, 1, 0, 0}, false,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_kind2_body", &fxdef_kind2_body, 0x20984, 247, 1, 0, 150,
     {0.5f, 0.7f, 1, 0, 0}, {2, 3.5f, 1, 0.5f, 1, 0, 0}, {10, 15, 1, 0, 0}, true,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::drag, {4}}, {F::perturb_bias, {0.5f}}}},
    {"fxdef_kind2_pair_a", &fxdef_kind2_pair_a, 0x24114, 252, 1, 0, 100,
     {0.25f, 0.45f, 1, 0, 0}, {3, 5, 1, 0.5f, 1, 0, 0}, {20, 35, 1, 0, 0}, true,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_kind2_pair_b", &fxdef_kind2_pair_b, 0x24114, 270, 2, 0, 50,
     {0.2f, 0.4f, 1, 0, 0}, {3, 5, 1, 0.5f, 1, 0, 0}, {15, 20, 1, 0, 0}, true,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_kind2_trio_a", &fxdef_kind2_trio_a, 0x20914, 260, 1, 0, 150,
     {0.1f, 0.15f, 1, 0, 0}, {0.75f, 1.25f, 1, 0.5f, 1, 0, 0}, {8, 14, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::drag, {4}}}},
    {"fxdef_kind2_trio_b", &fxdef_kind2_trio_b, 0x20984, 247, 1, 0, 240,
     {0.3f, 0.5f, 1, 0, 0}, {0.75f, 1, 1, 0.5f, 1, 0, 0}, {6, 8, 1, 0, 0}, true,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_kind2_trio_c", &fxdef_kind2_trio_c, 0x24114, 226, 3, 0, 30,
     {0.3f, 0.4f, 1, 0, 0}, {0.2f, 0.4f, 1, 0.5f, 1, 0, 0}, {3, 8, 1, 0, 0}, true,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::drag, {4}}}},
};

// One registration node for each row, sized from the table so that the two cannot drift apart when
// a row is added. The nodes have static storage and so outlive the registration call that receives
// them.
EffectRegistration g_mode_presets_nodes[std::size(kModePresetsRows)];

// The modes' composites: bursts of their own presets with a short light.
constexpr FxCompositeDesc kKind1A = {
    {{&kModePresetsRows[0], 0.0f, 0.4f}, {&kModePresetsRows[3], 0.0f, 0.2f}, {}, {}, {}},
    {}, nullptr, 0.0f,
    2.0f, 0.5f, 0.25f, {0.6f, 0.8f, 1.0f}, 2.5f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};
// Shares row 3 with kKind1A, so an edit to fxdef_mode_list3 changes both of mode 1's composites.
// The empty braces fill the unused places of the five preset slots.
constexpr FxCompositeDesc kKind1B = {
    {{&kModePresetsRows[2], 0.0f, 0.25f}, {&kModePresetsRows[3], 0.05f, 0.2f}, {}, {}, {}},
    {}, nullptr, 0.0f,
    2.0f, 0.3f, 0.25f, {1.0f, 0.7f, 0.4f}, 2.5f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};
// Rows 13, 14 and 15: the body preset and both pair presets. The third carries 0.1 where the first
// two carry 0.
constexpr FxCompositeDesc kKind2Pool = {
    {{&kModePresetsRows[13], 0.0f, 0.6f}, {&kModePresetsRows[14], 0.0f, 0.3f}, {&kModePresetsRows[15], 0.1f, 0.4f}, {}, {}},
    {}, nullptr, 0.0f,
    2.0f, 0.8f, 0.25f, {1.0f, 0.5f, 0.3f}, 2.5f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};
// Rows 16, 17 and 18, the trio in table order; the third carries 0.05 where the others carry 0.
constexpr FxCompositeDesc kKind2Pool8 = {
    {{&kModePresetsRows[16], 0.0f, 0.15f}, {&kModePresetsRows[17], 0.0f, 0.3f}, {&kModePresetsRows[18], 0.05f, 0.3f}, {}, {}},
    {}, nullptr, 0.0f,
    2.0f, 0.3f, 0.25f, {0.9f, 0.6f, 1.0f}, 2.5f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};
// Rows 4 to 7. This is the one composite here that fills four of the five slots, so one more
// preset still fits.
constexpr FxCompositeDesc kKind2Table = {
    {{&kModePresetsRows[4], 0.0f, 0.1f}, {&kModePresetsRows[5], 0.0f, 0.5f}, {&kModePresetsRows[6], 0.0f, 0.2f}, {&kModePresetsRows[7], 0.05f, 0.2f}, {}},
    {}, nullptr, 0.0f,
    2.0f, 0.5f, 0.25f, {1.0f, 0.9f, 0.6f}, 2.5f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};
// Rows 8, 9 and 10, the first three of mode 3's list; the two left over go to kKind3Table.
constexpr FxCompositeDesc kKind3Pool = {
    {{&kModePresetsRows[8], 0.0f, 0.6f}, {&kModePresetsRows[9], 0.0f, 1.0f}, {&kModePresetsRows[10], 0.0f, 0.5f}, {}, {}},
    {}, nullptr, 0.0f,
    2.0f, 0.8f, 0.25f, {0.5f, 0.9f, 1.0f}, 2.5f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};
// Rows 11 and 12, then row 1 from the shared list. The slots need not follow table order, and
// fxdef_mode_list1 is used by this composite alone.
constexpr FxCompositeDesc kKind3Table = {
    {{&kModePresetsRows[11], 0.0f, 0.3f}, {&kModePresetsRows[12], 0.0f, 0.4f}, {&kModePresetsRows[1], 0.05f, 0.3f}, {}, {}},
    {}, nullptr, 0.0f,
    2.0f, 0.4f, 0.25f, {0.7f, 1.0f, 0.8f}, 2.5f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};

// Pairs each composite's name with its address. The objects are defined further down, but the
// header's extern declarations let their addresses be taken here. A new composite needs its
// description, its built definition, its extern declaration, an entry here and a
// fx_composite_preset_set call below.
const FxCompositeEntry kModeComposites[] = {
    {"fxcomp_kind1_a", &fxcomp_kind1_a},
    {"fxcomp_kind1_b", &fxcomp_kind1_b},
    {"fxcomp_kind2_pool", &fxcomp_kind2_pool},
    {"fxcomp_kind2_pool8", &fxcomp_kind2_pool8},
    {"fxcomp_kind2_table", &fxcomp_kind2_table},
    {"fxcomp_kind3_pool", &fxcomp_kind3_pool},
    {"fxcomp_kind3_table", &fxcomp_kind3_table}};
// One node for each entry of kModeComposites, sized from it for the same reason as the preset
// nodes.
EffectRegistration g_mode_composite_nodes[std::size(kModeComposites)];

// Hands the whole list over first, then ties each definition to its composite index. The result is
// always true: it exists so that the call can stand as an operand in the anchor's initialiser.
bool mode_composites_register() {
  fx_register_composites(kModeComposites, g_mode_composite_nodes);
  // Index and definition are matched by hand in these calls, not by position in kModeComposites,
  // so reordering that list leaves the indices alone, while a new entry there gets no index until
  // a call is added here.
  fx_composite_preset_set(kFxCompKind1A, &fxcomp_kind1_a);
  fx_composite_preset_set(kFxCompKind1B, &fxcomp_kind1_b);
  fx_composite_preset_set(kFxCompKind2Pool, &fxcomp_kind2_pool);
  // The pool8 index takes the trio's composite; the plain pool index above takes the body and pair
  // one. Both have the same type, so a swap would compile unnoticed.
  fx_composite_preset_set(kFxCompKind2Pool8, &fxcomp_kind2_pool8);
  fx_composite_preset_set(kFxCompKind2Table, &fxcomp_kind2_table);
  fx_composite_preset_set(kFxCompKind3Pool, &fxcomp_kind3_pool);
  fx_composite_preset_set(kFxCompKind3Table, &fxcomp_kind3_table);
  return true;
}

}  // namespace

// constinit has each definition built at compile time, so it is complete before the anchor's
// initialiser registers its address during start-up. It does not make the object const: the
// definitions can still be written at run time. A description that fx_composite_build cannot
// evaluate as a constant stops the build.
constinit CompositeEffectDef fxcomp_kind1_a = fx_composite_build(kKind1A);
constinit CompositeEffectDef fxcomp_kind1_b = fx_composite_build(kKind1B);
// Built from rows 13 to 15 by way of kKind2Pool; changing a number in the description changes this
// object alone, while changing a row reaches whatever else points at that row.
constinit CompositeEffectDef fxcomp_kind2_pool = fx_composite_build(kKind2Pool);
constinit CompositeEffectDef fxcomp_kind2_pool8 = fx_composite_build(kKind2Pool8);
constinit CompositeEffectDef fxcomp_kind2_table = fx_composite_build(kKind2Table);
constinit CompositeEffectDef fxcomp_kind3_pool = fx_composite_build(kKind3Pool);
constinit CompositeEffectDef fxcomp_kind3_table = fx_composite_build(kKind3Table);
// Gives other files the list with its length, since kModeComposites itself has internal linkage.
// The cast is needed because braces refuse to narrow std::size's result to u32. The count is 7.
const FxCompositeTable g_mode_composites = {"the level modes", kModeComposites,
                                            static_cast<u32>(std::size(kModeComposites))};

// The same view over the preset rows, 19 of them. The extern declaration in the header gives this
// const object external linkage.
const FxPresetTable g_mode_presets = {"the level modes", kModePresetsRows, static_cast<u32>(std::size(kModePresetsRows))};

// Kept by the link (the library's link options name it).
extern const bool zv_mode_presets_anchor;
// Initialising this constant is what performs the registration, so if the link drops the object,
// none of these presets or composites is registered. The rows go first because the composites are
// made from them, and the && skips the composites when fx_register_rows returns false. The extern
// declaration above keeps the name visible to the linker, as a const would otherwise be internal.
const bool zv_mode_presets_anchor =
    fx_register_rows<kModePresetsRows>(g_mode_presets_nodes) && mode_composites_register();
