// Cue records, instances and handles, the sound groups, the binding table
// and the three cue passes of the audio frame step.
#include "engine/audio/cue_pools.h"

#include <cmath>
#include <cstring>

#include "engine/audio/audio.h"
#include "engine/audio/backend.h"
#include "engine/audio/cues.h"
#include "engine/audio/sounds.h"
#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/core/progress_link.h"

// Plays sound cues as light instances that can run with or without a real voice. cue_play puts an
// instance at the end of a dense array and returns a handle; cue_age_and_assign retires instances
// that nobody keeps alive and hands out voice slots; cue_steer_voices gives slots their voices,
// pushes volume and rate to them and reads the position back. Instances, handles and slots refer
// to each other by index in g_cues, so whatever moves one must patch the others. cue_pools_init
// clears all of g_cues, so the binding table, generator seed and sound groups are set up after it,
// and cues get their slot arrays only in cue_alloc_voice_slot_arrays.
CuePools g_cues;

namespace {

// Ends the 16-bit index chains, so no record or handle slot may itself have this index;
// cue_pools_init caps the counts to keep it so.
constexpr u16 kNoLink = 0xFFFF;
constexpr u32 kSeedMix = 0x43E9BCE1u;
constexpr u32 kGeneratorMix = 0x0AF613E0u;
// 2 to the power −31. It scales a random state to the share of a range that is added to a base:
// state 2^30 with base 1.0 and range 0.2 gives 1.1.
constexpr f32 kTwoPowMinus31 = 4.656612873077393e-10f;
constexpr f32 kRatioMin = 0.001f;
constexpr f32 kRatioMax = 4.0f;

// Works modulo 2^32 through unsigned wrap. The multiplier is odd, so different seeds always give
// different results.
u32 lcg(u32 x) { return x * 1664525u + 1013904223u; }

u8* slot_at(const SoundCue& c, u32 s) { return c.slots + s * c.slot_width; }

// Packs a slot as two bytes of instance index, one of voice count, one zero and, in slots of six
// bytes, two of voice index. The memcpy calls keep the layout free of struct padding; cue_slot_get
// reads the same offsets.
void slot_put(const SoundCue& c, u32 s, const CueVoiceSlot& v) {
  u8* p = slot_at(c, s);
  std::memcpy(p, &v.instance, 2);
  p[2] = v.voices;
  p[3] = 0;
  if (c.slot_width >= 6) std::memcpy(p + 4, &v.voice, 2);
}

void voice_bit_set(u32 cue, bool on) {
  // Cue 0 takes the top bit of its word, so that counting leading zeros in cue_voice_bits_next
  // yields the lowest cue first.
  const u64 bit = u64{1} << (63 - cue % 64);
  if (on) {
    g_cues.voice_bits[cue / 64] |= bit;
  } else {
    g_cues.voice_bits[cue / 64] &= ~bit;
  }
}

bool group_paused(u8 group) { return (g_cues.paused_groups >> group & 1u) != 0; }

// ---- Handles ----

u16 handle_take() {
  CuePools& p = g_cues;
  const u16 s = p.free_head;
  if (s == kNoLink) return kNoLink;
  p.free_head = p.handles[s].index;
  if (p.free_head == kNoLink) p.free_tail = kNoLink;
  return s;
}

void handle_free(u16 s) {
  CuePools& p = g_cues;
  CueHandleEntry& e = p.handles[s];
  // Serials count down and skip 0, so no handle is ever 0.
  e.serial = e.serial == 1 ? 0xFFFF : static_cast<u16>(e.serial - 1);
  e.index = kNoLink;
  if (p.free_tail == kNoLink) {
    p.free_head = s;
  } else {
    p.handles[p.free_tail].index = s;
  }
  p.free_tail = s;
}

// ---- Variations ----

// The entry of the variation a seed (random) or an index (indexed) chooses,
// with the random state advanced past the group header's draws and the
// group's pitch and volume factors.
struct Chosen {
  CueEntry variation;
  f32 group_pitch;
  f32 group_volume;
  // Left where the group's draws ended, so that factors carries on the same sequence for the
  // variation's own ranges.
  f32 state;
  bool ok;
};

Chosen choose(const SoundCue& c, u32 seed, u8 index, f32 state) {
  Chosen r{};
  r.group_pitch = 1.0f;
  r.group_volume = 1.0f;
  r.state = state;
  if (c.valid == 0) return r;
  u32 entry = 0;
  if (c.mode != kCueSingle) {
    CueEntry header;
    if (!cue_def_entry(c.definition, c.definition_bytes, 0, &header)) return r;
    const u32 k = header.count;
    u32 j = 0;
    if (c.mode == kCueRandom) {
      // Seed 1 gives 1015568748; with five variations that is j = 3, hence entry 4, as entry 0 is
      // the group header.
      j = lcg(seed) % k;
    } else {
      // The caller keeps the index below k; one that is not takes the last.
      j = index < k ? index : k - 1;
    }
    r.group_pitch = header.pitch;
    // A draw is made only when its range flag is set, and pitch comes before volume. Changing the
    // order or drawing unconditionally would change what every stored seed sounds like.
    if ((header.flags & kCueEntryPitchRange) != 0) {
      r.state = rand_park_miller(r.state);
      r.group_pitch = header.pitch + header.pitch_range * kTwoPowMinus31 * r.state;
    }
    r.group_volume = header.volume;
    if ((header.flags & kCueEntryVolumeRange) != 0) {
      r.state = rand_park_miller(r.state);
      r.group_volume = header.volume + header.volume_range * kTwoPowMinus31 * r.state;
    }
    entry = 1 + j;
  }
  r.ok = cue_def_entry(c.definition, c.definition_bytes, entry, &r.variation);
  return r;
}

struct Factors {
  f32 pitch;   // variation pitch × group pitch
  f32 volume;  // variation volume × group volume
  u32 sound;   // the sound the instance plays (0xFFFFFFFF none)
  bool ok;
};

// Depends only on the cue and the instance's seed, variation, flags and starting state, none of
// which it writes. Calling it every frame therefore repeats the same random pitch and volume
// instead of making them jitter.
Factors factors(const SoundCue& c, const CueInstance& in) {
  Factors f{1.0f, 1.0f, 0xFFFFFFFFu, false};
  Chosen ch = choose(c, in.seed, in.variation, in.random_state);
  if (!ch.ok) return f;
  const CueEntry& v = ch.variation;
  f32 pitch = v.pitch;
  if ((v.flags & kCueEntryPitchRange) != 0) {
    ch.state = rand_park_miller(ch.state);
    pitch = v.pitch + v.pitch_range * kTwoPowMinus31 * ch.state;
  }
  f32 volume = v.volume;
  if ((v.flags & kCueEntryVolumeRange) != 0) {
    ch.state = rand_park_miller(ch.state);
    volume = v.volume + v.volume_range * kTwoPowMinus31 * ch.state;
  }
  f.pitch = pitch * ch.group_pitch;
  f.volume = volume * ch.group_volume;
  if ((in.flags & kCueAlternate) != 0) {
    f.sound = v.alternate;
  } else {
    // The 16-bit "none" is widened to the 32-bit one, which sound_of turns into null because it is
    // out of range.
    f.sound = v.sound == 0xFFFF ? 0xFFFFFFFFu : v.sound;
  }
  f.ok = true;
  return f;
}

const SoundRecord* sound_of(u32 sound) { return sound < kSoundRecords ? audio_sound_record(sound) : nullptr; }

// Moves the position of an instance that no voice is driving. Pitch is absent on purpose: the
// length was already divided by it, so position and length are both in time as heard.
void advance(CueInstance& in, f32 dt) {
  in.position += in.rate * g_cues.groups[in.group].rate * dt;
  if ((in.flags & kCueLooping) != 0) {
    if (in.length > 0.0f) {
      in.position = std::fmod(in.position, in.length);
      // fmod keeps the sign of its first operand, so a negative rate can leave a negative
      // remainder; adding the length brings it back into the loop.
      if (in.position < 0.0f) in.position += in.length;
    } else {
      in.position = 0.0f;
    }
  } else if (in.position > in.length) {
    in.position = in.length;
  }
}

StreamVoice* voice_of(u16 index) { return index < kStreamVoices ? &g_audio.voices[index] : nullptr; }

// Removes a slot at once: its voice released, the last slot moved into its
// place (that instance follows it).
void slot_remove(u32 cue, u32 s) {
  SoundCue& c = g_cues.cues[cue];
  const CueVoiceSlot slot = cue_slot_get(&c, s);
  if (slot.voices != 0) {
    if (StreamVoice* v = voice_of(slot.voice)) audio_voice_release(v);
  }
  const u32 last = c.voice_count - 1u;
  if (s != last) {
    const CueVoiceSlot moved = cue_slot_get(&c, last);
    slot_put(c, s, moved);
    // A released slot has no instance behind it, so there is no back link to patch when such a
    // slot is the one moved.
    if (moved.instance != kCueSlotReleased) g_cues.instances[moved.instance].voice_slot = static_cast<u8>(s);
  }
  --c.voice_count;
  if (c.voice_count == 0) voice_bit_set(cue, false);
}

// The instance leaves its slot (released at once); it is not ready again
// until a voice has buffered for it.
void leave_slot(CueInstance& in) {
  if (in.voice_slot == kCueNoSlot) return;
  slot_remove(in.cue, in.voice_slot);
  in.voice_slot = kCueNoSlot;
  // A pending reposition can be dropped because the next voice is started from the instance's
  // position anyway. Sounds that are not streamed need no buffering and count as ready without a
  // voice.
  in.flags = static_cast<u8>(in.flags & ~(kCueReady | kCueReposition));
  if ((in.flags & kCueStreamed) == 0) in.flags |= kCueReady;
}

void retire(u32 i) {
  // Leaving the slot first releases the voice now. cue_stop then finds no slot, so nothing is left
  // behind for the compaction pass.
  leave_slot(g_cues.instances[i]);
  cue_stop(i);
}

}  // namespace

