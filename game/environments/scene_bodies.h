#pragma once
// The seven level scene types (91, 96, 163, 131, 120, 115 and 132): their
// registration at link hook 1 through their type handlers' bind rows, and
// the bodies they share until each type's own environment is built. Every
// instance keeps a fade latch and a point shell of the built-in definition
// (the planet city's for type 96, the small planet's for the others), so
// every level's environment draws stars and fades; each also keeps the
// planet city's built-in point stream with its drifting trails.
#include <cstddef>

#include "engine/assets/handles.h"
#include "engine/core/types.h"
#include "game/environments/atmosphere.h"
#include "game/environments/billboard_scene96.h"
#include "game/environments/camera_tracks.h"
#include "game/environments/element_set.h"
#include "game/environments/point_streams.h"
#include "game/environments/scene91_demo_elements.h"
#include "game/environments/scene91_env.h"
#include "game/environments/scene_files.h"
#include "game/environments/scene_types.h"
#include "game/environments/sky_sprites.h"
#include "game/environments/star_shells.h"

struct TypeHandler;
struct SceneSky;
struct SceneGrid;
struct Scene91Graph;

constexpr u32 kSceneTypeIds[kSceneTypes] = {91, 96, 163, 131, 120, 115, 132};

// The fixed camera tracks of types 96 and 163.
constexpr u64 kScene96TrackKey = 0x6aa725c130084f52ull;
constexpr u64 kScene163TrackKey = 0x6aa725c130084f53ull;

// The bind functions the game's bind rows name: each installs its type's
// start callback and, for types 91, 163 and 115, its shutdown callback.
void scene91_bind(TypeHandler* handler);
void scene96_bind(TypeHandler* handler);
void scene163_bind(TypeHandler* handler);
void scene131_bind(TypeHandler* handler);
void scene120_bind(TypeHandler* handler);
void scene115_bind(TypeHandler* handler);
void scene132_bind(TypeHandler* handler);

// Start callbacks (hook 1): nothing on a zero presence byte; otherwise the
// pair appended (once per link), the shared set-up run once behind one flag
// and the type's extras before or after it.
void scene91_register(TypeHandler* handler, u32 flag);
void scene96_register(TypeHandler* handler, u32 flag);
void scene163_register(TypeHandler* handler, u32 flag);
void scene131_register(TypeHandler* handler, u32 flag);
void scene120_register(TypeHandler* handler, u32 flag);
void scene115_register(TypeHandler* handler, u32 flag);
void scene132_register(TypeHandler* handler, u32 flag);
// Shutdown callbacks (hook 11): 91's and 163's act only when their flag is
// set (they give their atmosphere user back); 115's is empty.
void scene91_unregister(TypeHandler* handler);
void scene163_unregister(TypeHandler* handler);
void scene115_unregister(TypeHandler* handler);

// The operations of each type.
const LevelSceneTypeOps* scene_body_ops(u32 id);

// What registration did, in order: one entry per step, type << 8 | step.
enum SceneRegistrationStep : u32 {
  kSceneRegExtrasBefore = 0,
  kSceneRegShared = 1,
  kSceneRegExtrasAfter = 2,
  kSceneRegFlag = 3,
  kSceneRegRelease = 4,
};
constexpr u32 kSceneRegistrationLog = 48;
struct SceneRegistration {
  u32 steps[kSceneRegistrationLog];
  u32 step_count;
  u8 shared_done;      // the shared set-up's one flag
  u32 shared_setups;   // over the process
  u32 flags;           // bit per type: 91, 163, 115 set theirs
  u32 releases;        // shutdown callbacks that acted
};
extern SceneRegistration g_scene_registration;
constexpr u32 kSceneFlag91 = 1u << 0;
constexpr u32 kSceneFlag163 = 1u << 1;
constexpr u32 kSceneFlag115 = 1u << 2;

// A new link (hook 0): the table emptied, the shared flag and the step log
// cleared (the type flags stay until their shutdown).
void scene_registration_reset();

// Marks a scene item's bit for the level (-1: the main environment, bit 0).
void scene_mark_item(ItemHandle item, GroupLayoutMasks* masks, i32 level);

// Type 91's scene markers: the data-type-122 items in its scene resource's
// key space (the high word of the resource's key). Our reading of a marker
// record, 12 bytes: u32 frame, u32 node name hash, u8 kind, u8 atmosphere
// preset, u8 flags (bit 0: the frame-image bit), u8 0.
constexpr u32 kSceneMarkerType = 122;
struct SceneMarkerRecord {
  u32 frame;
  u32 node;
  u8 kind;
  u8 preset;
  u8 flags;
  u8 unused;
};
static_assert(sizeof(SceneMarkerRecord) == 12 && offsetof(SceneMarkerRecord, preset) == 9);
struct SceneMarkerCounts {
  u32 markers;  // marker items read at marking
  u32 refused;  // too short, or a preset out of range
};
extern SceneMarkerCounts g_scene_marker_counts;
// Marks the atmosphere presets' textures of every marker of the resource
// (atmo_preset_mark) for the level; returns the textures marked.
u32 scene91_mark_markers(ItemHandle resource, GroupLayoutMasks* masks, i32 level);
