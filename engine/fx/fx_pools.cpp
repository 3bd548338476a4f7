// Effect pools: slots carved once, handles with generations, ageing by
// keep-alive counts, and the draw of every live instance.
#include "engine/fx/fx_pools.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_composite.h"
#include "engine/fx/fx_glare.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "engine/render/volumes.h"
#include "platform/common/calllog.h"

// Keeps a pool's live instances packed at the front of one slot array and names them by generation
// handles, so a slot may move while its handle stays good. Spawning appends a slot, ageing removes
// those whose keep-alive count has run out, and drawing turns the rest into emission packets,
// lights and shell models. A draw opens its two cloud packets first, lets each instance add a
// vertex and grow a shared box, and closes the clouds after the loop. Random values are recomputed
// from stored seeds on each draw, so an instance keeps its look without storing it.
const u8 kFxNoShells[32] = {};
FxPoolCounts g_fx_pool_counts;
FxPoolDrawLog g_fx_pool_draw_log;

// Only the count goes back to 0; the old records stay until fx_pool_record zeroes them for reuse.
void fx_pool_draw_log_clear() { g_fx_pool_draw_log.count = 0; }

namespace {

// The capacity, the live count and a slot's handle index are kept in bytes, so a pool cannot grow
// past this without wider fields.
constexpr u32 kFxPoolMaxCapacity = 255;
constexpr u32 kFxPoolMaxTrailPoints = 255;  // a path packet counts its points in a byte
constexpr f32 kFxPoolTwoTo31 = 2147483648.0f;
constexpr f32 kFxPoolModelScaleMin = 0.0625f;
constexpr f32 kFxPoolPi = 3.14159265358979f;

const CompositeEffectDef* g_fx_composite_presets[kFxCompositePresets];

// One step of a linear congruential generator; the unsigned overflow is the modulo 2^32 it needs.
u32 fx_pool_lcg(u32 s) { return s * 1664525u + 1013904223u; }

u8* fx_pool_slot_bytes(EffectPool* pool, u32 index) {
  return pool->slots + static_cast<size_t>(index) * rend_effect_slot_stride(*pool);
}

// The length of the shortest of the three axis columns: axes of length 1, 2 and 0.5 give 0.5.
f32 fx_pool_min_axis_scale(const Mat34& m) {
  f32 smallest = INFINITY;
  for (u32 c = 0; c < 3; ++c) {
    const Vec4 axis = math_mat34_column(m, c);
    smallest = std::fmin(smallest, std::sqrt(math_vec3_dot(axis, axis)));
  }
  return smallest;
}

// Hands out the next record of a ring: the count keeps rising and its remainder picks the place,
// so the oldest record is overwritten once the ring is full. The record comes back zeroed, so
// callers fill in just the fields their kind uses.
FxPoolDrawRecord* fx_pool_record(u8 kind, u8 unit, u8 layer) {
  FxPoolDrawLog& log = g_fx_pool_draw_log;
  FxPoolDrawRecord* r = &log.recent[log.count % kFxPoolDrawLog];
  ++log.count;
  std::memset(static_cast<void*>(r), 0, sizeof(*r));
  r->kind = kind;
  r->unit = unit;
  r->layer = layer;
  return r;
}

Vec4 fx_pool_add(Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }
Vec4 fx_pool_scale(Vec4 a, f32 s) { return Vec4{a.x * s, a.y * s, a.z * s, 0.0f}; }
Vec4 fx_pool_cross(Vec4 a, Vec4 b) {
  return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
// A zero vector, or one holding a NaN, fails the test and gives the fallback instead of a division
// by zero.
Vec4 fx_pool_unit(Vec4 v, Vec4 fallback) {
  const f32 l = std::sqrt(math_vec3_dot(v, v));
  return l > 0.0f ? fx_pool_scale(v, 1.0f / l) : fallback;
}
// Two unit vectors perpendicular to a unit vector and to each other.
void fx_pool_basis(Vec4 n, Vec4* t1, Vec4* t2) {
  // The helper axis must not be near parallel to n, or the cross product would shrink to nothing.
  // With |n.x| below 0.9 the x axis leaves a length of at least sqrt(1 - 0.81), about 0.44;
  // otherwise y is far enough away.
  const Vec4 helper = std::fabs(n.x) < 0.9f ? Vec4{1.0f, 0.0f, 0.0f, 0.0f} : Vec4{0.0f, 1.0f, 0.0f, 0.0f};
  *t1 = fx_pool_unit(fx_pool_cross(helper, n), Vec4{0.0f, 0.0f, 1.0f, 0.0f});
  *t2 = fx_pool_cross(n, *t1);
}

// One shell's flight: p(t) = P + V t + g t^2.
struct FxShellFlight {
  Vec4 origin;
  Vec4 velocity;
  // Multiplies t squared without a factor of one half, so it holds half the acceleration.
  Vec4 gravity;
  f32 spin;
  Vec4 at(f32 t) const { return fx_pool_add(origin, fx_pool_add(fx_pool_scale(velocity, t), fx_pool_scale(gravity, t * t))); }
  // The shell model's frame at clock t: z along the flight, turned about
  // it by spin x t, the axes scaled by s, at p(t).
  Mat34 frame(f32 t, f32 s) const {
    // The flight direction is the derivative V + 2 g t. It can vanish: V.z = 10 and g.z = -1 give
    // 0 at t = 5, and the fallback then points the model along +z.
    const Vec4 z = fx_pool_unit(fx_pool_add(velocity, fx_pool_scale(gravity, 2.0f * t)), Vec4{0.0f, 0.0f, 1.0f, 0.0f});
    Vec4 a{}, b{};
    fx_pool_basis(z, &a, &b);
    const f32 c = std::cos(spin * t), sn = std::sin(spin * t);
    // Turns the perpendicular pair a, b about z by the spin angle; x, y and z stay a right-handed
    // set.
    const Vec4 x = fx_pool_scale(fx_pool_add(fx_pool_scale(a, c), fx_pool_scale(b, sn)), s);
    const Vec4 y = fx_pool_scale(fx_pool_add(fx_pool_scale(b, c), fx_pool_scale(a, -sn)), s);
    const Vec4 zs = fx_pool_scale(z, s);
    const Vec4 p = at(t);
    Mat34 m{};
    m.r[0] = Vec4{x.x, y.x, zs.x, p.x};
    m.r[1] = Vec4{x.y, y.y, zs.y, p.y};
    m.r[2] = Vec4{x.z, y.z, zs.z, p.z};
    return m;
  }
};

// Per frame: the layers, the stage and the clouds being gathered.
struct FxPoolFrame {
  DrawListLayer* layers[2];
  Mat34 stage;
  // Null where the composite has no such cloud or its memory was refused; the vertices entry is
  // then null too, and the draw loop tests that before writing.
  EmitPacketNode* cloud[2];
  Vec4* vertices[2];
  u32 vertex_count[2];
  u32 ring_offset[2];
  // The box around the origins of the instances drawn this frame, in world space; it starts
  // inverted so that the first origin sets both corners.
  Vec4 box_min;
  Vec4 box_max;
};

// Counts what was queued and not what was submitted: a split packet adds 2, a dropped one 0.
u32 fx_pool_submit(EmitPacketNode* p, const FxPoolFrame& f, bool second) {
  const u32 queued = emit_packet_submit(p, f.layers[second ? 1 : 0]);
  g_fx_pool_counts.packets += queued;
  return queued;
}

void fx_pool_open_clouds(EffectPool* pool, const CompositeEffectDef& c, FxPoolFrame* f) {
  const EmitterDef* defs[2] = {&c.cloud_a, &c.cloud_b};
  for (u32 k = 0; k < 2; ++k) {
    f->cloud[k] = nullptr;
    f->vertices[k] = nullptr;
    f->vertex_count[k] = 0;
    if (defs[k]->bytes[kEmitPacketType] == 0) continue;
    // The pool's seed moves one step per cloud on every draw, even if the reservation below is
    // refused, so clouds get new seeds each frame while an instance's own units do not.
    pool->seed = fx_pool_lcg(pool->seed);
    // Room for every live instance, since how many fall inside the cloud's life is known only
    // after the loop; a full pool of 255 needs 4080 bytes.
    const u32 bytes = u32{pool->live} * kEmitVertexBytes;
    const RingRange ring = gfx_dynvb_reserve(bytes);
    if (ring.offset == kRingRefused) {
      ++g_fx_pool_counts.skipped;
      continue;
    }
    auto* staged = static_cast<Vec4*>(mem_up_try(&g_arena, bytes, 16));
    // The identity transform, because the vertices are written in world space.
    EmitPacketNode* p = staged != nullptr ? emit_packet_begin_vertices(defs[k], math_mat34_identity(), pool->seed) : nullptr;
    if (p == nullptr) {
      ++g_fx_pool_counts.skipped;
      continue;
    }
    f->cloud[k] = p;
    f->vertices[k] = staged;
    f->ring_offset[k] = ring.offset;
  }
}

void fx_pool_close_clouds(const CompositeEffectDef& c, FxPoolFrame* f) {
  // The sphere's centre is the box's middle and its radius half the diagonal: origins (0, 0, 0)
  // and (2, 4, 4) give centre (1, 2, 2) and radius 3. If no instance was drawn the box is still
  // inverted and these values mean nothing, but both vertex counts are then 0 and the loop uses
  // none of them.
  const Vec4 centre = fx_pool_scale(fx_pool_add(f->box_min, f->box_max), 0.5f);
  const Vec4 half = fx_pool_scale(math_vec3_sub(f->box_max, f->box_min), 0.5f);
  const Vec4 sphere{centre.x, centre.y, centre.z, std::sqrt(math_vec3_dot(half, half))};
  const EmitterDef* defs[2] = {&c.cloud_a, &c.cloud_b};
  // The second cloud's vertices lie above the first's on the upward cursor:
  // uploaded first, so the first upload's cursor reset leaves them whole.
  for (u32 k = 2; k-- > 0;) {
    EmitPacketNode* p = f->cloud[k];
    // A cloud that gathered no vertices is never submitted, so its opened packet draws nothing.
    if (p == nullptr || f->vertex_count[k] == 0) continue;
    const u8* begin = reinterpret_cast<const u8*>(f->vertices[k]);
    const StagedRange staged{const_cast<u8*>(begin), const_cast<u8*>(begin) + f->vertex_count[k] * kEmitVertexBytes,
                             f->ring_offset[k]};
    emit_packet_set_vertices(p, sphere, staged, static_cast<u16>(f->vertex_count[k]));
    // Each vertex carries its own age; the packet shows the definition's
    // whole life.
    p->time = emit_def_max_life(defs[k]);
    FxPoolDrawRecord* r = fx_pool_record(kFxDrawCloud, static_cast<u8>(k), static_cast<u8>(kFxPoolLayerMain));
    r->seed = static_cast<u32>(p->seed);
    r->time = p->time;
    r->points = f->vertex_count[k];
    fx_pool_submit(p, *f, false);
  }
}

// Shows each origin unit from its start until its last emission has died. With start 0.5, span 1
// and a longest life of 2, the unit draws for ages above 0.5 up to 3.5.
void fx_pool_draw_origin_units(const CompositeEffectDef& c, const EffectSlotHead& s, const Mat34& w,
                               const FxPoolFrame& f) {
  u32 q = s.seed;
  for (u32 i = 0; i < kFxOriginUnits; ++i) {
    // Stepped before the age test, so a unit's seed depends on its place in the list and not on
    // which other units are showing.
    q = fx_pool_lcg(q);
    const FxTimedUnit& u = c.origin_units[i];
    const f32 d = s.age - u.start;
    if (!(d > 0.0f && d <= emit_def_max_life(&u.def) + u.span)) continue;
    EmitPacketNode* p = emit_packet_begin(w, &u.def, q, d);
    if (p == nullptr) {
      ++g_fx_pool_counts.skipped;
      continue;
    }
    // Times are relative to the unit's start: emissions after 0 use the full permutation, and none
    // are born after the span, though those already born live on.
    p->switch_time = 0.0;
    p->window_end = u.span;
    const bool second = i == 1;
    FxPoolDrawRecord* r = fx_pool_record(kFxDrawOrigin, static_cast<u8>(i),
                                         static_cast<u8>(second ? kFxPoolLayerSecond : kFxPoolLayerMain));
    r->seed = q;
    r->time = d;
    r->switch_time = p->switch_time;
    r->window_end = p->window_end;
    fx_pool_submit(p, f, second);
  }
}

// The trail of one shell: its points from L to K in the command arena, then
// each trail unit and the final unit along them.
void fx_pool_draw_trail(const CompositeEffectDef& c, const FxShellFlight& flight, f32 clock, f32 burn, u32 chain,
                        u8 shell, const FxPoolFrame& f) {
  const f32 i = c.trail_interval;
  // Points lie on a fixed grid of multiples of the interval, so they do not slide along the path
  // from frame to frame. With interval 0.25, clock 1.1 and longest life 0.5, K is 1.0 and L is
  // 0.5, which gives m = 2 and points at 0.5, 0.75 and 1.0.
  const f32 k_time = std::floor(clock / i) * i;
  f32 l_time = std::fmax(std::floor((clock - c.trail_max_life) / i) * i, 0.0f);
  // A path needs at least two points, so nothing is drawn until the clock has passed a full
  // interval.
  if (!(k_time > l_time)) return;
  // Rounded and not truncated: both times are products of floats, and a quotient of 1.9999 would
  // lose a point.
  u32 m = static_cast<u32>(std::lround((k_time - l_time) / i));
  if (m + 1 > kFxPoolMaxTrailPoints) {
    // The newest points only.
    m = kFxPoolMaxTrailPoints - 1;
    l_time = k_time - static_cast<f32>(m) * i;
  }
  // One array serves all the units below; it comes from the command arena because the packets
  // refer to path points beyond this call.
  auto* points = static_cast<Vec4*>(gfx_command_take((m + 1) * sizeof(Vec4), 16));
  if (points == nullptr) {
    ++g_fx_pool_counts.skipped;
    return;
  }
  Vec4 lo{INFINITY, INFINITY, INFINITY, 0.0f}, hi{-INFINITY, -INFINITY, -INFINITY, 0.0f};
  for (u32 j = 0; j <= m; ++j) {
    const Vec4 p = flight.at(l_time + static_cast<f32>(j) * i);
    points[j] = Vec4{p.x, p.y, p.z, 0.0f};
    lo = Vec4{std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z), 0.0f};
    hi = Vec4{std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z), 0.0f};
  }
  const Vec4 centre = fx_pool_scale(fx_pool_add(lo, hi), 0.5f);
  const Vec4 half = fx_pool_scale(math_vec3_sub(hi, lo), 0.5f);
  const Vec4 sphere{centre.x, centre.y, centre.z, std::sqrt(math_vec3_dot(half, half))};
  ++g_fx_pool_counts.trails;
  u32 seed = chain;
  // One pass more than there are trail units: the last one handles the final unit, whose start
  // also stands for its end.
  for (u32 k = 0; k <= kFxTrailUnits; ++k) {
    const bool final_unit = k == kFxTrailUnits;
    const EmitterDef* def = final_unit ? &c.final_def : &c.trail_units[k].def;
    const f32 start = final_unit ? c.final_start : c.trail_units[k].start;
    // Emission runs longer for a shell that burns longer: an end of 0.5, a life scale of 1 and a
    // burn of 2 give 2.5.
    const f32 e = (final_unit ? c.final_start : c.trail_units[k].end) + c.shell_life_scale * burn;
    // Stepped before the time test, as for the origin units, so that skipping one unit leaves the
    // seeds of the others alone.
    seed = fx_pool_lcg(seed);
    if (!(start <= clock && clock <= e + emit_def_max_life(def))) continue;
    // The points are already in world space, hence the identity; the sphere around them widens the
    // definition's own bounds to the whole path.
    EmitPacketNode* p = emit_packet_begin_xform(def, seed, points, static_cast<u8>(m + 1), i, clock, k_time,
                                                math_mat34_identity(), sphere);
    if (p == nullptr) {
      ++g_fx_pool_counts.skipped;
      continue;
    }
    p->switch_time = start;
    p->window_end = e;
    const bool second = k == 1 || final_unit;
    FxPoolDrawRecord* r = fx_pool_record(kFxDrawTrail, static_cast<u8>(k),
                                         static_cast<u8>(second ? kFxPoolLayerSecond : kFxPoolLayerMain));
    r->shell = shell;
    r->seed = seed;
    r->time = clock;
    r->switch_time = start;
    r->window_end = e;
    r->path_time = k_time;
    r->oldest = l_time;
    r->points = m + 1;
    fx_pool_submit(p, f, second);
  }
}

