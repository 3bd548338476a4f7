// The credits screen's effect presets: the layer table's eight and the two
// streaks the screen recolours each frame.
// Rows: ours where the table of authored values (docs/particles.md) says so.
#include "game/screens/credits_presets.h"

#include "engine/fx/fx_pools.h"

// The ten definitions start value-initialised; their authored numbers are in kCreditsPresetsRows,
// where each row carries the address of its definition. Tune a preset in its row, not here.
EmitterDef fxdef_credits_layer1{};
EmitterDef fxdef_credits_layer2{};
EmitterDef fxdef_credits_layer3{};
EmitterDef fxdef_credits_layer4{};
EmitterDef fxdef_credits_layer5{};
EmitterDef fxdef_credits_layer6{};
EmitterDef fxdef_credits_layer7{};
EmitterDef fxdef_credits_layer8{};
EmitterDef fxdef_credits_streaks_a{};
EmitterDef fxdef_credits_streaks_b{};

namespace {

using F = FxField;

// The composites below pick streams by index into this table, so row order matters. Index 0 is
// layer 1 and index 7 is layer 8; inserting or moving a row among them would silently give the
// composites other streams, while a row added at the end disturbs nothing. The two streak rows,
// indices 8 and 9, are used by none of these composites.
constexpr FxPresetRow kCreditsPresetsRows[] = {
    {"fxdef_credits_layer1", &fxdef_credits_layer1, 0x24114, 248, 2, 0, 200,
     {0.7f, 1, 1, 0, 0}, {0.1f, 0.2f, 1, 1, 1, 0, 0}, {10, 18, 1, 0, 0}, false,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_credits_layer2", &fxdef_credits_layer2, 0x24114, 249, 3, 0, 40,
     {0.3f, 0.5f, 1, 0, 0}, {3, 7, 1, 0.5f, 1, 0, 0}, {0, 1.8f, 1, 0, 0}, true,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::perturb_bias, {0.5f}}}},
    {"fxdef_credits_layer3", &fxdef_credits_layer3, 0x24114, 234, 2, 0, 10,
     {0.5f, 1.5f, 1, 0, 0}, {15, 20, 1, 0.5f, 1, 0, 0}, {0, 0, 0, 0, 0}, true,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}, {F::colour_angle, {-1.047198f}}, {F::perturb_bias, {0.5f}}}},
    {"fxdef_credits_layer4", &fxdef_credits_layer4, 0x24114, 229, 19, 0, 100,
     {0.1f, 0.1f, 1, 0, 0}, {30, 40, 1, 0.5f, 1, 0, 0}, {0, 0, 0, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::colour_angle, {-1.047198f}}, {F::perturb_bias, {0.5f}}}},
    {"fxdef_credits_layer5", &fxdef_credits_layer5, 0x24984, 249, 19, 0, 30,
     {0.4f, 0.6f, 1, 0, 0}, {1, 2, 1, 0.5f, 1, 0, 0}, {20, 20, 1, 0, 0}, true,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_credits_layer6", &fxdef_credits_layer6, 0x20984, 247, 17, 0, 130,
     {1.5f, 1.6f, 1, 0, 0}, {1, 2.5f, 1, 0.5f, 1, 0, 0}, {15, 20, 1, 0, 0}, true,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 1, 1, 1, 0.9f},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::drag, {4}}}},
    {"fxdef_credits_layer7", &fxdef_credits_layer7, 0x24114, 226, 3, 0, 550,
     {0.2f, 0.4f, 1, 0, 0}, {0.3f, 0.8f, 1, 0.5f, 1, 0, 0}, {25, 35, 1, 0, 0}, true,
     FxColourFill::range, {0.5f, 0.7f, 1, 0.6f, 0.8f, 0.9f, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::drag, {4}}, {F::perturb_bias, {0.5f}}}},
    {"fxdef_credits_layer8", &fxdef_credits_layer8, 0x20984, 247, 1, 0, 120,
     {0.8f, 1, 1, 0, 0}, {3.5f, 4.5f, 1, 0.5f, 1, 0, 0}, {10, 15, 1, 0, 0}, true,
     FxColourFill::range, {1, 0.6f, 0.3f, 0.5f, 1, 0.9f, 0.6f, 1},
     {{F::fade_fraction, {0.5f}}, {F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}, {F::acceleration, {0, -10, 0}}, {F::drag, {4}}}},
    {"fxdef_credits_streaks_a", &fxdef_credits_streaks_a, 0x24914, 215, 0, 0, 60,
     {0.8f, 0.8f, 1, 0, 0}, {0.055f, 0.15f, 1, 1, 1, 0, 0}, {60, 90, 1, 0, 0}, false,
     FxColourFill::range, {0.7f, 0.5f, 1, 0.5f, 1, 0.8f, 1, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
    {"fxdef_credits_streaks_b", &fxdef_credits_streaks_b, 0x24914, 215, 0, 0, 30,
     {1.5f, 1.5f, 1, 0, 0}, {0.055f, 0.15f, 1, 1, 1, 0, 0}, {60, 90, 1, 0, 0}, false,
     FxColourFill::range, {0.2f, 0.2f, 0.2f, 0.15f, 0.35f, 0.35f, 0.35f, 0.3f},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::box0, {0, 0, 0, -1, 0, 0}}, {F::box1, {0, -30, 0, 0, 30, 0}}, {F::cone, {-1, -1}}}},
};

