/*
 * Gives scene types 96 and 163 their element sets by passing each type's tables and models to the
 * elemset calls. Control runs from resolving the model array, through entering with that array and
 * repeated updates, to leaving, which clears the ready flag that updates test. Enter and update
 * also add what the set's counters gained to a per-type total, which outlives the single set and
 * feeds the environment line. Other types fall through with a null, zero or untouched result.
 */
#include "game/environments/scene_elements.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/core/bits.h"
#include "game/environments/element_pass.h"

namespace {

// Type 96's resource: the element keys' address at +80, their count at +84.
constexpr u32 kScene96ElementKeys = 80;
constexpr u32 kScene96ElementCount = 84;

ElementSetCounts g_scene_element_counts[2] = {};

ElementSetCounts* scene_element_type_counts(u32 type) {
  return type == 96 ? &g_scene_element_counts[0] : type == 163 ? &g_scene_element_counts[1] : nullptr;
}

// Adds the growth between two snapshots, since a set's counters keep running between calls:
// placements going from 40 to 43 add 3 to the total, not 43.
void scene_element_add_counts(ElementSetCounts* to, const ElementSetCounts& now, const ElementSetCounts& before) {
  to->cells_filled += now.cells_filled - before.cells_filled;
  to->placements += now.placements - before.placements;
  to->missing_models += now.missing_models - before.missing_models;
  to->bones_missing += now.bones_missing - before.bones_missing;
  to->refused += now.refused - before.refused;
  to->cells_full += now.cells_full - before.cells_full;
}

// Type 96's seven keys from its resource; fewer listed leave the rest 0
// (missing), a list outside the resource's import gives none.
void scene96_element_keys(ItemHandle resource, u64* keys) {
  RecordRef r;
  // The count is the byte at 84, so the record must reach 85 bytes before either field is read.
  // Returning here leaves the caller's zeroed keys as they are.
  if (resource == 0 || !dtype_handle_record(&g_level_scope, resource, 0, &r) || !r.has(0, kScene96ElementCount + 1)) {
    return;
  }
  // The clamp keeps a larger listed count from writing past the caller's key array.
  const u32 n = std::min<u32>(r.get<u8>(kScene96ElementCount), kElementCount96);
  const ArenaRef<u8> list{r.get<u32>(kScene96ElementKeys)};
  if (n == 0 || list.none() || !r.in_import(list.offset, u64{n} * 8)) return;
  for (u32 i = 0; i < n; ++i) keys[i] = core_load<u64>(g_arena.base + list.offset + 8 * i);
}

}  // namespace

const ModelAsset** scene_elements_resolve(u32 type, ItemHandle resource) {
  if (!scene_has_elements(type)) return nullptr;
  const u32 count = type == 96 ? kElementCount96 : kElementCount163;
  auto** models = static_cast<const ModelAsset**>(mem_up_try(&g_arena, count * sizeof(ModelAsset*), alignof(void*)));
  if (models == nullptr) return nullptr;
  // One buffer serves both types, so type 163's count must not drop below type 96's. Zeroing it
  // makes unlisted keys read as missing.
  u64 keys[kElementCount163] = {};
  if (type == 96) {
    scene96_element_keys(resource, keys);
  } else {
    for (u32 i = 0; i < count; ++i) keys[i] = kElements163[i].model_key;
  }
  // A missing model keeps its slot as null, so index i still matches entry i of the element table.
  for (u32 i = 0; i < count; ++i) models[i] = keys[i] != 0 ? elemset_resolve_model(keys[i]) : nullptr;
  return models;
}

void scene_elements_enter(ElementSet* set, u32 type, const ModelAsset* const* models, f32 clock, u32 seed) {
  ElementSetCounts* counts = scene_element_type_counts(type);
  if (counts == nullptr) return;
  const ElementSetCounts before = set->counts;
  if (type == 96) {
    elemset_init(set, &kElementSet96, models, kElements96, kElementCount96, seed, clock);
  } else {
    elemset_init(set, &kElementSet163, models, kElements163, kElementCount163, seed, clock);
  }
  scene_element_add_counts(counts, set->counts, before);
}

void scene_elements_update(ElementSet* set, u32 type, f32 clock) {
  ElementSetCounts* counts = scene_element_type_counts(type);
  if (counts == nullptr || set->ready == 0) return;
  // Taken before both calls, so that what following and advancing add is counted together.
  const ElementSetCounts before = set->counts;
  elemset_follow(set);
  elemset_advance(set, clock, false);
  scene_element_add_counts(counts, set->counts, before);
}

void scene_elements_leave(ElementSet* set) { set->ready = 0; }

ElementSetCounts scene_elements_counts(u32 type) {
  const ElementSetCounts* c = scene_element_type_counts(type);
  return c != nullptr ? *c : ElementSetCounts{};
}

void scene_elements_line_append(u32 type, char* out, u32 size) {
  const ElementSetCounts* c = scene_element_type_counts(type);
  if (c == nullptr || size == 0) return;
  const size_t used = std::strlen(out);
  // Needs room for one character beyond the terminator: with size 64, a line of 63 characters is
  // left alone, and the pass counts are skipped too.
  if (used + 1 >= size) return;
  std::snprintf(out + used, size - used, ", cells filled %" PRIu64 ", placements %" PRIu64 ", missing models %u",
                c->cells_filled, c->placements, c->missing_models);
  scene_elements_pass_line_append(type, out, size);
}
