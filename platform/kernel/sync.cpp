// Handles, critical sections, events, waits, sleeps, APCs, threads and the
// performance counter of the kernel stand-in.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/common/clock.h"
#include "platform/common/settings.h"
#include "platform/common/violations.h"
#include "platform/kernel/harness.h"
#include "platform/kernel/internal.h"

namespace plat::kern {
namespace {

const bool kAffinityRuleEntered [[maybe_unused]] =
    setting_rule_add({"ZORVANE_AFFINITY", SettingKind::kChoice, "apply (threads take their masks)", "apply"});

struct Slot {
  std::shared_ptr<Object> obj;
  uint32_t gen = 0;
};

struct Table {
  std::vector<Slot> slots;
  std::vector<uint32_t> free;
  int threads_created = 0;
  int fail_thread = 0;
  int fail_event = 0;
};

Table& table() {
  static auto* t = new Table;
  return *t;
}

constexpr uintptr_t kHandleBase = 0x10000;

thread_local std::shared_ptr<Thread> t_self;

// The calling thread's system id, asked of the system once per thread: a
// system call on every critical-section entry and exit would cost more than
// the work the sections guard.
thread_local long t_system_id = 0;

long system_tid() {
  long id = t_system_id;
  if (id == 0) {
    id = static_cast<long>(syscall(SYS_gettid));
    t_system_id = id;
  }
  return id;
}

std::vector<Thread*>& live_threads();

// A fork copies only the thread that calls it. Had another thread (an I/O
// worker waking in a wait) held the object lock at that moment, the child
// would inherit it held by no one and its first kernel call would wait for
// ever: the lock is taken around the fork, so the child gets it free.
void before_fork() { lock().lock(); }
void after_fork_in_parent() { lock().unlock(); }

// A forked child's one thread has an id of its own, and the parent's other
// threads do not exist there: a step must not wait for them. The child runs
// alone, so the list is cleared without the lock.
void after_fork_in_child() {
  lock().unlock();
  t_system_id = 0;
  live_threads().clear();
}

struct ForkHook {
  ForkHook() { pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); }
};
ForkHook g_fork_hook;

}  // namespace

// Never destroyed: detached threads may still signal while the process
// exits; made at its first use, which may be the fork hook's.
std::mutex& lock() {
  static auto* m = new std::mutex;
  return *m;
}

std::condition_variable& wake() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

HANDLE handle_add(std::shared_ptr<Object> obj) {
  Table& t = table();
  uint32_t index;
  if (!t.free.empty()) {
    index = t.free.back();
    t.free.pop_back();
  } else {
    index = static_cast<uint32_t>(t.slots.size());
    t.slots.push_back({});
  }
  Slot& s = t.slots[index];
  s.obj = std::move(obj);
  s.gen = (s.gen + 1) & 0xFFF;
  return reinterpret_cast<HANDLE>(kHandleBase + (uintptr_t{index} << 12 | s.gen));
}

std::shared_ptr<Object> handle_get(HANDLE h) {
  if (h == GetCurrentThread()) return current_thread();
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v < kHandleBase) return nullptr;
  const uintptr_t index = (v - kHandleBase) >> 12;
  const uint32_t gen = static_cast<uint32_t>((v - kHandleBase) & 0xFFF);
  Table& t = table();
  if (index >= t.slots.size() || t.slots[index].gen != gen || !t.slots[index].obj) return nullptr;
  return t.slots[index].obj;
}

bool handle_close(HANDLE h) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v < kHandleBase) return false;
  const uintptr_t index = (v - kHandleBase) >> 12;
  const uint32_t gen = static_cast<uint32_t>((v - kHandleBase) & 0xFFF);
  Table& t = table();
  if (index >= t.slots.size() || t.slots[index].gen != gen || !t.slots[index].obj) return false;
  t.slots[index].obj.reset();
  t.free.push_back(static_cast<uint32_t>(index));
  return true;
}

std::shared_ptr<Thread> current_thread() {
  if (!t_self) {
    t_self = std::make_shared<Thread>();
    t_self->system_id = system_tid();
    t_self->affinity = 0;
    t_self->main = t_self->system_id == static_cast<long>(getpid());
  }
  return t_self;
}

