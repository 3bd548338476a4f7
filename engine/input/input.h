#pragma once
// Input devices and bindings: the services start-up, the frame and the
// window call. Not built yet beyond what those callers rely on.
#include "engine/core/types.h"

// Keyboard-focus byte, written by the window's pump before every message.
extern u8 input_keyboard_focus;
// Receiver-dispatch mark: set by the frame before input_receivers_sort,
// cleared by input_frame_update.
extern u8 input_dispatch_mark;

void input_init();
void input_receivers_reset();
void input_receivers_sort();
void input_frame_update();
void input_claims_frame_release();
// Parts of the input teardown.
void input_claims_reset_lists();
void input_wmi_release();
