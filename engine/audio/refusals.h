#pragma once
// The music's refusals: every sound record, cue reference or analysis file
// of the archive that the engine or the game turned away as malformed is
// counted here by kind and named once on standard error, so that a run of a
// damaged archive never reads like a clean one. The counts start again with
// each linked database (and with each song load for the analysis files).
#include "engine/core/types.h"

enum class AudioRefusalKind : u8 { SoundRecord, CueKey, AnalysisFile, Count };

struct AudioRefusalCounts {
  u32 by_kind[static_cast<u32>(AudioRefusalKind::Count)];
  u32 unnamed;  // refusals counted past the table of named ones: not printed again
};
extern AudioRefusalCounts g_audio_refusals;

// The refusals a run names; past it they are still counted.
constexpr u32 kAudioRefusalNames = 64;

// Counts one refusal and, the first time this item and reason are seen,
// prints "zorvane: song: refused ITEM: REASON".
void audio_refusal_note(AudioRefusalKind kind, const char* item, const char* reason);
// The count of one kind.
u32 audio_refusals(AudioRefusalKind kind);
// Every count back to 0 and every name forgotten.
void audio_refusals_reset();
// Forgets one kind only (the analysis files of the song before).
void audio_refusals_reset_kind(AudioRefusalKind kind);
// Whether refusal lines are printed (tests quiet them; counting goes on).
extern bool g_audio_refusals_print;
