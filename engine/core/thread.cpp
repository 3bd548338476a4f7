/*
 * Runs functions on Windows worker threads described by records the caller passes in, and holds
 * the process-wide platform state. thread_create makes a suspended thread, thread_start gives it a
 * function and resumes it, and thread_entry reports the end through the busy flag and the done
 * event. Workers take their processor mask from g_platform, whose masks are set at static
 * initialisation and again by core_platform_init. That call also looks up optional system entry
 * points; the helpers that use them fall back or report failure while they are null.
 */
#include "engine/core/thread.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/core/crash.h"

const int kThreadPriorities[7] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,
                                  THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                  THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                  THREAD_PRIORITY_TIME_CRITICAL};

// Constant-initialised, so these values are in place before the constructor of g_platform_defaults
// replaces the two masks. The entry points stay null until core_platform_init.
PlatformState g_platform = {1, 1, nullptr, nullptr, nullptr, nullptr};

namespace {

// Until the platform set-up runs, and in programs that never run it (tests,
// tools), the masks follow the process's own processors as the set-up's
// would: a worker started early must not be pinned to a processor the
// process may not use.
struct PlatformDefaults {
  PlatformDefaults() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    // A failed query counts as an empty mask, which core_affinity_masks turns into 1 for both
    // roles.
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) process_mask = 0;
    core_affinity_masks(process_mask, &g_platform.main_mask, &g_platform.worker_mask);
  }
};

PlatformDefaults g_platform_defaults;

DWORD thread_entry(LPVOID param) {
  auto* w = static_cast<WorkerThread*>(param);
  // A fault on this thread, a stack overflow included, reaches the crash
  // path on a stack of its own.
  CrashSignalStack signal_stack;
  core_crash_thread_stack_open(&signal_stack);
  SetThreadAffinityMask(GetCurrentThread(), w->affinity);
  w->function(w);
  core_crash_thread_stack_close(&signal_stack);
  // busy falls before the event is set, so a thread woken by the event does not still read 1.
  thread_atomic_store_u8(&w->busy, 0);
  SetEvent(w->done_event);
  return 0;
}

bool make_thread(WorkerThread* w) {
  DWORD id = 0;
  // Taken here, before the thread exists: the platform's masks may be set
  // again on the main thread while workers start.
  w->affinity = g_platform.worker_mask;
  // Suspended, because thread_create leaves function null: the thread must not run before
  // thread_start has stored the function and argument. The name and priority are also set before
  // its first instruction.
  w->thread = CreateThread(nullptr, w->stack_size, thread_entry, w, CREATE_SUSPENDED, &id);
  if (w->thread == nullptr) return false;
  plat::thread_set_name(w->thread, w->name);
  SetThreadPriority(w->thread, kThreadPriorities[w->priority]);
  w->thread_id = id;
  return true;
}

}  // namespace

bool thread_create(WorkerThread* w, const char* name, int priority_index) {
  w->busy = 0;
  w->has_run = 0;
  w->name = name;
  w->priority = static_cast<i8>(priority_index);
  w->stack_size = kWorkerStackSize;
  w->function = nullptr;
  w->argument = 0;
  w->thread = nullptr;
  w->done_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (w->done_event == nullptr) return false;
  // If this fails the event stays open in the record, and thread_close releases it.
  return make_thread(w);
}

// The previous run must be over. A thread still finishing would clear busy and set the event on
// behalf of the new run.
void thread_start(WorkerThread* w, WorkerFunction fn, uintptr_t argument) {
  thread_atomic_store_u8(&w->busy, 1);
  w->function = fn;
  w->argument = argument;
  // Drops a signal left by an earlier run that nobody waited for; otherwise the next wait would
  // return at once.
  ResetEvent(w->done_event);
  // The first start uses the thread from thread_create. A Windows thread cannot be restarted after
  // its function returns, so later starts close the old handle and make another thread, with the
  // affinity mask current at that time.
  if (w->has_run) {
    CloseHandle(w->thread);
    w->thread = nullptr;
    if (!make_thread(w)) {
      // No thread: the run is over before it began.
      thread_atomic_store_u8(&w->busy, 0);
      // Without this signal a caller waiting for the run would block for good.
      SetEvent(w->done_event);
      return;
    }
  }
  w->has_run = 1;
  ResumeThread(w->thread);
}

void thread_close(WorkerThread* w) {
  if (w->done_event != nullptr) CloseHandle(w->done_event);
  if (w->thread != nullptr) CloseHandle(w->thread);
  w->done_event = nullptr;
  w->thread = nullptr;
}

