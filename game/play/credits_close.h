#pragma once
// The closing credits: after the last level the game plays its credits
// inside song play. The sequence takes over song play's step, draw, music
// gains and clock through song play's override table, and runs on its own
// clock, which may run forwards or backwards: a short run-on of the song,
// a rewind to its start, a message, then the credits as letters that fly
// in along the lanes, rest, fly out, and can be shot; a reverse loop plays
// them backwards again and again.
//
// Everything is carved from the arena at set-up; nothing is allocated per
// frame. Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/pools.h"
#include "game/content/credits.h"
#include "game/content/credits_track.h"
#include "game/play/play_timeline.h"
#include "game/play/song_play.h"

struct ModelAsset;
struct CollShapeList;
struct GroupLayoutMasks;

// ---- Letters ---------------------------------------------------------------------------------

constexpr u8 kCreditsNoGlyph = 0xFF;
constexpr u32 kCreditsGlyphs = 64;
constexpr u32 kCreditsPoolSlots = 16;
constexpr u32 kCreditsLetterKeys = 5;

enum CreditKeyKind : u32 {
  kCreditKeyWaiting = 0,
  kCreditKeyInSpring = 1,
  kCreditKeyInEase = 2,
  kCreditKeyResting = 3,
  kCreditKeyOutSpring = 4,
  kCreditKeyOutEase = 5,
  kCreditKeyGone = 6,
};

struct CreditKey {
  f32 time;
  u32 kind;
};

struct CreditLetter {
  f32 rest[3];
  f32 position[3];
  f32 hit_position[3];
  f32 arrival[3];
  f32 departure[3];
  CreditKey keys[kCreditsLetterKeys];
  f32 hit_time;  // +1e30 when not hit
  u32 effect;    // live shatter instance, 0 when none
  u8 key_count;
  u8 key_index;
  u8 glyph;
  u8 small;
};
static_assert(sizeof(CreditLetter) == 112);

struct CreditsGlyph {
  const ModelAsset* model;
  const CollShapeList* shape;  // null: the letter cannot be hit
  const u8* effect;            // the glyph's shatter effect item, or null
  u32 effect_bytes;            // its record's size
};

struct CreditsLetters {
  // The letter script: blocks of five lines (one per lane), a newline ends a
  // line, byte 12 is the page mark; terminated.
  char script[kCreditsTextBytes];
  u32 script_length;
  u32 script_dropped;  // rows that did not fit
  CreditsGlyph glyphs[kCreditsGlyphs];
  u32 glyph_count;
  u8 map[kCreditsMapCodes];  // character code - 40 to glyph number
  EffectPool pools[kCreditsGlyphs];
  CreditLetter* letters;
  u32 letter_count;
  u32 letter_capacity;  // carved by the first layout; later layouts reuse it
  u32 letters_refused;  // letters the arena had no room for
  u32 drawn;            // letters the last draw queued
  u32 shots;
};
extern CreditsLetters g_credits_letters;

// Init hook: the script (and the roll's mark-up text), then the glyph table.
u32 credits_script_write(const CreditsRow* rows, u32 count, char* out, u32 capacity, u32* dropped);
void credits_script_build();
// The asset key of a glyph's model: the name word 902122058 in the key
// space of the model name's hash.
u64 credits_glyph_key(const char* name);
void credits_glyphs_build();
// Content-load hook: flags the glyph items and what they need for loading.
void credits_glyphs_mark(GroupLayoutMasks* masks);
// Lays the script out into letters with `seed` (the sequence's).
void credits_letters_layout(u32 seed);
// Moves every letter to time t; counts launches; runs the hit effects.
void credits_letters_step(f32 t, f32 dt, bool backwards);
// The shot along a lane at time t: the length of the shot (64 without a hit).
f32 credits_shot(void* arg, i32 lane);
// A ray against a collision shape placed at `frame` of uniform scale s:
// the hit shape (null none) with the hit point and normal in world space.
const u8* credits_ray_vs_glyph(const Mat34& frame, f32 s, Vec4 start, Vec4 direction, f32 length, Vec4* hit,
                               Vec4* normal, const CollShapeList* shape);
void credits_letters_draw();

// ---- The sequence ----------------------------------------------------------------------------

enum CreditsPhase : i32 {
  kCreditsIdle = 0,
  kCreditsRunOn = 1,
  kCreditsRewind = 2,
  kCreditsMessage = 3,
  kCreditsRolling = 4,
  kCreditsReverse = 5,
};

constexpr f32 kCreditsEnd = 251.0f;
constexpr f32 kCreditsLineFrom = 242.5f;
constexpr f32 kCreditsLineTo = 248.0f;
constexpr f32 kCreditsRewindStart = 2.5f;
constexpr f32 kCreditsRunOnLimit = 1.0f;
constexpr f32 kCreditsEaseFrom = 0.5f;
constexpr f32 kCreditsSlowestRewind = -0.1f;
constexpr u32 kCreditsTimelineBytes = 0x12000;
constexpr u32 kCreditsFinished = 4;
// Cue rows.
constexpr u32 kCreditsTrackRow = kCreditsTrackCueRow;
constexpr u32 kCreditsRewindCue = 67;
constexpr u32 kCreditsShotCue = 52;
constexpr u32 kCreditsHitCue = 54;
// String rows of the message.
constexpr u32 kCreditsMessageButton = 300;
constexpr u32 kCreditsMessageBody = 301;

struct CreditsGains {
  f32 reference;  // the credits track's reference level
  f32 rewind;     // the rewind sound's volume
  f32 shot;
  f32 hit;
};
extern const CreditsGains& g_credits_gains;

struct CreditsClose {
  PlayModeOverride base;
  f32 time;
  i32 phase;
  f32 mark;
  u32 saved_markers;
  f32 loop_time;
  f32 fade;
  f32 speed;
  u32 music;  // the credits track's instance
  i32 score;
  u32 launched;
  u32 hits;
  u8 replayed;
  u8 from_results;
  u32 finished;
  u32 seed;
  SoundTimeline timeline;
  u8* timeline_mark;  // the downward cursor before the timeline's space
  f32 audio_time;
  u32 rewind_sound;  // the rewind cue's instance
  // Counts over the run, for the song line and the tests.
  u32 setups;
  u32 wraps;
  u32 roll_opens;
  u32 track_starts;
  u32 rewind_starts;
  u32 glow_draws;
  u32 ship_draws;
};
extern CreditsClose g_credits_close;

// What the last draw did, in order: H the HUD, F the fade, P the effect
// pools, L the letters, S the ship and markers, G the glow, R the reverse
// fade; and the draw-frame byte.
struct CreditsDrawLog {
  char order[16];
  u32 length;
  u8 frame_byte;
};
extern CreditsDrawLog g_credits_draw_log;
extern const PlayOverrideOps kCreditsCloseOps;

// Installs the sequence: set-up with `resume` (1: the run-on from the song
// position, 0: straight to the credits) and the from-results byte.
void credits_close_setup(u32 resume, u8 from_results);
void credits_close_reset();
void credits_close_restart();
// The pause screen's entry: the credits run back in a loop.
void credits_close_reverse();
// The sequence is in its run-on, waiting for the credits to start.
bool credits_close_waiting();
// The pause screen offers the reverse loop: the sequence runs in credits
// play, or was started from the results.
bool credits_close_reverse_offered();
// Fills the screens' table of the sequence's entry points.
void credits_close_install_host();
