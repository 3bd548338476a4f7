/*
 * Places model instances at evenly spaced slots along a time line and draws those whose age is
 * within the lead. Each slot seeds its own random stream from its time, and the records go into a
 * ring indexed by a running count, so the field can advance, retreat, or return to a checkpoint by
 * moving counts and times. Parameters must be compiled before init, and init must succeed before
 * slots are placed. The spring-driven columns weight where a slot lands and how large it is.
 * Drawing works out each transform from the record and the requested time, sorts by model and
 * level, and queues burst and trail packets for visible instances.
 */
#include "game/environments/scatter_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/audio/analysis.h"
#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/core/sort.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/model.h"
#include "game/environments/element_set.h"

namespace {

// This is 1 / 2^31; it scales a raw Park-Miller state to the 0 to 1 range.
constexpr f32 kScatterTwoPow31Inv = 4.656612873e-10f;
constexpr f32 kScatterEdgeMargin = 15.0f;
constexpr f32 kScatterSpring = 35.0f;
constexpr f32 kScatterLookahead = 15.0f;
// The band read last: the files hold eleven, the columns spread over ten.
constexpr f32 kScatterLastBand = 9.0f;
// The sphere of an instance with bursts or a trail.
constexpr f32 kScatterEffectRadius = 10.0f;
constexpr u32 kScatterSlotSalt = 0x5CA77E12u;
constexpr u32 kScatterTrailSalt = 0x7A11u;

bool scatter_finite(f32 v) { return std::isfinite(v); }

// A Park-Miller state from any word: 31 bits, never 0 or the modulus.
f32 scatter_pm_state(u32 word) {
  // 0 would map to itself for ever and the modulus is equivalent to it, so both are replaced by 1.
  u32 x = word & 0x7FFFFFFFu;
  if (x == 0 || x == 0x7FFFFFFFu) x = 1;
  return static_cast<f32>(x);
}

// A slot's stream, seeded by the bits of its time and the field's seed.
f32 scatter_slot_stream(const ScatterField& f, f32 s) {
  u32 bits = 0;
  // The exact bits of the time are the key, so a replayed slot gets the same stream only if its
  // time is reached by the same additions. Here 1.5 and the next float above it give unrelated
  // streams.
  std::memcpy(&bits, &s, sizeof(bits));
  u32 h = (bits ^ f.seed) * 0x9E3779B1u;
  h ^= h >> 15;
  h = (h ^ kScatterSlotSalt) * 0x85EBCA77u;
  h ^= h >> 13;
  return scatter_pm_state(h);
}

// Advances the caller's state and returns it scaled, so the order of calls decides which value
// each property gets.
f32 scatter_unit(f32* state) {
  *state = rand_park_miller(*state);
  return *state * kScatterTwoPow31Inv;
}

ScatterCounts& scatter_counts(ScatterField* f) { return *f->counts; }

// Picks by weight: the first whose running sum exceeds u × the total.
template <class T, class W>
u32 scatter_pick_weighted(const T* items, u32 n, f32 u, W weight) {
  f32 total = 0.0f;
  for (u32 i = 0; i < n; ++i) total += weight(items[i], i);
  // No positive weight, which includes an empty list, returns n; callers must test for it before
  // indexing.
  if (!(total > 0.0f)) return n;
  const f32 at = u * total;
  f32 sum = 0.0f;
  // Rounding can leave u × total at or above the final sum. The last item with a positive weight
  // is then returned, so a weightless item is not picked.
  u32 last = n;
  for (u32 i = 0; i < n; ++i) {
    const f32 w = weight(items[i], i);
    if (!(w > 0.0f)) continue;
    last = i;
    sum += w;
    // With weights 1, 0, 3 and u = 0.5 the target is 2; the sums run 1, then 4, so index 2 is
    // picked.
    if (at < sum) return i;
  }
  return last;
}

f32 scatter_max_scale(const ScatterInstance& i) { return std::max(i.scale[0], std::max(i.scale[1], i.scale[2])); }

Vec4 scatter_v3(const f32 v[3]) { return Vec4{v[0], v[1], v[2], 0.0f}; }

Vec4 scatter_normalise(Vec4 v, Vec4 fallback) {
  const f32 l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // Written as a negated test so that a NaN length also takes the fallback.
  if (!(l > 1e-6f)) return fallback;
  return Vec4{v.x / l, v.y / l, v.z / l, 0.0f};
}

// The rotation about unit axis a by angle t (Rodrigues).
Mat34 scatter_axis_angle(Vec4 a, f32 t) {
  const f32 c = std::cos(t), s = std::sin(t), k = 1.0f - c;
  Mat34 m{};
  m.r[0] = Vec4{c + a.x * a.x * k, a.x * a.y * k - a.z * s, a.x * a.z * k + a.y * s, 0.0f};
  m.r[1] = Vec4{a.y * a.x * k + a.z * s, c + a.y * a.y * k, a.y * a.z * k - a.x * s, 0.0f};
  m.r[2] = Vec4{a.z * a.x * k - a.y * s, a.z * a.y * k + a.x * s, c + a.z * a.z * k, 0.0f};
  return m;
}

// Whether a world sphere can be seen from the view's camera.
bool scatter_sphere_visible(const ScatterView& v, Vec4 centre, f32 radius) {
  const Mat34& m = v.camera;
  const Vec4 d{centre.x - m.r[0].w, centre.y - m.r[1].w, centre.z - m.r[2].w, 0.0f};
  // The camera's axes are the columns of its matrix, so dotting the offset with each column gives
  // camera-space x, y and z.
  const f32 x = m.r[0].x * d.x + m.r[1].x * d.y + m.r[2].x * d.z;
  const f32 y = m.r[0].y * d.x + m.r[1].y * d.y + m.r[2].y * d.z;
  const f32 z = m.r[0].z * d.x + m.r[1].z * d.y + m.r[2].z * d.z;
  if (!(z > -radius)) return false;
  // A side plane leans with the half angle, so a sphere's reach past it, measured along x, is
  // radius × sqrt(1 + tan²). With tan 1, z 10 and radius 1, a centre is kept up to |x| of about
  // 11.41.
  const f32 gh = std::sqrt(1.0f + v.tan_half_h * v.tan_half_h);
  const f32 gv = std::sqrt(1.0f + v.tan_half_v * v.tan_half_v);
  return std::fabs(x) <= v.tan_half_h * z + radius * gh && std::fabs(y) <= v.tan_half_v * z + radius * gv;
}

}  // namespace