namespace {

// Threads we created that have not ended (kernel lock), and the count of
// settlings begun (kernel lock).
std::vector<Thread*>& live_threads() {
  static auto* v = new std::vector<Thread*>;
  return *v;
}
uint64_t g_settle_epoch = 0;

// Stepping (see internal.h): on from the first frame boundary on the
// virtual clock; the steps taken; whether the main thread is inside one.
std::atomic<bool> g_stepping{false};
std::atomic<uint64_t> g_steps{0};
std::atomic<bool> g_step_open{false};

// A step that has not settled after this much real time goes on anyway: a
// thread that never settles (a bug of its own, or one blocked outside the
// stand-in) costs that time per step rather than a hang. Generous, because
// while stepping a worker's results only ever appear inside a step, and a
// step cut short lets them land between steps.
constexpr auto kStepGiveUp = std::chrono::seconds(10);

bool run_apcs(std::unique_lock<std::mutex>& held, Thread& self);
bool consume(Object& obj);

// Caller holds the kernel lock. True when nothing the thread waits for has
// happened yet: it would not run if left alone.
bool wait_unmet(const Thread& t) {
  if (t.wait_alertable && !t.apcs.empty()) return false;
  return t.waits_on == nullptr || !t.waits_on->signalled;
}

// Caller holds the kernel lock.
bool thread_settled(const Thread& t, uint64_t epoch) {
  switch (t.run) {
    case Thread::Run::Starting: return t.suspend_count != 0;
    case Thread::Run::Running: return false;
    case Thread::Run::Blocked: return wait_unmet(t);
    case Thread::Run::Sleeping: return t.sleep_epoch == epoch && wait_unmet(t);
  }
  return false;
}

// Caller holds the kernel lock: every thread we started is waiting with
// nothing to wake it (a polling thread has looked once more since the
// settling began), and no file completion that may come now is on its way.
bool all_settled(uint64_t epoch) {
  for (const Thread* t : live_threads()) {
    if (!thread_settled(*t, epoch)) return false;
  }
  return files_settled();
}

// Caller holds the kernel lock: waits until all_settled or the give-up.
void wait_settled(std::unique_lock<std::mutex>& held, uint64_t epoch, std::chrono::nanoseconds give_up_after) {
  const auto give_up = std::chrono::steady_clock::now() + give_up_after;
  while (!all_settled(epoch) && std::chrono::steady_clock::now() < give_up) {
    wake().wait_for(held, std::chrono::microseconds(200));
  }
}

// Before the first frame boundary, a main-thread sleep on the virtual clock
// only lets the started threads finish what they were given; they run
// freely otherwise. A thread that never settles costs at most a second of
// real time per sleep rather than a hang.
void settle_threads() {
  std::unique_lock<std::mutex> held(lock());
  if (live_threads().empty()) return;
  const uint64_t epoch = ++g_settle_epoch;
  wake().notify_all();  // polling threads look again now, not after their sleep
  wait_settled(held, epoch, std::chrono::seconds(1));
}

// One step of the main thread on the virtual clock. From the first frame
// boundary on, the other threads run only inside steps: the step opens,
// the completions its number allows are delivered, every thread runs until
// it waits with nothing to wake it, and the step closes. What the main
// thread sees between steps was therefore decided inside them, by the
// work, never by how fast the host did it.
void step(bool frame_boundary) {
  if (frame_boundary && plat::clock_is_virtual()) g_stepping.store(true);
  if (!stepping()) {
    settle_threads();
    return;
  }
  std::unique_lock<std::mutex> held(lock());
  const uint64_t epoch = ++g_settle_epoch;
  g_steps.fetch_add(1);
  g_step_open.store(true);
  files_step_begun();
  wake().notify_all();
  wait_settled(held, epoch, kStepGiveUp);
  g_step_open.store(false);
}

struct StepHook {
  StepHook() { plat::clock_set_step(step); }
};
StepHook g_step_hook;

// Caller holds the kernel lock. While stepping, a thread other than the
// main thread leaves a wait only inside a step.
bool may_leave_wait(const Thread& t) { return t.main || !stepping() || g_step_open.load(); }

// Caller holds the kernel lock: marks the calling thread's wait.
void begin_wait(Thread& self, Thread::Run run, const Object* on, bool alertable) {
  self.run = run;
  self.waits_on = on;
  self.wait_alertable = alertable;
}

// Caller holds the kernel lock. What the thread looks at from here on is
// what the main thread had written before the settling it records.
void end_wait(Thread& self) {
  self.run = Thread::Run::Running;
  self.waits_on = nullptr;
  self.wait_alertable = false;
  self.sleep_epoch = g_settle_epoch;
}

// A worker's wait while stepping: it ends inside a step, when an APC is
// queued (alertable), when the object is signalled, or (timed, sleeps of
// any length included) once a step after the one it began in has opened.
// So a polling worker looks once per step and is settled in between.
DWORD stepped_worker_wait(std::unique_lock<std::mutex>& held, Thread& self, Object* obj, bool timed,
                          bool alertable) {
  const uint64_t begun = g_settle_epoch;
  for (;;) {
    if (g_step_open.load()) {
      if (alertable && run_apcs(held, self)) return WAIT_IO_COMPLETION;
      if (obj != nullptr && consume(*obj)) return WAIT_OBJECT_0;
      if (timed && g_settle_epoch > begun) return WAIT_TIMEOUT;
    }
    begin_wait(self, timed ? Thread::Run::Sleeping : Thread::Run::Blocked, obj, alertable);
    self.sleep_epoch = begun;
    wake().wait(held);
    end_wait(self);
  }
}

// A worker's sleep on the virtual clock: at most 1 ms of real time (50 us
// for Sleep(0)), ended early by any wake-up, so a settling main thread
// need not wait out the sleep; while stepping, until the next step. True
// when an APC ran (alertable only).
bool worker_virtual_sleep(DWORD ms, bool alertable) {
  std::unique_lock<std::mutex> held(lock());
  std::shared_ptr<Thread> self = current_thread();
  if (stepping()) return stepped_worker_wait(held, *self, nullptr, true, alertable) == WAIT_IO_COMPLETION;
  if (alertable && run_apcs(held, *self)) return true;
  begin_wait(*self, Thread::Run::Sleeping, nullptr, alertable);
  wake().wait_for(held, ms == 0 ? std::chrono::microseconds(50) : std::chrono::microseconds(1000));
  end_wait(*self);
  // The first frame boundary came meanwhile: the sleep ends inside a step.
  if (stepping()) return stepped_worker_wait(held, *self, nullptr, true, alertable) == WAIT_IO_COMPLETION;
  return alertable && run_apcs(held, *self);
}

// Runs the thread's queued APCs with the kernel lock released. Returns true
// when at least one ran.
bool run_apcs(std::unique_lock<std::mutex>& held, Thread& self) {
  if (self.apcs.empty()) return false;
  while (!self.apcs.empty()) {
    auto [fn, data] = self.apcs.front();
    self.apcs.pop_front();
    held.unlock();
    fn(data);
    held.lock();
  }
  return true;
}

bool consume(Object& obj) {
  if (!obj.signalled) return false;
  if (obj.kind == Kind::Event && !static_cast<Event&>(obj).manual_reset) obj.signalled = false;
  return true;
}

// How long a timed wait may block in real time, and whether running out
// moves the virtual clock (see platform/common/clock.h).
struct WaitBudget {
  std::chrono::nanoseconds real;
  uint64_t virtual_ns_on_timeout;
};

WaitBudget budget_for(DWORD ms) {
  const bool virt = plat::clock_is_virtual();
  if (!virt) return {std::chrono::milliseconds(ms), 0};
  if (plat::clock_on_main_thread()) {
    return {std::chrono::milliseconds(ms), static_cast<uint64_t>(ms) * 1000000ull};
  }
  return {std::chrono::milliseconds(ms < 1 ? ms : 1), 0};
}

// The main thread's wait while stepping: each time what it waits for has
// not happened, it takes a step (a timed wait takes one step and its time
// on the clock, then gives up), so the threads it waits for run.
DWORD stepped_main_wait(std::unique_lock<std::mutex>& held, Thread& self, Object& obj, DWORD ms, bool alertable) {
  bool stepped = false;
  for (;;) {
    if (alertable && run_apcs(held, self)) return WAIT_IO_COMPLETION;
    if (consume(obj)) return WAIT_OBJECT_0;
    if (ms == 0 || (ms != INFINITE && stepped)) return WAIT_TIMEOUT;
    held.unlock();
    if (ms == INFINITE) {
      step(false);
    } else {
      plat::clock_sleep_ms(ms);
    }
    held.lock();
    stepped = true;
  }
}

DWORD wait_one(HANDLE h, DWORD ms, bool alertable) {
  std::unique_lock<std::mutex> held(lock());
  std::shared_ptr<Thread> self = current_thread();
  std::shared_ptr<Object> obj = handle_get(h);
  if (!obj) {
    plat::violation("kernel.handle.stale", "wait on a closed or unknown handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (stepping()) {
    if (self->main) return stepped_main_wait(held, *self, *obj, ms, alertable);
    if (ms != 0) return stepped_worker_wait(held, *self, obj.get(), ms != INFINITE, alertable);
  }
  const bool finite = ms != INFINITE;
  const WaitBudget budget = finite ? budget_for(ms) : WaitBudget{};
  const auto deadline = std::chrono::steady_clock::now() + budget.real;
  for (;;) {
    // A worker already waiting when the first frame boundary came.
    if (stepping() && !self->main && ms != 0) return stepped_worker_wait(held, *self, obj.get(), finite, alertable);
    if (alertable && run_apcs(held, *self)) return WAIT_IO_COMPLETION;
    if (consume(*obj)) return WAIT_OBJECT_0;
    if (finite) {
      begin_wait(*self, Thread::Run::Sleeping, obj.get(), alertable);
      const std::cv_status status = wake().wait_until(held, deadline);
      end_wait(*self);
      if (status == std::cv_status::timeout) {
        if (alertable && run_apcs(held, *self)) return WAIT_IO_COMPLETION;
        if (consume(*obj)) return WAIT_OBJECT_0;
        held.unlock();
        if (budget.virtual_ns_on_timeout != 0) plat::clock_sleep_ms(ms);
        return WAIT_TIMEOUT;
      }
    } else {
      begin_wait(*self, Thread::Run::Blocked, obj.get(), alertable);
      wake().wait(held);
      end_wait(*self);
    }
  }
}

void* thread_body(void* arg) {
  std::shared_ptr<Thread> self(*static_cast<std::shared_ptr<Thread>*>(arg));
  delete static_cast<std::shared_ptr<Thread>*>(arg);
  t_self = self;
  {
    std::unique_lock<std::mutex> held(lock());
    self->system_id = system_tid();
    wake().wait(held, [&] { return self->suspend_count == 0 && may_leave_wait(*self); });
    end_wait(*self);
  }
  if (!self->name.empty()) {
    char name[16];
    std::strncpy(name, self->name.c_str(), sizeof(name) - 1);
    name[sizeof(name) - 1] = '\0';
    pthread_setname_np(pthread_self(), name);
  }
  const DWORD code = self->fn(self->param);
  {
    std::lock_guard<std::mutex> held(lock());
    self->exit_code = code;
    self->signalled = true;
    auto& live = live_threads();
    live.erase(std::remove(live.begin(), live.end(), self.get()), live.end());
  }
  wake().notify_all();
  t_self.reset();
  return nullptr;
}

}  // namespace

bool stepping() { return g_stepping.load() && plat::clock_is_virtual(); }
uint64_t step_count() { return g_steps.load(); }
bool step_open() { return g_step_open.load(); }

DWORD_PTR process_mask() {
  DWORD_PTR pm = 0, sm = 0;
  return GetProcessAffinityMask(GetCurrentProcess(), &pm, &sm) ? pm : 1;
}

}  // namespace plat::kern

