#include "game/progress/play_progress.h"

#include <cmath>

#include "game/progress/storefront.h"
#include "platform/common/calllog.h"

SaveState g_save_state = {};

namespace {

f32 calibration(f32 stored) {
  if (g_save_state.loaded == 0 || !std::isfinite(stored)) return kDefaultCalibration;
  return stored;
}

u8 g_board_state[64] = {};

}  // namespace

f32 save_audio_offset() { return calibration(g_save_state.audio_offset); }
f32 save_visual_offset() { return calibration(g_save_state.visual_offset); }
u32 save_option_word() { return g_save_state.loaded != 0 ? g_save_state.options : 0u; }
u32 save_settings_word() { return g_save_state.loaded != 0 ? g_save_state.settings : 0u; }
u16 save_input_options() { return g_save_state.loaded != 0 ? g_save_state.input_options : u16{0}; }
bool save_direct_lane(u32 player) { return g_save_state.loaded != 0 && player < 2 && g_save_state.direct_lane[player] != 0; }

void save_remember_level(u32 kind, u32 difficulty, u32 level) {
  plat::calllog_record("save_remember_level");
  if (g_save_state.loaded == 0 || kind > 1 || difficulty >= 6) return;
  g_save_state.kind_level[kind][difficulty] = static_cast<u8>(level);
  g_save_state.last_difficulty = static_cast<u8>(difficulty);
}

void save_remember_play_kind(u32 kind) {
  plat::calllog_record("save_remember_play_kind");
  if (g_save_state.loaded != 0) g_save_state.last_play_kind = static_cast<u8>(kind);
}

u8 board_download_state(u32 board) { return board < 64 ? g_board_state[board] : 0; }

void board_download_request(u32 board) {
  plat::calllog_record("board_download_request");
  if (board < 64) g_board_state[board] = 1;
}

void board_query(u32, u32) { plat::calllog_record("board_query"); }
