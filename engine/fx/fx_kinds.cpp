/*
 * Turns a scene's particle elements into per-kind runs and draws those runs frame after frame. A
 * link is a two-pass job: handlers count each element into a tally per kind, each kind with
 * instances reserves its arrays from those counts, the same handlers append in the same element
 * order, and each kind's build step leaves its final arrays in upward arena space. Kinds 0-2 and 4
 * go through a scratch stage that merges items sharing a record and an instance list, while kind 3
 * keeps its items as appended and gives each instance a random seed. Drawing and releasing
 * dispatch through g_particle_kinds and read visibility bits in the order the link left the
 * instances. The arena, the installed handler fill and g_fx_kind_counts are shared state.
 */
#include "engine/fx/fx_kinds.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/core/sort.h"
#include "engine/core/sort_inline.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/fx_scene_handlers.h"
#include "engine/fx/fx_system.h"
#include "engine/gfx/camera.h"
#include "engine/render/items.h"

FxKindCounts g_fx_kind_counts{};

namespace {

constexpr u32 kLinkSalt = 0x197af206u;
constexpr u32 kEffectSalt = 0x0a03e204u;
constexpr f32 kTwoPow32Inv = 2.3283064365386963e-10f;  // 2^-32

// Set through fx_handler_table_set_fill and read on each table build. fx_kinds_init calls
// handler_init only once, so a fill installed after it gets its handlers used by links without
// that call.
HandlerTableFill g_handler_fill = nullptr;
bool g_kinds_initialised = false;
bool g_sprite_kind_ready = false;
bool g_ring_kind_ready = false;

f32 fx_axis_length(const Mat34& m, u32 c) {
  const Vec4 a = math_mat34_column(m, c);
  return std::sqrt(math_vec3_dot(a, a));
}
// The minimum scale below v in every lane.
bool fx_above_all(Vec4 min_scale, Vec4 v) {
  return min_scale.x < v.x && min_scale.y < v.y && min_scale.z < v.z && min_scale.w < v.w;
}
Vec4 fx_mul(Vec4 a, f32 s) { return Vec4{a.x * s, a.y * s, a.z * s, a.w * s}; }

// ---- Kind initialisation -------------------------------------------------------------------------

void fx_sprite_kind_init() {
  // Kinds 0, 1 and 2 share this initialiser, so fx_kinds_init calls it three times. The flag keeps
  // a successful registration from being repeated, while a failed one is tried again by the next
  // kind.
  if (g_sprite_kind_ready) return;
  g_sprite_kind_ready = fx_sprite_type_register();
}
void fx_effect_kind_init() { fx_system_init(); }
void fx_ring_kind_init() {
  if (g_ring_kind_ready) return;
  g_ring_kind_ready = fx_ring_type_register();
}

// ---- Scratch kinds (0-2, 4) ------------------------------------------------------------------------

bool fx_scratch_prepare(KindTally* t) {
  // These arrays only feed the grouping step, which writes its result elsewhere, so they come from
  // scratch space and vanish with the link's ScratchScope. Their sizes are the counted totals,
  // which the appends treat as hard limits.
  t->items_array = mem_scratch_try(&g_arena, static_cast<size_t>(t->items) * sizeof(KindScratchItem), 16);
  t->instance_array = static_cast<u32*>(mem_scratch_try(&g_arena, static_cast<size_t>(t->instances) * 4, 4));
  return t->items_array != nullptr && (t->instances == 0 || t->instance_array != nullptr);
}

bool fx_sprite_kind_build(u32 kind, KindTally* t, u32) { return fx_kind_group_build(kind, t); }
void fx_release_nothing(const ParticleRun*) {}

// ---- Kind 3: emitter effects -------------------------------------------------------------------------

bool fx_effect_prepare(KindTally* t) {
  // Kind 3 is built in place and its items are read again at draw time, so both arrays come from
  // the upward side and outlive the link's scratch scope. Each instance takes 8 bytes because it
  // is stored as a pair of u32 words.
  t->items_array = mem_up_try(&g_arena, static_cast<size_t>(t->items) * sizeof(KindEffectItem), 16);
  t->instance_array = static_cast<u32*>(mem_up_try(&g_arena, static_cast<size_t>(t->instances) * 8, 4));
  return t->items_array != nullptr && (t->instances == 0 || t->instance_array != nullptr);
}

// Orders pairs by matrix index (word 1), then by word 0, which still holds the position within the
// item at this point. Elements that list the same instance twice therefore still have a defined
// order.
int fx_pair_compare(const void* a, const void* b, void*) {
  const u32* x = static_cast<const u32*>(a);
  const u32* y = static_cast<const u32*>(b);
  if (x[1] != y[1]) return x[1] < y[1] ? -1 : 1;
  if (x[0] != y[0]) return x[0] < y[0] ? -1 : 1;
  return 0;
}

bool fx_effect_build(u32, KindTally* t, u32 seed) {
  RandState state{};
  rand_state_from_seed(&state, seed);
  auto* items = static_cast<KindEffectItem*>(t->items_array);
  u32* pairs = t->instance_array;
  // Items lie in append order and their pairs are contiguous, so one cursor advancing by 2 * n
  // words stays in step with the items. fx_effect_draw walks the pairs in the same way.
  for (u32 i = 0; i < t->items_appended; ++i) {
    const u32 n = items[i].instance_count;
    if (n > 1) sort_generic(pairs + 2 * n, pairs, 8, fx_pair_compare, nullptr);
    // Overwrites the position word with the instance's permanent seed, so this has to come after
    // the sort that uses the position. Drawing seeds in sorted order from one generator makes the
    // result repeatable for the same link seed and elements.
    for (u32 j = 0; j < n; ++j) pairs[2 * j] = rand_next_u32(&state);
    pairs += 2 * n;
  }
  t->items = t->items_appended;
  t->instances = t->instances_appended;
  return true;
}

void fx_effect_draw(const ParticleRun* run, const KindDrawArgs& a) {
  FxBitReader bits = fx_bits_at(a.bits, a.bit_offset);
  const RenderCamera* camera = gfx_camera_current();
  const Vec4 eye = camera != nullptr ? math_mat34_column(camera->camera, 3) : Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  const auto* items = static_cast<const KindEffectItem*>(run->items);
  const u32* pair = run->instances;
  for (u32 i = 0; i < run->count; ++i) {
    const KindEffectItem& item = items[i];
    const PlacementParams& r = *item.params;
    const EmitterDef* def = item.def;
    // The low 16 bits are a byte offset into the packet where the oscillation phase is written;
    // zero means the emitter has none.
    const u32 osc_at = emit_def_u32(def, offsetof(EmitterFields, osc_at)) & 0xFFFFu;
    // A timed placement uses words 0 to 2 for period, phase and delay, and the oscillation takes
    // the last word. That is rnd[3] when both apply and rnd[0] when only the oscillation does.
    const u32 words = (r.timed_on != 0 ? 3u : 0u) + (osc_at != 0 ? 1u : 0u);
    for (u32 j = 0; j < item.instance_count; ++j, pair += 2) {
      // The bit is consumed before anything can skip the instance, and the loop header advances
      // the pair even on continue. Bits and pairs would drift apart for the rest of the run if
      // either step moved below a skip.
      if (!fx_bits_next(&bits)) continue;
      const Mat34 world = math_mat34_mul(a.matrices[pair[1]], item.matrix);
      const f32 scale = fx_kind_min_axis(world);
      const f32 dx = world.r[0].w - eye.x, dy = world.r[1].w - eye.y, dz = world.r[2].w - eye.z;
      const f32 dist = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Distance is divided by the scale when that exceeds 1, so larger effects stay visible
      // further out. With fade_near 50 and fade_far 100 the slope is -0.02 and the offset 2:
      // distance 75 at scale 1 gives 0.5, and distance 150 at scale 2 gives the same.
      const f32 f0 = std::fmin(std::fmax(dist / std::fmax(scale, 1.0f) * r.fade_slope + r.fade_offset, 0.0f), 1.0f);
      const Vec4 fade = fx_mul(a.fade, f0);
      // An instance whose faded size is not above the threshold in all four lanes gets no packet.
      // With a threshold of 0.01, scale 2 and fade 0.004 give 0.008 and are skipped. A zero scale
      // also stops here for any non-negative threshold, before the division by scale below.
      if (!fx_above_all(a.min_scale, fx_mul(fade, scale))) continue;
      u32 rnd[4] = {0, 0, 0, 0};
      // The seed mixes only values fixed at link time, so an instance gets the same period, phase
      // and delay every frame. Anything varying per frame in this expression would make effects
      // jump.
      if (words > 0) rand_fill_u32_seeded(rnd, pair[0] ^ run->seed ^ kEffectSalt, words);
      Mat34 scaled = world;
      for (u32 c = 0; c < 3; ++c) {
        // Blends each axis from shrink at fade 0 to full size at fade 1: shrink 0.5 at fade 0.5
        // gives 0.75. Only the three axis columns are multiplied, so the instance's position does
        // not move.
        const f32 k = r.shrink[c] + (1.0f - r.shrink[c]) * fade.x;
        for (u32 row = 0; row < 3; ++row) (&scaled.r[row].x)[c] *= k;
      }
      f64 t = a.time + 128.0;
      f64 start = 0.0, end = 0.0;
      if (r.timed_on == 0) {
        if (r.scale_time != 0) t /= static_cast<f64>(scale);
      } else {
        // The spans already contain the 2^-32 factor, so multiplying by a raw 32-bit random word
        // gives a value between the base and the base plus the full range.
        const f64 period = static_cast<f64>(r.period_base + static_cast<f32>(rnd[0]) * r.period_span);
        start = static_cast<f64>(r.delay_min + static_cast<f32>(rnd[2]) * r.delay_span);
        end = start + static_cast<f64>(r.hold);
        // Shifts the clock by a random fraction of the period and wraps it, so instances do not
        // run in step. With period 10, a shifted time of 133 and a random half period, t is 138
        // mod 10 = 8. fmod keeps the sign of its dividend, hence the correction for negative
        // times.
        t = std::fmod(t + period * static_cast<f64>(rnd[1]) * static_cast<f64>(kTwoPow32Inv), period);
        if (t < 0.0) t += period;
      }
      EmitPacketNode* packet = emit_packet_begin(scaled, def, pair[0], t);
      // A refused packet costs only this instance for this frame; its bit has been read already,
      // so the rest of the run is unaffected.
      if (packet == nullptr) {
        ++g_fx_kind_counts.dropped;
        continue;
      }
      packet->node.head.order = item.order;
      packet->scale = fade.x * scale;
      if (r.timed_on != 0) {
        packet->switch_time = start;
        packet->window_end = end;
      }
      if (osc_at != 0) {
        // A random fraction of the oscillation period. It is copied as bytes because its place is
        // known only as an offset at run time.
        const f32 phase = emit_def_f32(def, offsetof(EmitterFields, osc_period)) * kTwoPow32Inv *
                          static_cast<f32>(rnd[words - 1]);
        std::memcpy(reinterpret_cast<u8*>(packet) + osc_at, &phase, 4);
      }
      emit_packet_submit(packet, rend_layer(item.layer));
      ++g_fx_kind_counts.packets;
    }
  }
}

}  // namespace

