#pragma once
// Shared state of the Direct3D 9 stand-in's translation units: the world
// (scripted adapters and answers, faults, counters), the object registry,
// and the factory, device and swap-chain classes.
//
// Growing it: a new object kind adds a Kind, a class deriving from its
// interface and from Tracked (registered with track(), forgotten with
// untrack()), and its calls to GfxCall. Device state lives in Device::State
// (restored by Reset); default-pool objects pass default_pool = true so
// that Reset refuses while they live, and check stale() on every call so
// that objects from before a reset or recreation are caught. A child going
// away is unbound from its device (child_release_last), since the device
// holds no references on what is bound.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/record_ring.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/harness.h"

namespace plat::gfx {

enum class Kind : uint8_t {
  Factory,
  Device,
  SwapChain,
  VertexBuffer,
  IndexBuffer,
  Texture,
  CubeTexture,
  VolumeTexture,
  Surface,
  VertexDeclaration,
  VertexShader,
  PixelShader,
  Query,
  Count
};
const char* kind_name(Kind kind);

class Device;
class Surface;
class Query;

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
  uint32_t call_failures[static_cast<int>(harness::GfxCall::Count)] = {};
  HRESULT call_failure_codes[static_cast<int>(harness::GfxCall::Count)] = {};
  // True (and one failure used up) when the call is scripted to fail.
  bool take_failure(harness::GfxCall call, HRESULT* code) {
    const int c = static_cast<int>(call);
    if (call_failures[c] == 0) return false;
    --call_failures[c];
    *code = call_failure_codes[c];
    return true;
  }

  // Per-state counters of the setters.
  uint32_t rs_sets[kD3DRenderStateLimit] = {};
  uint32_t rs_redundant[kD3DRenderStateLimit] = {};
  uint32_t ss_sets[kD3DSamplerStages][kD3DSamplerStateLimit] = {};
  uint32_t ss_redundant[kD3DSamplerStages][kD3DSamplerStateLimit] = {};
  uint32_t redundant_in_scene = 0;
  void clear_state_counts() {
    redundant_in_scene = 0;
    for (auto& v : rs_sets) v = 0;
    for (auto& v : rs_redundant) v = 0;
    for (auto& s : ss_sets)
      for (auto& v : s) v = 0;
    for (auto& s : ss_redundant)
      for (auto& v : s) v = 0;
  }

