#pragma once
// The closing credits' glyphs in the generated archive, as a description
// for the database writer: one model per character the letters draw
// (A-Z, 1-9, "(", ")" and "~"; the game draws the digit zero with the O),
// each built from the turntable display's 5 x 7 dot font as one box per
// lit dot, with the glyph's items in the key space of its model name's
// hash (game/content/credits.h, `credits_glyph_hash`):
//
// - the model link (type 44) keyed {kCreditsGlyphKeyName, space} to the
//   model {space, kGlyphFamily};
// - a box solid (type 22) round the glyph's dots under a shape list of its
//   own (type 23) and the space's shape link (type 40), which the shots
//   meet;
// - the shatter item (type 24) keyed {the effect word, space}: shells of
//   one dot each (the family's fragment model) flung out from the glyph's
//   middle.
//
// Model units: the dots stand kGlyphPitch apart, the glyph's bottom row on
// y = 0 and its middle column on x = 0, so the letter the game scales by
// 0.65 rests 1.755 tall on its line.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/content/credits.h"
#include "tools/content/collision_content.h"
#include "tools/content/model_content.h"

namespace content {

constexpr uint32_t kGlyphFamily = 0x474C5946u;      // "GLYF"
constexpr uint32_t kGlyphFragment = 0x46524147u;    // "FRAG": the shatter's dot
constexpr uint32_t kGlyphEffectWord = 0xFA9A1E49u;  // a key space's effect item
constexpr uint32_t kGlyphShapesWord = 0x47534C00u;  // the shape list under a glyph's space
constexpr uint32_t kGlyphMeshWord = 0x47534D00u;    // its box solid
constexpr float kGlyphPitch = 2.7f / 7.0f;
constexpr float kGlyphDot = 0.17f;    // a dot box's half-extent across
constexpr float kGlyphDepth = 0.2f;   // and in depth
constexpr uint32_t kGlyphShatterShells = 8;

// One glyph: its character and the font's seven rows, bit 4 the left
// column.
struct GlyphDots {
  char c;
  std::array<uint8_t, 7> rows;
};
// The 38 glyphs in the order they are written.
extern const GlyphDots kGlyphDots[38];

// The key space of a character's glyph (its model name's hash); 0 for a
// character the map has no name for.
uint32_t glyph_space(char c);

// The glyphs' models and the fragment, coloured, over the game's triangle
// material.
ModelContentSet credits_glyph_models();
// Each glyph's box solid in its own key space.
std::vector<CollisionContent> credits_glyph_shapes();

// Rule "credits glyphs": false (with the failures) when the writer's checks
// fail, a glyph has no dot, its box misses the middle of its height (the
// line a shot along its lane flies), or a character of `rows` (the
// credits table) is drawn with no glyph of `set`.
bool check_credits_glyphs(const ModelContentSet& set, const CreditsRow* rows, uint32_t count, std::string* error);

// The description's lines: the models, the model links, the solids with
// their shape lists and links, and the shatter items.
std::string credits_glyph_description(const ModelContentSet& set);

}  // namespace content
