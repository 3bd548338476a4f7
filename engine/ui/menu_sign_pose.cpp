// The menu signs' posed bodies: each body's playback carries the sign's two
// pose callbacks, and the draw hook draws the body's model through them:
// the kind's clip sampled at time 0, the attachment bone turned by the
// body's orientation, the flaps and sliders by the body's pose records.
#include <cmath>

#include "engine/anim/pose.h"
#include "engine/core/arena.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/model.h"
#include "engine/render/procedural.h"
#include "engine/ui/menu_sign.h"

namespace {

Mat34 g_sign_pose_bones[kMenuSignPoseBones];

// The sign and body a context word names, or null.
MenuSign* sign_pose_target(u32 context, u32* body) {
  MenuSignPool& p = g_menu_signs;
  const u32 index = context >> 1;
  *body = context & 1u;
  if (p.signs == nullptr || index >= p.live) return nullptr;
  MenuSign* s = &p.signs[index];
  return s->state != 0 && *body < s->kind->bodies ? s : nullptr;
}

// The parent list of the model's hierarchy (1-based, 0 a root) and its
// node count; null without a hierarchy.
const u16* sign_pose_parents(const ModelAsset* model, u32* count) {
  *count = 0;
  if (model == nullptr || model->hierarchy.none()) return nullptr;
  const u16* h = model->hierarchy.get(2);
  if (h == nullptr) return nullptr;
  const u32 g = h[0];
  const u16* head = model->hierarchy.get(u64{g} + 2);
  if (head == nullptr) return nullptr;
  const u32 l = head[g + 1];
  const u16* all = model->hierarchy.get(u64{g} + 2 + l);
  if (all == nullptr) return nullptr;
  *count = l;
  return all + g + 2;
}

// A bone's height above the attachment bone, its matrices composed through
// the model's hierarchy.
f32 sign_pose_height(const u16* parents, u32 count, const Mat34* bones, u32 bone, u32 attachment) {
  Mat34 m{};
  Mat34 a{};
  anim_bone_model_matrix(bone, &m, parents, bones, count);
  anim_bone_model_matrix(attachment, &a, parents, bones, count);
  return math_mat34_inverse_transform_point(a, Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}).y;
}

}  // namespace

void ui_sign_model_pose_source(MenuSignModel* model) {
  model->skeleton = nullptr;
  model->clip = nullptr;
  const ModelAsset* m = model->model;
  if (m == nullptr || m->layers.none()) return;
  const void* skeleton = m->layers.get(sizeof(SkeletonHead));
  if (skeleton == nullptr || anim_skeleton_bones(skeleton) == 0) return;
  model->skeleton = skeleton;
  if (m->layer_count == 0 || m->clips.none()) return;
  const ArenaRef<u8>* clips = m->clips.get(1);
  const u8* clip = clips != nullptr && !clips[0].none() ? clips[0].get(sizeof(PoseClipHead)) : nullptr;
  if (clip != nullptr && anim_pose_clip_accepted(clip)) model->clip = reinterpret_cast<const AnimClipHead*>(clip);
}

void ui_sign_body_playback_init(MenuSign* s, u32 body) {
  static const void* const kSignPoseCallbacks[2] = {reinterpret_cast<const void*>(&ui_sign_layer_pose),
                                                    reinterpret_cast<const void*>(&ui_sign_layer_matrices)};
  math_playback_init(&s->bodies[body].layer, kSignPoseCallbacks, g_menu_signs.models[s->kind_index].clip);
}

Mat34 ui_sign_attachment_turn(const MenuSign* s, u32 body) {
  // The model's frame mirrors x and z (the world rows' -s, s, -s): the
  // orientation seen from it is half a turn about y away.
  const Vec4 q = s->bodies[body].attachment;
  return math_quat_to_mat34(Quat{-q.x, q.y, -q.z, q.w});
}

void ui_sign_layer_pose(BoneTransform* out, const void* skeleton, const AnimLayer* layer, f32, u32 context) {
  u32 body = 0;
  const MenuSign* s = sign_pose_target(context, &body);
  const u32 n = anim_skeleton_bones(skeleton);
  if (layer != nullptr && layer->clip != nullptr) anim_layer_pose_default(out, skeleton, layer, 0.0f, context);
  if (s == nullptr) return;
  const MenuSignModel& model = g_menu_signs.models[s->kind_index];
  const MenuSignBody& b = s->bodies[body];
  const u32 attachment = model.bones[s->kind->attachment];
  if (attachment < n) {
    const Vec4 e = math_mat34_to_euler(ui_sign_attachment_turn(s, body));
    out[attachment].rotation = Vec4{e.x, e.y, e.z, 0.0f};
  }
  for (u32 i = 0; i < s->kind->bone_count && i < kMenuSignMaxBones; ++i) {
    const u32 bone = model.bones[i];
    if (bone >= n || b.pose[i].op == 0) continue;
    if (b.pose[i].op == 1) {
      out[bone].rotation = Vec4{0.0f, 0.0f, b.pose[i].value, 0.0f};
    } else {
      out[bone].translation.y += b.pose[i].value - model.rest_y[i];
    }
  }
}

void ui_sign_layer_matrices(Mat34* bones, const void* skeleton, const AnimLayer* layer, f32 time, u32 context) {
  const u32 n = anim_skeleton_bones(skeleton);
  if (n == 0) return;
  UpwardScope keep;
  auto* pose = static_cast<BoneTransform*>(mem_up_try(&g_arena, sizeof(BoneTransform) * n, 16));
  if (pose == nullptr) {
    ++g_pose_stats.scratch_refused;
    return;
  }
  for (u32 i = 0; i < n; ++i) pose[i] = BoneTransform{{1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  ui_sign_layer_pose(pose, skeleton, layer, time, context);
  anim_build_bone_matrices(skeleton, bones, pose);
  u32 body = 0;
  MenuSign* s = sign_pose_target(context, &body);
  if (s == nullptr || s->kind_index != 3 || body != 0) return;
  const MenuSignModel& model = g_menu_signs.models[3];
  u32 count = 0;
  const u16* parents = sign_pose_parents(model.model, &count);
  const u32 attachment = model.bones[s->kind->attachment];
  if (parents == nullptr || count > n || model.bones[3] >= count || model.bones[5] >= count || attachment >= count) return;
  s->opening = sign_pose_height(parents, count, bones, model.bones[3], attachment);
  s->opening_velocity = sign_pose_height(parents, count, bones, model.bones[5], attachment);
}

u32 ui_sign_bodies_draw(MenuSign* s, u32 index) {
  const MenuSignModel& model = g_menu_signs.models[s->kind_index];
  u32 drawn = 0;
  for (u32 b = 0; b < s->kind->bodies; ++b) {
    MenuSignBody& body = s->bodies[b];
    if (body.node == nullptr) continue;
    const u32 n = model.skeleton != nullptr ? anim_skeleton_bones(model.skeleton) : 0;
    if (n == 0 || n > kMenuSignPoseBones) {
      ++g_menu_sign_counts.bodies_unposed;
      continue;
    }
    const Mat34 root = math_mat34_mul(body.transform, math_mat34_invert_ortho(ui_sign_attachment_turn(s, b)));
    AnimState state{1, {{&body.layer, 0.0f, 1.0f}}};
    if (rend_model_draw_posed(nullptr, model.model, 0, root, &state, g_sign_pose_bones, 0, index << 1 | b) == 0) {
      ++g_menu_sign_counts.bodies_unposed;
      continue;
    }
    ++body.drawn;
    ++g_menu_sign_counts.bodies_posed;
    ++drawn;
  }
  return drawn;
}
