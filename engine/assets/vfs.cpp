/*
 * Splits a path into a mount name and a rest, and passes requests on the rest to the mounted
 * device through its operation table. vfs_init sets up one static local device, mounts it as
 * "/host", builds a client for the calling thread and starts the device; vfs_teardown undoes this.
 * An open finds the device in g_mounts, then the calling thread's client in the device's list, so
 * a thread needs its own vfs_client_init before it can open anything. The path helpers further
 * down work on text and folders alone, and start-up uses them to choose the save folder and the
 * working folder.
 */
#include "engine/assets/vfs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/assets/files.h"
#include "engine/assets/io_words.h"
#include "engine/assets/local_device.h"
#include "engine/core/arena.h"
#include "engine/core/fatal.h"
#include "engine/core/progress_link.h"
#include "platform/common/calllog.h"

MountTable g_mounts = {};
LocalDevice g_local_device = {};

namespace {

CommandNode g_command_nodes[kCommandNodeCount];
RootAlias g_root_aliases[kRootAliasCapacity];
// Client of the thread that ran vfs_init; vfs_teardown uses it to drop that client's deferred
// requests.
FileClient* g_main_client = nullptr;

// ---- The base table ---------------------------------------------------------------------

[[noreturn]] void abstract_slot() { core_fatal("A file device operation was called that the device does not have."); }

// The slots with a result need no return statement because abstract_slot never returns.
void base_destroy(FileDevice*) { abstract_slot(); }
bool base_start(FileDevice*) { abstract_slot(); }
void base_stop(FileDevice*) { abstract_slot(); }
FileRequest* base_open(FileDevice*, FileClient*, const char*, u8, i32) { abstract_slot(); }
bool base_commit_close(FileDevice*, FileRequest*) { abstract_slot(); }
u8 base_release(FileDevice*, FileRequest*) { abstract_slot(); }
int base_close(FileDevice*, FileRequest*, u8*) { abstract_slot(); }
bool base_read(FileDevice*, FileRequest*, u32, void*, u32, u32*) { abstract_slot(); }
bool base_write(FileDevice*, FileRequest*, u32, const void*, u32, u32*) { abstract_slot(); }
void base_cancel(FileDevice*, FileRequest*, u32) { abstract_slot(); }
void base_wait(FileDevice*, FileRequest*, u32) { abstract_slot(); }
void base_idle(FileDevice*) {}
void base_deleting_destructor(FileDevice* device, u32 flags) {
  if (flags & 1) mem_heap_free(device);
}

// At exit the static device points back at the base table.
struct StaticTeardown {
  ~StaticTeardown() { g_local_device.ops = &kFileDeviceBaseOps; }
} g_static_teardown;

}  // namespace

// The entries are positional and must follow the slot order of FileDeviceOps. Destroy, stop and
// idle share one signature, so swapping them would still compile.
const FileDeviceOps kFileDeviceBaseOps = {
    base_destroy, base_start, base_stop,  base_open,  base_commit_close,
    base_release, base_close, base_read,  base_write, base_cancel,
    base_wait,    base_idle,  base_deleting_destructor,
};

// ---- Mounts -------------------------------------------------------------------------------

FileDevice* vfs_resolve_mount(const char* text, u32 length) {
  for (u32 i = 0; i < g_mounts.count; ++i) {
    const MountEntry& e = g_mounts.entries[i];
    // The text is a slice of a longer path without a terminator, hence the explicit length.
    // Comparing lengths first also keeps "/hos" from matching "/host".
    if (e.name_length == length && std::memcmp(e.name, text, length) == 0) return e.device;
  }
  return nullptr;
}

bool vfs_mount(const char* name, FileDevice* device) {
  if (g_mounts.count >= kMountCapacity) return false;
  // Only the name's pointer is stored, so the text must outlive the mount, as a string literal
  // does. A name mounted twice is not refused; lookups find the earlier entry.
  g_mounts.entries[g_mounts.count++] = MountEntry{name, static_cast<u32>(std::strlen(name)), device};
  return true;
}

void vfs_unmount(FileDevice* device) {
  for (u32 i = 0; i < g_mounts.count; ++i) {
    if (g_mounts.entries[i].device == device) {
      // Filling the gap with the last entry changes the table order, which matters only where two
      // entries share a name.
      g_mounts.entries[i] = g_mounts.entries[--g_mounts.count];
      return;
    }
  }
}

