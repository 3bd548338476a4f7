/*
 * Brings the archive's header block into the arena, checks it as a whole, rebases its offsets and
 * posts the reads that fetch the preloaded entries; the rest of the code walks the resulting node
 * tree. The order is fixed: wad_validate works on offsets from the file's start, wad_relocate
 * changes them once, and the lookups expect the changed form. Preload reads may still be in flight
 * when wad_mount_path returns, so wad_preload_wait comes before any use of their data. A null
 * header stands for no archive, and the request stays with the archive until it is closed or
 * handed on.
 */
#include "engine/assets/wad.h"

#include <cstdio>
#include <cstring>

#include "engine/assets/files.h"
#include "engine/assets/level.h"
#include "engine/core/bits.h"
#include "platform/common/calllog.h"

// Zeroed state counts as no archive: with the header null, wad_nodes and wad_files return null and
// the path lookups find nothing.
WadArchive g_wad = {};

namespace {

// Bytes subtracted from the arena's free room before the preload is judged; it has to be set
// before the mount to have an effect.
u64 g_reserve = 0;

constexpr u32 kHeaderSize = sizeof(WadHeader);
constexpr u32 kNodeSize = sizeof(WadNode);
constexpr u32 kEntrySize = sizeof(WadFileEntry);
// Covers magic, version, tag and block size (4 + 1 + 3 + 4 bytes), just enough to learn how long
// the whole header block is.
constexpr u32 kFirstRead = 12;


// Half-open byte range, counted in 64 bits so that a 32-bit offset plus a table size can't wrap.
// Ranges that only touch don't overlap: a table starting at 28 is clear of the header's 0 to 28.
struct Range {
  u64 begin;
  u64 end;
  bool overlaps(u64 b, u64 e) const { return b < end && begin < e; }
};

// The validator reads the block through copies, so it needs no alignment
// and never writes.
template <class T>
T load(const u8* block, u64 offset) {
  return core_load<T>(block + offset);
}

// State of one validation pass. run loads h first, sets nodes and files only once the counts are
// known to be in bounds, and then calls nodes_check, which fills ends, before chains_check, which
// reads it. node and entry depend on those ranges and do no bounds check of their own.
struct Validator {
  const u8* block;
  u32 size;
  WadHeader h;
  Range header{0, kHeaderSize};
  Range nodes{0, 0};
  Range files{0, 0};
  // Filled for directories only; slots of file nodes stay unset and must not be read. An index
  // goes up to 1024, which fits 16 bits.
  u16 ends[kWadMaxNodes];  // subtree end index of every directory

  WadNode node(u32 k) const { return load<WadNode>(block, nodes.begin + u64{k} * kNodeSize); }
  WadFileEntry entry(u32 i) const { return load<WadFileEntry>(block, files.begin + u64{i} * kEntrySize); }

  // Index of a node reference; boundary_ok admits the offset one past the
  // last node. -1 when the offset is not a node boundary.
  i64 index_of(u32 offset, bool boundary_ok) const {
    // With the table at 28, offset 76 gives (76 - 28) / 24 = 2, while 80 falls inside a node and
    // gives -1. An offset of 0, meaning no node, also gives -1, because the table can't start
    // before the header's end.
    if (offset < nodes.begin || (offset - nodes.begin) % kNodeSize != 0) return -1;
    const u64 k = (offset - nodes.begin) / kNodeSize;
    if (k > h.node_count || (k == h.node_count && !boundary_ok)) return -1;
    return static_cast<i64>(k);
  }

  // A name lies wholly in the text area: inside the block, terminated, and
  // clear of the header and both tables (whose words relocation changes).
  bool name_ok(u32 offset) const {
    if (offset >= size) return false;
    // The search stops at the block's end, so a name without a terminator is refused instead of
    // being read past the block.
    const void* nul = std::memchr(block + offset, 0, size - offset);
    if (nul == nullptr) return false;
    // One past the terminator, so the zero byte too has to be clear of the tables. Otherwise
    // relocation could change it and the name would run on.
    const u64 end = static_cast<u64>(static_cast<const u8*>(nul) - block) + 1;
    return !header.overlaps(offset, end) && !nodes.overlaps(offset, end) && !files.overlaps(offset, end);
  }

