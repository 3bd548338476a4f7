// The device's life: start-up, opening, creation, reset, recreation, the
// loss machine of the frame check, pacing and present, hooks, resource
// events and shut-down.
#include "engine/gfx/device.h"

#include <cstring>

#include "engine/core/fatal.h"
#include "engine/core/frame_globals.h"
#include "engine/core/thread.h"
#include "engine/core/timer.h"
#include "engine/core/window.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/gfx/targets.h"
#include "engine/gfx/video_settings.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/ui.h"

// Brings up a Direct3D 9 device and keeps it alive across loss, removal and mode changes, with the
// state held in g_gfx. gfx_device_init opens the window and the device. Mode, flag and settings
// setters then mostly record a request, which gfx_device_frame_check turns into a reset or a
// recreation before the frame is drawn. gfx_present reports failure through the lost and removed
// flags, and the next frame check retries until the device returns or the attempts run out. Around
// each reset or recreation, hooks and the linked resources are told first to let go and afterwards
// to rebuild.
GfxDevice g_gfx;

namespace {

// Together with the sleep below this gives a lost device at least 50 * 100 ms = 5 s to return
// before the frame check ends the program.
constexpr u32 kRestoreAttempts = 50;
constexpr u32 kRestoreSleepMs = 100;
constexpr u32 kFullScreenRetries = 30;
// Ten milliseconds between presents caps the frame rate at 100 per second, whatever the vsync flag
// says.
constexpr f64 kMinFrameInterval = 0.01;
constexpr f64 kPolledWaitLimit = 0.018181818;  // 1/55 s

f64 seconds_since(u64 count) {
  return static_cast<f64>(core_qpc_now() - count) * g_counter.seconds_per_tick;
}

void client_size(u32* width, u32* height) { gfx_client_size(width, height); }

HMONITOR window_monitor() { return MonitorFromWindow(g_main_window.window, MONITOR_DEFAULTTOPRIMARY); }

UINT interval_for_flags(u8 flags) {
  return (flags & kDisplayVsync) != 0 ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
}

// The full-screen mode record of Ex creation and reset; null in a window.
D3DDISPLAYMODEEX* fullscreen_mode_ex() {
  // The record lives in g_gfx because the caller hands its address on to Direct3D. The Ex calls
  // want a null record for a windowed device, so null is a valid result here and not an error.
  GfxDevice& g = g_gfx;
  if (g.params.Windowed || g.current_mode == nullptr) return nullptr;
  g.fullscreen_mode = D3DDISPLAYMODEEX{sizeof(D3DDISPLAYMODEEX), g.current_mode->width, g.current_mode->height,
                                       g.current_mode->refresh, g.back_buffer_format,
                                       static_cast<D3DSCANLINEORDERING>(g.current_mode->scan_lines)};
  return &g.fullscreen_mode;
}

void release_device() {
  GfxDevice& g = g_gfx;
  // device and device_ex point to the same object and share one reference, so a single Release
  // covers both, and both pointers must be cleared together.
  if (g.device != nullptr) g.device->Release();
  g.device = nullptr;
  g.device_ex = nullptr;
}

void record_desktop_format() {
  D3DDISPLAYMODE mode{};
  // If the query fails the former format stays. gfx_device_try_restore compares against it to see
  // whether the desktop changed while the device was away.
  if (d3d_succeeded(g_gfx.d3d->GetAdapterDisplayMode(g_gfx.adapter, &mode))) g_gfx.desktop_format = mode.Format;
}

// The adapter, device type and monitor that go with g.params after present_params_for_mode. A
// caller compares the first two with the current device to decide between a reset and a
// recreation.
struct ModeChoice {
  int adapter;
  D3DDEVTYPE type;
  HMONITOR monitor;
};

// Presentation parameters for the current mode with the multisample word.
ModeChoice present_params_for_mode(u32 multisample_word) {
  // Works out a size and an adapter, asks whether that adapter can do the job, and only then
  // commits. Besides filling g.params it may resize the window, so it is more than a query.
  GfxDevice& g = g_gfx;
  UINT width = 0;
  UINT height = 0;
  UINT refresh = 0;
  int adapter = -1;
  HMONITOR monitor = nullptr;
  if (g.full_screen && g.current_mode != nullptr) {
    width = g.current_mode->width;
    height = g.current_mode->height;
    refresh = g.current_mode->refresh;
    adapter = g.current_mode->adapter;
    monitor = g.d3d->GetAdapterMonitor(static_cast<UINT>(adapter));
  } else {
    u32 w = 0;
    u32 h = 0;
    client_size(&w, &h);
    i32 cw = static_cast<i32>(w);
    i32 ch = static_cast<i32>(h);
    // A window is first brought within its size limits. The size is then read back, since the back
    // buffer must match what the window really got and not what was asked for.
    gfx_window_constrain_size(&cw, &ch, 800, 600, true, true);
    win_set_client_size(cw, ch, &g_main_window);
    client_size(&width, &height);
    monitor = window_monitor();
    adapter = gfx_adapter_of_monitor(monitor);
  }
  // Taken before the first change to g.params, so that a refused adapter check can put back the
  // multisample type and the interval along with everything else.
  const D3DPRESENT_PARAMETERS saved = g.params;
  // The low four bits of the word hold the multisample type; the bits above them are not used
  // here.
  g.params.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(multisample_word & 15);
  const UINT interval = interval_for_flags(g.display_flags);
  g.params.PresentationInterval = interval;
  if (adapter >= 0 && monitor != nullptr &&
      gfx_adapter_check(static_cast<UINT>(adapter), D3DDEVTYPE_HAL, g.params.BackBufferFormat,
                        g.params.AutoDepthStencilFormat, !g.full_screen, interval)) {
    g.params.BackBufferWidth = width;
    g.params.BackBufferHeight = height;
    g.params.Windowed = g.full_screen ? FALSE : TRUE;
    g.params.FullScreen_RefreshRateInHz = refresh;
    return ModeChoice{adapter, D3DDEVTYPE_HAL, monitor};
  }
  // The adapter is missing or refuses the combination: the previous parameters and the present
  // adapter, type and monitor are returned, so a caller goes on with what it had.
  g.params = saved;
  return ModeChoice{g.adapter, static_cast<D3DDEVTYPE>(g.device_type), g.monitor};
}

void fill_render_settings(u32 width, u32 height) {
  GfxDevice& g = g_gfx;
  // Zeroed first, so without a provider the multisample word is 0 and no multisampling is asked
  // for.
  g.render_settings[0] = g.render_settings[1] = g.render_settings[2] = 0;
  if (g.provider != nullptr && g.provider->device_settings != nullptr) {
    g.provider->device_settings(g.provider, width, height, g.render_settings);
  }
}

}  // namespace