f32 fx_kind_min_axis(const Mat34& m) {
  return std::fmin(std::fmin(fx_axis_length(m, 0), fx_axis_length(m, 1)), fx_axis_length(m, 2));
}
f32 fx_kind_recip(f32 x) {
  const f32 y = 1.0f / x;
  return y * (2.0f - x * y);
}

namespace {

// ---- Grouping ---------------------------------------------------------------------------------------------
//
// Every order below tells every two elements apart, so the arrays it
// leaves do not depend on how they are reached. The items are not moved
// (an item is 80 bytes): their indices are put in order, first by group
// (a count per group, the groups in the order of their first items), then
// within each group by instance list, count and order of appending.

// An item's place in the item order: group, its instance list element by
// element over the shorter length, instance count, order of appending.
bool fx_item_after(const KindScratchItem& x, const KindScratchItem& y, const u32* inst) {
  // Serves as the "comes after" test for the sort. Comparing the lists before the counts puts
  // items with equal lists next to each other, which the merge needs as it looks only at
  // neighbours. The append order settles remaining ties, so no two items compare equal.
  if (x.group != y.group) return x.group > y.group;
  const u32 n = x.instance_count < y.instance_count ? x.instance_count : y.instance_count;
  const u32* xi = inst + x.first_instance;
  const u32* yi = inst + y.first_instance;
  for (u32 k = 0; k < n; ++k) {
    if (xi[k] != yi[k]) return xi[k] > yi[k];
  }
  if (x.instance_count != y.instance_count) return x.instance_count > y.instance_count;
  return x.order > y.order;
}

bool fx_same_group(const KindScratchItem& first, const KindScratchItem& item, const u32* inst) {
  // Items merge only when both the record and the whole instance list agree, since a group stores
  // one record pointer and one list for all its entries. Both lists must already be sorted for the
  // byte comparison to work.
  if (item.group != first.group || item.instance_count != first.instance_count) return false;
  return std::memcmp(inst + first.first_instance, inst + item.first_instance, 4u * item.instance_count) == 0;
}

// A slot of the records' table: the record and its group's number + 1 (0:
// a free slot).
struct FxRecordSlot {
  uintptr_t record;
  u32 group_plus_one;
  u32 unused;
};

// An item in the sort within its group: its first instance (0 for none)
// decides most pairs without reading the item.
struct FxItemKey {
  u32 first;
  u32 index;
};

}  // namespace

