#include "platform/store/store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/common/settings.h"
#include "platform/common/violations.h"
#include "platform/store/harness.h"
#include "platform/store/internal.h"

namespace {

struct StorePending {
  int id;
  uint64_t due;  // the RunCallbacks call that may deliver it
  std::vector<uint8_t> payload;
};

struct StoreState {
  bool running = false;
  bool read_only_home = false;  // the data home cannot be written: nothing the store keeps is
  bool shut_down = false;  // Shutdown ran since the last Init
  int fail_init = -1;  // -1: ZORVANE_STORE decides
  int lock_fd = -1;
  // The profile.
  uint32_t account = 0;
  uint32_t app_id = 0;
  std::string persona;
  std::string language;
  bool logged_on = true;
  bool overlay = false;
  pthread_t main_thread{};
  bool in_callback = false;
  uint64_t run_calls = 0;
  uint32_t delay = 1;
  int delivered = 0;
  std::vector<StoreCallback*> callbacks;
  std::deque<StorePending> pending;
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

// Makes the folder and every missing folder above it, as a fresh machine
// may lack the data home itself (no ~/.local yet). Allocation-free, for the
// crash path. False with errno set and `path` cut at the folder that could
// not be made.
bool make_folder_chain(char* path) {
  for (char* p = path + 1;; ++p) {
    if (*p != '/' && *p != '\0') continue;
    const char c = *p;
    *p = '\0';
    if (mkdir(path, 0755) != 0) {
      if (errno != EEXIST) return false;
      struct stat st;
      if (stat(path, &st) != 0) return false;
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
      }
    }
    if (c == '\0') return true;
    *p = c;
  }
}

}  // namespace

void SteamAPI_WriteMiniDump(uint32_t exception_code, void* exception_info, uint32_t build_id) {
  if (g_store.root[0] == '\0') copy_text(g_store.root, "/tmp/Zorvane", sizeof(g_store.root));
  char path[1200];
  char* end = path + sizeof(path) - 1;
  char* p = put(path, end, g_store.root);
  p = put(p, end, "/store/dumps");
  *p = '\0';
  // A folder that cannot be made fails the open below, which names the path.
  char folders[sizeof(path)];
  copy_text(folders, path, sizeof(folders));
  make_folder_chain(folders);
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


// ---- The local store -------------------------------------------------------------------------

namespace {

constexpr uint32_t kStoreAppId = 1;

std::string store_folder() { return std::string(g_store.root) + "/store"; }

// The store's folder with the data home above it. `error` gets the
// system's reason.
bool store_make_folders(std::string* why, int* error_out) {
  std::string folder = store_folder();
  if (make_folder_chain(folder.data())) return true;
  const int error = errno;
  *error_out = error;
  const std::string failed = folder.c_str();  // cut at the folder that failed
  *why = "cannot make the folder " + store_folder() + (failed != store_folder() ? " (at " + failed + ")" : "") + ": " +
         std::strerror(error);
  return false;
}

// The advisory lock: a second game on the same store is refused. Record
// locks belong to the process, so a game that starts the store again
// keeps its own.
bool store_lock(std::string* why, int* open_error) {
  if (g_store.lock_fd >= 0) return true;
  const std::string path = store_folder() + "/lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *open_error = errno;
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  struct flock l = {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &l) != 0) {
    *why = path + ": another game holds the store";
    close(fd);
    return false;
  }
  g_store.lock_fd = fd;
  return true;
}

void store_unlock() {
  if (g_store.lock_fd >= 0) close(g_store.lock_fd);
  g_store.lock_fd = -1;
}

// Temporary file, fsync, rename, then the folder's fsync.
bool store_write_atomic(const std::string& path, const std::string& text, std::string* why) {
  const std::string temp = path + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = temp + ": " + std::strerror(errno);
    return false;
  }
  const ssize_t w = write(fd, text.data(), text.size());
  const bool ok = w == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  const int error = ok ? 0 : (w >= 0 ? ENOSPC : errno);
  close(fd);
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    *why = path + ": " + std::strerror(ok ? errno : error);
    unlink(temp.c_str());
    return false;
  }
  const int dir = open(store_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

std::string store_login_name() {
  const char* user = plat::setting("USER");
  if (user == nullptr || user[0] == '\0') user = plat::setting("LOGNAME");
  std::string name = user != nullptr && user[0] != '\0' ? user : "player";
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\n') c = '_';
  }
  return name.substr(0, 32);
}

