/*
 * Decodes compressed textures on one worker thread while the calling side feeds the file in
 * pieces. The two sides share jobs in one work area and talk through two byte queues: requests go
 * to the worker, results come back and take effect when polled. The worker copies fed bytes into a
 * ring per slot, then decodes the tables or a batch of rows for the oldest job that can go on. A
 * job is submitted, fed, polled until done and then released, in that order.
 */
#include "engine/gfx/crunch/crunch.h"

#include <cstring>

CrnDecoder g_crn = {};

namespace {

constexpr u32 kQueueMask = kCrnQueueSize - 1;
constexpr u32 kIdleSleepUs = 1000;
// Bytes of input a slot wants beyond its decode position before decoding
// rows, on top of two rows' worth: enough that a batch rarely stops short.
constexpr u32 kRowSlack = 256;
// With the whole file in, a batch is sized as if this much had arrived.
constexpr u64 kWholeFileBatch = 1u << 20;

// a must be a power of two: 70 rounded up to 16 is 85 & ~15 = 80.
u64 round_up(u64 v, u64 a) { return (v + a - 1) & ~(a - 1); }

// Offsets of the work area's parts.
struct AreaLayout {
  u64 jobs, scratch, slots, rings, requests, results, size;
};

// crn_work_area_size and crn_init both use this, so the size asked for matches the parts laid out.
AreaLayout area_layout() {
  AreaLayout a{};
  a.jobs = 0;
  a.scratch = round_up(sizeof(CrnJob) * kCrnJobCount, 16);
  a.slots = a.scratch + u64{kCrnScratchSize} * kCrnJobCount;
  a.rings = round_up(a.slots + sizeof(CrnSlot) * kCrnJobCount, 16);
  a.requests = a.rings + u64{kCrnRingSize} * kCrnJobCount;
  a.results = a.requests + kCrnQueueSize;
  a.size = round_up(a.results + kCrnQueueSize, kCrnWorkAreaAlign);
  return a;
}

// ---- Byte queues -----------------------------------------------------------------------------

// Appends one message when it fits whole; the write position is published
// only after every byte is in.
bool queue_put(CrnQueue* q, u8 kind, const void* payload, u32 length) {
  // Each queue has one writer, which can read its own position plainly; the reader's is loaded
  // because the other thread moves it. write - read is the number of bytes in use and stays right
  // when the counters wrap: 2 - 0xFFFFFFFE = 4.
  const u32 read = thread_ring_load_read(&q->positions);
  const u32 write = q->positions.write;
  if (write - read + 1 + length > kCrnQueueSize) return false;
  q->data[write & kQueueMask] = kind;
  const u8* p = static_cast<const u8*>(payload);
  for (u32 i = 0; i < length; ++i) q->data[(write + 1 + i) & kQueueMask] = p[i];
  thread_ring_commit_write(&q->positions, write + 1 + length);
  return true;
}

// Messages carry no length, so these sizes must match what the senders put in, or the next kind
// byte would be read from the wrong place. The payload buffer for requests must hold 8 bytes.
u32 payload_length(u8 kind, bool to_decoder) {
  if (to_decoder) return kind == kCrnMsgFeed || kind == kCrnMsgCancel ? 8 : 0;
  return kind == kCrnMsgConsumed ? 4 : 1;
}

// Takes the next whole message: kind and up to 4 payload bytes. False when
// none is there.
bool queue_take(CrnQueue* q, bool to_decoder, u8* kind, u8* payload) {
  const u32 write = thread_ring_load_write(&q->positions);
  const u32 read = q->positions.read;
  if (read == write) return false;
  *kind = q->data[read & kQueueMask];
  const u32 length = payload_length(*kind, to_decoder);
  for (u32 i = 0; i < length; ++i) payload[i] = q->data[(read + 1 + i) & kQueueMask];
  // Committed only after the copy, since it lets the writer reuse these bytes.
  thread_ring_commit_read(&q->positions, read + 1 + length);
  return true;
}

// ---- Decoder thread ----------------------------------------------------------------------------

CrnJob* job_at(u32 j) { return &g_crn.jobs[j]; }

void handle_request(u8 kind, const u8* payload) {
  CrnDecoder& d = g_crn;
  if (kind == kCrnMsgQuit) {
    d.quit = true;
    return;
  }
  // Feed and cancel share a layout: job index at byte 0, sequence at byte 4; a feed also has its
  // range count at byte 2.
  const u32 j = payload[0];
  if (j >= kCrnJobCount) return;
  CrnSlot& s = d.slots[j];
  u32 sequence;
  std::memcpy(&sequence, payload + 4, 4);
  // Messages for a job whose result is out (feeds posted before the caller
  // saw it fail, a cancel that crossed its result) are stale: every fed
  // job gets exactly one result, and a slot only serves a live job.
  const bool live = s.decode_position != kCrnSlotFree && s.sequence == sequence;
  const bool ended = s.decode_position == kCrnSlotFree && s.ended && s.sequence == sequence;
  if (kind == kCrnMsgCancel) {
    if (live) s.cancel = 1;
    return;
  }
  if (kind != kCrnMsgFeed || ended) return;
  // The first feed of a new sequence opens the slot. Position 0 means the tables are still to be
  // decoded; the ring pointer is put back because the reset clears it.
  if (s.decode_position == kCrnSlotFree) {
    u8* ring = d.rings + u64{j} * kCrnRingSize;
    s = CrnSlot{};
    s.decode_position = 0;
    s.ring = ring;
    s.sequence = sequence;
  } else if (!live) {
    return;
  }
  u16 posted;
  std::memcpy(&posted, payload + 2, 2);
  const CrnJob* job = job_at(j);
  // The message carries a running total: with 3 ranges seen and 5 posted, ranges 3 and 4 are
  // announced.
  while (s.ranges_seen != posted) {
    s.announced += job->ranges[s.ranges_seen % kCrnRangeCount].size;
    ++s.ranges_seen;
  }
}

bool take_requests() {
  u8 kind = 0;
  u8 payload[8] = {};
  bool any = false;
  while (queue_take(&g_crn.requests, true, &kind, payload)) {
    handle_request(kind, payload);
    any = true;
  }
  return any;
}

// Posts a result, taking requests while the queue is full; false when a
// quit arrives meanwhile.
bool post_result(u8 kind, const void* payload, u32 length) {
  // The calling side may be waiting in crn_post_message on a full request queue and so not polling
  // results. Taking requests here lets it go on, which keeps the two threads from blocking each
  // other.
  while (!queue_put(&g_crn.results, kind, payload, length)) {
    take_requests();
    if (g_crn.quit) return false;
    Sleep(1);
  }
  return true;
}

void finish(u32 j, bool ok) {
  CrnSlot& s = g_crn.slots[j];
  // The slot is closed before the result goes out, because posting may handle requests, which must
  // find it ended. The sequence stays, so late feeds for this job are recognised.
  s.decode_position = kCrnSlotFree;
  s.ended = 1;
  if (ok) {
    ++g_crn.jobs_done;
  } else {
    ++g_crn.jobs_failed;
  }
  const u8 payload = static_cast<u8>(j);
  post_result(ok ? kCrnMsgDone : kCrnMsgFailed, &payload, 1);
}

// Copies announced bytes into the slot's ring, at most a ring's length past
// the decode position, and reports each range copied in full.
void copy_input(u32 j) {
  CrnSlot& s = g_crn.slots[j];
  const CrnJob* job = job_at(j);
  while (s.ranges_taken != s.ranges_seen && !g_crn.quit) {
    const CrnRange& r = job->ranges[s.ranges_taken % kCrnRangeCount];
    // The ring may only overwrite bytes before the decode position. Take a 64-byte ring, position
    // 10, 60 bytes copied and a range of 30: the window ends at 74, the first copy is 4 bytes up
    // to the ring's end, the second 10, and then the function returns, keeping range_copied for
    // the next call.
    const u64 window = u64{s.decode_position} + kCrnRingSize;
    while (s.range_copied < r.size) {
      // Bytes past the file's end are passed over.
      if (s.copied >= job->file_size) {
        s.range_copied = r.size;
        break;
      }
      if (s.copied >= window) return;
      u64 n = r.size - s.range_copied;
      const u64 at = s.copied & (kCrnRingSize - 1);
      if (n > window - s.copied) n = window - s.copied;
      if (n > job->file_size - s.copied) n = job->file_size - s.copied;
      if (n > kCrnRingSize - at) n = kCrnRingSize - at;
      std::memcpy(s.ring + at, r.address + s.range_copied, n);
      s.range_copied += static_cast<u32>(n);
      s.copied += n;
    }
    ++s.ranges_taken;
    s.range_copied = 0;
    u8 payload[4] = {static_cast<u8>(j), 0, 0, 0};
    std::memcpy(payload + 2, &s.ranges_taken, 2);
    if (!post_result(kCrnMsgConsumed, payload, 4)) return;
  }
}

bool whole_file_in(const CrnSlot& s, const CrnJob& job) { return s.copied >= job.file_size; }

bool decodable(const CrnSlot& s, const CrnJob& job) {
  if (s.decode_position == kCrnSlotFree) return false;
  // A cancelled slot counts as ready so that decode_one gets to end it.
  if (s.cancel) return true;
  if (s.copied < s.wait_for) return false;
  if (s.decode_position == 0) return s.copied >= job.level0_offset || whole_file_in(s, job);
  const u64 beyond = s.copied - s.decode_position;
  // A width of 1024 wants 1024 * 8 + 256 = 8448 bytes in hand; once the whole file is in, the rest
  // is decoded however short.
  return beyond >= u64{job.desc.width} * 8 + kRowSlack || whole_file_in(s, job);
}

// Tables: header, palettes and models lie unwrapped at the ring's start.
bool decode_tables(CrnSlot& s, const CrnJob& job) {
  if (s.copied < job.level0_offset) return false;  // the file ends inside its tables
  const u8* data = s.ring;
  if (crn_check_layout(data, job.level0_offset) != CrnCheck::Ok) return false;
  CrnTextureDesc d{};
  // The caller provided the output from the submitted description, so the header in the fed bytes
  // must agree with it before any row is written.
  if (crn_desc_from_header(data, &d) != job.level0_offset || std::memcmp(&d, &job.desc, sizeof(d)) != 0) return false;
  if (crn_be32(data + 6) != job.file_size || crn_chain_bytes(d) > job.output_size) return false;
  if (!crn_tables_decode(&s.tables, data, job.level0_offset, &s.scratch)) return false;
  crn_cursor_level(&s.cursor, s.tables, 0);
  s.decode_position = job.level0_offset;
  s.output_limit = job.output_size;
  return true;
}

enum class Step : u8 { Going, Done, Failed };

Step decode_rows(CrnSlot& s, const CrnJob& job) {
  const CrnTextureDesc& d = job.desc;
  const CrnLevelShape shape = crn_level_shape(d, s.cursor.level);
  const u64 row_pair = u64{shape.blocks_x} * crn_block_bytes(d) * 2;
  const u64 available = whole_file_in(s, job) ? kWholeFileBatch : s.copied - s.decode_position;
  // With 256 blocks of 8 bytes across, row_pair is 4096: 10000 bytes in hand ask for 2 rows, the
  // whole file for 1048576 / 4096 = 256. At least one row is tried.
  u64 rows = available / row_pair;
  if (rows == 0) rows = 1;
  if (rows > 0xFFFFFFFFu) rows = 0xFFFFFFFFu;
  // A batch stays within one face: the call stops at the face's last row.
  const CrnRow r = crn_decode_rows(&s.cursor, s.tables, d, s.ring, kCrnRingSize - 1, s.copied, job.output,
                                   s.output_limit, static_cast<u32>(rows));
  if (r == CrnRow::Bad) return Step::Failed;
  if (r == CrnRow::NeedInput) {
    // A row that does not fit the ring's window can never be decoded.
    if (s.copied - s.cursor.bit_position / 8 >= kCrnRingSize || whole_file_in(s, job)) return Step::Failed;
    // Without this the slot could be picked again at once with the same input; now it waits for at
    // least one more byte.
    s.wait_for = s.copied + 1;
  } else if (s.cursor.level >= d.levels) {
    return Step::Done;
  }
  // Rounds down, so a byte with unread bits stays in the ring.
  s.decode_position = static_cast<u32>(s.cursor.bit_position / 8);
  return Step::Going;
}

void decode_one(u32 j) {
  CrnSlot& s = g_crn.slots[j];
  CrnJob* job = job_at(j);
  if (s.cancel) {
    finish(j, false);
    return;
  }
  LARGE_INTEGER t0, t1;
  QueryPerformanceCounter(&t0);
  Step step = Step::Going;
  if (s.decode_position == 0) {
    s.scratch = CrnArena{g_crn.scratch + u64{j} * kCrnScratchSize, kCrnScratchSize, 0};
    if (!decode_tables(s, *job)) step = Step::Failed;
  } else {
    step = decode_rows(s, *job);
  }
  QueryPerformanceCounter(&t1);
  // Added before finish, after which the caller may see the job done and reuse it.
  job->decode_ticks += static_cast<u64>(t1.QuadPart - t0.QuadPart);
  if (step != Step::Going) finish(j, step == Step::Done);
}

void crn_worker(WorkerThread*) {
  CrnDecoder& d = g_crn;
  while (!d.quit) {
    // Input is copied for every live slot, but only one step is decoded per pass, so new feeds and
    // cancels are seen between batches. The thread sleeps only when no request came in and no slot
    // can go on.
    const bool took = take_requests();
    if (d.quit) break;
    for (u32 j = 0; j < kCrnJobCount && !d.quit; ++j) {
      if (d.slots[j].decode_position != kCrnSlotFree) copy_input(j);
    }
    if (d.quit) break;
    const u32 chosen = crn_choose_slot(d.slots, d.jobs);
    if (chosen == kCrnJobCount) {
      if (!took) SleepEx(d.idle_sleep_us / 1000, FALSE);
      continue;
    }
    decode_one(chosen);
  }
}

}  // namespace

