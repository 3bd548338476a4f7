// The Direct3D 9 stand-in's device life: cooperative level and device
// state under injected loss and removal, reset (refused while default-pool
// objects live), present (plain and Ex), the implicit swap chain, and the
// raster status and vertical blank on the stand-ins' clock. A present inside
// a scene is refused and never reaches the display.
//
// The back buffer is a surface with storage of the parameters' format,
// size and multisample type, made with the device and again by every Reset;
// GetBackBuffer (on the device or its swap chain) hands out counted
// references, and a reference held blocks Reset like any default-pool
// object. Present closes the frame's list of draw snapshots.
//
// Device states: Live; Lost (not resettable yet); NotReset (lost and ready
// for Reset); Removed. While the device is not live, calls succeed and do
// nothing, except the ones whose answers tell the state.
#include <cstdio>
#include <new>

#include "platform/common/clock.h"
#include "platform/common/violations.h"
#include "platform/gfx/internal.h"
#include "platform/gfx/raster.h"

namespace plat::gfx {
namespace {

using harness::GfxCall;
using harness::GfxDeviceState;

constexpr uint64_t kNsPerSecond = 1000000000ull;

}  // namespace

Device::Device(IDirect3D9Ex* factory, bool ex, UINT adapter, DWORD behavior, HWND focus,
               const D3DPRESENT_PARAMETERS& params, const D3DDISPLAYMODEEX* fullscreen_mode)
    : factory_(factory),
      ex_(ex),
      adapter_(adapter),
      behavior_(behavior),
      focus_(focus),
      params_(params),
      creator_thread_(current_thread()) {
  if (fullscreen_mode != nullptr) fullscreen_mode_ = *fullscreen_mode;
  track(this, Kind::Device, nullptr, false);
  // A device keeps its factory alive, as the real one does.
  factory_->AddRef();
  // Its swap chain is made with it once; GetSwapChain hands out references.
  swap_chain_ = new (std::nothrow) SwapChain(this);
  make_back_buffer();
  state_defaults();
}

void Device::make_back_buffer() {
  if (back_buffer_ != nullptr) back_buffer_->owner_drops();
  // A window's back buffer may leave its format to the desktop's.
  const D3DFORMAT format = params_.BackBufferFormat == D3DFMT_UNKNOWN ? D3DFMT_X8R8G8B8 : params_.BackBufferFormat;
  const UINT width = params_.BackBufferWidth > 0 ? params_.BackBufferWidth : 1;
  const UINT height = params_.BackBufferHeight > 0 ? params_.BackBufferHeight : 1;
  back_buffer_ = new (std::nothrow)
      Surface(this, width, height, format, params_.MultiSampleType, params_.MultiSampleQuality, D3DUSAGE_RENDERTARGET);
}

IDirect3DSurface9* Device::back_buffer() const { return back_buffer_; }

void Device::query_opened(Query* q) { open_queries_.push_back(q); }

void Device::query_closed(Query* q) {
  for (size_t i = 0; i < open_queries_.size(); ++i) {
    if (open_queries_[i] == q) {
      open_queries_.erase(open_queries_.begin() + static_cast<long>(i));
      return;
    }
  }
}

ULONG Device::AddRef() { return ++refs; }

ULONG Device::Release() {
  if (refs == 0) {
    violation("gfx.object.released_twice", "device");
    return 0;
  }
  if (--refs != 0) return refs;
  record(GfxCall::Release, id, S_OK);
  World& w = world();
  // Whatever still refers to this device is now stale; report it. The
  // device's own swap chain goes with it unless a reference is still held.
  for (Tracked* t : w.live) {
    if (t->device != this) continue;
    if (t == swap_chain_ && t->refs == 0) continue;
    if (t == back_buffer_ && t->refs == 0) continue;
    char detail[96];
    std::snprintf(detail, sizeof(detail), "%s #%u alive when device #%u was released", kind_name(t->kind), t->id, id);
    violation("gfx.device.released_with_objects", detail);
    t->device = nullptr;
  }
  if (swap_chain_ != nullptr) swap_chain_->device_gone();
  swap_chain_ = nullptr;
  if (back_buffer_ != nullptr) back_buffer_->owner_drops();
  back_buffer_ = nullptr;
  for (Query* q : open_queries_) q->device = nullptr;
  open_queries_.clear();
  untrack(this);
  if (w.newest_device == this) {
    w.newest_device = nullptr;
    for (Tracked* t : w.live) {
      if (t->kind == Kind::Device) w.newest_device = static_cast<Device*>(t);
    }
  }
  IDirect3D9Ex* factory = factory_;
  delete this;
  factory->Release();
  return 0;
}

bool Device::check_thread(const char* call) const {
  if ((behavior_ & D3DCREATE_MULTITHREADED) != 0 || current_thread() == creator_thread_) return true;
  violation("gfx.device.wrong_thread", call);
  return false;
}

bool Device::require_ex(const char* call) const {
  if (ex_) return true;
  violation("gfx.device.ex_on_plain", call);
  return false;
}

void Device::follow_hold() {
  if (world().hold_lost && state_ == GfxDeviceState::Live) {
    ++loss_count_;
    state_ = GfxDeviceState::Lost;
    lost_checks_left_ = 0;
  }
}

void Device::lose(uint32_t checks_before_resettable) {
  if (state_ == GfxDeviceState::Removed) return;
  ++loss_count_;
  state_ = checks_before_resettable > 0 ? GfxDeviceState::Lost : GfxDeviceState::NotReset;
  lost_checks_left_ = checks_before_resettable;
}

UINT Device::refresh_rate() const {
  if (full_screen() && params_.FullScreen_RefreshRateInHz != 0) return params_.FullScreen_RefreshRateInHz;
  const World& w = world();
  if (adapter_ < w.adapters.size() && w.adapters[adapter_].desktop.refresh != 0) {
    return w.adapters[adapter_].desktop.refresh;
  }
  return 60;
}

bool Device::stale(const Tracked& child) {
  return child.device == nullptr || (child.default_pool && child.generation != child.device->reset_generation_);
}

int Device::default_pool_objects() const {
  int n = 0;
  // The swap chain counts while a reference to it is held.
  for (const Tracked* t : world().live) n += (t->device == this && t->default_pool && t->refs > 0) ? 1 : 0;
  return n;
}

harness::GfxDeviceInfo Device::info() const {
  return harness::GfxDeviceInfo{state_, ex_, adapter_, behavior_, params_, resets_};
}

HRESULT Device::TestCooperativeLevel() {
  check_thread("TestCooperativeLevel");
  follow_hold();
  HRESULT hr = S_OK;
  if (ex_) {
    // Ex devices answer through CheckDeviceState instead.
    hr = S_OK;
  } else if (state_ == GfxDeviceState::Lost) {
    if (world().hold_lost || lost_checks_left_ > 0) {
      if (lost_checks_left_ > 0) --lost_checks_left_;
    } else {
      state_ = GfxDeviceState::NotReset;
    }
    hr = state_ == GfxDeviceState::NotReset ? D3DERR_DEVICENOTRESET : D3DERR_DEVICELOST;
  } else if (state_ == GfxDeviceState::NotReset) {
    hr = D3DERR_DEVICENOTRESET;
  } else if (state_ == GfxDeviceState::Removed) {
    // The plain interface knows no removal: the device stays lost until it
    // is made again.
    hr = D3DERR_DEVICELOST;
  }
  return record(GfxCall::TestCooperativeLevel, id, hr);
}

HRESULT Device::CheckDeviceState(HWND) {
  check_thread("CheckDeviceState");
  if (!require_ex("CheckDeviceState")) return record(GfxCall::CheckDeviceState, id, D3DERR_INVALIDCALL);
  follow_hold();
  HRESULT hr = S_OK;
  switch (state_) {
    case GfxDeviceState::Live:
      hr = S_OK;
      break;
    case GfxDeviceState::Lost:
      if (!world().hold_lost && lost_checks_left_ == 0) {
        state_ = GfxDeviceState::NotReset;
        hr = S_PRESENT_MODE_CHANGED;
      } else {
        if (lost_checks_left_ > 0) --lost_checks_left_;
        hr = D3DERR_DEVICELOST;
      }
      break;
    case GfxDeviceState::NotReset:
      hr = S_PRESENT_MODE_CHANGED;
      break;
    case GfxDeviceState::Removed:
    case GfxDeviceState::None:
      hr = D3DERR_DEVICEREMOVED;
      break;
  }
  return record(GfxCall::CheckDeviceState, id, hr);
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  check_thread("GetDeviceCaps");
  if (caps == nullptr) return record(GfxCall::GetDeviceCaps, id, D3DERR_INVALIDCALL);
  *caps = world().caps;
  caps->AdapterOrdinal = adapter_;
  return record(GfxCall::GetDeviceCaps, id, S_OK);
}

HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9** out) {
  check_thread("GetSwapChain");
  if (out == nullptr || index != 0) return record(GfxCall::GetSwapChain, id, D3DERR_INVALIDCALL);
  // Missing only when it could not be made with the device.
  if (swap_chain_ == nullptr) return record(GfxCall::GetSwapChain, id, E_OUTOFMEMORY);
  swap_chain_->AddRef();
  *out = swap_chain_;
  return record(GfxCall::GetSwapChain, id, S_OK);
}

