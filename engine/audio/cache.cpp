/*
 * Reads stretches of files into a fixed pool of memory blocks, so that playing sounds find their
 * next bytes already loaded. A cursor keeps a ring of blocks that follow on from its position, and
 * cursors on the same stretch of the same path share one file record. A block's ticket is the
 * number of the read filling it, or -1 when none is pending; the block moves between the free
 * list, its file's held list and its file's unheld list. Stepping the files notices finished opens
 * and reads, and reads are issued just for files that a step has found open. Seeking drops passed
 * blocks and takes back loaded ones, and ending the frame advances the clock that block ages are
 * measured by.
 */
#include "engine/audio/cache.h"

#include <cstdio>
#include <cstring>

#include "engine/assets/vfs.h"
#include "engine/core/bits.h"
#include "engine/core/thread.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The feature test sits
// in its own nested #if because a compiler without __has_feature could not parse it beside
// defined().
#define ZV_CACHE_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_CACHE_POISON 1
#endif
#endif
#if defined(ZV_CACHE_POISON)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// ---- Lists --------------------------------------------------------------------------------

void block_unlink(StreamBlock** head, StreamBlock* b) {
  // No predecessor means b is the first entry, so the head itself moves on. The head passed must
  // belong to the list that holds b, or another list's head would be overwritten.
  if (b->prev != nullptr) {
    b->prev->next = b->next;
  } else {
    *head = b->next;
  }
  if (b->next != nullptr) b->next->prev = b->prev;
  // The links are cleared here, so a loop that unlinks while walking has to save next beforehand.
  b->next = nullptr;
  b->prev = nullptr;
}

// Blocks go in at the front, so the one pushed last is found first.
void block_push(StreamBlock** head, StreamBlock* b) {
  b->prev = nullptr;
  b->next = *head;
  if (*head != nullptr) (*head)->prev = b;
  *head = b;
}

// f must be the cursor's own file. The cursor comes out with no file and no links, ready for
// cursor_link or for the free list, which reuses next.
void cursor_unlink(StreamFile* f, StreamCursor* c) {
  if (c->prev != nullptr) {
    c->prev->next = c->next;
  } else {
    f->cursors = c->next;
  }
  if (c->next != nullptr) c->next->prev = c->prev;
  c->next = nullptr;
  c->prev = nullptr;
  c->file = nullptr;
}

void cursor_link(StreamFile* f, StreamCursor* c) {
  c->prev = nullptr;
  c->next = f->cursors;
  if (f->cursors != nullptr) f->cursors->prev = c;
  f->cursors = c;
  c->file = f;
}

// Entry k counts from the oldest block in the ring, not from slot 0: with the head in the last
// slot, k = 1 is slot 0. The ring stores block indices, and k must stay below ring_count, which is
// not checked here.
StreamBlock* ring_block(StreamCache* cache, const StreamCursor* c, u32 k) {
  return &cache->blocks[c->ring[(c->ring_head + k) % kCacheRing]];
}

const StreamBlock* ring_block(const StreamCache* cache, const StreamCursor* c, u32 k) {
  return &cache->blocks[c->ring[(c->ring_head + k) % kCacheRing]];
}

// Callers make sure that ring_count is below kCacheRing; on a full ring the new index would land
// on the oldest entry.
void ring_append(StreamCursor* c, const StreamBlock* b) {
  c->ring[(c->ring_head + c->ring_count) % kCacheRing] = b->index;
  ++c->ring_count;
}

// ---- Blocks -------------------------------------------------------------------------------

void block_poison(StreamCache* cache, StreamBlock* b) {
  // audio_cache_init leaves poison at 0, so the fill and the sanitizer marking happen once a
  // caller has set it afterwards.
  if (cache->poison == 0) return;
  // The fill has to come before the marking below, since the sanitizer would report a write into a
  // poisoned region.
  std::memset(b->memory, 0xA5, cache->block_size);
#if defined(ZV_CACHE_POISON)
  ASAN_POISON_MEMORY_REGION(b->memory, cache->block_size);
#endif
}

void block_unpoison(StreamCache* cache, StreamBlock* b) {
#if defined(ZV_CACHE_POISON)
  ASAN_UNPOISON_MEMORY_REGION(b->memory, cache->block_size);
#endif
  (void)cache;
  (void)b;
}

// Back to the free list; the caller has taken it off its file's list.
void block_free(StreamCache* cache, StreamBlock* b) {
  b->file = nullptr;
  b->refs = 0;
  // -1 also stands for a loaded block, so a free block is told apart by the list it is on, not by
  // its ticket.
  b->ticket = -1;
  b->held = 0;
  b->offset = 0;
  b->length = 0;
  block_poison(cache, b);
  block_push(&cache->free_blocks, b);
}

// The request's completed count when its data can be trusted: 0 when the
// file is not open or the device reported an error.
u32 completed_count(const StreamFile* f) {
  if (f->state != kStreamOpen || f->request == nullptr) return 0;
  // The count is taken before the status: checked the other way round, an error arriving between
  // the two calls would go unseen and its read would pass as complete.
  const u32 done = vfs_request_completed(f->request);  // acquire: the data of those reads is visible
  if (vfs_request_status(f->request) != kFileStatusNone) return 0;
  return done;
}

