// The in-world HUD's static tables: the row layout, the two display kinds
// with their LED records, the meters' ramps and sections and the four
// housings with their oscillator sets.
#include "engine/ui/menu_sign.h"
#include "game/screens/hud_presets.h"
#include "game/screens/hud_names.h"
#include "game/screens/hud_world.h"

namespace {

// ---- LED records of the two kinds ----

constexpr LedMotion kHudMotionMeter = {
    {{0.1f, 0.8f, 0.8f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}, {1.0f / 6.0f, 0.8f, 0.8f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}},
    0};
constexpr LedMotion kHudMotionScore = {
    {{1.0f, 1.0f, 1.0f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}, {1.0f, 1.0f, 1.0f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}},
    1};

// The LED pass's key fields, as the menu signs carry them: the points
// name the halo map's slot (the archive's LED maps fill it), the main draw
// the pass's orb variant.
constexpr u64 kHudHaloKey = u64{kMenuSignHaloSlot} << 32 | 0x65u;
constexpr u64 kHudMainKey = 0x64u;

const LedStyle kHudStyle = {0xFF000000u,
                            0xFFFFFFFFu,
                            0xFFFFFFFFu,
                            12,
                            {{kHudHaloKey, 1, 2.0f, 0.0f, 1.0f, {1, 1, 1}, 0},
                             {kHudHaloKey, 1, 1.0f, 0.0f, 1.0f, {1, 1, 1}, 0},
                             {kHudHaloKey, 1, 1.25f, 0.0f, 1.0f, {1, 1, 1}, 0},
                             {kHudHaloKey, 0, 1.0f, 0.0f, 1.0f, {1, 1, 1}, 0}}};
const LedOrbParams kHudOrbs = {kMenuSignReflectionSlot, {0.5f, 0.5f, 0.25f, 0.5f}, 1, 1.12f, 1.0f, 0.0f, 1.5f, {1, 1, 1}};
// The HUD's panels are drawn as balls lit by the two lights its frame
// places (a faint blue ambient, the lights' reach 0.6, falling off with the
// square of the distance).
const LedBallLighting kHudBalls = {{0.0f, 0.0f, 0.1f}, 0.6f, 1.0f, 0.0f, 1.0f};
const LedReflection kHudReflection = {kHudMainKey, 4.0f, 1, &kHudOrbs, &kHudBalls};

// The opening kick throws the cells out of the panel's face; they spring
// back as the panel wipes.
constexpr LedKickField kHudOpeningKick = [] {
  LedKickField k{};
  k.box_low = k.box_high = LedF3{1, 1, 1};
  k.c[36] = LedF3{-0.2f, -0.2f, -0.35f};
  k.c[37] = LedF3{0.2f, 0.2f, -0.15f};
  return k;
}();
// A loss shakes the meter's cells sideways; a gain lifts the score's.
constexpr LedKickField kHudLossKick = [] {
  LedKickField k{};
  k.box_low = k.box_high = LedF3{1, 1, 1};
  k.c[36] = LedF3{-0.15f, -0.05f, 0};
  k.c[37] = LedF3{0.15f, 0.05f, 0};
  return k;
}();
constexpr LedKickField kHudGainKick = [] {
  LedKickField k{};
  k.box_low = k.box_high = LedF3{1, 1, 1};
  k.c[38] = LedF3{0, 0.01f, -0.01f};
  k.c[39] = LedF3{0, 0.03f, -0.03f};
  return k;
}();
// Leaving: the cells drop away and live 30 to 60 frames.
constexpr LedKickField kHudLeaveKick = [] {
  LedKickField k{};
  k.box_low = k.box_high = LedF3{1, 1, 1};
  k.c[38] = LedF3{0, -0.05f, -0.1f};
  k.c[39] = LedF3{0, 0.05f, 0.1f};
  return k;
}();
constexpr LedValueField kHudLeaveLife = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  f.c[37] = 30.0f;
  f.c[38] = 15.0f;
  f.c[39] = 60.0f;
  return f;
}();
constexpr LedValueField kHudLeaveHold = [] {
  LedValueField f{};
  f.scale_low = f.scale_high = 1.0f;
  return f;
}();
const LedLeavePattern kHudLeave = {LedF3{0, -0.002f, 0},
                                   0.02f,
                                   &kHudLeaveKick,
                                   {{kLedByteLife, -1, &kHudLeaveLife}, {kLedByteHold, -1, &kHudLeaveHold}, {-1, -1, nullptr}}};
