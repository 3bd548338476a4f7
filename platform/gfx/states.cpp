// The Direct3D 9 stand-in's device state: resource creation, render and
// sampler states with their documented defaults (restored by Reset),
// textures per stage, streams, indices, declaration, shaders, constant
// registers, viewport, targets, depth surface and clip planes; scenes,
// Clear (fills memory), UpdateTexture, StretchRect (a real copy for plain
// formats; a multisampled source resolves) and the two draws, which are
// checked against what the shaders and the declaration need, record the
// buffer ranges they read and leave a snapshot of the state they drew with.
//
// Every setter counts its sets and its redundant sets per state, so tests
// can prove that the engine's caches send only changes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/common/violations.h"
#include "platform/gfx/internal.h"
#include "platform/gfx/raster.h"

namespace plat::gfx {

using harness::GfxCall;

namespace {

// One entry of the defaults table. Values are raw DWORDs, so a float state carries its bit
// pattern: 0x3F800000 is 1.0f. An entry here also makes the state known to SetRenderState, because
// render_state_listed searches this table first.
struct RenderDefault {
  D3DRENDERSTATETYPE state;
  DWORD value;
};

// Documented defaults; states not listed start at 0.
const RenderDefault kRenderDefaults[] = {
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, TRUE},
    {D3DRS_LASTPIXEL, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_FOGEND, 0x3F800000u},
    {D3DRS_FOGDENSITY, 0x3F800000u},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILMASK, 0xFFFFFFFFu},
    {D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu},
    {D3DRS_CLIPPING, TRUE},
    {D3DRS_LIGHTING, TRUE},
    {D3DRS_COLORVERTEX, TRUE},
    {D3DRS_LOCALVIEWER, TRUE},
    {D3DRS_DIFFUSEMATERIALSOURCE, 1},
    {D3DRS_SPECULARMATERIALSOURCE, 2},
    {D3DRS_POINTSIZE, 0x3F800000u},
    {D3DRS_POINTSIZE_MIN, 0x3F800000u},
    {D3DRS_POINTSCALE_A, 0x3F800000u},
    {D3DRS_MULTISAMPLEANTIALIAS, TRUE},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFFu},
    {D3DRS_POINTSIZE_MAX, 0x42800000u},  // 64.0
    {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_POSITIONDEGREE, 3},
    {D3DRS_NORMALDEGREE, 1},
    {D3DRS_MINTESSELLATIONLEVEL, 0x3F800000u},
    {D3DRS_MAXTESSELLATIONLEVEL, 0x3F800000u},
    {D3DRS_ADAPTIVETESS_Z, 0x3F800000u},
    {D3DRS_CCW_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_COLORWRITEENABLE1, 0xF},
    {D3DRS_COLORWRITEENABLE2, 0xF},
    {D3DRS_COLORWRITEENABLE3, 0xF},
    {D3DRS_BLENDFACTOR, 0xFFFFFFFFu},
    {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
    {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO},
    {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
};

// Whether a render-state value lies inside its enumeration; states whose
// value is free (numbers, masks, floats) always pass.
bool render_value_valid(D3DRENDERSTATETYPE s, DWORD v) {
  // The enumerations checked with a lower bound start at 1, so a zero is refused for them.
  // D3DBLEND_ZERO, for example, has the value 1. Fog modes and ZENABLE start at 0 and need only
  // the upper bound.
  switch (s) {
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
    case D3DRS_SRCBLENDALPHA:
    case D3DRS_DESTBLENDALPHA:
      return v >= D3DBLEND_ZERO && v <= D3DBLEND_INVSRCCOLOR2;
    case D3DRS_BLENDOP:
    case D3DRS_BLENDOPALPHA:
      return v >= D3DBLENDOP_ADD && v <= D3DBLENDOP_MAX;
    case D3DRS_ZFUNC:
    case D3DRS_ALPHAFUNC:
    case D3DRS_STENCILFUNC:
    case D3DRS_CCW_STENCILFUNC:
      return v >= D3DCMP_NEVER && v <= D3DCMP_ALWAYS;
    case D3DRS_CULLMODE:
      return v >= D3DCULL_NONE && v <= D3DCULL_CCW;
    case D3DRS_FILLMODE:
      return v >= D3DFILL_POINT && v <= D3DFILL_SOLID;
    case D3DRS_SHADEMODE:
      return v >= D3DSHADE_FLAT && v <= D3DSHADE_PHONG;
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
      return v <= D3DFOG_LINEAR;
    case D3DRS_ZENABLE:
      return v <= D3DZB_USEW;
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
    case D3DRS_CCW_STENCILFAIL:
    case D3DRS_CCW_STENCILZFAIL:
    case D3DRS_CCW_STENCILPASS:
      return v >= D3DSTENCILOP_KEEP && v <= D3DSTENCILOP_DECR;
    case D3DRS_POINTSPRITEENABLE:
      return v <= TRUE;
    case D3DRS_POINTSIZE_MAX: {
      // A size in [0, the caps' maximum]: NaN, negative and larger sizes
      // are refused.
      float f = 0.0f;
      // The DWORD holds the bits of a float, so they are copied, not converted: 0x42800000 becomes
      // 64.0f. Both comparisons are false for a NaN, which is how it gets refused.
      std::memcpy(&f, &v, sizeof(f));
      return f >= 0.0f && f <= world().caps.MaxPointSize;
    }
    default:
      return true;
  }
}

// Accepts a state that has an entry in kRenderDefaults or is named in the switch. The switch holds
// the states that start at zero, and ZENABLE, whose default depends on the presentation
// parameters. A new state with a zero default has to be added here, or SetRenderState will refuse
// it.
bool render_state_listed(DWORD s) {
  for (const RenderDefault& d : kRenderDefaults) {
    if (d.state == s) return true;
  }
  switch (s) {
    case D3DRS_ZENABLE:
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_ALPHAREF:
    case D3DRS_DITHERENABLE:
    case D3DRS_ALPHABLENDENABLE:
    case D3DRS_FOGENABLE:
    case D3DRS_SPECULARENABLE:
    case D3DRS_FOGCOLOR:
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGSTART:
    case D3DRS_RANGEFOGENABLE:
    case D3DRS_STENCILENABLE:
    case D3DRS_STENCILREF:
    case D3DRS_AMBIENT:
    case D3DRS_FOGVERTEXMODE:
    case D3DRS_NORMALIZENORMALS:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
    case D3DRS_VERTEXBLEND:
    case D3DRS_CLIPPLANEENABLE:
    case D3DRS_POINTSPRITEENABLE:
    case D3DRS_POINTSCALEENABLE:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C:
    case D3DRS_PATCHEDGESTYLE:
    case D3DRS_DEBUGMONITORTOKEN:
    case D3DRS_INDEXEDVERTEXBLENDENABLE:
    case D3DRS_TWEENFACTOR:
    case D3DRS_SCISSORTESTENABLE:
    case D3DRS_SLOPESCALEDEPTHBIAS:
    case D3DRS_ANTIALIASEDLINEENABLE:
    case D3DRS_ADAPTIVETESS_X:
    case D3DRS_ADAPTIVETESS_Y:
    case D3DRS_ADAPTIVETESS_W:
    case D3DRS_ENABLEADAPTIVETESSELLATION:
    case D3DRS_TWOSIDEDSTENCILMODE:
    case D3DRS_SRGBWRITEENABLE:
    case D3DRS_DEPTHBIAS:
    case D3DRS_SEPARATEALPHABLENDENABLE:
      return true;
    default:
      // The wrap states sit in two separate ranges of the enumeration, so each needs its own test.
      // A single WRAP0..WRAP15 range would also let through the unrelated states between them.
      return (s >= D3DRS_WRAP0 && s <= D3DRS_WRAP7) || (s >= D3DRS_WRAP8 && s <= D3DRS_WRAP15);
  }
}

// The states above as a table, made once: every SetRenderState asks.
bool render_state_known(DWORD s) {
  // A function-local static is built on the first call, and later calls only index it. The table
  // runs from 0 to kD3DRenderStateLimit - 1, including the gaps in the enumeration, which stay
  // false.
  struct Known {
    bool state[kD3DRenderStateLimit];
    Known() {
      for (DWORD i = 0; i < kD3DRenderStateLimit; ++i) state[i] = render_state_listed(i);
    }
  };
  static const Known known;
  // The limit is tested before the index because callers pass whatever value they were given.
  // SetRenderState relies on this test too: a state that passes is a valid index into the rs array
  // and the per-state counters.
  return s < kD3DRenderStateLimit && known.state[s];
}

// Address modes start at 1, so zero is refused for them, while a filter of 0 is D3DTEXF_NONE and
// passes. The remaining sampler states hold numbers, colours or flags and are not checked here.
// The caller checks the range of the type itself.
bool sampler_value_valid(D3DSAMPLERSTATETYPE t, DWORD v) {
  switch (t) {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV:
    case D3DSAMP_ADDRESSW:
      return v >= D3DTADDRESS_WRAP && v <= D3DTADDRESS_MIRRORONCE;
    case D3DSAMP_MAGFILTER:
    case D3DSAMP_MINFILTER:
    case D3DSAMP_MIPFILTER:
      return v <= D3DTEXF_ANISOTROPIC;
    default:
      return true;
  }
}

// These downcasts make no run-time check, so the interface must be one that this implementation
// created. A null pointer stays null, but most callers go on to dereference the result and
// therefore test for null first.
Surface* surface_of(IDirect3DSurface9* s) { return static_cast<Surface*>(s); }
VertexBuffer* vb_of(IDirect3DVertexBuffer9* b) { return static_cast<VertexBuffer*>(b); }
IndexBuffer* ib_of(IDirect3DIndexBuffer9* b) { return static_cast<IndexBuffer*>(b); }

// Converts one texel between the plain colour formats (as 8-bit ARGB).
uint32_t read_argb(D3DFORMAT f, const uint8_t* p) {
  if (f == D3DFMT_R5G6B5) {
    // The 16-bit value is stored low byte first. Each channel is widened by repeating its top bits
    // in the freed low bits, so the full range maps to the full range: red 31 gives 248 | 7 = 255,
    // and red 16 gives 128 | 4 = 132. A plain shift would make white come out as 248.
    const uint32_t v = static_cast<uint32_t>(p[0] | (p[1] << 8));
    const uint32_t r = (v >> 11) & 31;
    const uint32_t g = (v >> 5) & 63;
    const uint32_t b = v & 31;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
  }
  uint32_t v;
  std::memcpy(&v, p, 4);
  // The top byte of X8R8G8B8 carries no alpha, so it is read as opaque whatever the memory holds.
  return f == D3DFMT_X8R8G8B8 ? (v | 0xFF000000u) : v;
}

void write_argb(D3DFORMAT f, uint8_t* p, uint32_t argb) {
  if (f == D3DFMT_R5G6B5) {
    // Keeps the top 5, 6 and 5 bits of red, green and blue and drops the alpha; nothing is
    // rounded. For 0xFFFF8000 the channels are 31, 32 and 0, which gives 0xFC00, stored as the
    // bytes 00 FC.
    const uint32_t v = (((argb >> 19) & 31) << 11) | (((argb >> 10) & 63) << 5) | ((argb >> 3) & 31);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    return;
  }
  std::memcpy(p, &argb, 4);
}

// How one row of a point-filtered copy moves its texels: raw bytes when the
// formats agree, 32-bit texels with the alpha forced for X8R8G8B8 sources,
// 32-bit to 5:6:5, or through the general 8-bit ARGB conversion.
enum class StretchRowKind { Same, Argb32, Argb32To565, Convert };

// The order of the tests matters: equal formats are caught first, so depth and other non-colour
// formats are only ever copied raw. The conversion kinds understand just the three formats of
// colour_format, so StretchRect lets differing formats through only when both are among them.
StretchRowKind stretch_row_kind(D3DFORMAT from, D3DFORMAT to) {
  if (from == to) return StretchRowKind::Same;
  const bool from32 = from == D3DFMT_A8R8G8B8 || from == D3DFMT_X8R8G8B8;
  const bool to32 = to == D3DFMT_A8R8G8B8 || to == D3DFMT_X8R8G8B8;
  if (from32 && to32) return StretchRowKind::Argb32;
  if (from32 && to == D3DFMT_R5G6B5) return StretchRowKind::Argb32To565;
  return StretchRowKind::Convert;
}

// One destination row of dw texels; the source column of texel x is
// (2x + 1) sw / 2dw, carried as the quotient q and remainder r.
void stretch_row(StretchRowKind kind, const uint8_t* srow, UINT sb, uint8_t* dp, UINT db, LONG dw, int64_t q,
                 int64_t r, int64_t step, int64_t span, D3DFORMAT from, D3DFORMAT to) {
  // Used by the Argb32 kind alone. An X8R8G8B8 source gets its alpha byte set to 255; for A8R8G8B8
  // the value is 0, so the OR changes nothing and the source alpha is kept.
  const uint32_t alpha = from == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
  for (LONG x = 0; x < dw; ++x, dp += db) {
    // The column is relative to srow, which already points at the left edge of the source
    // rectangle.
    const uint8_t* sp = srow + static_cast<size_t>(q) * sb;
    switch (kind) {
      case StretchRowKind::Same:
        std::memcpy(dp, sp, sb);
        break;
      case StretchRowKind::Argb32: {
        uint32_t v;
        std::memcpy(&v, sp, 4);
        v |= alpha;
        std::memcpy(dp, &v, 4);
        break;
      }
      case StretchRowKind::Argb32To565: {
        uint32_t v;
        std::memcpy(&v, sp, 4);
        const uint32_t c = (((v >> 19) & 31) << 11) | (((v >> 10) & 63) << 5) | ((v >> 3) & 31);
        dp[0] = static_cast<uint8_t>(c);
        dp[1] = static_cast<uint8_t>(c >> 8);
        break;
      }
      case StretchRowKind::Convert:
        write_argb(to, dp, read_argb(from, sp));
        break;
    }
    // Advances the source position by sw / dw texels without dividing. With sw = 2 and dw = 4,
    // step is 4 and span is 8; starting from q = 0, r = 2, the columns are 0, 0, 1, 1. A loop is
    // needed because one step can cover several spans when shrinking: sw = 8 and dw = 2 move four
    // source columns at a time.
    r += step;
    while (r >= span) {
      r -= span;
      ++q;
    }
  }
}

bool colour_format(D3DFORMAT f) { return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5; }

// Fills r with one repeated texel value. The rectangle must be non-empty and lie inside the image:
// the first row is written before any height test, and nothing here clips. Clear clips its
// rectangles beforehand and StretchRect refuses those that do not fit.
void fill_rect(Image* im, const RECT& r, const uint8_t* texel, UINT bytes) {
  // Whole rows of an image without storage only change its bands.
  if (im->lazy && r.left == 0 && r.right == static_cast<LONG>(im->width) &&
      image_fill_rows(im, static_cast<UINT>(r.top), static_cast<UINT>(r.bottom), texel, nullptr)) {
    // Leaving here keeps the image without storage. When image_fill_rows returns false, or the
    // rectangle does not span the full width, the code below falls back to real bytes.
    return;
  }
  // The first row is filled texel by texel, the others copied from it.
  const size_t span = static_cast<size_t>(r.right - r.left) * bytes;
  // image_bytes gives the image its storage, so it is called only after the band path has been
  // tried. Asking for the bytes earlier would lose the saving for full-width fills.
  uint8_t* const base = image_bytes(im);
  uint8_t* first = base + static_cast<size_t>(r.top) * im->pitch + static_cast<size_t>(r.left) * bytes;
  // Writes span / bytes texels. A rectangle from 10 to 14 with 4-byte texels has a span of 16, so
  // the texel is copied at offsets 0, 4, 8 and 12.
  for (size_t at = 0; at < span; at += bytes) std::memcpy(first + at, texel, bytes);
  for (LONG y = r.top + 1; y < r.bottom; ++y) {
    std::memcpy(base + static_cast<size_t>(y) * im->pitch + static_cast<size_t>(r.left) * bytes, first, span);
  }
}

}  // namespace

