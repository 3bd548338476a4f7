// The graphics stand-in's cost when no picture is asked for (lazy target
// storage, no snapshot without a reader) and its pictures: the rasteriser
// behind the draws, the reference programs, occlusion queries counting
// pixels and the PNG writer.
#include <gtest/gtest.h>

#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/clock.h"
#include "platform/common/harness.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/harness.h"
#include "platform/ui/harness.h"
#include "tests/platform/gfx/draw_setup.h"
#include "tests/platform/gfx/present_params.h"

namespace {

namespace h = plat::harness;

class GfxPictures : public testing::Test {
 protected:
  void SetUp() override {
    h::clock_set_mode(plat::ClockMode::Virtual);
    h::ui_reset();
    h::gfx_reset();
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &factory_), S_OK);
  }
  void TearDown() override {
    close();
    factory_->Release();
    EXPECT_EQ(h::gfx_live_objects(), 0) << "objects left alive";
    h::gfx_reset();
    h::observe_records(true);
  }
  void open(UINT w = 64, UINT hgt = 32, bool depth = false) {
    D3DPRESENT_PARAMETERS p = zvtest::windowed_params();
    p.BackBufferWidth = w;
    p.BackBufferHeight = hgt;
    ASSERT_EQ(factory_->CreateDeviceEx(0, D3DDEVTYPE_HAL, zvtest::fake_window(), D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                       &p, nullptr, &device_),
              S_OK);
    if (depth) {
      ASSERT_EQ(
          device_->CreateDepthStencilSurface(w, hgt, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth_, nullptr),
          S_OK);
      ASSERT_EQ(device_->SetDepthStencilSurface(depth_), S_OK);
    }
  }
  void close() {
    if (depth_ != nullptr) depth_->Release();
    depth_ = nullptr;
    if (device_ != nullptr) device_->Release();
    device_ = nullptr;
  }
  IDirect3DVertexBuffer9* vertices(const std::vector<float>& data) {
    IDirect3DVertexBuffer9* b = nullptr;
    EXPECT_EQ(device_->CreateVertexBuffer(static_cast<UINT>(data.size() * 4), D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                          &b, nullptr),
              S_OK);
    void* p = nullptr;
    EXPECT_EQ(b->Lock(0, 0, &p, 0), S_OK);
    std::memcpy(p, data.data(), data.size() * 4);
    b->Unlock();
    return b;
  }

  // A 1 x 1 texture of one 0xAARRGGBB texel.
  IDirect3DTexture9* texel(uint32_t argb) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    if (t == nullptr) return nullptr;
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), S_OK);
    std::memcpy(lr.pBits, &argb, 4);
    t->UnlockRect(0);
    return t;
  }

  IDirect3D9Ex* factory_ = nullptr;
  IDirect3DDevice9Ex* device_ = nullptr;
  IDirect3DSurface9* depth_ = nullptr;
};

uint32_t target_pixel(IDirect3DSurface9* s, UINT x, UINT y) {
  UINT pitch = 0;
  const std::vector<uint8_t> bytes = h::gfx_surface_bytes(s, &pitch);
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + static_cast<size_t>(y) * pitch + x * 4, 4);
  return v;
}

// ---- Cost ------------------------------------------------------------------------------------------

// Targets keep no storage until something reads them texel by texel, yet
// every clear and copy reads back as it would from real storage: each
// sequence runs with pictures off (lazy targets) and on (storage from the
// start), and the two leave the same bytes.
struct LazyCase {
  const char* name;
  std::function<void(IDirect3DDevice9Ex*, IDirect3DSurface9* a, IDirect3DSurface9* b, IDirect3DSurface9* depth)> run;
};

TEST_F(GfxPictures, LazyTargetsReadBackWhatRealStorageWould) {
  const RECT part{3, 2, 17, 9};
  const RECT part_b{1, 1, 5, 4};
  const LazyCase cases[] = {
      {"nothing: poison", [](auto*, auto*, auto*, auto*) {}},
      {"a full clear", [](auto* d, auto*, auto*, auto*) { d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1, 0); }},
      {"a clear then a rectangle",
       [&](auto* d, auto*, auto*, auto*) {
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1, 0);
         d->Clear(1, &part, D3DCLEAR_TARGET, 0x80FFEEDDu, 1, 0);
       }},
      {"a viewport-limited clear",
       [](auto* d, auto*, auto*, auto*) {
         const D3DVIEWPORT9 v{4, 4, 8, 8, 0, 1};
         d->SetViewport(&v);
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFABCDEFu, 1, 0);
       }},
      {"a uniform copy, scaled and converted, whole and in part",
       [&](auto* d, auto* a, auto* b, auto*) {
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF8040C0u, 1, 0);
         d->StretchRect(a, nullptr, b, nullptr, D3DTEXF_POINT);
         d->StretchRect(a, &part, b, &part_b, D3DTEXF_POINT);
       }},
      {"a copy of a partly cleared target",
       [&](auto* d, auto* a, auto* b, auto*) {
         d->Clear(1, &part, D3DCLEAR_TARGET, 0xFF00FF00u, 1, 0);
         d->StretchRect(a, nullptr, b, nullptr, D3DTEXF_POINT);
       }},
      {"depth and stencil apart",
       [&](auto* d, auto*, auto*, auto*) {
         d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
         d->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0, 7);
         d->Clear(1, &part, D3DCLEAR_STENCIL, 0, 0, 9);
       }},
      {"rows through the viewport and as rectangles, overlapping",
       [](auto* d, auto*, auto*, auto*) {
         const D3DVIEWPORT9 top{0, 0, 32, 5, 0, 1};
         const D3DVIEWPORT9 middle{0, 4, 32, 6, 0, 1};
         d->SetViewport(&top);
         d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF112233u, 0.25f, 3);
         d->SetViewport(&middle);
         d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF445566u, 0.75f, 0);
         const D3DVIEWPORT9 whole{0, 0, 32, 16, 0, 1};
         d->SetViewport(&whole);
         const RECT rows[2] = {{0, 12, 32, 14}, {-5, 15, 40, 30}};
         d->Clear(2, rows, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF778899u, 0, 5);
         d->Clear(1, &rows[0], D3DCLEAR_STENCIL, 0, 0, 6);
       }},
      {"the same rows cleared again to what they hold, then the rest",
       [](auto* d, auto*, auto*, auto*) {
         const D3DVIEWPORT9 band{0, 3, 32, 4, 0, 1};
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF010203u, 1, 0);
         d->SetViewport(&band);
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF040506u, 1, 0);
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF010203u, 1, 0);
         const RECT rest{0, 7, 32, 16};
         d->Clear(1, &rest, D3DCLEAR_TARGET, 0xFF040506u, 1, 0);
       }},
      {"more bands of rows than are kept",
       [](auto* d, auto*, auto*, auto*) {
         for (LONG y = 0; y < 16; ++y) {
           const RECT row{0, y, 32, y + 1};
           d->Clear(1, &row, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | static_cast<DWORD>(y * 0x0F0B07),
                    static_cast<float>(y) / 16.0f, 0);
         }
       }},
      {"copies from inside one band of rows and across two",
       [&](auto* d, auto* a, auto* b, auto*) {
         const RECT upper{0, 0, 32, 8};
         const RECT lower{0, 8, 32, 16};
         d->Clear(1, &upper, D3DCLEAR_TARGET, 0xFFC08040u, 1, 0);
         d->Clear(1, &lower, D3DCLEAR_TARGET, 0xFF2040F0u, 1, 0);
         const RECT inside{2, 9, 30, 15};
         const RECT across{0, 6, 32, 10};
         const RECT into_top{0, 0, 8, 3};
         const RECT into_bottom{0, 3, 8, 6};
         d->StretchRect(a, &inside, b, &into_top, D3DTEXF_POINT);
         d->StretchRect(a, &across, b, &into_bottom, D3DTEXF_POINT);
       }},
  };
  for (const LazyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> seen[2][3];
    for (int pictures = 0; pictures < 2; ++pictures) {
      h::gfx_reset();
      h::gfx_pictures(pictures == 1);
      open(32, 16, true);
      IDirect3DSurface9* a = nullptr;
      ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &a), S_OK);
      IDirect3DTexture9* tb = nullptr;
      ASSERT_EQ(device_->CreateTexture(8, 6, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &tb, nullptr),
                S_OK);
      IDirect3DSurface9* b = nullptr;
      ASSERT_EQ(tb->GetSurfaceLevel(0, &b), S_OK);
      IDirect3DSurface9* depth = h::gfx_depth_surface();
      ASSERT_NE(depth, nullptr);
      device_->BeginScene();
      c.run(device_, a, b, depth);
      device_->EndScene();
      UINT pitch = 0;
      seen[pictures][0] = h::gfx_surface_bytes(a, &pitch);
      seen[pictures][1] = h::gfx_surface_bytes(b, &pitch);
      seen[pictures][2] = h::gfx_surface_bytes(depth, &pitch);
      b->Release();
      tb->Release();
      a->Release();
      close();
    }
    for (int s = 0; s < 3; ++s) EXPECT_EQ(seen[0][s], seen[1][s]) << "surface " << s;
  }
  h::gfx_pictures(false);
}

// A shadow atlas's pass clears each split's row of the atlas through its
// viewport, colour and depth at once: the rows change what the target
// reads back, but neither target nor depth surface takes storage for them.
TEST_F(GfxPictures, ClearsOfWholeRowsKeepNoStorage) {
  open(64, 32, false);
  constexpr UINT kSide = 256;
  IDirect3DTexture9* atlas = nullptr;
  ASSERT_EQ(device_->CreateTexture(kSide, 4 * kSide, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &atlas,
                                   nullptr),
            S_OK);
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(atlas->GetSurfaceLevel(0, &target), S_OK);
  ASSERT_EQ(device_->CreateDepthStencilSurface(kSide, 4 * kSide, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth_,
                                               nullptr),
            S_OK);
  ASSERT_EQ(device_->SetRenderTarget(0, target), S_OK);
  ASSERT_EQ(device_->SetDepthStencilSurface(depth_), S_OK);
  device_->BeginScene();
  // Rows 0-2 as the pass clears them; row 3 stays as made.
  for (UINT split = 0; split < 3; ++split) {
    const D3DVIEWPORT9 row{0, split * kSide, kSide, kSide, 0, 1};
    ASSERT_EQ(device_->SetViewport(&row), S_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                             0xFF000000u | (split * 0x40u << 16), 1.0f - 0.25f * static_cast<float>(split), split),
              S_OK);
  }
  device_->EndScene();
  EXPECT_FALSE(h::gfx_surface_has_storage(target));
  EXPECT_FALSE(h::gfx_surface_has_storage(depth_));
  UINT pitch = 0;
  const std::vector<uint8_t> colour = h::gfx_surface_bytes(target, &pitch);
  ASSERT_EQ(pitch, kSide * 4);
  const std::vector<uint8_t> depth = h::gfx_surface_bytes(depth_, &pitch);
  EXPECT_TRUE(h::gfx_surface_has_storage(target));
  for (UINT split = 0; split < 4; ++split) {
    SCOPED_TRACE(split);
    for (const UINT y : {split * kSide, split * kSide + kSide - 1}) {
      for (const UINT x : {0u, kSide - 1}) {
        const size_t at = static_cast<size_t>(y) * pitch + x * 4;
        float red = 0;
        std::memcpy(&red, colour.data() + at, 4);
        uint32_t ds = 0;
        std::memcpy(&ds, depth.data() + at, 4);
        if (split == 3) {
          EXPECT_EQ(colour[at], h::kGfxPoison);
          EXPECT_EQ(ds, 0x01010101u * h::kGfxPoison);
        } else {
          EXPECT_EQ(red, static_cast<float>(split * 0x40u) / 255.0f);
          EXPECT_EQ(ds >> 8, static_cast<uint32_t>(std::lround((1.0 - 0.25 * split) * 16777215.0)));
          EXPECT_EQ(ds & 0xFF, split);
        }
      }
    }
  }
  target->Release();
  atlas->Release();
}

// A run that asks for no snapshot takes none: the draws are made and
// checked, and the exit line's undeclared writes are still counted.
TEST_F(GfxPictures, NoReaderNoSnapshot) {
  open();
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_));
  IDirect3DVertexBuffer9* vb = vertices(std::vector<float>(12, 0.0f));
  setup.bind(device_);
  device_->SetStreamSource(0, vb, 0, 16);
  const float stray[4] = {1, 2, 3, 4};
  h::observe_records(false);
  device_->BeginScene();
  device_->SetPixelShaderConstantF(5, stray, 1);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);
  device_->EndScene();
  EXPECT_EQ(h::gfx_snapshot_count(0), 0u);
  EXPECT_EQ(h::gfx_draws().made, 1u);
  h::observe_records(true);
  device_->BeginScene();
  device_->SetPixelShaderConstantF(5, stray, 1);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);
  device_->EndScene();
  EXPECT_EQ(h::gfx_snapshot_count(0), 1u);
  ASSERT_EQ(h::gfx_snapshot_view(0)[0].undeclared_ps, std::vector<uint32_t>{5});
  vb->Release();
  setup.release();
}

// ---- The rasteriser --------------------------------------------------------------------------------

// A shader pair of the Resample family's shape: position and colour in,
// the colour scale register out (the generic program: texture x vertex
// colour x the family's colour register).
struct ColourDraw {
  zvtest::DrawSetup setup;
  bool make(IDirect3DDevice9* d, bool transform) {
    fsfgw::ShaderDecl vs;
    vs.vertex = true;
    vs.name = "Resample:0000000000000000";
    vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_COLOR, 0}};
    if (transform) vs.constants = {{"g_engine_vsu_LocalToClipMat", 0, 0, 4}};
    fsfgw::ShaderDecl ps;
    ps.name = "Resample:0000000000000000";
    ps.constants = {{"g_Resample_psu_colorScale", 0, 0, 1}};
    return setup.make(d, vs, ps,
                      {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                       {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0}});
  }
};

// Five floats a vertex: x y z w and a D3DCOLOR.
std::vector<float> tri(float x0, float y0, float x1, float y1, float x2, float y2, float z, uint32_t colour) {
  float c;
  std::memcpy(&c, &colour, 4);
  return {x0, y0, z, 1, c, x1, y1, z, 1, c, x2, y2, z, 1, c};
}

TEST_F(GfxPictures, TrianglesPassDepthCullingAndBlending) {
  h::gfx_pictures(true);
  open(64, 32, true);
  ColourDraw draw;
  ASSERT_TRUE(draw.make(device_, false));
  IDirect3DSurface9* back = h::gfx_back_buffer();
  const float white[4] = {1, 1, 1, 1};
  const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  // A full-screen pair (clockwise on screen) in red at depth 0.5, then a
  // green one in front, a blue one behind, and a counter-clockwise one
  // that the default culling drops.
  std::vector<float> data = tri(-1, 1, 1, 1, -1, -1, 0.5f, 0xFFFF0000u);
  const std::vector<float> second = tri(-1, -1, 1, 1, 1, -1, 0.5f, 0xFFFF0000u);
  data.insert(data.end(), second.begin(), second.end());
  const std::vector<float> front = tri(-1, 1, 0, 1, -1, 0, 0.25f, 0xFF00FF00u);   // top-left corner
  const std::vector<float> behind = tri(0, 1, 1, 1, 0, 0, 0.75f, 0xFF0000FFu);    // top-right, hidden
  const std::vector<float> ccw = tri(-1, -1, 0, -1, -1, 0, 0.1f, 0xFFFFFFFFu);    // bottom-left, culled
  data.insert(data.end(), front.begin(), front.end());
  data.insert(data.end(), behind.begin(), behind.end());
  data.insert(data.end(), ccw.begin(), ccw.end());
  IDirect3DVertexBuffer9* vb = vertices(data);
  draw.setup.bind(device_);
  device_->SetStreamSource(0, vb, 0, 20);
  device_->SetPixelShaderConstantF(0, white, 1);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);  // off by default without an automatic depth surface
  IDirect3DQuery9* query = nullptr;
  ASSERT_EQ(device_->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), S_OK);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), S_OK);
  query->Issue(D3DISSUE_BEGIN);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 6, 3), S_OK);
  query->Issue(D3DISSUE_END);
  // The green corner's pixels, counted before anything else changes them.
  std::vector<uint8_t> seen;
  {
    UINT pitch = 0;
    seen = h::gfx_surface_bytes(back, &pitch);
  }
  uint32_t green = 0;
  for (size_t i = 0; i + 4 <= seen.size(); i += 4) green += seen[i + 1] == 0xFF ? 1 : 0;
  // The red top-left half again at half strength, added over everything
  // with only red and alpha written.
  device_->SetPixelShaderConstantF(0, half, 1);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0x1 | 0x8);  // red and alpha only
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);
  device_->EndScene();
  EXPECT_EQ(target_pixel(back, 40, 24), 0xFFFF0000u) << "the red pair covers the target";
  EXPECT_EQ(target_pixel(back, 4, 2), 0xFF80FF00u) << "green in front, then half red added on red only";
  EXPECT_EQ(target_pixel(back, 60, 30), 0xFFFF0000u) << "outside the blended half";
  EXPECT_EQ(target_pixel(back, 40, 2), 0xFFFF0000u) << "blue behind the red fails the depth test";
  EXPECT_EQ(target_pixel(back, 2, 30), 0xFFFF0000u) << "the counter-clockwise triangle is culled";
  ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
  DWORD pixels = 0;
  ASSERT_EQ(query->GetData(&pixels, sizeof(pixels), 0), S_OK);
  // The green corner's pixels; the hidden blue and the culled one add none.
  EXPECT_GT(green, 200u);
  EXPECT_EQ(pixels, green) << "the pixels that passed";
  query->Release();
  vb->Release();
  draw.setup.release();
}

