/*
 * Checks skeletons, pose clips and slot tables, then turns accepted ones into bone matrices. The
 * accept calls set a bit inside the item itself, and posing skips a skeleton without that bit, so
 * acceptance has to come first. A sample runs from channel values through per-bone references to
 * one transform per bone; layers are blended as transforms, and matrices are built last, parents
 * before children. Scratch memory comes from g_arena, and refusals, skipped skeletons and failed
 * scratch requests are counted in g_pose_stats instead of being raised as errors.
 */
#include "engine/anim/pose.h"

#include <cmath>
#include <cstring>

#include "engine/anim/anim.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/core/bits.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/model.h"

PoseStats g_pose_stats;

namespace {

constexpr f32 kPosePi = 3.14159265358979f;

const PoseClipHead& pose_head(const void* clip) { return *static_cast<const PoseClipHead*>(clip); }

// The head is followed by rest_count floats, then the two-byte references of every bone, then the
// 8-byte channel runs. The references can end off a 4-byte boundary, hence the rounding before the
// runs.
u32 pose_refs_at(const PoseClipHead& h) { return sizeof(PoseClipHead) + 4 * u32{h.rest_count}; }
u32 pose_runs_at(const PoseClipHead& h) {
  return core_align_up<u32>(pose_refs_at(h) + 2 * kPoseRefsPerBone * u32{h.bone_count}, 4);
}

// Counts the reason and hands it back, so a check can refuse in a single return.
PoseRefusal pose_refuse(PoseRefusal r) {
  ++g_pose_stats.refused[static_cast<u32>(r)];
  return r;
}

// An angle of 4 becomes 4 - 2 pi = -2.28. Values already in range are returned bit for bit, and
// NaN fails both comparisons and passes through.
f32 pose_wrap(f32 a) {
  // Into [-pi, pi].
  if (a > kPosePi || a < -kPosePi) a = a - 2.0f * kPosePi * std::floor((a + kPosePi) / (2.0f * kPosePi));
  return a;
}

Mat34 pose_identity() { return Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}; }

SkeletonHead skeleton_head(const void* s) { return core_load<SkeletonHead>(s); }

// The tables of a skeleton that passed its check (null when not).
struct SkeletonView {
  bool ok = false;
  u32 count = 0;
  const u16* parents = nullptr;
  const u8* rest = nullptr;
};
// Returns the default view, with ok false and count 0, unless the accepted bit is set and the
// layer's owner word names this very address. Callers can therefore loop over count without asking
// why a skeleton was turned down.
SkeletonView skeleton_view(const void* s) {
  SkeletonView v;
  if (s == nullptr) return v;
  const SkeletonHead h = skeleton_head(s);
  if ((h.state & kSkeletonAccepted) == 0) return v;
  // The mark counts only in the item the load relocated and checked.
  const SkeletonLayer* layer = ArenaRef<SkeletonLayer>{h.layer}.get();
  if (layer == nullptr || core_load<u32>(&layer->owner) != arena_offset_of(s)) return v;
  v.parents = ArenaRef<u16>{h.parents}.get(h.bone_count);
  v.rest = reinterpret_cast<const u8*>(ArenaRef<SkeletonRest>{h.rest}.get(h.bone_count));
  // A skeleton without bones may lack tables. Otherwise a fresh view is returned, so that one
  // resolved pointer does not leave with a missing one.
  if (h.bone_count > 0 && (v.parents == nullptr || v.rest == nullptr)) return SkeletonView{};
  v.ok = true;
  v.count = h.bone_count;
  return v;
}
// The view of a skeleton the pose path may use; a skeleton that did not
// pass its check is counted and skipped.
bool skeleton_usable(const void* s, SkeletonView* v) {
  *v = skeleton_view(s);
  if (v->ok) return true;
  ++g_pose_stats.unchecked_skipped;
  return false;
}
// A rest record is 96 bytes, two 3x4 float matrices: before and after.
SkeletonRest skeleton_rest(const SkeletonView& v, u32 bone) {
  SkeletonRest r;
  std::memcpy(&r, v.rest + 96 * bone, sizeof r);
  return r;
}

// Rows i scaled by v_i; with translation_only, only the translation column.
void pose_scale_rows(Mat34* m, Vec4 v, bool translation_only) {
  const f32 s[3] = {v.x, v.y, v.z};
  for (u32 i = 0; i < 3; ++i) {
    // Scaling rows equals multiplying by diag(v) from the left. With translation_only the bone
    // moves with its parent's scale but its own axes are not stretched.
    if (!translation_only) {
      m->r[i].x *= s[i];
      m->r[i].y *= s[i];
      m->r[i].z *= s[i];
    }
    m->r[i].w *= s[i];
  }
}

