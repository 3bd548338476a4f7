// Button prompts: the text a control's token expands to for the device the
// player is using (a pad's glyph, a stick direction's name, a device
// button's number, or a key), and the menu actions' tokens.
#include <cstdio>
#include <cstring>

#include "engine/input/internal.h"
#include "engine/text/icons.h"
#include "engine/text/row_format.h"

InputPromptText g_input_prompt_text = nullptr;

namespace {

constexpr u8 kNoKey = 255;

// A text being built into a fixed buffer; whatever does not fit is cut.
struct PromptText {
  char* out;
  u32 capacity;  // NUL included; at least 1
  u32 length;

  void put(const char* text) {
    for (; text != nullptr && *text != '\0'; ++text) put(*text);
  }
  void put(char c) {
    if (length + 1 < capacity) out[length++] = c;
    out[length] = '\0';
  }
  void put_number(i32 n) {
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%d", n);
    put(digits);
  }
};

const char* prompt_string(u32 id) { return g_input_prompt_text != nullptr ? g_input_prompt_text(id) : nullptr; }

// The device-button text comes from outside data and is never used as a
// format: the checked formatter fills it when its one conversion is an
// integer's; any other text, or none, shows the bare number (a refused
// text is counted with the formatter's refusals).
void put_device_button(PromptText* t, const char* text, i32 number) {
  if (text == nullptr || !text_row_matches(text, kPromptRowDeviceButton.signature)) {
    if (text != nullptr) text_format_row_refused(kPromptRowDeviceButton);
    t->put_number(number);
    return;
  }
  char filled[kPromptTextCapacity];
  const TextRowArg arg = text_arg_int(number);
  text_format_row(filled, sizeof(filled), kPromptRowDeviceButton, text, &arg, 1);
  t->put(filled);
}

// "<icon=#N>" when icon N exists in the text layer's icon table.
bool put_icon(PromptText* t, u32 icon) {
  if (icon == 0 || text_icon_get(icon) == nullptr) return false;
  t->put("<icon=#");
  t->put_number(static_cast<i32>(icon));
  t->put('>');
  return true;
}

void put_key(PromptText* t, u8 key) {
  if (key == kNoKey || key == 0) return;
  const char* icon = input_key_icon(key);
  t->put(icon != nullptr ? icon : input_key_name(key));
}

// The row whose glyphs a slot's prompts show.
u32 glyph_row(u32 slot) {
  return g_input_prompt_override < kDeviceTypeRows ? g_input_prompt_override : input_slot_device_row(slot);
}

const u8* glyph_map(u32 slot) {
  if (g_input_prompt_override < kDeviceTypeRows) return input_prompt_map_for_row(g_input_prompt_override);
  return g_input_slot_prompt_map[slot];
}

// One pad bit of a device row: its icon mark-up, else the stick
// direction's name, else the device button's number. A row outside the
// table reads nothing.
void put_button_bit(PromptText* t, u32 row, u32 bit) {
  if (row >= kDeviceTypeRows || bit >= kPromptEntries) return;
  const u8* map = input_prompt_map_for_row(row);
  if (map != nullptr && put_icon(t, map[bit])) return;
  if (bit >= kPadButtons) {
    t->put(prompt_string(kPromptTextStickBase + bit));
    return;
  }
  const i32 button = input_device_button_index(row, bit);
  if (button >= 0) put_device_button(t, prompt_string(kPromptTextDeviceButton), button);
}

// The pad-bit text of a slot's profile for a control; false when the slot
// has no profile or the control no mask (the key is shown then).
bool put_pad_control(PromptText* t, u32 slot, u32 control) {
  if (slot >= kPadSlots) return false;
  const i8 profile = g_input_slot_profile[slot];
  if (profile < 0 || static_cast<u32>(profile) >= kInputProfiles) return false;
  const ControllerProfile& p = g_input_key_bindings.profiles[profile];
  const u32 mask = p.masks[p.guitar_flag != 0 ? kInputGuitarRemap[control] : control];
  if (mask == 0) return false;
  const u32 bit = 31u - static_cast<u32>(__builtin_clz(mask));
  put_button_bit(t, glyph_row(slot), bit);
  return true;
}

u32 prompt_device_slot() {
  if (input_single_player_on_pad()) return g_input_players[0].slots[0];
  if (g_input_menu.pad_used != 0) return input_menu_slot();
  return kSlotKeyboard;
}

// The last control text's source: 1 a profile's mask, 2 a key, 0 none.
u8 g_control_text_source = 0;

void control_text(PromptText* t, u32 control, bool fixed_keys) {
  g_control_text_source = 0;
  if (control >= kInputControls) return;
  if (put_pad_control(t, prompt_device_slot(), control)) {
    g_control_text_source = 1;
    return;
  }
  g_control_text_source = 2;
  put_key(t, fixed_keys ? kInputFixedKeys[control][0] : g_input_key_bindings.primary[control][0]);
}

// A written prompt (not a measured one) counts by its source.
void count_control_text() {
  if (g_control_text_source == 1) ++g_input_profile_counts.prompts_from_profiles;
  if (g_control_text_source == 2) ++g_input_profile_counts.prompts_from_keys;
}

void menu_text(PromptText* t, u32 user) {
  const u32 pad_bit = user & 0xFF;
  const u32 slot = input_menu_slot();
  if (slot < kPadSlots && pad_bit < kPadButtons) {
    const u8* map = glyph_map(slot);
    if (map != nullptr && put_icon(t, map[pad_bit])) return;
  }
  put_key(t, static_cast<u8>(user >> 8));
}

u32 measure(void (*text)(PromptText*, u32), u32 user) {
  char buffer[kPromptTextCapacity];
  PromptText t{buffer, sizeof(buffer), 0};
  buffer[0] = '\0';
  text(&t, user);
  return t.length;
}

// Token writers are handed their destination's room, NUL included.
u32 write(char* out, u32 room, void (*text)(PromptText*, u32), u32 user) {
  if (room == 0) return 0;
  PromptText t{out, room < kPromptTextCapacity ? room : kPromptTextCapacity, 0};
  out[0] = '\0';
  text(&t, user);
  return t.length;
}

void control_token_text(PromptText* t, u32 user) { control_text(t, user & 0xFF, ((user >> 8) & 0xFF) != 0); }

}  // namespace

