#pragma once
// The scene draw emitters: the few large single objects the planet city
// and the background scene place around the view (a sky shell lit by the
// scattering model, a scrolling cloud ring, a tiled ground, lit models
// drawn node by node, a band of a sphere). Each object is queued once a
// frame as a pass-variant node (render-item type 5) whose callback and user
// record live in the command arena; the render frame calls the callback,
// which sets the shader constants of its ProShade permutation and draws.
// In a depth or shadow pass the node's pass bytes rewrite word B, so the
// model and band callbacks see another permutation and take their plain
// branch (VS c0-c3 and c224 only).
//
// Main thread only; the callbacks run in the renderer's frame.
#include <cstddef>

#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/item_types.h"
#include "engine/render/items.h"
#include "game/environments/atmosphere.h"

struct BatchMesh;
struct DrawListLayer;
struct ModelAsset;
struct TextureEntry;

// ---- The command ---------------------------------------------------------------------------------------

// A scene draw command is the pass-variant node: node flags the kind, the
// order byte the layer, depth byte 16; format, permutation_odd and
// permutation_two the permutation byte and the caller's two bytes.
using SceneDrawCommand = PassVariantNode;
static_assert(sizeof(SceneDrawCommand) == 112);
// Kinds: colour and the large-object test; a caster too when the caller's
// second byte names a shadow permutation (not 255).
constexpr u16 kSceneCmdKind = kNodeColour | kNodeLargeTest;  // 6
constexpr u16 kSceneCmdKindCaster = kSceneCmdKind | kNodeCaster;  // 22
constexpr u8 kSceneCmdNoPass = 255;

// Appends the command to bin 5 of the layer record: sphere = sort position,
// box = bounds. Null (counted) without a layer or command-arena room.
SceneDrawCommand* scene_push_draw_cmd(DrawListLayer* layer, Vec4 sort_position, u8 order, u32 a, u32 b,
                                      u8 permutation_byte, u8 byte_odd, u8 byte_two, DrawCommandFn callback,
                                      void* user, const Mat34& bounds);

// The ProShade permutation word B selects (bits 18-25).
constexpr u32 scene_word_permutation(u32 b) { return (b >> 18) & 0xFF; }
// The vertex format word B names (bits 11-17).
constexpr u32 scene_word_format(u32 b) { return (b >> 11) & 0x7F; }

// ---- Placement -------------------------------------------------------------------------------------------

// Every definition begins with this header.
struct SceneTurnHeader {
  f32 scale;       // k
  f32 rate;        // radians per second
  f32 angle_low;
  f32 angle_high;
};
// Each object's turn state in its scene instance.
struct SceneTurnState {
  f32 start_angle;
  f32 clock;
};
// The turn alone: rows (k cos a, 0, k sin a), (0, k, 0), (-k sin a, 0,
// k cos a) with a = start + rate x clock wrapped to [-pi, pi]; no
// translation.
Mat34 scene_turn_matrix(const SceneTurnHeader& def, const SceneTurnState& turn);
// The turn under the caller's placement: R_placement x turn with the
// placement's translation kept (the turn has none, so this is the full
// product).
Mat34 scene_turn_scale(const SceneTurnHeader& def, const SceneTurnState& turn, const Mat34& placement);
// The quarter turn about X the sky, cloud and ground give their matrix:
// y becomes -z, z becomes y.
Mat34 scene_quarter_turn(const Mat34& m);

// ---- Static object definitions --------------------------------------------------------------------------

// The sky shell (type 96): the ring mesh's segments (vertex rows) and rings
// (longitudes), rows from the zenith down to the latitude limit (an angle
// from the zenith), the state pair (permutation 11, vertex format 10) and
// two scattering parameter sets.
struct SceneSkyDef {
  SceneTurnHeader turn;
  u16 segments;
  u16 rings;
  f32 unused5;
  f32 latitude_limit;
  f32 unused7;
  u32 a, b;
  ScatterParams set_a;
  ScatterParams set_b;
};
static_assert(sizeof(SceneSkyDef) == 120 && offsetof(SceneSkyDef, set_a) == 40);

// A lit model (type 96): the caller's state pair.
struct SceneModelDef {
  SceneTurnHeader turn;
  u32 a, b;
};

