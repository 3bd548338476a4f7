#pragma once
// The game's module: its level handler (registered with the engine under
// the tag "lvlp") and its AppOps hook table. Song play, screens and the
// type handlers are not built yet: each hook does the least the engine
// relies on and records that it ran; hook 0 also installs the string-table
// hook, and hook 1 binds the level's texture names, applies the game's slot
// settings and registers the text icons.
#include "engine/core/sort.h"
#include "engine/core/types.h"

// What the hooks have done so far.
struct GameHookLog {
  u32 calls[12];    // per hook
  u8 order[32];     // the first hooks called, in order
  u32 order_count;
  u32 layout_tables;     // tables and resources the instance layout marked
  u32 layout_resources;
  u32 groups_applied;    // streamed level groups the game took up
};
extern GameHookLog g_game_hooks;

// The game's settings record (the level handler's data block).
struct GameSettings {
  f32 display_aspect;
};
extern GameSettings g_game_settings;

// Registration nodes the level handler's start runs, once per process.
extern RegistrationNode* g_game_registrations;

// Registers the level handler with the engine; main calls it before the
// engine's entry.
void play_link_install();

// The level handler's install operation: fills the hook table and installs
// it when the database holds the game's root type (84) and no table of
// version 10 or later is installed.
void game_install_ops();

void game_hook_link_begin();
void game_hook_tables_built();
// The game's sampler settings of the built-in texture slots (hook 1).
void game_texture_slots_setup();
void game_hook_types_instantiated();
struct GroupLayoutMasks;
// Hook 3: the markers OR the groups that need each item into its mask
// (so far the fixed fonts), then every mask is normalised with the root
// record's count of further groups.
void game_hook_instance_layout(GroupLayoutMasks* masks);

// Group masks: bit 0 the resident group, bits 1-10 the ten levels' groups,
// bits 11 to 10 + g the further (ship model) groups.
constexpr u32 kGroupResident = 1;
constexpr u32 kGroupLevels = 0x7FEu;
constexpr u32 kGroupsAll = 0x7FFFFFFu;
// The mask an item keeps: resident (1) when nothing or the resident group
// wants it, when five or more levels want it, when a level and a further
// group both want it, or when at least half (rounded down, of g + 1) of the
// g further groups want it; else the wanted groups.
u32 game_group_mask_normalise(u32 mask, u32 further_groups);

// The root record's counts (the first item of type 84): per-level root
// hashes (at most 10) and further groups (at most 8); both 0 when there is
// no record or it is shorter than its 218 bytes.
struct GameRootCounts {
  u32 levels;
  u32 further_groups;
};
GameRootCounts game_root_counts();

// Masks per class after the last hook 3: resident, level groups only,
// further groups only, both.
struct GameMaskClasses {
  u32 resident;
  u32 levels;
  u32 further;
  u32 mixed;
};
extern GameMaskClasses g_game_mask_classes;
u32 game_hook_layout_mask();
void game_hook_link_end();
void game_hook_swap_begin();
void game_hook_swap_instantiated();
void game_hook_swap_end();
// Until the game's level-group control exists: at the first frame update
// after the link, waits for the groups the link streams (the game's loading
// pause), then applies them (the items' data, the data types' callbacks,
// the instantiate pass of the items that became ready) and gives the cues
// their voice-slot arrays. Once per link.
void game_apply_link_groups();
void game_hook_frame_update();
void game_hook_frame_draw();
void game_hook_shutdown();
