#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/common/violations.h"
#include "platform/kernel/harness.h"
#include "platform/kernel/kernel.h"

namespace {

struct Blocks {
  std::mutex lock;
  std::map<uintptr_t, size_t> live;
  int fail_next = 0;
};

Blocks& blocks() {
  static Blocks b;
  return b;
}

thread_local DWORD t_last_error = 0;

// Blocks of this size or more are laid on a boundary of this size and
// offered huge pages, so that their first touch takes one fault per 2 MiB
// instead of one per page.
constexpr size_t kHugePage = size_t{2} << 20;

// Maps `bytes` of zeroed read-write memory (committed lazily), or null.
void* map_block(size_t bytes) {
  constexpr int kProt = PROT_READ | PROT_WRITE;
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  if (bytes < kHugePage) {
    void* p = mmap(nullptr, bytes, kProt, kFlags, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  // Over-map by one huge page and trim both ends to the boundary.
  void* raw = mmap(nullptr, bytes + kHugePage, kProt, kFlags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = start + bytes + kHugePage;
  if (aligned > start) munmap(raw, aligned - start);
  if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  // Advice only: where the kernel has no huge pages to give (or none
  // configured), the block stays on ordinary pages and behaves the same.
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }

void GetSystemInfo(SYSTEM_INFO* info) {
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = 9;  // x64
  info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  info->dwAllocationGranularity = 65536;
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = n > 0 ? static_cast<DWORD>(n) : 1;
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR{0}
                                       : ((DWORD_PTR{1} << info->dwNumberOfProcessors) - 1);
}

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  Blocks& b = blocks();
  std::lock_guard<std::mutex> guard(b.lock);
  if (b.fail_next > 0) {
    --b.fail_next;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (address != nullptr || size == 0 || (type & MEM_COMMIT) == 0 || protect != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t rounded = (size + page - 1) / page * page;
  void* p = map_block(rounded);
  if (p == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b.live[reinterpret_cast<uintptr_t>(p)] = rounded;
  return p;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  Blocks& b = blocks();
  std::lock_guard<std::mutex> guard(b.lock);
  if (type != MEM_RELEASE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (size != 0) {
    plat::violation("kernel.vm.release_with_size", "MEM_RELEASE needs size 0");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto it = b.live.find(reinterpret_cast<uintptr_t>(address));
  if (it == b.live.end()) {
    plat::violation("kernel.vm.release_unknown", "not the base of a live block");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  munmap(address, it->second);
  b.live.erase(it);
  return TRUE;
}

namespace plat::harness {

void fail_virtual_alloc(int n) {
  Blocks& b = blocks();
  std::lock_guard<std::mutex> guard(b.lock);
  b.fail_next = n;
}

}  // namespace plat::harness
