// The Direct3D 9 stand-in's factory: the two entry points of "d3d9.dll",
// adapters, their modes and caps, the scripted Check* answers and device
// creation.
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/common/violations.h"
#include "platform/gfx/internal.h"

namespace plat::gfx {
namespace {

using harness::GfxCall;
using harness::GfxCheck;
using harness::GfxMode;

// A null filter accepts every mode. The mode list holds X8R8G8B8 modes only, so a filter for any
// other known format, such as R5G6B5, matches nothing, while D3DFMT_UNKNOWN leaves the format
// open. The scan-line order works the same way, with UNKNOWN accepting both kinds.
bool mode_matches(const GfxMode& m, const D3DDISPLAYMODEFILTER* filter) {
  if (filter == nullptr) return true;
  if (filter->Format != D3DFMT_UNKNOWN && filter->Format != D3DFMT_X8R8G8B8) return false;
  return filter->ScanLineOrdering == D3DSCANLINEORDERING_UNKNOWN || filter->ScanLineOrdering == m.scan_lines;
}

// The ordinal is unsigned, so this one comparison is the whole range check. It must come before
// any indexing of the adapter list.
bool adapter_ok(UINT adapter) { return adapter < world().adapters.size(); }

bool display_format(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5; }

// The enumerator's value is the index into the answer table, so the order of GfxCheck and the
// table must stay in step.
HRESULT scripted(GfxCheck check) { return world().checks[static_cast<int>(check)]; }

}  // namespace

// Rules are tested in a fixed order and the first broken one ends the check, so a call reports at
// most one violation. The name in call is used only in the message text. The mode record fs is
// read only when ex is true.
HRESULT validate_params(UINT adapter, HWND focus, const D3DPRESENT_PARAMETERS* p,
                        const D3DDISPLAYMODEEX* fs, bool ex, const char* call) {
  World& w = world();
  char detail[160];
  // Reports the rule under its id and yields INVALIDCALL, so each test below can report and return
  // in one statement. Text longer than the buffer is cut off by snprintf.
  auto refuse = [&](const char* rule, const char* what) {
    std::snprintf(detail, sizeof(detail), "%s: %s", call, what);
    violation(rule, detail);
    return D3DERR_INVALIDCALL;
  };
  if (p == nullptr) return refuse("gfx.params.missing", "no presentation parameters");
  // Has to precede the mode search below, which indexes the adapter list with this ordinal.
  if (!adapter_ok(adapter)) return refuse("gfx.params.adapter", "adapter ordinal out of range");
  // Either window will do; the call is refused only when both are null.
  if (p->hDeviceWindow == nullptr && focus == nullptr) return refuse("gfx.params.window", "no window");
  if (p->BackBufferCount > 3) return refuse("gfx.params.back_buffers", "more than 3 back buffers");
  if (p->SwapEffect < D3DSWAPEFFECT_DISCARD || p->SwapEffect > D3DSWAPEFFECT_COPY) {
    return refuse("gfx.params.swap_effect", "unknown swap effect");
  }
  if (p->MultiSampleType != D3DMULTISAMPLE_NONE) {
    if (p->SwapEffect != D3DSWAPEFFECT_DISCARD) {
      return refuse("gfx.params.multisample_swap", "multisampling needs the discard swap effect");
    }
    // Sample types past 16 would index outside the table, so they count as having no levels.
    const DWORD levels = p->MultiSampleType <= D3DMULTISAMPLE_16_SAMPLES ? w.ms_quality[p->MultiSampleType] : 0;
    // Qualities run from 0 to levels - 1. With one level only quality 0 passes; with none, even
    // quality 0 is refused because 0 >= 0 holds.
    if (p->MultiSampleQuality >= levels) {
      return refuse("gfx.params.multisample_quality", "multisample quality not below the level count");
    }
  }
  // Every bit asked for must be present in the caps. With caps of ONE and IMMEDIATE, asking for
  // TWO masks to 0, which differs from the request, and is refused. DEFAULT is zero and skips the
  // test.
  if (p->PresentationInterval != D3DPRESENT_INTERVAL_DEFAULT &&
      (p->PresentationInterval & w.caps.PresentationIntervals) != p->PresentationInterval) {
    return refuse("gfx.params.interval", "presentation interval not in the caps");
  }
  // A windowed request ends here, so its back-buffer size and format are not compared with the
  // adapter's modes.
  if (p->Windowed) {
    if (p->FullScreen_RefreshRateInHz != 0) return refuse("gfx.params.windowed_refresh", "refresh rate in a window");
    if (ex && fs != nullptr) return refuse("gfx.params.fullscreen_mode", "full-screen mode given for a window");
    return S_OK;
  }
  if (p->BackBufferFormat != D3DFMT_X8R8G8B8 && p->BackBufferFormat != D3DFMT_A8R8G8B8) {
    return refuse("gfx.params.format", "full-screen back-buffer format");
  }
  bool listed = false;
  for (const GfxMode& m : w.adapters[adapter].modes) {
    // A refresh rate of 0 accepts a listed mode of the right size at any rate; any other value
    // must match exactly.
    listed |= m.width == p->BackBufferWidth && m.height == p->BackBufferHeight &&
              (p->FullScreen_RefreshRateInHz == 0 || m.refresh == p->FullScreen_RefreshRateInHz);
  }
  if (!listed) return refuse("gfx.params.mode_not_enumerated", "full-screen mode not enumerated");
  if (ex) {
    if (fs == nullptr || fs->Size != sizeof(D3DDISPLAYMODEEX)) {
      return refuse("gfx.params.fullscreen_mode", "full screen without a valid mode record");
    }
    // The rates are compared as plain values here, without the meaning 0 has above: parameters
    // with 0 and a record with 60 are refused even when the mode is listed at 60 Hz.
    if (fs->Width != p->BackBufferWidth || fs->Height != p->BackBufferHeight ||
        fs->RefreshRate != p->FullScreen_RefreshRateInHz) {
      return refuse("gfx.params.fullscreen_mode", "mode record differs from the parameters");
    }
  }
  return S_OK;
}

Factory::Factory(bool ex) : ex_(ex) { track(this, Kind::Factory, nullptr, false); }

ULONG Factory::AddRef() { return ++refs; }

ULONG Factory::Release() {
  if (refs == 0) {
    violation("gfx.object.released_twice", "factory");
    return 0;
  }
  if (--refs != 0) return refs;
  // Recorded while the object still exists, since id is a member; nothing after the delete may
  // touch the factory.
  record(GfxCall::Release, id, S_OK);
  untrack(this);
  delete this;
  return 0;
}

// Reports a violation naming the call when the factory was made without Ex. The caller still has
// to return its own failure value.
bool Factory::require_ex(const char* call) const {
  if (ex_) return true;
  violation("gfx.factory.ex_on_plain", call);
  return false;
}

UINT Factory::GetAdapterCount() { return static_cast<UINT>(world().adapters.size()); }

HRESULT Factory::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* out) {
  if (!adapter_ok(adapter) || out == nullptr) return record(GfxCall::GetAdapterIdentifier, id, D3DERR_INVALIDCALL);
  const harness::GfxAdapter& a = world().adapters[adapter];
  // Clears the fields that are not filled in below, so callers never read leftover bytes from
  // them.
  std::memset(out, 0, sizeof(*out));
  std::snprintf(out->Driver, sizeof(out->Driver), "zvheadless.dll");
  std::snprintf(out->Description, sizeof(out->Description), "%s", a.description.c_str());
  // Display names count from 1 while ordinals count from 0, so adapter 0 is named DISPLAY1.
  std::snprintf(out->DeviceName, sizeof(out->DeviceName), "\\\\.\\DISPLAY%u", adapter + 1);
  out->DriverVersion.QuadPart = 0x0001000100010001LL;
  out->VendorId = a.vendor_id;
  out->DeviceId = a.device_id;
  out->DeviceIdentifier = a.identifier;
  out->WHQLLevel = 1;
  return record(GfxCall::GetAdapterIdentifier, id, S_OK);
}

