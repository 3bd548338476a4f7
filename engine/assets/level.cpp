#include "engine/assets/level.h"

#include "platform/common/calllog.h"

u8 g_app_phase = kAppPhaseBeforeMount;
u8 g_level_stream_flags = 0;
const AppOps* g_app_ops = nullptr;

namespace {

constexpr u32 kSlotNameCapacity = 16;
u32 g_slot_names[kSlotNameCapacity];
u32 g_slot_name_count = 0;

}  // namespace

void asset_stream_reset() { plat::calllog_record("asset_stream_reset"); }
void asset_stream_update() { plat::calllog_record("asset_stream_update"); }

void asset_link_level() {
  plat::calllog_record("asset_link_level");
  if (g_app_phase == kAppPhaseNoArchive) return;
}

void asset_level_shutdown() {
  plat::calllog_record("asset_level_shutdown");
  if (g_app_phase != kAppPhaseNoArchive && g_app_ops != nullptr && g_app_ops->shutdown != nullptr) {
    g_app_ops->shutdown();
  }
}

void asset_handler_stack_clear() { plat::calllog_record("asset_handler_stack_clear"); }
void dtype_registry_build() { plat::calllog_record("dtype_registry_build"); }

void asset_slot_names_reset() {
  g_slot_names[0] = 0;
  g_slot_name_count = 1;
}
