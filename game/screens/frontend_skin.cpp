/*
 * Draws a model whose movement comes from another model's clip. The skinned model is looked up by
 * its own key, the clip is borrowed from the model that frontend_rig_model returns, and both must
 * be present before anything is drawn. The clip is wrapped in one playback layer at time t, and a
 * single instance carries it to the renderer with a fixed root.
 */
#include "game/screens/frontend_skin.h"

#include "engine/anim/pose.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/core/arena_ref.h"
#include "engine/core/math/curves.h"
#include "engine/gfx/model.h"
#include "engine/render/procedural.h"
#include "game/screens/frontend_rig.h"

namespace {

// The skinned model ("MODL" 8) and where it stands, beside the rigged one.
constexpr u64 kFrontendSkinModel = 0x4D4F444C00000008ull;
constexpr u32 kFrontendSkinTypeModel = 15;
const Mat34 kFrontendSkinRoot{{{1.0f, 0.0f, 0.0f, 2.5f}, {0.0f, 1.0f, 0.0f, -0.5f}, {0.0f, 0.0f, 1.0f, 8.0f}}};

const ModelAsset* frontend_skin_model() {
  const ItemHandle h = asset_find_handle(&g_level_scope, static_cast<u32>(kFrontendSkinModel),
                                         static_cast<u32>(kFrontendSkinModel >> 32), kFrontendSkinTypeModel);
  if (h == 0) return nullptr;
  const TypeTable* table = asset_handle_type_table(&g_level_scope, h);
  if (table == nullptr || dtype_refused(table, asset_handle_item_index(h))) return nullptr;
  return reinterpret_cast<const ModelAsset*>(asset_handle_item(h, 0, &g_level_scope));
}

}  // namespace

bool frontend_skin_draw(f32 t) {
  const ModelAsset* model = frontend_skin_model();
  const ModelAsset* rigged = frontend_rig_model();
  if (model == nullptr || model->layer_count == 0 || model->layers.none() || rigged == nullptr ||
      rigged->layer_count == 0 || rigged->clips.none()) {
    return false;
  }
  // A skeleton with no bones counts as refused. There is no upper limit as in frontend_rig_draw,
  // because no fixed bone array is filled here.
  if (anim_skeleton_bones(model->layers.get(sizeof(SkeletonHead))) == 0) return false;
  // The rigged model's first clip, the body's lift, as the one layer.
  const ArenaRef<u8>* clips = rigged->clips.get(1);
  const u8* clip = clips != nullptr && !clips[0].none() ? clips[0].get(sizeof(PoseClipHead)) : nullptr;
  if (clip == nullptr || !anim_pose_clip_accepted(clip)) return false;
  AnimLayer layer;
  math_playback_init(&layer, kAnimDefaultSamplers, reinterpret_cast<const AnimClipHead*>(clip));
  // state points at layer and instance at state, so all three have to outlive the draw call below.
  const AnimState state{1, {AnimLayerEntry{&layer, t, 1.0f}}};
  ModelInstance instance{};
  instance.root = kFrontendSkinRoot;
  instance.root2 = kFrontendSkinRoot;
  instance.layer_state = &state;
  gfx_model_draw_instances(model, 0, &instance, 1, nullptr, 0xFF);
  return true;
}
