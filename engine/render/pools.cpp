// Handle pools, effect-instance parameters and the occlusion-query pool.
#include "engine/render/pools.h"

#include <cstring>

#include "engine/gfx/device.h"

// Hands out 32-bit handles that stop resolving once their entry is released, and uses them for
// effect instances and occlusion queries. A handle is the entry index in the high half and a
// generation in the low half. An entry's link is the next free index while free and the dense slot
// index while taken. Live query slots stay packed at the front, and freed ones keep their device
// query for reuse. A query needs a read between two compactions or it is freed.
QueryPool g_query_pool;

namespace {

// Runs from 0xFFFF down to 1 and wraps past 0, so a handle made from it is not 0, the value that
// means none.
u16 step_down(u16 generation) { return generation == 1 ? 0xFFFF : static_cast<u16>(generation - 1); }

}  // namespace

void rend_pool_init(u32 n, HandleList* list, HandleEntry* entries) {
  *list = HandleList{0, static_cast<u16>(n - 1)};
  // Three entries link as 1, 2, end. The tail is n - 1, so n must be at least 1.
  for (u32 i = 0; i < n; ++i) entries[i] = HandleEntry{static_cast<u16>(i + 1 < n ? i + 1 : kHandleListEnd), 0xFFFF};
}

void rend_pool_reset(u32 n, HandleList* list, HandleEntry* entries) {
  *list = HandleList{0, static_cast<u16>(n - 1)};
  for (u32 i = 0; i < n; ++i) {
    entries[i].link = static_cast<u16>(i + 1 < n ? i + 1 : kHandleListEnd);
    // Stepping each generation makes handles from before the reset stop resolving.
    entries[i].generation = step_down(entries[i].generation);
  }
}

u32 rend_pool_take(u32 n, HandleList* list, HandleEntry* entries, u16 dense) {
  const u16 index = list->head;
  if (index == kHandleListEnd || index >= n) return 0;
  HandleEntry& e = entries[index];
  // The next free index must be read before link is reused for the dense index. Entry 2 at
  // generation 0xFFFF gives 0x0002FFFF.
  list->head = e.link;
  e.link = dense;
  return (u32{index} << 16) | e.generation;
}

HandleEntry* rend_pool_resolve(u32 n, HandleEntry* entries, u32 handle) {
  const u32 index = rend_handle_index(handle);
  if (index >= n) return nullptr;
  HandleEntry& e = entries[index];
  return e.generation == rend_handle_generation(handle) ? &e : nullptr;
}

bool rend_pool_release(u32 n, HandleList* list, HandleEntry* entries, u32 handle) {
  HandleEntry* e = rend_pool_resolve(n, entries, handle);
  if (e == nullptr) return false;
  const u16 index = rend_handle_index(handle);
  e->link = kHandleListEnd;
  e->generation = step_down(e->generation);
  if (list->head == kHandleListEnd) {
    list->head = index;
  } else {
    // Freed entries join at the tail while takes come from the head, so an index waits behind the
    // other free ones before reuse.
    entries[list->tail].link = index;
  }
  list->tail = index;
  return true;
}

// ---- Effect pools -------------------------------------------------------------------------------

bool rend_instance_set_params(EffectPool* pool, u32 handle, f32 a, f32 b) {
  if (pool == nullptr || pool->handles == nullptr || pool->shells == nullptr) return false;
  const HandleEntry* e = rend_pool_resolve(pool->capacity, pool->handles, handle);
  // The link is a dense index here and has to lie among the live instances.
  if (e == nullptr || e->link >= pool->live) return false;
  u8* slot = pool->slots + static_cast<size_t>(e->link) * rend_effect_slot_stride(*pool);
  std::memcpy(slot + kEffectParamOffset, &a, 4);
  std::memcpy(slot + kEffectParamOffset + 4, &b, 4);
  slot[kEffectDirtyOffset] = 1;
  return true;
}

// ---- Occlusion queries --------------------------------------------------------------------------

namespace {

void queries_lost(GpuResource*) { rend_query_release_all(); }

const GpuResourceOps kQueryOps = {queries_lost, nullptr, queries_lost, nullptr, nullptr};

// The pointer holds only until the next free, which may swap slots.
QuerySlot* slot_of(u32 handle) {
  QueryPool& q = g_query_pool;
  const HandleEntry* e = rend_pool_resolve(kQuerySlots, q.handles.entries, handle);
  if (e == nullptr || e->link >= q.count) return nullptr;
  return &q.slots[e->link];
}

}  // namespace

void rend_query_pool_init() {
  QueryPool& q = g_query_pool;
  // Shutting down first releases the held queries, whose pointers the memset would lose, and
  // unlinks the resource.
  if (q.linked != 0) rend_query_pool_shutdown();
  q.count = 0;
  std::memset(q.slots, 0, sizeof(q.slots));
  rend_pool_init(&q.handles);
  q.resource = GpuResource{&kQueryOps, nullptr, nullptr};
  gfx_resource_link(&q.resource);
  q.linked = 1;
  q.refused = 0;
}

