// The stand-in's software rasteriser (raster.h).
#include "platform/gfx/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/gfx/programs.h"

namespace plat::gfx {

RasterStats& raster_stats() {
  static RasterStats s;
  return s;
}

namespace {

float half_to_float(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h >> 15) << 31;
  const int exp = (h >> 10) & 31;
  const uint32_t man = h & 1023u;
  uint32_t bits;
  if (exp == 0) {
    const float f = static_cast<float>(man) * (1.0f / 16777216.0f);
    std::memcpy(&bits, &f, 4);
    bits |= sign;
  } else if (exp == 31) {
    bits = sign | 0x7F800000u | (man << 13);
  } else {
    bits = sign | (static_cast<uint32_t>(exp - 15 + 127) << 23) | (man << 13);
  }
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}

// One declaration element's value as four floats (missing ones 0, w 1).
void fetch_element(BYTE type, const uint8_t* p, float out[4]) {
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  auto f32 = [&](int i) {
    float f;
    std::memcpy(&f, p + 4 * i, 4);
    return f;
  };
  auto s16 = [&](int i) {
    int16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  };
  auto u16 = [&](int i) {
    uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  };
  switch (type) {
    case D3DDECLTYPE_FLOAT4:
      out[3] = f32(3);
      [[fallthrough]];
    case D3DDECLTYPE_FLOAT3:
      out[2] = f32(2);
      [[fallthrough]];
    case D3DDECLTYPE_FLOAT2:
      out[1] = f32(1);
      [[fallthrough]];
    case D3DDECLTYPE_FLOAT1:
      out[0] = f32(0);
      break;
    case D3DDECLTYPE_D3DCOLOR:  // stored B G R A, read as R G B A
      out[0] = static_cast<float>(p[2]) / 255.0f;
      out[1] = static_cast<float>(p[1]) / 255.0f;
      out[2] = static_cast<float>(p[0]) / 255.0f;
      out[3] = static_cast<float>(p[3]) / 255.0f;
      break;
    case D3DDECLTYPE_UBYTE4:
      for (int i = 0; i < 4; ++i) out[i] = static_cast<float>(p[i]);
      break;
    case D3DDECLTYPE_UBYTE4N:
      for (int i = 0; i < 4; ++i) out[i] = static_cast<float>(p[i]) / 255.0f;
      break;
    case D3DDECLTYPE_SHORT2:
      out[0] = static_cast<float>(s16(0));
      out[1] = static_cast<float>(s16(1));
      break;
    case D3DDECLTYPE_SHORT4:
      for (int i = 0; i < 4; ++i) out[i] = static_cast<float>(s16(i));
      break;
    case D3DDECLTYPE_SHORT2N:
      out[0] = std::max(-1.0f, static_cast<float>(s16(0)) / 32767.0f);
      out[1] = std::max(-1.0f, static_cast<float>(s16(1)) / 32767.0f);
      break;
    case D3DDECLTYPE_SHORT4N:
      for (int i = 0; i < 4; ++i) out[i] = std::max(-1.0f, static_cast<float>(s16(i)) / 32767.0f);
      break;
    case D3DDECLTYPE_USHORT2N:
      out[0] = static_cast<float>(u16(0)) / 65535.0f;
      out[1] = static_cast<float>(u16(1)) / 65535.0f;
      break;
    case D3DDECLTYPE_USHORT4N:
      for (int i = 0; i < 4; ++i) out[i] = static_cast<float>(u16(i)) / 65535.0f;
      break;
    case D3DDECLTYPE_UDEC3: {
      const uint32_t v = static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
      out[0] = static_cast<float>(v & 1023);
      out[1] = static_cast<float>((v >> 10) & 1023);
      out[2] = static_cast<float>((v >> 20) & 1023);
      break;
    }
    case D3DDECLTYPE_DEC3N: {
      const uint32_t v = static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
      for (int i = 0; i < 3; ++i) {
        int x = static_cast<int>((v >> (10 * i)) & 1023);
        if (x >= 512) x -= 1024;
        out[i] = std::max(-1.0f, static_cast<float>(x) / 511.0f);
      }
      break;
    }
    case D3DDECLTYPE_FLOAT16_4:
      out[2] = half_to_float(u16(2));
      out[3] = half_to_float(u16(3));
      [[fallthrough]];
    case D3DDECLTYPE_FLOAT16_2:
      out[0] = half_to_float(u16(0));
      out[1] = half_to_float(u16(1));
      break;
    default:
      break;
  }
}

// Fetches vertex `index` of the draw through the declaration.
void fetch_vertex(const Device::State& st, const std::vector<D3DVERTEXELEMENT9>& elements, int64_t index, VertexIn* in) {
  std::memset(in, 0, sizeof(*in));
  in->pos[3] = 1.0f;
  for (int i = 0; i < 4; ++i) in->colour[i] = in->colour1[i] = 1.0f;
  in->blend_weight[0] = 1.0f;
  for (const D3DVERTEXELEMENT9& e : elements) {
    const Device::Stream& s = st.streams[e.Stream];
    if (s.buffer == nullptr) continue;
    const BufferStore& b = static_cast<VertexBuffer*>(s.buffer)->store;
    const int64_t at = static_cast<int64_t>(s.offset) + index * s.stride + e.Offset;
    if (at < 0 || at + decl_type_bytes(e.Type) > b.length) continue;
    float v[4];
    fetch_element(e.Type, b.bytes + at, v);
    switch (e.Usage) {
      case D3DDECLUSAGE_POSITION:
      case D3DDECLUSAGE_POSITIONT:
        if (e.UsageIndex == 0) std::memcpy(in->pos, v, sizeof(v));
        break;
      case D3DDECLUSAGE_COLOR:
        if (e.UsageIndex == 0) {
          std::memcpy(in->colour, v, sizeof(v));
          in->has_colour = true;
        } else if (e.UsageIndex == 1) {
          std::memcpy(in->colour1, v, sizeof(v));
        }
        break;
      case D3DDECLUSAGE_TEXCOORD:
        if (e.UsageIndex < 2) {
          std::memcpy(in->uv[e.UsageIndex], v, sizeof(v));
          in->has_uv[e.UsageIndex] = true;
        }
        break;
      case D3DDECLUSAGE_NORMAL:
        if (e.UsageIndex == 0) std::memcpy(in->normal, v, sizeof(v));
        break;
      case D3DDECLUSAGE_TANGENT:
        if (e.UsageIndex == 0) std::memcpy(in->tangent, v, sizeof(v));
        break;
      case D3DDECLUSAGE_BLENDINDICES:
        std::memcpy(in->blend_index, v, sizeof(v));
        in->has_blend = true;
        break;
      case D3DDECLUSAGE_BLENDWEIGHT:
        std::memcpy(in->blend_weight, v, sizeof(v));
        break;
      case D3DDECLUSAGE_PSIZE:
        in->psize = v[0];
        in->has_psize = true;
        break;
      default:
        break;
    }
  }
}

float float_of(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

bool compare(DWORD func, uint32_t a, uint32_t b) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
  }
}

uint32_t stencil_op(DWORD op, uint32_t s, uint32_t ref) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return 0;
    case D3DSTENCILOP_REPLACE: return ref & 0xFF;
    case D3DSTENCILOP_INCRSAT: return s < 255 ? s + 1 : 255;
    case D3DSTENCILOP_DECRSAT: return s > 0 ? s - 1 : 0;
    case D3DSTENCILOP_INVERT: return ~s & 0xFF;
    case D3DSTENCILOP_INCR: return (s + 1) & 0xFF;
    case D3DSTENCILOP_DECR: return (s - 1) & 0xFF;
    default: return s;
  }
}

