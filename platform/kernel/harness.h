#pragma once
// Kernel stand-in harness: configuration, faults and observation. Tests only.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace plat::harness {

// Process.
void set_command_line(const char* text);
void set_debugger_present(int present);  // -1: ask the system (default)
void set_version_resource(bool present);  // without it the build number is 2
// Process affinity: a fixed mask, or failure of GetProcessAffinityMask.
void set_process_affinity(DWORD_PTR mask);
void fail_process_affinity(bool fail);
void reset_process_affinity();

// Relaunch and terminate. In record mode CreateProcessA starts nothing.
enum class Relaunch { Exec, Record };
void set_relaunch_mode(Relaunch mode);
// The path GetModuleFileNameA reports (and an exec relaunch starts); null
// goes back to the running executable.
void set_module_path(const char* path);
struct ProcessRecord {
  int create_calls;
  std::string application;
  std::string command_line;
};
ProcessRecord process_record();
void process_record_reset();

// Modules: remove a module or one entry point; restore all.
void remove_module(const char* module);
void remove_entry(const char* module, const char* entry);
void restore_modules();
// COM: how many successful CoInitialize(Ex) calls this thread has not yet
// balanced, and the next `count` creations of a class that fail with `hr`.
int com_balance();
void com_fail_create(const GUID& clsid, int count, HRESULT hr);
void com_reset();  // every planned failure dropped

// Values passed to timeBeginPeriod, in order.
std::vector<UINT> timer_periods();

// Threads.
struct ThreadInfo {
  bool found;
  std::string name;
  SIZE_T requested_stack;
  int priority;
  DWORD_PTR affinity;
  DWORD suspend_count;
  bool finished;
  long system_id;  // 0 until the thread runs
};
ThreadInfo thread_info(HANDLE thread);
int threads_created();
int threads_running();  // created by CreateThread and not finished
// Affinity the calling thread last set for itself (0 when never set).
DWORD_PTR current_thread_affinity();

// Faults: the next n calls fail.
void fail_virtual_alloc(int n);
void fail_thread_create(int n);
void fail_event_create(int n);

// Steps of the virtual clock taken so far (frame boundaries and main-thread
// sleeps, counted from the first frame boundary), and whether stepping has
// begun.
uint64_t clock_steps();
bool clock_stepping();
// Back to before the first frame boundary: not stepping, no steps taken.
// Only between steps (on the main thread, with no step open).
void clock_steps_reset();

// Handles alive (events, threads, processes).
int live_handles();

}  // namespace plat::harness

#include "platform/kernel/harness_files.h"