// ---- Requests -------------------------------------------------------------------------------

FileRequest* vfs_open(const char* path) {
  if (path == nullptr || path[0] != '/') return nullptr;
  const size_t length = std::strlen(path);
  if (length > kDevicePathMax) return nullptr;
  // The search starts after the leading "/". For "/host/zorva.wad" rest points at index 5, so the
  // mount text is the 5 bytes "/host" and the device gets "/zorva.wad".
  const char* rest = std::strchr(path + 1, '/');
  if (rest == nullptr) return nullptr;
  FileDevice* device = vfs_resolve_mount(path, static_cast<u32>(rest - path));
  if (device == nullptr) return nullptr;
  FileClient* client = vfs_client_for_thread(device);
  if (client == nullptr) return nullptr;
  return device->ops->open(device, client, rest, kFileRead, -1);
}

i32 vfs_read(FileRequest* request, u32* bytes_read, u32 offset, void* destination, u32 length) {
  // Cleared before the post, because once the command is posted the worker may already be filling
  // in the count.
  if (bytes_read != nullptr) *bytes_read = 0;
  FileDevice* device = request->owner->device;
  if (!device->ops->read(device, request, offset, destination, length, bytes_read)) return -1;
  // The count after the post is this read's own number: if issued was 1, the read makes it 2 and
  // is done when completed reaches 2. The destination must stay valid until then.
  return static_cast<i32>(request->issued);
}

u32 vfs_wait_all(FileRequest* request) {
  FileDevice* device = request->owner->device;
  // The client side is the only writer of issued, so this belongs on the thread that posts on the
  // request.
  device->ops->wait(device, request, request->issued);
  return vfs_request_completed(request);
}

u32 vfs_request_completed(const FileRequest* request) { return io_load(&request->completed); }
u8 vfs_request_status(const FileRequest* request) { return io_load(&request->status); }
u8 vfs_done_flag_load(const u8* flag) { return io_load(flag); }

// The device must be a LocalDevice, since its lock and client list are reached by an unchecked
// cast. The list is walked under the lock because other threads may be adding clients.
FileClient* vfs_client_for_thread(FileDevice* device) {
  LocalDevice* d = static_cast<LocalDevice*>(device);
  const u32 self = GetCurrentThreadId();
  EnterCriticalSection(&d->lock);
  FileClient* c = d->clients;
  while (c != nullptr && c->thread_id != self) c = c->next;
  LeaveCriticalSection(&d->lock);
  return c;
}

// Must run on the thread that will use the client, as that thread's id is what later lookups
// compare.
FileClient* vfs_client_init(FileDevice* device) {
  LocalDevice* d = static_cast<LocalDevice*>(device);
  auto* c = static_cast<FileClient*>(mem_up_take(&g_arena, sizeof(FileClient), alignof(FileClient)));
  auto* nodes = static_cast<FileRequest*>(
      mem_up_take(&g_arena, sizeof(FileRequest) * kClientRequestCount, alignof(FileRequest)));
  auto* ring = static_cast<u8*>(mem_up_take(&g_arena, kClientRingSize, 4));
  std::memset(nodes, 0, sizeof(FileRequest) * kClientRequestCount);
  // The zero fill does not mean "no file" for a handle; that is INVALID_HANDLE_VALUE, so it is set
  // in each node.
  for (u32 i = 0; i < kClientRequestCount; ++i) nodes[i].file = INVALID_HANDLE_VALUE;
  c->thread_id = GetCurrentThreadId();
  c->device = device;
  // The mask works only because the ring size is a power of two: with 512 bytes the mask is 511,
  // and position 513 falls on byte 1.
  c->ring = FileRing{RingPositions{0, 0}, kClientRingSize - 1, ring};
  c->requests.capacity = kClientRequestCount;
  c->requests.nodes = nodes;
  c->requests.free_head = static_cast<FileRequest*>(
      vfs_pool_thread(nodes, kClientRequestCount, sizeof(FileRequest), offsetof(FileRequest, next)));
  c->committing = nullptr;
  c->closing = nullptr;
  c->deferred = DeferredLink{&c->deferred, &c->deferred};
  // The client is linked in only once every field is set, so a thread walking the list never meets
  // a half-built one.
  EnterCriticalSection(&d->lock);
  c->next = d->clients;
  d->clients = c;
  LeaveCriticalSection(&d->lock);
  return c;
}

