// The input script's targets that the input stand-in serves:
//   pad0..pad3 connect gamepad|guitar6|guitar7|guitar11 [rumble=0], disconnect,
//              hold|release BUTTON... (UP DOWN LEFT RIGHT START BACK LTHUMB
//              RTHUMB LB RB A B X Y), axis lx|ly|rx|ry|lt|rt v,
//              fail state|caps [n=K]
//   di attach ID [guid=HEX] vidpid=VVVV:PPPP name="..." [axes=x,y,z,rz]
//             [buttons=N] [hats=N] [preferred]
//   di state ID FIELD=v... (x y z rx ry rz slider, hat, b0..b127)
//   di unplug|replug|refuse-format ID
//   wmi entry "USB\VID_045E&PID_028E&IG_00\...", wmi fail com|locator|connect|class [off]
//   wii connect ok|fail, wii disconnect, wii ext none|nunchuk|classic|guitar,
//   wii hold|release BUTTON... (A B ONE TWO MINUS PLUS HOME UP DOWN LEFT RIGHT,
//       C Z, classic.a .b .x .y .zl .zr .l .r .minus .plus .home .up .down
//       .left .right, guitar.green .red .yellow .blue .orange .minus .plus
//       .strumup .strumdown),
//   wii stick [l|r] x y, wii trigger l|r v, wii whammy v, wii pitch degrees
#include <cstring>
#include <string>

#include "platform/common/script.h"
#include "platform/input/harness.h"

