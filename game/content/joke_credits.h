#pragma once
// The opening's joke credits: the 47 made-up roles of the string table
// (rows named "Fake_President" and so on, their texts the roles) each with
// the made-up name that holds it, the mark-up block the opening rolls
// ("{Fake_President}" tokens that the string table's rows expand), its
// text style and column, and the block's laid-out height, which decides
// when the roll comes to rest.
//
// The roll stops 1.8 + 7080.5 / (1370 - 0.98 h) seconds after it starts,
// and act 6 begins 13.7 s into it and eases the opening's clock to rest
// about 0.2 s later; so the block is sized to a height h of about 792
// units in the font it is drawn in, which stops it in between. The string
// generator lays the block out with the baked font and the game's own
// layout and refuses a table whose block would stop elsewhere (rule
// "joke-block", tools/strings).
#include "engine/core/types.h"
#include "engine/text/text_style.h"

struct JokeRole {
  const char* key;   // the token's name, a string-table row's ("Fake_" and the role)
  const char* name;  // who holds it (made up)
  bool shares_line = false;  // drawn on the line of the role before it
};

constexpr u32 kJokeRoles = 47;
extern const JokeRole kJokeRoleTable[kJokeRoles];
// The role lines: six lines hold two roles each.
constexpr u32 kJokeLines = 41;

// The block's text: font slot 2 at size 16, lines centred in an 800-unit
// column and wrapped at words, with the text defaults' colours and shadow
// offsets and the shadow on.
constexpr f32 kJokeTextSize = 16.0f;
constexpr f32 kJokeColumnWidth = 800.0f;
TextStyle joke_block_style();

// The height the block lays out to, for when no font is loaded to lay it
// out in. Slot 2's font snaps its sizes to its steps: size 16 draws from
// the 12 step and the heading's 48 from the 48 step, and a line is 11 /
// 7.5 of the size drawn. The rule above holds this figure to the real
// layout.
constexpr f32 kJokeLineRatio = 11.0f / 7.5f;
constexpr f32 kJokeLineHeight = 12.0f * kJokeLineRatio;
constexpr f32 kJokeHeadingHeight = 48.0f * kJokeLineRatio;
constexpr u32 kJokeMarkupBytes = 4096;

// The block's mark-up with its role tokens: "<size*3>" the heading, then
// the role lines, a role "<color=1,1,0>{Fake_...}</color>  name" and two
// on the lines that hold two. Returns the length written without the NUL,
// 0 when `capacity` is too small (nothing usable written).
u32 joke_block_markup(char* out, u32 capacity);
// The text of a role token's name (without braces), or null.
using JokeRoleText = const char* (*)(const char* name, u32 length);
// The mark-up with every "{Fake_...}" token of the table replaced by its
// role's text (`role_text`); an unknown token, or one without a text, stays
// as written. Returns the length, 0 when it does not fit.
u32 joke_block_expand(const char* markup, JokeRoleText role_text, char* out, u32 capacity, u32* tokens_resolved);
// The entry of a token's name (without braces), or null.
const JokeRole* joke_role_find(const char* name, u32 length);
// The estimated laid-out height h of `lines` role lines under the heading.
f32 joke_block_height(u32 lines = kJokeLines);
// An expanded block (no tokens left) laid out in the block's style and
// column with the font loaded in slot 2, the arena given back: its lines
// and height, both 0 when nothing could be laid out (no font, or no room).
struct JokeLayout {
  u32 lines;
  f32 height;
};
JokeLayout joke_block_lay_out(const char* text, u32 length);
// When the roll comes to rest for a block of height h: the scroll's speed
// 100 - (m)(1370 - 0.98 h) x 0.014123296 reaches 0 at m = 7080.5 / (1370 -
// 0.98 h) after 1.8 s. A block of 0.98 h >= 1370 never stops (+1e30).
f32 joke_block_stop_time(f32 h);
// When the block should come to rest: after act 6 starts 13.7 s into the
// roll (else the block would sink back while act 5 still runs) and no later
// than act 6 has eased the opening's clock to rest (13.91 s into the roll
// in the opening run), where a later stop would leave it moving.
constexpr f32 kJokeRollStop = 13.8f;
constexpr f32 kJokeRollStopSlack = 0.1f;
