// The key lists of the reference and dependency pairs: for a set of items,
// the 64-bit keys their records hold, one layout per record format. Count
// and pack walk the same routine, so a pack writes exactly what its count
// said; the layouts whose count reads no record (one, two, four or five
// keys per item) write zero keys for an item whose record is missing, does
// not hold together or was refused, so that their count stays exact.
#include <cstring>

#include "engine/assets/dtype_records.h"

namespace {

// Where the keys of one walk go: counted only (out null), or written while
// they fit.
struct Sink {
  // Null during a count; otherwise the array that receives the keys.
  u64* out;
  // Keys met so far, including those that did not fit, so it can run past capacity; pack clamps it
  // before using it as an offset.
  u32 at;
  u32 capacity;

  void key(u64 k) {
    // The index advances whether or not the key is stored. That makes one walk serve both
    // purposes: a count reads the final index, and a pack given too small an array drops the
    // excess without writing outside it.
    if (out != nullptr && at < capacity) out[at] = k;
    ++at;
  }
  void key_nz(u64 k) {
    if (k != 0) key(k);
  }
};

// The columns of the table being walked.
struct Walk {
  ColumnView c0;
  ColumnView c1;
  // One bit per item; a set bit makes both lookups below fail, as if the item had no record in
  // either column.
  const u32* refused;

