/*
 * Turns the ZORVANE_SONG text into a queue of runs and hands them out one at a time. Taking an
 * entry first makes sure the setting was read, and a latch in g_song_list keeps it from being read
 * again until a reset. The same parser backs the check registered with the settings, so both
 * accept the same lists. One bad entry rejects the whole list.
 */
#include "game/screens/song_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/progress/challenges.h"
#include "platform/common/settings.h"

SongList g_song_list = {};

namespace {

// One unsigned field ending at ',' or the entry's end; false when empty,
// not a number or above `limit`.
bool song_list_field(const char*& at, u32 limit, u32* out) {
  // strtoul would skip blanks and accept a sign, so the field must start with a digit. An
  // overflowing number comes back as ULONG_MAX and fails the limit.
  if (*at < '0' || *at > '9') return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(at, &end, 10);
  if (v > limit || (*end != ',' && *end != '\0')) return false;
  *out = static_cast<u32>(v);
  at = *end == ',' ? end + 1 : end;
  // After a comma another field must follow: "3," fails here, while "3" passes.
  return *end == '\0' || *at != '\0';
}

bool song_list_entry(const char* text, SongEntry* e) {
  *e = SongEntry{0, 0, 0, 0, 0, -1};
  if (std::strcmp(text, "tutorial") == 0) {
    e->kind = 1;
    return true;
  }
  if (std::strcmp(text, "credits") == 0) {
    e->kind = 2;
    e->level = 9;
    return true;
  }
  if (std::strcmp(text, "opening") == 0) {
    e->kind = kRunKindOpening;
    return true;
  }
  if (std::strncmp(text, "challenge:", 10) == 0) {
    const char* at = text + 10;
    u32 index = 0;
    if (!song_list_field(at, kChallengeCount - 1, &index) || *at != '\0') return false;
    e->rule = static_cast<i32>(index);
    e->mode = 2;
    return chal_definition(index, &e->level, &e->difficulty);
  }
  const char* at = text;
  if (!song_list_field(at, kSongLevels - 1, &e->level)) return false;
  if (*at == '\0') return true;
  if (!song_list_field(at, kSongDifficulties - 1, &e->difficulty)) return false;
  if (*at == '\0') return true;
  // The 0 that means no frame limit cannot be written out, so an entry that names a mode must also
  // give a frame count: "3,2,600,1" passes, "3,2,0,1" does not.
  if (!song_list_field(at, 0xFFFFFFFu, &e->frames) || e->frames == 0) return false;
  if (*at == '\0') return true;
  // The play modes a run of the list can have; attract play (255) is the
  // attract screen's own (ZORVANE_AUTOPILOT=attract).
  return song_list_field(at, 2, &e->mode) && *at == '\0';
}

bool song_setting_ok(const char* value, std::string* why) {
  if (std::strcmp(value, "off") == 0) return true;
  // Parsed into a scratch array, so checking a value leaves g_song_list untouched.
  SongEntry entries[kSongEntries];
  char bad[64] = {};
  if (song_list_parse(value, entries, kSongEntries, bad, sizeof(bad)) != 0) return true;
  *why = "the entry \"" + std::string(bad) + "\" is not one";
  return false;
}

const bool kSongRuleEntered [[maybe_unused]] = plat::setting_rule_add(
    {"ZORVANE_SONG", plat::SettingKind::kText,
     "off, or at most 8 entries separated by ';', each level[,difficulty[,frames[,mode]]] (level 0-9, "
     "difficulty 0-5, frames 1-268435455, mode 0-2), tutorial, credits, opening or challenge:N (0-129)",
     nullptr, 0, 0, song_setting_ok});

}  // namespace

u32 song_list_parse(const char* text, SongEntry* out, u32 capacity, char* bad, u32 bad_size) {
  u32 n = 0;
  const char* at = text;
  while (true) {
    const char* end = std::strchr(at, ';');
    const size_t length = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
    char one[64];
    const size_t kept = length < sizeof(one) ? length : sizeof(one) - 1;
    std::memcpy(one, at, kept);
    one[kept] = '\0';
    // The capacity test comes first because out[n] does not exist once n reaches capacity. A
    // trailing ';' leaves an empty last entry and fails too.
    if (n == capacity || length == 0 || length >= sizeof(one) || !song_list_entry(one, &out[n])) {
      if (bad != nullptr && bad_size > 0) std::snprintf(bad, bad_size, "%s", n == capacity ? at : one);
      return 0;
    }
    ++n;
    if (end == nullptr) return n;
    at = end + 1;
  }
}

void song_list_decide() {
  SongList& l = g_song_list;
  if (l.decided != 0) return;
  // Set before the parse, so a bad setting prints its line once and leaves the list empty.
  l.decided = 1;
  l.count = 0;
  l.next = 0;
  const char* setting = plat::setting("ZORVANE_SONG");
  if (setting == nullptr) {
    l.entries[0] = SongEntry{0, kDemoLevel, 0, 0, 0, -1};
    l.count = 1;
    return;
  }
  if (std::strcmp(setting, "off") == 0) return;
  char bad[64] = {};
  l.count = song_list_parse(setting, l.entries, kSongEntries, bad, sizeof(bad));
  if (l.count == 0) {
    std::fprintf(stderr,
                 "zorvane: song: ZORVANE_SONG entry \"%s\" is not level[,difficulty[,frames[,mode]]], tutorial, "
                 "credits, opening or challenge:N (at most %u entries); no song runs\n",
                 bad, kSongEntries);
  }
}

void song_list_reset() { g_song_list.decided = 0; }

const SongEntry* song_list_take() {
  song_list_decide();
  SongList& l = g_song_list;
  if (l.next >= l.count) return nullptr;
  // The pointer is into g_song_list itself; a decide after a reset overwrites the entry.
  return &l.entries[l.next++];
}
