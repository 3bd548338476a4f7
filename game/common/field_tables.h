#pragma once
// Constant tables of the play field, shared by the standard mode's chart
// entities: compile-time data, so nothing fills them at start-up and
// nothing can write them.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// The span cues' pitch caps: e^0.11512926 and e^0.17269389 (two and three
// semitones).
inline constexpr f32 kSpanCueCaps[2] = {1.1220185f, 1.1885022f};

// The event rings' angle vector: 15 pi in every lane.
inline constexpr Vec4 kEventRingAngles = {47.12389f, 47.12389f, 47.12389f, 47.12389f};

// The actors' base frame: the depth axis of the field turned onto the
// world's, one unit up.
inline constexpr Mat34 kActorBaseFrame = {{
    {0.0f, 0.0f, -1.0f, 0.0f},
    {0.0f, 1.0f, 0.0f, 1.0f},
    {1.0f, 0.0f, 0.0f, 0.0f},
}};

// The orientation an actor leaves the field with: a quarter turn about -y
// (x, y, z, w with w the scalar part).
inline constexpr Vec4 kActorLeaveOrientation = {0.0f, -0.70710677f, 0.0f, 0.70710677f};

// The event draw descriptors' parameters. A row writes the fields its mask
// names (bit i: field i) and leaves the others at their stored values.
struct EventDrawParamRow {
  u32 count;
  u32 written;
  f32 values[9];
};

inline constexpr f32 kEventDrawScalars[4] = {0.5f, 0.3f, 0.7f, 1.0f};
inline constexpr EventDrawParamRow kEventDrawRows[3] = {
    {5, 0b1'0111u, {1.0f, 0.5f, 1.0f, 0.0f, 1.0f}},
    {9, 0b1'1011'1101u, {1.0f, 0.0f, 1.0f, 0.85f, 0.2f, 1.0f, 0.0f, 0.5f, 0.5f}},
    {6, 0b11'1011u, {1.0f, 1.0f, 0.0f, 1.0f, 0.5f, 0.0f}},
};

// Writes a row into a descriptor's float fields.
inline void event_draw_params_apply(const EventDrawParamRow& row, f32* fields) {
  for (u32 i = 0; i < row.count; ++i) {
    if ((row.written >> i & 1u) != 0) fields[i] = row.values[i];
  }
}
