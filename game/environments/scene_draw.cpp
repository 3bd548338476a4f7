/*
 * Queues and draws the scene's static objects: sky shell, cloud ring, ground, models and sphere
 * bands. Each emit function fills a record in the command arena and hangs it on a draw command in
 * a layer; the matching draw callback later receives that record as its user pointer, sends the
 * shader constants and issues the draw. Records hold definitions, meshes and textures by pointer,
 * so those must live until the callbacks have run. The prepare functions fill in the vertex
 * declarations the materials' permutations lack. Refusals, skips and draws are tallied in one
 * shared set of counters.
 */
#include "game/environments/scene_draw.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "engine/batches/material_item.h"
#include "engine/gfx/texture.h"
#include "engine/core/arena.h"
#include "engine/core/math/bounds.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/family.h"
#include "engine/gfx/model.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/gfx/vertex_format.h"
#include "engine/render/passes.h"
#include "engine/render/procedural.h"
#include "engine/render/render.h"
#include "game/environments/element_draw.h"
#include "game/environments/scene_types.h"
#include "game/environments/sky_mesh.h"

SceneDrawCounts g_scene_draw_counts;
f32 g_scene96_sky_record[17];

namespace {

constexpr f32 kScenePi = std::numbers::pi_v<f32>;
// ProShade's family slot (bit 26 of every word B here).
constexpr u32 kSceneProShadeSlot = 1;
// The layer of the shells and the sky shell in type 96's interim draw.
constexpr u32 kSceneShellListLayer = kSceneDrawLayer;
// Type 96's fixed light direction until the city places its sun.
constexpr Vec4 kScene96LightDirection{0.3f, 0.8f, 0.2f, 0.0f};

}  // namespace

const SceneSkyDef kSceneSkyShell = {
    {600.0f, 0.010472f, -kScenePi, kScenePi},
    24,
    18,
    0.0f,
    1.49226f,
    0.0f,
    0x001a4015u,
    0x042c5000u,
    {0.0095f, 0.0025f, 25.0f, -0.95f, 0.035f, 0u, 0.45f, {0.75f, 0.59f, 0.475f}},
    {0.0065f, 0.0035f, 7.0f, -0.82f, 0.035f, 0u, 0.35f, {0.42f, 0.44f, 0.575f}},
};

const SceneModelDef kSceneLitModel = {{310.0f, 0.0174533f, -kScenePi, kScenePi}, 0x00030010u, 0u};

const SceneCloudDef kSceneCloudRing = {
    {465.0f, 0.00872665f, -kScenePi, kScenePi},
    3,
    10,
    1.13446f,
    1.53589f,
    {1.0f, 1.0f, 1.0f, 0.5f},
    3.0f,
    1.0f,
    {3.0f, 0.3f, 1.5708f, 1.0472f, -0.03f},
    {5.0f, 0.03f, 0.0f, -1.22173f, 0.015f},
    0.0f,
    0x00024115u,
    0x04346000u,
};

// The start value's range is ours (the planet's texture phase, a fraction).
const SceneGroundDef kSceneGround = {
    {460.0f, 0.0f, 0.0f, 0.0f},
    6,
    8,
    0.0f,
    1.49226f,
    {3.0f, 3.0f, 1.0015f, 1.0f, 1.01f, -0.5f, 1.0f},
    0.0f,
    1.0f,
    0.00015f,
    0.0f,
    0x00020985u,
    0x04305000u,
};

// ---- Command and placement -----------------------------------------------------------------------------

SceneDrawCommand* scene_push_draw_cmd(DrawListLayer* layer, Vec4 sort_position, u8 order, u32 a, u32 b,
                                      u8 permutation_byte, u8 byte_odd, u8 byte_two, DrawCommandFn callback,
                                      void* user, const Mat34& bounds) {
  // Without a layer nothing is taken from the arena. Each failure path here adds one to the
  // refused count, and since the emitters stop when their record is refused, one object never
  // counts twice.
  if (layer == nullptr) {
    ++g_scene_draw_counts.refused;
    return nullptr;
  }
  auto* c = static_cast<SceneDrawCommand*>(gfx_command_take(sizeof(SceneDrawCommand), kCommandAlign));
  if (c == nullptr) {
    ++g_scene_draw_counts.refused;
    return nullptr;
  }
  // Cleared first, so that any field not set below reads as zero.
  std::memset(static_cast<void*>(c), 0, sizeof(*c));
  // The last pass byte decides the command's kind: kSceneCmdNoPass gives the plain kind, any other
  // value the caster kind.
  c->node.head.flags = byte_two == kSceneCmdNoPass ? kSceneCmdKind : kSceneCmdKindCaster;
  c->node.head.order = order;
  c->node.head.depth = kDepthByteCommon;
  c->node.sphere = sort_position;
  c->node.box = bounds;
  c->a = a;
  c->b = b;
  c->format = permutation_byte;
  c->permutation_odd = byte_odd;
  c->permutation_two = byte_two;
  c->callback = callback;
  c->user = user;
  // When the list refuses, the command's arena memory stays taken but nothing points at it, and
  // the caller gets null just as for a full arena.
  if (!rend_list_append(kItemTypePassVariant, &c->node.head, layer)) {
    ++g_scene_draw_counts.refused;
    return nullptr;
  }
  ++g_scene_draw_counts.queued;
  return c;
}