void gfx_client_size(u32* width, u32* height) {
  i32 w = 0;
  i32 h = 0;
  win_get_window_rect(&g_main_window, &w, &h);
  *width = static_cast<u32>(w > 0 ? w : 0);
  *height = static_cast<u32>(h > 0 ? h : 0);
}

// ---- Start-up ---------------------------------------------------------------------------

void gfx_device_init(D3DFORMAT back_buffer_format, D3DFORMAT depth_format, const RenderClient* provider) {
  // Order matters. The structure is cleared before the pools and caches are set up, Direct3D is
  // loaded before modes are enumerated, and the window exists before the device that draws into
  // it. Each failure on the way is fatal, so on return there is a usable device.
  GfxDevice& g = g_gfx;
  std::memset(&g, 0, sizeof(g));
  g.back_buffer_format = back_buffer_format;
  g.depth_format = depth_format;
  g.provider = provider;
  g.resources = nullptr;
  g.resource_state = kResourcesLive;
  g.mode_filter = D3DDISPLAYMODEFILTER{sizeof(D3DDISPLAYMODEFILTER), D3DFMT_X8R8G8B8, D3DSCANLINEORDERING_PROGRESSIVE};
  gfx_resource_pools_init();
  gfx_target_caches_init();
  gfx_state_caches_init();
  // Until the device has tested multisampling, the saved flag stands.
  g.multisample_supported = 1;
  g.hook_count = 0;
  // -1 means that no hook walk is running; gfx_device_hook_remove relies on it to choose how to
  // remove an entry.
  g.hook_walk = -1;
  // A missing or unusable interface is as unsuitable as missing hardware.
  if (!gfx_load_d3d9()) core_fatal(kRequirementsMessage);
  g.mode_count = gfx_enumerate_modes(g.modes, back_buffer_format, depth_format);
  g.current_mode = gfx_find_mode(888, 486, -1);
  g.full_screen = 0;
  g.pace = 0;
  g.last_present = 0;
  g.pacing_enabled = 1;
  g_window_host = &g_gfx_window_host;
  if (!win_create_window(&g_gfx_window_listener, &g_main_window)) core_fatal("Zorvane could not create its window.");
  gfx_device_open(back_buffer_format, depth_format, provider);
  // A failed creation is not reported by gfx_device_open; it shows as a null device in the test
  // below. The test also demands textures of any size, cube and volume maps, and shader model 3.0
  // for both shader kinds.
  const DWORD texture_caps = g.caps.TextureCaps;
  const bool suitable = (texture_caps & D3DPTEXTURECAPS_POW2) == 0 && (texture_caps & D3DPTEXTURECAPS_CUBEMAP) != 0 &&
                        (texture_caps & D3DPTEXTURECAPS_VOLUMEMAP) != 0 &&
                        (g.caps.VertexShaderVersion & 0xFFFF) >= 0x0300 &&
                        (g.caps.PixelShaderVersion & 0xFFFF) >= 0x0300;
  if (g.device == nullptr || !suitable) core_fatal(kRequirementsMessage);
  gfx_dynamic_rings_create();
  // The caches start in line with the device.
  gfx_restore_device_state();
}

