// The uber kinds' prepare steps and the depth-pass routing.
#include "engine/batches/uber_prepare.h"

#include <cmath>

#include "engine/batches/batch_kinds.h"
#include "engine/batches/material_item.h"
#include "engine/batches/uber_tables.h"
#include "engine/batches/uber_kinds.h"
#include "engine/core/arena.h"
#include "engine/gfx/perm_cache.h"
#include "engine/gfx/state.h"
#include "engine/render/lights.h"
#include "engine/render/render.h"
#include "engine/render/volumes.h"

namespace {

// Turns a run of draw items, in place, into items ready for sorting and drawing. Each prepare step
// reads the pass state, the light set and the published volume lists once into a PrepareRun. In
// pass kinds 1 to 3 it reroutes the items; otherwise a per-kind lambda builds a 64-bit key, and
// prepare_items passes it to prepare_finish for the cache lookup and the command, draw and sort
// words. Both paths overwrite hash_key, whose low bit carries the receiver flag on entry, so a
// step that needs the flag reads it first. Callers may use only the returned count of items.
constexpr u32 kCommandKeep = 0x7FFF8000u;  // bits 15-30: split selector and order byte
constexpr u64 kLightCountBits = u64{7} << 30;
// Bits 28 and 29 (ground) together with the light count in bits 30-32, cleared as one when a
// lookup is retried.
constexpr u64 kGroundAndLights = u64{0x1F} << 28;
// Either bit marks a material as lit; which of the two the key ends up with is decided by the sun
// mode, not by the material.
constexpr u64 kLitBits = kKeyBit(12) | kKeyBit(13);

// What one prepare call reads once for its run.
struct PrepareRun {
  u8 pass_kind;
  u8 sun_mode;
  u64 flag6;
  bool fog_used;    // the selected light set has fog
  bool flat_view;   // its second factor is not 1
  u64 sun_bits;     // by the sun mode: 0, bit 18, 0
  u64 sun_light;    // bit 13 in sun mode 2, else bit 12
  FrameLightList* lights;
  const LightCull* cull;  // the lights' coarse cull, when the call built one
  const GroundList* grounds;
  const FadeList* fogs;
};

PrepareRun prepare_run_read() {
  PrepareRun r{};
  const PassBytes* pass = gfx_get_pass_state();
  r.pass_kind = pass->pass_kind;
  r.sun_mode = pass->shadow_receive;
  r.flag6 = gfx_key_bit6_flag != 0 ? kKeyBit(6) : 0;
  // Outside a frame no light set is selected: no fog, no flat view.
  const RenderFrameRecord* frame = rend_get_frame_record();
  // A missing frame and an unselected set both fail the range test below, which leaves fog_used
  // and flat_view false.
  const i8 set = frame != nullptr ? frame->light_set : kNoLightSet;
  if (set >= 0 && static_cast<u32>(set) < kLightSets) {
    const LightSet& s = frame->light_sets[set];
    r.fog_used = s.desc.type != 0;
    // The tolerance is about 0.000015, so a factor of 1.00001 still counts as 1 while 1.0001 gives
    // a flat view.
    r.flat_view = std::fabs(s.factor_b - 1.0f) > 1.0f / 65536.0f;
  }
  r.sun_bits = r.sun_mode == 1 ? kKeyBit(18) : 0;
  r.sun_light = r.sun_mode == 2 ? kKeyBit(13) : kKeyBit(12);
  r.lights = const_cast<FrameLightList*>(g_light_lists.published_frame);
  // An empty list becomes null, so later code needs only the null test to skip both the cull and
  // the per-item light search.
  if (r.lights != nullptr && r.lights->count == 0) r.lights = nullptr;
  r.grounds = g_light_lists.published_a;
  r.fogs = r.fog_used ? g_light_lists.published_b : nullptr;
  return r;
}

// The colour pass of a lit kind tests each item against the published
// point lights: one coarse cull of them for the whole call.
void prepare_cull_lights(PrepareRun* r, LightCull* cull) {
  // Without lights r->cull stays null. Otherwise it points at the caller's LightCull, which must
  // outlive the item loop.
  if (r->lights == nullptr) return;
  rend_light_cull_build(cull, r->lights);
  r->cull = cull;
}

// The shift happens in 64 bits before the narrowing, because the light count at bits 30-32
// straddles the 32-bit boundary. The width must stay below 32.
u32 prepare_field(u64 key, u32 shift, u32 bits) { return static_cast<u32>(key >> shift) & ((1u << bits) - 1); }

// The block's 32-bit arena offset, 0 outside the arena.
u64 prepare_block_ref(const MaterialBlock* block) {
  // An offset of 0 can stand for no block because the arena never hands out its first 16 bytes.
  const u8* p = reinterpret_cast<const u8*>(block);
  if (p == nullptr || p < g_arena.base || p >= g_arena.base + g_arena.size) return 0;
  return static_cast<u64>(p - g_arena.base);
}

// Steps 6-9 for one item: the lookup with its retries, then the command
// word, draw word and sort key. False: no permutation serves the key.
bool prepare_finish(BatchKind* kind, DrawItem* item, const MaterialRenderItem* m, u64 key, u32 low) {
  // The retries below change key, but the block rule has to judge the key as first asked for, so
  // it is kept here.
  const u64 requested = key;
  int position = gfx_hash_lookup(&kind->cache, key);
  // A request with 3 lights that misses is tried again with 2, 1 and 0. The first retry also gives
  // up the ground bits, and a count of 0 ends the loop.
  for (u32 n = prepare_field(key, 30, 3); position < 0 && n > 0; n = prepare_field(key, 30, 3)) {
    key = (key & ~kGroundAndLights) | (u64{n - 1} << 30);
    position = gfx_hash_lookup(&kind->cache, key);
  }
  if (position < 0 || position >= kind->item.draw_count) return false;
  // The position is ORed in, so the position bits of the command must be zero when the item
  // arrives.
  item->command |= static_cast<u32>(position);
  // The low word fills bits 0-26 and the block offset starts at bit 27, so the two cannot overlap.
  // This write destroys the receiver flag.
  item->hash_key = low | (batch_key_needs_block(requested) ? prepare_block_ref(m->block) << 27 : 0);
  const BatchMesh* mesh = m->mesh;
  item->state_key = batch_sort_key(m->state_low, mesh != nullptr ? mesh->vertex_format : 0, mesh != nullptr ? mesh->id : 0);
  return true;
}

// Returns the whole light byte for the draw word and copies its top three bits into the key as the
// light count: 0x45 gives 0x45 >> 5 = 2 in bits 30-32.
u8 prepare_point_lights(const PrepareRun& r, const MaterialRenderItem* m, u64* key) {
  if (r.lights == nullptr) return 0;
  const u8 l = rend_point_light_set(m->node.sphere, r.lights, m->node.box, r.cull);
  if (l != 0) *key |= u64{static_cast<u32>(l) >> 5} << 30;
  return l;
}

// The per-kind loop: each item's key and low draw word from `make`, the
// rest shared; dropped items leave the kept ones in order at the front.
template <class Make>
u32 prepare_items(u32 type, DrawItem* first, u32 count, u32 kind_index, Make make) {
  // A type that belongs to no kind gives null here, and then every item of the run is counted as
  // dropped.
  BatchKind* kind = batch_kind_of_type(type);
  u32 kept = 0;
  for (u32 i = 0; i < count; ++i) {
    DrawItem item = first[i];
    const MaterialRenderItem* m = gfx_item_node<MaterialRenderItem>(item);
    u32 low = 0;
    const u64 key = make(item, m, &low);
    if (kind == nullptr || !prepare_finish(kind, &item, m, key, low)) {
      ++g_batch_counts.dropped;
      ++g_batch_counts.dropped_by_kind[kind_index];
      continue;
    }
    // kept never passes i, so this overwrites only items already read. If the second of three is
    // dropped, the third moves to slot 1 and 2 is returned.
    first[kept++] = item;
  }
  g_batch_counts.prepared += kept;
  return kept;
}

// 0xFF fails the callers' test against kRenderItemTypes, so an unregistered mesh pass needs no
// separate flag check.
u32 prepare_mesh_pass_type() { return g_mesh_pass_registered != 0 ? g_mesh_pass.item.number : 0xFF; }

void prepare_to_mesh_pass(DrawItem* item, const MaterialRenderItem* m, u32 type, u32 position) {
  // The mask removes the old type and position before the new ones are ORed in, while the split
  // selector and order byte survive.
  item->command = (item->command & kCommandKeep) | (type << kCommandTypeShift) | position;
  const BatchMesh* mesh = m->mesh;
  item->state_key =
      batch_depth_sort_key(m->state_low, mesh != nullptr ? mesh->depth_vertex_format : 0, mesh != nullptr ? mesh->id : 0);
  item->hash_key = 0;
}

}  // namespace