// Angle = start + rate x clock, wrapped, then a rotation about y times a uniform scale. With scale
// 600 and an angle of pi/2, the z axis (0, 0, 1) goes to (600, 0, 0) and the x axis to (0, 0,
// -600), while y only grows to 600. The translation column stays zero, so the position comes from
// the placement alone.
Mat34 scene_turn_matrix(const SceneTurnHeader& def, const SceneTurnState& turn) {
  const f32 a = math_wrap_angle4(math_vec4_splat(turn.start_angle + def.rate * turn.clock)).x;
  Vec4 s, c;
  math_sincos4(math_vec4_splat(a), &s, &c);
  const f32 k = def.scale;
  return Mat34{{Vec4{k * c.x, 0.0f, k * s.x, 0.0f}, Vec4{0.0f, k, 0.0f, 0.0f}, Vec4{-k * s.x, 0.0f, k * c.x, 0.0f}}};
}

Mat34 scene_turn_scale(const SceneTurnHeader& def, const SceneTurnState& turn, const Mat34& placement) {
  return math_mat34_rotate_local(placement, scene_turn_matrix(def, turn));
}

// Sine -1 and cosine 0 about the local x axis: geometry built around z ends up with z as its up
// axis. scene_ground_draw undoes it with sine +1, so the two signs have to change together.
Mat34 scene_quarter_turn(const Mat34& m) { return math_mat34_rotate_x_keep(m, -1.0f, 0.0f); }

// ---- Shared pieces of the callbacks ----------------------------------------------------------------------

namespace {

// A box reaching 1e30 along each axis about the origin, so its extent gives a bounds test no
// reason to reject the object.
const Mat34 kSceneUnbounded = {{Vec4{1.0e30f, 0.0f, 0.0f, 0.0f}, Vec4{0.0f, 1.0e30f, 0.0f, 0.0f},
                                Vec4{0.0f, 0.0f, 1.0e30f, 0.0f}}};

// The translation sits in the w column of the rows; it becomes the sphere's centre, with the
// radius in w.
Vec4 scene_origin(const Mat34& m, f32 radius) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, radius}; }

void scene_ps(u32 reg, Vec4 v) {
  if (IDirect3DDevice9* d = gfx_dev()) d->SetPixelShaderConstantF(reg, &v.x, 1);
}

// VS c0-c3: the current camera's view-projection times the matrix; false
// without a camera.
bool scene_send_wvp(const Mat34& m) {
  const RenderCamera* camera = gfx_camera_current();
  if (camera == nullptr) return false;
  const Mat44 wvp = math_mat44_mul_mat34(camera->view_projection, m);
  for (u32 r = 0; r < 4; ++r) gfx_set_vs_constant(r, wvp.r[r]);
  return true;
}

// The rotation's transpose: world directions into the object's frame (up to
// its scale, which the routines normalise away).
Mat34 scene_transpose(const Mat34& m) {
  return Mat34{{Vec4{m.r[0].x, m.r[1].x, m.r[2].x, 0.0f}, Vec4{m.r[0].y, m.r[1].y, m.r[2].y, 0.0f},
                Vec4{m.r[0].z, m.r[1].z, m.r[2].z, 0.0f}}};
}

// The first mesh's geometry of a model (checked), or null.
const BatchMesh* scene_first_mesh(const ModelAsset* model) {
  // Counts are checked before the arrays are fetched, and the mesh's geometry index against the
  // geometry count before it is used, so a bad model gives null instead of a read past the end.
  if (model == nullptr || model->mesh_count == 0) return nullptr;
  const ModelMesh* meshes = model->meshes.get(model->mesh_count);
  const ArenaRef<u8>* geometries = model->geometries.get(model->geometry_count);
  if (meshes == nullptr || geometries == nullptr || meshes[0].geometry >= model->geometry_count) return nullptr;
  // 0: the geometry is not in memory (its import did not resolve, or it
  // was refused), and the model draws nothing.
  const ArenaRef<u8> geometry = geometries[meshes[0].geometry];
  return geometry.none() ? nullptr : reinterpret_cast<const BatchMesh*>(geometry.get(sizeof(BatchMesh)));
}

