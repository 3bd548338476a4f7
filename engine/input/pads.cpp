// Pad slots and their back ends: XInput users 0-3, up to three DirectInput
// devices (with the known-device table and the raw-HID guitar), the WMI
// test that keeps XInput pads out of DirectInput, and the Wii remote.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>

#include "engine/core/arena.h"
#include "engine/core/window.h"
#include "engine/input/internal.h"
#include "platform/input/dinput.h"
#include "platform/input/wiimote.h"
#include "platform/input/wmi.h"
#include "platform/input/xinput.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/ui.h"

// Samples game pads through three back ends and converts each one's raw readings into a common
// PadState. input_pads_init opens the WMI and DirectInput sides, then each input_pads_sample call
// polls the hardware into g_xinput, g_dinput and g_remote and converts those records into
// g_pad_slots: slots 0-3 from XInput, 4-6 from DirectInput, 7 from the remote. DirectInput devices
// first pass through an 80-byte device frame, so table-driven, generic and raw-HID pads share one
// converter. Raw-HID reports arrive separately through input_raw_input_message and wait in the
// record until the next poll. The state is plain globals with no locking, so calls must not
// overlap.
PadSlot g_pad_slots[kPadSlots];
// Rebuilt by every input_pads_sample call, with the connected slot numbers in ascending order;
// count must be zeroed before the slots are walked.
PadConnectedList g_pad_connected;
// Four bytes per slot, copied from the slot's device row in this order: row, device class, prompt
// set, guitar kind. input_slot_words_refresh skips a disconnected slot, so the bytes of the last
// device stay there.
u8 g_slot_device_words[kPadSlots][4];

