// The save-storage worker ("SaveIO"): the main thread posts two-byte
// request messages {operation, slot} into a byte ring and polls the request
// slots each frame; the worker makes the cloud calls.
#include "game/progress/save_io.h"

#include <atomic>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/sort.h"
#include "engine/core/thread.h"
#include "game/progress/storefront.h"
#include "platform/common/calllog.h"

namespace {

// Must stay a power of two, because positions wrap with a mask of size minus one. Messages are two
// bytes and one message's space is left empty to tell full from empty, so at most 63 wait at once.
constexpr u32 kSaveRingSize = 128;
constexpr u32 kSaveSlotCount = 1;
constexpr u8 kSaveOpWrite = 0;
constexpr u8 kSaveOpRead = 1;

struct SaveIoCounters {
  std::atomic<u32> writes, reads, sizes, ring_full_sleeps, sleeps;
  std::atomic<u32> sleep_ms[16];
};

// The main thread advances only the ring's write position and the worker only its read position. A
// request slot passes to the worker with its ring message and comes back through its completion
// field; in between, the main thread leaves the request's fields and buffer alone.
struct SaveIo {
  WorkerThread worker;
  HANDLE wake;
  u32 quit;
  RingPositions ring;
  u32 mask;
  u8* data;
  SaveRequest* slots;
  u32 slot_count;
  bool started;
};

SaveIo g_save_io = {};
SaveIoCounters g_save_io_counters = {};

// Without a storage interface the four store calls act like an empty store that refuses writes:
// reads then end as no file and writes as failed, so callers need no separate check.
bool save_io_store_write(const char* name, const void* data, i32 bytes) {
  ISteamRemoteStorage* rs = g_steam_interfaces.remote_storage;
  return rs != nullptr && rs->FileWrite(name, data, bytes);
}
i32 save_io_store_read(const char* name, void* data, i32 bytes) {
  ISteamRemoteStorage* rs = g_steam_interfaces.remote_storage;
  return rs != nullptr ? rs->FileRead(name, data, bytes) : 0;
}
i32 save_io_store_size(const char* name) {
  ISteamRemoteStorage* rs = g_steam_interfaces.remote_storage;
  return rs != nullptr ? rs->GetFileSize(name) : 0;
}
bool save_io_store_exists(const char* name) {
  ISteamRemoteStorage* rs = g_steam_interfaces.remote_storage;
  return rs != nullptr && rs->FileExists(name);
}

constexpr SaveStorageOps kSaveStoreOps = {save_io_store_write, save_io_store_read, save_io_store_size,
                                          save_io_store_exists};
const SaveStorageOps* g_save_storage = &kSaveStoreOps;

i32 save_io_size(const char* name) {
  g_save_io_counters.sizes.fetch_add(1, std::memory_order_relaxed);
  return g_save_storage->size(name);
}
i32 save_io_read_call(const char* name, void* data, i32 bytes) {
  g_save_io_counters.reads.fetch_add(1, std::memory_order_relaxed);
  return g_save_storage->read(name, data, bytes);
}
bool save_io_write_call(const char* name, const void* data, i32 bytes) {
  g_save_io_counters.writes.fetch_add(1, std::memory_order_relaxed);
  return g_save_storage->write(name, data, bytes);
}

// The release store pairs with the acquire load in save_io_poll_one: once the main thread sees the
// completion it also sees the status, the byte counts and the buffer. The worker must not touch
// the slot after this call.
void save_io_finish(SaveRequest* slot, u8 status, i8 completion) {
  slot->worker_status = status;
  std::atomic_ref<i8>(slot->completion).store(completion, std::memory_order_release);
}

// A rejected stored file is copied, as it stands, to the kept-aside name
// before the first write over it: an empty one as an empty copy, one
// larger than the copy buffer as its first bytes. False when it could not
// be copied.
bool save_io_keep_aside(SaveRequest* slot) {
  // Reset first, so that a missing file or a failed copy does not leave the figures of an earlier
  // write.
  slot->aside_bytes = -1;
  slot->aside_of = 0;
  const i32 n = save_io_size(slot->name);
  const bool exists = n > 0 || (g_save_storage->exists != nullptr && g_save_storage->exists(slot->name));
  if (!exists) return true;  // nothing left to keep
  const i32 keep = n < slot->aside_capacity ? n : slot->aside_capacity;
  // A short read counts as a failure, so the caller stops before the original is overwritten. With
  // a 32768-byte copy buffer, a 40000-byte file gives aside_bytes 32768 and aside_of 40000. An
  // empty file skips the read and needs no copy buffer.
  if (keep > 0 && (slot->aside == nullptr || save_io_read_call(slot->name, slot->aside, keep) != keep)) return false;
  if (!save_io_write_call(kSaveAsideName, slot->aside, keep)) return false;
  slot->aside_bytes = keep;
  slot->aside_of = n;
  return true;
}

// Up to three writes back to back.
void save_io_write(SaveRequest* slot) {
  slot->write_fault = 0;
  // The copy has to succeed before the first write, since that write replaces the only other copy
  // of the rejected file. On failure the stored file stays as it was.
  if ((slot->flags & kSaveRequestKeepAside) != 0 && !save_io_keep_aside(slot)) {
    slot->write_fault = kSaveWriteFaultAside;
    save_io_finish(slot, kSaveStatusWriteFailed, 2);
    return;
  }
  for (int attempt = 0; attempt < kSaveWriteTries; ++attempt) {
    if (save_io_write_call(slot->name, slot->buffer, slot->size)) {
      save_io_finish(slot, kSaveStatusDone, 1);
      return;
    }
  }
  slot->write_fault = kSaveWriteFaultRefused;
  save_io_finish(slot, kSaveStatusWriteFailed, 2);
}

// The size first; then up to four reads of exactly that size, sleeping
// 0.5, 1, 2 and 4 s after each short one.
void save_io_read(SaveRequest* slot) {
  const i32 n = save_io_size(slot->name);
  slot->stored_size = n > 0 ? n : 0;
  if (n <= 0) {
    // An empty stored file is a damaged save, not a missing one: it is
    // reported and kept aside like any other.
    const bool empty = g_save_storage->exists != nullptr && g_save_storage->exists(slot->name);
    save_io_finish(slot, empty ? kSaveStatusUnreadable : kSaveStatusNoFile, 2);
    return;
  }
  // The upper bound protects the caller's buffer, as n bytes are read into it below. With limits
  // of 4260 and 7716, a file of 4259 or 7717 bytes is refused at once, without a read or a retry.
  if (n < slot->smallest || n > slot->size) {
    save_io_finish(slot, kSaveStatusUnreadable, 2);
    return;
  }
  // Four short reads cost 7.5 s in all, because the last one is also followed by its sleep before
  // the failure is reported. The worker takes no other message meanwhile, and save_io_stop waits
  // it out.
  f64 delay = 0.5;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (save_io_read_call(slot->name, slot->buffer, n) == n) {
      slot->bytes_read = n;
      save_io_finish(slot, kSaveStatusDone, 1);
      return;
    }
    // Seconds become whole milliseconds, rounded up by way of microseconds: 0.5 gives 500000, then
    // 500999 / 1000 = 500.
    const u32 ms = static_cast<u32>((static_cast<u64>(delay * 1000000.0) + 999) / 1000);
    // fetch_add returns the count before this sleep, which serves as the index; from the 17th
    // sleep on only the total grows.
    const u32 k = g_save_io_counters.sleeps.fetch_add(1, std::memory_order_relaxed);
    if (k < 16) g_save_io_counters.sleep_ms[k].store(ms, std::memory_order_relaxed);
    Sleep(ms);
    delay *= 2.0;
  }
  save_io_finish(slot, kSaveStatusUnreadable, 2);
}

