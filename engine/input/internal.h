#pragma once
// What the input files share among themselves.
#include "engine/input/input.h"

// Virtual-key codes of the two Enter keys (the main one and the keypad's).
inline constexpr u32 kVkReturn = 0x0D;
inline constexpr u32 kVkNumEnter = 0x6C;

extern const u8 kInputGenericButtonMap[24];
extern const u8 kInputIdentityButtonMap[24];

// The input options of the save image (bit 9 empties every pad state after
// sampling, bit 11 makes the keyboard use the guitar remap); 0 while there
// is no save image.
u16 input_options();

// The prompt maps of the five prompt sets and the four guitar kinds.
void input_prompt_maps_build();

// Per slot with a device: its row's first word into g_slot_device_words
// and its prompt map.
void input_slot_words_refresh();

// Claims: the pools (carved by input_init) and the tree's upkeep.
size_t input_claims_arena_bytes();
void input_claims_build();
void input_claims_clear();
u32 input_claim_root_renew(u32 root);
void input_claims_hand_out(u32 root, InputSnapshot* snapshot);
void input_receivers_clear();
