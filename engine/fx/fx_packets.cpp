/*
 * Builds particle draw packets in the command arena and queues them on a layer of the particle
 * draw list. A packet is opened from a definition, optionally adjusted through the setters, then
 * submitted, which drops it, queues it whole or splits it in two at its switch time. A second path
 * keeps a frame list of plain records: begin fills the slot at the list's count, submit commits it
 * and at once turns it into an arena packet through the same open and submit steps. Arena records
 * are used in place, so queued nodes, split sources and path points are plain pointers into memory
 * that has to outlive the draw.
 */
#include "engine/fx/fx_packets.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include <limits>

#include "engine/core/math/random.h"
#include "engine/fx/fx_list.h"
#include "engine/render/items.h"
#include "platform/common/calllog.h"

EmitPacketList g_emit_packets{};
EmitPacketCounts g_emit_packet_counts{};

// ---- Packets in the command arena ----------------------------------------------------------

namespace {
// Stands for "no end" and "no switch": it compares later than any finite time, so an untouched
// packet passes the window tests in emit_packet_submit without a special case.
constexpr f64 kPacketInf = std::numeric_limits<f64>::infinity();
// Large enough that the box, and the provisional sphere of a vertex packet, cover any ordinary
// scene.
constexpr f32 kPacketCullDiagonal = 1.0e30f;

// The fields a packet reads, each read where it lies in the definition:
// the record is 1,184 bytes and a packet wants a few dozen of them (the
// blocks it copies are copied from the record itself).
struct PacketFields {
  u8 packet_type, emission_mode, perm_full, perm_base, box_count;
  // The two _at values are byte offsets from the start of the packet, and 0 means the packet has
  // no such block; packet_size is the whole record in bytes, blocks included.
  u16 rate_block_at, boxes_at, packet_size;
  f32 emit_phase, time_scale, max_life;
  f32 bounds_out[4];
  f32 rate[5];
};

// Copies bytes instead of casting, so the offset needs no alignment. Nothing checks the range:
// offset plus sizeof(T) has to stay inside the record.
template <typename T>
void field_at(const EmitterDef* def, size_t offset, T* out) {
  std::memcpy(out, def->bytes + offset, sizeof(T));
}

PacketFields packet_fields(const EmitterDef* def) {
  PacketFields f;
  field_at(def, offsetof(EmitterFields, packet_type), &f.packet_type);
  field_at(def, offsetof(EmitterFields, emission_mode), &f.emission_mode);
  field_at(def, offsetof(EmitterFields, perm_full), &f.perm_full);
  field_at(def, offsetof(EmitterFields, perm_base), &f.perm_base);
  field_at(def, offsetof(EmitterFields, box_count), &f.box_count);
  field_at(def, offsetof(EmitterFields, rate_block_at), &f.rate_block_at);
  field_at(def, offsetof(EmitterFields, boxes_at), &f.boxes_at);
  field_at(def, offsetof(EmitterFields, packet_size), &f.packet_size);
  field_at(def, offsetof(EmitterFields, emit_phase), &f.emit_phase);
  field_at(def, offsetof(EmitterFields, time_scale), &f.time_scale);
  field_at(def, offsetof(EmitterFields, max_life), &f.max_life);
  field_at(def, offsetof(EmitterFields, bounds_out), &f.bounds_out);
  field_at(def, offsetof(EmitterFields, rate), &f.rate);
  return f;
}

// Treats p as a point: its w is ignored and the translation is added in full. The result's w stays
// 0 for the caller to fill.
Vec4 packet_apply(const Mat34& m, Vec4 p) {
  Vec4 out{};
  f32* o = &out.x;
  for (u32 i = 0; i < 3; ++i) o[i] = m.r[i].x * p.x + m.r[i].y * p.y + m.r[i].z * p.z + m.r[i].w;
  return out;
}

// Opens the record of a definition at the arena's cursor, header and
// base fields written; `bounds` the world sphere.
EmitPacketNode* packet_open(const EmitterDef* def, u32 seed, f64 time, const Mat34& transform, Vec4 bounds) {
  if (def == nullptr) return nullptr;
  const PacketFields f = packet_fields(def);
  // The type is tested first because it indexes the size table. A record shorter than its type's
  // base size would let the field writes below run past the bytes taken.
  if (f.packet_type >= kEmitPacketTypes || f.packet_size < kEmitPacketBaseBytes[f.packet_type]) {
    ++g_emit_packet_counts.refused;
    return nullptr;
  }
  auto* p = static_cast<EmitPacketNode*>(gfx_command_take(f.packet_size, 16));
  if (p == nullptr) {
    ++g_emit_packet_counts.refused;
    return nullptr;
  }
  // Zero is the meaning of whatever is not written below. A path emitter opened through the plain
  // begin, for example, keeps a null point pointer and a count of 0.
  std::memset(static_cast<void*>(p), 0, f.packet_size);
  p->node.head.flags = kEmitNodeFlags;
  p->node.head.order = kEmitNodeOrder;
  // These two bytes carry the permutation and the record type. A split record copies the node and
  // then replaces both.
  p->node.unused[0] = f.perm_base;
  p->node.unused[1] = f.packet_type;
  p->node.sphere = bounds;
  p->node.box.r[0] = Vec4{kPacketCullDiagonal, 0.0f, 0.0f, 0.0f};
  p->node.box.r[1] = Vec4{0.0f, kPacketCullDiagonal, 0.0f, 0.0f};
  p->node.box.r[2] = Vec4{0.0f, 0.0f, kPacketCullDiagonal, 0.0f};
  p->def = def;
  p->time = time;
  for (u32 i = 0; i < 3; ++i) std::memcpy(p->transform[i], &transform.r[i], sizeof(p->transform[i]));
  p->scale = 1.0f;
  p->seed = static_cast<i32>(seed);
  // Anything emitted before this has outlived max_life. At time 5 with a life of 2 the window
  // starts at 3; at time 1 it is clamped to 0.
  p->window_start = std::fmax(0.0, time - static_cast<f64>(f.max_life));
  p->switch_time = kPacketInf;
  p->window_end = kPacketInf;
  // The definition's own blocks are the packet's until the caller sets them.
  u8* bytes = reinterpret_cast<u8*>(p);
  if (f.rate_block_at != 0) std::memcpy(bytes + f.rate_block_at, f.rate, sizeof(f.rate));
  if (f.boxes_at != 0) {
    // Each box takes eight floats, 32 bytes, so packet_size has to reach boxes_at plus 32 times
    // box_count.
    std::memcpy(bytes + f.boxes_at, def->bytes + offsetof(EmitterFields, box_ranges), 8u * sizeof(f32) * f.box_count);
  }
  ++g_emit_packet_counts.opened;
  return p;
}

// An unregistered list reports kDrawBins as its bin, so that case fails here along with a null
// layer and a refused append. The record stays in the arena either way; the count and the return
// value tell the caller.
bool packet_queue(DrawNodeHead* node, DrawListLayer* layer) {
  const u32 bin = fx_list_bin();
  if (layer == nullptr || bin >= kDrawBins || !rend_list_append(bin, node, layer)) {
    ++g_emit_packet_counts.unlisted;
    return false;
  }
  ++g_emit_packet_counts.queued;
  return true;
}
}  // namespace

