/*
 * Turns a visual time v into transforms for the set piece's parts and holds the tables that place
 * them, light them and drive the arrival. A pose is a translation read from kind3_assets()
 * followed by a rotation built from wobbles, flinch keys or the current body key. kind3_parts_pose
 * stores the results in the SetPiece3, while kind3_spin_node uses the spin angle already there, so
 * that must be set first. Besides these results only the body key cursor is written, and it is
 * just a starting point for the search.
 */
#include "game/modes/kind3_parts.h"

#include <algorithm>
#include <cmath>

#include "engine/core/math/rotation.h"
#include "engine/fx/fx_pools.h"
#include "game/modes/kind3_assets.h"
#include "game/modes/kind3_figure.h"

namespace {

constexpr f32 kPartsPi = 3.14159265358979f;
constexpr f32 kPartsDeg = kPartsPi / 180.0f;
// Two sides of 0.75, two quarter circles of radius 0.25 and one of 0.75: 1.5 + 0.625 pi. It must
// change with the segments in kind3_loop_point.
constexpr f32 kPartsLoopLength = 3.4634955f;

// The last words of the four rows share no bit and together fill 0x3FF, so a bit moved into one
// row has to leave another.
const ArrivalEvent kMode3ArrivalEvents[4] = {
    {{2.141f, 0.616f, -5.62f}, {0.0f, -0.7854f, 2.3562f}, 0.1f, 0.0f, 0, 0x003},
    {{-1.086f, -3.485f, -5.867f}, {0.0f, 1.5708f, 0.0f}, 0.2f, 0.0f, 0, 0x018},
    {{-2.738f, -0.016f, -6.083f}, {0.0f, 0.0f, -1.5708f}, 0.3f, 0.0f, 0, 0x2E0},
    {{1.654f, -1.939f, -5.481f}, {0.0f, 0.6981f, 1.5708f}, 0.4f, 0.0f, 0, 0x104},
};
const u8* const kMode3ArrivalShells[1] = {kFxNoShells};
const u8 kMode3ArrivalComposites[1] = {0};

Mat34 parts_at(const f32* p) { return math_mat34_from_translation(math_vec4(p[0], p[1], p[2], 1.0f)); }

Mat34 parts_rx(f32 angle) { return math_mat34_rotation_x(std::sin(angle), std::cos(angle)); }
Mat34 parts_ry(f32 angle) { return math_mat34_rotation_y(std::sin(angle), std::cos(angle)); }

// Ry(beta) Rx(alpha).
Mat34 parts_yx(f32 alpha, f32 beta) {
  return math_mat34_rotation_yx(math_vec4(std::sin(alpha), std::sin(beta), 0.0f, 0.0f),
                                math_vec4(std::cos(alpha), std::cos(beta), 1.0f, 0.0f));
}

// The clamp lets callers pass times before a key's start or past its end; the curve then holds its
// end value.
f32 parts_ease(f32 e) { return kind3_ease(std::clamp(e, 0.0f, 1.0f)); }

// The critically damped spring of rate 1.5 per step from x0 towards target.
f32 parts_spring(f32 x0, f32 target, f32 tau) {
  // After four steps 7 * exp(-6), about 0.017 of the distance, is left; the idle shake relies on
  // this when it chains its legs.
  return target + (x0 - target) * (1.0f + 1.5f * tau) * std::exp(-1.5f * tau);
}

}  // namespace

// The closing 1 and 4 match the lengths of the shell and composite arrays and of the event array,
// and must follow them.
const ArrivalSequenceDef kMode3ArrivalSequence = {
    kMode3ArrivalModelKey,
    {0.0f, -7.0f, 0.0f, 13.0f, 0.0f, 0.0f, -0.1745f},
    kMode3ArrivalShells,
    kMode3ArrivalComposites,
    kMode3ArrivalEvents,
    1,
    4,
};

// The small parts above and below the body's front, the chains hanging under it,
// the mid parts on its flanks and the numbered nodes on a ring of radius
// 1.2 about the body's depth axis.
const Kind3PartNodes kKind3PartNodes = {
    {{0.0f, 1.5f, 1.2f}, {0.0f, -1.5f, 1.2f}},
    {{-0.8f, 1.0f, -0.6f}, {-0.8f, 0.4f, -0.8f}, {-0.8f, -0.4f, -0.8f}, {-0.8f, -1.0f, -0.6f}},
    {{0.2f, 1.6f, 0.0f}, {0.2f, -1.6f, 0.0f}, {-0.4f, 1.2f, 0.4f}, {-0.4f, -1.2f, 0.4f}},
    {{1.2f, 0.0f, 2.4f},
     {1.039f, 0.6f, 2.4f},
     {0.6f, 1.039f, 2.4f},
     {0.0f, 1.2f, 2.4f},
     {-0.6f, 1.039f, 2.4f},
     {-1.039f, 0.6f, 2.4f},
     {-1.2f, 0.0f, 2.4f},
     {-1.039f, -0.6f, 2.4f},
     {-0.6f, -1.039f, 2.4f},
     {0.0f, -1.2f, 2.4f},
     {0.6f, -1.039f, 2.4f},
     {1.039f, -0.6f, 2.4f}},
    {0.9f, 0.7f},
};

