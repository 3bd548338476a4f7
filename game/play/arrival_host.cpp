#include "game/play/arrival_host.h"

#include <algorithm>
#include <cmath>

#include "engine/anim/pose.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/batches/mesh_parts.h"
#include "engine/core/arena.h"
#include "engine/core/math/curves.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/model.h"
#include "engine/render/procedural.h"
#include "game/modes/arrival_sequence.h"
#include "game/modes/mode_effects.h"
#include "game/play/play_timeline.h"
#include "game/play/song_play.h"

namespace {

constexpr u32 kSetPieceModelType = 15;
constexpr u32 kSetPiecePartsTag = 0x53545250u;  // "PRTS"
constexpr u32 kSetPiecePartBytes = 8;
constexpr u32 kSetPieceModelLayer = 247;  // the level modes' models
constexpr u32 kSetPieceKnownModels = 8;

// The models handed out, with their items, so that a part lookup by model
// finds the model's second record. A model handed out again is the newest
// once more and a new one takes the place of the one handed out longest
// ago, so a part lookup right after a model's lookup finds it however many
// models were handed out before it.
struct SetPieceKnownModel {
  const ModelAsset* model;
  u32 item;
  u32 used;  // the hand-out count when it was last handed out; 0 free
};
SetPieceKnownModel g_setpiece_known[kSetPieceKnownModels];
u32 g_setpiece_known_uses = 0;

u32 setpiece_item_of(const ModelAsset* model) {
  for (const SetPieceKnownModel& k : g_setpiece_known) {
    if (k.model == model && model != nullptr) return k.item;
  }
  return 0;
}

// Records `model` (item `item`) as handed out now.
void setpiece_known_use(const ModelAsset* model, u32 item) {
  SetPieceKnownModel* slot = &g_setpiece_known[0];
  for (SetPieceKnownModel& k : g_setpiece_known) {
    if (k.model == model) {
      slot = &k;
      break;
    }
    if (k.used < slot->used) slot = &k;
  }
  *slot = SetPieceKnownModel{model, item, ++g_setpiece_known_uses};
}

bool setpiece_find_part(const ModelAsset* model, u32 name_hash, SetPiecePartRecord* out) {
  const u32 item = setpiece_item_of(model);
  return item != 0 && play_setpiece_find_part_in(item, name_hash, out);
}

// The level modes hand their own draw context (their play view) with each
// model draw; the model draw's context is a different record (an instance
// list and a draw set). Each draw here carries its placement in its records,
// so the model draw gets no context: one identity instance into the frame's
// draw set. Passing the view through read its fields as an instance list.
void setpiece_draw_model(const void*, const ModelAsset* model, const Mat34& at, u32 mask) {
  const u32 meshes = gfx_model_part_meshes(model, 0);
  if (meshes == 0) return;
  UpwardScope keep;
  auto* records = static_cast<ModelDrawRecord*>(mem_up_try(&g_arena, sizeof(ModelDrawRecord) * u64{meshes}, 16));
  if (records == nullptr) return;
  // The mask holds the shown parts; the masked emission skips the groups
  // whose bits it is given.
  const u32 count = gfx_model_emit_nodes_masked(model, 0, records, at, nullptr, kSetPieceModelLayer, ~mask);
  gfx_dispatch_item_runs(count, records, kSetPieceModelLayer, nullptr, 0);
}

// The bones of the posed draw under way, which its one layer copies into
// the draw's own array (the layer's matrix callback sees no caller data).
const Mat34* g_setpiece_posed_bones = nullptr;
u32 g_setpiece_posed_count = 0;

void setpiece_posed_matrices(Mat34* bones, const void* skeleton, const AnimLayer*, f32, u32) {
  const u32 n = std::min(anim_skeleton_bones(skeleton), g_setpiece_posed_count);
  for (u32 i = 0; i < n && g_setpiece_posed_bones != nullptr; ++i) bones[i] = g_setpiece_posed_bones[i];
}

u32 setpiece_draw_model_posed(const void*, const ModelAsset* model, const Mat34& at, const Mat34* bones,
                              u32 count) {
  static const void* const kPosedCallbacks[2] = {nullptr, reinterpret_cast<const void*>(&setpiece_posed_matrices)};
  if (model == nullptr || bones == nullptr || model->layers.none()) return 0;
  const u8* skeleton = model->layers.get(sizeof(SkeletonHead));
  if (skeleton == nullptr || count == 0 || anim_skeleton_bones(skeleton) != count) return 0;
  UpwardScope keep;
  auto* scratch = static_cast<Mat34*>(mem_up_try(&g_arena, sizeof(Mat34) * u64{count}, 16));
  if (scratch == nullptr) return 0;
  AnimLayer layer;
  math_playback_init(&layer, kPosedCallbacks, nullptr);
  const AnimState state{1, {AnimLayerEntry{&layer, 0.0f, 1.0f}}};
  g_setpiece_posed_bones = bones;
  g_setpiece_posed_count = count;
  const u32 drawn = rend_model_draw_posed(nullptr, model, 0, at, &state, scratch, 0, 0);
  g_setpiece_posed_bones = nullptr;
  g_setpiece_posed_count = 0;
  return drawn;
}

// The index of a model's named node in its skeleton (its key is {hash,
// the model's key high word from its column-1 record}, its auxiliary value
// the index); 0xFFFF when the level has no such node.
u32 setpiece_node_index(u32 item, u32 hash) {
  RecordRef b;
  if (item == 0 || !dtype_handle_record(&g_level_scope, item, 1, &b) || !b.has(0, 24)) return 0xFFFF;
  const ItemHandle h = dtype_resolve(&g_level_scope, asset_key(hash, b.get<u32>(8)), kAnyType);
  return h != 0 ? dtype_aux_index(&g_level_scope, h) : 0xFFFFu;
}

// The stored pose copied, the named nodes replaced (a node under another
// node takes its matrix relative to its parent's stored place), then the
// mesh parts for one instance at the two transforms, on every pass but the
// fourth (the level modes' models).
u32 setpiece_draw_mesh_parts(const void*, const ModelAsset* model, const Mat34& current, const Mat34& previous,
                             const u32* hashes, const Mat34* nodes, u32 count) {
  if (model == nullptr) return 0;
  u32 n = 0;
  const Mat34* stored = gfx_model_poses(model, &n);
  UpwardScope keep;
  const Mat34* pose = stored;
  if (stored != nullptr && n > 0 && count > 0 && hashes != nullptr && nodes != nullptr) {
    auto* posed = static_cast<Mat34*>(mem_up_try(&g_arena, sizeof(Mat34) * u64{n}, 16));
    if (posed == nullptr) return 0;
    for (u32 i = 0; i < n; ++i) posed[i] = stored[i];
    u32 first = 0;
    u32 nodes_in = 0;
    const u16* parents = gfx_model_parents(model, &first, &nodes_in);
    const u32 item = setpiece_item_of(model);
    for (u32 k = 0; k < count; ++k) {
      const u32 i = setpiece_node_index(item, hashes[k]);
      if (i >= n || parents == nullptr || i >= nodes_in) {
        ++g_setpiece_counts.nodes_missing;
        continue;
      }
      Mat34 parent;
      const u32 p = parents[i];
      posed[i] = p == 0 || !anim_node_model_matrix(p - (first + 1), model, &parent)
                     ? nodes[k]
                     : math_mat34_mul(math_mat34_inverse(parent), nodes[k]);
    }
    pose = posed;
  }
  ModelRecordInstance instance{};
  instance.pass_mask = static_cast<u8>(kSetPieceModelLayer);
  instance.current = current;
  instance.previous = previous;
  ModelDrawContext context{nullptr, &instance, 1};
  return batch_emit_mesh_parts(model, 0, &context, 0xFF, pose, 0, 0);
}

bool setpiece_half_speed() { return modifier_nibble(g_play.modifiers.high, 4) != 0; }
f32 setpiece_steps_per_second() { return g_play.steps_per_second; }
bool setpiece_push_cue(void* timeline, u32 cue, const f32* position3, f32 end, f32 gain) {
  return timeline != nullptr &&
         play_timeline_push_cue_ending_at(static_cast<SoundTimeline*>(timeline), cue, position3, end, gain);
}

// A part trail: one packet per emitter of its kind's list (the level
// modes' emitter lists, game/modes mode_effects.h) over the box of the
// trail's translations.
void setpiece_part_trail(const void*, u8 kind, const Mat34* transforms, u32 count, u32 seed) {
  g_setpiece_counts.trail_packets += mode_part_trail_emit(kind, transforms, count, seed);
}

// A named node of a model: its key is {hash, the model's key high word
// from its column-1 record}, its auxiliary value the node's index in the
// model's hierarchy.
bool setpiece_node_bind(u64 key, u32 hash, Mat34* out) {
  u32 item = 0;
  const ModelAsset* model = play_setpiece_model(key, &item);
  RecordRef b;
  if (model == nullptr || !dtype_handle_record(&g_level_scope, item, 1, &b) || !b.has(0, 24)) return false;
  const ItemHandle h = dtype_resolve(&g_level_scope, asset_key(hash, b.get<u32>(8)), kAnyType);
  const u16 node = h != 0 ? dtype_aux_index(&g_level_scope, h) : 0xFFFF;
  return node != 0xFFFF && anim_node_model_matrix(node, model, out);
}

// The box of a model's first geometry (type 14: centre at +80, half-extents
// at +96).
bool setpiece_model_box(u64 key, f32* centre3, f32* half3) {
  const ModelAsset* model = play_setpiece_model(key, nullptr);
  if (model == nullptr || model->geometry_count == 0) return false;
  const ArenaRef<u8>* table = model->geometries.get(model->geometry_count);
  const u8* g = table != nullptr && !table[0].none() ? table[0].get(112) : nullptr;
  if (g == nullptr) return false;
  for (u32 c = 0; c < 3; ++c) {
    centre3[c] = core_load<f32>(g + 80 + 4 * c);
    half3[c] = core_load<f32>(g + 96 + 4 * c);
  }
  return true;
}

}  // namespace