// ---- Defaults and bindings -------------------------------------------------------------------

void Device::state_defaults() {
  // Puts the whole device state back to its starting point. back_buffer_ and params_ must already
  // be set, since target 0 and the viewport are taken from them.
  State& s = st_;
  // Zeroing the bytes also drops the bindings, the constants and their written and dirty sets.
  // State must therefore stay plain data: a member that owned memory would be overwritten without
  // being destroyed. The bound pointers hold no reference taken by the setters, so nothing is
  // released here.
  std::memset(&s, 0, sizeof(s));
  for (const RenderDefault& d : kRenderDefaults) s.rs[d.state] = d.value;
  // The one default that depends on how the device was created, which is why it is not in the
  // table.
  s.rs[D3DRS_ZENABLE] = params_.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
  // Sampler states without a line here keep the zero from the memset. The anisotropy limit has to
  // be set by hand because its default is 1.
  for (auto& stage : s.ss) {
    stage[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
    stage[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    stage[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    stage[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    stage[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    stage[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    stage[D3DSAMP_MAXANISOTROPY] = 1;
  }
  s.viewport = D3DVIEWPORT9{0, 0, params_.BackBufferWidth, params_.BackBufferHeight, 0.0f, 1.0f};
  // The depth binding is still null at this point, so code that binds an automatic depth surface
  // has to run after this function.
  s.targets[0] = back_buffer_;
}

// Removes each binding of an object from the device. The setters store plain pointers and take no
// reference, so an object has to pass through here before its memory goes away, or later draws and
// clears would follow a dangling pointer. Addresses are compared as they stand, so the caller must
// pass the address of the interface that was bound, which can differ from that of the whole
// object.
void Device::unbind(const void* object) {
  State& s = st_;
  for (auto& t : s.textures) {
    if (t == object) t = nullptr;
  }
  for (auto& st : s.streams) {
    // Offset and stride are dropped along with the buffer, so the slot looks as if it had never
    // been set.
    if (st.buffer == object) st = Stream{nullptr, 0, 0};
  }
  if (s.indices == object) s.indices = nullptr;
  if (s.declaration == object) s.declaration = nullptr;
  if (s.vs == object) s.vs = nullptr;
  if (s.ps == object) s.ps = nullptr;
  for (int i = 0; i < 4; ++i) {
    // Target 0 can become null this way although SetRenderTarget refuses that. Code that reads the
    // targets therefore tests for null even at index 0.
    if (s.targets[i] == object) s.targets[i] = nullptr;
  }
  if (s.depth == object) s.depth = nullptr;
  for (size_t i = 0; i < open_queries_.size(); ++i) {
    // The cast gives the interface address, matching what the caller passes. The search ends at
    // the first match, so the index is not used again after the erase has shifted the later
    // entries.
    if (static_cast<IDirect3DQuery9*>(open_queries_[i]) == object) {
      open_queries_.erase(open_queries_.begin() + static_cast<long>(i));
      break;
    }
  }
}

// The common front of the creation calls: the thread check, the refusal of shared handles, then a
// failure that a test may have arranged for this call. On true, *hr holds the result to return,
// and the caller still has to record it. Arranged failures are taken before the arguments are
// checked, so they also apply to a call that would have been refused anyway.
bool Device::creation_refused(GfxCall call, HANDLE* shared, HRESULT* hr) {
  check_thread(harness::gfx_call_name(call));
  if (shared != nullptr) {
    violation("gfx.create.shared_handle", "a shared handle is not supported");
    *hr = D3DERR_INVALIDCALL;
    return true;
  }
  return world().take_failure(call, hr);
}

// ---- Creation ---------------------------------------------------------------------------------

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** out,
                                   HANDLE* shared) {
  HRESULT hr = S_OK;
  // The output is cleared before anything can fail, so the caller never keeps an old pointer after
  // an error. The other buffer, texture and surface creation methods do the same.
  if (out != nullptr) *out = nullptr;
  if (creation_refused(GfxCall::CreateVertexBuffer, shared, &hr)) return record(GfxCall::CreateVertexBuffer, id, hr);
  if (out == nullptr || length == 0 || pool > D3DPOOL_SCRATCH) {
    violation("gfx.create.invalid", "CreateVertexBuffer with no output, no length or an unknown pool");
    return record(GfxCall::CreateVertexBuffer, id, D3DERR_INVALIDCALL);
  }
  auto* b = VertexBuffer::make(this, length, usage, fvf, pool);
  // Running out of memory is an ordinary result and not a violation: the caller did nothing wrong.
  if (b == nullptr) return record(GfxCall::CreateVertexBuffer, id, E_OUTOFMEMORY);
  *out = b;
  return record(GfxCall::CreateVertexBuffer, id, S_OK);
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** out,
                                  HANDLE* shared) {
  HRESULT hr = S_OK;
  if (out != nullptr) *out = nullptr;
  if (creation_refused(GfxCall::CreateIndexBuffer, shared, &hr)) return record(GfxCall::CreateIndexBuffer, id, hr);
  // Only 16-bit indices can be created. mark_drawn, check_draw and snapshot_draw depend on this:
  // they multiply index counts by 2 to get bytes, and check_draw reads the store as uint16_t.
  if (out == nullptr || length == 0 || format != D3DFMT_INDEX16 || pool > D3DPOOL_SCRATCH) {
    violation("gfx.create.invalid", "CreateIndexBuffer with no output, no length or not 16-bit indices");
    return record(GfxCall::CreateIndexBuffer, id, D3DERR_INVALIDCALL);
  }
  auto* b = IndexBuffer::make(this, length, usage, format, pool);
  if (b == nullptr) return record(GfxCall::CreateIndexBuffer, id, E_OUTOFMEMORY);
  *out = b;
  return record(GfxCall::CreateIndexBuffer, id, S_OK);
}

namespace {

// The argument rules shared by the three texture kinds. Flat and cube textures pass a depth of 1.
// The number of levels is not looked at here but goes straight to the texture's constructor.
bool texture_args_valid(UINT width, UINT height, UINT depth, DWORD usage, D3DFORMAT format, D3DPOOL pool) {
  const FormatInfo info = format_info(format);
  if (!info.known || width == 0 || height == 0 || depth == 0 || width > 16384 || height > 16384 || depth > 16384) {
    return false;
  }
  // Targets and depth textures must live in the default pool. A render target may also be neither
  // block-compressed nor a depth format, since clears and copies write it texel by texel.
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0 && pool != D3DPOOL_DEFAULT) return false;
  if ((usage & D3DUSAGE_RENDERTARGET) != 0 && (info.block || info.depth)) return false;
  return pool <= D3DPOOL_SCRATCH;
}

}  // namespace

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** out, HANDLE* shared) {
  HRESULT hr = S_OK;
  if (out != nullptr) *out = nullptr;
  if (creation_refused(GfxCall::CreateTexture, shared, &hr)) return record(GfxCall::CreateTexture, id, hr);
  if (out == nullptr || !texture_args_valid(width, height, 1, usage, format, pool)) {
    violation("gfx.create.invalid", "CreateTexture with an unknown format, a size of 0 or a bad pool");
    return record(GfxCall::CreateTexture, id, D3DERR_INVALIDCALL);
  }
  // The nothrow form gives null when the object itself cannot be allocated, which the next line
  // turns into E_OUTOFMEMORY.
  auto* t = new (std::nothrow) Texture(this, width, height, levels, usage, format, pool);
  if (t == nullptr) return record(GfxCall::CreateTexture, id, E_OUTOFMEMORY);
  *out = t;
  return record(GfxCall::CreateTexture, id, S_OK);
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9** out, HANDLE* shared) {
  HRESULT hr = S_OK;
  if (out != nullptr) *out = nullptr;
  if (creation_refused(GfxCall::CreateCubeTexture, shared, &hr)) return record(GfxCall::CreateCubeTexture, id, hr);
  // The edge stands for both width and height, so a cube face is always square.
  if (out == nullptr || !texture_args_valid(edge, edge, 1, usage, format, pool)) {
    violation("gfx.create.invalid", "CreateCubeTexture with an unknown format, a size of 0 or a bad pool");
    return record(GfxCall::CreateCubeTexture, id, D3DERR_INVALIDCALL);
  }
  auto* t = new (std::nothrow) CubeTexture(this, edge, levels, usage, format, pool);
  if (t == nullptr) return record(GfxCall::CreateCubeTexture, id, E_OUTOFMEMORY);
  *out = t;
  return record(GfxCall::CreateCubeTexture, id, S_OK);
}

HRESULT Device::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                    D3DPOOL pool, IDirect3DVolumeTexture9** out, HANDLE* shared) {
  HRESULT hr = S_OK;
  if (out != nullptr) *out = nullptr;
  if (creation_refused(GfxCall::CreateVolumeTexture, shared, &hr)) return record(GfxCall::CreateVolumeTexture, id, hr);
  // Volume textures add one rule to the shared ones: they can be neither render targets nor depth
  // surfaces, in any pool.
  if (out == nullptr || !texture_args_valid(width, height, depth, usage, format, pool) ||
      (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0) {
    violation("gfx.create.invalid", "CreateVolumeTexture with an unknown format, a size of 0 or a bad usage");
    return record(GfxCall::CreateVolumeTexture, id, D3DERR_INVALIDCALL);
  }
  auto* t = new (std::nothrow) VolumeTexture(this, width, height, depth, levels, usage, format, pool);
  if (t == nullptr) return record(GfxCall::CreateVolumeTexture, id, E_OUTOFMEMORY);
  *out = t;
  return record(GfxCall::CreateVolumeTexture, id, S_OK);
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                          DWORD quality, BOOL, IDirect3DSurface9** out, HANDLE* shared) {
  HRESULT hr = S_OK;
  if (out != nullptr) *out = nullptr;
  if (creation_refused(GfxCall::CreateDepthStencilSurface, shared, &hr)) {
    return record(GfxCall::CreateDepthStencilSurface, id, hr);
  }
  // Sample types above 16 get zero quality levels, which also keeps them from indexing past
  // ms_quality. With zero levels the test quality >= levels holds for any quality, so an
  // unsupported type is refused by the same test as a quality that is too high. An entry of 1
  // accepts quality 0 alone.
  const DWORD levels = samples <= D3DMULTISAMPLE_16_SAMPLES ? world().ms_quality[samples] : 0;
  if (out == nullptr || !format_info(format).depth || width == 0 || height == 0 || quality >= levels) {
    violation("gfx.create.invalid", "CreateDepthStencilSurface with a bad format, size or multisample quality");
    return record(GfxCall::CreateDepthStencilSurface, id, D3DERR_INVALIDCALL);
  }
  auto* s = new (std::nothrow) Surface(this, width, height, format, samples, quality);
  if (s == nullptr) return record(GfxCall::CreateDepthStencilSurface, id, E_OUTOFMEMORY);
  *out = s;
  return record(GfxCall::CreateDepthStencilSurface, id, S_OK);
}

// ---- Copies -----------------------------------------------------------------------------------

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) {
  check_thread("UpdateTexture");
  // Both arguments go through texture_store, so one body serves flat, cube and volume textures.
  // All checks run before the first byte is copied, and a refused call leaves the destination as
  // it was.
  TextureStore* s = texture_store(source);
  TextureStore* d = texture_store(destination);
  auto refuse = [&](const char* what) {
    violation("gfx.update_texture.invalid", what);
    return record(GfxCall::UpdateTexture, id, D3DERR_INVALIDCALL);
  };
  if (s == nullptr || d == nullptr) return refuse("UpdateTexture without two textures");
  if (Device::stale(*texture_tracked(source)) || Device::stale(*texture_tracked(destination))) {
    return refuse("UpdateTexture with a texture from before a reset");
  }
  if (s->pool != D3DPOOL_SYSTEMMEM || d->pool != D3DPOOL_DEFAULT) {
    return refuse("UpdateTexture not from the system pool into the default pool");
  }
  // The top levels must match exactly in size, and the source may have more levels than the
  // destination but not fewer. This lets the copy loop walk the destination's levels without
  // testing that the source has them.
  if (s->type != d->type || s->format != d->format || s->faces != d->faces ||
      s->image(0, 0)->width != d->image(0, 0)->width || s->image(0, 0)->height != d->image(0, 0)->height ||
      s->image(0, 0)->depth != d->image(0, 0)->depth || s->levels < d->levels) {
    return refuse("UpdateTexture between textures of another type, format or size");
  }
  for (UINT f = 0; f < d->faces; ++f) {
    for (UINT l = 0; l < d->levels; ++l) {
      // Both images are given their storage before the assignment. A source held only as fill
      // bands has no bytes to copy yet, and the destination must stop being described by its own
      // bands once it takes real contents.
      image_bytes(s->image(f, l));
      image_bytes(d->image(f, l));
      // Copies the whole byte vector of the level. Matching formats and top-level sizes make the
      // two layouts correspond, so no row-by-row copy is needed.
      d->image(f, l)->bytes = s->image(f, l)->bytes;
    }
  }
  return record(GfxCall::UpdateTexture, id, S_OK);
}

// Validates the surfaces, their roles, the rectangles and the formats in that order, then takes
// the cheapest of three routes: a fill when the source is one value, a row copy when nothing
// changes, or a point-filtered copy. The filter argument is unnamed and has no effect, so a linear
// request is also point filtered.
HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* source_rect, IDirect3DSurface9* destination,
                            const RECT* destination_rect, D3DTEXTUREFILTERTYPE) {
  check_thread("StretchRect");
  auto refuse = [&](const char* what) {
    violation("gfx.stretch_rect.invalid", what);
    return record(GfxCall::StretchRect, id, D3DERR_INVALIDCALL);
  };
  if (source == nullptr || destination == nullptr) return refuse("StretchRect without two surfaces");
  Surface* s = surface_of(source);
  Surface* d = surface_of(destination);
  if (s->is_stale() || d->is_stale()) return refuse("StretchRect with a surface from before a reset");
  // Depth may be copied only to depth, and only outside a scene. For colour the destination must
  // be a render target, while the source may be any surface.
  const bool depth = s->depth_stencil() || d->depth_stencil();
  if (depth) {
    if (!(s->depth_stencil() && d->depth_stencil())) return refuse("StretchRect between depth and colour");
    if (in_scene_) return refuse("StretchRect of depth inside a scene");
  } else if (!d->render_target()) {
    return refuse("StretchRect into a surface that is not a render target");
  }
  const RECT sr = source_rect != nullptr
                      ? *source_rect
                      : RECT{0, 0, static_cast<LONG>(s->image->width), static_cast<LONG>(s->image->height)};
  const RECT dr = destination_rect != nullptr
                      ? *destination_rect
                      : RECT{0, 0, static_cast<LONG>(d->image->width), static_cast<LONG>(d->image->height)};
  // Demands a non-empty rectangle whose edges run in the normal direction, so mirrored copies are
  // refused. It also guarantees that the widths and heights below are at least 1, which the
  // divisions by dw and dh need.
  auto inside = [](const RECT& r, const Image& im) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           r.right <= static_cast<LONG>(im.width) && r.bottom <= static_cast<LONG>(im.height);
  };
  if (!inside(sr, *s->image) || !inside(dr, *d->image)) return refuse("StretchRect outside a surface");
  // Either both formats can pass through 8-bit ARGB, or they are identical and have one value per
  // texel. Block formats are excluded because their bytes describe groups of texels, and the
  // copies below address single ones.
  const bool plain = (colour_format(s->format) && colour_format(d->format)) ||
                     (s->format == d->format && !format_info(s->format).block);
  if (!plain) return refuse("StretchRect between formats it cannot convert");
  // Point filtering: each destination texel takes the source texel under
  // its centre. Equal sizes and formats copy row by row.
  const UINT sb = format_info(s->format).bytes;
  const UINT db = format_info(d->format).bytes;
  const LONG dw = dr.right - dr.left;
  const LONG dh = dr.bottom - dr.top;
  const LONG sw = sr.right - sr.left;
  const LONG sh = sr.bottom - sr.top;
  const StretchRowKind row_kind = stretch_row_kind(s->format, d->format);
  if (s->image->lazy && image_fill_at(*s->image, static_cast<UINT>(sr.top)) ==
                           image_fill_at(*s->image, static_cast<UINT>(sr.bottom - 1))) {
    // One value over the source rectangle (its rows lie in one band): the
    // copy is that value, converted, over the destination rectangle.
    uint8_t texel[4] = {};
    // Converts a single texel by asking stretch_row for a row of width 1 from column 0. The step
    // and span of 2 only keep the arithmetic valid; the column they advance to is never read,
    // since the loop ends.
    stretch_row(row_kind, image_fill_at(*s->image, static_cast<UINT>(sr.top)), sb, texel, db, 1, 0, 0, 2, 2,
                s->format, d->format);
    fill_rect(d->image, dr, texel, db);
    return record(GfxCall::StretchRect, id, S_OK);
  }
  // The source must have real bytes before s->image->bytes is read; an image still held as bands
  // would give no data.
  image_bytes(s->image);
  if (dw == sw && dh == sh && s->format == d->format) {
    uint8_t* const dbase = image_bytes(d->image);
    const uint8_t* const sbase = s->image->bytes.data();
    // Copies only the texels inside the rectangles. Each surface uses its own pitch, since the two
    // images may differ in width even when the rectangles agree.
    for (LONG y = 0; y < dh; ++y) {
      std::memcpy(dbase + static_cast<size_t>(dr.top + y) * d->image->pitch + static_cast<size_t>(dr.left) * db,
                  sbase + static_cast<size_t>(sr.top + y) * s->image->pitch + static_cast<size_t>(sr.left) * sb,
                  static_cast<size_t>(dw) * sb);
    }
    return record(GfxCall::StretchRect, id, S_OK);
  }
  // The source column of each destination texel steps along with a
  // running quotient and remainder of (2x + 1) sw / 2dw, so the copy makes
  // no division per texel; the row's conversion is chosen once.
  const uint8_t* const sbase = s->image->bytes.data();
  uint8_t* const dbase = image_bytes(d->image);
  const size_t spitch = s->image->pitch;
  const size_t dpitch = d->image->pitch;
  const int64_t step = 2 * static_cast<int64_t>(sw);
  const int64_t span = 2 * static_cast<int64_t>(dw);
  // The start for x = 0, where the formula is sw / 2dw. Shrinking 4 columns to 2 gives span 4,
  // first_q = 1 and first_r = 0, and stretch_row then reads columns 1 and 3. Dividing in 64 bits
  // leaves room for the doubled sizes.
  const int64_t first_q = static_cast<int64_t>(sw) / span;
  const int64_t first_r = static_cast<int64_t>(sw) % span;
  for (LONG y = 0; y < dh; ++y) {
    // The same centre rule for rows, with one division per row. For sh = 4 and dh = 2 the rows are
    // sr.top + 1 and sr.top + 3. The largest y gives (2dh - 1) sh / 2dh, which is below sh, so the
    // row stays inside the source rectangle.
    const LONG sy = sr.top + static_cast<LONG>((static_cast<int64_t>(2 * y + 1) * sh) / (2 * dh));
    const uint8_t* const srow = sbase + static_cast<size_t>(sy) * spitch + static_cast<size_t>(sr.left) * sb;
    uint8_t* dp = dbase + static_cast<size_t>(dr.top + y) * dpitch + static_cast<size_t>(dr.left) * db;
    stretch_row(row_kind, srow, sb, dp, db, dw, first_q, first_r, step, span, s->format, d->format);
  }
  return record(GfxCall::StretchRect, id, S_OK);
}