using namespace plat::kern;

// ---- Critical sections ------------------------------------------------------

// A plain mutex under a count kept by the holder: entering again costs no
// atomic step, and the first entry and the last leave only the mutex's own
// (the heap's every allocation and release enters and leaves once).
void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  pthread_mutex_init(&cs->mutex, nullptr);
  cs->owner.store(0);
  cs->recursion = 0;
  cs->live = 1;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  if (cs->live != 1) return;
  if (cs->owner.load() != 0) {
    plat::violation("kernel.cs.delete_held", "deleting a critical section that is held");
    return;
  }
  pthread_mutex_destroy(&cs->mutex);
  cs->live = 0;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
  const long self = system_tid();
  // Only this thread ever stores its own id, so a relaxed read that sees it
  // means this thread holds the section.
  if (cs->owner.load(std::memory_order_relaxed) == self) {
    ++cs->recursion;
    return;
  }
  pthread_mutex_lock(&cs->mutex);
  cs->owner.store(self, std::memory_order_relaxed);
  cs->recursion = 1;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  if (cs->owner.load(std::memory_order_relaxed) != system_tid()) {
    plat::violation("kernel.cs.leave_not_held", "leaving a critical section this thread does not hold");
    return;
  }
  if (--cs->recursion != 0) return;
  cs->owner.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&cs->mutex);
}

