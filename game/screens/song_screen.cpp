#include "game/screens/song_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/input/input.h"
#include "game/screens/play_screens.h"
#include "platform/common/calllog.h"
#include "platform/common/settings.h"

SongScreenState g_song_screen = {nullptr, SongScreenPhase::Undecided, 0, 0, 0, 0.0f, {kKeyboardSlot, kKeyboardSlot}};

namespace {

void cannot_play(const SongScreenState& s) {
  const char* why = s.ops->cannot_play != nullptr ? s.ops->cannot_play() : nullptr;
  std::fprintf(stderr, "zorvane: song: level %u, difficulty %u cannot play (%s); no song runs\n", s.level,
               s.difficulty, why != nullptr ? why : "its music is not in the archive");
}

// The first call decides whether a song runs at all; selection and load
// happen there so that the first frame already plays.
void decide() {
  SongScreenState& s = g_song_screen;
  if (s.phase != SongScreenPhase::Undecided) return;
  s.phase = SongScreenPhase::Off;
  if (s.ops == nullptr) return;
  const char* setting = plat::setting("ZORVANE_SONG");
  u32 level = kDemoLevel;
  u32 difficulty = 0;
  if (setting != nullptr) {
    if (std::strcmp(setting, "off") == 0) return;
    if (!song_screen_parse(setting, &level, &difficulty)) {
      std::fprintf(stderr, "zorvane: song: ZORVANE_SONG=%s is not level[,difficulty]; no song runs\n", setting);
      return;
    }
  }
  if (!s.ops->select(level, difficulty)) {
    std::fprintf(stderr, "zorvane: song: no level %u at difficulty %u; no song runs\n", level, difficulty);
    return;
  }
  screen_bind_player_pad(0, kKeyboardSlot);
  s.level = level;
  s.difficulty = difficulty;
  s.frames = 0;
  s.stopped_seconds = 0.0f;
  // Player one asks for its actions through its own device record, which
  // now holds the bound slot alone.
  if (!s.ops->load(0)) {
    cannot_play(s);
    return;
  }
  s.ops->begin();
  s.phase = SongScreenPhase::Playing;
}

void end_run(i32 outcome) {
  g_song_screen.ops->end(outcome);
  g_song_screen.phase = SongScreenPhase::Ended;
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
