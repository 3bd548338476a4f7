// Render-state words, pass blocks, sampler words and the state caches.
#include "engine/gfx/state.h"

#include <cstring>

#include "engine/gfx/camera.h"
#include "engine/gfx/counters.h"
#include "engine/gfx/device.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/vertex_format.h"
#include "engine/assets/dtype_records.h"

// Turns packed descriptions of render and sampler state into Direct3D 9 calls and leaves out
// values the device already holds. The current pass block describes the device between draws;
// gfx_apply_state_word sends where a draw's word departs from it, and gfx_restore_pass_state
// undoes that given the same word. Depth, separate alpha, multisampling, textures and samplers are
// also tracked in g_caches, which their setters compare against. Without a device the calls are
// dropped, yet caches and counters still move on. gfx_state_caches_init sets up the copies, and
// gfx_restore_device_state sends the defaults whole so that device and copies agree.
const u16 kBlendFactorTable[16] = {
    D3DBLEND_ZERO,
    D3DBLEND_ONE,
    0xFFFF,
    0xFFFF,
    D3DBLEND_SRCCOLOR,
    D3DBLEND_INVSRCCOLOR,
    D3DBLEND_DESTCOLOR,
    D3DBLEND_INVDESTCOLOR,
    D3DBLEND_SRCALPHA,
    D3DBLEND_INVSRCALPHA,
    D3DBLEND_DESTALPHA,
    D3DBLEND_INVDESTALPHA,
    0xFFFF,
    0xFFFF,
    0xFFFF,
    0xFFFF,
};
// Indexed by two bits of a state word, so a word cannot ask for D3DBLENDOP_MAX.
const u16 kBlendOpTable[4] = {D3DBLENDOP_ADD, D3DBLENDOP_MIN, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT};

// Its meaning follows the last bind: the start offset in vertices after gfx_bind_dynamic_vb, the
// vertex count of stream 0 after a geometry bind.
u32 g_gfx_vertex_count_word;
RenderCounters g_render_counters;
PassStateStack g_pass_stack;
// While this is null, gfx_rebind_all_stages unbinds the stages instead.
const TextureEntry* g_default_stage_binding = nullptr;
u32 g_default_border_colour = 0;

