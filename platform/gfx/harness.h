#pragma once
// Direct3D 9 stand-in harness: the scripted world (adapters, modes, caps,
// answers of the Check* calls), injected faults, and what tests observe
// (device state, call log, counters, live objects). Tests only.
//
// ZORVANE_GPU=default|no-d3d9|no-ex|sm2|lose-every=K|adapters=2|query-pixels=N sets the
// world up for the headless game; gfx_reset() re-reads it.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/gfx/d3d9.h"

namespace plat::harness {

// ---- World --------------------------------------------------------------------------
struct GfxMode {
  UINT width;
  UINT height;
  UINT refresh;
  D3DSCANLINEORDERING scan_lines;
};

struct GfxAdapter {
  std::string description;
  DWORD vendor_id;
  DWORD device_id;
  GUID identifier;
  std::vector<GfxMode> modes;  // X8R8G8B8, in enumeration order
  GfxMode desktop;             // the mode while no full-screen device holds it
  int monitor;                 // index in the monitor enumeration; -1: by ordinal
};

// The world back to its defaults (and ZORVANE_GPU applied): one adapter
// "Headless Adapter" on the first monitor, modes from 640x480 to 1920x1080
// at 60 Hz, desktop 1920x1080, shader model 3.0, every Check* answered
// S_OK, 2/4/8 samples with one quality level, Ex present, no faults, and
// all counters and logs cleared. Objects still alive are reported and
// forgotten.
void gfx_reset();

// Mutable views of the world; changes apply to later calls.
std::vector<GfxAdapter>& gfx_adapters();
D3DCAPS9& gfx_caps();
void gfx_set_ex_available(bool available);  // false: Direct3DCreate9Ex answers NOTAVAILABLE

enum class GfxCheck { DeviceType, DeviceFormat, DepthStencilMatch, DeviceCaps };
void gfx_script_check(GfxCheck check, HRESULT answer);
// Quality levels for a sample count (0: the type is not supported).
void gfx_set_multisample_quality(D3DMULTISAMPLE_TYPE type, DWORD levels);

// ---- Faults -------------------------------------------------------------------------------
// Presents are counted over the world's life (from 1).
void gfx_lose_at_present(uint32_t n);  // 0: off
void gfx_lose_every(uint32_t k);       // 0: off
// The device in use is lost now; it answers "lost, not resettable" to that
// many cooperative-level checks, then "not reset".
void gfx_lose_now(uint32_t checks_before_resettable = 0);
void gfx_remove_now();  // the device in use is removed
// The display is unavailable: every device is lost and stays lost, resets
// answer DEVICELOST and creation fails with DEVICELOST, until cleared.
void gfx_hold_lost(bool hold);
void gfx_fail_resets(uint32_t count, HRESULT code);   // INVALIDCALL, DEVICELOST or DEVICEHUNG
void gfx_fail_creates(uint32_t count, HRESULT code);  // creation fails that often
// The mode disappears from the adapter's list (enumeration and full-screen
// checks), as when a display is replaced.
void gfx_vanish_mode(UINT adapter, UINT width, UINT height);

// ---- Observation -----------------------------------------------------------------------------
enum class GfxDeviceState { None, Live, Lost, NotReset, Removed };
struct GfxDeviceInfo {
  GfxDeviceState state;
  bool ex;  // created through CreateDeviceEx
  UINT adapter;
  DWORD behavior;
  D3DPRESENT_PARAMETERS params;
  uint32_t resets;  // successful resets of this device
};
// The newest device that is still alive (state None when there is none).
GfxDeviceInfo gfx_device();

// Typed call records. Counters are always on; the record list only while
// the log is on (gfx_log_enable, or ZORVANE_TRACE naming "gfx").
enum class GfxCall : uint8_t {
  Direct3DCreate9,
  Direct3DCreate9Ex,
  GetAdapterIdentifier,
  GetAdapterModeCount,
  EnumAdapterModes,
  GetAdapterDisplayMode,
  CheckDeviceType,
  CheckDeviceFormat,
  CheckDeviceMultiSampleType,
  CheckDepthStencilMatch,
  GetDeviceCaps,
  GetAdapterMonitor,
  CreateDevice,
  CreateDeviceEx,
  TestCooperativeLevel,
  CheckDeviceState,
  Reset,
  ResetEx,
  GetSwapChain,
  Present,  // through a swap chain
  PresentEx,
  GetRasterStatus,
  WaitForVBlank,
  Release,  // an object's last reference
  CreateVertexBuffer,
  CreateIndexBuffer,
  CreateTexture,
  CreateCubeTexture,
  CreateVolumeTexture,
  CreateDepthStencilSurface,
  CreateVertexDeclaration,
  CreateVertexShader,
  CreatePixelShader,
  Lock,    // buffers, LockRect and LockBox
  Unlock,  // buffers, UnlockRect and UnlockBox
  GetSurfaceLevel,  // and GetCubeMapSurface
  UpdateTexture,
  StretchRect,
  BeginScene,
  EndScene,
  Clear,
  SetRenderTarget,
  SetDepthStencilSurface,
  SetViewport,
  SetClipPlane,
  SetRenderState,
  SetSamplerState,
  SetTexture,
  SetStreamSource,
  SetIndices,
  SetVertexDeclaration,
  SetVertexShader,
  SetPixelShader,
  SetVertexShaderConstantF,
  SetPixelShaderConstantF,
  DrawPrimitive,
  DrawIndexedPrimitive,
  D3DXCreateTextureFromFileInMemoryEx,
  D3DXCreateCubeTextureFromFileInMemoryEx,
  D3DXCreateVolumeTextureFromFileInMemoryEx,
  GetBackBuffer,  // on the device or a swap chain
  CreateQuery,
  Issue,
  GetData,
  Count
};
const char* gfx_call_name(GfxCall call);

// The next `count` calls of a creation call (CreateVertexBuffer ...) fail
// with the code.
void gfx_fail_calls(GfxCall call, uint32_t count, HRESULT code);

struct GfxCallRecord {
  uint32_t frame;  // pump drain index when the call was made
  GfxCall call;
  uint32_t object;  // id of the object called (0 for the entry points)
  HRESULT result;
  // The state and value of a state call (render state; sampler stage << 16
  // | type; texture stage; target index), the flags and colour of a Clear,
  // the flags of an Issue; 0 for the others.
  uint32_t arg = 0;
  uint32_t value = 0;
};
void gfx_log_enable(bool on);
// The kept records, oldest first: the last kCallLogCapacity calls
// (platform/common/record_ring.h). The older ones are dropped and counted.
std::vector<GfxCallRecord> gfx_calls();
uint64_t gfx_calls_dropped();
// Calls made since gfx_reset, and in one frame (the current or the previous
// one; older frames are not kept).
uint32_t gfx_count(GfxCall call);
uint32_t gfx_count_in_frame(uint32_t frame, GfxCall call);

// Presents that reached the screen (successful, device live).
uint32_t gfx_presents();

// Objects whose last reference has not been released. Kinds: "factory",
// "device", "swap chain", "vertex buffer", "index buffer", "texture", "cube
// texture", "volume texture", "surface", "vertex declaration", "vertex
// shader", "pixel shader".
int gfx_live_objects();
int gfx_live_objects(const char* kind);
// Default-pool objects of the newest device (they block Reset).
int gfx_default_pool_objects();

// ---- Device state and its counters (the newest device) --------------------------------------
// Every setter counts its sets and its redundant sets (the value equal to
// the current one) per state; the counts are kept over the world's life
// until gfx_state_counts_clear.
DWORD gfx_render_state(D3DRENDERSTATETYPE state);
uint32_t gfx_render_state_sets(D3DRENDERSTATETYPE state);
uint32_t gfx_render_state_redundant(D3DRENDERSTATETYPE state);
// Sets of all render states together.
uint32_t gfx_render_state_sets_total();
DWORD gfx_sampler_state(DWORD stage, D3DSAMPLERSTATETYPE type);
uint32_t gfx_sampler_state_sets(DWORD stage, D3DSAMPLERSTATETYPE type);
uint32_t gfx_sampler_state_redundant(DWORD stage, D3DSAMPLERSTATETYPE type);
uint32_t gfx_sampler_state_sets_total();
void gfx_state_counts_clear();
// Redundant render- and sampler-state sets made inside a scene (between
// BeginScene and EndScene), since gfx_reset or gfx_state_counts_clear.
uint32_t gfx_redundant_sets_in_scene();
IDirect3DBaseTexture9* gfx_stage_texture(DWORD stage);
struct GfxStream {
  IDirect3DVertexBuffer9* buffer;
  UINT offset;
  UINT stride;
};
GfxStream gfx_stream(UINT stream);
IDirect3DIndexBuffer9* gfx_indices();
IDirect3DSurface9* gfx_render_target(DWORD index);  // null: none
IDirect3DSurface9* gfx_depth_surface();
// The newest device's back buffer (no reference taken): target 0 after
// creation and Reset. Its storage has the back buffer's format, size and
// multisample type; Clear writes it and StretchRect reads and writes it.
IDirect3DSurface9* gfx_back_buffer();
// Constant registers and whether they were written since the last reset.
const float* gfx_vs_constant(UINT reg);
const float* gfx_ps_constant(UINT reg);
bool gfx_vs_constant_written(UINT reg);
const float* gfx_clip_plane(DWORD index);

// ---- Resource memory (read without counting a call) -------------------------------------------
std::vector<uint8_t> gfx_buffer_bytes(IDirect3DVertexBuffer9* buffer);
std::vector<uint8_t> gfx_buffer_bytes(IDirect3DIndexBuffer9* buffer);
// The same bytes without a copy: the buffer's own storage, valid while the
// buffer lives and until its next DISCARD (a test that reads a few vertices
// of a large ring reads them here).
std::span<const uint8_t> gfx_buffer_view(IDirect3DVertexBuffer9* buffer);
std::span<const uint8_t> gfx_buffer_view(IDirect3DIndexBuffer9* buffer);
// Generation of a buffer's storage: one more at every DISCARD.
uint32_t gfx_buffer_generation(IDirect3DVertexBuffer9* buffer);
// The page after each new buffer's storage carries a guard mark where the
// kernel keeps them (on by default); off, it is an inaccessible mapping of
// its own. Either way any access to it faults. Kept: the kernel took a
// mark (known once a buffer was made with marks on).
void gfx_buffer_guard_marks(bool on);
bool gfx_buffer_guard_marks_kept();
// Changes of protection of buffer storage since gfx_reset: the buffers
// let go of together are made read-only, and writable again when they are
// taken again, a step per run of neighbours (and, without guard marks, a
// step per buffer for its page after).
uint64_t gfx_buffer_protection_steps();
// The bytes of a surface (rows of its pitch) and its pitch.
std::vector<uint8_t> gfx_surface_bytes(IDirect3DSurface9* surface, UINT* pitch);
// True when the surface keeps texels of its own; a target or depth surface
// that was only cleared and copied over whole rows keeps none (reading it
// with gfx_surface_bytes makes them).
bool gfx_surface_has_storage(IDirect3DSurface9* surface);
// The bytes of one level of one face of any texture kind (a whole volume
// level, slice after slice) and its pitch; empty when there is none.
std::vector<uint8_t> gfx_texture_bytes(IDirect3DBaseTexture9* texture, UINT face, UINT level, UINT* pitch);
// Textures the D3DX loaders made since gfx_reset.
uint32_t gfx_dds_textures_loaded();
// The poison byte of fresh and discarded storage.
constexpr uint8_t kGfxPoison = 0xCD;

// ---- Vertex declarations and placeholder shaders ---------------------------------------------
// A declaration as the device kept it: its object id (0 when the object is
// not a live declaration of ours) and its elements without the end mark.
struct GfxDeclarationInfo {
  uint32_t id = 0;
  std::vector<D3DVERTEXELEMENT9> elements;
};
GfxDeclarationInfo gfx_declaration(IDirect3DVertexDeclaration9* declaration);

// What a placeholder shader declares in its "ZSO1" comment.
struct GfxShaderConstant {
  std::string name;
  uint8_t set;  // 0 float (c), 1 bool (b), 2 integer (i)
  uint32_t first;
  uint32_t count;
};
struct GfxShaderSampler {
  std::string name;
  uint32_t reg;
  uint8_t type;  // 0 2-D, 1 cube, 2 volume
};
struct GfxShaderInput {
  uint8_t usage;  // D3DDECLUSAGE
  uint8_t index;
};
struct GfxShaderInfo {
  uint32_t id = 0;  // object id; 0 when the object is not a live shader of ours
  bool vertex = false;
  uint32_t slot = 0;     // family slot
  uint32_t program = 0;  // the shader's number in its family's table of its stage
  uint64_t key = 0;      // of the first permutation that uses it
  std::string name;      // that permutation's name
  std::vector<GfxShaderConstant> constants;
  std::vector<GfxShaderSampler> samplers;
  std::vector<GfxShaderInput> inputs;
  uint32_t bytes = 0;  // bytecode size
};
GfxShaderInfo gfx_shader(IDirect3DVertexShader9* shader);
GfxShaderInfo gfx_shader(IDirect3DPixelShader9* shader);

// Declarations and shaders made since gfx_reset, and how many family slots
// the shaders named (the exit summary prints them).
struct GfxMade {
  uint32_t declarations;
  uint32_t vertex_shaders;
  uint32_t pixel_shaders;
  uint32_t families;
};
GfxMade gfx_made();

// ---- Draws ------------------------------------------------------------------------------------
// Every draw is checked before it is made (rule ids "gfx.draw.*"):
// - INVALIDCALL, nothing drawn: no vertex or pixel shader or no declaration
//   (no_shaders, no_declaration); a vertex-shader input the declaration
//   lacks (input_missing); a stream the declaration uses that is not bound
//   (stream_unbound) or whose stride is shorter than its elements (stride);
//   vertices or indices outside their buffers (vertex_range, index_range);
// - violation only (the real interface draws garbage): an index read
//   outside [MinVertexIndex, +NumVertices) (index_value); a declared sampler
//   without a texture (sampler_empty), with a texture of another type
//   (sampler_type) or with a texture that is a current target
//   (sampler_is_target); a declared float constant not written since the
//   reset (constant_unwritten); a depth surface smaller than target 0
//   (depth_smaller) or of another multisample type (depth_multisample).
// A draw that is made leaves a snapshot. While the device is not live,
// draws are dropped: not checked, no snapshot.
struct GfxDrawCounts {
  uint32_t calls;    // DrawPrimitive and DrawIndexedPrimitive calls
  uint32_t made;     // checked and made (each has a snapshot)
  uint32_t refused;  // answered INVALIDCALL
  uint32_t dropped;  // while the device was not live
};
GfxDrawCounts gfx_draws();

struct GfxSnapshotStream {
  uint32_t stream;
  uint32_t buffer;  // object id
  UINT offset;
  UINT stride;
  uint32_t generation;
  // The bytes of the buffer the draw reads: [read_begin, read_end).
  UINT read_begin;
  UINT read_end;
};
struct GfxSnapshotSampler {
  std::string name;
  uint32_t reg;
  uint32_t texture;  // object id
  D3DRESOURCETYPE type;
  D3DFORMAT format;
  UINT width;
  UINT height;
  UINT levels;  // mip levels (0 without a texture)
  DWORD states[kD3DSamplerStateLimit];
};
struct GfxSnapshotConstant {
  std::string name;
  bool vertex;
  uint32_t first;
  uint32_t count;
  std::vector<float> values;  // 4 per register
};
struct GfxSnapshot {
  uint32_t order;  // within its frame, from 0
  D3DPRIMITIVETYPE primitive;
  bool indexed;
  UINT primitives;
  UINT vertices;      // read (NumVertices of an indexed draw)
  int base_vertex;    // StartVertex of a plain draw
  UINT min_index;
  UINT start_index;
  uint32_t family_slot;      // of the pixel shader
  std::string permutation;   // the pixel shader's permutation name
  uint32_t vs_program;
  uint32_t ps_program;
  uint32_t vs;  // object ids
  uint32_t ps;
  uint32_t declaration;
  std::vector<D3DVERTEXELEMENT9> elements;
  std::vector<GfxSnapshotStream> streams;  // the streams the declaration uses
  uint32_t indices;  // object id, 0 for a plain draw
  uint32_t indices_generation;
  UINT index_begin;  // bytes of the index buffer read, [begin, end)
  UINT index_end;
  std::vector<GfxSnapshotSampler> samplers;    // the pixel shader's declared samplers
  std::vector<GfxSnapshotConstant> constants;  // both shaders' declared float constants
  DWORD rs[kD3DRenderStateLimit];              // blend, alpha, depth, cull, stencil, write ...
  uint32_t targets[4];  // object ids, 0 for none
  uint32_t depth;
  D3DVIEWPORT9 viewport;
  float clip_planes[6][4];
  // An observation, not a rule: float registers written since the previous
  // draw that neither shader declares.
  std::vector<uint32_t> undeclared_vs;
  std::vector<uint32_t> undeclared_ps;
};
// The snapshots of one frame: 0 the frame being drawn, 1 the last frame
// closed by a Present, 2 the one before. Only two closed frames are kept
// unless every frame is kept (gfx_snapshots_keep_all).
std::vector<GfxSnapshot> gfx_snapshots(uint32_t frame = 1);
std::vector<GfxSnapshot> gfx_snapshots_of_permutation(const std::string& permutation, uint32_t frame = 1);
std::vector<GfxSnapshot> gfx_snapshots_into(IDirect3DSurface9* target0, uint32_t frame = 1);
void gfx_snapshots_keep_all(bool on);
// The same lists without copying them: how many snapshots a frame holds,
// and the stand-in's own records of it, in draw order. A view is valid
// until the next draw, Present or gfx_reset (a draw may move the open
// frame's records); read it, then draw again.
uint32_t gfx_snapshot_count(uint32_t frame = 1);
std::span<const GfxSnapshot> gfx_snapshot_view(uint32_t frame = 1);

// Snapshots are taken while a reader wants them: a test (every test program
// turns plat::harness::observe_records on), ZORVANE_GFX_SNAPSHOTS, kept
// frames (gfx_snapshots_keep_all) or pictures. A headless run that asks for
// none takes none (no per-draw heap call). ZORVANE_GFX_SNAPSHOTS_DEEP=1
// adds to the file, per draw, what the snapshot holds: the declared
// constants with their values, each sampler's texture, levels and states,
// the render states, viewport, targets and the stream and index bytes read.

// ---- Occlusion queries --------------------------------------------------------------------------
// A query answers S_FALSE until its delay (in Presents after its END, 1 by
// default; kGfxQueryNever: never) has passed, then the scripted count of
// the draws bracketed by its BEGIN and END (default: their primitives). END
// without BEGIN and GetData while the query is open are violations
// ("gfx.query.end_without_begin", "gfx.query.data_while_open"). A query
// made before a loss of its device answers D3DERR_DEVICELOST for ever.
struct GfxQueryDraws {
  uint32_t draws;
  uint32_t primitives;
  uint64_t pixels;  // that passed the depth and stencil tests, while pictures are on
};
constexpr uint32_t kGfxQueryNever = 0xFFFFFFFFu;
void gfx_script_queries(uint32_t delay, std::function<DWORD(const GfxQueryDraws&)> count);
// The delay of one query.
void gfx_query_delay(IDirect3DQuery9* query, uint32_t delay);

// ---- Pictures -------------------------------------------------------------------------------------
// While pictures are on, every draw is rasterised into its targets by the
// shader families' reference programs (platform/gfx/raster.h), occlusion
// queries answer the pixels that passed (unless a count is scripted), and
// targets hold real storage from their creation. ZORVANE_PICTURES=DIR turns
// them on for a run and writes the back buffer as DIR/frame_NNNNN.png at
// the presents ZORVANE_PICTURE_FRAMES names ("f1,f2,..." or "every:N";
// unset: every 60th). Off (the default), no draw touches a texel.
void gfx_pictures(bool on);
bool gfx_pictures_on();
// The rasteriser interpolates only the varyings a draw's pixel program
// reads; on, it interpolates every one (tests: the two must draw alike).
void gfx_raster_every_varying(bool on);
// The rasteriser draws the plain program's pixels four at a time (on by
// default); off, one at a time. Tests: the two must draw alike.
void gfx_raster_four_at_a_time(bool on);
// The bits of a family's permutation key that its reference vertex
// (vertex true) or pixel program reads from the key its shader carries: a
// set whose shaders are shared between permutations that differ in one of
// them draws one permutation with another's program.
uint64_t gfx_program_key_bits(uint32_t slot, bool vertex);
struct GfxPictureStats {
  uint64_t draws;      // rasterised
  uint64_t triangles;  // after clipping and culling
  uint64_t points;     // point sprites
  uint64_t pixels;     // written
  uint32_t written;    // PNG files written
  uint64_t unplaceable;  // primitives dropped: a vertex at w = 0 or NaN
  uint64_t four_wide;    // groups of four pixels drawn at once
};
GfxPictureStats gfx_picture_stats();
// Writes a colour surface (A8R8G8B8, X8R8G8B8 or R5G6B5) as a PNG; false
// when it cannot.
bool gfx_write_png(IDirect3DSurface9* surface, const char* path);

}  // namespace plat::harness
