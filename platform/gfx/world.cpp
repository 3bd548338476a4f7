// The Direct3D 9 stand-in's world: defaults and ZORVANE_GPU, the object
// registry, the call counters and log, the exit summary and the harness.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/common/calllog.h"
#include "platform/common/run_outcome.h"
#include "platform/common/settings.h"
#include "platform/common/violations.h"
#include "platform/gfx/internal.h"
#include "platform/gfx/raster.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/ui.h"

namespace plat::gfx {
namespace {

using harness::GfxAdapter;
using harness::GfxCall;
using harness::GfxMode;

// Each adapter gets its own copy of this table through default_adapter, so gfx_vanish_mode can
// remove a mode from one adapter without touching the table or the other adapters.
constexpr GfxMode kModes[] = {
    {640, 480, 60, D3DSCANLINEORDERING_PROGRESSIVE},   {800, 600, 60, D3DSCANLINEORDERING_PROGRESSIVE},
    {1024, 768, 60, D3DSCANLINEORDERING_PROGRESSIVE},  {1152, 864, 60, D3DSCANLINEORDERING_PROGRESSIVE},
    {1280, 720, 60, D3DSCANLINEORDERING_PROGRESSIVE},  {1280, 768, 60, D3DSCANLINEORDERING_PROGRESSIVE},
    {1280, 800, 60, D3DSCANLINEORDERING_PROGRESSIVE},  {1280, 960, 60, D3DSCANLINEORDERING_PROGRESSIVE},
    {1280, 1024, 60, D3DSCANLINEORDERING_PROGRESSIVE}, {1366, 768, 60, D3DSCANLINEORDERING_PROGRESSIVE},
    {1440, 900, 60, D3DSCANLINEORDERING_PROGRESSIVE},  {1600, 900, 60, D3DSCANLINEORDERING_PROGRESSIVE},
    {1680, 1050, 60, D3DSCANLINEORDERING_PROGRESSIVE}, {1920, 1080, 60, D3DSCANLINEORDERING_PROGRESSIVE},
};

// Not in the engine's table of known adapters, so a first run gets the
// unlisted adapter's defaults.
constexpr DWORD kVendor = 0x5A56;
constexpr DWORD kDevice = 0x0001;
constexpr GUID kIdentifier = {0x5A4F5256, 0x414E, 0x4548, {0x45, 0x41, 0x44, 0x4C, 0x45, 0x53, 0x53, 0x31}};

// Builds one adapter with the shared vendor, mode list and desktop mode; the caller varies the
// description, the device id and the tag, which together tell several adapters apart.
GfxAdapter default_adapter(const char* description, DWORD device_id, uint8_t tag) {
  GfxAdapter a;
  a.description = description;
  a.vendor_id = kVendor;
  a.device_id = device_id;
  a.identifier = kIdentifier;
  // The tag replaces the last byte of the shared GUID, so adapters built with different tags have
  // different identifiers.
  a.identifier.Data4[7] = tag;
  a.modes.assign(std::begin(kModes), std::end(kModes));
  a.desktop = {1920, 1080, 60, D3DSCANLINEORDERING_PROGRESSIVE};
  // A negative monitor means no fixed choice: adapter_monitor then uses the adapter's ordinal as
  // the monitor index.
  a.monitor = -1;
  return a;
}

// The call in the initialiser is what matters here: it enters the rule during static
// initialisation, and the bool only gives that call a place at namespace scope. The items named in
// the rule are the ones apply_settings reads, so the two change together.
const bool kGpuRuleEntered [[maybe_unused]] = setting_rule_add(
    {"ZORVANE_GPU", SettingKind::kList,
     "default, no-d3d9, no-ex, sm2, lose-every=K (K above 0), adapters=N (1-8), query-pixels=N (N above 0), "
     "comma-separated",
     "default|no-d3d9|no-ex|sm2|lose-every=#|adapters=1-8|query-pixels=#", 1, 2147483647});
const bool kSnapshotsRuleEntered [[maybe_unused]] = setting_rule_add(
    {"ZORVANE_GFX_SNAPSHOTS", SettingKind::kOutput, "a file to write, in a folder that exists"});
const bool kDeepSnapshotsRuleEntered [[maybe_unused]] =
    setting_rule_add({"ZORVANE_GFX_SNAPSHOTS_DEEP", SettingKind::kChoice, "1", "1"});

// Lays the environment's choices over values world_defaults has already written. It has to run
// after them: it appends to an adapter list that already holds adapter 0, and whatever it sets
// would be overwritten by a later default.
void apply_settings(World& w) {
  pictures_settings(w);
  std::string value;
  if (setting_item("ZORVANE_GPU", "sm2")) {
    w.caps.VertexShaderVersion = D3DVS_VERSION(2, 0);
    w.caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
  }
  if (setting_item("ZORVANE_GPU", "lose-every", &value)) {
    w.lose_every = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
  }
  // query-pixels=N: every occlusion query answers N pixels (the scripted
  // count a program run asks for).
  if (setting_item("ZORVANE_GPU", "query-pixels", &value)) {
    const auto pixels = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    // The count is captured by value because the local is gone by the time a query asks; the draws
    // passed in are ignored, so the answer is the same for each query.
    w.query_count = [pixels](const harness::GfxQueryDraws&) { return pixels; };
  }
  if (setting_item("ZORVANE_GPU", "adapters", &value)) {
    const unsigned long count = std::strtoul(value.c_str(), nullptr, 10);
    // Starts at 1 because adapter 0 is already in the list, and stops at eight in all. With
    // adapters=3 it adds i=1 and i=2: "Headless Adapter 2" and "Headless Adapter 3", device ids 2
    // and 3, tags 0x32 and 0x33. A count of 0 or 1 adds nothing.
    for (unsigned long i = 1; i < count && i < 8; ++i) {
      const std::string text = "Headless Adapter " + std::to_string(i + 1);
      w.adapters.push_back(default_adapter(text.c_str(), kDevice + static_cast<DWORD>(i),
                                           static_cast<uint8_t>(0x31 + i)));
    }
  }
}

// The deep part of one draw's record, indented under its line: streams and
// indices read, each sampler's texture and states, the declared constants
// with their values, the render states that decide what reaches the
// target, the viewport and the targets.
void snapshot_deep(std::FILE* f, const harness::GfxSnapshot& s) {
  for (const harness::GfxSnapshotStream& st : s.streams) {
    std::fprintf(f, "  stream %u buffer %u generation %u stride %u bytes %u-%u\n", st.stream, st.buffer, st.generation,
                 st.stride, st.read_begin, st.read_end);
  }
  // An id of 0 stands for no index buffer, and the line is then left out altogether.
  if (s.indices != 0) {
    std::fprintf(f, "  indices %u generation %u bytes %u-%u\n", s.indices, s.indices_generation, s.index_begin,
                 s.index_end);
  }
  for (const harness::GfxSnapshotSampler& sm : s.samplers) {
    std::fprintf(f, "  sampler %s s%u texture %u type %d format %d size %ux%u levels %u address %lu,%lu,%lu filter %lu,%lu,%lu border %08lx\n",
                 sm.name.c_str(), sm.reg, sm.texture, static_cast<int>(sm.type), static_cast<int>(sm.format), sm.width,
                 sm.height, sm.levels, static_cast<unsigned long>(sm.states[D3DSAMP_ADDRESSU]),
                 static_cast<unsigned long>(sm.states[D3DSAMP_ADDRESSV]),
                 static_cast<unsigned long>(sm.states[D3DSAMP_ADDRESSW]),
                 static_cast<unsigned long>(sm.states[D3DSAMP_MAGFILTER]),
                 static_cast<unsigned long>(sm.states[D3DSAMP_MINFILTER]),
                 static_cast<unsigned long>(sm.states[D3DSAMP_MIPFILTER]),
                 static_cast<unsigned long>(sm.states[D3DSAMP_BORDERCOLOR]));
  }
  for (const harness::GfxSnapshotConstant& c : s.constants) {
    std::fprintf(f, "  constant %s c%u %s", c.vertex ? "vs" : "ps", c.first, c.name.c_str());
    // Nine significant digits are enough to read a float back to the same value, so two dumps can
    // be compared without rounding hiding a difference.
    for (float v : c.values) std::fprintf(f, " %.9g", static_cast<double>(v));
    std::fprintf(f, "\n");
  }
  // The order here is the order of the pairs on the states line, so adding or moving an entry
  // changes that line for each draw in a deep dump.
  const D3DRENDERSTATETYPE shown[] = {
      D3DRS_ZENABLE,       D3DRS_ZWRITEENABLE,     D3DRS_ZFUNC,           D3DRS_CULLMODE,
      D3DRS_ALPHATESTENABLE, D3DRS_ALPHAFUNC,      D3DRS_ALPHAREF,        D3DRS_ALPHABLENDENABLE,
      D3DRS_SRCBLEND,      D3DRS_DESTBLEND,        D3DRS_BLENDOP,         D3DRS_SEPARATEALPHABLENDENABLE,
      D3DRS_SRCBLENDALPHA, D3DRS_DESTBLENDALPHA,   D3DRS_BLENDOPALPHA,    D3DRS_COLORWRITEENABLE,
      D3DRS_STENCILENABLE, D3DRS_STENCILFUNC,      D3DRS_STENCILREF,      D3DRS_STENCILMASK,
      D3DRS_STENCILWRITEMASK, D3DRS_STENCILFAIL,   D3DRS_STENCILZFAIL,    D3DRS_STENCILPASS,
      D3DRS_TWOSIDEDSTENCILMODE, D3DRS_POINTSPRITEENABLE, D3DRS_POINTSIZE, D3DRS_CLIPPLANEENABLE,
      D3DRS_SCISSORTESTENABLE, D3DRS_DEPTHBIAS,    D3DRS_SLOPESCALEDEPTHBIAS, D3DRS_FILLMODE,
  };
  std::fprintf(f, "  states");
  // Each pair is the state's number in decimal and its value in hexadecimal; D3DRS_ZENABLE set to
  // 1 prints as 7=1.
  for (D3DRENDERSTATETYPE r : shown) std::fprintf(f, " %d=%lx", static_cast<int>(r), static_cast<unsigned long>(s.rs[r]));
  std::fprintf(f, "\n  viewport %lu %lu %lu %lu %.9g %.9g targets %u %u %u %u depth %u\n",
               static_cast<unsigned long>(s.viewport.X), static_cast<unsigned long>(s.viewport.Y),
               static_cast<unsigned long>(s.viewport.Width), static_cast<unsigned long>(s.viewport.Height),
               static_cast<double>(s.viewport.MinZ), static_cast<double>(s.viewport.MaxZ), s.targets[0], s.targets[1],
               s.targets[2], s.targets[3], s.depth);
}

// ZORVANE_GFX_SNAPSHOTS=file: the draws of the last frame closed by a
// Present, one line each, so a program run can be checked by what it drew:
// order, pixel shader family slot and permutation, primitive type and
// count, vertices read, and per declared sampler its register, texture id
// and size. A file that cannot be written (its open, any write, its flush
// or its close) is said once on standard error, and the run fails.
void snapshots_failed(const char* path, int error) {
  // A stream can carry its error flag while errno is 0, because the caller clears errno before the
  // flush. EIO then stands in, so the message and the failed run still carry a real error code.
  if (error == 0) error = EIO;
  std::fprintf(stderr, "zorvane: gfx: cannot write the snapshots to %s: %s\n", path, std::strerror(error));
  run_output_failed("ZORVANE_GFX_SNAPSHOTS", path, error);
}

// Writes the newest closed frame to the file named by the setting, and does nothing when the
// setting is absent or empty. Draws in the frame still open are not written.
void snapshots_at_exit(const World& w) {
  const char* path = setting("ZORVANE_GFX_SNAPSHOTS");
  const char* deep_setting = setting("ZORVANE_GFX_SNAPSHOTS_DEEP");
  const bool deep = deep_setting != nullptr && std::strcmp(deep_setting, "1") == 0;
  if (path == nullptr || *path == '\0') return;
  errno = 0;
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) {
    snapshots_failed(path, errno);
    return;
  }
  // The newest closed frame is at the back of the list. With none closed the file is still
  // written, holding just the heading with 0 draws.
  const World::SnapshotFrame* last = w.snapshots_closed.empty() ? nullptr : &w.snapshots_closed.back();
  const size_t count = last != nullptr ? last->count : 0;
  std::fprintf(f, "frame %u draws %zu\n", w.presents_shown, count);
  for (size_t i = 0; i < count; ++i) {
    const harness::GfxSnapshot& s = last->slots[i];
    // An empty permutation prints as "-" and an empty sampler list as "none", so each draw line
    // keeps the same fields in the same places for whatever splits it on spaces.
    std::fprintf(f, "draw %u family %u permutation %s primitive %d count %u vertices %u samplers", s.order,
                 s.family_slot, s.permutation.empty() ? "-" : s.permutation.c_str(), static_cast<int>(s.primitive),
                 s.primitives, s.vertices);
    if (s.samplers.empty()) std::fprintf(f, " none");
    for (const harness::GfxSnapshotSampler& sm : s.samplers) {
      // Register, texture id, then size: register 0 with texture 12 at 256 by 128 prints as
      // s0:12:256x128.
      std::fprintf(f, " s%u:%u:%ux%u", sm.reg, sm.texture, sm.width, sm.height);
    }
    std::fprintf(f, "\n");
    if (deep) snapshot_deep(f, s);
    if (std::ferror(f)) break;  // the first failed write ends the file
  }
  // Output is buffered, so a full disk may show only at the flush or the close. errno is cleared
  // before each of the two, so that a value left by an earlier call is not reported as the cause.
  errno = 0;
  const bool written = std::fflush(f) == 0 && !std::ferror(f);
  // Saved before fclose, which may change errno. The close is a statement of its own so that the
  // file is closed even when the flush failed.
  const int error = errno;
  errno = 0;
  const bool closed = std::fclose(f) == 0;
  // When both steps fail, the flush's error is the one reported, as it came first.
  if (!written || !closed) snapshots_failed(path, !written ? error : errno);
}

// Runs once at exit, registered by the first call to track. A run that never tracks an object
// therefore prints no summary and writes no snapshot file. The snapshots go first, then the
// totals, the picture counts when pictures are on, and one line for each object still alive.
void summary_at_exit() {
  World& w = world();
  snapshots_at_exit(w);
  // family_slots_seen is a bit mask with one bit per slot, so the number of families is its count
  // of set bits: a mask of binary 1011 reports 3.
  std::fprintf(stderr,
               "zorvane: gfx: %u device(s) created (%u Ex), %u frames presented, %u resets, %zu objects alive, "
               "%u DDS textures loaded; made %u vertex declarations, %d shader families (%u vertex and %u pixel "
               "shaders); %u draws (%u made, %u refused, %u dropped); %llu undeclared constant writes (%llu by the uber family)\n",
               w.devices_created, w.devices_created_ex, w.presents_shown, w.resets_done, w.live.size(), w.dds_loaded,
               w.declarations_made, __builtin_popcountll(w.family_slots_seen), w.vertex_shaders_made,
               w.pixel_shaders_made, w.draws.calls, w.draws.made, w.draws.refused, w.draws.dropped,
               static_cast<unsigned long long>(w.undeclared_writes), static_cast<unsigned long long>(w.undeclared_uber));
  if (w.pictures) {
    const RasterStats& r = raster_stats();
    std::fprintf(stderr,
                 "zorvane: gfx: pictures: %llu draws rasterised, %llu triangles and %llu point sprites drawn, %llu "
                 "pixels written, %u pictures written, %llu primitives without a place (w 0 or NaN)\n",
                 static_cast<unsigned long long>(r.draws), static_cast<unsigned long long>(r.triangles),
                 static_cast<unsigned long long>(r.points), static_cast<unsigned long long>(r.pixels),
                 w.pictures_written, static_cast<unsigned long long>(r.unplaceable));
  }
  // The live list is in creation order, so leaks are listed with the oldest object, and the lowest
  // id, first.
  for (const Tracked* t : w.live) {
    std::fprintf(stderr, "zorvane: gfx: leaked %s #%u (%u references)\n", kind_name(t->kind), t->id, t->refs);
  }
}

// Indexed by the numeric value of GfxCall, so the names must stand in the enum's order. A new call
// needs its name at the matching position.
const char* const kCallNames[] = {
    "Direct3DCreate9",       "Direct3DCreate9Ex",     "GetAdapterIdentifier",
    "GetAdapterModeCount",   "EnumAdapterModes",      "GetAdapterDisplayMode",
    "CheckDeviceType",       "CheckDeviceFormat",     "CheckDeviceMultiSampleType",
    "CheckDepthStencilMatch", "GetDeviceCaps",        "GetAdapterMonitor",
    "CreateDevice",          "CreateDeviceEx",        "TestCooperativeLevel",
    "CheckDeviceState",      "Reset",                 "ResetEx",
    "GetSwapChain",          "Present",               "PresentEx",
    "GetRasterStatus",       "WaitForVBlank",         "Release",
    "CreateVertexBuffer",    "CreateIndexBuffer",     "CreateTexture",
    "CreateCubeTexture",     "CreateVolumeTexture",   "CreateDepthStencilSurface",
    "CreateVertexDeclaration", "CreateVertexShader",  "CreatePixelShader",
    "Lock",                  "Unlock",                "GetSurfaceLevel",
    "UpdateTexture",         "StretchRect",           "BeginScene",
    "EndScene",              "Clear",                 "SetRenderTarget",
    "SetDepthStencilSurface", "SetViewport",          "SetClipPlane",
    "SetRenderState",        "SetSamplerState",       "SetTexture",
    "SetStreamSource",       "SetIndices",            "SetVertexDeclaration",
    "SetVertexShader",       "SetPixelShader",        "SetVertexShaderConstantF",
    "SetPixelShaderConstantF", "DrawPrimitive",       "DrawIndexedPrimitive",
    "D3DXCreateTextureFromFileInMemoryEx", "D3DXCreateCubeTextureFromFileInMemoryEx",
    "D3DXCreateVolumeTextureFromFileInMemoryEx",
    "GetBackBuffer",         "CreateQuery",           "Issue",
    "GetData",
};
// Compares only the number of names with the enum; the order has to be kept by hand.
static_assert(sizeof(kCallNames) / sizeof(kCallNames[0]) == static_cast<size_t>(GfxCall::Count));

}  // namespace

