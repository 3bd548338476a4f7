#include "game/environments/scene_attachments.h"

#include <cstdio>
#include <cstring>

#include "engine/anim/pose.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/gfx/model.h"

namespace {

// The model-space translation of the model's node keyed {hash, high}, or
// false when the key names no node or the model's tables do not hold it.
bool attachment_node(const ModelAsset* model, u32 hash, u32 high, f32* out3) {
  if (model == nullptr) return false;
  const ItemHandle h = dtype_resolve(&g_level_scope, asset_key(hash, high), kAnyType);
  const u16 node = dtype_aux_index(&g_level_scope, h);
  if (h == 0 || node == 0xFFFF) return false;
  Mat34 m;
  if (!anim_node_model_matrix(node, model, &m)) return false;
  out3[0] = m.r[0].w;
  out3[1] = m.r[1].w;
  out3[2] = m.r[2].w;
  return true;
}

void attachment_fill(SceneAttachment* a, u64 key, const RecordRef& r) {
  *a = SceneAttachment{};
  const u64 own = r.get<u64>(0);
  const ItemHandle model = own != 0 ? asset_find_linked_type15(own) : 0;
  const auto* m = model != 0 ? reinterpret_cast<const ModelAsset*>(asset_handle_item(model, 0, &g_level_scope)) : nullptr;
  a->actor_model = m;
  a->model_item = m != nullptr ? model : 0;
  a->emitter = asset_find_type24_item(key);
  const u32 high = asset_key_high(asset_resolve_alias(key, &g_level_scope));
  u8 n = 0;
  while (n < 4 && attachment_node(m, kAttachmentNodeBase + '1' + n, high, a->points[n])) ++n;
  a->point_count = n;
  attachment_node(m, kAttachmentAnchorNode, high, a->offset);
  f32 depth[3];
  a->depth_factor = attachment_node(m, kAttachmentDepthNode, high, depth) ? depth[2] : a->offset[2];
  a->scale = r.get<f32>(8);
  a->preset = r.get<u8>(17);
  a->byte18 = r.get<u8>(18);
  a->byte16 = r.get<u8>(16);
  a->flags = static_cast<u8>((r.get<u8>(15) != 0 ? 0x01 : 0) | (r.get<u8>(12) != 0 ? 0x02 : 0) |
                             (r.get<u8>(13) != 0 ? 0x04 : 0) | (r.get<u8>(19) != 0 ? 0x08 : 0) |
                             (r.get<u8>(14) != 0 ? 0x10 : 0));
}

// The floats a record and its model give become the lane actors' depths,
// the fire events' and beat objects' leads and the timed items' ends, and
// those become texture places and counts (integers) when drawn: a NaN, an
// infinity or a value past this bound refuses the record. The scale sizes
// the actor's model: one past 1/1024 to 1024 (or not above 0) is damage,
// not a size.
constexpr f32 kAttachmentFloatLimit = 1.0e6f;
constexpr f32 kAttachmentScaleLow = 1.0f / 1024.0f;
constexpr f32 kAttachmentScaleHigh = 1024.0f;
// The record's flag bytes: each is 0 or 1.
constexpr u32 kAttachmentFlagBytes[] = {12, 13, 14, 15, 19};

struct AttachmentFault {
  const char* what;  // null when the record holds together
  f32 value;
  f32 low;
  f32 high;
};

bool attachment_in(f32 v, f32 low, f32 high) { return v >= low && v <= high; }

// Why the attachment's floats are refused (what is null when they are not).
AttachmentFault attachment_fault(const SceneAttachment& a) {
  constexpr f32 kLimit = kAttachmentFloatLimit;
  if (!attachment_in(a.scale, kAttachmentScaleLow, kAttachmentScaleHigh)) {
    return {"its scale", a.scale, kAttachmentScaleLow, kAttachmentScaleHigh};
  }
  for (u32 n = 0; n < a.point_count; ++n) {
    for (const f32 v : a.points[n]) {
      if (!attachment_in(v, -kLimit, kLimit)) return {"an emission point of its model", v, -kLimit, kLimit};
    }
  }
  for (const f32 v : a.offset) {
    if (!attachment_in(v, -kLimit, kLimit)) return {"its model's anchor", v, -kLimit, kLimit};
  }
  if (!attachment_in(a.depth_factor, -kLimit, kLimit)) {
    return {"its model's depth node", a.depth_factor, -kLimit, kLimit};
  }
  return {nullptr, 0.0f, 0.0f, 0.0f};
}

}  // namespace

u32 g_scene_attachments_missing = 0;
u32 g_scene_attachments_refused = 0;
u32 g_scene_attachments_unmodelled = 0;

u32 scene_attachments_build(LevelSceneEntry* entry, const u64* keys, u32 key_count) {
  u32 n = 0;
  const u32 count = key_count < kLevelEffectEntries ? key_count : kLevelEffectEntries;
  for (u32 i = 0; i < count; ++i) {
    RecordRef r;
    if (keys[i] == 0) continue;
    if (!dtype_resolve_record(&g_level_scope, keys[i], kTypeSceneAttachment, &r) || !r.has(0, kAttachmentRecordBytes)) {
      // A key its scene names that reaches no whole attachment record.
      ++g_scene_attachments_missing;
      std::fprintf(stderr, "zorvane: game: scene attachment %016llx names no attachment record; it is left out\n",
                   static_cast<unsigned long long>(keys[i]));
      continue;
    }
    // A flag byte other than 0 or 1 is damage that would set the flag.
    u32 flag_byte = 0;
    for (const u32 at : kAttachmentFlagBytes) {
      if (r.get<u8>(at) > 1) {
        flag_byte = at;
        break;
      }
    }
    if (flag_byte != 0) {
      ++g_scene_attachments_refused;
      std::fprintf(stderr,
                   "zorvane: game: scene attachment %016llx refused: its byte %u (0x%02X) is a flag, 0 or 1; it is left "
                   "out\n",
                   static_cast<unsigned long long>(keys[i]), flag_byte, r.get<u8>(flag_byte));
      continue;
    }
    SceneAttachment& a = entry->entries[n];
    attachment_fill(&a, keys[i], r);
    const AttachmentFault fault = attachment_fault(a);
    if (fault.what != nullptr) {
      ++g_scene_attachments_refused;
      std::fprintf(stderr,
                   "zorvane: game: scene attachment %016llx refused: %s (%g) is not a number from %g to %g; it is "
                   "left out\n",
                   static_cast<unsigned long long>(keys[i]), fault.what, static_cast<double>(fault.value),
                   static_cast<double>(fault.low), static_cast<double>(fault.high));
      a = SceneAttachment{};
      continue;
    }
    const u64 link = r.get<u64>(0);
    if (a.actor_model == nullptr && link != 0) {
      // Kept, but it has no emission points and its actors draw nothing.
      ++g_scene_attachments_unmodelled;
      std::fprintf(stderr,
                   "zorvane: game: scene attachment %016llx's model link %016llx names no model; it has no emission "
                   "points and draws nothing\n",
                   static_cast<unsigned long long>(keys[i]), static_cast<unsigned long long>(link));
    }
    ++n;
  }
  entry->count = static_cast<u8>(n);
  return n;
}
