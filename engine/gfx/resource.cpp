// Device resources of the pooled kinds: static buffers, shaders and texture
// records, with their device events.
#include "engine/gfx/resource.h"

#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/fatal.h"
#include "engine/gfx/device.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"

namespace {

// Fixed arrays of records, so a record's address stays the same while it is in use and can be
// linked into the device's resource list.
struct Pools {
  GpuPool<GpuBuffer> vb;
  GpuPool<GpuBuffer> ib;
  GpuPool<GpuShader> vs;
  GpuPool<GpuShader> ps;
  GpuPool<GpuTexture> tex;
};
Pools g_pools;

// Threads the records in address order and sets the count to zero. Records still in use would be
// forgotten, so it belongs right after carving.
template <class T>
void pool_chain(GpuPool<T>* pool) {
  for (u32 i = 0; i < pool->capacity; ++i) {
    pool->first[i].free_next = i + 1 < pool->capacity ? &pool->first[i + 1] : nullptr;
  }
  pool->free_head = pool->capacity > 0 ? pool->first : nullptr;
  pool->taken = 0;
}

template <class T>
void pool_carve(GpuPool<T>* pool, u32 capacity, const char* name) {
  pool->capacity = capacity;
  pool->name = name;
  // Each start rounded up to 4 bytes at least; the records hold pointers.
  const size_t align = alignof(T) > 4 ? alignof(T) : 4;
  pool->first = static_cast<T*>(mem_up_take(&g_arena, sizeof(T) * capacity, align));
  std::memset(static_cast<void*>(pool->first), 0, sizeof(T) * capacity);
  pool_chain(pool);
}

// An empty pool is fatal for the program's own requests, but level data gets null and must handle
// it. A reused record keeps its old fields apart from the link, so the creators set what they
// depend on.
template <class T>
T* pool_take(GpuPool<T>* pool, bool from_level_data) {
  T* r = pool->free_head;
  if (r == nullptr) {
    if (from_level_data) return nullptr;
    static char text[96];
    std::snprintf(text, sizeof(text), kPoolExhaustedFormat, pool->name);
    // The lines below dereference the record, so this call must not return.
    core_fatal(text);
  }
  pool->free_head = static_cast<T*>(r->free_next);
  r->free_next = nullptr;
  ++pool->taken;
  return r;
}

// The record must be taken and already unlinked from the device list. Giving it back twice would
// make the free list loop and the count run low.
template <class T>
void pool_give(GpuPool<T>* pool, T* r) {
  r->free_next = pool->free_head;
  pool->free_head = r;
  --pool->taken;
}

// ---- Buffers ----

bool buffer_make(GpuBuffer* b, bool index) {
  IDirect3DDevice9* device = g_gfx.device;
  // Index buffers are cleared through this field too, here and in buffer_drop, so the code relies
  // on vb and ib sharing storage.
  b->vb = nullptr;
  if (device == nullptr) return false;
  const DWORD usage = D3DUSAGE_WRITEONLY | (b->dynamic ? D3DUSAGE_DYNAMIC : 0);
  if (index) {
    IDirect3DIndexBuffer9* ib = nullptr;
    // The length of an index buffer counts 16-bit indices: 300 of them need 600 bytes.
    if (!d3d_succeeded(
            device->CreateIndexBuffer(b->length * 2, usage, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr))) {
      return false;
    }
    b->ib = ib;
  } else {
    IDirect3DVertexBuffer9* vb = nullptr;
    if (!d3d_succeeded(device->CreateVertexBuffer(b->length, usage, 0, D3DPOOL_DEFAULT, &vb, nullptr))) return false;
    b->vb = vb;
  }
  return true;
}

void buffer_drop(GpuBuffer* b, bool index) {
  if (index) {
    if (b->ib != nullptr) b->ib->Release();
  } else if (b->vb != nullptr) {
    b->vb->Release();
  }
  b->vb = nullptr;
}

// The casts in these event handlers need the GpuResource to be the first member of its record.
void vb_lost(GpuResource* r) { buffer_drop(reinterpret_cast<GpuBuffer*>(r), false); }
void ib_lost(GpuResource* r) { buffer_drop(reinterpret_cast<GpuBuffer*>(r), true); }

void buffer_reset(GpuBuffer* b, bool index) {
  // A buffer the device refuses stays null and is not refilled.
  if (buffer_make(b, index) && b->restore != nullptr) b->restore(b, b->user);
}
void vb_reset(GpuResource* r) { buffer_reset(reinterpret_cast<GpuBuffer*>(r), false); }
void ib_reset(GpuResource* r) { buffer_reset(reinterpret_cast<GpuBuffer*>(r), true); }

// Buffers live in the default pool, which must be emptied before a device reset and filled again
// after it, so they handle the lost and reset events. Shaders survive a reset and handle just the
// destruction and creation of the device.
const GpuResourceOps kVertexBufferOps = {nullptr, nullptr, vb_lost, vb_reset, nullptr};
const GpuResourceOps kIndexBufferOps = {nullptr, nullptr, ib_lost, ib_reset, nullptr};

// The restore callback is not run here; it serves later resets, so the first contents are up to
// the caller. The record and its user pointer must stay valid until release.
GpuBuffer* buffer_create(GpuPool<GpuBuffer>* pool, bool index, u32 length, BufferRestoreFn restore, void* user,
                         bool from_level_data) {
  GpuBuffer* b = pool_take(pool, from_level_data);
  if (b == nullptr) return nullptr;
  b->res.ops = index ? &kIndexBufferOps : &kVertexBufferOps;
  b->length = length;
  b->restore = restore;
  b->user = user;
  // buffer_make reads this flag, so a value left by the record's previous use has to go first.
  b->dynamic = 0;
  if (!buffer_make(b, index)) {
    pool_give(pool, b);
    return nullptr;
  }
  // Linked last, so that a record whose buffer could not be made never receives device events.
  gfx_resource_link(&b->res);
  return b;
}

// ---- Shaders ----

bool shader_make(GpuShader* s, bool pixel) {
  IDirect3DDevice9* device = g_gfx.device;
  s->vs = nullptr;
  if (device == nullptr) return false;
  if (pixel) {
    IDirect3DPixelShader9* ps = nullptr;
    if (!d3d_succeeded(device->CreatePixelShader(s->bytecode, &ps))) return false;
    s->ps = ps;
  } else {
    IDirect3DVertexShader9* vs = nullptr;
    if (!d3d_succeeded(device->CreateVertexShader(s->bytecode, &vs))) return false;
    s->vs = vs;
  }
  return true;
}

void shader_drop(GpuShader* s, bool pixel) {
  if (pixel) {
    if (s->ps != nullptr) s->ps->Release();
  } else if (s->vs != nullptr) {
    s->vs->Release();
  }
  s->vs = nullptr;
}

// Users keep their own copy of the device pointer, which goes stale when the shader is made anew.
// Separate links for the two kinds let one user stand in a vertex and a pixel shader's list at
// once.
void shader_write_users(GpuShader* s, bool pixel) {
  if (pixel) {
    for (ShaderUser* u = s->users; u != nullptr; u = u->next_ps_user) u->ps = s->ps;
  } else {
    for (ShaderUser* u = s->users; u != nullptr; u = u->next_vs_user) u->vs = s->vs;
  }
}

void vs_destroyed(GpuResource* r) { shader_drop(reinterpret_cast<GpuShader*>(r), false); }
void ps_destroyed(GpuResource* r) { shader_drop(reinterpret_cast<GpuShader*>(r), true); }
void vs_created(GpuResource* r) {
  auto* s = reinterpret_cast<GpuShader*>(r);
  // The result is ignored on purpose of the next step: after a failure the pointer is null, and
  // the users receive that instead of the old object.
  shader_make(s, false);
  shader_write_users(s, false);
}
void ps_created(GpuResource* r) {
  auto* s = reinterpret_cast<GpuShader*>(r);
  shader_make(s, true);
  shader_write_users(s, true);
}

const GpuResourceOps kVertexShaderOps = {vs_destroyed, vs_created, nullptr, nullptr, nullptr};
const GpuResourceOps kPixelShaderOps = {ps_destroyed, ps_created, nullptr, nullptr, nullptr};

GpuShader* shader_create(GpuPool<GpuShader>* pool, bool pixel, const DWORD* bytecode, bool from_level_data) {
  GpuShader* s = pool_take(pool, from_level_data);
  if (s == nullptr) return nullptr;
  s->res.ops = pixel ? &kPixelShaderOps : &kVertexShaderOps;
  // The pointer is kept, not the code it points to. A new device compiles from it again, so the
  // bytecode must outlive the record.
  s->bytecode = bytecode;
  s->users = nullptr;
  if (!shader_make(s, pixel)) {
    pool_give(pool, s);
    return nullptr;
  }
  gfx_resource_link(&s->res);
  return s;
}

}  // namespace