  WadCheck run(i64 file_size, u64 free_bytes);
  WadCheck nodes_check();
  WadCheck chains_check();
};

// The checks build on each other, so their order matters: counts are bounded before table sizes
// are computed from them, tables are placed before entries or nodes are loaded, and the node links
// are checked before the chains are walked. The first broken rule is returned.
WadCheck Validator::run(i64 file_size, u64 free_bytes) {
  if (size < kHeaderSize) return WadCheck::BlockSize;
  h = load<WadHeader>(block, 0);
  if (h.magic != kWadMagic) return WadCheck::Magic;
  if (h.version != kWadVersion) return WadCheck::Version;
  if (std::memcmp(h.tag, "WPC", 3) != 0) return WadCheck::Tag;
  if (h.block_size != size || h.block_size < kHeaderSize || h.block_size > kWadMaxBlock) return WadCheck::BlockSize;
  // Compared as signed 64-bit values, so the -1 of a file that didn't open is refused here too.
  if (file_size < static_cast<i64>(h.block_size)) return WadCheck::BlockSize;
  if (h.node_count < 1 || h.node_count > kWadMaxNodes) return WadCheck::NodeCount;
  // The sign is tested before the cast; a negative count would otherwise turn into a huge unsigned
  // one.
  if (h.file_count < 0 || static_cast<u32>(h.file_count) >= h.node_count) return WadCheck::FileCount;
  const u64 n = h.node_count;
  const u64 f = static_cast<u64>(h.file_count);
  if (size < n * kNodeSize + f * kEntrySize + kHeaderSize) return WadCheck::BlockTooSmall;
  if (size > n * 28 + kWadTextAllowance) return WadCheck::BlockTooLarge;

  nodes = Range{h.node_table.offset, h.node_table.offset + n * kNodeSize};
  files = Range{h.file_table.offset, h.file_table.offset + f * kEntrySize};
  // wad_relocate and the lookups use the tables in place, so their offsets must be multiples of 4.
  // Together with the 16-byte alignment of the block this aligns the 32-bit fields.
  if (nodes.begin % 4 != 0 || nodes.begin < kHeaderSize || nodes.end > size) return WadCheck::TableRange;
  // Without entries the file table's offset is never followed, so its placement isn't checked.
  if (f != 0) {
    if (files.begin % 4 != 0 || files.begin < kHeaderSize || files.end > size) return WadCheck::TableRange;
    if (nodes.overlaps(files.begin, files.end)) return WadCheck::TableRange;
  }

  for (u32 i = 0; i < f; ++i) {
    const WadFileEntry e = entry(i);
    if (e.first_ref.offset >= size) return WadCheck::EntryRef;
    if (e.second_ref.offset != 0 && e.second_ref.offset >= size) return WadCheck::EntryRef;
    // Added in 64 bits: two large 32-bit values could otherwise wrap to a small sum and pass.
    if (u64{e.data_offset} + e.stored_length > static_cast<u64>(file_size)) return WadCheck::EntryRange;
    // The mount clears memory_size - stored_length bytes behind the stored data; a larger stored
    // length would make that unsigned difference wrap.
    if (e.stored_length > e.memory_size) return WadCheck::StoredLength;
    if (e.align >= 4 && !core_is_pow2(e.align)) return WadCheck::Alignment;
  }
  if (const WadCheck c = nodes_check(); c != WadCheck::Ok) return c;
  if (const WadCheck c = chains_check(); c != WadCheck::Ok) return c;

  // The preload tables (addresses and byte counts) and every preloaded
  // entry at its worst alignment.
  u64 total = (f + 1) * (sizeof(u8*) + sizeof(u32)) + alignof(u8*) + alignof(u32);
  for (u32 i = 0; i < f; ++i) {
    const WadFileEntry e = entry(i);
    if (e.flags & kWadEntryNotPreloaded) continue;
    // An entry of 100 bytes aligned to 16 counts as 115, since up to 15 bytes may be lost in front
    // of it.
    total += u64{e.memory_size} + e.memory_align() - 1;
  }
  if (total > free_bytes) return WadCheck::PreloadSize;
  return WadCheck::Ok;
}

// One forward pass is enough because a parent has to stand before its children: when node k is
// reached, ends[p] of its parent is already set. The subtrees therefore nest, each ending no later
// than the one around it.
WadCheck Validator::nodes_check() {
  const u32 n = h.node_count;
  for (u32 k = 0; k < n; ++k) {
    const WadNode d = node(k);
    if (d.kind != kWadKindDir && d.kind != kWadKindFile) return WadCheck::NodeKind;
    if (!d.name.none() && !name_ok(d.name.offset)) return WadCheck::NameRange;
    u32 parent_end = n;
    if (k == 0) {
      if (d.kind != kWadKindDir || !d.parent.none()) return WadCheck::RootNode;
    } else {
      const i64 p = index_of(d.parent.offset, false);
      if (d.parent.none() || p < 0 || p >= k || node(static_cast<u32>(p)).kind != kWadKindDir) {
        return WadCheck::ParentLink;
      }
      parent_end = ends[p];
      // If directory 1 ends at 3, node 3 can't name it as parent even though the directory stands
      // earlier.
      if (k >= parent_end) return WadCheck::ParentLink;
    }
    if (d.kind == kWadKindDir) {
      // The end may be one past the last node, as it must be for the root, hence the boundary form
      // of index_of.
      const i64 e = index_of(d.tail, true);
      if (e <= k || e > parent_end) return WadCheck::SubtreeEnd;
      // The data field tells whether there are children, and has to agree with the subtree's
      // length: a childless directory at k ends at k + 1.
      if ((d.data != 0) != (e > k + 1)) return WadCheck::SubtreeEnd;
      if (k == 0 && e != n) return WadCheck::SubtreeEnd;
      ends[k] = static_cast<u16>(e);
      if (!d.next_sibling.none() && index_of(d.next_sibling.offset, false) != e) return WadCheck::SiblingLink;
    } else {
      if (d.file_index() >= static_cast<u32>(h.file_count)) return WadCheck::FileIndex;
      // Equality is allowed, so a file node may start right at its entry's end and have no bytes.
      if (d.data > entry(d.file_index()).memory_size) return WadCheck::NodeData;
      if (d.piece_align() != 0 && !core_is_pow2(d.piece_align())) return WadCheck::PieceAlign;
    }
  }
  return WadCheck::Ok;
}

// Every directory's children form one chain from the node after it to its
// subtree end: linked by position (files) or sibling (directories), ending
// at the child flagged last.
WadCheck Validator::chains_check() {
  const u32 n = h.node_count;
  for (u32 p = 0; p < n; ++p) {
    const WadNode d = node(p);
    if (d.kind != kWadKindDir || d.data == 0) continue;
    u32 c = p + 1;
    for (u32 steps = 0;; ++steps) {
      // Each step moves forward, since a child's end lies after the child. For directory 0 ending
      // at 5 with a directory child 1 ending at 4 and a file child 4, the walk goes 1, 4 and
      // finishes at 5.
      if (c >= ends[p] || steps >= n) return WadCheck::SiblingLink;
      const WadNode child = node(c);
      if (index_of(child.parent.offset, false) != p) return WadCheck::SiblingLink;
      const u32 after = child.kind == kWadKindDir ? ends[c] : c + 1;
      if (child.flags & kWadNodeLastChild) {
        // The flag must sit on the child that completes the subtree; set earlier, it would hide
        // the remaining children from wad_find_node.
        if (after != ends[p]) return WadCheck::SiblingLink;
        break;
      }
      if (child.kind == kWadKindDir && child.next_sibling.none()) return WadCheck::SiblingLink;
      c = after;
    }
  }
  return WadCheck::Ok;
}

// Closes the request and forgets the archive.
void drop_archive(WadArchive* a, FileRequest* r, WadCheck check) {
  if (r != nullptr) {
    FileDevice* device = r->owner->device;
    device->ops->close(device, r, nullptr);
  }
  a->request = nullptr;
  a->header = nullptr;
  a->span = ArenaSpan{0, 0};
  a->preload = nullptr;
  a->preload_bytes = nullptr;
  a->check = check;
}

// Going back to the mark gives up all that the mount took from the arena since then: the header
// block, the preload tables and the entry buffers.
void fail_mount(WadArchive* a, FileRequest* r, u8* mark, WadCheck check) {
  drop_archive(a, r, check);
  mem_up_restore(&g_arena, mark);
}

// True only if the read was posted, the request has completed exactly the expected number of
// commands and the full length arrived. The count runs over the request's whole life: 2 after the
// open and the first read, 3 after the second.
bool read_exact(FileRequest* r, u32 offset, u8* into, u32 length, u32 expect_completed) {
  u32 got = 0;
  if (vfs_read(r, &got, offset, into, length) < 0) return false;
  return vfs_wait_all(r) == expect_completed && got == length;
}

// Whether the worker could open the file: once every posted command has
// completed, the size it stores at open is known (it stays -1 when the
// open failed).
bool file_opened(const FileRequest* r) {
  while (vfs_request_completed(r) < r->issued) Sleep(1);
  return r->size >= 0;
}

}  // namespace