namespace {

using plat::ScriptLine;
namespace h = plat::harness;

// Folds ASCII capitals only and leaves every other byte alone, so the result does not depend on
// the locale. Button words go through this, so UP and up match the same table entry; other words
// are compared as written.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool as_int(const std::string& w, long long* v) { return plat::script_parse_int(w, v); }
bool as_float(const std::string& w, double* v) { return plat::script_parse_float(w, v); }

// ---- pad0..pad3 ------------------------------------------------------------------------------

struct NamedMask {
  // Kept in lower case, because pad_mask lowers the script's word before comparing.
  const char* name;
  uint16_t mask;
};

constexpr NamedMask kPadButtons[] = {
    {"up", XINPUT_GAMEPAD_DPAD_UP},
    {"down", XINPUT_GAMEPAD_DPAD_DOWN},
    {"left", XINPUT_GAMEPAD_DPAD_LEFT},
    {"right", XINPUT_GAMEPAD_DPAD_RIGHT},
    {"start", XINPUT_GAMEPAD_START},
    {"back", XINPUT_GAMEPAD_BACK},
    {"lthumb", XINPUT_GAMEPAD_LEFT_THUMB},
    {"rthumb", XINPUT_GAMEPAD_RIGHT_THUMB},
    {"lb", XINPUT_GAMEPAD_LEFT_SHOULDER},
    {"rb", XINPUT_GAMEPAD_RIGHT_SHOULDER},
    {"a", XINPUT_GAMEPAD_A},
    {"b", XINPUT_GAMEPAD_B},
    {"x", XINPUT_GAMEPAD_X},
    {"y", XINPUT_GAMEPAD_Y},
};

// ORs the masks of all the words together: "UP A" gives 0x0001 | 0x1000 = 0x1001. The first
// unknown word ends it with false and leaves a partial mask behind, and an empty list is false
// too, so the mask counts only when the result is true.
bool pad_mask(const ScriptLine& l, WORD* mask) {
  *mask = 0;
  for (const std::string& a : l.args) {
    bool found = false;
    for (const NamedMask& b : kPadButtons) {
      if (lower(a) == b.name) {
        *mask = static_cast<WORD>(*mask | b.mask);
        found = true;
      }
    }
    if (!found) return false;
  }
  return !l.args.empty();
}

// Reads the digit as the fourth character of the target name, so "pad2" gives user 2. This holds
// only while enter_targets registers these functions under names of the form pad0 to pad3.
int pad_user(const ScriptLine& l) { return l.target[3] - '0'; }

bool pad_kind(const std::string& w, h::PadKind* kind) {
  if (w == "gamepad")
    *kind = h::PadKind::Gamepad;
  else if (w == "guitar6")
    *kind = h::PadKind::Guitar6;
  else if (w == "guitar7")
    *kind = h::PadKind::Guitar7;
  else if (w == "guitar11")
    *kind = h::PadKind::Guitar11;
  else
    return false;
  return true;
}

// The position in the name list is cast straight to PadAxis, so the list must keep the
// enumerators' order: "rt" is at index 5, which is PadAxis::RT. A new axis has to be added in both
// places, and the loop bound raised.
bool pad_axis(const std::string& w, h::PadAxis* axis) {
  const char* names[] = {"lx", "ly", "rx", "ry", "lt", "rt"};
  for (int i = 0; i < 6; ++i) {
    if (w == names[i]) {
      *axis = static_cast<h::PadAxis>(i);
      return true;
    }
  }
  return false;
}

// Validates one line without touching the device world. An empty text means the line is good, and
// any other text is the message to show. pad_apply repeats the same parsing but ignores the
// results, so whatever it relies on must be refused here.
std::string pad_check(const ScriptLine& l) {
  const std::string who = l.target + " ";
  if (l.command == "connect") {
    h::PadKind kind{};
    std::string v;
    // The emptiness test has to stay first, since args[0] is read right after it. The kind is
    // parsed only to see whether it is known.
    if (l.args.empty() || l.args.size() > 2 || !pad_kind(l.args[0], &kind) ||
        (l.args.size() == 2 && l.args[1] != "rumble=0" && l.args[1] != "rumble=1")) {
      return who + "connect takes gamepad, guitar6, guitar7 or guitar11 and an optional rumble=0";
    }
    return {};
  }
  if (l.command == "disconnect") return l.args.empty() ? std::string() : who + "disconnect takes nothing";
  if (l.command == "hold" || l.command == "release") {
    WORD mask = 0;
    if (!pad_mask(l, &mask))
      return who + l.command + " takes buttons: UP DOWN LEFT RIGHT START BACK LTHUMB RTHUMB LB RB A B X Y";
    return {};
  }
  if (l.command == "axis") {
    h::PadAxis axis{};
    long long v = 0;
    if (l.args.size() != 2 || !pad_axis(l.args[0], &axis) || !as_int(l.args[1], &v)) {
      return who + "axis takes lx, ly, rx, ry, lt or rt and a value";
    }
    const bool trigger = axis == h::PadAxis::LT || axis == h::PadAxis::RT;
    // A trigger is an unsigned byte in XInput and a stick axis a signed 16-bit value, so 300 is
    // refused for lt but accepted for lx.
    if (trigger ? (v < 0 || v > 255) : (v < -32768 || v > 32767)) return who + "axis value out of range";
    return {};
  }
  if (l.command == "fail") {
    long long n = 1;
    std::string v;
    // With two words the second must be the n= argument; without it the count stays at 1. A
    // negative count is refused, zero is accepted.
    if (l.args.empty() || l.args.size() > 2 || (l.args[0] != "state" && l.args[0] != "caps") ||
        (l.args.size() == 2 && (!plat::script_arg(l, "n", &v) || !as_int(v, &n) || n < 0))) {
      return who + "fail takes state or caps and an optional n=K";
    }
    return {};
  }
  return who + "has no command \"" + l.command + "\" (connect, disconnect, hold, release, axis, fail)";
}

// Expects a line that pad_check has accepted: arguments are indexed without a size test and parse
// results are dropped. The final else stands for "fail", so a new command needs its own branch
// before it.
void pad_apply(const ScriptLine& l) {
  const int user = pad_user(l);
  if (l.command == "connect") {
    h::PadKind kind{};
    pad_kind(l.args[0], &kind);
    // Rumble is on unless the second word is exactly rumble=0; leaving the word out and writing
    // rumble=1 come to the same thing.
    h::xinput_connect(user, kind, !(l.args.size() == 2 && l.args[1] == "rumble=0"));
  } else if (l.command == "disconnect") {
    h::xinput_disconnect(user);
  } else if (l.command == "hold" || l.command == "release") {
    WORD mask = 0;
    pad_mask(l, &mask);
    h::xinput_hold(user, mask, l.command == "hold");
  } else if (l.command == "axis") {
    h::PadAxis axis{};
    long long v = 0;
    pad_axis(l.args[0], &axis);
    as_int(l.args[1], &v);
    h::xinput_axis(user, axis, static_cast<int>(v));
  } else {
    long long n = 1;
    std::string v;
    // A missing n= leaves the count at 1, the same default as in pad_check.
    if (plat::script_arg(l, "n", &v)) as_int(v, &n);
    h::xinput_fail(user, l.args[0] == "state", static_cast<int>(n));
  }
}

// ---- di ---------------------------------------------------------------------------------------

bool parse_vidpid(const std::string& w, WORD* vendor, WORD* product) {
  // The parser fills plain unsigned values, which are narrowed to WORD only after it succeeds, so
  // a failed parse leaves the caller's values as they were.
  unsigned v = 0;
  unsigned p = 0;
  if (!plat::script_parse_vidpid(w, &v, &p)) return false;
  *vendor = static_cast<WORD>(v);
  *product = static_cast<WORD>(p);
  return true;
}

// Up to 32 hexadecimal digits (dashes and braces ignored), right-aligned in
// the sixteen bytes of the GUID.
bool parse_guid(const std::string& w, GUID* guid) {
  uint8_t bytes[16] = {};
  std::string digits;
  for (char c : w) {
    if (c == '-' || c == '{' || c == '}') continue;
    unsigned d = 0;
    if (!plat::script_hex_digit(c, &d)) return false;
    digits += c;
  }
  // Refuses words with no digits at all, such as "{}", and keeps the size at 32 or less so that
  // the subtraction on the next line cannot wrap.
  if (digits.empty() || digits.size() > 32) return false;
  // Zeros go in front, so a short number lands in the last bytes: "045E" ends up as bytes[14] =
  // 0x04 and bytes[15] = 0x5E, which become Data4[6] and Data4[7].
  digits.insert(0, 32 - digits.size(), '0');
  for (size_t i = 0; i < 16; ++i) {
    unsigned hi = 0;
    unsigned lo = 0;
    plat::script_hex_digit(digits[2 * i], &hi);
    plat::script_hex_digit(digits[2 * i + 1], &lo);
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  // The first three fields are built with the most significant byte first, so the digits read in
  // the order a GUID is normally printed. A plain copy of all sixteen bytes would swap them on a
  // little-endian machine; Data4 is a byte array and can be copied.
  guid->Data1 = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
  guid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(guid->Data4, bytes + 8, 8);
  return true;
}

// A trailing comma adds nothing, so "x,y," gives x and y, but a leading or doubled comma yields an
// empty part, which known_axis then refuses. An empty word gives an empty list.
std::vector<std::string> split_commas(const std::string& w) {
  std::vector<std::string> out;
  std::string part;
  for (char c : w) {
    if (c == ',') {
      out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) out.push_back(part);
  return out;
}

bool known_axis(const std::string& a) {
  for (const char* n : {"x", "y", "z", "rx", "ry", "rz", "slider"}) {
    if (a == n) return true;
  }
  return false;
}

// The number is compared only after it has parsed, so a failed parse never lets a stale value
// through.
bool di_id(const ScriptLine& l, long long* id) { return !l.args.empty() && as_int(l.args[0], id) && *id >= 0; }

// The device number is tested before the command, because each di command starts with it. An
// unknown command without a number is therefore reported as lacking the number. As with the pads,
// an empty text means di_apply may run.
std::string di_check(const ScriptLine& l) {
  long long id = 0;
  if (!di_id(l, &id)) return "di " + l.command + " needs a device number";
  std::string v;
  if (l.command == "attach") {
    WORD vendor = 0;
    WORD product = 0;
    GUID guid{};
    long long n = 0;
    // The one key that attach insists on; guid, axes, buttons and hats are checked only when
    // given.
    if (!plat::script_arg(l, "vidpid", &v) || !parse_vidpid(v, &vendor, &product))
      return "di attach needs vidpid=VVVV:PPPP";
    if (plat::script_arg(l, "guid", &v) && !parse_guid(v, &guid)) return "di attach: guid= takes hexadecimal digits";
    if (plat::script_arg(l, "axes", &v)) {
      for (const std::string& a : split_commas(v)) {
        if (!known_axis(a)) return "di attach: \"" + a + "\" is no axis (x y z rx ry rz slider)";
      }
    }
    if (plat::script_arg(l, "buttons", &v) && (!as_int(v, &n) || n < 0 || n > 128)) return "di attach: buttons=0..128";
    if (plat::script_arg(l, "hats", &v) && (!as_int(v, &n) || n < 0 || n > 4)) return "di attach: hats=0..4";
    // Starts at 1 to pass over the device number. A word containing '=' is let through at this
    // point, so the only bare word allowed is preferred.
    for (size_t i = 1; i < l.args.size(); ++i) {
      const std::string& a = l.args[i];
      if (a != "preferred" && a.find('=') == std::string::npos) return "di attach: \"" + a + "\" is not understood";
    }
    return {};
  }
  if (l.command == "state") {
    if (l.args.size() < 2) return "di state needs FIELD=v";
    for (size_t i = 1; i < l.args.size(); ++i) {
      const size_t eq = l.args[i].find('=');
      long long n = 0;
      // The npos test must come before the substr: npos + 1 wraps to 0, so a bare "5" would
      // otherwise parse as a whole and pass as a value.
      if (eq == std::string::npos || !as_int(l.args[i].substr(eq + 1), &n)) return "di state takes FIELD=v words";
    }
    return {};
  }
  if (l.command == "unplug" || l.command == "replug" || l.command == "refuse-format") {
    return l.args.size() == 1 ? std::string() : "di " + l.command + " takes only the device number";
  }
  return "di has no command \"" + l.command + "\" (attach, state, unplug, replug, refuse-format)";
}

// Relies on di_check having passed the line, so the number, the vidpid and each FIELD=v word are
// parsed again without looking at the results. The last else is refuse-format.
void di_apply(const ScriptLine& l) {
  long long id = 0;
  di_id(l, &id);
  const auto n = static_cast<unsigned>(id);
  std::string v;
  if (l.command == "attach") {
    h::DiDeviceDesc desc;
    desc.id = n;
    // The default GUID takes the device number into Data1, so devices attached without guid= still
    // differ: device 3 gets 0x5A56D003. This matters because devices can be looked up by GUID as
    // well as by number.
    desc.guid = GUID{0x5A56D000u + n, 0, 0, {'S', 'C', 'R', 'I', 'P', 'T', 0, 0}};
    if (plat::script_arg(l, "guid", &v)) parse_guid(v, &desc.guid);
    plat::script_arg(l, "vidpid", &v);
    parse_vidpid(v, &desc.vendor, &desc.product);
    if (plat::script_arg(l, "name", &v)) desc.name = v;
    // Replaces the default x and y instead of adding to them, so axes=z describes a device with a
    // single axis. Keys left out keep the DiDeviceDesc defaults, such as 12 buttons and one hat.
    if (plat::script_arg(l, "axes", &v)) desc.axes = split_commas(v);
    long long k = 0;
    if (plat::script_arg(l, "buttons", &v) && as_int(v, &k)) desc.buttons = static_cast<int>(k);
    if (plat::script_arg(l, "hats", &v) && as_int(v, &k)) desc.hats = static_cast<int>(k);
    for (const std::string& a : l.args) desc.preferred = desc.preferred || a == "preferred";
    h::di_attach(desc);
  } else if (l.command == "state") {
    // One harness call per word, from left to right: "di state 2 x=100 b0=1" sets x to 100 and
    // then b0 to 1. When a field is named twice the later word is applied last.
    for (size_t i = 1; i < l.args.size(); ++i) {
      const size_t eq = l.args[i].find('=');
      long long value = 0;
      as_int(l.args[i].substr(eq + 1), &value);
      h::di_set(n, l.args[i].substr(0, eq), static_cast<long>(value));
    }
  } else if (l.command == "unplug") {
    h::di_unplug(n);
  } else if (l.command == "replug") {
    h::di_replug(n);
  } else {
    // The script can only switch the refusal on; lifting it takes a direct call to the harness
    // with false.
    h::di_refuse_format(n, true);
  }
}

// ---- wmi ----------------------------------------------------------------------------------------

bool wmi_fault(const std::string& w, h::WmiFault* f) {
  if (w == "com")
    *f = h::WmiFault::Com;
  else if (w == "locator")
    *f = h::WmiFault::Locator;
  else if (w == "connect")
    *f = h::WmiFault::Connect;
  else if (w == "class")
    *f = h::WmiFault::Class;
  else
    return false;
  return true;
}

std::string wmi_check(const ScriptLine& l) {
  if (l.command == "entry") return l.args.size() == 1 ? std::string() : "wmi entry takes one DeviceID";
  if (l.command == "fail") {
    h::WmiFault f{};
    // The fault is parsed only to validate its name. "off" is the sole second word allowed, which
    // lets wmi_apply decide by the number of words alone.
    if (l.args.empty() || l.args.size() > 2 || !wmi_fault(l.args[0], &f) ||
        (l.args.size() == 2 && l.args[1] != "off")) {
      return "wmi fail takes com, locator, connect or class and an optional off";
    }
    return {};
  }
  return "wmi has no command \"" + l.command + "\" (entry, fail)";
}

void wmi_apply(const ScriptLine& l) {
  if (l.command == "entry") {
    h::wmi_entry(l.args[0]);
    return;
  }
  h::WmiFault f{};
  wmi_fault(l.args[0], &f);
  // One word switches the fault on, two switch it off: "wmi fail com" passes true and "wmi fail
  // com off" passes false.
  h::wmi_fail(f, l.args.size() == 1);
}

// ---- wii -----------------------------------------------------------------------------------------

enum class WiiPart { Remote, Nunchuk, Classic, Guitar };
// The part decides which harness call receives the mask, since the same bit can mean different
// buttons on the remote, the classic controller and the guitar.
struct WiiButton {
  const char* name;
  WiiPart part;
  uint16_t mask;
};

// Names are in lower case for wii_button, and the prefix keeps "a" on the remote apart from
// "classic.a". The nunchuk's 1 and 2 are no kit masks, only marks by which wii_apply tells C from
// Z.
constexpr WiiButton kWiiButtons[] = {
    {"a", WiiPart::Remote, wiimote::kA},
    {"b", WiiPart::Remote, wiimote::kB},
    {"one", WiiPart::Remote, wiimote::kOne},
    {"two", WiiPart::Remote, wiimote::kTwo},
    {"minus", WiiPart::Remote, wiimote::kMinus},
    {"plus", WiiPart::Remote, wiimote::kPlus},
    {"home", WiiPart::Remote, wiimote::kHome},
    {"up", WiiPart::Remote, wiimote::kUp},
    {"down", WiiPart::Remote, wiimote::kDown},
    {"left", WiiPart::Remote, wiimote::kLeft},
    {"right", WiiPart::Remote, wiimote::kRight},
    {"c", WiiPart::Nunchuk, 1},
    {"z", WiiPart::Nunchuk, 2},
    {"classic.a", WiiPart::Classic, wiimote::kClassicA},
    {"classic.b", WiiPart::Classic, wiimote::kClassicB},
    {"classic.x", WiiPart::Classic, wiimote::kClassicX},
    {"classic.y", WiiPart::Classic, wiimote::kClassicY},
    {"classic.zl", WiiPart::Classic, wiimote::kClassicZL},
    {"classic.zr", WiiPart::Classic, wiimote::kClassicZR},
    {"classic.l", WiiPart::Classic, wiimote::kClassicL},
    {"classic.r", WiiPart::Classic, wiimote::kClassicR},
    {"classic.minus", WiiPart::Classic, wiimote::kClassicMinus},
    {"classic.plus", WiiPart::Classic, wiimote::kClassicPlus},
    {"classic.home", WiiPart::Classic, wiimote::kClassicHome},
    {"classic.up", WiiPart::Classic, wiimote::kClassicUp},
    {"classic.down", WiiPart::Classic, wiimote::kClassicDown},
    {"classic.left", WiiPart::Classic, wiimote::kClassicLeft},
    {"classic.right", WiiPart::Classic, wiimote::kClassicRight},
    {"guitar.green", WiiPart::Guitar, wiimote::kGuitarGreen},
    {"guitar.red", WiiPart::Guitar, wiimote::kGuitarRed},
    {"guitar.yellow", WiiPart::Guitar, wiimote::kGuitarYellow},
    {"guitar.blue", WiiPart::Guitar, wiimote::kGuitarBlue},
    {"guitar.orange", WiiPart::Guitar, wiimote::kGuitarOrange},
    {"guitar.minus", WiiPart::Guitar, wiimote::kGuitarMinus},
    {"guitar.plus", WiiPart::Guitar, wiimote::kGuitarPlus},
    {"guitar.strumup", WiiPart::Guitar, wiimote::kGuitarStrumUp},
    {"guitar.strumdown", WiiPart::Guitar, wiimote::kGuitarStrumDown},
};

// The pointer leads into the constant table, so it stays valid for the whole run and nobody frees
// it. It is null for an unknown name, which wii_check turns into a message.
const WiiButton* wii_button(const std::string& w) {
  for (const WiiButton& b : kWiiButtons) {
    if (lower(w) == b.name) return &b;
  }
  return nullptr;
}

bool wii_ext(const std::string& w, wiimote::extension_type* t) {
  if (w == "none")
    *t = wiimote::NONE;
  else if (w == "nunchuk")
    *t = wiimote::NUNCHUK;
  else if (w == "classic")
    *t = wiimote::CLASSIC;
  else if (w == "guitar")
    *t = wiimote::GUITAR;
  else
    return false;
  return true;
}

// The one v takes every parsed number in turn, because only the success of the parse matters here;
// wii_apply parses again for the values. No range is enforced on sticks, triggers, whammy or
// pitch.
std::string wii_check(const ScriptLine& l) {
  double v = 0;
  if (l.command == "connect") {
    return l.args.size() == 1 && (l.args[0] == "ok" || l.args[0] == "fail") ? std::string()
                                                                            : "wii connect takes ok or fail";
  }
  if (l.command == "disconnect") return l.args.empty() ? std::string() : "wii disconnect takes nothing";
  if (l.command == "ext") {
    wiimote::extension_type t{};
    return l.args.size() == 1 && wii_ext(l.args[0], &t) ? std::string()
                                                        : "wii ext takes none, nunchuk, classic or guitar";
  }
  if (l.command == "hold" || l.command == "release") {
    if (l.args.empty()) return "wii " + l.command + " takes buttons";
    for (const std::string& a : l.args) {
      if (wii_button(a) == nullptr) return "wii: \"" + a + "\" is no button";
    }
    return {};
  }
  if (l.command == "stick") {
    // Holds the index of x: 1 when a side letter leads, otherwise 0. "r 0.5 -1" needs 1 + 2 = 3
    // words and "0.5 -1" needs 2. The size test that follows guards both index reads.
    const size_t first = !l.args.empty() && (l.args[0] == "l" || l.args[0] == "r") ? 1 : 0;
    if (l.args.size() != first + 2 || !as_float(l.args[first], &v) || !as_float(l.args[first + 1], &v)) {
      return "wii stick takes an optional l or r, then x and y";
    }
    return {};
  }
  if (l.command == "trigger") {
    if (l.args.size() != 2 || (l.args[0] != "l" && l.args[0] != "r") || !as_float(l.args[1], &v)) {
      return "wii trigger takes l or r and a value";
    }
    return {};
  }
  if (l.command == "whammy" || l.command == "pitch") {
    return l.args.size() == 1 && as_float(l.args[0], &v) ? std::string() : "wii " + l.command + " takes a value";
  }
  return "wii has no command \"" + l.command +
         "\" (connect, disconnect, ext, hold, release, stick, trigger, whammy, pitch)";
}

// Needs a line accepted by wii_check: args[0] is read without an emptiness test and button lookups
// are not tested for null. Pitch is the final else.
void wii_apply(const ScriptLine& l) {
  double x = 0;
  double y = 0;
  if (l.command == "connect") {
    h::wii_presence(l.args[0] == "ok" ? h::WiiPresence::Answers : h::WiiPresence::Fails);
  } else if (l.command == "disconnect") {
    h::wii_drop();
  } else if (l.command == "ext") {
    wiimote::extension_type t{};
    wii_ext(l.args[0], &t);
    h::wii_extension(t);
  } else if (l.command == "hold" || l.command == "release") {
    const bool down = l.command == "hold";
    // Buttons are sent one at a time, so a single line may mix parts, as in "hold A C classic.x".
    for (const std::string& a : l.args) {
      const WiiButton* b = wii_button(a);
      switch (b->part) {
        case WiiPart::Remote: h::wii_hold(b->mask, down); break;
        case WiiPart::Classic: h::wii_hold_classic(b->mask, down); break;
        case WiiPart::Guitar: h::wii_hold_guitar(b->mask, down); break;
        case WiiPart::Nunchuk: h::wii_hold_nunchuk(b->mask == 1, down); break;
      }
    }
  } else if (l.command == "stick") {
    const size_t first = l.args[0] == "l" || l.args[0] == "r" ? 1 : 0;
    as_float(l.args[first], &x);
    as_float(l.args[first + 1], &y);
    // Without a side letter the stick counts as 'l', which wii_stick gives to the nunchuk, the
    // classic controller's left stick and the guitar alike.
    h::wii_stick(first == 1 ? l.args[0][0] : 'l', static_cast<float>(x), static_cast<float>(y));
  } else if (l.command == "trigger") {
    as_float(l.args[1], &x);
    h::wii_trigger(l.args[0][0], static_cast<float>(x));
  } else if (l.command == "whammy") {
    as_float(l.args[0], &x);
    h::wii_whammy(static_cast<float>(x));
  } else {
    as_float(l.args[0], &x);
    h::wii_pitch(static_cast<float>(x));
  }
}

// The return value exists only so that the call can initialise a global, which makes the
// registration run during static initialisation. All four pads share one pair of functions and are
// told apart by the target name in the line.
int enter_targets() {
  for (const char* pad : {"pad0", "pad1", "pad2", "pad3"}) plat::script_target_add({pad, pad_check, pad_apply});
  plat::script_target_add({"di", di_check, di_apply});
  plat::script_target_add({"wmi", wmi_check, wmi_apply});
  plat::script_target_add({"wii", wii_check, wii_apply});
  return 1;
}

}  // namespace

// Referenced by the link (see platform/input/CMakeLists.txt), so the
// targets are entered in every program that uses the stand-in.
extern "C" const int zorvane_input_script_targets = enter_targets();