// Carved afresh at every device start-up: the run hands its arena back at
// the end, so records from an earlier start-up are not ours any more.
void gfx_resource_pools_init() {
  Pools& p = g_pools;
  // The vertex buffers must be carved first: gfx_resource_pools_above judges the whole set by
  // their address.
  pool_carve(&p.vb, kVertexBufferRecords, "vertex buffer");
  pool_carve(&p.ib, kIndexBufferRecords, "index buffer");
  pool_carve(&p.vs, kShaderRecords, "vertex shader");
  pool_carve(&p.ps, kPixelShaderRecords, "pixel shader");
  pool_carve(&p.tex, kTextureRecords, "texture");
  // The shared textures' hash names records of this pool.
  tex_hash_reset();
}

// Forgets the records without releasing device objects, so those must be gone beforehand. Until
// the next init, lookups give null and the pools count as exhausted.
void gfx_resource_pools_release() { g_pools = Pools{}; }

// The arena hands out rising addresses and this pool is the lowest, so if it lies at or above the
// mark, the others do too. Without pools the answer is false.
bool gfx_resource_pools_above(const u8* mark) {
  const auto* first = reinterpret_cast<const u8*>(g_pools.vb.first);
  return first != nullptr && first >= mark;
}

namespace {

// Mirrors pool_carve, with align - 1 as the largest padding; the two must change together.
template <class T>
u64 pool_bytes(u32 capacity) {
  const u64 align = alignof(T) > 4 ? alignof(T) : 4;
  return sizeof(T) * u64{capacity} + align - 1;
}

}  // namespace