u32 crn_choose_slot(const CrnSlot* slots, const CrnJob* jobs) {
  u32 chosen = kCrnJobCount;
  for (u32 j = 0; j < kCrnJobCount; ++j) {
    if (!decodable(slots[j], jobs[j])) continue;
    // The signed difference orders sequences across the wrap: 0xFFFFFFFF - 1 is -2 as signed, so
    // job 0xFFFFFFFF counts as older than job 1.
    if (chosen == kCrnJobCount || static_cast<i32>(jobs[j].sequence - jobs[chosen].sequence) < 0) chosen = j;
  }
  return chosen;
}

u64 crn_work_area_size() { return area_layout().size; }

// work_area must hold crn_work_area_size() bytes and stay in place as long as the thread runs. The
// free list is built from the last job down, so job 0 is handed out first.
bool crn_init(void* work_area) {
  CrnDecoder& d = g_crn;
  const AreaLayout a = area_layout();
  u8* base = static_cast<u8*>(work_area);
  d.jobs = reinterpret_cast<CrnJob*>(base + a.jobs);
  d.scratch = base + a.scratch;
  d.slots = reinterpret_cast<CrnSlot*>(base + a.slots);
  d.rings = base + a.rings;
  d.requests = CrnQueue{{0, 0}, base + a.requests};
  d.results = CrnQueue{{0, 0}, base + a.results};
  d.free_jobs = nullptr;
  for (u32 j = kCrnJobCount; j-- > 0;) {
    d.jobs[j] = CrnJob{};
    d.jobs[j].next_free = d.free_jobs;
    d.free_jobs = &d.jobs[j];
  }
  return crn_thread_start();
}

