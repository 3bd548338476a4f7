// Kind 47's emitter writing 1,000 instances of one mesh part into the
// command arena and splicing them into a bin, beside a memcpy of the same
// bytes (1,000 items of 224 bytes), in one benchmark: items per millisecond
// of each and their ratio (emitter time over copy time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/batches/batch_kinds.h"
#include "engine/batches/material_emit.h"
#include "engine/batches/material_k47.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"
#include "tests/engine/gfx/model_fixture.h"

namespace {

// Builds a model with one mesh and one material of kind 47, then times two spans per iteration
// with its own clock: the emit call, and a copy of the same number of bytes between two vectors.
// Both durations add up over the run and become counters after the loop. The arena mark is taken
// once the world exists and restored after the inner scope has closed, so the model, the block and
// the draw-list set are released together.
constexpr u32 kInstances = 1000;

void BM_EmitItemsBesideMemcpy(benchmark::State& state) {
  renderbench::RenderWorld world;
  u8* mark = mem_up_mark(&g_arena);
  {
    modeltest::Desc d;
    d.meshes = {ModelMesh{0, 0, 0, -1, (1u << 15) | (1u << 12) | (1u << 7)}};
    d.materials = {modeltest::Material{47, 5, 0}};
    ModelAsset* model = modeltest::build(d);
    u8* material = model->materials.get()[0].get(kMaterialBytes);
    // The material refers to its block by a 32-bit arena offset, not a pointer, which is why four
    // bytes are copied into the slot.
    const u32 block = arena_offset_of(modeltest::take(sizeof(K47MaterialBlock)));
    std::memcpy(material + kMaterialSlotBlock, &block, 4);
    BatchKind kind{};
    kind.kind_id = 47;
    kind.item.number = 3;
    auto* set = reinterpret_cast<DrawListSet*>(modeltest::take(sizeof(DrawListSet)));
    ModelDrawContext context{set, nullptr, 0};
    std::vector<ModelInstance> instances(kInstances);
    std::vector<Mat34> first(kInstances, math_mat34_identity());
    for (u32 i = 0; i < kInstances; ++i) first[i].r[0].w = static_cast<f32>(i);
    std::vector<u8> from(sizeof(MaterialRenderItem) * kInstances, 1);
    std::vector<u8> to(from.size());

    using Clock = std::chrono::steady_clock;
    Clock::duration emit{};
    Clock::duration copy{};
    for (auto _ : state) {
      gfx_command_arena_begin(0);
      // The count checked after the loop has to be that of one iteration, so the set is cleared
      // each time, before t0 to keep the clearing out of the timing.
      std::memset(static_cast<void*>(set), 0, sizeof(*set));
      const auto t0 = Clock::now();
      batch_k47_emit_items(&kind, &context, instances.data(), kInstances, model, model->meshes.get(), 0, 0xFFFF,
                           first.data(), first.data());
      const auto t1 = Clock::now();
      std::memcpy(to.data(), from.data(), from.size());
      // Nothing reads the copied bytes, so without these two barriers the compiler could drop the
      // memcpy.
      benchmark::DoNotOptimize(to.data());
      benchmark::ClobberMemory();
      const auto t2 = Clock::now();
      emit += t1 - t0;
      copy += t2 - t1;
    }
    // Bin 3 follows kind.item.number above; change the two together.
    if (set->layers[5].bins[3].count != kInstances) state.SkipWithError("the emitter wrote no chain");
    const double n = static_cast<double>(state.iterations()) * kInstances;
    const double emit_ms = std::chrono::duration<double, std::milli>(emit).count();
    const double copy_ms = std::chrono::duration<double, std::milli>(copy).count();
    state.counters["emit_items_per_ms"] = emit_ms > 0 ? n / emit_ms : 0;
    state.counters["memcpy_items_per_ms"] = copy_ms > 0 ? n / copy_ms : 0;
    state.counters["emit_over_memcpy"] = copy_ms > 0 ? emit_ms / copy_ms : 0;
    gfx_command_arena_begin(0);
  }
  mem_up_restore(&g_arena, mark);
}
BENCHMARK(BM_EmitItemsBesideMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
