/*
 * Poses and draws four kinds of creature rig from a seed and a time, with no state carried between
 * frames, so the same inputs give the same pose. The base clip's first frame supplies the resting
 * transforms, and small oscillating modifiers are then laid over it. A seeded schedule picks which
 * variant's modifiers run and cross-fades between them. The layer callbacks feed that pose to the
 * renderer, while the draw call repeats the same choice to pick visible parts and a second layer.
 * The instance must be initialized first and its clip map resolved before anything beyond the
 * identity pose appears.
 */
#include "engine/anim/rigs.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/core/math/random.h"
#include "engine/gfx/model.h"
#include "engine/render/procedural.h"

RigStats g_rig_stats;

namespace {

constexpr f32 kRigPi = 3.14159265358979f;
constexpr f32 kRigTwoPow32Inv = 2.3283064365386962890625e-10f;
// Weights at or below this are dropped, and kRigAlmostOne is its counterpart just under 1, so a
// finished fade leaves one entry instead of two.
constexpr f32 kRigTiny = 1.0f / 65536.0f;
constexpr f32 kRigAlmostOne = 0.99998474f;
constexpr u32 kRigTimerMix = 0x5ADFEEF7u;
// Radians added to rotation x at full envelope, which is -100 degrees.
constexpr f32 kRigTurn = -1.7453293f;

// "rig_base", then the rig's prefix and a two-digit number.
constexpr u32 rig_numbered_hash(const char* prefix, u32 i) {
  // The hash runs left to right, so continuing it with two digits equals hashing the whole text:
  // prefix "rigA_" with 7 gives the hash of "rigA_07". Two digits hold numbers up to 99.
  u32 h = anim_name_hash(prefix);
  h = h * 33u + static_cast<u32>('0' + i / 10);
  return h * 33u + static_cast<u32>('0' + i % 10);
}

// Index 0 is the shared base name and index i the numbered one. N must match the name count in the
// rig's program row.
template <u32 N>
struct RigNames {
  u32 h[N];
  constexpr RigNames(const char* prefix) : h{} {
    h[0] = anim_name_hash("rig_base");
    for (u32 i = 1; i < N; ++i) h[i] = rig_numbered_hash(prefix, i);
  }
};

constexpr RigNames<9> kNamesA("rigA_");
constexpr RigNames<23> kNamesB("rigB_");
constexpr RigNames<8> kNamesC("rigC_");
constexpr RigNames<34> kNamesD("rigD_");

// Bone groups {count, slots}.
constexpr u8 kGroupBody[] = {3, 0, 1, 2};
// The numbers after the count are slots, which the instance's bone map turns into skeleton bones.
constexpr u8 kGroupHead[] = {1, 3};
constexpr u8 kGroupEars[] = {2, 4, 5};
constexpr u8 kGroupCrest[] = {1, 6};
constexpr u8 kGroupWings[] = {4, 2, 3, 4, 5};
constexpr u8 kGroupTail[] = {2, 6, 7};
// A modifier names its group by position in these tables, so the order matters: group 1 is the
// head for A and C but the wings for B and D.
constexpr const u8* kGroupsA[] = {kGroupBody, kGroupHead, kGroupEars, kGroupCrest};
constexpr const u8* kGroupsBD[] = {kGroupBody, kGroupWings, kGroupTail};
constexpr const u8* kGroupsC[] = {kGroupBody, kGroupHead, kGroupCrest};

// Components: 0-3 scale, 4-7 rotation, 8-11 translation.
constexpr RigModifier kBreathe[] = {{3, 0, 1, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.04f}};
constexpr RigModifier kSway[] = {{1, 1, 6, 0.25f, 0.0f, 0.0f, 1.0f, -0.1f, 0.1f}};
// Shape, group, component, rate, phase, window start and end, low, high. Here rotation y of group
// 1 repeats every 2 seconds and moves between 0.2 and 0.8 of the cycle, peaking at 0.6 radians at
// the middle.
constexpr RigModifier kLook[] = {{4, 1, 5, 0.5f, 0.0f, 0.2f, 0.8f, 0.0f, 0.6f}};
constexpr RigModifier kPerk[] = {{2, 2, 4, 2.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.3f}, {3, 1, 9, 1.0f, 0.25f, 0.0f, 1.0f, 0.0f, 0.05f}};
constexpr RigModifier kFlap[] = {{3, 1, 4, 0.5f, 0.0f, 0.0f, 1.0f, -0.3f, 0.3f}};
constexpr RigModifier kWag[] = {{1, 2, 6, 0.75f, 0.5f, 0.1f, 0.9f, -0.2f, 0.2f}};
constexpr RigModifier kBob[] = {{4, 0, 9, 0.5f, 0.0f, 0.0f, 1.0f, 0.0f, 0.08f}};
constexpr RigModifier kNod[] = {{3, 1, 4, 1.0f, 0.0f, 0.3f, 0.7f, 0.0f, 0.25f}};

// High-detail extras (shape 0: the low value, weight 1).
constexpr RigModifier kDetailA[] = {{0, 3, 0, 0, 0, 0, 1, 2.0f, 2.0f}, {0, 3, 1, 0, 0, 0, 1, 2.0f, 2.0f}, {0, 3, 2, 0, 0, 0, 1, 2.0f, 2.0f}};
constexpr RigModifier kDetailBD[] = {{0, 1, 0, 0, 0, 0, 1, 1.1f, 1.1f}, {0, 1, 2, 0, 0, 0, 1, 1.1f, 1.1f},
                                     {0, 1, 9, 0, 0, 0, 1, 0.02f, 0.02f}, {0, 2, 0, 0, 0, 0, 1, 1.2f, 1.2f},
                                     {0, 2, 1, 0, 0, 0, 1, 1.2f, 1.2f}, {0, 2, 8, 0, 0, 0, 1, -0.03f, -0.03f}};
constexpr RigModifier kDetailC[] = {{0, 2, 1, 0, 0, 0, 1, 1.5f, 1.5f}, {0, 2, 9, 0, 0, 0, 1, 0.05f, 0.05f}};

// Indexed by variant number with the base first, in step with the counts below. A rig with n
// variants needs n + 1 entries in both.
constexpr const RigModifier* kProgramsA[] = {kBreathe, kSway, kLook, kPerk};
constexpr u32 kCountsA[] = {1, 1, 1, 2};
constexpr const RigModifier* kProgramsBD[] = {kBob, kFlap};
constexpr u32 kCountsBD[] = {1, 1};
constexpr const RigModifier* kProgramsC[] = {kBreathe, kWag, kNod, kSway};
constexpr u32 kCountsC[] = {1, 1, 1, 1};

// Part pairs {g (bits 0-2), h (bits 3-6)} of the base and each variant.
constexpr u8 kPartsA[] = {0, 3, 0, 4, 1, 5, 0, 6};
constexpr u8 kPartsC[] = {0, 3, 1, 3, 0, 4, 1, 4};
// Slots that the timed turn rotates, the same four as the wing group.
constexpr u8 kTurned[] = {2, 3, 4, 5};

// Rows are in RigKind order. Rigs with part pairs have no turned slots and the reverse, so each
// row uses one of the two mechanisms.
const RigProgram kRigPrograms[kRigKinds] = {
    {9, kNamesA.h, 3, {0.5f, 6.0f, 0.5f, 0.4f}, 0xD0ACEF0Fu, 1.0f, kProgramsA, kCountsA, kGroupsA, 4, kDetailA, 3, kPartsA, nullptr},
    {23, kNamesB.h, 1, {1.0f, 8.0f, 0.5f, 1.0f}, 0x8DB28CDDu, 16.0f, kProgramsBD, kCountsBD, kGroupsBD, 3, kDetailBD, 6, nullptr, kTurned},
    {8, kNamesC.h, 3, {0.5f, 5.0f, 0.4f, 0.3f}, 0x8DB28CDDu, 1.0f, kProgramsC, kCountsC, kGroupsC, 3, kDetailC, 2, kPartsC, nullptr},
    {34, kNamesD.h, 1, {1.0f, 12.0f, 0.5f, 1.5f}, 0x8DB28CDDu, 16.0f, kProgramsBD, kCountsBD, kGroupsBD, 3, kDetailBD, 6, nullptr, kTurned},
};

// Floor rather than truncation keeps negative times running forward: -0.25 gives 0.75.
f32 rig_frac(f32 x) { return x - std::floor(x); }

// A cycle's index as the seed arithmetic takes it (modulo 2^32); a time
// that is not finite counts as 0.
u32 rig_cycle_index(f64 cycles) {
  if (!std::isfinite(cycles)) return 0;
  // The remainder fits an i64, and the unsigned cast then wraps negatives: cycle -1 becomes
  // 0xFFFFFFFF, so indices stay consecutive across time 0. A direct cast of a negative or huge
  // float would be undefined.
  return static_cast<u32>(static_cast<i64>(std::fmod(std::floor(cycles), 4294967296.0)));
}

f32 rig_wrap(f32 a) {
  // Angles already within a half turn pass through unchanged; 4.0 becomes about -2.283.
  if (a > kRigPi || a < -kRigPi) a -= 2.0f * kRigPi * std::floor((a + kRigPi) / (2.0f * kRigPi));
  return a;
}

// The first two draws of the generator seeded from w, as [0, 1).
void rig_draw2(u32 w, f32* a, f32* b) {
  RandState st;
  rand_state_from_seed(&st, w);
  *a = static_cast<f32>(static_cast<f64>(rand_next_u32(&st)) * 2.3283064365386963e-10);
  *b = static_cast<f32>(static_cast<f64>(rand_next_u32(&st)) * 2.3283064365386963e-10);
}

// Takes an index into the program's name list, not a clip index. Null covers an unresolved name,
// an instance without clips and an index past the table.
const AnimClipHead* rig_clip(const RigInstance* rig, u32 name) {
  const u8 idx = rig->clip_map[name];
  if (idx == kRigClipMissing || rig->clips == nullptr || idx >= rig->clip_count) return nullptr;
  // A clip that did not pass its check counts as missing.
  return anim_pose_clip_accepted(rig->clips[idx]) ? rig->clips[idx] : nullptr;
}

// Only a skeleton that passed its check has bones to pose.
u32 rig_skeleton_count(const void* skeleton) { return anim_skeleton_bones(skeleton); }

}  // namespace

