#pragma once
// Device resources: every record that holds device objects across loss and
// recreation links itself into the device-resource list and receives the
// device events in slot order (destroyed, created, lost, reset), in the
// order the records were made. Records of the pooled kinds come from fixed
// pools carved at device start-up: static vertex and index buffers,
// vertex and pixel shaders and texture records.
//
// Pool exhaustion: an engine request that overflows a pool is fatal (the
// capacities are part of the design); a request made for level data
// (from_level_data) returns null instead and the item fails cleanly.
#include "engine/core/arena_ref.h"
#include "engine/core/types.h"
#include "platform/gfx/d3d9.h"

struct GpuResource;

// Device events in slot order; an empty slot does nothing.
struct GpuResourceOps {
  void (*destroyed)(GpuResource* r);  // 0: the device is gone; release everything
  void (*created)(GpuResource* r);    // 1: make again what slot 0 released
  void (*lost)(GpuResource* r);       // 2: release default-pool objects
  void (*reset)(GpuResource* r);      // 3: make them again and refill them
  void (*give_back)(GpuResource* r);  // 4: pooled records only
};

struct GpuResource {
  const GpuResourceOps* ops;
  GpuResource* next;  // circular, in creation order
  GpuResource* prev;
};

// Links at the end of the list, so events reach resources in creation order.
void gfx_resource_link(GpuResource* r);
void gfx_resource_unlink(GpuResource* r);

// Device-resource state: 0 live, 1 lost (default-pool objects released),
// 2 destroyed (everything released).
constexpr u8 kResourcesLive = 0;
constexpr u8 kResourcesLost = 1;
constexpr u8 kResourcesDestroyed = 2;

void gfx_resources_lost();
void gfx_resources_destroyed();
void gfx_resources_restored();

// ---- Fixed pools ----------------------------------------------------------------------------

// A pool of records chained through their `free_next` field.
template <class T>
struct GpuPool {
  T* free_head;
  u32 capacity;
  T* first;
  u32 taken;         // records out of the pool now
  const char* name;  // for the exhaustion message
};

constexpr u32 kVertexBufferRecords = 5120;
constexpr u32 kIndexBufferRecords = 3072;
constexpr u32 kShaderRecords = 512;
// Our shader sets share a pixel shader between the permutations that
// declare the same constants and samplers (292 for the start-up families),
// as they share vertex shaders.
constexpr u32 kPixelShaderRecords = 512;
constexpr u32 kTextureRecords = 1536;

// ---- Buffers --------------------------------------------------------------------------------

struct GpuBuffer;
using BufferRestoreFn = void (*)(GpuBuffer* record, void* user);

// A static vertex or index buffer in the default pool, made again on reset
// and refilled by its restore callback.
struct GpuBuffer {
  GpuResource res;
  void* free_next;  // also the locked pointer while a restore callback has the buffer locked
  union {
    IDirect3DVertexBuffer9* vb;
    IDirect3DIndexBuffer9* ib;
  };
  u32 length;  // bytes for a vertex buffer, indices for an index buffer
  BufferRestoreFn restore;
  void* user;
  u8 dynamic;  // recreation adds DYNAMIC (never set for pool buffers)
};

// The user data of gfx_restore_from_copy: a loaded 12-byte record (a
// geometry holds one at +20 for its index buffer, and each stream entry
// begins with one), so a reset refills the buffer from the level data.
struct BufferCopySource {
  ArenaRef<GpuBuffer> buffer;  // the buffer made for it
  ArenaRef<u8> data;           // the data item the bytes come from
  u32 bytes;
};
static_assert(sizeof(BufferCopySource) == 12);

