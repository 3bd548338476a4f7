#pragma once
// Song play: the song-play state shared by all players, one SongPlay record
// per player, the modifier word that challenges and play kinds use to change
// the rules, the play-mode override, the song load and the (re)start and
// end of a run; the song clock that follows the streamed music forwards and
// backwards, the time rate and its ramp, rewind with its charges, the seek
// and the forced run-back at the end of a run.
//
// The clock is coupled to the music: each frame it advances by the mean
// frame time, nudged towards the music's own play time within a band, so
// the position never jumps while the stems keep playing and never runs away
// from them when they lag.
#include "engine/audio/stems.h"
#include "engine/core/types.h"
#include "game/play/play_services.h"
#include "game/play/result_history.h"
#include "game/common/score_stamp.h"
#include "game/common/game_math.h"
#include "game/modes/level_modes.h"
#include "game/play/song_tables.h"
#include "game/progress/play_progress.h"
#include "game/ship/ship_services.h"

// ---- Flags -------------------------------------------------------------------------------

// Play flags.
constexpr u8 kPlayRewindActive = 1u << 0;
constexpr u8 kPlayStartReached = 1u << 1;
constexpr u8 kPlayRunBack = 1u << 2;
constexpr u8 kPlayPaused = 1u << 3;
constexpr u8 kPlayRateLow = 1u << 4;
constexpr u8 kPlayTutorial = 1u << 7;
// Direction flags.
constexpr u8 kDirRowTwoRuns = 1u << 0;
constexpr u8 kDirKindThreeRuns = 1u << 1;
constexpr u8 kDirReturnToZero = 1u << 2;
constexpr u8 kDirLoaded = 1u << 3;
constexpr u8 kDirUnused = 1u << 4;
constexpr u8 kDirBackNow = 1u << 5;
constexpr u8 kDirBackLast = 1u << 6;
constexpr u8 kDirWaiting = 1u << 7;
// Run flags.
constexpr u8 kRunBackDone = 1u << 0;
constexpr u8 kRunPromptPad = 1u << 1;
constexpr u8 kRunPromptSecond = 1u << 2;
constexpr u8 kRunCampaignZero = 1u << 3;
constexpr u8 kRunPauseRequest = 1u << 4;
constexpr u8 kRunResumeRequest = 1u << 5;
constexpr u8 kRunKeepMusic = 1u << 6;
constexpr u8 kRunCredits = 1u << 7;

// Mode flags of a SongPlay.
constexpr u8 kModeActive = 1u << 0;
constexpr u8 kModeNoFireRewards = 1u << 1;
constexpr u8 kModeFlag2 = 1u << 2;
constexpr u8 kModeMeterHidden = 1u << 3;
constexpr u8 kModeFlag4 = 1u << 4;
constexpr u8 kModeHealthKept = 1u << 5;

// Rewind flags of a SongPlay.
constexpr u8 kRewindOn = 1u << 0;
constexpr u8 kRewindLocked = 1u << 1;
constexpr u8 kRewindBlink = 1u << 2;
constexpr u8 kRewindChargeTaken = 1u << 3;

constexpr u8 kPlayKindNone = 255;
constexpr u32 kRewindCharges = 10;

// Outcomes of a run: 0 playing, 1 failed, 2 the song is over, 3 and 4 ends
// the level mode reports, and a song whose music never became ready (a
// value of its own): it ends with nothing recorded.
constexpr i32 kOutcomeCannotPlay = 5;
// How long the stems may keep the clock waiting for their data: ten seconds
// of frames, far longer than any stream read of a healthy archive takes.
constexpr f32 kStemsWaitLimit = 10.0f;
// How far the clock's song time may trail the song's length when the stems
// end: the clock follows the music within 0.15 s per speed factor (up to
// about 1.41) behind the calibration offset.
constexpr f32 kSongEndSlack = 0.25f;

// ---- Modifier word -------------------------------------------------------------------------

struct ModifierWord {
  u32 low;
  u32 high;
};

// Nibble n (bits 4n to 4n + 3) of one word.
inline u32 modifier_nibble(u32 word, u32 n) { return word >> (4 * n) & 0xFu; }
// Replaces nibble n of the low (high = false) or high word.
void game_modifier_set_nibble(u32 n, ModifierWord* words, bool high, u32 value);