bool store_parse_u32(const std::string& word, uint32_t* value) {
  if (word.empty() || word.size() > 10) return false;
  uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// The profile's lines: "universe 1", "type 1", "instance 1", "account N",
// "persona NAME", "app N". Anything else makes it unreadable.
bool store_parse_profile(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  uint32_t universe = 0;
  uint32_t type = 0;
  uint32_t instance = 0;
  bool account = false;
  bool persona = false;
  bool app = false;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::string key = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    if (key == "persona") {
      g_store.persona = value;
      persona = true;
      continue;
    }
    uint32_t v = 0;
    if (!store_parse_u32(value, &v)) return false;
    if (key == "universe") {
      universe = v;
    } else if (key == "type") {
      type = v;
    } else if (key == "instance") {
      instance = v;
    } else if (key == "account") {
      g_store.account = v;
      account = true;
    } else if (key == "app") {
      g_store.app_id = v;
      app = true;
    } else {
      return false;
    }
  }
  return universe == 1 && type == 1 && instance == 1 && account && persona && app;
}

bool store_load_profile(std::string* why, bool keep) {
  const std::string path = store_folder() + "/profile";
  struct stat st = {};
  if (stat(path.c_str(), &st) == 0) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || !store_parse_profile(text.str())) {
      *why = "cannot read the profile " + path;
      return false;
    }
    return true;
  }
  if (errno != ENOENT) {
    *why = "cannot read the profile " + path + ": " + std::strerror(errno);
    return false;
  }
  uint32_t account = 0;
  while (account == 0) {
    if (getrandom(&account, sizeof(account), 0) != static_cast<ssize_t>(sizeof(account))) account = 0x5EED0001u;
  }
  g_store.account = account;
  g_store.persona = store_login_name();
  g_store.app_id = kStoreAppId;
  std::string text = "universe 1\ntype 1\ninstance 1\naccount " + std::to_string(account) + "\npersona " +
                     g_store.persona + "\napp " + std::to_string(kStoreAppId) + "\n";
  // A data home that cannot be written keeps the new user for this run.
  return !keep || store_write_atomic(path, text, why);
}

// A system reason that means the place cannot be written, rather than that
// it is broken.
bool store_unwritable(int error) { return error == EROFS || error == EACCES || error == EPERM; }

// A write that did not finish (the game was killed inside it) leaves its
// temporary file: it is removed, and named, before anything else runs.
void store_remove_stale_temps(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* e = readdir(dir)) {
    const size_t n = std::strlen(e->d_name);
    if (n > 4 && std::strcmp(e->d_name + n - 4, ".tmp") == 0) stale.push_back(e->d_name);
  }
  closedir(dir);
  for (const std::string& name : stale) {
    const std::string path = folder + "/" + name;
    if (unlink(path.c_str()) == 0) {
      std::fprintf(stderr, "zorvane: store: removed %s, left by a write that did not finish\n", path.c_str());
    } else {
      std::fprintf(stderr, "zorvane: store: cannot remove %s, left by a write that did not finish: %s\n", path.c_str(),
                   std::strerror(errno));
    }
  }
}

std::string store_language() {
  const char* chosen = plat::setting("ZORVANE_LANGUAGE");
  if (chosen != nullptr && chosen[0] != '\0') return chosen;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* locale = plat::setting(name);
    if (locale == nullptr || locale[0] == '\0') continue;
    const std::string l(locale);
    if (l.rfind("fr", 0) == 0) return "french";
    if (l.rfind("es", 0) == 0) return "spanish";
    if (l.rfind("de", 0) == 0) return "german";
    if (l.rfind("it", 0) == 0) return "italian";
    break;
  }
  return "english";
}

// Calls after shut-down are refused by the real platform.
bool store_usable(const char* call) {
  if (!g_store.shut_down) return true;
  plat::violation("store.after_shutdown", call);
  return false;
}

uint64_t store_post(int id, const void* payload, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(payload);
  const uint64_t due = g_store.run_calls + g_store.delay;
  g_store.pending.push_back(StorePending{id, due, std::vector<uint8_t>(p, p + size)});
  return due;
}