// The accessors go through relaxed atomics: each access really touches
// memory, and the ring publishers below add the orderings.
void thread_atomic_store_u8(volatile u8* p, u8 v) {
  std::atomic_ref<u8>(*const_cast<u8*>(p)).store(v, std::memory_order_relaxed);
}
i8 thread_atomic_load_u8(const volatile u8* p) {
  // The signed result turns stored bytes from 128 up into negative values: 255 reads as -1.
  return static_cast<i8>(std::atomic_ref<u8>(*const_cast<u8*>(p)).load(std::memory_order_relaxed));
}
void thread_atomic_store(volatile u32* p, u32 v) {
  std::atomic_ref<u32>(*const_cast<u32*>(p)).store(v, std::memory_order_relaxed);
}
u32 thread_atomic_load(const volatile u32* p) {
  return std::atomic_ref<u32>(*const_cast<u32*>(p)).load(std::memory_order_relaxed);
}
void thread_atomic_store_u64(volatile u64* p, u64 v) {
  std::atomic_ref<u64>(*const_cast<u64*>(p)).store(v, std::memory_order_relaxed);
}
u64 thread_atomic_load_u64(const volatile u64* p) {
  return std::atomic_ref<u64>(*const_cast<u64*>(p)).load(std::memory_order_relaxed);
}

void thread_ring_commit_read(RingPositions* ring, u32 position) {
  // Release keeps the consumer's reads of the ring's elements ahead of the new position, so the
  // producer does not reuse a slot still being read.
  std::atomic_ref<u32>(ring->read).store(position, std::memory_order_release);
}
void thread_ring_commit_write(RingPositions* ring, u32 position) {
  // Release makes the elements written before this call visible to a consumer that acquires the
  // new position.
  std::atomic_ref<u32>(ring->write).store(position, std::memory_order_release);
}
u32 thread_ring_load_read(const RingPositions* ring) {
  return std::atomic_ref<u32>(const_cast<RingPositions*>(ring)->read).load(std::memory_order_acquire);
}
u32 thread_ring_load_write(const RingPositions* ring) {
  return std::atomic_ref<u32>(const_cast<RingPositions*>(ring)->write).load(std::memory_order_acquire);
}

// ---- Platform set-up -------------------------------------------------------------------

void core_affinity_masks(DWORD_PTR process_mask, DWORD_PTR* main_mask, DWORD_PTR* worker_mask) {
  // Handled apart because __builtin_clzll is undefined for zero.
  if (process_mask == 0) {
    *main_mask = 1;
    *worker_mask = 1;
    return;
  }
  // Isolates the highest set bit. For mask 1011 in binary there are 60 leading zeros, so top is
  // bit 3 (8) and the workers get 0011. For mask 0100 nothing is left after removing top, so both
  // roles share bit 2.
  DWORD_PTR top = DWORD_PTR{1} << (63 - __builtin_clzll(process_mask));
  *main_mask = top;
  *worker_mask = (process_mask ^ top) != 0 ? (process_mask ^ top) : top;
}

void core_platform_init() {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) process_mask = 0;
  core_affinity_masks(process_mask, &g_platform.main_mask, &g_platform.worker_mask);
  // Pins the calling thread, so this must run on the thread meant to be the main one.
  SetThreadAffinityMask(GetCurrentThread(), g_platform.main_mask);

  if (HMODULE winmm = LoadLibraryA("winmm.dll")) {
    if (auto begin = reinterpret_cast<PFN_timeBeginPeriod>(GetProcAddress(winmm, "timeBeginPeriod"))) {
      begin(1);
    }
    FreeLibrary(winmm);
  }

  // GetModuleHandleA finds only modules already loaded and takes no reference, so there is nothing
  // to free here, unlike winmm above.
  if (HMODULE user32 = GetModuleHandleA("USER32")) {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    const bool nt = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    g_platform.monitor_from_window =
        reinterpret_cast<PFN_MonitorFromWindow>(GetProcAddress(user32, "MonitorFromWindow"));
    // MONITORINFO holds no text, so the W and A variants fill it alike.
    g_platform.get_monitor_info = reinterpret_cast<PFN_GetMonitorInfo>(
        GetProcAddress(user32, nt ? "GetMonitorInfoW" : "GetMonitorInfoA"));
    g_platform.enum_display_monitors =
        reinterpret_cast<PFN_EnumDisplayMonitors>(GetProcAddress(user32, "EnumDisplayMonitors"));
  }
  if (HMODULE shell32 = GetModuleHandleA("SHELL32")) {
    g_platform.known_folder_path =
        reinterpret_cast<PFN_SHGetKnownFolderPath>(GetProcAddress(shell32, "SHGetKnownFolderPath"));
  }
}

void core_win32_error_text(DWORD code, char* buffer) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                     FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                 nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  // Nothing was allocated on this path, so there is nothing to free. Code 5 would give 0x00000005.
  if (n == 0 || text == nullptr) {
    std::snprintf(buffer, 1024, "0x%08x", code);
    return;
  }
  // Longer text is cut to 1023 bytes to leave room for the terminator.
  const size_t len = n < 1023 ? n : 1023;
  std::memcpy(buffer, text, len);
  buffer[len] = '\0';
  LocalFree(text);
}

