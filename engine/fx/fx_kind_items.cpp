// The sprite and ring kinds' frame work: the point-sprite and ring
// render-item types with their prepare and draw callbacks, the kinds'
// draws that turn visible instances into items, and the ring buffer.
#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/bounds.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_kinds.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/family.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/items.h"
#include "engine/render/procedural.h"

namespace {

// Also the number of consecutive permutations from kFxSpritePerm on, one for each callback.
constexpr u32 kSpriteCallbacks = 2;
constexpr u32 kRingCallbacks = 1;
// The salts keep flicker and ring phases from sharing a random sequence when their runs have the
// same seed.
constexpr u32 kFlickerSalt = 0x4f79426cu;
constexpr u32 kRingSalt = 0x3652c9cbu;
// Intensities below this are treated as invisible, and their sprites are left out.
constexpr f32 kVisibleFloor = 1.0f / 1024.0f;

void fx_sprite_draw_slot(u32 type, u32 callback, DrawItem* first, u32 count) {
  fx_sprite_callback(type, callback, first, count);
}
void fx_ring_draw_slot(u32 type, u32 callback, DrawItem* first, u32 count) {
  fx_ring_callback(type, callback, first, count);
}

const ItemDrawFn kSpriteDraws[kSpriteCallbacks] = {fx_sprite_draw_slot, fx_sprite_draw_slot};
const ItemDrawFn kRingDraws[kRingCallbacks] = {fx_ring_draw_slot};
RenderItemType g_sprite_type{fx_sprite_prepare, 0, static_cast<u8>(kSpriteCallbacks), kSpriteDraws};
RenderItemType g_ring_type{fx_ring_prepare, 0, static_cast<u8>(kRingCallbacks), kRingDraws};

// Compares the pointer held under the number as well, so a number that belongs to another type
// does not pass as registered.
bool fx_type_registered(const RenderItemType& t) { return t.number < kDrawBins && gfx_item_type_at(t.number) == &t; }

// Null when the family is not there or the index is past its end; callers must test for it.
const ShaderPermutation* fx_kind_permutation(u32 index) {
  const ShaderFamily* family = gfx_family(kFxKindFamilySlot);
  if (family == nullptr || index >= family->permutation_count) return nullptr;
  return &family->permutations[index];
}

// The texture of a slot, or the white texture for a slot without an image
// (the shaders sample the stage either way).
const TextureEntry* fx_slot_texture(u32 slot) {
  const TextureEntry* entry = tex_slot_entry(slot);
  if (entry == nullptr || gfx_entry_texture(*entry) == nullptr) entry = &g_builtin_white_entry;
  return entry;
}

// The shaders and declaration of a permutation; false (counted) when any
// is missing.
bool fx_kind_bind(u32 perm, u32 format, const RenderCamera** camera) {
  IDirect3DDevice9* device = gfx_dev();
  const ShaderPermutation* p = fx_kind_permutation(perm);
  IDirect3DVertexDeclaration9** decl = p != nullptr ? gfx_perm_declaration(p, format) : nullptr;
  *camera = gfx_camera_current();
  // The camera has been written through the pointer even when this fails. On false no shader or
  // declaration was set, so a caller can return without restoring state.
  if (device == nullptr || decl == nullptr || *decl == nullptr || *camera == nullptr) {
    ++g_fx_kind_counts.no_shaders;
    return false;
  }
  device->SetVertexDeclaration(*decl);
  gfx_bind_shader_pair(p);
  return true;
}

// The box from minimum a to maximum b: the half extents on the diagonal,
// the centre as translation.
Mat34 fx_box_between(Vec4 a, Vec4 b) {
  // From (-1, 0, 2) to (3, 2, 2) the half extents are 2, 1, 0 and the centre is (1, 1, 2).
  Mat34 m{};
  m.r[0] = Vec4{(b.x - a.x) * 0.5f, 0.0f, 0.0f, (a.x + b.x) * 0.5f};
  m.r[1] = Vec4{0.0f, (b.y - a.y) * 0.5f, 0.0f, (a.y + b.y) * 0.5f};
  m.r[2] = Vec4{0.0f, 0.0f, (b.z - a.z) * 0.5f, (a.z + b.z) * 0.5f};
  return m;
}

void fx_node_bounds(DrawNode* node, Vec4 lo, Vec4 hi) {
  // The sphere passes through the box corners: a box of 2 by 4 by 4 has half extents 1, 2, 2 and
  // so radius 3.
  const f32 hx = (hi.x - lo.x) * 0.5f, hy = (hi.y - lo.y) * 0.5f, hz = (hi.z - lo.z) * 0.5f;
  node->sphere = Vec4{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f,
                      std::sqrt(hx * hx + hy * hy + hz * hz)};
  node->box = fx_box_between(lo, hi);
}

// True when v is strictly greater than all four components; a value equal to one of them fails.
bool fx_all_above(Vec4 min_scale, f32 v) {
  return min_scale.x < v && min_scale.y < v && min_scale.z < v && min_scale.w < v;
}
f32 fx_lerp(f32 a, f32 b, f32 t) { return a + (b - a) * t; }
f32 fx_rsqrt(f32 x) {
  // Refines the root with one Newton step. For x = 0 the result is not a number, which the cone
  // test in fx_sprite_kind_draw relies on rejecting.
  const f32 y = 1.0f / std::sqrt(x);
  return y * (1.5f - 0.5f * x * y * y);
}
u8 fx_colour_byte(f32 v) {
  // Rounds halves up, so 127.5 gives 128. The negated test below also sends a value that is not a
  // number to 0, before the cast could see it.
  const f32 r = std::floor(v + 0.5f);
  if (!(r > 0.0f)) return 0;
  return r >= 255.0f ? 255 : static_cast<u8>(r);
}
void fx_grow(Vec4* lo, Vec4* hi, Vec4 p, f32 r) {
  // Corners start at 1e30 and -1e30, so the first point replaces both.
  lo->x = std::fmin(lo->x, p.x - r);
  lo->y = std::fmin(lo->y, p.y - r);
  lo->z = std::fmin(lo->z, p.z - r);
  hi->x = std::fmax(hi->x, p.x + r);
  hi->y = std::fmax(hi->y, p.y + r);
  hi->z = std::fmax(hi->z, p.z + r);
}

// Gives back a record taken last from the command arena (else keeps it).
void fx_command_shrink(void* record, u32 taken, u32 keep) {
  u8* p = static_cast<u8*>(record);
  // If something else was taken after the record, the cursor no longer matches and the record
  // keeps its full size. A keep of 0 returns all of it.
  if (g_command_arena.cursor == p + taken) g_command_arena.cursor = p + keep;
}

}  // namespace