  // Observation.
  uint32_t present_attempts = 0;  // over the world's life, for the loss plan
  uint32_t presents_shown = 0;
  uint32_t devices_created = 0;
  uint32_t devices_created_ex = 0;
  uint32_t resets_done = 0;
  // Declarations and shaders made (for the exit summary), and the family
  // slots the shaders named, one bit each.
  uint32_t declarations_made = 0;
  // Float registers written since the previous draw that neither shader
  // declares, summed over the snapshots; of them, under family slot 4.
  uint64_t undeclared_writes = 0;
  uint64_t undeclared_uber = 0;
  uint32_t vertex_shaders_made = 0;
  uint32_t pixel_shaders_made = 0;
  uint64_t family_slots_seen = 0;
  uint32_t dds_loaded = 0;  // textures the D3DX loaders made
  // Pictures: the rasteriser draws into the targets (ZORVANE_PICTURES or a
  // test). Off, no draw touches a texel and targets keep their storage
  // lazy; the count says how many lazy images something made real.
  bool pictures = false;
  bool every_varying = false;  // the rasteriser interpolates unread varyings too
  bool raster_wide = true;     // the rasteriser draws plain pixels four at a time
  uint64_t images_made_from_fill = 0;
  // Set by the D3DX loaders while they make a texture whose every level
  // they then copy whole from the file: storage kept from a released image
  // is handed over as it is instead of being poisoned first (the copy
  // overwrites every byte; a device loss loads each texture again).
  bool images_written_whole = false;
  // Buffers: new storage's page after carries a guard mark where the kernel
  // keeps them (harness); the protection changes of buffer storage made.
  bool buffer_guard_marks = true;
  uint64_t buffer_protection_steps = 0;
  std::string picture_dir;               // ZORVANE_PICTURES
  std::vector<uint32_t> picture_frames;  // presents to write, ascending
  uint32_t picture_every = 0;            // or every Nth present
  uint32_t pictures_written = 0;
  bool picture_steps = false;  // ZORVANE_PICTURE_STEPS: target 0 after each draw of a written frame
  uint32_t picture_step = 0;   // the draw's number within the frame
  // A run writing pictures rasterises only the frames it writes and the
  // two before each (what a frame draws from earlier frames' targets);
  // tests (no picture folder) rasterise every frame.
  bool raster_frame(uint32_t frame) const;
  harness::GfxDrawCounts draws{};
  // Snapshots: the open frame's list, then the closed ones, oldest first.
  // A frame's list is recycled with its slots once it is older than the two
  // closed frames kept, so a frame that draws what the frame three before
  // drew takes no memory from the heap.
  struct SnapshotFrame {
    std::vector<harness::GfxSnapshot> slots;
    size_t count = 0;  // slots in use, in draw order
  };
  SnapshotFrame snapshots_open;
  std::vector<SnapshotFrame> snapshots_closed;
  bool snapshots_keep_all = false;
  // Snapshots are taken while a reader wants them: tests (the common
  // harness's observe_records), ZORVANE_GFX_SNAPSHOTS, or pictures. A
  // headless run that asks for none takes none and makes no heap call per
  // draw. -1: the setting not read yet.
  int snapshots_setting = -1;
  bool snapshots_wanted();
  // Closes the open list (at every Present).
  void close_snapshots() {
    snapshots_closed.push_back(std::move(snapshots_open));
    if (!snapshots_keep_all && snapshots_closed.size() > 2) {
      const auto extra = static_cast<std::ptrdiff_t>(snapshots_closed.size() - 2);
      snapshots_open = std::move(snapshots_closed[static_cast<size_t>(extra) - 1]);
      snapshots_closed.erase(snapshots_closed.begin(), snapshots_closed.begin() + extra);
    } else {
      snapshots_open = SnapshotFrame{};
    }
    snapshots_open.count = 0;
  }
  // The next slot of the open list, holding whatever it held before.
  harness::GfxSnapshot& next_snapshot() {
    SnapshotFrame& f = snapshots_open;
    if (f.count == f.slots.size()) f.slots.emplace_back();
    return f.slots[f.count++];
  }
  // Occlusion queries.
  uint32_t query_delay = 1;
  std::function<DWORD(const harness::GfxQueryDraws&)> query_count;
  uint32_t totals[static_cast<int>(harness::GfxCall::Count)] = {};
  uint32_t frame_now = 0;
  uint32_t frame_prev = 0;
  uint32_t counts_now[static_cast<int>(harness::GfxCall::Count)] = {};
  uint32_t counts_prev[static_cast<int>(harness::GfxCall::Count)] = {};
  int log_on = -1;  // -1: not decided (ZORVANE_TRACE)
  RecordRing<harness::GfxCallRecord> log;  // the last calls while the log is on

  // Buffers released since the last call that was not a release: their
  // storage is made inaccessible together at the next other call.
  uint32_t buffers_released_waiting = 0;

  std::vector<Tracked*> live;
  uint32_t next_id = 1;
  Device* newest_device = nullptr;
  bool summary_registered = false;
};

// The world, set to its defaults on first use.
World& world();
void world_defaults(World& w);

// Makes the storage of the buffers released since the last other call
// read-only, neighbours together (resources.cpp).
void buffer_releases_close();
// A Present ended the frame: storage released before it may be handed out
// again.
void buffer_frame_end();

// Counts (and logs) one call and passes its result through.
HRESULT record(harness::GfxCall call, uint32_t object, HRESULT result, uint32_t arg = 0, uint32_t value = 0);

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

