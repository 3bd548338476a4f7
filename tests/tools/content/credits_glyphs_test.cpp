// The closing credits' glyphs in the generated archive: the rule passes on
// the set and names each character of a table the set cannot draw; a level
// holding the description gives the game a glyph for every character of
// the credits table, each with its model, its checked box and its shatter
// item; the letters of the whole script are laid out without a refusal; a
// shot along a lane meets a resting letter's box at its near face and the
// letter's pool flies the shatter item's dots.
#include "tools/content/credits_glyphs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/anim/anim.h"
#include "engine/anim/collision.h"
#include "engine/assets/handles.h"
#include "engine/core/arena.h"
#include "engine/fx/fx_pools.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "game/modes/template_shells.h"
#include "game/play/credits_close.h"
#include "game/play/play_view.h"
#include "game/play/song_play.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/database/adb_writer.h"

namespace {

TEST(CreditsGlyphsRule, EveryCharacterOfTheTableHasAGlyphAndAMissingOneIsNamed) {
  const content::ModelContentSet set = content::credits_glyph_models();
  std::string error;
  EXPECT_TRUE(content::check_credits_glyphs(set, kCreditsTable, kCreditsRows, &error)) << error;
  EXPECT_EQ(set.models.size(), 39u) << "38 glyphs and the shatter's dot";
  // Without the Q: its capital and its lower case are named; a character
  // outside the font is named too; a model without a dot is refused.
  content::ModelContentSet less = set;
  for (size_t i = 0; i < less.models.size(); ++i) {
    if (less.models[i].name == content::glyph_space('Q')) less.models.erase(less.models.begin() + static_cast<long>(i));
  }
  const CreditsRow rows[] = {{kCreditsKindName, "Quin q", 6}, {kCreditsKindName, "a!", 2}};
  error.clear();
  EXPECT_FALSE(content::check_credits_glyphs(less, rows, 2, &error));
  EXPECT_NE(error.find("character 'Q' has no glyph"), std::string::npos) << error;
  EXPECT_NE(error.find("character 'q' has no glyph"), std::string::npos) << error;
  EXPECT_NE(error.find("character '!' has no glyph"), std::string::npos) << error;
  EXPECT_EQ(error.find("character 'a'"), std::string::npos) << error;
  content::ModelContentSet empty = set;
  empty.models[0].groups[0].solids.clear();
  error.clear();
  EXPECT_FALSE(content::check_credits_glyphs(empty, kCreditsTable, kCreditsRows, &error));
  // The zero is drawn with the O; the space is no character.
  EXPECT_EQ(content::glyph_space('0'), content::glyph_space('O'));
  EXPECT_EQ(content::glyph_space(' '), 0u);
  EXPECT_EQ(u64{content::glyph_space('A')} << 32 | kCreditsGlyphKeyName, credits_glyph_key("A.ma"));
}

class CreditsGlyphsLevel : public dttest::DataTypes {
 protected:
  void install() override {
    anim_dtype_install();  // the shape lists' check at instantiation
    lanes_ = g_play.lane_count;
    g_play.lane_count = 5;
    play_view_defaults();
    game_setup_view_projection();
    saved_ = g_credits_letters;
  }
  void TearDown() override {
    g_credits_letters = saved_;
    g_play.lane_count = lanes_;
    dttest::DataTypes::TearDown();
  }
  u32 lanes_ = 0;
  CreditsLetters saved_{};
};

TEST_F(CreditsGlyphsLevel, TheGameFindsEveryGlyphLaysOutTheScriptAndShootsAGlyphsBox) {
  dttest::Level level;
  adbw::MaterialDesc material;
  material.kind = 7;
  level.table2(10, {0x4D41544C00000001ull}, {adbw::material(material)}, false, false, 16);
  const content::ModelContentSet set = content::credits_glyph_models();
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::credits_glyph_description(set)));
  ASSERT_TRUE(link(level));
  CreditsLetters& g = g_credits_letters;
  credits_glyphs_build();
  ASSERT_EQ(g.glyph_count, 38u);
  for (u32 i = 0; i < g.glyph_count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(g.glyphs[i].model, nullptr);
    ASSERT_NE(g.glyphs[i].shape, nullptr);
    EXPECT_EQ(g.glyphs[i].shape->check, kCollPassed);
    ASSERT_NE(g.glyphs[i].effect, nullptr);
    EXPECT_EQ(g.glyphs[i].effect_bytes, 32u + 20u * content::kGlyphShatterShells);
  }
  // Every character of the table maps to a glyph.
  for (const CreditsRow& r : kCreditsTable) {
    for (u32 k = 0; k < r.length; ++k) {
      if (r.text[k] == ' ') continue;
      const i32 m = credits_glyph_index(r.text[k]);
      ASSERT_GE(m, 0) << r.text;
      EXPECT_LT(g.map[m], g.glyph_count) << r.text[k];
    }
  }
  // The whole script: one letter for each character that is not a space,
  // a line end or the page mark.
  credits_script_build();
  u32 characters = 0;
  for (u32 k = 0; k < g.script_length; ++k) {
    const char c = g.script[k];
    characters += c != ' ' && c != '\n' && c != '\f' ? 1 : 0;
  }
  g.letters = nullptr;
  g.letter_count = 0;
  g.letter_capacity = 0;
  credits_letters_layout(5);
  EXPECT_EQ(g.letter_count, characters);
  EXPECT_EQ(g.letters_refused, 0u);
  // One A resting 10 units down lane 2, its bottom half a letter below the
  // lane's middle, as the layout places it: the shot meets its box's near
  // face, the A's outer columns (2 dots out and half a dot) at scale 0.65.
  const Vec4 lane = rend_layout_to_screen(0, Vec4{}, Vec4{2.0f, 2.0f, 0.0f, 0.0f});
  CreditLetter l{};
  l.rest[0] = l.position[0] = lane.x + 10.0f;
  l.rest[1] = l.position[1] = lane.y - 1.755f / 2.0f;
  l.key_count = 5;
  l.key_index = 2;
  l.keys[0] = {-1e30f, kCreditKeyWaiting};
  l.keys[1] = {1.0f, kCreditKeyInEase};
  l.keys[2] = {2.5f, kCreditKeyResting};
  l.keys[3] = {50.0f, kCreditKeyOutEase};
  l.keys[4] = {51.5f, kCreditKeyGone};
  l.hit_time = 1e30f;
  l.glyph = g.map['A' - kCreditsFirstCode];
  CreditLetter* laid = g.letters;
  const u32 count = g.letter_count;
  g.letters = &l;
  g.letter_count = 1;
  g_credits_close.time = 3.0f;
  const f32 range = g_play_view.depth_scale;
  ASSERT_GT(range, 0.0f);
  const f32 half = 2.0f * content::kGlyphPitch + content::kGlyphDot;
  EXPECT_NEAR(credits_shot(nullptr, 2), (10.0f - 0.65f * half) / range, 1e-3f);
  EXPECT_EQ(l.hit_time, 3.0f);
  // Lanes 1 and 3 pass above and below it.
  l.hit_time = 1e30f;
  EXPECT_EQ(credits_shot(nullptr, 1), 64.0f);
  EXPECT_EQ(credits_shot(nullptr, 3), 64.0f);
  // The letters' draw gives the pass-state word back.
  PassBytes* pass = gfx_get_pass_state();
  pass->pass_code = 0x0503;
  credits_letters_draw();
  EXPECT_EQ(pass->pass_code, 0x0503);
  EXPECT_EQ(g.drawn, 1u);
  g.letters = laid;
  g.letter_count = count;
  // The A's pool flies its shatter item's dots: the family's fragment.
  const u8* shells = template_shells(g.glyphs[l.glyph].effect, g.glyphs[l.glyph].effect_bytes);
  ASSERT_EQ(fx_shell_count(shells), content::kGlyphShatterShells);
  const u64 fragment = content::model_content_key(content::kGlyphFragment, content::kGlyphFamily);
  const ItemHandle h = asset_find_handle(&g_level_scope, static_cast<u32>(fragment), static_cast<u32>(fragment >> 32), 15);
  ASSERT_NE(h, 0u);
  for (u32 i = 0; i < content::kGlyphShatterShells; ++i) {
    EXPECT_EQ(static_cast<const void*>(fx_shell_model(shells, i)), asset_handle_item(h, 0, &g_level_scope)) << i;
  }
  EXPECT_NEAR(fx_shell_offset(shells).y, 3.5f * content::kGlyphPitch, 1e-6f);
}

}  // namespace