// A grid of `rows` vertex rows of n + 1 vertices in the dynamic rings,
// written by `fill` straight into the locked ranges; false (nothing bound)
// when a ring refuses or a lock fails.
template <class Fill>
bool scene_grid_upload(u32 rows, u32 n, SceneGridCounts* counts, u32* vb_offset, u32* ib_offset, Fill fill) {
  *counts = scene_grid_counts(rows, n);
  // A strip needs three indices for its first triangle, and 16-bit indices reach no further than
  // vertex 65535. Both are tested before any ring space is reserved.
  if (counts->indices < 3 || counts->vertices > 65536 || g_dynamic_rings.vb == nullptr ||
      g_dynamic_rings.ib == nullptr) {
    return false;
  }
  // The index range is asked for first and the vertex range only when that succeeded, so a full
  // index ring costs no vertex space.
  const u32 ib = gfx_dynib_reserve(counts->indices);
  const RingRange vb = ib != kRingRefused ? gfx_dynvb_reserve(counts->vertices * sizeof(SkyVertex))
                                          : RingRange{kRingRefused, 0};
  if (ib == kRingRefused || vb.offset == kRingRefused) return false;
  void* data = nullptr;
  // D3DLOCK_NOOVERWRITE promises the driver that no data still in use is touched, which lets the
  // lock return without waiting. That holds only because the range was just reserved, so the fill
  // must stay inside the vertex count it is given.
  if (!d3d_succeeded(g_dynamic_rings.vb->Lock(vb.offset, vb.bytes, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) {
    return false;
  }
  fill(static_cast<SkyVertex*>(data), counts->vertices);
  // Unlocked before the index ring is locked, so a failure there leaves no vertex lock behind. The
  // offsets are handed out only once both buffers are written.
  g_dynamic_rings.vb->Unlock();
  data = nullptr;
  if (!d3d_succeeded(g_dynamic_rings.ib->Lock(ib, counts->indices * 2u, &data, D3DLOCK_NOOVERWRITE)) ||
      data == nullptr) {
    return false;
  }
  rend_grid_indices(static_cast<u16*>(data), counts->indices, n);
  g_dynamic_rings.ib->Unlock();
  *vb_offset = vb.offset;
  *ib_offset = ib;
  return true;
}

void scene_grid_draw(const SceneGridCounts& counts, u32 vb_offset, u32 ib_offset) {
  // The stream is bound at the grid's own byte offset, so its indices start from vertex 0 and the
  // draw's base vertex is 0.
  gfx_bind_dynamic_vb(vb_offset, sizeof(SkyVertex));
  if (IDirect3DDevice9* d = gfx_dev()) d->SetIndices(g_dynamic_rings.ib);
  g_gfx_vertex_count_word = counts.vertices;
  // The index offset is in bytes and the draw wants a start index, hence the half: byte 600 is
  // index 300. A strip of N indices makes N - 2 triangles, and scene_grid_upload has already
  // refused N below 3.
  gfx_draw_indexed_primitive(D3DPT_TRIANGLESTRIP, 0, 0, counts.vertices, ib_offset / 2, counts.indices - 2);
}

// The plain branch: only what permutation 0 declares.
void scene_plain_constants() { gfx_set_vs_constant224(g_depth_reciprocal); }

// A draw record from the command arena; a refusal is counted.
template <class Record>
Record* scene_take_record() {
  // The record has to come from the command arena and not from the stack or the scratch arena,
  // because the callback reads it after the emitter has returned.
  auto* r = static_cast<Record*>(gfx_command_take(sizeof(Record), alignof(Record)));
  if (r == nullptr) ++g_scene_draw_counts.refused;
  return r;
}

// Queues a turned static object (sky, clouds, ground) with its definition's
// words, in no other pass.
template <class Def>
SceneDrawCommand* scene_push_turned(DrawListLayer* layer, const Mat34& placement, u8 order, const Def& def,
                                    DrawCommandFn callback, void* record) {
  // The sort sphere is centred on the placement with the definition's scale as radius. The vertex
  // format is read back out of word B, so the command's format cannot disagree with the word.
  return scene_push_draw_cmd(layer, scene_origin(placement, def.turn.scale), order, def.a, def.b,
                             static_cast<u8>(scene_word_format(def.b)), kSceneCmdNoPass, kSceneCmdNoPass, callback,
                             record, kSceneUnbounded);
}

}  // namespace

SceneGridCounts scene_grid_counts(u32 rows, u32 n) {
  // A row has n + 1 vertices because n counts the intervals: 24 rows with n = 18 give 24 x 19 =
  // 456 vertices.
  return SceneGridCounts{rows * (n + 1), rend_grid_index_count(rows, n)};
}

u32 scene_band_columns(f32 low, f32 high, f32 step) {
  // Rounds (high - low) / step up to a whole count. Ten over three gives x = -7.17, r = -7, a
  // shift to -4 and so 4 columns; nine over three gives x = -6.5, which rounds to the even -6 and
  // so to exactly 3. This relies on the default round-to-nearest-even mode and on the right shift
  // of a negative number rounding down.
  const f32 x = -0.5f - 2.0f * (high - low) / step;
  // A zero step makes x infinite or NaN, which must not reach lrint; such a band gets the minimum
  // count.
  if (!std::isfinite(x)) return kSceneBandColumnsMin;
  // Very fine steps are cut off before the conversion, so a large quotient cannot overflow the
  // i32. At the threshold the formula would give kSceneBandColumnsMax + 1, which the clamp lowers
  // to the same result.
  if (x <= -2.0f * static_cast<f32>(kSceneBandColumnsMax) - 2.0f) return kSceneBandColumnsMax;
  const i32 r = static_cast<i32>(std::lrint(x));
  const i32 columns = -(r >> 1);
  return static_cast<u32>(std::clamp(columns, static_cast<i32>(kSceneBandColumnsMin),
                                     static_cast<i32>(kSceneBandColumnsMax)));
}

void scene_light_record(const f32 k[15], const ScatterParams& p, f32 out[16]) {
  // Words 0-9 the description the atmosphere block reads (inverse
  // wavelengths; scale depth, thickness, the density's exponent; the four
  // scattering strengths), 10-14 the phase constants, 15 the eye's height
  // fraction (on the ground).
  out[0] = k[0];
  out[1] = k[1];
  // k[3] is left out on purpose of the layout: slot 3 takes k[4] and slot 4 the parameters' scale,
  // and from slot 5 on the indices of k and out agree again.
  out[2] = k[2];
  out[3] = k[4];
  out[4] = p.scale;
  out[5] = k[5];
  for (u32 i = 6; i < 15; ++i) out[i] = k[i];
  out[15] = 0.0f;
}

// ---- Emitters -----------------------------------------------------------------------------------------

void scene_ground_init(SceneGroundState* state, const SceneGroundDef& def, f32 clock, u32 random_word) {
  // The Park-Miller state is an integer in [1, 2^31 - 2].
  const f32 pm = rand_park_miller(static_cast<f32>(random_word % 2147483646u + 1u));
  // 4.656612873e-10 is 2^-31, which turns the generator's integer into a fraction of the range
  // from start_low to start_high.
  state->start = pm * (def.start_high - def.start_low) * 4.656612873e-10f + def.start_low;
  state->clock = clock;
  RandState rs;
  // Seeded from the same word as the start value, so one random word always reproduces the same
  // ground.
  rand_state_from_seed(&rs, random_word);
  u32 w[2];
  rand_fill_u32(w, &rs, 2);
  state->fraction[0] = static_cast<f32>(w[0]) * 2.3283064e-10f;
  state->fraction[1] = static_cast<f32>(w[1]) * 2.3283064e-10f;
  // 2^-32 times a word near 0xFFFFFFFF becomes 1.0, since the conversion to f32 rounds up to 2^32.
  // The largest float below one replaces it, which keeps the fractions in [0, 1).
  for (f32& f : state->fraction) f = std::min(f, 0.99999994f);
}

SceneDrawCommand* scene_sky_emit(const Mat34& placement, const SceneTurnState& turn, DrawListLayer* layer, u8 order,
                                 const SceneSkyDef* def, const ScatterParams& colours, f32 value, Vec4 vector) {
  if (def == nullptr) return nullptr;
  auto* r = scene_take_record<SceneSkyRecord>();
  if (r == nullptr) return nullptr;
  // The turn and scale act in the placement's own frame and the quarter turn comes last, so the
  // shell spins about its up axis wherever it is placed.
  r->matrix = scene_quarter_turn(scene_turn_scale(def->turn, turn, placement));
  r->def = def;
  r->vector = vector;
  r->value = value;
  // The colours are copied into the record, so the caller may change or drop them after the call;
  // the definition is kept only as a pointer.
  r->colours = colours;
  return scene_push_turned(layer, placement, order, *def, scene_sky_draw, r);
}

SceneDrawCommand* scene_cloud_emit(const Mat34& placement, const SceneTurnState& turn, DrawListLayer* layer,
                                   u8 order, const SceneCloudDef* def, const ModelAsset* model,
                                   const TextureEntry* const textures[2], f32 intensity, f32 time,
                                   const TextureEntry* texture) {
  // The negated comparison turns away zero, negative and NaN intensities alike before anything is
  // taken from the arena. These are not counted as refused, since an invisible cloud is no
  // failure.
  if (def == nullptr || !(intensity > 0.0f)) return nullptr;
  auto* r = scene_take_record<SceneCloudRecord>();
  if (r == nullptr) return nullptr;
  r->matrix = scene_quarter_turn(scene_turn_scale(def->turn, turn, placement));
  r->def = def;
  // May be null when the geometry is not in memory. The command is queued all the same, and
  // scene_cloud_draw then counts it as skipped.
  r->mesh = scene_first_mesh(model);
  // The two entries are copied out of the array, so the array itself need not outlive the call,
  // but the textures must.
  r->textures[0] = textures != nullptr ? textures[0] : nullptr;
  r->textures[1] = textures != nullptr ? textures[1] : nullptr;
  r->intensity = intensity;
  r->time = time;
  r->texture = texture;
  return scene_push_turned(layer, placement, order, *def, scene_cloud_draw, r);
}

SceneDrawCommand* scene_ground_emit(const SceneGroundState& state, const Mat34& placement, const SceneTurnState& turn,
                                    DrawListLayer* layer, u8 order, const SceneGroundDef* def, const ModelAsset* model,
                                    const u32 words[13], const TextureEntry* texture) {
  if (def == nullptr) return nullptr;
  auto* r = scene_take_record<SceneGroundRecord>();
  if (r == nullptr) return nullptr;
  r->matrix = scene_quarter_turn(scene_turn_scale(def->turn, turn, placement));
  r->def = def;
  r->mesh = scene_first_mesh(model);
  // The texture offset drifts linearly from the ground's random phase: a scroll of 0.00015 at
  // clock 1000 with a fraction of 0.5 gives 0.65. It is not wrapped here.
  r->offset[0] = def->scroll_u * state.clock + state.fraction[0];
  r->offset[1] = def->scroll_v * state.clock + state.fraction[1];
  // Without words the thirteen slots are zeroed, because the callback copies all of them into the
  // constants whether they were given or not.
  if (words != nullptr) {
    std::memcpy(r->words, words, sizeof(r->words));
  } else {
    std::memset(r->words, 0, sizeof(r->words));
  }
  // Worked out once at emission so that the callback only copies it; a limit of 1.49226 gives
  // about 0.078.
  r->cos_limit = std::cos(def->latitude_limit);
  r->start = state.start;
  r->texture = texture;
  return scene_push_turned(layer, placement, order, *def, scene_ground_draw, r);
}

// Clears bits 4 to 18 of the material's word and puts the caller's bits there: 0xFFFFFFFF with a =
// 0x00030010 gives 0xFFFB001F. Bits of a outside that field would be ORed over the material's own.
u32 scene_model_word_a(u32 word0, u32 a) { return (word0 & ~(0x7FFFu << 4)) | a; }

// Word 1's low bits are the material's two vertex-format bytes: ORed into
// B they would land in the texture-slot and format fields (bytes 4 and 5
// of 10 would name format 11 and texture slot 0xA0A), so only byte 4 goes
// in, as the format.
u32 scene_model_word_b(u32 word1, u32 b) { return ((word1 & 0xFFu) << 11) | b | 0x04240000u; }

u32 scene_model_emit(const Mat34& placement, DrawListLayer* layer, u8 order, const ModelAsset* model, Vec4 colour,
                     u32 a, u32 b) {
  const u32 room = gfx_model_part_meshes(model, 0);
  if (model == nullptr || room == 0) return 0;
  // The node records are scratch: whatever happens below, the cursor goes
  // back where it stood.
  UpwardScope keep;
  auto* nodes = static_cast<ModelDrawRecord*>(mem_up_try(&g_arena, sizeof(ModelDrawRecord) * room, 16));
  if (nodes == nullptr) {
    ++g_scene_draw_counts.refused;
    return 0;
  }
  u32 pose_count = 0;
  const Mat34* poses = gfx_model_poses(model, &pose_count);
  const u32 n = gfx_model_emit_nodes(model, 0, nodes, placement, poses, 0);
  // One radius serves all nodes: the model's own sphere radius times the largest scale of the
  // placement. Each node's sphere is then centred on that node's translation.
  const f32 radius = model->sphere.w * math_mat34_max_scale(placement);
  u32 queued = 0;
  for (u32 i = 0; i < n; ++i) {
    const ModelDrawRecord& node = nodes[i];
    auto* r = scene_take_record<SceneModelRecord>();
    // A full arena ends the loop, but the nodes queued so far stay queued and are what the return
    // value counts. A refused command below only loses its own node.
    if (r == nullptr) break;
    // What the callback needs is copied out of the scratch node, because the scratch memory is
    // given back when this function returns.
    r->world = node.world;
    r->colour = colour;
    r->mesh = reinterpret_cast<const BatchMesh*>(node.geometry);
    // Other passes: the material's byte 5 as their vertex format,
    // permutation 0 for the depth passes, none for the shadow pass.
    const u8 depth_format = static_cast<u8>((node.word1 >> 8) & 0xFF);
    if (scene_push_draw_cmd(layer, scene_origin(node.world, radius), order, scene_model_word_a(node.word0, a),
                            scene_model_word_b(node.word1, b), depth_format, 0, kSceneCmdNoPass, scene_model_draw, r,
                            kSceneUnbounded) != nullptr) {
      ++queued;
    }
  }
  return queued;
}

SceneDrawCommand* scene_band_emit(const Mat34& matrix, DrawListLayer* layer, u8 order, Vec4 colour,
                                  const SceneBandDef& def) {
  auto* r = scene_take_record<SceneBandRecord>();
  if (r == nullptr) return nullptr;
  *r = SceneBandRecord{matrix,         colour,         kSceneBandStep,     kSceneBandStep,
                       def.longitude_low, def.longitude_high, def.latitude_low, def.latitude_high};
  // The band is built on a unit sphere, so the matrix's largest scale serves as its radius.
  return scene_push_draw_cmd(layer, scene_origin(matrix, math_mat34_max_scale(matrix)), order, kSceneBandA,
                             kSceneBandB, kSceneBandPermutationByte, 0, kSceneCmdNoPass, scene_band_draw, r,
                             kSceneUnbounded);
}

// ---- Callbacks -----------------------------------------------------------------------------------------

void scene_sky_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* r = static_cast<const SceneSkyRecord*>(user);
  if (r == nullptr || r->def == nullptr) return;
  const SceneSkyDef& def = *r->def;
  SceneGridCounts counts{};
  u32 vb = 0, ib = 0;
  const u32 rows = def.segments, n = def.rings;
  // The grid is built anew in the dynamic rings at each draw. A definition with zero rings is
  // turned away before the upload and counts as skipped.
  const bool made = n != 0 && scene_grid_upload(rows, n, &counts, &vb, &ib, [&](SkyVertex* v, u32 total) {
    rend_ring_vertices(v, rows, total, n, 0.0f, def.latitude_limit);
  });
  if (!made || !scene_send_wvp(r->matrix)) {
    ++g_scene_draw_counts.skipped;
    return;
  }
  f32 k[15];
  env_scatter_constants(r->colours, r->value, k);
  f32 light[16];
  // Only the first ten words go to the light constants through words below; the fifteen derived
  // values pass through this reordering first.
  scene_light_record(k, r->colours, light);
  scene_ps(2, Vec4{1.0f, 1.0f, 1.0f, 1.0f});
  u32 words[10];
  // Copies the bits unchanged, because the parameters mix floats with an integer; a conversion by
  // value would alter them.
  std::memcpy(words, &r->colours, sizeof(words));
  // The transpose takes the light's direction from the world into the shell's turned frame, so the
  // lit side stays put while the shell spins.
  env_light_constants(words, light, r->vector, scene_transpose(r->matrix));
  scene_grid_draw(counts, vb, ib);
  ++g_scene_draw_counts.sky_shells;
}