UINT Factory::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  // The method returns a count and has no error code, so the call is logged as S_OK even when the
  // answer is 0.
  record(GfxCall::GetAdapterModeCount, id, S_OK);
  if (!adapter_ok(adapter) || format != D3DFMT_X8R8G8B8) return 0;
  return static_cast<UINT>(world().adapters[adapter].modes.size());
}

HRESULT Factory::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) {
  if (!adapter_ok(adapter) || out == nullptr || format != D3DFMT_X8R8G8B8 ||
      mode >= world().adapters[adapter].modes.size()) {
    return record(GfxCall::EnumAdapterModes, id, D3DERR_INVALIDCALL);
  }
  const GfxMode& m = world().adapters[adapter].modes[mode];
  *out = D3DDISPLAYMODE{m.width, m.height, m.refresh, D3DFMT_X8R8G8B8};
  return record(GfxCall::EnumAdapterModes, id, S_OK);
}

UINT Factory::GetAdapterModeCountEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter) {
  // Logged under the plain call's name: GfxCall has no separate value for the Ex form, so the two
  // share a counter. The same holds for EnumAdapterModesEx.
  record(GfxCall::GetAdapterModeCount, id, S_OK);
  if (!require_ex("GetAdapterModeCountEx") || !adapter_ok(adapter)) return 0;
  if (filter != nullptr && filter->Size != sizeof(D3DDISPLAYMODEFILTER)) {
    violation("gfx.mode.filter_size", "GetAdapterModeCountEx");
    return 0;
  }
  UINT n = 0;
  for (const GfxMode& m : world().adapters[adapter].modes) n += mode_matches(m, filter) ? 1 : 0;
  return n;
}