// The 3x3 part of m is exactly the identity.
bool pose_basis_is_identity(const Mat34& m) {
  // The comparison is exact because pose_local skips a multiplication on its answer; a basis that
  // is merely close to the identity still takes the full product.
  return m.r[0].x == 1.0f && m.r[0].y == 0.0f && m.r[0].z == 0.0f && m.r[1].x == 0.0f && m.r[1].y == 1.0f &&
         m.r[1].z == 0.0f && m.r[2].x == 0.0f && m.r[2].y == 0.0f && m.r[2].z == 1.0f;
}

// The bone's local matrix without its scale: before x R x after, then the
// translation added.
Mat34 pose_local(const SkeletonRest& rest, const BoneTransform& t) {
  const Vec4 a = t.rotation;
  const Vec4 s{std::sin(a.x), std::sin(a.y), std::sin(a.z), 0.0f};
  const Vec4 c{std::cos(a.x), std::cos(a.y), std::cos(a.z), 1.0f};
  const Mat34 r = math_mat34_from_euler_xyz(s, c);
  // Rest orientations are often plain offsets: a before without a turn
  // only moves the rotation, an after that is the identity changes nothing.
  Mat34 m;
  if (pose_basis_is_identity(rest.before)) {
    m = r;
    m.r[0].w = rest.before.r[0].w;
    m.r[1].w = rest.before.r[1].w;
    m.r[2].w = rest.before.r[2].w;
  } else {
    m = math_mat34_mul(rest.before, r);
  }
  // The translation is tested as well, since an after with an identity basis can still shift the
  // bone.
  if (!pose_basis_is_identity(rest.after) || rest.after.r[0].w != 0.0f || rest.after.r[1].w != 0.0f ||
      rest.after.r[2].w != 0.0f) {
    m = math_mat34_mul(m, rest.after);
  }
  // Added after both products, so neither before nor the rotation turns the animated translation.
  m.r[0].w += t.translation.x;
  m.r[1].w += t.translation.y;
  m.r[2].w += t.translation.z;
  return m;
}

}  // namespace

// ---- Checks ----

namespace {

// Rewrites one bit of the 16-bit word at +2 and keeps the others.
void pose_skeleton_state(void* skeleton, bool accepted) {
  u16 state = core_load<u16>(static_cast<u8*>(skeleton) + 2);
  state = static_cast<u16>(accepted ? state | kSkeletonAccepted : state & ~kSkeletonAccepted);
  std::memcpy(static_cast<u8*>(skeleton) + 2, &state, 2);
}

}  // namespace

// Recognises a skin description by its shape alone: a u16 count n, 2n more bytes, then n matrices
// from the next 16-byte boundary, with fewer than 16 bytes left over. A mismatch is not counted as
// a refusal, because the caller goes on to try the item as a pose clip.
bool anim_skin_description_check(const void* item, u64 bytes) {
  if (item == nullptr || bytes < 2) return false;
  const u8* p = static_cast<const u8*>(item);
  const u32 n = core_load<u16>(p);
  // The rounding is on the address, not on the offset in the item. For n = 5 at an aligned
  // address, 2 + 10 = 12 rounds to 16, the matrices end at 16 + 240 = 256, and sizes 256 to 271
  // are accepted.
  const u64 binds = (reinterpret_cast<uintptr_t>(p) + 2u + 2u * u64{n} + 15u) & ~uintptr_t{15};
  const u64 at = binds - reinterpret_cast<uintptr_t>(p);
  const u64 end = at + sizeof(Mat34) * u64{n};
  // The order matters: end > bytes is ruled out before the unsigned bytes - end is formed.
  if (n == 0 || end > bytes || bytes - end >= 16) return false;
  for (u64 k = 0; k < 12 * u64{n}; ++k) {
    if (!std::isfinite(core_load<f32>(p + at + 4 * k))) return false;
  }
  return true;
}

