// Queueing of draw commands and render items, and the shared operations
// of the game's draw code.
#include "engine/render/items.h"

#include <cmath>
#include <cstring>

#include "engine/render/render.h"

// Takes records from the per-frame command arena, fills them and links them into a bin of a
// draw-list layer. The push functions share one path: turn away a null layer, take memory, write
// the header, state pair and callbacks, then append. The sprite wrappers first write a payload
// record, then pass it as the user word of an ordinary draw command. The functions at the end
// queue nothing: they map play-field positions through the shared view record and build matrices.
const Mat34 kUnboundedBox = {{Vec4{1.0e30f, 0.0f, 0.0f, 0.0f}, Vec4{0.0f, 1.0e30f, 0.0f, 0.0f},
                              Vec4{0.0f, 0.0f, 1.0e30f, 0.0f}}};

PlayFieldView g_play_field_view;

namespace {

constexpr f32 kSqrt2 = 1.4142135f;

// Must run before the node is appended: it zeroes the link, so refilling a node already in a bin
// would cut off whatever follows it.
void node_fill(DrawNode* n, u16 flags, u8 order, Vec4 sphere, const Mat34& box) {
  n->head.next = 0;
  n->head.flags = flags;
  n->head.order = order;
  n->head.depth = kDepthByteCommon;
  n->bounds = 0;
  // The visibility byte is not written: bounded nodes never read it.
  n->sphere = sphere;
  n->box = box;
}

}  // namespace

DrawListLayer* rend_layer(u32 number) {
  // The renderer's current set wins when there is one; otherwise the set inside the graphics draw
  // lists is used. The number is checked against both the set's own count and the array size, so a
  // count that is too large cannot index past the array.
  DrawListSet* set = g_renderer.current_layers != nullptr ? g_renderer.current_layers : &gfx_get_draw_lists()->set;
  return number < set->layer_count && number < kDrawListLayers ? &set->layers[number] : nullptr;
}

bool rend_list_append(u32 bin, DrawNodeHead* node, DrawListLayer* layer) {
  if (gfx_bin_append(layer, bin, node)) return true;
  // Failed links share the arena's refusal counter.
  ++g_command_arena.refused;
  return false;
}

DrawCommand* rend_push_draw_cmd(DrawListLayer* layer, Vec4 position, u8 order, u32 a, u32 b, DrawCommandFn callback,
                                void* user, const Mat34& box) {
  // Tested before the take, so a null layer uses up no arena space.
  if (layer == nullptr) return nullptr;
  auto* c = static_cast<DrawCommand*>(gfx_command_take(sizeof(DrawCommand), kCommandAlign));
  if (c == nullptr) return nullptr;
  node_fill(&c->node, kNodeColour, order, position, box);
  c->a = a;
  c->b = b;
  c->callback = callback;
  c->user = user;
  rend_list_append(kItemTypeCommand, &c->node.head, layer);
  return c;
}

DrawCommand* rend_push_draw_cmd_sized(u32 colour, Vec4 position, f32 size, DrawListLayer* layer, u8 order, u32 a,
                                      u32 b, f32 parameter) {
  if (layer == nullptr) return nullptr;
  auto* s = static_cast<SpriteRecord*>(gfx_command_take(sizeof(SpriteRecord), kSpriteAlign));
  if (s == nullptr) return nullptr;
  *s = SpriteRecord{position.x, position.y, position.z, size, size, colour, parameter};
  // The bounding radius is the half-diagonal of a square reaching size to each side: size 2 gives
  // about 2.83. The absolute value keeps the radius positive for a negative size.
  const Vec4 sphere{position.x, position.y, position.z, std::fabs(size) * kSqrt2};
  return rend_push_draw_cmd(layer, sphere, order, a, b, rend_sprite_draw, s, kUnboundedBox);
}

DrawCommand* rend_queue_rotated_sprite(u32 colour, Vec4 position, f32 half_size, DrawListLayer* layer, u32 a, u32 b,
                                       f32 cosine, f32 sine, f32 parameter) {
  if (layer == nullptr) return nullptr;
  auto* s = static_cast<RotatedSpriteRecord*>(gfx_command_take(sizeof(RotatedSpriteRecord), kSpriteAlign));
  if (s == nullptr) return nullptr;
  *s = RotatedSpriteRecord{position.x, position.y, position.z, cosine, sine, half_size, colour, parameter};
  const Vec4 sphere{position.x, position.y, position.z, half_size * kSqrt2};
  return rend_push_draw_cmd(layer, sphere, kOrderCommon, a, b, rend_rotated_sprite_draw, s, kUnboundedBox);
}

