#include "platform/store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/common/settings.h"
#include "platform/store/harness.h"

namespace {

struct StoreState {
  bool running = false;
  int fail_init = -1;  // -1: ZORVANE_STORE decides
  // Dump folder, fixed at start-up so the crash path needs no allocation.
  char root[1024] = {};
  volatile int dumps = 0;
  char last_dump[1200] = {};
};

StoreState g_store;

void copy_text(char* dst, const char* src, size_t cap) {
  size_t i = 0;
  for (; src[i] != '\0' && i + 1 < cap; ++i) dst[i] = src[i];
  dst[i] = '\0';
}

void prepare_root() {
  std::string base;
  const char* xdg = plat::setting("XDG_DATA_HOME");
  const char* home = plat::setting("HOME");
  if (xdg != nullptr && xdg[0] != '\0') {
    base = xdg;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.local/share";
  } else {
    base = "/tmp";
  }
  copy_text(g_store.root, (base + "/Zorvane").c_str(), sizeof(g_store.root));
}

// Async-signal-safe text helpers.
char* put(char* p, char* end, const char* s) {
  while (*s != '\0' && p < end) *p++ = *s++;
  return p;
}

char* put_hex(char* p, char* end, uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  p = put(p, end, "0x");
  for (int shift = 60; shift >= 0; shift -= 4) {
    if (p < end) *p++ = kDigits[(v >> shift) & 0xF];
  }
  return p;
}

char* put_dec(char* p, char* end, uint64_t v) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0 && p < end) *p++ = tmp[--n];
  return p;
}

// One line on standard error for a dump that could not be written, built
// and written without allocation: the crash path may hold the allocator's
// lock.
void dump_failed(const char* path, int error) {
  char line[1400];
  char* end = line + sizeof(line) - 1;
  char* p = put(line, end, "zorvane: store: cannot write the crash dump ");
  p = put(p, end, path);
  p = put(p, end, ": ");
  const char* reason = strerrordesc_np(error);
  p = put(p, end, reason != nullptr ? reason : "unknown error");
  *p++ = '\n';
  const ssize_t w = write(2, line, static_cast<size_t>(p - line));
  (void)w;
}

}  // namespace

bool SteamAPI_Init() {
  if (g_store.fail_init < 0) g_store.fail_init = plat::setting_is("ZORVANE_STORE", "fail-init") ? 1 : 0;
  if (g_store.fail_init == 1) return false;
  prepare_root();
  g_store.running = true;
  return true;
}

void SteamAPI_Shutdown() { g_store.running = false; }

void SteamAPI_WriteMiniDump(uint32_t exception_code, void* exception_info, uint32_t build_id) {
  if (g_store.root[0] == '\0') copy_text(g_store.root, "/tmp/Zorvane", sizeof(g_store.root));
  char path[1200];
  char* end = path + sizeof(path) - 1;
  char* p = put(path, end, g_store.root);
  *p = '\0';
  mkdir(path, 0755);
  p = put(p, end, "/store");
  *p = '\0';
  mkdir(path, 0755);
  p = put(p, end, "/dumps");
  *p = '\0';
  mkdir(path, 0755);
  p = put(p, end, "/crash-");
  p = put_dec(p, end, static_cast<uint64_t>(getpid()));
  p = put(p, end, "-");
  p = put_dec(p, end, static_cast<uint64_t>(g_store.dumps));
  p = put(p, end, ".txt");
  *p = '\0';

  char text[512];
  char* tend = text + sizeof(text);
  char* t = put(text, tend, "Zorvane crash dump\ncode ");
  t = put_hex(t, tend, exception_code);
  t = put(t, tend, "\nbuild ");
  t = put_dec(t, tend, build_id);
  t = put(t, tend, "\ncontext ");
  t = put_hex(t, tend, reinterpret_cast<uintptr_t>(exception_info));
  t = put(t, tend, "\n");

  // Each step is checked; a dump that did not reach the disk whole is
  // reported and not counted as written.
  const size_t length = static_cast<size_t>(t - text);
  int error = 0;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno;
  } else {
    const ssize_t w = write(fd, text, length);
    if (w < 0) {
      error = errno;
    } else if (static_cast<size_t>(w) != length) {
      error = ENOSPC;  // the disk took only part of it
    } else if (fsync(fd) != 0) {
      error = errno;
    }
    if (close(fd) != 0 && error == 0) error = errno;
  }
  if (error != 0) {
    dump_failed(path, error);
    return;
  }
  copy_text(g_store.last_dump, path, sizeof(g_store.last_dump));
  g_store.dumps = g_store.dumps + 1;
}

namespace plat::harness {

void store_fail_init(bool fail) { g_store.fail_init = fail ? 1 : 0; }
bool store_running() { return g_store.running; }
int store_dumps_written() { return g_store.dumps; }
std::string store_last_dump_path() { return g_store.last_dump; }

void store_reset() {
  g_store.running = false;
  g_store.fail_init = -1;
  g_store.dumps = 0;
  g_store.last_dump[0] = '\0';
}

}  // namespace plat::harness