// ---- Sort keys and the block rule -------------------------------------------------------------------

u32 batch_sort_key(u32 s, u32 u, u32 o) {
  // Ten state bits are folded into seven: bits 3, 4 and 8 of b are XORed onto bits 1, 2 and 5, and
  // bits 6, 7 and 9 move down by three.
  const u32 b = (s >> 4) & 0x3FF;
  const u32 low = ((b ^ ((b >> 2) & 6)) & 0x27) ^ ((b >> 3) & 0x78);
  const u32 mid = ((s >> 14) & 0x7F) << 7;
  // The format outranks the mesh id, which outranks the state. Clearing the id's bit 0 frees bit
  // 13 for the top bit of mid, after that bit is folded into bit 1; ids 1 and 2 therefore both
  // give 2. With state 0, format 1 and id 4 the key is 0x2008000.
  return low | mid | ((((o ^ ((o & 1) << 1)) & ~1u) | (u << 12)) << 13);
}

// Six state bits sit at the bottom, the id starts at bit 6 and the format at bit 18. State 0x8000,
// format 1 and id 5 give (5 + 4096) * 64 + 1 = 262465.
u32 batch_depth_sort_key(u32 s, u32 u, u32 o) { return ((o | (u << 12)) << 6) | ((s >> 15) & 0x3F); }