void gfx_device_open(D3DFORMAT back_buffer_format, D3DFORMAT depth_format, const RenderClient*) {
  // Fills g.params with a windowed set-up, lets first-run defaults and multisample support alter
  // it, then has present_params_for_mode settle the final values before creation. The result of
  // the creation is left in g.device for the caller to check.
  GfxDevice& g = g_gfx;
  u32 width = 0;
  u32 height = 0;
  client_size(&width, &height);
  D3DPRESENT_PARAMETERS& p = g.params;
  std::memset(&p, 0, sizeof(p));
  p.BackBufferWidth = width;
  p.BackBufferHeight = height;
  p.BackBufferFormat = back_buffer_format;
  p.BackBufferCount = 2;
  p.MultiSampleType = D3DMULTISAMPLE_NONE;
  p.MultiSampleQuality = 0;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.hDeviceWindow = g_main_window.window;
  p.Windowed = TRUE;
  p.EnableAutoDepthStencil = FALSE;
  p.AutoDepthStencilFormat = depth_format;
  p.Flags = 0;
  p.FullScreen_RefreshRateInHz = 0;
  // Provisional: the first run and the multisample test below may change display_flags, and
  // present_params_for_mode derives the interval again from the final flags.
  p.PresentationInterval = interval_for_flags(g.display_flags);

  D3DDEVTYPE type = D3DDEVTYPE_HAL;
  const int adapter = gfx_adapter_choose(window_monitor(), &p, &type);
  // g.adapter is an unsigned byte, so a negative "none found" has to become adapter 0 before it is
  // stored.
  g.adapter = static_cast<u8>(adapter < 0 ? 0 : adapter);
  g.device_type = type;

  if (!g_main_window.settings_loaded) {
    // First run: the preset of this adapter chooses the flags and the mode,
    // and the game starts in full screen.
    char description[512];
    const u32 id = gfx_adapter_identity(description);
    const GpuFirstRun preset = gfx_gpu_first_run_defaults(description, id);
    MainWindow& w = g_main_window;
    win_write_video_settings(&w, w.x, w.y, w.width, w.height, w.full_screen, w.mode_label, preset.display_flags);
    g.display_flags = preset.display_flags;
    if (g.mode_count > 0) {
      g.current_mode = &g.modes[preset.mode_index];
      if (!g.full_screen) {
        // The preset's mode may belong to another monitor than the one the window is on. A mode
        // for the window's own monitor replaces it if the look-up finds one; otherwise the
        // preset's mode stands.
        const int monitor = win_monitor_count(window_monitor());
        if (monitor >= 0 && g.current_mode->monitor != monitor) {
          DisplayMode* m = gfx_find_mode(g.current_mode->width, g.current_mode->height, monitor);
          if (m != nullptr) g.current_mode = m;
        }
        g.full_screen = 1;
        g.mode_change = 1;
      }
      // The settings were already written with the window's old mode and state; this second write
      // records the full-screen choice and its mode label.
      win_write_video_settings(&w, w.x, w.y, w.width, w.height, 1, g.current_mode->key_label, g.display_flags);
      // The back buffer takes the mode's size now, because the provider's settings and the window
      // size below are both worked out from it.
      p.BackBufferWidth = g.current_mode->width;
      p.BackBufferHeight = g.current_mode->height;
    }
  }

  fill_render_settings(p.BackBufferWidth, p.BackBufferHeight);
  const u32 word = g.render_settings[1];
  int quality;
  // With no multisampling requested, type 4 is probed merely to learn whether the option can be
  // offered; the parameters stay at none. A requested type is entered in them only if the adapter
  // reports a quality for it.
  if ((word & 15) == 0) {
    quality = gfx_multisample_quality(4, g.adapter, type, back_buffer_format, depth_format);
  } else {
    quality = gfx_multisample_quality(word, g.adapter, type, back_buffer_format, depth_format);
    if (quality >= 0) {
      p.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(word & 15);
      p.MultiSampleQuality = static_cast<DWORD>(quality);
    }
  }
  g.multisample_supported = quality >= 0 ? 1 : 0;
  if ((g.display_flags & kDisplayMultisample) != 0 && !g.multisample_supported) {
    g.display_flags &= static_cast<u8>(~kDisplayMultisample);
  }

  record_desktop_format();
  client_size(&width, &height);
  // The window is made to follow the back buffer, and the size it actually reached is then taken
  // back into the parameters.
  if (width != p.BackBufferWidth || height != p.BackBufferHeight) {
    win_set_mode(&g_main_window, static_cast<i32>(p.BackBufferWidth), static_cast<i32>(p.BackBufferHeight),
                 g.d3d->GetAdapterMonitor(g.adapter));
    client_size(&width, &height);
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
  }

  // Packs the type into the low four bits and the quality above them: type 4 with quality 2 gives
  // 4 | 32 = 36, and 36 & 15 yields type 4 again.
  const ModeChoice choice = present_params_for_mode(static_cast<u32>(p.MultiSampleType) | (p.MultiSampleQuality << 4));
  g.adapter = static_cast<u8>(choice.adapter < 0 ? g.adapter : choice.adapter);
  g.device_type = choice.type;
  gfx_device_create();
  g.monitor = g.d3d->GetAdapterMonitor(g.adapter);
  g.mode_change = 0;
  g.lost = 0;
  g.removed = 0;
}

