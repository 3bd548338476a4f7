// The graphics stand-in's rasteriser (pictures on) beside Mesa's software
// rasteriser through OSMesa, single-threaded, drawing the same frame at
// 1280 x 720: a textured full-screen background, 400 opaque textured and
// vertex-coloured triangles with depth, 200 alpha-blended triangles and
// 2,000 additive point sprites, all from one 256 x 256 texture with linear
// filtering and mip levels. Runs "RasterFrame/ours" and "RasterFrame/peer"
// are paired (the ratio is the peer's time over ours).
//
// The frame is a synthetic one of the default run's shape (its draw mix:
// screen passes, textured meshes, blended sprites and particle points),
// not a recorded game frame: the reference programs reduce every family
// to texture x vertex colour x a colour register, which the peer's fixed
// function draws exactly.
#include <GL/gl.h>
#include <GL/osmesa.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/common/clock.h"
#include "platform/common/harness.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/harness.h"
#include "platform/ui/harness.h"
#include "tools/shaders/fsfg_writer.h"

namespace {

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr int kTex = 256;

// One vertex as both sides read it: clip position (w 1), colour, uv.
struct Vertex {
  // Seven 4-byte members with no padding put position at byte 0, colour at 16 and uv at 20, 28
  // bytes in all. The vertex declaration in make() spells out these offsets and the buffer is
  // filled by memcpy, so a change here must be carried over there.
  float x, y, z, w;
  uint32_t argb;
  float u, v;
};

// The input of both sides, one list per draw. The lists are declared in the order in which they
// are drawn: opaque geometry has to come before the layers blended over it.
struct Frame {
  std::vector<Vertex> background;  // 2 triangles
  std::vector<Vertex> opaque;      // 400 triangles
  std::vector<Vertex> blended;     // 200 triangles
  std::vector<Vertex> points;      // 2000 points
  std::vector<std::vector<uint32_t>> levels;  // ARGB texels, 256 down to 1
};

// A linear congruential step: the unsigned product wraps modulo 2^32, and the new state is also
// the result. The caller owns the state.
uint32_t next(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s;
}
// Dropping the low 8 bits leaves 24, which a float holds exactly, so dividing by 2^24 gives a
// value from 0 up to but not including 1.
float unit(uint32_t* s) { return static_cast<float>(next(s) >> 8) / 16777216.0f; }

// The fixed seed gives both benchmarks of one build the same frame, though each makes its own
// copy. A single seed feeds all the shapes in turn, so an extra draw from it changes everything
// generated afterwards.
Frame make_frame() {
  Frame f;
  uint32_t seed = 12345;
  auto v = [](float x, float y, float z, uint32_t c, float u, float t) { return Vertex{x, y, z, 1.0f, c, u, t}; };
  // Two triangles cover the whole clip area at depth 0.99, behind everything else. White leaves
  // the texture's colours unchanged, and uv up to 4 repeats the texture four times each way.
  f.background = {v(-1, 1, 0.99f, 0xFFFFFFFFu, 0, 0), v(1, 1, 0.99f, 0xFFFFFFFFu, 4, 0),
                  v(-1, -1, 0.99f, 0xFFFFFFFFu, 0, 4), v(-1, -1, 0.99f, 0xFFFFFFFFu, 0, 4),
                  v(1, 1, 0.99f, 0xFFFFFFFFu, 4, 0), v(1, -1, 0.99f, 0xFFFFFFFFu, 4, 4)};
  // Appends one triangle around a random centre. Each corner lies within half of size from it: 0.3
  // allows 0.15 clip units, or 96 pixels across and 54 down at 1280 x 720. The three corners share
  // one depth below 0.9, so the triangle is flat and in front of the background. Corners may fall
  // outside the screen.
  auto tri = [&](std::vector<Vertex>* out, float size, uint32_t alpha) {
    const float cx = unit(&seed) * 2 - 1;
    const float cy = unit(&seed) * 2 - 1;
    const float z = unit(&seed) * 0.9f;
    for (int k = 0; k < 3; ++k) {
      const uint32_t c = alpha | (next(&seed) & 0x00FFFFFFu);
      out->push_back(v(cx + (unit(&seed) - 0.5f) * size, cy + (unit(&seed) - 0.5f) * size, z, c, unit(&seed),
                       unit(&seed)));
    }
  };
  for (int i = 0; i < 400; ++i) tri(&f.opaque, 0.3f, 0xFF000000u);
  for (int i = 0; i < 200; ++i) tri(&f.blended, 0.5f, 0x80000000u);
  for (int i = 0; i < 2000; ++i) {
    // The mask caps each colour channel at 63 of 255, so overlapping additive points build up
    // gradually instead of turning white at once. Depth 0.1 lets nearer opaque triangles hide
    // them. The uv is 0 because point sprites supply their own.
    f.points.push_back(v(unit(&seed) * 2 - 1, unit(&seed) * 2 - 1, 0.1f, 0xFF000000u | (next(&seed) & 0x3F3F3Fu), 0, 0));
  }
  for (int n = kTex; n >= 1; n /= 2) {
    std::vector<uint32_t> level(static_cast<size_t>(n) * n);
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        // Scaling x and y back to the 256-texel level keeps the squares in place on every level.
        // At n = 256, x = 16, y = 0 gives 1 + 0, odd, the light colour. At n = 8 a step in x adds
        // 32 / 16 = 2, so the sum stays even and levels of 8 texels and below are all dark.
        const uint32_t c = (((x * kTex / n) / 16 + (y * kTex / n) / 16) & 1) != 0 ? 0xFFE0C080u : 0xFF305070u;
        level[static_cast<size_t>(y) * n + x] = c;
      }
    }
    f.levels.push_back(std::move(level));
  }
  return f;
}

