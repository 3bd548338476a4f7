// The menu signs' static records: the four kinds, their panels' springs,
// styles and reflection, the text styles, the scroll and zap records, the
// kicks, the wipe and twinkle fields and the five leave patterns.
#include "engine/core/name_hash.h"
#include "engine/ui/draw/menu_sign.h"

namespace {

// ---- Panels ----

// Both sets of a record share gains, ramps and the row mode.
constexpr LedMotion kSignMotionKind0 = {
    {{0.05f, 0.9f, 0.8f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}, {1.0f / 12.0f, 0.9f, 0.85f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}},
    1};
// Kinds 1 and 2 both reach this record through kSignPanel12. Its two sets differ only in their
// first number, 7/60 against 10/60.
constexpr LedMotion kSignMotionKind12 = {
    {{7.0f / 60.0f, 0.5f, 0.8f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}, {1.0f / 6.0f, 0.5f, 0.8f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}},
    0};
// Kind 3's hinged pair: the spring factor falls to 0.1 towards the hinge
// side of each panel.
constexpr LedMotion kSignMotionKind3a = {
    {{7.0f / 60.0f, 1.0f, 1.0f, 1, {-1, 0}, {2, 0}, {0.1f, 0}}, {1.0f / 6.0f, 1.0f, 1.0f, 1, {-1, 0}, {2, 0}, {0.1f, 0}}},
    0};
// The mirror of kSignMotionKind3a: the x pair has its signs turned, {1, -2} for {-1, 2}, so the
// ramp runs the other way across the second panel. Change the two records together or the halves
// stop matching.
constexpr LedMotion kSignMotionKind3b = {
    {{7.0f / 60.0f, 1.0f, 1.0f, 1, {1, 0}, {-2, 0}, {0.1f, 0}}, {1.0f / 6.0f, 1.0f, 1.0f, 1, {1, 0}, {-2, 0}, {0.1f, 0}}},
    0};

// Used by kind 0's panel alone. It parts from kSignStyleOther in the fourth value (30 against 10)
// and in the last two rows of the table.
const LedStyle kSignStyleFirst = {0xFF000000u,
                                  0xFFFFFFFFu,
                                  0xFFFFFFFFu,
                                  30,
                                  {{0, 1, 2.0f, 0.0f, 1.0f, {1, 1, 1}, 0},
                                   {0, 0, 1.0f, 0.0f, 1.0f, {1, 1, 1}, 0},
                                   {0, 1, 1.2f, 0.0f, -9.0f, {2, 2, 2}, 0},
                                   {0, 1, 6.0f, 0.0f, 1.0f, {1, 1, 1}, 0}}};
// Shared by the panels of kinds 1, 2 and 3, so an edit here shows on all of them. The last row
// repeats the second.
const LedStyle kSignStyleOther = {0xFF000000u,
                                  0xFFFFFFFFu,
                                  0xFFFFFFFFu,
                                  10,
                                  {{0, 1, 2.0f, 0.0f, 1.0f, {1, 1, 1}, 0},
                                   {0, 0, 1.0f, 0.0f, 1.0f, {1, 1, 1}, 0},
                                   {0, 1, 1.3f, 0.0f, 1.0f, {1, 1, 1}, 0},
                                   {0, 0, 1.0f, 0.0f, 1.0f, {1, 1, 1}, 0}}};
const LedOrbParams kSignOrbs = {220, {0.5f, 0.5f, 0.5f, 0.5f}, 1, 1.14f, 1.0f, -0.17453f, 2.0f, {1, 1, 1}};
// Every panel record below points at this one reflection, and it keeps the address of kSignOrbs,
// so both need static storage and a change to either reaches all four kinds.
const LedReflection kSignReflection = {0, 4.0f, 0, &kSignOrbs, nullptr};

// The four panel records agree in their first three values and the reflection; only the motion and
// the style tell them apart.
const LedPanelDesc kSignPanel0 = {0.1f, 256.0f, 10, &kSignMotionKind0, &kSignStyleFirst, &kSignReflection};
const LedPanelDesc kSignPanel12 = {0.1f, 256.0f, 10, &kSignMotionKind12, &kSignStyleOther, &kSignReflection};
// Kind 3 is the one kind that fills both panel slots, this record first and kSignPanel3b second;
// the others leave the second slot null.
const LedPanelDesc kSignPanel3a = {0.1f, 256.0f, 10, &kSignMotionKind3a, &kSignStyleOther, &kSignReflection};
const LedPanelDesc kSignPanel3b = {0.1f, 256.0f, 10, &kSignMotionKind3b, &kSignStyleOther, &kSignReflection};

// ---- Lines ----

const MenuSignTextStyle kSignTextFirst = {4, 0, 2, 1, Vec4{1, 1, 1, 1}, Vec4{0.3f, 0.3f, 0.3f, 1}};
// Differs from kSignTextFirst only in its first value, 5 instead of 4.
const MenuSignTextStyle kSignTextOther = {5, 0, 2, 1, Vec4{1, 1, 1, 1}, Vec4{0.3f, 0.3f, 0.3f, 1}};
const MenuSignScroll kSignScroll = {1.0f / 3.0f, 1.0f, 1, 2, 166.67f};
// Only kind 0 points here; the other kinds hold null. The two pairs of points mirror each other in
// x, -1 against 1, with y from -0.8 to -0.75 in both, so move them together.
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
                              0x5A41505350524954ull,
                              0.1f,
                              0xFF9BFFFFu};