// ---- Creation, reset, recreation ----------------------------------------------------------

bool gfx_device_create() {
  // Tries the Ex interface first and falls back to the plain one. Whether device_ex is null
  // afterwards decides which reset, state check, vblank wait and present the other functions use.
  // Any former device must have been released already, since both pointers are overwritten.
  GfxDevice& g = g_gfx;
  const auto type = static_cast<D3DDEVTYPE>(g.device_type);
  D3DDISPLAYMODEEX* mode = fullscreen_mode_ex();
  g.device = nullptr;
  g.device_ex = nullptr;
  if (g.d3d_ex != nullptr) {
    IDirect3DDevice9Ex* device = nullptr;
    if (g.d3d_ex->CreateDeviceEx(g.adapter, type, g_main_window.window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                 &g.params, mode, &device) == S_OK &&
        device != nullptr) {
      g.device = device;
      g.device_ex = device;
    }
  }
  if (g.device == nullptr) {
    IDirect3DDevice9* device = nullptr;
    if (!d3d_succeeded(g.d3d->CreateDevice(g.adapter, type, g_main_window.window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                           &g.params, &device)) ||
        device == nullptr) {
      return false;
    }
    g.device = device;
  }
  g.device->GetDeviceCaps(&g.caps);
  g.lost = 0;
  g.removed = 0;
  return true;
}

void gfx_device_reset() {
  GfxDevice& g = g_gfx;
  // Hooks and resources let go before the call, because a Direct3D 9 Reset fails while
  // default-pool resources are still alive. Hooks marked recreate_only are skipped, as the device
  // object itself survives.
  gfx_device_hooks_fire(kDeviceEventLosing, true);
  gfx_resources_lost();
  // Set before the outcome is known, so that each early return below leaves the device marked as
  // lost and the frame check tries again.
  g.lost = 1;
  const HRESULT hr = g.device_ex != nullptr ? g.device_ex->ResetEx(&g.params, fullscreen_mode_ex())
                                            : g.device->Reset(&g.params);
  if (hr == D3DERR_INVALIDCALL || hr == D3DERR_DEVICELOST || hr == D3DERR_DEVICEHUNG) return;
  // A removed device cannot be reset; the flag sends the next attempt through gfx_device_recreate.
  if (hr == D3DERR_DEVICEREMOVED) {
    g.removed = 1;
    return;
  }
  gfx_resources_restored();
  g.lost = 0;
  gfx_multisample_defaults();
  gfx_restore_device_state();
}

