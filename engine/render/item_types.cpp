// The seven built-in render-item types.
#include "engine/render/item_types.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/gfx/counters.h"
#include "engine/gfx/device.h"
#include "engine/gfx/family.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/vertex_format.h"
#include "engine/render/blocks.h"
#include "platform/common/calllog.h"

namespace {

const Mat34 kIdentity = {{Vec4{1.0f, 0.0f, 0.0f, 0.0f}, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{0.0f, 0.0f, 1.0f, 0.0f}}};

// The state classes of a pair, by the bits that change them.
constexpr u32 kAState = 0xFFFFFFF0u;        // A above bit 3
constexpr u32 kBState = 0x7FFFFFFFu;        // B below bit 31
// Covers the format (11-17) as well as the permutation (18-25) and family (26-30), because
// gfx_perm_declaration picks the declaration from both the permutation and the format.
constexpr u32 kBDeclaration = 0x7FFFF800u;  // B 11-30
constexpr u32 kBShaders = 0x7FFC0000u;      // B 18-30
constexpr u32 kASecondSlot = 0xFFE00000u;   // A 21-31
constexpr u32 kBFirstSlot = 0x7FFu;         // B 0-10
constexpr u32 kARenderStates = 0x1FFFF0u;   // A 4-20

u32 format_of(u32 b) { return (b >> 11) & 0x7F; }

// Null when the family is missing or the index lies past its permutations; apply_first and
// apply_change then refuse the pair. For example b = 0x0C140000 names family 3, permutation 5.
const ShaderPermutation* permutation_of(u32 b) {
  const ShaderFamily* family = gfx_family((b >> 26) & 31);
  const u32 index = (b >> 18) & 0xFF;
  return family != nullptr && index < family->permutation_count ? &family->permutations[index] : nullptr;
}

// The stride of a format's stream 0; 0 when it has none.
u32 format_stride(u32 format) {
  if (format >= kVertexFormatIds) return 0;
  const VertexFormat& f = g_vertex_formats.formats[format];
  // Bounded by the element array as well as by the format's own count, so a count that is too
  // large cannot read past the array.
  for (u32 i = 0; i < f.count && i < kVertexFormatElements; ++i) {
    if (f.elements[i].stream == 0) return f.elements[i].stride;
  }
  return 0;
}

// A permutation names the sampler stage of each of the pair's two slots in
// its tag (low byte the first, high byte the second; 255 unused).
void bind_stage(u32 stage, u32 slot) {
  if (stage == 255) return;
  if (const TextureEntry* entry = tex_slot_entry(slot)) {
    gfx_bind_texture_stage(entry, stage);
  } else {
    // An empty slot unbinds the stage, so the item does not sample the texture an earlier item
    // left there.
    gfx_unbind_texture_stage(stage);
  }
}
u32 first_stage(const ShaderPermutation* p) { return p->tag & 0xFF; }
u32 second_stage(const ShaderPermutation* p) { return p->tag >> 8; }

// The pair the device holds during a run.
struct PairState {
  // These are the words last applied, not those of the last item seen: a refused pair leaves them
  // alone, so the next comparison is still against what the device holds.
  u32 a;
  u32 b;
  const ShaderPermutation* permutation;
  IDirect3DVertexDeclaration9** declaration;
  bool open;  // a pair was applied
};

void set_declaration(IDirect3DVertexDeclaration9** declaration) {
  if (IDirect3DDevice9* d = g_gfx.device) d->SetVertexDeclaration(*declaration);
}

// Sends the whole pair, since at the start of a run nothing is known about what the device holds.
// Both lookups are checked before the first device call, so a refused pair changes neither the
// device nor *s.
bool apply_first(PairState* s, u32 a, u32 b) {
  const ShaderPermutation* p = permutation_of(b);
  IDirect3DVertexDeclaration9** decl = gfx_perm_declaration(p, format_of(b));
  if (p == nullptr || decl == nullptr) return false;
  set_declaration(decl);
  gfx_bind_shader_pair(p);
  bind_stage(first_stage(p), b & kBFirstSlot);
  bind_stage(second_stage(p), a >> 21);
  gfx_apply_state_word(a);
  *s = PairState{a, b, p, decl, true};
  return true;
}

// Applies what differs from the current pair; false (nothing sent) when the
// pair cannot be drawn. *shaders tells whether the shaders were set.
bool apply_change(PairState* s, u32 a, u32 b, bool* shaders) {
  *shaders = false;
  if (!s->open) {
    *shaders = true;
    return apply_first(s, a, b);
  }
  // The exclusive or leaves the bits that differ; the masks then tell which class of state has to
  // be sent.
  const u32 da = a ^ s->a;
  const u32 db = b ^ s->b;
  // Just the primitive type or bit 31 of B differs, which needs no device call. The words are
  // still stored, because the callbacks are handed s->a and s->b.
  if ((da & kAState) == 0 && (db & kBState) == 0) {
    s->a = a;
    s->b = b;
    return true;
  }
  const ShaderPermutation* p = s->permutation;
  IDirect3DVertexDeclaration9** decl = s->declaration;
  if ((db & kBDeclaration) != 0) {
    p = permutation_of(b);
    decl = gfx_perm_declaration(p, format_of(b));
    // Leaves before anything is sent or stored, so *s still describes the device and the run can
    // go on with the next item.
    if (p == nullptr || decl == nullptr) return false;
    set_declaration(decl);
    // With another format but the same permutation the declaration changes while the shaders stay
    // bound.
    if ((db & kBShaders) != 0) {
      gfx_bind_shader_pair(p);
      *shaders = true;
    }
  }
  // The stage numbers come from the permutation's tag, so new shaders rebind both textures even
  // when the slot numbers are the same.
  if ((db & kBShaders) != 0 || (da & kASecondSlot) != 0) bind_stage(second_stage(p), a >> 21);
  if ((db & (kBFirstSlot | kBShaders)) != 0) bind_stage(first_stage(p), b & kBFirstSlot);
  if ((da & kARenderStates) != 0) gfx_apply_state_word_masked(a, da);
  *s = PairState{a, b, p, decl, true};
  return true;
}

// Does nothing when no pair was applied during the run, as there is then no state to put back.
void close_run(const PairState& s) {
  if (s.open) gfx_restore_pass_state(s.a);
}

void skip_item() { ++g_render_counters.items_skipped; }

// ---- Prepare callbacks ------------------------------------------------------------------------------
//
// The hash key brings together the items of a bin that share their
// callbacks and user records, and orders those groups against each other.
// That order decides what a blended item is drawn over, so it must not
// follow where the code or the records lie: the linker places functions
// and static records differently in every build, and the arena lies
// elsewhere in every run. A pointer is therefore keyed by its place: the
// index of the bin's first item that carries the same pointer. Equal
// pointers share a place, and groups come in the order they were queued.

struct PlaceSlot {
  uintptr_t word;
  u32 place_plus_one;  // 0: a free slot
  u32 unused;
};

// Calls out(i, place) for each of the n items, word(i) being item i's word.
template <class Word, class Out>
void places_of(u32 n, Word word, Out out) {
  UpwardScope scope;
  // A power of two at least twice n, so that `& (slots - 1)` wraps the index and the table is at
  // most half full, which guarantees that a probe meets a free slot. Ten items take 32 slots.
  u32 slots = 16;
  while (slots < 2 * u64{n}) slots *= 2;
  auto* table = static_cast<PlaceSlot*>(mem_up_try(&g_arena, sizeof(PlaceSlot) * slots, 8));
  if (table == nullptr) {
    // Without room for the table each item looks back over those before it.
    for (u32 i = 0; i < n; ++i) {
      const uintptr_t w = word(i);
      // The search ends at item i itself at the latest, so it needs no bound. The places are the
      // same as with the table, but the time grows with the square of n.
      u32 p = 0;
      while (word(p) != w) ++p;
      out(i, p);
    }
    return;
  }
  // Zeroed memory marks the slots as free. Places are stored plus one so that item 0 can be told
  // from a free slot, and a null pointer can be a word like another.
  std::memset(static_cast<void*>(table), 0, sizeof(PlaceSlot) * slots);
  for (u32 i = 0; i < n; ++i) {
    const uintptr_t w = word(i);
    // The multiplication spreads the pointer's bits and the upper half of the product is used,
    // because aligned pointers agree in their lowest bits.
    u32 h = static_cast<u32>((static_cast<u64>(w) * 0x9E3779B97F4A7C15ull) >> 32) & (slots - 1);
    while (table[h].place_plus_one != 0 && table[h].word != w) h = (h + 1) & (slots - 1);
    // The first item with a word claims the slot and later ones find it: the words X, Y, X, Z get
    // the places 0, 1, 0, 3.
    if (table[h].place_plus_one == 0) table[h] = PlaceSlot{w, i + 1, 0};
    out(i, table[h].place_plus_one - 1);
  }
}

// A template so that it takes function pointers as well as pointers to records.
template <class T>
uintptr_t word_of(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// Fills the hash keys of the bin from `fields` pointers per item (1 to 3;
// words(item, f) gives pointer f as a word), the places of the first field
// highest. Three fields take 21 bits each; a place beyond them (a bin of
// more than two million items) is held at the largest.
template <class Words>
void key_by_places(DrawItem* first, u32 count, u32 fields, Words words) {
  // Three fields use 63 bits of the key, two fields 32 bits each. With three, the places 2, 0 and
  // 5 give (2 << 42) | 5.
  const u32 bits = fields == 3 ? 21 : 32;
  const u64 most = (u64{1} << bits) - 1;
  // The fields are ORed in one after another, so the keys have to start from zero.
  for (u32 i = 0; i < count; ++i) first[i].hash_key = 0;
  for (u32 f = 0; f < fields; ++f) {
    const u32 shift = (fields - 1 - f) * bits;
    places_of(
        count, [&](u32 i) { return words(first[i], f); },
        [&](u32 i, u32 place) { first[i].hash_key |= (place < most ? u64{place} : most) << shift; });
  }
}

// The key holds the setup callback, its record and the draw callback's record, in that order of
// weight; the draw callback itself is not part of it. Like the other prepare functions here it
// returns the full count, so no item is dropped.
u32 prepare_generated(u32, DrawItem* first, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const GeneratedNode* n = gfx_item_node<GeneratedNode>(first[i]);
    first[i].state_key = rend_state_key(n->a, n->b);
  }
  key_by_places(first, count, 3, [](const DrawItem& it, u32 f) {
    const GeneratedNode* n = gfx_item_node<GeneratedNode>(it);
    return f == 0 ? word_of(n->setup) : word_of(f == 1 ? n->setup_user : n->draw_user);
  });
  return count;
}

u32 prepare_callback_record(u32, DrawItem* first, u32 count) {
  // Callback records carry no state pair, so a constant state key leaves the order to the record's
  // place alone.
  for (u32 i = 0; i < count; ++i) first[i].state_key = 0;
  // Items of one record sort together, records in the order queued.
  key_by_places(first, count, 1,
                [](const DrawItem& it, u32) { return word_of(gfx_item_node<CallbackRecordNode>(it)->record); });
  return count;
}

// The queue points at the node inside the item, so the item's start is found by stepping back by
// the node's offset.
RenderItem* full_item(const DrawItem& it) {
  return reinterpret_cast<RenderItem*>(gfx_item_node<u8>(it) - offsetof(RenderItem, node));
}

// Types 2 and 3: group begin callback, group user record, item user record.
uintptr_t group_word(const GroupCallbacks& group, const ItemCallbacks& item, u32 f) {
  return f == 0 ? word_of(group.begin) : word_of(f == 1 ? group.user : item.user);
}

u32 prepare_full(u32, DrawItem* first, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const RenderItem* r = full_item(first[i]);
    first[i].state_key = rend_state_key(r->a, r->b);
  }
  key_by_places(first, count, 3, [](const DrawItem& it, u32 f) {
    const RenderItem* r = full_item(it);
    return group_word(r->group, r->item, f);
  });
  return count;
}

