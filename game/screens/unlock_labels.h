#pragma once
// The names of the unlockable rewards, as the unlock notices, the
// challenge map and the information panel show them. A label index is a
// reward's bit number: 0-8 the modifiers, 9-19 the ships (ship index =
// label - 8), 20-33 the songs, 34 and above the secret ones.
#include "engine/core/types.h"

constexpr u32 kUnlockModifierLabels = 9;
constexpr u32 kUnlockFirstShipLabel = 9;
constexpr u32 kUnlockFirstSongLabel = 20;
constexpr u32 kUnlockFirstSecretLabel = 34;

// The string rows of the modifier labels, in label order.
extern const u16 kUnlockModifierRows[kUnlockModifierLabels];

// Writes the reward's name into `buffer` (capacity `size`, NUL included,
// at least 1) and returns the buffer. A modifier is "New modifier: %s"
// with its own row, a ship "New ship: %s" with the ship table's name row
// (the secret row when the ship is not in the table or has no name row),
// a song the song row, anything past the songs the secret row. The text
// is cut to fit and always terminated.
const char* unlock_reward_label(u32 index, u32 size, char* buffer);