// ---- Parameters ----------------------------------------------------------------------------------

bool scatter_params_valid(const ScatterFieldParams& p) {
  const f32 values[] = {p.lead,      p.spacing,   p.skip_chance, p.lookahead_divisor, p.spin_min,
                        p.spin_max,  p.scale_min, p.scale_max,   p.speed,             p.column_height,
                        p.lod_factor[0], p.lod_factor[1]};
  for (f32 v : values) {
    if (!scatter_finite(v)) return false;
  }
  for (u32 k = 0; k < 3; ++k) {
    if (!scatter_finite(p.offset_min[k]) || !scatter_finite(p.offset_max[k])) return false;
  }
  // Spacing and the look-ahead divisor are divided by, and so is column_count - 1, hence at least
  // two columns.
  if (!(p.spacing > 0.0f) || p.column_count < 2 || !(p.lookahead_divisor > 0.0f) || !(p.lead >= 0.0f)) return false;
  // The chosen entry is stored in a u8 on the instance; trail choices have the same limit below.
  if (p.entry_count > 255 || (p.entry_count > 0 && p.entries == nullptr)) return false;
  if (p.trail_count > 255 || (p.trail_count > 0 && p.trails == nullptr)) return false;
  for (u32 i = 0; i < p.entry_count; ++i) {
    if (!scatter_finite(p.entries[i].weight) || p.entries[i].weight < 0.0f) return false;
  }
  return true;
}

// Validates the parameters and derives the values used at placement. A refused set returns before
// anything is derived, and scatter_init_models turns it away.
void scatter_compile(ScatterFieldParams* p) {
  p->compiled = 1;
  p->refused = scatter_params_valid(*p) ? 0 : 1;
  if (p->refused != 0) return;
  f32 w = 0.0f;
  for (u32 i = 0; i < p->entry_count; ++i) w += p->entries[i].weight;
  p->weight_total = w;
  p->weight_scale = w * kScatterTwoPow31Inv;
  f32 tw = 0.0f;
  for (u32 i = 0; i < p->trail_count; ++i) tw += p->trails[i].weight;
  p->trail_weight_total = tw;
  p->trail_weight_scale = tw * kScatterTwoPow31Inv;
  for (u32 k = 0; k < 3; ++k) {
    p->offset_base[k] = p->offset_min[k];
    // The step already holds the 1 / 2^31 factor, so placement multiplies it by the raw state. For
    // a range of -2 to 4, a state of 2^30 adds 3 and gives 1.
    p->offset_step[k] = (p->offset_max[k] - p->offset_min[k]) * kScatterTwoPow31Inv;
  }
  emit_def_compile(&p->bursts[0]);
  emit_def_compile(&p->bursts[1]);
  for (u32 i = 0; i < p->trail_count; ++i) {
    if (p->trails[i].first != nullptr) emit_def_compile(p->trails[i].first);
    if (p->trails[i].second != nullptr) emit_def_compile(p->trails[i].second);
  }
}

// Rounds a slot count up to a whole number and clamps it to 0 and kScatterMaxInstances; NaN gives
// 0.
u32 scatter_slots_for(f32 y) {
  if (!(y > 0.0f) || !(y < static_cast<f32>(kScatterMaxInstances))) {
    return y >= static_cast<f32>(kScatterMaxInstances) ? kScatterMaxInstances : 0u;
  }
  // This is a ceiling made from round-to-even and an arithmetic shift. For y = 2.3, -5.1 rounds to
  // -5, shifts to -3 and gives 3. For y = 2, -4.5 ties to the even -4 and gives 2, so whole
  // numbers are not bumped up.
  const i32 r = static_cast<i32>(std::nearbyint(-0.5f - 2.0f * y));
  return static_cast<u32>(-(r >> 1));
}