// ---- Play-mode override ----------------------------------------------------------------------

// The clock an active override gives song play: the rate, the effective
// frame time and the song position in seconds.
struct OverrideClock {
  f32 rate;
  f32 step;
  f32 position;
};

struct PlayModeOverride;
struct EventTargetPool;
// Operations in slot order.
struct PlayOverrideOps {
  void (*frame)(PlayModeOverride*);
  void (*restart)(PlayModeOverride*, bool keep_music);
  void (*draw)(PlayModeOverride*);
  void (*end)(PlayModeOverride*);
  bool (*active)(PlayModeOverride*);
  // The gains of the song's stem sets A and B, in place of song play's own.
  f32 (*music_gain_a)(PlayModeOverride*);
  f32 (*music_gain_b)(PlayModeOverride*);
  OverrideClock (*clock)(PlayModeOverride*);
  u32 (*flags)(PlayModeOverride*);  // bit 0 players neither stepped nor drawn, 1 HUD meters, 2 no pause menu
  i32 (*outcome)(PlayModeOverride*);  // null: the normal outcome test
};
static_assert(sizeof(PlayOverrideOps) == 10 * sizeof(void*));

struct PlayModeOverride {
  const PlayOverrideOps* ops;
};

// ---- Scoring ---------------------------------------------------------------------------------

constexpr u32 kScoreStatistics = 25;

struct ScoreState {
  i32 combo;
  i32 best_combo;
  u8 best_multiplier;
  u8 multiplier;
  u8 multiplier_base;
  u8 rewound;
  i32 statistics[kScoreStatistics];
  i32 score;
  f32 seconds_rewound;
  i32 rewind_count;
  u8 health;
  u8 maximum_health;
};

// Starting score by level number and difficulty.
extern const i32 kParScore[kLevels][kDifficulties];

// Zeroes the state; health and maximum := the given value, multiplier 1,
// score := the par score of the current level and difficulty.
void play_score_init(ScoreState* state, u8 maximum_health);

// ---- Records ----------------------------------------------------------------------------------

struct PlayInputRecord {
  u8 flags;         // bit 0 cleared by the construct
  u8 rewind_latch;  // set when a rewind press was reported
  u8 rewind_held;   // filled every step from the rewind input
  u8 pad;
  u8 fire;
  i16 repeat_steps;
  i16 pressed_steps;
  i16 pad_presses;
  i16 other_presses;
  u32 reader;  // the input reader variable of the player's queries
};

struct BadShotEntry {
  f32 position;
  ScoreStamp stamp;
};

constexpr u32 kBadShots = 512;

struct BadShotList {
  BadShotEntry entries[kBadShots];
  u32 count;
  struct SongPlay* back;
  u32 saved_count;
  // Entries that left a full list to make room: their penalties stand and
  // time going back no longer withdraws them.
  u32 overflowed;
  u32 saved_overflowed;
};

struct NearMissList {
  u32 count;
  u32 capacity;
  f32* entries;
};

struct SongPlay {
  ShipWobbleSet wobble;
  PlayerShip ship;
  SoundTimeline timeline;
  HitList hits;
  EventRings rings;
  FlightTable flights;
  BeatObjectPool beats;
  LevelMode* level_mode;
  EventTargetPool* targets;  // the level mode's event targets, where the ship finds them; null none
  HitFxLog hit_fx;
  BadShotList bad_shots;
  ScoreState score;
  void* shield;
  RewardState rewards;
  PopupList popups;
  u32 marker_count;
  u32 saved_marker_count;
  PlayInputRecord input;
  u16 input_counters16[4];
  u8 input_counters8[2];
  // The result history as it stood when the run began, with this run's
  // result once it ended in play.
  ResultSummary history;
  NearMissList near_misses;
  f32 seconds_per_step;
  LaneBeam beam;
  u8 fade_state;
  u16 fade_level;
  f32 hud_value;
  u8 player;
  u32 last_combo_milestone;
  f32 furthest;
  f32 last_bad_shot_mark;
  f32 last_hit_position;
  f32 milestone_position;
  f32 assist;
  f32 charge_accumulator;
  f32 blink_timer;
  u32 last_rewind_end;
  f32 last_missed_beat;  // the first step of the beat object missed last
  u8 charges;
  u8 lock_counter;
  u8 rewind_flags;
  u8 mode_flags;
};

