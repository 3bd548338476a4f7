// The Direct3D 9 stand-in's back buffer, draw checks, draw snapshots and
// occlusion queries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/common/clock.h"
#include "platform/common/harness.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/harness.h"
#include "platform/kernel/harness.h"
#include "platform/ui/harness.h"
#include "tests/platform/gfx/draw_setup.h"
#include "tests/platform/gfx/present_params.h"
#include "tests/support/child.h"

namespace {

namespace h = plat::harness;

using zvtest::windowed_params;

class GfxDraws : public testing::Test {
 protected:
  void SetUp() override {
    h::clock_set_mode(plat::ClockMode::Virtual);
    h::ui_reset();
    h::gfx_reset();
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &factory_), S_OK);
    open(windowed_params());
  }
  // The live-object count is read only after the device and factory are released, so what remains
  // was leaked by the test. The device may be null here if open failed.
  void TearDown() override {
    if (device_ != nullptr) device_->Release();
    factory_->Release();
    EXPECT_EQ(h::gfx_live_objects(), 0) << "objects left alive";
    h::gfx_reset();
  }
  // The parameters come by value because CreateDeviceEx takes a non-const pointer to them. device_
  // is overwritten without a release, so a test that opens a second device must release the first
  // one itself.
  void open(D3DPRESENT_PARAMETERS p) {
    ASSERT_EQ(factory_->CreateDeviceEx(0, D3DDEVTYPE_HAL, zvtest::fake_window(), D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                       &p, nullptr, &device_),
              S_OK);
  }

  // Makes a buffer of 16-byte vertices, so 4 vertices take 64 bytes. The caller owns the one
  // reference and, as the buffer is in the default pool, must release it before a ResetEx that is
  // to succeed.
  IDirect3DVertexBuffer9* vertices(UINT count, const float* data = nullptr) {
    IDirect3DVertexBuffer9* b = nullptr;
    EXPECT_EQ(device_->CreateVertexBuffer(count * 16, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &b, nullptr), S_OK);
    void* p = nullptr;
    EXPECT_EQ(b->Lock(0, 0, &p, 0), S_OK);
    if (data != nullptr) {
      std::memcpy(p, data, count * 16);
    } else {
      // Direct3D does not define what a new buffer holds, so it is zeroed to make every run read
      // the same vertices.
      std::memset(p, 0, count * 16);
    }
    b->Unlock();
    return b;
  }

  // Each index takes two bytes, so six indices make a 12-byte buffer. The list must not be empty,
  // and the caller releases the result.
  IDirect3DIndexBuffer9* indices(const std::vector<uint16_t>& list) {
    IDirect3DIndexBuffer9* b = nullptr;
    EXPECT_EQ(device_->CreateIndexBuffer(static_cast<UINT>(list.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                         D3DPOOL_DEFAULT, &b, nullptr),
              S_OK);
    void* p = nullptr;
    EXPECT_EQ(b->Lock(0, 0, &p, 0), S_OK);
    std::memcpy(p, list.data(), list.size() * 2);
    b->Unlock();
    return b;
  }

  // Makes a one-level texture that can be bound as a render target; Direct3D 9 allows that usage
  // only in the default pool. The caller releases it.
  IDirect3DTexture9* target(UINT w, UINT hgt, D3DFORMAT f = D3DFMT_A8R8G8B8) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device_->CreateTexture(w, hgt, 1, D3DUSAGE_RENDERTARGET, f, D3DPOOL_DEFAULT, &t, nullptr), S_OK);
    return t;
  }

  IDirect3D9Ex* factory_ = nullptr;
  IDirect3DDevice9Ex* device_ = nullptr;
};

// Reads one pixel of a surface with four bytes per pixel. Rows are stepped by the reported pitch,
// which need not equal width times 4: with a pitch of 3200, pixel (400, 300) starts at 300 * 3200
// + 1600 = 961600. For A8R8G8B8 the value compares directly with a Clear colour. Coordinates are
// not checked against the surface.
uint32_t pixel(IDirect3DSurface9* s, UINT x, UINT y) {
  UINT pitch = 0;
  const std::vector<uint8_t> bytes = h::gfx_surface_bytes(s, &pitch);
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + static_cast<size_t>(y) * pitch + x * 4, 4);
  return v;
}

// ---- Back buffer --------------------------------------------------------------------------------------