// The shells of one instance. The random values, in order: per shell four
// multiply-with-carry words (drawn for every shell, enabled or not, so a
// shell's values do not depend on the mask); a first Park-Miller step
// gives burn time, trail value, speed and spin rate, a second the spread
// cosine, the azimuth, the spin's sign and the polar value of a uniform
// direction; the trail seeds chain from the second step's last lane.
void fx_pool_draw_shells(const EffectPool& pool, const CompositeEffectDef& c, const EffectSlotHead& s,
                         const Mat34& w, const FxPoolFrame& f) {
  const u8* shells = pool.shells;
  const u32 n = fx_shell_count(shells);
  if (n == 0) return;
  // Seeded again from the slot on every draw, so each shell gets the same burn, speed and
  // direction in every frame without any of it being stored.
  MwcState mwc{};
  rand_mwc_seed_state(&mwc, s.seed);
  const Vec4 origin = math_mat34_transform_point(w, fx_shell_offset(shells));
  // The instance's own velocity is turned by the stage alone, not by its placement or orientation;
  // gravity below is used as it stands, with no transform.
  const Vec4 own = math_mat34_transform_vector(f.stage, Vec4{s.velocity[0], s.velocity[1], s.velocity[2], 0.0f});
  const Vec4 gravity{c.shell_gravity[0], c.shell_gravity[1], c.shell_gravity[2], 0.0f};
  // Held at 0 before the time base, so shells wait at the origin until then.
  const f32 tau = std::fmax(s.age - c.shell_time_base, 0.0f);
  const f32 tau_prev = std::fmax(s.age_prev - c.shell_time_base, 0.0f);
  // Unlike tau this is offset and not held at 0; the trail test at the end of the loop refuses a
  // clock of 0 or below.
  const f32 clock = c.shell_time_offset + s.age - c.shell_time_base;
  for (u32 i = 0; i < n; ++i) {
    f32 lanes[4];
    for (f32& l : lanes) {
      // Zero is a fixed point of the Park-Miller generator and would repeat for ever, so it is
      // replaced by 1.
      const u32 word = rand_mwc_next(&mwc) & 0x7FFFFFFFu;
      l = static_cast<f32>(word != 0 ? word : 1u);
    }
    // The mask has bits for the first 32 shells only; later ones are always on, and the index test
    // also keeps the shift in range.
    if (i < 32 && (s.shell_mask & (1u << i)) == 0) continue;
    Vec4 st{lanes[0], lanes[1], lanes[2], lanes[3]};
    st = rand_park_miller4(st);
    // A lane runs up to about 2^31, so the step fields are amounts per lane unit: a spread of 2 in
    // burn time needs a step of 2 / 2^31.
    const f32 burn = c.shell_life_min + st.x * c.shell_life_step;
    const f32 trail_value = st.y;
    const f32 speed = c.shell_speed_min + st.z * c.shell_speed_step;
    const f32 spin_rate = c.shell_spin_min + st.w * c.shell_spin_step;
    st = rand_park_miller4(st);
    if (tau > burn) continue;
    // Maps a lane onto -pi to pi: 2^30 gives 0.
    const f32 azimuth = st.y * (2.0f * kFxPoolPi / kFxPoolTwoTo31) - kFxPoolPi;
    const f32 spin = st.z > kFxPoolTwoTo31 * 0.5f ? spin_rate : -spin_rate;
    // The transform may scale the direction, so it is normalised again below. A shell with a zero
    // direction flies a random way instead.
    Vec4 dir = math_mat34_transform_vector(w, fx_shell_direction(shells, i));
    const f32 len = std::sqrt(math_vec3_dot(dir, dir));
    if (len > 0.0f) {
      dir = fx_pool_scale(dir, 1.0f / len);
      // Tilts the direction by a random angle within a cone. The cosine starts at 1 and a negative
      // step lowers it: a step of -1 / 2^31 with lane 2^30 gives 0.5, a tilt of 60 degrees. A step
      // of 0 keeps the direction as given.
      const f32 cos_t = std::fmin(std::fmax(1.0f + st.x * c.shell_spread_step, -1.0f), 1.0f);
      const f32 sin_t = std::sqrt(std::fmax(1.0f - cos_t * cos_t, 0.0f));
      Vec4 t1{}, t2{};
      fx_pool_basis(dir, &t1, &t2);
      const Vec4 side = fx_pool_add(fx_pool_scale(t1, std::cos(azimuth)), fx_pool_scale(t2, std::sin(azimuth)));
      dir = fx_pool_add(fx_pool_scale(dir, cos_t), fx_pool_scale(side, sin_t));
    } else {
      // A height drawn evenly from -1 to 1 with an even azimuth spreads directions evenly over the
      // sphere; lane 2^30 gives 0, the equator.
      const f32 cz = 1.0f - 2.0f * (st.w / kFxPoolTwoTo31);
      const f32 r = std::sqrt(std::fmax(1.0f - cz * cz, 0.0f));
      dir = Vec4{r * std::cos(azimuth), r * std::sin(azimuth), cz, 0.0f};
    }
    const FxShellFlight flight{origin, fx_pool_add(fx_pool_scale(dir, speed), own), gravity, spin};
    // Full size until late in the burn, then a linear shrink to 0: a factor of 4 holds the scale
    // at 1 until three quarters of the burn have passed.
    const f32 fade = std::fmin((1.0f - tau / burn) * c.shell_fade_factor, 1.0f);
    const ModelAsset* model = fx_shell_model(shells, i);
    const f32 scale = fade * s.min_scale;
    if (model != nullptr && scale > kFxPoolModelScaleMin) {
      ModelInstance inst{};
      inst.root = flight.frame(tau, scale);
      // The pose at the previous age, built with this frame's scale, so the two poses differ by
      // movement and spin but not by size.
      inst.root2 = flight.frame(tau_prev, scale);
      gfx_model_draw_instances(model, 0, &inst, 1, nullptr, kFxShellModelLayer);
      ++g_fx_pool_counts.models;
      FxPoolDrawRecord* r = fx_pool_record(kFxDrawModel, static_cast<u8>(i), static_cast<u8>(kFxShellModelLayer & 0xFF));
      r->shell = static_cast<u8>(i);
      r->time = tau;
      r->matrix = inst.root;
      r->previous = inst.root2;
    }
    // The trail value picks which shells leave a trail, the same ones in each frame. The interval
    // must be above 0 because the trail divides by it.
    if (c.trail_interval > 0.0f && trail_value <= c.trail_threshold && clock > 0.0f && clock < c.duration) {
      u32 chain = 0;
      // Copies the bits of the float and not its value: a lane of 1.0 would give the seed
      // 0x3F800000.
      std::memcpy(&chain, &st.w, sizeof(chain));
      fx_pool_draw_trail(c, flight, clock, burn, chain, static_cast<u8>(i), f);
    }
  }
}

}  // namespace