// One registration node per row. Taking the size from the table keeps the two in step when a row
// is added. The nodes have static storage, so they last as long as the program does.
EffectRegistration g_credits_presets_nodes[std::size(kCreditsPresetsRows)];

// The credits' composites: the layers' streams in short groups with a light
// (item 0 has no light and no user).
constexpr FxCompositeDesc kCredits0 = {
    {{&kCreditsPresetsRows[0], 0.0f, 1.0f}, {&kCreditsPresetsRows[1], 0.0f, 0.5f}, {}, {}, {}},
    {}, nullptr, 0.0f,
    3.0f, 0.0f, 0.25f, {1.0f, 1.0f, 1.0f}, 2.0f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};
constexpr FxCompositeDesc kCredits1 = {
    {{&kCreditsPresetsRows[2], 0.0f, 0.5f}, {&kCreditsPresetsRows[0], 0.0f, 0.8f}, {}, {}, {}},
    {}, nullptr, 0.0f,
    3.0f, 0.6f, 0.25f, {1.0f, 0.8f, 0.5f}, 2.0f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};
// Layer 4 with layer 2. Layer 2's row is also in kCredits0, at 0.5 instead of 0.6, so editing that
// row changes both composites.
constexpr FxCompositeDesc kCredits2 = {
    {{&kCreditsPresetsRows[3], 0.0f, 0.3f}, {&kCreditsPresetsRows[1], 0.0f, 0.6f}, {}, {}, {}},
    {}, nullptr, 0.0f,
    3.0f, 0.6f, 0.25f, {0.6f, 0.8f, 1.0f}, 2.0f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};
// Rows 4 and 5, which are layers 5 and 6. Layer 6 comes back in kCredits5 with 1.2 in place of the
// 1.0 here.
constexpr FxCompositeDesc kCredits3 = {
    {{&kCreditsPresetsRows[4], 0.0f, 0.8f}, {&kCreditsPresetsRows[5], 0.0f, 1.0f}, {}, {}, {}},
    {}, nullptr, 0.0f,
    3.0f, 0.8f, 0.25f, {1.0f, 0.6f, 0.9f}, 2.0f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};
// Rows 6 and 7, which are layers 7 and 8. Layer 8 appears in no other composite of this table, so
// its row can be tuned without touching the rest.
constexpr FxCompositeDesc kCredits4 = {
    {{&kCreditsPresetsRows[6], 0.0f, 0.5f}, {&kCreditsPresetsRows[7], 0.0f, 0.8f}, {}, {}, {}},
    {}, nullptr, 0.0f,
    3.0f, 0.6f, 0.25f, {0.7f, 1.0f, 0.7f}, 2.0f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};
