#include "game/play/calibration_song.h"
#include "game/play/game_module.h"
#include "game/play/hit_markers.h"
#include "game/play/opening_host.h"
#include "game/play/play_messages.h"
#include "game/play/play_frame_parts.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "engine/batches/uber_kinds.h"
#include "engine/permdraw/permdraw.h"
#include "engine/permdraw/pass_draw.h"
#include "engine/assets/adb.h"
#include "engine/assets/font_fixed.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/level.h"
#include "engine/assets/handles.h"
#include "engine/assets/stream.h"
#include "engine/audio/cue_pools.h"
#include "engine/audio/cues.h"
#include "engine/core/frame_globals.h"
#include "engine/core/progress_link.h"
#include "engine/core/window.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_glare.h"
#include "engine/fx/fx_kinds.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/fx_system.h"
#include "engine/input/input.h"
#include "engine/gfx/slots.h"
#include "engine/render/procedural.h"
#include "engine/render/quads.h"
#include "game/play/play_show.h"
#include "engine/render/render.h"
#include "engine/text/icons.h"
#include "engine/text/fonts.h"
#include "engine/ui/level/string_table.h"
#include "engine/ui/level/text_level.h"
#include "engine/ui/menu_sign.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/text/ui_services.h"
#include "engine/ui/ui_pointer.h"
#include "game/common/common_counts.h"
#include "game/play/credits_close.h"
#include "game/common/display_routines.h"
#include "game/environments/atmosphere.h"
#include "game/environments/scene_attachments.h"
#include "game/environments/scene_lights.h"
#include "game/environments/star_shells.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_types.h"
#include "game/modes/mode_markers.h"
#include "game/modes/tutorial.h"
#include "game/play/achievements.h"
#include "game/play/challenge_host.h"
#include "game/screens/turntable.h"
#include "game/screens/latency_screens.h"
#include "game/screens/challenge_map_state.h"
#include "game/play/damage_fx.h"
#include "game/play/back_sign.h"
#include "game/play/pointer_host.h"
#include "game/play/sign_host.h"
#include "game/play/chart_renders.h"
#include "game/play/play_object_draw.h"
#include "game/play/game_marks.h"
#include "game/play/group_control.h"
#include "game/play/advice_host.h"
#include "game/play/game_services.h"
#include "game/play/shader_family7.h"
#include "game/screens/challenge_map_shade.h"
#include "game/play/ship_catalogue.h"
#include "game/ship/ship_draw.h"
#include "game/play/glow.h"
#include "game/play/song_digest.h"
#include "game/play/song_play.h"
#include "game/play/song_tables.h"
#include "game/play/type_handlers.h"
#include "game/progress/boards.h"
#include "game/progress/progress_services.h"
#include "game/screens/option_screens.h"
#include "game/screens/frontend_screens.h"
#include "game/screens/play_screens.h"
#include "game/screens/hud_panels.h"
#include "game/screens/hud_viewer.h"
#include "game/screens/menu_screen.h"
#include "game/screens/screen_managers.h"
#include "game/screens/screen_services.h"
#include "game/content/string_rows.h"
#include "platform/common/calllog.h"

GameHookLog g_game_hooks = {};
GameApp g_game_app = {0, kNoScreen, 0, 0, 0, 1.0f, -1, 0, 0};
CameraRecord g_scene_camera = {};
CameraController g_game_camera = {};
CameraRendererLink g_camera_link = {};
Mat34 g_camera_follow_pose = math_mat34_identity();
GameRoots g_game_roots = {};
MusicPlayer g_menu_music = {};
FrameTimeStats g_frame_time_stats = {};
GameSettings g_game_settings = {16.0f / 9.0f};
RegistrationNode* g_game_registrations = nullptr;

namespace {
// A scroll record as the uber draws read it: the derived values, byte 1 of
// the colour word as the override mask, its high half as the map's slot,
// and the three further values.
bool game_reflection_record(u32 index, PermDrawReflection* out) {
  if (index >= 2) return false;
  const MaterialScroll& s = g_material_scroll[index];
  out->uv_scale_offset = Vec4{s.derived[0], s.derived[1], s.derived[2], s.derived[3]};
  out->mask = static_cast<u8>(s.defaults.colour >> 8);
  out->slot = static_cast<u16>(s.defaults.colour >> 16);
  for (u32 i = 0; i < 3; ++i) out->overrides[i] = s.defaults.further[i];
  return true;
}
}  // namespace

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