namespace {

struct KnownFolder {
  const GUID* id;
  int csidl;  // 0: no fallback
};

// Ordered by the index win_known_folder takes. Without the known-folder entry point, index 1 has
// no fallback and yields 0.
const KnownFolder kKnownFolders[2] = {{&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA},
                                      {&FOLDERID_SavedGames, 0}};

}  // namespace

u32 win_known_folder(u32 index, char* buffer) {
  buffer[0] = '\0';
  if (index > 1) return 0;
  if (g_platform.known_folder_path != nullptr) {
    PWSTR wide = nullptr;
    if (g_platform.known_folder_path(kKnownFolders[index].id, 0, nullptr, &wide) != S_OK) {
      CoTaskMemFree(wide);
      return 0;
    }
    // The length -1 makes n include the terminator: a path of 20 bytes gives n = 21 and the
    // function returns 20. A path that does not fit gives 0, and the buffer is emptied again
    // because it may hold part of the text.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, buffer, 259, nullptr, nullptr);
    CoTaskMemFree(wide);
    if (n <= 0) {
      buffer[0] = '\0';
      return 0;
    }
    return static_cast<u32>(n - 1);
  }
  if (kKnownFolders[index].csidl == 0) return 0;
  if (SHGetFolderPathA(nullptr, kKnownFolders[index].csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) {
    buffer[0] = '\0';
    return 0;
  }
  const size_t n = std::strlen(buffer);
  if (n >= 260) {
    buffer[0] = '\0';
    return 0;
  }
  return static_cast<u32>(n);
}

void win_show_cursor(bool show) {
  const int target = show ? 0 : -1;
  // ShowCursor returns the counter after changing it, so one call is needed just to learn its
  // value. Showing at 0 first gives 1, and the second loop brings it back to 0; hiding at 2 gives
  // 1, then steps down to -1.
  int c = ShowCursor(show ? TRUE : FALSE);
  while (c < target) c = ShowCursor(TRUE);
  while (c > target) c = ShowCursor(FALSE);
}

// ---- Monitors ------------------------------------------------------------------------------

void win_monitor_work_area(HMONITOR monitor, RECT* out) {
  MONITORINFO info{};
  // The system call requires cbSize to be set beforehand.
  info.cbSize = sizeof(info);
  if (g_platform.get_monitor_info != nullptr && g_platform.get_monitor_info(monitor, &info)) {
    *out = info.rcWork;
  } else {
    *out = RECT{0, 0, 640, 480};
  }
}

namespace {

struct MonitorSearch {
  HMONITOR wanted;
  int index;
  int found;
};

}  // namespace

// Enumeration callback: index counts the monitors passed so far, and returning FALSE ends the walk
// at the match.
BOOL win_monitor_index_step(HMONITOR monitor, HDC, RECT*, LPARAM data) {
  auto* s = reinterpret_cast<MonitorSearch*>(data);
  if (monitor == s->wanted) {
    s->found = s->index;
    return FALSE;
  }
  ++s->index;
  return TRUE;
}

// Returns the monitor's zero-based place in the enumeration, not a total: the third one gives 2.
// The result is -1 when it is not found or the entry point is null.
int win_monitor_count(HMONITOR monitor) {
  if (g_platform.enum_display_monitors == nullptr) return -1;
  MonitorSearch s{monitor, 0, -1};
  g_platform.enum_display_monitors(nullptr, nullptr, win_monitor_index_step, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HMONITOR win_rect_on_one_monitor(int x, int y, int width, int height) {
  const POINT corners[4] = {{x, y}, {x, y + height}, {x + width, y}, {x + width, y + height}};
  HMONITOR first = MonitorFromPoint(corners[0], MONITOR_DEFAULTTONULL);
  // DEFAULTTONULL gives null for a point on no monitor, so a corner off screen also rejects the
  // rectangle.
  if (first == nullptr) return nullptr;
  for (int i = 1; i < 4; ++i) {
    if (MonitorFromPoint(corners[i], MONITOR_DEFAULTTONULL) != first) return nullptr;
  }
  return first;
}

HMONITOR win_nearest_work_area(int x, int y, int* left, int* top, int* right, int* bottom) {
  HMONITOR monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  RECT area{0, 0, 0, 0};
  if (monitor != nullptr && GetMonitorInfoA(monitor, &info)) {
    area = info.rcWork;
  } else {
    // Falls back to the primary monitor's work area; the four outputs stay 0 if this fails too.
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  }
  *left = area.left;
  *top = area.top;
  *right = area.right;
  *bottom = area.bottom;
  return monitor;
}
