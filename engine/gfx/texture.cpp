// Texture records made from DDS images, pixel rows, system-memory textures
// or nothing, the shared textures' hash and the built-in texture.
#include "engine/gfx/texture.h"

#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/gfx/crunch/crunch.h"
#include "engine/gfx/device.h"
#include "engine/gfx/slots.h"
#include "platform/gfx/d3dx9.h"

namespace {

// The offset counts from the start of the image with its magic included: 4 bytes of "DDS " plus
// 108 bytes into the header that follows, which is where the second caps word sits.
constexpr u32 kDdsAtCaps2 = 112;

// ---- Making the device texture -----------------------------------------------------------------

IDirect3DBaseTexture9* make_from_dds(GpuTexture* t) {
  // The image is parsed in place from t->source, and texture_reset comes through here again after
  // a device loss, so the source bytes must stay readable for as long as the record lives.
  IDirect3DDevice9* device = g_gfx.device;
  u32 caps2 = 0;
  // The copy reads the word whatever the alignment of the source. tex_create_from_dds has already
  // refused images shorter than a DDS header.
  std::memcpy(&caps2, static_cast<const u8*>(t->source) + kDdsAtCaps2, 4);
  D3DXIMAGE_INFO info{};
  // The cube bit is tested before the volume bit, and an image with neither is made as a flat
  // texture. Each pointer starts as null, so a creation that yields nothing reaches the caller as
  // null.
  if (caps2 & kDdsCaps2Cube) {
    IDirect3DCubeTexture9* cube = nullptr;
    D3DXCreateCubeTextureFromFileInMemoryEx(device, t->source, t->source_size, D3DX_DEFAULT_NONPOW2, D3DX_FROM_FILE,
                                            0, D3DFMT_FROM_FILE, D3DPOOL_DEFAULT, D3DX_FILTER_NONE, D3DX_FILTER_NONE,
                                            0, &info, nullptr, &cube);
    // The type decides which interface the base pointer is cast back to in tex_get_size and
    // tex_level_format: 1 flat, 2 volume, 3 cube. It must match the object made here.
    t->head.type = 3;
    return cube;
  }
  if (caps2 & kDdsCaps2Volume) {
    IDirect3DVolumeTexture9* volume = nullptr;
    D3DXCreateVolumeTextureFromFileInMemoryEx(device, t->source, t->source_size, D3DX_DEFAULT_NONPOW2,
                                              D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, D3DX_FROM_FILE, 0,
                                              D3DFMT_FROM_FILE, D3DPOOL_DEFAULT, D3DX_FILTER_NONE, D3DX_FILTER_NONE,
                                              0, &info, nullptr, &volume);
    t->head.type = 2;
    return volume;
  }
  IDirect3DTexture9* flat = nullptr;
  // D3DX_DEFAULT_NONPOW2 keeps the file's own size instead of rounding it up to a power of two,
  // and D3DX_FROM_FILE keeps its mip count. Default-pool textures do not survive a device reset,
  // which is why records carry lost and reset hooks.
  D3DXCreateTextureFromFileInMemoryEx(device, t->source, t->source_size, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2,
                                      D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE, D3DPOOL_DEFAULT, D3DX_FILTER_NONE,
                                      D3DX_FILTER_NONE, 0, &info, nullptr, &flat);
  t->head.type = 1;
  return flat;
}

// These formats store 4 x 4 pixel blocks, so one pitch of data covers four pixel rows.
bool block_format(u32 format) {
  return format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5 || format == D3DFMT_ATI1 ||
         format == D3DFMT_ATI2;
}

// Rows into the locked level 0 of a system-memory copy. The source holds
// A8R8G8B8 pixels in the other byte order.
void copy_rows(const GpuTexture* t, const D3DLOCKED_RECT& locked) {
  const TextureDescription& d = t->desc;
  const auto* src = static_cast<const u8*>(t->source);
  auto* dst = static_cast<u8*>(locked.pBits);
  const u32 dst_pitch = static_cast<u32>(locked.Pitch);
  // For block formats the loop counts rows of blocks, rounded up: a height of 10 gives (10 + 3) /
  // 4 = 3, and a height of 1 still gives 1. Counting pixel rows would run about four times past
  // the data.
  const u32 rows = block_format(d.format) ? (d.height + 3) / 4 : d.height;
  for (u32 y = 0; y < rows; ++y) {
    const u8* s = src + static_cast<size_t>(y) * d.pitch;
    u8* o = dst + static_cast<size_t>(y) * dst_pitch;
    // A8R8G8B8 lies in memory as B, G, R, A, while the source has A, R, G, B, so each pixel is
    // reversed: FF 10 20 30 becomes 30 20 10 FF.
    if (d.format == D3DFMT_A8R8G8B8) {
      // The count stays inside both rows as well as the width. With a width of 100, a source pitch
      // of 256 and a locked pitch of 400, fit is 64 and 64 pixels are copied.
      const u32 fit = (d.pitch < dst_pitch ? d.pitch : dst_pitch) / 4;
      const u32 pixels = d.width < fit ? d.width : fit;
      for (u32 x = 0; x < pixels; ++x) {
        o[4 * x + 0] = s[4 * x + 3];
        o[4 * x + 1] = s[4 * x + 2];
        o[4 * x + 2] = s[4 * x + 1];
        o[4 * x + 3] = s[4 * x + 0];
      }
    } else {
      // The two pitches may differ because the device picks its own, so the shorter one limits the
      // copy.
      std::memcpy(o, s, d.pitch < dst_pitch ? d.pitch : dst_pitch);
    }
  }
}

// The pixels go through a temporary system-memory texture, since a plain default-pool texture
// cannot be locked. UpdateTexture needs both textures to agree in format, hence the shared size,
// format and single level.
IDirect3DBaseTexture9* make_from_rows(GpuTexture* t) {
  IDirect3DDevice9* device = g_gfx.device;
  const TextureDescription& d = t->desc;
  const auto format = static_cast<D3DFORMAT>(d.format);
  IDirect3DTexture9* system = nullptr;
  if (!d3d_succeeded(device->CreateTexture(d.width, d.height, 1, 0, format, D3DPOOL_SYSTEMMEM, &system, nullptr))) {
    return nullptr;
  }
  D3DLOCKED_RECT locked{};
  if (d3d_succeeded(system->LockRect(0, &locked, nullptr, 0))) {
    copy_rows(t, locked);
    system->UnlockRect(0);
  }
  IDirect3DTexture9* texture = nullptr;
  if (d3d_succeeded(device->CreateTexture(d.width, d.height, 1, 0, format, D3DPOOL_DEFAULT, &texture, nullptr))) {
    device->UpdateTexture(system, texture);
  }
  // The temporary copy is dropped whether or not the device texture was made; a reset builds a new
  // one from t->source.
  system->Release();
  t->head.type = 1;
  return texture;
}

// Takes no reference on the caller's system-memory texture. The record reads it again after every
// device reset, so the caller must keep it alive as long as the record.
IDirect3DBaseTexture9* make_from_texture(GpuTexture* t) {
  IDirect3DDevice9* device = g_gfx.device;
  const TextureDescription& d = t->desc;
  IDirect3DTexture9* texture = nullptr;
  if (!d3d_succeeded(device->CreateTexture(d.width, d.height, 1, 0, static_cast<D3DFORMAT>(d.format),
                                           D3DPOOL_DEFAULT, &texture, nullptr))) {
    return nullptr;
  }
  // The source is the caller's system-memory texture.
  auto* system = static_cast<IDirect3DTexture9*>(const_cast<void*>(t->source));
  device->UpdateTexture(system, texture);
  t->head.type = 1;
  return texture;
}

// Nothing is written into the volume, and after a device reset it is made anew, so whoever fills
// it must fill it again.
IDirect3DBaseTexture9* make_empty_volume(GpuTexture* t) {
  const TextureDescription& d = t->desc;
  IDirect3DVolumeTexture9* volume = nullptr;
  g_gfx.device->CreateVolumeTexture(d.width, d.height, d.depth, 1, 0, static_cast<D3DFORMAT>(d.format),
                                    t->kind == kTextureEmptyVolumeSystem ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT,
                                    &volume, nullptr);
  t->head.type = 2;
  return volume;
}

// The device texture of a record by its state, or null.
IDirect3DBaseTexture9* texture_make(GpuTexture* t) {
  if (g_gfx.device == nullptr) return nullptr;
  // The empty kinds must be tested first: they have a null source and a source size of 0, and
  // would otherwise fall through to make_from_texture with nothing to copy.
  if (t->kind == kTextureEmptyVolume || t->kind == kTextureEmptyVolumeSystem) return make_empty_volume(t);
  // A width of 0 marks a DDS source, because tex_create_from_dds passes a zeroed description while
  // the row and texture creators refuse that width.
  if (t->desc.width == 0) return make_from_dds(t);
  // Rows and textures are told apart by the source size alone: tex_create_from_rows stores its
  // pitch, which is never 0, and tex_create_from_texture stores 0.
  if (t->source_size != 0) return make_from_rows(t);
  return make_from_texture(t);
}

// ---- Device events -------------------------------------------------------------------------------

void texture_lost(GpuResource* r) {
  auto* t = reinterpret_cast<GpuTexture*>(r);
  if (t->head.texture != nullptr) t->head.texture->Release();
  // Clearing the pointer lets this run twice without a second release, as when a record is given
  // back between a loss and the reset.
  t->head.texture = nullptr;
}

// Overwrites the pointer without releasing it, so texture_lost must have run before. If the
// texture cannot be made, the record stays linked with a null texture, which the size and format
// queries accept.
void texture_reset(GpuResource* r) {
  auto* t = reinterpret_cast<GpuTexture*>(r);
  t->head.texture = texture_make(t);
}

// Takes the record out of use from the outside in: off its stage, out of the resource list, device
// texture released, and only then back to the pool, where it may be handed out again.
void texture_give_back(GpuResource* r) {
  auto* t = reinterpret_cast<GpuTexture*>(r);
  if (t->head.stage != kNoStage) gfx_unbind_texture_stage(t->head.stage);
  gfx_resource_unlink(r);
  texture_lost(r);
  gfx_texture_give(t);
}

const GpuResourceOps kTextureOps = {nullptr, nullptr, texture_lost, texture_reset, texture_give_back};

// A record filled from its source and made now; back to the pool (null)
// when the device texture cannot be made.
GpuTexture* texture_create(const void* source, u32 source_size, const TextureDescription& desc, u32 kind,
                           bool from_level_data) {
  GpuTexture* t = gfx_texture_take(from_level_data);
  if (t == nullptr) return nullptr;
  t->head.res.ops = &kTextureOps;
  t->head.stage = kNoStage;
  t->head.type = 1;
  t->source = source;
  t->source_size = source_size;
  t->desc = desc;
  t->kind = kind;
  t->head.texture = texture_make(t);
  // The record is not linked yet, so on failure it goes straight back to the pool without an
  // unlink.
  if (t->head.texture == nullptr) {
    gfx_texture_give(t);
    return nullptr;
  }
  gfx_resource_link(&t->head.res);
  return t;
}

// ---- Shared textures -----------------------------------------------------------------------------

struct SharedTextures {
  // Each bucket is the sentinel of a circular list, and the nodes come from the fixed array below,
  // so sharing a texture allocates no node memory.
  TextureHashLink buckets[kTextureHashBuckets];
  TextureHashNode nodes[kTextureHashNodes];
  TextureHashLink* free_head;  // through link.next
  u32 used;
};
// Zeroed storage is not a valid empty table, since an empty bucket must point at itself.
// tex_hash_reset has to run before the first lookup.
SharedTextures g_shared;

// An empty bucket needs no special case, because head->prev is then the head itself. The old tail
// must be given its new next before head->prev is overwritten.
void link_tail(TextureHashLink* head, TextureHashLink* l) {
  l->prev = head->prev;
  l->next = head;
  head->prev->next = l;
  head->prev = l;
}

void unlink(TextureHashLink* l) {
  l->prev->next = l->next;
  l->next->prev = l->prev;
  l->next = l->prev = nullptr;
}

// Only the low half of the key picks the bucket, so keys that differ just in the high half share
// one and are told apart by the search.
TextureHashLink* bucket_of(u32 key_low) { return &g_shared.buckets[key_low % kTextureHashBuckets]; }

}  // namespace