// ---- Start-up ---------------------------------------------------------------------------

void cue_pools_init(u32 instances, u32 cues, u8 instance_limit, u8 voice_limit) {
  CuePools& p = g_cues;
  std::memset(static_cast<void*>(&p), 0, sizeof(p));
  // Handles and links are 16 bits wide.
  if (instances > 0xFFFF) instances = 0xFFFF;
  if (cues > 0xFFFF) cues = 0xFFFF;
  p.cue_capacity = cues;
  p.instance_capacity = instances;
  p.default_instance_limit = instance_limit;
  p.default_voice_limit = voice_limit;
  // One record more than asked for is taken here and in the arrays below, so a count of zero still
  // requests some memory; the extra record is never counted in the capacity.
  p.cues = static_cast<SoundCue*>(mem_up_take(&g_arena, sizeof(SoundCue) * (cues + 1u), alignof(SoundCue)));
  std::memset(static_cast<void*>(p.cues), 0, sizeof(SoundCue) * cues);
  p.buckets = static_cast<u16*>(mem_up_take(&g_arena, sizeof(u16) * kCueBuckets, alignof(u16)));
  for (u32 b = 0; b < kCueBuckets; ++b) p.buckets[b] = kNoLink;
  // Rounds up to whole words: 64 cues need one, 65 need two.
  p.voice_words = (cues + 63) / 64;
  p.voice_bits = static_cast<u64*>(mem_up_take(&g_arena, sizeof(u64) * (p.voice_words + 1u), alignof(u64)));
  std::memset(p.voice_bits, 0, sizeof(u64) * p.voice_words);
  p.instances =
      static_cast<CueInstance*>(mem_up_take(&g_arena, sizeof(CueInstance) * (instances + 1u), alignof(CueInstance)));
  std::memset(static_cast<void*>(p.instances), 0, sizeof(CueInstance) * instances);
  p.handles = static_cast<CueHandleEntry*>(
      mem_up_take(&g_arena, sizeof(CueHandleEntry) * (instances + 1u), alignof(CueHandleEntry)));
  // Chains all handle slots in order, each linking to the next and the last to none, with the
  // first serial at 0xFFFF.
  for (u32 i = 0; i < instances; ++i) {
    p.handles[i] = CueHandleEntry{static_cast<u16>(i + 1 < instances ? i + 1 : kNoLink), 0xFFFF};
  }
  p.free_head = instances != 0 ? 0 : kNoLink;
  p.free_tail = instances != 0 ? static_cast<u16>(instances - 1) : kNoLink;
  p.live = 0;
  p.cue_count = 0;
}