// The mask folds an out-of-range kind onto one of the four rows.
const RigProgram& anim_rig_program(RigKind kind) { return kRigPrograms[static_cast<u32>(kind) & 3u]; }

void anim_rig_instance_init(RigInstance* rig, RigKind kind, u32 seed) {
  std::memset(rig, 0, sizeof *rig);
  rig->kind = kind;
  rig->seed = seed;
  rig->blend = 1.0f;
  // The clip map is filled with the missing mark because 0 is a valid clip index. Until it is
  // resolved, the pose stops at the identity.
  std::memset(rig->clip_map, kRigClipMissing, sizeof rig->clip_map);
  for (u32 i = 0; i < kRigMaxBones; ++i) rig->bone_map[i] = static_cast<u8>(i);
}

// The output needs room for every name of the kind, up to 34 entries. With duplicate hashes the
// first match wins.
void anim_rig_resolve_clips(RigKind kind, const u32* hashes, u32 count, u8* out_map) {
  const RigProgram& p = anim_rig_program(kind);
  for (u32 n = 0; n < p.name_count; ++n) {
    out_map[n] = kRigClipMissing;
    // The search ends below the missing mark, since a clip at that index could not be told from a
    // missing one.
    for (u32 i = 0; i < count && i < kRigClipMissing; ++i) {
      if (hashes[i] == p.names[n]) {
        out_map[n] = static_cast<u8>(i);
        break;
      }
    }
  }
}

