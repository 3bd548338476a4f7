// Image streaming: the streamer on the main thread and the "TexStr"
// worker's loop, joined by two single-producer single-consumer byte rings.
#include "engine/gfx/tex_stream.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/gfx/device.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/texture.h"
#include "platform/common/calllog.h"

// Loads textures on demand. The main thread locks a system-memory texture and posts a job pointing
// at its pixels; the worker decodes the highest-priority job into them and answers. The main
// thread, on its next pump, unlocks, uploads to a device texture and builds the entry to bind. The
// main thread owns groups, items and buffers, and the worker owns the job list while it runs.
// Start-up comes first, then starting a group, which lays out the queues and runs the worker;
// after that come requests and one frame call per frame, and finally release.
TexStreamer g_tex_stream;
CLSID g_tex_bmp_encoder;

namespace {

// Positions wrap by masking, so the ring size has to be a power of two, which the assertion below
// checks.
constexpr u32 kRingMask = kTexStreamRingBytes - 1;
static_assert((kTexStreamRingBytes & kRingMask) == 0);

struct ItemAnswer {
  u8 group;
  u8 zero;
  u16 item;
};
// The payload tables take their byte counts from these sizes, and messages are copied whole with
// memcpy, so both ends must agree on a layout without padding.
static_assert(sizeof(ItemAnswer) == 4);

struct PriorityUpdate {
  u8 group;
  u8 zero;
  u16 item;
  u32 priority;
};
static_assert(sizeof(PriorityUpdate) == 8);

// Payload bytes of each request code (0 to 7), and of each response code
// (0 to 3); -1 for codes that are never sent.
constexpr i32 kRequestPayload[8] = {-1, -1, 0, sizeof(PriorityUpdate), sizeof(TexStreamJob), sizeof(ItemAnswer), 1, 0};
// The worker answers with codes 0, 1 and 3 about one item, while code 2 carries no payload. Both
// tables must match what the senders pass, because the receiver finds the next message from these
// lengths alone.
constexpr i32 kResponsePayload[4] = {sizeof(ItemAnswer), sizeof(ItemAnswer), 0, sizeof(ItemAnswer)};

// Microseconds are rounded up to whole milliseconds, so a short wait does not become Sleep(0): 1
// gives 1 and 1500 gives 2.
u32 idle_ms() { return (g_tex_stream.idle_micros + 999) / 1000; }

// ---- Rings -------------------------------------------------------------------------------------

// Writes code and payload when both fit, then publishes them. Only the
// ring's one producer calls it.
bool ring_send(TexStreamRing* ring, u8 code, const void* payload, u32 length) {
  const u32 write = ring->positions.write;
  const u32 read = thread_ring_load_read(&ring->positions);
  // One byte stays unused so that equal positions can only mean empty. With read equal to write
  // the result is kRingMask, one less than the ring size; with write just behind read it is 0.
  const u32 room = (read - write - 1) & kRingMask;
  if (room < 1 + length) return false;
  u32 at = write;
  ring->data[at] = code;
  at = (at + 1) & kRingMask;
  const auto* p = static_cast<const u8*>(payload);
  for (u32 i = 0; i < length; ++i) {
    ring->data[at] = p[i];
    at = (at + 1) & kRingMask;
  }
  // The position moves once, after the code and payload are stored, so the consumer sees a whole
  // message or none. This is why ring_receive checks only for empty and not for a partial message.
  thread_ring_commit_write(&ring->positions, at);
  return true;
}

// Reads the next message (code and payload) and frees its bytes; false
// when the ring is empty. A code the table does not know empties the ring:
// nothing after it can be framed.
bool ring_receive(TexStreamRing* ring, const i32* payload_sizes, u32 codes, u8* code, u8* payload) {
  const u32 read = ring->positions.read;
  const u32 write = thread_ring_load_write(&ring->positions);
  if (read == write) return false;
  *code = ring->data[read];
  u32 at = (read + 1) & kRingMask;
  if (*code >= codes || payload_sizes[*code] < 0) {
    // Skips to the write position read above; messages published since then stay in the ring. The
    // caller gets true with code 0xFF, which matches no message it handles.
    thread_ring_commit_read(&ring->positions, write);
    *code = 0xFF;
    return true;
  }
  const u32 length = static_cast<u32>(payload_sizes[*code]);
  for (u32 i = 0; i < length; ++i) {
    payload[i] = ring->data[at];
    at = (at + 1) & kRingMask;
  }
  // The bytes are given back only after the copy, since the producer may overwrite them as soon as
  // the read position moves.
  thread_ring_commit_read(&ring->positions, at);
  return true;
}

// ---- Items and buffers -----------------------------------------------------------------------------

TexStreamGroup* group_at(u8 group) {
  // Checks the range only. A group on the free list is returned too, and callers that care test
  // its prev link for null.
  return group < g_tex_stream.group_capacity && g_tex_stream.groups != nullptr ? &g_tex_stream.groups[group]
                                                                                : nullptr;
}

// The item a slot id streams into, when it belongs to the group.
TexStreamItem* item_of_slot(u16 slot, u8 group, u16* index = nullptr) {
  // A slot maps to a group and an item index, and both are checked: a slot that has passed to
  // another group, or an index beyond the items added so far, gives null.
  const TexStreamer& s = g_tex_stream;
  if (slot >= kTexStreamSlotCount || s.slots == nullptr) return nullptr;
  const TexStreamSlot e = s.slots[slot];
  if (e.group != group) return nullptr;
  TexStreamGroup* g = group_at(group);
  if (g == nullptr || e.item >= g->item_count) return nullptr;
  if (index != nullptr) *index = e.item;
  return &g->items[e.item];
}

u32 item_format(const TexStreamItem& item) { return item.colour ? kTexStreamColourFormat : kTexStreamGreyFormat; }

u32 key_low(u64 key) { return static_cast<u32>(key); }
u32 key_high(u64 key) { return static_cast<u32>(key >> 32); }

// Unbinds the item's slot when it holds the item's entry.
void unbind_slot(TexStreamItem* item) {
  // The slot may hold some other entry by now, and that one must stay bound.
  if (tex_slot_entry(item->slot) == &item->entry) tex_slot_clear(item->slot);
}

// A loaded item's entry back into the request it was made from.
void restore_request(TexStreamItem* item) {
  // The entry is copied out and the request built in a local before the write, so the result holds
  // even if the two occupy the same storage. A later load reads its size, address modes and filter
  // from the request, so this must happen before a loaded item goes idle.
  const TextureEntry e = item->entry;
  TexStreamRequest r{};
  r.address_u = static_cast<u8>(e.sampler.word & kSamplerAddressUMask);
  r.address_v = static_cast<u8>((e.sampler.word >> kSamplerAddressVShift) & 7u);
  r.width = e.sampler.width;
  r.height = e.sampler.height;
  // Bit 31 of the filter word rides along, so a reload makes the same word.
  r.filter = ((e.sampler.word & kSamplerFilterMask) >> kSamplerFilterShift) | (e.sampler.word & kSamplerKeepBit);
  item->request = r;
}

// Drops a buffer's textures: the device texture given back, the
// system-memory one released (unlocked first while a job was writing it).
void buffer_drop_textures(TexStreamBuffer* b, bool locked) {
  // The caller says whether the lock is held: it is from tex_stream_item_start_load until the
  // answer is handled, so a loading item passes true and a loaded one false.
  if (b->system_texture != nullptr && locked) b->system_texture->UnlockRect(0);
  if (b->texture != nullptr) gfx_texture_release(b->texture);
  if (b->system_texture != nullptr) b->system_texture->Release();
  b->texture = nullptr;
  b->system_texture = nullptr;
}

// The free list is last in, first out. Each buffer put on it here has had its textures dropped, so
// a popped buffer starts empty.
void buffer_push_free(TexStreamGroup* g, TexStreamBuffer* b) {
  b->next = g->free_buffers;
  g->free_buffers = b;
}

TexStreamBuffer* buffer_pop_free(TexStreamGroup* g) {
  TexStreamBuffer* b = g->free_buffers;
  if (b != nullptr) {
    g->free_buffers = b->next;
    b->next = nullptr;
  }
  return b;
}

// A loading or loaded item back to idle: its buffer's textures dropped and
// the buffer back on the free list; a loaded item's request restored.
void item_unload(TexStreamGroup* g, TexStreamItem* item) {
  // The state is read before it changes, because it decides both whether there is an entry to undo
  // and whether the system texture is still locked. The failed and wanted fields are left for the
  // caller to settle.
  const bool loaded = item->state == kTexItemLoaded;
  if (loaded) {
    unbind_slot(item);
    restore_request(item);
  }
  if (item->buffer != nullptr) {
    buffer_drop_textures(item->buffer, item->state == kTexItemLoading);
    buffer_push_free(g, item->buffer);
  }
  item->buffer = nullptr;
  item->state = kTexItemIdle;
}

bool any_loading(const TexStreamGroup* g) {
  for (u16 i = 0; i < g->item_count; ++i) {
    if (g->items[i].state == kTexItemLoading) return true;
  }
  return false;
}

// Waits for room in the request ring, so the message is not lost while the worker is reading.
void post_item(u8 code, u8 group, u16 item) {
  const ItemAnswer m{group, 0, item};
  tex_stream_post_request(code, &m, sizeof(m), false);
}

void post_cancel_group(u8 group) { tex_stream_post_request(kTexReqCancelGroup, &group, 1, false); }

// Sent without waiting: with a full ring the update is dropped, and the job merely keeps its old
// place in the order.
void post_priority(u8 group, u16 item, u32 priority) {
  const PriorityUpdate m{group, 0, item, priority};
  tex_stream_post_request(kTexReqPriority, &m, sizeof(m), true);
}

// Waits until the worker thread has ended; the streamer is off then.
void wait_worker_end() {
  // The wait has no time limit, so a stop request must have been posted before this is called; the
  // worker's loop ends on nothing else.
  TexStreamer& s = g_tex_stream;
  if (s.worker.thread != nullptr && s.worker.has_run) WaitForSingleObject(s.worker.thread, INFINITE);
  s.state = kTexStreamOff;
}

// Before a group's textures go: no job of it may still be writing pixels.
void settle_group(u8 group, TexStreamGroup* g) {
  TexStreamer& s = g_tex_stream;
  // While the worker runs, queued jobs are cancelled and the loop pumps until the job being
  // decoded has answered as well. During a stop the thread is joined instead; its items may then
  // still be marked loading, and the caller unlocks their textures.
  if (!any_loading(g)) return;
  if (s.state == kTexStreamRunning) {
    post_cancel_group(group);
    while (any_loading(g)) {
      if (!tex_stream_pump_responses()) Sleep(idle_ms());
    }
  } else if (s.state == kTexStreamStopping) {
    wait_worker_end();
  }
}

// Takes a free buffer first, otherwise that of the longest-unused item that is neither loading nor
// wanted. Equal ages go to the lower index: with ages 4, 9 and 9 the second item loses its buffer.
// Null means that every buffer is in use, and the caller has to ask again later.
TexStreamBuffer* take_or_steal(TexStreamGroup* g, TexStreamItem* item) {
  TexStreamBuffer* b = buffer_pop_free(g);
  if (b != nullptr) return b;
  TexStreamItem* victim = nullptr;
  for (u16 i = 0; i < g->item_count; ++i) {
    TexStreamItem* v = &g->items[i];
    if (v->buffer == nullptr || v->state == kTexItemLoading || v->wanted != 0) continue;
    if (victim == nullptr || v->age > victim->age) victim = v;
  }
  return victim != nullptr ? tex_stream_take_buffer(victim, item) : nullptr;
}

}  // namespace

