#include "engine/input/input.h"

#include "platform/common/calllog.h"

u8 input_keyboard_focus = 0;
u8 input_dispatch_mark = 0;

void input_init() { plat::calllog_record("input_init"); }
void input_receivers_reset() { plat::calllog_record("input_receivers_reset"); }
void input_receivers_sort() { plat::calllog_record("input_receivers_sort"); }

void input_frame_update() {
  plat::calllog_record("input_frame_update");
  input_dispatch_mark = 0;
}

void input_claims_frame_release() { plat::calllog_record("input_claims_frame_release"); }
void input_claims_reset_lists() { plat::calllog_record("input_claims_reset_lists"); }
void input_wmi_release() { plat::calllog_record("input_wmi_release"); }
