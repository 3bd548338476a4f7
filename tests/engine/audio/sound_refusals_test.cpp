// The link's refusals of sound records (type 28) and cue definitions (type
// 29): a level built with our writers, mounted from memory and linked with
// the audio callbacks installed. A malformed record is refused alone,
// counted once as a sound-record refusal and named once by its key and
// reason; the well-formed record beside it is taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audio/dtype_sounds.h"
#include "engine/audio/refusals.h"
#include "engine/audio/sounds.h"
#include "tests/engine/assets/datatypes_fixture.h"

namespace {

using dttest::Bytes;
using dttest::Level;
using dttest::sound_desc;

constexpr u64 kSamplesResident = 0x2700000001ull;
constexpr u64 kSamplesStreamed = 0x2700000002ull;
constexpr u64 kSamplesHead = 0x2700000003ull;  // one import: the entry's first half
constexpr u64 kGood = 0x2800000001ull;
constexpr u64 kCase = 0x2800000002ull;
constexpr u64 kCueGood = 0x2900000001ull;
constexpr u64 kCueCase = 0x2900000002ull;
constexpr const char* kCaseName = "sound 0000002800000002";

// The streamed entry holds 2 KB of other data, then the streamed samples'
// 2 KB: they end where the entry ends.
constexpr u32 kStreamBytes = 2048;
constexpr u32 kEntryBytes = 2 * kStreamBytes;
constexpr u32 kResidentBytes = 256;

Bytes pattern(u32 n, u8 seed) {
  Bytes b(n);
  for (u32 i = 0; i < n; ++i) b[i] = static_cast<u8>(seed + 7 * i);
  return b;
}

// Sample data: one item in memory, one streamed. With `one_import` the
// streamed entry's two 2 KB halves are two items of a column of one import
// (so the locator knows each item's length: the head's ends where the
// entry goes on) and there is no item in memory.
void sample_table(Level& level, bool one_import) {
  const int entry = level.w.add_entry({"streamed", 2, 0, 0, 16, 0});
  const u32 stream = level.c.data_file("samples/stream.bin", entry);
  adbw::Table samples;
  samples.type_hash = dttest::type_hash(27);
  if (one_import) {
    const u32 head = level.c.append(stream, pattern(kStreamBytes, 9), kStreamBytes);
    const u32 tail = level.c.append(stream, pattern(kStreamBytes, 5), kStreamBytes);
    samples.keys = {kSamplesHead, kSamplesStreamed};
    samples.columns.push_back(adbw::Column::one_import(stream, {head, tail, tail + kStreamBytes}));
  } else {
    const u32 resident = level.file();
    level.c.append(stream, pattern(kStreamBytes, 9), kStreamBytes);
    samples.keys = {kSamplesResident, kSamplesStreamed};
    samples.columns.push_back(adbw::Column::per_item(
        {level.c.append(resident, pattern(kResidentBytes, 40), 64), level.c.append(stream, pattern(kStreamBytes, 5), kStreamBytes)},
        {static_cast<u16>(resident), static_cast<u16>(stream)}));
  }
  level.c.database().add_table(samples);
}

class SoundRefusals : public dttest::DataTypes {
 protected:
  void SetUp() override {
    audio_refusals_reset();
    dttest::DataTypes::SetUp();
  }
  void TearDown() override {
    dttest::DataTypes::TearDown();
    audio_refusals_reset();
  }
  void install() override {
    audio_sound_table_init();
    audio_dtype_install();
  }
  // A fresh link state and sound table over the same arena mark, as a
  // second link of the program would find them; the refusals are kept.
  void relink_state() {
    dttest::clear_link_state();
    mem_up_restore(&g_arena, mark_);
    dttest::reset_link_state();
    install();
  }
  static TypeTable* table_of(u16 type) { return dttest::table_at(g_type_table_map[type]); }
  static RecordRef main_of(u16 type, u32 item) { return dttest::record_of(g_type_table_map[type], item); }
  static const SoundRecord* record_of_sound(u32 item) {
    const i32 index = audio_sound_find(main_of(28, item).data);
    return index >= 0 ? audio_sound_record(static_cast<u32>(index)) : nullptr;
  }
  // The link, its refusal lines captured.
  std::string link_capturing(Level& level) {
    testing::internal::CaptureStderr();
    const bool linked = link(level);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(linked);
    return err;
  }
};

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(SoundRefusals, ASoundWhoseDataLiesBeyondItsEntryIsRefusedCountedAndNamedOnce) {
  struct Case {
    const char* name;
    bool one_import;  // the streamed samples' length known to the locator
    adbw::SoundDesc sound;
    const char* reason;  // null: taken
  };
  adbw::SoundDesc no_rate = sound_desc(kSamplesResident, false, kResidentBytes);
  no_rate.rate = 0;
  const Case cases[] = {
      {"streamed, ending where its entry ends", false, sound_desc(kSamplesStreamed, true, kStreamBytes), nullptr},
      {"streamed, 2 bytes beyond its entry", false, sound_desc(kSamplesStreamed, true, kStreamBytes + 2),
       "data size 2050 beyond its entry"},
      {"streamed, far beyond its entry", false, sound_desc(kSamplesStreamed, true, 0x7FFFFFFEu),
       "data size 2147483646 beyond its entry"},
      {"streamed item of known length, whole", true, sound_desc(kSamplesHead, true, kStreamBytes), nullptr},
      // The next item follows inside the entry, but the data is not this
      // item's any more.
      {"streamed item of known length, 2 bytes beyond it", true, sound_desc(kSamplesHead, true, kStreamBytes + 2),
       "data size 2050 beyond its entry"},
      {"in memory, whole", false, sound_desc(kSamplesResident, false, kResidentBytes), nullptr},
      {"in memory, 2 bytes beyond its sample data", false, sound_desc(kSamplesResident, false, kResidentBytes + 2),
       "data size 258 beyond its sample data"},
      {"samples naming no item", false, sound_desc(0x2700000099ull, true, 64), "no sample data item"},
      {"a rate of 0", false, no_rate, "header no voice can play"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relink_state();
    audio_refusals_reset();
    Level level;
    sample_table(level, c.one_import);
    level.table2(28, {kGood, kCase},
                 {adbw::sound(sound_desc(kSamplesStreamed, true, kStreamBytes)), adbw::sound(c.sound)});
    const std::string err = link_capturing(level);
    // The edge cases mean what they say only if the entry ends with the samples.
    const WadFileEntry* files = wad_files(&g_wad);
    const int entry = level.w.entry_index("streamed");
    ASSERT_GE(entry, 0);
    ASSERT_EQ(files[entry].stored_length, kEntryBytes);

    const SoundRecord* good = record_of_sound(0);
    ASSERT_NE(good, nullptr) << "the well-formed sound beside it";
    EXPECT_STREQ(static_cast<const char*>(good->sample_source), "/host/zorva.wad");
    EXPECT_EQ(good->stream_offset + kStreamBytes, files[entry].data_offset + kEntryBytes);
    EXPECT_FALSE(dtype_refused(table_of(28), 0));

    const bool taken = c.reason == nullptr;
    const SoundRecord* other = record_of_sound(1);
    EXPECT_EQ(other != nullptr, taken) << "a refused sound stays unregistered";
    if (other != nullptr) {
      EXPECT_NE(other->sample_source, nullptr);
    }
    EXPECT_EQ(audio_sound_count(), taken ? 2u : 1u);
    EXPECT_EQ(g_dtype_tally[28].done, taken ? 2u : 1u);
    EXPECT_EQ(audio_refusals(AudioRefusalKind::SoundRecord), taken ? 0u : 1u);
    EXPECT_EQ(audio_refusals(AudioRefusalKind::CueKey), 0u);
    EXPECT_EQ(audio_refusals(AudioRefusalKind::AnalysisFile), 0u);
    EXPECT_EQ(count_of(err, "zorvane: song: refused "), taken ? 0u : 1u) << err;
    if (!taken) {
      EXPECT_EQ(count_of(err, std::string("zorvane: song: refused ") + kCaseName + ": " + c.reason + "\n"), 1u) << err;
      // The same database linked again meets the same record: it is named
      // and counted once.
      relink_state();
      Level again;
      sample_table(again, c.one_import);
      again.table2(28, {kGood, kCase},
                   {adbw::sound(sound_desc(kSamplesStreamed, true, kStreamBytes)), adbw::sound(c.sound)});
      const std::string err2 = link_capturing(again);
      EXPECT_EQ(record_of_sound(1), nullptr);
      EXPECT_EQ(audio_refusals(AudioRefusalKind::SoundRecord), 1u);
      EXPECT_EQ(count_of(err2, "zorvane: song: refused "), 0u) << err2;
    }
  }
}

// A definition whose key list runs past its column-1 record, or whose
// entries run past its own record, is refused beside a well-formed one,
// counted with the sound records and named by its key.
TEST_F(SoundRefusals, ACueDefinitionThatDoesNotHoldTogetherIsRefusedAndNamed) {
  struct Case {
    const char* name;
    void (*mutate)(adbw::TypedRecord*);
    const char* reason;  // null: taken
  };
  const Case cases[] = {
      {"well-formed", [](adbw::TypedRecord*) {}, nullptr},
      {"three keys counted, one written", [](adbw::TypedRecord* r) { r->second[0] = 3; }, "sound keys beyond its record"},
      {"255 keys counted, one written", [](adbw::TypedRecord* r) { r->second[0] = 255; }, "sound keys beyond its record"},
      {"200 entries counted, one written", [](adbw::TypedRecord* r) { r->main[1] = 200; }, "a definition no cue can play"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relink_state();
    audio_refusals_reset();
    Level level;
    sample_table(level, false);
    level.table2(28, {kGood}, {adbw::sound(sound_desc(kSamplesStreamed, true, kStreamBytes))});
    std::vector<adbw::CueEntry> entries(1);
    adbw::TypedRecord bad = adbw::cue_definition(0, entries, {kGood});
    c.mutate(&bad);
    level.table2(29, {kCueGood, kCueCase}, {adbw::cue_definition(0, entries, {kGood}), bad});
    const std::string err = link_capturing(level);

    const i32 sound = audio_sound_find(main_of(28, 0).data);
    ASSERT_GE(sound, 0);
    // The well-formed definition's sound id became the sound's record.
    EXPECT_FALSE(dtype_refused(table_of(29), 0));
    EXPECT_EQ(main_of(29, 0).get<u16>(4 + 2), static_cast<u16>(sound));
    const bool taken = c.reason == nullptr;
    EXPECT_EQ(dtype_refused(table_of(29), 1), !taken);
    EXPECT_EQ(audio_refusals(AudioRefusalKind::SoundRecord), taken ? 0u : 1u);
    EXPECT_EQ(count_of(err, "zorvane: song: refused "), taken ? 0u : 1u) << err;
    if (!taken) {
      EXPECT_EQ(count_of(err, std::string("zorvane: song: refused cue definition 0000002900000002: ") + c.reason + "\n"),
                1u)
          << err;
    }
  }
}

}  // namespace
