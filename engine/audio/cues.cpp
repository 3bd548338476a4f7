/*
 * Reads the packed bytes of a cue definition by walking its variable-length entries from the head.
 * The sizing walk checks every entry against the byte count, and entry reading, mode choice and
 * sound linking each run it first, so their own stepping needs no bounds checks. Only linking
 * writes to the definition, and it leaves the flag bytes alone, so entry sizes stay the same.
 */
#include "engine/audio/cues.h"

#include <cstring>

#include "engine/core/bits.h"

namespace {

constexpr u32 kHeadBytes = 4;

// Flag bits 1-6 each add one word to the 4-byte entry start. In an alternate definition, entry
// flags 0x0B give 4 + 2 * 4 + 4 = 16 bytes.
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
    // The check above makes the flag byte readable before the size it implies is known, and keeps
    // the subtraction below from wrapping.
    const u32 size = entry_bytes(flags, d[at]);
    if (size > bytes - at) return 0;
    at += size;
  }
  return at;
}

bool cue_def_entry(const u8* d, u32 bytes, u32 index, CueEntry* out) {
  if (cue_def_size(d, bytes) == 0 || index >= d[1]) return false;
  const u8 flags = d[0];
  u32 at = kHeadBytes;
  for (u32 e = 0; e < index; ++e) at += entry_bytes(flags, d[at]);
  const u8 f = d[at];
  CueEntry c{};
  c.flags = f;
  c.sound = 0xFFFF;
  c.alternate = kCueNoAlternate;
  c.volume = 1.0f;
  c.pitch = 1.0f;
  if ((f & kCueEntryVariation) != 0) {
    c.sound = core_load<u16>(d + at + 2);
  } else {
    c.count = d[at + 2];
    c.select = d[at + 3];
  }
  u32 word = at + 4;
  if ((flags & kCueDefAlternate) != 0 && (f & kCueEntryVariation) != 0) {
    c.alternate = core_load<u32>(d + word);
    word += 4;
  }
  f32* fields[4] = {&c.volume, &c.volume_range, &c.pitch, &c.pitch_range};
  // Words are packed without gaps, so a header with flags 0x10 alone has its pitch range in the
  // first word. Bits 5 and 6 count towards the entry's size but are not read.
  for (u32 bit = 1; bit <= 4; ++bit) {
    if ((f & (1u << bit)) == 0) continue;
    *fields[bit - 1] = core_load<f32>(d + word);
    word += 4;
  }
  *out = c;
  return true;
}

u8 cue_def_mode(const u8* d, u32 bytes) {
  if (cue_def_size(d, bytes) == 0) return kCueInvalid;
  const u32 n = d[1];
  CueEntry first;
  // A definition of no entries fails here, so n - 1 below cannot wrap.
  if (!cue_def_entry(d, bytes, 0, &first)) return kCueInvalid;
  if ((first.flags & kCueEntryVariation) != 0) return n == 1 ? kCueSingle : kCueInvalid;
  // A header of no variations would select by s mod 0; one that promises
  // more variations than follow would read past the entries.
  if (first.count == 0 || first.count > n - 1) return kCueInvalid;
  if (first.select != kCueSelectRandom && first.select != kCueSelectIndexed) return kCueInvalid;
  for (u32 v = 1; v <= first.count; ++v) {
    CueEntry e;
    if (!cue_def_entry(d, bytes, v, &e) || (e.flags & kCueEntryVariation) == 0) return kCueInvalid;
  }
  return first.select == kCueSelectRandom ? kCueRandom : kCueIndexed;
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
      // The id is overwritten in place: linking the same bytes twice would look indices up as ids.
      const u16 index = static_cast<u16>(index_of(id));
      std::memcpy(d + at + 2, &index, 2);
      if ((flags & kCueDefAlternate) != 0) {
        const u32 alternate = core_load<u32>(d + at + 4);
        const u32 mapped = index_of(alternate);
        const u32 word = mapped == 0xFFFFu ? kCueNoAlternate : mapped;
        std::memcpy(d + at + 4, &word, 4);
      }
    }
    at += entry_bytes(flags, entry);
  }
  return true;
}