// The device's back buffer is target 0 with storage of the parameters'
// format, size and multisample type; the device and its swap chain hand out
// references to the same surface, and a reference held blocks Reset.
TEST_F(GfxDraws, TheBackBufferIsCountedLikeADefaultPoolObjectAndFollowsReset) {
  IDirect3DSurface9* from_device = nullptr;
  IDirect3DSurface9* from_chain = nullptr;
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &from_device), S_OK);
  ASSERT_EQ(device_->GetSwapChain(0, &chain), S_OK);
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &from_chain), S_OK);
  // Two references to one surface are now held, plus one to the chain; each has to go before the
  // device can be reset.
  EXPECT_EQ(from_device, from_chain);
  EXPECT_EQ(from_device, h::gfx_back_buffer());
  EXPECT_EQ(h::gfx_render_target(0), from_device);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(from_device->GetDesc(&desc), S_OK);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(desc.Width, 800u);
  EXPECT_EQ(desc.Height, 600u);
  EXPECT_EQ(desc.MultiSampleType, D3DMULTISAMPLE_NONE);
  EXPECT_EQ(desc.Usage & D3DUSAGE_RENDERTARGET, D3DUSAGE_RENDERTARGET);

  // A size other than the first 800 by 600, so the checks after the reset can tell the new back
  // buffer from the old one.
  D3DPRESENT_PARAMETERS p = windowed_params();
  p.BackBufferWidth = 640;
  p.BackBufferHeight = 360;
  h::expect_violation("gfx.reset.default_pool_alive");
  // The chain and one of the two surface references go first, which leaves from_chain as the only
  // thing that can block the reset.
  chain->Release();
  from_device->Release();
  EXPECT_EQ(device_->ResetEx(&p, nullptr), D3DERR_INVALIDCALL) << "one reference is still held";
  from_chain->Release();
  ASSERT_EQ(device_->ResetEx(&p, nullptr), S_OK);

  IDirect3DSurface9* after = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &after), S_OK);
  ASSERT_EQ(after->GetDesc(&desc), S_OK);
  EXPECT_EQ(desc.Width, 640u);
  EXPECT_EQ(desc.Height, 360u);
  // The reset binds the new back buffer as target 0 by itself; no SetRenderTarget call is made
  // here.
  EXPECT_EQ(h::gfx_render_target(0), after);
  after->Release();
  // The one surface still counted is the new back buffer, which stays alive with its device after
  // the test's own reference is gone.
  EXPECT_EQ(h::gfx_live_objects("surface"), 1) << "the old back buffer went with the reset";

  // Index 1 names no back buffer under these parameters: the call is refused and the output
  // pointer stays null.
  h::expect_violation("gfx.back_buffer.invalid");
  IDirect3DSurface9* none = nullptr;
  EXPECT_EQ(device_->GetBackBuffer(0, 1, D3DBACKBUFFER_TYPE_MONO, &none), D3DERR_INVALIDCALL);
  EXPECT_EQ(none, nullptr);
}

// Clear writes the back buffer, and StretchRect copies between it and a
// texture target both ways; a multisampled back buffer resolves into a
// plain target.
TEST_F(GfxDraws, ClearAndStretchRectReadAndWriteTheBackBuffer) {
  for (D3DMULTISAMPLE_TYPE samples : {D3DMULTISAMPLE_NONE, D3DMULTISAMPLE_4_SAMPLES}) {
    SCOPED_TRACE(samples);
    // The device in hand must go before open replaces the pointer. The one opened in the last pass
    // is left for TearDown.
    device_->Release();
    D3DPRESENT_PARAMETERS p = windowed_params();
    p.MultiSampleType = samples;
    open(p);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    EXPECT_EQ(desc.MultiSampleType, samples);
    ASSERT_EQ(device_->BeginScene(), S_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699u, 1.0f, 0), S_OK);
    EXPECT_EQ(pixel(back, 0, 0), 0xFF336699u);
    // The far corner of an 800 by 600 surface, to show that the clear covers all of it and not
    // just the first row.
    EXPECT_EQ(pixel(back, 799, 599), 0xFF336699u);

    IDirect3DTexture9* copy = target(800, 600);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(copy->GetSurfaceLevel(0, &level), S_OK);
    // In the second pass the source has four samples per pixel and the destination one, so this
    // copy is the resolve.
    ASSERT_EQ(device_->StretchRect(back, nullptr, level, nullptr, D3DTEXF_POINT), S_OK);
    EXPECT_EQ(pixel(level, 400, 300), 0xFF336699u);
    // Moving target 0 to the texture makes the green clear land there, while the back buffer must
    // keep its first colour until the copy back.
    ASSERT_EQ(device_->SetRenderTarget(0, level), S_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), S_OK);
    EXPECT_EQ(pixel(back, 400, 300), 0xFF336699u) << "the back buffer is no longer target 0";
    ASSERT_EQ(device_->StretchRect(level, nullptr, back, nullptr, D3DTEXF_POINT), S_OK);
    EXPECT_EQ(pixel(back, 400, 300), 0xFF00FF00u);
    // The back buffer returns to slot 0 before the texture is released, so the device no longer
    // draws into a surface the test is giving up.
    ASSERT_EQ(device_->SetRenderTarget(0, back), S_OK);
    ASSERT_EQ(device_->EndScene(), S_OK);
    level->Release();
    copy->Release();
    back->Release();
  }
}

// ---- Draw checks ------------------------------------------------------------------------------------

struct DrawCase {
  const char* name;
  // Null when the draw must raise no violation at all.
  const char* rule;
  // S_OK together with a rule means the draw is reported but still made; D3DERR_INVALIDCALL means
  // it is refused.
  HRESULT result;
};

