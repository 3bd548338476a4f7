/*
 * Keeps the table that maps environment ids to their operations, moves the fade latches, and
 * counts what each type does over the run. Types register first; the checked update and draw calls
 * then find a type's id from its operations pointer and add to its record. The table can be
 * emptied and filled again while the records stay, and scene_type_line turns one record into text
 * with the additions of the particular types.
 */
#include "game/environments/scene_types.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "game/environments/scene_elements.h"
#include "game/environments/billboard_scene96.h"
#include "game/environments/scene91.h"
#include "game/environments/scene91_marks.h"
#include "game/environments/cell_grid.h"
#include "game/environments/scene_graph.h"
#include "game/environments/sky_sprites.h"
#include "game/environments/scene_draw.h"
#include "game/environments/scene96_city.h"
#include "game/environments/scene163.h"
#include "game/environments/scene_starfield.h"
#include "game/environments/scene132.h"
#include "game/environments/scene115_type.h"

SceneTypeTable g_scene_types = {};
u16 scene_fade_step = static_cast<u16>(game_fade_step_q15(0.625f));
f32 g_scene_clock = 0.0f;
SceneRunCounts g_scene_run_counts = {};

// A refusal leaves the table as it was and only raises the refused count, so the first operations
// given for an id stay in force.
bool scene_type_register(u32 id, const LevelSceneTypeOps* ops) {
  SceneTypeTable& t = g_scene_types;
  if (ops == nullptr || t.count == kSceneTypes || scene_type_find(id) != nullptr) {
    ++t.refused;
    return false;
  }
  t.pairs[t.count++] = SceneTypePair{id, ops};
  // Called for its side effect: it makes the record now, so records follow the order of first
  // registration rather than of first use.
  scene_type_counts(id);
  return true;
}

const LevelSceneTypeOps* scene_type_find(u32 id) {
  for (u32 i = 0; i < g_scene_types.count; ++i) {
    if (g_scene_types.pairs[i].id == id) return g_scene_types.pairs[i].ops;
  }
  return nullptr;
}

// 0 doubles as the answer for no match, so an id of 0 could not be told from an unregistered
// table.
u32 scene_type_id_of(const LevelSceneTypeOps* ops) {
  for (u32 i = 0; i < g_scene_types.count; ++i) {
    if (g_scene_types.pairs[i].ops == ops) return g_scene_types.pairs[i].id;
  }
  return 0;
}

// Clears the refused count too, but leaves g_scene_run_counts alone.
void scene_types_reset() { g_scene_types = SceneTypeTable{}; }

void scene_fade_update(SceneFadeLatch* latch) {
  const u32 step = scene_fade_step;
  if (latch->state == 2) {
    // Added in 32 bits, so the sum cannot wrap at 16 bits and miss the limit. With a step of 874,
    // a level of 32000 reaches 32874 and is held at 32768, settled.
    const u32 level = u32{latch->value} + step;
    if (level >= kSceneFadeFull) {
      latch->value = kSceneFadeFull;
      latch->state = 0;
    } else {
      latch->value = static_cast<u16>(level);
    }
  } else if (latch->state == 3) {
    // Tested before subtracting, since the level is unsigned: 500 less 874 must end at 0, not wrap
    // to a large value.
    if (latch->value <= step) {
      latch->value = 0;
      latch->state = 1;
    } else {
      latch->value = static_cast<u16>(latch->value - step);
    }
  }
}

// Records are never removed or shifted, so a returned pointer stays good. A lookup of a new id
// adds a record, and callers must handle null once seven are taken.
SceneTypeCounts* scene_type_counts(u32 id) {
  SceneRunCounts& c = g_scene_run_counts;
  for (u32 i = 0; i < c.count; ++i) {
    if (c.types[i].id == id) return &c.types[i];
  }
  if (c.count == kSceneTypes) return nullptr;
  c.types[c.count] = SceneTypeCounts{};
  c.types[c.count].id = id;
  return &c.types[c.count++];
}