void blend_factor(DWORD f, const float src[4], const float dst[4], const float constant[4], float out[4]) {
  switch (f) {
    case D3DBLEND_ZERO: for (int i = 0; i < 4; ++i) out[i] = 0.0f; break;
    case D3DBLEND_SRCCOLOR: for (int i = 0; i < 4; ++i) out[i] = src[i]; break;
    case D3DBLEND_INVSRCCOLOR: for (int i = 0; i < 4; ++i) out[i] = 1.0f - src[i]; break;
    case D3DBLEND_SRCALPHA: for (int i = 0; i < 4; ++i) out[i] = src[3]; break;
    case D3DBLEND_INVSRCALPHA: for (int i = 0; i < 4; ++i) out[i] = 1.0f - src[3]; break;
    case D3DBLEND_DESTALPHA: for (int i = 0; i < 4; ++i) out[i] = dst[3]; break;
    case D3DBLEND_INVDESTALPHA: for (int i = 0; i < 4; ++i) out[i] = 1.0f - dst[3]; break;
    case D3DBLEND_DESTCOLOR: for (int i = 0; i < 4; ++i) out[i] = dst[i]; break;
    case D3DBLEND_INVDESTCOLOR: for (int i = 0; i < 4; ++i) out[i] = 1.0f - dst[i]; break;
    case D3DBLEND_SRCALPHASAT: {
      const float s = std::min(src[3], 1.0f - dst[3]);
      out[0] = out[1] = out[2] = s;
      out[3] = 1.0f;
      break;
    }
    case D3DBLEND_BLENDFACTOR: for (int i = 0; i < 4; ++i) out[i] = constant[i]; break;
    case D3DBLEND_INVBLENDFACTOR: for (int i = 0; i < 4; ++i) out[i] = 1.0f - constant[i]; break;
    case D3DBLEND_ONE:
    default: for (int i = 0; i < 4; ++i) out[i] = 1.0f; break;
  }
}

float blend_op(DWORD op, float s, float d) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return s - d;
    case D3DBLENDOP_REVSUBTRACT: return d - s;
    case D3DBLENDOP_MIN: return std::min(s, d);
    case D3DBLENDOP_MAX: return std::max(s, d);
    default: return s + d;
  }
}

// A channel in [0, 1] as 8 bits; NaN as 0.
uint32_t to8(float x) {
  x = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
  return static_cast<uint32_t>(x * 255.0f + 0.5f);
}

// A clip-space vertex with its varyings.
struct CV {
  float clip[4];
  float v[kVaryings];
  float psize;
};

CV lerp(const CV& a, const CV& b, float t) {
  CV o;
  for (int i = 0; i < 4; ++i) o.clip[i] = a.clip[i] + (b.clip[i] - a.clip[i]) * t;
  for (int i = 0; i < kVaryings; ++i) o.v[i] = a.v[i] + (b.v[i] - a.v[i]) * t;
  o.psize = a.psize + (b.psize - a.psize) * t;
  return o;
}

// Sutherland-Hodgman against one plane (dot(plane, clip) >= 0 inside).
int clip_polygon(const CV* in, int n, const float plane[4], CV* out) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const CV& a = in[i];
    const CV& b = in[(i + 1) % n];
    const float da = plane[0] * a.clip[0] + plane[1] * a.clip[1] + plane[2] * a.clip[2] + plane[3] * a.clip[3];
    const float db = plane[0] * b.clip[0] + plane[1] * b.clip[1] + plane[2] * b.clip[2] + plane[3] * b.clip[3];
    if (da >= 0.0f) out[m++] = a;
    if ((da >= 0.0f) != (db >= 0.0f)) out[m++] = lerp(a, b, da / (da - db));
  }
  return m;
}

// ---- Four pixels at once ----------------------------------------------------------------------
//
// The draws of the plain program (program_pixel_plain) into a 32-bit colour
// target without stencil, sampling a 32-bit 2-D texture with wrapping (at
// a power of two) or clamped addresses or none, are drawn four pixels of a
// row at a time: each lane does the scalar path's arithmetic, operation for
// operation (the library builds without contraction), so every pixel is
// the one the scalar path makes, bit for bit. Anything else, and the last
// pixels of a row, take the scalar path.

// One mip level as the four-wide sampler reads it.
struct WideLevel {
  const uint8_t* base;
  size_t pitch;
  int w, h;
  float wf, hf;
};

// The levels a primitive reads (its level of detail is fixed).
struct WideLevels {
  bool ok;  // the levels can be read four wide
  bool linear;
  bool two;  // a second level, weighted t
  float t;
  WideLevel a, b;
};

// A draw's fixed part of the four-wide path.
struct WideDraw {
  const SamplerBinding* sampler;  // null: the colour alone (a white texel)
  bool opaque_texture;            // X8R8G8B8: alpha 1 after filtering
  DWORD address_u, address_v;
  bool has_mul, has_add, bloom;
  float mul[4], add[4];
  bool depth_test, depth_write;
  DWORD depth_func;
  bool alpha_test;
  DWORD alpha_func;
  int alpha_ref;
  bool blend, separate;
  DWORD src_blend, dst_blend, op, src_blend_alpha, dst_blend_alpha, op_alpha;
  float constant[4];
  DWORD mask;
  bool read_target;
  bool opaque_target;  // X8R8G8B8: the target's alpha reads as 1
  // The levels of the last level of detail asked for.
  bool levels_known;
  uint32_t levels_lod;
  WideLevels levels;
};

// Everything one draw needs while it fills pixels.
struct DrawContext {
  const Device::State* st;
  DrawPrograms programs;
  Surface* target;
  Image* colour;
  D3DFORMAT colour_format;
  UINT colour_bytes;
  Image* depth;  // D24S8, or null
  int x0, y0, x1, y1;  // the viewport inside the target, in pixels
  float vx, vy, vw, vh, minz, maxz;
  uint64_t passed;
  // The varyings the pixel program reads (the others are not interpolated)
  // and the pixel's values; unread ones hold NaN through the draw.
  int reads[kVaryings];
  int read_count;
  float vary[kVaryings];
  bool wide;  // the draw takes the four-wide path
  WideDraw wd;
  uint64_t four_wide;  // groups drawn so
};