u32 prepare_short(u32, DrawItem* first, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const ShortRenderItem* r = gfx_item_node<ShortRenderItem>(first[i]);
    first[i].state_key = rend_state_key(r->a, r->b);
  }
  key_by_places(first, count, 3, [](const DrawItem& it, u32 f) {
    const ShortRenderItem* r = gfx_item_node<ShortRenderItem>(it);
    return group_word(r->group, r->item, f);
  });
  return count;
}

// Types 4 to 6: callback, then user record.
uintptr_t command_word(DrawCommandFn callback, const void* user, u32 f) {
  return f == 0 ? word_of(callback) : word_of(user);
}

u32 prepare_command(u32, DrawItem* first, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const DrawCommand* c = gfx_item_node<DrawCommand>(first[i]);
    first[i].state_key = rend_state_key(c->a, c->b);
  }
  key_by_places(first, count, 2, [](const DrawItem& it, u32 f) {
    const DrawCommand* c = gfx_item_node<DrawCommand>(it);
    return command_word(c->callback, c->user, f);
  });
  return count;
}

u32 prepare_pass_variant(u32, DrawItem* first, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const PassVariantNode* n = gfx_item_node<PassVariantNode>(first[i]);
    // Built from the node's own pair, although drawing may use the one rend_pass_variant_pair
    // chooses. apply_change compares the words really drawn with, so the key affects the order and
    // not which state is sent.
    first[i].state_key = rend_state_key(n->a, n->b);
  }
  key_by_places(first, count, 2, [](const DrawItem& it, u32 f) {
    const PassVariantNode* n = gfx_item_node<PassVariantNode>(it);
    return command_word(n->callback, n->user, f);
  });
  return count;
}

