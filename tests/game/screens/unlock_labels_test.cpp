// The reward names: modifiers, ships through the ship table, songs and the
// secret ones, each through its row; rows used as formats only when they
// hold exactly one text; texts cut at the buffer and terminated.
#include "game/screens/unlock_labels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/text.h"
#include "game/screens/hud_lists.h"
#include "tests/support/numbered.h"
#include "tests/support/text_tables_scope.h"
#include "tools/database/adb_strings.h"

namespace {

// The ops table holds plain function pointers that carry no test state, so the ship count is a
// global that a test can change midway.
u32 g_unlock_test_ships = 0;
u32 unlock_test_count() { return g_unlock_test_ships; }
// Ship 2 has no name row; the others are named by rows 500 + ship.
i32 unlock_test_name_row(u32 ship) { return ship == 2 ? -1 : static_cast<i32>(500 + ship); }
// Only the count and the name row are given; the remaining entries are null because naming a
// reward needs neither more nor less.
const ShipChooserOps kUnlockTestShips = {unlock_test_count, unlock_test_name_row, nullptr, nullptr, nullptr,
                                         nullptr,           nullptr,              nullptr, nullptr, nullptr};

class UnlockLabels : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    text_.take();
    saved_ops_ = g_ship_chooser_ops;
    g_ship_chooser_ops = &kUnlockTestShips;
    // Twelve ships make ship 11 the last valid one, which is the one label 19 names.
    g_unlock_test_ships = 12;
    build("New modifier: %s");
  }
  void TearDown() override {
    g_ship_chooser_ops = saved_ops_;
    g_string_table = StringTable{};
    text_.put_back();
    mem_up_restore(&g_arena, mark_);
  }
  // Writes a string table whose rows name themselves, so a label shows which row it came from. The
  // bytes stay in resource_ because the StringResource only points at them.
  void build(const char* modifier_format) {
    std::vector<adbw::StringRowTexts> rows(kStringBuiltinRows);
    for (u32 r = 0; r < kStringBuiltinRows; ++r) rows[r].hash = kStringBuiltinHashes[r];
    for (u32 r : kUnlockModifierRows) rows[r].text[0] = zvtest::numbered("M", r);
    for (u32 s = 0; s < 12; ++s) rows[500 + s].text[0] = "Ship" + std::to_string(s);
    rows[468].text[0] = "A secret";
    rows[469].text[0] = modifier_format;
    rows[470].text[0] = "New ship: %s";
    rows[471].text[0] = "A new song";
    resource_ = adbw::string_resource(rows, 1);
    const StringResource res{resource_.data(), static_cast<u32>(resource_.size()), 0};
    ASSERT_TRUE(text_strings_build_from(&res, 1, 0));
  }
  // The buffer starts full of 'x', so a missing terminator is not hidden by zeros. The returned
  // pointer has to be the caller's buffer.
  static std::string label(u32 index, u32 size = 64) {
    std::vector<char> buffer(size, 'x');
    const char* out = unlock_reward_label(index, size, buffer.data());
    EXPECT_EQ(out, buffer.data());
    EXPECT_LT(std::strlen(out), size);
    return out;
  }
  u8* mark_ = nullptr;
  TextTablesScope text_;
  const ShipChooserOps* saved_ops_ = nullptr;
  std::vector<u8> resource_;
};

TEST_F(UnlockLabels, EachRangeNamesItsRewardThroughItsRow) {
  // Labels 0 to 8 are modifiers, 9 to 19 are ships, 20 to 33 are songs, and anything higher is a
  // secret. The ship is the label less 8, so 10 means ship 2.
  const struct {
    u32 index;
    const char* text;
  } cases[] = {
      {0, "New modifier: M392"},  {5, "New modifier: M397"}, {6, "New modifier: M591"},
      {8, "New modifier: M595"},  {9, "New ship: Ship1"},    {19, "New ship: Ship11"},
      {10, "A secret"},  // ship 2 has no name row
      {20, "A new song"},         {33, "A new song"},        {34, "A secret"},
      {200, "A secret"},
  };
  for (const auto& c : cases) EXPECT_EQ(label(c.index), c.text) << "label " << c.index;
  // A ship past the ship table is a secret.
  g_unlock_test_ships = 11;
  EXPECT_EQ(label(19), "A secret");
  g_ship_chooser_ops = nullptr;
  EXPECT_EQ(label(9), "A secret");
}

TEST_F(UnlockLabels, TextsAreCutAtTheBufferAndARowNotOfOneTextShowsAsItStands) {
  // The size includes the terminator: 8 leaves seven characters and 1 leaves none.
  EXPECT_EQ(label(0, 8), "New mod");
  EXPECT_EQ(label(9, 5), "New ");
  EXPECT_EQ(label(34, 3), "A ");
  EXPECT_EQ(label(20, 1), "");
  // Using this row as a format would read the text pointer as a number, and %n would even write
  // through it, so both rows have to come back unformatted.
  build("Modifier %d of %s");
  EXPECT_EQ(label(1), "Modifier %d of %s");
  build("Modifier %n");
  EXPECT_EQ(label(1), "Modifier %n");
}

}  // namespace