// ---- Scene, clearing, targets -------------------------------------------------------------------

HRESULT Device::BeginScene() {
  check_thread("BeginScene");
  if (in_scene_) {
    violation("gfx.scene.nested", "BeginScene inside a scene");
    return record(GfxCall::BeginScene, id, D3DERR_INVALIDCALL);
  }
  // Draws are refused while this flag is false, depth copies while it is true. It also decides
  // whether a redundant state set counts towards redundant_in_scene.
  in_scene_ = true;
  return record(GfxCall::BeginScene, id, S_OK);
}

HRESULT Device::EndScene() {
  check_thread("EndScene");
  if (!in_scene_) {
    violation("gfx.scene.not_begun", "EndScene outside a scene");
    return record(GfxCall::EndScene, id, D3DERR_INVALIDCALL);
  }
  in_scene_ = false;
  return record(GfxCall::EndScene, id, S_OK);
}

// Clears the bound targets, the depth surface or both. All argument checks come before the first
// write, so a refused call changes nothing, even when only the depth half of the request was at
// fault.
HRESULT Device::Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) {
  check_thread("Clear");
  // A count and a rectangle array must come together or both be absent: zero rectangles with a
  // non-null array is refused, as is the reverse.
  if ((count != 0) != (rects != nullptr) || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0) {
    violation("gfx.clear.invalid", "Clear with a rectangle count that does not match or unknown flags");
    return record(GfxCall::Clear, id, D3DERR_INVALIDCALL);
  }
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0 && st_.depth == nullptr) {
    violation("gfx.clear.no_depth", "Clear of depth or stencil without a depth surface");
    return record(GfxCall::Clear, id, D3DERR_INVALIDCALL);
  }
  // A device that is lost or waiting for a reset reports success and leaves memory alone, as draw
  // does. The argument checks above still apply to it.
  if (state_ != harness::GfxDeviceState::Live) return record(GfxCall::Clear, id, S_OK, flags, colour);
  // The viewport limits the cleared area; rectangles narrow it further.
  const D3DVIEWPORT9& v = st_.viewport;
  // Clears one image. A null mask means that whole texels are replaced; otherwise the mask marks
  // the bits of a 4-byte texel that take the new value.
  auto clear_image = [&](Surface* s, const uint8_t* texel, UINT bytes, const uint8_t* mask) {
    Image* im = s->image;
    const RECT view{static_cast<LONG>(v.X), static_cast<LONG>(v.Y), static_cast<LONG>(v.X + v.Width),
                    static_cast<LONG>(v.Y + v.Height)};
    const RECT whole{0, 0, static_cast<LONG>(im->width), static_cast<LONG>(im->height)};
    for (DWORD i = 0; i < (count == 0 ? 1 : count); ++i) {
      // Rectangles are in target coordinates, not relative to the viewport, and are cut to both
      // the viewport and the image. A viewport covering x from 100 to 300 and a rectangle from 0
      // to 150 leave 100 to 150. If nothing is left, the rectangle is skipped silently.
      RECT r = count == 0 ? view : rects[i];
      r.left = std::max({r.left, view.left, whole.left});
      r.top = std::max({r.top, view.top, whole.top});
      r.right = std::min({r.right, view.right, whole.right});
      r.bottom = std::min({r.bottom, view.bottom, whole.bottom});
      if (r.left >= r.right || r.top >= r.bottom) continue;
      bool every_byte = true;
      // Clearing depth and stencil together gives a mask of all ones, so it can use the fast fill
      // like a colour clear. Only a partial mask needs the read-modify-write below.
      for (UINT b = 0; mask != nullptr && b < bytes; ++b) every_byte = every_byte && mask[b] == 0xFF;
      if (every_byte) {
        fill_rect(im, r, texel, bytes);
        continue;
      }
      // Part of each texel (depth or stencil alone): four bytes at a time.
      uint32_t keep = 0;
      uint32_t value = 0;
      std::memcpy(&keep, mask, 4);
      std::memcpy(&value, texel, 4);
      // The value is cut to the masked bits and the mask is then inverted to select what survives.
      // For depth alone the mask is 0xFFFFFF00, so keep becomes 0x000000FF and each texel turns
      // into (old & 0xFF) | depth << 8, which preserves the stencil.
      value &= keep;
      keep = ~keep;
      if (im->lazy && r.left == 0 && r.right == static_cast<LONG>(im->width) &&
          image_fill_rows(im, static_cast<UINT>(r.top), static_cast<UINT>(r.bottom), texel, mask)) {
        // The bands took the masked change, so no bytes are needed. If image_fill_rows returns
        // false, the image gets storage and the loop below does the work.
        continue;
      }
      uint8_t* const base = image_bytes(im);
      for (LONG y = r.top; y < r.bottom; ++y) {
        uint8_t* row = base + static_cast<size_t>(y) * im->pitch + static_cast<size_t>(r.left) * 4;
        for (LONG x = 0; x < r.right - r.left; ++x) {
          uint32_t o = 0;
          std::memcpy(&o, row + static_cast<size_t>(x) * 4, 4);
          o = (o & keep) | value;
          std::memcpy(row + static_cast<size_t>(x) * 4, &o, 4);
        }
      }
    }
  };
  if ((flags & D3DCLEAR_TARGET) != 0) {
    // One colour goes to each bound target, converted to that target's own format. Formats
    // matching none of the branches are left unchanged without a violation.
    for (IDirect3DSurface9* t : st_.targets) {
      if (t == nullptr) continue;
      Surface* s = surface_of(t);
      uint8_t texel[4] = {};
      UINT bytes = format_info(s->format).bytes;
      if (colour_format(s->format)) {
        write_argb(s->format, texel, colour);
      } else if (s->format == D3DFMT_R32F) {
        // The colour arrives with 8-bit channels, and a single-channel float target takes its red
        // scaled to 0..1: 0x80 becomes 128 / 255, about 0.502.
        const float red = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
        std::memcpy(texel, &red, 4);
      } else if (bytes == 1) {
        // One-byte formats keep a single channel: alpha for A8, red for the others. The cast to
        // uint8_t cuts off the channels above.
        texel[0] = static_cast<uint8_t>(s->format == D3DFMT_A8 ? colour >> 24 : colour >> 16);
      } else {
        continue;
      }
      clear_image(s, texel, bytes, nullptr);
    }
  }
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0) {
    // D24S8: depth in the high 24 bits, stencil in the low 8.
    const float zc = z < 0.0f ? 0.0f : (z > 1.0f ? 1.0f : z);
    // Scales the clamped depth to 24 bits and rounds. Depth 1.0 gives 0xFFFFFF; 0.5 gives
    // 8388607.5, which rounds to 0x800000, and with stencil 1 the texel is 0x80000001. The product
    // is formed in double because a float could not hold the half.
    const uint32_t depth_bits = static_cast<uint32_t>(std::lround(static_cast<double>(zc) * 16777215.0));
    const uint32_t value = (depth_bits << 8) | (stencil & 0xFF);
    uint8_t texel[4];
    std::memcpy(texel, &value, 4);
    // The flags choose the bits to replace: 0xFFFFFF00 for depth alone, 0xFF for stencil alone and
    // all ones for both. The texel is built from both values either way, and the mask drops the
    // part that was not asked for.
    const uint32_t mask_value =
        ((flags & D3DCLEAR_ZBUFFER) != 0 ? 0xFFFFFF00u : 0u) | ((flags & D3DCLEAR_STENCIL) != 0 ? 0xFFu : 0u);
    uint8_t mask[4];
    std::memcpy(mask, &mask_value, 4);
    clear_image(surface_of(st_.depth), texel, 4, mask);
  }
  return record(GfxCall::Clear, id, S_OK, flags, colour);
}

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  check_thread("SetRenderTarget");
  // Target 0 can be replaced but not removed, while slots 1 to 3 accept null to unbind.
  if (index >= 4 || (index == 0 && surface == nullptr)) {
    violation("gfx.target.invalid", index >= 4 ? "render target index above 3" : "render target 0 set to null");
    return record(GfxCall::SetRenderTarget, id, D3DERR_INVALIDCALL);
  }
  if (surface != nullptr) {
    Surface* s = surface_of(surface);
    if (s->is_stale() || !s->render_target()) {
      violation("gfx.target.invalid", "SetRenderTarget with a surface that is not a current render target");
      return record(GfxCall::SetRenderTarget, id, D3DERR_INVALIDCALL);
    }
  }
  // Stored only after all checks, so a refused call leaves both the old target and the viewport in
  // place. No reference is taken on the surface; unbind clears the slot when it has to go.
  st_.targets[index] = surface;
  const uint32_t target_id = surface != nullptr ? surface_of(surface)->id : 0;
  if (index == 0) {
    // Setting target 0 resets the viewport to the whole target.
    const Surface* s = surface_of(surface);
    // The surface is known to be non-null, since a null target 0 was refused above. A caller
    // wanting another viewport must set it after the target, because this overwrites any earlier
    // one. Targets 1 to 3 leave the viewport alone.
    st_.viewport = D3DVIEWPORT9{0, 0, s->image->width, s->image->height, 0.0f, 1.0f};
  }
  return record(GfxCall::SetRenderTarget, id, S_OK, index, target_id);
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  check_thread("SetDepthStencilSurface");
  // Null is accepted and unbinds the depth surface, after which a Clear of depth or stencil is
  // refused. Size and sample count are not compared with target 0 here: the two are set by
  // separate calls and may disagree in between, so check_draw compares them at the draw.
  if (surface != nullptr && (surface_of(surface)->is_stale() || !surface_of(surface)->depth_stencil())) {
    violation("gfx.target.invalid", "SetDepthStencilSurface with a surface that is not a current depth surface");
    return record(GfxCall::SetDepthStencilSurface, id, D3DERR_INVALIDCALL);
  }
  st_.depth = surface;
  return record(GfxCall::SetDepthStencilSurface, id, S_OK);
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
  check_thread("SetViewport");
  // Only the depth range is checked, not whether the rectangle fits the target; Clear cuts the
  // viewport to the image when it uses it.
  if (viewport == nullptr || viewport->MinZ < 0.0f || viewport->MaxZ > 1.0f || viewport->MinZ > viewport->MaxZ) {
    violation("gfx.viewport.invalid", "SetViewport without a viewport or with a depth range outside 0..1");
    return record(GfxCall::SetViewport, id, D3DERR_INVALIDCALL);
  }
  st_.viewport = *viewport;
  return record(GfxCall::SetViewport, id, S_OK);
}