u32 input_binding_text(u32 row, char* out, u32 capacity, u32 bit) {
  if (capacity == 0) return 0;
  PromptText t{out, capacity, 0};
  out[0] = '\0';
  put_button_bit(&t, row, bit);
  return t.length;
}

u32 input_prompt_for_control(u32 control, bool fixed_keys, char* out, u32 capacity) {
  if (capacity == 0) return 0;
  PromptText t{out, capacity, 0};
  out[0] = '\0';
  control_text(&t, control, fixed_keys);
  count_control_text();
  return t.length;
}

u32 input_control_token_length(u32, u32 user) { return measure(control_token_text, user); }
u32 input_control_token_write(char* out, u32 room, u32, u32 user) {
  g_control_text_source = 0;
  const u32 length = write(out, room, control_token_text, user);
  count_control_text();
  return length;
}
u32 input_menu_token_length(u32, u32 user) { return measure(menu_text, user); }
u32 input_menu_token_write(char* out, u32 room, u32, u32 user) { return write(out, room, menu_text, user); }

const u8* input_key_token_map() {
  if (g_input_prompt_override != 255) return input_prompt_map_for_row(g_input_prompt_override);
  const u32 slot = input_menu_slot();
  if (slot >= kPadSlots || g_slot_device_words[slot][0] == 255) return nullptr;
  return input_prompt_map_for_row(g_slot_device_words[slot][0]);
}