// The environment is read once and the answer kept in snapshots_setting, where -1 means not read
// yet; world_defaults puts it back to -1. The other three conditions are looked at on each call,
// so switching them during a run takes effect at once.
bool World::snapshots_wanted() {
  if (snapshots_setting < 0) {
    const char* path = setting("ZORVANE_GFX_SNAPSHOTS");
    snapshots_setting = path != nullptr && *path != '\0' ? 1 : 0;
  }
  return snapshots_setting == 1 || pictures || snapshots_keep_all || records_observed();
}

// These words are also keys: gfx_live_objects compares its argument with them, so rewording one
// changes what its callers match as well as what the leak lines print.
const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Factory: return "factory";
    case Kind::Device: return "device";
    case Kind::SwapChain: return "swap chain";
    case Kind::VertexBuffer: return "vertex buffer";
    case Kind::IndexBuffer: return "index buffer";
    case Kind::Texture: return "texture";
    case Kind::CubeTexture: return "cube texture";
    case Kind::VolumeTexture: return "volume texture";
    case Kind::Surface: return "surface";
    case Kind::VertexDeclaration: return "vertex declaration";
    case Kind::VertexShader: return "vertex shader";
    case Kind::PixelShader: return "pixel shader";
    case Kind::Query: return "query";
    case Kind::Count: break;
  }
  return "?";
}