void scene_cloud_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* r = static_cast<const SceneCloudRecord*>(user);
  // The tests run left to right, so the constants are sent only when there is a definition and a
  // mesh to draw.
  if (r == nullptr || r->def == nullptr || r->mesh == nullptr || !scene_send_wvp(r->matrix)) {
    ++g_scene_draw_counts.skipped;
    return;
  }
  const SceneCloudDef& d = *r->def;
  EnvFlowRecord flow{};
  std::memcpy(flow.values, d.tint, sizeof(flow.values));
  flow.size_u = d.size_u;
  flow.size_v = d.size_v;
  flow.a = d.scroll_a;
  flow.b = d.scroll_b;
  flow.time = r->time;
  flow.intensity = r->intensity;
  env_flow_constants(flow);
  // Stage 0 the material's texture (white without one: a draw never
  // samples an empty stage), stages 1 and 2 the cloud textures.
  gfx_bind_texture_stage(r->texture != nullptr ? r->texture : &g_builtin_white_entry, 0);
  for (u32 s = 0; s < 2; ++s) {
    if (r->textures[s] != nullptr) gfx_bind_texture_stage(r->textures[s], 1 + s);
  }
  const EnvRing ring{static_cast<f32>(d.copies), 0.0f, 0.0f, d.z0, static_cast<f32>(d.length)};
  // A result of zero means that nothing was drawn, so it goes under skipped and the cloud count
  // covers real draws only.
  if (env_ring_draw(r->mesh, r->mesh, ring) == 0) {
    ++g_scene_draw_counts.skipped;
    return;
  }
  ++g_scene_draw_counts.clouds;
}

