#pragma once
// The frame renderer: start-up, shut-down and per-play reset, the frame
// hooks the frame loop calls, and the render frame, which runs every pass in
// a fixed order and ends with pacing and present. Game code only queues
// work; nothing is drawn before rend_render_frame. Main thread only.
//
// Every pass changes device state through two stacks: the pass-state stack
// (full render-state blocks; popping sends only what differs from the entry
// below) and the render-target stack (engine/gfx/frame.h). Both must be
// balanced within a frame; pushing past a stack's capacity or popping an
// empty one is a programming error that ends the process with a message.
#include "engine/core/math/colour.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/frame.h"
#include "engine/render/blocks.h"
#include "engine/render/item_types.h"
#include "engine/render/items.h"
#include "engine/render/pools.h"

// ---- Render client -------------------------------------------------------------------------------

// The renderer's provider of render settings, handed to the device layer.
extern const RenderClient g_render_client;
// Stores the first value through the first address, the second through the
// second.
void rend_client_size_hint(const RenderClient* client, u32* first_out, u32* second_out, u32 first, u32 second);
// The device settings {0, multisample count, 0}: 4 samples when display
// flag bit 0 (multisample) is set, else none.
void rend_client_device_settings(const RenderClient* client, u32 width, u32 height, u32 words[3]);
// Forgets the shadow atlas targets without releasing them.
void rend_client_device_created(const RenderClient* client, u32 width, u32 height);

// ---- Frame record and light sets -------------------------------------------------------------------

struct LightDesc {
  u16 type;  // 0 unbounded, 3 linear falloff; 1 and 2 carry no falloff of their own
  u16 second;
  u32 values[4];  // passed through to the shaders
  f32 inner;
  f32 outer;
};

struct alignas(16) LightSet {
  f32 factor_a;
  f32 factor_b;
  f32 falloff_scale;
  f32 falloff_bias;
  LightDesc desc;
  Vec4 colours_a[3];
  Mat34 basis;  // its third column is the light axis
  Vec4 colours_b[2];
};

struct AttachLink {
  AttachLink* next;
  AttachLink* prev;
};

struct alignas(16) AttachNode {
  Mat34 matrix;
  AttachLink link;  // the free list's next while free
  const void* item;  // the linked asset item
  u32 state;         // 1 while in use
  u32 zero[2];
};

constexpr u32 kAttachNodes = 256;
constexpr u32 kLightSets = 4;
constexpr i8 kNoLightSet = -1;  // 255 as a byte

struct RenderFrameRecord {
  AttachNode nodes[kAttachNodes];
  AttachNode* free_head;
  AttachLink ring;  // the nodes the binding callbacks took
  i8 light_set;     // the light set the material draw routines read; -1 none
  LightSet light_sets[kLightSets];
};

RenderFrameRecord* rend_get_frame_record();
// Game layer start-up: the free list and empty ring, the default light
// sets, light-set index none.
void rend_frame_record_init();
void rend_attach_nodes_init();
// Empties the ring attached to the frame record (teardown).
void rend_frame_record_clear();
// Copies a description into every set whose bit is set and derives its
// falloff: type 0: scale -1, bias 1e30; type 3: 1 at the inner and 0 at the
// outer distance; types 1 and 2 keep theirs.
void rend_expand_light_params(const LightDesc* desc, u32 mask);
// The light-set index from the light set of draw-list camera 0 (2) or 1 (3).
void rend_set_camera_light_set(u32 camera);
void rend_clear_light_set();

// ---- View settings and cameras ----------------------------------------------------------------------

struct ViewSettings {
  f32 default_near;  // the default camera
  f32 default_far;
  f32 scene_near;  // draw-list camera 0
  f32 scene_far;
  u32 clear_colour;  // R, G, B, A bytes
  u32 clear_enabled;
  f32 near_near;  // draw-list camera 1
  f32 near_far;
  f32 view_offset[3];
  f32 view_scale;
};
extern ViewSettings g_view_settings;

struct ViewCameraState {
  RenderCamera camera;
  u8 enabled;
  u32 set;
  f32 tan_half_fov;
  f32 tan_half_fov_aspect;
};
extern RenderCamera g_default_camera;
extern u8 g_default_camera_set;
extern ViewCameraState g_view_camera;

// The default camera's projection {0.5497787 on reset else its field of
// view, back-buffer aspect, default near and far, -1, -1, 1, 1, 1, 0, 0};
// on reset its matrix becomes the identity and its applied copy is saved.
void rend_camera_setup_default(bool reset);
// Draw-list camera k from the camera on top of the stack (or the view
// camera v, with field of view fov and the back buffer's aspect), near and
// far replaced, depth range zmin..zmax.
void rend_camera_prepare(u32 k, const RenderCamera* v, f32 near_distance, f32 far_distance, f32 fov, f32 zmin,
                         f32 zmax);

// Pushes draw-list camera k on the camera stack; the top target entry keeps
// its rectangle and gets viewport x, y -1..1 and the camera's depth range.
// False (nothing pushed) when the camera stack is full.
bool rend_push_draw_camera(u32 k);
// The top entry's viewport back to the standard one (depth 0.125 to
// 0.9375) and the camera popped.
void rend_pop_draw_camera();
// The cull-flip flag follows the top camera when its mirrored state differs
// from the previous one.
void rend_update_cull_flip(bool previous);

