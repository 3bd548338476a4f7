#pragma once
// Asset database, level link and level streaming: the state and services
// that start-up, the frame and shut-down use. The database link and the
// level handler are not built yet: with or without an archive no game is
// attached and the bare engine runs.
#include "engine/core/types.h"

// AppPhase values.
constexpr u8 kAppPhaseBeforeMount = 0;
constexpr u8 kAppPhaseNoArchive = 1;
constexpr u8 kAppPhaseMounting = 2;
constexpr u8 kAppPhaseLinked = 3;
constexpr u8 kAppPhaseGroupIn = 4;

extern u8 g_app_phase;
// Level-streaming flags: bit 0 hold (set by the game), bit 1 streamed
// groups complete.
extern u8 g_level_stream_flags;

// Masks the game writes at the instance-layout hook.
struct GroupLayoutMasks {
  u32** table_masks;
  u32* resource_masks;
};

// The game's hook table: twelve hooks in slot order, then the version word.
struct AppOps {
  void (*link_begin)();                          // 0
  void (*tables_built)();                        // 1
  void (*types_instantiated)();                  // 2
  void (*instance_layout)(GroupLayoutMasks*);    // 3
  u32 (*groups_to_stream)();                     // 4
  void (*link_end)();                            // 5
  void (*swap_begin)();                          // 6
  void (*swap_instantiated)();                   // 7
  void (*swap_end)();                            // 8
  void (*frame_update)();                        // 9
  void (*frame_draw)();                          // 10
  void (*shutdown)();                            // 11
  u32 version;                                   // 10
};

constexpr u32 kAppOpsVersion = 10;

// The installed table, null while no game is attached.
extern const AppOps* g_app_ops;

void asset_stream_reset();
void asset_stream_update();
void asset_link_level();
// Level shut-down: hook 11 unless the archive was unusable, then the level
// handler is removed.
void asset_level_shutdown();
void asset_handler_stack_clear();
void dtype_registry_build();
// Resets the slot-name list of the named-slot callbacks to one entry of 0.
void asset_slot_names_reset();
