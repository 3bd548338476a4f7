/*
 * Serves asynchronous file requests on a worker thread, using Win32 overlapped I/O. A client
 * copies each command as one record into its own byte ring and sets the wake event. The worker
 * reads the ring, runs the command at once or queues it behind an operation in flight, and
 * publishes a rising completed count that the client compares with its issued count. Device paths
 * are mapped under the root folder or an alias before opening. The device must be initialised,
 * then started, before a request can be opened, and stopping waits for the worker to end.
 */
#include "engine/assets/local_device.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/assets/io_words.h"
#include "engine/core/arena.h"

namespace {

LocalDevice* local(FileDevice* d) { return static_cast<LocalDevice*>(d); }

bool handle_valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// The system's text for an error is formatted and dropped: errors are
// never shown to the player.
void drop_error_text(DWORD code) {
  char text[1024];
  core_win32_error_text(code, text);
}

// ---- Client side: posting -------------------------------------------------------------

struct Piece {
  // The bytes are borrowed only until post_record returns, because the ring takes a copy, so
  // callers can point at locals.
  const void* bytes;
  u32 count;
};

// Writes the pieces of one record from the ring's write position; while
// any piece does not fit, sleeps 1 ms and starts the record again. False
// when the device has stopped and the record can never fit.
bool post_record(LocalDevice* d, FileClient* c, const Piece* pieces, u32 piece_count) {
  // The pieces are written past the published write position, which moves only once the last one
  // fits. The worker therefore sees a whole record or nothing, and a retry simply overwrites the
  // partial copy. A negative position is the sign that a piece did not fit.
  for (;;) {
    i32 pos = static_cast<i32>(c->ring.positions.write);
    for (u32 i = 0; i < piece_count && pos >= 0; ++i) {
      pos = vfs_ring_write(&c->ring, pieces[i].bytes, pieces[i].count, static_cast<u32>(pos));
    }
    if (pos >= 0) {
      thread_ring_commit_write(&c->ring.positions, static_cast<u32>(pos));
      SetEvent(d->wake);
      return true;
    }
    if (thread_atomic_load(&d->running) == 0) return false;
    Sleep(1);
  }
}

bool post_command(LocalDevice* d, FileRequest* r, u8 command, const void* args, u32 args_size) {
  // The request's address itself travels in the record, so the node must stay out of the free list
  // until the worker has consumed every record that names it. Commands without arguments send just
  // the first two pieces.
  const Piece pieces[] = {{&command, 1}, {&r, sizeof(r)}, {args, args_size}};
  return post_record(d, r->owner, pieces, args_size != 0 ? 3 : 2);
}

void list_remove(FileRequest** head, FileRequest* r) {
  for (FileRequest** p = head; *p != nullptr; p = &(*p)->next) {
    if (*p == r) {
      *p = r->next;
      r->next = nullptr;
      return;
    }
  }
}

// The committing, closing and free lists all link through the same next field, so a request may be
// in only one of them at a time.
void list_push(FileRequest** head, FileRequest* r) {
  r->next = *head;
  *head = r;
}

// A node comes back once the worker has finished every record of it:
// status set, every counted command completed and every cancel consumed.
bool request_finished(const FileRequest* r) {
  // Equal counts also mean that the completion routine of every started operation has run. That
  // matters after an abandon, where the status is already set while the system may still be using
  // the node's OVERLAPPED.
  return vfs_request_status(r) != kFileStatusNone && io_load(&r->completed) == r->issued &&
         io_load(&r->cancels_done) == r->cancels_posted;
}

void reclaim_closed(FileClient* c) {
  FileRequest** p = &c->closing;
  while (*p != nullptr) {
    FileRequest* r = *p;
    if (request_finished(r)) {
      *p = r->next;
      list_push(&c->requests.free_head, r);
    } else {
      p = &r->next;
    }
  }
}

// ---- Client side: slots ----------------------------------------------------------------

void local_destroy(FileDevice* device);
bool local_start(FileDevice* device);
void local_stop(FileDevice* device);

FileRequest* local_open(FileDevice* device, FileClient* c, const char* path, u8 flags, i32 preset) {
  LocalDevice* d = local(device);
  if (c == nullptr || path == nullptr) return nullptr;
  const size_t length = std::strlen(path);
  if (length > kDevicePathMax) return nullptr;
  if (thread_atomic_load(&d->running) == 0) return nullptr;  // no worker to serve it
  reclaim_closed(c);
  FileRequest* r = c->requests.free_head;
  if (r == nullptr) return nullptr;
  c->requests.free_head = r->next;
  r->next = nullptr;
  // The open itself is command 1, so the first read or write posted after it is command 2. These
  // numbers are what local_wait and local_cancel take.
  r->issued = 1;
  io_store(&r->client_state, kFileClientOpen);
  // A size of -1 asks the worker to query the file once it is open; a request for writing carries
  // the caller's preset instead.
  r->size = (flags & kFileWrite) ? static_cast<i64>(preset) : -1;
  io_store(&r->completed, 0u);
  io_store(&r->status, kFileStatusNone);
  r->owner = c;
  r->deferred = DeferredLink{&r->deferred, &r->deferred};
  r->file = INVALID_HANDLE_VALUE;
  r->queue_head = nullptr;
  r->queue_tail = nullptr;
  r->io_pending = 0;
  io_store(&r->done_flag, static_cast<u8*>(nullptr));
  r->overlapped = OVERLAPPED{};
  r->cancels_posted = 0;
  io_store(&r->cancels_done, 0u);
  r->target_length = 0;
  r->target[0] = '\0';
  r->failed_command = 0;
  r->error = 0;
  const u8 command = kCmdOpen;
  // The length travels as a single byte, so kDevicePathMax must not exceed 255.
  const u8 open_args[2] = {flags, static_cast<u8>(length)};
  const Piece pieces[] = {{&command, 1}, {&r, sizeof(r)}, {open_args, 2}, {path, static_cast<u32>(length)}};
  // A failed post has published nothing, so the worker never learns of the node and it can go
  // straight back to the free list.
  if (!post_record(d, c, pieces, 4)) {
    list_push(&c->requests.free_head, r);
    return nullptr;
  }
  return r;
}

// A close that cannot be posted (the device has stopped with its ring
// full) is not counted, so nobody waits for it; the request stays as it was
// and the caller is told.
bool local_commit_close(FileDevice* device, FileRequest* r) {
  const u8 state = r->client_state;
  // The state is set before the record is posted and put back if posting fails, so the worker
  // never meets the close record with the old state.
  io_store(&r->client_state, kFileClientCommitting);
  if (!post_command(local(device), r, kCmdClose, nullptr, 0)) {
    io_store(&r->client_state, state);
    return false;
  }
  list_push(&r->owner->committing, r);
  ++r->issued;
  return true;
}

u8 local_release(FileDevice*, FileRequest* r) {
  const u8 status = vfs_request_status(r);
  FileClient* c = r->owner;
  // Nothing here compares the completed count, so the caller must already have seen the close
  // complete. The status is read first because the node may be reused once it is on the free list.
  list_remove(&c->committing, r);
  // A cancel record still in the ring keeps the node until it is consumed.
  if (io_load(&r->cancels_done) == r->cancels_posted) {
    list_push(&c->requests.free_head, r);
  } else {
    list_push(&c->closing, r);
  }
  return status;
}

// 0, or -1 when the close cannot be posted (as for commit_close).
int local_close(FileDevice* device, FileRequest* r, u8* done_flag) {
  u8* const previous_flag = io_load(&r->done_flag);
  if (done_flag != nullptr) {
    // The flag is cleared and attached before the state becomes closing. As soon as the worker
    // sees that state, on this or an earlier record still in the ring, it may abandon the request
    // and set the flag to 1.
    io_store(done_flag, u8{0});
    io_store(&r->done_flag, done_flag);
  }
  const u8 state = r->client_state;
  if (state == kFileClientClosing) return 0;
  io_store(&r->client_state, kFileClientClosing);
  if (!post_command(local(device), r, kCmdClose, nullptr, 0)) {
    io_store(&r->client_state, state);
    io_store(&r->done_flag, previous_flag);
    return -1;
  }
  // A request that was committing has to leave that list before list_push overwrites its next
  // field.
  if (state == kFileClientCommitting) list_remove(&r->owner->committing, r);
  list_push(&r->owner->closing, r);
  ++r->issued;
  return 0;
}

bool post_io(FileDevice* device, FileRequest* r, u8 command, u32 offset, void* buffer, u32 length,
             u32* bytes_done) {
  const IoArgs args{offset, length, static_cast<u8*>(buffer), bytes_done};
  if (!post_command(local(device), r, command, &args, sizeof(args))) return false;
  // Counting only posted commands keeps issued equal to the number of the command just sent. Were
  // a failed post counted, completed could never catch up and the node would never be reclaimed.
  ++r->issued;
  return true;
}

bool local_read(FileDevice* device, FileRequest* r, u32 offset, void* destination, u32 length, u32* bytes_read) {
  return post_io(device, r, kCmdRead, offset, destination, length, bytes_read);
}

bool local_write(FileDevice* device, FileRequest* r, u32 offset, const void* source, u32 length,
                 u32* bytes_written) {
  return post_io(device, r, kCmdWrite, offset, const_cast<void*>(source), length, bytes_written);
}

void local_cancel(FileDevice* device, FileRequest* r, u32 sequence) {
  // Cancels have their own pair of counters because they are not numbered commands: a cancel never
  // advances completed. One that could not be posted is not counted, so reclaiming does not wait
  // for it.
  if (post_command(local(device), r, kCmdCancel, &sequence, sizeof(sequence))) ++r->cancels_posted;
}

void local_wait(FileDevice*, FileRequest* r, u32 n) {
  // Polls until command n has completed; n = 1 waits for the open. A failed request ends the wait
  // early, even if command n has not been counted yet.
  while (io_load(&r->completed) < n) {
    if (vfs_request_status(r) == kFileStatusFailed) return;
    Sleep(1);
  }
}

void local_idle(FileDevice*) {}

// The object's system resources are released by destroy (slot 0) first.
void local_deleting_destructor(FileDevice* device, u32 flags) {
  device->ops = &kFileDeviceBaseOps;
  if (flags & 1) mem_heap_free(device);
}

// ---- Worker -------------------------------------------------------------------------------

void finish(FileRequest* r) { io_store(&r->completed, r->completed + 1); }

void close_file(FileRequest* r) {
  if (!handle_valid(r->file)) return;
  CloseHandle(r->file);
  r->file = INVALID_HANDLE_VALUE;
}

void deferred_unlink(FileRequest* r) {
  r->deferred.prev->next = r->deferred.next;
  r->deferred.next->prev = r->deferred.prev;
  // A request outside the list links to itself, so unlinking it again changes nothing.
  r->deferred = DeferredLink{&r->deferred, &r->deferred};
}

// The client's own link is the sentinel of a circular list. Inserting just before it appends at
// the tail, so requests are visited in the order in which they began to queue.
void deferred_append(FileClient* c, FileRequest* r) {
  r->deferred.prev = c->deferred.prev;
  r->deferred.next = &c->deferred;
  c->deferred.prev->next = &r->deferred;
  c->deferred.prev = &r->deferred;
}

FileRequest* request_of_link(DeferredLink* link) {
  return reinterpret_cast<FileRequest*>(reinterpret_cast<u8*>(link) - offsetof(FileRequest, deferred));
}

FileRequest* request_of_overlapped(OVERLAPPED* o) {
  return reinterpret_cast<FileRequest*>(reinterpret_cast<u8*>(o) - offsetof(FileRequest, overlapped));
}

// Runs on the worker thread, and only while that thread is in an alertable wait, so the
// outstanding count and the queues need no lock.
void completion_routine(DWORD error, DWORD bytes, OVERLAPPED* overlapped) {
  FileRequest* r = request_of_overlapped(overlapped);
  LocalDevice* d = local(r->owner->device);
  --d->outstanding;
  // An aborted operation is the normal result of a cancel and leaves the file open for later
  // commands. Any other error closes the file, after which the remaining commands complete without
  // I/O.
  if (error != ERROR_SUCCESS && error != ERROR_OPERATION_ABORTED) {
    if (handle_valid(r->file)) CancelIo(r->file);
    close_file(r);
    // An abandoned request keeps its status, since the closer has already given up on the result.
    if (r->status != kFileStatusAbandoned) {
      r->failed_command = r->completed + 1;
      r->error = error;
      io_store(&r->status, kFileStatusFailed);
    }
    drop_error_text(error);
  }
  // The byte count is stored before finish publishes the completion, so a client that sees the new
  // count also sees the bytes. After finish the node may be reclaimed, which is why the device was
  // fetched at the start.
  if (u32* out = static_cast<u32*>(overlapped->hEvent)) *out = bytes;
  r->io_pending = 0;
  finish(r);
  SetEvent(d->wake);
}

void fail_request(FileRequest* r, DWORD error) {
  close_file(r);
  // The failing command's number and error are stored before the status that announces them. The
  // completed count is left to the caller, which must call finish as well.
  r->failed_command = r->completed + 1;
  r->error = error;
  io_store(&r->status, kFileStatusFailed);
  drop_error_text(error);
}

void io_start(LocalDevice* d, FileRequest* r, u8 command, const IoArgs& a) {
  // After a failure or an abandon there is no file, yet the command must still be counted or the
  // request would never finish.
  if (!handle_valid(r->file)) {
    finish(r);
    return;
  }
  if (command == kCmdWrite && a.length == 0) {
    if (a.bytes_done != nullptr) *a.bytes_done = 0;
    finish(r);
    return;
  }
  r->io_pending = 1;
  r->overlapped.Offset = a.offset;
  r->overlapped.OffsetHigh = 0;
  // ReadFileEx and WriteFileEx ignore hEvent, so it is free to carry the caller's byte-count
  // pointer to the completion routine.
  r->overlapped.hEvent = a.bytes_done;
  const BOOL ok = command == kCmdRead
                      ? ReadFileEx(r->file, a.buffer, a.length, &r->overlapped, completion_routine)
                      : WriteFileEx(r->file, a.buffer, a.length, &r->overlapped, completion_routine);
  if (ok) {
    // Counting after the call is early enough, because the routine cannot run before this thread
    // next waits alertably.
    ++d->outstanding;
    return;
  }
  r->io_pending = 0;
  fail_request(r, GetLastError());
  finish(r);
}

void io_close(LocalDevice* d, FileRequest* r) {
  if (handle_valid(r->file)) {
    while (thread_atomic_load(&d->running) != 0 && r->io_pending) WaitForSingleObjectEx(d->wake, INFINITE, TRUE);
    close_file(r);
    r->io_pending = 0;
    // A safe write went to the "._tmp" file. It replaces the target only now, after the handle is
    // closed, because the file was opened without sharing and could not be renamed while open.
    if (r->target_length != 0) {
      char temp[kLocalPathMax + 8];
      std::snprintf(temp, sizeof(temp), "%s._tmp", r->target);
      if (MoveFileExA(temp, r->target, MOVEFILE_REPLACE_EXISTING)) {
        io_store(&r->status, kFileStatusClosed);
      } else {
        io_store(&r->status, kFileStatusFailed);
        drop_error_text(GetLastError());
      }
    } else {
      io_store(&r->status, kFileStatusClosed);
    }
  } else if (r->status == kFileStatusNone) {
    io_store(&r->status, kFileStatusClosed);
  }
  finish(r);
}

void io_open(LocalDevice* d, FileRequest* r, u8 flags, const char* path, u32 length) {
  char local_path[kLocalPathMax];
  i32 n = vfs_device_path_safe(path, length) ? vfs_local_path(d, local_path, path, length) : -1;
  // Both flags are needed for a safe write. The real path is kept in target and the file opened
  // gets the suffix: for "C:/g/a.sav", n goes from 10 to 15 and the six bytes copied include the
  // terminator.
  if (n >= 0 && (flags & (kFileWrite | kFileSafeWrite)) == (kFileWrite | kFileSafeWrite)) {
    if (static_cast<u32>(n) + 5 < kLocalPathMax) {
      std::memcpy(r->target, local_path, static_cast<size_t>(n) + 1);
      r->target_length = static_cast<u16>(n);
      std::memcpy(local_path + n, "._tmp", 6);
      n += 5;
    } else {
      n = -1;
    }
  }
  if (n < 0) {
    fail_request(r, ERROR_PATH_NOT_FOUND);
    finish(r);
    return;
  }
  for (i32 i = 0; i < n; ++i) {
    if (local_path[i] == '/') local_path[i] = '\\';
  }
  const bool writing = (flags & kFileWrite) != 0;
  const DWORD access = ((flags & kFileRead) ? GENERIC_READ : 0u) | (writing ? GENERIC_WRITE : 0u);
  // Writers open exclusively and truncate or create the file; readers need an existing file and
  // share it with other readers. The overlapped flag is required by ReadFileEx and WriteFileEx.
  const HANDLE h = CreateFileA(local_path, access, writing ? 0u : FILE_SHARE_READ, nullptr,
                               writing ? CREATE_ALWAYS : OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!handle_valid(h)) {
    r->target_length = 0;
    fail_request(r, GetLastError());
    finish(r);
    return;
  }
  r->file = h;
  if (r->size < 0) {
    LARGE_INTEGER size{0};
    r->size = GetFileSizeEx(h, &size) ? size.QuadPart : 0;
  }
  finish(r);
}

void io_cancel(FileRequest* r, u32 sequence) {
  if (handle_valid(r->file)) {
    const u32 next = r->completed + 1;
    if (sequence == next && r->io_pending) {
      CancelIo(r->file);
    } else if (sequence > next) {
      // With 3 commands completed and number 4 in flight, next is 4 and the queue starts at 5, so
      // cancelling 6 marks the second node. A number below next has already completed and is
      // ignored.
      u32 count = next + (r->io_pending ? 1 : 0);
      for (CommandNode* n = r->queue_head; n != nullptr; n = n->next, ++count) {
        if (count == sequence) {
          n->cancelled = 1;
          break;
        }
      }
    }
  }
  // The cancel is counted even when it found nothing to stop, since request_finished waits for
  // every posted one.
  io_store(&r->cancels_done, r->cancels_done + 1);
}

// A closing request: the file is closed at once when the worker meets any
// of its commands.
void io_abandon(FileRequest* r) {
  if (handle_valid(r->file)) {
    if (r->io_pending) CancelIo(r->file);
    close_file(r);
    r->io_pending = 0;
  }
  io_store(&r->status, kFileStatusAbandoned);
  // Each later record of a closing request comes through here again, so the flag can be stored
  // more than once.
  if (u8* flag = io_load(&r->done_flag)) io_store(flag, u8{1});
}

void node_free(LocalDevice* d, CommandNode* n) {
  n->next = d->nodes.free_head;
  d->nodes.free_head = n;
}

// Runs the request's queued commands while nothing is in flight. The
// request leaves the deferred list before its last command runs, so the
// completed count published by that command is the worker's last touch.
void run_deferred(LocalDevice* d, FileRequest* r) {
  while (!r->io_pending && r->queue_head != nullptr) {
    CommandNode* n = r->queue_head;
    r->queue_head = n->next;
    if (r->queue_head == nullptr) {
      r->queue_tail = nullptr;
      deferred_unlink(r);
    }
    // The fields are copied out first, so the node can return to the pool before its command runs.
    const u8 command = n->command;
    const bool cancelled = n->cancelled != 0;
    const IoArgs args = n->args;
    node_free(d, n);
    // A close is tested before the cancelled mark, so cancelling its number cannot leave the file
    // open.
    if (command == kCmdClose) {
      io_close(d, r);
    } else if (cancelled) {
      finish(r);
    } else {
      io_start(d, r, command, args);
    }
  }
}

u32 ring_available(const FileRing& ring) {
  // The mask handles wrap-around: with mask 15, write 3 and read 14, (3 - 14) & 15 gives 5 bytes.
  return (thread_ring_load_write(&ring.positions) - ring.positions.read) & ring.mask;
}

// Records carry no length of their own, so it is derived from the command; an open adds its path
// length to two fixed bytes. Peeking at the arguments is possible because records are committed
// whole.
u32 record_args_size(u8 command, const FileRing& ring, u32 pos) {
  switch (command) {
    case kCmdOpen: {
      u8 open_args[2];
      vfs_ring_read(open_args, pos, &ring, 2);
      return 2u + open_args[1];
    }
    case kCmdRead:
    case kCmdWrite: return sizeof(IoArgs);
    case kCmdCancel: return sizeof(u32);
    default: return 0;
  }
}

// Serves one client's ring; true when anything was consumed.
bool serve_ring(LocalDevice* d, FileClient* c) {
  bool busy = false;
  FileRing& ring = c->ring;
  while (thread_atomic_load(&d->running) != 0) {
    if (ring_available(ring) < kRecordHeader) break;
    u8 command = 0;
    FileRequest* r = nullptr;
    u32 pos = vfs_ring_read(&command, ring.positions.read, &ring, 1);
    pos = vfs_ring_read(&r, pos, &ring, sizeof(r));
    const u32 args_size = record_args_size(command, ring, pos);

    // Abandoning comes before run_deferred, so the queued commands of a closing request find no
    // file and are merely counted.
    if (io_load(&r->client_state) == kFileClientClosing) io_abandon(r);
    run_deferred(d, r);

    // Later commands queue behind the one in flight, which keeps each request's commands in order.
    // A cancel skips the queue, as it has to overtake the commands it aims at.
    if ((r->io_pending || r->queue_head != nullptr) && command != kCmdCancel) {
      CommandNode* n = d->nodes.free_head;
      if (n == nullptr) break;  // the record stays until a node comes free
      d->nodes.free_head = n->next;
      n->next = nullptr;
      n->command = command;
      n->cancelled = 0;
      n->args = IoArgs{};
      // Only reads and writes have arguments worth keeping. An open is the first record of its
      // request, so nothing is in flight or queued then and it runs directly.
      if (command == kCmdRead || command == kCmdWrite) vfs_ring_read(&n->args, pos, &ring, sizeof(IoArgs));
      if (r->queue_head == nullptr) {
        r->queue_head = n;
        deferred_append(c, r);
      } else {
        r->queue_tail->next = n;
      }
      r->queue_tail = n;
    } else {
      switch (command) {
        case kCmdOpen: {
          u8 open_args[2];
          char path[kDevicePathMax + 1];
          const u32 p = vfs_ring_read(open_args, pos, &ring, 2);
          vfs_ring_read(path, p, &ring, open_args[1]);
          path[open_args[1]] = '\0';
          io_open(d, r, open_args[0], path, open_args[1]);
          break;
        }
        case kCmdClose: io_close(d, r); break;
        case kCmdRead:
        case kCmdWrite: {
          IoArgs args;
          vfs_ring_read(&args, pos, &ring, sizeof(args));
          io_start(d, r, command, args);
          break;
        }
        case kCmdCancel: {
          u32 sequence;
          vfs_ring_read(&sequence, pos, &ring, sizeof(sequence));
          io_cancel(r, sequence);
          break;
        }
        default: break;
      }
    }
    // The read position moves only after the record has been served or copied to a node, because
    // the client may overwrite the space from then on.
    thread_ring_commit_read(&ring.positions, (pos + args_size) & ring.mask);
    busy = true;
  }
  return busy;
}

FileClient* first_client(LocalDevice* d) {
  EnterCriticalSection(&d->lock);
  FileClient* c = d->clients;
  LeaveCriticalSection(&d->lock);
  return c;
}

// At stop, operations still in flight are cancelled and their routines run
// before the worker ends, so nothing completes into a stopped device.
void drain_outstanding(LocalDevice* d) {
  if (d->outstanding == 0) return;
  // CancelIo affects only operations started by the calling thread, so this has to run on the
  // worker. Abandoned requests were cancelled earlier and are covered by the outstanding count
  // alone.
  for (FileClient* c = first_client(d); c != nullptr; c = c->next) {
    for (u32 i = 0; i < c->requests.capacity; ++i) {
      FileRequest* r = &c->requests.nodes[i];
      if (r->io_pending && handle_valid(r->file)) CancelIo(r->file);
    }
  }
  while (d->outstanding != 0) SleepEx(1, TRUE);
}

void io_worker(LocalDevice* d) {
  d->outstanding = 0;
  while (thread_atomic_load(&d->running) != 0) {
    bool busy = false;
    for (FileClient* c = first_client(d); c != nullptr; c = c->next) {
      DeferredLink* link = c->deferred.next;
      while (link != &c->deferred) {
        // The next link is taken first because run_deferred may unlink the request and point it at
        // itself.
        DeferredLink* next = link->next;
        FileRequest* r = request_of_link(link);
        if (!r->io_pending) {
          run_deferred(d, r);
          busy = true;
        }
        link = next;
      }
    }
    for (FileClient* c = first_client(d); c != nullptr; c = c->next) {
      busy = serve_ring(d, c) || busy;
    }
    if (thread_atomic_load(&d->running) == 0) break;
    if (!busy) {
      // The wake event stays set until a wait consumes it, so a record posted after the rings were
      // checked still ends this wait. The wait is alertable so that completion routines can run.
      WaitForSingleObjectEx(d->wake, INFINITE, TRUE);
    } else if (d->outstanding != 0) {
      // Under steady load the worker never reaches the long wait, so this gives finished
      // operations a chance to run their routines.
      SleepEx(0, TRUE);
    }
  }
  drain_outstanding(d);
}

void io_thread_entry(WorkerThread* w) {
  LocalDevice* d = reinterpret_cast<LocalDevice*>(w->argument);
  thread_atomic_store(&d->worker_thread_id, GetCurrentThreadId());
  io_worker(d);
}

// ---- Device slots 0 to 2 -------------------------------------------------------------------

void local_destroy(FileDevice* device) {
  LocalDevice* d = local(device);
  // The worker must have ended before the event and the lock it uses are released.
  local_stop(device);
  thread_close(&d->worker);
  if (d->wake != nullptr) CloseHandle(d->wake);
  d->wake = nullptr;
  DeleteCriticalSection(&d->lock);
}

bool local_start(FileDevice* device) {
  LocalDevice* d = local(device);
  if (d->worker.thread == nullptr || d->wake == nullptr) return false;
  // Set before the thread starts, because the worker loop ends as soon as it reads 0.
  thread_atomic_store(&d->running, 1u);
  thread_start(&d->worker, io_thread_entry, reinterpret_cast<uintptr_t>(d));
  return true;
}

void local_stop(FileDevice* device) {
  LocalDevice* d = local(device);
  if (thread_atomic_load(&d->running) == 0) return;
  // The flag is cleared before the event is set; otherwise a worker woken from its endless wait
  // could still read 1 and go back to sleep.
  thread_atomic_store(&d->running, 0u);
  SetEvent(d->wake);
  WaitForSingleObjectEx(d->worker.done_event, INFINITE, TRUE);
}

}  // namespace

