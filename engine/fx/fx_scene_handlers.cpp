// The scene particle handlers: the twelve classes, their placements and
// parameter records, the fitted definitions, and the table's fill.
#include "engine/fx/fx_scene_handlers.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/core/arena.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_preset.h"
#include "engine/fx/fx_scene_presets.h"

// Turns scene particle elements into draw items for the effect, sprite and ring kinds. Each type
// row picks a class, whose three callbacks prepare the shared parameter records (init), tally
// items, instances and bytes (count) and append the items (instantiate). Count and instantiate
// must choose the same kind for an element, and a tally may exceed what is appended, because some
// elements are refused only at the append. Init has to come first, since it completes in place the
// global records whose addresses instantiate passes on. The fitted classes also build a frame and
// a private emitter definition per item, from the element's matrix. Installation runs during
// static initialisation and only registers the fill function.
FxSceneHandlerCounts g_fx_scene_handler_counts{};

namespace {

// About 0.000015, the shortest x axis fx_derived_frame accepts before it divides by that length.
constexpr f32 kFxTimedFloor = 1.0f / 65536.0f;  // 2^-16
// Compared with a squared length, so the cross product it guards must be longer than 2^-10, about
// 0.001.
constexpr f32 kFxFrameHint = 1.0f / 1048576.0f;  // 2^-20

// ---- Placements ----------------------------------------------------------------------------------

constexpr EffectPlacement fx_place(const f32 (&offset)[3], u8 layer, u8 order, f32 fade_near, f32 fade_far,
                                   const f32 (&shrink)[3], bool scale_time, const EmitterDef* def) {
  // Value-initialised, so everything not set below starts at zero. That includes the timed fields,
  // which stay off unless fx_place_timed wraps the result.
  EffectPlacement p{};
  for (u32 i = 0; i < 3; ++i) {
    p.offset[i] = offset[i];
    p.params.shrink[i] = shrink[i];
  }
  p.params.layer = layer;
  p.params.order = order;
  p.params.scale_time = scale_time ? 1 : 0;
  p.params.fade_near = fade_near;
  p.params.fade_far = fade_far;
  p.def = def;
  return p;
}

// Takes the placement by value and returns the changed copy, so it can wrap fx_place inside the
// table's initialiser. The two el145 rows use it, with the same period range of 3 to 8 but
// different delays and holds.
constexpr EffectPlacement fx_place_timed(EffectPlacement p, f32 period_min, f32 period_max, f32 delay_min,
                                         f32 delay_max, f32 hold) {
  p.params.timed = 1;
  p.params.period_min = period_min;
  p.params.period_max = period_max;
  p.params.delay_min = delay_min;
  p.params.delay_max = delay_max;
  p.params.hold = hold;
  return p;
}

// One per preset, in the presets' order; an element type's placements are
// consecutive.
EffectPlacement g_fx_scene_placements[] = {
    fx_place({0, 0, 0.5f}, 7, 128, 150, 200, {0, 0, 0}, false, &fxdef_el93_a),
    fx_place({0, 0, 0}, 7, 127, 120, 150, {0, 0, 0}, false, &fxdef_el93_b),
    fx_place({0, 0, 0}, 7, 128, 150, 200, {0, 0, 0}, false, &fxdef_el102_a),
    fx_place({0, 0, 0}, 7, 127, 120, 150, {0, 0, 0}, false, &fxdef_el102_b),
    fx_place({0, 0, 0.5f}, 7, 127, 70, 110, {1, 1, 0}, false, &fxdef_el104_a),
    fx_place({0, 0, 0}, 13, 127, 70, 110, {1, 1, 0}, true, &fxdef_el104_b),
    fx_place({0, 0, 0}, 13, 127, 280, 340, {0, 0, 0}, true, &fxdef_el105_a),
    fx_place({0, 0, 0}, 13, 127, 200, 240, {0, 0, 0}, true, &fxdef_el106_a),
    fx_place({0, 0, 0}, 13, 127, 300, 450, {0, 0, 0}, true, &fxdef_el107_a),
    fx_place({0, 0, 0}, 13, 127, 300, 450, {0, 0, 0}, true, &fxdef_el108_a),
    fx_place({0, 0, 0}, 13, 127, 300, 450, {0, 0, 0}, true, &fxdef_el109_a),
    fx_place({0, 0, 0}, 7, 127, 60, 80, {1, 1, 1}, false, &fxdef_el114_a),
    fx_place({0, 0, 0}, 7, 127, 60, 80, {1, 1, 0}, false, &fxdef_el114_b),
    fx_place({0, 0, 0}, 13, 128, 120, 150, {0, 0, 0}, false, &fxdef_el118_a),
    fx_place({0, 0, 0}, 7, 127, 120, 150, {0, 0, 0}, false, &fxdef_el118_b),
    fx_place({0, 0, 0}, 10, 127, 25, 50, {0, 0, 0}, false, &fxdef_el119_a),
    fx_place({0, 0, 0}, 7, 127, 100, 150, {0, 0, 0}, false, &fxdef_el119_b),
    fx_place({0, 0, 0}, 7, 127, 100, 150, {0, 0, 0}, false, &fxdef_el119_c),
    fx_place({0, 0, 0}, 7, 127, 16, 18, {1, 1, 0}, false, &fxdef_el123_a),
    fx_place({0, 0, -0.05f}, 7, 127, 16, 18, {1, 1, 1}, false, &fxdef_el123_b),
    fx_place({0, 0, 0}, 7, 127, 350, 450, {0, 0, 0}, false, &fxdef_el124_a),
    fx_place({0, 0, 0}, 7, 127, 600, 700, {0, 0, 0}, false, &fxdef_el124_b),
    fx_place({0, 1, 1}, 9, 127, 250, 275, {1, 1, 1}, false, &fxdef_el126_a),
    fx_place({0, 0, 0}, 9, 128, 350, 400, {0, 0, 0}, false, &fxdef_el127_a),
    fx_place({0, 0, 0}, 9, 127, 350, 400, {0, 0, 0}, false, &fxdef_el127_b),
    fx_place({0, 0, 0}, 9, 127, 90, 110, {1, 1, 1}, false, &fxdef_el128_a),
    fx_place({0, 0, 0}, 10, 127, 25, 50, {0, 0, 0}, false, &fxdef_el129_a),
    fx_place({0, 0, 0}, 13, 127, 300, 450, {0, 0, 0}, true, &fxdef_el129_b),
    fx_place({0, 0, 0}, 9, 127, 60, 80, {0, 0, 1}, false, &fxdef_el130_a),
    fx_place({0, 0, 0}, 7, 128, 410, 470, {0, 0, 0}, false, &fxdef_el134_a),
    fx_place({0, 0, 0}, 7, 127, 410, 470, {0, 0, 0}, false, &fxdef_el134_b),
    fx_place({0, 0, 0}, 7, 128, 290, 330, {0, 0, 0}, false, &fxdef_el135_a),
    fx_place({0, 0, 0}, 7, 127, 290, 330, {0, 0, 0}, false, &fxdef_el135_b),
    fx_place({0, 0, 0}, 7, 127, 110, 140, {0, 0, 0}, false, &fxdef_el136_a),
    fx_place({0, 0, 0}, 7, 128, 80, 100, {0, 0, 0}, false, &fxdef_el137_a),
    fx_place({0, 0, 0}, 13, 127, 80, 100, {0, 0, 0}, false, &fxdef_el137_b),
    fx_place({0, 0, 0}, 7, 128, 450, 500, {0, 0, 0}, false, &fxdef_el138_a),
    fx_place({0, 1, 0}, 7, 127, 100, 120, {0, 0, 0}, false, &fxdef_el139_a),
    fx_place({0, 1, 0}, 7, 127, 100, 120, {1, 1, 1}, false, &fxdef_el139_b),
    fx_place({0, 0, 0}, 13, 127, 300, 450, {0, 0, 0}, true, &fxdef_el140_a),
    fx_place({0, 0, 1}, 7, 127, 150, 175, {1, 1, 1}, false, &fxdef_el141_a),
    fx_place({0, 0, 0}, 10, 127, 25, 50, {1, 1, 0}, false, &fxdef_el142_a),
    fx_place({0, 0, 0}, 13, 127, 300, 450, {1, 1, 0}, true, &fxdef_el142_b),
    fx_place({0, 0, 0}, 7, 127, 100, 150, {0, 0, 0}, false, &fxdef_el143_a),
    fx_place({0, 0, 0}, 7, 127, 100, 150, {0, 0, 0}, false, &fxdef_el143_b),
    fx_place({0, 0, 1}, 7, 127, 180, 200, {1, 0, 0}, false, &fxdef_el144_a),
    fx_place_timed(fx_place({0, 0, 0}, 7, 127, 300, 450, {0, 0, 0}, false, &fxdef_el145_a), 3, 8, 0.05f, 0.1f, 0.1f),
    fx_place_timed(fx_place({0, 0, 0}, 7, 127, 300, 450, {0, 0, 0}, false, &fxdef_el145_b), 3, 8, 0.2f, 0.35f, 0.5f),
    fx_place({0, 0, 0}, 9, 127, 60, 75, {1, 1, 1}, false, &fxdef_el148_a),
    fx_place({0, 0, 0.5f}, 7, 128, 150, 430, {0, 0, 0}, false, &fxdef_el149_a),
    fx_place({0, 0, 0}, 7, 128, 150, 430, {0, 0, 0}, false, &fxdef_el149_b),
    fx_place({0, 0, 0}, 7, 127, 400, 640, {1, 1, 1}, false, &fxdef_el150_a),
    fx_place({0, 0, 1}, 7, 128, 50, 60, {1, 1, 1}, false, &fxdef_el151_a),
    fx_place({0, 0, 0}, 10, 127, 25, 35, {1, 1, 1}, false, &fxdef_el151_b),
    fx_place({0, 0, -0.5f}, 7, 128, 240, 310, {0, 0, 0}, false, &fxdef_el152_a),
    fx_place({0, 0, 0}, 7, 127, 240, 310, {0, 0, 0}, false, &fxdef_el152_b),
    fx_place({0, 0, 1}, 7, 127, 250, 480, {1, 0, 0}, false, &fxdef_el153_a),
    fx_place({0, 0, 0}, 10, 127, 25, 50, {0, 0, 0}, false, &fxdef_el154_a),
    fx_place({0, 0, 0}, 13, 127, 300, 450, {0, 0, 0}, true, &fxdef_el154_b),
    fx_place({0, 1, -5}, 7, 128, 500, 600, {0, 0, 0}, false, &fxdef_el155_a),
    fx_place({0, 0, 0}, 7, 127, 500, 600, {0, 0, 0}, false, &fxdef_el155_b),
};
// Catches a row added to or dropped from the table without the preset count following. It can't
// catch a wrong order, which would silently shift the indices held in kFxTypeRows.
static_assert(std::size(g_fx_scene_placements) == kFxScenePresets);

// Selects the callbacks in fx_ops_of. The classes mirrored, pair and single are the fitted ones
// that go through fx_derived_place; generic and cone use the placement's own definition with the
// element's matrix.
enum class FxClass : u8 { generic, light_point, flicker, ring, coloured, cone, mirrored, pair, single };

// The range [first, first + count) must lie inside g_fx_scene_placements. With a count of 0 the
// type has no effect placement, and first means nothing.
struct FxTypeRow {
  u8 type;
  u8 first;  // its first placement
  u8 count;
  FxClass cls;
};

constexpr FxClass G = FxClass::generic;
// The first column is the running sum of the counts before it: type 119 has first 15 and count 3,
// so it owns placements 15 to 17, and type 123 starts at 18. Inserting a placement means raising
// first in every later row that has a count.
constexpr FxTypeRow kFxTypeRows[] = {
    {93, 0, 2, G},   {94, 0, 0, FxClass::light_point}, {102, 2, 2, G}, {104, 4, 2, G}, {105, 6, 1, G},
    {106, 7, 1, G},  {107, 8, 1, G},  {108, 9, 1, G},  {109, 10, 1, G}, {110, 0, 0, FxClass::flicker},
    {112, 0, 0, FxClass::ring},       {113, 0, 0, FxClass::coloured},   {114, 11, 2, G}, {118, 13, 2, G},
    {119, 15, 3, G}, {123, 18, 2, G}, {124, 20, 2, G}, {126, 22, 1, FxClass::mirrored}, {127, 23, 2, G},
    {128, 25, 1, G}, {129, 26, 2, G}, {130, 28, 1, G}, {134, 29, 2, G}, {135, 31, 2, G}, {136, 33, 1, G},
    {137, 34, 2, G}, {138, 36, 1, FxClass::cone},     {139, 37, 2, FxClass::pair},      {140, 39, 1, G},
    {141, 40, 1, FxClass::mirrored},  {142, 41, 2, G}, {143, 43, 2, G}, {144, 45, 1, FxClass::mirrored},
    {145, 46, 2, G}, {148, 48, 1, G}, {149, 49, 2, G}, {150, 51, 1, FxClass::single}, {151, 52, 2, G},
    {152, 54, 2, G}, {153, 56, 1, FxClass::mirrored}, {154, 57, 2, G}, {155, 59, 2, G},
};

// Linear search that gives null for a type without a row, so callers must test the result. The
// pointer refers to the static table and stays valid for the whole run.
const FxTypeRow* fx_type_row(u32 type) {
  for (const FxTypeRow& r : kFxTypeRows) {
    if (r.type == type) return &r;
  }
  return nullptr;
}

}  // namespace

