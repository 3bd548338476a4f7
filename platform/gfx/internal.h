#pragma once
// Shared state of the Direct3D 9 stand-in's translation units: the world
// (scripted adapters and answers, faults, counters), the object registry,
// and the factory, device and swap-chain classes.
//
// Growing it: a new object kind adds a Kind, a class deriving from its
// interface and from Tracked (registered with track(), forgotten with
// untrack()), and its calls to GfxCall. Device state for the states issue
// goes into Device beside `params`; default-pool objects pass
// default_pool = true so that Reset refuses while they live, and check
// stale() on every call so that objects from before a reset or recreation
// are caught.
#include <cstdint>
#include <vector>

#include "platform/gfx/d3d9.h"
#include "platform/gfx/harness.h"

namespace plat::gfx {

enum class Kind : uint8_t { Factory, Device, SwapChain, Count };
const char* kind_name(Kind kind);

class Device;

// Registry record of every stand-in object. Ids are never reused.
struct Tracked {
  uint32_t id = 0;
  Kind kind = Kind::Factory;
  bool default_pool = false;  // blocks Reset while alive
  Device* device = nullptr;   // owner of a device child; null once the owner is gone
  uint32_t generation = 0;    // the owner's reset generation when made
  ULONG refs = 1;
};

void track(Tracked* t, Kind kind, Device* owner, bool default_pool);
void untrack(Tracked* t);

// Lock-free by design: the device is a main-thread object. Calls from
// another thread than the creator's are violations.
long current_thread();

struct World {
  bool loaded = false;
  std::vector<harness::GfxAdapter> adapters;
  D3DCAPS9 caps{};
  bool ex_available = true;
  HRESULT checks[4] = {S_OK, S_OK, S_OK, S_OK};
  DWORD ms_quality[17] = {};

  // Faults.
  uint32_t lose_at = 0;
  uint32_t lose_every = 0;
  bool hold_lost = false;
  uint32_t reset_failures = 0;
  HRESULT reset_failure_code = D3DERR_INVALIDCALL;
  uint32_t create_failures = 0;
  HRESULT create_failure_code = D3DERR_NOTAVAILABLE;

  // Observation.
  uint32_t present_attempts = 0;  // over the world's life, for the loss plan
  uint32_t presents_shown = 0;
  uint32_t devices_created = 0;
  uint32_t devices_created_ex = 0;
  uint32_t resets_done = 0;
  uint32_t totals[static_cast<int>(harness::GfxCall::Count)] = {};
  uint32_t frame_now = 0;
  uint32_t frame_prev = 0;
  uint32_t counts_now[static_cast<int>(harness::GfxCall::Count)] = {};
  uint32_t counts_prev[static_cast<int>(harness::GfxCall::Count)] = {};
  int log_on = -1;  // -1: not decided (ZORVANE_TRACE)
  std::vector<harness::GfxCallRecord> log;

  std::vector<Tracked*> live;
  uint32_t next_id = 1;
  Device* newest_device = nullptr;
  bool summary_registered = false;
};

// The world, set to its defaults on first use.
World& world();
void world_defaults(World& w);

// Counts (and logs) one call and passes its result through.
HRESULT record(harness::GfxCall call, uint32_t object, HRESULT result);

// Monitor handle of an adapter, by the system's monitor enumeration.
HMONITOR adapter_monitor(const harness::GfxAdapter& adapter, UINT ordinal);

// The mode the adapter's display shows now: the full-screen mode of a live
// full-screen device on it, else its desktop.
harness::GfxMode adapter_current_mode(UINT ordinal);

// Checks shared by creation and reset; INVALIDCALL (with a violation) when
// the parameters break a rule of the real interface.
HRESULT validate_params(UINT adapter, HWND focus, const D3DPRESENT_PARAMETERS* params,
                        const D3DDISPLAYMODEEX* fullscreen_mode, bool ex, const char* call);

class SwapChain;

class Device final : public IDirect3DDevice9Ex, public Tracked {
 public:
  Device(IDirect3D9Ex* factory, bool ex, UINT adapter, DWORD behavior, HWND focus,
         const D3DPRESENT_PARAMETERS& params, const D3DDISPLAYMODEEX* fullscreen_mode);

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT TestCooperativeLevel() override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swap_chain) override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT GetRasterStatus(UINT swap_chain, D3DRASTER_STATUS* status) override;
  HRESULT ResetEx(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreen_mode) override;
  HRESULT PresentEx(const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty,
                    DWORD flags) override;
  HRESULT CheckDeviceState(HWND window) override;
  HRESULT WaitForVBlank(UINT swap_chain) override;

  // Shared by PresentEx and the swap chain's Present.
  HRESULT present(harness::GfxCall call, uint32_t object);
  void child_released(SwapChain* chain);
  int default_pool_objects() const;
  bool full_screen() const { return params_.Windowed == FALSE; }
  UINT refresh_rate() const;

  harness::GfxDeviceInfo info() const;
  void lose(uint32_t checks_before_resettable);
  void remove() { state_ = harness::GfxDeviceState::Removed; }
  UINT adapter() const { return adapter_; }
  const D3DPRESENT_PARAMETERS& params() const { return params_; }
  uint32_t reset_generation() const { return reset_generation_; }
  // True for a child made before the last reset (default pool) or whose
  // device is gone; later object kinds check it on every call.
  static bool stale(const Tracked& child);

 private:
  ~Device() override = default;
  bool check_thread(const char* call) const;
  bool require_ex(const char* call) const;
  HRESULT reset(harness::GfxCall call, D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreen_mode);
  // Applies the display being unavailable to a live device.
  void follow_hold();

  IDirect3D9Ex* factory_;
  bool ex_;
  UINT adapter_;
  DWORD behavior_;
  HWND focus_;
  D3DPRESENT_PARAMETERS params_;
  D3DDISPLAYMODEEX fullscreen_mode_{};
  long creator_thread_;
  harness::GfxDeviceState state_ = harness::GfxDeviceState::Live;
  uint32_t lost_checks_left_ = 0;
  uint32_t reset_generation_ = 0;
  uint32_t resets_ = 0;
  SwapChain* swap_chain_ = nullptr;  // the implicit chain while referenced
};

class SwapChain final : public IDirect3DSwapChain9, public Tracked {
 public:
  explicit SwapChain(Device* owner);
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Present(const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty,
                  DWORD flags) override;

 private:
  ~SwapChain() override = default;
};

class Factory final : public IDirect3D9Ex, public Tracked {
 public:
  explicit Factory(bool ex);

  ULONG AddRef() override;
  ULONG Release() override;
  UINT GetAdapterCount() override;
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override;
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override;
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                          D3DFORMAT back_buffer_format, BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                            D3DRESOURCETYPE resource_type, D3DFORMAT check_format) override;
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surface_format, BOOL windowed,
                                     D3DMULTISAMPLE_TYPE samples, DWORD* quality_levels) override;
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                 D3DFORMAT target_format, D3DFORMAT depth_format) override;
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
  HMONITOR GetAdapterMonitor(UINT adapter) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;
  UINT GetAdapterModeCountEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter) override;
  HRESULT EnumAdapterModesEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter, UINT mode,
                             D3DDISPLAYMODEEX* out) override;
  HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior,
                         D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreen_mode,
                         IDirect3DDevice9Ex** device) override;

 private:
  ~Factory() override = default;
  bool require_ex(const char* call) const;
  HRESULT create(harness::GfxCall call, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
                 D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreen_mode, Device** out);

  bool ex_;
};

}  // namespace plat::gfx