// ---- Set-up ---------------------------------------------------------------------------------------

bool scatter_init_models(ScatterField* f, const ScatterFieldParams* p, const ModelAsset* const* models, f32 second_time,
                         const ScatterView& view, u32 seed, f32 time) {
  // A counter block supplied by the caller survives the clearing below. The pointer is read first,
  // so f->counts must already be null or valid when init is called.
  ScatterCounts* counts = f->counts != nullptr && f->counts != &f->own ? f->counts : nullptr;
  *f = ScatterField{};
  f->counts = counts != nullptr ? counts : &f->own;
  f->view = view;
  f->seed = seed;
  if (p == nullptr || p->compiled == 0 || p->refused != 0) {
    ++f->counts->refused;
    return false;
  }
  // The ring covers the lead plus the extra second_time, and a negative second_time counts as
  // zero. Lead 3, second_time 1 and spacing 0.5 give 8 records.
  const u32 n = scatter_slots_for((p->lead + std::max(second_time, 0.0f)) / p->spacing);
  f32 share = 0.0f;
  if (p->weight_total > 0.0f) {
    // The average chance of a trail, weighted by how often each entry is picked. It sizes the
    // trail storage with a fifth to spare: 8 instances at 0.5 give 4.8, rounded up to 5.
    for (u32 i = 0; i < p->entry_count; ++i) share += p->entries[i].weight * p->entries[i].trail_probability;
    share /= p->weight_total;
  }
  const u32 m = p->trail_count > 0 ? scatter_slots_for(1.2f * static_cast<f32>(n) * share) : 0u;
  auto* inst = static_cast<ScatterInstance*>(mem_up_try(&g_arena, sizeof(ScatterInstance) * u64{n}, 16));
  auto* trails = m > 0 ? static_cast<ScatterTrail*>(mem_up_try(&g_arena, sizeof(ScatterTrail) * u64{m}, 16)) : nullptr;
  auto* columns = static_cast<ScatterColumn*>(mem_up_try(&g_arena, sizeof(ScatterColumn) * p->column_count, 16));
  auto* resolved = static_cast<const ModelAsset**>(
      mem_up_try(&g_arena, sizeof(const ModelAsset*) * std::max(p->entry_count, 1u), alignof(const ModelAsset*)));
  // On failure params stays null, which makes reset, advance, retreat, restore and draw return at
  // once.
  if (n == 0 || inst == nullptr || (m > 0 && trails == nullptr) || columns == nullptr || resolved == nullptr) {
    ++f->counts->refused;
    return false;
  }
  // Zeroed columns all weigh the same, so the slots placed during init spread evenly. Instance
  // records are not cleared here because scatter_place resets each one as it fills it.
  std::memset(static_cast<void*>(columns), 0, sizeof(ScatterColumn) * p->column_count);
  for (u32 i = 0; i < p->entry_count; ++i) resolved[i] = models != nullptr ? models[i] : nullptr;
  // Only the pointer is kept, so the parameters must outlive the field. The model pointers, by
  // contrast, are copied into the arena array.
  f->params = p;
  f->models = resolved;
  f->instances = inst;
  f->capacity = n;
  f->trails = trails;
  f->trail_capacity = m;
  f->columns = columns;
  f->column_time = time;
  f->direction = 1;
  // This must come last: it places the first lead's worth of slots and needs the rings, columns
  // and models set above.
  scatter_reset(f, seed, time);
  return true;
}

bool scatter_init(ScatterField* f, const ScatterFieldParams* p, f32 second_time, const ScatterView& view, u32 seed,
                  f32 time) {
  const ModelAsset* models[256] = {};
  const u32 n = p != nullptr ? std::min(p->entry_count, 256u) : 0u;
  // A zero key or a failed lookup leaves a null model, and placement gives that entry no weight.
  // The local array only has to last until the call below has copied it.
  for (u32 i = 0; i < n; ++i) models[i] = p->entries[i].key != 0 ? elemset_resolve_model(p->entries[i].key) : nullptr;
  return scatter_init_models(f, p, models, second_time, view, seed, time);
}

// Empties the field and refills the lead before time. The word only shifts the first slot within
// one spacing; the slot streams still use f->seed.
void scatter_reset(ScatterField* f, u32 word, f32 time) {
  if (f->params == nullptr) return;
  const ScatterFieldParams& p = *f->params;
  f->placed = 0;
  f->high = 0;
  f->trail_count = 0;
  // The saved counts refer to records that are about to be overwritten, so a reset drops the
  // checkpoint.
  f->has_checkpoint = 0;
  const f32 r = rand_park_miller(scatter_pm_state(word));
  // With time 10, lead 4, spacing 0.5 and a random fraction of 0.4, the first slot is at 6.2, the
  // last one placed is at 9.7 and next_time ends at 10.2.
  f32 s = time + r * p.spacing * kScatterTwoPow31Inv - p.lead;
  f->first_time = s;
  while (s < time) {
    scatter_slot(f, s);
    s += p.spacing;
  }
  f->next_time = s;
}