// A vertex with no place on screen drops its primitive and writes nothing:
// a draw scaled to nothing (its matrix all zeros puts every vertex at w = 0
// on the near plane) and a NaN position, as triangles, points and lines.
TEST_F(GfxPictures, AVertexWithoutAPlaceDropsItsPrimitive) {
  h::gfx_pictures(true);
  open(64, 32);
  IDirect3DSurface9* back = h::gfx_back_buffer();
  const float white[4] = {1, 1, 1, 1};
  const float zero[16] = {};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    bool transform;
    D3DPRIMITIVETYPE type;
    UINT primitives;
    bool counted;  // false: clipped before it is placed (points and lines at w = 0, a NaN triangle)
  };
  const Case cases[] = {
      {"scaled to nothing, triangles", true, D3DPT_TRIANGLELIST, 1, true},
      {"scaled to nothing, points", true, D3DPT_POINTLIST, 3, false},
      {"scaled to nothing, lines", true, D3DPT_LINELIST, 1, false},
      {"a NaN position, triangles", false, D3DPT_TRIANGLELIST, 1, false},
      {"a NaN position, points", false, D3DPT_POINTLIST, 3, true},
      {"a NaN position, lines", false, D3DPT_LINELIST, 1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ColourDraw draw;
    ASSERT_TRUE(draw.make(device_, k.transform));
    std::vector<float> data = tri(-1, 1, 1, 1, -1, -1, 0.5f, 0xFFFFFFFFu);
    if (!k.transform) {
      for (size_t v = 0; v < 3; ++v) data[v * 5] = nan;
    }
    IDirect3DVertexBuffer9* vb = vertices(data);
    draw.setup.bind(device_);
    device_->SetStreamSource(0, vb, 0, 20);
    device_->SetPixelShaderConstantF(0, white, 1);
    if (k.transform) device_->SetVertexShaderConstantF(0, zero, 4);
    device_->SetRenderState(D3DRS_POINTSIZE, 0x41000000u);  // 8.0f
    const uint64_t before = h::gfx_picture_stats().unplaceable;
    device_->BeginScene();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    ASSERT_EQ(device_->DrawPrimitive(k.type, 0, k.primitives), S_OK);
    device_->EndScene();
    if (k.counted) {
      EXPECT_GT(h::gfx_picture_stats().unplaceable, before);
    }
    UINT pitch = 0;
    const std::vector<uint8_t> bytes = h::gfx_surface_bytes(back, &pitch);
    size_t lit = 0;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) lit += bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 0 ? 1 : 0;
    EXPECT_EQ(lit, 0u) << "pixels written";
    vb->Release();
    draw.setup.release();
  }
}

// The vertex side transforms by g_engine_vsu_LocalToClipMat (rows in
// c0-c3) and the pixel side samples the first declared sampler with its
// address mode and filter.
TEST_F(GfxPictures, TheGenericProgramTransformsAndSamples) {
  h::gfx_pictures(true);
  open(32, 32);
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.name = "ProShade:0000000000000000";
  vs.slot = 1;
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_TEXCOORD, 0}};
  vs.constants = {{"g_engine_vsu_LocalToClipMat", 0, 0, 4}};
  fsfgw::ShaderDecl ps;
  ps.name = "ProShade:0000000000000000";
  ps.slot = 1;
  ps.constants = {{"g_ProShade_psu_color", 0, 2, 1}};
  ps.samplers = {{"g_ProShade_pss_colorMap", 0, 0}};
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, vs, ps,
                         {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                          {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}}));
  // A 2 x 2 texture: red, green / blue, white.
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), S_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), S_OK);
  const uint32_t texels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  std::memcpy(lr.pBits, texels, 8);
  std::memcpy(static_cast<uint8_t*>(lr.pBits) + lr.Pitch, texels + 2, 8);
  tex->UnlockRect(0);
  // A quad from (0, 0) to (2, 2) in local units, scaled by 0.5 and moved
  // by -0.5 into clip space: pixels 8-24 both ways, texture row 0 on top.
  const std::vector<float> quad = {0, 0, 0, 0, 1, 2, 0, 0, 1, 1, 0, 2, 0, 0, 0, 2, 2, 0, 1, 0};
  IDirect3DVertexBuffer9* vb = vertices(quad);
  const float m[16] = {0.5f, 0, 0, -0.5f, 0, 0.5f, 0, -0.5f, 0, 0, 1, 0, 0, 0, 0, 1};
  const float colour[4] = {1, 1, 1, 1};
  setup.bind(device_);
  device_->SetStreamSource(0, vb, 0, 20);
  device_->SetTexture(0, tex);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device_->SetVertexShaderConstantF(0, m, 4);
  device_->SetPixelShaderConstantF(2, colour, 1);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  device_->EndScene();
  IDirect3DSurface9* back = h::gfx_back_buffer();
  EXPECT_EQ(target_pixel(back, 2, 2), 0xFF000000u) << "outside the quad";
  EXPECT_EQ(target_pixel(back, 10, 10), 0xFFFF0000u) << "texel (0, 0) at the top left";
  EXPECT_EQ(target_pixel(back, 20, 10), 0xFF00FF00u);
  EXPECT_EQ(target_pixel(back, 10, 20), 0xFF0000FFu);
  EXPECT_EQ(target_pixel(back, 20, 20), 0xFFFFFFFFu);
  device_->SetTexture(0, nullptr);
  tex->Release();
  vb->Release();
  setup.release();
}

// A glyph quad's vertex is four shorts in one position element: x and y in
// eighth pixels from the centre, then the texture coordinates in the
// page's texels, both scaled by vsu_posAndUVScale (x, y to clip space, z,
// w to texture coordinates). Each quarter of the quad shows its texel.
TEST_F(GfxPictures, GlyphQuadsTakeTheirTexelsFromTheirFourShorts) {
  h::gfx_pictures(true);
  open(32, 32);
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.name = "ProShade:0000000000C0A0C0";
  vs.slot = 1;
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}};
  vs.constants = {{"g_ProShade_vsu_posAndUVScale", 0, 20, 1}};
  fsfgw::ShaderDecl ps;
  ps.name = "ProShade:0000000000C0A0C0";
  ps.slot = 1;
  ps.constants = {{"g_ProShade_psu_color", 0, 2, 1}};
  ps.samplers = {{"g_ProShade_pss_colorMap", 0, 0}};
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, vs, ps, {{0, 0, D3DDECLTYPE_SHORT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}}));
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), S_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), S_OK);
  const uint32_t texels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  std::memcpy(lr.pBits, texels, 8);
  std::memcpy(static_cast<uint8_t*>(lr.pBits) + lr.Pitch, texels + 2, 8);
  tex->UnlockRect(0);
  // Corners at +-32 eighth pixels (times 1/64: +-0.5 in clip space),
  // texels 0 and 2 (times 1/2: coordinates 0 and 1); texel row 0 on top.
  const int16_t quad[16] = {-32, 32, 0, 0, 32, 32, 2, 0, -32, -32, 0, 2, 32, -32, 2, 2};
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(sizeof(quad), D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr), S_OK);
  void* bytes = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &bytes, 0), S_OK);
  std::memcpy(bytes, quad, sizeof(quad));
  vb->Unlock();
  const float scale[4] = {1.0f / 64.0f, 1.0f / 64.0f, 0.5f, 0.5f};
  const float colour[4] = {1, 1, 1, 1};
  setup.bind(device_);
  device_->SetStreamSource(0, vb, 0, 8);
  device_->SetTexture(0, tex);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device_->SetVertexShaderConstantF(20, scale, 1);
  device_->SetPixelShaderConstantF(2, colour, 1);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  device_->EndScene();
  IDirect3DSurface9* back = h::gfx_back_buffer();
  EXPECT_EQ(target_pixel(back, 2, 2), 0xFF000000u) << "outside the quad";
  EXPECT_EQ(target_pixel(back, 10, 10), 0xFFFF0000u) << "texel (0, 0) at the top left";
  EXPECT_EQ(target_pixel(back, 20, 10), 0xFF00FF00u);
  EXPECT_EQ(target_pixel(back, 10, 20), 0xFF0000FFu);
  EXPECT_EQ(target_pixel(back, 20, 20), 0xFFFFFFFFu);
  device_->SetTexture(0, nullptr);
  tex->Release();
  vb->Release();
  setup.release();
}

// The UI's frames (ProShade's Holo effect drawn without a colour map) in
// the program's own plain look: the plain pass fills the centre with the
// block's third colour at its alpha, lit by the fifth times the pattern's
// brightness, premultiplied over what lies behind; its ring takes the
// fourth colour at the fifth's alpha; with the look's colour matrix the
// pattern is the matrix's input and the frame is opaque. The pattern
// texture alone, drawn as it stands, washed every box out to its grey.
TEST_F(GfxPictures, TheUiFramesDrawTheirBlockColoursOverThePattern) {
  h::gfx_pictures(true);
  open(32, 32);
  IDirect3DTexture9* pattern = texel(0xFF808080u);
  ASSERT_NE(pattern, nullptr);
  const std::vector<float> quad = {-1, 1, 1, 1, -1, -1, 1, -1};
  IDirect3DVertexBuffer9* vb = vertices(quad);
  // c19-c26: the phases, then the six colours from c21.
  float block[8][4] = {};
  const float fill[4] = {0.1f, 0.2f, 0.3f, 0.75f};
  const float rim[4] = {1.0f, 0.5f, 0.25f, 1.0f};
  const float light[4] = {0.2f, 0.2f, 0.2f, 0.5f};
  std::memcpy(block[4], fill, sizeof(fill));
  std::memcpy(block[5], rim, sizeof(rim));
  std::memcpy(block[6], light, sizeof(light));
  struct Case {
    const char* what;
    uint64_t key;
    bool matrix;
    uint32_t want;
  };
  // Behind: white. Centre: 0.75 (0.1, 0.2, 0.3) + 0.75 x 0.2 x 0.502 +
  // 0.25; ring: (1, 0.5, 0.25) x 0.5 + 0.5; matrix rows (0.2, 0, 0 | 0.1),
  // (0, 0.4, 0 | 0), (0, 0, 0.6 | 0.05) of the grey texel.
  const Case cases[] = {
      {"the plain centre", 0x0B80, false, 0xFF66798Cu},
      {"the plain ring", 0x100000B80ull, false, 0xFFFFBF9Fu},
      {"the look's matrix", 0x10C80, true, 0xFF33335Au},
  };
  for (const Case& c : cases) {
    fsfgw::ShaderDecl vs;
    vs.vertex = true;
    vs.name = "ProShade:frame";
    vs.slot = 1;
    vs.key = c.key;
    vs.inputs = {{D3DDECLUSAGE_POSITION, 0}};
    vs.constants = {{"g_ProShade_vsu_Holo_vsArgs", 0, 33, 1}};
    fsfgw::ShaderDecl ps;
    ps.name = "ProShade:frame";
    ps.slot = 1;
    ps.key = c.key;
    ps.constants = {{"g_ProShade_psu_Holo_psArgs", 0, 19, 8}};
    if (c.matrix) ps.constants.push_back({"g_ProShade_psu_colorMat", 0, 12, 3});
    ps.samplers = {{"g_ProShade_pss_Holo_noiseMap", 1, 0}};
    zvtest::DrawSetup setup;
    ASSERT_TRUE(setup.make(device_, vs, ps, {{0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}}))
        << c.what;
    setup.bind(device_);
    device_->SetStreamSource(0, vb, 0, 8);
    device_->SetTexture(1, pattern);
    device_->SetPixelShaderConstantF(19, block[0], 8);
    const float local[4] = {1, 1, 0, 0};
    device_->SetVertexShaderConstantF(33, local, 1);
    const float m[12] = {0.2f, 0, 0, 0.1f, 0, 0.4f, 0, 0, 0, 0, 0.6f, 0.05f};
    device_->SetPixelShaderConstantF(12, m, 3);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_DESTBLEND, c.matrix ? D3DBLEND_ZERO : D3DBLEND_INVSRCALPHA);
    device_->BeginScene();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK) << c.what;
    device_->EndScene();
    EXPECT_EQ(target_pixel(h::gfx_back_buffer(), 16, 16) | 0xFF000000u, c.want) << c.what;
    device_->SetTexture(1, nullptr);
    setup.release();
  }
  pattern->Release();
  vb->Release();
}

// A panel box drawn behind text (the Holo effect with the box's bevel
// registers): the block's second colour lit faintly by the pattern through
// the fifth, times the pass colour and 0.3, at 0.85 of the pass colour's
// alpha, premultiplied. Over white: 0.85 x 0.3 x ((0, 0.1, 0.5) + 0.2 x
// 0.5 x 0.502) + 0.15 = (0.163, 0.188, 0.293), dark enough for white text
// to read over it (the box drawn as a frame's centre was 0.4-0.55 grey,
// which the glow then washed white with its text).
TEST_F(GfxPictures, APanelBoxBehindTextIsDarkAndTranslucent) {
  h::gfx_pictures(true);
  open(32, 32);
  IDirect3DTexture9* pattern = texel(0xFF808080u);
  ASSERT_NE(pattern, nullptr);
  const std::vector<float> quad = {-1, 1, 1, 1, -1, -1, 1, -1};
  IDirect3DVertexBuffer9* vb = vertices(quad);
  // c19-c26: the phases, then the six colours from c21.
  float block[8][4] = {};
  const float deep[4] = {0.0f, 0.1f, 0.5f, 0.0f};
  const float fill[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  const float light[4] = {0.2f, 0.2f, 0.2f, 0.5f};
  std::memcpy(block[3], deep, sizeof(deep));
  std::memcpy(block[4], fill, sizeof(fill));
  std::memcpy(block[6], light, sizeof(light));
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.name = "ProShade:box";
  vs.slot = 1;
  vs.key = 0x200008A00ull;
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}};
  vs.constants = {{"g_ProShade_vsu_bevelPosScaleOffset", 0, 32, 1}, {"g_ProShade_vsu_Holo_vsArgs", 0, 33, 1}};
  fsfgw::ShaderDecl ps;
  ps.name = "ProShade:box";
  ps.slot = 1;
  ps.key = vs.key;
  ps.constants = {{"g_ProShade_psu_color", 0, 2, 1},
                  {"g_ProShade_psu_bevelBoxInner", 0, 15, 1},
                  {"g_ProShade_psu_bevelC2", 0, 16, 1},
                  {"g_ProShade_psu_bevelC0", 0, 17, 1},
                  {"g_ProShade_psu_Holo_psArgs", 0, 19, 8}};
  ps.samplers = {{"g_ProShade_pss_Holo_noiseMap", 1, 0}};
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, vs, ps, {{0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}}));
  setup.bind(device_);
  device_->SetStreamSource(0, vb, 0, 8);
  device_->SetTexture(1, pattern);
  device_->SetPixelShaderConstantF(19, block[0], 8);
  const float white[4] = {1, 1, 1, 1};
  device_->SetPixelShaderConstantF(2, white, 1);
  // The box's shape (its inner box and edge ramp) is not the program's.
  const float bevel[12] = {};
  device_->SetPixelShaderConstantF(15, bevel, 3);
  const float local[8] = {1, 1, 0, 0, 1, 1, 0, 0};
  device_->SetVertexShaderConstantF(32, local, 2);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  device_->EndScene();
  const uint32_t p = target_pixel(h::gfx_back_buffer(), 16, 16);
  const int want[3] = {42, 48, 75};
  for (int i = 0; i < 3; ++i) {
    const int got = static_cast<int>((p >> (16 - 8 * i)) & 0xFFu);
    EXPECT_NEAR(got, want[i], 1) << "channel " << i;
  }
  device_->SetTexture(1, nullptr);
  setup.release();
  pattern->Release();
  vb->Release();
}