// ---- Creation ----------------------------------------------------------------------------------------

GpuTexture* tex_create_from_dds(const void* image, u32 bytes, bool from_level_data) {
  // The length check also covers the caps word that make_from_dds reads at offset 112.
  if (image == nullptr || bytes < kDdsHeaderBytes) return nullptr;
  return texture_create(image, bytes, TextureDescription{}, kTextureFromSource, from_level_data);
}

// The system texture itself is stored as the record's source, and the source size of 0 is what
// sends creation to make_from_texture.
GpuTexture* tex_create_from_texture(const TextureDescription& desc, IDirect3DTexture9* system_texture) {
  if (system_texture == nullptr || desc.width == 0) return nullptr;
  return texture_create(system_texture, 0, desc, kTextureFromSource, false);
}

// The pitch is passed as the source size, where it only has to be non-zero; it is not the byte
// total. The rows are not copied, so they must outlive the record.
GpuTexture* tex_create_from_rows(const TextureDescription& desc, const void* rows) {
  if (rows == nullptr || desc.width == 0 || desc.pitch == 0) return nullptr;
  return texture_create(rows, desc.pitch, desc, kTextureFromSource, false);
}

GpuTexture* tex_create_empty_volume(const TextureDescription& desc, bool system_memory) {
  return texture_create(nullptr, 0, desc, system_memory ? kTextureEmptyVolumeSystem : kTextureEmptyVolume, false);
}