// The shell block is raw bytes: this vector at byte 16, then from byte 32 one 16-byte direction
// per shell, then one model pointer per shell. Reading through memcpy asks no alignment of the
// block.
Vec4 fx_shell_offset(const u8* shells) {
  Vec4 v{};
  std::memcpy(&v, shells + 16, sizeof(v));
  return v;
}

Vec4 fx_shell_direction(const u8* shells, u32 i) {
  Vec4 v{};
  std::memcpy(&v, shells + 32 + 16 * i, sizeof(v));
  v.w = 0.0f;
  return v;
}

const ModelAsset* fx_shell_model(const u8* shells, u32 i) {
  const ModelAsset* m = nullptr;
  // With 3 shells the directions fill bytes 32 to 79 and the pointers begin at 80. The index is
  // not checked here, so it must be below the shell count.
  std::memcpy(&m, shells + 32 + 16 * fx_shell_count(shells) + sizeof(m) * i, sizeof(m));
  return m;
}

// Null for an index out of range and for a preset not yet set.
const CompositeEffectDef* fx_composite_preset(u32 index) {
  return index < kFxCompositePresets ? g_fx_composite_presets[index] : nullptr;
}

// Stores the pointer and not a copy, so the definition must outlive its use. Pools look a preset
// up once, when they are made; setting it later does not change them.
void fx_composite_preset_set(u32 index, const CompositeEffectDef* composite) {
  if (index < kFxCompositePresets) g_fx_composite_presets[index] = composite;
}