void scene_ground_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* r = static_cast<const SceneGroundRecord*>(user);
  const RenderCamera* camera = gfx_camera_current();
  if (r == nullptr || r->def == nullptr || r->mesh == nullptr || camera == nullptr || !scene_send_wvp(r->matrix)) {
    ++g_scene_draw_counts.skipped;
    return;
  }
  const SceneGroundDef& d = *r->def;
  // The element the lit constants read: the start value, the thirteen
  // words, the cosine of the latitude limit and the light's axis (up).
  f32 element[18] = {};
  element[0] = r->start;
  // The thirteen words are copied as raw bits into slots 1 to 13 and again into e below, so any
  // integers among them survive without passing through a float conversion.
  std::memcpy(&element[1], r->words, sizeof(r->words));
  element[14] = r->cos_limit;
  element[16] = 1.0f;
  u32 e[18];
  std::memcpy(e, element, sizeof(e));
  // The definition is read as a run of 32-bit words, so the order and size of SceneGroundDef's
  // fields are part of what the constants mean: moving a field changes the lighting.
  env_lit_constants(e, reinterpret_cast<const u32*>(&d), r->matrix);
  // Its colour map: the ground's texture, or white (a draw never samples an
  // empty stage).
  gfx_bind_texture_stage(r->texture != nullptr ? r->texture : &g_builtin_white_entry, 0);
  const EnvGround g{d.shell[0], d.shell[1], r->offset[0], r->offset[1], d.shell[4], d.shell[5]};
  // The tiles lie on the plane y = 0 of their frame: the turn without the
  // quarter turn (whose z is that y).
  const Mat34 plane = math_mat34_rotate_x_keep(r->matrix, 1.0f, 0.0f);
  if (env_ground_tiles_draw(r->mesh, r->mesh, g, plane, *camera) == 0) {
    ++g_scene_draw_counts.skipped;
    return;
  }
  ++g_scene_draw_counts.grounds;
}

