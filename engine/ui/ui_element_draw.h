#pragma once
// UI element drawing: the pieces an element is drawn from, each queued as
// 2-D draw calls (engine/render/quads.h) whose callbacks build the
// geometry and set the shader constants when the renderer runs them.
//   - the frame: a filled centre and a border ring, with the element's
//     look or without one, and sparks the definition's three emitters send
//     along its four edges;
//   - shapes: textured quads clipped to the element, with a glow (accent
//     style, screen layers) and a drop shadow;
//   - pulses: a highlight quad whose alpha swings with the element's clock;
//   - boxes: soft-edged rectangles, square or rounded, with a glow and a
//     drop shadow, drawn behind text.
// Every piece is faded by one of the draw state's key values and flashed
// by its spring. Where the pieces go: position p >= 0 draws on the screen
// layers 20 (the glow passes) and 22, p = -1 on layer 18 and p = -2 on
// layer 23; order bytes from the returned position r: frames 5r + 127 (the
// extra ring one less), sparks 5r - 125, shapes and boxes 5r - 126 (their
// shadows 5r - 127), pulses 5r - 128, glow passes r + 1.
//
// Order words: the pass number in bits 18-25 (41-45 the frame passes, 30
// and 33 the shapes' glow and shadow, 35 and 36 the boxes' square and
// rounded glow and shadow and the pulses, 46 the shapes, 48 and 49 the
// boxes), the vertex format in bits 11-17 and bit 26 in every word.
// Records are in the frame's command arena; a record the arena refuses
// skips its piece whole (counted).
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/text/anchors.h"
#include "engine/ui/ui_element.h"
#include "engine/text/seed_pair.h"
#include "engine/text/text_style.h"

struct ShaderPermutation;
class IDirect3DVertexDeclaration9;

// ---- Program data -----------------------------------------------------------------------------

// A look: a colour matrix, a second texture and a colour added to the
// frame's records. A texture slot of 2 is sampled in screen space over the
// element (the calls' kind then has bit 6 set).
struct UiLook {
  u8 enable;  // 0: no look
  u8 spare[3];
  f32 hue;  // radians
  f32 saturation;
  f32 scales[3];
  f32 offsets[3];
  u16 texture_slot;
  u16 spare2;
  f32 colour[4];
};
static_assert(sizeof(UiLook) == 56);
extern const UiLook kHudPanelLook;
extern const UiLook kUiLooks[3];

struct UiBoxStyle {
  f32 size_a;  // clamps the box's corner size
  f32 size_b;
  f32 radius;  // above 0: the rounded passes
  f32 colour_a[4];
  f32 colour_b[4];
};
static_assert(sizeof(UiBoxStyle) == 44);
extern const UiBoxStyle kUiTextBoxStyle;

struct UiPulseDef {
  f32 depth;
  f32 rate;  // radians a second
  f32 colour_a[4];
  f32 colour_b[4];
  UiBoxStyle box;
};
static_assert(sizeof(UiPulseDef) == 84);

// The UI's words.
constexpr u32 kUiWordBit = 1u << 26;
constexpr u32 ui_order_word(u32 pass, u32 format) { return kUiWordBit | pass << 18 | format << 11; }
constexpr u16 kUiCallKind = 5;  // colour passes, fixed depth
constexpr u16 kUiCallKindScreen = 0x45;  // and the scene sampled in screen space

// ---- Layers, orders and colours ---------------------------------------------------------------

// The layers a position draws on; returns the position the order bytes
// derive from (p for the screen, else 0).
i32 ui_layers_for(i32 position, DrawListLayer** main, DrawListLayer** second, bool* screen);
constexpr u8 ui_order(i32 r, i32 add) { return static_cast<u8>(5 * r + add); }

void ui_colour_scale(f32 out[4], const f32 colour[4], f32 factor);
u32 ui_colour_scale_packed(u32 colour, f32 factor);
u32 ui_colour_mul_packed(const f32 factors[4], u32 colour);
u32 ui_prim_count(u32 primitive, u32 vertices);
// Colours 0-1 toward b, 2-3 toward c and 4-5 toward 1 by the weights t
// (a block's first two floats stay).
void text_style_blend(f32 block[kUiShaderFloats], const f32 t[4], const f32 b[4], const f32 c[4]);
// Four 4-float points through a 3x4 matrix (rotation, then translation).
void ui_points4_transform(const Mat34& m, Vec4 points[4]);

// ---- Frames -----------------------------------------------------------------------------------

struct UiFrameRecord {
  const UiDrawState* state;
  const UiLook* look;  // null: none
  u8 extra_ring;
  u8 ring;
};

struct UiFrameVertex {
  f32 x, y, s, t;
};
// 24 ring vertices or 6 of the centre (or of the whole rectangle when the
// ring does not fit); 0 when only the centre was asked for and the ring
// leaves none.
u32 ui_frame_geometry(const UiFrameRecord& frame, bool ring, UiFrameVertex out[24], bool centre_only);
u32 ui_frame_geometry_plain(const UiFrameRecord& frame, bool ring, f32 out[24][2], bool centre_only);