// ---- Ours: the stand-in device with pictures on ------------------------------------------------

struct Ours {
  // Owned references, released by release(). They start null so that release() can clean up after
  // a make() that stopped half way.
  IDirect3D9Ex* factory = nullptr;
  IDirect3DDevice9Ex* device = nullptr;
  IDirect3DSurface9* depth = nullptr;
  IDirect3DTexture9* texture = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexDeclaration9* decl = nullptr;
  // Vertices per list, not primitives, in the order background, opaque, blended, points.
  UINT counts[4] = {};

  // Builds everything frame() needs, once, outside the timed loop. It returns false at the first
  // failed creation and leaves what exists so far to the caller, who must then call release().
  bool make(const Frame& f) {
    plat::harness::clock_set_mode(plat::ClockMode::Virtual);
    plat::harness::ui_reset();
    plat::harness::gfx_reset();
    plat::harness::gfx_pictures(true);
    if (Direct3DCreate9Ex(D3D_SDK_VERSION, &factory) != S_OK) return false;
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = kW;
    p.BackBufferHeight = kH;
    p.BackBufferFormat = D3DFMT_A8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t{0x10});
    p.Windowed = TRUE;
    // Presenting does not wait for a vertical refresh, which would otherwise cap the measured
    // frame rate.
    p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (factory->CreateDeviceEx(0, D3DDEVTYPE_HAL, p.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, nullptr,
                                &device) != S_OK) {
      return false;
    }
    // The present parameters ask for no automatic depth buffer, so one is made and bound here. Its
    // 24 depth and 8 stencil bits match those requested for the peer's context.
    if (device->CreateDepthStencilSurface(kW, kH, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr) != S_OK) {
      return false;
    }
    device->SetDepthStencilSurface(depth);
    fsfgw::ShaderDecl vd;
    vd.vertex = true;
    vd.name = "ProShade:0000000000000000";
    vd.slot = 1;
    // These usages must agree with the vertex declaration below, since Direct3D 9 matches shader
    // inputs to vertex elements by usage and index.
    vd.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_COLOR, 0}, {D3DDECLUSAGE_TEXCOORD, 0}};
    fsfgw::ShaderDecl pd;
    pd.name = "ProShade:0000000000000000";
    pd.slot = 1;
    pd.samplers = {{"g_ProShade_pss_colorMap", 0, 0}};
    const std::vector<uint32_t> vc = fsfgw::placeholder_shader(vd, 1024);
    const std::vector<uint32_t> pc = fsfgw::placeholder_shader(pd, 1024);
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
                                          {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    if (device->CreateVertexShader(reinterpret_cast<const DWORD*>(vc.data()), &vs) != S_OK ||
        device->CreatePixelShader(reinterpret_cast<const DWORD*>(pc.data()), &ps) != S_OK ||
        device->CreateVertexDeclaration(elements, &decl) != S_OK) {
      return false;
    }
    const UINT levels = static_cast<UINT>(f.levels.size());
    if (device->CreateTexture(kTex, kTex, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr) != S_OK) {
      return false;
    }
    for (UINT l = 0; l < levels; ++l) {
      D3DLOCKED_RECT lr{};
      texture->LockRect(l, &lr, nullptr, 0);
      const UINT n = kTex >> l;
      for (UINT y = 0; y < n; ++y) {
        // Copied row by row because the locked pitch may be larger than the n * 4 bytes of a row.
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, f.levels[l].data() + y * n, n * 4);
      }
      texture->UnlockRect(l);
    }
    std::vector<Vertex> all;
    // One buffer holds all four lists, and frame() finds each by adding up the counts, so this
    // order must match its draws. The lists start at vertices 0, 6, 1206 and 1806, with 3806
    // vertices in total.
    for (const auto* list : {&f.background, &f.opaque, &f.blended, &f.points}) {
      all.insert(all.end(), list->begin(), list->end());
    }
    counts[0] = static_cast<UINT>(f.background.size());
    counts[1] = static_cast<UINT>(f.opaque.size());
    counts[2] = static_cast<UINT>(f.blended.size());
    counts[3] = static_cast<UINT>(f.points.size());
    const UINT bytes = static_cast<UINT>(all.size() * sizeof(Vertex));
    if (device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr) != S_OK) return false;
    void* dst = nullptr;
    vb->Lock(0, 0, &dst, 0);
    std::memcpy(dst, all.data(), bytes);
    vb->Unlock();
    return true;
  }

  // Draws and presents one frame from the objects of make(), setting its state anew each time so
  // that every iteration does the same work.
  void frame() {
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetVertexDeclaration(decl);
    device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device->SetTexture(0, texture);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    // The random corners give triangles of either winding, so culling would drop some of them.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    // The previous frame ended with depth writes off and with blending and point sprites on; these
    // three lines undo that before the opaque draws.
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
    device->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    UINT at = 0;
    device->DrawPrimitive(D3DPT_TRIANGLELIST, at, counts[0] / 3);
    at += counts[0];
    device->DrawPrimitive(D3DPT_TRIANGLELIST, at, counts[1] / 3);
    at += counts[1];
    // Blended shapes are still tested against the opaque depth, but do not write their own, so
    // they cannot hide one another or the points.
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, at, counts[2] / 3);
    at += counts[2];
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    const float size = 8.0f;
    // Render states are DWORDs, and this one expects the float's bit pattern. A plain conversion
    // would pass the integer 8, which read as a float is almost zero.
    DWORD bits;
    std::memcpy(&bits, &size, 4);
    device->SetRenderState(D3DRS_POINTSIZE, bits);
    device->DrawPrimitive(D3DPT_POINTLIST, at, counts[3]);
    device->EndScene();
    device->PresentEx(nullptr, nullptr, nullptr, nullptr, 0);
  }

  // Unbinds the texture and depth surface so the device drops its references, then releases the
  // resources before the device and the device before the factory. The pointers are not cleared,
  // so call it once per object.
  void release() {
    if (device != nullptr) {
      device->SetTexture(0, nullptr);
      device->SetDepthStencilSurface(nullptr);
    }
    if (vb != nullptr) vb->Release();
    if (texture != nullptr) texture->Release();
    if (decl != nullptr) decl->Release();
    if (ps != nullptr) ps->Release();
    if (vs != nullptr) vs->Release();
    if (depth != nullptr) depth->Release();
    if (device != nullptr) device->Release();
    if (factory != nullptr) factory->Release();
    plat::harness::gfx_pictures(false);
  }
};

