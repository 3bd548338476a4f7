/*
 * Splits the level archive's data that is not resident into groups of runs, brings chosen groups
 * into arena memory step by step, and then hands them to the asset tables. The group table is
 * built once; its runs are copied into stream records with final addresses, and asset_stream_step
 * drives those records through reads, decoding and completion. Plain runs are read straight to
 * their destination, while crunch runs pass through a staging ring to the decoder. Finished
 * records are condensed into apply tables, which write addresses and call the types' hooks.
 * Progress is shared through g_asset_stream, so one stream runs at a time.
 */
#include "engine/assets/stream.h"

#include <cstdio>
#include <cstring>

#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/assets/vfs.h"
#include "engine/assets/wad.h"
#include "engine/core/arena.h"
#include "engine/core/sort.h"
#include "engine/gfx/crunch/crunch.h"
#include "platform/common/calllog.h"

AssetStreamState g_asset_stream = {};
StreamServices g_stream_services = {};

namespace {

// Ring positions run on without being reduced and are masked only when memory is touched. This
// works only while kStagingSize is a power of two, which also keeps the masking right when a
// position wraps past 32 bits.
constexpr u32 kStagingMask = kStagingSize - 1;
// Keeps the low 30 bits of a column-1 word, which hold the decoded chain's size; the top two bits
// are not part of it.
constexpr u32 kCrunchWordMask = 0x3FFFFFFFu;
constexpr u32 kStreamSpanCapacity = 32;

// Arena ranges that hold applied stream data. span_add merges neighbours, and asset_stream_span_of
// looks addresses up here.
ArenaSpan g_stream_spans[kStreamSpanCapacity];
u32 g_stream_span_count = 0;
// One bit per item, indexed by type id: set when an apply brings the item, cleared by a release.
// An entry stays null for a type whose table cannot stream or whose set found no memory, so users
// test for null.
u32* g_arrived_bits[kTypeCount];

// Rounds up by division, so the alignment need not be a power of two, and 0 or 1 leaves the value
// alone. For 130 and 16: 145 / 16 = 9, times 16 gives 144.
u64 align_up(u64 v, u64 a) { return a <= 1 ? v : (v + a - 1) / a * a; }
bool bit(const u32* bits, u32 i) { return (bits[i / 32] >> (i % 32)) & 1; }
void set_bit(u32* bits, u32 i) { bits[i / 32] |= 1u << (i % 32); }
void clear_bit(u32* bits, u32 i) { bits[i / 32] &= ~(1u << (i % 32)); }

TypeTable* level_tables() {
  AdbHeader* db = g_level_database;
  return db != nullptr ? db->tables.get(db->table_count) : nullptr;
}

// The type map names one table per type. A table that is not the one named there gets null, and
// with it takes no part in grouping or applying.
TypeLinkRecord* link_of(const TypeTable& table, u32 t) {
  if (g_type_table_map == nullptr || table.type_id >= kTypeCount || g_type_table_map[table.type_id] != t) {
    return nullptr;
  }
  return &g_type_links[table.type_id];
}

TypeColumn* column0(TypeTable& table) {
  TypeColumn* cols = table.columns.get(table.column_count);
  return cols != nullptr && table.column_count > 0 ? &cols[0] : nullptr;
}

// Items of a table whose data is not resident: what streaming brings.
bool item_unavailable(const TypeLinkRecord& link, u32 i) {
  if (link.available == 0) return true;
  // A non-zero count without a bit set means the whole table is resident. An item past the set's
  // capacity also counts as resident, so it is never listed for streaming.
  return link.available_bits != nullptr && i < link.available_capacity && !bit(link.available_bits, i);
}

// The column-0 word of an item (its offset inside its import, or once
// arrived its address) and the import it comes from.
u32* column0_word(TypeTable& table, u32 item, u32* import) {
  TypeColumn* c = column0(table);
  // A strided column has no separate offset word per item to hand out, so callers must expect null
  // and skip the item.
  if (c == nullptr || (c->flags & kColumnStrided) || item >= table.item_count) return nullptr;
  // With this flag c->import is itself the import number, shared by the whole column. Without it
  // the same field locates an array of u16 import numbers, one per item.
  if (c->flags & kColumnOneImport) {
    u32* offsets = ArenaRef<u32>{c->first}.get(u64{table.item_count} + 1);
    if (offsets == nullptr) return nullptr;
    *import = c->import;
    return &offsets[item];
  }
  u32* offsets = ArenaRef<u32>{c->first}.get(table.item_count);
  const u16* imports = ArenaRef<u16>{c->import}.get(table.item_count);
  if (offsets == nullptr || imports == nullptr) return nullptr;
  *import = imports[item];
  return &offsets[item];
}

// ---- Layout ----------------------------------------------------------------------------------

struct Piece {
  u32 archive_offset;
  // Reaches to the next listed item or to the entry's end, so padding after an item belongs to
  // that item's piece.
  u32 length;
  // Equal to length, except for crunch pieces, where it is the size after decoding plus the DDS
  // header.
  u32 memory_size;
  u32 align;
  // An item handle, or in a resource piece the bare resource index. The kind tells which, so test
  // kPieceResource before decoding it.
  u32 handle;
  u32 kind;
};

// The key must stay the first field, because the sort is told to find it at byte 0 of each record.
// When resources are sorted, table carries an index into the staged pieces instead.
struct Listed {
  u32 offset;  // sort key
  u32 table;
  u32 item;
};
static_assert(sizeof(Listed) == 12);

struct ListedNode {
  u32 offset;  // sort key
  u32 node;
};

// Zeroed, and one element longer than asked, so a count of 0 still takes space and null means that
// scratch memory ran out. The array lives until the enclosing scratch scope ends.
template <class T>
T* scratch_array(u64 count) {
  void* p = mem_scratch_try(&g_arena, sizeof(T) * (count + 1), alignof(T) < 4 ? 4 : alignof(T));
  if (p != nullptr) std::memset(p, 0, sizeof(T) * (count + 1));
  return static_cast<T*>(p);
}

// Where a run starts a new one: another kind, a gap in the archive, or
// memory so far not a multiple of the piece's alignment (crunch pieces
// always line up: each is a multiple of 4 placed at 4).
bool continues(const Piece& prev, const Piece& p, u64 run_memory) {
  if (p.kind != prev.kind || p.archive_offset != prev.archive_offset + prev.length) return false;
  // Keeps a plain run free of padding, so a single read can fill it from start to end. With 96
  // bytes placed, a piece aligned to 16 continues the run; with 100 bytes, 100 % 16 is 4 and a new
  // run begins. The alignment is at least 1 here, so the remainder is defined.
  return (p.kind & kPieceCrunch) != 0 || run_memory % p.align == 0;
}

}  // namespace

