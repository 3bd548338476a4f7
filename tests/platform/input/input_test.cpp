// The input stand-in's own rules: XInput users, DirectInput devices, WMI and
// the Wii-remote kit, and its script targets.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/common/harness.h"
#include "platform/common/script.h"
#include "platform/input/harness.h"
#include "platform/kernel/harness.h"
#include "platform/ui/harness.h"
#include "platform/ui/ui.h"
#include "tests/support/heap_count.h"

namespace {

namespace h = plat::harness;

// Each test starts with the UI, the input world and the script queue reset, so pads, remotes and
// planned failures from one test can't reach the next. A test must also release the interfaces it
// obtains, because teardown counts the objects still alive.
class InputStandIn : public testing::Test {
 protected:
  void SetUp() override {
    h::ui_reset();
    h::input_reset();
    plat::script_clear();
  }
  void TearDown() override {
    // Locals of the test body, such as a Devices guard, are destroyed before this runs, so their
    // releases already show in the count. It is read ahead of the resets, so that it describes
    // what the test itself left behind.
    EXPECT_EQ(h::input_live_objects(), 0);
    plat::script_clear();
    h::input_reset();
    h::ui_reset();
  }
};

// ---- XInput ---------------------------------------------------------------------------------------

TEST_F(InputStandIn, XinputAnswersByUser) {
  XINPUT_STATE s{};
  XINPUT_CAPABILITIES c{};
  // User indexes run from 0 to 3. Index 4 is a bad argument, whereas index 0 with no pad is a
  // valid slot that reports not connected.
  EXPECT_EQ(XInputGetState(4, &s), ERROR_BAD_ARGUMENTS);
  EXPECT_EQ(XInputGetState(0, &s), ERROR_DEVICE_NOT_CONNECTED);
  h::xinput_connect(0, h::PadKind::Guitar11, false);
  ASSERT_EQ(XInputGetState(0, &s), ERROR_SUCCESS);
  // The number is saved, not compared with a constant: the test depends on whether it moves, not
  // on where it starts.
  const DWORD packet = s.dwPacketNumber;
  ASSERT_EQ(XInputGetCapabilities(0, XINPUT_FLAG_GAMEPAD, &c), ERROR_SUCCESS);
  EXPECT_EQ(c.SubType, XINPUT_DEVSUBTYPE_GUITAR_BASS);
  EXPECT_EQ(c.Vibration.wLeftMotorSpeed, 0);
  XInputGetState(0, &s);
  EXPECT_EQ(s.dwPacketNumber, packet) << "nothing changed";
  // Holding a button changes the pad's state, so the next read must carry a larger packet number.
  // A caller may skip its input work while the number stays the same.
  h::xinput_hold(0, XINPUT_GAMEPAD_A, true);
  XInputGetState(0, &s);
  EXPECT_GT(s.dwPacketNumber, packet);
  EXPECT_EQ(s.Gamepad.wButtons, XINPUT_GAMEPAD_A);
  // The fields are left motor, then right motor. The log line below therefore reads as user 0,
  // left 0, right 1000.
  XINPUT_VIBRATION v{0, 1000};
  EXPECT_EQ(XInputSetState(4, &v), ERROR_BAD_ARGUMENTS);
  EXPECT_EQ(XInputSetState(0, &v), ERROR_SUCCESS);
  EXPECT_EQ(h::xinput_vibration(0).wRightMotorSpeed, 1000);
  EXPECT_TRUE(h::input_log_has("XInputSetState 0 0 1000"));
  // The pad stays connected but its next two state reads fail. The third succeeds without a new
  // connect, which imitates a brief dropout.
  h::xinput_fail(0, true, 2);
  EXPECT_EQ(XInputGetState(0, &s), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(XInputGetState(0, &s), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(XInputGetState(0, &s), ERROR_SUCCESS);
}

// ---- DirectInput --------------------------------------------------------------------------------

struct Devices {
  IDirectInput8A* di = nullptr;
  IDirectInputDevice8A* device = nullptr;
  // The guard releases the device before the interface that created it. Because it runs on scope
  // exit, a failed ASSERT that leaves the test early still gives both references back.
  ~Devices() {
    if (device != nullptr) device->Release();
    if (di != nullptr) di->Release();
  }
};

// The same id yields the same description, so a test can call this again to get the GUID of a pad
// it attached earlier. Tests also rely on the axis list having no z.
h::DiDeviceDesc pad_desc(unsigned id) {
  h::DiDeviceDesc s;
  s.id = id;
  // The id is folded into the first GUID field to keep pads distinct: id 1 gives 0x778 and id 2
  // gives 0x779.
  s.guid = GUID{0x777u + id, 0, 0, {}};
  s.vendor = 0x1234;
  s.product = static_cast<WORD>(id);
  // The two trailing bytes are one UTF-8 character, U+00AE. The ANSI interface must return it as
  // the single byte AE, and the wide product name as one wide character.
  s.name = "Test Pad \xC2\xAE";
  s.axes = {"x", "y", "rz"};
  s.buttons = 4;
  // Pad 2 alone is marked preferred, which is what the joystick configuration lookup reports as
  // its first entry.
  s.preferred = id == 2;
  return s;
}

// The caller passes its vector through the reference argument. The record is copied because the
// pointer belongs to the enumeration, and continuing lets the enumeration reach the remaining
// devices.
BOOL collect(const DIDEVICEINSTANCEA* d, LPVOID ref) {
  static_cast<std::vector<DIDEVICEINSTANCEA>*>(ref)->push_back(*d);
  return DIENUM_CONTINUE;
}

TEST_F(InputStandIn, DirectInputCreatesOnlyVersion8AndListsAttachedDevices) {
  void* out = nullptr;
  // The version is refused even though the interface asked for is right. The next call has the
  // right version but an interface of another library, so the two checks are seen apart.
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, &out, nullptr), DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IWbemLocator, &out, nullptr), DIERR_NOINTERFACE);
  Devices d;
  ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, &out, nullptr), DI_OK);
  d.di = static_cast<IDirectInput8A*>(out);
  h::di_attach(pad_desc(1));
  h::di_attach(pad_desc(2));
  // Pad 1 is still described but no longer attached, so the attached-only listing must contain pad
  // 2 alone.
  h::di_unplug(1);
  std::vector<DIDEVICEINSTANCEA> found;
  ASSERT_EQ(d.di->EnumDevices(DI8DEVCLASS_GAMECTRL, collect, &found, DIEDFL_ATTACHEDONLY), DI_OK);
  ASSERT_EQ(found.size(), 1u);
  // Product 2 goes in the upper half and vendor 0x1234 in the lower: 2 << 16 is 0x00020000, which
  // together give 0x00021234.
  EXPECT_EQ(found[0].guidProduct.Data1, 0x00021234u) << "vendor | product << 16";
  EXPECT_STREQ(found[0].tszProductName, "Test Pad \xAE") << "the ANSI code page is Latin-1";
  EXPECT_EQ(h::di_scans(), 1);
  void* config = nullptr;
  ASSERT_EQ(d.di->QueryInterface(IID_IDirectInputJoyConfig8, &config), S_OK);
  auto* joy = static_cast<IDirectInputJoyConfig8*>(config);
  // The structure starts zeroed, so its dwSize is 0 and the first GetConfig is refused. Callers
  // must fill in the size before the call.
  DIJOYCONFIG c{};
  EXPECT_EQ(joy->GetConfig(0, &c, DIJC_GUIDINSTANCE), DIERR_INVALIDPARAM) << "dwSize";
  c.dwSize = sizeof(c);
  ASSERT_EQ(joy->GetConfig(0, &c, DIJC_GUIDINSTANCE), DI_OK);
  // Entry 0 is the preferred pad, id 2, and 0x777 + 2 is 0x779.
  EXPECT_EQ(c.guidInstance.Data1, 0x779u);
  joy->Release();
  IDirectInputDevice8A* dev = nullptr;
  EXPECT_EQ(d.di->CreateDevice(pad_desc(1).guid, &dev, nullptr), DIERR_DEVICENOTREG) << "unplugged";
}

