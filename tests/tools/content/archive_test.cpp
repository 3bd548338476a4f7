// The content's part of the archive: the description zv-content writes and
// the database writer reads after the game's own. Every cue row's
// reference carries the key the game binds by and the row's volume, and
// names a definition whose
// sound ids count in its own key list; sounds held in memory are cut into
// their header record and their sample data; a build of some pieces leaves
// out the rows of the others; and the whole archive is one valid file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "engine/assets/wad.h"
#include "engine/audio/cache.h"
#include "engine/audio/cues.h"
#include "engine/audio/stems.h"
#include "game/content/cue_rows.h"
#include "tools/common/files.h"
#include "tools/content/archive.h"
#include "tools/content/charts.h"
#include "tools/content/content.h"
#include "tools/content/synth.h"
#include "tools/database/adb_records.h"
#include "tools/database/adb_writer.h"

namespace content {
namespace {

constexpr uint32_t kHashReference = 0x3B2658ADu;  // type 46

const adbw::Table* table_of(const adbw::DatabaseWriter& db, uint32_t hash) {
  for (const adbw::Table& t : db.tables()) {
    if (t.type_hash == hash) return &t;
  }
  return nullptr;
}

bool has_key(const adbw::Table* t, uint64_t key) {
  return t != nullptr && std::find(t->keys.begin(), t->keys.end(), key) != t->keys.end();
}

TEST(ContentArchive, CueDefinitionsCountTheirSoundsInTheirOwnKeyListUnderTheRowsKeys) {
  std::vector<OutFile> files;
  std::vector<CueItem> items;
  std::string error;
  ASSERT_TRUE(build_cues(&files, &error, &items)) << error;
  std::map<std::string, const OutFile*> global;
  for (const OutFile& f : files) global[f.path] = &f;
  uint32_t with_sound = 0;
  for (u32 i = 0; i < kCueRowCount; ++i) with_sound += kCueRows[i].voice != CueVoice::None ? 1u : 0u;
  ASSERT_EQ(items.size(), with_sound);
  for (const CueItem& item : items) {
    const CueRow* row = cue_row_find(item.row);
    ASSERT_NE(row, nullptr);
    // The reference's key is the one the game's binding table holds.
    EXPECT_EQ(name_key(item.name), cue_row_key(row)) << item.row;
    // The same definition as the build's file but for the sound ids.
    const std::vector<uint8_t>& file = global.at(item.name + ".zq_cue")->bytes;
    ASSERT_EQ(item.definition.size(), file.size()) << item.row;
    const u8* def = item.definition.data();
    const u32 bytes = static_cast<u32>(item.definition.size());
    EXPECT_EQ(std::memcmp(def, file.data(), 4), 0) << item.row;
    std::vector<bool> used(item.sounds.size(), false);
    const u32 first = row->shape == CueShape::Single ? 0 : 1;
    for (u32 v = 0; v < row->variations; ++v) {
      CueEntry e;
      ASSERT_TRUE(cue_def_entry(def, bytes, first + v, &e)) << item.row;
      ASSERT_LT(e.sound, item.sounds.size()) << item.row;
      used[e.sound] = true;
      const std::string& path = item.sounds[e.sound];
      if (row->reversed) {
        ASSERT_LT(e.alternate, item.sounds.size()) << item.row;
        used[e.alternate] = true;
        EXPECT_EQ(item.sounds[e.alternate], path.substr(0, path.size() - 9) + "_reversed.zq_sound") << item.row;
      }
      if (row->voice != CueVoice::Stem && row->voice != CueVoice::Track) {
        EXPECT_EQ(global.count(path), 1u) << path;
      }
    }
    // Every key in the list is played by some variation.
    EXPECT_TRUE(std::all_of(used.begin(), used.end(), [](bool u) { return u; })) << item.row;
  }
}

class ContentArchiveBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zv-content-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// The intro and the concept music with every cue sound: the rows of their
// tracks are in, the songs' stem rows are not (their stems were not
// built), and the description joins a game description that has a
// reference table of its own.
// Rule "groups": a level's streamed group is its song's analysis files;
// a file of another song between them starts a new run, other files do
// not count, and a group one byte, run or piece over the slot fails,
// naming the level.
TEST(ContentArchive, TheGroupsRuleMeasuresEachLevelsAnalysisFilesAgainstTheSlot) {
  const uint32_t piece = level_song(5);
  const std::string music = kMusicOut;
  char song[32];
  std::snprintf(song, sizeof(song), "Song%02u/S%02u", piece + 1, piece + 1);
  std::vector<OutFile> files;
  // Each piece of the group starts at a multiple of 16.
  uint64_t bytes = 0;
  auto add = [&](const std::string& path, bool own) {
    files.push_back({path, std::vector<uint8_t>(own ? 20 : 9, 1)});
    if (own) bytes = (bytes + 15) / 16 * 16 + 20;
  };
  for (const StemUse& s : piece_stems(piece)) add(music + kMusicStemName[s.name_id] + ".zq_spectrum", true);
  add(music + song + ".zq_volume", true);
  add(music + song + "_melody.zq_melody", true);
  add(music + song + ".zq_sound", false);            // not an analysis file
  add(music + song + "_a.zq_spectrum", false);       // between the volume and the melody: another run
  const GroupUse use = level_group_use(files, 5);
  EXPECT_EQ(use.pieces, piece_stems(piece).size() + 2);
  EXPECT_EQ(use.bytes, bytes);
  EXPECT_GE(use.runs, 2u);
  std::string error;
  EXPECT_TRUE(check_groups(files, &error, use.bytes, use.runs, use.pieces)) << error;
  struct Case {
    const char* what;
    uint64_t bytes;
    uint32_t runs, pieces;
  } cases[] = {{"a byte over", use.bytes - 1, use.runs, use.pieces},
               {"a run over", use.bytes, use.runs - 1, use.pieces},
               {"a piece over", use.bytes, use.runs, use.pieces - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    error.clear();
    EXPECT_FALSE(check_groups(files, &error, c.bytes, c.runs, c.pieces));
    EXPECT_NE(error.find("rule groups"), std::string::npos) << error;
    EXPECT_NE(error.find("level 5: " + std::to_string(use.bytes) + " bytes"), std::string::npos) << error;
  }
}

// The build writes each piece's stream files as soon as the piece is done
// and lets their bytes go: what it writes is what the in-memory build
// makes, byte for byte, its checksum runs over the written files in path
// order, and what it holds at the end leaves every stream file out.
TEST_F(ContentArchiveBuild, TheStreamFilesAreWrittenAsTheyAreMadeAndNotHeld) {
  BuildOptions options;
  options.out = dir_;
  options.pieces = {kPieceIntro, kPieceConcept};
  options.threads = 2;
  options.archive = true;
  std::vector<OutFile> files;
  std::string error;
  ASSERT_TRUE(content_build_files(options, &files, &error)) << error;
  BuildSummary summary;
  ASSERT_TRUE(content_build(options, &summary, &error)) << error;
  uint32_t checksum = 0;
  uint64_t bytes = 0, streams = 0;
  for (const OutFile& f : files) {
    EXPECT_FALSE(f.written) << f.path;
    std::vector<uint8_t> on_disk;
    ASSERT_TRUE(tools::read_file(dir_ + "/" + f.path, &on_disk)) << f.path;
    EXPECT_TRUE(on_disk == f.bytes) << f.path;
    checksum = crc32(reinterpret_cast<const uint8_t*>(f.path.data()), f.path.size(), checksum);
    checksum = crc32(f.bytes.data(), f.bytes.size(), checksum);
    bytes += f.bytes.size();
    if (f.path.size() > 10 && f.path.compare(f.path.size() - 10, 10, ".zq_stream") == 0) streams += f.bytes.size();
  }
  EXPECT_EQ(summary.files, files.size());
  EXPECT_EQ(summary.bytes, bytes);
  EXPECT_EQ(summary.checksum, checksum);
  ASSERT_GT(streams, bytes / 4);  // the tracks' stems, about half of this build
  EXPECT_EQ(summary.held_bytes, bytes - streams);
  // A second build over the same folder leaves the files as they are.
  BuildSummary again;
  ASSERT_TRUE(content_build(options, &again, &error)) << error;
  EXPECT_EQ(again.checksum, checksum);
}

TEST_F(ContentArchiveBuild, TheDescriptionPutsTheBuiltSoundsCuesAndAnalysisFilesIntoOneArchive) {
  BuildOptions options;
  options.out = dir_;
  options.pieces = {kPieceIntro, kPieceConcept};
  options.threads = 2;
  options.archive = true;
  BuildSummary summary;
  std::string error;
  ASSERT_TRUE(content_build(options, &summary, &error)) << error;
  std::string desc;
  ASSERT_TRUE(tools::read_text(dir_ + "/" + kArchiveDescription, &desc));

  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  const std::string game = "table 0xDD5D961C data=level/root.bin\nitem 0x10 zero:224\n"
                           "table 0x3B2658AD form=strided data=level/refs.bin\nitem 0x7 zero:24\n";
  ASSERT_TRUE(adbw::add_description(&w, &c, game));
  ASSERT_TRUE(adbw::add_description(&w, &c, desc, nullptr, dir_ + "/archive"));
  const adbw::DatabaseWriter& db = c.database();
  const adbw::Table* samples = table_of(db, adbw::kHashSamples);
  const adbw::Table* sounds = table_of(db, adbw::kHashSound);
  const adbw::Table* cues = table_of(db, adbw::kHashCue);
  const adbw::Table* refs = table_of(db, kHashReference);
  ASSERT_TRUE(samples && sounds && cues && refs);
  EXPECT_EQ(samples->keys.size(), sounds->keys.size());
  EXPECT_EQ(sounds->columns.size(), 2u);
  EXPECT_EQ(cues->columns.size(), 2u);
  EXPECT_EQ(refs->keys.front(), 0x7u);  // the game's own reference first
  for (u32 i = 0; i < kCueRowCount; ++i) {
    const CueRow* row = &kCueRows[i];
    const bool stem = row->voice == CueVoice::Stem;
    const bool built_track = row->row == 1 || row->row == 24;
    const bool expected = row->voice != CueVoice::None && !stem && (row->voice != CueVoice::Track || built_track);
    EXPECT_EQ(has_key(refs, cue_row_key(row)), expected) << row->row;
    char full[96];
    ASSERT_TRUE(cue_row_full_name(row, full, sizeof(full)));
    EXPECT_EQ(has_key(cues, name_key(std::string(full) + ".zq_cue")), expected) << row->row;
  }
  // The tracks' stems are streamed from the stream files; the spectra are
  // resources.
  const std::string concept_base = std::string(kMusicOut) + "concept/concept";
  EXPECT_TRUE(has_key(sounds, name_key(concept_base + ".zq_sound")));
  EXPECT_TRUE(has_key(samples, name_key(concept_base + ".zq_stream")));
  EXPECT_NE(desc.find("resource " + concept_base + ".zq_spectrum entry=analysis"), std::string::npos);
  // A sound held in memory: its header in the record, its data the sample
  // item's file.
  const std::string hit = "sounds/Zorvane/Cues/play/hit_0";
  std::vector<uint8_t> asset, data;
  ASSERT_TRUE(tools::read_file(dir_ + "/" + hit + ".zq_sound", &asset));
  ASSERT_TRUE(tools::read_file(dir_ + "/archive/samples/" + hit + ".zq_samples", &data));
  ASSERT_GT(asset.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), asset.end() - static_cast<long>(data.size())));
  uint32_t data_size = 0;
  std::memcpy(&data_size, asset.data() + 8, 4);
  EXPECT_EQ(data.size(), data_size);

