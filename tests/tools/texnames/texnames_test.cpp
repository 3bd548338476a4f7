// The texture-name manifest: the program's manifest reads, its keys follow
// the name hash, damaged copies are refused line by line, and the database
// writer gives demo content the same keys.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/database/adb_writer.h"
#include "tools/texnames/texnames.h"

namespace {

// Opened as binary so that line ends arrive unchanged. A file that cannot be opened gives an empty
// string here, with no failure of its own.
std::string manifest_text() {
  std::ifstream in(ZORVANE_TEXTURE_NAMES, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The manifest with the first line starting with `from` replaced by `to`
// (removed when empty).
std::string with_line(const std::string& text, const std::string& from, const std::string& to) {
  // The newline in front ties the match to a line's start, so the very first line can't be found.
  // Callers end the prefix with a space to keep "name 2 " from matching "name 20 ".
  const size_t at = text.find("\n" + from);
  EXPECT_NE(at, std::string::npos) << from;
  // The search starts past the newline that was matched, so it finds the one that closes the line.
  // The line must have one, even when it is the last.
  const size_t end = text.find('\n', at + 1);
  // In "a\nname 2 -\nb\n" the match is at 1 and the line's end at 10, so "a\n" is kept, the new
  // line goes in with its own newline, and the text resumes at "b".
  return text.substr(0, at + 1) + (to.empty() ? "" : to + "\n") + text.substr(end + 1);
}

TEST(TextureNames, TheProgramsManifestReadsWithItsCountsAndKeys) {
  texn::Manifest m;
  std::string error;
  ASSERT_TRUE(texn::parse(manifest_text(), &m, &error)) << error;
  ASSERT_EQ(m.names.size(), 558u);
  EXPECT_EQ(m.names[0].id, 2u);
  EXPECT_EQ(m.names[0].key, 0u);
  // Bit 63 stays clear because the key's high word is masked to 31 bits.
  for (const texn::Name& n : m.names) EXPECT_LT(n.key, uint64_t{1} << 63) << n.name;
  EXPECT_EQ(m.variants.size(), 155u);
  EXPECT_EQ(m.icons.size(), 200u);
  // Slots have gaps: neighbouring entries 6 and 7 hold slots 11 and 14, so an entry's index is not
  // its slot.
  EXPECT_EQ(m.icons[6].slot, 11u);
  EXPECT_EQ(m.icons[7].slot, 14u);
  // The name hash over signed characters, and a key's two words.
  EXPECT_EQ(texn::name_hash("ab"), 97u * 33 + 98);
  // As a signed char the byte is -23, which becomes 0xFFFFFFE9 in 32 bits; unsigned characters
  // would give 0xE9 and other keys.
  EXPECT_EQ(texn::name_hash("\xE9"), 0xFFFFFFE9u);
  // The high word hashes the part before the slash, the low word the whole name.
  EXPECT_EQ(texn::texture_key("ui/a"), (uint64_t{texn::name_hash("ui") & 0x7FFFFFFFu} << 32) | texn::name_hash("ui/a"));
  uint64_t key = 0;
  EXPECT_TRUE(m.key_of("ui/keys/key_enter", &key));
  EXPECT_EQ(key, texn::texture_key("ui/keys/key_enter"));
  // Neither the dash nor a name the manifest lacks yields a key.
  EXPECT_FALSE(m.key_of("-", &key));
  EXPECT_FALSE(m.key_of("ui/none", &key));
  const std::string cpp = texn::cpp_source(m);
  // The names are split over two arrays, 205 + 353 = 558, matching the count above.
  EXPECT_NE(cpp.find("const u64 kTexNamesA[205]"), std::string::npos);
  EXPECT_NE(cpp.find("const u64 kTexNamesB[353]"), std::string::npos);
  EXPECT_NE(cpp.find("const TextureVariant kTexVariants[155]"), std::string::npos);
  EXPECT_NE(cpp.find("const BuiltinIcon kTexIcons[200]"), std::string::npos);
}

TEST(TextureNames, DamagedManifestsAreRefused) {
  const std::string text = manifest_text();
  // Each case changes one line of the manifest that the test above reads in full, or adds one.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a name missing", with_line(text, "name 300 ", "")},
      {"ids out of order", with_line(text, "name 300 ", "name 301 ui/x")},
      {"id 2 names something", with_line(text, "name 2 ", "name 2 ui/x")},
      {"two names with one key", with_line(text, "name 300 ", "name 300 ui/keys/key_enter")},
      {"a group outside 207 to 289", with_line(text, "variant 207 0 0 ", "variant 290 0 0 env/sky/tint_h000")},
      {"a value above 359", with_line(text, "variant 207 0 0 ", "variant 207 360 0 env/sky/tint_h000")},
      {"a flag of 2", with_line(text, "variant 207 0 0 ", "variant 207 0 2 env/sky/tint_h000")},
      {"a group's rows apart", with_line(text, "variant 213 0 0 ", "variant 207 7 0 env/sky/tint_h007")},
      {"an icon out of order", with_line(text, "icon 14 ", "icon 12 0.9 1 pad_a")},
      {"two icons with one hash", with_line(text, "icon 14 ", "icon 14 0.9 1 note")},
      {"an unknown line", text + "colour 3 red\n"},
  };
  for (const auto& c : cases) {
    // A fresh manifest and error for each case, so that a message left by an earlier case can't
    // satisfy the check for a non-empty error.
    texn::Manifest m;
    std::string error;
    EXPECT_FALSE(texn::parse(c.text, &m, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(TextureNames, DemoContentNamesTexturesByTheManifestsKeys) {
  texn::Manifest m;
  std::string error;
  ASSERT_TRUE(texn::parse(manifest_text(), &m, &error)) << error;
  adbw::Bytes bytes;
  // The texture item writes its 8-byte key and the u8 item one byte, hence the 9 bytes expected
  // below.
  ASSERT_TRUE(adbw::parse_bytes({"tex:ui/common/white", "u8:1"}, &bytes, &error, &m)) << error;
  uint64_t key = 0;
  std::memcpy(&key, bytes.data(), 8);
  EXPECT_EQ(key, texn::texture_key("ui/common/white"));
  EXPECT_EQ(bytes.size(), 9u);
  // The manifest is an optional last argument; without it even a name that resolved above is
  // refused.
  EXPECT_FALSE(adbw::parse_bytes({"tex:ui/common/white"}, &bytes, &error)) << "no manifest given";
  EXPECT_FALSE(adbw::parse_bytes({"tex:ui/common/black"}, &bytes, &error, &m)) << "not a texture name";

  wadw::ArchiveWriter archive;
  adbw::Content content(&archive);
  // The same lookup through a whole description, a table line followed by its item, where the
  // manifest must reach the item's parser.
  EXPECT_TRUE(adbw::add_description(&archive, &content,
                                    "table 0x7CE78358 form=strided data=names.bin\n"
                                    "item tex:ui/common/white u64:5\n",
                                    &m));
  // The item names the texture that parse_bytes refused above, and the whole description must be
  // refused.
  EXPECT_FALSE(adbw::add_description(&archive, &content,
                                     "table 0x7CE78358 form=strided data=more.bin\n"
                                     "item tex:ui/common/black u64:5\n",
                                     &m));
}

}  // namespace
