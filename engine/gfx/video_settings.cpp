// The display-settings file and the GPU presets.
#include "engine/gfx/video_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/assets/local_device.h"
#include "engine/assets/vfs.h"
#include "engine/core/sort.h"
#include "engine/core/thread.h"
#include "engine/core/window.h"
#include "engine/gfx/device.h"
#include "engine/text/text.h"
#include "platform/kernel/files.h"

namespace {

// Keeps the window and display settings in a one-line text file, and picks a starting resolution,
// display mode and quality flags from the graphics adapter. Reading checks the whole line before
// handing out a value; writing replaces the file through a temporary one and then updates the
// window record. On the adapter side, detection finds a table entry by id or by name and stores it
// in g_gpu_detection, and the preset functions turn that entry into defaults. The mode search
// works on the device's mode list, which must be filled first.
constexpr u32 kSettingsMax = 255;
constexpr u32 kLabelMax = 64;

// Height goes in the upper 16 bits and width in the lower: 1280 x 720 is 720 * 65536 + 1280.
constexpr u32 resolution(u32 width, u32 height) { return (height << 16) | width; }
constexpr u32 gpu_id(u32 vendor, u32 device) { return (vendor << 16) | device; }

// Multiplies in 64 bits, so two 16-bit sides cannot overflow. A resolution of 0 gives 0 pixels,
// which gfx_gpu_defaults_apply takes as no second resolution.
u64 pixels_of(u32 r) { return u64{r & 0xFFFF} * (r >> 16); }

// The local path of "/host/save/video.set"; false when the mount or the
// path cannot be resolved.
bool settings_local_path(char* out) {
  const char* path = kVideoSettingsPath;
  // The search starts past the leading slash, so it finds the one that ends the mount name: the
  // mount is "/host", 5 characters, and the rest is "/save/video.set".
  const char* rest = std::strchr(path + 1, '/');
  FileDevice* device = vfs_resolve_mount(path, static_cast<u32>(rest - path));
  if (device == nullptr) return false;
  return vfs_local_path(static_cast<const LocalDevice*>(device), out, rest, static_cast<u32>(std::strlen(rest))) >= 0;
}

bool in_range(i32 v, i32 lo, i32 hi) { return v >= lo && v <= hi; }

// Folds just ASCII A-Z, so the match does not depend on the locale.
u8 fold(char c) { return static_cast<u8>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool contains_folded(const char* text, const char* name) {
  const size_t n = std::strlen(name);
  const size_t t = std::strlen(text);
  // Written as i + n <= t because t - n, being unsigned, would wrap when the name is longer than
  // the text.
  for (size_t i = 0; i + n <= t; ++i) {
    size_t j = 0;
    while (j < n && fold(text[i + j]) == fold(name[j])) ++j;
    if (j == n) return true;
  }
  return false;
}

// One line on standard error for a settings file that could not be
// written: the file and the system's text for the error, without its
// line end.
void report_write_failure(const char* path, DWORD code) {
  char text[1024];
  core_win32_error_text(code, text);
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = '\0';
  std::fprintf(stderr, "zorvane: gfx: cannot write %s: %s\n", path, text);
}

// Replaces the file only once the new text is on the disk: the text goes to
// a temporary file in the same folder, is flushed, and the temporary is then
// moved over the old file (the move flushes the folder too). A full disk or
// a failed flush therefore leaves the old file as it was.
bool replace_settings_file(const char* path, const char* text, u32 length) {
  // The 5-character suffix fits in the 8 extra bytes even after a path that fills its own buffer.
  char temp[kLocalPathMax + 8];
  std::snprintf(temp, sizeof(temp), "%s._tmp", path);
  const HANDLE h = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    report_write_failure(path, GetLastError());
    return false;
  }
  // Holds the first failure. It is saved at once because CloseHandle and DeleteFileA below may
  // change the thread's last error.
  DWORD error = ERROR_SUCCESS;
  DWORD written = 0;
  if (!WriteFile(h, text, length, &written, nullptr)) {
    error = GetLastError();
  } else if (written != length) {
    error = ERROR_DISK_FULL;  // the disk took only part of it
  } else if (!FlushFileBuffers(h)) {
    error = GetLastError();
  }
  // The file was opened with no sharing, so it has to be closed before it can be moved or deleted.
  CloseHandle(h);
  if (error == ERROR_SUCCESS && !MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING)) error = GetLastError();
  if (error == ERROR_SUCCESS) return true;
  DeleteFileA(temp);
  report_write_failure(path, error);
  return false;
}

}  // namespace

// Indexed by quality level 0-3. A higher level keeps the bits of the one below it: 0x18, then 0x04
// more, then 0x03 more.
const u8 kQualityFlags[4] = {0x00, 0x18, 0x1c, 0x1f};

