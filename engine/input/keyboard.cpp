// Keyboard and mouse: the sampled key state with the low-level hook that
// keeps the Windows keys inside the game, the split of the two Enter keys,
// the key-code-to-character table, the key-name table and the mouse state.
#include <array>
#include <cstdio>
#include <cstring>

#include "engine/core/frame_globals.h"
#include "engine/core/window.h"
#include "engine/input/internal.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/ui.h"

// While nonzero, the hook swallows the Windows keys and read_keys copies their recorded state into
// the sample.
u8 input_keyboard_focus = 0;
// Kept across frames by split_enter, which writes these fields as well as reading them, so a
// change here alters how a held Enter is told apart.
InputEnterState input_enter_state = {0, 0, 0, 0};
InputMouseRaw input_mouse_raw = {0, 0, 0, 0.0f};
KeyboardState g_keyboard_current;
// input_keys_sample copies current here before each read; making the two equal is also how it
// hides new presses after the overlay closes.
KeyboardState g_keyboard_previous;
MouseSample g_mouse_current;
MouseSample g_mouse_previous;

namespace {

// Character table: 256 virtual keys by 8 columns (Shift | Caps Lock << 1 |
// Num Lock << 2); 0 means no character.
using CharTable = std::array<std::array<u8, 8>, 256>;

// Evaluated at compile time for kCharTable. Entries left at 0 are not errors: input_vk_to_char
// passes those keys on to MapVirtualKeyA.
constexpr CharTable build_char_table() {
  CharTable t{};
  auto all = [&t](u32 vk, u8 code) {
    for (u8& c : t[vk]) c = code;
  };
  // Only the Shift bit of the column picks the character, so Caps Lock and Num Lock leave digits
  // and punctuation alone.
  auto shifted = [&t](u32 vk, u8 plain, u8 shift) {
    for (u32 col = 0; col < 8; ++col) t[vk][col] = (col & 1) != 0 ? shift : plain;
  };
  // Letters: upper case when exactly one of Shift and Caps Lock is on.
  for (u32 i = 0; i < 26; ++i) {
    for (u32 col = 0; col < 8; ++col) {
      // Column 1 (Shift) and column 2 (Caps Lock) give 'A', column 3 (both) gives 'a' again; bit
      // 2, Num Lock, plays no part.
      const bool upper = ((col & 1) != 0) != ((col & 2) != 0);
      t['A' + i][col] = static_cast<u8>((upper ? 'A' : 'a') + i);
    }
  }
  // Indexed by the digit itself, so it starts with the character of Shift+0: index 2 gives '@'.
  const char kDigitShift[] = ")!@#$%^&*(";
  for (u32 i = 0; i < 10; ++i) shifted('0' + i, static_cast<u8>('0' + i), static_cast<u8>(kDigitShift[i]));
  const struct {
    u32 vk;
    char plain;
    char shift;
  } kPunctuation[] = {{0xBA, ';', ':'},  {0xBB, '=', '+'}, {0xBC, ',', '<'}, {0xBD, '-', '_'},
                      {0xBE, '.', '>'},  {0xBF, '/', '?'}, {0xC0, '`', '~'}, {0xDB, '[', '{'},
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
  // Indexed by the pad digit and using the editing codes above: 7 gives 6 (Home), 2 gives 0x18
  // (Down). The 0 for the 5 key means it has no second function.
  const u8 kPadSecond[10] = {1, 5, 0x18, 4, 0x15, 0, 0x17, 6, 0x16, 3};
  for (u32 i = 0; i < 10; ++i) {
    for (u32 col = 0; col < 8; ++col) t[0x60 + i][col] = (col & 4) != 0 ? static_cast<u8>('0' + i) : kPadSecond[i];
  }
  // F1's own key code, 0x70, is the character 'p', so these sixteen move to 0xC0..0xCF; F17 to F24
  // keep their key codes.
  for (u32 i = 0; i < 16; ++i) all(0x70 + i, static_cast<u8>(0xC0 + i));  // F1..F16
  for (u32 i = 0; i < 8; ++i) all(0x80 + i, static_cast<u8>(0x80 + i));   // F17..F24
  all(0x90, 0x90);                                                        // Num Lock
  all(0x91, 0x91);                                                        // Scroll Lock
  // The generic, left and right codes of each modifier share one value, so the result does not
  // tell the sides apart.
  for (u32 vk : {0x10u, 0xA0u, 0xA1u}) all(vk, 0xA0);
  for (u32 vk : {0x11u, 0xA2u, 0xA3u}) all(vk, 0xA2);
  for (u32 vk : {0x12u, 0xA4u, 0xA5u}) all(vk, 0xA4);
  for (u32 vk = 0xA6; vk <= 0xB7; ++vk) all(vk, static_cast<u8>(vk));  // browser and media keys
  return t;
}

constexpr CharTable kCharTable = build_char_table();

}  // namespace

// Looks the key up in the table first and asks the system's keyboard layout only when the entry is
// 0. Returns 0 when neither yields a character.
u32 input_vk_to_char(u32 virtual_key, u32 modifiers) {
  const u32 vk = virtual_key & 0xFF;
  const bool shift = (modifiers & kModShift) != 0;
  const bool caps = (modifiers & kModCapsLock) != 0;
  // Must match the column order the table was built with: Shift and Num Lock together give 1 | 4 =
  // column 5.
  const u32 column = (shift ? 1u : 0u) | (caps ? 2u : 0u) | ((modifiers & kModNumLock) != 0 ? 4u : 0u);
  if (const u8 code = kCharTable[vk][column]; code != 0) return code;
  const u32 c = MapVirtualKeyA(vk, MAPVK_VK_TO_CHAR);
  // MapVirtualKeyA returns 0 for a key without a character and sets the top bit for a dead key;
  // both are dropped here, along with everything outside Tab, line ends and printable ASCII.
  if (c >= 128 || !(c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126))) return 0;
  // Gives the same code as the table's two Enter keys.
  if (c == 13) return 10;
  // MapVirtualKeyA knows nothing of the modifiers, so the case is applied here by the rule the
  // table uses for letters.
  const bool upper = shift != caps;
  if (c >= 'A' && c <= 'Z') return upper ? c : c - 'A' + 'a';
  if (c >= 'a' && c <= 'z') return upper ? c - 'a' + 'A' : c;
  return c;
}