CompactCommand* compact_of(const DrawItem& it) {
  return reinterpret_cast<CompactCommand*>(gfx_item_node<u8>(it) - offsetof(CompactCommand, head));
}

u32 prepare_compact(u32, DrawItem* first, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const CompactCommand* c = compact_of(first[i]);
    first[i].state_key = rend_state_key(c->a, c->b);
  }
  key_by_places(first, count, 2, [](const DrawItem& it, u32 f) {
    const CompactCommand* c = compact_of(it);
    return command_word(c->callback, c->user, f);
  });
  return count;
}

// ---- Types 2 and 3 ---------------------------------------------------------------------------------

void group_end(GroupCallbacks* g) {
  // The caller's copy is emptied afterwards, so a second call does nothing and a following item of
  // the same group counts as a new group, whose begin callback runs again.
  if (g->end != nullptr) g->end(g->user);
  *g = GroupCallbacks{};
}

// Binds the item's vertex source and draws it.
template <class Item>
void draw_geometry(const Item& r) {
  IDirect3DDevice9* d = g_gfx.device;
  const u32 type = r.a & 0xF;
  const u32 stride = format_stride(format_of(r.b));
  // A zero stride also has to stop here because the vertex count below is a division by it.
  if (stride == 0) return skip_item();
  // For ring vertices the item states their size; for a buffer of its own the buffer's whole
  // length replaces it. The size matters for indexed draws alone.
  u32 bytes = r.vertex_bytes;
  if ((r.item_flags & kItemOwnVertices) != 0) {
    const GpuBuffer* vb = gfx_buffer_at(r.vertex_source, false);
    if (vb == nullptr) return skip_item();
    if (d != nullptr) d->SetStreamSource(0, vb->vb, 0, stride);
    bytes = vb->length;
  } else {
    gfx_bind_dynamic_vb(r.vertex_source, stride);
  }
  // For an indexed item vertex_count is the number of indices, since the primitives are counted
  // from it in both cases. Too few for one primitive draws nothing and is not counted as skipped.
  const u32 primitives = rend_primitive_count(type, r.vertex_count);
  if (primitives == 0) return;
  const auto prim = static_cast<D3DPRIMITIVETYPE>(type);
  if ((r.item_flags & kItemIndexed) == 0) {
    gfx_draw_primitive(prim, 0, primitives);
    return;
  }
  u32 start = 0;
  if ((r.item_flags & kItemOwnIndices) != 0) {
    const GpuBuffer* ib = gfx_buffer_at(r.index_source, true);
    if (ib == nullptr) return skip_item();
    if (d != nullptr) d->SetIndices(ib->ib);
  } else {
    if (d != nullptr) d->SetIndices(g_dynamic_rings.ib);
    // In the shared ring index_source is a byte offset, halved because an index takes two bytes:
    // offset 96 starts at index 48. An index buffer of its own is drawn from index 0.
    start = r.index_source / 2;
  }
  // bytes / stride is the number of vertices the indices may reach: 640 bytes at stride 32 give
  // 20.
  gfx_draw_indexed_primitive(prim, 0, 0, bytes / stride, start, primitives);
}