u32 batch_pass3_sort_key(u32 s, u32 u, u32 o, u32 n) {
  // Folds the normal map's slot into eight bits by XORing slot bits 8-10 onto bits 5-7, so slots
  // 32 and 256 come out equal.
  const u32 a = (((n & ~0xF8u) ^ (n << 3)) & 0x7F8) << 9;
  // Bit 0 is cleared because, after the shift by 5 below, it would collide with the top one of the
  // six state bits.
  const u32 b = (a | (o ^ ((o & 1) << 1))) & ~1u;
  return ((b | (u << 12)) << 5) | ((s >> 15) & 0x3F);
}

bool batch_key_needs_block(u64 k) {
  const u32 f12 = prepare_field(k, 22, 2);
  const u32 f6 = prepare_field(k, 12, 2);
  const u32 f1 = prepare_field(k, 2, 4);
  if (f12 == 2 || f12 == 3 || (k & kLightCountBits) != 0) return true;
  // With the field at bits 22-23 equal to 1 and no lights, bit 12 alone needs the block, while bit
  // 13 alone needs it only if bit 24 is clear. Otherwise f1 decides: 9 means key bits 2 and 5, 10
  // means bits 3 and 5.
  return f12 == 1 && (f6 == 1 || (f6 == 2 && (k & kKeyBit(24)) == 0) || f1 == 9 || f1 == 10);
}

// ---- Routing ----------------------------------------------------------------------------------------

u32 batch_route_depth_pass(DrawItem* first, u32 count, u8 base) {
  const u32 type = prepare_mesh_pass_type();
  if (type >= kRenderItemTypes) return 0;
  for (u32 i = 0; i < count; ++i) {
    const MaterialRenderItem* m = gfx_item_node<MaterialRenderItem>(first[i]);
    // Skin value 2 gives position 2 for base 0, 6 for base 4 and again 2 for base 8; only an
    // unskinned item reaches position 8.
    const u32 skin = m->skin_value & 3;
    // The mesh pass's one velocity position draws unskinned meshes only.
    const u32 position = base == 8 && skin != 0 ? skin : base + skin;
    prepare_to_mesh_pass(&first[i], m, type, position);
  }
  g_batch_counts.routed += count;
  return count;
}

