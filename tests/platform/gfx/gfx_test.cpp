/*
 * Exercises a headless Direct3D 9 implementation through its public interfaces, while a control
 * interface scripts device loss, removal, failures, adapters and modes. A test takes a factory,
 * makes a device from it, drives the device, and compares the returned codes with the harness's
 * counters, call log and rule violations. That harness state is global, so the fixture resets it
 * around each test and checks at the end that no object is still alive. A call meant to break a
 * rule is announced with expect_violation first and counted afterwards. Objects are released by
 * hand, usually the device before its factory.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/common/clock.h"
#include "platform/common/harness.h"
#include "platform/common/record_ring.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/harness.h"
#include "tests/platform/gfx/present_params.h"
#include "platform/kernel/harness.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/harness.h"
#include "platform/ui/ui.h"

namespace {

using plat::harness::GfxCall;
using plat::harness::GfxDeviceState;

using zvtest::fake_window;
using zvtest::windowed_params;

// Builds on the windowed parameters and changes what full screen needs. The refresh rate is set
// together with Windowed because a windowed device with a non-zero rate breaks a rule of its own
// (gfx.params.windowed_refresh). The size should be one the adapter enumerates, unless the test
// wants a refusal.
D3DPRESENT_PARAMETERS fullscreen_params(UINT w, UINT h) {
  D3DPRESENT_PARAMETERS p = windowed_params();
  p.BackBufferWidth = w;
  p.BackBufferHeight = h;
  p.Windowed = FALSE;
  p.FullScreen_RefreshRateInHz = 60;
  return p;
}

// The mode that goes with fullscreen_params: width, height and the 60 Hz rate have to agree
// between the two. The first field is the record's own size, which the Ex calls check.
D3DDISPLAYMODEEX mode_record(UINT w, UINT h) {
  return D3DDISPLAYMODEEX{sizeof(D3DDISPLAYMODEEX), w, h, 60, D3DFMT_A8R8G8B8, D3DSCANLINEORDERING_PROGRESSIVE};
}

class Gfx : public testing::Test {
 protected:
  void SetUp() override {
    // Virtual time moves under the test's control, which the vertical blank test needs for its
    // exact nanosecond positions.
    plat::harness::clock_set_mode(plat::ClockMode::Virtual);
    plat::harness::ui_reset();
    plat::harness::gfx_reset();
    // Several tests read single records back through gfx_calls, so the log is switched on here,
    // after the reset.
    plat::harness::gfx_log_enable(true);
    // The entry point test removes an export and then the whole module, so both ends of a test put
    // the modules back.
    plat::harness::restore_modules();
  }
  void TearDown() override {
    // Counted before the reset below, so that a reference a test forgot is reported against that
    // test.
    EXPECT_EQ(plat::harness::gfx_live_objects(), 0) << "objects left alive";
    plat::harness::gfx_reset();
    plat::harness::restore_modules();
    // Overrides go after the reset above; it is the gfx_reset in the next SetUp that runs without
    // them.
    plat::harness::settings_clear_overrides();
  }
  // Uses EXPECT because a gtest ASSERT cannot return from a function with a result. On failure the
  // caller gets whatever the call left in f, initially null. The caller owns the reference and
  // must release it.
  static IDirect3D9Ex* factory_ex() {
    IDirect3D9Ex* f = nullptr;
    EXPECT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &f), S_OK);
    return f;
  }
  // Takes the parameters by value since creation wants a pointer it may write through. No
  // full-screen mode is passed, so this serves windowed parameters only; full-screen tests call
  // CreateDeviceEx themselves.
  static IDirect3DDevice9Ex* device_ex(IDirect3D9Ex* f, D3DPRESENT_PARAMETERS p) {
    IDirect3DDevice9Ex* d = nullptr;
    EXPECT_EQ(f->CreateDeviceEx(0, D3DDEVTYPE_HAL, fake_window(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, nullptr, &d),
              S_OK);
    return d;
  }
  static IDirect3DDevice9* device_plain(IDirect3D9* f, D3DPRESENT_PARAMETERS p) {
    IDirect3DDevice9* d = nullptr;
    EXPECT_EQ(f->CreateDevice(0, D3DDEVTYPE_HAL, fake_window(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &d), S_OK);
    return d;
  }
  // Presents through the swap chain, as opposed to the device's own PresentEx. The chain is taken
  // and released on each call because a reference still held counts as a default-pool object and
  // would make a later reset fail.
  static void present(IDirect3DDevice9* d, HRESULT expected) {
    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(d->GetSwapChain(0, &chain), S_OK);
    EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), expected);
    chain->Release();
  }
};

// Walks the fallbacks in the order a loader meets them: wrong version, Ex refused at run time, Ex
// export absent, module absent.
TEST_F(Gfx, EntryPointsOfTheModuleAndTheirFallbacks) {
  HMODULE d3d9 = LoadLibraryA("d3d9.dll");
  ASSERT_NE(d3d9, nullptr);
  auto create_ex = reinterpret_cast<PFN_Direct3DCreate9Ex>(GetProcAddress(d3d9, "Direct3DCreate9Ex"));
  auto create = reinterpret_cast<PFN_Direct3DCreate9>(GetProcAddress(d3d9, "Direct3DCreate9"));
  ASSERT_NE(create_ex, nullptr);
  ASSERT_NE(create, nullptr);
  IDirect3D9Ex* ex = nullptr;
  EXPECT_EQ(create_ex(31, &ex), D3DERR_NOTAVAILABLE);  // wrong interface version
  EXPECT_EQ(create(31), nullptr);
  // Only the Ex factory becomes unavailable; the plain entry point goes on working, which is what
  // makes it a fallback.
  plat::harness::gfx_set_ex_available(false);
  EXPECT_EQ(create_ex(D3D_SDK_VERSION, &ex), D3DERR_NOTAVAILABLE);
  // ex started as null, and neither refused call may have stored anything in it.
  EXPECT_EQ(ex, nullptr);
  IDirect3D9* plain = create(D3D_SDK_VERSION);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plat::harness::gfx_live_objects("factory"), 1);
  // Release returns the references that remain, so zero shows the factory was held once.
  EXPECT_EQ(plain->Release(), 0u);

  plat::harness::remove_entry("d3d9.dll", "Direct3DCreate9Ex");
  // The lookup uses the handle loaded before the removal, so the removal also affects a module
  // that is already open.
  EXPECT_EQ(GetProcAddress(d3d9, "Direct3DCreate9Ex"), nullptr);
  plat::harness::remove_module("d3d9.dll");
  EXPECT_EQ(LoadLibraryA("d3d9.dll"), nullptr);
}

TEST_F(Gfx, AdaptersModesAndTheExFilter) {
  IDirect3D9Ex* f = factory_ex();
  ASSERT_EQ(f->GetAdapterCount(), 1u);
  D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(f->GetAdapterIdentifier(0, 0, &id), S_OK);
  EXPECT_STREQ(id.Description, "Headless Adapter");
  // With one adapter, index 1 is the first one out of range.
  EXPECT_EQ(f->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);

  const UINT n = f->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
  // Modes are listed per display format, and this format has none.
  EXPECT_EQ(f->GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
  const D3DDISPLAYMODEFILTER filter{sizeof(D3DDISPLAYMODEFILTER), D3DFMT_X8R8G8B8, D3DSCANLINEORDERING_PROGRESSIVE};
  ASSERT_EQ(f->GetAdapterModeCountEx(0, &filter), n);
  D3DDISPLAYMODE first{};
  // Asserting that mode 0 exists also protects the n - 1 below: with n at 0 the unsigned
  // subtraction would wrap to a huge index.
  ASSERT_EQ(f->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 0, &first), S_OK);
  EXPECT_EQ(first.Width, 640u);
  D3DDISPLAYMODE last{};
  ASSERT_EQ(f->EnumAdapterModes(0, D3DFMT_X8R8G8B8, n - 1, &last), S_OK);
  EXPECT_EQ(last.Width, 1920u);
  EXPECT_EQ(last.Height, 1080u);
  // Valid indices run from 0 to n - 1, so n itself is refused.
  EXPECT_EQ(f->EnumAdapterModes(0, D3DFMT_X8R8G8B8, n, &last), D3DERR_INVALIDCALL);

  D3DDISPLAYMODEEX ex{};
  ex.Size = sizeof(ex);
  ASSERT_EQ(f->EnumAdapterModesEx(0, &filter, 0, &ex), S_OK);
  EXPECT_EQ(ex.ScanLineOrdering, D3DSCANLINEORDERING_PROGRESSIVE);
  ex.Size = 20;  // the record's size must be given
  plat::harness::expect_violation("gfx.mode.record_size");
  EXPECT_EQ(f->EnumAdapterModesEx(0, &filter, 0, &ex), D3DERR_INVALIDCALL);

  plat::harness::gfx_vanish_mode(0, 1280, 720);
  // The count drops by exactly one, so the size was listed once for this format.
  EXPECT_EQ(f->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), n - 1);
  f->Release();
}

TEST_F(Gfx, AdaptersMapOntoTheMonitors) {
  plat::harness::monitors_set({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}},
                               {RECT{1920, 0, 3840, 1080}, RECT{1920, 0, 3840, 1080}}});
  // Taken by reference so that the two copies land in the harness's own list, giving three
  // adapters over two monitors.
  auto& adapters = plat::harness::gfx_adapters();
  adapters.push_back(adapters[0]);
  adapters.push_back(adapters[0]);
  IDirect3D9Ex* f = factory_ex();
  const HMONITOR first = MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONULL);
  // x 2000 lies in the second monitor, which covers 1920 up to 3840. DEFAULTTONULL gives null for
  // a point off both monitors instead of the nearest one, so a wrong layout cannot pass as a
  // match.
  const HMONITOR second = MonitorFromPoint(POINT{2000, 10}, MONITOR_DEFAULTTONULL);
  EXPECT_EQ(f->GetAdapterMonitor(0), first);
  EXPECT_EQ(f->GetAdapterMonitor(1), second);
  EXPECT_EQ(f->GetAdapterMonitor(2), second);  // more adapters than monitors share the last
  EXPECT_EQ(f->GetAdapterMonitor(3), nullptr);
  f->Release();
}

TEST_F(Gfx, ChecksAnswerAsScriptedAndFollowFormatRules) {
  IDirect3D9Ex* f = factory_ex();
  EXPECT_EQ(f->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, FALSE), S_OK);
  // A display format has no alpha channel, although the back buffer under an X8R8G8B8 display may
  // have one, as the check above shows.
  EXPECT_EQ(f->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, FALSE), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(f->CheckDeviceType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, FALSE), D3DERR_NOTAVAILABLE);
  // The last argument should be a depth format; a colour format there can match nothing.
  EXPECT_EQ(f->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8),
            D3DERR_NOTAVAILABLE);
  // From here this one check gives the scripted answer, whatever its arguments.
  plat::harness::gfx_script_check(plat::harness::GfxCheck::DeviceFormat, D3DERR_NOTAVAILABLE);
  EXPECT_EQ(f->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING,
                                 D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
            D3DERR_NOTAVAILABLE);
  DWORD levels = 0;
  EXPECT_EQ(f->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES, &levels),
            S_OK);
  // The level count is one past the highest quality allowed, so 1 permits quality 0 alone. Setting
  // it to 0 below makes the sample count itself unavailable.
  EXPECT_EQ(levels, 1u);
  plat::harness::gfx_set_multisample_quality(D3DMULTISAMPLE_4_SAMPLES, 0);
  EXPECT_EQ(f->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES, &levels),
            D3DERR_NOTAVAILABLE);
  D3DCAPS9 caps{};
  ASSERT_EQ(f->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), S_OK);
  // The low 16 bits hold the version, major in the high byte and minor in the low one: 0x0300 is
  // 3.0. The upper half tags the shader kind and is masked off.
  EXPECT_EQ(caps.PixelShaderVersion & 0xFFFF, 0x0300u);
  EXPECT_EQ(caps.TextureCaps & D3DPTEXTURECAPS_POW2, 0u);
  f->Release();
}

TEST_F(Gfx, TheSettingShapesTheWorld) {
  plat::harness::setting_override("ZORVANE_GPU", "sm2,adapters=2,lose-every=3");
  // SetUp has already reset the world without the override, so a second reset is needed for the
  // setting to take effect.
  plat::harness::gfx_reset();
  IDirect3D9Ex* f = factory_ex();
  EXPECT_EQ(f->GetAdapterCount(), 2u);
  D3DCAPS9 caps{};
  f->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  EXPECT_EQ(caps.VertexShaderVersion & 0xFFFF, 0x0200u);
  IDirect3DDevice9Ex* d = device_ex(f, windowed_params());
  std::vector<HRESULT> results;
  for (int i = 0; i < 4; ++i) results.push_back(d->PresentEx(nullptr, nullptr, nullptr, nullptr, 0));
  // The third present loses the device as lose-every=3 asks. The fourth fails too because nothing
  // has reset the device in between.
  EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_OK, D3DERR_DEVICELOST, D3DERR_DEVICELOST}));
  d->Release();
  f->Release();
}

// The answers of a device through loss, reset and removal, on both paths.
TEST_F(Gfx, LossAndResetOnThePlainPath) {
  IDirect3D9* f = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* d = device_plain(f, windowed_params());
  plat::harness::gfx_lose_at_present(2);
  present(d, S_OK);
  present(d, D3DERR_DEVICELOST);
  // A loss planned at a present can be reset at once, so the first check already says so;
  // gfx_lose_now below adds a wait.
  EXPECT_EQ(d->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  present(d, D3DERR_DEVICELOST);  // still lost until reset
  D3DPRESENT_PARAMETERS p = windowed_params();
  EXPECT_EQ(d->Reset(&p), S_OK);
  EXPECT_EQ(d->TestCooperativeLevel(), S_OK);
  present(d, S_OK);
  // Four presents were made, but the two that returned DEVICELOST are not counted.
  EXPECT_EQ(plat::harness::gfx_presents(), 2u);

  // Lost for two checks before it may be reset; a reset before that fails.
  plat::harness::gfx_lose_now(2);
  // This early reset does not use up one of the two checks: two DEVICELOST answers still follow
  // it.
  EXPECT_EQ(d->Reset(&p), D3DERR_DEVICELOST);
  EXPECT_EQ(d->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(d->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(d->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);

  // Scripted reset failures, then success.
  plat::harness::gfx_fail_resets(2, D3DERR_DEVICEHUNG);
  EXPECT_EQ(d->Reset(&p), D3DERR_DEVICEHUNG);
  EXPECT_EQ(d->Reset(&p), D3DERR_DEVICEHUNG);
  EXPECT_EQ(d->Reset(&p), S_OK);
  // Counts successful resets only: the one after the first loss and the last one here. The early
  // one and the two scripted failures are left out.
  EXPECT_EQ(plat::harness::gfx_device().resets, 2u);

  // The plain interface knows no removal: the device stays lost.
  plat::harness::gfx_remove_now();
  EXPECT_EQ(d->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(d->Reset(&p), D3DERR_DEVICELOST);
  present(d, D3DERR_DEVICELOST);
  d->Release();
  f->Release();
}

TEST_F(Gfx, LossAndRemovalOnTheExPath) {
  IDirect3D9Ex* f = factory_ex();
  IDirect3DDevice9Ex* d = device_ex(f, windowed_params());
  EXPECT_TRUE(plat::harness::gfx_device().ex);
  EXPECT_EQ(d->CheckDeviceState(nullptr), S_OK);
  plat::harness::gfx_lose_now(1);
  // The failed present does not use up the single lost check, which the next line still receives.
  EXPECT_EQ(d->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), D3DERR_DEVICELOST);
  EXPECT_EQ(d->CheckDeviceState(nullptr), D3DERR_DEVICELOST);
  // The Ex interface has no separate "not reset" answer here: readiness is a success code, so the
  // test asks for success and not for one exact value.
  EXPECT_TRUE(d3d_succeeded(d->CheckDeviceState(nullptr)));  // ready for a reset
  D3DPRESENT_PARAMETERS p = windowed_params();
  EXPECT_EQ(d->ResetEx(&p, nullptr), S_OK);
  EXPECT_EQ(d->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);

  plat::harness::gfx_remove_now();
  EXPECT_EQ(d->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), D3DERR_DEVICEREMOVED);
  EXPECT_EQ(d->CheckDeviceState(nullptr), D3DERR_DEVICEREMOVED);
  EXPECT_EQ(d->ResetEx(&p, nullptr), D3DERR_DEVICEREMOVED);
  // Removal is final for this device, reset included. Recovery means releasing it and creating
  // another from the same factory, as the rest of the test does.
  EXPECT_EQ(plat::harness::gfx_device().state, GfxDeviceState::Removed);
  d->Release();

  // While the display is unavailable nothing can be made.
  plat::harness::gfx_hold_lost(true);
  IDirect3DDevice9Ex* again = nullptr;
  EXPECT_EQ(f->CreateDeviceEx(0, D3DDEVTYPE_HAL, fake_window(), 0, &p, nullptr, &again), D3DERR_DEVICELOST);
  plat::harness::gfx_hold_lost(false);
  // One failure is scripted, so the first create below consumes it and the second succeeds.
  plat::harness::gfx_fail_creates(1, D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(f->CreateDeviceEx(0, D3DDEVTYPE_HAL, fake_window(), 0, &p, nullptr, &again), D3DERR_OUTOFVIDEOMEMORY);
  ASSERT_EQ(f->CreateDeviceEx(0, D3DDEVTYPE_HAL, fake_window(), 0, &p, nullptr, &again), S_OK);
  again->Release();
  f->Release();
}

// A present between BeginScene and EndScene is refused on both paths and
// never reaches the display, so it does not count towards a planned loss.
TEST_F(Gfx, PresentInsideASceneIsRefused) {
  IDirect3D9Ex* f = factory_ex();
  IDirect3DDevice9Ex* d = device_ex(f, windowed_params());
  // Two refused presents follow. If they counted, the loss would come too early and the present
  // after EndScene could not succeed.
  plat::harness::gfx_lose_at_present(2);
  ASSERT_EQ(d->BeginScene(), S_OK);
  plat::harness::expect_violation("gfx.scene.present_inside");
  EXPECT_EQ(d->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  present(d, D3DERR_INVALIDCALL);
  EXPECT_EQ(plat::harness::violation_count("gfx.scene.present_inside"), 2);
  EXPECT_EQ(plat::harness::gfx_presents(), 0u);
  ASSERT_EQ(d->EndScene(), S_OK);
  EXPECT_EQ(d->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
  // The second present to reach the display, and so the one that is lost; the display count stays
  // at 1.
  present(d, D3DERR_DEVICELOST);
  EXPECT_EQ(plat::harness::gfx_presents(), 1u);
  d->Release();
  f->Release();
}

TEST_F(Gfx, ResetIsRefusedWhileADefaultPoolObjectLives) {
  IDirect3D9Ex* f = factory_ex();
  IDirect3DDevice9Ex* d = device_ex(f, windowed_params());
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(d->GetSwapChain(0, &chain), S_OK);
  // The held chain reference is what counts here. When present has given its reference back, the
  // count is 0 although the chain itself lives on.
  EXPECT_EQ(plat::harness::gfx_default_pool_objects(), 1);
  D3DPRESENT_PARAMETERS p = windowed_params();
  plat::harness::expect_violation("gfx.reset.default_pool_alive");
  EXPECT_EQ(d->ResetEx(&p, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->Reset(&p), D3DERR_INVALIDCALL);
  // Both reset calls are held to the same rule, and one expectation covers the two violations.
  EXPECT_EQ(plat::harness::violation_count("gfx.reset.default_pool_alive"), 2);
  chain->Release();
  // Releasing the chain is all that was needed: the refused resets left the device working.
  EXPECT_EQ(d->ResetEx(&p, nullptr), S_OK);
  d->Release();
  f->Release();
}

// The device's swap chain is one object, made with the device and freed
// with it: taking it every frame, as the frame end does, and across a
// reset, hands out the same chain and makes nothing.
TEST_F(Gfx, OneSwapChainLivesAndDiesWithItsDevice) {
  IDirect3D9* f = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* d = device_plain(f, windowed_params());
  // The chain exists before anything has asked for it.
  EXPECT_EQ(plat::harness::gfx_live_objects("swap chain"), 1);
  D3DPRESENT_PARAMETERS p = windowed_params();
  for (int frame = 0; frame < 3; ++frame) {
    present(d, S_OK);
    // Resetting after the second present puts the third on the far side of the reset, so the
    // comparison of chains below spans it.
    if (frame == 1) {
      ASSERT_EQ(d->Reset(&p), S_OK);
    }
  }
  EXPECT_EQ(plat::harness::gfx_live_objects("swap chain"), 1);
  std::vector<uint32_t> chains;
  for (const auto& r : plat::harness::gfx_calls()) {
    // The log's object number identifies the chain presented, which shows identity without keeping
    // a reference that would block the reset.
    if (r.call == GfxCall::Present) chains.push_back(r.object);
  }
  ASSERT_EQ(chains.size(), 3u);
  EXPECT_EQ(chains[1], chains[0]);
  EXPECT_EQ(chains[2], chains[0]);
  EXPECT_EQ(plat::harness::gfx_default_pool_objects(), 0);
  d->Release();
  EXPECT_EQ(plat::harness::gfx_live_objects(), 1);  // the factory
  f->Release();
}

TEST_F(Gfx, ObjectsOfAReleasedDeviceAreStale) {
  IDirect3D9Ex* f = factory_ex();
  IDirect3DDevice9Ex* d = device_ex(f, windowed_params());
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(d->GetSwapChain(0, &chain), S_OK);
  EXPECT_EQ(plat::harness::gfx_live_objects(), 4);  // factory, device, swap chain, back buffer
  plat::harness::expect_violation("gfx.device.released_with_objects");
  plat::harness::expect_violation("gfx.object.stale");
  // Releasing the device while the chain is held is one violation; using the chain afterwards is
  // the other. The chain must still be released, or it would count as alive in TearDown.
  d->Release();
  EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(plat::harness::violation_count("gfx.object.stale"), 1);
  chain->Release();
  f->Release();
}

// Each case is built to break one rule, and the count under that rule's name shows that the
// refusal came from it and not from another check.
TEST_F(Gfx, ParametersThatBreakARuleAreRefused) {
  IDirect3D9Ex* f = factory_ex();
  struct Case {
    const char* rule;
    D3DPRESENT_PARAMETERS params;
    bool with_mode;
  };
  D3DPRESENT_PARAMETERS interval = windowed_params();
  // Windowed presentation allows the default, immediate and one-refresh intervals, not two.
  interval.PresentationInterval = D3DPRESENT_INTERVAL_TWO;
  D3DPRESENT_PARAMETERS quality = windowed_params();
  quality.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
  quality.MultiSampleQuality = 1;  // one level: only quality 0
  D3DPRESENT_PARAMETERS refresh = windowed_params();
  refresh.FullScreen_RefreshRateInHz = 60;
  const Case cases[] = {
      {"gfx.params.interval", interval, false},
      {"gfx.params.multisample_quality", quality, false},
      {"gfx.params.windowed_refresh", refresh, false},
      {"gfx.params.mode_not_enumerated", fullscreen_params(1000, 700), true},
      {"gfx.params.fullscreen_mode", fullscreen_params(1280, 720), false},
  };
  for (const Case& c : cases) {
    plat::harness::expect_violation(c.rule);
    // A copy, since the table is const and creation takes a pointer it may write through.
    D3DPRESENT_PARAMETERS p = c.params;
    // Made from the back buffer size so that the two agree. For 1000 x 700 that leaves the missing
    // mode as the only thing wrong, while 1280 x 720 fails because no mode is passed.
    D3DDISPLAYMODEEX mode = mode_record(p.BackBufferWidth, p.BackBufferHeight);
    IDirect3DDevice9Ex* d = nullptr;
    EXPECT_EQ(f->CreateDeviceEx(0, D3DDEVTYPE_HAL, fake_window(), 0, &p, c.with_mode ? &mode : nullptr, &d),
              D3DERR_INVALIDCALL)
        << c.rule;
    EXPECT_EQ(plat::harness::violation_count(c.rule), 1) << c.rule;
  }
  f->Release();
}

TEST_F(Gfx, AFullScreenDeviceHoldsTheDisplayModeUntilAVanishedModeRefusesIt) {
  IDirect3D9Ex* f = factory_ex();
  D3DPRESENT_PARAMETERS p = fullscreen_params(1280, 720);
  D3DDISPLAYMODEEX mode = mode_record(1280, 720);
  IDirect3DDevice9Ex* d = nullptr;
  ASSERT_EQ(f->CreateDeviceEx(0, D3DDEVTYPE_HAL, fake_window(), 0, &p, &mode, &d), S_OK);
  D3DDISPLAYMODE shown{};
  f->GetAdapterDisplayMode(0, &shown);
  EXPECT_EQ(shown.Width, 1280u);
  plat::harness::gfx_vanish_mode(0, 1280, 720);
  plat::harness::expect_violation("gfx.params.mode_not_enumerated");
  // The very parameters that made the device are refused now, because a reset checks the mode list
  // again. The device survives and can still go windowed below.
  EXPECT_EQ(d->ResetEx(&p, &mode), D3DERR_INVALIDCALL);
  D3DPRESENT_PARAMETERS w = windowed_params();
  EXPECT_EQ(d->ResetEx(&w, nullptr), S_OK);
  f->GetAdapterDisplayMode(0, &shown);
  EXPECT_EQ(shown.Width, 1920u);  // the desktop again
  d->Release();
  f->Release();
}

TEST_F(Gfx, CallsFromAnotherThreadAreViolations) {
  IDirect3D9Ex* f = factory_ex();
  IDirect3DDevice9Ex* d = device_ex(f, windowed_params());
  plat::harness::expect_violation("gfx.device.wrong_thread");
  // Joined before the count is read, so the violation has been recorded and the two threads do not
  // overlap.
  std::thread([d] { d->CheckDeviceState(nullptr); }).join();
  EXPECT_EQ(plat::harness::violation_count("gfx.device.wrong_thread"), 1);
  d->Release();
  f->Release();
}

TEST_F(Gfx, VerticalBlankIsTheLastTwentiethOfEachRefresh) {
  IDirect3D9Ex* f = factory_ex();
  IDirect3DDevice9Ex* d = device_ex(f, windowed_params());
  // The case times are measured from zero, so the clock has to start there.
  plat::harness::clock_reset();
  // At 60 Hz this is 16,666,666 ns. A twentieth is 833,333 ns, so the blank starts at 15,833,333
  // ns; the cases 1000 ns to either side bracket that edge.
  const uint64_t period = 1000000000ull / 60;
  D3DRASTER_STATUS s{};
  struct Case {
    uint64_t at;
    bool in_blank;
  };
  uint64_t now = 0;
  for (const Case& c : {Case{0, false}, Case{period / 2, false}, Case{period - period / 20 - 1000, false},
                        Case{period - period / 20 + 1000, true}, Case{period + 10, false}}) {
    // The clock takes a step, not a position. The cases must stay in ascending order, or this
    // unsigned difference would wrap.
    plat::harness::clock_advance_ns(c.at - now);
    now = c.at;
    ASSERT_EQ(d->GetRasterStatus(0, &s), S_OK);
    EXPECT_EQ(s.InVBlank != FALSE, c.in_blank) << c.at;
  }
  // The wait sleeps on the clock until the blank and no further.
  const uint64_t before = plat::clock_now_ns();
  // The last case left the clock 10 ns into the second refresh, so the wait is about 15,833,323
  // ns, just under the period allowed below.
  ASSERT_EQ(d->WaitForVBlank(0), S_OK);
  const uint64_t after = plat::clock_now_ns();
  EXPECT_LT(after - before, period);
  ASSERT_EQ(d->GetRasterStatus(0, &s), S_OK);
  EXPECT_TRUE(s.InVBlank);
  d->Release();
  f->Release();
}

TEST_F(Gfx, ExCallsOnAPlainDeviceAreViolations) {
  IDirect3D9Ex* f = factory_ex();
  // CreateDevice gives a plain device even from an Ex factory, so the kind follows the creating
  // call and not the factory.
  IDirect3DDevice9* plain = device_plain(f, windowed_params());
  auto* as_ex = static_cast<IDirect3DDevice9Ex*>(plain);  // the stand-in's class serves both
  plat::harness::expect_violation("gfx.device.ex_on_plain");
  EXPECT_EQ(as_ex->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_FALSE(plat::harness::gfx_device().ex);
  plain->Release();
  f->Release();
}

TEST_F(Gfx, CountsAreKeptPerFrameAndTheLogStampsFrames) {
  IDirect3D9Ex* f = factory_ex();
  IDirect3DDevice9Ex* d = device_ex(f, windowed_params());
  MSG msg;
  for (int frame = 0; frame < 3; ++frame) {
    // Draining the message queue is what moves the frame index on; without it all six presents
    // would fall into one frame.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    // One, two and three presents in turn, so that neighbouring frames cannot be confused: the
    // last has 3, the one before it 2, and the total is 6.
    for (int i = 0; i <= frame; ++i) d->PresentEx(nullptr, nullptr, nullptr, nullptr, 0);
  }
  const uint32_t last = plat::ui_frame_index();
  EXPECT_EQ(plat::harness::gfx_count_in_frame(last, GfxCall::PresentEx), 3u);
  EXPECT_EQ(plat::harness::gfx_count_in_frame(last - 1, GfxCall::PresentEx), 2u);
  EXPECT_EQ(plat::harness::gfx_count(GfxCall::PresentEx), 6u);
  uint32_t stamped = 0;
  for (const auto& r : plat::harness::gfx_calls()) {
    if (r.call == GfxCall::PresentEx && r.frame == last) ++stamped;
  }
  EXPECT_EQ(stamped, 3u);
  d->Release();
  f->Release();
  // Read after both releases, so it covers the device and the factory.
  EXPECT_EQ(plat::harness::gfx_count(GfxCall::Release), 2u);
}

// A log left on for longer than it keeps: the newest records, in order,
// and every older one counted as dropped.
TEST_F(Gfx, TheLogKeepsTheLastCallsAndCountsTheDroppedOnes) {
  IDirect3D9Ex* f = factory_ex();
  IDirect3DDevice9Ex* d = device_ex(f, windowed_params());
  // Records dropped plus records kept is the number logged so far, whatever creating the objects
  // added.
  const uint64_t before = plat::harness::gfx_calls_dropped() + plat::harness::gfx_calls().size();
  // More than the log holds, so the creation records are pushed out and only sets remain.
  const uint64_t sets = plat::kCallLogCapacity + 500;
  for (uint64_t i = 0; i < sets; ++i) d->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(i & 0xFF));
  const std::vector<plat::harness::GfxCallRecord> kept = plat::harness::gfx_calls();
  ASSERT_EQ(kept.size(), plat::kCallLogCapacity);
  // Everything logged, less the full log that is still kept.
  EXPECT_EQ(plat::harness::gfx_calls_dropped(), before + sets - plat::kCallLogCapacity);
  for (size_t k = 0; k < kept.size(); ++k) {
    // The oldest record kept is set number 500, as sets exceeds the capacity by 500; its value is
    // 500 & 0xFF = 244.
    const uint64_t i = sets - kept.size() + k;  // the set this record is of
    ASSERT_EQ(kept[k].call, GfxCall::SetRenderState) << k;
    ASSERT_EQ(kept[k].value, static_cast<uint32_t>(i & 0xFF)) << k;
  }
  d->Release();
  f->Release();
  // A full log goes on recording: the newest entry is the factory's release.
  EXPECT_EQ(plat::harness::gfx_calls().back().call, GfxCall::Release);
}

}  // namespace
