// The scene camera, its providers and the follow-and-orbit controller.
#include "engine/anim/camera.h"

#include <cmath>
#include <cstring>

#include "engine/core/math/curves.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/elem_lanes.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/state.h"
#include "engine/render/render.h"

const CamTuning kCamTuning = {
    5.0f,       // default horizontal distance
    1.14f,      // default height
    0.4f,       // look-height default
    5.128314f,  // trail step scale
    0.025f,     // follow distance
    0.133333f,  // lead, auto-follow, pitch return, aim blend
    0.833333f,  // orbit point
    0.583333f,  // orbit yaw
    1.0f,       // orbit pitch
    0.5f,       // orbit distance
    0.25f,      // look height
    0.083333f,  // side and depth offsets
    0.016667f,  // side offset at rest
    0.666667f,  // aim point
};

namespace {

constexpr f32 kPi = 3.14159265f;
constexpr f32 kHalfPi = 1.57079633f;
constexpr f32 kLookAbove = 0.3f;  // the look-at point over the followed position
constexpr f32 kSettle = 1.0f / 1024.0f;
constexpr f32 kYawRate = 0.013962636f;     // 0.8 degrees per frame
constexpr f32 kPitchRate = 0.003490659f;   // 0.2 degrees per frame
constexpr f32 kYawLimit = 0.08726647f;     // 5 degrees per frame at full stick
constexpr f32 kPitchLimit = 0.03926991f;   // 2.25 degrees per frame at full stick
constexpr f32 kPitchLow = -0.87266463f;    // -50 degrees
constexpr f32 kPitchHigh = 1.3089969f;     // 75 degrees
constexpr f32 kLeadRange = 0.17453292f;    // 10 degrees
constexpr f32 kHeadingRecentre = 2.0943952f;  // 120 degrees
constexpr f32 kEntryPitchLimit = 1.4922565f;
constexpr f32 kOrbitPitchLimit = 1.5207964f;
constexpr f32 kKeepTurnLimit = 0.122173056f;  // 7 degrees
constexpr f32 kRendererFov = 0.80285144f;
constexpr f32 kEyeStiffness = 1.0f / 12.0f;
constexpr f32 kMinWanted = 1e-3f;

Vec4 v3(f32 x, f32 y, f32 z) { return Vec4{x, y, z, 0.0f}; }
Vec4 add(Vec4 a, Vec4 b) { return v3(a.x + b.x, a.y + b.y, a.z + b.z); }
Vec4 sub(Vec4 a, Vec4 b) { return v3(a.x - b.x, a.y - b.y, a.z - b.z); }
Vec4 scale(Vec4 a, f32 s) { return v3(a.x * s, a.y * s, a.z * s); }
f32 dot(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
f32 length(Vec4 a) { return std::sqrt(dot(a, a)); }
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
  return add(add(scale(v3(m.r[0].x, m.r[0].y, m.r[0].z), v.x), scale(v3(m.r[1].x, m.r[1].y, m.r[1].z), v.y)),
             scale(v3(m.r[2].x, m.r[2].y, m.r[2].z), v.z));
}
f32 clampf(f32 x, f32 lo, f32 hi) { return x < lo ? lo : (x > hi ? hi : x); }
// The angle wrapped into [-pi, pi]: the same operations as
// math_wrap_angle, with the round-to-nearest-even done in line (adding and
// taking away 2^23 rounds any smaller magnitude to a whole number, ties to
// even) rather than through a library call; the path smoothing and every
// trail blend step wrap angles, so this sits on the update's hot path.
constexpr f32 kWholeFloats = 8388608.0f;  // 2^23: every float this large is whole
constexpr f32 kOverTwoPi = 0.159154937f;
constexpr f32 kTwoPi = 6.28318548f;
f32 round_even(f32 v) {
  const f32 a = std::fabs(v);
  if (!(a < kWholeFloats)) return v;  // whole already, or not a number
  return std::copysign((a + kWholeFloats) - kWholeFloats, v);
}
f32 wrap(f32 a) { return a - round_even(a * kOverTwoPi) * kTwoPi; }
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
  const f32 goal = *value + wrap(target - *value);
  spring(value, velocity, goal, w);
  *value = wrap(*value);
}
// A point spring that settles on its target once within 1/1024.
void point_spring(Vec4* p, Vec4* v, Vec4 target, f32 w) {
  math_spring_step(&p->x, &v->x, p->x, v->x, target.x, w, 1.0f);
  math_spring_step(&p->y, &v->y, p->y, v->y, target.y, w, 1.0f);
  math_spring_step(&p->z, &v->z, p->z, v->z, target.z, w, 1.0f);
  if (length(sub(*p, target)) <= kSettle) {
    *p = v3(target.x, target.y, target.z);
    *v = v3(0.0f, 0.0f, 0.0f);
  }
}

Quat level_quat(const Mat34& pose) {
  Vec4 up = column(pose, 1);
  const f32 l = length(up);
  if (!(l > 0.0f)) return Quat{0.0f, 0.0f, 0.0f, 1.0f};
  up = scale(up, 1.0f / l);
  // From (0, 1, 0) to up: (a × b, 1 + a·b), normalised; turned over, a half
  // turn about x.
  Quat q{up.z, 0.0f, -up.x, 1.0f + up.y};
  const f32 n = std::sqrt(q.x * q.x + q.z * q.z + q.w * q.w);
  if (n < 1e-6f) return Quat{1.0f, 0.0f, 0.0f, 0.0f};
  return Quat{q.x / n, 0.0f, q.z / n, q.w / n};
}

Quat normalised(Quat q) {
  const f32 n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return n > 0.0f ? Quat{q.x / n, q.y / n, q.z / n, q.w / n} : Quat{0.0f, 0.0f, 0.0f, 1.0f};
}

Vec4 orbit_position(Quat q, Vec4 point, f32 yaw, f32 pitch, f32 distance) {
  Vec4 sines, cosines;
  math_sincos4(Vec4{yaw, pitch, 0.0f, 0.0f}, &sines, &cosines);
  const f32 cp = cosines.y, sp = sines.y;
  const Vec4 o = v3(distance * cp * cosines.x, -distance * sp, distance * cp * sines.x);
  return add(point, rotate(math_quat_to_mat34(q), o));
}

f32 wanted_distance(const CameraController* c) {
  const f32 d = c->approach[kCamDistance].current;
  const f32 h = c->approach[kCamHeight].current - kLookAbove;
  return std::sqrt(d * d + h * h);
}

CamPathEntry& path_at(CameraController* c, u32 i) { return c->path[(c->cursor + i) % kCamPathEntries]; }

// ---- The controller as a provider ------------------------------------------------------------

void controller_set_pose(CameraProvider* self, const Mat34& pose, f32 fov) {
  cam_controller_set_pose(reinterpret_cast<CameraController*>(self), pose, fov);
}

void controller_get_view(CameraProvider* self, Mat34* matrix, f32* fov, u8* snap, Mat34* previous) {
  CameraController* c = reinterpret_cast<CameraController*>(self);
  *previous = c->previous;
  cam_controller_update(c, matrix, fov);
  *snap = c->snapped;
}

const CameraProviderOps kControllerOps = {cam_provider_destroy, controller_set_pose,     cam_provider_notify,
                                          cam_provider_activate, cam_provider_set_pose_again, controller_get_view};

void fixed_get_view(CameraProvider* self, Mat34* matrix, f32* fov, u8* snap, Mat34* previous) {
  const FixedViewProvider* p = reinterpret_cast<const FixedViewProvider*>(self);
  *matrix = p->matrix;
  *fov = p->fov;
  *snap = 1;
  *previous = p->previous;
}

