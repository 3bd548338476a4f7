// Rule "credits": the table passes; each kind of fault in a copy of it is
// named; the letter script's length follows its blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/content/credits_rule.h"

namespace {

TEST(CreditsRule, TheTablePassesAndEachFaultIsNamed) {
  std::string error;
  EXPECT_TRUE(content::check_credits(kCreditsTable, kCreditsRows, &error)) << error;
  EXPECT_LT(content::credits_script_length(kCreditsTable, kCreditsRows) + 1, kCreditsTextBytes);

  struct Case {
    const char* what;
    void (*spoil)(std::vector<CreditsRow>* rows);
    const char* named;
  };
  static const char kLong[] = "A heading of many words here";
  static const char kBad[] = "Name with a dot.";
  static const char kHuge[] = "Xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
  const Case cases[] = {
      {"a long heading", [](std::vector<CreditsRow>* r) {
         for (CreditsRow& x : *r) {
           if (x.kind == kCreditsKindHeading) {
             x = CreditsRow{kCreditsKindHeading, kLong, sizeof(kLong) - 1};
             break;
           }
         }
       }, "a heading longer than 24"},
      {"a bad character", [](std::vector<CreditsRow>* r) {
         for (CreditsRow& x : *r) {
           if (x.kind == kCreditsKindName) {
             x = CreditsRow{kCreditsKindName, kBad, sizeof(kBad) - 1};
             break;
           }
         }
       }, "character 46 not allowed"},
      {"a wrong length", [](std::vector<CreditsRow>* r) { (*r)[0].length += 1; }, "its length is not its text's"},
      {"a missing page mark", [](std::vector<CreditsRow>* r) {
         for (CreditsRow& x : *r) {
           if (x.kind == kCreditsKindPageMark) x.kind = kCreditsKindSectionEnd;
         }
       }, "0 page marks"},
      {"too much text", [](std::vector<CreditsRow>* r) {
         for (CreditsRow& x : *r) {
           if (x.kind == kCreditsKindName) x = CreditsRow{kCreditsKindName, kHuge, sizeof(kHuge) - 1};
         }
       }, "the letter script needs"},
  };
  for (const Case& c : cases) {
    std::vector<CreditsRow> rows(kCreditsTable, kCreditsTable + kCreditsRows);
    c.spoil(&rows);
    error.clear();
    EXPECT_FALSE(content::check_credits(rows.data(), static_cast<uint32_t>(rows.size()), &error)) << c.what;
    EXPECT_NE(error.find(c.named), std::string::npos) << c.what << ": " << error;
  }
}

// A heading, then names past a block's five lines: the block is filled
// with line ends and the heading is written again above the next names;
// a name of 21 characters takes two lines, a section end closes the block.
TEST(CreditsRule, TheScriptsLengthFollowsItsBlocks) {
  const CreditsRow rows[] = {{kCreditsKindHeading, "Art", 3},
                             {kCreditsKindName, "A", 1},
                             {kCreditsKindName, "B", 1},
                             {kCreditsKindName, "C", 1},
                             {kCreditsKindName, "D", 1},
                             {kCreditsKindName, "Abcdefghij Klmnopqrst", 21},
                             {kCreditsKindSectionEnd, "", 0},
                             {kCreditsKindPageMark, "", 0}};
  // "ART\nA\nB\nC\nD\n" (5 lines, 12 bytes); then "ART\n" again and the
  // two-line name (22), 3 lines: 2 line ends close the block; the mark.
  EXPECT_EQ(content::credits_script_length(rows, 8), 12u + 4u + 22u + 2u + 1u);
}

}  // namespace
