/*
 * Pins down two text helpers by their edges: an integer parser bounded by an end pointer, and a
 * printf into a fixed buffer. The parser is judged by three things together: the value, how far
 * the returned pointer moved, and whether a refusal left the output alone. The formatter takes a
 * va_list, so its test goes through a small variadic wrapper.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "engine/ui/text.h"

namespace {

TEST(TextParseInt, SignedDecimalAndHexadecimalPrefixes) {
  struct Case {
    const char* text;
    bool ok;
    i32 value;
    size_t used;  // bytes consumed
  };
  const Case cases[] = {
      {"", false, 0, 0},          {"-", false, 0, 0},     {"x1", false, 0, 0},       {"-12ab", true, -12, 3},
      {"0x1F ", true, 31, 4},     {"0X1f", true, 31, 4},  {"0x", false, 0, 0},        {"-0xg", false, 0, 0},
      {"007", true, 7, 3},        {"0", true, 0, 1},      {"-2147483648", true, INT32_MIN, 11},
      // Values outside the signed 32 bits are refused, never wrapped.
      {"2147483647", true, INT32_MAX, 10},
      {"2147483648", false, 0, 0},
      {"-2147483649", false, 0, 0},
      {"4294967396", false, 0, 0},
      {"4294967297 ", false, 0, 0},
      {"99999999999999999999999", false, 0, 0},
      {"00000000000000000000042", true, 42, 23},
      {"0x7FFFFFFF", true, INT32_MAX, 10},
      {"-0x80000000", true, INT32_MIN, 11},
      {"0x80000000", false, 0, 0},
      {"0x100000064", false, 0, 0},
  };
  for (const Case& c : cases) {
    // No row expects 12345, so finding it after a refusal proves the parser did not write.
    i32 value = 12345;
    const char* end = c.text + std::strlen(c.text);
    const char* after = text_parse_int(c.text, end, &value);
    if (!c.ok) {
      EXPECT_EQ(after, nullptr) << '"' << c.text << '"';
      EXPECT_EQ(value, 12345) << "written on failure: " << c.text;
      continue;
    }
    // Stops here on null, since the pointer subtraction below needs a real result.
    ASSERT_NE(after, nullptr) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(after - c.text), c.used) << c.text;
  }
}

TEST(TextParseInt, NeverReadsPastTheRange) {
  const char text[] = "123456";
  i32 value = 0;
  EXPECT_EQ(text_parse_int(text, text + 3, &value), text + 3);
  EXPECT_EQ(value, 123);
  const char hex[] = "0x";  // the x lies outside a range of one byte
  // A lone "0" is a complete number, while the full "0x" is refused in the table above.
  EXPECT_EQ(text_parse_int(hex, hex + 1, &value), hex + 1);
  EXPECT_EQ(value, 0);
}

// GCC takes the attribute on a declaration, not on a definition, hence the separate line. Argument
// 3 is the format and the checked values start at 4.
int format(char* out, u32 size, const char* f, ...) __attribute__((format(printf, 3, 4)));
int format(char* out, u32 size, const char* f, ...) {
  va_list args;
  va_start(args, f);
  const int n = text_vsnprintf(out, size, f, args);
  va_end(args);
  return n;
}

TEST(TextVsnprintf, CutsAtTheCapacityAndReportsIt) {
  char out[8];
  std::memset(out, 'z', sizeof(out));
  // Seven characters and the terminator fill the eight bytes exactly, the longest text that fits.
  EXPECT_EQ(format(out, sizeof(out), "%dx%d", 640, 480), 7);
  EXPECT_STREQ(out, "640x480");
  EXPECT_EQ(format(out, sizeof(out), "%dx%d", 1920, 1080), -1);
  EXPECT_STREQ(out, "1920x10");
  char guard[4] = {'a', 'b', 'c', 'd'};
  // Capacity 2 leaves room for one character and the terminator, so 'c' and 'd' must survive.
  EXPECT_EQ(format(guard, 2, "%s", "xyz"), -1);
  EXPECT_EQ(std::string(guard, 4), std::string("x\0cd", 4));  // nothing past the capacity
}

}  // namespace