HRESULT Device::reset(GfxCall call, D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fs) {
  World& w = world();
  const bool is_ex_call = call == GfxCall::ResetEx;
  const char* name = is_ex_call ? "ResetEx" : "Reset";
  check_thread(name);
  if (is_ex_call && !require_ex(name)) return record(call, id, D3DERR_INVALIDCALL);
  follow_hold();
  if (const int alive = default_pool_objects(); alive > 0) {
    char detail[96];
    std::snprintf(detail, sizeof(detail), "%s with %d default-pool object(s) alive", name, alive);
    violation("gfx.reset.default_pool_alive", detail);
    if (state_ == GfxDeviceState::Live) state_ = GfxDeviceState::NotReset;
    return record(call, id, D3DERR_INVALIDCALL);
  }
  const HRESULT valid = validate_params(adapter_, focus_, params, fs, is_ex_call, name);
  if (!d3d_succeeded(valid)) {
    if (state_ == GfxDeviceState::Live) state_ = GfxDeviceState::NotReset;
    return record(call, id, valid);
  }
  if (state_ == GfxDeviceState::Removed) return record(call, id, ex_ ? D3DERR_DEVICEREMOVED : D3DERR_DEVICELOST);
  if (w.hold_lost || state_ == GfxDeviceState::Lost) return record(call, id, D3DERR_DEVICELOST);
  if (w.reset_failures > 0) {
    --w.reset_failures;
    state_ = GfxDeviceState::NotReset;
    return record(call, id, w.reset_failure_code);
  }
  params_ = *params;
  if (fs != nullptr) fullscreen_mode_ = *fs;
  state_ = GfxDeviceState::Live;
  in_scene_ = false;
  ++reset_generation_;
  // Queries do not outlive a reset; the back buffer is made anew for the
  // new parameters (the old one has no reference left: Reset refuses
  // otherwise).
  ++loss_count_;
  make_back_buffer();
  state_defaults();
  // The swap chain lives on through the reset (refused while it is referenced).
  if (swap_chain_ != nullptr) swap_chain_->generation = reset_generation_;
  ++resets_;
  ++w.resets_done;
  return record(call, id, S_OK);
}