void RasterFrame_ours(benchmark::State& state) {
  const Frame f = make_frame();
  Ours ours;
  if (!ours.make(f)) {
    state.SkipWithError("the stand-in refused the set-up");
    ours.release();
    return;
  }
  // Read after make(), so that only pixels drawn by the timed frames enter the per-frame average.
  const uint64_t before = plat::harness::gfx_picture_stats().pixels;
  uint64_t frames = 0;
  for (auto _ : state) {
    ours.frame();
    ++frames;
  }
  state.counters["pixels_per_frame"] =
      static_cast<double>(plat::harness::gfx_picture_stats().pixels - before) / static_cast<double>(frames);
  ours.release();
}
// At least 3 s a side: with the default half second the peer's first frames,
// which compile its programs, are a large part of its time.
BENCHMARK(RasterFrame_ours)->Name("RasterFrame/ours")->Unit(benchmark::kMillisecond)->MinTime(3.0);

// ---- Peer: OSMesa, fixed function ----------------------------------------------------------------

void RasterFrame_peer(benchmark::State& state) {
  // Mesa's own threads off: the peer draws on one thread, as ours does.
  setenv("LP_NUM_THREADS", "0", 1);
  const Frame f = make_frame();
  OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 8, 0, nullptr);
  // OSMesa renders straight into this memory, so it must outlive the context's use; it is freed on
  // return, after the context is destroyed.
  std::vector<uint8_t> buffer(static_cast<size_t>(kW) * kH * 4);
  if (ctx == nullptr || !OSMesaMakeCurrent(ctx, buffer.data(), GL_UNSIGNED_BYTE, kW, kH)) {
    state.SkipWithError("no OSMesa context");
    return;
  }
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  for (size_t l = 0; l < f.levels.size(); ++l) {
    // ARGB words to RGBA bytes.
    std::vector<uint8_t> rgba(f.levels[l].size() * 4);
    for (size_t i = 0; i < f.levels[l].size(); ++i) {
      const uint32_t c = f.levels[l][i];
      // For example, 0xFFE0C080 becomes the bytes E0, C0, 80, FF.
      rgba[i * 4 + 0] = static_cast<uint8_t>(c >> 16);
      rgba[i * 4 + 1] = static_cast<uint8_t>(c >> 8);
      rgba[i * 4 + 2] = static_cast<uint8_t>(c);
      rgba[i * 4 + 3] = static_cast<uint8_t>(c >> 24);
    }
    const GLsizei n = kTex >> l;
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(l), GL_RGBA, n, n, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Needed for the background's uv up to 4. The other side sets no address mode, as wrapping is
  // Direct3D 9's default.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  // Multiplies texel by vertex colour, alpha included. Texels are opaque, so a blended triangle
  // keeps its vertex alpha of 128 / 255, about 0.5.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_TEXTURE_2D);
  glViewport(0, 0, kW, kH);
  // The same vertices: clip positions, colours as RGBA bytes, uv.
  auto draw = [](const std::vector<Vertex>& list, GLenum mode) {
    glBegin(mode);
    for (const Vertex& v : list) {
      glColor4ub(static_cast<GLubyte>(v.argb >> 16), static_cast<GLubyte>(v.argb >> 8), static_cast<GLubyte>(v.argb),
                 static_cast<GLubyte>(v.argb >> 24));
      glTexCoord2f(v.u, v.v);
      // Depth 0-1 as the stand-in's (the peer's depth range is -1 to 1).
      glVertex4f(v.x, v.y, v.z * 2.0f - 1.0f, v.w);
    }
    glEnd();
  };
  uint64_t frames = 0;
  for (auto _ : state) {
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glDisable(GL_POINT_SPRITE);
    draw(f.background, GL_TRIANGLES);
    draw(f.opaque, GL_TRIANGLES);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    draw(f.blended, GL_TRIANGLES);
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_POINT_SPRITE);
    // Replaces the points' constant uv with coordinates running across each sprite; without it a
    // sprite would show a single texel.
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    glPointSize(8.0f);
    draw(f.points, GL_POINTS);
    // Waits until the drawing is complete, so that its cost falls inside the iteration that issued
    // it.
    glFinish();
    ++frames;
  }
  glDeleteTextures(1, &tex);
  OSMesaDestroyContext(ctx);
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(RasterFrame_peer)->Name("RasterFrame/peer")->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