// ---- Start-up and teardown --------------------------------------------------------------------

namespace {

// Appends one reason to the note ("; " between reasons); a reason given
// already is not repeated (both known folders may name the same place).
void note_add(char* note, const char* a, const char* b = "") {
  char reason[kLocalPathMax + 64];
  std::snprintf(reason, sizeof(reason), "%s%s", a, b);
  if (std::strstr(note, reason) != nullptr) return;
  const size_t at = std::strlen(note);
  // The text is cut at the end of the note, so at stays below kSaveNoteMax and the remaining size
  // cannot wrap.
  std::snprintf(note + at, kSaveNoteMax - at, "%s%s", at != 0 ? "; " : "", reason);
}

// Takes the folder text (a path ending in a separator) as the save folder
// when it fits with room for its files, can be created and can be written;
// otherwise notes why not.
bool save_folder_take(const char* text, char* out, char* note) {
  char shown[kLocalPathMax + 16];
  std::snprintf(shown, sizeof(shown), "%s", text);
  for (char* c = shown; *c != '\0'; ++c) {
    if (*c == '\\') *c = '/';
  }
  char full[kLocalPathMax];
  // A result of zero or less is tested first below, so the cast to unsigned is never made on -1. A
  // full path of 239 characters just passes: 238 without its "/", plus 21, is 259, leaving one
  // byte for the terminator.
  const i32 n = vfs_full_path(text, full, kLocalPathMax);
  // The folder without its last "/" becomes the root of its files' paths.
  if (n <= 0 || static_cast<u32>(n) - 1 + kSaveNameRoom >= kLocalPathMax) {
    note_add(note, shown, " is too long");
    return false;
  }
  // The full path ends in "/", so the folder itself is created along with its parents.
  if (!vfs_make_path(full)) {
    note_add(note, full, " cannot be created");
    return false;
  }
  // Creating a file in a folder takes search permission as well as write permission.
  if (access(full, W_OK | X_OK) != 0) {
    note_add(note, full, " is not writable");
    return false;
  }
  std::memcpy(out, full, static_cast<size_t>(n) + 1);
  return true;
}

}  // namespace

bool vfs_save_folder(char* out, char* note) {
  out[0] = '\0';
  note[0] = '\0';
  // The known folders in order of choice, then the folder beside the
  // executable.
  constexpr u32 kSavedGames = 1;
  // Both constants serve as the index given to win_known_folder and as the index into found.
  constexpr u32 kLocalAppData = 0;
  bool found[2] = {false, false};
  for (const u32 index : {kSavedGames, kLocalAppData}) {
    char known[MAX_PATH];
    if (win_known_folder(index, known) == 0) continue;
    found[index] = true;
    char folder[kLocalPathMax + 16];
    std::snprintf(folder, sizeof(folder), "%s\\Zorvane\\", known);
    // Noted only when this second folder was found; if both are missing, the single reason after
    // the loop covers them.
    if (index == kLocalAppData && !found[kSavedGames]) note_add(note, "no saved-games folder");
    if (save_folder_take(folder, out, note)) return true;
  }
  if (!found[kSavedGames] && !found[kLocalAppData]) note_add(note, "no saved-games or application-data folder");
  // False even on success: out then holds the fallback folder, but the caller adds the alias only
  // for a known folder. The path is relative, so vfs_chdir_exe_folder has to run first for it to
  // lie beside the executable.
  if (save_folder_take("./save/", out, note)) return false;
  out[0] = '\0';
  return false;
}

void vfs_chdir_exe_folder() {
  plat::calllog_record("vfs_chdir_exe_folder");
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  // GetModuleFileNameA returns the buffer size when it had to cut the path, so that value counts
  // as failure too.
  if (n == 0 || n >= sizeof(path)) return;
  char folder[kLocalPathMax];
  if (!vfs_exe_folder_path(path, folder)) return;
  // A drive letter and colon would change the current drive first; there
  // are no drives here.
  if (chdir(folder) != 0) return;  // the working folder stays as it was
}

