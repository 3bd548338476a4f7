// The settings' rules: every kind of value read in full, a refusal naming
// what is wrong; the readers taking a value only as its rule does; the
// start-up check stopping at a bad value with its one line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/common/harness.h"
#include "platform/common/settings.h"

namespace {

using plat::SettingKind;
using plat::SettingRule;

// Feeds values to the settings' rules and readers and compares the verdict, the exact wording of a
// refusal and the number or word read with what is expected. A local rule goes straight to the
// value check or the refusal text, while the reader and start-up tests first enter their rules by
// name and then set values through the harness override. Entered rules and overrides outlive a
// single test, so those tests use setting names of their own and clear each override at the end.
// The helper here is an extra check that some rules carry: it looks only at the last character, so
// "7" passes, while "8" and an empty text do not.
bool odd_only(const char* value, std::string* why) {
  if (value[0] != '\0' && (value[std::char_traits<char>::length(value) - 1] - '0') % 2 == 1) return true;
  *why = "not odd";
  return false;
}

TEST(SettingRules, EachKindReadsTheWholeValue) {
  // The process id keeps two runs at the same time from sharing, and deleting, each other's
  // folder.
  const std::string dir = testing::TempDir() + "zv-settings-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  {
    // The inner block closes the stream, so all 11 bytes are on disk before a rule asks for the
    // file's size.
    std::ofstream out(dir + "/script.txt");
    out << "12345678901";  // 11 bytes
  }
  const SettingRule frames{"T_FRAMES", SettingKind::kCount, "", nullptr, 0, 2147483647};
  // Both ends of a count's range are accepted values: 100000 passes, and 0 is refused as below 1.
  const SettingRule steps{"T_STEPS", SettingKind::kCount, "", nullptr, 1, 100000};
  // A choice is exactly one of the words in the same case, so "Virtual" and "real,virtual" are
  // both refused.
  const SettingRule clock{"T_CLOCK", SettingKind::kChoice, "", "real|virtual"};
  // A list takes several words split by commas. A word with "=#" takes a number in the rule's own
  // range, here 0-1000; "adapters=1-8" carries its range in the word; "stored=2" stands for
  // itself, so "stored=3" is an unknown word and not a number out of range.
  const SettingRule gpu{"T_GPU", SettingKind::kList, "", "default|no-ex|lose-every=#|adapters=1-8|stored=2", 0, 1000};
  // The last argument makes the words match in either case, which is why "Yes,NO,yes" passes; a
  // repeated word is no error.
  const SettingRule box{"T_BOX", SettingKind::kList, "", "yes|no", 0, 0, nullptr, true};
  // For seconds the lower end is shut out and the upper end let in: 0 is refused, 0.5 and 60 pass,
  // 61 is above.
  const SettingRule idle{"T_IDLE", SettingKind::kSeconds, "", nullptr, 0, 60};
  // An output file need not exist yet, but the folder it goes into must: made.txt passes without
  // being there, none/made.txt does not.
  const SettingRule out{"T_OUT", SettingKind::kOutput, ""};
  // For an input file the range is its size in bytes, so the 11-byte script is one too many for a
  // limit of 10.
  const SettingRule in{"T_IN", SettingKind::kInput, "", nullptr, 0, 10};
  // Text has no form of its own to break, so a refusal here comes from the extra check. That check
  // would refuse an empty text, so the accepted "" shows that an empty value is passed before the
  // check has a say.
  const SettingRule text{"T_TEXT", SettingKind::kText, "", nullptr, 0, 0, odd_only};
  // The kind's rule and the extra check must both pass: "10" is a good count but even, and "x9"
  // ends in an odd digit but is no count.
  const SettingRule odd_count{"T_ODD", SettingKind::kCount, "", nullptr, 0, 99, odd_only};
  struct Case {
    const SettingRule* rule;
    std::string value;
    std::string why;  // empty: accepted
  };
  const Case cases[] = {
      {&frames, "600", ""},
      {&frames, "0", ""},
      {&frames, "", ""},  // empty: unset
      {&frames, "abc", "not a whole number"},
      {&frames, "300abc", "not a whole number"},
      {&frames, "3e2", "not a whole number"},
      {&frames, "-5", "not a whole number"},
      {&frames, "+5", "not a whole number"},
      {&frames, " 5", "not a whole number"},
      {&frames, "2147483648", "above 2147483647"},
      {&frames, "99999999999999999999", "not a whole number"},
      {&steps, "0", "below 1"},
      {&steps, "100000", ""},
      {&clock, "virtual", ""},
      {&clock, "Virtual", "not one of its words"},
      {&clock, "bogus", "not one of its words"},
      {&clock, "real,virtual", "not one of its words"},
      {&gpu, "default", ""},
      {&gpu, "no-ex,lose-every=3,adapters=8", ""},
      {&gpu, "lose-every=1000", ""},
      {&gpu, "stored=2", ""},
      {&gpu, "stored=3", "\"stored=3\" is not one of its words"},
      {&gpu, "lose-every=1001", "\"lose-every=1001\" is out of its range 0-1000"},
      {&gpu, "adapters=9", "\"adapters=9\" is out of its range 1-8"},
      {&gpu, "adapters=0", "\"adapters=0\" is out of its range 1-8"},
      {&gpu, "lose-every=x", "\"lose-every=x\" needs a whole number after the '='"},
      {&gpu, "lose-every", "\"lose-every\" is not one of its words"},
      {&gpu, "no-ex,,default", "an empty word"},
      {&gpu, "no-ex,", "an empty word"},
      {&gpu, "garbage", "\"garbage\" is not one of its words"},
      {&box, "Yes,NO,yes", ""},
      {&box, "yes,maybe", "\"maybe\" is not one of its words"},
      {&idle, "1", ""},
      {&idle, "0.5", ""},
      {&idle, "60", ""},
      {&idle, "0", "not above 0"},
      {&idle, "61", "above 60"},
      {&idle, "1e1", "not a number (digits, an optional fraction)"},
      {&idle, ".", "not a number (digits, an optional fraction)"},
      {&out, dir + "/made.txt", ""},
      {&out, dir, "names a folder"},
      {&out, dir + "/none/made.txt", "its folder " + dir + "/none cannot be found (No such file or directory)"},
      {&out, dir + "/script.txt/made.txt", "its folder " + dir + "/script.txt is not a folder"},
      {&in, dir + "/script.txt", "is 11 bytes, more than 10"},
      {&in, dir, "names a folder"},
      {&in, "/dev/zero", "is not a regular file"},
      {&in, dir + "/none.txt", "cannot be read (No such file or directory)"},
      {&text, "7", ""},
      {&text, "8", "not odd"},
      {&text, "", ""},  // empty: unset, for every kind
      {&odd_count, "9", ""},
      {&odd_count, "10", "not odd"},
      {&odd_count, "x9", "not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule->name) + "=" + c.value);
    // Starting with text in it shows that an accepted value empties the reason and does not leave
    // an old one standing.
    std::string why = "left over";
    EXPECT_EQ(plat::setting_value_ok(*c.rule, c.value.c_str(), &why), c.why.empty());
    EXPECT_EQ(why, c.why);
  }
  // rmdir removes only an empty folder, so the script has to go first.
  std::remove((dir + "/script.txt").c_str());
  rmdir(dir.c_str());
}

TEST(SettingRules, TheRefusalLineNamesTheSettingTheValueAndWhatItAccepts) {
  const SettingRule frames{"ZORVANE_FRAMES", SettingKind::kCount, "a frame count", nullptr, 0, 100};
  EXPECT_EQ(plat::setting_refusal(frames, "abc", "not a whole number"),
            "zorvane: setting ZORVANE_FRAMES=\"abc\": not a whole number; it accepts a frame count");
  // A value of 500 bytes is shown as its first 200 and its full length, so the refusal stays one
  // readable line.
  const std::string long_value(500, '7');
  const std::string line = plat::setting_refusal(frames, long_value.c_str(), "above 100");
  EXPECT_NE(line.find(std::string(200, '7') + "... (500 bytes)\": above 100"), std::string::npos) << line;
}

// What a refusal shows of outside text: printable characters as they
// stand, every control character and every byte that is no UTF-8
// character as an escape, a cut only between characters, a long word cut
// with its length, a NUL shown rather than ending the text.
TEST(SettingRules, TheRefusalShowsOutsideTextSafely) {
  const SettingRule frames{"ZORVANE_FRAMES", SettingKind::kCount, "a frame count", nullptr, 0, 100};
  EXPECT_EQ(plat::setting_refusal(frames, "a\nb\x1b[2J\t\x7f", "x"),
            "zorvane: setting ZORVANE_FRAMES=\"a\\nb\\x1B[2J\\t\\x7F\": x; it accepts a frame count")
      << "control characters never reach the terminal";
  struct Case {
    std::string text;
    // The longest run without a space that is shown whole, in bytes. The quotes count as part of
    // the word: a quote, 100 letters and a quote make 102 bytes, shown as the quote and 79
    // letters.
    size_t word_cap;
    // The longest text shown, in bytes. With a cap of 5, "abcd" and a 2-byte character would need
    // 6, so the cut falls after 4; "abc" and the same character fit exactly.
    size_t cap;
    std::string shown;
  };
  const std::string e_acute = "\xC3\xA9";  // 2 bytes
  const Case cases[] = {
      {"caf" + e_acute, 80, 200, "caf" + e_acute},
      // A cut that would split the 2-byte character falls before it.
      {"abcd" + e_acute + "f", 80, 5, "abcd... (7 bytes)"},
      {"abc" + e_acute + "f", 80, 5, "abc" + e_acute + "... (6 bytes)"},
      // Bytes that are no character: a lone continuation byte, a lead byte
      // without its continuation, an overlong form, a surrogate.
      {"a\x80" "b", 80, 200, "a\\x80b"},
      {"a\xC3", 80, 200, "a\\xC3"},
      {"\xC0\xAF", 80, 200, "\\xC0\\xAF"},
      {"\xED\xA0\x80", 80, 200, "\\xED\\xA0\\x80"},
      // C1 control characters, as UTF-8.
      {"a\xC2\x9B" "31m", 80, 200, "a\\u009B31m"},
      {std::string("a\0b", 3), 80, 200, "a\\x00b"},
      {"key has no command \"" + std::string(100, 'w') + "\"", 80, 400,
       "key has no command \"" + std::string(79, 'w') + "... (a word of 102 bytes)"},
      {std::string(90, 'x') + " y", 80, 400, std::string(80, 'x') + "... (a word of 90 bytes) y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The length is passed on its own because one text holds a NUL, and a plain C string would end
    // there after one byte.
    EXPECT_EQ(plat::shown_text(c.text.data(), c.text.size(), c.word_cap, c.cap), c.shown);
  }
  // A 3 MB word of an input script's refusal is shown as its first bytes.
  const std::string huge = "unknown target \"" + std::string(3u << 20, 'z') + "\"";
  // Here the long text is the reason and not the value, so both are shortened. The word is 3 x
  // 1048576 letters and two quotes, 3145730 bytes.
  const std::string refusal = plat::setting_refusal(frames, "/tmp/keys.txt", huge);
  EXPECT_LT(refusal.size(), 300u);
  EXPECT_NE(refusal.find("(a word of 3145730 bytes)"), std::string::npos) << refusal;
}

// The readers take a value as its rule does: a refused one is the fallback.
TEST(SettingRules, TheReadersParseThroughTheRules) {
  // A static's initialiser runs once in a process, so repeating the test does not enter the same
  // rules again.
  static const bool entered [[maybe_unused]] = [] {
    plat::setting_rule_add({"T_READ_COUNT", SettingKind::kCount, "", nullptr, 1, 50});
    plat::setting_rule_add({"T_READ_IDLE", SettingKind::kSeconds, "", nullptr, 0, 60});
    return true;
  }();
  struct Case {
    const char* value;
    long count;
  };
  // The fallback 9 differs from each accepted value, so it can only come from a refusal or an
  // unset setting. 51 gives 9 and is not pulled down to 50, and "7x" is not read as 7.
  const Case counts[] = {{"7", 7}, {"50", 50}, {"51", 9}, {"0", 9}, {"-5", 9}, {"7x", 9}, {"", 9}, {nullptr, 9}};
  for (const Case& c : counts) {
    plat::harness::setting_override("T_READ_COUNT", c.value);
    // A null pointer must not be streamed as text, so the unset case prints a word instead.
    EXPECT_EQ(plat::setting_int("T_READ_COUNT", 9), c.count) << (c.value != nullptr ? c.value : "unset");
  }
  plat::harness::setting_override("T_READ_COUNT", nullptr);
  plat::harness::setting_override("T_READ_IDLE", "0.5");
  EXPECT_DOUBLE_EQ(plat::setting_decimal("T_READ_IDLE", 60.0), 0.5);
  plat::harness::setting_override("T_READ_IDLE", "90");
  EXPECT_DOUBLE_EQ(plat::setting_decimal("T_READ_IDLE", 60.0), 60.0);
  // The rule stays entered for the rest of the process, so a "90" left here would make a later
  // start-up check fail.
  plat::harness::setting_override("T_READ_IDLE", nullptr);

  plat::harness::setting_override("T_LIST", "sm2,lose-every=5,adapters");
  std::string value = "old";
  // The item is found by the name before its '=', and the text after it is handed back.
  EXPECT_TRUE(plat::setting_item("T_LIST", "lose-every", &value));
  EXPECT_EQ(value, "5");
  // The value still holds "5" from the call before, so an empty result shows that a bare word
  // clears it.
  EXPECT_TRUE(plat::setting_item("T_LIST", "sm2", &value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(plat::setting_item("T_LIST", "adapters"));
  // Names are compared whole: "sm" does not find "sm2", nor "lose" "lose-every".
  EXPECT_FALSE(plat::setting_item("T_LIST", "sm"));
  EXPECT_FALSE(plat::setting_item("T_LIST", "lose"));
  plat::harness::setting_override("T_LIST", nullptr);
}

// The start-up check goes through every rule entered for a set setting;
// the first refused value prints its line and fails the check.
TEST(SettingRules, TheStartUpCheckStopsAtABadValue) {
  static const bool entered [[maybe_unused]] = [] {
    // T_CHECK_B gets two rules on purpose. 7 passes both, 8 is inside 0-9 but even, and 12 fails
    // both yet prints only the line of the rule entered first.
    plat::setting_rule_add({"T_CHECK_A", SettingKind::kChoice, "yes", "yes"});
    plat::setting_rule_add({"T_CHECK_B", SettingKind::kCount, "a count 0-9", nullptr, 0, 9});
    plat::setting_rule_add({"T_CHECK_B", SettingKind::kText, "an odd count", nullptr, 0, 0, odd_only});
    return true;
  }();
  plat::harness::setting_override("T_CHECK_A", "yes");
  plat::harness::setting_override("T_CHECK_B", "7");
  // Each capture has to be read back before the next one starts, since only one can be open at a
  // time.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(plat::settings_check());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  plat::harness::setting_override("T_CHECK_B", "8");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(plat::settings_check()) << "each rule of a setting must pass";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zorvane: setting T_CHECK_B=\"8\": not odd; it accepts an odd count\n");
  plat::harness::setting_override("T_CHECK_B", "12");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(plat::settings_check());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zorvane: setting T_CHECK_B=\"12\": above 9; it accepts a count 0-9\n");
  // Cleared because the rules stay entered, and a refused value such as this 12 would fail any
  // later check in the process.
  plat::harness::setting_override("T_CHECK_A", nullptr);
  plat::harness::setting_override("T_CHECK_B", nullptr);
}

}  // namespace
