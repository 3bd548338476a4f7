#pragma once
// Attract play: when the main menu has been left untouched for a minute,
// the game plays excerpts of its levels by itself, one after another in a
// shuffled order, fading each in and out under a pulsing caption, until
// the player touches any control.
//
// The front-end manager asks `attract_idle_tick` each frame of its menus;
// `attract_start` chooses the next entry (the managers select it as a run
// of play mode 255 through song play's table); the song-play manager asks
// `attract_frame` every frame of an attract run: 0 go on, 1 the player
// stopped it, 2 the next entry follows.
//
// The next entry's level is streamed while the current one plays. The
// level-group control of the game (game/play/group_control.h) does that
// work: the request is a read of the level's group into the staging slot
// (made once the entry is past its half, with the control idle); "swapped
// in" is that read complete; a stop is the engine's stream stop, and the
// undo is the control's abandon once the read has stopped. Song play
// reaches it, and the song position, through `g_attract_host`.
#include "engine/core/math/random.h"
#include "engine/core/types.h"
#include "engine/ui/ui_element.h"

// One excerpt: level, difficulty, start and length in chart steps; the
// song load seeks to the start.
struct AttractEntry {
  u16 level;
  u16 difficulty;
  f32 start;
  f32 length;
};
static_assert(sizeof(AttractEntry) == 12);
constexpr u32 kAttractEntries = 10;
extern const AttractEntry kAttractEntryTable[kAttractEntries];

constexpr u8 kAttractNoLevel = 255;
constexpr f32 kAttractIdleSeconds = 60.0f;
constexpr f32 kAttractFadeSteps = 8.0f;
constexpr f32 kAttractIntroSteps = 24.0f;
constexpr u32 kAttractCaptionRow = 563;

struct AttractState {
  f64 idle;  // seconds untouched on the main menu
  u8 playlist[kAttractEntries];
  u8 length;
  u8 position;  // the next playlist place
  i8 entry;     // playing, -1 none
  u8 requested_level;  // streamed for the next entry, 255 none
  u8 request_accepted; // the control took the request (else nothing to wait for)
  u8 exiting;
  u8 stopping;  // the stream stop was sent; the undo waits for it
  f32 fade;     // 0-1; the sound groups follow it in play mode 255
  f32 phase;    // the caption's pulse, [-pi, pi]
  f32 glow;
  f64 background_clock;
  f64 background_next_key;
  UiElementState element;  // the caption's element
  RandState shuffle;
  // Since start-up, for the screens line.
  u32 starts;
  u32 reshuffles;
  u32 stops;
  u32 next_entries;
  u32 fades_in;   // entries whose fade reached 1
  u32 captions;   // caption draws
};
extern AttractState g_attract;

// What attract play reaches of song play and its level streaming. Unset
// slots: position 0; no streaming (a request counts as swapped in at once).
struct AttractHostOps {
  f32 (*song_position)();              // chart steps
  i32 (*level_group)(u32 level);       // -1 none
  bool (*group_idle)(i32 group);       // the control is idle with this group or none chosen
  bool (*group_request)(i32 group);    // into the staging slot; false: refused
  bool (*group_read_done)(i32 group);  // the requested read is complete
  void (*stream_stop)();
  bool (*stream_stopped)();            // the stopped read has ended
  void (*group_abandon)();
  void (*fade_overlay)(f32 alpha);     // a full-screen black overlay
  void (*group_cancel)();              // stop, wait for and undo the staged read
};
extern AttractHostOps g_attract_host;

// The idle time before attract play starts (seconds): 60, or the test
// setting ZORVANE_ATTRACT_IDLE read at the reset.
extern f32 g_attract_idle_limit;

// Game start: idle, fade and clocks 0, no entry, no requested level, a
// playlist of length 1 at position 1 (the first start reshuffles).
void attract_reset();
// The front-end manager's frame: true when attract play should start.
bool attract_idle_tick();
// The next entry: its level and difficulty (the managers select it in play
// mode 255); fade 0.
void attract_start(u32* level, u32* difficulty);
// One frame of an attract run: 0 go on, 1 stopped, 2 the next entry.
i32 attract_frame();
// Attract play is over (the managers return to the front end): no entry,
// nothing requested, full volume, the idle time from 0.
void attract_end();
// The fade overlay and the caption, drawn over the song.
void attract_draw();
// True while an entry fades in or is within 24 steps of its start: lane
// input is ignored.
bool attract_intro_active();
// The entry's start (chart steps), 0 with none playing.
f32 attract_entry_start();
// The attract fade while an entry plays, else 1: the song-play sound
// factors' multiplier in play mode 255.
f32 attract_volume_factor();
// True when the next run's group was requested by attract play and the
// control took it: the managers then wait for that read rather than ask
// again.
bool attract_group_requested(i32 group);

// A new playlist: the generator seeded from one global value, n = campaign
// progress at difficulty 0 + 1 (at least 5, at most 10; 5 while the save
// loads); the old list's last entry never comes first.
void attract_reshuffle();
// Fills 0 ... n-1 and shuffles forward with the generator.
void attract_shuffle(u8* list, RandState* generator, u32 n);