// Writes one to three entries whose weights add up to about 1. Each cycle draws a new variant and
// a moment at which to fade to it from the previous one.
void anim_rig_choose_variants(RigKind kind, u32 seed, RigChoice* out, f32 blend, f32 t) {
  const RigProgram& p = anim_rig_program(kind);
  out->count = 0;
  if (blend <= kRigTiny) {
    out->entries[out->count++] = RigChoiceEntry{kRigBaseVariant, 1.0f};
    return;
  }
  const u32 s = seed ^ p.variant_mix;
  const RigTiming& tm = p.timing;
  // The cycle is a whole number of units. The length must be at least one unit, or the cycle is 0
  // and the divisions below break.
  const f32 cycle = tm.unit * std::floor(tm.length / tm.unit);
  if (!std::isfinite(t)) t = 0.0f;
  const f32 gf = std::floor(t / cycle);
  const u32 g = rig_cycle_index(f64{t} / cycle);
  RandState st;
  // Seeding with g + 1 makes this cycle's seed the one the next cycle uses for its previous
  // variant. The handover is seamless as long as game_seed_mix returns the first draw of a
  // generator seeded with the same value.
  rand_state_from_seed(&st, s + g + 1);
  const u32 r = rand_next_u32(&st);
  const u32 q = rand_next_u32(&st);
  const u32 now = r % p.variants;
  const u32 before = game_seed_mix(s + g) % p.variants;
  // The fade starts on a unit boundary within the spread share of the cycle. With unit 0.5, cycle
  // 6, spread 0.5 and q at half its range this is 3 units, so the fade starts 1.5 seconds in.
  const f32 units = std::floor(static_cast<f32>(q) * tm.spread * cycle * kRigTwoPow32Inv / tm.unit);
  f32 w = (t - cycle * gf - units * tm.unit) / tm.fade;
  w = std::fmin(std::fmax(w, 0.0f), 1.0f);
  // Both draws may name the same variant, and must when the rig has just one. It then takes two
  // entries that share its weight.
  if (w < kRigAlmostOne) out->entries[out->count++] = RigChoiceEntry{static_cast<u8>(1 + before), (1.0f - w) * blend};
  if (w > kRigTiny) out->entries[out->count++] = RigChoiceEntry{static_cast<u8>(1 + now), w * blend};
  if (1.0f - blend > kRigTiny) out->entries[out->count++] = RigChoiceEntry{kRigBaseVariant, 1.0f - blend};
}

