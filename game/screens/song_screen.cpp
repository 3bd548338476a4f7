#include "game/screens/song_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/input/input.h"
#include "game/screens/play_screens.h"
#include "platform/common/calllog.h"
#include "platform/common/settings.h"

SongScreenState g_song_screen = {nullptr, SongScreenPhase::Undecided, 0, 0, 0, 0.0f, {kKeyboardSlot, kKeyboardSlot},
                                 {}, 0, 0, 0, nullptr, -1};

namespace {

void cannot_play(const SongScreenState& s) {
  const char* why = s.ops->cannot_play != nullptr ? s.ops->cannot_play() : nullptr;
  std::fprintf(stderr, "zorvane: song: level %u, difficulty %u cannot play (%s); no song runs\n", s.level,
               s.difficulty, why != nullptr ? why : "its music is not in the archive");
}

bool with_groups(const SongScreenState& s) { return s.ops != nullptr && s.ops->level_group != nullptr; }

// The linked level unlinked and its memory given back.
void drop_level() {
  SongScreenState& s = g_song_screen;
  if (!with_groups(s) || s.level_mark == nullptr) return;
  s.ops->drop_group();
  mem_up_restore(&g_arena, s.level_mark);
  s.level_mark = nullptr;
  s.group = -1;
}

// The level's group finished under a fresh mark (its read asked for
// already, or read now into the resident slot).
void link_level(u32 level, bool requested) {
  SongScreenState& s = g_song_screen;
  if (!with_groups(s)) return;
  const i32 group = s.ops->level_group(level);
  if (group < 0) return;
  s.level_mark = mem_up_mark(&g_arena);
  if (!requested && !s.ops->request_group(group, false)) return;
  if (s.ops->finish_group(group)) s.group = group;
}

// Selects and loads entry i, its group linked first; false when it cannot
// play (its line printed).
bool start_entry(u32 i, bool requested) {
  SongScreenState& s = g_song_screen;
  const SongEntry& e = s.entries[i];
  s.entry = i;
  s.level = e.level;
  s.difficulty = e.difficulty;
  s.frames = 0;
  s.stopped_seconds = 0.0f;
  if (!s.ops->select(e.level, e.difficulty)) {
    std::fprintf(stderr, "zorvane: song: no level %u at difficulty %u; no song runs\n", e.level, e.difficulty);
    return false;
  }
  link_level(e.level, requested);
  screen_bind_player_pad(0, kKeyboardSlot);
  // Player one asks for its actions through its own device record, which
  // now holds the bound slot alone.
  if (!s.ops->load(0)) {
    cannot_play(s);
    return false;
  }
  s.ops->begin();
  s.phase = SongScreenPhase::Playing;
  return true;
}

// Plays the entries from i on: the first that can play starts; when none
// can, the level is dropped and the front end owns the frame. With a
// level linked, the entry's group is read into the staging slot first.
void play_from(u32 i) {
  SongScreenState& s = g_song_screen;
  for (; i < s.entry_count; ++i) {
    bool requested = false;
    if (with_groups(s) && s.level_mark != nullptr) {
      const i32 next = s.ops->level_group(s.entries[i].level);
      requested = next >= 0 && s.ops->request_group(next, true);
      drop_level();
    }
    if (start_entry(i, requested)) return;
  }
  drop_level();
  s.phase = SongScreenPhase::Ended;
}

// The first call decides whether a song runs at all; selection and load
// happen there so that the first frame already plays (after the front
// end's frames when levels stream their groups).
void decide() {
  SongScreenState& s = g_song_screen;
  if (s.phase != SongScreenPhase::Undecided) return;
  s.phase = SongScreenPhase::Off;
  s.entry_count = 0;
  s.entry = 0;
  s.frontend_frames = 0;
  if (s.ops == nullptr) return;
  const char* setting = plat::setting("ZORVANE_SONG");
  if (setting != nullptr) {
    if (std::strcmp(setting, "off") == 0) return;
    s.entry_count = song_screen_parse_list(setting, s.entries, kSongEntries);
    if (s.entry_count == 0) {
      std::fprintf(stderr,
                   "zorvane: song: ZORVANE_SONG=%s is not level[,difficulty[,frames]][;...]; no song runs\n",
                   setting);
      return;
    }
  } else {
    s.entries[0] = SongEntry{kDemoLevel, 0, 0};
    s.entry_count = 1;
  }
  if (with_groups(s) && s.ops->level_group(s.entries[0].level) >= 0) {
    s.phase = SongScreenPhase::FrontEnd;
    return;
  }
  play_from(0);
}

void end_run(i32 outcome) {
  SongScreenState& s = g_song_screen;
  s.ops->end(outcome);
  s.phase = SongScreenPhase::Ended;
  play_from(s.entry + 1);
}

}  // namespace