// When the capacity is 0 or the arena refuses, the pool is left with capacity 0 and no slots, and
// every spawn on it is then refused. The pool keeps the shell and composite pointers it is given,
// so both must outlive it.
void fx_pool_init(const u8* shells, u32 capacity, EffectPool* pool, const CompositeEffectDef* composite, u32 seed) {
  plat::calllog_record("fx_pool_init");
  *pool = EffectPool{};
  pool->shells = shells != nullptr ? shells : kFxNoShells;
  pool->composite = composite;
  pool->seed = seed;
  pool->free_list = HandleList{kHandleListEnd, kHandleListEnd};
  ++g_fx_pool_counts.made;
  const u32 n = capacity > kFxPoolMaxCapacity ? kFxPoolMaxCapacity : capacity;
  if (n == 0) return;
  // The slots first (16-aligned), then the handle table (2-aligned).
  const size_t slot_bytes = static_cast<size_t>(n) * rend_effect_slot_stride(*pool);
  // Taken before both allocations, so that if the second fails the first is given back as well.
  u8* mark = mem_up_mark(&g_arena);
  auto* slots = static_cast<u8*>(mem_up_try(&g_arena, slot_bytes, 16));
  auto* handles = static_cast<HandleEntry*>(mem_up_try(&g_arena, n * sizeof(HandleEntry), 2));
  if (slots == nullptr || handles == nullptr) {
    mem_up_restore(&g_arena, mark);
    return;
  }
  std::memset(slots, 0, slot_bytes);
  pool->slots = slots;
  pool->handles = handles;
  pool->capacity = static_cast<u8>(n);
  rend_pool_init(n, &pool->free_list, pool->handles);
}

