#pragma once
// The in-world player HUD: three LED displays on housings that hang at the
// top edge of the view. Row 0 is the health meter, row 1 the rewind-charge
// meter, row 2 the ten-digit score or a short message. Each row opens when
// it is wanted, slides in, wipes a bright band across its panel and lights
// up; every change of a value fires a gain or loss flash.
//
// Song play lies above this library and pushes everything the HUD reads
// through the setters below, before `hud_update` each frame. There is one
// HUD; its state is static. Everything steps in fixed 1/60 s frames.
//
// Main thread only. Nothing here allocates after start-up: the LED pools
// are carved from the arena's upward cursor once (`hud_led_pools_init`).
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/emit_def.h"
#include "engine/ui/led_pass.h"
#include "engine/ui/led_panel.h"
#include "engine/ui/ui_element.h"

constexpr u32 kHudRows = 3;
constexpr u32 kHudKindCount = 2;
constexpr u32 kHudMeters = 2;
constexpr u32 kHudHousings = 4;
constexpr u32 kHudBands = 10;
constexpr u32 kHudMessageBytes = 128;
constexpr f32 kHudStep = 1.0f / 60.0f;
constexpr f32 kHudNever = 3.4028235e38f;  // a flash's age before it first fires
constexpr u8 kHudMeterMax = 20;
constexpr u32 kHudIndicators = 5;
constexpr u32 kHudAnalysisValues = 5;

// Row states and panel stages.
constexpr i8 kHudUnset = -1;
constexpr i8 kHudHidden = 0;
constexpr i8 kHudOpening = 1;
constexpr i8 kHudShown = 2;
constexpr i8 kHudClosing = 3;
constexpr i8 kHudStageOff = 0;
constexpr i8 kHudStageSliding = 1;
constexpr i8 kHudStageWiping = 2;
constexpr i8 kHudStageLit = 3;

// ---- Records -----------------------------------------------------------------------------------

// A critically damped spring; decay = e^(-omega), kept with omega.
struct HudSpring {
  f32 value;
  f32 target;
  f32 velocity;
  f32 omega;  // per frame
  f32 decay;
};

// A pulse decaying towards 0.
struct HudFlash {
  f32 value;
  f32 velocity;
  f32 age;  // seconds; kHudNever until it fires
};

struct HudRowLayout {
  u8 kind;
  u8 housing_count;
  i8 housings[2];  // -1 none
};
extern const HudRowLayout kHudRowLayout[kHudRows];

struct HudColour {
  f32 r, g, b, intensity;
};

// The six spark settings fill the spark line record: the emission window
// (spawn), the line's start point (x, y) and end point (x, y) in the
// corner transform's frame, and a scale on both points. The interval is
// the kind's beat tick period; the time record is the row's beat clock,
// seed and count.
struct HudSparkSettings {
  f32 spawn;
  f32 start_x;
  f32 start_y;
  f32 end_x;
  f32 end_y;
  f32 scale;
};

struct HudFlashDesc {
  f32 omega;
  f32 factor1;
  f32 factor2;
  u8 kick_on;
  const LedKickField* kick;
  f32 age_restart;
};

struct HudWipeDesc {
  f32 omega_wiping;
  f32 omega_rest;
  f32 start;
  f32 band;  // band width (horizontal) or height (vertical) in cells
  f32 sparkles_per_step;
};

struct HudKind {
  f32 panel_scale[3];
  f32 show_omega;
  f32 hide_omega;
  f32 show_epsilon;
  f32 show_delay;
  f32 hide_delay;
  f32 tilt_shown;
  f32 tilt_hidden;
  f32 slide_in_omega;
  f32 slide_out_omega;
  f32 slide_epsilon;
  f32 slide_shown;
  f32 slide_hidden;
  f32 slide_per_gain;
  f32 bias_lit_omega;
  f32 bias_initial_omega;
  f32 bias_epsilon;
  f32 gain_to_level;
  f32 wipe_delay;
  HudWipeDesc wipe_x;
  HudWipeDesc wipe_y;
  u8 pool_panels;
  f32 creation_level;
  u16 margin_x;
  u16 margin_y;
  u16 inner_width;
  u16 inner_height;
  f32 matrix_scale[3];
  LedPanelDesc panel;
  const LedKickField* opening_kick;
  const LedLeavePattern* leave;
  Vec4 light_positions[2];
  HudColour light_hidden;
  HudColour light_loss;
  HudColour light_rest;
  HudColour light_gain;
  i32 pulse_band;
  f32 pulse_exponent;
  HudColour light_pulse;
  HudSparkSettings sparks;
  f32 beat_period;
  const EmitterDef* effects[3];
  u8 idle_sparkle;
  f32 idle_rest[2];  // per-frame count range at rest
  f32 idle_gain[2];  // at full gain
  const LedSparkleField* sparkle;
  HudFlashDesc loss;
  HudFlashDesc gain;
};
// Kind 0 (meters) and kind 1 (score); their grid sizes are filled at
// start-up (hud_kinds_compute_dims).
extern const HudKind kHudKinds[kHudKindCount];
extern LedGridSize g_hud_kind_dims[kHudKindCount];

