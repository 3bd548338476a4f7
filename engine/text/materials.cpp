// The text material table and its pool.
#include "engine/text/materials.h"

#include <cstring>

#include "engine/text/text.h"
#include "platform/common/calllog.h"

TextMaterialCounts g_text_material_counts = {};
TextImageCounts g_text_image_counts = {};

namespace {

// Marks an entry that is in no chain. It lies above every real index, so the chain walks stop on
// it through their test against kMaterialsFirstHead.
constexpr u32 kMaterialsNone = 0xFFFFFFFFu;
constexpr u32 kMaterialsAll = kMaterialEntries + kMaterialPool;
constexpr u32 kMaterialsFirstHead = kMaterialsAll;

struct MaterialTable {
  TextMaterialEntry entries[kMaterialsAll];
  u32 heads[kMaterialBuckets][2];  // next, prev
  u32 free_head;
  bool ready;  // carved by text_pools_init
};
MaterialTable g_materials;

void materials_unbuilt_draw(const TextImageContext*, const f32*, u32, i32, f32, f32) {
  ++g_text_material_counts.unbuilt_draws;
}
TextImageDrawFn g_materials_default = materials_unbuilt_draw;

// Turns an index from the shared range into its link pair, [0] next and [1] prev: index 2 gives
// entry 2's links, index 21 gives heads[2]. For entries, [1] reaches prev only because it directly
// follows next in TextMaterialEntry, so keep those two fields adjacent and in this order.
u32* materials_link(u32 i) {
  return i < kMaterialsFirstHead ? &g_materials.entries[i].next : g_materials.heads[i - kMaterialsFirstHead];
}

void materials_empty() {
  MaterialTable& t = g_materials;
  // An empty bucket's head points at itself both ways, so linking and walking need no special case
  // for it.
  for (u32 b = 0; b < kMaterialBuckets; ++b) t.heads[b][0] = t.heads[b][1] = kMaterialsFirstHead + b;
  for (u32 i = 0; i < kMaterialsAll; ++i) {
    // A zero hash alone marks an entry empty; draw keeps its old value, which lookups no longer
    // return.
    t.entries[i].name_hash = 0;
    t.entries[i].next = t.entries[i].prev = kMaterialsNone;
  }
  // Only entries 3 to 18 go on the free list; 0 to 2 are fixed places and stay off it.
  for (u32 i = kMaterialEntries; i < kMaterialsAll; ++i) {
    t.entries[i].next = i + 1 < kMaterialsAll ? i + 1 : kMaterialsNone;
  }
  t.free_head = kMaterialEntries;
}

// Links entry n at the tail of its bucket.
void materials_link_tail(u32 n) {
  TextMaterialEntry& e = g_materials.entries[n];
  const u32 head = kMaterialsFirstHead + text_material_bucket(e.name_hash);
  // Read before the head's prev is overwritten. In an empty bucket this is the head itself, so the
  // two writes below set both of its links to n.
  const u32 last = materials_link(head)[1];
  e.next = head;
  e.prev = last;
  materials_link(last)[0] = n;
  materials_link(head)[1] = n;
}

}  // namespace

// Takes effect at the next seeding of entry 1. An entry 1 already in use keeps its callback until
// a reset and a new seed.
void text_material_default_set(TextImageDrawFn draw) {
  g_materials_default = draw != nullptr ? draw : materials_unbuilt_draw;
}

void text_image_draw_none(const TextImageContext*, const f32*, u32, i32, f32, f32) {}

void text_pools_init(const u32 sizes[3]) {
  plat::calllog_record("text_pools_init");
  if (sizes[0] > kMaterialEntries || sizes[1] > kMaterialPool || sizes[2] > kMaterialBuckets) {
    // The table's room is fixed; a larger record keeps it and is counted.
    ++g_text_material_counts.refused_sizes;
  }
  // Zeroed links would all name entry 0, so materials_empty must run before anything is linked or
  // looked up.
  std::memset(&g_materials, 0, sizeof(g_materials));
  materials_empty();
  g_materials.ready = true;
  ++g_text_material_counts.inits;
}

void text_pools_reset() {
  plat::calllog_record("text_pools_reset");
  // This drops the built-in entries too, so text_glyph_cache_seed has to run again before they can
  // be found.
  materials_empty();
}

void text_glyph_cache_seed() {
  plat::calllog_record("text_glyph_cache_seed");
  if (!g_materials.ready) return;
  const struct {
    u32 hash;
    TextImageDrawFn draw;
  } builtin[2] = {{kMaterialDefaultHash, g_materials_default}, {kMaterialNoneHash, text_image_draw_none}};
  for (u32 i = 0; i < 2; ++i) {
    TextMaterialEntry& e = g_materials.entries[i + 1];
    if (e.name_hash != 0) continue;  // seeded already
    e.name_hash = builtin[i].hash;
    e.draw = builtin[i].draw;
    materials_link_tail(i + 1);
    ++g_text_material_counts.seeded;
  }
}

const TextMaterialEntry* text_material_entry(u32 value, bool by_index) {
  if (by_index) {
    // Pool entries can't be reached by number, only by hash.
    if (value == 0 || value >= kMaterialEntries || g_materials.entries[value].name_hash == 0) return nullptr;
    return &g_materials.entries[value];
  }
  if (value == 0 || !g_materials.ready) return nullptr;
  const u32 head = kMaterialsFirstHead + text_material_bucket(value);
  for (u32 i = materials_link(head)[0]; i != head && i < kMaterialsFirstHead; i = materials_link(i)[0]) {
    if (g_materials.entries[i].name_hash == value) return &g_materials.entries[i];
  }
  return nullptr;
}

TextImageDrawFn text_material_find(u32 value, bool by_index) {
  const TextMaterialEntry* e = text_material_entry(value, by_index);
  return e != nullptr ? e->draw : nullptr;
}

u32 text_material_chain_length(u32 bucket) {
  if (bucket >= kMaterialBuckets || !g_materials.ready) return 0;
  const u32 head = kMaterialsFirstHead + bucket;
  u32 n = 0;
  // The bound on n ends the walk even if the links form a loop that misses the head.
  for (u32 i = materials_link(head)[0]; i != head && i < kMaterialsFirstHead && n <= kMaterialsAll;
       i = materials_link(i)[0]) {
    ++n;
  }
  return n;
}