// One valid indexed draw of a triangle from 4 vertices, broken in one way
// per case: the checks refuse what cannot be drawn and report what would
// draw garbage.
TEST_F(GfxDraws, InvalidDrawsAreCaughtWithTheirRules) {
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.slot = 3;
  vs.program = 4;
  vs.name = "Test:0000000000000001";
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_TEXCOORD, 0}};
  // The last two numbers are the first register and the register count: registers 0 to 3 here,
  // which valid() fills with four zero vectors.
  vs.constants = {{"g_Test_vsu_matrix", 0, 0, 4}};
  fsfgw::ShaderDecl ps;
  ps.slot = 3;
  ps.program = 9;
  ps.name = "Test:0000000000000001";
  // One register, number 2; the sampler declared next is number 1. valid() binds exactly these, so
  // a change to either declaration needs the same change there.
  ps.constants = {{"g_Test_psu_colour", 0, 2, 1}};
  ps.samplers = {{"g_Test_pss_map", 1, 0}};
  // Two FLOAT2 elements at bytes 0 and 8 fill the 16-byte vertex exactly, so any stride below 16
  // cuts off the texture coordinates.
  const std::vector<D3DVERTEXELEMENT9> two = {
      {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 8, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}};
  zvtest::DrawSetup good;
  ASSERT_TRUE(good.make(device_, vs, ps, two));
  zvtest::DrawSetup short_decl;  // lacks the texture coordinates
  ASSERT_TRUE(short_decl.make(device_, vs, ps, {two[0]}));
  IDirect3DVertexBuffer9* vb = vertices(4);
  // Six indices, of which only the last names a vertex that does not exist. A triangle from index
  // 0 reads 0, 1, 2 and is fine; one from index 3 reads 3, 2, 9.
  IDirect3DIndexBuffer9* ib = indices({0, 1, 2, 3, 2, 9});
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), S_OK);
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube, nullptr), S_OK);
  IDirect3DTexture9* rt = target(800, 600);
  IDirect3DSurface9* rt_level = nullptr;
  ASSERT_EQ(rt->GetSurfaceLevel(0, &rt_level), S_OK);
  // Half the width and height of the 800 by 600 target, with the same multisample type, so only
  // the size rule can fire.
  IDirect3DSurface9* small_depth = nullptr;
  ASSERT_EQ(device_->CreateDepthStencilSurface(400, 300, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &small_depth,
                                               nullptr),
            S_OK);
  // The same size as the target, so only the multisample type differs.
  IDirect3DSurface9* ms_depth = nullptr;
  ASSERT_EQ(device_->CreateDepthStencilSurface(800, 600, D3DFMT_D24S8, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE, &ms_depth,
                                               nullptr),
            S_OK);
  const float zero[16] = {};
  // This pointer comes without a counted reference: the test never releases it, and the ResetEx
  // below still succeeds.
  IDirect3DSurface9* back = h::gfx_back_buffer();

  // Everything a draw needs, then one change per case.
  auto valid = [&] {
    // Sets again each binding that a case may change, so no case sees what the one before it left
    // behind and their order does not matter.
    good.bind(device_);
    device_->SetStreamSource(0, vb, 0, 16);
    device_->SetIndices(ib);
    device_->SetTexture(1, texture);
    // Constants stay written once set, and no case can unwrite them. The unwritten-constant rule
    // is therefore tried separately, after a reset.
    device_->SetVertexShaderConstantF(0, zero, 4);
    device_->SetPixelShaderConstantF(2, zero, 1);
    device_->SetRenderTarget(0, back);
    device_->SetDepthStencilSurface(nullptr);
  };
  struct Case {
    DrawCase expect;
    // Runs after valid() and just before the draw, so it breaks a set-up that is otherwise
    // complete.
    std::function<void()> change;
    // The first index of the draw. Two cases change this alone and leave the bindings valid.
    UINT start_index = 0;
  };
  // Each draw asks for 4 vertices and 3 indices. A stream offset of 16 needs 16 + 4 * 16 = 80
  // bytes of a 64-byte buffer. A stride of 12 ends before the texture coordinates do, at byte 16.
  // Starting at index 4 needs indices 4 to 6 of a list that ends at 5, while starting at 3 stays
  // inside the list but reads vertex 9.
  const Case cases[] = {
      {{"valid", nullptr, S_OK}, [] {}},
      {{"no pixel shader", "gfx.draw.no_shaders", D3DERR_INVALIDCALL}, [&] { device_->SetPixelShader(nullptr); }},
      {{"no declaration", "gfx.draw.no_declaration", D3DERR_INVALIDCALL},
       [&] { device_->SetVertexDeclaration(nullptr); }},
      {{"input missing", "gfx.draw.input_missing", D3DERR_INVALIDCALL},
       [&] { device_->SetVertexDeclaration(short_decl.declaration); }},
      {{"stream unbound", "gfx.draw.stream_unbound", D3DERR_INVALIDCALL},
       [&] { device_->SetStreamSource(0, nullptr, 0, 0); }},
      {{"stride too short", "gfx.draw.stride", D3DERR_INVALIDCALL}, [&] { device_->SetStreamSource(0, vb, 0, 12); }},
      {{"vertices past the end", "gfx.draw.vertex_range", D3DERR_INVALIDCALL},
       [&] { device_->SetStreamSource(0, vb, 16, 16); }},
      {{"indices past the end", "gfx.draw.index_range", D3DERR_INVALIDCALL}, [] {}, 4},
      {{"an index outside the vertices", "gfx.draw.index_value", S_OK}, [] {}, 3},
      {{"sampler empty", "gfx.draw.sampler_empty", S_OK}, [&] { device_->SetTexture(1, nullptr); }},
      {{"sampler of another type", "gfx.draw.sampler_type", S_OK}, [&] { device_->SetTexture(1, cube); }},
      {{"sampler reads a target", "gfx.draw.sampler_is_target", S_OK},
       [&] {
         // The surface is level 0 of the same texture that is then bound to the sampler, so the
         // draw would read what it writes.
         device_->SetRenderTarget(0, rt_level);
         device_->SetTexture(1, rt);
       }},
      {{"depth smaller than target 0", "gfx.draw.depth_smaller", S_OK},
       [&] { device_->SetDepthStencilSurface(small_depth); }},
      {{"depth of another multisample type", "gfx.draw.depth_multisample", S_OK},
       [&] { device_->SetDepthStencilSurface(ms_depth); }},
  };
  ASSERT_EQ(device_->BeginScene(), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect.name);
    // Clears the previous case's counts, so the total checked below belongs to this draw alone.
    h::violations_reset();
    valid();
    c.change();
    if (c.expect.rule != nullptr) h::expect_violation(c.expect.rule);
    // The draw counters run on through all the cases, so each case compares the difference.
    const h::GfxDrawCounts before = h::gfx_draws();
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, c.start_index, 1), c.expect.result);
    // The total must be exactly one: the broken binding may not set off a second rule besides the
    // expected one.
    EXPECT_EQ(h::violation_total(), c.expect.rule != nullptr ? 1 : 0);
    if (c.expect.rule != nullptr) {
      EXPECT_EQ(h::violation_count(c.expect.rule), 1);
    }
    const h::GfxDrawCounts after = h::gfx_draws();
    // A refused draw still counts as a call; only the made count tells the two outcomes apart.
    EXPECT_EQ(after.calls, before.calls + 1);
    EXPECT_EQ(after.made, before.made + (c.expect.result == S_OK ? 1 : 0)) << "a refused draw leaves no snapshot";
  }
  // Point lists read one vertex per point from the stream: four fit the
  // buffer, four from the second vertex do not.
  h::violations_reset();
  valid();
  // Four points of 16 bytes end at byte 64, exactly the buffer's size. Starting one vertex later
  // would end at 80.
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_POINTLIST, 0, 4), S_OK);
  h::expect_violation("gfx.draw.vertex_range");
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_POINTLIST, 1, 4), D3DERR_INVALIDCALL);
  EXPECT_EQ(h::violation_count("gfx.draw.vertex_range"), 1);
  // A constant not written since the reset: the same draw after a reset.
  ASSERT_EQ(device_->EndScene(), S_OK);
  // The texture and depth slots are emptied and the back buffer is target 0 before the releases
  // below, so no slot still names these objects when the reset comes.
  device_->SetTexture(1, nullptr);
  device_->SetDepthStencilSurface(nullptr);
  device_->SetRenderTarget(0, back);
  h::violations_reset();
  D3DPRESENT_PARAMETERS p = windowed_params();
  // The default-pool objects must go before ResetEx, or it is refused. The shaders and declaration
  // in good are kept and bound again afterwards.
  small_depth->Release();
  ms_depth->Release();
  rt_level->Release();
  rt->Release();
  cube->Release();
  texture->Release();
  vb->Release();
  ib->Release();
  ASSERT_EQ(device_->ResetEx(&p, nullptr), S_OK);
  vb = vertices(4);
  ib = indices({0, 1, 2});
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), S_OK);
  good.bind(device_);
  device_->SetStreamSource(0, vb, 0, 16);
  device_->SetIndices(ib);
  device_->SetTexture(1, texture);
  // Only the pixel constant is written again. Vertex registers 0 to 3 stay unwritten since the
  // reset, and the four of them together give one report.
  device_->SetPixelShaderConstantF(2, zero, 1);
  ASSERT_EQ(device_->BeginScene(), S_OK);
  h::expect_violation("gfx.draw.constant_unwritten");
  EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 1), S_OK);
  EXPECT_EQ(h::violation_count("gfx.draw.constant_unwritten"), 1);
  // Outside a scene nothing is drawn.
  ASSERT_EQ(device_->EndScene(), S_OK);
  // The bindings are those of the draw that just succeeded; only the closed scene makes this one
  // fail.
  h::expect_violation("gfx.draw.outside_scene");
  EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 1), D3DERR_INVALIDCALL);
  device_->SetTexture(1, nullptr);
  texture->Release();
  vb->Release();
  ib->Release();
  good.release();
  short_decl.release();
}