bool gfx_device_recreate() {
  GfxDevice& g = g_gfx;
  // Here the recreate_only hooks are called too. gfx_resources_restored reaches the same set
  // afterwards, because the resource state has by then gone to destroyed.
  gfx_device_hooks_fire(kDeviceEventLosing, false);
  gfx_resources_destroyed();
  release_device();
  // On failure g.device is null and the resources stay destroyed. The lost and removed flags keep
  // their values, which is how gfx_device_try_restore knows whether to attempt it again.
  if (!gfx_device_create()) return false;
  gfx_resources_restored();
  g.lost = 0;
  g.removed = 0;
  gfx_multisample_defaults();
  gfx_restore_device_state();
  return true;
}

void gfx_device_apply_mode() {
  GfxDevice& g = g_gfx;
  const ModeChoice choice = present_params_for_mode(g.render_settings[1]);
  // A reset can change size, interval and window mode, but a device is bound to its adapter and
  // type; if either differs, or the device is gone, it must be made anew.
  if (g.device != nullptr && !g.removed && choice.adapter == g.adapter &&
      static_cast<u32>(choice.type) == g.device_type) {
    gfx_device_reset();
    if (g.lost || g.removed) return;
  } else {
    if (choice.adapter >= 0) g.adapter = static_cast<u8>(choice.adapter);
    g.device_type = choice.type;
    if (!gfx_device_recreate()) return;
  }
  // Reached only with a working device, so a failed attempt leaves the recorded monitor and
  // desktop format alone.
  g.monitor = choice.monitor;
  record_desktop_format();
  g.lost = 0;
  ShowWindow(g_main_window.window, SW_SHOW);
}

bool gfx_device_try_restore() {
  // One attempt, true once the device is usable. A removed device is recreated; a lost one is
  // first asked whether it is ready and then reset.
  GfxDevice& g = g_gfx;
  if (g.removed || (g.device == nullptr && g.lost)) {
    gfx_device_apply_mode();
    if (g.device == nullptr) return false;
  } else if (g.device == nullptr) {
    // No device and neither flag set: nothing is attempted until the frame check raises removed at
    // its retry 20 or 40.
    return false;
  }
  if (!g.lost) return true;
  if (g.device_ex != nullptr) {
    const HRESULT hr = g.device_ex->CheckDeviceState(nullptr);
    if (hr == D3DERR_DEVICEREMOVED) {
      // Trades lost for removed, so that the next attempt recreates the device instead of
      // resetting it.
      g.lost = 0;
      g.removed = 1;
      return false;
    }
    if (!d3d_succeeded(hr)) return false;
  } else if (g.device->TestCooperativeLevel() == D3DERR_DEVICELOST) {
    return false;
  }
  D3DDISPLAYMODE mode{};
  g.d3d->GetAdapterDisplayMode(g.adapter, &mode);
  // If the desktop format and the window mode are as they were, the existing parameters still fit
  // and a plain reset will do. Otherwise they are worked out afresh.
  if (mode.Format == g.desktop_format && (g.full_screen != 0) == (g.params.Windowed == FALSE)) {
    gfx_device_reset();
  } else {
    gfx_device_apply_mode();
  }
  return !g.lost;
}

// ---- The frame check -------------------------------------------------------------------------

bool gfx_device_frame_check() {
  GfxDevice& g = g_gfx;
  win_pump_messages(&g_main_window);

  // Posted settings take precedence, but nothing is missed: the one call also applies a pending
  // mode change and the vsync flag.
  if (g.settings_posted) {
    std::memcpy(g.render_settings, g.posted_settings, sizeof(g.render_settings));
    g.settings_posted = 0;
    gfx_device_apply_mode();
  } else if (g.mode_change ||
             ((g.display_flags & kDisplayVsync) != 0) != (g.params.PresentationInterval == D3DPRESENT_INTERVAL_ONE)) {
    gfx_device_apply_mode();
  }
  // Cleared even if applying failed, since the loop below picks up a device that is null, lost or
  // removed.
  g.mode_change = 0;

  if (g.device == nullptr || g.lost || g.removed) {
    // Each failed attempt sleeps 100 ms. Retries 20 and 40 switch to recreation, retry 31 turns a
    // full screen into a window, and the 50th failure is fatal.
    for (u32 retries = 1; !gfx_device_try_restore(); ++retries) {
      if (g.full_screen && retries > kFullScreenRetries) {
        // A full screen that will not come back: fall back to a window.
        g.full_screen = 0;
        win_set_mode(&g_main_window, 800, 600, nullptr);
      } else if (retries == 20 || retries == 40) {
        // Give up on resetting: the next attempt makes the device again.
        g.removed = 1;
        g.lost = 0;
      }
      Sleep(kRestoreSleepMs);
      if (retries == kRestoreAttempts) core_fatal(kRecreateMessage);
    }
  }

  // Built from what the device really got for multisampling and vsync, while the quality options
  // are taken as requested. A difference from the stored flags is written back to the settings.
  const u8 effective = static_cast<u8>((g.display_flags & kDisplayQualityOptions) |
                                       (g.params.MultiSampleType != D3DMULTISAMPLE_NONE ? kDisplayMultisample : 0) |
                                       (g.params.PresentationInterval == D3DPRESENT_INTERVAL_ONE ? kDisplayVsync : 0));
  g.effective_flags = effective;
  MainWindow& w = g_main_window;
  if (effective != w.display_flags) {
    win_write_video_settings(&w, w.x, w.y, w.width, w.height, w.full_screen, w.mode_label, effective);
  }

  gfx_dynamic_rings_discard();

  const bool focused = w.window != nullptr && GetFocus() == w.window && (w.state & kWinActive) != 0;
  // The cursor is hidden only while a full-screen window has the focus and is active.
  win_show_cursor(!(g.full_screen && focused));
  return (w.state & kWinClosed) == 0;
}