// A level with its resolution, then a second pair for larger screens. Levels index kQualityFlags.
// Where the second resolution is 0, gfx_gpu_defaults_apply leaves the flags alone.
const GpuPresetRow kGpuPresets[kGpuPresetRows] = {
    {0, resolution(640, 480), 0, 0},
    {0, resolution(1280, 720), 0, 0},
    {1, resolution(1280, 720), 0, resolution(1920, 1080)},
    {2, resolution(1280, 720), 1, resolution(1920, 1080)},
    {2, resolution(1920, 1080), 0, 0},
    {3, resolution(1920, 1080), 0, 0},
};

// The last number is a row of kGpuPresets. The name search takes the first entry contained in the
// description, so a longer name must stand before its own prefix: "HD Graphics 4000" before "HD
// Graphics", "Radeon HD 7660D" before "Radeon HD 7660". Entries with id 0 can be found by name
// alone.
const GpuAdapterEntry kGpuAdapters[kGpuAdapterEntries] = {
    {"HD Graphics 2000", gpu_id(0x8086, 0x0102), 1},
    {"HD Graphics 2500", 0, 1},
    {"HD Graphics 3000", gpu_id(0x8086, 0x0116), 1},
    {"HD Graphics 4000", gpu_id(0x8086, 0x0166), 2},
    {"HD Graphics", 0, 1},
    {"Accelerator HD", gpu_id(0x8086, 0x0046), 0},
    {"Radeon HD 3870", gpu_id(0x1002, 0x9501), 3},
    {"Radeon HD 5450", gpu_id(0x1002, 0x68f9), 1},
    {"Radeon HD 58", 0, 5},
    {"Radeon HD 6550", 0, 2},
    {"Radeon HD 7660D", 0, 3},
    {"Radeon HD 7660", 0, 1},
    {"Radeon HD 7700", 0, 5},
    {"Radeon HD 69", 0, 3},
    {"Radeon HD 79", 0, 5},
    {"NVIDIA GeForce 7800", 0, 1},
    {"NVIDIA GeForce 8600", 0, 3},
    {"NVIDIA GeForce GT 430", 0, 3},
    {"NVIDIA GeForce GTX 460", 0, 5},
    {"NVIDIA GeForce GTX 470", 0, 5},
    {"NVIDIA GeForce GT 520", 0, 1},
    {"NVIDIA GeForce GTX 550", 0, 5},
    {"Intel 4 Series Express", gpu_id(0x8086, 0x2a42), 0},
    {"NVIDIA GeForce 8400", 0, 2},
    {"NVIDIA GeForce 9400", 0, 2},
    {"NVIDIA GeForce 9500", 0, 3},
    {"NVIDIA GeForce 9600", 0, 3},
    {"NVIDIA GeForce 9800", 0, 4},
    {"NVIDIA GeForce 210", 0, 1},
    {"NVIDIA GeForce GT 240", 0, 2},
    {"NVIDIA GeForce GTS 250", 0, 3},
    {"NVIDIA GeForce GTX 260", 0, 4},
    {"NVIDIA GeForce GT 440", 0, 4},
    {"NVIDIA GeForce GTS 450", 0, 5},
    {"NVIDIA GeForce GT 540", 0, 2},
    {"NVIDIA GeForce GTX 560", 0, 5},
    {"NVIDIA GeForce GTX 570", 0, 5},
    {"NVIDIA GeForce GT 630", 0, 3},
    {"NVIDIA GeForce GTX 580", 0, 5},
    {"NVIDIA GeForce GTX 660", 0, 5},
    {"NVIDIA GeForce GTX 670", 0, 5},
    {"NVIDIA GeForce GTX 680", 0, 5},
    {"Radeon HD 42", 0, 2},
    {"Radeon HD 43", 0, 2},
    {"Radeon HD 45", 0, 2},
    {"Radeon HD 46", 0, 2},
    {"Radeon HD 48", 0, 4},
    {"Radeon HD 54", 0, 2},
    {"Radeon HD 56", 0, 2},
    {"Radeon HD 57", 0, 4},
    {"Radeon HD 65", 0, 2},
    {"Radeon HD 66", 0, 4},
    {"Radeon HD 67", 0, 4},
    {"Radeon HD 78", 0, 5},
};

// The entry number has a meaning only in state kGpuFound; the other states store 0 there.
GpuDetection g_gpu_detection = {kGpuNotDetected, 0};

// ---- The file ------------------------------------------------------------------------