void cue_binding_table_init() {
  g_cues.bindings =
      static_cast<CueBinding*>(mem_up_take(&g_arena, sizeof(CueBinding) * kCueBindingRows, alignof(CueBinding)));
  // Cue −1 is refused by cue_record, so playing an unbound row returns 0 rather than a sound.
  for (u32 r = 0; r < kCueBindingRows; ++r) g_cues.bindings[r] = CueBinding{-1, {0, {0, 0, 0}, 1.0f, 1.0f}, {0, 0}};
}

void cue_generator_seed(u32 draw) { rand_state_from_seed(&g_cues.generator, draw ^ kGeneratorMix); }

void cue_sound_groups_reset() {
  CuePools& p = g_cues;
  p.paused_groups = 0;
  for (SoundGroup& g : p.groups) g = SoundGroup{1.0f, 1.0f};
  p.volume_gains[0] = 0.0f;
  for (u32 s = 1; s <= 10; ++s) {
    // Steps 1 to 10 rise by 3 dB each: step 1 is −27 dB (about 0.045), step 8 is −6 dB (about 0.5)
    // and step 10 is 0 dB (1.0). Step 0 is true silence, which no decibel value would give.
    const f32 db = -27.0f + 3.0f * static_cast<f32>(s - 1);
    p.volume_gains[s] = std::pow(10.0f, db / 20.0f);
  }
}

// ---- Cue records ------------------------------------------------------------------------

