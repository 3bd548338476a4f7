// A level switch's finish from the staging slot (ours) beside a memcpy of
// the group's bytes (the floor): a 64 MiB group of 1024 vertex items of 64 KiB
// in an entry cut into pieces, laid out in a staging block on the arena's
// downward cursor as a completed read leaves it. Each round moves it into
// the resident block, builds its apply tables into a kept scratch block,
// applies them and runs the instantiate pass, as the game's finish does;
// between rounds (untimed) the group is released and uninstantiated. The
// goal: the whole finish inside one 16 ms frame, which it runs in.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/assets/adb.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/assets/stream.h"
#include "bench/common/world.h"
#include "engine/core/arena.h"
#include "tests/engine/assets/mount_image.h"
#include "tools/database/adb_writer.h"

namespace {

constexpr u32 kSwitchItems = 1024;
constexpr u32 kSwitchItemBytes = 64 * 1024;
constexpr u32 kHashVertices = 0x71267240u;  // type 12
constexpr u32 kHashRoot = 0xDD5D961Cu;      // 84

struct Switch {
  GroupTotals totals{};
  u8* resident = nullptr;
  StreamRecord* resident_records = nullptr;
  PieceLayout* resident_layouts = nullptr;
  u8* staging = nullptr;
  StreamRecord* staging_records = nullptr;
  PieceLayout* staging_layouts = nullptr;
  u8* scratch = nullptr;
  u64 scratch_size = 0;
  ApplyTables tables{};
  bool ready = false;

  Switch() {
    wadw::ArchiveWriter w;
    adbw::Content c(&w);
    const int pcs = w.add_entry({"pcs", kWadEntryPieces, 0, 0, 16, 0});
    c.add_records(kHashRoot, c.data_file("level.bin"), {0x5200000001ull}, {adbw::Bytes(224, 0)});
    std::vector<u64> keys(kSwitchItems);
    std::vector<adbw::Bytes> items(kSwitchItems, adbw::Bytes(kSwitchItemBytes));
    for (u32 i = 0; i < kSwitchItems; ++i) {
      keys[i] = 0x1000 + i;
      std::memset(items[i].data(), static_cast<int>(i & 0xFF), kSwitchItemBytes);
    }
    c.add_records(kHashVertices, c.data_file("pieces.bin", pcs), keys, items, false, 4);
    adbw::Bytes file;
    if (!c.finish() || !w.build(&file)) return;
    items.clear();
    dtype_registry_build();
    if (!zvtest::mount_image(file) || !adb_load(nullptr)) return;
    // The link's steps up to the group layout, without a game.
    asset_level_scope_build();
    asset_link_bind_tables();
    for (u32 pass = 0; pass < 3; ++pass) asset_link_type_pass(pass);
    asset_link_instantiate_types(0);
    asset_group_layout_build();
    const AssetStreamState& st = g_asset_stream;
    asset_group_sizes(st.groups, st.group_count, &totals, 1);
    if (totals.pieces != kSwitchItems) return;
    resident = static_cast<u8*>(mem_up_try(&g_arena, totals.memory_bytes, 16));
    resident_records = static_cast<StreamRecord*>(mem_up_try(&g_arena, sizeof(StreamRecord) * (totals.runs + 1), 8));
    resident_layouts = static_cast<PieceLayout*>(
        mem_up_try(&g_arena, sizeof(PieceLayout) * (u64{totals.pieces} + totals.runs + 1), 4));
    scratch_size = asset_group_apply_size(nullptr, 0) + sizeof(ApplyPair) * (u64{totals.pieces} + totals.runs) + 1024;
    scratch = static_cast<u8*>(mem_up_try(&g_arena, scratch_size, 8));
    staging = static_cast<u8*>(mem_scratch_try(&g_arena, totals.memory_bytes, 16));
    staging_records = static_cast<StreamRecord*>(mem_scratch_try(&g_arena, sizeof(StreamRecord) * (totals.runs + 1), 8));
    staging_layouts = static_cast<PieceLayout*>(
        mem_scratch_try(&g_arena, sizeof(PieceLayout) * (u64{totals.pieces} + totals.runs + 1), 4));
    if (resident == nullptr || resident_records == nullptr || resident_layouts == nullptr || scratch == nullptr ||
        staging == nullptr || staging_records == nullptr || staging_layouts == nullptr) {
      return;
    }
    GroupTotals laid{};
    asset_group_layout(st.group_count, st.groups, &laid,
                       GroupPlacement{arena_offset_of(staging), staging_records, staging_layouts}, 1);
    // The read's bytes, as a completed read leaves them.
    for (u32 i = 0; i < kSwitchItems; ++i) {
      std::memset(staging + u64{i} * kSwitchItemBytes, static_cast<int>(i & 0xFF), kSwitchItemBytes);
    }
    ready = true;
  }

  // Move, apply tables, apply, instantiate pass: the finish.
  bool finish() {
    GroupPlacement dest{arena_offset_of(resident), resident_records, resident_layouts};
    asset_group_move(&dest, totals.runs, staging_records);
    if (asset_group_apply_build_in(&tables, scratch, scratch_size, resident_records, totals.runs) == 0) return false;
    asset_group_apply(tables);
    asset_link_instantiate_types(1);
    return true;
  }

  void drop() {
    asset_group_release(tables);
    asset_link_uninstantiate_pass();
  }
};

Switch& switch_setup() { return zvbench::bench_world<Switch>(); }

void BM_StagingFinish64MiB(benchmark::State& state) {
  Switch& s = switch_setup();
  if (!s.ready) {
    state.SkipWithError("the fixture group could not be laid out");
    return;
  }
  for (auto _ : state) {
    if (!s.finish()) {
      state.SkipWithError("the apply tables do not fit the scratch");
      return;
    }
    state.PauseTiming();
    s.drop();
    state.ResumeTiming();
  }
  // The finished group reads back as the read left it.
  if (s.resident[u64{kSwitchItems - 1} * kSwitchItemBytes] != static_cast<u8>((kSwitchItems - 1) & 0xFF)) {
    state.SkipWithError("the moved group's bytes differ");
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(s.totals.memory_bytes));
}
BENCHMARK(BM_StagingFinish64MiB)->Name("StagingFinish64MiB/ours")->Unit(benchmark::kMillisecond);

void BM_Memcpy64MiB(benchmark::State& state) {
  Switch& s = switch_setup();
  if (!s.ready) {
    state.SkipWithError("the fixture group could not be laid out");
    return;
  }
  for (auto _ : state) {
    std::memcpy(s.resident, s.staging, s.totals.memory_bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(s.totals.memory_bytes));
}
BENCHMARK(BM_Memcpy64MiB)->Name("StagingFinish64MiB/floor")->Unit(benchmark::kMillisecond);

}  // namespace