namespace {

bool succeeded(HRESULT hr) { return hr >= 0; }
bool failed(HRESULT hr) { return hr < 0; }

constexpr i32 kLeftDeadZone = 7849;
constexpr i32 kRightDeadZone = 8689;
constexpr u8 kTriggerThreshold = 30;
constexpr u32 kRemoteProductWord = 0x0306057Eu;  // 057e:0306, served by the remote's kit
constexpr u32 kDinputRecords = 3;
// The rescan limits count calls of dinput_rescan_step, not milliseconds. The cap is twenty times
// higher while a pad is connected, so a running game is seldom interrupted by a device
// enumeration.
constexpr u32 kRescanCapIdle = 900;
constexpr u32 kRescanCapPad = 18000;
constexpr u32 kIdentityCache = 64;
constexpr u32 kWmiBatch = 20;
constexpr LONG kWmiTimeoutMs = 10000;
constexpr u32 kFrameSize = 80;
constexpr u32 kReportSize = 128;

// Device-frame layout (byte offsets).
constexpr u32 kFrameAxisX = 0;
constexpr u32 kFrameAxisY = 4;
constexpr u32 kFrameAxisZ = 8;
constexpr u32 kFrameAxisRz = 12;
// One byte per button, pressed when the top bit is set. The 24 entries fill bytes 16 to 39 and end
// exactly where the trigger axis starts at 40.
constexpr u32 kFrameButtons = 16;
constexpr u32 kFrameTrigger = 40;
constexpr u32 kFrameHat = 44;
// Six 32-bit axes at 56, 60, up to 76, so the last one ends at byte 80, which is kFrameSize.
constexpr u32 kFrameExtra = 56;
// The midpoint of the 0 to 65534 range that axis_callback sets. input_axis_to_unit maps it to 0,
// so a missing axis reads as a stick at rest; a zero here would read as full deflection.
constexpr i32 kAxisAbsent = 0x7FFF;

constexpr u8 kLayoutTrigger = 1;
constexpr u8 kLayoutHat = 2;
constexpr u8 kLayoutExtra = 4;

constexpr u8 kAxisPresentX = 1;
constexpr u8 kAxisPresentY = 2;
constexpr u8 kAxisPresentZ = 4;
constexpr u8 kAxisPresentRx = 8;
constexpr u8 kAxisPresentRy = 16;
constexpr u8 kAxisPresentRz = 32;

// The last poll of one XInput user. When connected is 0 the other fields are left over from an
// earlier poll and must not be read.
struct XinputUser {
  u8 connected;
  u8 left_trigger;
  u8 right_trigger;
  u8 rumble;
  u32 buttons;  // pad bits
  i16 lx, ly, rx, ry;
  u32 subtype;
};

// One opened DirectInput device. A null device marks a free record; while device is set, row is
// expected to be set too, and the polling and slot code reads it without a test.
struct DinputRecord {
  GUID instance;
  IDirectInputDevice8A* device;
  const DeviceType* row;
  // Scale X, scale Y, offset X, offset Y for stick 0, then the same four for stick 1, as
  // dinput_to_pad applies them.
  f32 transform[8];
  u8 axis_flags;
  char product_name[128];
  // Pad bit for each frame button byte. An entry of kPadButtons or more means that the button is
  // ignored.
  const u8* button_map;
  u8 button_count;
  u8 layout_flags;
  // Set by dinput_poll when the device answered this time. A record can hold an open device and
  // still be inactive, for example after it is unplugged.
  u8 active;
  u8 generic;  // read through the standard extended format
  u8 frame[kFrameSize];
  u32 hid_product_word;
  // Matched against the device handle in each raw input message to find the record that the report
  // belongs to; null when registration failed.
  HANDLE raw_handle;
  u8 last_report[kReportSize];
};

struct DinputState {
  DinputRecord records[kDinputRecords];
  // One past the highest record in use, which is the bound for the polling loops.
  u8 count;
  u32 countdown;
  u32 interval;
  // Calls of dinput_rescan_step still to be skipped; the countdown stands still until this reaches
  // zero.
  u32 hold;
  IDirectInput8A* dinput;
  HWND window;
};

// Remembers the WMI verdict for up to 64 product words on each side. Scans repeat for as long as
// the game runs, and without the cache each one would enumerate all plug and play entities again
// for each attached device.
struct IdentityCache {
  u32 xinput[kIdentityCache];
  u8 xinput_count;
  u32 other[kIdentityCache];
  u8 other_count;
  IWbemLocator* locator;
  IWbemServices* services;
  BSTR class_name;
  u8 com_started;
};

XinputUser g_xinput[4];
// The records, the remote and the cache are made empty before main.
DinputState g_dinput;
IdentityCache g_wmi;
wiimote g_remote;

// ---- Conversions ------------------------------------------------------------------------------

void put_i32(u8* frame, u32 offset, i32 v) { std::memcpy(frame + offset, &v, 4); }
// Frame fields are reached through memcpy because the frame is a plain byte array, which gives no
// promise of alignment or type for a direct 32-bit read.
i32 get_i32(const u8* frame, u32 offset) {
  i32 v;
  std::memcpy(&v, frame + offset, 4);
  return v;
}

// A state with nothing held and the sticks at rest; the sticks keep their
// headings.
void clear_pad(PadState* p) {
  // The headings are saved because the assignment below wipes the whole state. They tell where a
  // stick last pointed, which has to outlive the moment it returns to rest.
  const StickState s0 = p->sticks[0];
  const StickState s1 = p->sticks[1];
  *p = PadState{};
  p->sticks[0].heading_x = s0.heading_x;
  p->sticks[0].heading_y = s0.heading_y;
  p->sticks[1].heading_x = s1.heading_x;
  p->sticks[1].heading_y = s1.heading_y;
}

// ---- XInput -----------------------------------------------------------------------------------

struct ButtonPair {
  WORD xinput;
  u32 bit;
};
constexpr ButtonPair kXinputButtons[] = {
    {XINPUT_GAMEPAD_DPAD_UP, kPadUp},
    {XINPUT_GAMEPAD_DPAD_DOWN, kPadDown},
    {XINPUT_GAMEPAD_DPAD_LEFT, kPadLeft},
    {XINPUT_GAMEPAD_DPAD_RIGHT, kPadRight},
    {XINPUT_GAMEPAD_START, kPadStart},
    {XINPUT_GAMEPAD_BACK, kPadBack},
    {XINPUT_GAMEPAD_LEFT_THUMB, kPadLThumb},
    {XINPUT_GAMEPAD_RIGHT_THUMB, kPadRThumb},
    {XINPUT_GAMEPAD_LEFT_SHOULDER, kPadLB},
    {XINPUT_GAMEPAD_RIGHT_SHOULDER, kPadRB},
    {XINPUT_GAMEPAD_A, kPadA},
    {XINPUT_GAMEPAD_B, kPadB},
    {XINPUT_GAMEPAD_X, kPadX},
    {XINPUT_GAMEPAD_Y, kPadY},
};

bool guitar_subtype(u32 subtype) {
  return subtype == XINPUT_DEVSUBTYPE_GUITAR || subtype == XINPUT_DEVSUBTYPE_GUITAR_ALTERNATE ||
         subtype == XINPUT_DEVSUBTYPE_GUITAR_BASS;
}

// Refreshes all four users. Both the state and the capabilities call must succeed, since the
// subtype and rumble flag come from the second; if either fails the user counts as disconnected
// for this poll.
void xinput_poll() {
  for (u32 user = 0; user < 4; ++user) {
    XinputUser& u = g_xinput[user];
    XINPUT_STATE state{};
    XINPUT_CAPABILITIES caps{};
    if (XInputGetState(user, &state) != ERROR_SUCCESS ||
        XInputGetCapabilities(user, XINPUT_FLAG_GAMEPAD, &caps) != ERROR_SUCCESS) {
      u.connected = 0;
      continue;
    }
    const XINPUT_GAMEPAD& g = state.Gamepad;
    u.connected = 1;
    u.left_trigger = g.bLeftTrigger;
    u.right_trigger = g.bRightTrigger;
    u.lx = g.sThumbLX;
    u.ly = g.sThumbLY;
    u.rx = g.sThumbRX;
    u.ry = g.sThumbRY;
    u.subtype = caps.SubType;
    u.rumble = caps.Vibration.wLeftMotorSpeed != 0 ? 1 : 0;
    u32 bits = 0;
    for (const ButtonPair& p : kXinputButtons) {
      if ((g.wButtons & p.xinput) != 0) bits |= 1u << p.bit;
    }
    // The same threshold is used by input_trigger_to_unit, so the button bit is set exactly when
    // the analog value is above zero: 30 gives neither, 31 gives the bit and 1/225.
    if (g.bLeftTrigger > kTriggerThreshold) bits |= 1u << kPadLT;
    if (g.bRightTrigger > kTriggerThreshold) bits |= 1u << kPadRT;
    u.buttons = bits;
  }
}

void xinput_to_pad(const XinputUser& u, PadState* p) {
  clear_pad(p);
  p->buttons = u.buttons;
  // Fills all analog values from the button bits first; the two trigger entries are then replaced
  // by their graded values, so this loop has to come before them.
  for (u32 i = 0; i < kPadButtons; ++i) p->analog[i] = ((u.buttons >> i) & 1) != 0 ? 1.0f : 0.0f;
  p->analog[kPadLT] = input_trigger_to_unit(u.left_trigger);
  p->analog[kPadRT] = input_trigger_to_unit(u.right_trigger);
  input_stick_set(&p->sticks[0], input_thumb_to_unit(u.lx, kLeftDeadZone), input_thumb_to_unit(u.ly, kLeftDeadZone));
  const f32 ry = input_thumb_to_unit(u.ry, kRightDeadZone);
  input_stick_set(&p->sticks[1], input_thumb_to_unit(u.rx, kRightDeadZone), ry);
  // For guitars the right stick's Y is also published in extra[0], the element that remote_to_pad
  // fills with the folded pitch.
  if (guitar_subtype(u.subtype)) p->extra[0] = ry;
  p->can_rumble = u.rumble;
}

// ---- WMI: is a product an XInput device? ----------------------------------------------------------

bool hex4(const WCHAR* p, u32* value) {
  u32 v = 0;
  for (int i = 0; i < 4; ++i) {
    const WCHAR c = p[i];  // a NUL is no digit, so the scan stops at the end
    u32 d;
    if (c >= L'0' && c <= L'9')
      d = static_cast<u32>(c - L'0');
    else if (c >= L'A' && c <= L'F')
      d = static_cast<u32>(c - L'A' + 10);
    else if (c >= L'a' && c <= L'f')
      d = static_cast<u32>(c - L'a' + 10);
    else
      return false;
    v = v * 16 + d;
  }
  *value = v;
  return true;
}

// A DeviceID names an XInput device of this product when it holds "IG_"
// and its VID_ and PID_ fields are four hexadecimal digits equal to the
// product word's. Anything shorter or malformed is some other device.
bool device_id_is_xinput(const WCHAR* id, u32 product_word) {
  if (std::wcsstr(id, L"IG_") == nullptr) return false;
  const WCHAR* vid = std::wcsstr(id, L"VID_");
  const WCHAR* pid = std::wcsstr(id, L"PID_");
  u32 v = 0;
  u32 p = 0;
  if (vid == nullptr || pid == nullptr || !hex4(vid + 4, &v) || !hex4(pid + 4, &p)) return false;
  // The product word has the vendor in the low half and the product in the high half: VID_1234
  // with PID_ABCD gives 0xABCD1234.
  return (v | (p << 16)) == product_word;
}

// Connects to the local WMI namespace in steps and returns at the first failure. What was obtained
// until then stays in g_wmi for input_wmi_release, and wmi_is_xinput checks for the two members it
// needs.
void wmi_open() {
  IdentityCache& w = g_wmi;
  const HRESULT hr = CoInitialize(nullptr);
  // Another layer may have made this thread's apartment multithreaded: COM
  // is there, but not ours to end.
  w.com_started = succeeded(hr) ? 1 : 0;
  // RPC_E_CHANGED_MODE means COM already runs here in the other apartment mode, so the work goes
  // on; com_started stays 0 so that input_wmi_release does not undo somebody else's
  // initialization.
  if (failed(hr) && hr != RPC_E_CHANGED_MODE) return;
  void* locator = nullptr;
  if (failed(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &locator))) return;
  w.locator = static_cast<IWbemLocator*>(locator);
  BSTR space = SysAllocString(L"\\\\.\\root\\cimv2");
  if (space == nullptr) return;
  IWbemServices* services = nullptr;
  const HRESULT connected = w.locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  SysFreeString(space);
  if (failed(connected) || services == nullptr) return;
  w.services = services;
  // WMI calls run under the caller's identity, so the proxy has to allow impersonation before the
  // first query is made through it.
  CoSetProxyBlanket(services, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  w.class_name = SysAllocString(L"Win32_PNPEntity");
}

// Looks in both caches, then walks the plug and play entities in batches of 20 until a DeviceID
// matches or the list ends. Without a WMI connection the answer is false and is not cached, so the
// product is treated as a DirectInput pad.
bool wmi_is_xinput(u32 product_word) {
  IdentityCache& w = g_wmi;
  for (u32 i = 0; i < w.xinput_count; ++i) {
    if (w.xinput[i] == product_word) return true;
  }
  for (u32 i = 0; i < w.other_count; ++i) {
    if (w.other[i] == product_word) return false;
  }
  if (w.services == nullptr || w.class_name == nullptr) return false;
  IEnumWbemClassObject* entries = nullptr;
  if (failed(w.services->CreateInstanceEnum(w.class_name, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                            nullptr, &entries)) ||
      entries == nullptr) {
    return false;
  }
  bool xinput = false;
  for (;;) {
    IWbemClassObject* batch[kWmiBatch] = {};
    ULONG got = 0;
    const HRESULT hr = entries->Next(kWmiTimeoutMs, kWmiBatch, batch, &got);
    // The whole batch is visited even after a match, because each object returned by Next holds a
    // reference that must be released here.
    for (ULONG i = 0; i < got && i < kWmiBatch; ++i) {
      VARIANT value;
      VariantInit(&value);
      if (succeeded(batch[i]->Get(L"DeviceID", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
          value.bstrVal != nullptr && device_id_is_xinput(value.bstrVal, product_word)) {
        xinput = true;
      }
      VariantClear(&value);
      batch[i]->Release();
    }
    // A batch with fewer than 20 entries, or a result other than WBEM_S_NO_ERROR, ends the walk.
    // With 45 entities the batches are 20, 20 and 5, and the third one stops it.
    if (xinput || hr != WBEM_S_NO_ERROR || got < kWmiBatch) break;
  }
  entries->Release();
  // When a list is full the verdict is still returned, but it is worked out anew at the next scan.
  if (xinput && w.xinput_count < kIdentityCache) w.xinput[w.xinput_count++] = product_word;
  if (!xinput && w.other_count < kIdentityCache) w.other[w.other_count++] = product_word;
  return xinput;
}

// ---- DirectInput ------------------------------------------------------------------------------

struct Found {
  GUID instance;
  u32 product_word;
  u8 preferred;
};

struct ScanContext {
  Found found[kDinputRecords];
  u32 count;
  GUID preferred;
  bool has_preferred;
};

// Collects candidates without opening them. The remote's product word is tested first, which
// spares it the WMI query, and XInput devices are dropped because they would otherwise fill two
// slots.
BOOL scan_callback(const DIDEVICEINSTANCEA* device, LPVOID ref) {
  auto* c = static_cast<ScanContext*>(ref);
  const u32 word = device->guidProduct.Data1;
  if (word == kRemoteProductWord || wmi_is_xinput(word)) return DIENUM_CONTINUE;
  c->found[c->count++] = Found{device->guidInstance, word,
                               static_cast<u8>(c->has_preferred && IsEqualGUID(c->preferred, device->guidInstance))};
  // Stopping as soon as the third entry is stored is what keeps the write above inside found;
  // there is no other bounds test.
  return c->count < kDinputRecords ? DIENUM_CONTINUE : DIENUM_STOP;
}

struct AxisContext {
  IDirectInputDevice8A* device;
  u8 flags;
};

// Records which axes the device has and gives each one the same range. Everything that reads the
// frame relies on 0 to 65534 with the centre at 32767.
BOOL axis_callback(const DIDEVICEOBJECTINSTANCEA* object, LPVOID ref) {
  auto* c = static_cast<AxisContext*>(ref);
  const GUID& t = object->guidType;
  if (IsEqualGUID(t, GUID_XAxis)) c->flags |= kAxisPresentX;
  if (IsEqualGUID(t, GUID_YAxis)) c->flags |= kAxisPresentY;
  if (IsEqualGUID(t, GUID_ZAxis)) c->flags |= kAxisPresentZ;
  if (IsEqualGUID(t, GUID_RxAxis)) c->flags |= kAxisPresentRx;
  if (IsEqualGUID(t, GUID_RyAxis)) c->flags |= kAxisPresentRy;
  if (IsEqualGUID(t, GUID_RzAxis)) c->flags |= kAxisPresentRz;
  DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), object->dwType, DIPH_BYID}, 0, 65534};
  c->device->SetProperty(DIPROP_RANGE, &range.diph);
  return DIENUM_CONTINUE;
}

