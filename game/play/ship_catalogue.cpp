/*
 * Turns the ship keys in the level database's root record into model records with rest bones,
 * locators, tags and five lists of parts. A load carves the record array from the main arena and
 * fills the records in turn, so their lists follow it. A rebuild fills a single record from a
 * separate room by switching the shared carve source, after clearing the record that used the room
 * before. Other passes walk the same assets to hand group bits for ships and levels to the mask
 * closure. Failures are counted, and the first few are printed.
 */
#include "game/play/ship_catalogue.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "engine/anim/pose.h"
#include "engine/anim/rigs.h"
#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/level.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/gfx/model.h"
#include "engine/ui/level/string_table.h"
#include "game/play/game_marks.h"
#include "game/progress/play_progress.h"
#include "game/ship/ship_draw.h"

ShipCatalogue g_ship_catalogue = {};

namespace {

constexpr u32 kCatalogueDefinitionBytes = 40;
constexpr u32 kCatalogueRowBytes = 16;  // the rows of types 156 and 97
constexpr u32 kCataloguePointBytes = 3;  // types 125 and 98-100: {u8, u16}
constexpr u32 kCatalogueSpinBytes = 8;   // type 133: {u8, pad, u16, u32}
constexpr u32 kCatalogueMaxClips = 64;
// The ship count is the byte at 217, the last of the 218, so one size check on the root record
// covers it.
constexpr u32 kCatalogueRootBytes = 218;
constexpr u32 kCatalogueRootShips = 88;
constexpr u32 kCatalogueRootShipCount = 217;

// Where a record's lists and bones are carved: the arena's upward cursor
// at the load hook, the linked ship's room while a record is built again.
MemoryArena* g_catalogue_from = &g_arena;
// The linked ship's room as a small arena of its own.
MemoryArena g_record_room;

const AssetScope* catalogue_scope() { return &g_level_scope; }

// The item of a key (aliases followed) when its table holds the type.
ItemHandle catalogue_find(u64 key, u32 type) {
  if (key == 0) return 0;
  const AssetScope* s = catalogue_scope();
  return dtype_resolve(s, asset_resolve_alias(key, s), type);
}

// Null stands for handle 0, a handle without a record in column 0, and a record shorter than
// ModelAsset. Otherwise the pointer leads straight into the asset's data; nothing is copied.
const ModelAsset* catalogue_model_of(ItemHandle h) {
  RecordRef r;
  if (h == 0 || !dtype_handle_record(catalogue_scope(), h, 0, &r) || !r.has(0, sizeof(ModelAsset))) return nullptr;
  return reinterpret_cast<const ModelAsset*>(r.data);
}

// A model through its link (type 44); a key that names a model itself
// counts too.
ItemHandle catalogue_linked_model(u64 key) {
  if (key == 0) return 0;
  const AssetScope* s = catalogue_scope();
  const u64 resolved = asset_resolve_alias(key, s);
  RecordRef link;
  if (dtype_resolve_record(s, resolved, kTypeShipLink, &link)) {
    // A link record decides the result alone: if its target is no model the answer is 0, and the
    // direct lookup below is not tried.
    return link.has(0, 8) ? catalogue_find(link.get<u64>(0), kTypeShipModel) : 0;
  }
  return dtype_resolve(s, resolved, kTypeShipModel);
}

// The model node a name in a namespace stands for: the auxiliary value of
// the item keyed {hash, namespace}; 255 when none (or past a byte).
u8 catalogue_node(u32 hash, u32 name_space) {
  const AssetScope* s = catalogue_scope();
  const ItemHandle h = dtype_resolve(s, asset_resolve_alias(asset_key(hash, name_space), s), kAnyType);
  const u16 node = h != 0 ? dtype_aux_index(s, h) : 0xFFFF;
  // The index is compared before it is narrowed. Cast directly, 300 would become 44 and name a
  // wrong node.
  return node < kShipNodeNone ? static_cast<u8>(node) : kShipNodeNone;
}

// A name hash's row in the localized string table; -1 when absent.
i16 catalogue_row(u32 hash) {
  const StringTable& t = g_string_table;
  if (hash == 0 || t.index == nullptr || t.row_count == 0) return -1;
  const TextHashPair* end = t.index + t.row_count;
  const TextHashPair* p = text_string_find(t.index, end, hash);
  // The position found is accepted only if its hash is the one asked for, so a search that stops
  // at a neighbouring entry still gives -1.
  return p != end && p->hash == hash ? static_cast<i16>(p->value) : i16{-1};
}

// Walks the items of a type whose key lies in the namespace: fn(table,
// item) for each, in table order.
template <class Fn>
void catalogue_each_item(const AssetScope* scope, u32 type, u32 name_space, Fn&& fn) {
  // The scope's own items come before those of its parents, and a key present in both reaches fn
  // twice. The order is the same on every walk of unchanged assets, which the count-then-read
  // lists rely on.
  for (const AssetScope* s = scope; s != nullptr; s = s->parent) {
    for (u32 set = 0; set < s->set_count && set < 2; ++set) {
      const AdbHeader* blob = s->sets[set];
      if (blob == nullptr) continue;
      const TypeTable* tables = blob->tables.get(blob->table_count);
      for (u32 t = 0; tables != nullptr && t < blob->table_count; ++t) {
        const TypeTable& table = tables[t];
        if (table.type_id != type || table.item_count == 0) continue;
        const u32* keys = table.keys.get(2 * u64{table.item_count});
        if (keys == nullptr) continue;
        for (u32 i = 0; i < table.item_count; ++i) {
          // Keys are stored as pairs of 32-bit words, the hash at 2i and the namespace at 2i + 1.
          if (keys[2 * i + 1] == name_space) fn(table, i);
        }
      }
    }
  }
}

// The catalogue's refusals a build names; past it they are counted.
constexpr u32 kCatalogueNamed = 16;
constexpr u32 kShipRigKinds = 4;  // rig kinds 1-4; 0 is none
u32 g_catalogue_named = 0;

// Each call uses up one of the sixteen messages, even if nothing is printed afterwards. Callers
// therefore test their own condition first and call this last.
bool catalogue_may_name() { return g_catalogue_named++ < kCatalogueNamed; }

// A column's record of an item with at least `bytes` bytes; a shorter one
// is counted and named, and its entry is left out of the list.
bool catalogue_column(const TypeTable& table, u32 column, u32 item, u32 bytes, RecordRef* r) {
  // The counting pass and the reading pass of a list both go through this test, so they reject the
  // same items and the count fits what is written.
  if (column < table.column_count && dtype_record(&table, column, item, r) && r->has(0, bytes)) return true;
  ++g_ship_catalogue.counts.lists_cut;
  if (catalogue_may_name()) {
    const u32* keys = table.keys.get(2 * u64{table.item_count});
    const unsigned long long key = keys != nullptr ? (u64{keys[2 * item + 1]} << 32) | keys[2 * item] : 0;
    std::fprintf(stderr, "zorvane: game: ship catalogue: item %016llx (type %u) holds no row of %u bytes; it is left "
                 "out of its list\n", key, table.type_id, bytes);
  }
  return false;
}

// Rows of a byte and a 16-bit value, packed (types 125 and 98-100).
u32 catalogue_points(const AssetScope* scope, u32 type, u8 kind, bool kind_from_type, ShipPointEntry* out,
                     u32 capacity, u32 name_space) {
  // n grows even when an entry is not stored. A call with a null out thus only counts, and a
  // result above capacity tells how many entries there were in all.
  u32 n = 0;
  catalogue_each_item(scope, type, name_space, [&](const TypeTable& table, u32 i) {
    RecordRef a;
    if (!catalogue_column(table, 0, i, kCataloguePointBytes, &a)) return;
    if (out != nullptr && n < capacity) out[n] = ShipPointEntry{kind_from_type ? kind : a.get<u8>(0), a.get<u16>(1)};
    ++n;
  });
  return n;
}

// The clips of a model and the names its clip slots give them.
u32 catalogue_clips(const ModelAsset* model, u32 slots_hash, u32 name_space, const AnimClipHead** clips, u32* hashes) {
  if (model == nullptr || model->layer_count == 0 || model->clips.none()) return 0;
  // The caller's clips and hashes arrays hold kCatalogueMaxClips entries each, so a model with 70
  // clips gives its first 64.
  u32 count = model->layer_count < kCatalogueMaxClips ? model->layer_count : kCatalogueMaxClips;
  const ArenaRef<u8>* table = model->clips.get(count);
  if (table == nullptr) return 0;
  RecordRef slots;
  const bool named = slots_hash != 0 &&
                     dtype_resolve_record(catalogue_scope(), asset_key(slots_hash, name_space), kTypeShipClipSlots, &slots) &&
                     slots.has(0, kClipSlotRowsAt);
  const u32 rows = named ? slots.get<u8>(0) : 0;
  for (u32 i = 0; i < count; ++i) {
    const void* clip = table[i].none() ? nullptr : table[i].get(sizeof(PoseClipHead));
    // A missing or refused clip leaves a null in its place instead of closing the gap, so index i
    // means the same clip in clips and in hashes.
    clips[i] = clip != nullptr && anim_pose_clip_accepted(clip) ? static_cast<const AnimClipHead*>(clip) : nullptr;
    // The name hash lies 4 bytes into the slot row. A clip beyond the stated rows, or beyond the
    // end of the record, gets hash 0.
    const u32 at = kClipSlotRowsAt + static_cast<u32>(sizeof(ClipSlotRow)) * i;
    hashes[i] = i < rows && slots.has(at, sizeof(ClipSlotRow)) ? slots.get<u32>(at + 4) : 0u;
  }
  return count;
}

// Kinds 2, 3 and 4 have rigs of their own and everything else falls to kA: 1, an unknown 7, and
// also 0. As 0 means no rig, callers test for it before they come here.
RigKind catalogue_rig_kind(u8 kind) {
  return kind == 2 ? RigKind::kB : kind == 3 ? RigKind::kC : kind == 4 ? RigKind::kD : RigKind::kA;
}

// The model's rest bones (model space), from the upward cursor.
const Mat34* catalogue_rest_bones(const ModelAsset* model, u32* count) {
  *count = 0;
  if (model == nullptr || model->layers.none()) return nullptr;
  const void* skeleton = model->layers.get(sizeof(SkeletonHead));
  const u32 n = skeleton != nullptr ? anim_skeleton_bones(skeleton) : 0;
  if (n == 0) return nullptr;
  auto* bones = static_cast<Mat34*>(mem_up_try(g_catalogue_from, sizeof(Mat34) * u64{n}, 16));
  if (bones == nullptr) return nullptr;
  {
    // The scope opens after the bones are carved and before the scratch transforms, so its end
    // gives back the scratch alone. Opened any earlier, it would release the matrices that are
    // returned.
    UpwardScope keep(g_catalogue_from);
    auto* rest = static_cast<BoneTransform*>(mem_up_try(g_catalogue_from, sizeof(BoneTransform) * u64{n}, 16));
    if (rest == nullptr) return nullptr;
    for (u32 i = 0; i < n; ++i) {
      rest[i] = BoneTransform{{1.0f, 1.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
    }
    anim_build_bone_matrices(skeleton, bones, rest);
  }
  *count = n;
  return bones;
}

// Carves a list from the upward cursor: counted first, then read into its
// room; an empty list takes nothing.
template <class T, class Read>
const T* catalogue_list(u8* count_out, Read&& read) {
  // read runs twice, first with a null out to count and then to fill, and has to see the same
  // items both times. The count is stored in a byte, so of 300 entries 255 are kept and 45
  // dropped. If the carve fails, the list is null and its count 0.
  const u32 n = read(static_cast<T*>(nullptr), 0u);
  const u32 kept = n < 255 ? n : 255;
  *count_out = 0;
  if (kept == 0) return nullptr;
  // The list's room is taken before the filling pass. Attachments carve their clip tables during
  // that pass, and those land behind the list, which stays contiguous.
  auto* out = static_cast<T*>(mem_up_try(g_catalogue_from, sizeof(T) * u64{kept}, alignof(T)));
  if (out == nullptr) return nullptr;
  read(out, kept);
  *count_out = static_cast<u8>(kept);
  return out;
}

// Entries naming a bone outside the model are dropped, counted and named
// (by the ship's key, the list and the entry's place in it); so are the
// entries of a list with `kinds` kinds whose kind lies past them (drawn,
// an effect point of such a kind would take style 0's packets).
template <class T>
void catalogue_keep_bones(T* list, u8* count, u32 bones, u64 ship, const char* what, u32 kinds = 0) {
  if (list == nullptr) return;
  u8 kept = 0;
  for (u8 i = 0; i < *count; ++i) {
    // A model without rest bones has a bone count of 0, so every entry of its lists is dropped
    // here.
    if (list[i].bone >= bones) {
      ++g_ship_catalogue.counts.entries_skipped;
      if (catalogue_may_name()) {
        std::fprintf(stderr, "zorvane: game: ship catalogue: ship %016llx's %s %u names bone %u of a model of %u; it "
                     "is left out\n", static_cast<unsigned long long>(ship), what, i, list[i].bone, bones);
      }
      continue;
    }
    // The kind test is compiled for ShipPointEntry alone, because the template also serves entry
    // types that have no member of that name.
    if constexpr (std::is_same_v<T, ShipPointEntry>) {
      if (kinds != 0 && list[i].kind >= kinds) {
        ++g_ship_catalogue.counts.entries_skipped;
        if (catalogue_may_name()) {
          std::fprintf(stderr, "zorvane: game: ship catalogue: ship %016llx's %s %u is of kind %u, past the %u kinds; "
                       "it is left out\n", static_cast<unsigned long long>(ship), what, i, list[i].kind, kinds);
        }
        continue;
      }
    }
    // The list is packed in place. kept never runs ahead of i, so no unread entry is overwritten:
    // bones 2, 9, 4 against a model of 6 bones become 2, 4 with a count of 2.
    list[kept++] = list[i];
  }
  *count = kept;
}

void catalogue_fill(ShipModelRecord* r, u64 key) {
  *r = ShipModelRecord{};
  // Row 0 and node 0 are valid values, so zeroing alone would not say absent. A definition that is
  // not found leaves the record in exactly this state, with a null model.
  r->name_row = r->description_row = -1;
  r->head_node[0] = r->head_node[1] = kShipNodeNone;
  r->tag_k = r->tag_e = kShipNodeNone;
  ShipCatalogueCounts& c = g_ship_catalogue.counts;
  const AssetScope* s = catalogue_scope();
  const u64 resolved = key != 0 ? asset_resolve_alias(key, s) : 0;
  RecordRef d;
  // Forty bytes cover all the fixed reads of the definition below, the last being the 32-bit hash
  // at 36, so none of them needs a check of its own.
  if (resolved == 0 || !dtype_resolve_record(s, resolved, kTypeShipDefinition, &d) ||
      !d.has(0, kCatalogueDefinitionBytes)) {
    ++c.definitions_missing;
    return;
  }
  ++c.ships;
  // The namespace comes from the resolved key. A ship reached through an alias therefore finds its
  // nodes and lists under the key the alias leads to.
  const u32 ns = asset_key_high(resolved);
  // The model through the definition's model link; the second model
  // through its first key; items B and A through the second and third.
  const ItemHandle model = catalogue_linked_model(d.get<u64>(0));
  r->model = catalogue_model_of(model);
  // The item is kept only together with a usable model, so a nonzero model_item implies a non-null
  // model.
  r->model_item = r->model != nullptr ? model : 0;
  r->second_model = catalogue_model_of(catalogue_linked_model(d.get<u64>(8)));
  r->item_b = catalogue_find(d.get<u64>(16), kAnyType);
  r->item_a = catalogue_find(d.get<u64>(24), kAnyType);
  r->name_row = catalogue_row(d.get<u32>(32));
  r->description_row = catalogue_row(d.get<u32>(36));
  // This has to run before the height lookup, which may read the bones, and before the filters
  // further down, which compare bone numbers with bone_count.
  r->rest_bones = catalogue_rest_bones(r->model, &r->bone_count);
  // The height node: in the model's node hierarchy, else among its bones.
  const u8 height = catalogue_node(kShipHeightNode, ns);
  Mat34 m;
  if (height != kShipNodeNone && r->model != nullptr && anim_node_model_matrix(height, r->model, &m)) {
    // The offset is the node's height with its sign turned: 1.5 in the w of the second row gives
    // -1.5. The bone fallback below follows the same rule.
    r->height_offset = -m.r[1].w;
  } else if (height != kShipNodeNone && height < r->bone_count) {
    r->height_offset = -r->rest_bones[height].r[1].w;
  } else {
    ++c.missing;
  }
  // Head locators: the numbered ones, the plain one for a missing first,
  // the first for a missing second.
  r->head_node[0] = catalogue_node(kShipHeadHash0, ns);
  r->head_node[1] = catalogue_node(kShipHeadHash1, ns);
  if (r->head_node[0] == kShipNodeNone) r->head_node[0] = catalogue_node(kShipHeadPlainHash, ns);
  if (r->head_node[1] == kShipNodeNone) r->head_node[1] = r->head_node[0];
  // Counted after the fallbacks: a ship with only the first locator has none missing, one without
  // any has two.
  for (u8 h : r->head_node) c.missing += h == kShipNodeNone ? 1u : 0u;
  // Tags of the second model.
  if (r->second_model != nullptr) {
    const ItemHandle second = catalogue_linked_model(d.get<u64>(8));
    RecordRef a, b;
    if (dtype_handle_record(s, second, 0, &a) && dtype_handle_record(s, second, 1, &b) && a.has(0, 8) && b.has(0, 24)) {
      // The tags start after 24 bytes and 8 more for each unit of three counts from column 0. With
      // counts of 3, 2 and 1 that is 24 + 8 * 6 = 72, so tag i lies at 72 + 4i in column 1.
      const u32 lists = 24 + 8 * (u32{a.get<u16>(6)} + a.get<u16>(4) + a.get<u8>(1));
      const u32 tags = b.get<u16>(6);
      // The bound at kShipNodeNone keeps each index storable in a byte and distinct from none. The
      // size test ends the loop when the record is shorter than its tag count says.
      for (u32 i = 0; i < tags && i < kShipNodeNone && b.has(lists + 4 * i, 4); ++i) {
        const u32 tag = b.get<u32>(lists + 4 * i);
        // The first match wins; a later duplicate of the tag leaves the index unchanged.
        if (tag == kShipTagK && r->tag_k == kShipNodeNone) r->tag_k = static_cast<u8>(i);
        if (tag == kShipTagE && r->tag_e == kShipNodeNone) r->tag_e = static_cast<u8>(i);
      }
    }
  }
  // The five lists.
  r->effect_points = catalogue_list<ShipPointEntry>(&r->counts[0], [&](ShipPointEntry* out, u32 room) {
    return game_ship_list_125(s, out, room, ns);
  });
  r->emitters = catalogue_list<ShipPointEntry>(&r->counts[1], [&](ShipPointEntry* out, u32 room) {
    return game_ship_list_kinds(s, out, room, ns);
  });
  r->spinning = catalogue_list<ShipSpinEntry>(&r->counts[2], [&](ShipSpinEntry* out, u32 room) {
    return game_ship_list_133(s, out, room, ns);
  });
  r->wobbling = catalogue_list<ShipWobbleEntry>(&r->counts[3], [&](ShipWobbleEntry* out, u32 room) {
    return game_ship_list_156(s, out, room, ns);
  });
  r->attachments = catalogue_list<ShipAttachment>(&r->counts[4], [&](ShipAttachment* out, u32 room) {
    return game_ship_list_rigs(s, out, room, ns);
  });
  // The record exposes its lists as const, but their memory was carved for it just above and is
  // writable, which makes the const_cast valid. Filtering lowers the counts only; the bytes behind
  // the dropped entries stay carved.
  catalogue_keep_bones(const_cast<ShipPointEntry*>(r->effect_points), &r->counts[0], r->bone_count, resolved,
                       "effect point", kShipEffectKinds);
  catalogue_keep_bones(const_cast<ShipPointEntry*>(r->emitters), &r->counts[1], r->bone_count, resolved,
                       "engine emitter");
  catalogue_keep_bones(const_cast<ShipSpinEntry*>(r->spinning), &r->counts[2], r->bone_count, resolved,
                       "spinning part");
  catalogue_keep_bones(const_cast<ShipWobbleEntry*>(r->wobbling), &r->counts[3], r->bone_count, resolved,
                       "wobbling part");
  catalogue_keep_bones(const_cast<ShipAttachment*>(r->attachments), &r->counts[4], r->bone_count, resolved,
                       "attachment");
  for (u32 h = 0; h < 2; ++h) {
    // Locators obey the same bound as the list entries, so a ship without rest bones loses both.
    if (r->head_node[h] != kShipNodeNone && r->head_node[h] >= r->bone_count) {
      ++c.entries_skipped;
      if (catalogue_may_name()) {
        std::fprintf(stderr, "zorvane: game: ship catalogue: ship %016llx's head locator %u names bone %u of a model "
                     "of %u; it is left out\n", static_cast<unsigned long long>(resolved), h, r->head_node[h],
                     r->bone_count);
      }
      r->head_node[h] = kShipNodeNone;
    }
  }
  // Added after filtering, so attachments dropped for their bone are not in the total.
  c.attachments += r->counts[4];
  for (u32 i = 0; i < r->counts[4]; ++i) {
    const ShipAttachment& a = r->attachments[i];
    if (a.model == nullptr) {
      // Its link names no model: it draws nothing.
      ++c.attachment_models_missing;
      if (catalogue_may_name()) {
        std::fprintf(stderr, "zorvane: game: ship catalogue: ship %016llx's attachment %u names no model; it draws "
                     "nothing\n", static_cast<unsigned long long>(resolved), i);
      }
    }
    // Without a rig there are no clip names to resolve, and an empty clip map is no loss to count.
    if (a.rig_kind == 0) continue;
    if (a.rig_kind > kShipRigKinds && catalogue_may_name()) {
      // Read as the first rig, as any kind past the four is.
      std::fprintf(stderr, "zorvane: game: ship catalogue: ship %016llx's attachment %u is of rig kind %u, past the %u "
                   "rigs; it is read as rig 1\n", static_cast<unsigned long long>(resolved), i, a.rig_kind,
                   kShipRigKinds);
    }
    const RigProgram& p = anim_rig_program(catalogue_rig_kind(a.rig_kind));
    u32 names = 0;
    u32 unresolved = 0;
    for (u32 k = 0; k < p.name_count && k < kRigMaxNames; ++k) {
      ++names;
      if (a.clip_map[k] == kRigClipMissing) {
        ++c.missing;
        ++unresolved;
      } else {
        ++c.rig_clips;
      }
    }
    // One message covers all the unresolved names of an attachment, which spares the message
    // budget. The missing counter has already taken each name singly.
    if (unresolved != 0 && catalogue_may_name()) {
      std::fprintf(stderr, "zorvane: game: ship catalogue: ship %016llx's attachment %u (rig %u) finds no clip for %u of "
                   "its %u names\n", static_cast<unsigned long long>(resolved), i, a.rig_kind, unresolved, names);
    }
  }
}

}  // namespace

u32 game_ship_list_125(const AssetScope* scope, ShipPointEntry* out, u32 capacity, u32 name_space) {
  return catalogue_points(scope, kTypeShipPoints, 0, false, out, capacity, name_space);
}

u32 game_ship_list_kinds(const AssetScope* scope, ShipPointEntry* out, u32 capacity, u32 name_space) {
  u32 n = 0;
  for (u8 kind = 0; kind < 3; ++kind) {
    // The three types are written one after another, each into what is left. With a capacity of 5
    // and types holding 2, 4 and 1 entries, the rooms are 5, 3 and 0, and the result is 7. When
    // only counting, the room is 0 throughout.
    const u32 room = out != nullptr && n < capacity ? capacity - n : 0;
    n += catalogue_points(scope, kTypeShipEmitters0 + kind, kind, true, out != nullptr ? out + n : nullptr, room,
                          name_space);
  }
  return n;
}

u32 game_ship_list_133(const AssetScope* scope, ShipSpinEntry* out, u32 capacity, u32 name_space) {
  u32 n = 0;
  catalogue_each_item(scope, kTypeShipSpinning, name_space, [&](const TypeTable& table, u32 i) {
    RecordRef a;
    if (!catalogue_column(table, 0, i, kCatalogueSpinBytes, &a)) return;
    if (out != nullptr && n < capacity) out[n] = ShipSpinEntry{a.get<u8>(0), a.get<u16>(2), a.get<f32>(4)};
    ++n;
  });
  return n;
}

u32 game_ship_list_156(const AssetScope* scope, ShipWobbleEntry* out, u32 capacity, u32 name_space) {
  u32 n = 0;
  catalogue_each_item(scope, kTypeShipWobbling, name_space, [&](const TypeTable& table, u32 i) {
    RecordRef a;
    if (!catalogue_column(table, 0, i, kCatalogueRowBytes, &a)) return;
    if (out != nullptr && n < capacity) {
      // The row is read up to its checked end: a byte at 0, a 16-bit bone at 2 and floats at 4, 8
      // and 12, the last ending at 16.
      out[n] = ShipWobbleEntry{a.get<u8>(0), a.get<u16>(2), a.get<f32>(4), a.get<f32>(8), a.get<f32>(12)};
    }
    ++n;
  });
  return n;
}

u32 game_ship_list_rigs(const AssetScope* scope, ShipAttachment* out, u32 capacity, u32 name_space) {
  u32 n = 0;
  catalogue_each_item(scope, kTypeShipAttachments, name_space, [&](const TypeTable& table, u32 i) {
    RecordRef a;
    if (!catalogue_column(table, 0, i, kCatalogueRowBytes, &a)) return;
    // Models and clips are looked up only for entries that are stored. The counting pass comes
    // with a null out and so carves nothing.
    if (out != nullptr && n < capacity) {
      ShipAttachment& e = out[n];
      e = ShipAttachment{};
      e.rig_kind = a.get<u8>(8);
      e.bone = a.get<u16>(10);
      // The map starts out as missing throughout. With rig kind 0 nothing is resolved below, and
      // it stays that way.
      std::memset(e.clip_map, kRigClipMissing, sizeof e.clip_map);
      const u64 key = a.get<u64>(0);
      e.model = catalogue_model_of(catalogue_linked_model(key));
      const AnimClipHead* clips[kCatalogueMaxClips];
      u32 hashes[kCatalogueMaxClips];
      // Clip slots are looked up in the namespace of the attachment's own resolved key, not in the
      // ship's.
      const u32 high = asset_key_high(asset_resolve_alias(key, scope));
      const u32 count = catalogue_clips(e.model, a.get<u32>(12), high, clips, hashes);
      if (count > 0) {
        // The pointers are gathered on the stack first, so that exactly count of them are carved.
        // They come from the same source as the lists and live as long as the record's other data.
        auto* kept =
            static_cast<const AnimClipHead**>(mem_up_try(g_catalogue_from, sizeof(void*) * u64{count}, alignof(void*)));
        if (kept != nullptr) {
          std::memcpy(kept, clips, sizeof(void*) * count);
          e.clips = kept;
          e.clip_count = count;
        }
      }
      if (e.rig_kind != 0) anim_rig_resolve_clips(catalogue_rig_kind(e.rig_kind), hashes, count, e.clip_map);
    }
    ++n;
  });
  return n;
}

u32 game_ship_groups_mark(GroupLayoutMasks* masks, const u64* keys, u32 count) {
  const AssetScope* s = catalogue_scope();
  u32 marked = 0;
  // The position among the keys decides a ship's group bit, so a key that does not resolve is
  // passed over without moving the ones after it.
  for (u32 i = 0; masks != nullptr && i < count && i < kShipCatalogueMax; ++i) {
    const ItemHandle definition = catalogue_find(keys[i], kTypeShipDefinition);
    if (definition == 0) continue;
    const u32 ns = asset_key_high(asset_resolve_alias(keys[i], s));
    // Lives for one turn of the loop, so one ship's handles are released before the next ship's
    // are carved.
    UpwardScope keep;
    // Every item of the key space, the definition first.
    u32 n = 1;
    for (const AssetScope* p = s; p != nullptr; p = p->parent) {
      for (u32 set = 0; set < p->set_count && set < 2; ++set) {
        const AdbHeader* blob = p->sets[set];
        const TypeTable* tables = blob != nullptr ? blob->tables.get(blob->table_count) : nullptr;
        for (u32 t = 0; tables != nullptr && t < blob->table_count; ++t) {
          const u32* words = tables[t].keys.get(2 * u64{tables[t].item_count});
          for (u32 k = 0; words != nullptr && k < tables[t].item_count; ++k) n += words[2 * k + 1] == ns ? 1u : 0u;
        }
      }
    }
    // Sized by the walk above; the walk below applies the same namespace test in the same order
    // and so fills it. If the carve fails, this ship gets no bit and is not counted.
    auto* items = static_cast<ItemHandle*>(mem_up_try(&g_arena, sizeof(ItemHandle) * u64{n}, alignof(ItemHandle)));
    if (items == nullptr) continue;
    u32 at = 0;
    items[at++] = definition;
    for (const AssetScope* p = s; p != nullptr; p = p->parent) {
      for (u32 set = 0; set < p->set_count && set < 2; ++set) {
        const AdbHeader* blob = p->sets[set];
        const TypeTable* tables = blob != nullptr ? blob->tables.get(blob->table_count) : nullptr;
        for (u32 t = 0; tables != nullptr && t < blob->table_count; ++t) {
          const u32* words = tables[t].keys.get(2 * u64{tables[t].item_count});
          for (u32 k = 0; words != nullptr && k < tables[t].item_count && at < n; ++k) {
            if (words[2 * k + 1] == ns) items[at++] = asset_handle_make(p->depth, set, t, k);
          }
        }
      }
    }
    // Ship 0 takes bit 11 (0x800) and ship 3 bit 14 (0x4000). The shift is defined only while i
    // stays below 21.
    game_or_mask_closure(items, at, 1u << (i + 11), masks);
    ++marked;
  }
  return marked;
}

u32 game_ship_marks_run(GroupLayoutMasks* masks) {
  u64 keys[kShipCatalogueMax] = {};
  const u32 g = game_ship_root_keys(keys);
  g_ship_catalogue.marked = game_ship_groups_mark(masks, keys, g);
  std::fprintf(stderr, "zorvane: game: ship marks: %u of %u ship(s) given their group bit\n", g_ship_catalogue.marked,
               g);
  return g_ship_catalogue.marked;
}

u32 game_level_assets_mark(const u64* keys, u32 count, const AssetScope* scope, GroupLayoutMasks* masks, u32 level) {
  // Levels take bits 1 to 10. Level 9 gets bit 10, and level 10 would share bit 11 with the first
  // ship, so it is refused.
  if (keys == nullptr || count == 0 || scope == nullptr || masks == nullptr || level > 9) return 0;
  UpwardScope keep;
  // Two handles per key are enough: each key adds one model and at most one companion.
  auto* pairs = static_cast<ItemHandle*>(mem_up_try(&g_arena, sizeof(ItemHandle) * 2 * u64{count}, alignof(ItemHandle)));
  if (pairs == nullptr) return 0;
  u32 n = 0;
  u32 stored = 0;
  for (u32 i = 0; i < count; ++i) {
    RecordRef asset;
    if (keys[i] == 0 || !dtype_resolve_record(scope, asset_resolve_alias(keys[i], scope), kTypeLevelAsset, &asset) ||
        !asset.has(0, 8)) {
      continue;
    }
    // The path runs from asset to link to model, with aliases followed at each step. A break
    // anywhere leaves out this key alone.
    const u64 link = asset_resolve_alias(asset.get<u64>(0), scope);
    RecordRef r;
    if (!dtype_resolve_record(scope, link, kTypeShipLink, &r) || !r.has(0, 8)) continue;
    const ItemHandle model = dtype_resolve(scope, asset_resolve_alias(r.get<u64>(0), scope), kTypeShipModel);
    if (model == 0) continue;
    pairs[n++] = model;
    // The companion belongs to the namespace of the asset's key, not the model's, and may be
    // absent without the asset being dropped.
    const u32 ns = asset_key_high(asset_resolve_alias(keys[i], scope));
    const ItemHandle companion = dtype_resolve(scope, asset_key(kLevelCompanionHash, ns), kTypeLevelCompanion);
    if (companion != 0) pairs[n++] = companion;
    ++stored;
  }
  // The closure takes handles and the return value counts assets: three assets of which one has a
  // companion make n = 4 and stored = 3.
  game_or_mask_closure(pairs, n, 1u << (level + 1), masks);
  return stored;
}

void game_ship_catalogue_build(ShipModelRecord* records, const u64* keys, u32 count) {
  for (u32 i = 0; i < count; ++i) catalogue_fill(&records[i], keys[i]);
}

// The caller's array has to hold kShipCatalogueMax keys. When the database, the type's table or a
// long enough root record is missing, the result is 0 and the array is left untouched.
u32 game_ship_root_keys(u64* keys) {
  const AdbHeader* db = g_level_database;
  u32 g = 0;
  if (db != nullptr && g_type_table_map != nullptr) {
    const u32 t = g_type_table_map[kTypeGameRoot];
    TypeTable* tables = db->tables.get(db->table_count);
    RecordRef r;
    if (t != 255 && tables != nullptr && t < db->table_count && tables[t].item_count > 0 &&
        dtype_record(&tables[t], 0, 0, &r) && r.has(0, kCatalogueRootBytes)) {
      g = r.get<u8>(kCatalogueRootShipCount);
      // The count comes from the asset data, so it is cut to the size of the callers' arrays
      // before the copy.
      if (g > kShipCatalogueMax) g = kShipCatalogueMax;
      for (u32 i = 0; i < g; ++i) keys[i] = r.get<u64>(kCatalogueRootShips + kShipEntryBytes * i);
    }
  }
  return g;
}

void game_ship_catalogue_room(u8* room, u32 bytes) {
  ShipCatalogue& c = g_ship_catalogue;
  c.room = nullptr;
  c.room_bytes = 0;
  c.room_model = -1;
  // The fields are already reset at this point, so a null or empty room leaves the catalogue
  // without one and later rebuilds are refused.
  if (room == nullptr || bytes == 0) return;
  // Everything a rebuild carved goes back at the next one, and the room's
  // free bytes stay poisoned between.
  MemoryArena& a = g_record_room;
  a.size = bytes;
  a.base = a.up = room;
  a.down = a.heap_pool = room + bytes;
  a.top_offset = bytes >= 16 ? bytes - 16 : 0;
  a.poisoned_up_end = room;
  a.poisoned_down_begin = room + bytes;
  mem_up_restore(&a, room);
  c.room = room;
  c.room_bytes = bytes;
}

void game_ship_catalogue_clear(u32 m) {
  ShipCatalogue& c = g_ship_catalogue;
  if (c.records == nullptr || m >= c.count) return;
  ShipModelRecord& r = c.records[m];
  // The null model makes game_ship_current_model answer null for this ship. Lists carved from the
  // main arena are only forgotten here; just the room's bytes are given back, below.
  r = ShipModelRecord{};
  r.name_row = r.description_row = -1;
  r.head_node[0] = r.head_node[1] = kShipNodeNone;
  r.tag_k = r.tag_e = kShipNodeNone;
  ++c.cleared;
  if (c.room_model == static_cast<i32>(m)) {
    // Nothing points into the room now: its bytes go back.
    if (c.room != nullptr && g_record_room.base == c.room) mem_up_restore(&g_record_room, c.room);
    c.room_model = -1;
  }
}

bool game_ship_catalogue_rebuild(u32 m) {
  ShipCatalogue& c = g_ship_catalogue;
  if (c.records == nullptr || m >= c.count) return false;
  u64 keys[kShipCatalogueMax] = {};
  const u32 g = game_ship_root_keys(keys);
  // The room holds one record's lists: the record built in it before goes.
  if (c.room_model >= 0) game_ship_catalogue_clear(static_cast<u32>(c.room_model));
  // A refused rebuild leaves ship m blank instead of keeping its old record, so callers have to
  // expect it gone when this returns false.
  if (m >= g || c.room == nullptr || g_record_room.base != c.room) {
    game_ship_catalogue_clear(m);
    ++c.rebuilds_refused;
    return false;
  }
  // The carve source is shared by all the list and bone helpers. It has to go back to the main
  // arena straight after the fill, or the next load would carve its lists inside the room.
  g_catalogue_from = &g_record_room;
  catalogue_fill(&c.records[m], keys[m]);
  g_catalogue_from = &g_arena;
  // Set even if the fill found no definition, so that the next rebuild clears this record and
  // empties the room first.
  c.room_model = static_cast<i32>(m);
  ++c.rebuilt;
  return c.records[m].model != nullptr;
}

void game_ship_catalogue_load() {
  // The room belongs to the ship-model control's slot and outlives a new
  // catalogue; the records it held do not.
  u8* const room = g_ship_catalogue.room;
  const u32 room_bytes = g_ship_catalogue.room_bytes;
  g_ship_catalogue = ShipCatalogue{};
  g_catalogue_named = 0;
  // Has to follow the reset, which wiped the room fields. It also empties the room's arena, as no
  // record uses it any more.
  game_ship_catalogue_room(room, room_bytes);
  u64 keys[kShipCatalogueMax] = {};
  const u32 g = game_ship_root_keys(keys);
  if (g > 0) {
    auto* records = static_cast<ShipModelRecord*>(mem_up_try(&g_arena, sizeof(ShipModelRecord) * g, 16));
    // Both fields stay zero when the carve fails, and the clear, rebuild and current-model calls
    // then refuse every index.
    if (records != nullptr) {
      // The records first, together; their lists follow.
      g_ship_catalogue.records = records;
      g_ship_catalogue.count = g;
      game_ship_catalogue_build(records, keys, g);
    }
  }
  char line[256];
  game_ship_catalogue_line(line, sizeof(line));
  std::fprintf(stderr, "zorvane: game: %s\n", line);
}

const ShipModelRecord* game_ship_current_model() {
  const u32 byte = save_ship_variant();
  // 255 means no ship is chosen. The bound also rejects a saved number that the loaded catalogue
  // does not reach.
  if (byte == 255 || byte >= g_ship_catalogue.count || g_ship_catalogue.records == nullptr) return nullptr;
  const ShipModelRecord* r = &g_ship_catalogue.records[byte];
  return r->model != nullptr ? r : nullptr;
}

u32 game_ship_catalogue_line(char* out, u32 size) {
  const ShipCatalogueCounts& c = g_ship_catalogue.counts;
  const int n = std::snprintf(out, size,
                              "ship catalogue: %u ship(s), %u attachment(s), %u rig clip(s) resolved, %u missing, %u "
                              "definition(s) not found, %u entries left out, %u rows cut short, %u attachment "
                              "model(s) not found",
                              c.ships, c.attachments, c.rig_clips, c.missing, c.definitions_missing,
                              c.entries_skipped, c.lists_cut, c.attachment_models_missing);
  // snprintf returns the length the full text would need. With a size of 256 and a text of 300 the
  // result is 255, the characters actually written. size has to be at least 1.
  return n < 0 ? 0 : (static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1);
}