// The cloud ring (type 96). Our reading of its words: the ring's copies and
// its length in mesh units (the two u16), the latitude band it covers, then
// the flow record (four tint values, the two sizes, the scroll parameters
// A and B) and the ring's z0.
struct SceneCloudDef {
  SceneTurnHeader turn;
  u16 copies;
  u16 length;
  f32 latitude_low;
  f32 latitude_high;
  f32 tint[4];
  f32 size_u, size_v;
  UvScroll scroll_a;
  UvScroll scroll_b;
  f32 z0;
  u32 a, b;
};
static_assert(sizeof(SceneCloudDef) == 104);

// The ground (type 96). Its tile values are the sky-shell record's first
// seven words (a, b, r, two words of ours, near, far; env_sky_constants):
// a and b the tile size, the fifth word the footprint limit as a fraction
// of the scale.
struct SceneGroundDef {
  SceneTurnHeader turn;
  u16 columns;
  u16 rows;
  f32 unused5;
  f32 latitude_limit;
  f32 shell[7];
  f32 start_low, start_high;  // the range of the state's start value
  f32 scroll_u, scroll_v;     // tile-offset speeds
  u32 a, b;
};
static_assert(sizeof(SceneGroundDef) == 80);

// A band of a sphere: longitudes and latitudes (angles from the pole).
struct SceneBandDef {
  f32 longitude_low, longitude_high;
  f32 latitude_low, latitude_high;
};

extern const SceneSkyDef kSceneSkyShell;
extern const SceneModelDef kSceneLitModel;
extern const SceneCloudDef kSceneCloudRing;
extern const SceneGroundDef kSceneGround;
// The band's state pair (permutation 10, vertex format 10) and bytes.
constexpr u32 kSceneBandA = 0x00130015u;
constexpr u32 kSceneBandB = 0x04285000u;
constexpr u8 kSceneBandPermutationByte = 10;
constexpr f32 kSceneBandStep = 0.08726646f;  // 5 degrees
constexpr u32 kSceneBandColumnsMin = 3;
constexpr u32 kSceneBandColumnsMax = 255;

// The layers type 96 queues them at.
constexpr u8 kSceneSkyLayer = 250;
constexpr u8 kSceneCloudLayer = 253;
constexpr u8 kSceneGroundLayer = 254;
constexpr u8 kSceneModelLayer = 249;
constexpr u8 kSceneBandLayer = 248;

// The permutations the callbacks draw with.
constexpr u32 kScenePermModel = 9;
constexpr u32 kScenePermBand = 10;
constexpr u32 kScenePermSky = 11;
constexpr u32 kScenePermGround = 12;
constexpr u32 kScenePermCloud = 13;

// ---- User records (command arena) -------------------------------------------------------------------

struct alignas(16) SceneSkyRecord {
  Mat34 matrix;  // placement, turn and quarter turn
  const SceneSkyDef* def;
  Vec4 vector;   // the light direction
  f32 value;     // the scattering intensity
  ScatterParams colours;  // the ten words
};
struct alignas(16) SceneModelRecord {
  Mat34 world;
  Vec4 colour;
  const BatchMesh* mesh;
};
struct alignas(16) SceneCloudRecord {
  Mat34 matrix;
  const SceneCloudDef* def;
  const BatchMesh* mesh;
  const TextureEntry* textures[2];
  f32 intensity;
  f32 time;
  const TextureEntry* texture;  // stage 0, the material's; null: the white texture
};
struct alignas(16) SceneGroundRecord {
  Mat34 matrix;
  const SceneGroundDef* def;
  const BatchMesh* mesh;
  f32 offset[2];
  u32 words[13];
  f32 cos_limit;
  f32 start;
  const TextureEntry* texture;  // stage 0; null: the white texture
};
struct alignas(16) SceneBandRecord {
  Mat34 matrix;
  Vec4 colour;
  f32 longitude_step, latitude_step;
  f32 longitude_low, longitude_high;
  f32 latitude_low, latitude_high;
};

// ---- Emitters ------------------------------------------------------------------------------------------

// The ground's state: its start value, the clock and two random fractions.
struct SceneGroundState {
  f32 start;
  f32 clock;
  f32 fraction[2];
};
// Start = one Park-Miller step of the random word mapped into the
// definition's range (value x (high - low) x 2^-31 + low); the fractions
// are the two words rand_fill_u32 draws from the stream seeded with the
// random word, each x 2^-32.
void scene_ground_init(SceneGroundState* state, const SceneGroundDef& def, f32 clock, u32 random_word);

// Each queues one command (none when refused, counted) and returns it.
SceneDrawCommand* scene_sky_emit(const Mat34& placement, const SceneTurnState& turn, DrawListLayer* layer, u8 order,
                                 const SceneSkyDef* def, const ScatterParams& colours, f32 value, Vec4 vector);