HRESULT Device::GetViewport(D3DVIEWPORT9* viewport) {
  if (viewport == nullptr) return D3DERR_INVALIDCALL;
  *viewport = st_.viewport;
  return S_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane) {
  check_thread("SetClipPlane");
  if (index >= 6 || plane == nullptr) {
    violation("gfx.clip_plane.invalid", "SetClipPlane above plane 5 or without a plane");
    return record(GfxCall::SetClipPlane, id, D3DERR_INVALIDCALL);
  }
  // Copies the whole plane, so the caller's array may change or go away afterwards.
  std::memcpy(st_.clip_planes[index], plane, sizeof(st_.clip_planes[index]));
  return record(GfxCall::SetClipPlane, id, S_OK);
}

// ---- States -------------------------------------------------------------------------------------

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  check_thread("SetRenderState");
  // Both tests come before any array access. The known-state test must come first, since it proves
  // that the state is in range for st_.rs and the counters.
  if (!render_state_known(state) || !render_value_valid(state, value)) {
    char detail[96];
    std::snprintf(detail, sizeof(detail), "SetRenderState(%u, 0x%X) outside its enumeration",
                  static_cast<unsigned>(state), static_cast<unsigned>(value));
    violation("gfx.state.invalid_value", detail);
    return record(GfxCall::SetRenderState, id, D3DERR_INVALIDCALL);
  }
  World& w = world();
  ++w.rs_sets[state];
  // Compared before the store below, since afterwards the two would always be equal. A redundant
  // set still counts as a set and is still recorded, so rs_redundant never exceeds rs_sets. The
  // first set after a reset is redundant too if it repeats the default.
  if (st_.rs[state] == value) {
    ++w.rs_redundant[state];
    if (in_scene_) ++w.redundant_in_scene;
  }
  st_.rs[state] = value;
  return record(GfxCall::SetRenderState, id, S_OK, state, value);
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  // A number inside the limit that names no state is readable and gives 0, because SetRenderState
  // never lets a value be stored there.
  if (value == nullptr || state >= kD3DRenderStateLimit) return D3DERR_INVALIDCALL;
  *value = st_.rs[state];
  return S_OK;
}