// ---- Render-item types -----------------------------------------------------------------------------

bool fx_sprite_type_register() {
  // Makes repeated calls harmless to the type table: a registered type is not entered again.
  if (fx_type_registered(g_sprite_type)) return true;
  if (gfx_item_type_register(&g_sprite_type) < 0) return false;
  for (u32 c = 0; c < kSpriteCallbacks; ++c) {
    // A permutation that is not there is passed over, and registration still succeeds;
    // fx_kind_bind tests for it again at draw time.
    if (const ShaderPermutation* p = fx_kind_permutation(kFxSpritePerm + c)) gfx_perm_slot_get(p, kFxSpriteFormat);
  }
  return true;
}

bool fx_ring_type_register() {
  if (fx_type_registered(g_ring_type)) return true;
  if (gfx_item_type_register(&g_ring_type) < 0) return false;
  if (const ShaderPermutation* p = fx_kind_permutation(kFxRingPerm)) gfx_perm_slot_get(p, kFxRingFormat);
  return true;
}

// kDrawBins stands for no bin, and the kinds' draws then drop their groups.
u32 fx_sprite_bin() { return fx_type_registered(g_sprite_type) ? g_sprite_type.number : kDrawBins; }
u32 fx_ring_bin() { return fx_type_registered(g_ring_type) ? g_ring_type.number : kDrawBins; }

u32 fx_kind_state_key(u32 lo, u32 hi) {
  // Folds lo bits 4 to 13 into key bits 0 to 6, puts lo bits 14 to 31 at 7 to 24 and xors hi in
  // from bit 14. With lo 0x4000 and hi 1 the key is 0x80 ^ 0x4000 = 0x4080. Different states can
  // share a key, so it serves for ordering only; the draw callbacks compare the words themselves.
  const u32 d = (lo >> 4) & 0x3FF;
  const u32 key = (((((d >> 2) & 6) ^ d) & 0x27) ^ ((d >> 3) & 0x78)) | (((lo >> 14) << 7) & 0x1ffff80u);
  return key ^ (hi << 14);
}