// The kernel stand-in asks the system once per thread (and again in a
// forked child): the thread check runs on every device call.
long current_thread() { return static_cast<long>(GetCurrentThreadId()); }

// Puts the settings, scripted failures, counters, snapshots and log back to their starting values,
// for the first use of world() and for gfx_reset. The live list, next_id, newest_device, log_on
// and summary_registered are left alone. Ids thus keep rising across resets, and the exit summary
// is registered only once. It works on the reference it is given: during the first load, a call to
// world() from here would begin the defaults again, as loaded is set last.
void world_defaults(World& w) {
  w.adapters.clear();
  w.adapters.push_back(default_adapter("Headless Adapter", kDevice, 0x31));
  w.caps = D3DCAPS9{};
  w.caps.DeviceType = D3DDEVTYPE_HAL;
  w.caps.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
  w.caps.TextureCaps = D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP;
  w.caps.MaxTextureWidth = 8192;
  w.caps.MaxTextureHeight = 8192;
  w.caps.MaxPointSize = 256.0f;
  w.caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
  w.caps.PixelShaderVersion = D3DPS_VERSION(3, 0);
  w.ex_available = true;
  for (HRESULT& c : w.checks) c = S_OK;
  // Zero levels is the starting point for each sample type; no multisampling and 2, 4 and 8
  // samples then get one level each.
  for (DWORD& q : w.ms_quality) q = 0;
  w.ms_quality[D3DMULTISAMPLE_NONE] = 1;
  w.ms_quality[D3DMULTISAMPLE_2_SAMPLES] = 1;
  w.ms_quality[D3DMULTISAMPLE_4_SAMPLES] = 1;
  w.ms_quality[D3DMULTISAMPLE_8_SAMPLES] = 1;
  w.lose_at = 0;
  w.lose_every = 0;
  w.hold_lost = false;
  w.reset_failures = 0;
  w.create_failures = 0;
  // Only the counts are cleared. The matching codes stay as they were, and gfx_fail_calls writes
  // both whenever a new failure is scripted.
  std::memset(w.call_failures, 0, sizeof(w.call_failures));
  w.present_attempts = 0;
  w.presents_shown = 0;
  w.devices_created = 0;
  w.devices_created_ex = 0;
  w.resets_done = 0;
  w.declarations_made = 0;
  w.vertex_shaders_made = 0;
  w.pixel_shaders_made = 0;
  w.family_slots_seen = 0;
  w.dds_loaded = 0;
  w.draws = harness::GfxDrawCounts{};
  w.snapshots_open = World::SnapshotFrame{};
  w.snapshots_closed.clear();
  w.snapshots_keep_all = false;
  w.snapshots_setting = -1;
  w.pictures = false;
  w.raster_wide = true;
  w.buffer_guard_marks = true;
  w.buffer_protection_steps = 0;
  // The rasteriser's counters are not part of World, so they need a reset of their own here or the
  // next summary would include earlier pictures.
  raster_stats() = RasterStats{};
  w.query_delay = 1;
  w.query_count = nullptr;
  std::memset(w.totals, 0, sizeof(w.totals));
  std::memset(w.counts_now, 0, sizeof(w.counts_now));
  std::memset(w.counts_prev, 0, sizeof(w.counts_prev));
  w.frame_now = 0;
  w.frame_prev = 0;
  w.log.clear();
  w.clear_state_counts();
  // Comes after the defaults so that the environment wins: lose_every, for one, is zeroed above
  // and may be set again here.
  apply_settings(w);
  w.loaded = true;
}

