#pragma once
// A small windowed device of the graphics stand-in for the draw tests: a
// 64 x 64 back buffer on a made-up window. S_OK, and *d3d and *device set,
// when it was made.
#include <cstdint>

#include "engine/gfx/device.h"

inline HRESULT play_test_device_create(IDirect3D9** d3d, IDirect3DDevice9** device) {
  *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (*d3d == nullptr) return E_FAIL;
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 64;
  pp.BackBufferHeight = 64;
  pp.BackBufferFormat = D3DFMT_A8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t{0x40});
  pp.Windowed = TRUE;
  return (*d3d)->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, device);
}
