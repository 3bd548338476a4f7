// Named texture slots, the binding of the level's texture names, the
// variant-group index, the sampler setters and the built-in text icons.
#include "engine/gfx/slots.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/assets/adb.h"
#include "engine/core/arena.h"
#include "engine/core/sort.h"
#include "engine/text/icons.h"

// Keeps a fixed table of texture slots, each pointing at a texture entry and, when it has a key,
// chained into a hash bucket so that the key finds it. A slot's single link serves the free list
// while the slot is free and the bucket chain afterwards. tex_slots_init has to run before slots
// are bound. At a level link tex_name_register_builtin binds the names, and only then can
// tex_name_index_build look up the variant rows. The sampler setters use that index to carry a
// change to a group's members; they edit the words stored in the entries and send nothing to the
// device.
TextureSlotTable g_texture_slots;
BuiltinNameTable g_tex_builtin_names = {};
VariantIndex g_tex_variant_index = {};

namespace {

constexpr u32 kNameRecordBytes = 16;
constexpr u32 kNameRecordKeyOffset = 8;

// Steps back from an embedded link to the slot around it. Bucket heads are bare links outside any
// slot, so a chain walk must stop before passing one in here.
TextureSlot* slot_of_link(SlotLink* l) {
  return reinterpret_cast<TextureSlot*>(reinterpret_cast<u8*>(l) - offsetof(TextureSlot, link));
}

u16 slot_id(const TextureSlot* s) { return static_cast<u16>(s - g_texture_slots.slots); }

// Only the low half of the key picks the bucket, so keys that share it share a chain and a lookup
// must compare both halves.
SlotLink* slot_bucket_of(u32 key_low) { return &g_texture_slots.buckets[asset_name_bucket(key_low)]; }

// The chain is a ring through its head, and head->prev is the tail. In an empty ring the head is
// its own tail, so the same four writes serve both cases.
void slot_link_tail(SlotLink* head, SlotLink* l) {
  l->prev = head->prev;
  l->next = head;
  head->prev->next = l;
  head->prev = l;
}

void unlink(SlotLink* l) {
  // A link outside a ring has a null end: a free slot has a null prev, and a link taken out before
  // has both null. Either way nothing is touched.
  if (l->next == nullptr || l->prev == nullptr) return;
  l->prev->next = l->next;
  l->next->prev = l->prev;
  l->next = l->prev = nullptr;
}

bool keyed(const TextureSlot& s) { return s.key_low != 0 || s.key_high != 0; }

// The slot's link must already be out of its old list, since linking overwrites both ends. A zero
// key is stored but not chained, so such a slot is reachable by id only.
void store(TextureSlot* s, TextureEntry* entry, u32 key_low, u32 key_high) {
  s->entry = entry;
  s->key_low = key_low;
  s->key_high = key_high;
  entry->slot = slot_id(s);
  if (keyed(*s)) slot_link_tail(slot_bucket_of(key_low), &s->link);
}

u64 name_record_key(const u8* record) {
  u64 key;
  std::memcpy(&key, record + kNameRecordKeyOffset, 8);
  return key;
}

// The members of a variant group (null and 0 when it has none).
const VariantMember* group_members(u16 group, u32* count) {
  *count = 0;
  const VariantIndex& x = g_tex_variant_index;
  // Before the index is built, or for an id that is no group, a setter changes just the slot
  // itself. With first group 207 and 83 headers, 289 is the last id accepted.
  if (x.headers == nullptr || group < x.first_group || group >= x.first_group + x.header_count) return nullptr;
  const VariantHeader& h = x.headers[group - x.first_group];
  if (h.count == 0 || h.members.none()) return nullptr;
  const VariantMember* m = h.members.get(h.count);
  // The count is given only together with a pointer, so a loop up to count does nothing when the
  // members are null.
  if (m != nullptr) *count = h.count;
  return m;
}

// Applies a change to the slot's entry and, for a variant-group id, to the
// entry of every bound member slot.
template <class Change>
void change_slot(u16 slot, Change change) {
  // An empty group slot ends the call before its members are reached. Two slots may hold the same
  // entry, so a change has to give the same result when applied twice.
  TextureEntry* e = tex_slot_entry(slot);
  if (e == nullptr) return;
  change(e);
  u32 count = 0;
  const VariantMember* m = group_members(slot, &count);
  for (u32 i = 0; i < count; ++i) {
    if (TextureEntry* member = tex_slot_entry(m[i].slot)) change(member);
  }
}

// Replaces one field and keeps the other bits; value bits beyond the field are dropped. For shift
// 9, 6 bits and value 21 the mask is 0x7E00 and the field becomes 0x2A00.
u32 set_field(u32 word, u32 shift, u32 bits, u32 value) {
  const u32 mask = ((1u << bits) - 1) << shift;
  return (word & ~mask) | ((value << shift) & mask);
}

constexpr u32 kFilterShift = 9;
constexpr u32 kFilterBits = 6;

// The code packs three two-bit filters: min lowest, then mag, then mip. So 39 is min 3, mag 1, mip
// 2 and becomes 22, which is min 2, mag 1, mip 1: an anisotropic min or mag also drops to linear.
// No result is itself an input, so reducing twice changes nothing more.
u32 reduced_filter(u32 code) {
  switch (code) {
    case 37: return 21;
    case 39: return 22;
    case 43: return 26;
    case 45: return 25;
    default: return code;
  }
}

}  // namespace

