/*
 * Starts and stops the rendering layer by calling its parts in a fixed order, and adds up the
 * arena memory that start-up needs. Start-up brings up the device first, then the tables and
 * targets, and runs the client's hooks and the registered families once those exist. Shut-down
 * gives back what depends on the device before the device itself goes.
 */
#include "engine/gfx/gfx.h"

#include "engine/core/window.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/family.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/screen.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/targets.h"
#include "engine/gfx/texture.h"
#include "engine/gfx/vertex_format.h"
#include "platform/common/calllog.h"

void gfx_renderer_init(const RenderClient* client) {
  plat::calllog_record("gfx_renderer_init");
  gfx_item_types_clear();
  gfx_batch_kinds_clear();
  g_gfx.render_settings_count = 0;
  gfx_device_init(D3DFMT_A8R8G8B8, D3DFMT_D24S8, client);
  u32 width = 0;
  u32 height = 0;
  gfx_client_size(&width, &height);
  if (client != nullptr && client->device_settings != nullptr) {
    // The client writes its settings straight into the device record; the count stays 0 until this
    // has run.
    client->device_settings(client, width, height, g_gfx.render_settings);
  }
  g_gfx.render_settings_count = 3;
  gfx_command_arena_init();
  gfx_families_clear();
  gfx_texture_slots_reset(kFirstDynamicSlot);
  gfx_pass_stack_init();
  g_default_stage_binding = nullptr;
  g_default_border_colour = 0;
  gfx_vertex_formats_init();
  g_geometry_counter = 1;
  gfx_pass_state_reset();
  gfx_vertex_formats_build();
  gfx_back_buffer_target_init(width, height);
  gfx_target_handles_init();
  if (client != nullptr && client->device_created != nullptr) client->device_created(client, width, height);
  // Family registration creates shaders, so it needs the device and the slots emptied above.
  gfx_run_family_registrations();
  tex_builtin_create();
  tex_builtin_white_create();
  gfx_builtin_shaders_init();
  gfx_run_item_type_registration();
}

u64 gfx_startup_arena_bytes() {
  // The registration table must be set before this is asked, or the families' share counts as 0.
  const FamilyRegistrations* families = gfx_family_registrations();
  return gfx_resource_pools_bytes() + gfx_target_caches_bytes() + gfx_target_handles_bytes() +
         gfx_enumerate_modes_scratch_bytes() + (families != nullptr ? families->arena_bytes : 0);
}

void gfx_renderer_shutdown() {
  plat::calllog_record("gfx_renderer_shutdown");
  // Accepts null, so a missing primary record does no harm.
  gfx_swap_chain_record_release(gfx_primary_swap_chain());
  gfx_vertex_formats_release();
  tex_slots_shutdown();
  gfx_command_arena_reset();
  gfx_device_shutdown();
  // Take the quit message the close posted, so the queue is left empty.
  win_pump_messages(&g_main_window);
}