i32 cue_find_or_register(const u8* definition, u32 bytes, u8 instance_limit, u8 voice_limit) {
  CuePools& p = g_cues;
  if (p.cues == nullptr || definition == nullptr) return -1;
  u16& head = p.buckets[reinterpret_cast<uintptr_t>(definition) & (kCueBuckets - 1)];
  if (head != kNoLink) {
    u16 i = head;
    do {
      SoundCue& c = p.cues[i];
      if (c.definition == definition) {
        if (instance_limit > c.instance_limit) c.instance_limit = instance_limit;
        if (voice_limit > c.voice_limit) c.voice_limit = voice_limit;
        return i;
      }
      i = c.next;
    } while (i != head);
  }
  if (p.cue_count >= p.cue_capacity) return -1;
  const u16 index = static_cast<u16>(p.cue_count++);
  SoundCue& c = p.cues[index];
  c = SoundCue{};
  c.definition = definition;
  c.definition_bytes = bytes;
  const u8 def_instances = bytes >= 4 ? definition[2] : 0;
  const u8 def_voices = bytes >= 4 ? definition[3] : 0;
  // The caller's limit wins, then the one in the definition's header, then the pool's default;
  // zero means not given at each stage.
  c.instance_limit = instance_limit != 0 ? instance_limit : def_instances != 0 ? def_instances : p.default_instance_limit;
  c.voice_limit = voice_limit != 0 ? voice_limit : def_voices != 0 ? def_voices : p.default_voice_limit;
  // A slot index of 255 means none.
  if (c.voice_limit == 255) c.voice_limit = 254;
  c.mode = cue_def_mode(definition, bytes);
  c.valid = c.mode != kCueInvalid ? 1 : 0;
  // Cues with an invalid definition are never given a slot in cue_age_and_assign, so theirs need
  // no room for a voice index.
  c.slot_width = c.valid != 0 ? 6 : 4;
  // The bucket is a circular list. The new record goes between the tail and the old head and then
  // becomes the head; the tail is reached through first.prev, so that link must be changed last.
  if (head == kNoLink) {
    c.next = c.prev = index;
  } else {
    SoundCue& first = p.cues[head];
    c.next = head;
    c.prev = first.prev;
    p.cues[first.prev].next = index;
    first.prev = index;
  }
  head = index;
  return index;
}

SoundCue* cue_record(i32 cue) {
  if (cue < 0 || static_cast<u32>(cue) >= g_cues.cue_count) return nullptr;
  return &g_cues.cues[cue];
}

// Callers may clear the bit of the cue they are on, since the next search starts one past it. From
// 70, word 1 is masked by six bits, which hides cues 64 to 69. Returns −1 when none is left.
i32 cue_voice_bits_next(u32 from) {
  const CuePools& p = g_cues;
  for (u32 w = from / 64; w < p.voice_words; ++w) {
    u64 bits = p.voice_bits[w];
    // Cue i sits at bit 63 − i mod 64: the cues from `from` on are the
    // bits at and below its own.
    if (w == from / 64) bits &= ~u64{0} >> (from % 64);
    if (bits != 0) return static_cast<i32>(w * 64 + static_cast<u32>(__builtin_clzll(bits)));
  }
  return -1;
}

CueVoiceSlot cue_slot_get(const SoundCue* c, u32 s) {
  const u8* p = slot_at(*c, s);
  CueVoiceSlot v{core_load<u16>(p), p[2], kCueNoVoice};
  if (c->slot_width >= 6) v.voice = core_load<u16>(p + 4);
  return v;
}

// Adds up the bytes first, then cuts one block into an array per cue. Both slot widths are even,
// so each array keeps the 2-byte alignment. Each call takes a fresh block, and limits only rise,
// so the slots in use always fit the new array.
void cue_alloc_voice_slot_arrays() {
  CuePools& p = g_cues;
  u64 total = 0;
  for (u32 i = 0; i < p.cue_count; ++i) total += u64{p.cues[i].slot_width} * p.cues[i].voice_limit;
  if (total == 0) return;
  u8* block = static_cast<u8*>(mem_up_take(&g_arena, total, 2));
  u64 at = 0;
  for (u32 i = 0; i < p.cue_count; ++i) {
    SoundCue& c = p.cues[i];
    u8* slots = block + at;
    // Slots in use keep playing from the new array; a raised voice limit
    // takes effect from here.
    if (c.slots != nullptr && c.voice_count != 0) std::memmove(slots, c.slots, u64{c.voice_count} * c.slot_width);
    c.slots = slots;
    c.slot_capacity = c.voice_limit;
    at += u64{c.slot_width} * c.voice_limit;
  }
}

// ---- Playing ------------------------------------------------------------------------------