void scene_model_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32 b, void* user) {
  const auto* r = static_cast<const SceneModelRecord*>(user);
  if (r == nullptr || r->mesh == nullptr) {
    ++g_scene_draw_counts.skipped;
    return;
  }
  const BatchMesh& mesh = *r->mesh;
  // Offset first, then scale on the three axis columns only, so a vertex v lands at world x
  // (offset + scale x v): offset 2, scale 0.5 and v = 4 give 4. Scaling the w column too would
  // stretch the world position.
  Mat34 m = math_mat34_translate_local(r->world, Vec4{mesh.offset[0], mesh.offset[1], mesh.offset[2], 0.0f});
  for (u32 row = 0; row < 3; ++row) {
    m.r[row].x *= mesh.scale[0];
    m.r[row].y *= mesh.scale[1];
    m.r[row].z *= mesh.scale[2];
  }
  if (!scene_send_wvp(m)) {
    ++g_scene_draw_counts.skipped;
    return;
  }
  // The callback serves more than one pass, so the choice follows the word B it is handed.
  // Permutation 0 does not declare the colour constant and gets the plain ones instead.
  if (scene_word_permutation(b) == kScenePermModel) {
    scene_ps(2, r->colour);
  } else {
    scene_plain_constants();
  }
  if (!gfx_bind_vertex_streams(r->mesh, scene_word_format(b))) {
    ++g_scene_draw_counts.skipped;
    return;
  }
  const auto type = static_cast<D3DPRIMITIVETYPE>(mesh.primitive_type);
  // Flag bit 0 marks an indexed mesh. Without it the primitive count is derived from the current
  // vertex count word and the primitive type.
  if ((mesh.flags & 1u) != 0) {
    env_draw_indexed(gfx_geometry_indices(r->mesh), mesh.primitive_type, mesh.primitive_count);
  } else {
    gfx_draw_primitive(type, 0, rend_primitive_count(mesh.primitive_type, g_gfx_vertex_count_word));
  }
  ++g_scene_draw_counts.model_nodes;
}

