#pragma once
// The building batch (kind 158): building meshes drawn with the
// "BuildingShade" family (slot 6). It has no feature key: prepare gives
// every item a distance level from the camera, measured against the fog
// distances of the selected light set, and the level is both the item's
// draw position and its permutation: 0 beyond the fog's far distance (the
// fog colour alone), 1 the colour map and lighting, 2 and 3 one or two
// reflection maps that fade out with distance.
//
// One global BuildingState carries the lighting, window, point-fog and
// reflection values; the city scene writes it every frame, through
// scene96_building_constants for the reflection.
//
// Mends: without reflectMap0 the nearest level is 1 (2 without
// reflectMap1); a block whose texture reference names no texture draws
// with the built-in white texture at levels 1-3 (counted at load); a
// source shorter than 12 bytes refuses the material; equal fog near and
// far leave the point fog as it was; a zero-length axis gives component 0
// in batch_point_to_local. Main thread only.
#include "engine/assets/type_handler.h"
#include "engine/batches/batch_kinds.h"
#include "engine/batches/material_item.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"

struct TextureEntry;

// ---- Records ------------------------------------------------------------------------------------

// One per building material, in the arena's long-lived region.
struct BuildingBlock {
  const TextureEntry* texture;  // null: the reference named no texture
  f32 colour[4];                // the packed RGBA8 colour, byte 0 red, each byte / 255
};

// A building material's source: the u64 texture reference, then the
// packed colour.
constexpr u32 kBuildingSrcTexture = 0;
constexpr u32 kBuildingSrcColour = 8;
constexpr u32 kBuildingSourceBytes = 12;

// The mesh part's feature bits of every building item.
constexpr u32 kBuildingFeatures = 0x40;

// A building item: a material item up to its mesh, then the building's own
// tail. The same size as a material item, so the mesh pass reads a routed
// building item as one (its material flags are 0).
struct alignas(16) BuildingRenderItem {
  DrawNode node;
  Mat34 local;
  Mat34 previous;
  u32 state_low;
  u32 state_high;
  const BatchMesh* mesh;
  u32 features;  // kBuildingFeatures
  u32 unused;
  const BuildingBlock* block;
  f32 window_a;  // the city scene's brightness and random value (0 from the emitters)
  f32 window_b;
  u16 material_flags;  // 0
  u16 unused2;
  u32 unused3;
};
static_assert(sizeof(BuildingRenderItem) == sizeof(MaterialRenderItem));
static_assert(offsetof(BuildingRenderItem, mesh) == offsetof(MaterialRenderItem, mesh));
static_assert(offsetof(BuildingRenderItem, material_flags) == offsetof(MaterialRenderItem, material_flags));

struct BuildingState {
  f32 window_threshold;
  Vec4 sun_colour;
  Vec4 neg_sun_direction;  // xyz
  Vec4 ambient_colour;
  Vec4 extra_pixel_args;
  Vec4 rim_colour;
  f32 rim_power;
  f32 fog_scale, fog_bias;  // the selected light set's, copied at each run
  f32 point_fog_scale, point_fog_bias;
  Vec4 point_fog_colour;
  Vec4 point_fog_centre;  // xyz
  f32 reflect_start;
  f32 reflect_band;
  f32 fade_lod_base;
  const TextureEntry* reflect_map0;
  const TextureEntry* reflect_map1;  // set: level 3 over 2
  Vec4 reflect_params;               // (p0, p1 - p0, q0, q1 - q0)
  Vec4 reflect_colour0;
  Vec4 reflect_colour1;
  Vec4 reflect_offset_colour;
};
extern BuildingState g_building_state;

extern BatchKind g_kind158;
extern ItemDrawFn g_kind158_draw[4];

// ---- Start-up -----------------------------------------------------------------------------------

void batch_building_bind(TypeHandler* handler);
// Only with the presence byte (flag's low byte): the "BuildingShade"
// family, the mesh pass, the defaults, the kind and descriptor [158].
void batch_building_start(TypeHandler* handler, u32 flag);
// Fills kind 158 and appends its item type (once per process); false when
// the item-type table refused it.
bool batch_building_register();

