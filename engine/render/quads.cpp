// The quad callbacks, the band and the UI toolkit's draw-call writers.
#include "engine/render/quads.h"

#include <cmath>
#include <cstring>

#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"

// Turns small payload records into quads, working at two moments. At queue time the ui_draw_*
// writers copy their arguments into a record from the command arena and append a compact command
// that points at it, while the band and line functions write their vertices to the dynamic buffer
// and queue an item holding the offset. At draw time the callbacks cast the user pointer back to
// the record type, build six vertices and pass them to draw_six. World quads also need a current
// camera, for their axes, eye and view-projection; screen quads use the record's coordinates as
// they stand.
QuadDrawCounts g_quad_draw_counts = {};

namespace {

// Compared with a squared distance, so it stands for a distance of 2^-10, about 0.001 units.
constexpr f32 kNearCamera = 1.0f / 1048576.0f;  // 2^-20

// These helpers work on x, y and z and set w to 0, whatever w the operands carry.
Vec4 add(Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }
Vec4 scale(Vec4 a, f32 s) { return Vec4{a.x * s, a.y * s, a.z * s, 0.0f}; }
Vec4 cross(Vec4 a, Vec4 b) { return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f}; }

// 1 / sqrt(d) with one Newton step on the estimate.
f32 rsqrt(f32 d) {
  // Zero must be kept out by the caller: d = 0 gives infinity here and NaN on the next line. For d
  // = 4, r is 0.5 and the correction factor (3 - 1) * 0.5 is 1, so 0.5 comes back.
  const f32 r = 1.0f / std::sqrt(d);
  return r * (3.0f - r * r * d) * 0.5f;
}

// Writes six vertices into their own range of the dynamic buffer and draws
// them as two triangles; nothing when the buffer refuses the range.
// True when the two triangles were drawn.
template <class V>
bool draw_six(const V (&v)[6]) {
  // The vertices are built on the stack first, so a refused range or a failed lock leaves nothing
  // half written and the caller only sees false.
  const RingRange r = gfx_dynvb_reserve(sizeof(v));
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (r.offset == kRingRefused || vb == nullptr) return false;
  void* data = nullptr;
  // No-overwrite promises Direct3D that vertices already handed to the GPU stay untouched, so the
  // lock need not wait for it. The promise holds only while writes stay inside the range just
  // reserved.
  if (!d3d_succeeded(vb->Lock(r.offset, r.bytes, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) return false;
  std::memcpy(data, v, sizeof(v));
  vb->Unlock();
  // The stream is bound at the range's own byte offset, which is why the draw below starts at
  // vertex 0.
  gfx_bind_dynamic_vb(r.offset, sizeof(V));
  g_gfx_vertex_count_word = sizeof(v) / sizeof(V);
  return d3d_succeeded(gfx_draw_primitive(D3DPT_TRIANGLELIST, 0, 2));
}

// u and v are whole texture corners, 0 or 1, which become 0 or 32767. The integer product is cut
// to 16 bits, so fractions and larger repeats cannot be passed this way.
WorldQuadVertex world(Vec4 p, u32 u, u32 v, u32 colour) {
  return WorldQuadVertex{p.x, p.y, p.z, static_cast<u16>(u * kQuadUvOne), static_cast<u16>(v * kQuadUvOne), colour};
}

// Fills vertex constants c0..c3. The world callbacks call it after their early returns, so a quad
// that is given up changes no constants.
void upload_view_projection(const RenderCamera* camera) {
  for (u32 i = 0; i < 4; ++i) gfx_set_vs_constant(i, camera->view_projection.r[i]);
}

// The sprite centre pulled towards the camera by the offset; not moved when
// it sits on the camera (no direction).
Vec4 towards_camera(Vec4 position, Vec4 eye, f32 offset) {
  // The direction runs from the sprite to the eye, so a positive offset brings the sprite nearer.
  // With the sprite at the origin, the eye at (0, 0, 10) and offset 2, dd is 100, the factor 0.1 *
  // 2 = 0.2 and the result (0, 0, 2). The offset is not limited to the distance, so a larger one
  // passes the eye.
  const Vec4 d = math_vec3_sub(eye, position);
  const f32 dd = math_vec3_dot(d, d);
  if (dd < kNearCamera) return position;
  return add(position, scale(d, rsqrt(dd) * offset));
}

// The rectangle's corners in their order with the given texture corners.
template <class V, class Make>
bool draw_rectangle(f32 x, f32 y, f32 w, f32 h, Make make) {
  // Corner numbers 0..3 go (x, y), (x, y + h), (x + w, y + h), (x + w, y), and both triangles
  // share the 0-2 diagonal. The s and t tables in the callbacks are indexed by these numbers, so
  // the two orders must change together.
  const V v[6] = {make(x, y, 0), make(x, y + h, 1), make(x + w, y + h, 2),
                  make(x + w, y + h, 2), make(x + w, y, 3), make(x, y, 0)};
  return draw_six(v);
}

}  // namespace

// ---- World quads ------------------------------------------------------------------------------------

void rend_sprite_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* s = static_cast<const SpriteRecord*>(user);
  const RenderCamera* camera = gfx_camera_current();
  if (s == nullptr || camera == nullptr) return;
  const Vec4 eye = math_mat34_column(camera->camera, 3);
  const Vec4 c = towards_camera(Vec4{s->x, s->y, s->z, 0.0f}, eye, s->parameter);
  // The camera matrix's first two columns are the sprite's axes, which keeps it parallel to the
  // screen. Both sizes are half extents: the corners lie at c ± h ± v, so with unit axes a size of
  // 3 gives a side of 6.
  const Vec4 h = scale(math_mat34_column(camera->camera, 0), s->size);
  const Vec4 v = scale(math_mat34_column(camera->camera, 1), s->size_again);
  // Texture u falls along the first camera axis and v falls along the second: c - h - v takes (1,
  // 1) and c + h + v takes (0, 0).
  const WorldQuadVertex q[6] = {world(math_vec3_sub(math_vec3_sub(c, h), v), 1, 1, s->colour), world(add(math_vec3_sub(c, h), v), 1, 0, s->colour),
                                world(add(add(c, h), v), 0, 0, s->colour), world(add(add(c, h), v), 0, 0, s->colour),
                                world(math_vec3_sub(add(c, h), v), 0, 1, s->colour), world(math_vec3_sub(math_vec3_sub(c, h), v), 1, 1, s->colour)};
  upload_view_projection(camera);
  draw_six(q);
}