void scene_band_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32 b, void* user) {
  const auto* r = static_cast<const SceneBandRecord*>(user);
  if (r == nullptr) return;
  // Longitudes give the n + 1 vertices of a row, latitudes the rows.
  const u32 n = scene_band_columns(r->longitude_low, r->longitude_high, r->longitude_step);
  // These are vertex rows, so the band has one strip fewer than this count.
  const u32 rows = scene_band_columns(r->latitude_low, r->latitude_high, r->latitude_step);
  SceneGridCounts counts{};
  u32 vb = 0, ib = 0;
  const bool made = scene_grid_upload(rows, n, &counts, &vb, &ib, [&](SkyVertex* v, u32 total) {
    rend_sphere_band_vertices(v, rows, total, n, r->latitude_low, r->latitude_high, r->longitude_low,
                              r->longitude_high);
  });
  if (!made || !scene_send_wvp(r->matrix)) {
    ++g_scene_draw_counts.skipped;
    return;
  }
  if (scene_word_permutation(b) == kScenePermBand) {
    scene_ps(2, r->colour);
    // The band's world matrix goes to c25-c27, beside the combined matrix that scene_send_wvp put
    // in c0-c3.
    for (u32 row = 0; row < 3; ++row) gfx_set_vs_constant(25 + row, r->matrix.r[row]);
    // The renderer's sun and fog (our contents): light set 0's first
    // colour as the fog colour, the pass's fog range as scale and bias.
    const RenderFrameRecord* frame = rend_get_frame_record();
    const Vec4 sun = frame != nullptr ? frame->light_sets[0].colours_a[0] : Vec4{};
    scene_ps(15, Vec4{sun.x, sun.y, sun.z, 1.0f});
    const PassState* pass = gfx_current_pass();
    const f32 range = pass != nullptr ? pass->fog_end - pass->fog_start : 0.0f;
    // Depth x scale + bias is 0 at the fog's start and 1 at its end: from 100 to 500 the scale is
    // 0.0025 and the bias -0.25, so 300 gives 0.5. A missing pass or a range below 2^-16 gives
    // zero for both and avoids the division.
    const f32 scale = std::fabs(range) >= 1.5258789e-05f ? 1.0f / range : 0.0f;
    scene_ps(16, Vec4{scale, pass != nullptr ? -pass->fog_start * scale : 0.0f, 0.0f, 0.0f});
  } else {
    scene_plain_constants();
  }
  scene_grid_draw(counts, vb, ib);
  ++g_scene_draw_counts.bands;
}