// Returns false on any refused reservation and writes the tally only at the end, so a failed build
// leaves the counts and array pointers as they were. Working tables are scratch and freed by the
// local scope; the output is reserved upward and survives it.
bool fx_kind_group_build(u32 kind, KindTally* t) {
  const u32 count = t->items_appended;
  auto* items = static_cast<KindScratchItem*>(t->items_array);
  u32* inst = t->instance_array;
  const u32 payload = fx_kind_payload_bytes(kind);
  ScratchScope scope;
  // 1. Each instance list ascending.
  for (u32 i = 0; i < count; ++i) {
    // Sorting makes lists with the same members byte-identical: {7, 3} and {3, 7} both become {3,
    // 7} and can share a group. It also settles the order in which the group's instances are
    // matched to visibility bits.
    if (items[i].instance_count > 1) {
      u32* first = inst + items[i].first_instance;
      sort_inline(first, first + items[i].instance_count, [](u32 a, u32 b) { return a > b; });
    }
  }
  // 2. Group index: the position of the first item with the same record,
  // found through a table of the records seen. The groups are numbered in
  // the order of their first items, which is their order.
  // 3. Items by group, instance lists, count, order of appending: their
  // indices, counted into their groups in order of appending, then each
  // group's sorted.
  FxItemKey* sorted = nullptr;
  if (count > 0) {
    // A power of two lets the mask replace a modulo, and at least twice the item count keeps the
    // table half empty or better, so probing always reaches a free slot. 20 items give 64 slots.
    u32 slots = 16;
    while (slots < 2 * count) slots *= 2;
    auto* table = static_cast<FxRecordSlot*>(mem_scratch_try(&g_arena, sizeof(FxRecordSlot) * slots, 8));
    auto* group_of = static_cast<u32*>(mem_scratch_try(&g_arena, sizeof(u32) * count, 4));
    auto* starts = static_cast<u32*>(mem_scratch_try(&g_arena, sizeof(u32) * (count + 1), 4));
    sorted = static_cast<FxItemKey*>(mem_scratch_try(&g_arena, sizeof(FxItemKey) * count, 4));
    if (table == nullptr || group_of == nullptr || starts == nullptr || sorted == nullptr) return false;
    std::memset(table, 0, sizeof(FxRecordSlot) * slots);
    u32 groups_seen = 0;
    for (u32 i = 0; i < count; ++i) {
      const uintptr_t record = reinterpret_cast<uintptr_t>(items[i].params);
      // The multiplication spreads the pointer's bits before the mask, as aligned addresses differ
      // little in their lowest bits. Occupancy is judged by group_plus_one and not by the pointer,
      // so a null record would be an ordinary key.
      u32 h = static_cast<u32>((static_cast<u64>(record) * 0x9E3779B97F4A7C15ull) >> 32) & (slots - 1);
      while (table[h].group_plus_one != 0 && table[h].record != record) h = (h + 1) & (slots - 1);
      if (table[h].group_plus_one == 0) {
        table[h] = FxRecordSlot{record, ++groups_seen, 0};
        starts[groups_seen - 1] = i;  // the group's head, until the counts below
      }
      group_of[i] = table[h].group_plus_one - 1;
      // The group value is the index of the group's first item, not the running group number.
      // Equal values still mean equal records, and they rise in the order of first appearance.
      items[i].group = starts[group_of[i]];
    }
    // The array now changes role from group heads to counts, which is possible because each item
    // has taken its head index by this point.
    std::memset(starts, 0, sizeof(u32) * (groups_seen + 1));
    for (u32 i = 0; i < count; ++i) ++starts[group_of[i] + 1];
    // Turns counts into start positions. Groups {0, 1, 0} give counts {0, 2, 1} and then starts
    // {0, 2, 3}, so group 0 begins at 0 and group 1 at 2.
    for (u32 g = 0; g < groups_seen; ++g) starts[g + 1] += starts[g];
    for (u32 i = 0; i < count; ++i) {
      const KindScratchItem& item = items[i];
      // Placing an item advances its group's start, so afterwards starts[g] is the end of group g:
      // {2, 3} in the example above. The sorting loop below relies on that for its upper bound.
      sorted[starts[group_of[i]]++] = FxItemKey{item.instance_count != 0 ? inst[item.first_instance] : 0u, i};
    }
    u32 from = 0;
    for (u32 g = 0; g < groups_seen; ++g) {
      const u32 to = starts[g];
      sort_inline(sorted + from, sorted + to, [items, inst](const FxItemKey& a, const FxItemKey& b) {
        // An empty list has key 0, the same as a list starting with instance 0. The full
        // comparison then decides and puts the empty one first, so the short key never contradicts
        // the complete order.
        return a.first != b.first ? a.first > b.first : fx_item_after(items[a.index], items[b.index], inst);
      });
      from = to;
    }
  }
  // 4. Merge.
  u32 groups = 0, instances = 0;
  // A sizing pass that applies the same neighbour test as the writing pass below. The two must
  // stay identical, or the writes would not match the reserved space.
  for (u32 i = 0; i < count; ++i) {
    const KindScratchItem& item = items[sorted[i].index];
    if (i == 0 || !fx_same_group(items[sorted[i - 1].index], item, inst)) {
      ++groups;
      instances += item.instance_count;
    }
  }
  // One 16-byte header per group and one payload per item, whatever the merging: three cone items
  // in two groups take 32 + 144 = 176 bytes. Headers and payloads are both multiples of 16, so the
  // alignment holds along the block.
  const u32 bytes = 16 * groups + payload * count;
  // 5. Groups, then the instance array, upward.
  u8* out = static_cast<u8*>(mem_up_try(&g_arena, bytes, 16));
  u32* out_inst = static_cast<u32*>(mem_up_try(&g_arena, 4u * instances, 4));
  // A null pointer counts as a refusal only when bytes were asked for, because items without
  // instances legitimately need no instance array.
  if ((bytes > 0 && out == nullptr) || (instances > 0 && out_inst == nullptr)) return false;
  u8* w = out;
  u32* wi = out_inst;
  KindGroupHeader* header = nullptr;
  for (u32 i = 0; i < count; ++i) {
    const KindScratchItem& item = items[sorted[i].index];
    if (header == nullptr || !fx_same_group(items[sorted[i - 1].index], item, inst)) {
      header = reinterpret_cast<KindGroupHeader*>(w);
      *header = KindGroupHeader{item.params, static_cast<u16>(item.instance_count), 0, 0};
      w += sizeof(KindGroupHeader);
      std::memcpy(wi, inst + item.first_instance, 4u * item.instance_count);
      wi += item.instance_count;
    }
    // The header stays open while entries are added behind it, so its entry count is complete only
    // when the next group starts or the loop ends.
    ++header->entry_count;
    // For kinds 0 and 2 the 32 bytes cover only the first two payload vectors; kinds 1 and 4 take
    // all three.
    std::memcpy(w, item.payload, payload);
    w += payload;
  }
  // 6.
  t->items = groups;
  t->instances = instances;
  t->bytes = bytes;
  t->items_array = out;
  t->instance_array = out_inst;
  return true;
}

