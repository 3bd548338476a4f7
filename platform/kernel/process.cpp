// Process stand-in: command line, executable path, debugger check, the
// crash relaunch and termination. CreateProcessA and TerminateProcess are
// called from a fatal-signal handler, so they use only async-signal-safe
// calls and static buffers.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/common/settings.h"
#include "platform/kernel/harness.h"
#include "platform/kernel/internal.h"

namespace {

const bool kRelaunchRuleEntered [[maybe_unused]] = plat::setting_rule_add(
    {"ZORVANE_RELAUNCH", plat::SettingKind::kChoice, "exec or record", "exec|record"});

constexpr size_t kTextMax = 4096;

struct ProcessState {
  char command_line[kTextMax] = {};
  char exe_path[kTextMax] = {};
  int debugger = -1;      // -1: ask /proc
  int relaunch_exec = 1;  // 0: record only
  bool version_present = true;
  // Crash relaunch record (written from the signal handler).
  volatile int create_calls = 0;
  char last_app[kTextMax] = {};
  char last_cmd[kTextMax] = {};
};

ProcessState g_proc;

size_t safe_len(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

void safe_copy(char* dst, const char* src, size_t cap) {
  size_t i = 0;
  for (; src != nullptr && src[i] != '\0' && i + 1 < cap; ++i) dst[i] = src[i];
  dst[i] = '\0';
}

void safe_write_err(const char* s) {
  const size_t n = safe_len(s);
  ssize_t r = write(2, s, n);
  (void)r;
}

// The relaunch's child. It shares the parent's memory until execve and
// runs on its own static stack, so nothing of the C library's fork runs:
// fork takes the heap's locks, which the crashed thread may hold when the
// library aborted on heap corruption.
struct Spawn {
  const char* path;
  char* const* argv;
  int error;  // errno of a failed execve, read by the parent afterwards
};

alignas(16) char g_spawn_stack[32 * 1024];

int spawn_child(void* arg) {
  auto* spawn = static_cast<Spawn*>(arg);
  // Handlers first, so that no signal runs the parent's handler here once
  // the mask is open; the new program then starts with nothing blocked (the
  // crashed thread blocks the signal it is handling).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(spawn->path, spawn->argv, environ);
  spawn->error = errno;
  _exit(255);
}

// Starts path with argv; the pid, or -1 and the error when the program
// could not be started.
pid_t spawn_program(const char* path, char* const* argv, DWORD* error) {
  Spawn spawn{path, argv, 0};
  // Every signal but the crash watchdog's stays blocked until the child has
  // reset its handlers.
  sigset_t all, previous;
  sigfillset(&all);
  sigdelset(&all, SIGALRM);
  sigprocmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = clone(spawn_child, g_spawn_stack + sizeof(g_spawn_stack), CLONE_VM | CLONE_VFORK | SIGCHLD,
                          &spawn);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return -1;
  }
  if (spawn.error != 0) {
    // The child has ended; collect it.
    int status = 0;
    waitpid(pid, &status, 0);
    *error = spawn.error == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return -1;
  }
  return pid;
}

void ensure_exe_path() {
  if (g_proc.exe_path[0] != '\0') return;
  const ssize_t n = readlink("/proc/self/exe", g_proc.exe_path, sizeof(g_proc.exe_path) - 1);
  g_proc.exe_path[n > 0 ? n : 0] = '\0';
}

}  // namespace

void plat::process_start(int argc, char** argv) {
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) joined += ' ';
    joined += argv[i];
  }
  safe_copy(g_proc.command_line, joined.c_str(), sizeof(g_proc.command_line));
  ensure_exe_path();
  const bool crashed_run = joined == "-crash";
  g_proc.relaunch_exec = (!crashed_run && !plat::setting_is("ZORVANE_RELAUNCH", "record")) ? 1 : 0;
}