// An LED orb (the LED family's sphere draw with its reflection map): a lit
// cell shines in its colour at the sphere's centre, darker towards the
// rim, with the map mirrored faintly over it; a dark cell shows the
// reflection alone; the sprite's corners outside the sphere stay clear.
// (The orb that was the map times the cell's colour drew a white cell as
// dark as a dark map.)
TEST_F(GfxPictures, LedOrbsShineInTheirCellsColour) {
  static constexpr float kOrbIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  h::gfx_pictures(true);
  open(64, 64);
  IDirect3DTexture9* map = texel(0xFF404040u);  // 0.251
  ASSERT_NE(map, nullptr);
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.slot = 7;
  vs.name = "LedShade:0010000000000064";
  vs.key = 0x0010000000000064ull;
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_COLOR, 0}};
  vs.constants = {{"g_engine_vsu_LocalToClipMat", 0, 0, 4}, {"g_LedShade_vsu_sphere_scaleCoeffs", 0, 23, 1}};
  fsfgw::ShaderDecl ps;
  ps.slot = 7;
  ps.name = vs.name;
  ps.key = vs.key;
  ps.constants = {{"g_LedShade_psu_orb_reflect_uvScaleOffset", 0, 14, 1}};
  ps.samplers = {{"g_LedShade_pss_orb_reflect_map", 0, 0}};
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, vs, ps,
                         {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                          {0, 16, D3DDECLTYPE_UBYTE4N, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0}}));
  // A lit cell on the left (pixel 16, 32), a dark one on the right (48,
  // 32), each 24 pixels across: 2 x 12 x radius 1 / w 1.
  const uint32_t lit = 0xFFFF8040u, dark = 0xFF000000u;
  float cl, cd;
  std::memcpy(&cl, &lit, 4);
  std::memcpy(&cd, &dark, 4);
  const std::vector<float> points = {-0.5f + 1.0f / 64, -1.0f / 64, 0.5f, 1, cl, 0.5f + 1.0f / 64, -1.0f / 64, 0.5f, 1, cd};
  IDirect3DVertexBuffer9* vb = vertices(points);
  setup.bind(device_);
  device_->SetVertexShaderConstantF(0, kOrbIdentity, 4);
  const float scale[4] = {12.0f, 256.0f, 1.0f, 1.0f};
  device_->SetVertexShaderConstantF(23, scale, 1);
  const float uv[4] = {1, 1, 0, 0};
  device_->SetPixelShaderConstantF(14, uv, 1);
  device_->SetTexture(0, map);
  device_->SetStreamSource(0, vb, 0, 20);
  device_->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_POINTLIST, 0, 2), S_OK);
  device_->EndScene();
  IDirect3DSurface9* back = h::gfx_back_buffer();
  auto channel = [&](int x, int y, int c) {
    return static_cast<int>((target_pixel(back, static_cast<UINT>(x), static_cast<UINT>(y)) >> (16 - 8 * c)) & 0xFFu);
  };
  // The lit centre: its colour plus 0.22 of the map (1, 0.5, 0.25 + 0.055).
  EXPECT_GE(channel(16, 32, 0), 250);
  EXPECT_NEAR(channel(16, 32, 1), 142, 3);
  EXPECT_NEAR(channel(16, 32, 2), 78, 3);
  EXPECT_LT(channel(16 + 10, 32, 0), channel(16, 32, 0)) << "darker towards the rim";
  // The dark cell: the map alone, 0.22 x 0.251.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(channel(48, 32, c), 14, 2) << "channel " << c;
  // Outside the sphere, in its sprite's corner: clear.
  EXPECT_EQ(target_pixel(back, 16 + 10, 32 - 10) & 0xFFFFFFu, 0u);
  device_->SetTexture(0, nullptr);
  setup.release();
  map->Release();
  vb->Release();
}

// 32-bit textures are sampled in place through a path of their own; every
// other format, and any texture with a border, through the general one.
// Over coordinates that never reach the edge a border changes nothing, so
// the same texels drawn with CLAMP (the 32-bit path) and with BORDER (the
// general path) must leave the same bytes, filter by filter.
struct SamplerCase {
  const char* name;
  D3DFORMAT format;
  DWORD min_filter, mag_filter, mip_filter;
  UINT size;    // the texture's top level, square
  UINT levels;
  float scale;  // the quad's side in clip units (2 covers the target)
};

TEST_F(GfxPictures, TheTexelPathSamplesAsTheGeneralOne) {
  const SamplerCase cases[] = {
      {"point, magnified", D3DFMT_A8R8G8B8, D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE, 8, 1, 2.0f},
      {"linear, magnified", D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE, 8, 1, 2.0f},
      {"linear, opaque format", D3DFMT_X8R8G8B8, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE, 8, 1, 1.5f},
      {"trilinear, minified", D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 64, 4, 0.6f},
      {"nearest level, minified", D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_POINT, 64, 4, 0.45f},
      {"point, opaque format", D3DFMT_X8R8G8B8, D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE, 8, 1, 2.0f},
      {"trilinear, opaque format", D3DFMT_X8R8G8B8, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 64, 4, 0.6f},
      {"trilinear, magnified: the base level alone", D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTEXF_LINEAR,
       D3DTEXF_LINEAR, 8, 4, 2.0f},
  };
  for (const SamplerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> seen[2];
    for (int general = 0; general < 2; ++general) {
      h::gfx_pictures(true);
      open(32, 32);
      fsfgw::ShaderDecl vs;
      vs.vertex = true;
      vs.name = "ProShade:0000000000000000";
      vs.slot = 1;
      vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_TEXCOORD, 0}};
      fsfgw::ShaderDecl ps;
      ps.name = "ProShade:0000000000000000";
      ps.slot = 1;
      ps.samplers = {{"g_ProShade_pss_colorMap", 0, 0}};
      zvtest::DrawSetup setup;
      ASSERT_TRUE(setup.make(device_, vs, ps,
                             {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                              {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}}));
      IDirect3DTexture9* tex = nullptr;
      ASSERT_EQ(device_->CreateTexture(c.size, c.size, c.levels, 0, c.format, D3DPOOL_MANAGED, &tex, nullptr), S_OK);
      // Every channel of every texel differs from its neighbours' (alpha
      // too: the opaque format must ignore it on both paths).
      uint32_t seed = 99;
      for (UINT l = 0; l < c.levels; ++l) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(tex->LockRect(l, &lr, nullptr, 0), S_OK);
        const UINT n = c.size >> l;
        for (UINT y = 0; y < n; ++y) {
          for (UINT x = 0; x < n; ++x) {
            seed = seed * 1664525u + 1013904223u;
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &seed, 4);
          }
        }
        tex->UnlockRect(l);
      }
      // The quad reads coordinates 0.3-0.7 only: no filter tap of any
      // level reaches the edge.
      const float e = c.scale * 0.5f;
      const std::vector<float> quad = {-e, e, 0, 0.3f, 0.3f, e, e, 0, 0.7f, 0.3f,
                                       -e, -e, 0, 0.3f, 0.7f, e, -e, 0, 0.7f, 0.7f};
      IDirect3DVertexBuffer9* vb = vertices(quad);
      setup.bind(device_);
      device_->SetStreamSource(0, vb, 0, 20);
      device_->SetTexture(0, tex);
      const DWORD address = general == 1 ? D3DTADDRESS_BORDER : D3DTADDRESS_CLAMP;
      device_->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
      device_->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
      device_->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF00FFFFu);
      device_->SetSamplerState(0, D3DSAMP_MINFILTER, c.min_filter);
      device_->SetSamplerState(0, D3DSAMP_MAGFILTER, c.mag_filter);
      device_->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mip_filter);
      device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device_->BeginScene();
      device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
      ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
      device_->EndScene();
      UINT pitch = 0;
      seen[general] = h::gfx_surface_bytes(h::gfx_back_buffer(), &pitch);
      device_->SetTexture(0, nullptr);
      tex->Release();
      vb->Release();
      setup.release();
      close();
    }
    ASSERT_EQ(seen[0].size(), seen[1].size());
    size_t differ = 0;
    size_t covered = 0;
    for (size_t i = 0; i + 4 <= seen[0].size(); i += 4) {
      differ += std::memcmp(&seen[0][i], &seen[1][i], 4) != 0 ? 1 : 0;
      uint32_t v = 0;
      std::memcpy(&v, &seen[0][i], 4);
      covered += v != 0xFF000000u ? 1 : 0;
    }
    EXPECT_EQ(differ, 0u) << "pixels that differ between the two paths";
    EXPECT_GT(covered, 40u) << "the quad drew";
  }
  h::gfx_pictures(false);
}

// The plain program's pixels are drawn four at a time where the draw
// allows: every state the wide path takes draws exactly what the scalar
// path draws, pixel for pixel, depth for depth, pixels passed for pixels
// passed. Each case draws textured and coloured triangles in perspective
// (partly off the target, overlapping, in rows of every length) and point
// sprites, over a target and depth cleared to a pattern.
struct WideCase {
  const char* name;
  std::function<void(IDirect3DDevice9Ex*)> states;
  D3DFORMAT texture = D3DFMT_A8R8G8B8;  // D3DFMT_UNKNOWN: no sampler
  D3DFORMAT target = D3DFMT_A8R8G8B8;   // the back buffer's, or a target texture's
  const char* family = "ProShade";
  uint32_t slot = 1;
  uint64_t key = 0;
};

TEST_F(GfxPictures, FourPixelsAtATimeDrawAsOneAtATime) {
  auto blend = [](DWORD src, DWORD dst, DWORD op) {
    return [=](IDirect3DDevice9Ex* d) {
      d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      d->SetRenderState(D3DRS_SRCBLEND, src);
      d->SetRenderState(D3DRS_DESTBLEND, dst);
      d->SetRenderState(D3DRS_BLENDOP, op);
    };
  };
  auto filters = [](DWORD min, DWORD mag, DWORD mip, DWORD address) {
    return [=](IDirect3DDevice9Ex* d) {
      d->SetSamplerState(0, D3DSAMP_MINFILTER, min);
      d->SetSamplerState(0, D3DSAMP_MAGFILTER, mag);
      d->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
      d->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
      d->SetSamplerState(0, D3DSAMP_ADDRESSV, address == D3DTADDRESS_WRAP ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP);
    };
  };
  const WideCase cases[] = {
      {"trilinear, wrapped and clamped", filters(D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTADDRESS_WRAP)},
      {"nearest level, clamped and wrapped", filters(D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_POINT, D3DTADDRESS_CLAMP)},
      {"point, one level", filters(D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE, D3DTADDRESS_WRAP)},
      {"an opaque texture", filters(D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTADDRESS_WRAP),
       D3DFMT_X8R8G8B8},
      {"no texture", [](auto*) {}, D3DFMT_UNKNOWN},
      {"alpha blended", blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD)},
      {"added", blend(D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD)},
      {"both source alphas, subtracted", blend(D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_SUBTRACT)},
      {"colours, reverse subtracted", blend(D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_REVSUBTRACT)},
      {"the least", blend(D3DBLEND_SRCCOLOR, D3DBLEND_INVDESTCOLOR, D3DBLENDOP_MIN)},
      {"the largest, saturated", blend(D3DBLEND_SRCALPHASAT, D3DBLEND_DESTALPHA, D3DBLENDOP_MAX)},
      {"the blend factor", [&](auto* d) {
         blend(D3DBLEND_BLENDFACTOR, D3DBLEND_INVBLENDFACTOR, D3DBLENDOP_ADD)(d);
         d->SetRenderState(D3DRS_BLENDFACTOR, 0x80C04020u);
       }},
      {"alpha apart", [&](auto* d) {
         blend(D3DBLEND_SRCALPHA, D3DBLEND_INVDESTALPHA, D3DBLENDOP_ADD)(d);
         d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
         d->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_INVSRCALPHA);
         d->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ONE);
         d->SetRenderState(D3DRS_BLENDOPALPHA, D3DBLENDOP_MAX);
       }},
      {"alpha tested", [](auto* d) {
         d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
         d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
         d->SetRenderState(D3DRS_ALPHAREF, 100);
       }},
      {"alpha tested for equality, depth greater", [](auto* d) {
         d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
         d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_NOTEQUAL);
         d->SetRenderState(D3DRS_ALPHAREF, 0);
         d->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
       }},
      {"depth read, not written", [](auto* d) { d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE); }},
      {"no depth test", [](auto* d) { d->SetRenderState(D3DRS_ZENABLE, FALSE); }},
      {"depth less, never equal", [](auto* d) { d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS); }},
      {"red and alpha written, blended", [&](auto* d) {
         blend(D3DBLEND_ONE, D3DBLEND_SRCALPHA, D3DBLENDOP_ADD)(d);
         d->SetRenderState(D3DRS_COLORWRITEENABLE, 0x1 | 0x8);
       }},
      {"green written alone", [](auto* d) { d->SetRenderState(D3DRS_COLORWRITEENABLE, 0x2); }},
      {"nothing written", [](auto* d) { d->SetRenderState(D3DRS_COLORWRITEENABLE, 0); }},
      {"an opaque target, blended with its alpha", blend(D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLENDOP_ADD),
       D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8},
      {"Resample's bloom copy, scaled and offset", [](auto*) {}, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, "Resample", 0,
       0x10000},
  };
  constexpr UINT kW = 61;
  constexpr UINT kH = 37;
  // Position (x y z w), colour, coordinates: triangles over and beyond the
  // target with w from 0.5 to 2, then points.
  std::vector<float> data;
  uint32_t seed = 4242;
  auto unit = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  auto vertex = [&](float x, float y) {
    const float w = 0.5f + 1.5f * unit();
    seed = seed * 1664525u + 1013904223u;
    const uint32_t colour = seed;
    float c;
    std::memcpy(&c, &colour, 4);
    for (const float f : {x * w, y * w, unit() * w, w, c, unit() * 3.0f - 1.0f, unit() * 3.0f - 1.0f}) data.push_back(f);
  };
  constexpr int kTriangles = 40;
  constexpr int kPoints = 30;
  for (int i = 0; i < kTriangles; ++i) {
    const float cx = unit() * 2.4f - 1.2f;
    const float cy = unit() * 2.4f - 1.2f;
    const float r = 0.1f + unit() * 0.9f;
    for (int k = 0; k < 3; ++k) vertex(cx + (unit() - 0.5f) * r * 2.0f, cy + (unit() - 0.5f) * r * 2.0f);
  }
  for (int i = 0; i < kPoints; ++i) vertex(unit() * 2.2f - 1.1f, unit() * 2.2f - 1.1f);
  for (const WideCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> seen[2][2];
    uint64_t passed[2] = {};
    uint64_t groups[2] = {};
    for (int wide = 0; wide < 2; ++wide) {
      h::gfx_pictures(true);
      h::gfx_raster_four_at_a_time(wide == 1);
      open(kW, kH, true);
      fsfgw::ShaderDecl vs;
      vs.vertex = true;
      vs.slot = c.slot;
      vs.key = c.key;
      vs.name = std::string(c.family) + ":0000000000000000";
      vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_COLOR, 0}, {D3DDECLUSAGE_TEXCOORD, 0}};
      fsfgw::ShaderDecl ps;
      ps.slot = c.slot;
      ps.key = c.key;
      ps.name = vs.name;
      if (c.slot == 0) {
        ps.constants = {{"g_Resample_psu_colorScale", 0, 0, 1}, {"g_Resample_psu_colorOffset", 0, 1, 1}};
      } else {
        ps.constants = {{"g_ProShade_psu_color", 0, 0, 1}};
      }
      if (c.texture != D3DFMT_UNKNOWN) ps.samplers = {{std::string("g_") + c.family + "_pss_colorMap", 0, 0}};
      zvtest::DrawSetup setup;
      ASSERT_TRUE(setup.make(device_, vs, ps,
                             {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                              {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
                              {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}}));
      IDirect3DTexture9* tex = nullptr;
      if (c.texture != D3DFMT_UNKNOWN) {
        ASSERT_EQ(device_->CreateTexture(16, 16, 0, 0, c.texture, D3DPOOL_MANAGED, &tex, nullptr), S_OK);
        uint32_t fill = 77;
        for (UINT l = 0; l < tex->GetLevelCount(); ++l) {
          D3DLOCKED_RECT lr{};
          ASSERT_EQ(tex->LockRect(l, &lr, nullptr, 0), S_OK);
          for (UINT y = 0; y < (16u >> l); ++y) {
            for (UINT x = 0; x < (16u >> l); ++x) {
              fill = fill * 1664525u + 1013904223u;
              std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &fill, 4);
            }
          }
          tex->UnlockRect(l);
        }
      }
      IDirect3DTexture9* target = nullptr;
      IDirect3DSurface9* surface = h::gfx_back_buffer();
      if (c.target != D3DFMT_A8R8G8B8) {
        ASSERT_EQ(device_->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, c.target, D3DPOOL_DEFAULT, &target, nullptr),
                  S_OK);
        ASSERT_EQ(target->GetSurfaceLevel(0, &surface), S_OK);
        ASSERT_EQ(device_->SetRenderTarget(0, surface), S_OK);
      }
      IDirect3DVertexBuffer9* vb = vertices(data);
      setup.bind(device_);
      device_->SetStreamSource(0, vb, 0, 28);
      device_->SetTexture(0, tex);
      const float colour[4] = {0.9f, 1.1f, 0.8f, 0.95f};
      const float offset[4] = {0.05f, -0.02f, 0.1f, 0.0f};
      device_->SetPixelShaderConstantF(0, colour, 1);
      device_->SetPixelShaderConstantF(1, offset, 1);
      device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
      device_->SetRenderState(D3DRS_POINTSIZE, 0x40A00000u);  // 5.0f
      device_->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
      c.states(device_);
      device_->BeginScene();
      // A pattern to blend over and test against: rows of other colours
      // and depths.
      for (LONG y = 0; y < static_cast<LONG>(kH); ++y) {
        const RECT row{0, y, static_cast<LONG>(kW), y + 1};
        device_->Clear(1, &row, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x10305070u * static_cast<DWORD>(y + 1),
                       static_cast<float>(y % 7) / 6.0f, 0);
      }
      const h::GfxPictureStats before = h::gfx_picture_stats();
      ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, kTriangles), S_OK);
      ASSERT_EQ(device_->DrawPrimitive(D3DPT_POINTLIST, kTriangles * 3, kPoints), S_OK);
      device_->EndScene();
      passed[wide] = h::gfx_picture_stats().pixels - before.pixels;
      groups[wide] = h::gfx_picture_stats().four_wide - before.four_wide;
      UINT pitch = 0;
      seen[wide][0] = h::gfx_surface_bytes(surface, &pitch);
      seen[wide][1] = h::gfx_surface_bytes(depth_, &pitch);
      device_->SetTexture(0, nullptr);
      if (target != nullptr) {
        device_->SetRenderTarget(0, h::gfx_back_buffer());
        surface->Release();
        target->Release();
      }
      if (tex != nullptr) tex->Release();
      vb->Release();
      setup.release();
      close();
    }
    EXPECT_GT(passed[0], 100u) << "the draws drew";
    EXPECT_EQ(groups[0], 0u);
    EXPECT_GT(groups[1], 200u) << "groups of four drawn at once";
    EXPECT_EQ(passed[0], passed[1]);
    EXPECT_EQ(seen[0][0], seen[1][0]) << "the colours";
    EXPECT_EQ(seen[0][1], seen[1][1]) << "the depths";
  }
  h::gfx_raster_four_at_a_time(true);
  h::gfx_pictures(false);
}

