// A straightforward reference of the follow-and-orbit controller's update:
// every entry's camera place and every blend step of the trail computed
// afresh on each update, with no state kept between updates beyond the
// controller record itself. The replay test runs it beside the engine's
// update and compares every frame bit for bit.
#include "tests/engine/anim/camera_reference.h"

#include <cmath>
#include <cstring>

#include "engine/core/math/curves.h"
#include "engine/core/math/elem.h"

namespace cam_reference {
namespace {


constexpr f32 kPi = 3.14159265f;
constexpr f32 kHalfPi = 1.57079633f;
constexpr f32 kLookAbove = 0.3f;  // the look-at point over the followed position
// Serves in two units: a distance in point_spring, and radians per frame in the yaw step, where
// slower turns are not applied.
constexpr f32 kSettle = 1.0f / 1024.0f;
constexpr f32 kYawRate = 0.013962636f;     // 0.8 degrees per frame
constexpr f32 kPitchRate = 0.003490659f;   // 0.2 degrees per frame
// The limit is multiplied by the stick squared, so half stick allows a quarter of it, 1.25 degrees
// per frame. kPitchLimit works the same way.
constexpr f32 kYawLimit = 0.08726647f;     // 5 degrees per frame at full stick
constexpr f32 kPitchLimit = 0.03926991f;   // 2.25 degrees per frame at full stick
constexpr f32 kPitchLow = -0.87266463f;    // -50 degrees
constexpr f32 kPitchHigh = 1.3089969f;     // 75 degrees
constexpr f32 kLeadRange = 0.17453292f;    // 10 degrees
constexpr f32 kHeadingRecentre = 2.0943952f;  // 120 degrees
constexpr f32 kEntryPitchLimit = 1.4922565f;
// This limit and kEntryPitchLimit both stay below a quarter turn (1.5708), so the cosine of the
// pitch stays positive and the camera cannot flip over the pole.
constexpr f32 kOrbitPitchLimit = 1.5207964f;
constexpr f32 kKeepTurnLimit = 0.122173056f;  // 7 degrees
// Floor for a distance used as a divisor or as an atan2 argument.
constexpr f32 kMinWanted = 1e-3f;

Vec4 v3(f32 x, f32 y, f32 z) { return Vec4{x, y, z, 0.0f}; }
Vec4 add(Vec4 a, Vec4 b) { return v3(a.x + b.x, a.y + b.y, a.z + b.z); }
Vec4 sub(Vec4 a, Vec4 b) { return v3(a.x - b.x, a.y - b.y, a.z - b.z); }
Vec4 scale(Vec4 a, f32 s) { return v3(a.x * s, a.y * s, a.z * s); }
f32 dot(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
f32 length(Vec4 a) { return std::sqrt(dot(a, a)); }
// Indexes from x as if the row were an array, which relies on x, y, z and w lying next to each
// other. j is 0 to 2 for the axes.
Vec4 column(const Mat34& m, u32 j) { return v3((&m.r[0].x)[j], (&m.r[1].x)[j], (&m.r[2].x)[j]); }
Vec4 translation(const Mat34& m) { return v3(m.r[0].w, m.r[1].w, m.r[2].w); }
Mat34 with_translation(const Mat34& m, Vec4 t) {
  Mat34 o = m;
  o.r[0].w = t.x;
  o.r[1].w = t.y;
  o.r[2].w = t.z;
  return o;
}
// R·v.
Vec4 rotate(const Mat34& m, Vec4 v) {
  return v3(m.r[0].x * v.x + m.r[0].y * v.y + m.r[0].z * v.z, m.r[1].x * v.x + m.r[1].y * v.y + m.r[1].z * v.z,
            m.r[2].x * v.x + m.r[2].y * v.y + m.r[2].z * v.z);
}
// Rᵀ·v: v expressed in the frame, v.x·row 0 + v.y·row 1 + v.z·row 2.
Vec4 unrotate(const Mat34& m, Vec4 v) {
  // The transpose undoes rotate only while the rows are orthonormal, so a pose must carry no scale
  // in its rotation.
  return add(add(scale(v3(m.r[0].x, m.r[0].y, m.r[0].z), v.x), scale(v3(m.r[1].x, m.r[1].y, m.r[1].z), v.y)),
             scale(v3(m.r[2].x, m.r[2].y, m.r[2].z), v.z));
}
f32 clampf(f32 x, f32 lo, f32 hi) { return x < lo ? lo : (x > hi ? hi : x); }
f32 wrap(f32 a) { return math_wrap_angle(a); }
f32 toward(f32 x, f32 goal, f32 step) {
  if (x < goal) return x + step < goal ? x + step : goal;
  return x - step > goal ? x - step : goal;
}

// One frame of a critically damped spring (dt = 1: the step never scales
// with the frame time).
void spring(f32* value, f32* velocity, f32 target, f32 w) {
  math_spring_step(value, velocity, *value, *velocity, target, w, 1.0f);
}
void spring(CamSpring* s, f32 w) { spring(&s->value, &s->velocity, s->target, w); }
// The same for an angle, along the shorter way.
void angle_spring(f32* value, f32* velocity, f32 target, f32 w) {
  // The goal is moved to within half a turn of the value before the spring runs. From 3.0 towards
  // -3.0 the wrapped difference is about 0.283, so the spring aims at 3.283 and the result is
  // wrapped afterwards.
  const f32 goal = *value + wrap(target - *value);
  spring(value, velocity, goal, w);
  *value = wrap(*value);
}
// A point spring that settles on its target once within 1/1024.
void point_spring(Vec4* p, Vec4* v, Vec4 target, f32 w) {
  math_spring_step(&p->x, &v->x, p->x, v->x, target.x, w, 1.0f);
  math_spring_step(&p->y, &v->y, p->y, v->y, target.y, w, 1.0f);
  math_spring_step(&p->z, &v->z, p->z, v->z, target.z, w, 1.0f);
  // The axes are sprung separately but settle together, by distance. The velocity is dropped as
  // well, so a point that lands this close to its target stops even if it was still moving fast.
  if (length(sub(*p, target)) <= kSettle) {
    *p = v3(target.x, target.y, target.z);
    *v = v3(0.0f, 0.0f, 0.0f);
  }
}

// The shortest rotation taking the world's up axis to the pose's up axis. The pose's heading has
// no part in it, so turning on the spot leaves the frame unchanged.
Quat level_quat(const Mat34& pose) {
  Vec4 up = column(pose, 1);
  const f32 l = length(up);
  // Written as a negated test so that a NaN length also ends in the identity.
  if (!(l > 0.0f)) return Quat{0.0f, 0.0f, 0.0f, 1.0f};
  up = scale(up, 1.0f / l);
  // From (0, 1, 0) to up: (a × b, 1 + a·b), normalised; turned over, a half
  // turn about x.
  Quat q{up.z, 0.0f, -up.x, 1.0f + up.y};
  // q.y is zero by construction and is left out. An upright pose gives (0, 0, 0, 2) and n = 2; an
  // upside-down one gives n = 0, which the next test catches before the division.
  const f32 n = std::sqrt(q.x * q.x + q.z * q.z + q.w * q.w);
  if (n < 1e-6f) return Quat{1.0f, 0.0f, 0.0f, 0.0f};
  return Quat{q.x / n, 0.0f, q.z / n, q.w / n};
}

Quat normalised(Quat q) {
  const f32 n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return n > 0.0f ? Quat{q.x / n, q.y / n, q.z / n, q.w / n} : Quat{0.0f, 0.0f, 0.0f, 1.0f};
}

// The offset is built in the frame of q and then rotated out. Yaw 0 lies along +x and a quarter
// turn along +z; a negative pitch raises the camera. Distance 4, yaw 0 and pitch -30 degrees give
// about (3.46, 2, 0).
Vec4 orbit_position(Quat q, Vec4 point, f32 yaw, f32 pitch, f32 distance) {
  Vec4 sines, cosines;
  math_sincos4(Vec4{yaw, pitch, 0.0f, 0.0f}, &sines, &cosines);
  const f32 cp = cosines.y, sp = sines.y;
  const Vec4 o = v3(distance * cp * cosines.x, -distance * sp, distance * cp * sines.x);
  return add(point, rotate(math_quat_to_mat34(q), o));
}

// The straight distance from the camera to the look-at point, the height counted from that point.
// Distance 3 and height 4.3 give sqrt(9 + 16) = 5.
f32 wanted_distance(const CameraController* c) {
  const f32 d = c->approach[kCamDistance].current;
  const f32 h = c->approach[kCamHeight].current - kLookAbove;
  return std::sqrt(d * d + h * h);
}

// Index 0 is the oldest entry, count - 1 the newest, and count the free slot that a push fills.
// The index is not checked against count.
CamPathEntry& path_at(CameraController* c, u32 i) { return c->path[(c->cursor + i) % kCamPathEntries]; }

}  // namespace

// ---- Path geometry -----------------------------------------------------------------------------

Mat34 ref_cam_pose_level_frame(const Mat34& pose) { return math_quat_to_mat34(level_quat(pose)); }

// The yaw that puts the camera behind the pose, using the same angle convention as orbit_position.
// A pose facing +z gives -90 degrees, and orbiting at that yaw places the camera on the -z side.
f32 ref_cam_pose_heading(const Mat34& pose) {
  const Vec4 back = unrotate(ref_cam_pose_level_frame(pose), scale(column(pose, 2), -1.0f));
  if (back.x == 0.0f && back.z == 0.0f) return 0.0f;
  return std::atan2(back.z, back.x);
}

Vec4 ref_cam_entry_position(const CamPathEntry& e) {
  return orbit_position(e.orientation, e.look_at, e.yaw, e.pitch, e.distance);
}

// Blends the orbit parameters, not the camera places, so the camera travels on an arc around the
// moving look-at point. Yaw takes the shorter way: halfway from 3.0 to -3.0 is about 3.14, not 0.
CamPathEntry ref_cam_entry_blend(const CamPathEntry& a, const CamPathEntry& b, f32 t) {
  CamPathEntry o;
  o.orientation = normalised(math_quat_slerp(a.orientation, b.orientation, t));
  o.look_at = add(a.look_at, scale(sub(b.look_at, a.look_at), t));
  o.yaw = wrap(a.yaw + t * wrap(b.yaw - a.yaw));
  o.pitch = a.pitch + t * (b.pitch - a.pitch);
  o.distance = a.distance + t * (b.distance - a.distance);
  return o;
}

u32 ref_cam_trail_steps(f32 length_, f32 r) {
  // A wanted distance near zero would make k unbounded: floor it, and cap
  // the step count so one stretch never walks forever.
  const f32 wanted = r > kMinWanted ? r : kMinWanted;
  // A step is a quarter of the wanted distance divided by trail_step_scale. With a scale of 1, a
  // wanted distance of 4 and a length of 5, k is 1 and the stretch gets 6 steps.
  const f32 k = kCamTuning.trail_step_scale / (0.25f * wanted);
  const f32 steps = std::floor(length_ * k) + 1.0f;
  // The negated comparison also sends NaN and infinity to the cap, before the cast to an integer,
  // which is undefined for them.
  if (!(steps < static_cast<f32>(kCamMaxTrailSteps))) return kCamMaxTrailSteps;
  return steps < 1.0f ? 1u : static_cast<u32>(steps);
}

// One linear step of a spring that draws the remaining length r towards zero, with s as its
// velocity. The result is the length to be left after this frame, so the caller moves by the
// difference. The coefficients are global; ref_cam_controller_init calls math_spring_coeffs_60hz
// ahead of any update.
void ref_cam_advance_filter(f32 r, f32 s, f32* filtered, f32* velocity) {
  const Vec4 g = g_spring_coeffs_60hz;
  f32 f = g.x * r + g.y * s;
  f32 v = g.z * r + g.w * s;
  // Passing zero would mean walking beyond the newest entry, so the length and its velocity stop
  // there together.
  if (f < 0.0f) {
    f = 0.0f;
    v = 0.0f;
  }
  *filtered = f;
  *velocity = v;
}

void ref_cam_path_push(CameraController* c, const CamPathEntry& e) {
  if (c->count == kCamPathEntries) {
    c->cursor = (c->cursor + 1) % kCamPathEntries;
    --c->count;
    // The stretch in progress began at the entry just dropped, so its step count and fraction no
    // longer apply.
    c->stretch_ready = 0;
  }
  path_at(c, c->count) = e;
  ++c->count;
}

// Weights neighbours 1/4, 1/2, 1/4: distances 4, 8, 4 turn the middle one into 6. Entries 0 and 1
// stay fixed because the trail is walking between them, and the newest has no successor. An entry
// is smoothed again on each update until it reaches index 1. Orientations are left alone.
void ref_cam_path_smooth(CameraController* c) {
  if (c->count <= 3) return;
  // Holds the previous entry as it was before smoothing, so each result depends on old values only
  // and not on the order of the loop.
  CamPathEntry before = path_at(c, 1);
  for (u32 i = 2; i + 1 < c->count; ++i) {
    CamPathEntry& e = path_at(c, i);
    const CamPathEntry own = e;
    const CamPathEntry& next = path_at(c, i + 1);
    e.look_at = add(add(scale(before.look_at, 0.25f), scale(own.look_at, 0.5f)), scale(next.look_at, 0.25f));
    // Averaged as wrapped differences from the entry's own yaw; a plain mean would go wrong where
    // neighbours lie on either side of the half turn.
    e.yaw = wrap(own.yaw + 0.25f * wrap(before.yaw - own.yaw) + 0.25f * wrap(next.yaw - own.yaw));
    e.pitch = 0.25f * before.pitch + 0.5f * own.pitch + 0.25f * next.pitch;
    e.distance = 0.25f * before.distance + 0.5f * own.distance + 0.25f * next.distance;
    before = own;
  }
}

namespace {

// Camera places parallel to the path entries. ref_cam_trail_advance refills them at its start, and
// they hold only until the path is pushed, shifted or smoothed again.
Vec4& position_at(CameraController* c, u32 i) { return c->path_position[(c->cursor + i) % kCamPathEntries]; }

// The stretch from entry i to i + 1 (relative to the cursor) for wanted r.
u32 stretch_steps(CameraController* c, u32 i, f32 r) {
  return ref_cam_trail_steps(length(sub(position_at(c, i + 1), position_at(c, i))), r);
}

// The point of step j of n of the stretch from entry i, and its camera
// place; the ends are the entries themselves.
CamPathEntry stretch_point(CameraController* c, u32 i, u32 j, u32 n, Vec4* position) {
  // Returning the stored entry avoids the rounding of a blend at the ends, so successive stretches
  // meet exactly.
  if (j >= n) {
    *position = position_at(c, i + 1);
    return path_at(c, i + 1);
  }
  if (j == 0) {
    *position = position_at(c, i);
    return path_at(c, i);
  }
  const CamPathEntry e = ref_cam_entry_blend(path_at(c, i), path_at(c, i + 1), static_cast<f32>(j) / static_cast<f32>(n));
  *position = ref_cam_entry_position(e);
  return e;
}

Vec4 stretch_position(CameraController* c, u32 i, u32 j, u32 n) {
  if (j >= n) return position_at(c, i + 1);
  if (j == 0) return position_at(c, i);
  return ref_cam_entry_position(
      ref_cam_entry_blend(path_at(c, i), path_at(c, i + 1), static_cast<f32>(j) / static_cast<f32>(n)));
}

// Length of the trail still ahead, as a sum of the chords that walk will take. The current stretch
// keeps its stored step count; later ones are counted with the same r that walk passes to
// stretch_begin, so both divide the path alike within one update.
f32 remaining_length(CameraController* c, f32 r) {
  f32 total = 0.0f;
  Vec4 p = c->trail_position;
  for (u32 j = c->stretch_step + 1; j <= c->stretch_steps; ++j) {
    const Vec4 q = stretch_position(c, 0, j, c->stretch_steps);
    total += length(sub(q, p));
    p = q;
  }
  // Adding to i instead of subtracting from the unsigned count keeps the loop from wrapping when
  // count is 0.
  for (u32 i = 1; i + 1 < c->count; ++i) {
    const u32 n = stretch_steps(c, i, r);
    for (u32 j = 1; j <= n; ++j) {
      const Vec4 q = stretch_position(c, i, j, n);
      total += length(sub(q, p));
      p = q;
    }
  }
  return total;
}

// Needs at least two entries and current camera places. The step count is fixed here for the whole
// stretch, even if the wanted distance changes on later frames.
void stretch_begin(CameraController* c, f32 r) {
  c->stretch_steps = stretch_steps(c, 0, r);
  c->stretch_step = 0;
  c->stretch_fraction = 0.0f;
  c->trail = path_at(c, 0);
  c->trail_position = position_at(c, 0);
}

// On the newest entry: exactly it; the next frame sets up a new stretch.
void trail_on_newest(CameraController* c) {
  // Called with exactly one entry left, which is both the oldest and the newest.
  c->trail = path_at(c, 0);
  c->trail_position = position_at(c, 0);
  c->stretch_ready = 0;
}

// Spends advance along the trail step by step, dropping each entry it passes. It stops inside a
// step or on the newest entry, and any advance left there is discarded. Needs at least two entries
// on entry.
void walk(CameraController* c, f32 advance, f32 r) {
  for (;;) {
    const u32 n = c->stretch_steps;
    const u32 j = c->stretch_step + 1;
    const f32 next_fraction = static_cast<f32>(j) / static_cast<f32>(n);
    Vec4 q_position;
    const CamPathEntry q = stretch_point(c, 0, j, n, &q_position);
    const f32 seg = length(sub(q_position, c->trail_position));
    // Stops inside this step. With fractions 0.25 to 0.5, a length of 2 and 0.5 to spend, the new
    // fraction is 0.25 + 0.25 * 0.25 = 0.3125. seg is above zero here because advance is never
    // negative.
    if (seg > advance) {
      const f32 f = c->stretch_fraction + (advance / seg) * (next_fraction - c->stretch_fraction);
      c->stretch_fraction = f;
      c->trail = ref_cam_entry_blend(path_at(c, 0), path_at(c, 1), f);
      c->trail_position = ref_cam_entry_position(c->trail);
      return;
    }
    advance -= seg;
    c->last_step_length = seg;
    // Counts completed steps only. After a stop inside a step, the next frame measures from
    // trail_position to the end of that same step.
    c->stretch_step = j;
    c->stretch_fraction = next_fraction;
    c->trail = q;
    c->trail_position = q_position;
    if (j < n) continue;
    // The entry at the cursor is passed.
    c->cursor = (c->cursor + 1) % kCamPathEntries;
    --c->count;
    if (c->count < 2) {
      trail_on_newest(c);
      return;
    }
    // Entry 0 is now the point just reached, so restarting the stretch there does not move the
    // trail, and the rest of advance carries on into it.
    stretch_begin(c, r);
  }
}

}  // namespace

// Moves the trail towards the newest entry and records how far it moved, for the second orbit
// smoother to add. Returns the length that was ahead before the filtered walk, or 0 when there was
// nothing to walk.
f32 ref_cam_trail_advance(CameraController* c, f32 r) {
  const CamPathEntry before = c->trail;
  // The entries' camera places, once per step (smoothing and path shifts
  // move them between steps).
  for (u32 i = 0; i < c->count; ++i) position_at(c, i) = ref_cam_entry_position(path_at(c, i));
  // One entry gives no stretch to walk. The changes are zeroed because the second smoother would
  // otherwise add last frame's again.
  if (c->count < 2) {
    if (c->count == 1) trail_on_newest(c);
    c->stretch_ready = 0;
    c->trail_point_change = v3(0.0f, 0.0f, 0.0f);
    c->trail_yaw_change = c->trail_pitch_change = c->trail_distance_change = 0.0f;
    return 0.0f;
  }
  if (!c->stretch_ready) {
    // A new stretch takes its first step at once.
    stretch_begin(c, r);
    c->stretch_ready = 1;
    c->advance_velocity = 0.0f;
    Vec4 first_position;
    const CamPathEntry first = stretch_point(c, 0, 1, c->stretch_steps, &first_position);
    c->last_step_length = length(sub(first_position, c->trail_position));
    c->stretch_step = 1;
    c->stretch_fraction = 1.0f / static_cast<f32>(c->stretch_steps);
    c->trail = first;
    c->trail_position = first_position;
    // A short stretch may have a single step, and then this first step already uses up an entry.
    if (c->stretch_steps == 1) {
      // The first step ended the stretch: its start entry is passed.
      c->cursor = (c->cursor + 1) % kCamPathEntries;
      --c->count;
      if (c->count < 2) {
        trail_on_newest(c);
      } else {
        stretch_begin(c, r);
      }
    }
  }
  f32 remaining = 0.0f;
  // The first step above may have reached the newest entry, leaving nothing to walk.
  if (c->count >= 2) {
    remaining = remaining_length(c, r);
    f32 filtered, velocity;
    ref_cam_advance_filter(remaining, c->advance_velocity, &filtered, &velocity);
    c->advance_velocity = velocity;
    // A long backlog is caught up slightly faster: remaining 2 and filtered 1.5 give 1.02 * 0.5 =
    // 0.51. The cap keeps it within the path, and the floor of 0.01 makes sure the trail finally
    // arrives instead of creeping.
    const f32 advance = remaining > 0.0f
                            ? std::fmax(0.01f, std::fmin((1.0f + 0.01f * remaining) * (remaining - filtered), remaining))
                            : std::fmax(0.01f, remaining - filtered);
    walk(c, advance, r);
  }
  // Measured from the trail at the start of the call, so the immediate first step of a new stretch
  // is included.
  c->trail_point_change = sub(c->trail.look_at, before.look_at);
  c->trail_yaw_change = wrap(c->trail.yaw - before.yaw);
  c->trail_pitch_change = c->trail.pitch - before.pitch;
  c->trail_distance_change = c->trail.distance - before.distance;
  return remaining;
}

// ---- The controller ------------------------------------------------------------------------------

void ref_cam_controller_init(CameraController* c) {
  // Everything not set below starts at zero, including the path's count. The quaternions need
  // their own values, since an all-zero one is no rotation.
  std::memset(c, 0, sizeof(*c));
  c->provider.ops = nullptr;  // the reference is never attached to a camera
  c->pose = math_mat34_identity();
  c->fov = kSceneCameraFov;
  c->aspect = 1.7777778f;
  c->world_scale = 1.0f;
  c->yaw_sensitivity = 1.0f;
  c->pitch_sensitivity = 1.0f;
  c->approach[kCamDistance].current = kCamTuning.default_distance;
  c->approach[kCamHeight].current = kCamTuning.default_height;
  c->approach[kCamLookHeight].current = kCamTuning.look_height;
  c->look_height.value = kCamTuning.look_height;
  c->look_height.target = kCamTuning.look_height;
  c->blend = 1.0f;
  c->flags = kCamPitchInput;
  c->out = math_mat34_identity();
  c->previous = math_mat34_identity();
  for (CamOrbitSmoother& o : c->orbit) o.orientation = Quat{0.0f, 0.0f, 0.0f, 1.0f};
  c->trail.orientation = Quat{0.0f, 0.0f, 0.0f, 1.0f};
  math_spring_coeffs_60hz();
  ref_cam_controller_reset(c);
  // Reads the approaches' current values, so it must come after the defaults for distance and
  // height are set.
  c->follow_distance = wanted_distance(c);
  c->follow_hold = kCamFollowHold;
}

// Withdraws the requests of one frame: sticks, modes, targets, offsets and factors return to their
// defaults. Current values, velocities and the path stay. Update ends with this, so a caller has
// to repeat a lasting request before each update.
void ref_cam_controller_reset(CameraController* c) {
  c->yaw_stick = 0.0f;
  c->pitch_stick = 0.0f;
  for (CamApproach& a : c->approach) {
    a.mode = kCamMotionStep;
    a.rate = 1.0f;
  }
  c->approach[kCamDistance].target = kCamTuning.default_distance;
  c->approach[kCamHeight].target = kCamTuning.default_height;
  c->approach[kCamLookHeight].target = kCamTuning.look_height;
  // Yaw and pitch have no default to return to; aiming at their own current value means no
  // movement is asked for.
  c->approach[kCamYaw].target = c->approach[kCamYaw].current;
  c->approach[kCamPitch].target = c->approach[kCamPitch].current;
  c->side_offset.target = 0.0f;
  c->depth_offset.target = 0.0f;
  c->aim_blend.target = 0.0f;
  c->path_shift = v3(0.0f, 0.0f, 0.0f);
  c->near_threshold = 1.2f;
  c->look_level = 0.7f;
  c->elevation_bias = 0.0f;
  c->lead_factor = 0.5f;
  c->yaw_factor = 1.0f;
  c->flags &= ~(kCamSnap | kCamGetBehind);
}

// A cut: each approach jumps to its target, the follow state restarts at the pose, and the flags
// make the same or next update rebuild the path and snap the orbit springs.
void ref_cam_controller_recentre(CameraController* c) {
  for (CamApproach& a : c->approach) {
    a.current = a.target;
    a.velocity = 0.0f;
    // Also turns a jump back into the ordinary mode, so the later yaw and pitch steps of the same
    // update still run.
    a.mode = kCamMotionStep;
  }
  c->approach[kCamYaw].current = wrap(c->approach[kCamYaw].current);
  c->follow_distance = wanted_distance(c);
  c->follow_velocity = 0.0f;
  c->follow_hold = kCamFollowHold;
  c->lead_yaw = c->approach[kCamYaw].current;
  c->lead_yaw_velocity = 0.0f;
  c->followed = translation(c->pose);
  c->blend = 1.0f;
  c->blend_rate = 0.0f;
  c->flags = (c->flags & ~kCamRecentre) | kCamSnap | kCamPathReset;
}

// The controller works in unscaled units. With a world scale of 2, a pose at x = 10 is stored at x
// = 5, and update multiplies its result by 2 again. A zero scale counts as 1.
void ref_cam_controller_follow(CameraController* c, const Mat34& pose) {
  const f32 s = c->world_scale != 0.0f ? c->world_scale : 1.0f;
  c->pose = with_translation(pose, scale(translation(pose), 1.0f / s));
}

void ref_cam_controller_set_pose(CameraController* c, const Mat34& pose, f32 fov) {
  ref_cam_controller_follow(c, pose);
  c->fov = fov;
  // The smoothing state starts again.
  c->yaw_velocity = c->pitch_velocity = 0.0f;
  c->follow_yaw_velocity = c->pitch_return_velocity = 0.0f;
  c->lead_angle = c->lead_angle_velocity = 0.0f;
  c->advance_velocity = 0.0f;
  c->look_height.velocity = c->side_offset.velocity = c->depth_offset.velocity = c->aim_blend.velocity = 0.0f;
  c->aim_point = add(translation(c->pose), scale(column(ref_cam_pose_level_frame(c->pose), 1), kLookAbove));
  c->aim_velocity = v3(0.0f, 0.0f, 0.0f);
  // The yaw cannot turn here, since the reset sets its target to the current value. The flag makes
  // the next update aim it at the new heading and re-centre.
  c->flags |= kCamNewPose;
  // The order matters: reset clears kCamSnap, which the re-centre then sets.
  ref_cam_controller_reset(c);
  ref_cam_controller_recentre(c);
}

// Runs one frame; the pose and the requests must be in place beforehand. The first half settles
// yaw, pitch and distance, which become a path entry; the trail follows the path, two smoothers
// follow the trail, and the second places the camera. The orientation is found last, from that
// place.
void ref_cam_controller_update(CameraController* c, Mat34* out, f32* fov) {
  const Mat34 level = ref_cam_pose_level_frame(c->pose);
  const Quat level_q = level_quat(c->pose);
  const Vec4 up = column(level, 1);
  CamApproach& yaw = c->approach[kCamYaw];
  CamApproach& pitch = c->approach[kCamPitch];
  c->frame_yaw_change = 0.0f;
  c->frame_pitch_change = 0.0f;

  // 1. Follow: a new pose turns the yaw to its heading at this frame's
  // re-centre; heading-follow swings behind within 120 degrees and
  // re-centres beyond.
  const f32 heading = ref_cam_pose_heading(c->pose);
  if ((c->flags & kCamNewPose) != 0) {
    yaw.target = heading;
    yaw.rate = 1.0f;
    yaw.mode = kCamJump;
    c->flags &= ~kCamNewPose;
  } else if ((c->flags & kCamHeadingFollow) != 0) {
    if (std::fabs(wrap(heading - yaw.current)) < kHeadingRecentre) {
      // Only a request: step 5 springs the yaw towards the heading. Beyond the range the target is
      // set and the re-centre below cuts to it.
      c->flags |= kCamGetBehind;
    } else {
      yaw.target = heading;
      c->flags |= kCamRecentre;
    }
  }
  bool jump = false;
  // A jump in a single approach re-centres all of them, along with the path.
  for (const CamApproach& a : c->approach) jump = jump || a.mode == kCamJump;
  if ((c->flags & kCamRecentre) != 0 || jump) ref_cam_controller_recentre(c);

  // 2. Target blend.
  const Vec4 before = c->followed;
  c->blend = std::fmin(1.0f, c->blend + c->blend_rate);
  // blend is the share of the remaining gap closed in a frame: a gap of 10 at 0.25 moves 2.5 and
  // leaves 7.5. At 1 the followed point is on the pose.
  c->followed = add(before, scale(sub(translation(c->pose), before), c->blend));
  c->motion = sub(c->followed, before);
  Vec4 across = sub(c->motion, c->path_shift);
  // Leaves only the movement level with the ground plane of the pose; it sets how fast the
  // approaches in kCamMotionStep may change.
  across = sub(across, scale(up, dot(across, up)));
  c->motion_across = length(across);
  if (c->path_shift.y != 0.0f) {
    for (u32 i = 0; i < c->count; ++i) {
      CamPathEntry& e = path_at(c, i);
      e.look_at = add(e.look_at, scale(up, c->path_shift.y));
    }
  }

  // 3. Approaches.
  for (u32 i = 0; i < kCamApproaches; ++i) {
    CamApproach& a = c->approach[i];
    const bool angle = i == kCamYaw;
    const f32 diff = angle ? wrap(a.target - a.current) : a.target - a.current;
    f32 step = 0.0f;
    switch (a.mode) {
      case kCamClampStep:
        step = clampf(diff, -a.rate, a.rate);
        break;
      case kCamProportional:
        step = a.rate * diff;
        break;
      case kCamMotionStep: {
        // In this mode yaw and pitch are driven by steps 5 to 8 instead.
        if (i == kCamYaw || i == kCamPitch) break;
        // The change is hidden in the target's own movement: at rate 1, a move of 0.2 allows 0.2
        // of distance or height and 0.1 of look height. While the target stands still nothing
        // changes.
        const f32 limit = a.rate * c->motion_across * (i == kCamLookHeight ? 0.5f : 1.0f);
        step = clampf(diff, -limit, limit);
        break;
      }
      default:
        break;
    }
    if (angle) {
      a.current = wrap(a.current + step);
      c->frame_yaw_change += step;
    } else {
      a.current += step;
      if (i == kCamPitch) c->frame_pitch_change += step;
    }
  }
  c->look_height.target = c->approach[kCamLookHeight].current;
  const f32 wanted = wanted_distance(c);
  if (wanted > c->follow_distance) {
    if (c->follow_hold > 0) {
      --c->follow_hold;
    } else {
      spring(&c->follow_distance, &c->follow_velocity, wanted, kCamTuning.follow_stiffness);
      // On the way out the distance may only grow, so a leftover inward velocity is dropped.
      if (c->follow_velocity < 0.0f) c->follow_velocity = 0.0f;
    }
  } else {
    // Closer than wanted: the camera comes in at once; only the way out is
    // held and sprung.
    c->follow_hold = kCamFollowHold;
    c->follow_velocity = 0.0f;
    c->follow_distance = wanted;
  }
  const bool lead = (c->flags & kCamLeadEnabled) != 0;
  if (lead && (c->flags & kCamLeadActive) != 0) {
    angle_spring(&c->lead_yaw, &c->lead_yaw_velocity, yaw.current, kCamTuning.lead_stiffness);
    // The lagging yaw is held within 10 degrees of the real one, however fast that turns.
    c->lead_yaw = wrap(yaw.current + clampf(wrap(c->lead_yaw - yaw.current), -kLeadRange, kLeadRange));
  } else {
    c->lead_yaw = yaw.current;
    c->lead_yaw_velocity = 0.0f;
  }

  // 4. Input rates.
  const f32 yaw_input = c->yaw_stick * c->yaw_sensitivity * kYawRate;
  const f32 pitch_input = (c->flags & kCamPitchInput) != 0 ? c->pitch_stick * c->pitch_sensitivity * kPitchRate : 0.0f;
  c->yaw_input_sq = yaw_input * yaw_input;
  c->pitch_input_sq = pitch_input * pitch_input;
  // With lead enabled the camera aims at the orbit point, and a yaw factor of 0 switches off the
  // turn that step 5 derives from the target's motion.
  if (lead) {
    c->aim_blend.target = 1.0f;
    c->yaw_factor = 0.0f;
  }

  // 5. Auto-follow.
  const Vec4 camera_pos = translation(c->out);
  // Brought into the level frame, where x and z are the plane that yaw turns in. view_dir points
  // from the camera to the target and side_dir lies across it.
  const Vec4 motion_l = unrotate(level, c->motion);
  const f32 cy = std::cos(yaw.current), sy = std::sin(yaw.current);
  const Vec4 view_dir = v3(-cy, 0.0f, -sy);
  const Vec4 side_dir = v3(sy, 0.0f, -cy);
  const f32 moved2 = motion_l.x * motion_l.x + motion_l.z * motion_l.z;
  if (moved2 > 1e-10f && yaw.mode == kCamMotionStep) {
    // The angle the target moved through, seen from the camera.
    const f32 ahead = c->approach[kCamDistance].current + dot(motion_l, view_dir);
    // This turn would keep the camera where it is while the target moves. At distance 4, a
    // sideways move of 0.4 gives about 0.1 radians.
    const f32 motion_angle = std::atan2(dot(motion_l, side_dir), ahead);
    spring(&c->lead_angle, &c->lead_angle_velocity, motion_angle, kCamTuning.lead_stiffness);
    const f32 y0 = yaw.current;
    if (((c->flags & kCamAutoFollow) != 0 && (c->flags & kCamInputActive) == 0 && !lead) ||
        (c->flags & kCamGetBehind) != 0) {
      angle_spring(&yaw.current, &c->follow_yaw_velocity, heading, kCamTuning.lead_stiffness);
    } else {
      const f32 l = c->lead_angle;
      f32 u = 0.0f;
      // The lagging angle counts only when it has the same sign as the motion, and never beyond
      // it; otherwise u is 0.
      if ((l >= 0.0f) == (motion_angle >= 0.0f)) u = std::fabs(l) < std::fabs(motion_angle) ? l : motion_angle;
      // lead_factor chooses between the full turn (0) and the lagging one (1). With an angle of
      // 0.10, u = 0.04 and a factor of 0.5, the yaw turns by 0.07.
      yaw.current = wrap(yaw.current + (motion_angle + (u - motion_angle) * c->lead_factor) * c->yaw_factor);
    }
    c->frame_yaw_change += wrap(yaw.current - y0);
  }
  // Comes after the auto-follow test, so movement frees auto-follow on the next frame but
  // keep-in-view already on this one.
  if (length(c->motion) > 0.01f) c->flags &= ~kCamInputActive;
  if (pitch.mode == kCamMotionStep) {
    // The elevation change of the target's vertical motion, towards the
    // default pitch only.
    const f32 to_default = c->default_pitch - pitch.current;
    f32 change = -std::atan2(dot(c->motion, up), std::fmax(c->follow_distance, kMinWanted));
    // Allows only the span from no change to the default pitch. With 0.05 to go, a change of 0.08
    // becomes 0.05 and one of -0.03 becomes 0.
    change = clampf(change, std::fmin(0.0f, to_default), std::fmax(0.0f, to_default));
    if (c->follow_distance < 1.5f * c->near_threshold) {
      f32 p = pitch.current;
      spring(&p, &c->pitch_return_velocity, c->default_pitch, kCamTuning.lead_stiffness);
      const f32 back = p - pitch.current;
      // Close to the target the gentler of the two changes wins, as the same height there means a
      // much larger angle.
      if (std::fabs(back) < std::fabs(change)) change = back;
    }
    pitch.current += change;
    c->frame_pitch_change += change;
  }

  // 6. Keep in view.
  if ((c->flags & kCamKeepInView) != 0 && (c->flags & kCamInputActive) == 0) {
    // u below is the direction from the camera to the target and g the one the yaw faces. The
    // camera place is last frame's, since this frame's is not known until step 13.
    const Vec4 rel = unrotate(level, sub(c->followed, camera_pos));
    const f32 x = rel.x, y = rel.z;
    const f32 d2 = x * x + y * y;
    if (d2 > 0.0001f) {
      const f32 d = std::sqrt(d2);
      const f32 u = std::atan2(y, x);
      const f32 g = wrap(yaw.current - kPi);
      f32 goal = u;
      bool act = true;
      const f32 radius = c->keep_radius;
      if (d > radius) {
        // Half the angle that a circle of keep_radius around the target covers, seen from the
        // camera. Inside the circle there is no such angle, and the goal stays straight at the
        // target.
        const f32 a = std::asin(clampf(radius / d, -1.0f, 1.0f));
        const f32 w = clampf(2.0f * std::atan(std::tan(c->fov * 0.5f) * c->aspect) + c->keep_margin, 0.0f, kPi);
        if (w >= a) {
          const f32 half = w - a;
          const f32 off = wrap(g - u);
          if (std::fabs(off) <= half) {
            act = false;
          } else {
            // Turns only as far as the edge of the allowed range. With u = 0, half = 0.8 and g =
            // 1.0 the goal is 0.8, a difference of -0.2.
            goal = off > 0.0f ? u + half : u - half;
          }
        }
      }
      if (act) {
        f32 turn = clampf(0.6f * wrap(goal - g), -kKeepTurnLimit, kKeepTurnLimit);
        const Vec4 flat = unrotate(level, sub(camera_pos, add(c->followed, scale(up, kLookAbove))));
        const f32 near_d = std::sqrt(flat.x * flat.x + flat.z * flat.z);
        // Fades the turn as the camera comes near the look-at point: full at the radius, none at
        // 0.01. The lower bound on radius keeps the divisor above zero.
        if (radius >= 0.0101f && near_d < radius) turn *= (near_d - 0.01f) / (radius - 0.01f);
        yaw.current = wrap(yaw.current + turn);
        c->frame_yaw_change += turn;
      }
    }
  }

  // 7. Pitch velocity: a reversal keeps the speed; the limits stop it
  // unless it points back.
  if (pitch.mode == kCamMotionStep) {
    f32& v = c->pitch_velocity;
    if (pitch_input != 0.0f) {
      // Input -0.002 against a velocity of 0.02 gives -0.022, so the camera turns round at once
      // without first slowing down.
      v = pitch_input * v >= 0.0f ? pitch_input + v : pitch_input - v;
      const f32 limit = kPitchLimit * c->pitch_stick * c->pitch_stick;
      v = clampf(v, -limit, limit);
    } else {
      v = toward(v, 0.0f, kPitchRate);
    }
    const f32 next = pitch.current + v;
    // A step that would cross the limit is dropped whole, not shortened: at 1.30 with a velocity
    // of 0.02 the pitch stays at 1.30.
    if ((next > kPitchHigh && v > 0.0f) || (next < kPitchLow && v < 0.0f)) v = 0.0f;
    pitch.current += v;
    c->frame_pitch_change += v;
  } else {
    c->pitch_velocity = 0.0f;
  }

  // 8. Yaw velocity.
  if (yaw.mode == kCamMotionStep) {
    f32& v = c->yaw_velocity;
    if (yaw_input != 0.0f) {
      v = yaw_input * v >= 0.0f ? yaw_input + v : yaw_input - v;
      const f32 limit = kYawLimit * c->yaw_stick * c->yaw_stick;
      v = clampf(v, -limit, limit);
      // Steps 5 and 6 have already run, so this holds them back from the next frame on, until the
      // target moves again.
      c->flags |= kCamInputActive;
    } else {
      v = toward(v, 0.0f, kYawRate);
    }
    if (std::fabs(v) >= kSettle) {
      yaw.current = wrap(yaw.current + v);
      if (lead) c->lead_yaw = wrap(c->lead_yaw + v);
      c->frame_yaw_change = wrap(c->frame_yaw_change + v);
    }
  } else {
    c->yaw_velocity = 0.0f;
  }

  // 9. Orbit: this frame's entry. As the vertical terms stand the height
  // factor is 1 (r·d = 1); the division is guarded at r = near threshold.
  const f32 r = c->follow_distance;
  f32 factor = 1.0f;
  if (r > 0.0f) {
    const f32 d = 1.0f / r;
    const f32 den = 1.0f - c->near_threshold * d;
    if (std::fabs(den) > 1e-6f) factor = clampf((r * d - c->near_threshold * d) / den, 0.0f, 1.0f);
  }
  const f32 vertical = std::atan2((c->approach[kCamHeight].current - kLookAbove) * factor,
                                  c->approach[kCamDistance].current) +
                       c->elevation_bias;
  CamPathEntry entry;
  entry.orientation = level_q;
  // The look level over the look-height target raises the look-at point
  // (0.3 with the defaults).
  entry.look_at = add(c->followed, scale(up, c->look_level - c->approach[kCamLookHeight].target));
  entry.yaw = yaw.current;
  // The height becomes an angle taken off the pitch. With no bias, height 2.3 and distance 2 give
  // 45 degrees, so pitch 0 is stored as -45 degrees and the camera sits above the target.
  entry.pitch = clampf(pitch.current - vertical, -kEntryPitchLimit, kEntryPitchLimit);
  entry.distance = c->follow_distance;
  // Starts afresh with one entry and sets the trail and both smoothers on it at rest, so nothing
  // drifts over from the old place.
  if ((c->flags & kCamPathReset) != 0) {
    c->cursor = 0;
    c->count = 0;
    c->stretch_ready = 0;
    ref_cam_path_push(c, entry);
    c->trail = entry;
    c->trail_position = ref_cam_entry_position(entry);
    c->advance_velocity = 0.0f;
    for (CamOrbitSmoother& o : c->orbit) {
      o.orientation = entry.orientation;
      o.point = entry.look_at;
      o.point_velocity = v3(0.0f, 0.0f, 0.0f);
      o.yaw = CamSpring{entry.yaw, entry.yaw, 0.0f};
      o.pitch = CamSpring{entry.pitch, entry.pitch, 0.0f};
      o.distance = CamSpring{entry.distance, entry.distance, 0.0f};
    }
    c->flags &= ~kCamPathReset;
  } else {
    ref_cam_path_push(c, entry);
    ref_cam_path_smooth(c);
  }

  // 10. Trail.
  ref_cam_trail_advance(c, wanted);

  // 11 and 12. The orbit smoothers; the second places the camera.
  const bool snap = (c->flags & kCamSnap) != 0;
  for (u32 k = 0; k < 2; ++k) {
    CamOrbitSmoother& o = c->orbit[k];
    o.orientation = c->trail.orientation;
    if (k == 1) {
      // Adds the trail's own movement first, so the springs below only have to close the remaining
      // gap and lag less than the first smoother's.
      o.point = add(o.point, c->trail_point_change);
      o.yaw.value = wrap(o.yaw.value + c->trail_yaw_change);
      o.pitch.value = clampf(o.pitch.value + c->trail_pitch_change, -kOrbitPitchLimit, kOrbitPitchLimit);
      o.distance.value += c->trail_distance_change;
    }
    point_spring(&o.point, &o.point_velocity, c->trail.look_at, kCamTuning.orbit_point);
    o.yaw.target = c->trail.yaw;
    o.pitch.target = c->trail.pitch;
    o.distance.target = c->trail.distance;
    // The point has no snap of its own; a re-centre also resets the path, which already put the
    // point on the new entry.
    if (snap) {
      o.yaw = CamSpring{o.yaw.target, o.yaw.target, 0.0f};
      o.pitch = CamSpring{o.pitch.target, o.pitch.target, 0.0f};
      o.distance = CamSpring{o.distance.target, o.distance.target, 0.0f};
    } else {
      angle_spring(&o.yaw.value, &o.yaw.velocity, o.yaw.target, kCamTuning.orbit_yaw);
      spring(&o.pitch, kCamTuning.orbit_pitch);
      spring(&o.distance, kCamTuning.orbit_distance);
    }
  }

  // 13. Camera position.
  const CamOrbitSmoother& placed = c->orbit[1];
  const Vec4 position = orbit_position(placed.orientation, placed.point, placed.yaw.value, placed.pitch.value,
                                       placed.distance.value);
  // Replaces the place only. The rotation stays last frame's for now, because the side and depth
  // offsets below are measured along its axes.
  c->out = with_translation(c->out, position);

  // 14. Camera orientation.
  spring(&c->look_height, kCamTuning.look_height_stiffness);
  spring(&c->side_offset, c->side_offset.target != 0.0f ? kCamTuning.side_stiffness : kCamTuning.side_rest_stiffness);
  spring(&c->depth_offset, kCamTuning.side_stiffness);
  spring(&c->aim_blend, kCamTuning.lead_stiffness);
  point_spring(&c->aim_point, &c->aim_velocity, add(c->followed, scale(up, kLookAbove)), kCamTuning.aim_point_stiffness);
  const Mat34& m = c->pose;
  Vec4 b = unrotate(m, sub(placed.point, position));
  // b runs from the camera to the orbit point in the pose's own frame. Raising it by the look
  // height over 0.3 tilts the view without moving the camera.
  b.y += c->look_height.value - kLookAbove;
  const f32 bl = length(b);
  // A camera practically on the point has no usable direction, so it looks level.
  const f32 elevation = bl > 0.001f ? -std::asin(clampf(b.y / bl, -1.0f, 1.0f)) : 0.0f;
  // aim_blend moves the aim from the smoothed point over the target (0) to the orbit point (1).
  // Only the heading comes from this vector; the elevation was taken from b.
  const Vec4 aim = sub(add(add(add(c->aim_point, scale(sub(placed.point, c->aim_point), c->aim_blend.value)),
                               scale(column(c->out, 0), 0.25f * c->side_offset.value)),
                           scale(column(c->out, 2), 0.25f * c->depth_offset.value)),
                       position);
  const Vec4 n = unrotate(m, aim);
  // An aim along the pose's +z gives 0 and one along +x gives a quarter turn.
  const f32 h = wrap(-kHalfPi - std::atan2(-n.z, -n.x));
  const Mat34 local = math_mat34_rotation_yx(Vec4{std::sin(elevation), std::sin(h), 0.0f, 0.0f},
                                             Vec4{std::cos(elevation), std::cos(h), 1.0f, 1.0f});
  Vec4 forward = rotate(m, column(local, 2));
  const f32 fl = length(forward);
  // Without a usable direction the rotation of the last frame is kept and only the place changes.
  if (fl > 0.0f) {
    forward = scale(forward, 1.0f / fl);
    c->out = with_translation(math_mat34_look_along(forward, column(m, 1)), position);
  }

  // 15. Requests hold for one frame.
  c->snapped = snap ? 1 : 0;
  // Must come after the last use of the requests, as it clears the snap flag and the sticks.
  ref_cam_controller_reset(c);

  const f32 s = c->world_scale;
  *out = with_translation(c->out, scale(position, s));
  *fov = c->fov;
  // Kept in scaled units as handed to the caller, unlike c->out.
  c->previous = *out;
}

}  // namespace cam_reference
