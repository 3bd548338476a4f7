#pragma once
// Crunch texture decoding on the "CrnDec" worker.
//
// A caller (level streaming, or the built-in texture synchronously) writes
// a 128-byte DDS header at the piece's address, submits a job whose output
// lies right behind it, and feeds it the compressed file in ranges as the
// bytes arrive. The worker copies each range into the job's slot ring (at
// most 64 KB past where decoding stands), reports every range it has
// copied so its memory can be reused, decodes the palettes and tables as
// soon as they are in and then block rows while later bytes still arrive,
// and reports the job done, or failed when its data is malformed. The
// caller learns both through crn_poll_results.
//
// Rules for the caller: at most 3 jobs at once (a job is free again once
// its done flag is seen and it is handed back), at most 4 ranges of a job
// not yet reported copied, and the ranges together hold the file from its
// first byte on, in order.
#include "engine/core/thread.h"
#include "engine/core/types.h"
#include "engine/gfx/crunch/crunch_format.h"

constexpr u32 kCrnJobCount = 3;
constexpr u32 kCrnRangeCount = 4;
constexpr u32 kCrnRingSize = 64 * 1024;
constexpr u32 kCrnQueueSize = 1024;
constexpr u32 kCrnDdsHeaderBytes = 128;
// Bytes a caller must have of a file before it can submit it.
constexpr u32 kCrnSubmitBytes = kCrnHeaderMin;

// Messages, main thread to decoder.
constexpr u8 kCrnMsgQuit = 0;
constexpr u8 kCrnMsgFeed = 1;    // {job, 0, u16 ranges posted, u32 job sequence}
constexpr u8 kCrnMsgCancel = 2;  // {job, 0, 0, 0, u32 job sequence}: the caller gives the job up
// Decoder to main thread.
constexpr u8 kCrnMsgConsumed = 0;  // {job, 0, u16 ranges consumed}
constexpr u8 kCrnMsgDone = 1;      // {job}
constexpr u8 kCrnMsgFailed = 2;    // {job}: malformed data, or cancelled

// Job flags.
constexpr u8 kCrnJobDone = 0x1;
constexpr u8 kCrnJobFailed = 0x2;  // with kCrnJobDone: no valid output

struct CrnRange {
  const u8* address;
  u32 size;
};

struct CrnJob {
  CrnJob* next_free;
  u8 flags;        // main thread only
  u8 zero;
  u8 caller;       // the submitter's value; the decoder does not read it
  u32 level0_offset;
  u32 file_size;
  CrnTextureDesc desc;
  u32 sequence;    // lower is older
  u8* output;
  u32 output_size;
  u32 unused;
  u16 ranges_consumed;  // as last polled
  u16 ranges_posted;
  u32 bytes_consumed;
  CrnRange ranges[kCrnRangeCount];
  u64 decode_ticks;  // performance-counter ticks spent decoding (written by the decoder until done)
};

// One slot per job index, on the decoder thread only.
struct CrnSlot {
  u32 decode_position;  // kCrnSlotFree, 0 before the tables, else the file offset decoding continues at
  u8 cancel;            // the caller gave the job up
  u8 ended;             // the slot's last job has reported its result
  u32 sequence;         // of the job the slot serves (or served last)
  u16 ranges_seen;      // ranges announced by feed messages
  u16 ranges_taken;     // ranges copied completely
  u32 range_copied;     // bytes of range ranges_taken copied so far
  u64 announced;        // bytes of the ranges seen
  u64 copied;           // file bytes in the ring (or skipped past the file's end)
  u64 wait_for;         // a row ran out of input: not decodable before this much is copied
  u64 output_limit;
  CrnTables tables;
  CrnCursor cursor;
  CrnArena scratch;
  u8* ring;
};
constexpr u32 kCrnSlotFree = 0xFFFFFFFFu;

struct CrnQueue {
  RingPositions positions;
  u8* data;  // kCrnQueueSize bytes
};

struct CrnDecoder {
  CrnJob* jobs;
  CrnJob* free_jobs;
  CrnSlot* slots;
  u8* scratch;  // kCrnJobCount x kCrnScratchSize
  u8* rings;    // kCrnJobCount x kCrnRingSize
  CrnQueue requests;
  CrnQueue results;
  u32 next_sequence;
  u32 idle_sleep_us;
  WorkerThread thread;
  bool running;
  // Decoder thread only.
  bool quit;
  u32 jobs_done;
  u32 jobs_failed;
};

extern CrnDecoder g_crn;

// The slot the decoder serves next: among the slots that can go on (the
// tables' bytes in; afterwards texture width x 8 + 256 bytes beyond the
// decode position, or the whole file), the one whose job is oldest;
// kCrnJobCount when none can.
u32 crn_choose_slot(const CrnSlot* slots, const CrnJob* jobs);

// The work area crn_init takes (bytes, 128-aligned), and its parts.
u64 crn_work_area_size();
constexpr u32 kCrnWorkAreaAlign = 128;

// Threads the jobs onto the free list, lays the slots, scratch, rings and
// queues out in the work area and starts the decoder thread. False when the
// thread cannot be made (the decoder then takes no jobs).
bool crn_init(void* work_area);
bool crn_thread_start();
// Posts quit and waits for the thread to end (teardown).
void crn_thread_stop();

// The description of a file's first kCrnSubmitBytes bytes and the offset
// of level 0's data; 0 when those bytes are not a crunch header the decoder
// takes (signature, sides up to 4096, 1 or 6 faces, 1 to 16 levels, a
// format with a FourCC, level 0 behind the fixed fields and within 64 KB).
u32 crn_header_read(const u8* header, CrnTextureDesc* desc);
// The 128-byte DDS header of a description.
void crn_write_dds_header(const CrnTextureDesc& desc, u8* out);
// Bytes of the DXT chain: every face, every level.
u64 crn_dxt_chain_size(const CrnTextureDesc& desc);

// Takes a free job (null when none is free or the decoder is not running).
CrnJob* crn_job_submit(const CrnTextureDesc& desc, u32 level0_offset, u32 file_size, u8* output, u32 output_size,
                       u8 caller);
// Hands the job the next range of the file; returns the ranges posted
// before. The caller feeds only while fewer than kCrnRangeCount ranges are
// unconsumed.
u16 crn_job_feed(CrnJob* job, const u8* address, u32 size);
// Gives a job up: unless its result is on the way already, it ends failed
// (seen through the poll; a job never fed is marked at once).
void crn_job_cancel(CrnJob* job);
// Hands a done job back to the free list.
void crn_job_release(CrnJob* job);
u32 crn_job_index(const CrnJob* job);
inline u32 crn_job_unconsumed(const CrnJob* job) { return static_cast<u16>(job->ranges_posted - job->ranges_consumed); }

// Appends a message to the request queue, sleeping 1 ms while it does not
// fit.
void crn_post_message(u8 kind, const void* payload, u32 length);
// Drains the result queue: consumed counts and done (and failed) flags.
// True when anything arrived.
bool crn_poll_results();

// Decodes a whole file in memory through the decoder thread and waits for
// it (the built-in texture's path): header at out, DXT behind it. False on
// any refusal.
bool crn_decode_sync(const u8* file, u32 size, u8* out, u64 out_size);
