// The element sets of the planet city (type 96) and the small planet
// (type 163): their definitions, bands and elements. The content tool reads
// these tables too (the element model keys it generates and checks), so a
// key changed here is changed in the archive's description as well.
//
// Lengths are world units and angles radians unless a comment says
// otherwise. The band rows' -1 entries take the definition's value.
#include "game/environments/element_set.h"

namespace {

constexpr f32 kElementDefPi = 3.14159265f;

// Cell-filling values shared by a definition's bands (kFill* order).
#define ZV_BAND_FILL_DEFAULTS {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}

// Type 96's light channels: bright building windows between 0.6 and 1.0,
// each placement's brightness offset in [-0.05, 0.05), three channels from
// the bass band, the first further value and the second (mask 0x31), held
// 15 frames, falling at 1/360 a frame². The pass's three values: the
// window flicker rate (per second), its depth (fraction of the brightness)
// and the channel mix towards white.
const ElementLevelDef kLevel96 = {0.6f, 1.0f, -0.05f, 0.05f, 0x31, 15, 1.0f / 360.0f, {2.0f, 0.15f, 0.25f}};

// Type 163's four coloured lights around the small planet, a quarter turn
// apart, each following one spectrum band (held 8 frames, falling at 1/600).
const ElementLightDef kLights163[4] = {
    {1.0f, 0.55f, 0.3f, 0.0f, {0x01, 8, 1.0f / 600.0f}},
    {0.35f, 0.6f, 1.0f, kElementDefPi * 0.5f, {0x02, 8, 1.0f / 600.0f}},
    {0.55f, 1.0f, 0.45f, kElementDefPi, {0x04, 8, 1.0f / 600.0f}},
    {1.0f, 0.35f, 0.75f, kElementDefPi * 1.5f, {0x08, 8, 1.0f / 600.0f}},
};
// The lights' record: a quarter of the colour while the follower is quiet
// (A), the full colour from a follower level of 0.75 (B, the ramp starting
// at 0), the ramp across the mesh from C down to D a quarter wide; then
// the two gains the pass blends towards 1 (colour lanes, fourth lane).
const ElementLightList kLightList163 = {4,
                                        kLights163,
                                        {{{0.25f, 0.25f, 0.25f, 1.0f},
                                          {1.0f, 1.0f, 1.0f, 1.0f},
                                          {1.0f, 1.0f, 1.0f, 1.0f},
                                          {0.6f, 0.6f, 0.6f, 1.0f}},
                                         0.75f,
                                         1.0f,
                                         0.25f,
                                         0},
                                        {1.5f, 0.8f}};

// Motions. Kind 0: a steady turn, rate in [turn low, turn high) a second.
// Kind 1: a part that rises with its follower through a spring. Kinds 2 and
// 3: swings triggered when the follower's source reaches the threshold.
const ElementMotionDef kTurnSlow = {{{0, 0, 0.0f}, {0, 0, 0.0f}}, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.2f, 0.8f, {}};
const ElementMotionDef kPulseBass = {{{0x01, 6, 1.0f / 240.0f}, {0, 0, 0.0f}}, {0.0f, 0.0f}, {0.15f, 0.0f},
                                     0.0f, 0.0f, {}};
const ElementMotionDef kPulseHigh = {{{0x10, 4, 1.0f / 180.0f}, {0, 0, 0.0f}}, {0.0f, 0.0f}, {0.25f, 0.0f},
                                     0.0f, 0.0f, {}};
// The swing nodes' keys: node items of the generated models (their
// auxiliary value is the node's bone).
constexpr u64 kSwingNodeA = 0x454C36334E4F4401ull;
constexpr u64 kSwingNodeB = 0x454C36334E4F4402ull;
constexpr u64 kSwingNodeC = 0x454C36334E4F4403ull;
constexpr u64 kSwingNodeD = 0x454C36334E4F4404ull;
const ElementMotionDef kSwingPair = {{{0x03, 10, 1.0f / 300.0f}, {0, 0, 0.0f}}, {0.5f, 0.0f}, {0.2f, 0.0f},
                                     0.0f, 0.0f, {kSwingNodeA, kSwingNodeB, 0, 0}};
const ElementMotionDef kSwingFour = {{{0, 0, 0.0f}, {0x60, 10, 1.0f / 300.0f}}, {0.0f, 0.4f}, {0.0f, 0.3f},
                                     0.0f, 0.0f, {kSwingNodeA, kSwingNodeB, kSwingNodeC, kSwingNodeD}};

}  // namespace