u32 batch_route_depth_pass_fixed(DrawItem* first, u32 count, u8 position) {
  const u32 type = prepare_mesh_pass_type();
  // Positions 0-8 are the mesh pass's whole range. The item's skinning is not consulted here, so
  // the caller has to choose a position that suits the entire run.
  if (type >= kRenderItemTypes || position >= 9) return 0;
  for (u32 i = 0; i < count; ++i) {
    prepare_to_mesh_pass(&first[i], gfx_item_node<MaterialRenderItem>(first[i]), type, position);
  }
  g_batch_counts.routed += count;
  return count;
}

u32 batch_route_pass3(DrawItem* first, u32 count) {
  const u32 mesh_type = prepare_mesh_pass_type();
  // Items of kind 164 also come through here, and those that stay are moved to kind 47's type.
  const u32 own_type = g_batch_pass3_type;
  u32 kept = 0;
  for (u32 i = 0; i < count; ++i) {
    DrawItem item = first[i];
    const MaterialRenderItem* m = gfx_item_node<MaterialRenderItem>(item);
    const u64 f = m->features;
    // A flag set in both bytes cancels out, so one byte can switch off what the other switches on.
    const u8 x = material_item_flags_a(*m) ^ material_item_flags_b(*m);
    const u32 skin = static_cast<u32>(f & 3);
    const bool stays = (f & kLitBits) != 0 && (f & kKeyBit(7)) != 0 && (x & kItemFlatLit) == 0 && skin == 0;
    // Before kind 47 registers, own_type is 0xff, and items that would have stayed fall through to
    // the mesh pass.
    if (stays && own_type < kRenderItemTypes) {
      const u32 position = (f & kKeyBit(14)) != 0 && (x & kItemNoNormalMap) == 0 ? 176 : 175;
      item.command = (item.command & kCommandKeep) | (own_type << kCommandTypeShift) | position;
      const BatchMesh* mesh = m->mesh;
      const TextureEntry* normal = m->block != nullptr ? m->block->normal_map : nullptr;
      item.state_key = batch_pass3_sort_key(m->state_low, mesh != nullptr ? mesh->vertex_format : 0,
                                            mesh != nullptr ? mesh->id : 0, normal != nullptr ? normal->slot : 0);
      item.hash_key = 0;
    } else if (mesh_type < kRenderItemTypes) {
      // Skinned items take their skinned depth position: the velocity
      // position has no skinning.
      const u32 position = skin != 0 ? skin : (rend_third_pass_flag == 0 ? 8 : 0);
      prepare_to_mesh_pass(&item, m, mesh_type, position);
    } else {
      // With neither type registered the item is left out; it shows up only as a lower routed
      // count, not in the dropped counts.
      continue;
    }
    first[kept++] = item;
  }
  g_batch_counts.routed += kept;
  return kept;
}

// ---- Prepare ----------------------------------------------------------------------------------------

