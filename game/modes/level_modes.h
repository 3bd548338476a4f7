#pragma once
// Level modes (standard 0 and the special modes 1 to 3) as song play drives
// them, and the tutorial controller. Until the modes are built every mode
// is one shared table of empty operations that record their calls
// (plat::calllog); the record keeps its mode number and the checkpoint
// operations' limit flag.
#include "engine/core/types.h"

struct ChartRecord;
struct SongPlay;
struct LevelMode;

// Operations in slot order: 0 begin, 1 reset, 2 update, 3 advance to a
// position, 4 draw, 5 path reset, 6 event at a time, 7 flush pending
// items, 8 unused, 9 seek, 10 checkpoint save (limit), 11 checkpoint
// restore.
struct LevelModeOps {
  void (*begin)(LevelMode*, SongPlay*, const ChartRecord*);
  void (*reset)(LevelMode*);
  void (*update)(LevelMode*, f32 x, bool back);
  void (*advance)(LevelMode*, f32 x);
  void (*draw)(LevelMode*);
  void (*path_reset)(LevelMode*);
  i32 (*event_at)(LevelMode*, f32 x);
  void (*flush)(LevelMode*);
  void (*unused)(LevelMode*);
  void (*seek)(LevelMode*, f32 x);
  void (*checkpoint_save)(LevelMode*, bool limit);
  void (*checkpoint_restore)(LevelMode*);
};

struct LevelMode {
  const LevelModeOps* ops;
  u32 mode;
  u8 saved_limit;
};

extern const LevelModeOps kEmptyLevelModeOps;

// A level mode of the chart's mode (0-3) taken from the arena's upward
// cursor; null when the arena cannot hold it.
LevelMode* level_mode_create(u32 mode);

// The tutorial controller.
void tutor_create();
void tutor_reset();