// Reads at or below this count can no longer write into their blocks,
// whatever their outcome.
u32 over_count(const StreamFile* f) { return f->request != nullptr ? vfs_request_completed(f->request) : ~0u; }

// Cancelling leaves the block's ticket in place. The block counts as in flight until the request's
// completed count reaches that ticket, because the device may still be writing to its memory.
void cancel_read(StreamFile* f, i32 ticket) {
  FileDevice* device = f->request->owner->device;
  device->ops->cancel(device, f->request, static_cast<u32>(ticket));
}

// A ring lets go of a block: unreferenced, it waits on its file's unheld
// list (reusable once loaded); a read still in flight is cancelled.
void block_release(StreamBlock* b) {
  // A block without references is left alone, which keeps the unsigned count from wrapping below
  // 0.
  if (b->refs == 0 || --b->refs != 0) return;
  StreamFile* f = b->file;
  block_unlink(&f->blocks, b);
  b->held = 0;
  block_push(&f->unheld, b);
  // Once the file has left the open state no cancel is sent; the block then waits until the
  // request counts its read as completed.
  if (b->ticket >= 0 && f->state == kStreamOpen) cancel_read(f, b->ticket);
}

// Brings the blocks up to date with the request. Tickets are compared with the completed count: at
// a count of 5, ticket 5 is over and ticket 6 is still pending. Held blocks whose read is over
// become loaded, while unheld ones go back to the free list. A count of 0, which also stands for
// an error, changes nothing.
void collect(StreamCache* cache, StreamFile* f) {
  const u32 done = completed_count(f);
  if (done == 0) return;
  for (StreamBlock* b = f->blocks; b != nullptr; b = b->next) {
    if (b->ticket >= 0 && static_cast<u32>(b->ticket) <= done) b->ticket = -1;
  }
  // Unheld blocks whose reads were cancelled hold nothing worth keeping.
  for (StreamBlock* b = f->unheld; b != nullptr;) {
    // Taken before block_free, which relinks the block into the free list; following b->next
    // afterwards would walk that list instead.
    StreamBlock* next = b->next;
    if (b->ticket >= 0 && static_cast<u32>(b->ticket) <= done) {
      block_unlink(&f->unheld, b);
      block_free(cache, b);
    }
    b = next;
  }
  f->last_ticket = done;
}

// Cancelled reads on the unheld list count too, so they use up the file's read allowance and hold
// back the closing of its request.
u32 in_flight(const StreamFile* f) {
  u32 n = 0;
  for (const StreamBlock* b = f->blocks; b != nullptr; b = b->next) n += b->ticket >= 0 ? 1 : 0;
  for (const StreamBlock* b = f->unheld; b != nullptr; b = b->next) n += b->ticket >= 0 ? 1 : 0;
  return n;
}

// Frees the unheld blocks (and with `held` the held ones too) whose reads
// are over.
void free_file_blocks(StreamCache* cache, StreamFile* f, bool held) {
  // Uses over_count rather than completed_count, so blocks are also recovered after an error.
  // Without a request the limit is the highest u32 and no block is kept back.
  const u32 over = over_count(f);
  for (StreamBlock** list : {&f->unheld, &f->blocks}) {
    // Held blocks may still be named by a ring, so callers ask for them when closing a file that
    // has no cursor.
    if (list == &f->blocks && !held) continue;
    for (StreamBlock* b = *list; b != nullptr;) {
      StreamBlock* next = b->next;
      if (b->ticket < 0 || static_cast<u32>(b->ticket) <= over) {
        block_unlink(list, b);
        block_free(cache, b);
      }
      b = next;
    }
  }
}

// ---- Index ----------------------------------------------------------------------------------

void index_sort(StreamCache* cache) {
  // Insertion sort by key, run when a lookup finds the index marked dirty. Entries are added and
  // removed without keeping the order, which index_find's binary search depends on.
  if (cache->dirty == 0) return;
  for (u32 i = 1; i < cache->file_count; ++i) {
    const StreamIndexEntry e = cache->index[i];
    u32 j = i;
    while (j > 0 && cache->index[j - 1].key > e.key) {
      cache->index[j] = cache->index[j - 1];
      --j;
    }
    cache->index[j] = e;
  }
  // index_remove finds an entry through its file's index_place, so the places are rewritten after
  // the sort has moved entries.
  for (u32 i = 0; i < cache->file_count; ++i) cache->index[i].file->index_place = static_cast<u8>(i);
  cache->dirty = 0;
}