namespace {

// What the device was last told. A state held here must be sent by a setter that updates the copy
// too, or a later comparison drops a send that was needed.
struct StateCaches {
  u8 separate_alpha;
  u8 depth_enable;
  u8 depth_write;
  u32 depth_func;
  u8 multisample;      // D3DRS_MULTISAMPLEANTIALIAS as the device has it
  u32 multisample_mask;  // D3DRS_MULTISAMPLEMASK
  // Each texture head also stores its stage, so binding and unbinding have to change both sides
  // together.
  TextureHead* stage_texture[kD3DSamplerStages];
  SamplerWord stage_sampler[kD3DSamplerStages];
};
StateCaches g_caches;

// Null until the first gfx_current_pass or gfx_pass_stack_init, so code here asks gfx_current_pass
// for it.
PassState* g_pass = nullptr;
PassBytes g_pass_bytes;
// Set while the default states are sent whole: their sends are counted apart.
bool g_restoring = false;

// Does no comparison of its own: each call goes to the device. The caller decides whether to send
// and reports a skipped send through kept, so requested minus sent is the number of states saved.
void rs(D3DRENDERSTATETYPE state, u32 value) {
  if (g_restoring) {
    ++g_render_counters.restore_states;
  } else {
    ++g_render_counters.states_requested;
    ++g_render_counters.states_sent;
  }
  if (IDirect3DDevice9* d = gfx_dev()) d->SetRenderState(state, value);
}

// A decision not to send `states` render states (they hold the value).
void kept(u32 states) {
  if (!g_restoring) g_render_counters.states_requested += states;
}

// Sampler states are not part of the render-state counters.
void ss(u32 stage, D3DSAMPLERSTATETYPE type, u32 value) {
  if (IDirect3DDevice9* d = gfx_dev()) d->SetSamplerState(stage, type, value);
}

// Direct3D 9 takes float states as the bits of the float in a DWORD. 1.0 must go out as
// 0x3F800000; a numeric cast would send 1.
u32 fbits(f32 f) {
  u32 v;
  std::memcpy(&v, &f, sizeof(v));
  return v;
}

struct WordBlend {
  u32 src;
  u32 dst;
  u32 op;
};

WordBlend word_blend(u32 w) {
  return WordBlend{gfx_blend_factor((w >> kWordSrcShift) & 15, true),
                   gfx_blend_factor((w >> kWordDstShift) & 15, false), kBlendOpTable[(w >> kWordOpShift) & 3]};
}

// True for every word while the pass byte is set; otherwise only on blend path 1, and there only
// for words without the colour-only bit.
bool alpha_write(u32 w) {
  return g_pass_bytes.alpha_write != 0 || ((w & kWordColourOnlyAlpha) == 0 && g_pass_bytes.blend_path == 1);
}

// The blend word a state word asks the device for.
u32 wanted_blend(u32 w) {
  const WordBlend b = word_blend(w);
  return alpha_write(w) ? gfx_blend_word(b.src, b.op, b.dst, D3DBLEND_ZERO, b.op, b.dst)
                        : gfx_blend_word(b.src, b.op, b.dst, b.src, b.op, b.dst);
}

u32 word_depth_func(u32 w) { return (w & kWordDepthLessEqual) != 0 ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS; }

// Codes 0 and 1 both mean no culling; 2 and 3 are already the Direct3D values for CW and CCW.
// g_cull_flip exchanges those two.
u32 word_cull(u32 w) {
  const u32 c = (w >> kWordCullShift) & 3;
  if (c < 2) return D3DCULL_NONE;
  if (g_cull_flip != 0) return c == 2 ? D3DCULL_CCW : D3DCULL_CW;
  return c;
}

bool depth_differs(u32 w, const PassState& p) {
  const bool write = (w & kWordDepthWrite) != 0;
  return write != ((p.flags & kPassDepthWrite) != 0) || word_depth_func(w) != gfx_pass_depth_func(p);
}

// The stencil step: true (with the wanted reference) when the word needs a
// stencil function the pass block does not hold.
bool stencil_differs(u32 w, const PassState& p, u32* wanted) {
  const u32 r = g_pass_bytes.stencil_ref;
  if (r == 0) return false;
  *wanted = (w & kWordStencil) != 0 ? r : 0;
  return !(gfx_pass_stencil_func(p) == D3DCMP_ALWAYS && p.stencil_ref == *wanted && p.stencil_mask == 0xFF);
}

void separate_alpha(bool on) {
  if ((g_caches.separate_alpha != 0) == on) {
    kept(1);
    return;
  }
  rs(D3DRS_SEPARATEALPHABLENDENABLE, on ? TRUE : FALSE);
  g_caches.separate_alpha = on ? 1 : 0;
}

// Blending counts as off only when the alpha write is off too and the blend field reads 1.
bool blending_enabled(u32 w) { return alpha_write(w) || ((w & kWordBlendMask) >> 4) != 1; }

// The masked blend step: b is the new word, changed the changed bits.
void apply_blend(u32 w, u32 changed) {
  // Flips the changed bits back to recover the previous word, so changed must be the exclusive or
  // of the old and new words. It is needed only to see whether blending switches on or off.
  const u32 prev = w ^ (changed & (kWordBlendMask | kWordColourOnlyAlpha));
  const WordBlend b = word_blend(w);
  const u32 alpha_src = alpha_write(w) ? static_cast<u32>(D3DBLEND_ZERO) : b.src;
  // When the colour source is ZERO already, both halves agree even with the alpha write on, and
  // one set of states is enough.
  if (alpha_src != b.src) {
    separate_alpha(true);
    rs(D3DRS_SRCBLENDALPHA, alpha_src);
    rs(D3DRS_DESTBLENDALPHA, b.dst);
    rs(D3DRS_BLENDOPALPHA, b.op);
  } else {
    separate_alpha(false);
  }
  // Colour states go out only for fields that changed, while the three alpha states above are sent
  // each time they are in use.
  if ((changed & (15u << kWordSrcShift)) != 0) rs(D3DRS_SRCBLEND, b.src);
  if ((changed & (15u << kWordDstShift)) != 0) rs(D3DRS_DESTBLEND, b.dst);
  if ((changed & (3u << kWordOpShift)) != 0) rs(D3DRS_BLENDOP, b.op);
  if (blending_enabled(w) != blending_enabled(prev)) rs(D3DRS_ALPHABLENDENABLE, blending_enabled(w) ? TRUE : FALSE);
}

// Source ONE, ADD, destination ZERO in both halves: the result is the source itself, so blending
// can be off.
constexpr u32 kBlendNone =
    gfx_blend_word(D3DBLEND_ONE, D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD, D3DBLEND_ZERO);

// Each 16-bit half holds the source in bits 0 to 5, the operation in 6 to 9 and the destination in
// 10 to 15; colour is the low half. 0x4420442 reads as 2, 1, 1 twice over: ONE, ADD, ZERO.
void blend_word_send(u32 b) {
  gfx_set_separate_alpha_blend(b & 63, (b >> 6) & 15, (b >> 10) & 63, (b >> 16) & 63, (b >> 22) & 15, (b >> 26) & 63);
}

// Sends n where it differs from o, or all of it when o is null. The tests below must keep "all ||"
// in front, since it stops them from reading through the null pointer.
void send_block(const PassState& n, const PassState* o) {
  const bool all = o == nullptr;
  // Each group is sent when it differs; a group that holds counts its states
  // as kept.
  auto differs = [](bool d, u32 states) {
    if (!d) kept(states);
    return d;
  };
  auto flag_differs = [&](u8 bit) { return differs(all || ((n.flags ^ o->flags) & bit) != 0, 1); };
  auto flag = [&](u8 bit) { return (n.flags & bit) != 0 ? TRUE : FALSE; };
  if (flag_differs(kPassAlphaTest)) rs(D3DRS_ALPHATESTENABLE, flag(kPassAlphaTest));
  if (flag_differs(kPassDither)) rs(D3DRS_DITHERENABLE, flag(kPassDither));
  if (flag_differs(kPassScissor)) rs(D3DRS_SCISSORTESTENABLE, flag(kPassScissor));
  if (flag_differs(kPassStencil)) rs(D3DRS_STENCILENABLE, flag(kPassStencil));
  if (flag_differs(kPassTwoSidedStencil)) rs(D3DRS_TWOSIDEDSTENCILMODE, flag(kPassTwoSidedStencil));
  // Goes through the shared setter, which also works out the separate-alpha and blend-enable
  // switches; neither is stored in the block.
  if (differs(all || n.blend != o->blend, 4)) blend_word_send(n.blend);
  if (differs(all || gfx_pass_alpha_func(n) != gfx_pass_alpha_func(*o) || n.alpha_ref != o->alpha_ref, 2)) {
    rs(D3DRS_ALPHAFUNC, gfx_pass_alpha_func(n));
    rs(D3DRS_ALPHAREF, n.alpha_ref);
  }
  if (differs(all || n.blend_factor != o->blend_factor, 1)) rs(D3DRS_BLENDFACTOR, n.blend_factor);
  if (differs(all || n.colour_write != o->colour_write, 4)) {
    // Only the targets whose write mask changed.
    static constexpr D3DRENDERSTATETYPE kColourWrite[4] = {D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1,
                                                           D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3};
    // Four bits for each target: 0x000F writes all channels of target 0 and nothing to the other
    // three.
    for (u32 t = 0; t < 4; ++t) {
      const u32 next = (n.colour_write >> (4 * t)) & 15u;
      if (all || next != ((o->colour_write >> (4 * t)) & 15u)) rs(kColourWrite[t], next);
    }
  }
  if (differs(all || n.stencil_write_mask != o->stencil_write_mask, 1)) {
    rs(D3DRS_STENCILWRITEMASK, n.stencil_write_mask);
  }
  if (differs(all || gfx_pass_stencil_func(n) != gfx_pass_stencil_func(*o) || n.stencil_ref != o->stencil_ref ||
                  n.stencil_mask != o->stencil_mask,
              3)) {
    gfx_set_stencil_func(gfx_pass_stencil_func(n), n.stencil_ref, n.stencil_mask);
  }
  if (differs(all || gfx_pass_ccw_stencil_func(n) != gfx_pass_ccw_stencil_func(*o) ||
                  n.ccw_stencil_ref != o->ccw_stencil_ref || n.ccw_stencil_mask != o->ccw_stencil_mask,
              1)) {
    // Direct3D 9 has one stencil reference and mask for both faces, so the function is the only
    // state of this group to send.
    rs(D3DRS_CCW_STENCILFUNC, gfx_pass_ccw_stencil_func(n));
  }
  if (differs(all || std::memcmp(n.stencil_ops, o->stencil_ops, sizeof(n.stencil_ops)) != 0, 3)) {
    rs(D3DRS_STENCILFAIL, n.stencil_ops[0]);
    rs(D3DRS_STENCILZFAIL, n.stencil_ops[1]);
    rs(D3DRS_STENCILPASS, n.stencil_ops[2]);
  }
  if (differs(all || std::memcmp(n.ccw_stencil_ops, o->ccw_stencil_ops, sizeof(n.ccw_stencil_ops)) != 0, 3)) {
    rs(D3DRS_CCW_STENCILFAIL, n.ccw_stencil_ops[0]);
    rs(D3DRS_CCW_STENCILZFAIL, n.ccw_stencil_ops[1]);
    rs(D3DRS_CCW_STENCILPASS, n.ccw_stencil_ops[2]);
  }
  if (differs(all || gfx_pass_shade(n) != gfx_pass_shade(*o), 1)) rs(D3DRS_SHADEMODE, gfx_pass_shade(n));
  if (differs(all || n.fog_table_mode != o->fog_table_mode, 1)) rs(D3DRS_FOGTABLEMODE, n.fog_table_mode);
  if (differs(all || n.fog_start != o->fog_start || n.fog_end != o->fog_end, 2)) {
    rs(D3DRS_FOGSTART, fbits(n.fog_start));
    rs(D3DRS_FOGEND, fbits(n.fog_end));
  }
  if (differs(all || n.fog_density != o->fog_density, 1)) rs(D3DRS_FOGDENSITY, fbits(n.fog_density));
  if (differs(all || ((n.flags ^ o->flags) & kPassDepthWrite) != 0 || gfx_pass_depth_func(n) != gfx_pass_depth_func(*o),
              2)) {
    // Must not be sent with rs directly: the setter keeps the depth cache right and derives the
    // depth enable.
    gfx_set_depth_state(gfx_pass_depth_func(n), (n.flags & kPassDepthWrite) != 0);
  }
  if (differs(all || n.slope_scale_depth_bias != o->slope_scale_depth_bias || n.depth_bias != o->depth_bias, 2)) {
    rs(D3DRS_SLOPESCALEDEPTHBIAS, fbits(n.slope_scale_depth_bias));
    rs(D3DRS_DEPTHBIAS, fbits(n.depth_bias));
  }
  if (differs(all || gfx_pass_fill(n) != gfx_pass_fill(*o), 1)) rs(D3DRS_FILLMODE, gfx_pass_fill(n));
  if (differs(all || gfx_pass_cull(n) != gfx_pass_cull(*o), 1)) rs(D3DRS_CULLMODE, gfx_pass_cull(n));
}

}  // namespace