// Tells which optional part of the frame an offset feeds, so that dinput_to_pad reads the trigger,
// hat and extra fields just for devices that fill them. Left at zero, a hat would read as "up" and
// a trigger as fully pressed.
u8 layout_flag(u32 offset) {
  if (offset == kFrameTrigger) return kLayoutTrigger;
  if (offset == kFrameHat) return kLayoutHat;
  if (offset >= kFrameExtra && offset <= kFrameExtra + 20) return kLayoutExtra;
  return 0;
}

const GUID* object_guid(u8 kind) {
  switch (kind) {
    case kObjX: return &GUID_XAxis;
    case kObjY: return &GUID_YAxis;
    case kObjZ: return &GUID_ZAxis;
    case kObjRx: return &GUID_RxAxis;
    case kObjRy: return &GUID_RyAxis;
    case kObjRz: return &GUID_RzAxis;
    case kObjSlider: return &GUID_Slider;
    case kObjButton: return &GUID_Button;
    case kObjKey: return &GUID_Key;
    case kObjHat: return &GUID_POV;
    default: return &GUID_Unknown;
  }
}

DWORD object_type(u8 kind) {
  if (kind == kObjButton || kind == kObjKey) return DIDFT_BUTTON | DIDFT_ANYINSTANCE;
  if (kind == kObjHat) return DIDFT_POV | DIDFT_ANYINSTANCE;
  return DIDFT_AXIS | DIDFT_ANYINSTANCE;
}

