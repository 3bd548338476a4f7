#pragma once
// Image streaming: large interface images decoded off the main thread into
// texture slots, frame by frame, as menu code asks for them.
//
// Menu code declares its images in up to four groups, each image an item
// bound to a texture slot id, then asks for the ones it draws each frame.
// The streamer (main thread) keeps a few texture buffers per group, posts a
// decode job for each image it starts to load to the "TexStr" worker
// through a request ring, takes the answers from a response ring, copies
// each decoded image into a device texture and binds it to its slot only in
// the frames in which it is asked for. Images nobody asks for lose their
// buffers to newer requests, oldest first.
//
// The one rule for callers: every job posted gets exactly one answer
// (loaded, cancelled, failed, or the flush that drops it), so waits end;
// an item whose image cannot be decoded is marked failed and is not loaded
// again until its group is freed. The worker never calls the device.
#include "engine/core/thread.h"
#include "engine/core/types.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/state.h"
#include "platform/image/gdiplus.h"

constexpr u8 kTexStreamGroupCapacity = 4;
constexpr u8 kTexStreamJobCapacity = 16;
constexpr u32 kTexStreamRingBytes = 1024;  // each ring; holds at most 1023
constexpr u32 kTexStreamIdleMicros = 1000;
constexpr u32 kTexStreamFirstFrame = 1025;
constexpr u32 kTexStreamSlotCount = 2048;
constexpr u8 kTexStreamNotStreamed = 255;
constexpr u16 kTexStreamUnlisted = 65535;

// Streamer states.
constexpr u8 kTexStreamOff = 0;
constexpr u8 kTexStreamRunning = 1;
constexpr u8 kTexStreamStopping = 2;  // stop posted, worker not yet finished

// Item states.
constexpr u8 kTexItemIdle = 0;
constexpr u8 kTexItemLoading = 1;
constexpr u8 kTexItemLoaded = 2;

// Group activity.
constexpr u8 kTexGroupNotStarted = 0;
constexpr u8 kTexGroupActive = 1;
constexpr u8 kTexGroupSuspended = 2;

// Request codes (main thread to worker), each followed by its payload.
constexpr u8 kTexReqStop = 2;         // none
constexpr u8 kTexReqPriority = 3;     // u8 group, u8 0, u16 item, u32 priority
constexpr u8 kTexReqLoad = 4;         // the job
constexpr u8 kTexReqCancel = 5;       // u8 group, u8 0, u16 item
constexpr u8 kTexReqCancelGroup = 6;  // u8 group
constexpr u8 kTexReqFlush = 7;        // none

// Response codes (worker to main thread).
constexpr u8 kTexRespLoaded = 0;     // u8 group, u8 0, u16 item
constexpr u8 kTexRespCancelled = 1;  // u8 group, u8 0, u16 item
constexpr u8 kTexRespFlushed = 2;    // none
constexpr u8 kTexRespFailed = 3;     // u8 group, u8 0, u16 item: the image could not be made

// Item sources.
constexpr u8 kTexSourceFile = 0;    // a virtual path; a window of the file when the length is not 0
constexpr u8 kTexSourceMemory = 1;  // a block of memory

// Texture formats of the system-memory textures.
constexpr u32 kTexStreamColourFormat = 21;  // A8R8G8B8
constexpr u32 kTexStreamGreyFormat = 50;    // L8

// Sampler-word fields the streamer writes into a loaded item's entry.
constexpr u32 kSamplerAddressUMask = 7u;
constexpr u32 kSamplerAddressVShift = 3;
constexpr u32 kSamplerFilterShift = 9;  // 6 bits
constexpr u32 kSamplerFilterMask = 0x3Fu << kSamplerFilterShift;
constexpr u32 kSamplerAnisotropyShift = 19;  // 5 bits
constexpr u32 kSamplerKeepBit = 1u << 31;

// ---- Records ------------------------------------------------------------------------------------

struct TexStreamBuffer {
  TexStreamBuffer* next;              // the group's free list
  IDirect3DTexture9* system_texture;  // D3DPOOL_SYSTEMMEM, one level
  GpuTexture* texture;                // the device texture copied from it, or null
};

// While an item is idle or loading, its texture entry holds the request in
// these places instead.
struct TexStreamRequest {
  u8 address_u;
  u8 address_v;
  u16 width;
  u16 height;
  u16 unused0;
  u32 unused1;
  u32 filter;  // at the sampler word's place
  u32 unused2[2];
};
static_assert(sizeof(TexStreamRequest) == sizeof(TextureEntry));

