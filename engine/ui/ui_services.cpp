// Least behaviour of the LED menu signs and the pointer.
#include "engine/ui/ui_services.h"

#include "platform/common/calllog.h"

u8 g_ui_layer_mask = 1;

void ui_signs_setup() { plat::calllog_record("ui_signs_setup"); }
void ui_signs_reset() { plat::calllog_record("ui_signs_reset"); }
void ui_signs_update() { plat::calllog_record("ui_signs_update"); }
void ui_signs_draw() { plat::calllog_record("ui_signs_draw"); }
void ui_signs_mark() { plat::calllog_record("ui_signs_mark"); }
u32 ui_sign_show(const f32*, void (*)()) {
  plat::calllog_record("ui_sign_show");
  return 0;
}
void ui_sign_command(u32, u32) { plat::calllog_record("ui_sign_command"); }
void ui_pointer_reset() { plat::calllog_record("ui_pointer_reset"); }
void ui_pointer_update() { plat::calllog_record("ui_pointer_update"); }
void ui_pointer_draw() { plat::calllog_record("ui_pointer_draw"); }
bool ui_pointer_shown() { return false; }
