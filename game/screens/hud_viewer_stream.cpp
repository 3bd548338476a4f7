// The picture viewer's pictures over the engine's image streamer: one
// texture group over the current set's pictures, each streamed from its
// record in the level's database into the slot numbered by its item.
#include <cstring>

#include "engine/gfx/slots.h"
#include "engine/gfx/tex_stream.h"
#include "game/screens/hud_panel_widgets.h"
#include "game/screens/hud_viewer.h"

HudViewerStreamCounts g_hud_viewer_stream_counts = {};

namespace {

constexpr u32 kViewerStreamUserWord = 0x56494557u;  // "VIEW"
constexpr u8 kViewerGroupNone = 255;
constexpr u8 kViewerGroupLive = 1;
constexpr u8 kViewerGroupEnding = 2;

alignas(16) u8 g_viewer_stream_queues[kTexStreamQueueBufferBytes];
// The group's items and buffer records: 72 bytes an item, the buffers and
// the alignment after them.
alignas(16) u8 g_viewer_stream_memory[kViewerGroupPictures * sizeof(TexStreamItem) +
                                      kViewerGroupBuffers * sizeof(TexStreamBuffer) + 64];

// The group of the current set: its pictures' slots, the entries the level
// had bound there, and which pictures were seen loaded.
struct ViewerStreamGroup {
  u8 group = kViewerGroupNone;
  u8 state = 0;
  const PictureSet* set = nullptr;
  u32 count = 0;
  u16 slots[kViewerGroupPictures] = {};
  TextureEntry* bound[kViewerGroupPictures] = {};
  u64 keys[kViewerGroupPictures] = {};
  bool loaded[kViewerGroupPictures] = {};
};
ViewerStreamGroup g_viewer_stream;

// The streamer's item of the viewer's group streaming into the slot.
const TexStreamItem* viewer_stream_item(u16 slot) {
  const ViewerStreamGroup& v = g_viewer_stream;
  const TexStreamer& s = g_tex_stream;
  if (v.group == kViewerGroupNone || slot >= kTexStreamSlotCount || s.slots == nullptr) return nullptr;
  const TexStreamSlot e = s.slots[slot];
  if (e.group != v.group) return nullptr;
  const TexStreamGroup& g = s.groups[v.group];
  return e.item < g.item_count ? &g.items[e.item] : nullptr;
}

i32 viewer_stream_index(u16 item) {
  const ViewerStreamGroup& v = g_viewer_stream;
  for (u32 i = 0; i < v.count; ++i) {
    if (v.slots[i] == item) return static_cast<i32>(i);
  }
  return -1;
}

void viewer_stream_start(const PictureSet& set) {
  ViewerStreamGroup& v = g_viewer_stream;
  static TexStreamItemStart items[kViewerGroupPictures];
  u32 n = 0;
  for (u32 i = 0; i < set.count && set.entries != nullptr; ++i) {
    const u16 item = set.entries[i].item;
    bool listed = false;
    for (u32 k = 0; k < n && !listed; ++k) listed = items[k].slot == item;
    if (listed) continue;
    if (n == kViewerGroupPictures || !hud_viewer_item_drawable(item) ||
        !hud_picture_item(hud_viewer_picture_key(item), item, &items[n])) {
      ++g_hud_viewer_stream_counts.missing;
      continue;
    }
    ++n;
  }
  v.set = &set;
  v.count = 0;
  if (n == 0) return;
  const TexStreamGroupDesc desc{kViewerStreamUserWord, static_cast<u16>(n), kViewerGroupBuffers};
  if (tex_stream_group_bytes(desc) > sizeof(g_viewer_stream_memory)) return;
  const i32 group = tex_stream_group_start(g_viewer_stream_queues, desc, g_viewer_stream_memory, items,
                                           static_cast<u16>(n));
  if (group < 0 || group >= kTexStreamGroupCapacity) return;
  v.group = static_cast<u8>(group);
  v.state = kViewerGroupLive;
  v.count = n;
  for (u32 i = 0; i < n; ++i) {
    v.slots[i] = items[i].slot;
    v.keys[i] = items[i].desc.name_key;
    v.loaded[i] = false;
    // The streamer binds its own entries: the level's leave the slots.
    v.bound[i] = tex_slot_entry(items[i].slot);
    tex_slot_clear(items[i].slot);
  }
  ++g_hud_viewer_stream_counts.groups_started;
}

// The level's entries back in the slots the group streamed into.
void viewer_stream_forget() {
  ViewerStreamGroup& v = g_viewer_stream;
  for (u32 i = 0; i < v.count; ++i) {
    if (v.bound[i] != nullptr && tex_slot_entry(v.slots[i]) == nullptr) {
      tex_slot_bind(v.slots[i], v.bound[i], static_cast<u32>(v.keys[i]), static_cast<u32>(v.keys[i] >> 32));
    }
  }
  v = ViewerStreamGroup{};
  ++g_hud_viewer_stream_counts.groups_freed;
}

// Lets go without waiting: suspended, its use ended once no load is
// running, its slots freed once the worker let go of them.
void viewer_stream_let_go() {
  ViewerStreamGroup& v = g_viewer_stream;
  if (v.group == kViewerGroupNone) {
    v.set = nullptr;
    return;
  }
  if (v.state == kViewerGroupLive) {
    tex_stream_group_set_active(v.group, true);
    if (!tex_stream_group_busy(v.group)) {
      tex_stream_group_end_use(v.group);
      v.state = kViewerGroupEnding;
    }
    return;
  }
  if (!tex_stream_group_busy(v.group)) {
    tex_stream_group_free_slots(v.group);
    viewer_stream_forget();
  }
}

void viewer_stream_keep(const PictureSet* set) {
  ViewerStreamGroup& v = g_viewer_stream;
  if (set == nullptr || (v.set != nullptr && v.set != set) || v.state == kViewerGroupEnding) {
    viewer_stream_let_go();
    return;
  }
  if (v.set == nullptr) viewer_stream_start(*set);
}

// Loaded, or nothing to wait for (no record, or the image failed).
bool viewer_stream_settled(u16 item) {
  const TexStreamItem* it = viewer_stream_item(item);
  return it == nullptr || (it->failed != 0 && it->state == kTexItemIdle);
}

void viewer_stream_note_loaded(u16 item) {
  const i32 i = viewer_stream_index(item);
  if (i >= 0 && !g_viewer_stream.loaded[i]) {
    g_viewer_stream.loaded[i] = true;
    ++g_hud_viewer_stream_counts.loaded;
  }
}

bool viewer_stream_wait(const u16* items, u32 count) {
  ViewerStreamGroup& v = g_viewer_stream;
  u16 slots[kShowMaxEntries];
  u16 n = 0;
  for (u32 i = 0; i < count; ++i) {
    if (viewer_stream_item(items[i]) != nullptr && n < kShowMaxEntries) slots[n++] = items[i];
  }
  ++g_hud_viewer_stream_counts.waits;
  const bool all = n == 0 || tex_stream_wait_items(n, v.group, slots);
  for (u16 i = 0; i < n; ++i) {
    const TexStreamItem* it = viewer_stream_item(slots[i]);
    if (it != nullptr && it->state == kTexItemLoaded) viewer_stream_note_loaded(slots[i]);
  }
  return all && n == count;
}

bool viewer_stream_require(u16 item) {
  const ViewerStreamGroup& v = g_viewer_stream;
  if (viewer_stream_settled(item)) return true;
  if (!tex_stream_item_require(item, v.group, false)) return viewer_stream_settled(item);
  viewer_stream_note_loaded(item);
  return true;
}

void viewer_stream_request(const u16* items, u32 count) {
  const ViewerStreamGroup& v = g_viewer_stream;
  if (v.group == kViewerGroupNone || v.state != kViewerGroupLive) return;
  u16 slots[kViewerGroupPictures];
  u16 n = 0;
  for (u32 i = 0; i < count && n < kViewerGroupPictures; ++i) {
    if (viewer_stream_item(items[i]) != nullptr) slots[n++] = items[i];
  }
  if (n > 0) tex_stream_group_request(v.group, slots, n);
}

}  // namespace

const HudViewerPictureOps kHudViewerStreamOps = {viewer_stream_wait, viewer_stream_require, viewer_stream_request,
                                                 viewer_stream_keep};

void hud_viewer_group_release() {
  ViewerStreamGroup& v = g_viewer_stream;
  if (v.group == kViewerGroupNone) {
    v = ViewerStreamGroup{};
    return;
  }
  tex_stream_group_release(v.group);
  viewer_stream_forget();
}

i32 hud_viewer_group_index() {
  return g_viewer_stream.group == kViewerGroupNone ? -1 : static_cast<i32>(g_viewer_stream.group);
}