  Walk(TypeTable* table, bool second) : c0(dtype_column_view(table, 0)), refused(dtype_refused_bits(table)) {
    // The second column is looked up only for layouts that declare kSecond; a layout that calls
    // second() must therefore set it, or it would query a default-constructed view.
    if (second) c1 = dtype_column_view(table, 1);
  }
  bool main(u32 item, RecordRef* r) const { return !dtype_bit(refused, item) && c0.record(item, r); }
  bool second(u32 item, RecordRef* r) const { return !dtype_bit(refused, item) && c1.record(item, r); }
};

u64 key_at(const RecordRef& r, u32 at) { return r.get<u64>(at); }

// n keys of a record from an address inside its import.
bool keys_in_import(const RecordRef& r, u32 address, u32 n, Sink& s) {
  // The whole range is tested before the first key goes out, so a bad address emits nothing rather
  // than part of a list. The product is formed in 64 bits, so a large n cannot wrap to a small
  // size.
  if (!r.in_import(address, u64{n} * 8)) return false;
  const u8* p = dtype_at(address);
  for (u32 i = 0; i < n; ++i) s.key(core_load<u64>(p + 8 * i));
  return true;
}

// ---- Layouts whose count reads no record: m keys at fixed offsets ----

template <u32 Column, u32 Stride, u32... At>
struct Fixed {
  // A nonzero kKeys tells count to return n times this number without looking at a record. The
  // list routine must then emit exactly this many keys for every item, whatever state its record
  // is in.
  static constexpr u32 kKeys = sizeof...(At);
  static constexpr bool kSecond = Column == 1;
  static void list(const Walk& w, u32 item, Sink& s) {
    RecordRef r;
    // The full stride must be present, even where the keys end earlier: S40a reads bytes 0 to 31
    // but needs 40. When the test fails, each offset still emits a key, with value 0, so the items
    // that follow keep their places.
    const bool ok = (Column == 0 ? w.main(item, &r) : w.second(item, &r)) && r.has(0, Stride);
    ((s.key(ok ? key_at(r, At) : 0)), ...);
  }
};

using K8 = Fixed<0, 8, 0>;
using KP0 = Fixed<0, 8, 0>;
using KP1 = Fixed<1, 8, 0>;
using KC1 = Fixed<1, 8, 0>;
using S16a = Fixed<0, 16, 0>;
using S24a = Fixed<0, 24, 0>;
using S24b = Fixed<0, 24, 0, 8>;
using S48a = Fixed<0, 48, 0, 8, 16, 24, 32>;
using S16b = Fixed<0, 16, 0, 8>;
using S40a = Fixed<0, 40, 0, 8, 16, 24>;

// ---- Layouts that count by reading ----

// Keys at fixed offsets, each listed or listed only when not zero (a
// negative offset marks "if non-zero").
template <u32 Stride, int... At>
struct Plain {
  // Zero sends count through the records, since the number of keys depends on which are nonzero.
  static constexpr u32 kKeys = 0;
  static constexpr bool kSecond = false;
  static void list(const Walk& w, u32 item, Sink& s) {
    RecordRef r;
    // An unusable record adds no keys here, unlike in Fixed. Count and pack still agree because
    // both take this same exit.
    if (!w.main(item, &r) || !r.has(0, Stride)) return;
    ((At >= 0 ? s.key(key_at(r, static_cast<u32>(At))) : s.key_nz(key_at(r, static_cast<u32>(-At - 1)))), ...);
  }
};
// "if non-zero" at offset a.
constexpr int nz(int a) { return -a - 1; }

using K8z = Plain<8, nz(0)>;
using S16c = Plain<16, 0, nz(8)>;
using S40b = Plain<40, nz(0), 8, 16, 24>;
using S24c = Plain<24, nz(0), 8, nz(16)>;
using S16d = Plain<16, nz(0), 8>;
using S32 = Plain<32, 0, nz(8)>;
using S80 = Plain<80, nz(0), nz(40)>;
using S48c = Plain<48, nz(0)>;
using S40c = Plain<40, nz(0), nz(8), nz(16), nz(24)>;
using S64c = Plain<64, nz(0), nz(8), nz(16), nz(24), nz(32)>;
using S16e = Plain<16, nz(0)>;

// One key at 0, then n keys from offset 8, with n in byte 40. For example, n = 3 lists the keys at
// 0, 8, 16 and 24.
struct S48b {
  static constexpr u32 kKeys = 0;
  static constexpr bool kSecond = false;
  static void list(const Walk& w, u32 item, Sink& s) {
    RecordRef r;
    if (!w.main(item, &r) || !r.has(0, 48)) return;
    const u32 n = r.get<u8>(40);
    if (!r.has(8, u64{n} * 8)) return;
    s.key(key_at(r, 0));
    for (u32 i = 0; i < n; ++i) s.key(key_at(r, 8 + 8 * i));
  }
};

// The n keys start at offset 0 here, with n in byte 56; the key at 48 follows them only when it is
// not zero.
struct S64b {
  static constexpr u32 kKeys = 0;
  static constexpr bool kSecond = false;
  static void list(const Walk& w, u32 item, Sink& s) {
    RecordRef r;
    if (!w.main(item, &r) || !r.has(0, 64)) return;
    const u32 n = r.get<u8>(56);
    if (!r.has(0, u64{n} * 8)) return;
    for (u32 i = 0; i < n; ++i) s.key(key_at(r, 8 * i));
    s.key_nz(key_at(r, 48));
  }
};

// The five shared record routines through a sink.
using RecordRoutine = u32 (*)(const RecordRef&, u64*, u32, u32);
// Adapts a routine that works on a single record to the walk over many items. The routine gets the
// running index and returns the index after its last key, or the same index when it rejects the
// record, so assigning the result keeps the sink in step.
template <RecordRoutine F>
struct Shared {
  static constexpr u32 kKeys = 0;
  static constexpr bool kSecond = false;
  static void list(const Walk& w, u32 item, Sink& s) {
    RecordRef r;
    if (!w.main(item, &r)) return;
    s.at = F(r, s.out, s.at, s.capacity);
  }
};

// The keys lie outside the record: the word at 8 is the address of the list and byte 12 its
// length.
struct P115 {
  static constexpr u32 kKeys = 0;
  static constexpr bool kSecond = false;
  static void list(const Walk& w, u32 item, Sink& s) {
    RecordRef r;
    if (!w.main(item, &r) || !r.has(0, 16)) return;
    const u32 n = r.get<u8>(12);
    const u32 list = r.get<u32>(8);
    // Tested before the key at 0 is emitted, so a record with a bad list contributes nothing at
    // all instead of its first key alone.
    if (!r.in_import(list, u64{n} * 8)) return;
    s.key_nz(key_at(r, 0));
    keys_in_import(r, list, n, s);
  }
};

// ---- Layouts over both columns ----

template <class Impl>
struct Both {
  static constexpr u32 kKeys = 0;
  static constexpr bool kSecond = true;
  static void list(const Walk& w, u32 item, Sink& s) {
    RecordRef a;
    RecordRef b;
    // Both records are needed because the counts generally sit in column 0 and the keys in column
    // 1; an item lacking either one lists nothing.
    if (!w.main(item, &a) || !w.second(item, &b)) return;
    Impl::list(a, b, s);
  }
};

// The second record stores only the low words of its keys, from offset 12, and one high word at 8
// that they share. With n = 2 the test covers 12 bytes from offset 8: the high word and two low
// words.
struct T3 {
  static void list(const RecordRef& a, const RecordRef& b, Sink& s) {
    if (!a.has(0, 16)) return;
    const u32 n = a.get<u16>(4);
    if (!b.has(8, 4 + u64{n} * 4)) return;
    const u32 high = b.get<u32>(8);
    for (u32 i = 0; i < n; ++i) s.key(asset_key(b.get<u32>(12 + 4 * i), high));
  }
};

// Two optional key arrays. Their addresses are in the second record at 24 and 28, while their
// lengths are single bytes reached through the addresses at 12 and 16 of the first record.
struct T14d {
  static void list(const RecordRef& a, const RecordRef& b, Sink& s) {
    if (!a.has(0, 20) || !b.has(0, 32)) return;
    u32 counts[2] = {0, 0};
    u32 arrays[2] = {0, 0};
    // This loop only checks and remembers; nothing is emitted until both arrays have passed, so a
    // fault in the second array cannot leave the keys of the first behind.
    for (u32 j = 0; j < 2; ++j) {
      arrays[j] = b.get<u32>(24 + 4 * j);
      // A zero address means the array is absent: its length is not read and the loop below skips
      // it.
      if (arrays[j] == 0) continue;
      const u32 list = a.get<u32>(12 + 4 * j);
      if (!a.in_import(list, 1)) return;
      counts[j] = *dtype_at(list);
      if (!b.in_import(arrays[j], u64{counts[j]} * 8)) return;
    }
    s.key_nz(key_at(b, 16));
    for (u32 j = 0; j < 2; ++j) {
      if (arrays[j] != 0) keys_in_import(b, arrays[j], counts[j], s);
    }
  }
};

struct T15 {
  static void list(const RecordRef& a, const RecordRef& b, Sink& s) {
    if (!a.has(0, 8)) return;
    // The three counts are those model_bind uses for its material, geometry and clip lists, which
    // lie back to back from offset 24. With counts 2, 3 and 1, n is 6 and the test covers bytes 16
    // to 71: the single key at 16 and six more.
    const u32 n = u32{a.get<u16>(6)} + a.get<u16>(4) + a.get<u8>(1);
    if (!b.has(16, 8 + u64{n} * 8)) return;
    s.key_nz(key_at(b, 16));
    for (u32 i = 0; i < n; ++i) s.key(key_at(b, 24 + 8 * i));
  }
};

struct T19 {
  static void list(const RecordRef& a, const RecordRef& b, Sink& s) {
    if (!a.has(0, 1)) return;
    const u32 n = a.get<u8>(0);
    if (!b.has(0, u64{n} * 8)) return;
    for (u32 i = 0; i < n; ++i) s.key(key_at(b, 8 * i));
  }
};

// Entry sizes of a type-23 record by kind byte.
u32 t23_entry_size(u8 kind) { return kind == 0 ? 32 : kind == 2 ? 80 : kind == 4 ? 64 : 48; }

// The first record's entries vary in size and only those of kind 4 own a key; the keys themselves
// are packed in the second record in entry order, the order instantiate23 also relies on.
struct T23 {
  static void list(const RecordRef& a, const RecordRef& b, Sink& s) {
    if (!a.has(0, 12)) return;
    const u32 entries = a.get<u32>(0);
    const u32 count = a.get<u16>(4);
    // The walk first: every entry inside the import, the keys inside B.
    u32 at = entries;
    u32 kind4 = 0;
    for (u32 e = 0; e < count; ++e) {
      // The kind byte has to be proved readable first, because it decides the size that the next
      // test uses. For kinds 0, 4, 4 starting at 1000, the entries lie at 1000, 1032 and 1096, the
      // walk ends at 1160, and two keys are expected.
      if (!a.in_import(at, 1)) return;
      const u32 size = t23_entry_size(*dtype_at(at));
      if (!a.in_import(at, size)) return;
      kind4 += *dtype_at(at) == 4 ? 1 : 0;
      at += size;
    }
    // The keys begin at the first multiple of 8 in arena offsets, not in record offsets: a record
    // at offset 20 has its first key 4 bytes in, one at 24 has it at 0.
    const u32 first = core_align_up(b.offset(), 8u) - b.offset();
    if (!b.has(first, u64{kind4} * 8)) return;
    for (u32 k = 0; k < kind4; ++k) s.key(key_at(b, first + 8 * k));
  }
};

// The single key at the start of the second record comes first, then n keys from offset 56 of the
// first record, with n in its byte 4.
struct T26 {
  static void list(const RecordRef& a, const RecordRef& b, Sink& s) {
    if (!a.has(0, 8) || !b.has(0, 8)) return;
    const u32 n = a.get<u8>(4);
    if (!a.has(56, u64{n} * 8)) return;
    s.key(key_at(b, 0));
    for (u32 i = 0; i < n; ++i) s.key(key_at(a, 56 + 8 * i));
  }
};

// Column 1 only.
template <class Impl>
struct Second {
  static constexpr u32 kKeys = 0;
  static constexpr bool kSecond = true;
  static void list(const Walk& w, u32 item, Sink& s) {
    // Column 0 is not consulted, so a missing main record does not hide these keys; a refused item
    // is still skipped.
    RecordRef b;
    if (w.second(item, &b)) Impl::list(b, s);
  }
};

// Lists the keys at 0 and 8; the key at 16 and the two arrays of the same record belong to T14d.
struct T14r {
  static void list(const RecordRef& b, Sink& s) {
    if (!b.has(0, 32)) return;
    s.key_nz(key_at(b, 0));
    s.key_nz(key_at(b, 8));
  }
};

// The length byte is in the record itself, and the keys start after an 8-byte header.
struct T29 {
  static void list(const RecordRef& b, Sink& s) {
    if (!b.has(0, 8)) return;
    const u32 n = b.get<u8>(0);
    if (!b.has(8, u64{n} * 8)) return;
    for (u32 i = 0; i < n; ++i) s.key(key_at(b, 8 + 8 * i));
  }
};

// ---- Count and pack of a layout ----

template <class L>
u32 count(TypeTable* table, const u16* items, u32 n) {
  // Layouts with a fixed number of keys finish here, before any column is looked up.
  if (L::kKeys != 0) return n * L::kKeys;
  const Walk w(table, L::kSecond);
  Sink s{nullptr, 0, 0};
  for (u32 i = 0; i < n; ++i) L::list(w, items[i], s);
  return s.at;
}

// The offsets array needs n + 1 slots, the last one closing the final item's range. Items with 2,
// 0 and 3 keys give offsets 0, 2, 2, 5, so an item without keys has equal neighbours.
template <class L>
u32 pack(u64* keys, u32* offsets, u32 total, TypeTable* table, const u16* items, u32 n) {
  const Walk w(table, L::kSecond);
  Sink s{keys, 0, total};
  for (u32 i = 0; i < n; ++i) {
    // Clamped to total because the sink counts keys it could not store; no offset then points past
    // the array.
    offsets[i] = s.at < total ? s.at : total;
    L::list(w, items[i], s);
  }
  const u32 written = s.at < total ? s.at : total;
  offsets[n] = written;
  return written;
}

// Taking both pointers from the same layout type is what keeps a type's count and pack in
// agreement.
template <class L>
void routines(DtypeKeyCount* c, DtypeKeyPack* p) {
  *c = count<L>;
  *p = pack<L>;
}

}  // namespace