void fixed_set_pose(CameraProvider*, const Mat34&, f32) {}

const CameraProviderOps kFixedViewOps = {cam_provider_destroy,  fixed_set_pose,             cam_provider_notify,
                                         cam_provider_activate, cam_provider_set_pose_again, fixed_get_view};

void rebuild_view(CameraRecord* c) { c->view = cam_view_matrix(c->world, c->eye_offset, math_mat34_identity()); }

}  // namespace

// ---- Providers --------------------------------------------------------------------------------

void cam_provider_destroy(CameraProvider* self, bool) {
  if (self->camera != nullptr && self->camera->provider == self) self->camera->provider = nullptr;
  self->camera = nullptr;
}

void cam_provider_notify(CameraProvider*) {}

void cam_provider_activate(CameraProvider* self) {
  if (self->ops->notify != nullptr) self->ops->notify(self);
}

void cam_provider_set_pose_again(CameraProvider* self, const Mat34& pose, f32 fov) {
  if (self->ops->set_pose != nullptr) self->ops->set_pose(self, pose, fov);
}

void cam_fixed_view_init(FixedViewProvider* p, const Mat34& matrix, f32 fov) {
  p->base.ops = &kFixedViewOps;
  p->base.camera = nullptr;
  p->matrix = matrix;
  p->previous = matrix;
  p->fov = fov;
}

// ---- The scene camera ------------------------------------------------------------------------

Mat34 cam_view_matrix(const Mat34& world, Vec4 offset, const Mat34& other) {
  const Mat34 eye = math_mat34_translate_local(world, v3(offset.x, offset.y, offset.z));
  return math_mat34_mul(math_mat34_invert_ortho(eye), other);
}

Mat34 cam_matrix_from_euler(Vec4 position, f32 yaw, f32 pitch, f32 roll) {
  const Vec4 s{std::sin(roll), std::sin(pitch), std::sin(yaw), 0.0f};
  const Vec4 c{std::cos(roll), std::cos(pitch), std::cos(yaw), 1.0f};
  return with_translation(math_euler_rotation(s, c), position);
}

void cam_scene_camera_init(CameraRecord* camera, const Mat34& matrix) {
  std::memset(camera, 0, sizeof(*camera));
  camera->world = matrix;
  camera->fov = kSceneCameraFov;
  rebuild_view(camera);
  camera->previous.world = camera->world;
  camera->previous.view = camera->view;
  camera->previous.fov = camera->fov;
}

void cam_scene_camera_reset(CameraRecord* camera) {
  camera->world = math_mat34_identity();
  camera->fov = kSceneCameraFov;
  camera->snap = 0;
  rebuild_view(camera);
  CameraProvider* p = camera->provider;
  if (p != nullptr) cam_attach_controller(camera, p);
}

void cam_attach_controller(CameraRecord* camera, CameraProvider* provider) {
  if (camera->provider != nullptr) {
    CameraProvider* old = camera->provider;
    old->camera = nullptr;
    camera->provider = nullptr;
    if (old->ops->notify != nullptr) old->ops->notify(old);
  }
  for (u32 i = 0; i < camera->listener_count; ++i) {
    CameraProvider* l = camera->listeners[i];
    if (l->ops->notify != nullptr) l->ops->notify(l);
  }
  camera->listener_count = 0;
  if (provider == nullptr) return;
  if (provider->camera != nullptr && provider->camera->provider == provider) provider->camera->provider = nullptr;
  if (provider->ops->set_pose != nullptr) provider->ops->set_pose(provider, camera->world, camera->fov);
  provider->camera = camera;
  camera->provider = provider;
}

bool cam_add_listener(CameraRecord* camera, CameraProvider* listener) {
  if (camera->listener_count >= kCameraListeners) return false;
  camera->listeners[camera->listener_count++] = listener;
  return true;
}

void cam_set_override(CameraRecord* camera, CameraOverrideFn fn, void* user) {
  camera->override_fn = fn;
  camera->override_user = user;
}

void cam_scene_camera_pull(CameraRecord* camera) {
  CameraProvider* p = camera->provider;
  if (p == nullptr || p->ops->get_view == nullptr) return;
  Mat34 m = camera->world;
  Mat34 previous = camera->previous.world;
  f32 fov = camera->fov;
  u8 snap = 0;
  p->ops->get_view(p, &m, &fov, &snap, &previous);
  if (camera->override_fn != nullptr) {
    const CameraOverrideFn fn = camera->override_fn;
    camera->override_fn = nullptr;
    fn(camera->override_user, &m, &fov, &snap);
  }
  camera->world = m;
  camera->fov = fov;
  camera->snap = snap;
  camera->previous.world = previous;
  camera->previous.view = cam_view_matrix(previous, camera->eye_offset, math_mat34_identity());
  rebuild_view(camera);
}

void cam_set_world(CameraRecord* camera, const Mat34& matrix, bool snap, const Mat34& previous) {
  camera->world = matrix;
  camera->snap = snap ? 1 : 0;
  camera->previous.world = previous;
  camera->previous.view = cam_view_matrix(previous, camera->eye_offset, math_mat34_identity());
  rebuild_view(camera);
}

void cam_set_view(CameraRecord* camera, const Mat34& matrix, bool snap) {
  const Mat34 previous = snap ? matrix : camera->world;
  cam_set_world(camera, matrix, snap, previous);
}

void cam_set_position(CameraRecord* camera, Vec4 offset) {
  camera->eye_offset = v3(offset.x, offset.y, offset.z);
  camera->eye_velocity = 0.0f;
  rebuild_view(camera);
  camera->previous.world = camera->world;
  camera->previous.view = camera->view;
  camera->previous.fov = camera->fov;
}

void cam_frame_begin(CameraRecord* camera) {
  rend_camera_set_view(math_mat34_identity(), kRendererFov);
  camera->previous.world = camera->world;
  camera->previous.view = camera->view;
  camera->previous.fov = camera->fov;
  const f32 l = length(camera->eye_offset);
  if (l > 0.0f) {
    f32 next = l;
    spring(&next, &camera->eye_velocity, 0.0f, kEyeStiffness);
    if (std::fabs(next) <= kSettle) {
      camera->eye_offset = v3(0.0f, 0.0f, 0.0f);
      camera->eye_velocity = 0.0f;
    } else {
      camera->eye_offset = scale(camera->eye_offset, next / l);
    }
  } else {
    camera->eye_velocity = 0.0f;
  }
  rebuild_view(camera);
  if (camera->default_provider != nullptr && camera->provider != camera->default_provider) {
    cam_attach_controller(camera, camera->default_provider);
  }
}

void cam_camera_to_renderer(RenderCamera* target, const CameraRecord& camera) {
  if (!camera.snap) gfx_camera_save_applied(target);
  target->kind = kCameraPerspective;
  target->camera = camera.world;
  const f32 aspect = gfx_backbuffer_aspect().x;
  target->params = ProjectionParams{camera.fov,
                                    aspect,
                                    target->params.near_distance,
                                    target->params.far_distance,
                                    -1.0f,
                                    -1.0f,
                                    1.0f,
                                    1.0f,
                                    1.0f,
                                    0.0f,
                                    0.0f};
  gfx_camera_update_matrices(target);
  if (camera.snap) gfx_camera_save_applied(target);
}

void cam_controller_frame(void* link) {
  const CameraRendererLink* l = static_cast<const CameraRendererLink*>(link);
  if (l->camera == nullptr) return;
  cam_camera_to_renderer(&g_default_camera, *l->camera);
}

