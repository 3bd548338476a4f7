// The binding rules and texts the binding list uses: the working key block
// of the input layer (byte 0 of an action's primary and secondary words is
// its virtual key, 255 none) and the pad profiles' button masks. Keys and
// buttons are set without taking them from a conflicting action.
#include <bit>
#include <cstdio>
#include <cstring>

#include "engine/input/input.h"
#include "engine/ui/level/string_table.h"
#include "game/screens/hud_lists.h"

namespace {

constexpr u8 kBindEditNoKey = 255;
constexpr u32 kBindEditBuffer = 2048;
constexpr u32 kBindEditSkipped = 5;

// Appends a text (cut at the buffer's end, always terminated).
u32 bind_edit_append(char* buffer, u32 at, const char* text) {
  if (at >= kBindEditBuffer) return at;
  const int n = std::snprintf(buffer + at, kBindEditBuffer - at, "%s", text != nullptr ? text : "");
  if (n < 0) return at;
  const u32 end = at + static_cast<u32>(n);
  return end < kBindEditBuffer ? end : kBindEditBuffer - 1;
}

const char* bind_edit_key_text(u32 key) {
  const char* icon = input_key_icon(key);
  return icon != nullptr ? icon : input_key_name(key);
}

const char* bind_edit_row(u32 row) {
  const char* t = text_string_get(row);
  return t != nullptr ? t : "";
}

}  // namespace

void binding_key_set(u32 action, u32 key) {
  if (action >= kBindActions) return;
  u8& primary = g_input_key_bindings.primary[action][0];
  u8& secondary = g_input_key_bindings.secondary[action][0];
  const u8 k = static_cast<u8>(key);
  if (primary == kBindEditNoKey) {
    primary = k;
  } else if (secondary != kBindEditNoKey) {
    primary = k;
    secondary = kBindEditNoKey;
  } else if (primary != k) {
    secondary = k;
  }
}

void binding_button_set(u32 profile, u32 action, u32 mask) {
  if (profile >= kInputProfiles || action >= kBindActions) return;
  u32& m = g_input_key_bindings.profiles[profile].masks[action];
  m = std::popcount(m) == 1 ? (m | mask) : mask;
}

u32 binding_first_unbound_key() {
  for (u32 a = 0; a < kBindActions; ++a) {
    if (a != kBindEditSkipped && g_input_key_bindings.primary[a][0] == kBindEditNoKey) return a;
  }
  return kBindNone;
}

u32 binding_first_unbound_button(u32 profile) {
  if (profile >= kInputProfiles) return kBindNone;
  for (u32 a = 0; a < kBindActions; ++a) {
    if (a != kBindEditSkipped && g_input_key_bindings.profiles[profile].masks[a] == 0) return a;
  }
  return kBindNone;
}

void binding_key_texts(const char* out[kBindActions], char* buffer) {
  u32 at = 0;
  for (u32 a = 0; a < kBindActions; ++a) {
    out[a] = buffer + at;
    const u8 p = g_input_key_bindings.primary[a][0];
    const u8 s = g_input_key_bindings.secondary[a][0];
    at = bind_edit_append(buffer, at, p == kBindEditNoKey ? bind_edit_row(95) : bind_edit_key_text(p));
    if (s != kBindEditNoKey) {
      char more[160];
      std::snprintf(more, sizeof(more), " %s %s", bind_edit_row(96), bind_edit_key_text(s));
      at = bind_edit_append(buffer, at, more);
    }
    if (at + 1 < kBindEditBuffer) ++at;  // past the terminator
  }
}

void binding_button_texts(u32 slot, char* buffer, const char* out[kBindActions]) {
  const i8 profile = slot < kPadSlots ? g_input_slot_profile[slot] : i8{-1};
  u32 at = 0;
  for (u32 a = 0; a < kBindActions; ++a) {
    out[a] = buffer + at;
    const u32 mask = profile >= 0 ? g_input_key_bindings.profiles[profile].masks[a] : 0u;
    char text[160];
    if (mask == 0) {
      std::snprintf(text, sizeof(text), "%s", bind_edit_row(95));
    } else {
      const u32 first = static_cast<u32>(std::countr_zero(mask));
      const u32 rest = mask & (mask - 1);
      if (rest == 0) {
        std::snprintf(text, sizeof(text), "%u", first);
      } else {
        std::snprintf(text, sizeof(text), "%u %s %u", first, bind_edit_row(96),
                      static_cast<u32>(std::countr_zero(rest)));
      }
    }
    at = bind_edit_append(buffer, at, text);
    if (at + 1 < kBindEditBuffer) ++at;
  }
}
