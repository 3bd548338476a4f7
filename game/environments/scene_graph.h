#pragma once
// The scene graph of a background scene (type 91): a node hierarchy with a
// rest pose, a clip whose curves drive packed channel records, a camera,
// model instances grouped into draw batches, six kinds of lights, beams,
// node-attached quads and the scene's particle runs, all shown through the
// scene file's frame images, which say per animation frame what is visible
// and on. The graph follows the scene clock in either direction of time.
//
// Everything read from level data is checked when the graph is built:
// a clip whose channel records do not fit is dropped (the rest pose
// stays), a node table whose parents do not precede their children leaves
// no instances, an unknown light kind is skipped; each is counted as a
// refusal, never a crash. Per-frame records and scratch come from the
// arena's cursors, never from a heap. Main thread only.
#include <cstddef>

#include "engine/core/math/curves.h"
#include "engine/core/math/random.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/fx_kinds.h"
#include "engine/gfx/model.h"
#include "game/environments/atmosphere.h"
#include "game/environments/camera_tracks.h"
#include "game/environments/scene_files.h"

// ---- Channel records -----------------------------------------------------------------------------

// The twelve scalar channels in code order, then the four vectors.
constexpr u32 kSceneChannels = 12;
constexpr u32 kSceneVectors = 4;
constexpr u32 kChanScaleX = 0, kChanRotateX = 3, kChanTranslateX = 6, kChanShearXY = 9;
constexpr u8 kChannelFlagPath = 1u << 0;       // a motion-path binding follows the curve indices
constexpr u8 kChannelFlagNoOrient = 1u << 1;   // the path's orientation is not applied

// The fixed head of a record; the curve indices follow at +8.
struct SceneChannelRecord {
  u32 codes;  // bits 0-23 twelve 2-bit channel codes, 24-31 four 2-bit vector codes
  u8 flags;
  u8 rotation_order;
  u16 node;
};
static_assert(sizeof(SceneChannelRecord) == 8);

inline u32 scene_channel_code(u32 codes, u32 channel) { return (codes >> (2 * channel)) & 3u; }
inline u32 scene_vector_code(u32 codes, u32 vector) { return (codes >> (24 + 2 * vector)) & 3u; }

// Where a record's parts lie: n curve indices (codes 2 and 3), the path
// binding, m inline floats (low code bit: codes 1 and 3; a code-3 channel
// keeps its float slot unread), k stored vectors (low code bit).
struct SceneChannelLayout {
  u32 curves;
  u32 floats;
  u32 vectors;
  u32 floats_at;   // from the record's start
  u32 vectors_at;
  u32 bytes;
};
SceneChannelLayout scene_channel_layout(u32 codes, u8 flags);

// The values one record decodes to.
struct SceneChannelValues {
  f32 scalar[kSceneChannels];
  Vec4 vector[kSceneVectors];
  f32 path_value;  // the bound curve's value (flag bit 0)
};
// Decodes a checked record against the clip's evaluated curve values.
void scene_channel_decode(const u8* record, const f32* curves, SceneChannelValues* out);
// The local matrix of decoded values (rotation order 0).
Mat34 scene_channel_local(const SceneChannelValues& v);

// ---- Resources the graph is built from -----------------------------------------------------------

// The node table: n nodes, 1-based parents (0 a root), rest-pose locals.
struct SceneNodeTable {
  u32 count;
  const u16* parents;
  const Mat34* rest;
};

// A motion path: the curve whose value runs along it (0 start, 1 end) and
// the stored B-spline track.
struct SceneMotionPath {
  u32 curve;
  SplineTrack track;
};

// The clip: a checked curve clip, its channel-record block and the paths.
struct SceneClipSource {
  const void* curves;       // engine/anim/curves.h layout
  u32 curve_bytes;
  const u8* records;
  u32 record_bytes;
  u32 record_count;
  const SceneMotionPath* paths;
  u32 path_count;
  f32 length;               // seconds
};

// A type-86 link: one model shown at a set of nodes.
struct SceneModelLink {
  u64 key;
  const ModelAsset* model;
  i8 variant;          // -1 every draw record, -2 one slot per instance at random, else that slot
  u8 element_type;     // 53-168: the particle-handler kind 0 (lit runs); otherwise kind 2
  u16 instance_count;
  const u16* nodes;    // one node per instance
};

// Light record (type 31) as the scene stores it (48 bytes).
struct SceneLightSource {
  u8 kind;             // 0 ambient, 1 directional, 2 point, 3 sphere, 4 spot, 5 plain
  u8 flags;            // bit 1 active, bit 2 colour used, bit 3 direction used
  u8 flags2;
  u8 type_byte;
  u16 index;
  u16 node;            // 0xffff: not node-attached
  f32 colour[3];
  f32 intensity;
  f32 radius;          // kind 3; kind 2's range
  f32 cone[3];         // kind 4
  f32 unused[2];
};
static_assert(sizeof(SceneLightSource) == 48);
constexpr u8 kSceneLightActive = 1u << 1;
constexpr u8 kSceneLightColour = 1u << 2;
constexpr u8 kSceneLightDirection = 1u << 3;
constexpr u32 kSceneLightKinds = 6;

