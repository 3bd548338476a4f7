#pragma once
// A minimal valid draw set-up for the graphics stand-in tests: placeholder
// shaders made with the shader-set writer and a one-element declaration
// (position, FLOAT4 at offset 0 of stream 0). Bound, they let a draw from a
// buffer of 16-byte vertices pass the draw checks.
#include <cstdint>
#include <vector>

#include "platform/gfx/d3d9.h"
#include "tools/shaders/fsfg_writer.h"

namespace zvtest {

struct DrawSetup {
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexDeclaration9* declaration = nullptr;

  // vs_decl and ps_decl as given (slot, names, constants, samplers, inputs).
  bool make(IDirect3DDevice9* device, const fsfgw::ShaderDecl& vs_decl, const fsfgw::ShaderDecl& ps_decl,
            const std::vector<D3DVERTEXELEMENT9>& elements) {
    const std::vector<uint32_t> vs_code = fsfgw::placeholder_shader(vs_decl, 1024);
    const std::vector<uint32_t> ps_code = fsfgw::placeholder_shader(ps_decl, 1024);
    if (vs_code.empty() || ps_code.empty()) return false;
    std::vector<D3DVERTEXELEMENT9> list = elements;
    list.push_back(D3DDECL_END());
    return device->CreateVertexShader(reinterpret_cast<const DWORD*>(vs_code.data()), &vs) == S_OK &&
           device->CreatePixelShader(reinterpret_cast<const DWORD*>(ps_code.data()), &ps) == S_OK &&
           device->CreateVertexDeclaration(list.data(), &declaration) == S_OK;
  }
  bool make(IDirect3DDevice9* device) {
    fsfgw::ShaderDecl v;
    v.vertex = true;
    v.name = "Test:0000000000000000";
    v.inputs = {{D3DDECLUSAGE_POSITION, 0}};
    fsfgw::ShaderDecl p;
    p.name = "Test:0000000000000000";
    return make(device, v, p, {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}});
  }
  void bind(IDirect3DDevice9* device) const {
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetVertexDeclaration(declaration);
  }
  void release() {
    if (vs != nullptr) vs->Release();
    if (ps != nullptr) ps->Release();
    if (declaration != nullptr) declaration->Release();
    vs = nullptr;
    ps = nullptr;
    declaration = nullptr;
  }
};

}  // namespace zvtest