WadCheck wad_validate(const u8* block, u32 block_size, i64 file_size, u64 free_bytes) {
  Validator v;
  v.block = block;
  v.size = block_size;
  return v.run(file_size, free_bytes);
}

// Must run exactly once on a validated block, as a second pass would add the base again. With the
// block at arena offset 0x10000, a node table at 28 becomes 0x1001C. Names, links and subtree ends
// move by the same amount, so differences between them stay the same.
void wad_relocate(u8* block) {
  const u32 base = arena_offset_of(block);
  auto* h = reinterpret_cast<WadHeader*>(block);
  // Both table pointers are taken while the header still holds offsets from the block's start; the
  // header's own references are rebased last.
  auto* nodes = reinterpret_cast<WadNode*>(block + h->node_table.offset);
  auto* files = reinterpret_cast<WadFileEntry*>(block + h->file_table.offset);
  for (u32 k = 0; k < h->node_count; ++k) {
    WadNode& d = nodes[k];
    if (!d.name.none()) d.name.rebase(base);
    if (!d.parent.none()) d.parent.rebase(base);
    // In a file node the tail packs an entry index and an alignment, so adding the base would
    // corrupt them.
    if (d.kind == kWadKindDir) {
      if (!d.next_sibling.none()) d.next_sibling.rebase(base);
      d.tail += base;
    }
  }
  for (i32 i = 0; i < h->file_count; ++i) {
    files[i].first_ref.rebase(base);
    if (!files[i].second_ref.none()) files[i].second_ref.rebase(base);
  }
  h->node_table.rebase(base);
  h->file_table.rebase(base);
}