// ---- Keyboard ---------------------------------------------------------------------------------------

namespace {

struct KeyboardFlags {
  u8 windows_left;  // down, as the hook saw it
  u8 windows_right;
  // Overlay state at the last sample, compared in input_keys_sample to find the frame in which it
  // closes.
  u8 overlay_was_open;
  u8 suppress;  // frames in which no key is newly pressed
};

KeyboardFlags g_flags;
HHOOK g_hook = nullptr;

// One bit per key in 32-bit words: key 0xA0 (160) is bit 0 of word 5. The mask keeps the word
// index within 0..7.
void set_key(KeyboardState* s, u32 vk, bool on) {
  const u32 bit = 1u << (vk & 31);
  if (on) {
    s->keys[(vk & 0xFF) >> 5] |= bit;
  } else {
    s->keys[(vk & 0xFF) >> 5] &= ~bit;
  }
}

// The Windows keys are recorded and, while the game has the keyboard,
// swallowed before the system sees them.
LRESULT keyboard_hook(int code, WPARAM message, LPARAM data) {
  // A low-level hook must pass negative codes on untouched; they fail this test and reach
  // CallNextHookEx.
  if (code == HC_ACTION && (message == WM_KEYDOWN || message == WM_KEYUP)) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    if (k->vkCode == VK_LWIN || k->vkCode == VK_RWIN) {
      (k->vkCode == VK_LWIN ? g_flags.windows_left : g_flags.windows_right) = message == WM_KEYDOWN ? 1 : 0;
      // A nonzero result ends the key's processing. The state has to be recorded before this
      // point, because a swallowed key no longer shows up in GetKeyboardState.
      if (input_keyboard_focus) return 1;
    }
  }
  return CallNextHookEx(g_hook, code, message, data);
}

// True while the game window holds the focus of the foreground thread.
bool window_has_focus() {
  const HWND window = g_main_window.window;
  if (window == nullptr) return false;
  // Can be null for a moment while the activation moves from one window to another.
  const HWND foreground = GetForegroundWindow();
  if (foreground == nullptr) return false;
  GUITHREADINFO info{};
  // GetGUIThreadInfo fails unless the size is set beforehand.
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(foreground, nullptr), &info)) return false;
  return info.hwndFocus == window;
}

