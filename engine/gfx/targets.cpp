// Render-target handles and the two target caches.
#include "engine/gfx/targets.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/fatal.h"
#include "engine/gfx/device.h"
#include "engine/gfx/frame.h"

// Hands out render-target handles and backs them with Direct3D objects from two caches, one of
// colour textures and one of depth surfaces. A handle keeps the description (size, format,
// multisample class) while a cache entry keeps the device object, so a handle can lose its entry
// and acquire another later. A cache record is either free and without objects, available with
// objects but no owner, or in use by one handle. Creating and releasing targets move records
// between these states, and end-of-frame ageing and device loss give the objects back. Both init
// functions must run before the first target is created.
ColourTargetCache g_colour_targets;
DepthTargetCache g_depth_targets;

namespace {

template <class E, u32 N>
void cache_release(TargetCache<E, N>* c, E* e);

// Colour entries are never linked into the device-resource list (the
// caches handle loss themselves); their table exists because an entry can
// stand where a texture record is expected. Slots 2 and 4 detach the entry
// from its owner and give it back to the cache; the handle stays valid.
void colour_entry_give_back(GpuResource* r) {
  // The cast relies on the resource header lying at the very start of the entry.
  cache_release(&g_colour_targets, reinterpret_cast<ColourTargetEntry*>(r));
}
const GpuResourceOps kColourEntryOps = {nullptr, nullptr, colour_entry_give_back, nullptr, colour_entry_give_back};
const GpuResourceOps kDepthEntryOps = {nullptr, nullptr, nullptr, nullptr, nullptr};

struct HandlePool {
  // Free handles are chained through their entry field, which in a live handle points to the cache
  // entry instead.
  RenderTarget* free_head;
  RenderTarget* first;
  u32 capacity;
};
HandlePool g_handles;

template <class E, u32 N>
void cache_init(TargetCache<E, N>* c) {
  std::memset(static_cast<void*>(c), 0, sizeof(*c));
  c->records = static_cast<E*>(mem_up_take(&g_arena, sizeof(E) * N, alignof(E)));
  std::memset(static_cast<void*>(c->records), 0, sizeof(E) * N);
  for (u32 i = 0; i < N; ++i) c->records[i].free_next = i + 1 < N ? &c->records[i + 1] : nullptr;
  c->free_head = &c->records[0];
}

template <class E, u32 N>
void list_remove(E** list, u16* count, u32 index) {
  // The last element fills the gap, so order is not kept: removing index 1 of 4 moves element 3
  // there and leaves 3. The list must not be empty.
  list[index] = list[*count - 1];
  --*count;
}

void colour_release_objects(ColourTargetEntry* e) {
  // The stage is unbound while the texture still exists, so the stage cache does not go on naming
  // a record whose texture is gone.
  if (e->head.stage != kNoStage) gfx_unbind_texture_stage(e->head.stage);
  if (e->surface != nullptr) e->surface->Release();
  if (e->head.texture != nullptr) e->head.texture->Release();
  e->surface = nullptr;
  e->head.texture = nullptr;
}

void depth_release_objects(DepthTargetEntry* e) {
  if (e->surface != nullptr) e->surface->Release();
  e->surface = nullptr;
}

bool colour_make(ColourTargetEntry* e) {
  IDirect3DDevice9* d = g_gfx.device;
  if (d == nullptr) return false;
  IDirect3DTexture9* texture = nullptr;
  if (!d3d_succeeded(d->CreateTexture(e->width, e->height, 1, D3DUSAGE_RENDERTARGET, static_cast<D3DFORMAT>(e->format),
                                      D3DPOOL_DEFAULT, &texture, nullptr))) {
    return false;
  }
  IDirect3DSurface9* surface = nullptr;
  if (!d3d_succeeded(texture->GetSurfaceLevel(0, &surface))) {
    // Without its surface the texture is of no use here, and the entry has not taken it over yet,
    // so it is released on the spot.
    texture->Release();
    return false;
  }
  e->head.res.ops = &kColourEntryOps;
  e->head.texture = texture;
  e->head.type = 1;
  e->head.stage = kNoStage;
  e->surface = surface;
  return true;
}

bool depth_make(DepthTargetEntry* e) {
  IDirect3DDevice9* d = g_gfx.device;
  if (d == nullptr) return false;
  // Classes 3 and up fall back to setting 0. The low four bits give the multisample type and the
  // next four the quality: 0x24 means type 4, quality 2.
  const u32 word = g_gfx.render_settings[e->ms_class < 3 ? e->ms_class : 0];
  IDirect3DSurface9* surface = nullptr;
  if (!d3d_succeeded(d->CreateDepthStencilSurface(e->width, e->height, static_cast<D3DFORMAT>(e->format),
                                                  static_cast<D3DMULTISAMPLE_TYPE>(word & 15), (word >> 4) & 15, FALSE,
                                                  &surface, nullptr))) {
    return false;
  }
  e->ops = &kDepthEntryOps;
  e->surface = surface;
  return true;
}

void release_objects(ColourTargetEntry* e) { colour_release_objects(e); }
void release_objects(DepthTargetEntry* e) { depth_release_objects(e); }
bool make_objects(ColourTargetEntry* e) { return colour_make(e); }
bool make_objects(DepthTargetEntry* e) { return depth_make(e); }

// Takes an entry matching the handle: reused from the available list, else
// made from a free record (evicting the oldest available one when none is
// free). Null when the device refuses the object.
template <class E, u32 N>
E* cache_acquire(TargetCache<E, N>* c, RenderTarget* t) {
  E* e = nullptr;
  for (u16 i = 0; i < c->available_count; ++i) {
    E* a = c->available[i];
    if (a->width == t->width && a->height == t->height && a->format == t->format && a->ms_class == t->ms_class) {
      e = a;
      list_remove<E, N>(c->available, &c->available_count, i);
      break;
    }
  }
  if (e == nullptr) {
    // Eviction happens only when no free record is left. List order says nothing about age because
    // removal swaps elements, hence the scan for the smallest last_use.
    if (c->free_head == nullptr && c->available_count > 0) {
      u16 oldest = 0;
      for (u16 i = 1; i < c->available_count; ++i) {
        if (c->available[i]->last_use < c->available[oldest]->last_use) oldest = i;
      }
      E* victim = c->available[oldest];
      list_remove<E, N>(c->available, &c->available_count, oldest);
      release_objects(victim);
      victim->free_next = c->free_head;
      c->free_head = victim;
    }
    if (c->free_head == nullptr) core_fatal(kTargetsExhausted);
    e = c->free_head;
    c->free_head = e->free_next;
    e->width = t->width;
    e->height = t->height;
    e->format = t->format;
    e->ms_class = t->ms_class;
    // On refusal the record returns to the free list and the handle is left untouched, still
    // without an entry.
    if (!make_objects(e)) {
      e->free_next = c->free_head;
      c->free_head = e;
      return nullptr;
    }
  }
  c->in_use[c->in_use_count++] = e;
  // The stamp is set on acquiring and not on release, so ageing counts from the frame in which the
  // entry was taken.
  e->last_use = c->frame;
  e->owner = t;
  t->surface = e->surface;
  t->entry = e;
  return e;
}

// Moves an entry from in use to available and cuts the links in both directions. The device
// objects stay alive for the next matching handle. An entry that is not in use is left alone, so
// releasing twice is harmless.
template <class E, u32 N>
void cache_release(TargetCache<E, N>* c, E* e) {
  for (u16 i = 0; i < c->in_use_count; ++i) {
    if (c->in_use[i] != e) continue;
    list_remove<E, N>(c->in_use, &c->in_use_count, i);
    c->available[c->available_count++] = e;
    if (e->owner != nullptr) {
      e->owner->surface = nullptr;
      e->owner->entry = nullptr;
    }
    e->owner = nullptr;
    return;
  }
}

// Frees the objects of at most one available entry per call, the oldest whose age lies below the
// limit. Ages are zero or negative: last use 10 at frame 15 gives -5, which a limit of -4 releases
// and a limit of -5 keeps.
template <class E, u32 N>
void cache_age(TargetCache<E, N>* c, i32 limit) {
  int found = -1;
  i32 best = limit;
  for (u16 i = 0; i < c->available_count; ++i) {
    const i32 age = c->available[i]->last_use - c->frame;
    if (age < best) {
      best = age;
      found = i;
    }
  }
  if (found < 0) return;
  E* e = c->available[found];
  list_remove<E, N>(c->available, &c->available_count, static_cast<u32>(found));
  release_objects(e);
  e->free_next = c->free_head;
  c->free_head = e;
}

template <class E, u32 N>
void cache_lost(TargetCache<E, N>* c) {
  while (c->in_use_count > 0) cache_release(c, c->in_use[c->in_use_count - 1]);
  // By now the loop above has made every entry available, so this pass reaches the objects of the
  // whole cache.
  for (u16 i = 0; i < c->available_count; ++i) {
    E* e = c->available[i];
    release_objects(e);
    e->free_next = c->free_head;
    c->free_head = e;
  }
  c->available_count = 0;
}

RenderTarget* handle_take() {
  RenderTarget* t = g_handles.free_head;
  if (t == nullptr) core_fatal(kTargetsExhausted);
  // The link has to be read before the memset below wipes it.
  g_handles.free_head = static_cast<RenderTarget*>(t->entry);
  std::memset(t, 0, sizeof(*t));
  return t;
}

void handle_give(RenderTarget* t) {
  t->surface = nullptr;
  t->entry = g_handles.free_head;
  g_handles.free_head = t;
}

}  // namespace

