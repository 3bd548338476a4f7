#pragma once
// The front end's turntable screen (screen 27): a model of two record
// decks and a mixer in front of the scene camera. The player loads any of
// 14 tracks onto either deck from the track list panel, plays, pauses,
// bends, scratches and beat-matches them (game/screens/turntable_deck.h),
// changes their tempo and mixes them with a crossfader; each deck shows its
// track, time and tempo on a dot-matrix display with a ten-bar spectrum,
// its beat on four lights, and three level needles swing with its music.
//
// Song play owns the song records and the scene camera: they reach the
// screen through TurntableHostOps, which song play fills at start-up; the
// stems play through engine/audio directly. Without a host the list holds
// only the four extra tracks. Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/ui/ui_pointer.h"
#include "game/screens/hud_lists.h"
#include "game/screens/turntable_deck.h"

constexpr u32 kTurntableTracks = 14;
constexpr u32 kTurntableLevels = 10;
constexpr u32 kTurntableNeedles = 6;
constexpr u64 kTurntableModelKey = u64{1070812335} << 32 | 902122058u;
constexpr u32 kTurntableNodeSpace = 0x3fd34caf;  // the high word of every node key
constexpr u32 kTurntableCrossfaderNode = 0x6da637a9;
constexpr u32 kTurntableNeedleSeed = 0x959846c1;
// Per deck node kinds, in order: platter, tone arm, pitch fader, play
// button, list button, display.
constexpr u32 kTurntableKinds = 6;
extern const u32 kTurntableKindSeed[kTurntableKinds];
constexpr u32 kTurntableLightPart = 11;  // drawn only in the light pass

// The dot-matrix display: 132 x 50 dots, one bit each, MSB first.
constexpr u32 kDisplayColumns = 132;
constexpr u32 kDisplayRows = 50;
constexpr u32 kDisplayWords = 207;
constexpr f32 kDisplayPitch = 0.027f;
constexpr u32 kDisplayColour = 0xFF00A5FFu;
constexpr u32 kDisplayLayer = 20;
constexpr u8 kDisplayPriority = 127;
constexpr u32 kDisplayStateA = 16772;
constexpr u32 kDisplayStateB = 0x040C8118u;
static_assert(kDisplayWords * 32 >= kDisplayColumns * kDisplayRows);

// One dot vertex of the dynamic ring.
struct DisplayVertex {
  f32 x, y, z;
  u32 uv;  // two packed 16-bit values, 0 or 0x7fff
  u32 colour;
};
static_assert(sizeof(DisplayVertex) == 20);

// What the screen needs of song play and the scene camera (null slots: none).
struct TurntableHostOps {
  // The level at table index i: its first chart's stems, steps per second
  // and the level record's first word; false when the level has none.
  bool (*level_song)(u32 index, DeckSong* out, u32* first_word);
  // Marks the model and the named spectrum files for every level group.
  void (*mark)(void* masks, u64 model_key, const char* const* spectrum_names, u32 count, u32 flags);
  // The scene camera's camera-to-world matrix.
  Mat34 (*camera_world)();
};
extern const TurntableHostOps* g_turntable_host;

// A track of the list: the panel's entry (its own bytes point at the song).
struct TurntableTrack {
  TrackEntry entry;
  DeckSong song;
  f32 beat_offset;  // beats
};

struct TurntableDrag {
  f32 grab_height;
  i32 control;  // 0 none, 1 crossfader, 2-3 pitch fader of deck 0-1, 4-5 platter of deck 0-1
  f32 grab_offset;
  f32 scratch_position;
};

struct TurntableNeedle {
  f32 value, target, velocity;
};

struct TurntableScreen {
  u8 state;  // 0 off, 1 shown, 2 leaving
  f32 slide;
  f32 slide_velocity;
  f32 crossfader;
  f32 crossfader_velocity;
  f32 last_fader;  // the controller's last pitch-fader reading
  u8 selected;
  u8 panel;
  TurntableDrag drag;
  TurntableDeck decks[2];
  TurntableNeedle needles[kTurntableNeedles];
  TurntableTrack tracks[kTurntableTracks];
  TrackEntry entries[kTurntableTracks];
  const void* model;  // the ModelAsset, null when missing
  i16 nodes[2][kTurntableKinds];
  i16 needle_nodes[kTurntableNeedles];
  i16 crossfader_node;
  u32 look_seed;
};
extern TurntableScreen g_turntable_screen;

