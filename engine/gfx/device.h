#pragma once
// The graphics device: the one Direct3D 9 device of the process, how it is
// opened (adapters, the labelled mode list, requirement checks,
// presentation parameters), kept alive (loss, reset, removal, recreation),
// paced and presented, and the window listener the main window calls.
// Main thread only.
#include "engine/core/types.h"
#include "platform/gfx/d3d9.h"

// The render-settings provider that the renderer hands to the device layer:
// three operations in slot order. 0 passes two values through to two
// addresses; 1 fills, for a client size, three multisample words (classes
// 0, 1 and 2; sample type in bits 0-3, quality in bits 4-7; class 1 is the
// back buffer's), which the device opening and renderer start-up ask for;
// 2 is told the size once renderer start-up knows it. An empty slot does
// nothing (an empty slot 1 gives no multisampling).
struct RenderClient {
  void (*size_hint)(const RenderClient*, u32* first_out, u32* second_out, u32 first, u32 second);
  void (*device_settings)(const RenderClient*, u32 width, u32 height, u32 words[3]);
  void (*device_created)(const RenderClient*, u32 width, u32 height);
};

struct GpuResource;
struct WindowListener;

// One entry of the mode list.
struct DisplayMode {
  char label[64];       // shown to the player: "%dx%d" or "%dx%d, Monitor %d", maybe an adapter suffix
  char key_label[65];   // "%dx%d, Monitor %d (Adapter <32 hex digits>)": the saved key
  u16 width;
  u16 height;
  u16 refresh;
  u8 monitor;     // index in the system's monitor enumeration, from 0
  u8 adapter;     // adapter ordinal
  u16 mode_index; // within the adapter's enumeration
  u8 scan_lines;  // scan-line ordering (Ex enumeration only)
};

constexpr u32 kModeListCapacity = 128;

// Device hooks: told before the device is reset or destroyed (event 1) and
// after it has been restored (event 0).
constexpr u32 kDeviceEventRestored = 0;
constexpr u32 kDeviceEventLosing = 1;
using DeviceHookFn = void (*)(u32 event, void* context);
struct DeviceHook {
  u32 reserved;
  DeviceHookFn callback;
  void* context;
  u8 recreate_only;  // not told of plain resets
};
constexpr u32 kDeviceHookCapacity = 8;

// Display flags (the byte of the display settings).
constexpr u8 kDisplayMultisample = 1u << 0;
constexpr u8 kDisplayVsync = 1u << 1;
// Bits 2-4: the renderer's quality options; bits 5-7 mean nothing.
constexpr u8 kDisplayQualityOptions = 0x1C;

struct GfxDevice {
  HMODULE library;
  IDirect3D9* d3d;
  IDirect3D9Ex* d3d_ex;  // the same object when the Ex interface was obtained
  IDirect3DDevice9* device;
  IDirect3DDevice9Ex* device_ex;  // the same object when created through the Ex interface
  D3DPRESENT_PARAMETERS params;
  D3DCAPS9 caps;
  u8 adapter;
  u32 device_type;
  HMONITOR monitor;
  D3DFORMAT desktop_format;
  u8 lost;
  u8 mode_change;
  u8 full_screen;
  u8 pace;            // vertical-blank wait
  u8 pacing_enabled;  // 1 from start-up on
  u8 removed;         // the next attempt recreates
  u64 last_present;   // performance counter
  u16 mode_count;
  DisplayMode modes[kModeListCapacity];
  DisplayMode* current_mode;  // null only when the list is empty
  D3DDISPLAYMODEFILTER mode_filter;
  D3DDISPLAYMODEEX fullscreen_mode;
  D3DFORMAT back_buffer_format;
  D3DFORMAT depth_format;
  const RenderClient* provider;
  u8 resource_state;
  GpuResource* resources;  // head of the circular device-resource list
  DeviceHook hooks[kDeviceHookCapacity];
  u8 hook_count;
  i8 hook_walk;  // -1 outside a walk
  u8 display_flags;
  u8 effective_flags;
  u8 multisample_supported;
  // The active render settings (three multisample words; how many of them
  // renderer start-up has asked for) and the ones the renderer posts for the
  // next frame check.
  u32 render_settings[3];
  u8 render_settings_count;
  u8 settings_posted;
  u32 posted_settings[3];
};

extern GfxDevice g_gfx;