// Queues the frame's passes (nothing but the sparks when c4 <= 1/510) and
// its sparks.
void ui_frame_draw(const UiDrawState* state, i32 position, const UiLook* look, bool force_extra_ring);

// The pass descriptor of a frame pass.
struct UiFrameDescriptor {
  f32 border[kUiBorderFloats];
  f32 block[kUiShaderFloats];
  const UiPatternRecord* pattern;
  f32 weight;
  f64 clock;
  f32 ndc[4];
  f32 seeds[2];
};
void ui_frame_look_prepare(const UiFrameRecord& frame, const f32 a[4], const f32 d[4], f32 e, UiFrameDescriptor* out);
// The colour matrix of a look at weight c0 (rows of 4: M and M x offsets).
void ui_look_colour_matrix(const UiLook& look, f32 c0, Vec4 rows[3]);
// VS c33: NDC to local coordinates -G..G over the rectangle (false when
// the corner size is 0: nothing is drawn).
bool ui_local_mapping(const f32 ndc[4], f32 border, Vec4* out);

void ui_frame_front_cb(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a, u32 b,
                       void* user);
void ui_frame_back_cb(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a, u32 b,
                      void* user);

// ---- Shapes, pulses, boxes --------------------------------------------------------------------

struct UiShapeRecord {
  const UiDrawState* state;
  f32 corners[8];  // four corners (x, y): top-left, bottom-left, bottom-right, top-right
  f32 depth;
  f32 uv[8];  // their texture coordinates
  f32 colour[4];
};

// Clips the quad (x, y top-left, w, h with h negative) to the NDC
// rectangle; the texture follows the cut. False when nothing is left.
bool ui_quad_clip(const f32 clip[4], f32 uv[4], f32 corners[4], f32 x, f32 y, f32 w, f32 h, f32 s0, f32 s1);

void ui_shape_draw(const UiDrawState* state, const TextStyle* style, i32 position, u32 a, u32 b, f32 x, f32 y, f32 w,
                   f32 h, f32 depth, const f32 colour[4], f32 s0, f32 s1);
void ui_shape_draw_corners(const UiDrawState* state, const TextStyle* style, i32 position, u32 a, u32 b,
                           const f32 corners[8], const f32 uv[8], const f32 colour[4]);
void ui_quad_draw_cb(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a, u32 b,
                     void* user);

// The element shading shared by shapes, boxes, glyph variants 6-10 and
// images drawn with an element record: VS c33, PS c19-c30 and the pattern
// on stage 1, from a shader block, the pattern record, the clock and the
// seeds. False (nothing set) when the rectangle leaves no corner size.
bool ui_element_shading(const f32 block[kUiShaderFloats], const UiPatternRecord& pattern, f64 clock,
                        const f32 ndc[4], const f32 seeds[2], f32 border);

void ui_pulse_draw(const UiDrawState* state, const UiPulseDef& pulse, i32 position, const f32 ndc[4]);
// Returns the shadow offset's y.
f32 ui_panel_box_draw(const UiBoxStyle& box, const f32 ndc[4], const f32 shadow_offset[2], const UiDrawState* state,
                      i32 position, u32 a, u32 b, const f32 colour[4], u32 shadow_colour);
void ui_panel_draw(const TextStyle& style, const UiDrawState* state, i32 position, const UiBoxStyle& box, u32 a, u32 b,
                   const f32 colour[4], const UiRect& rect);
void ui_panel_draw_text_box(const TextStyle& style, const UiDrawState* state, i32 position, const UiRect& rect);

// The mesh pass when it is not registered yet; once: the uber set and the
// UI mesh type; every call: the shader slots of the UI's permutation
// records.
void ui_overlay_init();
// The UI mesh render-item type once the overlay entered it, else null.
const RenderItemType* ui_mesh_type();
// The run's exit line of the elements (once the overlay was started):
// "zorvane: ui: elements E, frame passes F, shapes S, pulses P, boxes B,
// text passes T, models M, model items drawn D, patterns bound N (W white),
// spark packets K, pieces refused R".
void ui_draw_print_summary();

// What element drawing did since start-up (or the last clear).
struct UiDrawCounts {
  u32 frames;         // frame passes queued
  u32 shapes;         // shape passes queued
  u32 pulses;
  u32 boxes;          // box passes queued
  u32 glows;          // glow passes queued
  u32 shadows;        // shadow passes queued
  u32 spark_packets;  // packets submitted
  u32 refused;        // pieces skipped because the arena refused a record
  u32 callbacks;      // callbacks run that drew
  u32 vertices;       // vertices the callbacks wrote
  u32 overlay_inits;
  u32 families_missing;  // permutation records whose family is not loaded
  u32 patterns;          // pattern binds whose slot held a texture
  u32 patterns_white;    // pattern binds the white texture stood in for
};
extern UiDrawCounts g_ui_draw_counts;