// The custom 80-byte format of a row's object list.
bool set_custom_format(IDirectInputDevice8A* device, const DeviceType& row) {
  DIOBJECTDATAFORMAT objects[32];
  // The cap keeps the object list inside the local array of 32.
  const u32 n = std::min<u32>(row.layout_count, 32);
  for (u32 i = 0; i < n; ++i) {
    const DeviceObjectEntry& e = row.objects[i];
    objects[i] =
        DIOBJECTDATAFORMAT{e.kind == kObjButton ? nullptr : object_guid(e.kind), e.offset, object_type(e.kind), 0};
  }
  const DIDATAFORMAT format{sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, kFrameSize, n, objects};
  return succeeded(device->SetDataFormat(&format));
}

// The fallback for unknown devices and for those that refuse their custom format. It uses row 0
// and an identity transform, and clears layout_flags because frame_from_joystate fills no trigger,
// hat or extra fields.
void set_generic(DinputRecord* r) {
  static const f32 kStandard[8] = {1, 1, 0, 0, 1, 1, 0, 0};
  r->row = &kDeviceTypes[0];
  r->generic = 1;
  r->button_map = kInputGenericButtonMap;
  // Four direction bytes followed by 20 buttons, as frame_from_joystate lays them out.
  r->button_count = 24;
  std::memcpy(r->transform, kStandard, sizeof(kStandard));
  r->layout_flags = 0;
  r->device->SetDataFormat(&c_dfDIJoystick2);
}

// Registers the raw-HID device of this product for raw input to the game
// window; its handle, or null.
HANDLE register_raw_device(u32 product_word) {
  UINT n = 0;
  // The first call, with a null list, just asks for the number of devices; the second one fills
  // the list.
  if (GetRawInputDeviceList(nullptr, &n, sizeof(RAWINPUTDEVICELIST)) != 0 || n == 0) return nullptr;
  ScratchScope scope;
  auto* list = static_cast<RAWINPUTDEVICELIST*>(mem_scratch_try(&g_arena, n * sizeof(RAWINPUTDEVICELIST), 8));
  if (list == nullptr) return nullptr;
  const UINT got = GetRawInputDeviceList(list, &n, sizeof(RAWINPUTDEVICELIST));
  if (got == static_cast<UINT>(-1)) return nullptr;
  for (UINT i = 0; i < got; ++i) {
    if (list[i].dwType != RIM_TYPEHID) continue;
    RID_DEVICE_INFO info{};
    info.cbSize = sizeof(info);
    UINT size = sizeof(info);
    if (GetRawInputDeviceInfoA(list[i].hDevice, RIDI_DEVICEINFO, &info, &size) == static_cast<UINT>(-1)) continue;
    if (info.dwType != RIM_TYPEHID || (info.hid.dwVendorId | (info.hid.dwProductId << 16)) != product_word) continue;
    // RIDEV_INPUTSINK delivers reports even when the window is not in the foreground, and requires
    // a target window. Registration is by usage page and usage, so similar devices report too; the
    // returned handle tells them apart.
    const RAWINPUTDEVICE device{info.hid.usUsagePage, info.hid.usUsage, RIDEV_INPUTSINK, g_main_window.window};
    if (!RegisterRawInputDevices(&device, 1, sizeof(device))) return nullptr;
    return list[i].hDevice;
  }
  return nullptr;
}

