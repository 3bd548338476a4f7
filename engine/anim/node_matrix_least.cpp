/*
 * Composes a node's rest pose into model space. One hierarchy block holds the counts, the parent
 * links and, behind them, the rest matrices, so each count is read and bounded before the larger
 * span it sizes is resolved. The walk then multiplies ancestors in from the left until a link of
 * 0.
 */
#include "engine/anim/node_matrix_least.h"

#include "engine/core/bits.h"

bool anim_node_model_matrix(u32 node_id, const ModelAsset* model, Mat34* out) {
  if (model == nullptr || out == nullptr || model->hierarchy.none()) return false;
  const u16* h = model->hierarchy.get(2);
  if (h == nullptr) return false;
  const u32 g = h[0];
  const u16* head = model->hierarchy.get(u64{g} + 2);
  if (head == nullptr) return false;
  const u32 l = head[g + 1];
  const u32 node = node_id & 0xFFFFu;
  if (node >= l) return false;
  const u64 parents_at = u64{g} + 2;
  const u16* all = model->hierarchy.get(parents_at + l);
  if (all == nullptr) return false;
  const u16* parents = all + parents_at;
  const u64 words = core_align_up<u64>(u64{model->hierarchy.offset} + 2 * (parents_at + l), 4);
  // The matrices start on a 16-byte arena offset: g = 1 and l = 3 at offset 256 give 268, then
  // 280, rounded up to 288.
  const u64 at = core_align_up<u64>(words + 4 * u64{l} + 4 * u64{g > 0 ? g - 1 : 0}, 16);
  if (at + 48 * u64{l} > 0xFFFFFFFFu) return false;
  const Mat34* poses = ArenaRef<Mat34>{static_cast<u32>(at)}.get(l);
  if (poses == nullptr) return false;
  // Up the parent chain; a parent is node p - 1, 0 a root. A chain longer
  // than the node count has a loop.
  Mat34 m = poses[node];
  u32 p = parents[node];
  for (u32 steps = 0; p != 0; ++steps) {
    if (p - 1 >= l || steps >= l) return false;
    m = math_mat34_mul(poses[p - 1], m);
    p = parents[p - 1];
  }
  *out = m;
  return true;
}
