#pragma once
// The tutorial coach: a layer over an ordinary song play in the tutorial
// run. It plans the lane the ship should be in at every step (tutor_plan.h)
// and points there, marks the next fire event and the ship after a
// failure, shows two scripted prompts and six check-point hints through
// song play's message countdown, prompts a rewind after a failure in three
// stretches of the song (holding song time until the player can rewind),
// and switches song-play features through the mode flags and the reward
// state's mode and cool-downs.
//
// It reaches song play through the ship host's tutorial operations; one
// record for player 0 lives for the run. The icons' tokens are drawn
// through the UI's element text draw at their screen points; the pointer
// models through the UI's model draw (a missing pointer model is not drawn
// and counted), both also kept in g_tutor_draws.
#include "engine/assets/handles.h"
#include "engine/core/types.h"
#include "engine/ui/ui_element.h"
#include "game/modes/tutor_plan.h"

struct SongPlay;
struct GroupLayoutMasks;

// Song-play mode flags the tutorial drives.
constexpr u8 kTutorNoFireRewards = 1u << 1;
constexpr u8 kTutorNoItemRewards = 1u << 2;
constexpr u8 kTutorMeterHidden = 1u << 3;
constexpr u8 kTutorGaugeHidden = 1u << 4;
constexpr u8 kTutorHealthKept = 1u << 5;
constexpr u8 kTutorModeFlags = 0x3E;  // flags 1-5

constexpr u32 kTutorHintRows = 6;
constexpr u32 kTutorIcons = 6;  // lane icons 0-4, the shoot icon
constexpr u32 kTutorShootIcon = 5;
constexpr u32 kTutorRecords = 5;
constexpr f32 kTutorSpringK = 0.5833333f;

struct TutorPromptState {
  i32 state;  // 0 waiting, 1 armed, 2 shown, 3 done
  f32 lead;   // the action's lead, chart steps
};

// The message element: its transition, time, random word and clock
// reference, and the UI element state the draw begins it from (its
// transition stays at progress 0: fully shown).
struct TutorElement {
  f32 transition;
  f64 time;
  u32 random;
  f64 reference;
  UiElementState ui;
};

struct TutorSpring {
  f32 value;
  f32 target;
  f32 velocity;
};
enum : u32 { kSpringFailure, kSpringShoot, kSpringArrow, kSpringPrompt };

struct TutorPromptRecord {
  f32 step;
  f32 lane;
  u32 kind;
};

struct TutorHudPointer {
  i32 kind;   // 0 none, 1-3 a HUD panel point
  i32 state;  // 0 appearing, 1 tracking, 2 leaving, 3 idle
  TutorSpring spring;
  f32 point[3];
};

struct TutorHintState {
  u8 done;  // check points used
  i32 previous_a;
  i32 previous_b;
  u8 shown;
};

struct TutorIcon {
  f32 position[3];
  f32 alpha;
  u8 on;
};

// Since the process began (the run's exit line).
struct TutorCounts {
  u32 runs;            // tutorials created
  u32 unplanned_steps; // the last plan's steps left without a plan
  u32 prompts;         // scripted prompts shown
  u32 hints;           // hints shown
  u32 rewind_prompts;  // rewind prompts shown
  u32 messages;        // texts put up (prompts, hints, rewind prompts, the end text)
  u32 missing_models;  // pointer draws skipped for a missing model
  u32 windows;         // easy windows passed through to their end
  u32 spared;          // failures while an easy window kept health
  u32 suppressions;    // rewinds that undid failures and ended the rewind prompts
};

struct Tutorial {
  TutorPromptState prompts[2];
  TutorElement element;
  f32 last_prompt;
  u8 suppressed;
  u8 pending;
  i32 previous_failures;
  f32 blink;
  f32 previous_position;
  u8* plan;
  ItemHandle models[4];  // pointer models A-D
  u8 window;
  u8 state19;
  u8 record_count;
  u8 rewind_lock;
  TutorSpring springs[4];
  f32 shoot_timer;
  i32 failure_countdown;
  f32 failure_point[3];
  f32 shoot_point[3];
  TutorPromptRecord records[kTutorRecords];
  TutorHudPointer hud;
  i32 end_state;  // 0 running, 1 ending, 2 done
  TutorHintState hints[kTutorHintRows];
  TutorIcon icons[kTutorIcons];
  i32 previous_stat6;
  i32 previous_stat7;
  // The run's own keeping.
  SongPlay* song_play;
  u32 steps;
  u32 lanes;
  u8 guitar_flag;       // the player's guitar flag, kept when the player joins
  u8 rewarded_ahead;    // reward flags given ahead of the end (steps 1280 on)
  TutorPlanCounts plan_counts;
};

