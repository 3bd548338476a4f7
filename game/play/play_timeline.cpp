/*
 * Keeps sounds as events in chart steps and starts or stops their cues as the mark moves over them
 * in either direction. Pushes fill the scratch between init and sort; sort copies them by start
 * into the load list, while play-now adds to the live list during play. An update sets the mark,
 * then runs one pass over both lists: forward along the start order, or backward along `by_end`. A
 * turn stops the voices and rewinds both lists, so that the new direction picks up what spans the
 * mark. Both passes and play-now start cues through start_event, which fills the shared voice
 * table.
 */
#include "game/play/play_timeline.h"

#include <cmath>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/sort.h"
#include "game/play/game_module.h"
#include "game/play/play_view.h"
#include "game/play/song_play.h"
#include "platform/common/calllog.h"

namespace {

const CueBinding* binding_of(u32 row) {
  if (g_cues.bindings == nullptr || row >= kCueBindingRows) return nullptr;
  return &g_cues.bindings[row];
}

// Seconds of the variation the seed (or the variation index) chooses.
f32 variation_length(u32 row, u32 seed, u8 flags, u8 variation) {
  const CueBinding* b = binding_of(row);
  if (b == nullptr) return 0.0f;
  return cue_resolve_variation(seed, b->cue, flags, variation).length;
}

// The event holds the cue's play flags one bit up, above the position bit, so the shift drops that
// bit. The alternate flag is decided at the moment of starting, from the direction time runs in
// then.
u8 play_flags_of(const SoundTimeline* t, const TimedEvent& e) {
  u8 flags = static_cast<u8>(e.flags >> 1);
  if (t->direction != t->recorded_direction) flags |= kCueAlternate;
  return flags;
}

// Starts an event's cue at `offset` seconds and records its voice; 0 when
// the cue refused.
u32 start_event(SoundTimeline* t, const TimedEvent& e, f32 offset, u8 flags) {
  const CueBinding* b = binding_of(e.cue);
  if (b == nullptr) return 0;
  const u32 h = cue_play(CueParams{flags, e.variation, offset, e.seed}, b->cue, &b->params);
  if (h == 0) return 0;
  // A binding volume of 0.8, a value of 0.5 and an event volume of 255 give 0.4.
  cue_set_volume(h, b->params.volume * e.value * static_cast<f32>(e.volume) / 255.0f);
  if ((e.flags & kTimedEventPositioned) != 0 && t->listener.half_width > 0.0f) {
    cue_set_place(h, cue_place_gains(e.position, t->listener));
    ++t->placed;
  }
  ++t->starts;
  if (t->voice_count < kTimelineVoices) t->voices[t->voice_count++] = TimelineVoice{h, e.start, e.end};
  return h;
}

// The scratch is null once sorted, so a late push is refused and counted just like one past the
// capacity.
bool push(SoundTimeline* t, const TimedEvent& e) {
  if (t->scratch == nullptr || t->scratch_count >= kTimelineScratch) {
    ++t->refused_pushes;
    return false;
  }
  t->scratch[t->scratch_count++] = e;
  return true;
}

TimedEvent make_event(SoundTimeline* t, u32 cue, const f32* position3, f32 value, u8 volume) {
  TimedEvent e{};
  e.cue = static_cast<u16>(cue);
  e.volume = volume;
  e.variation = kTimedEventNoVariation;
  // Takes one number from the frame's random state for each event, even if its push is then
  // refused. The seed stays with the event, so a restart resolves its variation from the same seed
  // as its length.
  e.seed = rand_next_u32(&g_frame.random);
  e.value = value;
  if (position3 != nullptr) {
    e.flags |= kTimedEventPositioned;
    std::memcpy(e.position, position3, sizeof(e.position));
  }
  (void)t;
  return e;
}

// The end order: latest end first, ties in list order, so that a walk is
// the same on every run.
struct EndOrder {
  const TimedEvent* entries;
};
int by_end_desc(const void* a, const void* b, void* user) {
  const TimedEvent* e = static_cast<const EndOrder*>(user)->entries;
  const u16 i = *static_cast<const u16*>(a);
  const u16 j = *static_cast<const u16*>(b);
  if (e[i].end != e[j].end) return e[i].end < e[j].end ? 1 : -1;
  return i < j ? -1 : (i > j ? 1 : 0);
}

struct StartOrder {
  const TimedEvent* entries;
};
int by_start(const void* a, const void* b, void* user) {
  const TimedEvent* e = static_cast<const StartOrder*>(user)->entries;
  const u16 i = *static_cast<const u16*>(a);
  const u16 j = *static_cast<const u16*>(b);
  // Events at the same step keep their push order whether or not the sort is stable.
  if (e[i].start != e[j].start) return e[i].start > e[j].start ? 1 : -1;
  return i < j ? -1 : (i > j ? 1 : 0);
}

void order_by_end(TimedEventList* l) {
  if (l->by_end == nullptr) return;
  // The order holds u16 indices, which limits a list to 65536 entries. Ends of 5, 9 and 7 give the
  // order 1, 2, 0.
  for (u32 i = 0; i < l->count; ++i) l->by_end[i] = static_cast<u16>(i);
  EndOrder order{l->entries};
  if (l->count > 1) sort_generic(l->by_end + l->count, l->by_end, sizeof(u16), by_end_desc, &order);
}

void rewind_list(TimedEventList* l) {
  l->cursor = 0;
  l->current = 0;
}

void stop_voices(SoundTimeline* t) {
  for (u32 i = 0; i < t->voice_count; ++i) cue_stop_handle(t->voices[i].handle);
  t->voice_count = 0;
}

void drop_finished(SoundTimeline* t) {
  for (u32 i = 0; i < t->voice_count;) {
    const CueInstance* in = cue_instance(t->voices[i].handle);
    const bool done = in == nullptr || ((in->flags & kCueLooping) == 0 && in->position >= in->length);
    if (done) {
      // The last voice moves into the freed place, so `i` stays put to test that one next. Order
      // in the table carries no meaning.
      t->voices[i] = t->voices[--t->voice_count];
    } else {
      ++i;
    }
  }
}

// Passes every entry whose start the mark has reached. One that has already ended, or finds the
// voice table full, is still passed and will not start later unless the list is rewound.
void forward_pass(SoundTimeline* t, TimedEventList* l) {
  const f32 mark = t->mark;
  while (l->cursor < l->count && l->entries[l->cursor].start <= mark) {
    const TimedEvent& e = l->entries[l->cursor];
    if (mark < e.end && t->rate > 0.0f) {
      const f32 h = (mark - e.start) / t->rate;
      // At 4 steps a second, an event from 8 to 16 lasts 2 s; with the mark at 10, h is 0.5, below
      // 1.97, so it starts 0.5 s in.
      if ((e.end - e.start) / t->rate - kTimelineMinSeconds > h && t->voice_count < kTimelineVoices) {
        start_event(t, e, h > 0.0f ? h : 0.0f, play_flags_of(t, e));
      }
    }
    ++l->cursor;
  }
}

void backward_pass(SoundTimeline* t, TimedEventList* l) {
  const f32 mark = t->mark;
  while (l->by_end != nullptr && l->current < l->count) {
    const TimedEvent& e = l->entries[l->by_end[l->current]];
    // `by_end` runs from the latest end down, so the first entry that ends before the mark stops
    // the walk; the rest end earlier still.
    if (!(mark <= e.end)) break;
    if (e.start < mark && t->voice_count < kTimelineVoices && t->rate > 0.0f) {
      const u8 flags = play_flags_of(t, e);
      const f32 w = (mark - e.start) / t->rate;
      const f32 v = variation_length(e.cue, e.seed, flags, e.variation);
      // The reversed rendering begins at the sound's end, so the offset counts from there: with a
      // length of 2 s and the mark 0.5 s after the start, it begins 1.5 s in.
      start_event(t, e, w >= kTimelineMinSeconds && w < v ? v - w : 0.0f, flags);
    }
    ++l->current;
  }
}

void take_list(TimedEventList* l, u32 capacity) {
  *l = TimedEventList{};
  // With no capacity the arrays stay null, and play-now then counts its sounds as unkept.
  if (capacity == 0) return;
  l->entries = static_cast<TimedEvent*>(mem_up_take(&g_arena, sizeof(TimedEvent) * capacity, 4));
  l->by_end = static_cast<u16*>(mem_up_take(&g_arena, sizeof(u16) * capacity, 2));
  l->capacity = capacity;
}

}  // namespace