namespace {
// The shared prepare: the callback index is the state word's permutation
// less the type's first; an index past the type's callbacks is left out.
template <class Item, class Params>
u32 fx_kind_prepare(DrawItem* first, u32 count, u32 base, u32 callbacks) {
  // Compacts the list in place. kept is at most i, so a write cannot reach an item that is still
  // to be read.
  u32 kept = 0;
  for (u32 i = 0; i < count; ++i) {
    DrawItem item = first[i];
    const Params* p = gfx_item_node<Item>(item)->params;
    if (p == nullptr) continue;
    // Unsigned on purpose: a permutation below base wraps to a huge number and fails the same test
    // as one that is too high.
    const u32 c = ((p->hi_active >> 18) & 255u) - base;
    if (c >= callbacks) continue;
    // The low byte of the command carries the callback index; the other bits are kept.
    item.command = (item.command & ~0xFFu) | c;
    item.hash_key = 0;
    item.state_key = fx_kind_state_key(p->lo_active, p->hi_active);
    first[kept++] = item;
  }
  return kept;
}
}  // namespace

u32 fx_sprite_prepare(u32, DrawItem* first, u32 count) {
  return fx_kind_prepare<FxSpriteItem, SpriteParams>(first, count, kFxSpritePerm, kSpriteCallbacks);
}
u32 fx_ring_prepare(u32, DrawItem* first, u32 count) {
  return fx_kind_prepare<FxRingItem, RingParams>(first, count, kFxRingPerm, kRingCallbacks);
}

void fx_sprite_callback(u32, u32 callback, DrawItem* first, u32 count) {
  // Needed before first[0] is read for the initial state.
  if (count == 0) return;
  // 1.
  const RenderCamera* camera = nullptr;
  if (!fx_kind_bind(kFxSpritePerm + callback, kFxSpriteFormat, &camera)) return;
  IDirect3DDevice9* device = gfx_dev();
  // 2.
  const SpriteParams* head = gfx_item_node<FxSpriteItem>(first[0])->params;
  // lo and hi hold the state last applied, so later items set only what differs from their
  // predecessor.
  u32 lo = head->lo_active, hi = head->hi_active;
  gfx_apply_state_word(lo);
  gfx_bind_texture_stage(fx_slot_texture(hi & 0x7FF), 0);
  // 3.
  device->SetVertexShaderConstantF(0, &camera->view_projection.r[0].x, 4);
  const RenderTargetEntry& target = g_target_stack.entries[g_target_stack.top];
  f32 span = target.maximum[1] - target.minimum[1];
  // An entry without a vertical extent counts as the full span of 2, which also keeps the division
  // below defined.
  if (!(span != 0.0f)) span = 2.0f;
  // Pixels per unit of projected size. A height of 720, a projection term of 1.5 and a span of 2
  // give 1080; a span of 1 over the same height gives 2160.
  const f32 point_scale = static_cast<f32>(target.rect.height) * camera->projection.r[1].y * 2.0f / span;
  device->SetRenderState(D3DRS_POINTSPRITEENABLE, 1);
  // 4.
  for (u32 i = 0; i < count; ++i) {
    const auto* item = gfx_item_node<FxSpriteItem>(first[i]);
    const SpriteParams* p = item->params;
    // Differences outside the mask are ignored, so state beyond it stays as the first item set it.
    const u32 changed = (p->lo_active ^ lo) & kFxSpriteStateMask;
    if (changed != 0) gfx_apply_state_word_masked(p->lo_active, changed);
    // The low 11 bits of hi are the texture slot; changes in the other bits need no new binding.
    if (((p->hi_active ^ hi) & 0x7FF) != 0) gfx_bind_texture_stage(fx_slot_texture(p->hi_active & 0x7FF), 0);
    lo = p->lo_active;
    hi = p->hi_active;
    const f32 c32[4] = {item->size, item->size * camera->projection.r[2].z, point_scale, 0.0f};
    device->SetVertexShaderConstantF(32, c32, 1);
    // The offset is the place in the dynamic ring where fx_sprite_kind_draw copied this item's
    // vertices, so the item must be drawn before that range is reused.
    gfx_bind_dynamic_vb(item->offset, kFxSpriteStride);
    gfx_draw_primitive(D3DPT_POINTLIST, 0, item->count);
    ++g_fx_kind_counts.sprite_draws;
  }
  // 5.
  device->SetRenderState(D3DRS_POINTSPRITEENABLE, 0);
  // Reached only after a successful bind; the early returns above have changed no state.
  gfx_restore_pass_state(head->lo_active);
}

