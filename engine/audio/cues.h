#pragma once
// Sound-cue definitions as the archive holds them: a 4-byte head {flags,
// entry count, instance limit, voice limit}, then entries of {flags,
// unused, u16 sound id (a variation) or {variation count, selection mode}
// (a group header), the u32 alternate sound when the definition and the
// entry both have bit 0, then one word per entry flag bit 1-6 in bit order:
// volume, volume range, pitch, pitch range and two words nothing reads}.
//
// Every read stays inside the definition's bytes: an entry that runs past
// them makes the whole definition unreadable (mode 4, invalid).
#include "engine/core/types.h"

constexpr u8 kCueDefAlternate = 1u << 0;  // definition: every variation has an alternate sound
constexpr u8 kCueDefLooping = 1u << 1;
constexpr u8 kCueEntryVariation = 1u << 0;
constexpr u8 kCueEntryVolume = 1u << 1;
constexpr u8 kCueEntryVolumeRange = 1u << 2;
constexpr u8 kCueEntryPitch = 1u << 3;
constexpr u8 kCueEntryPitchRange = 1u << 4;

// Cue modes.
constexpr u8 kCueSingle = 1;
constexpr u8 kCueRandom = 2;
constexpr u8 kCueIndexed = 3;
constexpr u8 kCueInvalid = 4;

// Selection modes of a group header.
constexpr u8 kCueSelectRandom = 0;
constexpr u8 kCueSelectIndexed = 2;

constexpr u32 kCueNoAlternate = 0xFFFFFFFFu;

// One entry read out, with the defaults of the words it does not carry.
struct CueEntry {
  u8 flags;
  u16 sound;       // variation: sound record index (0xFFFF none)
  u8 count;        // group header: variations that follow
  u8 select;       // group header: selection mode
  u32 alternate;   // kCueNoAlternate when the definition carries none
  f32 volume;      // 1 by default
  f32 volume_range;
  f32 pitch;       // 1 by default
  f32 pitch_range;
};

// Bytes of the definition that its entries take (head included), or 0
// when an entry runs past `bytes`.
u32 cue_def_size(const u8* definition, u32 bytes);

// Entry `index` of a definition whose size was checked; false beyond its
// entries.
bool cue_def_entry(const u8* definition, u32 bytes, u32 index, CueEntry* out);

// The mode: 1 when the only entry is a variation; 2 (random) or 3
// (indexed) when the first entry is a group header of k ≥ 1 variations
// that follow it; 4 for anything else, including a header with k = 0 or
// with more variations than entries follow.
u8 cue_def_mode(const u8* definition, u32 bytes);

// Replaces every variation's sound id, and its alternate word, by the sound
// record index that `indices` gives for that id; an id at or beyond `count`
// gives -1 (0xFFFF, 0xFFFFFFFF). False, changing nothing, when the
// definition's entries do not fit in its bytes.
bool cue_def_link_sounds(u8* definition, u32 bytes, const u16* indices, u32 count);

// Gives every registered cue record a voice-slot array of its voice limit
// times its slot width, all from one block of the main arena's upward
// cursor (2-aligned); slots a cue already holds move into its new array.
// The group swap-in calls it after its instantiate pass. Cannot fail.
void cue_alloc_voice_slot_arrays();