// ---- Start-up and queues ----------------------------------------------------------------------------

void tex_stream_start() {
  plat::calllog_record("tex_stream_start");
  TexStreamer& s = g_tex_stream;
  s = TexStreamer{};
  s.state = kTexStreamOff;
  s.group_capacity = kTexStreamGroupCapacity;
  s.job_capacity = kTexStreamJobCapacity;
  s.idle_micros = kTexStreamIdleMicros;
  thread_create(&s.worker, "TexStr", 2);
  s.groups = static_cast<TexStreamGroup*>(
      mem_up_take(&g_arena, sizeof(TexStreamGroup) * kTexStreamGroupCapacity, alignof(TexStreamGroup)));
  // Zeroing also leaves every prev link null, which is what marks a group as free.
  std::memset(s.groups, 0, sizeof(TexStreamGroup) * kTexStreamGroupCapacity);
  for (u8 i = 0; i < kTexStreamGroupCapacity; ++i) {
    s.groups[i].next = i + 1 < kTexStreamGroupCapacity ? &s.groups[i + 1] : nullptr;
  }
  s.free_groups = &s.groups[0];
  s.slots = static_cast<TexStreamSlot*>(mem_up_take(&g_arena, sizeof(TexStreamSlot) * kTexStreamSlotCount, 4));
  for (u32 i = 0; i < kTexStreamSlotCount; ++i) s.slots[i] = TexStreamSlot{kTexStreamNotStreamed, 0, 0};
  // The active list is a ring around this sentinel. Empty means it points at itself, so linking
  // and unlinking need no null checks.
  s.active.next = s.active.prev = &s.active;
  s.active_count = 0;
}

