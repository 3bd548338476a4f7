// The Direct3D 9 stand-in's vertex declarations and placeholder shaders:
// what is kept, what is refused as the real runtime would, and the counts
// on the exit line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common/clock.h"
#include "platform/common/harness.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/harness.h"
#include "platform/ui/harness.h"
#include "tests/platform/gfx/present_params.h"
#include "tests/support/child.h"
#include "tools/shaders/fsfg_writer.h"

namespace {

namespace h = plat::harness;

// Feeds vertex declarations and shader bytecode to a simulated Direct3D 9 device and compares what
// the harness recorded with what was handed in. Each test starts with a fresh factory and device
// from the fixture, builds its input with the small helpers, calls a Create method and then reads
// back a record, a violation count or a live object count. Harness state outlives a single test,
// so it is reset on both sides of each one. Tests must release whatever they create, because the
// teardown expects nothing left alive.
class GfxShaders : public testing::Test {
 protected:
  void SetUp() override {
    h::clock_set_mode(plat::ClockMode::Virtual);
    h::ui_reset();
    h::gfx_reset();
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &factory_), S_OK);
    D3DPRESENT_PARAMETERS p = zvtest::windowed_params();
    ASSERT_EQ(factory_->CreateDeviceEx(0, D3DDEVTYPE_HAL, zvtest::fake_window(), D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                       &p, nullptr, &device_),
              S_OK);
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp stopped at a failed assertion, so the device can still
    // be null here.
    if (device_ != nullptr) device_->Release();
    factory_->Release();
    // Has to come after both releases and before the reset, so that an object a test forgot to
    // release still shows in the count.
    EXPECT_EQ(h::gfx_live_objects(), 0) << "objects left alive";
    h::gfx_reset();
  }

  IDirect3D9Ex* factory_ = nullptr;
  IDirect3DDevice9Ex* device_ = nullptr;
};

// The method comes last here, unlike in the struct, so that callers can leave it out; the return
// puts the values back into struct order.
D3DVERTEXELEMENT9 el(WORD stream, WORD offset, BYTE type, BYTE usage, BYTE index, BYTE method = D3DDECLMETHOD_DEFAULT) {
  return D3DVERTEXELEMENT9{stream, offset, type, method, usage, index};
}

struct DeclarationCase {
  const char* name;
  std::vector<D3DVERTEXELEMENT9> elements;  // the end mark is added unless the case gives its own
  bool accepted;
};

TEST_F(GfxShaders, DeclarationsAreCheckedElementByElementAndKept) {
  // A valid first element for most cases. FLOAT3 takes 12 bytes, which is why the elements after
  // it on stream 0 start at offset 12.
  const D3DVERTEXELEMENT9 pos = el(0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
  const D3DVERTEXELEMENT9 end = D3DDECL_END();
  // MAXD3DDECLLENGTH is 64, so this makes 65 entries, none of them an end mark.
  std::vector<D3DVERTEXELEMENT9> long_list(MAXD3DDECLLENGTH + 1, pos);
  // Keeps each index within 0 to 15, as 16 is refused in a case of its own.
  for (size_t i = 0; i < long_list.size(); ++i) long_list[i].UsageIndex = static_cast<BYTE>(i % 16);
  const std::vector<DeclarationCase> cases = {
      {"position, two colours, texcoord on stream 1",
       {pos, el(0, 12, D3DDECLTYPE_UBYTE4N, D3DDECLUSAGE_COLOR, 0), el(0, 16, D3DDECLTYPE_UBYTE4N, D3DDECLUSAGE_COLOR, 1),
        el(1, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0), end},
       true},
      {"only the end mark", {end}, true},
      {"stream 16", {pos, el(16, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0), end}, false},
      {"type UNUSED before the end", {pos, el(0, 12, D3DDECLTYPE_UNUSED, D3DDECLUSAGE_TEXCOORD, 0), end}, false},
      {"method 7", {el(0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 7), end}, false},
      {"usage 14", {pos, el(0, 12, D3DDECLTYPE_FLOAT2, 14, 0), end}, false},
      {"usage index 16", {pos, el(0, 12, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 16), end}, false},
      {"one usage pair twice", {pos, el(0, 12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0), end}, false},
      {"an end mark of type FLOAT1", {pos, el(0xFF, 0, D3DDECLTYPE_FLOAT1, 0, 0)}, false},
      {"no end within 65 entries", long_list, false},
  };
  for (const DeclarationCase& c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DVertexDeclaration9* d = nullptr;
    const HRESULT hr = device_->CreateVertexDeclaration(c.elements.data(), &d);
    if (!c.accepted) {
      EXPECT_EQ(hr, D3DERR_INVALIDCALL);
      EXPECT_EQ(d, nullptr);
      // One bad list must raise exactly one violation. The reset below lets the next case count
      // from zero again.
      EXPECT_EQ(h::violation_count("gfx.declaration.invalid"), 1);
      h::violations_reset();
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    const auto kept = h::gfx_declaration(d);
    EXPECT_NE(kept.id, 0u);
    // The end mark is not kept: the first case passes five entries and keeps four, and the list
    // with only an end mark keeps none yet still gets an id.
    ASSERT_EQ(kept.elements.size(), c.elements.size() - 1);
    for (size_t i = 0; i < kept.elements.size(); ++i) {
      // The struct is 8 bytes without padding, so comparing raw memory compares each field and
      // nothing else.
      EXPECT_EQ(std::memcmp(&kept.elements[i], &c.elements[i], sizeof(D3DVERTEXELEMENT9)), 0) << "element " << i;
    }
    d->Release();
    EXPECT_EQ(h::gfx_declaration(d).id, 0u) << "gone after its last release";
  }
}

fsfgw::ShaderDecl pixel_shader() {
  fsfgw::ShaderDecl s;
  s.vertex = false;
  s.slot = 5;
  s.program = 17;
  // Needs more than 32 bits, so a key cut to one word would not match when it is read back.
  s.key = 0x123456789ABull;
  s.name = "Test:00000123456789AB";
  // The fields are name, set, first register and count. The matrix covers 220 to 223, which ends
  // on the last constant register a pixel shader may use.
  s.constants = {{"g_Test_psu_colour", 0, 2, 1}, {"g_Test_psu_matrix", 0, 220, 4}, {"g_Test_psb_flag", 1, 3, 1}};
  s.samplers = {{"g_Test_pss_colourMap", 0, 0}, {"g_Test_pss_cube", 15, 1}};
  return s;
}

fsfgw::ShaderDecl vertex_shader() {
  fsfgw::ShaderDecl s;
  s.vertex = true;
  // The same slot as the pixel shader, which makes the two count as one family.
  s.slot = 5;
  s.program = 2;
  s.name = "Test:0000000000000000";
  // Register 224 is fine here, as the c223 limit is applied to pixel shaders.
  s.constants = {{"g_engine_vsu_LocalToClipMat", 0, 0, 4}, {"g_engine_vsu_InvFarDist", 0, 224, 1}};
  s.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_COLOR, 1}};
  return s;
}

