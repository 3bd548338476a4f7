#pragma once
// Worker threads, cross-thread accessors, ring-position publishing, and the
// thin platform layer of start-up (affinities, timer resolution, optional
// entry points), plus small monitor, cursor, folder and error-text helpers.
#include "engine/core/types.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/ui.h"

struct WorkerThread;
using WorkerFunction = void (*)(WorkerThread* self);

struct WorkerThread {
  HANDLE thread;
  u32 thread_id;
  const char* name;
  u8 busy;      // 1 from start until the function has returned
  u8 has_run;   // 1 once started; the next start makes a fresh thread
  i8 priority;  // index into the priority table
  u32 stack_size;
  WorkerFunction function;
  uintptr_t argument;
  HANDLE done_event;  // auto-reset, set each time the function returns
  uintptr_t affinity;  // the worker mask, taken when the thread is made
};

constexpr u32 kWorkerStackSize = 8192;
extern const int kThreadPriorities[7];

// Creates the record's thread suspended. False when the thread or its event
// cannot be made.
bool thread_create(WorkerThread* w, const char* name, int priority_index);
// Starts a run; a record that has run before gets a fresh thread.
void thread_start(WorkerThread* w, WorkerFunction fn, uintptr_t argument);
// Closes the done event and the thread handle (teardown).
void thread_close(WorkerThread* w);

// Cross-thread accessors: always read from and written to memory; they order
// nothing by themselves.
void thread_atomic_store_u8(volatile u8* p, u8 v);
i8 thread_atomic_load_u8(const volatile u8* p);
void thread_atomic_store(volatile u32* p, u32 v);
u32 thread_atomic_load(const volatile u32* p);
void thread_atomic_store_u64(volatile u64* p, u64 v);
u64 thread_atomic_load_u64(const volatile u64* p);

// Single-producer single-consumer ring: first word read position, second
// word write position. Each side publishes its own position with these and
// reads the other's with thread_ring_load_*.
struct RingPositions {
  u32 read;
  u32 write;
};
void thread_ring_commit_read(RingPositions* ring, u32 position);   // consumer: release
void thread_ring_commit_write(RingPositions* ring, u32 position);  // producer: release
u32 thread_ring_load_read(const RingPositions* ring);              // producer: acquire
u32 thread_ring_load_write(const RingPositions* ring);             // consumer: acquire

// Platform set-up of start-up. Before it runs, the masks are derived from
// the process mask at static initialisation.
struct PlatformState {
  DWORD_PTR main_mask;
  DWORD_PTR worker_mask;
  PFN_MonitorFromWindow monitor_from_window;
  PFN_GetMonitorInfo get_monitor_info;
  PFN_EnumDisplayMonitors enum_display_monitors;
  PFN_SHGetKnownFolderPath known_folder_path;
};
extern PlatformState g_platform;

void core_platform_init();
// Affinity rule: main = highest processor of the mask, workers = the rest,
// or the main processor alone; 1 and 1 when the mask is empty.
void core_affinity_masks(DWORD_PTR process_mask, DWORD_PTR* main_mask, DWORD_PTR* worker_mask);

// System text of an error code, else "0x" and eight lower-case hex digits.
void core_win32_error_text(DWORD code, char* buffer /* 1024 */);

// Known folder (0 local application data, 1 saved games) in the system code
// page; returns its length, 0 on any failure.
u32 win_known_folder(u32 index, char* buffer /* 260 */);

// Drives the cursor display counter to exactly 0 (shown) or -1 (hidden).
void win_show_cursor(bool show);

void win_monitor_work_area(HMONITOR monitor, RECT* out);
int win_monitor_count(HMONITOR monitor);
BOOL win_monitor_index_step(HMONITOR monitor, HDC dc, RECT* rect, LPARAM data);
HMONITOR win_rect_on_one_monitor(int x, int y, int width, int height);
HMONITOR win_nearest_work_area(int x, int y, int* left, int* top, int* right, int* bottom);