// Working arrays live in scratch memory and the lasting tables on the upward cursor. The state
// receives the groups only in the last two statements, so a return on the way leaves a group count
// of 0 and a null table, which the other functions read as a level without groups.
void asset_group_layout_build() {
  AssetStreamState& st = g_asset_stream;
  st.groups = nullptr;
  st.group_count = 0;
  st.refused_pieces = 0;
  AdbHeader* db = g_level_database;
  TypeTable* tables = level_tables();
  if (tables == nullptr) return;
  const u32 table_count = db->table_count;
  const u32 resources = g_resource_table.count;

  // The arrived-item sets, carved here at link for every table that can
  // receive data: applies run later inside the game's level marks, where a
  // set taken from the upward cursor would be given back under the table.
  for (u32*& b : g_arrived_bits) b = nullptr;
  for (u32 t = 0; t < table_count; ++t) {
    if (link_of(tables[t], t) == nullptr || tables[t].type_id >= kTypeCount) continue;
    // One word more than whole words need: 64 items take 3 words. The loops that run while w <= n
    // / 32 depend on that last word, and a table with no items still gets one.
    const u64 words = u64{tables[t].item_count} / 32 + 1;
    auto* bits = static_cast<u32*>(mem_up_try(&g_arena, 4 * words, 4));
    if (bits == nullptr) continue;
    std::memset(bits, 0, 4 * words);
    g_arrived_bits[tables[t].type_id] = bits;
  }

  ScratchScope scratch;
  // 1-2: the masks, from the game or all 1.
  auto** per_table = scratch_array<u32*>(table_count);
  u64 total = resources;
  if (per_table == nullptr) return;
  for (u32 t = 0; t < table_count; ++t) {
    per_table[t] = scratch_array<u32>(tables[t].item_count);
    if (per_table[t] == nullptr) return;
    total += tables[t].item_count;
  }
  u32* resource_masks = scratch_array<u32>(resources);
  if (resource_masks == nullptr) return;
  // The arrays start at zero. Items whose mask stays 0 can still form a group, but
  // asset_group_sizes and asset_group_layout cannot select it, since 0 shares no bit with a
  // requested mask.
  GroupLayoutMasks masks{per_table, resource_masks};
  if (g_app_ops != nullptr && g_app_ops->instance_layout != nullptr) {
    g_link_report.hooks_called |= 1u << 3;
    g_app_ops->instance_layout(&masks);
  } else {
    // Without the game's hook there is one mask, so the whole level falls into a single group
    // selected by bit 0.
    for (u32 t = 0; t < table_count; ++t) {
      for (u32 i = 0; i < tables[t].item_count; ++i) per_table[t][i] = 1;
    }
    for (u32 r = 0; r < resources; ++r) resource_masks[r] = 1;
  }

  // 3: the distinct masks, ascending; every mask becomes its index.
  u32* distinct = scratch_array<u32>(total);
  if (distinct == nullptr) return;
  u32 n = 0;
  // Drops only repeats of the value just before, which shortens the sort; the pass after it
  // removes the rest. Masks 4, 4, 1, 4 are gathered as 4, 1, 4, sorted to 1, 4, 4 and reduced to
  // 1, 4, so mask 4 becomes index 1.
  auto gather = [&](u32 m) {
    if (n == 0 || distinct[n - 1] != m) distinct[n++] = m;
  };
  for (u32 t = 0; t < table_count; ++t) {
    for (u32 i = 0; i < tables[t].item_count; ++i) gather(per_table[t][i]);
  }
  for (u32 r = 0; r < resources; ++r) gather(resource_masks[r]);
  // The end pointer comes first in this call and the start second, as in the sort_u32_link calls
  // below.
  sort_u32_layout(distinct + n, distinct);
  u32 unique = 0;
  for (u32 i = 0; i < n; ++i) {
    if (unique == 0 || distinct[unique - 1] != distinct[i]) distinct[unique++] = distinct[i];
  }
  // The search cannot miss, because each mask looked up was gathered above. The result is used as
  // an index without a check, so a mask must not be changed in between.
  auto index_of = [&](u32 m) {
    return static_cast<u32>(asset_sorted_find_u32(distinct, distinct + unique, m) - distinct);
  };
  for (u32 t = 0; t < table_count; ++t) {
    for (u32 i = 0; i < tables[t].item_count; ++i) per_table[t][i] = index_of(per_table[t][i]);
  }
  for (u32 r = 0; r < resources; ++r) resource_masks[r] = index_of(resource_masks[r]);

  // 4: per mask the items that are not resident and the resources; masks
  // with neither make no group, the rest are numbered densely.
  u32* items = scratch_array<u32>(unique);
  u32* res = scratch_array<u32>(unique);
  u32* renumber = scratch_array<u32>(unique);
  if (items == nullptr || res == nullptr || renumber == nullptr) return;
  auto groupable = [&](u32 t) -> const TypeLinkRecord* {
    TypeColumn* c = column0(tables[t]);
    if (c == nullptr || (c->flags & kColumnStrided)) return nullptr;
    return link_of(tables[t], t);
  };
  for (u32 t = 0; t < table_count; ++t) {
    const TypeLinkRecord* link = groupable(t);
    if (link == nullptr) continue;
    for (u32 i = 0; i < tables[t].item_count; ++i) {
      // Step 6 repeats this test with availability unchanged, so the count is an upper bound for
      // the pieces each group can receive.
      if (item_unavailable(*link, i)) ++items[per_table[t][i]];
    }
  }
  // Resources are counted whether or not they will become pieces. A group can therefore end up
  // with fewer pieces than items plus resources, or with none.
  for (u32 r = 0; r < resources; ++r) ++res[resource_masks[r]];
  u32 groups = 0;
  // Two passes, because the final count is not known in the first. With items {0, 3, 0} and
  // resources {0, 0, 2} the groups are numbered 0 and 1, and the empty mask then gets 2, the group
  // count. From there on, a number that is not below groups means "in no group".
  for (u32 g = 0; g < unique; ++g) renumber[g] = (items[g] != 0 || res[g] != 0) ? groups++ : 0xFFFFFFFFu;
  for (u32 g = 0; g < unique; ++g) {
    if (renumber[g] == 0xFFFFFFFFu) renumber[g] = groups;
  }
  for (u32 t = 0; t < table_count; ++t) {
    for (u32 i = 0; i < tables[t].item_count; ++i) per_table[t][i] = renumber[per_table[t][i]];
  }
  for (u32 r = 0; r < resources; ++r) resource_masks[r] = renumber[resource_masks[r]];
  if (groups == 0) return;

  // 5: piece arrays.
  auto** pieces = scratch_array<Piece*>(groups);
  u32* piece_count = scratch_array<u32>(groups);
  if (pieces == nullptr || piece_count == nullptr) return;
  for (u32 g = 0; g < unique; ++g) {
    if (renumber[g] >= groups) continue;
    pieces[renumber[g]] = scratch_array<Piece>(u64{items[g]} + res[g]);
    if (pieces[renumber[g]] == nullptr) return;
  }

  // 6: the items of every entry cut into pieces, in file-table order.
  const WadFileEntry* files = wad_files(&g_wad);
  const WadNode* nodes = wad_nodes(&g_wad);
  const AdbImport* imports = db->imports.get(db->import_count);
  const i32 file_count = g_wad.header != nullptr ? g_wad.header->file_count : 0;
  Listed* listed = scratch_array<Listed>(total);
  if (listed == nullptr) return;
  for (i32 e = 0; files != nullptr && nodes != nullptr && imports != nullptr && e < file_count; ++e) {
    const WadFileEntry& entry = files[e];
    // Only entries with this flag are cut; items that lie in other entries stay in the group's
    // item count but get no piece.
    if (!(entry.flags & kWadEntryPieces)) continue;
    u32 count = 0;
    for (u32 t = 0; t < table_count; ++t) {
      const TypeLinkRecord* link = groupable(t);
      if (link == nullptr) continue;
      for (u32 i = 0; i < tables[t].item_count; ++i) {
        if (per_table[t][i] >= groups || !item_unavailable(*link, i)) continue;
        u32 import = 0;
        const u32* word = column0_word(tables[t], i, &import);
        if (word == nullptr || import >= db->import_count) continue;
        const AdbImport& imp = imports[import];
        if (imp.entry_index() != static_cast<u32>(e) || imp.node_index() >= g_wad.header->node_count) continue;
        // The word is still an offset here, since the item has not arrived. Entry data at 4096, a
        // node at 256 and a word of 32 give 4384. The sum is taken in 64 bits so that a large word
        // cannot wrap round and pass the range test below.
        const u64 at = u64{entry.data_offset} + nodes[imp.node_index()].data + *word;
        if (at >= u64{entry.data_offset} + entry.stored_length) continue;
        listed[count++] = Listed{static_cast<u32>(at), t, i};
      }
    }
    sort_u32_link(listed + count, listed, sizeof(Listed), 0);
    const u32 end = entry.data_offset + entry.stored_length;
    for (u32 k = 0; k < count; ++k) {
      const Listed& l = listed[k];
      // The data carries no lengths, so sorted neighbours bound each other. Offsets 1000 and 1400
      // in an entry ending at 2000 give lengths 400 and 600.
      const u32 next = k + 1 < count ? listed[k + 1].offset : end;
      Piece p{};
      p.archive_offset = l.offset;
      p.length = next - l.offset;
      p.handle = asset_handle_make(g_level_scope.depth, 0, l.table, l.item);
      p.kind = (entry.kind2 == 1 ? kPieceKindBit0 : 0) | (entry.crunch_kind == 1 ? kPieceCrunch : 0);
      if (p.kind & kPieceCrunch) {
        // The DXT chain's size comes from the item's column-1 word, which
        // must be resident; the DDS header goes in front of it.
        RecordRef second;
        if (!dtype_record(&tables[l.table], 1, l.item, &second) || !second.has(0, 4)) {
          // The item gets no piece and stays unavailable. Its bytes become a gap in the archive,
          // which makes the next piece start a new run.
          ++st.refused_pieces;
          continue;
        }
        // A chain of 5461 bytes plus the 128-byte header makes 5589, rounded up to 5592.
        // feed_record later checks the texture's real chain against this room.
        p.memory_size = static_cast<u32>(align_up(u64{second.get<u32>(0) & kCrunchWordMask} + 128, 4));
        p.align = 4;
      } else {
        const DataTypeEntry* te = dtype_entry(tables[l.table].type_id);
        p.memory_size = p.length;
        p.align = te != nullptr && te->align > 1 ? te->align : 1;
      }
      const u32 g = per_table[l.table][l.item];
      pieces[g][piece_count[g]++] = p;
    }
  }

  // 7: "/rfr" resources whose data lies in an entry cut into pieces.
  const WadNode* rfr = wad_find_dir(&g_wad, "/rfr");
  if (rfr != nullptr && resources != 0) {
    const u32 node_count = g_wad.header->node_count;
    // File nodes of the whole archive are listed, not just resources, because whichever file comes
    // next in the archive marks where a resource's data ends.
    ListedNode* all = scratch_array<ListedNode>(node_count);
    Listed* res_pieces = scratch_array<Listed>(resources);
    if (all == nullptr || res_pieces == nullptr) return;
    u32 count = 0;
    for (u32 k = 0; k < node_count; ++k) {
      if (nodes[k].kind != kWadKindFile) continue;
      const WadFileEntry& entry = files[nodes[k].file_index()];
      all[count++] = ListedNode{entry.data_offset + nodes[k].data, k};
    }
    sort_u32_link(all + count, all, sizeof(ListedNode), 0);
    Piece* staged = scratch_array<Piece>(resources);
    u32* staged_group = scratch_array<u32>(resources);
    if (staged == nullptr || staged_group == nullptr) return;
    u32 staged_count = 0;
    const ResourceTable& rt = g_resource_table;
    for (u32 k = 0; k < count; ++k) {
      const u32 node = all[k].node;
      // The first comparison must come first: the subtraction is unsigned and would wrap for a
      // node below first_node.
      if (node < rt.first_node || node - rt.first_node >= rt.map_count) continue;
      const u16 r = rt.id_map[node - rt.first_node];
      // Skips nodes that belong to no resource (0xFFFF), resources without a group, and resources
      // that already have data in memory.
      if (r == 0xFFFF || r >= rt.count || resource_masks[r] >= groups || rt.records[r].data.offset != 0) continue;
      const WadFileEntry& entry = files[nodes[node].file_index()];
      if (!(entry.flags & kWadEntryPieces)) continue;
      const u32 end = entry.data_offset + entry.stored_length;
      u32 next = k + 1 < count ? all[k + 1].offset : end;
      // The next file may lie in another entry, or there may be none. The piece then ends with its
      // own entry and does not run on into foreign data.
      if (next > end || next < all[k].offset) next = end;
      if (all[k].offset >= end) continue;
      Piece p{};
      p.archive_offset = all[k].offset;
      p.length = next - all[k].offset;
      p.memory_size = p.length;
      p.align = nodes[node].piece_align() > 1 ? nodes[node].piece_align() : 1;
      p.handle = r;
      p.kind = kPieceResource;
      res_pieces[staged_count] = Listed{p.archive_offset, staged_count, 0};
      staged[staged_count] = p;
      staged_group[staged_count++] = resource_masks[r];
    }
    sort_u32_link(res_pieces + staged_count, res_pieces, sizeof(Listed), 0);
    // Resource pieces follow the item pieces of their group. Their kind differs, so the two can
    // share a group but not a run.
    for (u32 k = 0; k < staged_count; ++k) {
      const u32 s = res_pieces[k].table;
      const u32 g = staged_group[s];
      pieces[g][piece_count[g]++] = staged[s];
    }
  }

  // 8: runs; 9: the group table, on the upward cursor.
  u32* run_count = scratch_array<u32>(groups);
  if (run_count == nullptr) return;
  u64 runs_total = 0;
  u64 layouts_total = 0;
  // Counts runs by the same rule and the same memory sums as the filling pass below. The blocks
  // are sized from this count, so a change to one pass must be made in the other.
  for (u32 g = 0; g < groups; ++g) {
    u64 memory = 0;
    for (u32 k = 0; k < piece_count[g]; ++k) {
      const Piece& p = pieces[g][k];
      if (k == 0 || !continues(pieces[g][k - 1], p, memory)) {
        ++run_count[g];
        memory = 0;
      }
      memory = align_up(memory, p.align) + p.memory_size;
    }
    runs_total += run_count[g];
    // Each run takes one layout more than it has pieces, for its end marker.
    layouts_total += piece_count[g] + run_count[g];
  }
  auto* table = static_cast<LevelGroup*>(mem_up_try(&g_arena, sizeof(LevelGroup) * groups, alignof(LevelGroup)));
  auto* runs = static_cast<GroupRun*>(mem_up_try(&g_arena, sizeof(GroupRun) * (runs_total + 1), alignof(GroupRun)));
  auto* layouts = static_cast<PieceLayout*>(mem_up_try(&g_arena, sizeof(PieceLayout) * (layouts_total + 1), 4));
  if (table == nullptr || runs == nullptr || layouts == nullptr) {
    // The table was taken first, so restoring the cursor to it gives back the runs and layouts as
    // well.
    if (table != nullptr) mem_up_restore(&g_arena, reinterpret_cast<u8*>(table));
    ++st.refused_blocks;
    return;
  }
  u32 g_out = 0;
  // Goes through the masks in ascending order. The renumbering ran in the same order, so
  // table[g_out] is the group with number gi and the finished table is sorted by mask.
  for (u32 g = 0; g < unique; ++g) {
    if (renumber[g] >= groups) continue;
    const u32 gi = renumber[g];
    LevelGroup& lg = table[g_out++];
    lg = LevelGroup{};
    lg.mask = distinct[g];
    lg.items = items[g];
    lg.resources = res[g];
    lg.runs = runs;
    lg.align = 1;
    lg.piece_count = piece_count[gi];
    GroupRun* run = nullptr;
    u64 memory = 0;
    for (u32 k = 0; k < piece_count[gi]; ++k) {
      const Piece& p = pieces[gi][k];
      if (k == 0 || !continues(pieces[gi][k - 1], p, memory)) {
        if (run != nullptr) {
          run->memory_size = static_cast<u32>(memory);
          // The end marker: the archive offset and memory offset just past the run. A piece's size
          // is the difference to its successor, so memory offsets 0, 96 and a marker of 160 mean
          // sizes 96 and 64, with no special case for the last piece.
          run->pieces[run->piece_count] = PieceLayout{run->archive_offset + run->archive_length, run->memory_size, 0};
          layouts += run->piece_count + 1;
        }
        // Layouts are shared out run by run. The pointer moves on only when a run is closed, since
        // its piece count is not known before.
        run = &runs[lg.run_count++];
        *run = GroupRun{static_cast<u8>(p.kind), 0, p.archive_offset, 0, 0, 1, layouts};
        memory = 0;
      }
      memory = align_up(memory, p.align);
      run->pieces[run->piece_count++] = PieceLayout{p.archive_offset, static_cast<u32>(memory), p.handle};
      memory += p.memory_size;
      run->archive_length += p.length;
      // The run takes the largest alignment among its pieces, because inside the run they are
      // placed relative to its start.
      if (p.align > run->align) run->align = static_cast<u16>(p.align);
    }
    if (run != nullptr) {
      run->memory_size = static_cast<u32>(memory);
      run->pieces[run->piece_count] = PieceLayout{run->archive_offset + run->archive_length, run->memory_size, 0};
      layouts += run->piece_count + 1;
    }
    for (u32 r = 0; r < lg.run_count; ++r) {
      lg.archive_bytes += lg.runs[r].archive_length;
      // Includes the padding between runs, counted from offset 0: after 100 bytes, a run of 50
      // aligned to 16 starts at 112 and ends at 162.
      lg.memory_bytes = align_up(lg.memory_bytes, lg.runs[r].align) + lg.runs[r].memory_size;
      if (lg.runs[r].align > lg.align) lg.align = lg.runs[r].align;
    }
    runs += lg.run_count;
  }
  for (u32 g = 0; g < groups; ++g) table[g].failure = nullptr;
  st.groups = table;
  st.group_count = groups;
}