// The device the graphics calls go to (null before it is made).
inline IDirect3DDevice9* gfx_dev() { return g_gfx.device; }

// The listener the main window calls (its eight operations in slot order).
extern WindowListener g_gfx_window_listener;
// The main window's host: display settings, modes and input, installed
// before the device creates the window.
struct WindowHost;
extern const WindowHost g_gfx_window_host;
// Input's display services (the full-screen switch of Alt+Enter).
struct InputDisplayOps;
extern const InputDisplayOps g_gfx_input_display;

// Start-up: loads the interface, lists the modes, creates the main window
// and the device, and checks the requirements (fatal when not met).
void gfx_device_init(D3DFORMAT back_buffer_format, D3DFORMAT depth_format, const RenderClient* provider);
// Once per frame before any drawing; false when the window is closing.
bool gfx_device_frame_check();
// Paces and presents; once per frame after the scene.
void gfx_present(IDirect3DSwapChain9* swap_chain);
void gfx_device_shutdown();

void gfx_select_display_mode(int index, bool full_screen);
void gfx_apply_fullscreen(bool full_screen, bool follow_window);
int gfx_find_mode_by_label(const char* text);
DisplayMode* gfx_find_mode(int width, int height, int monitor);

void gfx_device_hook_add(DeviceHookFn callback, void* context, u8 recreate_only);
void gfx_device_hook_remove(DeviceHookFn callback, void* context);
void gfx_device_hooks_fire(u32 event, bool skip_recreate_only);

// The renderer's posting of new render settings, applied at the next
// frame check.
void gfx_post_render_settings(const u32 words[3]);

// Display flags from the saved settings; bit 0 is dropped when the device
// has found it cannot multisample.
void gfx_set_display_flags(u8 flags);

// The main window's client size.
void gfx_client_size(u32* width, u32* height);

// ---- Steps, for the renderer and for tests -------------------------------------------
bool gfx_load_d3d9();
u16 gfx_enumerate_modes(DisplayMode* list, D3DFORMAT back_buffer_format, D3DFORMAT depth_format);
// The most arena scratch the enumeration takes (given back when it ends).
u64 gfx_enumerate_modes_scratch_bytes();
int gfx_mode_compare(const void* a, const void* b, void* user);
void gfx_guid_to_hex(const GUID* id, char out[33]);
bool gfx_adapter_check(UINT adapter, D3DDEVTYPE type, D3DFORMAT back_buffer_format, D3DFORMAT depth_format,
                       bool windowed, UINT interval);
int gfx_adapter_of_monitor(HMONITOR monitor);
int gfx_adapter_choose(HMONITOR monitor, const D3DPRESENT_PARAMETERS* params, D3DDEVTYPE* type);
int gfx_multisample_quality(u32 word, UINT adapter, D3DDEVTYPE type, D3DFORMAT a, D3DFORMAT b);
void gfx_device_open(D3DFORMAT back_buffer_format, D3DFORMAT depth_format, const RenderClient* provider);
bool gfx_device_create();
void gfx_device_reset();
bool gfx_device_recreate();
void gfx_device_apply_mode();
bool gfx_device_try_restore();
void gfx_pace_to_vblank();
void gfx_wait_vblank_polled(f32 rate);
// The pace switch: turns the vertical-blank wait on when the measured frame
// rate falls 5 Hz below the reference rate, off when it reaches 6 Hz above.
void gfx_pace_switch(f32 frame_time, f32 reference_rate);

// The window listener's operations.
void gfx_window_constrain_size(i32* width, i32* height, i32 ref_width, i32 ref_height, bool width_dragged,
                               bool height_dragged);
void gfx_window_moved();
bool gfx_window_key_down(u32 key_code, u32 virtual_key, u32 modifiers);
bool gfx_window_key_up(u32 key_code, u32 virtual_key, u32 modifiers);
bool gfx_window_mouse_move(i16 x, i16 y);
bool gfx_window_buttons_down(u32 buttons);
bool gfx_window_buttons_up(u32 buttons);
bool gfx_window_wheel(f32 steps);

constexpr const char* kRequirementsMessage =
    "I'm very sorry, but your graphics hardware does not meet the minimum requirements to run Zorvane. The "
    "game will exit.";
constexpr const char* kRecreateMessage =
    "I'm very sorry, but your graphics driver cannot recreate the window. Please try to run the game again.";
