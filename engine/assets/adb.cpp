/*
 * Checks the preloaded asset database, relocates its offsets inside the arena and decides which
 * items of each table the type callbacks may instantiate. adb_load runs Checker over the unchanged
 * blob first, then rewrites blob-relative offsets to arena-relative ones, fills the type map and
 * link records, and calls the relocation and acquire callbacks. The marking passes follow item
 * dependencies through the level hash, store the outcome as bit sets in g_type_links, and
 * range_pass hands the affected item range to each type. The globals carry this state between
 * calls, and adb_reset clears them at the start of a load. An asset_link_instantiate_types pass
 * with mode 0 must come before the other marking modes, because it carves the bit sets they
 * update.
 */
#include "engine/assets/adb.h"

#include <cstdio>
#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/assets/level.h"
#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/core/sort.h"

// Indexed by type id, not by table index. Code that starts from a table goes through link_of, so
// that a second table of the same type cannot write into the record.
TypeLinkRecord g_type_links[kTypeCount] = {};
// One byte per type id holding the index of its table, or 0xFF for a type without one. With at
// most 255 tables the highest index is 254, so 0xFF stays free as the marker.
u8* g_type_table_map = nullptr;
AdbHeader* g_level_database = nullptr;
ArenaSpan g_adb_blob_span = {0, 0};
// One span per import, in import order; {0, 0} stands for an import whose data was not preloaded.
ArenaSpan* g_adb_import_spans = nullptr;
// One bit set per table with a bit per item, all clear after a load.
u32** g_adb_refused_bits = nullptr;
ResourceTable g_resource_table = {};
// Result of the latest adb_load. adb_reset does not touch it, so the reason for a refusal stays
// readable afterwards.
AdbCheck g_adb_check = AdbCheck::Ok;

const char* adb_check_text(AdbCheck c) {
  switch (c) {
    case AdbCheck::Ok: return "ok";
    case AdbCheck::NoArchive: return "no archive";
    case AdbCheck::NoDatabase: return "no preloaded /adb/global.adb";
    case AdbCheck::NoImportFolder: return "no /ad folder";
    case AdbCheck::Placement: return "database misplaced or shorter than its header";
    case AdbCheck::HeaderRange: return "header table outside the database";
    case AdbCheck::TableCount: return "more than 255 tables";
    case AdbCheck::NamedRange: return "named entry outside the database";
    case AdbCheck::ItemCount: return "table of more than 65536 items";
    case AdbCheck::KeyRange: return "key array outside the database";
    case AdbCheck::ColumnRange: return "column array outside the database";
    case AdbCheck::ColumnFlags: return "column flags";
    case AdbCheck::ColumnArray: return "column offsets or import indices outside the database";
    case AdbCheck::ImportIndex: return "import index beyond the imports";
    case AdbCheck::DataRange: return "item data beyond its import";
    case AdbCheck::OptionalArray: return "range, named-index or auxiliary array outside the database";
    case AdbCheck::NamedIndex: return "named index beyond the named entries";
    case AdbCheck::ImportPath: return "import path outside the database";
    case AdbCheck::Overlap: return "records overlap";
    case AdbCheck::ArenaFull: return "the arena cannot hold the level";
  }
  return "?";
}

namespace {

// Flag bits a column may carry in the file; column() refuses the rest. kColumnResolved is added at
// run time by fix_references.
constexpr u32 kFlagsDefined = kColumnStrided | kColumnOneImport;
// Generous bytes per item for everything the link builds (item hash,
// marking, bitsets, group masks), checked before anything is changed.
constexpr u64 kLinkBytesPerItem = 96;
constexpr u64 kLinkBytesFixed = 64 * 1024;

// What the load learned about one import.
struct ImportInfo {
  u32 base;    // arena offset of the imported data when preloaded, else 0
  u32 extent;  // bytes of the imported node's data
  u16 node;    // kAdbImportUnresolved when the path does not resolve
  u8 entry;
  u8 flags;    // the file entry's flags

  bool resolved() const { return node != kAdbImportUnresolved; }
  // Data of a streamable entry may arrive later, so fix_references can count its items as
  // available although base is still 0.
  bool streamed() const { return resolved() && (flags & kWadEntryStreamable) != 0; }
};

// Byte range [begin, end) of the blob that the load changes or reads.
struct Region {
  // disjoint() sorts regions by this member, the word at offset 0 of the record.
  u32 begin;
  u32 end;
};
static_assert(sizeof(Region) == 8);

// Rounds up to a multiple of 32: 0 stays 0, 33 becomes 64. words_for(33) is therefore 2.
u32 round32(u32 n) { return (n + 31) & ~31u; }
u32 words_for(u32 bits) { return round32(bits) / 32; }

bool bit(const u32* bits, u32 i) { return (bits[i / 32] >> (i % 32)) & 1; }
void set_bit(u32* bits, u32 i) { bits[i / 32] |= 1u << (i % 32); }

// A zeroed bit set from the arena's upward cursor; the capacity returned is in bits. One word more
// than needed is taken, so a set for zero items still has storage: 40 items give capacity 64 and
// three words. The set is lost if the cursor is restored below it, so link records may hold it
// only while that memory stays taken.
u32* new_bits(u32 count, u32* capacity) {
  *capacity = round32(count);
  auto* b = static_cast<u32*>(mem_up_take(&g_arena, sizeof(u32) * (words_for(count) + 1), alignof(u32)));
  std::memset(b, 0, sizeof(u32) * (words_for(count) + 1));
  return b;
}

// The checks of one load. Everything is read through copies of the
// blob-relative offsets, before anything is changed.
struct Checker {
  u8* blob;
  u32 size;
  // A copy taken before relocation. Its offsets stay blob-relative for the whole load, even after
  // the header in the blob has been rebased.
  AdbHeader h;
  ImportInfo* imports;
  Region* regions;  // the words the load rewrites and the arrays it reads after rewriting
  u32 region_count;
  u32 region_capacity;
  u64 items;
  // Running estimate of the bit set storage the link will take, added to the memory test in
  // adb_load.
  u64 link_bytes;

