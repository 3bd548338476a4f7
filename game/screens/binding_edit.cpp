// The binding rules and texts the binding list uses: the working key block
// of the input layer (byte 0 of an action's primary and secondary words is
// its virtual key, 255 none) and the pad profiles' button masks.
//
// A key or button serves one action of a conflict group: binding it takes
// it from the nearest earlier holder in the group's order, else from the
// first later one (at most one loser per group). An action keeps at most
// two keys and two buttons.
#include <bit>
#include <cstdio>
#include <cstring>

#include "engine/input/input.h"
#include "engine/ui/level/string_table.h"
#include "game/screens/hud_lists.h"

namespace {

constexpr u8 kBindEditNoKey = 255;
constexpr u32 kBindEditSkipped = 5;
constexpr u32 kBindEditUnboundRow = 95;
constexpr u32 kBindEditOrRow = 96;

struct BindEditGroup {
  const u8* actions;
  u32 count;
};
constexpr u8 kBindEditKeys0[] = {0, 1, 2, 3, 4};
constexpr u8 kBindEditKeys1[] = {11, 12, 6, 7, 8, 9, 10};
constexpr BindEditGroup kBindEditKeyGroups[] = {{kBindEditKeys0, 5}, {kBindEditKeys1, 7}};
constexpr u8 kBindEditButtons0[] = {0, 1, 2, 3, 4, 18};
constexpr u8 kBindEditButtons1[] = {0, 1, 14, 15, 16, 17, 19, 20};
constexpr u8 kBindEditButtons2[] = {11, 12, 13, 18, 6, 7, 8, 9, 10};
// The fourth group is the second again: a second holder in it loses too.
constexpr BindEditGroup kBindEditButtonGroups[] = {
    {kBindEditButtons0, 6}, {kBindEditButtons1, 8}, {kBindEditButtons2, 9}, {kBindEditButtons1, 8}};

// The loser of one group for `action`, or -1: the nearest earlier holder,
// else the first later one.
template <typename Holds>
i32 bind_edit_loser(const BindEditGroup& g, u32 action, Holds holds) {
  u32 at = g.count;
  for (u32 i = 0; i < g.count; ++i) {
    if (g.actions[i] == action) at = i;
  }
  if (at == g.count) return -1;
  for (u32 i = at; i-- > 0;) {
    if (holds(g.actions[i])) return g.actions[i];
  }
  for (u32 i = at + 1; i < g.count; ++i) {
    if (holds(g.actions[i])) return g.actions[i];
  }
  return -1;
}

// Texts written one after another into the 2048-byte buffer; each is cut
// at the buffer's end and terminated, and texts with no room left are "".
struct BindEditWriter {
  char* buffer;
  u32 at;
  const char* begin() { return at < kBindTextBuffer ? buffer + at : buffer + kBindTextBuffer - 1; }
  void put(const char* text) {
    if (at + 1 >= kBindTextBuffer) return;
    const u32 room = kBindTextBuffer - 1 - at;
    u32 n = 0;
    while (n < room && text != nullptr && text[n] != '\0') {
      buffer[at + n] = text[n];
      ++n;
    }
    at += n;
    buffer[at] = '\0';
  }
  void end() {
    if (at + 1 < kBindTextBuffer) ++at;  // past the terminator
  }
};

const char* bind_edit_row(u32 row) {
  const char* t = text_string_get(row);
  return t != nullptr ? t : "";
}

void bind_edit_button_text(i32 row, u32 bit, char* out, u32 capacity) {
  out[0] = '\0';
  if (row >= 0) input_binding_text(static_cast<u32>(row), out, capacity, bit);
  // No device row (or no text for the bit): the button's number.
  if (out[0] == '\0') std::snprintf(out, capacity, "%u", bit);
}

}  // namespace

const char* binding_key_display(u32 key) {
  if (key >= kBindEditNoKey) return bind_edit_row(kBindEditUnboundRow);
  const char* icon = input_key_icon(key);
  return icon != nullptr ? icon : input_key_name(key);
}

