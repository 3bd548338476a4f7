// Start-up in three layers (platform, systems, game), each pushing one
// teardown record per step into its own list, and shut-down in exactly the
// reverse order.
#include "engine/run/startup.h"

#include "engine/anim/anim.h"
#include "engine/assets/dtype.h"
#include "engine/assets/files.h"
#include "engine/assets/level.h"
#include "engine/assets/wad.h"
#include "engine/audio/audio.h"
#include "engine/audio/cues.h"
#include "engine/audio/dtype_sounds.h"
#include "engine/audio/sounds.h"
#include "engine/batches/batch_kinds.h"
#include "engine/batches/perm.h"
#include "engine/batches/uber_kinds.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/progress_link.h"
#include "engine/run/frame.h"
#include "engine/core/thread.h"
#include "engine/core/timer.h"
#include "engine/core/window.h"
#include "engine/gfx/device.h"
#include "engine/gfx/dtype_gfx.h"
#include "engine/gfx/gfx.h"
#include "engine/input/input.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"
#include "engine/render/pending.h"
#include "engine/render/procedural.h"
#include "engine/render/render.h"
#include "engine/ui/image_draw.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/text/text.h"
#include "platform/common/calllog.h"
#include "platform/image/gdiplus.h"
#include "platform/store/store.h"

namespace {

// Storage for the four lists below, whose initialisers repeat these sizes. Start-up pushes 3, 7,
// 13 and 2 records, so the top list is exactly full; a new step needs both numbers checked.
ShutdownRecord g_top_records[3];
ShutdownRecord g_platform_records[8];
ShutdownRecord g_systems_records[16];
ShutdownRecord g_game_records[4];

// Arena mark taken before the first layer starts and handed back by core_run once the teardowns
// are done.
u8* g_run_mark = nullptr;
// 0 means there is nothing to shut down: GDI+ was not started, failed to start or has already been
// stopped.
ULONG_PTR g_gdiplus_token = 0;

}  // namespace

ShutdownList g_shutdown_top = {g_top_records, 3, 0};
ShutdownList g_shutdown_platform = {g_platform_records, 8, 0};
ShutdownList g_shutdown_systems = {g_systems_records, 16, 0};
ShutdownList g_shutdown_game = {g_game_records, 4, 0};

int core_run() {
  core_startup();
  // The body is empty because core_frame does all the work. The frame that sees the quit request
  // is still completed before the loop ends.
  while (core_frame()) {
  }
  // The level goes while all three layers are still up. The arena is restored last, because the
  // teardowns may still use memory taken after the mark.
  asset_level_shutdown();
  core_shutdown_list_run(&g_shutdown_top);
  mem_up_restore(&g_arena, g_run_mark);
  return 0;
}

// Each layer's record goes onto the top list after that layer has started, and running the record
// runs the layer's own list. The run therefore nests: the game layer is undone completely before
// the systems layer is touched, and that one before the platform layer.
void core_startup() {
  g_run_mark = mem_up_mark(&g_arena);
  g_shutdown_top.count = 0;
  core_startup_platform();
  core_shutdown_push(&g_shutdown_top, core_teardown_platform);
  core_startup_systems();
  core_shutdown_push(&g_shutdown_top, core_teardown_systems);
  core_startup_game();
  core_shutdown_push(&g_shutdown_top, core_teardown_game);

  // Re-seed the global generator from its own next value and the counter.
  const u32 seed = rand_next_u32(&g_frame.random) ^ static_cast<u32>(core_qpc_now());
  // core_startup_systems put the generator at its fixed start; mixing in the performance counter
  // makes the sequence differ from one run to the next.
  rand_state_from_seed(&g_frame.random, seed);

  // Linking waits until all three layers are up. The reset follows it, so that the first frame
  // starts from clean counters and times whatever the link did to them.
  asset_link_level();
  core_modules_pass_v0();
  core_post_link_reset();
  if (g_main_window.window != nullptr) ShowWindow(g_main_window.window, SW_SHOW);
}