void rend_rotated_sprite_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* s = static_cast<const RotatedSpriteRecord*>(user);
  const RenderCamera* camera = gfx_camera_current();
  if (s == nullptr || camera == nullptr) return;
  const Vec4 eye = math_mat34_column(camera->camera, 3);
  const Vec4 c = towards_camera(Vec4{s->x, s->y, s->z, 0.0f}, eye, s->camera_offset);
  const Vec4 r = math_mat34_column(camera->camera, 0);
  const Vec4 u = math_mat34_column(camera->camera, 1);
  // p and q are the camera's second and first axes turned by the record's angle and scaled to half
  // the side. With cosine 1 and sine 0, p is the second axis and q the first. The sine and cosine
  // are used as given, so a pair off the unit circle also changes the size.
  const Vec4 p = scale(add(scale(u, s->cosine), scale(r, s->sine)), s->half_size);
  const Vec4 q = scale(math_vec3_sub(scale(r, s->cosine), scale(u, s->sine)), s->half_size);
  // Texture u follows p and v follows q, starting from (0, 0) at c - p - q, so the layout differs
  // from the unrotated sprite's.
  const WorldQuadVertex v[6] = {world(math_vec3_sub(math_vec3_sub(c, p), q), 0, 0, s->colour), world(add(math_vec3_sub(c, p), q), 0, 1, s->colour),
                                world(add(add(c, p), q), 1, 1, s->colour), world(add(add(c, p), q), 1, 1, s->colour),
                                world(math_vec3_sub(add(c, p), q), 1, 0, s->colour), world(math_vec3_sub(math_vec3_sub(c, p), q), 0, 0, s->colour)};
  upload_view_projection(camera);
  draw_six(v);
}

void rend_beam_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* b = static_cast<const BeamRecord*>(user);
  const RenderCamera* camera = gfx_camera_current();
  if (b == nullptr || camera == nullptr) return;
  const Vec4 start{b->start[0], b->start[1], b->start[2], 0.0f};
  const Vec4 end{b->end[0], b->end[1], b->end[2], 0.0f};
  const Vec4 d = math_vec3_sub(end, start);
  // From the eye to the beam's midpoint. Crossing it with the beam's direction gives a side at
  // right angles to both, which turns the flat quad to face the camera.
  const Vec4 e = math_vec3_sub(scale(add(start, end), 0.5f), math_mat34_column(camera->camera, 3));
  const Vec4 side = cross(e, d);
  // Written as a negated comparison so that NaN is rejected along with zero; the finite test
  // catches a square that overflowed. Either would spoil the corners through rsqrt.
  const f32 ss = math_vec3_dot(side, side);
  // Seen end-on (or of no length) the beam has no side to widen along.
  if (!(ss > 0.0f) || !std::isfinite(ss)) return;
  // Start (0, 0, 0), end (4, 0, 0) and eye (2, 0, 10) give side (0, -40, 0) and ss 1600. With
  // half_width 0.5 the factor is 0.025 * 0.5, so g is (0, -0.5, 0) and the beam is 1 unit across.
  const Vec4 g = scale(side, rsqrt(ss) * b->half_width);
  const WorldQuadVertex v[6] = {world(math_vec3_sub(start, g), 0, 0, b->colour), world(add(start, g), 0, 1, b->colour),
                                world(add(end, g), 1, 1, b->colour),   world(add(end, g), 1, 1, b->colour),
                                world(math_vec3_sub(end, g), 1, 0, b->colour),   world(math_vec3_sub(start, g), 0, 0, b->colour)};
  upload_view_projection(camera);
  if (draw_six(v)) ++g_quad_draw_counts.beams;
}

