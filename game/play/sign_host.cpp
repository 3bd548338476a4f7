#include "game/play/sign_host.h"

#include <cmath>

#include "engine/anim/pose.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/core/window.h"
#include "engine/gfx/model.h"
#include "engine/ui/menu_sign.h"
#include "engine/ui/level/string_table.h"
#include "game/play/game_marks.h"
#include "game/play/game_module.h"
#include "game/play/type_handlers.h"

u8 g_game_mode_flags = 0;

namespace {

// A node that keeps the body's model and matrix: the sign system draws its
// bodies posed itself (through their pose callbacks), so the node takes no
// matrix block and the node pool's own draw passes it by.
void* sign_host_node_take(const ModelAsset* model, const Mat34& matrix) {
  GameNode* node = game_node_pool_take_item(&g_game_node_pool, nullptr, matrix);
  if (node != nullptr) node->model = model;
  return node;
}

void sign_host_node_give(void* node) { game_node_pool_free(&g_game_node_pool, static_cast<GameNode*>(node)); }

void sign_host_node_move(void* node, const Mat34& matrix) {
  auto* n = static_cast<GameNode*>(node);
  n->matrix = matrix;
  if (n->block != nullptr) {
    n->block[1] = n->block[0];
    n->block[0] = matrix;
  }
}

void sign_host_view(MenuSignView* out) {
  out->camera_to_world = g_scene_camera.world;
  const f32 fov = g_scene_camera.fov > 0.0f ? g_scene_camera.fov : 0.8f;
  const u32 w = g_main_window.width != 0 ? g_main_window.width : 1280;
  const u32 h = g_main_window.height != 0 ? g_main_window.height : 720;
  out->fy = std::tan(0.5f * fov);
  out->fx = out->fy * static_cast<f32>(w) / static_cast<f32>(h);
  out->width = w;
  out->height = h;
}

// The model item behind the key (aliases, then its link), and each listed
// bone by {hash, the model's name word}: its index and rest height.
bool sign_host_kind_model(u64 key, const u32* hashes, u32 count, MenuSignModel* out) {
  const AssetScope* s = &g_level_scope;
  const ItemHandle h = asset_find_linked_type15(key);
  RecordRef a;
  RecordRef b;
  if (h == 0 || !dtype_handle_record(s, h, 0, &a) || !a.has(0, sizeof(ModelAsset))) return false;
  if (!dtype_handle_record(s, h, 1, &b) || !b.has(0, 24)) return false;
  const auto* model = reinterpret_cast<const ModelAsset*>(a.data);
  for (u32 i = 0; i < count && i < kMenuSignMaxBones; ++i) {
    const ItemHandle node = dtype_resolve(s, asset_key(hashes[i], b.get<u32>(8)), kAnyType);
    const u16 index = node != 0 ? dtype_aux_index(s, node) : 0xFFFF;
    Mat34 m{};
    if (index == 0xFFFF || !anim_node_model_matrix(index, model, &m)) return false;
    out->bones[i] = index;
    out->rest_y[i] = m.r[1].w;
  }
  out->model = model;
  return true;
}

void sign_host_mark(const u64* keys, u32 count, u32 mask, void* masks) {
  ItemHandle items[kMenuSignKinds];
  u32 n = 0;
  for (u32 k = 0; k < count && k < kMenuSignKinds; ++k) {
    const ItemHandle h = asset_find_linked_type15(keys[k]);
    if (h != 0) items[n++] = h;
  }
  game_or_mask_closure(items, n, mask, static_cast<GroupLayoutMasks*>(masks));
}

const char* sign_host_text(u32 row) { return text_string_get(row); }

const MenuSignHostOps kGameSignHost = {sign_host_node_take, sign_host_node_give, sign_host_node_move,
                                       &g_game_mode_flags,  sign_host_view,      sign_host_kind_model,
                                       sign_host_mark,      sign_host_text};

}  // namespace

void game_sign_host_install() { ui_sign_host_set(&kGameSignHost); }