// The body: 3 across, 2 high and 5 deep about its origin; the small parts
// 0.8 on a side, just above and below it.
const Kind3Shapes kKind3Shapes = {
    {0.0f, 0.0f, 0.0f},
    {1.5f, 1.0f, 2.5f},
    {0.4f, 0.4f, 0.4f},
};

// A cold blue rim from above and a dim violet fill from below.
const LightSource kKind3Lights[2] = {
    {{{0.55f, 0.7f, 1.0f, 1.0f}, {0.3f, 0.4f, 0.7f, 1.0f}, {0.1f, 0.12f, 0.2f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},
     0.2f,
     0.8f,
     0.25f,
     0},
    {{{0.45f, 0.3f, 0.6f, 1.0f}, {0.25f, 0.15f, 0.35f, 1.0f}, {0.08f, 0.05f, 0.12f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},
     0.1f,
     0.9f,
     0.3f,
     0},
};

// The arrival fade scales the wobble alone, so a flinch shows at full strength even while the fade
// is 0.
Mat34 kind3_small_part_pose(const SetPiece3* sp3, u32 j, f32 v) {
  const f32 rate = kKind3FlinchRate;
  const f32 o = kind3_arrival_fade(sp3, v);
  const f32 angle = game_keylist_sample(&sp3->small_poses[j].flinch, &rate, v) + o * kind3_wobble(&sp3->small_parts[j], v);
  return math_mat34_mul(parts_at(kind3_assets().parts.small[j]), parts_rx(angle));
}

// Only joints[0] holds a place in the body's frame. The other two are offsets along the previous
// link's depth axis and are not multiplied together here, so whoever uses them must compose them
// in order.
void kind3_chain_pose(const SetPiece3* sp3, u32 j, f32 v, Mat34 joints[3]) {
  const Kind3Wobble* w = sp3->chains[j];
  const f32 t1 = kind3_wobble(&w[0], v) - 25.0f * kPartsDeg;
  const f32 t2 = kind3_wobble(&w[1], v) + 55.0f * kPartsDeg;
  const f32 t3 = kind3_wobble(&w[2], v) - 45.0f * kPartsDeg;
  const f32* len = kind3_assets().parts.chain_lengths;
  joints[0] = math_mat34_mul(parts_at(kind3_assets().parts.chains[j]), parts_rx(t1));
  joints[1] = math_mat34_rotation_x_offset(std::sin(t2), std::cos(t2), math_vec4(0.0f, 0.0f, len[0], 1.0f));
  joints[2] = math_mat34_rotation_x_offset(std::sin(t3), std::cos(t3), math_vec4(0.0f, 0.0f, len[1], 1.0f));
}

// Both angles carry the arrival fade, so at fade 0 the part sits exactly at its bind.
Mat34 kind3_mid_part_pose(const SetPiece3* sp3, u32 j, f32 v) {
  const f32 o = kind3_arrival_fade(sp3, v);
  const f32 alpha = o * kind3_wobble(&sp3->mid_parts[j][0], v);
  const f32 beta = o * kind3_wobble(&sp3->mid_parts[j][1], v);
  return math_mat34_mul(parts_at(kind3_assets().parts.mid[j]), parts_yx(alpha, beta));
}

// Walks the segments in order, taking each length off d before trying the next: along the bottom
// to (0.75, 0), round to (1, 0.25), over the large arc to (0.25, 1), round to (0, 0.75) and down
// to the origin. Both ends are (0, 0), so the gesture using it starts and finishes unturned.
void kind3_loop_point(f32 d, f32* x, f32* y) {
  const f32 r1 = 0.25f * kPartsPi / 2.0f;  // the small quarter circles
  const f32 r2 = 0.75f * kPartsPi / 2.0f;  // the large one
  d = std::clamp(d, 0.0f, kPartsLoopLength);
  if (d < 0.75f) {
    *x = d;
    *y = 0.0f;
    return;
  }
  d -= 0.75f;
  if (d < r1) {
    const f32 a = -kPartsPi / 2.0f + d / 0.25f;
    *x = 0.75f + 0.25f * std::cos(a);
    *y = 0.25f + 0.25f * std::sin(a);
    return;
  }
  d -= r1;
  if (d < r2) {
    const f32 a = d / 0.75f;
    *x = 0.25f + 0.75f * std::cos(a);
    *y = 0.25f + 0.75f * std::sin(a);
    return;
  }
  d -= r2;
  if (d < r1) {
    const f32 a = kPartsPi / 2.0f + d / 0.25f;
    *x = 0.25f + 0.25f * std::cos(a);
    *y = 0.75f + 0.25f * std::sin(a);
    return;
  }
  // At full length d is about 0.75 here; the max keeps rounding from taking y below 0.
  d -= r1;
  *x = 0.0f;
  *y = std::max(0.75f - d, 0.0f);
}

// Keys must be in ascending time. The search resumes at the stored cursor and can move either way,
// so playback is cheap and a rewind still finds the last key at or before v; before the first key,
// key 0 is used with a negative w.
Mat34 kind3_body_node_pose(SetPiece3* sp3, f32 v) {
  const Mat34 bind = parts_at(kind3_assets().measures.body_node);
  if (sp3->body_keys == nullptr || sp3->body_count == 0) return bind;
  // A cursor left over from a longer key list is pulled back to the last key.
  u32 k = sp3->body_cursor < sp3->body_count ? sp3->body_cursor : sp3->body_count - 1u;
  while (k + 1 < sp3->body_count && sp3->body_keys[k + 1].time <= v) ++k;
  while (k > 0 && sp3->body_keys[k].time > v) --k;
  sp3->body_cursor = static_cast<u16>(k);
  const Kind3BodyKey& key = sp3->body_keys[k];
  // The last key is its own successor, which avoids reading past the array.
  const Kind3BodyKey& next = sp3->body_keys[k + 1 < sp3->body_count ? k + 1 : k];
  const f32 w = v - key.time;
  Mat34 r = math_mat34_identity();
  switch (key.kind) {
    case kK3Gesture: {  // twelve steps: a 45° turn about the second axis
      // At w = 1.5 the ease gets 0.5, from 3 to 9 the turn stays at 45°, and at 10.5 it is back to
      // 0.5. Past 12 the argument is negative and clamps to 0.
      const f32 e = w < 3.0f ? parts_ease(w / 3.0f) : 12.0f - w < 3.0f ? parts_ease((12.0f - w) / 3.0f) : 1.0f;
      r = parts_ry(45.0f * kPartsDeg * e);
      break;
    }
    case kK3Idle: {  // sixteen steps: a damped shake from w = 2
      if (w >= 2.0f) {
        f32 x = 0.0f;
        // Each leg starts from the previous leg's target, not from the value reached, so the
        // four-step spacing and the spring rate belong together.
        if (w < 6.0f) {
          x = parts_spring(0.0f, -1.0f, w - 2.0f);
        } else if (w < 10.0f) {
          x = parts_spring(-1.0f, 1.0f, w - 6.0f);
        } else {
          x = parts_spring(1.0f, 0.0f, w - 10.0f);
        }
        r = parts_ry(35.0f * kPartsDeg * x);
      }
      break;
    }
    case kK3Ease: {  // twelve steps round the closed loop
      const f32 u = std::clamp(w / 12.0f, 0.0f, 1.0f);
      // Speeds up over the first quarter, runs evenly, then slows over the last. The pieces join
      // in place and speed: at u = 0.25 both give d = 0.577 and slope 4.618, and at 0.75 both give
      // 2.886.
      const f32 d = u <= 0.25f          ? 9.2359875f * u * u
                    : 1.0f - u <= 0.25f ? kPartsLoopLength - 9.2359875f * (1.0f - u) * (1.0f - u)
                                        : 4.6179938f * (u - 0.25f) + 0.5772492f;
      f32 x = 0.0f, y = 0.0f;
      kind3_loop_point(d, &x, &y);
      r = parts_yx(-45.0f * kPartsDeg * x, -45.0f * kPartsDeg * y);
      break;
    }
    case kK3Follow: {
      // With no later key the time difference is 0; taking e = 1 avoids the division and yields
      // the key's own value.
      const f32 e = next.time > key.time ? parts_ease((v - key.time) / (next.time - key.time)) : 1.0f;
      r = parts_rx(key.value + e * (next.value - key.value));
      break;
    }
    case kK3Hold:
    case kK3Stow:
      r = parts_rx(key.value);
      break;
    default:
      break;
  }
  return math_mat34_mul(bind, r);
}

// The index wraps, so n = 13 gives node 1.
Mat34 kind3_spin_node(const SetPiece3* sp3, u32 n) {
  return math_mat34_mul(parts_at(kind3_assets().parts.spin[n % kKind3SpinNodes]), math_mat34_from_angle(sp3->spin));
}

void kind3_parts_pose(SetPiece3* sp3, f32 v) {
  for (u32 j = 0; j < 2; ++j) sp3->small_poses[j].pose = kind3_small_part_pose(sp3, j, v);
  for (u32 j = 0; j < 4; ++j) kind3_chain_pose(sp3, j, v, sp3->chain_poses[j].joints);
  sp3->body_node = kind3_body_node_pose(sp3, v);
  for (u32 j = 0; j < 4; ++j) sp3->mid_poses[j] = kind3_mid_part_pose(sp3, j, v);
}

void kind3_lights_set() {
  const Mat34 identity = math_mat34_identity();
  // Entry i goes to light 10 + i, so the table's order decides which light gets which colours.
  for (u32 i = 0; i < 2; ++i)
    batch_light_set_source(kKind3LightFirst + i, identity, kKind3Lights[i], 1.0f, math_vec4(1.0f, 1.0f, 1.0f, 1.0f));
}
