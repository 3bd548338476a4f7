#pragma once
// The save-storage worker ("SaveIO") and the save CRC.
//
// The main thread submits requests on a request slot and polls the slot
// once a frame; the worker makes the storefront's cloud calls. A read's
// verify callback runs on the main thread when the poll sees the read
// done. The worker writes its status and byte count first and the
// completion last; the main thread reads the completion first.
#include "engine/core/types.h"

using SaveVerify = bool (*)(void* buffer, i32 bytes, uintptr_t user);

constexpr u8 kSaveSlotFree = 255;
constexpr u8 kSaveSlotIdle = 0;
constexpr u8 kSaveSlotWrite = 1;
constexpr u8 kSaveSlotRead = 2;
// Flags: the per-frame poll hands a finished slot back to idle; a write
// first copies the stored file, as it stands, to the kept-aside name.
constexpr u8 kSaveRequestAutoRelease = 0x10;
constexpr u8 kSaveRequestKeepAside = 0x01;
// Worker statuses.
constexpr u8 kSaveStatusDone = 255;
constexpr u8 kSaveStatusNoFile = 2;
constexpr u8 kSaveStatusUnreadable = 3;
constexpr u8 kSaveStatusWriteFailed = 5;

struct SaveRequest {
  u8 state;  // 255 free, 0 idle, 1 write submitted, 2 read submitted
  u8 name_length;
  char name[12];
  i8 result;  // main thread: 0 none yet, 1 done, 2 failed
  u8 status;
  u8 flags;
  u8 worker_status;  // worker: 255 done, 2 no file, 3 wrong size or unreadable, 5 write failed
  i8 completion;     // worker: -1 in progress, 1 done, 2 failed
  u8 write_fault;    // worker, a failed write: kSaveWriteFault*
  i32 bytes_read;
  i32 stored_size;   // worker, a read: the stored file's size (0 empty or none)
  void* buffer;
  i32 size;      // bytes to write, or the largest size a read accepts
  i32 smallest;  // the smallest size a read accepts
  SaveVerify verify;
  uintptr_t user;
  // The worker's copy buffer for keeping a rejected file aside.
  u8* aside;
  i32 aside_capacity;
  // Worker, a write that kept a file aside: the bytes copied (-1: there was
  // no file left to keep) and the stored file's size.
  i32 aside_bytes;
  i32 aside_of;
};

// Why a write failed: the rejected file could not be copied aside first,
// or the storage refused every try.
constexpr u8 kSaveWriteFaultAside = 1;
constexpr u8 kSaveWriteFaultRefused = 2;
constexpr i32 kSaveWriteTries = 3;

// The stored file's name and the name a rejected file is kept aside under.
inline constexpr char kSaveFileName[] = "SAVE01.SAV";
inline constexpr char kSaveAsideName[] = "SAVE01.SAV.bad";
// The most of a rejected file that is kept aside: a larger one keeps its
// first bytes, so that no stored file, whatever its size, blocks saving.
constexpr i32 kSaveAsideBytes = 32768;

// The storage calls. Unset: the storefront's cloud files. `exists` tells an
// empty stored file from none (null: a size of 0 is no file).
struct SaveStorageOps {
  bool (*write)(const char* name, const void* data, i32 bytes);
  i32 (*read)(const char* name, void* data, i32 bytes);
  i32 (*size)(const char* name);
  bool (*exists)(const char* name);
};
// Tests put a fake store in; null puts the storefront back. Only while the
// worker is stopped.
void save_io_set_storage(const SaveStorageOps* ops);

// The first free slot, idle, named "SAVE01.SAV"; null when none is free.
SaveRequest* save_request_alloc();
// At shut-down: the slot back to free.
void save_request_release(SaveRequest* slot);
void save_io_submit_write(SaveRequest* slot, void* buffer, i32 size, u8 flags);
void save_io_submit_read(SaveRequest* slot, void* buffer, i32 smallest, i32 largest, u8 flags, SaveVerify verify,
                         uintptr_t user);
// Posts {operation, slot index}; sleeps 1 ms and retries while the ring is
// full.
void save_io_post(u8 operation, u8 slot_index);
// Main thread: 0 while the worker is busy, else the result (1 done, 2
// failed), after the verify callback of a read.
i8 save_io_poll_one(SaveRequest* slot);
// Polls until the slot has a result, sleeping 1 ms between tries.
i8 save_io_wait(SaveRequest* slot);

// The CRC-32 of a save image of `size` bytes: bytes 0-1951, four zero
// bytes in place of the CRC word, then bytes 1956 to the end.
u32 save_crc(const void* image, u32 size);
// The CRC step (MSB first, no reflection, no final XOR): byte steps up to
// a 4-byte boundary, then words, then the tail; equal to the byte rule.
u32 save_crc32_update(u32 crc, u32 length, const void* data);

// What the worker did, for tests and the exit line.
struct SaveIoCounts {
  u32 writes, reads, sizes;  // storage calls
  u32 ring_full_sleeps;
  u32 sleeps;                // the worker's sleeps after short reads
  u32 sleep_ms[16];          // their lengths in order (the first 16)
};
SaveIoCounts save_io_counts();
void save_io_counts_reset();