PoseRefusal anim_pose_clip_check(const void* clip, u64 bytes) {
  if (clip == nullptr || bytes < sizeof(PoseClipHead)) return pose_refuse(PoseRefusal::kSize);
  PoseClipHead h;
  std::memcpy(&h, clip, sizeof h);
  if (!std::isfinite(h.head.fps) || h.head.fps <= 0.0f) return pose_refuse(PoseRefusal::kValue);
  // The runs come after the rest floats and references, so this one bound also covers both of
  // those tables.
  const u64 runs_at = pose_runs_at(h);
  if (runs_at + 8 * u64{h.channel_count} > bytes) return pose_refuse(PoseRefusal::kSize);
  const u8* p = static_cast<const u8*>(clip);
  for (u32 i = 0; i < h.rest_count; ++i) {
    if (!std::isfinite(core_load<f32>(p + sizeof h + 4 * i))) return pose_refuse(PoseRefusal::kValue);
  }
  for (u32 i = 0; i < kPoseRefsPerBone * u32{h.bone_count}; ++i) {
    const u16 r = core_load<u16>(p + pose_refs_at(h) + 2 * i);
    // The flag bits are tested in the same order as in pose_sample_into, so the index checked here
    // is the index used there.
    if (r & kPoseRefConstant) continue;
    if ((r & kPoseRefRest) ? (r & 0x7FFFu) >= h.rest_count : r >= h.channel_count) return pose_refuse(PoseRefusal::kReference);
  }
  for (u32 c = 0; c < h.channel_count; ++c) {
    const PoseChannelRun run = core_load<PoseChannelRun>(p + runs_at + 8 * c);
    // Sampling reads the first knot's value without asking, so an empty run is refused. The offset
    // is compared with bytes before the subtraction, which would otherwise wrap. Three knots at
    // offset 104 need 24 bytes, so the item must have at least 128.
    if (run.knots == 0 || run.offset % 4 != 0 || run.offset > bytes || 8 * u64{run.knots} > bytes - run.offset) {
      return pose_refuse(PoseRefusal::kKnots);
    }
    // Each knot is a frame gap and a value; the gap is an integer, so just the float at +4 is
    // tested.
    for (u32 k = 0; k < run.knots; ++k) {
      if (!std::isfinite(core_load<f32>(p + run.offset + 8 * k + 4))) return pose_refuse(PoseRefusal::kValue);
    }
  }
  ++g_pose_stats.clips;
  return PoseRefusal::kNone;
}

PoseRefusal anim_skeleton_check(const void* skeleton, u64 bytes) {
  // Arena offsets are 32 bits wide, so an item larger than that could not be described by its own
  // address words.
  if (skeleton == nullptr || bytes < sizeof(SkeletonHead) || bytes > 0xFFFFFFFFu) return pose_refuse(PoseRefusal::kSize);
  // Every address word must name bytes of this item: the item's own span.
  const ArenaSpan item = arena_span_of(skeleton, bytes);
  const u32 self = arena_offset_of(skeleton);
  if (item.end == 0 || item.begin != self) return pose_refuse(PoseRefusal::kAddress);
  const SkeletonHead h = skeleton_head(skeleton);
  const u32 n = h.bone_count;
  const u16* parents = ArenaRef<u16>{h.parents}.in(item, n);
  const SkeletonRest* rest = ArenaRef<SkeletonRest>{h.rest}.in(item, n);
  const u32* names = ArenaRef<u32>{h.names}.in(item, n);
  const SkeletonLayer* layer = ArenaRef<SkeletonLayer>{h.layer}.in(item);
  if (parents == nullptr || rest == nullptr || names == nullptr || layer == nullptr || h.rest % 16 != 0) {
    return pose_refuse(PoseRefusal::kAddress);
  }
  const SkeletonLayer s = core_load<SkeletonLayer>(layer);
  // The owner word must be the item's own offset; skeleton_view compares the two again before each
  // use.
  if (s.owner != self || !item.contains(s.tables_end, 0) || arena_text_length(ArenaRef<char>{s.name_text}, item) < 0) {
    return pose_refuse(PoseRefusal::kAddress);
  }
  if (s.flags & kSkeletonHasBound) {
    const SkeletonBound* bound = ArenaRef<SkeletonBound>{s.bound}.in(item, s.bound_count);
    if (bound == nullptr) return pose_refuse(PoseRefusal::kAddress);
    // Each entry names one bone's parent word.
    for (u32 i = 0; i < s.bound_count; ++i) {
      const u32 word = core_load<u32>(&bound[i].parent_word);
      // With parents at 0x200 and 4 bones, the words 0x200, 0x202, 0x204 and 0x206 pass. The first
      // comparison keeps the subtraction from wrapping.
      if (word < h.parents || word - h.parents >= 2 * n || (word - h.parents) % 2 != 0) {
        return pose_refuse(PoseRefusal::kReference);
      }
    }
  }
  for (u32 i = 0; i < n; ++i) {
    // A parent must have a lower index than its child, which lets anim_build_bone_matrices compose
    // the skeleton in one forward pass. Bit 15 is a flag and not part of the index.
    const u32 parent = core_load<u16>(parents + i) & 0x7FFFu;
    if (parent != kSkeletonRoot && parent >= i) return pose_refuse(PoseRefusal::kParent);
  }
  const u8* floats = reinterpret_cast<const u8*>(rest);
  // 24 floats per bone, the twelve of before and the twelve of after.
  for (u32 i = 0; i < n * 24; ++i) {
    if (!std::isfinite(core_load<f32>(floats + 4 * i))) return pose_refuse(PoseRefusal::kValue);
  }
  ++g_pose_stats.skeletons;
  return PoseRefusal::kNone;
}