void fx_ring_callback(u32, u32 callback, DrawItem* first, u32 count) {
  if (count == 0) return;
  const RenderCamera* camera = nullptr;
  if (!fx_kind_bind(kFxRingPerm + callback, kFxRingFormat, &camera)) return;
  IDirect3DDevice9* device = gfx_dev();
  const RingParams* head = gfx_item_node<FxRingItem>(first[0])->params;
  gfx_apply_state_word(head->lo_active);
  // No 11-bit slot can equal this value, so the first item that is drawn binds both textures.
  u32 tex0 = ~0u, tex2 = ~0u;
  const GpuBuffer* bound = nullptr;
  for (u32 i = 0; i < count; ++i) {
    auto* item = gfx_item_node<FxRingItem>(first[i]);
    const RingParams* p = item->params;
    // Covers a ring buffer that could not be created: such items are still queued but draw
    // nothing.
    if (item->buffer == nullptr || item->buffer->vb == nullptr) continue;
    if ((p->hi_active & 0x7FF) != tex0) {
      tex0 = p->hi_active & 0x7FF;
      gfx_bind_texture_stage(fx_slot_texture(tex0), 0);
    }
    if ((p->lo_active >> 21) != tex2) {
      tex2 = p->lo_active >> 21;
      gfx_bind_texture_stage(fx_slot_texture(tex2), 2);
    }
    if (callback == 0) device->SetPixelShaderConstantF(17, p->ps, 3);
    if (item->buffer != bound) {
      // A stride of 4 because a vertex is just one u32 of the disc strip; the matrix supplies the
      // position.
      device->SetStreamSource(0, item->buffer->vb, 0, 4);
      bound = item->buffer;
    }
    const Mat34* m = fx_ring_matrices(item);
    const f32* phases = fx_ring_phases(item);
    for (u32 k = 0; k < item->count; ++k) {
      // Each ring has its own matrix, so each one costs a separate draw call.
      const Mat44 clip = math_mat44_mul_mat34(camera->view_projection, m[k]);
      device->SetVertexShaderConstantF(0, &clip.r[0].x, 4);
      // One register takes four floats, so this reads phases k to k + 3. fx_ring_kind_draw pads
      // the array with three zeros so that the last ring does not read past it.
      if (callback == 0) device->SetVertexShaderConstantF(33, phases + k, 1);
      // A strip of v vertices makes v - 2 triangles.
      gfx_draw_primitive(D3DPT_TRIANGLESTRIP, 0, item->vertices - 2);
      ++g_fx_kind_counts.ring_draws;
    }
  }
  gfx_restore_pass_state(head->lo_active);
}

// ---- Ring buffer -----------------------------------------------------------------------------------------

void fx_ring_buffer_fill(GpuBuffer* record, void*) {
  // Serves both as the buffer's fill callback and as a direct call from fx_ring_kind_build, so it
  // must accept a record without a vertex buffer.
  if (record == nullptr || record->vb == nullptr) return;
  void* data = nullptr;
  if (!d3d_succeeded(record->vb->Lock(0, record->length, &data, 0)) || data == nullptr) return;
  u32 strip[kDiscCorners];
  rend_gen_disc_strip(strip);
  // Copies the smaller of the strip and the buffer, so neither is overrun if their sizes differ.
  std::memcpy(data, strip, sizeof(strip) < record->length ? sizeof(strip) : record->length);
  record->vb->Unlock();
}

bool fx_ring_kind_build(u32 kind, KindTally* t, u32) {
  // The pointer lives in the arena and the buffer behind it does not, so fx_ring_kind_release
  // gives back only the buffer.
  auto** holder = static_cast<GpuBuffer**>(mem_up_try(&g_arena, sizeof(GpuBuffer*), alignof(GpuBuffer*)));
  if (holder == nullptr) return false;
  *holder = gfx_vb_create(4u * kFxRingVertices, fx_ring_buffer_fill, nullptr);
  // A failed buffer does not fail the build. The holder stays null, and the ring callback skips
  // the items.
  if (*holder != nullptr) fx_ring_buffer_fill(*holder, nullptr);
  t->kind_data = holder;
  return fx_kind_group_build(kind, t);
}