// 0xFFFF marks an index without a factor. It becomes ONE as a source and ZERO as a destination,
// the pair that leaves the source colour unchanged.
u32 gfx_blend_factor(u32 index, bool source) {
  const u16 f = kBlendFactorTable[index & 15];
  if (f != 0xFFFF) return f;
  return source ? D3DBLEND_ONE : D3DBLEND_ZERO;
}

// ---- Pass blocks -------------------------------------------------------------------------------

void gfx_pass_set_cull(PassState* p, u32 cull) { p->modes = (p->modes & ~(3u << 20)) | ((cull & 3) << 20); }
// Edits the block only. Comparison functions run from 1 to 8 and are held less one in three bits,
// so D3DCMP_ALWAYS, 8, is stored as 7.
void gfx_pass_set_stencil_func(PassState* p, u32 func) {
  p->modes = (p->modes & ~(7u << 26)) | (((func - 1) & 7) << 26);
}
// Changes the block without telling the device; a caller that wants both also calls
// gfx_set_depth_state, as gfx_reset_pass_state_depth does.
void gfx_pass_set_depth(PassState* p, u32 func, bool write) {
  p->depth = (p->depth & ~7u) | ((func - 1) & 7);
  p->flags = static_cast<u8>(write ? (p->flags | kPassDepthWrite) : (p->flags & ~kPassDepthWrite));
}