void wad_set_reserve(u64 bytes) { g_reserve = bytes; }

bool wad_mount_path(WadArchive* a, const char* path) {
  *a = WadArchive{};
  a->path = path;
  // The failure paths below return the arena to this point, so a refused mount leaves nothing
  // allocated.
  u8* const mark = mem_up_mark(&g_arena);
  FileRequest* r = vfs_open(path);
  if (r == nullptr) {
    fail_mount(a, nullptr, mark, WadCheck::Missing);
    return false;
  }
  u8* block = static_cast<u8*>(mem_up_try(&g_arena, kFirstRead, 16));
  if (block == nullptr) {
    fail_mount(a, r, mark, WadCheck::PreloadSize);
    return false;
  }
  if (!read_exact(r, 0, block, kFirstRead, 2)) {
    // A failed first read can mean a missing file or a short one; the size recorded at open tells
    // them apart.
    fail_mount(a, r, mark, file_opened(r) ? WadCheck::ShortRead : WadCheck::Missing);
    return false;
  }
  u32 magic, block_size;
  std::memcpy(&magic, block, 4);
  std::memcpy(&block_size, block + 8, 4);
  WadCheck check = WadCheck::Ok;
  // These checks come before the rest is read because block_size decides how much memory to take.
  // wad_validate repeats them on the complete header.
  if (magic != kWadMagic) {
    check = WadCheck::Magic;
  } else if (block[4] != kWadVersion) {
    check = WadCheck::Version;
  } else if (std::memcmp(block + 5, "WPC", 3) != 0) {
    check = WadCheck::Tag;
  } else if (block_size < kHeaderSize || block_size > kWadMaxBlock || r->size < static_cast<i64>(block_size)) {
    check = WadCheck::BlockSize;
  }
  if (check != WadCheck::Ok) {
    fail_mount(a, r, mark, check);
    return false;
  }
  // The rest of the header block, right after the first bytes.
  if (mem_up_try(&g_arena, block_size - kFirstRead, 1) != block + kFirstRead) {
    fail_mount(a, r, mark, WadCheck::PreloadSize);
    return false;
  }
  if (!read_exact(r, kFirstRead, block + kFirstRead, block_size - kFirstRead, 3)) {
    fail_mount(a, r, mark, WadCheck::ShortRead);
    return false;
  }
  // What the engine still needs after the mount is not room for the preload.
  const u64 free_bytes = mem_arena_free_bytes(&g_arena);
  // Clamped at 0, since the unsigned difference would wrap to a huge amount of room when the
  // reserve exceeds what is free. Even an archive without entries needs its tables, so 0 refuses
  // the mount.
  check = wad_validate(block, block_size, r->size, free_bytes > g_reserve ? free_bytes - g_reserve : 0);
  if (check != WadCheck::Ok) {
    fail_mount(a, r, mark, check);
    return false;
  }
  wad_relocate(block);
  // Header and span are set before wad_files is called below, which resolves the table through
  // both.
  a->header = reinterpret_cast<WadHeader*>(block);
  a->span = arena_span_of(block, block_size);

  const u32 count = static_cast<u32>(a->header->file_count);
  // The extra slot keeps the request above zero bytes when there are no entries.
  a->preload = static_cast<u8**>(mem_up_try(&g_arena, sizeof(u8*) * (count + 1), alignof(u8*)));
  a->preload_bytes = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * (count + 1), alignof(u32)));
  WadFileEntry* files = wad_files(a);
  if (a->preload == nullptr || a->preload_bytes == nullptr || (count != 0 && files == nullptr)) {
    fail_mount(a, r, mark, WadCheck::PreloadSize);
    return false;
  }
  // Reads are posted without waiting. Each one reports its byte count into preload_bytes[i], so
  // that table and the buffers have to stay in place until the reads are done.
  for (u32 i = 0; i < count; ++i) {
    const WadFileEntry& e = files[i];
    a->preload[i] = nullptr;
    a->preload_bytes[i] = 0;
    if (e.flags & kWadEntryNotPreloaded) continue;
    u8* data = static_cast<u8*>(mem_up_try(&g_arena, e.memory_size, e.memory_align()));
    if (data == nullptr) {
      fail_mount(a, r, mark, WadCheck::PreloadSize);
      return false;
    }
    // Clears only the bytes the read won't fill: 100 stored of 128 leaves 100 to 127 zero.
    std::memset(data + e.stored_length, 0, e.memory_size - e.stored_length);
    a->preload[i] = data;
    vfs_read(r, &a->preload_bytes[i], e.data_offset, data, e.stored_length);
  }
  a->request = r;
  a->check = WadCheck::Ok;
  return true;
}

