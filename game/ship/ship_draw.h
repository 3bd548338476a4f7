#pragma once
// The ship's draw: the chosen model with its animated parts and rigged
// attachments under the wobble set, its effect points and engine emitters
// as particle packets, the rewind trail and the beat line. Everything only
// queues render items and packets for the render frame. Bone matrices and
// random streams live in scratch from the arena's upward cursor, given
// back at the end of each draw.
//
// Also the stored ship: the lighter ship of the pose history and of the
// screens that show a ship outside play.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/common/field_view.h"
#include "game/ship/ship.h"
#include "game/ship/ship_model.h"
#include "game/ship/ship_services.h"

struct EmitterDef;

struct ShipInputRecord;

constexpr u32 kShipModelLayer = 247;
constexpr f32 kShipPacketSeconds = 10.0f;     // packets are timed song time + this
constexpr f32 kShipFadedMin = 0.05f;          // effect points need a faded value above this
constexpr f32 kShipHiddenScale = 0.05f;       // a bone scaled below this hides its emitter
constexpr f32 kShipFinSwing = 0.6981317f;     // 40 degrees
constexpr f32 kShipFinBase = -0.17453292f;    // -10 degrees
constexpr f32 kShipWobbleAmplitude = 0.05235988f;
constexpr f32 kShipWobbleRateScale = 4.0f;
constexpr u8 kShipOptionBigFin = 0x01;
constexpr u8 kShipEffectKinds = 11;           // kinds 0-10
constexpr u32 kShipTrailRings = 10;
constexpr f32 kShipTrailHaloBack = 2.0f;
constexpr f32 kShipTrailSeconds = 300.0f;
constexpr f32 kShipBeatPhaseEnd = 0.75f;
constexpr f32 kShipBeatFade = 1.3333334f;
constexpr f32 kShipBeatWidth = 5.0f;
inline constexpr f32 kShipBeatHues[5] = {-2.0943952f, 0.87266463f, -0.7853982f, 2.9670596f, -0.17453292f};

// Packet targets: the first draw layer (the background's, drawn through
// the frame's camera) and the second, the ship's own opaque layer, where
// the hull is drawn after its packets: on the field's transparent layer,
// drawn after the hull, the haze's quads (their alpha does not fall with
// their texture's, docs/pictures.md) hid the whole ship.
constexpr i32 kShipFirstLayer = 0;
constexpr i32 kShipSecondLayer = 2;

// What one draw reads; song play fills it from its record (game/play).
struct ShipDrawInputs {
  const ShipModelRecord* model;  // null: no ship is drawn (counted)
  ShipWobbleSet* wobble;         // null: no wobble and no previous matrix
  void* context;                 // the model draws' render context (null: the current)
  u32 player;
  f32 song_position;    // chart steps
  f32 visual_position;  // chart steps
  f32 song_seconds;     // song time
  f32 beat_length;      // chart steps per beat
  u32 lanes;
  u32 lane_colour;  // the target lane's colour index after the remap (0-4)
  u8 options;       // display options, already restricted
  bool high_detail;
  bool beat_line;  // false: the stored ship's redraw skips it
};

// Who emits the ship's presets and the standard mode's turn template:
// the effect points by style, the engine emitters at the posed bones, the
// rewind trail of the draw, and the timed items' lane copies of the turn
// template.
enum ShipPresetUser : u32 {
  kShipUserStyles = 0,  // fxdef_ship_s0_jet ... fxdef_ship_s10_streaks
  kShipUserPose,        // fxdef_ship_pose_a, _b, _c
  kShipUserDraw,        // fxdef_ship_draw_a, _b, _c
  kShipUserTurned,      // the lanes' copies of fxdef_std_turned
  kShipUserFlightEffects,  // the ship flights' lane effects (their pools' packets)
  kShipUserFlightTrails,   // the ship flights' trails (their lane emitters)
  kShipPresetUsers
};

// The style presets of the effect points: kinds 0, 1, 5 and 7 open three
// packets, the others two; a kind outside 1-10 draws style 0.
struct ShipStyle {
  const EmitterDef* packets[3];
  u32 count;
};
const ShipStyle& ship_style(u32 kind);
// The engine emitters' preset of a kind (0-2); null for any other kind.
const EmitterDef* ship_pose_preset(u32 kind);

struct ShipDrawCounts {
  u32 frames;              // ship draws with a model
  u32 without_model;       // draws with no model (a model byte of 255 or past the catalogue)
  u32 effect_packets;      // packets of effect points
  u32 emitter_packets;     // packets of engine emitters
  u32 emitters_hidden;     // emitters at a bone scaled to nothing
  u32 trail_packets;
  u32 turned_packets;      // the timed items' packets of their lane's turned copy
  u32 flight_effect_draws;    // lane pool draws of the flights that queued packets
  u32 flight_trail_packets;   // packets of the flights' trails
  u32 drawn[kShipPresetUsers];  // of those, packets the particle draw drew (told from above)
  u32 untracked;                // packets queued whose draw the host could not follow (its table was full)
  u32 beat_lines;
  u32 attachments_posed;   // attachments drawn (rigged or as instances)
  u32 bad_bones;           // list entries naming a bone outside the model, skipped
  u32 bad_kinds;           // effect points of a kind above 10 (drawn as style 0) and engine emitters above 2 (skipped)
  u32 scratch_refused;     // draws without scratch room for the bones
};
extern ShipDrawCounts g_ship_draw_counts;