CueVariation cue_resolve_variation(u32 seed, i32 cue, u8 flags, u8 variation) {
  CueVariation r{flags, 0.0f};
  const SoundCue* c = cue_record(cue);
  if (c == nullptr || c->valid == 0) return r;
  CueInstance probe{};
  probe.flags = flags;
  probe.seed = seed;
  probe.variation = variation;
  // Must be the same expression as in cue_play; otherwise the pitch drawn here, and so the length,
  // would differ from what cue_steer_voices plays.
  probe.random_state = static_cast<f32>(seed ^ kSeedMix);
  // The pitch draws are those of the steering pass; the variation's volume
  // draw comes after them and changes nothing here.
  const Factors f = factors(*c, probe);
  const SoundRecord* s = f.ok ? sound_of(f.sound) : nullptr;
  if (s == nullptr) return r;
  if ((s->asset->flags & kSoundStreamed) != 0) r.flags |= kCueStreamed;
  // A higher pitch plays through sooner: a sound of length 3 at pitch 1.5 lasts 2.
  r.length = s->length / f.pitch;
  return r;
}

u32 cue_play(const CueParams& params, i32 cue, const PlayParams* play) {
  CuePools& p = g_cues;
  SoundCue* c = cue_record(cue);
  if (c == nullptr || play == nullptr) return 0;
  // Refusals come before anything is taken, so a full cue or pool leaves no handle or count to
  // undo.
  if (c->instance_count >= c->instance_limit || p.live >= p.instance_capacity) return 0;
  const u16 slot = handle_take();
  if (slot == kNoLink) return 0;
  ++c->instance_count;
  // Seed 0 asks for a random one; any other seed reproduces the same variation and draws.
  const u32 seed = params.seed != 0 ? params.seed : rand_next_u32(&p.generator);
  const CueVariation v = cue_resolve_variation(seed, cue, params.flags, params.variation);
  const u32 index = p.live++;
  p.handles[slot].index = static_cast<u16>(index);
  CueInstance& in = p.instances[index];
  in.flags = static_cast<u8>(v.flags & ~kCuePlaced);  // a place comes only from cue_set_place
  if ((c->definition[0] & kCueDefLooping) != 0) in.flags |= kCueLooping;
  if ((in.flags & kCueStreamed) == 0) in.flags |= kCueReady;
  // The mask keeps the group a valid index, which relies on kSoundGroups being a power of two.
  in.group = play->group & (kSoundGroups - 1);
  in.voice_slot = kCueNoSlot;
  in.keep_alive = kCueKeepAlive;
  in.variation = params.variation;
  in.cue = static_cast<u16>(cue);
  in.handle_slot = slot;
  in.position = params.start;
  in.length = v.length;
  in.volume = play->volume;
  in.rate = play->rate;
  in.seed = seed;
  in.random_state = static_cast<f32>(seed ^ kSeedMix);
  in.place[0] = in.place[1] = 1.0f;
  // Slot in the high half, serial in the low: slot 3 with serial 0xFFFF is 0x0003FFFF. As the
  // serial is never 0, neither is the handle, which leaves 0 free to mean failure.
  return u32{slot} << 16 | p.handles[slot].serial;
}

u32 cue_play_row(const CueParams& params, u32 row) {
  if (g_cues.bindings == nullptr || row >= kCueBindingRows) return 0;
  const CueBinding& b = g_cues.bindings[row];
  return cue_play(params, b.cue, &b.params);
}

// Keeps the array dense by moving the last instance into the gap, so pointers and indices to
// instances do not survive a call. Loops that stop instances must look at index i again.
void cue_stop(u32 i) {
  CuePools& p = g_cues;
  if (i >= p.live) return;
  CueInstance& in = p.instances[i];
  SoundCue& c = p.cues[in.cue];
  // The voice goes at the next compaction.
  if (in.voice_slot != kCueNoSlot) {
    CueVoiceSlot s = cue_slot_get(&c, in.voice_slot);
    // Until cue_compact_voice_slots removes it, the marked slot still counts against the cue's
    // voice limit, and steering passes over it.
    s.instance = kCueSlotReleased;
    slot_put(c, in.voice_slot, s);
  }
  handle_free(in.handle_slot);
  --c.instance_count;
  const u32 last = p.live - 1;
  if (i != last) {
    in = p.instances[last];
    // From here on the reference names the moved instance, whose handle and slot still hold its
    // old index and must be given the new one.
    p.handles[in.handle_slot].index = static_cast<u16>(i);
    if (in.voice_slot != kCueNoSlot) {
      SoundCue& mc = p.cues[in.cue];
      CueVoiceSlot s = cue_slot_get(&mc, in.voice_slot);
      s.instance = static_cast<u16>(i);
      slot_put(mc, in.voice_slot, s);
    }
  }
  --p.live;
}

void cue_stop_groups_0_to_2() {
  CuePools& p = g_cues;
  for (u32 i = 0; i < p.live;) {
    if (p.instances[i].group <= 2) {
      cue_stop(i);
    } else {
      ++i;
    }
  }
}