HRESULT Device::SetSamplerState(DWORD stage, D3DSAMPLERSTATETYPE type, DWORD value) {
  check_thread("SetSamplerState");
  // Sampler state types start at 1, so type 0 is refused here although the arrays have a slot for
  // it.
  if (stage >= kD3DSamplerStages || type == 0 || type >= kD3DSamplerStateLimit || !sampler_value_valid(type, value)) {
    char detail[96];
    std::snprintf(detail, sizeof(detail), "SetSamplerState(%u, %u, 0x%X) invalid", static_cast<unsigned>(stage),
                  static_cast<unsigned>(type), static_cast<unsigned>(value));
    violation("gfx.state.invalid_value", detail);
    return record(GfxCall::SetSamplerState, id, D3DERR_INVALIDCALL);
  }
  World& w = world();
  ++w.ss_sets[stage][type];
  if (st_.ss[stage][type] == value) {
    ++w.ss_redundant[stage][type];
    if (in_scene_) ++w.redundant_in_scene;
  }
  st_.ss[stage][type] = value;
  // Stage and type share one recorded argument, the stage in the high half: stage 2 with
  // D3DSAMP_MINFILTER, which is 6, is recorded as 0x20006.
  return record(GfxCall::SetSamplerState, id, S_OK, (stage << 16) | type, value);
}

HRESULT Device::GetSamplerState(DWORD stage, D3DSAMPLERSTATETYPE type, DWORD* value) {
  if (value == nullptr || stage >= kD3DSamplerStages || type >= kD3DSamplerStateLimit) return D3DERR_INVALIDCALL;
  *value = st_.ss[stage][type];
  return S_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  check_thread("SetTexture");
  if (stage >= kD3DSamplerStages) {
    violation("gfx.state.invalid_value", "SetTexture above stage 15");
    return record(GfxCall::SetTexture, id, D3DERR_INVALIDCALL);
  }
  // A texture that predates a reset must not become bound again. Null skips the test and empties
  // the stage, and is recorded as id 0.
  if (texture != nullptr && Device::stale(*texture_tracked(texture))) {
    violation("gfx.object.stale", "SetTexture with a texture from before a reset");
    return record(GfxCall::SetTexture, id, D3DERR_INVALIDCALL);
  }
  st_.textures[stage] = texture;
  return record(GfxCall::SetTexture, id, S_OK, stage, texture != nullptr ? texture_tracked(texture)->id : 0);
}

// ---- Geometry, shaders, constants ------------------------------------------------------------------

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  check_thread("SetStreamSource");
  if (stream >= 16 || (offset & 3) != 0) {
    violation("gfx.stream.invalid", stream >= 16 ? "stream above 15" : "stream offset not a multiple of 4");
    return record(GfxCall::SetStreamSource, id, D3DERR_INVALIDCALL);
  }
  if (buffer != nullptr && Device::stale(*vb_of(buffer))) {
    violation("gfx.object.stale", "SetStreamSource with a buffer from before a reset");
    return record(GfxCall::SetStreamSource, id, D3DERR_INVALIDCALL);
  }
  st_.streams[stream] = Stream{buffer, offset, stride};
  return record(GfxCall::SetStreamSource, id, S_OK);
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* indices) {
  check_thread("SetIndices");
  if (indices != nullptr && Device::stale(*ib_of(indices))) {
    violation("gfx.object.stale", "SetIndices with a buffer from before a reset");
    return record(GfxCall::SetIndices, id, D3DERR_INVALIDCALL);
  }
  st_.indices = indices;
  return record(GfxCall::SetIndices, id, S_OK);
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  check_thread("SetVertexDeclaration");
  // The declaration and both shaders are stored as given, null included. A missing one shows up at
  // the next draw, which check_draw refuses, so the three can be set in any order.
  st_.declaration = declaration;
  return record(GfxCall::SetVertexDeclaration, id, S_OK);
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  check_thread("SetVertexShader");
  st_.vs = shader;
  return record(GfxCall::SetVertexShader, id, S_OK);
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  check_thread("SetPixelShader");
  st_.ps = shader;
  return record(GfxCall::SetPixelShader, id, S_OK);
}

HRESULT Device::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
  check_thread("SetVertexShaderConstantF");
  // The count is compared with the registers left after start, because start + count could wrap
  // around. With 256 registers, start 250 leaves 6, so a count of 10 is refused. The first
  // comparison keeps the subtraction from going below zero.
  if (data == nullptr || start > kD3DVertexConstants || count > kD3DVertexConstants - start) {
    violation("gfx.constant.out_of_range", "vertex-shader constants past register 255");
    return record(GfxCall::SetVertexShaderConstantF, id, D3DERR_INVALIDCALL);
  }
  std::memcpy(st_.vs_constants[start], data, sizeof(float) * 4 * count);
  // The two sets live for different spans. The written set grows until the state is reset, and
  // check_draw uses it to find constants that were never given a value. The dirty set is emptied
  // after each draw that is made, and feeds the count of writes that neither shader declares.
  st_.vs_written.add_range(start, count);
  st_.vs_dirty.add_range(start, count);
  return record(GfxCall::SetVertexShaderConstantF, id, S_OK);
}

HRESULT Device::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  check_thread("SetPixelShaderConstantF");
  if (data == nullptr || start > kD3DPixelConstants || count > kD3DPixelConstants - start) {
    violation("gfx.constant.out_of_range", "pixel-shader constants past register 223");
    return record(GfxCall::SetPixelShaderConstantF, id, D3DERR_INVALIDCALL);
  }
  std::memcpy(st_.ps_constants[start], data, sizeof(float) * 4 * count);
  // The same bookkeeping as for the vertex registers, in sets of its own: register 5 of one shader
  // stage says nothing about register 5 of the other.
  st_.ps_written.add_range(start, count);
  st_.ps_dirty.add_range(start, count);
  return record(GfxCall::SetPixelShaderConstantF, id, S_OK);
}