bool win_read_video_settings(i32* x, i32* y, u16* width, u16* height, u8* full_screen, char label[65],
                             u8* display_flags) {
  char path[kLocalPathMax];
  if (!settings_local_path(path)) return false;
  // A file that is there and is not used is written anew with the
  // defaults: the line says which file was passed over and why.
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) {
    // A file that does not exist is the normal case on a first start and gets no message.
    if (errno != ENOENT) std::fprintf(stderr, "zorvane: gfx: %s is not read (%s); it is written anew\n", path, std::strerror(errno));
    return false;
  }
  // Not terminated after the read; the parser works from the length n instead.
  char text[kSettingsMax];
  const size_t n = std::fread(text, 1, kSettingsMax, f);
  const bool failed = std::ferror(f) != 0;
  // Saved here because the size query and fclose may set errno themselves.
  const int error = errno;
  // More in the file than the limit: the file is not ours.
  const bool whole = !failed && core_stream_size(f) <= n;
  std::fclose(f);
  const char* why = failed  ? std::strerror(error)
                    : !whole ? "larger than a settings line"
                    : n == 0 ? "empty"
                             : nullptr;
  if (why == nullptr &&
      win_parse_video_settings(text, n, x, y, width, height, full_screen, label, display_flags)) {
    return true;
  }
  std::fprintf(stderr, "zorvane: gfx: %s is not read (%s); it is written anew\n", path,
               why != nullptr ? why : "not a settings line: x y width height full-screen flags label");
  return false;
}

bool win_parse_video_settings(const char* text, size_t n, i32* x, i32* y, u16* width, u16* height, u8* full_screen,
                              char label[65], u8* display_flags) {
  if (n == 0 || n > kSettingsMax) return false;
  const char* p = text;
  const char* const end = text + n;
  i32 v[6];
  // The order is x, y, width, height, full-screen, flags, the same as win_write_video_settings
  // prints, so the two must change together.
  for (i32& value : v) {
    while (p < end && *p == ' ') ++p;
    p = text_parse_int(p, end, &value);
    if (p == nullptr) return false;
  }
  while (p < end && *p == ' ') ++p;
  // What is left is the label, inner spaces included, and it may be empty. The limit of 64 leaves
  // room for the terminator in label[65].
  const size_t label_length = static_cast<size_t>(end - p);
  if (label_length > kLabelMax) return false;
  const bool position_ok = (in_range(v[0], -9999, 9999) || v[0] == kNoPosition) &&
                           (in_range(v[1], -9999, 9999) || v[1] == kNoPosition);
  // The outputs are written after this last test, so a refused line leaves the caller's values as
  // they were. The flags have no range test but keep just their low byte: 287 becomes 31.
  if (!position_ok || !in_range(v[2], 0, 9999) || !in_range(v[3], 0, 9999) || !in_range(v[4], 0, 1)) return false;
  *x = v[0];
  *y = v[1];
  *width = static_cast<u16>(v[2]);
  *height = static_cast<u16>(v[3]);
  *full_screen = static_cast<u8>(v[4]);
  *display_flags = static_cast<u8>(v[5] & 0xFF);
  std::memcpy(label, p, label_length);
  label[label_length] = '\0';
  return true;
}

void win_write_video_settings(MainWindow* w, i32 x, i32 y, u16 width, u16 height, u8 full_screen,
                              const char* label, u8 display_flags) {
  char path[kLocalPathMax];
  // A file that cannot be written does not stop the call: the window record below takes the new
  // settings for this run either way.
  if (settings_local_path(path)) {
    if (vfs_make_path(path)) {
      char line[256];
      gfx_sprintf256(line, "%d %d %d %d %d %d %s", x, y, width, height, full_screen, display_flags, label);
      replace_settings_file(path, line, static_cast<u32>(std::strlen(line)));
    } else {
      report_write_failure(path, ERROR_PATH_NOT_FOUND);
    }
  }
  // The label may be the record's own copy.
  char copy[65];
  std::snprintf(copy, sizeof(copy), "%s", label);
  w->x = x;
  w->y = y;
  w->width = width;
  w->height = height;
  w->full_screen = full_screen;
  w->display_flags = display_flags;
  std::memcpy(w->mode_label, copy, sizeof(copy));
}

// ---- GPU presets -------------------------------------------------------------------------

void gfx_gpu_detect(u32 id, const char* description) {
  // Many entries carry id 0, so a search for 0 would pick the first of them whatever the card is.
  if (id != 0) {
    for (u32 i = 0; i < kGpuAdapterEntries; ++i) {
      if (kGpuAdapters[i].id == id) {
        g_gpu_detection = {kGpuFound, static_cast<u8>(i)};
        return;
      }
    }
  }
  for (u32 i = 0; i < kGpuAdapterEntries; ++i) {
    if (contains_folded(description, kGpuAdapters[i].name)) {
      g_gpu_detection = {kGpuFound, static_cast<u8>(i)};
      return;
    }
  }
  // Recording the miss also stops detect_when_needed from asking the adapter again.
  g_gpu_detection = {kGpuUnlisted, 0};
}