// Both results are set to 0 first, so a null record, a lost texture or a failed query all report 0
// x 0.
void tex_get_size(const GpuTexture* record, u32* width, u32* height) {
  *width = 0;
  *height = 0;
  IDirect3DBaseTexture9* base = record != nullptr ? record->head.texture : nullptr;
  if (base == nullptr) return;
  // Volumes describe their levels with a different structure, so they are handled apart from flat
  // and cube textures.
  if (record->head.type == 2) {
    D3DVOLUME_DESC d{};
    if (d3d_succeeded(static_cast<IDirect3DVolumeTexture9*>(base)->GetLevelDesc(0, &d))) {
      *width = d.Width;
      *height = d.Height;
    }
    return;
  }
  D3DSURFACE_DESC d{};
  const HRESULT hr = record->head.type == 3 ? static_cast<IDirect3DCubeTexture9*>(base)->GetLevelDesc(0, &d)
                                            : static_cast<IDirect3DTexture9*>(base)->GetLevelDesc(0, &d);
  if (d3d_succeeded(hr)) {
    *width = d.Width;
    *height = d.Height;
  }
}

u32 tex_level_format(const GpuTexture* record) {
  IDirect3DBaseTexture9* base = record != nullptr ? record->head.texture : nullptr;
  if (base == nullptr) return D3DFMT_UNKNOWN;
  if (record->head.type == 2) {
    D3DVOLUME_DESC d{};
    return d3d_succeeded(static_cast<IDirect3DVolumeTexture9*>(base)->GetLevelDesc(0, &d)) ? d.Format
                                                                                           : D3DFMT_UNKNOWN;
  }
  D3DSURFACE_DESC d{};
  const HRESULT hr = record->head.type == 3 ? static_cast<IDirect3DCubeTexture9*>(base)->GetLevelDesc(0, &d)
                                            : static_cast<IDirect3DTexture9*>(base)->GetLevelDesc(0, &d);
  return d3d_succeeded(hr) ? d.Format : D3DFMT_UNKNOWN;
}