void tex_stream_teardown() {
  plat::calllog_record("tex_stream_teardown");
  TexStreamer& s = g_tex_stream;
  // A group still started at exit: its worker is stopped before the
  // handles go.
  if (s.state == kTexStreamRunning) {
    // The stop must be posted before the wait below, which would otherwise not return.
    tex_stream_post_request(kTexReqStop, nullptr, 0, false);
    s.state = kTexStreamStopping;
  }
  if (s.state == kTexStreamStopping) wait_worker_end();
  s.job_count = 0;
  thread_close(&s.worker);
}

u32 tex_stream_set_queues(void* buffer) {
  TexStreamer& s = g_tex_stream;
  auto* base = static_cast<u8*>(buffer);
  const uintptr_t at = reinterpret_cast<uintptr_t>(base);
  // Rounds up to 16 bytes: an address ending in 3 gives a gap of 13, an aligned one 0. The buffer
  // must hold the returned size, which includes the gap.
  const u32 gap = static_cast<u32>(((at + 15) & ~uintptr_t{15}) - at);
  // Under a running worker the queues in use stay where they are.
  if (s.state == kTexStreamOff) {
    // The job list comes first, then the request ring, then the response ring. Positions are reset
    // only here, with the worker off, because each side otherwise advances its own.
    u8* p = base + gap;
    s.jobs = reinterpret_cast<TexStreamJob*>(p);
    s.requests.data = p + kTexStreamJobCapacity * sizeof(TexStreamJob);
    s.responses.data = s.requests.data + kTexStreamRingBytes;
    s.job_count = 0;
    s.worker_stop = 0;
    s.idle_micros = kTexStreamIdleMicros;
    s.requests.positions = RingPositions{0, 0};
    s.responses.positions = RingPositions{0, 0};
  }
  gfx_device_hook_add(tex_stream_device_event, nullptr, 0);
  return kTexStreamQueueBytes + gap;
}

// ---- Groups and items ----------------------------------------------------------------------------------

u32 tex_stream_group_bytes(const TexStreamGroupDesc& desc) {
  // Each 7 is the most that aligning an array to 8 bytes can cost, so the size holds for memory at
  // any address. It has to stay in step with the layout in tex_stream_group_create.
  return 7 + static_cast<u32>(desc.item_capacity) * sizeof(TexStreamItem) + 7 +
         static_cast<u32>(desc.buffer_count) * sizeof(TexStreamBuffer);
}

i32 tex_stream_group_create(const TexStreamGroupDesc& desc, void* memory) {
  TexStreamer& s = g_tex_stream;
  TexStreamGroup* g = s.free_groups;
  if (g == nullptr || memory == nullptr) return -1;
  s.free_groups = g->next;
  // Linked in at the tail, just before the sentinel. From here on a non-null prev marks the group
  // as in use.
  g->prev = s.active.prev;
  g->next = &s.active;
  s.active.prev->next = g;
  s.active.prev = g;
  const uintptr_t items = (reinterpret_cast<uintptr_t>(memory) + 7) & ~uintptr_t{7};
  g->items = reinterpret_cast<TexStreamItem*>(items);
  const uintptr_t buffers = (items + desc.item_capacity * sizeof(TexStreamItem) + 7) & ~uintptr_t{7};
  g->buffers = reinterpret_cast<TexStreamBuffer*>(buffers);
  g->item_count = 0;
  g->item_capacity = desc.item_capacity;
  g->activity = kTexGroupNotStarted;
  g->user_word = desc.user_word;
  g->buffer_count = desc.buffer_count;
  g->free_buffers = nullptr;
  // Pushed from last to first, so that buffer 0 is the first one popped.
  for (u32 i = desc.buffer_count; i-- > 0;) {
    g->buffers[i] = TexStreamBuffer{nullptr, nullptr, nullptr};
    buffer_push_free(g, &g->buffers[i]);
  }
  return static_cast<i32>(g - s.groups);
}