ISteamUser g_user_interface;
ISteamFriends g_friends_interface;
ISteamUtils g_utils_interface;
ISteamUserStats g_stats_interface;
ISteamRemoteStorage g_storage_interface;
ISteamApps g_apps_interface;

}  // namespace

bool SteamAPI_Init() {
  if (g_store.fail_init < 0) g_store.fail_init = plat::store_setting_word("fail-init") ? 1 : 0;
  if (g_store.fail_init == 1) return false;
  prepare_root();
  std::string why;
  // A data home that cannot be written (a read-only file system, a folder
  // the user may not write) starts a read-only store, as
  // ZORVANE_STORE=read-only does: its cloud writes fail and the game plays
  // on with the save's notice. A data home that is broken otherwise (a
  // file where a folder must be) stops start-up.
  int error = 0;
  g_store.read_only_home = false;
  bool made = store_make_folders(&why, &error);
  if (made && !store_lock(&why, &error) && error == 0) made = false;
  if (!made && error == 0) {
    std::fprintf(stderr, "zorvane: store: %s\n", why.c_str());
    store_unlock();
    return false;
  }
  if (!made || error != 0) {
    if (!store_unwritable(error)) {
      std::fprintf(stderr, "zorvane: store: %s\n", why.c_str());
      store_unlock();
      return false;
    }
    g_store.read_only_home = true;
    std::fprintf(stderr, "zorvane: store: the data home cannot be written (%s); the store runs read-only\n",
                 why.c_str());
  }
  if (!g_store.read_only_home) {
    store_remove_stale_temps(store_folder());
    store_remove_stale_temps(store_folder() + "/cloud");
  }
  // The statistics' application file is not written in a read-only home.
  if (!store_load_profile(&why, !g_store.read_only_home) ||
      (!plat::store_stats_start(&why) && !g_store.read_only_home)) {
    std::fprintf(stderr, "zorvane: store: %s\n", why.c_str());
    store_unlock();
    return false;
  }
  g_store.language = store_language();
  g_store.running = true;
  g_store.shut_down = false;
  g_store.logged_on = true;
  g_store.overlay = false;
  g_store.main_thread = pthread_self();
  g_store.pending.clear();
  plat::store_boards_started();
  return true;
}

void SteamAPI_Shutdown() {
  // Shutting down a platform that was never started (or is already down)
  // does nothing.
  if (!g_store.running) return;
  g_store.running = false;
  g_store.shut_down = true;
  g_store.pending.clear();
  plat::store_boards_stopped();
  store_unlock();
}

void SteamAPI_RegisterCallback(StoreCallback* callback, int id) {
  if (!store_usable("SteamAPI_RegisterCallback")) return;
  if (callback->registered != 0) {
    plat::violation("store.callback.registered_twice", std::to_string(id).c_str());
    return;
  }
  callback->id = id;
  callback->registered = 1;
  g_store.callbacks.push_back(callback);
}

void SteamAPI_UnregisterCallback(StoreCallback* callback) {
  for (size_t i = 0; i < g_store.callbacks.size(); ++i) {
    if (g_store.callbacks[i] != callback) continue;
    g_store.callbacks.erase(g_store.callbacks.begin() + static_cast<std::ptrdiff_t>(i));
    callback->registered = 0;
    return;
  }
  plat::violation("store.callback.not_registered", std::to_string(callback->id).c_str());
}

void SteamAPI_RunCallbacks() {
  if (!store_usable("SteamAPI_RunCallbacks")) return;
  if (!pthread_equal(pthread_self(), g_store.main_thread)) {
    plat::violation("store.run_callbacks.thread", "SteamAPI_RunCallbacks from a second thread");
    return;
  }
  if (g_store.in_callback) {
    plat::violation("store.run_callbacks.reentered", "SteamAPI_RunCallbacks inside a callback");
    return;
  }
  const uint64_t call = g_store.run_calls++;
  g_store.in_callback = true;
  while (!g_store.pending.empty() && g_store.pending.front().due <= call) {
    const StorePending event = std::move(g_store.pending.front());
    g_store.pending.pop_front();
    // A copy of the list: a handler may unregister.
    const std::vector<StoreCallback*> callbacks = g_store.callbacks;
    for (StoreCallback* cb : callbacks) {
      if (cb->id != event.id || cb->registered == 0) continue;
      ++g_store.delivered;
      cb->run(cb, event.payload.data());
    }
  }
  plat::store_boards_deliver(call);
  g_store.in_callback = false;
}

