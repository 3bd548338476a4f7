/*
 * Gives the turntable screen song play's side as a table of functions: the stem view and tempo of
 * a level's first chart, the marking of a model and its spectrum files, and the scene camera's
 * frame.
 */
#include "game/play/turntable_host.h"

#include "engine/assets/adb.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/audio/analysis.h"
#include "game/play/game_marks.h"
#include "game/play/game_module.h"
#include "game/play/song_tables.h"
#include "game/screens/turntable.h"

namespace {

// The level's first chart plays; its song gives the tempo.
bool level_song(u32 index, DeckSong* out, u32* first_word) {
  const LevelRecord* level = index < kLevels ? kLevelTable[index] : nullptr;
  const ChartRecord* chart = level != nullptr ? level->charts[0] : nullptr;
  // On false neither output has been written.
  if (chart == nullptr || chart->song == nullptr) return false;
  out->view = play_stem_view(chart, level->number);
  out->steps_per_second = chart->song->steps_per_second;
  *first_word = level->number;
  return true;
}

void mark(void* masks, u64 model_key, const char* const* names, u32 count, u32 flags) {
  auto* m = static_cast<GroupLayoutMasks*>(masks);
  if (m == nullptr) return;
  const ItemHandle model = asset_find_linked_type15(model_key);
  if (model != 0) game_or_mask_closure(&model, 1, flags, m);
  for (u32 i = 0; i < count; ++i) {
    // A name without a resource gives a negative id and is skipped; the upper check keeps the
    // index inside the mask array.
    const i32 id = asset_resource_id(kMusicFolder, names[i], ".zq_spectrum");
    if (id >= 0 && static_cast<u32>(id) < g_resource_table.count) m->resource_masks[id] |= flags;
  }
}

Mat34 camera_world() { return g_scene_camera.world; }

// The entries fill the struct by position, so they must follow its field order.
const TurntableHostOps kTurntableHost = {level_song, mark, camera_world};

}  // namespace

void play_turntable_install() { g_turntable_host = &kTurntableHost; }