// The hint table (program data).
struct TutorCheckPoint {
  f32 position;  // chart steps; 0 none
  f32 ratio;
};
struct TutorialHint {
  u32 text_a;
  u32 text_b;
  void (*getter)(Tutorial* t, i32* a, i32* b);
  u32 finder;  // 0 next typed step, 1 the kind-3 finder, 2 next step with event A lanes
  TutorCheckPoint checks[4];
};
extern const TutorialHint kTutorialHints[kTutorHintRows];

// The run's tutorial (one, player 0's); null outside the tutorial run.
extern Tutorial* g_tutorial;
extern TutorCounts g_tutor_counts;

// At song load: the plan, the models, the reset.
Tutorial* tutor_create(SongPlay* sp);
void tutor_reset(Tutorial* t);
void tutor_update(Tutorial* t);
void tutor_draw(Tutorial* t);
// The text id state 19 of the song-play screen shows (-1: none).
i32 tutor_enter_text_rewind(Tutorial* t);
i32 tutor_enter_text_countdown(Tutorial* t);
void tutor_mark_assets(GroupLayoutMasks* masks);

// The parts of the update, for tests.
void tutor_spring_step(TutorSpring* s);
bool tutor_rewind_prompt(Tutorial* t, f32 x, bool failed, i32 failures);
void tutor_scripted_prompt(Tutorial* t, u32 which, f32 x);
void tutor_hints(Tutorial* t, f32 x);
void tutor_end_check(Tutorial* t, f32 x);
void tutor_windows(Tutorial* t, f32 x);
void tutor_fire_marker(Tutorial* t, f32 x, f32 dt);
void tutor_track_warning(Tutorial* t, f32 x);
void tutor_category5_icon(Tutorial* t, f32 x);
void tutor_lane_arrow(Tutorial* t, f32 x);
void tutor_hud_pointer(Tutorial* t);
// The HUD pointer model's axes (the columns of a rotation) for its point.
void tutor_hud_pointer_axes(const f32* point, f32 (&axes)[3][3]);

// The pointer models' asset keys (level 0's group) and the icon tokens.
extern const u64 kTutorModelKeys[4];
extern const char* const kTutorIconTokens[kTutorIcons];

// What the draws drew: the pointer models go through the UI's model draw,
// the icons' tokens through the element text draw at their screen points;
// both are kept as records of the frame as well.
struct TutorModelDraw {
  u32 model;  // 0-3: A-D
  f32 position[3];
  f32 scale[3];
  u32 items;  // the UI items the model draw appended (0: refused)
};
struct TutorTextDraw {
  u32 icon;
  f32 position[3];
  f32 height;
  f32 alpha;
  f32 point[2];   // the screen point, canvas units from the canvas's centre (y down)
  f32 laid_out;   // the height the text draw laid out (0: nothing drawn)
};
constexpr u32 kTutorDrawRecords = 32;
struct TutorDraws {
  u32 frames;
  u32 model_count;
  TutorModelDraw models[kTutorDrawRecords];
  u32 text_count;
  TutorTextDraw texts[kTutorDrawRecords];
  u32 dropped;  // draws past the records of one frame
  u64 model_draws;  // since the process began
  u64 models_drawn;    // pointer draws the UI's model draw took
  u64 model_items;     // the items those appended
  u64 models_refused;  // pointer draws it refused (no record, no draw state, no room)
  u64 text_draws;
  u64 texts_drawn;      // icon texts handed to the element text draw
  u64 texts_empty;      // of those, laid out with no height (the key's image missing)
  u64 texts_off_screen; // icon texts whose point is not on screen (nothing drawn)
  u64 texts_refused;    // icon texts without a draw state (nothing drawn)
  u64 hud_pointer_draws;  // draws of the pointer at a HUD panel's point
};
extern TutorDraws g_tutor_draws;