// Beam record (types 67 and 69, 32 bytes stored).
struct SceneBeamSource {
  u8 colour[4];        // packed RGBA
  u8 colour2[4];       // type 69: the second colour
  f32 width;
  f32 width2;          // type 69
  f32 intensity;
  u16 node;            // 0xffff: world space
  u8 flags;
  u8 blended;          // set for type 69
  f32 length;
  u32 unused;
};
static_assert(sizeof(SceneBeamSource) == 32);

// Quad record (type 65, 8 bytes stored): the node, flags and a byte.
struct SceneQuadSource {
  u16 node;
  u8 flags;
  u8 parameter;
  u32 unused;
};
static_assert(sizeof(SceneQuadSource) == 8);

// A particle element as the scene stores it: the type and the node it
// sits at; its parameters stay the handler's.
struct SceneElementSource {
  u32 type;
  u16 node;
  u16 unused;
  const void* parameters;
};

// One entry of the scene description's light list (28 bytes).
struct SceneListLight {
  u32 type;
  f32 colour[3];
  f32 angle;
  f32 near_range;
  f32 far_range;
};
static_assert(sizeof(SceneListLight) == 28);

// The scene description: its key word, light list, camera-track key and
// mask scale.
struct SceneDescription {
  u32 key_word;
  const SceneListLight* lights;
  u32 light_count;
  u64 track_key;      // 0: no track
  f32 mask_scale;     // the screen-effect mask's cells × 256; 0 none
  const FollowerDef* follower;  // the light list's followers; null: the environment's
};

// Everything create reads, resolved by the caller (level data or tests).
struct SceneGraphSource {
  SceneNodeTable nodes;
  const SceneClipSource* clip;      // null: rest pose
  i32 camera_node;                  // -1: no camera item
  i32 camera_target;                // -1: none
  const u8* node_attributes;        // per node, bit 0 the camera target's mark; may be null
  const SceneModelLink* links;
  u32 link_count;
  const SceneLightSource* lights;
  u32 light_count;
  const SceneBeamSource* beams;
  u32 beam_count;
  const SceneQuadSource* quads;
  u32 quad_count;
  const SceneElementSource* elements;
  u32 element_count;
  const u32* colours;               // the scene's two packed colours for the handlers
  const u8* scene_file;             // null: the archive's file of the name
  u32 scene_file_bytes;
};

// ---- The graph -------------------------------------------------------------------------------

constexpr f64 kSceneNoTime = -1e30;
constexpr f32 kSceneJump = 0.03666667f;
constexpr f32 kSceneFrameStep = 1.0f / 60.0f;
constexpr u32 kSceneLightSourceFirst = 6;  // the lit batch's first scene source
constexpr u32 kSceneLightSourceLast = 23;

struct SceneCamera {
  i32 node;        // -1 none; 0xffff in the previous copy: not valid
  i32 target;
  Mat34 matrix;
  Vec4 vector;
};

struct SceneBatch {
  u8 flags;
  i8 slot;            // -1 from slot 30
  u16 instance_count;
  u8 kind;            // 0 lit runs, 2 item runs
  u32 first_instance;
  ModelDrawRecord record;
};

struct SceneLight {
  SceneLightSource source;
  Mat34 matrix;       // its node's, turned by its angle
  f32 angle;
};

struct SceneBeam {
  f32 colour[4];
  u32 colour_word;
  f32 width;
  f32 intensity;
  u16 node;
  u8 flags;
  Mat34 matrix;
};

struct SceneQuad {
  u16 node;
  u8 flags;
  u8 parameter;
  Mat34 matrix;
};

// The frame-image regions, in this order: instance bytes; particle-run
// bits (fx_kinds_link's run order); light bytes; the flag byte; the
// screen-effect mask; the camera-cut bits.
struct SceneImageLayout {
  u32 instances_at;
  u32 particles_at;
  u32 lights_at;
  u32 light_stride;
  u32 flag_at;
  u32 mask_at;
  u32 mask_bytes;
  u32 mask_columns;
  u32 mask_rows;
  u32 cuts_at;
  u32 cut_bytes;
  u32 bytes;  // W
};
// The layout the counts give; the scene-file baker calls the same.
SceneImageLayout scene_image_layout(u32 instances, u32 particle_bits, u32 lights, f32 mask_scale, u32 cut_count);

struct SceneGraphCounts {
  u32 refusals;        // level data the checks refused
  u32 orders;          // records with a rotation order other than 0 (read as 0)
  u32 lights_added;    // point lights the draws added
  u32 lights_offered;  // point lights the draws offered
  u32 sources_dropped; // list lights past the lit batch's last source
  u64 updates;
  u64 camera_only;
  u64 jumps;
  u64 instances_drawn;
  u64 batches_drawn;
  u64 intensity_sets;  // draws that gave light sets 0 and 2 the first follower's value
};