  template <class T>
  T load(u32 offset) const {
    return core_load<T>(blob + offset);
  }
  // count elements of the given size at offset lie in the blob, aligned.
  bool array(u32 offset, u64 count, u32 element, u32 align) const {
    // offset <= size is tested before the subtraction, which would otherwise wrap, and count is
    // 64-bit so the product cannot. With size 100, offset 96 passes for one 4-byte element but not
    // for one 8-byte element. Alignment is relative to the blob, which header() requires to start
    // on a 4-byte boundary.
    return offset % align == 0 && offset <= size && count * element <= size - offset;
  }
  void rewrites(u32 offset, u64 bytes) {
    // Empty ranges are left out, because one lying inside another region would look like an
    // overlap: [32, 32) begins before [0, 64) ends. A full list drops the region, but disjoint()
    // then refuses the load.
    if (bytes != 0 && region_count < region_capacity) {
      regions[region_count++] = Region{offset, static_cast<u32>(offset + bytes)};
    }
  }
  // An array the load reads only after it has rewritten words: checked
  // values would change under it if it shared bytes with any of them.
  void read_late(u32 offset, u64 bytes) { rewrites(offset, bytes); }
  AdbCheck header();
  // Valid only after header() has succeeded, since it relies on h and on the ranges checked there
  // to keep offset + bytes within 32 bits.
  void header_regions() {
    rewrites(0, sizeof(AdbHeader));
    rewrites(h.named.offset, u64{h.named_count} * sizeof(AdbNamedEntry));
    rewrites(h.tables.offset, u64{h.table_count} * sizeof(TypeTable));
    rewrites(h.imports.offset, u64{h.import_count} * sizeof(AdbImport));
  }
  AdbCheck resolve(const WadNode* ad, const u32* extents);
  AdbCheck table(u32 t);
  AdbCheck column(const TypeColumn& c, u32 items);
  bool disjoint();
};

// Must run first: it fills h, which the other checks and the region count read. The size test
// comes before the load of the header, and the table ranges are tested before adb_load reads the
// table records to size the region list.
AdbCheck Checker::header() {
  if (size < sizeof(AdbHeader) || reinterpret_cast<uintptr_t>(blob) % 4 != 0) return AdbCheck::Placement;
  h = load<AdbHeader>(0);
  if (h.table_count > kAdbMaxTables) return AdbCheck::TableCount;
  if (!array(h.named.offset, h.named_count, sizeof(AdbNamedEntry), 4) ||
      !array(h.tables.offset, h.table_count, sizeof(TypeTable), 4) ||
      !array(h.imports.offset, h.import_count, sizeof(AdbImport), 4) || h.extra.offset > size) {
    return AdbCheck::HeaderRange;
  }
  for (u32 i = 0; i < h.named_count; ++i) {
    if (load<AdbNamedEntry>(h.named.offset + i * sizeof(AdbNamedEntry)).data.offset > size) {
      return AdbCheck::NamedRange;
    }
  }
  return AdbCheck::Ok;
}

// Names every import whose path finds no file: the items whose data it
// held are never made, and the run says which file and how many items.
void report_unresolved(const Checker& ck, const TypeTable* tables) {
  for (u32 i = 0; i < ck.h.import_count; ++i) {
    if (ck.imports[i].resolved()) continue;
    const u32 path = ck.load<u32>(ck.h.imports.offset + i * sizeof(AdbImport));
    u64 items = 0;
    for (u32 t = 0; t < ck.h.table_count; ++t) {
      const TypeTable& tt = tables[t];
      if (tt.column_count == 0) continue;
      // Column 0 alone decides which import an item is charged to. This runs after the rebase, so
      // column offsets count from the arena base, while the import words are still paths counted
      // from the blob.
      const TypeColumn& c = reinterpret_cast<const TypeColumn*>(g_arena.base + tt.columns.offset)[0];
      // In a one-import column the import member is an import index; in a per-item column it is
      // the arena offset of a u16 index array.
      if ((c.flags & kColumnOneImport) != 0) {
        if (c.import == i) items += tt.item_count;
        continue;
      }
      const u8* index = g_arena.base + c.import;
      for (u32 k = 0; k < tt.item_count; ++k) items += core_load<u16>(index + 2 * k) == i ? 1 : 0;
    }
    std::fprintf(stderr, "zorvane: link: import %u \"%.200s\" names no file in the archive's /ad folder; its %llu "
                 "item(s) are not loaded\n", i, reinterpret_cast<const char*>(ck.blob + path),
                 static_cast<unsigned long long>(items));
  }
}

AdbCheck Checker::resolve(const WadNode* ad, const u32* extents) {
  const WadFileEntry* files = wad_files(&g_wad);
  for (u32 i = 0; i < h.import_count; ++i) {
    const u32 path = load<u32>(h.imports.offset + i * sizeof(AdbImport));
    if (path >= size) return AdbCheck::ImportPath;
    // The terminator must lie inside the blob, or the path handed to the lookup and later printed
    // would run past its end.
    const void* nul = std::memchr(blob + path, 0, size - path);
    if (nul == nullptr) return AdbCheck::ImportPath;
    const u32 length = static_cast<u32>(static_cast<const u8*>(nul) - (blob + path));
    ImportInfo& info = imports[i];
    // Written before the lookup, so that the early continue leaves a complete record marked
    // unresolved. That is not an error: the load goes on and the items held there stay
    // unavailable.
    info = ImportInfo{0, 0, kAdbImportUnresolved, 0, 0};
    const WadNode* node = wad_find_node(&g_wad, ad, reinterpret_cast<const char*>(blob + path), length);
    // A path to nothing or to a folder leaves the import unresolved, and so
    // does an entry index that does not fit its byte.
    if (node == nullptr || node->kind != kWadKindFile || node->file_index() > kAdbMaxImportEntry) continue;
    const u32 k = wad_node_index(&g_wad, node);
    info.node = static_cast<u16>(k);
    info.entry = static_cast<u8>(node->file_index());
    info.flags = files[node->file_index()].flags;
    info.extent = extents[k];
    info.base = wad_node_data(&g_wad, node);
  }
  return AdbCheck::Ok;
}

// Tells the three column layouts apart. A strided column finds item i at first + i * stride in one
// import. A one-import column has n + 1 offsets into one import. A per-item column has n offsets
// plus n import indices. Arrays that lie in the blob are bounds-checked and recorded as regions; a
// strided column has none, as its first member points into the import.
AdbCheck Checker::column(const TypeColumn& c, u32 n) {
  if ((c.flags & ~kFlagsDefined) != 0) return AdbCheck::ColumnFlags;
  if ((c.flags & kColumnStrided) && !(c.flags & kColumnOneImport)) return AdbCheck::ColumnFlags;
  if (c.flags & kColumnStrided) {
    if (c.import >= h.import_count) return AdbCheck::ImportIndex;
    const ImportInfo& imp = imports[c.import];
    // The sum is formed in 64 bits so that large values cannot wrap. For example first 16, stride
    // 32 and three items need an extent of at least 112 bytes.
    if (imp.resolved() && u64{c.first} + u64{n} * c.stride > imp.extent) return AdbCheck::DataRange;
    return AdbCheck::Ok;
  }
  if (c.flags & kColumnOneImport) {
    if (!array(c.first, u64{n} + 1, sizeof(u32), 4)) return AdbCheck::ColumnArray;
    if (c.import >= h.import_count) return AdbCheck::ImportIndex;
    rewrites(c.first, (u64{n} + 1) * sizeof(u32));
    const ImportInfo& imp = imports[c.import];
    if (!imp.resolved()) return AdbCheck::Ok;
    // Item i's data runs from offset i to offset i + 1.
    u32 previous = 0;
    // Offsets may repeat but not decrease: 0, 40, 40, 96 gives item 1 no bytes, while 0, 40, 30 is
    // refused. The loop includes index n, the end of the last item.
    for (u32 i = 0; i <= n; ++i) {
      const u32 o = load<u32>(c.first + i * sizeof(u32));
      if (o < previous || o > imp.extent) return AdbCheck::DataRange;
      previous = o;
    }
    return AdbCheck::Ok;
  }
  if (!array(c.first, n, sizeof(u32), 4) || !array(c.import, n, sizeof(u16), 2)) return AdbCheck::ColumnArray;
  rewrites(c.first, u64{n} * sizeof(u32));
  read_late(c.import, u64{n} * sizeof(u16));
  for (u32 i = 0; i < n; ++i) {
    const u16 k = load<u16>(c.import + i * sizeof(u16));
    if (k >= h.import_count) return AdbCheck::ImportIndex;
    // Offsets into an unresolved import are not compared with anything, as there is no extent.
    // They are not relocated later either, because such an import has base 0.
    if (imports[k].resolved() && load<u32>(c.first + i * sizeof(u32)) > imports[k].extent) {
      return AdbCheck::DataRange;
    }
  }
  return AdbCheck::Ok;
}

AdbCheck Checker::table(u32 t) {
  const TypeTable tt = load<TypeTable>(h.tables.offset + t * sizeof(TypeTable));
  const u32 n = tt.item_count;
  // Marking stores item indices as u16 in list_dependencies, so a table may not have more items
  // than that type can number.
  if (n > kAdbMaxItems) return AdbCheck::ItemCount;
  items += n;
  // Room for one bit set per column and four more, which is enough for the refusal marks, the
  // not-instantiated and skip sets and an available set. The 16 bytes cover the spare word and
  // alignment. With 100 items and two columns this is 6 * (4 * 4 + 16) = 192 bytes.
  link_bytes += (u64{tt.column_count} + 4) * (u64{words_for(n)} * 4 + 16);
  if (!array(tt.keys.offset, n, 8, 4)) return AdbCheck::KeyRange;
  if (!array(tt.columns.offset, tt.column_count, sizeof(TypeColumn), 4)) return AdbCheck::ColumnRange;
  rewrites(tt.columns.offset, u64{tt.column_count} * sizeof(TypeColumn));
  for (u32 k = 0; k < tt.column_count; ++k) {
    // The column is passed as a copy, and the offsets in it are still blob-relative at this point.
    const AdbCheck c = column(load<TypeColumn>(tt.columns.offset + k * sizeof(TypeColumn)), n);
    if (c != AdbCheck::Ok) return c;
  }
  if (!tt.ranges.none() && !array(tt.ranges.offset, 1, sizeof(u16), 2)) return AdbCheck::OptionalArray;
  if (!tt.aux.none() && !array(tt.aux.offset, n, sizeof(u16), 2)) return AdbCheck::OptionalArray;
  if (!tt.named_index.none()) {
    if (!array(tt.named_index.offset, n, sizeof(u16), 2)) return AdbCheck::OptionalArray;
    for (u32 i = 0; i < n; ++i) {
      if (load<u16>(tt.named_index.offset + i * sizeof(u16)) >= h.named_count) return AdbCheck::NamedIndex;
    }
  }
  return AdbCheck::Ok;
}

// The rewritten words of two records must never be the same bytes, or one
// relocation would be applied twice.
bool Checker::disjoint() {
  // The list has one slot more than the regions adb_load counted, so a full list means that a
  // region may have been dropped and the test below could miss it.
  if (region_count == region_capacity) return false;
  sort_u32_link(regions + region_count, regions, sizeof(Region), 0);
  // Once sorted by begin, comparing neighbours is enough: if each region starts at or after the
  // end of the one before, no two share a byte.
  for (u32 i = 1; i < region_count; ++i) {
    if (regions[i].begin < regions[i - 1].end) return false;
  }
  return true;
}

TypeTable* tables_of(AdbHeader* db) { return db != nullptr ? db->tables.get(db->table_count) : nullptr; }

// The link record of table t, or null when another table of its type is
// the mapped one.
TypeLinkRecord* link_of(const TypeTable& table, u32 t) {
  // The map is tested for null because it does not exist between adb_reset and the point in
  // adb_load where it is built.
  if (g_type_table_map == nullptr || table.type_id >= kTypeCount || g_type_table_map[table.type_id] != t) {
    return nullptr;
  }
  return &g_type_links[table.type_id];
}

// Numbers the files below /rfr with consecutive resource ids. It returns early, leaving the table
// empty, when the folder is missing or has nothing in it.
void build_resources() {
  const WadNode* rfr = wad_find_dir(&g_wad, "/rfr");
  const WadNode* nodes = wad_nodes(&g_wad);
  if (rfr == nullptr || nodes == nullptr) return;
  const u32 at = wad_node_index(&g_wad, rfr);
  const u32 end = wad_subtree_end(&g_wad, rfr);
  if (end <= at + 1) return;
  ResourceTable& r = g_resource_table;
  // The folder's subtree directly follows its own node. With the folder at node 10 and the subtree
  // ending at 14, the map covers nodes 11 to 13 and map_count is 3.
  r.first_node = static_cast<u16>(at + 1);
  r.map_count = end - r.first_node;
  r.id_map = static_cast<u16*>(mem_up_take(&g_arena, sizeof(u16) * r.map_count, alignof(u16)));
  // Sized for the case where each node is a file. It must be the last upward take before the
  // restore below, which would also give back anything taken after it.
  r.records = static_cast<ResourceRecord*>(mem_up_take(&g_arena, sizeof(ResourceRecord) * r.map_count, 4));
  u32 count = 0;
  for (u32 k = r.first_node; k < end; ++k) {
    const u32 rel = k - r.first_node;
    // Folders keep 0xFFFF, the mark for a node without a resource id.
    r.id_map[rel] = 0xFFFF;
    if (nodes[k].kind != kWadKindFile) continue;
    r.records[count] = ResourceRecord{static_cast<u16>(rel), 0, 0, ArenaRef<u8>{wad_node_data(&g_wad, &nodes[k])}};
    r.id_map[rel] = static_cast<u16>(count++);
  }
  r.count = static_cast<u16>(count);
  mem_up_restore(&g_arena, reinterpret_cast<u8*>(r.records + count));  // the records not needed
  if (count == 0) r.records = nullptr;
}

// Step 11 for one table: references into preloaded data become
// arena-relative, and the table's availability is counted. An import index
// beyond the imports (which the checks refuse) reaches nothing.
void fix_references(TypeTable& table, u32 t, const ImportInfo* imports, u32 import_count) {
  // Null for a table that is not the one mapped for its type. Its references are still relocated,
  // but it does not contribute to the availability counts.
  TypeLinkRecord* link = link_of(table, t);
  TypeColumn* cols = table.columns.get(table.column_count);
  const u32 n = table.item_count;
  for (u32 k = 0; cols != nullptr && k < table.column_count; ++k) {
    TypeColumn& c = cols[k];
    if ((c.flags & kColumnOneImport) && c.import >= import_count) continue;
    if (c.flags & kColumnStrided) {
      const ImportInfo& imp = imports[c.import];
      // Base 0 means the data is not in memory. The column stays without kColumnResolved, so the
      // notify loops pass over it.
      if (imp.base == 0) continue;
      c.first += imp.base;
      c.flags |= kColumnResolved;
      if (k == 0 && link != nullptr) link->available = n;
    } else if (c.flags & kColumnOneImport) {
      const ImportInfo& imp = imports[c.import];
      if (imp.base != 0) {
        u32* offsets = ArenaRef<u32>{c.first}.get(u64{n} + 1);
        if (offsets == nullptr) continue;
        // Offset n, the end of the last item, moves too, so that the difference of neighbours
        // remains the item size: 0, 40, 96 with base 1000 becomes 1000, 1040, 1096.
        for (u32 i = 0; i <= n; ++i) offsets[i] += imp.base;
        c.flags |= kColumnResolved;
        if (k == 0 && link != nullptr) link->available = n;
      } else if (imp.streamed() && link != nullptr) {
        link->available = n;
      }
    } else {
      // A per-item column does not get kColumnResolved, because its items may differ in whether
      // their data is in memory. walked() accepts such a column without the flag.
      u32* offsets = ArenaRef<u32>{c.first}.get(n);
      const u16* index = ArenaRef<u16>{c.import}.get(n);
      if (n == 0 || offsets == nullptr || index == nullptr) continue;
      auto import_of = [&](u32 i) { return index[i] < import_count ? &imports[index[i]] : nullptr; };
      auto reaches = [&](u32 i) {
        const ImportInfo* imp = import_of(i);
        return imp != nullptr && (imp->base != 0 || imp->streamed());
      };
      u32 reachable = 0;
      for (u32 i = 0; i < n; ++i) {
        const ImportInfo* imp = import_of(i);
        if (imp != nullptr && imp->base != 0) offsets[i] += imp->base;
        if (reaches(i)) ++reachable;
      }
      if (reachable == 0 || link == nullptr) continue;
      link->available = reachable;
      link->available_bits = nullptr;
      link->available_capacity = 0;
      // Bits are needed only for partial availability. A non-zero count with null bits means that
      // every item is available, which is how available() reads it.
      if (reachable < n) {
        link->available_bits = new_bits(n, &link->available_capacity);
        for (u32 i = 0; i < n; ++i) {
          if (reaches(i)) set_bit(link->available_bits, i);
        }
      }
    }
  }
}

}  // namespace