// ---- Snapshots ---------------------------------------------------------------------------------------

// A draw leaves a snapshot of what it drew with; snapshots form one list
// per frame, closed by Present, and the last two closed frames are kept.
// Every index of a draw is checked against the vertices it names, wherever
// it stands in a long list: the first one outside is reported, once.
TEST_F(GfxDraws, AnIndexOutsideTheVerticesIsFoundAnywhereInALongList) {
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_));
  // With 64 vertices the whole range the draws name, 5 to 44, lies inside the buffer, so no
  // vertex-range violation can hide the index check.
  IDirect3DVertexBuffer9* vb = vertices(64);
  // The draws pass these two as their lowest vertex and vertex count, which makes 5 to 44 the
  // vertices an index may name.
  constexpr UINT kMin = 5;
  constexpr UINT kVertices = 40;
  struct Case {
    UINT at;             // where the stray index stands; 99: nowhere
    uint16_t value;
    UINT start;          // the draw's first index
    // Null when the draw must raise no report.
    const char* detail;  // what the report names
  };
  // The values sit at the edges of the range: 4 is just below it, 45 just above, and 0xFFFF is the
  // largest 16-bit index. The positions cover the first index, the middle and the last of a
  // 30-index draw. The case that starts at 3 shows that a report counts from the start of the
  // index buffer: it says 31, although that is the 29th index the draw reads.
  const Case cases[] = {
      {99, 0, 0, nullptr},
      {99, 0, 3, nullptr},
      {0, 4, 0, "index 0 reads vertex 4 outside [5, +40)"},
      {7, 45, 0, "index 7 reads vertex 45 outside [5, +40)"},
      {8, 0xFFFF, 0, "index 8 reads vertex 65535 outside [5, +40)"},
      {16, 0, 0, "index 16 reads vertex 0 outside [5, +40)"},
      {29, 46, 0, "index 29 reads vertex 46 outside [5, +40)"},
      {31, 45, 3, "index 31 reads vertex 45 outside [5, +40)"},
      {1, 4, 3, nullptr},  // before the draw's first index
  };
  ASSERT_EQ(device_->BeginScene(), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    // 33 indices are enough for a draw of 30 that starts at index 3.
    std::vector<uint16_t> list(33);
    // Steps by 7 around the 40 allowed vertices, so the values jump about but stay in range: 5,
    // 12, 19, 26, 33, 40, then 5 + 42 % 40 = 7.
    for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<uint16_t>(kMin + (i * 7) % kVertices);
    // Position 99 is past the end of the list, which leaves it without a stray.
    if (c.at < list.size()) list[c.at] = c.value;
    // Two strays after the first: only the first is reported.
    if (c.detail != nullptr) list[32] = 1;
    IDirect3DIndexBuffer9* ib = indices(list);
    setup.bind(device_);
    device_->SetStreamSource(0, vb, 0, 16);
    device_->SetIndices(ib);
    h::violations_reset();
    if (c.detail != nullptr) h::expect_violation("gfx.draw.index_value");
    // The report's text goes to stderr, the only place where the test can read which index was
    // named. The capture has to end before the next case starts another.
    testing::internal::CaptureStderr();
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, kMin, kVertices, c.start, 10), S_OK);
    const std::string said = testing::internal::GetCapturedStderr();
    // With the stray at 31 the draw also reads index 32, which names vertex 1, and the count must
    // still be one. Draws that start at 0 end at index 29 and never reach it.
    EXPECT_EQ(h::violation_count("gfx.draw.index_value"), c.detail != nullptr ? 1 : 0);
    if (c.detail != nullptr) {
      EXPECT_NE(said.find(c.detail), std::string::npos) << said;
    }
    device_->SetIndices(nullptr);
    ib->Release();
  }
  ASSERT_EQ(device_->EndScene(), S_OK);
  device_->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
  setup.release();
}

