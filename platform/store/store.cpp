#include "platform/store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  const ssize_t w = write(fd, text, static_cast<size_t>(t - text));
  (void)w;
  fsync(fd);
  close(fd);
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