void rend_query_release_all() {
  QueryPool& q = g_query_pool;
  // Walks the whole array, not just the live part, because freed slots still hold queries.
  for (QuerySlot& s : q.slots) {
    if (s.query != nullptr) s.query->Release();
    s = QuerySlot{};
  }
  q.count = 0;
  rend_pool_reset(&q.handles);
}

void rend_query_pool_shutdown() {
  QueryPool& q = g_query_pool;
  rend_query_release_all();
  if (q.linked != 0) gfx_resource_unlink(&q.resource);
  q.linked = 0;
}

u32 rend_query_begin() {
  QueryPool& q = g_query_pool;
  IDirect3DDevice9* d = g_gfx.device;
  if (q.count >= kQuerySlots || d == nullptr) {
    ++q.refused;
    return 0;
  }
  QuerySlot& s = q.slots[q.count];
  // A slot freed earlier may still have its query, and then no new one is created.
  if (s.query == nullptr && !d3d_succeeded(d->CreateQuery(D3DQUERYTYPE_OCCLUSION, &s.query))) {
    s.query = nullptr;
    ++q.refused;
    return 0;
  }
  const u32 handle = rend_pool_take(&q.handles, q.count);
  if (handle == 0) {
    ++q.refused;
    return 0;
  }
  s.query->Issue(D3DISSUE_BEGIN);
  // Counts as read, so the first compaction keeps it.
  s.read = 1;
  s.entry = rend_handle_index(handle);
  ++q.count;
  return handle;
}

void rend_query_end(u32 handle) {
  if (QuerySlot* s = slot_of(handle)) s->query->Issue(D3DISSUE_END);
}

i64 rend_query_read(u32 handle) {
  QuerySlot* s = slot_of(handle);
  // Returns -2 for a stale handle, -1 while there is no result, else the pixel count.
  if (s == nullptr) return -2;
  s->read = 1;
  DWORD pixels = 0;
  if (s->query->GetData(&pixels, sizeof(pixels), 0) != S_OK) return -1;
  return pixels;
}

i64 rend_query_read_ring(u32 handles[3]) {
  i64 found = -1;
  bool have = false;
  bool late = false;
  bool stale = false;
  for (u32 i = 0; i < 3; ++i) {
    const u32 h = handles[i];
    if (h == 0) continue;
    // The first ready result wins and later handles are freed unread. With the first late and the
    // second at 500, the first stays, the others go and 500 is returned.
    if (have) {
      rend_handle_free(h);
      handles[i] = 0;
      continue;
    }
    const i64 v = rend_query_read(h);
    if (v == -1) {
      late = true;
      continue;
    }
    if (v >= 0) {
      have = true;
      found = v;
    } else {
      stale = true;
    }
    rend_handle_free(h);
    handles[i] = 0;
  }
  if (have) return found;
  return late ? -1 : (stale ? -2 : -3);
}

void rend_handle_free(u32 handle) {
  QueryPool& q = g_query_pool;
  const HandleEntry* e = rend_pool_resolve(kQuerySlots, q.handles.entries, handle);
  if (e == nullptr || e->link >= q.count) return;
  // Saved now, because the release overwrites the link.
  const u16 freed = e->link;
  rend_pool_release(&q.handles, handle);
  // The last live slot moves into the freed one; the freed slot's query
  // goes to the end, to be used again.
  const u16 last = static_cast<u16>(q.count - 1);
  // With 4 live and slot 1 freed, slot 3 moves to 1 and its entry is relinked there.
  if (freed != last) {
    const QuerySlot moved = q.slots[last];
    q.slots[last] = q.slots[freed];
    q.slots[freed] = moved;
    q.handles.entries[moved.entry].link = freed;
  }
  q.slots[last].read = 0;
  --q.count;
}

f32 rend_handle_scaled_value(VisibilityRecord* r, f32 factor) {
  const i64 v = rend_query_read_ring(r->handles);
  if (v >= 0) {
    f32 value = static_cast<f32>(v) * factor;
    if (value > 1.0f) value = 1.0f;
    if (!(value > 0.0f)) value = 0.0f;
    r->miss = 0;
    r->last = value;
    return value;
  }
  // One miss repeats the last value; a second in a row, or a ring with no handles, gives 0.
  if (v != -3 && r->miss == 0) {
    r->miss = 1;
    return r->last;
  }
  r->miss = 255;
  r->last = 0.0f;
  return 0.0f;
}

void rend_query_pool_compact() {
  QueryPool& q = g_query_pool;
  // Goes downwards because a free moves the last live slot into the gap, and that slot has already
  // been visited.
  for (u32 i = q.count; i-- > 0;) {
    QuerySlot& s = q.slots[i];
    if (s.read != 0) {
      s.read = 0;
      continue;
    }
    rend_handle_free((u32{s.entry} << 16) | q.handles.entries[s.entry].generation);
  }
}
