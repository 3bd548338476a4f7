#pragma once
// Input stand-in harness: the device world (XInput users, DirectInput
// devices, WMI entries, the Wii remote), faults and observation. Tests,
// and the input script's targets, only.
#include <string>
#include <vector>

#include "platform/input/dinput.h"
#include "platform/input/wiimote.h"
#include "platform/input/wmi.h"
#include "platform/input/xinput.h"

namespace plat::harness {

// Everything back to an empty world: no pads, devices, WMI entries or
// remote; faults, counters and the call log cleared. Objects the program
// still holds keep working against the empty world.
void input_reset();

// The call log: the outgoing calls that change or ask the world, one text
// each, such as "XInputSetState 0 0 65535", "wii SetLEDs 1",
// "wii SetReportType 0x35", "di EnumDevices", "di CreateDevice 2",
// "di SetDataFormat 2 80", "wmi Next 20". Per-frame reads (XInput state
// and capabilities, Poll, GetDeviceState, RefreshState) are counted, not
// logged.
std::vector<std::string> input_log();
void input_log_clear();
// True when some entry starts with the text.
bool input_log_has(const std::string& prefix);

// ---- XInput users 0..3 ----
enum class PadKind { Gamepad, Guitar6, Guitar7, Guitar11 };
void xinput_connect(int user, PadKind kind, bool rumble = true);
void xinput_disconnect(int user);
void xinput_hold(int user, WORD buttons, bool down);
enum class PadAxis { LX, LY, RX, RY, LT, RT };
void xinput_axis(int user, PadAxis axis, int value);
// The next `count` calls of that kind for the user fail (1167).
void xinput_fail(int user, bool state_call, int count);
XINPUT_VIBRATION xinput_vibration(int user);
int xinput_state_reads();

// ---- DirectInput devices ----
// Axis names: x y z rx ry rz slider (two sliders at most).
struct DiDeviceDesc {
  unsigned id = 0;
  GUID guid{};
  WORD vendor = 0;
  WORD product = 0;
  std::string name;  // UTF-8; the API hands it out as wide text
  std::vector<std::string> axes{"x", "y"};
  int buttons = 12;
  int hats = 1;
  bool preferred = false;
};
void di_attach(const DiDeviceDesc& desc);
void di_unplug(unsigned id);
void di_replug(unsigned id);
void di_refuse_format(unsigned id, bool refuse);  // custom formats refused
// Sets a value the device reports: an axis by name (in the range the
// program set), "hat" or "hat1".."hat3" (hundredths of a degree, -1
// centred), "b0".."b127" (0 up, else down). False for an unknown field.
bool di_set(unsigned id, const std::string& field, long value);
int di_scans();                 // EnumDevices calls
int di_devices_created();       // CreateDevice successes
bool di_acquired(unsigned id);  // some open device object holds it acquired
// The data size of the format last set on the device (0: none).
DWORD di_format_size(unsigned id);
// The range last set on an axis of the device, by name.
bool di_axis_range(unsigned id, const std::string& axis, LONG* min, LONG* max);

// ---- WMI ----
void wmi_entry(const std::string& device_id);  // a Win32_PNPEntity's DeviceID
enum class WmiFault { Com, Locator, Connect, Class };
void wmi_fail(WmiFault fault, bool on);
int wmi_enumerations();  // CreateInstanceEnum successes

// ---- The Wii remote ----
// Whether a remote answers Connect (ok), fails to (fail), or is absent.
enum class WiiPresence { Absent, Answers, Fails };
void wii_presence(WiiPresence presence);
void wii_drop();  // the connected remote goes away
void wii_extension(wiimote::extension_type type);
// Buttons by the kit's masks: the remote's, the classic controller's, the
// guitar's; the nunchuk's C and Z.
void wii_hold(uint16_t remote_buttons, bool down);
void wii_hold_classic(uint16_t buttons, bool down);
void wii_hold_guitar(uint16_t buttons, bool down);
void wii_hold_nunchuk(bool c_button, bool down);  // C, or else Z
// Sticks: 'l' the nunchuk's, the classic controller's left or the
// guitar's; 'r' the classic controller's right.
void wii_stick(char which, float x, float y);
void wii_trigger(char which, float v);  // 'l' or 'r', 0..1
void wii_whammy(float v);
void wii_pitch(float degrees);
int wii_connect_attempts();
uint8_t wii_leds();

// Objects of the stand-in still alive (DirectInput interfaces, devices and
// configuration objects; WMI locators, services, enumerators and class
// objects).
int input_live_objects();

}  // namespace plat::harness