// Binds the handlers, sets up the save system, registers the effect sets
// once, hands the string items to the text layer and marks the game
// attached.
void game_hook_link_begin() {
  g_game_hooks = GameHookLog{};
  note(0);
  g_placed_counts = PlacedModelCounts{};
  g_font_fixed_counts = FontFixedCounts{};
  g_font_bind_counts = FontBindCounts{};
  g_sound_cues_counts = SoundCuesBindCounts{};
  g_load_pass_counts = GameLoadPassCounts{};
  // The scene types register again at hook 1 of this link.
  scene_registration_reset();
  game_type_handlers_bind();
  save_host_ops_install();
  game_advice_attract_install();
  attract_reset();
  save_setup();
  game_effect_sets_register();
  // Shader family 7 and the halo pass's provider.
  game_shader_family7_register();
  // The challenge map's family (slot 3).
  chmap_shade_register();
  rend_halo_provider_set(&kDamageHaloProvider);
  // The string items of this link only: a level without string resources
  // builds the table without texts.
  g_text_string_items = TextStringItems{};
  g_string_table_hook = text_strings_set_items;
  rend_glow_vertex_install(glow_cap_vertex);
  // The defaults, then the second 16-bit field of each record: the colour
  // word's upper half.
  game_reset_param_pairs();
  g_batch_game_ops.reset_param_pairs = game_reset_param_pairs;
  permdraw_install();
  permdraw_pass_install();
  g_permdraw_reflection = game_reflection_record;
  for (MaterialScroll& s : g_material_scroll) s.defaults.colour = (s.defaults.colour & 0xFFFFu) | (220u << 16);
  g_game_app.first_update = 0;
  g_game_app.attached = 1;
}

// The game's sampler settings of the built-in texture slots, over the
// engine's defaults, then the twelve level kinds' texture sets (each sky
// preset's anisotropy and mip bias on its textures' slots). Gives the
// number of (set, slot) pairs whose slot held a texture to take them.
u32 game_texture_slots_setup() {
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
  u32 applied = 0;
  for (u32 preset = 0; preset < kAtmoPresets; ++preset) {
    atmo_preset_set_sampling(preset, kAtmoSamplingTable[preset].anisotropy);
    for (u16 id : kAtmoPresetTable[preset].textures) applied += id != 0 && tex_slot_entry(id) != nullptr ? 1 : 0;
  }
  return applied;
}

// The display aspect of the window's client size (16:9 while it has none).
static f32 display_aspect() {
  const MainWindow& w = g_main_window;
  if (w.width == 0 || w.height == 0) return 16.0f / 9.0f;
  return static_cast<f32>(w.width) / static_cast<f32>(w.height);
}

// The level's textures (names bound to slots, the variant index, the
// sampler settings, the text icons), the cue slots, the effect system,
// challenges, credits and leaderboards, the screens, the input actions,
// the game camera, the signs, HUD and overlay, then every handler's start.
void game_hook_tables_built() {
  note(1);
  tex_name_register_builtin();
  tex_name_index_build();
  game_cue_slots_setup();
  const u32 set_slots = game_texture_slots_setup();
  tex_icons_register();
  u32 builtin = 0;
  u32 dynamic = 0;
  u32 icons = 0;
  for (u32 slot = kFirstBuiltinName; slot < kTextureSlots; ++slot) {
    if (tex_slot_entry(slot) == nullptr) continue;
    ++(slot <= kLastBuiltinName ? builtin : dynamic);
  }
  for (u32 n = 1; n <= kBuiltinIcons; ++n) icons += text_icon_get(n) != nullptr ? 1 : 0;
  std::fprintf(stderr,
               "zorvane: game: texture slots: %u built-in names, %u other names, %u icons, %u level-kind texture sets "
               "(%u slots set); texture names: %u in the table, %u bound, %u streamed, %u missing\n",
               builtin, dynamic, icons, kAtmoPresets, set_slots, g_tex_name_counts.names, g_tex_name_counts.bound,
               g_tex_name_counts.streamed, g_tex_name_counts.missing);
  fx_system_init();
  // The particle draw tells the game which packets it drew, so that their
  // owners (the front end's map as well as song play) count them.
  fx_render_drawn_hook_set(play_packet_drawn);
  // The game-camera record the particle bursts read, written from the scene
  // camera before each frame's draws.
  g_fx_game_camera = FxGameCamera{};
  g_fx_game_camera.stage = math_mat34_identity();
  fx_game_camera_install(&g_fx_game_camera);
  play_challenges_install();
  chal_create_all();
  credits_script_build();
  credits_glyphs_build();
  credits_close_install_host();
  board_init();
  g_board_row_text = [](u32 row) { return text_string_get(row); };
  screen_managers_create();
  input_game_actions_init();
  const f32 aspect = display_aspect();
  cam_game_camera_create(&g_scene_camera, &g_game_camera, aspect);
  cam_renderer_link_install(&g_camera_link, &g_scene_camera);
  game_sign_host_install();
  game_pointer_host_install();
  hud_menu_input_install();
  screen_menu_host_install(game_back_sign_keep);
  ui_sign_system_init();
  hud_kinds_compute_dims();
  hud_led_pools_init();
  g_hud_panel_host.play_flags = &g_play.play_flags;
  ui_overlay_init();
  g_game_settings.display_aspect = aspect;
  for (PlayerController& c : g_play.controllers) c = PlayerController{};
  game_type_handlers_start();
}

