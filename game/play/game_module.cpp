#include "game/play/game_module.h"

#include <cstdio>

#include "engine/assets/adb.h"
#include "engine/assets/level.h"

GameHookLog g_game_hooks = {};
GameSettings g_game_settings = {16.0f / 9.0f};
RegistrationNode* g_game_registrations = nullptr;

namespace {

AppOps g_game_ops = {};
bool g_registrations_ran = false;

void note(u32 hook) {
  ++g_game_hooks.calls[hook];
  if (g_game_hooks.order_count < sizeof(g_game_hooks.order)) {
    g_game_hooks.order[g_game_hooks.order_count++] = static_cast<u8>(hook);
  }
}

// Level handler operations, in slot order.
void handler_destroy(LevelHandler*, u32) {
  // The handler is a static object: there is nothing to give back.
}

void handler_start(LevelHandler*, u8*) {
  if (g_registrations_ran) return;
  g_registrations_ran = true;
  core_run_registrations(&g_game_registrations);
}

void handler_stop(LevelHandler*) {}

void* handler_data(LevelHandler*) { return &g_game_settings; }

void handler_install(LevelHandler*) { game_install_ops(); }

const LevelHandlerOps kHandlerOps = {handler_destroy, handler_start, handler_stop, handler_data, handler_install};
LevelHandler g_level_handler_object = {&kHandlerOps};
const HandlerRegistration kRegistration = {kLevelHandlerTag, kLevelHandlerKind, &g_level_handler_object};

}  // namespace

void play_link_install() { asset_handler_register(&kRegistration); }

void game_install_ops() {
  if (!g_type_links[kTypeGameRoot].present) return;
  g_game_ops = AppOps{game_hook_link_begin,     game_hook_tables_built,  game_hook_types_instantiated,
                      game_hook_instance_layout, game_hook_layout_mask,   game_hook_link_end,
                      game_hook_swap_begin,      game_hook_swap_instantiated, game_hook_swap_end,
                      game_hook_frame_update,    game_hook_frame_draw,    game_hook_shutdown,
                      kAppOpsVersion};
  if (g_app_ops == nullptr || g_app_ops->version < kAppOpsVersion) g_app_ops = &g_game_ops;
}

void game_hook_link_begin() {
  g_game_hooks = GameHookLog{};
  note(0);
}

void game_hook_tables_built() { note(1); }
void game_hook_types_instantiated() { note(2); }

// Until the game marks what each level needs, everything is resident:
// the group of mask 1.
void game_hook_instance_layout(GroupLayoutMasks* masks) {
  note(3);
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  for (u32 t = 0; tables != nullptr && t < db->table_count; ++t) {
    for (u32 i = 0; i < tables[t].item_count; ++i) masks->table_masks[t][i] = 1;
    ++g_game_hooks.layout_tables;
  }
  for (u32 r = 0; r < g_resource_table.count; ++r) masks->resource_masks[r] = 1;
  g_game_hooks.layout_resources = g_resource_table.count;
}

// Only the resident group is laid out at link.
u32 game_hook_layout_mask() {
  note(4);
  return 1;
}

// The game applies level groups itself: hold the engine's own swap.
void game_hook_link_end() {
  note(5);
  g_level_stream_flags |= kStreamHold;
  char ran[64] = "";
  u32 at = 0;
  for (u32 i = 0; i < g_game_hooks.order_count && at + 4 < sizeof(ran); ++i) {
    at += static_cast<u32>(std::snprintf(ran + at, sizeof(ran) - at, " %u", g_game_hooks.order[i]));
  }
  std::fprintf(stderr, "zorvane: game: link hooks ran:%s\n", ran);
}

void game_hook_swap_begin() { note(6); }
void game_hook_swap_instantiated() { note(7); }
void game_hook_swap_end() { note(8); }
void game_hook_frame_update() { ++g_game_hooks.calls[9]; }
void game_hook_frame_draw() { ++g_game_hooks.calls[10]; }

void game_hook_shutdown() {
  note(11);
  std::fprintf(stderr, "zorvane: game: shut down after %u frame updates\n", g_game_hooks.calls[9]);
}