// Moves the definition's sphere into the world. The offset shifts the centre and widens the radius
// in local space, before the transform. The definition must not be null.
Vec4 emit_packet_bounds(const EmitterDef* def, const Mat34& transform, Vec4 offset) {
  const PacketFields f = packet_fields(def);
  const Vec4 local{f.bounds_out[0] + offset.x, f.bounds_out[1] + offset.y, f.bounds_out[2] + offset.z, 1.0f};
  Vec4 out = packet_apply(transform, local);
  f32 largest = 0.0f;
  for (u32 axis = 0; axis < 3; ++axis) {
    // Reads down a column of the matrix, the image of one local axis. The longest column scales
    // the radius, so uneven scaling still fits: lengths 1, 2 and 3 turn a radius of 2 into 6.
    const f32 x = (&transform.r[0].x)[axis];
    const f32 y = (&transform.r[1].x)[axis];
    const f32 z = (&transform.r[2].x)[axis];
    largest = std::fmax(largest, std::sqrt(x * x + y * y + z * z));
  }
  out.w = (f.bounds_out[3] + offset.w) * largest;
  return out;
}

EmitPacketNode* emit_packet_begin(const Mat34& transform, const EmitterDef* def, u32 seed, f64 time) {
  // Needed although packet_open tests for null too: the bounds are an argument, and they read the
  // definition before that call starts.
  if (def == nullptr) return nullptr;
  return packet_open(def, seed, time, transform, emit_packet_bounds(def, transform, Vec4{}));
}