TEST_F(GfxShaders, AShaderKnowsWhatItsPayloadDeclares) {
  const auto ps_code = fsfgw::placeholder_shader(pixel_shader(), 1024);
  ASSERT_FALSE(ps_code.empty());
  // The vertex shader just fits: its padding comment is empty.
  const uint32_t payload = fsfgw::placeholder_shader(vertex_shader(), 4096)[1] >> 16;
  // The four extra words are the version, the payload's comment token, the token of the padding
  // comment and the end token.
  const auto vs_code = fsfgw::placeholder_shader(vertex_shader(), 4 * (payload + 4));
  ASSERT_EQ(vs_code.size(), payload + 4);
  // The upper half is zero, so this is a comment of length zero. The reader has to step over it
  // and still find the end.
  ASSERT_EQ(vs_code[payload + 2], 0xFFFEu);
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(ps_code.data(), &ps), S_OK);
  ASSERT_EQ(device_->CreateVertexShader(vs_code.data(), &vs), S_OK);

  const auto p = h::gfx_shader(ps);
  EXPECT_NE(p.id, 0u);
  EXPECT_FALSE(p.vertex);
  EXPECT_EQ(p.slot, 5u);
  EXPECT_EQ(p.program, 17u);
  EXPECT_EQ(p.key, 0x123456789ABull);
  EXPECT_EQ(p.name, "Test:00000123456789AB");
  EXPECT_EQ(p.bytes, 1024u);
  ASSERT_EQ(p.constants.size(), 3u);
  EXPECT_EQ(p.constants[1].name, "g_Test_psu_matrix");
  EXPECT_EQ(p.constants[1].first, 220u);
  EXPECT_EQ(p.constants[1].count, 4u);
  EXPECT_EQ(p.constants[2].set, 1);
  ASSERT_EQ(p.samplers.size(), 2u);
  EXPECT_EQ(p.samplers[1].reg, 15u);
  EXPECT_EQ(p.samplers[1].type, 1);
  EXPECT_TRUE(p.inputs.empty());

  const auto v = h::gfx_shader(vs);
  EXPECT_TRUE(v.vertex);
  EXPECT_EQ(v.program, 2u);
  EXPECT_EQ(v.bytes, 4 * (payload + 4));
  ASSERT_EQ(v.inputs.size(), 2u);
  EXPECT_EQ(v.inputs[1].usage, D3DDECLUSAGE_COLOR);
  EXPECT_EQ(v.inputs[1].index, 1);
  EXPECT_EQ(v.constants[1].first, 224u);
  EXPECT_EQ(h::gfx_shader(reinterpret_cast<IDirect3DVertexShader9*>(ps)).id, 0u) << "not a vertex shader";
  const h::GfxMade made = h::gfx_made();
  EXPECT_EQ(made.vertex_shaders, 1u);
  EXPECT_EQ(made.pixel_shaders, 1u);
  // Both shaders declare slot 5. The exit line test changes nothing but the slot and gets two
  // families.
  EXPECT_EQ(made.families, 1u);
  ps->Release();
  vs->Release();
}

