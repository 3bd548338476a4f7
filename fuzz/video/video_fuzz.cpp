// The display-settings file ("video.set") from arbitrary bytes, parsed as
// the read does once it holds the file's bytes. A file it refuses leaves
// every output untouched; a file it takes holds values inside the ranges
// the window accepts, and the line the writer makes of them parses back
// to the same values.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/core/window.h"
#include "engine/gfx/video_settings.h"

namespace {

struct Settings {
  i32 x = 7;
  i32 y = 7;
  u16 width = 7;
  u16 height = 7;
  u8 full_screen = 7;
  u8 flags = 7;
  char label[65] = "untouched";
};

bool parse(const char* text, size_t n, Settings* s) {
  return win_parse_video_settings(text, n, &s->x, &s->y, &s->width, &s->height, &s->full_screen, s->label, &s->flags);
}

bool same(const Settings& a, const Settings& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.full_screen == b.full_screen &&
         a.flags == b.flags && std::strcmp(a.label, b.label) == 0;
}

bool position_ok(i32 v) { return (v >= -9999 && v <= 9999) || v == kNoPosition; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes alone, without a terminator, so a read past them is caught.
  const std::vector<char> text(data, data + size);
  Settings s;
  if (!parse(text.data(), text.size(), &s)) {
    if (!same(s, Settings{})) __builtin_trap();
    return 0;
  }
  if (size == 0 || size > 255) __builtin_trap();
  if (!position_ok(s.x) || !position_ok(s.y) || s.width > 9999 || s.height > 9999 || s.full_screen > 1) {
    __builtin_trap();
  }
  if (std::strlen(s.label) > 64) __builtin_trap();
  // A zero byte can only be in the label, where the writer cuts it.
  if (std::memchr(data, 0, size) != nullptr) return 0;
  char line[256];
  const int n = std::snprintf(line, sizeof(line), "%d %d %d %d %d %d %s", s.x, s.y, s.width, s.height, s.full_screen,
                              s.flags, s.label);
  if (n <= 0 || n > 255) __builtin_trap();
  Settings again;
  if (!parse(line, static_cast<size_t>(n), &again)) __builtin_trap();
  if (!same(again, s)) __builtin_trap();
  return 0;
}
