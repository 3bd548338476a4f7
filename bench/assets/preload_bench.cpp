// The archive preload (ours) beside a plain read of the same file into the
// same memory (the floor).
//
// The archive (100 preloaded entries of 2 MiB) is built with the archive
// writer into a temporary folder. Each round of BM_WadPreload mounts it and
// waits for the preload reads into memory the process has never touched:
// before the round the arena's pages above the mark are handed back to the
// system, as a fresh arena's are at start-up. The floor does the same with
// the whole file: the same pages handed back, then one open and read(2)
// calls of everything that is left into the arena above the mark. The file
// is in the page cache for both.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/assets/files.h"
#include "engine/assets/wad.h"
#include "engine/core/arena.h"
#include "engine/core/thread.h"
#include "tools/archive/wad_writer.h"

namespace {

constexpr int kEntries = 100;
constexpr size_t kEntryBytes = size_t{2} << 20;

// A temporary working folder holding the archive, made once and removed at
// exit. The file layer runs only inside the benchmark that needs it: its
// threads must be stopped before the process starts taking itself down.
struct ArchiveFolder {
  std::string dir;
  std::string file;
  bool ok = false;

  ArchiveFolder() {
    char pattern[] = "/tmp/zv-bench-wad-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir = pattern;
    file = dir + "/zorva.wad";
    wadw::ArchiveWriter w;
    std::mt19937_64 rng(11);
    std::vector<uint8_t> bytes(kEntryBytes);
    for (int e = 0; e < kEntries; ++e) {
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
      if (!w.add_file("/data/e" + std::to_string(e) + ".bin", bytes)) return;
    }
    std::vector<uint8_t> archive;
    std::string error;
    if (!w.build(&archive) || !wadw::write_file(file, archive, &error)) return;
    std::filesystem::current_path(dir);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    core_platform_init();
    ok = true;
  }

  ~ArchiveFolder() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

ArchiveFolder& folder() {
  static ArchiveFolder f;
  return f;
}

// The file layer over the working folder for one benchmark.
struct FileLayer {
  FileLayer() { vfs_init(); }
  ~FileLayer() { vfs_teardown(); }
  FileLayer(const FileLayer&) = delete;
  FileLayer& operator=(const FileLayer&) = delete;
};

// Gives the pages from the mark up to the end of the arena's upward
// region back to the system: the next touch finds fresh pages.
void forget_pages(const u8* mark) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(mark) + page - 1) & ~(page - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(g_arena.heap_pool) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void BM_WadPreload(benchmark::State& state) {
  if (!folder().ok) {
    state.SkipWithError("could not build the archive");
    return;
  }
  const FileLayer files;
  u8* const mark = mem_up_mark(&g_arena);
  for (auto _ : state) {
    state.PauseTiming();
    mem_up_restore(&g_arena, mark);
    forget_pages(mark);
    state.ResumeTiming();
    WadArchive a{};
    if (!wad_mount_path(&a, "/host/zorva.wad") || wad_preload_wait(&a) != WadCheck::Ok) {
      state.SkipWithError("the mount failed");
      break;
    }
    wad_close(&a);
  }
  mem_up_restore(&g_arena, mark);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kEntries * kEntryBytes));
}
BENCHMARK(BM_WadPreload)->Name("BM_WadPreload/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainRead(benchmark::State& state) {
  if (!folder().ok) {
    state.SkipWithError("could not build the archive");
    return;
  }
  std::error_code ec;
  const size_t size = static_cast<size_t>(std::filesystem::file_size(folder().file, ec));
  u8* const mark = mem_up_mark(&g_arena);
  for (auto _ : state) {
    state.PauseTiming();
    mem_up_restore(&g_arena, mark);
    forget_pages(mark);
    state.ResumeTiming();
    auto* to = static_cast<u8*>(mem_up_try(&g_arena, size, 16));
    const int fd = open(folder().file.c_str(), O_RDONLY);
    if (to == nullptr || fd < 0) {
      if (fd >= 0) close(fd);
      state.SkipWithError("no room or no file");
      break;
    }
    size_t done = 0;
    while (done < size) {
      const ssize_t n = read(fd, to + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
    if (done != size) {
      state.SkipWithError("the read fell short");
      break;
    }
    benchmark::ClobberMemory();
  }
  mem_up_restore(&g_arena, mark);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kEntries * kEntryBytes));
}
BENCHMARK(BM_PlainRead)->Name("BM_WadPreload/floor")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
