/*
 * Draws a rigged model from assets it looks up again on each call. The slot table gives a name
 * hash per clip and the model gives the clip data; both are gathered into arrays under one index,
 * resolved into a clip map for rig A, and handed to the posed draw. A failed lookup, layer or
 * skeleton check ends the call before anything is drawn.
 */
#include "game/screens/frontend_rig.h"

#include "engine/anim/pose.h"
#include "engine/anim/rigs.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/core/arena_ref.h"
#include "engine/gfx/model.h"

namespace {

// The rigged model and the clip slots that name its clips, under their
// fixed keys ("MODL" 3 and "SLOT" 1).
constexpr u64 kFrontendRigModel = 0x4D4F444C00000003ull;
constexpr u64 kFrontendRigSlots = 0x534C4F5400000001ull;
constexpr u32 kFrontendRigTypeModel = 15;
constexpr u32 kFrontendRigTypeSlots = 19;
constexpr u32 kFrontendRigMaxBones = 64;
constexpr u32 kFrontendRigMaxClips = 64;
constexpr u32 kFrontendRigSeed = 0x2F6B1D35u;

// The item of a key when it is in memory and was not refused.
u8* frontend_rig_item(u64 key, u32 type) {
  // The key's low half is the id and its high half the tag: 0x4D4F444C00000003 splits into 3 and
  // 0x4D4F444C.
  const ItemHandle h = asset_find_handle(&g_level_scope, static_cast<u32>(key), static_cast<u32>(key >> 32), type);
  if (h == 0) return nullptr;
  const TypeTable* table = asset_handle_type_table(&g_level_scope, h);
  if (table == nullptr || dtype_refused(table, asset_handle_item_index(h))) return nullptr;
  return asset_handle_item(h, 0, &g_level_scope);
}

Mat34 g_frontend_rig_bones[kFrontendRigMaxBones];

}  // namespace

const ModelAsset* frontend_rig_model() {
  return reinterpret_cast<const ModelAsset*>(frontend_rig_item(kFrontendRigModel, kFrontendRigTypeModel));
}

bool frontend_rig_draw(f32 t) {
  const ModelAsset* model = frontend_rig_model();
  const u8* slots = frontend_rig_item(kFrontendRigSlots, kFrontendRigTypeSlots);
  if (model == nullptr || slots == nullptr || model->layers.none()) return false;
  const u32 bones = anim_skeleton_bones(model->layers.get(sizeof(SkeletonHead)));
  // g_frontend_rig_bones holds 64 matrices, so a skeleton of 64 bones passes and one of 65 is
  // refused.
  if (bones == 0 || bones > kFrontendRigMaxBones) return false;
  // Row i of the slots names clip i of the model's clip table.
  u32 count = model->layer_count < slots[0] ? model->layer_count : slots[0];
  // slots[0] is a byte and can reach 255, while the two arrays below hold 64 entries: 100 clips
  // under 200 slots give 100, cut here to 64.
  if (count > kFrontendRigMaxClips) count = kFrontendRigMaxClips;
  const ArenaRef<u8>* table = model->clips.get(count);
  if (table == nullptr) return false;
  u32 hashes[kFrontendRigMaxClips];
  const AnimClipHead* clips[kFrontendRigMaxClips];
  for (u32 i = 0; i < count; ++i) {
    hashes[i] = core_load<ClipSlotRow>(slots + kClipSlotRowsAt + sizeof(ClipSlotRow) * i).name_hash;
    // A missing clip stays as a null entry, so index i still pairs a clip with its own hash.
    clips[i] = table[i].none() ? nullptr : reinterpret_cast<const AnimClipHead*>(table[i].get(sizeof(PoseClipHead)));
  }
  RigInstance rig;
  anim_rig_instance_init(&rig, RigKind::kA, kFrontendRigSeed);
  rig.clips = clips;
  rig.clip_count = count;
  anim_rig_resolve_clips(RigKind::kA, hashes, count, rig.clip_map);
  const Mat34 root{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, -0.5f}, {0.0f, 0.0f, 1.0f, 8.0f}}};
  return anim_rig_draw(nullptr, model, 0, root, &rig, g_frontend_rig_bones, t, false) > 0;
}