HRESULT Device::Reset(D3DPRESENT_PARAMETERS* params) { return reset(GfxCall::Reset, params, nullptr); }

HRESULT Device::ResetEx(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreen_mode) {
  return reset(GfxCall::ResetEx, params, fullscreen_mode);
}

HRESULT Device::present(GfxCall call, uint32_t object) {
  World& w = world();
  if (in_scene_) {
    violation("gfx.scene.present_inside",
              call == GfxCall::PresentEx ? "PresentEx inside a scene" : "Present inside a scene");
    return record(call, object, D3DERR_INVALIDCALL);
  }
  // A Present ends the frame: its snapshots are closed and the queries'
  // clock moves on, whatever the outcome.
  ++present_count_;
  buffer_frame_end();
  w.close_snapshots();
  follow_hold();
  if (state_ == GfxDeviceState::Removed) return record(call, object, ex_ ? D3DERR_DEVICEREMOVED : D3DERR_DEVICELOST);
  if (state_ != GfxDeviceState::Live) return record(call, object, D3DERR_DEVICELOST);
  ++w.present_attempts;
  if ((w.lose_at != 0 && w.present_attempts == w.lose_at) ||
      (w.lose_every != 0 && w.present_attempts % w.lose_every == 0)) {
    lose(0);
    return record(call, object, D3DERR_DEVICELOST);
  }
  ++w.presents_shown;
  if (w.pictures) pictures_at_present(*this);
  return record(call, object, S_OK);
}