// Forgets the pointers into the arena without giving the memory back here; that is left to whoever
// owns the arena mark. Anything that reads these globals afterwards finds no level database.
void adb_reset() {
  asset_stream_spans_clear();
  g_level_database = nullptr;
  g_adb_blob_span = ArenaSpan{0, 0};
  g_adb_import_spans = nullptr;
  g_adb_refused_bits = nullptr;
  dtype_tally_reset();
  g_type_table_map = nullptr;
  g_resource_table = ResourceTable{};
  for (TypeLinkRecord& r : g_type_links) r = TypeLinkRecord{};
}

// Loads in two phases. Until the free-memory test has passed nothing in the blob is written, so a
// refusal leaves its bytes as they were; after it the function no longer fails. A null ad selects
// the archive's /ad folder. Because the reset comes first, a refused load leaves no database
// rather than the previous one.
bool adb_load(const WadNode* ad) {
  adb_reset();
  g_adb_check = AdbCheck::Ok;
  auto refuse = [](AdbCheck c) {
    g_adb_check = c;
    return false;
  };
  if (g_wad.header == nullptr) return refuse(AdbCheck::NoArchive);
  const WadNode* file = wad_find_file(&g_wad, "/adb/global.adb");
  // A data offset of 0 means the file exists but was not preloaded, so there are no bytes to link
  // in place.
  if (file == nullptr || wad_node_data(&g_wad, file) == 0) return refuse(AdbCheck::NoDatabase);
  if (ad == nullptr) ad = wad_find_dir(&g_wad, "/ad");
  if (ad == nullptr || ad->kind != kWadKindDir) return refuse(AdbCheck::NoImportFolder);

  // Holds the extents, import records and region list, which are given back on every return path.
  // What must outlive the load is taken from the upward cursor instead.
  ScratchScope scratch;
  const u32 node_count = g_wad.header->node_count;
  u32* extents = static_cast<u32*>(mem_scratch_try(&g_arena, sizeof(u32) * node_count, alignof(u32)));
  if (extents == nullptr) return refuse(AdbCheck::ArenaFull);
  wad_node_extents(&g_wad, extents);

  Checker ck{};
  ck.blob = g_arena.base + wad_node_data(&g_wad, file);
  ck.size = extents[wad_node_index(&g_wad, file)];
  AdbCheck c = ck.header();
  if (c != AdbCheck::Ok) return refuse(c);
  ck.imports = static_cast<ImportInfo*>(
      mem_scratch_try(&g_arena, sizeof(ImportInfo) * (u64{ck.h.import_count} + 1), alignof(ImportInfo)));
  // Four header regions, and per table its columns and each column's two
  // arrays (offsets and import indices).
  u64 regions = 4;
  // Counts the regions before the tables are checked; the table records can be read because
  // header() has bounded their array. Two tables with three columns and none give 4 + 7 + 1 = 12.
  for (u32 t = 0; t < ck.h.table_count; ++t) {
    regions += 1 + 2 * u64{ck.load<TypeTable>(ck.h.tables.offset + t * sizeof(TypeTable)).column_count};
  }
  // The extra slot lets disjoint() tell a list that just fits from one that overflowed.
  ck.region_capacity = static_cast<u32>(regions + 1);
  ck.regions = static_cast<Region*>(mem_scratch_try(&g_arena, sizeof(Region) * ck.region_capacity, 4));
  if (ck.imports == nullptr || ck.regions == nullptr) return refuse(AdbCheck::ArenaFull);
  ck.header_regions();
  if ((c = ck.resolve(ad, extents)) != AdbCheck::Ok) return refuse(c);
  for (u32 t = 0; t < ck.h.table_count; ++t) {
    if ((c = ck.table(t)) != AdbCheck::Ok) return refuse(c);
  }
  if (!ck.disjoint()) return refuse(AdbCheck::Overlap);
  // The node count of the whole archive is used as an upper bound for the nodes below /rfr, whose
  // number is not worked out until build_resources.
  const u32 rfr_nodes = node_count;
  // The import spans, the refusal marks (a pointer and one word more per
  // table) and the rest of the link.
  const u64 need = kLinkBytesFixed + ck.link_bytes + ck.items * kLinkBytesPerItem + u64{rfr_nodes} * 16 +
                   u64{ck.h.import_count} * sizeof(ArenaSpan) + u64{ck.h.table_count} * 16;
  // The upward takes further down are not tested for failure, so this sum has to cover them. A new
  // take on the load path needs its bytes added to it.
  if (need > mem_arena_free_bytes(&g_arena)) return refuse(AdbCheck::ArenaFull);

  // Checked: make the offsets arena-relative.
  auto* db = reinterpret_cast<AdbHeader*>(ck.blob);
  const u32 base = arena_offset_of(ck.blob);
  // From here on, use h for blob-relative offsets: the same fields read through db already include
  // base.
  const AdbHeader& h = ck.h;
  db->named.rebase(base);
  db->tables.rebase(base);
  db->imports.rebase(base);
  db->extra.rebase(base);
  auto* named = reinterpret_cast<AdbNamedEntry*>(ck.blob + h.named.offset);
  for (u32 i = 0; i < h.named_count; ++i) named[i].data.rebase(base);
  auto* tables = reinterpret_cast<TypeTable*>(ck.blob + h.tables.offset);
  for (u32 t = 0; t < h.table_count; ++t) {
    TypeTable& tt = tables[t];
    // The address must be worked out before tt.columns is rebased below, or base would be counted
    // twice.
    auto* cols = reinterpret_cast<TypeColumn*>(ck.blob + tt.columns.offset);
    for (u32 k = 0; k < tt.column_count; ++k) {
      // For a strided column first is an offset into the import's data, not into the blob, so
      // fix_references adds the import's base instead.
      if (!(cols[k].flags & kColumnStrided)) cols[k].first += base;
      // In a one-import column this member is an index and must not be shifted.
      if (!(cols[k].flags & kColumnOneImport)) cols[k].import += base;
    }
    tt.keys.rebase(base);
    tt.columns.rebase(base);
    // An absent optional array must keep its marker; adding base would make it look present.
    if (!tt.ranges.none()) tt.ranges.rebase(base);
    if (!tt.named_index.none()) tt.named_index.rebase(base);
    if (!tt.aux.none()) tt.aux.rebase(base);
  }
  // Named while the import table still holds the paths.
  report_unresolved(ck, tables);
  // Imports: {file-entry index, its flags, node index}.
  auto* imports = reinterpret_cast<AdbImport*>(ck.blob + h.imports.offset);
  for (u32 i = 0; i < h.import_count; ++i) {
    const ImportInfo& info = ck.imports[i];
    // Replaces the path offset in the same word, so import names can no longer be read from the
    // table after this loop.
    imports[i].word = AdbImport::resolved(info.entry, info.flags, info.node);
  }
  for (u32 t = 0; t < h.table_count; ++t) tables[t].type_id = dtype_find(tables[t].name_hash);
  g_level_database = db;
  g_adb_blob_span = arena_span_of(ck.blob, ck.size);
  g_adb_import_spans =
      static_cast<ArenaSpan*>(mem_up_take(&g_arena, sizeof(ArenaSpan) * (u64{h.import_count} + 1), alignof(ArenaSpan)));
  for (u32 i = 0; i < h.import_count; ++i) {
    const ImportInfo& info = ck.imports[i];
    g_adb_import_spans[i] = info.base != 0 ? ArenaSpan{info.base, info.base + info.extent} : ArenaSpan{0, 0};
  }
  g_adb_refused_bits = static_cast<u32**>(mem_up_take(&g_arena, sizeof(u32*) * (u64{h.table_count} + 1), alignof(u32*)));
  for (u32 t = 0; t < h.table_count; ++t) {
    u32 capacity = 0;
    g_adb_refused_bits[t] = new_bits(tables[t].item_count, &capacity);
  }

  g_type_table_map = static_cast<u8*>(mem_up_take(&g_arena, kTypeCount, 1));
  std::memset(g_type_table_map, 0xFF, kTypeCount);
  // If several tables share a type the last one wins: with tables 2 and 5 of one type the map
  // holds 5, and link_of returns null for table 2.
  for (u32 t = 0; t < h.table_count; ++t) {
    if (tables[t].type_id < kTypeCount) g_type_table_map[tables[t].type_id] = static_cast<u8>(t);
  }
  for (u32 t = 0; t < h.table_count; ++t) {
    // Set when any table of the type has items, whether or not that table is the mapped one.
    if (tables[t].item_count != 0 && tables[t].type_id < kTypeCount) g_type_links[tables[t].type_id].present = 1;
  }
  build_resources();
  asset_level_handler_push();

  // Needs the type ids and the finished map, since link_of reads both, and the column offsets must
  // already be arena-relative.
  for (u32 t = 0; t < h.table_count; ++t) fix_references(tables[t], t, ck.imports, h.import_count);
  // A mapped type that ended up with nothing available still receives an all-clear set with a bit
  // for each of its items.
  for (u32 type = 0; type < kTypeCount; ++type) {
    const u8 t = g_type_table_map[type];
    TypeLinkRecord& link = g_type_links[type];
    if (t == 0xFF || link.available != 0 || link.available_bits != nullptr) continue;
    link.available_bits = new_bits(tables[t].item_count, &link.available_capacity);
  }
  // Acquire comes last, so that a type takes up its items after both relocation callbacks have
  // gone over the records.
  adb_notify_second_column();
  adb_notify_first_column();
  adb_notify_acquire();
  return true;
}