// The one World lives in this static. It is filled on first use, not at static initialisation.
World& world() {
  static World w;
  if (!w.loaded) world_defaults(w);
  return w;
}

// Enters a new object in the registry with one reference, held by its creator. Ids only grow and
// objects are appended, which keeps the list sorted by id; untrack's search depends on that, so
// nothing may be inserted elsewhere or reordered.
void track(Tracked* t, Kind kind, Device* owner, bool default_pool) {
  World& w = world();
  t->id = w.next_id++;
  t->kind = kind;
  t->device = owner;
  // Remembers which reset of the owner the object was made under; an object without an owner gets
  // 0.
  t->generation = owner != nullptr ? owner->reset_generation() : 0;
  t->default_pool = default_pool;
  t->refs = 1;
  w.live.push_back(t);
  if (!w.summary_registered) {
    w.summary_registered = true;
    plat::run_at_exit(summary_at_exit);
  }
}

void untrack(Tracked* t) {
  // The list is in the order made, so by id: found by halving, not by a
  // walk (a device loss lets go of hundreds of objects at once).
  std::vector<Tracked*>& live = world().live;
  // Gives the first entry whose id is not below t's. With ids 4, 7 and 9 alive, looking for 7
  // lands on 7, while looking for 5 also lands on 7.
  const auto at = std::lower_bound(live.begin(), live.end(), t->id,
                                   [](const Tracked* a, uint32_t id) { return a->id < id; });
  // The pointer is compared too, because gfx_reset may have dropped t from the list while a caller
  // still held it. Such an object is not found, and nothing is erased in its place.
  if (at != live.end() && *at == t) live.erase(at);
}