// A set of up to 256 registers (float constants) or (usage, usage index)
// pairs, one bit each: the draw checks compare whole sets a word at a time.
struct RegisterSet {
  uint64_t words[4];
  void add(uint32_t r) { words[r >> 6] |= uint64_t{1} << (r & 63); }
  void add_range(uint32_t first, uint32_t count) {
    for (uint32_t r = first; r < first + count; ++r) add(r);
  }
  bool has(uint32_t r) const { return ((words[r >> 6] >> (r & 63)) & 1) != 0; }
  // True when every member is also one of `other`.
  bool within(const RegisterSet& other) const {
    uint64_t out = 0;
    for (int i = 0; i < 4; ++i) out |= words[i] & ~other.words[i];
    return out == 0;
  }
  // Members not in `other`.
  uint64_t count_outside(const RegisterSet& other) const {
    uint64_t n = 0;
    for (int i = 0; i < 4; ++i) n += static_cast<uint64_t>(__builtin_popcountll(words[i] & ~other.words[i]));
    return n;
  }
  bool empty() const { return (words[0] | words[1] | words[2] | words[3]) == 0; }
};
// The bit of a declaration element or a vertex shader input: usage 0-13,
// usage index 0-15 (creation refuses others).
inline uint32_t input_bit(uint32_t usage, uint32_t index) { return usage * 16 + index; }

class Device final : public IDirect3DDevice9Ex, public Tracked {
 public:
  Device(IDirect3D9Ex* factory, bool ex, UINT adapter, DWORD behavior, HWND focus, const D3DPRESENT_PARAMETERS& params,
         const D3DDISPLAYMODEEX* fullscreen_mode);

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT TestCooperativeLevel() override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swap_chain) override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT GetRasterStatus(UINT swap_chain, D3DRASTER_STATUS* status) override;
  HRESULT GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out) override;
  HRESULT ResetEx(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreen_mode) override;
  HRESULT PresentEx(const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty, DWORD flags) override;
  HRESULT CheckDeviceState(HWND window) override;
  HRESULT WaitForVBlank(UINT swap_chain) override;

  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** out,
                             HANDLE* shared) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** out,
                            HANDLE* shared) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** out, HANDLE* shared) override;
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DCubeTexture9** out, HANDLE* shared) override;
  HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DVolumeTexture9** out, HANDLE* shared) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                    DWORD quality, BOOL discard, IDirect3DSurface9** out, HANDLE* shared) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out) override;
  HRESULT CreateVertexShader(const DWORD* bytecode, IDirect3DVertexShader9** out) override;
  HRESULT CreatePixelShader(const DWORD* bytecode, IDirect3DPixelShader9** out) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) override;
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* source_rect, IDirect3DSurface9* destination,
                      const RECT* destination_rect, D3DTEXTUREFILTERTYPE filter) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetClipPlane(DWORD index, const float* plane) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT SetSamplerState(DWORD stage, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD stage, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* indices) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitives) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int base_vertex, UINT min_index, UINT vertices, UINT start_index,
                               UINT primitives) override;
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** out) override;

  // The device's state, read by the harness.
  struct Stream {
    IDirect3DVertexBuffer9* buffer;
    UINT offset;
    UINT stride;
  };
  struct State {
    DWORD rs[kD3DRenderStateLimit];
    DWORD ss[kD3DSamplerStages][kD3DSamplerStateLimit];
    IDirect3DBaseTexture9* textures[kD3DSamplerStages];
    Stream streams[16];
    IDirect3DIndexBuffer9* indices;
    IDirect3DVertexDeclaration9* declaration;
    IDirect3DVertexShader9* vs;
    IDirect3DPixelShader9* ps;
    float vs_constants[kD3DVertexConstants][4];
    float ps_constants[kD3DPixelConstants][4];
    RegisterSet vs_written;
    RegisterSet ps_written;
    D3DVIEWPORT9 viewport;
    IDirect3DSurface9* targets[4];  // the back buffer at 0 after creation and Reset
    IDirect3DSurface9* depth;
    float clip_planes[6][4];
    // Float registers written since the previous draw.
    RegisterSet vs_dirty;
    RegisterSet ps_dirty;
  };
  const State& state() const { return st_; }
  // Forgets a child that is going away wherever it is bound.
  void unbind(const void* object);
  // The documented defaults, as after creation and Reset.
  void state_defaults();

  // Shared by PresentEx and the swap chain's Present.
  HRESULT present(harness::GfxCall call, uint32_t object);
  int default_pool_objects() const;
  bool full_screen() const { return params_.Windowed == FALSE; }
  UINT refresh_rate() const;

  harness::GfxDeviceInfo info() const;
  void lose(uint32_t checks_before_resettable);
  void remove() {
    ++loss_count_;
    state_ = harness::GfxDeviceState::Removed;
  }
  UINT adapter() const { return adapter_; }
  const D3DPRESENT_PARAMETERS& params() const { return params_; }
  uint32_t reset_generation() const { return reset_generation_; }
  // Losses and removals so far: a query made before one answers DEVICELOST.
  uint32_t loss_count() const { return loss_count_; }
  // Presents asked of this device so far (the queries' clock).
  uint32_t present_count() const { return present_count_; }
  IDirect3DSurface9* back_buffer() const;
  // Open queries count the draws they bracket.
  void query_opened(Query* q);
  void query_closed(Query* q);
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
  SwapChain* swap_chain_ = nullptr;  // the implicit chain, made and freed with the device
  Surface* back_buffer_ = nullptr;  // made with the device and again at every Reset
  uint32_t loss_count_ = 0;
  uint32_t present_count_ = 0;
  std::vector<Query*> open_queries_;
  State st_{};
  bool in_scene_ = false;
  // The back buffer of the current parameters (the old one, unreferenced, goes).
  void make_back_buffer();
  // The checks of every draw; S_OK when it may be made.
  HRESULT check_draw(harness::GfxCall call, D3DPRIMITIVETYPE type, bool indexed, int base_vertex, UINT min_index,
                     UINT vertices, UINT start_index, UINT primitives);
  void snapshot_draw(D3DPRIMITIVETYPE type, bool indexed, int base_vertex, UINT min_index, UINT vertices,
                     UINT start_index, UINT primitives);
  void count_undeclared();
  // Counts, checks, marks and snapshots one draw.
  HRESULT draw(harness::GfxCall call, D3DPRIMITIVETYPE type, bool indexed, int base_vertex, UINT min_index,
               UINT vertices, UINT start_index, UINT primitives);
  // Shared by the creation calls: the thread, the failure script, the
  // shared handle that must be null.
  bool creation_refused(harness::GfxCall call, HANDLE* shared, HRESULT* hr);
  // A draw's use of the bound buffers: ranges drawn since their discard.
  void mark_drawn(UINT first_vertex, UINT vertices, UINT first_index, UINT indices, bool indexed);
};

