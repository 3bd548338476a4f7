#pragma once
// The opening credits' scene: the rig that flies over the play field and
// breaks apart after 11 s, its rotation kicks, the three point lights, the
// timed effect groups (bursts at fixed points and objects that fly and
// burst at the end of their flight), the camera shakes and the pad rumble.
//
// Everything is a function of the elapsed opening time s and is evaluated
// from the current time in either direction: a group entry fires when s
// crosses its time forwards, and a live effect takes its two times from
// the current and the previous s, so running back plays it in reverse.
// The group pools are fixed (one slot an entry); a full pool skips the
// effect.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/pools.h"
#include "game/common/key_lists.h"
#include "game/common/rumble_follow.h"
#include "game/environments/camera_tracks.h"

struct CompositeEffectDef;
struct ModelAsset;

// ---- Constant records ----------------------------------------------------------------------------

// Shakes: [0] and [1] kind 1 (spot and path entries), [2] kind 2 (once at
// 11 s); all move the pitch alone.
extern const CameraShakeDef kOpenShakes[3];
constexpr RumbleRecord kOpenRumbleRig = {0.35f, 5.0f};
constexpr RumbleRecord kOpenRumbleSpot = {0.6f, 0.2f};
constexpr RumbleRecord kOpenRumblePath = {0.4f, 0.2f};
constexpr f32 kOpenBreakTime = 11.0f;   // the rig breaks apart; the kind-2 shake and the long rumble
constexpr f32 kOpenPathBase = 12.0f;    // base time of the path groups

struct OpenSpotEntry {
  f32 position[3];
  f32 angles[3];  // yaw, pitch, roll (radians)
  f32 time;       // seconds after the group's base time
};
static_assert(sizeof(OpenSpotEntry) == 28);

struct OpenSpotGroupDesc {
  const OpenSpotEntry* entries;
  u32 count;
  i32 effect;      // the registered composite's library index (-1 none)
  u32 reserved;
  u64 effect_key;  // the type-24 effect item (0 none)
  u32 cue;         // cue row of the entries' sound
  u8 placement;    // 1: the entry's scale is split from its frame
  const CameraShakeDef* shake;
  RumbleRecord rumble;
  f32 base_time;
};

struct OpenPathEntry {
  f32 position[3];
  f32 angles[3];
  f32 speed;  // units per second
  f32 start;  // seconds after the base time 12 s
  f32 end;
};
static_assert(sizeof(OpenPathEntry) == 36);

struct OpenPathGroupDesc {
  const OpenPathEntry* entries;
  u32 count;
  i32 effect;
  u32 reserved;
  u64 object_key;  // the flying object's model and effect item
  f32 spin_min, spin_max;  // radians per second
  const CameraShakeDef* shake;
  RumbleRecord rumble;
};

constexpr u32 kOpenSpotGroups = 4;
constexpr u32 kOpenPathGroups = 2;
constexpr u32 kOpenSpotEntriesMax = 8;
constexpr u32 kOpenPathEntriesMax = 23;
extern const OpenSpotGroupDesc kOpenSpotGroupDescs[kOpenSpotGroups];
extern const OpenPathGroupDesc kOpenPathGroupDescs[kOpenPathGroups];
// Events of the shake and rumble lists: one at 11 s, one per spot entry,
// one per path entry.
constexpr u32 kOpenListEvents = 1 + 5 + 3 + 8 + 4 + 23 + 18;

// ---- Runtime records -----------------------------------------------------------------------------

struct OpenSpotEntryState {
  Mat34 first;   // the two transforms it was last spawned with
  Mat34 second;
  u32 handle;
};

struct OpenSpotGroup {
  u32 seed_word;  // drawn at set-up; seeds the pool
  u32 state;      // seed_word x 1664525 + 1013904223
  const OpenSpotGroupDesc* desc;
  OpenSpotEntryState entries[kOpenSpotEntriesMax];
  EffectPool pool;
};

struct OpenPathGroup {
  u32 seed_word;
  u32 state;
  const OpenPathGroupDesc* desc;
  u32 handles[kOpenPathEntriesMax];
  const ModelAsset* model;
  f32 time;  // the group time T = s - 12 (-1e30 after a restart)
  EffectPool pool;
};

// A rotation kick of the rig: nothing before 11 + start, then the rotation
// about its axis by 5 e e^(-30 e), e the time since.
struct OpenRotationProvider {
  Modifier base;
  f32 start;
  Vec4 axis;
};

// A seeded wobble of the rig: an oscillation of its own rate, phase and
// amount about one axis (turning) or along it (shifting).
struct OpenWobble {
  Modifier base;
  Vec4 axis;
  f32 rate, phase, amount;
};

// What the rig's placement reads of the play field: the forward extent f
// and height h, the view half-extent A and the player's view centre B.
struct OpenFieldView {
  f32 forward;
  f32 height;
  Vec4 half_extent;
  Vec4 centre;
};

