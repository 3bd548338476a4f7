#pragma once
// Virtual file system: the mount table, the file-device interface, file
// clients with their command rings and request pools, and the path helpers.
//
// A path is a mount name and a rest ("/host/zorva.wad": mount "/host", rest
// "/zorva.wad"). The mount's device receives the rest; all reading and
// writing happens on the device's own worker thread. Callers post commands
// on a FileRequest and poll or wait for its completed count.
#include "engine/core/thread.h"
#include "engine/core/types.h"
#include "platform/kernel/kernel.h"

struct FileClient;
struct FileDevice;
struct FileRequest;
struct CommandNode;

// Open flags.
constexpr u8 kFileRead = 0x1;
constexpr u8 kFileWrite = 0x2;
constexpr u8 kFileSafeWrite = 0x4;  // with kFileWrite: written as "<name>._tmp", replaces <name> on commit

// Request status, written by the worker.
constexpr u8 kFileStatusNone = 0;
constexpr u8 kFileStatusFailed = 1;
constexpr u8 kFileStatusClosed = 2;
constexpr u8 kFileStatusAbandoned = 3;

// Client states, written by the client.
constexpr u8 kFileClientOpen = 0;
constexpr u8 kFileClientCommitting = 2;
constexpr u8 kFileClientClosing = 3;

// The longest device-relative path (it travels with a one-byte length) and
// the size of local path buffers.
constexpr u32 kDevicePathMax = 255;
constexpr u32 kLocalPathMax = 260;

// The device interface: thirteen operations in slot order.
struct FileDeviceOps {
  void (*destroy)(FileDevice* device);                                                  // 0
  bool (*start)(FileDevice* device);                                                    // 1
  void (*stop)(FileDevice* device);                                                     // 2
  FileRequest* (*open)(FileDevice* device, FileClient* client, const char* path, u8 flags,
                       i32 preset_size);                                                // 3
  // 4 and 6: false or -1 when the close cannot be posted; it is then not
  // counted in issued and the request is left as it was.
  bool (*commit_close)(FileDevice* device, FileRequest* request);                       // 4
  u8 (*release)(FileDevice* device, FileRequest* request);                              // 5
  int (*close)(FileDevice* device, FileRequest* request, u8* done_flag);                // 6
  bool (*read)(FileDevice* device, FileRequest* request, u32 offset, void* destination, u32 length,
               u32* bytes_read);                                                        // 7
  bool (*write)(FileDevice* device, FileRequest* request, u32 offset, const void* source, u32 length,
                u32* bytes_written);                                                    // 8
  void (*cancel)(FileDevice* device, FileRequest* request, u32 sequence);               // 9
  void (*wait)(FileDevice* device, FileRequest* request, u32 n);                        // 10
  void (*idle)(FileDevice* device);                                                     // 11
  void (*deleting_destructor)(FileDevice* device, u32 flags);                           // 12
};
static_assert(sizeof(FileDeviceOps) == 13 * sizeof(void*));

struct FileDevice {
  const FileDeviceOps* ops;
};

// The base table: slots 0 to 10 are abstract (calling one is a fault that
// ends the process), slot 11 does nothing, slot 12 frees the object to the
// heap when bit 0 of its flags is set.
extern const FileDeviceOps kFileDeviceBaseOps;

// Circular doubly linked list link; a list's sentinel points to itself when
// empty.
struct DeferredLink {
  DeferredLink* next;
  DeferredLink* prev;
};

// One open file as both sides see it. Shared words are each written by one
// side only: issued, client_state and cancels_posted by the client;
// completed, status, cancels_done and everything of the open file by the
// worker. completed is published last by the worker after each command.
struct FileRequest {
  u32 issued;           // commands posted; the n-th completes when completed reaches n
  u8 client_state;      // kFileClient*
  i64 size;             // preset, or the file's size once open (-1 unknown)
  u32 completed;        // worker
  u8 status;            // worker: kFileStatus*
  FileClient* owner;
  FileRequest* next;    // free, committing or closing list
  DeferredLink deferred;
  HANDLE file;          // worker; INVALID_HANDLE_VALUE when no file is open
  CommandNode* queue_head;
  CommandNode* queue_tail;
  u8 io_pending;        // worker: 1 while an overlapped operation is in flight
  u8* done_flag;        // set to 1 by the worker once an abandoned request is closed
  OVERLAPPED overlapped;  // offset words: the file offset; hEvent: the caller's bytes-done word
  u32 cancels_posted;   // client: cancel records posted
  u32 cancels_done;     // worker: cancel records consumed
  u16 target_length;    // safe write: the target's local path; 0 otherwise
  char target[kLocalPathMax];
  // Worker, written before status becomes kFileStatusFailed: the command
  // that failed (the completed count it raised) and the system's error.
  u32 failed_command;
  DWORD error;
};

// Single-producer single-consumer byte ring of a client.
struct FileRing {
  RingPositions positions;
  u32 mask;
  u8* data;
};