constexpr uint8_t kGfxPoisonByte = harness::kGfxPoison;

// ---- Formats and storage -----------------------------------------------------------------------

struct FormatInfo {
  bool known;
  bool block;  // 4x4 blocks
  UINT bytes;  // per pixel, or per block
  bool depth;
};
FormatInfo format_info(D3DFORMAT format);

// One level of one face of a texture, a volume level, or a surface's own
// storage. Rows are `pitch` bytes apart, slices `slice`.
struct Image {
  UINT width = 0;
  UINT height = 0;
  UINT depth = 1;
  UINT pitch = 0;
  UINT rows = 0;  // rows of pitch bytes (block rows for block formats)
  UINT slice = 0;
  bool locked = false;
  // A target or depth surface that is only cleared and copied holds a few
  // texel values, each over whole rows: while `lazy`, `bytes` is empty and
  // the image is `bands` bands of rows, band i from row band_top[i] down to
  // the next band's top (the last to the bottom), every texel of it equal
  // to fill[i] (one band of poison at first). A clear or copy that covers
  // whole rows (a shadow map's row of its atlas, cleared through its
  // viewport) only changes bands. image_bytes() makes the storage when
  // something reads or writes texel by texel (a lock, a test reading it, a
  // clear or copy of part of a row, more bands than kept, the rasteriser).
  static constexpr int kBands = 8;
  bool lazy = false;
  UINT texel = 0;  // bytes per texel of the fills
  int bands = 1;
  UINT band_top[kBands] = {};
  uint8_t fill[kBands][4] = {};
  std::vector<uint8_t> bytes;
};
// The texel value of a lazy image's row.
const uint8_t* image_fill_at(const Image& image, UINT row);
// Sets rows [top, bottom) of a lazy image to `value` in the bytes of each
// texel that `mask` holds 0xFF in (every byte without a mask), keeping the
// others. False, with nothing changed, when the bands would be more than
// kept.
bool image_fill_rows(Image* image, UINT top, UINT bottom, const uint8_t* value, const uint8_t* mask);
// Gives the image storage of its size, all poison. Storage of a released
// image of the same size is used again (image_release keeps it, out of the
// sanitizer's reach while it waits): a device loss releases and remakes
// every default-pool target and depth surface, and fresh storage of that
// size costs the kernel a zeroed page per 4 KiB besides the poison fill.
void image_make(Image* image, D3DFORMAT format, UINT width, UINT height, UINT depth);
// The same without storage yet (a plain format's target or depth surface):
// all poison until image_bytes() makes it. While pictures are on, the
// storage is made at once.
void image_make_lazy(Image* image, D3DFORMAT format, UINT width, UINT height);
// The image's storage, made (holding its fill) if it was lazy.
uint8_t* image_bytes(Image* image);
void image_release(Image* image);
UINT level_count(UINT levels, UINT width, UINT height, UINT depth);

