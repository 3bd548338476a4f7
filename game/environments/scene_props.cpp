/*
 * Turns a property resource's two packed source records into a pair of masked records. Each source
 * record is read into its own slot, with a bit set for every field it supplies, and the second is
 * then replaced by its merge over the first. Fields without their bit carry no meaning, so readers
 * must go by the masks.
 */
#include "game/environments/scene_props.h"

#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"

namespace {

// Source float (1-based) of each value, and whether it has a second-mask bit.
constexpr u32 kPropsSourceFloat[7] = {4, 5, 6, 7, 3, 1, 2};

// The floats follow the 8-byte key, so n = 4 reads offset 20. The copy avoids relying on the
// source's alignment.
f32 props_source_float(const u8* source, u32 n) {
  f32 v;
  std::memcpy(&v, source + 8 + 4 * (n - 1), 4);
  return v;
}

}  // namespace

// Only adds bits and never clears them, so a caller wanting a fresh record must zero both masks
// first.
void scene_props_read(const AssetScope* scope, const u8* source, ScenePropertyRecord* out) {
  u64 key;
  std::memcpy(&key, source, 8);
  if (key != 0 && scope != nullptr) {
    RecordRef name;
    // Two lookups: the name record's first 8 bytes are the key of the texture entry. If either
    // fails, the texture bit stays as it was and the floats are still read.
    if (dtype_resolve_record(scope, key, kTextureNameType, &name) && name.has(0, 8)) {
      RecordRef entry;
      if (dtype_resolve_record(scope, name.get<u64>(0), kTextureEntryType, &entry) &&
          entry.has(0, sizeof(TextureEntry))) {
        out->set_mask |= 1;
        out->texture_id = entry.get<u16>(offsetof(TextureEntry, slot));
      }
    }
  }
  for (u32 i = 0; i < 7; ++i) {
    const f32 v = props_source_float(source, kPropsSourceFloat[i]);
    // Written as a negated test so that NaN also counts as unset.
    if (!(v > kScenePropertyUnset)) continue;
    out->set_mask |= static_cast<u8>(1u << (i + 1));
    out->values[i] = v;
    // For source float 3 (i = 4), 0 sets bit 5 in both masks, while -1 sets it in set_mask alone.
    if (i >= 4 && v > kScenePropertySecondFloor) out->second_mask |= static_cast<u8>(1u << (i + 1));
  }
}

void scene_props_load_pair(const AssetScope* scope, ScenePropertyPair* out, u64 key) {
  RecordRef r;
  if (key == 0 || scope == nullptr || !dtype_resolve_record(scope, key, kTypeSceneProperties, &r) ||
      !r.has(0, 2 * kScenePropertySourceBytes)) {
    // Values and texture ids are left as they were; the zero masks mark them unset.
    for (ScenePropertyRecord& rec : out->records) rec.set_mask = rec.second_mask = 0;
    return;
  }
  for (ScenePropertyRecord& rec : out->records) rec.set_mask = rec.second_mask = 0;
  u8 source[kScenePropertySourceBytes];
  std::memcpy(source, r.data + kScenePropertySourceBytes, sizeof(source));
  scene_props_read(scope, source, &out->records[1]);
  std::memcpy(source, r.data, sizeof(source));
  scene_props_read(scope, source, &out->records[0]);
  // The merge builds a separate result, so records[1] can be both the override and the
  // destination.
  out->records[1] = scene_props_merge(out->records[0], out->records[1]);
}

ScenePropertyRecord scene_props_merge(const ScenePropertyRecord& base, const ScenePropertyRecord& over) {
  ScenePropertyRecord r = base;
  r.set_mask = static_cast<u8>(base.set_mask | over.set_mask);
  // If the base has value 5 at 0 and the override sets it to -1, bit 5 is cleared here, matching
  // the value that wins.
  r.second_mask = static_cast<u8>((base.second_mask & ~over.set_mask) | over.second_mask);
  if ((over.set_mask & 1) != 0) r.texture_id = over.texture_id;
  for (u32 i = 0; i < 7; ++i) {
    if ((over.set_mask & (1u << (i + 1))) != 0) r.values[i] = over.values[i];
  }
  return r;
}
