// Reference programs of the shader families and texture sampling (see
// programs.h; docs/pictures.md has the table per family).
#include "platform/gfx/programs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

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
  if (im.lazy) base = image_fill_at(im, y);  // one value along the row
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

void texture_sample_volume(const SamplerBinding& s, float u, float v, float w, float out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0.0f;
  if (!s.bound || s.store == nullptr || s.store->images.empty()) return;
  Image& im = *s.store->image(0, 0);
  if (im.width == 0 || im.height == 0 || im.depth == 0) return;
  image_bytes(&im);
  const int size[3] = {static_cast<int>(im.width), static_cast<int>(im.height), static_cast<int>(im.depth)};
  const DWORD modes[3] = {s.states[D3DSAMP_ADDRESSU], s.states[D3DSAMP_ADDRESSV], s.states[D3DSAMP_ADDRESSW]};
  const float at[3] = {u, v, w};
  const bool linear = s.states[D3DSAMP_MAGFILTER] == D3DTEXF_LINEAR || s.states[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC;
  int i0[3];
  float frac[3];
  for (int k = 0; k < 3; ++k) {
    const float x = texel_coordinate(at[k], size[k]) - (linear ? 0.5f : 0.0f);
    const float f = std::floor(x);
    i0[k] = static_cast<int>(f);
    frac[k] = linear ? x - f : 0.0f;
  }
  const D3DFORMAT format = s.store->format;
  if ((format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8) && !im.lazy && modes[0] != D3DTADDRESS_BORDER &&
      modes[1] != D3DTADDRESS_BORDER && modes[2] != D3DTADDRESS_BORDER) {
    // The 32-bit texels read in place, four channels at once (the
    // grading pass reads the cube at every pixel of the screen).
    const bool opaque = format == D3DFMT_X8R8G8B8;
    auto texel = [&](int dx, int dy, int dz) {
      const int x = address(i0[0] + dx, size[0], modes[0]);
      const int y = address(i0[1] + dy, size[1], modes[1]);
      const int z = address(i0[2] + dz, size[2], modes[2]);
      F4 t = argb_texel(im.bytes.data() + static_cast<size_t>(z) * im.slice + static_cast<size_t>(y) * im.pitch +
                        static_cast<size_t>(x) * 4);
      if (opaque) t[3] = 1.0f;
      return t;
    };
    F4 r = texel(0, 0, 0);
    if (linear) {
      const F4 near = mix4(mix4(r, texel(1, 0, 0), frac[0]), mix4(texel(0, 1, 0), texel(1, 1, 0), frac[0]), frac[1]);
      const F4 far = mix4(mix4(texel(0, 0, 1), texel(1, 0, 1), frac[0]), mix4(texel(0, 1, 1), texel(1, 1, 1), frac[0]), frac[1]);
      r = mix4(near, far, frac[2]);
    }
    for (int i = 0; i < 4; ++i) out[i] = r[i];
    return;
  }
  const int corners = linear ? 8 : 1;
  for (int c = 0; c < corners; ++c) {
    float weight = 1.0f;
    int a[3];
    bool border = false;
    for (int k = 0; k < 3; ++k) {
      const int step = (c >> k) & 1;
      weight *= step != 0 ? frac[k] : 1.0f - frac[k];
      a[k] = address(i0[k] + step, size[k], modes[k]);
      border = border || a[k] < 0;
    }
    const Rgba t = border ? border_colour(s.states[D3DSAMP_BORDERCOLOR])
                          : texel_read(s.store->format, im, static_cast<UINT>(a[0]), static_cast<UINT>(a[1]),
                                       static_cast<UINT>(a[2]));
    out[0] += weight * t.r;
    out[1] += weight * t.g;
    out[2] += weight * t.b;
    out[3] += weight * t.a;
  }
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

namespace {

// The key bits the programs read. Resample: the copy variant that starts
// the bloom. The uber family: the pass (2-5; 2 draws the shadow casters)
// and the fog overlay. MapShade: the draw (bands or markers). The particle
// family: its vertex program computes each particle from nearly every
// field of the key; its pixel program reads the alpha's source, the fog,
// the colour matrix and the gamma.
constexpr uint64_t kResampleCopyVariant = 0x10000;
constexpr uint64_t kUberPassBits = 0x3C;
constexpr uint64_t kUberFogOverlay = 0x400;
constexpr uint64_t kMapDrawBits = 0xC0;
constexpr uint64_t kParticlePixelBits = (uint64_t{1} << 6) | (uint64_t{1} << 59) | (uint64_t{3} << 60) | (uint64_t{1} << 62);
constexpr uint64_t kParticleVertexBits =
    ~(uint64_t{3} | (uint64_t{1} << 6) | (uint64_t{1} << 49) | (uint64_t{3} << 60) | (uint64_t{1} << 62) | (uint64_t{1} << 63));

}  // namespace

uint64_t program_key_bits(uint32_t slot, bool vertex) {
  switch (slot) {
    case 0: return vertex ? 0 : kResampleCopyVariant;
    case 3: return vertex ? 0 : kMapDrawBits;
    case 4: return vertex ? 0 : kUberPassBits | kUberFogOverlay;
    case 5: return vertex ? kParticleVertexBits : kParticlePixelBits;
    default: return 0;
  }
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
  p->grade_map = -1;
  if (resample) {
    for (const harness::GfxShaderSampler& sm : ps.samplers) {
      if (ends_with(sm.name, "pss_ColorGrading_volumeMap") && sm.type == 2 && sm.reg < 16) p->grade_map = static_cast<int>(sm.reg);
    }
  }
  p->distort_map = -1;
  p->distort_move = resample ? find_constant(ps, "psu_distortSourceUVScaleOffset") : -1;
  p->distort_rect = resample ? find_constant(ps, "psu_distortScale") : -1;
  p->distort_tint = resample ? find_constant(ps, "psu_distortTint") : -1;
  if (p->distort_move >= 0) {
    for (const harness::GfxShaderSampler& sm : ps.samplers) {
      if (ends_with(sm.name, "pss_distortMap") && sm.reg < 16) p->distort_map = static_cast<int>(sm.reg);
    }
  }
  p->merge_map = -1;
  for (const harness::GfxShaderSampler& sm : ps.samplers) {
    const std::string_view n(sm.name);
    if (n.size() >= 12 && n.substr(n.size() - 12) == "pss_mergeMap") p->merge_map = static_cast<int>(sm.reg);
  }
  p->cube_colour = find_constant(ps, "psu_Cube_color");
  p->eye_pos = find_constant(vs, "vsu_eyePos");
  p->pos_uv_scale = p->local_to_clip < 0 && ps.slot == 1 ? find_constant(vs, "vsu_posAndUVScale") : -1;
  // ProShade's cube mode (the uber family's cube is its reflection).
  p->cube_map = -1;
  for (const harness::GfxShaderSampler& sm : ps.samplers) {
    if (sm.type == 1 && p->cube_map < 0 && ps.slot != 4) p->cube_map = static_cast<int>(sm.reg);
  }
  p->sky_far = ps.slot == 1 && p->cube_map >= 0 && p->eye_pos >= 0 && p->local_to_clip >= 0;
  p->sky_decal_mat = -1;
  if (p->sky_far) {
    for (const harness::GfxShaderSampler& sm : ps.samplers) {
      if (ends_with(sm.name, "pss_Cube_decalMap") && sm.type == 0) p->sky_decal_mat = find_constant(ps, "psu_colorMat");
    }
    if (p->sky_decal_mat + 2 >= static_cast<int>(kD3DPixelConstants)) p->sky_decal_mat = -1;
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
  p->fog_overlay = uber && (ps.key & kUberFogOverlay) != 0 ? 1 : 0;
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
  p->normal_map = -1;
  p->specular_map = -1;
  p->light_map = -1;
  p->ambient_map = -1;
  p->reflect_map = -1;
  p->reflect_cube = false;
  if (uber) {
    for (const harness::GfxShaderSampler& sm : ps.samplers) {
      if (sm.reg >= 16) continue;
      const int reg = static_cast<int>(sm.reg);
      if (ends_with(sm.name, "pss_normalMap")) p->normal_map = reg;
      if (ends_with(sm.name, "pss_specularMap")) p->specular_map = reg;
      if (ends_with(sm.name, "pss_lightColorMap")) p->light_map = reg;
      if (ends_with(sm.name, "pss_ambientMap")) p->ambient_map = reg;
      if (ends_with(sm.name, "pss_reflect_map")) {
        p->reflect_map = reg;
        p->reflect_cube = sm.type == 1;
      }
    }
  }
  p->light_map_uv = uber_reg(ps, "psu_lightColorUVAndColorScale");
  if (p->light_map_uv < 0) p->light_map = -1;
  p->reflect_args = uber_reg(ps, "psu_reflect_args");
  p->reflect_lum = uber_reg(ps, "psu_reflect_specToOpacityLumCoeff");
  p->reflect_uv = uber_reg(ps, "psu_reflect_uvScaleOffset");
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
  p->shadow_caster = uber && ((ps.key & kUberPassBits) >> 2) == 2;
  p->depth_biases = p->shadow_caster ? find_constant(ps, "psu_linDepthBiases") : -1;
  p->led_halo = ps.slot == 7 ? find_constant(vs, "vsu_halo_scaleCoeffs") : -1;
  p->led_sphere = ps.slot == 7 ? find_constant(vs, "vsu_sphere_scaleCoeffs") : -1;
  p->led_colour_mat = ps.slot == 7 ? find_constant(ps, "psu_uniColorMat") : -1;
  if (p->led_colour_mat + 2 >= static_cast<int>(kD3DPixelConstants)) p->led_colour_mat = -1;
  p->led_orb_map = -1;
  p->led_orb_uv = -1;
  if (p->led_sphere >= 0) {
    for (const harness::GfxShaderSampler& sm : ps.samplers) {
      if (ends_with(sm.name, "pss_orb_reflect_map") && sm.type == 0 && sm.reg < 16) p->led_orb_map = static_cast<int>(sm.reg);
    }
    p->led_orb_uv = find_constant(ps, "psu_orb_reflect_uvScaleOffset");
  }
  // ProShade's atmosphere: all of its vertex registers, or none.
  p->atmo_camera = -1;
  p->atmo_light = -1;
  p->atmo_wavelength = -1;
  p->atmo_args = -1;
  p->atmo_ps_light = -1;
  p->atmo_ps_args = -1;
  if (ps.slot == 1) {
    const int camera = find_constant(vs, "vsu_AtmoScat_centerToCamOffset");
    const int light = find_constant(vs, "vsu_AtmoScat_localCenterToLightDir");
    const int wavelength = find_constant(vs, "vsu_AtmoScat_invWavelength");
    const int args = find_constant(vs, "vsu_AtmoScat_vsArg");
    if (camera >= 0 && light >= 0 && wavelength >= 0 && args >= 0 &&
        args + 2 < static_cast<int>(kD3DVertexConstants)) {
      p->atmo_camera = camera;
      p->atmo_light = light;
      p->atmo_wavelength = wavelength;
      p->atmo_args = args;
      p->atmo_ps_light = find_constant(ps, "psu_AtmoScat_localLightToCenterDir");
      p->atmo_ps_args = find_constant(ps, "psu_AtmoScat_psArg");
      if (p->atmo_ps_args + 1 >= static_cast<int>(kD3DPixelConstants)) p->atmo_ps_args = -1;
    }
  }
  // MapShade: key bits 6-7 name the draw, 0 the bands (which read their
  // vectors), 1 the markers.
  const bool map = ps.slot == 3;
  p->map_vectors = map ? find_constant(ps, "psu_band_vectors") : -1;
  if (p->map_vectors + 3 >= static_cast<int>(kD3DPixelConstants)) p->map_vectors = -1;
  p->map_reveal = map ? find_constant(ps, "psu_band_reveal") : -1;
  p->map_markers = map && ((ps.key & kMapDrawBits) >> 6) == 1;
  p->particle = ps.slot == 5 && vs.slot == 5;
  p->vs_key = vs.key;
  p->particle_tile = p->particle ? find_constant(ps, "psu_tileArgs") : -1;
  p->particle_fog = p->particle ? find_constant(ps, "psu_fog_color") : -1;
  p->particle_gamma = p->particle ? find_constant(ps, "psu_gamma") : -1;
  p->particle_alpha_mix = p->particle ? find_constant(ps, "psu_alphaMix") : -1;
  p->particle_colour_mat = p->particle ? find_constant(ps, "psu_colorMat") : -1;
  if (p->particle_colour_mat + 2 >= static_cast<int>(kD3DPixelConstants)) p->particle_colour_mat = -1;
  p->holo_args = -1;
  p->holo_matrix = -1;
  p->holo_ring = false;
  p->holo_box = -1;
  if (ps.slot == 1) {
    bool colour_map = false;
    for (const harness::GfxShaderSampler& sm : ps.samplers) colour_map = colour_map || ends_with(sm.name, "pss_colorMap");
    const int args = find_constant(ps, "psu_Holo_psArgs");
    if (!colour_map && args >= 0 && args + 6 < static_cast<int>(kD3DPixelConstants)) {
      p->holo_args = args;
      p->holo_matrix = find_constant(ps, "psu_colorMat");
      if (p->holo_matrix + 2 >= static_cast<int>(kD3DPixelConstants)) p->holo_matrix = -1;
      p->holo_ring = ((ps.key >> 32) & 1) != 0;
      if (find_constant(ps, "psu_bevelBoxInner") >= 0) p->holo_box = find_constant(ps, "psu_color");
    }
  }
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
    if (sm.type != 0) continue;  // a cube map is read by direction, a volume by three coordinates
    // The uber family's surface colour is its colour map alone (its other
    // samplers are normals, specular, the shadow map and light ramps).
    if (uber && !ends_with(sm.name, "pss_colorMap")) continue;
    if (p->first_sampler < 0 || static_cast<int>(sm.reg) < p->first_sampler) p->first_sampler = static_cast<int>(sm.reg);
  }
}

namespace {

// The atmosphere's scale function: the optical depth from a point to the
// top of the shell along a ray at this cosine to the vertical, in units of
// the scale depth (a fit of the integral over an exponential density).
float atmo_scale(float cosine, float scale_depth) {
  const float x = 1.0f - cosine;
  return scale_depth * std::exp(-0.00287f + x * (0.459f + x * (3.83f + x * (-6.80f + x * 5.25f))));
}

// The light the atmosphere scatters towards the eye along the vertex's
// direction, before its angle to the light weighs it (the pixel side):
// the eye sits at the camera offset from the body's centre (inner radius
// 1), the ray runs to the outer sphere (c39.x holds the outer radius
// squared minus the eye's height squared) and two samples, at a quarter
// and three quarters of it, each add their density x the light that
// reaches them from the sun and then the eye (attenuated per channel by
// the inverse wavelengths to the fourth power) x their length. Into the
// colour varyings, and the direction into the extra ones.
void atmosphere_vertex(const DrawPrograms& p, const float pos[4], VertexOut* out) {
  const float(*c)[4] = p.st->vs_constants;
  const float* cam = c[p.atmo_camera];
  const float* sun = c[p.atmo_light];
  const float* wave = c[p.atmo_wavelength];
  const float* a0 = c[p.atmo_args];      // start depth, scale depth, thickness, 1 / (thickness x scale depth)
  const float* a1 = c[p.atmo_args + 1];  // Rayleigh and Mie strengths x sun, Rayleigh and Mie x 4 pi
  const float* a2 = c[p.atmo_args + 2];  // outer radius squared minus the eye's height squared
  for (int i = 0; i < 4; ++i) out->v[kColR + i] = i == 3 ? 1.0f : 0.0f;
  for (int i = 0; i < 3; ++i) out->v[kExtra0 + i] = 0.0f;
  const float dl = std::sqrt(pos[0] * pos[0] + pos[1] * pos[1] + pos[2] * pos[2]);
  if (!(dl > 0.0f) || !std::isfinite(dl)) return;
  const float d[3] = {pos[0] / dl, pos[1] / dl, pos[2] / dl};
  for (int i = 0; i < 3; ++i) out->v[kExtra0 + i] = d[i];
  const float h = std::sqrt(cam[0] * cam[0] + cam[1] * cam[1] + cam[2] * cam[2]);
  const float b = cam[0] * d[0] + cam[1] * d[1] + cam[2] * d[2];
  const float disc = b * b + a2[0];
  const float far = disc > 0.0f ? -b + std::sqrt(disc) : 0.0f;
  if (!(far > 0.0f)) return;
  const float start_offset = a0[0] * atmo_scale(h > 0.0f ? b / h : 1.0f, a0[1]);
  const float sample = far * 0.5f;
  const float scaled = a0[2] > 0.0f ? sample / a0[2] : 0.0f;
  float front[3] = {0.0f, 0.0f, 0.0f};
  for (const float at : {0.25f, 0.75f}) {
    const float q[3] = {cam[0] + d[0] * far * at, cam[1] + d[1] * far * at, cam[2] + d[2] * far * at};
    const float height = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    if (!(height > 0.0f)) continue;
    const float depth = std::exp(a0[3] * (1.0f - height));
    const float light_angle = (sun[0] * q[0] + sun[1] * q[1] + sun[2] * q[2]) / height;
    const float eye_angle = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / height;
    const float scatter = start_offset + depth * (atmo_scale(light_angle, a0[1]) - atmo_scale(eye_angle, a0[1]));
    for (int i = 0; i < 3; ++i) front[i] += std::exp(-scatter * (wave[i] * a1[2] + a1[3])) * depth * scaled;
  }
  for (int i = 0; i < 3; ++i) {
    const float v = front[i] * wave[i] * a1[0];
    out->v[kColR + i] = std::isfinite(v) ? v : 0.0f;
  }
}

}  // namespace

namespace {

// ---- The particle family's vertex program ----
//
// A particle has no state of its own: everything follows from its index
// in the emitter's ring (or its own vertex), the key of the vertex shader
// and the registers the particle renderer loads at their fixed numbers.
// Times are in the packet's time, relative to the start H of the ring
// period the window lies in; the emitter's axis is its local +z.

constexpr int kParEmit = 10, kParAccel = 11, kParDrag = 12, kParBoxes = 13, kParPerturb = 19, kParTile = 20,
              kParDirScale = 23, kParVelAdd = 24, kParVelMadd = 25, kParFog = 26, kParOsc = 27, kParFixed = 29,
              kParSeedScale = 31, kParSeedOffset = 34, kParOscScale = 41, kParOscOffset = 43, kParColour = 45,
              kParAnim = 49, kParColourAnim = 51, kParAtten = 53, kParColourAtten = 55, kParPathArgs = 56,
              kParPath = 57, kParPathRegisters = 132, kParNoise = 189, kParNoiseVectors = 12;

struct ParKey {
  uint32_t L, H;
  bool bit(uint32_t word, uint32_t b) const { return (((word == 0 ? L : H) >> b) & 1u) != 0; }
  uint32_t field(uint32_t word, uint32_t shift, uint32_t bits) const {
    return ((word == 0 ? L : H) >> shift) & ((1u << bits) - 1u);
  }
};

double frac(double x) { return x - std::floor(x); }

// Random number j of a particle, in [0, 1): a Weyl sequence over the
// particle's number n in the ring, its step a lane of the noise table (a
// random vector the engine draws once) times the golden ratio, offset by
// the packet's salt, so that neighbouring particles scatter and a particle
// keeps its numbers from frame to frame.
struct ParRandom {
  double n;
  const float* salt;             // c8, or null
  const float (*noise)[4];       // c189-c200
  float operator()(uint32_t j) const {
    const float t = noise[(j / 4) % kParNoiseVectors][j % 4];
    const double s = salt != nullptr ? salt[j % 4] : 0.0;
    return static_cast<float>(frac((n + 0.5) * static_cast<double>(t) * 0.6180339887498949 + s + 0.1234 * j));
  }
};

// The random numbers' uses.
constexpr uint32_t kRndPhase = 7, kRndAzimuth = 8, kRndRotation = 9, kRndColour = 10, kRndTile = 11, kRndBox = 12,
                   kRndBoxAt = 13, kRndPerturb = 16;

// Values packed four to a register from a first one.
float packed(const float (*c)[4], int first, uint32_t i) { return c[first + static_cast<int>(i / 4)][i % 4]; }

void particle_vertex(const DrawPrograms& p, const VertexIn& in, VertexOut* out) {
  const float(*c)[4] = p.st->vs_constants;
  const ParKey k{static_cast<uint32_t>(p.vs_key), static_cast<uint32_t>(p.vs_key >> 32)};
  for (float& v : out->v) v = 0.0f;
  out->psize = 0.0f;
  // Dead or not yet born: behind the near plane, so nothing is drawn.
  auto hide = [&] {
    out->clip[0] = 0.0f;
    out->clip[1] = 0.0f;
    out->clip[2] = -1.0f;
    out->clip[3] = 1.0f;
    out->v[kClipZ] = -1.0f;
    out->v[kClipW] = 1.0f;
  };
  const uint32_t layout = k.field(0, 8, 2);
  const bool own = layout == 3 || k.bit(0, 10);
  const bool quads = !own && k.bit(0, 2);
  const uint32_t motion = k.field(0, 4, 2);
  const uint32_t dir_mode = k.field(1, 23, 2);
  const uint32_t radius_mode = k.field(1, 8, 3);
  const uint32_t cone_mode = k.field(1, 15, 2);
  const uint32_t speed_mode = k.field(0, 25, 2);
  const bool rotation = k.field(0, 29, 2) != 0;
  const bool stretch = k.field(1, 3, 2) != 0;
  const bool colour = k.field(1, 18, 2) != 0;

  // The particle: its index, its number in the ring and its age.
  const float* batch = c[9];
  float corner[2] = {0.5f, 0.5f};
  double index = 0.0;
  float local[3] = {0.0f, 0.0f, 0.0f};
  double age = 0.0;
  double emitted = 0.0;  // its emission time after H
  if (own) {
    for (int i = 0; i < 3; ++i) local[i] = in.blend_weight[i];
    age = in.blend_weight[3];
    emitted = batch[0] - age;
    index = in.has_blend ? std::floor(static_cast<double>(in.blend_index[0])) : 0.0;
  } else if (quads) {
    corner[0] = in.blend_index[0];
    corner[1] = in.blend_index[1];
    index = batch[1] + std::round(in.blend_index[2] * 255.0) + 256.0 * std::round(in.blend_index[3] * 255.0);
  } else {
    index = static_cast<double>(batch[1]) + std::floor(static_cast<double>(in.blend_index[0]));
  }
  const float* seed = c[7];
  const double ring = seed[2] >= 1.0f ? std::floor(static_cast<double>(seed[2])) : 1.0;
  const double n = own ? index : std::floor(frac(static_cast<double>(seed[0]) + index * seed[1]) * ring + 0.5);
  const ParRandom rnd{n, c[8], &c[kParNoise]};
  if (!own) {
    const float* emit = c[kParEmit];
    emitted = index * emit[0];
    if (k.bit(0, 14)) emitted += static_cast<double>(emit[1]) * rnd(kRndPhase);
    age = batch[0] - emitted;
  }
  // The attenuation ramp: 0 for what was emitted at the switch time, 1 at
  // the window's end.
  const float ramp = clamp01(static_cast<float>(emitted * batch[2] + batch[3]));
  // The emitter's oscillation at the emission time.
  float wave = 0.0f;
  if (const uint32_t o = k.field(0, 16, 2); o != 0) {
    const float* a = c[kParOsc];
    if (o == 2) {
      const float x = static_cast<float>(frac(a[1] + a[0] * emitted));
      wave = c[kParOsc + 1][2] + std::fabs(c[kParOsc + 1][0] * x + c[kParOsc + 1][1]);
    } else if (o == 3) {
      wave = static_cast<float>(frac(a[1] + a[0] * emitted));
    } else {
      wave = a[3] + a[2] * static_cast<float>(std::sin(a[1] + a[0] * emitted));
    }
  }

  // The initial attributes: life (a reciprocal), speed, size, radius,
  // spin, cone and stretch; the random ones from the seeded arrays (those
  // that oscillate first), the others from the fixed one.
  struct Attr {
    bool present, random, osc;
  };
  const Attr attrs[7] = {
      {true, k.bit(0, 18), k.bit(0, 20)},
      {speed_mode != 0, speed_mode == 2, k.bit(0, 28)},
      {true, k.bit(0, 21), k.bit(0, 24)},
      {radius_mode != 0, radius_mode >= 2, k.bit(1, 12)},
      {k.bit(0, 30), k.bit(0, 31), k.bit(1, 2)},
      {cone_mode >= 2, cone_mode == 3, false},
      {stretch, k.bit(1, 4), k.bit(1, 7)},
  };
  float value[7] = {0, 0, 0, 0, 0, 0, 0};
  {
    uint32_t seeded = 0, fixed = 0;
    for (uint32_t pass = 0; pass < 2; ++pass) {
      for (uint32_t a = 0; a < 7; ++a) {
        if (!attrs[a].present || !attrs[a].random || attrs[a].osc != (pass == 0)) continue;
        const float u = rnd(a);
        float v = packed(c, kParSeedOffset, seeded) + packed(c, kParSeedScale, seeded) * u;
        if (attrs[a].osc) v += wave * (packed(c, kParOscOffset, seeded) + packed(c, kParOscScale, seeded) * u);
        value[a] = v;
        ++seeded;
      }
    }
    for (uint32_t a = 0; a < 7; ++a) {
      if (attrs[a].present && !attrs[a].random) value[a] = packed(c, kParFixed, fixed++);
    }
  }
  // Animation pairs (end - start, start) and attenuations, in the order the
  // renderer packs them.
  float anim_size = 1.0f, anim_spin = 1.0f, anim_stretch = 1.0f;
  uint32_t lane = 0;
  const bool size_anim = k.bit(0, 22);
  const bool spin_anim = rotation && k.bit(1, 0);
  const bool stretch_anim = stretch && k.bit(1, 5);
  const uint32_t size_pair = size_anim ? lane++ : 0;
  const uint32_t spin_pair = spin_anim ? lane++ : 0;
  const uint32_t stretch_pair = stretch_anim ? lane++ : 0;
  float atten[6] = {1, 1, 1, 1, 1, 1};  // life, speed, size, radius, spin, stretch
  {
    const bool on[6] = {k.bit(0, 19), motion != 0 && speed_mode != 0 && k.bit(0, 27), k.bit(0, 23),
                        radius_mode != 0 && k.bit(1, 11), rotation && k.bit(1, 1), stretch && k.bit(1, 6)};
    uint32_t at = 0;
    for (int i = 0; i < 6; ++i) {
      if (on[i]) atten[i] = 1.0f + packed(c, kParAtten, at++) * ramp;
    }
  }
  // Life: alive while 0 <= x < 1, x the age over the life.
  const double recip = static_cast<double>(value[0]) * atten[0];
  const double x = age * recip;
  if (!(age >= 0.0) || !(x < 1.0) || !std::isfinite(x)) {
    hide();
    return;
  }
  const float life = static_cast<float>(x);
  auto animated = [&](uint32_t pair) { return c[kParAnim + static_cast<int>(pair / 2)][2 * (pair % 2) + 1] +
                                               c[kParAnim + static_cast<int>(pair / 2)][2 * (pair % 2)] * life; };
  if (size_anim) anim_size = animated(size_pair);
  if (spin_anim) anim_spin = animated(spin_pair);
  if (stretch_anim) anim_stretch = animated(stretch_pair);
  const float speed = value[1] * atten[1];
  const float size = value[2] * anim_size * atten[2];
  if (!(size > 0.0f)) {
    hide();  // a particle of no size covers nothing
    return;
  }
  float radius = value[3];
  if (radius_mode == 3) radius = std::sqrt(std::fmax(radius, 0.0f));
  if (radius_mode == 4) radius = std::cbrt(radius);
  radius *= atten[3];

  // The emission direction: the cone's angle to the axis (flat: across
  // it; none: along it) at a random azimuth, scaled per axis, perturbed.
  float cosine = 1.0f;
  if (cone_mode == 1) cosine = 0.0f;
  if (cone_mode >= 2) cosine = std::clamp(value[5], -1.0f, 1.0f);
  const float sine = std::sqrt(std::fmax(0.0f, 1.0f - cosine * cosine));
  const float azimuth = 6.2831855f * rnd(kRndAzimuth) - 3.1415927f;
  float d[3] = {sine * std::cos(azimuth), sine * std::sin(azimuth), cosine};
  float shell[3] = {d[0], d[1], d[2]};
  if (k.bit(0, 7)) {
    const float bias = c[kParPerturb][2];
    float len = 0.0f;
    for (int i = 0; i < 3; ++i) {
      d[i] += bias * (2.0f * rnd(kRndPerturb + static_cast<uint32_t>(i)) - 1.0f);
      len += d[i] * d[i];
    }
    len = std::sqrt(len);
    for (float& v : d) v = len > 0.0f ? v / len : 0.0f;
  }
  float move[3] = {0.0f, 0.0f, 0.0f};
  if (motion != 0) {
    if (dir_mode == 1) {
      move[2] = 1.0f;
    } else if (dir_mode >= 2) {
      for (int i = 0; i < 3; ++i) move[i] = d[i] * (dir_mode == 3 ? c[kParDirScale][i] : 1.0f);
    }
    if (k.bit(1, 26)) {
      for (int i = 0; i < 3; ++i) move[i] += c[kParVelMadd][i];
    }
  }
  float v0[3];
  for (int i = 0; i < 3; ++i) v0[i] = speed * move[i] + (motion != 0 && k.bit(1, 25) ? c[kParVelAdd][i] : 0.0f);

  // Where it was emitted: its own vertex, or one of the boxes, on the
  // shell of the emission radius, along the path.
  float p0[3] = {local[0], local[1], local[2]};
  if (const uint32_t boxes = k.field(1, 13, 2); boxes != 0) {
    const uint32_t b = std::min<uint32_t>(static_cast<uint32_t>(rnd(kRndBox) * static_cast<float>(boxes)), boxes - 1);
    const float* range = c[kParBoxes + 2 * static_cast<int>(b)];
    const float* low = c[kParBoxes + 2 * static_cast<int>(b) + 1];
    for (int i = 0; i < 3; ++i) p0[i] += low[i] + range[i] * rnd(kRndBoxAt + static_cast<uint32_t>(i));
  }
  for (int i = 0; i < 3; ++i) p0[i] += shell[i] * radius;
  if (!own && (layout == 1 || layout == 2)) {
    // The path point at the emission time, between the two uploaded
    // points about it.
    const float* args = c[kParPathArgs];
    const int per = layout == 2 ? 3 : 1;
    const int points = kParPathRegisters / per;
    const double at = std::clamp((emitted - args[0]) * args[1], 0.0, static_cast<double>(points - 1));
    const int i0 = static_cast<int>(at);
    const int i1 = std::min(i0 + 1, points - 1);
    const float f = static_cast<float>(at - i0);
    if (layout == 1) {
      for (int i = 0; i < 3; ++i) p0[i] += c[kParPath + i0][i] + (c[kParPath + i1][i] - c[kParPath + i0][i]) * f;
    } else {
      float m[3][4];
      for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 4; ++col) {
          const float a = c[kParPath + 3 * i0 + r][col];
          m[r][col] = a + (c[kParPath + 3 * i1 + r][col] - a) * f;
        }
      }
      const float q[3] = {p0[0], p0[1], p0[2]};
      const float w[3] = {v0[0], v0[1], v0[2]};
      for (int r = 0; r < 3; ++r) {
        p0[r] = m[r][0] * q[0] + m[r][1] * q[1] + m[r][2] * q[2] + m[r][3];
        v0[r] = m[r][0] * w[0] + m[r][1] * w[1] + m[r][2] * w[2];
      }
    }
  }

  // Its motion over its age.
  const float t = static_cast<float>(age);
  float pos[3];
  float vel[3];
  for (int i = 0; i < 3; ++i) {
    if (motion == 3 && c[kParDrag][1] != 0.0f) {
      const float* a = c[kParAccel];
      const float w = std::exp2(c[kParDrag][0] * t);
      pos[i] = p0[i] + c[kParDrag][1] * (v0[i] - a[i]) * (1.0f - w) + t * a[i];
      vel[i] = w * v0[i] + (1.0f - w) * a[i];
    } else if (motion >= 2) {
      // Constant acceleration (a drag too small to count compiles to
      // none, its term then the half acceleration).
      const float a = c[kParAccel][i];
      pos[i] = p0[i] + v0[i] * t + a * t * t;
      vel[i] = v0[i] + 2.0f * a * t;
    } else {
      pos[i] = p0[i] + v0[i] * t;
      vel[i] = v0[i];
    }
  }

  // The corner of a quad: facing the camera, turned by its rotation, or
  // stretched along its velocity.
  if (quads) {
    const float cx = corner[0] - 0.5f;
    const float cy = corner[1] - 0.5f;
    if (stretch) {
      const float* eye = c[6];
      float along[3] = {vel[0], vel[1], vel[2]};
      const float speed_now = std::sqrt(along[0] * along[0] + along[1] * along[1] + along[2] * along[2]);
      const float view[3] = {pos[0] - eye[0], pos[1] - eye[1], pos[2] - eye[2]};
      float across[3] = {along[1] * view[2] - along[2] * view[1], along[2] * view[0] - along[0] * view[2],
                         along[0] * view[1] - along[1] * view[0]};
      const float al = speed_now;
      const float cl = std::sqrt(across[0] * across[0] + across[1] * across[1] + across[2] * across[2]);
      if (al > 0.0f && cl > 0.0f) {
        const float length = size + value[6] * anim_stretch * atten[5] * speed_now;
        for (int i = 0; i < 3; ++i) pos[i] += cy * length * along[i] / al + cx * size * across[i] / cl;
      }
    } else {
      const float* left = c[4];
      const float* up = c[5];
      float angle = 0.0f;
      if (k.bit(0, 30)) angle = 6.2831855f * rnd(kRndRotation) + value[4] * anim_spin * atten[4] * t;
      const float ca = std::cos(angle);
      const float sa = std::sin(angle);
      const float a = (cx * ca - cy * sa) * size;
      const float b = (cx * sa + cy * ca) * size;
      for (int i = 0; i < 3; ++i) pos[i] += a * left[i] + b * up[i];
    }
  }
  for (int i = 0; i < 4; ++i) {
    out->clip[i] = c[i][0] * pos[0] + c[i][1] * pos[1] + c[i][2] * pos[2] + c[i][3];
  }
  out->v[kClipZ] = out->clip[2];
  out->v[kClipW] = out->clip[3];
  // A point sprite's size: pixels at distance 1 over its distance.
  if (!quads) out->psize = out->clip[3] > 0.0f ? size / out->clip[3] : 0.0f;

  // Its colour.
  float col[4];
  const float uc = rnd(kRndColour);
  for (int i = 0; i < 4; ++i) {
    float v = c[kParColour][i];
    if (k.bit(1, 19)) v += c[kParColour + 1][i] * uc;
    if (k.bit(1, 22)) v += wave * (c[kParColour + 2][i] + (k.bit(1, 19) ? c[kParColour + 3][i] * uc : 0.0f));
    if (colour && k.bit(1, 20)) v *= c[kParColourAnim + 1][i] + c[kParColourAnim][i] * life;
    if (colour && k.bit(1, 21)) v *= 1.0f + c[kParColourAtten][i] * ramp;
    col[i] = v;
  }
  if (k.bit(0, 15)) col[3] *= clamp01((1.0f - life) * c[kParEmit][2]);
  for (int i = 0; i < 4; ++i) out->v[kColR + i] = std::isfinite(col[i]) ? col[i] : 0.0f;

  // The atlas tile: a random or fixed start, turned over at the flip-book
  // rate; the tile's corner in the second coordinates, the sprite's or
  // quad's own in the first (the pixel program scales them when it reads
  // the atlas's sizes, else they are taken into the tile here).
  out->v[kU0] = corner[0];
  out->v[kV0] = corner[1];
  if (k.bit(0, 11) || k.bit(0, 12)) {
    const float* a = c[kParTile];
    const float* b = c[kParTile + 1];
    const float tiles = std::fmax(1.0f, std::floor(b[0]));
    float tile = k.bit(0, 12) ? std::floor(rnd(kRndTile) * tiles) : b[2];
    if (k.bit(0, 13)) tile = std::floor(tile + a[3] * t);
    tile -= tiles * std::floor(tile / tiles);
    const float columns = std::fmax(1.0f, std::floor(a[2]));
    const float column = tile - columns * std::floor(tile / columns);
    const float row = std::floor(tile / columns);
    out->v[kU1] = column * a[0];
    out->v[kV1] = row * a[1];
    if (p.particle_tile < 0) {
      out->v[kU0] = out->v[kU1] + corner[0] * a[0];
      out->v[kV0] = out->v[kV1] + corner[1] * a[1];
    }
  }
  // The fog's share: 1 keeps the colour.
  out->v[kFog] = k.bit(1, 27) ? c[kParFog][0] + c[kParFog][1] : 1.0f;
}

}  // namespace

