// The animation formats from arbitrary bytes: the first byte picks curve
// clip, XOR-delta stream, pose clip, skeleton or clip slots; the rest is
// the item. Each goes through its check, and only what passes is then
// evaluated (curves at several times through one state, seeks both ways,
// poses sampled and built, slots made into layers). Nothing may read or
// write outside the item, its state or its outputs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/anim/curves.h"
#include "engine/anim/pose.h"
#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define ANIM_FUZZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ANIM_FUZZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef ANIM_FUZZ_POISON
#define ANIM_FUZZ_POISON(p, n) ((void)(p), (void)(n))
#define ANIM_FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// A skeleton is read in place in the arena, as the load leaves it: placed,
// relocated by the database's type-16 walk, then checked. The bytes after
// the item are poisoned, so reading past it is caught.
void anim_fuzz_skeleton(const u8* data, u64 n) {
  constexpr u64 kGuard = 64;
  u8* const mark = mem_up_mark(&g_arena);
  u8* at = static_cast<u8*>(mem_up_try(&g_arena, n + kGuard, 16));
  if (at == nullptr) return;
  if (n > 0) std::memcpy(at, data, n);
  ANIM_FUZZ_POISON(at + n, kGuard);
  RecordRef r;
  r.data = at;
  r.span = arena_span_of(at, n);
  r.bytes = static_cast<u32>(n);
  const bool relocated = n <= 0xFFFFFFFFu && dtype_relocate_record(16, r);
  const bool accepted = relocated && anim_skeleton_accept(at, n) == PoseRefusal::kNone;
  // An item its relocation refused is refused by the load and bound to no
  // model, and whoever reads a skeleton holds its 20-byte head.
  if (!relocated || n < sizeof(SkeletonHead)) {
    ANIM_FUZZ_UNPOISON(at + n, kGuard);
    mem_up_restore(&g_arena, mark);
    return;
  }
  const u32 bones = anim_skeleton_bones(at);
  if (!accepted && bones != 0) __builtin_trap();
  std::vector<BoneTransform> pose(bones, BoneTransform{{1, 1, 1, 0}, {0.5f, 0, -2, 0}, {1, 2, 3, 0}});
  std::vector<Mat34> out(bones > 0 ? bones : 1);
  if (accepted) anim_build_bone_matrices(at, out.data(), pose.data());
  // A refused or unchecked skeleton is skipped by the blend, whatever its
  // head says.
  AnimLayer layer{};
  const void* posed[2] = {reinterpret_cast<const void*>(&anim_layer_pose_default), nullptr};
  math_playback_init(&layer, posed, nullptr);
  const AnimLayerEntry one[1] = {{&layer, 0.5f, 1.0f}};
  if (accepted) {
    anim_blend_layers(out.data(), at, one, 1, 0);
  } else {
    std::vector<Mat34> guard(1);
    const u64 skipped = g_pose_stats.unchecked_skipped;
    anim_blend_layers(guard.data(), at, one, 1, 0);
    if (g_pose_stats.unchecked_skipped != skipped + 1) __builtin_trap();
  }
  ANIM_FUZZ_UNPOISON(at + n, kGuard);
  mem_up_restore(&g_arena, mark);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0] % 5;
  // A copy of exactly the item's bytes, so that reading past it is caught.
  std::vector<uint8_t> item(data + 1, data + size);
  const u8* p = item.data();
  const u64 n = item.size();
  switch (pick) {
    case 0: {
      if (anim_curve_clip_check(p, n) != CurveRefusal::kNone) return 0;
      std::vector<uint8_t> state(anim_curve_state_size(p));
      std::vector<f32> out(anim_curve_value_count(p));
      anim_curve_state_init(p, state.data());
      for (f32 t : {-100.0f, -0.5f, 0.0f, 0.25f, 1.0f, 3.7f, 1e6f, 2.0f, -3.0f}) anim_eval_channel_blocks(p, out.data(), state.data(), t);
      break;
    }
    case 1: {
      const u32 image = 512;
      std::vector<uint8_t> buf(sizeof(XorDeltaCursor) + image);
      auto* c = reinterpret_cast<XorDeltaCursor*>(buf.data());
      if (!anim_xor_delta_reset(p, n, c)) return 0;
      for (u16 f : {u16{7}, u16{2}, u16{300}, u16{0}, u16{5}}) anim_xor_delta_seek(p, n, c, image, f);
      break;
    }
    case 2: {
      if (anim_pose_clip_check(p, n) != PoseRefusal::kNone) return 0;
      PoseClipHead h;
      std::memcpy(&h, p, sizeof h);
      std::vector<f32> values(h.channel_count);
      std::vector<BoneTransform> pose(h.bone_count);
      for (f32 t : {-1.0f, 0.0f, 0.3f, 50.0f}) {
        anim_sample_channels(p, values.data(), t);
        anim_sample_pose(p, pose.data(), t);
      }
      break;
    }
    case 3: {
      anim_fuzz_skeleton(p, n);
      break;
    }
    default: {
      if (anim_clip_slots_check(p, n) != PoseRefusal::kNone) return 0;
      // Clip words are arena references the link fills; clear them so the
      // layers take the default clip.
      for (u32 r = 0; r < p[0]; ++r) std::memset(item.data() + kClipSlotRowsAt + 28 * r, 0, 4);
      AnimLayer layers[2];
      const AnimClipHead fallback{30.0f, 10};
      anim_layers_init(p, layers, &fallback);
      break;
    }
  }
  return 0;
}