// ---- Draws ------------------------------------------------------------------------------------------

namespace {

// How many vertices, or indices in an indexed draw, a number of primitives reads. Ten triangles
// take 30 as a list but 12 as a strip or fan, where each triangle after the first adds one. An
// unknown type gives 0.
UINT vertices_of(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_POINTLIST:
      return primitives;
    case D3DPT_LINELIST:
      return primitives * 2;
    case D3DPT_LINESTRIP:
      return primitives + 1;
    case D3DPT_TRIANGLELIST:
      return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      return primitives + 2;
  }
  return 0;
}

}  // namespace

// Notes in each bound buffer which bytes the draw reads. It runs after check_draw has accepted the
// draw. Reading a locked buffer is reported but does not stop the draw.
void Device::mark_drawn(UINT first_vertex, UINT vertices, UINT first_index, UINT indices, bool indexed) {
  for (const Stream& s : st_.streams) {
    if (s.buffer == nullptr) continue;
    VertexBuffer* b = vb_of(s.buffer);
    if (b->store.locked) violation("gfx.draw.locked_buffer", "a draw reads a locked vertex buffer");
    // The range is in bytes and its end is exclusive. With offset 64, stride 32, first vertex 10
    // and 4 vertices it is 384 to 512.
    b->store.mark_drawn(s.offset + first_vertex * s.stride, s.offset + (first_vertex + vertices) * s.stride);
  }
  if (indexed && st_.indices != nullptr) {
    IndexBuffer* b = ib_of(st_.indices);
    if (b->store.locked) violation("gfx.draw.locked_buffer", "a draw reads a locked index buffer");
    b->store.mark_drawn(first_index * 2, (first_index + indices) * 2);
  }
}

namespace {

// The least and largest of n indices. The wide form compares signed
// lanes, so each index has its top bit flipped on the way in and out.
void index_bounds(const uint16_t* p, UINT n, uint16_t* least, uint16_t* most) {
  UINT k = 0;
  // The bounds start crossed over, so the first index replaces both. For n = 0 they stay at 0xFFFF
  // and 0, and the caller has to test the count itself.
  uint16_t lo = 0xFFFF;
  uint16_t hi = 0;
#if defined(__SSE2__)
  if (n >= 8) {
    // Flipping the top bit maps unsigned order onto signed order: 0x0005 becomes 0x8005, a large
    // negative number, and 0x9000 becomes 0x1000, a positive one. Without the flip, 0x9000 would
    // count as smaller than 5. The starting values 0x7FFF and 0x8000 flip back to 0xFFFF and 0,
    // the same as lo and hi.
    const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    __m128i wide_lo = _mm_set1_epi16(0x7FFF);
    __m128i wide_hi = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    for (; k + 8 <= n; k += 8) {
      // The unaligned load is needed because a draw can start at any index, so p + k need not lie
      // on a 16-byte boundary.
      const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), flip);
      wide_lo = _mm_min_epi16(wide_lo, v);
      wide_hi = _mm_max_epi16(wide_hi, v);
    }
    alignas(16) uint16_t lanes_lo[8];
    alignas(16) uint16_t lanes_hi[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes_lo), _mm_xor_si128(wide_lo, flip));
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes_hi), _mm_xor_si128(wide_hi, flip));
    for (int i = 0; i < 8; ++i) {
      lo = std::min(lo, lanes_lo[i]);
      hi = std::max(hi, lanes_hi[i]);
    }
  }
#endif
  // Handles what the wide loop left over: of 19 indices, 16 are done in two rounds and 3 here.
  // Short runs and builds without SSE2 go through this loop from the start.
  for (; k < n; ++k) {
    lo = std::min(lo, p[k]);
    hi = std::max(hi, p[k]);
  }
  *least = lo;
  *most = hi;
}

D3DRESOURCETYPE sampler_resource(uint8_t type) {
  return type == 1 ? D3DRTYPE_CUBETEXTURE : (type == 2 ? D3DRTYPE_VOLUMETEXTURE : D3DRTYPE_TEXTURE);
}

}  // namespace

// Judges a draw in two ways. Missing shaders, declaration or streams, missing inputs, and vertex
// or index ranges beyond a buffer return an error, since the later steps would otherwise use null
// pointers or read outside a buffer. Bad index values and problems with samplers, constants or the
// depth surface are reported as violations, and the draw still goes ahead. The caller must already
// have made sure that an indexed draw has an index buffer.
HRESULT Device::check_draw(GfxCall call, D3DPRIMITIVETYPE type, bool indexed, int base_vertex, UINT min_index,
                           UINT vertices, UINT start_index, UINT primitives) {
  const char* name = harness::gfx_call_name(call);
  char detail[192];
  // Reports whatever detail holds, so the message must be formatted just before each call.
  auto refuse = [&](const char* rule) {
    violation(rule, detail);
    return D3DERR_INVALIDCALL;
  };
  if (st_.vs == nullptr || st_.ps == nullptr) {
    std::snprintf(detail, sizeof(detail), "%s without a vertex and a pixel shader", name);
    return refuse("gfx.draw.no_shaders");
  }
  if (st_.declaration == nullptr) {
    std::snprintf(detail, sizeof(detail), "%s without a vertex declaration", name);
    return refuse("gfx.draw.no_declaration");
  }
  const DeclarationChecks& layout = declaration_checks(st_.declaration);
  const harness::GfxShaderInfo& vsi = shader_info(st_.vs);
  const harness::GfxShaderInfo& psi = shader_info(st_.ps);
  const ShaderChecks& vsc = shader_checks(st_.vs);
  const ShaderChecks& psc = shader_checks(st_.ps);
  // The set comparison settles the usual case. The list is walked only to name the first input
  // that the declaration lacks.
  if (!vsc.inputs.within(layout.inputs)) {
    for (const harness::GfxShaderInput& in : vsi.inputs) {
      if (layout.inputs.has(input_bit(in.usage, in.index))) continue;
      std::snprintf(detail, sizeof(detail), "%s: the declaration lacks the vertex shader's input %u.%u", name,
                    static_cast<unsigned>(in.usage), static_cast<unsigned>(in.index));
      return refuse("gfx.draw.input_missing");
    }
  }
  // Streams the declaration uses, each bound, wide enough and long enough.
  const UINT* extent = layout.extent;
  // Computed in 64 bits because base_vertex may be negative. Base -5 with min_index 10 starts at
  // vertex 5, while base -20 with the same index starts at -10 and is refused below.
  const int64_t first = indexed ? static_cast<int64_t>(base_vertex) + min_index : base_vertex;
  for (UINT i = 0; i < 16; ++i) {
    if ((layout.streams & (1u << i)) == 0) continue;
    const Stream& st = st_.streams[i];
    if (st.buffer == nullptr) {
      std::snprintf(detail, sizeof(detail), "%s: stream %u is used by the declaration and not bound", name, i);
      return refuse("gfx.draw.stream_unbound");
    }
    // The extent is the number of bytes per vertex that the declaration's elements reach in this
    // stream: an extent of 28 with a stride of 24 would make a vertex read into the next one.
    if (st.stride < extent[i]) {
      std::snprintf(detail, sizeof(detail), "%s: stream %u's stride %u is shorter than its elements (%u bytes)", name,
                    i, st.stride, extent[i]);
      return refuse("gfx.draw.stride");
    }
    // The end counts full strides, including that of the last vertex. With offset 64, stride 32
    // and vertices 10 to 13 it is 512, which just fits a buffer of 512 bytes. A negative first is
    // tested before the end, because it has no meaningful unsigned end.
    const uint64_t end = st.offset + static_cast<uint64_t>(first + vertices) * st.stride;
    if (first < 0 || end > vb_of(st.buffer)->store.length) {
      std::snprintf(detail, sizeof(detail), "%s: vertices [%lld, +%u) of stream %u end at byte %llu of %u", name,
                    static_cast<long long>(first), vertices, i, static_cast<unsigned long long>(end),
                    vb_of(st.buffer)->store.length);
      return refuse("gfx.draw.vertex_range");
    }
  }
  if (indexed) {
    const UINT count = vertices_of(type, primitives);
    const BufferStore& ib = ib_of(st_.indices)->store;
    // Compared in bytes, two per index, with a 64-bit sum that cannot wrap. This test must stay
    // ahead of index_bounds, which reads the indices from the store without a limit of its own.
    if ((static_cast<uint64_t>(start_index) + count) * 2 > ib.length) {
      std::snprintf(detail, sizeof(detail), "%s: indices [%u, +%u) past the end of a buffer of %u bytes", name,
                    start_index, count, ib.length);
      return refuse("gfx.draw.index_range");
    }
    // The least and largest index first, eight at a time; only a draw with
    // one outside the range looks for the first such.
    const auto* indices = reinterpret_cast<const uint16_t*>(ib.bytes) + start_index;
    uint16_t least = 0xFFFF;
    uint16_t most = 0;
    index_bounds(indices, count, &least, &most);
    const uint64_t end_index = static_cast<uint64_t>(min_index) + vertices;
    // min_index and the vertex count describe the index values before base_vertex is added, so the
    // values are compared directly. For min_index 10 and 4 vertices, 10 to 13 are allowed. Only
    // the first offender is reported, and the count test covers the crossed bounds of an empty
    // draw.
    for (UINT k = 0; count > 0 && (least < min_index || most >= end_index) && k < count; ++k) {
      const uint16_t v = indices[k];
      if (v < min_index || v >= end_index) {
        std::snprintf(detail, sizeof(detail), "%s: index %u reads vertex %u outside [%u, +%u)", name, start_index + k,
                      static_cast<unsigned>(v), min_index, vertices);
        violation("gfx.draw.index_value", detail);
        break;
      }
    }
  }
  // What the shaders declare: samplers holding textures of their type that
  // are not targets now, and float constants written since the reset.
  for (const harness::GfxShaderSampler& sm : psi.samplers) {
    IDirect3DBaseTexture9* t = st_.textures[sm.reg];
    if (t == nullptr) {
      std::snprintf(detail, sizeof(detail), "%s: sampler %s (s%u) holds no texture", name, sm.name.c_str(), sm.reg);
      violation("gfx.draw.sampler_empty", detail);
      // An empty stage has no type or container to look at, so the remaining tests are skipped. A
      // texture of the wrong type still goes on to the target test, and one sampler can report
      // both.
      continue;
    }
    if (t->GetType() != sampler_resource(sm.type)) {
      std::snprintf(detail, sizeof(detail), "%s: sampler %s (s%u) holds a texture of another type", name,
                    sm.name.c_str(), sm.reg);
      violation("gfx.draw.sampler_type", detail);
    }
    for (IDirect3DSurface9* target : st_.targets) {
      // A surface taken from a texture names that texture as its container, so this finds a
      // texture being read while any of its levels or faces is bound as a target.
      if (target != nullptr && surface_of(target)->container == t) {
        std::snprintf(detail, sizeof(detail), "%s: sampler %s (s%u) reads a texture that is a current target", name,
                      sm.name.c_str(), sm.reg);
        violation("gfx.draw.sampler_is_target", detail);
      }
    }
  }
  auto constants_written = [&](const harness::GfxShaderInfo& info, const ShaderChecks& checks,
                                const RegisterSet& written) {
    // The usual case is a single set comparison; the names are looked up only when a declared
    // register was never written.
    if (checks.declared.within(written)) return;
    for (const harness::GfxShaderConstant& c : info.constants) {
      // Only constants of set 0 are looked at, the ones that live in the float registers tracked
      // by the written sets. snapshot_draw applies the same filter.
      if (c.set != 0) continue;
      for (uint32_t r = c.first; r < c.first + c.count; ++r) {
        if (written.has(r)) continue;
        std::snprintf(detail, sizeof(detail), "%s: %s (c%u) not written since the reset", name, c.name.c_str(), r);
        violation("gfx.draw.constant_unwritten", detail);
        // One report per constant is enough: a matrix with four unwritten registers names its
        // first one only.
        break;
      }
    }
  };
  constants_written(vsi, vsc, st_.vs_written);
  constants_written(psi, psc, st_.ps_written);
  if (st_.depth != nullptr && st_.targets[0] != nullptr) {
    const Surface* d = surface_of(st_.depth);
    const Surface* t = surface_of(st_.targets[0]);
    // A depth surface larger than the target is accepted; it must merely cover it in both
    // directions. Target 0 alone is compared.
    if (d->image->width < t->image->width || d->image->height < t->image->height) {
      std::snprintf(detail, sizeof(detail), "%s: depth %ux%u smaller than target 0 %ux%u", name, d->image->width,
                    d->image->height, t->image->width, t->image->height);
      violation("gfx.draw.depth_smaller", detail);
    }
    if (d->samples != t->samples) {
      std::snprintf(detail, sizeof(detail), "%s: depth of %u samples with target 0 of %u", name,
                    static_cast<unsigned>(d->samples), static_cast<unsigned>(t->samples));
      violation("gfx.draw.depth_multisample", detail);
    }
  }
  return S_OK;
}