struct OpeningScene {
  f32 zoom;
  const ModelAsset* rig_model;  // null: not in the content; nothing drawn
  const void* rig_shape;  // collision shape (null: shots never hit)
  u32 rig_item;           // the rig model's item
  CameraTrack track;
  OpenWobble wobbles[6];  // 3 turning, 3 shifting
  OpenRotationProvider providers[8];
  ModifierStack modifiers;
  OpenSpotGroup spots[kOpenSpotGroups];
  OpenPathGroup paths[kOpenPathGroups];
  CameraShakeEvent shake_events[kOpenListEvents];
  CameraShakeList shakes;
  RumbleEvent rumble_events[kOpenListEvents];
  RumbleList rumble;
  Mat34 rig_pose;  // the rig pose cache
  f32 rig_pose_time;
  u8 rig_pose_valid;
  u8 rig_previous_valid;
  Mat34 rig_previous;
  Vec4 captured_point;
  Vec4 ship_point;
  Vec4 ship_heading;
  Mat34 captured_view;
  u32 pools_ready;  // the pools were carved (once per process)
  Mat34 ship_world;  // the ship's draw transform of the trails' frame
  u8 ship_world_valid;
};

// ---- Set-up and lists ----------------------------------------------------------------------------

// The rotation provider of spot-group-2 entry `e`: start = its time, axis
// (0, -p.z, p.y) normalised ((1, 0, 0) x p).
void credits_rotation_provider_init(OpenRotationProvider* provider, const OpenSpotEntry& e);
// The shake list: {kind-2 shake, 11}, {shake 0, entry time + base} per spot
// entry, {shake 1, end + 12} per path entry; sorted.
void credits_open_list_a(OpeningScene* scene);
// The rumble list: {11, {0.35, 5}}, the spot and path entries' records at
// the same times; sorted, with the largest duration.
void credits_open_list_b(OpeningScene* scene);
// The groups' runtime records from their descriptors: random states from
// `seed_words`, pools carved once (one slot an entry) and emptied.
void credits_spot_group_init(OpenSpotGroup* group, const OpenSpotGroupDesc* desc, u32 seed_word);
void credits_path_group_init(OpenPathGroup* group, const OpenPathGroupDesc* desc, u32 seed_word);
// The whole scene for a new opening: zoom 80, the track of `track_key`
// (a missing track gives the default one), modifiers, groups and lists.
// `random_words` gives the fresh words (12: six wobbles, six groups).
void credits_open_scene_setup(OpeningScene* scene, u64 track_key, const u32* random_words);
// Pools emptied, path times -1e30, list cursors and the rig's
// previous-transform byte cleared.
void credits_open_scene_restart(OpeningScene* scene);

// The seed of entry i of a group whose state is `state`: a copy advanced
// i + 1 times.
u32 credits_group_entry_seed(u32 state, u32 i);

// ---- Rig --------------------------------------------------------------------------------------

// Rows (0, 0, -1), (0, 1, 0), (1, 0, 0); translation ((2r - 1) A.x + B.x,
// B.y, 0), r = (zoom + 4 + h) / (f + 4 + h).
Mat34 credits_rig_base(f32 zoom, const OpenFieldView& field);
// The modifier stack at t composed onto `base`.
Mat34 credits_modifiers_apply(const OpeningScene& scene, const Mat34& base, f32 t);
// The rig at t: base, modifiers, rows x 2, and after 11 s the drift
// 0.5 (t - 11)^2 (-10, -12, 0).
Mat34 credits_rig_transform(const OpeningScene& scene, const OpenFieldView& field, f32 t);
// Part mask of the rig's first pass: part 0 alone until 11 s, then bits
// 1-7 join 0.01, 0.2, 0.4, 0.7, 0.9, 1.2 and 1.4 s after it.
u32 credits_rig_part_mask(f32 s);
// The white band's level from 7 to 7.2 s (0 outside): min(1, 1 - (s -
// 7.05) x 6.6667).
f32 credits_open_band_level(f32 s);

// ---- Lights ----------------------------------------------------------------------------------

// The lights' factors at s: x = a (source 10's scale), y = b (source 11's
// colour level), z = c (source 12's scale; it blinks from 7 to 11 s).
Vec4 credits_open_light_levels(f32 s);

// ---- Motions ---------------------------------------------------------------------------------

// A critically damped motion of rate w from x0 at rest towards c after t
// seconds: on the line from c to x0 at the distance (d + w d t) e^(-w t);
// once that is at most 1/1024 it is c.
Vec4 credits_follow_step(Vec4 x0, Vec4 c, f32 w, f32 t);
// From x0 towards 0 at rate 1.
Vec4 credits_damped_follow(Vec4 x0, f32 t);

// ---- Path flights ----------------------------------------------------------------------------

