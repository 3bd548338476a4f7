#pragma once
// The billboard shell of the planet city: a few thousand camera-facing
// quads scattered over a latitude band of a sphere around the city, each
// showing one tile of an nx x ny texture atlas and fading in with its
// distance. The shell is laid out in rings and cells by the point shell's
// own layout, generated once from a seed and kept sorted by cell; each
// frame the visible cells' billboards are sorted back to front by one
// 32-bit key (depth in the high half, index in the low half) and drawn as
// one triangle list through the city's own render-item type, the render
// hook.
//
// Which random word feeds which value (9 words a billboard, after the
// clusters' 3 words each): w0 radius, w1 axial value, w2 azimuth, w3
// attraction strength, w4 grey level, w5 alpha, w6 height, w7 width factor,
// w8 the tile (w8 >> 1) and its mirror bit (bit 0).
//
// The shell's local matrix from the definition's placement words:
// diag(scale x, vertical scale, scale z) with translation (0, y, z):
// 0x20 translation y, 0x24 translation z, 0x28 scale x, 0x2c vertical
// scale, 0x30 scale z; turned by the band's orientation. 0x5c is not read.
//
// A billboard is drawn when it lies in front of the camera and within the
// four side planes of the frustum by its half-size (width + height) as a
// margin: the second view test.
//
// Main thread only.
#include <cstddef>

#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "game/environments/star_shells.h"

// The definition (116 bytes; program data of the planet city).
struct BillboardDef {
  f32 radius[2];        // 0x00 either order
  f32 latitude[2];      // 0x08 as the point shell's
  f32 axis[4];          // 0x10 band axis (w not read)
  f32 translate_y;      // 0x20
  f32 translate_z;      // 0x24
  f32 scale_x;          // 0x28
  f32 scale_y;          // 0x2c the vertical scale
  f32 scale_z;          // 0x30
  f32 height[2];        // 0x34
  f32 width_factor[2];  // 0x3c times the tile's aspect
  u8 grey[2];           // 0x44 either order
  u8 alpha[2];          // 0x46 either order
  f32 density;          // 0x48 billboards per unit of band area
  f32 facing_ramp[2];   // 0x4c 0 at the first distance, 1 at the second
  f32 alpha_ramp[2];    // 0x54
  f32 unused_5c;        // 0x5c not read
  u32 per_cell;         // 0x60
  u32 clusters;         // 0x64
  f32 falloff;          // 0x68
  f32 attraction[2];    // 0x6c
};
static_assert(sizeof(BillboardDef) == 0x74);
static_assert(offsetof(BillboardDef, translate_y) == 0x20 && offsetof(BillboardDef, scale_y) == 0x2c &&
              offsetof(BillboardDef, height) == 0x34 && offsetof(BillboardDef, grey) == 0x44 &&
              offsetof(BillboardDef, density) == 0x48 && offsetof(BillboardDef, facing_ramp) == 0x4c &&
              offsetof(BillboardDef, per_cell) == 0x60 && offsetof(BillboardDef, attraction) == 0x6c);

// The built-in definition of the planet city.
extern const BillboardDef kBillboardDefCity;

// The atlas parameters the scene type fills: state words A and B (B's bits
// 0-10 the atlas texture slot), the aspect factor, columns and rows.
struct BillboardAtlas {
  u32 a;
  u32 b;
  f32 aspect;
  u8 nx;
  u8 ny;
};

// One billboard, in the shell's frame. Texture words hold u in the low and
// v in the high 16 bits, 0x7fff being 1.
struct Billboard {
  f32 x, y, z;
  u32 colour;  // alpha in the top byte, the grey level in the other three
  f32 width;   // half-sizes of the quad
  f32 height;
  u32 corner0;  // the first corner's texture word
  u32 corner1;  // the opposite corner's
};

// The vertex of "ProShade" permutation 1 (vertex format 16).
struct BillboardVertex {
  f32 x, y, z;
  u32 texture;
  u32 colour;
};
static_assert(sizeof(BillboardVertex) == 20);
constexpr u32 kBillboardQuadBytes = 6 * sizeof(BillboardVertex);
constexpr u32 kBillboardPermutation = 1;
constexpr u32 kBillboardFormat = 16;
constexpr u32 kBillboardUnit = 0x7fff;