// The item total includes items whose import did not resolve. Without a loaded database all counts
// are zero.
AdbSummary adb_summary() {
  AdbSummary s{};
  AdbHeader* db = g_level_database;
  TypeTable* tables = tables_of(db);
  if (tables == nullptr) return s;
  s.tables = db->table_count;
  s.named = db->named_count;
  s.imports = db->import_count;
  for (u32 t = 0; t < db->table_count; ++t) s.items += tables[t].item_count;
  const AdbImport* imports = db->imports.get(db->import_count);
  for (u32 i = 0; imports != nullptr && i < db->import_count; ++i) {
    if (imports[i].node_index() == kAdbImportUnresolved) ++s.unresolved_imports;
  }
  return s;
}

i32 asset_resource_id(const char* folder, const char* name, const char* suffix) {
  const ResourceTable& r = g_resource_table;
  const WadNode* nodes = wad_nodes(&g_wad);
  if (r.count == 0 || nodes == nullptr) return -1;
  // first_node is the first node inside /rfr, so the one before it is the folder itself. The count
  // test above keeps an empty table, where first_node is 0, from reaching this.
  const WadNode* dir = wad_find_node(&g_wad, &nodes[r.first_node - 1], folder, static_cast<u32>(std::strlen(folder)));
  if (dir == nullptr) return -1;
  char path[256];
  const size_t a = std::strlen(name);
  const size_t b = std::strlen(suffix);
  // One byte is kept for the terminator: 255 characters fit, 256 are refused. The second copy
  // takes b + 1 bytes to bring the terminator along.
  if (a + b >= sizeof(path)) return -1;
  std::memcpy(path, name, a);
  std::memcpy(path + a, suffix, b + 1);
  const WadNode* node = wad_find_node(&g_wad, dir, path, static_cast<u32>(a + b));
  if (node == nullptr || node->kind != kWadKindFile) return -1;
  const u32 k = wad_node_index(&g_wad, node);
  // Keeps the node inside id_map before it is used as an index.
  if (k < r.first_node || k - r.first_node >= r.map_count) return -1;
  const u16 id = r.id_map[k - r.first_node];
  return id == 0xFFFF ? -1 : id;
}