TexStreamItem* tex_stream_item_add(const TexStreamItemDesc& desc, u16 slot, u8 group, u32 length) {
  TexStreamGroup* g = group_at(group);
  if (g == nullptr || g->item_count >= g->item_capacity || slot >= kTexStreamSlotCount) return nullptr;
  const u16 index = g->item_count++;
  TexStreamItem* item = &g->items[index];
  // Clears failed, wanted and buffer. Nothing else here clears failed, so an item that failed is
  // not tried again until it is added anew.
  std::memset(static_cast<void*>(item), 0, sizeof(*item));
  item->slot = slot;
  item->state = kTexItemIdle;
  // Starts at the top of the age range, as an item not yet asked for; tex_stream_item_require sets
  // it to 0.
  item->age = 255;
  item->colour = desc.colour;
  item->alpha = desc.alpha;
  item->length = length;
  item->request.address_u = desc.address_u;
  item->request.address_v = desc.address_v;
  item->request.width = desc.width;
  item->request.height = desc.height;
  item->request.filter = desc.filter;
  item->name_key = desc.name_key;
  // Points the slot at this item. Adding the same slot again redirects it to the newer item.
  g_tex_stream.slots[slot] = TexStreamSlot{group, 0, index};
  return item;
}

i32 tex_stream_group_start(void* queues, const TexStreamGroupDesc& desc, void* memory,
                           const TexStreamItemStart* items, u16 count) {
  TexStreamer& s = g_tex_stream;
  // These checks and the slot loop come before any state changes, so a refusal here leaves the
  // running groups and the queues untouched.
  if (s.free_groups == nullptr || count > desc.item_capacity || queues == nullptr) return -1;
  for (u16 i = 0; i < count; ++i) {
    if (items[i].slot >= kTexStreamSlotCount) return -1;
  }
  // A worker still finishing its last stop ends before the queues are
  // laid out again and a new one starts (a finished one is joined too, so
  // its last writes come before the new layout).
  if (s.active_count == 0 && s.worker.has_run) wait_worker_end();
  tex_stream_set_queues(queues);
  const i32 index = tex_stream_group_create(desc, memory);
  const u8 group = static_cast<u8>(index);
  for (u16 i = 0; i < count; ++i) {
    TexStreamItem* item = tex_stream_item_add(items[i].desc, items[i].slot, group, items[i].length);
    item->source = items[i].source;
    item->address = items[i].address;
    item->file_offset = items[i].file_offset;
  }
  s.groups[group].activity = kTexGroupActive;
  // The first active group starts the worker and later ones share it. The queues are in place by
  // now, and the state is set to running before the thread starts.
  if (s.active_count++ == 0) {
    s.state = kTexStreamRunning;
    thread_start(&s.worker, tex_stream_worker, 0);
    s.frame_counter = kTexStreamFirstFrame;
  }
  return index;
}

// ---- Requests ----------------------------------------------------------------------------------------

bool tex_stream_post_request(u8 code, const void* payload, u32 length, bool no_wait) {
  TexStreamer& s = g_tex_stream;
  if (s.requests.data == nullptr) return false;
  // Only the worker frees room in this ring, so a waiting post needs a worker that is still
  // reading requests. With no_wait a full ring returns false at once.
  while (!ring_send(&s.requests, code, payload, length)) {
    if (no_wait) return false;
    Sleep(idle_ms());
  }
  return true;
}

TexStreamBuffer* tex_stream_take_buffer(TexStreamItem* victim, const TexStreamItem* item) {
  TexStreamBuffer* b = victim->buffer;
  if (victim->state == kTexItemLoaded) {
    unbind_slot(victim);
    restore_request(victim);
  }
  // The victim gives up its buffer and goes idle, so it must load again when next asked for.
  // Callers pick victims that are not loading, whose texture would still be locked.
  victim->buffer = nullptr;
  victim->state = kTexItemIdle;
  if (b != nullptr && b->system_texture != nullptr) {
    D3DSURFACE_DESC d{};
    // Textures of the same size and format stay in the buffer and are refilled, which saves
    // creating them. Handing a 256x256 colour buffer to a 128x256 item drops them instead.
    const bool same = d3d_succeeded(b->system_texture->GetLevelDesc(0, &d)) && d.Width == item->request.width &&
                      d.Height == item->request.height && static_cast<u32>(d.Format) == item_format(*item);
    if (!same) buffer_drop_textures(b, false);
  }
  return b;
}

