// The ship's draw with four rigged attachments (rigs A-D, each a model of
// eight bones and one mesh per bone, posed by its rig from a checked
// skeleton and clip) against its floor: the same meshes, the ship's own
// model and the four attachments, drawn unposed by gfx_model_draw_at.
// Time per frame and heap calls per frame (none expected: bones and draw
// records live in arena scratch given back each frame).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/anim/pose.h"
#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/gfx/model.h"
#include "engine/render/procedural.h"
#include "game/ship/ship_draw.h"
#include "tests/engine/gfx/model_fixture.h"
#include "tools/database/adb_records.h"

namespace {

// Compares the cost of ship_draw, which poses four attachments, with drawing the same five models
// through gfx_model_draw_at. Each benchmark builds a ShipbWorld, which installs stub batch
// callbacks and the layer blend hook, places a skeleton and clip in the arena and wires the models
// into a ship record. The frame loop then runs against that world, and its destructor clears the
// hooks and gives the arena back. The heap counter here is shared: the malloc replacement raises
// it, and each benchmark reads it before and after its loop.
std::atomic<u64> g_shipb_heap_calls{0};

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
// Replaces the process's malloc, counts the call and forwards to glibc's own allocator. Relaxed
// order is enough because the count guards no other data. Under AddressSanitizer, which brings its
// own malloc, this is left out and the counter stays at zero.
extern "C" void* malloc(size_t n) {
  g_shipb_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#endif

namespace {

constexpr u32 kShipbBones = 8;
constexpr u32 kShipbAttachments = 4;

// Points at its own storage merely to be non-null. The callbacks below pass it along without
// reading it; it must not be dereferenced as a BatchKind.
BatchKind* g_shipb_kind = reinterpret_cast<BatchKind*>(&g_shipb_kind);
BatchKind* shipb_find(u32) { return g_shipb_kind; }
void shipb_plain(BatchKind*, void*, const ModelInstance*, u32, const ModelAsset*, const ModelMesh*, u32, u32,
                 const Mat34* first, const Mat34*) {
  benchmark::DoNotOptimize(first);
}
const ModelKindOps kShipbOps = {shipb_find, shipb_plain, nullptr, nullptr};

// A skeleton (type 16) or pose clip (type 17) as the load leaves it: in
// the arena, the skeleton's addresses relocated, then checked.
u8* shipb_place(u16 type, const std::vector<uint8_t>& bytes) {
  auto* at = static_cast<u8*>(mem_up_take(&g_arena, bytes.size() + 16, 16));
  std::memcpy(at, bytes.data(), bytes.size());
  RecordRef r;
  r.data = at;
  r.span = arena_span_of(at, bytes.size());
  r.bytes = static_cast<u32>(bytes.size());
  // Relocation has to come before the check below, which reads the record in place. A clip skips
  // this step.
  if (type == 16 && !dtype_relocate_record(type, r)) {
    std::fprintf(stderr, "ship draw bench: the type-%u record does not relocate\n", type);
    std::abort();
  }
  const PoseRefusal refused =
      type == 16 ? anim_skeleton_accept(at, bytes.size()) : anim_pose_clip_accept(at, bytes.size());
  if (refused != PoseRefusal::kNone) {
    std::fprintf(stderr, "ship draw bench: the type-%u record is refused (%u)\n", type, static_cast<u32>(refused));
    std::abort();
  }
  return at;
}

struct ShipbWorld {
  // Being the first member, the mark is taken before the constructor body takes arena memory, so
  // one restore releases what lies above it.
  u8* mark = mem_up_mark(&g_arena);
  ModelAsset* ship_model = nullptr;
  ModelAsset* parts[kShipbAttachments] = {};
  const AnimClipHead* clips[1] = {};
  Mat34 rest[kShipbBones];
  ShipAttachment attachments[kShipbAttachments];
  ShipModelRecord record{};
  ShipDrawInputs in{};
  std::unique_ptr<PlayerShip> ship = std::make_unique<PlayerShip>();

  ShipbWorld() {
    g_model_kind_ops = &kShipbOps;
    rend_blend_layers_install(anim_blend_layers);
    adbw::SkeletonDesc sk;
    for (u16 i = 0; i < kShipbBones; ++i) {
      adbw::SkeletonBone b;
      // The bones form one chain: bone 0 has 0x7FFF in place of a parent index, and bone 5 has
      // parent 4.
      b.parent = i == 0 ? 0x7FFF : static_cast<u16>(i - 1);
      b.name_hash = 0x100u + i;
      b.before[7] = i == 0 ? 0.0f : 0.5f;
      sk.bones.push_back(b);
    }
    const u8* skeleton = shipb_place(16, adbw::skeleton(sk));
    // Every bone turns about its own axis over the clip's frames.
    adbw::PoseClipDesc clip;
    clip.fps = 30.0f;
    clip.frames = 30;
    clip.rest = {0.0f};
    for (u32 i = 0; i < kShipbBones; ++i) {
      // The fourth reference is i, the index of the channel entry pushed just below, so the two
      // lists must grow together.
      clip.bones.push_back({kPoseRefRest, kPoseRefRest, kPoseRefRest, static_cast<u16>(i), kPoseRefRest,
                            kPoseRefRest, kPoseRefConstant, kPoseRefConstant, kPoseRefConstant});
      clip.channels.push_back({{14, 0.0f}, {14, 0.5f}, {0, 0.0f}});
    }
    clips[0] = reinterpret_cast<const AnimClipHead*>(shipb_place(17, adbw::pose_clip(clip)));
    modeltest::Desc d;
    // These numbers run one higher than the skeleton's parents: entry 3 gets 3 here and 2 there.
    // The meshes below likewise count from 1 to 8.
    for (u32 i = 0; i < kShipbBones; ++i) d.parents.push_back(static_cast<u16>(i));
    d.first = 0;
    d.end = kShipbBones;
    for (u16 i = 1; i <= kShipbBones; ++i) d.meshes.push_back(ModelMesh{i, 0, 0, -1, 0});
    ship_model = modeltest::build(d);
    for (u32 k = 0; k < kShipbAttachments; ++k) {
      parts[k] = modeltest::build(d);
      parts[k]->layers = ArenaRef<u8>::of(skeleton);
      parts[k]->layer_count = 1;
      ShipAttachment& a = attachments[k];
      a = ShipAttachment{};
      a.rig_kind = static_cast<u8>(k + 1);
      a.bone = static_cast<u16>(k + 1);
      a.model = parts[k];
      a.clips = clips;
      a.clip_count = 1;
      // With a single clip in the table, zero is the one index in range.
      std::memset(a.clip_map, 0, sizeof a.clip_map);
    }
    for (Mat34& m : rest) m = math_mat34_identity();
    record.model = ship_model;
    record.model_item = 7;
    record.head_node[0] = 2;
    record.head_node[1] = 3;
    // The record and the inputs point into this object's own arrays, so a world must stay at one
    // address while it is drawn.
    record.rest_bones = rest;
    record.bone_count = kShipbBones;
    record.attachments = attachments;
    record.counts[4] = kShipbAttachments;
    in.model = &record;
    in.beat_length = 4.0f;
    in.lanes = 3;
    ship->frame = math_mat34_identity();
  }
  ~ShipbWorld() {
    // The hooks go back to null, not to an earlier value, so two worlds must not be alive
    // together.
    g_model_kind_ops = nullptr;
    rend_blend_layers_install(nullptr);
    mem_up_restore(&g_arena, mark);
  }
};

void shipb_heap_counters(benchmark::State& state, u64 before, u64 frames) {
  state.counters["heap_calls_per_frame"] =
      frames > 0 ? static_cast<double>(g_shipb_heap_calls.load() - before) / static_cast<double>(frames) : 0.0;
}

void BM_ShipDraw(benchmark::State& state) {
  ShipbWorld w;
  // The library may call this function several times with different iteration counts, so the check
  // after the loop needs a fresh count for each run.
  g_ship_draw_counts = ShipDrawCounts{};
  u64 frames = 0;
  // Read after the world is built, which keeps the setup's allocations out of the figure.
  const u64 before = g_shipb_heap_calls.load();
  for (auto _ : state) {
    // Song time wraps after 600 frames: frame 100 is at 1.6 s and position 12.8, frame 599 at
    // 9.584 s, and frame 600 is back at 0.
    w.in.song_seconds = 0.016f * static_cast<f32>(frames % 600);
    w.in.visual_position = w.in.song_seconds * 8.0f;
    ship_draw(w.ship.get(), w.in);
    ++frames;
  }
  shipb_heap_counters(state, before, frames);
  // Guards against timing a draw that skipped the rigs: 1000 frames must have posed 4000
  // attachments.
  if (g_ship_draw_counts.attachments_posed != frames * kShipbAttachments) state.SkipWithError("attachments not posed");
  state.counters["posed_draws"] = static_cast<double>(g_posed_draws);
}

void BM_ShipDrawUnposed(benchmark::State& state) {
  ShipbWorld w;
  u64 frames = 0;
  const u64 before = g_shipb_heap_calls.load();
  for (auto _ : state) {
    const Mat34 root = math_mat34_identity();
    u32 drawn = gfx_model_draw_at(nullptr, w.ship_model, 0, root, 0, 0, 255);
    for (const ModelAsset* m : w.parts) drawn += gfx_model_draw_at(nullptr, m, 0, root, 0, 0, 255);
    benchmark::DoNotOptimize(drawn);
    ++frames;
  }
  shipb_heap_counters(state, before, frames);
}

BENCHMARK(BM_ShipDraw)->Name("BM_ShipDraw/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShipDrawUnposed)->Name("BM_ShipDraw/floor")->Unit(benchmark::kMicrosecond);

}  // namespace