void program_vertex(const DrawPrograms& p, const VertexIn& in, VertexOut* out) {
  const float(*c)[4] = p.st->vs_constants;
  if (p.particle) {
    particle_vertex(p, in, out);
    return;
  }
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
    if (p.sky_far) out->clip[2] = out->clip[3];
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
  if (p.slot == 7 && in.has_colour) {
    // The LED family's points carry their cells' colours as the cells keep
    // them, 0xAARRGGBB words, through a four-byte normalised element whose
    // first byte is the word's blue: its programs read the element's
    // bytes in that order.
    std::swap(out->v[kColR], out->v[kColB]);
  }
  if (p.pos_uv_scale >= 0 && !in.has_uv[0]) {
    // A glyph quad's vertex is four shorts in one element: the position in
    // eighth pixels, then the texture coordinates in the page's texels.
    out->v[kU0] = pos[2];
    out->v[kV0] = pos[3];
  } else if (in.has_uv[0]) {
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
  // The challenge map's markers: their size is given in pixels at distance
  // 1, so a marker shrinks with its distance (the clip w).
  if (p.map_markers && out->clip[3] > 0.0f) {
    float size = out->psize;
    if (!(size > 0.0f)) std::memcpy(&size, &p.st->rs[D3DRS_POINTSIZE], sizeof(size));
    out->psize = size / out->clip[3];
  }
  if (p.atmo_camera >= 0) atmosphere_vertex(p, pos, out);
  // The uber family: the normal through its normal matrix, the eye vector
  // (the eye-relative position), the fog factor f = x |e| + y of the fog
  // pair (unclamped) and the ground factor (the ground plane at the
  // position).
  for (int i = 0; i < 3; ++i) {
    const int m = p.normal_mat;
    out->v[kNormX + i] =
        m >= 0 ? c[m + i][0] * in.normal[0] + c[m + i][1] * in.normal[1] + c[m + i][2] * in.normal[2] : in.normal[i];
    out->v[kTanX + i] = m >= 0 ? c[m + i][0] * in.tangent[0] + c[m + i][1] * in.tangent[1] + c[m + i][2] * in.tangent[2]
                               : in.tangent[i];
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

// The uber family's surface normal, unit length: the interpolated normal,
// turned by the normal map where one is bound. The map's texel (each
// channel 2 x value - 1; a two-channel map's third from the other two)
// is a direction in the frame of the vertex's tangent T (made
// perpendicular to the normal N), B = N x T and N.
void uber_normal(const DrawPrograms& p, const float* v, float n[3]) {
  auto unit = [](float* a) {
    const float l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    if (l > 0.0f) {
      for (int i = 0; i < 3; ++i) a[i] /= l;
    }
    return l > 0.0f;
  };
  n[0] = v[kNormX];
  n[1] = v[kNormY];
  n[2] = v[kNormZ];
  unit(n);
  if (p.normal_map < 0 || !p.samplers[p.normal_map].bound) return;
  const SamplerBinding& s = p.samplers[p.normal_map];
  float t[4];
  texture_sample(s, v[kU0], v[kV0], 0.0f, t);
  float m[3] = {2.0f * t[0] - 1.0f, 2.0f * t[1] - 1.0f, 2.0f * t[2] - 1.0f};
  const D3DFORMAT f = s.store->format;
  if (f == D3DFMT_XGXR || f == D3DFMT_ATI2) {
    const float z = 1.0f - m[0] * m[0] - m[1] * m[1];
    m[2] = z > 0.0f ? std::sqrt(z) : 0.0f;
  }
  float tan[3] = {v[kTanX], v[kTanY], v[kTanZ]};
  const float tn = tan[0] * n[0] + tan[1] * n[1] + tan[2] * n[2];
  for (int i = 0; i < 3; ++i) tan[i] -= tn * n[i];
  if (!unit(tan)) {
    // No tangent: any direction across the normal.
    const bool along_x = std::fabs(n[0]) < 0.9f;
    const float a[3] = {along_x ? 1.0f : 0.0f, along_x ? 0.0f : 1.0f, 0.0f};
    const float an = a[0] * n[0] + a[1] * n[1];
    for (int i = 0; i < 3; ++i) tan[i] = a[i] - an * n[i];
    unit(tan);
  }
  const float b[3] = {n[1] * tan[2] - n[2] * tan[1], n[2] * tan[0] - n[0] * tan[2], n[0] * tan[1] - n[1] * tan[0]};
  float out[3];
  for (int i = 0; i < 3; ++i) out[i] = tan[i] * m[0] + b[i] * m[1] + n[i] * m[2];
  if (unit(out)) {
    for (int i = 0; i < 3; ++i) n[i] = out[i];
  }
}

// The uber family's light and fog over the surface colour: the light that
// reaches the surface is ambient + sun x max(0, N . L) (+ ground factor x
// ground light), the specular term adds specular colour x max(0, N . H)
// to the power; the fog keeps s = clamp(f, 0, 1) of the colour:
// fog colour + s x (colour - fog colour) on all four channels, the fog
// colour gaining ground factor x the ground-fog delta. The fog overlay
// permutation writes the fog colour with alpha clamp(f, 0, 1).
void uber_light_and_fog(const DrawPrograms& p, const float* v, int x, int y, float out[4]) {
  const float(*c)[4] = p.st->ps_constants;
  const float ground = v[kGround];
  if (p.fog_overlay != 0 && p.uber_fog_colour >= 0) {
    for (int i = 0; i < 3; ++i) out[i] = c[p.uber_fog_colour][i];
    out[3] = clamp01(v[kFog]);
    return;
  }
  float n[3];
  uber_normal(p, v, n);
  float spec_map[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  if (p.specular_map >= 0 && p.samplers[p.specular_map].bound) {
    texture_sample(p.samplers[p.specular_map], v[kU0], v[kV0], 0.0f, spec_map);
  }
  // The direction towards the eye.
  float e[3] = {v[kEyeX], v[kEyeY], v[kEyeZ]};
  const float el = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  if (el > 0.0f) {
    for (float& k : e) k /= el;
  }
  const bool light_map = p.light_map >= 0 && p.samplers[p.light_map].bound;
  if (p.sun_colour >= 0 || p.ambient_colour >= 0 || light_map) {
    // The lights gathered on the screen, at the pixel's centre.
    float gathered[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (light_map) {
      const float* k = c[p.light_map_uv];
      texture_sample(p.samplers[p.light_map], (static_cast<float>(x) + 0.5f) * k[0], (static_cast<float>(y) + 0.5f) * k[1],
                     0.0f, gathered);
    }
    float ambient[3] = {0.0f, 0.0f, 0.0f};
    if (p.ambient_colour >= 0) {
      for (int i = 0; i < 3; ++i) ambient[i] = c[p.ambient_colour][i];
    }
    if (p.ambient_map >= 0 && p.samplers[p.ambient_map].bound) {
      float a[4];
      texture_sample(p.samplers[p.ambient_map], v[kU0], v[kV0], 0.0f, a);
      for (int i = 0; i < 3; ++i) ambient[i] *= a[i];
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
    // The highlight: the specular colour (white without the register) x
    // the specular map x max(0, N . H) to the power (16 without it).
    const bool shiny = p.specular >= 0 || p.specular_map >= 0;
    float highlight = 0.0f;
    if (shiny && diffuse > 0.0f && el > 0.0f) {
      float h[3] = {e[0] + l[0], e[1] + l[1], e[2] + l[2]};
      const float hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
      const float ndh = hl > 0.0f ? (n[0] * h[0] + n[1] * h[1] + n[2] * h[2]) / hl : 0.0f;
      const float power = p.specular >= 0 ? c[p.specular][3] : 16.0f;
      if (ndh > 0.0f) highlight = std::pow(ndh, power > 1.0f ? power : 1.0f);
    }
    const float lit = shadow_lit(p, v);
    // Point lights (view space: the eye at the origin, the surface at minus
    // the eye vector): colour x max(0, N . L) x max(0, 1 - (d / radius)^2).
    float points[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < p.point_count; ++k) {
      const float* centre = c[p.point_centre[k]];
      const float* colour = c[p.point_colour[k]];
      const float d[3] = {centre[0] + v[kEyeX], centre[1] + v[kEyeY], centre[2] + v[kEyeZ]};
      const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      const float fall = 1.0f - dd * centre[3] * centre[3];
      if (fall <= 0.0f || dd <= 0.0f) continue;
      const float len = std::sqrt(dd);
      const float facing = (n[0] * d[0] + n[1] * d[1] + n[2] * d[2]) / len;
      if (facing <= 0.0f) continue;
      for (int i = 0; i < 3; ++i) points[i] += colour[i] * facing * fall;
    }
    // The eye direction for the rim and the sheen.
    const float ndv = el > 0.0f ? n[0] * e[0] + n[1] * e[1] + n[2] * e[2] : 1.0f;
    float sun_reach[3];
    for (int i = 0; i < 3; ++i) sun_reach[i] = p.sun_colour >= 0 ? c[p.sun_colour][i] * diffuse * lit : 0.0f;
    for (int i = 0; i < 3; ++i) {
      float light = ambient[i] + sun_reach[i] + points[i] + gathered[i];
      if (p.ground_light >= 0) light += ground * c[p.ground_light][i];
      out[i] = out[i] * light + (p.specular >= 0 ? c[p.specular][i] : 1.0f) * spec_map[i] * highlight;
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
  if (p.reflect_map >= 0 && p.reflect_args >= 0 && p.samplers[p.reflect_map].bound && el > 0.0f) {
    // The surroundings the surface mirrors: the eye direction reflected
    // about the normal, R = 2 (N . E) N - E, looks the cube up; a 2-D map
    // takes R's x and y as coordinates (0.5 + 0.5 x, 0.5 - 0.5 y), moved by
    // the map's scale and offset. What is added: the map x the strength
    // (the first value of the arguments) x the specular map; the opacity
    // gains the luminance weights of the opacity register applied to it.
    const float ne = n[0] * e[0] + n[1] * e[1] + n[2] * e[2];
    const float r[3] = {2.0f * ne * n[0] - e[0], 2.0f * ne * n[1] - e[1], 2.0f * ne * n[2] - e[2]};
    float m[4];
    if (p.reflect_cube) {
      texture_sample_cube(p.samplers[p.reflect_map], r, 0.0f, m);
    } else {
      float mu = 0.5f + 0.5f * r[0];
      float mv = 0.5f - 0.5f * r[1];
      if (p.reflect_uv >= 0) {
        mu = mu * c[p.reflect_uv][0] + c[p.reflect_uv][2];
        mv = mv * c[p.reflect_uv][1] + c[p.reflect_uv][3];
      }
      texture_sample(p.samplers[p.reflect_map], mu, mv, 0.0f, m);
    }
    const float strength = c[p.reflect_args][0];
    for (int i = 0; i < 3; ++i) out[i] += m[i] * strength * spec_map[i];
    if (p.reflect_lum >= 0) {
      const float* k = c[p.reflect_lum];
      out[3] = clamp01(out[3] + k[0] * m[0] * spec_map[0] + k[1] * m[1] * spec_map[1] + k[2] * m[2] * spec_map[2]);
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

// The atmosphere's pixel side: the scattered light of the vertex side
// weighed by the angle between the view ray and the light's direction:
// 0.75 (1 + cos^2) for the small particles, and for the large ones the
// lobe towards the light, per channel k / (1 + g^2 - 2 g cos)^1.5 (k the
// second register of psu_AtmoScat_psArg, 1 + g^2 and -2 g the first's w
// and z), added as a share of the first.
void atmosphere_pixel(const DrawPrograms& p, const float* v, float out[4]) {
  const float(*c)[4] = p.st->ps_constants;
  float cosine = 0.0f;
  if (p.atmo_ps_light >= 0) {
    const float* l = c[p.atmo_ps_light];
    const float ll = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
    const float dl = std::sqrt(v[kExtra0] * v[kExtra0] + v[kExtra1] * v[kExtra1] + v[kExtra2] * v[kExtra2]);
    if (ll > 0.0f && dl > 0.0f) cosine = (l[0] * v[kExtra0] + l[1] * v[kExtra1] + l[2] * v[kExtra2]) / (ll * dl);
  }
  const float small = 0.75f * (1.0f + cosine * cosine);
  float lobe = 0.0f;
  if (p.atmo_ps_args >= 0) {
    const float base = c[p.atmo_ps_args][3] + c[p.atmo_ps_args][2] * cosine;
    lobe = base > 0.0f ? 1.0f / (base * std::sqrt(base)) : 0.0f;
  }
  for (int i = 0; i < 3; ++i) {
    const float k = p.atmo_ps_args >= 0 ? c[p.atmo_ps_args + 1][i] : 0.0f;
    out[i] *= small * (1.0f + k * lobe);
  }
}

// The challenge map's path band: u runs along it (world units), v across
// it (0 and 1 at its edges). Four lanes of light flow along an open band
// (colour word 0): lane i a wave 0.5 + 0.5 cos(2 pi (u / 2 - s_i)) at the
// lane's scroll s_i (the second vector), weighted by the lane's value (the
// first) and brightened by its pulse (the third); the band's colour is the
// fourth vector x (0.4 + 0.6 x the weighted mean of the lanes). A band
// with a colour word (a link not open yet) shows that colour, steady, at
// half strength. Across, the band fades to its edges: 1 - (2 v - 1)^2.
// The reveal vector (x, y) shows the band up to u = x (y + 1), with a
// one-unit edge: clamp(x (y + 1) - u, 0, 1). The fades weigh all four
// channels (the bands are drawn without blending: where they reach 0 the
// alpha test leaves the target alone), all of it times the colour map at
// (u, v).
void map_band(const DrawPrograms& p, const float* v, const float t[4], float out[4]) {
  constexpr float kTwoPi = 6.2831855f;
  const float(*c)[4] = p.st->ps_constants;
  const float* value = c[p.map_vectors];
  const float* scroll = c[p.map_vectors + 1];
  const float* pulse = c[p.map_vectors + 2];
  const float* colour = c[p.map_vectors + 3];
  const float u = v[kU0];
  const float across = 2.0f * v[kV0] - 1.0f;
  float fade = clamp01(1.0f - across * across);
  if (p.map_reveal >= 0) fade *= clamp01(c[p.map_reveal][0] * (c[p.map_reveal][1] + 1.0f) - u);
  const bool closed = v[kColR] > 0.0f || v[kColG] > 0.0f || v[kColB] > 0.0f;
  float band[4];
  if (closed) {
    for (int i = 0; i < 3; ++i) band[i] = 0.5f * v[kColR + i];
    band[3] = 0.5f;
  } else {
    float sum = 0.0f;
    float weights = 0.0f;
    for (int i = 0; i < 4; ++i) {
      const float wave = 0.5f + 0.5f * std::cos(kTwoPi * (u * 0.5f - scroll[i]));
      sum += value[i] * pulse[i] * wave;
      weights += value[i];
    }
    const float flow = weights > 0.0f ? sum / weights : 0.0f;
    for (int i = 0; i < 3; ++i) band[i] = colour[i] * (0.4f + 0.6f * flow);
    band[3] = colour[3];
  }
  for (int i = 0; i < 4; ++i) out[i] = band[i] * fade * t[i];
}

// The UI frame's own plain look (the Holo effect has no formula to follow):
// the pattern texel's brightness n. With the look's colour matrix (the
// front pass) the colour is the matrix applied to the texel, opaque. The
// plain pass (premultiplied: source one, destination one minus source
// alpha) fills the centre with the block's third colour at its alpha,
// lit by its fifth colour times n, and draws the ring in its fourth colour
// at the fifth's alpha.
void holo_frame(const DrawPrograms& p, const float t[4], float out[4]) {
  const float(*c)[4] = p.st->ps_constants;
  const float n = (t[0] + t[1] + t[2]) * (1.0f / 3.0f);
  if (p.holo_box >= 0) {
    // A panel box, drawn behind text: the block's second colour (a deep
    // blue) lit faintly by the pattern through its fifth colour, times the
    // pass colour, translucent and dark enough that white text reads over
    // it. Its alpha is also the glow it gives the bloom, so the colour
    // stays dim.
    constexpr float kBoxShade = 0.3f;
    constexpr float kBoxCover = 0.85f;
    const float* colour = c[p.holo_box];
    const float* deep = c[p.holo_args + 3];
    const float* light = c[p.holo_args + 6];
    const float a = clamp01(colour[3] * kBoxCover);
    for (int i = 0; i < 3; ++i) {
      out[i] = clamp01(colour[i] * (deep[i] + light[i] * light[3] * n) * kBoxShade) * a;
    }
    out[3] = a;
    return;
  }
  if (p.holo_matrix >= 0) {
    for (int r = 0; r < 3; ++r) {
      const float* m = c[p.holo_matrix + r];
      out[r] = clamp01(m[0] * t[0] + m[1] * t[1] + m[2] * t[2] + m[3]);
    }
    out[3] = 1.0f;
    return;
  }
  const float* fill = c[p.holo_args + 4];
  const float* rim = c[p.holo_args + 5];
  const float* light = c[p.holo_args + 6];
  const float a = clamp01(p.holo_ring ? light[3] : fill[3]);
  for (int i = 0; i < 3; ++i) {
    const float colour = p.holo_ring ? rim[i] : fill[i] + light[i] * n;
    out[i] = clamp01(colour) * a;
  }
  out[3] = a;
}

// An LED orb (the LED family's program is ours to choose): a glass sphere
// lit from within by its cell's colour, darker towards its rim, with the
// reflection map (at the sphere's coordinates, through the panel's scale
// and scroll) mirrored faintly over it. A lit cell shines in its colour,
// a dark one shows the reflection alone, so the cells' text reads as light
// on dark. The panel's colour matrix turns the result; the sprite's
// corners outside the sphere are not drawn.
void led_orb(const DrawPrograms& p, const float* v, float lod, float out[4]) {
  constexpr float kRimShade = 0.4f;     // the body's brightness at the rim
  constexpr float kReflection = 0.22f;  // the mirrored map's weight
  const float(*c)[4] = p.st->ps_constants;
  const float du = v[kU0] * 2.0f - 1.0f;
  const float dv = v[kV0] * 2.0f - 1.0f;
  const float r2 = du * du + dv * dv;
  if (r2 > 1.0f) {
    for (int i = 0; i < 4; ++i) out[i] = 0.0f;
    return;
  }
  const float nz = std::sqrt(1.0f - r2);
  float m[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const SamplerBinding& s = p.samplers[p.led_orb_map];
  if (s.bound) {
    float u = v[kU0];
    float w = v[kV0];
    if (p.led_orb_uv >= 0) {
      u = u * c[p.led_orb_uv][0] + c[p.led_orb_uv][2];
      w = w * c[p.led_orb_uv][1] + c[p.led_orb_uv][3];
    }
    texture_sample(s, u, w, lod, m);
  }
  float rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = v[kColR + i] * (kRimShade + (1.0f - kRimShade) * nz) + kReflection * m[i];
  if (p.led_colour_mat >= 0) {
    const int k = p.led_colour_mat;
    for (int r = 0; r < 3; ++r) out[r] = c[k + r][0] * rgb[0] + c[k + r][1] * rgb[1] + c[k + r][2] * rgb[2] + c[k + r][3];
  } else {
    for (int i = 0; i < 3; ++i) out[i] = rgb[i];
  }
  out[3] = v[kColA];
}

// The particle family's pixel program: the colour map at the particle's
// coordinates (taken into its atlas tile when the shader reads the tile's
// size), its alpha from the map's alpha or luminance, times the particle's
// colour, turned by the colour matrix, raised to the gamma, faded to the
// fog colour.
void particle_pixel(const DrawPrograms& p, const float* v, float lod, float out[4]) {
  const float(*c)[4] = p.st->ps_constants;
  float u = v[kU0];
  float w = v[kV0];
  if (p.particle_tile >= 0) {
    u = u * c[p.particle_tile][0] + v[kU1];
    w = w * c[p.particle_tile][1] + v[kV1];
  }
  float t[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  if (p.first_sampler >= 0 && p.samplers[p.first_sampler].bound) texture_sample(p.samplers[p.first_sampler], u, w, lod, t);
  float alpha = t[3];
  if (p.particle_alpha_mix >= 0) {
    const float* m = c[p.particle_alpha_mix];
    alpha = m[0] * t[0] + m[1] * t[1] + m[2] * t[2] + m[3] * t[3];
  }
  for (int i = 0; i < 3; ++i) out[i] = t[i] * v[kColR + i];
  out[3] = alpha * v[kColA];
  if (p.particle_colour_mat >= 0) {
    const int m = p.particle_colour_mat;
    const float rgb[3] = {out[0], out[1], out[2]};
    for (int r = 0; r < 3; ++r) {
      out[r] = c[m + r][0] * rgb[0] + c[m + r][1] * rgb[1] + c[m + r][2] * rgb[2] + c[m + r][3];
    }
  }
  if (p.particle_gamma >= 0) {
    const float g = c[p.particle_gamma][0];
    for (int i = 0; i < 3; ++i) out[i] = out[i] > 0.0f ? std::pow(out[i], g) : 0.0f;
  }
  if (p.particle_fog >= 0) {
    const float f = clamp01(v[kFog]);
    const float* fog = c[p.particle_fog];
    for (int i = 0; i < 3; ++i) out[i] = fog[i] + f * (out[i] - fog[i]);
  }
}

}  // namespace

int program_pixel_reads(const DrawPrograms& p, int* reads) {
  int n = 0;
  // Colour and the first coordinates, always (an LED sphere reads the
  // coordinates even where the pixel's position gives the source's).
  for (const int i : {kColR, kColG, kColB, kColA, kU0, kV0}) reads[n++] = i;
  if (p.cube_map >= 0 || p.atmo_camera >= 0) {
    for (const int i : {kExtra0, kExtra1, kExtra2}) reads[n++] = i;
  }
  if (p.slot == 4) {
    for (const int i : {kFog, kNormX, kNormY, kNormZ, kEyeX, kEyeY, kEyeZ, kGround, kMapU, kMapV, kMapDepth}) {
      reads[n++] = i;
    }
    if (p.normal_map >= 0) {
      for (const int i : {kTanX, kTanY, kTanZ}) reads[n++] = i;
    }
  }
  if (p.shadow_caster) {
    for (const int i : {kClipZ, kClipW}) reads[n++] = i;
  }
  if (p.particle) {
    for (const int i : {kU1, kV1, kFog}) reads[n++] = i;
  }
  return n;
}

bool program_pixel_plain(const DrawPrograms& p) {
  // Every feature of program_pixel below but the plain ones: a feature
  // added there must be named here too.
  return !p.particle && p.pixel_to_uv < 0 && p.distort_map < 0 && p.filter_weights < 0 && p.grade_map < 0 &&
         p.merge_map < 0 && !p.text_distance && p.map_vectors < 0 && p.cube_map < 0 && p.atmo_camera < 0 &&
         !p.map_markers && !p.shadow_caster && p.slot != 4 && p.led_colour_mat < 0 && p.led_sphere < 0 &&
         p.holo_args < 0;
}

void program_pixel(const DrawPrograms& p, const float* v, float lod, int x, int y, float out[4]) {
  if (p.particle) {
    particle_pixel(p, v, lod, out);
    return;
  }
  if (p.led_orb_map >= 0) {
    led_orb(p, v, lod, out);
    return;
  }
  const float(*c)[4] = p.st->ps_constants;
  float u = v[kU0];
  float w = v[kV0];
  if (p.pixel_to_uv >= 0) {
    const float* s = c[p.pixel_to_uv];
    u = static_cast<float>(x) * s[0] + s[2];
    w = static_cast<float>(y) * s[1] + s[3];
  }
  if (p.distort_map >= 0 && p.samplers[p.distort_map].bound) {
    // The distortion composite: the map at the target's coordinates moves
    // the source's (its neutral value 128/255 moves nothing), which the
    // rectangle transform first takes onto the source's picture.
    float m[4];
    texture_sample(p.samplers[p.distort_map], u, w, 0.0f, m);
    float su = u;
    float sw = w;
    if (p.distort_rect >= 0) {
      su = u * c[p.distort_rect][0] + c[p.distort_rect][2];
      sw = w * c[p.distort_rect][1] + c[p.distort_rect][3];
    }
    u = su + m[0] * c[p.distort_move][0] + c[p.distort_move][2];
    w = sw + m[1] * c[p.distort_move][1] + c[p.distort_move][3];
  }
  float t[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  if (p.first_sampler >= 0 && p.first_sampler != p.merge_map && p.first_sampler != p.distort_map) {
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
  if (p.grade_map >= 0 && p.samplers[p.grade_map].bound) {
    // Colour grading: the cube at the source's red, green and blue gives
    // the colour; alpha stays the source's.
    float g[4];
    texture_sample_volume(p.samplers[p.grade_map], t[0], t[1], t[2], g);
    for (int i = 0; i < 3; ++i) t[i] = g[i];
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
  if (p.map_vectors >= 0) {
    map_band(p, v, t, out);
    return;
  }
  if (p.cube_map >= 0 && p.samplers[p.cube_map].bound) {
    const float dir[3] = {v[kExtra0], v[kExtra1], v[kExtra2]};
    float cube[4];
    texture_sample_cube(p.samplers[p.cube_map], dir, lod, cube);
    if (p.sky_decal_mat >= 0) {
      // A decal of the sky: its colour, weighted by its alpha, through the
      // colour matrix, added to the sky beneath it (the sky's own look: a
      // decal's dark or clear texels leave the sky as it is).
      float d[3];
      for (int r = 0; r < 3; ++r) {
        const float* m = c[p.sky_decal_mat + r];
        d[r] = (m[0] * t[0] + m[1] * t[1] + m[2] * t[2]) * t[3];
      }
      for (int i = 0; i < 3; ++i) {
        t[i] = cube[i] * (p.cube_colour >= 0 ? c[p.cube_colour][i] : 1.0f) + std::max(0.0f, d[i]);
      }
      t[3] = 1.0f;
    } else {
      for (int i = 0; i < 4; ++i) t[i] *= cube[i] * (p.cube_colour >= 0 ? c[p.cube_colour][i] : 1.0f);
    }
  }
  if (p.holo_args >= 0) {
    holo_frame(p, t, out);
    return;
  }
  for (int i = 0; i < 4; ++i) out[i] = t[i] * v[kColR + i];
  if (p.colour_mul >= 0) {
    for (int i = 0; i < 4; ++i) out[i] *= c[p.colour_mul][i];
  }
  if (p.atmo_camera >= 0) atmosphere_pixel(p, v, out);
  if (p.map_markers) {
    // A marker is a round dot of its colour, fading from its centre to its
    // rim (the sprite's coordinates run 0-1 across it).
    const float du = v[kU0] - 0.5f;
    const float dv = v[kV0] - 0.5f;
    const float r2 = (du * du + dv * dv) * 4.0f;
    out[3] *= r2 < 1.0f ? 1.0f - r2 : 0.0f;
  }
  if (p.shadow_caster) {
    // A caster writes its depth into the shadow map (its first channel),
    // moved back by the constant bias.
    float d = v[kClipW] != 0.0f ? v[kClipZ] / v[kClipW] : v[kClipZ];
    if (p.depth_biases >= 0) d += c[p.depth_biases][0];
    for (int i = 0; i < 4; ++i) out[i] = d;
    return;
  }
  if (p.slot == 4) uber_light_and_fog(p, v, x, y, out);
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
  if (p.slot == 0 && (p.key & kResampleCopyVariant) != 0) {
    // Resample's copy variant that starts the bloom: the scene's alpha is
    // its glow (the alpha-write blend mode leaves alpha only where a draw
    // asked to glow), so the colour is weighted by it.
    for (int i = 0; i < 3; ++i) out[i] *= out[3];
  }
  if (p.colour_add >= 0) {
    for (int i = 0; i < 4; ++i) out[i] += c[p.colour_add][i];
  }
  if (p.distort_tint >= 0 && p.distort_map >= 0) {
    for (int i = 0; i < 4; ++i) out[i] *= c[p.distort_tint][i];
  }
}

}  // namespace plat::gfx