// Null for a stale or made-up handle. A free entry's index is a link and could pass for a live
// instance, so the serial must match and the instance must point back at the same slot. Use the
// pointer at once: the next stop may move the instance.
CueInstance* cue_instance(u32 handle) {
  const CuePools& p = g_cues;
  const u32 slot = handle >> 16;
  if (p.handles == nullptr || slot >= p.instance_capacity) return nullptr;
  const CueHandleEntry& e = p.handles[slot];
  if (e.serial != (handle & 0xFFFF) || e.index >= p.live) return nullptr;
  CueInstance* in = &p.instances[e.index];
  return in->handle_slot == slot ? in : nullptr;
}

void cue_stop_handle(u32 handle) {
  if (CueInstance* in = cue_instance(handle)) cue_stop(static_cast<u32>(in - g_cues.instances));
}

void cue_keep_alive(u32 handle) {
  // Sets one unit instead of adding, so repeated calls in a frame do not pile up; the low two bits
  // are kept.
  if (CueInstance* in = cue_instance(handle)) in->keep_alive = static_cast<u8>((in->keep_alive & 3u) | kCueKeepAlive);
}

void cue_resume(u32 handle) {
  if (CueInstance* in = cue_instance(handle)) in->flags &= static_cast<u8>(~kCuePaused);
}

void cue_pause(u32 handle) {
  // Takes effect in the passes: a streamed cue can keep its slot and has its voice stopped, while
  // one that is not streamed gives its slot up. A paused cue also ages, so its owner must go on
  // calling cue_keep_alive.
  if (CueInstance* in = cue_instance(handle)) in->flags |= kCuePaused;
}

void cue_set_volume(u32 handle, f32 volume) {
  if (CueInstance* in = cue_instance(handle)) in->volume = volume;
}

void cue_set_row_volume(u32 handle, u32 row, f32 volume) {
  const f32 own = g_cues.bindings != nullptr && row < kCueBindingRows ? g_cues.bindings[row].params.volume : 1.0f;
  cue_set_volume(handle, own * volume);
}

// Leaves the cue paused, so the caller resumes it with cue_resume. An existing voice is moved by
// cue_steer_voices; without a slot, the new position is simply where the next voice starts. A
// streamed cue is not ready until data for the new place has been buffered.
void cue_set_position(u32 handle, f32 x) {
  CueInstance* in = cue_instance(handle);
  if (in == nullptr) return;
  in->flags |= kCuePaused;
  in->position = x;
  if (in->voice_slot != kCueNoSlot) in->flags |= kCueReposition;
  if ((in->flags & kCueStreamed) != 0) in->flags &= static_cast<u8>(~kCueReady);
}

CuePlace cue_place_gains(const f32* position3, const CueListener& listener) {
  const f32 hw = listener.half_width;
  const f32 hh = listener.half_height > 0.0f ? listener.half_height : hw;
  // The comparison is written as a negation so that a half width that is not a number is refused
  // too.
  if (position3 == nullptr || !(hw > 0.0f) || !std::isfinite(hw) || !std::isfinite(hh)) return CuePlace{1.0f, 1.0f};
  const f32 p[3] = {position3[0], position3[1], position3[2]};
  f32 c[3];
  for (u32 i = 0; i < 3; ++i) {
    const Vec4& r = listener.view.r[i];
    c[i] = r.x * p[0] + r.y * p[1] + r.z * p[2] + r.w;
  }
  if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) return CuePlace{1.0f, 1.0f};
  constexpr f32 kNear = 1.0f / 1024.0f;
  // Also keeps the divisions below away from a depth near zero.
  if (!(c[2] > kNear)) return CuePlace{0.5f, 0.5f};
  // Listener x points to the left of the screen.
  const f32 u = -c[0] / (c[2] * hw);
  const f32 v = c[1] / (c[2] * hh);
  f32 pan = u;
  if (pan < -1.0f) pan = -1.0f;
  if (pan > 1.0f) pan = 1.0f;
  const f32 ou = std::fabs(u) > 1.0f ? std::fabs(u) - 1.0f : 0.0f;
  const f32 ov = std::fabs(v) > 1.0f ? std::fabs(v) - 1.0f : 0.0f;
  const f32 a = 1.0f / (1.0f + std::sqrt(ou * ou + ov * ov));
  // With u = 0.5 on the screen the left side gets 0.5 and the right 1. With u = 1.5 and v = 0, pan
  // stops at 1 and a is 1 / 1.5, giving 0 and about 0.67.
  return CuePlace{(pan > 0.0f ? 1.0f - pan : 1.0f) * a, (pan < 0.0f ? 1.0f + pan : 1.0f) * a};
}

void cue_set_place(u32 handle, CuePlace place) {
  CueInstance* in = cue_instance(handle);
  if (in == nullptr) return;
  // The flag outlasts voices, so a cue that loses its voice and gets another is placed again
  // without a new call.
  in->flags |= kCuePlaced;
  in->place[0] = place.left;
  in->place[1] = place.right;
}

