// Animated rigs: clip names resolved against a model, the variant choice
// (blend 0, seeds, the cross-fade across a cycle boundary), the modifier
// shapes, rig A's blink and part masks, and a missing clip never posing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/anim/rigs.h"
#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "tools/database/adb_records.h"

namespace {

TEST(Rigs, ResolveClipsAndTheSharedBase) {
  const u32 counts[kRigKinds] = {9, 23, 8, 34};
  for (u32 k = 0; k < kRigKinds; ++k) {
    const RigProgram& p = anim_rig_program(static_cast<RigKind>(k));
    EXPECT_EQ(p.name_count, counts[k]);
    EXPECT_EQ(p.names[0], anim_rig_program(RigKind::kA).names[0]);
    EXPECT_EQ(p.names[0], anim_name_hash("rig_base"));
  }
  const RigProgram& a = anim_rig_program(RigKind::kA);
  EXPECT_EQ(a.names[2], anim_name_hash("rigA_02"));
  const u32 model_clips[3] = {a.names[3], 0xDEADBEEFu, a.names[0]};
  u8 map[kRigMaxNames];
  anim_rig_resolve_clips(RigKind::kA, model_clips, 3, map);
  EXPECT_EQ(map[0], 2);
  EXPECT_EQ(map[3], 0);
  for (u32 n : {1u, 2u, 4u, 8u}) EXPECT_EQ(map[n], kRigClipMissing);
}

f32 variant_weight(const RigChoice& c) {
  f32 w = 0.0f;
  for (u32 i = 0; i < c.count; ++i) {
    if (c.entries[i].variant != kRigBaseVariant) w += c.entries[i].weight;
  }
  return w;
}

TEST(Rigs, VariantChoice) {
  for (u32 k = 0; k < kRigKinds; ++k) {
    const RigKind kind = static_cast<RigKind>(k);
    const RigProgram& p = anim_rig_program(kind);
    RigChoice c;
    anim_rig_choose_variants(kind, 77, &c, 0.0f, 3.3f);
    ASSERT_EQ(c.count, 1u);
    EXPECT_EQ(c.entries[0].variant, kRigBaseVariant);
    EXPECT_EQ(c.entries[0].weight, 1.0f);
    // Weights: the variants share the blend and the base takes the rest,
    // also around every cycle boundary.
    const f32 cycle = p.timing.unit * std::floor(p.timing.length / p.timing.unit);
    for (f32 b : {0.3f, 1.0f}) {
      for (u32 i = 0; i < 400; ++i) {
        const f32 t = cycle * 3.0f - 0.5f + 0.01f * static_cast<f32>(i);
        anim_rig_choose_variants(kind, 1234, &c, b, t);
        ASSERT_LE(c.count, 3u);
        EXPECT_NEAR(variant_weight(c), b, 2e-5f) << "kind " << k << " t " << t;
        for (u32 e = 0; e < c.count; ++e) EXPECT_LE(c.entries[e].variant, p.variants);
      }
    }
  }
  // One seed repeats its sequence; two seeds differ somewhere.
  u32 differ = 0;
  for (u32 i = 0; i < 200; ++i) {
    const f32 t = 0.37f * static_cast<f32>(i);
    RigChoice a1, a2, b1;
    anim_rig_choose_variants(RigKind::kA, 5, &a1, 1.0f, t);
    anim_rig_choose_variants(RigKind::kA, 5, &a2, 1.0f, t);
    anim_rig_choose_variants(RigKind::kA, 6, &b1, 1.0f, t);
    ASSERT_EQ(a1.count, a2.count);
    for (u32 e = 0; e < a1.count; ++e) {
      EXPECT_EQ(a1.entries[e].variant, a2.entries[e].variant);
      EXPECT_EQ(a1.entries[e].weight, a2.entries[e].weight);
    }
    if (a1.count != b1.count || a1.entries[0].variant != b1.entries[0].variant) ++differ;
  }
  EXPECT_GT(differ, 10u);
  // Far or endless times still choose (the cycle index wraps, not overflows).
  for (f32 t : {1e30f, -1e30f, INFINITY, NAN}) {
    RigChoice c;
    anim_rig_choose_variants(RigKind::kB, 3, &c, 0.5f, t);
    EXPECT_GE(c.count, 1u);
    EXPECT_FALSE(anim_rig_blink(3, t) && !std::isfinite(t));
    EXPECT_GE(anim_rig_envelope(3, t), 0.0f);
  }
  EXPECT_NE(game_seed_mix(1), game_seed_mix(2));
  EXPECT_EQ(game_seed_mix(99), game_seed_mix(99));
}

TEST(Rigs, ModifierShapes) {
  const u8 group[] = {2, 0, 1};
  const u8* groups[] = {group};
  const u8 map[kRigMaxBones] = {1, 0};
  struct Row {
    u8 shape;
    f32 f;
    f32 want;  // the shape's value at f
  } rows[] = {{1, 0.0f, 0.0f},  {1, 0.25f, 0.5f},  {1, 0.5f, 1.0f},  {2, 1.0f, 0.0f},   {3, 0.0f, 0.0f},
              {3, 0.25f, 0.5f}, {3, 0.5f, 1.0f},   {3, 1.0f, 0.0f},  {4, 0.25f, 0.75f}, {4, 0.5f, 1.0f},
              {4, 1.0f, 0.0f},  {9, 0.5f, 0.0f}};
  for (const Row& r : rows) {
    // f = (frac(t rate + phase) - start) / (end - start): window 0.2-0.6.
    const f32 t = 0.2f + 0.4f * r.f;
    for (u8 component : {u8{1}, u8{6}, u8{8}}) {
      const RigModifier m{r.shape, 0, component, 1.0f, 0.0f, 0.2f, 0.6f, 0.5f, 2.5f};
      BoneTransform bones[2] = {{{1, 2, 1, 0}, {0, 0, 3.0f, 0}, {0, 0, 0, 0}}, {{1, 2, 1, 0}, {0, 0, 3.0f, 0}, {0, 0, 0, 0}}};
      anim_apply_modifiers(1, bones, 2, groups, 1, map, &m, t, 0.5f);
      const f32 value = 0.5f + r.want * 2.0f;
      for (const BoneTransform& b : bones) {
        if (component == 1) {
          EXPECT_NEAR(b.scale.y, 2.0f * (0.5f * value + 0.5f), 1e-4f) << int(r.shape) << " " << r.f;
        }
        if (component == 8) {
          EXPECT_NEAR(b.translation.x, 0.5f * value, 1e-4f);
        }
        if (component == 6) {
          // Rotation wraps into [-pi, pi].
          f32 want = 3.0f + 0.5f * value;
          if (want > 3.14159265f) want -= 6.2831853f;
          EXPECT_NEAR(b.rotation.z, want, 1e-4f);
        }
      }
    }
  }
  // f clamps: before the window the shape starts, after it ends.
  const RigModifier tri{1, 0, 8, 1.0f, 0.0f, 0.2f, 0.6f, 0.0f, 1.0f};
  BoneTransform b[2] = {};
  anim_apply_modifiers(1, b, 1, groups, 1, map, &tri, 0.9f, 1.0f);  // bone 0 only (slot 1); slot 0 maps past the count
  EXPECT_EQ(b[0].translation.x, 0.0f);
}

TEST(Rigs, BlinkAndPartMasks) {
  for (u32 seed : {1u, 99u}) {
    u32 cycles_with_blink = 0;
    for (u32 c = 0; c < 200; ++c) {
      f32 on_from = -1.0f, on_to = -1.0f;
      for (u32 i = 0; i < 4000; ++i) {
        const f32 x = 0.001f * static_cast<f32>(i);
        if (anim_rig_blink(seed, 4.0f * static_cast<f32>(c) + x)) {
          if (on_from < 0.0f) on_from = x;
          on_to = x;
        }
      }
      if (on_from < 0.0f) continue;
      ++cycles_with_blink;
      EXPECT_GE(on_from, 0.5f - 0.002f);
      EXPECT_LE(on_to, 3.5f + 0.125f);
      const f32 length = on_to - on_from + 0.001f;
      EXPECT_GE(length, 0.1f - 0.003f);
      EXPECT_LE(length, 0.125f + 0.003f);
    }
    EXPECT_EQ(cycles_with_blink, 200u);
  }
  // The dominant variant's parts stay; every other part of each set hides.
  RigChoice c{2, {{2, 0.3f}, {3, 0.7f}, {0, 0.0f}}};
  f32 open_t = 0.0f;
  while (anim_rig_blink(5, open_t)) open_t += 0.01f;
  EXPECT_EQ(anim_rig_part_mask(RigKind::kA, c, 5, open_t), (0x07u & ~1u) | (0x78u & ~(1u << 6)));
  f32 blink_t = 0.0f;
  while (!anim_rig_blink(5, blink_t)) blink_t += 0.001f;
  EXPECT_EQ(anim_rig_part_mask(RigKind::kA, c, 5, blink_t), (0x07u & ~4u) | (0x78u & ~(1u << 6)));
  EXPECT_EQ(anim_rig_part_mask(RigKind::kC, c, 5, blink_t), (0x07u & ~2u) | (0x78u & ~(1u << 4)));
  EXPECT_EQ(anim_rig_part_mask(RigKind::kB, c, 5, blink_t), 0u);
}

constexpr f32 kNotARate = -1.0f;

TEST(Rigs, PoseFromTheBaseAndAMissingVariantNeverPoses) {
  adbw::PoseClipDesc d;
  d.fps = 10.0f;
  d.frames = 1;
  d.rest = {0.25f};
  for (u32 b = 0; b < 8; ++b) d.bones.push_back({0x8000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000});
  std::vector<uint8_t> base = adbw::pose_clip(d);
  ASSERT_EQ(anim_pose_clip_accept(base.data(), base.size()), PoseRefusal::kNone);
  const AnimClipHead* clips[1] = {reinterpret_cast<const AnimClipHead*>(base.data())};
  RigInstance rig;
  anim_rig_instance_init(&rig, RigKind::kA, 42);
  rig.clips = clips;
  rig.clip_count = 1;
  BoneTransform pose[8];
  u8* const up = mem_up_mark(&g_arena);
  // No base clip: the rest pose.
  anim_rig_pose(pose, 8, 1.3f, &rig, false);
  EXPECT_EQ(pose[0].translation.x, 0.0f);
  // Only the base resolved: the base pose with the base's own modifiers;
  // with blend 0 the base alone, breathing at t mod 1.
  const u32 hashes[1] = {anim_rig_program(RigKind::kA).names[0]};
  anim_rig_resolve_clips(RigKind::kA, hashes, 1, rig.clip_map);
  rig.blend = 0.0f;
  BoneTransform at_t[8], next_second[8];
  anim_rig_pose(at_t, 8, 1.3f, &rig, false);
  anim_rig_pose(next_second, 8, 2.3f, &rig, false);
  EXPECT_EQ(at_t[0].translation.x, 0.25f);
  EXPECT_NEAR(at_t[0].scale.y, next_second[0].scale.y, 1e-5f);
  EXPECT_GT(at_t[0].scale.y, 1.0f);
  EXPECT_EQ(at_t[3].rotation.z, 0.0f);
  // Blend 1 with every variant missing: the variants never pose, so the
  // modifiers of the base are gone too.
  rig.blend = 1.0f;
  for (f32 t : {0.1f, 2.7f, 9.9f}) {
    anim_rig_pose(pose, 8, t, &rig, false);
    for (const BoneTransform& b : pose) {
      EXPECT_EQ(b.scale.y, 1.0f);
      EXPECT_EQ(b.rotation.z, 0.0f);
    }
  }
  // High detail doubles the listed bone's scale.
  anim_rig_pose(pose, 8, 0.5f, &rig, true);
  EXPECT_EQ(pose[6].scale.x, 2.0f);
  EXPECT_EQ(pose[5].scale.x, 1.0f);
  // A base clip refused at its check is missing: the rest pose again.
  rig.blend = 0.0f;
  std::memcpy(base.data(), &kNotARate, 4);
  EXPECT_EQ(anim_pose_clip_accept(base.data(), base.size()), PoseRefusal::kValue);
  anim_rig_pose(pose, 8, 1.3f, &rig, false);
  EXPECT_EQ(pose[0].translation.x, 0.0f);
  EXPECT_EQ(pose[0].scale.y, 1.0f);
  EXPECT_EQ(mem_up_mark(&g_arena), up);
}

TEST(Rigs, EnvelopeStaysInRange) {
  u32 risen = 0;
  for (u32 i = 0; i < 4000; ++i) {
    const f32 e = anim_rig_envelope(7, 0.02f * static_cast<f32>(i));
    EXPECT_GE(e, 0.0f);
    EXPECT_LE(e, 1.0f);
    if (e == 1.0f) ++risen;
  }
  EXPECT_GT(risen, 0u);
}

}  // namespace