bool tex_stream_item_start_load(TexStreamItem* item, TexStreamBuffer* buffer, u8 group, u32 user_word, u16 index,
                                u32 priority) {
  item->state = kTexItemLoading;
  // Keeps the request alive for one frame call. If nobody asks again, the next call lowers it to 0
  // and the one after that posts a cancel.
  item->wanted = 1;
  item->buffer = buffer;
  IDirect3DDevice9* device = g_gfx.device;
  if (buffer->system_texture == nullptr && device != nullptr) {
    IDirect3DTexture9* t = nullptr;
    if (d3d_succeeded(device->CreateTexture(item->request.width, item->request.height, 1, 0,
                                            static_cast<D3DFORMAT>(item_format(*item)), D3DPOOL_SYSTEMMEM, &t,
                                            nullptr))) {
      buffer->system_texture = t;
    }
  }
  D3DLOCKED_RECT locked{};
  // The lock stays held while the worker decodes straight into these pixels, and ends when the
  // answer is handled. The pitch must be positive and fit in 16 bits because the job stores it as
  // a u16.
  if (buffer->system_texture == nullptr ||
      !d3d_succeeded(buffer->system_texture->LockRect(0, &locked, nullptr, 0)) || locked.Pitch <= 0 ||
      locked.Pitch > 0xFFFF) {
    // No texture to decode into: the item fails as a job would.
    TexStreamGroup* g = group_at(group);
    buffer_drop_textures(buffer, false);
    // The textures are dropped first, so the buffer goes back empty and another item can use it.
    if (g != nullptr) buffer_push_free(g, buffer);
    item->buffer = nullptr;
    item->state = kTexItemIdle;
    item->wanted = 0;
    item->failed = 1;
    return false;
  }
  TexStreamJob job{};
  job.group = group;
  job.source = item->source;
  job.item = index;
  job.colour = item->colour;
  job.alpha = item->alpha;
  job.width = item->request.width;
  job.height = item->request.height;
  job.pitch = static_cast<u16>(locked.Pitch);
  job.priority = priority;
  job.length = item->length;
  job.address = item->address;
  job.file_offset = item->file_offset;
  job.user_word = user_word;
  job.pixels = static_cast<u8*>(locked.pBits);
  // Waits for room instead of giving up: the item is already marked loading and would otherwise
  // stay so with no answer on its way.
  tex_stream_post_request(kTexReqLoad, &job, sizeof(job), false);
  return true;
}

// Returns true only when the item is loaded and its slot has an entry. Starting a load still
// returns false, so callers ask again each frame until it succeeds.
bool tex_stream_item_require(u16 slot, u8 group, bool urgent) {
  u16 index = 0;
  TexStreamItem* item = item_of_slot(slot, group, &index);
  if (item == nullptr) return false;
  TexStreamGroup* g = group_at(group);
  item->age = 0;
  switch (item->state) {
    case kTexItemLoaded:
      // Protects the buffer from being taken until three frame calls have passed without a new
      // request. The frame call also unbinds the slot, so this is where a texture still in use is
      // bound again.
      item->wanted = 3;
      if (tex_slot_entry(slot) == nullptr) tex_slot_bind(slot, &item->entry, key_low(item->name_key), key_high(item->name_key));
      return true;
    case kTexItemLoading:
      item->wanted = 1;
      // Raises the queued job to the current frame's priority. If the worker has already taken the
      // job, the update finds nothing and is ignored.
      if (urgent) post_priority(group, index, g_tex_stream.frame_counter);
      return false;
    default: break;
  }
  if (item->failed) return false;
  TexStreamBuffer* b = take_or_steal(g, item);
  if (b == nullptr) return false;
  // The frame counter serves as the priority, so items required in later frames are decoded before
  // older requests.
  tex_stream_item_start_load(item, b, group, g->user_word, index, g_tex_stream.frame_counter);
  return false;
}

void tex_stream_group_request(u8 group, const u16* slots, u16 count) {
  TexStreamGroup* g = group_at(group);
  if (g == nullptr || g->item_count == 0) return;
  const u32 counter = g_tex_stream.frame_counter;
  ScratchScope scratch;
  auto* position = static_cast<u16*>(mem_scratch_take(&g_arena, sizeof(u16) * g->item_count, 2));
  for (u16 i = 0; i < g->item_count; ++i) position[i] = kTexStreamUnlisted;
  // Walks backwards so that for a slot listed twice the lower position is written last and stays.
  for (u16 p = count; p-- > 0;) {
    u16 index = 0;
    if (item_of_slot(slots[p], group, &index) != nullptr) position[index] = p;
  }
  bool loading = false;
  TexStreamItem* idle = nullptr;
  u16 idle_index = 0;
  for (u16 p = 0; p < count; ++p) {
    u16 index = 0;
    TexStreamItem* item = item_of_slot(slots[p], group, &index);
    if (item == nullptr || position[index] != p) continue;  // listed twice: the first place counts
    if (item->state == kTexItemLoading) {
      item->wanted = 1;
      loading = true;
      // Raised only when the list places it above where its job stands.
      if (counter - p - 1u > counter - item->age) post_priority(group, index, counter - p - 1u);
    } else if (item->state == kTexItemIdle && !item->failed && idle == nullptr) {
      // Keeps the first idle item in list order, which is the one the caller wants most.
      idle = item;
      idle_index = index;
    }
  }
  // A listed item that is already loading holds back a new start, so this call has at most one
  // listed load under way at a time.
  if (loading || idle == nullptr) return;
  const u16 idle_position = position[idle_index];
  TexStreamBuffer* b = buffer_pop_free(g);
  if (b == nullptr) {
    TexStreamItem* victim = nullptr;
    u16 victim_index = 0;
    for (u16 i = 0; i < g->item_count; ++i) {
      TexStreamItem* v = &g->items[i];
      // A victim must stand further down the list than the item being loaded; the furthest wins,
      // then the oldest. With the idle item at 2 and candidates at 1, 4 and 6, the one at 1 is
      // spared and the one at 6 gives up its buffer.
      if (v->buffer == nullptr || v->state == kTexItemLoading || v->wanted != 0) continue;
      if (position[i] <= idle_position) continue;
      if (victim == nullptr || position[i] > position[victim_index] ||
          (position[i] == position[victim_index] && v->age > victim->age)) {
        victim = v;
        victim_index = i;
      }
    }
    if (victim == nullptr) return;
    b = tex_stream_take_buffer(victim, idle);
  }
  // Earlier places get higher priority, and all rank below an item required this frame: at counter
  // 100, place 0 gives 99 and place 2 gives 97, against 100.
  tex_stream_item_start_load(idle, b, group, g->user_word, idle_index, counter - idle_position - 1u);
}

