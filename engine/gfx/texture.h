#pragma once
// Texture records and the built-in texture.
//
// Every texture record owns one device texture in the default pool and
// remembers its source, so that a reset makes it again by the first rule
// that fits:
//   1. kind 1 or 2: an empty one-level volume (default or system-memory
//      pool);
//   2. description width 0: from the DDS image again (D3DX; the header's
//      dwCaps2 chooses cube, volume or 2-D);
//   3. a source size (raw rows): a one-level 2-D texture filled through a
//      system-memory copy; A8R8G8B8 rows are stored in the other byte
//      order, so each pixel's four bytes are reversed;
//   4. otherwise (a system-memory texture): a one-level 2-D texture copied
//      from it with UpdateTexture.
// A device texture that cannot be made again stays null until the next
// reset.
//
// Textures named by a 64-bit key are shared through a hash of 6144 buckets
// with 1536 nodes: each asset naming the same image gets the same record,
// counted. A creation that fails (a DDS image D3DX refuses, an image
// shorter than its header, an empty record pool for level data) gives null
// and leaves no record, node or reference behind.
#include "engine/core/types.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/state.h"

constexpr u32 kDdsHeaderBytes = 128;
constexpr u32 kTextureHashBuckets = 6144;
constexpr u32 kTextureHashNodes = 1536;

// dwCaps2 bits that choose the loader.
constexpr u32 kDdsCaps2Cube = 0x200;
constexpr u32 kDdsCaps2Volume = 0x200000;

// A texture record made from a DDS image in memory (kept for the record's
// life); null when the image is shorter than its header, D3DX refuses it,
// or (for level data) the pool is empty.
GpuTexture* tex_create_from_dds(const void* image, u32 bytes, bool from_level_data = false);
// A record whose 2-D device texture is copied from a system-memory texture
// of the description (which the caller keeps for the record's life); null
// when the device refuses the copy.
GpuTexture* tex_create_from_texture(const TextureDescription& desc, IDirect3DTexture9* system_texture);
// A record made from pixel rows of desc.pitch bytes each (kept for the
// record's life), through a system-memory copy; null when the device
// refuses it.
GpuTexture* tex_create_from_rows(const TextureDescription& desc, const void* rows);
// An empty one-level volume texture of the description, in the default
// pool or in system memory; null when the device refuses it.
GpuTexture* tex_create_empty_volume(const TextureDescription& desc, bool system_memory);

// The level-0 size and format of a record's device texture (0 when it has
// none).
void tex_get_size(const GpuTexture* record, u32* width, u32* height);
u32 tex_level_format(const GpuTexture* record);

// Bits of alpha per texel of a D3DFORMAT code (the material batches use it
// to tell textures with alpha from opaque ones).
u32 gfx_format_alpha_bits(u32 format);

// ---- Shared textures ----------------------------------------------------------------------------

struct TextureHashLink {
  TextureHashLink* next;
  TextureHashLink* prev;
};

struct TextureHashNode {
  TextureHashLink link;  // circular through the bucket's head; the free-list next while free
  u32 key_low;
  u32 key_high;
  GpuTexture* record;
  u32 refs;
};

// Empties the hash and chains every node into the free list (device
// start-up, with the record pool).
void tex_hash_reset();
// The node of a key in the circle of one bucket head, or null.
TextureHashNode* gfx_hash_find_modulo(TextureHashLink* head, u32 key_low, u32 key_high);
// The shared record of a key with one more reference, made from the DDS
// image on first use; null (nothing taken) when it cannot be made.
GpuTexture* tex_acquire(u32 key_low, u32 key_high, const void* image, u32 bytes);
// Drops one reference of a key; the last gives the record back and frees
// its node. False when the key is not shared.
bool tex_release(u32 key_low, u32 key_high);
// The shared record of a key without taking a reference (null when none),
// and its reference count.
GpuTexture* tex_find_shared(u32 key_low, u32 key_high, u32* refs = nullptr);
// Nodes in use now.
u32 tex_shared_count();

// ---- The built-in texture ------------------------------------------------------------------------

// The 129-byte DDS image of the built-in texture: 1 x 1, one level, 8-bit
// luminance, the pixel 0 (black).
extern const u8 kBuiltinTextureDds[129];
// The name key of texture slot 1, which holds it.
constexpr u32 kBuiltinTextureKeyLow = 0x072A441Du;
constexpr u32 kBuiltinTextureKeyHigh = 0x7399D736u;
// The texture entry slot 1 is bound to.
extern TextureEntry g_builtin_texture_entry;

// Renderer start-up: makes the built-in texture and binds slot 1 to it.
void tex_builtin_create();
// The same from another image: a DDS image, or a crunch file ("Hx"), which
// is decoded synchronously (the decoder must be running) into a block of
// the arena's upward cursor that stays as the texture's source. A crunch
// file that cannot be decoded leaves slot 1 without a texture.
void tex_builtin_create_from(const u8* image, u32 size);

// The built-in white texture: 1 x 1, one white A8R8G8B8 pixel, made at renderer
// start-up beside slot 1's. Draws that find a texture missing where their
// shader samples one (a light-colour map or sun ramp nobody set) bind it,
// so the sampler holds a texture and the missing term multiplies by one.
// It is in no slot.
extern TextureEntry g_builtin_white_entry;
void tex_builtin_white_create();