// Fills the open frame's next slot in place: its lists and names keep their
// storage from the frame that used the slot before, so a steady frame makes
// no heap call here.
void Device::snapshot_draw(D3DPRIMITIVETYPE type, bool indexed, int base_vertex, UINT min_index, UINT vertices,
                           UINT start_index, UINT primitives) {
  World& w = world();
  // Read before next_snapshot takes a slot, so it counts the snapshots that came earlier in the
  // open frame, and the first gets 0.
  const uint32_t order = static_cast<uint32_t>(w.snapshots_open.count);
  harness::GfxSnapshot& snap = w.next_snapshot();
  snap.order = order;
  snap.primitive = type;
  snap.indexed = indexed;
  snap.primitives = primitives;
  snap.vertices = vertices;
  snap.base_vertex = base_vertex;
  snap.min_index = min_index;
  snap.start_index = start_index;
  const harness::GfxShaderInfo& vsi = shader_info(st_.vs);
  const harness::GfxShaderInfo& psi = shader_info(st_.ps);
  // The draw is identified by its pixel shader: the slot and permutation name come from there,
  // while the vertex shader adds only its program and id. assign copies into the string's existing
  // buffer, which is what avoids the allocation.
  snap.family_slot = psi.slot;
  snap.permutation.assign(psi.name);
  snap.vs_program = vsi.program;
  snap.ps_program = psi.program;
  snap.vs = shader_id(st_.vs);
  snap.ps = shader_id(st_.ps);
  snap.declaration = declaration_id(st_.declaration);
  const std::vector<D3DVERTEXELEMENT9>& elements = declaration_elements(st_.declaration);
  snap.elements.assign(elements.begin(), elements.end());
  bool used[16] = {};
  for (const D3DVERTEXELEMENT9& e : snap.elements) used[e.Stream] = true;
  snap.streams.clear();
  const int64_t first = indexed ? static_cast<int64_t>(base_vertex) + min_index : base_vertex;
  for (UINT i = 0; i < 16; ++i) {
    if (!used[i]) continue;
    const Stream& st = st_.streams[i];
    // The same byte range that mark_drawn notes, but only for streams that the declaration uses.
    // check_draw has already refused an unbound stream or a negative first vertex, so the buffer
    // can be used without a test.
    const auto begin = static_cast<UINT>(st.offset + first * st.stride);
    snap.streams.push_back(harness::GfxSnapshotStream{i, vb_of(st.buffer)->id, st.offset, st.stride,
                                                      vb_of(st.buffer)->store.generation, begin,
                                                      begin + vertices * st.stride});
  }
  snap.indices = indexed ? ib_of(st_.indices)->id : 0;
  snap.indices_generation = indexed ? ib_of(st_.indices)->store.generation : 0;
  snap.index_begin = indexed ? start_index * 2 : 0;
  snap.index_end = indexed ? (start_index + vertices_of(type, primitives)) * 2 : 0;
  // The list is resized and not cleared, so that the entries keep their name strings. Old values
  // therefore survive from an earlier draw, and each field has to be written again below.
  snap.samplers.resize(psi.samplers.size());
  for (size_t k = 0; k < psi.samplers.size(); ++k) {
    const harness::GfxShaderSampler& sm = psi.samplers[k];
    harness::GfxSnapshotSampler& out = snap.samplers[k];
    out.name.assign(sm.name);
    out.reg = sm.reg;
    // Reset first because an empty stage skips the block below, and the entry would otherwise show
    // the texture of the draw that used this slot before.
    out.texture = 0;
    out.type = D3DRESOURCETYPE{};
    out.format = D3DFORMAT{};
    out.width = 0;
    out.height = 0;
    out.levels = 0;
    if (IDirect3DBaseTexture9* t = st_.textures[sm.reg]) {
      const TextureStore* ts = texture_store(t);
      out.texture = texture_tracked(t)->id;
      out.type = ts->type;
      out.format = ts->format;
      out.width = ts->images[0].width;
      out.height = ts->images[0].height;
      out.levels = ts->levels;
    }
    std::memcpy(out.states, st_.ss[sm.reg], sizeof(out.states));
  }
  // Counts the entries first, so that the list can be resized once and filled in place. This count
  // and the filling loop must skip the same constants, or next would run past the end or leave old
  // entries behind.
  size_t constant_count = 0;
  for (const harness::GfxShaderInfo* info : {&vsi, &psi}) {
    for (const harness::GfxShaderConstant& c : info->constants) constant_count += c.set == 0 ? 1 : 0;
  }
  snap.constants.resize(constant_count);
  size_t next = 0;
  auto constants = [&](const harness::GfxShaderInfo& info, bool vertex) {
    const float(*regs)[4] = vertex ? st_.vs_constants : st_.ps_constants;
    for (const harness::GfxShaderConstant& c : info.constants) {
      if (c.set != 0) continue;
      harness::GfxSnapshotConstant& out = snap.constants[next++];
      out.name.assign(c.name);
      out.vertex = vertex;
      out.first = c.first;
      out.count = c.count;
      out.values.clear();
      // Appends four floats per register, so a constant of 4 registers holds 16 values. They are
      // copied because later sets overwrite the device's registers.
      for (uint32_t r = c.first; r < c.first + c.count; ++r) out.values.insert(out.values.end(), regs[r], regs[r] + 4);
    }
  };
  constants(vsi, true);
  constants(psi, false);
  std::memcpy(snap.rs, st_.rs, sizeof(snap.rs));
  for (int i = 0; i < 4; ++i) snap.targets[i] = st_.targets[i] != nullptr ? surface_of(st_.targets[i])->id : 0;
  snap.depth = st_.depth != nullptr ? surface_of(st_.depth)->id : 0;
  snap.viewport = st_.viewport;
  std::memcpy(snap.clip_planes, st_.clip_planes, sizeof(snap.clip_planes));
  const RegisterSet& vs_declared = shader_checks(st_.vs).declared;
  const RegisterSet& ps_declared = shader_checks(st_.ps).declared;
  snap.undeclared_vs.clear();
  for (uint32_t r = 0; r < kD3DVertexConstants; ++r) {
    // Lists registers written since the last draw made that this draw's shader does not declare.
    // Each shader is compared with its own registers only.
    if (st_.vs_dirty.has(r) && !vs_declared.has(r)) snap.undeclared_vs.push_back(r);
  }
  snap.undeclared_ps.clear();
  for (uint32_t r = 0; r < kD3DPixelConstants; ++r) {
    if (st_.ps_dirty.has(r) && !ps_declared.has(r)) snap.undeclared_ps.push_back(r);
  }
  const uint64_t undeclared = snap.undeclared_vs.size() + snap.undeclared_ps.size();
  // count_undeclared adds to the same two totals when no snapshot is taken. The two must agree,
  // including the slot 4 test, or the totals would depend on whether snapshots were wanted.
  w.undeclared_writes += undeclared;
  if (snap.family_slot == 4) w.undeclared_uber += undeclared;
}

// The exit summary's count of registers written since the previous draw
// that neither shader declares, without a snapshot.
void Device::count_undeclared() {
  World& w = world();
  // Counts the dirty registers outside the declared ones without building a list. It needs both
  // shaders bound, so it runs only after check_draw has passed.
  const uint64_t undeclared = st_.vs_dirty.count_outside(shader_checks(st_.vs).declared) +
                              st_.ps_dirty.count_outside(shader_checks(st_.ps).declared);
  w.undeclared_writes += undeclared;
  if (shader_info(st_.ps).slot == 4) w.undeclared_uber += undeclared;
}