// The two failures are handled differently: a failed read leaves the archive and its request as
// they are, while a short one drops the archive. The byte counts are looked at only after the
// wait, when they are final.
WadCheck wad_preload_wait(WadArchive* a) {
  FileRequest* r = a->request;
  if (r == nullptr) return WadCheck::Ok;
  // A failed read shows as fewer completions than issued when the wait
  // returns early, or, once the later reads have completed without effect,
  // in the request's status.
  if (vfs_wait_all(r) < r->issued || vfs_request_status(r) == kFileStatusFailed) return WadCheck::PreloadFailed;
  const WadFileEntry* files = wad_files(a);
  for (i32 i = 0; files != nullptr && i < a->header->file_count; ++i) {
    if (a->preload[i] != nullptr && a->preload_bytes[i] < files[i].stored_length) {
      drop_archive(a, r, WadCheck::PreloadShort);
      return WadCheck::PreloadShort;
    }
  }
  return WadCheck::Ok;
}

// Waits before closing so that reads still in flight can land. The caller has to clear its own
// pointer afterwards, as wad_close and wad_wait_io do.
void wad_close_request(FileRequest* r) {
  if (r == nullptr) return;
  vfs_wait_all(r);
  FileDevice* device = r->owner->device;
  u8 done = 0;
  if (device->ops->close(device, r, &done) != 0) return;  // nothing more will complete
  // Failure ends a wait early, so count the completions themselves.
  while (vfs_request_completed(r) < r->issued) Sleep(1);
}

