/*
 * Fills a fresh 800x600 structure on each call, so a test can alter its copy before creating or
 * resetting a device.
 */
#pragma once
// Windowed presentation parameters shared by the graphics stand-in tests.
#include "platform/gfx/d3d9.h"

namespace zvtest {

inline HWND fake_window() { return reinterpret_cast<HWND>(uintptr_t{0x10}); }

inline D3DPRESENT_PARAMETERS windowed_params() {
  // Fields not set below stay zero; EnableAutoDepthStencil is thus FALSE, requesting no automatic
  // depth surface.
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = 800;
  p.BackBufferHeight = 600;
  p.BackBufferFormat = D3DFMT_A8R8G8B8;
  p.BackBufferCount = 2;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.hDeviceWindow = fake_window();
  p.Windowed = TRUE;
  p.AutoDepthStencilFormat = D3DFMT_D24S8;
  p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return p;
}

}  // namespace zvtest