void vfs_init() {
  plat::calllog_record("vfs_init");
  char folder[kLocalPathMax];
  char note[kSaveNoteMax];
  const bool known = vfs_save_folder(folder, note);
  // Settings kept somewhere else than the player expects, or nowhere, are
  // worth one line.
  if (folder[0] == '\0') {
    std::fprintf(stderr, "zorvane: save folder: none (%s); settings are not kept\n", note);
  } else if (note[0] != '\0') {
    std::fprintf(stderr, "zorvane: save folder: %s (%s)\n", folder, note);
  }
  g_mounts.count = 0;
  // Comes before the mount, alias and client steps, which all work on the device; vfs_client_init
  // enters its lock, and start is reached through its table.
  vfs_local_device_init(&g_local_device, g_command_nodes, g_root_aliases);
  vfs_mount("/host", &g_local_device);
  if (known) vfs_add_root_alias(&g_local_device, folder);
  g_main_client = vfs_client_init(&g_local_device);
  g_local_device.ops->start(&g_local_device);
  g_progress_link.save_io_start();
}

void vfs_teardown() {
  plat::calllog_record("vfs_teardown");
  FileDevice* device = &g_local_device;
  // Skips the whole block when vfs_init never ran, as the zeroed device then has no table.
  if (device->ops == &kLocalDeviceOps) {
    device->ops->stop(device);
    // The deferred list belongs to the worker, so it is touched only after stop.
    if (g_main_client != nullptr) vfs_client_drop_deferred(&g_local_device, g_main_client);
    // Removed here so that the loop at the end does not stop this device a second time.
    vfs_unmount(device);
    device->ops->destroy(device);
    // Flags 0 because the device is a static object; bit 0 would ask for it to be freed to the
    // heap.
    device->ops->deleting_destructor(device, 0);
  }
  g_main_client = nullptr;
  for (u32 i = 0; i < g_mounts.count; ++i) {
    FileDevice* d = g_mounts.entries[i].device;
    d->ops->stop(d);
  }
}

// ---- Path helpers -------------------------------------------------------------------------------

i32 vfs_full_path(const char* path, char* out, u32 capacity) {
  char in[1024];
  const size_t length = std::strlen(path);
  if (length >= sizeof(in) || capacity == 0) return -1;
  for (size_t i = 0; i <= length; ++i) in[i] = path[i] == '\\' ? '/' : path[i];
  if (in[0] == '/' && in[1] == '/') {
    if (length >= capacity) return -1;
    std::memcpy(out, in, length + 1);
    return static_cast<i32>(length);
  }
  // Sized for the worst case: up to 1023 bytes of working folder, a "/", and up to 1023 bytes of
  // path with its terminator make 2048.
  char joined[2048];
  if (in[0] == '/') {
    std::memcpy(joined, in, length + 1);
  } else {
    if (getcwd(joined, 1024) == nullptr) return -1;
    const size_t cwd = std::strlen(joined);
    joined[cwd] = '/';
    std::memcpy(joined + cwd + 1, in, length + 1);
  }
  // Resolve "." and ".." and repeated separators; keep a trailing "/".
  const size_t n = std::strlen(joined);
  // "/a/" and "/a/." both keep the final "/", while "/a/b/.." does not and gives "/a".
  const bool trailing = n > 0 && (joined[n - 1] == '/' || (n >= 2 && joined[n - 1] == '.' && joined[n - 2] == '/'));
  u32 w = 0;
  size_t i = 0;
  while (i < n) {
    while (i < n && joined[i] == '/') ++i;
    const size_t start = i;
    while (i < n && joined[i] != '/') ++i;
    const size_t len = i - start;
    if (len == 0 || (len == 1 && joined[start] == '.')) continue;
    // Steps back over the last component written and its "/": with "/a/b" in out, ".." leaves
    // "/a". At the root there is nothing to remove, so "/.." stays "/".
    if (len == 2 && joined[start] == '.' && joined[start + 1] == '.') {
      while (w > 0 && out[w - 1] != '/') --w;
      if (w > 0) --w;
      continue;
    }
    // Counts the "/", the component and a terminator, so out always has room to be closed.
    if (w + 1 + len + 1 > capacity) return -1;
    out[w++] = '/';
    std::memcpy(out + w, joined + start, len);
    w += static_cast<u32>(len);
  }
  if (w == 0 || trailing) {
    if (w + 2 > capacity) return -1;
    out[w++] = '/';
  }
  out[w] = '\0';
  return static_cast<i32>(w);
}

