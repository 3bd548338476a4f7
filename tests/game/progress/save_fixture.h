#pragma once
// Song play's tests set the live save image directly: cleared (every field
// 0, no load) and then marked loaded, with the option flags' two bytes at
// hand.
#include <cstring>

#include "game/progress/play_progress.h"
#include "game/progress/save_image.h"

inline void save_test_clear() {
  g_save.load_state = kSaveLoadNone;
  g_save.write_state = kSaveWriteNotReady;
  g_save.flags = 0;
  g_save.counts = SaveCounts{};
  std::memset(&g_save.live, 0, sizeof(SaveImage));
  std::memset(&g_save.live_options, 0, sizeof(SaveOptions));
  g_save_direct_lane[0] = 0;
  g_save_direct_lane[1] = 0;
}

inline void save_test_loaded(u32 loaded) { g_save.load_state = loaded != 0 ? kSaveLoadDone : kSaveLoadInFlight; }

// Byte 0 or 1 of the option flags (little-endian).
inline u8* save_test_option_bytes() { return reinterpret_cast<u8*>(&g_save.live.option_flags); }

// The game's options (the extras toggles) for a test: the image is marked
// loaded with the default calibration offsets when it was not, so that
// the song positions read as before.
inline void save_test_extras(u32 toggles) {
  if (save_image_live() == nullptr) {
    g_save.live.visual_offset = kDefaultCalibration;
    g_save.live.audio_offset = kDefaultCalibration;
    save_test_loaded(1);
  }
  g_save.live_options.extras_toggles = toggles;
}