// Changes the transforms in place, so calls accumulate, and a weight of 0 leaves them as they
// were.
void anim_apply_modifiers(u32 count, BoneTransform* transforms, u32 bone_count, const u8* const* groups,
                          u32 group_count, const u8* bone_map, const RigModifier* modifiers, f32 t, f32 weight) {
  for (u32 i = 0; i < count; ++i) {
    const RigModifier& m = modifiers[i];
    if (m.group >= group_count || m.component >= 12) continue;
    const f32 span = m.end - m.start;
    const f32 x = rig_frac(t * m.rate + m.phase);
    // Progress through the active window, held at 0 before it and 1 after it. An empty window
    // becomes a step at its start instead of a division by zero.
    f32 f = span != 0.0f ? (x - m.start) / span : (x >= m.start ? 1.0f : 0.0f);
    f = std::fmin(std::fmax(f, 0.0f), 1.0f);
    f32 shape = 0.0f;
    // These curves are 0 at both ends of the window and 1 in its middle, so motion joins the idle
    // parts without a jump. At f = 0.25 the triangle and cosine give 0.5 and the parabola 0.75.
    // Any other shape stays at the low value.
    if (m.shape == 1 || m.shape == 2) {
      shape = 1.0f - std::fabs(1.0f - 2.0f * f);
    } else if (m.shape == 3) {
      shape = (std::cos(kRigPi - 2.0f * kRigPi * f) + 1.0f) * 0.5f;
    } else if (m.shape == 4) {
      shape = 1.0f - (2.0f * f - 1.0f) * (2.0f * f - 1.0f);
    }
    const f32 value = m.low + shape * (m.high - m.low);
    const u8* group = groups[m.group];
    for (u32 k = 0; k < group[0]; ++k) {
      const u32 slot = group[1 + k];
      // A slot beyond the map is given the bone count, which the next test rejects.
      const u32 bone = slot < kRigMaxBones ? bone_map[slot] : bone_count;
      if (bone >= bone_count) continue;
      // The transform is addressed as twelve floats, so component 4 is rotation x and 9 is
      // translation y.
      f32* c = &reinterpret_cast<f32*>(&transforms[bone])[m.component];
      // Scale is multiplied by a blend between 1 and the value: weight 0.5 with value 2 gives 1.5.
      // Rotation and translation add the weighted value.
      if (m.component < 4) {
        *c *= weight * value + 1.0f - weight;
      } else {
        *c += weight * value;
        if (m.component < 8) *c = rig_wrap(*c);
      }
    }
  }
}

