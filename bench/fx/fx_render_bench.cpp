// The particle draw list's draw: 1000 packets in four runs (points, quads,
// a path layout, a second point definition; two definitions per run)
// through fx_render_callback on a device that does nothing, against a
// loop that sends the very same constants, states and draws to that
// device directly (recorded from one pass of ours). Counter:
// microseconds per packet. Goal: ours within 1.5 x the loop.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/fx/fx_family.h"
#include "engine/fx/fx_keys.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_packets.h"
#include "tests/engine/fx/fx_test_presets.h"
#include "engine/fx/fx_render.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"

namespace {

constexpr u32 kFxBenchPackets = 1000;

// A device that answers every call with success and, while recording,
// keeps the calls that reach the shaders and the draws.
class FxNullDevice final : public IDirect3DDevice9 {
 public:
  enum Kind : u8 { kVs, kPs, kRs, kDraw, kDrawIndexed, kStream };
  // The meaning of a, b and c depends on the kind: start register and count for constants, state
  // and value for render states, stream, offset and stride for streams, type, start and primitives
  // for draws, type, vertices and primitives for indexed draws. The replay loop in
  // BM_FxRenderDirect decodes them the same way, so change both together.
  struct Op {
    Kind kind;
    u32 a, b, c;
    u32 data;  // index of the first float
  };
  bool recording = false;
  std::vector<Op> ops;
  std::vector<float> floats;

  // No references are counted: the device is a plain member of FxBenchWorld and must not delete
  // itself on Release.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT TestCooperativeLevel() override { return S_OK; }
  HRESULT GetDeviceCaps(D3DCAPS9*) override { return S_OK; }
  HRESULT GetSwapChain(UINT, IDirect3DSwapChain9**) override { return S_OK; }
  HRESULT Reset(D3DPRESENT_PARAMETERS*) override { return S_OK; }
  HRESULT GetRasterStatus(UINT, D3DRASTER_STATUS*) override { return S_OK; }
  HRESULT GetBackBuffer(UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9**) override { return S_OK; }
  HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9**, HANDLE*) override { return S_OK; }
  HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9**, HANDLE*) override { return S_OK; }
  HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**, HANDLE*) override {
    return S_OK;
  }
  HRESULT CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DCubeTexture9**, HANDLE*) override {
    return S_OK;
  }
  HRESULT CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9**,
                              HANDLE*) override {
    return S_OK;
  }
  HRESULT CreateDepthStencilSurface(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9**,
                                    HANDLE*) override {
    return S_OK;
  }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9**) override { return S_OK; }
  HRESULT CreateVertexShader(const DWORD*, IDirect3DVertexShader9**) override { return S_OK; }
  HRESULT CreatePixelShader(const DWORD*, IDirect3DPixelShader9**) override { return S_OK; }
  HRESULT UpdateTexture(IDirect3DBaseTexture9*, IDirect3DBaseTexture9*) override { return S_OK; }
  HRESULT StretchRect(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*, D3DTEXTUREFILTERTYPE) override {
    return S_OK;
  }
  HRESULT BeginScene() override { return S_OK; }
  HRESULT EndScene() override { return S_OK; }
  HRESULT Clear(DWORD, const RECT*, DWORD, D3DCOLOR, float, DWORD) override { return S_OK; }
  HRESULT SetRenderTarget(DWORD, IDirect3DSurface9*) override { return S_OK; }
  HRESULT SetDepthStencilSurface(IDirect3DSurface9*) override { return S_OK; }
  HRESULT SetViewport(const D3DVIEWPORT9*) override { return S_OK; }
  HRESULT GetViewport(D3DVIEWPORT9*) override { return S_OK; }
  HRESULT SetClipPlane(DWORD, const float*) override { return S_OK; }
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    if (recording) ops.push_back(Op{kRs, static_cast<u32>(state), value, 0, 0});
    return S_OK;
  }
  HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD* value) override {
    // The getters write 0, so a caller that trusts the success code does not read an uninitialised
    // value.
    if (value != nullptr) *value = 0;
    return S_OK;
  }
  HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return S_OK; }
  HRESULT GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD* value) override {
    if (value != nullptr) *value = 0;
    return S_OK;
  }
  HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return S_OK; }
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9*, UINT offset, UINT stride) override {
    // The buffer itself is not recorded; the replay passes null, which this device ignores as
    // well.
    if (recording) ops.push_back(Op{kStream, stream, offset, stride, 0});
    return S_OK;
  }
  HRESULT SetIndices(IDirect3DIndexBuffer9*) override { return S_OK; }
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9*) override { return S_OK; }
  HRESULT SetVertexShader(IDirect3DVertexShader9*) override { return S_OK; }
  HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return S_OK; }
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override {
    // Reading one float ties the constants to a result that the benchmarks consume through sink(),
    // so preparing them cannot be optimised away. It needs data to hold at least one value.
    sink_ += data[0];
    if (recording) keep(kVs, start, data, count);
    return S_OK;
  }
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override {
    sink_ += data[0];
    if (recording) keep(kPs, start, data, count);
    return S_OK;
  }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT primitives) override {
    if (recording) ops.push_back(Op{kDraw, static_cast<u32>(type), start, primitives, 0});
    return S_OK;
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int, UINT, UINT vertices, UINT, UINT primitives) override {
    // Base vertex, lowest index and start index are dropped, since nothing here looks at them; the
    // replay sends zeros in their place.
    if (recording) ops.push_back(Op{kDrawIndexed, static_cast<u32>(type), vertices, primitives, 0});
    return S_OK;
  }
  HRESULT CreateQuery(D3DQUERYTYPE, IDirect3DQuery9**) override { return S_OK; }
  float sink() const { return sink_; }

 private:
  void keep(Kind kind, UINT start, const float* data, UINT count) {
    // The index is taken before the floats are appended and so points at the first of them. An
    // index stays valid when the vector grows, where a pointer would not. A register is four
    // floats: a count of 3 stores 12.
    ops.push_back(Op{kind, start, count, 0, static_cast<u32>(floats.size())});
    floats.insert(floats.end(), data, data + 4u * count);
  }
  float sink_ = 0.0f;
};