// ---- Parameter records (ours: docs/particles.md) ---------------------------------------------

namespace {
constexpr u32 kFxSpriteLo = 0x24114u;  // additive, no depth write
// The slot sits in the low 18 bits, the permutation in bits 18 to 25 and a set bit at 26. The init
// asserts read the permutation back with a shift by 18 and a mask of 255, so a slot of 2^18 or
// more would corrupt it.
constexpr u32 fx_sprite_hi(u32 perm, u32 slot) { return 1u << 26 | perm << 18 | slot; }

// Fills only the authored fields. The active key word, hi_active, stays zero until
// fx_sprite_record_init derives it, so a record is not ready for use straight after static
// initialisation.
constexpr SpriteParams fx_sprite(u32 hi, u8 flags, f32 colour_min, f32 alpha_min, f32 size_min, f32 size_max,
                                 f32 size_factor, f32 flicker_low, f32 flicker_high, f32 flicker_min,
                                 f32 flicker_max) {
  SpriteParams p{};
  p.lo = kFxSpriteLo;
  p.hi = hi;
  p.layer = 7;
  p.order = 127;
  p.flags = flags;
  p.colour_min = colour_min;
  p.alpha_min = alpha_min;
  p.size_min = size_min;
  p.size_max = size_max;
  p.size_factor = size_factor;
  p.intensity = nullptr;
  p.flicker_low = flicker_low;
  p.flicker_high = flicker_high;
  p.flicker_min = flicker_min;
  p.flicker_max = flicker_max;
  return p;
}

constexpr RingParams fx_ring_record() {
  RingParams r{};
  // The slot 226 is written twice, from bit 21 up in the low word and in the low bits of the high
  // word; change both together.
  r.lo = kFxSpriteLo | 226u << 21;
  r.hi = 1u << 26 | kFxRingPerm << 18 | 226u;
  r.layer = 7;
  r.order = 127;
  r.tint = 0.8f;
  r.w1 = 0.2f;
  r.w2 = 0.35f;
  r.w3 = 1.5f;
  r.w4 = 0.75f;
  r.i1 = 12;
  r.i2 = 2;
  return r;
}
}  // namespace

