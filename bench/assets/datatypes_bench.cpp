// The data-type callbacks' bookkeeping over 100,000 items (two tables of
// 50,000: a table holds at most 65,536): the count and pack of the K8 and
// T15 key lists, and the relocation of 100,000 model records, each against
// a memcpy of the same record bytes. Counters report nanoseconds per item.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "tests/engine/assets/mount_image.h"
#include "tools/database/adb_records.h"
#include "tools/database/adb_writer.h"

namespace {

constexpr u32 kTables = 2;
constexpr u32 kPerTable = 50000;
constexpr u32 kItems = kTables * kPerTable;

struct Setup {
  std::vector<u16> items;
  TypeTable* k8[kTables];
  TypeTable* models[kTables];
  // The bytes each benchmark reads, for the memcpy it is compared with.
  u64 k8_bytes = 0;
  u64 model_bytes = 0;      // main and column-1 records
  u64 model_main_bytes = 0;
  // The model records as loaded (before relocation), per table.
  std::vector<u8> original[kTables];
  u8* first_record[kTables];
  std::vector<u8> scratch_from, scratch_to;

  Setup() : items(kPerTable) {
    for (u32 i = 0; i < kPerTable; ++i) items[i] = static_cast<u16>(i);
    u32 n = 0;
    const TypeRow* rows = dtype_rows(&n);
    wadw::ArchiveWriter w;
    adbw::Content c(&w);
    adbw::ModelDesc m;
    m.materials = {0x10};
    m.geometries = {0x14};
    m.meshes = {{0, 0, 0, -1}};
    m.layers = 0x16;
    const adbw::TypedRecord model = adbw::model(m);
    for (u32 t = 0; t < kTables; ++t) {
      std::vector<u64> keys(kPerTable);
      std::vector<adbw::Bytes> records(kPerTable);
      for (u32 i = 0; i < kPerTable; ++i) {
        keys[i] = (u64{t + 1} << 32) | i;
        records[i].resize(8);
        const u64 k = keys[i] ^ 0xFF00000000000000ull;
        std::memcpy(records[i].data(), &k, 8);
      }
      c.add_records(rows[33 - 1].hash, c.data_file("k8_" + std::to_string(t)), keys, records, true);
      for (u64& k : keys) k |= u64{0x80} << 32;
      std::vector<adbw::TypedRecord> models(kPerTable, model);
      c.add_typed(rows[15 - 1].hash, c.data_file("models_" + std::to_string(t)),
                  c.data_file("model_keys_" + std::to_string(t)), keys, models, 16);
    }
    c.finish();
    adbw::Bytes file;
    w.build(&file);
    dtype_registry_build();
    // Relocation runs at load; this benchmark runs it itself.
    DataTypeEntry* e = dtype_entry(15);
    relocate = e->relocate_first;
    e->relocate_first = nullptr;
    if (!zvtest::mount_image(file) || !adb_load(nullptr)) std::abort();
    TypeTable* tables = g_level_database->tables.get(g_level_database->table_count);
    for (u32 t = 0; t < kTables; ++t) {
      k8[t] = &tables[2 * t];
      models[t] = &tables[2 * t + 1];
      RecordRef first;
      RecordRef last;
      dtype_record(models[t], 0, 0, &first);
      dtype_record(models[t], 0, kPerTable - 1, &last);
      first_record[t] = first.data;
      original[t].assign(first.data, last.data + last.bytes);
      model_main_bytes += original[t].size();
      RecordRef b0;
      RecordRef b1;
      dtype_record(models[t], 1, 0, &b0);
      dtype_record(models[t], 1, kPerTable - 1, &b1);
      model_bytes += original[t].size() + static_cast<u64>(b1.data + b1.bytes - b0.data);
    }
    k8_bytes = u64{kItems} * 8;
    scratch_from.assign(model_bytes, 1);
    scratch_to.assign(model_bytes, 0);
  }

  DtypeRelocateFirst relocate = nullptr;
};

Setup& setup() {
  static Setup s;
  return s;
}

void per_item(benchmark::State& state) {
  state.counters["ns_per_item"] = benchmark::Counter(static_cast<double>(state.iterations()) * kItems,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void keys(benchmark::State& state, u16 type, TypeTable* const* tables) {
  Setup& s = setup();
  const DataTypeEntry* e = dtype_entry(type);
  std::vector<u64> out(u64{kPerTable} * 8);
  std::vector<u32> offsets(kPerTable + 1);
  for (auto _ : state) {
    for (u32 t = 0; t < kTables; ++t) {
      const u32 total = e->reference_count(tables[t], s.items.data(), kPerTable);
      if (total > out.size()) out.resize(total);
      benchmark::DoNotOptimize(e->reference_pack(out.data(), offsets.data(), total, tables[t], s.items.data(), kPerTable));
    }
    benchmark::ClobberMemory();
  }
  per_item(state);
}

void copy(benchmark::State& state, u64 bytes) {
  Setup& s = setup();
  for (auto _ : state) {
    std::memcpy(s.scratch_to.data(), s.scratch_from.data(), bytes);
    benchmark::ClobberMemory();
  }
  per_item(state);
}

void BM_KeysK8(benchmark::State& state) { keys(state, 33, setup().k8); }
void BM_KeysK8Memcpy(benchmark::State& state) { copy(state, setup().k8_bytes); }
void BM_KeysT15(benchmark::State& state) { keys(state, 15, setup().models); }
void BM_KeysT15Memcpy(benchmark::State& state) { copy(state, setup().model_bytes); }

// Each pass relocates the records as loaded: they are put back (untimed)
// before it.
void BM_RelocateT15(benchmark::State& state) {
  Setup& s = setup();
  DataTypeEntry* e = dtype_entry(15);
  for (auto _ : state) {
    state.PauseTiming();
    for (u32 t = 0; t < kTables; ++t) {
      std::memcpy(s.first_record[t], s.original[t].data(), s.original[t].size());
      std::memset(g_adb_refused_bits[dtype_table_index(s.models[t])], 0, (kPerTable + 31) / 32 * 4);
    }
    state.ResumeTiming();
    for (u32 t = 0; t < kTables; ++t) {
      TypeColumn* column = s.models[t]->columns.get(s.models[t]->column_count);
      s.relocate(e, column, 0, kPerTable, nullptr);
    }
    benchmark::ClobberMemory();
  }
  if (dtype_refused(s.models[0], 0)) state.SkipWithError("a record was refused");
  per_item(state);
}
void BM_RelocateT15Memcpy(benchmark::State& state) { copy(state, setup().model_main_bytes); }

BENCHMARK(BM_KeysK8);
BENCHMARK(BM_KeysK8Memcpy);
BENCHMARK(BM_KeysT15);
BENCHMARK(BM_KeysT15Memcpy);
BENCHMARK(BM_RelocateT15);
BENCHMARK(BM_RelocateT15Memcpy);

}  // namespace
