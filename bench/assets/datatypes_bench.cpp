// The data-type callbacks' bookkeeping over 100,000 items (two tables of
// 50,000: a table holds at most 65,536): the count and pack of the K8 and
// T15 key lists, and the relocation of 100,000 model records (ours), each
// beside a plain offset loop doing the same job over the same records
// (the floor): the record of each item found from a table of offsets, the keys
// read and written, or the base added to each self-relative word (checked
// to give ours's lists and bytes before timing), with none of ours's checks
// (refused items, records inside their import, lists inside their record,
// no two words the same). Counters report nanoseconds per item.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "bench/common/world.h"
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
  // The model records as loaded (before relocation), per table.
  std::vector<u8> original[kTables];
  u8* first_record[kTables];
  // The arena offset of each item's record, per table and column, for the
  // plain loops.
  std::vector<u32> k8_at[kTables];
  std::vector<u32> model_at[kTables];
  std::vector<u32> model_second_at[kTables];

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
      for (u32 i = 0; i < kPerTable; ++i) {
        RecordRef k;
        RecordRef a;
        RecordRef b;
        if (!dtype_record(k8[t], 0, i, &k) || !dtype_record(models[t], 0, i, &a) ||
            !dtype_record(models[t], 1, i, &b)) {
          std::abort();
        }
        k8_at[t].push_back(k.offset());
        model_at[t].push_back(a.offset());
        model_second_at[t].push_back(b.offset());
      }
    }
  }

  DtypeRelocateFirst relocate = nullptr;
};

Setup& setup() { return zvbench::bench_world<Setup>(); }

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

// The plain key lists: a count pass, then a pack pass that writes each
// item's first key's place and its keys.
u32 plain_k8(const std::vector<u32>& at, const u16* items, u32 n, u64* out, u32* offsets, bool pack) {
  if (!pack) return n;
  for (u32 i = 0; i < n; ++i) {
    offsets[i] = i;
    std::memcpy(&out[i], g_arena.base + at[items[i]], 8);
  }
  offsets[n] = n;
  return n;
}

u32 plain_t15(const std::vector<u32>& main_at, const std::vector<u32>& second_at, const u16* items, u32 n, u64* out,
              u32* offsets, bool pack) {
  u32 written = 0;
  for (u32 i = 0; i < n; ++i) {
    const u8* a = g_arena.base + main_at[items[i]];
    const u8* b = g_arena.base + second_at[items[i]];
    u16 geometries;
    u16 materials;
    std::memcpy(&geometries, a + 6, 2);
    std::memcpy(&materials, a + 4, 2);
    const u32 keys = u32{geometries} + materials + a[1];
    u64 first;
    std::memcpy(&first, b + 16, 8);
    if (!pack) {
      written += keys + (first != 0 ? 1 : 0);
      continue;
    }
    offsets[i] = written;
    if (first != 0) out[written++] = first;
    std::memcpy(out + written, b + 24, size_t{keys} * 8);
    written += keys;
  }
  if (pack) offsets[n] = written;
  return written;
}

u32 plain_list(Setup& s, bool t15, u32 t, u64* out, u32* offsets, bool pack) {
  return t15 ? plain_t15(s.model_at[t], s.model_second_at[t], s.items.data(), kPerTable, out, offsets, pack)
             : plain_k8(s.k8_at[t], s.items.data(), kPerTable, out, offsets, pack);
}

// The plain loop's lists are ours's, key for key and offset for offset, or
// the two did not do one job.
bool same_lists(Setup& s, bool t15) {
  const DataTypeEntry* e = dtype_entry(t15 ? 15 : 33);
  for (u32 t = 0; t < kTables; ++t) {
    TypeTable* table = t15 ? s.models[t] : s.k8[t];
    const u32 total = e->reference_count(table, s.items.data(), kPerTable);
    if (total == 0 || plain_list(s, t15, t, nullptr, nullptr, false) != total) return false;
    std::vector<u64> ours(total);
    std::vector<u64> plain(total);
    std::vector<u32> ours_at(kPerTable + 1);
    std::vector<u32> plain_at(kPerTable + 1);
    e->reference_pack(ours.data(), ours_at.data(), total, table, s.items.data(), kPerTable);
    plain_list(s, t15, t, plain.data(), plain_at.data(), true);
    if (ours != plain || ours_at != plain_at) return false;
  }
  return true;
}

