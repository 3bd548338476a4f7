// Least behaviour of the back sign's pointer region and the pointer.
#include "engine/ui/ui_services.h"

#include "platform/common/calllog.h"

u8 g_ui_layer_mask = 1;

u32 ui_sign_show(const f32*, void (*)()) {
  plat::calllog_record("ui_sign_show");
  return 0;
}
void ui_pointer_reset() { plat::calllog_record("ui_pointer_reset"); }
void ui_pointer_update() { plat::calllog_record("ui_pointer_update"); }
void ui_pointer_draw() { plat::calllog_record("ui_pointer_draw"); }
bool ui_pointer_shown() { return false; }