// ---- Columns --------------------------------------------------------------------------------------

u32 scatter_pick_column(const ScatterField& f, f32 u) {
  const u32 n = f.params->column_count;
  f32 total = 0.0f;
  // A silent column keeps a weight of 1 and a full one has 20, so loud bands attract instances
  // while quiet ones still receive some.
  for (u32 j = 0; j < n; ++j) total += 19.0f * f.columns[j].value + 1.0f;
  const f32 at = u * total;
  f32 sum = 0.0f;
  for (u32 j = 0; j < n; ++j) {
    sum += 19.0f * f.columns[j].value + 1.0f;
    if (at < sum) return j;
  }
  return n - 1;
}

void scatter_column_step(ScatterColumn* c, f32 dt) {
  // A damped spring: the pull of rate² towards the target, then the
  // speed damped by e^(-rate dt); stable for rate dt below 2.
  const f32 h = std::min(std::fabs(dt), 1.0f / 30.0f);
  c->speed += (c->target - c->value) * kScatterSpring * kScatterSpring * h;
  c->speed *= std::exp(-kScatterSpring * h);
  c->value += c->speed * h;
}

void scatter_columns_update(ScatterField* f, const void* spectrum, f32 now, f32 end) {
  if (f->params == nullptr) return;
  const ScatterFieldParams& p = *f->params;
  // Without a spectrum the bands stay zero and the columns relax towards zero.
  f32 bands[256] = {};
  if (spectrum != nullptr) {
    const auto* file = static_cast<const u8*>(spectrum);
    // Samples ahead of now, so a column has risen before its sound arrives; a divisor of 30 looks
    // half a second ahead. A positive end caps the sample time.
    f32 at = now + kScatterLookahead / p.lookahead_divisor;
    if (end > 0.0f) at = std::min(at, end);
    play_spectrum_sample(bands, file, at);
  }
  const f32 dt = now - f->column_time;
  f->column_time = now;
  const i8 dir = dt < 0.0f ? -1 : 1;
  const f32 last = static_cast<f32>(p.column_count - 1);
  for (u32 i = 0; i < p.column_count; ++i) {
    ScatterColumn& c = f->columns[i];
    // Running the spring backwards is running it forwards with the speed
    // turned round.
    if (dt != 0.0f && dir != f->direction) c.speed = -c.speed;
    // Spreads the columns over bands 0 to 9 and blends between neighbours. With four columns they
    // read bands 0, 3, 6 and 9; with nineteen, the second reads half-way between bands 0 and 1.
    const f32 b = static_cast<f32>(i) / last * kScatterLastBand;
    const u32 lo = static_cast<u32>(b);
    // The last column lands exactly on band 9, so the upper neighbour is held there too.
    const u32 hi = std::min(lo + 1, 9u);
    const f32 t = b - static_cast<f32>(lo);
    c.target = bands[lo] + (bands[hi] - bands[lo]) * t;
    scatter_column_step(&c, dt);
  }
  // Set after the loop so that every column compares against the old direction. A zero step keeps
  // it, so a pause does not hide a later turn.
  if (dt != 0.0f) f->direction = dir;
}

// ---- Placement ------------------------------------------------------------------------------------

f32 scatter_view_edge(const ScatterView& v, f32 depth, f32 sign) {
  // Half the view's width at that depth plus the margin, on the side given by sign. With a
  // half-angle tangent of 0.5, depth 100 and sign -1 this is -65.
  return sign * (v.tan_half_h * std::max(depth, 0.0f) + kScatterEdgeMargin);
}