EmitPacketNode* emit_packet_begin_xform(const EmitterDef* def, u32 seed, const Vec4* points, u8 count,
                                        f32 interval, f64 time, f64 path_time, const Mat34& transform,
                                        Vec4 bounds_offset) {
  if (def == nullptr) return nullptr;
  EmitPacketNode* p = packet_open(def, seed, time, transform, emit_packet_bounds(def, transform, bounds_offset));
  if (p == nullptr) return nullptr;
  const u8 type = emit_packet_type(p->node);
  if (type == 1 || type == 2) {
    EmitPathFields* path = emit_packet_path(p);
    // The point pointer is stored, not the points, so the caller keeps them alive and unchanged
    // for as long as the packet is in use. A null pointer forces the count to 0.
    path->path_count = points != nullptr ? count : 0;
    path->path_interval = interval;
    path->path_time = path_time;
    path->path_points = points;
  }
  return p;
}

EmitPacketNode* emit_packet_begin_vertices(const EmitterDef* def, const Mat34& transform, u32 seed) {
  if (def == nullptr || def->bytes[kEmitPacketType] != 3) return nullptr;
  // The real bounds are unknown until the vertices are, so a huge sphere stands in until
  // emit_packet_set_vertices replaces it. Time opens at 0, and emit_packet_submit drops a packet
  // still at that time with its default window and switch.
  EmitPacketNode* p = packet_open(def, seed, 0.0, transform, Vec4{0.0f, 0.0f, 0.0f, kPacketCullDiagonal});
  if (p == nullptr) return nullptr;
  EmitVertexFields* v = emit_packet_vertices(p);
  v->vertex_count = 0;
  // An offset of -1 marks a packet without vertex data.
  v->vertex_offset = -1;
  v->vertex_bytes = 0;
  return p;
}

void emit_packet_set_vertices(EmitPacketNode* packet, Vec4 bounds_offset, const StagedRange& staged, u16 count) {
  if (packet == nullptr || emit_packet_type(packet->node) != 3) return;
  // Rebuilt from the packet's own copy, so the new sphere follows the transform the packet holds
  // now.
  Mat34 m;
  for (u32 r = 0; r < 3; ++r) {
    m.r[r] = Vec4{packet->transform[r][0], packet->transform[r][1], packet->transform[r][2], packet->transform[r][3]};
  }
  packet->node.sphere = emit_packet_bounds(packet->def, m, bounds_offset);
  EmitVertexFields* v = emit_packet_vertices(packet);
  v->vertex_count = count;
  const u64 bytes = staged.end >= staged.begin ? static_cast<u64>(staged.end - staged.begin) : 0;
  // The range must exist, hold count whole vertices and start at an offset that fits the signed
  // field. The product is taken in 64 bits so it cannot wrap. On failure the count stays set, but
  // the offset of -1 and size of 0 mark the data as absent.
  if (staged.ring_offset == kRingRefused || staged.begin == nullptr || bytes < u64{count} * kEmitVertexBytes ||
      staged.ring_offset > 0x7FFFFFFFu) {
    v->vertex_offset = -1;
    v->vertex_bytes = 0;
    return;
  }
  gfx_dynvb_upload_arena(staged);
  v->vertex_offset = static_cast<i32>(staged.ring_offset);
  v->vertex_bytes = static_cast<u32>(bytes);
}

