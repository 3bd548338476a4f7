#include "platform/common/run_outcome.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace plat {
namespace {

struct Joined {
  std::FILE* file = nullptr;
  std::string setting;
  std::string path;
  int terminal = -1;  // the terminal's standard error, kept aside
  bool failed = false;  // its failure is recorded
};

// The exit line printers: a fixed table, each entry run at most once.
constexpr unsigned kPrinters = 8;

struct Outcome {
  std::mutex lock;
  std::vector<std::string> reasons;  // distinct, in the order given
  void (*printers[kPrinters])() = {};
  bool printed[kPrinters] = {};
  unsigned printer_count = 0;
  Joined joined;
};

// Made on first use and never destroyed: the printers run while the
// process ends.
Outcome& outcome() {
  static Outcome* o = new Outcome;
  return *o;
}

// A reason whose first `key` bytes match one given before is the same
// failure seen again.
void add_reason(std::string reason, size_t key) {
  Outcome& o = outcome();
  std::lock_guard<std::mutex> held(o.lock);
  for (const std::string& r : o.reasons) {
    if (r.compare(0, key, reason, 0, key) == 0) return;
  }
  o.reasons.push_back(std::move(reason));
}

// A joined file whose writes failed, the first time it is seen. The
// system's reason is errno when a write just failed; else one more write
// (a line end, to the file that already lost lines) asks for it.
void check_joined(int error) {
  Joined& j = outcome().joined;
  if (j.file == nullptr || j.failed || !std::ferror(stderr)) return;
  if (error == 0 && write(2, "\n", 1) < 0) error = errno;
  j.failed = true;
  run_output_failed(j.setting.c_str(), j.path.c_str(), error);
}

void run_printer(unsigned i) {
  void (*print)() = nullptr;
  {
    Outcome& o = outcome();
    std::lock_guard<std::mutex> held(o.lock);
    if (i >= o.printer_count || o.printed[i]) return;
    o.printed[i] = true;
    print = o.printers[i];
  }
  errno = 0;
  print();
  check_joined(errno);
}

// Each printer has its own process-end entry, entered when the printer is:
// the process then prints it among the objects that end with it in the
// same order as any handler entered at that moment (a printer must run
// before the objects made before it are destroyed).
template <unsigned N>
void run_printer_at_exit() {
  run_printer(N);
}
constexpr void (*kPrinterExits[kPrinters])() = {
    run_printer_at_exit<0>, run_printer_at_exit<1>, run_printer_at_exit<2>, run_printer_at_exit<3>,
    run_printer_at_exit<4>, run_printer_at_exit<5>, run_printer_at_exit<6>, run_printer_at_exit<7>,
};

void run_printers() {
  unsigned count = 0;
  {
    Outcome& o = outcome();
    std::lock_guard<std::mutex> held(o.lock);
    count = o.printer_count;
  }
  for (unsigned i = count; i-- > 0;) run_printer(i);
}

}  // namespace

void run_failed(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  const std::string reason = text;
  add_reason(reason, reason.size());
}

// One reason per file: its first failure says why.
void run_output_failed(const char* setting, const char* path, int error) {
  const std::string file = std::string("cannot write ") + path + " (" + setting + "): ";
  add_reason(file + (error != 0 ? std::strerror(error) : "a write failed"), file.size());
}

bool run_has_failed() {
  Outcome& o = outcome();
  std::lock_guard<std::mutex> held(o.lock);
  return !o.reasons.empty();
}

std::string run_failure() {
  Outcome& o = outcome();
  std::lock_guard<std::mutex> held(o.lock);
  return o.reasons.empty() ? std::string() : o.reasons.front();
}

unsigned run_failures() {
  Outcome& o = outcome();
  std::lock_guard<std::mutex> held(o.lock);
  return static_cast<unsigned>(o.reasons.size());
}

void run_at_exit(void (*print)()) {
  Outcome& o = outcome();
  unsigned at = kPrinters;
  {
    std::lock_guard<std::mutex> held(o.lock);
    if (o.printer_count < kPrinters) {
      at = o.printer_count++;
      o.printers[at] = print;
      o.printed[at] = false;
    }
  }
  // A table that is full (a new stand-in) still prints at the process's end.
  std::atexit(at < kPrinters ? kPrinterExits[at] : print);
}

bool run_join_stderr(std::FILE* file, const char* setting, const char* path) {
  Joined& j = outcome().joined;
  if (file == nullptr || j.file != nullptr) return false;
  std::fflush(stderr);
  const int terminal = dup(2);
  if (terminal < 0 || dup2(fileno(file), 2) < 0) {
    const int error = errno;
    if (terminal >= 0) close(terminal);
    std::fprintf(stderr, "zorvane: cannot join standard error to %s (%s)\n", path, std::strerror(error));
    run_output_failed(setting, path, error);
    return false;
  }
  std::clearerr(stderr);
  j.file = file;
  j.setting = setting;
  j.path = path;
  j.terminal = terminal;
  return true;
}

int run_finish(int code) {
  run_printers();
  Joined& j = outcome().joined;
  if (j.file != nullptr) {
    errno = 0;
    std::fflush(stderr);
    check_joined(errno);
    errno = 0;
    const bool flushed = std::fflush(j.file) == 0 && !std::ferror(j.file);
    if (!flushed) run_output_failed(j.setting.c_str(), j.path.c_str(), errno);
    errno = 0;
    if (std::fclose(j.file) != 0 && flushed) run_output_failed(j.setting.c_str(), j.path.c_str(), errno);
    j.file = nullptr;
    dup2(j.terminal, 2);
    close(j.terminal);
    j.terminal = -1;
    std::clearerr(stderr);
  }
  std::string reasons;
  {
    Outcome& o = outcome();
    std::lock_guard<std::mutex> held(o.lock);
    for (const std::string& r : o.reasons) reasons += (reasons.empty() ? "" : "; ") + r;
  }
  if (reasons.empty()) return code;
  std::fprintf(stderr, "zorvane: run failed: %s\n", reasons.c_str());
  std::fflush(stderr);
  return code != 0 ? code : kRunFailedExit;
}

void run_outcome_reset() {
  Outcome& o = outcome();
  std::lock_guard<std::mutex> held(o.lock);
  o.reasons.clear();
}

}  // namespace plat
