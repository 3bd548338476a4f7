#pragma once
// Key lists and modifier stacks: the two time-driven records the level
// modes and set pieces share.
//
// A key list describes a value driven by impulses: each key {T, D, V} is a
// critically damped response of rate k that runs backwards in time from T.
// For a distance u >= 0 before T, with c = V + k D and E = e^(-k u), the
// value is (D + c u) E and its velocity (c - k (D + c u)) E. Keys lie in
// ascending time order, and a push writes the new key just below the first
// one, so keys are pushed latest first. The first key whose time is after t
// drives the value at t; at or after the last key's time the value is 0.
//
// A list carries the room left below its first key and refuses a push
// without room; a modifier stack holds 16 modifiers and refuses a 17th.
// Both refusals are counted (g_game_common_counts).
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct KeyFrame {
  f32 time;
  f32 displacement;
  f32 velocity;
};
static_assert(sizeof(KeyFrame) == 12);

struct KeyList {
  KeyFrame* keys;  // the first key; free room lies just below it
  u16 count;
  u16 cursor;      // where a sample starts looking; no key-list routine changes it
  u16 room;        // keys that still fit below the first
};

// An empty list whose keys grow down from the end of `storage`.
void game_keylist_init(KeyList* list, KeyFrame* storage, u16 capacity);

// Prepends the key at time t0 with impulse v: into an empty list {t0, 0, v};
// otherwise the first key's response at t0 with v added to its velocity.
// The rate parameter's first float is k. Returns false (and counts) when no
// room is left.
bool game_keylist_push(KeyList* list, const f32* rate, f32 t0, f32 impulse);
// The value of key i at t; 0 when i is the count.
f32 game_keylist_eval(u32 index, const KeyList* list, const f32* rate, f32 t);
// The list's value at t; 0 when the list is empty.
f32 game_keylist_sample(const KeyList* list, const f32* rate, f32 t);

// A modifier: a table of operations whose first answers a 3x4 matrix for a
// time t and a ramp 0-1, or false when it has nothing to add.
struct Modifier;
struct ModifierOps {
  bool (*matrix)(const Modifier* self, f32 t, f32 ramp, Mat34* out);
};
struct Modifier {
  const ModifierOps* ops;
};

constexpr u32 kModifierStackSize = 16;

struct ModifierStack {
  const Modifier* items[kModifierStackSize];
  i32 count;
  f32 start;     // when the ramp begins
  f32 duration;  // how long it takes to reach 1
};

void game_modifier_stack_init(ModifierStack* stack, f32 start, f32 duration);
// Appends a modifier; false (and counted) when the stack is full.
bool game_modifier_stack_push(ModifierStack* stack, const Modifier* modifier);
// ramp = max(t - start, 0) / duration while that is below the duration,
// else 1 (so a zero duration gives 1 from the start on). The result starts
// as the identity; each modifier in order that answers gives
// result = its matrix x result.
void game_eval_modifier_stack(const ModifierStack* stack, f32 t, Mat34* out);