// Counts a call, logs it when tracing is on, and hands the result back unchanged, so a method can
// record and return in one expression.
HRESULT record(GfxCall call, uint32_t object, HRESULT result, uint32_t arg, uint32_t value) {
  World& w = world();
  // Waiting buffer releases are closed by the first call that is not itself a Release, so a run of
  // releases stays together. This comes before the new call is counted or logged.
  if (w.buffers_released_waiting != 0 && call != GfxCall::Release) buffer_releases_close();
  const int c = static_cast<int>(call);
  const uint32_t frame = plat::ui_frame_index();
  // The counters roll over only when a call arrives in a new frame, so the previous set belongs to
  // the last frame that had calls, not always to the frame just before. With calls in frames 5 and
  // 9 only, frame_prev is 5 once frame 9 has begun.
  if (frame != w.frame_now) {
    w.frame_prev = w.frame_now;
    std::memcpy(w.counts_prev, w.counts_now, sizeof(w.counts_now));
    std::memset(w.counts_now, 0, sizeof(w.counts_now));
    w.frame_now = frame;
  }
  ++w.totals[c];
  ++w.counts_now[c];
  // A negative log_on means undecided: the trace setting is read at the first call and the answer
  // kept. gfx_log_enable overrides it, and gfx_reset makes it undecided again.
  if (w.log_on < 0) {
    w.log_on = setting_item("ZORVANE_TRACE", "gfx") || setting_item("ZORVANE_TRACE", "1");
  }
  if (w.log_on == 1) w.log.push({frame, call, object, result, arg, value});
  return result;
}

