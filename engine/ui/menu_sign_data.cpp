// The menu signs' static records: the four kinds, their panels' springs,
// styles and reflection, the text styles, the scroll and zap records, the
// kicks, the wipe and twinkle fields and the five leave patterns.
#include "engine/core/name_hash.h"
#include "engine/ui/menu_sign.h"
#include "engine/ui/menu_sign_names.h"

namespace {

// ---- Panels ----

// Both sets of a record share gains, ramps and the row mode.
constexpr LedMotion kSignMotionKind0 = {
    {{0.05f, 0.9f, 0.8f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}, {1.0f / 12.0f, 0.9f, 0.85f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}},
    1};
constexpr LedMotion kSignMotionKind12 = {
    {{7.0f / 60.0f, 0.5f, 0.8f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}, {1.0f / 6.0f, 0.5f, 0.8f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}},
    0};
// Kind 3's hinged pair: the spring factor falls to 0.1 towards the hinge
// side of each panel.
constexpr LedMotion kSignMotionKind3a = {
    {{7.0f / 60.0f, 1.0f, 1.0f, 1, {-1, 0}, {2, 0}, {0.1f, 0}}, {1.0f / 6.0f, 1.0f, 1.0f, 1, {-1, 0}, {2, 0}, {0.1f, 0}}},
    0};
constexpr LedMotion kSignMotionKind3b = {
    {{7.0f / 60.0f, 1.0f, 1.0f, 1, {1, 0}, {-2, 0}, {0.1f, 0}}, {1.0f / 6.0f, 1.0f, 1.0f, 1, {1, 0}, {-2, 0}, {0.1f, 0}}},
    0};

// The "LedShade" key fields the styles and the reflection record carry:
// the LED pass (9) at bits 2-5 with the drawable flag 0x40, blend mode 1
// for the halo points and 0 for the orbs, and for the points the halo
// map's texture slot in the low 11 bits of the high word. The pass places
// the variant.
constexpr u64 kSignHaloKey = u64{kMenuSignHaloSlot} << 32 | 0x65u;
// The same fields without a texture slot: 9 << 2 is 0x24, and 0x40 makes it 0x64; the halo key's
// 0x65 is this plus blend mode 1. The orbs' texture slot travels in kSignOrbs instead.
constexpr u64 kSignMainKey = 0x64u;

const LedStyle kSignStyleFirst = {0xFF000000u,
                                  0xFFFFFFFFu,
                                  0xFFFFFFFFu,
                                  30,
                                  {{kSignHaloKey, 1, 2.0f, 0.0f, 1.0f, {1, 1, 1}, 0},
                                   {kSignHaloKey, 0, 1.0f, 0.0f, 1.0f, {1, 1, 1}, 0},
                                   {kSignHaloKey, 1, 1.2f, 0.0f, -9.0f, {2, 2, 2}, 0},
                                   {kSignHaloKey, 1, 6.0f, 0.0f, 1.0f, {1, 1, 1}, 0}}};
// Shared by the panels of kinds 1 to 3, so a change here shows on three kinds; kSignStyleFirst
// serves kind 0 alone.
const LedStyle kSignStyleOther = {0xFF000000u,
                                  0xFFFFFFFFu,
                                  0xFFFFFFFFu,
                                  10,
                                  {{kSignHaloKey, 1, 2.0f, 0.0f, 1.0f, {1, 1, 1}, 0},
                                   {kSignHaloKey, 0, 1.0f, 0.0f, 1.0f, {1, 1, 1}, 0},
                                   {kSignHaloKey, 1, 1.3f, 0.0f, 1.0f, {1, 1, 1}, 0},
                                   {kSignHaloKey, 0, 1.0f, 0.0f, 1.0f, {1, 1, 1}, 0}}};
const LedOrbParams kSignOrbs = {kMenuSignReflectionSlot, {0.5f, 0.5f, 0.5f, 0.5f}, 1, 1.14f, 1.0f, -0.17453f, 2.0f, {1, 1, 1}};
// One record serves all four panel descriptions. They hold its address, as it holds that of
// kSignOrbs, so these records need static storage.
const LedReflection kSignReflection = {kSignMainKey, 4.0f, 0, &kSignOrbs, nullptr};

const LedPanelDesc kSignPanel0 = {0.1f, 256.0f, 10, &kSignMotionKind0, &kSignStyleFirst, &kSignReflection};
const LedPanelDesc kSignPanel12 = {0.1f, 256.0f, 10, &kSignMotionKind12, &kSignStyleOther, &kSignReflection};
const LedPanelDesc kSignPanel3a = {0.1f, 256.0f, 10, &kSignMotionKind3a, &kSignStyleOther, &kSignReflection};
const LedPanelDesc kSignPanel3b = {0.1f, 256.0f, 10, &kSignMotionKind3b, &kSignStyleOther, &kSignReflection};

// ---- Lines ----

const MenuSignTextStyle kSignTextFirst = {4, 0, 2, 1, Vec4{1, 1, 1, 1}, Vec4{0.3f, 0.3f, 0.3f, 1}};
const MenuSignTextStyle kSignTextOther = {5, 0, 2, 1, Vec4{1, 1, 1, 1}, Vec4{0.3f, 0.3f, 0.3f, 1}};
// Kind 0 alone scrolls; the other kinds carry a null here. The strip of 2 rows over 84 columns is
// 168 cells without margins, so 166.67 twinkles per frame come to about one per cell.
const MenuSignScroll kSignScroll = {1.0f / 3.0f, 1.0f, 1, 2, 166.67f};
// Times are in frames of 1/60 s: the first zap waits 1 to 2 s after landing, later ones 6 to 10 s,
// and each lasts 1.4 to 1.5 s. The boxes fix x at -1 for the start and 1 for the end, so a zap
// crosses the full panel width low down, with y between -0.8 and -0.75 at both ends.
const MenuSignZap kSignZap = {2.5f,
                              4.0f,
                              1.0f / 3.0f,
                              1,
                              16.667f,
                              LedF3{3.0f, 0.125f, 1.0f},
                              {60.0f, 120.0f},
                              {360.0f, 600.0f},
                              {84.0f, 90.0f},
                              {1.0f, 1.2f},
                              {LedF3{-1.0f, -0.8f, 0.0f}, LedF3{-1.0f, -0.75f, 0.0f}},
                              {LedF3{1.0f, -0.8f, 0.0f}, LedF3{1.0f, -0.75f, 0.0f}},
                              // Eight taps, a soft spread and a slow decay:
                              // a short streak about the zap point.
                              RadialParams{8, 0.9f, 0.5f, 0.92f, 1.0f},
                              signnames::kZapSpriteKey,
                              0.1f,
                              0xFF9BFFFFu};

// The wipe: each cell's bright countdown ends within 9 frames on the top
// row and within 18 on the bottom.
constexpr LedValueField kSignWipe = [] {
  // Value initialisation zeroes every coefficient, so a field names just the terms it uses. It
  // also zeroes both scales, which is why each value field here sets them to 1.
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  // Coefficients work in pairs, the even index one end of a range and the odd index the other.
  // Pair 18/19 gives 0 to 9 frames to every cell and pair 14/15 up to 9 more at the bottom row: 9
  // at most on top, 9 + 9 = 18 below.
  f.c[15] = 9.0f;
  f.c[19] = 9.0f;
  return f;
}();
// Lit cells twinkle for 15 to 30 frames, unlit ones not at all.
constexpr LedSparkleField kSignTwinkle = [] {
  LedSparkleField f{};
  f.scale_low = f.scale_high = 1.0f;
  // The lit pair sits at 20/21 in this type, not at 38/39 as in LedValueField.
  f.c[20] = 15.0f;
  f.c[21] = 30.0f;
  return f;
}();

// ---- Kicks ----

constexpr LedKickField kSignLandingFirst = [] {
  LedKickField k{};
  // Only y has an open box, 0.5 to 1.5; x and z stay at 1. Pair 36/37 moves unlit cells sideways
  // either way, and pair 38/39 throws lit cells upwards only, since its low end is zero.
  k.box_low = LedF3{1, 0.5f, 1};
  k.box_high = LedF3{1, 1.5f, 1};
  k.c[36] = LedF3{-1.0f / 3.0f, 0, 0};
  k.c[37] = LedF3{1.0f / 3.0f, 0, 0};
  k.c[39] = LedF3{0, 1.25f, 0};
  return k;
}();
constexpr LedKickField kSignLandingOther = [] {
  LedKickField k{};
  k.box_low = k.box_high = LedF3{1, 1, 1};
  // Five times kind 0's sideways range for unlit cells (1.6667 against 1/3), and lit cells go down
  // as well as up.
  k.c[36] = LedF3{-1.6667f, 0, 0};
  k.c[37] = LedF3{1.6667f, 0, 0};
  k.c[38] = LedF3{0, -0.9167f, 0};
  k.c[39] = LedF3{0, 0.9167f, 0};
  return k;
}();

// ---- Leave patterns ----

// Life: unlit cells 0-60 frames, lit ones 30-90.
constexpr LedValueField kSignLifeShort = [] {
  // Patterns 0, 1 and 2 share this field, so a change alters three ways of leaving.
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  f.c[37] = 60.0f;
  f.c[38] = 30.0f;
  f.c[39] = 90.0f;
  return f;
}();
// Hold and bright run out column by column, the left side last.
constexpr LedValueField kSignColumnRun = [] {
  // Patterns 0 and 2 name both the hold and the bright byte against this one field, so the two
  // countdowns follow the same column ramp.
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  f.c[1] = 6.0f;
  f.c[7] = 30.0f;
  return f;
}();
constexpr LedKickField kSignLeaveLift = [] {
  LedKickField k{};
  k.box_low = k.box_high = LedF3{1, 1, 1};
  // Equal ends leave no spread, so every cell gets this lift. The u^2 term below adds 0 to 0.1667
  // at the side edges, where the lift reaches 0.1667 + 0.1667 = 0.3334.
  k.c[18] = LedF3{0, 0.1667f, -0.1667f};
  k.c[19] = LedF3{0, 0.1667f, -0.1667f};
  k.c[23] = LedF3{0, 0.1667f, 0};  // more lift at the sides
  k.c[33] = LedF3{0, 0, -0.133f};  // further back in the lower rows
  return k;
}();
constexpr LedValueField kSignLiftHold = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  // The low ends are all zero, so each term is an upper limit. A lit cell in the middle column has
  // the Z term alone; at a side edge up to 6 frames join it, and an unlit cell there may get 6
  // more.
  f.c[35] = 3.6f;  // Z
  f.c[23] = 6.0f;  // u^2
  f.c[37] = 6.0f;  // unlit cells
  return f;
}();
// Gives 0 for every cell. Patterns 3 and 4 use it for the hold byte, which differs from an unused
// entry with byte -1 and no field.
constexpr LedValueField kSignZero = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  return f;
}();
constexpr LedKickField kSignLeaveTwist = [] {
  LedKickField k{};
  k.box_low = k.box_high = LedF3{1, 1, 1};
  // The top and bottom rows get opposite x ranges of equal size, so the panel shears apart about
  // its middle. The even entry is the end nearer zero, not the smaller number.
  k.c[14] = LedF3{-0.5f, 0, 0};  // bottom row
  k.c[15] = LedF3{-0.667f, 0, 0};
  k.c[16] = LedF3{0.5f, 0, 0};  // top row
  k.c[17] = LedF3{0.667f, 0, 0};
  return k;
}();
constexpr LedValueField kSignLifeLong = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  // Differs from kSignLifeShort only here: unlit cells may last as long as lit ones, up to 90
  // frames.
  f.c[37] = 90.0f;
  f.c[38] = 30.0f;
  f.c[39] = 90.0f;
  return f;
}();
constexpr LedValueField kSignBrightMiddle45 = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  // Up to 45 frames on the middle row (v = 0), 45 * 0.75 = 33.75 at v = 0.5 and none on the top
  // and bottom rows.
  f.c[29] = 45.0f;  // 1 - v^2
  return f;
}();
constexpr LedKickField kSignLeaveJitter = [] {
  LedKickField k{};
  k.box_low = LedF3{2, 2, 2};
  k.box_high = LedF3{4, 4, 4};
  // Both terms vanish at the panel's centre and add up towards the corners: at u^2 = v^2 = 1 each
  // axis spans 0.0334 either way before the box of 2 to 4.
  k.c[22] = LedF3{-0.0167f, -0.0167f, -0.0167f};  // u^2
  k.c[23] = LedF3{0.0167f, 0.0167f, 0.0167f};
  k.c[30] = LedF3{-0.0167f, -0.0167f, -0.0167f};  // v^2
  k.c[31] = LedF3{0.0167f, 0.0167f, 0.0167f};
  return k;
}();
constexpr LedValueField kSignLife60 = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  f.c[19] = 60.0f;
  return f;
}();
constexpr LedValueField kSignBright24 = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  // Up to 24 frames everywhere, and the next term adds up to 24 more on the middle row, so
  // brightness lasts at most 48 frames there and 24 at the top and bottom.
  f.c[19] = 24.0f;
  f.c[29] = 24.0f;
  return f;
}();


}  // namespace

