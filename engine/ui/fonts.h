#pragma once
// Font slots: the text layer's 16 numbered slots, each binding one font
// resource with its default draw parameters and, per size step, the area
// the font binding fills with the step's page records (three records of
// 24 bytes: a copy of a texture entry with its sampler word set for glyph
// drawing, or an 8-byte data pair). Until the text layer draws, binding
// stores what it is given and counts the slots in use; the per-step values
// derived from the back-buffer size come with the text engine.
#include "engine/core/types.h"

constexpr u32 kFontSlots = 16;
constexpr u32 kFontSteps = 16;
constexpr u32 kFontStepPages = 3;
constexpr u32 kFontPageBytes = 24;
constexpr u32 kFontParamsBytes = 44;  // a TextParams block

struct FontPage {
  u8 bytes[kFontPageBytes];
};
struct FontStep {
  FontPage pages[kFontStepPages];
};
static_assert(sizeof(FontStep) == 72);

struct FontSlot {
  const u8* resource;  // null: the slot is empty
  u8 selection_key;    // 0: mark-up may select the font by name
  u8 flags;            // bit 0: snap advances to whole pixels
  u32 name_hash;
  u32 resource_bytes;  // the resource's bytes inside the level data (0: not known, nothing reads it)
  u8 params[kFontParamsBytes];
  FontStep steps[kFontSteps];
};

extern FontSlot g_font_slots[kFontSlots];
extern u8 g_font_slot_count;  // highest bound slot + 1

// Binds a slot: stores the fields, copies the 44-byte parameter block and
// raises the count to slot + 1 when lower. A slot number of 16 or more
// binds nothing.
void text_font_slot_set(u32 slot, u32 name_hash, const u8* resource, u8 selection_key, u8 flags, const void* params);
// Slot n, or null beyond the slots.
FontSlot* text_font_slot(u32 n);
// Empties every slot and the count.
void text_font_slots_clear();