void cam_renderer_link_install(CameraRendererLink* link, CameraRecord* camera) {
  link->frame = cam_controller_frame;
  link->camera = camera;
  *rend_camera_controller_slot() = link;
}

// ---- Path geometry -----------------------------------------------------------------------------

Mat34 cam_pose_level_frame(const Mat34& pose) { return math_quat_to_mat34(level_quat(pose)); }

f32 cam_pose_heading(const Mat34& pose) {
  const Vec4 back = unrotate(cam_pose_level_frame(pose), scale(column(pose, 2), -1.0f));
  if (back.x == 0.0f && back.z == 0.0f) return 0.0f;
  return std::atan2(back.z, back.x);
}

Vec4 cam_entry_position(const CamPathEntry& e) {
  return orbit_position(e.orientation, e.look_at, e.yaw, e.pitch, e.distance);
}

CamPathEntry cam_entry_blend(const CamPathEntry& a, const CamPathEntry& b, f32 t) {
  CamPathEntry o;
  o.orientation = normalised(math_quat_slerp(a.orientation, b.orientation, t));
  o.look_at = add(a.look_at, scale(sub(b.look_at, a.look_at), t));
  o.yaw = wrap(a.yaw + t * wrap(b.yaw - a.yaw));
  o.pitch = a.pitch + t * (b.pitch - a.pitch);
  o.distance = a.distance + t * (b.distance - a.distance);
  return o;
}

namespace {

// The wanted distance's step scale k (see cam_trail_steps).
f32 trail_step_k(f32 r) {
  // A wanted distance near zero would make k unbounded: floor it.
  const f32 wanted = r > kMinWanted ? r : kMinWanted;
  return kCamTuning.trail_step_scale / (0.25f * wanted);
}

u32 trail_steps_k(f32 length_, f32 k) {
  const f32 v = length_ * k;
  // Below the cap floor(v) + 1 is the whole part plus one, without a
  // library call; the cap keeps one stretch from walking forever.
  if (v >= 0.0f && v < static_cast<f32>(kCamMaxTrailSteps - 1)) return static_cast<u32>(v) + 1u;
  const f32 steps = std::floor(v) + 1.0f;
  if (!(steps < static_cast<f32>(kCamMaxTrailSteps))) return kCamMaxTrailSteps;
  return steps < 1.0f ? 1u : static_cast<u32>(steps);
}

}  // namespace

u32 cam_trail_steps(f32 length_, f32 r) { return trail_steps_k(length_, trail_step_k(r)); }

void cam_advance_filter(f32 r, f32 s, f32* filtered, f32* velocity) {
  const Vec4 g = g_spring_coeffs_60hz;
  f32 f = g.x * r + g.y * s;
  f32 v = g.z * r + g.w * s;
  if (f < 0.0f) {
    f = 0.0f;
    v = 0.0f;
  }
  *filtered = f;
  *velocity = v;
}

void cam_path_push(CameraController* c, const CamPathEntry& e) {
  if (c->count == kCamPathEntries) {
    c->cursor = (c->cursor + 1) % kCamPathEntries;
    --c->count;
    c->stretch_ready = 0;
  }
  path_at(c, c->count) = e;
  ++c->count;
}

namespace {

Vec4& position_at(CameraController* c, u32 i) { return c->path_position[(c->cursor + i) % kCamPathEntries]; }

// The stretch from entry i to i + 1 (relative to the cursor) for wanted r.
u32 stretch_steps(CameraController* c, u32 i, f32 r) {
  return cam_trail_steps(length(sub(position_at(c, i + 1), position_at(c, i))), r);
}

// The point of step j of n of the stretch from entry i, and its camera
// place; the ends are the entries themselves.
CamPathEntry stretch_point(CameraController* c, u32 i, u32 j, u32 n, Vec4* position) {
  if (j >= n) {
    *position = position_at(c, i + 1);
    return path_at(c, i + 1);
  }
  if (j == 0) {
    *position = position_at(c, i);
    return path_at(c, i);
  }
  const CamPathEntry e = cam_entry_blend(path_at(c, i), path_at(c, i + 1), static_cast<f32>(j) / static_cast<f32>(n));
  *position = cam_entry_position(e);
  return e;
}

// ---- Four camera places at once ----------------------------------------------------------
//
// Measuring the trail's remaining length needs the camera place of every
// recorded entry and of every blend step between them, a few hundred orbit
// positions (and as many blends) per update with a full ring. They are made
// four at a time, one per SSE lane, by the very operations of
// cam_entry_blend and cam_entry_position in the very order, so each lane
// gives the bits the one-at-a-time functions give; only the sum over the
// places stays one at a time, in path order.

using math_lanes::F4;
using math_lanes::M4;

F4 lanes_of(const f32 (&v)[4]) { return F4{_mm_loadu_ps(v)}; }
void store(F4 a, f32 (&v)[4]) { _mm_storeu_ps(v, a.v); }
F4 splat(f32 x) { return F4::splat(x); }

F4 round_even4(F4 v) {
  const F4 a = math_lanes::vabs(v);
  const F4 r = math_lanes::vor((a + splat(kWholeFloats)) - splat(kWholeFloats), math_lanes::sign_bit(v));
  return math_lanes::select(a < splat(kWholeFloats), r, v);
}
F4 wrap4(F4 a) { return a - round_even4(a * splat(kOverTwoPi)) * splat(kTwoPi); }

// Entries in lanes: orientation, look-at, yaw, pitch, distance.
struct EntryLanes {
  F4 qx, qy, qz, qw;
  F4 px, py, pz;
  F4 yaw, pitch, distance;
};

// orbit_position on four lanes.
void positions4(const EntryLanes& e, F4* x, F4* y, F4* z) {
  F4 sy, cy, sp, cp;
  math_lanes::sincos_l(e.yaw, &sy, &cy);
  math_lanes::sincos_l(e.pitch, &sp, &cp);
  const F4 dcp = e.distance * cp;
  const F4 ox = dcp * cy;
  const F4 oy = (-e.distance) * sp;
  const F4 oz = dcp * sy;
  const F4 one = splat(1.0f), two = splat(2.0f);
  const F4 qx = e.qx, qy = e.qy, qz = e.qz, qw = e.qw;
  const F4 m00 = one - two * (qy * qy + qz * qz), m01 = two * (qx * qy - qw * qz), m02 = two * (qx * qz + qw * qy);
  const F4 m10 = two * (qx * qy + qw * qz), m11 = one - two * (qx * qx + qz * qz), m12 = two * (qy * qz - qw * qx);
  const F4 m20 = two * (qx * qz - qw * qy), m21 = two * (qy * qz + qw * qx), m22 = one - two * (qx * qx + qy * qy);
  *x = e.px + (m00 * ox + m01 * oy + m02 * oz);
  *y = e.py + (m10 * ox + m11 * oy + m12 * oz);
  *z = e.pz + (m20 * ox + m21 * oy + m22 * oz);
}

// Scalar-filled lanes for a batch.
struct EntryFill {
  f32 qx[4], qy[4], qz[4], qw[4];
  f32 px[4], py[4], pz[4];
  f32 yaw[4], pitch[4], distance[4];
  void set(u32 k, const CamPathEntry& e) {
    qx[k] = e.orientation.x;
    qy[k] = e.orientation.y;
    qz[k] = e.orientation.z;
    qw[k] = e.orientation.w;
    px[k] = e.look_at.x;
    py[k] = e.look_at.y;
    pz[k] = e.look_at.z;
    yaw[k] = e.yaw;
    pitch[k] = e.pitch;
    distance[k] = e.distance;
  }
  EntryLanes lanes() const {
    return EntryLanes{lanes_of(qx),  lanes_of(qy),  lanes_of(qz),    lanes_of(qw),      lanes_of(px),
                      lanes_of(py),  lanes_of(pz),  lanes_of(yaw),   lanes_of(pitch),   lanes_of(distance)};
  }
};

// The recorded entries from the cursor on, one array per part, and their
// camera places; padded so that four lanes may be read from any entry.
constexpr u32 kEntryLanes = kCamPathEntries + 8;
struct EntryArrays {
  alignas(16) f32 qx[kEntryLanes];
  alignas(16) f32 qy[kEntryLanes];
  alignas(16) f32 qz[kEntryLanes];
  alignas(16) f32 qw[kEntryLanes];
  alignas(16) f32 px[kEntryLanes];
  alignas(16) f32 py[kEntryLanes];
  alignas(16) f32 pz[kEntryLanes];
  alignas(16) f32 yaw[kEntryLanes];
  alignas(16) f32 pitch[kEntryLanes];
  alignas(16) f32 distance[kEntryLanes];
  alignas(16) f32 x[kEntryLanes];
  alignas(16) f32 y[kEntryLanes];
  alignas(16) f32 z[kEntryLanes];
  u32 cursor;  // of entry 0
  u32 count;