// Brings up files, then the archive, then the renderer. Undoing runs the other way: the renderer
// goes first, then streaming and archive I/O, and the file system they read through last.
void core_startup_platform() {
  ShutdownList* list = &g_shutdown_platform;
  list->count = 0;
  vfs_chdir_exe_folder();
  core_platform_init();
  // core_nothing fills the record of a step that has nothing to undo.
  core_shutdown_push(list, core_nothing);
  core_shutdown_push(list, core_nothing);
  vfs_init();
  core_shutdown_push(list, core_teardown_files);
  g_app_phase = kAppPhaseBeforeMount;
  g_level_stream_flags = 0;
  asset_stream_reset();
  // Handed over as a function pointer before the mount, well ahead of audio_init, which runs in
  // the systems layer.
  g_stream_services.voice_slots = cue_alloc_voice_slot_arrays;
  core_shutdown_push(list, core_teardown_archive);
  // Renderer start-up registers the families of the material batches and,
  // last, the render-item types.
  gfx_set_family_registrations(&g_batch_family_registrations);
  gfx_set_batch_kinds_clear(batch_kind_table_clear);
  gfx_set_item_type_registration(rend_register_item_types);
  // The archive's preload must leave the room that start-up still takes
  // after the mount; every subsystem that carves at start-up counts here.
  wad_set_reserve(gfx_startup_arena_bytes() + dtype_registry_arena_bytes() + audio_startup_arena_bytes() +
                  input_startup_arena_bytes());
  wad_mount();
  core_shutdown_push(list, core_nothing);
  core_shutdown_push(list, core_nothing);
  // Comes after the three registrations above, which it calls during its own start-up, and after
  // the mount, whose reserve kept arena room for it.
  gfx_renderer_init(&g_render_client);
  core_shutdown_push(list, core_teardown_graphics);
  // The image library's undo is the layer's own record (core_teardown_platform).
  GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
  GdiplusStartupOutput output{};
  // Failure does not stop start-up. It leaves the token at 0, which core_teardown_platform takes
  // as nothing to undo.
  if (GdiplusStartup(&g_gdiplus_token, &input, &output) != Ok) g_gdiplus_token = 0;
  tex_find_bmp_encoder(&g_tex_bmp_encoder);
}

// Order matters in both directions: the renderer stands first and the image worker last, so
// teardown stops the worker, then storefront, input, text and audio, and the renderer at the end.
void core_startup_systems() {
  ShutdownList* list = &g_shutdown_systems;
  list->count = 0;
  g_frame.frame_time = 0.0f;
  g_frame.last_frame_sample = 0.0f;
  g_frame.game_value = 0.0f;
  g_frame.frame_counter = 0;
  g_frame.quit_request = 0;
  g_frame.overlay_open = 0;
  rand_state_fixed_start(&g_frame.random);
  core_shutdown_push(list, core_nothing);
  core_shutdown_push(list, core_nothing);
  rend_init();
  core_shutdown_push(list, core_teardown_renderer);
  dtype_registry_build();
  // The registry sits below the subsystems that own the resource
  // callbacks; each stores its own into the entries now.
  gfx_dtype_install();
  batch_dtype_install();
  anim_dtype_install();
  rend_blend_layers_install(anim_blend_layers);
  g_model_layers_fn = rend_model_layers;
  audio_dtype_install();
  core_shutdown_push(list, core_nothing);
  asset_handler_stack_clear();
  core_shutdown_push(list, core_nothing);
  audio_init();
  core_shutdown_push(list, core_teardown_audio);
  // The default image drawer stands above the renderer: it goes into the
  // material table before the table is seeded.
  ui_draw_install();
  rend_ui_init();
  core_shutdown_push(list, core_teardown_text);
  // Set before input_init, so that input start-up can already reach the display.
  g_input_display = &g_gfx_input_display;
  input_init();
  core_shutdown_push(list, core_teardown_input);
  core_shutdown_push(list, core_nothing);
  asset_slot_names_reset();
  core_shutdown_push(list, core_nothing);
  g_modules.count = 0;
  g_modules.current = 255;
  core_shutdown_push(list, core_nothing);
  // One record covers these three registrations. steam_startup has already succeeded in
  // core_entry, before any layer was started.
  g_progress_link.steam_overlay_register();
  g_progress_link.steam_board_ring_init();
  g_progress_link.steam_stats_register();
  core_shutdown_push(list, core_teardown_storefront);
  // Started last in this layer, so its record runs first and the worker stops while the other
  // systems still exist.
  tex_stream_start();
  core_shutdown_push(list, core_teardown_image_worker);
}