// Indexed by the element's colour_index, the same index that picks its colour, so the pair must
// keep exactly the two entries that fx_light_point_of admits.
SpriteParams g_fx_light_point_params[2] = {
    fx_sprite(fx_sprite_hi(kFxSpritePerm, 218), 0, 0.25f, 0.5f, 0.5f, 2.0f, 4.0f, -0.5f, 0.5f, 0.5f, 1.5f),
    fx_sprite(fx_sprite_hi(kFxSpritePerm, 216), kSpriteUsePerm56, 0.2f, 0.4f, 0.75f, 3.0f, 6.0f, -0.5f, 0.5f, 0.5f,
              1.5f),
};
SpriteParams g_fx_flicker_params =
    fx_sprite(fx_sprite_hi(kFxSpritePerm, 216), 0, 0.3f, 0.3f, 0.5f, 1.5f, 3.0f, -0.25f, 0.75f, 0.25f, 1.25f);
SpriteParams g_fx_coloured_light_params =
    fx_sprite(fx_sprite_hi(kFxSpritePerm, 218), 0, 0.25f, 0.5f, 0.5f, 2.5f, 5.0f, -0.5f, 0.5f, 0.5f, 1.5f);
SpriteParams g_fx_cone_light_params =
    fx_sprite(fx_sprite_hi(kFxSpritePerm, 217), kSpriteUsePerm56, 0.2f, 0.5f, 1.0f, 4.0f, 8.0f, -0.5f, 0.5f, 0.5f,
              1.5f);