// The game rescans for pads while none is there: it asks for the joystick
// configuration, lists the devices and tries the remote, again and again.
// While no test reads the log, that takes no heap call, and each answer is
// the one a fresh object would give.
TEST_F(InputStandIn, RescansWithNothingAttachedTakeNoHeapCall) {
  if (!test_heap_counted()) GTEST_SKIP() << "the heap calls are not counted in this build";
  void* out = nullptr;
  ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, &out, nullptr), DI_OK);
  auto* di = static_cast<IDirectInput8A*>(out);
  wiimote remote;
  // Recording is turned off for the measured rounds, since this test is about the calls themselves
  // and not about keeping a log of them.
  plat::harness::observe_records(false);
  uint64_t before = 0;
  for (int i = 0; i < 100; ++i) {
    // Rounds 0 and 1 may allocate while things are first set up. Counting starts at round 2, so 98
    // rounds must pass without a heap call.
    if (i == 2) before = test_heap_calls();
    void* config = nullptr;
    ASSERT_EQ(di->QueryInterface(IID_IDirectInputJoyConfig8, &config), S_OK);
    auto* joy = static_cast<IDirectInputJoyConfig8*>(config);
    DIJOYCONFIG c{};
    c.dwSize = sizeof(c);
    EXPECT_EQ(joy->GetConfig(0, &c, DIJC_GUIDINSTANCE), DIERR_NOMOREITEMS);
    EXPECT_EQ(joy->Release(), 1u) << "the interface keeps its own reference";
    // With nothing attached the callback must not run. If a device were listed, collect would
    // write through this null vector, so the null also guards that assumption.
    std::vector<DIDEVICEINSTANCEA>* none = nullptr;
    ASSERT_EQ(di->EnumDevices(DI8DEVCLASS_GAMECTRL, collect, none, DIEDFL_ATTACHEDONLY), DI_OK);
    EXPECT_FALSE(remote.Connect());
  }
  // The difference is taken before recording is turned on again, so that switching it back can't
  // add to the count.
  const uint64_t calls = test_heap_calls() - before;
  plat::harness::observe_records(true);
  EXPECT_EQ(calls, 0u);
  // Scans are counted even while recording is off, and the two warm-up rounds are included.
  EXPECT_EQ(h::di_scans(), 100);
  di->Release();
}

