#pragma once
// DirectInput 8 as the engine calls it: the interface, the joystick
// configuration's preferred device, device enumeration, and per device its
// objects, properties, data formats, acquisition, polling and state.
//
// Rules kept: the cooperative level takes exactly one flag of each pair and
// a live window; a data format's size is a multiple of 4, its offsets lie
// inside it, axes and hats are 4-aligned, and every object it requires
// must exist; SetDataFormat, SetCooperativeLevel and SetProperty are
// refused while acquired; GetDeviceState takes exactly the format's size.
// An unplugged device answers DIERR_INPUTLOST once, then DIERR_NOTACQUIRED
// until it is plugged in again and acquired.
#include "platform/kernel/kernel.h"

constexpr DWORD DIRECTINPUT_VERSION = 0x0800;

constexpr HRESULT DI_OK = S_OK;
constexpr HRESULT DI_NOEFFECT = S_FALSE;
constexpr HRESULT DI_POLLEDDEVICE = 2;
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_NOINTERFACE = E_NOINTERFACE;
constexpr HRESULT DIERR_GENERIC = E_FAIL;
constexpr HRESULT DIERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DIERR_HANDLEEXISTS = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000Cu);
constexpr HRESULT DIERR_INPUTLOST = static_cast<HRESULT>(0x8007001Eu);
constexpr HRESULT DIERR_ACQUIRED = static_cast<HRESULT>(0x800700AAu);
constexpr HRESULT DIERR_NOTINITIALIZED = static_cast<HRESULT>(0x80070015u);
constexpr HRESULT DIERR_DEVICENOTREG = REGDB_E_CLASSNOTREG;
constexpr HRESULT DIERR_UNPLUGGED = static_cast<HRESULT>(0x80040209u);
constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = static_cast<HRESULT>(0x8007047Eu);
constexpr HRESULT DIERR_BETADIRECTINPUTVERSION = static_cast<HRESULT>(0x80070481u);
constexpr HRESULT DIERR_NOMOREITEMS = static_cast<HRESULT>(0x80070103u);
constexpr HRESULT DIERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);

constexpr DWORD DI8DEVCLASS_ALL = 0;
constexpr DWORD DI8DEVCLASS_GAMECTRL = 4;
constexpr DWORD DIEDFL_ALLDEVICES = 0x0;
constexpr DWORD DIEDFL_ATTACHEDONLY = 0x1;
constexpr BOOL DIENUM_STOP = 0;
constexpr BOOL DIENUM_CONTINUE = 1;

constexpr DWORD DISCL_EXCLUSIVE = 0x1;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x2;
constexpr DWORD DISCL_FOREGROUND = 0x4;
constexpr DWORD DISCL_BACKGROUND = 0x8;

// Object types: the kind bits, the instance in bits 8..23.
constexpr DWORD DIDFT_ALL = 0x00000000;
constexpr DWORD DIDFT_RELAXIS = 0x00000001;
constexpr DWORD DIDFT_ABSAXIS = 0x00000002;
constexpr DWORD DIDFT_AXIS = 0x00000003;
constexpr DWORD DIDFT_PSHBUTTON = 0x00000004;
constexpr DWORD DIDFT_TGLBUTTON = 0x00000008;
constexpr DWORD DIDFT_BUTTON = 0x0000000C;
constexpr DWORD DIDFT_POV = 0x00000010;
constexpr DWORD DIDFT_ANYINSTANCE = 0x00FFFF00;
constexpr DWORD DIDFT_OPTIONAL = 0x80000000;
constexpr DWORD DIDFT_MAKEINSTANCE(DWORD n) { return (n & 0xFFFF) << 8; }
constexpr DWORD DIDFT_GETINSTANCE(DWORD type) { return (type >> 8) & 0xFFFF; }
constexpr DWORD DIDF_ABSAXIS = 0x1;

// The object kinds, by their type ids. Our own values.
extern const GUID GUID_XAxis;
extern const GUID GUID_YAxis;
extern const GUID GUID_ZAxis;
extern const GUID GUID_RxAxis;
extern const GUID GUID_RyAxis;
extern const GUID GUID_RzAxis;
extern const GUID GUID_Slider;
extern const GUID GUID_Button;
extern const GUID GUID_Key;
extern const GUID GUID_POV;
extern const GUID GUID_Unknown;

extern const GUID IID_IDirectInput8A;
extern const GUID IID_IDirectInputDevice8A;
extern const GUID IID_IDirectInputJoyConfig8;

struct DIOBJECTDATAFORMAT {
  const GUID* pguid;  // the object kind, or null for any
  DWORD dwOfs;
  DWORD dwType;  // DIDFT_* kind | instance or DIDFT_ANYINSTANCE | DIDFT_OPTIONAL
  DWORD dwFlags;
};