  void set(u32 i, const CamPathEntry& e) {
    qx[i] = e.orientation.x;
    qy[i] = e.orientation.y;
    qz[i] = e.orientation.z;
    qw[i] = e.orientation.w;
    px[i] = e.look_at.x;
    py[i] = e.look_at.y;
    pz[i] = e.look_at.z;
    yaw[i] = e.yaw;
    pitch[i] = e.pitch;
    distance[i] = e.distance;
  }
  // Entries i to i + 3.
  EntryLanes lanes(u32 i) const {
    return EntryLanes{F4{_mm_loadu_ps(qx + i)}, F4{_mm_loadu_ps(qy + i)},    F4{_mm_loadu_ps(qz + i)},
                      F4{_mm_loadu_ps(qw + i)}, F4{_mm_loadu_ps(px + i)},    F4{_mm_loadu_ps(py + i)},
                      F4{_mm_loadu_ps(pz + i)}, F4{_mm_loadu_ps(yaw + i)},   F4{_mm_loadu_ps(pitch + i)},
                      F4{_mm_loadu_ps(distance + i)}};
  }
};

// Every recorded entry into the arrays, and its camera place into the
// arrays and the ring of places.
// Every recorded entry into the arrays.
void gather_entries(const CameraController* c, EntryArrays* a) {
  a->cursor = c->cursor;
  a->count = c->count;
  for (u32 i = 0; i < c->count; ++i) a->set(i, c->path[(c->cursor + i) % kCamPathEntries]);
  CamPathEntry still{};
  still.orientation.w = 1.0f;
  for (u32 i = c->count; i < kEntryLanes; ++i) a->set(i, still);
}

// The ¼-½-¼ pass on the arrays, four entries at a time (each entry's new
// value depends on the old values of its neighbours only), written back to
// the ring and the arrays.
[[gnu::flatten]] void smooth_entries(CameraController* c, EntryArrays* a) {
  if (c->count <= 3) return;
  const u32 last = c->count - 1;  // entries 2 .. last - 1 are smoothed
  alignas(16) f32 px[kEntryLanes], py[kEntryLanes], pz[kEntryLanes];
  alignas(16) f32 yaw[kEntryLanes], pitch[kEntryLanes], distance[kEntryLanes];
  const F4 quarter = splat(0.25f), half = splat(0.5f);
  for (u32 i = 2; i < last; i += 4) {
    const auto at = [](const f32* v, u32 k) { return F4{_mm_loadu_ps(v + k)}; };
    const auto three = [&](const f32* v, u32 k) {
      return (at(v, k - 1) * quarter + at(v, k) * half) + at(v, k + 1) * quarter;
    };
    _mm_storeu_ps(px + i, three(a->px, i).v);
    _mm_storeu_ps(py + i, three(a->py, i).v);
    _mm_storeu_ps(pz + i, three(a->pz, i).v);
    _mm_storeu_ps(pitch + i, three(a->pitch, i).v);
    _mm_storeu_ps(distance + i, three(a->distance, i).v);
    const F4 own = at(a->yaw, i);
    const F4 y = wrap4(own + quarter * wrap4(at(a->yaw, i - 1) - own) + quarter * wrap4(at(a->yaw, i + 1) - own));
    _mm_storeu_ps(yaw + i, y.v);
  }
  for (u32 i = 2; i < last; ++i) {
    CamPathEntry& e = path_at(c, i);
    e.look_at = v3(px[i], py[i], pz[i]);
    e.yaw = yaw[i];
    e.pitch = pitch[i];
    e.distance = distance[i];
    a->px[i] = px[i];
    a->py[i] = py[i];
    a->pz[i] = pz[i];
    a->yaw[i] = yaw[i];
    a->pitch[i] = pitch[i];
    a->distance[i] = distance[i];
  }
}

// Every entry's camera place from the arrays, into the arrays and the ring
// of places.
[[gnu::flatten]] void entry_positions(CameraController* c, EntryArrays* a) {
  for (u32 i = 0; i < c->count; i += 4) {
    F4 x, y, z;
    positions4(a->lanes(i), &x, &y, &z);
    _mm_storeu_ps(a->x + i, x.v);
    _mm_storeu_ps(a->y + i, y.v);
    _mm_storeu_ps(a->z + i, z.v);
  }
  for (u32 i = 0; i < c->count; ++i) position_at(c, i) = v3(a->x[i], a->y[i], a->z[i]);
}

// Blend steps waiting for their lanes: the two entries, the fraction and
// where the place goes.
struct BlendBatch {
  EntryFill a, b;
  f32 t[4];
  Vec4* out[4];
  u32 n = 0;
};

// cam_entry_blend then cam_entry_position, on the batch's lanes.
void blend_positions(BlendBatch* batch) {
  if (batch->n == 0) return;
  for (u32 k = batch->n; k < 4; ++k) {  // idle lanes blend a still entry
    batch->a.set(k, CamPathEntry{});
    batch->b.set(k, CamPathEntry{});
    batch->a.qw[k] = batch->b.qw[k] = 1.0f;
    batch->t[k] = 0.0f;
  }
  const EntryLanes a = batch->a.lanes();
  const EntryLanes b0 = batch->b.lanes();
  const F4 t = lanes_of(batch->t);
  // math_quat_slerp: the shorter arc, then sines unless nearly parallel.
  F4 h = a.qx * b0.qx + a.qy * b0.qy + a.qz * b0.qz + a.qw * b0.qw;
  const M4 flip = h < splat(0.0f);
  const F4 flip_sign = math_lanes::sign_mask(flip);
  const F4 bx = math_lanes::vxor(b0.qx, flip_sign), by = math_lanes::vxor(b0.qy, flip_sign);
  const F4 bz = math_lanes::vxor(b0.qz, flip_sign), bw = math_lanes::vxor(b0.qw, flip_sign);
  h = math_lanes::vxor(h, flip_sign);
  const M4 curved = h < splat(0.99902344f);
  F4 wa = splat(1.0f) - t;
  F4 wb = t;
  if (_mm_movemask_ps(curved.v) != 0) {
    const F4 theta = math_lanes::acos_l(h);
    F4 s1, s2, s3, unused;
    math_lanes::sincos_l((splat(1.0f) - t) * theta, &s1, &unused);
    math_lanes::sincos_l(t * theta, &s2, &unused);
    math_lanes::sincos_l(theta, &s3, &unused);
    wa = math_lanes::select(curved, s1 / s3, wa);
    wb = math_lanes::select(curved, s2 / s3, wb);
  }
  F4 qx = a.qx * wa + bx * wb, qy = a.qy * wa + by * wb, qz = a.qz * wa + bz * wb, qw = a.qw * wa + bw * wb;
  // normalised()
  const F4 len = math_lanes::vsqrt(qx * qx + qy * qy + qz * qz + qw * qw);
  const M4 some = len > splat(0.0f);
  qx = math_lanes::select(some, qx / len, splat(0.0f));
  qy = math_lanes::select(some, qy / len, splat(0.0f));
  qz = math_lanes::select(some, qz / len, splat(0.0f));
  qw = math_lanes::select(some, qw / len, splat(1.0f));
  EntryLanes e;
  e.qx = qx;
  e.qy = qy;
  e.qz = qz;
  e.qw = qw;
  e.px = a.px + (b0.px - a.px) * t;
  e.py = a.py + (b0.py - a.py) * t;
  e.pz = a.pz + (b0.pz - a.pz) * t;
  e.yaw = wrap4(a.yaw + t * wrap4(b0.yaw - a.yaw));
  e.pitch = a.pitch + t * (b0.pitch - a.pitch);
  e.distance = a.distance + t * (b0.distance - a.distance);
  F4 x, y, z;
  positions4(e, &x, &y, &z);
  f32 xs[4], ys[4], zs[4];
  store(x, xs);
  store(y, ys);
  store(z, zs);
  for (u32 k = 0; k < batch->n; ++k) *batch->out[k] = v3(xs[k], ys[k], zs[k]);
  batch->n = 0;
}

// The places measured, kept for the walk that follows: place k and its
// distance from the place before, in walking order. The walk takes the same
// steps in the same order, so it reads them here instead of blending again;
// past the kept ones (a path of very long stretches) it blends as usual.
constexpr u32 kKeptPlaces = 512;
struct KeptPlaces {
  Vec4 place[kKeptPlaces];
  f32 seg[kKeptPlaces];
  u32 n;  // places kept
};

// The camera places along the path in walking order, a run at a time: the
// blend steps' places are filled four at a time, then the run's lengths
// are added one by one.
constexpr u32 kPlaceRun = 64;
struct PlaceRun {
  Vec4 places[kPlaceRun];
  u32 n = 0;
  BlendBatch batch;
  Vec4 last;     // the place before the run
  f32 total = 0.0f;
  KeptPlaces* kept = nullptr;