TEST_F(InputStandIn, DirectInputDevicesKeepTheirRules) {
  Devices d;
  void* out = nullptr;
  ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, &out, nullptr), DI_OK);
  d.di = static_cast<IDirectInput8A*>(out);
  h::di_attach(pad_desc(1));
  ASSERT_EQ(d.di->CreateDevice(pad_desc(1).guid, &d.device, nullptr), DI_OK);
  IDirectInputDevice8A* dev = d.device;
  // SetCooperativeLevel needs a real window handle. A message-only window provides one without
  // showing anything on screen.
  const HWND hidden = CreateWindowExA(0, "STATIC", "x", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  // The flags must name exactly one of exclusive and non-exclusive, and also say foreground or
  // background. This call names both of the first pair, and the next omits the second. The third
  // has valid flags but a handle that is no window, which gives a different error.
  EXPECT_EQ(dev->SetCooperativeLevel(hidden, DISCL_NONEXCLUSIVE | DISCL_EXCLUSIVE | DISCL_BACKGROUND),
            DIERR_INVALIDPARAM);
  EXPECT_EQ(dev->SetCooperativeLevel(hidden, DISCL_NONEXCLUSIVE), DIERR_INVALIDPARAM);
  EXPECT_EQ(dev->SetCooperativeLevel(reinterpret_cast<HWND>(0x9990), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), E_HANDLE);
  EXPECT_EQ(dev->SetCooperativeLevel(hidden, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
  EXPECT_EQ(dev->Acquire(), DIERR_INVALIDPARAM) << "no data format yet";
  // Formats: a size that is no multiple of 4, a misaligned axis, an object
  // past the end, an object the device lacks.
  const DIOBJECTDATAFORMAT x_axis[] = {{&GUID_XAxis, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0}};
  // An axis takes four bytes and must start at a multiple of four, so offset 2 is refused although
  // the object would fit in the 8-byte packet.
  const DIOBJECTDATAFORMAT odd_axis[] = {{&GUID_XAxis, 2, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0}};
  // The packet is 8 bytes long, so its last valid offset is 7 and a button at offset 8 lies just
  // outside.
  const DIOBJECTDATAFORMAT past_end[] = {{nullptr, 8, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0}};
  const DIOBJECTDATAFORMAT no_z[] = {{&GUID_ZAxis, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0}};
  // The optional flag turns a missing z axis from a refusal into a slot that is simply not fed. It
  // keeps its place at offset 0, and x follows at offset 4.
  const DIOBJECTDATAFORMAT optional_z[] = {{&GUID_ZAxis, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
                                           {&GUID_XAxis, 4, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0}};
  struct Case {
    DWORD size;
    const DIOBJECTDATAFORMAT* objects;
    DWORD count;
    HRESULT hr;
  };
  // The accepted row comes last on purpose: its format remains in force, and the state reads
  // further down depend on its 8-byte layout.
  const Case cases[] = {{6, x_axis, 1, DIERR_INVALIDPARAM},
                        {8, odd_axis, 1, DIERR_INVALIDPARAM},
                        {8, past_end, 1, DIERR_INVALIDPARAM},
                        {8, no_z, 1, DIERR_INVALIDPARAM},
                        {8, optional_z, 2, DI_OK}};
  for (const Case& c : cases) {
    const DIDATAFORMAT f{sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, c.size, c.count, c.objects};
    EXPECT_EQ(dev->SetDataFormat(&f), c.hr) << c.size << " " << c.count;
  }
  // The range applies to the device as a whole. It has to be set before Acquire, because an
  // acquired device refuses changes to both its properties and its format, as checked below.
  DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 0, 65534};
  EXPECT_EQ(dev->SetProperty(DIPROP_RANGE, &range.diph), DI_OK);
  ASSERT_EQ(dev->Acquire(), DI_OK);
  // A second Acquire is harmless: DI_NOEFFECT is a success code, so callers may acquire again
  // without tracking the state.
  EXPECT_EQ(dev->Acquire(), DI_NOEFFECT);
  EXPECT_EQ(dev->SetDataFormat(&c_dfDIJoystick2), DIERR_ACQUIRED);
  EXPECT_EQ(dev->SetProperty(DIPROP_RANGE, &range.diph), DIERR_ACQUIRED);
  uint8_t state[8];
  // Twelve is a multiple of four and larger than the packet, yet it is refused: the size must
  // equal the format's 8 bytes.
  EXPECT_EQ(dev->GetDeviceState(12, state), DIERR_INVALIDPARAM) << "the format's size only";
  h::di_set(1, "x", 70000);
  ASSERT_EQ(dev->GetDeviceState(8, state), DI_OK);
  int32_t z = 0;
  int32_t x = 0;
  // The offsets are those of the optional_z format. Copying avoids reading integers through a byte
  // array that may not be aligned for them.
  std::memcpy(&z, state, 4);
  std::memcpy(&x, state + 4, 4);
  EXPECT_EQ(z, 0) << "an optional object the device lacks";
  EXPECT_EQ(x, 65534) << "clamped to the range";
  // Unplugged: lost once, then not acquired until plugged in and acquired.
  h::di_unplug(1);
  // The first call after the unplug reports the loss and also ends the acquisition, so the second
  // one reports not acquired instead of repeating the loss.
  EXPECT_EQ(dev->Poll(), DIERR_INPUTLOST);
  EXPECT_EQ(dev->Poll(), DIERR_NOTACQUIRED);
  EXPECT_EQ(dev->Acquire(), DIERR_UNPLUGGED);
  // Plugging in again doesn't restore the acquisition. The program has to call Acquire, but the
  // data format set earlier survives and need not be set again.
  h::di_replug(1);
  EXPECT_EQ(dev->Poll(), DIERR_NOTACQUIRED);
  EXPECT_EQ(dev->Acquire(), DI_OK);
  EXPECT_EQ(dev->Poll(), DI_OK);
  EXPECT_TRUE(h::di_acquired(1));
  DIPROPDWORD vidpid{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 0};
  ASSERT_EQ(dev->GetProperty(DIPROP_VIDPID, &vidpid.diph), DI_OK);
  EXPECT_EQ(vidpid.dwData, 0x00011234u);
  DIPROPSTRING name{};
  name.diph = DIPROPHEADER{sizeof(DIPROPSTRING), sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
  ASSERT_EQ(dev->GetProperty(DIPROP_PRODUCTNAME, &name.diph), DI_OK);
  EXPECT_EQ(std::wstring(name.wsz), L"Test Pad \u00AE");
  dev->Unacquire();
  EXPECT_FALSE(h::di_acquired(1));
  DestroyWindow(hidden);
}

TEST_F(InputStandIn, TheStandardFormatReadsAbsentObjectsAsTheSystemDoes) {
  Devices d;
  void* out = nullptr;
  ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, &out, nullptr), DI_OK);
  d.di = static_cast<IDirectInput8A*>(out);
  h::di_attach(pad_desc(1));
  ASSERT_EQ(d.di->CreateDevice(pad_desc(1).guid, &d.device, nullptr), DI_OK);
  // The standard format names far more objects than this pad has. It is accepted because those
  // objects are optional, and the reads below show what their slots contain.
  ASSERT_EQ(d.device->SetDataFormat(&c_dfDIJoystick2), DI_OK);
  ASSERT_EQ(d.device->Acquire(), DI_OK);
  h::di_set(1, "b3", 1);
  h::di_set(1, "hat", 9000);
  h::di_set(1, "rz", 100);
  DIJOYSTATE2 js{};
  ASSERT_EQ(d.device->GetDeviceState(sizeof(js), &js), DI_OK);
  EXPECT_EQ(js.lX, 32767) << "an axis at rest: the middle of its range";
  EXPECT_EQ(js.lRz, 100);
  // An absent axis reads 0, unlike lX, which exists but was not moved and so rests at its middle.
  // A caller can't treat 0 as centred here.
  EXPECT_EQ(js.lZ, 0);
  EXPECT_EQ(js.rgdwPOV[0], 9000u);
  // A hat value of 0 means pointing up, so an absent hat needs a separate value or it would look
  // held.
  EXPECT_EQ(js.rgdwPOV[1], 0xFFFFFFFFu) << "absent hats are centred";
  // A pressed button sets the high bit of its byte. Field names count from zero, so b3 is the last
  // of the pad's four buttons.
  EXPECT_EQ(js.rgbButtons[3], 0x80);
  EXPECT_EQ(js.rgbButtons[4], 0);
}

// ---- WMI ------------------------------------------------------------------------------------------

TEST_F(InputStandIn, WmiHandsOutEntriesInBatchesAndMarksTheEnd) {
  // With 25 entries and batches of 20, the first batch is full and the second holds the remaining
  // 5. The separators are doubled in the stored text, and the read below expects them unchanged.
  for (int i = 0; i < 25; ++i) h::wmi_entry("ROOT\\\\ENTRY\\\\" + std::to_string(i));
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  void* out = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &out), S_OK);
  auto* locator = static_cast<IWbemLocator*>(out);
  IWbemServices* services = nullptr;
  // The namespace is checked when connecting: root\default is refused and root\cimv2 accepted. The
  // caller keeps ownership of the string and frees it after the call.
  BSTR wrong = SysAllocString(L"\\\\.\\root\\default");
  EXPECT_EQ(locator->ConnectServer(wrong, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services),
            WBEM_E_INVALID_NAMESPACE);
  SysFreeString(wrong);
  BSTR space = SysAllocString(L"\\\\.\\root\\cimv2");
  ASSERT_EQ(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK);
  SysFreeString(space);
  BSTR cls = SysAllocString(L"Win32_PNPEntity");
  IEnumWbemClassObject* e = nullptr;
  ASSERT_EQ(services->CreateInstanceEnum(cls, WBEM_FLAG_FORWARD_ONLY, nullptr, &e), S_OK);
  SysFreeString(cls);
  IWbemClassObject* batch[20] = {};
  ULONG got = 0;
  EXPECT_EQ(e->Next(10000, 20, batch, &got), WBEM_S_NO_ERROR);
  EXPECT_EQ(got, 20u);
  VARIANT v;
  VariantInit(&v);
  // Entries come back in the order they were added, so index 3 of the first batch is the entry
  // numbered 3.
  ASSERT_EQ(batch[3]->Get(L"DeviceID", 0, &v, nullptr, nullptr), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::wstring(v.bstrVal), L"ROOT\\\\ENTRY\\\\3");
  VariantClear(&v);
  EXPECT_EQ(batch[3]->Get(L"Name", 0, &v, nullptr, nullptr), WBEM_E_NOT_FOUND);
  // Each returned object carries a reference owned by the caller. They must be released before the
  // array is filled again, or the earlier pointers would be lost and the teardown count would not
  // be zero.
  for (ULONG i = 0; i < got; ++i) batch[i]->Release();
  EXPECT_EQ(e->Next(10000, 20, batch, &got), WBEM_S_FALSE) << "fewer than asked: the end";
  EXPECT_EQ(got, 5u);
  for (ULONG i = 0; i < got; ++i) batch[i]->Release();
  // The interfaces are released before COM is closed on this thread, and the balance then confirms
  // that the one CoInitialize was matched.
  e->Release();
  services->Release();
  locator->Release();
  CoUninitialize();
  EXPECT_EQ(h::com_balance(), 0);
}