bool tex_stream_wait_items(u16 count, u8 group, const u16* slots) {
  // Only the first round is urgent, so priorities are raised once and not on each pass. The frame
  // call does not run in here, so loaded items stay wanted and keep their buffers; the group must
  // have enough buffers for all the listed items at once. A count of 0 returns true immediately.
  for (bool urgent = true;; urgent = false) {
    bool done = true;
    bool all_loaded = true;
    for (u16 i = 0; i < count; ++i) {
      // Asking again each round also starts items that found no buffer in an earlier one.
      if (tex_stream_item_require(slots[i], group, urgent)) continue;
      const TexStreamItem* item = item_of_slot(slots[i], group);
      // Items that cannot load (failed, or not of this group) end the wait too.
      if (item == nullptr || (item->failed && item->state == kTexItemIdle)) {
        all_loaded = false;
      } else {
        done = false;
      }
    }
    if (done) return all_loaded;
    if (!tex_stream_pump_responses()) Sleep(idle_ms());
  }
}

bool tex_stream_group_busy(u8 group) {
  const TexStreamGroup* g = group_at(group);
  if (g == nullptr) return false;
  for (u16 i = 0; i < g->item_count; ++i) {
    // A wanted count that has not run out counts as busy too, so a group stays busy for a few
    // frames after its last use.
    if (g->items[i].state == kTexItemLoading || g->items[i].wanted != 0) return true;
  }
  return false;
}

// Passing true suspends. Loaded items keep their buffers and are only unbound, while queued loads
// are cancelled; their items go idle as later pumps read the answers.
void tex_stream_group_set_active(u8 group, bool suspend) {
  TexStreamGroup* g = group_at(group);
  if (g == nullptr) return;
  if (!suspend) {
    g->activity = kTexGroupActive;
    return;
  }
  if (g->activity != kTexGroupActive) return;
  for (u16 i = 0; i < g->item_count; ++i) {
    if (g->items[i].state == kTexItemLoaded) unbind_slot(&g->items[i]);
  }
  post_cancel_group(group);
  g->activity = kTexGroupSuspended;
}

void tex_stream_group_end_use(u8 group) {
  TexStreamer& s = g_tex_stream;
  TexStreamGroup* g = group_at(group);
  if (g == nullptr || g->activity == kTexGroupNotStarted) return;
  // The last active group stops the worker. The check above makes a second call for the same group
  // return early, so the count drops once per start.
  if (s.active_count-- == 1) {
    tex_stream_post_request(kTexReqStop, nullptr, 0, false);
    s.state = kTexStreamStopping;
  }
  g->activity = kTexGroupNotStarted;
}

void tex_stream_group_release(u8 group) {
  TexStreamer& s = g_tex_stream;
  TexStreamGroup* g = group_at(group);
  if (g == nullptr) return;
  if (g->activity != kTexGroupNotStarted) {
    if (g->activity == kTexGroupActive) tex_stream_group_set_active(group, true);
    // Answers come only from the running worker, so loading items are settled before the stop
    // below. A job already being decoded cannot be cancelled and arrives as loaded or failed. The
    // first pass pumps without sleeping.
    for (u32 pass = 0; any_loading(g); ++pass) {
      if (pass > 0) Sleep(idle_ms());
      tex_stream_pump_responses();
    }
    tex_stream_group_end_use(group);
  }
  // With no group left, the thread is joined before the textures go.
  if (s.active_count == 0 && s.state != kTexStreamOff) wait_worker_end();
  tex_stream_group_free_slots(group);
}

void tex_stream_group_free_slots(u8 group) {
  TexStreamer& s = g_tex_stream;
  TexStreamGroup* g = group_at(group);
  // A null prev means the group is already on the free list, so releasing it twice does nothing
  // the second time.
  if (g == nullptr || g->prev == nullptr) return;
  settle_group(group, g);
  for (u16 i = 0; i < g->item_count; ++i) {
    TexStreamItem* item = &g->items[i];
    if (item->slot < kTexStreamSlotCount) s.slots[item->slot].group = kTexStreamNotStreamed;
    if (item->state == kTexItemLoaded) unbind_slot(item);
    // After a stop, an item can still be marked loading with its texture locked, because its
    // answer was never pumped. Free buffers hold no textures, so walking the items reaches the
    // ones that remain.
    if (item->state != kTexItemIdle && item->buffer != nullptr) {
      buffer_drop_textures(item->buffer, item->state == kTexItemLoading);
    }
    item->buffer = nullptr;
    item->state = kTexItemIdle;
  }
  // The sentinel guarantees both neighbours. Clearing prev marks the group free, so late answers
  // naming it are ignored.
  g->prev->next = g->next;
  g->next->prev = g->prev;
  g->prev = nullptr;
  g->user_word = 0;
  g->item_count = 0;
  g->activity = kTexGroupNotStarted;
  g->free_buffers = nullptr;
  g->next = s.free_groups;
  s.free_groups = g;
  // The free list's last group links to null; a freed group is told apart
  // from an active one by its null previous link.
}

// ---- Frame and answers ---------------------------------------------------------------------------------