HRESULT Factory::EnumAdapterModesEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter, UINT mode,
                                    D3DDISPLAYMODEEX* out) {
  // The Ex test comes first, so a plain factory reports its violation even when the other
  // arguments are bad too.
  if (!require_ex("EnumAdapterModesEx") || !adapter_ok(adapter) || out == nullptr) {
    return record(GfxCall::EnumAdapterModes, id, D3DERR_INVALIDCALL);
  }
  // The caller must set Size in the output record before the call, as well as in a filter if it
  // passes one.
  if (out->Size != sizeof(D3DDISPLAYMODEEX) || (filter != nullptr && filter->Size != sizeof(D3DDISPLAYMODEFILTER))) {
    violation("gfx.mode.record_size", "EnumAdapterModesEx");
    return record(GfxCall::EnumAdapterModes, id, D3DERR_INVALIDCALL);
  }
  UINT n = 0;
  for (const GfxMode& m : world().adapters[adapter].modes) {
    if (!mode_matches(m, filter)) continue;
    // The index counts only modes that pass the filter. With modes progressive, interlaced,
    // progressive and a progressive filter, index 1 skips the second mode and yields the third.
    // This keeps indices below the count from GetAdapterModeCountEx valid for the same filter.
    if (n++ == mode) {
      *out = D3DDISPLAYMODEEX{sizeof(D3DDISPLAYMODEEX), m.width, m.height, m.refresh, D3DFMT_X8R8G8B8, m.scan_lines};
      return record(GfxCall::EnumAdapterModes, id, S_OK);
    }
  }
  // Reached when the index is at or past the number of matching modes; the output record is left
  // unchanged.
  return record(GfxCall::EnumAdapterModes, id, D3DERR_INVALIDCALL);
}

HRESULT Factory::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) {
  if (!adapter_ok(adapter) || out == nullptr) return record(GfxCall::GetAdapterDisplayMode, id, D3DERR_INVALIDCALL);
  // Asks for the mode in force now rather than reading the desktop field, which describes the
  // adapter only while no full-screen device holds it.
  const GfxMode m = adapter_current_mode(adapter);
  *out = D3DDISPLAYMODE{m.width, m.height, m.refresh, D3DFMT_X8R8G8B8};
  return record(GfxCall::GetAdapterDisplayMode, id, S_OK);
}