bool crn_thread_start() {
  CrnDecoder& d = g_crn;
  d.idle_sleep_us = kIdleSleepUs;
  d.next_sequence = 0;
  d.quit = false;
  d.jobs_done = 0;
  d.jobs_failed = 0;
  // Slots and queues are reset before the thread is created, so the worker starts from this state.
  // The free list is left as it is.
  for (u32 j = 0; j < kCrnJobCount; ++j) {
    d.slots[j] = CrnSlot{};
    d.slots[j].decode_position = kCrnSlotFree;
    d.slots[j].ring = d.rings + u64{j} * kCrnRingSize;
  }
  d.requests.positions = RingPositions{0, 0};
  d.results.positions = RingPositions{0, 0};
  d.running = thread_create(&d.thread, "CrnDec", 2);
  if (d.running) thread_start(&d.thread, crn_worker, 0);
  return d.running;
}

void crn_thread_stop() {
  CrnDecoder& d = g_crn;
  if (!d.running) return;
  // Quit goes through the request queue behind earlier messages. The worker then drops unfinished
  // jobs without a result, so nobody may still be waiting for one.
  crn_post_message(kCrnMsgQuit, nullptr, 0);
  WaitForSingleObjectEx(d.thread.done_event, INFINITE, TRUE);
  thread_close(&d.thread);
  d.running = false;
}