// The block pools, pass-0 loads, the HUD panels, then the root objects.
// The rows the input layer reads by number are the table's.
static_assert(text_rows::Prompt_DeviceButton.row == kPromptRowDeviceButton.row &&
              std::string_view(text_rows::Prompt_DeviceButton.signature) == kPromptRowDeviceButton.signature);
static_assert(text_rows::Prompt_LeftStickUp.row == kPromptTextStickBase + 24);
static_assert(text_rows::Prompt_RightStickRight.row == kPromptTextStickBase + 31);

void game_hook_types_instantiated() {
  note(2);
  // The string table first: the handlers' loads may show its texts.
  text_strings_build();
  // The input layer reads its prompt rows by number: the stick directions
  // from its base and the device button's number through the checked
  // formatter with the row's signature.
  g_input_prompt_text = [](u32 id) { return text_string_get(id); };
  // The block pools first: the placed models of pass 0 take their nodes'
  // matrix blocks as they load.
  game_node_pool_init(&g_game_node_pool);
  game_type_handlers_load(0);
  hud_panels_init();
  game_bind_root_objects();
  game_ship_catalogue_load();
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

namespace {

// The root record (the first item of type 84), or false.
bool root_record(RecordRef* r) {
  const AdbHeader* db = g_level_database;
  if (db == nullptr || g_type_table_map == nullptr) return false;
  const u32 t = g_type_table_map[kTypeGameRoot];
  TypeTable* tables = db->tables.get(db->table_count);
  if (t == 255 || tables == nullptr || t >= db->table_count || tables[t].item_count == 0) return false;
  return dtype_record(&tables[t], 0, 0, r) && r->has(0, 218);
}

constexpr u16 kTypeLevelScene = 71;
constexpr u32 kSceneAttachments = 4;

// The type id of the table that holds a key's item; 0 when none does.
u16 item_type(u64 key, ItemHandle* handle) {
  const AssetHashNode* n = key != 0 ? asset_hash_find(key, g_level_scope.hash, &g_level_scope) : nullptr;
  *handle = n != nullptr ? n->handle : 0;
  const TypeTable* t = *handle != 0 ? asset_handle_type_table(&g_level_scope, *handle) : nullptr;
  return t != nullptr ? t->type_id : 0;
}

// An entry's scene resource created through its registered type; an
// entry without operations when the type never registered.
void create_root(GameRootObject* o, ItemHandle resource, u16 type) {
  o->ops = resource != 0 ? scene_type_find(type) : nullptr;
  if (o->ops == nullptr || o->ops->create == nullptr) {
    o->ops = nullptr;
    ++g_game_roots.without_ops;
    return;
  }
  o->instance = o->ops->create(resource);
}

}  // namespace

void game_bind_root_objects() {
  g_game_roots = GameRoots{};
  RecordRef r;
  if (!root_record(&r)) return;
  const GameRootCounts counts = game_root_counts();
  g_game_roots.level_count = counts.levels;
  g_game_roots.further = counts.further_groups;
  for (u32 i = 0; i < counts.levels; ++i) {
    GameRootObject& o = g_game_roots.levels[i];
    o.key = r.get<u64>(8 * i);
    ItemHandle h = 0;
    // The level's key names a type-71 record, whose own key names the
    // scene resource; a key of another type names no record.
    RecordRef level;
    if (item_type(o.key, &h) != kTypeLevelScene || !dtype_handle_record(&g_level_scope, h, 0, &level) ||
        !level.has(0, 8)) {
      ++g_game_roots.without_ops;
      continue;
    }
    if (level.has(0, 8 * kSceneAttachments + 9)) {
      const u32 n = level.get<u8>(8 * kSceneAttachments + 8);
      o.sub_count = static_cast<u8>(n < kSceneAttachments ? n : kSceneAttachments);
    }
    ItemHandle resource = 0;
    const u16 type = item_type(level.get<u64>(0), &resource);
    create_root(&o, resource, type);
    o.scene.root_ops = o.ops;
    o.scene.root_instance = o.instance;
    u64 keys[kSceneAttachments] = {};
    for (u32 k = 0; k < o.sub_count; ++k) keys[k] = o.sub_keys[k] = level.get<u64>(8 + 8 * k);
    g_game_roots.attachments += scene_attachments_build(&o.scene, keys, o.sub_count);
    for (u32 k = 0; k < o.scene.count; ++k) {
      g_game_roots.attachment_points += o.scene.entries[k].point_count;
    }
  }
  GameRootObject& f = g_game_roots.frontend;
  f.key = r.get<u64>(80);
  g_game_roots.frontend_present = 1;
  ItemHandle resource = 0;
  const u16 type = item_type(f.key, &resource);
  create_root(&f, resource, type);
}

void game_mark_root_objects(GroupLayoutMasks* masks) {
  g_game_roots.assets_marked = 0;
  for (u32 i = 0; i < g_game_roots.level_count; ++i) {
    const GameRootObject& o = g_game_roots.levels[i];
    if (o.ops != nullptr && o.ops->mark_groups != nullptr) o.ops->mark_groups(o.instance, masks, static_cast<i32>(i));
    // The attachments' models and their effect companions stream with the
    // level that places them.
    g_game_roots.assets_marked += game_level_assets_mark(o.sub_keys, o.sub_count, &g_level_scope, masks, i);
  }
}

namespace {
void mark_frontend_root(GroupLayoutMasks* masks) {
  const GameRootObject& f = g_game_roots.frontend;
  if (g_game_roots.frontend_present != 0 && f.ops != nullptr && f.ops->mark_groups != nullptr) {
    f.ops->mark_groups(f.instance, masks, -1);
  }
}
}  // namespace

GameMaskClasses g_game_mask_classes = {};

// Level mode 3's marker marks its set piece's items through this: the item
// of the key itself, not what it reaches, so that the resident items its
// models share with the rest of the demo stay resident.
void game_hook_instance_layout(GroupLayoutMasks* masks) {
  note(3);
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  // The markers, in their order: the root objects, the ship definitions'
  // items (each ship its own bit); the level modes and
  // the charts' spectrum files; the fixed fonts (wanted by every group with
  // what they reach), the signs, HUD and map; the level groups' shared
  // list; the tutorial and credits, the cue rows, the melody and volume
  // files, the turntable; every group's shared list; the front end's root
  // object; the built-in texture names.
  g_game_mark_counts = GameMarkCounts{};
  g_mode_marker_ops.mark_key = [](u64 key, GroupLayoutMasks* m, u32 level) { game_mark_mode_key(key, m, level); };
  game_mark_root_objects(masks);
  game_ship_marks_run(masks);
  for (const LevelRecord* level : kLevelTable) {
    const ChartRecord* first = level != nullptr ? level->charts[0] : nullptr;
    if (first != nullptr) mode_preload_mark(first->level_mode, level->number, masks);
  }
  game_mark_spectrum_files(masks);
  font_fixed_keep(masks);
  ui_sign_models_layout(masks);
  hud_mark_group_items(
      [](const u32* items, u32 count, u32 bits, void* m) {
        game_or_mask_closure(items, count, bits, static_cast<GroupLayoutMasks*>(m));
      },
      masks);
  chmap_mark_group_items(
      [](const u32* items, u32 count, u32 bits, void* m) {
        game_or_mask_closure(items, count, bits, static_cast<GroupLayoutMasks*>(m));
      },
      masks);
  game_mark_shared_list(kSharedLevelAssetsKey, kGroupLevels, masks);
  tutor_mark_assets(masks);
  credits_glyphs_mark(masks);
  play_opening_mark(masks);
  game_mark_cue_rows(masks);
  game_mark_song_files(masks);
  turntable_mark(masks);
  game_mark_shared_list(kSharedAllAssetsKey, kGroupsAll, masks);
  mark_frontend_root(masks);
  game_mark_builtin_textures(masks, kTexNameClass);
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

// Sets up the streaming controls: only the resident group streams at
// link; the level and ship controls read the rest.
u32 game_hook_layout_mask() {
  note(4);
  game_ship_group_init();
  game_level_group_init();
  return kGroupResident;
}

// The handlers' link-end notices, then the loading overlay. The game
// applies level groups itself: the engine's own swap is held.
void game_hook_link_end() {
  note(5);
  g_level_stream_flags |= kStreamHold;
  char ran[64] = "";
  u32 at = 0;
  for (u32 i = 0; i < g_game_hooks.order_count && at + 4 < sizeof(ran); ++i) {
    at += static_cast<u32>(std::snprintf(ran + at, sizeof(ran) - at, " %u", g_game_hooks.order[i]));
  }
  std::fprintf(stderr, "zorvane: game: link hooks ran:%s\n", ran);
  text_strings_report();
  game_type_handlers_link_end();
  loading_overlay_start();
  loading_overlay_panel_update();
  const u32 bound = g_type_bound.count;
  u32 fonts = 0;
  for (u32 slot = 1; slot <= kFixedFonts; ++slot) fonts += text_font_slot(slot)->resource != nullptr ? 1 : 0;
  const PlacedModelCounts& p = g_placed_counts;
  std::fprintf(stderr,
               "zorvane: game: type handlers: %u bound; fixed fonts: %u bound in slots 1-5, %u steps, %u glyphs, %u "
               "refused, %u page records, "
               "%u items kept resident; placed models: %u type-33 set(s), %u type-36 set(s), %u entries, %u with a "
               "model, %u nodes, %u left null\n",
               bound, fonts, g_font_bind_counts.steps, g_font_bind_counts.glyphs,
               g_font_bind_counts.refused + g_font_fixed_counts.missing + g_font_fixed_counts.pages_refused,
               g_font_fixed_counts.pages, g_font_fixed_counts.keep_items, p.sets33, p.sets36, p.entries,
               p.models, p.nodes, p.null_nodes);
  const GameMaskClasses& m = g_game_mask_classes;
  const SoundCuesBindCounts& c = g_sound_cues_counts;
  const GameMarkCounts& k = g_game_mark_counts;
  char missing[48] = "";
  if (k.music_missing != 0) std::snprintf(missing, sizeof(missing), " (%u missing)", k.music_missing);
  std::fprintf(stderr,
               "zorvane: game: group masks: %u resident, %u of levels, %u of further groups, %u of both; cue rows: %u "
               "bound, %u references of no row, %u naming no definition; music files marked: %u spectrum, %u "
               "melody, %u volume%s; %u built-in texture name(s), %u shared list(s)\n",
               m.resident, m.levels, m.further, m.mixed, c.bound, c.unknown, c.other_type, k.spectrum_files,
               k.melody_files, k.volume_files, missing, k.texture_names, k.shared_lists);
  const GameRoots& roots = g_game_roots;
  u32 levels_without = 0;
  for (u32 i = 0; i < roots.level_count; ++i) levels_without += roots.levels[i].ops == nullptr ? 1 : 0;
  char lost[96] = "";
  if (g_scene_attachments_missing != 0 || g_scene_attachments_refused != 0 || g_scene_attachments_unmodelled != 0) {
    std::snprintf(lost, sizeof(lost), " (%u missing, %u refused, %u without a model)", g_scene_attachments_missing,
                  g_scene_attachments_refused, g_scene_attachments_unmodelled);
  }
  std::fprintf(stderr,
               "zorvane: game: handler loads: %u at hook 2, %u at hook 7; root objects: %u level(s), %u without a scene "
               "type, %u attachment(s)%s built with %u emission point(s) (%u marked for their level), front end %s; %u "
               "further group(s)\n",
               g_load_pass_counts.loads[0], g_load_pass_counts.loads[1], roots.level_count, levels_without,
               roots.attachments, lost, roots.attachment_points, roots.assets_marked,
               roots.frontend_present == 0 ? "none" : roots.frontend.ops != nullptr ? "made" : "without a scene type",
               roots.further);
}

// The default camera into the renderer's camera.
void game_hook_swap_begin() {
  note(6);
  cam_renderer_link_install(&g_camera_link, &g_scene_camera);
}

// Pass-1 loads (with their start-after-load), then the song-play systems,
// signs, lights, map, turntable, pointer and back sign reset; the
// application flags cleared and the menu music back to full volume.
void game_hook_swap_instantiated() {
  note(7);
  game_type_handlers_load(1);
  hint_text_reset();
  play_reset_systems();
  ui_sign_system_link();
  scene_light_reset_all();
  level_map_reset();
  chmap_init();
  turntable_init();
  ui_pointer_init();
  game_back_sign_reset();
  g_game_app.flags = 0;
  g_game_app.pending_screen = kNoScreen;
  screen_managers_prepare();
  g_game_app.menu_volume = 1.0f;
  g_game_app.menu_music = 0;
  play_message_reset();
  if (g_game_hooks.calls[7] == 1) game_ui_perm_slots_fetch();
  game_damage_records_reset();
  g_player_shake[0] = 0.0f;
  g_player_shake[1] = 0.0f;
}

void game_hook_swap_end() {
  note(8);
  game_type_handlers_swap_end();
}

void game_level_switch_hooks() {
  // Hook 6.
  game_hook_swap_begin();
  // Hook 7's level-switch form: the level's own handlers and systems, no
  // screen, flag, music or message state.
  game_type_handlers_load(1);
  play_reset_systems();
  game_damage_records_reset();
  g_player_shake[0] = 0.0f;
  g_player_shake[1] = 0.0f;
  // Hook 8's notices; the loading overlay is not told.
  game_type_handlers_swap_end();
  ++g_game_hooks.level_switches;
}

// ---- Frame -------------------------------------------------------------------------------------

bool game_forced_run_back() { return (g_play.play_flags & kPlayRunBack) != 0; }

namespace {

bool save_loading() { return g_progress_link.save_state != nullptr && g_progress_link.save_state() == 1; }

PlayModeOverride* active_override() {
  PlayModeOverride* o = g_play.override_;
  if (o == nullptr || o->ops == nullptr || o->ops->active == nullptr || !o->ops->active(o)) return nullptr;
  return o;
}

}  // namespace

// While an override runs, its own gains shape the music: the groups keep
// the setting's volume and their normal rate.
f32 game_group_volume_factor(f32 setting) {
  if (active_override() != nullptr) return setting;
  return game_forced_run_back() ? setting * kRunBackVolume : setting;
}

f32 game_group_rate_factor(f32 setting) {
  if (active_override() != nullptr) return 1.0f;
  return game_forced_run_back() ? setting * kRunBackRate : setting;
}

void game_rumble_stop_players() {
  PlayerController* c = g_play.controllers;
  for (u32 p = 0; p < 2; ++p) {
    if (c[p].assigned == 0) continue;
    if (c[0].assigned != 0) {
      for (u32 pad = 0; pad < 4; ++pad) {
        if (g_pad_slots[pad].connected != 0) input_set_rumble(pad, 0.0f);
      }
    }
    c[p].assigned = 0;
  }
  plat::calllog_record("game_rumble_stop_players");
}

void game_frame_time_stats_reset() {
  g_frame_time_stats = FrameTimeStats{{1e30f, 1e30f}, {0.0f, 0.0f}, 0.0, 0.0, 0};
}

void game_frame_time_stats(f32 current, f32 filtered) {
  FrameTimeStats& s = g_frame_time_stats;
  if (s.count == 0 && s.min_rate[0] == 0.0f) game_frame_time_stats_reset();
  if (!(current > 0.0f) || !(filtered > 0.0f)) return;
  const f32 rates[2] = {1.0f / current, 1.0f / filtered};
  for (u32 i = 0; i < 2; ++i) {
    if (rates[i] < s.min_rate[i]) s.min_rate[i] = rates[i];
    if (rates[i] > s.max_rate[i]) s.max_rate[i] = rates[i];
  }
  s.sum += rates[0];
  s.sum_capped += rates[0] < 60.0f ? rates[0] : 60.0f;
  ++s.count;
}


FxGameCamera g_fx_game_camera = {};

void game_fx_camera_update(const CameraRecord& camera, FxGameCamera* out) {
  out->matrix = camera.world;
  out->local_offset = camera.eye_offset;
  const Mat34 eye = math_mat34_translate_local(camera.world, camera.eye_offset);
  out->position = Vec4{eye.r[0].w, eye.r[1].w, eye.r[2].w, 1.0f};
  const f32 fov = camera.fov > 0.0f ? camera.fov : kGameCameraFov;
  out->horizontal = std::tan(0.5f * fov);
}

void game_camera_frame() {
  cam_frame_begin(&g_scene_camera);
  cam_controller_follow(&g_game_camera, g_camera_follow_pose);
  cam_scene_camera_pull(&g_scene_camera);
}

static_assert(kAppRestart == kScreenFlagRestart && kAppMenuMusicOff == kScreenFlagSongHolds &&
                  kAppMenuMusicFade == kScreenFlagMusicFade && kNoScreen == kNoManager,
              "the screen managers share the application's flags and request");

void game_menu_music_update() {
  GameApp& app = g_game_app;
  if (app.menu_music != 0 && cue_instance(app.menu_music) != nullptr) {
    if ((app.flags & kAppMenuMusicOff) != 0) {
      cue_stop_handle(app.menu_music);
      app.menu_music = 0;
      return;
    }
    cue_set_volume(app.menu_music, app.menu_volume);
    cue_keep_alive(app.menu_music);
    if ((app.flags & kAppMenuMusicFade) != 0) {
      app.menu_volume = app.menu_volume - kMenuMusicStep > 0.0f ? app.menu_volume - kMenuMusicStep : 0.0f;
    } else {
      app.menu_volume = app.menu_volume + kMenuMusicStep < 1.0f ? app.menu_volume + kMenuMusicStep : 1.0f;
    }
    return;
  }
  app.menu_music = 0;
  if ((app.flags & kAppMenuMusicOff) != 0 || save_loading()) return;
  app.menu_music = cue_play_row(CueParams{10, 255, 0.0f, 0}, kMenuMusicRow);
  app.menu_volume = 1.0f;
}

void game_hook_frame_update() {
  ++g_game_hooks.calls[9];
  GameApp& app = g_game_app;
  // 1-2.
  save_request_upkeep();
  game_level_group_update();
  game_stats_frame();
  if (!save_loading()) {
    // The ship control runs once the save's load has enabled it.
    game_ship_group_update();
    app.first_update = 1;
  }
  // 3.
  if (loading_overlay_update()) {
    ++app.overlay_frames;
    return;
  }
  // 4.
  if ((app.flags & kAppRestart) != 0) {
    play_reset_run(false);
    // The menu that asked for the restart (pause or failure) left the music
    // groups paused, and the failure's stopped clock may have paused them
    // too; the new run begins at once, without a count-in. Left paused, the
    // clock would wait for stems that never play.
    play_begin_play();
    game_damage_records_reset();
    g_player_shake[0] = 0.0f;
    g_player_shake[1] = 0.0f;
    app.flags &= static_cast<u8>(~kAppRestart);
  }
  // 5.
  const f32 aspect = display_aspect();
  if (std::fabs(aspect - g_game_settings.display_aspect) > 1.0f / 65536.0f) {
    app.flags |= kAppAspectChanged;
  } else {
    app.flags &= static_cast<u8>(~kAppAspectChanged);
  }
  g_game_settings.display_aspect = aspect;
  g_ui_layer_mask = static_cast<u8>((g_ui_layer_mask & ~1u) | ((g_play.play_flags & kPlayPaused) != 0 ? 0u : 1u));
  // 6. The input glue's upkeep: the controllers' profiles once the save
  // image is in memory.
  input_profiles_assign();
  game_camera_frame();
  // 7.
  screen_managers_open_front_end();
  // 8.
  game_menu_music_update();
  // 9.
  app.flags &= static_cast<u8>(~kAppMenuMusicFade);
  screen_managers_take_request();
  // 10.
  app.frame_counter = g_frame.frame_counter;
  screen_managers_update();
  app.top_screen = screen_managers_top();
  // 11. Bit 0 again: a screen's update may have let play go.
  if ((g_play.play_flags & kPlayPaused) == 0) g_ui_layer_mask |= kHudLayerPlay;
  hud_panels_update();
  chmap_update();
  game_back_sign_update();
  ui_sign_system_update();
  game_damage_records_update();
  turntable_update();
  ui_pointer_update();
  board_frame();
  // 12.
  for (u32 pass = 0; pass < 3; ++pass) game_type_handlers_update(pass);
}

void game_hook_frame_draw() {
  ++g_game_hooks.calls[10];
  if (loading_overlay_draw()) return;
  // The scenes' bursts read the camera as the frame's updates left it.
  game_fx_camera_update(g_scene_camera, &g_fx_game_camera);
  screen_managers_draw(nullptr);
  game_damage_records_draw();
  hud_panels_draw();
  ui_sign_system_draw();
  chmap_draw();
  turntable_draw();
  if (ui_pointer_shown()) ui_pointer_draw();
  // What the instances and nodes queue goes into the renderer's frame.
  if (g_renderer.current_layers == nullptr) return;
  game_type_handlers_draw();
  game_node_pool_draw(&g_game_node_pool);
}

void game_hook_shutdown() {
  note(11);
  loading_overlay_close();
  hud_viewer_close();
  hud_panels_release_pictures();
  for (MusicPlayer* player : {&g_song_music, &g_menu_music}) {
    bool playing = false;
    for (u32 h : player->stems.handles) playing = playing || h != 0;
    if (!playing) continue;
    music_stop_stems(&player->stems);
    plat::calllog_record("music_stop_stems");
  }
  game_type_handlers_shutdown();
  rend_halo_provider_set(nullptr);
  play_chart_renders_shutdown();
  stdmode_objects_meshes_release();
  // The top manager leaves: a song still playing ends (its line prints) and
  // its level goes.
  screen_managers_shutdown();
  song_report_print(run_report_stream());
  run_report_take_stderr();
  {
    char feedback[400];
    game_feedback_line(feedback, sizeof(feedback));
    std::fprintf(stderr, "%s\n", feedback);
  }
  {
    char show[480];
    play_show_line(show, sizeof(show));
    std::fprintf(stderr, "%s\n", show);
  }
  {
    char ship[448];
    ship_draw_line(ship, sizeof(ship));
    std::fprintf(stderr, "%s\n", ship);
    char field[320];
    if (play_field_picture_line(field, sizeof(field)) > 0) std::fprintf(stderr, "%s\n", field);
  }
  {
    char ticks[160];
    play_step_ticks_line(ticks, sizeof(ticks));
    std::fprintf(stderr, "%s\n", ticks);
  }
  save_wait_pending();
  boards_exit_line();
  game_level_group_shutdown_stop();
  char line[1024];
  chal_line(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
  chmap_line(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
  game_group_line(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
  screen_managers_line(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
  frontend_line(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
  option_screens_line(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
  latency_screens_line(line, sizeof(line));
  {
    const CalibrationDrawCounts& k = g_calibration_draw_counts;
    std::fprintf(stderr, "%s, video draws %u (markers %u: trails %u, start lines %u; beats %u, bursts %u)\n", line,
                 k.draws, k.markers, k.trails, k.start_markers, k.beats, k.bursts);
  }
  hud_panels_print_summary();
  turntable_counts_format(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
  if (g_asset_stream.state != kStreamIdle) {
    asset_stream_stop();
    asset_stream_wait();
    g_asset_stream.state = kStreamIdle;
  }
  cam_attach_controller(&g_scene_camera, nullptr);
  if (*rend_camera_controller_slot() == &g_camera_link) *rend_camera_controller_slot() = nullptr;
  const GameCommonCounts& refused = g_game_common_counts;
  std::fprintf(stderr,
               "zorvane: game: shut down after %u frame updates; refused %u key-list push(es), %u modifier(s), %u "
               "node block(s); %llu posed draw(s)\n",
               g_game_hooks.calls[9], refused.keylist_refused, refused.modifier_refused, refused.node_blocks_refused,
               static_cast<unsigned long long>(g_posed_draws));
  const EmitPacketCounts& packets = g_emit_packet_counts;
  char kinds[160];
  fx_kinds_line(kinds, sizeof(kinds));
  std::fprintf(stderr,
               "zorvane: particles: %llu definitions compiled, %llu without a permutation; packets %llu queued (%llu "
               "split), %llu dropped, %llu calls, %llu particles; start-up: %u registrations (%u presets, %u "
               "composites); pools: made %llu, spawned %llu, freed %llu, lights %llu, drawn %llu, packets %llu, "
               "replayed %llu; %s\n",
               static_cast<unsigned long long>(g_emit_def_counts.compiled),
               static_cast<unsigned long long>(g_emit_def_counts.unpermuted),
               static_cast<unsigned long long>(packets.queued), static_cast<unsigned long long>(packets.split),
               static_cast<unsigned long long>(packets.dropped),
               static_cast<unsigned long long>(g_fx_render_counts.calls),
               static_cast<unsigned long long>(g_fx_render_counts.indices), g_fx_startup.registrations,
               g_fx_startup.presets, g_fx_startup.composites, static_cast<unsigned long long>(g_fx_pool_counts.made),
               static_cast<unsigned long long>(g_fx_pool_counts.spawned),
               static_cast<unsigned long long>(g_fx_pool_counts.freed),
               static_cast<unsigned long long>(g_fx_pool_counts.lights),
               static_cast<unsigned long long>(g_fx_pool_counts.drawn),
               static_cast<unsigned long long>(g_fx_pool_counts.packets),
               static_cast<unsigned long long>(g_fx_pool_counts.replayed), kinds);
  scene_lights_line(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
  // The environments' star shells.
  env_shells_line(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
  // One line per scene type that registered over the run.
  for (u32 i = 0; i < g_scene_run_counts.count; ++i) {
    scene_type_line(i, line, sizeof(line));
    std::fprintf(stderr, "%s\n", line);
  }
}