// ---- The Wii-remote kit ---------------------------------------------------------------------------

TEST_F(InputStandIn, TheRemotesStateIsVisibleOnlyAfterARefresh) {
  wiimote remote;
  EXPECT_FALSE(remote.Connect()) << "no remote answers";
  h::wii_presence(h::WiiPresence::Answers);
  ASSERT_TRUE(remote.Connect());
  wiimote second;
  EXPECT_FALSE(second.Connect()) << "one remote, one owner";
  remote.SetReportType(wiimote::IN_BUTTONS_ACCEL);
  h::wii_hold(wiimote::kA, true);
  h::wii_pitch(30.0f);
  EXPECT_EQ(remote.Button, 0) << "gathered, not handed over";
  EXPECT_TRUE(remote.RefreshState());
  EXPECT_EQ(remote.Button, wiimote::kA);
  EXPECT_FLOAT_EQ(remote.Acceleration.Orientation.Pitch, 30.0f);
  h::wii_extension(wiimote::CLASSIC);
  h::wii_trigger('r', 0.5f);
  remote.RefreshState();
  // The extension's kind is known under either report type, but its readings arrive only with the
  // report that includes them. That is why the trigger still reads zero after this refresh.
  EXPECT_EQ(remote.ExtensionType, wiimote::CLASSIC);
  EXPECT_EQ(remote.ClassicController.TriggerR, 0.0f) << "extension data needs report 0x35";
  remote.SetReportType(wiimote::IN_BUTTONS_ACCEL_EXT);
  remote.RefreshState();
  EXPECT_FLOAT_EQ(remote.ClassicController.TriggerR, 0.5f);
  remote.SetLEDs(wiimote::LED1);
  EXPECT_EQ(h::wii_leds(), 1);
  EXPECT_TRUE(h::input_log_has("wii SetReportType 0x35"));
  h::wii_drop();
  // A lost connection shows at once, unlike button and motion data, which wait for a refresh.
  EXPECT_FALSE(remote.IsConnected());
  EXPECT_FALSE(remote.RefreshState());
}