TEST_F(GfxDraws, EachDrawLeavesASnapshotInItsFramesList) {
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.slot = 0;
  vs.program = 7;
  vs.name = "Resample:0000000000000000";
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}};
  vs.constants = {{"g_Resample_vsu_scale", 0, 10, 1}};
  fsfgw::ShaderDecl ps;
  ps.slot = 0;
  ps.program = 3;
  // The two shaders have different names, so the checks below can tell which one the snapshot
  // takes its permutation from: the pixel shader's.
  ps.key = 0x200;
  ps.name = "Resample:0000000000000200";
  ps.constants = {{"g_Resample_psu_colorScale", 0, 0, 1}};
  ps.samplers = {{"g_Resample_pss_sourceMap", 0, 0}};
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_, vs, ps, {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}}));
  IDirect3DVertexBuffer9* vb = vertices(6);
  IDirect3DTexture9* texture = nullptr;
  // Width and height differ, so a snapshot that swapped them would fail.
  ASSERT_EQ(device_->CreateTexture(8, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), S_OK);
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  const float scale[4] = {2, 2, 2, 2};
  const float stray[4] = {9, 9, 9, 9};

  setup.bind(device_);
  // The stream starts one vertex into the buffer, which keeps the stream offset and the draw's
  // first vertex apart in the byte ranges checked below.
  device_->SetStreamSource(0, vb, 16, 16);
  device_->SetTexture(0, texture);
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device_->SetVertexShaderConstantF(10, scale, 1);
  device_->SetPixelShaderConstantF(0, colour, 1);
  device_->SetPixelShaderConstantF(1, stray, 1);  // not declared by the pixel shader
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  const D3DVIEWPORT9 view{10, 20, 300, 200, 0.125f, 0.9375f};
  device_->SetViewport(&view);
  ASSERT_EQ(device_->BeginScene(), S_OK);
  // One triangle from vertex 1 reads bytes 16 + 16 = 32 up to 32 + 48 = 80.
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), S_OK);
  // A strip of two triangles needs 2 + 2 = 4 vertices, here bytes 16 to 80.
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  ASSERT_EQ(device_->EndScene(), S_OK);

  // Frame 0 is the one still open; 1 and 2 are the closed frames, newest first.
  std::vector<h::GfxSnapshot> open = h::gfx_snapshots(0);
  ASSERT_EQ(open.size(), 2u);
  // The count and the view read the same records without copying them.
  EXPECT_EQ(h::gfx_snapshot_count(0), 2u);
  ASSERT_EQ(h::gfx_snapshot_view(0).size(), 2u);
  EXPECT_EQ(h::gfx_snapshot_view(0)[0].permutation, open[0].permutation);
  EXPECT_EQ(h::gfx_snapshot_view(0)[1].vertices, open[1].vertices);
  const h::GfxSnapshot& s = open[0];
  EXPECT_EQ(s.order, 0u);
  EXPECT_EQ(s.primitive, D3DPT_TRIANGLELIST);
  EXPECT_FALSE(s.indexed);
  EXPECT_EQ(s.primitives, 1u);
  EXPECT_EQ(s.vertices, 3u);
  // For a draw without indices this field holds the first vertex passed to DrawPrimitive.
  EXPECT_EQ(s.base_vertex, 1);
  EXPECT_EQ(s.family_slot, 0u);
  EXPECT_EQ(s.permutation, "Resample:0000000000000200");
  EXPECT_EQ(s.vs_program, 7u);
  EXPECT_EQ(s.ps_program, 3u);
  EXPECT_EQ(s.declaration, h::gfx_declaration(setup.declaration).id);
  ASSERT_EQ(s.elements.size(), 1u);
  ASSERT_EQ(s.streams.size(), 1u);
  EXPECT_EQ(s.streams[0].offset, 16u);
  EXPECT_EQ(s.streams[0].stride, 16u);
  EXPECT_EQ(s.streams[0].generation, h::gfx_buffer_generation(vb));
  // The bytes read: from the offset plus the first vertex, three vertices.
  EXPECT_EQ(s.streams[0].read_begin, 16u + 16u);
  EXPECT_EQ(s.streams[0].read_end, 16u + 16u + 3u * 16u);
  EXPECT_EQ(open[1].streams[0].read_begin, 16u);
  EXPECT_EQ(open[1].streams[0].read_end, 16u + 4u * 16u);
  ASSERT_EQ(s.samplers.size(), 1u);
  EXPECT_EQ(s.samplers[0].name, "g_Resample_pss_sourceMap");
  EXPECT_EQ(s.samplers[0].type, D3DRTYPE_TEXTURE);
  EXPECT_EQ(s.samplers[0].format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(s.samplers[0].width, 8u);
  EXPECT_EQ(s.samplers[0].height, 4u);
  EXPECT_EQ(s.samplers[0].levels, 1u);
  EXPECT_EQ(s.samplers[0].states[D3DSAMP_ADDRESSU], static_cast<DWORD>(D3DTADDRESS_CLAMP));
  // The vertex shader's constants come before the pixel shader's. The stray register 1 is not
  // among them and shows up only in undeclared_ps.
  ASSERT_EQ(s.constants.size(), 2u);
  EXPECT_TRUE(s.constants[0].vertex);
  EXPECT_EQ(s.constants[0].values, std::vector<float>(scale, scale + 4));
  EXPECT_EQ(s.constants[1].name, "g_Resample_psu_colorScale");
  EXPECT_EQ(s.constants[1].values, std::vector<float>(colour, colour + 4));
  EXPECT_EQ(s.rs[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_EQ(s.targets[0], open[1].targets[0]);
  EXPECT_NE(s.targets[0], 0u);
  EXPECT_EQ(s.depth, 0u);
  EXPECT_EQ(s.viewport.X, 10u);
  EXPECT_EQ(s.viewport.MaxZ, 0.9375f);
  EXPECT_EQ(s.undeclared_ps, std::vector<uint32_t>{1}) << "written since the previous draw, declared by neither shader";
  EXPECT_TRUE(s.undeclared_vs.empty());
  EXPECT_TRUE(open[1].undeclared_ps.empty()) << "nothing was written between the two draws";
  EXPECT_EQ(open[1].order, 1u);
  EXPECT_EQ(open[1].vertices, 4u);

  // Closed by Present; two closed frames kept.
  ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
  // Present closes the list and starts an empty one, so the two draws are now found under frame 1.
  EXPECT_TRUE(h::gfx_snapshots(0).empty());
  EXPECT_EQ(h::gfx_snapshots(1).size(), 2u);
  // Looks through the kept frames by the pixel shader's name. The vertex shader's name finds
  // nothing.
  EXPECT_EQ(h::gfx_snapshots_of_permutation("Resample:0000000000000200").size(), 2u);
  EXPECT_TRUE(h::gfx_snapshots_of_permutation("Resample:0000000000000000").empty());
  EXPECT_EQ(h::gfx_snapshots_into(h::gfx_back_buffer()).size(), 2u);
  ASSERT_EQ(device_->BeginScene(), S_OK);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);
  ASSERT_EQ(device_->EndScene(), S_OK);
  ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
  // The newer frame with one draw takes place 1 and pushes the one with two draws to place 2.
  EXPECT_EQ(h::gfx_snapshots(1).size(), 1u);
  EXPECT_EQ(h::gfx_snapshots(2).size(), 2u);
  // A frame without draws is closed like any other: its empty list takes place 1, and the frame
  // with two draws drops out.
  ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
  EXPECT_TRUE(h::gfx_snapshots(1).empty());
  EXPECT_EQ(h::gfx_snapshots(2).size(), 1u);
  EXPECT_TRUE(h::gfx_snapshots(3).empty()) << "only two closed frames are kept";
  EXPECT_EQ(h::gfx_snapshot_count(2), 1u);
  EXPECT_EQ(h::gfx_snapshot_view(2).size(), 1u);
  EXPECT_EQ(h::gfx_snapshot_count(3), 0u);
  EXPECT_TRUE(h::gfx_snapshot_view(3).empty());

  device_->SetTexture(0, nullptr);
  texture->Release();
  vb->Release();
  setup.release();
}

// The list of a frame no longer kept is filled again by the frame three
// presents later: a draw that sets less than the old one shows none of the
// old draw's sampler, constants, indices or stray registers.
TEST_F(GfxDraws, ARecycledSnapshotListShowsNothingOfItsOldFrame) {
  fsfgw::ShaderDecl vs;
  vs.vertex = true;
  vs.name = "Resample:0000000000000000";
  vs.inputs = {{D3DDECLUSAGE_POSITION, 0}};
  vs.constants = {{"g_Resample_vsu_scale", 0, 10, 1}};
  fsfgw::ShaderDecl ps;
  ps.key = 0x200;
  ps.name = "Resample:0000000000000200";
  ps.constants = {{"g_Resample_psu_colorScale", 0, 0, 1}};
  ps.samplers = {{"g_Resample_pss_sourceMap", 0, 0}};
  zvtest::DrawSetup rich;
  ASSERT_TRUE(rich.make(device_, vs, ps, {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}}));
  zvtest::DrawSetup plain;
  ASSERT_TRUE(plain.make(device_));
  IDirect3DVertexBuffer9* vb = vertices(6);
  IDirect3DIndexBuffer9* ib = indices({0, 1, 2});
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), S_OK);
  const float values[4] = {1, 2, 3, 4};

  // Frame 1: indexed draws with a sampler, constants and a stray register.
  rich.bind(device_);
  device_->SetStreamSource(0, vb, 16, 16);
  device_->SetIndices(ib);
  device_->SetTexture(0, texture);
  device_->SetVertexShaderConstantF(10, values, 1);
  device_->SetPixelShaderConstantF(0, values, 1);
  ASSERT_EQ(device_->BeginScene(), S_OK);
  // Register 5 is written again before each draw because a snapshot lists only the stray writes
  // since the previous draw. With one write, the second snapshot would show none.
  for (int i = 0; i < 2; ++i) {
    device_->SetPixelShaderConstantF(5, values, 1);
    ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), S_OK);
  }
  ASSERT_EQ(device_->EndScene(), S_OK);
  const std::vector<h::GfxSnapshot> first = h::gfx_snapshots(0);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(first[1].samplers.size(), 1u);
  ASSERT_EQ(first[1].undeclared_ps, std::vector<uint32_t>{5});
  EXPECT_EQ(first[1].index_begin, 0u);
  EXPECT_EQ(first[1].index_end, 6u) << "three 16-bit indices";
  // The stream offset of 16 plus vertices 0 to 2 gives bytes 16 to 64.
  EXPECT_EQ(first[1].streams[0].read_begin, 16u);
  EXPECT_EQ(first[1].streams[0].read_end, 16u + 3u * 16u);
  // One open list and two closed ones are kept, so three presents bring the first frame's list
  // round to be filled again.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);

  // Frame 4: one plain draw with shaders that declare nothing.
  plain.bind(device_);
  // The texture, index buffer and constants of the first frame are still bound on the device. The
  // snapshot must show none of them, because these shaders declare none and the draw uses no
  // indices.
  device_->SetStreamSource(0, vb, 0, 16);
  ASSERT_EQ(device_->BeginScene(), S_OK);
  // Three vertices from number 3 read bytes 48 to 96, the last half of the six-vertex buffer.
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 3, 1), S_OK);
  ASSERT_EQ(device_->EndScene(), S_OK);
  const std::vector<h::GfxSnapshot> open = h::gfx_snapshots(0);
  ASSERT_EQ(open.size(), 1u) << "only this frame's draws";
  const h::GfxSnapshot& s = open[0];
  EXPECT_EQ(s.order, 0u);
  EXPECT_FALSE(s.indexed);
  EXPECT_EQ(s.base_vertex, 3);
  EXPECT_EQ(s.vertices, 3u);
  EXPECT_EQ(s.indices, 0u);
  EXPECT_EQ(s.indices_generation, 0u);
  EXPECT_EQ(s.index_begin, 0u);
  EXPECT_EQ(s.index_end, 0u);
  EXPECT_EQ(s.permutation, "Test:0000000000000000");
  EXPECT_EQ(s.vs, h::gfx_shader(plain.vs).id);
  ASSERT_EQ(s.streams.size(), 1u);
  EXPECT_EQ(s.streams[0].offset, 0u);
  EXPECT_TRUE(s.samplers.empty());
  EXPECT_TRUE(s.constants.empty());
  // The writes to register 5 were already reported by the first frame's draws and do not carry
  // over.
  EXPECT_TRUE(s.undeclared_ps.empty());
  EXPECT_TRUE(s.undeclared_vs.empty());
  ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(h::gfx_snapshots(1).size(), 1u);
  // Place 2 now holds the third frame, which had no draws.
  EXPECT_TRUE(h::gfx_snapshots(2).empty());

  device_->SetTexture(0, nullptr);
  device_->SetIndices(nullptr);
  texture->Release();
  ib->Release();
  vb->Release();
  rich.release();
  plain.release();
}