namespace {

void detect_when_needed() {
  if (g_gpu_detection.state != kGpuNotDetected) return;
  char description[512];
  // When the adapter cannot be queried, the id is 0 and the description empty, which ends as
  // kGpuUnlisted.
  const u32 id = gfx_adapter_identity(description);
  gfx_gpu_detect(id, description);
}

const GpuPresetRow* detected_row() {
  if (g_gpu_detection.state != kGpuFound) return nullptr;
  return &kGpuPresets[kGpuAdapters[g_gpu_detection.entry].preset];
}

}  // namespace

u32 gfx_default_resolution_for_gpu() {
  detect_when_needed();
  const GpuPresetRow* row = detected_row();
  return row != nullptr ? row->resolution_a : resolution(1280, 720);
}

GpuFirstRun gfx_gpu_first_run_defaults(const char* description, u32 id) {
  // Replaces an earlier detection. It must come before gfx_default_resolution_for_gpu, which then
  // uses this result instead of querying the adapter.
  gfx_gpu_detect(id, description);
  const GpuPresetRow* row = detected_row();
  // An unlisted card starts at level 1, flags 0x18, together with the 1280 x 720 fallback.
  const u32 level = row != nullptr ? row->level_a : 1;
  const u32 r = gfx_default_resolution_for_gpu();
  const int mode = gfx_find_nearest_mode(static_cast<int>(r >> 16), static_cast<int>(r & 0xFFFF));
  return GpuFirstRun{kQualityFlags[level], mode};
}

void gfx_gpu_defaults_apply(u32 pixel_count) {
  detect_when_needed();
  const GpuPresetRow* row = detected_row();
  if (row == nullptr) return;
  const u64 a = pixels_of(row->resolution_a);
  const u64 b = pixels_of(row->resolution_b);
  // Also keeps the subtraction below from wrapping, as the counts are unsigned. Rows with a second
  // resolution have it larger than the first, so b - a is not 0.
  if (b == 0 || pixel_count <= a) return;
  const f64 share = static_cast<f64>(pixel_count - a) / static_cast<f64>(b - a);
  // The second level starts a tenth of the way from a to b. For 1280 x 720 and 1920 x 1080 that is
  // 921600 + 115200 = 1036800 pixels: 1280 x 800 keeps its flags, 1366 x 768 changes them.
  if (share < 0.1) return;
  u8 flags = kQualityFlags[row->level_b];
  if (g_gfx.multisample_supported == 0) flags &= static_cast<u8>(~kDisplayMultisample);
  g_gfx.display_flags = flags;
}

// Looks at monitor 0 alone and returns the first match, or -1. A refresh of 59 counts beside 60
// because 59.94 Hz modes are commonly reported as 59.
int gfx_mode_index_of(const DisplayMode* list, u16 count, int height, int width, int alt_height) {
  for (u16 i = 0; i < count; ++i) {
    const DisplayMode& m = list[i];
    if (m.monitor == 0 && m.width == width && (m.height == height || m.height == alt_height) &&
        (m.refresh == 59 || m.refresh == 60)) {
      return i;
    }
  }
  return -1;
}

int gfx_find_nearest_mode(int height, int width) {
  const GfxDevice& g = g_gfx;
  const int exact = gfx_mode_index_of(g.modes, g.mode_count, height, width, height);
  if (exact >= 0) return exact;
  // Distance is measured in pixel count, not shape. For 1280 x 720 (921600), 1366 x 768 is 127488
  // away and 1024 x 768 is 135168 away, so the first wins.
  const i64 want = static_cast<i64>(width) * height;
  int best = -1;
  i64 best_distance = 0;
  for (u16 i = 0; i < g.mode_count; ++i) {
    const DisplayMode& m = g.modes[i];
    if (m.monitor != 0 || (m.refresh != 59 && m.refresh != 60)) continue;
    const i64 distance = std::llabs(static_cast<i64>(m.width) * m.height - want);
    // The strict comparison keeps the earlier mode when two are equally near.
    if (best < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  // Index 0 is also the answer when no mode qualifies, so callers cannot tell that case from a
  // real match.
  return best < 0 ? 0 : best;
}

u32 gfx_adapter_identity(char buffer[512]) {
  // Gives callers an empty, terminated string on both failure paths, where the id returned is 0.
  buffer[0] = '\0';
  if (g_gfx.d3d == nullptr) return 0;
  D3DADAPTER_IDENTIFIER9 id{};
  if (!d3d_succeeded(g_gfx.d3d->GetAdapterIdentifier(g_gfx.adapter, 0, &id))) return 0;
  std::memcpy(buffer, id.Description, 512);
  buffer[511] = '\0';
  // Same packing as gpu_id, so the result can be compared with the table. The mask keeps a wide
  // device id out of the vendor half.
  return (id.VendorId << 16) | (id.DeviceId & 0xFFFF);
}