// ---- The shared record routines -----------------------------------------------------------------------

u32 dtype_keys_s64a(const RecordRef& r, u64* out, u32 at, u32 capacity) {
  // Both tests return the index unchanged, which the caller reads as no keys from this record.
  if (!r.has(0, 64)) return at;
  const u32 n = r.get<u8>(56);
  if (!r.has(8, u64{n} * 8)) return at;
  Sink s{out, at, capacity};
  s.key(key_at(r, 0));
  // With n = 4 this run covers bytes 8 to 39 and ends just where the key at 40 begins.
  for (u32 i = 0; i < n; ++i) s.key(key_at(r, 8 + 8 * i));
  s.key(key_at(r, 40));
  s.key(key_at(r, 48));
  return s.at;
}

u32 dtype_keys_s224(const RecordRef& r, u64* out, u32 at, u32 capacity) {
  if (!r.has(0, 224)) return at;
  // Two runs with separate lengths: na keys from offset 0 and nb keys from 88, with the single key
  // at 80 listed between them.
  const u32 na = r.get<u8>(216);
  const u32 nb = r.get<u8>(217);
  if (!r.has(0, u64{na} * 8) || !r.has(88, u64{nb} * 8)) return at;
  Sink s{out, at, capacity};
  for (u32 i = 0; i < na; ++i) s.key(key_at(r, 8 * i));
  s.key(key_at(r, 80));
  for (u32 i = 0; i < nb; ++i) s.key(key_at(r, 88 + 8 * i));
  return s.at;
}