  void flush() {
    blend_positions(&batch);
    for (u32 k = 0; k < n; ++k) {
      const f32 seg = length(sub(places[k], last));
      total += seg;
      last = places[k];
      if (kept->n < kKeptPlaces) {
        kept->place[kept->n] = last;
        kept->seg[kept->n] = seg;
        ++kept->n;
      }
    }
    n = 0;
  }
  void place(Vec4 p) {
    if (n == kPlaceRun) flush();
    places[n++] = p;
  }
  void blend(const CamPathEntry& a, const CamPathEntry& b, f32 t) {
    if (n == kPlaceRun) flush();
    const u32 k = batch.n;
    batch.a.set(k, a);
    batch.b.set(k, b);
    batch.t[k] = t;
    batch.out[k] = &places[n++];
    if (++batch.n == 4) blend_positions(&batch);
  }
};

// The steps of stretch i, its blend steps queued and its end entry placed.
void stretch_places(CameraController* c, PlaceRun* run, u32 i, u32 from, u32 n) {
  const CamPathEntry& a = path_at(c, i);
  const CamPathEntry& b = path_at(c, i + 1);
  for (u32 j = from; j < n; ++j) run->blend(a, b, static_cast<f32>(j) / static_cast<f32>(n));
  run->place(position_at(c, i + 1));
}

// The places of four neighbouring stretches at once: lane l is stretch
// i0 + l, and the lanes step through j together, so every part of both
// entries loads straight from the arrays and what depends on the stretch
// alone is made once. Each place goes to its slot in walking order.
// Blended entries (orientations not yet normalised) waiting for their
// camera places, four lanes a group, with each lane's slot among the places. The places are made a buffer at a
// time: one short loop of independent groups keeps the processor busy
// where one group at a time would wait on each long chain of operations.
constexpr u32 kNoSlot = ~0u;
constexpr u32 kGroupBuffer = 32;
struct PlaceGroups {
  EntryLanes group[kGroupBuffer];
  u32 slot[kGroupBuffer][4];
  u32 n = 0;
  Vec4* places = nullptr;