bool cue_is_playing(u32 handle) {
  const CueInstance* in = cue_instance(handle);
  if (in == nullptr || group_paused(in->group) || (in->flags & kCuePaused) != 0) return false;
  return (in->flags & kCueLooping) != 0 || in->position < in->length;
}

f32 cue_time_left(u32 handle) {
  const CueInstance* in = cue_instance(handle);
  if (in == nullptr || !(in->length > 0.0f)) return 0.0f;
  // The time left is measured on the other version of the cue, with the alternate flag flipped and
  // the same seed: at position 3 of 4, with the other version lasting 8, a quarter of 8 is left,
  // which is 2.
  const CueVariation other =
      cue_resolve_variation(in->seed, in->cue, static_cast<u8>(in->flags ^ kCueAlternate), in->variation);
  f32 left = (1.0f - in->position / in->length) * other.length;
  if (left > other.length) left = other.length;
  return left > 0.0f ? left : 0.0f;
}

// ---- Sound groups -----------------------------------------------------------------------

void cue_group_set_volume(u32 group, f32 volume) {
  if (group < kSoundGroups) g_cues.groups[group].volume = volume;
}

void cue_group_set_rate(u32 group, f32 rate) {
  if (group < kSoundGroups) g_cues.groups[group].rate = rate;
}

// Replaces the whole mask: 5 pauses groups 0 and 2 and resumes all the others.
void cue_groups_set_paused(u8 mask) { g_cues.paused_groups = mask; }

f32 cue_volume_step_gain(u32 step) { return g_cues.volume_gains[step <= 10 ? step : 10]; }

void cue_apply_volume_steps(u8 music, u8 effects) {
  const f32 m = cue_volume_step_gain(music);
  const f32 e = cue_volume_step_gain(effects);
  // Overwrites whatever cue_group_set_volume last gave these groups.
  for (u32 g : {2u, 4u}) g_cues.groups[g].volume = m;
  for (u32 g : {0u, 1u, 3u}) g_cues.groups[g].volume = e;
}

void cue_apply_volume_options() {
  u8 music = 0;
  u8 effects = 0;
  // Without a callback, or when it returns false, the group volumes stay as they are.
  if (g_progress_link.volume_steps != nullptr && g_progress_link.volume_steps(&music, &effects)) {
    cue_apply_volume_steps(music, effects);
  }
}

// ---- Frame passes -------------------------------------------------------------------------

void cue_compact_voice_slots() {
  if (g_cues.voice_bits == nullptr) return;
  for (i32 c = cue_voice_bits_next(0); c >= 0; c = cue_voice_bits_next(static_cast<u32>(c) + 1)) {
    const SoundCue& cue = g_cues.cues[c];
    for (u32 s = 0; s < cue.voice_count;) {
      if (cue_slot_get(&cue, s).instance == kCueSlotReleased) {
        slot_remove(static_cast<u32>(c), s);  // the last slot is looked at next
      } else {
        ++s;
      }
    }
  }
}

void cue_age_and_assign(f32 dt) {
  CuePools& p = g_cues;
  for (u32 i = 0; i < p.live;) {
    CueInstance& in = p.instances[i];
    SoundCue& c = p.cues[in.cue];
    const bool ended = in.length <= in.position;
    const bool gpaused = group_paused(in.group);
    const bool paused = (in.flags & kCuePaused) != 0;
    const bool looping = (in.flags & kCueLooping) != 0;
    // 2. Ageing: what only its owner keeps alive.
    if ((ended || paused || looping) && !gpaused) {
      if (in.keep_alive < kCueKeepAlive) {
        retire(i);  // the last instance now sits at i
        continue;
      }
      in.keep_alive = static_cast<u8>(in.keep_alive - kCueKeepAlive);
    }
    // 3. A variation without a sound never gets a voice.
    const bool audible = !paused && !gpaused && in.volume * p.groups[in.group].volume > kCueAudible;
    // A streamed cue holds its slot even when paused or too quiet to hear, so its data stays
    // buffered. Other cues give theirs up when inaudible and run on in virtual time.
    const bool wants = (looping || !ended) && c.valid != 0 && in.length > 0.0f &&
                       ((in.flags & kCueStreamed) != 0 || audible);
    // 4. Voice slots.
    if (wants && in.voice_slot == kCueNoSlot) {
      // The limit may have been raised since the slot array was made; writing past slot_capacity
      // would run into the next cue's slots.
      const u8 limit = c.voice_limit < c.slot_capacity ? c.voice_limit : c.slot_capacity;
      if (c.voice_count < limit) {
        const u8 s = c.voice_count++;
        // Only the place is reserved here; the voice is taken in cue_steer_voices. An instance
        // that finds no room tries again on every pass.
        slot_put(c, s, CueVoiceSlot{static_cast<u16>(i), 0, kCueNoVoice});
        in.voice_slot = s;
        if (c.voice_count == 1) voice_bit_set(in.cue, true);
      }
    } else if (!wants && in.voice_slot != kCueNoSlot) {
      leave_slot(in);
    }
    // 5. Virtual time.
    if (in.voice_slot == kCueNoSlot && !paused && !gpaused) advance(in, dt);
    ++i;
  }
}