u32 dtype_keys_p96(const RecordRef& r, u64* out, u32 at, u32 capacity) {
  // Only 88 bytes are required, enough to reach the list address at 80 and its length byte at 84.
  if (!r.has(0, 88)) return at;
  const u32 n = r.get<u8>(84);
  const u32 list = r.get<u32>(80);
  if (!r.in_import(list, u64{n} * 8)) return at;
  Sink s{out, at, capacity};
  // The order of these calls is the order of the packed keys. Those at 8, 40 and 64 are left out
  // when zero, so a key's position in the result does not tell which field it came from.
  s.key(key_at(r, 0));
  s.key_nz(key_at(r, 8));
  s.key(key_at(r, 24));
  s.key(key_at(r, 32));
  s.key_nz(key_at(r, 40));
  s.key(key_at(r, 48));
  s.key(key_at(r, 56));
  s.key_nz(key_at(r, 64));
  s.key(key_at(r, 72));
  keys_in_import(r, list, n, s);
  return s.at;
}

u32 dtype_keys_p163(const RecordRef& r, u64* out, u32 at, u32 capacity) {
  if (!r.has(0, 56)) return at;
  // Five lists have their addresses from 20 and their length bytes from 40; j = 4 reads the
  // address at 36 and the length at 44. They and the sixth list, at 48 and 52, are all tested
  // before any key is emitted.
  for (u32 j = 0; j < 5; ++j) {
    if (!r.in_import(r.get<u32>(20 + 4 * j), u64{r.get<u8>(40 + j)} * 8)) return at;
  }
  if (!r.in_import(r.get<u32>(48), u64{r.get<u8>(52)} * 8)) return at;
  Sink s{out, at, capacity};
  s.key_nz(key_at(r, 0));
  for (u32 j = 0; j < 5; ++j) keys_in_import(r, r.get<u32>(20 + 4 * j), r.get<u8>(40 + j), s);
  keys_in_import(r, r.get<u32>(48), r.get<u8>(52), s);
  return s.at;
}