  [[gnu::flatten]] void flush() {
    // The blends' orientations normalised (as normalised() does), apart
    // from the rest so that the groups' square roots and divisions overlap.
    for (u32 g = 0; g < n; ++g) {
      EntryLanes& q = group[g];
      const F4 len = math_lanes::vsqrt(q.qx * q.qx + q.qy * q.qy + q.qz * q.qz + q.qw * q.qw);
      const M4 some = len > splat(0.0f);
      q.qx = math_lanes::select(some, q.qx / len, splat(0.0f));
      q.qy = math_lanes::select(some, q.qy / len, splat(0.0f));
      q.qz = math_lanes::select(some, q.qz / len, splat(0.0f));
      q.qw = math_lanes::select(some, q.qw / len, splat(1.0f));
    }
    for (u32 g = 0; g < n; ++g) {
      F4 x, y, z;
      positions4(group[g], &x, &y, &z);
      f32 xs[4], ys[4], zs[4];
      store(x, xs);
      store(y, ys);
      store(z, zs);
      for (u32 l = 0; l < 4; ++l) {
        if (slot[g][l] != kNoSlot) places[slot[g][l]] = v3(xs[l], ys[l], zs[l]);
      }
    }
    n = 0;
  }
  void add(const EntryLanes& e, const u32 (&slots)[4]) {
    if (n == kGroupBuffer) flush();
    group[n] = e;
    for (u32 l = 0; l < 4; ++l) slot[n][l] = slots[l];
    ++n;
  }
};

[[gnu::flatten]] void block_places(const EntryArrays& e, u32 base, u32 i0, u32 lanes_used, const u32* lo,
                                   const u32* hi, const u32* off, PlaceGroups* groups) {
  const EntryLanes a = e.lanes(base + i0);
  const EntryLanes b0 = e.lanes(base + i0 + 1);
  F4 h = a.qx * b0.qx + a.qy * b0.qy + a.qz * b0.qz + a.qw * b0.qw;
  const F4 flip_sign = math_lanes::sign_mask(h < splat(0.0f));
  const F4 bx = math_lanes::vxor(b0.qx, flip_sign), by = math_lanes::vxor(b0.qy, flip_sign);
  const F4 bz = math_lanes::vxor(b0.qz, flip_sign), bw = math_lanes::vxor(b0.qw, flip_sign);
  h = math_lanes::vxor(h, flip_sign);
  const M4 curved = h < splat(0.99902344f);
  const bool any_curved = _mm_movemask_ps(curved.v) != 0;
  F4 theta = splat(0.0f), sin_theta = splat(1.0f);
  if (any_curved) {
    F4 unused;
    theta = math_lanes::acos_l(h);
    math_lanes::sincos_l(theta, &sin_theta, &unused);
  }
  const F4 dx = b0.px - a.px, dy = b0.py - a.py, dz = b0.pz - a.pz;
  const F4 dyaw = wrap4(b0.yaw - a.yaw);
  const F4 dpitch = b0.pitch - a.pitch;
  const F4 ddistance = b0.distance - a.distance;
  i32 hi_lanes[4] = {1, 1, 1, 1};
  u32 j_first = ~0u, j_end = 0;
  for (u32 l = 0; l < lanes_used; ++l) {
    hi_lanes[l] = static_cast<i32>(hi[l]);
    if (lo[l] < hi[l]) {
      j_first = lo[l] < j_first ? lo[l] : j_first;
      j_end = hi[l] > j_end ? hi[l] : j_end;
    }
  }
  // Built in registers: a load over four fresh scalar stores would stall.
  const F4 n = F4{_mm_cvtepi32_ps(_mm_setr_epi32(hi_lanes[0], hi_lanes[1], hi_lanes[2], hi_lanes[3]))};
  for (u32 j = j_first; j < j_end; ++j) {
    const F4 t = F4{_mm_cvtepi32_ps(_mm_set1_epi32(static_cast<i32>(j)))} / n;
    F4 wa = splat(1.0f) - t;
    F4 wb = t;
    if (any_curved) {
      F4 s1, s2, unused;
      math_lanes::sincos_l((splat(1.0f) - t) * theta, &s1, &unused);
      math_lanes::sincos_l(t * theta, &s2, &unused);
      wa = math_lanes::select(curved, s1 / sin_theta, wa);
      wb = math_lanes::select(curved, s2 / sin_theta, wb);
    }
    EntryLanes p;  // the orientation normalised when the group's place is made
    p.qx = a.qx * wa + bx * wb;
    p.qy = a.qy * wa + by * wb;
    p.qz = a.qz * wa + bz * wb;
    p.qw = a.qw * wa + bw * wb;
    p.px = a.px + dx * t;
    p.py = a.py + dy * t;
    p.pz = a.pz + dz * t;
    p.yaw = wrap4(a.yaw + t * dyaw);
    p.pitch = a.pitch + t * dpitch;
    p.distance = a.distance + t * ddistance;
    u32 slots[4] = {kNoSlot, kNoSlot, kNoSlot, kNoSlot};
    for (u32 l = 0; l < lanes_used; ++l) {
      if (j >= lo[l] && j < hi[l]) slots[l] = off[l] + (j - lo[l]);
    }
    groups->add(p, slots);
  }
}

f32 remaining_length(CameraController* c, f32 r, KeptPlaces* kept, const EntryArrays& e) {
  kept->n = 0;
  const u32 base = (c->cursor + kCamPathEntries - e.cursor) % kCamPathEntries;
  const u32 stretches = c->count - 1;
  // Each stretch's steps, from the trail's own for the first; the places
  // of stretch i are its blend steps lo..hi-1 and then its end entry.
  u32 lo[kCamPathEntries + 4], hi[kCamPathEntries + 4], off[kCamPathEntries + 4];
  const f32 k = trail_step_k(r);
  // The arrays start at the cursor the trail had when they were filled.
  const bool in_arrays = e.count == c->count + base;
  lo[0] = c->stretch_step + 1;
  hi[0] = c->stretch_steps;
  for (u32 i = 1; i < stretches; i += 4) {
    f32 lengths[4];
    if (in_arrays) {
      // Four stretch lengths at once, as length(sub(...)) makes each.
      const u32 m = base + i;
      const auto at = [](const f32* v, u32 j) { return F4{_mm_loadu_ps(v + j)}; };
      const F4 dx = at(e.x, m + 1) - at(e.x, m), dy = at(e.y, m + 1) - at(e.y, m), dz = at(e.z, m + 1) - at(e.z, m);
      store(math_lanes::vsqrt(dx * dx + dy * dy + dz * dz), lengths);
    } else {
      for (u32 l = 0; l < 4 && i + l < stretches; ++l) {
        lengths[l] = length(sub(position_at(c, i + l + 1), position_at(c, i + l)));
      }
    }
    for (u32 l = 0; l < 4 && i + l < stretches; ++l) {
      lo[i + l] = 1;
      hi[i + l] = trail_steps_k(lengths[l], k);
    }
  }
  u32 places = 0;
  for (u32 i = 0; i < stretches; ++i) {
    off[i] = places;
    if (lo[i] <= hi[i]) places += hi[i] - lo[i] + 1;
  }
  if (places > kKeptPlaces || !in_arrays) {
    // Too many to keep: measured a run at a time.
    PlaceRun run;
    run.kept = kept;
    run.last = c->trail_position;
    if (c->stretch_step + 1 <= c->stretch_steps) stretch_places(c, &run, 0, c->stretch_step + 1, c->stretch_steps);
    for (u32 i = 1; i < stretches; ++i) stretch_places(c, &run, i, 1, hi[i]);
    run.flush();
    return run.total;
  }
  PlaceGroups groups;
  groups.places = kept->place;
  for (u32 i0 = 0; i0 < stretches; i0 += 4) {
    const u32 used = stretches - i0 < 4 ? stretches - i0 : 4;
    block_places(e, base, i0, used, lo + i0, hi + i0, off + i0, &groups);
    for (u32 l = 0; l < used; ++l) {
      const u32 i = i0 + l;
      if (lo[i] > hi[i]) continue;
      const u32 m = base + i + 1;
      kept->place[off[i] + (hi[i] - lo[i])] = v3(e.x[m], e.y[m], e.z[m]);
    }
  }
  groups.flush();
  f32 total = 0.0f;
  Vec4 last = c->trail_position;
  u32 p = 0;
  for (; p + 4 <= places; p += 4) {
    // Four distances at once, as length(sub(...)) makes each; the sum
    // stays in path order.
    const Vec4* q = kept->place + p;
    __m128 d0 = _mm_sub_ps(_mm_loadu_ps(&q[0].x), _mm_loadu_ps(&last.x));
    __m128 d1 = _mm_sub_ps(_mm_loadu_ps(&q[1].x), _mm_loadu_ps(&q[0].x));
    __m128 d2 = _mm_sub_ps(_mm_loadu_ps(&q[2].x), _mm_loadu_ps(&q[1].x));
    __m128 d3 = _mm_sub_ps(_mm_loadu_ps(&q[3].x), _mm_loadu_ps(&q[2].x));
    _MM_TRANSPOSE4_PS(d0, d1, d2, d3);  // now x, y, z and w of the four
    const F4 dx{d0}, dy{d1}, dz{d2};
    f32 segs[4];
    store(math_lanes::vsqrt(dx * dx + dy * dy + dz * dz), segs);
    for (u32 l = 0; l < 4; ++l) {
      total += segs[l];
      kept->seg[p + l] = segs[l];
    }
    last = q[3];
  }
  for (; p < places; ++p) {
    const f32 seg = length(sub(kept->place[p], last));
    total += seg;
    kept->seg[p] = seg;
    last = kept->place[p];
  }
  kept->n = places;
  return total;
}

void stretch_begin(CameraController* c, f32 r) {
  c->stretch_steps = stretch_steps(c, 0, r);
  c->stretch_step = 0;
  c->stretch_fraction = 0.0f;
  c->trail = path_at(c, 0);
  c->trail_position = position_at(c, 0);
}

// On the newest entry: exactly it; the next frame sets up a new stretch.
void trail_on_newest(CameraController* c) {
  c->trail = path_at(c, 0);
  c->trail_position = position_at(c, 0);
  c->stretch_ready = 0;
}

void walk(CameraController* c, f32 advance, f32 r, const KeptPlaces& kept) {
  // The kept places line up with the steps when the walk starts inside its
  // stretch, as the measure did.
  u32 k = c->stretch_step < c->stretch_steps ? 0 : kKeptPlaces;
  for (;; ++k) {
    const u32 n = c->stretch_steps;
    const u32 j = c->stretch_step + 1;
    const f32 next_fraction = static_cast<f32>(j) / static_cast<f32>(n);
    Vec4 q_position;
    f32 seg;
    if (k < kept.n) {
      // The step's entry is not needed: the walk ends on a blend or an
      // entry of its own, and a new stretch starts from its entry.
      q_position = kept.place[k];
      seg = kept.seg[k];
    } else {
      c->trail = stretch_point(c, 0, j, n, &q_position);
      seg = length(sub(q_position, c->trail_position));
    }
    if (seg > advance) {
      const f32 f = c->stretch_fraction + (advance / seg) * (next_fraction - c->stretch_fraction);
      c->stretch_fraction = f;
      c->trail = cam_entry_blend(path_at(c, 0), path_at(c, 1), f);
      c->trail_position = cam_entry_position(c->trail);
      return;
    }
    advance -= seg;
    c->last_step_length = seg;
    c->stretch_step = j;
    c->stretch_fraction = next_fraction;
    c->trail_position = q_position;
    if (j < n) continue;
    // The entry at the cursor is passed.
    c->cursor = (c->cursor + 1) % kCamPathEntries;
    --c->count;
    if (c->count < 2) {
      trail_on_newest(c);
      return;
    }
    stretch_begin(c, r);
  }
}

// The trail's step, with the entries already in the arrays.
f32 trail_advance(CameraController* c, f32 r, EntryArrays* arrays_) {
  EntryArrays& arrays = *arrays_;
  const CamPathEntry before = c->trail;
  // The entries' camera places, once per step (smoothing and path shifts
  // move them between steps).
  entry_positions(c, &arrays);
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
  if (c->count >= 2) {
    KeptPlaces kept;
    remaining = remaining_length(c, r, &kept, arrays);
    f32 filtered, velocity;
    cam_advance_filter(remaining, c->advance_velocity, &filtered, &velocity);
    c->advance_velocity = velocity;
    const f32 advance = remaining > 0.0f
                            ? std::fmax(0.01f, std::fmin((1.0f + 0.01f * remaining) * (remaining - filtered), remaining))
                            : std::fmax(0.01f, remaining - filtered);
    walk(c, advance, r, kept);
  }
  c->trail_point_change = sub(c->trail.look_at, before.look_at);
  c->trail_yaw_change = wrap(c->trail.yaw - before.yaw);
  c->trail_pitch_change = c->trail.pitch - before.pitch;
  c->trail_distance_change = c->trail.distance - before.distance;
  return remaining;
}

}  // namespace