void emit_packet_set_rate(EmitPacketNode* packet, f32 rate) {
  if (packet == nullptr) return;
  const PacketFields f = packet_fields(packet->def);
  // Without a rate block there is nowhere to write, and in other emission modes the definition's
  // block is left as copied.
  if (f.rate_block_at == 0 || f.emission_mode != 0) return;
  // As the compile writes the definition's block, at this rate.
  f32 block[5] = {0.0f, 0.0f, 0.0f, 0.0f, f.rate[4]};
  const f32 r = rate * (1.0f / f.time_scale);
  // At rate 0 the first four values stay 0, which also avoids dividing by it; the fifth keeps the
  // definition's value.
  if (r != 0.0f) {
    // Rounds r * max_life up to a whole count. With r 10 and life 2.03, x is -41.1, k is -41, the
    // shift floors to -21 and alive is 21. An exact 20 gives -40.5, which the default ties-to-even
    // rounding takes to -40, so alive stays 20.
    const f32 x = -0.5f - 2.0f * r * f.max_life;
    const i32 k = static_cast<i32>(std::nearbyint(x));
    const i32 alive = -(k >> 1);
    block[0] = r;
    // The time needed to emit that many particles: 21 at rate 10 gives 2.1.
    block[1] = static_cast<f32>(alive) / r;
    block[2] = 1.0f / r;
    block[3] = -f.emit_phase / r;
  }
  std::memcpy(reinterpret_cast<u8*>(packet) + f.rate_block_at, block, sizeof(block));
}

void emit_packet_set_ranges(EmitPacketNode* packet, const Vec4 pair[2]) {
  if (packet == nullptr || pair == nullptr) return;
  const PacketFields f = packet_fields(packet->def);
  // Later boxes keep the definition's ranges. A minimum of (1, 2, 3) and a maximum of (4, 6, 8)
  // store 3, 4, 5, 0 and then 1, 2, 3, 0.
  if (f.boxes_at == 0 || f.box_count == 0) return;
  // Box 0 is the first present box: max - min with w 0, then min with w 0.
  const f32 range[8] = {pair[1].x - pair[0].x, pair[1].y - pair[0].y, pair[1].z - pair[0].z, 0.0f,
                        pair[0].x,             pair[0].y,             pair[0].z,             0.0f};
  std::memcpy(reinterpret_cast<u8*>(packet) + f.boxes_at, range, sizeof(range));
}

// Returns the number of entries queued: 0, 1 or 2. After a 0 the packet's bytes may already be
// back in the arena, so the caller must not touch it again.
u32 emit_packet_submit(EmitPacketNode* packet, DrawListLayer* layer) {
  if (packet == nullptr) return 0;
  const PacketFields f = packet_fields(packet->def);
  const f64 t = packet->time;
  const f64 b = std::fmax(0.0, t - static_cast<f64>(f.max_life));
  // 1. No emission of the window is alive: give the bytes back when the
  // packet is the arena's last record; a later record keeps them.
  if (packet->window_end <= b) {
    u8* start = reinterpret_cast<u8*>(packet);
    // Equality holds just when nothing was taken after this packet; moving the cursor back in any
    // other case would hand out bytes of a later record.
    if (g_command_arena.cursor == start + f.packet_size) {
      g_command_arena.cursor = start;
    } else {
      ++g_emit_packet_counts.kept;
    }
    ++g_emit_packet_counts.dropped;
    return 0;
  }
  // Either permutation missing drops the packet as a whole, before the split could queue half of
  // it. Its bytes stay in the arena.
  if (f.perm_base == kEmitNoPermutation || f.perm_full == kEmitNoPermutation) {
    ++g_emit_packet_counts.dropped;
    return 0;
  }
  // 2. The switch inside the window: the base permutation up to it, the
  // full one after it through a split record.
  if (f.perm_base != f.perm_full && packet->switch_time < std::fmin(t, packet->window_end)) {
    u32 queued = 0;
    // Saved first, because the packet's own end is about to be cut to the switch time, and the
    // split has to run to the original end.
    const f64 end = packet->window_end;
    // At time 10 with life 4, b is 6. A switch at 8 ends the base entry at 8 and starts the split
    // there; a switch at 5 leaves nothing alive for the base entry, so just the split is queued,
    // starting at 6.
    if (packet->switch_time > b) {
      packet->window_end = packet->switch_time;
      queued += packet_queue(&packet->node.head, layer) ? 1u : 0u;
    }
    auto* split = static_cast<EmitSplitNode*>(gfx_command_take(sizeof(EmitSplitNode), 16));
    if (split == nullptr) {
      ++g_emit_packet_counts.refused;
      return queued;
    }
    split->node = packet->node;
    // The packet may already be linked into the list, so the copied link is cleared before this
    // node is appended on its own.
    split->node.head.next = 0;
    split->node.unused[0] = f.perm_full;
    split->node.unused[1] = kEmitSplitType;
    // The split has no definition of its own and reads it through the source, so the packet must
    // stay in the arena even when it was not queued itself.
    split->source = packet;
    split->start = std::fmax(b, packet->switch_time);
    split->end = end;
    if (packet_queue(&split->node.head, layer)) {
      ++g_emit_packet_counts.split;
      ++queued;
    }
    return queued;
  }
  // 3. A packet at time 0 or before shows nothing.
  if (!(b < t)) {
    ++g_emit_packet_counts.dropped;
    return 0;
  }
  return packet_queue(&packet->node.head, layer) ? 1u : 0u;
}