void wad_close(WadArchive* a) {
  wad_close_request(a->request);
  a->request = nullptr;
}

// The phase stays at mounting on success and moves to the no-archive phase on failure; the reason
// is kept in g_wad.check.
void wad_mount() {
  plat::calllog_record("wad_mount");
  g_app_phase = kAppPhaseMounting;
  if (!wad_mount_path(&g_wad, "/host/zorva.wad")) {
    g_app_phase = kAppPhaseNoArchive;
  } else if (g_link_print && g_wad.request != nullptr) {
    // The archive's size against its budget, once at start-up.
    const i64 bytes = g_wad.request->size;
    std::fprintf(stderr, "zorvane: archive: %s, %lld bytes (%.1f MB of the 300 MB budget)\n", g_wad.path,
                 static_cast<long long>(bytes), static_cast<double>(bytes) / 1e6);
  }
}

// Closes the request wherever it is held, by the archive or by level streaming; a null one is
// skipped, so either place may be empty.
void wad_wait_io() {
  plat::calllog_record("wad_wait_io");
  wad_close(&g_wad);
  // After the link the request belongs to level streaming.
  wad_close_request(g_asset_stream.request);
  g_asset_stream.request = nullptr;
}

// The switch has no default, which lets a compiler warn about a new check without a text; a value
// outside the enumeration gives "?".
const char* wad_check_text(WadCheck c) {
  switch (c) {
    case WadCheck::Ok: return "ok";
    case WadCheck::Missing: return "cannot be opened";
    case WadCheck::ShortRead: return "header read short or failed";
    case WadCheck::Magic: return "not an archive";
    case WadCheck::Version: return "version other than 1";
    case WadCheck::Tag: return "tag other than WPC";
    case WadCheck::BlockSize: return "header block size out of bounds or beyond the file";
    case WadCheck::NodeCount: return "node count not 1 to 1024";
    case WadCheck::FileCount: return "file count negative or not below the node count";
    case WadCheck::BlockTooSmall: return "header block too small for its tables";
    case WadCheck::BlockTooLarge: return "header block too large for its nodes";
    case WadCheck::TableRange: return "node or file table misplaced";
    case WadCheck::NameRange: return "node name outside the text area";
    case WadCheck::NodeKind: return "node of an unknown kind";
    case WadCheck::RootNode: return "root node not a directory without a parent";
    case WadCheck::ParentLink: return "broken parent link";
    case WadCheck::SubtreeEnd: return "broken subtree end";
    case WadCheck::SiblingLink: return "broken sibling chain";
    case WadCheck::FileIndex: return "file-entry index beyond the file table";
    case WadCheck::NodeData: return "node data beyond its entry";
    case WadCheck::PieceAlign: return "piece alignment not a power of two";
    case WadCheck::EntryRef: return "entry reference outside the header block";
    case WadCheck::EntryRange: return "entry data beyond the file";
    case WadCheck::StoredLength: return "stored length above the memory size";
    case WadCheck::Alignment: return "entry alignment not a power of two";
    case WadCheck::PreloadSize: return "preload larger than the room the arena has left";
    case WadCheck::PreloadFailed: return "a preload read failed";
    case WadCheck::PreloadShort: return "a preload read came back short";
  }
  return "?";
}