template <class Item, class Resolve, class Transform>
void draw_items(DrawItem* first, u32 count, Resolve resolve, Transform transform) {
  PairState s{};
  GroupCallbacks group{};
  for (u32 i = 0; i < count; ++i) {
    Item& r = *resolve(first[i]);
    // The group ends before apply_change binds other shaders, so its end callback still runs under
    // the old ones. As the group is emptied, the same group begins again under the new shaders.
    if (s.open && ((r.b ^ s.b) & kBShaders) != 0) group_end(&group);
    bool shaders = false;
    if (!apply_change(&s, r.a, r.b, &shaders)) {
      skip_item();
      continue;
    }
    // A group is recognised by its begin callback and user record; the end callback is not
    // compared. When the shaders stay the same, the old group's end runs here, after the new pair
    // was applied.
    if (r.group.user != group.user || r.group.begin != group.begin) {
      if (group.end != nullptr) group.end(group.user);
      if (r.group.begin != nullptr) r.group.begin(s.permutation, s.a, s.b, r.group.user);
    }
    if (r.item.draw != nullptr) r.item.draw(s.permutation, transform(r), s.a, s.b, r.item.user);
    draw_geometry(r);
    if (r.item.after != nullptr) r.item.after(r.item.user);
    // Kept after the item is drawn, so that the end callback called later is that of the last
    // drawn item of the group.
    group = r.group;
  }
  // The last group is closed while its state is still in force; the pass state is restored after
  // that.
  group_end(&group);
  close_run(s);
}

