// Reference programs of the shader families and texture sampling (see
// programs.h; docs/pictures.md has the table per family).
#include "platform/gfx/programs.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/gfx/raster.h"

namespace plat::gfx {

namespace {

float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// The register a shader declares under the name (the family prefix aside:
// declared names end with the short name), or -1.
int find_constant(const harness::GfxShaderInfo& info, const char* suffix) {
  const size_t n = std::strlen(suffix);
  for (const harness::GfxShaderConstant& c : info.constants) {
    if (c.set != 0 || c.name.size() < n) continue;
    if (c.name.compare(c.name.size() - n, n, suffix) == 0) return static_cast<int>(c.first);
  }
  return -1;
}

bool ends_with(std::string_view name, std::string_view tail) {
  return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
}

// The number of registers the shader declares under the name, or 0.
int constant_count(const harness::GfxShaderInfo& info, const char* suffix) {
  const size_t n = std::strlen(suffix);
  for (const harness::GfxShaderConstant& c : info.constants) {
    if (c.set != 0 || c.name.size() < n) continue;
    if (c.name.compare(c.name.size() - n, n, suffix) == 0) return static_cast<int>(c.count);
  }
  return 0;
}

uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One 565 colour of a compressed block as 8-bit channels.
void unpack565(uint32_t c, int out[3]) {
  const int r = static_cast<int>((c >> 11) & 31);
  const int g = static_cast<int>((c >> 5) & 63);
  const int b = static_cast<int>(c & 31);
  out[0] = (r << 3) | (r >> 2);
  out[1] = (g << 2) | (g >> 4);
  out[2] = (b << 3) | (b >> 2);
}

// The colour part of a DXT block at texel (x, y) inside it.
void dxt_colour(const uint8_t* block, int x, int y, bool dxt1, int rgba[4]) {
  const uint32_t c0 = static_cast<uint32_t>(block[0] | (block[1] << 8));
  const uint32_t c1 = static_cast<uint32_t>(block[2] | (block[3] << 8));
  int a[3];
  int b[3];
  unpack565(c0, a);
  unpack565(c1, b);
  const uint32_t bits = rd32(block + 4);
  const uint32_t code = (bits >> (2 * (4 * y + x))) & 3;
  rgba[3] = 255;
  for (int k = 0; k < 3; ++k) {
    if (code == 0) {
      rgba[k] = a[k];
    } else if (code == 1) {
      rgba[k] = b[k];
    } else if (c0 > c1 || !dxt1) {
      rgba[k] = code == 2 ? (2 * a[k] + b[k]) / 3 : (a[k] + 2 * b[k]) / 3;
    } else {
      rgba[k] = code == 2 ? (a[k] + b[k]) / 2 : 0;
    }
  }
  if (dxt1 && c0 <= c1 && code == 3) rgba[3] = 0;
}

// An interpolated 8-bit channel block (DXT5 alpha, ATI1/ATI2) at (x, y).
int dxt_channel(const uint8_t* block, int x, int y) {
  const int a0 = block[0];
  const int a1 = block[1];
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  const int code = static_cast<int>((bits >> (3 * (4 * y + x))) & 7);
  if (code == 0) return a0;
  if (code == 1) return a1;
  if (a0 > a1) return ((8 - code) * a0 + (code - 1) * a1) / 7;
  if (code == 6) return 0;
  if (code == 7) return 255;
  return ((6 - code) * a0 + (code - 1) * a1) / 5;
}

}  // namespace

Rgba texel_read(D3DFORMAT format, const Image& im, UINT x, UINT y, UINT z) {
  const uint8_t* base = im.bytes.data() + static_cast<size_t>(z) * im.slice;
  if (im.lazy) base = im.fill;  // one value everywhere
  auto at = [&](UINT bytes) {
    return im.lazy ? base : base + static_cast<size_t>(y) * im.pitch + static_cast<size_t>(x) * bytes;
  };
  auto block = [&](UINT bytes) { return base + static_cast<size_t>(y / 4) * im.pitch + static_cast<size_t>(x / 4) * bytes; };
  constexpr float k = 1.0f / 255.0f;
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
      const uint32_t v = rd32(at(4));
      const float a = format == D3DFMT_X8R8G8B8 ? 1.0f : static_cast<float>(v >> 24) * k;
      return {static_cast<float>((v >> 16) & 0xFF) * k, static_cast<float>((v >> 8) & 0xFF) * k,
              static_cast<float>(v & 0xFF) * k, a};
    }
    case D3DFMT_R5G6B5: {
      const uint8_t* p = at(2);
      int c[3];
      unpack565(static_cast<uint32_t>(p[0] | (p[1] << 8)), c);
      return {static_cast<float>(c[0]) * k, static_cast<float>(c[1]) * k, static_cast<float>(c[2]) * k, 1.0f};
    }
    case D3DFMT_A8:
      return {0.0f, 0.0f, 0.0f, static_cast<float>(*at(1)) * k};
    case D3DFMT_L8: {
      const float l = static_cast<float>(*at(1)) * k;
      return {l, l, l, 1.0f};
    }
    case D3DFMT_A8L8: {
      const uint8_t* p = at(2);
      const float l = static_cast<float>(p[0]) * k;
      return {l, l, l, static_cast<float>(p[1]) * k};
    }
    case D3DFMT_R32F: {
      float f;
      std::memcpy(&f, at(4), 4);
      return {f, 1.0f, 1.0f, 1.0f};
    }
    case D3DFMT_D24S8: {
      const uint32_t v = rd32(at(4));
      const float d = static_cast<float>(v >> 8) / 16777215.0f;
      return {d, d, d, 1.0f};
    }
    case D3DFMT_DXT1:
    case D3DFMT_DXT3:
    case D3DFMT_DXT5:
    case D3DFMT_XGXR: {
      if (im.lazy) return {0.8f, 0.8f, 0.8f, 0.8f};
      const bool dxt1 = format == D3DFMT_DXT1;
      const uint8_t* b = block(dxt1 ? 8 : 16);
      int c[4];
      dxt_colour(dxt1 ? b : b + 8, static_cast<int>(x & 3), static_cast<int>(y & 3), dxt1, c);
      if (format == D3DFMT_DXT3) {
        const int nib = (b[(4 * (y & 3) + (x & 3)) / 2] >> (4 * ((x & 3) & 1))) & 15;
        c[3] = nib * 17;
      } else if (!dxt1) {
        c[3] = dxt_channel(b, static_cast<int>(x & 3), static_cast<int>(y & 3));
      }
      if (format == D3DFMT_XGXR) return {static_cast<float>(c[3]) * k, static_cast<float>(c[1]) * k, 0.0f, 1.0f};
      return {static_cast<float>(c[0]) * k, static_cast<float>(c[1]) * k, static_cast<float>(c[2]) * k,
              static_cast<float>(c[3]) * k};
    }
    case D3DFMT_ATI1:
    case D3DFMT_ATI2: {
      if (im.lazy) return {0.5f, 0.5f, 0.5f, 1.0f};
      const bool two = format == D3DFMT_ATI2;
      const uint8_t* b = block(two ? 16 : 8);
      const float r = static_cast<float>(dxt_channel(b, static_cast<int>(x & 3), static_cast<int>(y & 3))) * k;
      const float g = two ? static_cast<float>(dxt_channel(b + 8, static_cast<int>(x & 3), static_cast<int>(y & 3))) * k
                          : r;
      return {r, g, two ? 0.0f : r, 1.0f};
    }
    default:
      return {1.0f, 0.0f, 1.0f, 1.0f};  // an unknown format shows magenta
  }
}

