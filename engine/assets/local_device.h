#pragma once
// The local file device: maps device-relative paths onto the local disk and
// serves every request on its own I/O worker ("lfs."). Clients post command
// records into their rings; the worker keeps at most one overlapped
// operation in flight per request, queues the commands that must wait in
// command nodes, and reports completion through counters and status bytes.
// Completion routines run only on the worker, inside its alertable waits.
#include "engine/assets/vfs.h"

// Commands of the ring records.
constexpr u8 kCmdOpen = 0;
constexpr u8 kCmdClose = 1;
constexpr u8 kCmdRead = 2;
constexpr u8 kCmdWrite = 3;
constexpr u8 kCmdCancel = 4;

// Ring record: u8 command, the request's address; then for open u8 flags,
// u8 path length n and n path bytes; for read and write the argument block;
// for cancel the u32 sequence number. The ring lives in this process only,
// so addresses travel at their native size.
struct IoArgs {
  u32 offset;
  u32 length;
  u8* buffer;
  u32* bytes_done;
};
constexpr u32 kRecordHeader = 1 + sizeof(FileRequest*);

// A command that had to wait for its request's operation in flight.
struct CommandNode {
  CommandNode* next;
  u8 command;
  u8 cancelled;
  IoArgs args;  // read and write only
};

constexpr u32 kCommandNodeCount = 32;
constexpr u32 kRootAliasCapacity = 2;

struct RootAlias {
  const char* prefix;  // "/save"
  u8 prefix_length;
  u8 local_length;
  char local[256];  // full path, "/" separators, no trailing "/"
};

struct CommandPool {
  CommandNode* free_head;
  u32 capacity;
  CommandNode* nodes;
};

struct LocalDevice : FileDevice {
  FileClient* clients;  // pushed on the front; guarded by lock
  CRITICAL_SECTION lock;
  u32 worker_thread_id;  // 0xFFFFFFFF until the worker runs
  WorkerThread worker;   // priority class 4, 8 KB stack
  HANDLE wake;           // auto-reset
  u32 running;           // 1 between start and stop
  u32 root_length;
  CommandPool nodes;
  RootAlias* aliases;
  u8 alias_capacity;
  u8 alias_count;
  char root[256];        // full path of ".", "/" separators, no trailing "/"
  char thread_name[24];  // "lfs."
  u32 outstanding;       // worker: overlapped operations started and not completed
};

extern const FileDeviceOps kLocalDeviceOps;

// Builds the device (its worker is created suspended): the root is the full
// path of the working folder.
void vfs_local_device_init(LocalDevice* device, CommandNode* nodes /* kCommandNodeCount */,
                           RootAlias* aliases /* kRootAliasCapacity */);
// Appends the alias "/save" for a local folder.
void vfs_add_root_alias(LocalDevice* device, const char* folder);
// The local path of a device-relative path: an alias's folder when the path
// begins with its prefix (ASCII letters compared without case) and "/",
// else the root followed by the path. Returns the length, or -1 when it
// does not fit in kLocalPathMax.
i32 vfs_local_path(const LocalDevice* device, char* out, const char* path, u32 length);

// Returns every command node held by the client's deferred requests to the
// pool and empties the list. Only once the worker has stopped.
void vfs_client_drop_deferred(LocalDevice* device, FileClient* client);

// Ring helpers: the position after the bytes, or -1 when they do not fit
// (a ring of n bytes holds at most n - 1).
i32 vfs_ring_write(FileRing* ring, const void* bytes, u32 count, u32 position);
// Copies count bytes from the position; returns the position after them.
u32 vfs_ring_read(void* destination, u32 position, const FileRing* ring, u32 count);

// The one local device, served at "/host" (static storage).
extern LocalDevice g_local_device;