struct SceneGraph {
  f64 time;            // the last update
  f64 time_before;     // the update before it (kSceneNoTime: none)
  f64 time_previous;   // of the previous-frame matrices
  f32 clip_length;
  u64 scene_key;
  const SceneDescription* description;
  SceneNodeTable nodes;
  const SceneClipSource* clip;
  void* curve_state;
  f32* curve_values;
  u32 curve_value_count;
  u64* animated;       // node set, one bit a node
  u32 set_words;
  Mat34* local;
  Mat34* world;        // current
  Mat34* world_previous;
  ValueFollower* followers;
  SceneCamera camera;
  SceneCamera camera_previous;
  CameraTrackState track;
  u8 has_track;
  SceneBatch* batches;
  u32 batch_count;
  u16* instance_nodes;
  u32 instance_count;
  ParticleRunSet particles;
  u32* particle_instances;
  u16* element_nodes;
  SceneParticleElement* elements;
  u32 element_count;
  SceneLight* lights[kSceneLightKinds];
  u16 light_count[kSceneLightKinds];
  SceneBeam* beams;
  u16 beam_count;
  SceneQuad* quads;
  u16 quad_count;
  SceneImageLayout layout;
  SceneFrames frames;
  Vec4 ambient;
  Vec4 sun_direction;
  Vec4 sun_colour;
  u8 has_sun;
  SceneGraphCounts counts;
};

// Builds the graph in the arena's upward cursor (scratch from the
// downward one, given back). False only when the arena refused the
// graph's own arrays (counted as a refusal; the graph then draws nothing).
bool scene_graph_create(SceneGraph* graph, const SceneDescription* description, const SceneGraphSource& source,
                        u64 scene_key, u32 cut_count, const char* name);
// Checks the node table and the clip against it; false when the clip (or
// the table) must be dropped. Exposed for the tests.
bool scene_graph_check_nodes(const SceneNodeTable& nodes);
bool scene_graph_check_clip(const SceneClipSource& clip, u32 node_count);
// The animated set: written nodes and every node under one.
void scene_graph_mark_animated(const SceneNodeTable& nodes, const SceneClipSource& clip, u64* set, u32 words);
inline bool scene_node_set_has(const u64* set, u32 i) { return ((set[i / 64] >> (63 - i % 64)) & 1u) != 0; }
inline void scene_node_set_add(u64* set, u32 i) { set[i / 64] |= u64{1} << (63 - i % 64); }

void scene_graph_update(SceneGraph* graph, f32 blend, bool force, bool snap, f64 t);
void scene_graph_reset(SceneGraph* graph, bool force, bool snap, f64 t);
// The node's model matrix (and the camera's) at another time, in scratch;
// the graph is untouched. False for a node out of range.
bool scene_graph_sample_node(const SceneGraph* graph, u32 node, Mat34* out, Mat34* camera_out, f64 t);
// The camera matrix; given to the renderer's scene camera when song play
// asks for it.
void scene_graph_camera(SceneGraph* graph, bool snap);
void scene_graph_draw(SceneGraph* graph, f32 brightness);
void scene_graph_release(SceneGraph* graph);

// The steps' helpers.
void scene_graph_eval_channels(SceneGraph* graph, const f32* curves, Mat34* local);
void scene_graph_build_lights(SceneGraph* graph, const SceneLightSource* lights, u32 count);
void scene_graph_update_lights(SceneGraph* graph);
void scene_graph_apply_lights(SceneGraph* graph);
Mat34 scene_graph_camera_matrix(const SceneGraph* graph, const Mat34* world);
void scene_graph_draw_beams(SceneGraph* graph, f32 factor);
void scene_graph_draw_quads(SceneGraph* graph);
// Offers one light to the renderer's point-light submissions: dropped
// outside the view planes; scaled by k = clamp(100 L / max(d, 1/1024) - 3,
// 0, 1); added (type 3) above the threshold while the list has room.
bool scene_graph_push_point_light(Vec4 colour, f32 intensity, Vec4 position, f32 radius);
// The pass mask of an image byte (0: not drawn).
u8 scene_instance_pass_mask(u8 image_byte);
// The variant stream of a link: three LCG steps from the seed plus the
// fixed offsets.
RandState scene_variant_stream(u32 seed);

// The point-light list's constants (set once by type 91's set-up).
struct ScenePointLightList {
  f32 scale;       // 100
  f32 bias;        // -3
  f32 luma_factor; // 1
  f32 threshold;   // 1/256
  u16 type;        // 3
};
extern ScenePointLightList g_scene_point_lights;

// The line's fields of type 91's graph.
struct SceneGraphRunCounts {
  u32 nodes;
  u32 instances;
  u32 batches;
  u64 lights_added;
  u32 beams;
  u32 quads;
  u32 particle_runs;
  u32 refusals;
  u32 graphs;  // graphs built
  u64 intensity_sets;  // draws that set light sets 0 and 2's intensity from the first follower
};
extern SceneGraphRunCounts g_scene_graph_counts;
// ", graph nodes N, graph instances I, batches B, lights added L, beams E,
// quads Q, particle runs P, graph refusals R, follower intensities F"
// appended.
void scene_graph_line_append(char* out, u32 size);