const LedKickField kMenuSignFocusOn = [] {
  LedKickField k{};
  k.box_low = LedF3{1, 1, 1};
  k.box_high = LedF3{1, 1.5f, 1};
  // Unlit cells are pushed back by 2.5 to 4.1667. Lit ones get a fixed 2.5 back plus a lift, which
  // the y box of 1 to 1.5 varies.
  k.c[36] = LedF3{0, 0, -2.5f};
  k.c[37] = LedF3{0, 0, -4.1667f};
  k.c[38] = LedF3{0, 1.6667f, -2.5f};
  k.c[39] = LedF3{0, 1.6667f, -2.5f};
  return k;
}();
const LedKickField kMenuSignFocusOff = [] {
  LedKickField k{};
  k.box_low = k.box_high = LedF3{1, 1, 1};
  // Sideways only, with ranges centred on zero so that neither direction is favoured; lit cells
  // get half the range of unlit ones.
  k.c[36] = LedF3{-1.6667f, 0, 0};
  k.c[37] = LedF3{1.6667f, 0, 0};
  k.c[38] = LedF3{-0.8333f, 0, 0};
  k.c[39] = LedF3{0.8333f, 0, 0};
  return k;
}();

// The position is the pattern's number, which ui_sign_leave_pattern_of picks and the leaves
// counters use, so reordering changes which signs leave how. Patterns 0 and 2 differ only in the
// sign of the first vector's y. An entry's second byte of -1 means it drives one byte.
const LedLeavePattern kMenuSignLeavePatterns[5] = {
    {LedF3{0, 0.0111f, 0}, 1.0f / 60.0f, nullptr,
     {{kLedByteLife, -1, &kSignLifeShort}, {kLedByteHold, kLedByteBright, &kSignColumnRun}, {-1, -1, nullptr}}},
    {LedF3{0, -0.0111f, 0}, 1.0f / 60.0f, &kSignLeaveLift,
     {{kLedByteLife, -1, &kSignLifeShort}, {kLedByteHold, -1, &kSignLiftHold}, {-1, -1, nullptr}}},
    {LedF3{0, -0.0111f, 0}, 1.0f / 60.0f, nullptr,
     {{kLedByteLife, -1, &kSignLifeShort}, {kLedByteHold, kLedByteBright, &kSignColumnRun}, {-1, -1, nullptr}}},
    {LedF3{0, 0, 0}, 1.0f / 600.0f, &kSignLeaveTwist,
     {{kLedByteLife, -1, &kSignLifeLong}, {kLedByteHold, -1, &kSignZero}, {kLedByteBright, -1, &kSignBrightMiddle45}}},
    {LedF3{0, 0, 0}, 1.0f / 600.0f, &kSignLeaveJitter,
     {{kLedByteLife, -1, &kSignLife60}, {kLedByteHold, -1, &kSignZero}, {kLedByteBright, -1, &kSignBright24}}},
};