// A negative preset makes a pool without a composite: it spawns and ages as usual but draws
// nothing.
void fx_pool_init(const u8* shells, u32 capacity, EffectPool* pool, int preset, u32 seed) {
  fx_pool_init(shells, capacity, pool, preset >= 0 ? fx_composite_preset(static_cast<u32>(preset)) : nullptr, seed);
}

// Returns the handle of the new instance, or 0 when the pool is full or has no free handle; both
// cases are counted on the pool and globally.
u32 fx_pool_spawn(const Mat34& orientation, Vec4 velocity, EffectPool* pool, const Mat34& placement, f32 age,
                  f32 age_prev, u32 seed, u32 shell_mask) {
  if (pool->live >= pool->capacity) {
    ++pool->refused;
    ++g_fx_pool_counts.refused;
    return 0;
  }
  // The new slot goes right after the last live one, which keeps the live slots packed from 0.
  const u32 index = pool->live;
  const u32 handle = rend_pool_take(pool->capacity, &pool->free_list, pool->handles, static_cast<u16>(index));
  if (handle == 0) {
    ++pool->refused;
    ++g_fx_pool_counts.refused;
    return 0;
  }
  u8* bytes = fx_pool_slot_bytes(pool, index);
  std::memset(bytes, 0, rend_effect_slot_stride(*pool));
  auto* slot = reinterpret_cast<EffectSlotHead*>(bytes);
  slot->placement = placement;
  slot->orientation = orientation;
  slot->velocity[0] = velocity.x;
  slot->velocity[1] = velocity.y;
  slot->velocity[2] = velocity.z;
  slot->age = age;
  slot->age_prev = age_prev;
  // Kept for the shell models, whose frames are built from unit axes and would otherwise ignore
  // the instance's scale. The stage transform is not part of it.
  slot->min_scale = fx_pool_min_axis_scale(math_mat34_mul(placement, orientation));
  slot->seed = seed;
  slot->shell_mask = shell_mask;
  // The way back from slot to handle entry; ageing needs it to free the entry and to relink a slot
  // it moves.
  slot->handle_index = static_cast<u8>(rend_handle_index(handle));
  // Lasts through one fx_pool_age: the first call takes it to 0, the second frees the slot unless
  // the count has been raised in between.
  slot->keep_alive = 1;
  ++pool->live;
  ++pool->spawned;
  ++g_fx_pool_counts.spawned;
  return handle;
}