// Which Enter keys are held: one virtual key (13) covers both; the events
// the window saw tell them apart.
void split_enter(KeyboardState* s, bool down) {
  InputEnterState& e = input_enter_state;
  // Leaves both keys marked as changed and up. If the next press then arrives with no further
  // event recorded, the first branch below takes it for the main Enter.
  if (!down) {
    set_key(s, kVkReturn, false);
    set_key(s, kVkNumEnter, false);
    e.enter_changed = 1;
    e.separator_changed = 1;
    e.enter_down = 0;
    e.separator_down = 0;
    return;
  }
  bool enter = false;
  bool num_enter = false;
  // The keypad's key is known to be up, so the held key must be the main one. That is stored too,
  // so a keypad Enter pressed later lands in the next branch and reports both.
  if (e.separator_changed && !e.separator_down) {
    e.enter_changed = 1;
    e.enter_down = 1;
    enter = true;
  } else if (e.enter_changed && e.enter_down) {
    enter = true;
    num_enter = e.separator_changed && e.separator_down;
  } else if (e.enter_changed) {
    e.separator_changed = 1;
    e.separator_down = 1;
    num_enter = true;
  } else if (!e.separator_changed) {
    // Nothing known about either key, as after input_keyboard_init: the main Enter is assumed.
    // Every branch sets at least one of the two, so a held Enter is never lost.
    enter = true;
  } else {
    num_enter = true;
  }
  set_key(s, kVkReturn, enter);
  set_key(s, kVkNumEnter, num_enter);
}

// The state is emptied first, so each early return leaves all keys up and the toggles off.
void read_keys(KeyboardState* s) {
  *s = KeyboardState{};
  if (!window_has_focus()) return;
  BYTE keys[256];
  if (!GetKeyboardState(keys)) return;
  for (u32 k = 0; k < 256; ++k) {
    // The high bit of each byte means down; the low bit, used for the toggles below, means
    // switched on.
    if ((keys[k] & 0x80) != 0) set_key(s, k, true);
  }
  // Only the left and right variants count.
  for (u32 generic : {VK_SHIFT, VK_CONTROL, VK_MENU}) set_key(s, generic, false);
  // Swallowed keys are missing from GetKeyboardState, so the hook's record replaces what the loop
  // stored.
  if (input_keyboard_focus) {
    set_key(s, VK_LWIN, g_flags.windows_left != 0);
    set_key(s, VK_RWIN, g_flags.windows_right != 0);
  }
  // Has to follow the loop, which set the shared Enter bit; this call overwrites both Enter bits.
  split_enter(s, (keys[kVkReturn] & 0x80) != 0);
  // Caps Lock 1, Num Lock 2, Scroll Lock 4: not the column bits of the character table, where Caps
  // Lock is 2 and Num Lock 4.
  s->toggles = static_cast<u8>(((keys[VK_CAPITAL] & 1) != 0 ? 1 : 0) | ((keys[VK_NUMLOCK] & 1) != 0 ? 2 : 0) |
                               ((keys[VK_SCROLL] & 1) != 0 ? 4 : 0));
}

// ---- Key names --------------------------------------------------------------------------------------

struct KeyNameRow {
  char name[24];
  // Holds the whole tag, not just the icon's name: "<icon=key_question_slash>" takes 25 characters
  // and the terminator.
  char icon[32];
};

struct NamedKey {
  u8 vk;
  const char* name;
  const char* icon;  // the part after "key_", or null
};