// The draw callback gets a pointer into the item itself, not to a copy of the transform.
void draw_full(u32, u32, DrawItem* first, u32 count) {
  draw_items<RenderItem>(first, count, full_item, [](const RenderItem& r) { return &r.transform; });
}

// Short items hand their draw callback the shared identity in place of a transform of their own.
void draw_short(u32, u32, DrawItem* first, u32 count) {
  draw_items<ShortRenderItem>(
      first, count, [](const DrawItem& it) { return gfx_item_node<ShortRenderItem>(it); },
      [](const ShortRenderItem&) { return &kIdentity; });
}

// ---- Types 4, 5 and 6 --------------------------------------------------------------------------------

struct CommandView {
  DrawCommandFn fn;
  u32 a;
  u32 b;
  void* user;
};

// Shared by types 4 to 6, which differ in how `view` finds the words and the callback. No geometry
// is bound or drawn here: that is left to the callback, which gets the permutation and declaration
// in force. A command whose pair is refused does not get its callback.
template <class View>
void draw_commands(DrawItem* first, u32 count, View view) {
  PairState s{};
  for (u32 i = 0; i < count; ++i) {
    const CommandView c = view(first[i]);
    bool shaders = false;
    if (!apply_change(&s, c.a, c.b, &shaders)) {
      skip_item();
      continue;
    }
    if (c.fn != nullptr) c.fn(s.permutation, s.declaration, c.a, c.b, c.user);
  }
  close_run(s);
}