void play_timeline_init(SoundTimeline* t, u8 recorded_direction, f32 rate, u32 capacity) {
  *t = SoundTimeline{};
  t->rate = rate;
  t->recorded_direction = recorded_direction;
  t->mark = kTimelineNoMark;
  // Marked before the scratch is taken, so that the restore in the sort gives the whole scratch
  // back.
  t->scratch_mark = mem_scratch_mark(&g_arena);
  t->scratch = static_cast<TimedEvent*>(mem_scratch_take(&g_arena, sizeof(TimedEvent) * kTimelineScratch, 4));
  take_list(&t->live, capacity);
}

bool play_timeline_push_cue(SoundTimeline* t, u32 cue, f32 start, u16 flags, u8 volume, u8 variation) {
  TimedEvent e = make_event(t, cue, nullptr, 1.0f, volume);
  e.variation = variation;
  // There is no position to copy here, so a position bit passed in by the caller is cleared;
  // otherwise the sound would be placed at the origin.
  e.flags = static_cast<u16>(flags & ~kTimedEventPositioned);
  e.start = start;
  // Lengths are in seconds and events in steps: at 4 steps a second, a sound of 1.5 s from step 10
  // ends at 16. The variation must be set before this line, as it decides the length.
  e.end = start + t->rate * variation_length(cue, e.seed, static_cast<u8>(e.flags >> 1), e.variation);
  return push(t, e);
}

