#pragma once
// The opening credits: before the first level of the campaign the ship
// flies over the play field with the rig while the intro music plays, a
// title and a block of joke credits roll, the picture stops with a flash,
// and then the whole opening rewinds at four times speed back to its
// start, where the level begins. The player may fire, and may skip it with
// the pause action.
//
// The opening's clock c runs downwards from 0 while it plays forwards (the
// elapsed time is s = -c) and follows the intro music in both directions;
// it never passes 0 while rewinding: the frame that would cross it ends
// the opening. It takes over song play's step, draw, music gains and clock
// through song play's override table; everything it needs of song play,
// the music, the messages and the input comes through `OpeningHostOps`,
// which song play fills.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/screens/credits_opening_scene.h"

// ---- What the opening reaches through its host -----------------------------------------------------

struct OpeningHostOps {
  // The intro track (cue row 24, variation 255, seed 0x12345678): starts
  // with option flags (1 forwards, 5 reversed and paused) from `offset`;
  // the instance handle, 0 when it cannot start.
  u32 (*music_start)(u32 flags, f32 offset);
  void (*music_stop)(u32 handle);
  void (*music_keep_alive)(u32 handle);
  bool (*music_ready)(u32 handle);   // its stream is ready
  void (*music_unpause)(u32 handle);
  f32 (*music_position)(u32 handle); // play position (seconds)
  f32 (*music_length)(u32 handle);
  bool (*music_past_end)(u32 handle);
  // Pause bit and reposition bit 0x40 set, ready bit 0x20 cleared when bit
  // 0x10 is set, and the new position.
  void (*music_reposition)(u32 handle, f32 position);
  // Input of the player: the pause action (28) and fire (19) pressed this
  // frame; the pad lost or the storefront overlay open.
  bool (*pause_pressed)();
  bool (*fire_pressed)();
  bool (*pad_lost)();
  // Messages in the gameplay slot: the skip question (choices 388 and 389,
  // body row), a notice (kind, button row, body row, dismiss flags), a
  // status line (row), withdrawal; the question's answer (-1 none, else the
  // choice byte) and whether a notice was answered.
  void (*ask_skip)(u32 body_row);
  void (*notice)(u32 kind, u32 button_row, u32 body_row, u32 flags);
  void (*status_line)(u32 row);
  void (*withdraw)();
  i32 (*answer)();
  bool (*notice_answered)();
  void (*pause_groups)(bool paused);  // sound groups 0-2
  // Song play.
  f32 (*frame_seconds)();
  f32 (*audio_offset)();
  bool (*tutorial)();               // flags byte 0 bit 7
  u32 (*player_kind)();             // the second kind reads the other status row
  f32 (*song_seconds)();            // song position in seconds
  f32 (*field_scale)();
  void (*set_field)(f32 forward, f32 height);
  void (*set_camera_offset)(f32 value);
  void (*set_start_position)();      // the player's start: the song position + 2
  void (*set_rumble)(f32 level);
  // Samples the intro spectrum at s into 11 values; false without a file.
  bool (*spectrum_sample)(f32 s, f32* values);
  void (*set_spectrum)(const f32* values);  // 11 values: 0, 2, 4, 6, 8 as the bands; both valid bytes
  void (*set_flash)(i32 result, Vec4 point, f32 time);
  void (*set_intro_state)(u32 value);
  void (*flash_clear)();
  bool (*opening_seen)();
  void (*mark_opening_seen)();       // sets the bit and writes the save
  // The pose history of the stand-alone ship at s, its reset on the
  // player's lane, and whether it holds markers.
  void (*pose_history)(f32 s);
  void (*pose_reset)();
  bool (*pose_markers)();
  // The opening's sound time line.
  void (*timeline_push)(u32 cue, f32 time, Vec4 position, f32 volume, u8 variation);
  void (*timeline_sort)();
  void (*timeline_update)(f32 time, bool backwards);
  void (*timeline_clear)();
  // The play view: the field reader for the rig, the view matrix, the
  // ship's position and the projection of a camera-frame point ([-1, 1]).
  OpenFieldView (*field_view)();
  Mat34 (*view_matrix)();
  void (*set_camera)(const Mat34& world);
  Vec4 (*ship_position)();
  bool (*project)(Vec4 camera_point, f32* x, f32* y);
  // The flash of the stop: start, step (true once done), end, draw.
  void (*flash_start)(f32 volume);
  bool (*flash_step)(f32 t, bool backwards);
  void (*flash_end)();
  void (*rewind_centre)(f32 x, f32 y);
  // Draws: the title (row), the joke block at its top y, the rig, the
  // ship and its markers, the trails, a fade overlay (alpha), the groups.
  void (*draw_title)(u32 row);
  void (*draw_joke)(f32 top, bool forced_language);
  void (*draw_ship)();
  void (*draw_fade)(f32 alpha);
  bool (*option_bit5)();
  // The rig shows while the scene camera's eye offset is under 1 long; the
  // ship's scale.
  bool (*rig_visible)();
  f32 (*ship_scale)();
};
extern OpeningHostOps g_opening_host;

