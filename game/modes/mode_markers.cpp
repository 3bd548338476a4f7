#include "game/modes/mode_markers.h"

#include "platform/common/calllog.h"

ModeMarkerOps g_mode_marker_ops{};

namespace {

constexpr u64 markers_key(u32 name) { return (u64{name} << 32) | 0x35C54A4Au; }

}  // namespace

// Limbs 1 and 3 share one model, so it is marked once.
const u64 kKind3PreloadKeyList[kKind3PreloadKeys] = {
    markers_key(0x5CB8A1B6u), markers_key(0x5A69FA6Eu), markers_key(0x5112B70Du),
    markers_key(0x6812AD0Fu), markers_key(0x0BD4B827u), markers_key(0x655CB05Du),
    markers_key(0x113DA315u), markers_key(0x3F2F63DFu), markers_key(0x358A5FF0u),
};

void mode_preload_mark(u32 mode, u32 level_number, GroupLayoutMasks* masks) {
  static const char* const kNames[4] = {nullptr, "mode_preload_mark_1", "mode_preload_mark_2", "mode_preload_mark_3"};
  if (mode >= 1 && mode <= 3) plat::calllog_record(kNames[mode]);
  if (mode != 3 || g_mode_marker_ops.mark_key == nullptr || masks == nullptr) return;
  for (const u64 key : kKind3PreloadKeyList) g_mode_marker_ops.mark_key(key, masks, level_number);
}

void tutor_mark_items(GroupLayoutMasks*) { plat::calllog_record("tutor_mark_items"); }