// Opens one device into an empty record. The record is left alone until CreateDevice has
// succeeded, so after a failure the slot stays free for the next candidate. The cooperative level
// and data format both have to be set before Acquire at the end.
void open_device(DinputRecord* r, const Found& f) {
  IDirectInputDevice8A* device = nullptr;
  if (failed(g_dinput.dinput->CreateDevice(f.instance, &device, nullptr)) || device == nullptr) {
    if (device != nullptr) device->Release();
    return;
  }
  *r = DinputRecord{};
  r->instance = f.instance;
  r->device = device;
  // Shared background access lets the pad be read although the window given here is a hidden one
  // that never gains focus.
  device->SetCooperativeLevel(g_dinput.window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
  AxisContext axes{device, 0};
  device->EnumObjects(axis_callback, &axes, DIDFT_AXIS);
  r->axis_flags = axes.flags;
  DIPROPDWORD vidpid{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 0};
  // Both sources put the vendor in the low half and the product in the high half, so the
  // enumerated word can stand in when the property is not available.
  const u32 word = succeeded(device->GetProperty(DIPROP_VIDPID, &vidpid.diph)) ? vidpid.dwData : f.product_word;
  DIPROPSTRING name{};
  name.diph = DIPROPHEADER{sizeof(DIPROPSTRING), sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
  if (succeeded(device->GetProperty(DIPROP_PRODUCTNAME, &name.diph))) {
    // At most 127 characters, whatever the device reports.
    name.wsz[MAX_PATH - 1] = L'\0';
    const int length = static_cast<int>(std::min<size_t>(std::wcslen(name.wsz), sizeof(r->product_name) - 1));
    // With an explicit length the conversion writes no terminator, so one byte is kept free and
    // the terminator is added below. An empty name skips the call, which rejects a zero length,
    // and a failed conversion ends as an empty name.
    const int made = length == 0 ? 0
                                 : WideCharToMultiByte(CP_ACP, 0, name.wsz, length, r->product_name,
                                                       static_cast<int>(sizeof(r->product_name) - 1), nullptr, nullptr);
    r->product_name[made > 0 ? made : 0] = '\0';
  }
  // The row is used below without a null test, so the lookup must supply one for unknown products
  // too.
  const DeviceType* row = input_device_type_find(word, r->product_name, static_cast<u32>(std::strlen(r->product_name)));
  r->row = row;
  std::memcpy(r->transform, row->transform, sizeof(r->transform));
  if (row->kind == kDeviceKindDirectInput && row->objects != nullptr) {
    if (set_custom_format(device, *row)) {
      r->button_map = row->button_map;
      r->button_count = row->button_count;
      for (u32 i = 0; i < row->layout_count; ++i) r->layout_flags |= layout_flag(row->objects[i].offset);
    } else {
      set_generic(r);
    }
  } else if (row->kind == kDeviceKindRawHid) {
    // The standard format only keeps the device present; its state comes
    // from its raw reports.
    device->SetDataFormat(&c_dfDIJoystick2);
    r->button_map = kInputIdentityButtonMap;
    r->button_count = 24;
    // The flags come from where the report map writes in the frame, not from the report bytes it
    // reads.
    for (u32 i = 0; i < row->layout_count; ++i) r->layout_flags |= layout_flag(row->report_map[i].frame_offset);
    r->hid_product_word = row->product_word;
    r->raw_handle = register_raw_device(row->product_word);
  } else {
    set_generic(r);
  }
  device->Acquire();
}

// Finds attached pads and opens those not yet held. Records are not closed here: an unplugged
// device keeps its slot until release_records, and when it returns under the same instance GUID it
// is already known, leaving dinput_poll to acquire it again.
void dinput_scan() {
  DinputState& d = g_dinput;
  if (d.dinput == nullptr) return;
  ScanContext c{};
  void* config = nullptr;
  if (succeeded(d.dinput->QueryInterface(IID_IDirectInputJoyConfig8, &config)) && config != nullptr) {
    auto* joy = static_cast<IDirectInputJoyConfig8*>(config);
    DIJOYCONFIG preferred{};
    preferred.dwSize = sizeof(preferred);
    if (succeeded(joy->GetConfig(0, &preferred, DIJC_GUIDINSTANCE))) {
      c.preferred = preferred.guidInstance;
      c.has_preferred = true;
    }
    joy->Release();
  }
  d.dinput->EnumDevices(DI8DEVCLASS_GAMECTRL, scan_callback, &c, DIEDFL_ATTACHEDONLY);
  for (u32 i = 0; i < c.count; ++i) {
    bool known = false;
    for (const DinputRecord& r : d.records)
      known = known || (r.device != nullptr && IsEqualGUID(r.instance, c.found[i].instance));
    if (known) continue;
    u32 slot = 0;
    while (slot < kDinputRecords && d.records[slot].device != nullptr) ++slot;
    if (slot == kDinputRecords) break;  // a fourth device is never opened
    open_device(&d.records[slot], c.found[i]);
    if (d.records[slot].device != nullptr) d.count = static_cast<u8>(std::max<u32>(d.count, slot + 1));
  }
}

bool any_slot_connected() {
  for (const PadSlot& s : g_pad_slots) {
    if (s.connected) return true;
  }
  return false;
}

// Spaces the scans further and further apart. From the initial interval of 4 the first step scans
// and sets 9, then 19, 39, 79 and so on up to the cap; a countdown of 9 means nine quiet calls
// before the tenth scans.
void dinput_rescan_step() {
  DinputState& d = g_dinput;
  if (d.hold != 0) {
    --d.hold;
  } else if (d.countdown != 0) {
    --d.countdown;
  } else {
    dinput_scan();
    // Slot flags are written at the end of input_pads_sample, so this sees the connections of the
    // previous sample.
    const u32 cap = any_slot_connected() ? kRescanCapPad : kRescanCapIdle;
    d.interval = std::min(2 * d.interval + 1, cap);
    d.countdown = d.interval;
  }
}

// The frame of a raw-HID device from its last report, through the map.
void frame_from_report(DinputRecord* r) {
  std::memset(r->frame, 0, sizeof(r->frame));
  // The axes start as absent because the map may not cover all four, and the zero left by memset
  // would push the stick to its limit.
  for (u32 axis : {kFrameAxisX, kFrameAxisY, kFrameAxisZ, kFrameAxisRz}) put_i32(r->frame, axis, kAxisAbsent);
  const DeviceType& row = *r->row;
  for (u32 i = 0; i < row.layout_count; ++i) {
    const RawReportEntry& e = row.report_map[i];
    // The modulo keeps any table value inside the 128-byte report buffer.
    const u8 byte = r->last_report[e.report_byte % kReportSize];
    // A single bit is widened to 0xFF so that it passes the 0x80 test for pressed buttons.
    const u8 value = e.whole != 0 ? byte : (((byte >> e.bit) & 1) != 0 ? 0xFF : 0);
    switch (e.target) {
      case 0: r->frame[e.frame_offset] = value; break;
      // Takes a signed byte to the axis range: -128 gives 0, 0 gives 32768 and 127 gives 65280.
      case 1: put_i32(r->frame, e.frame_offset, (static_cast<i32>(static_cast<i8>(value)) + 128) * 256); break;
      // Turns a hat step into hundredths of a degree, one turn ahead where needed: 0 becomes
      // 33750, which input_pov_to_dpad rounds to up, and 2 becomes 42750, which it wraps to right.
      // 15 is the centred value.
      case 2: put_i32(r->frame, e.frame_offset, value == 15 ? 0xFFFF : value * 4500 + 33750); break;
      default: break;
    }
  }
}

// The standard extended state into the device frame.
void frame_from_joystate(DinputRecord* r, const DIJOYSTATE2& js) {
  std::memset(r->frame, 0, sizeof(r->frame));
  put_i32(r->frame, kFrameAxisX, (r->axis_flags & kAxisPresentX) != 0 ? js.lX : kAxisAbsent);
  put_i32(r->frame, kFrameAxisY, (r->axis_flags & kAxisPresentY) != 0 ? js.lY : kAxisAbsent);
  put_i32(r->frame, kFrameAxisZ, (r->axis_flags & kAxisPresentZ) != 0 ? js.lZ : kAxisAbsent);
  put_i32(r->frame, kFrameAxisRz, (r->axis_flags & kAxisPresentRz) != 0 ? js.lRz : kAxisAbsent);
  bool dpad[4];
  // The return value can be ignored because a centred hat clears all four directions.
  input_pov_to_dpad(js.rgdwPOV[0], dpad);
  for (u32 i = 0; i < 4; ++i) r->frame[kFrameButtons + i] = dpad[i] ? 0x80 : 0;
  // Device button 0 lands at frame button 4, after the four directions; buttons from 20 on are
  // dropped.
  for (u32 i = 0; i < 20; ++i) r->frame[kFrameButtons + 4 + i] = js.rgbButtons[i];
}

void dinput_poll() {
  DinputState& d = g_dinput;
  for (u32 i = 0; i < d.count; ++i) {
    DinputRecord& r = d.records[i];
    if (r.device == nullptr) continue;
    HRESULT hr = r.device->Poll();
    if (failed(hr)) {
      // Poll fails once the device has been lost, so it is acquired again and tried one more time.
      // If that fails too the record is inactive until a later call succeeds.
      r.device->Acquire();
      hr = r.device->Poll();
    }
    r.active = succeeded(hr) ? 1 : 0;
    if (!r.active) continue;
    // Raw-HID pads still go through Poll above, which decides whether they are present; their
    // values come from the last stored report.
    if (r.row->kind == kDeviceKindRawHid) {
      frame_from_report(&r);
    } else if (!r.generic) {
      if (failed(r.device->GetDeviceState(kFrameSize, r.frame))) r.active = 0;
    } else {
      DIJOYSTATE2 js{};
      if (succeeded(r.device->GetDeviceState(sizeof(js), &js))) {
        frame_from_joystate(&r, js);
      } else {
        r.active = 0;
      }
    }
  }
}

// Converts a device frame to pad state in layers: buttons, shared trigger axis, hat, pressure
// axes, sticks and extra axes. Later layers may overwrite analog values set by earlier ones. The
// record must be active, otherwise the frame is out of date.
void dinput_to_pad(const DinputRecord& r, PadState* p) {
  clear_pad(p);
  for (u32 i = 0; i < r.button_count && i < 24; ++i) {
    const u8 bit = r.button_map[i];
    if (bit < kPadButtons && (r.frame[kFrameButtons + i] & 0x80) != 0) {
      p->analog[bit] = 1.0f;
      p->buttons |= 1u << bit;
    }
  }
  const DeviceType& row = *r.row;
  if ((r.layout_flags & kLayoutTrigger) != 0) {
    const f32 u = input_axis_to_unit(get_i32(r.frame, kFrameTrigger));
    // Both triggers share one axis, split at its centre: a raw 0 becomes -1 and reads as a full
    // right trigger, 65534 becomes 1 and reads as a full left one.
    if (u < 0) {
      p->buttons |= 1u << kPadRT;
      p->analog[kPadRT] = -u;
    } else if (u > 0) {
      p->buttons |= 1u << kPadLT;
      p->analog[kPadLT] = u;
    }
  }
  if ((r.layout_flags & kLayoutHat) != 0) {
    bool dpad[4];
    if (input_pov_to_dpad(static_cast<u32>(get_i32(r.frame, kFrameHat)), dpad)) {
      // The same order in which input_pov_to_dpad fills its array: up, right, down, left.
      const u32 bits[4] = {kPadUp, kPadRight, kPadDown, kPadLeft};
      for (u32 k = 0; k < 4; ++k) {
        if (dpad[k]) {
          p->buttons |= 1u << bits[k];
          p->analog[bits[k]] = 1.0f;
        }
      }
    }
  }
  if (row.kind == kDeviceKindDirectInput && row.axis_map != nullptr && !r.generic) {
    for (u32 i = 0; i < row.axis_count; ++i) {
      const i32 v = get_i32(r.frame, row.axis_map[i].offset);
      // Pressure runs backwards, with 0 as fully pressed and 65534 as released; 32767 gives about
      // 0.5. Just the analog value is replaced here, as the button bit comes from the button
      // bytes.
      p->analog[row.axis_map[i].pad_bit] = v < 1 ? 1.0f : (v >= 0xFFFE ? 0.0f : 1.0f - static_cast<f32>(v) / 65535.0f);
    }
  }
  const f32* t = r.transform;
  const f32 x = input_axis_to_unit(get_i32(r.frame, kFrameAxisX));
  const f32 y = input_axis_to_unit(get_i32(r.frame, kFrameAxisY));
  const f32 z = input_axis_to_unit(get_i32(r.frame, kFrameAxisZ));
  const f32 rz = input_axis_to_unit(get_i32(r.frame, kFrameAxisRz));
  // DirectInput's Y grows downward while the pad's grows upward, so Y is negated before it is
  // scaled and shifted.
  input_stick_set(&p->sticks[0], x * t[0] + t[2], -y * t[1] + t[3]);
  input_stick_set(&p->sticks[1], z * t[4] + t[6], -rz * t[5] + t[7]);
  if ((r.layout_flags & kLayoutExtra) != 0) {
    for (u32 i = 0; i < 6; ++i) p->extra[i] = input_axis_to_unit(get_i32(r.frame, kFrameExtra + 4 * i));
  }
}

// ---- The Wii remote ---------------------------------------------------------------------------------

bool remote_has_extension() {
  return g_remote.ExtensionType == wiimote::NUNCHUK || g_remote.ExtensionType == wiimote::CLASSIC ||
         g_remote.ExtensionType == wiimote::GUITAR;
}

// Keeps the report mode in step with the plugged extension, then reads the remote. While
// disconnected it tries to connect when the DirectInput countdown is at zero, which ties these
// attempts to the rescan pacing.
void remote_step() {
  if (g_remote.IsConnected()) {
    const wiimote::input_report mode =
        remote_has_extension() ? wiimote::IN_BUTTONS_ACCEL_EXT : wiimote::IN_BUTTONS_ACCEL;
    if (mode != g_remote.ReportType()) g_remote.SetReportType(mode, false);
    g_remote.RefreshState();
  } else if (g_dinput.countdown == 0) {
    if (g_remote.Connect()) g_remote.SetLEDs(wiimote::LED1);
  }
}

struct RemotePair {
  u16 mask;
  u32 bit;
};

void set_bits(PadState* p, u16 held, const RemotePair* pairs, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    if ((held & pairs[i].mask) != 0) p->buttons |= 1u << pairs[i].bit;
  }
}

// Gathers button bits and stick values according to the extension, then derives the shared parts
// once after the switch. A nunchuk goes through the default case, because the remote's own buttons
// stay in use with it.
void remote_to_pad(PadState* p) {
  clear_pad(p);
  f32 s0x = 0, s0y = 0, s1x = 0, s1y = 0;
  switch (g_remote.ExtensionType) {
    case wiimote::CLASSIC: {
      // Face buttons are matched by position, not by letter: the lower one, B here, becomes A, and
      // the right one, A here, becomes B.
      static constexpr RemotePair kClassic[] = {
          {wiimote::kClassicUp, kPadUp},       {wiimote::kClassicDown, kPadDown}, {wiimote::kClassicLeft, kPadLeft},
          {wiimote::kClassicRight, kPadRight}, {wiimote::kClassicB, kPadA},       {wiimote::kClassicA, kPadB},
          {wiimote::kClassicX, kPadY},         {wiimote::kClassicY, kPadX},       {wiimote::kClassicZL, kPadLT},
          {wiimote::kClassicZR, kPadRT},       {wiimote::kClassicL, kPadLB},      {wiimote::kClassicR, kPadRB},
          {wiimote::kClassicMinus, kPadBack},  {wiimote::kClassicPlus, kPadStart}};
      set_bits(p, g_remote.ClassicController.Button, kClassic, sizeof(kClassic) / sizeof(kClassic[0]));
      s0x = g_remote.ClassicController.JoystickL.X;
      s0y = g_remote.ClassicController.JoystickL.Y;
      s1x = g_remote.ClassicController.JoystickR.X;
      s1y = g_remote.ClassicController.JoystickR.Y;
      break;
    }
    case wiimote::GUITAR: {
      static constexpr RemotePair kGuitar[] = {
          {wiimote::kGuitarGreen, kPadA},    {wiimote::kGuitarRed, kPadB},          {wiimote::kGuitarYellow, kPadY},
          {wiimote::kGuitarBlue, kPadX},     {wiimote::kGuitarOrange, kPadLB},      {wiimote::kGuitarMinus, kPadBack},
          {wiimote::kGuitarPlus, kPadStart}, {wiimote::kGuitarStrumDown, kPadDown}, {wiimote::kGuitarStrumUp, kPadUp}};
      set_bits(p, g_remote.Guitar.Button, kGuitar, sizeof(kGuitar) / sizeof(kGuitar[0]));
      s0x = g_remote.Guitar.Joystick.X;
      s0y = g_remote.Guitar.Joystick.Y;
      s1x = g_remote.Guitar.WhammyBar;
      break;
    }
    default: {
      // The remote is held sideways.
      static constexpr RemotePair kRemote[] = {{wiimote::kRight, kPadUp},   {wiimote::kLeft, kPadDown},
                                               {wiimote::kUp, kPadLeft},    {wiimote::kDown, kPadRight},
                                               {wiimote::kTwo, kPadA},      {wiimote::kOne, kPadB},
                                               {wiimote::kA, kPadX},        {wiimote::kMinus, kPadY},
                                               {wiimote::kPlus, kPadStart}, {wiimote::kB, kPadLB}};
      set_bits(p, g_remote.Button, kRemote, sizeof(kRemote) / sizeof(kRemote[0]));
      if (g_remote.ExtensionType == wiimote::NUNCHUK) {
        if (g_remote.Nunchuk.C) p->buttons |= 1u << kPadRB;
        if (g_remote.Nunchuk.Z) p->buttons |= 1u << kPadRT;
        s0x = g_remote.Nunchuk.Joystick.X;
        s0y = g_remote.Nunchuk.Joystick.Y;
      }
      break;
    }
  }
  // Has to follow the switch, which sets bits alone, and precede the two classic triggers, whose
  // graded values replace the 0 or 1 written here.
  for (u32 i = 0; i < kPadButtons; ++i) p->analog[i] = ((p->buttons >> i) & 1) != 0 ? 1.0f : 0.0f;
  if (g_remote.ExtensionType == wiimote::CLASSIC) {
    p->analog[kPadLB] = g_remote.ClassicController.TriggerL;
    p->analog[kPadRB] = g_remote.ClassicController.TriggerR;
  }
  input_stick_set(&p->sticks[0], s0x, s0y);
  input_stick_set(&p->sticks[1], s1x, s1y);
  p->extra[0] = input_tilt_fold(g_remote.Acceleration.Orientation.Pitch);
  p->can_rumble = 1;
}

// Row numbers in kDeviceTypes. A nunchuk has no row of its own and shares the one for the bare
// remote.
i32 remote_row() {
  if (g_remote.ExtensionType == wiimote::CLASSIC) return 3;
  if (g_remote.ExtensionType == wiimote::GUITAR) return 9;
  return 2;
}

// Closes the devices and empties the records. The interface that created them stays, so
// input_pads_init can scan again after this.
void release_records() {
  for (DinputRecord& r : g_dinput.records) {
    if (r.device != nullptr) {
      r.device->Unacquire();
      r.device->Release();
    }
    r = DinputRecord{};
  }
  g_dinput.count = 0;
}

}  // namespace