// Adds to the totals passed in and does not clear them, so several selections can be summed; the
// caller sets them to zero first. A group is taken when its mask shares at least one bit with the
// request.
void asset_group_sizes(const LevelGroup* groups, u32 group_count, GroupTotals* totals, u32 mask) {
  for (u32 g = 0; g < group_count; ++g) {
    const LevelGroup& lg = groups[g];
    if ((lg.mask & mask) == 0) continue;
    if (lg.align > totals->align) totals->align = lg.align;
    for (u32 r = 0; r < lg.run_count; ++r) {
      totals->memory_bytes = align_up(totals->memory_bytes, lg.runs[r].align) + lg.runs[r].memory_size;
    }
    totals->runs += lg.run_count;
    totals->pieces += lg.piece_count;
  }
}

// Gives the selected runs their final arena offsets, upward from at.memory. The caller provides
// one record per run and one layout per piece plus one per run. The byte total agrees with
// asset_group_sizes when at.memory is a multiple of each selected run's alignment; otherwise the
// first padding can differ.
void asset_group_layout(u32 group_count, const LevelGroup* groups, GroupTotals* totals, const GroupPlacement& at,
                        u32 mask) {
  *totals = GroupTotals{};
  u64 memory = at.memory;
  PieceLayout* layouts = at.pieces;
  u32 out = 0;
  for (u32 g = 0; g < group_count; ++g) {
    const LevelGroup& lg = groups[g];
    if ((lg.mask & mask) == 0) continue;
    if (lg.align > totals->align) totals->align = lg.align;
    for (u32 r = 0; r < lg.run_count; ++r) {
      const GroupRun& run = lg.runs[r];
      memory = align_up(memory, run.align);
      StreamRecord& rec = at.records[out++];
      rec = StreamRecord{};
      rec.kind = run.kind;
      rec.piece_count = run.piece_count;
      rec.archive_offset = run.archive_offset;
      rec.archive_length = run.archive_length;
      rec.memory_size = run.memory_size;
      rec.memory = static_cast<u32>(memory);
      rec.pieces = layouts;
      rec.align = run.align;
      // An index into the groups passed in. The streaming code uses it on the state's own group
      // table, so records meant for a stream must be laid out from that table.
      rec.group = g;
      // Runs to piece_count inclusive so that the end marker is copied and moved too. Run-relative
      // offsets become arena offsets here: a piece at 96 in a run placed at 4096 gets 4192.
      for (u32 k = 0; k <= run.piece_count; ++k) {
        layouts[k] = run.pieces[k];
        layouts[k].memory = static_cast<u32>(memory + run.pieces[k].memory);
      }
      layouts += run.piece_count + 1;
      memory += run.memory_size;
    }
    totals->runs += lg.run_count;
    totals->pieces += lg.piece_count;
  }
  totals->memory_bytes = memory - at.memory;
}