// A device that is not live drops its draws: no check, no snapshot.
TEST_F(GfxDraws, DrawsOfALostDeviceAreDropped) {
  ASSERT_EQ(device_->BeginScene(), S_OK);
  h::gfx_lose_now();
  // No shaders are bound, which a live device would refuse. The S_OK shows that the loss is looked
  // at before the draw checks.
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);
  ASSERT_EQ(device_->EndScene(), S_OK);
  const h::GfxDrawCounts d = h::gfx_draws();
  // These are absolute counts, which works because SetUp reset the harness and this is the test's
  // only draw.
  EXPECT_EQ(d.calls, 1u);
  EXPECT_EQ(d.dropped, 1u);
  EXPECT_EQ(d.made, 0u);
  EXPECT_TRUE(h::gfx_snapshots(0).empty());
}

// Redundant sets are counted apart while a scene is open.
TEST_F(GfxDraws, RedundantSetsInsideAScene) {
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);  // the default: redundant, outside a scene
  ASSERT_EQ(device_->BeginScene(), S_OK);
  // This first set is a real change from the default; the repeat after it is redundant. So is the
  // sampler set, since WRAP is the default address mode. That makes two inside the scene.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetSamplerState(3, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  ASSERT_EQ(device_->EndScene(), S_OK);
  EXPECT_EQ(h::gfx_redundant_sets_in_scene(), 2u);
  // One redundant set before the scene and one inside it: this count does not depend on the scene.
  EXPECT_EQ(h::gfx_render_state_redundant(D3DRS_CULLMODE), 2u);
}