// ---- Handles and events -------------------------------------------------------

BOOL CloseHandle(HANDLE h) {
  bool ok;
  {
    std::lock_guard<std::mutex> held(lock());
    ok = handle_close(h);
  }
  if (!ok) {
    plat::violation("kernel.handle.double_close", "closing a closed or unknown handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateEventA(void*, BOOL manual_reset, BOOL initial_state, LPCSTR) {
  std::lock_guard<std::mutex> held(lock());
  if (table().fail_event > 0) {
    --table().fail_event;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto ev = std::make_shared<Event>();
  ev->manual_reset = manual_reset != FALSE;
  ev->signalled = initial_state != FALSE;
  return handle_add(ev);
}

namespace {

Event* event_of(Object* obj) {
  return (obj != nullptr && obj->kind == Kind::Event) ? static_cast<Event*>(obj) : nullptr;
}

}  // namespace

BOOL SetEvent(HANDLE h) {
  {
    std::lock_guard<std::mutex> held(lock());
    std::shared_ptr<Object> obj = handle_get(h);
    Event* ev = event_of(obj.get());
    if (ev == nullptr) {
      plat::violation("kernel.handle.stale", "SetEvent on a closed or wrong handle");
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    ev->signalled = true;
  }
  wake().notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  std::lock_guard<std::mutex> held(lock());
  std::shared_ptr<Object> obj = handle_get(h);
  Event* ev = event_of(obj.get());
  if (ev == nullptr) {
    plat::violation("kernel.handle.stale", "ResetEvent on a closed or wrong handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ev->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return wait_one(h, ms, false); }
DWORD WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL alertable) {
  return wait_one(h, ms, alertable != FALSE);
}

void Sleep(DWORD ms) {
  if (plat::clock_is_virtual() && !plat::clock_on_main_thread()) {
    worker_virtual_sleep(ms, false);
    return;
  }
  plat::clock_sleep_ms(ms);
}

DWORD SleepEx(DWORD ms, BOOL alertable) {
  if (plat::clock_is_virtual() && !plat::clock_on_main_thread() && ms != INFINITE) {
    return worker_virtual_sleep(ms, alertable != FALSE) ? WAIT_IO_COMPLETION : 0;
  }
  if (alertable && stepping()) {
    // Main thread: each sleep is a step (with its time, if any), whose
    // completions run at once; without a time, steps until one comes.
    std::unique_lock<std::mutex> held(lock());
    std::shared_ptr<Thread> self = current_thread();
    if (!self->main) return stepped_worker_wait(held, *self, nullptr, false, true);
    for (;;) {
      if (run_apcs(held, *self)) return WAIT_IO_COMPLETION;
      held.unlock();
      if (ms == INFINITE) {
        step(false);
      } else {
        plat::clock_sleep_ms(ms);
      }
      held.lock();
      if (run_apcs(held, *self)) return WAIT_IO_COMPLETION;
      if (ms != INFINITE) return 0;
    }
  }
  if (alertable) {
    std::unique_lock<std::mutex> held(lock());
    std::shared_ptr<Thread> self = current_thread();
    if (run_apcs(held, *self)) return WAIT_IO_COMPLETION;
    if (ms != 0) {
      // Wait for an APC or the time; a queued APC ends the sleep early.
      const WaitBudget budget = budget_for(ms == INFINITE ? 0 : ms);
      begin_wait(*self, ms == INFINITE ? Thread::Run::Blocked : Thread::Run::Sleeping, nullptr, true);
      if (ms == INFINITE) {
        wake().wait(held, [&] { return !self->apcs.empty() && may_leave_wait(*self); });
      } else {
        wake().wait_for(held, budget.real, [&] { return !self->apcs.empty(); });
      }
      end_wait(*self);
      if (run_apcs(held, *self)) return WAIT_IO_COMPLETION;
      held.unlock();
      if (budget.virtual_ns_on_timeout != 0) plat::clock_sleep_ms(ms);
      return 0;
    }
    held.unlock();
  }
  plat::clock_sleep_ms(ms);
  return 0;
}

DWORD QueueUserAPC(PAPCFUNC fn, HANDLE thread, ULONG_PTR data) {
  {
    std::lock_guard<std::mutex> held(lock());
    std::shared_ptr<Object> obj = handle_get(thread);
    if (obj == nullptr || obj->kind != Kind::Thread) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    static_cast<Thread&>(*obj).apcs.emplace_back(fn, data);
  }
  wake().notify_all();
  return 1;
}

// ---- Threads ---------------------------------------------------------------------

HANDLE CreateThread(void*, SIZE_T stack_size, LPTHREAD_START_ROUTINE fn, LPVOID param, DWORD flags,
                    DWORD* thread_id) {
  auto th = std::make_shared<Thread>();
  th->fn = fn;
  th->param = param;
  th->requested_stack = stack_size;
  th->suspend_count = (flags & CREATE_SUSPENDED) ? 1 : 0;
  th->created_by_us = true;
  HANDLE h;
  {
    std::lock_guard<std::mutex> held(lock());
    if (table().fail_thread > 0) {
      --table().fail_thread;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    th->affinity = 0;
    h = handle_add(th);
    ++table().threads_created;
    live_threads().push_back(th.get());
  }
  plat::clock_set_step(step);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The request is recorded; the real stack is large enough for sanitizers.
  size_t stack = stack_size < (1u << 20) ? (1u << 20) : stack_size;
  pthread_attr_setstacksize(&attr, stack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t pt;
  auto* arg = new std::shared_ptr<Thread>(th);
  const int rc = pthread_create(&pt, &attr, thread_body, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    std::lock_guard<std::mutex> held(lock());
    auto& live = live_threads();
    live.erase(std::remove(live.begin(), live.end(), th.get()), live.end());
    handle_close(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (thread_id != nullptr) {
    std::lock_guard<std::mutex> held(lock());
    *thread_id = static_cast<DWORD>(reinterpret_cast<uintptr_t>(h) & 0xFFFFFFFFu);
  }
  return h;
}

DWORD ResumeThread(HANDLE thread) {
  DWORD previous;
  {
    std::lock_guard<std::mutex> held(lock());
    std::shared_ptr<Object> obj = handle_get(thread);
    if (obj == nullptr || obj->kind != Kind::Thread) {
      SetLastError(ERROR_INVALID_HANDLE);
      return static_cast<DWORD>(-1);
    }
    Thread& th = static_cast<Thread&>(*obj);
    previous = th.suspend_count;
    if (th.suspend_count > 0) --th.suspend_count;
  }
  wake().notify_all();
  return previous;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  std::lock_guard<std::mutex> held(lock());
  std::shared_ptr<Object> obj = handle_get(thread);
  if (obj == nullptr || obj->kind != Kind::Thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  static_cast<Thread&>(*obj).priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  std::lock_guard<std::mutex> held(lock());
  std::shared_ptr<Object> obj = handle_get(thread);
  if (obj == nullptr || obj->kind != Kind::Thread) return THREAD_PRIORITY_ERROR_RETURN;
  return static_cast<Thread&>(*obj).priority;
}

DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask) {
  const DWORD_PTR pm = process_mask();
  std::lock_guard<std::mutex> held(lock());
  std::shared_ptr<Object> obj = handle_get(thread);
  if (obj == nullptr || obj->kind != Kind::Thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (mask == 0 || (mask & ~pm) != 0) {
    plat::violation("kernel.thread.affinity_outside_process", "affinity mask outside the process mask");
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Thread& th = static_cast<Thread&>(*obj);
  const DWORD_PTR previous = th.affinity != 0 ? th.affinity : pm;
  th.affinity = mask;
  if (plat::setting_is("ZORVANE_AFFINITY", "apply") && th.system_id != 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned i = 0; i < 64; ++i) {
      if (mask & (DWORD_PTR{1} << i)) CPU_SET(i, &set);
    }
    sched_setaffinity(static_cast<pid_t>(th.system_id), sizeof(set), &set);
  }
  return previous;
}

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(system_tid()); }

BOOL GetExitCodeThread(HANDLE thread, DWORD* code) {
  std::lock_guard<std::mutex> held(lock());
  std::shared_ptr<Object> obj = handle_get(thread);
  if (obj == nullptr || obj->kind != Kind::Thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *code = static_cast<Thread&>(*obj).exit_code;
  return TRUE;
}

// ---- Counter ------------------------------------------------------------------------

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  count->QuadPart = static_cast<int64_t>(plat::clock_ticks());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = static_cast<int64_t>(plat::clock_frequency());
  return TRUE;
}

void plat::thread_set_name(HANDLE thread, const char* name) {
  std::lock_guard<std::mutex> held(lock());
  std::shared_ptr<Object> obj = handle_get(thread);
  if (obj != nullptr && obj->kind == Kind::Thread) static_cast<Thread&>(*obj).name = name ? name : "";
}

// ---- Harness ----------------------------------------------------------------------------

namespace plat::harness {

ThreadInfo thread_info(HANDLE thread) {
  std::lock_guard<std::mutex> held(lock());
  std::shared_ptr<Object> obj = handle_get(thread);
  if (obj == nullptr || obj->kind != Kind::Thread) return ThreadInfo{};
  const Thread& th = static_cast<const Thread&>(*obj);
  return ThreadInfo{true,          th.name,     th.requested_stack, th.priority, th.affinity,
                    th.suspend_count, th.signalled, th.system_id};
}

int threads_created() {
  std::lock_guard<std::mutex> held(lock());
  return table().threads_created;
}

int threads_running() {
  std::lock_guard<std::mutex> held(lock());
  int n = 0;
  for (const auto& s : table().slots) {
    if (s.obj && s.obj->kind == Kind::Thread && !s.obj->signalled) ++n;
  }
  return n;
}

DWORD_PTR current_thread_affinity() {
  std::lock_guard<std::mutex> held(lock());
  return current_thread()->affinity;
}

void fail_thread_create(int n) {
  std::lock_guard<std::mutex> held(lock());
  table().fail_thread = n;
}

void fail_event_create(int n) {
  std::lock_guard<std::mutex> held(lock());
  table().fail_event = n;
}

uint64_t clock_steps() { return step_count(); }
bool clock_stepping() { return stepping(); }
void clock_steps_reset() {
  std::lock_guard<std::mutex> held(lock());
  g_stepping.store(false);
  g_steps.store(0);
}

int live_handles() {
  std::lock_guard<std::mutex> held(lock());
  int n = 0;
  for (const auto& s : table().slots) n += s.obj ? 1 : 0;
  return n;
}

}  // namespace plat::harness