void save_io_worker(WorkerThread* self) {
  SaveIo* io = reinterpret_cast<SaveIo*>(self->argument);
  bool handled = true;  // the first pass does not wait
  for (;;) {
    if (thread_atomic_load(&io->quit) != 0) return;
    // The event resets itself and several posts may merge into one wake, so the loop waits only
    // after a pass that found the ring empty. A post landing between that pass and this wait
    // leaves the event set, and the wait returns at once. A wake with nothing queued just loops.
    if (!handled) WaitForSingleObjectEx(io->wake, INFINITE, TRUE);
    handled = false;
    const u32 read = io->ring.read;
    const u32 write = thread_ring_load_write(&io->ring);
    if (read == write) continue;
    const u8 operation = io->data[read];
    const u8 index = io->data[(read + 1) & io->mask];
    // Both bytes are copied out before the commit, because the poster may reuse their space right
    // after it. Committing before the request runs frees that space during a long read or write.
    thread_ring_commit_read(&io->ring, (read + 2) & io->mask);
    handled = true;
    if (index >= io->slot_count) continue;
    SaveRequest* slot = &io->slots[index];
    if (operation == kSaveOpWrite) save_io_write(slot);
    else if (operation == kSaveOpRead) save_io_read(slot);
  }
}

}  // namespace

// The pointer is a plain one that the worker reads without a lock, hence the rule that the worker
// be stopped.
void save_io_set_storage(const SaveStorageOps* ops) { g_save_storage = ops != nullptr ? ops : &kSaveStoreOps; }