// Packs loaded records together at a new place and points new records at them. When blocks move
// down over each other, the records must come in ascending memory order, or one could overwrite
// another not yet moved. dest->records must be a different array, since the old record is still
// read after the new one is written.
void asset_group_move(GroupPlacement* dest, u32 record_count, const StreamRecord* records) {
  u64 cursor = dest->memory;
  PieceLayout* layouts = dest->pieces;
  for (u32 i = 0; i < record_count; ++i) {
    const StreamRecord& from = records[i];
    cursor = align_up(cursor, from.align);
    u64 bytes = from.memory_size;
    // Whole 16-byte words when the alignment allows it.
    if (from.align >= 16) bytes = align_up(bytes, 16);
    if (cursor != from.memory) std::memmove(g_arena.base + cursor, g_arena.base + from.memory, bytes);
    StreamRecord& to = dest->records[i];
    to = from;
    to.memory = static_cast<u32>(cursor);
    to.pieces = layouts;
    for (u32 k = 0; k <= from.piece_count; ++k) {
      layouts[k] = from.pieces[k];
      // Takes off the old run start and adds the new one: a piece at 8288 in a run moved from 8192
      // to 4096 lands at 4192.
      layouts[k].memory = static_cast<u32>(layouts[k].memory - from.memory + cursor);
    }
    layouts += from.piece_count + 1;
    cursor += from.memory_size;
  }
  // Leaves the destination just past what was written, so the next call can carry on from there.
  dest->memory = static_cast<u32>(cursor);
  dest->pieces = layouts;
}

// ---- Streaming ---------------------------------------------------------------------------------