u32 gfx_format_alpha_bits(u32 format) {
  constexpr u32 kDxt1 = 0x31545844u;         // "DXT1"
  constexpr u32 kYuy2 = 0x32595559u;         // "YUY2"
  constexpr u32 kG8R8_G8B8 = 0x42475247u;    // "GRGB"
  if (format == kDxt1) return 1;
  // FourCC codes compare by their last character first, as it is the top byte. DXT5 (0x35545844)
  // lies above DXT1 and below GRGB, giving 8; YUY2 falls in the same range and is excluded by
  // name; UYVY (0x59565955) is above GRGB, giving 0.
  if (format > kDxt1) return format == kYuy2 || format >= kG8R8_G8B8 ? 0 : 8;
  switch (format) {
    case 20:   // R8G8B8
    case 21:   // A8R8G8B8
    case 28:   // A8
    case 32:   // A8B8G8R8
    case 51:   // A8L8
      return 8;
    case 25:   // A1R5G5B5
      return 1;
    case 26:   // A4R4G4B4
      return 4;
    case 31:   // A2B10G10R10
    case 35:   // A2R10G10B10
    case 67:   // A2W10V10U10
      return 2;
    case 36:   // A16B16G16R16
    case 113:  // A16B16G16R16F
      return 16;
    case 116:  // A32B32G32R32F
      return 32;
    default:
      return 0;
  }
}

// ---- Shared textures ----------------------------------------------------------------------------------

void tex_hash_reset() {
  // Nodes are cleared without releasing the records they hold, so this is for a table with no
  // shared textures in it.
  SharedTextures& s = g_shared;
  for (TextureHashLink& b : s.buckets) b.next = b.prev = &b;
  for (u32 i = 0; i < kTextureHashNodes; ++i) {
    s.nodes[i] = TextureHashNode{};
    // The free list runs through the nodes in array order and ends with null at the last one.
    s.nodes[i].link.next = i + 1 < kTextureHashNodes ? &s.nodes[i + 1].link : nullptr;
  }
  s.free_head = &s.nodes[0].link;
  s.used = 0;
}