HMONITOR adapter_monitor(const GfxAdapter& adapter, UINT ordinal) {
  struct Search {
    int wanted;
    int index;
    HMONITOR last;
    HMONITOR found;
  };
  // A monitor set on the adapter takes precedence over the ordinal, which lets a test put several
  // adapters on one monitor.
  Search s{adapter.monitor >= 0 ? adapter.monitor : static_cast<int>(ordinal), 0, nullptr, nullptr};
  // The callback must convert to a plain function pointer, so it captures nothing and reaches the
  // search through the LPARAM. Enumeration finishes before the call returns, so the address of a
  // local is good for its whole use.
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, RECT*, LPARAM data) -> BOOL {
        auto* search = reinterpret_cast<Search*>(data);
        search->last = m;
        // The index moves on after the comparison, so counting starts at 0. For index 2 with two
        // monitors no comparison matches, and the second monitor is left in last. With no monitors
        // at all the result is null.
        if (search->index++ == search->wanted) {
          search->found = m;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  // Adapters beyond the monitors share the last one.
  return s.found != nullptr ? s.found : s.last;
}

// Gives the back buffer size and refresh rate of the newest live full-screen device on the
// adapter, or else the desktop mode. The ordinal must name an existing adapter, because it indexes
// the list directly.
GfxMode adapter_current_mode(UINT ordinal) {
  World& w = world();
  for (auto it = w.live.rbegin(); it != w.live.rend(); ++it) {
    // The kind has to be checked before the cast, since the list mixes object types and only this
    // one is a Device.
    if ((*it)->kind != Kind::Device) continue;
    const Device* d = static_cast<const Device*>(*it);
    const harness::GfxDeviceInfo info = d->info();
    if (d->adapter() == ordinal && d->full_screen() && info.state == harness::GfxDeviceState::Live) {
      return GfxMode{d->params().BackBufferWidth, d->params().BackBufferHeight, d->refresh_rate(),
                     D3DSCANLINEORDERING_PROGRESSIVE};
    }
  }
  return w.adapters[ordinal].desktop;
}

}  // namespace plat::gfx

