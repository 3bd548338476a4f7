#pragma once
// The Wii-remote kit: one object per remote. Connect takes any remote
// that answers; LEDs and the report type are sent to it; the kit's readers
// gather what the remote reports, and RefreshState hands that over to the
// public fields below, which change at no other time.
#include <cstdint>

class wiimote {
 public:
  // Remote buttons.
  static constexpr uint16_t kTwo = 0x0001;
  static constexpr uint16_t kOne = 0x0002;
  static constexpr uint16_t kB = 0x0004;
  static constexpr uint16_t kA = 0x0008;
  static constexpr uint16_t kMinus = 0x0010;
  static constexpr uint16_t kHome = 0x0080;
  static constexpr uint16_t kLeft = 0x0100;
  static constexpr uint16_t kRight = 0x0200;
  static constexpr uint16_t kDown = 0x0400;
  static constexpr uint16_t kUp = 0x0800;
  static constexpr uint16_t kPlus = 0x1000;
  // Classic controller buttons.
  static constexpr uint16_t kClassicUp = 0x0001;
  static constexpr uint16_t kClassicLeft = 0x0002;
  static constexpr uint16_t kClassicZR = 0x0004;
  static constexpr uint16_t kClassicX = 0x0008;
  static constexpr uint16_t kClassicA = 0x0010;
  static constexpr uint16_t kClassicY = 0x0020;
  static constexpr uint16_t kClassicB = 0x0040;
  static constexpr uint16_t kClassicZL = 0x0080;
  static constexpr uint16_t kClassicR = 0x0200;
  static constexpr uint16_t kClassicPlus = 0x0400;
  static constexpr uint16_t kClassicHome = 0x0800;
  static constexpr uint16_t kClassicMinus = 0x1000;
  static constexpr uint16_t kClassicL = 0x2000;
  static constexpr uint16_t kClassicDown = 0x4000;
  static constexpr uint16_t kClassicRight = 0x8000;
  // Guitar buttons.
  static constexpr uint16_t kGuitarStrumUp = 0x0001;
  static constexpr uint16_t kGuitarYellow = 0x0008;
  static constexpr uint16_t kGuitarGreen = 0x0010;
  static constexpr uint16_t kGuitarBlue = 0x0020;
  static constexpr uint16_t kGuitarRed = 0x0040;
  static constexpr uint16_t kGuitarOrange = 0x0080;
  static constexpr uint16_t kGuitarPlus = 0x0400;
  static constexpr uint16_t kGuitarMinus = 0x1000;
  static constexpr uint16_t kGuitarStrumDown = 0x4000;

  enum input_report : uint8_t {
    IN_BUTTONS = 0x30,
    IN_BUTTONS_ACCEL = 0x31,
    IN_BUTTONS_ACCEL_EXT = 0x35,
  };
  enum extension_type : uint8_t { NONE = 0, NUNCHUK, CLASSIC, GUITAR, PARTIALLY_INSERTED };
  static constexpr uint8_t LED1 = 0x1;

  struct joystick {
    float X;  // -1..1
    float Y;
  };

  wiimote();
  ~wiimote();
  wiimote(const wiimote&) = delete;
  wiimote& operator=(const wiimote&) = delete;

  // Connects to any remote that answers; false when none does.
  bool Connect();
  void Disconnect();
  bool IsConnected() const;
  void SetLEDs(uint8_t mask);
  void SetReportType(input_report type, bool continuous = false);
  input_report ReportType() const { return report_type_; }
  uint8_t LEDs() const { return leds_; }
  // Takes over what the readers gathered since the last call; returns
  // whether anything changed.
  bool RefreshState();

  // Public state, as of the last RefreshState.
  uint16_t Button = 0;
  struct {
    struct {
      float Pitch;  // degrees
      float Roll;
    } Orientation;
  } Acceleration{};
  extension_type ExtensionType = NONE;
  struct {
    joystick Joystick;
    bool C;
    bool Z;
  } Nunchuk{};
  struct {
    uint16_t Button;
    joystick JoystickL;
    joystick JoystickR;
    float TriggerL;  // 0..1
    float TriggerR;
  } ClassicController{};
  struct {
    uint16_t Button;
    joystick Joystick;
    float WhammyBar;  // 0..1
  } Guitar{};

 private:
  bool connected_ = false;
  uint8_t leds_ = 0;
  input_report report_type_ = IN_BUTTONS;
  unsigned id_ = 0;
};