// ---- Buffers ------------------------------------------------------------------------------------

// Storage and lock rules shared by vertex and index buffers.
//
// The bytes are a private copy-on-write view of shared poison pages: a page
// gets a copy of its own only when it is written, so making a buffer costs
// nothing in proportion to its length, and a DISCARD hands the written pages
// back, after which they read as poison again. A page past the end is kept
// inaccessible, and a released buffer's storage stays read-only for a while
// (from the next call that is not a release; the sanitizer reports any
// access at once), so a write past the end or through a pointer kept after
// the release faults instead of landing in another buffer. A buffer made
// later of the same size takes storage released a while before, its pages
// in place and holding only poison.
struct BufferStore {
  BufferStore() = default;
  BufferStore(const BufferStore&) = delete;
  BufferStore& operator=(const BufferStore&) = delete;
  ~BufferStore();
  // Maps `length_in` bytes of poison; false when no storage can be had.
  bool make(UINT length_in);

  UINT length = 0;
  DWORD usage = 0;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  uint8_t* bytes = nullptr;
  size_t mapped = 0;        // length rounded up to whole pages
  bool guard_marked = false;  // the page after carries a guard mark
  // Anonymous pages filled with poison instead of the poison file's (small
  // buffers, below): every page is the buffer's own, so nothing of it may
  // be handed back to show poison again.
  bool anonymous = false;
  uint8_t span = 0;  // the reserved spans its storage came from (below)
  uint32_t generation = 0;  // one more at every DISCARD
  bool locked = false;
  // The spans locked since the last DISCARD: only they can hold anything
  // but poison, so a DISCARD poisons or hands back just those. A ring
  // written piece by piece touches a few short spans inside a long
  // envelope; past kTouchedSpans the last one grows to cover a newcomer.
  static constexpr int kTouchedSpans = 8;
  std::pair<UINT, UINT> touched[kTouchedSpans] = {};
  int touched_count = 0;
  void touch(UINT begin, UINT end);
  // Pages a DISCARD poisoned in place instead of handing back, whole pages
  // [kept_from, kept_to) in bytes: a later lock above them hands back those
  // that still hold only poison (not written again), so storage follows
  // what was written since the DISCARD.
  UINT kept_from = 0;
  UINT kept_to = 0;
  void release_kept_below(UINT offset);
  // Ranges drawn since the last DISCARD, [begin, end) in bytes.
  std::vector<std::pair<UINT, UINT>> drawn;
  HRESULT lock(Tracked& self, UINT offset, UINT size, void** data, DWORD flags);
  HRESULT unlock(Tracked& self);
  void mark_drawn(UINT begin, UINT end);
};