struct HudRampKey {
  f32 position;
  u32 colour;  // red in the low byte
};

// The meter's own section for its extras.
struct HudMeterSection {
  f32 s1_omega, s1_kick;
  f32 s2_omega, s2_kick;
  f32 shake;
  f32 gain_kicks[2];
  const HudRampKey* second_ramp;  // health only
  u32 second_ramp_keys;
  u64 bar_item_key;  // rewind only; 0 none
  Vec4 anchor;       // the icon's attachment point in the housing's frame
  u64 icon_key;      // the icon model's link; 0 none
  f32 icon_scale;
};

struct HudMeterDesc {
  u8 row;
  u32 unlit_colour;
  const HudRampKey* ramp;
  u32 ramp_keys;
  f32 flash_per_change;
  const HudMeterSection* section;
};
extern const HudMeterDesc kHudMeterDescs[kHudMeters];

struct HudMeterRow {
  i8 state;
  i8 previous_state;
  i8 stage;
  i8 previous_stage;
  u8 wanted;
  HudSpring show;
  HudSpring slide;
  HudSpring wipe_x;
  HudSpring wipe_y;
  HudSpring bias;
  HudFlash loss;
  HudFlash gain;
  LedSparkState beat;  // clock, seed, count: also the sparks' time record
  f64 clock_a;
  f64 clock_a_frozen;
  u32 seed_a;
  f64 clock_b;
  f64 clock_b_frozen;
  u32 seed_b;
  Mat34 panel_matrix;
  Mat34 panel_frame;
  u32 handle;
  f32 cell_scale;
  f32 reflect_offset[2];
  f32 idle_accumulator;
  f32 wipe_accumulator;
  i16 band_x, band_y, band_w, band_h;
  f32 delay;
  f32 since_closing;
  f32 stage_timer;
};

// One of the rewind meter's five indicators: its scale spring (value,
// target, velocity), the swing that tracks its analysis value and whether
// it was lit last frame.
struct HudIndicator {
  f32 scale[3];
  f32 phase;
  f32 peak;
  f32 angle;
  u8 lit;
};

struct HudMeterState {
  u8 value;
  u8 valid;
  // Extras.
  u32 seed;
  f64 start_time;
  f32 shake;
  f32 s1[3];  // value, target, velocity
  f32 s2[3];
  f32 pulse[2];  // the two pulse springs a gain kicks
  u8 indicators_lit;
  const void* bar_item;
  f32 effect_clock;
  u32 effect_seed;
  const void* icon;
  UiElementState element;  // the icon's element, its transition a 60th a frame
  HudIndicator indicators[kHudIndicators];
};

// The health icon's drift: it turns towards random targets within +-20,
// +-15 and +-30 degrees, one after the other.
struct HudIconDrift {
  Vec4 current;  // quaternion
  Vec4 target;
  f32 velocity;
  f32 rate;
  f32 decay;  // e^(-rate)
  f32 delay;
  u8 started;
  u32 targets;  // targets drawn
};

struct HudScoreDisplay {
  i32 shown;
  u8 valid;
  u8 message_on;
  char message[kHudMessageBytes];
  i32 message_length;
};

struct HudLedPool {
  LedPanelPool pool;
  LedCellBlockPool blocks;
};
extern HudLedPool g_hud_pools[kHudKindCount];

struct HudOscSet {
  f32 angle_amp[2];
  f32 angle_rate[2];
  f32 height_amp[2];
  f32 height_rate[2];
};
struct HudHousingDesc {
  u64 model_key;
  f32 position[3];
  f32 anchor[2];
  f32 offset[2];
  f32 scale;
  f32 base_angle;
  const HudOscSet* oscillators;
};
extern const HudHousingDesc kHudHousingDescs[kHudHousings];

struct HudOscillator {
  f32 x, y, c, s;
};
constexpr u32 kHudHousingNodes = 16;
struct HudHousing {
  const void* model;
  i8 bones[3];  // slider, first and second panel corner; -1 none
  HudOscillator angle[3];
  HudOscillator height[3];
  Mat34 world;
  u32 node_count;
  Mat34 pose[kHudHousingNodes];
};

// Counts since start-up, for the song line and the tests.
struct HudCounts {
  u32 rows_lit;   // rows that reached the lit stage
  u32 flashes;    // flashes fired
  u32 messages;   // messages set
  u32 updates;    // hud_update calls
  u32 panels_created;
  u32 releases;   // rows released after closing
  u32 packets;    // effect packets opened
  u32 packets_queued;  // of them queued for the particle renderer
  u32 housings_drawn;
  u32 pool_submits;
  u32 sparks;     // spark packets opened
  // The meters' extras drawn: icons, glows, rewind beams, indicators.
  u32 icons;
  u32 glows;
  u32 beams;
  u32 indicators;
};