// The point shell's band block with the billboards' own values.
struct BillboardBand {
  ShellBand shell;  // radii, latitude, azimuth, cells, rings, attraction, bound radius, count
  f32 height_base, height_scale;
  f32 width_base, width_scale;  // times the tile aspect
  u16 grey_first, grey_count;
  u16 alpha_first, alpha_count;
  f32 facing_scale, facing_offset;
  f32 alpha_scale, alpha_offset;
  Mat34 local;  // the placement turned by the band's orientation
};

struct BillboardShell {
  const BillboardDef* def;
  const BillboardAtlas* atlas;
  u32 seed;
  u16 cell_count;
  u16 generated;  // 0: not yet
  u16* cells;     // cell_count + 1 first indices
  u16 capacity;
  Billboard* billboards;
  BillboardBand band;
  u16 tiles;
  u16 tile_height_step;
  u16 tile_width_step;
  // Ours: what the shell drew.
  u64 drawn;
};

struct BillboardCounts {
  u32 shells;            // set up
  u32 no_atlas;          // not set up: both words 0, no columns or rows, a texture of height 0 or none
  u32 refused;           // not set up: no arena room or too many cells
  u64 generated;         // billboards generated
  u32 hook_registrations;
  u32 hook_refused;      // the type table was full
  u64 queued;            // items queued
  u64 runs;              // runs the hook drew
  u64 entries;           // entries it drew
  u64 draws;             // DrawPrimitive calls
  u64 drawn;             // quads drawn
  u64 cut;               // billboards of visible cells left for want of ring room
  u64 faded;             // skipped with alpha 0
  u64 no_shaders;        // entries without permutation, declaration or device
  u32 declarations;      // SetVertexDeclaration calls
  u32 shader_binds;      // shader pairs bound
  u32 white_textures;    // draws whose atlas slot held no image
};
extern BillboardCounts g_billboard_counts;

// The limit of ring bytes an entry asks for (tests lower it for a short
// grant).
constexpr u32 kBillboardFrameLimit = 4u << 20;
extern u32 g_billboard_vertex_limit;

// Sets the shell up against the definition: false (no shell, counted) for
// an atlas without words, columns or rows or a texture of height 0, or
// without arena room. A non-zero seed generates now and gives back the
// unused rest of the array; 0 leaves generation to the first draw.
bool env_billboard_init(BillboardShell* shell, u32 seed, const BillboardAtlas* atlas,
                        const BillboardDef* def = &kBillboardDefCity);
// Generates the billboards; the number stored.
u32 env_billboard_generate(BillboardShell* shell);

// The frame's cull: the cells of the shell visible through the camera when
// drawn with `world` into `cells` (room for the cell count); their number,
// and the billboards they hold through *total.
struct RenderCamera;
u32 env_billboard_cull(const BillboardShell& shell, const Mat34& world, const RenderCamera& camera, u16* cells,
                       u32* total);
// The frame's keys: for each billboard of the visible cells that lies in
// front of the camera and passes the side planes by its half-size,
// ((0x7fff - depth) << 16) | index, depth scaled so the far distance is
// 0x7fff; at most `max`, sorted ascending (far first). The number of keys;
// the billboards looked at through *looked.
u32 env_billboard_keys(const BillboardShell& shell, const Mat34& world, const RenderCamera& camera, const u16* cells,
                       u32 visible, u32* keys, u32 max, u32* looked);

// ---- The render hook ----------------------------------------------------------------------------

// The hook's item: the world matrix (the caller's with the shell's local
// matrix), the up vector and the shell.
struct alignas(16) BillboardItem {
  DrawNode node;
  Mat34 world;
  Vec4 up;
  BillboardShell* shell;
  u8 tail[8];
};
static_assert(sizeof(BillboardItem) == 160);

// Registers the hook's render-item type once behind its flag: the type
// number + 1 on the first call, 0 after (and when the table is full,
// counted).
u32 scene96_hook_register();
// The hook's bin, kDrawBins before (or without) registration.
u32 scene96_hook_bin();
// Forgets the registration (the renderer's table was cleared).
void scene96_hook_forget();
// The hook's draw callback for a run of entries.
void scene96_billboard_draw(u32 type, u32 callback, DrawItem* first, u32 count);
// Queues one item of the hook's type at the tail of the layer's bin; null
// when refused (no type, no room, no layer, no shell).
BillboardItem* scene96_billboard_queue(DrawListLayer* layer, const Mat34& world, Vec4 up, BillboardShell* shell,
                                       u8 order);
