/*
 * Checks the text module's low-level helpers: number parsing, bounded formatting, byte comparison,
 * hashing, digit writers and a random range. Parsing tests run tables of cases through one loop,
 * starting the output at a value that a failed parse must leave in place, so both the result and
 * the absence of a write are verified. Lengths and end pointers are often shorter than the literal
 * behind them, which shows that a helper stops at its range and not at the NUL. No test depends on
 * another having run.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "engine/text/text.h"

namespace {

TEST(TextParseInt, SignedDecimalAndHexadecimalPrefixes) {
  struct Case {
    const char* text;
    bool ok;
    i32 value;
    size_t used;  // bytes consumed
  };
  // A sign or a bare "0x" without a digit is a failure, not a zero. The used count includes the
  // sign, prefix and leading zeros: "-0x80000000" takes 1 + 2 + 8 = 11 bytes.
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
    i32 value = 12345;
    const char* end = c.text + std::strlen(c.text);
    const char* after = text_parse_int(c.text, end, &value);
    if (!c.ok) {
      EXPECT_EQ(after, nullptr) << '"' << c.text << '"';
      EXPECT_EQ(value, 12345) << "written on failure: " << c.text;
      // A failed parse returns null, so the pointer subtraction below must not be reached.
      continue;
    }
    ASSERT_NE(after, nullptr) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(after - c.text), c.used) << c.text;
  }
}

TEST(TextParseInt, NeverReadsPastTheRange) {
  const char text[] = "123456";
  i32 value = 0;
  // The digits go on in memory after the end pointer; reading one more would give 1234.
  EXPECT_EQ(text_parse_int(text, text + 3, &value), text + 3);
  EXPECT_EQ(value, 123);
  const char hex[] = "0x";  // the x lies outside a range of one byte
  EXPECT_EQ(text_parse_int(hex, hex + 1, &value), hex + 1);
  EXPECT_EQ(value, 0);
}

// Declared apart from the definition because GCC does not take the attribute after the declarator
// of a definition. It has the compiler check the arguments from the fourth on against the format
// in the third.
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
  // Filled with a non-zero byte so that a terminator found later was written by the call.
  std::memset(out, 'z', sizeof(out));
  // Seven characters and the NUL fill the eight bytes exactly, which still counts as a fit; the
  // nine characters of "1920x1080" do not, so seven are kept and -1 is returned.
  EXPECT_EQ(format(out, sizeof(out), "%dx%d", 640, 480), 7);
  EXPECT_STREQ(out, "640x480");
  EXPECT_EQ(format(out, sizeof(out), "%dx%d", 1920, 1080), -1);
  EXPECT_STREQ(out, "1920x10");
  char guard[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(format(guard, 2, "%s", "xyz"), -1);
  EXPECT_EQ(std::string(guard, 4), std::string("x\0cd", 4));  // nothing past the capacity
}

}  // namespace

// ---- String and number helpers --------------------------------------------------------------

namespace {

TEST(TextHelpers, BytesHashAndBraceSearchStayInTheirRange) {
  EXPECT_TRUE(text_bytes_equal("abc", "abd", 2));
  EXPECT_FALSE(text_bytes_equal("abc", "abd", 3));
  EXPECT_TRUE(text_bytes_equal(nullptr, nullptr, 0));
  const char braces[] = "ab}{";
  EXPECT_EQ(text_find_brace(braces, 2), nullptr);
  EXPECT_EQ(text_find_brace(braces, 4), braces + 2);
  EXPECT_EQ(text_name_hash("", 0), 0u);
  // 0xE9 is 233 unsigned and 233 - 256 = -23 signed; reading bytes as unsigned would change the
  // hash of every name with a byte above 0x7F.
  EXPECT_EQ(static_cast<i32>(text_name_hash("\xE9", 1)), -23) << "bytes count as signed";
  EXPECT_EQ(text_name_hash("ab", 2), 97u * 33u + 98u);
  EXPECT_EQ(text_name_hash("abX", 2), text_name_hash("ab", 2));
}

TEST(TextHelpers, ParsersWriteOnlyOnSuccess) {
  struct Case {
    const char* text;
    u32 length;  // of the range given
    int parser;  // 0 dec exact, 1 hex exact, 2 dec prefix, 3 hex prefix, 4 dec64, 5 hex64
    bool ok;
    u64 value;
    u32 used;  // prefix parsers: bytes read
  };
  // Exact parsers need the whole range to be digits, so "12a" passes only with length 2, and the
  // hex one takes no "0x". The 32-bit decimal parser wraps, unlike text_parse_int, which refuses
  // such values.
  const Case cases[] = {
      {"", 0, 0, false, 0, 0},
      {"12a", 3, 0, false, 0, 0},
      {"12a", 2, 0, true, 12, 0},
      {"4294967296", 10, 0, true, 0, 0},  // wraps at 32 bits
      {"fF09", 4, 1, true, 0xFF09, 0},
      {"0xff", 4, 1, false, 0, 0},
      {"g", 1, 1, false, 0, 0},
      {"123abc", 6, 2, true, 123, 3},
      {"x1", 2, 2, false, 0, 0},
      {"", 0, 2, false, 0, 0},
      {"abz", 3, 3, true, 0xAB, 2},
      {"z", 1, 3, false, 0, 0},
      {"18446744073709551615", 20, 4, true, 18446744073709551615ull, 0},
      {"123456789abcdef0", 16, 5, true, 0x123456789abcdef0ull, 0},
      {"12 ", 3, 5, false, 0, 0},
  };
  for (const Case& c : cases) {
    u32 v32 = 777;
    u64 v64 = 777;
    bool ok = false;
    const char* after = nullptr;
    switch (c.parser) {
      case 0: ok = text_parse_dec_exact(c.text, c.length, &v32); break;
      case 1: ok = text_parse_hex_exact(c.text, c.length, &v32); break;
      // The end pointer is kept for the used check below; the exact parsers leave it null and skip
      // that check.
      case 2: ok = (after = text_parse_dec_prefix(c.text, c.text + c.length, &v32)) != nullptr; break;
      case 3: ok = (after = text_parse_hex_prefix(c.text, c.text + c.length, &v32)) != nullptr; break;
      case 4: ok = text_parse_dec64_exact(c.text, c.length, &v64); break;
      default: ok = text_parse_hex64_exact(c.text, c.length, &v64); break;
    }
    const u64 got = c.parser >= 4 ? v64 : v32;
    EXPECT_EQ(ok, c.ok) << c.parser << " \"" << c.text << '"';
    EXPECT_EQ(got, c.ok ? c.value : 777u) << c.parser << " \"" << c.text << '"';
    if (ok && after != nullptr) {
      EXPECT_EQ(static_cast<u32>(after - c.text), c.used) << c.text;
    }
  }
}

TEST(TextHelpers, FloatGrammar) {
  struct Case {
    const char* text;
    bool ok;
    f32 value;
  };
  // At most nine fraction digits are read, so an "x" after the ninth goes unnoticed while one
  // after the eighth is refused. Whole numbers pass at 268435456 and fail one above it.
  const Case cases[] = {
      {"1.", true, 1.0f},         {".5", true, 0.5f},           {"-0.25", true, -0.25f},
      {"1.2.3", false, 0},        {"", false, 0},               {"-", false, 0},
      {"1e5", false, 0},          {"268435456", true, 268435456.0f},
      {"268435457", false, 0},    {"0.1234567891", true, 0.123456789f},  // the tenth digit is not read
      {"0.123456789x", true, 0.123456789f},
      {"0.12345678x", false, 0},  {"7", true, 7.0f},
  };
  for (const Case& c : cases) {
    f32 v = 99.0f;
    EXPECT_EQ(text_parse_float(c.text, std::strlen(c.text), &v), c.ok) << c.text;
    EXPECT_FLOAT_EQ(v, c.ok ? c.value : 99.0f) << c.text;
  }
}

TEST(TextHelpers, WritersAndTheBoundedFormat) {
  char buffer[16];
  // The writer is given the end of the space and the digits finish just before it, without a NUL.
  // Ten digits in sixteen bytes therefore start at buffer + 6.
  EXPECT_EQ(text_utoa(0, buffer + 16), 1u);
  EXPECT_EQ(buffer[15], '0');
  EXPECT_EQ(text_utoa(4294967295u, buffer + 16), 10u);
  EXPECT_EQ(std::string(buffer + 6, 10), "4294967295");
  char hex[11];
  text_hex32(0xABC, hex);
  EXPECT_STREQ(hex, "0x00000abc");
  char path[kTextFormat260];
  EXPECT_EQ(text_format260(path, "%s/%d", "save", 7), 6);
  EXPECT_STREQ(path, "save/7");
  const std::string long_text(300, 'x');
  EXPECT_EQ(text_format260(path, "%s", long_text.c_str()), -1);
  EXPECT_EQ(std::strlen(path), kTextFormat260 - 1);
}

// Four words give four lanes; the cursor moves three, so the fourth word
// is the next call's first.
TEST(TextHelpers, RandomRangeReusesItsFourthWord) {
  // Each word acts as a fraction of 2^32 between lo and hi: 0x40000000 is 0.25, giving -1 + 0.25 *
  // 2 = -0.5 in the third lane. Seven words are needed because the second call starts at index 3
  // and takes four.
  const u32 words[7] = {0, 0x80000000u, 0x40000000u, 0xC0000000u, 0x20000000u, 0, 0};
  const u32* cursor = words;
  const TextVec4 lo = {{0, 10, -1, 100}};
  const TextVec4 hi = {{1, 20, 1, 200}};
  const TextVec4 a = ui_rand_range(&cursor, lo, hi);
  EXPECT_EQ(cursor, words + 3);
  EXPECT_FLOAT_EQ(a.v[0], 0.0f);
  EXPECT_FLOAT_EQ(a.v[1], 15.0f);
  EXPECT_FLOAT_EQ(a.v[2], -0.5f);
  EXPECT_FLOAT_EQ(a.v[3], 175.0f);
  const TextVec4 b = ui_rand_range(&cursor, lo, hi);
  EXPECT_FLOAT_EQ(b.v[0], 0.75f) << "the fourth word again";
  EXPECT_FLOAT_EQ(b.v[1], 11.25f);
  EXPECT_EQ(cursor, words + 6);
}

}  // namespace