// Writes one pixel through the depth, stencil, alpha, blend and mask
// stages. z in [0, 1]; varyings(v) fills the pixel's varyings, called only
// once the depth and stencil tests have passed.
template <typename Varyings>
inline void shade_pixel(DrawContext& c, int x, int y, float z, Varyings&& varyings, float lod, bool front) {
  const DWORD* rs = c.st->rs;
  uint8_t* dp = nullptr;
  uint32_t dv = 0;
  uint32_t stencil = 0;
  uint32_t new_stencil = 0;
  bool write_depth = false;
  bool write_stencil = false;
  if (c.depth != nullptr) {
    dp = c.depth->bytes.data() + static_cast<size_t>(y) * c.depth->pitch + static_cast<size_t>(x) * 4;
    std::memcpy(&dv, dp, 4);
    // Rounded to nearest, halves away from zero (x + 0.5 is exact below
    // 2^24); a NaN depth quantises to 0.
    const float zc = std::clamp(z, 0.0f, 1.0f);
    const uint32_t zq = zc == zc ? static_cast<uint32_t>(static_cast<double>(zc) * 16777215.0 + 0.5) : 0u;
    const uint32_t zd = dv >> 8;
    stencil = dv & 0xFF;
    const bool ztest = rs[D3DRS_ZENABLE] != 0;
    const bool zpass = !ztest || compare(rs[D3DRS_ZFUNC], zq, zd);
    bool spass = true;
    if (rs[D3DRS_STENCILENABLE] != 0) {
      const bool ccw = !front && rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
      const DWORD func = rs[ccw ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC];
      const uint32_t mask = rs[D3DRS_STENCILMASK] & 0xFF;
      const uint32_t ref = rs[D3DRS_STENCILREF] & 0xFF;
      spass = compare(func, ref & mask, stencil & mask);
      const DWORD op = !spass ? rs[ccw ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL]
                       : !zpass ? rs[ccw ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL]
                                : rs[ccw ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS];
      const uint32_t wm = rs[D3DRS_STENCILWRITEMASK] & 0xFF;
      new_stencil = (stencil & ~wm) | (stencil_op(op, stencil, ref) & wm);
      write_stencil = new_stencil != stencil;
    }
    if (!spass || !zpass) {
      if (write_stencil) {
        dv = (dv & 0xFFFFFF00u) | new_stencil;
        std::memcpy(dp, &dv, 4);
      }
      return;
    }
    if (ztest && rs[D3DRS_ZWRITEENABLE] != 0) {
      dv = (zq << 8) | (dv & 0xFF);
      write_depth = true;
    }
  }
  varyings(c.vary);
  float src[4];
  program_pixel(c.programs, c.vary, lod, x, y, src);
  if (rs[D3DRS_ALPHATESTENABLE] != 0 &&
      !compare(rs[D3DRS_ALPHAFUNC], to8(src[3]), rs[D3DRS_ALPHAREF] & 0xFF)) {
    return;
  }
  ++c.passed;
  if (dp != nullptr && (write_depth || write_stencil)) {
    if (write_stencil) dv = (dv & 0xFFFFFF00u) | new_stencil;
    std::memcpy(dp, &dv, 4);
  }
  const DWORD mask = rs[D3DRS_COLORWRITEENABLE] & 0xF;
  if (mask == 0 || c.colour == nullptr) return;
  const Image& im = *c.colour;
  uint8_t* cp = c.colour->bytes.data() + static_cast<size_t>(y) * im.pitch;
  const D3DFORMAT f = c.colour_format;
  if (f == D3DFMT_R32F) {
    std::memcpy(cp + static_cast<size_t>(x) * 4, &src[0], 4);
    return;
  }
  cp += static_cast<size_t>(x) * c.colour_bytes;
  // The target's colour is read only when something uses it: blending, or
  // a channel the mask keeps. An opaque draw of every channel writes
  // without reading.
  float dst[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (rs[D3DRS_ALPHABLENDENABLE] != 0 || mask != 0xF) {
    Rgba old;
    if (f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8) {
      uint32_t t;
      std::memcpy(&t, cp, 4);
      constexpr float k = 1.0f / 255.0f;
      old = {static_cast<float>((t >> 16) & 0xFF) * k, static_cast<float>((t >> 8) & 0xFF) * k,
             static_cast<float>(t & 0xFF) * k, f == D3DFMT_X8R8G8B8 ? 1.0f : static_cast<float>(t >> 24) * k};
    } else {
      old = texel_read(f, im, static_cast<UINT>(x), static_cast<UINT>(y));
    }
    dst[0] = old.r;
    dst[1] = old.g;
    dst[2] = old.b;
    dst[3] = old.a;
  }
  float outc[4] = {src[0], src[1], src[2], src[3]};
  if (rs[D3DRS_ALPHABLENDENABLE] != 0) {
    const DWORD bf = rs[D3DRS_BLENDFACTOR];
    const float constant[4] = {static_cast<float>((bf >> 16) & 0xFF) / 255.0f,
                               static_cast<float>((bf >> 8) & 0xFF) / 255.0f, static_cast<float>(bf & 0xFF) / 255.0f,
                               static_cast<float>(bf >> 24) / 255.0f};
    for (int i = 0; i < 4; ++i) src[i] = std::clamp(src[i], 0.0f, 1.0f);
    float sf[4];
    float df[4];
    DWORD sb = rs[D3DRS_SRCBLEND];
    DWORD db = rs[D3DRS_DESTBLEND];
    if (sb == D3DBLEND_BOTHSRCALPHA) {
      sb = D3DBLEND_SRCALPHA;
      db = D3DBLEND_INVSRCALPHA;
    } else if (sb == D3DBLEND_BOTHINVSRCALPHA) {
      sb = D3DBLEND_INVSRCALPHA;
      db = D3DBLEND_SRCALPHA;
    }
    blend_factor(sb, src, dst, constant, sf);
    blend_factor(db, src, dst, constant, df);
    for (int i = 0; i < 3; ++i) outc[i] = blend_op(rs[D3DRS_BLENDOP], src[i] * sf[i], dst[i] * df[i]);
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0) {
      float sa[4];
      float da[4];
      blend_factor(rs[D3DRS_SRCBLENDALPHA], src, dst, constant, sa);
      blend_factor(rs[D3DRS_DESTBLENDALPHA], src, dst, constant, da);
      outc[3] = blend_op(rs[D3DRS_BLENDOPALPHA], src[3] * sa[3], dst[3] * da[3]);
    } else {
      outc[3] = blend_op(rs[D3DRS_BLENDOP], src[3] * sf[3], dst[3] * df[3]);
    }
  }
  for (int i = 0; i < 4; ++i) {
    if ((mask & (1u << i)) == 0) outc[i] = dst[i];
  }
  const uint32_t argb = (to8(outc[3]) << 24) | (to8(outc[0]) << 16) | (to8(outc[1]) << 8) | to8(outc[2]);
  switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      std::memcpy(cp, &argb, 4);
      break;
    case D3DFMT_R5G6B5: {
      const uint32_t v16 = (((argb >> 19) & 31) << 11) | (((argb >> 10) & 63) << 5) | ((argb >> 3) & 31);
      cp[0] = static_cast<uint8_t>(v16);
      cp[1] = static_cast<uint8_t>(v16 >> 8);
      break;
    }
    case D3DFMT_A8:
      cp[0] = static_cast<uint8_t>(argb >> 24);
      break;
    case D3DFMT_L8:
      cp[0] = static_cast<uint8_t>(argb >> 16);
      break;
    case D3DFMT_A8L8:
      cp[0] = static_cast<uint8_t>(argb >> 16);
      cp[1] = static_cast<uint8_t>(argb >> 24);
      break;
    default:
      break;
  }
}

// A screen-space vertex: position in pixels (8 bits of sub-pixel), depth,
// 1/w and the varyings over w.
struct SV {
  int64_t x, y;  // 24.8 fixed point
  float z;
  float inv_w;
  float v[kVaryings];
};

constexpr int kSub = 256;

// The vertex on screen in fixed point. False, and *s untouched, when it
// has no place there: a NaN position passes every clip plane, and so does
// one at w = 0 on the near plane (a draw scaled to nothing: its matrix all
// zeros); either would wrap the fixed-point coordinates. Counted.
bool to_screen(const DrawContext& c, const CV& p, SV* s) {
  constexpr float kGuard = 1.0e6f;  // pixels, far beyond the clip's guard band
  const float w = p.clip[3];
  const float iw = 1.0f / w;
  const float nx = p.clip[0] * iw;
  const float ny = p.clip[1] * iw;
  const float nz = p.clip[2] * iw;
  const float sx = c.vx + (1.0f + nx) * c.vw * 0.5f;
  const float sy = c.vy + (1.0f - ny) * c.vh * 0.5f;
  if (!(std::fabs(sx) < kGuard && std::fabs(sy) < kGuard)) {
    ++raster_stats().unplaceable;
    return false;
  }
  s->x = static_cast<int64_t>(std::lround(static_cast<double>(sx) * kSub));
  s->y = static_cast<int64_t>(std::lround(static_cast<double>(sy) * kSub));
  s->z = c.minz + nz * (c.maxz - c.minz);
  s->inv_w = iw;
  for (int i = 0; i < kVaryings; ++i) s->v[i] = p.v[i] * iw;
  return true;
}

// The per-primitive mip level: log2 of the larger screen gradient of the
// first texture coordinates in texels (affine across the triangle).
float triangle_lod(const DrawContext& c, const SV& a, const SV& b, const SV& d, const CV& ca, const CV& cb,
                   const CV& cd) {
  if (c.programs.first_sampler < 0) return 0.0f;
  const SamplerBinding& s = c.programs.samplers[c.programs.first_sampler];
  if (!s.bound) return 0.0f;
  const float tw = static_cast<float>(s.store->images[0].width);
  const float th = static_cast<float>(s.store->images[0].height);
  const float x1 = static_cast<float>(b.x - a.x) / kSub;
  const float y1 = static_cast<float>(b.y - a.y) / kSub;
  const float x2 = static_cast<float>(d.x - a.x) / kSub;
  const float y2 = static_cast<float>(d.y - a.y) / kSub;
  const float det = x1 * y2 - x2 * y1;
  if (det == 0.0f) return 0.0f;
  const float u1 = (cb.v[kU0] - ca.v[kU0]) * tw;
  const float u2 = (cd.v[kU0] - ca.v[kU0]) * tw;
  const float v1 = (cb.v[kV0] - ca.v[kV0]) * th;
  const float v2 = (cd.v[kV0] - ca.v[kV0]) * th;
  const float dudx = (u1 * y2 - u2 * y1) / det;
  const float dudy = (u2 * x1 - u1 * x2) / det;
  const float dvdx = (v1 * y2 - v2 * y1) / det;
  const float dvdy = (v2 * x1 - v1 * x2) / det;
  const float rho = std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy);
  if (rho <= 0.0f) return 0.0f;
  return 0.5f * std::log2(rho);
}

// ---- Four pixels at once: the functions ---------------------------------------------------------

