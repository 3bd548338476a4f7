// XInput users 0..3 over the device world.
#include <cstring>

#include "platform/input/internal.h"

using inputsa::world;
using inputsa::XUser;

DWORD XInputGetState(DWORD user, XINPUT_STATE* state) {
  if (user >= XUSER_MAX_COUNT || state == nullptr) return ERROR_BAD_ARGUMENTS;
  XUser& u = world().users[user];
  // Counts each call with valid arguments, including those that then report no controller.
  ++world().xinput_reads;
  // The planned failures are used up before the connection is looked at: with fail_state at 2, two
  // reads fail and the third gives the real answer. A failed read leaves the caller's struct
  // untouched.
  if (u.fail_state > 0) {
    --u.fail_state;
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  if (!u.connected) return ERROR_DEVICE_NOT_CONNECTED;
  state->dwPacketNumber = u.packet;
  state->Gamepad = u.pad;
  return ERROR_SUCCESS;
}

DWORD XInputGetCapabilities(DWORD user, DWORD flags, XINPUT_CAPABILITIES* capabilities) {
  // Flags may be 0 or XINPUT_FLAG_GAMEPAD; another bit is refused before a planned failure is used
  // up.
  if (user >= XUSER_MAX_COUNT || capabilities == nullptr || (flags & ~XINPUT_FLAG_GAMEPAD) != 0) {
    return ERROR_BAD_ARGUMENTS;
  }
  XUser& u = world().users[user];
  if (u.fail_caps > 0) {
    --u.fail_caps;
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  if (!u.connected) return ERROR_DEVICE_NOT_CONNECTED;
  *capabilities = XINPUT_CAPABILITIES{};
  capabilities->Type = XINPUT_DEVTYPE_GAMEPAD;
  capabilities->SubType = u.subtype;
  // The capabilities report the resolution of each control: all bits.
  capabilities->Gamepad = XINPUT_GAMEPAD{0xF3FF, 0xFF, 0xFF, -64, -64, -64, -64};
  capabilities->Vibration = u.rumble ? XINPUT_VIBRATION{0xFFFF, 0xFFFF} : XINPUT_VIBRATION{0, 0};
  return ERROR_SUCCESS;
}

DWORD XInputSetState(DWORD user, XINPUT_VIBRATION* vibration) {
  if (user >= XUSER_MAX_COUNT || vibration == nullptr) return ERROR_BAD_ARGUMENTS;
  // Logged before the connection test, so attempts on an empty slot show in the log too, though
  // they leave the stored vibration as it was.
  inputsa::log("XInputSetState " + std::to_string(user) + " " + std::to_string(vibration->wLeftMotorSpeed) + " " +
               std::to_string(vibration->wRightMotorSpeed));
  XUser& u = world().users[user];
  if (!u.connected) return ERROR_DEVICE_NOT_CONNECTED;
  u.vibration = *vibration;
  return ERROR_SUCCESS;
}

namespace plat::harness {

namespace {

// Out-of-range users give null, which turns the harness setters into no-ops and makes
// xinput_vibration return zero speeds.
XUser* user_of(int user) { return user >= 0 && user < 4 ? &world().users[user] : nullptr; }

}  // namespace

void xinput_connect(int user, PadKind kind, bool rumble) {
  XUser* u = user_of(user);
  if (u == nullptr) return;
  // Indexed by PadKind, so the order here must follow that enumeration.
  const BYTE subtypes[] = {XINPUT_DEVSUBTYPE_GAMEPAD, XINPUT_DEVSUBTYPE_GUITAR, XINPUT_DEVSUBTYPE_GUITAR_ALTERNATE,
                           XINPUT_DEVSUBTYPE_GUITAR_BASS};
  u->connected = true;
  u->subtype = subtypes[static_cast<int>(kind)];
  u->rumble = rumble;
  u->pad = XINPUT_GAMEPAD{};
  // The number goes on from its old value instead of restarting, so a reader that remembers the
  // last packet sees the reconnected pad as changed.
  ++u->packet;
}

void xinput_disconnect(int user) {
  if (XUser* u = user_of(user)) {
    u->connected = false;
    u->pad = XINPUT_GAMEPAD{};
  }
}

void xinput_hold(int user, WORD buttons, bool down) {
  XUser* u = user_of(user);
  if (u == nullptr) return;
  const WORD before = u->pad.wButtons;
  u->pad.wButtons = down ? static_cast<WORD>(before | buttons) : static_cast<WORD>(before & ~buttons);
  // Pressing a button already held changes nothing and keeps the packet. From 0x1000, pressing
  // 0x1001 gives 0x1001 and one new packet; releasing 0x0001 then gives 0x1000 and another.
  if (u->pad.wButtons != before) ++u->packet;
}

void xinput_axis(int user, PadAxis axis, int value) {
  XUser* u = user_of(user);
  if (u == nullptr) return;
  const XINPUT_GAMEPAD before = u->pad;
  // Values are clamped before narrowing, which would otherwise wrap: 40000 becomes 32767 for a
  // stick, and 300 becomes 255 for a trigger.
  auto thumb = [value] { return static_cast<int16_t>(value < -32768 ? -32768 : (value > 32767 ? 32767 : value)); };
  auto trigger = [value] { return static_cast<BYTE>(value < 0 ? 0 : (value > 255 ? 255 : value)); };
  switch (axis) {
    case PadAxis::LX: u->pad.sThumbLX = thumb(); break;
    case PadAxis::LY: u->pad.sThumbLY = thumb(); break;
    case PadAxis::RX: u->pad.sThumbRX = thumb(); break;
    case PadAxis::RY: u->pad.sThumbRY = thumb(); break;
    case PadAxis::LT: u->pad.bLeftTrigger = trigger(); break;
    case PadAxis::RT: u->pad.bRightTrigger = trigger(); break;
  }
  // Comparing bytes works because XINPUT_GAMEPAD has no padding. A value that clamps to the
  // current position does not raise the packet number.
  if (std::memcmp(&before, &u->pad, sizeof(before)) != 0) ++u->packet;
}

// The count replaces what was left of an earlier plan. State and capability calls have separate
// counters, so one can fail while the other still answers.
void xinput_fail(int user, bool state_call, int count) {
  if (XUser* u = user_of(user)) (state_call ? u->fail_state : u->fail_caps) = count;
}

XINPUT_VIBRATION xinput_vibration(int user) {
  XUser* u = user_of(user);
  return u != nullptr ? u->vibration : XINPUT_VIBRATION{};
}

int xinput_state_reads() { return world().xinput_reads; }

}  // namespace plat::harness