// There is no lock, so slots are taken and released on the main thread only. Before save_io_start
// and after save_io_stop the slot count is 0 and the result is null.
SaveRequest* save_request_alloc() {
  SaveIo& io = g_save_io;
  for (u32 i = 0; i < io.slot_count; ++i) {
    SaveRequest* slot = &io.slots[i];
    if (slot->state != kSaveSlotFree) continue;
    slot->state = kSaveSlotIdle;
    // The ten characters exclude the terminator, which the cleared name array supplies.
    slot->name_length = 10;
    std::memset(slot->name, 0, sizeof(slot->name));
    std::memcpy(slot->name, kSaveFileName, 10);
    return slot;
  }
  return nullptr;
}

void save_request_release(SaveRequest* slot) {
  // The state changes at once, without a look at any request in progress. Finish one with
  // save_io_wait first, or the slot could be handed out again while the worker still uses it.
  if (slot != nullptr) slot->state = kSaveSlotFree;
}

void save_io_post(u8 operation, u8 slot_index) {
  SaveIo& io = g_save_io;
  const u32 write = io.ring.write;
  const u32 next = (write + 2) & io.mask;
  // Moving write onto read would make a full ring look empty. With write at 126, next wraps to 0,
  // so the post waits while read is still 0. Only a running worker can end this wait.
  while (thread_ring_load_read(&io.ring) == next) {
    g_save_io_counters.ring_full_sleeps.fetch_add(1, std::memory_order_relaxed);
    Sleep(1);
  }
  io.data[write] = operation;
  io.data[(write + 1) & io.mask] = slot_index;
  // The commit comes after both bytes, so the worker cannot read a half-written message, and
  // before SetEvent, so the woken worker finds it.
  thread_ring_commit_write(&io.ring, next);
  SetEvent(io.wake);
}

// The buffer is not copied: it must stay valid and unchanged until the request has a result, since
// a retry sends it again.
void save_io_submit_write(SaveRequest* slot, void* buffer, i32 size, u8 flags) {
  slot->flags = flags;
  slot->buffer = buffer;
  slot->size = size;
  slot->state = kSaveSlotWrite;
  slot->result = 0;
  // Result and completion are reset before the post; otherwise a poll could take the previous
  // request's outcome for this one.
  slot->completion = -1;
  save_io_post(kSaveOpWrite, static_cast<u8>(slot - g_save_io.slots));
}

void save_io_submit_read(SaveRequest* slot, void* buffer, i32 smallest, i32 largest, u8 flags, SaveVerify verify,
                         uintptr_t user) {
  slot->flags = flags;
  slot->buffer = buffer;
  slot->smallest = smallest;
  // For a read, size holds the upper limit, so the buffer must have room for that many bytes.
  slot->size = largest;
  slot->verify = verify;
  slot->user = user;
  slot->bytes_read = 0;
  slot->state = kSaveSlotRead;
  slot->result = 0;
  slot->completion = -1;
  save_io_post(kSaveOpRead, static_cast<u8>(slot - g_save_io.slots));
}

// The slot's result once the worker has finished it, else 0; a read's
// verify callback runs here, on the main thread.
i8 save_io_poll_one(SaveRequest* slot) {
  const i8 completion = std::atomic_ref<i8>(slot->completion).load(std::memory_order_acquire);
  if (completion == -1) return 0;
  i8 result = completion;
  u8 status = slot->worker_status;
  // Verify runs only for a read the worker finished; a refusal turns its success into a failure
  // with the unreadable status.
  if (slot->state == kSaveSlotRead && result == 1 && slot->verify != nullptr &&
      !slot->verify(slot->buffer, slot->bytes_read, slot->user)) {
    result = 2;
    status = kSaveStatusUnreadable;
  }
  // The stored result is what keeps verify from running twice: save_io_poll and save_io_wait test
  // it before calling here, and a new direct caller should do the same.
  slot->result = result;
  slot->status = status;
  return result;
}

// Call it only after a submit. A slot that never carried a request keeps result 0 and completion
// -1, and the loop would not end.
i8 save_io_wait(SaveRequest* slot) {
  for (;;) {
    const i8 r = slot->result != 0 ? slot->result : save_io_poll_one(slot);
    if (r == 1 || r == 2) return r;
    Sleep(1);
  }
}

// The returned value is the whole running state, so a buffer can be fed in pieces, as save_crc
// does. Seven bytes from an address ending in 3 go as one byte, one word and two tail bytes.
u32 save_crc32_update(u32 crc, u32 length, const void* data) {
  const u8* p = static_cast<const u8*>(data);
  while (length > 0 && (reinterpret_cast<uintptr_t>(p) & 3u) != 0) {
    crc = (crc << 8) ^ g_crc32_table[(crc >> 24) ^ *p++];
    --length;
  }
  while (length >= 4) {
    u32 w;
    std::memcpy(&w, p, 4);  // little-endian: the first byte is the low one
    crc = (crc << 8) ^ g_crc32_table[(crc >> 24) ^ (w & 0xFFu)];
    crc = (crc << 8) ^ g_crc32_table[(crc >> 24) ^ ((w >> 8) & 0xFFu)];
    crc = (crc << 8) ^ g_crc32_table[(crc >> 24) ^ ((w >> 16) & 0xFFu)];
    crc = (crc << 8) ^ g_crc32_table[(crc >> 24) ^ (w >> 24)];
    p += 4;
    length -= 4;
  }
  while (length > 0) {
    crc = (crc << 8) ^ g_crc32_table[(crc >> 24) ^ *p++];
    --length;
  }
  return crc;
}