// Splits the pose into its translation and its turned and scaled axes, whose product is the pose
// again. The instance has no velocity of its own and all shell bits set.
u32 fx_pool_spawn_at(EffectPool* pool, const Mat34& pose, f32 age, f32 age_prev, u32 seed) {
  const Mat34 placement = math_mat34_from_translation(math_mat34_column(pose, 3));
  const Mat34 orientation = math_mat34_set_translation(pose, Vec4{0.0f, 0.0f, 0.0f, 1.0f});
  return fx_pool_spawn(orientation, Vec4{}, pool, placement, age, age_prev, seed, 0xFFFFFFFFu);
}

// Each call advances the shared frame generator; a draw of 0 becomes 1, so the seed is never 0.
u32 fx_pool_burst(EffectPool* pool, const Mat34& pose) {
  const u32 drawn = rand_next_u32(&g_frame.random);
  return fx_pool_spawn_at(pool, pose, 0.0f, 0.0f, drawn != 0 ? drawn : 1u);
}

// Counts down keep-alives and does not advance a slot's age field. Freeing moves slots, so slot
// pointers and indices taken before this call may name another instance after it, while handles
// still resolve.
void fx_pool_age(EffectPool* pool) {
  plat::calllog_record("fx_pool_age");
  const u32 stride = rend_effect_slot_stride(*pool);
  u32 i = 0;
  while (i < pool->live) {
    auto* slot = reinterpret_cast<EffectSlotHead*>(fx_pool_slot_bytes(pool, i));
    if (slot->keep_alive != 0) {
      --slot->keep_alive;
      ++i;
      continue;
    }
    // Free the entry (its generation steps down, it joins the free list's
    // tail) and move the last live slot here; the same place is looked at
    // again.
    const HandleEntry& freed = pool->handles[slot->handle_index];
    // The handle is rebuilt as index above generation, so index 3 with generation 7 gives 0x30007.
    // This must come before the copy below, which overwrites the slot's handle index.
    const u32 handle = (u32{slot->handle_index} << 16) | freed.generation;
    rend_pool_release(pool->capacity, &pool->free_list, pool->handles, handle);
    const u32 last = pool->live - 1u;
    if (i != last) {
      std::memcpy(slot, fx_pool_slot_bytes(pool, last), stride);
      // After the copy the slot holds the moved instance's handle index, so this points that
      // instance's entry at its new place. With 4 live and slot 1 freed, slot 3 moves to 1, and it
      // still gets its own countdown because i stays at 1.
      pool->handles[slot->handle_index].link = static_cast<u16>(i);
    }
    pool->live = static_cast<u8>(last);
    ++pool->freed;
    ++g_fx_pool_counts.freed;
  }
}