// Returns the bytes of a resource in the arena and sets the byte count, or returns null with a
// count of 0. The size is derived from where the next node in the same file entry begins, so each
// successful call scans the archive's node list.
u8* asset_resource_data(i32 id, u32* bytes) {
  *bytes = 0;
  const ResourceTable& t = g_resource_table;
  const WadNode* nodes = wad_nodes(&g_wad);
  const WadFileEntry* files = wad_files(&g_wad);
  if (id < 0 || id >= t.count || t.records == nullptr || nodes == nullptr || files == nullptr ||
      g_wad.header == nullptr) {
    return nullptr;
  }
  ResourceRecord& r = t.records[id];
  // 0: not in memory (not preloaded, its group not streamed in or failed);
  // never the arena's first bytes.
  if (r.data.none()) return nullptr;
  const u32 k = u32{t.first_node} + r.node;
  if (k >= g_wad.header->node_count) return nullptr;
  const WadNode& node = nodes[k];
  const u32 e = node.file_index();
  u32 end = files[e].memory_size;
  // Looks for the nearest later start within the same file entry, beginning from the entry's
  // memory size. A node at 100 with another at 260 and a memory size of 400 gets 160 bytes;
  // without the other it gets 300. The strict comparison leaves out the node itself.
  for (u32 j = 0; j < g_wad.header->node_count; ++j) {
    const WadNode& o = nodes[j];
    if (o.kind == kWadKindFile && o.file_index() == e && o.data > node.data && o.data < end) end = o.data;
  }
  const u32 size = end > node.data ? end - node.data : 0;
  u8* data = r.data.get(size);
  if (data == nullptr || size == 0) return nullptr;
  r.flag = 1;  // in use
  *bytes = size;
  return data;
}