// Takes the eye as an argument and touches no device state, so the corners can be computed apart
// from drawing. `out` is written only when the result is true.
bool rend_glow_segment_corners(const GlowSegmentRecord& r, Vec4 eye, Vec4 out[4]) {
  const Vec4 a{r.a[0], r.a[1], r.a[2], 0.0f};
  const Vec4 b{r.b[0], r.b[1], r.b[2], 0.0f};
  const Vec4 d = math_vec3_sub(b, a);
  const Vec4 e = math_vec3_sub(scale(add(a, b), 0.5f), eye);
  // The operands are in the opposite order to the beam's, so the side vector points the other way
  // and the corners wind in reverse.
  const Vec4 side = cross(d, e);
  const f32 ss = math_vec3_dot(side, side);
  // Of no length, or seen end-on: no side to widen along.
  if (!(ss > 0.0f) || !std::isfinite(ss)) return false;
  // The width is laid off on both sides of the segment: a width of 0.5 puts out[0] and out[1] 1
  // unit apart.
  const Vec4 g = scale(side, rsqrt(ss) * r.width);
  out[0] = math_vec3_sub(a, g);
  out[1] = add(a, g);
  out[2] = add(b, g);
  out[3] = math_vec3_sub(b, g);
  return true;
}

void rend_glow_segment_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* r = static_cast<const GlowSegmentRecord*>(user);
  const RenderCamera* camera = gfx_camera_current();
  if (r == nullptr || camera == nullptr) return;
  Vec4 c[4];
  if (!rend_glow_segment_corners(*r, math_mat34_column(camera->camera, 3), c)) return;
  // Texture u runs along the segment from a to b, and v runs across it.
  const WorldQuadVertex v[6] = {world(c[0], 0, 0, r->colour), world(c[1], 0, 1, r->colour),
                                world(c[2], 1, 1, r->colour), world(c[2], 1, 1, r->colour),
                                world(c[3], 1, 0, r->colour), world(c[0], 0, 0, r->colour)};
  upload_view_projection(camera);
  draw_six(v);
}

// ---- Screen quads -----------------------------------------------------------------------------------

void rend_ui_quad_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* q = static_cast<const UiQuadRecord*>(user);
  if (q == nullptr) return;
  // Indexed by draw_rectangle's corner number: s changes between corners 1 and 2, t between 0 and
  // 1 and between 2 and 3.
  const f32 s[4] = {q->s0, q->s0, q->s1, q->s1};
  const f32 t[4] = {q->t0, q->t1, q->t1, q->t0};
  draw_rectangle<ScreenColourVertex>(q->x, q->y, q->w, q->h, [&](f32 x, f32 y, u32 k) {
    return ScreenColourVertex{x, y, s[k], t[k], q->colour};
  });
}

void rend_ui_quad_callbacks_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9**, u32 a, u32 b,
                                 void* user) {
  const auto* q = static_cast<const UiQuadCallbacksRecord*>(user);
  if (q == nullptr) return;
  // The callbacks nest around the quad: group begin, item draw, quad, item after, group end. Each
  // pointer is tested on its own, so a record may fill in just some of them.
  if (q->group.begin != nullptr) q->group.begin(permutation, a, b, q->group.user);
  if (q->item.draw != nullptr) {
    // The item's draw callback takes a matrix. A screen quad has no transform of its own, so it
    // gets the identity, which lives only for the duration of the call.
    const Mat34 identity = math_mat34_identity();
    q->item.draw(permutation, &identity, a, b, q->item.user);
  }
  const f32 s[4] = {q->s0, q->s0, q->s1, q->s1};
  const f32 t[4] = {q->t0, q->t1, q->t1, q->t0};
  if (draw_rectangle<ScreenQuadVertex>(q->x, q->y, q->w, q->h,
                                       [&](f32 x, f32 y, u32 k) { return ScreenQuadVertex{x, y, s[k], t[k]}; })) {
    ++g_quad_draw_counts.callback_quads;
  }
  // Outside the drawn test on purpose: these run even when the buffer refused the quad, so
  // whatever begin and draw set up still meets its closing callback.
  if (q->item.after != nullptr) q->item.after(q->item.user);
  if (q->group.end != nullptr) q->group.end(q->group.user);
}