LPSTR GetCommandLineA() { return g_proc.command_line; }

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  if (module != nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ensure_exe_path();
  const size_t n = safe_len(g_proc.exe_path);
  if (n >= size) {
    // Truncated, as the system does: size - 1 characters and the terminator.
    for (size_t i = 0; i + 1 < size; ++i) buffer[i] = g_proc.exe_path[i];
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  safe_copy(buffer, g_proc.exe_path, size);
  return static_cast<DWORD>(n);
}

BOOL IsDebuggerPresent() {
  if (g_proc.debugger >= 0) return g_proc.debugger ? TRUE : FALSE;
  // TracerPid in /proc/self/status (open/read are async-signal-safe).
  char buf[2048];
  const int fd = open("/proc/self/status", O_RDONLY);
  if (fd < 0) return FALSE;
  const ssize_t n = read(fd, buf, sizeof(buf) - 1);
  close(fd);
  if (n <= 0) return FALSE;
  buf[n] = '\0';
  const char* key = "TracerPid:";
  for (ssize_t i = 0; i + 10 < n; ++i) {
    bool match = true;
    for (int k = 0; k < 10; ++k) {
      if (buf[i + k] != key[k]) {
        match = false;
        break;
      }
    }
    if (!match) continue;
    const char* p = buf + i + 10;
    while (*p == ' ' || *p == '\t') ++p;
    return (*p >= '1' && *p <= '9') ? TRUE : FALSE;
  }
  return FALSE;
}

BOOL CreateProcessA(LPCSTR application, LPSTR command_line, void*, void*, BOOL, DWORD, void*, LPCSTR,
                    STARTUPINFOA*, PROCESS_INFORMATION* info) {
  g_proc.create_calls = g_proc.create_calls + 1;
  safe_copy(g_proc.last_app, application, sizeof(g_proc.last_app));
  safe_copy(g_proc.last_cmd, command_line, sizeof(g_proc.last_cmd));
  safe_write_err("zorvane: relaunch: ");
  safe_write_err(g_proc.last_app);
  safe_write_err(" ");
  safe_write_err(g_proc.last_cmd);
  safe_write_err(g_proc.relaunch_exec ? "\n" : " (recorded)\n");
  if (info != nullptr) *info = PROCESS_INFORMATION{};
  if (!g_proc.relaunch_exec) return TRUE;

  // Split the command line on blanks into a static argument vector.
  static char args[kTextMax];
  static char* argv[64];
  safe_copy(args, command_line, sizeof(args));
  int argc = 0;
  argv[argc++] = const_cast<char*>(application);
  for (char* p = args; *p != '\0' && argc < 63;) {
    while (*p == ' ') *p++ = '\0';
    if (*p == '\0') break;
    argv[argc++] = p;
    while (*p != '\0' && *p != ' ') ++p;
  }
  argv[argc] = nullptr;
  DWORD error = 0;
  const pid_t pid = spawn_program(application, argv, &error);
  if (pid < 0) {
    SetLastError(error);
    return FALSE;
  }
  if (info != nullptr) info->dwProcessId = static_cast<DWORD>(pid);
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  if (process == GetCurrentProcess()) _exit(static_cast<int>(exit_code & 0xFF));
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

void ExitProcess(UINT exit_code) { _exit(static_cast<int>(exit_code & 0xFF)); }

// ---- Version resource ----------------------------------------------------------

namespace {

constexpr DWORD kVersionBlockSize = 128;
constexpr DWORD kVersionMagic = 0x5A564552;  // our block's tag

struct VersionBlock {
  DWORD magic;
  DWORD pad[3];
  VS_FIXEDFILEINFO fixed;
};
static_assert(sizeof(VersionBlock) <= kVersionBlockSize);

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR path, DWORD* handle) {
  if (handle != nullptr) *handle = 0;
  if (!g_proc.version_present || path == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return kVersionBlockSize;
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD size, LPVOID data) {
  if (!g_proc.version_present || path == nullptr || size < sizeof(VersionBlock)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  VersionBlock block{};
  block.magic = kVersionMagic;
  block.fixed.dwSignature = 0xFEEF04BD;
  block.fixed.dwStrucVersion = 0x00010000;
  block.fixed.dwProductVersionMS = 0x00000001;
  block.fixed.dwProductVersionLS = static_cast<DWORD>(ZORVANE_BUILD_NUMBER) & 0xFFFF;
  block.fixed.dwFileVersionMS = block.fixed.dwProductVersionMS;
  block.fixed.dwFileVersionLS = block.fixed.dwProductVersionLS;
  std::memcpy(data, &block, sizeof(block));
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, UINT* length) {
  const auto* vb = static_cast<const VersionBlock*>(block);
  if (vb == nullptr || vb->magic != kVersionMagic || std::strcmp(sub_block, "\\") != 0) return FALSE;
  *buffer = const_cast<VS_FIXEDFILEINFO*>(&vb->fixed);
  *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}

namespace plat::harness {

void set_command_line(const char* text) {
  safe_copy(g_proc.command_line, text, sizeof(g_proc.command_line));
}
void set_debugger_present(int present) { g_proc.debugger = present; }
void set_version_resource(bool present) { g_proc.version_present = present; }
void set_relaunch_mode(Relaunch mode) { g_proc.relaunch_exec = mode == Relaunch::Exec ? 1 : 0; }
void set_module_path(const char* path) {
  g_proc.exe_path[0] = '\0';
  if (path != nullptr) safe_copy(g_proc.exe_path, path, sizeof(g_proc.exe_path));
  ensure_exe_path();
}

ProcessRecord process_record() {
  return ProcessRecord{g_proc.create_calls, g_proc.last_app, g_proc.last_cmd};
}

void process_record_reset() {
  g_proc.create_calls = 0;
  g_proc.last_app[0] = '\0';
  g_proc.last_cmd[0] = '\0';
}

}  // namespace plat::harness
