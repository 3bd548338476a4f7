#include "engine/gfx/gfx.h"

#include "engine/core/window.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/family.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/targets.h"
#include "engine/gfx/texture.h"
#include "engine/gfx/vertex_format.h"
#include "platform/common/calllog.h"

void gfx_renderer_init(const RenderClient* client) {
  plat::calllog_record("gfx_renderer_init");
  gfx_device_init(D3DFMT_A8R8G8B8, D3DFMT_D24S8, client);
  gfx_families_clear();
  gfx_texture_slots_reset(kFirstDynamicSlot);
  gfx_vertex_formats_init();
  g_geometry_counter = 1;
  gfx_vertex_formats_build();
  gfx_target_handles_init();
  gfx_run_family_registrations();
  tex_builtin_create();
}

u64 gfx_startup_arena_bytes() {
  const FamilyRegistrations* families = gfx_family_registrations();
  return gfx_resource_pools_bytes() + gfx_target_caches_bytes() + gfx_target_handles_bytes() +
         gfx_enumerate_modes_scratch_bytes() + (families != nullptr ? families->arena_bytes : 0);
}

void gfx_renderer_shutdown() {
  plat::calllog_record("gfx_renderer_shutdown");
  tex_slots_shutdown();
  gfx_vertex_formats_release();
  gfx_device_shutdown();
  // Take the quit message the close posted, so the queue is left empty.
  win_pump_messages(&g_main_window);
}

void gfx_frame_end() {
  gfx_camera_stack_end();
  IDirect3DSwapChain9* chain = nullptr;
  if (g_gfx.device != nullptr && d3d_succeeded(g_gfx.device->GetSwapChain(0, &chain))) {
    gfx_present(chain);
    chain->Release();
  }
  gfx_caches_end_frame();
}

void tex_find_bmp_encoder() { plat::calllog_record("tex_find_bmp_encoder"); }
void tex_stream_start() { plat::calllog_record("tex_stream_start"); }
void tex_stream_frame() { plat::calllog_record("tex_stream_frame"); }
void tex_stream_teardown() { plat::calllog_record("tex_stream_teardown"); }