// Nothing at an intensity not above 0.
SceneDrawCommand* scene_cloud_emit(const Mat34& placement, const SceneTurnState& turn, DrawListLayer* layer,
                                   u8 order, const SceneCloudDef* def, const ModelAsset* model,
                                   const TextureEntry* const textures[2], f32 intensity, f32 time,
                                   const TextureEntry* texture = nullptr);
SceneDrawCommand* scene_ground_emit(const SceneGroundState& state, const Mat34& placement, const SceneTurnState& turn,
                                    DrawListLayer* layer, u8 order, const SceneGroundDef* def, const ModelAsset* model,
                                    const u32 words[13], const TextureEntry* texture = nullptr);
// One command per node of the model's part 0 under the placement; the
// number queued. The node records are emitted into upward scratch, copied
// into the command arena and the cursor given back in every case.
u32 scene_model_emit(const Mat34& placement, DrawListLayer* layer, u8 order, const ModelAsset* model, Vec4 colour,
                     u32 a, u32 b);
SceneDrawCommand* scene_band_emit(const Mat34& matrix, DrawListLayer* layer, u8 order, Vec4 colour,
                                  const SceneBandDef& def);

// A model node's pair: A = (node word 0 with bits 4-18 cleared) | a; B =
// (material byte 4 << 11) | b | 0x04240000 (ProShade permutation 9 with
// byte 4's vertex format; word 1's other low bits are the format bytes).
u32 scene_model_word_a(u32 word0, u32 a);
u32 scene_model_word_b(u32 word1, u32 b);

// ---- Callbacks ------------------------------------------------------------------------------------------

// scene_sky_draw shares its name with the procedural sky's queueing
// (game/environments/sky_mesh.h); this one is the sky shell's callback.
void scene_sky_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a, u32 b,
                        void* user);
void scene_cloud_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a, u32 b,
                      void* user);
void scene_ground_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a, u32 b,
                       void* user);
void scene_model_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a, u32 b,
                      void* user);
void scene_band_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a, u32 b,
                     void* user);

// A band's vertex columns over a span: -(round(-0.5 - 2 span / step) >> 1),
// held to [3, 255].
u32 scene_band_columns(f32 low, f32 high, f32 step);
// The ring mesh's and the band's counts: rows R of n + 1 vertices, the
// strip's indices 2(n + 1)(R - 1) + 2(R - 2).
struct SceneGridCounts {
  u32 vertices;
  u32 indices;
};
SceneGridCounts scene_grid_counts(u32 rows, u32 n);
// The light record the sky's light constants read, from the fifteen
// scattering constants and the parameters (16 words).
void scene_light_record(const f32 k[15], const ScatterParams& p, f32 out[16]);

// ---- Shader permutations --------------------------------------------------------------------------------

// For each material of the model, each listed permutation's ProShade
// declaration slot for the material's vertex format (byte 4 or 5) is
// filled when empty: model 9 (byte 4) and 0 (byte 5), cloud 13 (byte 4),
// ground 12 (byte 4). The slots filled.
u32 scene_prepare_perms_model(const ModelAsset* model);
u32 scene_prepare_perms_cloud(const ModelAsset* model);
u32 scene_prepare_perms_ground(const ModelAsset* model);

// ---- Type 96's sky shell until the city is built ----------------------------------------------------

// The sky-shell constants record: the ground's seven tile values, then what
// env_sky_constants stores from word 8 on; filled once at registration.
void scene96_sky_register();
// The sky shell with set A, a fixed light direction, brightness latch level
// / 32768, at its layer on the shells' draw-list layer.
void scene96_sky_shell_draw(f32 brightness);
extern f32 g_scene96_sky_record[17];

// ---- Counts -------------------------------------------------------------------------------------------

struct SceneDrawCounts {
  u64 queued;        // commands queued
  u64 refused;       // commands refused, records without room
  u64 sky_shells;    // drawn by the renderer
  u64 model_nodes;
  u64 clouds;
  u64 grounds;
  u64 bands;
  u64 skipped;       // callbacks that drew nothing (no mesh, no streams, no ring room)
};
extern SceneDrawCounts g_scene_draw_counts;
// ", sky shells N, model nodes M, clouds C, grounds G, bands B" appended to
// the environment line of the types that use the emitters (96).
void scene_draw_line_append(u32 type, char* out, u32 size);