void binding_key_unconflict(u8 (*primary)[4], u8 (*secondary)[4], u32 action, u32 key) {
  if (primary == nullptr || secondary == nullptr || action >= kBindActions || key >= kBindEditNoKey) return;
  const u8 k = static_cast<u8>(key);
  for (const BindEditGroup& g : kBindEditKeyGroups) {
    const i32 loser =
        bind_edit_loser(g, action, [&](u32 a) { return a != action && (primary[a][0] == k || secondary[a][0] == k); });
    if (loser < 0) continue;
    if (primary[loser][0] == k) {
      primary[loser][0] = secondary[loser][0];
      secondary[loser][0] = kBindEditNoKey;
    } else {
      secondary[loser][0] = kBindEditNoKey;
    }
  }
}

void binding_key_set(u32 action, u32 key) {
  if (action >= kBindActions || key >= kBindEditNoKey) return;
  binding_key_unconflict(g_input_key_bindings.primary, g_input_key_bindings.secondary, action, key);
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

void binding_button_unconflict(u32 profile, u32 action, u32 mask) {
  if (profile >= kInputProfiles || action >= kBindActions || mask == 0) return;
  u32* masks = g_input_key_bindings.profiles[profile].masks;
  for (const BindEditGroup& g : kBindEditButtonGroups) {
    const i32 loser = bind_edit_loser(g, action, [&](u32 a) { return a != action && (masks[a] & mask) != 0; });
    if (loser >= 0) masks[loser] &= ~mask;
  }
}

void binding_button_set(u32 profile, u32 action, u32 mask) {
  if (profile >= kInputProfiles || action >= kBindActions) return;
  binding_button_unconflict(profile, action, mask);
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
  BindEditWriter w{buffer, 0};
  buffer[0] = '\0';
  for (u32 a = 0; a < kBindActions; ++a) {
    out[a] = w.begin();
    const u8 s = g_input_key_bindings.secondary[a][0];
    w.put(binding_key_display(g_input_key_bindings.primary[a][0]));
    if (s != kBindEditNoKey) {
      w.put(" ");
      w.put(bind_edit_row(kBindEditOrRow));
      w.put(" ");
      w.put(binding_key_display(s));
    }
    w.end();
  }
}

void binding_button_texts(u32 slot, char* buffer, const char* out[kBindActions]) {
  const i8 profile = slot < kPadSlots ? g_input_slot_profile[slot] : i8{-1};
  const i32 row = slot < kPadSlots ? input_slot_device_type(slot) : -1;
  BindEditWriter w{buffer, 0};
  buffer[0] = '\0';
  for (u32 a = 0; a < kBindActions; ++a) {
    out[a] = w.begin();
    const u32 mask = profile >= 0 ? g_input_key_bindings.profiles[profile].masks[a] : 0u;
    if (mask == 0) {
      w.put(bind_edit_row(kBindEditUnboundRow));
    } else {
      char text[kPromptTextCapacity];
      bind_edit_button_text(row, static_cast<u32>(std::countr_zero(mask)), text, sizeof(text));
      w.put(text);
      const u32 rest = mask & (mask - 1);
      if (rest != 0) {
        w.put(" ");
        w.put(bind_edit_row(kBindEditOrRow));
        w.put(" ");
        bind_edit_button_text(row, static_cast<u32>(std::countr_zero(rest)), text, sizeof(text));
        w.put(text);
      }
    }
    w.end();
  }
}

u32 binding_all_button_names(char* buffer, u32 capacity, u32 device) {
  if (buffer == nullptr || capacity == 0) return 0;
  u32 n = 0;
  buffer[0] = '\0';
  for (u32 bit = 0; bit < 32 && n + 1 < capacity; ++bit) {
    char text[kPromptTextCapacity];
    if (input_binding_text(device, text, sizeof(text), bit) == 0) continue;
    for (u32 i = 0; text[i] != '\0' && n + 1 < capacity; ++i) buffer[n++] = text[i];
    buffer[n] = '\0';
  }
  return n;
}

u32 binding_all_key_names(char* buffer, u32 capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  u32 n = 0;
  buffer[0] = '\0';
  for (u32 key = 0; key < 256 && n + 1 < capacity; ++key) {
    const char* icon = input_key_icon(key);
    const char* text = icon != nullptr ? icon : input_key_name(key);
    for (u32 i = 0; text != nullptr && text[i] != '\0' && n + 1 < capacity; ++i) buffer[n++] = text[i];
    buffer[n] = '\0';
  }
  return n;
}
