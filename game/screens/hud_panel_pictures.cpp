// The picture group (a texture stream group whose buffers live at the
// arena's downward cursor) and the picture widget that shows a panel's
// streamed pictures with a fade-in.
#include <algorithm>

#include "engine/core/arena.h"
#include "game/screens/hud_panel_widgets.h"

// Streams a panel's pictures into arena memory and fades them in. The widget starts a group once
// its alpha is visible, asks for one picture per call, and lets the group go over several calls
// after alpha drops. Streaming goes through g_hud_picture_ops; while that is null nothing starts
// or is freed. Group memory comes off the arena's downward cursor, so groups must be freed in the
// reverse order of their start.
const HudPictureOps* g_hud_picture_ops = nullptr;
HudPictureCounts g_hud_picture_counts = {};

namespace {

constexpr u32 kPicturesAlign = 128;
constexpr u32 kPicturesPerGroup = 2;
constexpr u32 kPicturesFadeFrames = 10;

u32 pictures_align(u32 n) { return (n + kPicturesAlign - 1) & ~(kPicturesAlign - 1); }

}  // namespace

bool hud_picture_group_start(HudPictureGroup* g, const HudPictureTable& table, const u16* ids, u32 per_group,
                             u32) {
  const HudPictureOps* ops = g_hud_picture_ops;
  if (ops == nullptr || per_group == 0) return false;
  // One aligned block of 76 bytes per picture, then one aligned buffer per picture. Two pictures
  // need 152 bytes, which round up to 256 before the buffers.
  const u32 bytes = pictures_align(per_group * 64 + per_group * 12) + per_group * pictures_align(table.picture_bytes);
  u8* const mark = mem_scratch_mark(&g_arena);
  auto* memory = static_cast<u8*>(mem_scratch_try(&g_arena, bytes, kPicturesAlign));
  if (memory == nullptr) {
    ++g_hud_picture_counts.refused;
    return false;
  }
  const i32 group = ops->group_start(table, ids, per_group, memory, bytes);
  if (group < 0) {
    // A refused start gives its memory back at once, and *g keeps its old value.
    mem_scratch_restore(&g_arena, mark);
    ++g_hud_picture_counts.refused;
    return false;
  }
  *g = HudPictureGroup{static_cast<u8>(group), 1, mark, static_cast<u32>(mark - memory)};
  ++g_hud_picture_counts.groups_started;
  return true;
}

// Takes at least two calls: the first that finds the group idle ends its use (state 2), and a
// later idle one frees slots and memory. Callers repeat it until group is 255.
void hud_picture_group_let_go(HudPictureGroup* g, bool force) {
  const HudPictureOps* ops = g_hud_picture_ops;
  if (ops == nullptr || g->group == 255) return;
  if (g->state == 1) {
    if (force) ops->set_inactive(g->group);
    if (!ops->busy(g->group)) {
      ops->end_use(g->group);
      g->state = 2;
    }
    return;
  }
  if (g->state == 2 && !ops->busy(g->group)) {
    ops->free_slots(g->group);
    // The block was the last taken from the downward cursor.
    mem_scratch_restore(&g_arena, g->mark);
    *g = HudPictureGroup{255, 0, nullptr, 0};
    ++g_hud_picture_counts.groups_freed;
  }
}

void hud_picture_group_release(HudPictureGroup* g) {
  const HudPictureOps* ops = g_hud_picture_ops;
  // State 0 is no group (a zeroed record included).
  if (ops == nullptr || g->group == 255 || g->state == 0) return;
  if (ops->release != nullptr) {
    ops->release(g->group);
  } else {
    if (g->state == 1) ops->end_use(g->group);
    ops->free_slots(g->group);
  }
  mem_scratch_restore(&g_arena, g->mark);
  *g = HudPictureGroup{255, 0, nullptr, 0};
  ++g_hud_picture_counts.groups_freed;
}

// Until the picture is ready the countdown is reset, so the fade starts with the first ready call.
// Countdown 10 gives 1 - 10/31, about 0.68, and at 0 the fade stays 1.
void hud_picture_show(HudPictureState* s, const HudPictureGroup& g, u16 id) {
  const HudPictureOps* ops = g_hud_picture_ops;
  if (ops != nullptr && g.group != 255 && ops->item_ready(g.group, id)) {
    s->picture = id;
    if (s->countdown > 0) {
      s->fade = 1.0f - static_cast<f32>(s->countdown) / 31.0f;
      --s->countdown;
    } else {
      s->fade = 1.0f;
    }
    return;
  }
  s->countdown = kHudPictureCountdown;
}

i32 hud_picture_slot(const HudPictureGroup& g, u16 id) {
  const HudPictureOps* ops = g_hud_picture_ops;
  if (ops == nullptr || ops->slot == nullptr || g.group == 255) return -1;
  return ops->slot(g.group, id);
}

void hud_picture_widget(HudPictureWidget* w, const u16* ids, f32 alpha, u32 index) {
  if (alpha > 1.0f / 510.0f) {
    if (w->group.group == 255) {
      if (w->table != nullptr) hud_picture_group_start(&w->group, *w->table, ids, kPicturesPerGroup,
                                                       kPicturesFadeFrames);
    }
    // A refused start leaves group at 255, so nothing is shown and the next visible call tries
    // again.
    if (w->group.state != 2 && w->group.group != 255) hud_picture_show(&w->picture, w->group, ids[index]);
    return;
  }
  hud_picture_group_let_go(&w->group, true);
  w->picture.countdown = kHudPictureCountdown;
}
