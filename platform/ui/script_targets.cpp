// The input script's targets that the user-interface stand-in serves:
//   key down|up VK [ext], key tap VK, key toggle CAPS|NUM|SCROLL on|off
//   mouse move x y, mouse down|up L|M|R|X1|X2, mouse wheel n
//   window focus on|off, window minimize|maximize|restore|close,
//   window drag EDGE dx dy
//   hid device H vidpid=VVVV:PPPP page=P usage=U, hid report H HEX... [count=n]
// VK is a number (13, 0x0D) or a key's name (RETURN, LMENU, F4, A, NUMPAD7...).
// Mouse positions are client pixels of the game window (the first window
// that is not message-only).
#include <cstring>
#include <string>

#include "platform/common/script.h"
#include "platform/ui/harness.h"
#include "platform/ui/ui.h"

namespace {

using plat::ScriptLine;

// Several names may carry the same code. Names are written in upper case because equal_upper
// raises the script's word and leaves this side alone.
struct KeyName {
  const char* name;
  unsigned vk;
};

// Searched in order by parse_vk after numbers and single characters were handled. Synonyms share a
// code, so ESC and ESCAPE both give 0x1B. A lower-case entry here could not match any word.
constexpr KeyName kKeyNames[] = {
    {"BACK", 0x08},     {"BACKSPACE", 0x08}, {"TAB", 0x09},      {"RETURN", 0x0D},   {"ENTER", 0x0D},
    {"SHIFT", 0x10},    {"CONTROL", 0x11},   {"CTRL", 0x11},     {"MENU", 0x12},     {"ALT", 0x12},
    {"PAUSE", 0x13},    {"CAPITAL", 0x14},   {"CAPS", 0x14},     {"ESCAPE", 0x1B},   {"ESC", 0x1B},
    {"SPACE", 0x20},    {"PRIOR", 0x21},     {"PAGEUP", 0x21},   {"NEXT", 0x22},     {"PAGEDOWN", 0x22},
    {"END", 0x23},      {"HOME", 0x24},      {"LEFT", 0x25},     {"UP", 0x26},       {"RIGHT", 0x27},
    {"DOWN", 0x28},     {"SNAPSHOT", 0x2C},  {"INSERT", 0x2D},   {"DELETE", 0x2E},   {"LWIN", 0x5B},
    {"RWIN", 0x5C},     {"APPS", 0x5D},      {"MULTIPLY", 0x6A}, {"ADD", 0x6B},      {"SEPARATOR", 0x6C},
    {"SUBTRACT", 0x6D}, {"DECIMAL", 0x6E},   {"DIVIDE", 0x6F},   {"NUMLOCK", 0x90},  {"NUM", 0x90},
    {"SCROLL", 0x91},   {"LSHIFT", 0xA0},    {"RSHIFT", 0xA1},   {"LCONTROL", 0xA2}, {"LCTRL", 0xA2},
    {"RCONTROL", 0xA3}, {"RCTRL", 0xA3},     {"LMENU", 0xA4},    {"LALT", 0xA4},     {"RMENU", 0xA5},
    {"RALT", 0xA5},
};

// Compares without regard to ASCII case by raising a-z in the word; name must already be upper
// case. The lengths are compared first, so the loop stays inside both strings.
bool equal_upper(const std::string& word, const char* name) {
  if (word.size() != std::strlen(name)) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i] >= 'a' && word[i] <= 'z' ? static_cast<char>(word[i] - 'a' + 'A') : word[i];
    if (c != name[i]) return false;
  }
  return true;
}

// A virtual key from its number or name; false when it is neither.
bool parse_vk(const std::string& word, unsigned* vk) {
  long long n = 0;
  // A single digit is left for the next step, where it means the key with that digit: "5" gives
  // 0x35, while "13" is taken as the number and gives 0x0D.
  if (word.size() > 1 && plat::script_parse_int(word, &n)) {
    // A number outside 1 to 254 is refused here and is not tried as a name.
    if (n < 1 || n > 254) return false;
    *vk = static_cast<unsigned>(n);
    return true;
  }
  // Letter and digit keys have their upper-case ASCII code as virtual key: "a" gives 0x41 and "7"
  // gives 0x37. Any other single character is no key.
  if (word.size() == 1) {
    char c = word[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      *vk = static_cast<unsigned>(c);
      return true;
    }
    return false;
  }
  for (const KeyName& k : kKeyNames) {
    if (equal_upper(word, k.name)) {
      *vk = k.vk;
      return true;
    }
  }
  // The digit is added to the code of number pad 0, so NUMPAD7 gives 0x60 + 7 = 0x67.
  if (word.size() == 7 && equal_upper(word.substr(0, 6), "NUMPAD") && word[6] >= '0' && word[6] <= '9') {
    *vk = 0x60u + static_cast<unsigned>(word[6] - '0');
    return true;
  }
  // An empty word gets this far too; word[0] is then the terminating zero, so the test fails and
  // the word is refused.
  if ((word[0] == 'F' || word[0] == 'f') && word.size() <= 3) {
    long long f = 0;
    // F1 is 0x70 and the rest follow in sequence: F4 gives 0x70 + 3 = 0x73, F24 gives 0x87.
    if (plat::script_parse_int(word.substr(1), &f) && f >= 1 && f <= 24) {
      *vk = 0x70u + static_cast<unsigned>(f - 1);
      return true;
    }
  }
  return false;
}

