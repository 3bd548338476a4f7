/*
 * Song play's access to the live save record. The getters test for a live image at each call and
 * give a default while there is none, so callers need no load check of their own. Calibration and
 * option flags come from the image itself; settings, ship and last-played values use
 * g_save.live_options, the working copy that save_store_options_block later copies into the image.
 * The setters change only that copy and start no save.
 */
#include "game/progress/play_progress.h"

#include <cmath>

#include "game/progress/save_image.h"
#include "game/progress/storefront.h"
#include "platform/common/calllog.h"

u8 g_save_direct_lane[2] = {};

namespace {

f32 progress_calibration(const f32 SaveImage::*field) {
  const SaveImage* image = save_image_live();
  if (image == nullptr || !std::isfinite(image->*field)) return kDefaultCalibration;
  return image->*field;
}

}  // namespace

f32 save_audio_offset() { return progress_calibration(&SaveImage::audio_offset); }
f32 save_visual_offset() { return progress_calibration(&SaveImage::visual_offset); }

u32 save_option_word() {
  const SaveImage* image = save_image_live();
  return image != nullptr ? image->option_flags : 0u;
}

u32 save_settings_word() { return save_image_live() != nullptr ? g_save.live_options.extras_toggles : 0u; }

u16 save_input_options() { return save_image_input_options(); }

bool save_direct_lane(u32 player) {
  return save_image_live() != nullptr && player < 2 && g_save_direct_lane[player] != 0;
}

u8 save_ship_variant() { return save_image_live() != nullptr ? g_save.live_options.ship_variant : u8{0}; }

// An out-of-range kind or difficulty is dropped before an array is indexed; level is not checked
// and is cut to eight bits.
void save_remember_level(u32 kind, u32 difficulty, u32 level) {
  plat::calllog_record("save_remember_level");
  if (save_image_live() == nullptr || kind > 1 || difficulty >= kSaveDifficulties) return;
  g_save.live_options.last_level[kind][difficulty] = static_cast<u8>(level);
  g_save.live_options.last_difficulty[kind] = static_cast<u8>(difficulty);
}

void save_remember_play_kind(u32 kind) {
  plat::calllog_record("save_remember_play_kind");
  if (save_image_live() != nullptr) g_save.live_options.last_play_mode = static_cast<u8>(kind);
}