// The wipe: each cell's bright countdown ends within 9 frames on the top
// row and within 18 on the bottom.
constexpr LedValueField kSignWipe = [] {
  // The empty braces give every coefficient a defined value before the few that matter are set.
  // c[19] counts on every row and c[15] on the bottom row only, which is how the limits become 9
  // at the top and 9 + 9 = 18 at the bottom.
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  f.c[15] = 9.0f;
  f.c[19] = 9.0f;
  return f;
}();
// Lit cells twinkle for 15 to 30 frames, unlit ones not at all.
constexpr LedSparkleField kSignTwinkle = [] {
  LedSparkleField f{};
  f.scale_low = f.scale_high = 1.0f;
  // Coefficients come in pairs, the low end at the even index and the high end after it: here 15
  // and 30.
  f.c[20] = 15.0f;
  f.c[21] = 30.0f;
  return f;
}();

// ---- Kicks ----

constexpr LedKickField kSignLandingFirst = [] {
  // Only y differs between the box ends, 0.5 and 1.5. The sideways pair is symmetric, -1/3 to 1/3,
  // so it favours neither side, while c[39] only ever adds upward speed.
  LedKickField k{};
  k.box_low = LedF3{1, 0.5f, 1};
  k.box_high = LedF3{1, 1.5f, 1};
  k.c[36] = LedF3{-1.0f / 3.0f, 0, 0};
  k.c[37] = LedF3{1.0f / 3.0f, 0, 0};
  k.c[39] = LedF3{0, 1.25f, 0};
  return k;
}();
// Kinds 1 to 3 land with this one: the sideways pair is five times as wide as in
// kSignLandingFirst, and the vertical pair runs both up and down instead of up only.
constexpr LedKickField kSignLandingOther = [] {
  LedKickField k{};
  k.box_low = k.box_high = LedF3{1, 1, 1};
  k.c[36] = LedF3{-1.6667f, 0, 0};
  k.c[37] = LedF3{1.6667f, 0, 0};
  k.c[38] = LedF3{0, -0.9167f, 0};
  k.c[39] = LedF3{0, 0.9167f, 0};
  return k;
}();

// ---- Leave patterns ----