// ---- Pacing and present -----------------------------------------------------------------------

void gfx_pace_switch(f32 frame_time, f32 reference_rate) {
  GfxDevice& g = g_gfx;
  // The measured rate; no frame time yet counts as fast.
  const f32 rate = frame_time > 0.0f ? 1.0f / frame_time : 1.0e9f;
  // The gap between the two thresholds stops pacing from flipping on and off. At a reference of
  // 60, pacing starts below 55 frames per second and ends at 66 or more; between them the former
  // state holds.
  if (!g.pace && rate < reference_rate - 5.0f) {
    g.pace = 1;
  } else if (g.pace && rate >= reference_rate + 6.0f) {
    g.pace = 0;
  }
}

void gfx_wait_vblank_polled(f32 rate) {
  GfxDevice& g = g_gfx;
  // Needs a device and a rate above zero. The raster status is polled, and the wait is bounded by
  // the time since the last present, so a status that never reports a blank cannot hang the frame.
  const f64 period = 1.0 / rate;
  for (;;) {
    D3DRASTER_STATUS status{};
    g.device->GetRasterStatus(0, &status);
    const f64 elapsed = seconds_since(g.last_present);
    if (status.InVBlank || elapsed >= kPolledWaitLimit) return;
    if (0.75 * period > elapsed) {
      // Sleeps at most a quarter period at a time, up to three quarters of the period. At 60 Hz
      // that is 12.5 ms: 5 ms after the last present it sleeps 4 ms, at 10 ms it sleeps 2 ms, and
      // past 12.5 ms it only yields.
      const f64 wait = 0.25 * period < 0.75 * period - elapsed ? 0.25 * period : 0.75 * period - elapsed;
      Sleep(static_cast<DWORD>(wait * 1000.0));
    } else {
      Sleep(0);
    }
  }
}

void gfx_pace_to_vblank() {
  GfxDevice& g = g_gfx;
  f32 rate = 60.0f;
  // A window has refresh rate 0 and so uses 60, and so does a full screen above 75 Hz. With an Ex
  // device the rate only sets the pacing thresholds, as WaitForVBlank needs none.
  if (g.full_screen && g.params.FullScreen_RefreshRateInHz >= 1 && g.params.FullScreen_RefreshRateInHz <= 75) {
    rate = static_cast<f32>(g.params.FullScreen_RefreshRateInHz);
  }
  gfx_pace_switch(g_frame.frame_time, rate);
  if (!g.pace) return;
  if (g.device_ex != nullptr) {
    g.device_ex->WaitForVBlank(0);
  } else {
    gfx_wait_vblank_polled(rate);
  }
}