// The column is the bone's list position, which the attachment index and kind 3's height rule
// (positions 3 and 5) refer to by number. Keep the order equal to that of kMenuSignBoneHashes.
const char* const kMenuSignBoneNames[kMenuSignKinds][kMenuSignMaxBones] = {
    {signnames::kBoneNames[0][0], signnames::kBoneNames[0][1], signnames::kBoneNames[0][2], signnames::kBoneNames[0][3],
     signnames::kBoneNames[0][4], signnames::kBoneNames[0][5], signnames::kBoneNames[0][6]},
    {signnames::kBoneNames[1][0], signnames::kBoneNames[1][1], signnames::kBoneNames[1][2], nullptr, nullptr, nullptr,
     nullptr},
    {signnames::kBoneNames[2][0], signnames::kBoneNames[2][1], signnames::kBoneNames[2][2], nullptr, nullptr, nullptr,
     nullptr},
    {signnames::kBoneNames[3][0], signnames::kBoneNames[3][1], signnames::kBoneNames[3][2], signnames::kBoneNames[3][3],
     signnames::kBoneNames[3][4], signnames::kBoneNames[3][5], signnames::kBoneNames[3][6]},
};
#define SIGN_BONE_HASH(k, i) core_name_hash_cstr(signnames::kBoneNames[k][i])
// The zeros only pad the rows of kinds 1 and 2. The look-up takes bone_count entries, so a count
// above 3 there would search for a padding zero, and an unmatched bone makes the whole kind
// unavailable.
const u32 kMenuSignBoneHashes[kMenuSignKinds][kMenuSignMaxBones] = {
    {SIGN_BONE_HASH(0, 0), SIGN_BONE_HASH(0, 1), SIGN_BONE_HASH(0, 2), SIGN_BONE_HASH(0, 3), SIGN_BONE_HASH(0, 4),
     SIGN_BONE_HASH(0, 5), SIGN_BONE_HASH(0, 6)},
    {SIGN_BONE_HASH(1, 0), SIGN_BONE_HASH(1, 1), SIGN_BONE_HASH(1, 2), 0, 0, 0, 0},
    {SIGN_BONE_HASH(2, 0), SIGN_BONE_HASH(2, 1), SIGN_BONE_HASH(2, 2), 0, 0, 0, 0},
    {SIGN_BONE_HASH(3, 0), SIGN_BONE_HASH(3, 1), SIGN_BONE_HASH(3, 2), SIGN_BONE_HASH(3, 3), SIGN_BONE_HASH(3, 4),
     SIGN_BONE_HASH(3, 5), SIGN_BONE_HASH(3, 6)},
};
#undef SIGN_BONE_HASH