// The entries are positional and must follow the slot order of FileDeviceOps.
const FileDeviceOps kLocalDeviceOps = {
    local_destroy, local_start,  local_stop,  local_open,   local_commit_close,
    local_release, local_close,  local_read,  local_write,  local_cancel,
    local_wait,    local_idle,   local_deleting_destructor,
};

// The device keeps the pointers it is given, so both arrays must outlive it, with room for
// kCommandNodeCount nodes and kRootAliasCapacity aliases.
void vfs_local_device_init(LocalDevice* d, CommandNode* nodes, RootAlias* aliases) {
  d->ops = &kLocalDeviceOps;
  d->clients = nullptr;
  InitializeCriticalSection(&d->lock);
  d->worker_thread_id = 0xFFFFFFFFu;
  d->running = 0;
  d->outstanding = 0;
  char root[kLocalPathMax];
  i32 n = vfs_full_path(".", root, sizeof(root));
  // A root that cannot be resolved or does not fit becomes empty, and paths are then used without
  // a prefix.
  if (n < 0 || n >= static_cast<i32>(sizeof(d->root))) n = 0;
  while (n > 1 && root[n - 1] == '/') --n;
  std::memcpy(d->root, root, static_cast<size_t>(n));
  d->root[n] = '\0';
  d->root_length = static_cast<u32>(n);
  d->nodes.capacity = kCommandNodeCount;
  d->nodes.nodes = nodes;
  d->nodes.free_head = static_cast<CommandNode*>(
      vfs_pool_thread(nodes, kCommandNodeCount, sizeof(CommandNode), offsetof(CommandNode, next)));
  d->aliases = aliases;
  d->alias_capacity = kRootAliasCapacity;
  d->alias_count = 0;
  // Created auto-reset and unset: one wait consumes the signal.
  d->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::snprintf(d->thread_name, sizeof(d->thread_name), "lfs%s", ".");
  d->worker = WorkerThread{};
  // A failed thread creation is remembered as a null thread, which makes local_start return false.
  if (!thread_create(&d->worker, d->thread_name, 4)) d->worker.thread = nullptr;
}

