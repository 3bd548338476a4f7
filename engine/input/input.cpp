#include "engine/input/input.h"

#include <array>

#include "platform/common/calllog.h"
#include "platform/ui/ui.h"

u8 input_keyboard_focus = 0;
u8 input_dispatch_mark = 0;
InputEnterState input_enter_state = {0, 0, 0, 0};
InputMouseRaw input_mouse_raw = {0, 0, 0, 0.0f};

namespace {

// Character table: 256 virtual keys by 8 columns (Shift | Caps Lock << 1 |
// Num Lock << 2); 0 means no character.
using CharTable = std::array<std::array<u8, 8>, 256>;

constexpr CharTable build_char_table() {
  CharTable t{};
  auto all = [&t](u32 vk, u8 code) {
    for (u8& c : t[vk]) c = code;
  };
  auto shifted = [&t](u32 vk, u8 plain, u8 shift) {
    for (u32 col = 0; col < 8; ++col) t[vk][col] = (col & 1) != 0 ? shift : plain;
  };
  // Letters: upper case when exactly one of Shift and Caps Lock is on.
  for (u32 i = 0; i < 26; ++i) {
    for (u32 col = 0; col < 8; ++col) {
      const bool upper = ((col & 1) != 0) != ((col & 2) != 0);
      t['A' + i][col] = static_cast<u8>((upper ? 'A' : 'a') + i);
    }
  }
  const char kDigitShift[] = ")!@#$%^&*(";
  for (u32 i = 0; i < 10; ++i) shifted('0' + i, static_cast<u8>('0' + i), static_cast<u8>(kDigitShift[i]));
  const struct {
    u32 vk;
    char plain;
    char shift;
  } kPunctuation[] = {{0xBA, ';', ':'}, {0xBB, '=', '+'}, {0xBC, ',', '<'},  {0xBD, '-', '_'},
                      {0xBE, '.', '>'}, {0xBF, '/', '?'}, {0xC0, '`', '~'},  {0xDB, '[', '{'},
                      {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '\'', '"'}};
  for (const auto& p : kPunctuation) shifted(p.vk, static_cast<u8>(p.plain), static_cast<u8>(p.shift));
  all(0x20, 32);  // Space
  all(0x09, 9);   // Tab
  all(0x08, 8);   // Backspace
  all(0x0D, 10);  // Enter
  all(0x6C, 10);  // the number pad's Enter
  all(0x1B, 27);  // Esc
  // Editing keys.
  all(0x2D, 1);     // Insert
  all(0x2E, 2);     // Delete
  all(0x21, 3);     // Page Up
  all(0x22, 4);     // Page Down
  all(0x23, 5);     // End
  all(0x24, 6);     // Home
  all(0x25, 0x15);  // Left
  all(0x26, 0x16);  // Up
  all(0x27, 0x17);  // Right
  all(0x28, 0x18);  // Down
  all(0x2C, 0x10);  // Print Screen
  all(0x13, 0x13);  // Pause
  all(0x14, 0x14);  // Caps Lock
  all(0x5B, 0x0E);  // Windows keys
  all(0x5C, 0x0E);
  all(0x5D, 0x0F);  // Menu
  // Number pad: operators always; digits with Num Lock, else the editing
  // code of the key's second function.
  all(0x6A, '*');
  all(0x6B, '+');
  all(0x6D, '-');
  all(0x6E, '.');
  all(0x6F, '/');
  const u8 kPadSecond[10] = {1, 5, 0x18, 4, 0x15, 0, 0x17, 6, 0x16, 3};
  for (u32 i = 0; i < 10; ++i) {
    for (u32 col = 0; col < 8; ++col) t[0x60 + i][col] = (col & 4) != 0 ? static_cast<u8>('0' + i) : kPadSecond[i];
  }
  for (u32 i = 0; i < 16; ++i) all(0x70 + i, static_cast<u8>(0xC0 + i));  // F1..F16
  for (u32 i = 0; i < 8; ++i) all(0x80 + i, static_cast<u8>(0x80 + i));   // F17..F24
  all(0x90, 0x90);  // Num Lock
  all(0x91, 0x91);  // Scroll Lock
  for (u32 vk : {0x10u, 0xA0u, 0xA1u}) all(vk, 0xA0);
  for (u32 vk : {0x11u, 0xA2u, 0xA3u}) all(vk, 0xA2);
  for (u32 vk : {0x12u, 0xA4u, 0xA5u}) all(vk, 0xA4);
  for (u32 vk = 0xA6; vk <= 0xB7; ++vk) all(vk, static_cast<u8>(vk));  // browser and media keys
  return t;
}

constexpr CharTable kCharTable = build_char_table();

}  // namespace

u32 input_vk_to_char(u32 virtual_key, u32 modifiers) {
  const u32 vk = virtual_key & 0xFF;
  const bool shift = (modifiers & kModShift) != 0;
  const bool caps = (modifiers & kModCapsLock) != 0;
  const u32 column = (shift ? 1u : 0u) | (caps ? 2u : 0u) | ((modifiers & kModNumLock) != 0 ? 4u : 0u);
  if (const u8 code = kCharTable[vk][column]; code != 0) return code;
  const u32 c = MapVirtualKeyA(vk, MAPVK_VK_TO_CHAR);
  if (c >= 128 || !(c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126))) return 0;
  if (c == 13) return 10;
  const bool upper = shift != caps;
  if (c >= 'A' && c <= 'Z') return upper ? c : c - 'A' + 'a';
  if (c >= 'a' && c <= 'z') return upper ? c - 'a' + 'A' : c;
  return c;
}

// No receiver list yet: nothing consumes a key.
bool input_dispatch_key_down(u32, u32, u32) { return false; }
bool input_dispatch_key_up(u32, u32, u32) { return false; }

void input_raw_input_message(intptr_t) {}

void input_init() { plat::calllog_record("input_init"); }
void input_receivers_reset() { plat::calllog_record("input_receivers_reset"); }
void input_receivers_sort() { plat::calllog_record("input_receivers_sort"); }

void input_frame_update() {
  plat::calllog_record("input_frame_update");
  input_dispatch_mark = 0;
}

void input_claims_frame_release() { plat::calllog_record("input_claims_frame_release"); }
void input_claims_reset_lists() { plat::calllog_record("input_claims_reset_lists"); }
void input_wmi_release() { plat::calllog_record("input_wmi_release"); }