RenderItem* rend_push_item_record(const ItemCallbacks& item, Vec4 sphere, DrawListLayer* layer, u8 order,
                                  const Mat34& transform, const Mat34& box, u32 a, u32 b, u16 vertex_count,
                                  const GroupCallbacks& group, u32 vertex_source, u32 vertex_bytes) {
  if (layer == nullptr) return nullptr;
  auto* r = static_cast<RenderItem*>(gfx_command_take(sizeof(RenderItem), kRenderItemAlign));
  if (r == nullptr) return nullptr;
  r->transform = transform;
  node_fill(&r->node, kNodeColour, order, sphere, box);
  r->a = a;
  r->b = b;
  r->vertex_source = vertex_source;
  r->vertex_bytes = vertex_bytes;
  // The index source is left for the caller that makes the item indexed.
  r->vertex_count = vertex_count;
  // No flags means not indexed, with the vertex source read as a byte offset into the dynamic
  // vertex buffer. A caller wanting indices or its own buffers sets the flags on the returned
  // item.
  r->item_flags = 0;
  r->group = group;
  r->item = item;
  // The bin links the embedded header, 48 bytes into the record, while the caller gets the
  // record's start; mixing up the two pointers would misread every field.
  rend_list_append(kItemTypeFull, &r->node.head, layer);
  return r;
}

ShortRenderItem* rend_push_geometry_record(const GroupCallbacks& group, const ItemCallbacks& item,
                                           DrawListLayer* layer, u8 order, u32 a, u32 b, u32 vertex_source,
                                           u32 vertex_bytes, u16 vertex_count) {
  if (layer == nullptr) return nullptr;
  auto* r = static_cast<ShortRenderItem*>(gfx_command_take(sizeof(ShortRenderItem), kShortItemAlign));
  if (r == nullptr) return nullptr;
  // A bare head carries no sphere or box, so there is nothing to cull by.
  r->head = DrawNodeHead{0, kNodeColour | kNodeFixedDepth, order, 0};
  r->a = a;
  r->b = b;
  r->vertex_source = vertex_source;
  r->vertex_bytes = vertex_bytes;
  r->vertex_count = vertex_count;
  r->item_flags = 0;
  r->group = group;
  r->item = item;
  rend_list_append(kItemTypeShort, &r->head, layer);
  return r;
}


// ---- Shared operations ------------------------------------------------------------------------------

Vec4 rend_layout_to_screen(u32 player, Vec4 x, Vec4 lanes) {
  const PlayFieldView& v = g_play_field_view;
  // Along x, the range from -(4 + behind) to ahead maps to 0..1. With behind 2 and ahead 10 the
  // span is 16, so x = 0 gives 6/16 = 0.375, which becomes -0.25 before scale and offset. The span
  // must not be 0.
  const f32 span = 4.0f + v.behind + v.ahead;
  // One extra row leaves equal margins outside the first and last lanes: with 4 lanes, lane 0
  // lands at 1/5 and lane 3 at 4/5, or -0.6 and 0.6 once centred.
  const f32 rows = static_cast<f32>(v.lanes + 1);
  const f32 p0 = (x.x + 4.0f + v.behind) / span;
  const f32 p1 = (x.y + 4.0f + v.behind) / span;
  const f32 q0 = (lanes.x + 1.0f) / rows;
  const f32 q1 = (lanes.y + 1.0f) / rows;
  const Vec4 t = v.offset[player < kPlayViewPlayers ? player : 0];
  return Vec4{(2.0f * p0 - 1.0f) * v.scale.x + t.x, (2.0f * q0 - 1.0f) * v.scale.y + t.y,
              (2.0f * p1 - 1.0f) * v.scale.z + t.z, (2.0f * q1 - 1.0f) * v.scale.w + t.w};
}

Mat34 rend_matrix_translation(Vec4 t) {
  // Rows hold the matrix, so the translation sits in each row's w.
  return Mat34{{Vec4{1.0f, 0.0f, 0.0f, t.x}, Vec4{0.0f, 1.0f, 0.0f, t.y}, Vec4{0.0f, 0.0f, 1.0f, t.z}}};
}

Mat34 rend_matrix_from_vectors(u8 orientation, Vec4 t, Vec4 b, Vec4 c) {
  const f32 s = orientation != 0 ? b.w : c.w;
  return Mat34{{Vec4{s, 0.0f, 0.0f, t.x}, Vec4{0.0f, s, 0.0f, t.y}, Vec4{0.0f, 0.0f, s, t.z}}};
}