void tex_stream_frame() {
  plat::calllog_record("tex_stream_frame");
  TexStreamer& s = g_tex_stream;
  if (s.state != kTexStreamRunning) {
    // Notices the end of a stopping worker without blocking the frame.
    if (s.state == kTexStreamStopping && thread_atomic_load_u8(&s.worker.busy) == 0) s.state = kTexStreamOff;
    return;
  }
  // Answers are taken first, so an item that has just finished is not sent a cancel below.
  tex_stream_pump_responses();
  ++s.frame_counter;
  for (TexStreamGroup* g = s.active.next; g != &s.active; g = g->next) {
    const u8 group = static_cast<u8>(g - s.groups);
    for (u16 i = 0; i < g->item_count; ++i) {
      TexStreamItem* item = &g->items[i];
      // Bindings last one frame: whatever is still needed must be required again after this call.
      if (item->state == kTexItemLoaded) unbind_slot(item);
      if (item->wanted != 0) {
        --item->wanted;
      } else if (item->state == kTexItemLoading) {
        // Reached when nobody renewed the request. It is sent on each frame until an answer comes;
        // a repeat finds no job in the worker's list and is ignored.
        post_item(kTexReqCancel, group, i);
      }
      // Stops at 255, so long-unused items tie instead of wrapping round to look recent.
      if (item->age < 255) ++item->age;
    }
  }
}

namespace {

void answer_loaded(TexStreamGroup* g, TexStreamItem* item) {
  TexStreamBuffer* b = item->buffer;
  // Copied before the entry is written, since the entry is built from it and the two may occupy
  // the same storage.
  const TexStreamRequest r = item->request;
  const u32 format = item_format(*item);
  // Direct3D needs the texture unlocked before it can be copied to the device.
  b->system_texture->UnlockRect(0);
  // A buffer taken over with matching textures refills its device texture in place; otherwise a
  // new one is made from the system copy.
  if (b->texture != nullptr && b->texture->head.texture != nullptr) {
    g_gfx.device->UpdateTexture(b->system_texture, b->texture->head.texture);
    b->texture->head.stage = kNoStage;
  } else {
    if (b->texture != nullptr) gfx_texture_release(b->texture);
    b->texture = tex_create_from_texture(TextureDescription{r.width, r.height, 1, 0, format}, b->system_texture);
  }
  if (b->texture == nullptr) {
    // The device refused the texture: the item fails as a job would.
    buffer_drop_textures(b, false);
    buffer_push_free(g, b);
    item->buffer = nullptr;
    item->state = kTexItemIdle;
    item->wanted = 0;
    item->failed = 1;
    return;
  }
  TextureEntry e{};
  e.marker = 0xFFFF;
  e.slot = kNoSlot;
  e.texture = ArenaRef<TextureHead>::of(&b->texture->head);
  e.sampler = SamplerWord{0, 0, r.width, r.height, 1, format};
  // Packs the request into the sampler word, masking each field to its width; restore_request
  // unpacks the same fields. The keep bit is carried over unshifted, while only the low six bits
  // of the filter are shifted into place.
  e.sampler.word = (r.address_u & 7u) | (r.address_v & 7u) << kSamplerAddressVShift |
                   (r.filter & 63u) << kSamplerFilterShift | 1u << kSamplerAnisotropyShift |
                   1u << kSamplerTypeShift | 1u << kSamplerLevelsShift | (r.filter & kSamplerKeepBit);
  item->entry = e;
  item->state = kTexItemLoaded;
}

}  // namespace

bool tex_stream_pump_responses() {
  TexStreamer& s = g_tex_stream;
  if (s.responses.data == nullptr) return false;
  bool any = false;
  u8 code = 0;
  u8 payload[sizeof(ItemAnswer)];
  while (ring_receive(&s.responses, kResponsePayload, 4, &code, payload)) {
    any = true;
    // Skips a flush answer and the 0xFF code, neither of which names an item.
    if (code != kTexRespLoaded && code != kTexRespCancelled && code != kTexRespFailed) continue;
    ItemAnswer a;
    std::memcpy(&a, payload, sizeof(a));
    TexStreamGroup* g = group_at(a.group);
    // The group may have been freed since the job was posted; its number alone does not prove that
    // it is in use.
    if (g == nullptr || g->prev == nullptr || a.item >= g->item_count) continue;
    TexStreamItem* item = &g->items[a.item];
    // Only a loading item with a buffer can accept an answer, so one that arrives after the item
    // was unloaded changes nothing.
    if (item->state != kTexItemLoading || item->buffer == nullptr) continue;
    if (code == kTexRespLoaded) {
      answer_loaded(g, item);
    } else {
      // The item is still marked loading, so this also unlocks the texture. After a cancel the
      // item may be asked for again; after a failure it is marked so that it is not.
      item_unload(g, item);
      if (code == kTexRespFailed) {
        item->failed = 1;
        item->wanted = 0;
      }
    }
  }
  return any;
}

void tex_stream_device_event(u32 event, void*) {
  TexStreamer& s = g_tex_stream;
  // Only a running worker can answer the flush, and the loop below has no other way out.
  if (event != kDeviceEventLosing || s.state != kTexStreamRunning) return;
  // Once the flush is answered, the worker has emptied its job list and is not decoding, so locked
  // pixels can be given up.
  tex_stream_post_request(kTexReqFlush, nullptr, 0, false);
  // Answers before the flush are stale: every buffer is dropped below.
  u8 code = 0;
  u8 payload[sizeof(ItemAnswer)];
  for (;;) {
    if (!ring_receive(&s.responses, kResponsePayload, 4, &code, payload)) {
      Sleep(idle_ms());
      continue;
    }
    if (code == kTexRespFlushed) break;
  }
  // Direct3D 9 cannot reset a device while default-pool textures exist, and UpdateTexture writes
  // into that pool. Every item goes idle with its request restored, and loads again when next
  // required.
  for (TexStreamGroup* g = s.active.next; g != &s.active; g = g->next) {
    for (u16 i = 0; i < g->item_count; ++i) {
      TexStreamItem* item = &g->items[i];
      if (item->state == kTexItemLoading || item->state == kTexItemLoaded) item_unload(g, item);
    }
  }
}

