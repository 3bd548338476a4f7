#include "game/modes/level_modes.h"

#include "engine/core/arena.h"
#include "platform/common/calllog.h"

namespace {

void op_begin(LevelMode*, SongPlay*, const ChartRecord*) { plat::calllog_record("level_mode_begin"); }
void op_reset(LevelMode*) { plat::calllog_record("level_mode_reset"); }
void op_update(LevelMode*, f32, bool) {}
void op_advance(LevelMode*, f32) {}
void op_draw(LevelMode*) {}
void op_path_reset(LevelMode*) { plat::calllog_record("level_mode_path_reset"); }
i32 op_event_at(LevelMode*, f32) { return -1; }
void op_flush(LevelMode*) { plat::calllog_record("level_mode_flush"); }
void op_unused(LevelMode*) {}
void op_seek(LevelMode*, f32) { plat::calllog_record("level_mode_seek"); }
void op_save(LevelMode* m, bool limit) {
  plat::calllog_record("level_mode_checkpoint_save");
  m->saved_limit = limit ? 1 : 0;
}
void op_restore(LevelMode*) { plat::calllog_record("level_mode_checkpoint_restore"); }

}  // namespace

const LevelModeOps kEmptyLevelModeOps = {op_begin, op_reset,  op_update, op_advance, op_draw, op_path_reset,
                                         op_event_at, op_flush, op_unused, op_seek,    op_save, op_restore};

LevelMode* level_mode_create(u32 mode) {
  plat::calllog_record("level_mode_create");
  auto* m = static_cast<LevelMode*>(mem_up_take(&g_arena, sizeof(LevelMode), 16));
  if (m == nullptr) return nullptr;
  *m = LevelMode{&kEmptyLevelModeOps, mode, 0};
  return m;
}

void tutor_create() { plat::calllog_record("tutor_create"); }
void tutor_reset() { plat::calllog_record("tutor_reset"); }