f32 anim_rig_envelope(u32 seed, f32 t) {
  // An 8-second cycle: a quadratic rise of 1.5 s starting 1-5 s in, held
  // for a second, then the mirrored fall.
  if (!std::isfinite(t)) t = 0.0f;
  const f32 cf = std::floor(t / 8.0f);
  f32 a, b;
  rig_draw2((seed ^ kRigTimerMix) + rig_cycle_index(f64{t} / 8.0), &a, &b);
  // Seconds since the rise began. With a = 0.5 it begins 3 s into the cycle, reaches 0.25 at 3.75
  // s, holds 1 from 4.5 to 5.5 s and is back to 0 at 7 s.
  const f32 x = t - 8.0f * cf - (1.0f + 4.0f * a);
  if (x <= 0.0f) return 0.0f;
  if (x < 1.5f) return (x / 1.5f) * (x / 1.5f);
  if (x < 2.5f) return 1.0f;
  if (x < 4.0f) return ((4.0f - x) / 1.5f) * ((4.0f - x) / 1.5f);
  return 0.0f;
}

bool anim_rig_blink(u32 seed, f32 t) {
  if (!std::isfinite(t)) t = 0.0f;
  const f32 cf = std::floor(t / 4.0f);
  f32 a, b;
  rig_draw2((seed ^ kRigTimerMix) + rig_cycle_index(f64{t} / 4.0), &a, &b);
  // The latest start is 3.5 s and the longest blink 0.125 s, so a blink ends before its 4-second
  // cycle does.
  const f32 start = 0.5f + 3.0f * a;
  const f32 length = 0.1f + 0.025f * b;
  const f32 x = t - 4.0f * cf;
  return x >= start && x < start + length;
}

u32 anim_rig_part_mask(RigKind kind, const RigChoice& choice, u32 seed, f32 t) {
  const RigProgram& p = anim_rig_program(kind);
  if (p.parts == nullptr || choice.count == 0) return 0;
  u32 best = 0;
  for (u32 i = 1; i < choice.count; ++i) {
    // On equal weights the earlier entry is kept.
    if (choice.entries[i].weight > choice.entries[best].weight) best = i;
  }
  // A variant number past the program's count falls back to the base pair, which keeps the table
  // read in range.
  const u32 v = choice.entries[best].variant <= p.variants ? choice.entries[best].variant : 0;
  u32 g = p.parts[2 * v];
  const u32 h = p.parts[2 * v + 1];
  if (kind == RigKind::kA && anim_rig_blink(seed, t)) g = 2;
  // The chosen bit of each range is cleared and the others are set. The pair {0, 3} gives 0x76,
  // and during a blink g = 2 turns that into 0x73.
  return (0x07u & ~(1u << g)) | (0x78u & ~(1u << h));
}