bool vfs_make_path(const char* path) {
  char buf[1024];
  const size_t length = std::strlen(path);
  if (length >= sizeof(buf)) return false;
  for (size_t i = 0; i <= length; ++i) buf[i] = path[i] == '\\' ? '/' : path[i];
  const char* last = std::strrchr(buf, '/');
  if (last == nullptr) return true;
  const size_t end = static_cast<size_t>(last - buf);
  // Cuts the text at each separator in turn: "/a/b/c" checks or makes "/a", then "/a/b", and takes
  // "c" as a file name. Starting at 1 skips the root.
  for (size_t i = 1; i <= end; ++i) {
    if (buf[i] != '/' || buf[i - 1] == '/') continue;
    buf[i] = '\0';
    struct stat st;
    bool ok = ::stat(buf, &st) == 0 && S_ISDIR(st.st_mode);
    if (!ok && ::mkdir(buf, 0755) == 0) ok = true;
    // Another process may have created the folder between the stat and the mkdir. The second stat
    // accepts that, but still refuses a plain file of the same name.
    if (!ok && errno == EEXIST) ok = ::stat(buf, &st) == 0 && S_ISDIR(st.st_mode);
    buf[i] = '/';
    if (!ok) return false;
  }
  return true;
}

bool vfs_exe_folder_path(const char* exe_path, char* out) {
  const size_t length = std::strlen(exe_path);
  if (length == 0) return false;
  size_t keep = 0;
  for (size_t i = 0; i < length; ++i) {
    // Ends as the length up to and including the last separator: "/opt/game/app" gives 10, and a
    // bare "app" gives 0 and is refused.
    if (exe_path[i] == '/' || exe_path[i] == '\\') keep = i + 1;
  }
  if (keep == 0 || keep > 259) return false;
  for (size_t i = 0; i < keep; ++i) out[i] = exe_path[i] == '\\' ? '/' : exe_path[i];
  out[keep] = '\0';
  return true;
}

bool vfs_device_path_safe(const char* path, u32 length) {
  if (length == 0 || path[0] != '/') return false;
  u32 i = 1;
  for (;;) {
    const u32 start = i;
    while (i < length && path[i] != '/') {
      // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not taken for control bytes
      // where char is signed.
      const unsigned char ch = static_cast<unsigned char>(path[i]);
      if (ch < 0x20 || ch == 0x7F || ch == '\\' || ch == ':') return false;
      ++i;
    }
    const u32 len = i - start;
    // Also refuses "/" alone and a trailing "/", since both leave an empty last component.
    if (len == 0) return false;
    if (path[start] == '.' && (len == 1 || (len == 2 && path[start + 1] == '.'))) return false;
    if (i == length) return true;
    ++i;  // past the "/"
  }
}

// ---- Shared helpers ------------------------------------------------------------------------------

SortedRecord* vfs_sorted_find(SortedRecord* first, i32 key, SortedRecord* end) {
  SortedRecord* lo = first;
  SortedRecord* hi = end;
  while (lo < hi) {
    SortedRecord* mid = lo + (hi - lo) / 2;
    // Widened to 64 bits because the difference of two i32 keys can overflow, as with 2147483647
    // and -1.
    const i64 d = static_cast<i64>(key) - mid->key;
    if (d == 0) return mid;
    if (d < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return end;
}

void* vfs_pool_thread(void* nodes, u32 count, u32 node_size, u32 link_offset) {
  u8* base = static_cast<u8*>(nodes);
  for (u32 i = 0; i < count; ++i) {
    void* next = i + 1 < count ? base + static_cast<size_t>(i + 1) * node_size : nullptr;
    // Copied as bytes because the node type is unknown here; the last node's link is null and ends
    // the list.
    std::memcpy(base + static_cast<size_t>(i) * node_size + link_offset, &next, sizeof(next));
  }
  return count != 0 ? nodes : nullptr;
}