// ---- Registry-call loops -------------------------------------------------------------------

namespace {

// Calls f in table order for tables whose type has a registry entry and passes over the others.
// Without a database it does nothing.
template <class F>
void each_table(F f) {
  AdbHeader* db = g_level_database;
  TypeTable* tables = tables_of(db);
  for (u32 t = 0; tables != nullptr && t < db->table_count; ++t) {
    DataTypeEntry* e = dtype_entry(tables[t].type_id);
    if (e != nullptr) f(e, &tables[t], t);
  }
}

// Null for a column the table does not have, which walked() and resolved() accept as a plain no.
TypeColumn* column_of(TypeTable* table, u32 k) {
  TypeColumn* cols = table->columns.get(table->column_count);
  return cols != nullptr && k < table->column_count ? &cols[k] : nullptr;
}

bool resolved(const TypeColumn* c) { return c != nullptr && (c->flags & kColumnResolved); }

// Whether the load's passes walk a column's records: a strided or
// one-import column once its import is resident, a per-item column (a table
// joined from two descriptions, or written item by item) always, each item
// read through its own import, so that the items whose data is not in
// memory are passed over and the others are relocated and taken up like
// those of a single table.
bool walked(const TypeColumn* c) { return resolved(c) || (c != nullptr && !(c->flags & kColumnOneImport)); }

}  // namespace

void adb_notify_second_column() {
  each_table([](DataTypeEntry* e, TypeTable* table, u32) {
    TypeColumn* c = column_of(table, 1);
    if (e->relocate_second != nullptr && walked(c)) e->relocate_second(e, c, 0, table->item_count);
  });
}

void adb_notify_first_column() {
  each_table([](DataTypeEntry* e, TypeTable* table, u32) {
    TypeColumn* c = column_of(table, 0);
    if (e->relocate_first != nullptr && walked(c)) e->relocate_first(e, c, 0, table->item_count, nullptr);
  });
}

void adb_notify_acquire() {
  each_table([](DataTypeEntry* e, TypeTable* table, u32) {
    // Column 0 decides whether the table is taken up, yet the callback receives the whole table
    // and the full item range.
    if (e->acquire != nullptr && walked(column_of(table, 0))) e->acquire(e, table, 0, table->item_count, nullptr);
  });
}

// Unlike the notify loops this does not look at column state, so a type is bound even when its
// data is not in memory.
void asset_link_bind_tables() {
  each_table([](DataTypeEntry* e, TypeTable* table, u32) {
    if (e->bind != nullptr) e->bind(e, &g_level_scope, g_level_database, table);
  });
}

void asset_link_type_pass(u32 pass) {
  if (pass > 2) return;
  each_table([pass](DataTypeEntry* e, TypeTable* table, u32) {
    if (e->pass[pass] != nullptr) e->pass[pass](e, &g_level_scope, table);
  });
}

// ---- Item marking ---------------------------------------------------------------------------

namespace {

// Item states.
constexpr u8 kCheckDeps = 1;
// The item passes this marking, either because its dependencies were all ready or because it was
// already instantiated in an adding pass.
constexpr u8 kReady = 2;
// The outcome is final and walk() does not enter the item again. Settled without ready means
// failed.
constexpr u8 kSettled = 4;
// The item is being walked at the moment. Meeting this bit on a dependency reveals a cycle.
constexpr u8 kOnStack = 8;

struct MarkItem {
  const u32* deps;  // global item indices
  u32 count;
  u8 state;
};

struct WalkEntry {
  // Global item index, like the entries of the dependency lists.
  u32 item;
  u32 next;  // next dependency to look at
};

struct Marking {
  TypeTable* tables;
  u32 table_count;
  u32* base;  // global index of each table's item 0
  u32 total;
  MarkItem* items;
  u8* whole;  // per table: settled as a whole in step 1