namespace {

FileDevice* device_of(FileRequest* r) { return r->owner->device; }

bool crunch(const StreamRecord& r) { return (r.kind & kPieceCrunch) != 0; }

u32 piece_start(const StreamRecord& r, u32 p) { return r.pieces[p].archive_offset - r.archive_offset; }
// Reads the following layout, which for the last piece is the run's end marker; p must therefore
// be below piece_count.
u32 piece_end(const StreamRecord& r, u32 p) { return r.pieces[p + 1].archive_offset - r.archive_offset; }

// A failed run fails its group: every run of the group stops, its
// decoder jobs are given up, and the apply skips it.
void fail_record(u32 index, const char* why) {
  AssetStreamState& st = g_asset_stream;
  const u32 group = st.records[index].group;
  // Keeps the first reason only. Later failures in the same group are often results of the first.
  if (st.groups != nullptr && group < st.group_count && st.groups[group].failure == nullptr) {
    st.groups[group].failure = why;
  }
  for (u32 i = 0; i < st.record_count; ++i) {
    StreamRecord& r = st.records[i];
    if (r.group != group || r.failed) continue;
    // Marked runs get no further reads, but reads already queued still complete and are counted by
    // account_reads.
    r.failed = 1;
    ++st.failed_runs;
    if (crunch(r)) r.next_piece = r.piece_count;
  }
  for (u32 k = 0; k < st.job_count; ++k) {
    StreamJob& j = st.jobs[(st.job_head + k) % kStreamJobQueue];
    // The empty-slot mark must be tested before it is used as a record index.
    if (j.record == 0xFFFF || st.records[j.record].group != group) continue;
    // Cancelling does not free the slot. The job still has to come back through collect_jobs,
    // which releases it and lowers the in-flight count.
    if (j.job != nullptr) crn_job_cancel(j.job);
  }
}

bool record_complete(const StreamRecord& r, const AssetStreamState& st, u32 index) {
  // Comes before the failure test because a read in flight still writes into the run's memory,
  // even when the run has failed.
  if (r.completed != r.requested) return false;  // reads still on their way
  if (r.failed || st.stop_request) {
    // A failed or stopped run need not have its bytes, but no job slot may still refer to it.
    for (u32 k = 0; k < st.job_count; ++k) {
      if (st.jobs[(st.job_head + k) % kStreamJobQueue].record == index) return false;
    }
    return true;
  }
  if (r.completed != r.archive_length) return false;
  return !crunch(r) || r.next_piece == r.piece_count;
}

// 2: completed reads, checked: the request's status and every byte.
bool account_reads() {
  AssetStreamState& st = g_asset_stream;
  bool did = false;
  while (st.read_count > 0) {
    StreamRead& rd = st.reads[st.read_head];
    const u32 completed = vfs_request_completed(st.request);
    // The signed difference keeps the order right when sequence numbers wrap: completed 2 against
    // sequence 0xFFFFFFFE gives 4, so that read is done. Reads finish in queue order, so the first
    // one still open ends the loop.
    if (static_cast<i32>(completed - rd.sequence) < 0) break;
    StreamRecord& r = st.records[rd.record];
    // A short read counts as a failure, even when the request reports no error.
    const bool ok = vfs_request_status(st.request) != kFileStatusFailed && rd.bytes_done == rd.length;
    // Advances on failure too. Otherwise completed would stay below requested and record_complete
    // would wait for ever.
    r.completed += rd.length;
    if (crunch(r)) st.staged += rd.length;
    st.bytes_read += ok ? rd.length : 0;
    if (!ok && !r.failed) {
      std::fprintf(stderr, "zorvane: streaming: read of %u bytes at %u failed (%u done)\n", rd.length,
                   r.archive_offset + r.requested - rd.length, rd.bytes_done);
      fail_record(rd.record, "a read of its data failed");
    }
    st.read_head = static_cast<u16>((st.read_head + 1) % kStreamReadQueue);
    --st.read_count;
    ++st.next_sequence;
    did = true;
  }
  return did;
}

// Bytes of a crunch run the decoder no longer needs.
u32 record_consumed(const StreamRecord& r, u32 index) {
  const AssetStreamState& st = g_asset_stream;
  // Once nothing more is to be fed, the oldest job still open decides; without one, the bytes
  // requested so far are free for reuse.
  if (r.failed || r.next_piece >= r.piece_count) {
    for (u32 k = 0; k < st.job_count; ++k) {
      const StreamJob& j = st.jobs[(st.job_head + k) % kStreamJobQueue];
      if (j.record == index && j.job != nullptr) return piece_start(r, j.piece) + j.job->bytes_consumed;
    }
    return r.requested;
  }
  // Counts what the decoder has consumed, not what it was fed, because fed ranges still point into
  // the ring. A piece that starts at 8192 with 1000 bytes consumed gives 9192.
  for (u32 k = 0; k < st.job_count; ++k) {
    const StreamJob& j = st.jobs[(st.job_head + k) % kStreamJobQueue];
    if (j.record == index) return piece_start(r, j.piece) + (j.job != nullptr ? j.job->bytes_consumed : 0);
  }
  return piece_start(r, r.next_piece);
}

// 3: finished decoder jobs, then the staging ring's consumed position.
bool collect_jobs() {
  AssetStreamState& st = g_asset_stream;
  bool did = crn_poll_results();
  for (u32 k = 0; k < st.job_count; ++k) {
    StreamJob& j = st.jobs[(st.job_head + k) % kStreamJobQueue];
    if (j.job == nullptr || !(j.job->flags & kCrnJobDone)) continue;
    StreamRecord& r = st.records[j.record];
    if (j.job->flags & kCrnJobFailed) {
      if (!r.failed) {
        std::fprintf(stderr, "zorvane: streaming: crunch texture at %u refused by the decoder\n",
                     r.pieces[j.piece].archive_offset);
        fail_record(j.record, "the decoder refused one of its crunch textures");
      }
    } else {
      ++st.textures;
    }
    // The slot is only marked empty, as jobs can finish out of order. If the second of three
    // finishes first, its slot waits until the first is done, and then the head passes both.
    crn_job_release(j.job);
    j.job = nullptr;
    j.record = 0xFFFF;
    --st.jobs_in_flight;
    did = true;
  }
  while (st.job_count > 0 && st.jobs[st.job_head].record == 0xFFFF) {
    st.job_head = static_cast<u16>((st.job_head + 1) % kStreamJobQueue);
    --st.job_count;
  }
  // The oldest crunch run still holding ring bytes sets the consumed
  // position; runs done with move it past them.
  for (u32 i = 0; i < st.record_count; ++i) {
    const StreamRecord& r = st.records[i];
    // A run without requests has no place in the ring yet, so its staging position means nothing.
    if (!crunch(r) || r.requested == 0) continue;
    const u32 used = record_consumed(r, i);
    const u32 at = r.staging + used;
    // The position moves forward only, compared as a signed difference so that wrapping does no
    // harm. Going back would make space count as used that newer data may already fill.
    if (static_cast<i32>(at - st.consumed) > 0) st.consumed = at;
    // Stops at the first run that still needs ring bytes. Going on would take the position from a
    // later run and let new reads overwrite this one's data.
    if (used < r.archive_length && !(r.failed && r.completed == r.requested)) break;
  }
  return did;
}

// Copies n ring bytes from a ring position (wrapping) to out.
void ring_copy(u8* out, u32 position, u32 n) {
  // Wraps byte by byte, which is enough for a header that may straddle the ring's end.
  const AssetStreamState& st = g_asset_stream;
  for (u32 i = 0; i < n; ++i) out[i] = st.staging[(position + i) & kStagingMask];
}

void feed_record(u32 index) {
  AssetStreamState& st = g_asset_stream;
  StreamRecord& r = st.records[index];
  while (!r.failed && r.next_piece < r.piece_count) {
    const u32 p = r.next_piece;
    const u32 start = piece_start(r, p);
    const u32 size = piece_end(r, p) - start;
    StreamJob* j = nullptr;
    if (st.job_count > 0) {
      StreamJob& last = st.jobs[(st.job_head + st.job_count - 1) % kStreamJobQueue];
      if (last.record == index && last.piece == p) j = &last;
    }
    if (j == nullptr) {
      if (st.stop_request || st.job_count == kStreamJobQueue || st.jobs_in_flight >= kStreamJobsInFlight) return;
      // Waits for the header's bytes, or for the whole piece when it is shorter. A shorter piece
      // is never parsed: level0 stays 0 and the group fails below.
      if (r.completed < start + kCrnSubmitBytes && r.completed < start + size) return;
      u8 header[kCrnSubmitBytes];
      CrnTextureDesc desc{};
      u32 level0 = 0;
      if (size >= kCrnSubmitBytes) {
        ring_copy(header, r.staging + start, kCrnSubmitBytes);
        level0 = crn_header_read(header, &desc);
      }
      const u32 file_size = level0 != 0 ? crn_be32(header + 6) : 0;
      const u64 chain = crn_dxt_chain_size(desc);
      const u32 memory = r.pieces[p + 1].memory - r.pieces[p].memory;
      // The piece's memory (from its column-1 word) must hold the header
      // and the chain, and the file must lie inside the piece.
      CrnJob* job = nullptr;
      // The file may be smaller than its piece, since the piece includes padding up to the next
      // item. The tests run before anything is written, so a wrong size cannot reach past the
      // memory reserved for the piece.
      if (level0 != 0 && file_size >= level0 && file_size <= size && chain + kCrnDdsHeaderBytes <= memory) {
        u8* out = g_arena.base + r.pieces[p].memory;
        crn_write_dds_header(desc, out);
        job = crn_job_submit(desc, level0, file_size, out + kCrnDdsHeaderBytes, static_cast<u32>(chain), 4);
      }
      if (job == nullptr) {
        std::fprintf(stderr, "zorvane: streaming: crunch texture at %u refused (%s)\n", r.pieces[p].archive_offset,
                     level0 == 0 ? "header" : "sizes");
        fail_record(index, level0 == 0 ? "a crunch texture's header was refused"
                                       : "a crunch texture's sizes were refused");
        return;
      }
      j = &st.jobs[(st.job_head + st.job_count) % kStreamJobQueue];
      *j = StreamJob{static_cast<u16>(index), static_cast<u16>(p), size, 0, job};
      ++st.job_count;
      ++st.jobs_in_flight;
    }
    if (j->job == nullptr) return;
    const u32 arrived = r.completed > start ? r.completed - start : 0;
    // Arrived bytes can belong to later pieces, so they are cut off at this piece's size before
    // those already fed are taken away.
    u32 n = (arrived < size ? arrived : size) - j->fed;
    // Feeds in whole steps until the end of the piece is in, then the rest whatever its size. With
    // a step of 4096, 10000 new bytes would feed 8192 now and keep 1808 for later.
    if (j->fed + n < size) n -= n % kStagingFeedStep;
    if (n == 0) return;
    // Bytes after the file's own end are not fed: they never reach the
    // decoder, which stops at the file's size.
    while (n > 0 && crn_job_unconsumed(j->job) < kCrnRangeCount) {
      const u32 position = (r.staging + start + j->fed) & kStagingMask;
      // Ends a part at the ring's end, because the decoder gets a plain pointer and length. Data
      // that wraps is fed as two ranges.
      u32 part = n < kStagingSize - position ? n : kStagingSize - position;
      crn_job_feed(j->job, st.staging + position, part);
      ++st.feeds;
      j->fed += part;
      n -= part;
    }
    // Either the data or the decoder's free ranges ran out. A later step resumes from j->fed.
    if (j->fed < size) return;
    // The next piece can start while the decoder still works on this one; the job stays in the
    // queue until collect_jobs takes it.
    ++r.next_piece;
  }
}

bool feed_decoder() {
  AssetStreamState& st = g_asset_stream;
  const u32 jobs = st.job_count;
  for (u32 i = 0; i < st.record_count; ++i) {
    if (crunch(st.records[i]) && st.records[i].completed > 0) feed_record(i);
  }
  // Reports progress only when a job was added. Feeding more bytes to existing jobs does not
  // count.
  return st.job_count != jobs;
}

bool push_read(u32 index, u32 offset, u8* destination, u32 length) {
  AssetStreamState& st = g_asset_stream;
  StreamRead& rd = st.reads[(st.read_head + st.read_count) % kStreamReadQueue];
  // The slot is set up before the request goes out, because its bytes_done is handed over as the
  // place for the result. The slot must then stay put until account_reads has dealt with it. A
  // refused read leaves read_count alone, so the slot is simply reused.
  rd = StreamRead{static_cast<u16>(index), 0, length, 0, 0};
  const i32 sequence = vfs_read(st.request, &rd.bytes_done, offset, destination, length);
  if (sequence < 0) return false;
  rd.sequence = static_cast<u32>(sequence);
  ++st.read_count;
  return true;
}

// 4: reads for the runs in order, at most 4 queued.
bool issue_reads(bool* all_requested) {
  AssetStreamState& st = g_asset_stream;
  bool did = false;
  bool crunch_waits = false;  // a crunch run not wholly requested keeps later ones back
  *all_requested = true;
  for (u32 i = 0; i < st.record_count; ++i) {
    StreamRecord& r = st.records[i];
    if (r.failed || r.requested >= r.archive_length) continue;
    // After a stop, runs not yet begun are left out, and so are partly read crunch runs once the
    // decoder has no job left.
    if (st.stop_request && (r.requested == 0 || (crunch(r) && st.jobs_in_flight == 0))) continue;
    *all_requested = false;
    // Leaving with all_requested false keeps the state at reading, so the remaining runs get their
    // turn in a later step.
    if (st.read_count == kStreamReadQueue) break;
    if (st.request == nullptr || (crunch(r) && st.staging == nullptr)) {
      std::fprintf(stderr, "zorvane: streaming: run at %u has nothing to read it through\n", r.archive_offset);
      fail_record(i, "nothing could read its runs");
      did = true;
      continue;
    }
    if (!crunch(r)) {
      // One read covers the whole run, since a plain run has the same layout in memory as in the
      // archive.
      if (!push_read(i, r.archive_offset, g_arena.base + r.memory, r.archive_length)) break;
      r.requested = r.archive_length;
      did = true;
      continue;
    }
    // Crunch runs enter the ring strictly in record order, which collect_jobs relies on when it
    // moves the consumed position. Plain runs do not use the ring and may overtake them.
    if (crunch_waits) continue;
    if (r.requested == 0) {
      const u32 start = static_cast<u32>(align_up(st.written, 16));
      // Tests whether any room is left behind the aligned start. The alignment can push the start
      // up to or past the end of the free space, hence the signed test as well as the one for
      // zero.
      if (st.consumed + kStagingSize - start == 0 || static_cast<i32>(st.consumed + kStagingSize - start) < 0) {
        crunch_waits = true;
        continue;
      }
      st.written = start;
      r.staging = start;
    }
    // Two passes, because free space can wrap at the ring's end. In a ring of 1024 with written
    // 1000 and consumed 500, 524 bytes are free: the first read takes 24 up to the end and the
    // second up to 500 from the start.
    for (u32 pass = 0; pass < 2 && r.requested < r.archive_length && st.read_count < kStreamReadQueue; ++pass) {
      const u32 free = st.consumed + kStagingSize - st.written;
      const u32 at = st.written & kStagingMask;
      u32 n = r.archive_length - r.requested;
      if (n > free) n = free;
      if (n > kStagingSize - at) n = kStagingSize - at;
      if (n == 0) break;
      if (!push_read(i, r.archive_offset + r.requested, st.staging + at, n)) break;
      r.requested += n;
      st.written += n;
      did = true;
    }
    if (r.requested < r.archive_length) crunch_waits = true;
  }
  return did;
}

void report_end() {
  AssetStreamState& st = g_asset_stream;
  u32 last = 0xFFFFFFFFu;
  st.failed_groups = 0;
  for (u32 i = 0; i < st.record_count; ++i) {
    // Counts a group once by comparing with the failed record before it. This needs the records of
    // a group to be adjacent, as asset_group_layout writes them; groups_of below depends on the
    // same order.
    if (st.records[i].failed && st.records[i].group != last) {
      ++st.failed_groups;
      last = st.records[i].group;
    }
  }
  if (st.failed_groups != 0) {
    std::fprintf(stderr, "zorvane: streaming: %u group(s) failed (%u runs); their items stay unavailable\n",
                 st.failed_groups, st.failed_runs);
  }
  st.totals.textures += st.textures;
  st.totals.failed_groups += st.failed_groups;
  st.totals.bytes += st.bytes_read;
}

// The groups a stream's records belong to.
u32 groups_of(const StreamRecord* records, u32 count) {
  u32 n = 0;
  for (u32 i = 0; i < count; ++i) n += (i == 0 || records[i].group != records[i - 1].group) ? 1 : 0;
  return n;
}

}  // namespace