// The cast from link to node relies on the link being the node's first member. The walk ends on
// coming back to the sentinel, so an empty bucket gives null at once.
TextureHashNode* gfx_hash_find_modulo(TextureHashLink* head, u32 key_low, u32 key_high) {
  for (TextureHashLink* l = head->next; l != head; l = l->next) {
    auto* n = reinterpret_cast<TextureHashNode*>(l);
    if (n->key_low == key_low && n->key_high == key_high) return n;
  }
  return nullptr;
}

// When the key is already present, the image and its size are ignored and only the count goes up.
// Each successful call needs one tex_release with the same key.
GpuTexture* tex_acquire(u32 key_low, u32 key_high, const void* image, u32 bytes) {
  TextureHashLink* head = bucket_of(key_low);
  if (TextureHashNode* n = gfx_hash_find_modulo(head, key_low, key_high)) {
    ++n->refs;
    return n->record;
  }
  // Checked before the texture is made, so that no record is created without a node to hold it.
  if (g_shared.free_head == nullptr) return nullptr;
  GpuTexture* record = tex_create_from_dds(image, bytes, true);
  if (record == nullptr) return nullptr;
  // The node leaves the free list only after the record exists, so a failed creation changes
  // nothing in the table.
  auto* n = reinterpret_cast<TextureHashNode*>(g_shared.free_head);
  g_shared.free_head = n->link.next;
  n->key_low = key_low;
  n->key_high = key_high;
  n->record = record;
  n->refs = 1;
  link_tail(head, &n->link);
  ++g_shared.used;
  return record;
}

// True means the key was found, not that the texture is gone: after two acquires, the first
// release leaves a count of 1 and returns true, and the second frees the record.
bool tex_release(u32 key_low, u32 key_high) {
  TextureHashNode* n = gfx_hash_find_modulo(bucket_of(key_low), key_low, key_high);
  if (n == nullptr) return false;
  if (--n->refs != 0) return true;
  gfx_texture_release(n->record);
  // The node must leave its bucket before it is cleared, since clearing wipes the links that
  // unlink needs.
  unlink(&n->link);
  *n = TextureHashNode{};
  n->link.next = g_shared.free_head;
  g_shared.free_head = &n->link;
  --g_shared.used;
  return true;
}

// Adds no reference, so the returned record stays valid only while some earlier acquire is still
// unreleased.
GpuTexture* tex_find_shared(u32 key_low, u32 key_high, u32* refs) {
  const TextureHashNode* n = gfx_hash_find_modulo(bucket_of(key_low), key_low, key_high);
  if (refs != nullptr) *refs = n != nullptr ? n->refs : 0;
  return n != nullptr ? n->record : nullptr;
}

// Counts distinct keys, not references: one texture acquired three times counts as 1.
u32 tex_shared_count() { return g_shared.used; }

// ---- The built-in texture -------------------------------------------------------------------------------

// "DDS ", a 124-byte header (caps, height, width, pixel format, pitch and
// mip count given; 1 x 1; pitch 1; one level; 8-bit luminance with red
// mask 0xFF; a plain texture), then the one pixel, 0.
const u8 kBuiltinTextureDds[129] = {
    'D',  'D', 'S', ' ',                                 // magic
    124,  0,   0,   0,                                   // header size
    0x0F, 0x10, 0x02, 0x00,                              // flags
    1,    0,   0,   0,                                   // height
    1,    0,   0,   0,                                   // width
    1,    0,   0,   0,                                   // pitch
    0,    0,   0,   0,                                   // depth
    1,    0,   0,   0,                                   // mip count
    0,    0,   0,   0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // reserved
    0,    0,   0,   0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,    0,   0,   0,    0, 0, 0, 0, 0, 0, 0, 0,
    32,   0,   0,   0,                                   // pixel format size
    0x00, 0x00, 0x02, 0x00,                              // luminance
    0,    0,   0,   0,                                   // FourCC
    8,    0,   0,   0,                                   // bits per pixel
    0xFF, 0,   0,   0,                                   // red mask
    0,    0,   0,   0,    0, 0, 0, 0, 0, 0, 0, 0,        // green, blue, alpha masks
    0x00, 0x10, 0x00, 0x00,                              // caps: a texture
    0,    0,   0,   0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // caps 2 to 4, reserved
    0,                                                   // the pixel
};