void cam_path_smooth(CameraController* c) {
  EntryArrays arrays;
  gather_entries(c, &arrays);
  smooth_entries(c, &arrays);
}

f32 cam_trail_advance(CameraController* c, f32 r) {
  EntryArrays arrays;
  gather_entries(c, &arrays);
  return trail_advance(c, r, &arrays);
}

// ---- The controller ------------------------------------------------------------------------------

void cam_controller_init(CameraController* c) {
  std::memset(c, 0, sizeof(*c));
  c->provider.ops = &kControllerOps;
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
  cam_controller_reset(c);
  c->follow_distance = wanted_distance(c);
  c->follow_hold = kCamFollowHold;
}

void cam_controller_reset(CameraController* c) {
  c->yaw_stick = 0.0f;
  c->pitch_stick = 0.0f;
  for (CamApproach& a : c->approach) {
    a.mode = kCamMotionStep;
    a.rate = 1.0f;
  }
  c->approach[kCamDistance].target = kCamTuning.default_distance;
  c->approach[kCamHeight].target = kCamTuning.default_height;
  c->approach[kCamLookHeight].target = kCamTuning.look_height;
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

void cam_controller_recentre(CameraController* c) {
  for (CamApproach& a : c->approach) {
    a.current = a.target;
    a.velocity = 0.0f;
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

void cam_controller_follow(CameraController* c, const Mat34& pose) {
  const f32 s = c->world_scale != 0.0f ? c->world_scale : 1.0f;
  c->pose = with_translation(pose, scale(translation(pose), 1.0f / s));
}

void cam_controller_set_pose(CameraController* c, const Mat34& pose, f32 fov) {
  cam_controller_follow(c, pose);
  c->fov = fov;
  // The smoothing state starts again.
  c->yaw_velocity = c->pitch_velocity = 0.0f;
  c->follow_yaw_velocity = c->pitch_return_velocity = 0.0f;
  c->lead_angle = c->lead_angle_velocity = 0.0f;
  c->advance_velocity = 0.0f;
  c->look_height.velocity = c->side_offset.velocity = c->depth_offset.velocity = c->aim_blend.velocity = 0.0f;
  c->aim_point = add(translation(c->pose), scale(column(cam_pose_level_frame(c->pose), 1), kLookAbove));
  c->aim_velocity = v3(0.0f, 0.0f, 0.0f);
  c->flags |= kCamNewPose;
  cam_controller_reset(c);
  cam_controller_recentre(c);
}

void cam_controller_update(CameraController* c, Mat34* out, f32* fov) {
  const Mat34 level = cam_pose_level_frame(c->pose);
  const Quat level_q = level_quat(c->pose);
  const Vec4 up = column(level, 1);
  CamApproach& yaw = c->approach[kCamYaw];
  CamApproach& pitch = c->approach[kCamPitch];
  c->frame_yaw_change = 0.0f;
  c->frame_pitch_change = 0.0f;

  // 1. Follow: a new pose turns the yaw to its heading at this frame's
  // re-centre; heading-follow swings behind within 120 degrees and
  // re-centres beyond.
  const f32 heading = cam_pose_heading(c->pose);
  if ((c->flags & kCamNewPose) != 0) {
    yaw.target = heading;
    yaw.rate = 1.0f;
    yaw.mode = kCamJump;
    c->flags &= ~kCamNewPose;
  } else if ((c->flags & kCamHeadingFollow) != 0) {
    if (std::fabs(wrap(heading - yaw.current)) < kHeadingRecentre) {
      c->flags |= kCamGetBehind;
    } else {
      yaw.target = heading;
      c->flags |= kCamRecentre;
    }
  }
  bool jump = false;
  for (const CamApproach& a : c->approach) jump = jump || a.mode == kCamJump;
  if ((c->flags & kCamRecentre) != 0 || jump) cam_controller_recentre(c);

  // 2. Target blend.
  const Vec4 before = c->followed;
  c->blend = std::fmin(1.0f, c->blend + c->blend_rate);
  c->followed = add(before, scale(sub(translation(c->pose), before), c->blend));
  c->motion = sub(c->followed, before);
  Vec4 across = sub(c->motion, c->path_shift);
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
        if (i == kCamYaw || i == kCamPitch) break;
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
  if (lead) {
    c->aim_blend.target = 1.0f;
    c->yaw_factor = 0.0f;
  }

  // 5. Auto-follow.
  const Vec4 camera_pos = translation(c->out);
  const Vec4 motion_l = unrotate(level, c->motion);
  const f32 cy = std::cos(yaw.current), sy = std::sin(yaw.current);
  const Vec4 view_dir = v3(-cy, 0.0f, -sy);
  const Vec4 side_dir = v3(sy, 0.0f, -cy);
  const f32 moved2 = motion_l.x * motion_l.x + motion_l.z * motion_l.z;
  if (moved2 > 1e-10f && yaw.mode == kCamMotionStep) {
    // The angle the target moved through, seen from the camera.
    const f32 ahead = c->approach[kCamDistance].current + dot(motion_l, view_dir);
    const f32 motion_angle = std::atan2(dot(motion_l, side_dir), ahead);
    spring(&c->lead_angle, &c->lead_angle_velocity, motion_angle, kCamTuning.lead_stiffness);
    const f32 y0 = yaw.current;
    if (((c->flags & kCamAutoFollow) != 0 && (c->flags & kCamInputActive) == 0 && !lead) ||
        (c->flags & kCamGetBehind) != 0) {
      angle_spring(&yaw.current, &c->follow_yaw_velocity, heading, kCamTuning.lead_stiffness);
    } else {
      const f32 l = c->lead_angle;
      f32 u = 0.0f;
      if ((l >= 0.0f) == (motion_angle >= 0.0f)) u = std::fabs(l) < std::fabs(motion_angle) ? l : motion_angle;
      yaw.current = wrap(yaw.current + (motion_angle + (u - motion_angle) * c->lead_factor) * c->yaw_factor);
    }
    c->frame_yaw_change += wrap(yaw.current - y0);
  }
  if (length(c->motion) > 0.01f) c->flags &= ~kCamInputActive;
  if (pitch.mode == kCamMotionStep) {
    // The elevation change of the target's vertical motion, towards the
    // default pitch only.
    const f32 to_default = c->default_pitch - pitch.current;
    f32 change = -std::atan2(dot(c->motion, up), std::fmax(c->follow_distance, kMinWanted));
    change = clampf(change, std::fmin(0.0f, to_default), std::fmax(0.0f, to_default));
    if (c->follow_distance < 1.5f * c->near_threshold) {
      f32 p = pitch.current;
      spring(&p, &c->pitch_return_velocity, c->default_pitch, kCamTuning.lead_stiffness);
      const f32 back = p - pitch.current;
      if (std::fabs(back) < std::fabs(change)) change = back;
    }
    pitch.current += change;
    c->frame_pitch_change += change;
  }

  // 6. Keep in view.
  if ((c->flags & kCamKeepInView) != 0 && (c->flags & kCamInputActive) == 0) {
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
        const f32 a = std::asin(clampf(radius / d, -1.0f, 1.0f));
        const f32 w = clampf(2.0f * std::atan(std::tan(c->fov * 0.5f) * c->aspect) + c->keep_margin, 0.0f, kPi);
        if (w >= a) {
          const f32 half = w - a;
          const f32 off = wrap(g - u);
          if (std::fabs(off) <= half) {
            act = false;
          } else {
            goal = off > 0.0f ? u + half : u - half;
          }
        }
      }
      if (act) {
        f32 turn = clampf(0.6f * wrap(goal - g), -kKeepTurnLimit, kKeepTurnLimit);
        const Vec4 flat = unrotate(level, sub(camera_pos, add(c->followed, scale(up, kLookAbove))));
        const f32 near_d = std::sqrt(flat.x * flat.x + flat.z * flat.z);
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
      v = pitch_input * v >= 0.0f ? pitch_input + v : pitch_input - v;
      const f32 limit = kPitchLimit * c->pitch_stick * c->pitch_stick;
      v = clampf(v, -limit, limit);
    } else {
      v = toward(v, 0.0f, kPitchRate);
    }
    const f32 next = pitch.current + v;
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
  entry.pitch = clampf(pitch.current - vertical, -kEntryPitchLimit, kEntryPitchLimit);
  entry.distance = c->follow_distance;
  const bool reset = (c->flags & kCamPathReset) != 0;
  if (reset) {
    c->cursor = 0;
    c->count = 0;
    c->stretch_ready = 0;
    cam_path_push(c, entry);
    c->trail = entry;
    c->trail_position = cam_entry_position(entry);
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
    cam_path_push(c, entry);
  }
  // The entries go into arrays once, for both the smoothing and the trail.
  EntryArrays arrays;
  gather_entries(c, &arrays);
  if (!reset) smooth_entries(c, &arrays);

  // 10. Trail.
  trail_advance(c, wanted, &arrays);

  // 11 and 12. The orbit smoothers; the second places the camera.
  const bool snap = (c->flags & kCamSnap) != 0;
  for (u32 k = 0; k < 2; ++k) {
    CamOrbitSmoother& o = c->orbit[k];
    o.orientation = c->trail.orientation;
    if (k == 1) {
      o.point = add(o.point, c->trail_point_change);
      o.yaw.value = wrap(o.yaw.value + c->trail_yaw_change);
      o.pitch.value = clampf(o.pitch.value + c->trail_pitch_change, -kOrbitPitchLimit, kOrbitPitchLimit);
      o.distance.value += c->trail_distance_change;
    }
    point_spring(&o.point, &o.point_velocity, c->trail.look_at, kCamTuning.orbit_point);
    o.yaw.target = c->trail.yaw;
    o.pitch.target = c->trail.pitch;
    o.distance.target = c->trail.distance;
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
  c->out = with_translation(c->out, position);

  // 14. Camera orientation.
  spring(&c->look_height, kCamTuning.look_height_stiffness);
  spring(&c->side_offset, c->side_offset.target != 0.0f ? kCamTuning.side_stiffness : kCamTuning.side_rest_stiffness);
  spring(&c->depth_offset, kCamTuning.side_stiffness);
  spring(&c->aim_blend, kCamTuning.lead_stiffness);
  point_spring(&c->aim_point, &c->aim_velocity, add(c->followed, scale(up, kLookAbove)), kCamTuning.aim_point_stiffness);
  const Mat34& m = c->pose;
  Vec4 b = unrotate(m, sub(placed.point, position));
  b.y += c->look_height.value - kLookAbove;
  const f32 bl = length(b);
  const f32 elevation = bl > 0.001f ? -std::asin(clampf(b.y / bl, -1.0f, 1.0f)) : 0.0f;
  const Vec4 aim = sub(add(add(add(c->aim_point, scale(sub(placed.point, c->aim_point), c->aim_blend.value)),
                               scale(column(c->out, 0), 0.25f * c->side_offset.value)),
                           scale(column(c->out, 2), 0.25f * c->depth_offset.value)),
                       position);
  const Vec4 n = unrotate(m, aim);
  const f32 h = wrap(-kHalfPi - std::atan2(-n.z, -n.x));
  const Mat34 local = math_mat34_rotation_yx(Vec4{std::sin(elevation), std::sin(h), 0.0f, 0.0f},
                                             Vec4{std::cos(elevation), std::cos(h), 1.0f, 1.0f});
  Vec4 forward = rotate(m, column(local, 2));
  const f32 fl = length(forward);
  if (fl > 0.0f) {
    forward = scale(forward, 1.0f / fl);
    c->out = with_translation(math_mat34_look_along(forward, column(m, 1)), position);
  }

  // 15. Requests hold for one frame.
  c->snapped = snap ? 1 : 0;
  cam_controller_reset(c);

  const f32 s = c->world_scale;
  *out = with_translation(c->out, scale(position, s));
  *fov = c->fov;
  c->previous = *out;
}

void cam_game_camera_create(CameraRecord* camera, CameraController* controller, f32 aspect) {
  cam_scene_camera_init(camera, math_mat34_identity());
  cam_controller_init(controller);
  controller->aspect = 1.7777778f;
  controller->world_scale = 1.0f;
  cam_controller_set_pose(controller, math_mat34_identity(), kSceneCameraFov);
  controller->aspect = aspect;
  camera->default_provider = &controller->provider;
  cam_attach_controller(camera, &controller->provider);
}