void rend_ui_quad_depth_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* q = static_cast<const UiDepthQuadRecord*>(user);
  if (q == nullptr) return;
  const f32 s[4] = {q->s0, q->s0, q->s1, q->s1};
  const f32 t[4] = {q->t0, q->t1, q->t1, q->t0};
  draw_rectangle<ScreenDepthVertex>(q->x, q->y, q->w, q->h, [&](f32 x, f32 y, u32 k) {
    // One z serves all four corners, so the quad lies at a constant depth.
    return ScreenDepthVertex{x, y, q->z, s[k], t[k], q->colour};
  });
}

void rend_ui_free_quad_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* q = static_cast<const UiFreeQuadRecord*>(user);
  if (q == nullptr) return;
  // Corner k takes elements 2k and 2k + 1 of both arrays, so D (k = 3) reads 6 and 7. The quad is
  // split along A-C, which matters when the four points do not form a parallelogram, since the
  // texture then bends at that diagonal.
  const auto corner = [&](u32 k) {
    return ScreenColourVertex{q->corners[2 * k], q->corners[2 * k + 1], q->uv[2 * k], q->uv[2 * k + 1], q->colour};
  };
  const ScreenColourVertex v[6] = {corner(0), corner(1), corner(2), corner(2), corner(3), corner(0)};
  draw_six(v);
}

void rend_ui_rotated_uv_quad_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* q = static_cast<const RotatedUvRecord*>(user);
  if (q == nullptr) return;
  Vec4 uv[4];
  rend_rotated_uv_square(q->c, q->s, uv);
  // Rectangle corner k takes uv[k]. With c = 1 and s = 0, (x, y) gets (0, 1) and (x, y + h) gets
  // (1, 1), so u runs along the height.
  if (draw_rectangle<ScreenColourVertex>(q->x, q->y, q->w, q->h, [&](f32 x, f32 y, u32 k) {
        return ScreenColourVertex{x, y, uv[k].x, uv[k].y, q->colour};
      })) {
    ++g_quad_draw_counts.rotated_uv_rects;
  }
}

// ---- Other operations -------------------------------------------------------------------------------