u32 save_crc(const void* image, u32 size) {
  const u8* p = static_cast<const u8*>(image);
  // Has to equal the offset of the crc field in SaveImage, which save_image.h asserts as 1952;
  // nothing here checks the two against each other.
  constexpr u32 kCrcWord = 1952;
  const u8 zero[4] = {};
  if (size <= kCrcWord) return save_crc32_update(0, size, p);
  u32 crc = save_crc32_update(0, kCrcWord, p);
  // Zeros stand in for the stored word, so the result is the same before and after the CRC is
  // filled in. A full image of 3856 bytes is fed as 1952 + 4 + 1900.
  crc = save_crc32_update(crc, 4, zero);
  if (size > kCrcWord + 4) crc = save_crc32_update(crc, size - kCrcWord - 4, p + kCrcWord + 4);
  return crc;
}

SaveIoCounts save_io_counts() {
  SaveIoCounts c = {};
  const SaveIoCounters& k = g_save_io_counters;
  // Each counter is loaded on its own, so a copy taken while the worker is busy may mix moments.
  c.writes = k.writes.load();
  c.reads = k.reads.load();
  c.sizes = k.sizes.load();
  c.ring_full_sleeps = k.ring_full_sleeps.load();
  c.sleeps = k.sleeps.load();
  for (u32 i = 0; i < 16; ++i) c.sleep_ms[i] = k.sleep_ms[i].load();
  return c;
}

void save_io_counts_reset() {
  SaveIoCounters& k = g_save_io_counters;
  k.writes = 0;
  k.reads = 0;
  k.sizes = 0;
  k.ring_full_sleeps = 0;
  k.sleeps = 0;
  for (auto& v : k.sleep_ms) v = 0;
}

void save_io_start() {
  plat::calllog_record("save_io_start");
  SaveIo& io = g_save_io;
  io.data = static_cast<u8*>(mem_up_take(&g_arena, kSaveRingSize, 16));
  io.mask = kSaveRingSize - 1;
  io.quit = 0;
  io.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  io.ring = RingPositions{0, 0};
  // The request slots: the save image takes the only one at start-up.
  io.slots = static_cast<SaveRequest*>(mem_up_take(&g_arena, sizeof(SaveRequest) * kSaveSlotCount, alignof(SaveRequest)));
  for (u32 i = 0; i < kSaveSlotCount; ++i) {
    std::memset(&io.slots[i], 0, sizeof(SaveRequest));
    io.slots[i].state = kSaveSlotFree;
    io.slots[i].completion = -1;
  }
  io.slot_count = kSaveSlotCount;
  io.started = io.wake != nullptr && thread_create(&io.worker, "SaveIO", 4);
  // The thread starts last, since the worker reads the ring, the data and the slots from its first
  // pass.
  if (io.started) thread_start(&io.worker, save_io_worker, reinterpret_cast<uintptr_t>(&io));
}

void save_io_poll() {
  plat::calllog_record("save_io_poll");
  SaveIo& io = g_save_io;
  for (u32 i = 0; i < io.slot_count; ++i) {
    SaveRequest* slot = &io.slots[i];
    if (slot->state == kSaveSlotFree || slot->state == kSaveSlotIdle) continue;
    // A slot with a result is not polled again. Auto-release changes only the state, so the owner
    // can still read result and status from the idle slot.
    if ((slot->result != 0 || save_io_poll_one(slot) != 0) && (slot->flags & kSaveRequestAutoRelease)) {
      slot->state = kSaveSlotIdle;
    }
  }
}

void save_io_stop() {
  plat::calllog_record("save_io_stop");
  SaveIo& io = g_save_io;
  if (io.started) {
    // Quit is set before the event, so a waiting worker wakes and sees it. The worker tests quit
    // only between messages: a running request is completed, but queued ones are dropped, so a
    // save that must land needs save_io_wait first.
    thread_atomic_store(&io.quit, 1u);
    SetEvent(io.wake);
    WaitForSingleObjectEx(io.worker.done_event, INFINITE, TRUE);
    thread_close(&io.worker);
  }
  // The event may be closed only now, after the worker has ended, because the worker waits on it.
  if (io.wake != nullptr) CloseHandle(io.wake);
  io.wake = nullptr;
  io.started = false;
  io.slot_count = 0;
}

