#pragma once
// UI elements: a panel, box or sign drawn from an anchored rectangle and
// one of the element definitions. Each frame its owner advances the
// element's clock, kicks its spring when the opening completes, runs its
// transition (a key curve of five fades driven by the progress) and, while
// drawing, begins it: the element grows open from a thin strip to its full
// rectangle, the width or the height first, and the draw state that every
// element piece reads is made in the frame's command arena.
//
// The five key values: c0 the frame ring (and the weight of the frame's
// shader colours and of a look's colour matrix), c1 the weight of the
// look's colour, c2 the text, c3 shapes, pulses and boxes, c4 the frame as
// a whole. Progress 0 shows everything, 1 nothing.
#include "engine/core/types.h"
#include "engine/text/anchors.h"

struct EmitterDef;

// ---- Records (program data) -------------------------------------------------------------------

struct UiGrowthRecord {
  f32 speed;  // canvas units a second
  f32 min_factor;  // the minimum size: border thickness x this x 720
  f32 aspect_weight;
  f32 kick_factor;
};
struct UiTransitionKey {
  f32 time;
  f32 c[5];
};
static_assert(sizeof(UiTransitionKey) == 24);
struct UiTransitionRecord {
  f32 duration;  // seconds
  const UiTransitionKey* keys;
  u16 key_count;
};
struct UiSpringRecord {
  f32 impulse;
  f32 rate;  // k, per step
  f32 shape_flash[4];  // shapes and text
  f32 glow_flash[4];
  f32 look_flash[4];
};
static_assert(sizeof(UiSpringRecord) == 56);
// The pattern record: a texture slot, then 32 frame shader values.
struct UiPatternRecord {
  u32 texture_slot;
  f32 values[32];
};
static_assert(sizeof(UiPatternRecord) == 132);
constexpr u32 kUiBorderFloats = 7;
constexpr u32 kUiShaderFloats = 26;
// The shape records: border record, shader block and pattern record.
struct UiShapeRecords {
  const f32* border;
  const f32* shader;
  const UiPatternRecord* pattern;
  f32 spare[2];
};

// A static element definition, its 18 words in order (native pointers).
struct UiElement {
  const EmitterDef* emitters[3];  // edge sparks; null: none
  const f32* frame_border;  // 7 floats, the first the border thickness in NDC height units
  const f32* frame_shader;  // 26 floats
  const UiPatternRecord* frame_pattern;
  const UiShapeRecords* shape;
  const f32* text_border;
  const f32* text_shader;
  const UiPatternRecord* text_pattern;
  u32 style_flag;  // 1: the accent style
  f32 grey[4];  // the base colour of glow passes
  const UiGrowthRecord* growth;
  const UiTransitionRecord* transition;
  const UiSpringRecord* spring;
};

// The two definitions every owner uses.
extern const UiElement kUiElementAccent;
extern const UiElement kUiElementPlain;
extern const UiSpringRecord kUiSpring;
extern const UiTransitionKey kUiTransitionKeys[5];

// The table the draw state names its definition in: 0 the accent style,
// 1 the plain style, then definitions added (8 in all).
constexpr u32 kUiElementDefs = 8;
constexpr u32 kUiElementAccentIndex = 0;
constexpr u32 kUiElementPlainIndex = 1;
// The index of a definition (added when new); -1 when the table is full
// (counted).
i32 ui_element_def_index(const UiElement* def);
// The definition at an index; null when none.
const UiElement* ui_element_def(u32 index);

// ---- Per-element state ------------------------------------------------------------------------

struct UiElementState {
  u8 owner_byte;
  u8 segment;  // the cached key segment
  u32 identity;  // XORed into the sparks' seed
  f64 clock;  // seconds; the opening grows from clock 0
  f64 start;  // the transition's start
  f32 key_time;
  f32 spring;  // x
  f32 velocity;  // v
};

// Made by ui_element_begin for one frame. 64 bytes: the definition by its
// index in the definitions' table, so the record keeps its size in a
// 64-bit build.
struct alignas(16) UiDrawState {
  u32 def;
  f32 spring;
  f64 clock;
  f64 start;
  f32 c[5];  // c0-c3, then c4
  u32 seed;
  f32 ndc[4];  // the grown rectangle: left, top, right, bottom (y up)
};
static_assert(sizeof(UiDrawState) == 64 && alignof(UiDrawState) == 16);

// ---- Operations -------------------------------------------------------------------------------

// Stores the clock and start, moves the key time by the progress (a NaN
// progress is 0) and steps the spring once (the exact critically damped
// step, whatever the frame time).
void ui_element_transition(f64 t, f64 t0, UiElementState* state, const UiElement& def);
// Adds the spring's impulse when the opening completes after the state's
// clock and not after t.
void ui_element_spring_kick(UiElementState* state, const UiElement& def, f64 t, const UiRect& rect);
// The grown rectangle (the element's codes) and the frame's draw state in
// the command arena (null when refused). With the fade flag the element
// stays whole and only fades (c0 = c1 = 1, c4 from the key time).
UiDrawState* ui_element_begin(const UiRect& rect, UiRect* grown, const UiElementState& state, const UiElement& def,
                              bool fade, u32 seed_word);
// The key values at the state's key time and segment.
void ui_element_key_values(const UiElementState& state, f32 out[5]);

// The key from which `time` lies on: the last key whose time is not above
// it, walking from `from` (backward four keys a step while four remain);
// -1 before the first key, `count` past the last (a time equal to the last
// key's is the last key).
i32 ui_curve_find(i32 from, const UiTransitionKey* keys, u32 count, f32 time);
// The time clamped to the keys' range; the cached segment follows it.
f32 ui_curve_seek(const UiTransitionKey* keys, u32 count, u8* segment, f32 time);

// What the elements did since start-up (or the last clear).
struct UiElementCounts {
  u32 begun;
  u32 kicks;
  u32 refused;  // draw states or definitions the arena or table refused
};
extern UiElementCounts g_ui_element_counts;
