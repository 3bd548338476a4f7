#pragma once
// Direct3D 9 stand-in: the API face. Our own declarations of the calls,
// records and values the engine uses, with values from the public
// documentation. Interfaces are abstract classes so that another backend
// can implement them; the headless one lives in this folder.
//
// Only what the engine calls is declared. Later areas (resources, states,
// shaders, draws, queries) add their methods to these interfaces and their
// records below; see the "later" markers.
#include "platform/common/types.h"
#include "platform/kernel/kernel.h"

using ULONG = uint32_t;

// ---- Results ------------------------------------------------------------------
constexpr HRESULT d3d_error(uint32_t code) {
  return static_cast<HRESULT>(0x88760000u | code);
}
constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = d3d_error(2072);
constexpr HRESULT D3DERR_DRIVERINTERNALERROR = d3d_error(2087);
constexpr HRESULT D3DERR_NOTFOUND = d3d_error(2150);
constexpr HRESULT D3DERR_MOREDATA = d3d_error(2151);
constexpr HRESULT D3DERR_DEVICELOST = d3d_error(2152);
constexpr HRESULT D3DERR_DEVICENOTRESET = d3d_error(2153);
constexpr HRESULT D3DERR_NOTAVAILABLE = d3d_error(2154);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = d3d_error(380);
constexpr HRESULT D3DERR_INVALIDCALL = d3d_error(2156);
constexpr HRESULT D3DERR_DEVICEREMOVED = d3d_error(2160);
constexpr HRESULT D3DERR_DEVICEHUNG = d3d_error(2164);
constexpr HRESULT S_PRESENT_MODE_CHANGED = static_cast<HRESULT>(0x08760877u);
constexpr HRESULT S_PRESENT_OCCLUDED = static_cast<HRESULT>(0x08760878u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

constexpr bool d3d_succeeded(HRESULT hr) { return hr >= 0; }

// ---- Values ---------------------------------------------------------------------
constexpr UINT D3D_SDK_VERSION = 32;
constexpr UINT D3DADAPTER_DEFAULT = 0;

enum D3DFORMAT : DWORD {
  D3DFMT_UNKNOWN = 0,
  D3DFMT_A8R8G8B8 = 21,
  D3DFMT_X8R8G8B8 = 22,
  D3DFMT_R5G6B5 = 23,
  D3DFMT_D24S8 = 75,
  D3DFMT_INDEX16 = 101,
  // later: the texture and surface formats of the resources issue
};

enum D3DDEVTYPE : DWORD {
  D3DDEVTYPE_HAL = 1,
  D3DDEVTYPE_REF = 2,
};

enum D3DMULTISAMPLE_TYPE : DWORD {
  D3DMULTISAMPLE_NONE = 0,
  D3DMULTISAMPLE_NONMASKABLE = 1,
  D3DMULTISAMPLE_2_SAMPLES = 2,
  D3DMULTISAMPLE_4_SAMPLES = 4,
  D3DMULTISAMPLE_8_SAMPLES = 8,
  D3DMULTISAMPLE_16_SAMPLES = 16,
};

enum D3DSWAPEFFECT : DWORD {
  D3DSWAPEFFECT_DISCARD = 1,
  D3DSWAPEFFECT_FLIP = 2,
  D3DSWAPEFFECT_COPY = 3,
};

enum D3DSCANLINEORDERING : DWORD {
  D3DSCANLINEORDERING_UNKNOWN = 0,
  D3DSCANLINEORDERING_PROGRESSIVE = 1,
  D3DSCANLINEORDERING_INTERLACED = 2,
};

enum D3DRESOURCETYPE : DWORD {
  D3DRTYPE_SURFACE = 1,
  D3DRTYPE_VOLUME = 2,
  D3DRTYPE_TEXTURE = 3,
  D3DRTYPE_VOLUMETEXTURE = 4,
  D3DRTYPE_CUBETEXTURE = 5,
  D3DRTYPE_VERTEXBUFFER = 6,
  D3DRTYPE_INDEXBUFFER = 7,
};

enum D3DPOOL : DWORD {
  D3DPOOL_DEFAULT = 0,
  D3DPOOL_MANAGED = 1,
  D3DPOOL_SYSTEMMEM = 2,
  D3DPOOL_SCRATCH = 3,
};

constexpr DWORD D3DCREATE_MULTITHREADED = 0x4;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;

constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr UINT D3DPRESENT_INTERVAL_ONE = 0x1;
constexpr UINT D3DPRESENT_INTERVAL_TWO = 0x2;
constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

constexpr DWORD D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING = 0x00080000;

constexpr DWORD D3DPTEXTURECAPS_POW2 = 0x2;
constexpr DWORD D3DPTEXTURECAPS_CUBEMAP = 0x800;
constexpr DWORD D3DPTEXTURECAPS_VOLUMEMAP = 0x2000;

constexpr DWORD D3DVS_VERSION(DWORD major, DWORD minor) { return 0xFFFE0000u | (major << 8) | minor; }
constexpr DWORD D3DPS_VERSION(DWORD major, DWORD minor) { return 0xFFFF0000u | (major << 8) | minor; }

// ---- Records ----------------------------------------------------------------------
struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth;
  UINT BackBufferHeight;
  D3DFORMAT BackBufferFormat;
  UINT BackBufferCount;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  D3DSWAPEFFECT SwapEffect;
  HWND hDeviceWindow;
  BOOL Windowed;
  BOOL EnableAutoDepthStencil;
  D3DFORMAT AutoDepthStencilFormat;
  DWORD Flags;
  UINT FullScreen_RefreshRateInHz;
  UINT PresentationInterval;
};

