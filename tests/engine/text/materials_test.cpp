// The text material table: the built-in entries by number and by name
// hash, the stand-in default drawer, reset and re-seeding.
#include <gtest/gtest.h>

#include "engine/text/materials.h"
#include "engine/text/text.h"

namespace {

u32 g_materials_test_drawn = 0;
void materials_test_draw(const TextImageContext*, const f32*, u32, i32, f32, f32) { ++g_materials_test_drawn; }

u32 materials_test_linked() {
  u32 n = 0;
  for (u32 b = 0; b < kMaterialBuckets; ++b) n += text_material_chain_length(b);
  return n;
}

TEST(Materials, BuiltInEntriesAreFoundByNumberAndHash) {
  const u32 sizes[3] = {3, 16, 32};
  text_pools_init(sizes);
  text_pools_reset();
  text_material_default_set(materials_test_draw);
  text_glyph_cache_seed();
  EXPECT_EQ(materials_test_linked(), 2u);
  EXPECT_EQ(text_material_find(1, true), &materials_test_draw);
  EXPECT_EQ(text_material_find(kMaterialDefaultHash, false), &materials_test_draw);
  EXPECT_EQ(text_material_find(2, true), &text_image_draw_none);
  EXPECT_EQ(text_material_find(kMaterialNoneHash, false), &text_image_draw_none);
  EXPECT_EQ(text_material_entry(kMaterialNoneHash, false)->name_hash, kMaterialNoneHash);
  // Number 0, the pool and past the table name nothing; so do unknown names
  // and a hash sharing entry 1's bucket.
  for (u32 n : {0u, 3u, 18u, 19u, 1000u}) EXPECT_EQ(text_material_find(n, true), nullptr) << n;
  const u32 same_bucket = kMaterialDefaultHash ^ (1u << 5);
  ASSERT_EQ(text_material_bucket(same_bucket), text_material_bucket(kMaterialDefaultHash));
  for (u32 h : {0u, 0x12345678u, same_bucket}) {
    EXPECT_EQ(text_material_find(h, false), nullptr) << h;
  }

  // Reset empties every bucket; seeding again restores both entries once.
  text_pools_reset();
  EXPECT_EQ(materials_test_linked(), 0u);
  EXPECT_EQ(text_material_find(1, true), nullptr);
  EXPECT_EQ(text_material_find(kMaterialDefaultHash, false), nullptr);
  text_material_default_set(nullptr);
  text_glyph_cache_seed();
  text_glyph_cache_seed();
  EXPECT_EQ(materials_test_linked(), 2u);
  const u32 before = g_text_material_counts.unbuilt_draws;
  text_material_find(1, true)(nullptr, nullptr, 0, 0, 0.0f, 0.0f);
  EXPECT_EQ(g_text_material_counts.unbuilt_draws, before + 1) << "the stand-in counts its calls";
  EXPECT_EQ(g_materials_test_drawn, 0u);
}

}  // namespace
