// The animation hot paths:
// - curve channels (Hermite and Bezier keys) evaluated through the clip's
//   channel blocks and segment cache, ns per channel; Hermite against a
//   plain Hermite evaluation of the same keys over plain arrays (the peer:
//   segment found by a linear walk from the cached key, coefficients
//   computed inline; checked to give ours's values, to 10^-4, over the
//   times it runs), Bezier against the same loop (the floor: a Bezier
//   channel costs at least a Hermite one);
// - bone matrices of 64 bones from two blended layers, ns per bone, against
//   a hand-written 3x4 product chain over prepared local matrices (the
//   floor: no clip sampled, no blend);
// - an XOR-delta seek across the whole stream and back, bytes of stream per
//   second, against applying the same changes from a decoded list (the
//   floor: nothing decoded or checked).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/anim/curves.h"
#include "engine/anim/pose.h"
#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/core/math/rotation.h"
#include "tools/anim/anim_writer.h"
#include "tools/database/adb_records.h"

namespace {

constexpr u32 kChannels = 64;
constexpr u32 kKeys = 16;

std::vector<uint8_t> bench_clip(u32 type) {
  zvtool::CurveBlockDesc b;
  b.key_type = type;
  b.mode_before = b.mode_after = 2;
  for (u32 c = 0; c < kChannels; ++c) {
    zvtool::CurveChannel ch;
    for (u32 k = 0; k < kKeys; ++k) {
      const f32 v = std::sin(0.7f * static_cast<f32>(k + c));
      std::vector<f32> f = {v};
      if (type == 4) f.insert(f.end(), {0.3f, -0.2f});
      if (type == 5) f.insert(f.end(), {0.2f, 0.05f, 0.2f, -0.05f});
      ch.keys.push_back({0.5f * static_cast<f32>(k), f});
    }
    b.channels.push_back(ch);
  }
  return zvtool::write_curve_clip({b});
}

void curves_ours(benchmark::State& state, u32 type) {
  const std::vector<uint8_t> clip = bench_clip(type);
  std::vector<uint8_t> st(anim_curve_state_size(clip.data()));
  anim_curve_state_init(clip.data(), st.data());
  std::vector<f32> out(anim_curve_value_count(clip.data()));
  f32 t = 0.0f;
  for (auto _ : state) {
    anim_eval_channel_blocks(clip.data(), out.data(), st.data(), t);
    benchmark::DoNotOptimize(out.data());
    t += 1.0f / 60.0f;
    if (t > 7.5f) t = 0.0f;
  }
  state.SetItemsProcessed(state.iterations() * kChannels);
}

// The plain computation: per channel its cached key, a walk to the segment,
// slopes from the sines, the Hermite basis.
struct PlainHermite {
  struct Key {
    f32 t, v, in, out;
  };
  std::vector<Key> keys = std::vector<Key>(kChannels * kKeys);
  std::vector<u32> cache = std::vector<u32>(kChannels, 0);