// The fill rule: a quad that covers the target, drawn as two triangles
// adding their colour, writes every pixel exactly once, the top row and a
// target one pixel high included, the shared diagonal not twice.
TEST_F(GfxPictures, AQuadOverTheTargetWritesEachPixelOnce) {
  const UINT sizes[][2] = {{4, 1}, {4, 2}, {5, 3}, {16, 9}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
    h::gfx_pictures(true);
    open(size[0], size[1]);
    fsfgw::ShaderDecl vs;
    vs.vertex = true;
    vs.name = "ProShade:0000000000000000";
    vs.slot = 1;
    vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_TEXCOORD, 0}};
    fsfgw::ShaderDecl ps;
    ps.name = "ProShade:0000000000000000";
    ps.slot = 1;
    ps.samplers = {{"g_ProShade_pss_colorMap", 0, 0}};
    zvtest::DrawSetup setup;
    ASSERT_TRUE(setup.make(device_, vs, ps,
                           {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                            {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}}));
    IDirect3DTexture9* tex = texel(0xFF404040u);
    ASSERT_NE(tex, nullptr);
    // Pixels are sampled at whole coordinates, so the quad's left and top
    // edges run through the first column's and row's samples (which the
    // rule keeps) and its right and bottom edges just beyond the target.
    const std::vector<float> quad = {-1, 1, 0, 0, 0, 1, 1, 0, 0, 0, -1, -1, 0, 0, 0, 1, -1, 0, 0, 0};
    IDirect3DVertexBuffer9* vb = vertices(quad);
    setup.bind(device_);
    device_->SetStreamSource(0, vb, 0, 20);
    device_->SetTexture(0, tex);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device_->BeginScene();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
    device_->EndScene();
    UINT pitch = 0;
    const std::vector<uint8_t> seen = h::gfx_surface_bytes(h::gfx_back_buffer(), &pitch);
    for (UINT y = 0; y < size[1]; ++y) {
      for (UINT x = 0; x < size[0]; ++x) {
        uint32_t v = 0;
        std::memcpy(&v, &seen[y * pitch + x * 4], 4);
        EXPECT_EQ(v & 0xFFFFFFu, 0x404040u) << "pixel " << x << ", " << y;
      }
    }
    device_->SetTexture(0, nullptr);
    tex->Release();
    vb->Release();
    setup.release();
    close();
  }
  h::gfx_pictures(false);
}

// Convex polygons drawn as fans of triangles, adding their colour: every
// pixel whose sample (its whole coordinates) lies inside the polygon is
// written exactly once, and a sample on the polygon's own edge only on a
// top or left one. The fans are drawn from two corners, so the triangles'
// shared edges differ; vertices on whole pixels put edges through rows of
// samples, slivers make rows of one pixel or none, and a polygon reaching
// beyond the target starts and ends its rows outside it.
TEST_F(GfxPictures, FansOfTrianglesWriteEachPixelOfTheirPolygonOnce) {
  constexpr int kW = 32;
  constexpr int kH = 24;
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> corners;  // pixels, in order round the polygon
  };
  const Case cases[] = {
      {"corners on whole pixels", {{2, 3}, {20, 1}, {30, 20}, {5, 22}}},
      {"a rectangle on rows and columns of samples", {{3, 4}, {28, 4}, {28, 18}, {3, 18}}},
      {"the same turning the other way", {{3, 4}, {3, 18}, {28, 18}, {28, 4}}},
      {"a sliver", {{0.5, 0.5}, {31.25, 2.75}, {31.5, 3.0}}},
      {"a steep sliver", {{7.125, 0.25}, {7.875, 0.5}, {9.0, 23.5}}},
      {"beyond every side of the target", {{-10.3125, -5.125}, {40.6875, -3.25}, {35.1875, 30.875}, {-8.375, 28.5}}},
      {"a hexagon between samples", {{16, 1.5}, {27.25, 7}, {27.25, 17}, {16, 22.5}, {4.75, 17}, {4.75, 7}}},
  };
  h::gfx_pictures(true);
  open(kW, kH);
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.name = "ProShade:0000000000000000";
  vs.slot = 1;
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_TEXCOORD, 0}};
  fsfgw::ShaderDecl ps;
  ps.name = "ProShade:0000000000000000";
  ps.slot = 1;
  ps.samplers = {{"g_ProShade_pss_colorMap", 0, 0}};
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, vs, ps,
                         {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                          {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}}));
  IDirect3DTexture9* tex = texel(0xFF404040u);
  ASSERT_NE(tex, nullptr);
  for (const Case& c : cases) {
    const size_t n = c.corners.size();
    // The polygon's own rule for a sample: inside each edge, or on it where
    // the edge is a top one (level, the inside below) or a left one (the
    // inside to its right); screen y grows downwards.
    double area = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto& p = c.corners[i];
      const auto& q = c.corners[(i + 1) % n];
      area += p.first * q.second - q.first * p.second;
    }
    const double side = area > 0 ? 1.0 : -1.0;
    auto inside = [&](double x, double y) {
      for (size_t i = 0; i < n; ++i) {
        const auto& p = c.corners[i];
        const auto& q = c.corners[(i + 1) % n];
        const double e = side * ((q.first - p.first) * (y - p.second) - (q.second - p.second) * (x - p.first));
        if (e < 0) return false;
        if (e == 0) {
          const double nx = side * (p.second - q.second);
          const double ny = side * (q.first - p.first);
          if (!(nx > 0 || (nx == 0 && ny > 0))) return false;
        }
      }
      return true;
    };
    for (size_t first : {size_t{0}, size_t{1}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", the fan from corner " << first);
      std::vector<float> fan;
      for (size_t k = 0; k < n; ++k) {
        const auto& corner = c.corners[(first + k) % n];
        // Pixels to clip space: exact for these quarter and eighth pixels.
        const float x = static_cast<float>(corner.first * 2 / kW - 1);
        const float y = static_cast<float>(1 - corner.second * 2 / kH);
        fan.insert(fan.end(), {x, y, 0.0f, 0.0f, 0.0f});
      }
      IDirect3DVertexBuffer9* vb = vertices(fan);
      setup.bind(device_);
      device_->SetStreamSource(0, vb, 0, 20);
      device_->SetTexture(0, tex);
      device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
      device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
      device_->BeginScene();
      device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
      ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, static_cast<UINT>(n - 2)), S_OK);
      device_->EndScene();
      UINT pitch = 0;
      const std::vector<uint8_t> seen = h::gfx_surface_bytes(h::gfx_back_buffer(), &pitch);
      int wrong = 0;
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          uint32_t v = 0;
          std::memcpy(&v, &seen[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4], 4);
          const uint32_t want = inside(x, y) ? 0x404040u : 0u;
          if ((v & 0xFFFFFFu) != want && ++wrong <= 8) {
            ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << (v & 0xFFFFFFu) << " not " << want;
          }
        }
      }
      EXPECT_EQ(wrong, 0);
      device_->SetTexture(0, nullptr);
      vb->Release();
    }
  }
  tex->Release();
  setup.release();
  close();
  h::gfx_pictures(false);
}

// Texture coordinates with no value (NaN) or far outside any texture still
// sample a defined texel: NaN reads texel 0, a huge one is held at the
// largest whole-texel coordinate and wraps from there.
TEST_F(GfxPictures, CoordinatesWithoutAValueOrFarOutsideSampleADefinedTexel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float u, v;
    DWORD filter;
    uint32_t want;  // 0: any texel of the texture
  };
  const uint32_t texels[4] = {0xFF102030u, 0xFF405060u, 0xFF708090u, 0xFFA0B0C0u};
  const Case cases[] = {
      {"NaN, point", nan, nan, D3DTEXF_POINT, texels[0]},
      {"NaN, linear", nan, nan, D3DTEXF_LINEAR, 0},
      {"huge, point", 1e30f, -1e30f, D3DTEXF_POINT, 0},
      {"huge, linear", -1e30f, 1e30f, D3DTEXF_LINEAR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h::gfx_pictures(true);
    open(16, 16);
    fsfgw::ShaderDecl vs;
    vs.vertex = true;
    vs.name = "ProShade:0000000000000000";
    vs.slot = 1;
    vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_TEXCOORD, 0}};
    fsfgw::ShaderDecl ps;
    ps.name = "ProShade:0000000000000000";
    ps.slot = 1;
    ps.samplers = {{"g_ProShade_pss_colorMap", 0, 0}};
    zvtest::DrawSetup setup;
    ASSERT_TRUE(setup.make(device_, vs, ps,
                           {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                            {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}}));
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), S_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), S_OK);
    for (UINT y = 0; y < 2; ++y) std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &texels[2 * y], 8);
    tex->UnlockRect(0);
    const std::vector<float> quad = {-1, 1, 0, c.u, c.v, 1, 1, 0, c.u, c.v, -1, -1, 0, c.u, c.v, 1, -1, 0, c.u, c.v};
    IDirect3DVertexBuffer9* vb = vertices(quad);
    setup.bind(device_);
    device_->SetStreamSource(0, vb, 0, 20);
    device_->SetTexture(0, tex);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, c.filter);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, c.filter);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->BeginScene();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
    device_->EndScene();
    UINT pitch = 0;
    const std::vector<uint8_t> seen = h::gfx_surface_bytes(h::gfx_back_buffer(), &pitch);
    uint32_t centre = 0;
    std::memcpy(&centre, &seen[8 * pitch + 8 * 4], 4);
    if (c.want != 0) {
      EXPECT_EQ(centre, c.want);
    } else {
      EXPECT_NE(centre, 0xFF000000u) << "the quad drew";
    }
    device_->SetTexture(0, nullptr);
    tex->Release();
    vb->Release();
    setup.release();
    close();
  }
  h::gfx_pictures(false);
}

// The rasteriser interpolates only the varyings a pixel program reads (the
// rest hold NaN through the draw); drawn with every varying interpolated,
// each family's pixels must come out the same, so a program that reads a
// varying left off its list shows at once.
struct VaryingConstant {
  const char* name;
  uint32_t reg;
  uint32_t count;
  float values[4];  // every register of it
};
struct VaryingCase {
  const char* name;
  const char* family;
  uint32_t slot;
  uint64_t key;
  std::vector<VaryingConstant> vs;
  std::vector<VaryingConstant> ps;
};