// Binary search over the half-open range lo to hi. With 5 files it looks at place 2 first; a
// larger key continues with places 3 and 4. Failed and closing files have left the index, so they
// are not found here.
StreamFile* index_find(StreamCache* cache, u32 key) {
  index_sort(cache);
  u32 lo = 0;
  u32 hi = cache->file_count;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    if (cache->index[mid].key == key) return cache->index[mid].file;
    if (cache->index[mid].key < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

// Fills the gap with the last entry: removing place 1 of 4 moves entry 3 to place 1 and leaves 3
// entries. A file already out of the index (place 0xFF) is ignored, so closing and releasing may
// both call this.
void index_remove(StreamCache* cache, StreamFile* f) {
  if (f->index_place == 0xFF) return;
  const u8 at = f->index_place;
  cache->index[at] = cache->index[--cache->file_count];
  cache->index[at].file->index_place = at;
  // Must follow the line above: when f is itself the last entry, that line has just written f's
  // old place back into it.
  f->index_place = 0xFF;
  cache->dirty = 1;
}

// ---- Files ------------------------------------------------------------------------------------

void file_release_record(StreamCache* cache, StreamFile* f) {
  // The lists are simply dropped, so the request, the cursors and the blocks must be gone by now,
  // as file_finish checks.
  index_remove(cache, f);
  f->state = kStreamFree;
  f->request = nullptr;
  f->cursors = nullptr;
  f->blocks = nullptr;
  f->unheld = nullptr;
  f->next_free = cache->free_files;
  cache->free_files = f;
}

// Once none of its reads is in flight, the request is closed and, with no
// cursor and no block left, the record is free again.
void file_finish(StreamCache* cache, StreamFile* f) {
  if (f->request != nullptr && in_flight(f) == 0) {
    FileDevice* device = f->request->owner->device;
    device->ops->close(device, f->request, nullptr);
    // A null request makes over_count treat each remaining ticket as over.
    f->request = nullptr;
  }
  // A failed file whose cursors are still open keeps its record here even though its request is
  // closed, because those cursors point to it.
  if (f->request == nullptr && f->cursors == nullptr && f->blocks == nullptr && f->unheld == nullptr) {
    file_release_record(cache, f);
  }
}

// Closes a file that no cursor uses: its reads are cancelled and waited
// for (state closing), then its request is closed.
void file_close(StreamCache* cache, StreamFile* f) {
  // Collecting works while the state is open, so it comes before the change to closing.
  if (f->state == kStreamOpen) collect(cache, f);
  index_remove(cache, f);
  f->state = kStreamClosing;
  for (StreamBlock* b = f->unheld; b != nullptr; b = b->next) b->held = 0;
  // Blocks whose reads are not over stay on their lists; audio_cache_step_files tries again for as
  // long as the file is closing.
  free_file_blocks(cache, f, true);
  file_finish(cache, f);
}

// A failure is named by its file and place, once while it repeats.
void note_failure(StreamCache* cache, const char* text) {
  CacheFailures& n = cache->failures;
  // The count and the last text are updated for repeats as well; just the printed line is held
  // back.
  ++n.count;
  std::snprintf(n.last, sizeof(n.last), "%s", text);
  u32 h = 2166136261u;
  for (const char* p = text; *p != '\0'; ++p) h = (h ^ static_cast<u8>(*p)) * 16777619u;
  h |= 1u;  // 0 marks an empty place
  for (const u32 k : n.kept) {
    if (k == h) return;
  }
  // The hashes form a ring: once it is full, a new message replaces the oldest hash, and the
  // message that hash stood for would be printed again.
  n.kept[n.named % kCacheFailuresKept] = h;
  ++n.named;
  std::fprintf(stderr, "zorvane: audio: stream %s\n", text);
}

// Why the file fails: its open, or the read whose failure the device
// recorded, with the system's reason.
void describe_failure(const StreamFile* f, bool opening, char* out, u32 size) {
  const FileRequest* r = f->request;
  // The request can be null or free of errors here: an open can also fail because the data does
  // not fit the file.
  const bool failed = r != nullptr && vfs_request_status(r) != kFileStatusNone;
  char reason[1024] = "";
  if (failed && r->error != 0) {
    core_win32_error_text(r->error, reason);
    // The system's text ends its sentence: the line goes on after it.
    size_t n = std::strlen(reason);
    while (n > 0 && (reason[n - 1] == '\n' || reason[n - 1] == '\r' || reason[n - 1] == '.' || reason[n - 1] == ' ')) {
      reason[--n] = '\0';
    }
  }
  if (opening) {
    if (failed || r == nullptr || r->size < 0) {
      std::snprintf(out, size, "%s cannot be opened%s%s", f->path, reason[0] != '\0' ? ": " : "", reason);
    } else {
      // For example, 600 bytes at offset 500 need 1100 bytes, which a file of 1000 bytes does not
      // hold.
      std::snprintf(out, size, "%s holds %lld bytes: its stream's data (%u bytes at offset %u) passes its end", f->path,
                    static_cast<long long>(r->size), f->data_size, f->data_offset);
    }
    return;
  }
  const StreamBlock* read = nullptr;
  if (failed) {
    for (const StreamBlock* list : {f->blocks, f->unheld}) {
      for (const StreamBlock* b = list; b != nullptr; b = b->next) {
        // The failing block is recognised by its ticket, so this has to run before the failed
        // file's blocks are released to the free list, where the ticket is reset.
        if (b->ticket >= 0 && static_cast<u32>(b->ticket) == r->failed_command) read = b;
      }
    }
  }
  if (read == nullptr) {
    std::snprintf(out, size, "read of %s failed%s%s", f->path, reason[0] != '\0' ? ": " : "", reason);
    return;
  }
  // Reads start at an aligned file offset, so the block's stream data begins data - memory bytes
  // into it. Taking that off gives the place actually read: data offset 100, block offset 0 and a
  // lead of 100 bytes report offset 0.
  const u64 at = u64{f->data_offset} + read->offset - static_cast<u64>(read->data - read->memory);
  std::snprintf(out, size, "read of %s at offset %llu failed%s%s", f->path, static_cast<unsigned long long>(at),
                reason[0] != '\0' ? ": " : "", reason);
}

// A device error or an unusable open: blocks still being read leave every
// ring (with the entries after them, which no longer follow on), loaded
// blocks that no ring holds are freed, and the file leaves the index so
// that the next open of its path starts afresh. Held loaded blocks stay
// with their rings until the cursors are closed or reopened.
void file_fail(StreamCache* cache, StreamFile* f) {
  char why[sizeof(CacheFailures::last)];
  // Described first, because the text depends on the state and on the pending tickets, both of
  // which change below.
  describe_failure(f, f->state == kStreamOpening, why, sizeof(why));
  note_failure(cache, why);
  f->state = kStreamFailed;
  for (StreamCursor* c = f->cursors; c != nullptr; c = c->next) {
    // Each ring is cut at its first pending block. With entries 0 and 1 loaded and entry 2 pending
    // in a ring of 5, entries 2 to 4 are released and the count becomes 2.
    for (u32 k = 0; k < c->ring_count; ++k) {
      if (ring_block(cache, c, k)->ticket < 0) continue;
      for (u32 drop = k; drop < c->ring_count; ++drop) block_release(ring_block(cache, c, drop));
      c->ring_count = static_cast<u8>(k);
      break;
    }
  }
  index_remove(cache, f);
  free_file_blocks(cache, f, false);
  // Without cursors this may already put the record on the free list, so f must not be used by the
  // caller afterwards.
  file_finish(cache, f);
}

// Files with no cursor and no read in flight may be closed to make room:
// one without loaded blocks at once, else the one whose newest block is
// oldest.
bool file_evict(StreamCache* cache) {
  StreamFile* best = nullptr;
  u32 best_age = 0;
  for (u32 i = 0; i < cache->file_count; ++i) {
    StreamFile* f = cache->index[i].file;
    if (f->cursors != nullptr) continue;
    if (f->state == kStreamOpen) collect(cache, f);
    if (in_flight(f) != 0) continue;
    bool any = false;
    u32 newest = 0;
    for (const StreamBlock* b = f->unheld; b != nullptr; b = b->next) {
      // A file is as old as its most recently used block. With ages 3 and 90 it counts as 3, so a
      // file with ages 10 and 12 is closed before it. The unsigned subtraction stays right when
      // the frame counter wraps.
      const u32 age = cache->frame - b->last_use;
      newest = any ? (age < newest ? age : newest) : age;
      any = true;
    }
    if (!any) {
      best = f;
      break;
    }
    if (best == nullptr || newest > best_age) {
      best = f;
      best_age = newest;
    }
  }
  if (best == nullptr) return false;
  // With no read in flight the close completes at once, which is what gives the caller a free
  // record.
  file_close(cache, best);
  return true;
}

StreamFile* file_find_or_open(StreamCache* cache, const char* path, u32 data_offset, u32 read_unit,
                              u32 data_size) {
  // Offset, unit and size are part of the key, so the same path opened for another stretch of data
  // gets a record of its own.
  const u32 key = audio_cache_key(path, read_unit, data_offset, data_size);
  if (StreamFile* f = index_find(cache, key)) return f;
  if (cache->free_files == nullptr && !file_evict(cache)) return nullptr;
  if (cache->free_files == nullptr) return nullptr;
  // Opened before a record is taken, so that a refused open leaves the free list and the index as
  // they were.
  FileRequest* request = vfs_open(path);
  if (request == nullptr) return nullptr;
  StreamFile* f = cache->free_files;
  cache->free_files = f->next_free;
  f->next_free = nullptr;
  f->key = key;
  f->data_offset = data_offset;
  f->state = kStreamOpening;
  f->data_size = data_size;
  // Read positions are reduced modulo this unit, so 0 is replaced to avoid a division by zero.
  f->read_unit = read_unit != 0 ? read_unit : 1;
  f->request = request;
  f->last_ticket = 0;
  std::snprintf(f->path, sizeof(f->path), "%s", path);
  f->cursors = nullptr;
  f->blocks = nullptr;
  f->unheld = nullptr;
  // The new entry goes at the end, out of order but with its true place, so index_remove works
  // even before the next sort.
  f->index_place = cache->file_count;
  cache->index[cache->file_count++] = StreamIndexEntry{key, f};
  cache->dirty = 1;
  return f;
}

// ---- Blocks for reads ---------------------------------------------------------------------------

// A free block, else the least recently used loaded block that no ring
// holds (ages capped, ties to the lower index).
StreamBlock* block_take(StreamCache* cache) {
  if (StreamBlock* b = cache->free_blocks) {
    block_unlink(&cache->free_blocks, b);
    return b;
  }
  StreamBlock* best = nullptr;
  u32 best_age = 0;
  for (u32 i = 0; i < kCacheFiles; ++i) {
    StreamFile* f = &cache->files[i];
    if (f->state == kStreamFree) continue;
    for (StreamBlock* b = f->unheld; b != nullptr; b = b->next) {
      // A cancelled read may still write into its block, so such a block cannot be handed out yet.
      if (b->ticket >= 0 || b->refs != 0) continue;
      u32 age = cache->frame - b->last_use;
      // Blocks past the cap count as equally old, and the lower index then decides between them.
      if (age > kCacheAgeCap) age = kCacheAgeCap;
      if (best == nullptr || age > best_age || (age == best_age && b->index < best->index)) {
        best = b;
        best_age = age;
      }
    }
  }
  if (best == nullptr) return nullptr;
  // Taking blocks can leave a file with none; if it has no cursor either, audio_cache_step_files
  // closes it.
  block_unlink(&best->file->unheld, best);
  best->file = nullptr;
  return best;
}

struct Laps {
  u64 start;  // unwrapped stream offset of a ring entry
};

// Unwrapped start of ring entry k: a looping stream's entries that go back
// in offset have wrapped.
u64 ring_start(const StreamCache* cache, const StreamCursor* c, u32 k) {
  // With 1000 bytes of data and ring offsets 600, 900, 0 and 300, the step from 900 to 0 counts
  // one lap, so the entries start at 600, 900, 1000 and 1300. The 64-bit lap keeps the product
  // from overflowing. The ring must hold more than k entries.
  u64 lap = 0;
  u32 prev = ring_block(cache, c, 0)->offset;
  for (u32 i = 1; i <= k; ++i) {
    const u32 off = ring_block(cache, c, i)->offset;
    if (off < prev) ++lap;
    prev = off;
  }
  return lap * c->file->data_size + ring_block(cache, c, k)->offset;
}

}  // namespace

// ---- Interface -----------------------------------------------------------------------------------

u32 audio_cache_key(const char* path, u32 read_unit, u32 data_offset, u32 data_size) {
  // ASCII letters are folded to lower case, so paths that differ in case alone share a key: "Ab"
  // gives 97, then 97 * 33 + 98 = 3299. The three numbers follow byte by byte, lowest byte first.
  u32 h = 0;
  for (const char* p = path; *p != '\0'; ++p) {
    u8 ch = static_cast<u8>(*p);
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<u8>(ch - 'A' + 'a');
    h = h * 33 + ch;
  }
  for (const u32 word : {read_unit, data_offset, data_size}) {
    for (u32 i = 0; i < 4; ++i) h = (h * 16777619u) ^ ((word >> (8 * i)) & 0xFF);
  }
  return h;
}

// The extra 16 bytes leave room for audio_cache_init to round the records up to a 16-byte
// boundary.
u64 audio_cache_record_bytes(const CacheCounts& counts) {
  return sizeof(StreamFile) * u64{counts.files} + sizeof(StreamCursor) * u64{counts.cursors} +
         sizeof(StreamBlock) * u64{counts.blocks} + 16;
}

// The slack lets audio_cache_init round the region up to the read alignment and still fit every
// block behind it.
u64 audio_cache_region_bytes(const CacheCounts& counts) {
  return u64{counts.blocks} * kCacheBlockSize + kCacheReadAlign - 1;
}

void audio_cache_init(const CacheCounts& counts, StreamCache* cache, void* records, u8* region) {
  std::memset(static_cast<void*>(cache), 0, sizeof(*cache));
  cache->block_size = kCacheBlockSize;
  cache->frame = 0;
  u8* p = static_cast<u8*>(records);
  p = reinterpret_cast<u8*>(core_align_up(reinterpret_cast<uintptr_t>(p), uintptr_t{16}));
  cache->files = reinterpret_cast<StreamFile*>(p);
  p += sizeof(StreamFile) * counts.files;
  cache->cursors = reinterpret_cast<StreamCursor*>(p);
  p += sizeof(StreamCursor) * counts.cursors;
  cache->blocks = reinterpret_cast<StreamBlock*>(p);
  std::memset(static_cast<void*>(cache->files), 0, sizeof(StreamFile) * counts.files);
  std::memset(static_cast<void*>(cache->cursors), 0, sizeof(StreamCursor) * counts.cursors);
  std::memset(static_cast<void*>(cache->blocks), 0, sizeof(StreamBlock) * counts.blocks);
  cache->region = reinterpret_cast<u8*>(core_align_up(reinterpret_cast<uintptr_t>(region), uintptr_t{kCacheReadAlign}));
  // Runs from the last record down, so that record 0 ends up first on the free list; the cursors
  // and blocks below are filled the same way.
  for (u32 i = counts.files; i-- > 0;) {
    StreamFile* f = &cache->files[i];
    f->state = kStreamFree;
    f->index = static_cast<u8>(i);
    f->index_place = 0xFF;
    f->next_free = cache->free_files;
    cache->free_files = f;
  }
  for (u32 i = counts.cursors; i-- > 0;) {
    StreamCursor* c = &cache->cursors[i];
    c->next = cache->free_cursors;
    cache->free_cursors = c;
  }
  for (u32 i = counts.blocks; i-- > 0;) {
    StreamBlock* b = &cache->blocks[i];
    // Rings and blocks name each other by this 8-bit index, which limits the pool to 256 blocks.
    b->index = static_cast<u8>(i);
    b->memory = cache->region + static_cast<size_t>(i) * kCacheBlockSize;
    b->data = b->memory;
    b->ticket = -1;
    block_push(&cache->free_blocks, b);
  }
}

StreamCursor* audio_cache_open_cursor(u32 data_offset, u32 read_unit, StreamCache* cache, const char* path,
                                      u32 read_size, u32 target, bool looping, u32 data_size) {
  // Returns null when no cursor, path or file record is to be had. The cursor is taken after the
  // file, so a failure costs none. A returned cursor does not mean that the file opened: the open
  // finishes later, and audio_cache_cursor_failed reports when it did not.
  if (cache->free_cursors == nullptr || path == nullptr) return nullptr;
  StreamFile* f = file_find_or_open(cache, path, data_offset, read_unit, data_size);
  if (f == nullptr) return nullptr;
  StreamCursor* c = cache->free_cursors;
  // The free-list link has to be read before the record is cleared.
  cache->free_cursors = c->next;
  std::memset(static_cast<void*>(c), 0, sizeof(*c));
  c->looping = looping ? 1 : 0;
  c->read_size = read_size;
  c->target = target;
  cursor_link(f, c);
  return c;
}

void audio_cache_close_cursor(StreamCache* cache, StreamCursor* c) {
  // Kept in a local because cursor_unlink clears the cursor's file.
  StreamFile* f = c->file;
  for (u32 k = 0; k < c->ring_count; ++k) block_release(ring_block(cache, c, k));
  c->ring_count = 0;
  cursor_unlink(f, c);
  c->next = cache->free_cursors;
  cache->free_cursors = c;
  if (f->cursors != nullptr) return;
  if (f->state == kStreamOpen) collect(cache, f);
  if (f->state == kStreamFailed) {
    free_file_blocks(cache, f, false);
    file_finish(cache, f);
  } else if (f->blocks == nullptr && f->unheld == nullptr) {
    file_close(cache, f);
  }
}

void audio_cache_seek(StreamCursor* c, StreamCache* cache, u32 position) {
  StreamFile* f = c->file;
  const u32 size = f->data_size;
  // A looping position is brought into the data: 2300 in a stream of 1000 bytes becomes 300.
  if (c->looping != 0 && size != 0) position %= size;
  if (position == c->position) return;
  c->position = position;
  // 1. Blocks at the front that do not hold the position.
  while (c->ring_count > 0) {
    // Moving forward drops the blocks already passed. Moving back before the first block empties
    // the whole ring, as none of its blocks is at the front any more; step 3 may then take some of
    // them back.
    StreamBlock* b = ring_block(cache, c, 0);
    if (b->offset <= position && position < b->offset + b->length) break;
    block_release(b);
    c->ring_head = static_cast<u8>((c->ring_head + 1) % kCacheRing);
    --c->ring_count;
  }
  // 2. Blocks at the back that start beyond the wanted window.
  const u64 wanted = u64{position} + c->target;
  // Starts are compared unwrapped, so a looping stream's next lap counts as later. At position 300
  // with a target of 500, a block starting at 800 or beyond is let go.
  while (c->ring_count > 0 && ring_start(cache, c, c->ring_count - 1u) >= wanted) {
    block_release(ring_block(cache, c, c->ring_count - 1u));
    --c->ring_count;
  }
  // 3. Loaded blocks no ring holds that continue the buffered data.
  if (f->unheld == nullptr || f->state != kStreamOpen) return;
  u64 end = audio_cache_buffered_end(c, cache);
  if (end >= wanted || c->ring_count >= kCacheRing) return;
  struct Candidate {
    StreamBlock* block;
    u64 start;
  };
  Candidate list[kCacheBlocks];
  u32 n = 0;
  for (StreamBlock* b = f->unheld; b != nullptr && n < kCacheBlocks; b = b->next) {
    if (b->ticket >= 0) continue;
    // A block serves when it reaches a quarter block beyond the buffered
    // end; a looping stream's block before the end serves one lap later.
    u64 start = b->offset;
    const u64 quarter = b->length / 4;
    if (start + b->length < end + quarter && c->looping != 0 && size != 0) {
      // Moves the block forward by whole laps, rounded up. With 1000 bytes of data and a buffered
      // end of 1000, a block at 0 of 200 bytes has to reach 1050 and falls 850 short, so one lap
      // is added and it covers 1000 to 1200.
      start += (end + quarter - start - b->length + size - 1) / size * size;
    }
    if (start + b->length < end + quarter) continue;
    u32 i = n++;
    // Kept sorted by start, so that each block taken below can bring the end up to the start of
    // the next.
    while (i > 0 && list[i - 1].start > start) {
      list[i] = list[i - 1];
      --i;
    }
    list[i] = Candidate{b, start};
  }
  for (u32 i = 0; i < n && end < wanted && c->ring_count < kCacheRing; ++i) {
    StreamBlock* b = list[i].block;
    // Checked again because the end has moved since the list was built: a block starting past it
    // would leave a gap, and one adding less than a quarter of its length is not worth a ring
    // place.
    if (list[i].start > end || list[i].start + b->length < end + b->length / 4) continue;
    block_unlink(&f->unheld, b);
    b->held = 1;
    b->refs = 1;
    b->last_use = cache->frame;
    block_push(&f->blocks, b);
    ring_append(c, b);
    end = list[i].start + b->length;
  }
}

// Lists the loaded stretches that follow on from the position, for the caller to play in order;
// out needs room for kCacheRing entries. The cursor does not move, as that is left to
// audio_cache_seek.
u32 audio_cache_ready_blocks(u32 position, StreamCursor* c, StreamCache* cache, CacheReady* out) {
  StreamFile* f = c->file;
  const u32 size = f->data_size;
  if (c->ring_count == 0 || size == 0) return 0;
  if (c->looping != 0) position %= size;
  const u32 done = completed_count(f);
  u32 k = 0;
  while (k < c->ring_count) {
    const StreamBlock* b = ring_block(cache, c, k);
    if (b->offset <= position && position < b->offset + b->length) break;
    ++k;
  }
  u32 n = 0;
  for (; k < c->ring_count && n < kCacheRing; ++k) {
    StreamBlock* b = ring_block(cache, c, k);
    if (!(b->offset <= position && position < b->offset + b->length)) break;
    if (b->ticket >= 0) {
      // Stops at the first pending block, since a later one would leave a gap in the sound. After
      // an error the count is 0, but blocks already marked loaded are still handed out.
      if (done == 0 || static_cast<u32>(b->ticket) > done) break;
      b->ticket = -1;
    }
    const u32 end = b->offset + b->length;
    // From position 450, a block at 400 of 200 bytes gives 150 bytes starting 50 into its data,
    // and the search goes on at 600. Overlapping blocks therefore repeat no bytes.
    out[n++] = CacheReady{b, position, end - position, b->data + (position - b->offset)};
    position = end;
    if (position >= size) {
      if (c->looping == 0) break;
      position = 0;
    }
  }
  return n;
}

// The end is unwrapped, so for a looping stream it can exceed the data size. An empty ring ends
// where the cursor stands.
u64 audio_cache_buffered_end(const StreamCursor* c, const StreamCache* cache) {
  if (c->ring_count == 0) return c->position;
  const StreamBlock* last = ring_block(cache, c, c->ring_count - 1u);
  return ring_start(cache, c, c->ring_count - 1u) + last->length;
}

// Moves each file on by what its request has finished; nothing here waits. A state whose reads are
// not over is simply tried again on the next call.
void audio_cache_step_files(StreamCache* cache) {
  for (u32 i = 0; i < kCacheFiles; ++i) {
    StreamFile* f = &cache->files[i];
    switch (f->state) {
      case kStreamOpening: {
        if (vfs_request_completed(f->request) < 1) break;  // the open is the request's first command
        const bool failed = vfs_request_status(f->request) != kFileStatusNone;
        const i64 file_size = f->request->size;
        // A data size of 0 means everything from the data offset to the end of the file, which is
        // known once the open has finished.
        if (!failed && f->data_size == 0 && file_size > i64{f->data_offset}) {
          f->data_size = static_cast<u32>(file_size - f->data_offset);
        }
        if (failed || f->data_size == 0 || i64{f->data_offset} + f->data_size > file_size) {
          file_fail(cache, f);
        } else {
          f->state = kStreamOpen;
          f->last_ticket = 1;
        }
        break;
      }
      case kStreamOpen:
        // The error is checked before collecting, so that the failure is handled while the failed
        // read still has its ticket.
        if (vfs_request_status(f->request) != kFileStatusNone) {
          file_fail(cache, f);
          break;
        }
        collect(cache, f);
        if (f->cursors == nullptr && f->blocks == nullptr && f->unheld == nullptr) {
          f->state = kStreamToClose;
          file_close(cache, f);
        }
        break;
      case kStreamFailed:
        // Cursors may still hold loaded blocks of a failed file, so just the unheld ones are
        // freed.
        free_file_blocks(cache, f, false);
        file_finish(cache, f);
        break;
      case kStreamToClose:
        if (f->cursors == nullptr) file_close(cache, f);
        break;
      case kStreamClosing:
        free_file_blocks(cache, f, true);
        file_finish(cache, f);
        break;
      default: break;
    }
  }
}

void audio_cache_issue_reads(StreamCache* cache) {
  for (u32 i = 0; i < kCacheFiles; ++i) {
    StreamFile* f = &cache->files[i];
    if (f->state != kStreamOpen || in_flight(f) >= kCacheReadsPerFile) continue;
    const u32 size = f->data_size;
    bool file_done = false;
    for (StreamCursor* c = f->cursors; c != nullptr && !file_done; c = c->next) {
      // At position 900 with a target of 500 in 1000 bytes of data, a looping cursor wants data up
      // to 1400, any other up to 1000.
      const u64 wanted = c->looping != 0 ? u64{c->position} + c->target
                                         : (u64{c->position} + c->target < size ? u64{c->position} + c->target : size);
      for (;;) {
        const u64 end = audio_cache_buffered_end(c, cache);
        if (end >= wanted || c->ring_count >= kCacheRing) break;
        // Opening fails for a file without data, so size is not 0 here.
        const u32 at = static_cast<u32>(end % size);
        // Reads begin on a read unit, so a block may start before the buffered end and overlap the
        // one ahead of it.
        const u32 offset = at - at % f->read_unit;
        const u64 file_at = u64{f->data_offset} + offset;
        // The mask needs kCacheReadAlign to be a power of two. With an alignment of 4096, stream
        // offset 0 at file offset 5000 is read from 4096, and its data lies 904 bytes into the
        // block.
        const u64 read_from = file_at & ~u64{kCacheReadAlign - 1};
        const u32 skew = static_cast<u32>(file_at - read_from);
        const u64 data_end = u64{f->data_offset} + size;
        u64 length = data_end - read_from < kCacheBlockSize ? data_end - read_from : kCacheBlockSize;
        // The rounded length may run past the end of the data, which is why the covered bytes are
        // worked out separately below.
        length = core_align_up(length, u64{kCacheReadAlign});
        // Stream bytes the block holds: whole read units, unless it reaches
        // the end of the data.
        u32 covered = static_cast<u32>(length) - skew;
        if (covered >= size - offset) {
          covered = size - offset;
        } else {
          // The partial unit at the end is left to the next read: 64632 bytes in units of 1000
          // count as 64000.
          covered -= covered % f->read_unit;
        }
        if (offset + covered <= at) break;  // a read unit that no block can hold
        StreamBlock* b = block_take(cache);
        if (b == nullptr) return;  // no memory this frame
        // A free block may still be marked poisoned, and the read is about to write into it.
        block_unpoison(cache, b);
        const i32 ticket = vfs_read(f->request, nullptr, static_cast<u32>(read_from), b->memory,
                                    static_cast<u32>(length));
        if (ticket < 0) {
          // A refused read gives its block back and ends this file's reads
          // for the frame: marked complete, it would play stale memory.
          block_free(cache, b);
          file_done = true;
          break;
        }
        b->offset = offset;
        b->length = covered;
        b->data = b->memory + skew;
        b->ticket = ticket;
        b->last_use = cache->frame;
        b->refs = 1;
        b->held = 1;
        b->file = f;
        block_push(&f->blocks, b);
        // The next pass works out the buffered end from this entry, so offset and length must be
        // set by now.
        ring_append(c, b);
        if (in_flight(f) >= kCacheReadsPerFile) {
          // Ends the loop over the cursors too, because the allowance is shared by the whole file.
          file_done = true;
          break;
        }
      }
    }
  }
}

void audio_cache_end_frame(StreamCache* cache) { ++cache->frame; }

bool audio_cache_cursor_failed(const StreamCursor* c) { return c->file->state == kStreamFailed; }

bool audio_cache_reopen(StreamCache* cache, StreamCursor* c, const char* path) {
  StreamFile* old = c->file;
  StreamFile* f = file_find_or_open(cache, path, old->data_offset, old->read_unit, old->data_size);
  // The failed file has left the index, so this finds or opens another record. On failure the
  // cursor stays with the old file and can try again.
  if (f == nullptr) return false;
  cursor_unlink(old, c);
  cursor_link(f, c);
  for (u32 k = 0; k < c->ring_count; ++k) {
    StreamBlock* b = ring_block(cache, c, k);
    if (b->file != old) continue;
    // file_fail left just loaded blocks in the ring, so no ticket of the old request is carried
    // into the new one. The blocks change lists along with their file, so the cursor keeps its
    // buffered data and block_release later unlinks them from the right list.
    block_unlink(&old->blocks, b);
    b->file = f;
    block_push(&f->blocks, b);
  }
  if (old->cursors == nullptr) {
    free_file_blocks(cache, old, false);
    file_finish(cache, old);
  }
  return true;
}

// To be called until it returns 0. Files with a cursor are not closed, so the cursors have to be
// closed first.
u32 audio_cache_shutdown_step(StreamCache* cache) {
  audio_cache_step_files(cache);
  for (u32 i = 0; i < kCacheFiles; ++i) {
    StreamFile* f = &cache->files[i];
    if ((f->state == kStreamOpen || f->state == kStreamOpening) && f->cursors == nullptr) file_close(cache, f);
  }
  return audio_cache_files_in_use(cache);
}

const CacheFailures& audio_cache_failures(const StreamCache* cache) { return cache->failures; }

u32 audio_cache_files_in_use(const StreamCache* cache) {
  u32 n = 0;
  // A cleared cache has no records, so it counts as having no files in use.
  if (cache->files == nullptr) return 0;
  for (u32 i = 0; i < kCacheFiles; ++i) n += cache->files[i].state != kStreamFree ? 1 : 0;
  return n;
}

u32 audio_cache_reads_in_flight(const StreamFile* file) { return in_flight(file); }

// Counts the free list alone; loaded unheld blocks, which block_take can also reuse, are not
// included.
u32 audio_cache_free_blocks(const StreamCache* cache) {
  u32 n = 0;
  for (const StreamBlock* b = cache->free_blocks; b != nullptr; b = b->next) ++n;
  return n;
}

void audio_cache_clear(StreamCache* cache) {
#if defined(ZV_CACHE_POISON)
  // The marking is lifted before the pointer is cleared, or the owner's next use of that memory
  // would be reported.
  if (cache->region != nullptr) ASAN_UNPOISON_MEMORY_REGION(cache->region, kCacheBlocks * kCacheBlockSize);
#endif
  // Closes no request and frees no memory, so reads must be over and files finished through
  // audio_cache_shutdown_step before this.
  std::memset(static_cast<void*>(cache), 0, sizeof(*cache));
}