// Life: unlit cells 0-60 frames, lit ones 30-90.
constexpr LedValueField kSignLifeShort = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  // c[36], the low end of the unlit pair, stays at zero, which gives the range 0-60; c[38] and
  // c[39] are the lit pair, 30-90.
  f.c[37] = 60.0f;
  f.c[38] = 30.0f;
  f.c[39] = 90.0f;
  return f;
}();
// Hold and bright run out column by column, the left side last.
constexpr LedValueField kSignColumnRun = [] {
  // Leave patterns 0 and 2 name this field once for both the hold and the bright byte, so the two
  // run out together.
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  f.c[1] = 6.0f;
  f.c[7] = 30.0f;
  return f;
}();
constexpr LedKickField kSignLeaveLift = [] {
  LedKickField k{};
  k.box_low = k.box_high = LedF3{1, 1, 1};
  // Both ends of the pair are equal, so this part has no spread. With c[23] added, a cell at the
  // side (u^2 = 1) can reach 0.1667 + 0.1667 = 0.3333 in y, and one in the middle column keeps
  // 0.1667.
  k.c[18] = LedF3{0, 0.1667f, -0.1667f};
  k.c[19] = LedF3{0, 0.1667f, -0.1667f};
  k.c[23] = LedF3{0, 0.1667f, 0};  // more lift at the sides
  k.c[33] = LedF3{0, 0, -0.133f};  // further back in the lower rows
  return k;
}();
// Staggers the start of leave pattern 1: the u^2 term lets the sides hold longer than the middle,
// and unlit cells can hold up to 6 more than lit ones.
constexpr LedValueField kSignLiftHold = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  f.c[35] = 3.6f;  // Z
  f.c[23] = 6.0f;  // u^2
  f.c[37] = 6.0f;  // unlit cells
  return f;
}();
// A real field whose result is 0, which patterns 3 and 4 use for the hold byte. It is not the same
// as an unused entry, which has -1 for its bytes and a null field.
constexpr LedValueField kSignZero = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  return f;
}();
constexpr LedKickField kSignLeaveTwist = [] {
  LedKickField k{};
  // The rows are pushed in opposite directions along x, which gives the twist. The ends are
  // ordered by size, not by value: -0.5 comes before -0.667, so don't assume the first is the
  // smaller number.
  k.box_low = k.box_high = LedF3{1, 1, 1};
  k.c[14] = LedF3{-0.5f, 0, 0};  // bottom row
  k.c[15] = LedF3{-0.667f, 0, 0};
  k.c[16] = LedF3{0.5f, 0, 0};  // top row
  k.c[17] = LedF3{0.667f, 0, 0};
  return k;
}();
// As kSignLifeShort, but unlit cells may last up to 90 instead of 60; the lit range is the same.
// Only pattern 3 uses it.
constexpr LedValueField kSignLifeLong = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  f.c[37] = 90.0f;
  f.c[38] = 30.0f;
  f.c[39] = 90.0f;
  return f;
}();
constexpr LedValueField kSignBrightMiddle45 = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  // The weight is 1 at v = 0 and 0 at v = -1 or 1, so the limit is 45 in the middle row, 33.75 at
  // v = 0.5 and 0 at the top and bottom.
  f.c[29] = 45.0f;  // 1 - v^2
  return f;
}();
// The pairs are symmetric about zero and weighted by u^2 and v^2, so the centre cell gets nothing
// from them and the jitter grows towards the edges and corners.
constexpr LedKickField kSignLeaveJitter = [] {
  LedKickField k{};
  k.box_low = LedF3{2, 2, 2};
  k.box_high = LedF3{4, 4, 4};
  k.c[22] = LedF3{-0.0167f, -0.0167f, -0.0167f};  // u^2
  k.c[23] = LedF3{0.0167f, 0.0167f, 0.0167f};
  k.c[30] = LedF3{-0.0167f, -0.0167f, -0.0167f};  // v^2
  k.c[31] = LedF3{0.0167f, 0.0167f, 0.0167f};
  return k;
}();
// Set through c[19], which counts for every cell, so lit and unlit cells share the range 0-60,
// unlike the two life fields above.
constexpr LedValueField kSignLife60 = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  f.c[19] = 60.0f;
  return f;
}();
// The two terms add: up to 24 at the top and bottom edges, and up to 24 + 24 = 48 in the middle
// row, so the middle goes dark last.
constexpr LedValueField kSignBright24 = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  f.c[19] = 24.0f;
  f.c[29] = 24.0f;
  return f;
}();