// The song clock.
struct SongClock {
  f32 song_time;
  f32 position;
  f32 clamped_seconds;
  f32 time_seconds;
  f32 seconds_delta;
  f64 remaining;
  f32 rate;
  f32 ramp_value;
  f32 ramp_step;  // set by the song-play screens; used when positive
  f32 effective_frame_time;
  u64 last_counter;
  f32 k;
  u8 analysis_skips[2];
  f32 beat_countdown;
  f32 spectrum[4];
  f32 checkpoint_time;
  f32 last_position;  // the position before this frame's advance
  f32 last_backward_position;
};

struct SpecialEntry {
  u32 kind;
  f32 start;
  f32 end;
  f32 lane_position;
};

struct SpecialEventRecord {
  SpecialEntry entries[5];
  u32 count;
  u32 seed;
  u32 active_kinds;
  u8 remaining_starts;
  u32 saved_count;
  SpecialEntry* running;
};

// What the forced run-back's checkpoint keeps of the music's performance
// toggles: the run-back undoes them as it passes them.
struct MusicCheckpoint {
  u32 toggle_count;
  u8 b_stems_full;
};

// One per player: filled when a controller is assigned.
struct PlayerController {
  u8 assigned;
  u8 guitar_device;
  u8 guitar_option;
};

struct SongPlayState {
  u32 level_index;
  u32 difficulty;
  const ChartRecord* chart_record;
  const LevelRecord* level_root;
  Challenge* challenge;
  i32 play_kind;
  ModifierWord modifiers;
  PlayModeOverride* override_;
  u32 players;
  SongPlay* song_plays;
  f32 song_length;
  u32 lane_count;
  f32 lane_fraction;  // 1 / (lanes + 1)
  f32 time_scale;
  f32 k;
  i32 outcome;
  SpecialEventRecord special;
  // The per-play counter byte: 0 at song load, one more for each reward a
  // caught marked fire event draws (at most 255); the rewind meter's
  // indicators follow it.
  u8 play_counter;
  MusicCheckpoint music_saved;
  u8 play_flags;
  u8 direction_flags;
  u8 run_flags;
  u8 player_marks;
  PlayerController controllers[2];
  // What the run reads of its chart and song.
  PlayChart chart;
  StemChartView stem_view;
  f32 steps_per_second;
  f32 steps_per_beat;
  f32 seconds_per_step;
  SongClock clock;
  u8 input_hold_off;
  i32 start_tip;
  f32* damage_markers;
  // The song group's rate factor: song length / the volume file's duration
  // (1 without a file); the music groups play at k × |rate| × this.
  f32 music_rate_factor;
  const u8* volume;     // the current envelope, null when none
  f32 volume_scale;
  // The envelope's gain at the clock's song time (1 without an envelope),
  // kept for what follows the music's loudness.
  f32 envelope_gain;
  const u8* melody;
  u32 missing_volume_files;  // loads that played without an envelope
  u32 held_frames;           // clock frames held because not every stem played
  // Whether every stem has played together since the stems last started
  // from the beginning: only then can their end be the song's end.
  u8 music_played;
  // Seconds of clock frames held in a row while the stems are not ready;
  // past kStemsWaitLimit the song gives up.
  f32 stems_wait_seconds;
  // Why the song cannot play (null: nothing stops it), for its one line.
  const char* cannot_play;
  // Where the volume file of a song comes from (the archive by default).
  u8* (*volume_lookup)(const char* name, u32* bytes);
};

extern SongPlayState g_play;

// The forced run-back (song-play flag bit 2) is on.
inline bool play_run_back() { return (g_play.play_flags & kPlayRunBack) != 0; }
// The music player that plays the song.
extern MusicPlayer g_song_music;

// Back to the state of a fresh process (no song, no override).
void play_state_reset();
// The song-play globals cleared (the record, the clock, the music player,
// the render state, the play view, the colour sections, the autopilot);
// the session's result history stays. The video calibration clears them
// before it sets up its own song context.
void play_globals_clear();

