// Crunch decoding beside the public decoder, on every good fixture: ours
// decodes the whole file in one call (tables, palettes, every level of
// every face), the public one runs crnd_unpack_begin, crnd_unpack_level
// over every level and crnd_unpack_end. Both write the same DXT chain; it
// is compared byte for byte once before anything is timed, and a fixture
// whose outputs differ is not timed. After the runs a table gives, per
// fixture, public time / our time (above 1: ours is faster), then the sum
// of times and the geometric mean. With --benchmark_repetitions the
// fastest repetition of each counts.
//
// The "CrnDec" worker fed in 64 KB ranges, as streaming feeds it, is timed
// too (ours only: the public decoder has no incremental feed).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/gfx/crunch_peer.h"
#include "engine/core/arena.h"
#include "engine/gfx/crunch/crunch.h"

namespace {

using Bytes = std::vector<u8>;

constexpr const char* kFiles[] = {
    "solid4_dxt1",        "solid4_dxt5_mips",   "grad64_dxt1_mips",     "grad64_dxt5_mips",
    "grad64_dxt5a_mips",  "grad64_dxn_mips",    "grad64_dxt5xgxr_mips", "noise256_dxt1",
    "noise256_dxt1_q255", "noise256_dxt5_mips", "noise256_dxt5a",       "noise256_dxn",
    "cube32_dxt1_mips",   "cube32_dxt5",        "npot100x60_dxt1_mips", "npot100x60_dxt5",
};
constexpr u32 kFileCount = sizeof(kFiles) / sizeof(kFiles[0]);
constexpr u32 kFeed = 64 * 1024;

struct File {
  const char* name = "";
  Bytes crn;
  CrnTextureDesc desc{};
  u32 level0 = 0;
  u64 chain = 0;
  bool equal = false;  // both decoders took it and wrote the same bytes
};

Bytes read(const char* name) {
  std::ifstream in(std::filesystem::path(ZORVANE_FIXTURES) / "crunch" / (std::string(name) + ".crn"),
                   std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each level's face pointers into one chain laid out as ours writes it:
// face after face, each face its levels in order.
void peer_levels(const File& f, u8* chain, CrunchPeerLevel* levels) {
  const u64 face_bytes = f.chain / (f.desc.faces == 6 ? 6 : 1);
  for (u32 l = 0; l < f.desc.levels; ++l) {
    const CrnLevelShape s = crn_level_shape(f.desc, l);
    levels[l] = CrunchPeerLevel{};
    levels[l].bytes = s.blocks_x * s.blocks_y * crn_block_bytes(f.desc);
    for (u32 face = 0; face < f.desc.faces; ++face) levels[l].faces[face] = chain + face * face_bytes + s.face_offset;
  }
}

bool ours(const File& f, Bytes& out, Bytes& scratch) {
  return crn_decode_file(f.crn.data(), static_cast<u32>(f.crn.size()), out.data(), out.size(), scratch.data());
}

bool theirs(const File& f, Bytes& out) {
  CrunchPeerLevel levels[kCrnMaxLevels];
  peer_levels(f, out.data(), levels);
  return crunch_peer_decode(f.crn.data(), static_cast<unsigned>(f.crn.size()), levels, f.desc.levels);
}

std::vector<File>& files() {
  static std::vector<File> all = [] {
    std::vector<File> out;
    Bytes scratch(kCrnScratchSize);
    for (const char* name : kFiles) {
      File f;
      f.name = name;
      f.crn = read(name);
      if (f.crn.size() >= kCrnSubmitBytes) f.level0 = crn_header_read(f.crn.data(), &f.desc);
      f.chain = crn_dxt_chain_size(f.desc);
      if (f.level0 != 0 && f.chain != 0) {
        Bytes a(f.chain, 0xCD), b(f.chain, 0x5A);
        f.equal = ours(f, a, scratch) && theirs(f, b) && a == b;
      }
      out.push_back(std::move(f));
    }
    return out;
  }();
  return all;
}

void decode_ours(benchmark::State& state, u32 index) {
  const File& f = files()[index];
  if (!f.equal) {
    state.SkipWithError("the decoders disagree or refuse the file");
    return;
  }
  Bytes scratch(kCrnScratchSize), out(f.chain);
  for (auto _ : state) {
    if (!ours(f, out, scratch)) {
      state.SkipWithError("refused");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.chain));
}

void decode_public(benchmark::State& state, u32 index) {
  const File& f = files()[index];
  if (!f.equal) {
    state.SkipWithError("the decoders disagree or refuse the file");
    return;
  }
  Bytes out(f.chain);
  for (auto _ : state) {
    if (!theirs(f, out)) {
      state.SkipWithError("refused");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.chain));
}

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

constexpr u32 kWorkerFiles[] = {7, 9, 11, 3};  // noise256 DXT1, DXT5 with mips, DXN; grad64 DXT5 with mips

void BM_CrunchWorker64K(benchmark::State& state) {
  const File& f = files()[kWorkerFiles[state.range(0)]];
  state.SetLabel(f.name);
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

// The console's lines as usual, and at the end the ratio table of the
// "crunch/<fixture>/ours" and ".../public" runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const std::string name = r.run_name.function_name;
      const size_t first = name.find('/');
      const size_t last = name.rfind('/');
      if (name.compare(0, first, "crunch") != 0 || first == last) continue;
      const std::string fixture = name.substr(first + 1, last - first - 1);
      const double ns = r.GetAdjustedCPUTime() * to_ns(r.time_unit);
      const bool mine = name.compare(last + 1, std::string::npos, "ours") == 0;
      double& best = mine ? times_[fixture].ours : times_[fixture].peer;
      if (best == 0 || ns < best) best = ns;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %12s %12s %14s\n", "fixture", "ours ns", "public ns", "public / ours");
    double sum_ours = 0, sum_peer = 0, log_sum = 0;
    u32 count = 0, slower = 0;
    for (const File& f : files()) {
      const auto it = times_.find(f.name);
      if (it == times_.end() || it->second.ours == 0 || it->second.peer == 0) {
        std::printf("%-22s %12s %12s %14s\n", f.name, "-", "-", f.equal ? "not run" : "outputs differ");
        continue;
      }
      const Pair& t = it->second;
      const double ratio = t.peer / t.ours;
      std::printf("%-22s %12.0f %12.0f %13.2fx\n", f.name, t.ours, t.peer, ratio);
      sum_ours += t.ours;
      sum_peer += t.peer;
      log_sum += std::log(ratio);
      ++count;
      if (ratio < 1.0) ++slower;
    }
    if (count == 0) return;
    std::printf("%-22s %12.0f %12.0f %13.2fx\n", "sum of times", sum_ours, sum_peer, sum_peer / sum_ours);
    std::printf("%-22s %12s %12s %13.2fx\n", "geometric mean", "", "", std::exp(log_sum / count));
    std::printf("ours slower on %u of %u fixtures\n", slower, count);
  }

 private:
  struct Pair {
    double ours = 0, peer = 0;
  };
  static double to_ns(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1;
      case benchmark::kMicrosecond: return 1e3;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kSecond: return 1e9;
    }
    return 1;
  }
  std::map<std::string, Pair> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Ours and the public decoder alternate fixture by fixture, so both see
  // the same state of the machine.
  for (u32 i = 0; i < kFileCount; ++i) {
    const std::string base = std::string("crunch/") + kFiles[i];
    benchmark::RegisterBenchmark((base + "/ours").c_str(), decode_ours, i);
    benchmark::RegisterBenchmark((base + "/public").c_str(), decode_public, i);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
