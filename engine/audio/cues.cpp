#include "engine/audio/cues.h"

#include "engine/core/bits.h"

namespace {

constexpr u32 kHeadBytes = 4;

u32 entry_bytes(u8 definition_flags, u8 entry_flags) {
  u32 n = 4 + 4 * static_cast<u32>(__builtin_popcount(entry_flags & 0x7Eu));
  if ((definition_flags & kCueDefAlternate) != 0 && (entry_flags & kCueEntryVariation) != 0) n += 4;
  return n;
}

}  // namespace

u32 cue_def_size(const u8* d, u32 bytes) {
  if (d == nullptr || bytes < kHeadBytes) return 0;
  const u8 flags = d[0];
  const u32 n = d[1];
  u32 at = kHeadBytes;
  for (u32 e = 0; e < n; ++e) {
    if (at + 4 > bytes) return 0;
    const u32 size = entry_bytes(flags, d[at]);
    if (size > bytes - at) return 0;
    at += size;
  }
  return at;
}

bool cue_def_link_sounds(u8* d, u32 bytes, const u16* indices, u32 count) {
  if (cue_def_size(d, bytes) == 0) return false;
  const u8 flags = d[0];
  const u32 n = d[1];
  auto index_of = [&](u32 id) -> u32 { return id < count ? indices[id] : 0xFFFFu; };
  u32 at = kHeadBytes;
  for (u32 e = 0; e < n; ++e) {
    const u8 entry = d[at];
    if ((entry & kCueEntryVariation) != 0) {
      const u16 id = core_load<u16>(d + at + 2);
      const u16 index = static_cast<u16>(index_of(id));
      __builtin_memcpy(d + at + 2, &index, 2);
      if ((flags & kCueDefAlternate) != 0) {
        const u32 alternate = core_load<u32>(d + at + 4);
        const u32 mapped = index_of(alternate);
        const u32 word = mapped == 0xFFFFu ? 0xFFFFFFFFu : mapped;
        __builtin_memcpy(d + at + 4, &word, 4);
      }
    }
    at += entry_bytes(flags, entry);
  }
  return true;
}

// No cue records are registered until the cue pools exist, so there is
// nothing to give out.
void cue_alloc_voice_slot_arrays() {}