// ---- Conversions ------------------------------------------------------------------------------------

void input_stick_set(StickState* s, f32 x, f32 y) {
  s->raw_x = x;
  s->raw_y = y;
  if (x == 0.0f && y == 0.0f) {
    s->x = 0.0f;
    s->y = 0.0f;
    s->magnitude = 0.0f;
    return;
  }
  const f32 length = std::sqrt(x * x + y * y);
  const f32 root = std::sqrt(length);
  if (length < 1.0f) {
    s->x = x;
    s->y = y;
    s->magnitude = root;
  } else {
    s->x = x / root;
    s->y = y / root;
    s->magnitude = 1.0f;
  }
  s->heading_x = x / root;
  s->heading_y = y / root;
}

// Maps 0 to 65534 onto -1 to 1 with a wide dead band: 24575 to 40959 gives 0, 40960 gives 1/24575
// and 65534 gives exactly 1. Values outside the range are clamped.
f32 input_axis_to_unit(i32 v) {
  if (v < 0) return -1.0f;
  if (v < 24575) return static_cast<f32>(v - 24575) / 24575.0f;
  if (v < 40960) return 0.0f;
  if (v < 65535) return static_cast<f32>(v - 40959) / 24575.0f;
  return 1.0f;
}

// The hat is in hundredths of a degree clockwise from up. A negative value or a low word of 0xFFFF
// means centred, and in that case the array is still cleared.
bool input_pov_to_dpad(u32 hat, bool directions[4]) {
  for (u32 i = 0; i < 4; ++i) directions[i] = false;
  if (static_cast<i32>(hat) < 0 || (hat & 0xFFFF) == 0xFFFF) return false;
  // 0 up, 1 up-right, 2 right, ... 7 left-up.
  static constexpr u8 kOctants[8] = {0x1, 0x3, 0x2, 0x6, 0x4, 0xC, 0x8, 0x9};
  // Adding half a step rounds to the nearest of eight directions, and the modulo wraps the top:
  // 35000 gives 37250 / 4500 = 8, which becomes 0, up.
  const u8 set = kOctants[((hat + 2250) / 4500) % 8];
  for (u32 i = 0; i < 4; ++i) directions[i] = ((set >> i) & 1) != 0;
  return true;
}

