#pragma once
// The streaming-file cache: streamed sounds are read from their files in
// 32 KB blocks through the file system's device, whose I/O thread performs
// the reads. Up to 9 open stream files, 9 read cursors (one per playing
// streamed voice) and 12 blocks of memory; at most two reads in flight per
// file; blocks already loaded are reused when a cursor seeks back; the
// least recently used block is recycled when memory is needed.
//
// The main thread owns every record. The I/O thread only completes reads,
// which the cache sees through the request's completed count (an acquire
// load). A block is never handed out again while its read may still write
// into it, and a request is closed only once none of its reads is in
// flight (cancelled reads end quickly), so nothing lands after shut-down.
#include "engine/core/types.h"

struct FileRequest;

constexpr u32 kCacheBlockSize = 0x8000;
constexpr u32 kCacheFiles = 9;
constexpr u32 kCacheCursors = 9;
constexpr u32 kCacheBlocks = 12;
constexpr u32 kCacheReadAlign = 2048;  // file offsets and lengths of reads
constexpr u32 kCacheRing = 8;          // blocks a cursor holds
constexpr u32 kCacheReadsPerFile = 2;  // reads in flight per file
constexpr u32 kCacheAgeCap = 0x3FFFFF;
constexpr u8 kCacheNoBlock = 0xFF;

// File states.
constexpr u8 kStreamOpening = 0;
constexpr u8 kStreamOpen = 1;
constexpr u8 kStreamFailed = 2;
constexpr u8 kStreamToClose = 3;
constexpr u8 kStreamClosing = 4;  // no cursor; waiting for its reads to end before the request closes
constexpr u8 kStreamFree = 0xFF;

struct StreamFile;

struct StreamBlock {
  StreamBlock* next;  // the free list, or its file's held or unheld list
  StreamBlock* prev;
  u32 offset;  // stream offset of the first byte it holds (relative to the data start)
  u32 length;  // stream bytes it holds
  u8* memory;  // its 32 KB of the region
  u8* data;    // where stream byte `offset` lies in memory
  i32 ticket;  // completion count that ends its read; -1 once complete
  u32 last_use;  // frame
  u16 refs;      // rings that hold it
  u8 index;
  u8 held;       // on its file's held list (1) or unheld list (0)
  StreamFile* file;
};

struct StreamCursor {
  StreamCursor* next;  // free list or its file's cursors
  StreamCursor* prev;
  StreamFile* file;
  u8 looping;
  u8 ring_head;
  u8 ring_count;
  u8 ring[kCacheRing];  // block indices in stream order
  u32 position;
  u32 read_size;
  u32 target;  // bytes wanted buffered ahead of the position
};

// The longest stream path a file keeps for naming its failures.
constexpr u32 kCachePathBytes = 96;

struct StreamFile {
  StreamFile* next_free;
  u32 key;
  u32 data_offset;
  u8 state;
  u8 index_place;  // 0xFF when not in the index
  u8 index;
  u32 data_size;
  u32 read_unit;
  FileRequest* request;
  u32 last_ticket;
  StreamCursor* cursors;  // circular list, null when empty
  StreamBlock* blocks;    // reads in flight or held by a ring
  StreamBlock* unheld;    // loaded, or with a cancelled read, and held by no ring
  char path[kCachePathBytes];  // as opened (cut to fit), for the lines that name a failure
};

// What failed: a file that could not be opened or a read that failed.
// Each distinct failure is named on a line once; repeats (the refill opens
// a failed file again every frame) are counted.
constexpr u32 kCacheFailuresKept = 8;
struct CacheFailures {
  u32 count;                      // failures in all
  u32 named;                      // distinct ones named on a line
  u32 kept[kCacheFailuresKept];   // hashes of the newest named, to know a repeat
  char last[224];                 // the newest, as its line says it
};

struct StreamIndexEntry {
  u32 key;
  StreamFile* file;
};

struct StreamCache {
  u32 block_size;
  u32 frame;  // ages blocks
  StreamIndexEntry index[kCacheFiles];
  u8 file_count;  // entries of the index
  u8 dirty;       // index needs sorting
  u8 poison;      // tests: freed blocks are filled with 0xA5 (and poisoned for AddressSanitizer)
  StreamFile* free_files;
  StreamCursor* free_cursors;
  StreamBlock* free_blocks;
  StreamFile* files;
  StreamCursor* cursors;
  StreamBlock* blocks;
  u8* region;  // blocks × 32 KB, 2 KB aligned
  CacheFailures failures;
};

struct CacheCounts {
  u32 files;
  u32 cursors;
  u32 blocks;
};

// One run of completed data from a position: the block, the stream
// position, the bytes from there to the block's end and their address.
struct CacheReady {
  StreamBlock* block;
  u32 position;
  u32 bytes;
  const u8* data;
};

// Arena bytes of the records and of the block region (alignment included).
u64 audio_cache_record_bytes(const CacheCounts& counts);
u64 audio_cache_region_bytes(const CacheCounts& counts);

// Counts of at most 9 files, 9 cursors and 12 blocks; `records` holds
// audio_cache_record_bytes, `region` blocks × 32 KB starting at 2 KB.
void audio_cache_init(const CacheCounts& counts, StreamCache* cache, void* records, u8* region);

// A cursor on the file (found by key, or opened through vfs_open with the
// path), at position 0; null when no cursor is free or the file cannot be
// opened.
StreamCursor* audio_cache_open_cursor(u32 data_offset, u32 read_unit, StreamCache* cache, const char* path,
                                      u32 read_size, u32 target, bool looping, u32 data_size);
void audio_cache_close_cursor(StreamCache* cache, StreamCursor* cursor);
// Moves the cursor (modulo the data size when looping): drops the blocks
// that no longer serve it and takes back loaded blocks it can use.
void audio_cache_seek(StreamCursor* cursor, StreamCache* cache, u32 position);
// Up to 8 runs of completed data from the ring block that holds the
// position; returns how many.
u32 audio_cache_ready_blocks(u32 position, StreamCursor* cursor, StreamCache* cache, CacheReady* out);
// The position when the ring is empty, else the end of its last block (one
// data size further per wrap of a looping stream).
u64 audio_cache_buffered_end(const StreamCursor* cursor, const StreamCache* cache);
// Each audio frame, in this order; then the frame counter rises.
void audio_cache_step_files(StreamCache* cache);
void audio_cache_issue_reads(StreamCache* cache);
void audio_cache_end_frame(StreamCache* cache);

// True when the cursor's file failed; audio_cache_reopen then moves the
// cursor (and the blocks it holds) to the file opened afresh through the
// file system. False when that open fails.
bool audio_cache_cursor_failed(const StreamCursor* cursor);
bool audio_cache_reopen(StreamCache* cache, StreamCursor* cursor, const char* path);

// The file key: the path's case-insensitive hash (h × 33 + c), then FNV-1
// over the read unit, data offset and data size, low byte first.
u32 audio_cache_key(const char* path, u32 read_unit, u32 data_offset, u32 data_size);

// Shut-down's step: the files' frame, then every file that no cursor uses
// is closed once its reads are over (its loaded blocks are of no further
// use). Returns the file records still in use.
u32 audio_cache_shutdown_step(StreamCache* cache);

// Observation.
const CacheFailures& audio_cache_failures(const StreamCache* cache);
u32 audio_cache_files_in_use(const StreamCache* cache);  // records not free (closing ones included)
u32 audio_cache_reads_in_flight(const StreamFile* file);
u32 audio_cache_free_blocks(const StreamCache* cache);
// Before shut-down's last steps: every block back on the free list.
void audio_cache_clear(StreamCache* cache);
