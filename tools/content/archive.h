#pragma once
// The content's part of the game archive: a description for the database
// writer (zv-adb) that puts every sound, cue definition, cue reference and
// analysis file of the content build into the archive, next to the game's
// own description.
//
//   - sample data (type 27): the streamed stems' data in the streamed
//     entry "music" (2 KB aligned, read by the voices from the archive),
//     the cue sounds' data in a preloaded file;
//   - sounds (type 28): the asset header and packet table, column 1 the
//     key of its sample data;
//   - cue definitions (type 29): one per cue row with a sound, its sound
//     ids counting in its own key list (column 1);
//   - sound-cue references (type 46): one per cue row, keyed by the row's
//     name, naming its definition at rate 1 and the row's volume (the play
//     group's rows leave the songs their headroom, synth.h);
//   - the volume envelopes, spectra and melodies as "/rfr" resources under
//     their music paths, in one entry cut into pieces: the game marks each
//     level's files, which form that level's streamed group.
//
// Items are keyed by their names as every named item: the name hash of the
// folder (top bit clear) in the high word, of the whole name in the low.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/content/content.h"

namespace content {

// The description's file in the output folder.
extern const char* const kArchiveDescription;

// A cue definition of one row for the archive: its full name, its bytes
// with sound ids (and alternates) counting in `sounds`, those sounds'
// asset paths, and the volume its reference plays it at.
struct CueItem {
  uint16_t row = 0;
  std::string name;
  float volume = 1.0f;
  std::vector<uint8_t> definition;
  std::vector<std::string> sounds;
};

// The 64-bit key of a named item.
uint64_t name_key(const std::string& name);

// The description and the cue sounds' sample files, made from the build's
// files (sounds, streams, analysis files) and the cue rows' definitions.
// False with the error when a sound is malformed, a definition names a
// sound that was not built (unless `skip_missing`: a build of some pieces
// leaves those rows out) or two items would share a key.
bool archive_files(const std::vector<OutFile>& files, const std::vector<CueItem>& cues, bool skip_missing,
                   std::vector<OutFile>* out, std::string* error);

// What a level's streamed group holds in the archive: its song's analysis
// files (the stems' spectra, the volume envelope and the melody), each a
// piece at the resources' 16-byte alignment, in runs of files that follow
// one another in the entry.
struct GroupUse {
  uint64_t bytes = 0;
  uint32_t runs = 0;
  uint32_t pieces = 0;
};
GroupUse level_group_use(const std::vector<OutFile>& files, uint32_t level);

// The game's level slot, which holds one level's group at a time.
constexpr uint64_t kLevelSlotBytes = 68681728;
constexpr uint32_t kLevelSlotRuns = 96;
constexpr uint32_t kLevelSlotPieces = 1344;

// Rule "groups": every level's streamed data fits a level slot (bytes,
// runs, pieces). False with the levels that do not.
bool check_groups(const std::vector<OutFile>& files, std::string* error, uint64_t slot_bytes = kLevelSlotBytes,
                  uint32_t slot_runs = kLevelSlotRuns, uint32_t slot_pieces = kLevelSlotPieces);

}  // namespace content