// ---- Record and load ---------------------------------------------------------------------------

void play_select(u32 kind, u32 level_index, u32 difficulty, Challenge* challenge);
// The select's shadow words to the renderer's shadow settings, written
// whole when the change flag is set (word 0 holds the flags, the split
// count and the caster mode in its low three bytes); the flag is cleared.
void play_apply_shadow_settings();
void play_load_song();
void play_reset_run(bool keep_music);
void play_start(SongPlay* sp, u32 player, const ChartRecord* record);
void play_restart(SongPlay* sp);
void play_end();
void play_construct(SongPlay* sp);

void play_set_player_time_offsets(f32 x);
f32 play_song_progress();
u8 play_player_device_class(const SongPlay* sp);
bool play_pause_allowed();
// The game's options: the extras toggles of the live save (one bit per
// extras option, 0 while the save loads); while the credits sequence's
// override runs only bits 0, 2, 3 and 5 count. The option flags' bits
// (the opening seen, the last level finished, the option screens'
// settings) are read by their owners, never through this query.
u32 game_option_word();
// Whether bit `bit` of game_option_word is set.
bool game_option_enabled(u32 bit);

// ---- Song clock --------------------------------------------------------------------------------

f32 play_advance_clock(bool override_active);
void play_set_time(f32 position);
f32 play_visual_song_position();
f32 play_rate_ramp_step(f32 dt, bool backwards);
void play_rate_update(bool rewind_held);
void play_set_rate(f32 r);
bool play_rewind_update();
void play_seek(f32 position);
void play_music_forward_from(f32 t);
void play_music_reverse_from(f32 t);
void play_run_back_start(bool limit);
void play_run_back_restore();
void play_stop_music_groups();

void play_rewind_begin(SongPlay* sp);
void play_rewind_end(SongPlay* sp);
void play_rewind_drain(SongPlay* sp);
bool play_rewind_can_start(SongPlay* sp);
bool play_rewind_available_now(SongPlay* sp);
bool play_rewind_available(const SongPlay* sp);
f32 play_rewind_meter(const SongPlay* sp);

void play_checkpoint_save(SongPlay* sp, bool limit);
void play_checkpoint_restore(SongPlay* sp);

// The audio and visual calibration offsets (seconds) of the live save
// record, their defaults while it is not there or holds no finite value.
f32 play_audio_offset();
f32 play_visual_offset();

// ---- Input ---------------------------------------------------------------------------------------

bool game_fire_pressed(PlayInputRecord* in);
bool game_fire_held(PlayInputRecord* in);
bool game_rewind_pressed(PlayInputRecord* in);
bool game_rewind_held(PlayInputRecord* in);

// ---- Rumble ---------------------------------------------------------------------------------------

constexpr u32 kRumbleOnsets = 2048;
constexpr u32 kDamageMarkers = 1024;

struct RumbleLevel {
  f32 strong;
  f32 weak;
  f32 duration;
};
extern const RumbleLevel kRumbleLevels[kLevels];

struct RumbleState {
  u16 onsets[kRumbleOnsets];
  u32 onset_count;
  u32 cursor;
  u32 damage_count;
  u32 damage_cursor;
  f32 transient;
  u32 hold;
  u32 dropped_markers;  // damage markers past the list's capacity
};
extern RumbleState g_rumble;

// The onset list of a volume envelope (null: none) at a song's steps per
// second, for a level number; returns the count.
u32 play_rumble_build_onsets(const u8* volume, f32 steps_per_second, u32 level, u16* out, u32 capacity);
void play_rumble_reset();

// ---- What song play hands the renderer ------------------------------------------------------

// The shadow settings record the select writes (15 words), its change flag
// and value; the screen tint and effect-strength record; the screen-shake
// record; the pause bytes and the input byte; the light slot releases.
struct PlayRenderState {
  u32 shadow_words[15];
  u8 shadow_changed;
  u32 shadow_value;
  f32 screen_tint;
  f32 effect_strength[4];  // ramp, second value, start, end
  f32 screen_shake[4];
  f32 screen_shake_next;
  u8 pause_bytes[2];
  u8 input_byte;
  u32 light_releases;
};
extern PlayRenderState g_play_render;