ISteamUser* SteamUser() { return store_usable("SteamUser") ? &g_user_interface : nullptr; }
ISteamFriends* SteamFriends() { return store_usable("SteamFriends") ? &g_friends_interface : nullptr; }
ISteamUtils* SteamUtils() { return store_usable("SteamUtils") ? &g_utils_interface : nullptr; }
ISteamUserStats* SteamUserStats() { return store_usable("SteamUserStats") ? &g_stats_interface : nullptr; }
ISteamRemoteStorage* SteamRemoteStorage() {
  return store_usable("SteamRemoteStorage") ? &g_storage_interface : nullptr;
}
ISteamApps* SteamApps() { return store_usable("SteamApps") ? &g_apps_interface : nullptr; }

bool ISteamUser::BLoggedOn() { return g_store.running && g_store.logged_on; }

// Universe 1 (public), type 1 (individual), instance 1 (desktop), then the
// 32-bit account.
uint64_t ISteamUser::GetSteamID() {
  return uint64_t{1} << 56 | uint64_t{1} << 52 | uint64_t{1} << 32 | g_store.account;
}

const char* ISteamApps::GetCurrentGameLanguage() { return g_store.language.c_str(); }
const char* ISteamFriends::GetPersonaName() { return g_store.persona.c_str(); }
uint32_t ISteamUtils::GetAppID() { return g_store.app_id; }

// ---- Cloud files -------------------------------------------------------------------------------