void cue_steer_voices(f32 dt) {
  CuePools& p = g_cues;
  if (p.voice_bits == nullptr) return;
  for (i32 ci = cue_voice_bits_next(0); ci >= 0; ci = cue_voice_bits_next(static_cast<u32>(ci) + 1)) {
    SoundCue& c = p.cues[ci];
    // The index rises only when the slot stays. leave_slot at the end moves the last slot into
    // this place, which must then be looked at in turn.
    for (u32 s = 0; s < c.voice_count;) {
      CueVoiceSlot slot = cue_slot_get(&c, s);
      if (slot.instance == kCueSlotReleased || slot.instance >= p.live) {
        ++s;
        continue;
      }
      CueInstance& in = p.instances[slot.instance];
      const SoundGroup& g = p.groups[in.group];
      const bool gpaused = group_paused(in.group);
      const bool paused = (in.flags & kCuePaused) != 0;
      // 1. Factors, drawn on a copy of the instance's own random state.
      const Factors f = factors(c, in);
      const SoundRecord* sound = f.ok ? sound_of(f.sound) : nullptr;
      f32 ratio = f.pitch * g.rate * in.rate;
      const f32 volume = f.volume * in.volume * g.volume;
      // 2. A slot without a voice takes one.
      StreamVoice* voice = slot.voices != 0 ? voice_of(slot.voice) : nullptr;
      if (voice == nullptr && sound != nullptr) {
        StreamVoice* v = audio_voice_take();
        // The instance's position is in time as heard, the voice's start in time of the sound,
        // hence the pitch: position 1 at pitch 1.5 starts at 1.5.
        if (v != nullptr && audio_voice_start(in.flags, static_cast<u16>(f.sound), v, f.pitch * in.position)) {
          voice = v;
          slot.voices = 1;
          slot.voice = static_cast<u16>(v - g_audio.voices);
          slot_put(c, s, slot);
        }
      }
      if (voice != nullptr) {
        if (audio_voice_alive(voice)) {
          // 3. The voice follows its instance.
          in.flags = static_cast<u8>((in.flags & ~kCueReady) | (audio_voice_ready(voice) ? kCueReady : 0));
          const bool should_play = !gpaused && !paused;
          if ((in.flags & kCueReposition) != 0) {
            // The same conversion, into samples: position 1 at pitch 1.5 and a rate of 48000 is
            // sample 72000. The result is then held between 0 and the sample count.
            f32 at = std::nearbyint(sound->rate * in.position * f.pitch);
            if (!(at > 0.0f)) at = 0.0f;
            const f32 count = static_cast<f32>(sound->asset->sample_count);
            if (at > count) at = count;
            audio_voice_restart_at(voice, static_cast<u32>(at));
            in.flags &= static_cast<u8>(~kCueReposition);
          } else if (!should_play && (voice->flags & kVoiceStopped) == 0) {
            audio_voice_stop(voice);
          }
          audio_voice_set_volume(voice, volume);
          if ((in.flags & kCuePlaced) != 0) audio_voice_set_place(voice, in.place[0], in.place[1]);
          // Negated so that a ratio that is not a number also falls to the minimum.
          if (!(ratio > kRatioMin)) ratio = kRatioMin;
          if (ratio > kRatioMax) ratio = kRatioMax;
          audio_voice_set_ratio(voice, ratio);
          // Comes after volume, place and ratio, so a voice starts with its proper settings rather
          // than those it held before.
          if ((voice->flags & kVoiceStopped) != 0 && should_play) audio_voice_play(voice);
          // The voice's real progress replaces the instance's clock, by the reverse of the
          // conversion at the start, so that if the voice is lost the cue continues from where it
          // was heard.
          const f32 at = static_cast<f32>(audio_voice_sample_position(voice)) / sound->rate / f.pitch;
          in.position = at < in.length ? at : in.length;
          ++s;
          continue;
        }
        // 4. A voice that has played out.
        audio_voice_release(voice);
        // Written back before leave_slot, which would otherwise release the same voice a second
        // time.
        slot.voices = 0;
        slot_put(c, s, slot);
        // Marks the instance as ended for the next ageing pass, unless a reposition is pending,
        // whose requested position must survive.
        if ((in.flags & kCueReposition) == 0) in.position = in.length;
      } else if (!paused && !gpaused) {
        // 5. No voice to be had: virtual time.
        advance(in, dt);
      }
      // 6. The slot goes; the instance is virtual again.
      leave_slot(in);
    }
  }
}
