#pragma once
// Scene property records: the pair of scrolling texture layers a scene
// lays over the renderer's two material scroll records. A property
// resource (data type 103) holds two 40-byte source records, each the key
// of a texture name (data type 45, which names a texture entry of type 9)
// and seven floats; a float counts as set when it is above -1000.
#include "engine/assets/handles.h"
#include "engine/core/types.h"

constexpr u16 kTypeSceneProperties = 103;
constexpr u32 kScenePropertySourceBytes = 40;
constexpr f32 kScenePropertyUnset = -1000.0f;
constexpr f32 kScenePropertySecondFloor = -0.99998474f;

struct ScenePropertyRecord {
  u8 set_mask;     // bit 0 texture id; bits 1-7 values 1-7
  u8 second_mask;  // bits 5-7: values 5-7 above -0.99998474
  u16 texture_id;  // the texture entry's slot
  // Values 1-4 are the source's floats 4-7, values 5-7 its floats 3, 1, 2.
  f32 values[7];
};
static_assert(sizeof(ScenePropertyRecord) == 32);

struct ScenePropertyPair {
  ScenePropertyRecord records[2];
};

// One 40-byte source record into `out`, over what `out` holds: the
// texture bit and id when its key leads to a texture entry, the set values
// and their bits.
void scene_props_read(const AssetScope* scope, const u8* source, ScenePropertyRecord* out);
// The pair of the property resource `key` names: the second source record
// read first, then the first; then the second record becomes the merge of
// the first under the second. A zero key (or one naming no type-103 item)
// clears both masks.
void scene_props_load_pair(const AssetScope* scope, ScenePropertyPair* out, u64 key);
// Base with the override laid over it: the override's set fields replace
// the base's, and its set bits clear the base's second-mask bits.
ScenePropertyRecord scene_props_merge(const ScenePropertyRecord& base, const ScenePropertyRecord& over);
