// Record relocations: the words of a loaded record that are self-relative
// offsets become addresses (the record's own arena offset added). A record
// is relocated whole or not at all: the walk first collects every word it
// would change, each checked to lie inside the record's import and to point
// inside it (with room for what is read there), no two words the same; only
// then are they written. A record that fails is refused and stays as it was.
#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/core/sort.h"

namespace {

struct Patch {
  u32 address;  // arena offset of the word
  u32 value;
};
static_assert(sizeof(Patch) == 8);

// Collects the words one record's relocation changes: counted only (out
// null) or written into out.
struct Patcher {
  const RecordRef& r;
  Patch* out;
  u32 count = 0;
  bool ok = true;

  u32 base() const { return r.offset(); }
  u32 read(u32 address) const { return core_load<u32>(dtype_at(address)); }
  bool readable(u32 address, u64 size) const { return r.in_import(address, size); }

  void add(u32 address, u32 value) {
    if (out != nullptr) out[count] = Patch{address, value};
    ++count;
  }
  // The word at `address` becomes its value plus the record's address; it
  // must lie in the import and point inside it with `size` bytes there.
  // With nz, a zero word is left alone (false, nothing wrong). The new
  // address through *target.
  bool absolute(u32 address, u64 size, u32* target = nullptr, bool nz = false) {
    if (!ok) return false;
    if (!readable(address, 4)) return fail();
    const u32 word = read(address);
    if (nz && word == 0) return false;
    u32 t = 0;
    if (!r.target(word, size, &t)) return fail();
    add(address, t);
    if (target != nullptr) *target = t;
    return true;
  }
  // A plain write of the word at `address`.
  void set(u32 address, u32 value) {
    if (!ok) return;
    if (!readable(address, 4)) {
      fail();
      return;
    }
    add(address, value);
  }
  bool fail() {
    ok = false;
    return false;
  }
};

int compare_patch(const void* a, const void* b, void*) {
  const u32 x = static_cast<const Patch*>(a)->address;
  const u32 y = static_cast<const Patch*>(b)->address;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Runs a record's walk twice (count, then collect), then writes every word
// when no two share bytes. False when the record does not hold together.
template <class Walk>
bool relocate(const RecordRef& r, Walk walk) {
  Patcher counter{r, nullptr};
  walk(counter);
  if (!counter.ok) return false;
  if (counter.count == 0) return true;
  constexpr u32 kLocal = 16;
  Patch local[kLocal];
  ScratchScope scratch;
  Patch* list = local;
  if (counter.count > kLocal) {
    list = static_cast<Patch*>(mem_scratch_try(&g_arena, sizeof(Patch) * u64{counter.count}, alignof(Patch)));
    if (list == nullptr) return false;
  }
  Patcher collect{r, list};
  walk(collect);
  if (!collect.ok || collect.count != counter.count) return false;
  const u32 n = collect.count;
  if (n > 1) sort_generic(list + n, list, sizeof(Patch), compare_patch, nullptr);
  for (u32 i = 1; i < n; ++i) {
    if (list[i].address < list[i - 1].address + 4) return false;
  }
  for (u32 i = 0; i < n; ++i) std::memcpy(dtype_at(list[i].address), &list[i].value, 4);
  return true;
}

// The n 8-byte entries at `list`: the first word of each made absolute.
void entry_words(Patcher& p, u32 list, u32 n, u32 stride, bool nz) {
  for (u32 i = 0; i < n && p.ok; ++i) p.absolute(list + i * stride, 0, nullptr, nz);
}

// ---- The walks, one per type ----

// Geometry, second column: the two key-array addresses.
void walk14_second(Patcher& p) {
  const RecordRef& r = p.r;
  if (!r.has(0, 32)) {
    p.fail();
    return;
  }
  p.absolute(r.offset() + 24, 0, nullptr, true);
  p.absolute(r.offset() + 28, 0, nullptr, true);
}

// Geometry: the two stream lists (a count byte, then 16-byte entries from +4).
void walk14(Patcher& p) {
  const RecordRef& r = p.r;
  if (!r.has(0, 128)) {
    p.fail();
    return;
  }
  for (u32 at : {12u, 16u}) {
    u32 list = 0;
    if (!p.absolute(r.offset() + at, 4, &list)) return;
    if (!p.readable(list, 4 + 16 * u64{*dtype_at(list)})) p.fail();
  }
}

// Model: groups, meshes, geometry table, material table; the clip table if
// non-zero.
void walk15(Patcher& p) {
  const RecordRef& r = p.r;
  if (!r.has(0, 64)) {
    p.fail();
    return;
  }
  const u32 base = r.offset();
  // The part bounds (part count + 1 bytes, to a 4-byte boundary), then the
  // 4-byte groups: the draw reads both tables whole.
  p.absolute(base + 16, ((u64{r.get<u16>(12)} + 1 + 3) & ~u64{3}) + 4 * u64{r.get<u16>(14)});
  p.absolute(base + 20, 12 * u64{r.get<u16>(2)});
  p.absolute(base + 24, 4 * u64{r.get<u16>(4)});
  p.absolute(base + 28, 4 * u64{r.get<u16>(6)});
  p.absolute(base + 40, 4 * u64{r.get<u8>(1)}, nullptr, true);
}

// Animation-layer description: the sub-record S at +16 and its words.
void walk16(Patcher& p) {
  const RecordRef& r = p.r;
  if (!r.has(0, 20)) {
    p.fail();
    return;
  }
  const u32 base = r.offset();
  u32 s = 0;
  if (!p.absolute(base + 16, 32, &s)) return;
  p.absolute(base + 4, 0);
  p.absolute(base + 8, 0);
  p.absolute(base + 12, 0);
  p.absolute(s + 8, 0);
  p.absolute(s + 24, 0);
  if (*dtype_at(s + 18) & 1) {
    const u32 n = core_load<u16>(dtype_at(s + 14));
    u32 list = 0;
    if (p.absolute(s + 28, 8 * u64{n}, &list)) entry_words(p, list, n, 8, false);
  }
  p.set(s + 20, base);
}

// Item with a relocated sub-record.
void walk18(Patcher& p) {
  const RecordRef& r = p.r;
  if (!r.has(0, 32)) {
    p.fail();
    return;
  }
  const u32 base = r.offset();
  p.absolute(base + 8, 0);
  p.absolute(base + 24, 0);
  if (r.get<u8>(18) & 1) {
    const u32 n = r.get<u16>(14);
    u32 list = 0;
    if (p.absolute(base + 28, 8 * u64{n}, &list)) entry_words(p, list, n, 8, false);
  }
}

// List of 28-byte entries from +8: the word 12 bytes into each, if non-zero.
void walk19(Patcher& p) {
  const RecordRef& r = p.r;
  const u32 n = r.has(0, 8) ? r.get<u8>(0) : 0;
  if (!r.has(0, 8 + 28 * u64{n})) {
    p.fail();
    return;
  }
  for (u32 j = 0; j < n && p.ok; ++j) p.absolute(r.offset() + 20 + 28 * j, 0, nullptr, true);
}

// Table of named slots: the names, then the entries (layout 0) or the block
// table and its r x c + 1 block addresses (layout 1).
void walk22(Patcher& p) {
  const RecordRef& r = p.r;
  if (!r.has(0, 48)) {
    p.fail();
    return;
  }
  const u32 base = r.offset();
  p.absolute(base + 24, 4 * u64{r.get<u32>(28)});
  const u8 layout = r.get<u8>(16);
  if (layout == 0) {
    p.absolute(base + 32, 0);
    p.absolute(base + 36, 0);
    p.absolute(base + 40, 0);
  } else if (layout == 1) {
    if (!r.has(0, 108)) {
      p.fail();
      return;
    }
    const u64 words = u64{r.get<u16>(94)} * r.get<u16>(92) + 1;
    u32 table = 0;
    if (!p.absolute(base + 88, 4 * words, &table)) return;
    p.absolute(base + 104, 0);
    for (u64 i = 0; i < words && p.ok; ++i) p.absolute(table + static_cast<u32>(4 * i), 8);
  }
}

// List of typed entries: the entries (their walk inside the import) and
// the names.
void walk23(Patcher& p) {
  const RecordRef& r = p.r;
  if (!r.has(0, 12)) {
    p.fail();
    return;
  }
  u32 at = 0;
  if (!p.absolute(r.offset() + 0, 0, &at)) return;
  const u32 count = r.get<u16>(4);
  for (u32 e = 0; e < count; ++e) {
    if (!p.readable(at, 1)) {
      p.fail();
      return;
    }
    const u8 kind = *dtype_at(at);
    const u32 size = kind == 0 ? 32 : kind == 2 ? 80 : kind == 4 ? 64 : 48;
    if (!p.readable(at, size)) {
      p.fail();
      return;
    }
    at += size;
  }
  p.absolute(r.offset() + 8, 0);
}

// Font glyph pages: the p page offsets from +8; in each page the first word
// of each of the n 20-byte entries from page + 48, if non-zero.
void walk25(Patcher& p) {
  const RecordRef& r = p.r;
  if (!r.has(0, 8)) {
    p.fail();
    return;
  }
  const u32 pages = r.get<u8>(2);
  const u32 n = r.get<u16>(0);
  if (!r.has(8, 4 * u64{pages})) {
    p.fail();
    return;
  }
  for (u32 k = 0; k < pages && p.ok; ++k) {
    u32 page = 0;
    if (p.absolute(r.offset() + 8 + 4 * k, 48 + 20 * u64{n}, &page)) entry_words(p, page + 48, n, 20, true);
  }
}

// A key list at an address: its count byte elsewhere in the record.
template <u32 At, u32 CountAt, u32 Size>
void walk_list(Patcher& p) {
  const RecordRef& r = p.r;
  if (!r.has(0, Size)) {
    p.fail();
    return;
  }
  p.absolute(r.offset() + At, 8 * u64{r.get<u8>(CountAt)});
}

void walk163(Patcher& p) {
  const RecordRef& r = p.r;
  if (!r.has(0, 56)) {
    p.fail();
    return;
  }
  for (u32 j = 0; j < 5; ++j) p.absolute(r.offset() + 20 + 4 * j, 8 * u64{r.get<u8>(40 + j)});
  p.absolute(r.offset() + 48, 8 * u64{r.get<u8>(52)});
}

// ---- Ranges ----

template <void (*Walk)(Patcher&)>
void relocate_range(const TypeColumn* column, u32 first, u32 count, const u32* skip) {
  u32 t = 0;
  TypeTable* table = dtype_table_of_column(column, &t);
  if (table == nullptr) return;
  const TypeColumn* cols = table->columns.get(table->column_count);
  const ColumnView view = dtype_column_view(table, static_cast<u32>(column - cols));
  const u32* refused = dtype_refused_bits(table);
  if (first > table->item_count || count > table->item_count - first) return;
  dtype_each_item(first, count, skip, [&](u32 i) {
    RecordRef r;
    if (dtype_bit(refused, i) || !view.record(i, &r)) return;
    if (!relocate(r, Walk)) dtype_refuse(table, i);
  });
}

template <void (*Walk)(Patcher&)>
void first_column(DataTypeEntry*, TypeColumn* column, u32 first, u32 count, const u32* skip) {
  relocate_range<Walk>(column, first, count, skip);
}

template <void (*Walk)(Patcher&)>
void second_column(DataTypeEntry*, TypeColumn* column, u32 first, u32 count) {
  relocate_range<Walk>(column, first, count, nullptr);
}

// Type 25 writes through the database's own record relocation once the
// record has been checked whole.
void first_column25(DataTypeEntry*, TypeColumn* column, u32 first, u32 count, const u32* skip) {
  u32 t = 0;
  TypeTable* table = dtype_table_of_column(column, &t);
  if (table == nullptr || first > table->item_count || count > table->item_count - first) return;
  const TypeColumn* cols = table->columns.get(table->column_count);
  const ColumnView view = dtype_column_view(table, static_cast<u32>(column - cols));
  dtype_each_item(first, count, skip, [&](u32 i) {
    RecordRef r;
    if (dtype_refused(table, i) || !view.record(i, &r)) return;
    Patcher check{r, nullptr};
    walk25(check);
    // Checked, and the words collected once more for the overlap test; the
    // relocation itself is the database's, over the record's aligned slots.
    bool ok = check.ok && r.offset() % 4 == 0;
    if (ok && check.count > 0) {
      ScratchScope scratch;
      Patch* list = static_cast<Patch*>(mem_scratch_try(&g_arena, sizeof(Patch) * u64{check.count}, alignof(Patch)));
      ok = list != nullptr;
      if (ok) {
        Patcher collect{r, list};
        walk25(collect);
        sort_generic(list + collect.count, list, sizeof(Patch), compare_patch, nullptr);
        for (u32 k = 1; k < collect.count && ok; ++k) ok = list[k].address >= list[k - 1].address + 4;
      }
    }
    if (!ok) {
      dtype_refuse(table, i);
      return;
    }
    u32* slots = reinterpret_cast<u32*>(r.data + 8);
    adb_relocate_records(r.get<u16>(0), slots, r.offset(), slots + r.get<u8>(2), r.span);
  });
}

}  // namespace

DtypeRelocateFirst dtype_relocate_first_of(u16 type_id) {
  switch (type_id) {
    case 14: return first_column<walk14>;
    case 15: return first_column<walk15>;
    case 16: return first_column<walk16>;
    case 18: return first_column<walk18>;
    case 19: return first_column<walk19>;
    case 22: return first_column<walk22>;
    case 23: return first_column<walk23>;
    case 25: return first_column25;
    case 96: return first_column<walk_list<80, 84, 88>>;
    case 115: return first_column<walk_list<8, 12, 16>>;
    case 163: return first_column<walk163>;
    default: return nullptr;
  }
}

bool dtype_relocate_record(u16 type_id, const RecordRef& r) {
  switch (type_id) {
    case 14: return relocate(r, walk14);
    case 15: return relocate(r, walk15);
    case 16: return relocate(r, walk16);
    case 18: return relocate(r, walk18);
    case 19: return relocate(r, walk19);
    default: return false;
  }
}

DtypeRelocateSecond dtype_relocate_second_of(u16 type_id) {
  return type_id == 14 ? second_column<walk14_second> : nullptr;
}
