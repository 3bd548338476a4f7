#pragma once
// Input devices and bindings: the services start-up, the frame and the
// window call. Not built yet beyond what those callers rely on: the
// window's key and mouse events land in the Enter and mouse states below,
// keys are translated to key codes, and key dispatch finds no receiver.
#include "engine/core/types.h"
#include "engine/core/window.h"

// Keyboard-focus byte, written by the window's pump before every message.
extern u8 input_keyboard_focus;
// Receiver-dispatch mark: set by the frame before input_receivers_sort,
// cleared by input_frame_update.
extern u8 input_dispatch_mark;

// The two Enter keys as the window saw them: "changed" is set on every
// event of the key, "down" follows it.
struct InputEnterState {
  u8 enter_changed;
  u8 enter_down;
  u8 separator_changed;  // the number pad's Enter
  u8 separator_down;
};
extern InputEnterState input_enter_state;

// Raw mouse state, written by the window between frames: client pixels,
// buttons (1 left, 2 middle, 4 right, 8 and 16 the extra buttons) and the
// last wheel message's steps.
struct InputMouseRaw {
  i16 x;
  i16 y;
  u16 buttons;
  f32 wheel;
};
extern InputMouseRaw input_mouse_raw;

// Modifier bits of key events: kMod* of engine/core/window.h.

// The key code of a virtual key under the modifier bits (a US layout in
// the system's character codes: Enter and the number pad's Enter give 10),
// 0 for none.
u32 input_vk_to_char(u32 virtual_key, u32 modifiers);

// Offers a key to the input receivers in priority order; true when one
// consumed it.
bool input_dispatch_key_down(u32 modifiers, u32 virtual_key, u32 key_code);
bool input_dispatch_key_up(u32 modifiers, u32 virtual_key, u32 key_code);

// WM_INPUT: the raw-input handle of the message.
void input_raw_input_message(intptr_t raw_input);

void input_init();
void input_receivers_reset();
void input_receivers_sort();
void input_frame_update();
void input_claims_frame_release();
// Parts of the input teardown.
void input_claims_reset_lists();
void input_wmi_release();
