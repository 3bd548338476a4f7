#pragma once
// Rule "credits" over the credits table (game/content/credits.h): one
// title, 17 role headings of at most 24 characters, 84 names of at most
// 31, four section ends and one page mark; texts of letters, digits, the
// space and "( ) ~" only, each length its text's; among them a heading of
// 16 and one of 17 characters and a name of 20 and one of 21 (the letter
// script's line breaks), a zero and lower-case letters; and both the
// letter script the closing credits build and the roll's mark-up text fit
// their 3000 bytes with the terminating zero.
#include <cstdint>
#include <string>

#include "game/content/credits.h"

namespace content {

// The letter script's length without its zero: five-line blocks, a
// heading written again at the top of a block its names continue into.
uint32_t credits_script_length(const CreditsRow* rows, uint32_t count);

// False (with the failures, rule "credits") when a check fails.
bool check_credits(const CreditsRow* rows, uint32_t count, std::string* error);

}  // namespace content