struct DIDATAFORMAT {
  DWORD dwSize;     // sizeof(DIDATAFORMAT)
  DWORD dwObjSize;  // sizeof(DIOBJECTDATAFORMAT)
  DWORD dwFlags;    // DIDF_ABSAXIS
  DWORD dwDataSize;
  DWORD dwNumObjs;
  const DIOBJECTDATAFORMAT* rgodf;
};

// The standard extended joystick state and its format.
struct DIJOYSTATE2 {
  LONG lX;
  LONG lY;
  LONG lZ;
  LONG lRx;
  LONG lRy;
  LONG lRz;
  LONG rglSlider[2];
  DWORD rgdwPOV[4];
  BYTE rgbButtons[128];
  LONG lVX, lVY, lVZ, lVRx, lVRy, lVRz;
  LONG rglVSlider[2];
  LONG lAX, lAY, lAZ, lARx, lARy, lARz;
  LONG rglASlider[2];
  LONG lFX, lFY, lFZ, lFRx, lFRy, lFRz;
  LONG rglFSlider[2];
};
static_assert(sizeof(DIJOYSTATE2) == 272);
extern const DIDATAFORMAT c_dfDIJoystick2;

// Properties, by the small numbers that stand for their ids.
struct DIPROPHEADER {
  DWORD dwSize;
  DWORD dwHeaderSize;
  DWORD dwObj;
  DWORD dwHow;
};
constexpr DWORD DIPH_DEVICE = 0;
constexpr DWORD DIPH_BYOFFSET = 1;
constexpr DWORD DIPH_BYID = 2;
struct DIPROPRANGE {
  DIPROPHEADER diph;
  LONG lMin;
  LONG lMax;
};
struct DIPROPDWORD {
  DIPROPHEADER diph;
  DWORD dwData;
};
struct DIPROPSTRING {
  DIPROPHEADER diph;
  WCHAR wsz[MAX_PATH];
};
// Property ids are small numbers in pointer form; they are compared, never
// read through.
inline const GUID* const DIPROP_RANGE = reinterpret_cast<const GUID*>(uintptr_t{4});
inline const GUID* const DIPROP_PRODUCTNAME = reinterpret_cast<const GUID*>(uintptr_t{22});
inline const GUID* const DIPROP_VIDPID = reinterpret_cast<const GUID*>(uintptr_t{24});

struct DIDEVICEINSTANCEA {
  DWORD dwSize;
  GUID guidInstance;
  GUID guidProduct;  // Data1: vendor id | product id << 16
  DWORD dwDevType;
  char tszInstanceName[MAX_PATH];
  char tszProductName[MAX_PATH];
  GUID guidFFDriver;
  WORD wUsagePage;
  WORD wUsage;
};

struct DIDEVICEOBJECTINSTANCEA {
  DWORD dwSize;
  GUID guidType;
  DWORD dwOfs;
  DWORD dwType;
  DWORD dwFlags;
  char tszName[MAX_PATH];
};

struct DIJOYCONFIG {
  DWORD dwSize;
  GUID guidInstance;
  DWORD dwGain;
  char wszType[MAX_PATH];
};
constexpr DWORD DIJC_GUIDINSTANCE = 0x1;

using LPDIENUMDEVICESCALLBACKA = BOOL (*)(const DIDEVICEINSTANCEA* instance, LPVOID ref);
using LPDIENUMDEVICEOBJECTSCALLBACKA = BOOL (*)(const DIDEVICEOBJECTINSTANCEA* object, LPVOID ref);

class IDirectInputDevice8A : public IUnknown {
 public:
  virtual HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID ref, DWORD flags) = 0;
  virtual HRESULT GetProperty(const GUID* property, DIPROPHEADER* header) = 0;
  virtual HRESULT SetProperty(const GUID* property, const DIPROPHEADER* header) = 0;
  virtual HRESULT Acquire() = 0;
  virtual HRESULT Unacquire() = 0;
  virtual HRESULT GetDeviceState(DWORD size, LPVOID data) = 0;
  virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
  virtual HRESULT Poll() = 0;
};

class IDirectInputJoyConfig8 : public IUnknown {
 public:
  // Joystick `id`'s configuration; id 0 is the preferred joystick
  // (DIERR_NOMOREITEMS when none is set).
  virtual HRESULT GetConfig(UINT id, DIJOYCONFIG* config, DWORD flags) = 0;
};

class IDirectInput8A : public IUnknown {
 public:
  virtual HRESULT CreateDevice(const GUID& instance, IDirectInputDevice8A** device, IUnknown* outer) = 0;
  virtual HRESULT EnumDevices(DWORD device_class, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref, DWORD flags) = 0;
};

HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, const GUID& iid, LPVOID* out, IUnknown* outer);