// Zero until ui_sign_system_init fills it. Kind 0, for example, has 84 + 2 * 1 = 86 columns and 8
// + 2 * 1 = 10 rows.
LedGridSize g_menu_sign_full_grid[kMenuSignKinds] = {};

// The index is the first word of a sign's config. Kinds 1 and 2 differ in key, bones, width, pool
// capacity and columns; their width follows the full grid so that cells stay square: 17.1825 / 87
// and 2.9625 / 15 both give 0.1975, as does 1.975 / 10 for the height. Recompute the width when
// changing columns. Keep panel_count equal to the non-null panels, and zap_enabled at 0 wherever
// the zap is null.
const MenuSignKind kMenuSignKindTable[kMenuSignKinds] = {
    {signnames::kKindKey[0], 1, 1, 1.0f, 2.05f, kMenuSignBoneHashes[0], signnames::kBoneCount[0], 0, LedF3{0, -0.75f, 0},
     15.8f, 1.975f, LedF3{0.1f, 0.25f, 0}, 4, 0, &kSignScroll, 1, 2, 1.0f, 1, 1, 84, 8, {&kSignPanel0, nullptr},
     &kSignLandingFirst, &kSignTextFirst, &kSignWipe,
     LedSparkLine{Vec4{0, 7.9f, 0.1f, 1}, Vec4{0, -1.9f, 0.1f, 1}, 0.3f, 0.35f}, 1, {0.833f, 1.667f}, &kSignTwinkle,
     0.6667f, 1, &kSignZap},
    {signnames::kKindKey[1], 2, 2, 1.0f, 2.05f, kMenuSignBoneHashes[1], signnames::kBoneCount[1], 0, LedF3{-0.1f, -0.75f, 0},
     17.1825f, 1.975f, LedF3{0.1f, 0, 0}, 3, 0, nullptr, 1, 26, 1.0f, 1, 1, 85, 8, {&kSignPanel12, nullptr},
     &kSignLandingOther, &kSignTextOther, nullptr,
     LedSparkLine{Vec4{0, 0, 0.1f, 1}, Vec4{0, 2, 0.1f, 1}, 0.35f, 0.2f}, 0, {0, 0}, &kSignTwinkle, 0.6667f, 0,
     nullptr},
    {signnames::kKindKey[2], 2, 2, 1.0f, 2.05f, kMenuSignBoneHashes[2], signnames::kBoneCount[2], 0, LedF3{-0.1f, -0.75f, 0},
     2.9625f, 1.975f, LedF3{0.1f, 0, 0}, 3, 0, nullptr, 1, 3, 1.0f, 1, 1, 13, 8, {&kSignPanel12, nullptr},
     &kSignLandingOther, &kSignTextOther, nullptr,
     LedSparkLine{Vec4{0, 0, 0.1f, 1}, Vec4{0, 2, 0.1f, 1}, 0.35f, 0.2f}, 0, {0, 0}, &kSignTwinkle, 0.6667f, 0,
     nullptr},
    {signnames::kKindKey[3], 1, 2, 1.0f, 2.05f, kMenuSignBoneHashes[3], signnames::kBoneCount[3], 0, LedF3{-0.1f, -0.75f, 0},
     10.6f, 1.975f, LedF3{0.2f, 0.11f, 0}, 3, 1, nullptr, 2, 13, 1.0f, 1, 1, 67, 8, {&kSignPanel3a, &kSignPanel3b},
     &kSignLandingOther, &kSignTextOther, nullptr,
     LedSparkLine{Vec4{0, 0, 0.1f, 1}, Vec4{0, 2, 0.1f, 1}, 0.35f, 0.2f}, 0, {0, 0}, &kSignTwinkle, 0.6667f, 0,
     nullptr},
};
