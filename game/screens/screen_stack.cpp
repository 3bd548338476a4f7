/*
 * Keeps the open screens as a stack of ids, each looked up in a table of registered screens whose
 * operations do the work. Set-up goes in order: screen_stack_init, a screen_stack_register for
 * each screen, then screen_stack_prepare. After that, push, replace and pop call leave on the old
 * top before enter on the new one, each told the other's id.
 */
#include "game/screens/screen_stack.h"

#include "engine/core/arena.h"

u32 g_screen_refusals = 0;

i32 screen_default_enter(ScreenClass*, i32) { return 0; }
void screen_default_init(ScreenClass*) {}
void screen_default_update(ScreenClass*) {}
void screen_default_draw(ScreenClass*, void*) {}
void screen_default_leave(ScreenClass*, i32) {}
// Size 0 with alignment 1 never raises either maximum in screen_stack_prepare.
u32 screen_default_scratch_size(ScreenClass*, u32* alignment) {
  *alignment = 1;
  return 0;
}

namespace {

i32 stack_refuse(ScreenStack* stack) {
  ++stack->refused;
  ++g_screen_refusals;
  return -1;
}

bool stack_id_valid(const ScreenStack* stack, i32 id) {
  // The null test refuses an id that is in range but has no screen registered.
  return id >= 0 && static_cast<u32>(id) < stack->n && stack->screens[id] != nullptr;
}

}  // namespace

void screen_stack_init(ScreenStack* stack, u32 n) {
  stack->screens = static_cast<ScreenClass**>(mem_up_take(&g_arena, sizeof(ScreenClass*) * n, alignof(ScreenClass*)));
  // Null marks a free id. The order array needs no such fill, since only entries below depth are
  // read.
  for (u32 i = 0; i < n; ++i) stack->screens[i] = nullptr;
  stack->scratch = nullptr;
  stack->order = static_cast<i32*>(mem_up_take(&g_arena, sizeof(i32) * kScreenStackDepth, alignof(i32)));
  stack->depth = 0;
  stack->n = n;
  stack->current_id = -1;
  stack->frame_stamp = 0;
  stack->refused = 0;
}

ScreenClass* screen_stack_register(ScreenStack* stack, const ScreenOps* ops, u32 size) {
  if (size < sizeof(ScreenClass)) size = sizeof(ScreenClass);
  auto* screen = static_cast<ScreenClass*>(mem_up_take(&g_arena, size, alignof(ScreenClass)));
  screen->ops = ops;
  screen->owner = nullptr;
  // Asked while the owner is null and the fields behind the head are unset, so id must not rely on
  // them.
  const i32 id = ops->id(screen);
  if (id < 0 || static_cast<u32>(id) >= stack->n) {
    stack_refuse(stack);
    return nullptr;
  }
  // A second screen with the same id takes the first one's place.
  stack->screens[id] = screen;
  screen->owner = stack;
  return screen;
}

void screen_stack_prepare(ScreenStack* stack) {
  u32 largest = 0;
  u32 largest_align = 1;
  for (u32 id = 0; id < stack->n; ++id) {
    ScreenClass* s = stack->screens[id];
    if (s == nullptr) continue;
    u32 align = 0;
    const u32 size = s->ops->scratch_size(s, &align);
    // The block is shared, so it takes the maxima, not a sum: 100 bytes at alignment 4 and 40 at
    // 16 give 100 bytes at 16.
    if (size > largest) largest = size;
    if (align > largest_align) largest_align = align;
    s->ops->init(s);
  }
  stack->scratch = largest > 0 ? static_cast<u8*>(mem_up_take(&g_arena, largest, largest_align)) : nullptr;
}

i32 screen_stack_top(const ScreenStack* stack) { return stack->depth > 0 ? stack->order[stack->depth - 1] : -1; }

i32 screen_stack_push(ScreenStack* stack, i32 id) {
  if (!stack_id_valid(stack, id) || stack->depth >= static_cast<i32>(kScreenStackDepth)) return stack_refuse(stack);
  i32 previous = -1;
  if (stack->depth >= 1) {
    previous = stack->order[stack->depth - 1];
    ScreenClass* old = stack->screens[previous];
    // Runs before the order changes, so the old screen still counts as the top here; enter runs
    // once the new one does. With only 4 open, pushing 7 calls leave(7) on 4, then enter(4) on 7.
    old->ops->leave(old, id);
  }
  stack->order[stack->depth] = id;
  stack->depth += 1;
  ScreenClass* s = stack->screens[id];
  return s->ops->enter(s, previous);
}

i32 screen_stack_replace(ScreenStack* stack, i32 id) {
  if (!stack_id_valid(stack, id) || stack->depth < 1) return stack_refuse(stack);
  const i32 old = stack->order[stack->depth - 1];
  ScreenClass* o = stack->screens[old];
  o->ops->leave(o, id);
  stack->order[stack->depth - 1] = id;
  ScreenClass* s = stack->screens[id];
  return s->ops->enter(s, old);
}

i32 screen_stack_pop(ScreenStack* stack) {
  if (stack->depth < 1) return stack_refuse(stack);
  i32 below = -1;
  ScreenClass* under = nullptr;
  if (stack->depth >= 2) {
    below = stack->order[stack->depth - 2];
    under = stack->screens[below];
  }
  const i32 top = stack->order[stack->depth - 1];
  ScreenClass* t = stack->screens[top];
  t->ops->leave(t, below);
  stack->depth -= 1;
  // The uncovered screen is entered again with the closed id as its previous; its result is
  // dropped.
  if (under != nullptr) under->ops->enter(under, top);
  return top;
}

void screen_stack_clear(ScreenStack* stack) {
  if (stack->depth > 0 && stack->order[stack->depth - 1] != -1) {
    ScreenClass* t = stack->screens[stack->order[stack->depth - 1]];
    // Only the top is told: the screens below had their leave when they were covered.
    t->ops->leave(t, -1);
  }
  stack->depth = 0;
}