// ---- State -----------------------------------------------------------------------------------------

constexpr f32 kOpenMusicGainA = 1.58489f;  // +4 dB
constexpr f32 kOpenRewindGain = 0.63096f;  // -4 dB
constexpr f32 kOpenMusicGainB = 0.70795f;  // -3 dB
constexpr f32 kOpenShotVolume = 0.53088f;  // -5.5 dB
constexpr f32 kOpenFlashVolume = 0.70795f; // -3 dB
constexpr u32 kOpenCueEvents = 1 + 3 + 14 + 20 + 41;

struct OpenCue {
  u32 cue;
  f32 time;
  Vec4 position;
  f32 volume;
};

struct OpeningState {
  f32 clock;
  f32 rate;
  f32 target_rate;
  f32 step;
  u8 active;
  u8 prompt_shown;
  i32 prompt_state;  // 0 none, 1 skip question, 2 tutorial status line
  u8 waiting;
  i32 act;
  f32 marks[5];   // the clock at which acts 2-6 began (-1e30 unset)
  f32 timers[3];  // act 6 stop, act 7 flash, act 8 hold
  u8 reversed;
  u32 music;
  u8 reposition_pending;
  f32 field_start;
  u8 status_shown;  // the tutorial status line was shown this opening
  i32 result;
  Vec4 flash_point;
  f32 joke_height;  // the laid-out block's height h
  f32 joke_rests;   // when the roll comes to rest for h, seconds into act 5
  f32 joke_frozen;  // the roll's time when the clock last came to rest (act 7)
  OpenCue cues[kOpenCueEvents];
  u32 cue_count;
  // Counts since the process began, for the song line.
  u32 acts_reached;  // bit n: act n was entered
  u32 end_frame;     // the frame the opening ended (0 not yet)
  u32 frames;        // opening steps
  u32 skips;
  u32 finishes;
  f32 gains[5];  // A, the rewind factor, B, the shot and flash volumes
  OpeningScene scene;
};
extern OpeningState g_opening;

// ---- Entry points ---------------------------------------------------------------------------------

// The start-up gains as powers of e, the record zeroed.
void credits_open_init(OpeningState* st);
// From song play's song load: the 12 s pose history (the host's), field
// start 24, the scene, the spectrum and the timeline.
void credits_open_setup(OpeningState* st, const u32* random_words);
// Clock 0, rate -1, act 1, the scene's restart; begins when `begin`.
void credits_open_restart(OpeningState* st, bool begin);
void credits_open_begin(OpeningState* st);
// Each update while active, then the field ease.
void credits_open_update(OpeningState* st);
void credits_open_step(OpeningState* st);
void credits_open_field_ease(const OpeningState* st);
// The clock of one step (see the header's paragraph); false when the
// opening ended in it.
bool credits_open_clock(OpeningState* st);
void credits_open_acts(OpeningState* st);
void credits_open_finish(OpeningState* st);
void credits_open_end(OpeningState* st);
void credits_open_draw(OpeningState* st);
f32 credits_open_music_gain_a(const OpeningState* st);
f32 credits_open_music_gain_b(const OpeningState* st);

// Cue 74's times: 7 + 0.8 (sqrt(e) - 1), e = 3.5, 6, ... while the offset
// is at most 4. Returns the count (14).
u32 credits_open_cue74_times(f32* out, u32 capacity);
// The joke block's scroll d at e seconds into act 5 for a block of height
// h: 100 e, and past 1.8 s 0.5 m^2 (0.98 h - 1370) x 0.014123296 more.
f32 credits_open_joke_scroll(f32 e, f32 h);
// The elapsed time s.
inline f32 credits_open_seconds(const OpeningState* st) { return -st->clock; }
// The spectrum feed's eleven values from a frame of `bands` values: bands
// 0-10 as they stand, 0 for those past the file's own (never read past it).
void credits_open_spectrum_copy(const f32* bands, u32 count, f32* out11);
// Acts reached as digits ("012345678"), into `out` (10 bytes).
void credits_open_acts_text(const OpeningState* st, char* out);

// The shot callback of the pose history: the cue at the lane's position
// and the length of the shot (64 without a hit).
f32 credits_open_shot(OpeningState* st, Vec4 lane_position, bool (*ray)(const void* shape, const Mat34& pose,
                                                                     Vec4 from, Vec4 to, Vec4* hit));

// Fills the slots the screens give: messages, status line, sound-group
// pauses, the flash and the rewind effect's centre.
void credits_open_host_screens(OpeningHostOps* host);