// The scripted answer is used only after the fixed rules pass, so a script can turn a supported
// combination into a failure but cannot make an unsupported one succeed. The windowed flag has no
// influence.
HRESULT Factory::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                 D3DFORMAT back_buffer_format, BOOL) {
  if (!adapter_ok(adapter)) return record(GfxCall::CheckDeviceType, id, D3DERR_INVALIDCALL);
  if (type != D3DDEVTYPE_HAL || !display_format(adapter_format)) {
    return record(GfxCall::CheckDeviceType, id, D3DERR_NOTAVAILABLE);
  }
  // An X8R8G8B8 display pairs with a back buffer with or without alpha; an R5G6B5 display pairs
  // only with R5G6B5.
  const bool pairs = adapter_format == D3DFMT_X8R8G8B8
                         ? (back_buffer_format == D3DFMT_X8R8G8B8 || back_buffer_format == D3DFMT_A8R8G8B8)
                         : back_buffer_format == adapter_format;
  if (!pairs) return record(GfxCall::CheckDeviceType, id, D3DERR_NOTAVAILABLE);
  return record(GfxCall::CheckDeviceType, id, scripted(GfxCheck::DeviceType));
}

// Usage, resource type and the format asked about are ignored, so one scripted answer covers all
// of them.
HRESULT Factory::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD,
                                   D3DRESOURCETYPE, D3DFORMAT) {
  if (!adapter_ok(adapter)) return record(GfxCall::CheckDeviceFormat, id, D3DERR_INVALIDCALL);
  if (type != D3DDEVTYPE_HAL || !display_format(adapter_format)) {
    return record(GfxCall::CheckDeviceFormat, id, D3DERR_NOTAVAILABLE);
  }
  return record(GfxCall::CheckDeviceFormat, id, scripted(GfxCheck::DeviceFormat));
}

HRESULT Factory::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT, BOOL,
                                            D3DMULTISAMPLE_TYPE samples, DWORD* quality_levels) {
  // The sample type is bounded before it indexes the quality table.
  if (!adapter_ok(adapter) || samples > D3DMULTISAMPLE_16_SAMPLES) {
    return record(GfxCall::CheckDeviceMultiSampleType, id, D3DERR_INVALIDCALL);
  }
  const DWORD levels = world().ms_quality[samples];
  if (type != D3DDEVTYPE_HAL || levels == 0) {
    return record(GfxCall::CheckDeviceMultiSampleType, id, D3DERR_NOTAVAILABLE);
  }
  // The count is optional and written only on success. It is the same table validate_params reads,
  // so a usable quality is any value below it.
  if (quality_levels != nullptr) *quality_levels = levels;
  return record(GfxCall::CheckDeviceMultiSampleType, id, S_OK);
}

HRESULT Factory::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, D3DFORMAT,
                                        D3DFORMAT depth_format) {
  if (!adapter_ok(adapter)) return record(GfxCall::CheckDepthStencilMatch, id, D3DERR_INVALIDCALL);
  if (type != D3DDEVTYPE_HAL || !display_format(adapter_format) || depth_format != D3DFMT_D24S8) {
    return record(GfxCall::CheckDepthStencilMatch, id, D3DERR_NOTAVAILABLE);
  }
  return record(GfxCall::CheckDepthStencilMatch, id, scripted(GfxCheck::DepthStencilMatch));
}

HRESULT Factory::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  if (!adapter_ok(adapter) || caps == nullptr) return record(GfxCall::GetDeviceCaps, id, D3DERR_INVALIDCALL);
  if (type != D3DDEVTYPE_HAL) return record(GfxCall::GetDeviceCaps, id, D3DERR_NOTAVAILABLE);
  const HRESULT answer = scripted(GfxCheck::DeviceCaps);
  // On a scripted failure the caller's structure stays untouched. All adapters share one caps
  // record, so the ordinal is patched into the copy.
  if (d3d_succeeded(answer)) {
    *caps = world().caps;
    caps->AdapterOrdinal = adapter;
  }
  return record(GfxCall::GetDeviceCaps, id, answer);
}

HMONITOR Factory::GetAdapterMonitor(UINT adapter) {
  record(GfxCall::GetAdapterMonitor, id, S_OK);
  if (!adapter_ok(adapter)) return nullptr;
  return adapter_monitor(world().adapters[adapter], adapter);
}

