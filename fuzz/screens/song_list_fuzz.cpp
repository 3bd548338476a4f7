// The song list (ZORVANE_SONG) from arbitrary text: a list either reads
// whole, every entry in range, or is refused with the bad entry's text
// (bounded and terminated); nothing is read past the text's end.
#include <cstdint>
#include <cstring>
#include <string>

#include "game/screens/song_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  SongEntry out[kSongEntries] = {};
  char bad[32];
  std::memset(bad, 'x', sizeof(bad));
  const u32 n = song_list_parse(text.c_str(), out, kSongEntries, bad, sizeof(bad));
  if (n > kSongEntries) __builtin_trap();
  if (n == 0 && std::memchr(bad, '\0', sizeof(bad)) == nullptr) __builtin_trap();
  for (u32 i = 0; i < n; ++i) {
    const SongEntry& e = out[i];
    // The kinds an entry makes: a level (0), the introduction (1), the
    // closing credits (2) and the opening run.
    if (e.level >= kSongLevels || e.difficulty >= kSongDifficulties || (e.kind > 2 && e.kind != kRunKindOpening)) {
      __builtin_trap();
    }
    if (e.rule >= 0 && e.mode != 2) __builtin_trap();
    if (e.mode > 2 && e.mode != 255) __builtin_trap();
  }
  return 0;
}