class VertexBuffer final : public IDirect3DVertexBuffer9, public Tracked {
 public:
  // Null when no storage can be had.
  static VertexBuffer* make(Device* owner, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;
  BufferStore store;
  DWORD fvf = 0;

 private:
  VertexBuffer() = default;
  ~VertexBuffer() override = default;
};

class IndexBuffer final : public IDirect3DIndexBuffer9, public Tracked {
 public:
  // Null when no storage can be had.
  static IndexBuffer* make(Device* owner, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
  BufferStore store;
  D3DFORMAT format = D3DFMT_UNKNOWN;

 private:
  IndexBuffer() = default;
  ~IndexBuffer() override = default;
};

// ---- Textures and surfaces ----------------------------------------------------------------------

class Surface;

// What the three texture kinds share: faces of levels, the surfaces handed
// out for them, format, usage and pool.
struct TextureStore {
  D3DRESOURCETYPE type = D3DRTYPE_TEXTURE;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  DWORD usage = 0;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  UINT faces = 1;
  UINT levels = 1;
  TextureStore() = default;
  TextureStore(const TextureStore&) = delete;
  TextureStore& operator=(const TextureStore&) = delete;
  ~TextureStore();
  std::vector<Image> images;       // face-major: images[face * levels + level]
  std::vector<Surface*> surfaces;  // the same order, null until asked for
  Image* image(UINT face, UINT level) { return &images[face * levels + level]; }
  bool lockable() const;
  HRESULT lock_rect(Tracked& self, UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT unlock(Tracked& self, UINT face, UINT level);
  HRESULT surface(IDirect3DBaseTexture9* container, Tracked& self, UINT face, UINT level, IDirect3DSurface9** out);
  void release_surfaces();
};

// The storage of the objects a running game makes and lets go of again and
// again (render targets sized to a changing region, their surfaces): a
// block let go is kept for the next object of its class (resources.cpp).
void* object_block_take(int kind, size_t bytes) noexcept;
void object_block_give(int kind, void* block) noexcept;

class Texture final : public IDirect3DTexture9, public Tracked {
 public:
  static void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return object_block_take(0, bytes); }
  static void operator delete(void* block) noexcept { object_block_give(0, block); }
  static void operator delete(void* block, const std::nothrow_t&) noexcept { object_block_give(0, block); }
  Texture(Device* owner, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ULONG AddRef() override;
  ULONG Release() override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD GetLevelCount() override { return store.levels; }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  TextureStore store;

 private:
  ~Texture() override = default;
};

class CubeTexture final : public IDirect3DCubeTexture9, public Tracked {
 public:
  CubeTexture(Device* owner, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ULONG AddRef() override;
  ULONG Release() override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  DWORD GetLevelCount() override { return store.levels; }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
  TextureStore store;

 private:
  ~CubeTexture() override = default;
};

class VolumeTexture final : public IDirect3DVolumeTexture9, public Tracked {
 public:
  VolumeTexture(Device* owner, UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                D3DPOOL pool);
  ULONG AddRef() override;
  ULONG Release() override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
  DWORD GetLevelCount() override { return store.levels; }
  HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override;
  HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
  HRESULT UnlockBox(UINT level) override;
  TextureStore store;

 private:
  ~VolumeTexture() override = default;
};

// The store behind any of our texture interfaces (null for a foreign one).
TextureStore* texture_store(IDirect3DBaseTexture9* texture);
Tracked* texture_tracked(IDirect3DBaseTexture9* texture);

// A level of a texture (holding a reference on it while referenced) or a
// depth-stencil surface with storage of its own.
class Surface final : public IDirect3DSurface9, public Tracked {
 public:
  static void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return object_block_take(1, bytes); }
  static void operator delete(void* block) noexcept { object_block_give(1, block); }
  static void operator delete(void* block, const std::nothrow_t&) noexcept { object_block_give(1, block); }
  Surface(Device* owner, IDirect3DBaseTexture9* container, TextureStore* store, Tracked* container_tracked,
          Image* image);
  // A surface with storage of its own: a depth-stencil surface, or (usage
  // RENDERTARGET) a device's back buffer, which its device owns: only the
  // references GetBackBuffer hands out count, and it goes with its device
  // (or at its last Release when a reference outlives the device).
  Surface(Device* owner, UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples, DWORD quality,
          DWORD usage = D3DUSAGE_DEPTHSTENCIL);
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;
  bool is_stale() const;
  bool render_target() const { return (usage & D3DUSAGE_RENDERTARGET) != 0; }
  bool depth_stencil() const { return (usage & D3DUSAGE_DEPTHSTENCIL) != 0; }