TEST_F(GfxPictures, OnlyTheVaryingsAProgramReadsAreInterpolated) {
  const std::vector<VaryingConstant> uber_vs = {
      {"g_engine_vsu_LocalToClipMat", 0, 4, {0.5f, 0.25f, 0.125f, 0.0625f}},
      {"g_PellanUber_vsu_NormLocalToWorldMat", 4, 3, {0.9f, 0.2f, 0.3f, 0.0f}},
      {"g_PellanUber_vsu_localToEyeMat", 8, 4, {0.7f, 0.1f, 0.4f, 2.0f}},
      {"g_PellanUber_vsu_fog_scaleBias", 12, 1, {0.3f, 0.1f, 0, 0}},
      {"g_PellanUber_vsu_localGroundPlane", 13, 1, {0.1f, 1.0f, 0.2f, 0.5f}},
  };
  const std::vector<VaryingConstant> uber_ps = {
      {"g_PellanUber_psu_uniColor", 0, 1, {1.0f, 0.8f, 0.6f, 1.0f}},
      {"g_PellanUber_psu_sunLightColor", 1, 1, {0.9f, 0.7f, 0.5f, 1.0f}},
      {"g_PellanUber_psu_ambientLightColor", 2, 1, {0.1f, 0.2f, 0.3f, 1.0f}},
      {"g_PellanUber_psu_negWorldSunLightDir", 3, 1, {0.3f, 0.5f, 0.8f, 0.0f}},
      {"g_PellanUber_psu_specularColorAndPower", 4, 1, {0.5f, 0.4f, 0.3f, 8.0f}},
      {"g_PellanUber_psu_fog_color", 5, 1, {0.2f, 0.3f, 0.4f, 1.0f}},
      {"g_PellanUber_psu_groundLightColor", 6, 1, {0.1f, 0.15f, 0.0f, 0.0f}},
      {"g_PellanUber_psu_groundFogColorDelta", 7, 1, {0.05f, 0.0f, 0.05f, 0.0f}},
  };
  const VaryingCase cases[] = {
      {"lit, specular and fogged", "PellanUber", 4, 0, uber_vs, uber_ps},
      {"the fog overlay", "PellanUber", 4, 0x400, uber_vs, uber_ps},
      {"coloured and textured", "ProShade", 1, 0,
       {{"g_engine_vsu_LocalToClipMat", 0, 4, {0.5f, 0.25f, 0.125f, 0.0625f}}},
       {{"g_ProShade_psu_color", 0, 1, {0.9f, 0.8f, 0.7f, 0.6f}}}},
      {"the sky atmosphere", "ProShade", 1, 0x1C8040,
       {{"g_engine_vsu_LocalToClipMat", 0, 4, {0.5f, 0.25f, 0.125f, 0.0625f}},
        {"g_ProShade_vsu_AtmoScat_centerToCamOffset", 4, 1, {0, 0, 1, 0}},
        {"g_ProShade_vsu_AtmoScat_localCenterToLightDir", 5, 1, {0.3f, 0.5f, 0.8f, 0}},
        {"g_ProShade_vsu_AtmoScat_invWavelength", 6, 1, {3.2f, 8.3f, 19.6f, 0}},
        // The argument registers one at a time, so that each holds its
        // own values (names the programs do not look for fill the rest).
        {"g_ProShade_vsu_AtmoScat_vsArg", 7, 1, {1, 0.45f, 0.035f, 63.5f}},
        {"g_ProShade_vsu_AtmoScat_vsArg_strengths", 8, 1, {0.24f, 0.06f, 0.12f, 0.03f}},
        {"g_ProShade_vsu_AtmoScat_vsArg_outer", 9, 1, {0.07f, 0, 0, 0}}},
       {{"g_ProShade_psu_color", 0, 1, {0.9f, 0.8f, 0.7f, 0.6f}},
        {"g_ProShade_psu_AtmoScat_localLightToCenterDir", 1, 1, {-0.3f, -0.5f, -0.8f, 0}},
        {"g_ProShade_psu_AtmoScat_psArg", 2, 1, {-0.95f, 0.9f, 1.9f, 1.9f}},
        {"g_ProShade_psu_AtmoScat_psArg_lobe", 3, 1, {0.0056f, 0.0021f, 0.0009f, 0}}}},
  };
  // Position, normal, colour and coordinates; every attribute differs
  // between the three vertices.
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
      {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
      {0, 28, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}};
  auto vertex = [](float x, float y, float z, float nx, float ny, float nz, uint32_t colour, float u, float v) {
    float c;
    std::memcpy(&c, &colour, 4);
    return std::vector<float>{x, y, z, nx, ny, nz, c, u, v};
  };
  std::vector<float> data = vertex(-1.8f, 1.9f, 0.2f, 0.0f, 1.0f, 0.2f, 0xFF2040F0u, 0.1f, 0.2f);
  for (const auto& more : {vertex(1.9f, 1.2f, 0.6f, 0.7f, 0.1f, 0.7f, 0x80F08020u, 0.9f, 0.1f),
                           vertex(-0.4f, -1.9f, 0.9f, -0.5f, 0.5f, 0.5f, 0xC010C060u, 0.4f, 0.95f)}) {
    data.insert(data.end(), more.begin(), more.end());
  }
  for (const VaryingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> seen[2];
    for (int every = 0; every < 2; ++every) {
      h::gfx_pictures(true);
      h::gfx_raster_every_varying(every == 1);
      open(32, 32);
      fsfgw::ShaderDecl vs;
      vs.vertex = true;
      vs.slot = c.slot;
      vs.key = c.key;
      vs.name = std::string(c.family) + ":0000000000000000";
      vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_NORMAL, 0}, {D3DDECLUSAGE_COLOR, 0}, {D3DDECLUSAGE_TEXCOORD, 0}};
      for (const VaryingConstant& k : c.vs) vs.constants.push_back({k.name, 0, k.reg, k.count});
      fsfgw::ShaderDecl ps;
      ps.slot = c.slot;
      ps.key = c.key;
      ps.name = vs.name;
      for (const VaryingConstant& k : c.ps) ps.constants.push_back({k.name, 0, k.reg, k.count});
      ps.samplers = {{std::string("g_") + c.family + "_pss_colorMap", 0, 0}};
      zvtest::DrawSetup setup;
      ASSERT_TRUE(setup.make(device_, vs, ps, std::vector<D3DVERTEXELEMENT9>(std::begin(elements), std::end(elements))));
      IDirect3DTexture9* tex = nullptr;
      ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), S_OK);
      D3DLOCKED_RECT lr{};
      ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), S_OK);
      for (UINT y = 0; y < 4; ++y) {
        for (UINT x = 0; x < 4; ++x) {
          const uint32_t t = 0xFF000000u | (x * 60u << 16) | (y * 60u << 8) | ((x + y) * 30u);
          std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &t, 4);
        }
      }
      tex->UnlockRect(0);
      IDirect3DVertexBuffer9* vb = vertices(data);
      setup.bind(device_);
      device_->SetStreamSource(0, vb, 0, 36);
      device_->SetTexture(0, tex);
      device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      // Each register of a constant a little apart from the one before,
      // the matrices' diagonals leading.
      for (const auto* list : {&c.vs, &c.ps}) {
        for (const VaryingConstant& k : *list) {
          for (uint32_t r = 0; r < k.count; ++r) {
            float v[4] = {k.values[0], k.values[1], k.values[2], k.values[3]};
            if (k.count > 1) v[r] += 1.0f;
            for (float& x : v) x += 0.01f * static_cast<float>(r);
            if (list == &c.vs) {
              device_->SetVertexShaderConstantF(k.reg + r, v, 1);
            } else {
              device_->SetPixelShaderConstantF(k.reg + r, v, 1);
            }
          }
        }
      }
      device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device_->BeginScene();
      device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
      ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);
      device_->EndScene();
      UINT pitch = 0;
      seen[every] = h::gfx_surface_bytes(h::gfx_back_buffer(), &pitch);
      device_->SetTexture(0, nullptr);
      tex->Release();
      vb->Release();
      setup.release();
      close();
    }
    size_t covered = 0;
    for (size_t i = 0; i + 4 <= seen[1].size(); i += 4) {
      uint32_t v = 0;
      std::memcpy(&v, &seen[1][i], 4);
      covered += v != 0xFF000000u ? 1 : 0;
    }
    EXPECT_GT(covered, 100u) << "the triangle drew";
    EXPECT_EQ(seen[0], seen[1]);
  }
  h::gfx_raster_every_varying(false);
  h::gfx_pictures(false);
}

// A golden picture: a small scene through every stage at once (textured
// and vertex-coloured triangles with depth, a blended one over them, point
// sprites, a clipped triangle crossing the near plane) against
// tests/fixtures/pictures/raster_scene.png. Pictures are bit-exact by
// design; the tolerance (a channel off by 2 in at most 1 % of the pixels)
// leaves room for a libm whose log2 rounds the mip choice the other way.
// Renew after an intended change:
//   ZORVANE_RENEW_PICTURES=1 build/asan/tests/platform/gfx/zv_plat_gfx_tests --gtest_filter='GfxPictures.Golden*'
TEST_F(GfxPictures, GoldenSceneMatchesItsPicture) {
  h::gfx_pictures(true);
  open(96, 64, true);
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.name = "ProShade:0000000000000000";
  vs.slot = 1;
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_COLOR, 0}, {D3DDECLUSAGE_TEXCOORD, 0}};
  vs.constants = {{"g_engine_vsu_LocalToClipMat", 0, 0, 4}};
  fsfgw::ShaderDecl ps;
  ps.name = "ProShade:0000000000000000";
  ps.slot = 1;
  ps.constants = {{"g_ProShade_psu_color", 0, 2, 1}};
  ps.samplers = {{"g_ProShade_pss_colorMap", 0, 0}};
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, vs, ps,
                         {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                          {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
                          {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}}));
  // An 8 x 8 checker with 4 levels (each level a darker grey).
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), S_OK);
  for (UINT level = 0; level < 4; ++level) {
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(tex->LockRect(level, &lr, nullptr, 0), S_OK);
    const UINT n = 8u >> level;
    for (UINT y = 0; y < n; ++y) {
      for (UINT x = 0; x < n; ++x) {
        const uint32_t v = ((x + y) & 1) != 0 ? 0xFFFFFFFFu - level * 0x00303030u : 0xFF202020u;
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &v, 4);
      }
    }
    tex->UnlockRect(level);
  }
  auto vert = [](std::vector<float>* out, float x, float y, float z, float w, uint32_t c, float u, float v) {
    float cf;
    std::memcpy(&cf, &c, 4);
    out->insert(out->end(), {x, y, z, w, cf, u, v});
  };
  std::vector<float> d;
  // A textured floor in perspective (w grows towards the top).
  vert(&d, -1, -1, 0.2f, 1, 0xFFFFFFFFu, 0, 4);
  vert(&d, -0.3f, 0.9f, 2.4f, 3, 0xFFFFFFFFu, 0, 0);
  vert(&d, 1, -1, 0.2f, 1, 0xFFFFFFFFu, 4, 4);
  vert(&d, 0.3f, 0.9f, 2.4f, 3, 0xFFFFFFFFu, 4, 0);
  // A vertex-coloured triangle through the floor, crossing the near plane.
  vert(&d, -0.8f, 0.6f, 0.5f, 1, 0xFFFF0000u, 0.5f, 0.5f);
  vert(&d, 0.6f, -0.2f, -0.4f, 1, 0xFF00FF00u, 0.5f, 0.5f);
  vert(&d, -0.6f, -0.9f, 0.5f, 1, 0xFF0000FFu, 0.5f, 0.5f);
  // Half-transparent, blended over both.
  vert(&d, 0.1f, 0.8f, 0.1f, 1, 0x80FFFF00u, 0.5f, 0.5f);
  vert(&d, 0.9f, 0.8f, 0.1f, 1, 0x80FFFF00u, 0.5f, 0.5f);
  vert(&d, 0.5f, -0.6f, 0.1f, 1, 0x8000FFFFu, 0.5f, 0.5f);
  // Three point sprites.
  vert(&d, -0.7f, 0.7f, 0.05f, 1, 0xFFFFFFFFu, 0, 0);
  vert(&d, 0.0f, 0.0f, 0.05f, 1, 0xFFFF80FFu, 0, 0);
  vert(&d, 0.7f, -0.7f, 0.05f, 1, 0xFF80FFFFu, 0, 0);
  IDirect3DVertexBuffer9* vb = vertices(d);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float white[4] = {1, 1, 1, 1};
  setup.bind(device_);
  device_->SetStreamSource(0, vb, 0, 28);
  device_->SetTexture(0, tex);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  device_->SetVertexShaderConstantF(0, identity, 4);
  device_->SetPixelShaderConstantF(2, white, 1);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF101840u, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  device_->SetTexture(0, nullptr);
  fsfgw::ShaderDecl flat = ps;
  flat.samplers.clear();
  zvtest::DrawSetup plain;
  ASSERT_TRUE(plain.make(device_, vs, flat,
                         {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                          {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
                          {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}}));
  plain.bind(device_);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 4, 1), S_OK);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 7, 1), S_OK);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  const float size = 7.0f;
  DWORD size_bits;
  std::memcpy(&size_bits, &size, 4);
  device_->SetRenderState(D3DRS_POINTSIZE, size_bits);
  device_->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_POINTLIST, 10, 3), S_OK);
  device_->EndScene();
  const std::string fixture = std::string(ZORVANE_FIXTURES) + "/pictures/raster_scene.png";
  if (std::getenv("ZORVANE_RENEW_PICTURES") != nullptr) {
    std::filesystem::create_directories(std::filesystem::path(fixture).parent_path());
    ASSERT_TRUE(h::gfx_write_png(h::gfx_back_buffer(), fixture.c_str()));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, fixture.c_str()), 0) << fixture;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> want(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, want.data(), 0, nullptr), 0);
  ASSERT_EQ(image.width, 96u);
  ASSERT_EQ(image.height, 64u);
  UINT pitch = 0;
  const std::vector<uint8_t> got = h::gfx_surface_bytes(h::gfx_back_buffer(), &pitch);
  uint32_t off = 0;
  for (UINT y = 0; y < 64; ++y) {
    for (UINT x = 0; x < 96; ++x) {
      const uint8_t* g = got.data() + y * pitch + x * 4;  // B G R A
      const uint8_t* w = want.data() + (y * 96 + x) * 3;  // R G B
      const int dr = std::abs(g[2] - w[0]);
      const int dg = std::abs(g[1] - w[1]);
      const int db = std::abs(g[0] - w[2]);
      if (std::max({dr, dg, db}) > 2) ++off;
    }
  }
  EXPECT_LE(off, 96u * 64u / 100u) << "pixels off the golden picture " << fixture;
  vb->Release();
  tex->Release();
  plain.release();
  setup.release();
}

// The PNG writer's file reads back as the surface's pixels.
TEST_F(GfxPictures, ThePngHoldsTheBackBuffer) {
  h::gfx_pictures(true);
  open(16, 8);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060u, 1.0f, 0);
  const RECT r{0, 0, 4, 4};
  device_->Clear(1, &r, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
  device_->EndScene();
  const std::string path =
      (std::filesystem::temp_directory_path() / ("zv_png_" + std::to_string(::getpid()) + ".png")).string();
  ASSERT_TRUE(h::gfx_write_png(h::gfx_back_buffer(), path.c_str()));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0);
  std::remove(path.c_str());
  EXPECT_EQ(image.width, 16u);
  EXPECT_EQ(image.height, 8u);
  EXPECT_EQ(rgb[0], 0xFF);
  EXPECT_EQ(rgb[(7 * 16 + 15) * 3 + 0], 0x20);
  EXPECT_EQ(rgb[(7 * 16 + 15) * 3 + 1], 0x40);
  EXPECT_EQ(rgb[(7 * 16 + 15) * 3 + 2], 0x60);
}

// ---- Shadows ---------------------------------------------------------------------------------------

// A caster drawn into a shadow map (the uber family's depth pass into the
// map: its depth plus the constant bias) over a ground that receives
// (its sun light scaled by four texels of the map compared with the
// ground's own map depth). The ground lies at map depth 0.5 under a white
// sun of 0.75 and an ambient of 0.25; the map covers the middle of the
// screen, the white border beyond it.
struct ShadowCase {
  const char* what;
  bool caster;
  float caster_depth;
  float bias;
  bool shadowed;  // the ground under the caster has the ambient light only
};

class GfxShadows : public GfxPictures, public testing::WithParamInterface<ShadowCase> {};