// ---- Emission packets ----------------------------------------------------------------------

void emit_packets_clear() {
  // Slots are not wiped here, since begin zeroes the one it hands out. Clearing open makes a
  // submit of a record begun earlier do nothing. The refused and submitted totals run on.
  g_emit_packets.count = 0;
  g_emit_packets.open = 0;
}

// Hands out the slot at the current count without advancing it, so a second begin before a submit
// wipes and reuses the same record. Returns null when the list is full.
EmitPacket* emit_packet_begin_xform(const Vec4& from, const Vec4& to, const EmitterDef* def, u32 seed,
                                    i32 spawns, u32 colour, f32 time_a, f32 time_b) {
  EmitPacketList& list = g_emit_packets;
  if (list.count >= kEmitPacketCapacity) {
    ++list.refused;
    return nullptr;
  }
  EmitPacket& p = list.packets[list.count];
  // Field by field over zeros: the record's padding bytes are the same
  // every time, whatever the caller's stack held.
  std::memset(static_cast<void*>(&p), 0, sizeof(p));
  p.definition = def;
  p.from = from;
  p.to = to;
  p.seed = seed;
  p.colour = colour;
  p.time = time_a;
  p.time_b = time_b;
  p.strength = 1.0f;
  p.size = 1.0f;
  p.spawns = spawns;
  // A negative target selects kFxDefaultLayer. The window is left at the zeros of the memset,
  // which read as open.
  p.target = -1;
  list.open = 1;
  return &p;
}

EmitPacket* emit_packet_begin(const Vec4& point, const EmitterDef* def, u32 seed, f32 time) {
  // Both ends and both times are equal, so a path emitter gets two coincident points and an
  // interval of 0.
  return emit_packet_begin_xform(point, point, def, seed, 1, 0xffffffffu, time, time);
}