bool play_timeline_push_cue_at_pos(SoundTimeline* t, u32 cue, const f32* position3, f32 start, f32 value, u8 volume,
                                   u8 variation) {
  TimedEvent e = make_event(t, cue, position3, value, volume);
  e.variation = variation;
  e.start = start;
  e.end = start + t->rate * variation_length(cue, e.seed, 0, e.variation);
  return push(t, e);
}

f32 play_timeline_cue_seconds(u32 cue, u8 variation) { return variation_length(cue, 0, 1, variation); }

bool play_timeline_push_cue_ending_at(SoundTimeline* t, u32 cue, const f32* position3, f32 end, f32 value) {
  TimedEvent e = make_event(t, cue, position3, value, 255);
  e.end = end;
  // Works back from the end: an end of 32, 4 steps a second and 1.5 s give a start of 26.
  e.start = end - t->rate * variation_length(cue, e.seed, 0, e.variation);
  return push(t, e);
}

void play_timeline_sort(SoundTimeline* t) {
  const u32 n = t->scratch != nullptr ? t->scratch_count : 0;
  if (n > 0) {
    // The start order as indices (in the scratch), then the events copied in it.
    u16* order = static_cast<u16*>(mem_scratch_take(&g_arena, sizeof(u16) * n, 2));
    for (u32 i = 0; i < n; ++i) order[i] = static_cast<u16>(i);
    StartOrder by{t->scratch};
    if (n > 1) sort_generic(order + n, order, sizeof(u16), by_start, &by);
    take_list(&t->load, n);
    for (u32 i = 0; i < n; ++i) t->load.entries[i] = t->scratch[order[i]];
    t->load.count = n;
    order_by_end(&t->load);
  } else {
    t->load = TimedEventList{};
  }
  // Gives back the event scratch and the index array together. It must follow the copy into the
  // load list, which still reads both.
  if (t->scratch != nullptr) mem_scratch_restore(&g_arena, t->scratch_mark);
  t->scratch = nullptr;
  t->scratch_count = 0;
}