// Sparkling cells twinkle for 10 to 25 frames.
constexpr LedSparkleField kHudSparkle = [] {
  LedSparkleField f{};
  f.scale_low = f.scale_high = 1.0f;
  f.c[20] = 10.0f;
  f.c[21] = 25.0f;
  return f;
}();

}  // namespace

const HudRowLayout kHudRowLayout[kHudRows] = {{0, 1, {0, -1}}, {0, 1, {1, -1}}, {1, 2, {2, 3}}};

// Each kind's effects: its sparks, panel and jet presets.
const HudKind kHudKinds[kHudKindCount] = {
    {{0.95f, 0.9f, 1.0f},
     1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 64.0f,
     0.0f, 0.0f,
     0.0f, -2.3561945f,
     1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 64.0f,
     5.5f, 0.0f, 2.5f,
     1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 64.0f,
     1.0f,
     0.0f,
     {1.0f / 6.0f, 1.0f / 6.0f, -1.0f, 1.0f, 16.666666f},
     {1.0f / 6.0f, 1.0f / 6.0f, 0.0f, 1.0f, 16.666666f},
     2,
     1.0f,
     1, 3, 8, 29,
     {0.88f, 0.95f, 1.0f},
     {0.036f, 256.0f, 10, &kHudMotionMeter, &kHudStyle, &kHudReflection},
     &kHudOpeningKick,
     &kHudLeave,
     {Vec4{0, -1, 0.2f, 1}, Vec4{0, 1, 0.2f, 1}},
     {1.1f, 2, 5, 1},
     {0.1f, 0.2f, 0.4f, 0.2f},
     {0.2f, 0.5f, 1.0f, 0.35f},
     {0.1f, 1.0f, 3.0f, 0.7f},
     9, 1.5f,
     {0.6f, 0.6f, 1.0f, -0.3f},
     {0.1f, 1, 0, 2, 0.1f, 1},
     0.25f,
     {&fxdef_hud_sparks_k0, &fxdef_hud_panel_k0, &fxdef_hud_jet_k0},
     1, {1.6666666f, 3.3333333f}, {10.0f, 15.0f},
     &kHudSparkle,
     {0.25f, 0.0f, 0.0f, 1, &kHudLossKick, 0.125f},
     {0.25f, 2.0f, 1.5f, 0, nullptr, 0.125f}},
    {{1.01f, 0.9f, 1.0f},
     1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 64.0f,
     0.35f, 0.35f,
     0.0f, -2.3561945f,
     1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 64.0f,
     0.7f, 0.068f, 0.1f,
     1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 64.0f,
     1.0f,
     0.2f,
     {0.2f, 0.2f, 0.0f, 11.0f, 166.66667f},
     {0.2f, 0.2f, 1.125f, 1.0f, 50.0f},
     1,
     1.0f,
     1, 1, 86, 8,
     {0.97f, 1.0f, 1.0f},
     {0.045f, 256.0f, 10, &kHudMotionScore, &kHudStyle, &kHudReflection},
     &kHudOpeningKick,
     &kHudLeave,
     {Vec4{-1, 0, 0.2f, 1}, Vec4{1, 0, 0.2f, 1}},
     {1, 2, 5, 5},
     {0.1f, 0.2f, 0.4f, 0.2f},
     {0.3f, 0.8f, 1.0f, 0.4f},
     {1, 1, 4, 2.5f},
     9, 1.5f,
     {0.4f, 0.5f, 0.8f, 0.6f},
     {0.1f, 1, 0, 0.3f, 0.1f, 1},
     0.2f,
     {&fxdef_hud_sparks_k1, &fxdef_hud_panel_k1, &fxdef_hud_jet_k1},
     1, {0.6666667f, 1.0f}, {66.666664f, 100.0f},
     &kHudSparkle,
     {0.25f, 0.0f, 0.0f, 0, nullptr, 0.125f},
     {0.25f, 2.0f, 1.5f, 1, &kHudGainKick, 0.125f}},
};