// The scalar level choice of the sampler (programs.cpp, sample_face) for
// the primitive's level of detail, and whether its levels can be read four
// wide: 32-bit texels in storage, no border, a wrap only at a power of two.
WideLevels wide_levels(const WideDraw& wd, float lod) {
  WideLevels out{};
  const SamplerBinding& s = *wd.sampler;
  TextureStore* ts = s.store;
  lod += 0.0f;
  const bool minify = lod > 0.0f;
  const DWORD filter = minify ? s.states[D3DSAMP_MINFILTER] : s.states[D3DSAMP_MAGFILTER];
  out.linear = filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC;
  const DWORD mip = s.states[D3DSAMP_MIPFILTER];
  const float top = static_cast<float>(ts->levels - 1);
  const float base = static_cast<float>(s.states[D3DSAMP_MAXMIPLEVEL]);
  float l = lod > 0.0f ? lod : 0.0f;
  if (l < base) l = base;
  if (l > top) l = top;
  UINT first = 0;
  UINT second = 0;
  if (mip == D3DTEXF_NONE || ts->levels == 1) {
    first = static_cast<UINT>(base < top ? base : top);
  } else if (mip == D3DTEXF_POINT) {
    first = static_cast<UINT>(std::floor(l + 0.5f));
  } else {
    first = static_cast<UINT>(std::floor(l));
    second = first + 1 < ts->levels ? first + 1 : first;
    out.t = l - static_cast<float>(first);
    out.two = !(out.t == 0.0f || second == first);
  }
  auto level = [&](UINT n, WideLevel* lv) {
    const Image& im = *ts->image(0, n);
    const int w = static_cast<int>(im.width);
    const int h = static_cast<int>(im.height);
    if (im.lazy || w <= 0 || h <= 0) return false;
    if (wd.address_u == D3DTADDRESS_WRAP && (w & (w - 1)) != 0) return false;
    if (wd.address_v == D3DTADDRESS_WRAP && (h & (h - 1)) != 0) return false;
    *lv = WideLevel{im.bytes.data(), im.pitch, w, h, static_cast<float>(w), static_cast<float>(h)};
    return true;
  };
  out.ok = level(first, &out.a) && (!out.two || level(second, &out.b));
  return out;
}

#if defined(__SSE2__)

struct V4 {
  __m128 c[4];  // red, green, blue, alpha of four pixels
};

inline __m128 select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
inline __m128i select_i(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// std::floor of each lane, as a float and as an integer (the lanes hold
// whole texels' worth of range: |x| below 2^24 + 1).
inline __m128 floor4(__m128 x, __m128i* whole) {
  __m128i i = _mm_cvttps_epi32(x);
  const __m128 f = _mm_cvtepi32_ps(i);
  const __m128 above = _mm_cmpgt_ps(f, x);
  i = _mm_add_epi32(i, _mm_castps_si128(above));  // minus one where truncation went up
  *whole = i;
  return _mm_sub_ps(f, _mm_and_ps(above, _mm_set1_ps(1.0f)));
}

// The sampler's texel coordinate: NaN reads texel 0, far outside is held.
inline __m128 texel_coordinate4(__m128 c, float size) {
  constexpr float kHeld = 16777216.0f;
  __m128 x = _mm_mul_ps(c, _mm_set1_ps(size));
  x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
  x = _mm_max_ps(x, _mm_set1_ps(-kHeld));
  return _mm_min_ps(x, _mm_set1_ps(kHeld));
}

inline __m128i address4(__m128i i, int size, DWORD mode) {
  if (mode == D3DTADDRESS_WRAP) return _mm_and_si128(i, _mm_set1_epi32(size - 1));
  // Clamped.
  const __m128i top = _mm_set1_epi32(size - 1);
  i = _mm_andnot_si128(_mm_cmplt_epi32(i, _mm_setzero_si128()), i);
  return select_i(_mm_cmpgt_epi32(i, top), top, i);
}

// Four 32-bit texels' channels in [0, 1] (alpha as stored).
inline void texels4(__m128i words, V4* out) {
  constexpr float k = 1.0f / 255.0f;
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128 kk = _mm_set1_ps(k);
  out->c[0] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, 16), byte)), kk);
  out->c[1] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, 8), byte)), kk);
  out->c[2] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(words, byte)), kk);
  out->c[3] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(words, 24)), kk);
}

inline __m128 mix(__m128 p, __m128 q, __m128 t) { return _mm_add_ps(p, _mm_mul_ps(_mm_sub_ps(q, p), t)); }

// One level, four pixels: sample_level's 32-bit path lane by lane.
inline void sample_level4(const WideDraw& wd, const WideLevel& lv, bool linear, __m128 u, __m128 v, V4* out) {
  const __m128 x = texel_coordinate4(u, lv.wf);
  const __m128 y = texel_coordinate4(v, lv.hf);
  alignas(16) int32_t x0[4], x1[4], y0[4], y1[4];
  alignas(16) uint32_t a[4], b[4], c[4], d[4];
  if (!linear) {
    __m128i ix;
    __m128i iy;
    floor4(x, &ix);
    floor4(y, &iy);
    _mm_store_si128(reinterpret_cast<__m128i*>(x0), address4(ix, lv.w, wd.address_u));
    _mm_store_si128(reinterpret_cast<__m128i*>(y0), address4(iy, lv.h, wd.address_v));
    for (int l = 0; l < 4; ++l) {
      std::memcpy(&a[l], lv.base + static_cast<size_t>(y0[l]) * lv.pitch + static_cast<size_t>(x0[l]) * 4, 4);
    }
    texels4(_mm_load_si128(reinterpret_cast<const __m128i*>(a)), out);
    return;
  }
  const __m128 fx = _mm_sub_ps(x, _mm_set1_ps(0.5f));
  const __m128 fy = _mm_sub_ps(y, _mm_set1_ps(0.5f));
  __m128i ix;
  __m128i iy;
  const __m128 tx = _mm_sub_ps(fx, floor4(fx, &ix));
  const __m128 ty = _mm_sub_ps(fy, floor4(fy, &iy));
  const __m128i one = _mm_set1_epi32(1);
  _mm_store_si128(reinterpret_cast<__m128i*>(x0), address4(ix, lv.w, wd.address_u));
  _mm_store_si128(reinterpret_cast<__m128i*>(x1), address4(_mm_add_epi32(ix, one), lv.w, wd.address_u));
  _mm_store_si128(reinterpret_cast<__m128i*>(y0), address4(iy, lv.h, wd.address_v));
  _mm_store_si128(reinterpret_cast<__m128i*>(y1), address4(_mm_add_epi32(iy, one), lv.h, wd.address_v));
  for (int l = 0; l < 4; ++l) {
    const uint8_t* r0 = lv.base + static_cast<size_t>(y0[l]) * lv.pitch;
    const uint8_t* r1 = lv.base + static_cast<size_t>(y1[l]) * lv.pitch;
    std::memcpy(&a[l], r0 + static_cast<size_t>(x0[l]) * 4, 4);
    std::memcpy(&b[l], r0 + static_cast<size_t>(x1[l]) * 4, 4);
    std::memcpy(&c[l], r1 + static_cast<size_t>(x0[l]) * 4, 4);
    std::memcpy(&d[l], r1 + static_cast<size_t>(x1[l]) * 4, 4);
  }
  V4 ta;
  V4 tb;
  V4 tc;
  V4 td;
  texels4(_mm_load_si128(reinterpret_cast<const __m128i*>(a)), &ta);
  texels4(_mm_load_si128(reinterpret_cast<const __m128i*>(b)), &tb);
  texels4(_mm_load_si128(reinterpret_cast<const __m128i*>(c)), &tc);
  texels4(_mm_load_si128(reinterpret_cast<const __m128i*>(d)), &td);
  for (int k = 0; k < 4; ++k) out->c[k] = mix(mix(ta.c[k], tb.c[k], tx), mix(tc.c[k], td.c[k], tx), ty);
}

