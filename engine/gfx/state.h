#pragma once
// Render-state words and the state caches.
//
// Draws never set render states themselves. Between draws the device holds
// the current pass block (PassState); each draw carries a packed state word
// that is applied just before it and taken back just after it, so only the
// states in which the draw differs from its pass are sent. Draw loops that
// go from word to word apply only the changed fields; whole pass blocks are
// applied by difference. The depth states, the separate-alpha switch, the
// texture bound at each of the 16 sampler stages and each stage's sampler
// word are cached so redundant device calls never leave the engine.
//
// Blend-factor indices 2, 3 and 12-15 name no factor. They never reach the
// device: an invalid source index blends as ONE and an invalid destination
// index as ZERO (the factors of "no blending" for that side).
#include "engine/core/arena_ref.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/resource.h"
#include "platform/gfx/d3d9.h"

// ---- State word (low 32 bits of the 64-bit draw word) -------------------------------------------
constexpr u32 kWordSrcShift = 4;  // 4 bits: source factor index
constexpr u32 kWordDstShift = 8;  // 4 bits: destination factor index
constexpr u32 kWordOpShift = 12;  // 2 bits: operation index
constexpr u32 kWordColourOnlyAlpha = 1u << 14;
constexpr u32 kWordAlphaTest = 1u << 15;
constexpr u32 kWordDepthWrite = 1u << 16;
constexpr u32 kWordDepthLessEqual = 1u << 17;
constexpr u32 kWordStencil = 1u << 18;
constexpr u32 kWordCullShift = 19;  // 2 bits: 0/1 none, 2 clockwise, 3 counter-clockwise
constexpr u32 kWordBlendMask = 0x3FFu << 4;

// Word A's state fields from blend indices, operation and flags.
constexpr u32 gfx_state_word(u32 src, u32 dst, u32 op, u32 flags = 0) {
  return (src << kWordSrcShift) | (dst << kWordDstShift) | (op << kWordOpShift) | flags;
}
constexpr u32 gfx_word_cull(u32 cull) { return cull << kWordCullShift; }

// Factor index to D3DBLEND (0xFFFF: not a factor) and operation index to
// D3DBLENDOP.
extern const u16 kBlendFactorTable[16];
extern const u16 kBlendOpTable[4];
// The device factor of an index, invalid ones replaced as described above.
u32 gfx_blend_factor(u32 index, bool source);

// ---- Pass block ----------------------------------------------------------------------------------
struct PassState {
  u8 flags;            // bit 0 alpha test, 1 dither, 2 scissor, 3 stencil, 4 two-sided stencil, 5 depth write
  u32 modes;           // fill-1 <<16, cull <<20, shade-1 <<22, alpha func-1 <<23, stencil func-1 <<26, ccw func-1 <<29
  u32 depth;           // bits 0-2: depth function - 1
  u32 blend;           // colour src 6, op 4, dst 6; alpha src 6, op 4, dst 6 (from bit 0)
  u16 colour_write;    // four bits per target 0-3
  u16 stencil_ops[3];  // fail, depth-fail, pass
  u16 ccw_stencil_ops[3];
  u16 fog_table_mode;
  u8 alpha_ref;
  u8 stencil_write_mask;
  u8 spare;
  u8 stencil_ref;
  u8 stencil_mask;
  u8 ccw_stencil_ref;
  u8 ccw_stencil_mask;
  u32 blend_factor;
  f32 fog_start;
  f32 fog_end;
  f32 fog_density;
  f32 spare_floats[2];
  f32 slope_scale_depth_bias;
  f32 depth_bias;
};

constexpr u8 kPassAlphaTest = 1u << 0;
constexpr u8 kPassDither = 1u << 1;
constexpr u8 kPassScissor = 1u << 2;
constexpr u8 kPassStencil = 1u << 3;
constexpr u8 kPassTwoSidedStencil = 1u << 4;
constexpr u8 kPassDepthWrite = 1u << 5;

constexpr u32 gfx_blend_word(u32 cs, u32 cop, u32 cd, u32 as, u32 aop, u32 ad) {
  return cs | (cop << 6) | (cd << 10) | (as << 16) | (aop << 22) | (ad << 26);
}
inline u32 gfx_pass_cull(const PassState& p) { return (p.modes >> 20) & 3; }
inline u32 gfx_pass_fill(const PassState& p) { return ((p.modes >> 16) & 3) + 1; }
inline u32 gfx_pass_shade(const PassState& p) { return ((p.modes >> 22) & 1) + 1; }
inline u32 gfx_pass_alpha_func(const PassState& p) { return ((p.modes >> 23) & 7) + 1; }
inline u32 gfx_pass_stencil_func(const PassState& p) { return ((p.modes >> 26) & 7) + 1; }
inline u32 gfx_pass_ccw_stencil_func(const PassState& p) { return ((p.modes >> 29) & 7) + 1; }
inline u32 gfx_pass_depth_func(const PassState& p) { return (p.depth & 7) + 1; }
void gfx_pass_set_cull(PassState* p, u32 cull);
void gfx_pass_set_stencil_func(PassState* p, u32 func);
void gfx_pass_set_depth(PassState* p, u32 func, bool write);