TEST_P(GfxShadows, ACasterDarkensTheGroundBelowIt) {
  const ShadowCase& k = GetParam();
  h::gfx_pictures(true);
  open(32, 32);
  // The caster: positions in the map's clip space.
  fsfgw::ShaderDecl cvs;
  cvs.vertex = true;
  cvs.slot = 4;
  cvs.key = 0x8;  // pass variant 2
  cvs.name = "PellanUber:0000000000000008";
  cvs.inputs = {{D3DDECLUSAGE_POSITION, 0}};
  fsfgw::ShaderDecl cps = cvs;
  cps.vertex = false;
  cps.inputs.clear();
  cps.constants = {{"g_engine_psu_linDepthBiases", 0, 0, 1}};
  zvtest::DrawSetup caster;
  ASSERT_TRUE(caster.make(device_, cvs, cps, {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}}));
  // The receiver: a sun-lit, shadow-receiving permutation.
  fsfgw::ShaderDecl rvs;
  rvs.vertex = true;
  rvs.slot = 4;
  rvs.key = 0x41000;  // sun, shadow receiving
  rvs.name = "PellanUber:0000000000041000";
  rvs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_NORMAL, 0}};
  rvs.constants = {{"g_PellanUber_vsu_Shadow_localToMap0Mat", 0, 25, 3}};
  fsfgw::ShaderDecl rps = rvs;
  rps.vertex = false;
  rps.inputs.clear();
  rps.constants = {{"g_PellanUber_psu_negWorldSunLightDir", 0, 13, 1},
                   {"g_PellanUber_psu_sunLightColor", 0, 14, 1},
                   {"g_PellanUber_psu_ambientLightColor", 0, 15, 1},
                   {"g_PellanUber_psu_Shadow_pcfArgs", 0, 25, 1}};
  rps.samplers = {{"g_PellanUber_pss_Shadow_map", 3, 0}};
  zvtest::DrawSetup receiver;
  ASSERT_TRUE(receiver.make(device_, rvs, rps,
                            {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                             {0, 16, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0}}));
  // The map: 16 x 16, cleared to the far depth 1.
  IDirect3DTexture9* map = nullptr;
  ASSERT_EQ(device_->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &map, nullptr), S_OK);
  IDirect3DSurface9* map_surface = nullptr;
  ASSERT_EQ(map->GetSurfaceLevel(0, &map_surface), S_OK);
  IDirect3DSurface9* back = h::gfx_back_buffer();
  const float z = k.caster_depth;
  const std::vector<float> square = {-0.25f, 0.25f, z, 1, 0.25f, 0.25f, z, 1, -0.25f, -0.25f, z, 1, 0.25f, -0.25f, z, 1};
  IDirect3DVertexBuffer9* caster_vb = vertices(square);
  // The ground over the whole screen, facing the sun.
  const std::vector<float> ground = {-1, 1, 0.5f, 1, 0, 0, 1, 1, 1, 0.5f, 1, 0, 0, 1,
                                     -1, -1, 0.5f, 1, 0, 0, 1, 1, -1, 0.5f, 1, 0, 0, 1};
  IDirect3DVertexBuffer9* ground_vb = vertices(ground);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->BeginScene();
  device_->SetRenderTarget(0, map_surface);
  const D3DVIEWPORT9 map_view{0, 0, 16, 16, 0.0f, 1.0f};
  device_->SetViewport(&map_view);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
  if (k.caster) {
    const float bias[4] = {k.bias, 0, 0, 0};
    caster.bind(device_);
    device_->SetPixelShaderConstantF(0, bias, 1);
    device_->SetStreamSource(0, caster_vb, 0, 16);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  }
  device_->SetRenderTarget(0, back);
  const D3DVIEWPORT9 screen{0, 0, 32, 32, 0.0f, 1.0f};
  device_->SetViewport(&screen);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  // Map u = 0.75 x + 0.5, v = 0.5 - 0.75 y: the screen's edges fall outside
  // the map.
  const float to_map[12] = {0.75f, 0, 0, 0.5f, 0, -0.75f, 0, 0.5f, 0, 0, 0, 0.5f};
  const float sun_dir[4] = {0, 0, 1, 0};
  const float sun[4] = {0.75f, 0.75f, 0.75f, 1};
  const float ambient[4] = {0.25f, 0.25f, 0.25f, 1};
  const float pcf[4] = {16, 16, 1.0f / 16, 1.0f / 16};
  receiver.bind(device_);
  device_->SetVertexShaderConstantF(25, to_map, 3);
  device_->SetPixelShaderConstantF(13, sun_dir, 1);
  device_->SetPixelShaderConstantF(14, sun, 1);
  device_->SetPixelShaderConstantF(15, ambient, 1);
  device_->SetPixelShaderConstantF(25, pcf, 1);
  device_->SetTexture(3, map);
  device_->SetSamplerState(3, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
  device_->SetSamplerState(3, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
  device_->SetSamplerState(3, D3DSAMP_BORDERCOLOR, 0xFFFFFFFFu);
  device_->SetSamplerState(3, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device_->SetSamplerState(3, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device_->SetStreamSource(0, ground_vb, 0, 28);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  device_->EndScene();
  const uint32_t lit = 0xFFFFFFFFu;
  const uint32_t dark = 0xFF404040u;  // ambient 0.25
  EXPECT_EQ(target_pixel(back, 16, 16), k.shadowed ? dark : lit) << k.what << ": under the caster";
  EXPECT_EQ(target_pixel(back, 6, 16), lit) << k.what << ": beside the caster, inside the map";
  EXPECT_EQ(target_pixel(back, 0, 16), lit) << k.what << ": beyond the map (its white border)";
  device_->SetTexture(3, nullptr);
  map_surface->Release();
  map->Release();
  caster_vb->Release();
  ground_vb->Release();
  caster.release();
  receiver.release();
}

const ShadowCase kShadowCases[] = {
    {"a caster above the ground", true, 0.2f, 0.0f, true},
    {"no caster", false, 0.0f, 0.0f, false},
    {"a caster further from the sun than the ground", true, 0.8f, 0.0f, false},
    {"a caster at the ground less its bias", true, 0.45f, 0.1f, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, GfxShadows, testing::ValuesIn(kShadowCases));

// The LED cells' colour matrix turns the cell's colour: row r gives
// channel r from red, green and blue plus its fourth value; alpha stays.
// The cell's colour comes as the LED pass writes it: a 0xAARRGGBB word in
// a UBYTE4N element (the engine's point format 9), read red first.
struct LedMatrixCase {
  const char* what;
  float rows[12];
  uint32_t want;
};

class GfxLedMatrix : public GfxPictures, public testing::WithParamInterface<LedMatrixCase> {};

TEST_P(GfxLedMatrix, TheCellColourGoesThroughTheMatrix) {
  const LedMatrixCase& k = GetParam();
  h::gfx_pictures(true);
  open(8, 8);
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.slot = 7;
  vs.name = "LedShade:0000000000040000";
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_COLOR, 0}};
  fsfgw::ShaderDecl ps = vs;
  ps.vertex = false;
  ps.inputs.clear();
  ps.constants = {{"g_LedShade_psu_uniColorMat", 0, 2, 3}};
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, vs, ps,
                         {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                          {0, 16, D3DDECLTYPE_UBYTE4N, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0}}));
  std::vector<float> data = tri(-1, 1, 1, 1, -1, -1, 0.5f, 0xFFC04000u);
  const std::vector<float> second = tri(-1, -1, 1, 1, 1, -1, 0.5f, 0xFFC04000u);
  data.insert(data.end(), second.begin(), second.end());
  IDirect3DVertexBuffer9* vb = vertices(data);
  setup.bind(device_);
  device_->SetStreamSource(0, vb, 0, 20);
  device_->SetPixelShaderConstantF(2, k.rows, 3);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), S_OK);
  device_->EndScene();
  EXPECT_EQ(target_pixel(h::gfx_back_buffer(), 4, 4), k.want) << k.what;
  vb->Release();
  setup.release();
}

const LedMatrixCase kLedMatrixCases[] = {
    {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 0xFFC04000u},
    {"red and green swapped, blue lifted", {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0.5f}, 0xFF40C080u},
    {"grey from the luminance", {0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0}, 0xFF808080u},
};
INSTANTIATE_TEST_SUITE_P(Cases, GfxLedMatrix, testing::ValuesIn(kLedMatrixCases));

// The uber family's point lights, rim light and fabric over a white
// surface facing the eye: a screen-filling quad at depth 0.5 whose eye
// vector is its own position negated (from the surface to the eye at the
// origin), the normal towards
// the eye; read at the centre and at the right edge (the programs run at
// the pixels' integer positions). No ambient or sun.
struct UberLightCase {
  const char* what;
  std::vector<fsfgw::Constant> declared;
  std::vector<std::pair<UINT, std::vector<float>>> values;  // first register, values
  int centre[3];
  int edge[3];
};

class GfxUberLights : public GfxPictures, public testing::WithParamInterface<UberLightCase> {};

TEST_P(GfxUberLights, LightsTheSurface) {
  const UberLightCase& k = GetParam();
  h::gfx_pictures(true);
  open(32, 32);
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.slot = 4;
  vs.key = 0x1000;
  vs.name = "PellanUber:0000000000001000";
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_NORMAL, 0}};
  vs.constants = {{"g_PellanUber_vsu_localToEyeMat", 0, 12, 3}};
  fsfgw::ShaderDecl ps = vs;
  ps.vertex = false;
  ps.inputs.clear();
  ps.constants = {{"g_PellanUber_psu_ambientLightColor", 0, 15, 1}};
  ps.constants.insert(ps.constants.end(), k.declared.begin(), k.declared.end());
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, vs, ps,
                         {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                          {0, 16, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0}}));
  const std::vector<float> quad = {-1, 1, 0.5f, 1, 0, 0, -1, 1, 1, 0.5f, 1, 0, 0, -1,
                                   -1, -1, 0.5f, 1, 0, 0, -1, 1, -1, 0.5f, 1, 0, 0, -1};
  IDirect3DVertexBuffer9* vb = vertices(quad);
  // The local-to-eye matrix maps a point to the vector from it to the eye.
  const float eye[12] = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0};
  const float none[4] = {0, 0, 0, 0};
  setup.bind(device_);
  device_->SetVertexShaderConstantF(12, eye, 3);
  device_->SetPixelShaderConstantF(15, none, 1);
  for (const auto& [reg, values] : k.values) {
    device_->SetPixelShaderConstantF(reg, values.data(), static_cast<UINT>(values.size() / 4));
  }
  device_->SetStreamSource(0, vb, 0, 28);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  device_->EndScene();
  const uint32_t c = target_pixel(h::gfx_back_buffer(), 16, 16);
  const uint32_t e = target_pixel(h::gfx_back_buffer(), 31, 16);
  for (int i = 0; i < 3; ++i) {
    const int shift = 16 - 8 * i;
    EXPECT_NEAR(static_cast<int>((c >> shift) & 0xFF), k.centre[i], 2) << k.what << ": centre, channel " << i;
    EXPECT_NEAR(static_cast<int>((e >> shift) & 0xFF), k.edge[i], 2) << k.what << ": edge, channel " << i;
  }
  vb->Release();
  setup.release();
}

const UberLightCase kUberLightCases[] = {
    {"a red point light at the eye, radius 2",
     {{"g_PellanUber_psu_Light_Point0_centerAndRecipRadius", 0, 45, 1}, {"g_PellanUber_psu_Light_Point0_color", 0, 46, 1}},
     {{45, {0, 0, 0, 0.5f, 1, 0, 0, 4}}},
     {239, 0, 0},
     {86, 0, 0}},
    {"a point light whose radius ends before the surface",
     {{"g_PellanUber_psu_Light_Point0_centerAndRecipRadius", 0, 45, 1}, {"g_PellanUber_psu_Light_Point0_color", 0, 46, 1}},
     {{45, {0, 0, 0, 4, 1, 1, 1, 0}}},
     {0, 0, 0},
     {0, 0, 0}},
    {"a second light adds to the first",
     {{"g_PellanUber_psu_Light_Point0_centerAndRecipRadius", 0, 45, 1}, {"g_PellanUber_psu_Light_Point0_color", 0, 46, 1},
      {"g_PellanUber_psu_Light_Point1_centerAndRecipRadius", 0, 47, 1}, {"g_PellanUber_psu_Light_Point1_color", 0, 48, 1}},
     {{45, {0, 0, 0, 0.5f, 1, 0, 0, 4, 0, 0, 0, 0.5f, 0, 0, 1, 4}}},
     {239, 0, 239},
     {86, 0, 86}},
    {"a green rim, exponent 1",
     {{"g_PellanUber_psu_rimLightArgs", 0, 11, 2}},
     {{11, {0, 1, 0, 1, 0, 1, 0, 0}}},
     {0, 0, 0},
     {0, 199, 0}},
    {"fabric: red sheen towards the edge, blue emissive",
     {{"g_PellanUber_psu_Fabric_lightSheen", 0, 17, 1}, {"g_PellanUber_psu_Fabric_emissiveColor", 0, 18, 1}},
     {{17, {1, 0, 0, 0, 0, 0, 1, 0}}},
     {0, 0, 255},
     {135, 0, 255}},
};
INSTANTIATE_TEST_SUITE_P(Cases, GfxUberLights, testing::ValuesIn(kUberLightCases));

// Resample's filter: fetch 0 where the pass covers, the other fetches at
// fetch 0's coordinates moved by their maps, each weighted. A 4 x 1 source
// (black, white, black, black) filtered into a 4 x 4 target, two fetches,
// the second one texel to the right.
struct FilterCase {
  const char* what;
  float weights[4];
  float second_offset;  // texture units
  int want[4];
};

class GfxFilter : public GfxPictures, public testing::WithParamInterface<FilterCase> {};

TEST_P(GfxFilter, FetchesAreWeighted) {
  const FilterCase& k = GetParam();
  h::gfx_pictures(true);
  open(4, 4);
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.name = "Resample:0000000000000020";
  vs.key = 0x20;
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_TEXCOORD, 0}};
  vs.constants = {{"g_Resample_vsu_filterUV0ScaleOffset", 0, 10, 1}};
  fsfgw::ShaderDecl ps = vs;
  ps.vertex = false;
  ps.inputs.clear();
  ps.constants = {{"g_Resample_psu_filterUV0ToUVNScaleOffset", 0, 3, 1}, {"g_Resample_psu_filterWeights", 0, 19, 1}};
  ps.samplers = {{"g_Resample_pss_sourceMap", 0, 0}};
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, vs, ps,
                         {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                          {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}}));
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), S_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), S_OK);
  const uint32_t texels[4] = {0xFF000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF000000u};
  std::memcpy(lr.pBits, texels, 16);
  tex->UnlockRect(0);
  const std::vector<float> quad = {-1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, -1, -1, 0, 1, 0, 1, 1, -1, 0, 1, 1, 1};
  IDirect3DVertexBuffer9* vb = vertices(quad);
  const float first[4] = {1, 1, 0, 0};
  const float second[4] = {1, 1, k.second_offset, 0};
  setup.bind(device_);
  device_->SetVertexShaderConstantF(10, first, 1);
  device_->SetPixelShaderConstantF(3, second, 1);
  device_->SetPixelShaderConstantF(19, k.weights, 1);
  device_->SetTexture(0, tex);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  device_->SetStreamSource(0, vb, 0, 24);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  device_->EndScene();
  for (UINT x = 0; x < 4; ++x) {
    EXPECT_NEAR(static_cast<int>(target_pixel(h::gfx_back_buffer(), x, 2) & 0xFF), k.want[x], 1) << k.what << ", pixel " << x;
  }
  device_->SetTexture(0, nullptr);
  tex->Release();
  vb->Release();
  setup.release();
}