// Must run before asset_group_layout_build, because clearing the state also drops the group table
// and the arrived sets. The decoder thread is stopped first, since its work area is replaced here.
void asset_stream_reset() {
  plat::calllog_record("asset_stream_reset");
  if (g_crn.running) crn_thread_stop();
  AssetStreamState& st = g_asset_stream;
  st = AssetStreamState{};
  st.work_area = static_cast<u8*>(mem_up_take(&g_arena, crn_work_area_size(), kCrnWorkAreaAlign));
  crn_init(st.work_area);
  // Takes kStagingAlign bytes extra so that the start can be moved up to an aligned arena offset
  // without losing ring size.
  u8* block = static_cast<u8*>(mem_up_take(&g_arena, kStagingSize + kStagingAlign, 16));
  st.staging = g_arena.base + align_up(arena_offset_of(block), kStagingAlign);
  asset_stream_spans_clear();
}

// Takes over a request and records laid out beforehand; the records must stay in place until the
// stream is swapped in or dropped. The previous stream must have ended, since the queues and ring
// positions are simply set back to zero. With a null request, runs that need bytes fail, but the
// stream still comes to an end.
void asset_stream_start(FileRequest* request, StreamRecord* records, u32 record_count) {
  AssetStreamState& st = g_asset_stream;
  st.request = request;
  st.records = records;
  // Kept in 16 bits, and 0xFFFF as a record index marks an empty job slot, so the count has to
  // stay below that.
  st.record_count = static_cast<u16>(record_count);
  st.state = kStreamReading;
  st.stop_request = 0;
  st.next_sequence = request != nullptr ? request->issued + 1 : 0;
  st.read_head = st.read_count = 0;
  st.job_head = st.job_count = 0;
  st.jobs_in_flight = 0;
  st.written = st.consumed = st.staged = 0;
  st.failed_groups = st.failed_runs = 0;
  st.textures = 0;
  st.feeds = 0;
  st.bytes_read = 0;
  // The groups read now start without a failure.
  for (u32 i = 0; i < record_count; ++i) {
    if (st.groups != nullptr && records[i].group < st.group_count) st.groups[records[i].group].failure = nullptr;
  }
  if (record_count != 0) {
    ++st.totals.streams;
    st.totals.runs += record_count;
    st.totals.groups += groups_of(records, record_count);
  }
  g_level_stream_flags &= static_cast<u8>(~kStreamComplete);
}

// When the file does not open, the state is left untouched and the records are not taken over.
bool asset_stream_begin(const char* path, StreamRecord* records, u32 record_count) {
  FileRequest* request = vfs_open(path);
  if (request == nullptr) return false;
  asset_stream_start(request, records, record_count);
  return true;
}

// Does what can be done now and returns whether anything moved. Reads are counted before jobs are
// collected and jobs before new reads are issued, so ring space freed in a step can be refilled in
// the same one. The state tests follow each other without else, so one call can pass through
// several states.
bool asset_stream_step() {
  AssetStreamState& st = g_asset_stream;
  if (st.state == kStreamStopped || st.state == kStreamIdle) return false;
  bool did = false;
  if (st.state <= kStreamIssued && st.request != nullptr) did |= account_reads();
  if (st.state < kStreamDone) {
    did |= collect_jobs();
    did |= feed_decoder();
  }
  if (st.state == kStreamReading) {
    bool all = false;
    did |= issue_reads(&all);
    if (all) {
      FileRequest* r = st.request;
      // If the close cannot be queued yet, the state stays at reading and the next step tries
      // again.
      if (r == nullptr || device_of(r)->ops->commit_close(device_of(r), r)) st.state = kStreamIssued;
      did = true;
    }
  }
  if (st.state == kStreamIssued && st.read_count == 0) {
    FileRequest* r = st.request;
    // The request is given up only when its last issued command, the close included, has
    // completed. Releasing it earlier would pull it from under commands still queued.
    if (r == nullptr || vfs_request_completed(r) == r->issued) {
      if (r != nullptr) device_of(r)->ops->release(device_of(r), r);
      st.request = nullptr;
      st.state = kStreamReadsDone;
      did = true;
    }
  }
  // An empty decoder is not enough: runs may still hold pieces to feed, and then the following
  // steps submit them. After a stop the records no longer need to be complete.
  if (st.state == kStreamReadsDone && st.jobs_in_flight == 0) {
    bool complete = true;
    for (u32 i = 0; i < st.record_count && complete; ++i) complete = record_complete(st.records[i], st, i);
    if (complete || st.stop_request) {
      report_end();
      st.state = st.stop_request ? kStreamStopped : kStreamDone;
      st.stop_request = 0;
      return true;
    }
  }
  return did;
}

void asset_stream_update() {
  plat::calllog_record("asset_stream_update");
  AssetStreamState& st = g_asset_stream;
  if (g_app_phase != kAppPhaseLinked && g_app_phase != kAppPhaseGroupIn) return;
  if (!(g_level_stream_flags & kStreamComplete)) {
    asset_stream_step();
    // A stopped stream does not get the flag, so it is not swapped in.
    if (!st.stop_request && st.state == kStreamDone) g_level_stream_flags |= kStreamComplete;
  }
  // The engine's own swap happens once, and never while the game holds it.
  if (g_app_phase == kAppPhaseLinked && (g_level_stream_flags & (kStreamHold | kStreamComplete)) == kStreamComplete &&
      st.state == kStreamDone) {
    asset_stream_swap_in();
  }
}

