/*
 * Keeps a count per kind of refused item, and a fixed table of hashes so that a refusal already in
 * it is neither counted nor printed again. A note searches the table first, then counts, and
 * stores and prints only while there is room. Both resets drop hashes along with counts, so an
 * item refused again afterwards is reported anew.
 */
#include "engine/audio/refusals.h"

#include <cstdio>

AudioRefusalCounts g_audio_refusals = {};
bool g_audio_refusals_print = true;

namespace {

// What was named: a hash of item and reason with its kind, so that one
// item met again (the same database linked twice) counts once.
struct NamedRefusal {
  u32 hash;
  AudioRefusalKind kind;
};
NamedRefusal g_named[kAudioRefusalNames];
u32 g_named_count = 0;

u32 fnv(u32 h, const char* s) {
  for (; s != nullptr && *s != '\0'; ++s) h = (h ^ static_cast<u8>(*s)) * 16777619u;
  return h;
}

}  // namespace

void audio_refusal_note(AudioRefusalKind kind, const char* item, const char* reason) {
  const u32 k = static_cast<u32>(kind);
  if (k >= static_cast<u32>(AudioRefusalKind::Count)) return;
  const u32 hash = fnv(fnv(2166136261u ^ k, item), reason);
  for (u32 i = 0; i < g_named_count; ++i) {
    if (g_named[i].hash == hash && g_named[i].kind == kind) return;
  }
  ++g_audio_refusals.by_kind[k];
  // With the table full the hash is not kept, so the same item met again raises both counts again.
  if (g_named_count == kAudioRefusalNames) {
    ++g_audio_refusals.unnamed;
    return;
  }
  g_named[g_named_count++] = NamedRefusal{hash, kind};
  if (g_audio_refusals_print) {
    std::fprintf(stderr, "zorvane: song: refused %s: %s\n", item != nullptr ? item : "?", reason != nullptr ? reason : "?");
  }
}

u32 audio_refusals(AudioRefusalKind kind) {
  const u32 k = static_cast<u32>(kind);
  return k < static_cast<u32>(AudioRefusalKind::Count) ? g_audio_refusals.by_kind[k] : 0;
}

void audio_refusals_reset() {
  g_audio_refusals = AudioRefusalCounts{};
  g_named_count = 0;
}

void audio_refusals_reset_kind(AudioRefusalKind kind) {
  const u32 k = static_cast<u32>(kind);
  if (k >= static_cast<u32>(AudioRefusalKind::Count)) return;
  g_audio_refusals.by_kind[k] = 0;
  // Survivors move down in place, since kept never exceeds i. The freed places can name new
  // refusals; unnamed stays as it is, not being split by kind.
  u32 kept = 0;
  for (u32 i = 0; i < g_named_count; ++i) {
    if (g_named[i].kind != kind) g_named[kept++] = g_named[i];
  }
  g_named_count = kept;
}
