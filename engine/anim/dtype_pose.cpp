// Skeletons (type 16), pose clips (type 17) and clip slot tables (type 19)
// are checked when their items are instantiated: an item that fails its
// format's check is refused (counted by reason in g_pose_stats) and is
// never sampled. The link line reports the counts.
#include <cstdio>

#include "engine/anim/anim.h"
#include "engine/anim/pose.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/level.h"

namespace {

constexpr u16 kTypeSkeleton = 16;
constexpr u16 kTypePoseClip = 17;
constexpr u16 kTypeClipSlots = 19;

// The checks of skeletons and pose clips mark each item usable (or not) in
// its own state word.
PoseRefusal pose_skeleton_instantiate_one(const void* skeleton, u64 bytes) {
  return anim_skeleton_accept(const_cast<void*>(skeleton), bytes);
}
// A clip table holds pose clips, or a skinned model's skin descriptions,
// which the renderer's layer evaluation reads and no rig samples.
PoseRefusal pose_clip_instantiate_one(const void* clip, u64 bytes) {
  if (anim_skin_description_check(clip, bytes)) {
    ++g_pose_stats.skins;
    return PoseRefusal::kNone;
  }
  return anim_pose_clip_accept(const_cast<void*>(clip), bytes);
}

template <PoseRefusal (*Check)(const void*, u64)>
void pose_dtype_instantiate(DataTypeEntry*, AssetScope*, AdbHeader*, TypeTable* table, u32 first, u32 count,
                            const u32* skip) {
  dtype_each_record(table, first, count, skip, false, [](u32, const RecordRef& r, const RecordRef&) {
    return Check(r.data, r.bytes) == PoseRefusal::kNone;
  });
}

void pose_link_report(char* out, u32 capacity) {
  if (capacity == 0) return;
  std::snprintf(out, capacity, "animation: %llu skeletons, %llu pose clips, %llu slot tables checked, %llu refused",
                static_cast<unsigned long long>(g_pose_stats.skeletons),
                static_cast<unsigned long long>(g_pose_stats.clips), static_cast<unsigned long long>(g_pose_stats.slot_tables),
                static_cast<unsigned long long>(anim_pose_refused_total()));
}

}  // namespace

void anim_pose_dtype_install() {
  if (DataTypeEntry* e = dtype_entry(kTypeSkeleton)) e->instantiate = pose_dtype_instantiate<pose_skeleton_instantiate_one>;
  if (DataTypeEntry* e = dtype_entry(kTypePoseClip)) e->instantiate = pose_dtype_instantiate<pose_clip_instantiate_one>;
  if (DataTypeEntry* e = dtype_entry(kTypeClipSlots)) e->instantiate = pose_dtype_instantiate<anim_clip_slots_check>;
  level_link_report_add(pose_link_report);
}
