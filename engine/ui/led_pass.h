#pragma once
// The LED pass: turns LED panels (engine/ui/led_panel.h) into render
// items and draws their cells as point sprites of the "LedShade" family
// (slot 7): halo points in four draw modes, refracting orbs and lit
// balls. Also the two spark emitters the signs and the HUD use: packets
// re-emitted every frame from stored seeds and start times.
//
// The draws take their shaders from the family in slot 7 (loaded by the
// game before the pass registers; the engine finds it through the family
// table): each gathers its points into the dynamic vertex buffer, binds
// the key's declaration and shaders when the key changes, sets its
// constants, samplers and point-sprite states on the device and draws a
// point list. What was sent is also kept in the pass's snapshot
// (g_led_draw_snapshot). An item whose key has no permutation is skipped
// (counted).
//
// Main thread: items between frame begin and the render frame, drawing
// inside it.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/emit_def.h"
#include "engine/gfx/draw_lists.h"
#include "engine/ui/led_panel.h"

// ---- Static records ---------------------------------------------------------------------------------

struct LedStyleMode {
  u64 key;  // shader permutation key; the texture slot in the low 11 bits of the high word
  u32 enabled;
  f32 size;  // point-size factor
  f32 hue;   // radians
  f32 saturation;
  f32 gains[3];
  f32 zero;
};
struct LedStyle {
  u32 colour_a;  // halo colour
  u32 colour_b;  // lit-cell mask
  u32 colour_c;  // twinkle colour; its top byte is the twinkle numerator
  u8 twinkle_divisor;
  LedStyleMode modes[4];
};

struct LedOrbParams {
  u32 texture_slot;  // the reflection map (220)
  f32 uv[4];         // u scale, v scale, u offset, v offset
  u32 flag;          // non-zero: main items carry flags 68
  f32 n;             // refraction index
  f32 coefficient;
  f32 hue;
  f32 saturation;
  f32 gains[3];
};
struct LedBallLighting {
  f32 ambient[3];
  f32 range;
  f32 a, b, c;  // constant, linear and quadratic attenuation
};
struct LedReflection {
  u64 key;  // the main draw's permutation key
  f32 screen_k;
  u8 prefer_balls;
  const LedOrbParams* orbs;
  const LedBallLighting* balls;
};

// ---- Keys -----------------------------------------------------------------------------------------

constexpr u32 kLedVariantShift = 18;  // of the key's high word
constexpr u32 kLedTextureSlotMask = 0x7FF;
// A simple entry: hue 0, saturation 1 and gains exactly (1, 1, 1).
bool led_colour_is_white(const f32 gains[3]);
bool led_style_mode_simple(const LedStyleMode& mode);
// The entry's key with the mode's variant at bit 18 of the high word:
// simple entries 0, 0, 0, 2 for modes 0-3, full ones 1, 1, 1, 3.
u64 led_style_key(const LedStyle* style, u32 mode);
// A key with a variant (4 orbs, 5 balls) placed.
u64 led_key_with_variant(u64 key, u32 variant);
// The hue, saturation and gains matrix of an entry.
Mat34 led_colour_adjust(f32 hue, f32 saturation, const f32 gains[3]);

// ---- Items ----------------------------------------------------------------------------------------

constexpr u16 kLedItemFlags = 4;
constexpr u16 kLedOrbItemFlags = 68;
constexpr u8 kLedItemDepth = 16;
constexpr u8 kLedDrawPoints = 0;
constexpr u8 kLedDrawOrbs = 1;
constexpr u8 kLedDrawBalls = 2;

struct alignas(16) LedRenderItem {
  DrawNode node;  // flags, sub-order, depth 16; the sphere the sort vector, the box the bounds box
  LedPanelPool* pool;
  u8 panel;
  u8 callback;
  u8 mode;
  u8 unused;
  Mat34 transform;  // camera transform x the panel's second transform
};
static_assert(sizeof(LedRenderItem) == 144 && offsetof(LedRenderItem, pool) == 80 &&
              offsetof(LedRenderItem, transform) == 96);

// {draw-list layer, sub-order} for modes 0-3, then the main item.
struct LedLayerTable {
  u8 pairs[5][2];
};
extern const LedLayerTable kLedSignLayers;