namespace {

// The counts of the type whose pair holds the operations; null for
// operations no pair holds (a caller's own table).
SceneTypeCounts* scene_counts_of_ops(const LevelSceneTypeOps* ops) {
  const u32 id = scene_type_id_of(ops);
  // Without this test an unregistered table would use up a record under id 0.
  return id != 0 ? scene_type_counts(id) : nullptr;
}

// Runs the call in any case, but counts it only for registered operations. The cursors are
// compared before and after, so scratch taken and given back within the call goes unnoticed; a
// difference is counted, not undone.
template <class Call>
void scene_checked_call(const LevelSceneTypeOps* ops, Call call, u32 SceneTypeCounts::*field) {
  const u8* up = g_arena.up;
  const u8* down = g_arena.down;
  call();
  SceneTypeCounts* c = scene_counts_of_ops(ops);
  if (c == nullptr) return;
  ++(c->*field);
  if (g_arena.up != up || g_arena.down != down) ++c->cursor_moves;
}

}  // namespace

// An empty entry returns before the count, so updates holds only calls really made.
void scene_call_update(const LevelSceneTypeOps* ops, void* instance) {
  if (ops == nullptr || ops->update == nullptr) return;
  scene_checked_call(ops, [&] { ops->update(instance); }, &SceneTypeCounts::updates);
}

void scene_call_draw(const LevelSceneTypeOps* ops, void* instance) {
  if (ops == nullptr || ops->draw == nullptr) return;
  scene_checked_call(ops, [&] { ops->draw(instance); }, &SceneTypeCounts::draws);
}

void scene_type_line(u32 i, char* out, u32 size) {
  if (size == 0) return;
  // Gives callers an empty string for an index past the records, and the appending calls below a
  // terminated one to extend.
  out[0] = '\0';
  if (i >= g_scene_run_counts.count) return;
  const SceneTypeCounts& c = g_scene_run_counts.types[i];
  std::snprintf(out, size,
                "zorvane: environment %u: instances %u, entered %u, updates %u, draws %u, points %" PRIu64
                ", particles %" PRIu64 ", cursor moves %u, scene frames %" PRIu64 ", track samples %" PRIu64
                ", domes %" PRIu64,
                c.id, c.instances, c.entered, c.updates, c.draws, c.points, c.particles, c.cursor_moves, c.scene_frames,
                c.track_samples, c.domes);
  scene_elements_line_append(c.id, out, size);
  if (c.id == 91) scene91_marks_line_append(out, size);
  if (c.id == 91 && (g_scene_graph_counts.graphs > 0 || g_scene_graph_counts.refusals > 0)) {
    scene_graph_line_append(out, size);
  }
  if (c.sky != 0) {
    const size_t used = std::strlen(out);
    if (used + 1 < size)
      std::snprintf(out + used, size - used, ", sky parts %u, sky draws %" PRIu64 ", sky decals drawn %" PRIu64
                    ", sky rebuilds %u, sky re-cuts %u",
                    c.sky_parts, c.sky_draws, c.sky_decals, c.sky_rebuilds, c.sky_recuts);
  }
  if (c.id == 91) scene91_line_append(out, size);
  if (c.id == 163) scene163_line_append(out, size);
  scene_grid_line_append(c, out, size);
  scene_starfield_line_append(c.id, out, size);
  if (c.id == 132) scene132_line_append(out, size);
  if (c.id == 115) scene115_line_append(out, size);
  if (c.id == 96) {
    const size_t used = std::strlen(out);
    scene96_billboards_line(out + used, size - static_cast<u32>(used));
  }
  if (c.id == 96) {
    const size_t used = std::strlen(out);
    // Leaves room for the comma, the space and the terminator; copying 3 bytes brings the
    // terminator along, so the text is whole before scene_sprites_line continues it.
    if (used + 2 < size) {
      std::memcpy(out + used, ", ", 3);
      scene_sprites_line(out + used + 2, size - static_cast<u32>(used + 2));
    }
  }
  scene_draw_line_append(c.id, out, size);
  scene96_line_append(c.id, out, size);
}
