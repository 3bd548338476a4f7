#pragma once
// Screens and the screen stack. Every full-screen state of the game is a
// screen: a record that begins with its table of seven operations and its
// owner. A stack holds one screen per id, the order of the open screens
// (the last is the top, the only one updated and drawn) and one scratch
// block its screens share. The stack opens and closes screens; its owner
// calls the top's update and draw.
//
// Everything lives on the arena's upward cursor: the stack's arrays and
// screens from its creation, the scratch block from each preparation.
// Opening and closing screens allocates nothing. A call the stack cannot
// honour (an id outside 0..n-1, a pop or replace on an empty stack, a
// push onto 10 open screens) runs no operation, leaves the stack as it
// was, returns -1 and is counted.
#include "engine/core/types.h"

struct ScreenClass;
struct ScreenStack;

// Operations in slot order.
struct ScreenOps {
  // The screen becomes the top; previous was the top before it (-1 none).
  i32 (*enter)(ScreenClass* self, i32 previous);
  // Once per preparation of the owning stack, before the scratch exists.
  void (*init)(ScreenClass* self);
  void (*update)(ScreenClass* self);
  void (*draw)(ScreenClass* self, void* draw_context);
  // The screen stops being the top; next becomes the top (-1 none).
  void (*leave)(ScreenClass* self, i32 next);
  // Scratch bytes the screen needs; writes their alignment (a power of two).
  u32 (*scratch_size)(ScreenClass* self, u32* alignment);
  i32 (*id)(ScreenClass* self);
};

// The head of every screen record; classes add their fields behind it.
struct ScreenClass {
  const ScreenOps* ops;
  ScreenStack* owner;
};

constexpr u32 kScreenStackDepth = 10;

struct ScreenStack {
  ScreenClass** screens;  // n entries, indexed by id
  u8* scratch;            // null until prepared, and when no screen asks for scratch
  i32* order;             // kScreenStackDepth entries; 0..depth-1 open, bottom up
  i32 depth;
  u32 n;
  i32 current_id;   // the screen updated this frame, -1 none
  u32 frame_stamp;  // the frame counter when current_id was written
  u32 refused;      // calls refused (bad id, empty stack, full stack)
};

// Every stack's refused calls since start-up, for the exit line.
extern u32 g_screen_refusals;

// The shared default operations.
i32 screen_default_enter(ScreenClass* self, i32 previous);
void screen_default_init(ScreenClass* self);
void screen_default_update(ScreenClass* self);
void screen_default_draw(ScreenClass* self, void* draw_context);
void screen_default_leave(ScreenClass* self, i32 next);
u32 screen_default_scratch_size(ScreenClass* self, u32* alignment);

// Carves the arrays for n ids: depth 0, scratch null, current id -1.
void screen_stack_init(ScreenStack* stack, u32 n);
// Carves a record of `size` bytes (at least a ScreenClass), sets its
// table, asks its id and stores it there with the stack as its owner.
// Null (nothing stored) when the id is outside 0..n-1.
ScreenClass* screen_stack_register(ScreenStack* stack, const ScreenOps* ops, u32 size);
// Sizes and carves the shared scratch block and runs every init.
void screen_stack_prepare(ScreenStack* stack);
// The result of the new top's enter, or -1 when refused.
i32 screen_stack_push(ScreenStack* stack, i32 id);
i32 screen_stack_replace(ScreenStack* stack, i32 id);
// The id closed, or -1 when refused.
i32 screen_stack_pop(ScreenStack* stack);
void screen_stack_clear(ScreenStack* stack);
// The top id, -1 when empty.
i32 screen_stack_top(const ScreenStack* stack);
inline ScreenClass* screen_stack_top_screen(const ScreenStack* stack) {
  const i32 top = screen_stack_top(stack);
  return top >= 0 ? stack->screens[top] : nullptr;
}