namespace {

struct StoreCloud {
  std::mutex lock;
  int read_only = -1;  // -1: ZORVANE_STORE decides
  std::string last_failure;    // the last write failure named ("" after a success)
  std::string noted_not_file;  // the last name found holding no file
  int64_t quota = kStoreCloudQuota;
  plat::harness::StoreCloudFaults faults;
  int mutations = 0;
  plat::harness::StoreCloudCounts counts;
};

StoreCloud g_cloud;

bool cloud_name_ok(const char* name) {
  if (g_store.root[0] == '\0') return false;  // the store has not started
  if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
  size_t n = 0;
  for (; name[n] != '\0'; ++n) {
    if (name[n] == '/' || name[n] == '\\' || n >= 200) return false;
  }
  // ".tmp" names are the writes' own temporary files.
  return n < 4 || std::strcmp(name + n - 4, ".tmp") != 0;
}

std::string cloud_folder() { return store_folder() + "/cloud"; }

// Caller holds the cloud lock. Before every mutating file operation
// (creation, write, flush, rename, the folder's flush): the crash point.
void cloud_mutation() {
  ++g_cloud.mutations;
  const int k = g_cloud.faults.crash_at;
  if (k > 0 && g_cloud.mutations >= k) _exit(g_cloud.faults.crash_exit_code);
}

bool cloud_read_only() {
  if (g_cloud.read_only < 0) g_cloud.read_only = plat::store_setting_word("read-only") ? 1 : 0;
  return g_cloud.read_only == 1 || g_store.read_only_home;
}

// Caller holds the cloud lock: the bytes of the cloud files other than
// `except`.
int64_t cloud_bytes_except(const std::string& except) {
  int64_t total = 0;
  DIR* dir = opendir(cloud_folder().c_str());
  if (dir == nullptr) return 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || except == e->d_name) continue;
    struct stat st = {};
    if (stat((cloud_folder() + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
  }
  closedir(dir);
  return total;
}

// Caller holds the cloud lock. `why` says what failed, for the line that
// names it (the storefront's own answer is only true or false).
bool cloud_write_locked(const char* name, const void* data, int32_t bytes, std::string* why) {
  if (!cloud_name_ok(name) || bytes < 0 || (bytes > 0 && data == nullptr)) {
    *why = "the name or the size is refused";
    return false;
  }
  if (cloud_read_only()) {
    *why = g_store.read_only_home ? "the data home cannot be written" : "the cloud is read-only (ZORVANE_STORE=read-only)";
    return false;
  }
  plat::harness::StoreCloudFaults& f = g_cloud.faults;
  if (f.fail_writes > 0) {
    --f.fail_writes;
    *why = "a failure the harness asked for";
    return false;
  }
  if (mkdir(cloud_folder().c_str(), 0755) != 0 && errno != EEXIST) {
    *why = cloud_folder() + ": " + std::strerror(errno);
    return false;
  }
  const int64_t others = cloud_bytes_except(name);
  if (others + bytes > g_cloud.quota) {
    *why = "the cloud's quota of " + std::to_string(g_cloud.quota) + " bytes would be passed (" +
           std::to_string(others) + " bytes held by other files)";
    return false;
  }
  const std::string path = cloud_folder() + "/" + name;
  struct stat st = {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *why = path + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a file");
    return false;
  }
  const std::string temp = path + ".tmp";
  cloud_mutation();
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = temp + ": " + std::strerror(errno);
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  int32_t done = 0;
  int error = 0;
  while (error == 0 && done < bytes) {
    cloud_mutation();
    int32_t piece = bytes - done;
    if (f.write_chunk > 0 && piece > f.write_chunk) piece = f.write_chunk;
    const ssize_t w = write(fd, p + done, static_cast<size_t>(piece));
    if (w < 0) error = errno != 0 ? errno : EIO;
    else if (w == 0) error = ENOSPC;  // the disk took nothing more
    else done += static_cast<int32_t>(w);
  }
  if (error == 0) {
    cloud_mutation();
    if (fsync(fd) != 0) error = errno;
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    cloud_mutation();
    if (rename(temp.c_str(), path.c_str()) != 0) {
      *why = path + ": " + std::strerror(errno);
      unlink(temp.c_str());
      return false;
    }
  }
  if (error != 0) {
    *why = temp + ": " + std::strerror(error);
    unlink(temp.c_str());
    return false;
  }
  const int dir = open(cloud_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    cloud_mutation();
    fsync(dir);
    close(dir);
  }
  return true;
}

// Caller holds the cloud lock. A cloud name whose place in the store holds
// something other than a file (a folder) is named once: the storefront's
// calls only see no file there.
void cloud_note_not_file(const char* name) {
  const std::string path = cloud_folder() + "/" + name;
  struct stat st = {};
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
  if (g_cloud.noted_not_file == name) return;
  g_cloud.noted_not_file = name;
  std::fprintf(stderr, "zorvane: store: the cloud file %s cannot be read or written: %s %s\n", name, path.c_str(),
               S_ISDIR(st.st_mode) ? "is a folder" : "is not a file");
}

}  // namespace

// A failed write names its file and why, once while the reason stays the
// same (the game may try again at once).
bool ISteamRemoteStorage::FileWrite(const char* name, const void* data, int32_t bytes) {
  std::lock_guard<std::mutex> held(g_cloud.lock);
  ++g_cloud.counts.writes;
  std::string why;
  const bool ok = cloud_write_locked(name, data, bytes, &why);
  if (ok) {
    g_cloud.last_failure.clear();
    return true;
  }
  ++g_cloud.counts.writes_failed;
  const std::string failure = std::string(name != nullptr ? name : "") + ": " + why;
  if (failure != g_cloud.last_failure) {
    g_cloud.last_failure = failure;
    std::fprintf(stderr, "zorvane: store: the cloud file %s is not written: %s\n", name != nullptr ? name : "",
                 why.c_str());
  }
  return false;
}

int32_t ISteamRemoteStorage::FileRead(const char* name, void* data, int32_t bytes) {
  std::lock_guard<std::mutex> held(g_cloud.lock);
  ++g_cloud.counts.reads;
  if (!cloud_name_ok(name) || bytes <= 0 || data == nullptr) return 0;
  const int fd = open((cloud_folder() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  int32_t want = bytes;
  plat::harness::StoreCloudFaults& f = g_cloud.faults;
  if (f.short_reads > 0) {
    --f.short_reads;
    want = want > f.short_bytes ? (f.short_bytes < 0 ? 0 : f.short_bytes) : want;
  }
  int32_t done = 0;
  uint8_t* p = static_cast<uint8_t*>(data);
  while (done < want) {
    const ssize_t r = read(fd, p + done, static_cast<size_t>(want - done));
    if (r <= 0) break;
    done += static_cast<int32_t>(r);
  }
  close(fd);
  return done;
}

int32_t ISteamRemoteStorage::GetFileSize(const char* name) {
  std::lock_guard<std::mutex> held(g_cloud.lock);
  ++g_cloud.counts.sizes;
  plat::harness::StoreCloudFaults& f = g_cloud.faults;
  if (f.bad_sizes > 0) {
    --f.bad_sizes;
    return f.bad_size_value;
  }
  if (!cloud_name_ok(name)) return 0;
  struct stat st = {};
  if (stat((cloud_folder() + "/" + name).c_str(), &st) != 0) return 0;
  if (!S_ISREG(st.st_mode)) {
    cloud_note_not_file(name);
    return 0;
  }
  return st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(st.st_size);
}

bool ISteamRemoteStorage::FileExists(const char* name) {
  std::lock_guard<std::mutex> held(g_cloud.lock);
  if (!cloud_name_ok(name)) return false;
  struct stat st = {};
  if (stat((cloud_folder() + "/" + name).c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) cloud_note_not_file(name);
  return S_ISREG(st.st_mode);
}

namespace plat::harness {

void store_cloud_faults(const StoreCloudFaults& faults) {
  std::lock_guard<std::mutex> held(g_cloud.lock);
  g_cloud.faults = faults;
  g_cloud.mutations = 0;
}

void store_cloud_read_only(int read_only) {
  std::lock_guard<std::mutex> held(g_cloud.lock);
  g_cloud.read_only = read_only;
}

void store_cloud_quota(int64_t bytes) {
  std::lock_guard<std::mutex> held(g_cloud.lock);
  g_cloud.quota = bytes;
}

int store_cloud_mutations() {
  std::lock_guard<std::mutex> held(g_cloud.lock);
  return g_cloud.mutations;
}

StoreCloudCounts store_cloud_counts() {
  std::lock_guard<std::mutex> held(g_cloud.lock);
  return g_cloud.counts;
}

std::string store_cloud_path(const char* name) { return cloud_folder() + "/" + name; }

void store_cloud_reset() {
  std::lock_guard<std::mutex> held(g_cloud.lock);
  g_cloud.faults = StoreCloudFaults{};
  g_cloud.read_only = -1;
  g_cloud.quota = kStoreCloudQuota;
  g_cloud.mutations = 0;
  g_cloud.counts = StoreCloudCounts{};
  g_cloud.last_failure.clear();
  g_cloud.noted_not_file.clear();
}

}  // namespace plat::harness

namespace plat {

void store_overlay_set(bool open) {
  if (g_store.overlay == open) return;
  g_store.overlay = open;
  const GameOverlayActivated payload{static_cast<uint8_t>(open ? 1 : 0)};
  store_post(kCallbackGameOverlayActivated, &payload, sizeof(payload));
}

void store_logged_on_set(bool logged_on) { g_store.logged_on = logged_on; }

std::string store_folder_path() { return store_folder(); }
uint64_t store_run_call_count() { return g_store.run_calls; }
bool store_user_logged_on() { return g_store.running && g_store.logged_on; }
uint64_t store_user_id() { return g_user_interface.GetSteamID(); }
const char* store_user_persona() { return g_store.persona.c_str(); }
bool store_call_allowed(const char* call) { return store_usable(call); }
bool store_write_file(const std::string& path, const std::string& text, std::string* why) {
  return store_write_atomic(path, text, why);
}
uint32_t store_app_id() { return g_store.app_id; }
uint64_t store_queue_event(int id, const void* payload, size_t size) { return store_post(id, payload, size); }

}  // namespace plat

namespace plat::harness {

void store_fail_init(bool fail) { g_store.fail_init = fail ? 1 : 0; }
bool store_running() { return g_store.running; }
int store_dumps_written() { return g_store.dumps; }
std::string store_last_dump_path() { return g_store.last_dump; }
int store_callbacks_delivered() { return g_store.delivered; }
uint64_t store_run_calls() { return g_store.run_calls; }
void store_post_event(int id, const void* payload, size_t size) { store_post(id, payload, size); }

void store_reset() {
  store_unlock();
  g_store.running = false;
  g_store.shut_down = false;
  g_store.fail_init = -1;
  g_store.read_only_home = false;
  g_store.dumps = 0;
  g_store.last_dump[0] = '\0';
  g_store.logged_on = true;
  g_store.overlay = false;
  g_store.in_callback = false;
  g_store.run_calls = 0;
  g_store.delivered = 0;
  for (StoreCallback* cb : g_store.callbacks) cb->registered = 0;
  g_store.callbacks.clear();
  g_store.pending.clear();
  store_boards_reset();
  plat::store_stats_reset();
}

}  // namespace plat::harness