void anim_rig_pose(BoneTransform* out, u32 bone_count, f32 t, const RigInstance* rig, bool high_detail) {
  const BoneTransform rest{{1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  // Every bone gets a valid transform first, since the clip may be missing or have fewer bones
  // than the skeleton.
  for (u32 i = 0; i < bone_count; ++i) out[i] = rest;
  const AnimClipHead* base = rig_clip(rig, 0);
  if (base == nullptr) return;
  const auto* head = reinterpret_cast<const PoseClipHead*>(base);
  {
    UpwardScope keep;
    // The sampler writes as many transforms as the clip has bones, so scratch is sized by the clip
    // and the copy stops at the smaller count.
    const u32 n = head->bone_count;
    auto* pose = n > 0 ? static_cast<BoneTransform*>(mem_up_try(&g_arena, sizeof(BoneTransform) * n, 16)) : nullptr;
    if (n > 0 && pose == nullptr) return;
    if (n > 0) anim_sample_pose(base, pose, 0.0f);
    for (u32 i = 0; i < n && i < bone_count; ++i) out[i] = pose[i];
  }
  const RigProgram& p = anim_rig_program(rig->kind);
  RigChoice choice;
  anim_rig_choose_variants(rig->kind, rig->seed, &choice, rig->blend, t);
  for (u32 e = 0; e < choice.count; ++e) {
    const u32 v = choice.entries[e].variant;
    // A variant whose clip was not resolved adds no motion, even though its modifiers do not read
    // the clip.
    if (v > p.variants || rig->clip_map[v] == kRigClipMissing) continue;
    f32 time = t;
    if (v == kRigBaseVariant) {
      time = std::fmod(t, p.base_period);
      // fmod keeps the sign of t, so a negative time is moved up into the period.
      if (time < 0.0f) time += p.base_period;
    }
    anim_apply_modifiers(p.program_counts[v], out, bone_count, p.groups, p.group_count, rig->bone_map, p.programs[v],
                         time, choice.entries[e].weight);
  }
  // Applied after the variants, so the turn adds to whatever rotation they left.
  if (p.turned != nullptr) {
    const f32 env = anim_rig_envelope(rig->seed, t);
    for (u32 k = 0; k < 4; ++k) {
      const u32 bone = rig->bone_map[p.turned[k]];
      if (bone < bone_count) out[bone].rotation.x = rig_wrap(out[bone].rotation.x + kRigTurn * env);
    }
  }
  if (high_detail) {
    anim_apply_modifiers(p.detail_count, out, bone_count, p.groups, p.group_count, rig->bone_map, p.detail, t, 1.0f);
  }
}

void anim_rig_pose_layer(BoneTransform* out, const void* skeleton, const AnimLayer* layer, f32 t, u32) {
  // The cast relies on the layer being the first member of RigLayer, so this callback must be
  // installed only on layers embedded in one.
  const auto* rl = reinterpret_cast<const RigLayer*>(layer);
  anim_rig_pose(out, rig_skeleton_count(skeleton), t, rl->rig, rl->high_detail);
}

// Leaves the matrices untouched when the skeleton has no accepted bones or scratch runs out.
void anim_rig_matrices_layer(Mat34* bones, const void* skeleton, const AnimLayer* layer, f32 t, u32 context) {
  const u32 n = rig_skeleton_count(skeleton);
  if (n == 0) return;
  UpwardScope keep;
  auto* pose = static_cast<BoneTransform*>(mem_up_try(&g_arena, sizeof(BoneTransform) * n, 16));
  if (pose == nullptr) {
    ++g_pose_stats.scratch_refused;
    return;
  }
  anim_rig_pose_layer(pose, skeleton, layer, t, context);
  anim_build_bone_matrices(skeleton, bones, pose);
}

u32 anim_rig_draw(void* context, const ModelAsset* model, u32 part, const Mat34& root, const RigInstance* rig,
                  Mat34* bones, f32 t, bool high_detail) {
  if (model == nullptr || rig == nullptr) return 0;
  // A model whose skeleton was refused (or never checked) is not drawn
  // posed with it.
  if (model->layers.none() || anim_skeleton_bones(model->layers.get(sizeof(SkeletonHead))) == 0) {
    ++g_rig_stats.skipped;
    return 0;
  }
  // Only the pose callback is supplied; the second slot stays null.
  const void* callbacks[2] = {reinterpret_cast<const void*>(&anim_rig_pose_layer), nullptr};
  RigLayer rl{};
  math_playback_init(&rl.layer, callbacks, rig_clip(rig, 0));
  rl.rig = rig;
  rl.high_detail = high_detail;
  RigChoice choice;
  // The pose callback makes this choice again from the same seed, blend and time, so parts and
  // second layer agree with the pose.
  anim_rig_choose_variants(rig->kind, rig->seed, &choice, rig->blend, t);
  // The layer-state record: a count, then up to two calls.
  struct {
    // This record is passed as an AnimState, so its entries must sit at the offset asserted below.
    u32 count;
    AnimLayerEntry entries[2];
  } state{1, {{&rl.layer, t, 1.0f}, {nullptr, 0.0f, 0.0f}}};
  static_assert(offsetof(AnimState, entries) == 8);
  const RigProgram& p = anim_rig_program(rig->kind);
  // Declared outside the branch because the state keeps its address until the draw call.
  AnimLayer second{};
  if (p.turned != nullptr) {
    // The second playback layer: the dominant variant's clip as it was
    // authored, at half that variant's weight.
    u32 best = 0;
    for (u32 i = 1; i < choice.count; ++i) {
      if (choice.entries[i].weight > choice.entries[best].weight) best = i;
    }
    // A missing or unaccepted variant clip leaves the state with its single procedural layer.
    const AnimClipHead* clip = choice.count > 0 ? rig_clip(rig, choice.entries[best].variant) : nullptr;
    if (clip != nullptr) {
      math_playback_init(&second, kAnimDefaultSamplers, clip);
      state.entries[1] = AnimLayerEntry{&second, t, 0.5f * choice.entries[best].weight};
      state.count = 2;
    }
  }
  const u32 mask = anim_rig_part_mask(rig->kind, choice, rig->seed, t);
  const u32 drawn = rend_model_draw_posed(context, model, part, root, reinterpret_cast<const AnimState*>(&state), bones,
                                          mask, 0);
  // A call that drew nothing is not counted.
  if (drawn > 0) ++g_rig_stats.draws;
  return drawn;
}