// The flight of a path entry at group time t: the transform (the rotation
// of its base turned by its spin, the translation start + V (t - start))
// and its velocity V.
Mat34 credits_path_entry_transform(const OpenPathEntry& entry, const OpenPathGroupDesc& desc, u32 seed, f32 t,
                                   Vec4* velocity);

// ---- Group updates -------------------------------------------------------------------------------

// One opening step of every group from `old_s` to `new_s`. `view_inverse`
// places groups 0, 1 and 3 and the path bursts; the rig pose cache places
// group 2. Returns the number of effects spawned.
u32 credits_open_groups_update(OpeningScene* scene, f32 old_s, f32 new_s, const Mat34& view_inverse);
// The rewind's respawn: every spot entry again from its kept transforms
// and every path entry's burst, all with the window (100, 100).
void credits_spot_entry_respawn(OpenSpotGroup* group);
void credits_path_group_respawn(OpenPathGroup* group, const Mat34& view_inverse);
// The path objects in flight at the group's time (start <= T < end); the
// draw of one group is one model draw of these.
u32 credits_path_group_visible(const OpenPathGroup& group, Mat34* out, u32 capacity);

struct OpeningSceneStats {
  u32 spot_spawns;
  u32 path_bursts;
  u32 skipped;  // a full pool refused the effect
  u32 path_objects_drawn;
  u32 preset_skips;  // act-3 camera steps that skipped the level scene's burst
};
extern OpeningSceneStats g_open_scene_stats;

// ---- Draws (credits_opening_draw.cpp) ----------------------------------------------------------

// The three point lights at s: source 10 the key light's frame scaled by
// a, source 11 at level b, source 12 the blinker's frame scaled by c.
void credits_open_lights_set(f32 s);
// The rig's two passes at the view: the first the parts of the part mask,
// the second every part but the hull, with the previous frame's transform
// (the current one on the first frame after a restart); each part's mesh
// records go to the material batches (`batch_emit_mesh_parts`) at the
// model's stored poses with the pass's style bytes as its light bytes.
// Then the path particles at its nose and the white band from 7 to 7.2 s.
// Returns the passes queued (0 without the rig's model).
u32 credits_open_rig_draw(OpeningScene* scene, f32 s, const Mat34& view);
// One chain of four particle segments of the credits' layer table (set 0,
// entries 1-4, before the flash; set 1, entries 5-8, after it) at
// `transform`, time a, end limit b, seed key k advanced per segment; each
// packet goes to its entry's draw layer. Returns the packets submitted.
u32 credits_path_particles(u32 set, const Mat34& transform, f32 a, f32 b, u32 key);
// The objects in flight in one model draw, then the group's pool.
u32 credits_path_group_draw(OpenPathGroup* group);
// Every spot pool, then every path group; the pools age.
void credits_open_groups_draw(OpeningScene* scene);
// The inverse of the view times m: a camera-frame transform in the world.
Mat34 credits_view_times(const Mat34& view, const Mat34& m);
// The ship's transform: its heading's basis scaled, at the ship point.
Mat34 credits_open_ship_transform(const OpeningScene& scene, f32 ship_scale);
// A ramp rising over the first 0.5 s after `from` and falling over the
// last 0.5 s before `to`; 0 outside.
f32 credits_trail_ramp(f32 e, f32 from, f32 to);
// The trails at e seconds after act 3 began, and the ship's world
// transform for its draw: each stream a copy of its streak preset whose
// random colour keys are multiplied by `fade` (the scene's fade factor:
// 1, falling to 0 as the closing fade darkens), compiled and emitted.
// Returns the packets submitted.
u32 credits_open_trails(OpeningScene* scene, f32 e, const Mat34& view, f32 ship_scale, f32 fade = 1.0f);
// The trails' working copy i (0 the far stream, 1 the near one) as last
// recoloured.
struct EmitterDef;
const EmitterDef* credits_open_streak_copy(u32 i);
// Told of every packet the particle draw drew: counts the layer
// segments' and the trails' packets of this frame that reached the
// device.
struct EmitPacketNode;
void credits_open_packet_drawn(const EmitPacketNode* packet);

struct OpeningDrawStats {
  u32 rig_draws;        // frames the rig's two passes were queued
  u32 rig_parts_last;   // the last first-pass part mask
  u32 rig_records;      // mesh-part records both passes queued
  u32 particle_packets;
  u32 band_frames;
  u32 object_draws;     // path groups' model draws
  u32 objects;          // path objects in them
  u32 effects_live;     // live group instances summed over the draws
  u32 trail_packets;
  u32 particles_drawn;  // layer-segment packets the particle draw drew
  u32 trails_drawn;     // trail packets it drew
  u32 light_frames;
  u32 blink_frames;     // frames the blinker was on
};
extern OpeningDrawStats g_open_draw_stats;