// ---- Queries ------------------------------------------------------------------------------------------

TEST_F(GfxDraws, QueriesAnswerAfterTheirDelayWithTheScriptedCount) {
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_));
  IDirect3DVertexBuffer9* vb = vertices(6);
  setup.bind(device_);
  device_->SetStreamSource(0, vb, 0, 16);
  EXPECT_EQ(device_->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr), S_OK) << "a null output asks for support";
  IDirect3DQuery9* q = nullptr;
  IDirect3DQuery9* slow = nullptr;
  ASSERT_EQ(device_->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), S_OK);
  ASSERT_EQ(device_->CreateQuery(D3DQUERYTYPE_OCCLUSION, &slow), S_OK);
  // Sets the delay of this one query to two presents; q keeps the usual one.
  h::gfx_query_delay(slow, 2);
  DWORD count = 77;

  ASSERT_EQ(device_->BeginScene(), S_OK);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);  // before the bracket
  ASSERT_EQ(q->Issue(D3DISSUE_BEGIN), S_OK);
  ASSERT_EQ(slow->Issue(D3DISSUE_BEGIN), S_OK);
  h::expect_violation("gfx.query.data_while_open");
  // The bracket is still open, so there is no count to give yet, and asking is refused rather than
  // answered with S_FALSE.
  EXPECT_EQ(q->GetData(&count, sizeof(count), D3DGETDATA_FLUSH), D3DERR_INVALIDCALL);
  // Two triangles here and one in the next draw make the 3 expected below. The draw before BEGIN
  // adds nothing.
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), S_OK);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);
  ASSERT_EQ(q->Issue(D3DISSUE_END), S_OK);
  ASSERT_EQ(slow->Issue(D3DISSUE_END), S_OK);
  EXPECT_EQ(q->GetData(&count, sizeof(count), D3DGETDATA_FLUSH), S_FALSE) << "not before the next Present";
  ASSERT_EQ(device_->EndScene(), S_OK);
  ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(q->GetData(&count, sizeof(count), D3DGETDATA_FLUSH), S_OK);
  EXPECT_EQ(count, 3u) << "the primitives of the two bracketed draws";
  EXPECT_EQ(slow->GetData(&count, sizeof(count), 0), S_FALSE);
  ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(slow->GetData(&count, sizeof(count), 0), S_OK);

  // A scripted count, a query that never answers, END without BEGIN.
  h::gfx_script_queries(h::kGfxQueryNever, [](const h::GfxQueryDraws& d) { return DWORD{d.draws * 100}; });
  // Created after the script call, so it gets the delay that never ends. q was made earlier and
  // still answers, but with the scripted count.
  IDirect3DQuery9* never = nullptr;
  ASSERT_EQ(device_->CreateQuery(D3DQUERYTYPE_OCCLUSION, &never), S_OK);
  h::expect_violation("gfx.query.end_without_begin");
  // The lone END is reported, yet the call itself succeeds.
  ASSERT_EQ(never->Issue(D3DISSUE_END), S_OK);
  EXPECT_EQ(h::violation_count("gfx.query.end_without_begin"), 1);
  ASSERT_EQ(q->Issue(D3DISSUE_BEGIN), S_OK);
  ASSERT_EQ(device_->BeginScene(), S_OK);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);
  ASSERT_EQ(device_->EndScene(), S_OK);
  ASSERT_EQ(q->Issue(D3DISSUE_END), S_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(q->GetData(&count, sizeof(count), 0), S_OK);
  // One draw lies inside the bracket, and the script returns draws times 100.
  EXPECT_EQ(count, 100u);
  EXPECT_EQ(never->GetData(&count, sizeof(count), 0), S_FALSE);

  // Kept across a loss, a query answers DEVICELOST for ever.
  h::gfx_lose_now();
  EXPECT_EQ(q->GetData(&count, sizeof(count), 0), D3DERR_DEVICELOST);
  // The buffer, shaders and declaration go before the reset. The three queries stay alive on
  // purpose, to show that they do not block it.
  vb->Release();
  setup.release();
  D3DPRESENT_PARAMETERS p = windowed_params();
  ASSERT_EQ(device_->CheckDeviceState(nullptr), S_PRESENT_MODE_CHANGED);
  ASSERT_EQ(device_->ResetEx(&p, nullptr), S_OK) << "queries do not block a reset";
  EXPECT_EQ(q->GetData(&count, sizeof(count), 0), D3DERR_DEVICELOST);
  // A reset does not revive the query, so code that uses one must create a new query after a loss.
  EXPECT_EQ(q->Issue(D3DISSUE_BEGIN), D3DERR_DEVICELOST);
  q->Release();
  slow->Release();
  never->Release();
}