void fx_ring_kind_release(const ParticleRun* run) {
  auto** holder = static_cast<GpuBuffer**>(run->kind_data);
  // The pointer is cleared after the release, so a second call stops here.
  if (holder == nullptr || *holder == nullptr) return;
  gfx_vb_release(*holder);
  *holder = nullptr;
}

// ---- Sprite kinds' draw ---------------------------------------------------------------------------------

void fx_sprite_kind_draw(const ParticleRun* run, const KindDrawArgs& a) {
  // The stream has one visibility bit per instance, group after group. Every path through a group
  // must read exactly instance_count bits, or all later groups would see the wrong ones.
  FxBitReader bits = fx_bits_at(a.bits, a.bit_offset);
  const u32 kind = run->kind;
  const u32 payload = fx_kind_payload_bytes(kind);
  const RenderCamera* camera = gfx_camera_current();
  const Vec4 eye = camera != nullptr ? math_mat34_column(camera->camera, 3) : Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  // Opened before the noise is taken, as the values are needed across all groups; each group's
  // staging has a scope of its own inside the loop.
  UpwardScope run_scope;
  // Kind 2: one noise value per visible (instance, entry) pair of the run.
  const f32* noise = nullptr;
  u32 noise_at = 0;
  bool noise_ok = true;
  if (kind == kKindSpriteFlicker) {
    // Counts on a copy of the reader, so the main loop still starts at the run's first bit.
    FxBitReader count_bits = bits;
    u64 visible = 0;
    const u8* g = static_cast<const u8*>(run->items);
    for (u32 i = 0; i < run->count; ++i) {
      const auto* h = reinterpret_cast<const KindGroupHeader*>(g);
      // A visible instance needs one value for each entry of its group: 3 visible instances with 4
      // entries add 12.
      for (u32 j = 0; j < h->instance_count; ++j) visible += fx_bits_next(&count_bits) ? h->entry_count : 0;
      g += sizeof(KindGroupHeader) + payload * h->entry_count;
    }
    if (visible > 0) {
      // Time is cut into steps of 1/1024, so draws within the same step start from the same seed
      // and get the same noise. A time of 2.5 is step 2560.
      const i64 step = static_cast<i64>(std::floor(a.time * 1024.0 + 0.5));
      const u32 m = static_cast<u32>(static_cast<u64>(step)) ^ run->seed ^ kFlickerSalt;
      RandState state{};
      rand_state_from_seed(&state, m);
      auto* values = static_cast<f32*>(mem_up_try(&g_arena, 4u * static_cast<size_t>(visible + 2), 4));
      if (values != nullptr) {
        rand_gauss_fill(values, &state, static_cast<u32>(visible + 2));
        noise = values;
      } else {
        // Without noise each group is dropped below, but its bits are still consumed.
        noise_ok = false;
      }
    }
  }
  const u32 request = g_renderer_limits != nullptr ? g_renderer_limits->generated_geometry_bytes : kFxSpriteRequestBytes;
  const u8* g = static_cast<const u8*>(run->items);
  const u32* instances = run->instances;
  for (u32 gi = 0; gi < run->count; ++gi) {
    const auto* h = reinterpret_cast<const KindGroupHeader*>(g);
    const Vec4* entries = reinterpret_cast<const Vec4*>(g + sizeof(KindGroupHeader));
    const u32 ni = h->instance_count, ne = h->entry_count;
    // Groups lie back to back, each a header followed by its entries, and payload is the size of
    // one entry in bytes. Moved on here so that any continue below leaves g at the next group.
    g += sizeof(KindGroupHeader) + payload * ne;
    const u32* inst = instances;
    instances += ni;
    const SpriteParams& p = *static_cast<const SpriteParams*>(h->params);
    // Skips the group: its bits (and its noise values) consumed.
    auto skip = [&](FxBitReader* r) {
      // Noise advances only for set bits, which matches how the values were counted.
      for (u32 j = 0; j < ni; ++j) noise_at += fx_bits_next(r) ? ne : 0;
    };
    // 2.
    const u64 need = static_cast<u64>(ni) * ne * kFxSpriteStride;
    const RingRange grant = gfx_dynvb_reserve_aligned(4, request);
    if (grant.offset == kRingRefused || grant.bytes < need || !noise_ok) {
      ++g_fx_kind_counts.dropped;
      skip(&bits);
      continue;
    }
    // 3.
    f32 intensity = a.fade.x;
    Vec4 multiplier = a.fade;
    f32 group_size = p.size_max;
    if (p.intensity != nullptr) {
      const Vec4 iv{*p.intensity * a.fade.x, *p.intensity * a.fade.y, *p.intensity * a.fade.z, *p.intensity * a.fade.w};
      // The group is skipped only when all four products are below the floor; one visible channel
      // keeps it.
      if (iv.x < kVisibleFloor && iv.y < kVisibleFloor && iv.z < kVisibleFloor && iv.w < kVisibleFloor) {
        skip(&bits);
        continue;
      }
      intensity = iv.x;
      // The first component alone drives the blend towards full colour and size: with colour_min
      // 0.2 and intensity 0.5 the factor is 0.6. Without an intensity pointer the fade multiplies
      // the colour directly and the size is size_max.
      const f32 c = fx_lerp(p.colour_min, 1.0f, intensity);
      multiplier = Vec4{c, c, c, fx_lerp(p.alpha_min, 1.0f, intensity)};
      group_size = fx_lerp(p.size_min, p.size_max, intensity);
    }
    // 4.
    UpwardScope stage_scope;
    // Vertices are built in ordinary memory first, because culling decides how many there are and
    // the ring is locked for just that many.
    auto* staged = static_cast<FxSpriteVertex*>(mem_up_try(&g_arena, static_cast<size_t>(need), 4));
    if (need > 0 && staged == nullptr) {
      ++g_fx_kind_counts.dropped;
      skip(&bits);
      continue;
    }
    Vec4 lo{1e30f, 1e30f, 1e30f, 0.0f}, hi{-1e30f, -1e30f, -1e30f, 0.0f};
    f32 largest = 0.0f;
    u32 n = 0;
    // 5.
    for (u32 j = 0; j < ni; ++j) {
      if (!fx_bits_next(&bits)) continue;
      const u32 values_at = noise_at;
      // Taken before the scale test, so a culled instance still uses up its values and the others
      // keep theirs.
      noise_at += ne;
      const Mat34& m = a.matrices[inst[j]];
      const f32 scale = fx_kind_min_axis(m);
      // Drops instances whose smallest axis scale does not exceed all four limits.
      if (!fx_all_above(a.min_scale, scale)) continue;
      const Mat34 normal = kind == kKindSpriteCone ? math_mat34_normal_matrix(m) : Mat34{};
      for (u32 e = 0; e < ne; ++e) {
        // payload / 16 is the number of Vec4 per entry: position with size in w, then colour, and
        // for the cone kind a direction with its falloff in w.
        const Vec4* entry = entries + (payload / 16) * e;
        const Vec4 pos = math_mat34_transform_point(m, Vec4{entry[0].x, entry[0].y, entry[0].z, 1.0f});
        f32 size = 0.0f;
        Vec4 colour = entry[1];
        Vec4 mul = multiplier;
        if (kind == kKindSpriteCone) {
          const Vec4 d = math_mat34_transform_vector(normal, Vec4{entry[2].x, entry[2].y, entry[2].z, 0.0f});
          const Vec4 v{eye.x - pos.x, eye.y - pos.y, eye.z - pos.z, 0.0f};
          // Both vectors may have any length; the root of their combined squares normalises them
          // in one step.
          const f32 cos_t = math_vec3_dot(v, d) * fx_rsqrt(math_vec3_dot(v, v) * math_vec3_dot(d, d));
          // Brightness is intensity * (1 - x^9): nearly flat at first, then falling steeply. With
          // a falloff of 1, a cosine of 0.5 gives x = 0.5 and still 99.8 percent; with a falloff
          // of 2, x is 1 and the sprite is gone.
          const f32 x = entry[2].w * (1.0f - cos_t);
          const f32 x2 = x * x, x4 = x2 * x2, x8 = x4 * x4;
          const f32 b = intensity * (1.0f - x8 * x);
          // Written as a negated test so that a result that is not a number, as when the eye is
          // exactly at the sprite, is skipped too.
          if (!(b >= kVisibleFloor)) continue;
          size = fx_lerp(p.size_min, p.size_max, b) * entry[0].w * scale;
          const f32 c = fx_lerp(p.colour_min, 1.0f, b);
          mul = Vec4{c, c, c, fx_lerp(p.alpha_min, 1.0f, b)};
        } else {
          size = entry[0].w * scale * group_size;
          if (kind == kKindSpriteFlicker) {
            // noise is not null here: a visible instance made the count nonzero, and a failed
            // allocation has already dropped the group.
            const f32 gv = noise[values_at + e];
            // Values under flicker_low hide the sprite, and values over flicker_high count as 1.
            // With limits 0 and 2 a value of 1 gives u = 0.5, so a size range of 0.5 to 1.5 leaves
            // the size unchanged.
            const f32 u = (gv - p.flicker_low) * fx_kind_recip(p.flicker_high - p.flicker_low);
            if (u < 0.0f) continue;
            size *= p.flicker_min + std::fmin(u, 1.0f) * (p.flicker_max - p.flicker_min);
          }
        }
        // n cannot pass the staged room, which was sized for all instances times all entries.
        FxSpriteVertex& out = staged[n++];
        out = FxSpriteVertex{pos.x, pos.y, pos.z, size,
                             {fx_colour_byte(colour.x * mul.x), fx_colour_byte(colour.y * mul.y),
                              fx_colour_byte(colour.z * mul.z), fx_colour_byte(colour.w * mul.w)}};
        fx_grow(&lo, &hi, pos, size);
        largest = std::fmax(largest, size);
      }
    }
    // 6.
    const u32 bytes = n * kFxSpriteStride;
    if (bytes > 0) {
      IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
      void* data = nullptr;
      // D3DLOCK_NOOVERWRITE lets the driver skip waiting for the GPU, on the promise that data in
      // use is left alone; the write must stay inside the granted range.
      if (vb == nullptr || !d3d_succeeded(vb->Lock(grant.offset, bytes, &data, D3DLOCK_NOOVERWRITE)) ||
          data == nullptr) {
        ++g_fx_kind_counts.dropped;
        continue;
      }
      std::memcpy(data, staged, bytes);
      vb->Unlock();
      // Advances past the used bytes only, so the next group can have the rest of this
      // reservation.
      gfx_dynvb_advance(bytes);
    }
    // 7.
    if (n == 0) continue;
    const u32 bin = fx_sprite_bin();
    DrawListLayer* layer = rend_layer(p.layer);
    auto* item = bin < kDrawBins && layer != nullptr
                     ? static_cast<FxSpriteItem*>(gfx_command_take(sizeof(FxSpriteItem), kCommandAlign))
                     : nullptr;
    if (item == nullptr) {
      ++g_fx_kind_counts.dropped;
      continue;
    }
    std::memset(item, 0, sizeof(*item));
    item->node.head.flags = kNodeColour;
    item->node.head.order = p.order;
    item->node.head.depth = kDepthByteCommon;
    fx_node_bounds(&item->node, lo, hi);
    // Keeps a pointer to the group's parameters, not a copy, so they must stay in place until the
    // item has been drawn.
    item->params = &p;
    item->count = n;
    item->offset = grant.offset;
    item->bytes = bytes;
    // Other kinds' vertex sizes already include group_size, so it is divided out again: a largest
    // size of 8 with group size 4 and factor 0.5 gives 1. A group size of zero gives zero instead
    // of dividing.
    item->size = kind == kKindSpriteCone ? p.size_factor * largest
                                         : p.size_factor * (group_size != 0.0f ? largest / group_size : 0.0f);
    if (rend_list_append(bin, &item->node.head, layer)) ++g_fx_kind_counts.sprite_items;
  }
}