const FilterCase kFilterCases[] = {
    {"the first fetch alone", {1, 0, 0, 0}, 0.25f, {0, 255, 0, 0}},
    {"the second fetch alone", {0, 1, 0, 0}, 0.25f, {255, 0, 0, 0}},
    {"a quarter and three quarters", {0.25f, 0.75f, 0, 0}, 0.25f, {191, 64, 0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Cases, GfxFilter, testing::ValuesIn(kFilterCases));

}  // namespace

namespace {

// ---- ProShade's sky atmosphere ---------------------------------------------------------------------

// The atmosphere of a body of radius 1 under a shell 0.035 thick, the eye
// on the ground (the constants the level scenes hand the sky); the sky is
// drawn over a small patch of view directions that fills the target, and
// the target's centre read. Each case compares the colours of two views.
enum class SkyRelation { BlueOverRed, RedderThanSecond, BrighterThanSecond, Dark };

struct AtmosphereCase {
  const char* what;
  float sun[3];  // towards the sun (normalised by the test)
  float view[3];
  float second[3];  // unused for BlueOverRed and Dark
  SkyRelation relation;
};

class GfxAtmosphere : public GfxPictures, public testing::WithParamInterface<AtmosphereCase> {
 protected:
  // The colour the sky shows along the direction (r, g, b of 0-255).
  void sky(const float sun_in[3], const float view_in[3], int out[3]) {
    fsfgw::ShaderDecl vs;
    vs.vertex = true;
    vs.slot = 1;
    vs.key = 0x1C8040;
    vs.name = "ProShade:00000000001C8040";
    vs.inputs = {{D3DDECLUSAGE_POSITION, 0}};
    vs.constants = {{"g_engine_vsu_LocalToClipMat", 0, 0, 4},
                    {"g_ProShade_vsu_AtmoScat_upAxis", 0, 33, 1},
                    {"g_ProShade_vsu_AtmoScat_centerToCamOffset", 0, 34, 1},
                    {"g_ProShade_vsu_AtmoScat_localCenterToLightDir", 0, 35, 1},
                    {"g_ProShade_vsu_AtmoScat_invWavelength", 0, 36, 1},
                    {"g_ProShade_vsu_AtmoScat_vsArg", 0, 37, 3}};
    fsfgw::ShaderDecl ps = vs;
    ps.vertex = false;
    ps.inputs.clear();
    ps.constants = {{"g_ProShade_psu_color", 0, 2, 1},
                    {"g_ProShade_psu_AtmoScat_localLightToCenterDir", 0, 17, 1},
                    {"g_ProShade_psu_AtmoScat_psArg", 0, 18, 2}};
    zvtest::DrawSetup setup;
    ASSERT_TRUE(setup.make(device_, vs, ps, {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}}));
    auto unit = [](const float* a, float* b) {
      const float l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      for (int i = 0; i < 3; ++i) b[i] = a[i] / l;
    };
    float sun[3];
    float d[3];
    unit(sun_in, sun);
    unit(view_in, d);
    // Two axes across the view direction: the patch's corners lie 0.01
    // along each, and the transform takes them to the target's corners.
    float t1[3] = {d[1], -d[0], 0.0f};
    if (std::fabs(d[2]) > 0.9f) {
      t1[0] = 1.0f;
      t1[1] = 0.0f;
    }
    unit(t1, t1);
    const float t2[3] = {d[1] * t1[2] - d[2] * t1[1], d[2] * t1[0] - d[0] * t1[2], d[0] * t1[1] - d[1] * t1[0]};
    std::vector<float> quad;
    for (const auto& [a, b] : {std::pair{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}, {1.0f, -1.0f}}) {
      for (int i = 0; i < 3; ++i) quad.push_back(d[i] + 0.01f * (a * t1[i] + b * t2[i]));
      quad.push_back(1.0f);
    }
    const float transform[16] = {100 * t1[0], 100 * t1[1], 100 * t1[2], 0, 100 * t2[0], 100 * t2[1], 100 * t2[2], 0,
                                 0,           0,           0,           0.5f, 0,         0,           0,           1};
    const float eye[4] = {0, 0, 1, 0};
    const float towards_sun[4] = {sun[0], sun[1], sun[2], 0};
    const float from_sun[4] = {-sun[0], -sun[1], -sun[2], 0};
    const float wavelengths[4] = {3.16049385f, 8.25262356f, 19.6438046f, 0};
    const float args[12] = {1, 0.45f, 0.035f, 63.4920654f, 0.2375f, 0.0625f, 0.119380519f, 0.0314159282f,
                            0.0712249279f, 0, 0, 0};
    const float ps_args[8] = {-0.95f, 0.9025f, 1.9f, 1.9025f, 0.00559401978f, 0.00214233249f, 0.000900022394f, 0};
    const float white[4] = {1, 1, 1, 1};
    IDirect3DVertexBuffer9* vb = vertices(quad);
    setup.bind(device_);
    device_->SetVertexShaderConstantF(0, transform, 4);
    device_->SetVertexShaderConstantF(33, eye, 1);
    device_->SetVertexShaderConstantF(34, eye, 1);
    device_->SetVertexShaderConstantF(35, towards_sun, 1);
    device_->SetVertexShaderConstantF(36, wavelengths, 1);
    device_->SetVertexShaderConstantF(37, args, 3);
    device_->SetPixelShaderConstantF(2, white, 1);
    device_->SetPixelShaderConstantF(17, from_sun, 1);
    device_->SetPixelShaderConstantF(18, ps_args, 2);
    device_->SetStreamSource(0, vb, 0, 16);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->BeginScene();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
    device_->EndScene();
    const uint32_t c = target_pixel(h::gfx_back_buffer(), 4, 4);
    for (int i = 0; i < 3; ++i) out[i] = static_cast<int>((c >> (16 - 8 * i)) & 0xFF);
    vb->Release();
    setup.release();
  }
};

TEST_P(GfxAtmosphere, ScattersTheSunlight) {
  const AtmosphereCase& k = GetParam();
  h::gfx_pictures(true);
  open(8, 8);
  int a[3] = {0, 0, 0};
  int b[3] = {0, 0, 0};
  sky(k.sun, k.view, a);
  if (k.relation == SkyRelation::RedderThanSecond || k.relation == SkyRelation::BrighterThanSecond) sky(k.sun, k.second, b);
  const std::string seen = std::to_string(a[0]) + "," + std::to_string(a[1]) + "," + std::to_string(a[2]) + " against " +
                           std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]);
  switch (k.relation) {
    case SkyRelation::BlueOverRed:
      EXPECT_GT(a[2], 40) << k.what << ": " << seen;
      EXPECT_GT(a[2], 2 * a[0]) << k.what << ": " << seen;
      break;
    case SkyRelation::RedderThanSecond:
      // Red against blue, scaled to avoid fractions: a[0] / a[2] > b[0] / b[2] by a margin.
      EXPECT_GT(a[0] * b[2], b[0] * a[2] + b[2] * a[2] / 10) << k.what << ": " << seen;
      break;
    case SkyRelation::BrighterThanSecond:
      EXPECT_GT(a[0] + a[1] + a[2], b[0] + b[1] + b[2] + 60) << k.what << ": " << seen;
      break;
    case SkyRelation::Dark:
      for (int i = 0; i < 3; ++i) EXPECT_LE(a[i], 8) << k.what << ": " << seen;
      break;
  }
}

const AtmosphereCase kAtmosphereCases[] = {
    {"under a high sun the sky overhead is blue", {0, 0.5f, 0.87f}, {0, 0, 1}, {0, 0, 1}, SkyRelation::BlueOverRed},
    {"under a high sun the horizon is redder than the sky overhead", {0, 0.5f, 0.87f}, {1, 0, 0.02f}, {0, 0, 1},
     SkyRelation::RedderThanSecond},
    {"towards a low sun the sky is brighter than away from it", {1, 0, 0.1f}, {1, 0, 0.3f}, {-1, 0, 0.3f},
     SkyRelation::BrighterThanSecond},
    {"with the sun below the ground the sky overhead is dark", {0, 0, -1}, {0, 0, 1}, {0, 0, 1}, SkyRelation::Dark},
};
INSTANTIATE_TEST_SUITE_P(Cases, GfxAtmosphere, testing::ValuesIn(kAtmosphereCases));

}  // namespace

namespace {

// ---- The challenge map's bands and markers ---------------------------------------------------------

// The map's family draws without blending, its alpha test passing alpha
// above 0 (as the map draws it).
void map_states(IDirect3DDevice9Ex* d) {
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  d->SetRenderState(D3DRS_ALPHAREF, 0);
}

fsfgw::ShaderDecl map_shader(bool vertex, bool bands) {
  fsfgw::ShaderDecl s;
  s.vertex = vertex;
  s.slot = 3;
  s.key = bands ? 0x0D : 0x4D;
  s.name = bands ? "MapShade:000000000000000D" : "MapShade:000000000000004D";
  if (vertex) {
    s.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_COLOR, 0}};
    if (bands) s.inputs.push_back({D3DDECLUSAGE_TEXCOORD, 0});
    s.constants = {{"g_engine_vsu_LocalToClipMat", 0, 0, 4}};
  } else if (bands) {
    s.constants = {{"g_MapShade_psu_band_vectors", 0, 33, 4}, {"g_MapShade_psu_band_reveal", 0, 37, 1}};
    s.samplers = {{"g_MapShade_pss_colorMap", 0, 0}};
  }
  return s;
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A band across a 32 x 8 target: u runs 0-8 from left to right (a
// quarter a pixel), v 0-1 from top to bottom; read along its middle row
// (v one half) and its top row (v 0, the edge).
struct BandCase {
  const char* what;
  uint32_t colour_word;
  float reveal[4];
  // The middle row's red, green and blue at column 4 (u 1) within 6, or
  // -1 where only the checks below apply.
  int middle[3];
  int drawn_below;  // columns before this one are drawn, the others keep the clear colour (32: all);
                    // the unit before a front (four columns) fades
  bool flows;       // the middle row's brightness changes along the band
};

class GfxMapBands : public GfxPictures, public testing::WithParamInterface<BandCase> {};

TEST_P(GfxMapBands, ShowTheirLinks) {
  const BandCase& k = GetParam();
  h::gfx_pictures(true);
  open(32, 8);
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, map_shader(true, true), map_shader(false, true),
                         {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                          {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
                          {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0}}));
  float c;
  std::memcpy(&c, &k.colour_word, 4);
  const std::vector<float> strip = {-1, 1, 0.5f, 1, 0, 0, c, 1, 1, 0.5f, 1, 8, 0, c,
                                    -1, -1, 0.5f, 1, 0, 1, c, 1, -1, 0.5f, 1, 8, 1, c};
  IDirect3DVertexBuffer9* vb = vertices(strip);
  IDirect3DTexture9* white = texel(0xFFFFFFFFu);
  ASSERT_NE(white, nullptr);
  // The map's vectors: lane values, scrolls, pulses and the colour.
  const float vectors[16] = {0.53f, 0.44f, 0.62f, 0.87f, 0.08f, 0.31f, 0.15f, 0.74f,
                             0.95f, 0.72f, 0.76f, 0.71f, 1,     1,     1,     1};
  setup.bind(device_);
  device_->SetVertexShaderConstantF(0, kIdentity, 4);
  device_->SetPixelShaderConstantF(33, vectors, 4);
  device_->SetPixelShaderConstantF(37, k.reveal, 1);
  device_->SetTexture(0, white);
  device_->SetStreamSource(0, vb, 0, 28);
  map_states(device_);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  device_->EndScene();
  IDirect3DSurface9* back = h::gfx_back_buffer();
  auto channel = [&](UINT x, UINT y, int i) { return static_cast<int>((target_pixel(back, x, y) >> (16 - 8 * i)) & 0xFF); };
  auto sum = [&](UINT x, UINT y) { return channel(x, y, 0) + channel(x, y, 1) + channel(x, y, 2); };
  for (int i = 0; i < 3; ++i) {
    if (k.middle[i] >= 0) {
      EXPECT_NEAR(channel(4, 4, i), k.middle[i], 6) << k.what << ", channel " << i;
    }
  }
  int low = 765;
  int high = 0;
  for (UINT x = 0; x < 32; ++x) {
    const bool drawn = target_pixel(back, x, 4) != 0xFF102030u;
    EXPECT_EQ(drawn, static_cast<int>(x) < k.drawn_below) << k.what << ", column " << x;
    if (static_cast<int>(x) < k.drawn_below) {
      // The last unit before the front (four columns) fades out.
      if (static_cast<int>(x) < k.drawn_below - 4 || k.drawn_below == 32) {
        low = std::min(low, sum(x, 4));
        high = std::max(high, sum(x, 4));
      }
      EXPECT_EQ(target_pixel(back, x, 0), 0xFF102030u) << k.what << ": the edge is not drawn, column " << x;
      EXPECT_GT(sum(x, 4), sum(x, 2)) << k.what << ": the middle is brighter than towards the edge, column " << x;
    }
  }
  if (k.flows) {
    EXPECT_GT(high - low, 60) << k.what << ": the light flows along the band";
  } else {
    EXPECT_LE(high - low, 3) << k.what << ": the band is steady along its length";
  }
  device_->SetTexture(0, nullptr);
  white->Release();
  vb->Release();
  setup.release();
}

const BandCase kBandCases[] = {
    {"an open link (colour word 0)", 0x00000000u, {128, 0, 0, 0}, {-1, -1, -1}, 32, true},
    {"a link not open yet shows its colour at half strength", 0x00E5FF66u, {128, 0, 0, 0}, {115, 128, 51}, 32,
     false},
    {"a link being revealed shows up to its front, u 4 (column 16)", 0x00E5FF66u, {1, 3, 0, 0}, {115, 128, 51},
     16, false},
    {"a link whose reveal has not begun shows nothing", 0x00E5FF66u, {1, -1, 0, 0}, {-1, -1, -1}, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, GfxMapBands, testing::ValuesIn(kBandCases));

// The markers: a point's size (the render state) is in pixels at distance
// 1, so a marker at clip w shows size / w pixels across, as a round dot.
struct MarkerCase {
  const char* what;
  float w;
  float size;
  int radius;  // the dot's radius in pixels
};

class GfxMapMarkers : public GfxPictures, public testing::WithParamInterface<MarkerCase> {};

TEST_P(GfxMapMarkers, AreRoundDotsThatShrinkWithDistance) {
  const MarkerCase& k = GetParam();
  h::gfx_pictures(true);
  open(64, 64);
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, map_shader(true, false), map_shader(false, false),
                         {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                          {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0}}));
  const uint32_t colour = 0xFFFF8000u;
  float c;
  std::memcpy(&c, &colour, 4);
  // The point at the target's centre, pixel (32, 32).
  const float x = 1.0f / 64.0f * k.w;
  const std::vector<float> point = {x, -x, 0.5f * k.w, k.w, c};
  IDirect3DVertexBuffer9* vb = vertices(point);
  setup.bind(device_);
  device_->SetVertexShaderConstantF(0, kIdentity, 4);
  device_->SetStreamSource(0, vb, 0, 20);
  map_states(device_);
  DWORD size = 0;
  std::memcpy(&size, &k.size, 4);
  device_->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
  device_->SetRenderState(D3DRS_POINTSIZE, size);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_POINTLIST, 0, 1), S_OK);
  device_->EndScene();
  IDirect3DSurface9* back = h::gfx_back_buffer();
  // The dot's colour (its alpha, the glow, fades towards the rim); the
  // clear colour beyond the rim and in the corners of its square.
  const int r = k.radius;
  auto rgb = [&](int px, int py) { return target_pixel(back, static_cast<UINT>(px), static_cast<UINT>(py)) & 0xFFFFFFu; };
  EXPECT_EQ(rgb(32, 32), colour & 0xFFFFFFu) << k.what << ": the centre";
  EXPECT_EQ(rgb(32 + r - 2, 32), colour & 0xFFFFFFu) << k.what << ": inside the rim";
  EXPECT_EQ(rgb(32, 32 - (r - 2)), colour & 0xFFFFFFu) << k.what << ": inside the rim, above";
  EXPECT_EQ(target_pixel(back, static_cast<UINT>(32 + r + 1), 32), 0xFF000000u) << k.what << ": beyond the rim";
  EXPECT_EQ(target_pixel(back, static_cast<UINT>(32 + r - 1), static_cast<UINT>(32 + r - 1)), 0xFF000000u)
      << k.what << ": the square's corner";
  vb->Release();
  setup.release();
}

const MarkerCase kMarkerCases[] = {
    {"size 64 at distance 4", 4, 64, 8},
    {"size 64 at distance 2", 2, 64, 16},
    {"size 24 at distance 1", 1, 24, 12},
};
INSTANTIATE_TEST_SUITE_P(Cases, GfxMapMarkers, testing::ValuesIn(kMarkerCases));

}  // namespace