void song_screen_install(const SongScreenOps* ops) {
  g_song_screen.ops = ops;
  g_song_screen.phase = SongScreenPhase::Undecided;
}

void song_screen_reset() { g_song_screen.phase = SongScreenPhase::Undecided; }

bool song_screen_parse(const char* text, u32* level, u32* difficulty) {
  char* end = nullptr;
  const unsigned long l = std::strtoul(text, &end, 10);
  if (end == text || l > 0xFFFFu) return false;
  unsigned long d = 0;
  if (*end == ',') {
    const char* start = end + 1;
    d = std::strtoul(start, &end, 10);
    if (end == start || d > 0xFFu) return false;
  }
  if (*end != '\0') return false;
  *level = static_cast<u32>(l);
  *difficulty = static_cast<u32>(d);
  return true;
}

void screen_bind_player_pad(u32 player, u32 slot) {
  if (player >= 2 || slot > kSlotKeyboard) return;
  g_song_screen.player_pads[player] = slot;
  PlayerDevices& d = g_input_players[player];
  d = PlayerDevices{};
  d.mask = static_cast<u16>(1u << slot);
  d.slots[0] = static_cast<u8>(slot);
  d.count = 1;
}

u32 song_screen_parse_list(const char* text, SongEntry* out, u32 capacity) {
  u32 n = 0;
  const char* at = text;
  while (true) {
    const char* end = std::strchr(at, ';');
    const size_t length = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
    char one[64];
    if (n == capacity || length == 0 || length >= sizeof(one)) return 0;
    std::memcpy(one, at, length);
    one[length] = '\0';
    // An entry is level[,difficulty] with an optional third field.
    u32 frames = 0;
    char* third = std::strchr(one, ',') != nullptr ? std::strchr(std::strchr(one, ',') + 1, ',') : nullptr;
    if (third != nullptr) {
      *third = '\0';
      char* tail = nullptr;
      const unsigned long f = std::strtoul(third + 1, &tail, 10);
      if (tail == third + 1 || *tail != '\0' || f == 0 || f > 0xFFFFFFFul) return 0;
      frames = static_cast<u32>(f);
    }
    SongEntry e{0, 0, frames};
    if (!song_screen_parse(one, &e.level, &e.difficulty)) return 0;
    out[n++] = e;
    if (end == nullptr) return n;
    at = end + 1;
  }
}

void song_screen_frontend_frame() {
  decide();
  SongScreenState& s = g_song_screen;
  if (s.phase != SongScreenPhase::FrontEnd) return;
  // The highlighted level: its group preloads while the front end shows.
  s.ops->want_group(s.ops->level_group(s.entries[0].level));
  if (++s.frontend_frames < kFrontEndFrames) return;
  play_from(0);
}

bool song_screen_active() {
  decide();
  const SongScreenPhase p = g_song_screen.phase;
  return p == SongScreenPhase::Playing || p == SongScreenPhase::Failed || p == SongScreenPhase::RunBack;
}

void song_screen_update() {
  plat::calllog_record("song_screen_update");
  if (!song_screen_active()) return;
  SongScreenState& s = g_song_screen;
  const SongScreenOps* ops = s.ops;
  ops->update();
  ++s.frames;
  const u32 limit = s.entries[s.entry].frames;
  if (limit != 0 && s.frames >= limit) {
    // Its frames ran out: ended as a quit would end it.
    end_run(0);
    return;
  }
  if (s.phase == SongScreenPhase::RunBack) {
    if (ops->run_back_restored()) end_run(2);
    return;
  }
  const i32 outcome = ops->outcome();
  if (outcome == 3) {
    // The music never became ready: the run ends with nothing recorded.
    cannot_play(s);
    end_run(3);
    return;
  }
  if (outcome == 2) {
    ops->run_back_start();
    ops->evaluate();
    s.phase = SongScreenPhase::RunBack;
    return;
  }
  if (outcome == 1) {
    s.phase = SongScreenPhase::Failed;
    ops->fail_hold();
    if (ops->rate() == 0.0f) {
      s.stopped_seconds += ops->frame_seconds();
      if (s.stopped_seconds >= kFailedEndSeconds) end_run(1);
    } else {
      s.stopped_seconds = 0.0f;
    }
    return;
  }
  // Rewound past the failure: the run goes on.
  s.phase = SongScreenPhase::Playing;
  s.stopped_seconds = 0.0f;
}

void song_screen_draw() {
  plat::calllog_record("song_screen_draw");
  if (!song_screen_active()) return;
  g_song_screen.ops->draw();
}