// ---- Ring kind's draw ------------------------------------------------------------------------------------

void fx_ring_kind_draw(const ParticleRun* run, const KindDrawArgs& a) {
  FxBitReader bits = fx_bits_at(a.bits, a.bit_offset);
  auto* const* holder = static_cast<GpuBuffer* const*>(run->kind_data);
  GpuBuffer* buffer = holder != nullptr ? *holder : nullptr;
  const u8* g = static_cast<const u8*>(run->items);
  const u32* instances = run->instances;
  const u32 bin = fx_ring_bin();
  for (u32 gi = 0; gi < run->count; ++gi) {
    const auto* h = reinterpret_cast<const KindGroupHeader*>(g);
    const Mat34* entries = reinterpret_cast<const Mat34*>(g + sizeof(KindGroupHeader));
    const u32 ni = h->instance_count, ne = h->entry_count;
    // An entry is one Mat34, three rows of 16 bytes.
    g += sizeof(KindGroupHeader) + 48u * ne;
    const u32* inst = instances;
    instances += ni;
    const RingParams& r = *static_cast<const RingParams*>(h->params);
    // 1.
    const u64 wanted = static_cast<u64>(ni) * ne;
    // The product is taken in 64 bits, and a group with more than 65535 rings becomes 0 here,
    // which drops it whole.
    const u32 most = wanted <= 0xFFFFu ? static_cast<u32>(wanted) : 0u;  // the item counts in 16 bits
    const u32 taken = fx_ring_item_bytes(most);
    DrawListLayer* layer = rend_layer(r.layer);
    UpwardScope scope;
    // Taken at the largest possible size, because matrices are written straight into the record;
    // the surplus is returned once n is known.
    auto* item = bin < kDrawBins && layer != nullptr && most > 0
                     ? static_cast<FxRingItem*>(gfx_command_take(taken, kCommandAlign))
                     : nullptr;
    // Phases wait in scratch memory, since the record is later cut down to n rings and their final
    // place is asked for only after the count is set.
    auto* phases = item != nullptr ? static_cast<f32*>(mem_up_try(&g_arena, 4u * most, 4)) : nullptr;
    if (phases == nullptr) {
      if (item != nullptr) fx_command_shrink(item, taken, 0);
      if (wanted > 0) ++g_fx_kind_counts.dropped;
      // Reads the dropped group's bits so that the next group starts at its own.
      for (u32 j = 0; j < ni; ++j) fx_bits_next(&bits);
      continue;
    }
    std::memset(item, 0, sizeof(*item));
    Mat34* out = fx_ring_matrices(item);
    Vec4 lo{1e30f, 1e30f, 1e30f, 0.0f}, hi{-1e30f, -1e30f, -1e30f, 0.0f};
    u32 n = 0;
    // 2.
    for (u32 j = 0; j < ni; ++j) {
      if (!fx_bits_next(&bits)) continue;
      const Mat34& m = a.matrices[inst[j]];
      if (!fx_all_above(a.min_scale, fx_kind_min_axis(m))) continue;
      // Built from the instance index and the run seed without the time, so an instance keeps the
      // same starting phase from frame to frame.
      const u32 mixed = game_seed_mix(inst[j] ^ run->seed ^ kRingSalt);
      // The mixed value becomes a fraction from 0 up to 1, and w1 adds turns per unit of time.
      // Done in f64 so that a large time does not swallow the fraction. A start of 0.5, w1 0.25
      // and time 3 make 1.25, phase 0.25.
      const f64 turn = static_cast<f64>(mixed) * 0x1p-32 + static_cast<f64>(r.w1) * a.time;
      // Subtracting the floor also brings negative turns into the range from 0 to 1.
      const f32 phase = static_cast<f32>(turn - std::floor(turn));
      for (u32 e = 0; e < ne; ++e) {
        const Mat34 world = math_mat34_mul(m, entries[e]);
        out[n] = world;
        phases[n] = phase;
        ++n;
        // Takes the translation as centre and the largest scale as radius.
        fx_grow(&lo, &hi, Vec4{world.r[0].w, world.r[1].w, world.r[2].w, 0.0f}, math_mat34_max_scale(world));
      }
    }
    // 3.
    if (n == 0) {
      // Nothing visible: the whole record goes back, and no item is queued.
      fx_command_shrink(item, taken, 0);
      continue;
    }
    // Works only while the record is still the last thing taken from the command arena, so no
    // other command may be taken between the two.
    fx_command_shrink(item, taken, fx_ring_item_bytes(n));
    item->node.head.flags = kNodeColour;
    item->node.head.order = r.order;
    item->node.head.depth = kDepthByteCommon;
    fx_node_bounds(&item->node, lo, hi);
    item->params = &r;
    item->count = static_cast<u16>(n);
    item->vertices = kFxRingVertices;
    item->buffer = buffer;
    // Must come after the count is set and the record is cut to n rings.
    f32* dst = fx_ring_phases(item);
    std::memcpy(dst, phases, 4u * n);
    // Padding for the four-float read in fx_ring_callback: with n = 1 the upload takes phase 0 and
    // these three zeros.
    dst[n] = dst[n + 1] = dst[n + 2] = 0.0f;
    if (rend_list_append(bin, &item->node.head, layer)) ++g_fx_kind_counts.ring_items;
  }
}
