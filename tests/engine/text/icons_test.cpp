// The text icon table: numbers name only records in use between 1 and 328,
// names find records through circular chains, and emptying the table
// forgets every record.
#include <gtest/gtest.h>

#include "engine/text/icons.h"

namespace {

void put(u32 n, u32 hash, u32 slot) {
  IconRecord* r = text_icon_record(n);
  ASSERT_NE(r, nullptr);
  r->name_hash = hash;
  r->slot = slot;
  text_icon_link_head(n);
}

TEST(IconTable, NumbersAndNamesFindOnlyRecordsInUse) {
  text_cache_init();
  put(1, 0x1234, 5);
  put(200, 0xABCD, 206);
  // A hash of the same bucket as 0x1234: 0x1234 ^ (1 << 10) ^ (1 << 0)
  // keeps h ^ h >> 10 ^ h >> 20 in the same bucket.
  const u32 twin = 0x1234u ^ (1u << 10) ^ 1u;
  ASSERT_EQ(text_icon_bucket(twin), text_icon_bucket(0x1234));
  put(2, twin, 6);
  EXPECT_EQ(text_icon_get(0), nullptr) << "number 0 is never an icon";
  EXPECT_EQ(text_icon_get(1)->slot, 5u);
  EXPECT_EQ(text_icon_get(200)->slot, 206u);
  EXPECT_EQ(text_icon_get(201), nullptr) << "an empty pool record";
  EXPECT_EQ(text_icon_get(328), nullptr);
  EXPECT_EQ(text_icon_get(329), nullptr) << "past the table";
  EXPECT_EQ(text_icon_find(0x1234), text_icon_get(1));
  EXPECT_EQ(text_icon_find(twin), text_icon_get(2));
  EXPECT_EQ(text_icon_find(0xABCD), text_icon_get(200));
  EXPECT_EQ(text_icon_find(0x9999), nullptr);
  // Linking a record again moves it to the head of its chain once.
  put(1, 0x1234, 7);
  EXPECT_EQ(text_icon_find(0x1234)->slot, 7u);
  EXPECT_EQ(text_icon_find(twin), text_icon_get(2));
  // A record renamed into another bucket leaves the old chain.
  put(2, 0x777, 8);
  EXPECT_EQ(text_icon_find(twin), nullptr);
  EXPECT_EQ(text_icon_find(0x777)->slot, 8u);
  EXPECT_EQ(text_icon_find(0x1234)->slot, 7u);

  text_cache_reset();
  EXPECT_EQ(text_icon_get(1), nullptr);
  EXPECT_EQ(text_icon_find(0x1234), nullptr);
  EXPECT_EQ(text_icon_find(0x777), nullptr);
}

}  // namespace