void gfx_pass_state_defaults(PassState* p);

// The renderer's pass-state stack: entry 0 holds the defaults the device
// frame restores; the renderer pushes and pops above it. The current entry
// is the block the device holds between draws.
constexpr u32 kPassStackDepth = 8;
struct PassStateStack {
  PassState entries[kPassStackDepth];
  u32 index;
};
extern PassStateStack g_pass_stack;
// Renderer start-up: index 0, entry 0 the defaults and current.
void gfx_pass_stack_init();

// The block the device holds between draws (the current entry of the
// pass-state stack; tests may point it elsewhere).
PassState* gfx_current_pass();
void gfx_set_current_pass(PassState* p);

// Pass-state bytes: the record the renderer fills and the state code and
// the draw routines read.
struct PassBytes {
  u8 pass_kind;       // 0 normal, 1 depth, 2 shadow map, 3 depth with effect mask
  u8 blend_path;      // the post chain's mode; 1 asks for alpha-write blending
  u8 stencil_ref;     // the pass's stencil reference; 0 leaves stencil alone
  u8 shadow_receive;  // 1 while the layer passes receive shadows
  u16 pass_code;      // 0x0503 at reset
  f32 params[4];      // 0 at reset
  f32 scale;          // 1.0 at reset
  u8 alpha_write;     // the frame's alpha-write flag
  u8 spare;
  f32 depth_params[2];         // 0 at reset
  const void* constant_block;  // the current shadow constant block, none at reset
  u32 word;                    // 0 at reset
  f32 second_scale;            // 1.0 at reset
};
PassBytes* gfx_get_pass_state();
// Puts the record back to its start values, in field order (renderer
// start-up and every device frame begin).
void gfx_pass_state_reset();

// ---- Applying ------------------------------------------------------------------------------------
void gfx_apply_state_word(u32 word);
void gfx_restore_pass_state(u32 word);
void gfx_apply_state_word_masked(u32 word, u32 changed);
void gfx_apply_state_block(const PassState& next, const PassState& previous);
void gfx_apply_state_block_all();

void gfx_set_blend(u32 src, u32 dst, u32 op);
void gfx_set_separate_alpha_blend(u32 cs, u32 cop, u32 cd, u32 as, u32 aop, u32 ad);
void gfx_set_depth_state(u32 func, bool write);
void gfx_set_stencil_func(u32 func, u32 ref, u32 mask);
void gfx_set_colour_write(u16 masks);
void gfx_depth_defaults();
// Multisample antialiasing on (mask 0xFFFF) or off (mask 0), each state
// sent only when it differs from what the device has.
void gfx_set_multisample(bool on);
// The device's states are their defaults again (creation, reset): the
// multisample states are on with mask 0xFFFFFFFF.
void gfx_multisample_defaults();

// ---- Samplers and stages -------------------------------------------------------------------------
struct SamplerWord {
  u32 word;      // address U/V/W, filters, max mip, anisotropy, sRGB; type and level count (not sent)
  i16 lod_bias;  // times 2048
  u16 width;
  u16 height;
  u16 depth;  // 1 for a render-target binding
  u32 format;
};
static_assert(sizeof(SamplerWord) == 16);
constexpr u32 kDefaultSamplerWord = 0x00080A49;
constexpr u32 kTargetSamplerWord = (0x0A080A49u & ~0x1FFu) | 9u;  // wrap U and V, W unset

// Sampler-word fields that only describe the texture (never sent).
constexpr u32 kSamplerTypeShift = 25;    // 2 bits: 1 two-dimensional, 2 volume, 3 cube
constexpr u32 kSamplerLevelsShift = 27;  // 4 bits: level count
constexpr u32 kSamplerAddressWMask = 7u << 6;

// What draw code binds at a stage: a named slot's texture or a render
// target's colour entry with its sampling. Texture entries of the level
// data (data type 9) lie in loaded data in this very form, so the texture
// record is named by an arena reference; texture records and colour-target
// entries live in the arena.
struct TextureEntry {
  u16 marker;  // 0xFFFF
  u16 slot;    // 0xFFFF when bound to no slot
  ArenaRef<TextureHead> texture;  // none: no texture
  SamplerWord sampler;
};
static_assert(sizeof(TextureEntry) == 24);
constexpr u16 kNoSlot = 0xFFFF;

