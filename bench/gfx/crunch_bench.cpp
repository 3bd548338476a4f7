// Crunch decoding, as MB/s of DXT output: a whole file in one decoder call,
// and through the "CrnDec" worker with the file fed in 64 KB ranges as
// streaming feeds it; the bound is memcpy of the same output bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/crunch/crunch.h"

namespace {

using Bytes = std::vector<u8>;

constexpr const char* kFiles[] = {"noise256_dxt1", "noise256_dxt5_mips", "noise256_dxn", "grad64_dxt5_mips"};
constexpr u32 kFeed = 64 * 1024;

struct File {
  Bytes crn;
  CrnTextureDesc desc{};
  u32 level0 = 0;
  u64 chain = 0;
};

const File& file(int index) {
  static std::vector<File> files = [] {
    std::vector<File> out;
    for (const char* name : kFiles) {
      std::ifstream in(std::filesystem::path(ZORVANE_FIXTURES) / "crunch" / (std::string(name) + ".crn"),
                       std::ios::binary);
      File f;
      f.crn.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (f.crn.size() >= kCrnSubmitBytes) f.level0 = crn_header_read(f.crn.data(), &f.desc);
      f.chain = crn_dxt_chain_size(f.desc);
      out.push_back(std::move(f));
    }
    return out;
  }();
  return files[static_cast<size_t>(index)];
}

void BM_CrunchWhole(benchmark::State& state) {
  const File& f = file(static_cast<int>(state.range(0)));
  state.SetLabel(kFiles[state.range(0)]);
  Bytes scratch(kCrnScratchSize), out(f.chain);
  for (auto _ : state) {
    if (!crn_decode_file(f.crn.data(), static_cast<u32>(f.crn.size()), out.data(), out.size(), scratch.data())) {
      state.SkipWithError("refused");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.chain));
}
BENCHMARK(BM_CrunchWhole)->DenseRange(0, 3);

// The decoder thread, started once over a work area of the arena.
bool decoder() {
  static const bool running = [] {
    void* area = mem_up_take(&g_arena, crn_work_area_size(), kCrnWorkAreaAlign);
    if (!crn_init(area) || !g_crn.running) return false;
    std::atexit(crn_thread_stop);
    return true;
  }();
  return running;
}

void BM_CrunchWorker64K(benchmark::State& state) {
  const File& f = file(static_cast<int>(state.range(0)));
  state.SetLabel(kFiles[state.range(0)]);
  Bytes out(kCrnDdsHeaderBytes + f.chain);
  if (!decoder()) {
    state.SkipWithError("no decoder thread");
    return;
  }
  const u32 size = crn_be32(f.crn.data() + 6);
  for (auto _ : state) {
    CrnJob* job = crn_job_submit(f.desc, f.level0, size, out.data() + kCrnDdsHeaderBytes, static_cast<u32>(f.chain), 0);
    if (job == nullptr) {
      state.SkipWithError("no job");
      break;
    }
    u32 fed = 0;
    while (!(job->flags & kCrnJobDone)) {
      while (fed < size && crn_job_unconsumed(job) < kCrnRangeCount) {
        const u32 n = size - fed < kFeed ? size - fed : kFeed;
        crn_job_feed(job, f.crn.data() + fed, n);
        fed += n;
      }
      crn_poll_results();
    }
    const bool failed = (job->flags & kCrnJobFailed) != 0;
    crn_job_release(job);
    if (failed) {
      state.SkipWithError("failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.chain));
}
BENCHMARK(BM_CrunchWorker64K)->DenseRange(0, 3)->UseRealTime();

void BM_MemcpyOfTheOutput(benchmark::State& state) {
  const File& f = file(static_cast<int>(state.range(0)));
  state.SetLabel(kFiles[state.range(0)]);
  Bytes from(f.chain, 0x5A), to(f.chain);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.chain));
}
BENCHMARK(BM_MemcpyOfTheOutput)->DenseRange(0, 3);

}  // namespace