PoseRefusal anim_skeleton_accept(void* skeleton, u64 bytes) {
  // Not posable while it is being checked, nor after a refusal.
  const bool has_state = skeleton != nullptr && bytes >= 4;
  if (has_state) pose_skeleton_state(skeleton, false);
  const PoseRefusal r = anim_skeleton_check(skeleton, bytes);
  if (r == PoseRefusal::kNone) pose_skeleton_state(skeleton, true);
  return r;
}

u32 anim_skeleton_bones(const void* skeleton) { return skeleton_view(skeleton).count; }

namespace {

void pose_state_set(void* item, u32 at, u16 bit, bool on) {
  u16 state = core_load<u16>(static_cast<u8*>(item) + at);
  state = static_cast<u16>(on ? state | bit : state & ~bit);
  std::memcpy(static_cast<u8*>(item) + at, &state, 2);
}

}  // namespace

PoseRefusal anim_pose_clip_accept(void* clip, u64 bytes) {
  const bool has_state = clip != nullptr && bytes >= sizeof(PoseClipHead);
  // The bit can already be set in the item's bytes, so it is cleared first; a refused clip then
  // does not keep it. The state word lies in the head, so a shorter item is left unwritten.
  if (has_state) pose_state_set(clip, offsetof(PoseClipHead, state), kPoseClipAccepted, false);
  const PoseRefusal r = anim_pose_clip_check(clip, bytes);
  if (r == PoseRefusal::kNone) pose_state_set(clip, offsetof(PoseClipHead, state), kPoseClipAccepted, true);
  return r;
}

// Reads the state word without a size, so the caller must have resolved at least a whole
// PoseClipHead, as anim_layers_init does.
bool anim_pose_clip_accepted(const void* clip) {
  return clip != nullptr && (core_load<u16>(static_cast<const u8*>(clip) + offsetof(PoseClipHead, state)) & kPoseClipAccepted) != 0;
}

PoseRefusal anim_clip_slots_check(const void* slots, u64 bytes) {
  if (slots == nullptr || bytes < kClipSlotRowsAt) return pose_refuse(PoseRefusal::kSize);
  const u8* p = static_cast<const u8*>(slots);
  const u32 n = p[0];
  if (kClipSlotRowsAt + 28 * u64{n} > bytes) return pose_refuse(PoseRefusal::kSize);
  for (u32 i = 0; i < n; ++i) {
    const ClipSlotRow row = core_load<ClipSlotRow>(p + kClipSlotRowsAt + 28 * i);
    // Links are 1-based and 0 means none. In a table of two rows, row 0 may hold 0 or 2; 1 would
    // be itself and 3 is past the table.
    if (row.link > n || row.link == i + 1) return pose_refuse(PoseRefusal::kReference);
    if (!std::isfinite(row.time_scale) || !std::isfinite(row.time_offset)) return pose_refuse(PoseRefusal::kValue);
  }
  ++g_pose_stats.slot_tables;
  return PoseRefusal::kNone;
}

u64 anim_pose_refused_total() {
  u64 n = 0;
  for (u64 r : g_pose_stats.refused) n += r;
  return n;
}

// ---- Sampling ----

