#include "game/play/game_module.h"

#include <bit>
#include <cstdio>

#include "engine/assets/adb.h"
#include "engine/assets/font_fixed.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/level.h"
#include "engine/assets/stream.h"
#include "engine/audio/cues.h"
#include "engine/gfx/slots.h"
#include "engine/render/procedural.h"
#include "engine/render/quads.h"
#include "engine/render/render.h"
#include "engine/ui/icons.h"
#include "engine/ui/fonts.h"
#include "engine/ui/level/text_level.h"
#include "game/play/glow.h"
#include "game/play/song_digest.h"
#include "game/play/type_handlers.h"
#include "game/screens/play_screens.h"

GameHookLog g_game_hooks = {};
GameSettings g_game_settings = {16.0f / 9.0f};
RegistrationNode* g_game_registrations = nullptr;

namespace {

// The demo scene's state words: a shader of the engine's shading family
// that declares no constant and no sampler, with the vertex formats of the
// quads it draws (world quad, screen quad with colour, band), and word A's
// triangle list for the geometry items.
constexpr u32 kDemoPair = (1u << 26) | (29u << 18);
constexpr u32 kDemoWorldQuad = 16u << 11;
constexpr u32 kDemoScreenQuad = 5u << 11;
constexpr u32 kDemoBand = 3u << 11;
constexpr u32 kDemoTriangles = D3DPT_TRIANGLELIST;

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

// The renderer's cap generator writes each vertex through the game's glow.
void glow_cap_vertex(Vec4 position, CapVertex* out, const void* context) {
  game_glow_vertex(position, reinterpret_cast<u8*>(out), context);
}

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

// The string data type hands its items to the text layer from here on.
void game_hook_link_begin() {
  g_game_hooks = GameHookLog{};
  note(0);
  g_string_table_hook = text_strings_set_items;
  rend_glow_vertex_install(glow_cap_vertex);
  g_placed_counts = PlacedModelCounts{};
  g_font_fixed_counts = FontFixedCounts{};
  g_sound_cues_counts = SoundCuesBindCounts{};
  game_type_handlers_bind();
}

// The game's sampler settings of the built-in texture slots, over the
// engine's defaults. (The level kinds' texture sets follow when the level
// environments exist.)
void game_texture_slots_setup() {
  tex_slot_defaults();
  for (u16 slot : {228, 253, 278, 263, 242, 220, 210, 236, 211, 269, 277}) {
    tex_slot_set_address(slot, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP);
  }
  for (u16 slot : {259, 224}) tex_slot_set_address(slot, D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP);
  tex_slot_set_address(251, D3DTADDRESS_BORDER, D3DTADDRESS_BORDER);
  for (u16 slot : {559, 282, 283, 284, 285}) tex_slot_set_filter(slot, 5);
  for (u16 slot = 290; slot <= 294; ++slot) tex_slot_set_srgb(slot);
  for (u16 slot : {214, 286, 287, 288, 289, 216, 217, 218, 219, 251, 258, 281}) tex_slot_set_lod_bias(slot, -0.5f);
  for (u16 slot : {231, 237, 238, 247, 252, 259, 275, 276}) tex_slot_set_lod_bias(slot, -1.0f);
  tex_slot_set_lod_bias(256, 1.0f);
  for (u16 slot : {215, 209, 230, 233, 244, 267, 272}) tex_slot_set_anisotropy(slot, 2);
  tex_slot_set_lod_bias(221, -0.5f);
  tex_slot_set_lod_bias(224, -1.0f);
  tex_slot_set_lod_bias(280, -1.0f);
  for (u16 slot : {221, 224, 280}) {
    tex_slot_set_filter(slot, 43);
    tex_slot_set_anisotropy(slot, 4);
  }
}

// The level's textures: names bound to slots, the variant index, the
// sampler settings, then the text icons.
void game_hook_tables_built() {
  note(1);
  tex_name_register_builtin();
  tex_name_index_build();
  game_texture_slots_setup();
  tex_icons_register();
  u32 builtin = 0;
  u32 dynamic = 0;
  u32 icons = 0;
  for (u32 slot = kFirstBuiltinName; slot < kTextureSlots; ++slot) {
    if (tex_slot_entry(slot) == nullptr) continue;
    ++(slot <= kLastBuiltinName ? builtin : dynamic);
  }
  for (u32 n = 1; n <= kBuiltinIcons; ++n) icons += text_icon_get(n) != nullptr ? 1 : 0;
  std::fprintf(stderr, "zorvane: game: texture slots: %u built-in names, %u other names, %u icons\n", builtin, dynamic,
               icons);
  game_type_handlers_start();
}

void game_hook_types_instantiated() {
  note(2);
  game_type_handlers_load(0);
}

u32 game_group_mask_normalise(u32 mask, u32 further_groups) {
  const u32 g = further_groups < 8 ? further_groups : 8;
  const u32 valid = (1u << (g + 11)) - 1;
  const u32 further_mask = ((1u << g) - 1) << 11;
  const u32 threshold = (g + 1) / 2;
  const u32 d = mask & valid;
  if (d == 0 || (d & kGroupResident) != 0) return kGroupResident;
  const u32 levels = d & kGroupLevels;
  const u32 further = d & further_mask;
  if (levels != 0) return further != 0 || std::popcount(levels) >= 5 ? kGroupResident : d;
  return further != 0 && static_cast<u32>(std::popcount(further)) >= threshold ? kGroupResident : d;
}

GameRootCounts game_root_counts() {
  const AdbHeader* db = g_level_database;
  if (db == nullptr || g_type_table_map == nullptr) return {};
  const u32 t = g_type_table_map[kTypeGameRoot];
  TypeTable* tables = db->tables.get(db->table_count);
  if (t == 255 || tables == nullptr || t >= db->table_count || tables[t].item_count == 0) return {};
  RecordRef r;
  if (!dtype_record(&tables[t], 0, 0, &r) || !r.has(0, 218)) return {};
  const u32 n = r.get<u8>(216);
  const u32 g = r.get<u8>(217);
  return {n < 10 ? n : 10, g < 8 ? g : 8};
}

GameMaskClasses g_game_mask_classes = {};

void game_hook_instance_layout(GroupLayoutMasks* masks) {
  note(3);
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  // The markers: the fixed fonts and what they reach are wanted by every
  // group.
  font_fixed_keep(masks);
  // Every mask normalised.
  const u32 g = game_root_counts().further_groups;
  const u32 further_mask = ((1u << g) - 1) << 11;
  g_game_mask_classes = GameMaskClasses{};
  auto normalise = [&](u32* m) {
    *m = game_group_mask_normalise(*m, g);
    if (*m == kGroupResident) {
      ++g_game_mask_classes.resident;
    } else if ((*m & further_mask) == 0) {
      ++g_game_mask_classes.levels;
    } else {
      ++((*m & kGroupLevels) == 0 ? g_game_mask_classes.further : g_game_mask_classes.mixed);
    }
  };
  for (u32 t = 0; tables != nullptr && t < db->table_count; ++t) {
    for (u32 i = 0; i < tables[t].item_count; ++i) normalise(&masks->table_masks[t][i]);
    ++g_game_hooks.layout_tables;
  }
  for (u32 r = 0; r < g_resource_table.count; ++r) normalise(&masks->resource_masks[r]);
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
  game_type_handlers_link_end();
  const u32 bound = g_type_bound.count;
  u32 fonts = 0;
  for (u32 slot = 1; slot <= kFixedFonts; ++slot) fonts += text_font_slot(slot)->resource != nullptr ? 1 : 0;
  const PlacedModelCounts& p = g_placed_counts;
  std::fprintf(stderr,
               "zorvane: game: type handlers: %u bound; fixed fonts: %u bound in slots 1-5, %u page records, "
               "%u items kept resident; placed models: %u type-33 set(s), %u type-36 set(s), %u entries, %u with a "
               "model, %u nodes, %u left null\n",
               bound, fonts, g_font_fixed_counts.pages, g_font_fixed_counts.keep_items, p.sets33, p.sets36, p.entries,
               p.models, p.nodes, p.null_nodes);
  const GameMaskClasses& m = g_game_mask_classes;
  const SoundCuesBindCounts& c = g_sound_cues_counts;
  std::fprintf(stderr,
               "zorvane: game: group masks: %u resident, %u of levels, %u of further groups, %u of both; cue rows: %u "
               "bound, %u references of no row, %u naming no definition\n",
               m.resident, m.levels, m.further, m.mixed, c.bound, c.unknown, c.other_type);
}

void game_hook_swap_begin() { note(6); }
void game_hook_swap_instantiated() {
  note(7);
  game_type_handlers_load(1);
}
void game_hook_swap_end() {
  note(8);
  game_type_handlers_swap_end();
}
void game_apply_link_groups() {
  const AssetStreamState& st = g_asset_stream;
  if (g_game_hooks.groups_applied != 0 || g_level_database == nullptr) return;
  // The first frame waits for the level's data (a failed read still
  // completes the stream, so this ends).
  asset_stream_wait();
  if (st.state != kStreamDone) return;
  g_game_hooks.groups_applied = st.selected != 0 ? st.selected : 1;
  ScratchScope scratch;
  ApplyTables tables{};
  if (!asset_group_apply_build(&tables, st.records, st.record_count)) {
    std::fprintf(stderr, "zorvane: game: the streamed level groups cannot be applied (no room for their tables)\n");
    return;
  }
  asset_group_apply(tables);
  asset_link_instantiate_types(1);
  cue_alloc_voice_slot_arrays();
}

void game_hook_frame_update() {
  ++g_game_hooks.calls[9];
  game_apply_link_groups();
  screens_update();
}
// Until song play draws, the frame queues a small fixed scene through the
// renderer's queueing operations: three sprites in a transparent layer, a
// strip of geometry in an opaque layer, a screen quad in the full-screen
// layer and a faint band in the final layer (six draws).
void game_hook_frame_draw() {
  ++g_game_hooks.calls[10];
  if (g_renderer.current_layers == nullptr) return;
  screens_draw();
  for (u32 i = 0; i < 3; ++i) {
    const f32 x = -2.0f + 2.0f * static_cast<f32>(i);
    rend_push_draw_cmd_sized(0xFF4080C0u + i, Vec4{x, 0.5f, 12.0f, 0.0f}, 0.5f, rend_layer(7), kOrderCommon, 0,
                             kDemoPair | kDemoWorldQuad, 0.0f);
  }
  rend_queue_band_quad(rend_layer(3), kOrderCommon, kDemoTriangles, kDemoPair | kDemoBand, -0.6f, -0.8f, 0xFF206020u);
  ui_draw_quad_cmd(0xC0FFFFFFu, rend_layer(17), 0, 0, kDemoPair | kDemoScreenQuad, 0.6f, 0.6f, 0.3f, 0.2f, 0.0f, 0.0f,
                   1.0f, 1.0f);
  rend_queue_band_quad(rend_layer(23), kOrderCommon, kDemoTriangles, kDemoPair | kDemoBand, 1.0f, -1.0f, 0x10000000u);
  // The placed models of the level's type-33 sets.
  game_type_handlers_draw();
}

void game_hook_shutdown() {
  note(11);
  game_type_handlers_shutdown();
  song_report_print(stderr);
  std::fprintf(stderr, "zorvane: game: shut down after %u frame updates\n", g_game_hooks.calls[9]);
}
