#pragma once
// The shell descriptor of an effect pool from a level's effect template
// (type 24) as the archive binds it: the shell count at byte 0, the common
// offset at 16, N shell spheres of 16 bytes from 32 (a direction and a
// radius), then N 32-bit arena references to the shells' models (0: none).
// The pools read a descriptor whose model slots are addresses, so set-up
// copies the template into that form before it makes a pool on it.
#include "engine/core/types.h"

// Counts over every template turned into a descriptor.
struct TemplateShellCounts {
  u32 templates;  // templates with at least one shell
  u32 shells;     // their shells
  u32 models;     // shells whose model reference resolved
  u32 refused;    // templates cut short (record shorter than its count) or without arena room
};
extern TemplateShellCounts g_template_shell_counts;

// A descriptor carved from the arena's upward cursor (16-aligned) for the
// bound template `record` of `bytes` bytes; kFxNoShells for a null record,
// a record without shells, one shorter than its shell count says, or when
// the arena has no room (the last two counted).
const u8* template_shells(const u8* record, u64 bytes);