void anim_sample_channels(const void* clip, f32* out, f32 t) {
  // Writes one float per channel into out. A clip that passed its check is a precondition: run
  // offsets and knot counts are used here without bounds.
  const PoseClipHead& h = pose_head(clip);
  const u8* p = static_cast<const u8*>(clip);
  const f32 fps = h.head.fps;
  const f32 frame_time = fps * t;
  const f32 frames = std::floor(frame_time);
  i64 k = h.head.frame_count > 0 ? static_cast<i64>(h.head.frame_count) - 1 : 0;
  // The comparison is made in floats before any conversion, so a time past the end, an infinite
  // one or NaN leaves k on the last frame, and a negative time gives 0.
  if (frames < static_cast<f32>(k)) k = frames > 0.0f ? static_cast<i64>(frames) : 0;
  const u32 runs_at = pose_runs_at(h);
  for (u32 c = 0; c < h.channel_count; ++c) {
    const PoseChannelRun run = core_load<PoseChannelRun>(p + runs_at + 8 * c);
    const u8* knots = p + run.offset;
    u64 f = 0;
    u32 i = 0;
    // A knot's first word plus one is the distance in frames to the next knot. Gaps 4 and 0 put
    // three knots at frames 0, 5 and 6, so k = 5 stops at i = 1 with f = 5. The sum is 64 bits
    // wide so that large gaps do not wrap it.
    for (; i + 1 < run.knots; ++i) {
      const u64 next = f + core_load<u32>(knots + 8 * i) + 1;
      if (static_cast<u64>(k) < next) break;
      f = next;
    }
    const f32 v0 = core_load<f32>(knots + 8 * i + 4);
    // The last knot has no successor, so its value holds and its gap is not read.
    if (i + 1 >= run.knots) {
      out[c] = v0;
      continue;
    }
    // Between knots at frames 0 and 5, a frame time of 2.5 gives w = 0.5. Since k stops at the
    // last frame, a later time can give w above 1, which the clamp turns into the next knot's
    // value.
    const u64 next = f + core_load<u32>(knots + 8 * i) + 1;
    const f32 v1 = core_load<f32>(knots + 8 * (i + 1) + 4);
    // (t - f/fps) / ((next - f)/fps) in frames, clamped to [0, 1] (NaN
    // gives 0).
    f32 w = (frame_time - static_cast<f32>(f)) / static_cast<f32>(next - f);
    if (!(w > 0.0f)) w = 0.0f;
    if (w > 1.0f) w = 1.0f;
    out[c] = v0 + w * (v1 - v0);
  }
}

namespace {

// The first `limit` bones of the pose at t.
void pose_sample_into(const void* clip, BoneTransform* out, f32 t, u32 limit) {
  const PoseClipHead& h = pose_head(clip);
  const u8* p = static_cast<const u8*>(clip);
  UpwardScope keep;
  // A clip without channels needs no scratch. Its check refused every reference to a channel, so
  // the null values pointer is not read below.
  f32* values = h.channel_count > 0 ? static_cast<f32*>(mem_up_try(&g_arena, 4 * u64{h.channel_count}, 4)) : nullptr;
  if (h.channel_count > 0 && values == nullptr) {
    // Out is left as the caller filled it; anim_blend_layers relies on this by writing rest
    // transforms first.
    ++g_pose_stats.scratch_refused;
    return;
  }
  if (values != nullptr) anim_sample_channels(clip, values, t);
  const u8* refs = p + pose_refs_at(h);
  const u32 bones = h.bone_count < limit ? h.bone_count : limit;
  for (u32 b = 0; b < bones; ++b) {
    f32 v[kPoseRefsPerBone];
    for (u32 j = 0; j < kPoseRefsPerBone; ++j) {
      const u16 r = core_load<u16>(refs + 2 * (kPoseRefsPerBone * b + j));
      if (r & kPoseRefConstant) {
        // References 0 to 2 are translation, 3 to 5 rotation and 6 to 8 scale, so a constant is 0
        // for the first six and 1 for scale.
        v[j] = j >= 6 ? 1.0f : 0.0f;
      } else if (r & kPoseRefRest) {
        v[j] = core_load<f32>(p + sizeof(PoseClipHead) + 4 * (r & 0x7FFFu));
      } else {
        v[j] = values[r];
      }
    }
    out[b].translation = Vec4{v[0], v[1], v[2], 0.0f};
    out[b].rotation = Vec4{v[3], v[4], v[5], 0.0f};
    out[b].scale = Vec4{v[6], v[7], v[8], 0.0f};
  }
}

}  // namespace

void anim_sample_pose(const void* clip, BoneTransform* out, f32 t) {
  pose_sample_into(clip, out, t, pose_head(clip).bone_count);
}