namespace {

// Fills the next ring record from the slot's stream. Each draw moves the shared state on, so
// adding, removing or reordering one changes everything drawn after it.
void scatter_place(ScatterField* f, u32 column, f32 column_position, f32 s, f32* st) {
  const ScatterFieldParams& p = *f->params;
  ScatterCounts& counts = scatter_counts(f);
  // Entries whose model is missing weigh nothing.
  const u32 e = scatter_pick_weighted(p.entries, p.entry_count, scatter_unit(st),
                                      [&](const ScatterModelEntry& m, u32 i) {
                                        return f->models[i] != nullptr ? m.weight : 0.0f;
                                      });
  if (e >= p.entry_count) {
    ++counts.skipped;
    return;
  }
  const ScatterModelEntry& entry = p.entries[e];
  // Once the ring is full this replaces the oldest record, so a pointer to an instance holds only
  // until its slot comes round again.
  ScatterInstance& in = f->instances[f->placed % f->capacity];
  in = ScatterInstance{};
  in.entry = static_cast<u8>(e);
  in.time = s;
  // The direction in the hemisphere around up.
  const f32 cz = 1.0f - scatter_unit(st);
  const f32 az = scatter_unit(st) * 6.2831853f;
  const f32 sz = std::sqrt(std::max(0.0f, 1.0f - cz * cz));
  in.direction[0] = sz * std::cos(az);
  in.direction[1] = cz;
  in.direction[2] = sz * std::sin(az);
  const f32 a0 = scatter_unit(st) * 6.2831853f - 3.1415927f;
  in.axis[0] = std::cos(a0);
  in.axis[1] = std::sin(a0);
  // The third component holds the angle itself, which scatter_instance_matrix uses as the starting
  // turn about the direction.
  in.axis[2] = a0;
  // The slot on the path: the column sets the side and the height, the
  // offset is added; then x beyond the side plane at the starting depth.
  f32 off[3];
  for (u32 k = 0; k < 3; ++k) {
    *st = rand_park_miller(*st);
    off[k] = p.offset_base[k] + *st * p.offset_step[k];
  }
  const f32 side = column_position < -0.5f ? -1.0f : 1.0f;
  // Column positions run from -1 to 0, so the height runs from -column_height to +column_height.
  // With five columns, column 1 sits at -0.75: left side, half of column_height below the middle.
  const f32 height = (2.0f * (column_position + 1.0f) - 1.0f) * p.column_height;
  (void)column;
  in.position[1] = height + off[1];
  in.position[2] = off[2];
  in.position[0] = scatter_view_edge(f->view, in.position[2], side) + off[0] * side;
  const f32 sc = (p.scale_min + scatter_unit(st) * (p.scale_max - p.scale_min)) * entry.scale *
                 (1.0f + f->columns[std::min(column, p.column_count - 1)].value);
  in.scale[0] = in.scale[1] = in.scale[2] = sc;
  // The LOD by the size it has half-way through its life.
  const ModelAsset* model = f->models[e];
  const u32 levels = model->part_count;
  // The depth after half the lead has passed, kept at 1 or more so the division below stays
  // bounded.
  const f32 mid = std::max(in.position[2] + 0.5f * p.lead * p.speed, 1.0f);
  const f32 size = model->sphere.w * sc / mid;
  // The coarsest level is tested first. Radius 2 at scale 1 and depth 100 has size 0.02; against
  // thresholds of 0.05 and 0.03 with factors of 1 it gets level 2. The level is fixed here for the
  // instance's whole life.
  if (levels >= 3 && size < entry.lod_size[1] * p.lod_factor[1]) {
    in.lod = 2;
  } else if (levels >= 2 && size < entry.lod_size[0] * p.lod_factor[0]) {
    in.lod = 1;
  }
  in.spin = p.spin_min + scatter_unit(st) * (p.spin_max - p.spin_min);
  // Burst seeds come from a separate integer generator started at the current state, giving each
  // active channel its own seed.
  u32 lcg = static_cast<u32>(*st);
  for (u32 b = 0; b < 2; ++b) {
    const ScatterBurstChannel& ch = entry.bursts[b];
    if (!(ch.period > 0.0f)) continue;
    lcg = lcg * 1664525u + 1013904223u;
    in.bursts[b].seed = lcg;
    in.bursts[b].phase = scatter_unit(st) * ch.period;
  }
  const f32 roll = scatter_unit(st);
  if (p.trail_count > 0 && roll < entry.trail_probability && f->trail_count < f->trail_capacity &&
      p.trail_weight_total > 0.0f) {
    const u32 t = scatter_pick_weighted(p.trails, p.trail_count, scatter_unit(st),
                                        [](const ScatterTrailChoice& c, u32) { return c.weight; });
    if (t < p.trail_count && p.trails[t].first != nullptr) {
      in.trail_choice = static_cast<u8>(t);
      in.trail = &f->trails[f->trail_count % f->trail_capacity];
      in.trail_seed = static_cast<u32>(*st) ^ kScatterTrailSalt;
      ++f->trail_count;
      // The path is computed from the record, so position, scale and spin must already be set.
      scatter_trail_build(*f, in, in.trail);
    }
  }
  ++f->placed;
  // high does not fall when instances are removed, because it tells which ring records have been
  // overwritten.
  f->high = std::max(f->high, f->placed);
  ++counts.placed;
}

}  // namespace

void scatter_slot(ScatterField* f, f32 s) {
  const ScatterFieldParams& p = *f->params;
  f32 st = scatter_slot_stream(*f, s);
  // The skip test is the stream's first draw, so a given slot is skipped or kept the same way on
  // each replay. A chance of 0.25 drops about a quarter of the slots.
  if (!(scatter_unit(&st) > p.skip_chance)) {
    ++scatter_counts(f).skipped;
    return;
  }
  const u32 column = scatter_pick_column(*f, scatter_unit(&st));
  const f32 position = static_cast<f32>(column) / static_cast<f32>(p.column_count - 1) - 1.0f;
  scatter_place(f, column, position, s, &st);
}

void scatter_advance(ScatterField* f, f32 until) {
  if (f->params == nullptr) return;
  u32 slots = 0;
  while (f->next_time <= until) {
    // Limits the work of one call. next_time still points at the first unplaced slot, so the next
    // call carries on from there.
    if (slots++ == kScatterSlotsPerCall) {
      ++scatter_counts(f).slots_capped;
      return;
    }
    scatter_slot(f, f->next_time);
    f->next_time += f->params->spacing;
  }
}