HRESULT Device::draw(GfxCall call, D3DPRIMITIVETYPE type, bool indexed, int base_vertex, UINT min_index,
                     UINT vertices, UINT start_index, UINT primitives) {
  World& w = world();
  check_thread(harness::gfx_call_name(call));
  // Each call counted here ends in exactly one of refused, dropped or made, so the three always
  // add up to calls. A new early return must count itself in one of them.
  ++w.draws.calls;
  if (!in_scene_) {
    violation("gfx.draw.outside_scene", indexed ? "DrawIndexedPrimitive outside a scene" : "DrawPrimitive outside a scene");
    ++w.draws.refused;
    return record(call, id, D3DERR_INVALIDCALL);
  }
  // Tested here because check_draw dereferences the index buffer without asking.
  if (indexed && st_.indices == nullptr) {
    violation("gfx.draw.no_indices", "DrawIndexedPrimitive without an index buffer");
    ++w.draws.refused;
    return record(call, id, D3DERR_INVALIDCALL);
  }
  // A device that is not live drops its draws.
  if (state_ != harness::GfxDeviceState::Live) {
    // Reported to the caller as a success. The dirty sets are left alone, so registers written
    // before a dropped or refused draw are still counted at the next one that is made.
    ++w.draws.dropped;
    return record(call, id, S_OK);
  }
  const HRESULT hr = check_draw(call, type, indexed, base_vertex, min_index, vertices, start_index, primitives);
  if (!d3d_succeeded(hr)) {
    ++w.draws.refused;
    return record(call, id, hr);
  }
  const int64_t first = indexed ? static_cast<int64_t>(base_vertex) + min_index : base_vertex;
  // Only an accepted draw marks its buffers, so a refused one leaves no trace in them. The first
  // vertex is worked out just as check_draw did.
  mark_drawn(static_cast<UINT>(first), vertices, start_index, indexed ? vertices_of(type, primitives) : 0, indexed);
  // Exactly one of the two branches adds the undeclared writes to the totals. Both read the dirty
  // sets, so they must run before those are emptied below.
  if (w.snapshots_wanted()) {
    snapshot_draw(type, indexed, base_vertex, min_index, vertices, start_index, primitives);
  } else {
    count_undeclared();
  }
  // presents_shown + 1 is the number of the frame being drawn, counted from 1. Frames not chosen
  // for rasterising give 0 pixels, and the open queries then receive only the primitive count.
  const uint64_t pixels =
      w.raster_frame(w.presents_shown + 1) ? raster_draw(*this, type, indexed, base_vertex, min_index, vertices, start_index, primitives) : 0;
  if (w.picture_steps) pictures_after_draw(*this, st_.targets[0]);
  for (Query* q : open_queries_) q->count_draw(primitives, pixels);
  // Emptied only after a draw that was made, which starts a new period for the undeclared writes.
  // The written sets are kept, since they cover the whole time since the reset.
  st_.vs_dirty = RegisterSet{};
  st_.ps_dirty = RegisterSet{};
  ++w.draws.made;
  return record(call, id, S_OK);
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitives) {
  // A plain draw passes its start as the base vertex and derives the vertex count from the
  // primitives: 10 primitives of a list of triangles become 30 vertices. The index arguments are 0
  // and go unused.
  return draw(GfxCall::DrawPrimitive, type, false, static_cast<int>(start_vertex), 0, vertices_of(type, primitives), 0,
              primitives);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int base_vertex, UINT min_index, UINT vertices,
                                     UINT start_index, UINT primitives) {
  return draw(GfxCall::DrawIndexedPrimitive, type, true, base_vertex, min_index, vertices, start_index, primitives);
}

HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** out) {
  HRESULT hr = S_OK;
  // Queries take no shared handle, so null is passed and only the thread check and an arranged
  // failure can matter.
  if (creation_refused(GfxCall::CreateQuery, nullptr, &hr)) return record(GfxCall::CreateQuery, id, hr);
  // Only occlusion queries exist here; a null output asks whether they do.
  if (type != D3DQUERYTYPE_OCCLUSION) return record(GfxCall::CreateQuery, id, D3DERR_NOTAVAILABLE);
  // The type is tested before the output, so asking with a null output gives S_OK for occlusion
  // queries and D3DERR_NOTAVAILABLE for other types. No object is created.
  if (out == nullptr) return record(GfxCall::CreateQuery, id, S_OK);
  auto* q = new (std::nothrow) Query(this, type);
  if (q == nullptr) return record(GfxCall::CreateQuery, id, E_OUTOFMEMORY);
  *out = q;
  return record(GfxCall::CreateQuery, id, S_OK);
}

}  // namespace plat::gfx

// ---- Harness ------------------------------------------------------------------------------------------

namespace plat::harness {

using plat::gfx::Device;
using plat::gfx::world;

namespace {

// The state that the accessors below read is that of the newest device. Without a device it is
// null, and they answer with 0, false, a null pointer or kZero4.
const Device::State* device_state() {
  Device* d = world().newest_device;
  return d != nullptr ? &d->state() : nullptr;
}

// Handed out when there is no device or the index is out of range, so a test can read four floats
// without checking for null.
const float kZero4[4] = {0, 0, 0, 0};

}  // namespace

DWORD gfx_render_state(D3DRENDERSTATETYPE state) {
  const Device::State* s = device_state();
  return s != nullptr && state < kD3DRenderStateLimit ? s->rs[state] : 0;
}
// The counters belong to the world and not to a device, so they can be read when no device exists.
// The range check is what keeps an unknown state from indexing past them.
uint32_t gfx_render_state_sets(D3DRENDERSTATETYPE state) {
  return state < kD3DRenderStateLimit ? world().rs_sets[state] : 0;
}
uint32_t gfx_render_state_redundant(D3DRENDERSTATETYPE state) {
  return state < kD3DRenderStateLimit ? world().rs_redundant[state] : 0;
}
uint32_t gfx_render_state_sets_total() {
  uint32_t n = 0;
  for (uint32_t v : world().rs_sets) n += v;
  return n;
}
DWORD gfx_sampler_state(DWORD stage, D3DSAMPLERSTATETYPE type) {
  const Device::State* s = device_state();
  return s != nullptr && stage < kD3DSamplerStages && type < kD3DSamplerStateLimit ? s->ss[stage][type] : 0;
}
uint32_t gfx_sampler_state_sets(DWORD stage, D3DSAMPLERSTATETYPE type) {
  return stage < kD3DSamplerStages && type < kD3DSamplerStateLimit ? world().ss_sets[stage][type] : 0;
}
uint32_t gfx_sampler_state_redundant(DWORD stage, D3DSAMPLERSTATETYPE type) {
  return stage < kD3DSamplerStages && type < kD3DSamplerStateLimit ? world().ss_redundant[stage][type] : 0;
}
uint32_t gfx_sampler_state_sets_total() {
  uint32_t n = 0;
  for (const auto& stage : world().ss_sets) {
    for (uint32_t v : stage) n += v;
  }
  return n;
}
void gfx_state_counts_clear() { world().clear_state_counts(); }
uint32_t gfx_redundant_sets_in_scene() { return world().redundant_in_scene; }

IDirect3DSurface9* gfx_back_buffer() {
  Device* d = world().newest_device;
  return d != nullptr ? d->back_buffer() : nullptr;
}

IDirect3DBaseTexture9* gfx_stage_texture(DWORD stage) {
  const Device::State* s = device_state();
  return s != nullptr && stage < kD3DSamplerStages ? s->textures[stage] : nullptr;
}
// Returned by value, so the result does not follow later calls of SetStreamSource. A missing
// device and an unbound stream both show a null buffer.
GfxStream gfx_stream(UINT stream) {
  const Device::State* s = device_state();
  if (s == nullptr || stream >= 16) return GfxStream{nullptr, 0, 0};
  return GfxStream{s->streams[stream].buffer, s->streams[stream].offset, s->streams[stream].stride};
}
IDirect3DIndexBuffer9* gfx_indices() {
  const Device::State* s = device_state();
  return s != nullptr ? s->indices : nullptr;
}
IDirect3DSurface9* gfx_render_target(DWORD index) {
  const Device::State* s = device_state();
  return s != nullptr && index < 4 ? s->targets[index] : nullptr;
}
IDirect3DSurface9* gfx_depth_surface() {
  const Device::State* s = device_state();
  return s != nullptr ? s->depth : nullptr;
}
// Points straight into the device's registers: later sets show through the pointer, and it must
// not be used after the device is gone. Copy the four floats to compare values over time.
const float* gfx_vs_constant(UINT reg) {
  const Device::State* s = device_state();
  return s != nullptr && reg < kD3DVertexConstants ? s->vs_constants[reg] : kZero4;
}
const float* gfx_ps_constant(UINT reg) {
  const Device::State* s = device_state();
  return s != nullptr && reg < kD3DPixelConstants ? s->ps_constants[reg] : kZero4;
}
// Tells a register that was set to zero from one that was never set, which gfx_vs_constant alone
// cannot do.
bool gfx_vs_constant_written(UINT reg) {
  const Device::State* s = device_state();
  return s != nullptr && reg < kD3DVertexConstants && s->vs_written.has(reg);
}
const float* gfx_clip_plane(DWORD index) {
  const Device::State* s = device_state();
  return s != nullptr && index < 6 ? s->clip_planes[index] : kZero4;
}

namespace {
// Copies the whole store, so the result stays as it is when the buffer is written again or
// released. gfx_buffer_view avoids the copy where that is not needed.
std::vector<uint8_t> store_bytes(const plat::gfx::BufferStore& s) {
  return std::vector<uint8_t>(s.bytes, s.bytes + s.length);
}
}  // namespace

std::vector<uint8_t> gfx_buffer_bytes(IDirect3DVertexBuffer9* buffer) {
  return buffer != nullptr ? store_bytes(static_cast<plat::gfx::VertexBuffer*>(buffer)->store) : std::vector<uint8_t>{};
}
std::vector<uint8_t> gfx_buffer_bytes(IDirect3DIndexBuffer9* buffer) {
  return buffer != nullptr ? store_bytes(static_cast<plat::gfx::IndexBuffer*>(buffer)->store) : std::vector<uint8_t>{};
}
std::span<const uint8_t> gfx_buffer_view(IDirect3DVertexBuffer9* buffer) {
  if (buffer == nullptr) return {};
  const plat::gfx::BufferStore& s = static_cast<plat::gfx::VertexBuffer*>(buffer)->store;
  // Refers to the buffer's own memory: it shows later writes and is valid only as long as that
  // store exists.
  return std::span<const uint8_t>(s.bytes, s.length);
}
std::span<const uint8_t> gfx_buffer_view(IDirect3DIndexBuffer9* buffer) {
  if (buffer == nullptr) return {};
  const plat::gfx::BufferStore& s = static_cast<plat::gfx::IndexBuffer*>(buffer)->store;
  return std::span<const uint8_t>(s.bytes, s.length);
}
uint32_t gfx_buffer_generation(IDirect3DVertexBuffer9* buffer) {
  return buffer != nullptr ? static_cast<plat::gfx::VertexBuffer*>(buffer)->store.generation : 0;
}
std::vector<uint8_t> gfx_surface_bytes(IDirect3DSurface9* surface, UINT* pitch) {
  if (surface == nullptr) return {};
  auto* s = static_cast<plat::gfx::Surface*>(surface);
  if (pitch != nullptr) *pitch = s->image->pitch;
  // Needed before the bytes are read, because an image held as fill bands has none yet. It gives
  // the image storage as a side effect, so a test that wants to show that none was made has to ask
  // gfx_surface_has_storage first.
  plat::gfx::image_bytes(s->image);
  return s->image->bytes;
}
// False both for a null surface and for an image still held as fill bands. It only looks at the
// flag and does not create the storage.
bool gfx_surface_has_storage(IDirect3DSurface9* surface) {
  return surface != nullptr && !static_cast<plat::gfx::Surface*>(surface)->image->lazy;
}

}  // namespace plat::harness