// The view camera: set by the game's camera system each frame, with the
// near camera's near and far and the back buffer's aspect; enabled.
void rend_camera_set_view(const Mat34& m, f32 fov);
// Play start: the view camera set to the identity and 31.5 degrees, then
// disabled.
void rend_camera_reset_default();
// The active camera controller: an object whose first word is its
// per-frame operation, called with the object. None at start.
using CameraControllerFn = void (*)(void* controller);
void** rend_camera_controller_slot();
// Per frame: the default camera's applied copy saved (before the
// controller from the second frame on, after it on the first), the
// controller run, tan(fov / 2) x aspect refreshed.
void rend_camera_frame_update();
// Per frame, before the camera update: view offset 0 and scale 1, the
// default camera's last view-projection row and planes copied into the
// light submissions, then the modules' slot-5 pass.
void rend_view_state_update();

// Letterbox borders in back-buffer pixels (left, top, right, bottom), the
// bar colour and the bar flag.
struct Letterbox {
  u8 borders[4];
  u32 bar_colour;
  u8 bar_flag;
};
extern Letterbox g_letterbox;
// The letterboxed rectangle of a w x h target.
TargetRect rend_letterbox_rect(u32 width, u32 height);
// Left and right clamped to at most back-buffer width / 2 - 1, top and
// bottom to height / 2 - 1; then the UI canvas follows the new rectangle.
void rend_set_letterbox(const u8 borders[4]);
// (scale x, scale y, offset x, offset y) mapping clip coordinates of the
// whole target onto its letterboxed rectangle.
Vec4 rend_viewport_scale(const RenderTarget* target);
// ceil(x x 16/9 - 2^-16) and ceil(x - 2^-16).
void rend_aspect_widths(u32* wide, u32* square, f32 x);
// The bars outside the letterboxed rectangle of the current target in the
// colour (R, G, B, A bytes), while the bar flag is set.
void rend_draw_letterbox_bars(u32 colour);

// The UI layout margins (virtual units; nothing sets them) and the cache
// that keeps the UI canvas from being set up again for an unchanged view.
struct UiMargins {
  u16 x;
  u16 y;
};
extern UiMargins g_ui_margins;
struct UiCanvasCache {
  u16 width;
  u16 height;
  u16 margin_x;
  u16 margin_y;
  f32 aspect;
};
extern UiCanvasCache g_ui_canvas_cache;
// The UI canvas set up for a w x h view of the aspect unless the cache
// already holds them (aspect within 2^-16).
void rend_update_ui_canvas(u16 width, u16 height, f32 aspect);

// ---- Renderer state ---------------------------------------------------------------------------------

struct RendererState {
  u32 frame_counter;
  RenderTarget* scene_target;
  RenderTarget* main_depth;
  RenderTarget* second_depth;  // only while the device is multisampled
  u8 mirror;                   // the game's mirror flag
  u8 foreground_split;         // the game's foreground-split flag
  DrawListSet* current_layers;  // the layer set queueing goes to
  u8 layer_flags[kDrawListLayers];    // the per-layer collection flags
  u8 credits;                         // set while the closing credits are installed
  u32 credits_frames;                 // frames rendered with it set
};
extern RendererState g_renderer;

// True while the device draws with multisampling.
bool rend_multisampled();

// ---- Frame --------------------------------------------------------------------------------------

void rend_init();
void rend_shutdown();

// The third pass's routing byte that the material kinds read: 0 sends the
// items they route to the mesh pass's depth-and-velocity position, else to
// its plain depth positions. 0 at renderer start-up.
extern u8 rend_third_pass_flag;
int rend_reset_state();
void rend_defaults_init();
void rend_draw_lists_init();
void rend_frame_begin();
void rend_frame_compact();
void rend_frame_setup();
void rend_render_frame();
void rend_frame_finish();

// ---- Pass-state and render-target stacks ---------------------------------------------------------

void rend_push_pass_state();
void rend_pop_pass_state();
void rend_reset_alpha_blend();
void rend_push_opaque_state(u32 argument);
void rend_push_transparent_state(u32 argument);
void rend_set_fullscreen_state();
// A snapshot of the back buffer becomes the scene target and is pushed;
// 0 goes to the result byte. Without a snapshot (the device refused the
// target) the back buffer is pushed in its place.
void rend_target_push_scene(u8* result);
// A new back-buffer-sized scene target replaces the top entry (no push);
// returns the previous scene target, which the caller releases. Null (and
// nothing changed) when the device refuses the new target.
RenderTarget* rend_target_new_scene(bool full_rectangle);
// Pops the top entry and copies the scene target onto the back buffer.
void rend_target_present_scene();
TargetRect rend_current_view_rect();

// ---- Placeholders of the frame loop ---------------------------------------------------------------

// Screen-effect phase and its per-frame rate.
extern f32 g_screen_fx_phase;
extern f32 g_screen_fx_phase_rate;

void rend_advance_oscillators();

// ---- Viewport and UI start-up ---------------------------------------------------------------------

// Per frame, after the device check: the UI canvas follows the letterboxed
// back buffer.
void rend_update_viewport_aspect();
// The text layer's start-up in its order, the canvas set up for 1280 x 720,
// then the canvas cache emptied.
void rend_ui_init();