// Fills a block without sending it. The zeroing also turns off every flag: alpha test, dither,
// scissor, both stencil switches and depth write.
void gfx_pass_state_defaults(PassState* p) {
  std::memset(p, 0, sizeof(*p));
  // Fill, shade and the comparison functions are held less one, while cull is held as it is.
  p->modes = ((D3DFILL_SOLID - 1u) << 16) | (static_cast<u32>(D3DCULL_CW) << 20) | ((D3DSHADE_GOURAUD - 1u) << 22) |
             ((D3DCMP_GREATER - 1u) << 23) | ((D3DCMP_ALWAYS - 1u) << 26) | ((D3DCMP_ALWAYS - 1u) << 29);
  p->depth = D3DCMP_ALWAYS - 1u;
  // ONE, ADD, ZERO for colour and alpha, the word that stands for no blending.
  p->blend = 0x4420442;
  p->colour_write = 0xF;
  for (int face = 0; face < 2; ++face) {
    u16* ops = face == 0 ? p->stencil_ops : p->ccw_stencil_ops;
    ops[0] = D3DSTENCILOP_ZERO;
    ops[1] = D3DSTENCILOP_ZERO;
    ops[2] = D3DSTENCILOP_REPLACE;
  }
  p->fog_table_mode = 3;
  p->blend_factor = 0xFFFFFFFFu;
  p->fog_start = 0.0f;
  p->fog_end = 1.0f;
  p->fog_density = 1.0f;
  p->spare_floats[0] = 0.0f;
  p->spare_floats[1] = 1.0f;
}

// Resets entry 0 alone and makes it current; other entries of the stack keep their contents.
void gfx_pass_stack_init() {
  g_pass_stack.index = 0;
  gfx_pass_state_defaults(&g_pass_stack.entries[0]);
  g_pass = &g_pass_stack.entries[0];
}

// Sets up the stack on first use, so callers never get null. Passing null to gfx_set_current_pass
// therefore makes the next call here start the stack afresh.
PassState* gfx_current_pass() {
  if (g_pass == nullptr) gfx_pass_stack_init();
  return g_pass;
}

// Keeps the pointer and sends nothing, so the block must live as long as it is current, and
// bringing the device in line is left to the caller.
void gfx_set_current_pass(PassState* p) { g_pass = p; }

PassBytes* gfx_get_pass_state() { return &g_pass_bytes; }

// Zero in blend_path and alpha_write turns the alpha write off for every word, and zero in
// stencil_ref disables the stencil step of the word functions.
void gfx_pass_state_reset() {
  PassBytes& b = g_pass_bytes;
  b.pass_kind = 0;
  b.blend_path = 0;
  b.stencil_ref = 0;
  b.shadow_receive = 0;
  b.pass_code = 0x0503;
  for (f32& v : b.params) v = 0.0f;
  b.scale = 1.0f;
  b.alpha_write = 0;
  b.spare = 0;
  b.depth_params[0] = b.depth_params[1] = 0.0f;
  b.constant_block = nullptr;
  b.word = 0;
  b.second_scale = 1.0f;
}

// ---- Words -------------------------------------------------------------------------------------

namespace {

// A group whose states already hold the wanted values counts as kept.
bool group_differs(bool d, u32 states) {
  if (!d) kept(states);
  return d;
}

}  // namespace

// Compares the word with the pass block, not with the word applied before, and leaves the block
// unchanged. The device must therefore hold the block on entry: restore first, or move from word
// to word with gfx_apply_state_word_masked.
void gfx_apply_state_word(u32 w) {
  const PassState& p = *gfx_current_pass();
  const WordBlend b = word_blend(w);
  if (group_differs(p.blend != wanted_blend(w), 4)) {
    if (alpha_write(w)) {
      gfx_set_separate_alpha_blend(b.src, b.op, b.dst, D3DBLEND_ZERO, b.op, b.dst);
    } else {
      gfx_set_blend(b.src, b.dst, b.op);
    }
  }
  const bool test = (w & kWordAlphaTest) != 0;
  if (group_differs(test != ((p.flags & kPassAlphaTest) != 0), 1)) rs(D3DRS_ALPHATESTENABLE, test ? TRUE : FALSE);
  if (group_differs(depth_differs(w, p), 2)) gfx_set_depth_state(word_depth_func(w), (w & kWordDepthWrite) != 0);
  const u32 cull = word_cull(w);
  if (group_differs(cull != gfx_pass_cull(p), 1)) rs(D3DRS_CULLMODE, cull);
  u32 wanted = 0;
  // Skipped sends are not counted as kept here, unlike in the groups above.
  if (stencil_differs(w, p, &wanted)) gfx_set_stencil_func(D3DCMP_ALWAYS, wanted, 0xFF);
}

// Repeats the comparisons of gfx_apply_state_word to learn what that call changed, then sends the
// block's values for just those groups. The word, the pass bytes and g_cull_flip must be as they
// were then, or some states stay changed.
void gfx_restore_pass_state(u32 w) {
  const PassState& p = *gfx_current_pass();
  if (group_differs(p.blend != wanted_blend(w), 4)) blend_word_send(p.blend);
  const bool test = (w & kWordAlphaTest) != 0;
  if (group_differs(test != ((p.flags & kPassAlphaTest) != 0), 1)) {
    rs(D3DRS_ALPHATESTENABLE, (p.flags & kPassAlphaTest) != 0);
  }
  if (group_differs(depth_differs(w, p), 2)) {
    gfx_set_depth_state(gfx_pass_depth_func(p), (p.flags & kPassDepthWrite) != 0);
  }
  if (group_differs(word_cull(w) != gfx_pass_cull(p), 1)) rs(D3DRS_CULLMODE, gfx_pass_cull(p));
  u32 wanted = 0;
  if (stencil_differs(w, p, &wanted)) {
    rs(D3DRS_STENCILFUNC, gfx_pass_stencil_func(p));
    rs(D3DRS_STENCILREF, p.stencil_ref);
    rs(D3DRS_STENCILMASK, p.stencil_mask);
  }
}