void draw_command(u32, u32, DrawItem* first, u32 count) {
  draw_commands(first, count, [](const DrawItem& it) {
    const DrawCommand* c = gfx_item_node<DrawCommand>(it);
    return CommandView{c->callback, c->a, c->b, c->user};
  });
}

void draw_pass_variant(u32, u32, DrawItem* first, u32 count) {
  // Read once, so the whole run uses one pass kind.
  const u32 kind = gfx_get_pass_state()->pass_kind;
  draw_commands(first, count, [kind](const DrawItem& it) {
    const PassVariantNode* n = gfx_item_node<PassVariantNode>(it);
    CommandView v{n->callback, 0, 0, n->user};
    rend_pass_variant_pair(n, kind, &v.a, &v.b);
    return v;
  });
}

void draw_compact(u32, u32, DrawItem* first, u32 count) {
  draw_commands(first, count, [](const DrawItem& it) {
    const CompactCommand* c = compact_of(it);
    return CommandView{c->callback, c->a, c->b, c->user};
  });
}

// ---- Type 1 ------------------------------------------------------------------------------------------

void draw_callback_records(u32, u32, DrawItem* first, u32 count) {
  // Takes neighbouring items with the same record as one run and calls the record once for it:
  // records R, R, S give one call with two items and one with a single item. The place key set by
  // prepare_callback_record is what brings them together.
  for (u32 i = 0; i < count;) {
    const CallbackRecord* r = gfx_item_node<CallbackRecordNode>(first[i])->record;
    u32 j = i + 1;
    while (j < count && gfx_item_node<CallbackRecordNode>(first[j])->record == r) ++j;
    if (CallbackRecordFn fn = r != nullptr ? r->draw : nullptr) {
      fn(first + i, j - i);
    } else {
      // A null record or one without a draw callback skips its whole run, and the counter rises by
      // the number of items.
      g_render_counters.items_skipped += j - i;
    }
    i = j;
  }
}

// ---- Type 0 ------------------------------------------------------------------------------------------

// The node's pair with the permutation of the current pass kind.
void generated_pair(const GeneratedNode* n, u32 kind, u32* a, u32* b) {
  *a = n->a;
  *b = (n->b & ~(0xFFu << 18)) | (u32{n->permutations[kind & 3]} << 18);
}

// Both callbacks are optional; setup comes first. Needs an applied pair, since the permutation is
// passed on from s.
void generated_callbacks(const GeneratedNode* n, const PairState& s) {
  if (n->setup != nullptr) n->setup(s.permutation, s.a, s.b, n->setup_user);
  if (n->draw != nullptr) n->draw(s.permutation, &kIdentity, s.a, s.b, n->draw_user);
}

struct Generated {
  // Relative to the staging block; the ring's offset is added when the item is drawn, because the
  // block is copied there as a whole.
  u32 offset;  // in the staging block
  u32 vertices;
};