// ---- The kind table --------------------------------------------------------------------------------

const ParticleKind g_particle_kinds[kParticleKinds] = {
    {fx_sprite_kind_init, fx_sprite_kind_draw, fx_scratch_prepare, fx_sprite_kind_build, fx_release_nothing},
    {fx_sprite_kind_init, fx_sprite_kind_draw, fx_scratch_prepare, fx_sprite_kind_build, fx_release_nothing},
    {fx_sprite_kind_init, fx_sprite_kind_draw, fx_scratch_prepare, fx_sprite_kind_build, fx_release_nothing},
    {fx_effect_kind_init, fx_effect_draw, fx_effect_prepare, fx_effect_build, fx_release_nothing},
    {fx_ring_kind_init, fx_ring_kind_draw, fx_scratch_prepare, fx_ring_kind_build, fx_ring_kind_release},
};

// ---- Handlers -------------------------------------------------------------------------------------------

void fx_handler_table_set_fill(HandlerTableFill fill) { g_handler_fill = fill; }

ParticleHandler** fx_handler_table_build() {
  // The caller must hold a ScratchScope, since the table lives in scratch space and is never freed
  // here. The handler objects it points to are not created by this function.
  auto** table = static_cast<ParticleHandler**>(mem_scratch_try(&g_arena, sizeof(ParticleHandler*) * kHandlerSlots, 8));
  if (table == nullptr) return nullptr;
  for (u32 i = 0; i < kHandlerSlots; ++i) table[i] = nullptr;
  if (g_handler_fill != nullptr) g_handler_fill(table);
  return table;
}