// ---- Script targets ---------------------------------------------------------------------------------

TEST_F(InputStandIn, DeviceTargetsCheckTheirLines) {
  // Lines are only parsed here, not installed or run, so these cases cover wording and value
  // ranges and leave the devices untouched.
  struct Case {
    const char* line;
    const char* error;  // null: well formed
  };
  const Case cases[] = {
      {"1 pad0 connect guitar7 rumble=0", nullptr},
      {"1 pad3 hold A b start", nullptr},
      {"1 pad4 hold A", "unknown target \"pad4\""},
      {"1 pad1 connect drums", "pad1 connect takes gamepad, guitar6, guitar7 or guitar11"},
      {"1 pad1 hold Z", "pad1 hold takes buttons"},
      {"1 pad1 axis lt 256", "pad1 axis value out of range"},
      {"1 pad1 axis lx -32768", nullptr},
      {"1 pad2 fail caps n=3", nullptr},
      {"1 di attach 1 guid=0123-4567 vidpid=12ba:0100 name=\"Stage Guitar 3 for Console (R) 3\" axes=x,y,z,rz "
       "buttons=13 preferred",
       nullptr},
      {"1 di attach 1 vidpid=12ba:0100 axes=x,w", "\"w\" is no axis"},
      {"1 di attach 1 name=x", "di attach needs vidpid=VVVV:PPPP"},
      {"1 di attach 1 vidpid=12ba:0100 shiny", "\"shiny\" is not understood"},
      {"1 di state 1 x=100 b3=1 hat=-1", nullptr},
      {"1 di state 1 x", "di state takes FIELD=v words"},
      {"1 di refuse-format 2", nullptr},
      {"1 di unplug", "di unplug needs a device number"},
      {"1 wmi entry \"USB\\VID_045E&PID_028E&IG_00\\6&2B3A\"", nullptr},
      {"1 wmi fail locator off", nullptr},
      {"1 wmi fail network", "wmi fail takes com, locator, connect or class"},
      {"1 wii connect ok", nullptr},
      {"1 wii hold A classic.zl guitar.strumdown C", nullptr},
      {"1 wii hold turbo", "wii: \"turbo\" is no button"},
      {"1 wii stick r 0.5 -0.5", nullptr},
      {"1 wii stick 0.5", "wii stick takes an optional l or r, then x and y"},
      {"1 wii ext motionplus", "wii ext takes none, nunchuk, classic or guitar"},
  };
  for (const Case& c : cases) {
    std::vector<plat::ScriptLine> lines;
    std::string error;
    const bool ok = plat::script_parse(c.line, "d", &lines, &error);
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << c.line << ": " << error;
    } else {
      EXPECT_FALSE(ok) << c.line;
      // The expected text is searched for within the message, so the parser may add context such
      // as a source name around it.
      EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    }
  }
}

