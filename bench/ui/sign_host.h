#pragma once
// The sign system's host for the UI benches: one node for every sign, a
// 1280 x 720 view through the identity camera, the four kinds' models from
// `g_models` (the caller fills them) with each listed bone at its index and
// kind 3's sliders at their rest heights, and one row text for every line.
#include "engine/core/math/vec.h"
#include "engine/gfx/model.h"
#include "engine/ui/menu_sign.h"

namespace signhost {

inline const ModelAsset* g_models[4];
inline u8 g_nodes[16];
inline u8 g_flags = 0;
inline const u32 kKinds[4] = {0, 1, 2, 3};

inline void* take(const ModelAsset*, const Mat34&) { return g_nodes; }
inline void give(void*) {}
inline void move(void*, const Mat34&) {}
inline void view(MenuSignView* v) {
  v->camera_to_world = math_mat34_identity();
  v->fx = 1.0f;
  v->fy = 0.5625f;
  v->width = 1280;
  v->height = 720;
}
inline bool model(u64 key, const u32*, u32 count, MenuSignModel* out) {
  for (u32 k = 0; k < 4; ++k) {
    if (kMenuSignKindTable[k].model_key != key) continue;
    out->model = g_models[k];
    for (u32 i = 0; i < count; ++i) {
      out->bones[i] = static_cast<u16>(i);
      out->rest_y[i] = k == 3 ? (i == 1 || i == 6 ? 1.1f : i == 5 ? 1.0f : i == 3 ? -0.8f : -0.9f) : 0.0f;
    }
    return true;
  }
  return false;
}
inline const char* text(u32) { return "OPTIONS"; }
inline const MenuSignHostOps kHost = {take, give, move, &g_flags, view, model, nullptr, text};

}  // namespace signhost