// Moves from one word straight to the next, with changed holding the bits that differ. The block
// is not consulted, so the device must still hold the previous word.
void gfx_apply_state_word_masked(u32 w, u32 changed) {
  if ((changed & (kWordBlendMask | kWordColourOnlyAlpha)) != 0) apply_blend(w, changed);
  if ((changed & kWordAlphaTest) != 0) rs(D3DRS_ALPHATESTENABLE, (w & kWordAlphaTest) != 0 ? TRUE : FALSE);
  if ((changed & (kWordDepthWrite | kWordDepthLessEqual)) != 0) {
    // Both values are passed even if one bit changed; the depth cache drops the one that holds.
    gfx_set_depth_state(word_depth_func(w), (w & kWordDepthWrite) != 0);
  }
  if ((changed & (3u << kWordCullShift)) != 0) rs(D3DRS_CULLMODE, word_cull(w));
}

void gfx_apply_state_block(const PassState& next, const PassState& previous) { send_block(next, &previous); }
// Passes no previous block, so each group goes out whatever the device held; only the setters with
// a cache may still skip.
void gfx_apply_state_block_all() { send_block(*gfx_current_pass(), nullptr); }

// ---- Setters -------------------------------------------------------------------------------------

void gfx_set_blend(u32 src, u32 dst, u32 op) {
  separate_alpha(false);
  rs(D3DRS_SRCBLEND, src);
  rs(D3DRS_DESTBLEND, dst);
  rs(D3DRS_BLENDOP, op);
  const bool none = src == D3DBLEND_ONE && dst == D3DBLEND_ZERO && op == D3DBLENDOP_ADD;
  rs(D3DRS_ALPHABLENDENABLE, none ? FALSE : TRUE);
}

// Separate alpha is switched on if any of the three alpha values departs from its colour partner.
void gfx_set_separate_alpha_blend(u32 cs, u32 cop, u32 cd, u32 as, u32 aop, u32 ad) {
  if (as != cs || aop != cop || ad != cd) {
    separate_alpha(true);
    rs(D3DRS_SRCBLENDALPHA, as);
    rs(D3DRS_DESTBLENDALPHA, ad);
    rs(D3DRS_BLENDOPALPHA, aop);
  } else {
    separate_alpha(false);
  }
  rs(D3DRS_SRCBLEND, cs);
  rs(D3DRS_DESTBLEND, cd);
  rs(D3DRS_BLENDOP, cop);
  // Both halves must be ONE, ADD, ZERO. With 0x4410442 the colour passes unchanged, but alpha has
  // source ZERO, so blending must stay on.
  const bool none = gfx_blend_word(cs, cop, cd, as, aop, ad) == kBlendNone;
  rs(D3DRS_ALPHABLENDENABLE, none ? FALSE : TRUE);
}

// Compares with the cache, not the block. Direct3D writes no depth while the depth test is
// disabled, so a write with ALWAYS still needs it enabled; only ALWAYS without a write turns it
// off.
void gfx_set_depth_state(u32 func, bool write) {
  StateCaches& c = g_caches;
  if (write || func != D3DCMP_ALWAYS) {
    if (group_differs(!c.depth_enable, 1)) {
      rs(D3DRS_ZENABLE, D3DZB_TRUE);
      c.depth_enable = 1;
    }
    if (group_differs((c.depth_write != 0) != write, 1)) {
      rs(D3DRS_ZWRITEENABLE, write ? TRUE : FALSE);
      c.depth_write = write ? 1 : 0;
    }
    if (group_differs(c.depth_func != func, 1)) {
      rs(D3DRS_ZFUNC, func);
      c.depth_func = func;
    }
  } else if (group_differs(c.depth_enable != 0, 1)) {
    // The write and function states are left as they are; the cache still describes them and they
    // are compared again when the test comes back.
    rs(D3DRS_ZENABLE, D3DZB_FALSE);
    c.depth_enable = 0;
  }
}

void gfx_set_multisample(bool on) {
  StateCaches& c = g_caches;
  const u8 wanted = on ? 1 : 0;
  // After gfx_multisample_defaults the first call with true sends this mask alone: the cache holds
  // 0xFFFFFFFF, which is not 0xFFFF, while the switch already matches.
  const u32 mask = on ? 0xFFFFu : 0u;
  if (group_differs(c.multisample != wanted, 1)) {
    rs(D3DRS_MULTISAMPLEANTIALIAS, on ? TRUE : FALSE);
    c.multisample = wanted;
  }
  if (group_differs(c.multisample_mask != mask, 1)) {
    rs(D3DRS_MULTISAMPLEMASK, mask);
    c.multisample_mask = mask;
  }
}

// Their documented defaults, which creation and Reset give.
void gfx_multisample_defaults() {
  g_caches.multisample = 1;
  g_caches.multisample_mask = 0xFFFFFFFFu;
}

void gfx_set_stencil_func(u32 func, u32 ref, u32 mask) {
  rs(D3DRS_STENCILFUNC, func);
  rs(D3DRS_STENCILREF, ref);
  rs(D3DRS_STENCILMASK, mask);
}

// Goes to the device without updating colour_write in the pass block, so a later block comparison
// does not see the change and the caller has to put the masks back.
void gfx_set_colour_write(u16 masks) {
  rs(D3DRS_COLORWRITEENABLE, masks & 15u);
  rs(D3DRS_COLORWRITEENABLE1, (masks >> 4) & 15u);
  rs(D3DRS_COLORWRITEENABLE2, (masks >> 8) & 15u);
  rs(D3DRS_COLORWRITEENABLE3, (masks >> 12) & 15u);
}