// ---- The slot table ----------------------------------------------------------------------------------

void tex_slots_init(u16 reserved) {
  TextureSlotTable& t = g_texture_slots;
  std::memset(static_cast<void*>(t.slots), 0, sizeof(t.slots));
  t.first_dynamic = reserved;
  t.free_head = nullptr;
  t.free_count = 0;
  t.refused = 0;
  // Pushes ids from the highest down, so the lowest ends at the head and is handed out first. With
  // 600 reserved, ids 2047 to 600 go in and free_count ends at 1448.
  for (u32 id = kTextureSlots; id-- > reserved;) {
    t.slots[id].link.next = t.free_head;
    t.free_head = &t.slots[id].link;
    ++t.free_count;
  }
  // Called here for its effect on the buckets: it makes each head an empty ring, which
  // slot_link_tail needs before the first insert.
  tex_slots_shutdown();
}

void gfx_texture_slots_reset(u16 reserved) { tex_slots_init(reserved); }

void tex_slots_shutdown() {
  // An empty ring is a head that points at itself. The slots keep their entries and keys, so
  // afterwards a lookup by id still answers while a lookup by key finds nothing.
  for (SlotLink& b : g_texture_slots.buckets) b.next = b.prev = &b;
}

void tex_slot_bind(u16 slot, TextureEntry* entry, u32 key_low, u32 key_high) {
  if (slot >= kTextureSlots || entry == nullptr) return;
  TextureSlot& s = g_texture_slots.slots[slot];
  // Must come before store, which overwrites the link: otherwise the old neighbours would still
  // point at this slot from the wrong chain.
  if (s.entry != nullptr && keyed(s)) unlink(&s.link);
  store(&s, entry, key_low, key_high);
}

void tex_slot_clear(u16 slot) {
  if (slot >= kTextureSlots) return;
  TextureSlot& s = g_texture_slots.slots[slot];
  if (s.entry != nullptr) {
    // The key decides whether the slot is chained, so this has to happen before the key is zeroed
    // below.
    if (keyed(s)) unlink(&s.link);
    s.entry->slot = kNoSlot;
  }
  s.entry = nullptr;
  s.key_low = s.key_high = 0;
}

u16 tex_slot_alloc(TextureEntry* entry, u32 key_low, u32 key_high) {
  TextureSlotTable& t = g_texture_slots;
  if (entry == nullptr) return kNoSlot;
  if (t.free_head == nullptr) {
    // More dynamic names than free slots: the name is left without one.
    ++t.refused;
    return kNoSlot;
  }
  SlotLink* l = t.free_head;
  t.free_head = l->next;
  --t.free_count;
  // Drops the free-list link, so that a slot stored without a key reads as unchained.
  l->next = l->prev = nullptr;
  TextureSlot* s = slot_of_link(l);
  store(s, entry, key_low, key_high);
  return slot_id(s);
}

void tex_slot_size(u32* width, u32* height, const TextureEntry* entry) {
  *width = entry->sampler.width;
  *height = entry->sampler.height;
}

i32 tex_slot_find(u32 key_low, u32 key_high) {
  SlotLink* head = slot_bucket_of(key_low);
  // The walk ends when it is back at the head. The null test covers heads that were never
  // initialised, where the answer is -1.
  for (SlotLink* l = head->next; l != head && l != nullptr; l = l->next) {
    const TextureSlot* s = slot_of_link(l);
    if (s->key_low == key_low && s->key_high == key_high) return slot_id(s);
  }
  return -1;
}

