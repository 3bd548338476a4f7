#pragma once
// The song's colour sections and the display options that switch the
// screen's effects. Every 16 chart steps the scene takes a palette pick, a
// permutation and four angles drawn once at the run's start, so a section
// shows the same colours whenever the song comes round to it again, also
// after a rewind. Also here: the screen ramp (colour layer 5 and the audio
// output filter's sweep) and the screen-effect reset.
//
// The options are the game's option query's (game_option_enabled: the
// extras toggles); the settings word is the live save's same word, read
// without the credits' restriction (0 while the save loads).
#include "engine/core/math/random.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/common/colours.h"

struct ColourSection {
  u16 order;   // a permutation of 0-4 as five 3-bit fields
  u16 angles;  // four 4-bit angle indices, 0-11
  u8 colour_a;  // palette entry 0-7
  u8 colour_b;
  u8 tone;      // tone entry 0-5
  u8 unused;
};
static_assert(sizeof(ColourSection) == 8);

inline constexpr f32 kSectionPalette[8][3] = {{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.75f}, {0.5f, 0.0f, 1.0f},
                                              {0.0f, 0.25f, 1.0f}, {0.0f, 1.0f, 1.0f}, {1.0f, 0.75f, 0.0f},
                                              {0.5f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.25f}};
inline constexpr f32 kPi = 3.14159265358979f;
inline constexpr f32 kToneAngles[6] = {-5.0f * kPi / 6.0f, -kPi / 2.0f, -kPi / 6.0f,
                                       kPi / 6.0f,         kPi / 2.0f,  5.0f * kPi / 6.0f};
constexpr f32 kNoSectionOverride = -1.0f;
constexpr u32 kSectionToneLayer = 4;
constexpr u32 kScreenRampLayer = 5;

struct ColourSectionState {
  ColourSection* sections;  // level memory, from the song load
  u32 count;
  u32 current;
  f32 override_position;    // kNoSectionOverride: none; used once
  f32 angles[4];            // radians, 0 while the sections are off
  f32 tint[3];              // 1, 1, 1 while the sections are off
  f32 section_tint[3];      // the current section's tint, shown by the song trace
  Vec4 lights[2][2];        // light colour sets 1 and 2
  u8 tint_flag;
  u8 rotation_fallbacks;    // sections whose order came from the rotation
};
extern ColourSectionState g_colour_sections;

// The song's section count: ceil(steps per second x length / steps per
// beat x 0.25), at least 1 and at most chart steps / 16 + 1 (a song
// without stems has length 1e30).
u32 game_colour_sections_count(f32 steps_per_second, f32 song_length, f32 steps_per_beat, u32 chart_steps);
// At song load: the zeroed array from level memory; returns the count (0
// when level memory cannot hold it: nothing is applied then).
u32 game_colour_sections_alloc();
// A word source for the fill; the run's is a generator seeded from one
// draw of the global generator.
using SectionDraw = u32 (*)(void* context);
void game_colour_sections_fill_with(SectionDraw draw, void* context);
// At each run start.
void game_colour_sections_fill();
// Each frame: applies the current section, the screen ramp or its removal,
// and returns the tint flag.
u32 game_colour_sections_apply();
// A section's tint: palette[colour B] scaled to luminance 0.5.
void game_colour_section_tint(const ColourSection& s, f32 out[3]);

// ---- Display options ------------------------------------------------------------------------

// Colour sections on: (option 3 or the settings word's top nibble) and
// option 5 clear and not the tutorial.
bool game_option_bit5_clear();
// Option 2, or the settings word has bits in 0xF00000.
bool game_option_bit2_or_setting();
// Option 5 and song play not paused.
bool game_option_effect_ramp();
// The lane colour remap's options: option 5 and the fixed palette
// (game_option_bit2_or_setting); the colour-assist flag stays clear.
LaneColourAssist play_colour_assist();

// ---- Screen effects and ramp -----------------------------------------------------------------

struct ScreenRampState {
  f32 fade;  // the active special's fade, 0-1 (the special event's tracker sets it)
  f32 applied_duck = 1.0f;  // the music duck the volumes were last set with
  u32 duck_changes;  // times the duck changed and the volumes were set again
  u32 duck_frames;   // frames the music played ducked
};
extern ScreenRampState g_screen_ramp;

// Neutral colours, layers 4 and 5 removed, the output filter off
// (low-pass, 24000 Hz, Q 1).
void game_screen_effect_reset();
// The output filter on as a high-pass: cutoff 800 - 800 x Hz, Q 4 - 3 x.
void game_screen_ramp_set(f32 x);
// Colour layer 5 from the special fade, then the filter's sweep.
void game_screen_ramp_update();
// While a fade runs: a = 0.8, b = 1, true (the sweep); else a = 1, b = 1,
// false (the filter off).
bool game_screen_ramp_values(f32* a, f32* b);
// The screen effect's music duck: 0.8 while the screen effect runs (option
// 5 on and the special's fade running), else 1.
f32 game_music_duck();