const ModelAsset* play_setpiece_model(u64 key, u32* item) {
  const AssetScope* s = &g_level_scope;
  const ItemHandle h = dtype_resolve(s, asset_resolve_alias(key, s), kSetPieceModelType);
  RecordRef r;
  if (h == 0 || !dtype_handle_record(s, h, 0, &r) || !r.has(0, sizeof(ModelAsset))) return nullptr;
  const auto* model = reinterpret_cast<const ModelAsset*>(r.data);
  if (item != nullptr) *item = h;
  setpiece_known_use(model, h);
  return model;
}

bool play_setpiece_find_part_in(u32 item, u32 name_hash, SetPiecePartRecord* out) {
  const AssetScope* s = &g_level_scope;
  RecordRef a;
  RecordRef b;
  if (!dtype_handle_record(s, item, 0, &a) || !a.has(0, sizeof(ModelAsset))) return false;
  if (!dtype_handle_record(s, item, 1, &b) || !b.has(0, 24)) return false;
  // Column 1: 24 bytes, the material, geometry and clip keys, the node words.
  const u64 lists = 24 + 8 * (u64{a.get<u16>(6)} + a.get<u16>(4) + a.get<u8>(1));
  const u64 table = lists + 4 * u64{b.get<u16>(6)};
  if (!b.has(table, 8) || b.get<u32>(static_cast<u32>(table)) != kSetPiecePartsTag) return false;
  const u32 count = b.get<u32>(static_cast<u32>(table + 4));
  if (!b.has(table + 8, u64{count} * kSetPiecePartBytes)) return false;
  for (u32 i = 0; i < count; ++i) {
    const u32 at = static_cast<u32>(table + 8 + u64{i} * kSetPiecePartBytes);
    if (b.get<u32>(at) != name_hash) continue;
    *out = SetPiecePartRecord{name_hash, b.get<u8>(at + 4), b.get<u8>(at + 5), b.get<u8>(at + 6), 0};
    return true;
  }
  return false;
}

void play_arrival_host_install() {
  for (SetPieceKnownModel& k : g_setpiece_known) k = SetPieceKnownModel{};
  g_setpiece_known_uses = 0;
  g_setpiece_ops = SetPieceOps{.model = play_setpiece_model,
                               .find_part = setpiece_find_part,
                               .full_mask = nullptr,
                               .draw_model = setpiece_draw_model,
                               .draw_model_posed = setpiece_draw_model_posed,
                               .draw_mesh_parts = setpiece_draw_mesh_parts,
                               .part_trail = setpiece_part_trail,
                               .half_speed = setpiece_half_speed,
                               .steps_per_second = setpiece_steps_per_second,
                               .push_cue_ending_at = setpiece_push_cue,
                               .node_bind = setpiece_node_bind,
                               .model_box = setpiece_model_box};
}