bool parse_int_word(const std::string& word, long long* v) { return plat::script_parse_int(word, v); }

// ---- key -----------------------------------------------------------------------------

bool toggle_key(const std::string& word, unsigned* vk) {
  // The word may be in any case. On false vk is left as it was, so a caller has to look at the
  // result before using it.
  if (equal_upper(word, "CAPS"))
    *vk = VK_CAPITAL;
  else if (equal_upper(word, "NUM"))
    *vk = VK_NUMLOCK;
  else if (equal_upper(word, "SCROLL"))
    *vk = VK_SCROLL;
  else
    return false;
  return true;
}

// Returns an empty string for a good line and the complaint otherwise. key_apply indexes the
// arguments and ignores the parse results, so whatever it relies on has to be refused here.
std::string key_check(const ScriptLine& l) {
  unsigned vk = 0;
  if (l.command == "down" || l.command == "up") {
    if (l.args.empty() || l.args.size() > 2) return "key " + l.command + " takes a key and an optional \"ext\"";
    if (!parse_vk(l.args[0], &vk)) return "\"" + l.args[0] + "\" is no key";
    if (l.args.size() == 2 && l.args[1] != "ext") return "\"" + l.args[1] + "\": only \"ext\" may follow the key";
    return {};
  }
  if (l.command == "tap") {
    if (l.args.size() != 1) return "key tap takes one key";
    if (!parse_vk(l.args[0], &vk)) return "\"" + l.args[0] + "\" is no key";
    return {};
  }
  if (l.command == "toggle") {
    if (l.args.size() != 2 || !toggle_key(l.args[0], &vk) || (l.args[1] != "on" && l.args[1] != "off")) {
      return "key toggle takes CAPS, NUM or SCROLL and on or off";
    }
    return {};
  }
  return "key has no command \"" + l.command + "\" (down, up, tap, toggle)";
}

// Expects a line that key_check accepted: it parses the words again without testing for failure or
// counting arguments.
void key_apply(const ScriptLine& l) {
  unsigned vk = 0;
  if (l.command == "toggle") {
    toggle_key(l.args[0], &vk);
    plat::harness::key_toggle(vk, l.args[1] == "on");
    return;
  }
  parse_vk(l.args[0], &vk);
  // key_check lets nothing but "ext" stand second, so the number of arguments is enough.
  const bool ext = l.args.size() == 2;
  // A tap passes both tests and makes the press and the release in one call, in that order. It has
  // one argument, so it is not extended.
  if (l.command == "down" || l.command == "tap") plat::harness::key_down(vk, ext);
  if (l.command == "up" || l.command == "tap") plat::harness::key_up(vk, ext);
}

// ---- mouse -----------------------------------------------------------------------------

bool mouse_button(const std::string& word, plat::harness::MouseButton* b) {
  using plat::harness::MouseButton;
  // Buttons are matched exactly, unlike key names: "l" is refused.
  if (word == "L")
    *b = MouseButton::Left;
  else if (word == "M")
    *b = MouseButton::Middle;
  else if (word == "R")
    *b = MouseButton::Right;
  else if (word == "X1")
    *b = MouseButton::X1;
  else if (word == "X2")
    *b = MouseButton::X2;
  else
    return false;
  return true;
}

// Parses into scratch variables just to learn whether the words are valid; mouse_apply parses them
// again for their values. An empty result means the line is good.
std::string mouse_check(const ScriptLine& l) {
  long long v = 0;
  plat::harness::MouseButton b{};
  if (l.command == "move") {
    if (l.args.size() != 2 || !parse_int_word(l.args[0], &v) || !parse_int_word(l.args[1], &v)) {
      return "mouse move takes x and y";
    }
    return {};
  }
  if (l.command == "down" || l.command == "up") {
    if (l.args.size() != 1 || !mouse_button(l.args[0], &b)) return "mouse " + l.command + " takes L, M, R, X1 or X2";
    return {};
  }
  if (l.command == "wheel") {
    if (l.args.size() != 1 || !parse_int_word(l.args[0], &v)) return "mouse wheel takes a number of steps";
    return {};
  }
  return "mouse has no command \"" + l.command + "\" (move, down, up, wheel)";
}