// Rescales what lies beyond the dead zone so that output starts from 0 at its edge. With a zone of
// 7849, 20308 gives 12459 / 24918 = 0.5.
f32 input_thumb_to_unit(i32 v, i32 dead_zone) {
  const f32 scale = 1.0f / static_cast<f32>(32767 - dead_zone);
  // The lowest 16-bit value lies one further from zero than the highest, so it is pinned; the
  // formula would go slightly past -1.
  if (v < -dead_zone) return v == -32768 ? -1.0f : static_cast<f32>(v + dead_zone) * scale;
  if (v <= dead_zone) return 0.0f;
  return static_cast<f32>(v - dead_zone) * scale;
}

f32 input_trigger_to_unit(u32 t) {
  if (t <= kTriggerThreshold) return 0.0f;
  if (t >= 255) return 1.0f;
  return static_cast<f32>(t - kTriggerThreshold) * (1.0f / 225.0f);
}

// Takes degrees from -180 to 180 and peaks at 90, folding back beyond it: 120 gives 60 / 90, about
// 0.67, and -135 gives -0.5.
f32 input_tilt_fold(f32 p) {
  const f32 a = std::fabs(p);
  const f32 folded = (a >= 90.0f ? 180.0f - a : a) / 90.0f;
  return p < 0 ? -folded : folded;
}

// Strength must lie between 0 and 1. The factor 65535.9 lets 1.0 truncate to 65535; the mask would
// wrap a larger product to a low speed. The first motor field is held at 0, so the strength drives
// the second one.
void input_set_rumble(u32 user, f32 strength) {
  XINPUT_VIBRATION v{0, static_cast<WORD>(static_cast<u32>(strength * 65535.9f) & 0xFFFF)};
  XInputSetState(user, &v);
}

// ---- Slots ------------------------------------------------------------------------------------------

i32 input_slot_device_type(u32 slot) {
  if (slot < 4) {
    const XinputUser& u = g_xinput[slot];
    if (!u.connected) return -1;
    return guitar_subtype(u.subtype) ? 5 : 4;
  }
  if (slot < 7) {
    const DinputRecord& r = g_dinput.records[slot - 4];
    if (slot - 4 >= g_dinput.count || r.device == nullptr || !r.active) return -1;
    return r.row->row;
  }
  if (slot == 7) return g_remote.IsConnected() ? remote_row() : -1;
  return -1;
}