// What the run's turntable line shows.
struct TurntableCounts {
  u32 enters;
  u32 frames;       // updates while shown
  u32 draws;        // frames drawn
  u32 displays;     // display items queued
  u32 dots;         // dots written, all displays
  u32 lit_parts;    // lit parts drawn
  u32 beat_lights;  // beat lights drawn
  u32 refused;      // display items the ring or the list refused
  u32 picks;        // drags the pick boxes started
};
extern TurntableCounts g_turntable_counts;

// The track list's extra tracks' stems (intro, menu, credits, concept).
constexpr u32 kTurntableExtras = 4;

void turntable_init();
void turntable_mark(void* masks);
void turntable_enter();
void turntable_leave();
// True to leave.
bool turntable_input();
void turntable_update();
void turntable_draw();
bool turntable_finished();
void turntable_open_list(u32 deck);
void turntable_deck_button(u32 deck);
void turntable_beat_match(u32 deck);
void turntable_pointer();
void turntable_pick_build();
// The model's frame: at (0, 0.4 + slide, 10.5) in the camera's frame,
// turned to face the camera.
Mat34 turntable_pose();

void turntable_pick_crossfader(u64 user, u32 id, const UiPickHit& hit);
void turntable_pick_fader(u64 user, u32 id, const UiPickHit& hit);
void turntable_pick_platter(u64 user, u32 id, const UiPickHit& hit);
void turntable_pick_play(u64 user, u32 id, const UiPickHit& hit);
void turntable_pick_list(u64 user, u32 id, const UiPickHit& hit);

// Deck volumes from the crossfader: max(0, 0.5 -/+ 0.5 x crossfader).
f32 turntable_deck_volume(u32 deck, f32 crossfader);
// The tone arm's target angle at song time t of a track of length l.
f32 turntable_arm_target(f32 t, f32 length);
// Seconds of track a platter turn of `angle` radians moves (1.8 s a turn).
f32 turntable_platter_seconds(f32 angle);
// The controller's pitch-fader change from the last reading, taking a wrap
// the short way round.
f32 turntable_fader_change(f32 reading, f32 last);

// The beat light lit at visual time t on the deck: its mesh part (2 + 5 d
// + beat of the bar) and draw style (11 on the bar's first beat, else 12);
// false when none is lit.
bool turntable_beat_light(u32 deck, f32 t, u32* part, u32* style);

// ---- The display ------------------------------------------------------------------------------

inline bool display_bit(const u32* bitmap, u32 column, u32 row) {
  const u32 n = row * kDisplayColumns + column;
  return (bitmap[n / 32] >> (31 - n % 32) & 1u) != 0;
}
void display_set(u32* bitmap, i32 column, i32 row);
// The text's glyphs from the display font set from the row, side by side;
// spans beyond the display are cut.
void turntable_display_text(u32* bitmap, const char* text, i32 row);
// The deck's whole display: name, time and tempo lines, ten bars, baseline.
void turntable_display_fill(u32* bitmap, const TurntableDeck* deck, const f32 bands[10]);
// The lit dots as two triangles each, centred on the origin; returns the
// vertices written (at most capacity).
u32 turntable_display_dots(const u32* bitmap, DisplayVertex* out, u32 capacity);
// Queues the display: the dots into the dynamic ring, one render item in
// layer 20 at priority 127 with the node's matrix. False when refused.
bool turntable_display_draw(const u32* bitmap, const Mat34& node);

// "zorvane: turntable: entered E, frames F, loads L, switched S, resynced R, parked P,
// matches M, displays D, dots N, beat lights B, picks K, model found|missing (J nodes)";
// characters written.
int turntable_counts_format(char* out, u32 size);