// ---- Worker -------------------------------------------------------------------------------------------

namespace {

void job_remove(u8 index) {
  TexStreamer& s = g_tex_stream;
  // The last job fills the gap, so the list order changes; this is fine because the worker scans
  // the whole list for the highest priority.
  s.jobs[index] = s.jobs[s.job_count - 1];
  --s.job_count;
}

i32 job_find(u8 group, u16 item) {
  const TexStreamer& s = g_tex_stream;
  for (u8 i = 0; i < s.job_count; ++i) {
    if (s.jobs[i].group == group && s.jobs[i].item == item) return i;
  }
  return -1;
}

}  // namespace

bool tex_stream_post_response(u8 code, const void* payload, u32 length) {
  TexStreamer& s = g_tex_stream;
  for (;;) {
    // Gives up once a stop has been read, even if there is room, since the loop is about to end.
    if (s.worker_stop) return false;
    if (ring_send(&s.responses, code, payload, length)) return true;
    // Requests are read while the response ring is full because the main thread may itself be
    // waiting for room in the request ring; if the worker only waited here, neither side would
    // move.
    const u8 pumped = tex_stream_worker_pump_requests();
    if (pumped == 2) return false;
    if (pumped == 1) Sleep(1);
  }
}

// Handles requests until the ring is empty. Returns 0 when there were none, 1 when some were
// handled and 2 once a stop is read. It and tex_stream_post_response call each other, so the job
// list can change during any answer.
u8 tex_stream_worker_pump_requests() {
  TexStreamer& s = g_tex_stream;
  u8 result = 0;
  u8 code = 0;
  alignas(8) u8 payload[sizeof(TexStreamJob)];
  for (;;) {
    if (s.worker_stop) return 2;
    if (!ring_receive(&s.requests, kRequestPayload, 8, &code, payload)) return result;
    result = 1;
    switch (code) {
      case kTexReqStop: s.worker_stop = 1; return 2;
      case kTexReqPriority: {
        PriorityUpdate m;
        std::memcpy(&m, payload, sizeof(m));
        const i32 at = job_find(m.group, m.item);
        // The job may already be decoded or cancelled, in which case the update is dropped.
        if (at >= 0) s.jobs[at].priority = m.priority;
        break;
      }
      case kTexReqLoad: {
        TexStreamJob job;
        std::memcpy(&job, payload, sizeof(job));
        if (s.job_count < s.job_capacity) {
          s.jobs[s.job_count++] = job;
        } else {
          // No room in the list: the load is answered as cancelled, so the
          // item goes idle and may be asked for again.
          const ItemAnswer a{job.group, 0, job.item};
          if (!tex_stream_post_response(kTexRespCancelled, &a, sizeof(a))) return 2;
        }
        break;
      }
      case kTexReqCancel: {
        ItemAnswer a;
        std::memcpy(&a, payload, sizeof(a));
        const i32 at = job_find(a.group, a.item);
        if (at < 0) break;
        // Removed before answering, because the answer may pump more requests, which could move
        // the job to another index.
        job_remove(static_cast<u8>(at));
        if (!tex_stream_post_response(kTexRespCancelled, &a, sizeof(a))) return 2;
        break;
      }
      case kTexReqCancelGroup: {
        // Taken out first: answering may pump requests that change the list.
        ItemAnswer taken[kTexStreamJobCapacity];
        u8 n = 0;
        // The index stays put after a removal, since the last job has just moved there. Cancelling
        // group A in A1, B, A2 leaves A2, B, then B.
        for (u8 i = 0; i < s.job_count;) {
          if (s.jobs[i].group == payload[0]) {
            taken[n++] = ItemAnswer{s.jobs[i].group, 0, s.jobs[i].item};
            job_remove(i);
          } else {
            ++i;
          }
        }
        for (u8 i = 0; i < n; ++i) {
          if (!tex_stream_post_response(kTexRespCancelled, &taken[i], sizeof(taken[i]))) return 2;
        }
        break;
      }
      case kTexReqFlush:
        // Jobs are dropped without separate answers; the main thread unloads their items itself
        // once it sees the flush answered.
        s.job_count = 0;
        if (!tex_stream_post_response(kTexRespFlushed, nullptr, 0)) return 2;
        break;
      default: break;
    }
  }
}

// Decodes at most one job per turn, so cancels and new priorities are read between jobs. Returns 0
// when there was nothing to decode, 1 after an answered job and 2 to end the loop.
u8 tex_stream_worker_turn() {
  TexStreamer& s = g_tex_stream;
  const u8 pumped = tex_stream_worker_pump_requests();
  if (pumped == 2) return 2;
  if (s.job_count == 0) {
    if (pumped == 0) Sleep(1);
    return 0;
  }
  u8 best = 0;
  for (u8 i = 1; i < s.job_count; ++i) {
    if (s.jobs[i].priority > s.jobs[best].priority) best = i;
  }
  // Copied out, because the list entry is removed and overwritten before the answer is built.
  const TexStreamJob job = s.jobs[best];
  const bool loaded = tex_stream_decode_job(job);
  // Out of the list before the answer: a cancel read while answering finds
  // nothing, so each job gets exactly one answer.
  job_remove(best);
  const ItemAnswer a{job.group, 0, job.item};
  return tex_stream_post_response(loaded ? kTexRespLoaded : kTexRespFailed, &a, sizeof(a)) ? 1 : 2;
}

void tex_stream_worker(WorkerThread*) {
  // A restarted worker would otherwise still see the stop flag of its previous run and end at
  // once.
  g_tex_stream.worker_stop = 0;
  while (tex_stream_worker_turn() != 2) {
  }
}
