// The mark-up compiler: exact record bytes for the tag grammar's cases,
// malformed tags shown as written, long runs split, the reading table
// stepping over every record, the perfect hashes found exhaustively, the
// arena's refusal, and a randomized rebuild of texts from their records.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/text/markup.h"
#include "engine/text/markup_words.h"
#include "engine/text/text.h"

namespace {

using Bytes = std::vector<u8>;

// Appends the value's bytes as they lie in memory, so expected records use the machine's own byte
// order, as the compiled ones do.
void markup_test_put(Bytes* b, const void* p, size_t n) {
  const u8* q = static_cast<const u8*>(p);
  b->insert(b->end(), q, q + n);
}
// A run is 8 bytes: code 63, a zero, a 16-bit length and a 32-bit offset into the source text. It
// refers to the characters and does not hold them.
Bytes markup_test_run(u16 length, u32 offset) {
  Bytes b = {63, 0};
  markup_test_put(&b, &length, 2);
  markup_test_put(&b, &offset, 4);
  return b;
}
// The shortest record. Small values share the last two bytes, low byte first: the blend value 792
// is stored as 24 and 3, since 3 x 256 + 24 = 792.
Bytes markup_test_rec4(u8 code, u8 form, u8 b2 = 0, u8 b3 = 0) { return {code, form, b2, b3}; }
// A 4-byte header, then 4 bytes for each value, so a size change takes 8 bytes and a colour 16.
Bytes markup_test_floats(u8 code, u8 form, std::initializer_list<f32> v) {
  Bytes b = {code, form, 0, 0};
  for (f32 f : v) markup_test_put(&b, &f, 4);
  return b;
}
// The kind tells how to read the value: 1 for a number written after "#", 0 for a name hash or a
// hexadecimal key. "#12" gives kind 1 and 12, while "#x" is no number and is hashed whole.
Bytes markup_test_name(u8 code, u8 form, u16 kind, u32 value) {
  Bytes b = {code, form};
  markup_test_put(&b, &kind, 2);
  markup_test_put(&b, &value, 4);
  return b;
}
// The 64-bit key starts at byte 8, after padding, which makes the record 16 bytes.
Bytes markup_test_image(u8 kind, u64 key) {
  Bytes b = {17, 3, kind, 0, 0, 0, 0, 0};
  markup_test_put(&b, &key, 8);
  return b;
}
Bytes markup_test_cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Returns a copy that outlives the arena scope. Null and a stream without records both come back
// empty, so tags that compile to nothing are compared with an empty list.
Bytes markup_test_compile(const std::string& text) {
  UpwardScope scope;
  u32 bytes = 0;
  const u8* r = text_markup_compile(text.data(), static_cast<u32>(text.size()), &bytes);
  if (r == nullptr) return {};
  // Each record form built above is a multiple of 4 bytes long, so an aligned start keeps all the
  // records that follow aligned.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 4, 0u);
  EXPECT_EQ(mem_up_mark(&g_arena), r + bytes) << "the cursor stays after the last record";
  return Bytes(r, r + bytes);
}

u32 markup_test_hash(const char* s) { return text_name_hash(s, std::strlen(s)); }

TEST(MarkupCompile, TagGrammarGivesExactRecords) {
  // The first name's hash loses its top bit and fills the high half of the key; the second name's
  // hash fills the low half.
  const u64 pair = (u64{markup_test_hash("ui") & 0x7FFFFFFFu} << 32) | markup_test_hash("arrow");
  struct Case {
    const char* text;
    // Runs point into the source, so a doubled bracket splits them. In "a<<b>>c" the first run is
    // "a<" at 0, the second bracket at 2 is skipped, and the next run is "b>" at 3.
    Bytes records;
  } cases[] = {
      {"a<<b>>c", markup_test_cat({markup_test_run(2, 0), markup_test_run(2, 3), markup_test_run(1, 6)})},
      {"</ font>", markup_test_run(8, 0)},
      {"< /font=x>", markup_test_run(10, 0)},
      {"< font = x >", markup_test_name(0, 3, 0, markup_test_hash("x"))},
      {"</font>", markup_test_rec4(0, 1)},
      {"<~size>", markup_test_rec4(33, 2)},
      {"<br~", markup_test_rec4(5, 10)},
      {"<br>x", markup_test_cat({markup_test_rec4(5, 10), markup_test_run(1, 4)})},
      {"<Br>", markup_test_run(4, 0)},
      {"<size+2>", markup_test_floats(33, 4, {2.0f})},
      {"<size=+2>", markup_test_run(9, 0)},
      {"<size*1.5>", markup_test_floats(33, 6, {1.5f})},
      {"<size/2>", markup_test_floats(33, 7, {2.0f})},
      {"<size-0.5>", markup_test_floats(33, 5, {0.5f})},
      {"<size>", markup_test_run(6, 0)},
      {"<color=1,1,0>", markup_test_floats(55, 3, {1, 1, 0})},
      {"<color=1,1>", markup_test_run(11, 0)},
      {"<color=0.5>", markup_test_floats(55, 3, {0.5f, 0.5f, 0.5f})},
      {"<color = 1 , 0 , 1 , >", markup_test_floats(55, 3, {1, 0, 1})},
      {"<color=1,,0>", markup_test_run(12, 0)},
      {"<bloom=2>", markup_test_run(9, 0)},
      {"<bloom=01>", markup_test_run(10, 0)},
      {"<bloom>", markup_test_rec4(15, 0)},
      {"<bloom=1>", markup_test_rec4(15, 3, 1)},
      {"<image=ui:arrow>", markup_test_image(0, pair)},
      {"<image=#7>", markup_test_image(1, 7)},
      {"<image=0x1F>", markup_test_image(0, 0x1F)},
      {"<icon=#12>", markup_test_name(28, 3, 1, 12)},
      {"<icon=#x>", markup_test_name(28, 3, 0, markup_test_hash("#x"))},
      {"<icon>", markup_test_run(6, 0)},
      {"<wrap=word>", markup_test_rec4(47, 3, 2, 0)},
      {"<wrap=words>", markup_test_run(12, 0)},
      {"<wrap>", markup_test_rec4(47, 0)},
      {"<blend=subtract>", markup_test_rec4(14, 3, 792 & 0xFF, 792 >> 8)},
      {"<blend=ad>", markup_test_run(10, 0)},
      {"<image_measure=texel>", markup_test_rec4(22, 3, 5, 0)},
      {"<image_rotate=90>", markup_test_floats(26, 3, {90.0f * 0.017453292f})},
      {"<image_uv=0,0.5,1,1>", markup_test_floats(25, 3, {0, 0.5f, 1, 1})},
      {"<image_uv=0,0.5,1>", markup_test_run(18, 0)},
      {"<shadow_offset=2>", markup_test_floats(42, 3, {2, 2})},
      {"<outline>", markup_test_rec4(43, 0)},
      {"<material=0xAB>", markup_test_name(29, 3, 0, 0xAB)},
      {"<nbsp><wb><hyp>",
       markup_test_cat({markup_test_rec4(38, 32), markup_test_rec4(39, 0), markup_test_rec4(45, 45)})},
      {"<center>", {}},
      {"<indent=anything><end>", {}},
      {"a<center>b", markup_test_cat({markup_test_run(1, 0), markup_test_run(1, 9)})},
      {"<image_measure>", markup_test_run(15, 0)},
      {"<image_measures>", markup_test_run(16, 0)},
      {"x>y", markup_test_run(3, 0)},
      {"<", markup_test_run(1, 0)},
      {"<size=2", markup_test_run(7, 0)},
      {"<x <br>", markup_test_cat({markup_test_run(3, 0), markup_test_rec4(5, 10)})},
  };
  // The second byte of a tag record is its form: 0 bare, 1 closing, 2 with "~", 3 for "=", then 4
  // to 7 for "+", "-", "*" and "/". The tags br, nbsp and hyp put a character code there instead:
  // 10, 32 and 45. A malformed tag yields a run over its own text.
  for (const Case& c : cases) EXPECT_EQ(markup_test_compile(c.text), c.records) << c.text;
}

TEST(MarkupCompile, LongRunsSplitAndTheArenaRefusesCleanly) {
  const std::string plain(70000, 'q');
  // A run's length is 16 bits, so it holds at most 65535 characters. The remaining 70000 - 65535 =
  // 4465 go into a second run that starts at offset 65535.
  EXPECT_EQ(markup_test_compile(plain), markup_test_cat({markup_test_run(65535, 0), markup_test_run(4465, 65535)}));
  u32 bytes = 1;
  EXPECT_EQ(text_markup_compile(plain.data(), 0, &bytes), nullptr);
  EXPECT_EQ(bytes, 0u);

  // An arena without room for the worst case: null, nothing written, the
  // cursor where it was, counted.
  MemoryArena small{};
  ASSERT_TRUE(mem_arena_create(&small, 4u << 20));
  const size_t room = mem_arena_free_bytes(&small);
  ASSERT_NE(mem_up_try(&small, room - 64, 4), nullptr);
  u8* const mark = mem_up_mark(&small);
  const u32 refused = g_markup_counts.refused;
  // The real output would be 16 bytes, one size record and one run, and would fit in what is left.
  // The refusal comes from the worst case for 13 characters, checked before anything is written.
  EXPECT_EQ(text_markup_compile("<size*2>hello", 13, &bytes, &small), nullptr);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(mem_up_mark(&small), mark);
  EXPECT_EQ(g_markup_counts.refused, refused + 1);
  EXPECT_NE(text_markup_compile("hi", 2, &bytes, &small), nullptr) << "a short text still fits";
  mem_arena_release(&small);
}

TEST(MarkupHashes, EveryWordIsFoundAndNoNeighbour) {
  // Besides the lower case letters and "_", this holds a capital and "{", the character right
  // after "z", to try inputs just outside the expected range.
  const std::string letters = "abcdefghijklmnopqrstuvwxyz_A{";
  auto neighbours = [&](const std::string& w, auto&& check) {
    // Runs one past the last letter so that insertion at the end is tried too; replacing and
    // dropping need an existing letter.
    for (size_t i = 0; i <= w.size(); ++i) {
      for (char c : letters) {
        std::string changed = w, inserted = w;
        if (i < w.size()) {
          changed[i] = c;
          if (changed != w) check(changed);
          std::string dropped = w;
          dropped.erase(i, 1);
          check(dropped);
        }
        inserted.insert(i, 1, c);
        check(inserted);
      }
    }
  };
  // One edit can turn a tag into another tag. Such neighbours are left out, because -1 would be
  // the wrong answer for them.
  auto is_tag = [](const std::string& s) {
    for (const char* t : kMarkupTagNames) {
      if (s == t) return true;
    }
    return false;
  };
  for (u32 i = 0; i < kMarkupTagCount; ++i) {
    const std::string w = kMarkupTagNames[i];
    // A tag's code is its position in kMarkupTagNames, so reordering that array changes the codes
    // written into records.
    EXPECT_EQ(text_markup_tag_code(w.data(), static_cast<u32>(w.size())), static_cast<i32>(i)) << w;
    neighbours(w, [&](const std::string& s) {
      if (!is_tag(s)) {
        EXPECT_EQ(text_markup_tag_code(s.data(), static_cast<u32>(s.size())), -1) << s;
      }
    });
  }
  // Does the same for a list of argument words, where the expected result is the value stored
  // beside the word and not its position.
  auto words = [&](const MarkupWord* list, u32 n, i32 (*find)(const char*, u32)) {
    for (u32 i = 0; i < n; ++i) {
      const std::string w = list[i].word;
      EXPECT_EQ(find(w.data(), static_cast<u32>(w.size())), list[i].value) << w;
      neighbours(w, [&](const std::string& s) {
        for (u32 k = 0; k < n; ++k) {
          if (s == list[k].word) return;
        }
        EXPECT_EQ(find(s.data(), static_cast<u32>(s.size())), -1) << s;
      });
    }
  };
  words(kMarkupBlendList, kMarkupBlendWords, text_markup_blend_value);
  words(kMarkupMeasureList, kMarkupMeasureWords, text_markup_measure_value);
  // 13 letters are a name's most; the 14th fails.
  EXPECT_EQ(markup_test_compile("<image_measure=x>"), markup_test_rec4(22, 3, 1, 0));
  // The whole tag, 18 characters, is shown as written.
  EXPECT_EQ(markup_test_compile("<image_measurex=x>"), markup_test_run(18, 0));
}

// Every record the compiler writes, stepped over by the reading table,
// ends exactly at the stream's end.
TEST(MarkupCompile, ReadingTableStepsOverEveryRecord) {
  std::string text;
  for (u32 i = 0; i < kMarkupTagCount; ++i) {
    // Not every tag accepts every form or argument. The rejected ones turn into runs, which the
    // walk below steps over as well.
    for (const char* form : {"", "/", "~"}) text += std::string("<") + form + kMarkupTagNames[i] + ">x";
    for (const char* arg : {"=1", "=1,2", "=1,2,3", "=1,2,3,4", "+1", "=word", "=#3", "=min", "=normal", "=a:b"}) {
      text += std::string("<") + kMarkupTagNames[i] + arg + ">y";
    }
  }
  const Bytes b = markup_test_compile(text);
  ASSERT_FALSE(b.empty());
  // One flag for each code from 0 to 63, the code of a run.
  std::vector<bool> seen(64, false);
  size_t at = 0;
  while (at < b.size()) {
    seen[b[at]] = true;
    at += text_markup_record_size(&b[at]);
  }
  // A wrong size for any record would send the walk into the middle of another, and it would be
  // unlikely to stop exactly here.
  EXPECT_EQ(at, b.size());
  // Guards against an empty success: if these tags had all been rejected, the walk would have met
  // nothing but runs.
  for (u32 code : {0u, 5u, 17u, 22u, 23u, 25u, 26u, 33u, 47u, 55u, 59u, 63u}) EXPECT_TRUE(seen[code]) << code;
}

// Random texts of runs and tags, valid and broken: the runs plus the source
// of every valid tag rebuild the input; every malformed tag shows as written.
TEST(MarkupCompile, RandomTextsRebuildFromRunsAndTags) {
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 rng(0xC0FFEE);
  const char* valid[] = {"<br>", "<size*2>", "</size>", "<color=1,0,0>", "<icon=#3>", "<wrap=char>", "<bloom>"};
  const char* broken[] = {"<Br>", "<size=+2>", "<color=1,1>", "</ font>", "<wrap=words>", "<x>", "<bloom=2>"};
  for (u32 round = 0; round < 200; ++round) {
    std::string text, expected;
    u32 tags = 0;
    for (u32 k = 0; k < 12; ++k) {
      switch (rng() % 3) {
        case 0: {
          // Plain pieces hold letters only, and each tag piece starts with "<" and ends with ">".
          // Joined pieces therefore never form a doubled bracket, which would show as one
          // character and upset the comparison.
          const std::string plain = std::string(1 + rng() % 5, static_cast<char>('a' + rng() % 26));
          text += plain;
          expected += plain;
          break;
        }
        case 1:
          // A valid tag is left out of the expected text and counted instead, since it must give
          // exactly one record.
          text += valid[rng() % 7];
          ++tags;
          break;
        default: {
          const char* b = broken[rng() % 7];
          text += b;
          expected += b;
        }
      }
    }
    const Bytes r = markup_test_compile(text);
    std::string shown;
    u32 records = 0;
    for (size_t at = 0; at < r.size(); at += text_markup_record_size(&r[at])) {
      if (r[at] == 63) {
        // The record stores the length before the offset, while append takes the offset first.
        shown.append(text, markup_u32(&r[at + 4]), markup_u16(&r[at + 2]));
      } else {
        ++records;
      }
    }
    // Comparing the joined text leaves open how the compiler divides it into runs.
    EXPECT_EQ(shown, expected) << text;
    EXPECT_EQ(records, tags) << text;
  }
}

TEST(MarkupHelpers, PairKeyFloatListAndStrip) {
  EXPECT_EQ(text_pair_key("abc", 3), markup_test_hash("abc"));
  // The split is at the first colon; later ones belong to the second name.
  EXPECT_EQ(text_pair_key("a:b:c", 5), (u64{markup_test_hash("a") & 0x7FFFFFFFu} << 32) | markup_test_hash("b:c"));
  f32 v[4] = {};
  // Spaces around values and one trailing comma are accepted, so this counts 3 values.
  EXPECT_EQ(text_parse_float_list("1, 2.5 ,3,", 10, v, 4), 3);
  EXPECT_FLOAT_EQ(v[1], 2.5f);
  // A third value does not fit in two places, and the whole list is refused rather than cut short.
  EXPECT_EQ(text_parse_float_list("1,2,3", 5, v, 2), -1);
  EXPECT_EQ(text_parse_float_list(",1", 2, v, 2), -1);
  EXPECT_EQ(text_parse_float_list("", 0, v, 2), -1);
  // Room for 16 characters and the terminating zero.
  char out[17];
  // Angle brackets and braces are dropped, but the tag's letters and slash stay and count towards
  // the 16.
  EXPECT_EQ(text_strip_markup16("<b>{Name}</b> and more text here", out), 16u);
  EXPECT_STREQ(out, "bName/b and more");
}

}  // namespace