u32 play_timeline_play_cue_now(SoundTimeline* t, const f32* position3, u32 cue, f32 value, u8 volume, u8 variation) {
  TimedEvent e = make_event(t, cue, position3, value, volume);
  e.variation = variation;
  const u8 flags = t->direction != t->recorded_direction ? kCueAlternate : 0;
  // The flags go back in one bit up, the layout play_flags_of reads.
  e.flags = static_cast<u16>(e.flags | u16{flags} << 1);
  e.start = t->mark;
  e.end = t->mark + t->rate * variation_length(cue, e.seed, flags, variation);
  u32 h = 0;
  if (t->voice_count < kTimelineVoices) h = start_event(t, e, 0.0f, flags);
  TimedEventList& l = t->live;
  if (l.entries == nullptr || l.count >= l.capacity) {
    ++t->unkept_plays;
    return h;
  }
  const u32 index = l.count++;
  l.entries[index] = e;
  // Into the end order after every later end; a pass has visited it.
  u32 p = 0;
  while (p < index && l.entries[l.by_end[p]].end >= e.end) ++p;
  // Equal ends are passed over, so the newest goes after them, as by_end_desc orders ties. With
  // ends 20, 12 and 8, a new 12 lands at place 2 and the 8 moves to 3.
  std::memmove(l.by_end + p + 1, l.by_end + p, sizeof(u16) * (index - p));
  l.by_end[p] = static_cast<u16>(index);
  // The sound is already playing, so the running pass must not start it again. Forward, the cursor
  // moves past it; backward, the visited part of `by_end` grows by one to take it in.
  if (t->direction == 0) {
    l.cursor = l.count;
  } else if (p <= l.current) {
    ++l.current;
  }
  return h;
}

void play_timeline_set_listener(SoundTimeline* t, const CueListener& listener) { t->listener = listener; }

CueListener play_sound_listener(u32 player) {
  const PlayView& v = g_play_view;
  const u32 p = player < 2 ? player : 0u;
  const f32 hw = v.half[0];
  const f32 hy = v.half[1];  // -hh: the lanes run downwards
  // Until the play view has been set up its extents are zero; the divisions below are avoided and
  // the listener has no half width, so sounds play centred.
  if (!(std::fabs(hw) > 0.0f) || !(std::fabs(hy) > 0.0f)) return CueListener{math_mat34_identity(), 0.0f, 0.0f};
  const f32 cx = v.centre[p][0];
  const f32 cy = v.centre[p][1];
  // Listener space from a view point: across the listener (x to its left)
  // the lane axis, the first lane left and the last right; up its depth
  // across the field, the viewport's left edge -1 and its right edge 1;
  // always at distance 1.
  Mat34 m{};
  // The extent is negative, so with hy = -10 and cy = 0 a point at y = 5 gets x = 0.5, to the
  // left.
  m.r[0] = Vec4{0.0f, -1.0f / hy, 0.0f, cy / hy};
  m.r[1] = Vec4{1.0f / hw, 0.0f, 0.0f, -cx / hw};
  m.r[2] = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  return CueListener{m, 1.0f, 1.0f};
}

// The mark comes first because the passes compare against it. Finished voices are dropped before a
// pass so that their places can be used again, and the load list runs before the live one, giving
// it first call on free voices.
void play_timeline_update(SoundTimeline* t, bool backwards, f32 x) {
  // The frame's order is seen in the call log.
  plat::calllog_record("play_timeline_update");
  // 1.
  t->mark = play_audio_offset() * t->rate + x;
  const u8 direction = backwards ? 1 : 0;
  const bool turned = direction != t->direction;
  if (turned) {
    // 4. and 5.
    stop_voices(t);
    rewind_list(&t->load);
    rewind_list(&t->live);
    t->direction = direction;
  }
  drop_finished(t);
  if (direction == 1) {
    backward_pass(t, &t->load);
    backward_pass(t, &t->live);
    return;
  }
  forward_pass(t, &t->load);
  forward_pass(t, &t->live);
  if (turned && t->live.count > t->live.cursor) {
    // Sounds started while time ran back are forgotten.
    t->live.count = t->live.cursor;
    // The cut leaves `by_end` with indices of removed entries, so it is built anew from the
    // remaining ones.
    order_by_end(&t->live);
    t->live.current = 0;
  }
}

// The load list keeps its entries, so the same song can run again from the start without new
// pushes.
void play_timeline_clear(SoundTimeline* t) {
  stop_voices(t);
  t->mark = kTimelineNoMark;
  rewind_list(&t->load);
  rewind_list(&t->live);
  t->live.count = 0;
  t->direction = 0;
}

void play_timeline_checkpoint_save(SoundTimeline* t) { t->live.saved_count = t->live.count; }

void play_timeline_relink(SoundTimeline* t) {
  TimedEventList& l = t->live;
  // Only ever shortens: with 40 saved, a count of 55 becomes 40, but a count of 30 stays. Voices,
  // mark and direction are left alone.
  if (l.saved_count < l.count) l.count = l.saved_count;
  order_by_end(&l);
  rewind_list(&l);
  rewind_list(&t->load);
}