// Sends all three without asking the cache and then sets it, which brings the two together
// whatever either held before.
void gfx_depth_defaults() {
  rs(D3DRS_ZENABLE, D3DZB_FALSE);
  rs(D3DRS_ZWRITEENABLE, FALSE);
  rs(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  g_caches.depth_enable = 0;
  g_caches.depth_write = 0;
  g_caches.depth_func = D3DCMP_ALWAYS;
}

// ---- Samplers ----------------------------------------------------------------------------------

namespace {

u32 field(u32 word, u32 shift, u32 bits) { return (word >> shift) & ((1u << bits) - 1); }

// Describes where a sampler state sits in the packed word. The positions must match those the slot
// setters write: their six-bit filter at bit 9 is the min, mag and mip filters here.
struct SamplerField {
  D3DSAMPLERSTATETYPE type;
  u32 shift;
  u32 bits;
};

// In the order they are sent; the LOD bias goes between max mip level and
// anisotropy.
constexpr SamplerField kFieldsBeforeBias[] = {
    {D3DSAMP_ADDRESSU, 0, 3},   {D3DSAMP_ADDRESSV, 3, 3},   {D3DSAMP_ADDRESSW, 6, 3},     {D3DSAMP_MINFILTER, 9, 2},
    {D3DSAMP_MAGFILTER, 11, 2}, {D3DSAMP_MIPFILTER, 13, 2}, {D3DSAMP_MAXMIPLEVEL, 15, 4},
};
constexpr SamplerField kFieldsAfterBias[] = {
    {D3DSAMP_MAXANISOTROPY, 19, 5},
    {D3DSAMP_SRGBTEXTURE, 24, 1},
};

// Sends the fields that differ from the cached word, or all of them when cached is null.
void sampler_send(u32 stage, const SamplerWord& sw, const SamplerWord* cached) {
  auto send = [&](const SamplerField& f) {
    const u32 v = field(sw.word, f.shift, f.bits);
    // An address W of 0 means "unset" and is never sent.
    if (f.type == D3DSAMP_ADDRESSW && v == 0) return;
    if (cached != nullptr && field(cached->word, f.shift, f.bits) == v) return;
    ss(stage, f.type, v);
  };
  for (const SamplerField& f : kFieldsBeforeBias) send(f);
  if (cached == nullptr || cached->lod_bias != sw.lod_bias) {
    // The stored bias counts in steps of 1/2048, so -2048 goes out as -1.0.
    ss(stage, D3DSAMP_MIPMAPLODBIAS, fbits(static_cast<f32>(sw.lod_bias) / 2048.0f));
  }
  for (const SamplerField& f : kFieldsAfterBias) send(f);
  // Takes the whole word, a W of 0 included. The device then keeps its older W, but any later
  // non-zero W differs from the cached 0 and is sent.
  g_caches.stage_sampler[stage] = sw;
}

}  // namespace

void gfx_apply_sampler_word(u32 stage, const SamplerWord& sw) {
  if (stage >= kD3DSamplerStages) return;
  sampler_send(stage, sw, &g_caches.stage_sampler[stage]);
}

// Passes no cached word, for the case where the cache and the device may disagree.
void gfx_apply_sampler_word_full(u32 stage, const SamplerWord& sw) {
  if (stage >= kD3DSamplerStages) return;
  sampler_send(stage, sw, nullptr);
}

void gfx_apply_sampler_defaults() {
  const SamplerWord def{kDefaultSamplerWord, 0, 0, 0, 0, 0};
  for (u32 stage = 0; stage < kD3DSamplerStages; ++stage) gfx_apply_sampler_word_full(stage, def);
  rs(D3DRS_POINTSIZE_MIN, fbits(0.0f));
  // Depends on the device caps having been read into g_gfx before this is called.
  rs(D3DRS_POINTSIZE_MAX, fbits(g_gfx.caps.MaxPointSize));
}

void gfx_bind_texture_stage(const TextureEntry* entry, u32 stage) {
  // A null entry is ignored and does not unbind: the stage keeps its texture. Use
  // gfx_unbind_texture_stage for that.
  if (stage >= kD3DSamplerStages || entry == nullptr) return;
  // The old head has to be cleared before the new one is marked: when the same texture is bound
  // again, the other order would wipe the stage just written.
  if (TextureHead* old = g_caches.stage_texture[stage]) old->stage = kNoStage;
  TextureHead* t = gfx_entry_texture(*entry);
  g_caches.stage_texture[stage] = t;
  if (t != nullptr) t->stage = static_cast<u8>(stage);
  if (IDirect3DDevice9* d = gfx_dev()) d->SetTexture(stage, t != nullptr ? t->texture : nullptr);
  // The sampler state travels with the entry, so changes by the slot setters reach the device at
  // the next bind.
  gfx_apply_sampler_word(stage, entry->sampler);
}

void gfx_unbind_texture_stage(u32 stage) {
  if (stage >= kD3DSamplerStages) return;
  // Only the texture goes; the stage's sampler states and their cached word stay valid for the
  // next bind.
  if (TextureHead* old = g_caches.stage_texture[stage]) old->stage = kNoStage;
  g_caches.stage_texture[stage] = nullptr;
  if (IDirect3DDevice9* d = gfx_dev()) d->SetTexture(stage, nullptr);
}

TextureHead* gfx_stage_texture(u32 stage) {
  return stage < kD3DSamplerStages ? g_caches.stage_texture[stage] : nullptr;
}
// Returns a reference and so cannot report a bad stage; the index wraps instead, and stage 16
// reads stage 0.
const SamplerWord& gfx_stage_sampler(u32 stage) { return g_caches.stage_sampler[stage & 15]; }

void gfx_rebind_all_stages() {
  for (u32 stage = 0; stage < kD3DSamplerStages; ++stage) {
    if (g_default_stage_binding != nullptr) {
      gfx_bind_texture_stage(g_default_stage_binding, stage);
    } else {
      gfx_unbind_texture_stage(stage);
    }
    // The border colour is in neither the sampler word nor the cache, so it is sent each time.
    gfx_set_sampler_border(stage, g_default_border_colour);
  }
}

void gfx_stages_end_frame() {
  for (u32 stage = 0; stage < kD3DSamplerStages; ++stage) {
    // Stages that hold no texture by the cache need no device call.
    if (g_caches.stage_texture[stage] != nullptr) gfx_unbind_texture_stage(stage);
  }
}

// Sends the defaults whole, with the sends and kept states left out of the per-frame requests by
// g_restoring, which must be cleared again at the end.
void gfx_restore_device_state() {
  g_restoring = true;
  gfx_apply_sampler_defaults();
  // Sent directly, before the pass block: the block's blend goes through separate_alpha, which
  // would skip the send if a stale cache already read off.
  rs(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
  g_caches.separate_alpha = 0;
  // Must also precede the block, whose depth group is compared with this cache.
  gfx_depth_defaults();
  gfx_apply_state_block_all();
  gfx_rebind_all_stages();
  g_restoring = false;
}

// Sets only the copies and sends nothing, so the device agrees with them only after
// gfx_restore_device_state.
void gfx_state_caches_init() {
  std::memset(&g_caches, 0, sizeof(g_caches));
  // The zero left by the memset is no valid comparison function.
  g_caches.depth_func = D3DCMP_ALWAYS;
  gfx_multisample_defaults();
  gfx_pass_stack_init();
  g_pass_bytes = PassBytes{};
  g_gfx_vertex_count_word = 0;
}

// ---- Wrappers --------------------------------------------------------------------------------------

HRESULT gfx_draw_primitive(D3DPRIMITIVETYPE type, u32 start_vertex, u32 primitives) {
  // Counted even when there is no device and the call fails.
  ++g_render_counters.draws;
  IDirect3DDevice9* d = gfx_dev();
  return d != nullptr ? d->DrawPrimitive(type, start_vertex, primitives) : D3DERR_INVALIDCALL;
}

HRESULT gfx_draw_indexed_primitive(D3DPRIMITIVETYPE type, i32 base_vertex, u32 min_index, u32 vertices,
                                   u32 start_index, u32 primitives) {
  ++g_render_counters.draws;
  IDirect3DDevice9* d = gfx_dev();
  return d != nullptr ? d->DrawIndexedPrimitive(type, base_vertex, min_index, vertices, start_index, primitives)
                      : D3DERR_INVALIDCALL;
}

void gfx_set_sampler_border(u32 stage, u32 colour) { ss(stage, D3DSAMP_BORDERCOLOR, colour); }

void gfx_bind_dynamic_vb(u32 offset, u32 stride) {
  if (IDirect3DDevice9* d = gfx_dev()) d->SetStreamSource(0, g_dynamic_rings.vb, offset, stride);
  // An offset of 640 with stride 32 gives 20; a zero stride gives 0 rather than a division by
  // zero.
  g_gfx_vertex_count_word = stride != 0 ? offset / stride : 0;
}

namespace {
// The stride of one stream of a format (0: the format has no element in it).
u32 state_stream_stride(u32 format, u32 stream) {
  if (format >= kVertexFormatIds) return 0;
  const VertexFormat& f = g_vertex_formats.formats[format];
  // Bounded by the array size as well as the stored count. The first element found in the stream
  // supplies the stride.
  for (u32 i = 0; i < f.count && i < kVertexFormatElements; ++i) {
    if (f.elements[i].stream == stream) return f.elements[i].stride;
  }
  return 0;
}
constexpr u32 kStateGeometryStreams = 12;
constexpr u32 kStateGeometryIndices = 20;
constexpr u32 kStateMaxStreams = 4;
}  // namespace

namespace {
// The word at offset `at` refers to a stream list: its first byte is the number of streams, and
// the buffer references start at byte 4, 16 bytes apart. Returns false when the count is 0 or
// above 4, or when a buffer or stride is not found.
bool state_bind_streams(const void* geometry, u32 format, u32 at) {
  const u8* g = static_cast<const u8*>(geometry);
  const u8* list = dtype_at(core_load<u32>(g + at));
  const u32 n = list[0];
  if (n == 0 || n > kStateMaxStreams) return false;
  GpuBuffer* buffers[kStateMaxStreams] = {};
  u32 strides[kStateMaxStreams] = {};
  // Every stream is checked before the first is set, so a failure leaves the device's streams and
  // the vertex count as they were.
  for (u32 s = 0; s < n; ++s) {
    buffers[s] = gfx_buffer_at(core_load<u32>(list + 4 + 16 * s), false);
    strides[s] = state_stream_stride(format, s);
    if (buffers[s] == nullptr || strides[s] == 0) return false;
  }
  if (IDirect3DDevice9* d = gfx_dev()) {
    for (u32 s = 0; s < n; ++s) d->SetStreamSource(s, buffers[s]->vb, 0, strides[s]);
  }
  g_gfx_vertex_count_word = buffers[0]->length / strides[0];
  return true;
}
}  // namespace

bool gfx_bind_vertex_streams(const void* geometry, u32 format) {
  return state_bind_streams(geometry, format, kStateGeometryStreams);
}
bool gfx_bind_depth_streams(const void* geometry, u32 format) {
  // The depth list has its own reference, one word after the normal one: byte 16 rather than 12,
  // just before the index reference at 20.
  return state_bind_streams(geometry, format, kStateGeometryStreams + 4);
}

// A zero reference means geometry without indices, answered with null.
GpuBuffer* gfx_geometry_indices(const void* geometry) {
  const u32 ref = core_load<u32>(static_cast<const u8*>(geometry) + kStateGeometryIndices);
  return ref != 0 ? gfx_buffer_at(ref, true) : nullptr;
}

void gfx_set_vs_constant(u32 reg, Vec4 v) {
  if (IDirect3DDevice9* d = gfx_dev()) d->SetVertexShaderConstantF(reg, &v.x, 1);
}

void gfx_set_vs_constant224(f32 x) { gfx_set_vs_constant(224, Vec4{x, 0.0f, 0.0f, 0.0f}); }

void gfx_set_ps_constant8(Vec4 v) {
  if (IDirect3DDevice9* d = gfx_dev()) d->SetPixelShaderConstantF(8, &v.x, 1);
}

void gfx_zero_ps_constants(u32 start, u32 count) {
  IDirect3DDevice9* d = gfx_dev();
  if (d == nullptr) return;
  const Vec4 zero{0.0f, 0.0f, 0.0f, 0.0f};
  // One call for each register, because the source is a single zero vector.
  for (u32 i = 0; i < count; ++i) d->SetPixelShaderConstantF(start + i, &zero.x, 1);
}

Vec4 gfx_backbuffer_aspect() {
  const f32 h = static_cast<f32>(g_gfx.params.BackBufferHeight);
  // A height of 0 gives the aspect 1.0 instead of a division by zero; 1920 x 1080 gives about
  // 1.778 in all four parts.
  const f32 a = h > 0.0f ? static_cast<f32>(g_gfx.params.BackBufferWidth) / h : 1.0f;
  return Vec4{a, a, a, a};
}

Vec4 gfx_binding_size(const TextureEntry& entry) {
  return Vec4{static_cast<f32>(entry.sampler.width), static_cast<f32>(entry.sampler.height), 0.0f, 0.0f};
}

// Expands d * (a * s + (1 - a) * (3s² - 2s³)) with s = c + b * t into the coefficients of t³, t²,
// t and 1. So a blends from a smooth step to a straight line: a = 1 gives 0, 0, b * d, c * d,
// while a = 0, b = 1, c = 0, d = 1 gives -2, 3, 0, 0.
Vec4 gfx_cubic_weights(f32 a, f32 b, f32 c, f32 d) {
  const f32 ia = 1.0f - a;
  return Vec4{-2.0f * ia * b * b * b * d, ia * b * b * d * (3.0f - 6.0f * c), b * d * (a + c * ia * (6.0f - 6.0f * c)),
              d * c * (a + c * ia * (3.0f - 2.0f * c))};
}

Vec4 gfx_range_params(f32 a, f32 b, f32 v) {
  // The span is held at 1/512 or more, so a b of 1 yields a last part of 512 rather than infinity.
  const f32 span = 1.0f - b > 1.0f / 512.0f ? 1.0f - b : 1.0f / 512.0f;
  return Vec4{a, v, 1.0f / (a - 1.0f), 1.0f / span};
}

u32 gfx_bit_count8(u8 byte) {
  u32 n = 0;
  // v & (v - 1) clears the lowest set bit, so the loop runs once for each set bit: three times for
  // 0xB0.
  for (u32 v = byte; v != 0; v &= v - 1) ++n;
  return n;
}

// The set-ups of the renderer's passes edit the current entry and the device
// together. The entry holds what the device has between draws, so a state
// is sent only where the entry changes.

bool gfx_alpha_write_mode() { return g_pass_bytes.blend_path == 1 || g_pass_bytes.alpha_write != 0; }

// Changes the block's flag and the device in one step, which keeps the block true for the word
// functions that compare with it.
void gfx_pass_send_alpha_test(PassState* p, bool on) {
  if (!group_differs(((p->flags & kPassAlphaTest) != 0) != on, 1)) return;
  p->flags = static_cast<u8>(on ? (p->flags | kPassAlphaTest) : (p->flags & ~kPassAlphaTest));
  rs(D3DRS_ALPHATESTENABLE, on ? TRUE : FALSE);
}

// Returns alpha test, culling and alpha function to the values of gfx_pass_state_defaults; the
// rest of the block stays as it is.
void gfx_reset_pass_state() {
  PassState* p = gfx_current_pass();
  gfx_pass_send_alpha_test(p, false);
  gfx_pass_send_cull(p, D3DCULL_CW);
  gfx_pass_set_alpha_func(p, D3DCMP_GREATER, 0);
}

// The function and reference are sent as a pair when either differs. The function is held less one
// at bit 23, so GREATER, 5, is stored as 4.
void gfx_pass_set_alpha_func(PassState* p, u32 func, u8 ref) {
  if (!group_differs(gfx_pass_alpha_func(*p) != func || p->alpha_ref != ref, 2)) return;
  p->modes = (p->modes & ~(7u << 23)) | (((func - 1) & 7) << 23);
  p->alpha_ref = ref;
  rs(D3DRS_ALPHAFUNC, func);
  rs(D3DRS_ALPHAREF, ref);
}

void gfx_pass_send_blend(PassState* p, u32 word) {
  if (!group_differs(p->blend != word, 4)) return;
  p->blend = word;
  const u32 colour = word & 0xFFFF;
  const u32 alpha = word >> 16;
  // Equal halves need no separate alpha. The argument order differs from the word's: gfx_set_blend
  // takes the destination before the operation.
  if (colour == alpha) {
    gfx_set_blend(colour & 63, (colour >> 10) & 63, (colour >> 6) & 15);
  } else {
    blend_word_send(word);
  }
}

void gfx_pass_send_cull(PassState* p, u32 cull) {
  if (!group_differs(gfx_pass_cull(*p) != cull, 1)) return;
  gfx_pass_set_cull(p, cull);
  rs(D3DRS_CULLMODE, cull);
}

void gfx_reset_blend_state() {
  // The two words differ only in the alpha source factor: 1 is ZERO for the alpha write mode, 2 is
  // ONE.
  gfx_pass_send_blend(gfx_current_pass(), gfx_alpha_write_mode() ? 0x4410442u : 0x4420442u);
}

void gfx_reset_pass_state_depth() {
  PassState* p = gfx_current_pass();
  gfx_reset_pass_state();
  // The block and the device are set by separate calls here, and both are needed: later words are
  // compared with the block, while the setter sends what the depth cache lacks.
  gfx_pass_set_depth(p, D3DCMP_LESSEQUAL, true);
  gfx_set_depth_state(D3DCMP_LESSEQUAL, true);
  gfx_reset_blend_state();
}