ScatterInstance* scatter_instance(const ScatterField& f, u64 i) {
  // Record i is lost once i + capacity has been placed. With capacity 4 and high 10, indices 6 to
  // 9 remain, even if placed has since dropped to 8.
  if (f.capacity == 0 || i >= f.placed || f.high - i > f.capacity) return nullptr;
  return &f.instances[i % f.capacity];
}

// Takes back instances placed after now, newest first, then sets next_time so that advancing
// repeats the same slots.
void scatter_retreat(ScatterField* f, f32 now) {
  if (f->params == nullptr) return;
  bool removed = false;
  while (f->placed > 0) {
    ScatterInstance* in = scatter_instance(*f, f->placed - 1);
    if (in == nullptr) {
      // Further back the records were overwritten: start again at now.
      ++scatter_counts(f).resets;
      scatter_reset(f, f->seed ^ static_cast<u32>(f->placed), now);
      return;
    }
    if (!(in->time > now)) break;
    // Trails are handed out in placement order, so removing the newest instance that has one frees
    // the newest trail.
    if (in->trail != nullptr && f->trail_count > 0) --f->trail_count;
    f->next_time = in->time;
    --f->placed;
    ++scatter_counts(f).removed;
    removed = true;
  }
  const ScatterInstance* newest = f->placed > 0 ? scatter_instance(*f, f->placed - 1) : nullptr;
  if (newest != nullptr) {
    // The same addition scatter_advance makes, so the next slot's time has identical bits and its
    // stream repeats. Skipped slots after this instance are run again and skipped again.
    f->next_time = newest->time + f->params->spacing;
  } else if (removed || f->next_time > now) {
    // With no instance left, the walk restarts from the very first slot.
    f->next_time = std::min(f->next_time, f->first_time);
  }
}

// ---- Checkpoints ----------------------------------------------------------------------------------

void scatter_save(ScatterField* f) {
  f->saved_placed = f->placed;
  f->saved_trails = f->trail_count;
  f->saved_next_time = f->next_time;
  f->has_checkpoint = 1;
  ++scatter_counts(f).saved;
}

void scatter_restore(ScatterField* f, f32 now, u32 word) {
  if (f->params == nullptr || f->has_checkpoint == 0) return;
  ++scatter_counts(f).restored;
  // The slots a lead spans must have kept their records since the save.
  const f32 lead_slots = std::ceil(f->params->lead / f->params->spacing) + 1.0f;
  const u64 keep = static_cast<u64>(std::min(lead_slots, static_cast<f32>(f->capacity)));
  // With capacity 10, lead 2 and spacing 0.5, five records must survive, so up to five placements
  // past the save are accepted and a sixth forces a reset. keep is capped at the capacity so the
  // subtraction cannot wrap.
  if (f->high > f->saved_placed && f->high - f->saved_placed > f->capacity - keep) {
    ++scatter_counts(f).resets;
    scatter_reset(f, word, now);
    return;
  }
  // high is left alone: records written after the save have still replaced older ones.
  f->placed = f->saved_placed;
  f->trail_count = f->saved_trails;
  f->next_time = f->saved_next_time;
}

// ---- Transforms -----------------------------------------------------------------------------------

Mat34 scatter_instance_matrix(const ScatterField& f, const ScatterInstance& i, f32 c) {
  const Vec4 axis = scatter_normalise(scatter_v3(i.direction), Vec4{0.0f, 1.0f, 0.0f, 0.0f});
  // The model's y along its direction, turned about it by the spin.
  Mat34 base = math_mat34_from_direction(axis);
  // from_direction puts the direction in z; the model stands on y.
  Mat34 up{};
  for (u32 r = 0; r < 3; ++r) {
    const Vec4 row = base.r[r];
    // Moves the direction from the z column to the y column; negating the old y column keeps the
    // handedness.
    up.r[r] = Vec4{row.x, row.z, -row.y, 0.0f};
  }
  const Mat34 turn = scatter_axis_angle(axis, i.axis[2] + i.spin * (c - i.time));
  Mat34 local = math_mat34_mul(turn, up);
  for (u32 r = 0; r < 3; ++r) {
    // Scaling the columns scales along the model's own axes, before the rotation.
    local.r[r].x *= i.scale[0];
    local.r[r].y *= i.scale[1];
    local.r[r].z *= i.scale[2];
  }
  const f32 depth = i.position[2] + (c - i.time) * (f.params != nullptr ? f.params->speed : 0.0f);
  const Mat34& pf = f.view.frame;
  Mat34 m = math_mat34_mul(pf, local);
  const Vec4 p = math_mat34_transform_point(pf, Vec4{i.position[0], i.position[1], depth, 1.0f});
  // The position is transformed separately as a point, because local carries rotation and scale
  // only.
  m.r[0].w = p.x;
  m.r[1].w = p.y;
  m.r[2].w = p.z;
  return m;
}

void scatter_trail_build(const ScatterField& f, const ScatterInstance& i, ScatterTrail* t) {
  const f32 step = f.params->lead / static_cast<f32>(kScatterTrailPoints - 1);
  for (u32 k = 0; k < kScatterTrailPoints; ++k) {
    // The points cover the whole lead from the placement time and use the view frame held at this
    // moment.
    t->points[k] = scatter_instance_matrix(f, i, i.time + static_cast<f32>(k) * step);
  }
}