// Only keys that follow no pattern; build_key_names fills digits, letters and function keys in
// loops.
constexpr NamedKey kNamedKeys[] = {
    {0, "Null", nullptr},
    {8, "Backspace", "backspace"},
    {9, "Tab", "tab"},
    {13, "Enter", "enter"},
    {19, "Pause/Break", "break"},
    {20, "Caps Lock", "capslock"},
    {27, "Esc", "esc"},
    {32, "Space", "space"},
    {33, "Page Up", "pageup"},
    {34, "Page Down", "pagedn"},
    {35, "End", "end"},
    {36, "Home", "home"},
    {37, "Left", "left"},
    {38, "Up", "up"},
    {39, "Right", "right"},
    {40, "Down", "down"},
    {44, "Print Screen", "print"},
    {45, "Insert", "insert"},
    {46, "Delete", "delete"},
    {91, "Windows(Left)", "winl"},
    {92, "Windows(Right)", "winr"},
    {93, "Menu", "menu"},
    {106, "Num *", "num_mul"},
    {107, "Num +", "num_add"},
    {108, "Num Enter", "num_enter"},
    {109, "Num -", "num_sub"},
    {110, "Num .", "num_dot"},
    {111, "Num /", "num_div"},
    {144, "Num Lock", "num_lock"},
    {145, "Scroll Lock", "scroll"},
    {160, "Shift(Left)", "shiftl"},
    {161, "Shift(Right)", "shiftr"},
    {162, "Ctrl(Left)", "ctrll"},
    {163, "Ctrl(Right)", "ctrlr"},
    {164, "Alt(Left)", "altl"},
    {165, "Alt(Right)", "altr"},
    {166, "Browse Back", nullptr},
    {167, "Browse Forward", nullptr},
    {168, "Browse Refresh", nullptr},
    {169, "Browse Stop", nullptr},
    {170, "Browse Search", nullptr},
    {171, "Browse Favorites", nullptr},
    {172, "Browse Web/Home", nullptr},
    {173, "Volume Mute", nullptr},
    {174, "Volume Down", nullptr},
    {175, "Volume Up", nullptr},
    {176, "Next Track", nullptr},
    {177, "Previous Track", nullptr},
    {178, "Stop", nullptr},
    {179, "Play/Pause", nullptr},
    {180, "Launch Mail", nullptr},
    {181, "Launch Media", nullptr},
    {182, "Launch App 1", nullptr},
    {183, "Launch App 2", nullptr},
    {186, ";:", "colon"},
    {187, "=+", "plus_equal"},
    {188, ",<", "comma"},
    {189, "-_", "dash"},
    {190, ".>", "dot"},
    {191, "/?", "question_slash"},
    {192, "`~", "tilde"},
    {219, "[{", "bracketl"},
    {220, "\\|", "backslash"},
    {221, "]}", "bracketr"},
    {222, "'\"", "quote"},
};

struct KeyNameTable {
  KeyNameRow rows[256];
};

// Every row first gets a fallback such as "Key x0a", which the later steps overwrite, so the
// fallback loop must stay first. Rows that get no icon keep an empty string.
KeyNameTable build_key_names() {
  KeyNameTable t{};
  for (u32 k = 0; k < 256; ++k) {
    // Rows 0x8A..0x8F and 0x9A..0x9F are written in upper case.
    const bool upper = (k >= 0x8A && k <= 0x8F) || (k >= 0x9A && k <= 0x9F);
    std::snprintf(t.rows[k].name, sizeof(t.rows[k].name), upper ? "Key x%02X" : "Key x%02x", k);
  }
  auto icon = [&t](u32 k, const char* name) {
    std::snprintf(t.rows[k].icon, sizeof(t.rows[k].icon), "<icon=key_%s>", name);
  };
  for (const NamedKey& n : kNamedKeys) {
    std::snprintf(t.rows[n.vk].name, sizeof(t.rows[n.vk].name), "%s", n.name);
    if (n.icon != nullptr) icon(n.vk, n.icon);
  }
  char name[8];
  // For 7: row 0x37 becomes "7" with key_7, and row 0x67 "Num 7" with key_num_7.
  for (u32 i = 0; i < 10; ++i) {
    std::snprintf(t.rows['0' + i].name, sizeof(t.rows[0].name), "%u", i);
    std::snprintf(name, sizeof(name), "%u", i);
    icon('0' + i, name);
    std::snprintf(t.rows[0x60 + i].name, sizeof(t.rows[0].name), "Num %u", i);
    std::snprintf(name, sizeof(name), "num_%u", i);
    icon(0x60 + i, name);
  }
  for (u32 i = 0; i < 26; ++i) {
    std::snprintf(t.rows['A' + i].name, sizeof(t.rows[0].name), "%c", static_cast<char>('a' + i));
    std::snprintf(name, sizeof(name), "%c", static_cast<char>('a' + i));
    icon('A' + i, name);
  }
  for (u32 i = 0; i < 24; ++i) {
    std::snprintf(t.rows[0x70 + i].name, sizeof(t.rows[0].name), "F%u", i + 1);
    // F13 to F24 get a name but no icon.
    if (i < 12) {
      std::snprintf(name, sizeof(name), "f%u", i + 1);
      icon(0x70 + i, name);
    }
  }
  return t;
}