u32 crn_header_read(const u8* header, CrnTextureDesc* desc) {
  *desc = CrnTextureDesc{};
  if (crn_check_fixed(header) != CrnCheck::Ok) return 0;
  const u32 level0 = crn_desc_from_header(header, desc);
  // With 10 levels, level 0 cannot start before byte 70 + 40 = 110. A return of 0 means refused,
  // whatever desc then holds.
  if (level0 < 70 + 4 * u32{desc->levels} || level0 > kCrnTablesWindow) return 0;
  return level0;
}

void crn_write_dds_header(const CrnTextureDesc& desc, u8* out) {
  static constexpr char kFourCc[5][4] = {{'D', 'X', 'T', '1'}, {'D', 'X', 'T', '5'}, {'A', 'T', 'I', '1'},
                                         {'A', 'T', 'I', '2'}, {'x', 'G', 'x', 'R'}};
  // Fields not written below stay zero. A cube with mips gets 0x1007 | 0x20000 = 0x21007 at byte 8
  // and 0x1000 | 0x400008 | 8 = 0x401008 at byte 108; a single level writes a mip count of 0.
  std::memset(out, 0, kCrnDdsHeaderBytes);
  auto put = [out](u32 at, u32 v) { std::memcpy(out + at, &v, 4); };
  const bool mips = desc.levels >= 2;
  const bool cube = desc.faces == 6;
  std::memcpy(out, "DDS ", 4);
  put(4, 124);
  put(8, 0x1007 | (mips ? 0x20000 : 0));
  put(12, desc.height);
  put(16, desc.width);
  put(28, mips ? desc.levels : 0);
  put(76, 32);  // pixel-format size
  put(80, 4);   // FourCC
  if (desc.fourcc_index < kCrnFourCcNone) std::memcpy(out + 84, kFourCc[desc.fourcc_index], 4);
  if (desc.fourcc_index == 3) std::memcpy(out + 88, "A2XY", 4);
  put(108, 0x1000 | (mips ? 0x400008 : 0) | (cube ? 8 : 0));
  put(112, cube ? 0xFE00 : 0);
}

