// The creature's swarm: 72 members on a sphere around the body, each facing
// outwards along its heading and drifting over the sphere. The drift is
// simulated once at begin, 30 poses per second, and each pose kept as three
// angles; a member's frame at any time is the slerp of its two poses
// around it.
#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "game/common/game_math.h"
#include "game/modes/kind1_creature.h"
#include "game/ship/ship_host.h"

namespace {

constexpr f32 kSwarmDeg = 3.14159265358979f / 180.0f;
constexpr f32 kSwarmSmall = 1.0f / 1024.0f;           // 2^-10
constexpr f32 kSwarmTiny = 1.0f / 1048576.0f;         // 2^-20
constexpr f32 kSwarmUnitWord = 1.0f / 4294967296.0f;  // 2^-32
constexpr f32 kSwarmPushAngle = 30.0f * kSwarmDeg;
constexpr f32 kSwarmPushLead = 1.0f;  // seconds before its release a member is pushed
constexpr f32 kSwarmDamping = 0.995f;

struct SwarmV {
  f32 x, y, z;
};
SwarmV swarm_add(SwarmV a, SwarmV b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
SwarmV swarm_scale(SwarmV a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
f32 swarm_dot(SwarmV a, SwarmV b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
SwarmV swarm_cross(SwarmV a, SwarmV b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
SwarmV swarm_unit(SwarmV a) {
  const f32 l = std::sqrt(swarm_dot(a, a));
  return l > 0.0f ? swarm_scale(a, 1.0f / l) : a;
}

struct SwarmWork {
  SwarmV side, up, fwd;
  SwarmV turn;
  f32 release;
  f32 gain;
};

// The members' headings by component, so the closeness test runs over
// many members at once; kept equal to each member's `fwd`.
struct SwarmHeadings {
  f32 x[kKind1Members];
  f32 y[kKind1Members];
  f32 z[kKind1Members];
};

// Below this a pair of headings is surely more than 30 degrees apart: the
// push's own test (cos 30 degrees, 0.8660254) less a margin wider than any
// rounding of the dot product.
constexpr f32 kSwarmCloseDot = 0.8660254f - kSwarmSmall;

// The orientation rebuilt around a new forward axis.
void swarm_rebuild(SwarmWork* w, SwarmV f) {
  SwarmV hint{0.0f, 1.0f, 0.0f};
  if (std::fabs(w->up.y) < kSwarmSmall) {
    hint = w->up;
  } else if (w->up.y < 0.0f) {
    hint = SwarmV{0.0f, -1.0f, 0.0f};
  }
  const SwarmV hs = swarm_cross(hint, f);
  if (swarm_dot(hs, hs) > kSwarmTiny) {
    w->side = swarm_unit(hs);
    w->up = swarm_cross(f, w->side);
  } else {
    w->up = swarm_unit(swarm_cross(f, w->side));
    w->side = swarm_cross(w->up, f);
  }
  w->fwd = f;
}

void swarm_angles(const SwarmWork& w, f32* out) {
  const f32 h = std::sqrt(w.fwd.x * w.fwd.x + w.fwd.z * w.fwd.z);
  if (h <= kSwarmSmall) {
    out[0] = std::atan2(-w.up.x, w.side.x);
    out[1] = std::atan2(-w.fwd.y, h);
    out[2] = 0.0f;
    return;
  }
  out[0] = std::atan2(w.side.y, w.up.y);
  out[1] = std::atan2(-w.fwd.y, h);
  out[2] = std::atan2(w.fwd.x, w.fwd.z);
}

// Members whose headings are less than 30 degrees apart turn away from
// each other: the strength falls from `scale` at one heading to 0 at 30
// degrees, about the axis across both (i's up axis when they are equal).
bool swarm_push(SwarmV fi, SwarmV ui, SwarmV fk, f32 scale, SwarmV* di, SwarmV* dk) {
  const f32 dot = swarm_dot(fi, fk);
  if (dot < std::cos(kSwarmPushAngle)) return false;
  const f32 theta = std::acos(dot > 1.0f ? 1.0f : (dot < -1.0f ? -1.0f : dot));
  const f32 s = (1.0f - theta / kSwarmPushAngle) * scale;
  const SwarmV c = swarm_cross(fi, fk);
  const SwarmV n = swarm_dot(c, c) < kSwarmTiny ? ui : swarm_unit(c);
  *di = swarm_scale(swarm_cross(fi, n), s);
  *dk = swarm_scale(swarm_cross(n, fk), s);
  return true;
}

struct SwarmQuat {
  f32 w, x, y, z;
};

SwarmQuat swarm_quat_of(const Mat34& m) {
  const f32 tr = m.r[0].x + m.r[1].y + m.r[2].z;
  SwarmQuat q{};
  if (tr > 0.0f) {
    const f32 s = std::sqrt(tr + 1.0f) * 2.0f;
    q = {0.25f * s, (m.r[2].y - m.r[1].z) / s, (m.r[0].z - m.r[2].x) / s, (m.r[1].x - m.r[0].y) / s};
  } else if (m.r[0].x > m.r[1].y && m.r[0].x > m.r[2].z) {
    const f32 s = std::sqrt(1.0f + m.r[0].x - m.r[1].y - m.r[2].z) * 2.0f;
    q = {(m.r[2].y - m.r[1].z) / s, 0.25f * s, (m.r[0].y + m.r[1].x) / s, (m.r[0].z + m.r[2].x) / s};
  } else if (m.r[1].y > m.r[2].z) {
    const f32 s = std::sqrt(1.0f + m.r[1].y - m.r[0].x - m.r[2].z) * 2.0f;
    q = {(m.r[0].z - m.r[2].x) / s, (m.r[0].y + m.r[1].x) / s, 0.25f * s, (m.r[1].z + m.r[2].y) / s};
  } else {
    const f32 s = std::sqrt(1.0f + m.r[2].z - m.r[0].x - m.r[1].y) * 2.0f;
    q = {(m.r[1].x - m.r[0].y) / s, (m.r[0].z + m.r[2].x) / s, (m.r[1].z + m.r[2].y) / s, 0.25f * s};
  }
  return q;
}

Mat34 swarm_matrix_of(SwarmQuat q) {
  const f32 n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  const f32 s = n > 0.0f ? 2.0f / n : 0.0f;
  const f32 xx = q.x * q.x * s, yy = q.y * q.y * s, zz = q.z * q.z * s;
  const f32 xy = q.x * q.y * s, xz = q.x * q.z * s, yz = q.y * q.z * s;
  const f32 wx = q.w * q.x * s, wy = q.w * q.y * s, wz = q.w * q.z * s;
  Mat34 m{};
  m.r[0] = Vec4{1.0f - yy - zz, xy - wz, xz + wy, 0.0f};
  m.r[1] = Vec4{xy + wz, 1.0f - xx - zz, yz - wx, 0.0f};
  m.r[2] = Vec4{xz - wy, yz + wx, 1.0f - xx - yy, 0.0f};
  return m;
}

SwarmQuat swarm_slerp(SwarmQuat a, SwarmQuat b, f32 u) {
  f32 d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  if (d < 0.0f) {
    b = {-b.w, -b.x, -b.y, -b.z};
    d = -d;
  }
  f32 wa = 1.0f - u;
  f32 wb = u;
  if (d < 0.9995f) {
    const f32 th = std::acos(d);
    const f32 s = std::sin(th);
    wa = std::sin((1.0f - u) * th) / s;
    wb = std::sin(u * th) / s;
  }
  return {a.w * wa + b.w * wb, a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb};
}

}  // namespace

bool kind1_swarm_push(Vec4 fi, Vec4 ui, Vec4 fk, f32 scale, Vec4* di, Vec4* dk) {
  SwarmV a{}, b{};
  if (!swarm_push(SwarmV{fi.x, fi.y, fi.z}, SwarmV{ui.x, ui.y, ui.z}, SwarmV{fk.x, fk.y, fk.z}, scale, &a, &b))
    return false;
  *di = Vec4{a.x, a.y, a.z, 0.0f};
  *dk = Vec4{b.x, b.y, b.z, 0.0f};
  return true;
}

Mat34 kind1_pose_rotation(f32 a, f32 b, f32 g) {
  const f32 sa = std::sin(a), ca = std::cos(a);
  const f32 sb = std::sin(b), cb = std::cos(b);
  const f32 sg = std::sin(g), cg = std::cos(g);
  Mat34 m{};
  m.r[0] = Vec4{sa * sb * sg + ca * cg, ca * sb * sg - sa * cg, cb * sg, 0.0f};
  m.r[1] = Vec4{sa * cb, ca * cb, -sb, 0.0f};
  m.r[2] = Vec4{sa * sb * cg - ca * sg, ca * sb * cg + sa * sg, cb * cg, 0.0f};
  return m;
}

Mat34 kind1_swarm_member_frame(const Kind1SetPiece* p, u32 i, f32 t, const Mat34& body) {
  const Kind1SwarmMember& m = p->members[i < kKind1Members ? i : 0];
  Mat34 rot = math_mat34_identity();
  if (m.poses != nullptr && m.pose_count > 0) {
    const f32 u = (t - m.trigger.time) * kKind1PosesPerSecond;
    const f32 lf = std::floor(u);
    if (lf >= 0.0f && lf < static_cast<f32>(m.pose_count) - 2.0f) {
      const u32 l = static_cast<u32>(lf);
      const f32* a = m.poses + 3 * l;
      const SwarmQuat qa = swarm_quat_of(kind1_pose_rotation(a[0], a[1], a[2]));
      const SwarmQuat qb = swarm_quat_of(kind1_pose_rotation(a[3], a[4], a[5]));
      rot = swarm_matrix_of(swarm_slerp(qa, qb, u - lf));
    } else {
      const f32* a = m.poses + 3 * (m.pose_count - 1);
      rot = kind1_pose_rotation(a[0], a[1], a[2]);
    }
  }
  const f32 s = kKind1ModelTable[m.row < kKind1ModelRows ? m.row : kKind1RowSwarmB].scale;
  Mat34 local = rot;
  for (u32 r = 0; r < 3; ++r) {
    local.r[r].w = kKind1SwarmRadius * rot.r[r].z;
    local.r[r].x *= s;
    local.r[r].y *= s;
    local.r[r].z *= s;
  }
  return math_mat34_mul(body, local);
}

// The bake is most of level mode 1's begin: every pair of due members is
// tested every pose step. Flattened, the push and the vector helpers are
// inlined into the walk.
[[gnu::flatten]] void kind1_bake_swarm(Kind1SetPiece* p) {
  const f32 k = g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 0.0f;
  f32 length = g_ship_host.song_seconds != nullptr ? g_ship_host.song_seconds() : -1.0f;
  if (!std::isfinite(length) || length <= 0.0f || length >= kFar) {
    // No stems to measure (the stems give +1e30 then): the chart's end.
    const PlayChart* chart = g_ship_host.chart != nullptr ? g_ship_host.chart() : nullptr;
    length = chart != nullptr && k > 0.0f ? static_cast<f32>(chart->step_count) / k : 0.0f;
  }
  const f32 E = std::ceil(length * kKind1PosesPerSecond) / kKind1PosesPerSecond;
  RandState st{};
  rand_state_from_seed(&st, rand_next_u32(&g_frame.random));
  u8* mark = mem_scratch_mark(&g_arena);
  auto* work = static_cast<SwarmWork*>(mem_scratch_try(&g_arena, sizeof(SwarmWork) * kKind1Members, 16));
  auto* heads = static_cast<SwarmHeadings*>(mem_scratch_try(&g_arena, sizeof(SwarmHeadings), 64));
  if (work == nullptr || heads == nullptr) {
    mem_scratch_restore(&g_arena, mark);
    return;
  }
  std::memset(static_cast<void*>(work), 0, sizeof(SwarmWork) * kKind1Members);
  u32 row7 = 0;
  u32 given = 0;
  p->counts.poses = 0;
  for (u32 i = 0; i < kKind1Members; ++i) {
    Kind1SwarmMember& m = p->members[i];
    SwarmWork& w = work[i];
    u32 words[3];
    rand_fill_u32(words, &st, 3);
    m.poses = nullptr;
    m.pose_count = 0;
    w.release = kFar;
    if (!(m.trigger.time < kFar)) continue;  // never released: no poses
    const f32 r = std::floor(m.trigger.time * kKind1PosesPerSecond + 0.5f) / kKind1PosesPerSecond;
    m.trigger.time = r;
    w.release = r;
    const f32 count = std::round((E - r) * kKind1PosesPerSecond) + 1.0f;
    // A count past what a pose index holds is refused like a full arena.
    if (!(count < 16777216.0f)) continue;
    const u32 n = count >= 1.0f ? static_cast<u32>(count) : 1u;
    auto* poses = static_cast<f32*>(mem_up_try(&g_arena, sizeof(f32) * 3 * n, 4));
    if (poses != nullptr) {
      std::memset(poses, 0, sizeof(f32) * 3 * n);
      m.poses = poses;
      m.pose_count = n;
      p->counts.poses += n;
    }
    if (given == 0) {
      m.row = kKind1RowSwarmB;
    } else {
      m.row = static_cast<f32>(row7) / static_cast<f32>(given) < 0.2f ? kKind1RowSwarmA : kKind1RowSwarmB;
    }
    if (m.row == kKind1RowSwarmA) ++row7;
    ++given;
    w.gain = m.row == kKind1RowSwarmA ? 1.1f : 1.0f;
    // The heading: the aim point in the body's own space at the release.
    SwarmV d{0.0f, 0.0f, 1.0f};
    if (p->aux != nullptr) {
      const Mat34 body = kind1_body_frame(p, r * k);
      const Vec4 aim{p->aux->swarm_aim[i][0], p->aux->swarm_aim[i][1], p->aux->swarm_aim[i][2], 1.0f};
      const Vec4 local = math_mat34_transform_point(math_mat34_inverse(body), aim);
      const SwarmV v{local.x, local.y, local.z};
      if (swarm_dot(v, v) > 0.0f) d = swarm_unit(v);
    }
    w.fwd = d;
    const SwarmV ys = swarm_cross(SwarmV{0.0f, 1.0f, 0.0f}, d);
    w.side = swarm_dot(ys, ys) > kSwarmTiny ? swarm_unit(ys) : SwarmV{1.0f, 0.0f, 0.0f};
    w.up = swarm_cross(d, w.side);
    const f32 phi = static_cast<f32>(words[1]) * kSwarmUnitWord * 90.0f * kSwarmDeg;
    const f32 q = static_cast<f32>(words[2]) * kSwarmUnitWord;
    const f32 cs = std::cos(phi) * (q > 0.5f ? -1.0f : 1.0f);
    const f32 sn = std::sin(phi) * (q > 0.25f && q < 0.75f ? -1.0f : 1.0f);
    const f32 rate = (5.0f * kSwarmDeg + 5.0f * kSwarmDeg * static_cast<f32>(words[0]) * kSwarmUnitWord) /
                     kKind1PosesPerSecond;
    w.turn = swarm_scale(swarm_add(swarm_scale(w.side, cs), swarm_scale(w.up, sn)), rate);
  }
  for (u32 i = 0; i < kKind1Members; ++i) {
    heads->x[i] = work[i].fwd.x;
    heads->y[i] = work[i].fwd.y;
    heads->z[i] = work[i].fwd.z;
  }
  const f32 t0 = work[0].release;
  if (t0 < kFar) {
    const f32 frames = std::round((E - t0) * kKind1PosesPerSecond);
    const u32 N = frames > 0.0f ? static_cast<u32>(frames) : 0u;
    u32 active = 1;
    const f32 push = 10.0f * kSwarmDeg / kKind1PosesPerSecond;
    for (u32 f = 0; f <= N; ++f) {
      const f32 T = t0 + static_cast<f32>(f) / kKind1PosesPerSecond;
      if (active < kKind1Members && work[active].release < kFar && work[active].release - kSwarmSmall <= T) ++active;
      // Each member pushes the later ones up to the first not yet due.
      u32 due_end[kKind1Members];
      due_end[kKind1Members - 1] = kKind1Members;
      for (u32 j = kKind1Members - 1; j > 0; --j) due_end[j - 1] = work[j].release > T + kSwarmPushLead ? j : due_end[j];
      for (u32 i = 0; i < active; ++i) {
        SwarmWork& wi = work[i];
        // The close headings first, over all the due members at once (a
        // little wider than the push's own test, which decides).
        const u32 end = due_end[i];
        const f32 fx = wi.fwd.x, fy = wi.fwd.y, fz = wi.fwd.z;
        u8 close[kKind1Members];
        for (u32 j = i + 1; j < end; ++j) close[j] = !(fx * heads->x[j] + fy * heads->y[j] + fz * heads->z[j] < kSwarmCloseDot);
        for (u32 j = i + 1; j < end; ++j) {
          if (close[j] == 0) continue;
          SwarmWork& wj = work[j];
          const f32 ramp = T - wj.release + kSwarmPushLead;
          SwarmV di{}, dj{};
          if (!swarm_push(wi.fwd, wi.up, wj.fwd, (ramp < 1.0f ? ramp : 1.0f) * push * wi.gain * wj.gain, &di, &dj))
            continue;
          wi.turn = swarm_add(wi.turn, di);
          if (wj.release < T) wj.turn = swarm_add(wj.turn, dj);
        }
        const f32 m = std::sqrt(swarm_dot(wi.turn, wi.turn));
        if (m > kSwarmSmall) {
          SwarmV a = swarm_cross(wi.fwd, swarm_scale(wi.turn, 1.0f / m));
          const SwarmV au = swarm_unit(a);
          // f turned about the unit axis by the angle m (Rodrigues).
          const f32 cm = std::cos(m), sm = std::sin(m);
          const SwarmV f1 = swarm_add(swarm_add(swarm_scale(wi.fwd, cm), swarm_scale(swarm_cross(au, wi.fwd), sm)),
                                      swarm_scale(au, swarm_dot(au, wi.fwd) * (1.0f - cm)));
          const SwarmV fn = swarm_unit(f1);
          swarm_rebuild(&wi, fn);
          heads->x[i] = fn.x;
          heads->y[i] = fn.y;
          heads->z[i] = fn.z;
          wi.turn = swarm_scale(swarm_unit(swarm_cross(a, fn)), m * kSwarmDamping);
        } else {
          wi.turn = swarm_scale(wi.turn, kSwarmDamping);
        }
        Kind1SwarmMember& mi = p->members[i];
        const f32 pose = std::round((T - wi.release) * kKind1PosesPerSecond);
        if (mi.poses != nullptr && pose >= 0.0f && pose < static_cast<f32>(mi.pose_count))
          swarm_angles(wi, mi.poses + 3 * static_cast<u32>(pose));
      }
    }
  }
  mem_scratch_restore(&g_arena, mark);
}