const ElementSetDef kElementSet96 = {
    3, 0xf7,
    1000.0f, {0.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f},
    -45.0f, 0.25f, 0,
    // gap 0.5-4; zone scales 0.6-1.6; bonuses: element 3, channel 2,
    // brightness ±0.05; cross wobble ±0.6; lift -0.2-0 (sunk a little);
    // zone centres across within the band's half-width.
    {0.5f, 4.0f, 0.6f, 1.6f, 3.0f, 2.0f, 0.05f, 0.6f, -0.2f, 0.0f, 1.0f},
    0.0f, 1.0f,
    {-0.174533f, 0.174533f}, 0.226893f,
    &kLevel96, nullptr,
    {1, 2}, {7.5f, 10.0f, 15.0f, 20.0f},
    {0, 0}, 30.0f, 220.0f, 9.0f, 2.0f,
    {
        {2, {-1, -1}, 0.0f, -1.0f, 15.0f, 3.0f, -1.0f, ZV_BAND_FILL_DEFAULTS},
        // Band 1 keeps its streets wider: larger gaps.
        {4, {-1, -1}, 0.0f, -1.0f, -13.0f, 9.0f, -1.0f, {1.0f, 6.0f, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {4, {-1, -1}, 0.0f, -1.0f, -53.0f, -1.0f, -1.0f, ZV_BAND_FILL_DEFAULTS},
        {4, {-1, -1}, 0.0f, -1.0f, -93.0f, -1.0f, -1.0f, ZV_BAND_FILL_DEFAULTS},
        {4, {-1, -1}, 0.0f, -1.0f, -135.0f, 13.0f, -1.0f, ZV_BAND_FILL_DEFAULTS},
        // The far band: sparse and without wobble.
        {4, {-1, -1}, 0.0f, -1.0f, -187.0f, 16.0f, -1.0f, {2.0f, 8.0f, -1, -1, -1, -1, -1, 0.0f, -1, -1, -1}},
    },
};

const ElementSetDef kElementSet163 = {
    3, 0xf7,
    150.0f, {0.0f, 0.0f, 0.0f}, {0.0f, -1.0f, -0.2f},
    -25.0f, 0.25f, 1,
    // gap 0.3-2.5; zone scales 0.7-1.4; bonuses: element 4, channel 1,
    // brightness ±0.1; cross wobble ±0.4; lift -0.1-0.1; zone centres
    // within 0.8 of the half-width.
    {0.3f, 2.5f, 0.7f, 1.4f, 4.0f, 1.0f, 0.1f, 0.4f, -0.1f, 0.1f, 0.8f},
    0.0f, 1.0f,
    {-0.174533f, 0.174533f}, 0.226893f,
    nullptr, &kLightList163,
    {1, 2}, {4.0f, 5.0f, 8.0f, 10.0f},
    {2, 3}, 30.0f, 140.0f, 5.5f, 1.5f,
    {
        {1, {-1, -1}, 0.0f, -1.0f, 16.0f, -1.0f, -1.0f, ZV_BAND_FILL_DEFAULTS},
        {3, {-1, -1}, 0.0f, -1.0f, -20.0f, -1.0f, -1.0f, ZV_BAND_FILL_DEFAULTS},
        {3, {-1, -1}, 0.0f, -1.0f, -38.0f, -1.0f, -1.0f, ZV_BAND_FILL_DEFAULTS},
        {3, {-1, -1}, 0.0f, -1.0f, -55.0f, -1.0f, -1.0f, ZV_BAND_FILL_DEFAULTS},
        {3, {-1, -1}, 0.0f, -1.0f, -72.0f, 8.0f, -1.0f, ZV_BAND_FILL_DEFAULTS},
        {3, {-1, -1}, 0.0f, -1.0f, -99.0f, 11.0f, -1.0f, {0.6f, 4.0f, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    },
};

// The city's seven buildings: key, footprint, turn (high, low), size high
// and low (x along the lane, y up, z across), band weights 0-5, motion.
const ElementDef kElements96[kElementCount96] = {
    {0x454C393600000001ull, 1.1f, 0.05f, -0.05f, {6, 28, 6}, {3, 10, 3}, {3, 3, 2, 2, 1, 1}, -1, nullptr},
    {0x454C393600000002ull, 1.2f, 0.05f, -0.05f, {8, 16, 8}, {4, 6, 4}, {2, 3, 3, 3, 2, 2}, -1, nullptr},
    {0x454C393600000003ull, 1.0f, 0.3f, -0.3f, {5, 40, 5}, {3, 22, 3}, {1, 1, 2, 2, 3, 3}, -1, nullptr},
    {0x454C393600000004ull, 1.3f, 0.0f, 0.0f, {10, 8, 10}, {6, 4, 6}, {2, 2, 2, 1, 1, 0}, -1, nullptr},
    {0x454C393600000005ull, 1.1f, 0.1f, -0.1f, {4, 12, 4}, {2, 5, 2}, {1, 2, 2, 2, 2, 2}, -1, nullptr},
    {0x454C393600000006ull, 1.5f, kElementDefPi, -kElementDefPi, {3, 18, 3}, {2, 12, 2}, {1, 1, 1, 1, 1, 1}, 1, &kPulseBass},
    {0x454C393600000007ull, 2.0f, kElementDefPi, -kElementDefPi, {4, 6, 4}, {3, 4, 3}, {0, 1, 1, 1, 1, 2}, 0, &kTurnSlow},
};

// The small planet's seventeen pieces: rocks, plants, lamps, dishes and
// towers, some turning, pulsing or swinging with the music.
const ElementDef kElements163[kElementCount163] = {
    {0x454C363300000001ull, 1.0f, kElementDefPi, -kElementDefPi, {2, 2, 2}, {1, 1, 1}, {3, 3, 3, 3, 3, 3}, -1, nullptr},
    {0x454C363300000002ull, 1.0f, kElementDefPi, -kElementDefPi, {3, 2, 3}, {1.5f, 1, 1.5f}, {2, 2, 2, 2, 2, 2}, -1, nullptr},
    {0x454C363300000003ull, 1.2f, kElementDefPi, -kElementDefPi, {1, 5, 1}, {0.5f, 3, 0.5f}, {2, 3, 3, 2, 1, 1}, -1, nullptr},
    {0x454C363300000004ull, 1.2f, kElementDefPi, -kElementDefPi, {1.5f, 7, 1.5f}, {1, 4, 1}, {1, 2, 2, 3, 3, 2}, -1, nullptr},
    {0x454C363300000005ull, 1.0f, 0.2f, -0.2f, {0.6f, 4, 0.6f}, {0.4f, 3, 0.4f}, {2, 1, 1, 1, 1, 1}, 1, &kPulseHigh},
    {0x454C363300000006ull, 1.0f, 0.2f, -0.2f, {0.8f, 5, 0.8f}, {0.5f, 3.5f, 0.5f}, {1, 1, 1, 1, 1, 1}, 1, &kPulseBass},
    {0x454C363300000007ull, 1.4f, kElementDefPi, -kElementDefPi, {3, 3, 3}, {2, 2, 2}, {1, 1, 2, 2, 1, 1}, 0, &kTurnSlow},
    {0x454C363300000008ull, 1.4f, kElementDefPi, -kElementDefPi, {2.5f, 4, 2.5f}, {1.5f, 2, 1.5f}, {0, 1, 1, 1, 1, 1}, 0, &kTurnSlow},
    {0x454C363300000009ull, 1.1f, 0.4f, -0.4f, {2, 6, 2}, {1.5f, 4, 1.5f}, {1, 1, 1, 1, 2, 2}, 2, &kSwingPair},
    {0x454C36330000000Aull, 1.1f, 0.4f, -0.4f, {2, 6, 2}, {1.5f, 4, 1.5f}, {0, 1, 1, 1, 1, 1}, 3, &kSwingFour},
    {0x454C36330000000Bull, 1.0f, kElementDefPi, -kElementDefPi, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {3, 3, 2, 2, 2, 3}, -1, nullptr},
    {0x454C36330000000Cull, 1.0f, kElementDefPi, -kElementDefPi, {1.2f, 0.8f, 1.2f}, {0.6f, 0.4f, 0.6f}, {2, 2, 2, 2, 2, 2}, -1, nullptr},
    {0x454C36330000000Dull, 1.3f, 0.1f, -0.1f, {2, 9, 2}, {1.5f, 6, 1.5f}, {1, 1, 1, 2, 2, 2}, -1, nullptr},
    {0x454C36330000000Eull, 1.3f, 0.1f, -0.1f, {3, 12, 3}, {2, 8, 2}, {0, 0, 1, 1, 2, 3}, -1, nullptr},
    {0x454C36330000000Full, 1.0f, kElementDefPi, -kElementDefPi, {1.5f, 1.5f, 1.5f}, {1, 1, 1}, {2, 2, 2, 1, 1, 1}, 0, &kTurnSlow},
    {0x454C363300000010ull, 1.2f, kElementDefPi, -kElementDefPi, {2, 3, 2}, {1, 2, 1}, {1, 1, 1, 1, 1, 1}, 2, &kSwingPair},
    {0x454C363300000011ull, 1.0f, kElementDefPi, -kElementDefPi, {0.8f, 2, 0.8f}, {0.4f, 1, 0.4f}, {2, 2, 2, 2, 2, 2}, -1, nullptr},
};
