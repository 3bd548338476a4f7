// The binding table's rows from the one list of cue rows. Kept apart from
// the binding itself: the list's row count and the audio layer's table size
// share a name.
#include "game/content/cue_rows.h"
#include "game/play/type_handlers.h"

static_assert(kCueBindingRows == kGameCueRows);

const GameCueRow* game_cue_rows() {
  static GameCueRow rows[kGameCueRows];
  static const bool filled = [] {
    CueBindingRow table[kCueBindingRows];
    cue_binding_table_fill(table);
    for (u32 r = 0; r < kCueBindingRows; ++r) {
      rows[r] = GameCueRow{(u64{table[r].hash_high} << 32) | table[r].hash_low, table[r].group, table[r].voice_limit,
                           table[r].instance_limit};
    }
    return true;
  }();
  (void)filled;
  return rows;
}
