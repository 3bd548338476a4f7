// The keyboard's key images: the labels the caps show, a cap's pixels
// (opaque inside, clear at the cut corners, the label dark on the light
// face), and an output that binds every built-in key name to its own
// image, which the check refuses once a key loses its name or file.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/dds/dds_writer.h"
#include "tools/ledmaps/key_images.h"
#include "tools/ledmaps/led_maps.h"

namespace {

TEST(KeyImages, LabelsNameEachKeyInAtMostThreeGlyphs) {
  const struct {
    const char* name;
    const char* label;
  } cases[] = {{"key_space", "SPC"}, {"key_a", "A"},       {"key_f10", "F10"},  {"key_num_7", "N7"},
               {"key_num_add", "N+"}, {"key_up", "^"},     {"key_left", "<"},   {"key_shiftr", "SHF"},
               {"key_question_slash", "/"}, {"key_9", "9"}, {"key_enter", "ENT"}, {"key_bracket", "[]"}};
  for (const auto& c : cases) EXPECT_EQ(ledmaps::key_label(c.name), c.label) << c.name;
  for (const char* name : ledmaps::kKeyNames) {
    const std::string label = ledmaps::key_label(name);
    EXPECT_GE(label.size(), 1u) << name;
    EXPECT_LE(label.size(), 3u) << name;
    EXPECT_FALSE(ledmaps::key_texels(label).empty()) << name << ": a glyph of \"" << label << "\" is missing";
  }
  EXPECT_TRUE(ledmaps::key_texels("SPCE").empty()) << "four glyphs do not fit";
  EXPECT_TRUE(ledmaps::key_texels("a").empty()) << "the font has no small letters";
}

TEST(KeyImages, TheCapIsOpaqueWithClearCornersAndADarkLabel) {
  const std::vector<uint8_t> px = ledmaps::key_texels("SPC");
  ASSERT_EQ(px.size(), size_t{ledmaps::kKeySize} * ledmaps::kKeySize * 4);
  auto at = [&](uint32_t x, uint32_t y) { return px.data() + (size_t{y} * ledmaps::kKeySize + x) * 4; };
  EXPECT_EQ(at(0, 0)[3], 0u);
  EXPECT_EQ(at(1, 1)[3], 0u) << "the corner is cut";
  EXPECT_EQ(at(31, 31)[3], 0u);
  EXPECT_EQ(at(16, 4)[3], 255u);
  EXPECT_GT(at(16, 4)[0], 150u) << "the face is light";
  // "S" begins with its top row's second pixel at the label's left.
  const uint32_t x0 = (ledmaps::kKeySize - 22) / 2;
  const uint32_t y0 = (ledmaps::kKeySize - 10) / 2;
  EXPECT_LT(at(x0 + 2, y0)[0], 40u) << "the label is dark";
  EXPECT_GT(at(x0, y0)[0], 150u) << "S's top-left pixel is face";
}

TEST(KeyImages, EveryKeyNameIsBoundToItsOwnImageInTheMapsTables) {
  const ledmaps::KeyImagesOutput out = ledmaps::key_images_output();
  ASSERT_EQ(out.files.size(), ledmaps::kKeyCount - 1) << "every key but the one the game's description names";
  const std::string maps = ledmaps::maps_output().description;
  const std::string joined = ledmaps::key_images_join(maps, out);
  std::string error;
  EXPECT_TRUE(ledmaps::check_key_images(out, joined, &error)) << error;
  EXPECT_FALSE(ledmaps::check_key_images(out, maps, &error)) << "the maps alone bind no key";
  std::set<std::string> files;
  for (const auto& f : out.files) {
    EXPECT_GT(f.second.size(), ddsw::kHeaderBytes);
    files.insert(f.first);
  }
  EXPECT_EQ(files.size(), ledmaps::kKeyCount - 1);
  EXPECT_EQ(files.count("key_enter.dds"), 0u);
  EXPECT_EQ(joined.find("tex:ui/keys/key_enter "), std::string::npos);
  // Each table is declared once, and each key's items sit in their own
  // table's section: the image before the entries' table line, the entry
  // before the names' table, the name after it.
  for (const char* table : {"\ntable 0x796B19CB ", "\ntable 0x673F713C ", "\ntable 0x7CE78358 "}) {
    const size_t first = joined.find(table);
    ASSERT_NE(first, std::string::npos) << table;
    EXPECT_EQ(joined.find(table, first + 1), std::string::npos) << table << " declared twice";
  }
  const size_t entries = joined.find("\ntable 0x673F713C ");
  const size_t names = joined.find("\ntable 0x7CE78358 ");
  const size_t image = joined.find("\nitem 0x4B45594900010001 file:key_0.dds\n");
  const size_t entry = joined.find("\nitem 0x4B45594900020001 hex:");
  const size_t name = joined.find("\nitem tex:ui/keys/key_0 u64:0x4B45594900020001\n");
  EXPECT_LT(image, entries);
  EXPECT_GT(entry, entries);
  EXPECT_LT(entry, names);
  EXPECT_GT(name, names);
  EXPECT_NE(name, std::string::npos);
  EXPECT_EQ(ledmaps::key_images_join("no tables\n", out), "no tables\n");

  // A key whose name line or file is gone is refused, by name.
  std::string no_name = joined;
  const size_t at = no_name.find("\nitem tex:ui/keys/key_tab ");
  ASSERT_NE(at, std::string::npos);
  no_name.erase(at + 1, no_name.find('\n', at + 1) - at);
  EXPECT_FALSE(ledmaps::check_key_images(out, no_name, &error));
  EXPECT_EQ(error, "key_tab: no texture name");
  ledmaps::KeyImagesOutput no_file = out;
  no_file.files.pop_back();
  EXPECT_FALSE(ledmaps::check_key_images(no_file, joined, &error));
  EXPECT_EQ(error, "key_z: no image file");
}

}  // namespace
