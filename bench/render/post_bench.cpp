// The post chain over a 1920 x 1080 scene target on the headless device:
// CPU time of one rend_post_chain (the bloom's 480 x 270 level 0 down to
// 30 x 17, its blurs, merges and composite: 19 draws), with the device frame
// around it left out of the timing (ours). Its peer is the same 19 passes
// written plainly: straight device calls over textures made once, each pass
// setting its target, viewport, source, sampler and blend states, shaders,
// constants and stream, then drawing; none of the engine's target pool,
// target stack, pass state or redundant-state filtering. The peer's passes
// (shaders, constants, states, which texture feeds which) are read off the
// draws the engine's chain made in a first frame, so both do the same draws
// through the same stand-in, which checks and records every one; the
// engine's chain is timed again with the device pointer cleared to show its
// own share. Counters give the draws per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/gfx/counters.h"
#include "engine/gfx/device.h"
#include "engine/gfx/family.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/targets.h"
#include "engine/gfx/vertex_format.h"
#include "engine/render/pending.h"
#include "engine/render/post.h"
#include "engine/render/render.h"
#include "platform/common/harness.h"
#include "platform/gfx/harness.h"

namespace {

constexpr u16 kWidth = 1920;
constexpr u16 kHeight = 1080;

// The scene target of one engine frame, pushed as the frame's target.
RenderTarget* begin_engine_frame(renderbench::RenderWorld& world) {
  gfx_device_frame_check();
  gfx_frame_begin(&world.camera);
  RenderTarget* scene = gfx_target_create(0, kWidth, kHeight, D3DFMT_A8R8G8B8);
  if (scene == nullptr) {
    gfx_frame_end();
    return nullptr;
  }
  const TargetRect full{0, 0, static_cast<i16>(kWidth), static_cast<i16>(kHeight)};
  gfx_target_set_depth(1, &scene, nullptr, full, kStandardViewMin, kStandardViewMax);
  gfx_apply_target_state();
  return scene;
}

void end_engine_frame(RenderTarget* scene) {
  gfx_target_pop();
  gfx_target_release(scene);
  // The frames run back to back: the present's spacing of the game's
  // frames (at least 10 ms apart) is no part of the chain's work, and its
  // sleeps, outside the timed part, would stretch the run to many minutes.
  g_gfx.last_present = 0;
  gfx_frame_end();
}

// without_device: the chain runs with the device pointer cleared (the
// targets come from the pool the first frame filled), so the stand-in's
// share is the difference.
void post_chain(benchmark::State& state, bool without_device) {
  renderbench::RenderWorld world(16.0f / 9.0f);
  u64 draws = 0;
  u64 frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RenderTarget* scene = begin_engine_frame(world);
    if (scene == nullptr) {
      state.SkipWithError("the device refused the scene target");
      break;
    }
    const u64 before = g_render_counters.draws;
    IDirect3DDevice9* device = g_gfx.device;
    if (without_device && frames > 0) g_gfx.device = nullptr;
    state.ResumeTiming();
    rend_post_chain(scene);
    state.PauseTiming();
    g_gfx.device = device;
    draws += g_render_counters.draws - before;
    ++frames;
    end_engine_frame(scene);
    state.ResumeTiming();
  }
  state.counters["draws"] = frames > 0 ? static_cast<double>(draws) / static_cast<double>(frames) : 0.0;
}
void PostChain1080p(benchmark::State& state) { post_chain(state, false); }
void PostChain1080pNoDevice(benchmark::State& state) { post_chain(state, true); }
BENCHMARK(PostChain1080p)->Name("PostChain1080p/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(PostChain1080pNoDevice)->Unit(benchmark::kMicrosecond);

// ---- The plain chain --------------------------------------------------------------------------------

// The states a full-screen pass sets.
constexpr D3DRENDERSTATETYPE kPassStates[] = {
    D3DRS_ZENABLE,       D3DRS_ZWRITEENABLE,    D3DRS_CULLMODE,         D3DRS_ALPHATESTENABLE,
    D3DRS_STENCILENABLE, D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,        D3DRS_DESTBLEND,
    D3DRS_BLENDOP,       D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_SRCBLENDALPHA, D3DRS_DESTBLENDALPHA,
    D3DRS_BLENDOPALPHA,  D3DRS_COLORWRITEENABLE, D3DRS_SCISSORTESTENABLE};
constexpr u32 kStateCount = sizeof(kPassStates) / sizeof(kPassStates[0]);
constexpr D3DSAMPLERSTATETYPE kSamplerStates[] = {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_MAGFILTER,
                                                  D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER};

struct Constant {
  bool vertex;
  u32 first;
  u32 count;
  std::vector<float> values;
};

struct Pass {
  u32 target;  // index into the chain's textures
  u32 source;
  D3DVIEWPORT9 viewport;
  IDirect3DVertexShader9* vs;
  IDirect3DPixelShader9* ps;
  IDirect3DVertexDeclaration9* declaration;
  UINT offset;  // of the pass's triangle in the chain's vertex buffer
  UINT stride;
  DWORD states[kStateCount];
  DWORD sampler[sizeof(kSamplerStates) / sizeof(kSamplerStates[0])];
  DWORD source_register;
  std::vector<Constant> constants;
};

struct Texture {
  IDirect3DTexture9* texture = nullptr;
  IDirect3DSurface9* surface = nullptr;
};

// The plain chain's objects and passes, read off the engine's first frame.
// Texture 0 is the scene.
struct PlainChain {
  std::vector<Texture> textures;
  IDirect3DVertexBuffer9* vertices = nullptr;
  std::vector<Pass> passes;
  const char* error = nullptr;

  ~PlainChain() {
    for (Texture& t : textures) {
      if (t.surface != nullptr) t.surface->Release();
      if (t.texture != nullptr) t.texture->Release();
    }
    if (vertices != nullptr) vertices->Release();
  }

  u32 texture(IDirect3DDevice9* device, std::map<u32, u32>& index, u32 id, UINT width, UINT height) {
    const auto it = index.find(id);
    if (it != index.end()) return it->second;
    Texture t;
    if (device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t.texture,
                              nullptr) != S_OK ||
        t.texture->GetSurfaceLevel(0, &t.surface) != S_OK) {
      error = "the device refused a texture";
    }
    textures.push_back(t);
    index[id] = static_cast<u32>(textures.size() - 1);
    return index[id];
  }

  bool build(const std::vector<plat::harness::GfxSnapshot>& draws, u32 scene_texture_id) {
    IDirect3DDevice9* device = g_gfx.device;
    // The shaders and declarations the draws named, found among the
    // families' permutations by their stand-in ids.
    std::map<u32, IDirect3DVertexShader9*> vertex_shaders;
    std::map<u32, IDirect3DPixelShader9*> pixel_shaders;
    std::map<u32, IDirect3DVertexDeclaration9*> declarations;
    for (u32 slot = 0; slot < kFamilySlots; ++slot) {
      const ShaderFamily* f = gfx_family(slot);
      for (u32 p = 0; f != nullptr && p < f->permutation_count; ++p) {
        const ShaderPermutation* perm = &f->permutations[p];
        vertex_shaders[plat::harness::gfx_shader(perm->shaders.vs).id] = perm->shaders.vs;
        pixel_shaders[plat::harness::gfx_shader(perm->shaders.ps).id] = perm->shaders.ps;
        for (u32 format = 1; format < kVertexFormatIds; ++format) {
          IDirect3DVertexDeclaration9** d = gfx_perm_declaration(perm, format);
          if (d != nullptr && *d != nullptr) declarations[plat::harness::gfx_declaration(*d).id] = *d;
        }
      }
    }
    // A render target's surface is made right after its texture, so the
    // stand-in numbers it one past the texture; every pairing is checked
    // against the sizes below.
    std::map<u32, u32> index;
    texture(device, index, scene_texture_id, kWidth, kHeight);
    std::map<UINT, UINT> offsets;  // stride -> the triangle's place in the buffer
    UINT bytes = 0;
    // Each pass reads the scene or what an earlier pass wrote: a wrong
    // pairing of surfaces with textures would read a texture never drawn.
    std::vector<bool> written(1, true);
    for (const auto& d : draws) {
      if (d.samplers.size() != 1 || d.streams.size() != 1 || d.targets[0] == 0 || d.indexed) {
        error = "a draw of the chain is not a one-source full-screen pass";
        return false;
      }
      const auto& s = d.samplers[0];
      Pass p{};
      p.source = texture(device, index, s.texture, s.width, s.height);
      p.target = texture(device, index, d.targets[0] - 1, d.viewport.Width, d.viewport.Height);
      written.resize(textures.size(), false);
      if (p.source == p.target || !written[p.source]) {
        error = "a pass reads its own target or a texture no earlier pass drew";
        return false;
      }
      written[p.target] = true;
      D3DSURFACE_DESC target_desc{};
      D3DSURFACE_DESC source_desc{};
      textures[p.target].surface->GetDesc(&target_desc);
      textures[p.source].surface->GetDesc(&source_desc);
      if (source_desc.Width != s.width || source_desc.Height != s.height ||
          target_desc.Width < d.viewport.X + d.viewport.Width || target_desc.Height < d.viewport.Y + d.viewport.Height) {
        error = "the chain's textures do not pair up with their surfaces";
        return false;
      }
      p.viewport = d.viewport;
      p.vs = vertex_shaders[d.vs];
      p.ps = pixel_shaders[d.ps];
      p.declaration = declarations[d.declaration];
      if (p.vs == nullptr || p.ps == nullptr || p.declaration == nullptr) {
        error = "a shader or declaration of the chain was not found";
        return false;
      }
      p.stride = d.streams[0].stride;
      if (offsets.count(p.stride) == 0) {
        offsets[p.stride] = bytes;
        bytes += 3 * p.stride;
      }
      p.offset = offsets[p.stride];
      for (u32 k = 0; k < kStateCount; ++k) p.states[k] = d.rs[kPassStates[k]];
      for (u32 k = 0; k < sizeof(kSamplerStates) / sizeof(kSamplerStates[0]); ++k) {
        p.sampler[k] = s.states[kSamplerStates[k]];
      }
      p.source_register = s.reg;
      for (const auto& c : d.constants) p.constants.push_back(Constant{c.vertex, c.first, c.count, c.values});
      passes.push_back(p);
    }
    // One full-screen triangle per vertex layout, written once.
    if (device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vertices, nullptr) != S_OK) {
      error = "the device refused the vertex buffer";
      return false;
    }
    void* data = nullptr;
    if (vertices->Lock(0, bytes, &data, 0) != S_OK) {
      error = "the vertex buffer did not lock";
      return false;
    }
    const float corners[3][4] = {{-1.0f, 1.0f, 0.0f, 0.0f}, {3.0f, 1.0f, 2.0f, 0.0f}, {-1.0f, -3.0f, 0.0f, 2.0f}};
    for (const auto& [stride, at] : offsets) {
      for (u32 v = 0; v < 3; ++v) {
        std::memcpy(static_cast<u8*>(data) + at + v * stride, corners[v], stride < 16 ? stride : 16);
      }
    }
    vertices->Unlock();
    return error == nullptr;
  }

  void run(IDirect3DDevice9* device) const {
    device->SetDepthStencilSurface(nullptr);
    for (const Pass& p : passes) {
      device->SetRenderTarget(0, textures[p.target].surface);
      device->SetViewport(&p.viewport);
      for (u32 k = 0; k < kStateCount; ++k) device->SetRenderState(kPassStates[k], p.states[k]);
      device->SetTexture(p.source_register, textures[p.source].texture);
      for (u32 k = 0; k < sizeof(kSamplerStates) / sizeof(kSamplerStates[0]); ++k) {
        device->SetSamplerState(p.source_register, kSamplerStates[k], p.sampler[k]);
      }
      device->SetVertexDeclaration(p.declaration);
      device->SetVertexShader(p.vs);
      device->SetPixelShader(p.ps);
      for (const Constant& c : p.constants) {
        if (c.vertex) {
          device->SetVertexShaderConstantF(c.first, c.values.data(), c.count);
        } else {
          device->SetPixelShaderConstantF(c.first, c.values.data(), c.count);
        }
      }
      device->SetStreamSource(0, vertices, p.offset, p.stride);
      device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
      // The source is let go before it can be a target.
      device->SetTexture(p.source_register, nullptr);
    }
  }
};