// ---- Appends ---------------------------------------------------------------------------------------------

bool fx_kind3_append(KindTally* t, const SceneParticleElement* e, const PlacementParams* params, const EmitterDef* def,
                     const Mat34& matrix) {
  // Refuses before touching anything when the handler appends more than it counted, when the kind
  // was never prepared, or when the count would not fit the item's 16-bit field.
  if (t->items_array == nullptr || t->items_appended >= t->items ||
      t->instances_appended + e->instance_count > t->instances || e->instance_count > 0xFFFFu) {
    return false;
  }
  KindEffectItem& item = static_cast<KindEffectItem*>(t->items_array)[t->items_appended++];
  item = KindEffectItem{};
  item.instance_count = static_cast<u16>(e->instance_count);
  item.layer = params->layer;
  item.order = params->order;
  item.def = def;
  item.params = params;
  item.matrix = matrix;
  u32* pairs = t->instance_array + 2u * t->instances_appended;
  for (u32 j = 0; j < e->instance_count; ++j) {
    // The position is a temporary tie-breaker for the sort in fx_effect_build, which then replaces
    // it with a seed.
    pairs[2 * j] = j;
    pairs[2 * j + 1] = e->instances[j];
  }
  t->instances_appended += e->instance_count;
  return true;
}

namespace {
KindScratchItem* fx_scratch_append(KindTally* t, const SceneParticleElement* e, const void* params) {
  if (t->items_array == nullptr || t->items_appended >= t->items ||
      t->instances_appended + e->instance_count > t->instances || e->instance_count > 0xFFFFu) {
    return nullptr;
  }
  // The index doubles as the append order, which the grouping uses as its last tie-breaker.
  const u32 order = t->items_appended++;
  KindScratchItem& item = static_cast<KindScratchItem*>(t->items_array)[order];
  item = KindScratchItem{};
  item.params = params;
  item.instance_count = static_cast<u16>(e->instance_count);
  item.entry_count = 1;
  // All items of a kind share one instance array, so an item keeps an index into it and not a
  // pointer of its own.
  item.first_instance = t->instances_appended;
  item.order = order;
  if (e->instance_count > 0) {
    std::memcpy(t->instance_array + t->instances_appended, e->instances, 4u * e->instance_count);
  }
  t->instances_appended += e->instance_count;
  return &item;
}
}  // namespace