// Runs in two passes: the generators first write the vertices of the whole run into a staging
// block, which is copied to the ring under a single lock, and then the items are drawn from there.
// The alpha test is set directly on the device for the run and put back from the current pass at
// the end. Reads first[0] at once, so count must be at least 1.
void draw_generated(u32, u32, DrawItem* first, u32 count) {
  IDirect3DDevice9* d = g_gfx.device;
  if (d != nullptr) {
    d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    d->SetRenderState(D3DRS_ALPHAREF, 0);
  }
  const u32 kind = gfx_get_pass_state()->pass_kind;
  PairState s{};
  {
    u32 a = 0, b = 0;
    const GeneratedNode* n0 = gfx_item_node<GeneratedNode>(first[0]);
    generated_pair(n0, kind, &a, &b);
    // The first pair and its callbacks go out before the generators run. The draw loop then finds
    // these shaders in force and does not repeat the callbacks; if the pair is refused, s stays
    // closed and the first drawable item sends everything.
    if (apply_first(&s, a, b)) generated_callbacks(n0, s);
  }
  UpwardScope scope;
  // Without limits the size is 0, the ring counts as refused, and the run is skipped.
  const u32 limit = g_renderer_limits != nullptr ? g_renderer_limits->generated_geometry_bytes : 0;
  const RingRange ring = limit != 0 ? gfx_dynvb_reserve_aligned(16, limit) : RingRange{kRingRefused, 0};
  auto* made = static_cast<Generated*>(mem_up_try(&g_arena, sizeof(Generated) * count, 4));
  u8* staging = ring.bytes != 0 ? static_cast<u8*>(mem_up_try(&g_arena, ring.bytes, 16)) : nullptr;
  // Does not return early: the alpha state set at the top still has to be put back below.
  if (made == nullptr || staging == nullptr) {
    g_render_counters.items_skipped += count;
    close_run(s);
  } else {
    u8* w = staging;
    u32 left = ring.bytes;
    for (u32 i = 0; i < count; ++i) {
      GeneratedNode* n = gfx_item_node<GeneratedNode>(first[i]);
      BlockInstance* inst = rend_block_instance_of(n);
      VertexGeneratorFn gen = inst->owner != nullptr ? inst->owner->generators[n->index & 3] : nullptr;
      const u32 stride = format_stride(format_of(n->b));
      // Recorded with no vertices before the checks, so that an item without a generator or stride
      // is passed over by the draw loop.
      made[i] = Generated{static_cast<u32>(w - staging), 0};
      if (gen == nullptr || stride == 0) continue;
      // Whole vertices that still fit: 1000 bytes left at stride 24 make room for 41.
      const u32 room = left / stride;
      u32 v = gen(w, room, inst);
      // Holds the reported count to the room given, so that `left` cannot wrap below zero and w
      // stays inside the block.
      if (v > room) v = room;
      made[i].vertices = v;
      w += v * stride;
      left -= v * stride;
    }
    const u32 written = static_cast<u32>(w - staging);
    if (written != 0) {
      IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
      void* data = nullptr;
      // D3DLOCK_NOOVERWRITE promises not to touch data that earlier draws may still be reading, so
      // just the range reserved above may be written.
      if (vb != nullptr && d3d_succeeded(vb->Lock(ring.offset, written, &data, D3DLOCK_NOOVERWRITE))) {
        std::memcpy(data, staging, written);
        vb->Unlock();
      }
      // Moves the ring on by what was written, not by the full reservation, so the unused rest can
      // serve later draws.
      gfx_dynvb_advance(written);
    }
    for (u32 i = 0; i < count; ++i) {
      // Items that produced no vertices are left out without being counted as skipped.
      if (made[i].vertices == 0) continue;
      const GeneratedNode* n = gfx_item_node<GeneratedNode>(first[i]);
      u32 a = 0, b = 0;
      generated_pair(n, kind, &a, &b);
      bool shaders = false;
      if (!apply_change(&s, a, b, &shaders)) {
        skip_item();
        continue;
      }
      // The callbacks run on the item where the shaders change; the following items with the same
      // shaders draw with what it set up.
      if (shaders) generated_callbacks(n, s);
      // generated_pair replaces the permutation and leaves the format bits alone, so this is the
      // stride the vertices were written with.
      const u32 stride = format_stride(format_of(b));
      // Items of different strides lie end to end, so an item's data need not start at a multiple
      // of its stride. The stream is bound at the byte offset and drawn from vertex 0.
      gfx_bind_dynamic_vb(ring.offset + made[i].offset, stride);
      const u32 primitives = rend_primitive_count(a & 0xF, made[i].vertices);
      if (primitives != 0) gfx_draw_primitive(static_cast<D3DPRIMITIVETYPE>(a & 0xF), 0, primitives);
    }
    close_run(s);
  }
  if (d != nullptr) {
    const PassState& p = *gfx_current_pass();
    d->SetRenderState(D3DRS_ALPHAFUNC, gfx_pass_alpha_func(p));
    d->SetRenderState(D3DRS_ALPHAREF, p.alpha_ref);
  }
}