// ---- Shader permutations --------------------------------------------------------------------------------

namespace {

// Fills the empty declaration slots of the listed permutations for each
// material's format byte.
u32 scene_prepare(const ModelAsset* model, const u32* perms, const u32* bytes, u32 count) {
  const ShaderFamily* family = gfx_family(kSceneProShadeSlot);
  if (model == nullptr || family == nullptr || model->material_count == 0) return 0;
  const ArenaRef<u8>* materials = model->materials.get(model->material_count);
  if (materials == nullptr) return 0;
  u32 filled = 0;
  for (u32 m = 0; m < model->material_count; ++m) {
    const u8* record = materials[m].none() ? nullptr : materials[m].get(kModelMaterialBytes);
    if (record == nullptr) continue;
    // perms[i] and bytes[i] go together: the permutation and the offset in the material record of
    // the format it is drawn with.
    for (u32 i = 0; i < count; ++i) {
      const u32 format = record[bytes[i]];
      // Both values index arrays, and the format comes from asset data, so each is checked against
      // its table first.
      if (perms[i] >= family->permutation_count || format >= kVertexFormatIds) continue;
      IDirect3DVertexDeclaration9** array = gfx_perm_slot_array(format, family);
      // A slot already filled is left alone, which makes repeated calls harmless: a second one for
      // the same model fills nothing and adds nothing to the count.
      if (array == nullptr || array[perms[i]] != nullptr) continue;
      array[perms[i]] = g_vertex_formats.formats[format].declaration;
      if (array[perms[i]] != nullptr) ++filled;
    }
  }
  return filled;
}

}  // namespace

u32 scene_prepare_perms_model(const ModelAsset* model) {
  constexpr u32 perms[2] = {kScenePermModel, 0};
  // Byte 4 is the format scene_model_word_b puts into the colour draw's word, byte 5 the one
  // scene_model_emit hands to the depth passes with permutation 0. The pairs here must match those
  // two places.
  constexpr u32 bytes[2] = {4, 5};
  return scene_prepare(model, perms, bytes, 2);
}

u32 scene_prepare_perms_cloud(const ModelAsset* model) {
  constexpr u32 perms[1] = {kScenePermCloud};
  constexpr u32 bytes[1] = {4};
  return scene_prepare(model, perms, bytes, 1);
}

u32 scene_prepare_perms_ground(const ModelAsset* model) {
  constexpr u32 perms[1] = {kScenePermGround};
  constexpr u32 bytes[1] = {4};
  return scene_prepare(model, perms, bytes, 1);
}

// ---- Type 96's sky shell -----------------------------------------------------------------------------

void scene96_sky_register() {
  // Cleared before the copy, so whatever the ground's shell values do not cover is zero when the
  // record goes to the sky constants.
  std::memset(g_scene96_sky_record, 0, sizeof(g_scene96_sky_record));
  std::memcpy(g_scene96_sky_record, kSceneGround.shell, sizeof(kSceneGround.shell));
  env_sky_constants(g_scene96_sky_record);
}

void scene96_sky_shell_draw(f32 brightness) {
  // A start angle of 0 with the shared scene clock makes the turn a function of the clock alone,
  // so no state is kept between frames.
  const SceneTurnState turn{0.0f, g_scene_clock};
  scene_sky_emit(math_mat34_identity(), turn, rend_layer(kSceneShellListLayer), kSceneSkyLayer, &kSceneSkyShell,
                 kSceneSkyShell.set_a, brightness, kScene96LightDirection);
}

void scene_draw_line_append(u32 type, char* out, u32 size) {
  if (type != 96 || size == 0) return;
  const size_t used = std::strlen(out);
  // Leaves when there is no room for one more character before the terminator. Otherwise snprintf
  // cuts the text to the space left and terminates it; out must already hold a terminated string.
  if (used + 1 >= size) return;
  const SceneDrawCounts& c = g_scene_draw_counts;
  std::snprintf(out + used, size - used,
                ", sky shells %" PRIu64 ", model nodes %" PRIu64 ", clouds %" PRIu64 ", grounds %" PRIu64
                ", bands %" PRIu64,
                c.sky_shells, c.model_nodes, c.clouds, c.grounds, c.bands);
}
