#pragma once
// Sound cues at run time: the cue records over the definitions, the dense
// pool of playing instances with its handle pool, the eight sound groups,
// the cue-binding table and the three passes of the audio frame step.
//
// An instance is virtual until a voice plays it: paused, inaudible or
// without a free voice it keeps its position running on the clock. The
// owner of a looping, paused or finished instance keeps it by re-arming it
// every frame (cue_keep_alive); one that nobody re-arms is retired a frame
// later, while a playing one that does not loop runs to its end first.
// Handles are checked on every use: a stale one is ignored.
#include "engine/audio/cue_place.h"
#include "engine/core/math/random.h"
#include "engine/core/types.h"

constexpr u32 kCueInstances = 1024;
constexpr u32 kCueRecords = 256;
constexpr u32 kCueBuckets = 512;
constexpr u32 kCueBindingRows = 288;
constexpr u32 kSoundGroups = 8;
constexpr u8 kCueNoSlot = 255;
constexpr u16 kCueSlotReleased = 0xFFFF;
constexpr u16 kCueNoVoice = 0xFFFF;

// Instance flags.
constexpr u8 kCuePaused = 0x01;
constexpr u8 kCueLooping = 0x02;
constexpr u8 kCueAlternate = 0x04;
constexpr u8 kCueStreamed = 0x10;
constexpr u8 kCueReady = 0x20;
constexpr u8 kCueReposition = 0x40;
constexpr u8 kCuePlaced = 0x80;  // its voice sends by the instance's left and right gains

constexpr u8 kCueKeepAlive = 4;  // per frame of life; the two low bits are left alone
constexpr f32 kCueAudible = 1.0f / 128.0f;

struct SoundCue {
  const u8* definition;
  u32 definition_bytes;
  u8* slots;          // voice-slot array: slot_capacity slots of slot_width bytes
  u8 slot_capacity;   // the voice limit when the array was given
  u8 instance_count;
  u8 instance_limit;
  u8 voice_count;
  u8 voice_limit;
  u8 mode;        // 1-4
  u8 valid;       // mode 1-3
  u8 slot_width;  // 6 when valid, else 4
  u16 next;       // hash links
  u16 prev;
};

// A voice slot: u16 instance index (kCueSlotReleased once released), u8
// voices (0 or 1), u8 unused, u16 StreamVoice index (slot width 6 only).
struct CueVoiceSlot {
  u16 instance;
  u8 voices;
  u16 voice;
};

struct CueInstance {
  u8 flags;
  u8 group;       // 0-7
  u8 voice_slot;  // kCueNoSlot: none
  u8 keep_alive;
  u8 variation;   // indexed cues; 255 when not used
  u16 cue;
  u16 handle_slot;
  f32 position;  // seconds of instance time
  f32 length;    // play length
  f32 volume;
  f32 rate;
  u32 seed;
  f32 random_state;  // float(seed XOR 0x43E9BCE1)
  f32 place[2];      // left and right gains while kCuePlaced is set
};

struct CueHandleEntry {
  u16 index;  // instance index, or the next free entry
  u16 serial;
};

struct SoundGroup {
  f32 volume;
  f32 rate;
};

// Arguments of cue_play: flags (kCuePaused, kCueAlternate), the variation
// of an indexed cue, the start position in seconds, the seed (0: the next
// draw of the cue generator).
struct CueParams {
  u8 flags;
  u8 variation;
  f32 start;
  u32 seed;
};

// The sound group in the low byte of the first word.
struct PlayParams {
  u8 group;
  u8 unused[3];
  f32 volume;
  f32 rate;
};
static_assert(sizeof(PlayParams) == 12);

// A row of the cue-binding table; an unbound row has cue index -1.
struct CueBinding {
  i32 cue;
  PlayParams params;
  u32 extra[2];  // the game's own words
};
static_assert(sizeof(CueBinding) == 24);
static_assert(sizeof(CueBinding) * kCueBindingRows == 6912);

struct CueVariation {
  u8 flags;  // the flags given | kCueStreamed for a streamed sound
  f32 length;
};