  IDirect3DBaseTexture9* container = nullptr;
  TextureStore* container_store = nullptr;
  Tracked* container_tracked = nullptr;
  Image* image = nullptr;
  Image own;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  DWORD usage = 0;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  D3DMULTISAMPLE_TYPE samples = D3DMULTISAMPLE_NONE;
  DWORD quality = 0;
  bool device_owned = false;  // a back buffer
  // The owning device is going or made a new back buffer: free now unless a
  // reference is held.
  void owner_drops();

 private:
  ~Surface() override;
};

// Vertex declarations and shaders live in shaders.cpp: the elements a
// declaration keeps and what a placeholder shader declares. The draw checks
// read them through these (the objects are ours).
const std::vector<D3DVERTEXELEMENT9>& declaration_elements(IDirect3DVertexDeclaration9* declaration);
uint32_t declaration_id(IDirect3DVertexDeclaration9* declaration);
const harness::GfxShaderInfo& shader_info(IDirect3DVertexShader9* shader);
const harness::GfxShaderInfo& shader_info(IDirect3DPixelShader9* shader);
// What the draw checks compare, worked out once when the object is made: a
// declaration's streams (one bit each), the bytes of each stream's vertex
// its elements reach and its (usage, index) pairs; a shader's declared
// float registers and (a vertex shader) its inputs' pairs.
struct DeclarationChecks {
  uint32_t streams = 0;
  UINT extent[16] = {};
  RegisterSet inputs{};
};
struct ShaderChecks {
  RegisterSet declared{};
  RegisterSet inputs{};
};
const DeclarationChecks& declaration_checks(IDirect3DVertexDeclaration9* declaration);
const ShaderChecks& shader_checks(IDirect3DVertexShader9* shader);
const ShaderChecks& shader_checks(IDirect3DPixelShader9* shader);
uint32_t shader_id(IDirect3DVertexShader9* shader);
uint32_t shader_id(IDirect3DPixelShader9* shader);
// Bytes one element of the type takes.
UINT decl_type_bytes(BYTE type);

// An occlusion query (queries.cpp).
class Query final : public IDirect3DQuery9, public Tracked {
 public:
  Query(Device* owner, D3DQUERYTYPE type);
  ULONG AddRef() override;
  ULONG Release() override;
  D3DQUERYTYPE GetType() override { return type_; }
  DWORD GetDataSize() override { return sizeof(DWORD); }
  HRESULT Issue(DWORD flags) override;
  HRESULT GetData(void* data, DWORD size, DWORD flags) override;
  // A draw made while the query is open.
  void count_draw(UINT primitives, uint64_t pixels);
  uint32_t delay;

 private:
  ~Query() override = default;
  enum class Phase : uint8_t { Idle, Open, Ended };
  D3DQUERYTYPE type_;
  Phase phase_ = Phase::Idle;
  uint32_t loss_count_;
  uint32_t ended_at_ = 0;  // the device's present count at END
  harness::GfxQueryDraws bracketed_{0, 0, 0};
  bool rasterised_ = false;  // BEGIN came in a frame the rasteriser draws
};

// The last Release of a device child: logged, unbound from its device,
// forgotten. False (with a violation) when it had no references left.
bool child_release_last(Tracked& t, const void* object, const char* what);

// The device's implicit swap chain: one per device, freed with it. `refs`
// counts the references handed out by GetSwapChain; when the device goes
// first, the chain goes at its last Release.
class SwapChain final : public IDirect3DSwapChain9, public Tracked {
 public:
  explicit SwapChain(Device* owner);
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Present(const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty, DWORD flags) override;
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out) override;
  // The device is being released: free now unless a reference is held.
  void device_gone();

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
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, D3DFORMAT back_buffer_format,
                          BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                            D3DRESOURCETYPE resource_type, D3DFORMAT check_format) override;
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surface_format, BOOL windowed,
                                     D3DMULTISAMPLE_TYPE samples, DWORD* quality_levels) override;
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, D3DFORMAT target_format,
                                 D3DFORMAT depth_format) override;
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
  HMONITOR GetAdapterMonitor(UINT adapter) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior, D3DPRESENT_PARAMETERS* params,
                       IDirect3DDevice9** device) override;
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