struct RequestPool {
  FileRequest* free_head;
  u32 capacity;
  FileRequest* nodes;
};

constexpr u32 kClientRequestCount = 16;
constexpr u32 kClientRingSize = 512;

// One per thread that uses a device.
struct FileClient {
  u32 thread_id;  // owning thread, 0xFFFFFFFF until set
  FileDevice* device;
  FileClient* next;  // the device's client list (guarded by the device's lock)
  FileRing ring;
  RequestPool requests;
  FileRequest* committing;
  FileRequest* closing;
  DeferredLink deferred;  // requests holding queued command nodes; worker only
};

// ---- Mount table ------------------------------------------------------------------

constexpr u32 kMountCapacity = 8;

struct MountEntry {
  const char* name;
  u32 name_length;
  FileDevice* device;
};

struct MountTable {
  MountEntry entries[kMountCapacity];
  u32 count;
};

extern MountTable g_mounts;

// The first mount whose name equals the text exactly (bytes, case-sensitive).
FileDevice* vfs_resolve_mount(const char* text, u32 length);
// Appends a mount; false when the table is full.
bool vfs_mount(const char* name, FileDevice* device);
// Removes the first entry served by the device (the last entry takes its place).
void vfs_unmount(FileDevice* device);

// ---- Requests ---------------------------------------------------------------------

// Opens the path for reading with the calling thread's client. Null when
// the path is malformed (no leading "/", no second "/", 256 bytes or more),
// the mount is unknown, the thread has no client, or no request node is
// free. The open itself happens later on the worker; failure shows as
// status kFileStatusFailed.
FileRequest* vfs_open(const char* path);
// Clears *bytes_read when given and posts a read. Returns the sequence
// number at which it completes, or -1 when the post was refused.
i32 vfs_read(FileRequest* request, u32* bytes_read, u32 offset, void* destination, u32 length);
// Waits until every posted command has completed or the request failed;
// returns the completed count (compare it with issued).
u32 vfs_wait_all(FileRequest* request);

// The calling thread's client of the device, or null.
FileClient* vfs_client_for_thread(FileDevice* device);
// Carves a client from the arena for the calling thread and pushes it on
// the device's client list.
FileClient* vfs_client_init(FileDevice* device);

// Cross-thread reads of the worker's words.
u32 vfs_request_completed(const FileRequest* request);  // acquire: the command's effects are visible
u8 vfs_request_status(const FileRequest* request);
u8 vfs_done_flag_load(const u8* flag);

// ---- Start-up and teardown -----------------------------------------------------------

// Room a save folder leaves in a local path for the files kept in it: a
// "/", a name of up to 15 bytes ("video.set") and a safe write's "._tmp".
constexpr u32 kSaveNameRoom = 1 + 15 + 5;
constexpr u32 kSaveNoteMax = 1024;

// Chooses the save folder: the first of the saved-games known folder and
// the local application-data folder (each plus "Zorvane/") that is found,
// can be created and written, and leaves kSaveNameRoom in a local path;
// else "./save/" beside the executable under the same conditions. Every
// missing folder is created. Returns true when a known folder is used (it
// becomes the "/save" alias). out (kLocalPathMax) receives the full path
// with a trailing "/", or "" when no folder is usable; note (kSaveNoteMax)
// says why the first choice is not used, "" when it is.
bool vfs_save_folder(char* out, char* note);

// ---- Path helpers ---------------------------------------------------------------------

// Makes a path absolute with "/" separators. A path beginning with two
// slashes (either kind) is kept as it is. "." and ".." components are
// resolved. Returns the length, or -1 when it does not fit (capacity
// includes the terminator).
i32 vfs_full_path(const char* path, char* out, u32 capacity);
// Creates every missing folder of the path's folder part (up to its last
// separator). False when a folder neither exists nor can be created.
bool vfs_make_path(const char* path);
// The drive and folder of an executable's path, with "/" separators and a
// trailing "/". False (out untouched) when the path is empty, has no folder
// or the result would exceed 259 characters.
bool vfs_exe_folder_path(const char* exe_path, char* out /* kLocalPathMax */);

// A device-relative path the local device accepts: it begins with "/", and
// no component is empty, "." or "..", or holds "\", ":" or a control byte.
bool vfs_device_path_safe(const char* path, u32 length);

// ---- Shared helpers ---------------------------------------------------------------------

// Binary search over records {i32 key, pointer} sorted by key; end when absent.
struct SortedRecord {
  i32 key;
  void* value;
};
SortedRecord* vfs_sorted_find(SortedRecord* first, i32 key, SortedRecord* end);

// Threads a singly linked free list through count nodes of node_size bytes
// whose link (a pointer) lies link_offset bytes into each node; returns the
// head (null for count 0).
void* vfs_pool_thread(void* nodes, u32 count, u32 node_size, u32 link_offset);
