// Animation sets (type 3). Main record R: +0 the type-2 item, +4 nA, +6
// nB, +8 nC, +12 the offset of list 3 from R; list 1 from +16 (12-byte
// entries: auxiliary index at +4, type-4 item at +8), list 2 right after
// it (auxiliary index at +0, h at +2; ((2h + 7) rounded down to 4) + 4h
// bytes), list 3 at R + offset (mask at +0, flags at +4, auxiliary index at
// +6; sized by anim_list3_entry_bytes). Column 1: +0 the type-2 key, +8
// the high word H, from +12 one low word per entry of lists 1, 2 and 3.
#include "engine/anim/anim.h"
#include "engine/anim/collision.h"
#include "engine/assets/dtype_records.h"

namespace {

constexpr u16 kTypeAnimSet = 3;
constexpr u16 kTypeTarget = 2;
constexpr u16 kTypeNamed4 = 4;
constexpr u16 kTypeEntry7 = 7;

// The offsets of every entry of the three lists inside R, checked to lie
// in R's own bytes; false when a list runs outside.
template <class F>
bool walk_lists(const RecordRef& r, F f) {
  if (!r.has(0, 16)) return false;
  const u32 na = r.get<u16>(4);
  const u32 nb = r.get<u16>(6);
  const u32 nc = r.get<u16>(8);
  if (!r.has(16, 12 * u64{na})) return false;
  for (u32 i = 0; i < na; ++i) f(1u, i, 16 + 12 * i);
  u64 at = 16 + 12 * u64{na};
  for (u32 i = 0; i < nb; ++i) {
    if (!r.has(at, 4)) return false;
    const u64 h = r.get<u16>(static_cast<u32>(at) + 2);
    const u64 size = ((2 * h + 7) & ~u64{3}) + 4 * h;
    if (!r.has(at, size)) return false;
    f(2u, na + i, static_cast<u32>(at));
    at += size;
  }
  at = r.get<u32>(12);
  for (u32 i = 0; i < nc; ++i) {
    if (!r.has(at, 8)) return false;
    const u32 size = anim_list3_entry_bytes(r.get<u32>(static_cast<u32>(at)), r.get<u8>(static_cast<u32>(at) + 4));
    if (!r.has(at, size)) return false;
    f(3u, na + nb + i, static_cast<u32>(at));
    at += size;
  }
  return true;
}

u32 entry_count(const RecordRef& r) { return u32{r.get<u16>(4)} + r.get<u16>(6) + r.get<u16>(8); }

// Each entry's auxiliary index: list 1 from the type-7 item its key names,
// lists 2 and 3 from the item of any type; 0xFFFF for a key of nothing.
void set_bind(DataTypeEntry*, AssetScope* scope, AdbHeader*, TypeTable* table) {
  const ColumnView c0 = dtype_column_view(table, 0);
  const ColumnView c1 = dtype_column_view(table, 1);
  for (u32 i = 0; i < table->item_count; ++i) {
    RecordRef r;
    RecordRef b;
    if (dtype_refused(table, i) || !c0.record(i, &r) || !c1.record(i, &b)) continue;
    if (!walk_lists(r, [](u32, u32, u32) {}) || !b.has(12, 4 * u64{entry_count(r)})) {
      dtype_refuse(table, i);
      continue;
    }
    const u32 high = b.get<u32>(8);
    walk_lists(r, [&](u32 list, u32 k, u32 at) {
      const u64 key = asset_key(b.get<u32>(12 + 4 * k), high);
      const u16 aux = dtype_aux_index(scope, dtype_resolve(scope, key, list == 1 ? kTypeEntry7 : kAnyType));
      r.put<u16>(at + (list == 1 ? 4 : list == 2 ? 0 : 6), aux);
    });
  }
}

void set_instantiate(DataTypeEntry*, AssetScope* scope, AdbHeader*, TypeTable* table, u32 first, u32 count,
                     const u32* skip) {
  dtype_each_record(table, first, count, skip, true, [&](u32, const RecordRef& r, const RecordRef& b) {
    const u32 na = r.has(0, 16) ? r.get<u16>(4) : 0;
    if (!r.has(0, 16 + 12 * u64{na}) || !b.has(0, 12 + 4 * u64{na})) return false;
    RecordRef target;
    r.put<u32>(0, dtype_resolve_record(scope, b.get<u64>(0), kTypeTarget, &target) ? target.offset() : 0u);
    const u32 high = b.get<u32>(8);
    for (u32 k = 0; k < na; ++k) {
      RecordRef entry;
      u32 ref = 0;
      if (dtype_resolve_record(scope, asset_key(b.get<u32>(12 + 4 * k), high), kTypeEntry7, &entry) &&
          entry.has(0, 8) && dtype_resolve_record(scope, entry.get<u64>(0), kTypeNamed4, &target)) {
        ref = target.offset();
      }
      r.put<u32>(16 + 12 * k + 8, ref);
    }
    return true;
  });
}

}  // namespace

void anim_dtype_install() {
  if (DataTypeEntry* e = dtype_entry(kTypeAnimSet)) {
    e->bind = set_bind;
    e->instantiate = set_instantiate;
  }
  anim_pose_dtype_install();
  coll_dtype_install();
}