struct CuePools {
  SoundCue* cues;
  u32 cue_capacity;
  u32 cue_count;
  u16* buckets;
  u64* voice_bits;  // cue i at bit 63 − i mod 64 of word i / 64
  u32 voice_words;
  CueInstance* instances;
  u32 instance_capacity;
  u32 live;
  CueHandleEntry* handles;
  u16 free_head;  // FIFO of free handle entries
  u16 free_tail;
  u8 default_instance_limit;
  u8 default_voice_limit;
  CueBinding* bindings;
  RandState generator;
  SoundGroup groups[kSoundGroups];
  u8 paused_groups;  // bit g: group g paused
  f32 volume_gains[11];
};

extern CuePools g_cues;

// ---- Start-up ---------------------------------------------------------------------------

// Carves the cue records, the hash (all buckets empty), the voice-bit set,
// the instance records and the handle pool from the arena.
void cue_pools_init(u32 instances, u32 cues, u8 instance_limit, u8 voice_limit);
// The 288-row cue-binding table, every row unbound (cue -1, group 0,
// volume and rate 1).
void cue_binding_table_init();
// The cue generator's three words from one draw of the global generator.
void cue_generator_seed(u32 draw);
// No group paused; all 8 groups at volume 1.0 and rate 1.0; the gains of
// the volume steps.
void cue_sound_groups_reset();

// ---- Cue records ------------------------------------------------------------------------

// The cue of a definition: found again (its limits raised to the asked ones
// where those are larger) or registered (limits: asked, else the
// definition's, else the pool defaults). -1 once every record is taken.
i32 cue_find_or_register(const u8* definition, u32 bytes, u8 instance_limit, u8 voice_limit);
SoundCue* cue_record(i32 cue);
// The next cue at or above `from` that holds voice slots, or -1.
i32 cue_voice_bits_next(u32 from);
CueVoiceSlot cue_slot_get(const SoundCue* cue, u32 slot);

// ---- Playing ------------------------------------------------------------------------------

// Starts an instance; its handle, or 0 when refused (cue -1 or unknown, the
// cue's instance limit, every instance live, no parameters).
u32 cue_play(const CueParams& params, i32 cue, const PlayParams* play);
// Plays a row of the binding table; 0 for an unbound row.
u32 cue_play_row(const CueParams& params, u32 row);
// The variation a seed chooses and its play length; a variation index at
// or above the group's count chooses the last variation.
CueVariation cue_resolve_variation(u32 seed, i32 cue, u8 flags, u8 variation);

// Stops the instance at an index: its voice slot marked released, its
// handle freed, the last live instance moved into its place.
void cue_stop(u32 instance);
void cue_stop_groups_0_to_2();

// By handle; a stale handle is ignored.
CueInstance* cue_instance(u32 handle);
void cue_stop_handle(u32 handle);
void cue_keep_alive(u32 handle);
void cue_resume(u32 handle);
void cue_pause(u32 handle);
void cue_set_volume(u32 handle, f32 volume);
// The volume of an instance started from a binding row, relative to the
// row's own volume (the level its sound was mastered for): a caller's 1.0
// plays the row as cue_play_row starts it.
void cue_set_row_volume(u32 handle, u32 row, f32 volume);
// Paused at x; one holding a voice slot is marked for a reposition, and a
// streamed one loses ready until its voice has buffered again.
void cue_set_position(u32 handle, f32 x);
// Sends the instance's voice by the gains from now on.
void cue_set_place(u32 handle, CuePlace place);

// Not stale, group and instance not paused, looping or not at its end.
bool cue_is_playing(u32 handle);
// What is left of the other rendering: (1 − position / length) times the
// play length with the alternate bit inverted, within [0, that length].
f32 cue_time_left(u32 handle);

// ---- Sound groups -----------------------------------------------------------------------

void cue_group_set_volume(u32 group, f32 volume);
void cue_group_set_rate(u32 group, f32 rate);
void cue_groups_set_paused(u8 mask);
// The gain of a volume step 0-10: 0 silent, 1-10 = −27 ... 0 dB.
f32 cue_volume_step_gain(u32 step);
// Music (groups 2 and 4) and effects (groups 0, 1 and 3) volume steps.
void cue_apply_volume_steps(u8 music, u8 effects);
// The save image's volume steps through the progress link; without a save
// image the groups keep their volumes.
void cue_apply_volume_options();

// ---- Frame passes -------------------------------------------------------------------------

// A: released voice slots give their voices back and are compacted.
void cue_compact_voice_slots();
// B: instances age, are retired, take or give up voice slots, and advance
// in virtual time.
void cue_age_and_assign(f32 dt);
// C: voices start, follow their instances and report their positions.
void cue_steer_voices(f32 dt);