// Tells the host of the packet whose bytes began at `from` (the command
// arena's cursor before it was opened) and end at the cursor now.
void ship_packet_told(u32 user, const u8* from);

// "zorvane: ship: F frames drawn, P effect-point packets (D drawn), E
// engine packets (D drawn), R rewind-trail packets (D drawn), I item turn
// packets (D drawn), L flight lane-effect draws (D drawn), T flight trail
// packets (D drawn), A attachments posed, N without a model" (no newline);
// returns its length.
u32 ship_draw_line(char* out, u32 size);

// What the last draw did, in order; tests and the song trace read it.
enum class ShipDrawStep : u8 { kFrame = 1, kModel, kEffects, kTrail, kBeatLine };
struct ShipDrawRecord {
  ShipDrawStep steps[5];
  u32 step_count;
  Mat34 drawn;     // the model's matrix under the wobble set
  Mat34 previous;  // the one that went with it
  f32 fin_angle;
  f32 beat_brightness;  // -1: no line
  u32 beat_colour;
  Vec4 beat_point;
  f32 trail_angles[kShipTrailRings];
  u32 rigged[4];  // attachments drawn through rigs A-D
  u32 plain;      // attachments drawn as posed instances
};
extern ShipDrawRecord g_ship_draw_record;

// ((cos(2 pi frac(p / L)) + 1) / 2) x 40 degrees - 10 degrees.
f32 ship_fin_angle(f32 visual_position, f32 beat_length);
// The beat line's brightness at a song position: 1 - 1.3333334 x phase
// below phase 0.75, else -1 (no line).
f32 ship_beat_brightness(f32 position, f32 beat_length);

// The model's own motion on its bones: the fin turned about its x axis,
// option 0x01's rows, the spinning parts about y and the wobbling parts
// about z. Entries naming a bone at or past `count` are skipped (counted).
void ship_pose_bones(const ShipModelRecord* model, Mat34* bones, u32 count, const ShipDrawInputs& in, u32 seed);

// Step 2: the model at `drawn` (the previous matrix for motion blur), its
// attachments and engine emitters. Returns false when no scratch was left.
bool ship_model_draw(const ShipDrawInputs& in, const Mat34& drawn, const Mat34& previous, u32 seed);

// Step 3: each effect point at its bone times the frame, scaled by the
// fade values; returns the packets opened.
u32 ship_effects(const ShipModelRecord* model, const Mat34* bones, u32 count, const Mat34& frame, f32 fade,
                 f32 faded, u32 seed, f32 when);

// The rewind trail around a centre: ten rings turned by the effect's
// angle, two ribbons, the core and the halo; returns the packets opened.
u32 ship_rewind_trail(const ShipRewindEffect& effect, Vec4 centre, f32 size, u32 seed, f32 when);

// Step 5: the beat line across the ship's lane; true when one was queued
// (or, without a render frame, would have been).
bool ship_beat_line(const ShipDrawInputs& in, f32 lane_position);

// The five steps in order (once per song-play draw, after the beat objects).
void ship_draw(PlayerShip* ship, const ShipDrawInputs& in);

// ---- The stored ship -------------------------------------------------------------------------

struct StoredShip {
  u8 redraw;  // set: the next draw skips the beat line (and clears it)
  i32 target_lane;
  f32 lane_position;
  f32 velocity;
  ShipRepeatState repeat;
  u32 seed;
  SongPlay* song_play;  // null outside play
  Mat34 frame;
};

// What ship_stored_input_step writes when the target changes.
struct ShipStoredChange {
  f32 position;
  f32 velocity;
  i32 target;
  f32 time;
};

// The stored ship's spring towards the target in closed form over dt
// (stiffness 45), clamped to the lanes, the first pulse row from the last
// hit (seconds since it), then the pose.
void ship_pose_from_history(StoredShip* ship, f32 position, f32 velocity, i32 target, f32 dt, u32 lanes,
                            f32 seconds_since_hit);
// The lane-input step (skipped with no_input), the change written only when
// the target changed, then the pose. True on a change.
bool ship_stored_input_step(StoredShip* ship, ShipStoredChange* out, f32 time, f32 dt, bool no_input, u32 lanes,
                            f32 seconds_since_hit);
// The model as steps 2 and 3 with fade values 1, and the beat line unless
// the redraw flag is set (which this clears).
void ship_draw_stored(StoredShip* ship, ShipDrawInputs in);
// The model alone at the identity frame turned by the menu music's
// position (seconds), with its own light at that frame.
void ship_draw_preview(const ShipDrawInputs& in, f32 music_seconds, u32 seed);
// The preview's model at a frame of the caller's (the challenge map's
// cursor), with the preview's light there; false when nothing was drawn.
bool ship_draw_preview_at(const ShipDrawInputs& in, const Mat34& frame, u32 seed);
// The model's effect attachments at the frame (its bones posed at the
// song time); the packets opened.
u32 ship_draw_effects(const ShipDrawInputs& in, const Mat34& frame, u32 seed);
// The spin of the preview: one turn per 8 seconds of music.
constexpr f32 kShipPreviewTurnSeconds = 8.0f;