ShortRenderItem* rend_queue_band_quad(DrawListLayer* layer, u8 order, u32 a, u32 b, f32 y0, f32 y1, u32 colour) {
  if (layer == nullptr) return nullptr;
  // The vertices are written now, not when the item is drawn, so later changes to the caller's
  // values have no effect. The heights go in unscaled, in the same space as the -1..1 in x.
  const BandVertex v[6] = {{-1.0f, y0, colour}, {-1.0f, y1, colour}, {1.0f, y1, colour},
                           {1.0f, y1, colour},  {1.0f, y0, colour},  {-1.0f, y0, colour}};
  const RingRange r = gfx_dynvb_reserve(sizeof(v));
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (r.offset == kRingRefused || vb == nullptr) return nullptr;
  void* data = nullptr;
  if (!d3d_succeeded(vb->Lock(r.offset, r.bytes, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) return nullptr;
  std::memcpy(data, v, sizeof(v));
  vb->Unlock();
  // Empty callback sets: the band relies on the state words a and b alone. The last arguments are
  // the range's offset, its size in bytes and its six vertices.
  return rend_push_geometry_record(GroupCallbacks{}, ItemCallbacks{}, layer, order, a, b, r.offset, sizeof(v), 6);
}

ShortRenderItem* rend_queue_line_item(DrawListLayer* layer, u8 order, u32 a, u32 b, Vec4 from, Vec4 to, u32 colour,
                                      const GroupCallbacks& group, const ItemCallbacks& item) {
  if (layer == nullptr) return nullptr;
  const LineVertex v[2] = {{from.x, from.y, from.z, colour}, {to.x, to.y, to.z, colour}};
  const RingRange r = gfx_dynvb_reserve(sizeof(v));
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (r.offset == kRingRefused || vb == nullptr) return nullptr;
  void* data = nullptr;
  if (!d3d_succeeded(vb->Lock(r.offset, r.bytes, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) return nullptr;
  std::memcpy(data, v, sizeof(v));
  vb->Unlock();
  // Only the low four bits of a change: 0x34, a triangle list, becomes 0x32, a line list. Callers
  // can therefore reuse a state word made for triangles.
  return rend_push_geometry_record(group, item, layer, order, (a & ~0xFu) | D3DPT_LINELIST, b, r.offset, sizeof(v), 2);
}

void rend_rotated_uv_square(f32 c, f32 s, Vec4 out[4]) {
  static constexpr f32 kCorners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  for (u32 k = 0; k < 4; ++k) {
    const f32 x = kCorners[k][0];
    const f32 y = kCorners[k][1];
    // With c = 1 and s = 0 the corner (-0.5, -0.5) maps to (0, 1) and (0.5, 0.5) to (1, 0), so v
    // is flipped against y. At 45 degrees the first corner gives u = 0.5 - 0.707 = -0.207: turned
    // corners leave 0..1 and the sampler's address mode decides what shows there.
    const f32 u = 0.5f + c * x + s * y;
    const f32 v = 0.5f + s * x - c * y;
    out[k] = Vec4{u, v, u, v};
  }
}

// ---- The UI toolkit's draw-call writers -------------------------------------------------------------

CompactCommand* ui_draw_call_push(DrawListLayer* layer, u8 order, u16 node_flags, u32 a, u32 b,
                                  DrawCommandFn callback, void* user) {
  if (layer == nullptr) return nullptr;
  // Aligned to 8 because the command holds pointers.
  auto* c = static_cast<CompactCommand*>(gfx_command_take(sizeof(CompactCommand), 8));
  if (c == nullptr) return nullptr;
  c->a = a;
  c->b = b;
  c->head = DrawNodeHead{0, node_flags, order, 0};
  c->callback = callback;
  c->user = user;
  // Appended last, once every field is filled. On refusal the caller gets null, but the command's
  // arena space, and that of its record, is not handed back here.
  if (!rend_list_append(kItemTypeCompact, &c->head, layer)) return nullptr;
  return c;
}

namespace {

constexpr u16 kUiNodeFlags = kNodeColour | kNodeFixedDepth;

template <class R>
R* take_record() {
  // Alignment of 4 suits records made of floats and 32-bit words, as the three used below are. A
  // record holding pointers, such as UiQuadCallbacksRecord, would need 8.
  return static_cast<R*>(gfx_command_take(sizeof(R), 4));
}

}  // namespace

CompactCommand* ui_draw_quad_cmd(u32 colour, DrawListLayer* layer, u8 order, u32 a, u32 b, f32 x, f32 y, f32 w, f32 h,
                                 f32 s0, f32 t0, f32 s1, f32 t1) {
  // Tested here as well as in ui_draw_call_push, so that a missing layer takes no arena space for
  // a record.
  if (layer == nullptr) return nullptr;
  auto* r = take_record<UiQuadRecord>();
  if (r == nullptr) return nullptr;
  *r = UiQuadRecord{x, y, w, h, colour, s0, t0, s1, t1};
  return ui_draw_call_push(layer, order, kUiNodeFlags, a, b, rend_ui_quad_draw, r);
}

CompactCommand* ui_draw_depth_quad_cmd(u32 colour, DrawListLayer* layer, u8 order, u32 a, u32 b, f32 x, f32 y, f32 w,
                                       f32 h, f32 z, f32 s0, f32 t0, f32 s1, f32 t1) {
  if (layer == nullptr) return nullptr;
  auto* r = take_record<UiDepthQuadRecord>();
  if (r == nullptr) return nullptr;
  *r = UiDepthQuadRecord{x, y, w, h, z, colour, s0, t0, s1, t1};
  // The record is passed as the untyped user pointer, so its type must match the cast in the
  // callback named beside it.
  return ui_draw_call_push(layer, order, kUiNodeFlags, a, b, rend_ui_quad_depth_draw, r);
}

CompactCommand* ui_draw_corner_quad_cmd(u32 colour, DrawListLayer* layer, u8 order, u32 a, u32 b,
                                        const f32 corners[8], const f32 uv[8]) {
  if (layer == nullptr) return nullptr;
  auto* r = take_record<UiFreeQuadRecord>();
  if (r == nullptr) return nullptr;
  // Both arrays are copied into the record because the callback runs later; the caller's arrays
  // may go as soon as this returns. Each must hold eight floats.
  std::memcpy(r->corners, corners, sizeof(r->corners));
  std::memcpy(r->uv, uv, sizeof(r->uv));
  r->colour = colour;
  return ui_draw_call_push(layer, order, kUiNodeFlags, a, b, rend_ui_free_quad_draw, r);
}