u32 dtype_keys_s864(const RecordRef& r, u64* out, u32 at, u32 capacity) {
  if (!r.has(0, 864)) return at;
  const u32 n = r.get<u8>(856);
  if (!r.has(8, u64{n} * 8)) return at;
  Sink s{out, at, capacity};
  s.key(key_at(r, 0));
  // With n = 100 the run covers bytes 8 to 807, directly before the key at 808.
  for (u32 i = 0; i < n; ++i) s.key(key_at(r, 8 + 8 * i));
  s.key(key_at(r, 808));
  return s.at;
}

// Both pointers are cleared first, so the None layout leaves the pair null.
void dtype_key_routines(KeyLayout layout, u16 type_id, DtypeKeyCount* c, DtypeKeyPack* p) {
  *c = nullptr;
  *p = nullptr;
  switch (layout) {
    case KeyLayout::None: return;
    case KeyLayout::K8: return routines<K8>(c, p);
    case KeyLayout::K8z: return routines<K8z>(c, p);
    // The one layout that depends on the type: type 51 holds its key in the main record, where
    // instantiate51 reads it too, and other types using it hold it in the second.
    case KeyLayout::KP: return type_id == 51 ? routines<KP0>(c, p) : routines<KP1>(c, p);
    case KeyLayout::KC1: return routines<KC1>(c, p);
    case KeyLayout::S16a: return routines<S16a>(c, p);
    case KeyLayout::S24a: return routines<S24a>(c, p);
    case KeyLayout::S24b: return routines<S24b>(c, p);
    case KeyLayout::S48a: return routines<S48a>(c, p);
    case KeyLayout::S48b: return routines<S48b>(c, p);
    case KeyLayout::S16b: return routines<S16b>(c, p);
    case KeyLayout::S40a: return routines<S40a>(c, p);
    case KeyLayout::S16c: return routines<S16c>(c, p);
    case KeyLayout::S64a: return routines<Shared<dtype_keys_s64a>>(c, p);
    case KeyLayout::S224: return routines<Shared<dtype_keys_s224>>(c, p);
    case KeyLayout::S40b: return routines<S40b>(c, p);
    case KeyLayout::S24c: return routines<S24c>(c, p);
    case KeyLayout::S64b: return routines<S64b>(c, p);
    case KeyLayout::S16d: return routines<S16d>(c, p);
    case KeyLayout::P96: return routines<Shared<dtype_keys_p96>>(c, p);
    case KeyLayout::S32: return routines<S32>(c, p);
    case KeyLayout::S80: return routines<S80>(c, p);
    case KeyLayout::P115: return routines<P115>(c, p);
    case KeyLayout::S48c: return routines<S48c>(c, p);
    case KeyLayout::P163: return routines<Shared<dtype_keys_p163>>(c, p);
    case KeyLayout::S40c: return routines<S40c>(c, p);
    case KeyLayout::S864: return routines<Shared<dtype_keys_s864>>(c, p);
    case KeyLayout::S64c: return routines<S64c>(c, p);
    case KeyLayout::S16e: return routines<S16e>(c, p);
    case KeyLayout::T3: return routines<Both<T3>>(c, p);
    case KeyLayout::T14r: return routines<Second<T14r>>(c, p);
    case KeyLayout::T14d: return routines<Both<T14d>>(c, p);
    case KeyLayout::T15: return routines<Both<T15>>(c, p);
    case KeyLayout::T19: return routines<Both<T19>>(c, p);
    case KeyLayout::T23: return routines<Both<T23>>(c, p);
    case KeyLayout::T26: return routines<Both<T26>>(c, p);
    case KeyLayout::T29: return routines<Second<T29>>(c, p);
  }
}
