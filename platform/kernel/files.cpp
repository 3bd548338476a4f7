// Files of the kernel stand-in: handles over POSIX descriptors, overlapped
// reads and writes completed through the issuing thread's APC queue, faults,
// latency, held completions, crash points and the ordered file log.
//
// While the virtual clock steps (internal.h), an operation records the step
// it was issued in and completes at the step that number of completion
// frames later, never between steps: the delivery thread holds it until
// that step has opened and its latency has passed, and the step waits for
// it, so it is never early and never late whatever the host's speed.
//
// Locks: the kernel lock (handles, APC queues) is always taken before the
// files lock, never while it is held. A file handle's object is destroyed
// under the kernel lock (CloseHandle), and its destructor only takes the
// files lock; operations that must complete early go through the delivery
// thread, which takes the two locks one after the other.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/settings.h"
#include "platform/common/violations.h"
#include "platform/kernel/harness.h"
#include "platform/kernel/internal.h"

namespace plat::kern {
namespace {

const bool kCompletionRuleEntered [[maybe_unused]] = setting_rule_add(
    {"ZORVANE_COMPLETION_FRAMES", SettingKind::kCount, "a step count, 1-100000", nullptr, 1, 100000});

using Clock = std::chrono::steady_clock;

constexpr ULONG_PTR kStatusPending = 0x103;

struct Op;

// One open file, shared by its handle and by the operations still in
// flight on it: the descriptor stays valid until the last of them ends.
struct FileCore {
  int fd = -1;
  std::string path;
  DWORD access = 0;
  DWORD share = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  bool closed = false;       // the handle was closed (files lock)
  uint64_t position = 0;     // of the blocking reads (files lock)
  std::vector<Op*> pending;  // started, routine not yet run (files lock)
  ~FileCore() {
    if (fd >= 0) ::close(fd);
  }
};

struct FileObject : Object {
  FileObject() : Object(Kind::File) {}
  ~FileObject() override;
  std::shared_ptr<FileCore> core;
};

struct Op {
  bool write = false;
  std::shared_ptr<FileCore> core;
  std::shared_ptr<Thread> thread;  // the issuing thread; the routine runs there
  void* buffer = nullptr;
  DWORD bytes = 0;
  uint64_t offset = 0;
  OVERLAPPED* overlapped = nullptr;
  LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
  DWORD fault_error = 0;
  int64_t short_bytes = -1;
  bool cancelled = false;  // files lock
  bool held = false;       // files lock
  bool waiting = false;    // in the delivery list (files lock)
  bool stepped = false;    // issued while stepping: delivered inside a step
  uint64_t due = 0;        // while stepped, the first step it may complete in (files lock)
  Clock::time_point ready;
};

struct FaultState {
  plat::harness::FileFault fault;
  int seen = 0;
};

struct Files {
  std::mutex lock;
  std::condition_variable delivery_wake;
  pid_t delivery_pid = 0;  // process that runs the delivery thread
  std::vector<Op*> waiting;  // delayed, held or expedited operations
  int in_transit = 0;        // taken from waiting, not yet queued (files lock)
  int live = 0;  // operations started and not yet done
  // The OVERLAPPED blocks of those operations, and Op records ready for
  // reuse: both keep their room, so an operation takes no heap call once
  // as many have been in flight before.
  std::vector<OVERLAPPED*> in_flight;
  std::vector<Op*> spare_ops;
  std::vector<FileCore*> open;  // handles not yet closed
  std::vector<FaultState> faults;
  uint32_t latency_min_us = 0;
  uint32_t latency_max_us = 0;
  std::mt19937_64 latency_rng{1};
  std::string hold_pattern;
  bool holding = false;
  int completion_frames = 0;  // 0: ZORVANE_COMPLETION_FRAMES decides
  int crash_at = 0;
  int crash_code = 86;
  int mutations = 0;
  bool log_on = false;
  std::vector<std::string> log;
};

// Never destroyed: the delivery thread may still run while the process
// exits.
Files& files() {
  static auto* f = [] {
    auto* made = new Files;
    made->in_flight.reserve(64);
    made->spare_ops.reserve(64);
    return made;
  }();
  return *f;
}

std::string slashes(const char* path) {
  std::string p = path != nullptr ? path : "";
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

bool matches(const std::string& pattern, const std::string& path) {
  return fnmatch(pattern.c_str(), path.c_str(), 0) == 0;
}

// Caller holds the files lock. The line is made only while the log is on:
// an operation with the log off takes no heap call for it.
template <typename Line>
void log_line(Files& f, Line&& line) {
  if (!f.log_on) return;
  if (f.log.size() >= 65536) f.log.erase(f.log.begin());
  f.log.push_back(line());
}

// Caller holds the files lock. The fault that applies to this call, if any.
const plat::harness::FileFault* fault_for(Files& f, plat::harness::FileCall call,
                                          const std::string& path) {
  for (FaultState& s : f.faults) {
    if (s.fault.call != call || !matches(s.fault.pattern, path)) continue;
    const int n = s.seen++;
    if (n < s.fault.skip) continue;
    if (s.fault.count >= 0 && n >= s.fault.skip + s.fault.count) continue;
    return &s.fault;
  }
  return nullptr;
}

// Caller holds the files lock.
void mutation(Files& f) {
  ++f.mutations;
  if (f.crash_at > 0 && --f.crash_at == 0) _exit(f.crash_code);
}

DWORD error_from_errno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENAMETOOLONG:
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_ACCESS_DENIED;
  }
}

// A missing file in a folder that exists is "file not found"; a missing
// folder on the way is "path not found".
DWORD open_error(int e, const std::string& path) {
  if (e != ENOENT) return error_from_errno(e);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  const std::string folder = path.substr(0, slash);
  return (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ERROR_FILE_NOT_FOUND
                                                                    : ERROR_PATH_NOT_FOUND;
}

// Caller holds the files lock. Steps from issue to completion while the
// virtual clock steps: the harness's choice, else the setting, else 1.
uint64_t completion_frames(Files& f) {
  if (f.completion_frames < 1) {
    f.completion_frames = static_cast<int>(plat::setting_int("ZORVANE_COMPLETION_FRAMES", 1));
  }
  return static_cast<uint64_t>(f.completion_frames);
}

// Caller holds the files lock. True when the operation's completion may be
// delivered now (its latency aside).
bool may_complete(const Op& op) {
  if (!op.cancelled && op.held) return false;
  return !op.stepped || !stepping() || (step_open() && op.due <= step_count());
}

void delivery_thread();

// Caller holds the files lock. Starts the delivery thread in this process
// (again after a fork, whose child has none).
void ensure_delivery(Files& f) {
  const pid_t pid = getpid();
  if (f.delivery_pid == pid) return;
  f.delivery_pid = pid;
  std::thread(delivery_thread).detach();
}

// Caller holds the files lock: the operation completes as soon as the
// delivery thread sees it.
void expedite(Files& f, Op* op) {
  op->ready = Clock::now();
  op->held = false;
  // While stepping, a cancelled operation still ends inside a step: this
  // one if it is open, else the next.
  op->due = std::min(op->due, step_count());
  if (!op->waiting) return;  // already in the thread's APC queue
  ensure_delivery(f);
  f.delivery_wake.notify_all();
}

void run_op(ULONG_PTR data);

// Caller holds the files lock. An Op record as new: a spare one, or one
// from the heap while every record made so far is in use.
Op* op_take(Files& f) {
  if (f.spare_ops.empty()) return new Op;
  Op* op = f.spare_ops.back();
  f.spare_ops.pop_back();
  return op;
}

// An Op record back among the spares, without the file and thread it held.
void op_put(Op* op) {
  *op = Op{};
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  f.spare_ops.push_back(op);
}

// Caller holds the files lock.
void in_flight_remove(Files& f, OVERLAPPED* overlapped) {
  const auto it = std::find(f.in_flight.begin(), f.in_flight.end(), overlapped);
  if (it == f.in_flight.end()) return;
  *it = f.in_flight.back();
  f.in_flight.pop_back();
}

// Queues the operations' routines on their issuing threads. Takes the
// kernel lock; the caller must not hold the files lock.
void deliver(Op* const* ops, size_t count, bool from_waiting) {
  if (count == 0) return;
  {
    std::lock_guard<std::mutex> held(lock());
    for (size_t i = 0; i < count; ++i) {
      ops[i]->thread->apcs.emplace_back(run_op, reinterpret_cast<ULONG_PTR>(ops[i]));
    }
    if (from_waiting) {
      Files& f = files();
      std::lock_guard<std::mutex> files_held(f.lock);
      f.in_transit -= static_cast<int>(count);
    }
  }
  wake().notify_all();
}

void delivery_thread() {
  Files& f = files();
  std::vector<Op*> due;
  for (;;) {
    {
      std::unique_lock<std::mutex> held(f.lock);
      for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto it = f.waiting.begin(); it != f.waiting.end();) {
          Op* op = *it;
          const bool may_run = may_complete(*op);
          if (may_run && op->ready <= now) {
            op->waiting = false;
            due.push_back(op);
            it = f.waiting.erase(it);
          } else {
            if (may_run) next = std::min(next, op->ready);
            ++it;
          }
        }
        if (!due.empty()) {
          f.in_transit += static_cast<int>(due.size());
          break;
        }
        if (next == Clock::time_point::max()) {
          f.delivery_wake.wait(held);
        } else {
          f.delivery_wake.wait_until(held, next);
        }
      }
    }
    deliver(due.data(), due.size(), true);
    due.clear();
  }
}

