#pragma once
// Sound cues: what the level link needs of them until the cue pools are
// built. A cue definition comes from archive data: a 4-byte head {flags,
// entry count, instance limit, voice limit}, then entries of {flags, unused,
// u16 sound id (a variation) or {variation count, selection mode} (a group
// header), the u32 alternate sound when the definition and the entry both
// have bit 0, then one word per entry flag bit 1-6}.
#include "engine/core/types.h"

constexpr u8 kCueDefAlternate = 1u << 0;  // definition: every variation has an alternate sound
constexpr u8 kCueEntryVariation = 1u << 0;

// Bytes of the definition that its entries take (head included), or 0
// when an entry runs past `bytes`.
u32 cue_def_size(const u8* definition, u32 bytes);

// Replaces every variation's sound id, and its alternate word, by the sound
// record index that `indices` gives for that id; an id at or beyond `count`
// gives -1 (0xFFFF, 0xFFFFFFFF). False, changing nothing, when the
// definition's entries do not fit in its bytes.
bool cue_def_link_sounds(u8* definition, u32 bytes, const u16* indices, u32 count);

// Gives every registered cue record its voice-slot array (voice limit times
// the cue's slot width) from the main arena's upward cursor; the group
// swap-in calls it after its instantiate pass. Cannot fail.
void cue_alloc_voice_slot_arrays();