RingParams g_fx_ring_flare_params = fx_ring_record();

// Writes the count in every case, 0 for an unknown type. The result is null both for an unknown
// type and for a known one without placements, such as 94, so a null does not tell the two apart.
const EffectPlacement* fx_scene_placements(u32 type, u32* count) {
  const FxTypeRow* row = fx_type_row(type);
  *count = row != nullptr ? row->count : 0;
  return row != nullptr && row->count > 0 ? &g_fx_scene_placements[row->first] : nullptr;
}

// True for the classes whose definitions are rebuilt per element by fx_derived_copy. Type 138 has
// a placement too but answers false, because the cone class appends its preset definition
// unchanged.
bool fx_scene_type_fitted(u32 type) {
  const FxTypeRow* row = fx_type_row(type);
  return row != nullptr && (row->cls == FxClass::mirrored || row->cls == FxClass::pair || row->cls == FxClass::single);
}

// ---- Derived definitions ---------------------------------------------------------------------------

namespace {

// 1/sqrt(x) refined by one Newton step.
f32 fx_rsqrt_step(f32 x) {
  const f32 y = 1.0f / std::sqrt(x);
  return y * (1.5f - 0.5f * x * y * y);
}
Vec4 fx_scaled(Vec4 v, f32 s) { return Vec4{v.x * s, v.y * s, v.z * s, 0.0f}; }
Vec4 fx_cross(Vec4 a, Vec4 b) {
  return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
// Inherits the precondition of fx_rsqrt_step: a zero vector comes out as NaN, so callers have to
// rule out a vanishing length first.
Vec4 fx_normalised(Vec4 v) { return fx_scaled(v, fx_rsqrt_step(math_vec3_dot(v, v))); }
void fx_set_column(Mat34* m, u32 c, Vec4 v) {
  (&m->r[0].x)[c] = v.x;
  (&m->r[1].x)[c] = v.y;
  (&m->r[2].x)[c] = v.z;
}

}  // namespace

// Builds a right-handed frame whose third column is the element's x axis, with all three columns
// as long as that axis, so the scale is uniform. The length of z is not in the frame but returned
// as ratio = |z| / |x|. On refusal it returns false and leaves the three outputs unwritten.
bool fx_derived_frame(const Mat34& element, Mat34* frame, f32* ratio, Vec4* translation) {
  const Vec4 x = math_mat34_column(element, 0);
  const Vec4 y = math_mat34_column(element, 1);
  const Vec4 z = math_mat34_column(element, 2);
  const f32 sx2 = math_vec3_dot(x, x);
  const f32 sx = std::sqrt(sx2);
  const f32 sz = std::sqrt(math_vec3_dot(z, z));
  const f32 rho = sz / sx;
  // A vanishing x axis would give a NaN box and rate, which the compile
  // turns into integers: refused.
  if (!(sx > kFxTimedFloor) || !std::isfinite(rho)) return false;
  // The unit x axis, which the other two axes are built around; the guard above has already
  // excluded a length near zero.
  const Vec4 u = fx_scaled(x, fx_rsqrt_step(sx2));
  Vec4 c0, c1;
  const Vec4 h1 = fx_cross(u, z);
  // The cross product shrinks as z turns parallel to x or gets very short, and normalising it then
  // would magnify rounding noise. Otherwise c0 becomes the part of z perpendicular to u, so for an
  // unsheared element it points along z.
  if (math_vec3_dot(h1, h1) > kFxFrameHint) {
    c1 = fx_normalised(h1);
    c0 = fx_cross(c1, u);
  } else {
    // Here z gives no usable direction, so y supplies it. The order of both cross products keeps
    // c0 x c1 = u, as in the other branch.
    c0 = fx_normalised(fx_cross(y, u));
    c1 = fx_cross(u, c0);
  }
  // Zero-initialised, so the frame carries no translation; the element's own is returned
  // separately and added in fx_derived_world.
  Mat34 f{};
  fx_set_column(&f, 0, fx_scaled(c0, sx));
  fx_set_column(&f, 1, fx_scaled(c1, sx));
  fx_set_column(&f, 2, fx_scaled(u, sx));
  *frame = f;
  *ratio = rho;
  *translation = math_mat34_column(element, 3);
  return true;
}

// Writes only to the copy, so the preset shared by other elements keeps its values. The ratio
// comes from fx_derived_frame and must be finite.
void fx_derived_copy(EmitterDef* out, const EmitterDef& preset, f32 ratio) {
  fx_copy(out, preset);
  // Byte offset of the third box: two boxes of six floats, 48 bytes, past the start of the array.
  constexpr u32 kBox2 = offsetof(EmitterFields, boxes) + 2 * 6 * sizeof(f32);
  // The frame scales by |x|, so x values of -ratio and ratio end up at -|z| and |z|. With |x| = 2
  // and |z| = 6 the ratio is 3, and 3 * 2 gives 6 again.
  const f32 box[6] = {-ratio, 0.0f, 0.0f, ratio, 0.0f, 0.0f};
  for (u32 i = 0; i < 6; ++i) emit_def_set_f32(out, kBox2 + 4 * i, box[i]);
  // The rate grows with the box's length, which keeps the emissions per unit of length the same
  // for long and short elements.
  emit_def_set_f32(out, kEmitRate, emit_def_f32(out, kEmitRate) * ratio);
  // Must stay last, because it compiles the definition from the fields changed above.
  emit_def_compile(out);
}

namespace {

// The world matrix of a frame: its rotation, the offset turned by it plus
// the element's translation.
Mat34 fx_derived_world(const Mat34& frame, const f32 offset[3], Vec4 translation) {
  Mat34 w = math_mat34_rotated_offset(frame, Vec4{offset[0], offset[1], offset[2], 0.0f});
  w.r[0].w += translation.x;
  w.r[1].w += translation.y;
  w.r[2].w += translation.z;
  return w;
}

// Appends the fitted definitions of one placement: one frame, or the frame
// and its mirror.
void fx_derived_place(KindTally* tallies, const SceneParticleElement* e, const EffectPlacement& p, bool mirrored) {
  Mat34 frame;
  f32 rho = 0.0f;
  Vec4 t{};
  const u32 frames = mirrored ? 2 : 1;
  // A refused shape loses all its frames at once, so a mirrored placement adds 2 to the counter,
  // matching the 2 items fx_derived_count tallied for it.
  if (!fx_derived_frame(e->matrix, &frame, &rho, &t)) {
    g_fx_scene_handler_counts.skipped_shape += frames;
    return;
  }
  for (u32 k = 0; k < frames; ++k) {
    // The flip comes before the allocation, so the second item is still the mirror when the first
    // one's copy could not be allocated. It changes the frame in place, hence the plain frame has
    // to go first.
    if (k == 1) {
      // The mirror: z column and translation negated.
      for (u32 r = 0; r < 3; ++r) {
        // Only the offset's z part is mirrored, since the element's translation is kept in t. For
        // type 141, with offset (0, 0, 1), the two items sit one x axis on either side of the
        // element.
        frame.r[r].z = -frame.r[r].z;
        frame.r[r].w = -frame.r[r].w;
      }
    }
    // Each frame gets its own copy, although both hold the same values. A failed allocation costs
    // this item only, and the loop goes on.
    auto* copy = static_cast<EmitterDef*>(mem_up_try(&g_arena, sizeof(EmitterDef), 16));
    if (copy == nullptr) {
      ++g_fx_scene_handler_counts.skipped_arena;
      continue;
    }
    fx_derived_copy(copy, *p.def, rho);
    ++g_fx_scene_handler_counts.derived;
    fx_kind3_append(&tallies[kKindEffect], e, &p.params, copy, fx_derived_world(frame, p.offset, t));
  }
}

// ---- The classes ------------------------------------------------------------------------------------

void fx_tally_add(KindTally* t, u32 items, u32 instances, u32 bytes) {
  t->items += items;
  t->instances += instances;
  t->bytes += bytes;
}

// Completes the placements' parameters in place from their definitions, which is why the table is
// not const.
void fx_placements_derive(u32 first, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    EffectPlacement& p = g_fx_scene_placements[first + i];
    fx_placement_derive(&p.params, p.def);
  }
}

void fx_placements_derive_of(u32 type) {
  const FxTypeRow* row = fx_type_row(type);
  if (row != nullptr) fx_placements_derive(row->first, row->count);
}

// The checks of our own records: the sprite permutation 55 or 56 (the
// prepare turns it into a callback index), the ring's 27, and a flicker
// band with its high threshold above the low.
void fx_sprite_record_init(SpriteParams* p) {
  fx_sprite_params_derive(p);
  assert(((p->hi_active >> 18) & 255u) == kFxSpritePerm || ((p->hi_active >> 18) & 255u) == kFxSpritePerm + 1);
  assert(p->flicker_high > p->flicker_low);
}

// Generic: its placements.
void fx_generic_init(ParticleHandler* self) {
  const auto* h = reinterpret_cast<const ParticleHandlerGeneric*>(self);
  // Turns the handler's pointer back into a table index, because the derive writes through the
  // table itself. This is valid only while placements points into g_fx_scene_placements, as the
  // fill arranges.
  const auto first = static_cast<u32>(h->placements - g_fx_scene_placements);
  fx_placements_derive(first, h->placement_count);
}
void fx_generic_count(ParticleHandler* self, KindTally* t, const SceneParticleElement* e) {
  const u32 n = reinterpret_cast<const ParticleHandlerGeneric*>(self)->placement_count;
  // An item is one placement and costs 64 bytes however many instances the element has. Type 119
  // with 4 instances adds 3 items, 12 instances and 192 bytes.
  fx_tally_add(&t[kKindEffect], n, n * e->instance_count, 64 * n);
}
void fx_generic_instantiate(ParticleHandler* self, KindTally* t, const u32*, const SceneParticleElement* e) {
  const auto* h = reinterpret_cast<const ParticleHandlerGeneric*>(self);
  for (u32 i = 0; i < h->placement_count; ++i) {
    const EffectPlacement& p = h->placements[i];
    const Mat34 m = math_mat34_translate_local(e->matrix, Vec4{p.offset[0], p.offset[1], p.offset[2], 1.0f});
    fx_kind3_append(&t[kKindEffect], e, &p.params, p.def, m);
  }
}

// The limit itself counts as omni. Count and instantiate both ask here, so an element is appended
// to the kind it was tallied under.
u32 fx_kind_by_angle(f32 angle) { return angle < kFxConeAngleLimit ? kKindSpriteCone : kKindSpriteOmni; }
// Keeps the byte range, so channels run from 0 to 255 and not from 0 to 1; the white used by the
// other sprite classes is 255 to match.
Vec4 fx_colour_of(const u8 c[4]) {
  return Vec4{static_cast<f32>(c[0]), static_cast<f32>(c[1]), static_cast<f32>(c[2]), static_cast<f32>(c[3])};
}

// 94: light point.
const SceneLightPointParams* fx_light_point_of(const SceneParticleElement* e) {
  const auto* p = static_cast<const SceneLightPointParams*>(e->parameters);
  return p != nullptr && p->colour_index <= 1 ? p : nullptr;
}
void fx_light_point_init(ParticleHandler*) {
  for (SpriteParams& p : g_fx_light_point_params) fx_sprite_record_init(&p);
}
void fx_light_point_count(ParticleHandler*, KindTally* t, const SceneParticleElement* e) {
  // A colour index past the pair would read past the pair and the
  // records: the element is skipped (counted once, at the append).
  const SceneLightPointParams* p = fx_light_point_of(e);
  if (p != nullptr) fx_tally_add(&t[fx_kind_by_angle(p->angle)], 1, e->instance_count, 80);
}
void fx_light_point_instantiate(ParticleHandler*, KindTally* t, const u32* colours, const SceneParticleElement* e) {
  const SceneLightPointParams* p = fx_light_point_of(e);
  if (p == nullptr) {
    ++g_fx_scene_handler_counts.skipped_colour;
    return;
  }
  // White stands in when the caller passes no colour table. Otherwise the four bytes are taken in
  // memory order, so the first byte of the packed colour becomes x.
  u8 c[4] = {255, 255, 255, 255};
  if (colours != nullptr) std::memcpy(c, &colours[p->colour_index], 4);
  fx_sprite_append(fx_kind_by_angle(p->angle), t, e, &g_fx_light_point_params[p->colour_index], fx_colour_of(c),
                   p->angle);
}

// 110: flickering point.
void fx_flicker_init(ParticleHandler*) { fx_sprite_record_init(&g_fx_flicker_params); }
void fx_flicker_count(ParticleHandler*, KindTally* t, const SceneParticleElement* e) {
  fx_tally_add(&t[kKindSpriteFlicker], 1, e->instance_count, 80);
}
void fx_flicker_instantiate(ParticleHandler*, KindTally* t, const u32*, const SceneParticleElement* e) {
  fx_sprite_append(kKindSpriteFlicker, t, e, &g_fx_flicker_params, Vec4{255.0f, 255.0f, 255.0f, 255.0f},
                   kFxPresetPi);
}

// 112: ring flare.
void fx_ring_init(ParticleHandler*) {
  fx_ring_params_derive(&g_fx_ring_flare_params);
  assert(((g_fx_ring_flare_params.hi_active >> 18) & 255u) == kFxRingPerm);
}
void fx_ring_count(ParticleHandler*, KindTally* t, const SceneParticleElement* e) {
  fx_tally_add(&t[kKindRing], 1, e->instance_count, 80);
}
void fx_ring_instantiate(ParticleHandler*, KindTally* t, const u32*, const SceneParticleElement* e) {
  fx_ring_append(t, e, &g_fx_ring_flare_params);
}

// 113: coloured light.
void fx_coloured_init(ParticleHandler*) { fx_sprite_record_init(&g_fx_coloured_light_params); }
void fx_coloured_count(ParticleHandler*, KindTally* t, const SceneParticleElement* e) {
  const auto* p = static_cast<const SceneColouredLightParams*>(e->parameters);
  // An element without parameters is left out here and in fx_coloured_instantiate alike, so tally
  // and appends agree; no skip counter records it.
  if (p != nullptr) fx_tally_add(&t[fx_kind_by_angle(p->angle)], 1, e->instance_count, 80);
}
void fx_coloured_instantiate(ParticleHandler*, KindTally* t, const u32*, const SceneParticleElement* e) {
  const auto* p = static_cast<const SceneColouredLightParams*>(e->parameters);
  if (p != nullptr) {
    fx_sprite_append(fx_kind_by_angle(p->angle), t, e, &g_fx_coloured_light_params, fx_colour_of(p->colour),
                     p->angle);
  }
}

// 138: cone light with its effect.
void fx_cone_init(ParticleHandler*) {
  fx_sprite_record_init(&g_fx_cone_light_params);
  fx_placements_derive_of(138);
}
// One element feeds two kinds, a sprite of 80 bytes and an effect of 64, and fx_cone_instantiate
// must append to both.
void fx_cone_count(ParticleHandler*, KindTally* t, const SceneParticleElement* e) {
  fx_tally_add(&t[kKindSpriteCone], 1, e->instance_count, 80);
  fx_tally_add(&t[kKindEffect], 1, e->instance_count, 64);
}
void fx_cone_instantiate(ParticleHandler*, KindTally* t, const u32*, const SceneParticleElement* e) {
  fx_sprite_append(kKindSpriteCone, t, e, &g_fx_cone_light_params, Vec4{255.0f, 255.0f, 255.0f, 255.0f},
                   kFxConeLightAngle);
  u32 n = 0;
  // Dereferenced below without a test, which relies on the row for 138 keeping a count of at least
  // 1.
  const EffectPlacement* p = fx_scene_placements(138, &n);
  const Mat34 m = math_mat34_translate_local(e->matrix, Vec4{p->offset[0], p->offset[1], p->offset[2], 1.0f});
  fx_kind3_append(&t[kKindEffect], e, &p->params, p->def, m);
}

// Derived: 126, 141, 144 and 153 (a mirrored pair each), 139 (a pair),
// 150 (one). Two items per placement when mirrored, else one.
template <u32 Type, bool Mirrored>
void fx_derived_init(ParticleHandler*) {
  fx_placements_derive_of(Type);
}
// Tallies before any shape is examined, so elements refused by fx_derived_frame are still
// included. Type 126 has one placement but is mirrored: 2 items and 128 bytes. Type 139 has two
// and is not, which gives the same figures.
template <u32 Type, bool Mirrored>
void fx_derived_count(ParticleHandler*, KindTally* t, const SceneParticleElement* e) {
  u32 n = 0;
  fx_scene_placements(Type, &n);
  const u32 items = Mirrored ? 2 * n : n;
  fx_tally_add(&t[kKindEffect], items, items * e->instance_count, 64 * items);
}
template <u32 Type, bool Mirrored>
void fx_derived_instantiate(ParticleHandler*, KindTally* t, const u32*, const SceneParticleElement* e) {
  u32 n = 0;
  const EffectPlacement* p = fx_scene_placements(Type, &n);
  for (u32 i = 0; i < n; ++i) fx_derived_place(t, e, p[i], Mirrored);
}
// The derived callbacks ignore the handler object, so the type has to be a template argument for
// them to find their placements.
template <u32 Type, bool Mirrored>
constexpr ParticleHandlerOps kFxDerivedOps{fx_derived_init<Type, Mirrored>, fx_derived_count<Type, Mirrored>,
                                           fx_derived_instantiate<Type, Mirrored>};

constexpr ParticleHandlerOps kFxGenericOps{fx_generic_init, fx_generic_count, fx_generic_instantiate};
constexpr ParticleHandlerOps kFxLightPointOps{fx_light_point_init, fx_light_point_count, fx_light_point_instantiate};
constexpr ParticleHandlerOps kFxFlickerOps{fx_flicker_init, fx_flicker_count, fx_flicker_instantiate};
constexpr ParticleHandlerOps kFxRingOps{fx_ring_init, fx_ring_count, fx_ring_instantiate};
constexpr ParticleHandlerOps kFxColouredOps{fx_coloured_init, fx_coloured_count, fx_coloured_instantiate};
constexpr ParticleHandlerOps kFxConeOps{fx_cone_init, fx_cone_count, fx_cone_instantiate};

// The pair and single classes are bound to types 139 and 150, and any mirrored type not named in
// the inner switch gets the callbacks of 153. A new type in these classes therefore needs its own
// case, or it would draw another type's placements.
const ParticleHandlerOps* fx_ops_of(const FxTypeRow& r) {
  switch (r.cls) {
    case FxClass::generic: return &kFxGenericOps;
    case FxClass::light_point: return &kFxLightPointOps;
    case FxClass::flicker: return &kFxFlickerOps;
    case FxClass::ring: return &kFxRingOps;
    case FxClass::coloured: return &kFxColouredOps;
    case FxClass::cone: return &kFxConeOps;
    case FxClass::pair: return &kFxDerivedOps<139, false>;
    case FxClass::single: return &kFxDerivedOps<150, false>;
    case FxClass::mirrored:
      switch (r.type) {
        case 126: return &kFxDerivedOps<126, true>;
        case 141: return &kFxDerivedOps<141, true>;
        case 144: return &kFxDerivedOps<144, true>;
        default: return &kFxDerivedOps<153, true>;
      }
  }
  return nullptr;
}

}  // namespace