// ---- Lookups ------------------------------------------------------------------------------

WadNode* wad_nodes(const WadArchive* a) {
  if (a->header == nullptr) return nullptr;
  return a->header->node_table.in(a->span, a->header->node_count);
}

WadFileEntry* wad_files(const WadArchive* a) {
  // Null is also the normal answer for an archive without entries, so callers can't take it as a
  // sign that nothing is mounted.
  if (a->header == nullptr || a->header->file_count <= 0) return nullptr;
  return a->header->file_table.in(a->span, static_cast<u64>(a->header->file_count));
}

u32 wad_node_index(const WadArchive* a, const WadNode* node) {
  const WadNode* nodes = wad_nodes(a);
  // The failure value lies above any valid node count, so callers can test it with a plain
  // comparison against the count.
  if (nodes == nullptr || node < nodes) return 0xFFFFFFFFu;
  const u64 k = static_cast<u64>(node - nodes);
  return k < a->header->node_count ? static_cast<u32>(k) : 0xFFFFFFFFu;
}

const char* wad_node_name(const WadArchive* a, const WadNode* node) {
  // A name that can't be measured inside the block is treated like a missing one, which lets
  // wad_find_node pass the result to strlen.
  if (node->name.none() || arena_text_length(node->name, a->span) < 0) return "";
  return node->name.in(a->span);
}

namespace {

// Index of a stored node reference, or n when it is not one.
u32 ref_index(const WadArchive* a, ArenaRef<WadNode> ref) {
  // With the table at 0x1001C, a reference of 0x1004C is 48 bytes in and gives 2. The position one
  // past the last node gives n as well, which wad_subtree_end uses as a valid end.
  const u32 n = a->header->node_count;
  const u32 base = a->header->node_table.offset;
  if (ref.offset < base || (ref.offset - base) % kNodeSize != 0) return n;
  const u32 k = (ref.offset - base) / kNodeSize;
  return k < n ? k : n;
}

}  // namespace

