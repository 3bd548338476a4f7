#pragma once
// Draw commands and render items: what game code queues instead of
// drawing. Every record is written into the per-frame command arena
// (engine/gfx/draw_lists.h) in the layout the collector and the render-item
// types read, and linked at the tail of a bin of a draw-list layer; it lives
// until the next frame begins. A record that does not fit what is left of
// the arena is refused: the operation returns null and the arena counts it,
// and the caller skips its draw.
//
// These records never leave the process, so callbacks and user words are
// native pointers; a user word is opaque to the renderer and handed back to
// the record's callbacks (often a payload written just before the record).
//
// Main thread only, between frame begin and the render frame.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/vertex_format.h"

struct ShaderPermutation;

// The built-in render-item types, by number (also their bins).
constexpr u32 kItemTypeGenerated = 0;
constexpr u32 kItemTypeCallbackRecord = 1;
constexpr u32 kItemTypeFull = 2;
constexpr u32 kItemTypeShort = 3;
constexpr u32 kItemTypeCommand = 4;
constexpr u32 kItemTypePassVariant = 5;
constexpr u32 kItemTypeCompact = 6;

constexpr u8 kOrderCommon = 127;
constexpr u8 kDepthByteCommon = 16;

// ---- Callback signatures -----------------------------------------------------------------------

// A DrawCommand's callback and those of types 5 and 6: (permutation, its
// vertex-declaration entry, word A, word B, user word), the pair already
// applied.
using DrawCommandFn = void (*)(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration,
                               u32 a, u32 b, void* user);
using GroupBeginFn = void (*)(const ShaderPermutation* permutation, u32 a, u32 b, void* user);
using GroupEndFn = void (*)(void* user);
using ItemFn = void (*)(const ShaderPermutation* permutation, const Mat34* transform, u32 a, u32 b, void* user);
using ItemAfterFn = void (*)(void* user);

// ---- Records ------------------------------------------------------------------------------------------

// The unbounded culling box: only the sphere decides.
extern const Mat34 kUnboundedBox;

struct alignas(16) DrawCommand {
  DrawNode node;  // flags 4, depth byte 16, bounds 0
  u32 a;
  u32 b;
  DrawCommandFn callback;
  void* user;
};
static_assert(sizeof(DrawCommand) == 112 && alignof(DrawCommand) == 16);
static_assert(offsetof(DrawCommand, a) == sizeof(DrawNode) && offsetof(DrawCommand, callback) == 88 &&
              offsetof(DrawCommand, user) == 96);

// A group's and an item's callbacks, as callers pass them and as the
// render items hold them.
struct GroupCallbacks {
  void* user;
  GroupBeginFn begin;
  GroupEndFn end;
};
struct ItemCallbacks {
  void* user;
  ItemFn draw;
  ItemAfterFn after;
};
static_assert(sizeof(GroupCallbacks) == 24 && sizeof(ItemCallbacks) == 24);

// Item flags of both render-item layouts.
constexpr u8 kItemIndexed = 1u << 0;
constexpr u8 kItemOwnVertices = 1u << 1;  // the vertex source names a vertex-buffer record
constexpr u8 kItemOwnIndices = 1u << 2;   // the index source names an index-buffer record

// The full render item: its transform, then an embedded command header
// whose last two words are the vertex source and its size. The bin holds
// the header; the transform lies just before it.
struct alignas(16) RenderItem {
  Mat34 transform;
  DrawNode node;
  u32 a;
  u32 b;
  u32 vertex_source;  // byte offset into the dynamic vertex buffer, or a vertex-buffer record's arena offset
  u32 vertex_bytes;
  u32 index_source;   // byte offset into the dynamic index buffer, or an index-buffer record's arena offset
  u16 vertex_count;
  u8 item_flags;
  u8 unused;
  GroupCallbacks group;
  ItemCallbacks item;
};
static_assert(sizeof(RenderItem) == 208 && alignof(RenderItem) == 16);
static_assert(offsetof(RenderItem, node) == 48 && offsetof(RenderItem, a) == 128 &&
              offsetof(RenderItem, group) == 152 && offsetof(RenderItem, item) == 176);

// The short render item: never culled, drawn with the identity transform.
struct ShortRenderItem {
  DrawNodeHead head;  // flags 5, depth byte 0
  u32 a;
  u32 b;
  u32 vertex_source;
  u32 vertex_bytes;
  u32 index_source;
  u16 vertex_count;
  u8 item_flags;
  u8 unused;
  GroupCallbacks group;
  ItemCallbacks item;
};
static_assert(sizeof(ShortRenderItem) == 80 && alignof(ShortRenderItem) == 8);
static_assert(offsetof(ShortRenderItem, group) == 32 && offsetof(ShortRenderItem, item) == 56);