LedGridSize g_hud_kind_dims[kHudKindCount] = {};

namespace {

constexpr HudRampKey kHudHealthRamp[3] = {{0.0f, 0xFF00FF00u}, {0.6f, 0xFF00FFFFu}, {1.0f, 0xFF0000FFu}};
constexpr HudRampKey kHudRewindRamp[3] = {{0.0f, 0xFFFFFF00u}, {0.6f, 0xFFFF00FFu}, {1.0f, 0xFF0000FFu}};
constexpr HudRampKey kHudHealthSecondRamp[4] = {
    {0.0f, 0xFF0000FFu}, {0.5f, 0xFF00FFFFu}, {0.75f, 0xFFFFFFB2u}, {1.0f, 0xFFFFFFB2u}};

const HudMeterSection kHudHealthSection = {0.25f,   0.8333333f, 1.0f / 6.0f, 2.0f / 3.0f, 0.3f, {1.0f / 6.0f, 1.0f / 24.0f},
                                           kHudHealthSecondRamp, 4, 0, Vec4{-1.2f, 5.6f, -0.5f, 1},
                                           hudnames::link_key(hudnames::kHealthIcon), 1.6f};
const HudMeterSection kHudRewindSection = {0.25f,   0.8333333f, 1.0f / 6.0f, 2.0f / 3.0f, 0.0f, {1.0f / 6.0f, 0.1166667f},
                                           nullptr, 0, hudnames::link_key(hudnames::kBarItem), Vec4{-1.2f, 5.6f, -0.5f, 1},
                                           hudnames::link_key(hudnames::kRewindIcon), 1.6f};

}  // namespace

const HudMeterDesc kHudMeterDescs[kHudMeters] = {
    {0, 0u, kHudHealthRamp, 3, 1.0f, &kHudHealthSection},
    {1, 0u, kHudRewindRamp, 3, 1.0f, &kHudRewindSection},
};

namespace {

const HudOscSet kHudMeterOsc = {{0.01309f, 0.02618f}, {0.008727f, 0.017453f}, {0.02618f, 0.03927f}, {0.2f, 0.4f}};
const HudOscSet kHudScoreOsc = {{0.02618f, 0.03927f}, {0.017453f, 0.034907f}, {0.02618f, 0.05236f}, {0.3f, 0.6f}};

}  // namespace

// Model keys: the housings' links (game/screens/hud_names.h), whose high
// word is the key space of the housing's bone items.
const HudHousingDesc kHudHousingDescs[kHudHousings] = {
    {hudnames::link_key(hudnames::kHealthHousing), {1, 1, 1}, {1, 1}, {-0.434f, 0.025f}, 0.11f, 0.0f, &kHudMeterOsc},
    {hudnames::link_key(hudnames::kRewindHousing), {-1, 1, 1}, {1, 1}, {-0.434f, 0.025f}, 0.11f, 3.14159265f, &kHudMeterOsc},
    {hudnames::link_key(hudnames::kScoreHalf), {1, 1, 1}, {0, 1}, {0.7f, 0.025f}, 0.08f, 3.14159265f, &kHudScoreOsc},
    {hudnames::link_key(hudnames::kScoreHalf), {-1, 1, 1}, {0, 1}, {0.7f, 0.025f}, 0.08f, 0.0f, &kHudScoreOsc},
};