// ---- Bursts and trails ----------------------------------------------------------------------------

i32 scatter_burst_index(f32 c, f32 phase, f32 period) {
  const f32 v = ((c - phase) / period) * 2.0f - 0.5f;
  if (!(std::fabs(v) < 2.0e9f)) return 0;
  // Floors the number of periods since phase: 2.6 gives 4.7, rounds to 5 and shifts to 2, while
  // -0.3 gives -1. The guard above keeps the conversion within i32.
  return static_cast<i32>(std::nearbyint(v)) >> 1;
}

ScatterBurst scatter_burst_at(const ScatterBurstChannel& ch, f32 phase, u32 seed, i32 l) {
  // The stream depends only on the burst's index and seed, so a burst is rebuilt identically each
  // frame without being stored.
  f32 st = scatter_pm_state(static_cast<u32>(l) ^ seed);
  const f32 j = (2.0f * scatter_unit(&st) - 1.0f) * ch.period * ch.period_multiplier;
  const f32 w = ch.window_min + scatter_unit(&st) * (ch.window_max - ch.window_min);
  // With period 2, multiplier 0.25 and a draw of 0.75 the jitter is 0.25, so burst 3 at phase 0.5
  // starts at 6.75.
  return ScatterBurst{phase + static_cast<f32>(l) * ch.period + j, w};
}

bool scatter_burst_live(const ScatterBurst& b, f32 life, f32 c, f32* packet_time) {
  // For start 10, window 1 and life 2 the end is 13, so at c = 10.5 the packet time is 2.5.
  const f32 end = b.start + b.window + life;
  if (!(b.start < c && c < end)) return false;
  *packet_time = end - c;
  return true;
}

u32 scatter_emit_bursts(ScatterField* f, const ScatterInstance& i, const Mat34& m, f32 c, DrawListLayer* layer) {
  const ScatterFieldParams& p = *f->params;
  const ScatterModelEntry& entry = p.entries[i.entry];
  const f32 d0 = emit_def_max_life(&p.bursts[0]);
  const f32 d1 = emit_def_max_life(&p.bursts[1]);
  u32 queued = 0;
  for (u32 b = 0; b < 2; ++b) {
    const ScatterBurstChannel& ch = entry.bursts[b];
    if (!(ch.period > 0.0f)) continue;
    const f32 phase = i.bursts[b].phase;
    const u32 seed = i.bursts[b].seed;
    const i32 l0 = scatter_burst_index(c, phase, ch.period);
    // The following burst is tried as well, since negative jitter can start it before its nominal
    // period.
    for (i32 l = l0; l <= l0 + 1; ++l) {
      const ScatterBurst burst = scatter_burst_at(ch, phase, seed, l);
      // Played in reverse: the packet's time falls as the scene time grows.
      f32 time = 0.0f;
      if (!scatter_burst_live(burst, d0, c, &time)) continue;
      const Vec4 dir = scatter_normalise(math_mat34_transform_vector(m, scatter_v3(ch.direction)),
                                         Vec4{0.0f, 1.0f, 0.0f, 0.0f});
      Mat34 frame = math_mat34_from_direction(dir);
      const Vec4 at = math_mat34_transform_point(m, Vec4{ch.offset[0], ch.offset[1], ch.offset[2], 1.0f});
      frame.r[0].w = at.x;
      frame.r[1].w = at.y;
      frame.r[2].w = at.z;
      const u32 packet_seed = static_cast<u32>(l) ^ seed;
      if (EmitPacketNode* node = emit_packet_begin(frame, &p.bursts[0], packet_seed, time)) {
        node->switch_time = 0.0;
        node->window_end = burst.window;
        queued += emit_packet_submit(node, layer) != 0 ? 1u : 0u;
      }
      // Time counts down, so the second emitter joins only for the final d1 + second_window of the
      // burst.
      if (time < d1 + ch.second_window) {
        if (EmitPacketNode* node = emit_packet_begin(frame, &p.bursts[1], packet_seed, time)) {
          node->switch_time = 0.0;
          node->window_end = ch.second_window;
          queued += emit_packet_submit(node, layer) != 0 ? 1u : 0u;
        }
      }
    }
  }
  scatter_counts(f).burst_packets += queued;
  return queued;
}