void PostChain1080pPlain(benchmark::State& state) {
  renderbench::RenderWorld world(16.0f / 9.0f);
  // One engine frame of the chain, whose draws the plain chain copies.
  RenderTarget* scene = begin_engine_frame(world);
  if (scene == nullptr) {
    state.SkipWithError("the device refused the scene target");
    return;
  }
  const u32 first = plat::harness::gfx_draws().made;
  // The chain's draws are read back from the stand-in's snapshots.
  plat::harness::observe_records(true);
  rend_post_chain(scene);
  std::vector<plat::harness::GfxSnapshot> draws = plat::harness::gfx_snapshots(0);
  draws.erase(draws.begin(), draws.end() - (plat::harness::gfx_draws().made - first));
  // The composite's target is the scene; its texture is the one sampled
  // first by the chain.
  const u32 scene_texture = draws.empty() || draws[0].samplers.empty() ? 0 : draws[0].samplers[0].texture;
  end_engine_frame(scene);
  PlainChain chain;
  if (!chain.build(draws, scene_texture)) {
    state.SkipWithError(chain.error);
    return;
  }
  IDirect3DDevice9* device = g_gfx.device;
  const u32 made_before = plat::harness::gfx_draws().made;
  u64 frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    gfx_device_frame_check();
    device->BeginScene();
    state.ResumeTiming();
    chain.run(device);
    state.PauseTiming();
    device->EndScene();
    ++frames;
    state.ResumeTiming();
  }
  state.counters["draws"] =
      frames > 0 ? static_cast<double>(plat::harness::gfx_draws().made - made_before) / static_cast<double>(frames)
                 : 0.0;
}
BENCHMARK(PostChain1080pPlain)->Name("PostChain1080p/peer")->Unit(benchmark::kMicrosecond);

}  // namespace
