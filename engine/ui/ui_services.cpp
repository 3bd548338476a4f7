// Least behaviour of the back sign's pointer region and the pointer.
#include "engine/ui/ui_services.h"

#include "platform/common/calllog.h"

u8 g_ui_layer_mask = 3;

u32 ui_sign_show(const f32*, void (*)()) {
  plat::calllog_record("ui_sign_show");
  return 0;
}
void ui_pointer_reset() { plat::calllog_record("ui_pointer_reset"); }
void ui_pointer_update() {
  plat::calllog_record("ui_pointer_update");
  // The targets are registered afresh every frame.
  g_ui_pick_rects.count = 0;
  g_ui_pointer.wheel = 0.0f;
}
void ui_pointer_draw() { plat::calllog_record("ui_pointer_draw"); }
bool ui_pointer_shown() { return false; }

UiPickRectList g_ui_pick_rects = {};
UiPointerState g_ui_pointer = {};

i32 ui_pick_rect_add(const UiRect& rect, const UiPickCallbacks& callbacks) {
  UiPickRectList& l = g_ui_pick_rects;
  if (l.count >= kUiPickRects) {
    ++l.refused;
    return -1;
  }
  l.entries[l.count] = UiPickRect{callbacks, rect};
  return static_cast<i32>(l.count++ * 9);
}