struct FxBenchRun {
  u32 perm;
  std::vector<DrawItem> items;
};

// The renderer over the stand-in with the particle start-up, 1000 packets
// in the command arena, then the null device in the stand-in's place.
struct FxBenchWorld {
  // Declared first and so destroyed last, after the members that were set up on top of it.
  renderbench::RenderWorld world{4.0f / 3.0f};
  FxNullDevice null_device;
  IDirect3DDevice9* stand_in = nullptr;
  EmitterDef defs[4];
  u32 texels[16];
  TextureEntry entry{};
  std::vector<FxBenchRun> runs;

  FxBenchWorld() {
    fx_family_register();
    fx_buffers_create();
    fx_noise_init(3);
    fx_formats_create();
    fx_list_register();
    fxtest_presets_init();
    for (u32& t : texels) t = 0xFFFFFFFFu;
    GpuTexture* tex = tex_create_from_rows(TextureDescription{4, 4, 1, 16, D3DFMT_A8R8G8B8}, texels);
    // A member and not a local, because the slots are bound to its address and are used by each
    // later draw.
    entry = TextureEntry{0xFFFF, kNoSlot, ArenaRef<TextureHead>::of(&tex->head),
                         SamplerWord{kDefaultSamplerWord, 0, 4, 4, 1, 0}};
    const EmitterDef* from[4] = {&fxtest_lane_b, &fxtest_lane_c, &fxtest_lane_a, &fxtest_items};
    for (u32 i = 0; i < 4; ++i) {
      defs[i] = *from[i];
      // The slot is the low 11 bits of the definition's texture field. All four definitions get
      // the same white texture.
      tex_slot_bind(emit_def_u32(&defs[i], offsetof(EmitterFields, texture_out)) & 0x7FF, &entry, 0, 0);
    }
    // Runs: points of two definitions, the same as quads, a path layout,
    // the shared strike and the burst.
    u32 quad_perm = 0;
    for (u32 i = 0; i < kParticlePermutations; ++i) {
      const FxKeyPlan p = fx_key_plan(kParticleKeyTable.rows[i].low, kParticleKeyTable.rows[i].high);
      if (p.quads != 0 && p.path_layout == 0 && p.random != 0) {
        quad_perm = i;
        break;
      }
    }
    static const Vec4 points[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}};
    // Runs 0, 2 and 3 take the permutation byte stored in their own definition; run 1 draws with
    // the one found above.
    const u32 perms[4] = {defs[0].bytes[offsetof(EmitterFields, perm_base)], quad_perm,
                          defs[2].bytes[offsetof(EmitterFields, perm_base)],
                          defs[3].bytes[offsetof(EmitterFields, perm_base)]};
    // The definitions of each run, first half and second half: run 0 draws 0 then 1, run 1 the
    // reverse, run 2 only 2, run 3 draws 3 then 0. Changing halfway makes the renderer switch
    // definition inside a run.
    const u32 pairs[4][2] = {{0, 1}, {1, 0}, {2, 2}, {3, 0}};
    // Begun once for the whole benchmark: the packets live in this arena and each timed pass draws
    // them again, so it must not be restarted between passes.
    gfx_command_arena_begin(0);
    for (u32 r = 0; r < 4; ++r) {
      FxBenchRun run{perms[r], {}};
      for (u32 k = 0; k < kFxBenchPackets / 4; ++k) {
        // A run has 1000 / 4 = 250 packets and changes definition at 1000 / 8 = 125, so k = 124
        // still takes the first of the pair and k = 125 the second.
        const EmitterDef& d = defs[pairs[r][k < kFxBenchPackets / 8 ? 0 : 1]];
        Mat34 m = math_mat34_identity();
        // Spreads the packets with short cycles so that neighbours differ: k = 20 gives x = 3 and
        // z = 10, k = 21 gives x = 4 and z = 11.
        m.r[0].w = static_cast<f32>(k % 17);
        m.r[2].w = 10.0f + static_cast<f32>(k % 5);
        const f64 t = 1.0 + 0.01 * k;
        // Definitions of packet type 1 are opened with the four path points, the others with a
        // matrix alone.
        EmitPacketNode* p = d.bytes[kEmitPacketType] == 1
                                ? emit_packet_begin_xform(&d, k, points, 4, 0.1f, t, t, m, Vec4{})
                                : emit_packet_begin(m, &d, k, t);
        // No packet means no item, so a run may hold fewer than 250; draw_all passes the actual
        // size.
        if (p == nullptr) continue;
        p->scale = 1.0f + static_cast<f32>(k % 2);
        run.items.push_back(DrawItem{gfx_node_ref(p), run.perm, 0, 0, 0, 0});
      }
      runs.push_back(std::move(run));
    }
    gfx_camera_stack_begin(&world.camera);
    // The swap comes last, once everything that needs a working device is done. From here on the
    // draws reach the null device.
    stand_in = g_gfx.device;
    g_gfx.device = &null_device;
  }
  ~FxBenchWorld() {
    g_gfx.device = stand_in;
    gfx_camera_stack_end();
    tex_slot_clear(emit_def_u32(&defs[0], offsetof(EmitterFields, texture_out)) & 0x7FF);
  }
  // Calls the callback directly, one call per run, so binning and sorting stay out of the timing.
  void draw_all() {
    for (FxBenchRun& r : runs) fx_render_callback(fx_list_bin(), r.perm, r.items.data(), static_cast<u32>(r.items.size()));
  }
};