namespace {

// ---- The uber family's normal, specular and reflection maps ----------------------------------------

// A white surface filling the target at depth 0.5 facing the eye at the
// origin (normal -z, tangent +x, coordinates 0.5 everywhere), the sun
// shining along the view; read at the centre, where the eye looks straight
// at it. Each map is one texel (a 2-D reflection map two, left and right;
// a cube map one colour for the face behind the eye, another for the
// rest).
struct UberMapCase {
  const char* what;
  std::vector<fsfgw::Constant> declared;                      // besides the sun, ambient and uniform colour
  std::vector<std::pair<UINT, std::vector<float>>> values;    // first register, values
  float sun[4];                                               // the sun's colour
  uint32_t normal_texel;                                      // 0: no normal map
  uint32_t specular_texel;                                    // 0: no specular map
  uint32_t reflect_texels[2];                                 // a 2-D reflection map's texels; 0: none
  uint32_t cube_texels[2];                                    // the face behind the eye, the others; 0: none
  int want[4];                                                // red, green, blue, alpha (-1: not checked)
  uint32_t ambient_texel;                                     // 0: no ambient map
  uint32_t light_texels[2];                                   // the lights gathered on the screen, left and right half; 0: none
};

class GfxUberMaps : public GfxPictures, public testing::WithParamInterface<UberMapCase> {};

TEST_P(GfxUberMaps, ShadeTheSurface) {
  const UberMapCase& k = GetParam();
  h::gfx_pictures(true);
  open(8, 8);
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.slot = 4;
  vs.key = 0x1000;
  vs.name = "PellanUber:0000000000001000";
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_NORMAL, 0}, {D3DDECLUSAGE_TEXCOORD, 0}, {D3DDECLUSAGE_TANGENT, 0}};
  vs.constants = {{"g_PellanUber_vsu_localToEyeMat", 0, 12, 3}};
  fsfgw::ShaderDecl ps = vs;
  ps.vertex = false;
  ps.inputs.clear();
  ps.constants = {{"g_PellanUber_psu_negWorldSunLightDir", 0, 13, 1},
                  {"g_PellanUber_psu_sunLightColor", 0, 14, 1},
                  {"g_PellanUber_psu_ambientLightColor", 0, 15, 1},
                  {"g_PellanUber_psu_uniColor", 0, 20, 1}};
  ps.constants.insert(ps.constants.end(), k.declared.begin(), k.declared.end());
  if (k.normal_texel != 0) ps.samplers.push_back({"g_PellanUber_pss_normalMap", 1, 0});
  if (k.specular_texel != 0) ps.samplers.push_back({"g_PellanUber_pss_specularMap", 2, 0});
  if (k.reflect_texels[0] != 0) ps.samplers.push_back({"g_PellanUber_pss_reflect_map", 4, 0});
  if (k.cube_texels[0] != 0) ps.samplers.push_back({"g_PellanUber_pss_reflect_map", 4, 1});
  if (k.light_texels[0] != 0) ps.samplers.push_back({"g_PellanUber_pss_lightColorMap", 3, 0});
  if (k.ambient_texel != 0) ps.samplers.push_back({"g_PellanUber_pss_ambientMap", 6, 0});
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, vs, ps,
                         {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                          {0, 16, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
                          {0, 28, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
                          {0, 36, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0}}));
  std::vector<float> quad;
  for (const auto& [x, y] : {std::pair{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}, {1.0f, -1.0f}}) {
    for (const float f : {x, y, 0.5f, 1.0f, 0.0f, 0.0f, -1.0f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f}) quad.push_back(f);
  }
  IDirect3DVertexBuffer9* vb = vertices(quad);
  std::vector<IDirect3DBaseTexture9*> textures;
  auto texture = [&](DWORD stage, const uint32_t* texels, UINT width) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(width, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), S_OK);
    std::memcpy(lr.pBits, texels, width * 4);
    t->UnlockRect(0);
    device_->SetTexture(stage, t);
    device_->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device_->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    textures.push_back(t);
  };
  setup.bind(device_);
  if (k.normal_texel != 0) texture(1, &k.normal_texel, 1);
  if (k.specular_texel != 0) texture(2, &k.specular_texel, 1);
  if (k.reflect_texels[0] != 0) texture(4, k.reflect_texels, 2);
  if (k.light_texels[0] != 0) texture(3, k.light_texels, 2);
  if (k.ambient_texel != 0) texture(6, &k.ambient_texel, 1);
  if (k.cube_texels[0] != 0) {
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device_->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
    for (DWORD f = 0; f < 6; ++f) {
      D3DLOCKED_RECT lr{};
      ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0), S_OK);
      const uint32_t texel = f == D3DCUBEMAP_FACE_NEGATIVE_Z ? k.cube_texels[0] : k.cube_texels[1];
      std::memcpy(lr.pBits, &texel, 4);
      cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
    }
    device_->SetTexture(4, cube);
    textures.push_back(cube);
  }
  // The local-to-eye matrix maps a point to the vector from it to the eye.
  const float eye[12] = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0};
  const float towards_eye[4] = {0, 0, -1, 0};
  const float none[4] = {0, 0, 0, 0};
  const float white[4] = {1, 1, 1, 0.25f};
  device_->SetVertexShaderConstantF(12, eye, 3);
  device_->SetPixelShaderConstantF(13, towards_eye, 1);
  device_->SetPixelShaderConstantF(14, k.sun, 1);
  device_->SetPixelShaderConstantF(15, none, 1);
  device_->SetPixelShaderConstantF(20, white, 1);
  for (const auto& [reg, values] : k.values) {
    device_->SetPixelShaderConstantF(reg, values.data(), static_cast<UINT>(values.size() / 4));
  }
  device_->SetStreamSource(0, vb, 0, 48);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  device_->EndScene();
  const uint32_t c = target_pixel(h::gfx_back_buffer(), 4, 4);
  const int got[4] = {static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF),
                      static_cast<int>(c >> 24)};
  for (int i = 0; i < 4; ++i) {
    if (k.want[i] >= 0) {
      EXPECT_NEAR(got[i], k.want[i], 3) << k.what << ", channel " << i;
    }
  }
  for (DWORD s = 0; s < 8; ++s) device_->SetTexture(s, nullptr);
  for (IDirect3DBaseTexture9* t : textures) t->Release();
  vb->Release();
  setup.release();
}

const UberMapCase kUberMapCases[] = {
    {"a flat normal map leaves the surface facing the sun", {}, {}, {1, 1, 1, 1}, 0xFF8080FFu, 0, {0, 0}, {0, 0},
     {255, 255, 255, -1}},
    // The texel (0xDD, 0x80, 0xC0) is about (0.73, 0, 0.51): tilted 55
    // degrees towards the tangent, so the sun along the view lights it by
    // cos 55 = 0.57.
    {"a normal map tilts the surface away from the sun", {}, {}, {1, 1, 1, 1}, 0xFFDD80C0u, 0, {0, 0}, {0, 0},
     {147, 147, 147, -1}},
    {"a specular map colours the highlight", {{"g_PellanUber_psu_specularColorAndPower", 0, 10, 1}},
     {{10, {1, 1, 1, 8}}}, {0, 0, 0, 1}, 0, 0xFFFF4000u, {0, 0}, {0, 0}, {255, 64, 0, -1}},
    {"without a specular map the highlight is the specular colour", {{"g_PellanUber_psu_specularColorAndPower", 0, 10, 1}},
     {{10, {0.5f, 1, 0.25f, 8}}}, {0, 0, 0, 1}, 0, 0, {0, 0}, {0, 0}, {128, 255, 64, -1}},
    {"a cube reflects what lies behind the eye, at the reflection's strength",
     {{"g_PellanUber_psu_reflect_args", 0, 17, 1}}, {{17, {0.5f, 0, 0, 0}}}, {0, 0, 0, 1}, 0, 0, {0, 0},
     {0xFF00FF00u, 0xFFFF0000u}, {0, 128, 0, -1}},
    {"a 2-D reflection map through its scale and offset, its luminance turned into opacity",
     {{"g_PellanUber_psu_reflect_args", 0, 17, 1},
      {"g_PellanUber_psu_reflect_specToOpacityLumCoeff", 0, 18, 1},
      {"g_PellanUber_psu_reflect_uvScaleOffset", 0, 19, 1}},
     {{17, {1, 0, 0, 0, 0, 0, 0.5f, 0, 0.5f, 1, 0.5f, 0}}}, {0, 0, 0, 1}, 0, 0, {0xFFFFFFFFu, 0xFF0000FFu}, {0, 0},
     {0, 0, 255, 191}},
    {"the specular map masks the reflection", {{"g_PellanUber_psu_reflect_args", 0, 17, 1}}, {{17, {1, 0, 0, 0}}},
     {0, 0, 0, 1}, 0, 0xFF00FF00u, {0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0, 255, 0, -1}},
    {"the ambient map shades the ambient light", {}, {{15, {1, 1, 1, 1}}}, {0, 0, 0, 1}, 0, 0, {0, 0}, {0, 0},
     {64, 128, 0, -1}, 0xFF408000u, {0, 0}},
    // The centre pixel (4 of 8) lies in the map's right half.
    {"the lights gathered on the screen add where the pixel lies",
     {{"g_PellanUber_psu_lightColorUVAndColorScale", 0, 25, 1}}, {{25, {0.125f, 0.125f, 1, 0}}}, {0, 0, 0, 1}, 0, 0,
     {0, 0}, {0, 0}, {0, 255, 0, -1}, 0, {0xFFFF0000u, 0xFF00FF00u}},
};
INSTANTIATE_TEST_SUITE_P(Cases, GfxUberMaps, testing::ValuesIn(kUberMapCases));

}  // namespace

namespace {

// ---- Resample's distortion composite ----------------------------------------------------------------

// A 4 x 1 source (grey 0, 85, 170, 255) composited into a 4 x 4 target
// through a one-texel distortion map: pixel x reads the source at the
// target's coordinate, taken onto the source's rectangle, moved by the
// map's red and green less their neutral 128/255 (the map-to-source scale
// 1 here), times the tint. Read along row 1.
struct DistortCase {
  const char* what;
  uint32_t map_texel;
  float rect[4];
  float tint[4];
  int want[4];
};

class GfxDistortion : public GfxPictures, public testing::WithParamInterface<DistortCase> {};

TEST_P(GfxDistortion, MovesTheSourceByTheMap) {
  const DistortCase& k = GetParam();
  h::gfx_pictures(true);
  open(4, 4);
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.name = "Resample:00000000000C0002";
  vs.key = 0xC0002;
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}};
  fsfgw::ShaderDecl ps = vs;
  ps.vertex = false;
  ps.inputs.clear();
  ps.constants = {{"g_Resample_psu_pixelToUVScaleOffset", 0, 2, 1},
                  {"g_Resample_psu_distortSourceUVScaleOffset", 0, 4, 1},
                  {"g_Resample_psu_distortScale", 0, 5, 1},
                  {"g_Resample_psu_distortMixUVScaleOffset", 0, 6, 1},
                  {"g_Resample_psu_distortTint", 0, 7, 1}};
  ps.samplers = {{"g_Resample_pss_sourceMap", 0, 0}, {"g_Resample_pss_distortMap", 1, 0}, {"g_Resample_pss_distortMixMap", 2, 0}};
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, vs, ps, {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}}));
  std::vector<IDirect3DTexture9*> textures;
  auto texture = [&](DWORD stage, std::vector<uint32_t> texels) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(static_cast<UINT>(texels.size()), 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              S_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), S_OK);
    std::memcpy(lr.pBits, texels.data(), texels.size() * 4);
    t->UnlockRect(0);
    device_->SetTexture(stage, t);
    for (const D3DSAMPLERSTATETYPE f : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER}) device_->SetSamplerState(stage, f, D3DTEXF_POINT);
    for (const D3DSAMPLERSTATETYPE a : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV}) device_->SetSamplerState(stage, a, D3DTADDRESS_CLAMP);
    textures.push_back(t);
  };
  setup.bind(device_);
  texture(0, {0xFF000000u, 0xFF555555u, 0xFFAAAAAAu, 0xFFFFFFFFu});
  texture(1, {k.map_texel});
  texture(2, {0xFF808080u});
  const float pixel_to_uv[4] = {0.25f, 0.25f, 0.125f, 0.125f};
  const float neutral = 128.0f / 255.0f;
  const float move[4] = {1, 1, -neutral, -neutral};
  const float mix[4] = {1, 1, 0, 0};
  device_->SetPixelShaderConstantF(2, pixel_to_uv, 1);
  device_->SetPixelShaderConstantF(4, move, 1);
  device_->SetPixelShaderConstantF(5, k.rect, 1);
  device_->SetPixelShaderConstantF(6, mix, 1);
  device_->SetPixelShaderConstantF(7, k.tint, 1);
  const std::vector<float> quad = {-1, 1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1, 1, -1, 0, 1};
  IDirect3DVertexBuffer9* vb = vertices(quad);
  device_->SetStreamSource(0, vb, 0, 16);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  device_->EndScene();
  for (UINT x = 0; x < 4; ++x) {
    EXPECT_NEAR(static_cast<int>((target_pixel(h::gfx_back_buffer(), x, 1) >> 16) & 0xFF), k.want[x], 2)
        << k.what << ", pixel " << x;
  }
  for (DWORD s = 0; s < 3; ++s) device_->SetTexture(s, nullptr);
  for (IDirect3DTexture9* t : textures) t->Release();
  vb->Release();
  setup.release();
}

const DistortCase kDistortCases[] = {
    {"a neutral map leaves the source in place", 0xFF808080u, {1, 1, 0, 0}, {1, 1, 1, 1}, {0, 85, 170, 255}},
    {"red above neutral moves the source a quarter to the left", 0xFFC08080u, {1, 1, 0, 0}, {1, 1, 1, 1},
     {85, 170, 255, 255}},
    {"red below neutral moves it to the right", 0xFF408080u, {1, 1, 0, 0}, {1, 1, 1, 1}, {0, 0, 85, 170}},
    {"the rectangle takes the target onto the source's right half", 0xFF808080u, {0.5f, 1, 0.5f, 0}, {1, 1, 1, 1},
     {170, 170, 255, 255}},
    {"the tint multiplies", 0xFF808080u, {1, 1, 0, 0}, {0.5f, 0.5f, 0.5f, 1}, {0, 43, 85, 128}},
};
INSTANTIATE_TEST_SUITE_P(Cases, GfxDistortion, testing::ValuesIn(kDistortCases));

}  // namespace

namespace {

// ---- Resample's colour grading ---------------------------------------------------------------------

// The grading pass reads the source, looks its red, green and blue up in
// a 2 x 2 x 2 cube (linear between the entries, entry i standing for 0 at
// the near edge and 1 at the far one) and keeps the source's alpha. The
// cube here gives red from blue, green from red and blue from 1 - green.
struct GradeCase {
  const char* what;
  uint32_t source;
  uint32_t want;
  D3DFORMAT cube_format;  // X8R8G8B8 (read in place) or R5G6B5 (through the general texel reader)
};

class GfxGrading : public GfxPictures, public testing::WithParamInterface<GradeCase> {};

TEST_P(GfxGrading, LooksTheColourUpInTheCube) {
  const GradeCase& k = GetParam();
  h::gfx_pictures(true);
  open(4, 4);
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.name = "Resample:0000000000000012";
  vs.key = 0x12;
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_TEXCOORD, 0}};
  fsfgw::ShaderDecl ps = vs;
  ps.vertex = false;
  ps.inputs.clear();
  ps.samplers = {{"g_Resample_pss_sourceMap", 0, 0}, {"g_Resample_pss_ColorGrading_volumeMap", 1, 2}};
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, vs, ps,
                         {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                          {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}}));
  IDirect3DTexture9* source = texel(k.source);
  ASSERT_NE(source, nullptr);
  IDirect3DVolumeTexture9* cube = nullptr;
  ASSERT_EQ(device_->CreateVolumeTexture(2, 2, 2, 1, 0, k.cube_format, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
  const uint32_t bytes = k.cube_format == D3DFMT_R5G6B5 ? 2 : 4;
  D3DLOCKED_BOX box{};
  ASSERT_EQ(cube->LockBox(0, &box, nullptr, 0), S_OK);
  for (uint32_t b = 0; b < 2; ++b) {
    for (uint32_t g = 0; g < 2; ++g) {
      for (uint32_t r = 0; r < 2; ++r) {
        const uint32_t entry = bytes == 2 ? (b * 31u << 11) | (r * 63u << 5) | ((1 - g) * 31u)
                                          : (b * 255u << 16) | (r * 255u << 8) | ((1 - g) * 255u);
        std::memcpy(static_cast<uint8_t*>(box.pBits) + b * static_cast<uint32_t>(box.SlicePitch) +
                        g * static_cast<uint32_t>(box.RowPitch) + r * bytes,
                    &entry, bytes);
      }
    }
  }
  cube->UnlockBox(0);
  setup.bind(device_);
  device_->SetTexture(0, source);
  device_->SetTexture(1, cube);
  for (const D3DSAMPLERSTATETYPE f : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER}) device_->SetSamplerState(1, f, D3DTEXF_LINEAR);
  for (const D3DSAMPLERSTATETYPE a : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW}) {
    device_->SetSamplerState(1, a, D3DTADDRESS_CLAMP);
  }
  const std::vector<float> quad = {-1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, -1, -1, 0, 1, 0, 1, 1, -1, 0, 1, 1, 1};
  IDirect3DVertexBuffer9* vb = vertices(quad);
  device_->SetStreamSource(0, vb, 0, 24);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  device_->EndScene();
  const uint32_t got = target_pixel(h::gfx_back_buffer(), 2, 2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(static_cast<int>((got >> (8 * i)) & 0xFF), static_cast<int>((k.want >> (8 * i)) & 0xFF), 2)
        << k.what << ", byte " << i;
  }
  device_->SetTexture(0, nullptr);
  device_->SetTexture(1, nullptr);
  cube->Release();
  source->Release();
  vb->Release();
  setup.release();
}

const GradeCase kGradeCases[] = {
    {"red becomes green and blue", 0x40FF0000u, 0x4000FFFFu, D3DFMT_X8R8G8B8},
    {"green becomes black", 0xFF00FF00u, 0xFF000000u, D3DFMT_X8R8G8B8},
    {"blue becomes red and blue", 0x800000FFu, 0x80FF00FFu, D3DFMT_X8R8G8B8},
    {"grey lies halfway between the entries", 0xFF808080u, 0xFF80807Fu, D3DFMT_X8R8G8B8},
    {"a 16-bit cube: red becomes green and blue", 0x40FF0000u, 0x4000FFFFu, D3DFMT_R5G6B5},
    {"a 16-bit cube: grey lies halfway", 0xFF808080u, 0xFF80807Fu, D3DFMT_R5G6B5},
};
INSTANTIATE_TEST_SUITE_P(Cases, GfxGrading, testing::ValuesIn(kGradeCases));

}  // namespace
