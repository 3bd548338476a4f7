#pragma once
// Reference programs of the shader families: what the rasteriser runs for
// a draw's vertex and pixel shaders. The shader files stay contracts (they
// declare, they hold no instructions); these programs read the registers
// and samplers a family declares and compute a plain version of what the
// family draws. docs/pictures.md holds the table of what each family
// evaluates and what it approximates.
#include <cstdint>

#include "platform/gfx/internal.h"

namespace plat::gfx {

// Vertex inputs fetched through the declaration (absent ones hold their
// defaults: colour white, w 1).
struct VertexIn {
  float pos[4];
  float colour[4];
  float colour1[4];
  float uv[2][4];
  float normal[4];
  float tangent[4];
  float blend_index[4];
  float blend_weight[4];
  float psize;
  bool has_colour;
  bool has_uv[2];
  bool has_psize;
  bool has_blend;
};

// What the vertex program hands the rasteriser: the clip position, a point
// size (0: the render state's) and the varyings interpolated across the
// primitive.
constexpr int kVaryings = 27;  // colour rgba, uv0 xy, uv1 xy, fog, extra, normal, eye vector, ground, map, depth, tangent
struct VertexOut {
  float clip[4];
  float psize;
  float v[kVaryings];
};
enum Varying : int {
  kColR = 0, kColG, kColB, kColA, kU0, kV0, kU1, kV1, kFog, kExtra0, kExtra1, kExtra2,
  kNormX, kNormY, kNormZ,  // the uber family's normal (world or view space)
  kEyeX, kEyeY, kEyeZ,     // its eye vector (from the surface to the eye)
  kGround,                 // its ground factor
  kMapU, kMapV, kMapDepth, // its shadow map coordinates (u, v, depth)
  kClipZ, kClipW,          // the clip z and w (a shadow caster writes z / w)
  kTanX, kTanY, kTanZ      // the uber family's tangent (a normal map's frame)
};

// A sampled texture bound to a declared sampler.
struct SamplerBinding {
  bool bound;
  uint8_t type;  // 0 2-D, 1 cube, 2 volume
  TextureStore* store;
  const DWORD* states;  // the stage's sampler states
};

// A draw's programs, resolved once per draw: the family, the registers the
// programs read (index or -1) and the samplers.
struct DrawPrograms {
  uint32_t slot;  // family slot of the pixel shader
  uint64_t key;   // the pixel shader's permutation key (its first permutation's)
  const Device::State* st;
  int local_to_clip;  // vertex register of g_engine_vsu_LocalToClipMat, or -1
  int skin_mats;      // g_engine_vsu_SkinMats
  int colour_mul;     // the family's colour register in the pixel shader
  int colour_add;     // an added colour (Resample's offset)
  int sd_colour;      // ProShade's signed-distance colour
  int fog_colour;
  bool text_distance;  // ProShade's signed-distance text
  // Resample's screen passes: texture coordinates from the pixel's
  // position, and the merge of a second source.
  int pixel_to_uv;
  // Resample's filter: fetch 0 at the vertex coordinates through
  // vsu_filterUV0ScaleOffset, fetch k at fetch 0's coordinates through
  // register k - 1 of psu_filterUV0ToUVNScaleOffset, weighted by the lanes
  // of psu_filterWeights.
  int filter_uv0;      // vs register, or -1
  int filter_maps;     // ps register, or -1
  int filter_weights;  // ps register, or -1
  int filter_fetches;  // 1 to 4
  // Resample's distortion composite: the distortion map (a sampler
  // register, or -1) moves the source's coordinates by its red and green
  // through psu_distortSourceUVScaleOffset; psu_distortScale takes the
  // target's coordinates onto the source's rectangle; psu_distortTint
  // multiplies the result.
  int grade_map;  // Resample's colour grading cube (a volume sampler register), or -1
  int distort_map;
  int distort_move;
  int distort_rect;
  int distort_tint;
  int merge_map;  // sampler register, or -1
  int merge_uv;
  int merge_scale0;
  int merge_scale1;
  // ProShade's cube mode: the direction from the eye to the local
  // position looks the cube map up, times the cube colour.
  int cube_map;  // sampler register, or -1
  int cube_colour;
  int eye_pos;
  // The cube mode draws the sky (its sphere and decals about the eye): its
  // depth lies on the far plane (clip z = w), so a sky of any radius is
  // drawn, behind whatever the frame's depth holds.
  bool sky_far;
  // Its decals (pss_Cube_decalMap, the first sampler): psu_colorMat's three
  // rows turn the decal's colour, added to the sky beneath it.
  int sky_decal_mat;
  // ProShade's screen placement (glyph quads): positions in eighth pixels
  // from the centre and texture coordinates in texel units, both scaled by
  // vsu_posAndUVScale.
  int pos_uv_scale;
  // The uber family's light and fog (docs/pictures.md): the registers it
  // declares, or -1.
  int normal_mat;    // vs: world-space (NormLocalToWorldMat) or view-space normal matrix
  int local_to_eye;  // vs: vsu_localToEyeMat
  int fog_pair;      // vs: vsu_fog_scaleBias
  int ground_plane;  // vs: vsu_localGroundPlane
  int vs_sun_dir;    // vs: vsu_negWorldSunLightDir
  int sun_dir;       // ps: psu_negWorldSunLightDir or psu_negViewSunLightDir
  int sun_colour;
  int ambient_colour;
  int specular;       // psu_specularColorAndPower
  int uber_fog_colour;  // psu_fog_color
  int ground_light;   // psu_groundLightColor
  int ground_fog;     // psu_groundFogColorDelta
  int fog_overlay;    // the fog overlay permutation (key bit 10): fog colour at alpha f
  // The surface's maps (sampler registers, or -1): the normal map turns
  // the normal in the frame of the vertex's tangent, the specular map
  // colours the highlight and the reflection, the reflection map (a cube,
  // or a 2-D map through psu_reflect_uvScaleOffset) adds the surroundings
  // at the strength of psu_reflect_args.x, and psu_reflect_specToOpacityLumCoeff
  // turns what it adds into opacity.
  int normal_map;
  int specular_map;
  // The light colour map (the lights gathered on the screen: read at the
  // pixel's position through psu_lightColorUVAndColorScale x and y, added
  // to the light) and the ambient map (the ambient light times it, at the
  // first coordinates).
  int light_map;
  int light_map_uv;
  int ambient_map;
  int reflect_map;
  bool reflect_cube;
  int reflect_args;  // ps registers, or -1
  int reflect_lum;
  int reflect_uv;
  // Shadows: a receiver places each vertex in the shadow map
  // (vsu_Shadow_localToMap0Mat) and compares four texels of the map
  // (pss_Shadow_map, psu_Shadow_pcfArgs) with its depth; a caster (the
  // depth pass into the shadow map, key bits 2-5 = 2) writes its depth
  // plus the constant bias of g_engine_psu_linDepthBiases.
  // Rim light (psu_rimLightArgs, two registers), fabric (sheen, emissive)
  // and point lights (centre and reciprocal radius, colour; view space).
  int rim_args;
  int fabric_sheen;
  int fabric_emissive;
  int point_count;
  int point_centre[7];
  int point_colour[7];
  int local_to_map;  // vs register, or -1
  int shadow_map;    // sampler register, or -1
  int pcf_args;      // ps register, or -1
  bool shadow_caster;
  int depth_biases;  // ps register, or -1
  // The LED family's point sizes: vsu_halo_scaleCoeffs (size at distance
  // 1, largest size) and vsu_sphere_scaleCoeffs (pixels per unit at
  // distance 1, largest size, radius).
  int led_halo;
  int led_sphere;
  int led_colour_mat;  // ps: psu_uniColorMat, three rows that turn the cell's colour
  int led_orb_map;     // the orbs' reflection map's sampler (pss_orb_reflect_map), or -1
  int led_orb_uv;      // ps: psu_orb_reflect_uvScaleOffset, the map's scale and scroll
  // ProShade's sky atmosphere: the vertex side integrates the light
  // scattered towards the eye along the view ray through the shell
  // (vsu_AtmoScat_centerToCamOffset, _localCenterToLightDir,
  // _invWavelength and the three registers of _vsArg); the pixel side
  // weighs it by the angle to the light (psu_AtmoScat_localLightToCenterDir
  // and the two registers of _psArg).
  int atmo_camera;  // vs register, or -1 (no atmosphere)
  int atmo_light;
  int atmo_wavelength;
  int atmo_args;
  int atmo_ps_light;  // ps register, or -1
  int atmo_ps_args;
  // MapShade: the bands' four shading vectors and reveal vector (ps
  // registers, or -1) and its markers (point sprites whose size is the
  // render state's at distance 1).
  int map_vectors;
  int map_reveal;
  bool map_markers;
  // ProShade's UI frame (the Holo effect, drawn without a colour map): its
  // block of colours (psu_Holo_psArgs), the look's colour matrix
  // (psu_colorMat, the front pass) and whether the draw is the frame's
  // ring (key bit 32).
  int holo_args;    // ps register, or -1
  int holo_matrix;  // ps register, or -1
  bool holo_ring;
  int holo_box;     // ps: psu_color of a panel box drawn behind text (its bevel registers declared), or -1
  // The particle family: the vertex program computes each particle from
  // its index (or its own vertex), the vertex shader's key and the
  // registers the particle renderer loads (docs/pictures.md); the pixel
  // program reads the atlas tile, the alpha's source, the colour matrix,
  // the gamma and the fog (ps registers, or -1).
  bool particle;
  uint64_t vs_key;  // the vertex shader's permutation key (its first permutation's)
  int particle_tile;
  int particle_fog;
  int particle_gamma;
  int particle_alpha_mix;
  int particle_colour_mat;
  SamplerBinding samplers[16];
  int first_sampler;   // register of the first declared 2-D sampler, or -1
};

// The key bits a family's reference program reads (the vertex or the
// pixel one), from the key of the shader it runs for.
uint64_t program_key_bits(uint32_t slot, bool vertex);

void programs_resolve(const Device::State& st, const harness::GfxShaderInfo& vs, const harness::GfxShaderInfo& ps,
                      DrawPrograms* out);
void program_vertex(const DrawPrograms& p, const VertexIn& in, VertexOut* out);
// The pixel's colour from the interpolated varyings; lod is the mip level
// the rasteriser chose for the primitive (per primitive, from its texture
// coordinates' screen gradient).
// x and y are the pixel's position on the target.
void program_pixel(const DrawPrograms& p, const float* v, float lod, int x, int y, float out[4]);
// The varyings program_pixel reads for these programs, into reads (room
// for kVaryings); their count. The others need not be interpolated.
int program_pixel_reads(const DrawPrograms& p, int* reads);
// True when program_pixel is the plain program for these programs: the
// first 2-D sampler at the first coordinates (white without one or while
// it is empty), times the colour, times the colour register (when
// declared), the colour weighted by alpha for Resample's bloom copy
// (key bit 0x10000), plus the added colour (when declared). The rasteriser
// draws such pixels four at a time.
bool program_pixel_plain(const DrawPrograms& p);

// Texture sampling with the stage's address modes, filters and mip levels.
void texture_sample(const SamplerBinding& s, float u, float v, float lod, float out[4]);
void texture_sample_cube(const SamplerBinding& s, const float dir[3], float lod, float out[4]);
// A volume texture's first level at (u, v, w): point or linear (the
// stage's magnification filter) in all three directions.
void texture_sample_volume(const SamplerBinding& s, float u, float v, float w, float out[4]);

}  // namespace plat::gfx
