#pragma once
// Display settings and GPU presets: the file "/host/save/video.set" (one
// line "%d %d %d %d %d %d %s": window x and y, client width and height,
// full screen, display flags, the full-screen mode's key label; at most
// 255 bytes, no line end), and the table of known adapters that chooses a
// first run's resolution and quality flags.
#include "engine/core/types.h"
#include "engine/core/window.h"

struct MainWindow;
struct DisplayMode;

constexpr const char* kVideoSettingsPath = "/host/save/video.set";

// Reads and validates the whole file. False (outputs untouched) when it is
// missing, empty, longer than 255 bytes, malformed or out of range.
bool win_read_video_settings(i32* x, i32* y, u16* width, u16* height, u8* full_screen, char label[65],
                             u8* display_flags);
// The checks of the read over the file's n bytes (no terminator needed):
// the same outputs, untouched on false.
bool win_parse_video_settings(const char* text, size_t n, i32* x, i32* y, u16* width, u16* height, u8* full_screen,
                              char label[65], u8* display_flags);
// Writes the file (creating its folders; skipped silently when it cannot be
// opened) and stores the same values in the window record.
void win_write_video_settings(MainWindow* w, i32 x, i32 y, u16 width, u16 height, u8 full_screen,
                              const char* label, u8 display_flags);

// Quality levels 0-3 as display flags.
extern const u8 kQualityFlags[4];

// A preset row: quality level and resolution for the normal case (A) and
// for the larger resolution (B). Resolutions hold the height in the high
// and the width in the low 16 bits; 0 means none.
struct GpuPresetRow {
  u32 level_a;
  u32 resolution_a;
  u32 level_b;
  u32 resolution_b;
};
constexpr u32 kGpuPresetRows = 6;
extern const GpuPresetRow kGpuPresets[kGpuPresetRows];

struct GpuAdapterEntry {
  const char* name;
  u32 id;  // vendor id << 16 | device id; 0 matches by name only
  u32 preset;
};
constexpr u32 kGpuAdapterEntries = 54;
extern const GpuAdapterEntry kGpuAdapters[kGpuAdapterEntries];

// Detection, once per run: 0 not yet, 1 found (entry), 2 unlisted.
constexpr u8 kGpuNotDetected = 0;
constexpr u8 kGpuFound = 1;
constexpr u8 kGpuUnlisted = 2;
struct GpuDetection {
  u8 state;
  u8 entry;
};
extern GpuDetection g_gpu_detection;

// By id first (when not 0), else the first entry whose name occurs in the
// description (ASCII letters A-Z compared without case).
void gfx_gpu_detect(u32 id, const char* description);

struct GpuFirstRun {
  u8 display_flags;
  int mode_index;
};
GpuFirstRun gfx_gpu_first_run_defaults(const char* description, u32 id);
u32 gfx_default_resolution_for_gpu();
// After the player picks a mode of this many pixels: lower the quality when
// it lies well towards the preset's larger resolution.
void gfx_gpu_defaults_apply(u32 pixel_count);
int gfx_find_nearest_mode(int height, int width);
int gfx_mode_index_of(const DisplayMode* list, u16 count, int height, int width, int alt_height);
// Copies the current adapter's description (512 bytes) and returns its
// vendor id << 16 | device id.
u32 gfx_adapter_identity(char buffer[512]);
