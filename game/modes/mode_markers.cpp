#include "game/modes/mode_markers.h"

#include "platform/common/calllog.h"

void mode_preload_mark(u32 mode, u32, GroupLayoutMasks*) {
  static const char* const kNames[4] = {nullptr, "mode_preload_mark_1", "mode_preload_mark_2", "mode_preload_mark_3"};
  if (mode >= 1 && mode <= 3) plat::calllog_record(kNames[mode]);
}