// Common path of both creation calls; the GfxCall passed in decides whether the device is Ex and
// which name is logged. The out pointer must not be null, which both callers ensure by passing a
// local.
HRESULT Factory::create(GfxCall call, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
                        D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fs, Device** out) {
  World& w = world();
  *out = nullptr;
  const bool ex = call == GfxCall::CreateDeviceEx;
  // A bad ordinal is deliberately let through here, so that validate_params reports it as a
  // violation instead of it being hidden behind NOTAVAILABLE.
  if (type != D3DDEVTYPE_HAL && adapter_ok(adapter)) return record(call, id, D3DERR_NOTAVAILABLE);
  const HRESULT valid = validate_params(adapter, focus, params, fs, ex, ex ? "CreateDeviceEx" : "CreateDevice");
  if (!d3d_succeeded(valid)) return record(call, id, valid);
  // Tested before the scripted failures, so attempts made while the display is held lost do not
  // use them up.
  if (w.hold_lost) return record(call, id, D3DERR_DEVICELOST);
  if (w.create_failures > 0) {
    // Only calls with valid parameters get this far and consume a failure. With create_failures at
    // 2, two such calls return the scripted code and the third creates a device.
    --w.create_failures;
    return record(call, id, w.create_failure_code);
  }
  // Dereferencing params is fine because validate_params has already refused null.
  Device* d = new (std::nothrow) Device(this, ex, adapter, behavior, focus, *params, fs);
  if (d == nullptr) return record(call, id, E_OUTOFMEMORY);
  // Failed attempts are not counted. An Ex device adds to both counters, so the Ex count is a part
  // of the total.
  ++w.devices_created;
  w.devices_created_ex += ex ? 1 : 0;
  w.newest_device = d;
  *out = d;
  return record(call, id, S_OK);
}

HRESULT Factory::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
                              D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
  if (device == nullptr) return record(GfxCall::CreateDevice, id, D3DERR_INVALIDCALL);
  Device* d = nullptr;
  // The local stays null on every failure, so the caller's pointer is cleared rather than left
  // with an old value.
  const HRESULT hr = create(GfxCall::CreateDevice, adapter, type, focus, behavior, params, nullptr, &d);
  *device = d;
  return hr;
}

HRESULT Factory::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
                                D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreen_mode,
                                IDirect3DDevice9Ex** device) {
  // The null test runs first, so a null output pointer on a plain factory is refused without the
  // Ex violation.
  if (device == nullptr || !require_ex("CreateDeviceEx")) {
    return record(GfxCall::CreateDeviceEx, id, D3DERR_INVALIDCALL);
  }
  Device* d = nullptr;
  const HRESULT hr = create(GfxCall::CreateDeviceEx, adapter, type, focus, behavior, params, fullscreen_mode, &d);
  *device = d;
  return hr;
}

}  // namespace plat::gfx

// ---- Entry points ---------------------------------------------------------------------------

IDirect3D9* Direct3DCreate9(UINT sdk_version) {
  using plat::gfx::record;
  // The entry points log object id 0, as no factory exists yet to be named.
  if (sdk_version != D3D_SDK_VERSION) {
    record(plat::harness::GfxCall::Direct3DCreate9, 0, D3DERR_NOTAVAILABLE);
    return nullptr;
  }
  auto* f = new (std::nothrow) plat::gfx::Factory(false);
  // Running out of memory shows only in the log as E_OUTOFMEMORY; the caller sees null, just as
  // for a wrong SDK version.
  record(plat::harness::GfxCall::Direct3DCreate9, 0, f != nullptr ? S_OK : E_OUTOFMEMORY);
  return f;
}

HRESULT Direct3DCreate9Ex(UINT sdk_version, IDirect3D9Ex** out) {
  using plat::gfx::record;
  using plat::harness::GfxCall;
  if (out == nullptr) return record(GfxCall::Direct3DCreate9Ex, 0, D3DERR_INVALIDCALL);
  *out = nullptr;
  // A wrong SDK version and an Ex interface switched off through gfx_set_ex_available give the
  // same answer, with the output already cleared.
  if (sdk_version != D3D_SDK_VERSION || !plat::gfx::world().ex_available) {
    return record(GfxCall::Direct3DCreate9Ex, 0, D3DERR_NOTAVAILABLE);
  }
  auto* f = new (std::nothrow) plat::gfx::Factory(true);
  if (f == nullptr) return record(GfxCall::Direct3DCreate9Ex, 0, E_OUTOFMEMORY);
  *out = f;
  return record(GfxCall::Direct3DCreate9Ex, 0, S_OK);
}