// Built on the first call and kept until the program ends, so pointers into its rows stay valid.
const KeyNameTable& key_names() {
  static const KeyNameTable t = build_key_names();
  return t;
}

}  // namespace

void input_keyboard_init() {
  g_flags = KeyboardFlags{};
  input_enter_state = InputEnterState{};
  g_keyboard_current = KeyboardState{};
  g_keyboard_previous = KeyboardState{};
  // The null test keeps a repeated init from installing a second hook. Windows calls a low-level
  // hook through the installing thread's message loop, so that thread must keep pumping messages.
  if (g_hook == nullptr) g_hook = SetWindowsHookExA(WH_KEYBOARD_LL, keyboard_hook, GetModuleHandleA(nullptr), 0);
}

void input_keyboard_unhook() {
  if (g_hook != nullptr) UnhookWindowsHookEx(g_hook);
  g_hook = nullptr;
}

void input_keys_sample() {
  g_keyboard_previous = g_keyboard_current;
  read_keys(&g_keyboard_current);
  // No key is newly pressed in the frame the overlay closes, nor the next.
  const u8 open = g_frame.overlay_open != 0 ? 1 : 0;
  // With previous equal to current, no key counts as pressed or released. Closing in frame N does
  // this in N and sets suppress to 1; frame N+1 does it again and counts down to 0; N+2 compares
  // normally.
  if (g_flags.overlay_was_open && !open) {
    g_keyboard_previous = g_keyboard_current;
    g_flags.suppress = 1;
  } else if (g_flags.suppress != 0) {
    g_keyboard_previous = g_keyboard_current;
    --g_flags.suppress;
  }
  g_flags.overlay_was_open = open;
}

void input_mouse_sample() {
  g_mouse_previous = g_mouse_current;
  // x sits in the low half and y in the high half: (100, 50) gives 0x00320064. The casts to u16
  // keep the sign bits of a negative x from spilling into y.
  g_mouse_current.position =
      static_cast<u16>(input_mouse_raw.x) | (static_cast<u32>(static_cast<u16>(input_mouse_raw.y)) << 16);
  g_mouse_current.buttons = input_mouse_raw.buttons;
  g_mouse_current.wheel = input_mouse_raw.wheel;
  // Wheel movement is used up by one sample; position and buttons stay until they change.
  input_mouse_raw.wheel = 0.0f;
}

// Reads the hook's live record, not the sampled state, so it can change between two samples and
// does not depend on the focus.
bool input_windows_key_down(bool right) { return (right ? g_flags.windows_right : g_flags.windows_left) != 0; }

// Takes the lowest non-empty word and returns the highest key in it, or -1 if no key is down. With
// A (65) and B (66) held, word 2 is 6, clz gives 29, and the result is 64 + 31 - 29 = 66. The zero
// test is required, as __builtin_clz(0) is undefined.
i32 input_first_key_down(const u32 keys[8]) {
  for (u32 w = 0; w < 8; ++w) {
    if (keys[w] != 0) return static_cast<i32>(w * 32 + 31 - static_cast<u32>(__builtin_clz(keys[w])));
  }
  return -1;
}

const char* input_key_name(u32 virtual_key) { return key_names().rows[virtual_key & 0xFF].name; }

// Turns the empty string of a row without an icon into null, so callers must test the result.
const char* input_key_icon(u32 virtual_key) {
  const char* icon = key_names().rows[virtual_key & 0xFF].icon;
  return icon[0] != '\0' ? icon : nullptr;
}

// Tests the left and right keys because read_keys clears the generic ones. Left Shift with right
// Alt gives 1 | 4 = 5.
u32 input_key_modifiers(const KeyboardState& s) {
  return ((input_key_held(s, 0xA0) || input_key_held(s, 0xA1)) ? 1u : 0u) |
         ((input_key_held(s, 0xA2) || input_key_held(s, 0xA3)) ? 2u : 0u) |
         ((input_key_held(s, 0xA4) || input_key_held(s, 0xA5)) ? 4u : 0u);
}