  // Global index of a level handle, or total when it is not one.
  u32 index_of(ItemHandle h) const {
    if (asset_handle_set(h) != 0 || asset_handle_depth(h) != g_level_scope.depth) return total;
    const u32 t = asset_handle_table_index(h);
    const u32 i = asset_handle_item_index(h);
    return t < table_count && i < tables[t].item_count ? base[t] + i : total;
  }
};

bool instantiated(const TypeLinkRecord& link, u32 i) {
  // The bits record exceptions, so an item without a bit set, or past its capacity, counts as
  // instantiated.
  return link.not_instantiated_bits == nullptr || i >= link.not_instantiated_capacity ||
         !bit(link.not_instantiated_bits, i);
}

bool available(const TypeLinkRecord& link, u32 i) {
  if (link.available == 0) return false;
  // Null bits with a non-zero count mean all available; an index past the capacity counts as not
  // available.
  return link.available_bits == nullptr || (i < link.available_capacity && bit(link.available_bits, i));
}

// Step 2 for one table: the dependency lists of the items concerned. False
// when the arena cannot hold them (the caller fails those items).
bool list_dependencies(Marking& m, u32 t, DataTypeEntry* e, const TypeLinkRecord& link, u32 mode_a, u32 mode_b) {
  TypeTable* table = &m.tables[t];
  const u32 n = table->item_count;
  // Indices of the items that need lists. The others keep count 0 from the memset in
  // asset_link_mark_items.
  u16* concerned = static_cast<u16*>(mem_scratch_try(&g_arena, sizeof(u16) * (u64{n} + 1), alignof(u16)));
  if (concerned == nullptr) return false;
  u32 count = 0;
  for (u32 i = 0; i < n; ++i) {
    const bool inst = instantiated(link, i);
    // A removing pass looks at instantiated items, mode 0 at all of them, and an adding pass at
    // those not yet instantiated.
    if (mode_b == 1 ? inst : (mode_a == 0 || !inst)) concerned[count++] = static_cast<u16>(i);
  }
  if (count == 0) return true;
  const u32 k = e->dependency_count(table, concerned, count);
  if (k == 0) return true;
  // Taken before keys_scope opens, so the lists survive its end and stay until the marking as a
  // whole is done.
  u32* deps = static_cast<u32*>(mem_scratch_try(&g_arena, sizeof(u32) * u64{k}, alignof(u32)));
  if (deps == nullptr) return false;
  // The keys are given back once turned into item indices; the lists stay.
  ScratchScope keys_scope;
  u64* keys = static_cast<u64*>(mem_scratch_try(&g_arena, sizeof(u64) * u64{k}, 8));
  u32* offsets = static_cast<u32*>(mem_scratch_try(&g_arena, sizeof(u32) * (u64{count} + 1), alignof(u32)));
  if (keys == nullptr || offsets == nullptr) return false;
  u32 total = e->dependency_pack(keys, offsets, k, table, concerned, count);
  // The type's pack callback may report more than its count callback announced, and the arrays
  // hold only k keys.
  if (total > k) total = k;
  u32 out = 0;
  for (u32 j = 0; j < count; ++j) {
    MarkItem& item = m.items[m.base[t] + concerned[j]];
    // Item j owns the keys from offsets[j] up to offsets[j + 1]: offsets 0, 2, 2, 5 give the
    // second item none. Both ends are clamped, so inconsistent offsets shorten a list instead of
    // reading past the keys.
    const u32 from = offsets[j] < total ? offsets[j] : total;
    u32 to = offsets[j + 1] < total ? offsets[j + 1] : total;
    if (to < from) to = from;
    item.deps = deps + out;
    item.count = 0;
    for (u32 q = from; q < to; ++q) {
      const AssetHashNode* node = asset_hash_find(keys[q], g_level_scope.hash, &g_level_scope);
      const u32 g = node != nullptr ? m.index_of(node->handle) : m.total;
      // The list is packed without gaps, and a dropped key does not hold the item back.
      if (g == m.total) continue;  // a key of nothing is dropped
      deps[out++] = g;
      ++item.count;
    }
  }
  return true;
}

// Depth-first walk from every unsettled item with an explicit stack. A
// dependency not yet settled is walked first; one that is not ready (on the
// stack, as in a cycle, or failed) fails the item.
void walk(Marking& m, WalkEntry* stack) {
  // Items are tried in global order, and failure spreads to whatever depends on them. If A and B
  // need each other, A is pushed, then B, which finds A on the stack and fails; A then looks at B
  // again, finds it settled but not ready, and fails too.
  for (u32 x = 0; x < m.total; ++x) {
    if (m.items[x].state & kSettled) continue;
    u32 depth = 0;
    stack[depth++] = WalkEntry{x, 0};
    m.items[x].state |= kOnStack;
    while (depth > 0) {
      WalkEntry& top = stack[depth - 1];
      MarkItem& it = m.items[top.item];
      if (top.next < it.count) {
        const u32 d = it.deps[top.next];
        const u8 sd = m.items[d].state;
        if (!(sd & (kSettled | kOnStack))) {
          m.items[d].state |= kOnStack;
          // top.next is not advanced here, so the parent examines the same dependency again once
          // it is settled. The on-stack bit keeps an item from being pushed twice, which bounds
          // the depth by the item total.
          stack[depth++] = WalkEntry{d, 0};
          continue;
        }
        if (!(sd & kReady)) {
          it.state = static_cast<u8>((it.state | kSettled) & ~kOnStack);
          --depth;
          continue;
        }
        ++top.next;
        continue;
      }
      // Reached when the whole list has been passed, which happens only if each dependency was
      // ready.
      it.state = static_cast<u8>((it.state | kReady | kSettled) & ~kOnStack);
      --depth;
    }
  }
}

// The pass's bit sets are carved once, at link, with room for every item,
// and reused by every later pass: passes run inside the game's level marks,
// and sets taken from the upward cursor there would be given back while the
// link records still point at them.
void results(Marking& m, u32 mode_a) {
  for (u32 t = 0; t < m.table_count; ++t) {
    TypeLinkRecord* link = link_of(m.tables[t], t);
    if (link == nullptr) continue;
    const u32 n = m.tables[t].item_count;
    const MarkItem* items = m.items + m.base[t];
    if (mode_a == 0) {
      if (link->not_instantiated_bits == nullptr || link->not_instantiated_capacity < round32(n)) {
        link->not_instantiated_bits = new_bits(n, &link->not_instantiated_capacity);
      }
      if (link->skip_bits == nullptr || link->skip_capacity < round32(n)) {
        link->skip_bits = new_bits(n, &link->skip_capacity);
      }
      // The set may be left over from an earlier pass, so its old bits have to go before the new
      // ones are set.
      std::memset(link->not_instantiated_bits, 0, sizeof(u32) * words_for(n));
      u32 not_ready = 0;
      for (u32 i = 0; i < n; ++i) {
        if (items[i].state & kReady) continue;
        set_bit(link->not_instantiated_bits, i);
        ++not_ready;
      }
      // In mode 0 the items to skip are exactly those not ready. With items 1 and 3 of 5 failing,
      // both sets hold those two bits and both counts are 2.
      std::memcpy(link->skip_bits, link->not_instantiated_bits, sizeof(u32) * words_for(n));
      link->not_instantiated = link->skip_count = not_ready;
      continue;
    }
    // Other modes: skip every item whose membership did not change. The
    // sets were carved at link; a table the link never passed gets none and
    // is skipped whole.
    if (link->skip_bits == nullptr || link->not_instantiated_bits == nullptr) {
      link->skip_count = n;
      continue;
    }
    for (u32 w = 0; w < words_for(n); ++w) link->skip_bits[w] = ~0u;
    // A table settled by a shortcut has no item that changes, so its not-instantiated set and
    // count remain valid.
    if (m.whole[t]) {
      link->skip_count = n;
      continue;
    }
    u32 now_not = 0;
    for (u32 i = 0; i < n; ++i) {
      // Must be read before the bit is updated below, as the comparison of old and new state
      // decides whether the item is skipped.
      const bool was_not = bit(link->not_instantiated_bits, i);
      const bool is_not = !(items[i].state & kReady);
      if (is_not) {
        set_bit(link->not_instantiated_bits, i);
        ++now_not;
      } else {
        link->not_instantiated_bits[i / 32] &= ~(1u << (i % 32));
      }
      // Clears the skip bit of changed items. If items 1 and 3 were not instantiated and now only
      // 3 is not, bit 1 alone is cleared and the callback handles item 1.
      if (was_not != is_not) link->skip_bits[i / 32] &= ~(1u << (i % 32));
    }
    link->skip_count = 0;
    // Counted over the n items and not over whole words, since the bits past n in the last word
    // are still set.
    for (u32 i = 0; i < n; ++i) link->skip_count += bit(link->skip_bits, i) ? 1 : 0;
    link->not_instantiated = now_not;
  }
}

}  // namespace