// Must equal the number of non-null names in each row of kMenuSignBoneNames. Kinds 1 and 2 have 3
// bones and pad the rest with null names and zero hashes, so a loop must stop at this count, not
// at kMenuSignMaxBones.
constexpr u32 kSignBoneCounts[kMenuSignKinds] = {7, 3, 3, 7};

}  // namespace

// Unlit cells get only a z part, from -2.5 to -4.1667. The lit pair has equal ends, so lit cells
// start with one shared value and also rise.
const LedKickField kMenuSignFocusOn = [] {
  LedKickField k{};
  k.box_low = LedF3{1, 1, 1};
  k.box_high = LedF3{1, 1.5f, 1};
  k.c[36] = LedF3{0, 0, -2.5f};
  k.c[37] = LedF3{0, 0, -4.1667f};
  k.c[38] = LedF3{0, 1.6667f, -2.5f};
  k.c[39] = LedF3{0, 1.6667f, -2.5f};
  return k;
}();
// Sideways only, with no z part: unlit cells spread up to 1.6667 either way and lit ones half
// that, 0.8333.
const LedKickField kMenuSignFocusOff = [] {
  LedKickField k{};
  k.box_low = k.box_high = LedF3{1, 1, 1};
  k.c[36] = LedF3{-1.6667f, 0, 0};
  k.c[37] = LedF3{1.6667f, 0, 0};
  k.c[38] = LedF3{-0.8333f, 0, 0};
  k.c[39] = LedF3{0.8333f, 0, 0};
  return k;
}();

// Each pattern ends in three entries of up to two target bytes and the field that feeds them; -1
// marks an unused byte. Patterns 0 and 2 are the same but for the sign of the y value in front.
// Patterns 3 and 4 have a zero vector there, so their kicks supply the movement.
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

// Our skeletons' bone lists, position 0 the attachment bone. Kind 0's flap
// pairs are (4, 1), (5, 2) and (6, 3), outermost last; kinds 1 and 2 fold
// two flaps; kind 3 slides its upper part (1) and lower part (2), and its
// panel spans from the lower edge bone (3) to the upper one (5).
const char* const kMenuSignBoneNames[kMenuSignKinds][kMenuSignMaxBones] = {
    {"sign_attach", "flap_r1", "flap_r2", "flap_r3", "flap_l1", "flap_l2", "flap_l3"},
    {"sign_attach", "flap_a", "flap_b", nullptr, nullptr, nullptr, nullptr},
    {"sign_attach", "flap_a", "flap_b", nullptr, nullptr, nullptr, nullptr},
    {"sign_attach", "slide_top", "slide_low", "edge_low", "hinge_low", "edge_top", "hinge_top"},
};
// Must match kMenuSignBoneNames row by row and position by position, since code that uses a
// position relies on the order, such as kind 0's flap pairs (4, 1), (5, 2) and (6, 3). Rename or
// move a bone in both tables.
const u32 kMenuSignBoneHashes[kMenuSignKinds][kMenuSignMaxBones] = {
    {core_name_hash_cstr("sign_attach"), core_name_hash_cstr("flap_r1"), core_name_hash_cstr("flap_r2"),
     core_name_hash_cstr("flap_r3"), core_name_hash_cstr("flap_l1"), core_name_hash_cstr("flap_l2"),
     core_name_hash_cstr("flap_l3")},
    {core_name_hash_cstr("sign_attach"), core_name_hash_cstr("flap_a"), core_name_hash_cstr("flap_b"), 0, 0, 0, 0},
    {core_name_hash_cstr("sign_attach"), core_name_hash_cstr("flap_a"), core_name_hash_cstr("flap_b"), 0, 0, 0, 0},
    {core_name_hash_cstr("sign_attach"), core_name_hash_cstr("slide_top"), core_name_hash_cstr("slide_low"),
     core_name_hash_cstr("edge_low"), core_name_hash_cstr("hinge_low"), core_name_hash_cstr("edge_top"),
     core_name_hash_cstr("hinge_top")},
};