// The exit line adds the draws.
TEST_F(GfxDraws, TheExitLineCountsTheDraws) {
  // The line is written when the process ends, so a child process runs the draws and its stderr is
  // searched. What it releases is its own; the parent's device and factory are left for TearDown.
  const auto r = zvtest::run_in_child([this] {
    zvtest::DrawSetup setup;
    if (!setup.make(device_)) return 1;
    IDirect3DVertexBuffer9* vb = vertices(3);
    setup.bind(device_);
    device_->SetStreamSource(0, vb, 0, 16);
    device_->BeginScene();
    device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    // Vertices 1 to 3 need 64 bytes, and the buffer has 48.
    device_->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1);  // past the end: refused
    device_->EndScene();
    vb->Release();
    setup.release();
    // The child releases everything by hand because TearDown does not run in it, and the line must
    // report no objects alive.
    device_->Release();
    device_ = nullptr;
    factory_->Release();
    // Ends the child through the normal exit handlers instead of returning from the lambda.
    std::exit(0);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("0 objects alive"), std::string::npos) << r.err;
  // The total counts calls, so the refused draw is part of the 2.
  EXPECT_NE(r.err.find("shaders); 2 draws (1 made, 1 refused, 0 dropped)"), std::string::npos) << r.err;
}

}  // namespace