TEST_F(InputStandIn, TheBuilderAndTheTextDriveTheSameWorld) {
  plat::ScriptBuilder b;
  b.at(1).pad(1).connect("gamepad").pad(1).hold({"A", "X"}).pad(1).axis("rx", -300);
  // The name contains spaces, so the builder's text has to keep it as one word for the parser. The
  // product name read at the end proves that it survived the round trip.
  b.at(1).di("attach", {"5", "vidpid=1bad:0004", "name=Stage Guitar Controller for Console W", "axes=z", "buttons=13"});
  b.at(1).wmi("entry", {"USB\\VID_1BAD&PID_0004\\1"});
  b.at(1).wii().connect(true).wii().ext("guitar").wii().whammy(0.25);
  std::vector<plat::ScriptLine> parsed;
  std::string error;
  ASSERT_TRUE(plat::script_parse(b.text(), "text", &parsed, &error)) << error << "\n" << b.text();
  ASSERT_TRUE(plat::script_install(parsed, &error)) << error;
  // Installing only queues the lines. The devices appear once frame 1, the frame given to at(1),
  // has run.
  plat::script_run_frame(1);
  XINPUT_STATE s{};
  ASSERT_EQ(XInputGetState(1, &s), ERROR_SUCCESS);
  EXPECT_EQ(s.Gamepad.wButtons, XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_X);
  EXPECT_EQ(s.Gamepad.sThumbRX, -300);
  wiimote remote;
  ASSERT_TRUE(remote.Connect());
  // This report type must be chosen before the refresh, or the whammy bar would not be delivered.
  remote.SetReportType(wiimote::IN_BUTTONS_ACCEL_EXT);
  remote.RefreshState();
  EXPECT_EQ(remote.ExtensionType, wiimote::GUITAR);
  EXPECT_FLOAT_EQ(remote.Guitar.WhammyBar, 0.25f);
  Devices d;
  void* out = nullptr;
  ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, &out, nullptr), DI_OK);
  d.di = static_cast<IDirectInput8A*>(out);
  std::vector<DIDEVICEINSTANCEA> found;
  d.di->EnumDevices(DI8DEVCLASS_GAMECTRL, collect, &found, DIEDFL_ATTACHEDONLY);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_STREQ(found[0].tszProductName, "Stage Guitar Controller for Console W");
}

}  // namespace