// The only writable object among these tables. It starts zeroed, so until a kind's entry is
// written its grid reads as zero.
LedGridSize g_menu_sign_full_grid[kMenuSignKinds] = {};

// Indexed by kind and filled by position, so a field added or moved in MenuSignKind shifts every
// value after it. Kinds 1 and 2 share all their records but the bone rows and differ in three
// numbers: 17.1825, 26 and 85 against 2.9625, 3 and 13. Scroll, wipe and zap are null for all but
// kind 0, so readers must allow for null.
const MenuSignKind kMenuSignKindTable[kMenuSignKinds] = {
    {0x3DC075C335C54A4Aull, 1, 1, 1.0f, 2.05f, kMenuSignBoneHashes[0], kSignBoneCounts[0], 0, LedF3{0, -0.75f, 0},
     15.8f, 1.975f, LedF3{0.1f, 0.25f, 0}, 4, 0, &kSignScroll, 1, 2, 1.0f, 1, 1, 84, 8, {&kSignPanel0, nullptr},
     &kSignLandingFirst, &kSignTextFirst, &kSignWipe,
     LedSparkLine{Vec4{0, 7.9f, 0.1f, 1}, Vec4{0, -1.9f, 0.1f, 1}, 0.3f, 0.35f}, 1, {0.833f, 1.667f}, &kSignTwinkle,
     0.6667f, 1, &kSignZap},
    {0x05F6565635C54A4Aull, 2, 2, 1.0f, 2.05f, kMenuSignBoneHashes[1], kSignBoneCounts[1], 0, LedF3{-0.1f, -0.75f, 0},
     17.1825f, 1.975f, LedF3{0.1f, 0, 0}, 3, 0, nullptr, 1, 26, 1.0f, 1, 1, 85, 8, {&kSignPanel12, nullptr},
     &kSignLandingOther, &kSignTextOther, nullptr,
     LedSparkLine{Vec4{0, 0, 0.1f, 1}, Vec4{0, 2, 0.1f, 1}, 0.35f, 0.2f}, 0, {0, 0}, &kSignTwinkle, 0.6667f, 0,
     nullptr},
    {0x05F6565635C54A4Aull, 2, 2, 1.0f, 2.05f, kMenuSignBoneHashes[2], kSignBoneCounts[2], 0, LedF3{-0.1f, -0.75f, 0},
     2.9625f, 1.975f, LedF3{0.1f, 0, 0}, 3, 0, nullptr, 1, 3, 1.0f, 1, 1, 13, 8, {&kSignPanel12, nullptr},
     &kSignLandingOther, &kSignTextOther, nullptr,
     LedSparkLine{Vec4{0, 0, 0.1f, 1}, Vec4{0, 2, 0.1f, 1}, 0.35f, 0.2f}, 0, {0, 0}, &kSignTwinkle, 0.6667f, 0,
     nullptr},
    {0x08A80C6C35C54A4Aull, 1, 2, 1.0f, 2.05f, kMenuSignBoneHashes[3], kSignBoneCounts[3], 0, LedF3{-0.1f, -0.75f, 0},
     10.6f, 1.975f, LedF3{0.2f, 0.11f, 0}, 3, 1, nullptr, 2, 13, 1.0f, 1, 1, 67, 8, {&kSignPanel3a, &kSignPanel3b},
     &kSignLandingOther, &kSignTextOther, nullptr,
     LedSparkLine{Vec4{0, 0, 0.1f, 1}, Vec4{0, 2, 0.1f, 1}, 0.35f, 0.2f}, 0, {0, 0}, &kSignTwinkle, 0.6667f, 0,
     nullptr},
};