void gfx_target_caches_init() {
  cache_init(&g_colour_targets);
  cache_init(&g_depth_targets);
}

// Upper bound of what the two cache_init calls take from the arena, with the worst-case alignment
// padding for each array.
u64 gfx_target_caches_bytes() {
  return sizeof(ColourTargetEntry) * u64{kColourTargetRecords} + alignof(ColourTargetEntry) - 1 +
         sizeof(DepthTargetEntry) * u64{kDepthTargetRecords} + alignof(DepthTargetEntry) - 1;
}

// Carved afresh at every start-up, like the resource pools.
void gfx_target_handles_init() {
  g_handles.first = static_cast<RenderTarget*>(
      mem_up_take(&g_arena, sizeof(RenderTarget) * kRenderTargetHandles, alignof(RenderTarget)));
  g_handles.capacity = kRenderTargetHandles;
  for (u32 i = 0; i < kRenderTargetHandles; ++i) {
    g_handles.first[i] = RenderTarget{};
    g_handles.first[i].entry = i + 1 < kRenderTargetHandles ? &g_handles.first[i + 1] : nullptr;
  }
  g_handles.free_head = g_handles.first;
}

u64 gfx_target_handles_bytes() { return sizeof(RenderTarget) * u64{kRenderTargetHandles} + alignof(RenderTarget) - 1; }

