#pragma once
// The song screen: plays one song from its selection to its end. Song play
// lies above the screens, so the screen reaches it through a table of
// operations that song play fills at start-up.
//
// ZORVANE_SONG=level[,difficulty] chooses the song (unset: the demo level;
// "off": the screen stays inactive and the front end owns the frame). Each
// frame the screen runs song play's update, then its draw. A failed run
// (no health left) has its rate brought to zero; rewinding past the failure
// resumes it, and the run ends 2 s after the clock stopped. A finished song
// is evaluated and run back to its start, and the run ends when the run-back
// restores its checkpoint.
#include "engine/core/types.h"

// Operations in slot order.
struct SongScreenOps {
  bool (*select)(u32 level, u32 difficulty);  // false: no such song
  bool (*load)(u32 player);                   // loads the song; the first player's actions are read through
                                              // input player record `player`; false: it cannot play
  void (*begin)();
  void (*update)();
  void (*draw)();
  i32 (*outcome)();  // 0 playing, 1 failed, 2 the song is over, 3 its music never became ready
  void (*fail_hold)();
  f32 (*rate)();
  f32 (*frame_seconds)();
  void (*run_back_start)();
  bool (*run_back_restored)();
  void (*evaluate)();
  void (*end)(i32 outcome);  // the outcome that ended the run: 1 failed, 2 the song is over, 3 cannot play
  const char* (*cannot_play)();  // why the song cannot play (null: its music is not in the archive)
};

constexpr u32 kDemoLevel = 0;
constexpr u32 kKeyboardSlot = 8;
constexpr f32 kFailedEndSeconds = 2.0f;

enum class SongScreenPhase : u8 { Undecided, Off, Playing, Failed, RunBack, Ended };

struct SongScreenState {
  const SongScreenOps* ops;
  SongScreenPhase phase;
  u32 level;
  u32 difficulty;
  u32 frames;            // frames the song ran
  f32 stopped_seconds;   // since the failed run's clock stopped
  u32 player_pads[2];    // the pad slot of each player
};
extern SongScreenState g_song_screen;

// Installs song play's operations (null: none) and decides again.
void song_screen_install(const SongScreenOps* ops);
// Back to undecided, keeping the operations.
void song_screen_reset();
// Reads "level[,difficulty]"; false when malformed.
bool song_screen_parse(const char* text, u32* level, u32* difficulty);
// The pad slot a player plays on (8: the keyboard): it becomes the only
// entry of that player's input device record (players 0 and 1).
void screen_bind_player_pad(u32 player, u32 slot);
