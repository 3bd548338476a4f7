/*
 * Evaluates impulse-driven values in closed form and folds modifier matrices into one transform.
 * The caller owns the key storage: a push moves the head down by one, so the keys stay contiguous
 * and in ascending order without any shifting. A push bakes the old head's response into the new
 * key, so it needs the same rate that later samples use.
 */
#include "game/common/key_lists.h"

#include "engine/core/math/elem.h"
#include "game/common/common_counts.h"

GameCommonCounts g_game_common_counts = {};

namespace {

struct Response {
  f32 value;
  f32 velocity;
};

// Key {T, D, V} at the distance u = T - t before it.
Response respond(const KeyFrame& key, f32 k, f32 u) {
  const f32 c = key.velocity + k * key.displacement;
  const f32 e = math_expf(-k * u);
  const f32 x = key.displacement + c * u;
  // The velocity is the derivative by u, so a positive one means that the value grows going back
  // in time.
  return {x * e, (c - k * x) * e};
}

}  // namespace

void game_keylist_init(KeyList* list, KeyFrame* storage, u16 capacity) {
  // One past the end of the storage, so keys[0] must not be read while the count is 0.
  list->keys = storage + capacity;
  list->count = 0;
  list->cursor = 0;
  list->room = capacity;
}

bool game_keylist_push(KeyList* list, const f32* rate, f32 t0, f32 impulse) {
  if (list->room == 0) {
    ++g_game_common_counts.keylist_refused;
    return false;
  }
  KeyFrame key{t0, 0.0f, impulse};
  if (list->count != 0) {
    const Response r = respond(list->keys[0], rate[0], list->keys[0].time - t0);
    // With rate 2, a head {1, 0, 4} and a push at 0.5 with impulse 3, u is 0.5 and the new key is
    // about {0.5, 0.736, 3}.
    key = {t0, r.value, r.velocity + impulse};
  }
  --list->keys;
  --list->room;
  ++list->count;
  list->keys[0] = key;
  return true;
}

f32 game_keylist_eval(u32 index, const KeyList* list, const f32* rate, f32 t) {
  if (index >= list->count) return 0.0f;
  const KeyFrame& key = list->keys[index];
  return respond(key, rate[0], key.time - t).value;
}

f32 game_keylist_sample(const KeyList* list, const f32* rate, f32 t) {
  const u32 n = list->count;
  if (n == 0) return 0.0f;
  const KeyFrame* keys = list->keys;
  // The cursor is only a hint, clamped because it may lie past the last key.
  u32 i = list->cursor < n ? list->cursor : n - 1;
  // The last key at or before t, or key 0 when t precedes every key.
  while (i > 0 && keys[i].time > t) --i;
  while (i + 1 < n && keys[i + 1].time <= t) ++i;
  // The driver is the key after the one found. For times 1, 2, 3, t = 2.5 picks index 2, and t = 3
  // picks index 3, the count, which evaluates to 0.
  if (keys[i].time <= t) ++i;
  return game_keylist_eval(i, list, rate, t);
}

void game_modifier_stack_init(ModifierStack* stack, f32 start, f32 duration) {
  *stack = ModifierStack{};
  stack->start = start;
  stack->duration = duration;
}

bool game_modifier_stack_push(ModifierStack* stack, const Modifier* modifier) {
  if (stack->count < 0 || static_cast<u32>(stack->count) >= kModifierStackSize) {
    ++g_game_common_counts.modifier_refused;
    return false;
  }
  stack->items[stack->count++] = modifier;
  return true;
}

void game_eval_modifier_stack(const ModifierStack* stack, f32 t, Mat34* out) {
  const f32 since = t - stack->start > 0.0f ? t - stack->start : 0.0f;
  // The comparison also keeps a zero duration from being divided by.
  const f32 ramp = since < stack->duration ? since / stack->duration : 1.0f;
  Mat34 result = math_mat34_identity();
  const i32 n = stack->count < static_cast<i32>(kModifierStackSize) ? stack->count : static_cast<i32>(kModifierStackSize);
  for (i32 i = 0; i < n; ++i) {
    const Modifier* m = stack->items[i];
    Mat34 matrix;
    // The matrix is uninitialised until the modifier fills it, so it is read only after a true
    // answer.
    if (m->ops->matrix(m, t, ramp, &matrix)) result = math_mat34_mul(matrix, result);
  }
  *out = result;
}