// A handle that already has an entry is left as it is. After a device loss the entry is null, and
// calling this again gets a new object from the description the handle kept. Only live handles may
// be passed, since a free one keeps its list link in entry.
bool gfx_target_acquire(RenderTarget* t) {
  if (t->entry != nullptr) return true;
  if (t->kind == kTargetColour) return cache_acquire(&g_colour_targets, t) != nullptr;
  return cache_acquire(&g_depth_targets, t) != nullptr;
}

namespace {

// Takes a handle, describes the target and gets its device object from the
// cache; the handle goes back when the device refuses the object.
RenderTarget* target_make(u8 kind, u8 tag, u16 width, u16 height, D3DFORMAT format, u8 ms_class) {
  RenderTarget* t = handle_take();
  t->kind = kind;
  t->ms_class = ms_class;
  // The format is stored in one byte, so its value must be below 256; D24S8 is 75, while
  // four-character-code formats would be cut off.
  t->format = static_cast<u8>(format);
  t->width = width;
  t->height = height;
  t->tag = tag;
  if (!gfx_target_acquire(t)) {
    handle_give(t);
    return nullptr;
  }
  return t;
}

}  // namespace

RenderTarget* gfx_target_create(u8 tag, u16 width, u16 height, D3DFORMAT format) {
  return target_make(kTargetColour, tag, width, height, format, 0);
}

RenderTarget* gfx_depth_target_create(u8 tag, u16 width, u16 height, u8 ms_class) {
  return target_make(kTargetDepth, tag, width, height, D3DFMT_D24S8, ms_class);
}

void gfx_target_release(RenderTarget* t) {
  if (t == nullptr) return;
  // The applied entry forgets it, so a handle taken again for another
  // target is sent again.
  RenderTargetEntry& applied = g_target_stack.entries[0];
  for (RenderTarget*& c : applied.colour) {
    if (c == t) c = gfx_target_forgotten();
  }
  if (applied.depth == t) applied.depth = gfx_target_forgotten();
  // The entry is null after a device loss; then only the handle goes back.
  if (t->entry != nullptr) {
    if (t->kind == kTargetColour) {
      cache_release(&g_colour_targets, static_cast<ColourTargetEntry*>(t->entry));
    } else {
      cache_release(&g_depth_targets, static_cast<DepthTargetEntry*>(t->entry));
    }
  }
  handle_give(t);
}

void gfx_target_unbind_release(RenderTarget* t) {
  if (t == nullptr) return;
  if (t->kind == kTargetColour && t->entry != nullptr) {
    auto* e = static_cast<ColourTargetEntry*>(t->entry);
    // Must come before the release, which clears the handle's entry and leaves the still living
    // texture bound to its stage.
    if (e->head.stage != kNoStage) gfx_unbind_texture_stage(e->head.stage);
  }
  gfx_target_release(t);
}

void gfx_binding_from_target(const RenderTarget* t, TextureEntry* out) {
  out->marker = 0xFFFF;
  out->slot = 0xFFFF;
  // Depth targets and colour targets without an entry give a binding with no texture, though the
  // size and format are still filled in.
  out->texture = t->kind == kTargetColour && t->entry != nullptr
                     ? ArenaRef<TextureHead>::of(&static_cast<ColourTargetEntry*>(t->entry)->head)
                     : ArenaRef<TextureHead>{0};
  out->sampler = SamplerWord{kTargetSamplerWord, 0, t->width, t->height, 1, t->format};
}

void gfx_caches_end_frame() {
  // Stages are cleared before ageing, so textures about to be released are no longer bound. The
  // frame counters advance after ageing, so an entry taken this frame has age 0.
  gfx_stages_end_frame();
  cache_age(&g_colour_targets, kTargetAgeLimit);
  ++g_colour_targets.frame;
  cache_age(&g_depth_targets, kTargetAgeLimit);
  ++g_depth_targets.frame;
}

// Direct3D 9 cannot reset a device while default-pool objects exist, so entries in use are
// stripped as well. Their handles stay valid but have no surface until acquired again.
void gfx_target_caches_lost() {
  cache_lost(&g_colour_targets);
  cache_lost(&g_depth_targets);
}

void gfx_colour_cache_age(i32 limit) { cache_age(&g_colour_targets, limit); }
void gfx_depth_cache_age(i32 limit) { cache_age(&g_depth_targets, limit); }
