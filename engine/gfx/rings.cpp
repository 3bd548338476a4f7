// The dynamic geometry rings.
#include "engine/gfx/rings.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/core/fatal.h"
#include "engine/gfx/device.h"

// Hands out space in one vertex and one index buffer that are rewritten continually. A reservation
// starts at the cursor, or discards the buffer and starts at 0 when the request does not fit; the
// writer then fills its range under a NOOVERWRITE lock, so earlier ranges must stay untouched.
// Both buffers sit in the default pool, so the record joins the resource list, which releases them
// on loss and makes them again, empty, on reset. Data written before a wrap, discard or reset
// cannot be drawn from afterwards.
DynamicBufferRing g_dynamic_rings;

namespace {

constexpr DWORD kRingUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;


// Overwrites the old pointer without releasing it, so release_both must have run first. A missing
// device or a refused buffer leaves null, which the discard and upload code tests for.
bool make_vb() {
  DynamicBufferRing& r = g_dynamic_rings;
  r.vb = nullptr;
  if (g_gfx.device == nullptr) return false;
  return d3d_succeeded(
             g_gfx.device->CreateVertexBuffer(kDynamicVertexBytes, kRingUsage, 0, D3DPOOL_DEFAULT, &r.vb, nullptr)) &&
         r.vb != nullptr;
}

void make_ib() {
  DynamicBufferRing& r = g_dynamic_rings;
  r.ib = nullptr;
  if (g_gfx.device == nullptr) return;
  // Not checked by design: an index ring that cannot be made leaves the
  // index reservations without a buffer, which every user tolerates.
  g_gfx.device->CreateIndexBuffer(kDynamicIndexBytes, kRingUsage, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &r.ib, nullptr);
}

void release_both() {
  DynamicBufferRing& r = g_dynamic_rings;
  if (r.vb != nullptr) r.vb->Release();
  if (r.ib != nullptr) r.ib->Release();
  r.vb = nullptr;
  r.ib = nullptr;
}

// Locking the whole buffer with DISCARD gives fresh memory while draws already issued keep the old
// contents, so the cursor can return to 0 without waiting for the GPU.
void discard_vb() {
  void* data = nullptr;
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (vb != nullptr && d3d_succeeded(vb->Lock(0, 0, &data, D3DLOCK_DISCARD))) vb->Unlock();
}

void discard_ib() {
  void* data = nullptr;
  IDirect3DIndexBuffer9* ib = g_dynamic_rings.ib;
  if (ib != nullptr && d3d_succeeded(ib->Lock(0, 0, &data, D3DLOCK_DISCARD))) ib->Unlock();
}

// Direct3D 9 refuses to reset a device while default-pool buffers are still held.
void rings_lost(GpuResource*) { release_both(); }

void rings_reset(GpuResource*) {
  make_vb();
  make_ib();
  g_dynamic_rings.vb_cursor = 0;
  g_dynamic_rings.ib_cursor = 0;
}

const GpuResourceOps kRingOps = {nullptr, nullptr, rings_lost, rings_reset, nullptr};

}  // namespace

void gfx_dynamic_rings_create() {
  DynamicBufferRing& r = g_dynamic_rings;
  r.res.ops = &kRingOps;
  if (!make_vb()) core_fatal(kDynamicVertexMessage);
  r.vb_cursor = 0;
  make_ib();
  r.ib_cursor = 0;
  gfx_resource_link(&r.res);
}

void gfx_dynamic_rings_discard() {
  g_dynamic_rings.vb_cursor = 0;
  g_dynamic_rings.ib_cursor = 0;
  discard_vb();
  discard_ib();
}

void gfx_dynamic_rings_shutdown() {
  DynamicBufferRing& r = g_dynamic_rings;
  // Null ops marks a ring that was never created or is already shut down, so a repeated call does
  // nothing.
  if (r.res.ops == nullptr) return;
  gfx_resource_unlink(&r.res);
  release_both();
  r.res.ops = nullptr;
}

RingRange gfx_dynvb_reserve(u32 bytes) {
  DynamicBufferRing& r = g_dynamic_rings;
  if (bytes > kDynamicVertexBytes) return RingRange{kRingRefused, 0};
  u32 offset = core_align_up<u32>(r.vb_cursor, 4);
  // The sum is taken in 64 bits so that it cannot wrap past the limit test.
  if (static_cast<u64>(offset) + bytes > kDynamicVertexBytes) {
    discard_vb();
    offset = 0;
  }
  r.vb_cursor = offset + bytes;
  return RingRange{offset, bytes};
}

// Grants at least the smaller of max_bytes and 4 MiB, wrapping only when less is left. For 8 MiB
// with the cursor at 27 MiB, the 5 MiB left are granted; at 30 MiB only 2 MiB are left, so the
// ring wraps and grants all 8.
RingRange gfx_dynvb_reserve_aligned(u32 alignment, u32 max_bytes) {
  DynamicBufferRing& r = g_dynamic_rings;
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) alignment = 4;
  const u32 need = max_bytes < kAlignedReserveNeed ? max_bytes : kAlignedReserveNeed;
  u64 start = (static_cast<u64>(r.vb_cursor) + alignment - 1) & ~static_cast<u64>(alignment - 1);
  u64 room = start <= kDynamicVertexBytes ? kDynamicVertexBytes - start : 0;
  if (room < need) {
    discard_vb();
    start = 0;
    room = max_bytes < kDynamicVertexBytes ? max_bytes : kDynamicVertexBytes;
  }
  // The cursor stays at the start, so the caller must advance it before the next reservation, or
  // the two ranges overlap.
  r.vb_cursor = static_cast<u32>(start);
  const u32 granted = static_cast<u32>(room < max_bytes ? room : max_bytes);
  return RingRange{static_cast<u32>(start), granted};
}

void gfx_dynvb_advance(u32 bytes) { g_dynamic_rings.vb_cursor += bytes; }

u32 gfx_dynib_reserve(u32 count) {
  DynamicBufferRing& r = g_dynamic_rings;
  // Indices take 2 bytes each, so the cursor stays even without aligning. The result is a byte
  // offset; halve it to get a start index.
  const u64 bytes = static_cast<u64>(count) * 2;
  if (bytes > kDynamicIndexBytes) return kRingRefused;
  u32 offset = r.ib_cursor;
  if (offset + bytes > kDynamicIndexBytes) {
    discard_ib();
    offset = 0;
  }
  r.ib_cursor = offset + static_cast<u32>(bytes);
  return offset;
}

void gfx_dynvb_upload_arena(const StagedRange& staged) {
  const u32 bytes = static_cast<u32>(staged.end - staged.begin);
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (bytes != 0 && vb != nullptr) {
    void* data = nullptr;
    if (d3d_succeeded(vb->Lock(staged.ring_offset, bytes, &data, D3DLOCK_NOOVERWRITE))) {
      std::memcpy(data, staged.begin, bytes);
      vb->Unlock();
    }
  }
  // Only bytes staged on the upward cursor give it back: a range from
  // anywhere else (scratch, a caller's own memory) leaves the cursor alone,
  // where moving it would hand out memory that is still in use.
  if (staged.begin >= g_arena.base && staged.begin <= g_arena.up) mem_up_restore(&g_arena, staged.begin);
}