  ASSERT_TRUE(c.finish()) << c.error();
  std::vector<uint8_t> archive;
  ASSERT_TRUE(w.build(&archive)) << w.error();
  // Each built row's reference names its definition at rate 1 and the row's
  // volume: the play group's rows below 1, which leaves the songs the room
  // their mastering counts on (synth.h), the others at 1.
  uint32_t quieter = 0;
  for (u32 i = 0; i < kCueRowCount; ++i) {
    const CueRow* row = &kCueRows[i];
    const bool built = row->voice != CueVoice::None && row->voice != CueVoice::Stem &&
                       (row->voice != CueVoice::Track || row->row == 1 || row->row == 24);
    if (!built) continue;
    char full[96];
    ASSERT_TRUE(cue_row_full_name(row, full, sizeof(full)));
    const uint64_t definition = name_key(std::string(full) + ".zq_cue");
    const float rate = 1.0f, volume = cue_row_volume(*row);
    uint8_t record[24] = {};
    std::memcpy(record, &definition, 8);
    std::memcpy(record + 8, &rate, 4);
    std::memcpy(record + 12, &volume, 4);
    EXPECT_NE(std::search(archive.begin(), archive.end(), record, record + 24), archive.end()) << row->row;
    // The play and menu groups' rows keep room for the pieces mastered under them.
    EXPECT_EQ(volume < 1.0f, row->group == kCueGroupPlay || row->group == kCueGroupMenus) << row->row;
    quieter += volume < 1.0f ? 1u : 0u;
  }
  EXPECT_GT(quieter, 30u);
  u32 block = 0;
  std::memcpy(&block, archive.data() + 8, 4);
  ASSERT_LE(block, archive.size());
  std::vector<uint8_t> head(archive.begin(), archive.begin() + block);
  EXPECT_EQ(wad_validate(head.data(), block, static_cast<i64>(archive.size()), 1u << 30), WadCheck::Ok);
  // A streamed sound's data starts on a 2 KB boundary of the archive: the
  // stream cache reads from 2 KB boundaries into 32 KB blocks, so data
  // laid out in 32 KB units that starts anywhere else can never be read.
  std::vector<uint8_t> stream;
  ASSERT_TRUE(tools::read_file(dir_ + "/" + concept_base + ".zq_stream", &stream));
  ASSERT_GE(stream.size(), size_t{kCacheBlockSize});
  const auto found = std::search(archive.begin(), archive.end(), stream.begin(), stream.begin() + kCacheBlockSize);
  ASSERT_NE(found, archive.end());
  EXPECT_EQ((found - archive.begin()) % kCacheReadAlign, 0);

  // Every piece built: a definition naming a sound that is not there stops
  // the description.
  std::vector<OutFile> none;
  std::vector<CueItem> items(1);
  items[0].name = "sounds/Zorvane/Cues/play/hit";
  items[0].sounds = {"sounds/Zorvane/Cues/play/missing.zq_sound"};
  std::vector<OutFile> out;
  EXPECT_FALSE(archive_files(none, items, false, &out, &error));
  EXPECT_NE(error.find("missing.zq_sound"), std::string::npos) << error;
  out.clear();
  EXPECT_TRUE(archive_files(none, items, true, &out, &error)) << error;
}

}  // namespace
}  // namespace content
