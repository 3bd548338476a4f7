/*
 * Writes the text description from which the content archive is built, and measures how much
 * analysis data each level needs. archive_files sorts the built files by suffix into sample, sound
 * and resource lines, adds the cue tables that refer to those sounds by key, then appends each
 * model and scene section after its check has passed. Sample data split from in-memory sounds goes
 * to the output list as separate files, and the description is added last. level_group_use and
 * check_groups work from the file list alone and compare each level's share with the slot limits.
 */
#include "tools/content/archive.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "engine/audio/stems.h"
#include "game/content/cue_rows.h"
#include "tools/content/charts.h"
#include "tools/content/credits_glyphs.h"
#include "tools/content/credits_rule.h"
#include "tools/content/cursor_model.h"
#include "tools/content/turntable_model.h"
#include "tools/content/opening_content.h"
#include "tools/content/kind1_content.h"
#include "tools/content/kind3_models.h"
#include "tools/content/kind2_models.h"
#include "tools/content/tutor_models.h"
#include "tools/content/sign_models.h"
#include "tools/content/env_models.h"
#include "tools/content/hud_models.h"
#include "tools/content/map_models.h"
#include "tools/content/scene_content.h"
#include "tools/content/ships.h"
#include "tools/database/adb_records.h"

namespace content {

// File paths in the description are written relative to its folder: \"../\" leads to the built
// files and \"samples/\" to the sample data split off in archive_files.
const char* const kArchiveDescription = "archive/content.desc";

namespace {

// The type-name hash of the sound-cue references (type 46).
constexpr uint32_t kHashCueReference = 0x3B2658ADu;

bool ends_with(const std::string& s, const char* tail) {
  const std::string t = tail;
  // The length test comes first because the unsigned subtraction after it would wrap for a path
  // shorter than the tail.
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The path must end with suffix, as callers have already tested; only the length is used here, not
// the text.
std::string stem_of(const std::string& path, const char* suffix) {
  return path.substr(0, path.size() - std::string(suffix).size());
}

// Assembles a little-endian word on any host. The caller must make sure that four bytes exist at
// the offset.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

std::string hex_key(uint64_t key) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%016llX", static_cast<unsigned long long>(key));
  return text;
}

std::string hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", v);
  return text;
}

// Gives an inline record two lowercase digits per byte, so the bytes 5A 01 become hex:5a01.
std::string hex_bytes(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "hex:";
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

}  // namespace

// Puts 31 bits of the folder's hash above the full name's 32-bit hash, so items of one folder
// share the upper half and the top bit stays clear. Changing the formula changes the keys by which
// records refer to each other.
uint64_t name_key(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash);
  return uint64_t{cue_name_hash(folder.c_str()) & 0x7FFFFFFFu} << 32 | cue_name_hash(name.c_str());
}

