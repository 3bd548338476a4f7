#pragma once
// The song screen: plays one song from its selection to its end. Song play
// lies above the screens, so the screen reaches it through a table of
// operations that song play fills at start-up.
//
// ZORVANE_SONG=level[,difficulty[,frames]][;...] lists the songs played in
// turn (unset: the demo level; "off": the screen stays inactive and the
// front end owns the frame); a run with frames ends after that many, as a
// quit. Each frame the screen runs song play's update, then its draw.
//
// With song play's level-group operations the front end first owns 30
// frames, holding the first entry's group as the wanted one (it preloads);
// each level start takes an arena mark, has its group read into the
// resident slot and finished (the switch's hooks run) and loads the song.
// At a run's end the next entry's group is read into the staging slot
// while the level is still linked, the level is dropped (its mark given
// back) and the switch finished; after the last run the level is dropped
// and the front end owns the frame. Each run prints its song line as it
// ends. A failed run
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
  void (*end)(i32 outcome);  // the outcome that ended the run: 0 its frames ran out, 1 failed, 2 the song is
                             // over, 3 cannot play; prints the run's song line
  const char* (*cannot_play)();  // why the song cannot play (null: its music is not in the archive)
  // Level groups (null: songs need no group; the first plays at once).
  i32 (*level_group)(u32 level);            // the level's streamed group, -1 none
  void (*want_group)(i32 group);            // the front end's highlighted group
  bool (*request_group)(i32 group, bool staging);  // false: refused
  bool (*finish_group)(i32 group);          // waits for the read unless it was preloaded, links it and runs
                                            // the switch's hooks; false: nothing linked
  void (*drop_group)();                     // unlinks the current level
};

constexpr u32 kDemoLevel = 0;
constexpr u32 kKeyboardSlot = 8;
constexpr f32 kFailedEndSeconds = 2.0f;
constexpr u32 kSongEntries = 8;
constexpr u32 kFrontEndFrames = 30;

enum class SongScreenPhase : u8 { Undecided, Off, FrontEnd, Playing, Failed, RunBack, Ended };

struct SongEntry {
  u32 level;
  u32 difficulty;
  u32 frames;  // 0: the run ends by itself
};

struct SongScreenState {
  const SongScreenOps* ops;
  SongScreenPhase phase;
  u32 level;
  u32 difficulty;
  u32 frames;            // frames the song ran
  f32 stopped_seconds;   // since the failed run's clock stopped
  u32 player_pads[2];    // the pad slot of each player
  SongEntry entries[kSongEntries];
  u32 entry_count;
  u32 entry;             // the entry playing or next
  u32 frontend_frames;   // frames the front end held the first group wanted
  u8* level_mark;        // the upward cursor before the linked level; null when none is linked
  i32 group;             // the linked level's group, -1 none
};
extern SongScreenState g_song_screen;

// Installs song play's operations (null: none) and decides again.
void song_screen_install(const SongScreenOps* ops);
// Back to undecided, keeping the operations.
void song_screen_reset();
// Reads "level[,difficulty]"; false when malformed.
bool song_screen_parse(const char* text, u32* level, u32* difficulty);
// Reads "level[,difficulty[,frames]][;...]" (at most kSongEntries);
// the entries read, 0 when malformed.
u32 song_screen_parse_list(const char* text, SongEntry* out, u32 capacity);
// The front end's frame while no song runs: holds the first entry's group
// wanted, then starts the first level.
void song_screen_frontend_frame();
// The pad slot a player plays on (8: the keyboard): it becomes the only
// entry of that player's input device record (players 0 and 1).
void screen_bind_player_pad(u32 player, u32 slot);
