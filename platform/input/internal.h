#pragma once
// The input stand-in's device world, shared by its API files. The world is
// kept apart from the API objects, so a script or a test changes devices
// while the program holds them.
#include <string>
#include <vector>

#include "platform/input/harness.h"

namespace inputsa {

struct XUser {
  bool connected = false;
  BYTE subtype = XINPUT_DEVSUBTYPE_GAMEPAD;
  bool rumble = true;
  XINPUT_GAMEPAD pad{};
  DWORD packet = 0;
  XINPUT_VIBRATION vibration{};
  int fail_state = 0;
  int fail_caps = 0;
};

enum class DiKind : uint8_t { Axis, Button, Pov };

struct DiObject {
  DiKind kind;
  const GUID* type;
  DWORD instance;  // per kind
  LONG value;      // axis: in the set range; button: 0 or 0x80; hat: hundredths of a degree or -1
  LONG min;
  LONG max;
  bool value_set;  // an axis never set rests at the centre of its range
  std::string name;
};

struct DiDevice {
  unsigned id = 0;
  GUID guid{};
  WORD vendor = 0;
  WORD product = 0;
  std::wstring name;
  std::vector<DiObject> objects;
  bool preferred = false;
  bool plugged = true;
  bool refuse_format = false;
  DWORD format_size = 0;
  int acquired_by = 0;   // open objects that hold it acquired
  unsigned unplugs = 0;  // times it was unplugged
};

struct WiiReader {
  uint16_t buttons = 0;
  wiimote::extension_type extension = wiimote::NONE;
  wiimote::joystick nunchuk{0, 0};
  bool c = false;
  bool z = false;
  uint16_t classic = 0;
  wiimote::joystick classic_l{0, 0};
  wiimote::joystick classic_r{0, 0};
  float trigger_l = 0;
  float trigger_r = 0;
  uint16_t guitar = 0;
  wiimote::joystick guitar_stick{0, 0};
  float whammy = 0;
  float pitch = 0;
};

enum class ObjectKind : uint8_t { DiInterface, DiDevice, DiJoyConfig, WmiLocator, WmiServices, WmiEnum, WmiObject };

struct World {
  XUser users[4];
  int xinput_reads = 0;
  std::vector<DiDevice> devices;
  int scans = 0;
  int devices_created = 0;
  std::vector<std::wstring> wmi_entries;
  bool wmi_fail[4] = {};
  int wmi_enumerations = 0;
  plat::harness::WiiPresence wii_presence = plat::harness::WiiPresence::Absent;
  bool wii_connected = false;   // a kit object holds the remote
  unsigned wii_generation = 0;  // bumped when the remote goes away
  WiiReader wii;
  int wii_attempts = 0;
  uint8_t wii_leds = 0;
  std::vector<std::string> log;
  int live[7] = {};
  bool summary_registered = false;
};

World& world();
void log(const std::string& entry);
void log(const char* entry);
void track(ObjectKind kind, int delta);
DiDevice* device_by_id(unsigned id);
DiDevice* device_by_guid(const GUID& guid);
std::string hex(unsigned value, int digits);

}  // namespace inputsa