namespace {

// What a kind-47 colour pass's key depends on besides the item.
struct K47KeyRun {
  u64 mask;  // the feature bits the pass keeps
  u64 flag6;
  u64 sun_bits;
  u64 sun_light;
  u32 sun_mode;
  bool flat_view;
};

// An item's colour-pass key before point lights, ground and fog volumes
// (which only add bits), and its draw class c.
u64 k47_colour_key(const K47KeyRun& r, u64 f, u8 x, bool receiver, u32* c) {
  // c must be 0 on entry: it is written only in the special cases, and the flat-view test near the
  // end relies on 0 meaning that none applied.
  const bool lit = (f & kLitBits) != 0;
  const bool colour_map = (f & kKeyBit(7)) != 0;
  if ((x & kItemOverlay) != 0) {
    *c = 3;
    // An overlay keeps just its low six feature bits, so lighting, normal map and fog bits never
    // reach its key. It is tested first and thus wins over flat lit.
    return (f & r.mask & 0x3F) | r.flag6 | kKeyBit(8);
  }
  u64 key = 0;
  const bool no_reflection = prepare_field(f, 22, 2) <= 1;
  if ((x & kItemFlatLit) != 0) {
    if (lit) {
      *c = 2;
      f |= kKeyBit(8);
    }
    // Without a reflection a flat-lit item has no use for bits 14 and 22-24, and clearing them
    // lets differing materials ask for the same key.
    if (no_reflection) f &= ~(kKeyBit(14) | kKeyBit(22) | kKeyBit(23) | kKeyBit(24));
    key = (f & r.mask & ~kKeyBit(26)) | r.flag6;
  } else {
    if ((x & kItemNoNormalMap) != 0 && no_reflection) f &= ~kKeyBit(14);
    key = (f & r.mask) | r.flag6;
    if (lit) {
      if (receiver) key |= r.sun_bits;
      // The pass mask has removed the material's own bits 12 and 13, so exactly one is put back. A
      // lit item with no colour map gets bit 12 even in sun mode 2.
      key |= colour_map ? r.sun_light : kKeyBit(12);
      if (r.sun_mode == 2 && no_reflection && (key & kKeyBit(25)) == 0) key &= ~kKeyBit(14);
    }
  }
  if (!lit && no_reflection && r.flat_view && *c == 0) {
    *c = 4;
    key |= kKeyBit(8);
  }
  return key;
}

}  // namespace

u64 batch_k47_plain_key(u64 features, u8 item_flags) {
  // The mask leaves bit 15 in place, which is what makes this the key of a pass with fog.
  const K47KeyRun plain{~kLitBits, 0, 0, kKeyBit(12), 0, false};
  u32 c = 0;
  return k47_colour_key(plain, features, item_flags, false, &c);
}

bool batch_k47_key_listed(u64 key) {
  for (u8 perm : uber_tables::kKind47Map) {
    // The range test must come first: map entries that name no uber permutation would otherwise
    // index past kUberKeys. The match is exact, without the retries of prepare_finish.
    if (perm < uber_tables::kUberPermutations && uber_tables::kUberKeys[perm] == key) return true;
  }
  return false;
}

u32 batch_k47_prepare(u32 type, DrawItem* first, u32 count) {
  PrepareRun r = prepare_run_read();
  if (r.pass_kind == 1) return batch_route_depth_pass(first, count, 0);
  if (r.pass_kind == 2) return batch_route_depth_pass(first, count, 4);
  if (r.pass_kind == 3) return batch_route_pass3(first, count);
  LightCull cull;
  prepare_cull_lights(&r, &cull);
  // Bits 12 and 13 are always stripped, since k47_colour_key sets them from the sun mode. Without
  // fog bit 15 goes too, so no fog permutation is requested.
  const u64 mask = ~u64{0} & ~(r.fog_used ? kLitBits : kLitBits | kKeyBit(15));
  return prepare_items(type, first, count, 0, [&r, mask](const DrawItem& item, const MaterialRenderItem* m, u32* low) {
    const u64 f = m->features;
    const u8 x = material_item_flags_a(*m) ^ material_item_flags_b(*m);
    const bool lit = (f & kLitBits) != 0;
    const bool colour_map = (f & kKeyBit(7)) != 0;
    const bool overlay = (x & kItemOverlay) != 0;
    // The receiver bit the collector left, read before the draw word is
    // written.
    const bool receiver = (item.hash_key & 1) != 0;
    const K47KeyRun kr{mask, r.flag6, r.sun_bits, r.sun_light, r.sun_mode, r.flat_view};
    // Packed into the draw word as c at bit 0, fog at 3, ground at 11 and light at 19. Fog 1,
    // ground 2 and light byte 0x21 give 8 + 4096 + 17301504 = 17305608.
    u32 c = 0;
    u32 light = 0;
    u32 ground = 0;
    u32 fog = 0;
    u64 key = k47_colour_key(kr, f, x, receiver, &c);
    if (!overlay && (x & kItemFlatLit) == 0 && lit && colour_map) light = prepare_point_lights(r, m, &key);
    if (lit && colour_map && r.grounds != nullptr) {
      u8 ground_fog = 0;
      ground = rend_ground_volume_at(r.grounds, m->node.sphere, &ground_fog, m->node.box);
      if (ground != 0 && !overlay) {
        key |= ground_fog != 0 ? kKeyBit(29) : kKeyBit(28);
      } else if (ground != 0 && ground_fog != 0) {
        c = 3;
        key = (key & ~(kKeyBit(9) | kKeyBit(10))) | kKeyBit(8) | kKeyBit(29);
      }
    }
    // Tests the finished key rather than the features, so overlays, whose keys lack bit 15, skip
    // the search.
    if (r.fogs != nullptr && (key & kKeyBit(15)) != 0) fog = rend_fade_volume_at(r.fogs, m->node.sphere, m->node.box);
    *low = c | (fog << 3) | (ground << 11) | (light << 19);
    return key;
  });
}