// ---- The table --------------------------------------------------------------------------------------

const ItemDrawFn kDrawGenerated[1] = {draw_generated};
const ItemDrawFn kDrawCallbackRecords[1] = {draw_callback_records};
const ItemDrawFn kDrawFull[1] = {draw_full};
const ItemDrawFn kDrawShort[1] = {draw_short};
const ItemDrawFn kDrawCommand[1] = {draw_command};
const ItemDrawFn kDrawPassVariant[1] = {draw_pass_variant};
const ItemDrawFn kDrawCompact[1] = {draw_compact};

// The entries stand in type order, 0 to 6, and are registered in that order by address, so the
// table has to stay in place.
RenderItemType g_builtin_types[7] = {
    {prepare_generated, 0, 1, kDrawGenerated},      {prepare_callback_record, 0, 1, kDrawCallbackRecords},
    {prepare_full, 0, 1, kDrawFull},                {prepare_short, 0, 1, kDrawShort},
    {prepare_command, 0, 1, kDrawCommand},          {prepare_pass_variant, 0, 1, kDrawPassVariant},
    {prepare_compact, 0, 1, kDrawCompact},
};

}  // namespace

// Packs the pair into 32 bits: the format in bits 25-31, the first slot XOR the second in 14-24,
// A's bits 14-20 in 7-13 and seven bits folded from A's bits 4-13 at the bottom. B's bits from 18
// up are shifted out. Format 2 with slots 5 and 3 gives 0x04018000. Different pairs can share a
// key, so it serves for ordering and not for telling pairs apart.
u32 rend_state_key(u32 a, u32 b) {
  const u32 e = (a >> 4) & 0x3FF;
  // Folds ten bits into seven: bits 0, 1, 2 and 5 stay, bits 3 and 4 are XORed onto 1 and 2, and
  // bits 6-9 onto 3-6. For example 0x3FF becomes 0x59.
  const u32 low = ((((e >> 2) & 6) ^ e) & 0x27) ^ ((e >> 3) & 0x78);
  return (b << 14) ^ (((a >> 14) << 7) | low);
}

// Left-over vertices are dropped: a list of 7 makes 2 triangles. Strips and fans that are too
// short give 0, where the plain subtraction would wrap to a huge count.
u32 rend_primitive_count(u32 type, u32 n) {
  switch (type) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return n / 2;
    case D3DPT_LINESTRIP: return n > 0 ? n - 1 : 0;
    case D3DPT_TRIANGLELIST: return n / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n > 1 ? n - 2 : 0;
    default: return 0;
  }
}

void rend_pass_variant_pair(const PassVariantNode* n, u32 kind, u32* a, u32* b) {
  *a = n->a;
  *b = n->b;
  // Kind 0 draws with the node's own pair; kind 2 has a permutation of its own, and the remaining
  // kinds share the other one.
  if (kind == 0) return;
  const u32 permutation = kind == 2 ? n->permutation_two : n->permutation_odd;
  // Permutation above, format in the low seven bits, placed together at B's bits 11-25:
  // permutation 5 with format 2 gives 0x282. The family in bits 26-30 and the first slot stay as
  // they were.
  const u32 field = ((permutation << 7) | n->format) & 0x7FFF;
  *b = (n->b & ~(0x7FFFu << 11)) | (field << 11);
  *a = n->a & ~(1u << 15);
}

void rend_register_item_types() {
  plat::calllog_record("rend_register_item_types");
  for (RenderItemType& t : g_builtin_types) gfx_item_type_register(&t);
}

// Numbers the items in the order they came and gives them equal hash keys, so ordering by these
// keys leaves the list as it was.
u32 rend_prepare_keep_order(u32, DrawItem* first, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    first[i].state_key = i;
    first[i].hash_key = 0;
  }
  return count;
}
