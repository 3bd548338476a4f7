#pragma once
// What song play's draw tests share: a frame's draw lists and a small
// windowed device of the graphics stand-in.
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/render/render.h"
#include "platform/gfx/harness.h"
#include "tests/platform/gfx/present_params.h"

// The stand-in reset, the command arena from its start and every layer's
// bins empty, as the render frame has them; the set the frame draws into.
inline DrawListSet* play_test_frame_lists() {
  plat::harness::gfx_reset();
  gfx_command_arena_init();
  DrawListSet* set = &gfx_get_draw_lists()->set;
  set->layer_count = kDrawListLayers;
  gfx_layer_bins_clear(set);
  g_renderer.current_layers = set;
  return set;
}

// The stand-in tests' windowed parameters with a 64 x 64 back buffer.
// S_OK, and *d3d and *device set, when it was made.

inline HRESULT play_test_device_create(IDirect3D9** d3d, IDirect3DDevice9** device) {
  *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (*d3d == nullptr) return E_FAIL;
  D3DPRESENT_PARAMETERS pp = zvtest::windowed_params();
  pp.BackBufferWidth = 64;
  pp.BackBufferHeight = 64;
  pp.BackBufferCount = 1;
  return (*d3d)->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, device);
}
