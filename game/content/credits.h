#pragma once
// The credits table: our own placeholder credits (made-up names under
// generic role headings), which the closing credits spell out as letters
// and the credits roll scrolls as mark-up text; and the mark-up writer.
#include "engine/core/types.h"

constexpr u32 kCreditsKindTitle = 0;
constexpr u32 kCreditsKindHeading = 1;
constexpr u32 kCreditsKindName = 2;
constexpr u32 kCreditsKindSectionEnd = 3;
constexpr u32 kCreditsKindPageMark = 4;
struct CreditsRow {
  u32 kind;
  const char* text;
  u32 length;
};
constexpr u32 kCreditsRows = 107;
extern const CreditsRow kCreditsTable[kCreditsRows];
// The room the letter script and the mark-up text each have.
constexpr u32 kCreditsTextBytes = 3000;

// The mark-up text of a table into `out` (capacity bytes, terminated):
// a title "<size*3>" text "</size>" and a line end, a heading a blank line
// then "<color=1,1,0>" text "</color>" and a line end, a name its text and
// a line end; section ends and page marks write nothing. A row that does
// not fit whole is left out and counted in *dropped. The length without
// the zero.
u32 credits_markup_write(const CreditsRow* rows, u32 count, char* out, u32 capacity, u32* dropped);

// ---- Glyphs of the closing credits ------------------------------------------------------------

// The letters map character codes 40 to 126 (map index = code - 40) to
// glyph models named "A.ma" and the like; the lower-case letters (map
// indices 57 to 82) have none of their own and take their capital's.
constexpr u32 kCreditsMapCodes = 87;
constexpr u32 kCreditsFirstCode = 40;
// A glyph's asset key is {kCreditsGlyphKeyName, the hash of its model
// name}: the hash is the key space of its model link, shape link and
// shatter item.
constexpr u32 kCreditsGlyphKeyName = 902122058u;

// The model name of map index i into `out` (32 bytes); false for a
// lower-case letter or an index past the map.
bool credits_glyph_name(u32 i, char* out);
// The key space of a glyph's model name.
u32 credits_glyph_hash(const char* name);
// The map index a character of the table is drawn with: its capital, the
// digit zero as the letter O; -1 for the space and for a code outside the
// map.
i32 credits_glyph_index(char c);