// A vertex buffer of `bytes` (WRITEONLY, default pool) linked at the end of
// the resource list. Null when the device refuses the buffer (the record
// goes back to its pool) or, for level data, when the pool is empty.
GpuBuffer* gfx_vb_create(u32 bytes, BufferRestoreFn restore, void* user, bool from_level_data = false);
// The same for `count` 16-bit indices.
GpuBuffer* gfx_ib_create(u32 count, BufferRestoreFn restore, void* user, bool from_level_data = false);
// The vertex-buffer (index = false) or index-buffer record at an arena
// offset, or null when the offset names no record of that pool; lets level
// data name its buffers by arena offset.
GpuBuffer* gfx_buffer_at(u32 arena_offset, bool index);
// Unlinks, releases the buffer and gives the record back.
void gfx_vb_release(GpuBuffer* record);
void gfx_ib_release(GpuBuffer* record);
// The standard restore callback: user is a BufferCopySource; locks the whole
// buffer, copies the bytes (at most the buffer's size; nothing when the
// data does not lie in the arena), unlocks.
void gfx_restore_from_copy(GpuBuffer* record, void* user);

// ---- Shaders ---------------------------------------------------------------------------------

// The part of a shader's user (a permutation record) that the shader
// records write into when they make their shader again.
struct ShaderUser {
  ShaderUser* next_vs_user;
  ShaderUser* next_ps_user;
  IDirect3DVertexShader9* vs;
  IDirect3DPixelShader9* ps;
};

struct GpuShader {
  GpuResource res;
  void* free_next;
  const DWORD* bytecode;  // stays in the loaded shader set
  union {
    IDirect3DVertexShader9* vs;
    IDirect3DPixelShader9* ps;
  };
  ShaderUser* users;
};

// Made from the bytecode and linked; null when the device refuses it.
GpuShader* gfx_vs_create(const DWORD* bytecode, bool from_level_data = false);
GpuShader* gfx_ps_create(const DWORD* bytecode, bool from_level_data = false);
void gfx_shader_release(GpuShader* record);

// ---- Texture records -------------------------------------------------------------------------

// The leading fields of every record that can be bound at a sampler stage
// (texture records and colour render-target entries).
struct TextureHead {
  GpuResource res;
  IDirect3DBaseTexture9* texture;
  u8 type;   // 1 two-dimensional, 2 volume, 3 cube
  u8 stage;  // the stage it is bound at, 255 for none
};
constexpr u8 kNoStage = 255;

// How a texture record's device texture is made (the record's
// description): all 0 for a texture made from a DDS image.
struct TextureDescription {
  u32 width;
  u32 height;
  u32 depth;
  u32 pitch;   // row pitch of the source rows
  u32 format;  // D3DFORMAT
};

// Texture-record kinds.
constexpr u32 kTextureFromSource = 0;
constexpr u32 kTextureEmptyVolume = 1;        // empty volume in the default pool
constexpr u32 kTextureEmptyVolumeSystem = 2;  // empty volume in the system-memory pool

// A texture the engine samples: one device texture and where it came from,
// so it can be made again after a loss (engine/gfx/texture.h makes them).
struct GpuTexture {
  TextureHead head;
  union {
    const void* source;  // the DDS image, the rows or the system-memory texture
    GpuTexture* free_next;
  };
  u32 source_size;  // bytes of the DDS image, or the row pitch of raw rows; 0 for a texture source
  TextureDescription desc;
  u32 kind;
};

// A record from the pool; null for level data when the pool is empty (an
// engine request then is fatal). The caller fills it.
GpuTexture* gfx_texture_take(bool from_level_data);
// Back to the pool, as it is (not linked, no device texture).
void gfx_texture_give(GpuTexture* record);
// Slot 4: unbind, unlink, release, back to the pool.
void gfx_texture_release(GpuTexture* record);

// Carves the pools from the arena (once; later starts empty them again).
void gfx_resource_pools_init();
// Forgets the pools (their records lie in the arena), for a caller about to
// give that arena space back; the next device start-up carves them again.
void gfx_resource_pools_release();
// Whether the pools lie at or above the arena mark, so that giving the arena
// back to it gives them back too (false while no pools are carved).
bool gfx_resource_pools_above(const u8* mark);
// Arena bytes the pools take at each start-up, alignment included.
u64 gfx_resource_pools_bytes();
// Records out of each pool now (tests and the exit check).
u32 gfx_pool_taken_buffers();
u32 gfx_pool_taken_textures();

// Exhaustion of an engine pool: fatal with this text.
constexpr const char* kPoolExhaustedFormat = "Zorvane ran out of %s records.";