struct TexStreamItem {
  u16 slot;
  u8 state;
  u8 wanted;  // 3 when a loaded item is asked for, 1 when a loading one is; counted down per frame
  u8 age;     // frames since it was last asked for, up to 255
  u8 colour;  // 1 A8R8G8B8, 0 L8
  u8 alpha;   // written into every decoded pixel
  u8 source;  // kTexSource*
  u8 failed;  // 1 once its image could not be made; no load starts until the group is freed
  u32 length;              // bytes of the source; 0 for a whole file
  const void* address;     // the virtual path text, or the data
  u32 file_offset;         // start of the window in the file
  union {
    TextureEntry entry;        // while loaded
    TexStreamRequest request;  // while idle or loading
  };
  TexStreamBuffer* buffer;  // the buffer in use, or null
  u64 name_key;             // the key its slot is bound under
};
static_assert(sizeof(TexStreamItem) == 72);

// What game code gives for a new item.
struct TexStreamItemDesc {
  u8 colour;
  u8 alpha;
  u8 address_u;
  u8 address_v;
  u16 width;
  u16 height;
  u64 name_key;
  u32 filter;
};

struct TexStreamGroupDesc {
  u32 user_word;
  u16 item_capacity;
  u8 buffer_count;
};

struct TexStreamGroup {
  TexStreamGroup* next;  // the active list; also the free-list link
  TexStreamGroup* prev;
  u16 item_count;
  u16 item_capacity;
  u8 activity;  // kTexGroup*
  TexStreamItem* items;
  u32 user_word;  // copied into every job
  TexStreamBuffer* free_buffers;
  u32 buffer_count;
  TexStreamBuffer* buffers;
};

// A decode job: the payload of request 4 and an entry of the worker's job
// list. The addresses are native pointers.
struct TexStreamJob {
  u8 group;
  u8 source;  // 1 memory, otherwise a file
  u16 item;
  u8 reserved0;
  u8 colour;  // 1: 32-bit pixels
  u8 alpha;
  u8 reserved1;
  u16 width;
  u16 height;
  u16 pitch;  // of the locked pixels
  u16 reserved2;
  u32 priority;  // greater first
  u32 length;    // 0: the whole file
  const void* address;  // the memory block or the path text
  u32 file_offset;
  u32 user_word;
  u8* pixels;  // the locked level 0
};
static_assert(sizeof(TexStreamJob) == 48);

// The slot id's entry: which group and item stream into it.
struct TexStreamSlot {
  u8 group;  // 255: not streamed
  u8 zero;
  u16 item;
};
static_assert(sizeof(TexStreamSlot) == 4);

// A byte ring: positions 0 to size - 1, each side publishing its own.
struct TexStreamRing {
  RingPositions positions;
  u8* data;
};

struct TexStreamer {
  u8 state;
  u8 group_capacity;
  u8 job_capacity;
  u8 active_count;
  u32 idle_micros;
  u32 frame_counter;  // the priority of new jobs
  WorkerThread worker;
  TexStreamRing requests;   // main thread writes, worker reads
  TexStreamRing responses;  // worker writes, main thread reads
  TexStreamJob* jobs;       // the worker's
  u8 job_count;
  u8 worker_stop;  // worker: a stop was read while it waited to answer
  TexStreamGroup* groups;
  TexStreamGroup* free_groups;
  TexStreamGroup active;  // the sentinel of the circular active list
  TexStreamSlot* slots;   // kTexStreamSlotCount
};
extern TexStreamer g_tex_stream;

// The BMP encoder's class id, found once at platform start-up.
extern CLSID g_tex_bmp_encoder;

// Bytes tex_stream_set_queues lays out after its alignment gap.
constexpr u32 kTexStreamQueueBytes = kTexStreamJobCapacity * sizeof(TexStreamJob) + 2 * kTexStreamRingBytes;
// What a caller gives it: those bytes and the largest alignment gap.
constexpr u32 kTexStreamQueueBufferBytes = kTexStreamQueueBytes + 15;

// ---- Streamer (main thread) ------------------------------------------------------------------------

// Systems start-up: state off, the worker created suspended, the groups
// and the slot entries taken from the arena's upward cursor.
void tex_stream_start();
// Systems teardown: empties the worker's job list, closes its done event
// and its thread handle.
void tex_stream_teardown();

