#pragma once
// The validator's rows over the level scenes of four scene types, read from
// the texts of the descriptions the archive joins (each item's bytes as the
// database writer lays them out) with the game's own tables and checks:
//   scene91   each type-91 level's key names one of the eight environments;
//             its scene's links hold (the node table and clip pass the
//             graph's checks, every link, camera, light, beam, quad,
//             element and volume node lies in the table, every model link
//             reaches a model); its scene file's image size W is the
//             layout the scene's counts give; a walk 0 -> N-1 -> 0 shows
//             the stored images; the environment's grading asset.
//   scene120  the star fields: level 2's (type 120) frame model and type-7
//             item resolve, and the curve that item names is finite with a
//             non-zero derivative over [0, 1]; type 131's record is read.
//   scene96   both planet-city records: every key resolves (the models
//             through their links, the property resource), and the moon
//             and billboard textures exist (name, entry and image).
//   scene163  the small planet's record: its keys resolve, its tile angles
//             are positive and finite, its filled tile groups come first
//             (an empty group ends the usable ones) and their keys reach
//             models; its camera track is generated content.
// Each prints a line per failure naming what broke, then a summary line.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/types.h"
#include "tools/content/scene_content.h"
#include "tools/texnames/texnames.h"

namespace content {

// ---- The descriptions' items -------------------------------------------------------------------

struct RowItem {
  u16 type = 0;                     // the registry's id of its table's type (0: unknown)
  std::vector<std::string> words;   // the item's byte words as written
  std::vector<std::string> second;  // its column-1 words (empty: none)
  i32 named = -1;                   // the named entry it carries (-1: none)
};

struct RowDesc {
  std::map<u64, RowItem> items;                 // a later item of a key replaces an earlier one, as the link does
  std::vector<std::vector<std::string>> named;  // the named entries' words, in order
  std::set<std::string> resources;              // the "resource" paths
  texn::Manifest names;                         // the built-in texture names
  std::string error;                            // a line the reader could not read
};

// Reads the descriptions in order; texture names (tex:NAME) resolve with
// the manifest's text. False with `error` set when a line cannot be read.
bool row_desc_read(const std::vector<std::string>& texts, const std::string& manifest, RowDesc* out);
// An item's bytes (its second record's with `second`); false when it is
// missing or its words do not lay out.
bool row_bytes(const RowDesc& d, u64 key, std::vector<u8>* out, bool second = false);
// The bytes of named entry `index`; false when there is none or its words
// do not lay out.
bool row_named_bytes(const RowDesc& d, i32 index, std::vector<u8>* out);
// The type of the item of the key (0: no such item).
u16 row_type(const RowDesc& d, u64 key);
// What the key reaches as a model: an alias (type 1) or a model link (type
// 44) leads on; empty when it reaches a model (type 15), else why not.
std::string row_model_fault(const RowDesc& d, u64 key);
// A texture name's key through its name item, the texture entry it names
// and the entry's image; empty when all are there, else what is missing.
std::string row_texture_fault(const RowDesc& d, u64 name_key);
// The root record's levels: level index -> the scene resource's key.
std::map<u32, u64> row_levels(const RowDesc& d);

template <typename T>
T row_get(const std::vector<u8>& b, u32 at) {
  T v{};
  if (at + sizeof(T) <= b.size()) __builtin_memcpy(&v, b.data() + at, sizeof(T));
  return v;
}

// ---- The rows ----------------------------------------------------------------------------------

struct SceneRowReport {
  std::string text;  // a line per checked record and per failure, then the summary line
  u32 checked = 0;
  u32 failures = 0;
};

// The program's asset-id table (song play's): the key of an entry's asset;
// false when the table has no such row. Null: no table.
using RowAssetId = bool (*)(u32 entry, u64* key);
SceneRowReport scene91_row_check(const RowDesc& d, const std::vector<SceneFileContent>& files, RowAssetId asset_id);
SceneRowReport scene120_row_check(const RowDesc& d);
SceneRowReport scene96_row_check(const RowDesc& d, RowAssetId asset_id);
SceneRowReport scene163_row_check(const RowDesc& d, const std::vector<CameraTrackContent>& tracks, RowAssetId asset_id);
// The grading asset of an asset-id entry: a line saying what the table and
// the descriptions hold; true unless the table names a key that no item
// has.
bool row_grading_check(const RowDesc& d, RowAssetId asset_id, u32 entry, const char* row, std::string* text);

}  // namespace content
