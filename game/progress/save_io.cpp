// The save-storage worker ("SaveIO"): the main thread posts two-byte
// request messages {operation, slot} into a byte ring and polls the request
// slots each frame. The storage calls themselves come with the save image;
// until then the worker consumes messages and nothing submits any.
#include <atomic>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/core/arena.h"
#include "engine/core/thread.h"
#include "game/progress/storefront.h"
#include "platform/common/calllog.h"

namespace {

constexpr u32 kSaveRingSize = 128;
constexpr u32 kSaveSlotCount = 1;
constexpr u8 kSlotFree = 255;
constexpr u8 kSlotIdle = 0;
constexpr u8 kSlotAutoRelease = 0x10;

struct SaveRequest {
  u8 state;  // 255 free, 0 idle, 1 write submitted, 2 read submitted
  u8 name_length;
  char name[12];
  i8 result;  // main thread: 0 none yet, 1 done, 2 failed
  u8 status;
  u8 flags;
  u8 worker_status;  // worker: 255 done, 2 no file, 3 wrong size or unreadable, 5 write failed
  i8 completion;     // worker: -1 in progress, 1 done, 2 failed
  i32 bytes_read;
  void* buffer;
  i32 size;
  i32 smallest;
  bool (*verify)(void* buffer, i32 bytes, uintptr_t user);
  uintptr_t user;
};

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

void save_io_worker(WorkerThread* self) {
  SaveIo* io = reinterpret_cast<SaveIo*>(self->argument);
  bool handled = true;  // the first pass does not wait
  for (;;) {
    if (thread_atomic_load(&io->quit) != 0) return;
    if (!handled) WaitForSingleObjectEx(io->wake, INFINITE, TRUE);
    handled = false;
    const u32 read = io->ring.read;
    const u32 write = thread_ring_load_write(&io->ring);
    if (read == write) continue;
    u8 message[2];
    message[0] = io->data[read];
    message[1] = io->data[(read + 1) & io->mask];
    thread_ring_commit_read(&io->ring, (read + 2) & io->mask);
    (void)message;  // the storage calls come with the save image
    handled = true;
  }
}

// The slot's result once the worker has finished it, else 0; a read's
// verify callback runs here, on the main thread.
i8 save_io_poll_one(SaveRequest* slot) {
  const i8 completion = static_cast<i8>(std::atomic_ref<i8>(slot->completion).load(std::memory_order_acquire));
  if (completion == -1) return 0;
  i8 result = completion;
  u8 status = slot->worker_status;
  if (slot->state == 2 && result == 1 && slot->verify != nullptr &&
      !slot->verify(slot->buffer, slot->bytes_read, slot->user)) {
    result = 2;
    status = 3;
  }
  slot->result = result;
  slot->status = status;
  return result;
}

}  // namespace

void save_io_start() {
  plat::calllog_record("save_io_start");
  SaveIo& io = g_save_io;
  io.data = static_cast<u8*>(mem_up_take(&g_arena, kSaveRingSize, 16));
  io.mask = kSaveRingSize - 1;
  io.quit = 0;
  io.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  io.ring = RingPositions{0, 0};
  io.started = io.wake != nullptr && thread_create(&io.worker, "SaveIO", 4);
  if (io.started) thread_start(&io.worker, save_io_worker, reinterpret_cast<uintptr_t>(&io));
  // The request slots: the save image takes the only one at start-up.
  io.slots = static_cast<SaveRequest*>(mem_up_take(&g_arena, sizeof(SaveRequest) * kSaveSlotCount, 4));
  for (u32 i = 0; i < kSaveSlotCount; ++i) {
    std::memset(&io.slots[i], 0, sizeof(SaveRequest));
    io.slots[i].state = kSlotFree;
    io.slots[i].completion = -1;
  }
  io.slot_count = kSaveSlotCount;
}

void save_io_poll() {
  plat::calllog_record("save_io_poll");
  SaveIo& io = g_save_io;
  for (u32 i = 0; i < io.slot_count; ++i) {
    SaveRequest* slot = &io.slots[i];
    if (slot->state == kSlotFree || slot->state == kSlotIdle) continue;
    if ((slot->result != 0 || save_io_poll_one(slot) != 0) && (slot->flags & kSlotAutoRelease)) {
      slot->state = kSlotIdle;
    }
  }
}

void save_io_stop() {
  plat::calllog_record("save_io_stop");
  SaveIo& io = g_save_io;
  if (io.started) {
    thread_atomic_store(&io.quit, 1u);
    SetEvent(io.wake);
    WaitForSingleObjectEx(io.worker.done_event, INFINITE, TRUE);
    thread_close(&io.worker);
  }
  if (io.wake != nullptr) CloseHandle(io.wake);
  io.wake = nullptr;
  io.started = false;
  io.slot_count = 0;
}

// Without a save image there are no volume steps to apply.
bool save_volume_steps(u8*, u8*) { return false; }

void save_apply_volumes(f32 first, f32 second) {
  u8 music = kVolumeStepFull;
  u8 effects = kVolumeStepFull;
  if (!save_volume_steps(&music, &effects)) {
    music = kVolumeStepFull;
    effects = kVolumeStepFull;
  }
  const f32 m = cue_volume_step_gain(music);
  const f32 e = cue_volume_step_gain(effects);
  cue_group_set_volume(0, e * first);
  cue_group_set_volume(1, e * first);
  cue_group_set_volume(2, m * second);
  cue_group_set_volume(3, e);
  cue_group_set_volume(4, m);
}