void fx_bench_per_packet(benchmark::State& state) {
  // An iteration draws 1000 packets: 100 iterations in 0.02 s are 100,000 packets, 0.1 / 0.02 = 5,
  // inverted 0.2 us per packet.
  state.counters["us_per_packet"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFxBenchPackets / 1e6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FxRender(benchmark::State& state) {
  FxBenchWorld w;
  for (auto _ : state) {
    w.draw_all();
    // Consumes the sum of the constants, which keeps the work that produced them alive.
    benchmark::DoNotOptimize(w.null_device.sink());
  }
  fx_bench_per_packet(state);
  state.counters["calls_per_pass"] =
      static_cast<double>(g_fx_render_counts.calls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FxRender)->Name("BM_FxRender_vs_direct/ours");

void BM_FxRenderDirect(benchmark::State& state) {
  FxBenchWorld w;
  // Records one full pass of the renderer, then stops before the timed loop. With recording left
  // on, the replay would append to the device's lists in each iteration and time that growth too.
  w.null_device.recording = true;
  w.draw_all();
  w.null_device.recording = false;
  // Typed as the interface, like g_gfx.device, so the replay calls the same overrides that the
  // renderer reaches.
  IDirect3DDevice9* d = &w.null_device;
  // The loop reads its own copies, which stay fixed whatever happens to the device's lists.
  const std::vector<FxNullDevice::Op> ops = w.null_device.ops;
  const std::vector<float> floats = w.null_device.floats;
  for (auto _ : state) {
    for (const FxNullDevice::Op& op : ops) {
      switch (op.kind) {
        // a is the start register and b the register count; op.data finds the values in the copied
        // floats.
        case FxNullDevice::kVs: d->SetVertexShaderConstantF(op.a, &floats[op.data], op.b); break;
        case FxNullDevice::kPs: d->SetPixelShaderConstantF(op.a, &floats[op.data], op.b); break;
        case FxNullDevice::kRs: d->SetRenderState(static_cast<D3DRENDERSTATETYPE>(op.a), op.b); break;
        // Sends offset and stride as recorded, with null for the buffer that was not kept.
        case FxNullDevice::kStream: d->SetStreamSource(op.a, nullptr, op.b, op.c); break;
        case FxNullDevice::kDraw: d->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(op.a), op.b, op.c); break;
        case FxNullDevice::kDrawIndexed:
          d->DrawIndexedPrimitive(static_cast<D3DPRIMITIVETYPE>(op.a), 0, 0, op.b, 0, op.c);
          break;
      }
    }
    // The same sink as in BM_FxRender, so both loops pay for reading the constants.
    benchmark::DoNotOptimize(w.null_device.sink());
  }
  fx_bench_per_packet(state);
}
BENCHMARK(BM_FxRenderDirect)->Name("BM_FxRender_vs_direct/floor");

}  // namespace