TextureEntry* tex_slot_entry(u32 slot) { return slot < kTextureSlots ? g_texture_slots.slots[slot].entry : nullptr; }

// ---- Level link ----------------------------------------------------------------------------------------

TexNameCounts g_tex_name_counts = {};

// Sorts the built-in keys in scratch memory, then resolves each level name to its texture entry
// and looks its key up among them. Each name looked at adds to exactly one of bound, streamed and
// missing, so the three sum to names.
void tex_name_register_builtin() {
  g_tex_builtin_names = BuiltinNameTable{kBuiltinNamesB, kTexNamesB};
  g_tex_name_counts = TexNameCounts{};
  const AdbHeader* db = g_level_database;
  if (db == nullptr || g_type_table_map == nullptr) return;
  const u8 t = g_type_table_map[kTextureNameType];
  TypeTable* tables = db->tables.get(db->table_count);
  if (t == 255 || tables == nullptr || t >= db->table_count) return;
  const TypeTable& names = tables[t];
  // Keys are stored as low and high words, two per item; the product is taken in 64 bits so that a
  // large count cannot wrap.
  const u32* item_keys = names.keys.get(u64{names.item_count} * 2);
  if (item_keys == nullptr) return;

  // The built-in names sorted by key, given back at the end.
  UpwardScope scratch;
  auto* records = static_cast<u8*>(mem_up_take(&g_arena, kBuiltinNameCount * kNameRecordBytes, 8));
  for (u32 j = 0; j < kBuiltinNameCount; ++j) {
    u8* r = records + j * kNameRecordBytes;
    const u32 id = kFirstBuiltinName + j;
    const u32 zero = 0;
    // Ids run on across the two tables: j = 205 is id 207 and reads the first key of table B.
    const u64 key = j < kBuiltinNamesA ? kTexNamesA[j] : kTexNamesB[j - kBuiltinNamesA];
    std::memcpy(r, &id, 4);
    std::memcpy(r + 4, &zero, 4);
    std::memcpy(r + kNameRecordKeyOffset, &key, 8);
  }
  u8* const end = records + kBuiltinNameCount * kNameRecordBytes;
  // tex_name_search halves the range at each step and would miss keys in unsorted records.
  sort_rec16_textures(end, records, kNameRecordKeyOffset);

  const AssetScope* scope = &g_level_scope;
  // Items past the first 65536 are not looked at, and names holds the capped number.
  const u32 items = names.item_count < 0x10000 ? names.item_count : 0x10000;
  g_tex_name_counts.names = items;
  // A name that reaches no texture entry leaves its slot empty: named (the
  // first of a link), so that a damaged table never reads as a clean one.
  constexpr u32 kNamed = 16;
  auto missing = [&](u32 i, u64 texture) {
    // Counts past the limit as well; only the printing stops after 16.
    if (g_tex_name_counts.missing++ >= kNamed) return;
    std::fprintf(stderr, "zorvane: link: texture name %016llx names texture entry %016llx, which the level does not "
                 "hold; its slot stays empty\n",
                 static_cast<unsigned long long>(asset_key(item_keys[2 * i], item_keys[2 * i + 1])),
                 static_cast<unsigned long long>(texture));
  };
  for (u32 i = 0; i < items; ++i) {
    const ItemHandle h = asset_handle_make(scope->depth, 0, t, i);
    const u8* record = asset_handle_item(h, 0, scope);
    if (record == nullptr || ArenaRef<u32>::of(reinterpret_cast<const u32*>(record)).get(2) == nullptr) {
      missing(i, 0);
      continue;
    }
    u32 texture_key[2];
    std::memcpy(texture_key, record, 8);
    const ItemHandle th = asset_find_handle(scope, texture_key[0], texture_key[1], kTextureEntryType);
    if (th == 0) {
      missing(i, asset_key(texture_key[0], texture_key[1]));
      continue;
    }
    if (asset_item_in_streamed_file(scope, asset_key(texture_key[0], texture_key[1]))) {
      ++g_tex_name_counts.streamed;
      continue;
    }
    u8* data = asset_handle_item(th, 0, scope);
    TextureEntry* entry = data != nullptr ? ArenaRef<TextureEntry>::of(reinterpret_cast<TextureEntry*>(data)).get() : nullptr;
    if (entry == nullptr) {
      missing(i, asset_key(texture_key[0], texture_key[1]));
      continue;
    }
    ++g_tex_name_counts.bound;
    const u32 lo = item_keys[2 * i];
    const u32 hi = item_keys[2 * i + 1];
    if (const u8* found = tex_name_search(end, records, lo, hi)) {
      u32 id;
      std::memcpy(&id, found, 4);
      tex_slot_bind(static_cast<u16>(id), entry, lo, hi);
    } else if (entry->slot == kNoSlot) {
      // Several other names of one entry share the slot of the first, and only that first key
      // finds it through tex_slot_find.
      tex_slot_alloc(entry, lo, hi);
    }
  }
}