// ---- State --------------------------------------------------------------------------------------

// Every field to its default (point fog and reflection through their setters).
void batch_building_defaults();
// Point fog: scale -1 / (far - near), bias far / (far - near); far = near
// changes nothing (counted).
void batch_building_set_point_fog(Vec4 colour, Vec4 centre, f32 near_distance, f32 far_distance);
// The city scene's reflection setter: b at most 1/510 takes map A alone,
// at least 509/510 map B alone, else both with colours x (1 - b) and x b;
// params (p0, p1 - p0, q0, q1 - q0).
void scene96_building_constants(const TextureEntry* map_a, Vec4 colour_a, Vec4 factor_a, const TextureEntry* map_b,
                                Vec4 colour_b, Vec4 factor_b, f32 b, f32 p0, f32 p1, f32 q0, f32 q1);

// ---- Link ---------------------------------------------------------------------------------------

// Slot 0: clears the material's stencil bit; 0x40.
u32 batch_building_part_features(u8* geometry, u32 block_word, u8 layer, u32 skinned, u8* material);
// Slot 1: uber 0 and 226 for the depth format; every "BuildingShade"
// permutation for the main format (two filters).
void batch_building_mark_permutations(BatchKind* kind, u32 features, u8* formats, u8* geometry, u32 block_word,
                                      u8 layer, u32 skinned, u8* material);
// Slot 2: the block and the slot (layer 3, order 0x7F, the next index).
u32 batch_building_material_block(u8* body, BatchKind* kind, u8* material, const u8* source, u32 source_bytes,
                                  AssetScope* scope);

// ---- Emitters -----------------------------------------------------------------------------------

// Kind 47's emitters writing building items: pass mask 6 for a
// depth-writing material (state bit 16), else 4, & the caller's.
void batch_building_emit_items(BatchKind* kind, void* context, const ModelInstance* instances, u32 count,
                               const ModelAsset* model, const ModelMesh* mesh, u32 skip_mask, u32 pass_mask,
                               const Mat34* first, const Mat34* second);
void batch_building_emit_request_items(BatchKind* kind, void* context, ModelDrawRecord* records, u32 count, u32 b,
                                       u32 a);

// ---- Distance levels ----------------------------------------------------------------------------

// Component j (0-2) = ((p - t) . a_j) / |a_j|^2, with t M's translation
// column and a_j its axis columns; 0 for a zero axis.
Vec4 batch_point_to_local(const Mat34& m, Vec4 p);
// W: the item's instance matrix folded with its mesh's offset and scale.
Mat34 batch_building_world(const Mat34& instance, const BatchMesh& mesh);
// D = max(|c - eye| - r, |q - eye|), q the point of W's unit box nearest the eye.
f32 batch_building_distance(const Vec4& sphere, const Mat34& w, Vec4 eye);
// b = near + (far - near)(start + band): the nearest level's limit.
f32 batch_building_band_end(f32 near_distance, f32 far_distance);
// The nearest level the reflection maps allow: 1, 2 or 3.
u32 batch_building_top_level();
// 0 at or beyond far, 1 at or beyond b, else top.
u32 batch_building_level(f32 d, f32 far_distance, f32 b, u32 top);

// Pass kinds 1-3 route to the mesh pass at 0, 4, 8; pass kind 0 gives each
// item its level, kind 47's sort key and the block as its draw word.
u32 batch_building_prepare(u32 type, DrawItem* first, u32 count);

// ---- Counts -------------------------------------------------------------------------------------

struct BuildingCounts {
  u64 runs[4];             // drawn runs by level
  u64 items;               // items drawn
  u64 skipped;             // items without declaration or streams
  u64 white_textures;      // blocks built whose texture named none (levels 1-3 bind white)
  u64 short_sources;       // materials refused: source shorter than 12 bytes
  u64 point_fog_refused;   // point-fog calls with far = near
  u64 level_mended;        // items prepare kept from a level without its reflection map
  u64 reflect_sends;       // reflection fade constants sent
};
extern BuildingCounts g_building_counts;