// blend_factor, four pixels.
inline void factor4(DWORD f, const V4& src, const V4& dst, const float constant[4], V4* out) {
  const __m128 one = _mm_set1_ps(1.0f);
  switch (f) {
    case D3DBLEND_ZERO: for (__m128& o : out->c) o = _mm_setzero_ps(); break;
    case D3DBLEND_SRCCOLOR: *out = src; break;
    case D3DBLEND_INVSRCCOLOR: for (int i = 0; i < 4; ++i) out->c[i] = _mm_sub_ps(one, src.c[i]); break;
    case D3DBLEND_SRCALPHA: for (__m128& o : out->c) o = src.c[3]; break;
    case D3DBLEND_INVSRCALPHA: for (__m128& o : out->c) o = _mm_sub_ps(one, src.c[3]); break;
    case D3DBLEND_DESTALPHA: for (__m128& o : out->c) o = dst.c[3]; break;
    case D3DBLEND_INVDESTALPHA: for (__m128& o : out->c) o = _mm_sub_ps(one, dst.c[3]); break;
    case D3DBLEND_DESTCOLOR: *out = dst; break;
    case D3DBLEND_INVDESTCOLOR: for (int i = 0; i < 4; ++i) out->c[i] = _mm_sub_ps(one, dst.c[i]); break;
    case D3DBLEND_SRCALPHASAT: {
      // std::min(src alpha, 1 - dst alpha): the second where it is less.
      const __m128 s = _mm_min_ps(_mm_sub_ps(one, dst.c[3]), src.c[3]);
      out->c[0] = out->c[1] = out->c[2] = s;
      out->c[3] = one;
      break;
    }
    case D3DBLEND_BLENDFACTOR: for (int i = 0; i < 4; ++i) out->c[i] = _mm_set1_ps(constant[i]); break;
    case D3DBLEND_INVBLENDFACTOR: for (int i = 0; i < 4; ++i) out->c[i] = _mm_set1_ps(1.0f - constant[i]); break;
    case D3DBLEND_ONE:
    default: for (__m128& o : out->c) o = one; break;
  }
}

// blend_op, four pixels.
inline __m128 op4(DWORD op, __m128 s, __m128 d) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return _mm_sub_ps(s, d);
    case D3DBLENDOP_REVSUBTRACT: return _mm_sub_ps(d, s);
    case D3DBLENDOP_MIN: return _mm_min_ps(d, s);  // std::min(s, d): d where d < s
    case D3DBLENDOP_MAX: return _mm_max_ps(d, s);  // std::max(s, d): d where s < d
    default: return _mm_add_ps(s, d);
  }
}

// compare(), four lanes of values below 2^31.
inline __m128i compare4(DWORD func, __m128i a, __m128i b) {
  const __m128i all = _mm_set1_epi32(-1);
  switch (func) {
    case D3DCMP_NEVER: return _mm_setzero_si128();
    case D3DCMP_LESS: return _mm_cmplt_epi32(a, b);
    case D3DCMP_EQUAL: return _mm_cmpeq_epi32(a, b);
    case D3DCMP_LESSEQUAL: return _mm_xor_si128(_mm_cmpgt_epi32(a, b), all);
    case D3DCMP_GREATER: return _mm_cmpgt_epi32(a, b);
    case D3DCMP_NOTEQUAL: return _mm_xor_si128(_mm_cmpeq_epi32(a, b), all);
    case D3DCMP_GREATEREQUAL: return _mm_xor_si128(_mm_cmplt_epi32(a, b), all);
    default: return all;
  }
}

// to8() of four lanes: clamped to [0, 1] (NaN as 0), times 255, plus a half.
inline __m128i to8x4(__m128 x) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 held = select(_mm_cmplt_ps(x, one), x, one);
  const __m128 v = _mm_and_ps(_mm_cmpgt_ps(x, _mm_setzero_ps()), held);
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
}

// The scalar path's barycentrics of four pixels: each edge function, exact
// as an integer, in double times the reciprocal area, then rounded to float.
inline __m128 barycentric4(int64_t w, int64_t step, double inv_area) {
  const __m128d lo = _mm_set_pd(static_cast<double>(w + step), static_cast<double>(w));
  const __m128d hi = _mm_set_pd(static_cast<double>(w + 3 * step), static_cast<double>(w + 2 * step));
  const __m128d k = _mm_set1_pd(inv_area);
  return _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(lo, k)), _mm_cvtpd_ps(_mm_mul_pd(hi, k)));
}

// Lanes set in a mask of four, by the mask.
constexpr uint64_t kLaneCounts = 0x4332322132212110ull;

// Up to four pixels of a row, x to x + count - 1, through shade_pixel's
// stages for the plain program; w are the edge functions at x. The lanes
// past count write nothing; where they would lie past the end of the row,
// the row's words pass through a copy.
inline void wide_quad(DrawContext& c, const WideLevels& lv, int x, int y, int count, const int64_t w[3],
                      const int64_t steps[3], double inv_area, const SV& v0, const SV& v1, const SV& v2) {
  const WideDraw& wd = c.wd;
  const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
  __m128i live = _mm_cmplt_epi32(lane, _mm_set1_epi32(count));
  const bool copied = count < 4 && x + 4 > static_cast<int>(c.colour->width);
  alignas(16) uint8_t depth_copy[16];
  alignas(16) uint8_t colour_copy[16];
  const __m128 b0 = barycentric4(w[0], steps[0], inv_area);
  const __m128 b1 = barycentric4(w[1], steps[1], inv_area);
  const __m128 b2 = barycentric4(w[2], steps[2], inv_area);
  auto interpolate = [&](float a, float b, float d) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, _mm_set1_ps(a)), _mm_mul_ps(b1, _mm_set1_ps(b))),
                      _mm_mul_ps(b2, _mm_set1_ps(d)));
  };
  uint8_t* dp = nullptr;
  uint8_t* depth_row = nullptr;
  __m128i dv = _mm_setzero_si128();
  __m128i zq = _mm_setzero_si128();
  if (c.depth != nullptr) {
    depth_row = c.depth->bytes.data() + static_cast<size_t>(y) * c.depth->pitch + static_cast<size_t>(x) * 4;
    dp = depth_row;
    if (copied) {
      std::memcpy(depth_copy, depth_row, static_cast<size_t>(count) * 4);
      dp = depth_copy;
    }
    dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dp));
    // z clamped to [0, 1] (NaN kept, then 0), rounded to 24 bits in double.
    const __m128 z = interpolate(v0.z, v1.z, v2.z);
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 zc = select(_mm_cmplt_ps(z, _mm_setzero_ps()), _mm_setzero_ps(), z);
    zc = select(_mm_cmplt_ps(one, zc), one, zc);
    const __m128d scale = _mm_set1_pd(16777215.0);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(zc), scale), half));
    const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(zc, zc)), scale), half));
    zq = _mm_and_si128(_mm_unpacklo_epi64(lo, hi), _mm_castps_si128(_mm_cmpord_ps(zc, zc)));
    if (wd.depth_test) live = _mm_and_si128(live, compare4(wd.depth_func, zq, _mm_srli_epi32(dv, 8)));
    if (_mm_movemask_epi8(live) == 0) return;
  }
  // The varyings the plain program reads.
  const __m128 iw = interpolate(v0.inv_w, v1.inv_w, v2.inv_w);
  const __m128 wv = _mm_and_ps(_mm_div_ps(_mm_set1_ps(1.0f), iw), _mm_cmpneq_ps(iw, _mm_setzero_ps()));
  auto varying = [&](int i) { return _mm_mul_ps(interpolate(v0.v[i], v1.v[i], v2.v[i]), wv); };
  V4 t;
  if (wd.sampler == nullptr) {
    for (__m128& k : t.c) k = _mm_set1_ps(1.0f);
  } else {
    const __m128 u = varying(kU0);
    const __m128 v = varying(kV0);
    sample_level4(wd, lv.a, lv.linear, u, v, &t);
    if (wd.opaque_texture) t.c[3] = _mm_set1_ps(1.0f);
    if (lv.two) {
      V4 second;
      sample_level4(wd, lv.b, lv.linear, u, v, &second);
      if (wd.opaque_texture) second.c[3] = _mm_set1_ps(1.0f);
      const __m128 weight = _mm_set1_ps(lv.t);
      for (int k = 0; k < 4; ++k) t.c[k] = mix(t.c[k], second.c[k], weight);
    }
  }
  V4 src;
  for (int k = 0; k < 4; ++k) {
    src.c[k] = _mm_mul_ps(t.c[k], varying(kColR + k));
    if (wd.has_mul) src.c[k] = _mm_mul_ps(src.c[k], _mm_set1_ps(wd.mul[k]));
  }
  if (wd.bloom) {
    for (int k = 0; k < 3; ++k) src.c[k] = _mm_mul_ps(src.c[k], src.c[3]);
  }
  if (wd.has_add) {
    for (int k = 0; k < 4; ++k) src.c[k] = _mm_add_ps(src.c[k], _mm_set1_ps(wd.add[k]));
  }
  if (wd.alpha_test) {
    live = _mm_and_si128(live, compare4(wd.alpha_func, to8x4(src.c[3]), _mm_set1_epi32(wd.alpha_ref)));
  }
  const int lanes = _mm_movemask_ps(_mm_castsi128_ps(live));
  if (lanes == 0) return;
  c.passed += (kLaneCounts >> (4 * lanes)) & 0xF;
  if (dp != nullptr && wd.depth_write) {
    const __m128i written = _mm_or_si128(_mm_slli_epi32(zq, 8), _mm_and_si128(dv, _mm_set1_epi32(0xFF)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), select_i(live, written, dv));
    if (copied) std::memcpy(depth_row, depth_copy, static_cast<size_t>(count) * 4);
  }
  if (wd.mask == 0) return;
  uint8_t* const colour_row =
      c.colour->bytes.data() + static_cast<size_t>(y) * c.colour->pitch + static_cast<size_t>(x) * 4;
  uint8_t* cp = colour_row;
  if (copied) {
    std::memcpy(colour_copy, colour_row, static_cast<size_t>(count) * 4);
    cp = colour_copy;
  }
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cp));
  V4 dst;
  if (wd.read_target) {
    texels4(old, &dst);
    if (wd.opaque_target) dst.c[3] = _mm_set1_ps(1.0f);
  } else {
    for (__m128& k : dst.c) k = _mm_setzero_ps();
  }
  V4 out = src;
  if (wd.blend) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    for (__m128& k : src.c) {
      // std::clamp(v, 0, 1): NaN stays.
      k = select(_mm_cmplt_ps(k, zero), zero, k);
      k = select(_mm_cmplt_ps(one, k), one, k);
    }
    V4 sf;
    V4 df;
    factor4(wd.src_blend, src, dst, wd.constant, &sf);
    factor4(wd.dst_blend, src, dst, wd.constant, &df);
    for (int k = 0; k < 3; ++k) out.c[k] = op4(wd.op, _mm_mul_ps(src.c[k], sf.c[k]), _mm_mul_ps(dst.c[k], df.c[k]));
    if (wd.separate) {
      V4 sa;
      V4 da;
      factor4(wd.src_blend_alpha, src, dst, wd.constant, &sa);
      factor4(wd.dst_blend_alpha, src, dst, wd.constant, &da);
      out.c[3] = op4(wd.op_alpha, _mm_mul_ps(src.c[3], sa.c[3]), _mm_mul_ps(dst.c[3], da.c[3]));
    } else {
      out.c[3] = op4(wd.op, _mm_mul_ps(src.c[3], sf.c[3]), _mm_mul_ps(dst.c[3], df.c[3]));
    }
  }
  for (int k = 0; k < 4; ++k) {
    if ((wd.mask & (1u << k)) == 0) out.c[k] = dst.c[k];
  }
  const __m128i argb = _mm_or_si128(
      _mm_or_si128(_mm_slli_epi32(to8x4(out.c[3]), 24), _mm_slli_epi32(to8x4(out.c[0]), 16)),
      _mm_or_si128(_mm_slli_epi32(to8x4(out.c[1]), 8), to8x4(out.c[2])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cp), select_i(live, argb, old));
  if (copied) std::memcpy(colour_row, colour_copy, static_cast<size_t>(count) * 4);
}