void input_slot_words_refresh() {
  for (u32 s = 0; s < kPadSlots; ++s) {
    const i32 row = input_slot_device_type(s);
    if (row < 0) continue;
    const DeviceType& t = kDeviceTypes[row];
    g_slot_device_words[s][0] = t.row;
    g_slot_device_words[s][1] = t.device_class;
    g_slot_device_words[s][2] = t.prompt_set;
    g_slot_device_words[s][3] = static_cast<u8>(t.guitar_kind);
    g_input_slot_prompt_map[s] = input_prompt_map_for_row(t.row);
  }
}

// The order matters: open_device needs the window and scan_callback needs WMI, so both must exist
// before the first scan. If WMI came later, XInput pads would be opened through DirectInput as
// well.
void input_pads_init() {
  // input_dinput_init
  for (XinputUser& u : g_xinput) u = XinputUser{};
  release_records();
  g_dinput.countdown = 0;
  g_dinput.interval = 4;
  g_dinput.hold = 0;
  // A message-only window, never shown, which exists to give the devices a window for their
  // cooperative level.
  g_dinput.window = CreateWindowExA(0, "STATIC", "engine_pad_input_window", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleA(nullptr), nullptr);
  void* dinput = nullptr;
  if (succeeded(
          DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A, &dinput, nullptr))) {
    g_dinput.dinput = static_cast<IDirectInput8A*>(dinput);
  }
  wmi_open();
  dinput_scan();
  for (PadSlot& s : g_pad_slots) s = PadSlot{};
  g_pad_connected.count = 0;
}

void input_pads_sample() {
  xinput_poll();
  remote_step();
  dinput_rescan_step();
  dinput_poll();
  const bool clear = (input_options() & (1u << 9)) != 0;
  g_pad_connected.count = 0;
  for (u32 s = 0; s < kPadSlots; ++s) {
    PadSlot& slot = g_pad_slots[s];
    // Must be saved before the slot is converted, so that comparing the two states shows what
    // changed between samples.
    slot.previous = slot.current;
    u8 connected = 0;
    if (s < 4) {
      connected = g_xinput[s].connected;
      if (connected) xinput_to_pad(g_xinput[s], &slot.current);
    } else if (s < 7) {
      const DinputRecord& r = g_dinput.records[s - 4];
      connected = (s - 4 < g_dinput.count && r.device != nullptr && r.active) ? 1 : 0;
      if (connected) dinput_to_pad(r, &slot.current);
    } else {
      connected = g_remote.IsConnected() ? 1 : 0;
      if (connected) remote_to_pad(&slot.current);
    }
    if (!connected) clear_pad(&slot.current);
    slot.connected = connected;
    // Blanks the input, headings included, while the slot still counts as connected and stays in
    // the list.
    if (clear) slot.current = PadState{};
    if (connected) g_pad_connected.slots[g_pad_connected.count++] = static_cast<u8>(s);
  }
}

// Stores the newest report of a registered raw-HID pad for frame_from_report. The size is asked
// for first, and a message is dropped if it is too short for its header and the two counters
// behind it.
void input_raw_input_message(intptr_t raw_input) {
  const auto handle = reinterpret_cast<HRAWINPUT>(raw_input);
  UINT size = 0;
  if (GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0 ||
      size < sizeof(RAWINPUTHEADER) + 8) {
    return;
  }
  ScratchScope scope;
  auto* bytes = static_cast<u8*>(mem_scratch_try(&g_arena, size, 16));
  if (bytes == nullptr) return;
  UINT capacity = size;
  const UINT read = GetRawInputData(handle, RID_INPUT, bytes, &capacity, sizeof(RAWINPUTHEADER));
  if (read == static_cast<UINT>(-1) || read < sizeof(RAWINPUTHEADER) + 8) return;
  RAWINPUTHEADER header;
  std::memcpy(&header, bytes, sizeof(header));
  if (header.dwType != RIM_TYPEHID) return;
  u32 report_size = 0;
  u32 count = 0;
  std::memcpy(&report_size, bytes + sizeof(header), 4);
  std::memcpy(&count, bytes + sizeof(header) + 4, 4);
  // The reports must lie inside what was read; the last one is the newest.
  const u64 reports = static_cast<u64>(report_size) * count;
  if (report_size == 0 || count == 0 || sizeof(header) + 8 + reports > read) return;
  // Reports are packed back to back: with 3 reports of 10 bytes the last one starts 20 bytes in.
  const u8* last = bytes + sizeof(header) + 8 + static_cast<u64>(report_size) * (count - 1);
  // Longer reports are cut to the 128 bytes that a record holds.
  const u32 n = std::min<u32>(report_size, kReportSize);
  for (u32 i = 0; i < g_dinput.count; ++i) {
    DinputRecord& r = g_dinput.records[i];
    if (r.device == nullptr || r.row->kind != kDeviceKindRawHid || r.raw_handle != header.hDevice) continue;
    std::memcpy(r.last_report, last, n);
    // A shorter report leaves nothing of an older one behind.
    std::memset(r.last_report + n, 0, kReportSize - n);
  }
}

// Interfaces have to be released before COM is shut down, and COM is shut down just when
// wmi_open's own CoInitialize succeeded. Afterwards wmi_is_xinput answers false for every product,
// so no scan should follow until WMI is opened again.
void input_wmi_release() {
  IdentityCache& w = g_wmi;
  if (w.services != nullptr) w.services->Release();
  if (w.locator != nullptr) w.locator->Release();
  if (w.class_name != nullptr) SysFreeString(w.class_name);
  if (w.com_started) CoUninitialize();
  w = IdentityCache{};
}

// Devices are released before the interface that created them. With the pointer cleared, later
// scans return at once.
void input_dinput_release() {
  release_records();
  if (g_dinput.dinput != nullptr) g_dinput.dinput->Release();
  g_dinput.dinput = nullptr;
}

// Open devices were given this window for their cooperative level, so input_dinput_release belongs
// before this call.
void input_pad_window_destroy() {
  if (g_dinput.window != nullptr) DestroyWindow(g_dinput.window);
  g_dinput.window = nullptr;
}

// An index out of range and a free record both give an empty view, so callers may walk all indices
// without asking for the count.
DinputRecordView input_dinput_record(u32 index) {
  if (index >= kDinputRecords) return DinputRecordView{};
  const DinputRecord& r = g_dinput.records[index];
  if (r.device == nullptr) return DinputRecordView{};
  return DinputRecordView{1,      r.active, r.row->row, r.layout_flags, r.axis_flags, r.button_count, r.product_name,
                          r.frame};
}

u32 input_dinput_record_count() { return g_dinput.count; }
u32 input_dinput_rescan_interval() { return g_dinput.interval; }
u32 input_dinput_rescan_countdown() { return g_dinput.countdown; }
// Suspends scanning for this many rescan steps without altering the countdown, which then resumes
// where it stood; 0 lifts the hold.
void input_dinput_hold_rescans(u32 frames) { g_dinput.hold = frames; }