HRESULT Device::PresentEx(const RECT*, const RECT*, HWND, const RGNDATA*, DWORD) {
  check_thread("PresentEx");
  if (!require_ex("PresentEx")) return record(GfxCall::PresentEx, id, D3DERR_INVALIDCALL);
  return present(GfxCall::PresentEx, id);
}

HRESULT Device::GetRasterStatus(UINT swap_chain, D3DRASTER_STATUS* status) {
  check_thread("GetRasterStatus");
  if (swap_chain != 0 || status == nullptr) return record(GfxCall::GetRasterStatus, id, D3DERR_INVALIDCALL);
  // The display refreshes on the stand-ins' clock; the vertical blank is the
  // last 5 % of each refresh.
  const uint64_t period = kNsPerSecond / refresh_rate();
  const uint64_t blank_start = period - period / 20;
  const uint64_t phase = clock_now_ns() % period;
  const UINT lines = full_screen() ? params_.BackBufferHeight : world().adapters[adapter_].desktop.height;
  status->InVBlank = phase >= blank_start ? TRUE : FALSE;
  status->ScanLine = status->InVBlank ? 0 : static_cast<UINT>(phase * lines / blank_start);
  return record(GfxCall::GetRasterStatus, id, S_OK);
}

HRESULT Device::GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out) {
  check_thread("GetBackBuffer");
  if (out != nullptr) *out = nullptr;
  // One back buffer is kept (the engine asks for index 0 only).
  if (out == nullptr || swap_chain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO) {
    violation("gfx.back_buffer.invalid", "GetBackBuffer of a chain, index or type other than 0, 0, mono");
    return record(GfxCall::GetBackBuffer, id, D3DERR_INVALIDCALL);
  }
  if (back_buffer_ == nullptr) return record(GfxCall::GetBackBuffer, id, E_OUTOFMEMORY);
  back_buffer_->AddRef();
  *out = back_buffer_;
  return record(GfxCall::GetBackBuffer, id, S_OK);
}

HRESULT Device::WaitForVBlank(UINT swap_chain) {
  check_thread("WaitForVBlank");
  if (!require_ex("WaitForVBlank") || swap_chain != 0) return record(GfxCall::WaitForVBlank, id, D3DERR_INVALIDCALL);
  if (state_ == GfxDeviceState::Live) {
    const uint64_t period = kNsPerSecond / refresh_rate();
    const uint64_t blank_start = period - period / 20;
    for (;;) {
      const uint64_t phase = clock_now_ns() % period;
      if (phase >= blank_start) break;
      const uint64_t wait_ns = blank_start - phase;
      clock_sleep_ms(wait_ns >= 1000000ull ? static_cast<uint32_t>(wait_ns / 1000000ull) : 0);
    }
  }
  return record(GfxCall::WaitForVBlank, id, S_OK);
}

// ---- Swap chain ----------------------------------------------------------------------------

SwapChain::SwapChain(Device* owner) {
  // The swap chain's buffers live in the default pool: a reference held
  // across Reset is refused like any other default-pool object.
  track(this, Kind::SwapChain, owner, true);
  // Only the references handed out count; the device holds none.
  refs = 0;
}

ULONG SwapChain::AddRef() { return ++refs; }

ULONG SwapChain::Release() {
  if (refs == 0) {
    violation("gfx.object.released_twice", "swap chain");
    return 0;
  }
  if (--refs != 0) return refs;
  record(GfxCall::Release, id, S_OK);
  // While its device lives, the device frees it; once the device is gone,
  // the last Release does.
  if (device == nullptr) {
    untrack(this);
    delete this;
  }
  return 0;
}

void SwapChain::device_gone() {
  device = nullptr;
  if (refs != 0) return;
  untrack(this);
  delete this;
}

HRESULT SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out) {
  if (Device::stale(*this)) {
    if (out != nullptr) *out = nullptr;
    violation("gfx.object.stale", "GetBackBuffer on a swap chain from before a reset or of a released device");
    return record(GfxCall::GetBackBuffer, id, D3DERR_INVALIDCALL);
  }
  return device->GetBackBuffer(0, index, type, out);
}

HRESULT SwapChain::Present(const RECT*, const RECT*, HWND, const RGNDATA*, DWORD) {
  if (Device::stale(*this)) {
    violation("gfx.object.stale", "Present on a swap chain from before a reset or of a released device");
    return record(GfxCall::Present, id, D3DERR_INVALIDCALL);
  }
  return device->present(GfxCall::Present, id);
}

}  // namespace plat::gfx