namespace {
// The arena packet of a frame-list record: the translation to its point;
// path emitters get the record's two points, oldest first, laid down
// before the packet so that the packet stays the arena's last record.
void packet_from_record(const EmitPacket& k, i32 target) {
  if (k.definition == nullptr || g_command_arena.start == nullptr) return;
  const u8 type = k.definition->bytes[kEmitPacketType];
  Mat34 m{};
  m.r[0] = Vec4{1.0f, 0.0f, 0.0f, k.from.x};
  m.r[1] = Vec4{0.0f, 1.0f, 0.0f, k.from.y};
  m.r[2] = Vec4{0.0f, 0.0f, 1.0f, k.from.z};
  const f64 time = k.time;
  EmitPacketNode* p = nullptr;
  if (type == 1 || type == 2) {
    // A type 1 point is one position row; a type 2 point is a three-row matrix, here the identity
    // rotation with the position in w.
    const u32 rows = type == 1 ? 1u : 3u;
    auto* points = static_cast<Vec4*>(gfx_command_take(2u * rows * sizeof(Vec4), 16));
    if (points == nullptr) {
      ++g_emit_packet_counts.refused;
      return;
    }
    // The record's to is the older end and belongs to time_b; from is the newer one, where the
    // transform also sits.
    const Vec4 ends[2] = {k.to, k.from};
    for (u32 i = 0; i < 2; ++i) {
      Vec4* row = points + i * rows;
      if (rows == 1) {
        row[0] = Vec4{ends[i].x, ends[i].y, ends[i].z, 1.0f};
      } else {
        row[0] = Vec4{1.0f, 0.0f, 0.0f, ends[i].x};
        row[1] = Vec4{0.0f, 1.0f, 0.0f, ends[i].y};
        row[2] = Vec4{0.0f, 0.0f, 1.0f, ends[i].z};
      }
    }
    // Times 2.0 and 1.5 give 0.5; a time_b later than time is clamped to 0.
    const f32 interval = std::fmax(0.0f, k.time - k.time_b);
    p = emit_packet_begin_xform(k.definition, k.seed, points, 2, interval, time, k.time_b, m, Vec4{});
  } else {
    p = emit_packet_begin(m, k.definition, k.seed, time);
  }
  if (p == nullptr) return;
  p->scale = k.size;
  // A record's window {0, 0} is open; otherwise it narrows the packet's.
  if (k.window_start != 0.0f || k.window_end != 0.0f) {
    // The start can move later but not earlier than the life limit set at opening, while the end
    // replaces infinity outright.
    p->window_start = std::fmax(p->window_start, static_cast<f64>(k.window_start));
    p->window_end = k.window_end;
  }
  const u32 layer = target < 0 ? kFxDefaultLayer : static_cast<u32>(target);
  auto* const packet_start = reinterpret_cast<u8*>(p);
  // Read before the submit, which may give the packet's bytes back.
  const Vec4* points = (type == 1 || type == 2) ? emit_packet_path(p)->path_points : nullptr;
  // A cursor at the packet's start shows that the bytes were returned. A packet that was dropped
  // but kept its bytes leaves the cursor further on, and its points stay.
  if (emit_packet_submit(p, rend_layer(layer)) == 0 && points != nullptr && g_command_arena.cursor == packet_start) {
    // The packet gave its bytes back: its path points go with it.
    const u32 bytes = 2u * (type == 1 ? 1u : 3u) * sizeof(Vec4);
    // The points go back just when they end exactly where the packet began; with alignment padding
    // between them they stay in the arena.
    if (reinterpret_cast<const u8*>(points) + bytes == packet_start) g_command_arena.cursor = const_cast<u8*>(reinterpret_cast<const u8*>(points));
  }
}
}  // namespace

void emit_packet_submit(EmitPacket* packet, i32 target) {
  EmitPacketList& list = g_emit_packets;
  // Accepts the record begin last handed out, once: committing advances the count and closes the
  // slot, so a repeated submit returns here.
  if (packet == nullptr || packet != &list.packets[list.count] || list.open == 0) return;
  packet->target = target;
  // The record counts as submitted even if the arena packet built from it is then refused or
  // dropped.
  ++list.count;
  ++list.submitted;
  list.open = 0;
  packet_from_record(*packet, target);
}

// Answers from the times alone, by the same window rules as emit_packet_submit, without building a
// packet; permutations and layers are not looked at. At time 5 with life 2, a window ending at 3
// does not show, because the end must be later than 3.
bool emit_packet_shows(const EmitterDef* def, f32 time, f32 window_start, f32 window_end) {
  if (def == nullptr) return false;
  const f64 t = time;
  f32 max_life = 0.0f;
  field_at(def, offsetof(EmitterFields, max_life), &max_life);
  const f64 earliest = std::fmax(0.0, t - static_cast<f64>(max_life));
  if (!(earliest < t)) return false;
  if (window_start == 0.0f && window_end == 0.0f) return true;
  return static_cast<f64>(window_end) > earliest;
}

Vec4 fx_seed_park_miller4(u32 seed) {
  MwcState st;
  rand_mwc_seed_state(&st, seed);
  f32 lanes[4];
  for (f32& lane : lanes) {
    // Keeps 31 bits, the range of the Park-Miller state. The four lanes come from consecutive
    // draws, x first.
    u32 w = rand_mwc_next(&st) & 0x7fffffffu;
    // 0 and 2^31 - 1 are fixed points of the Park-Miller step.
    if (w == 0 || w == 0x7fffffffu) w = 1;
    // A float holds 24 significant bits, so larger states are rounded: 16777217 becomes 16777216.
    lane = static_cast<f32>(w);
  }
  return Vec4{lanes[0], lanes[1], lanes[2], lanes[3]};
}