struct D3DDISPLAYMODE {
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
};

struct D3DDISPLAYMODEEX {
  UINT Size;
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
  D3DSCANLINEORDERING ScanLineOrdering;
};
static_assert(sizeof(D3DDISPLAYMODEEX) == 24);

struct D3DDISPLAYMODEFILTER {
  UINT Size;
  D3DFORMAT Format;
  D3DSCANLINEORDERING ScanLineOrdering;
};
static_assert(sizeof(D3DDISPLAYMODEFILTER) == 12);

constexpr int MAX_DEVICE_IDENTIFIER_STRING = 512;

struct D3DADAPTER_IDENTIFIER9 {
  char Driver[MAX_DEVICE_IDENTIFIER_STRING];
  char Description[MAX_DEVICE_IDENTIFIER_STRING];
  char DeviceName[32];
  LARGE_INTEGER DriverVersion;
  DWORD VendorId;
  DWORD DeviceId;
  DWORD SubSysId;
  DWORD Revision;
  GUID DeviceIdentifier;
  DWORD WHQLLevel;
};

struct D3DRASTER_STATUS {
  BOOL InVBlank;
  UINT ScanLine;
};

// The capabilities the engine reads. later: the limits the resources and
// shader issues check.
struct D3DCAPS9 {
  D3DDEVTYPE DeviceType;
  UINT AdapterOrdinal;
  DWORD Caps;
  DWORD Caps2;
  DWORD PresentationIntervals;
  DWORD TextureCaps;
  DWORD MaxTextureWidth;
  DWORD MaxTextureHeight;
  float MaxPointSize;
  DWORD VertexShaderVersion;
  DWORD PixelShaderVersion;
};

struct RGNDATA;

// ---- Interfaces -------------------------------------------------------------------------
class IDirect3DDevice9;
class IDirect3DDevice9Ex;
class IDirect3DSwapChain9;

class IDirect3D9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual UINT GetAdapterCount() = 0;
  virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
  virtual UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
  virtual HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) = 0;
  virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) = 0;
  virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                  D3DFORMAT back_buffer_format, BOOL windowed) = 0;
  virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                                    D3DRESOURCETYPE resource_type, D3DFORMAT check_format) = 0;
  virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surface_format,
                                             BOOL windowed, D3DMULTISAMPLE_TYPE samples,
                                             DWORD* quality_levels) = 0;
  virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                         D3DFORMAT target_format, D3DFORMAT depth_format) = 0;
  virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
  virtual HMONITOR GetAdapterMonitor(UINT adapter) = 0;
  virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior,
                               D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) = 0;

 protected:
  virtual ~IDirect3D9() = default;
};

class IDirect3D9Ex : public IDirect3D9 {
 public:
  virtual UINT GetAdapterModeCountEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter) = 0;
  virtual HRESULT EnumAdapterModesEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter, UINT mode,
                                     D3DDISPLAYMODEEX* out) = 0;
  virtual HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior,
                                 D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreen_mode,
                                 IDirect3DDevice9Ex** device) = 0;

 protected:
  ~IDirect3D9Ex() override = default;
};

class IDirect3DSwapChain9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT Present(const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty,
                          DWORD flags) = 0;
  // later: GetBackBuffer, GetPresentParameters

 protected:
  virtual ~IDirect3DSwapChain9() = default;
};

class IDirect3DDevice9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;
  virtual HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swap_chain) = 0;
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params) = 0;
  virtual HRESULT GetRasterStatus(UINT swap_chain, D3DRASTER_STATUS* status) = 0;
  // later: resources (buffers, textures, surfaces, targets), scene, states,
  // declarations, shaders and constants, draws, queries

 protected:
  virtual ~IDirect3DDevice9() = default;
};

class IDirect3DDevice9Ex : public IDirect3DDevice9 {
 public:
  virtual HRESULT ResetEx(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreen_mode) = 0;
  virtual HRESULT PresentEx(const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty,
                            DWORD flags) = 0;
  virtual HRESULT CheckDeviceState(HWND window) = 0;
  virtual HRESULT WaitForVBlank(UINT swap_chain) = 0;

 protected:
  ~IDirect3DDevice9Ex() override = default;
};

// ---- Entry points of "d3d9.dll" (looked up by name) --------------------------------------
IDirect3D9* Direct3DCreate9(UINT sdk_version);
HRESULT Direct3DCreate9Ex(UINT sdk_version, IDirect3D9Ex** out);

using PFN_Direct3DCreate9 = IDirect3D9* (*)(UINT sdk_version);
using PFN_Direct3DCreate9Ex = HRESULT (*)(UINT sdk_version, IDirect3D9Ex** out);