void fx_pool_draw(EffectPool* pool, const void*) {
  plat::calllog_record("fx_pool_draw");
  if (pool->live == 0) return;
  ++pool->draws;
  pool->instances_drawn += pool->live;
  g_fx_pool_counts.drawn += pool->live;
  const CompositeEffectDef* composite = pool->composite;
  if (composite == nullptr) return;
  const CompositeEffectDef& c = *composite;
  PassBytes* pass = gfx_get_pass_state();
  // Saved here and put back at the end. The early returns come before this point; one added
  // further down would leave the pool's code in the pass record.
  const u16 pass_code = pass->pass_code;
  // Bytes 4 and 5 of the pass record: 2 and 6 while the pool draws.
  pass->pass_code = static_cast<u16>(2u | (6u << 8));
  // Opened before the clouds, since their vertices are staged on the arena's upward side and must
  // last until fx_pool_close_clouds has uploaded them.
  UpwardScope staging;
  FxPoolFrame f{};
  f.layers[0] = rend_layer(kFxPoolLayerMain);
  f.layers[1] = rend_layer(kFxPoolLayerSecond);
  const FxGameCamera* camera = fx_game_camera();
  f.stage = camera != nullptr ? camera->stage : math_mat34_identity();
  f.box_min = Vec4{INFINITY, INFINITY, INFINITY, 0.0f};
  f.box_max = Vec4{-INFINITY, -INFINITY, -INFINITY, 0.0f};
  fx_pool_open_clouds(pool, c, &f);
  const EmitterDef* clouds[2] = {&c.cloud_a, &c.cloud_b};
  const f32 cloud_times[2] = {c.cloud_a_time, c.cloud_b_time};
  for (u32 k = 0; k < pool->live; ++k) {
    const EffectSlotHead& s = *reinterpret_cast<const EffectSlotHead*>(fx_pool_slot_bytes(pool, k));
    // An instance past the limit is only not drawn; it keeps its slot until its keep-alive count
    // runs out.
    if (s.age > c.draw_age_limit) continue;
    // Applied from right to left: orientation, then placement, then the stage.
    const Mat34 w = math_mat34_mul(f.stage, math_mat34_mul(s.placement, s.orientation));
    const Vec4 at = math_mat34_column(w, 3);
    f.box_min = Vec4{std::fmin(f.box_min.x, at.x), std::fmin(f.box_min.y, at.y), std::fmin(f.box_min.z, at.z), 0.0f};
    f.box_max = Vec4{std::fmax(f.box_max.x, at.x), std::fmax(f.box_max.y, at.y), std::fmax(f.box_max.z, at.z), 0.0f};
    fx_pool_draw_origin_units(c, s, w, f);
    for (u32 j = 0; j < 2; ++j) {
      const f32 age = s.age - cloud_times[j];
      // Each instance adds at most one vertex per cloud, so the count cannot pass the room
      // reserved for the live instances.
      if (f.vertices[j] == nullptr || !(age >= 0.0f && age <= emit_def_max_life(clouds[j]))) continue;
      f.vertices[j][f.vertex_count[j]++] = Vec4{at.x, at.y, at.z, age};
    }
    if (c.light_duration > 0.0f &&
        fx_light_sample(&c.light_curve, &c, &g_light_submissions, Vec4{at.x, at.y, at.z, 1.0f}, s.age)) {
      ++g_fx_pool_counts.lights;
    }
    fx_pool_draw_shells(*pool, c, s, w, f);
  }
  // Has to follow the loop, as the vertex counts and the box are final only now.
  fx_pool_close_clouds(c, &f);
  pass->pass_code = pass_code;
}

// Null for a handle that does not resolve, for a link past the live slots and for a pool without
// memory. Look the slot up again after fx_pool_age instead of keeping the pointer.
EffectSlotHead* fx_pool_slot(EffectPool* pool, u32 handle) {
  if (pool->handles == nullptr) return nullptr;
  const HandleEntry* e = rend_pool_resolve(pool->capacity, pool->handles, handle);
  if (e == nullptr || e->link >= pool->live) return nullptr;
  return reinterpret_cast<EffectSlotHead*>(fx_pool_slot_bytes(pool, e->link));
}

// For walking the live slots from 0; an index does not stay with one instance across fx_pool_age.
EffectSlotHead* fx_pool_slot_at(EffectPool* pool, u32 index) {
  return index < pool->live ? reinterpret_cast<EffectSlotHead*>(fx_pool_slot_bytes(pool, index)) : nullptr;
}