  PlainHermite() {
    for (u32 c = 0; c < kChannels; ++c) {
      for (u32 k = 0; k < kKeys; ++k) {
        keys[c * kKeys + k] = {0.5f * static_cast<f32>(k), std::sin(0.7f * static_cast<f32>(k + c)), 0.3f, -0.2f};
      }
    }
  }
  void eval(f32 t, f32* out) {
    for (u32 c = 0; c < kChannels; ++c) {
      const Key* k = &keys[c * kKeys];
      u32 i = cache[c];
      while (i > 0 && t < k[i].t) --i;
      while (i + 2 < kKeys && t >= k[i + 1].t) ++i;
      cache[c] = i;
      const f32 len = k[i + 1].t - k[i].t;
      const f32 m0 = k[i].out / std::sqrt(1.0f - k[i].out * k[i].out);
      const f32 m1 = k[i + 1].in / std::sqrt(1.0f - k[i + 1].in * k[i + 1].in);
      const f32 s = (t - k[i].t) / len;
      const f32 s2 = s * s, s3 = s2 * s;
      out[c] = (2 * s3 - 3 * s2 + 1) * k[i].v + (s3 - 2 * s2 + s) * len * m0 + (-2 * s3 + 3 * s2) * k[i + 1].v +
               (s3 - s2) * len * m1;
    }
  }
};

// The plain evaluation gives ours's values (to rounding: the basis and
// ours's cached cubic round differently) over the times the pair runs.
bool plain_matches_ours() {
  const std::vector<uint8_t> clip = bench_clip(4);
  std::vector<uint8_t> st(anim_curve_state_size(clip.data()));
  anim_curve_state_init(clip.data(), st.data());
  std::vector<f32> ours(anim_curve_value_count(clip.data())), plain(kChannels);
  PlainHermite p;
  for (f32 t = 0.0f; t <= 7.5f; t += 1.0f / 60.0f) {
    anim_eval_channel_blocks(clip.data(), ours.data(), st.data(), t);
    p.eval(t, plain.data());
    for (u32 c = 0; c < kChannels; ++c) {
      if (!(std::fabs(ours[c] - plain[c]) <= 1e-4f)) return false;
    }
  }
  return true;
}

void curves_peer(benchmark::State& state) {
  if (!plain_matches_ours()) {
    state.SkipWithError("the plain evaluation's values differ from ours's");
    return;
  }
  PlainHermite p;
  std::vector<f32> out(kChannels);
  f32 t = 0.0f;
  for (auto _ : state) {
    p.eval(t, out.data());
    benchmark::DoNotOptimize(out.data());
    t += 1.0f / 60.0f;
    if (t > 7.5f) t = 0.0f;
  }
  state.SetItemsProcessed(state.iterations() * kChannels);
}

void BM_CurveHermite(benchmark::State& state) { curves_ours(state, 4); }
void BM_CurveBezier(benchmark::State& state) { curves_ours(state, 5); }
BENCHMARK(BM_CurveHermite)->Name("BM_CurveChannelsHermite/ours");
BENCHMARK(curves_peer)->Name("BM_CurveChannelsHermite/peer");
BENCHMARK(BM_CurveBezier)->Name("BM_CurveChannelsBezier/ours");
BENCHMARK(curves_peer)->Name("BM_CurveChannelsBezier/floor");

// ---- Bone matrices ----

constexpr u32 kBones = 64;

struct PoseRig {
  std::vector<uint8_t> skeleton_record;
  u8* skeleton = nullptr;  // placed in the arena, relocated and checked as the load leaves it
  std::vector<uint8_t> clip;
  AnimLayer layers[2];
  AnimLayerEntry entries[2];
  std::vector<Mat34> out = std::vector<Mat34>(kBones);