void gfx_present(IDirect3DSwapChain9* swap_chain) {
  GfxDevice& g = g_gfx;
  // The sleep is cut to whole milliseconds, hence the loop: 4 ms after the last present it sleeps
  // 6 ms and measures again, and with 0.4 ms left it merely yields.
  for (f64 elapsed = seconds_since(g.last_present); elapsed < kMinFrameInterval;
       elapsed = seconds_since(g.last_present)) {
    Sleep(static_cast<DWORD>((kMinFrameInterval - elapsed) * 1000.0));
  }
  // With the vsync interval the present itself waits for the blank, so pacing on top would be a
  // second wait.
  if (g.params.PresentationInterval != D3DPRESENT_INTERVAL_ONE && g.pacing_enabled) gfx_pace_to_vblank();
  // Stamped before the present call, so time spent blocking inside it counts towards the next
  // frame's interval.
  g.last_present = core_qpc_now();
  if (g.device_ex != nullptr) {
    const HRESULT hr = g.device_ex->PresentEx(nullptr, nullptr, nullptr, nullptr, 0);
    if (d3d_succeeded(hr)) return;
    if (hr == D3DERR_DEVICEREMOVED) {
      g.removed = 1;
    } else {
      g.lost = 1;
    }
    return;
  }
  // Without an Ex device a missing swap chain counts as a loss, just like a failed present.
  if (swap_chain == nullptr || !d3d_succeeded(swap_chain->Present(nullptr, nullptr, nullptr, nullptr, 0))) g.lost = 1;
}

// ---- Hooks ----------------------------------------------------------------------------------

void gfx_device_hook_add(DeviceHookFn callback, void* context, u8 recreate_only) {
  GfxDevice& g = g_gfx;
  if (g.hook_count >= kDeviceHookCapacity) core_fatal("Internal error: the device hook list is full.");
  g.hooks[g.hook_count] = DeviceHook{0, callback, context, recreate_only};
  ++g.hook_count;
}

void gfx_device_hook_remove(DeviceHookFn callback, void* context) {
  GfxDevice& g = g_gfx;
  // Callback and context together identify a hook, and the first match alone is removed.
  for (u8 i = 0; i < g.hook_count; ++i) {
    DeviceHook& h = g.hooks[i];
    if (h.callback != callback || h.context != context) continue;
    if (g.hook_walk >= 0) {
      // The walker compacts.
      h.callback = nullptr;
    } else {
      // The last entry fills the gap, so hooks keep no fixed order.
      g.hooks[i] = g.hooks[g.hook_count - 1];
      --g.hook_count;
    }
    return;
  }
}

void gfx_device_hooks_fire(u32 event, bool skip_recreate_only) {
  GfxDevice& g = g_gfx;
  // Sets hook_walk during the walk so that a callback may remove hooks: removal then just clears
  // the callback, and entries stay in place under the walker. Cleared entries are dropped when the
  // walk comes to them, and one cleared behind the current position waits for a later walk.
  u8 count = g.hook_count;
  for (u8 i = 0; i < count;) {
    DeviceHook& h = g.hooks[i];
    if (skip_recreate_only && h.recreate_only) {
      ++i;
      continue;
    }
    g.hook_walk = static_cast<i8>(i);
    if (h.callback != nullptr) h.callback(event, h.context);
    if (h.callback == nullptr) {
      // It removed itself: the last entry moves here and is looked at next.
      g.hooks[i] = g.hooks[count - 1];
      --count;
      continue;
    }
    ++i;
  }
  g.hook_count = count;
  g.hook_walk = -1;
}

// ---- Resource events ----------------------------------------------------------------------------

void gfx_resource_link(GpuResource* r) {
  GfxDevice& g = g_gfx;
  // The list is a ring without a sentinel. The head's prev is the last entry, so appending needs
  // no search.
  if (g.resources == nullptr) {
    r->next = r->prev = r;
    g.resources = r;
    return;
  }
  GpuResource* last = g.resources->prev;
  r->prev = last;
  r->next = g.resources;
  last->next = r;
  g.resources->prev = r;
}

void gfx_resource_unlink(GpuResource* r) {
  GfxDevice& g = g_gfx;
  // An entry pointing to itself is either the sole one or already unlinked, and the head is
  // cleared only in the first case. As r is left pointing to itself, unlinking it twice does no
  // harm.
  if (r->next == r) {
    if (g.resources == r) g.resources = nullptr;
  } else {
    r->prev->next = r->next;
    r->next->prev = r->prev;
    if (g.resources == r) g.resources = r->next;
  }
  r->next = r->prev = r;
}

namespace {

using ResourceSlot = void (*GpuResourceOps::*)(GpuResource*);

// Calls one operation, chosen by member pointer, on the whole ring from its head. An operation
// left null is skipped, so a resource fills in just those it needs.
void resources_call(ResourceSlot slot) {
  GpuResource* head = g_gfx.resources;
  if (head == nullptr) return;
  GpuResource* r = head;
  do {
    GpuResource* next = r->next;
    if (auto fn = r->ops->*slot) fn(r);
    r = next;
  } while (r != head);
}

}  // namespace