void mouse_apply(const ScriptLine& l) {
  long long x = 0;
  long long y = 0;
  plat::harness::MouseButton b{};
  if (l.command == "move") {
    parse_int_word(l.args[0], &x);
    parse_int_word(l.args[1], &y);
    // Without a window main_window gives null, and mouse_move then takes x and y as screen
    // coordinates.
    plat::harness::mouse_move(plat::harness::main_window(), static_cast<int>(x), static_cast<int>(y));
  } else if (l.command == "down") {
    mouse_button(l.args[0], &b);
    plat::harness::mouse_down(b);
  } else if (l.command == "up") {
    mouse_button(l.args[0], &b);
    plat::harness::mouse_up(b);
  } else {
    // mouse_check admits four commands, so what remains is the wheel. The number counts steps,
    // which mouse_wheel scales by WHEEL_DELTA; a negative number turns the other way.
    parse_int_word(l.args[0], &x);
    plat::harness::mouse_wheel(static_cast<int>(x));
  }
}

// ---- window ------------------------------------------------------------------------------

struct EdgeName {
  const char* name;
  WPARAM edge;
};
// The codes are the ones WM_SIZING carries in its wParam; drag_edge passes them on and derives the
// moving sides from them.
constexpr EdgeName kEdges[] = {{"left", WMSZ_LEFT},
                               {"right", WMSZ_RIGHT},
                               {"top", WMSZ_TOP},
                               {"topleft", WMSZ_TOPLEFT},
                               {"topright", WMSZ_TOPRIGHT},
                               {"bottom", WMSZ_BOTTOM},
                               {"bottomleft", WMSZ_BOTTOMLEFT},
                               {"bottomright", WMSZ_BOTTOMRIGHT}};

// Matches the lower-case name exactly and leaves edge untouched when there is none.
bool edge_of(const std::string& word, WPARAM* edge) {
  for (const EdgeName& e : kEdges) {
    if (word == e.name) {
      *edge = e.edge;
      return true;
    }
  }
  return false;
}

// Returns an empty string for a good line. window_apply treats whatever it does not recognise as a
// drag, so unknown commands have to be stopped here.
std::string window_check(const ScriptLine& l) {
  if (l.command == "focus") {
    if (l.args.size() != 1 || (l.args[0] != "on" && l.args[0] != "off")) return "window focus takes on or off";
    return {};
  }
  if (l.command == "minimize" || l.command == "maximize" || l.command == "restore" || l.command == "close") {
    if (!l.args.empty()) return "window " + l.command + " takes nothing";
    return {};
  }
  if (l.command == "drag") {
    WPARAM edge = 0;
    long long v = 0;
    // Both distances are parsed into the same variable because just their validity matters at this
    // point.
    if (l.args.size() != 3 || !edge_of(l.args[0], &edge) || !parse_int_word(l.args[1], &v) ||
        !parse_int_word(l.args[2], &v)) {
      return "window drag takes an edge (left, topright, ...) and dx dy";
    }
    return {};
  }
  return "window has no command \"" + l.command + "\" (focus, minimize, maximize, restore, close, drag)";
}

void window_apply(const ScriptLine& l) {
  const HWND w = plat::harness::main_window();
  // Before the first window is made, or after the last one is gone, the line does nothing and is
  // not reported.
  if (w == nullptr) return;
  if (l.command == "focus") {
    plat::harness::focus(w, l.args[0] == "on");
  } else if (l.command == "minimize") {
    plat::harness::minimize(w);
  } else if (l.command == "maximize") {
    plat::harness::maximize(w);
  } else if (l.command == "restore") {
    plat::harness::restore(w);
  } else if (l.command == "close") {
    // Posted, not sent, so the close waits in the queue behind input already there. The other
    // window commands reach the window procedure before this call returns.
    PostMessageA(w, WM_CLOSE, 0, 0);
  } else {
    WPARAM edge = 0;
    long long dx = 0;
    long long dy = 0;
    edge_of(l.args[0], &edge);
    parse_int_word(l.args[1], &dx);
    parse_int_word(l.args[2], &dy);
    plat::harness::drag_edge(w, edge, static_cast<int>(dx), static_cast<int>(dy));
  }
}