// Decides for each item whether it is to be instantiated. Mode a 0 judges everything afresh, a 1
// with b 0 only adds items that have become ready, and a 1 with b 1 only takes away items that are
// no longer ready. The result goes to the link records, where range_pass reads it.
void asset_link_mark_items(u32 mode_a, u32 mode_b) {
  AdbHeader* db = g_level_database;
  TypeTable* tables = tables_of(db);
  if (tables == nullptr || g_type_table_map == nullptr) return;
  ScratchScope scratch;
  Marking m{};
  m.tables = tables;
  m.table_count = db->table_count;
  m.base = static_cast<u32*>(mem_scratch_take(&g_arena, sizeof(u32) * (m.table_count + 1), alignof(u32)));
  m.whole = static_cast<u8*>(mem_scratch_take(&g_arena, m.table_count + 1, 1));
  for (u32 t = 0; t < m.table_count; ++t) {
    // Tables of 3, 0 and 5 items start at 0, 3 and 3, and the total is 8. The total also serves as
    // the index that means no item.
    m.base[t] = m.total;
    m.total += tables[t].item_count;
  }
  m.items = static_cast<MarkItem*>(
      mem_scratch_take(&g_arena, sizeof(MarkItem) * (u64{m.total} + 1), alignof(MarkItem)));
  std::memset(m.items, 0, sizeof(MarkItem) * m.total);

  for (u32 t = 0; t < m.table_count; ++t) {
    const u32 n = tables[t].item_count;
    MarkItem* items = m.items + m.base[t];
    m.whole[t] = 0;
    TypeLinkRecord* link = link_of(tables[t], t);
    if (link == nullptr) {
      // No link record of its own: never instantiated.
      for (u32 i = 0; i < n; ++i) items[i].state = kSettled;
      continue;
    }
    // Shortcuts: nothing instantiated to take away, or nothing left to add.
    if (mode_b == 1 && link->not_instantiated == n) {
      for (u32 i = 0; i < n; ++i) items[i].state = kSettled;
      m.whole[t] = 1;
      continue;
    }
    if (mode_a == 1 && mode_b == 0 && link->not_instantiated == 0) {
      for (u32 i = 0; i < n; ++i) items[i].state = kCheckDeps | kReady | kSettled;
      m.whole[t] = 1;
      continue;
    }
    DataTypeEntry* e = dtype_entry(tables[t].type_id);
    bool listed = true;
    if (e != nullptr && e->dependency_count != nullptr && e->dependency_pack != nullptr) {
      // On false the loop below settles the table's items as not ready, because their dependencies
      // are unknown.
      listed = list_dependencies(m, t, e, *link, mode_a, mode_b);
    }
    // The order of the tests matters, because the later ones overrule the earlier. Availability
    // and the list give a first state, which the two mode tests then replace or extend for items
    // the pass must not change.
    for (u32 i = 0; i < n; ++i) {
      MarkItem& it = items[i];
      if (!listed || !available(*link, i)) {
        it.state = kSettled;
      } else {
        it.state = it.count > 0 ? kCheckDeps : kCheckDeps | kReady | kSettled;
      }
      // Set, not added: an item without dependencies is ready already.
      if (mode_b == 1 && !instantiated(*link, i)) it.state = kSettled;
      // An adding pass keeps what is already instantiated, without checking its availability or
      // dependencies again.
      if (mode_a == 1 && mode_b == 0 && instantiated(*link, i)) it.state |= kReady | kSettled;
    }
  }
  // One entry per item is enough, as an item is on the stack at most once.
  WalkEntry* stack = static_cast<WalkEntry*>(
      mem_scratch_take(&g_arena, sizeof(WalkEntry) * (u64{m.total} + 1), alignof(WalkEntry)));
  walk(m, stack);
  results(m, mode_a);
}

namespace {

void range_pass(DtypeInstantiate DataTypeEntry::*slot) {
  each_table([slot](DataTypeEntry* e, TypeTable* table, u32 t) {
    TypeLinkRecord* link = link_of(*table, t);
    if (e->*slot == nullptr || link == nullptr) return;
    const u32 n = table->item_count;
    // Nothing changed in this table, so the type is not called at all.
    if (link->skip_count >= n) return;
    if (link->skip_count == 0) {
      (e->*slot)(e, &g_level_scope, g_level_database, table, 0, n, nullptr);
      return;
    }
    // The range runs from the first to the last item to handle and may contain items to skip. With
    // bits 2 and 5 clear the callback gets first 2 and count 4, and must pass over items 3 and 4.
    // The set is indexed from item 0 of the table, not from first.
    const u32 first = asset_bits_first_clear(link->skip_bits, n);
    const u32 last = asset_bits_last_clear(link->skip_bits, 0, n);
    (e->*slot)(e, &g_level_scope, g_level_database, table, first, last - first + 1, link->skip_bits);
  });
}

}  // namespace

// Mode 0 belongs to the first pass after a load. Other modes leave tables without bit sets
// untouched.
void asset_link_instantiate_types(u32 mode) {
  asset_link_mark_items(mode, 0);
  range_pass(&DataTypeEntry::instantiate);
}

// Marks in removing mode, so the range covers instantiated items whose data or dependencies are no
// longer ready.
void asset_link_uninstantiate_pass() {
  asset_link_mark_items(1, 1);
  range_pass(&DataTypeEntry::uninstantiate);
}

// ---- Helpers ---------------------------------------------------------------------------------

u32 asset_bits_first_clear(const u32* bits, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    if (!bit(bits, i)) return i;
  }
  // n, one past the last item, means that no bit is clear.
  return n;
}

u32 asset_bits_last_clear(const u32* bits, u32 from, u32 n) {
  // The test comes before the decrement, so i runs from n - 1 down to from and the loop ends
  // correctly when from is 0.
  for (u32 i = n; i-- > from;) {
    if (!bit(bits, i)) return i;
  }
  return n;
}

void asset_bits_clear_range(u32* bits, u32 from, u32 to) {
  // The end is exclusive, and an empty or reversed range changes nothing.
  for (u32 i = from; i < to; ++i) bits[i / 32] &= ~(1u << (i % 32));
}

// Counts whole words, so stray bits past the last item are included; callers that need an item
// count must keep them clear.
u32 asset_bits_popcount(const u32* bits, u32 words) {
  u32 n = 0;
  for (u32 w = 0; w < words; ++w) n += static_cast<u32>(__builtin_popcount(bits[w]));
  return n;
}

// The values must be in ascending order. Returns end when the value is absent, and with duplicates
// whichever match the halving reaches first. Searching 2, 5, 9, 14 for 5 tries 9, then 2 and 5
// remain and the next middle is 5.
const u32* asset_sorted_find_u32(const u32* first, const u32* end, u32 value) {
  const u32* lo = first;
  const u32* hi = end;
  while (lo < hi) {
    const u32* mid = lo + (hi - lo) / 2;
    if (*mid == value) return mid;
    if (*mid < value) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return end;
}

i32 asset_utoa_fit(u32 value, char* output, u32 capacity) {
  // Enough for the largest 32-bit value, 4294967295.
  char digits[10];
  u32 n = 0;
  // The body runs at least once, so 0 gives one digit. Digits arrive lowest first: 120 is stored
  // as 0, 2, 1 and reversed when copied out.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  // Room for the terminator is included: 120 needs a capacity of 4. On failure the output is not
  // written.
  if (n + 1 > capacity) return -1;
  for (u32 i = 0; i < n; ++i) output[i] = digits[n - 1 - i];
  output[n] = '\0';
  return static_cast<i32>(n);
}

// Turns each slot from an offset into an arena offset by adding base, then does the same for the
// first word of each sub-record. Sub-records start 48 bytes into the record and are 20 bytes
// apart: with count 3 the words lie at 48, 68 and 88, and the record needs 108 bytes. Calling it
// twice on the same slots would add base twice.
void adb_relocate_records(u32 count, u32* first_slot, u32 base, u32* end, const ArenaSpan& span) {
  constexpr u32 kSubRecords = 48;
  constexpr u32 kSubRecordSize = 20;
  for (u32* slot = first_slot; slot < end; ++slot) {
    const u64 at = u64{*slot} + base;
    // The sum is 64-bit, so an overflow is noticed instead of wrapping. A slot whose record would
    // not lie wholly inside the span keeps its value, and its sub-records are not touched.
    if (at > 0xFFFFFFFFu || !span.contains(at, kSubRecords + u64{count} * kSubRecordSize)) continue;
    *slot = static_cast<u32>(at);
    u8* record = g_arena.base + *slot;
    for (u32 j = 0; j < count; ++j) {
      u8* word = record + kSubRecords + j * kSubRecordSize;
      u32 v;
      std::memcpy(&v, word, 4);
      // Zero marks an absent reference and must stay zero.
      if (v == 0) continue;
      v += base;
      std::memcpy(word, &v, 4);
    }
  }
}