void plain_keys(benchmark::State& state, bool t15) {
  Setup& s = setup();
  if (!same_lists(s, t15)) {
    state.SkipWithError("the plain loop's key lists differ from ours's");
    return;
  }
  std::vector<u64> out(u64{kPerTable} * 8);
  std::vector<u32> offsets(kPerTable + 1);
  for (auto _ : state) {
    for (u32 t = 0; t < kTables; ++t) {
      const u32 total = plain_list(s, t15, t, nullptr, nullptr, false);
      if (total > out.size()) out.resize(total);
      benchmark::DoNotOptimize(plain_list(s, t15, t, out.data(), offsets.data(), true));
    }
    benchmark::ClobberMemory();
  }
  per_item(state);
}

void BM_KeysK8(benchmark::State& state) { keys(state, 33, setup().k8); }
void BM_KeysK8Plain(benchmark::State& state) { plain_keys(state, false); }
void BM_KeysT15(benchmark::State& state) { keys(state, 15, setup().models); }
void BM_KeysT15Plain(benchmark::State& state) { plain_keys(state, true); }

// Puts the records back as loaded (untimed before each pass, and at the
// end, so the next benchmark finds them so).
void put_back(Setup& s) {
  for (u32 t = 0; t < kTables; ++t) {
    std::memcpy(s.first_record[t], s.original[t].data(), s.original[t].size());
    std::memset(g_adb_refused_bits[dtype_table_index(s.models[t])], 0, (kPerTable + 31) / 32 * 4);
  }
}

void restore(benchmark::State& state, Setup& s) {
  state.PauseTiming();
  put_back(s);
  state.ResumeTiming();
}

// Each pass relocates the records as loaded: they are put back (untimed)
// before it.
void BM_RelocateT15(benchmark::State& state) {
  Setup& s = setup();
  DataTypeEntry* e = dtype_entry(15);
  for (auto _ : state) {
    restore(state, s);
    for (u32 t = 0; t < kTables; ++t) {
      TypeColumn* column = s.models[t]->columns.get(s.models[t]->column_count);
      s.relocate(e, column, 0, kPerTable, nullptr);
    }
    benchmark::ClobberMemory();
  }
  if (dtype_refused(s.models[0], 0)) state.SkipWithError("a record was refused");
  per_item(state);
  put_back(s);
}

// The model's self-relative words: groups, meshes, geometry and material
// tables, and the clip table when it is not zero.
void BM_RelocateT15Plain(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    restore(state, s);
    for (u32 t = 0; t < kTables; ++t) {
      for (const u32 base : s.model_at[t]) {
        u8* r = g_arena.base + base;
        for (const u32 at : {16u, 20u, 24u, 28u, 40u}) {
          u32 word;
          std::memcpy(&word, r + at, 4);
          if (at == 40 && word == 0) continue;
          word += base;
          std::memcpy(r + at, &word, 4);
        }
      }
    }
    benchmark::ClobberMemory();
  }
  per_item(state);
  // The same bytes as ours's relocation, or the two did not do one job.
  std::vector<u8> plain[kTables];
  for (u32 t = 0; t < kTables; ++t) plain[t].assign(s.first_record[t], s.first_record[t] + s.original[t].size());
  put_back(s);
  for (u32 t = 0; t < kTables; ++t) {
    s.relocate(dtype_entry(15), s.models[t]->columns.get(s.models[t]->column_count), 0, kPerTable, nullptr);
    if (std::memcmp(plain[t].data(), s.first_record[t], plain[t].size()) != 0) {
      state.SkipWithError("the plain loop's records differ from ours's");
    }
  }
  put_back(s);
}

BENCHMARK(BM_KeysK8)->Name("BM_KeysK8/ours");
BENCHMARK(BM_KeysK8Plain)->Name("BM_KeysK8/floor");
BENCHMARK(BM_KeysT15)->Name("BM_KeysT15/ours");
BENCHMARK(BM_KeysT15Plain)->Name("BM_KeysT15/floor");
BENCHMARK(BM_RelocateT15)->Name("BM_RelocateT15/ours");
BENCHMARK(BM_RelocateT15Plain)->Name("BM_RelocateT15/floor");

}  // namespace