// Writes only the entries of types listed in kFxTypeRows; the others keep what the table held. The
// objects live in the arena's scratch memory, so the table's pointers are good only as long as
// that block is.
void fx_scene_handlers_fill(ParticleHandler** table) {
  // Every object the size of the generic one, in one scratch block.
  constexpr u32 n = static_cast<u32>(std::size(kFxTypeRows));
  auto* objects =
      static_cast<ParticleHandlerGeneric*>(mem_scratch_try(&g_arena, sizeof(ParticleHandlerGeneric) * n, 8));
  // Without memory the table is left untouched, with no handler from here in it.
  if (objects == nullptr) return;
  for (u32 i = 0; i < n; ++i) {
    const FxTypeRow& r = kFxTypeRows[i];
    objects[i] = ParticleHandlerGeneric{ParticleHandler{fx_ops_of(r)}, nullptr, 0};
    // Only generic handlers carry their placements. The cone and derived classes look theirs up by
    // type, so their objects keep a null pointer and a count of 0.
    if (r.cls == FxClass::generic) {
      objects[i].placements = &g_fx_scene_placements[r.first];
      objects[i].placement_count = r.count;
    }
    // The table starts at kHandlerFirstType, so no row may have a smaller type: the subtraction
    // would index outside it. The stored address is that of the base, which the generic callbacks
    // cast back to the whole object.
    table[r.type - kHandlerFirstType] = &objects[i].base;
  }
}

void fx_scene_handlers_install() { fx_handler_table_set_fill(fx_scene_handlers_fill); }

// Kept by the link (the library's link options name it): installs the
// handlers before the program's entry.
extern const bool zv_fx_scene_handlers_anchor;
// The comma expression runs the install for its side effect and then yields true. The extern
// declaration above gives the constant external linkage, which a namespace-scope const lacks by
// default and the linker needs to find the name. The order of initialisers across source files is
// not fixed, so the install must not depend on another file's having run.
const bool zv_fx_scene_handlers_anchor = (fx_scene_handlers_install(), true);