void gfx_resources_lost() {
  GfxDevice& g = g_gfx;
  // Called from the live state only, so a reset that is tried again does not report the same loss
  // twice.
  if (g.resource_state == kResourcesLive) resources_call(&GpuResourceOps::lost);
  gfx_target_caches_lost();
  g.resource_state = kResourcesLost;
}

void gfx_resources_destroyed() {
  GfxDevice& g = g_gfx;
  // Goes through the loss first, so live resources see lost before destroyed.
  gfx_resources_lost();
  if (g.resource_state <= kResourcesLost) resources_call(&GpuResourceOps::destroyed);
  g.resource_state = kResourcesDestroyed;
}

void gfx_resources_restored() {
  GfxDevice& g = g_gfx;
  // Kept because the state is back to live before the hooks fire, and both the calls and the hook
  // filter depend on where it came from. After a recreation resources get created and then reset;
  // after a plain reset they get reset alone.
  const u8 was = g.resource_state;
  if (was == kResourcesDestroyed) resources_call(&GpuResourceOps::created);
  if (was > kResourcesLive) resources_call(&GpuResourceOps::reset);
  g.resource_state = kResourcesLive;
  gfx_device_hooks_fire(kDeviceEventRestored, was < kResourcesDestroyed);
}

// ---- Modes and flags ------------------------------------------------------------------------------

void gfx_apply_fullscreen(bool full_screen, bool follow_window) {
  GfxDevice& g = g_gfx;
  // Records the request only; the frame check applies it. Without a current mode, a switch to full
  // screen is ignored.
  if ((g.full_screen != 0) == full_screen) return;
  if (full_screen) {
    if (g.current_mode == nullptr) return;
    if (follow_window) {
      const int monitor = win_monitor_count(window_monitor());
      if (monitor >= 0 && monitor != g.current_mode->monitor) {
        DisplayMode* m = gfx_find_mode(g.current_mode->width, g.current_mode->height, monitor);
        // The look-up may return a mode of another size, so the result is taken only if it matches
        // exactly.
        if (m != nullptr && m->width == g.current_mode->width && m->height == g.current_mode->height) {
          g.current_mode = m;
        }
      }
    }
  }
  g.full_screen = full_screen ? 1 : 0;
  g.mode_change = 1;
}

void gfx_select_display_mode(int index, bool full_screen) {
  GfxDevice& g = g_gfx;
  if (index >= 0 && index < g.mode_count) {
    DisplayMode* m = &g.modes[index];
    // In a window a new mode is merely remembered, as it has no effect until full screen is
    // chosen.
    if (m != g.current_mode && full_screen) g.mode_change = 1;
    g.current_mode = m;
  }
  // A negative index keeps the current mode and lets it follow the window to its monitor.
  gfx_apply_fullscreen(full_screen, index < 0);
  MainWindow& w = g_main_window;
  win_write_video_settings(&w, w.x, w.y, w.width, w.height, full_screen ? 1 : 0,
                           g.current_mode != nullptr ? g.current_mode->key_label : "", w.display_flags);
}

void gfx_post_render_settings(const u32 words[3]) {
  // Just stored until the next frame check; posting again before then replaces the earlier words.
  std::memcpy(g_gfx.posted_settings, words, sizeof(g_gfx.posted_settings));
  g_gfx.settings_posted = 1;
}

void gfx_set_display_flags(u8 flags) {
  // A multisample request is dropped if the device lacks support. A changed vsync flag is noticed
  // by the frame check, which compares it with the interval in use.
  if (!g_gfx.multisample_supported) flags &= static_cast<u8>(~kDisplayMultisample);
  g_gfx.display_flags = flags;
}

// ---- Shut-down ---------------------------------------------------------------------------------

void gfx_device_shutdown() {
  GfxDevice& g = g_gfx;
  // Tears down in reverse order of dependence: resources before the device, the device before the
  // Direct3D object, and the library last, since the code behind those interfaces lives in it.
  gfx_dynamic_rings_shutdown();
  gfx_device_hooks_fire(kDeviceEventLosing, false);
  gfx_resources_destroyed();
  release_device();
  if (g_main_window.window != nullptr) SendMessageA(g_main_window.window, WM_CLOSE, 0, 0);
  if (g.d3d != nullptr) g.d3d->Release();
  g.d3d = nullptr;
  // Cleared without a Release of its own; the one on d3d above is the only one made.
  g.d3d_ex = nullptr;
  if (g.library != nullptr) FreeLibrary(g.library);
  g.library = nullptr;
  g.resources = nullptr;
}