u64 gfx_resource_pools_bytes() {
  return pool_bytes<GpuBuffer>(kVertexBufferRecords) + pool_bytes<GpuBuffer>(kIndexBufferRecords) +
         pool_bytes<GpuShader>(kShaderRecords) + pool_bytes<GpuShader>(kPixelShaderRecords) + pool_bytes<GpuTexture>(kTextureRecords);
}

u32 gfx_pool_taken_buffers() { return g_pools.vb.taken + g_pools.ib.taken; }
u32 gfx_pool_taken_textures() { return g_pools.tex.taken; }

GpuBuffer* gfx_vb_create(u32 bytes, BufferRestoreFn restore, void* user, bool from_level_data) {
  return buffer_create(&g_pools.vb, false, bytes, restore, user, from_level_data);
}

GpuBuffer* gfx_ib_create(u32 count, BufferRestoreFn restore, void* user, bool from_level_data) {
  return buffer_create(&g_pools.ib, true, count, restore, user, from_level_data);
}

// Turns an offset stored as a number into a record, with 0 meaning none. An address outside the
// pool or in the middle of a record gives null. Whether the record is currently taken is not
// checked.
GpuBuffer* gfx_buffer_at(u32 arena_offset, bool index) {
  const GpuPool<GpuBuffer>& p = index ? g_pools.ib : g_pools.vb;
  if (p.first == nullptr || arena_offset == 0 || arena_offset >= g_arena.size) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(g_arena.base) + arena_offset;
  const uintptr_t first = reinterpret_cast<uintptr_t>(p.first);
  if (at < first || at >= first + sizeof(GpuBuffer) * u64{p.capacity} || (at - first) % sizeof(GpuBuffer) != 0) {
    return nullptr;
  }
  return p.first + (at - first) / sizeof(GpuBuffer);
}