void vfs_add_root_alias(LocalDevice* d, const char* folder) {
  if (d->alias_count >= d->alias_capacity) return;
  char full[kLocalPathMax];
  i32 n = vfs_full_path(folder, full, sizeof(full));
  while (n > 1 && full[n - 1] == '/') --n;
  // Checked before an entry is taken, so a folder that does not resolve or fit uses up no alias.
  if (n <= 0 || n >= static_cast<i32>(sizeof(RootAlias::local))) return;
  RootAlias& a = d->aliases[d->alias_count++];
  a.prefix = "/save";
  a.prefix_length = 5;
  std::memcpy(a.local, full, static_cast<size_t>(n));
  a.local[n] = '\0';
  a.local_length = static_cast<u8>(n);
}

i32 vfs_local_path(const LocalDevice* d, char* out, const char* path, u32 length) {
  const char* base = d->root;
  u32 base_length = d->root_length;
  u32 skip = 0;
  for (u8 i = 0; i < d->alias_count; ++i) {
    const RootAlias& a = d->aliases[i];
    // The prefix must end at a slash: "/SAVE/s1" matches "/save", while "/saves/s1" stays under
    // the root. For a match only "/s1" is appended to the alias folder. The first match wins.
    if (length > a.prefix_length && path[a.prefix_length] == '/' &&
        strncasecmp(path, a.prefix, a.prefix_length) == 0) {
      base = a.local;
      base_length = a.local_length;
      skip = a.prefix_length;
      break;
    }
  }
  const u32 rest = length - skip;
  // The sum includes the terminator, so out must hold kLocalPathMax bytes. No separator is added,
  // hence a path is expected to start with a slash.
  if (static_cast<u64>(base_length) + rest + 1 > kLocalPathMax) return -1;
  std::memcpy(out, base, base_length);
  std::memcpy(out + base_length, path + skip, rest);
  out[base_length + rest] = '\0';
  return static_cast<i32>(base_length + rest);
}

