#pragma once
// Shared state of the kernel stand-in's translation units.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"

namespace plat::kern {

enum class Kind { Event, Thread, Process, File };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool signalled = false;  // guarded by the kernel lock
};

struct Event : Object {
  Event() : Object(Kind::Event) {}
  bool manual_reset = false;
};

// A thread's queued APCs, oldest first. The storage is kept when the queue
// empties, so queueing a completion takes no heap call once as many have
// waited at once before (a double-ended queue takes one every few dozen).
struct ApcQueue {
  std::vector<std::pair<PAPCFUNC, ULONG_PTR>> items;
  size_t head = 0;
  bool empty() const { return head == items.size(); }
  const std::pair<PAPCFUNC, ULONG_PTR>& front() const { return items[head]; }
  void pop_front() {
    if (++head == items.size()) {
      items.clear();
      head = 0;
    }
  }
  void emplace_back(PAPCFUNC fn, ULONG_PTR data) { items.emplace_back(fn, data); }
};

struct Thread : Object {
  Thread() : Object(Kind::Thread) {}
  LPTHREAD_START_ROUTINE fn = nullptr;
  LPVOID param = nullptr;
  SIZE_T requested_stack = 0;
  DWORD suspend_count = 0;
  int priority = THREAD_PRIORITY_NORMAL;
  DWORD_PTR affinity = 0;
  DWORD exit_code = STILL_ACTIVE;
  long system_id = 0;
  bool created_by_us = false;
  std::string name;
  ApcQueue apcs;
  // What the thread is doing, for the virtual clock's settling (kernel
  // lock): a thread waiting with nothing to wake it has settled; one in a
  // timed wait has settled once it began that wait after the settling
  // began.
  enum class Run : uint8_t { Starting, Running, Blocked, Sleeping };
  Run run = Run::Starting;
  const Object* waits_on = nullptr;  // while Blocked or Sleeping
  bool wait_alertable = false;
  uint64_t sleep_epoch = 0;  // the settling under way when its wait began
  bool main = false;         // the process's initial thread
};

struct Process : Object {
  Process() : Object(Kind::Process) {}
  int pid = 0;
};

// One lock and one condition serve every wait of the stand-in: simple and
// free of lost wake-ups.
std::mutex& lock();
std::condition_variable& wake();

HANDLE handle_add(std::shared_ptr<Object> obj);
std::shared_ptr<Object> handle_get(HANDLE h);  // caller holds the lock
bool handle_close(HANDLE h);                    // caller holds the lock

// The calling thread's record (made on first use for threads we did not
// create, such as the main thread).
std::shared_ptr<Thread> current_thread();

DWORD_PTR process_mask();

// Steps of the virtual clock (sync.cpp). From the first frame boundary on
// the virtual clock, the threads other than the main thread leave their
// waits only while the main thread is inside a step (step_open), and file
// completions are delivered only inside steps, at the step their issue
// allows. stepping() and step_count() need no lock.
bool stepping();
uint64_t step_count();
bool step_open();

// True while no file operation that may complete now is on its way to an
// issuing thread's APC queue (held operations, and while stepping those
// whose step has not come, count as settled). Takes the files lock; the
// caller may hold the kernel lock.
bool files_settled();
// A step has begun: the delivery thread looks at what it holds again.
// Takes the files lock; the caller may hold the kernel lock.
void files_step_begun();

}  // namespace plat::kern
