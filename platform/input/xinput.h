/*
 * Gives callers a polled gamepad interface made of plain structs and status codes: the caller owns
 * the buffers and passes a slot number, with nothing to open or close. Capabilities tell what kind
 * of pad sits in a slot, state reads copy its controls, and vibration goes the other way.
 * Comparing dwPacketNumber between two reads shows whether the controls need a fresh look. Output
 * structs are filled only on ERROR_SUCCESS.
 */
#pragma once
// XInput as the engine calls it: state, capabilities and vibration of
// users 0 to 3. A user above 3 is refused with ERROR_BAD_ARGUMENTS; a user
// without a controller answers ERROR_DEVICE_NOT_CONNECTED. The packet
// number rises whenever the state changes.
#include "platform/common/types.h"

constexpr DWORD ERROR_BAD_ARGUMENTS = 160;
constexpr DWORD XUSER_MAX_COUNT = 4;

// One bit per button, combined in wButtons: A with up on the pad is 0x1001. Together the constants
// make 0xF3FF, leaving 0x0400 and 0x0800 unassigned.
constexpr WORD XINPUT_GAMEPAD_DPAD_UP = 0x0001;
constexpr WORD XINPUT_GAMEPAD_DPAD_DOWN = 0x0002;
constexpr WORD XINPUT_GAMEPAD_DPAD_LEFT = 0x0004;
constexpr WORD XINPUT_GAMEPAD_DPAD_RIGHT = 0x0008;
constexpr WORD XINPUT_GAMEPAD_START = 0x0010;
constexpr WORD XINPUT_GAMEPAD_BACK = 0x0020;
constexpr WORD XINPUT_GAMEPAD_LEFT_THUMB = 0x0040;
constexpr WORD XINPUT_GAMEPAD_RIGHT_THUMB = 0x0080;
constexpr WORD XINPUT_GAMEPAD_LEFT_SHOULDER = 0x0100;
constexpr WORD XINPUT_GAMEPAD_RIGHT_SHOULDER = 0x0200;
constexpr WORD XINPUT_GAMEPAD_A = 0x1000;
constexpr WORD XINPUT_GAMEPAD_B = 0x2000;
constexpr WORD XINPUT_GAMEPAD_X = 0x4000;
constexpr WORD XINPUT_GAMEPAD_Y = 0x8000;

constexpr DWORD XINPUT_FLAG_GAMEPAD = 0x00000001;
constexpr BYTE XINPUT_DEVTYPE_GAMEPAD = 0x01;
constexpr BYTE XINPUT_DEVSUBTYPE_GAMEPAD = 0x01;
constexpr BYTE XINPUT_DEVSUBTYPE_GUITAR = 0x06;
constexpr BYTE XINPUT_DEVSUBTYPE_GUITAR_ALTERNATE = 0x07;
constexpr BYTE XINPUT_DEVSUBTYPE_GUITAR_BASS = 0x0B;

struct XINPUT_GAMEPAD {
  WORD wButtons;
  BYTE bLeftTrigger;
  BYTE bRightTrigger;
  int16_t sThumbLX;
  int16_t sThumbLY;
  int16_t sThumbRX;
  int16_t sThumbRY;
};
// 2 + 1 + 1 + 4 * 2 = 12, so there is no padding and byte comparison of two pads is exact.
static_assert(sizeof(XINPUT_GAMEPAD) == 12);

struct XINPUT_STATE {
  DWORD dwPacketNumber;
  XINPUT_GAMEPAD Gamepad;
};

struct XINPUT_VIBRATION {
  WORD wLeftMotorSpeed;
  WORD wRightMotorSpeed;
};

struct XINPUT_CAPABILITIES {
  BYTE Type;
  BYTE SubType;
  WORD Flags;
  XINPUT_GAMEPAD Gamepad;
  XINPUT_VIBRATION Vibration;
};

DWORD XInputGetState(DWORD user, XINPUT_STATE* state);
DWORD XInputGetCapabilities(DWORD user, DWORD flags, XINPUT_CAPABILITIES* capabilities);
DWORD XInputSetState(DWORD user, XINPUT_VIBRATION* vibration);