bool fx_sprite_append(u32 kind, KindTally* tallies, const SceneParticleElement* e, const SpriteParams* params,
                      Vec4 colour, f32 angle) {
  if (kind > kKindSpriteFlicker) return false;
  KindScratchItem* item = fx_scratch_append(&tallies[kind], e, params);
  if (item == nullptr) return false;
  const Mat34& m = e->matrix;
  // The position is the translation column, and the fourth lane carries the smallest axis length
  // so that a non-uniform matrix never enlarges the sprite beyond its narrowest axis.
  item->payload[0] = Vec4{m.r[0].w, m.r[1].w, m.r[2].w, fx_kind_min_axis(m)};
  item->payload[1] = colour;
  if (kind == kKindSpriteCone) {
    Vec4 z = math_mat34_column(m, 2);
    const f32 l2 = math_vec3_dot(z, z);
    // A zero-length axis yields a zero direction instead of a division by zero.
    const f32 inv = l2 > 0.0f ? 1.0f / std::sqrt(l2) : 0.0f;
    const f32 c = math_cos4_full(Vec4{angle, angle, angle, angle}).x;
    // The last lane is the reciprocal of one minus the cosine: an angle whose cosine is 0.5 gives
    // 2.
    item->payload[2] = Vec4{z.x * inv, z.y * inv, z.z * inv, 1.0f / (1.0f - c)};
  } else {
    item->payload[2] = Vec4{0.0f, 0.0f, 0.0f, 0.5f};
  }
  return true;
}

bool fx_ring_append(KindTally* tallies, const SceneParticleElement* e, const RingParams* params) {
  KindScratchItem* item = fx_scratch_append(&tallies[kKindRing], e, params);
  if (item == nullptr) return false;
  std::memcpy(item->payload, &e->matrix, sizeof(Mat34));
  return true;
}

// ---- Derived fields --------------------------------------------------------------------------------