  PoseRig() {
    adbw::SkeletonDesc sd;
    sd.name = "bench";
    sd.bones.resize(kBones);
    for (u32 i = 1; i < kBones; ++i) sd.bones[i].parent = static_cast<u16>((i - 1) / 2);
    skeleton_record = adbw::skeleton(sd);
    skeleton = static_cast<u8*>(mem_up_try(&g_arena, skeleton_record.size(), 16));
    std::memcpy(skeleton, skeleton_record.data(), skeleton_record.size());
    RecordRef r;
    r.data = skeleton;
    r.span = arena_span_of(skeleton, skeleton_record.size());
    r.bytes = static_cast<u32>(skeleton_record.size());
    if (!dtype_relocate_record(16, r) || anim_skeleton_accept(skeleton, skeleton_record.size()) != PoseRefusal::kNone) {
      std::abort();
    }
    adbw::PoseClipDesc d;
    d.fps = 30.0f;
    d.frames = 60;
    for (u32 b = 0; b < kBones; ++b) {
      std::vector<u16> refs(9, kPoseRefConstant);
      refs[0] = static_cast<u16>(3 * b);      // translate x
      refs[4] = static_cast<u16>(3 * b + 1);  // rotate y
      refs[5] = static_cast<u16>(3 * b + 2);  // rotate z
      d.bones.push_back(refs);
    }
    for (u32 c = 0; c < 3 * kBones; ++c) d.channels.push_back({{14, 0.1f * static_cast<f32>(c % 7)}, {14, 0.5f}, {14, -0.2f}, {14, 0.3f}});
    clip = adbw::pose_clip(d);
    for (u32 i = 0; i < 2; ++i) {
      math_playback_init(&layers[i], kAnimDefaultSamplers, reinterpret_cast<const AnimClipHead*>(clip.data()));
      entries[i] = AnimLayerEntry{&layers[i], 0.7f * static_cast<f32>(i + 1), 0.4f};
    }
  }
};

void BM_BonesOurs(benchmark::State& state) {
  PoseRig rig;
  for (auto _ : state) {
    rig.entries[0].time += 1.0f / 60.0f;
    if (rig.entries[0].time > 1.9f) rig.entries[0].time = 0.0f;
    anim_blend_layers(rig.out.data(), rig.skeleton, rig.entries, 2, 0);
    benchmark::DoNotOptimize(rig.out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBones);
}

void BM_BonesPeer(benchmark::State& state) {
  std::vector<Mat34> locals(kBones), out(kBones);
  std::vector<u32> parent(kBones);
  for (u32 i = 0; i < kBones; ++i) {
    locals[i] = math_mat34_from_euler_xyz(Vec4{0.0f, std::sin(0.3f), std::sin(0.1f * i), 0}, Vec4{1, std::cos(0.3f), std::cos(0.1f * i), 1});
    locals[i].r[0].w = 0.5f;
    parent[i] = i == 0 ? 0 : (i - 1) / 2;
  }
  for (auto _ : state) {
    out[0] = locals[0];
    for (u32 i = 1; i < kBones; ++i) out[i] = math_mat34_mul(out[parent[i]], locals[i]);
    benchmark::DoNotOptimize(out.data());
    locals[0].r[0].w += 1e-6f;
  }
  state.SetItemsProcessed(state.iterations() * kBones);
}
BENCHMARK(BM_BonesOurs)->Name("BM_BoneMatrices64TwoLayers/ours");
BENCHMARK(BM_BonesPeer)->Name("BM_BoneMatrices64TwoLayers/floor");

// ---- XOR-delta seeks ----

constexpr u32 kImage = 4096;
constexpr u32 kFrames = 64;

struct XorBench {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> anim;
  struct Change {
    u32 frame;
    u32 pos;
    u8 value;
  };
  std::vector<Change> changes;

  XorBench() : frames(kFrames, std::vector<uint8_t>(kImage, 0)) {
    u32 s = 7;
    for (u32 f = 1; f < kFrames; ++f) {
      frames[f] = frames[f - 1];
      for (u32 n = 0; n < 96; ++n) {
        s = s * 1664525u + 1013904223u;
        const u32 pos = (s >> 8) % kImage;
        const u8 v = static_cast<u8>(1 + (s >> 24) % 3);
        frames[f][pos] ^= v;
      }
      for (u32 p = 0; p < kImage; ++p) {
        const u8 d = frames[f][p] ^ frames[f - 1][p];
        if (d != 0) changes.push_back({f, p, d});
      }
    }
    anim = zvtool::write_xor_delta(frames);
  }
};

void BM_XorOurs(benchmark::State& state) {
  XorBench b;
  std::vector<uint8_t> buf(sizeof(XorDeltaCursor) + kImage);
  auto* cursor = reinterpret_cast<XorDeltaCursor*>(buf.data());
  anim_xor_delta_reset(b.anim.data(), b.anim.size(), cursor);
  for (auto _ : state) {
    anim_xor_delta_seek(b.anim.data(), b.anim.size(), cursor, kImage, kFrames - 1);
    anim_xor_delta_seek(b.anim.data(), b.anim.size(), cursor, kImage, 0);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * 2 * static_cast<i64>(b.anim.size()));
}

void BM_XorPeer(benchmark::State& state) {
  XorBench b;
  std::vector<uint8_t> image(kImage, 0);
  for (auto _ : state) {
    for (const auto& c : b.changes) image[c.pos] ^= c.value;
    for (size_t i = b.changes.size(); i-- > 0;) image[b.changes[i].pos] ^= b.changes[i].value;
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * 2 * static_cast<i64>(b.anim.size()));
}
BENCHMARK(BM_XorOurs)->Name("BM_XorDeltaSeek/ours");
BENCHMARK(BM_XorPeer)->Name("BM_XorDeltaSeek/floor");

}  // namespace