// Hands the queued nodes back to the pool without running or counting their commands. The lists
// belong to the worker and have no lock, so it must not be serving this device meanwhile.
void vfs_client_drop_deferred(LocalDevice* d, FileClient* c) {
  DeferredLink* link = c->deferred.next;
  while (link != &c->deferred) {
    DeferredLink* next = link->next;
    FileRequest* r = request_of_link(link);
    while (CommandNode* n = r->queue_head) {
      r->queue_head = n->next;
      node_free(d, n);
    }
    r->queue_tail = nullptr;
    r->deferred = DeferredLink{&r->deferred, &r->deferred};
    link = next;
  }
  c->deferred = DeferredLink{&c->deferred, &c->deferred};
}

i32 vfs_ring_write(FileRing* ring, const void* bytes, u32 count, u32 position) {
  const u32 read = thread_ring_load_read(&ring->positions);
  const u32 used = (position - read) & ring->mask;
  // One byte always stays unused, so a full ring differs from an empty one. With mask 15, read 4
  // and position 14, 10 bytes are used and 5 fit: two go to the end, three to the start, and the
  // new position is 3.
  if (count > ring->mask - used) return -1;
  const u8* src = static_cast<const u8*>(bytes);
  const u32 size = ring->mask + 1;
  const u32 first = count < size - position ? count : size - position;
  std::memcpy(ring->data + position, src, first);
  std::memcpy(ring->data, src + first, count - first);
  return static_cast<i32>((position + count) & ring->mask);
}

// Does not move the ring's own read position, which lets serve_ring look at a record and still
// leave it in place.
u32 vfs_ring_read(void* destination, u32 position, const FileRing* ring, u32 count) {
  u8* dst = static_cast<u8*>(destination);
  const u32 size = ring->mask + 1;
  const u32 first = count < size - position ? count : size - position;
  std::memcpy(dst, ring->data + position, first);
  std::memcpy(dst + first, ring->data, count - first);
  return (position + count) & ring->mask;
}