struct SpriteRecord {
  f32 x, y, z;
  f32 size;
  f32 size_again;
  u32 colour;  // ARGB
  f32 parameter;
};
static_assert(sizeof(SpriteRecord) == 28);

struct RotatedSpriteRecord {
  f32 x, y, z;
  f32 cosine;
  f32 sine;
  f32 half_size;
  u32 colour;
  f32 camera_offset;
};
static_assert(sizeof(RotatedSpriteRecord) == 32);

// The record alignments of the command arena.
constexpr u32 kCommandAlign = 16;
constexpr u32 kRenderItemAlign = 16;
constexpr u32 kShortItemAlign = 8;
constexpr u32 kSpriteAlign = 4;

// ---- Queueing ---------------------------------------------------------------------------------------

// Layer n of the set queueing goes to (the renderer's), or null.
DrawListLayer* rend_layer(u32 number);

// Appends any node to bin 0-127 of the layer, at its tail. False (nothing
// linked) for a bad bin, a null layer or a node outside the arena.
bool rend_list_append(u32 bin, DrawNodeHead* node, DrawListLayer* layer);

// A DrawCommand into bin 4: sphere = position (w the radius), the box
// copied. Null when refused.
DrawCommand* rend_push_draw_cmd(DrawListLayer* layer, Vec4 position, u8 order, u32 a, u32 b, DrawCommandFn callback,
                                void* user, const Mat34& box);
// The 28-byte sprite record, then a command for it: radius |size| x 1.4142135,
// the sprite callback, the unbounded box.
DrawCommand* rend_push_draw_cmd_sized(u32 colour, Vec4 position, f32 size, DrawListLayer* layer, u8 order, u32 a,
                                      u32 b, f32 parameter);
// The 32-byte rotated-sprite record and its command: radius half-size x
// 1.4142135 with its sign kept, order 127.
DrawCommand* rend_queue_rotated_sprite(u32 colour, Vec4 position, f32 half_size, DrawListLayer* layer, u32 a, u32 b,
                                       f32 cosine, f32 sine, f32 parameter);
// A full render item into bin 2; returns its start (not its header).
RenderItem* rend_push_item_record(const ItemCallbacks& item, Vec4 sphere, DrawListLayer* layer, u8 order,
                                  const Mat34& transform, const Mat34& box, u32 a, u32 b, u16 vertex_count,
                                  const GroupCallbacks& group, u32 vertex_source, u32 vertex_bytes);
// A short render item into bin 3.
ShortRenderItem* rend_push_geometry_record(const GroupCallbacks& group, const ItemCallbacks& item,
                                           DrawListLayer* layer, u8 order, u32 a, u32 b, u32 vertex_source,
                                           u32 vertex_bytes, u16 vertex_count);

// The callbacks the two sprite wrappers queue, their user word the sprite
// record (engine/render/quads.cpp): a camera-facing quad of the record's
// width and height, or turned by its cosine and sine, pulled towards the
// camera by the record's offset.
void rend_sprite_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a, u32 b,
                      void* user);
void rend_rotated_sprite_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a,
                              u32 b, void* user);

// ---- Shared operations ------------------------------------------------------------------------------

// The play-field view record the game fills each frame.
constexpr u32 kPlayViewPlayers = 2;
struct alignas(16) PlayFieldView {
  i32 lanes;   // N
  f32 behind;  // A, chart steps behind the current time
  f32 ahead;   // C, chart steps ahead
  Vec4 scale;  // S
  Vec4 offset[kPlayViewPlayers];  // T per player
};
extern PlayFieldView g_play_field_view;

// (x0, lane0) and (x1, lane1) of a player's play view to view coordinates
// (X0, Y0, X1, Y1): x in the first two lanes of `x`, lanes in the first two
// of `lanes`. A player past the record uses player 0's offset.
Vec4 rend_layout_to_screen(u32 player, Vec4 x, Vec4 lanes);
Mat34 rend_matrix_translation(Vec4 translation);
// Uniform scale (b.w when the orientation byte is not 0, else c.w) and a
// translation.
Mat34 rend_matrix_from_vectors(u8 orientation, Vec4 translation, Vec4 b, Vec4 c);