#endif

// The draw's fixed part of the four-wide path; false when the draw cannot
// take it.
bool wide_setup(DrawContext& c) {
#if defined(__SSE2__)
  const DWORD* rs = c.st->rs;
  const DrawPrograms& p = c.programs;
  WideDraw& wd = c.wd;
  wd = WideDraw{};
  if (!program_pixel_plain(p)) return false;
  if (c.colour_format != D3DFMT_A8R8G8B8 && c.colour_format != D3DFMT_X8R8G8B8) return false;
  if (c.colour == nullptr || c.colour->bytes.empty()) return false;
  if (c.depth != nullptr && rs[D3DRS_STENCILENABLE] != 0) return false;
  if (p.first_sampler >= 0 && p.samplers[p.first_sampler].bound) {
    const SamplerBinding& sb = p.samplers[p.first_sampler];
    if (sb.store == nullptr || sb.store->type != D3DRTYPE_TEXTURE) return false;
    if (sb.store->format != D3DFMT_A8R8G8B8 && sb.store->format != D3DFMT_X8R8G8B8) return false;
    wd.address_u = sb.states[D3DSAMP_ADDRESSU];
    wd.address_v = sb.states[D3DSAMP_ADDRESSV];
    for (const DWORD a : {wd.address_u, wd.address_v}) {
      if (a != D3DTADDRESS_WRAP && a != D3DTADDRESS_CLAMP) return false;
    }
    wd.sampler = &sb;
    wd.opaque_texture = sb.store->format == D3DFMT_X8R8G8B8;
  }
  const float(*k)[4] = c.st->ps_constants;
  wd.has_mul = p.colour_mul >= 0;
  wd.has_add = p.colour_add >= 0;
  for (int i = 0; i < 4; ++i) {
    wd.mul[i] = wd.has_mul ? k[p.colour_mul][i] : 1.0f;
    wd.add[i] = wd.has_add ? k[p.colour_add][i] : 0.0f;
  }
  wd.bloom = p.slot == 0 && (p.key & 0x10000) != 0;
  wd.depth_test = rs[D3DRS_ZENABLE] != 0;
  wd.depth_func = rs[D3DRS_ZFUNC];
  wd.depth_write = wd.depth_test && rs[D3DRS_ZWRITEENABLE] != 0;
  wd.alpha_test = rs[D3DRS_ALPHATESTENABLE] != 0;
  wd.alpha_func = rs[D3DRS_ALPHAFUNC];
  wd.alpha_ref = static_cast<int>(rs[D3DRS_ALPHAREF] & 0xFF);
  wd.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
  wd.separate = rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
  wd.src_blend = rs[D3DRS_SRCBLEND];
  wd.dst_blend = rs[D3DRS_DESTBLEND];
  if (wd.src_blend == D3DBLEND_BOTHSRCALPHA) {
    wd.src_blend = D3DBLEND_SRCALPHA;
    wd.dst_blend = D3DBLEND_INVSRCALPHA;
  } else if (wd.src_blend == D3DBLEND_BOTHINVSRCALPHA) {
    wd.src_blend = D3DBLEND_INVSRCALPHA;
    wd.dst_blend = D3DBLEND_SRCALPHA;
  }
  wd.op = rs[D3DRS_BLENDOP];
  wd.src_blend_alpha = rs[D3DRS_SRCBLENDALPHA];
  wd.dst_blend_alpha = rs[D3DRS_DESTBLENDALPHA];
  wd.op_alpha = rs[D3DRS_BLENDOPALPHA];
  const DWORD bf = rs[D3DRS_BLENDFACTOR];
  const float constant[4] = {static_cast<float>((bf >> 16) & 0xFF) / 255.0f, static_cast<float>((bf >> 8) & 0xFF) / 255.0f,
                             static_cast<float>(bf & 0xFF) / 255.0f, static_cast<float>(bf >> 24) / 255.0f};
  std::copy(constant, constant + 4, wd.constant);
  wd.mask = rs[D3DRS_COLORWRITEENABLE] & 0xF;
  wd.read_target = wd.blend || wd.mask != 0xF;
  wd.opaque_target = c.colour_format == D3DFMT_X8R8G8B8;
  return true;
#else
  (void)c;
  return false;
#endif
}

// The levels of the primitive's level of detail (kept for the next
// primitive of the same one).
const WideLevels& wide_levels_for(DrawContext& c, float lod) {
  WideDraw& wd = c.wd;
  uint32_t bits = 0;
  std::memcpy(&bits, &lod, 4);
  if (!wd.levels_known || wd.levels_lod != bits) {
    if (wd.sampler != nullptr) {
      wd.levels = wide_levels(wd, lod);
    } else {
      wd.levels = WideLevels{};
      wd.levels.ok = true;
    }
    wd.levels_known = true;
    wd.levels_lod = bits;
  }
  return wd.levels;
}