void core_startup_game() {
  ShutdownList* list = &g_shutdown_game;
  list->count = 0;
  core_frame_timer_init(&g_frame_timer);
  core_shutdown_push(list, core_nothing);
  rend_frame_record_init();
  core_shutdown_push(list, core_teardown_frame_record);
}

// Puts the frame state back to its beginning once the level is linked. It leaves quit_request
// alone, so a request made earlier still ends the run after one frame.
void core_post_link_reset() {
  g_frame.frame_counter = 0;
  // Restarted here so that the time spent linking the level does not count towards the first
  // frame.
  core_frame_timer_restart(&g_frame_timer);
  g_frame.frame_time = 0.0f;
  g_frame.last_frame_sample = 0.0f;
  rend_camera_reset_default();
  input_receivers_reset();
  rend_reset_state();
  core_modules_pass_v1();
}

// ---- Teardown records ---------------------------------------------------------------

void core_teardown_platform(ShutdownRecord*) {
  plat::calllog_record("core_teardown_platform");
  // GDI+ was started after the last platform record was pushed, so stopping it before the list
  // runs keeps the reverse order.
  if (g_gdiplus_token != 0) GdiplusShutdown(g_gdiplus_token);
  g_gdiplus_token = 0;
  core_shutdown_list_run(&g_shutdown_platform);
}

void core_teardown_systems(ShutdownRecord*) {
  plat::calllog_record("core_teardown_systems");
  core_shutdown_list_run(&g_shutdown_systems);
}

void core_teardown_game(ShutdownRecord*) {
  plat::calllog_record("core_teardown_game");
  core_shutdown_list_run(&g_shutdown_game);
}

void core_teardown_files(ShutdownRecord*) {
  plat::calllog_record("core_teardown_files");
  // Save I/O has to stop while the file system is still there.
  g_progress_link.save_io_stop();
  vfs_teardown();
}

void core_teardown_archive(ShutdownRecord*) {
  plat::calllog_record("core_teardown_archive");
  // Streaming stops before the wait, so that it cannot add new reads while the outstanding ones
  // finish.
  asset_stream_shutdown();
  wad_wait_io();
}

void core_teardown_graphics(ShutdownRecord*) {
  plat::calllog_record("core_teardown_graphics");
  gfx_renderer_shutdown();
}

void core_teardown_renderer(ShutdownRecord*) {
  plat::calllog_record("core_teardown_renderer");
  rend_shutdown();
  batch_print_summary();
}

void core_teardown_audio(ShutdownRecord*) {
  plat::calllog_record("core_teardown_audio");
  audio_backend_shutdown();
}

void core_teardown_text(ShutdownRecord*) {
  plat::calllog_record("core_teardown_text");
  // Pools and cache are emptied while the text tables still exist; the tables go after them.
  text_pools_reset();
  text_cache_reset();
  text_tables_shutdown();
  ui_draw_print_summary();
}

void core_teardown_input(ShutdownRecord*) {
  plat::calllog_record("core_teardown_input");
  input_claims_reset_lists();
  input_keyboard_unhook();
  input_wmi_release();
  input_dinput_release();
  input_pad_window_destroy();
}

void core_teardown_storefront(ShutdownRecord*) {
  plat::calllog_record("core_teardown_storefront");
  // The callbacks are unregistered while the Steam API is still running, since SteamAPI_Shutdown
  // ends its use.
  g_progress_link.steam_callbacks_unregister();
  SteamAPI_Shutdown();
}

void core_teardown_image_worker(ShutdownRecord*) {
  plat::calllog_record("core_teardown_image_worker");
  // GDI+ is still up at this point, because it stops with the platform layer, which is undone
  // later.
  tex_stream_teardown();
}

// The last record pushed in the last layer, hence the first to run once the level is shut down.
void core_teardown_frame_record(ShutdownRecord*) {
  plat::calllog_record("core_teardown_frame_record");
  rend_frame_record_clear();
}