void gfx_vb_release(GpuBuffer* record) {
  if (record == nullptr) return;
  // Unlinked before anything else, so no device event can reach a record that is back on the free
  // list.
  gfx_resource_unlink(&record->res);
  buffer_drop(record, false);
  pool_give(&g_pools.vb, record);
}

void gfx_ib_release(GpuBuffer* record) {
  if (record == nullptr) return;
  gfx_resource_unlink(&record->res);
  buffer_drop(record, true);
  pool_give(&g_pools.ib, record);
}

// A ready-made restore callback whose user pointer is a BufferCopySource. A missing or empty
// source, or a failed lock, leaves the buffer unfilled without an error.
void gfx_restore_from_copy(GpuBuffer* record, void* user) {
  const auto* src = static_cast<const BufferCopySource*>(user);
  const u8* from = src != nullptr && src->bytes != 0 ? src->data.get(src->bytes) : nullptr;
  // Only memory the arena has handed out: the record is level data, whose
  // words other records may share.
  if (from == nullptr || from + src->bytes > mem_up_mark(&g_arena)) return;
  const bool index = record->res.ops == &kIndexBufferOps;
  void* data = nullptr;
  const HRESULT hr = index ? record->ib->Lock(0, 0, &data, 0) : record->vb->Lock(0, 0, &data, 0);
  if (!d3d_succeeded(hr) || data == nullptr) return;
  // The free-list link is unused while the record is taken, so it holds the mapped address during
  // the lock. It is cleared again before unlocking.
  record->free_next = data;
  const u32 capacity = index ? record->length * 2 : record->length;
  // The smaller size wins: for 300 indices, a source of 1000 bytes is cut to 600, while one of 200
  // leaves the rest unwritten.
  std::memcpy(data, from, src->bytes < capacity ? src->bytes : capacity);
  record->free_next = nullptr;
  if (index) {
    record->ib->Unlock();
  } else {
    record->vb->Unlock();
  }
}

GpuShader* gfx_vs_create(const DWORD* bytecode, bool from_level_data) {
  return shader_create(&g_pools.vs, false, bytecode, from_level_data);
}

GpuShader* gfx_ps_create(const DWORD* bytecode, bool from_level_data) {
  return shader_create(&g_pools.ps, true, bytecode, from_level_data);
}

void gfx_shader_release(GpuShader* record) {
  if (record == nullptr) return;
  // The operations table is what tells the kind, and it decides both the release call and the pool
  // the record returns to.
  const bool pixel = record->res.ops == &kPixelShaderOps;
  gfx_resource_unlink(&record->res);
  shader_drop(record, pixel);
  pool_give(pixel ? &g_pools.ps : &g_pools.vs, record);
}

// Hands out the bare record; setting its operations and linking it are left to the caller.
GpuTexture* gfx_texture_take(bool from_level_data) { return pool_take(&g_pools.tex, from_level_data); }

void gfx_texture_give(GpuTexture* record) { pool_give(&g_pools.tex, record); }

void gfx_texture_release(GpuTexture* record) {
  // Textures go back through their own operation, so that table must be set before release. The
  // buffer and shader tables leave this entry null.
  if (record != nullptr) record->head.res.ops->give_back(&record->head.res);
}
