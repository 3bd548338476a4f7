// The picture group's operations over the engine's image streamer: the
// panels start, ask for and let go of their texture groups through
// g_hud_picture_ops, which hud_panels_init points here.
//
// A picture id (1 to the table's count) names the table's texture name
// key, which finds the texture slot the level bound under it. The slot's
// picture record (hud_picture_record_key) in the level's asset database is
// u16 width, u16 height, u32 length, then `length` bytes of an encoded
// image; the item streams from those resident bytes into that slot under
// the name key. A key without a slot or a slot without a resident record
// refuses the whole group (nothing started).
//
// While the group lives its slots belong to the streamer, which binds a
// loaded picture's texture only in the frames it is asked for: the slot is
// remembered at the start (the key cannot find it while it is unbound) and
// the entry the level bound there goes back when the group is freed.
#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/tex_stream.h"
#include "game/screens/hud_panel_widgets.h"

namespace {

constexpr u32 kStreamerMaxItems = 8;
constexpr u32 kStreamerUserWord = 0x50494354u;  // "PICT"
constexpr u8 kStreamerClamp = 3;
constexpr u32 kStreamerFilter = 2;  // linear

alignas(16) u8 g_streamer_queues[kTexStreamQueueBufferBytes];

// A started group's pictures: their ids, slots and keys, and the entries
// the level had bound in those slots.
struct StreamerGroup {
  u32 count;
  u16 ids[kStreamerMaxItems];
  u16 slots[kStreamerMaxItems];
  u64 keys[kStreamerMaxItems];
  TextureEntry* bound[kStreamerMaxItems];
};
StreamerGroup g_streamer_groups[kTexStreamGroupCapacity] = {};

i32 streamer_slot_of_key(const HudPictureTable& table, u16 id) {
  if (id == 0 || id > table.count) return -1;
  const u64 key = table.keys[id - 1];
  return tex_slot_find(static_cast<u32>(key), static_cast<u32>(key >> 32));
}

i32 streamer_slot(u8 group, u16 id) {
  if (group >= kTexStreamGroupCapacity) return -1;
  const StreamerGroup& g = g_streamer_groups[group];
  for (u32 i = 0; i < g.count; ++i) {
    if (g.ids[i] == id) return g.slots[i];
  }
  return -1;
}

i32 streamer_group_start(const HudPictureTable& table, const u16* ids, u32 count, u8* memory, u32 bytes) {
  if (count == 0 || count > kStreamerMaxItems) return -1;
  TexStreamItemStart items[kStreamerMaxItems];
  StreamerGroup g{};
  g.count = count;
  for (u32 i = 0; i < count; ++i) {
    const i32 slot = streamer_slot_of_key(table, ids[i]);
    if (slot < 0 || !hud_picture_item(hud_picture_record_key(static_cast<u16>(slot)), static_cast<u16>(slot), &items[i])) {
      return -1;
    }
    items[i].desc.name_key = table.keys[ids[i] - 1];
    for (u32 j = 0; j < i; ++j) {
      if (g.slots[j] == slot) return -1;  // one item per slot
    }
    g.ids[i] = ids[i];
    g.slots[i] = static_cast<u16>(slot);
    g.keys[i] = table.keys[ids[i] - 1];
    g.bound[i] = tex_slot_entry(static_cast<u32>(slot));
  }
  const TexStreamGroupDesc desc{kStreamerUserWord, static_cast<u16>(count), static_cast<u8>(count)};
  if (tex_stream_group_bytes(desc) > bytes) return -1;
  const i32 group = tex_stream_group_start(g_streamer_queues, desc, memory, items, static_cast<u16>(count));
  if (group < 0 || static_cast<u32>(group) >= kTexStreamGroupCapacity) return -1;
  // The streamer binds its own entries: the level's leave the slots.
  for (u32 i = 0; i < count; ++i) tex_slot_clear(g.slots[i]);
  g_streamer_groups[group] = g;
  return group;
}

bool streamer_item_ready(u8 group, u16 id) {
  const i32 slot = streamer_slot(group, id);
  return slot >= 0 && tex_stream_item_require(static_cast<u16>(slot), group, false);
}

bool streamer_busy(u8 group) { return group < kTexStreamGroupCapacity && tex_stream_group_busy(group); }

void streamer_set_inactive(u8 group) {
  if (group < kTexStreamGroupCapacity) tex_stream_group_set_active(group, true);
}

void streamer_end_use(u8 group) {
  if (group < kTexStreamGroupCapacity) tex_stream_group_end_use(group);
}

// The level's entries back in the slots the group streamed.
void streamer_rebind(u8 group) {
  StreamerGroup& g = g_streamer_groups[group];
  for (u32 i = 0; i < g.count; ++i) {
    if (g.bound[i] != nullptr && tex_slot_entry(g.slots[i]) == nullptr) {
      tex_slot_bind(g.slots[i], g.bound[i], static_cast<u32>(g.keys[i]), static_cast<u32>(g.keys[i] >> 32));
    }
  }
  g = StreamerGroup{};
}

void streamer_free_slots(u8 group) {
  if (group >= kTexStreamGroupCapacity) return;
  tex_stream_group_free_slots(group);
  streamer_rebind(group);
}

void streamer_release(u8 group) {
  if (group >= kTexStreamGroupCapacity) return;
  tex_stream_group_release(group);
  streamer_rebind(group);
}

}  // namespace

const HudPictureOps kHudStreamerPictureOps = {streamer_group_start, streamer_item_ready, streamer_busy,
                                              streamer_set_inactive, streamer_end_use,  streamer_free_slots,
                                              streamer_slot,         streamer_release};

bool hud_picture_item(u64 key, u16 slot, TexStreamItemStart* out) {
  RecordRef r;
  if (!dtype_resolve_record(&g_level_scope, key, kAnyType, &r) || !r.has(0, kHudPictureHeaderBytes)) return false;
  return hud_picture_item_from(r.data, r.bytes, key, slot, out);
}

bool hud_picture_item_from(const u8* record, u32 bytes, u64 key, u16 slot, TexStreamItemStart* out) {
  if (record == nullptr || bytes < kHudPictureHeaderBytes) return false;
  u16 width = 0, height = 0;
  u32 length = 0;
  std::memcpy(&width, record, 2);
  std::memcpy(&height, record + 2, 2);
  std::memcpy(&length, record + 4, 4);
  if (width == 0 || height == 0 || length == 0 || length > bytes - kHudPictureHeaderBytes) return false;
  *out = TexStreamItemStart{};
  out->desc = TexStreamItemDesc{1, 0xFF, kStreamerClamp, kStreamerClamp, width, height, key, kStreamerFilter};
  out->slot = slot;
  out->source = kTexSourceMemory;
  out->length = length;
  out->address = record + kHudPictureHeaderBytes;
  out->file_offset = 0;
  return true;
}