// ---- Harness ------------------------------------------------------------------------------

namespace plat::harness {

using plat::gfx::Device;
using plat::gfx::Kind;
using plat::gfx::World;
using plat::gfx::world;

// Gives a test a fresh world: names the objects still alive on standard error, empties the
// registry, then reapplies the defaults and the environment settings.
void gfx_reset() {
  World& w = world();
  for (const plat::gfx::Tracked* t : w.live) {
    std::fprintf(stderr, "zorvane: gfx: reset forgets a live %s #%u\n", plat::gfx::kind_name(t->kind), t->id);
  }
  // Live objects are forgotten, not freed: a test that leaked them may
  // still hold pointers.
  w.live.clear();
  // Once cleared, gfx_device reports no device and the calls that lose or remove one do nothing,
  // until a new device takes its place.
  w.newest_device = nullptr;
  w.log_on = -1;
  plat::gfx::world_defaults(w);
}

// This is the world's own list, so edits take effect directly. gfx_reset rebuilds the contents, so
// references to single adapters must not be kept across it.
std::vector<GfxAdapter>& gfx_adapters() { return world().adapters; }
D3DCAPS9& gfx_caps() { return world().caps; }
void gfx_set_ex_available(bool available) { world().ex_available = available; }

void gfx_script_check(GfxCheck check, HRESULT answer) { world().checks[static_cast<int>(check)] = answer; }

void gfx_set_multisample_quality(D3DMULTISAMPLE_TYPE type, DWORD levels) {
  // The type is an index into ms_quality, so values beyond 16 samples are ignored.
  if (type <= D3DMULTISAMPLE_16_SAMPLES) world().ms_quality[type] = levels;
}

void gfx_lose_at_present(uint32_t n) { world().lose_at = n; }
void gfx_lose_every(uint32_t k) { world().lose_every = k; }

// Acts on the newest device only, and does nothing when there is none.
void gfx_lose_now(uint32_t checks_before_resettable) {
  if (Device* d = world().newest_device) d->lose(checks_before_resettable);
}

void gfx_remove_now() {
  if (Device* d = world().newest_device) d->remove();
}

void gfx_hold_lost(bool hold) { world().hold_lost = hold; }

void gfx_fail_resets(uint32_t count, HRESULT code) {
  world().reset_failures = count;
  world().reset_failure_code = code;
}

void gfx_fail_calls(GfxCall call, uint32_t count, HRESULT code) {
  // The call indexes both arrays, so it must be a real one and not Count. Scripting the same call
  // again replaces the earlier count and code.
  world().call_failures[static_cast<int>(call)] = count;
  world().call_failure_codes[static_cast<int>(call)] = code;
}

void gfx_fail_creates(uint32_t count, HRESULT code) {
  world().create_failures = count;
  world().create_failure_code = code;
}

// Removes each mode of that size whatever its refresh rate; an unknown adapter or size changes
// nothing.
void gfx_vanish_mode(UINT adapter, UINT width, UINT height) {
  World& w = world();
  if (adapter >= w.adapters.size()) return;
  auto& modes = w.adapters[adapter].modes;
  for (size_t i = 0; i < modes.size();) {
    if (modes[i].width == width && modes[i].height == height) {
      // The index stays put after an erase because the next mode slides into its place. After
      // erasing entry 4, the old entry 5 is the new entry 4 and still has to be tested.
      modes.erase(modes.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

GfxDeviceInfo gfx_device() {
  if (Device* d = world().newest_device) return d->info();
  return GfxDeviceInfo{GfxDeviceState::None, false, 0, 0, {}, 0};
}

const char* gfx_call_name(GfxCall call) {
  // Count and anything above it yield "?", so the table is not read past its end.
  const int c = static_cast<int>(call);
  return c < static_cast<int>(GfxCall::Count) ? plat::gfx::kCallNames[c] : "?";
}

void gfx_log_enable(bool on) { world().log_on = on ? 1 : 0; }
std::vector<GfxCallRecord> gfx_calls() { return world().log.entries(); }
uint64_t gfx_calls_dropped() { return world().log.dropped(); }
// Counts since the last gfx_reset, or since the world was first used.
uint32_t gfx_count(GfxCall call) { return world().totals[static_cast<int>(call)]; }

// Only two frames of counts are kept, so 0 can mean no such call or a frame no longer held. Read a
// frame's counts before calls in two later frames have pushed it out.
uint32_t gfx_count_in_frame(uint32_t frame, GfxCall call) {
  World& w = world();
  if (frame == w.frame_now) return w.counts_now[static_cast<int>(call)];
  if (frame == w.frame_prev) return w.counts_prev[static_cast<int>(call)];
  return 0;
}

uint32_t gfx_presents() { return world().presents_shown; }

int gfx_live_objects() { return static_cast<int>(world().live.size()); }

int gfx_live_objects(const char* kind) {
  int n = 0;
  // Each match adds 1 and a mismatch adds 0. The kind must be spelled as kind_name spells it, such
  // as "vertex buffer"; an unknown word gives 0.
  for (const plat::gfx::Tracked* t : world().live) n += std::strcmp(plat::gfx::kind_name(t->kind), kind) == 0;
  return n;
}

GfxDrawCounts gfx_draws() { return world().draws; }

namespace {

// The snapshots of a frame in draw order (empty when the frame is not kept).
std::span<const GfxSnapshot> snapshot_list(uint32_t frame) {
  const World& w = world();
  const World::SnapshotFrame* list = nullptr;
  // Frame 0 is the one still being drawn; higher numbers count back through the closed frames.
  if (frame == 0) {
    list = &w.snapshots_open;
  } else if (frame <= w.snapshots_closed.size()) {
    // With three closed frames, frame 1 is index 2, the newest, and frame 3 is index 0, the
    // oldest. Frame 4 fails the test above and gives an empty span.
    list = &w.snapshots_closed[w.snapshots_closed.size() - frame];
  }
  if (list == nullptr) return {};
  // The length is the frame's count, not the size of slots, so only that many slots are taken as
  // draws.
  return std::span<const GfxSnapshot>(list->slots.data(), list->count);
}

// The snapshots of a frame that match, in draw order.
template <typename Match>
std::vector<GfxSnapshot> snapshots_where(uint32_t frame, Match match) {
  std::vector<GfxSnapshot> out;
  for (const GfxSnapshot& s : snapshot_list(frame)) {
    if (match(s)) out.push_back(s);
  }
  return out;
}

}  // namespace

uint32_t gfx_snapshot_count(uint32_t frame) { return static_cast<uint32_t>(snapshot_list(frame).size()); }

// The span looks into the world's own storage without copying, so finish with it before gfx_reset
// or further drawing changes the frames. gfx_snapshots returns copies that can be kept.
std::span<const GfxSnapshot> gfx_snapshot_view(uint32_t frame) { return snapshot_list(frame); }

std::vector<GfxSnapshot> gfx_snapshots(uint32_t frame) {
  return snapshots_where(frame, [](const GfxSnapshot&) { return true; });
}

std::vector<GfxSnapshot> gfx_snapshots_of_permutation(const std::string& permutation, uint32_t frame) {
  return snapshots_where(frame, [&](const GfxSnapshot& s) { return s.permutation == permutation; });
}

std::vector<GfxSnapshot> gfx_snapshots_into(IDirect3DSurface9* target0, uint32_t frame) {
  // A null target becomes id 0, which selects the draws recorded with 0 as their first target.
  // Only target 0 is compared; the other three are not looked at.
  const uint32_t id = target0 != nullptr ? static_cast<plat::gfx::Surface*>(target0)->id : 0;
  return snapshots_where(frame, [&](const GfxSnapshot& s) { return s.targets[0] == id; });
}

void gfx_snapshots_keep_all(bool on) { world().snapshots_keep_all = on; }

// Asks the newest device alone, so objects belonging to an older device are not counted.
int gfx_default_pool_objects() {
  Device* d = world().newest_device;
  return d != nullptr ? d->default_pool_objects() : 0;
}

}  // namespace plat::harness