void anim_sample_bone_matrices(const void* skeleton, const void* clip, Mat34* out, f32 t) {
  const u32 n = pose_head(clip).bone_count;
  UpwardScope keep;
  auto* pose = n > 0 ? static_cast<BoneTransform*>(mem_up_try(&g_arena, sizeof(BoneTransform) * n, 16)) : nullptr;
  if (n > 0 && pose == nullptr) {
    ++g_pose_stats.scratch_refused;
    return;
  }
  SkeletonView view;
  // An unaccepted skeleton leaves out unwritten, as its bone count is unknown.
  if (!skeleton_usable(skeleton, &view)) return;
  // Bones the skeleton has but the clip does not stay at rest.
  const u32 bones = view.count;
  // These identities are the final result when the clip has no bones, and the fallback if the
  // second scratch request fails; otherwise the build overwrites them.
  if (bones > n) {
    for (u32 i = 0; i < bones; ++i) out[i] = pose_identity();
  }
  if (n == 0) return;
  anim_sample_pose(clip, pose, t);
  if (bones <= n) {
    anim_build_bone_matrices(skeleton, out, pose);
    return;
  }
  // A clip with fewer bones: the missing ones take the rest transform.
  auto* full = static_cast<BoneTransform*>(mem_up_try(&g_arena, sizeof(BoneTransform) * bones, 16));
  if (full == nullptr) {
    ++g_pose_stats.scratch_refused;
    return;
  }
  // With 5 skeleton bones and 3 in the clip, bones 3 and 4 get unit scale and no turn or shift.
  // They still follow their parents and their rest matrices.
  for (u32 i = 0; i < bones; ++i) {
    full[i] = i < n ? pose[i] : BoneTransform{{1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  }
  anim_build_bone_matrices(skeleton, out, full);
}

// Moves a towards b in place: w = 0 keeps a and w = 1 reaches b. The weight is not clamped, and
// the fourth components stay those of a.
void anim_blend_poses(BoneTransform* a, const BoneTransform* b, u32 count, f32 w) {
  for (u32 i = 0; i < count; ++i) {
    BoneTransform& x = a[i];
    const BoneTransform& y = b[i];
    x.scale = Vec4{x.scale.x + (y.scale.x - x.scale.x) * w, x.scale.y + (y.scale.y - x.scale.y) * w,
                   x.scale.z + (y.scale.z - x.scale.z) * w, x.scale.w};
    x.translation = Vec4{x.translation.x + (y.translation.x - x.translation.x) * w,
                         x.translation.y + (y.translation.y - x.translation.y) * w,
                         x.translation.z + (y.translation.z - x.translation.z) * w, x.translation.w};
    // The difference is wrapped so that each angle takes the shorter way. From 3.0 to -3.0 the raw
    // -6.0 becomes 0.28, and w = 0.5 gives 3.14 instead of 0. A sum past pi does no harm, as
    // pose_local takes its sine and cosine.
    x.rotation = Vec4{x.rotation.x + pose_wrap(y.rotation.x - x.rotation.x) * w,
                      x.rotation.y + pose_wrap(y.rotation.y - x.rotation.y) * w,
                      x.rotation.z + pose_wrap(y.rotation.z - x.rotation.z) * w, x.rotation.w};
  }
}

// ---- Matrices ----

void anim_build_bone_matrices(const void* skeleton, Mat34* out, const BoneTransform* transforms) {
  SkeletonView view;
  if (!skeleton_usable(skeleton, &view)) return;
  const u32 n = view.count;
  const u16* parents = view.parents;
  UpwardScope keep;
  // Each bone's matrix without its own scale, for its children.
  auto* bare = n > 0 ? static_cast<Mat34*>(mem_up_try(&g_arena, sizeof(Mat34) * n, 16)) : nullptr;
  if (n > 0 && bare == nullptr) {
    ++g_pose_stats.scratch_refused;
    return;
  }
  // Ascending order is required: bare[parent] must be finished before a child reads it, which the
  // check's parent < child rule provides.
  for (u32 i = 0; i < n; ++i) {
    const BoneTransform& t = transforms[i];
    Mat34 local = pose_local(skeleton_rest(view, i), t);
    const u16 word = core_load<u16>(parents + i);
    const u32 parent = word & 0x7FFFu;
    if (parent != kSkeletonRoot && parent < i) {
      // The parent's scale multiplies the rows (only the translation with
      // bit 15); its matrix without its own scale comes first.
      pose_scale_rows(&local, transforms[parent].scale, (word & kSkeletonParentMoves) != 0);
      // The parent's scale is already in the rows of local, so multiplying by out[parent] would
      // apply it twice. For parent scale (2, 1, 1) and a child at x = 3, the child lands at 6 in
      // the parent's frame whether or not bit 15 is set.
      bare[i] = math_mat34_mul(bare[parent], local);
    } else {
      bare[i] = local;
    }
    // The bone's scale acts along its own axes, the basis columns, which
    // the parent's matrix leaves columns: bare x diag(scale).
    Mat34 scaled = bare[i];
    // The translation column is left out, so a bone's own scale resizes it about its own origin.
    for (u32 r = 0; r < 3; ++r) {
      scaled.r[r].x *= t.scale.x;
      scaled.r[r].y *= t.scale.y;
      scaled.r[r].z *= t.scale.z;
    }
    out[i] = scaled;
  }
}

// Bones that no node names stay identity, nodes naming a bone past bone_count are skipped, and of
// two nodes for one bone the later wins.
void anim_bind_pose_matrices(u32 bone_count, Mat34* out, const AnimBindNode* nodes, u32 node_count) {
  for (u32 i = 0; i < bone_count; ++i) out[i] = pose_identity();
  for (u32 k = 0; k < node_count; ++k) {
    if (nodes[k].bone < bone_count) out[nodes[k].bone] = nodes[k].rest;
  }
}

// Parent links are 1-based with 0 for a root. With parents {0, 1, 2}, bone 2 gives locals[0] x
// locals[1] x locals[2]. A bone out of range gives the identity.
void anim_bone_model_matrix(u32 bone, Mat34* out, const u16* parents, const Mat34* locals, u32 bone_count) {
  if (bone >= bone_count) {
    *out = pose_identity();
    return;
  }
  Mat34 m = locals[bone];
  u32 p = parents[bone];
  // A link past the table ends the walk like a root, and the step limit ends a chain that loops.
  for (u32 steps = 0; p != 0 && p <= bone_count && steps < bone_count; ++steps) {
    m = math_mat34_mul(locals[p - 1], m);
    p = parents[p - 1];
  }
  *out = m;
}

// The upper half of the id picks a skeleton and the lower half a node within it. Out is written
// only once every table has been resolved.
bool anim_node_model_matrix(u32 node_id, const ModelAsset* model, Mat34* out) {
  if (model == nullptr || model->hierarchy.none()) return false;
  const u16* h = model->hierarchy.get(2);
  if (h == nullptr) return false;
  const u32 g = h[0];
  const u16* head = model->hierarchy.get(u64{g} + 2);
  const u32 skeleton = node_id >> 16;
  if (head == nullptr || skeleton + 2u > g + 1) return false;
  const u32 l = head[g + 1];
  // Entries 1 to g + 1 of head are the skeletons' first nodes, closed by the total. With head {2,
  // 0, 4, 7}, id 0x00010002 has first = 4 and end = 7, which makes it node 6.
  const u32 first = head[skeleton + 1];
  const u32 end = head[skeleton + 2];
  const u32 node = first + (node_id & 0xFFFFu);
  if (first > end || end > l || node >= end) return false;
  const u16* all = model->hierarchy.get(u64{g} + 2 + l);
  if (all == nullptr) return false;
  const u64 words = core_align_up<u64>(u64{model->hierarchy.offset} + 2 * (u64{g} + 2 + l), 4);
  // The rounding is on the arena offset, not on the distance from the table's start, so it depends
  // on hierarchy.offset.
  const u64 poses_at = core_align_up<u64>(words + 4 * u64{l} + 4 * u64{g > 0 ? g - 1 : 0}, 16);
  if (poses_at + 48 * u64{l} > 0xFFFFFFFFu) return false;
  const Mat34* poses = ArenaRef<Mat34>{static_cast<u32>(poses_at)}.get(l);
  if (poses == nullptr) return false;
  // The parents are 1-based over the whole table, so the walk stays in it.
  anim_bone_model_matrix(node, out, all + g + 2, poses, l);
  return true;
}

// ---- Layers ----

void anim_layer_pose_default(BoneTransform* out, const void* skeleton, const AnimLayer* layer, f32 time, u32) {
  // The skeleton's bones only: a clip with more writes no further.
  if (layer->clip != nullptr) pose_sample_into(layer->clip, out, time, anim_skeleton_bones(skeleton));
}

// Without a clip the bones are not written and keep the identities anim_blend_layers gave them.
void anim_layer_matrices_default(Mat34* bones, const void* skeleton, const AnimLayer* layer, f32 time, u32) {
  if (layer->clip != nullptr) anim_sample_bone_matrices(skeleton, layer->clip, bones, time);
}

// The order is fixed by anim_blend_layers, which casts entry 0 back to AnimPoseFn and entry 1 to
// AnimMatrixFn.
const void* const kAnimDefaultSamplers[2] = {reinterpret_cast<const void*>(&anim_layer_pose_default),
                                             reinterpret_cast<const void*>(&anim_layer_matrices_default)};

void anim_layers_init(const void* slots, AnimLayer* layers, const AnimClipHead* default_clip) {
  // Both layers get the default clip first, so they are set up even without a slot table or a
  // matching row.
  for (u32 i = 0; i < 2; ++i) math_playback_init(&layers[i], kAnimDefaultSamplers, default_clip);
  if (slots == nullptr) return;
  const u8* p = static_cast<const u8*>(slots);
  const u32 n = p[0];
  i32 taken_by_row[2] = {-1, -1};
  for (u32 i = 0; i < 2; ++i) {
    for (u32 r = 0; r < n; ++r) {
      const ClipSlotRow row = core_load<ClipSlotRow>(p + kClipSlotRowsAt + 28 * r);
      // The first row with the layer's name hash is taken; the break below ignores later
      // duplicates.
      if (row.name_hash != kAnimLayerNames[i]) continue;
      // Only a clip that passed its check; any other word the default.
      const auto* clip = reinterpret_cast<const AnimClipHead*>(ArenaRef<u8>{row.clip}.get(sizeof(PoseClipHead)));
      const bool usable = clip != nullptr && row.clip != 0 && anim_pose_clip_accepted(clip);
      math_playback_init(&layers[i], kAnimDefaultSamplers, usable ? clip : default_clip);
      layers[i].time_scale = layers[i].slot_scale = row.time_scale;
      layers[i].time_offset = layers[i].slot_offset = row.time_offset;
      taken_by_row[i] = static_cast<i32>(r);
      break;
    }
  }
  // A second pass, because a link names a row and that row's layer may be found later than the one
  // linking to it. If layer 0 took row 3 with link 2 and layer 1 took row 1, layer 0 links to
  // layer 1. The link points into the caller's array, so the array must stay in place.
  for (u32 i = 0; i < 2; ++i) {
    if (taken_by_row[i] < 0) continue;
    const ClipSlotRow row = core_load<ClipSlotRow>(p + kClipSlotRowsAt + 28 * static_cast<u32>(taken_by_row[i]));
    if (row.link == 0) continue;
    for (u32 j = 0; j < 2; ++j) {
      if (j != i && taken_by_row[j] == static_cast<i32>(row.link - 1)) layers[i].link = &layers[j];
    }
  }
}

void anim_blend_layers(Mat34* bones, const void* skeleton, const AnimLayerEntry* entries, u32 count, u32 context) {
  // A skeleton that did not pass its check is never posed: the bones stay
  // as the caller set them.
  SkeletonView view;
  if (!skeleton_usable(skeleton, &view)) return;
  const u32 n = view.count;
  // Identity is the answer for no entries, for a single null layer and for failed scratch
  // requests.
  for (u32 i = 0; i < n; ++i) bones[i] = pose_identity();
  if (count == 0 || entries == nullptr || n == 0) return;
  // Dereferences the layer, so both callers test it for null first.
  auto time_of = [](const AnimLayerEntry& e) { return e.layer->time_scale * e.time + e.layer->time_offset; };
  if (count == 1) {
    const AnimLayer* layer = entries[0].layer;
    if (layer == nullptr) return;
    // A single layer can write matrices directly, and its weight plays no part. Without a matrix
    // callback it goes through the pose path below.
    if (layer->callbacks[1] != nullptr) {
      reinterpret_cast<AnimMatrixFn>(const_cast<void*>(layer->callbacks[1]))(bones, skeleton, layer, time_of(entries[0]),
                                                                             context);
      return;
    }
  }
  UpwardScope keep;
  auto* a = static_cast<BoneTransform*>(mem_up_try(&g_arena, sizeof(BoneTransform) * n, 16));
  auto* b = count > 1 ? static_cast<BoneTransform*>(mem_up_try(&g_arena, sizeof(BoneTransform) * n, 16)) : nullptr;
  if (a == nullptr || (count > 1 && b == nullptr)) {
    ++g_pose_stats.scratch_refused;
    return;
  }
  const BoneTransform rest{{1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  auto pose_of = [&](const AnimLayerEntry& e, BoneTransform* out) {
    // Filling with rest first covers a null layer, a null callback and a clip with fewer bones
    // than the skeleton.
    for (u32 i = 0; i < n; ++i) out[i] = rest;
    if (e.layer != nullptr && e.layer->callbacks[0] != nullptr) {
      reinterpret_cast<AnimPoseFn>(const_cast<void*>(e.layer->callbacks[0]))(out, skeleton, e.layer, time_of(e), context);
    }
  };
  pose_of(entries[0], a);
  // Each entry is blended over the result so far, so order matters and the first weight is unused.
  // Weights of 0.5 on the second and third entries give shares of 0.25, 0.25 and 0.5.
  for (u32 k = 1; k < count; ++k) {
    pose_of(entries[k], b);
    anim_blend_poses(a, b, n, entries[k].weight);
  }
  anim_build_bone_matrices(skeleton, bones, a);
}