// The completion of one operation, run as an APC on the issuing thread:
// the transfer happens only now, then the routine runs.
void run_op(ULONG_PTR data) {
  Op* op = reinterpret_cast<Op*>(data);
  Files& f = files();
  bool aborted;
  {
    std::lock_guard<std::mutex> held(f.lock);
    auto& pending = op->core->pending;
    pending.erase(std::remove(pending.begin(), pending.end(), op), pending.end());
    aborted = op->cancelled || op->core->closed;
  }
  DWORD error = 0;
  DWORD done = 0;
  if (aborted) {
    error = ERROR_OPERATION_ABORTED;
  } else if (op->fault_error != 0) {
    error = op->fault_error;
  } else if (op->bytes != 0) {
    size_t n = op->bytes;
    if (op->short_bytes >= 0 && static_cast<uint64_t>(op->short_bytes) < n) {
      n = static_cast<size_t>(op->short_bytes);
    }
    if (op->write) {
      {
        std::lock_guard<std::mutex> held(f.lock);
        mutation(f);
      }
      const ssize_t r = ::pwrite(op->core->fd, op->buffer, n, static_cast<off_t>(op->offset));
      if (r < 0) {
        error = error_from_errno(errno);
      } else {
        done = static_cast<DWORD>(r);
      }
    } else {
      const ssize_t r = ::pread(op->core->fd, op->buffer, n, static_cast<off_t>(op->offset));
      if (r < 0) {
        error = error_from_errno(errno);
      } else if (r == 0 && n != 0) {
        error = ERROR_HANDLE_EOF;  // the read starts at or past the end
      } else {
        done = static_cast<DWORD>(r);
      }
    }
  }
  OVERLAPPED* overlapped = op->overlapped;
  LPOVERLAPPED_COMPLETION_ROUTINE routine = op->routine;
  {
    std::lock_guard<std::mutex> held(f.lock);
    --f.live;
    in_flight_remove(f, overlapped);
    log_line(f, [&] { return "done " + op->core->path + " " + std::to_string(error) + " " + std::to_string(done); });
  }
  op_put(op);
  overlapped->Internal = error;
  overlapped->InternalHigh = done;
  routine(error, done, overlapped);
}