struct ShaderCase {
  const char* name;
  bool vertex_call;  // CreateVertexShader, else CreatePixelShader
  std::vector<uint32_t> code;
};

// Words of the pixel shader above, changed in one place each.
std::vector<uint32_t> changed(std::vector<uint32_t> code, size_t at, uint32_t word) {
  // The code came in by value, so the caller's words stay intact for the next case.
  code[at] = word;
  return code;
}

TEST_F(GfxShaders, BytecodeThatIsNotOursIsRefused) {
  fsfgw::ShaderDecl big = pixel_shader();
  // Covers c223 and c224, so only its second register is out of range.
  big.constants.push_back({"g_Test_psu_past", 0, 223, 2});
  fsfgw::ShaderDecl sampler = pixel_shader();
  sampler.samplers.push_back({"g_Test_pss_past", 16, 0});
  fsfgw::ShaderDecl input = vertex_shader();
  input.inputs.push_back({14, 0});
  const auto ps = fsfgw::placeholder_shader(pixel_shader(), 1024);
  const auto vs = fsfgw::placeholder_shader(vertex_shader(), 512);
  // The payload starts at word 2, so index 1 + 1 + payload is the first word after it, where the
  // padding comment's token stands.
  const uint32_t payload = ps[1] >> 16;
  const std::vector<ShaderCase> cases = {
      {"a pixel shader given as a vertex shader", true, ps},
      {"a vertex shader given as a pixel shader", false, vs},
      {"ps_2_0", false, changed(ps, 0, 0xFFFF0200u)},
      {"an instruction token", false, changed(ps, 1 + 1 + payload, 0x02000001u)},
      {"no \"ZSO1\" payload", false, changed(ps, 2, 0x314F5358u)},
      {"a payload of the other stage", false, changed(ps, 3, 0)},
      {"a payload that ends inside its name", false, changed(ps, 1, 0xFFFEu | (6u << 16))},
      {"a constant past c223", false, fsfgw::placeholder_shader(big, 1024)},
      {"a sampler past s15", false, fsfgw::placeholder_shader(sampler, 1024)},
      {"an input of no known usage", true, fsfgw::placeholder_shader(input, 512)},
      {"bytes after the payload in its comment", false, [&] {
         // Adds one word at the end of the payload and raises the comment length by one. The token
         // stream stays well formed, so only the leftover word can cause the refusal.
         auto c = ps;
         c.insert(c.begin() + 2 + payload, 7u);
         c[1] = 0xFFFEu | ((payload + 1) << 16);
         return c;
       }()},
      {"only the version and the end", false, {0xFFFF0300u, 0x0000FFFFu}},
  };
  for (const ShaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The Create calls get no length, so an empty vector from placeholder_shader must not reach
    // them.
    ASSERT_GE(c.code.size(), 2u);
    HRESULT hr;
    // One untyped pointer serves both stages, so the checks below need writing only once.
    void* object = nullptr;
    if (c.vertex_call) {
      hr = device_->CreateVertexShader(c.code.data(), reinterpret_cast<IDirect3DVertexShader9**>(&object));
    } else {
      hr = device_->CreatePixelShader(c.code.data(), reinterpret_cast<IDirect3DPixelShader9**>(&object));
    }
    EXPECT_EQ(hr, D3DERR_INVALIDCALL);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(h::violation_count("gfx.shader.invalid"), 1);
    h::violations_reset();
  }
  EXPECT_EQ(h::gfx_live_objects("pixel shader") + h::gfx_live_objects("vertex shader"), 0);
}

TEST_F(GfxShaders, TheExitLineCountsDeclarationsFamiliesAndShaders) {
  const auto r = zvtest::run_in_child([this] {
    fsfgw::ShaderDecl other = pixel_shader();
    other.slot = 2;
    const auto code = {fsfgw::placeholder_shader(pixel_shader(), 1024), fsfgw::placeholder_shader(other, 1024)};
    for (const auto& c : code) {
      IDirect3DPixelShader9* ps = nullptr;
      if (device_->CreatePixelShader(c.data(), &ps) != S_OK) return 1;
      // Releasing at once shows that the exit line counts shaders made, not shaders still alive.
      ps->Release();
    }
    const D3DVERTEXELEMENT9 list[] = {el(0, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_POSITION, 0), D3DDECL_END()};
    IDirect3DVertexDeclaration9* d = nullptr;
    if (device_->CreateVertexDeclaration(list, &d) != S_OK) return 1;
    d->Release();
    // std::exit skips TearDown in the child, so the device and factory are released by hand;
    // otherwise the line would not report 0 objects alive.
    device_->Release();
    device_ = nullptr;
    factory_->Release();
    std::exit(0);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("0 objects alive, 0 DDS textures loaded; made 1 vertex declarations, 2 shader families (0 vertex and 2 pixel shaders)"),
            std::string::npos)
      << r.err;
}

}  // namespace