u64 crn_dxt_chain_size(const CrnTextureDesc& desc) { return crn_chain_bytes(desc); }

u32 crn_job_index(const CrnJob* job) { return static_cast<u32>(job - g_crn.jobs); }

CrnJob* crn_job_submit(const CrnTextureDesc& desc, u32 level0_offset, u32 file_size, u8* output, u32 output_size,
                       u8 caller) {
  CrnDecoder& d = g_crn;
  CrnJob* job = d.free_jobs;
  if (!d.running || job == nullptr) return nullptr;
  d.free_jobs = job->next_free;
  *job = CrnJob{};
  job->caller = caller;
  job->level0_offset = level0_offset;
  job->file_size = file_size;
  job->desc = desc;
  // The sequence tells this use of the job from earlier ones at the same index. The worker hears
  // of the job only at its first feed.
  job->sequence = d.next_sequence++;
  job->output = output;
  job->output_size = output_size;
  return job;
}

u16 crn_job_feed(CrnJob* job, const u8* address, u32 size) {
  const u16 before = job->ranges_posted;
  // The range is stored before the message that announces it. The caller must keep at most
  // kCrnRangeCount ranges unconsumed, as the place is taken modulo that count, and leave the bytes
  // alone until ranges_consumed has passed the returned number.
  job->ranges[before % kCrnRangeCount] = CrnRange{address, size};
  job->ranges_posted = static_cast<u16>(before + 1);
  u8 payload[8] = {static_cast<u8>(crn_job_index(job)), 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(payload + 2, &job->ranges_posted, 2);
  std::memcpy(payload + 4, &job->sequence, 4);
  crn_post_message(kCrnMsgFeed, payload, 8);
  return before;
}

void crn_job_cancel(CrnJob* job) {
  // For a job already fed, cancelling only asks: it stays in use until polling shows it done, and
  // it may still end as decoded.
  if (job->flags & kCrnJobDone) return;
  if (job->ranges_posted == 0) {  // the decoder never heard of it
    job->flags |= kCrnJobDone | kCrnJobFailed;
    return;
  }
  u8 payload[8] = {static_cast<u8>(crn_job_index(job)), 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(payload + 4, &job->sequence, 4);
  crn_post_message(kCrnMsgCancel, payload, 8);
}

// Only for a job that is done, since the worker may still read the ranges and write the output of
// one that is not.
void crn_job_release(CrnJob* job) {
  job->next_free = g_crn.free_jobs;
  g_crn.free_jobs = job;
}

// Waits while the queue is full, so the worker must be running to make room.
void crn_post_message(u8 kind, const void* payload, u32 length) {
  while (!queue_put(&g_crn.requests, kind, payload, length)) Sleep(1);
}

bool crn_poll_results() {
  u8 kind = 0;
  u8 payload[4] = {};
  bool any = false;
  while (queue_take(&g_crn.results, false, &kind, payload)) {
    any = true;
    const u32 j = payload[0];
    if (j >= kCrnJobCount) continue;
    CrnJob* job = &g_crn.jobs[j];
    if (kind == kCrnMsgConsumed) {
      u16 consumed;
      std::memcpy(&consumed, payload + 2, 2);
      // This count is a running total too: going from 2 to 4 adds the sizes of ranges 2 and 3.
      while (job->ranges_consumed != consumed) {
        job->bytes_consumed += job->ranges[job->ranges_consumed % kCrnRangeCount].size;
        ++job->ranges_consumed;
      }
    } else if (kind == kCrnMsgDone) {
      job->flags |= kCrnJobDone;
    } else {
      job->flags |= kCrnJobDone | kCrnJobFailed;
    }
  }
  return any;
}

bool crn_decode_sync(const u8* file, u32 size, u8* out, u64 out_size) {
  CrnTextureDesc desc{};
  if (size < kCrnSubmitBytes) return false;
  const u32 level0 = crn_header_read(file, &desc);
  const u64 chain = crn_dxt_chain_size(desc);
  const u32 file_size = crn_be32(file + 6);
  if (level0 == 0 || file_size > size || chain + kCrnDdsHeaderBytes > out_size) return false;
  crn_write_dds_header(desc, out);
  CrnJob* job = crn_job_submit(desc, level0, file_size, out + kCrnDdsHeaderBytes, static_cast<u32>(chain), 1);
  if (job == nullptr) return false;
  // The whole file goes in as one range and must stay readable until the job is done; the worker
  // passes it through the ring piece by piece.
  crn_job_feed(job, file, file_size);
  while (!(job->flags & kCrnJobDone)) {
    // Polling here also applies the results of other jobs.
    if (!crn_poll_results()) Sleep(1);
  }
  const bool ok = !(job->flags & kCrnJobFailed);
  crn_job_release(job);
  return ok;
}
