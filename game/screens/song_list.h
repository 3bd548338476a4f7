#pragma once
// The songs a headless run plays: ZORVANE_SONG lists them, separated by
// ';'. An entry is level[,difficulty[,frames[,mode]]] (frames: the run ends
// as a quit does after that many song frames; mode: the play mode, 0, 1 or
// 2; attract play is the attract screen's alone), "tutorial" (the first-run introduction: level 0, difficulty 0),
// "credits" (the special run: level 9), "opening" (level 0) or
// "challenge:N" (challenge N, 0-129, in play mode 2 at its definition's
// level and difficulty). Unset: the
// demo level; "off": no song. The main menu's least form takes the next
// entry each time the front end is entered.
#include "engine/core/types.h"

constexpr u32 kSongEntries = 8;
// The run kind of the "opening" entry: level 0 in play mode 0 with the
// opening credits before it.
constexpr u32 kRunKindOpening = 4;
constexpr u32 kDemoLevel = 0;
constexpr u32 kSongLevels = 10;
constexpr u32 kSongDifficulties = 6;

struct SongEntry {
  u32 kind;  // the run kind
  u32 level;
  u32 difficulty;
  u32 frames;  // 0: the run ends by itself
  u32 mode;
  i32 rule = -1;  // the challenge, -1 none
};

struct SongList {
  SongEntry entries[kSongEntries];
  u32 count;
  u32 next;     // the entry the next front-end entry takes
  u8 decided;   // the setting was read
};
extern SongList g_song_list;

// Reads the list (at most `capacity` entries): the entries read, 0 when
// an entry is bad; then `bad` (when given) holds that entry's text.
u32 song_list_parse(const char* text, SongEntry* out, u32 capacity, char* bad, u32 bad_size);
// Reads ZORVANE_SONG once (a bad setting prints one line naming the entry
// and lists nothing).
void song_list_decide();
// Forgets the setting: the next decide reads it again.
void song_list_reset();
// The next entry, or null when the list is spent.
const SongEntry* song_list_take();