// ---- hid -----------------------------------------------------------------------------------

// The report's bytes: the words that are not key=value, as pairs of
// hexadecimal digits.
bool parse_hex_bytes(const ScriptLine& l, std::vector<uint8_t>* out) {
  // Tells a line with no byte words from a good one; such a line is refused.
  bool any = false;
  // Starts at 1 because the first argument is the device number.
  for (size_t i = 1; i < l.args.size(); ++i) {
    const std::string& w = l.args[i];
    // Words such as count=3 may stand anywhere among the bytes and are passed over.
    if (w.find('=') != std::string::npos) continue;
    if (w.size() % 2 != 0) return false;
    for (size_t k = 0; k < w.size(); k += 2) {
      unsigned hi = 0;
      unsigned lo = 0;
      if (!plat::script_hex_digit(w[k], &hi) || !plat::script_hex_digit(w[k + 1], &lo)) return false;
      // The first digit is the high half: "A5" gives 10 * 16 + 5 = 165. A word may hold several
      // bytes, so "0A1F" adds 0x0A and then 0x1F.
      out->push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    any = true;
  }
  return any;
}

// The device number is tested before the command, so a line that lacks both a number and a known
// command is told about the number.
std::string hid_check(const ScriptLine& l) {
  long long v = 0;
  if (l.args.empty() || !parse_int_word(l.args[0], &v) || v < 0) return "hid " + l.command + " needs a device number";
  std::string value;
  if (l.command == "device") {
    unsigned vendor = 0;
    unsigned product = 0;
    if (!plat::script_arg(l, "vidpid", &value) || !plat::script_parse_vidpid(value, &vendor, &product)) {
      return "hid device needs vidpid=VVVV:PPPP";
    }
    // hid_apply narrows both values to 16 bits, so anything above 0xFFFF is refused here instead
    // of being cut to another page or usage.
    for (const char* key : {"page", "usage"}) {
      if (!plat::script_arg(l, key, &value) || !parse_int_word(value, &v) || v < 0 || v > 0xFFFF) {
        return std::string("hid device needs ") + key + "=N";
      }
    }
    return {};
  }
  if (l.command == "report") {
    std::vector<uint8_t> bytes;
    if (!parse_hex_bytes(l, &bytes)) return "hid report needs the report as pairs of hexadecimal digits";
    // The count is optional, but if it is given it must be from 1 to 64.
    if (plat::script_arg(l, "count", &value) && (!parse_int_word(value, &v) || v < 1 || v > 64)) {
      return "hid report: count=1..64";
    }
    return {};
  }
  return "hid has no command \"" + l.command + "\" (device, report)";
}

// Expects a line that hid_check accepted. A device line adds or replaces the device; any other
// line is a report.
void hid_apply(const ScriptLine& l) {
  long long id = 0;
  parse_int_word(l.args[0], &id);
  std::string value;
  if (l.command == "device") {
    unsigned vendor = 0;
    unsigned product = 0;
    long long page = 0;
    long long usage = 0;
    plat::script_arg(l, "vidpid", &value);
    plat::script_parse_vidpid(value, &vendor, &product);
    plat::script_arg(l, "page", &value);
    parse_int_word(value, &page);
    plat::script_arg(l, "usage", &value);
    parse_int_word(value, &usage);
    plat::harness::raw_device_add(static_cast<unsigned>(id), vendor, product, static_cast<USHORT>(page),
                                  static_cast<USHORT>(usage));
    return;
  }
  std::vector<uint8_t> bytes;
  parse_hex_bytes(l, &bytes);
  // A report line without count= carries its bytes once.
  long long count = 1;
  if (plat::script_arg(l, "count", &value)) parse_int_word(value, &count);
  // The number of messages posted is ignored: a report for an unknown device, or one that no
  // window listens to, has no effect.
  plat::harness::raw_report(static_cast<unsigned>(id), bytes, static_cast<unsigned>(count));
}

}  // namespace

// Referenced by the link (see platform/ui/CMakeLists.txt), so the targets
// are entered in every program that uses the stand-in.
extern "C" const int zorvane_ui_script_targets = [] {
  // Each entry holds the target's word, the check that returns an empty string for a good line,
  // and the function that carries the line out.
  plat::script_target_add({"key", key_check, key_apply});
  plat::script_target_add({"mouse", mouse_check, mouse_apply});
  plat::script_target_add({"window", window_check, window_apply});
  plat::script_target_add({"hid", hid_check, hid_apply});
  return 1;
}();