bool archive_files(const std::vector<OutFile>& files, const std::vector<CueItem>& cues, bool skip_missing,
                   std::vector<OutFile>* out, std::string* error) {
  std::map<std::string, const OutFile*> by_path;
  // The map points into files, so that list must stay unchanged while the map is in use.
  for (const OutFile& f : files) by_path[f.path] = &f;
  std::set<uint64_t> keys;
  // Sounds, sample items, cue definitions and cue references all share this one set, so a key
  // clash between different tables is refused too.
  auto unique = [&](uint64_t key, const std::string& name) {
    if (keys.insert(key).second) return true;
    *error = "the item key of " + name + " is taken";
    return false;
  };

  // Each table grows in a string of its own, because one sound adds lines to two tables and each
  // item has to stay under its own table's heading.
  std::string samples = "table " + hex32(adbw::kHashSamples) + " form=per-item align=2048\n";
  std::string sounds =
      "table " + hex32(adbw::kHashSound) + " data=content/sounds.bin second=content/sound_keys.bin align=8\n";
  std::string resources;
  for (const OutFile& f : files) {
    // These three suffixes match those in analysis_file, which the level sizes are counted from; a
    // new kind of analysis file has to be added in both places.
    if (ends_with(f.path, ".zq_volume") || ends_with(f.path, ".zq_spectrum") || ends_with(f.path, ".zq_melody")) {
      resources += "resource " + f.path + " entry=analysis file:../" + f.path + "\n";
      continue;
    }
    if (!ends_with(f.path, ".zq_sound")) continue;
    const std::vector<uint8_t>& asset = f.bytes;
    // The header must be whole before its flags and data size are read.
    if (asset.size() < 32) {
      *error = f.path + ": not a sound";
      return false;
    }
    const uint32_t data_size = get32(asset, 8);
    const bool streamed = (asset[0] & 1) != 0;
    const std::string base = stem_of(f.path, ".zq_sound");
    const uint64_t sound_key = name_key(f.path);
    std::string samples_path;
    std::string record;
    if (streamed) {
      // The stream file holds the data from its start.
      samples_path = base + ".zq_stream";
      const auto s = by_path.find(samples_path);
      // Only a stream file shorter than the size in the header is refused; a longer one passes.
      if (s == by_path.end() || out_file_size(*s->second) < data_size) {
        *error = f.path + ": its stream file is missing or short";
        return false;
      }
      samples += "item " + hex_key(name_key(samples_path)) + " data=content/stems.bin file:../" + samples_path + "\n";
      // A streamed asset has no data behind its header and table, so the whole file serves as the
      // record.
      record = "file:../" + f.path;
    } else {
      // A sound in memory: the header (and table) is the record, the data
      // after it the sample item.
      if (asset.size() < 32 + size_t{data_size}) {
        *error = f.path + ": its data is short";
        return false;
      }
      // Counting back from the end takes in the packet table whatever its length: a 4140-byte
      // asset with 4096 bytes of data has a 44-byte head, the header and three table entries.
      const size_t head = asset.size() - data_size;
      samples_path = base + ".zq_samples";
      out->push_back({"archive/samples/" + samples_path, std::vector<uint8_t>(asset.begin() + static_cast<long>(head), asset.end())});
      samples += "item " + hex_key(name_key(samples_path)) + " data=content/cue_samples.bin file:samples/" +
                 samples_path + "\n";
      record = hex_bytes(asset.data(), head);
    }
    if (!unique(sound_key, f.path) || !unique(name_key(samples_path), samples_path)) return false;
    // The second record holds the key of the sample item, which is how a sound finds its data in
    // either case.
    sounds += "item " + hex_key(sound_key) + " " + record + "\nsecond u64:" + hex_key(name_key(samples_path)) + "\n";
  }

  std::string definitions =
      "table " + hex32(adbw::kHashCue) + " data=content/cues.bin second=content/cue_keys.bin align=8\n";
  std::string references = "table " + hex32(kHashCueReference) + " form=strided data=content/cue_references.bin\n";
  for (const CueItem& cue : cues) {
    // With skip_missing a cue is dropped as soon as one of its sounds was not built; without it
    // the same cue ends the run with an error further down. A cue that lists no sounds is kept.
    if (skip_missing && !std::all_of(cue.sounds.begin(), cue.sounds.end(),
                                     [&](const std::string& p) { return by_path.count(p) != 0; })) {
      continue;
    }
    // The definition and the reference to it are separate items, and the suffix gives them
    // different names to take keys from.
    const std::string def_name = cue.name + ".zq_cue";
    const uint64_t def_key = name_key(def_name);
    const uint64_t ref_key = name_key(cue.name);
    if (!unique(def_key, def_name) || !unique(ref_key, cue.name)) return false;
    // The count is written as one byte in the record below.
    if (cue.sounds.size() > 255) {
      *error = cue.name + ": more than 255 sounds";
      return false;
    }
    // One count byte and seven zeros put the first sound key at offset 8, so the 64-bit keys are
    // aligned. They keep the order of cue.sounds.
    std::string keys_record = "u8:" + std::to_string(cue.sounds.size()) + " zero:7";
    for (const std::string& s : cue.sounds) {
      if (by_path.find(s) == by_path.end()) {
        *error = cue.name + ": names a sound that was not built: " + s;
        return false;
      }
      keys_record += " u64:" + hex_key(name_key(s));
    }
    definitions += "item " + hex_key(def_key) + " " + hex_bytes(cue.definition.data(), cue.definition.size()) +
                   "\nsecond " + keys_record + "\n";
    char volume[32];
    std::snprintf(volume, sizeof(volume), "%.9g", static_cast<double>(cue.volume));  // reads back to the same float
    // Each reference is the definition's key, two floats and eight zero bytes, 24 bytes in all;
    // the strided table needs this size to be the same for each item.
    references += "item " + hex_key(ref_key) + " u64:" + hex_key(def_key) + " f32:1 f32:" + volume + " zero:8\n";
  }

  std::string desc =
      "# The generated content: made by zv-content, read by zv-adb after the game's own description.\n"
      // The stream cache reads from 2 KB boundaries of the archive into 32 KB
      // blocks; stem data laid out in 32 KB units must start on such a
      // boundary, or no block can hold a whole unit of it.
      "entry music stream align=2048\n"
      "entry analysis pieces\n"
      "data content/stems.bin entry=music\n"
      "data content/cue_samples.bin\n";
  // Joined only now, since each list was still growing until the cues were done.
  desc += samples + sounds + definitions + references + resources;
  const std::vector<ShipDesc> ships = ship_descs();
  // From here on each content set is built, checked and only then described. The first failed
  // check returns its error, and the description is not added, though sample files may already be
  // in out.
  if (!check_ships(ships, error)) return false;
  desc += ship_description(ships);
  const ModelContentSet ship_hulls = ship_hull_content();
  if (!check_ship_hulls(ship_hulls, error)) return false;
  desc += model_content_description(ship_hulls);
  const ModelContentSet kind3_models = kind3_model_content();
  if (!check_kind3_models(kind3_models, error)) return false;
  desc += kind3_model_description(kind3_models);
  if (!check_kind2_models(error)) return false;
  desc += kind2_model_description();
  const ModelContentSet kind1_models = kind1_model_content();
  // The body mesh is checked apart from the model set, and both must pass before the section is
  // written.
  if (!check_kind1_content(kind1_body_mesh(), error) || !check_kind1_models(kind1_models, error)) return false;
  desc += kind1_description(kind1_models);
  const ModelContentSet tutor_models = tutor_model_content();
  if (!check_tutor_models(tutor_models, error)) return false;
  desc += tutor_model_description(tutor_models);
  const ModelContentSet sign_models = sign_model_content();
  if (!check_sign_models(sign_models, error)) return false;
  desc += sign_model_description(sign_models);
  const ModelContentSet hud_models = hud_model_content();
  if (!check_hud_models(hud_models, error)) return false;
  desc += hud_model_description(hud_models);
  const ModelContentSet cursor = cursor_model_content();
  if (!check_cursor_model(cursor, error)) return false;
  // The credits table is checked here, ahead of the glyph models, whose own check further down
  // takes the same table.
  if (!check_credits(kCreditsTable, kCreditsRows, error)) return false;
  desc += cursor_model_description(cursor);
  const ModelContentSet map_models = map_model_content();
  if (!check_map_models(map_models, error)) return false;
  desc += map_model_description(map_models);
  const ModelContentSet turntable = turntable_model_content();
  if (!check_turntable_model(turntable, error)) return false;
  desc += turntable_model_description(turntable, true);  // beside level mode 2's set piece
  const ModelContentSet env_models = env_model_content();
  if (!check_env_models(env_models, error)) return false;
  desc += env_model_description(env_models);
  const ModelContentSet glyphs = credits_glyph_models();
  if (!check_credits_glyphs(glyphs, kCreditsTable, kCreditsRows, error)) return false;
  desc += credits_glyph_description(glyphs);
  const ModelContentSet opening = opening_model_content();
  const CollisionContent opening_rig = opening_rig_collision();
  const CameraTrackContent opening_camera = opening_track();
  if (!check_opening_content(opening, opening_rig, opening_camera, error)) return false;
  desc += opening_content_description(opening, opening_rig, opening_camera);
  // This call also receives the output list, so it comes before the description is pushed as the
  // last entry.
  desc += scene_content_description(out);
  out->push_back({kArchiveDescription, std::vector<uint8_t>(desc.begin(), desc.end())});
  return true;
}