// Quotients rounded down and up, for a divisor above 0.
inline int64_t floor_div(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
inline int64_t ceil_div(int64_t n, int64_t d) { return -floor_div(-n, d); }

// Fills one screen triangle (top-left rule, sample at the pixel's integer
// position as the interface defines it), rows top to bottom.
void fill_triangle(DrawContext& c, const SV& a, const SV& b, const SV& d, float lod, bool front) {
  int64_t minx = std::min({a.x, b.x, d.x});
  int64_t maxx = std::max({a.x, b.x, d.x});
  int64_t miny = std::min({a.y, b.y, d.y});
  int64_t maxy = std::max({a.y, b.y, d.y});
  int px0 = static_cast<int>((minx + kSub - 1) / kSub);
  int px1 = static_cast<int>(maxx / kSub);
  int py0 = static_cast<int>((miny + kSub - 1) / kSub);
  int py1 = static_cast<int>(maxy / kSub);
  px0 = std::max(px0, c.x0);
  py0 = std::max(py0, c.y0);
  px1 = std::min(px1, c.x1 - 1);
  py1 = std::min(py1, c.y1 - 1);
  if (px0 > px1 || py0 > py1) return;
  // Edge functions over a counter-clockwise-made order (area > 0).
  const SV* v0 = &a;
  const SV* v1 = &b;
  const SV* v2 = &d;
  int64_t area = (v1->x - v0->x) * (v2->y - v0->y) - (v1->y - v0->y) * (v2->x - v0->x);
  if (area == 0) return;
  if (area < 0) {
    std::swap(v1, v2);
    area = -area;
  }
  struct Edge {
    int64_t a, b, c;
    bool top_left;
  };
  auto edge = [](const SV& p, const SV& q) {
    Edge e;
    e.a = p.y - q.y;
    e.b = q.x - p.x;
    e.c = p.x * q.y - p.y * q.x;
    // Inside, the edge function is positive. Screen y grows downwards, so a
    // left edge has the inside growing with x (a > 0) and a top edge, being
    // horizontal, has it growing with y (a = 0, b > 0).
    e.top_left = (e.a > 0) || (e.a == 0 && e.b > 0);
    return e;
  };
  const Edge e0 = edge(*v1, *v2);
  const Edge e1 = edge(*v2, *v0);
  const Edge e2 = edge(*v0, *v1);
  const double inv_area = 1.0 / static_cast<double>(area);
  // The edge functions step by their x coefficient along a row. A pixel is
  // inside an edge where its function is at least 0 (a top or left edge)
  // or 1 (any other): along a row that holds from or up to one pixel, so
  // each row's span is found by division and walked without tests.
  const Edge* edges[3] = {&e0, &e1, &e2};
  int64_t steps[3];
  int64_t least[3];
  for (int i = 0; i < 3; ++i) {
    steps[i] = edges[i]->a * kSub;
    least[i] = edges[i]->top_left ? 0 : 1;
  }
  const int64_t last = px1 - px0;
  // Four pixels at a time where the draw and the primitive's levels allow.
  const WideLevels* wide = nullptr;
  if (c.wide) {
    const WideLevels& lv = wide_levels_for(c, lod);
    if (lv.ok) wide = &lv;
  }
  // The varyings to interpolate, held where the pixel's writes cannot
  // reach them (the context's own would be read again for every one).
  int reads[kVaryings];
  const int read_count = c.read_count;
  std::copy(c.reads, c.reads + read_count, reads);
  for (int y = py0; y <= py1; ++y) {
    const int64_t sy = static_cast<int64_t>(y) * kSub;
    const int64_t sx0 = static_cast<int64_t>(px0) * kSub;
    int64_t w[3];
    int64_t from = 0;
    int64_t to = last;
    for (int i = 0; i < 3; ++i) {
      w[i] = edges[i]->a * sx0 + edges[i]->b * sy + edges[i]->c;
      // The pixels k steps along with w + k * step >= least.
      const int64_t need = least[i] - w[i];
      if (steps[i] > 0) {
        from = std::max(from, ceil_div(need, steps[i]));
      } else if (steps[i] < 0) {
        to = std::min(to, floor_div(-need, -steps[i]));
      } else if (need > 0) {
        to = -1;
      }
    }
    if (from > to) continue;
    // The next row's depth and colour are a page or more further on: asked
    // for now, they arrive while this row is drawn.
    if (y < py1) {
      const size_t next_x = static_cast<size_t>(px0 + from);
      if (c.depth != nullptr) {
        __builtin_prefetch(c.depth->bytes.data() + static_cast<size_t>(y + 1) * c.depth->pitch + next_x * 4);
      }
      if (c.colour != nullptr && !c.colour->bytes.empty()) {
        __builtin_prefetch(c.colour->bytes.data() + static_cast<size_t>(y + 1) * c.colour->pitch +
                           next_x * c.colour_bytes);
      }
    }
    int64_t w0 = w[0] + from * steps[0];
    int64_t w1 = w[1] + from * steps[1];
    int64_t w2 = w[2] + from * steps[2];
    const int x_end = px0 + static_cast<int>(to);
    int x = px0 + static_cast<int>(from);
#if defined(__SSE2__)
    if (wide != nullptr) {
      for (; x <= x_end; x += 4, w0 += 4 * steps[0], w1 += 4 * steps[1], w2 += 4 * steps[2]) {
        const int64_t at[3] = {w0, w1, w2};
        wide_quad(c, *wide, x, y, std::min(4, x_end - x + 1), at, steps, inv_area, *v0, *v1, *v2);
        ++c.four_wide;
      }
    }
#endif
    for (; x <= x_end; ++x, w0 += steps[0], w1 += steps[1], w2 += steps[2]) {
      const float b0 = static_cast<float>(static_cast<double>(w0) * inv_area);
      const float b1 = static_cast<float>(static_cast<double>(w1) * inv_area);
      const float b2 = static_cast<float>(static_cast<double>(w2) * inv_area);
      const float z = b0 * v0->z + b1 * v1->z + b2 * v2->z;
      auto varyings = [&](float* vary) {
        const float iw = b0 * v0->inv_w + b1 * v1->inv_w + b2 * v2->inv_w;
        const float wv = iw != 0.0f ? 1.0f / iw : 0.0f;
        for (int k = 0; k < read_count; ++k) {
          const int i = reads[k];
          vary[i] = (b0 * v0->v[i] + b1 * v1->v[i] + b2 * v2->v[i]) * wv;
        }
      };
      shade_pixel(c, x, y, z, varyings, lod, front);
    }
  }
}

// Clips a triangle, culls it and fills what remains.
void draw_triangle(DrawContext& c, const CV& a, const CV& b, const CV& d) {
  CV buf0[16];
  CV buf1[16];
  buf0[0] = a;
  buf0[1] = b;
  buf0[2] = d;
  int n = 3;
  // Near and far planes, a guard band at four viewports, user planes.
  const float planes[][4] = {{0, 0, 1, 0}, {0, 0, -1, 1}, {1, 0, 0, 4}, {-1, 0, 0, 4}, {0, 1, 0, 4}, {0, -1, 0, 4}};
  CV* in = buf0;
  CV* out = buf1;
  for (const auto& pl : planes) {
    n = clip_polygon(in, n, pl, out);
    std::swap(in, out);
    if (n < 3) return;
  }
  const DWORD enabled = c.st->rs[D3DRS_CLIPPLANEENABLE];
  for (int i = 0; i < 6; ++i) {
    if ((enabled & (1u << i)) == 0) continue;
    n = clip_polygon(in, n, c.st->clip_planes[i], out);
    std::swap(in, out);
    if (n < 3 || n > 14) return;
  }
  SV sv[16];
  for (int i = 0; i < n; ++i) {
    if (!to_screen(c, in[i], &sv[i])) return;
  }
  // Winding on screen (y down): clockwise is a positive signed area here.
  int64_t area = 0;
  for (int i = 1; i + 1 < n; ++i) {
    area += (sv[i].x - sv[0].x) * (sv[i + 1].y - sv[0].y) - (sv[i].y - sv[0].y) * (sv[i + 1].x - sv[0].x);
  }
  if (area == 0) return;
  const bool clockwise = area > 0;
  const DWORD cull = c.st->rs[D3DRS_CULLMODE];
  if ((cull == D3DCULL_CW && clockwise) || (cull == D3DCULL_CCW && !clockwise)) return;
  const bool front = cull == D3DCULL_CCW ? clockwise : (cull == D3DCULL_CW ? !clockwise : clockwise);
  const float lod = triangle_lod(c, sv[0], sv[1], sv[2], in[0], in[1], in[2]);
  ++raster_stats().triangles;
  for (int i = 1; i + 1 < n; ++i) fill_triangle(c, sv[0], sv[i], sv[i + 1], lod, front);
}

// A point sprite: a square of the point size centred on the point, its
// texture coordinates running 0-1 across it.
void draw_point(DrawContext& c, const CV& p) {
  if (p.clip[3] <= 0.0f || p.clip[2] < 0.0f || p.clip[2] > p.clip[3]) return;
  float size = p.psize > 0.0f ? p.psize : float_of(c.st->rs[D3DRS_POINTSIZE]);
  size = std::clamp(size, float_of(c.st->rs[D3DRS_POINTSIZE_MIN]), float_of(c.st->rs[D3DRS_POINTSIZE_MAX]));
  if (!(size > 0.0f)) return;
  SV centre;
  if (!to_screen(c, p, &centre)) return;
  const int64_t r = static_cast<int64_t>(std::lround(static_cast<double>(size) * 0.5 * kSub));
  SV q[4];
  const int64_t dx[4] = {-r, r, r, -r};
  const int64_t dy[4] = {-r, -r, r, r};
  const float u[4] = {0, 1, 1, 0};
  const float v[4] = {0, 0, 1, 1};
  const bool sprite = c.st->rs[D3DRS_POINTSPRITEENABLE] != 0;
  for (int i = 0; i < 4; ++i) {
    q[i] = centre;
    q[i].x += dx[i];
    q[i].y += dy[i];
    if (sprite) {
      q[i].v[kU0] = u[i] * centre.inv_w;
      q[i].v[kV0] = v[i] * centre.inv_w;
    }
  }
  ++raster_stats().points;
  float lod = 0.0f;
  if (sprite && c.programs.first_sampler >= 0 && c.programs.samplers[c.programs.first_sampler].bound) {
    const float tw = static_cast<float>(c.programs.samplers[c.programs.first_sampler].store->images[0].width);
    lod = std::log2(std::max(tw / size, 1e-6f));
  }
  fill_triangle(c, q[0], q[1], q[2], lod, true);
  fill_triangle(c, q[0], q[2], q[3], lod, true);
}

// A line: a quad one pixel wide along it.
void draw_line(DrawContext& c, const CV& a, const CV& b) {
  if (a.clip[3] <= 0.0f || b.clip[3] <= 0.0f) return;
  SV p;
  SV q;
  if (!to_screen(c, a, &p) || !to_screen(c, b, &q)) return;
  const double dx = static_cast<double>(q.x - p.x);
  const double dy = static_cast<double>(q.y - p.y);
  const double len = std::sqrt(dx * dx + dy * dy);
  if (len == 0.0) return;
  const auto ox = static_cast<int64_t>(std::lround(-dy / len * kSub * 0.5));
  const auto oy = static_cast<int64_t>(std::lround(dx / len * kSub * 0.5));
  SV s[4] = {p, q, q, p};
  s[0].x += ox;
  s[0].y += oy;
  s[1].x += ox;
  s[1].y += oy;
  s[2].x -= ox;
  s[2].y -= oy;
  s[3].x -= ox;
  s[3].y -= oy;
  fill_triangle(c, s[0], s[1], s[2], 0.0f, true);
  fill_triangle(c, s[0], s[2], s[3], 0.0f, true);
}

}  // namespace

