#pragma once
// The opening's joke credits: the 47 made-up roles of the string table
// (rows named "Fake_President" and so on, their texts the roles) each with
// the made-up name that holds it, the mark-up block the opening rolls
// ("{Fake_President}" tokens that the string table's rows expand), and the
// block's laid-out height, which decides when the roll comes to rest.
#include "engine/core/types.h"

struct JokeRole {
  const char* key;   // the token's name, a string-table row's ("Fake_" and the role)
  const char* name;  // who holds it (made up)
};

constexpr u32 kJokeRoles = 47;
extern const JokeRole kJokeRoleTable[kJokeRoles];

// Layout of the block at text size 16: the heading at three times the size
// with a gap, then one line a role.
constexpr f32 kJokeTextSize = 16.0f;
constexpr f32 kJokeHeadingHeight = 3.0f * kJokeTextSize + 6.0f;
constexpr f32 kJokeLineHeight = kJokeTextSize;
constexpr u32 kJokeMarkupBytes = 4096;

// The block's mark-up with its role tokens: "<size*3>" the heading, then a
// line a role "<color=1,1,0>{Fake_...}</color>  name". Returns the length
// written without the NUL, 0 when `capacity` is too small (nothing
// usable written).
u32 joke_block_markup(char* out, u32 capacity);
// The text of a role token's name (without braces), or null.
using JokeRoleText = const char* (*)(const char* name, u32 length);
// The mark-up with every "{Fake_...}" token of the table replaced by its
// role's text (`role_text`); an unknown token, or one without a text, stays
// as written. Returns the length, 0 when it does not fit.
u32 joke_block_expand(const char* markup, JokeRoleText role_text, char* out, u32 capacity, u32* tokens_resolved);
// The entry of a token's name (without braces), or null.
const JokeRole* joke_role_find(const char* name, u32 length);
// The laid-out height h of `lines` role lines under the heading.
f32 joke_block_height(u32 lines = kJokeRoles);
// When the roll comes to rest for a block of height h: the scroll's speed
// 100 - (m)(1370 - 0.98 h) x 0.014123296 reaches 0 at m = 7080.5 / (1370 -
// 0.98 h) after 1.8 s. A block of 0.98 h >= 1370 never stops (+1e30).
f32 joke_block_stop_time(f32 h);