// The last frame's draw calls in order (the tests read it).
constexpr u8 kHudDrawMeters = 1;
constexpr u8 kHudDrawScore = 2;
constexpr u8 kHudDrawHousings = 3;
constexpr u8 kHudDrawPools = 4;
struct HudDrawLog {
  u8 order[4];
  u32 count;
  u8 housing_part[kHudHousings];  // the variant each housing drew in; 255 none
};
extern HudDrawLog g_hud_draw_log;
extern HudCounts g_hud_counts;

// The whole state, open for the tests and the placement file.
struct HudState {
  HudMeterRow rows[kHudRows];
  HudMeterState meters[kHudMeters];
  HudScoreDisplay score;
  HudHousing housings[kHudHousings];
  HudIconDrift drift;
  f32 bands[kHudBands];
  u32 features;
  u8 counter;
  f32 analysis[kHudAnalysisValues];  // four spectrum bands and the beat phase, 0..1
  u8 plain;
  u8 pools_ready;
  u8 pass_registered;
  u8 framed[kHudRows];    // the row's panel frame came from its housing's bones
  Mat34 camera_to_world;  // the UI camera
  f32 tan_half_fov;
  f32 aspect;
};
extern HudState g_hud;

// ---- Start-up, song-play start and end -------------------------------------------------------

void hud_kinds_compute_dims();
void hud_led_pools_init();
void hud_rows_init();
void hud_rows_hide_all();
// Song-play start: housings and meters loaded, score display cleared,
// rows unset then hidden, plain-level flag; the pools keep their panels.
void hud_start(u32 features);
// Restart: the pools emptied (every handle stale), then as hud_start.
void hud_reset(u32 features);
void hud_shutdown();

// ---- Feed (song play, before hud_update) -----------------------------------------------------

void hud_row_wanted_set(u32 row, bool wanted);
void hud_meter_set_value(u32 meter, u32 value);
void hud_score_set(i32 score);
void hud_message_set(const char* text);
void hud_spectrum_set(const f32* bands, u32 count);
void hud_counter_set(u8 counter);
// The song's five analysis values the rewind meter's indicators track.
void hud_analysis_set(const f32* values, u32 count);
void hud_camera_set(const Mat34& camera_to_world, f32 tan_half_fov, f32 aspect);

// ---- Frame --------------------------------------------------------------------------------------

void hud_update();
void hud_spring_step(HudSpring* s);
void hud_spring_set_omega(HudSpring* s, f32 omega);
void hud_flash_step(HudFlash* f, f32 omega);
// The meter's bar widths for the frame and the lit-row test.
i32 hud_bar_width(f32 level, i32 inner_width, f32 wipe);
bool hud_lit_row_dark(u32 lit_row, u32 value);
u32 hud_ramp_sample(const HudRampKey* keys, u32 count, f32 t);
// "%010i".
void hud_score_format(i32 score, char* out, u32 size);

// Placement and drawing (hud_world_place.cpp).
void hud_housings_load();
void hud_meters_load();
void hud_housing_oscillators_step();
Mat34 hud_place_screen_anchored(const Mat34& rotation, f32 scale, const f32* p, const f32* a, const f32* o);
void hud_meter_rows_place();
void hud_score_row_place();
void hud_meters_update();
void hud_meters_draw();
void hud_score_row_draw();
void hud_housings_draw();
// The model part a housing draws: housing 1 draws its second variant on
// levels that are not plain.
u32 hud_housing_part(u32 index);
void hud_led_pools_draw();
// All four in order: what song play's draw calls.
void hud_draw();
Mat34 hud_mat34_from_sincos(f32 sin_z, f32 cos_z, f32 sin_y, f32 cos_y);
Mat34 hud_mat34_from_sincos_alt(f32 sin_x, f32 cos_x, f32 sin_y, f32 cos_y);
Mat34 hud_mat34_rotate_sincos(const Mat34& m, f32 s, f32 c);
// The panel points answer while the row shows its panel (stage 1 up) and
// its frame came from the housing's bones.
bool hud_health_panel_position(Vec4* out);
bool hud_rewind_panel_position(Vec4* out);
bool hud_rewind_anchor_world(Vec4* out);
// The point on the screen (x, y in [-1, 1], y up); false when w <= 1/1024.
bool hud_project_to_screen(Vec4 point, Vec4* out);
// Also the projected size of a radius there; false within 2^-14 of the
// camera.
bool hud_project_with_size(Vec4 point, f32 radius, Vec4* out, f32* size);
// Hook 3: the housing models and bar items with everything they need,
// given to `mark` with bits 1 to 10 (0x7FE); the list lives on the arena's
// upward cursor until the call returns. The items marked.
using HudMarkFn = void (*)(const u32* items, u32 count, u32 bits, void* masks);
u32 hud_mark_group_items(HudMarkFn mark, void* masks);

// Test support: the state cleared (pools kept).
void hud_reset_for_tests();