TextureEntry g_builtin_texture_entry = {};

void tex_builtin_create() { tex_builtin_create_from(kBuiltinTextureDds, sizeof(kBuiltinTextureDds)); }

TextureEntry g_builtin_white_entry = {};

void tex_builtin_white_create() {
  // One white A8R8G8B8 pixel; the record keeps the row and makes the
  // texture again from it after a loss.
  static const u32 kWhitePixel = 0xFFFFFFFFu;
  // The pitch of 4 is one 32-bit pixel. copy_rows reverses its bytes, which leaves all-FF white
  // unchanged.
  const TextureDescription desc{1, 1, 1, 4, 21};  // D3DFMT_A8R8G8B8
  GpuTexture* record = tex_create_from_rows(desc, &kWhitePixel);
  TextureEntry& e = g_builtin_white_entry;
  e.marker = 0xFFFF;
  e.slot = kNoSlot;
  // The entry is filled even without a record, with a texture reference of 0 and type 1. Unlike
  // the other built-in entry, it is bound to no slot here.
  e.texture = record != nullptr ? ArenaRef<TextureHead>::of(&record->head) : ArenaRef<TextureHead>{0};
  const u32 type = record != nullptr ? record->head.type : 1;
  e.sampler = SamplerWord{(kDefaultSamplerWord & ~kSamplerAddressWMask) | type << kSamplerTypeShift | 1u << kSamplerLevelsShift,
                          0, 1, 1, 1, tex_level_format(record)};
}

void tex_builtin_create_from(const u8* image, u32 size) {
  // A crunch image is decoded to DDS first: its header, then the DXT chain
  // behind it. (The program's own built-in image is plain DDS.)
  if (size >= 2 && image[0] == 'H' && image[1] == 'x') {
    CrnTextureDesc desc{};
    // A level 0 size of 0 stands for a bad header or an image too short to hold one; no block is
    // then taken and the failure branch runs.
    const u32 level0 = size >= kCrnSubmitBytes ? crn_header_read(image, &desc) : 0;
    const u64 chain = level0 != 0 ? crn_dxt_chain_size(desc) : 0;
    // Room for the chain is rounded up to a multiple of 4, so a chain of 10 bytes reserves 12. The
    // size handed on below is the unrounded one.
    const u64 bytes = kCrnDdsHeaderBytes + ((chain + 3) & ~u64{3});
    // Marks the arena so a failed decode can give the block back. After a success the block stays,
    // because the record keeps pointing into it and reads it again after a device reset.
    u8* const before = mem_up_mark(&g_arena);
    u8* block = level0 != 0 ? static_cast<u8*>(mem_up_try(&g_arena, bytes, 128)) : nullptr;
    if (block != nullptr && crn_decode_sync(image, size, block, bytes)) {
      image = block;
      size = static_cast<u32>(kCrnDdsHeaderBytes + chain);
    } else {
      mem_up_restore(&g_arena, before);
      std::fprintf(stderr, "zorvane: gfx: the built-in crunch image cannot be decoded\n");
      // A null image skips creation, but the entry is still filled in and bound, with no texture
      // and a size of 0 x 0.
      image = nullptr;
      size = 0;
    }
  }
  GpuTexture* record = image != nullptr ? tex_create_from_dds(image, size) : nullptr;
  TextureEntry& e = g_builtin_texture_entry;
  e.marker = 0xFFFF;
  e.slot = kNoSlot;
  e.texture = record != nullptr ? ArenaRef<TextureHead>::of(&record->head) : ArenaRef<TextureHead>{0};
  u32 width = 0;
  u32 height = 0;
  tex_get_size(record, &width, &height);
  const u32 type = record != nullptr ? record->head.type : 1;
  // The mask below keeps the level count within four bits so it cannot spill into neighbouring
  // sampler fields; a full 1024 x 1024 chain has 11 levels and fits.
  const u32 levels = record != nullptr && record->head.texture != nullptr ? record->head.texture->GetLevelCount() : 1;
  e.sampler = SamplerWord{(kDefaultSamplerWord & ~kSamplerAddressWMask) | type << kSamplerTypeShift |
                              (levels & 15) << kSamplerLevelsShift,
                          0,
                          static_cast<u16>(width),
                          static_cast<u16>(height),
                          1,
                          tex_level_format(record)};
  // Binding comes last, once every field of the entry has been set.
  tex_slot_bind(1, &e, kBuiltinTextureKeyLow, kBuiltinTextureKeyHigh);
}