uint64_t raster_draw(Device& device, D3DPRIMITIVETYPE type, bool indexed, int base_vertex, UINT min_index,
                     UINT vertices, UINT start_index, UINT primitives) {
  const Device::State& st = device.state();
  if (st.targets[0] == nullptr) return 0;
  DrawContext c{};
  c.st = &st;
  programs_resolve(st, shader_info(st.vs), shader_info(st.ps), &c.programs);
  c.read_count = program_pixel_reads(c.programs, c.reads);
  if (world().every_varying) {
    for (int i = 0; i < kVaryings; ++i) c.reads[i] = i;
    c.read_count = kVaryings;
  }
  std::fill(c.vary, c.vary + kVaryings, std::numeric_limits<float>::quiet_NaN());
  c.wide = false;
  c.target = static_cast<Surface*>(st.targets[0]);
  c.colour = c.target->image;
  c.colour_format = c.target->format;
  c.colour_bytes = format_info(c.colour_format).bytes;
  image_bytes(c.colour);
  if (st.depth != nullptr) {
    Surface* d = static_cast<Surface*>(st.depth);
    if (d->format == D3DFMT_D24S8 && d->image->width >= c.colour->width && d->image->height >= c.colour->height) {
      c.depth = d->image;
      image_bytes(c.depth);
    }
  }
  c.wide = world().raster_wide && wide_setup(c);
  const D3DVIEWPORT9& vp = st.viewport;
  c.vx = static_cast<float>(vp.X);
  c.vy = static_cast<float>(vp.Y);
  c.vw = static_cast<float>(vp.Width);
  c.vh = static_cast<float>(vp.Height);
  c.minz = vp.MinZ;
  c.maxz = vp.MaxZ;
  c.x0 = static_cast<int>(vp.X);
  c.y0 = static_cast<int>(vp.Y);
  c.x1 = static_cast<int>(std::min<UINT>(vp.X + vp.Width, c.colour->width));
  c.y1 = static_cast<int>(std::min<UINT>(vp.Y + vp.Height, c.colour->height));
  const std::vector<D3DVERTEXELEMENT9>& elements = declaration_elements(st.declaration);
  const BufferStore* ib = indexed ? &static_cast<IndexBuffer*>(st.indices)->store : nullptr;
  UINT count = 0;
  switch (type) {
    case D3DPT_POINTLIST: count = primitives; break;
    case D3DPT_LINELIST: count = primitives * 2; break;
    case D3DPT_LINESTRIP: count = primitives + 1; break;
    case D3DPT_TRIANGLELIST: count = primitives * 3; break;
    default: count = primitives + 2; break;
  }
  // Each vertex once: the draw's vertices are shaded into a scratch list
  // indexed from the lowest vertex read.
  static std::vector<CV> shaded;
  static std::vector<uint8_t> done;
  const int64_t first = indexed ? static_cast<int64_t>(base_vertex) + min_index : base_vertex;
  const UINT span = indexed ? vertices : count;
  if (shaded.size() < span) {
    shaded.resize(span);
    done.resize(span);
  }
  std::fill(done.begin(), done.begin() + span, 0);
  auto vertex = [&](UINT k) -> const CV& {
    UINT at = k;
    if (indexed) {
      uint16_t v = 0;
      std::memcpy(&v, ib->bytes + (static_cast<size_t>(start_index) + k) * 2, 2);
      at = v >= min_index ? v - min_index : 0;
      if (at >= span) at = span - 1;
    }
    if (done[at] == 0) {
      VertexIn in;
      fetch_vertex(st, elements, first + at, &in);
      VertexOut out;
      program_vertex(c.programs, in, &out);
      CV& cv = shaded[at];
      std::memcpy(cv.clip, out.clip, sizeof(cv.clip));
      std::memcpy(cv.v, out.v, sizeof(cv.v));
      cv.psize = out.psize;
      done[at] = 1;
    }
    return shaded[at];
  };
  for (UINT i = 0; i < primitives; ++i) {
    switch (type) {
      case D3DPT_POINTLIST:
        draw_point(c, vertex(i));
        break;
      case D3DPT_LINELIST:
        draw_line(c, vertex(2 * i), vertex(2 * i + 1));
        break;
      case D3DPT_LINESTRIP:
        draw_line(c, vertex(i), vertex(i + 1));
        break;
      case D3DPT_TRIANGLELIST:
        draw_triangle(c, vertex(3 * i), vertex(3 * i + 1), vertex(3 * i + 2));
        break;
      case D3DPT_TRIANGLESTRIP:
        if ((i & 1) == 0) {
          draw_triangle(c, vertex(i), vertex(i + 1), vertex(i + 2));
        } else {
          draw_triangle(c, vertex(i + 1), vertex(i), vertex(i + 2));
        }
        break;
      case D3DPT_TRIANGLEFAN:
        draw_triangle(c, vertex(0), vertex(i + 1), vertex(i + 2));
        break;
    }
  }
  RasterStats& s = raster_stats();
  ++s.draws;
  s.pixels += c.passed;
  s.four_wide += c.four_wide;
  return c.passed;
}

}  // namespace plat::gfx