// Only asks for the stop, unless the stream is already done. Reads in flight must still land, so
// the caller has to keep stepping or call asset_stream_wait before it reuses the memory.
void asset_stream_stop() {
  AssetStreamState& st = g_asset_stream;
  if (st.state == kStreamDone) {
    st.state = kStreamStopped;
    return;
  }
  st.stop_request = 1;
  // Decoder jobs waiting for input give up at once.
  for (u32 k = 0; k < st.job_count; ++k) {
    StreamJob& j = st.jobs[(st.job_head + k) % kStreamJobQueue];
    if (j.job != nullptr) crn_job_cancel(j.job);
  }
}

void asset_stream_wait() {
  AssetStreamState& st = g_asset_stream;
  while (st.state != kStreamDone && st.state != kStreamStopped && st.state != kStreamIdle) {
    // Sleeps only when a step changed nothing, to leave time for the I/O and decoder threads.
    if (!asset_stream_step()) Sleep(1);
  }
}

// The stream is wound down before the decoder thread stops, because the wait needs that thread to
// hand back its jobs.
void asset_stream_shutdown() {
  AssetStreamState& st = g_asset_stream;
  if (st.stop_request || (st.state != kStreamIdle && st.state != kStreamDone && st.state != kStreamStopped)) {
    asset_stream_stop();
    asset_stream_wait();
  }
  st.state = kStreamIdle;
  crn_thread_stop();
  if (st.totals.streams != 0) {
    std::fprintf(stderr,
                 "zorvane: streaming: %u level group(s), %u streamed in %u run(s); %llu bytes read, %u textures "
                 "decoded, %u group(s) failed, %u applied\n",
                 st.group_count, st.totals.groups, st.totals.runs, static_cast<unsigned long long>(st.totals.bytes),
                 st.totals.textures, st.totals.failed_groups, st.totals.applied);
  }
}

// ---- Swap-in --------------------------------------------------------------------------------------

ArenaSpan asset_stream_span_of(u64 address, u64 bytes) {
  // The range must lie wholly inside one span; otherwise the result is the empty span {0, 0}.
  for (u32 i = 0; i < g_stream_span_count; ++i) {
    if (g_stream_spans[i].contains(address, bytes)) return g_stream_spans[i];
  }
  return ArenaSpan{0, 0};
}

void asset_stream_spans_clear() {
  g_stream_span_count = 0;
  for (u32*& b : g_arrived_bits) b = nullptr;
}

const u32* asset_stream_arrived_bits(u16 type_id) { return type_id < kTypeCount ? g_arrived_bits[type_id] : nullptr; }

namespace {

// Grows the first span that the new one meets and adds no entry: [100, 200) and [200, 300) become
// [100, 300). An empty range is ignored, and when the table is full the range is reported and not
// recorded.
void span_add(ArenaSpan s) {
  if (s.end <= s.begin) return;
  for (u32 i = 0; i < g_stream_span_count; ++i) {
    ArenaSpan& o = g_stream_spans[i];
    if (s.begin <= o.end && o.begin <= s.end) {  // overlapping or touching: one span
      if (s.begin < o.begin) o.begin = s.begin;
      if (s.end > o.end) o.end = s.end;
      return;
    }
  }
  if (g_stream_span_count < kStreamSpanCapacity) {
    g_stream_spans[g_stream_span_count++] = s;
  } else {
    std::fprintf(stderr, "zorvane: streaming: more than %u blocks of streamed data\n", kStreamSpanCapacity);
  }
}

// Both outputs are written before the range check, so they may be used only when the result is
// true.
bool handle_item(u32 handle, u32* table, u32* item) {
  const TypeTable* tables = level_tables();
  if (tables == nullptr) return false;
  *table = asset_handle_table_index(handle);
  *item = asset_handle_item_index(handle);
  return *table < g_level_database->table_count && *item < tables[*table].item_count;
}

}  // namespace

// Sizes a block for asset_group_apply_build_in from above, as though each table received data. A
// table of 100 items adds 100 / 32 + 2 = 5 words and 16 bytes for alignment, 36 in total.
u64 asset_group_apply_size(const StreamRecord* records, u32 record_count) {
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = level_tables();
  if (tables == nullptr) return 0;
  u64 bytes = sizeof(ApplyTable) * (u64{db->table_count} + 1);
  for (u32 t = 0; t < db->table_count; ++t) bytes += 4 * (u64{tables[t].item_count} / 32 + 2) + 16;
  for (u32 i = 0; i < record_count; ++i) bytes += sizeof(ApplyPair) * (u64{records[i].piece_count} + 1);
  return bytes + 64;
}

namespace {

// Where the apply tables are built: the downward cursor inside the caller's
// scratch scope, or a block the caller keeps (zeroed arrays of count + 1).
struct TableBlock {
  u8* at;
  u8* end;
  // Aligns the address, checks the end and moves at past the array. When the array does not fit it
  // returns null and leaves at where it was.
  template <class T>
  T* array(u64 count) {
    if (at == nullptr) return scratch_array<T>(count);
    const u64 align = alignof(T) < 4 ? 4 : alignof(T);
    const u64 from = (reinterpret_cast<u64>(at) + align - 1) / align * align;
    const u64 bytes = sizeof(T) * (count + 1);
    if (from + bytes > reinterpret_cast<u64>(end)) return nullptr;
    at = reinterpret_cast<u8*>(from + bytes);
    std::memset(reinterpret_cast<void*>(from), 0, bytes);
    return reinterpret_cast<T*>(from);
  }
};

// Counts the arrivals per table first, then takes arrays of just that size and fills them in a
// second pass. Both passes must skip the same pieces, those of failed runs and those with handles
// out of range, or the fill would overrun the counts.
bool build_tables(ApplyTables* out, TableBlock* block, const StreamRecord* records, u32 record_count) {
  *out = ApplyTables{};
  const AdbHeader* db = g_level_database;
  TypeTable* tables = level_tables();
  if (tables == nullptr) return false;
  // Built into a block, the counts live only while the tables are built;
  // on the downward cursor they stay in the caller's scope with the tables.
  struct CountsScope {
    u8* mark;
    bool give_back;
    ~CountsScope() {
      if (give_back) mem_scratch_restore(&g_arena, mark);
    }
  } counts{mem_scratch_mark(&g_arena), block->at != nullptr};
  u32* arrivals = scratch_array<u32>(db->table_count);
  u32* slot = scratch_array<u32>(db->table_count);
  if (arrivals == nullptr || slot == nullptr) return false;
  for (u32 i = 0; i < record_count; ++i) {
    const StreamRecord& r = records[i];
    if (r.failed) continue;
    for (u32 p = 0; p < r.piece_count; ++p) {
      u32 t, item;
      if (r.kind & kPieceResource) {
        ++out->resource_count;
      } else if (handle_item(r.pieces[p].handle, &t, &item)) {
        ++arrivals[t];
      }
    }
  }
  u32 with = 0;
  for (u32 t = 0; t < db->table_count; ++t) with += arrivals[t] != 0 ? 1 : 0;
  out->tables = block->array<ApplyTable>(with);
  out->resources = block->array<ApplyPair>(out->resource_count);
  if (out->tables == nullptr || out->resources == nullptr) return false;
  for (u32 t = 0; t < db->table_count; ++t) {
    if (arrivals[t] == 0) continue;
    ApplyTable& a = out->tables[out->table_count];
    // Maps a table number to its place in the compact list; valid only for tables with arrivals.
    slot[t] = out->table_count++;
    a.table = t;
    a.pairs = block->array<ApplyPair>(arrivals[t]);
    const u32 words = tables[t].item_count / 32 + 1;
    a.skip = block->array<u32>(words);
    if (a.pairs == nullptr || a.skip == nullptr) return false;
    // A set bit means "leave this item alone". The set starts full and the fill clears the bit of
    // each arriving item; for item 37 that is bit 5 of word 1.
    for (u32 w = 0; w < words; ++w) a.skip[w] = ~0u;
  }
  u32 resources = 0;
  for (u32 i = 0; i < record_count; ++i) {
    const StreamRecord& r = records[i];
    if (r.failed) continue;
    for (u32 p = 0; p < r.piece_count; ++p) {
      const ApplyPair pair{r.pieces[p].handle, r.pieces[p].memory, r.pieces[p + 1].memory - r.pieces[p].memory};
      u32 t, item;
      if (r.kind & kPieceResource) {
        out->resources[resources++] = pair;
      } else if (handle_item(pair.handle, &t, &item)) {
        ApplyTable& a = out->tables[slot[t]];
        a.pairs[a.count++] = pair;
        clear_bit(a.skip, item);
      }
    }
  }
  return true;
}

}  // namespace

bool asset_group_apply_build(ApplyTables* out, const StreamRecord* records, u32 record_count) {
  TableBlock block{nullptr, nullptr};
  return build_tables(out, &block, records, record_count);
}