FileObject::~FileObject() {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  core->closed = true;
  f.open.erase(std::remove(f.open.begin(), f.open.end(), core.get()), f.open.end());
  for (Op* op : core->pending) {
    op->cancelled = true;
    expedite(f, op);
  }
  log_line(f, [&] { return "close " + core->path; });
}

// The open file behind a handle, or null (last error set). The handle
// table's object is let go while the kernel lock is held, so a handle
// closed meanwhile is destroyed there and not here.
std::shared_ptr<FileCore> file_of(HANDLE h) {
  std::lock_guard<std::mutex> held(lock());
  std::shared_ptr<Object> obj = handle_get(h);
  if (obj == nullptr || obj->kind != Kind::File) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<FileCore> core = static_cast<FileObject&>(*obj).core;
  obj.reset();
  return core;
}

// Caller holds the files lock. True when an open handle on the same file
// refuses the new access or the new share mode refuses an open handle.
bool share_conflict(Files& f, dev_t dev, ino_t ino, DWORD access, DWORD share) {
  for (const FileCore* c : f.open) {
    if (c->dev != dev || c->ino != ino) continue;
    if ((access & GENERIC_READ) && !(c->share & FILE_SHARE_READ)) return true;
    if ((access & GENERIC_WRITE) && !(c->share & FILE_SHARE_WRITE)) return true;
    if ((c->access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return true;
    if ((c->access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return true;
  }
  return false;
}

// Caller holds the files lock. True when a handle without delete sharing
// is open on the file at the path.
bool open_without_delete_share(Files& f, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  for (const FileCore* c : f.open) {
    if (c->dev == st.st_dev && c->ino == st.st_ino && !(c->share & FILE_SHARE_DELETE)) return true;
  }
  return false;
}

BOOL start_op(HANDLE file, void* buffer, DWORD bytes, OVERLAPPED* overlapped,
              LPOVERLAPPED_COMPLETION_ROUTINE routine, bool write) {
  std::shared_ptr<FileCore> core = file_of(file);
  if (core == nullptr) {
    plat::violation("kernel.handle.stale", "overlapped I/O on a closed or unknown file handle");
    return FALSE;
  }
  if (overlapped == nullptr || routine == nullptr || (buffer == nullptr && bytes != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(core->access & (write ? GENERIC_WRITE : GENERIC_READ))) {
    plat::violation("kernel.file.access", write ? "writing through a handle opened without write access"
                                                : "reading through a handle opened without read access");
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::shared_ptr<Thread> self = current_thread();
  Files& f = files();
  Op* op = nullptr;
  {
    std::lock_guard<std::mutex> held(f.lock);
    if (std::find(f.in_flight.begin(), f.in_flight.end(), overlapped) != f.in_flight.end()) {
      plat::violation("kernel.file.overlapped_in_flight", "an OVERLAPPED block reused while its operation is in flight");
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const auto* fault = fault_for(f, write ? plat::harness::FileCall::Write : plat::harness::FileCall::Read,
                                  core->path);
    const uint64_t offset = uint64_t{overlapped->OffsetHigh} << 32 | overlapped->Offset;
    log_line(f, [&] {
      return std::string(write ? "write " : "read ") + core->path + " " + std::to_string(offset) + " " +
             std::to_string(bytes);
    });
    if (fault != nullptr && fault->at_issue) {
      SetLastError(fault->error != 0 ? fault->error : ERROR_ACCESS_DENIED);
      return FALSE;
    }
    op = op_take(f);
    op->write = write;
    op->core = core;
    op->thread = self;
    op->buffer = buffer;
    op->bytes = bytes;
    op->offset = offset;
    op->overlapped = overlapped;
    op->routine = routine;
    if (fault != nullptr) {
      op->fault_error = fault->error;
      op->short_bytes = fault->short_bytes;
    }
    uint32_t delay_us = f.latency_min_us;
    if (f.latency_max_us > f.latency_min_us) {
      delay_us += static_cast<uint32_t>(f.latency_rng() % (f.latency_max_us - f.latency_min_us + 1));
    }
    op->ready = Clock::now() + std::chrono::microseconds(delay_us);
    op->held = f.holding && matches(f.hold_pattern, core->path);
    if (stepping()) {
      op->stepped = true;
      op->due = step_count() + completion_frames(f);
    }
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    ++f.live;
    f.in_flight.push_back(overlapped);
    core->pending.push_back(op);
    if (delay_us != 0 || op->held || op->stepped) {
      op->waiting = true;
      f.waiting.push_back(op);
      ensure_delivery(f);
      f.delivery_wake.notify_all();
      op = nullptr;
    }
  }
  if (op != nullptr) deliver(&op, 1, false);
  return TRUE;
}

}  // namespace

bool files_settled() {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  if (f.in_transit != 0) return false;
  for (const Op* op : f.waiting) {
    if (may_complete(*op)) return false;
  }
  return true;
}

void files_step_begun() {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  if (f.waiting.empty()) return;
  ensure_delivery(f);
  f.delivery_wake.notify_all();
}

}  // namespace plat::kern

using namespace plat::kern;

HANDLE CreateFileA(LPCSTR path_text, DWORD access, DWORD share_mode, void*, DWORD disposition, DWORD,
                   HANDLE) {
  const std::string path = slashes(path_text);
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int oflags = O_CLOEXEC;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) {
    oflags |= O_RDWR;
  } else if (access & GENERIC_WRITE) {
    oflags |= O_WRONLY;
  } else {
    oflags |= O_RDONLY;
  }
  switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  Files& f = files();
  auto core = std::make_shared<FileCore>();
  {
    std::lock_guard<std::mutex> held(f.lock);
    const char* mode = (access & GENERIC_READ) ? ((access & GENERIC_WRITE) ? "rw" : "r") : "w";
    log_line(f, [&] { return std::string("open ") + mode + " " + path; });
    if (const auto* fault = fault_for(f, plat::harness::FileCall::Open, path)) {
      SetLastError(fault->error != 0 ? fault->error : ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
      if (share_conflict(f, st.st_dev, st.st_ino, access, share_mode)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
      }
    }
    if (oflags & O_CREAT) mutation(f);
    const int fd = ::open(path.c_str(), oflags, 0644);
    if (fd < 0) {
      SetLastError(open_error(errno, path));
      return INVALID_HANDLE_VALUE;
    }
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    core->fd = fd;
    core->path = path;
    core->access = access;
    core->share = share_mode;
    core->dev = st.st_dev;
    core->ino = st.st_ino;
    f.open.push_back(core.get());
  }
  auto obj = std::make_shared<FileObject>();
  obj->core = std::move(core);
  std::lock_guard<std::mutex> held(lock());
  return handle_add(std::move(obj));
}

BOOL ReadFileEx(HANDLE file, LPVOID buffer, DWORD bytes, OVERLAPPED* overlapped,
                LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  return start_op(file, buffer, bytes, overlapped, routine, false);
}

BOOL WriteFileEx(HANDLE file, LPCVOID buffer, DWORD bytes, OVERLAPPED* overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  return start_op(file, const_cast<void*>(buffer), bytes, overlapped, routine, true);
}

BOOL CancelIo(HANDLE file) {
  std::shared_ptr<FileCore> core = file_of(file);
  if (core == nullptr) return FALSE;
  const std::shared_ptr<Thread> self = current_thread();
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  log_line(f, [&] { return "cancel " + core->path; });
  for (Op* op : core->pending) {
    if (op->thread != self) continue;
    op->cancelled = true;
    expedite(f, op);
  }
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  std::shared_ptr<FileCore> core = file_of(file);
  if (core == nullptr || size == nullptr) return FALSE;
  Files& f = files();
  {
    std::lock_guard<std::mutex> held(f.lock);
    if (const auto* fault = fault_for(f, plat::harness::FileCall::Size, core->path)) {
      SetLastError(fault->error != 0 ? fault->error : ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  struct stat st;
  if (::fstat(core->fd, &st) != 0) {
    SetLastError(error_from_errno(errno));
    return FALSE;
  }
  size->QuadPart = static_cast<int64_t>(st.st_size);
  return TRUE;
}

namespace {

// The blocking ReadFile and WriteFile: at the handle's position, moving it
// by what was transferred; a fault's error or short count applies.
BOOL sync_transfer(bool write, HANDLE file, void* buffer, DWORD bytes, DWORD* done, OVERLAPPED* overlapped) {
  if (done != nullptr) *done = 0;
  std::shared_ptr<FileCore> core = file_of(file);
  if (core == nullptr) {
    plat::violation("kernel.handle.stale", write ? "WriteFile on a closed or unknown file handle"
                                                 : "ReadFile on a closed or unknown file handle");
    return FALSE;
  }
  if (overlapped != nullptr || done == nullptr || (buffer == nullptr && bytes != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(core->access & (write ? GENERIC_WRITE : GENERIC_READ))) {
    plat::violation("kernel.file.access", write ? "writing through a handle opened without write access"
                                                : "reading through a handle opened without read access");
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Files& f = files();
  uint64_t offset;
  int64_t short_bytes = -1;
  {
    std::lock_guard<std::mutex> held(f.lock);
    offset = core->position;
    log_line(f, [&] {
      return std::string(write ? "write-sync " : "read-sync ") + core->path + " " + std::to_string(offset) + " " +
             std::to_string(bytes);
    });
    const auto kind = write ? plat::harness::FileCall::Write : plat::harness::FileCall::Read;
    if (const auto* fault = fault_for(f, kind, core->path)) {
      if (fault->error != 0) {
        SetLastError(fault->error);
        return FALSE;
      }
      short_bytes = fault->short_bytes;
    }
    if (write && bytes != 0) mutation(f);
  }
  size_t n = bytes;
  if (short_bytes >= 0 && static_cast<uint64_t>(short_bytes) < n) n = static_cast<size_t>(short_bytes);
  const ssize_t r = n == 0 ? 0
                    : write ? ::pwrite(core->fd, buffer, n, static_cast<off_t>(offset))
                            : ::pread(core->fd, buffer, n, static_cast<off_t>(offset));
  if (r < 0) {
    SetLastError(error_from_errno(errno));
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> held(f.lock);
    core->position = offset + static_cast<uint64_t>(r);
  }
  *done = static_cast<DWORD>(r);
  return TRUE;
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, DWORD* read, OVERLAPPED* overlapped) {
  return sync_transfer(false, file, buffer, bytes, read, overlapped);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method) {
  std::shared_ptr<FileCore> core = file_of(file);
  if (core == nullptr) {
    plat::violation("kernel.handle.stale", "SetFilePointerEx on a closed or unknown file handle");
    return FALSE;
  }
  int64_t base = 0;
  if (method == FILE_CURRENT) {
    std::lock_guard<std::mutex> held(files().lock);
    base = static_cast<int64_t>(core->position);
  } else if (method == FILE_END) {
    struct stat st;
    if (::fstat(core->fd, &st) != 0) {
      SetLastError(error_from_errno(errno));
      return FALSE;
    }
    base = static_cast<int64_t>(st.st_size);
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t at = base + distance.QuadPart;
  if (at < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> held(files().lock);
    core->position = static_cast<uint64_t>(at);
  }
  if (position != nullptr) position->QuadPart = at;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, DWORD* written, OVERLAPPED* overlapped) {
  // pwrite only reads the buffer.
  return sync_transfer(true, file, const_cast<void*>(buffer), bytes, written, overlapped);
}

BOOL FlushFileBuffers(HANDLE file) {
  std::shared_ptr<FileCore> core = file_of(file);
  if (core == nullptr) {
    plat::violation("kernel.handle.stale", "FlushFileBuffers on a closed or unknown file handle");
    return FALSE;
  }
  if (!(core->access & GENERIC_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Files& f = files();
  {
    std::lock_guard<std::mutex> held(f.lock);
    log_line(f, [&] { return "fsync " + core->path; });
    if (const auto* fault = fault_for(f, plat::harness::FileCall::Sync, core->path)) {
      SetLastError(fault->error != 0 ? fault->error : ERROR_DISK_FULL);
      return FALSE;
    }
    mutation(f);
  }
  if (::fsync(core->fd) != 0) {
    SetLastError(error_from_errno(errno));
    return FALSE;
  }
  return TRUE;
}

namespace {

// Flushes a file or folder to the disk. Caller holds the files lock.
DWORD sync_path(Files& f, const std::string& path, bool folder) {
  log_line(f, [&] { return (folder ? "fsync-dir " : "fsync ") + path; });
  if (const auto* fault = fault_for(f, plat::harness::FileCall::Sync, path)) {
    return fault->error != 0 ? fault->error : ERROR_DISK_FULL;
  }
  mutation(f);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return error_from_errno(errno);
  const int r = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  return r == 0 ? ERROR_SUCCESS : error_from_errno(e);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

BOOL MoveFileExA(LPCSTR from_text, LPCSTR to_text, DWORD flags) {
  const std::string from = slashes(from_text);
  const std::string to = slashes(to_text);
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  log_line(f, [&] { return "move " + from + " " + to; });
  if (const auto* fault = fault_for(f, plat::harness::FileCall::Move, from)) {
    SetLastError(fault->error != 0 ? fault->error : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) {
    SetLastError(open_error(errno, from));
    return FALSE;
  }
  const bool target_exists = ::stat(to.c_str(), &st) == 0;
  if (target_exists && !(flags & MOVEFILE_REPLACE_EXISTING)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (open_without_delete_share(f, from) || (target_exists && open_without_delete_share(f, to))) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  // The data first, then the name, then the folder that holds the name.
  if (const DWORD e = sync_path(f, from, false); e != ERROR_SUCCESS) {
    SetLastError(e);
    return FALSE;
  }
  log_line(f, [&] { return "rename " + from + " " + to; });
  mutation(f);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    SetLastError(error_from_errno(errno));
    return FALSE;
  }
  if (const DWORD e = sync_path(f, folder_of(to), true); e != ERROR_SUCCESS) {
    SetLastError(e);
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR path_text) {
  const std::string path = slashes(path_text);
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  log_line(f, [&] { return "delete " + path; });
  if (open_without_delete_share(f, path)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  mutation(f);
  if (::unlink(path.c_str()) != 0) {
    SetLastError(open_error(errno, path));
    return FALSE;
  }
  return TRUE;
}

// ---- Harness ----------------------------------------------------------------------------

namespace plat::harness {

void file_fault(const FileFault& fault) {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  f.faults.push_back(FaultState{fault, 0});
}

void file_latency(uint32_t min_us, uint32_t max_us, uint64_t seed) {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  f.latency_min_us = min_us;
  f.latency_max_us = max_us < min_us ? min_us : max_us;
  f.latency_rng.seed(seed);
}

void file_hold(const char* pattern) {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  f.hold_pattern = pattern != nullptr ? pattern : "*";
  f.holding = true;
}

void file_release() {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  f.holding = false;
  for (Op* op : f.waiting) op->held = false;
  if (!f.waiting.empty()) {
    ensure_delivery(f);
    f.delivery_wake.notify_all();
  }
}

void file_completion_frames(int n) {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  f.completion_frames = n < 1 ? 0 : n;
}

void file_crash_at(int k, int exit_code) {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  f.crash_at = k;
  f.crash_code = exit_code;
}

int file_mutations() {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  return f.mutations;
}

void file_log_enable(bool on) {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  f.log_on = on;
}

std::vector<std::string> file_log() {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  return f.log;
}

void file_log_clear() {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  f.log.clear();
}

int files_open() {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  return static_cast<int>(f.open.size());
}

int file_ops_pending() {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  return f.live;
}

void files_reset() {
  Files& f = files();
  std::lock_guard<std::mutex> held(f.lock);
  f.faults.clear();
  f.latency_min_us = 0;
  f.latency_max_us = 0;
  f.holding = false;
  for (Op* op : f.waiting) op->held = false;
  if (!f.waiting.empty()) {
    ensure_delivery(f);
    f.delivery_wake.notify_all();
  }
  f.completion_frames = 0;
  f.crash_at = 0;
  f.mutations = 0;
  f.log_on = false;
  f.log.clear();
}

}  // namespace plat::harness