u32 batch_k50_prepare(u32 type, DrawItem* first, u32 count) {
  const PrepareRun r = prepare_run_read();
  if (r.pass_kind >= 1 && r.pass_kind <= 3) {
    // Pass kinds 1, 2 and 3 give bases 0, 4 and 8. Pass 3 does not go through batch_route_pass3,
    // so no item of this kind moves to kind 47.
    return batch_route_depth_pass(first, count, static_cast<u8>(4 * (r.pass_kind - 1)));
  }
  const u64 mask = r.fog_used ? ~u64{0} : ~kKeyBit(15);
  return prepare_items(type, first, count, 1, [&r, mask](const DrawItem&, const MaterialRenderItem* m, u32* low) {
    u64 key = (m->features & mask) | r.flag6;
    u32 c = 0;
    // Flat view applies only while bits 8-10 are all clear, so it never overrides a mode the
    // material already chose.
    if (r.flat_view && (key & 0x700) == 0) {
      c = 4;
      key |= kKeyBit(8);
    }
    u32 fog = 0;
    if (r.fogs != nullptr && (key & kKeyBit(15)) != 0) fog = rend_fade_volume_at(r.fogs, m->node.sphere, m->node.box);
    *low = c | (fog << 3);
    return key;
  });
}

u32 batch_k164_prepare(u32 type, DrawItem* first, u32 count) {
  PrepareRun r = prepare_run_read();
  if (r.pass_kind == 1) return batch_route_depth_pass(first, count, 0);
  if (r.pass_kind == 2) return batch_route_depth_pass(first, count, 4);
  if (r.pass_kind == 3) return batch_route_pass3(first, count);
  LightCull cull;
  prepare_cull_lights(&r, &cull);
  return prepare_items(type, first, count, 2, [&r](const DrawItem& item, const MaterialRenderItem* m, u32* low) {
    // The light bit is forced whatever the material holds. Sun mode 2 gives bit 13 alone, the
    // other modes bits 12 and 27.
    u64 key = (m->features & ~kLitBits) | r.sun_light | r.flag6 | (r.sun_mode != 2 ? kKeyBit(27) : 0);
    if ((item.hash_key & 1) != 0) key |= r.sun_bits;
    *low = static_cast<u32>(prepare_point_lights(r, m, &key)) << 19;
    // The light search has to run before this return, because it also adds the light count to key.
    return key;
  });
}

u32 batch_k160_prepare(u32 type, DrawItem* first, u32 count) {
  const PrepareRun r = prepare_run_read();
  if (r.pass_kind >= 1 && r.pass_kind <= 3) {
    return batch_route_depth_pass(first, count, static_cast<u8>(4 * (r.pass_kind - 1)));
  }
  return prepare_items(type, first, count, 3, [](const DrawItem&, const MaterialRenderItem* m, u32* low) {
    *low = 0;
    // The features are the key unchanged: sun mode, fog and flag bit 6 have no influence on this
    // kind.
    return m->features;
  });
}