// The one composite here with three streams. It reuses layers 6, 7 and 3 from kCredits3, kCredits4
// and kCredits1 with different weights, and its second stream has 0.1 in the field that is 0.0 for
// each other stream.
constexpr FxCompositeDesc kCredits5 = {
    {{&kCreditsPresetsRows[5], 0.0f, 1.2f}, {&kCreditsPresetsRows[6], 0.1f, 0.8f}, {&kCreditsPresetsRows[2], 0.0f, 0.4f}, {}, {}},
    {}, nullptr, 0.0f,
    3.0f, 1.0f, 0.25f, {1.0f, 0.9f, 0.7f}, 2.0f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};

// The addresses can be taken here, ahead of the definitions further down, because the header
// declares the composites extern. Each name string has to be kept matched to its object by hand.
const FxCompositeEntry kCreditsComposites[] = {
    {"fxcomp_credits_0", &fxcomp_credits_0},
    {"fxcomp_credits_1", &fxcomp_credits_1},
    {"fxcomp_credits_2", &fxcomp_credits_2},
    {"fxcomp_credits_3", &fxcomp_credits_3},
    {"fxcomp_credits_4", &fxcomp_credits_4},
    {"fxcomp_credits_5", &fxcomp_credits_5}};
// Sized from the composite table, as the preset nodes are from theirs, so a seventh entry would
// get its node without another edit.
EffectRegistration g_credits_composite_nodes[std::size(kCreditsComposites)];

// Registers the named table, then puts each composite in its numbered preset slot. It returns true
// on every call, which lets the initialiser at the end of the file chain it with &&.
bool credits_composites_register() {
  fx_register_composites(kCreditsComposites, g_credits_composite_nodes);
  // Items 0 to 4 are addressed as offsets from the first id, so those five ids must stay
  // consecutive: kFxCompCredits0 + 3 has to be the slot of item 3.
  fx_composite_preset_set(kFxCompCredits0, &fxcomp_credits_0);
  fx_composite_preset_set(kFxCompCredits0 + 1, &fxcomp_credits_1);
  fx_composite_preset_set(kFxCompCredits0 + 2, &fxcomp_credits_2);
  fx_composite_preset_set(kFxCompCredits0 + 3, &fxcomp_credits_3);
  fx_composite_preset_set(kFxCompCredits0 + 4, &fxcomp_credits_4);
  // Item 5 has an id of its own, so its slot need not follow the other five.
  fx_composite_preset_set(kFxCompCredits5, &fxcomp_credits_5);
  return true;
}

}  // namespace

// constinit makes the compiler build these, so they are complete before the registration at the
// end of the file runs during start-up. A description that cannot be evaluated at compile time
// stops the build. The objects themselves stay writable.
constinit CompositeEffectDef fxcomp_credits_0 = fx_composite_build(kCredits0);
constinit CompositeEffectDef fxcomp_credits_1 = fx_composite_build(kCredits1);
constinit CompositeEffectDef fxcomp_credits_2 = fx_composite_build(kCredits2);
constinit CompositeEffectDef fxcomp_credits_3 = fx_composite_build(kCredits3);
constinit CompositeEffectDef fxcomp_credits_4 = fx_composite_build(kCredits4);
constinit CompositeEffectDef fxcomp_credits_5 = fx_composite_build(kCredits5);
// The header's extern declaration gives this const object external linkage; without it a
// namespace-scope const would be private to this source.
const FxCompositeTable g_credits_composites = {"the credits screen", kCreditsComposites,
                                               static_cast<u32>(std::size(kCreditsComposites))};

// Exposes the preset rows and their count to other code, while the array itself stays in the
// unnamed namespace.
const FxPresetTable g_credits_presets = {"the credits screen", kCreditsPresetsRows, static_cast<u32>(std::size(kCreditsPresetsRows))};

// Kept by the link (the library's link options name it).
extern const bool zv_credits_presets_anchor;
// Registration is a side effect of initialising this constant. The && runs left to right, so the
// composites are registered only after the rows, and only if the rows' call returned true.
const bool zv_credits_presets_anchor =
    fx_register_rows<kCreditsPresetsRows>(g_credits_presets_nodes) && credits_composites_register();