// Works by length, so the path needs no terminator. There is no special meaning for "." or "..",
// which are compared as ordinary names. A path of "/" alone gives the root.
const WadNode* wad_find_node(const WadArchive* a, const WadNode* start, const char* path, u32 length) {
  const WadNode* nodes = wad_nodes(a);
  if (nodes == nullptr || start == nullptr) return nullptr;
  if (length == 0) return start;
  const u32 n = a->header->node_count;
  u32 cur = wad_node_index(a, start);
  if (cur >= n) return nullptr;
  u32 i = 0;
  if (path[0] == '/') {
    // Climbs the parent links to the root; the step limit ends the climb even if the links formed
    // a loop.
    for (u32 steps = 0; !nodes[cur].parent.none() && steps < n; ++steps) {
      const u32 p = ref_index(a, nodes[cur].parent);
      if (p >= n) return nullptr;
      cur = p;
    }
    i = 1;
  }
  while (i < length) {
    u32 j = i;
    while (j < length && path[j] != '/') ++j;
    if (j == i) break;  // an empty component ends the walk
    const u32 want = j - i;
    const WadNode& dir = nodes[cur];
    if (dir.kind != kWadKindDir || dir.data == 0) return nullptr;
    // The first child directly follows its directory in the table.
    u32 c = cur + 1;
    bool found = false;
    for (u32 steps = 0; c < n && steps < n; ++steps) {
      const WadNode& child = nodes[c];
      const char* name = wad_node_name(a, &child);
      if (std::strlen(name) == want && std::memcmp(name, path + i, want) == 0) {
        found = true;
        break;
      }
      if (child.flags & kWadNodeLastChild) break;
      // A file occupies one slot, while a directory is followed by its whole subtree, which its
      // sibling link jumps over.
      const u32 next = child.kind == kWadKindDir ? ref_index(a, child.next_sibling) : c + 1;
      // A missing sibling resolves to n and ends the search; only forward steps are taken.
      if (next <= c || next >= n) break;
      c = next;
    }
    if (!found) return nullptr;
    cur = c;
    // Skips the slash. After a trailing one nothing is left, so "a/" gives the same node as "a".
    i = j < length ? j + 1 : j;
  }
  return &nodes[cur];
}

// The walk starts at the root, so "a" and "/a" find the same node, and an empty path gives the
// root itself.
const WadNode* wad_find_dir(const WadArchive* a, const char* path) {
  const WadNode* nodes = wad_nodes(a);
  if (nodes == nullptr) return nullptr;
  const WadNode* node = wad_find_node(a, nodes, path, static_cast<u32>(std::strlen(path)));
  return node != nullptr && node->kind == kWadKindDir ? node : nullptr;
}

const WadNode* wad_find_file(const WadArchive* a, const char* path) {
  const WadNode* nodes = wad_nodes(a);
  if (nodes == nullptr) return nullptr;
  const WadNode* node = wad_find_node(a, nodes, path, static_cast<u32>(std::strlen(path)));
  return node != nullptr && node->kind == kWadKindFile ? node : nullptr;
}

u32 wad_subtree_end(const WadArchive* a, const WadNode* dir) {
  // 0 can't be mistaken for an end, because a subtree ends after its directory. A directory at 2
  // with end 6 holds nodes 3 to 5.
  if (dir == nullptr || dir->kind != kWadKindDir || wad_node_index(a, dir) >= a->header->node_count) return 0;
  return ref_index(a, dir->subtree_end());
}

// Compares each file node with all nodes, so the cost grows with the square of the node count. For
// an entry of 1000 bytes with nodes at 0, 400 and 400 the extents are 400, 600 and 600: equal
// offsets share their bytes and don't cut each other.
void wad_node_extents(const WadArchive* a, u32* out) {
  const WadNode* nodes = wad_nodes(a);
  const WadFileEntry* files = wad_files(a);
  if (nodes == nullptr) return;
  const u32 n = a->header->node_count;
  for (u32 k = 0; k < n; ++k) {
    out[k] = 0;
    if (nodes[k].kind != kWadKindFile || files == nullptr) continue;
    const u32 e = nodes[k].file_index();
    u32 end = files[e].memory_size;
    for (u32 j = 0; j < n; ++j) {
      const WadNode& o = nodes[j];
      if (o.kind == kWadKindFile && o.file_index() == e && o.data > nodes[k].data && o.data < end) end = o.data;
    }
    out[k] = end - nodes[k].data;  // validation keeps data within the memory size
  }
}

u32 wad_node_data(const WadArchive* a, const WadNode* node) {
  // Gives a place, not a promise that the bytes have arrived: before wad_preload_wait the read may
  // still be running.
  if (a->preload == nullptr || node == nullptr || node->kind != kWadKindFile) return 0;
  const u8* entry = a->preload[node->file_index()];
  return entry != nullptr ? arena_offset_of(entry) + node->data : 0;
}