namespace {

bool analysis_file(const std::string& path) {
  return ends_with(path, ".zq_volume") || ends_with(path, ".zq_spectrum") || ends_with(path, ".zq_melody");
}

}  // namespace

// Builds the names of the level's own analysis files, then walks all analysis files in path order
// and counts those that match. A name with no file in the list adds nothing.
GroupUse level_group_use(const std::vector<OutFile>& files, uint32_t level) {
  const uint32_t piece = level_song(level);
  std::set<std::string> own;
  // Being a set, it holds a spectrum once even if two stems share a name.
  for (const StemUse& s : piece_stems(piece)) own.insert(std::string(kMusicOut) + kMusicStemName[s.name_id] + ".zq_spectrum");
  char name[32];
  // The piece index starts at 0 and the file names at 1, so piece 0 reads Song01/S01.
  std::snprintf(name, sizeof(name), "Song%02u/S%02u", piece + 1, piece + 1);
  own.insert(std::string(kMusicOut) + name + ".zq_volume");
  own.insert(std::string(kMusicOut) + name + "_melody.zq_melody");
  // The entry holds the analysis files in path order.
  std::vector<const OutFile*> listed;
  for (const OutFile& f : files) {
    if (analysis_file(f.path)) listed.push_back(&f);
  }
  // Sorting makes the run count independent of the order in which the files were built.
  std::sort(listed.begin(), listed.end(), [](const OutFile* a, const OutFile* b) { return a->path < b->path; });
  GroupUse use;
  bool in_run = false;
  for (const OutFile* f : listed) {
    const bool mine = own.count(f->path) != 0;
    if (mine) {
      // Each file starts at a multiple of 16: files of 100 and 50 bytes take 112 + 50 = 162, with
      // no padding after the last.
      use.bytes = (use.bytes + 15) / 16 * 16 + out_file_size(*f);
      ++use.pieces;
      // A run is an unbroken stretch of the level's files, ended by another piece's file. Own
      // files at places 2, 3 and 5 make three pieces in two runs.
      if (!in_run) ++use.runs;
    }
    in_run = mine;
  }
  return use;
}

// Goes through all levels before failing, so one error lists each level that is over a limit with
// its three figures. Reaching a limit exactly still passes.
bool check_groups(const std::vector<OutFile>& files, std::string* error, uint64_t slot_bytes, uint32_t slot_runs,
                  uint32_t slot_pieces) {
  std::string failures;
  for (uint32_t level = 0; level < kLevelCount; ++level) {
    const GroupUse u = level_group_use(files, level);
    if (u.bytes <= slot_bytes && u.runs <= slot_runs && u.pieces <= slot_pieces) continue;
    failures += "\n  level " + std::to_string(level) + ": " + std::to_string(u.bytes) + " bytes, " +
                std::to_string(u.runs) + " runs, " + std::to_string(u.pieces) + " pieces";
  }
  if (failures.empty()) return true;
  *error = "rule groups: a level's streamed data does not fit a level slot (" + std::to_string(slot_bytes) +
           " bytes, " + std::to_string(slot_runs) + " runs, " + std::to_string(slot_pieces) + " pieces):" + failures;
  return false;
}

}  // namespace content