// The pass record: the render-item type with the three draws.
struct LedPass {
  RenderItemType type;
  ItemDrawFn draw[3];
  i32 permutations[6];  // "LedShade" permutation per variant 0-5; -1 none
  u8 registered;
};
extern LedPass g_led_pass;

// Once (guarded): the six variants' permutations for pass kind 9 when the
// family is there, the three draws and the prepare, appended to the
// renderer's type table.
void led_pass_register();
// Renderer shut-down: the guard cleared (the type table is emptied by the
// renderer).
void led_pass_reset();

// Items for every panel with live cells: one per enabled draw mode and the
// main item (orbs unless the reflection prefers balls and has a ball
// record). The items queued.
u32 led_panel_pool_submit(LedPanelPool* pool, const LedLayerTable* table, const Mat34& camera_transform);
u32 led_pass_prepare(u32 type, DrawItem* first, u32 count);
void led_draw_points(u32 type, u32 callback, DrawItem* first, u32 count);
void led_draw_orbs(u32 type, u32 callback, DrawItem* first, u32 count);
void led_draw_balls(u32 type, u32 callback, DrawItem* first, u32 count);

// ---- Gathering ------------------------------------------------------------------------------------

struct LedPoint {
  f32 x, y, z;
  u32 colour;
};
static_assert(sizeof(LedPoint) == 16);
// Alpha by life: {0, 7, 15, 31, 63, 127}, 255 from 6.
u8 led_life_alpha(u8 life);
// The points of a draw mode over the panel's cells in grid order (room for
// every cell); the count.
u32 led_gather_cells(const LedPanel& panel, const LedPanelDesc& desc, u32 mode, LedPoint* out);
// Sorts the sorted draws' keys (depth << 16 | cell index, made in cell
// order) in ascending order by their depth, keeping cell order within a
// depth: the order of the whole keys. scratch has room for count.
void led_sort_keys(u32* keys, u32* scratch, u32 count);

// Where gathered points go: the dynamic vertex buffer by default; a test
// may refuse. `reserve` gives room for `bytes` or null; `commit` hands the
// written bytes over.
struct LedPointSink {
  void* (*reserve)(u32 bytes);
  void (*commit)(u32 bytes);
};
void led_point_sink_set(const LedPointSink* sink);  // null: the default

// What the draws set, in place of the device (kept over the run; a test
// clears it).
struct LedDrawSnapshot {
  f32 vs[27][4];  // vertex constants c0-c26
  f32 ps[21][4];  // pixel constants c0-c20
  u64 key;        // the last bound key
  u32 binds;      // declaration and shader binds (skipped when the key repeats)
  u32 texture0;   // texture slots bound at samplers 0 and 1
  u32 texture1;
  u32 sprites_on;
  u32 sprites_off;
  u32 max_point_size;  // as set now (0: the global value)
  u32 restores;        // pass-state restores
  u32 draws;           // point lists drawn
  u32 points;          // points in them
};
extern LedDrawSnapshot g_led_draw_snapshot;

// The pass's counts for the exit line are g_text_led_counts (engine/text/text.h).

// ---- Sparks -------------------------------------------------------------------------------------------

struct LedSparkState {
  f32 clock;  // seconds since the last emission
  u32 seed;
  u32 started;  // emissions so far
};
struct LedBurstState {
  f64 start;
  f64 time;
  u32 seed;
};
struct LedSparkLine {
  Vec4 start;
  Vec4 end;
  f32 interval;
  f32 spawn;
};
constexpr u8 kLedSparkLayer = 124;
constexpr u32 kLedSparkMix = 0x108667Fu;
// Re-emits the live emissions, newest first, along both edges. The packets
// opened.
u32 led_sparks_along_edges(const LedSparkState* state, i32 target, const Mat34& edge_a, const Mat34& edge_b,
                           const LedSparkLine* line, const EmitterDef* def);
// One packet per transform (three rows each, scaled by `scale`), seeds
// chained by the LCG s x 1664525 + 1013904223. The packets opened.
u32 led_sparks_burst(LedBurstState* state, u32 count, Vec4 scale, i32 target, u8 layer, const Mat34* transforms,
                     const EmitterDef* def, f32 size);