// Lays out the job list and the two rings in the buffer (aligned up to 16)
// while the streamer is off; adds tex_stream_device_event to the device
// hooks on every call. Returns the bytes used, the alignment gap included.
u32 tex_stream_set_queues(void* buffer);
// Bytes a group's memory needs (items, then buffers), alignment included.
u32 tex_stream_group_bytes(const TexStreamGroupDesc& desc);
// Takes a free group into the active list; its items and buffers live in
// the memory. -1 when all groups are taken.
i32 tex_stream_group_create(const TexStreamGroupDesc& desc, void* memory);
// Appends an idle item and points the slot's entry at it; null when the
// group is full or the slot is out of range. The caller then sets its
// source, address and file offset.
TexStreamItem* tex_stream_item_add(const TexStreamItemDesc& desc, u16 slot, u8 group, u32 length);

// One item of a group start.
struct TexStreamItemStart {
  TexStreamItemDesc desc;
  u16 slot;
  u8 source;
  u32 length;
  const void* address;
  u32 file_offset;
};
// Starting a group (menu panels): the queues, the group, its items; the
// group active; the first active group starts the worker and sets the frame
// counter to 1025. The group index, or -1 when no group is free or an item
// does not fit (nothing started then).
i32 tex_stream_group_start(void* queues, const TexStreamGroupDesc& desc, void* memory,
                           const TexStreamItemStart* items, u16 count);

// Asks for one item this frame; true when it is loaded (and its slot bound).
bool tex_stream_item_require(u16 slot, u8 group, bool urgent);
// Asks for a list of items in priority order; starts at most one load.
void tex_stream_group_request(u8 group, const u16* slots, u16 count);
// Asks for the items until each is loaded or failed, pumping answers and
// sleeping the idle period when none came. True when every one loaded.
bool tex_stream_wait_items(u16 count, u8 group, const u16* slots);
// True while any item of the group is loading or still wanted.
bool tex_stream_group_busy(u8 group);
// Suspends (the group's loaded slots cleared, its jobs cancelled) or
// reactivates a group.
void tex_stream_group_set_active(u8 group, bool suspend);
// Suspends a started group, waits until none of its items is loading, ends
// its use (the last one stops the worker and waits for it), then frees its
// items and buffers.
void tex_stream_group_release(u8 group);
// Ends a group's use without waiting: the last active group posts the stop.
void tex_stream_group_end_use(u8 group);
// Gives back every item's textures, marks their slots not streamed and
// returns the group to the free list.
void tex_stream_group_free_slots(u8 group);

// Once per frame after level streaming: answers taken, loaded slots
// unbound, wanted counted down (a loading item not wanted is cancelled),
// ages counted up.
void tex_stream_frame();

// Writes a request (code, then payload) and publishes it. When it does not
// fit: with no_wait false, sleeps the idle period and tries again; with
// no_wait true, gives up (false).
bool tex_stream_post_request(u8 code, const void* payload, u32 length, bool no_wait);
// Reads every answer waiting; true when at least one was read.
bool tex_stream_pump_responses();
// A buffer for the item from the victim: the victim goes idle with its
// request fields restored; the buffer's textures are dropped when their
// size or format differs from what the item needs.
TexStreamBuffer* tex_stream_take_buffer(TexStreamItem* victim, const TexStreamItem* item);
// Marks the item loading, locks the buffer's level 0 (making the
// system-memory texture when needed) and posts the job; false (the item
// idle and failed, the buffer back) when the device refuses the texture.
bool tex_stream_item_start_load(TexStreamItem* item, TexStreamBuffer* buffer, u8 group, u32 user_word, u16 index,
                                u32 priority);
// Device hook: before a reset or destruction (event 1) of a running
// streamer, flushes the worker and drops every buffer.
void tex_stream_device_event(u32 event, void* context);

// ---- Worker ("TexStr") -------------------------------------------------------------------------------

// The thread body: returns when a stop request is read.
void tex_stream_worker(WorkerThread* self);
// One turn of the thread: pumps the requests, then decodes the job of
// greatest priority (unsigned; the earliest in the list on ties) and
// answers it. 2 when a stop was read, 1 when a job was done, 0 otherwise
// (after sleeping 1 ms when nothing at all came).
u8 tex_stream_worker_turn();
// Reads requests until the ring is empty: 0 nothing read, 1 handled at
// least one, 2 stop read.
u8 tex_stream_worker_pump_requests();
// Writes an answer; when the ring is full, pumps requests until it fits.
// False when a stop arrived first (the answer is abandoned).
bool tex_stream_post_response(u8 code, const void* payload, u32 length);
// Decodes the job's image into its pixels; true when they were written.
bool tex_stream_decode_job(const TexStreamJob& job);

// The class id of the image library's encoder whose MIME type is
// "image/bmp"; its index in the encoder list, or -1.
i32 tex_find_bmp_encoder(CLSID* out);
