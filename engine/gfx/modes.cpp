// Loading the interface, the adapters and their labelled mode list, the
// adapter checks and the multisample test.
#include <cstdarg>
#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/sort.h"
#include "engine/core/thread.h"
#include "engine/gfx/device.h"
#include "engine/text/text.h"
#include "platform/kernel/kernel.h"

namespace {

// Temporary record of the enumeration.
struct ModeCandidate {
  u16 width;
  u16 height;
  u16 refresh;
  u16 preference;  // 0 the adapter's current rate, 1 60 Hz, 2 a multiple of 60, else 20000 - rate
  u8 monitor;
  u8 adapter;
  // The position in the adapter's own enumeration, so it has meaning only together with the
  // adapter and the filter or format that produced it.
  u16 mode_index;
  u8 scan_lines;
};

constexpr u32 kCandidateBlock = 4096;
// Adapters listed at most: the scratch for their identifiers is part of the
// room start-up keeps free after the archive's preload.
constexpr u32 kAdapterScratchMax = 16;
constexpr u32 kCandidateCapacity = 256;
// One record takes 14 bytes with its padding, so 256 of them need 3584 bytes of the 4096. Adding a
// field or raising the capacity has to keep within the block.
static_assert(kCandidateCapacity * sizeof(ModeCandidate) <= kCandidateBlock);

// The attribute sits on a separate declaration because GCC refuses it in this position on a
// definition. It has the compiler check arguments from the fourth on against the format in the
// third.
int format_text(char* out, u32 size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int format_text(char* out, u32 size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = text_vsnprintf(out, size, format, args);
  va_end(args);
  return n;
}

// The lowest value wins. With a current rate of 144, the rates 144, 60, 120 and 75 give 0, 1, 2
// and 19925, so among the remaining rates the faster one comes first. Callers drop rates above
// 10000, which keeps the subtraction from wrapping or reaching the values 0 to 2.
u16 refresh_preference(u32 rate, u32 current_rate) {
  if (rate == current_rate) return 0;
  if (rate == 60) return 1;
  if (rate % 60 == 0) return 2;
  return static_cast<u16>(20000 - rate);
}

}  // namespace

bool gfx_load_d3d9() {
  GfxDevice& g = g_gfx;
  g.library = LoadLibraryA("d3d9.dll");
  if (g.library == nullptr) return false;
  if (auto create_ex = reinterpret_cast<PFN_Direct3DCreate9Ex>(GetProcAddress(g.library, "Direct3DCreate9Ex"))) {
    IDirect3D9Ex* ex = nullptr;
    if (create_ex(D3D_SDK_VERSION, &ex) == S_OK && ex != nullptr) {
      // Both fields hold the same object on one reference, so it must be released once. A non-null
      // d3d_ex is also what makes the enumeration take its extended calls.
      g.d3d = ex;
      g.d3d_ex = ex;
      return true;
    }
  }
  if (auto create = reinterpret_cast<PFN_Direct3DCreate9>(GetProcAddress(g.library, "Direct3DCreate9"))) {
    g.d3d = create(D3D_SDK_VERSION);
  }
  g.d3d_ex = nullptr;
  return g.d3d != nullptr;
}

// Bytes are written in memory order, which on a little-endian machine differs from the usual
// printed GUID: a first field of 0x12345678 comes out as 78563412. Key labels contain this text
// and are matched exactly, so the order must stay.
void gfx_guid_to_hex(const GUID* id, char out[33]) {
  static const char kDigits[] = "0123456789abcdef";
  const u8* bytes = reinterpret_cast<const u8*>(id);
  for (u32 i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out[32] = '\0';
}

// Ascending by pixel count, then by the further keys. Preference comes after size, monitor and
// adapter, so the modes that differ merely in rate end up side by side with the preferred one
// first. The mode index settles ties, making the result independent of whether the sort is stable.
int gfx_mode_compare(const void* pa, const void* pb, void*) {
  const auto* a = static_cast<const ModeCandidate*>(pa);
  const auto* b = static_cast<const ModeCandidate*>(pb);
  // Widening before the multiplication keeps the product unsigned; even 65535 x 65535 fits in 32
  // bits.
  const u32 pixels_a = u32{a->width} * a->height;
  const u32 pixels_b = u32{b->width} * b->height;
  const u32 keys_a[] = {pixels_a, a->height, a->width, a->monitor, a->adapter, a->preference, a->mode_index};
  const u32 keys_b[] = {pixels_b, b->height, b->width, b->monitor, b->adapter, b->preference, b->mode_index};
  for (u32 i = 0; i < sizeof(keys_a) / sizeof(keys_a[0]); ++i) {
    if (keys_a[i] != keys_b[i]) return keys_a[i] > keys_b[i] ? 1 : -1;
  }
  return 0;
}

// The worst case of the two takes in gfx_enumerate_modes: 15 and 7 are the largest paddings for
// alignments of 16 and 8. A change to those takes must be repeated here.
u64 gfx_enumerate_modes_scratch_bytes() {
  return kCandidateBlock + 15 + sizeof(D3DADAPTER_IDENTIFIER9) * u64{kAdapterScratchMax} + 7;
}

// Collects candidates from the adapters, sorts them, then writes one labelled entry per size,
// monitor and adapter. The interface must be loaded, and the list must have room for
// kModeListCapacity entries. Returns the number written, 0 when no adapter qualifies.
u16 gfx_enumerate_modes(DisplayMode* list, D3DFORMAT back_buffer_format, D3DFORMAT depth_format) {
  GfxDevice& g = g_gfx;
  UpwardScope scope;
  auto* candidates = static_cast<ModeCandidate*>(mem_up_take(&g_arena, kCandidateBlock, 16));
  const UINT adapter_count =
      g.d3d->GetAdapterCount() < kAdapterScratchMax ? g.d3d->GetAdapterCount() : kAdapterScratchMax;
  auto* identifiers = static_cast<D3DADAPTER_IDENTIFIER9*>(
      mem_up_take(&g_arena, sizeof(D3DADAPTER_IDENTIFIER9) * (adapter_count > 0 ? adapter_count : 1), 8));
  u32 count = 0;
  u32 monitor_mask = 0;
  for (UINT a = 0; a < adapter_count && count < kCandidateCapacity; ++a) {
    D3DADAPTER_IDENTIFIER9& id = identifiers[a];
    // The result of the identifier query is not tested, so the record is cleared first; otherwise
    // leftover arena bytes could be read as a description string.
    std::memset(&id, 0, sizeof(id));
    g.d3d->GetAdapterIdentifier(a, 0, &id);
    const UINT modes = g.d3d_ex != nullptr ? g.d3d_ex->GetAdapterModeCountEx(a, &g.mode_filter)
                                           : g.d3d->GetAdapterModeCount(a, D3DFMT_X8R8G8B8);
    if (modes == 0 ||
        !gfx_adapter_check(a, D3DDEVTYPE_HAL, back_buffer_format, depth_format, false, D3DPRESENT_INTERVAL_ONE)) {
      continue;
    }
    const int monitor = win_monitor_count(g.d3d->GetAdapterMonitor(a));
    if (monitor < 0) continue;
    // Masking keeps the shift defined for numbers above 31. Several adapters on one monitor set
    // the same bit, so the later bit count gives monitors, not adapters.
    monitor_mask |= 1u << (monitor & 31);
    D3DDISPLAYMODE current{};
    g.d3d->GetAdapterDisplayMode(a, &current);
    for (UINT m = 0; m < modes && count < kCandidateCapacity; ++m) {
      ModeCandidate c{};
      if (g.d3d_ex != nullptr) {
        D3DDISPLAYMODEEX mode{};
        mode.Size = sizeof(mode);
        if (!d3d_succeeded(g.d3d_ex->EnumAdapterModesEx(a, &g.mode_filter, m, &mode))) continue;
        c = ModeCandidate{static_cast<u16>(mode.Width), static_cast<u16>(mode.Height),
                          static_cast<u16>(mode.RefreshRate), 0, 0, 0, 0, static_cast<u8>(mode.ScanLineOrdering)};
        // Tested on the full value, since the copy in the candidate is already cut to 16 bits.
        if (mode.RefreshRate > 10000) continue;
      } else {
        D3DDISPLAYMODE mode{};
        if (!d3d_succeeded(g.d3d->EnumAdapterModes(a, D3DFMT_X8R8G8B8, m, &mode))) continue;
        if (mode.RefreshRate > 10000) continue;
        c = ModeCandidate{static_cast<u16>(mode.Width), static_cast<u16>(mode.Height),
                          static_cast<u16>(mode.RefreshRate), 0, 0, 0, 0, 0};
      }
      c.preference = refresh_preference(c.refresh, current.RefreshRate);
      c.monitor = static_cast<u8>(monitor);
      c.adapter = static_cast<u8>(a);
      c.mode_index = static_cast<u16>(m);
      candidates[count++] = c;
    }
  }
  if (count == 0) return 0;
  sort_with_compare(nullptr, gfx_mode_compare, sizeof(ModeCandidate), candidates, candidates + count);

  const bool several_monitors = __builtin_popcount(monitor_mask) >= 2;
  u16 n = 0;
  for (u32 i = 0; i < count && n < kModeListCapacity; ++i) {
    const ModeCandidate& c = candidates[i];
    if (i > 0) {
      const ModeCandidate& p = candidates[i - 1];
      // Comparing with the preceding candidate is enough because the sort keeps such entries
      // adjacent. If 1920x1080 exists at 60, 120 and 144 Hz and the desktop runs at 144, the order
      // is 144, 60, 120 and the entry for 144 remains.
      if (p.width == c.width && p.height == c.height && p.monitor == c.monitor && p.adapter == c.adapter) continue;
    }
    DisplayMode& d = list[n];
    std::memset(&d, 0, sizeof(d));
    d.width = c.width;
    d.height = c.height;
    d.refresh = c.refresh;
    d.monitor = c.monitor;
    d.adapter = c.adapter;
    d.mode_index = c.mode_index;
    d.scan_lines = c.scan_lines;
    const int length =
        several_monitors
            ? format_text(d.label, sizeof(d.label), "%dx%d, Monitor %d", c.width, c.height, c.monitor + 1)
            : format_text(d.label, sizeof(d.label), "%dx%d", c.width, c.height);
    if (n > 0) {
      const DisplayMode& prev = list[n - 1];
      // The same size on the same monitor can reach this point just through a different adapter.
      // The first such entry keeps its plain label and the later ones gain a suffix.
      if (prev.width == d.width && prev.height == d.height && prev.monitor == d.monitor && length >= 0) {
        const char* description = identifiers[c.adapter].Description;
        const int room = static_cast<int>(sizeof(d.label)) - length;
        // The 3 counts the space and the two parentheses. After "1920x1080, Monitor 2", 20
        // characters, a description of up to 39 is used; one of 40 gives way to the adapter
        // number.
        if (static_cast<int>(std::strlen(description)) + 3 < 63 - length) {
          format_text(d.label + length, static_cast<u32>(room), " (%s)", description);
        } else {
          format_text(d.label + length, static_cast<u32>(room), " (Adapter %d)", c.adapter + 1);
        }
      }
    }
    char hex[33];
    gfx_guid_to_hex(&identifiers[c.adapter].DeviceIdentifier, hex);
    // Unlike the display label, this one names the monitor and device even with a single monitor,
    // so its form does not change with the setup. gfx_find_mode_by_label searches for it.
    format_text(d.key_label, sizeof(d.key_label), "%dx%d, Monitor %d (Adapter %s)", c.width, c.height,
                c.monitor + 1, hex);
    ++n;
  }
  return n;
}

// An exact size wins; failing that, the nearest pixel count among modes of similar shape, then the
// nearest of any shape. Asked for 1600x900 with 1280x720 and 1680x1050 listed, it picks 1280x720:
// the other is closer in pixels, but its ratio 1.6 is too far from 1.78. A negative monitor
// matches any; null means no mode matched the monitor.
DisplayMode* gfx_find_mode(int width, int height, int monitor) {
  GfxDevice& g = g_gfx;
  if (g.mode_count == 0) return nullptr;
  auto matches = [monitor](const DisplayMode& m) { return monitor < 0 || m.monitor == monitor; };
  for (u16 i = 0; i < g.mode_count; ++i) {
    const DisplayMode& m = g.modes[i];
    if (matches(m) && m.width == width && m.height == height) return &g.modes[i];
  }
  const f64 want_pixels = static_cast<f64>(width) * height;
  const f32 want_ratio = height != 0 ? static_cast<f32>(width) / static_cast<f32>(height) : 0.0f;
  DisplayMode* best_ratio = nullptr;
  f64 best_ratio_distance = 0.0;
  DisplayMode* best = nullptr;
  f64 best_distance = 0.0;
  for (u16 i = 0; i < g.mode_count; ++i) {
    DisplayMode& m = g.modes[i];
    if (!matches(m)) continue;
    const f64 distance = std::fabs(static_cast<f64>(m.width) * m.height - want_pixels);
    const f32 ratio = static_cast<f32>(m.width) / static_cast<f32>(m.height);
    // The strict comparison keeps the earlier list entry when two are equally distant.
    if (std::fabs(ratio - want_ratio) <= 0.0625f && (best_ratio == nullptr || distance < best_ratio_distance)) {
      best_ratio = &m;
      best_ratio_distance = distance;
    }
    if (best == nullptr || distance < best_distance) {
      best = &m;
      best_distance = distance;
    }
  }
  return best_ratio != nullptr ? best_ratio : best;
}

int gfx_find_mode_by_label(const char* text) {
  const GfxDevice& g = g_gfx;
  for (u16 i = 0; i < g.mode_count; ++i) {
    if (std::strcmp(g.modes[i].key_label, text) == 0) return i;
  }
  return -1;
}

bool gfx_adapter_check(UINT adapter, D3DDEVTYPE type, D3DFORMAT back_buffer_format, D3DFORMAT depth_format,
                       bool windowed, UINT interval) {
  IDirect3D9* d3d = g_gfx.d3d;
  // Full screen is tested against this format, the one the plain mode enumeration also asks for. A
  // window has to live with whatever format the desktop has, hence the query below.
  D3DFORMAT adapter_format = D3DFMT_X8R8G8B8;
  if (windowed) {
    D3DDISPLAYMODE mode{};
    if (!d3d_succeeded(d3d->GetAdapterDisplayMode(adapter, &mode))) return false;
    if (mode.Width < 200 || mode.Height < 150) return false;
    adapter_format = mode.Format;
  }
  D3DCAPS9 caps{};
  if (!d3d_succeeded(d3d->GetDeviceCaps(adapter, type, &caps))) return false;
  const BOOL window = windowed ? TRUE : FALSE;
  if (!d3d_succeeded(d3d->CheckDeviceType(adapter, type, adapter_format, back_buffer_format, window))) return false;
  if (!d3d_succeeded(d3d->CheckDeviceFormat(adapter, type, adapter_format, D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING,
                                            D3DRTYPE_TEXTURE, back_buffer_format))) {
    return false;
  }
  if (!d3d_succeeded(d3d->CheckDepthStencilMatch(adapter, type, adapter_format, back_buffer_format, depth_format))) {
    return false;
  }
  // An interval of 0 is the default and has no capability bit to test.
  return interval == 0 || (caps.PresentationIntervals & interval) != 0;
}

int gfx_adapter_of_monitor(HMONITOR monitor) {
  IDirect3D9* d3d = g_gfx.d3d;
  const UINT count = d3d->GetAdapterCount();
  for (UINT a = 0; a < count; ++a) {
    if (d3d->GetAdapterMonitor(a) == monitor) return static_cast<int>(a);
  }
  return -1;
}

// Prefers the adapter that drives the given monitor and falls back to the first other one that
// passes. The type is set to hardware even when the result is -1.
int gfx_adapter_choose(HMONITOR monitor, const D3DPRESENT_PARAMETERS* p, D3DDEVTYPE* type) {
  *type = D3DDEVTYPE_HAL;
  const int first = gfx_adapter_of_monitor(monitor);
  auto passes = [p](UINT a) {
    return gfx_adapter_check(a, D3DDEVTYPE_HAL, p->BackBufferFormat, p->AutoDepthStencilFormat, p->Windowed != FALSE,
                             p->PresentationInterval);
  };
  if (first >= 0 && passes(static_cast<UINT>(first))) return first;
  const UINT count = g_gfx.d3d->GetAdapterCount();
  for (UINT a = 0; a < count; ++a) {
    // Skips the adapter already tried. When the monitor had none, first is -1, equals no index,
    // and the loop tries them all.
    if (static_cast<int>(a) != first && passes(a)) return static_cast<int>(a);
  }
  return -1;
}

// The low four bits of the word are the sample count, the next four the wanted quality. Both
// formats must support the count, and the smaller number of levels limits the result: for 0x28
// with 4 and 2 levels, 8 samples at quality 2 are asked and 1 is returned. Negative means
// unsupported.
int gfx_multisample_quality(u32 word, UINT adapter, D3DDEVTYPE type, D3DFORMAT a, D3DFORMAT b) {
  IDirect3D9* d3d = g_gfx.d3d;
  const auto samples = static_cast<D3DMULTISAMPLE_TYPE>(word & 15);
  DWORD levels_a = 0;
  DWORD levels_b = 0;
  if (!d3d_succeeded(d3d->CheckDeviceMultiSampleType(adapter, type, a, TRUE, samples, &levels_a))) return -1;
  if (!d3d_succeeded(d3d->CheckDeviceMultiSampleType(adapter, type, b, TRUE, samples, &levels_b))) return -1;
  const int most = static_cast<int>(levels_a < levels_b ? levels_a : levels_b) - 1;
  const int wanted = static_cast<int>((word >> 4) & 15);
  return wanted < most ? wanted : most;
}