// Note the argument order: end comes before begin. The range searched is half open, so an empty
// one returns null at once.
const u8* tex_name_search(const u8* end, const u8* begin, u32 key_low, u32 key_high) {
  const u64 key = asset_key(key_low, key_high);
  size_t lo = 0;
  size_t hi = static_cast<size_t>(end - begin) / kNameRecordBytes;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const u8* r = begin + mid * kNameRecordBytes;
    const u64 k = name_record_key(r);
    if (k == key) return r;
    if (k < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

void tex_name_index_build() {
  VariantIndex& x = g_tex_variant_index;
  constexpr u32 kHeaderBytes = kVariantGroupIds * sizeof(VariantHeader);
  constexpr u32 kMemberBytes = kVariantCount * sizeof(VariantMember);
  static_assert(kHeaderBytes == 664 && kMemberBytes == 620);
  // Takes room for the worst case, 664 + 620 bytes, because the number of bound rows is known only
  // after the loop.
  auto* headers = static_cast<VariantHeader*>(mem_up_take(&g_arena, kHeaderBytes + kMemberBytes, 4));
  std::memset(static_cast<void*>(headers), 0, kHeaderBytes);
  auto* members = reinterpret_cast<VariantMember*>(headers + kVariantGroupIds);
  u32 used = 0;
  for (const TextureVariant& v : kTexVariants) {
    const i32 slot = tex_slot_find(asset_key_low(v.key), asset_key_high(v.key));
    // Rows whose key has no slot are left out, so the level's names must be bound before this
    // runs.
    if (slot < 0 || v.group < kFirstVariantGroup || v.group >= kFirstVariantGroup + kVariantGroupIds) continue;
    VariantHeader& h = headers[v.group - kFirstVariantGroup];
    // A header holds only a start and a count, so the rows of a group must follow one another in
    // kTexVariants.
    if (h.count == 0) h.members = ArenaRef<VariantMember>::of(&members[used]);
    // The value has to stay below 512 to keep clear of the flag: flag 1 with value 90 gives 602.
    members[used++] = VariantMember{static_cast<u16>(v.flag * 512u + v.value), static_cast<u16>(slot)};
    ++h.count;
  }
  // Only the members in use stay taken.
  mem_up_restore(&g_arena, reinterpret_cast<u8*>(members + used));
  x = VariantIndex{kVariantGroupIds, kFirstVariantGroup, headers};
}

// Tries the three matches in turn and leaves both outputs untouched on -1. With members 90 and
// 512, asking for value 45 and flag 1 misses 557 and 45, then takes 512 and answers value 0, flag
// 1.
i32 tex_variant_slot_find(u16 group, u16 value, u8 flag, u16* value_out, u8* flag_out) {
  u32 count = 0;
  const VariantMember* m = group_members(group, &count);
  if (m == nullptr) return -1;
  const u32 exact = value + flag * 512u;
  for (u32 i = 0; i < count; ++i) {
    if (m[i].code == exact) {
      *value_out = value;
      *flag_out = flag;
      return m[i].slot;
    }
  }
  const VariantMember* taken = nullptr;
  for (u32 i = 0; i < count; ++i) {
    // No early exit: the last match wins here, whereas the search for the flag below stops at the
    // first.
    if (m[i].code == value) taken = &m[i];
  }
  if (taken == nullptr) {
    for (u32 i = 0; i < count && taken == nullptr; ++i) {
      if (m[i].code == flag * 512u) taken = &m[i];
    }
  }
  if (taken == nullptr) return -1;
  if (taken->code == value) {
    *value_out = value;
    *flag_out = 0;
  } else {
    *value_out = 0;
    *flag_out = flag;
  }
  return taken->slot;
}

// ---- Sampler setters ----------------------------------------------------------------------------------

void tex_slot_set_address(u16 slot, u32 first, u32 second) {
  change_slot(slot, [&](TextureEntry* e) {
    u32 w = set_field(e->sampler.word, 0, 3, first);
    w = set_field(w, 3, 3, second);
    // Clears the third address field; sampler_send never sends a W of 0, so the device keeps the W
    // it has.
    e->sampler.word = set_field(w, 6, 3, 0);
  });
}

void tex_slot_set_filter(u16 slot, u32 code) {
  change_slot(slot, [&](TextureEntry* e) { e->sampler.word = set_field(e->sampler.word, kFilterShift, kFilterBits, code & 63); });
}

void tex_slot_set_srgb(u16 slot) {
  change_slot(slot, [](TextureEntry* e) { e->sampler.word |= 1u << 24; });
}

void tex_slot_set_anisotropy(u16 slot, u32 n) {
  change_slot(slot, [&](TextureEntry* e) { e->sampler.word = set_field(e->sampler.word, 19, 5, n & 31); });
}

void tex_slot_reduce_filter(u16 slot) {
  TextureEntry* e = tex_slot_entry(slot);
  if (e == nullptr) return;
  // Worked out once from the slot itself, so members take this code whatever their own filter was.
  const u32 code = reduced_filter((e->sampler.word >> kFilterShift) & 63);
  change_slot(slot, [&](TextureEntry* x) { x->sampler.word = set_field(x->sampler.word, kFilterShift, kFilterBits, code); });
}

void tex_slot_set_lod_bias(u16 slot, f32 bias) {
  // The default rounding mode rounds halves to even.
  f64 v = std::nearbyint(static_cast<f64>(bias) * 2048.0);
  // Written as a negated test so that a NaN also lands on -32768 instead of reaching the integer
  // cast. A bias of -1.0 gives -2048; 16.0 gives 32768 and is cut to 32767.
  if (!(v >= -32768.0)) v = -32768.0;
  if (v > 32767.0) v = 32767.0;
  const auto lod = static_cast<i16>(v);
  change_slot(slot, [&](TextureEntry* e) { e->sampler.lod_bias = lod; });
}

void tex_slot_defaults() {
  for (u32 id = kFirstBuiltinName; id <= kLastBuiltinName; ++id) {
    const auto slot = static_cast<u16>(id);
    tex_slot_set_address(slot, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
    tex_slot_set_anisotropy(slot, 1);
    tex_slot_reduce_filter(slot);
  }
  // Has to follow the loop, which sets clamp on these two ids as well.
  tex_slot_set_address(4, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP);
  tex_slot_set_address(3, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP);
  tex_slot_bias_builtin();
}

void tex_slot_bias_builtin() {
  // These ids all lie below the first variant group, so no member slots are changed along with
  // them.
  for (u16 slot = 5; slot <= 206; ++slot) tex_slot_set_lod_bias(slot, -1.0f);
}

// ---- Text icons -----------------------------------------------------------------------------------------

void tex_icons_register() {
  for (u32 i = 0; i < kBuiltinIcons; ++i) {
    const BuiltinIcon& icon = kTexIcons[i];
    const TextureEntry* e = tex_slot_entry(icon.slot);
    if (e == nullptr) continue;
    const f32 w = e->sampler.width;
    const f32 h = e->sampler.height;
    // A texture without a size cannot give the icon one.
    if (w == 0.0f || h == 0.0f) continue;
    const f32 d = icon.size;
    // Splits the size by the ratio, then stretches along the texture's longer side. With size 32
    // and ratio 0.75, a 128 x 64 texture gives width 64, first 24 and second 8; a 64 x 128 one
    // gives width 32, first 48 and second 16.
    f32 first = d * icon.ratio;
    f32 second = d - first;
    f32 width = d;
    if (w >= h) {
      width = d * w / h;
    } else {
      first *= h / w;
      second *= h / w;
    }
    IconRecord* r = text_icon_record(i + 1);
    r->name_hash = icon.name_hash;
    r->slot = icon.slot;
    const f32 params[kIconParams] = {0.0f, width, first, second, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f};
    std::memcpy(r->params, params, sizeof(params));
    text_icon_link_head(i + 1);
  }
}
