// The Wii-remote kit over the device world. The world's reader state
// stands for what the kit's own threads gather; RefreshState hands it over.
// As on the remote, acceleration comes only with a report type that
// carries it (0x31, 0x35) and extension data only with 0x35.
#include <cstdio>
#include <string>

#include "platform/input/internal.h"

using inputsa::world;

wiimote::wiimote() = default;

// Releases the remote, so another object can connect once this one is gone.
wiimote::~wiimote() { Disconnect(); }

// Each call counts as an attempt, even when this object is already connected; that case returns
// true with no log entry and keeps the report type. Only one object can hold the remote, so a
// second one fails.
bool wiimote::Connect() {
  inputsa::World& w = world();
  ++w.wii_attempts;
  if (connected_ && IsConnected()) return true;
  if (w.wii_presence != plat::harness::WiiPresence::Answers || w.wii_connected) {
    inputsa::log("wii Connect failed");
    return false;
  }
  inputsa::log("wii Connect");
  w.wii_connected = true;
  connected_ = true;
  // Remembers which generation was joined. After wii_drop raises it from 0 to 1, an object holding
  // 0 stays disconnected even when another connects and sets the shared flag again.
  id_ = w.wii_generation;
  // Each new connection starts with buttons only, so SetReportType has to follow Connect.
  report_type_ = IN_BUTTONS;
  return true;
}

void wiimote::Disconnect() {
  if (!connected_) return;
  inputsa::World& w = world();
  // An object that lost the remote must not clear the shared flag, which may by then belong to
  // another object.
  if (IsConnected()) {
    inputsa::log("wii Disconnect");
    w.wii_connected = false;
  }
  connected_ = false;
}

bool wiimote::IsConnected() const {
  const inputsa::World& w = world();
  return connected_ && w.wii_connected && w.wii_generation == id_;
}

void wiimote::SetLEDs(uint8_t mask) {
  // Logged before the connection test, so calls without a remote show up too but change nothing.
  inputsa::log("wii SetLEDs " + std::to_string(mask));
  if (!IsConnected()) return;
  leds_ = mask;
  world().wii_leds = mask;
}

void wiimote::SetReportType(input_report type, bool continuous) {
  char text[48];
  std::snprintf(text, sizeof(text), "wii SetReportType 0x%02x%s", static_cast<unsigned>(type),
                continuous ? " continuous" : "");
  inputsa::log(text);
  if (!IsConnected()) return;
  report_type_ = type;
}

// True only when the remote's buttons or the extension type changed; movement of sticks, triggers,
// whammy or pitch alone returns false. Values the current report type does not carry keep what
// they last held.
bool wiimote::RefreshState() {
  if (!IsConnected()) return false;
  const inputsa::WiiReader& r = world().wii;
  const uint16_t before = Button;
  const extension_type ext_before = ExtensionType;
  Button = r.buttons;
  ExtensionType = r.extension;
  if (report_type_ == IN_BUTTONS_ACCEL || report_type_ == IN_BUTTONS_ACCEL_EXT) {
    Acceleration.Orientation.Pitch = r.pitch;
  }
  if (report_type_ == IN_BUTTONS_ACCEL_EXT) {
    Nunchuk.Joystick = r.nunchuk;
    Nunchuk.C = r.c;
    Nunchuk.Z = r.z;
    ClassicController.Button = r.classic;
    ClassicController.JoystickL = r.classic_l;
    ClassicController.JoystickR = r.classic_r;
    ClassicController.TriggerL = r.trigger_l;
    ClassicController.TriggerR = r.trigger_r;
    Guitar.Button = r.guitar;
    Guitar.Joystick = r.guitar_stick;
    Guitar.WhammyBar = r.whammy;
  }
  return before != Button || ext_before != ExtensionType;
}

namespace plat::harness {

void wii_presence(WiiPresence presence) { world().wii_presence = presence; }

// Held buttons and sticks survive the drop. Presence must be set to Answers before Connect works
// again.
void wii_drop() {
  inputsa::World& w = world();
  w.wii_connected = false;
  ++w.wii_generation;
  w.wii_presence = WiiPresence::Absent;
}

void wii_extension(wiimote::extension_type type) { world().wii.extension = type; }

void wii_hold(uint16_t buttons, bool down) {
  uint16_t& b = world().wii.buttons;
  // Touches only the named bits: holding 0x0C after 0x01 gives 0x0D, and releasing 0x04 leaves
  // 0x09.
  b = down ? static_cast<uint16_t>(b | buttons) : static_cast<uint16_t>(b & ~buttons);
}

void wii_hold_classic(uint16_t buttons, bool down) {
  uint16_t& b = world().wii.classic;
  b = down ? static_cast<uint16_t>(b | buttons) : static_cast<uint16_t>(b & ~buttons);
}

void wii_hold_guitar(uint16_t buttons, bool down) {
  uint16_t& b = world().wii.guitar;
  b = down ? static_cast<uint16_t>(b | buttons) : static_cast<uint16_t>(b & ~buttons);
}

void wii_hold_nunchuk(bool c_button, bool down) { (c_button ? world().wii.c : world().wii.z) = down; }

void wii_stick(char which, float x, float y) {
  inputsa::WiiReader& r = world().wii;
  if (which == 'r') {
    r.classic_r = {x, y};
    return;
  }
  r.nunchuk = {x, y};
  r.classic_l = {x, y};
  r.guitar_stick = {x, y};
}

void wii_trigger(char which, float v) { (which == 'r' ? world().wii.trigger_r : world().wii.trigger_l) = v; }
void wii_whammy(float v) { world().wii.whammy = v; }
void wii_pitch(float degrees) { world().wii.pitch = degrees; }
int wii_connect_attempts() { return world().wii_attempts; }
uint8_t wii_leds() { return world().wii_leds; }

}  // namespace plat::harness