namespace {

// The texel coordinate for one axis under an address mode; -1 for the
// border.
// Always inlined (four calls a bilinear fetch; the compiler kept it a call).
__attribute__((always_inline)) inline int address(int i, int size, DWORD mode) {
  if (mode == D3DTADDRESS_WRAP && (size & (size - 1)) == 0) return i & (size - 1);
  switch (mode) {
    case D3DTADDRESS_WRAP:
    default: {
      const int m = i % size;
      return m < 0 ? m + size : m;
    }
    case D3DTADDRESS_MIRROR: {
      const int period = 2 * size;
      int m = i % period;
      if (m < 0) m += period;
      return m < size ? m : period - 1 - m;
    }
    case D3DTADDRESS_MIRRORONCE: {
      const int a = i < 0 ? -i - 1 : i;
      return a >= size ? size - 1 : a;
    }
    case D3DTADDRESS_CLAMP:
      return i < 0 ? 0 : (i >= size ? size - 1 : i);
    case D3DTADDRESS_BORDER:
      return i < 0 || i >= size ? -1 : i;
  }
}

Rgba border_colour(DWORD c) {
  constexpr float k = 1.0f / 255.0f;
  return {static_cast<float>((c >> 16) & 0xFF) * k, static_cast<float>((c >> 8) & 0xFF) * k,
          static_cast<float>(c & 0xFF) * k, static_cast<float>(c >> 24) * k};
}

// Four channels at once (r, g, b, a). Each lane does the scalar
// arithmetic it stands for, one IEEE operation each (the library builds
// without contraction), so a vector result is bit for bit the scalar one.
typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

typedef uint8_t U8x4 __attribute__((vector_size(4)));

// The 32-bit colour formats' texel as RGBA in [0, 1] (alpha as stored:
// sample_level makes an opaque format's 1 once, after filtering). The
// word's bytes in memory are blue, green, red, alpha: widened at once and
// put in channel order.
inline F4 argb_texel(const uint8_t* p) {
  constexpr float k = 1.0f / 255.0f;
#if defined(__SSE2__)
  // Widened by interleaving with zeros (the compiler makes a byte at a
  // time of the portable form below).
  int32_t word;
  std::memcpy(&word, p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i bgra = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
  const __m128i rgba = _mm_shuffle_epi32(bgra, _MM_SHUFFLE(3, 0, 1, 2));
  return F4(_mm_cvtepi32_ps(rgba)) * k;
#else
  U8x4 bytes;
  std::memcpy(&bytes, p, 4);
  const I4 bgra = __builtin_convertvector(bytes, I4);
  const I4 rgba = __builtin_shufflevector(bgra, bgra, 2, 1, 0, 3);
  return __builtin_convertvector(rgba, F4) * k;
#endif
}

#if defined(__SSE2__)
// Two neighbouring 32-bit texels as argb_texel makes each.
inline void argb_pair(const uint8_t* p, F4* first, F4* second) {
  constexpr float k = 1.0f / 255.0f;
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i halves = _mm_unpacklo_epi8(words, zero);
  const __m128i one = _mm_shuffle_epi32(_mm_unpacklo_epi16(halves, zero), _MM_SHUFFLE(3, 0, 1, 2));
  const __m128i two = _mm_shuffle_epi32(_mm_unpackhi_epi16(halves, zero), _MM_SHUFFLE(3, 0, 1, 2));
  *first = F4(_mm_cvtepi32_ps(one)) * k;
  *second = F4(_mm_cvtepi32_ps(two)) * k;
}
#endif

inline F4 f4_of(const Rgba& c) { return F4{c.r, c.g, c.b, c.a}; }

inline F4 mix4(F4 p, F4 q, float t) { return p + (q - p) * t; }

// A texture coordinate in texels. One with no value (NaN) reads texel 0,
// and one far outside the texture is held where a float still counts
// whole texels, so the texel's index is always a defined integer.
inline float texel_coordinate(float c, int size) {
  const float x = c * static_cast<float>(size);
  if (!(x == x)) return 0.0f;
  constexpr float kHeld = 16777216.0f;
  return x < -kHeld ? -kHeld : (x > kHeld ? kHeld : x);
}

// One filtered sample of one level of one face.
// Always inlined: the trilinear filter's two fetches are compiled in place,
// not called.
__attribute__((always_inline)) inline F4 sample_level(const SamplerBinding& s, Image& im, float u, float v,
                                                     bool linear) {
  const int w = static_cast<int>(im.width);
  const int h = static_cast<int>(im.height);
  const DWORD au = s.states[D3DSAMP_ADDRESSU];
  const DWORD av = s.states[D3DSAMP_ADDRESSV];
  const D3DFORMAT format = s.store->format;
  // The common case without a border: 32-bit texels read in place.
  if ((format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8) && !im.lazy && au != D3DTADDRESS_BORDER &&
      av != D3DTADDRESS_BORDER) {
    // An opaque format's alpha is 1 in every texel, and any blend of 1s is
    // exactly 1 (1 + 0 * t), so it is set once on the result.
    const bool opaque = format == D3DFMT_X8R8G8B8;
    const uint8_t* base = im.bytes.data();
    auto texel = [&](int x, int y) {
      return argb_texel(base + static_cast<size_t>(y) * im.pitch + static_cast<size_t>(x) * 4);
    };
    const float x = texel_coordinate(u, w);
    const float y = texel_coordinate(v, h);
    if (!linear) {
      F4 r = texel(address(static_cast<int>(std::floor(x)), w, au), address(static_cast<int>(std::floor(y)), h, av));
      if (opaque) r[3] = 1.0f;
      return r;
    }
    const float fx = x - 0.5f;
    const float fy = y - 0.5f;
    const float x0 = std::floor(fx);
    const float y0 = std::floor(fy);
    const float tx = fx - x0;
    const float ty = fy - y0;
    const int ix = static_cast<int>(x0);
    const int iy = static_cast<int>(y0);
    const int ax0 = address(ix, w, au);
    const int ax1 = address(ix + 1, w, au);
    const int ay0 = address(iy, h, av);
    const int ay1 = address(iy + 1, h, av);
    F4 a;
    F4 b;
    F4 c;
    F4 d;
#if defined(__SSE2__)
    if (ax1 == ax0 + 1) {
      // Neighbours in memory: each row's pair in one load.
      argb_pair(base + static_cast<size_t>(ay0) * im.pitch + static_cast<size_t>(ax0) * 4, &a, &b);
      argb_pair(base + static_cast<size_t>(ay1) * im.pitch + static_cast<size_t>(ax0) * 4, &c, &d);
    } else
#endif
    {
      a = texel(ax0, ay0);
      b = texel(ax1, ay0);
      c = texel(ax0, ay1);
      d = texel(ax1, ay1);
    }
    F4 r = mix4(mix4(a, b, tx), mix4(c, d, tx), ty);
    if (opaque) r[3] = 1.0f;
    return r;
  }
  auto fetch = [&](int x, int y) {
    const int ax = address(x, w, au);
    const int ay = address(y, h, av);
    if (ax < 0 || ay < 0) return f4_of(border_colour(s.states[D3DSAMP_BORDERCOLOR]));
    return f4_of(texel_read(s.store->format, im, static_cast<UINT>(ax), static_cast<UINT>(ay)));
  };
  const float x = texel_coordinate(u, w);
  const float y = texel_coordinate(v, h);
  if (!linear) return fetch(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
  const float fx = x - 0.5f;
  const float fy = y - 0.5f;
  const float x0 = std::floor(fx);
  const float y0 = std::floor(fy);
  const float tx = fx - x0;
  const float ty = fy - y0;
  const int ix = static_cast<int>(x0);
  const int iy = static_cast<int>(y0);
  const F4 a = fetch(ix, iy);
  const F4 b = fetch(ix + 1, iy);
  const F4 c = fetch(ix, iy + 1);
  const F4 d = fetch(ix + 1, iy + 1);
  return mix4(mix4(a, b, tx), mix4(c, d, tx), ty);
}

// Mip levels and filters: point or linear within a level (magnification
// below lod 0), none, point or linear between levels.
void sample_face(const SamplerBinding& s, UINT face, float u, float v, float lod, float out[4]) {
  TextureStore* ts = s.store;
  lod += 0.0f;
  const bool minify = lod > 0.0f;
  const DWORD filter = minify ? s.states[D3DSAMP_MINFILTER] : s.states[D3DSAMP_MAGFILTER];
  const bool linear = filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC;
  const DWORD mip = s.states[D3DSAMP_MIPFILTER];
  const float top = static_cast<float>(ts->levels - 1);
  const float base = static_cast<float>(s.states[D3DSAMP_MAXMIPLEVEL]);
  float l = lod > 0.0f ? lod : 0.0f;  // no level of detail (NaN) reads the base
  if (l < base) l = base;
  if (l > top) l = top;
  F4 r;
  if (mip == D3DTEXF_NONE || ts->levels == 1) {
    const UINT level = static_cast<UINT>(base < top ? base : top);
    r = sample_level(s, *ts->image(face, level), u, v, linear);
  } else if (mip == D3DTEXF_POINT) {
    r = sample_level(s, *ts->image(face, static_cast<UINT>(std::floor(l + 0.5f))), u, v, linear);
  } else {
    const UINT l0 = static_cast<UINT>(std::floor(l));
    const UINT l1 = l0 + 1 < ts->levels ? l0 + 1 : l0;
    const float t = l - static_cast<float>(l0);
    const F4 a = sample_level(s, *ts->image(face, l0), u, v, linear);
    if ((t == 0.0f || l1 == l0) && ts->format != D3DFMT_R32F) {
      // The next level weighs nothing (or is this one): a texel of any
      // format but the float one is finite, so a + (b - a) * 0 is a, bit
      // for bit, and b need not be read.
      r = a;
    } else {
      const F4 b = sample_level(s, *ts->image(face, l1), u, v, linear);
      r = mix4(a, b, t);
    }
  }
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
  out[3] = r[3];
}

}  // namespace

void texture_sample(const SamplerBinding& s, float u, float v, float lod, float out[4]) {
  if (!s.bound || s.store == nullptr) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    return;
  }
  if (s.store->type == D3DRTYPE_CUBETEXTURE) {
    const float dir[3] = {u * 2.0f - 1.0f, 1.0f - v * 2.0f, 1.0f};
    texture_sample_cube(s, dir, lod, out);
    return;
  }
  // A volume texture is sampled in its first slice (the colour grading
  // table's; docs/pictures.md).
  sample_face(s, 0, u, v, lod, out);
}

void texture_sample_cube(const SamplerBinding& s, const float dir[3], float lod, float out[4]) {
  if (!s.bound || s.store == nullptr || s.store->faces != 6) {
    texture_sample(s, dir[0] * 0.5f + 0.5f, 0.5f - dir[1] * 0.5f, lod, out);
    return;
  }
  // The major axis picks the face; the other two give its coordinates.
  const float ax = std::fabs(dir[0]);
  const float ay = std::fabs(dir[1]);
  const float az = std::fabs(dir[2]);
  UINT face;
  float sc;
  float tc;
  float ma;
  if (ax >= ay && ax >= az) {
    face = dir[0] >= 0.0f ? 0 : 1;
    sc = dir[0] >= 0.0f ? -dir[2] : dir[2];
    tc = -dir[1];
    ma = ax;
  } else if (ay >= az) {
    face = dir[1] >= 0.0f ? 2 : 3;
    sc = dir[0];
    tc = dir[1] >= 0.0f ? dir[2] : -dir[2];
    ma = ay;
  } else {
    face = dir[2] >= 0.0f ? 4 : 5;
    sc = dir[2] >= 0.0f ? dir[0] : -dir[0];
    tc = -dir[1];
    ma = az;
  }
  if (ma <= 0.0f) ma = 1.0f;
  sample_face(s, face, (sc / ma + 1.0f) * 0.5f, (tc / ma + 1.0f) * 0.5f, lod, out);
}

void programs_resolve(const Device::State& st, const harness::GfxShaderInfo& vs, const harness::GfxShaderInfo& ps,
                      DrawPrograms* p) {
  p->slot = ps.slot;
  p->key = ps.key;
  p->st = &st;
  p->local_to_clip = find_constant(vs, "vsu_LocalToClipMat");
  p->skin_mats = find_constant(vs, "vsu_SkinMats");
  // The family's colour register: ProShade's colour, the uber family's
  // uniform or unlit colour, Resample's scale and offset.
  p->colour_mul = -1;
  p->colour_add = -1;
  const char* const muls[] = {"psu_color", "psu_uniColor", "psu_unlitColor", "psu_colorScale"};
  for (const char* m : muls) {
    if (p->colour_mul < 0) p->colour_mul = find_constant(ps, m);
  }
  p->colour_add = find_constant(ps, "psu_colorOffset");
  p->sd_colour = find_constant(ps, "psu_sdColor");
  p->text_distance = p->sd_colour >= 0;
  p->fog_colour = find_constant(ps, "psu_fogColor");
  p->pixel_to_uv = find_constant(ps, "psu_pixelToUVScaleOffset");
  p->merge_uv = find_constant(ps, "psu_mergeUVScaleOffset");
  p->merge_scale0 = find_constant(ps, "psu_mergeColor0Scale");
  p->merge_scale1 = find_constant(ps, "psu_mergeColor1Scale");
  const bool resample = ps.slot == 0;
  p->filter_uv0 = resample ? find_constant(vs, "vsu_filterUV0ScaleOffset") : -1;
  p->filter_weights = resample ? find_constant(ps, "psu_filterWeights") : -1;
  p->filter_maps = p->filter_weights >= 0 ? find_constant(ps, "psu_filterUV0ToUVNScaleOffset") : -1;
  p->filter_fetches = 1;
  if (p->filter_maps >= 0) {
    const int maps = constant_count(ps, "psu_filterUV0ToUVNScaleOffset");
    p->filter_fetches = 1 + (maps < 3 ? maps : 3);
    if (p->filter_maps + p->filter_fetches - 1 > static_cast<int>(kD3DPixelConstants)) p->filter_maps = -1;
  }
  if (p->filter_weights + 1 >= static_cast<int>(kD3DPixelConstants)) p->filter_weights = -1;
  if (p->filter_maps < 0) p->filter_fetches = 1;
  p->merge_map = -1;
  for (const harness::GfxShaderSampler& sm : ps.samplers) {
    const std::string_view n(sm.name);
    if (n.size() >= 12 && n.substr(n.size() - 12) == "pss_mergeMap") p->merge_map = static_cast<int>(sm.reg);
  }
  p->cube_colour = find_constant(ps, "psu_Cube_color");
  p->eye_pos = find_constant(vs, "vsu_eyePos");
  p->pos_uv_scale = p->local_to_clip < 0 && ps.slot == 1 ? find_constant(vs, "vsu_posAndUVScale") : -1;
  p->cube_map = -1;
  for (const harness::GfxShaderSampler& sm : ps.samplers) {
    if (sm.type == 1 && p->cube_map < 0) p->cube_map = static_cast<int>(sm.reg);
  }
  // The uber family's light and fog.
  const bool uber = ps.slot == 4;
  auto uber_reg = [&](const harness::GfxShaderInfo& info, const char* name) { return uber ? find_constant(info, name) : -1; };
  p->normal_mat = uber_reg(vs, "vsu_normLocalToViewMat");
  if (p->normal_mat < 0) p->normal_mat = uber_reg(vs, "vsu_NormLocalToWorldMat");
  p->local_to_eye = uber_reg(vs, "vsu_localToEyeMat");
  p->fog_pair = uber_reg(vs, "vsu_fog_scaleBias");
  p->ground_plane = uber_reg(vs, "vsu_localGroundPlane");
  p->vs_sun_dir = uber_reg(vs, "vsu_negWorldSunLightDir");
  p->sun_dir = uber_reg(ps, "psu_negWorldSunLightDir");
  if (p->sun_dir < 0) p->sun_dir = uber_reg(ps, "psu_negViewSunLightDir");
  p->sun_colour = uber_reg(ps, "psu_sunLightColor");
  p->ambient_colour = uber_reg(ps, "psu_ambientLightColor");
  p->specular = uber_reg(ps, "psu_specularColorAndPower");
  p->uber_fog_colour = uber_reg(ps, "psu_fog_color");
  p->ground_light = uber_reg(ps, "psu_groundLightColor");
  p->ground_fog = uber_reg(ps, "psu_groundFogColorDelta");
  p->fog_overlay = uber && (ps.key & 0x400) != 0 ? 1 : 0;
  p->rim_args = uber_reg(ps, "psu_rimLightArgs");
  p->fabric_sheen = uber_reg(ps, "psu_Fabric_lightSheen");
  p->fabric_emissive = uber_reg(ps, "psu_Fabric_emissiveColor");
  p->point_count = 0;
  for (int i = 0; i < 7; ++i) {
    char centre[48];
    char colour[48];
    std::snprintf(centre, sizeof(centre), "psu_Light_Point%d_centerAndRecipRadius", i);
    std::snprintf(colour, sizeof(colour), "psu_Light_Point%d_color", i);
    const int a = uber_reg(ps, centre);
    const int b = uber_reg(ps, colour);
    if (a < 0 || b < 0) break;
    p->point_centre[i] = a;
    p->point_colour[i] = b;
    p->point_count = i + 1;
  }
  p->local_to_map = uber_reg(vs, "vsu_Shadow_localToMap0Mat");
  p->pcf_args = uber_reg(ps, "psu_Shadow_pcfArgs");
  p->shadow_map = -1;
  if (uber) {
    for (const harness::GfxShaderSampler& sm : ps.samplers) {
      if (ends_with(sm.name, "pss_Shadow_map") && sm.reg < 16) p->shadow_map = static_cast<int>(sm.reg);
    }
  }
  // Key bits 2-5 name the pass variant; 2 is the depth pass that draws the
  // casters into the shadow map.
  p->shadow_caster = uber && ((ps.key >> 2) & 15) == 2;
  p->depth_biases = p->shadow_caster ? find_constant(ps, "psu_linDepthBiases") : -1;
  p->led_halo = ps.slot == 7 ? find_constant(vs, "vsu_halo_scaleCoeffs") : -1;
  p->led_sphere = ps.slot == 7 ? find_constant(vs, "vsu_sphere_scaleCoeffs") : -1;
  p->led_colour_mat = ps.slot == 7 ? find_constant(ps, "psu_uniColorMat") : -1;
  if (p->led_colour_mat + 2 >= static_cast<int>(kD3DPixelConstants)) p->led_colour_mat = -1;
  p->first_sampler = -1;
  for (auto& s : p->samplers) s = SamplerBinding{false, 0, nullptr, nullptr};
  for (const harness::GfxShaderSampler& sm : ps.samplers) {
    if (sm.reg >= 16) continue;
    SamplerBinding& b = p->samplers[sm.reg];
    b.type = sm.type;
    b.states = st.ss[sm.reg];
    b.store = texture_store(st.textures[sm.reg]);
    b.bound = b.store != nullptr;
    // Sampled levels have storage (a target sampled later holds its texels).
    if (b.bound) {
      for (Image& im : b.store->images) image_bytes(&im);
    }
    if (sm.type == 1) continue;  // a cube map is read by direction
    // The uber family's surface colour is its colour map alone (its other
    // samplers are normals, specular, the shadow map and light ramps).
    if (uber && !ends_with(sm.name, "pss_colorMap")) continue;
    if (p->first_sampler < 0 || static_cast<int>(sm.reg) < p->first_sampler) p->first_sampler = static_cast<int>(sm.reg);
  }
}

void program_vertex(const DrawPrograms& p, const VertexIn& in, VertexOut* out) {
  const float(*c)[4] = p.st->vs_constants;
  float pos[4] = {in.pos[0], in.pos[1], in.pos[2], in.pos[3]};
  // Skinning: the weighted sum of the bones' 3x4 rows (three registers a
  // bone from g_engine_vsu_SkinMats).
  if (p.skin_mats >= 0 && in.has_blend) {
    float s[3] = {0.0f, 0.0f, 0.0f};
    float total = 0.0f;
    for (int k = 0; k < 4; ++k) {
      const float wgt = in.blend_weight[k];
      if (wgt == 0.0f) continue;
      const int bone = static_cast<int>(in.blend_index[k]);
      const int r = p.skin_mats + 3 * bone;
      if (bone < 0 || r + 2 >= static_cast<int>(kD3DVertexConstants)) continue;
      for (int i = 0; i < 3; ++i) {
        s[i] += wgt * (c[r + i][0] * pos[0] + c[r + i][1] * pos[1] + c[r + i][2] * pos[2] + c[r + i][3] * pos[3]);
      }
      total += wgt;
    }
    if (total > 0.0f) {
      pos[0] = s[0];
      pos[1] = s[1];
      pos[2] = s[2];
      pos[3] = 1.0f;
    }
  }
  if (p.local_to_clip >= 0) {
    const int m = p.local_to_clip;
    for (int i = 0; i < 4; ++i) {
      out->clip[i] = c[m + i][0] * pos[0] + c[m + i][1] * pos[1] + c[m + i][2] * pos[2] + c[m + i][3] * pos[3];
    }
  } else if (p.pos_uv_scale >= 0) {
    const float* k = c[p.pos_uv_scale];
    out->clip[0] = pos[0] * k[0];
    out->clip[1] = pos[1] * k[1];
    out->clip[2] = 0.0f;
    out->clip[3] = 1.0f;
  } else {
    // Drawn without a transform: the positions are in clip space already.
    for (int i = 0; i < 4; ++i) out->clip[i] = pos[i];
  }
  for (int i = 0; i < 4; ++i) out->v[kColR + i] = in.has_colour ? in.colour[i] : 1.0f;
  if (in.has_uv[0]) {
    out->v[kU0] = in.uv[0][0];
    out->v[kV0] = in.uv[0][1];
  } else {
    // A position-only screen pass reads its source where it covers.
    const float w = out->clip[3] != 0.0f ? out->clip[3] : 1.0f;
    out->v[kU0] = out->clip[0] / w * 0.5f + 0.5f;
    out->v[kV0] = 0.5f - out->clip[1] / w * 0.5f;
  }
  if (p.filter_uv0 >= 0) {
    const float* k = c[p.filter_uv0];
    out->v[kU0] = out->v[kU0] * k[0] + k[2];
    out->v[kV0] = out->v[kV0] * k[1] + k[3];
  }
  if (p.pos_uv_scale >= 0) {
    out->v[kU0] *= c[p.pos_uv_scale][2];
    out->v[kV0] *= c[p.pos_uv_scale][3];
  }
  out->v[kU1] = in.has_uv[1] ? in.uv[1][0] : out->v[kU0];
  out->v[kV1] = in.has_uv[1] ? in.uv[1][1] : out->v[kV0];
  out->v[kFog] = 0.0f;
  // The direction a cube map is read along: from the eye to the vertex.
  for (int i = 0; i < 3; ++i) out->v[kExtra0 + i] = pos[i] - (p.eye_pos >= 0 ? c[p.eye_pos][i] : 0.0f);
  out->psize = in.has_psize ? in.psize : 0.0f;
  // The LED cells: a point's size falls with its distance (the clip w),
  // at most the largest size; a sphere's is its diameter.
  if ((p.led_halo >= 0 || p.led_sphere >= 0) && out->clip[3] > 0.0f) {
    const float* k = c[p.led_halo >= 0 ? p.led_halo : p.led_sphere];
    float size = p.led_halo >= 0 ? k[0] / out->clip[3] : 2.0f * k[0] * k[2] / out->clip[3];
    if (k[1] > 0.0f && size > k[1]) size = k[1];
    out->psize = size;
  }
  // The uber family: the normal through its normal matrix, the eye vector
  // (the eye-relative position), the fog factor f = x |e| + y of the fog
  // pair (unclamped) and the ground factor (the ground plane at the
  // position).
  for (int i = 0; i < 3; ++i) {
    const int m = p.normal_mat;
    out->v[kNormX + i] =
        m >= 0 ? c[m + i][0] * in.normal[0] + c[m + i][1] * in.normal[1] + c[m + i][2] * in.normal[2] : in.normal[i];
    const int e = p.local_to_eye;
    out->v[kEyeX + i] =
        e >= 0 ? c[e + i][0] * pos[0] + c[e + i][1] * pos[1] + c[e + i][2] * pos[2] + c[e + i][3] * pos[3] : 0.0f;
  }
  if (p.fog_pair >= 0) {
    const float d = std::sqrt(out->v[kEyeX] * out->v[kEyeX] + out->v[kEyeY] * out->v[kEyeY] + out->v[kEyeZ] * out->v[kEyeZ]);
    out->v[kFog] = c[p.fog_pair][0] * d + c[p.fog_pair][1];
  }
  const int g = p.ground_plane;
  out->v[kGround] = g >= 0 ? c[g][0] * pos[0] + c[g][1] * pos[1] + c[g][2] * pos[2] + c[g][3] : 0.0f;
  // The shadow map coordinates: the rows of the local-to-map matrix at the
  // same position the clip transform took.
  for (int i = 0; i < 3; ++i) {
    const int m = p.local_to_map;
    out->v[kMapU + i] =
        m >= 0 ? c[m + i][0] * pos[0] + c[m + i][1] * pos[1] + c[m + i][2] * pos[2] + c[m + i][3] * pos[3] : 0.0f;
  }
  out->v[kClipZ] = out->clip[2];
  out->v[kClipW] = out->clip[3];
}

namespace {

// How much of the sun reaches a shadow receiver, 0 to 1: the map's first
// channel at the texel corner below the pixel's map position and one texel
// right, down and both, each 1 where it is at least the surface's depth,
// weighted bilinearly by the position inside the texel. Outside the map
// the white border leaves the surface lit. 1 for a surface that receives
// no shadow.
float shadow_lit(const DrawPrograms& p, const float* v) {
  if (p.shadow_map < 0 || p.local_to_map < 0 || p.pcf_args < 0) return 1.0f;
  const SamplerBinding& s = p.samplers[p.shadow_map];
  if (!s.bound) return 1.0f;
  const float* a = p.st->ps_constants[p.pcf_args];
  const float tx = v[kMapU] * a[0];
  const float ty = v[kMapV] * a[1];
  const float fx = tx - std::floor(tx);
  const float fy = ty - std::floor(ty);
  const float u0 = v[kMapU] - fx * a[2];
  const float v0 = v[kMapV] - fy * a[3];
  const float depth = v[kMapDepth];
  auto read = [&](float u, float w) {
    float t[4];
    texture_sample(s, u, w, 0.0f, t);
    return t[0] >= depth ? 1.0f : 0.0f;
  };
  // Each read at the texel's centre, so that point sampling takes that
  // texel whatever the rounding of its corner.
  const float cu = u0 + 0.5f * a[2];
  const float cv = v0 + 0.5f * a[3];
  return read(cu, cv) * (1.0f - fx) * (1.0f - fy) + read(cu, cv + a[3]) * (1.0f - fx) * fy +
         read(cu + a[2], cv) * fx * (1.0f - fy) + read(cu + a[2], cv + a[3]) * fx * fy;
}

// The uber family's light and fog over the surface colour: the light that
// reaches the surface is ambient + sun x max(0, N . L) (+ ground factor x
// ground light), the specular term adds specular colour x max(0, N . H)
// to the power; the fog keeps s = clamp(f, 0, 1) of the colour:
// fog colour + s x (colour - fog colour) on all four channels, the fog
// colour gaining ground factor x the ground-fog delta. The fog overlay
// permutation writes the fog colour with alpha clamp(f, 0, 1).
void uber_light_and_fog(const DrawPrograms& p, const float* v, float out[4]) {
  const float(*c)[4] = p.st->ps_constants;
  const float ground = v[kGround];
  if (p.fog_overlay != 0 && p.uber_fog_colour >= 0) {
    for (int i = 0; i < 3; ++i) out[i] = c[p.uber_fog_colour][i];
    out[3] = clamp01(v[kFog]);
    return;
  }
  if (p.sun_colour >= 0 || p.ambient_colour >= 0) {
    float n[3] = {v[kNormX], v[kNormY], v[kNormZ]};
    const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (nl > 0.0f) {
      for (float& k : n) k /= nl;
    }
    const float* dir = p.sun_dir >= 0 ? p.st->ps_constants[p.sun_dir]
                                      : (p.vs_sun_dir >= 0 ? p.st->vs_constants[p.vs_sun_dir] : nullptr);
    float l[3] = {0.0f, 0.0f, 1.0f};
    if (dir != nullptr) {
      const float ll = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
      for (int i = 0; i < 3; ++i) l[i] = ll > 0.0f ? dir[i] / ll : 0.0f;
    }
    const float ndl = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
    const float diffuse = ndl > 0.0f ? ndl : 0.0f;
    float highlight = 0.0f;
    if (p.specular >= 0 && diffuse > 0.0f) {
      // The eye vector points from the eye to the surface; towards the eye
      // is its negation.
      float e[3] = {-v[kEyeX], -v[kEyeY], -v[kEyeZ]};
      const float el = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
      if (el > 0.0f) {
        float h[3] = {e[0] / el + l[0], e[1] / el + l[1], e[2] / el + l[2]};
        const float hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        const float ndh = hl > 0.0f ? (n[0] * h[0] + n[1] * h[1] + n[2] * h[2]) / hl : 0.0f;
        if (ndh > 0.0f) highlight = std::pow(ndh, c[p.specular][3] > 1.0f ? c[p.specular][3] : 1.0f);
      }
    }
    const float lit = shadow_lit(p, v);
    // Point lights (view space: the eye vector is the surface's position
    // from the eye): colour x max(0, N . L) x max(0, 1 - (d / radius)^2).
    float points[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < p.point_count; ++k) {
      const float* centre = c[p.point_centre[k]];
      const float* colour = c[p.point_colour[k]];
      const float d[3] = {centre[0] - v[kEyeX], centre[1] - v[kEyeY], centre[2] - v[kEyeZ]};
      const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      const float fall = 1.0f - dd * centre[3] * centre[3];
      if (fall <= 0.0f || dd <= 0.0f) continue;
      const float len = std::sqrt(dd);
      const float facing = (n[0] * d[0] + n[1] * d[1] + n[2] * d[2]) / len;
      if (facing <= 0.0f) continue;
      for (int i = 0; i < 3; ++i) points[i] += colour[i] * facing * fall;
    }
    // The eye direction (towards the eye) for the rim and the sheen.
    float ndv = 1.0f;
    {
      const float el = std::sqrt(v[kEyeX] * v[kEyeX] + v[kEyeY] * v[kEyeY] + v[kEyeZ] * v[kEyeZ]);
      if (el > 0.0f) ndv = -(n[0] * v[kEyeX] + n[1] * v[kEyeY] + n[2] * v[kEyeZ]) / el;
    }
    float sun_reach[3];
    for (int i = 0; i < 3; ++i) sun_reach[i] = p.sun_colour >= 0 ? c[p.sun_colour][i] * diffuse * lit : 0.0f;
    for (int i = 0; i < 3; ++i) {
      float light = (p.ambient_colour >= 0 ? c[p.ambient_colour][i] : 0.0f) + sun_reach[i] + points[i];
      if (p.ground_light >= 0) light += ground * c[p.ground_light][i];
      out[i] = out[i] * light + (p.specular >= 0 ? c[p.specular][i] * highlight : 0.0f);
    }
    if (p.rim_args >= 0) {
      // The rim: r = (1 - (n . v)^2) to the power c11.w; alpha r x c12.y;
      // the colour gains c11.rgb x clamp(r - c12.x x the luminance of the
      // sun light that reaches the surface, 0, 1).
      const float* a = c[p.rim_args];
      const float* b = c[p.rim_args + 1];
      const float base = 1.0f - ndv * ndv;
      const float r = base > 0.0f ? std::pow(base, a[3]) : 0.0f;
      const float lum = 0.3086f * sun_reach[0] + 0.6094f * sun_reach[1] + 0.082f * sun_reach[2];
      const float gain = clamp01(r - b[0] * lum);
      for (int i = 0; i < 3; ++i) out[i] += a[i] * gain;
      out[3] = r * b[1];
    }
    if (p.fabric_sheen >= 0 || p.fabric_emissive >= 0) {
      // Fabric: the sheen colour scaled by how far the surface turns from
      // the eye, and the emissive colour, added to the lit colour.
      const float sheen = 1.0f - (ndv > 0.0f ? ndv : 0.0f);
      for (int i = 0; i < 3; ++i) {
        if (p.fabric_sheen >= 0) out[i] += c[p.fabric_sheen][i] * sheen;
        if (p.fabric_emissive >= 0) out[i] += c[p.fabric_emissive][i];
      }
    }
  }
  if (p.uber_fog_colour >= 0 && p.fog_pair >= 0) {
    const float s = clamp01(v[kFog]);
    for (int i = 0; i < 4; ++i) {
      float fog = c[p.uber_fog_colour][i];
      if (i < 3 && p.ground_fog >= 0) fog += ground * c[p.ground_fog][i];
      out[i] = fog + s * (out[i] - fog);
    }
  }
}

}  // namespace

int program_pixel_reads(const DrawPrograms& p, int* reads) {
  int n = 0;
  // Colour and the first coordinates, always (an LED sphere reads the
  // coordinates even where the pixel's position gives the source's).
  for (const int i : {kColR, kColG, kColB, kColA, kU0, kV0}) reads[n++] = i;
  if (p.cube_map >= 0) {
    for (const int i : {kExtra0, kExtra1, kExtra2}) reads[n++] = i;
  }
  if (p.slot == 4) {
    for (const int i : {kFog, kNormX, kNormY, kNormZ, kEyeX, kEyeY, kEyeZ, kGround, kMapU, kMapV, kMapDepth}) {
      reads[n++] = i;
    }
  }
  if (p.shadow_caster) {
    for (const int i : {kClipZ, kClipW}) reads[n++] = i;
  }
  return n;
}

void program_pixel(const DrawPrograms& p, const float* v, float lod, int x, int y, float out[4]) {
  const float(*c)[4] = p.st->ps_constants;
  float u = v[kU0];
  float w = v[kV0];
  if (p.pixel_to_uv >= 0) {
    const float* s = c[p.pixel_to_uv];
    u = static_cast<float>(x) * s[0] + s[2];
    w = static_cast<float>(y) * s[1] + s[3];
  }
  float t[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  if (p.first_sampler >= 0 && p.first_sampler != p.merge_map) {
    const SamplerBinding& s = p.samplers[p.first_sampler];
    if (s.bound && p.filter_weights >= 0) {
      // The filter's fetches, each weighted.
      for (float& k : t) k = 0.0f;
      for (int k = 0; k < p.filter_fetches; ++k) {
        float fu = u;
        float fw = w;
        if (k > 0) {
          const float* m = c[p.filter_maps + k - 1];
          fu = u * m[0] + m[2];
          fw = w * m[1] + m[3];
        }
        float f[4];
        texture_sample(s, fu, fw, lod, f);
        const float weight = c[p.filter_weights + k / 4][k % 4];
        for (int i = 0; i < 4; ++i) t[i] += weight * f[i];
      }
    } else if (s.bound) {
      texture_sample(s, u, w, lod, t);
    }
  }
  if (p.merge_map >= 0 && p.samplers[p.merge_map].bound) {
    // Resample's merge: the source times colour scale 0 plus the merged
    // map (at its own scale and offset of the coordinates) times scale 1.
    // The merge's scale and offset take the pixel's position (as the
    // source's own pixel-to-coordinate constant does).
    float mu = u;
    float mw = w;
    if (p.merge_uv >= 0) {
      mu = static_cast<float>(x) * c[p.merge_uv][0] + c[p.merge_uv][2];
      mw = static_cast<float>(y) * c[p.merge_uv][1] + c[p.merge_uv][3];
    }
    float m[4];
    texture_sample(p.samplers[p.merge_map], mu, mw, 0.0f, m);
    for (int i = 0; i < 4; ++i) {
      const float s0 = p.merge_scale0 >= 0 ? c[p.merge_scale0][i] : 1.0f;
      const float s1 = p.merge_scale1 >= 0 ? c[p.merge_scale1][i] : 1.0f;
      t[i] = t[i] * s0 + m[i] * s1;
    }
  }
  if (p.text_distance) {
    // Signed-distance text: the distance in the texture's alpha, the edge
    // at one half, a ramp a tenth wide; the glyph takes the text colour.
    const float d = clamp01((t[3] - 0.5f) * 10.0f + 0.5f);
    const float* sd = c[p.sd_colour];
    out[0] = sd[0] * v[kColR];
    out[1] = sd[1] * v[kColG];
    out[2] = sd[2] * v[kColB];
    out[3] = sd[3] * v[kColA] * d;
    return;
  }
  if (p.cube_map >= 0 && p.samplers[p.cube_map].bound) {
    const float dir[3] = {v[kExtra0], v[kExtra1], v[kExtra2]};
    float cube[4];
    texture_sample_cube(p.samplers[p.cube_map], dir, lod, cube);
    for (int i = 0; i < 4; ++i) t[i] *= cube[i] * (p.cube_colour >= 0 ? c[p.cube_colour][i] : 1.0f);
  }
  for (int i = 0; i < 4; ++i) out[i] = t[i] * v[kColR + i];
  if (p.colour_mul >= 0) {
    for (int i = 0; i < 4; ++i) out[i] *= c[p.colour_mul][i];
  }
  if (p.shadow_caster) {
    // A caster writes its depth into the shadow map (its first channel),
    // moved back by the constant bias.
    float d = v[kClipW] != 0.0f ? v[kClipZ] / v[kClipW] : v[kClipZ];
    if (p.depth_biases >= 0) d += c[p.depth_biases][0];
    for (int i = 0; i < 4; ++i) out[i] = d;
    return;
  }
  if (p.slot == 4) uber_light_and_fog(p, v, out);
  if (p.led_colour_mat >= 0) {
    // The LED cells' colour matrix: row r gives channel r from the
    // colour's red, green and blue (and its fourth value added); alpha
    // stays.
    const int m = p.led_colour_mat;
    const float rgb[3] = {out[0], out[1], out[2]};
    for (int r = 0; r < 3; ++r) {
      out[r] = c[m + r][0] * rgb[0] + c[m + r][1] * rgb[1] + c[m + r][2] * rgb[2] + c[m + r][3];
    }
  }
  if (p.led_sphere >= 0) {
    // An LED sphere covers the disc inside its sprite (coordinates 0-1
    // across it), shaded darker towards its rim.
    const float du = v[kU0] - 0.5f;
    const float dv = v[kV0] - 0.5f;
    const float r2 = (du * du + dv * dv) * 4.0f;
    if (r2 > 1.0f) {
      out[3] = 0.0f;
    } else {
      const float shade = std::sqrt(1.0f - r2);
      for (int i = 0; i < 3; ++i) out[i] *= shade;
    }
  }
  if (p.slot == 0 && (p.key & 0x10000) != 0) {
    // Resample's copy variant that starts the bloom: the scene's alpha is
    // its glow (the alpha-write blend mode leaves alpha only where a draw
    // asked to glow), so the colour is weighted by it.
    for (int i = 0; i < 3; ++i) out[i] *= out[3];
  }
  if (p.colour_add >= 0) {
    for (int i = 0; i < 4; ++i) out[i] += c[p.colour_add][i];
  }
}

}  // namespace plat::gfx
