// The menu signs' pool, handles, hooks and bodies: states, motion,
// unfolding, bone poses and panel placement. Lines, zap and effects are in
// menu_sign_lines.cpp.
#include "engine/ui/menu_sign.h"

#include <cmath>
#include <cstdio>

#include "engine/core/frame_globals.h"
#include "engine/core/math/curves.h"
#include "engine/core/math/rotation.h"
#include "platform/common/calllog.h"

// Runs a fixed pool of hanging menu signs that fly in from a screen edge, unfold, sway, and leave
// after one second. Callers hold handles, and each update moves a sign through its states: 1
// flying in, 2 coming back, 3 hanging, 4 leaving, 0 gone. A second field, landing, goes from 0 to
// 1 while the sign unfolds and to 3 when it is open. Init must come first and link second, since
// showing a sign needs both the pool and the models found by link. Live signs are kept packed, so
// a pointer to a sign may name another one after an update, while its handle stays right.
MenuSignPool g_menu_signs = {};
MenuSignCounts g_menu_sign_counts = {};

namespace {

// Motion advances by this fixed step on each update call, whatever the real frame time was, so the
// springs and timers below count updates rather than clock time.
constexpr f32 kSignPi = 3.14159265358979f;
constexpr f32 kSignStep = 1.0f / 60.0f;
constexpr u32 kSignPoolSeed = 0x51C40001u;

// Every kind's full grid fits a block: kind 1's 87 x 10 cells are the most.
constexpr u32 sign_block_bytes() {
  // The two added columns are the side margins. The widest kind gives (85 + 2) * 10 = 870 cells,
  // and the byte count is then rounded up to a multiple of 16 to match the alignment of the block
  // type.
  u32 most = 0;
  const i16 cols[4] = {84, 85, 13, 67};
  for (i16 c : cols) {
    const u32 b = static_cast<u32>(c + 2) * 10u * static_cast<u32>(sizeof(LedCell));
    most = b > most ? b : most;
  }
  return (most + 15u) & ~15u;
}
constexpr u32 kSignBlockBytes = sign_block_bytes();
// Link cuts the panel and handle arrays into one slice per pool without checking the end, so this
// sum must cover the pool capacities of the kind table. It comes to 57 now; raise it together with
// any capacity.
constexpr u32 kSignPanelsTotal = 2 + 26 + 3 + 13 + 13;

struct alignas(16) SignCellBlock {
  u8 bytes[kSignBlockBytes];
};
SignCellBlock g_sign_block_memory[kMenuSignCellBlocks];
MenuSign g_sign_storage[kMenuSignCapacity];
LedPanel g_sign_panel_memory[kSignPanelsTotal];
LedHandleEntry g_sign_panel_handles[kSignPanelsTotal];
const MenuSignHostOps* g_sign_host = nullptr;

Mat34 sign_identity() { return math_mat34_identity(); }

Vec4 sign_v3(f32 x, f32 y, f32 z) { return Vec4{x, y, z, 0.0f}; }
Vec4 sign_add(Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }
Vec4 sign_sub(Vec4 a, Vec4 b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
Vec4 sign_scale(Vec4 a, f32 s) { return Vec4{a.x * s, a.y * s, a.z * s, 0.0f}; }
f32 sign_length(Vec4 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// Scales 32 random bits to a fraction. Rounding to f32 can bring the largest values up to exactly
// 1, so do not use the result as an exclusive bound for an index.
f32 sign_frac(RandState* r) { return static_cast<f32>(rand_next_u32(r)) * (1.0f / 4294967296.0f); }
f32 sign_range(RandState* r, f32 a, f32 b) { return a + (b - a) * sign_frac(r); }

// The defaults stand in when no host or view callback is set, and they also fill whatever the
// callback leaves untouched.
MenuSignView sign_view() {
  MenuSignView v{};
  v.camera_to_world = sign_identity();
  v.fx = 1.0f;
  v.fy = 0.75f;
  v.width = 640;
  v.height = 480;
  if (g_sign_host != nullptr && g_sign_host->view != nullptr) g_sign_host->view(&v);
  return v;
}

// ---- Handles (the LED panels' rule) ----

void sign_handles_init(MenuSignPool* p) {
  // A free entry uses index as the link to the next free slot; a taken entry uses the same field
  // as the sign's position in the pool. The last free entry links to kLedNone.
  for (u32 i = 0; i < p->capacity; ++i) {
    p->handles[i].index = static_cast<u16>(i + 1 < p->capacity ? i + 1 : kLedNone);
    p->handles[i].generation = kLedNone;
  }
  p->head = 0;
  p->tail = static_cast<u16>(p->capacity - 1);
}

// Takes from the head while give appends at the tail, so a freed slot waits behind the other free
// ones before reuse. Zero means that no slot was left.
u32 sign_handle_take(MenuSignPool* p, u32 index) {
  if (p->head == kLedNone) return 0;
  const u16 slot = p->head;
  LedHandleEntry& e = p->handles[slot];
  p->head = e.index;
  // An emptied list must lose its tail too, because give looks at the tail to decide whether to
  // set a new head.
  if (p->head == kLedNone) p->tail = kLedNone;
  e.index = static_cast<u16>(index);
  return u32{slot} << 16 | e.generation;
}

void sign_handle_give(MenuSignPool* p, u32 slot) {
  LedHandleEntry& e = p->handles[slot];
  e.index = kLedNone;
  // Changing the generation makes old handles to this slot fail in lookup. It counts down and
  // steps from 1 to kLedNone, leaving out 0, so that a handle of 0 can stand for no sign.
  e.generation = e.generation == 1 ? kLedNone : static_cast<u16>(e.generation - 1);
  if (p->tail == kLedNone) {
    p->head = static_cast<u16>(slot);
  } else {
    p->handles[p->tail].index = static_cast<u16>(slot);
  }
  p->tail = static_cast<u16>(slot);
}

// ---- Motion ----

void sign_rotor_step(MenuSignRotor* r) {
  // Turns the stored cosine and sine by the fixed step with the angle sum formulas, with no
  // trigonometric call per frame. Both new values need the old pair, so neither may be stored
  // before both are computed.
  const f32 c = r->c * r->cd - r->s * r->sd;
  const f32 s = r->s * r->cd + r->c * r->sd;
  r->c = c;
  r->s = s;
}

// Anchor x and y are fractions of the half screen at depth z, so 1 and -1 lie on the screen edges.
// With z = 4, fy = 0.75 and y = 0.5 the height is 1.5.
Vec4 sign_anchor_view(const MenuSign* s, const MenuSignView& v) {
  const f32 z = s->anchor[2];
  return Vec4{s->anchor[0] * z * v.fx, s->anchor[1] * z * v.fy, z, 0.0f};
}

// Four rotors with steps in the given ranges (random signs, random phases
// in [-pi, pi)) and their vectors: random directions scaled by the
// amplitude ranges, on the unit sphere (3-D) or circle (2-D).
void sign_rotors_init(MenuSignRotor* rotors, Vec4* vectors, u32 seed, const f32 steps[4][2], const f32 amps[4][2],
                      bool flat) {
  RandState r{};
  // One seed fixes the whole motion. The draws below come from a single stream, so adding or
  // reordering one changes the values that follow it.
  rand_state_from_seed(&r, seed);
  for (u32 i = 0; i < 4; ++i) {
    f32 delta = sign_range(&r, steps[i][0], steps[i][1]);
    if ((rand_next_u32(&r) & 1u) != 0) delta = -delta;
    const f32 phase = sign_range(&r, -kSignPi, kSignPi);
    rotors[i] = MenuSignRotor{std::cos(phase), std::sin(phase), std::cos(delta), std::sin(delta)};
    const f32 amp = sign_range(&r, amps[i][0], amps[i][1]);
    if (flat) {
      const f32 a = sign_range(&r, -kSignPi, kSignPi);
      vectors[i] = Vec4{std::cos(a) * amp, std::sin(a) * amp, 0.0f, 0.0f};
    } else {
      // A uniform height with a uniform angle spreads directions evenly over the sphere. The max
      // below guards the root against a tiny negative from rounding.
      const f32 zc = sign_range(&r, -1.0f, 1.0f);
      const f32 a = sign_range(&r, -kSignPi, kSignPi);
      const f32 rad = std::sqrt(std::max(0.0f, 1.0f - zc * zc));
      vectors[i] = Vec4{rad * std::cos(a) * amp, rad * std::sin(a) * amp, zc * amp, 0.0f};
    }
  }
}

// Radians per update: 0.020944 makes a full turn in about 300 updates, or five seconds, and
// 0.041888 in about 150.
constexpr f32 kSignPosSteps[4][2] = {{0.020944f, 0.041888f}, {0.020944f, 0.041888f}, {0.010472f, 0.020944f},
                                     {0.010472f, 0.02618f}};
// At most the four vectors add up to 0.1 + 0.1 + 0.05 + 0.05 = 0.3 units away from the base.
constexpr f32 kSignPosAmps[4][2] = {{0.05f, 0.1f}, {0.05f, 0.1f}, {0.025f, 0.05f}, {0.025f, 0.05f}};
constexpr f32 kSignTurnSteps[4][2] = {{0.062832f, 0.10472f}, {0.062832f, 0.10472f}, {0.041888f, 0.062832f},
                                      {0.041888f, 0.062832f}};
// These lean the up axis sideways, 0.06 at the most in sum. They look tiny because sign_orient
// raises the resulting turn to the tenth power.
constexpr f32 kSignTurnAmps[4][2] = {{0.01f, 0.02f}, {0.01f, 0.02f}, {0.005f, 0.01f}, {0.005f, 0.01f}};

Vec4 sign_wobble_target(MenuSign* s, const MenuSignView& v) {
  // While this mode bit is set, the base follows the anchor through view changes. Otherwise it
  // stays where the fly-in or init left it.
  if (g_sign_host != nullptr && g_sign_host->mode_flags != nullptr && (*g_sign_host->mode_flags & 2u) != 0) {
    s->base = sign_anchor_view(s, v);
  }
  Vec4 t = s->base;
  for (u32 i = 0; i < 4; ++i) t = sign_add(t, sign_scale(s->wobble[i], s->rotors[i].c));
  if (s->focused != 0) {
    // Pulls the whole target, sway included, towards a point just below the camera. A factor of
    // 0.5 halves the depth, so the focused sign comes closer and looks larger.
    const f32 f = ui_sign_focus_factor(v.width, v.height);
    const Vec4 e = sign_v3(0.0f, -0.9875f, 0.0f);
    t = sign_add(e, sign_scale(sign_sub(t, e), f));
  }
  return t;
}

// A critically damped spring on the distance to the target; the distance
// left.
f32 sign_approach(MenuSign* s, Vec4 target) {
  // Solves the spring exactly for one step along the line to the target, so it stays stable at
  // high stiffness. With d = 1, v = 0 and k = 15, e is 0.7788, the new distance is 0.7788 * 1.25 =
  // 0.9735 and the speed about -2.92. The speed is negative while closing in.
  const Vec4 dv = sign_sub(s->position, target);
  const f32 d = sign_length(dv);
  // Leaves position and speed alone this near the target, which also keeps d2 / d below from
  // dividing by zero.
  if (d < 1.0f / 1024.0f) return d;
  // Focus gives the quickest pull, plain hanging the softest; flying in, returning and leaving use
  // 15 unless focused.
  const f32 k = s->focused != 0 ? 60.0f : (s->state == 3 ? 6.0f : 15.0f);
  const f32 e = std::exp(-k / 60.0f);
  const f32 v = s->approach_speed;
  const f32 d2 = e * (d + (v + k * d) / 60.0f);
  s->approach_speed = e * (v + k * d) - k * d2;
  s->position = sign_add(target, sign_scale(dv, d2 / d));
  s->position.w = 0.0f;
  return d2;
}

// The frame whose up axis is u, as a quaternion.
Quat sign_frame_quat(Vec4 up) {
  Vec4 y{};
  // A direction that cannot be normalized falls back to straight up, and a failed cross product
  // below to the x axis, so the matrix remains a proper rotation. With up at (0, 1, 0) the frame
  // is the identity.
  if (!math_vec3_normalize(&y, up)) y = Vec4{0, 1, 0, 0};
  // x = normalize(y x z-hint), z = x x y.
  const Vec4 hint{0, 0, 1, 0};
  Vec4 x{y.y * hint.z - y.z * hint.y, y.z * hint.x - y.x * hint.z, y.x * hint.y - y.y * hint.x, 0.0f};
  if (!math_vec3_normalize(&x, x)) x = Vec4{1, 0, 0, 0};
  const Vec4 z{x.y * y.z - x.z * y.y, x.z * y.x - x.x * y.z, x.x * y.y - x.y * y.x, 0.0f};
  Mat34 m{};
  m.r[0] = Vec4{x.x, y.x, z.x, 0};
  m.r[1] = Vec4{x.y, y.y, z.y, 0};
  m.r[2] = Vec4{x.z, y.z, z.z, 0};
  return math_mat34_to_quat(m);
}

Quat sign_quat_z(f32 angle) { return math_quat_rotation_z(0.5f * angle); }

void sign_orient(MenuSign* s) {
  Vec4 w{};
  for (u32 i = 0; i < 4; ++i) w = sign_add(w, sign_scale(s->turn_wobble[i], s->turn_rotors[i].c));
  // The flat wobble's two components become the x and z lean of an up axis of height 1.
  Quat q = sign_frame_quat(Vec4{w.x, 1.0f, w.y, 0.0f});
  // Enlarges the small lean tenfold. A turn this close to the identity has no well-defined axis,
  // so it is left as it is.
  if (std::fabs(q.w - 1.0f) > 1.0f / 1048576.0f) q = math_quat_pow(q, 10.0f);
  if (s->state == 1 && (s->edge == 2 || s->edge == 3)) {
    // A sign flying in from the left or right edge banks with its speed. The lean reaches its
    // limit of a quarter of pi at speed 15 and fades as the sign slows.
    const f32 a = std::min(std::fabs(s->approach_speed) * 0.0666667f, 1.0f) * kSignPi * 0.25f;
    q = math_quat_mul(q, sign_quat_z(s->edge == 2 ? a : -a));
  }
  const u32 k = s->kind_index;
  for (u32 b = 0; b < s->kind->bodies; ++b) {
    Quat target = q;
    if ((k == 1 || k == 2) && s->landing == 1) {
      // While the two halves move apart they lean in opposite ways, with the full lean at an
      // opening speed of 5.
      const f32 a = std::min(std::fabs(s->opening_velocity) * 0.2f, 1.0f) * kSignPi * 0.25f;
      target = math_quat_mul(q, sign_quat_z(b == 0 ? a : -a));
    }
    MenuSignBody& body = s->bodies[b];
    Quat out{};
    // Each body chases its target with its own angular speed, so sudden target changes, such as
    // the bank ending on arrival, come out smoothed.
    math_quat_approach_damped(&out, &body.angular_speed, body.orientation, target, 15.0f, kSignStep);
    body.orientation = out;
  }
}

// Camera-to-world x the sign's place x its turn x the mirrored scale: the
// turn acts about the sign's own centre, so a tilt leans the sign where it
// hangs instead of swinging it about the camera.
Mat34 sign_frame(const MenuSign* s, const MenuSignView& v, Quat q) {
  const f32 sc = s->kind->scale;
  Mat34 local = math_mat34_from_quat_pos(q, Vec4{s->position.x, s->position.y, s->position.z, 1.0f});
  for (u32 r = 0; r < 3; ++r) {
    // Negating both the x and z columns amounts to a half turn about y, so handedness is kept
    // while the uniform scale is applied.
    local.r[r].x *= -sc;
    local.r[r].y *= sc;
    local.r[r].z *= -sc;
  }
  return math_mat34_mul(v.camera_to_world, local);
}

void sign_transforms(MenuSign* s, const MenuSignView& v) {
  s->world = sign_frame(s, v, s->bodies[0].orientation);
  const u32 k = s->kind_index;
  for (u32 b = 0; b < s->kind->bodies; ++b) {
    MenuSignBody& body = s->bodies[b];
    if (k == 1 || k == 2) {
      Mat34 m = sign_frame(s, v, body.orientation);
      // The shift must come before the half turn below: that turn flips the local x axis, and the
      // second half would otherwise move onto the first.
      m = math_mat34_translate_local(m, Vec4{b == 0 ? -s->opening : s->opening, 0.0f, 0.0f, 0.0f});
      if (b == 1) m = math_mat34_rotate_y(m, 0.0f, -1.0f);
      body.transform = m;
    } else {
      body.transform = s->world;
    }
  }
}

Mat34 sign_turn_y(const Mat34& m, f32 angle) { return math_mat34_rotate_y(m, std::sin(angle), std::cos(angle)); }
Mat34 sign_turn_z(const Mat34& m, f32 angle) { return math_mat34_rotate_z(m, std::sin(angle), std::cos(angle)); }

void sign_edges(MenuSign* s) {
  const u32 k = s->kind_index;
  const Mat34& body = s->bodies[0].transform;
  if (k == 0) {
    s->edges[0] = body;
    s->edges[1] = sign_turn_z(body, -0.5f * kSignPi);
  } else if (k == 1 || k == 2) {
    s->edges[0] = s->bodies[0].transform;
    s->edges[1] = s->bodies[1].transform;
  } else {
    // The two wings hinge about y by opposite angles; a fold of 0 lays them flat in one plane.
    s->edges[0] = sign_turn_y(body, s->fold);
    s->edges[1] = sign_turn_y(body, -s->fold);
  }
}

void sign_unfold_start(MenuSign* s) {
  s->landing = 1;
  s->unfold_step = 1;
  // The value runs down to 0 during a step: from 1 as a blend weight for sliding kinds, or from pi
  // as an angle for turning kinds. Step 0 is the fully folded pose, so unfolding starts at 1.
  s->unfold_value = s->kind->unfold_mode == 1 ? 1.0f : kSignPi;
  s->unfold_velocity = 0.0f;
  if (s->kind_index == 3) s->fold_target = 0.0f;
}

void sign_unfold(MenuSign* s) {
  const MenuSignKind& k = *s->kind;
  // For these kinds opening is half the gap between the bodies, and it springs towards half the
  // kind's width. Kind 3 must stay out of this branch, because ui_sign_pose_bones keeps edge
  // heights in the same two fields.
  if (s->kind_index == 1 || s->kind_index == 2) {
    const f32 half = 0.5f * k.width;
    f32 x = 0.0f, v = 0.0f;
    math_spring_step(&x, &v, s->opening, s->opening_velocity, half, 15.0f, kSignStep);
    s->opening = x;
    s->opening_velocity = v;
    if (std::fabs(s->opening - half) <= 0.05f) {
      s->opening = half;
      s->opening_velocity = 0.0f;
    }
  }
  if (s->unfold_step < k.unfold_steps) {
    const bool slide = k.unfold_mode == 1;
    const f32 e = slide ? std::exp(-0.2f) : std::exp(-1.0f / 3.0f);
    const f32 w = slide ? 3.0f : 5.0f;
    const f32 x = s->unfold_value;
    const f32 v = s->unfold_velocity;
    // One slide update from x = 1 at rest gives 0.8187 * 1.05 = 0.86; a turn from pi gives about
    // 2.44.
    const f32 x2 = e * (x + (v + w * x) / 60.0f);
    const f32 v2 = e * (v + w * x) - w * x2;
    // Near zero the step counts as done and the next one begins from the folded value at rest. The
    // turn limit is 1.4 degrees.
    if (x2 <= (slide ? 0.03f : 0.0244346f)) {
      ++s->unfold_step;
      s->unfold_value = slide ? 1.0f : kSignPi;
      s->unfold_velocity = 0.0f;
    } else {
      s->unfold_value = x2;
      s->unfold_velocity = v2;
    }
  }
  // Tested after the advance, so the last step lands in the same update. With unfold_steps = 4 the
  // steps 1, 2 and 3 are animated.
  if (s->unfold_step >= k.unfold_steps) {
    s->landing = 3;
    ++g_menu_sign_counts.landed;
  }
}

// A per-frame spring towards a target: d' = E (d + v + w d), v' = E (v + w d) - w d'.
void sign_frame_spring(f32* x, f32* v, f32 target, f32 w, f32 e) {
  // Velocity is in units per update here, not per second, and e is expected to be exp(-w).
  const f32 d = *x - target;
  const f32 d2 = e * (d + *v + w * d);
  *v = e * (*v + w * d) - w * d2;
  *x = target + d2;
}

void sign_landed(MenuSign* s) {
  const MenuSignKind& k = *s->kind;
  const f32 steps = static_cast<f32>(k.unfold_steps);
  f32 target = 1.0f;
  if (s->kind_index == 3) {
    // Kind 3 opens one step ahead of the others: at step 1 of 3 its target is 2/3, where another
    // kind would aim for 1/3. Once landing is 3 the target is 1.
    if (s->landing == 1 && s->unfold_step < k.unfold_steps) target = static_cast<f32>(s->unfold_step + 1) / steps;
    sign_frame_spring(&s->fold, &s->fold_velocity, s->fold_target, 0.17453292f, 0.8398492f);
  } else if (s->landing == 1) {
    target = static_cast<f32>(s->unfold_step) / steps;
  }
  sign_frame_spring(&s->open, &s->open_velocity, target, k.opening_stiffness, std::exp(-k.opening_stiffness));
  // The floor keeps the panel sizes scaled by open from shrinking to zero. It also lifts the
  // smaller start value set by sign_init.
  if (s->open < 1.0f / 64.0f) s->open = 1.0f / 64.0f;
  // A leaving sign keeps the edge transforms it had when it was told to go.
  if (s->state != 4) sign_edges(s);
  ui_sign_lines_update(s);
  if (k.zap_enabled != 0) ui_sign_zap_update(s);
  if (s->state != 4) {
    s->sparks.clock += kSignStep;
    // Carries the remainder over, so sparks keep their average rate even when the interval is not
    // a whole number of updates. The interval must be above zero or this loop would not end.
    while (s->sparks.clock >= k.sparks.interval) {
      ++s->sparks.started;
      s->sparks.clock -= k.sparks.interval;
    }
  } else {
    // The clock runs on so that sparks already started can age, but a leaving sign starts no new
    // ones.
    s->sparks.clock += kSignStep;
  }
  s->burst.start += kSignStep;
  // While the sign is leaving, start goes on and time stays, so their difference grows as the time
  // since departure.
  if (s->state != 4) s->burst.time = s->burst.start;
}

void sign_give_nodes(MenuSign* s) {
  // Goes over the whole body array, not just the kind's count, and clears each pointer so that a
  // repeated release gives no node back twice.
  for (MenuSignBody& b : s->bodies) {
    if (b.node != nullptr && g_sign_host != nullptr && g_sign_host->node_give != nullptr) g_sign_host->node_give(b.node);
    b.node = nullptr;
  }
}

// Steps 1-7 of a fresh show; false when a body gets no node.
bool sign_init(MenuSign* s) {
  MenuSignPool& p = g_menu_signs;
  const MenuSignKind& k = *s->kind;
  const MenuSignView v = sign_view();
  // 1.
  s->random = rand_next_u32(&p.random);
  // The sign's own stream starts from one draw of the pool's stream, so later draws from it do not
  // shift the random values of other signs.
  rand_state_from_seed(&s->stream, s->random);
  s->age = 0.0f;
  s->focused = s->focused_last = 0;
  s->chosen = 0;
  s->landing = s->previous_landing = 0;
  s->leave_timer = 0.0f;
  s->unfold_step = 0;
  s->unfold_value = 0.0f;
  s->unfold_velocity = 0.0f;
  s->opening = s->opening_velocity = 0.0f;
  // The halves begin a little apart, while kind 3 begins with its wings folded back by a quarter
  // turn.
  if (s->kind_index == 1 || s->kind_index == 2) s->opening = 0.25f;
  s->fold = s->fold_target = s->kind_index == 3 ? -0.5f * kSignPi : 0.0f;
  s->fold_velocity = 0.0f;
  // 2.
  for (MenuSignBody& b : s->bodies) {
    b.orientation = Vec4{0, 0, 0, 1};
    b.attachment = b.orientation;
    b.angular_speed = 0.0f;
  }
  for (u32 b = 0; b < k.bodies; ++b) ui_sign_body_playback_init(s, b);
  // 3.
  s->anchor_view = sign_anchor_view(s, v);
  s->position = s->anchor_view;
  const f32 z = s->anchor[2];
  // Moves one coordinate beyond the chosen screen edge by the margin and keeps the other on the
  // anchor, so the sign enters in a straight line. Edge 0 is the top, 1 the bottom, 2 the left,
  // and other values the right.
  switch (s->edge) {
    case 0: s->position.y = z * v.fy + k.margin_h; break;
    case 1: s->position.y = -z * v.fy - k.margin_h; break;
    case 2: s->position.x = -z * v.fx - k.margin_h; break;
    default: s->position.x = z * v.fx + k.margin_h; break;
  }
  s->base = s->anchor_view;
  s->approach_speed = 0.0f;
  // 4.
  const u32 seed_a = rand_next_u32(&s->stream);
  const u32 seed_b = rand_next_u32(&s->stream);
  sign_rotors_init(s->rotors, s->wobble, seed_a, kSignPosSteps, kSignPosAmps, false);
  sign_rotors_init(s->turn_rotors, s->turn_wobble, seed_b, kSignTurnSteps, kSignTurnAmps, true);
  // 5.
  sign_transforms(s, v);
  s->tilt = sign_identity();
  // 6.
  sign_give_nodes(s);
  const MenuSignModel& model = p.models[s->kind_index];
  for (u32 b = 0; b < k.bodies; ++b) {
    void* node = nullptr;
    if (g_sign_host != nullptr && g_sign_host->node_take != nullptr) {
      node = g_sign_host->node_take(model.model, s->bodies[b].transform);
    }
    if (node == nullptr) {
      // Nodes are taken as a whole or not at all: those already obtained for earlier bodies go
      // back before the failure is reported.
      sign_give_nodes(s);
      return false;
    }
    s->bodies[b].node = node;
  }
  // 7.
  s->open = (1.0f / 64.0f) / static_cast<f32>(k.unfold_steps);
  s->open_velocity = 0.0f;
  sign_edges(s);
  ui_sign_lines_start(s);
  s->sparks = LedSparkState{0.0f, rand_next_u32(&s->stream), 1};
  s->burst = LedBurstState{0.0, 0.0, rand_next_u32(&s->stream)};
  return true;
}

void sign_refuse(u32 kind, const char* why) {
  ++g_menu_sign_counts.refused;
  // Each refusal is counted, but a kind prints just its first one until link clears the flag.
  // Passing kMenuSignKinds counts without printing.
  if (kind < kMenuSignKinds && g_menu_signs.kind_reported[kind] == 0) {
    g_menu_signs.kind_reported[kind] = 1;
    std::fprintf(stderr, "zorvane: signs: a sign of kind %u is refused: %s\n", kind, why);
  }
}

// Shows a sign in any state; false when a fresh show found no node.
bool sign_show(MenuSign* s) {
  // States 1 to 3 keep their nodes and unfolding progress and merely head for the swaying target
  // again.
  if (s->state >= 1 && s->state <= 3) {
    s->state = 2;
    return true;
  }
  // Calls a leaving sign back with nodes, lines and landing intact, so it does not unfold a second
  // time.
  if (s->state == 4) {
    s->tilt = sign_identity();
    s->chosen = 0;
    s->state = 2;
    return true;
  }
  if (!sign_init(s)) {
    s->state = 0;
    return false;
  }
  s->state = 1;
  s->landing = 0;
  ++g_menu_sign_counts.shown;
  return true;
}

void sign_update(MenuSign* s) {
  ++g_menu_sign_counts.updates;
  const MenuSignView v = sign_view();
  // 1.
  s->age += kSignStep;
  for (MenuSignRotor& r : s->rotors) sign_rotor_step(&r);
  // 2.
  switch (s->state) {
    case 1: {
      s->anchor_view = sign_anchor_view(s, v);
      if (sign_approach(s, s->anchor_view) <= 0.2f) {
        // The sign hangs from where it arrived, up to 0.2 from the anchor, so that the sway starts
        // without a jump.
        s->base = s->position;
        s->state = 3;
        if (s->landing == 0) sign_unfold_start(s);
      }
      break;
    }
    case 2:
      if (sign_approach(s, sign_wobble_target(s, v)) <= 0.2f) {
        s->state = 3;
        // Landing can still be 0 here when a second show turned state 1 into state 2 in
        // mid-flight.
        if (s->landing == 0) sign_unfold_start(s);
      }
      break;
    case 3: sign_approach(s, sign_wobble_target(s, v)); break;
    case 4: {
      s->leave_timer += kSignStep;
      const f32 t = s->leave_timer;
      // Sixty steps of 1/60 in floats land a hair under 1: a second.
      if (t >= 1.0f - 1.0f / 4096.0f) {
        // Release sets state 0, so the check after the switch skips the rest and
        // ui_sign_system_update then removes the entry.
        ui_sign_release(s);
        ++g_menu_sign_counts.left;
        break;
      }
      // The limit above keeps t below 1, so the root is real. At t = 0.75 grow is 0.5, and the
      // fall is steepest at the end.
      s->grow = std::sqrt(1.0f - t);
      const Vec4 g = sign_wobble_target(s, v);
      const f32 lift = 0.2f * s->anchor[2] * v.fy;
      const f32 y = s->base.y >= 0.0f ? s->base.y + lift : s->base.y - lift;
      const Vec4 away = sign_v3(s->base.x, y, -5.0f);
      // Blends from the swaying place to a point behind the camera at z = -5, lifted away from the
      // middle of the screen by a fifth of its half height. The target itself moves, so the spring
      // follows it in a curve.
      sign_approach(s, sign_add(g, sign_scale(sign_sub(away, g), std::min(t, 1.0f))));
      break;
    }
    default: break;
  }
  // 3.
  if (s->state == 0) return;
  for (MenuSignRotor& r : s->turn_rotors) sign_rotor_step(&r);
  sign_orient(s);
  sign_transforms(s, v);
  for (u32 b = 0; b < s->kind->bodies; ++b) {
    MenuSignBody& body = s->bodies[b];
    if (body.node != nullptr && g_sign_host != nullptr && g_sign_host->node_move != nullptr) {
      g_sign_host->node_move(body.node, body.transform);
    }
  }
  // 4.
  if (s->landing == 1) sign_unfold(s);
  if (s->landing >= 1) sign_landed(s);
  // The pose callbacks, as the node draw after the update runs them.
  for (u32 b = 0; b < s->kind->bodies; ++b) ui_sign_pose_bones(s, b);
  // 5.
  s->focused_last = s->focused;
  // Focus lasts for one update. Whoever focuses the sign must set it again before the next one,
  // and focused_last keeps the value just used.
  s->focused = 0;
  s->previous_state = s->state;
  s->previous_landing = s->landing;
}

void sign_free_at(MenuSignPool* p, u32 i) {
  // Reads the slot before the entry is overwritten below.
  sign_handle_give(p, p->signs[i].slot);
  const u32 last = p->live - 1;
  if (i != last) {
    // Fills the gap with the last sign and points its handle at the new position. With three live
    // signs, freeing 0 moves sign 2 to 0. Node pointers travel with the copy, and raw MenuSign
    // pointers to either one no longer hold.
    p->signs[i] = p->signs[last];
    p->handles[p->signs[i].slot].index = static_cast<u16>(i);
  }
  --p->live;
}

MenuSignLine* sign_line(u32 handle, u32 line) {
  MenuSign* s = ui_sign_lookup(handle);
  return s != nullptr && line < kMenuSignPanelSlots ? &s->lines[line] : nullptr;
}

const char* sign_text_of(u32 row) {
  if (g_sign_host == nullptr || g_sign_host->text == nullptr) return "";
  const char* t = g_sign_host->text(row);
  return t != nullptr ? t : "";
}

}  // namespace

// ---- Host, hooks ----

void ui_sign_host_set(const MenuSignHostOps* ops) { g_sign_host = ops; }
const MenuSignHostOps* ui_sign_host() { return g_sign_host; }

void ui_sign_system_init() {
  plat::calllog_record("ui_sign_system_init");
  for (u32 k = 0; k < kMenuSignKinds; ++k) {
    const MenuSignKind& kind = kMenuSignKindTable[k];
    g_menu_sign_full_grid[k] = LedGridSize{static_cast<u16>(kind.columns + 2 * kind.margin_x),
                                           static_cast<u16>(kind.rows + 2 * kind.margin_y)};
  }
  led_pass_register();
  MenuSignPool& p = g_menu_signs;
  p.signs = g_sign_storage;
  p.capacity = kMenuSignCapacity;
  p.live = 0;
  sign_handles_init(&p);
  p.list_timer = 0.0f;
  p.leave_pattern = 2;
  // The fixed seed makes the sequence of random signs repeat after each init.
  rand_state_from_seed(&p.random, kSignPoolSeed);
  p.ready = 1;
}

void ui_sign_models_layout(void* masks) {
  plat::calllog_record("ui_sign_models_layout");
  if (g_sign_host == nullptr || g_sign_host->mark == nullptr) return;
  u64 keys[kMenuSignKinds];
  for (u32 k = 0; k < kMenuSignKinds; ++k) keys[k] = kMenuSignKindTable[k].model_key;
  g_sign_host->mark(keys, kMenuSignKinds, kMenuSignModelMask, masks);
}

void ui_sign_system_link() {
  plat::calllog_record("ui_sign_system_link");
  MenuSignPool& p = g_menu_signs;
  led_cell_blocks_init(&p.blocks, g_sign_block_memory, kSignBlockBytes, kMenuSignCellBlocks);
  // Panels and handles share this running offset, so slice n of one array belongs to slice n of
  // the other.
  u32 used = 0;
  for (u32 k = 0; k < kMenuSignKinds; ++k) {
    const MenuSignKind& kind = kMenuSignKindTable[k];
    for (u32 slot = 0; slot < kMenuSignPanelSlots; ++slot) {
      p.pools[k][slot] = LedPanelPool{};
      if (slot >= kind.panel_count) continue;
      led_panel_pool_init(&p.pools[k][slot], kind.panels[slot], g_sign_panel_memory + used,
                          g_sign_panel_handles + used, kind.pool_capacity);
      used += kind.pool_capacity;
      ++g_menu_sign_counts.pools_built;
    }
  }
  p.pools_built = 1;
  // A sign alive across the swap keeps no panel of the old pools: its
  // lines make theirs anew.
  for (u32 i = 0; i < p.live; ++i) {
    for (MenuSignLine& line : p.signs[i].lines) {
      // Panel handles from the previous pools would mean nothing in the rebuilt ones, hence both
      // the zero and the redraw.
      line.panel = 0;
      line.state = kSignLineRedraw;
    }
  }
  for (u32 k = 0; k < kMenuSignKinds; ++k) {
    const MenuSignKind& kind = kMenuSignKindTable[k];
    p.models[k] = MenuSignModel{};
    p.model_ok[k] = 0;
    p.kind_reported[k] = 0;
    // A kind can be shown only if the host finds the model with its listed bones. Without a host
    // each kind stays refused until link runs again with one.
    if (g_sign_host != nullptr && g_sign_host->kind_model != nullptr &&
        g_sign_host->kind_model(kind.model_key, kind.bone_hashes, kind.bone_count, &p.models[k]) &&
        p.models[k].model != nullptr) {
      p.model_ok[k] = 1;
      ui_sign_model_pose_source(&p.models[k]);
    }
  }
}

void ui_sign_system_update() {
  plat::calllog_record("ui_sign_system_update");
  MenuSignPool& p = g_menu_signs;
  if (p.ready == 0) return;
  // This timer counts real frame time, unlike the signs, which move by the fixed step.
  p.list_timer -= g_frame.frame_time;
  u32 i = 0;
  while (i < p.live) {
    MenuSign* s = &p.signs[i];
    // The index advances only past a surviving sign, since a freed one leaves another sign in its
    // place.
    sign_update(s);
    if (s->state != 0) {
      ++i;
      continue;
    }
    // The last sign moves into the gap and is updated next, in this pass.
    if (i + 1 < p.live) ++g_menu_sign_counts.stale_moves;
    sign_free_at(&p, i);
  }
  if (p.pools_built == 0) return;
  for (auto& kind_pools : p.pools) {
    for (LedPanelPool& pool : kind_pools) {
      if (pool.capacity != 0) led_panel_pool_update(&pool);
    }
  }
}

void ui_sign_system_draw() {
  plat::calllog_record("ui_sign_system_draw");
  MenuSignPool& p = g_menu_signs;
  if (p.ready == 0) return;
  for (u32 i = 0; i < p.live; ++i) {
    if (p.signs[i].state == 0) continue;
    ui_sign_effects_draw(&p.signs[i]);
    ui_sign_bodies_draw(&p.signs[i], i);
  }
  if (p.pools_built == 0) return;
  const MenuSignView v = sign_view();
  // The panels are submitted with the world-to-camera matrix, the inverse of what the host
  // delivers.
  const Mat34 camera = math_mat34_invert_ortho(v.camera_to_world);
  for (auto& kind_pools : p.pools) {
    for (LedPanelPool& pool : kind_pools) {
      if (pool.capacity != 0) led_panel_pool_submit(&pool, &kLedSignLayers, camera);
    }
  }
}

void ui_sign_system_reset_for_tests() {
  g_menu_signs = MenuSignPool{};
  g_menu_sign_counts = MenuSignCounts{};
  g_menu_sign_effects = MenuSignEffectRecord{};
  g_sign_host = nullptr;
}

// ---- Handle operations ----

MenuSign* ui_sign_lookup(u32 handle) {
  MenuSignPool& p = g_menu_signs;
  const u32 slot = handle >> 16;
  // A handle must pass three tests: a slot within the pool, the current generation, and an index
  // among the live signs. Keep the returned pointer no longer than until the next update or failed
  // show.
  if (p.signs == nullptr || slot >= p.capacity) return nullptr;
  const LedHandleEntry& e = p.handles[slot];
  if (e.generation != (handle & 0xFFFFu) || e.index == kLedNone || e.index >= p.live) return nullptr;
  return &p.signs[e.index];
}

u32 ui_sign_handle_of(const MenuSign* sign) {
  if (sign == nullptr) return 0;
  return u32{sign->slot} << 16 | g_menu_signs.handles[sign->slot].generation;
}

i32 ui_sign_show(MenuSignDesc* desc, bool immediate) {
  if (desc == nullptr) return 0;
  MenuSign* s = ui_sign_lookup(desc->handle);
  // A sign already on show returns here with its text untouched; only fresh, leaving or released
  // signs take the new text.
  if (s != nullptr && s->state >= 1 && s->state <= 3) return s->state;
  if (s != nullptr) {
    ui_sign_refresh_text(desc, immediate);
    // On failure the entry stays in state 0 with its handle, and the next system update removes
    // it.
    if (!sign_show(s)) {
      sign_refuse(s->kind_index, "no node for its body");
      return 0;
    }
    return s->state;
  }
  MenuSignPool& p = g_menu_signs;
  // A missing config means kind 0.
  const u32 kind = desc->config != nullptr ? desc->config[0] : 0;
  if (kind >= kMenuSignKinds) {
    sign_refuse(kMenuSignKinds, "no such kind");
    return 0;
  }
  if (p.ready == 0) {
    sign_refuse(kMenuSignKinds, "the sign system is not started");
    return 0;
  }
  if (p.live >= p.capacity) {
    sign_refuse(kMenuSignKinds, "the pool is full");
    return 0;
  }
  if (p.model_ok[kind] == 0) {
    sign_refuse(kind, "its model, link or a listed bone is missing");
    return 0;
  }
  const u32 index = p.live;
  const u32 handle = sign_handle_take(&p, index);
  if (handle == 0) {
    sign_refuse(kind, "the pool is full");
    return 0;
  }
  ++p.live;
  s = &p.signs[index];
  *s = MenuSign{};
  // The slot is stored in eight bits, so the pool's capacity must not go beyond 256.
  s->slot = static_cast<u8>(handle >> 16);
  s->kind = &kMenuSignKindTable[kind];
  s->kind_index = static_cast<u8>(kind);
  s->edge = static_cast<i32>(desc->edge);
  s->anchor[0] = desc->x;
  s->anchor[1] = desc->y;
  s->anchor[2] = desc->z;
  s->world = s->tilt = sign_identity();
  ui_sign_lines_reset(s);
  ui_sign_zap_stop(s);
  // Set before the text is refreshed, because ui_sign_refresh_text reaches the sign through this
  // handle.
  desc->handle = handle;
  ui_sign_refresh_text(desc, immediate);
  if (!sign_show(s)) {
    // No node: the sign goes at once and its handle with it.
    sign_free_at(&p, index);
    desc->handle = 0;
    sign_refuse(kind, "no node for its body");
    return 0;
  }
  return s->state;
}

void ui_sign_refresh_text(MenuSignDesc* desc, bool immediate) {
  if (desc == nullptr) return;
  if (desc->image != 0) {
    ui_sign_set_line_image(0, desc->handle, desc->image, immediate);
  } else if (desc->text_id != 0) {
    ui_sign_set_text_id(0, desc->text_id, desc->handle, immediate, false);
  }
}

void ui_element_set_text_id(MenuSignDesc* desc, u16 text_id, bool immediate) {
  if (desc == nullptr) return;
  // Clears the image so that a later refresh does not put it back over the text. The descriptor is
  // changed even when no sign exists, ready for the next show.
  desc->image = 0;
  desc->text_id = text_id;
  if (ui_sign_lookup(desc->handle) != nullptr) ui_sign_set_text_id(0, text_id, desc->handle, immediate, false);
}

void ui_sign_command(u32 handle, i32 value) {
  MenuSign* s = ui_sign_lookup(handle);
  if (s != nullptr) ui_sign_set_state(s, value);
}

// Whatever the value, the sign starts to leave; the value is just kept as its command. A repeated
// call sets the timer back, so the second starts over.
void ui_sign_set_state(MenuSign* sign, i32 value) {
  if (sign == nullptr) return;
  sign->command = value;
  if (sign->state == 4) sign->tilt = sign_identity();
  sign->state = 4;
  sign->leave_timer = 0.0f;
  ui_sign_zap_stop(sign);
}

void ui_sign_set_line_image(u32 line, u32 handle, u8 image, bool immediate) {
  MenuSignLine* l = sign_line(handle, line);
  if (l != nullptr) ui_sign_line_set_image(l, image, immediate);
}

void ui_sign_set_line_bar(u32 line, u32 handle, u8 level, bool immediate) {
  MenuSignLine* l = sign_line(handle, line);
  if (l != nullptr) ui_sign_line_set_bar(l, level, immediate);
}

void ui_sign_set_text_id(u32 line, u32 text_id, u32 handle, bool immediate, bool arrows) {
  MenuSign* s = ui_sign_lookup(handle);
  if (s == nullptr || line >= kMenuSignPanelSlots) return;
  ui_sign_line_set_text(&s->lines[line], s, sign_text_of(text_id), immediate, arrows);
}

void ui_sign_set_text(u32 handle, const char* text, bool arrows) {
  MenuSign* s = ui_sign_lookup(handle);
  if (s != nullptr) ui_sign_line_set_text(&s->lines[1], s, text != nullptr ? text : "", true, arrows);
}

bool ui_sign_is_shown(u32 handle) {
  const MenuSign* s = ui_sign_lookup(handle);
  // A leaving sign still counts as shown.
  return s != nullptr && s->state != 0;
}

MenuSign* ui_sign_mark_chosen(u32 handle) {
  MenuSign* s = ui_sign_lookup(handle);
  if (s != nullptr) s->chosen = 1;
  return s;
}

i32 ui_sign_bar_step(u32 handle, f32 x) {
  const MenuSign* s = ui_sign_lookup(handle);
  return s != nullptr ? ui_sign_bar_step_of(s, x) : -1;
}

void ui_sign_set_dimmed(bool dimmed, MenuSign* sign) {
  if (sign == nullptr) return;
  for (MenuSignLine& l : sign->lines) {
    l.dimmed = dimmed ? 1 : 0;
    l.state = kSignLineRedraw;
  }
}

// Returns the number of matrices written, so out needs room for two. Each matrix maps a unit
// panel: half sizes on the diagonal and the centre in the last column.
u32 ui_sign_panel_transforms(const MenuSign* s, Mat34* out) {
  if (s == nullptr || out == nullptr) return 0;
  const MenuSignKind& k = *s->kind;
  const LedF3 c = k.panel_offset;
  const f32 h = k.panel_height;
  auto place = [&](f32 half_w, f32 half_h, f32 x, f32 y, f32 z) {
    Mat34 m{};
    m.r[0] = Vec4{half_w, 0, 0, x};
    m.r[1] = Vec4{0, half_h, 0, y};
    m.r[2] = Vec4{0, 0, 1, z};
    return m;
  };
  switch (s->kind_index) {
    case 0:
      // The width grows with open around the middle, and the centre sits half a height up so that
      // the lower edge rests at the offset.
      out[0] = math_mat34_mul(s->world, place(k.width * s->open * 0.5f - c.x, h * 0.5f, 0.0f, h * 0.5f + c.y, c.z));
      return 1;
    case 1:
    case 2: {
      // The width follows the real gap between the two bodies, and the height grows upwards from a
      // fixed lower edge.
      const f32 d = 2.0f * s->opening;
      const f32 hh = h * s->open * 0.5f;
      out[0] = math_mat34_mul(s->world, place(d * 0.5f - c.x, hh, 0.0f, hh + c.y, c.z));
      return 1;
    }
    default: {
      // For kind 3 opening holds the low edge and opening_velocity the top edge, both written by
      // ui_sign_pose_bones, so the panels track the sliding bones.
      const f32 low = s->opening + c.y;
      const f32 high = s->opening_velocity - c.y;
      const f32 hh = 0.5f * (high - low);
      const f32 mid = 0.5f * (high + low);
      // Puts the inner edge at c.x from the hinge: with c.x = 0.1 and width 2 the centre is 1.1
      // and the panel spans 0.1 to 2.1.
      const f32 x = c.x + 0.5f * k.width;
      for (u32 i = 0; i < 2; ++i) {
        const f32 side = i == 0 ? 1.0f : -1.0f;
        Mat34 hinge = sign_turn_y(sign_identity(), side * s->fold);
        out[i] = math_mat34_mul(s->world, math_mat34_mul(hinge, place(0.5f * k.width, hh, side * x, mid, c.z)));
      }
      return 2;
    }
  }
}

bool ui_sign_pool_ready() {
  const MenuSignPool& p = g_menu_signs;
  // Asks for the quarter second after ui_sign_list_shown to be over, few enough live signs, and
  // enough free cell blocks for new lines.
  return p.list_timer <= 0.0f && p.live <= kMenuSignReadyLive && p.blocks.free_count >= kMenuSignReadyBlocks;
}

// Gives back what the sign holds but not its pool entry. The handle still resolves until the next
// system update frees it, so a show before then can start the sign afresh.
void ui_sign_release(MenuSign* s) {
  if (s == nullptr) return;
  ui_sign_zap_stop(s);
  ui_sign_lines_release(s);
  sign_give_nodes(s);
  if (s->state == 4) s->tilt = sign_identity();
  s->state = 0;
}

void ui_sign_list_shown() { g_menu_signs.list_timer = 0.25f; }

// ---- Body pieces ----

f32 ui_sign_focus_factor(u32 width, u32 height) {
  const f32 aspect = height != 0 ? static_cast<f32>(width) / static_cast<f32>(height) : 4.0f / 3.0f;
  // Linear in the aspect ratio: 0.5 at 4:3 and 0.38 at 16:9, where the difference of 0.444 times
  // 2.25 is 1. Wider screens go below 0.38, as nothing clamps it.
  return 0.5f + (0.38f - 0.5f) * (aspect - 4.0f / 3.0f) * 2.25f;
}

void ui_sign_pose_bones(MenuSign* s, u32 body) {
  if (s == nullptr || body >= s->kind->bodies) return;
  MenuSignBody& b = s->bodies[body];
  b.attachment = b.orientation;
  // Clearing first leaves bones without a pose this time free of the last update's turn or slide,
  // which is how a landed sign returns to its plain shape.
  for (MenuSignBonePose& p : b.pose) p = MenuSignBonePose{0, 0.0f};
  const MenuSignModel& model = g_menu_signs.models[s->kind_index];
  const bool moving = s->landing == 0 || s->landing == 1;
  const u32 step = s->landing == 0 ? 0 : s->unfold_step;
  const f32 value = s->unfold_value;
  auto turn = [&](u32 bone, f32 angle) { b.pose[bone] = MenuSignBonePose{1, angle}; };
  auto slide = [&](u32 bone, f32 height) { b.pose[bone] = MenuSignBonePose{2, height}; };
  switch (s->kind_index) {
    case 0:
      if (moving) {
        // Pairs (6, 3), (5, 2), (4, 1): the active one is number 3 - step.
        constexpr u32 kPairs[3][2] = {{6, 3}, {5, 2}, {4, 1}};
        // Step 0 gives 3, so the three pairs stay folded. Step 1 gives 2: bones 4 and 1 turn while
        // the other two pairs wait. Pairs after the active one are already open and get no pose.
        const i32 active = 3 - static_cast<i32>(step);
        for (i32 pair = 0; pair < 3; ++pair) {
          if (pair < active) {
            turn(kPairs[pair][0], kSignPi);
            turn(kPairs[pair][1], kSignPi);
          } else if (pair == active) {
            turn(kPairs[pair][0], value);
            turn(kPairs[pair][1], -value);
          }
        }
      }
      break;
    case 1:
    case 2:
      if (moving) {
        if (step == 0) {
          turn(2, kSignPi);
          turn(1, kSignPi);
        } else if (step == 1) {
          turn(2, kSignPi);
          // The value starts at pi, and a turn by -pi equals the folded turn by pi, so the bone
          // does not jump when its step begins.
          turn(1, -value);
        } else if (step == 2) {
          turn(2, -value);
        }
      }
      break;
    default: {
      constexpr f32 kRetracted2 = 0.025f;
      constexpr f32 kRetracted1 = 0.144f;
      f32 y1 = model.rest_y[1];
      f32 y2 = model.rest_y[2];
      if (moving) {
        if (step <= 1) y2 = kRetracted2;
        if (step == 0) y1 = kRetracted1;
        // The value is the share still retracted: 1 gives the retracted height and 0 the rest
        // height. Bone 1 slides in step 1 and bone 2 in step 2.
        if (step == 1) y1 = model.rest_y[1] + value * (kRetracted1 - model.rest_y[1]);
        if (step == 2) y2 = model.rest_y[2] + value * (kRetracted2 - model.rest_y[2]);
        slide(1, y1);
        slide(2, y2);
      }
      // The edge bones ride on their sliders: the low edge on the lower
      // part, the top edge on the upper one.
      s->opening = y2 + (model.rest_y[3] - model.rest_y[2]);
      s->opening_velocity = y1 + (model.rest_y[5] - model.rest_y[1]);
      break;
    }
  }
  ++b.posed;
}