u32 scatter_emit_trail(ScatterField* f, const ScatterInstance& i, f32 c, DrawListLayer* layer) {
  const ScatterFieldParams& p = *f->params;
  if (i.trail == nullptr || i.trail_choice >= p.trail_count) return 0;
  const ScatterTrailChoice& choice = p.trails[i.trail_choice];
  // Must match the step in scatter_trail_build, or the packet would misread the spacing of the
  // points.
  const f32 interval = p.lead / static_cast<f32>(kScatterTrailPoints - 1);
  const f32 age = c - i.time;
  if (!(age >= 0.0f) || !(interval > 0.0f)) return 0;
  // The points the instance has passed so far.
  const u32 count = std::min(kScatterTrailPoints, static_cast<u32>(age / interval) + 1u);
  const f32 path_time = static_cast<f32>(count - 1) * interval;
  const auto* points = reinterpret_cast<const Vec4*>(i.trail->points);
  u32 queued = 0;
  const EmitterDef* defs[2] = {choice.first, choice.second};
  for (u32 k = 0; k < 2; ++k) {
    if (defs[k] == nullptr) continue;
    EmitPacketNode* node = emit_packet_begin_xform(defs[k], i.trail_seed + k, points, static_cast<u8>(count), interval,
                                                   age, path_time, math_mat34_identity(), Vec4{});
    if (node == nullptr) continue;
    node->node.head.order = choice.layers[k];
    queued += emit_packet_submit(node, layer) != 0 ? 1u : 0u;
  }
  scatter_counts(f).trail_packets += queued;
  return queued;
}

// ---- Draw -----------------------------------------------------------------------------------------

u32 scatter_collect(const ScatterField& f, f32 c, u32* keys, u64* index, u32 room) {
  if (f.params == nullptr || f.capacity == 0) return 0;
  u32 n = 0;
  const u64 oldest = f.high > f.capacity ? f.high - f.capacity : 0;
  // Walks from newest to oldest. The limit on n keeps each list position within the key's low 16
  // bits.
  for (u64 k = f.placed; k > oldest && n < room && n < 0xFFFFu; --k) {
    const ScatterInstance& in = f.instances[(k - 1) % f.capacity];
    const f32 age = c - in.time;
    // Times rise with the index, so everything older has expired too. Instances later than c are
    // merely passed over.
    if (age > f.params->lead) break;
    if (!(age >= 0.0f)) continue;
    // The sort key fills the high half and the list position the low half, so after sorting each
    // key still leads to its index entry.
    keys[n] = (u32{scatter_sort_key(in)} << 16) | n;
    index[n] = k - 1;
    ++n;
  }
  sort_u32_link(keys + n, keys, 4, 0);
  return n;
}

// Draws each run of equal model and level as one batch and returns the number of model draws, not
// of instances.
u32 scatter_draw(ScatterField* f, f32 c, DrawListLayer* particles) {
  if (f->params == nullptr || f->capacity == 0 || f->placed == 0) return 0;
  const ScatterFieldParams& p = *f->params;
  ScratchScope keep;
  const u32 room = static_cast<u32>(std::min<u64>(std::min<u64>(f->placed, f->capacity), 0xFFFFu));
  if (room == 0) return 0;
  auto* keys = static_cast<u32*>(mem_scratch_try(&g_arena, sizeof(u32) * room, 16));
  auto* index = static_cast<u64*>(mem_scratch_try(&g_arena, sizeof(u64) * room, 16));
  auto* batch = static_cast<ModelRecordInstance*>(mem_scratch_try(&g_arena, sizeof(ModelRecordInstance) * room, 16));
  if (keys == nullptr || index == nullptr || batch == nullptr) return 0;
  const u32 n = scatter_collect(*f, c, keys, index, room);
  ScatterCounts& counts = scatter_counts(f);
  u32 draws = 0;
  for (u32 a = 0; a < n;) {
    // Entry 3 at level 1 has key 0x0301, so a sorted word of 0x03010005 belongs to that run and
    // refers to index[5].
    const u32 key = keys[a] >> 16;
    u32 b = a;
    while (b < n && (keys[b] >> 16) == key) ++b;
    const u32 entry = key >> 8, lod = key & 0xFF;
    const ModelAsset* model = entry < p.entry_count ? f->models[entry] : nullptr;
    u32 shown = 0;
    for (u32 k = a; k < b && model != nullptr; ++k) {
      const ScatterInstance& in = f->instances[index[keys[k] & 0xFFFF] % f->capacity];
      const Mat34 m = scatter_instance_matrix(*f, in, c);
      const bool effects = in.trail != nullptr || in.bursts[0].seed != 0 || in.bursts[1].seed != 0;
      // Particles can reach beyond the model, so an instance with effects is tested with a sphere
      // of at least kScatterEffectRadius.
      const f32 radius = effects ? std::max(kScatterEffectRadius, model->sphere.w * scatter_max_scale(in))
                                 : model->sphere.w * scatter_max_scale(in);
      const Vec4 centre = math_mat34_transform_point(m, Vec4{model->sphere.x, model->sphere.y, model->sphere.z, 1.0f});
      // A culled instance queues no bursts or trail either.
      if (!scatter_sphere_visible(f->view, centre, radius)) continue;
      ModelRecordInstance& r = batch[shown++];
      r = ModelRecordInstance{};
      r.pass_mask = 0xFF;
      r.current = m;
      r.previous = m;
      if (particles != nullptr) {
        scatter_emit_bursts(f, in, m, c, particles);
        scatter_emit_trail(f, in, c, particles);
      }
    }
    if (shown > 0) {
      ModelDrawContext context{nullptr, batch, shown};
      gfx_model_draw(&context, model, lod, 0, 0, 255);
      counts.drawn += shown;
      ++counts.model_draws;
      ++draws;
    }
    a = b;
  }
  return draws;
}