// The entry's texture record, or null.
inline TextureHead* gfx_entry_texture(const TextureEntry& entry) {
  return entry.texture.none() ? nullptr : entry.texture.get();
}

void gfx_apply_sampler_word(u32 stage, const SamplerWord& sw);
void gfx_apply_sampler_word_full(u32 stage, const SamplerWord& sw);
void gfx_apply_sampler_defaults();
void gfx_bind_texture_stage(const TextureEntry* entry, u32 stage);
void gfx_unbind_texture_stage(u32 stage);
// The record cached at a stage (null when none) and the stage's sampler record.
TextureHead* gfx_stage_texture(u32 stage);
const SamplerWord& gfx_stage_sampler(u32 stage);
// The default texture binding of every stage (none) and the border colour
// that gfx_rebind_all_stages gives each stage.
extern const TextureEntry* g_default_stage_binding;
extern u32 g_default_border_colour;
void gfx_rebind_all_stages();
// End of frame: every stage with a cached texture is cleared and bound to null.
void gfx_stages_end_frame();

// Default device states after creation, reset and frame begin.
void gfx_restore_device_state();
// Empties the caches (device start-up).
void gfx_state_caches_init();

// ---- Thin wrappers --------------------------------------------------------------------------------
// Every draw of the engine goes through these two: they count the draw.
HRESULT gfx_draw_primitive(D3DPRIMITIVETYPE type, u32 start_vertex, u32 primitives);
HRESULT gfx_draw_indexed_primitive(D3DPRIMITIVETYPE type, i32 base_vertex, u32 min_index, u32 vertices,
                                   u32 start_index, u32 primitives);
void gfx_set_sampler_border(u32 stage, u32 colour);
// Binds the dynamic vertex ring as stream 0; the vertex-count word gets offset / stride.
void gfx_bind_dynamic_vb(u32 offset, u32 stride);
extern u32 g_gfx_vertex_count_word;
struct GpuBuffer;
// Binds the streams of a geometry record (type 14) as drawn with `format`:
// each entry of its first stream list at offset 0 with the format's stride
// for that stream; the vertex-count word gets the first stream's vertex
// count. False (nothing bound) when a stream has no buffer or the format
// no stride for it.
bool gfx_bind_vertex_streams(const void* geometry, u32 format);
// The same over the geometry's second stream list (the depth passes').
bool gfx_bind_depth_streams(const void* geometry, u32 format);
// The index buffer a geometry record names, null when it has none.
GpuBuffer* gfx_geometry_indices(const void* geometry);
void gfx_set_vs_constant(u32 reg, Vec4 v);
void gfx_set_vs_constant224(f32 x);
void gfx_set_ps_constant8(Vec4 v);
void gfx_zero_ps_constants(u32 start, u32 count);
Vec4 gfx_backbuffer_aspect();
Vec4 gfx_binding_size(const TextureEntry& entry);
Vec4 gfx_cubic_weights(f32 a, f32 b, f32 c, f32 d);
Vec4 gfx_range_params(f32 a, f32 b, f32 v);
u32 gfx_bit_count8(u8 byte);

// ---- Set-ups of the renderer's passes ---------------------------------------------------------------
// Each edits the current pass-state entry and sends the same change to the
// device; the entry holds what the device has between draws, so a state is
// sent only where the entry changes.
//
// Alpha-write mode (the post chain's mode 1 published as the blend path, or
// the frame's alpha-write flag): the destination alpha is not taken from the
// source.
bool gfx_alpha_write_mode();
// Alpha test off, cull clockwise, alpha function GREATER with reference 0.
void gfx_reset_pass_state();
// Blend word 0x4420442 (alpha-write mode 0x4410442): ONE, ADD, ZERO.
void gfx_reset_blend_state();
// The reset above, depth write with LESSEQUAL, then the blend default.
void gfx_reset_pass_state_depth();
// The entry's alpha function and reference, sent when they change.
void gfx_pass_set_alpha_func(PassState* p, u32 func, u8 ref);
// The entry's blend word (equal colour and alpha fields: one blend with
// separate alpha off; else separate alpha blending) and cull mode, sent when
// they change.
void gfx_pass_send_blend(PassState* p, u32 word);
void gfx_pass_send_cull(PassState* p, u32 cull);
void gfx_pass_send_alpha_test(PassState* p, bool on);