void fx_placement_derive(PlacementParams* p, const EmitterDef* def) {
  // Rewrites (far - d) / (far - near) as slope * d + offset, so drawing needs one multiply and one
  // add. The lower bound on the width turns equal or reversed distances into a very steep fade
  // ending at fade_far.
  const f32 span = fx_kind_recip(std::fmax(p->fade_far - p->fade_near, 1.0f / 1024.0f));
  p->fade_slope = -span;
  p->fade_offset = p->fade_far * span;
  if (p->timed == 0) return;
  p->timed_on = 0;
  const f32 tiny = 1.0f / 65536.0f;
  // A timed placement with both delays at or below 1/65536 is treated as untimed, and its spans
  // and period base are left unset.
  if (!(p->delay_min > tiny || p->delay_max > tiny)) return;
  p->timed_on = 1;
  const f32 lo = std::fmin(p->period_min, p->period_max), hi = std::fmax(p->period_min, p->period_max);
  p->period_span = (hi - lo) * kTwoPow32Inv;
  p->delay_span = (p->delay_max - p->delay_min) * kTwoPow32Inv;
  const f32 life = def != nullptr ? emit_def_max_life(def) : 0.0f;
  // Raises the shortest period so that the latest delay, the hold and the longest particle life
  // fit in one cycle. With periods 2 to 4, delays 1 to 3, hold 2 and life 1 the base is 6, and the
  // span of 2 makes periods run from 6 to 8.
  p->period_base = std::fmax(lo, std::fmax(p->delay_min, p->delay_max) + p->hold + life);
}

void fx_sprite_params_derive(SpriteParams* p) {
  p->lo_active = p->lo;
  // The mask clears bits 18-20 and 24-25 and the OR sets bits 21-23, so the 8-bit permutation
  // field reads 00111000, which is 56. All other bits of the word are kept.
  p->hi_active = (p->flags & kSpriteUsePerm56) != 0 ? (p->hi & 0xfce3ffffu) | 0x00e00000u : p->hi;
}

void fx_ring_params_derive(RingParams* p) {
  p->lo_active = p->lo;
  p->hi_active = p->hi;
  // The three weights add up to 1, so the tint scales a weighted sum of three channels: tint 0.5
  // gives 0.1543, 0.3047 and 0.041.
  const f32 ps[12] = {p->w3, p->w4, static_cast<f32>(p->i1), static_cast<f32>(p->i2), p->w2, -p->w2, 0.0f, 0.0f,
                      p->tint * 0.3086f, p->tint * 0.6094f, p->tint * 0.082f, 0.0f};
  std::memcpy(p->ps, ps, sizeof(ps));
}

// ---- Entry points ----------------------------------------------------------------------------------

void fx_kinds_init() {
  if (g_kinds_initialised) return;
  g_kinds_initialised = true;
  for (const ParticleKind& k : g_particle_kinds) k.kind_init();
  ScratchScope scope;
  if (ParticleHandler** table = fx_handler_table_build()) {
    for (u32 i = 0; i < kHandlerSlots; ++i) {
      if (table[i] != nullptr) table[i]->ops->handler_init(table[i]);
    }
  }
  g_fx_kind_counts.initialised = 1;
}

namespace {
ParticleHandler* fx_handler_of(ParticleHandler** table, u32 type) {
  // The first test keeps the unsigned subtraction from wrapping. Type 168 maps to the last slot,
  // 115, and 169 is refused.
  if (type < kHandlerFirstType || type - kHandlerFirstType >= kHandlerSlots) return nullptr;
  return table[type - kHandlerFirstType];
}
}  // namespace