// Returns the bytes of the block in use, or 0 with empty tables on failure. The tables point into
// the block, so it must outlive them.
u64 asset_group_apply_build_in(ApplyTables* out, u8* block, u64 size, const StreamRecord* records,
                               u32 record_count) {
  TableBlock b{block, block + size};
  if (block == nullptr || !build_tables(out, &b, records, record_count)) {
    *out = ApplyTables{};
    return 0;
  }
  return static_cast<u64>(b.at - block);
}

// Works in two rounds over the tables: first addresses and relocation, then the acquire hooks. An
// acquire can therefore follow references into another table that arrived in the same apply.
// Availability is raised last, after an item's hook has run.
void asset_group_apply(const ApplyTables& at) {
  TypeTable* tables = level_tables();
  if (tables == nullptr) return;
  // Where the arriving data lies: records read through the column views
  // are bounded by it.
  u64 lo = ~u64{0}, hi = 0;
  auto extend = [&](const ApplyPair& p) {
    if (p.address < lo) lo = p.address;
    if (u64{p.address} + p.size > hi) hi = u64{p.address} + p.size;
  };
  for (u32 k = 0; k < at.resource_count; ++k) extend(at.resources[k]);
  for (u32 a = 0; a < at.table_count; ++a) {
    for (u32 k = 0; k < at.tables[a].count; ++k) extend(at.tables[a].pairs[k]);
  }
  if (hi > lo) {
    span_add(ArenaSpan{static_cast<u32>(lo), static_cast<u32>(hi)});
    ++g_asset_stream.totals.applied;
  }

  ResourceTable& rt = g_resource_table;
  for (u32 k = 0; k < at.resource_count; ++k) {
    const ApplyPair& p = at.resources[k];
    if (p.handle < rt.count) rt.records[p.handle].data = ArenaRef<u8>{p.address};
  }
  for (u32 a = 0; a < at.table_count; ++a) {
    const ApplyTable& x = at.tables[a];
    TypeTable& table = tables[x.table];
    TypeLinkRecord* link = link_of(table, x.table);
    if (link == nullptr) continue;
    u32* arrived = g_arrived_bits[table.type_id];
    for (u32 k = 0; k < x.count; ++k) {
      u32 t, item, import;
      if (!handle_item(x.pairs[k].handle, &t, &item)) continue;
      u32* word = column0_word(table, item, &import);
      if (word == nullptr) continue;
      *word = x.pairs[k].address;
      // Must follow the store above, which turns the item's word from an archive offset into an
      // arena address.
      if (arrived != nullptr) set_bit(arrived, item);
    }
    DataTypeEntry* e = dtype_entry(table.type_id);
    // The range is the whole table; the skip set narrows it to the items that just arrived, so
    // resident ones are not relocated twice.
    if (e != nullptr && e->relocate_first != nullptr) e->relocate_first(e, column0(table), 0, table.item_count, x.skip);
  }
  for (u32 a = 0; a < at.table_count; ++a) {
    const ApplyTable& x = at.tables[a];
    TypeTable& table = tables[x.table];
    DataTypeEntry* e = dtype_entry(table.type_id);
    const u32 n = table.item_count;
    const u32 first = asset_bits_first_clear(x.skip, n);
    const u32 last = asset_bits_last_clear(x.skip, 0, n);
    // Passes the tightest range around the arrivals. If items 3 and 7 arrived, the range starts at
    // 3 with count 5, and the skip set still excludes 4 to 6. With no arrivals first equals n and
    // the hook is not called.
    if (e != nullptr && e->acquire != nullptr && first < n) e->acquire(e, &table, first, last - first + 1, x.skip);
    TypeLinkRecord* link = link_of(table, x.table);
    if (link == nullptr) continue;
    if (link->available_bits != nullptr) {
      for (u32 k = 0; k < x.count; ++k) {
        u32 t, item;
        if (handle_item(x.pairs[k].handle, &t, &item) && item < link->available_capacity) {
          set_bit(link->available_bits, item);
        }
      }
    }
    // In a table without a bit set, a count above zero makes item_unavailable treat the whole
    // table as resident.
    link->available += x.count;
  }
}

// Undoes an apply, given the same tables. The release hooks come first, while availability and
// resource references are still in place.
void asset_group_release(const ApplyTables& at) {
  TypeTable* tables = level_tables();
  if (tables == nullptr) return;
  for (u32 a = 0; a < at.table_count; ++a) {
    const ApplyTable& x = at.tables[a];
    TypeTable& table = tables[x.table];
    const u32 n = table.item_count;
    DataTypeEntry* e = dtype_entry(table.type_id);
    const u32 first = asset_bits_first_clear(x.skip, n);
    const u32 last = asset_bits_last_clear(x.skip, 0, n);
    if (e != nullptr && e->release != nullptr && first < n) e->release(e, &table, first, last - first + 1, x.skip);
    TypeLinkRecord* link = link_of(table, x.table);
    if (link == nullptr) continue;
    if (link->available_bits != nullptr) {
      for (u32 w = 0; w < link->available_capacity / 32 && w <= n / 32; ++w) link->available_bits[w] &= x.skip[w];
      // Stops at 0 instead of wrapping, since a huge count would read as a resident table.
      link->available = link->available > x.count ? link->available - x.count : 0;
    } else {
      link->available = 0;
    }
    if (u32* arrived = g_arrived_bits[table.type_id]) {
      // The skip set has zeros at the items that leave, so the AND clears just those: 0xFFFFFF77
      // clears items 3 and 7.
      for (u32 w = 0; w <= n / 32; ++w) arrived[w] &= x.skip[w];
    }
  }
  ResourceTable& rt = g_resource_table;
  for (u32 k = 0; k < at.resource_count; ++k) {
    const u32 r = at.resources[k].handle;
    if (r < rt.count) {
      rt.records[r].flag = 0;
      // Offset 0 means "no data", which is what asset_resource_absence tests for.
      rt.records[r].data = ArenaRef<u8>{0};
    }
  }
}

void asset_stream_swap_in() {
  plat::calllog_record("asset_stream_swap_in");
  AssetStreamState& st = g_asset_stream;
  {
    ScratchScope scratch;
    ApplyTables tables{};
    const bool built = asset_group_apply_build(&tables, st.records, st.record_count);
    // The streamed data stays where it was read; the bookkeeping after it
    // goes.
    if (st.records_mark != nullptr) mem_up_restore(&g_arena, st.records_mark);
    st.records = nullptr;
    st.record_count = 0;
    st.records_mark = nullptr;
    st.state = kStreamIdle;
    // The apply runs after the records are gone, so what its hooks take from the upward cursor is
    // not given back with them.
    if (built) asset_group_apply(tables);
  }
  ++st.swaps;
  if (g_app_ops != nullptr && g_app_ops->swap_begin != nullptr) g_app_ops->swap_begin();
  asset_link_instantiate_types(1);
  if (g_app_ops != nullptr && g_app_ops->swap_instantiated != nullptr) g_app_ops->swap_instantiated();
  if (g_stream_services.voice_slots != nullptr) g_stream_services.voice_slots();
  // Ends the linked phase, so asset_stream_update does not swap in again.
  g_app_phase = kAppPhaseGroupIn;
  if (g_app_ops != nullptr && g_app_ops->swap_end != nullptr) g_app_ops->swap_end();
}

// Returns null when there is nothing to explain: the id is out of range, the data is present or
// the buffer has no room. Otherwise it searches the group table for the resource and writes the
// reason into out.
const char* asset_resource_absence(i32 id, char* out, u32 capacity) {
  const ResourceTable& rt = g_resource_table;
  if (id < 0 || static_cast<u32>(id) >= rt.count || rt.records == nullptr || capacity == 0) return nullptr;
  if (!rt.records[id].data.none()) return nullptr;
  const AssetStreamState& st = g_asset_stream;
  for (u32 g = 0; st.groups != nullptr && g < st.group_count; ++g) {
    const LevelGroup& lg = st.groups[g];
    for (u32 k = 0; k < lg.run_count; ++k) {
      const GroupRun& run = lg.runs[k];
      // Item handles and resource indexes are both plain numbers and may be equal, so only
      // resource runs are compared.
      if ((run.kind & kPieceResource) == 0) continue;
      for (u32 p = 0; p < run.piece_count; ++p) {
        if (run.pieces[p].handle != static_cast<u32>(id)) continue;
        if (lg.failure != nullptr) {
          std::snprintf(out, capacity, "its streamed group (mask 0x%08X) failed: %s", lg.mask, lg.failure);
        } else {
          std::snprintf(out, capacity, "its streamed group (mask 0x%08X) is not in memory", lg.mask);
        }
        return out;
      }
    }
  }
  std::snprintf(out, capacity, "its data is neither preloaded nor in a streamed group");
  return out;
}