void fx_kinds_link(u32 count, ParticleRunSet* out, const u32* colours, const SceneParticleElement* elements,
                   u32 seed) {
  *out = ParticleRunSet{};
  ++g_fx_kind_counts.links;
  // 1.
  u8* const level_mark = mem_up_mark(&g_arena);
  ScratchScope scope;
  ParticleHandler** table = fx_handler_table_build();
  auto* tallies = static_cast<KindTally*>(mem_scratch_try(&g_arena, sizeof(KindTally) * kParticleKinds, 8));
  bool ok = table != nullptr && tallies != nullptr;
  if (ok) std::memset(tallies, 0, sizeof(KindTally) * kParticleKinds);
  // 2.
  u64 unhandled = 0;
  for (u32 i = 0; ok && i < count; ++i) {
    ParticleHandler* h = fx_handler_of(table, elements[i].type);
    if (h == nullptr) {
      ++unhandled;
      continue;
    }
    h->ops->handler_count(h, tallies, &elements[i]);
  }
  g_fx_kind_counts.unhandled += unhandled;
  // 3.
  bool active[kParticleKinds] = {};
  u32 runs = 0;
  for (u32 k = 0; ok && k < kParticleKinds; ++k) {
    // A kind with items but no instances is not prepared. Its items_array stays null, so later
    // appends to it are refused and it produces no run.
    if (tallies[k].instances == 0) continue;
    active[k] = true;
    ++runs;
    ok = g_particle_kinds[k].kind_prepare(&tallies[k]);
  }
  // 4.
  for (u32 i = 0; ok && i < count; ++i) {
    ParticleHandler* h = fx_handler_of(table, elements[i].type);
    if (h != nullptr) h->ops->handler_instantiate(h, tallies, colours, &elements[i]);
  }
  // 5.
  ParticleRun* out_runs = nullptr;
  if (ok && runs > 0) {
    out_runs = static_cast<ParticleRun*>(mem_up_try(&g_arena, sizeof(ParticleRun) * runs, 8));
    ok = out_runs != nullptr;
  }
  // 6.
  RandState state{};
  rand_state_from_seed(&state, seed);
  // 7.
  u32 r = 0, total = 0;
  for (u32 k = 0; ok && k < kParticleKinds; ++k) {
    if (!active[k]) continue;
    // Only active kinds draw a seed, in kind order, so the seed a kind gets depends on which kinds
    // before it are active.
    const u32 kind_seed = rand_next_u32(&state) ^ kLinkSalt;
    // A run counts its items or groups in 16 bits: more is refused.
    ok = g_particle_kinds[k].kind_build(k, &tallies[k], kind_seed) && tallies[k].items <= 0xFFFFu;
    if (!ok) break;
    const KindTally& t = tallies[k];
    out_runs[r++] = ParticleRun{static_cast<u8>(k), 0, static_cast<u16>(t.items), t.instances, t.kind_data,
                                t.items_array, t.instance_array, kind_seed, 0};
    total += t.instances;
  }
  if (!ok) {
    // A refused reservation: nothing of the link stays.
    if (tallies != nullptr && tallies[kKindRing].kind_data != nullptr) {
      ParticleRun ring{};
      ring.kind = kKindRing;
      ring.kind_data = tallies[kKindRing].kind_data;
      fx_ring_kind_release(&ring);
    }
    // Rewinds everything reserved upward since the mark, including arrays of kinds that had
    // already been built, so none of those pointers may be used afterwards.
    mem_up_restore(&g_arena, level_mark);
    ++g_fx_kind_counts.refused;
    return;
  }
  // 8.
  *out = ParticleRunSet{static_cast<u16>(r), 0, total, out_runs};
  g_fx_kind_counts.runs += r;
}

void fx_kinds_draw(const ParticleRunSet* set, const u8* bits, const Mat34* matrices, f64 time, Vec4 fade,
                   Vec4 min_scale) {
  if (set == nullptr || set->run_count == 0 || bits == nullptr) return;
  KindDrawArgs args{bits, 0, matrices, time, fade, min_scale};
  for (u32 i = 0; i < set->run_count; ++i) {
    const ParticleRun& run = set->runs[i];
    if (run.kind < kParticleKinds) g_particle_kinds[run.kind].kind_draw(&run, args);
    // Advances even when the kind is out of range, and kinds cannot change the offset themselves
    // as they get the arguments by const reference. After runs of 5 and 7 instances the third
    // starts at bit 12.
    args.bit_offset += run.instance_count;
  }
}

// Reads the runs from arena memory, so it has to be called before that space is rewound or reused.
// Only the ring kind has anything to release here.
void fx_kinds_release(const ParticleRunSet* set) {
  if (set == nullptr) return;
  for (u32 i = 0; i < set->run_count; ++i) {
    const ParticleRun& run = set->runs[i];
    if (run.kind < kParticleKinds) g_particle_kinds[run.kind].kind_release(&run);
  }
}

int fx_kinds_line(char* out, size_t size) {
  const FxKindCounts& c = g_fx_kind_counts;
  const FxSceneHandlerCounts& h = g_fx_scene_handler_counts;
  // snprintf returns the length the full text needs, so a result of size or more means the line
  // was cut.
  return std::snprintf(out, size,
                       "scene kinds: %u initialised, %llu links, %llu runs, %llu sprite items, %llu ring items, "
                       "%llu fitted copies, %llu skipped",
                       c.initialised, static_cast<unsigned long long>(c.links),
                       static_cast<unsigned long long>(c.runs), static_cast<unsigned long long>(c.sprite_items),
                       static_cast<unsigned long long>(c.ring_items), static_cast<unsigned long long>(h.derived),
                       static_cast<unsigned long long>(h.skipped_colour + h.skipped_shape + h.skipped_arena));
}
