// The picture viewer's request and its show mode: the request taken when
// no set is current, the show's clock (held at its start until its needed
// pictures are in), and the close.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/audio/cue_pools.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/gfx/device.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/input/input.h"
#include "engine/render/items.h"
#include "engine/render/quads.h"
#include "engine/text/row_format.h"
#include "engine/ui/level/string_table.h"
#include "game/screens/hud_panels.h"
#include "game/screens/hud_viewer.h"

// A set in the request asks for the viewer, and a null set asks for the close. open copies the
// whole request into g_hud_viewer.current, so while a set is current the steps test this one only
// for a null set.
ViewRequest g_hud_viewer_request = {};
HudViewerCounts g_hud_viewer_counts = {};
HudViewerDrawCounts g_hud_viewer_draw_counts = {};
HudViewer g_hud_viewer = {};
// hud_viewer_init points this at the streaming operations. While it is null, pictures count as
// loaded, so both modes still run.
const HudViewerPictureOps* g_hud_viewer_picture_ops = nullptr;

namespace {

// The show, slide and close clocks advance by this fixed step per update, however long the frame
// took. Captions and the auto-play timer use the frame time instead.
constexpr f32 kStep = 1.0f / 60.0f;
// Slack for the rounding that repeated steps collect: fifteen steps of 1/60 may land just under
// 0.25, and the comparison has to succeed all the same.
constexpr f32 kViewerTiny = 1.0f / 65536.0f;
constexpr u32 kShowSeed = 0x53484F57u;

// Without a timeline the end is 0, so the clock cannot leave 0. Without an order array the entry
// count is 0, which keeps the per-entry loops away from the null pointer.
void open_show(HudViewer& v) {
  HudViewerShow& s = v.show;
  s = HudViewerShow{};
  const ShowTimeline* t = v.current.timeline;
  s.end = t != nullptr ? hud_viewer_show_end(*t) : 0.0f;
  // The seed depends on the length alone, so a show gets the same random values on each run. An
  // end of 2.0 gives 131072 (0x20000), and the seed becomes 0x534A4F57.
  s.seed = kShowSeed ^ static_cast<u32>(s.end * 65536.0f);
  s.starting = 1;
  s.entries = v.current.order != nullptr ? std::min<u32>(v.current.a, kShowMaxEntries) : 0;
}

u32 next_random(HudViewer& v) {
  // A small generator of the gallery's own (the draw's noise is seeded
  // from it).
  u32 x = v.gallery.random != 0 ? v.gallery.random : 0x9E3779B9u;
  // These xorshift steps turn zero into zero, which is why a zero state is replaced above. From a
  // nonzero state the result is nonzero too.
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  v.gallery.random = x;
  return x;
}

// Needs v.current and v.set filled in by open. The ring starts with a single slide that is not
// ready, so its in-transition waits until the picture has loaded.
void open_gallery(HudViewer& v) {
  HudViewerGallery& g = v.gallery;
  const PictureSet& set = *v.set;
  const u32 unlocked = hud_viewer_unlocked_count(v.current.b, set.entries, set.count);
  // Saved across the reset below, so that a second opening carries on the random sequence instead
  // of repeating it.
  const u32 random = g.random;
  g = HudViewerGallery{};
  g.random = random;
  g.unlocked = static_cast<u16>(unlocked);
  g.message = -1;
  g.auto_timer = 4.0f;
  // The clamp is to the unlocked count, not to the last unlocked index, so the start may be the
  // locked slot.
  u32 start = unlocked == 0 ? 0 : std::min<u32>(v.current.d & 0xFFFF, unlocked);
  // With newer progress than last time, the view starts at the first picture past the old count:
  // if the old progress unlocked 6 pictures, that is index 6.
  if (v.current.b != 0 && v.current.c < v.current.b) {
    start = hud_viewer_unlocked_count(v.current.c, set.entries, set.count);
  }
  g.ring.slides[0] = ViewSlide{0, 0, static_cast<u16>(start), 0.0f, 0.0f, next_random(v), &kViewerFlipTransitions[0],
                               nullptr};
  g.ring.head = 0;
  g.ring.count = 1;
  g.caption = 0;
  g.caption_time = 0.0f;
  if (v.current.b == 0) {
    hud_viewer_message(0);
  } else if (v.current.c < v.current.b) {
    hud_viewer_message(2);
  }
}

// The request is copied first because open_show and open_gallery read v.current and v.set. The
// gallery's random state is left alone here.
void open(HudViewer& v) {
  v.current = g_hud_viewer_request;
  v.set = v.current.set;
  v.mode = v.current.mode;
  v.close_timer = 0.0f;
  v.closing = 0;
  v.cue_volume = 0.5f;
  v.cue_handle = 0;
  v.flip_repeat = MenuRepeatState{};
  ++g_hud_viewer_counts.opened;
  if (v.set != nullptr && v.set->cue != 0) {
    // The set's background sound, at the row's own play parameters.
    if (g_cues.bindings != nullptr) {
      // Without bindings the handle stays 0, which the volume and stop code takes as no cue to
      // touch.
      v.cue_handle = hud_cue_from_table(v.set->cue, g_cues.bindings[v.set->cue].params);
    }
    ++g_hud_viewer_counts.background_cues;
  }
  if (v.mode == kViewerShow) open_show(v);
  if (v.mode == kViewerGallery && v.set != nullptr) open_gallery(v);
}

// The set dropped: its background cue stops.
void viewer_drop_set(HudViewer& v) {
  // Clearing the handle makes a second drop harmless. The request is left as it is, so if it still
  // names a set, the next update opens it again.
  if (v.cue_handle != 0) cue_stop_handle(v.cue_handle);
  v.cue_handle = 0;
  v.set = nullptr;
  v.current = ViewRequest{};
}

void viewer_keep_pictures(const PictureSet* set) {
  const HudViewerPictureOps* ops = g_hud_viewer_picture_ops;
  if (ops != nullptr && ops->keep != nullptr) ops->keep(set);
}

// An entry's bytes 0 and 1 index its first and last timeline items, and byte 2 is this ready flag.
// It is written through the requester's own pointer, so that array must be writable and outlive
// the show.
u8& entry_ready(HudViewer& v, u32 e) { return v.current.order[e * kShowEntryBytes + 2]; }

const ShowItem& entry_item(const HudViewer& v, u32 e, u32 which) {
  return v.current.timeline->items[v.current.order[e * kShowEntryBytes + which]];
}

// Settles which entries have their pictures, then moves the clock. show_draw_items skips entries
// whose ready flag is 0, so this has to run before the draw.
void show_update(HudViewer& v) {
  HudViewerShow& s = v.show;
  const ShowTimeline* t = v.current.timeline;
  viewer_keep_pictures(v.set);
  const HudViewerPictureOps* ops = g_hud_viewer_picture_ops;
  // Readiness is judged for the time about to be shown, not the time just drawn. The clamp stops
  // the clock exactly at the end.
  const f32 next = std::min(s.time + kStep, s.end);
  bool held = false;
  if (t != nullptr && s.entries > 0) {
    u16 items[kShowMaxEntries];
    if (s.starting && t->kind == kShowWaitAll) {
      for (u32 e = 0; e < s.entries; ++e) items[e] = hud_viewer_show_entry_item(v, e);
      // A picture that failed draws nothing; it does not hold the show.
      if (ops != nullptr) ops->wait(items, s.entries);
      for (u32 e = 0; e < s.entries; ++e) entry_ready(v, e) = 1;
    } else {
      u32 requested = 0;
      for (u32 k = 0; k < s.entries; ++k) {
        const u32 e = v.current.start_order[k];
        // An index outside the entry count would reach past the order array, so it is passed over.
        if (e >= s.entries) continue;
        const ShowItem& first = entry_item(v, e, 0);
        const ShowItem& last = entry_item(v, e, 1);
        const f32 divisor = t->divisor != 0.0f ? t->divisor : 1.0f;
        const f32 start = first.start * t->start_scale / divisor;
        const f32 end = std::max(hud_viewer_item_end(*t, first), hud_viewer_item_end(*t, last));
        // The look-ahead makes a picture needed before it shows: with a start of 5.0 and a
        // look-ahead of 1.0 it is needed from 4.0 until its end.
        const bool needed = start <= next + t->look_ahead && end > next;
        const u16 item = hud_viewer_show_entry_item(v, e);
        if (!needed) {
          // Entries that are over or still far off lose their flag and are merely requested, so
          // they must pass the check again before they draw.
          entry_ready(v, e) = 0;
          items[requested++] = item;
          continue;
        }
        // On the first update of such a show the needed pictures are waited for. Later ones go
        // through require, and a flag once set stays set while the entry is needed.
        if (s.starting && t->kind == kShowWaitNeeded) {
          if (ops != nullptr) ops->wait(&item, 1);
          entry_ready(v, e) = 1;
        } else if (ops == nullptr || ops->require(item)) {
          entry_ready(v, e) = 1;
        }
        if (entry_ready(v, e) == 0) held = true;
      }
      if (ops != nullptr && requested > 0) ops->request(items, requested);
    }
  }
  s.starting = 0;
  // The clock is held only at zero. Once it has moved, a late picture is left out of the draw and
  // the show runs on.
  if (s.time > 0.0f || !held) {
    s.time = next;
  } else {
    ++s.clock_holds;
  }
}

}  // namespace

void hud_viewer_reset() {
  g_hud_viewer_request = ViewRequest{};
  g_hud_viewer = HudViewer{};
}

// An entry takes its picture from its first item; the last item supplies just the closing
// transition and end time. Bad indices and missing data give 0.
u16 hud_viewer_show_entry_item(const HudViewer& v, u32 e) {
  const PictureSet* set = v.set;
  if (set == nullptr || set->entries == nullptr || v.current.timeline == nullptr || e >= v.show.entries) return 0;
  const u8 picture = entry_item(v, e, 0).picture;
  return picture < set->count ? set->entries[picture].item : 0;
}

void hud_viewer_show_update_step() {
  HudViewer& v = g_hud_viewer;
  if (v.set == nullptr) {
    // Opening falls through to show_update, so the first step is taken in the opening frame.
    if (g_hud_viewer_request.set != nullptr) open(v);
    else return;
  } else if (g_hud_viewer_request.set == nullptr) {
    // The show closes at once; the gallery draws a quarter second more.
    if (v.mode == kViewerShow) viewer_drop_set(v);
    return;
  }
  // A different request written meanwhile waits until no set is current.
  if (v.mode == kViewerShow) show_update(v);
}

// False before the request is taken and once the clock reaches the end. A finished show keeps its
// set until the request is cleared.
bool hud_viewer_show_running() {
  const HudViewer& v = g_hud_viewer;
  return v.set != nullptr && v.mode == kViewerShow && v.show.time + kViewerTiny < v.show.end;
}

// ---- Gallery ------------------------------------------------------------------------------------------

namespace {

constexpr u32 kViewerLayer = 1;
constexpr u32 kViewerSlot = 0;
constexpr u16 kViewerButtonRow = 384;
constexpr u32 kRowNothingUnlocked = 440;
constexpr TextRowId kRowLockedStatus = {441, "ii"};
constexpr TextRowId kRowNewPictures = {442, "ii"};
constexpr u32 kRowAllPictures = 443;
// The row is this plus the caption number: 444 on opening, 445 when auto-play goes on, 446 when it
// goes off. kCaptionSeconds has the same order.
constexpr u32 kRowCaptions = 444;
constexpr f32 kCaptionSeconds[3] = {10.0f, 4.0f, 2.0f};
constexpr f32 kCloseSeconds = 0.25f;

// A row's text formatted with the progress reached and the levels in all.
u32 viewer_row_text(TextRowId row, char* out, u32 capacity) {
  const ViewRequest& r = g_hud_viewer.current;
  u32 length = 0;
  const char* text = text_string_get(row.row, &length);
  const TextRowArg args[2] = {text_arg_int(r.b), text_arg_int(r.a)};
  const i32 n = text_format_row(out, capacity, row, text, args, 2);
  (void)length;
  // A negative result carries no length, so the length of the text left in the buffer is measured
  // instead.
  return n < 0 ? static_cast<u32>(std::char_traits<char>::length(out)) : static_cast<u32>(n);
}

void viewer_notice_row(u8 flags, u32 row) {
  u32 length = 0;
  const char* text = text_string_get(row, &length);
  hud_message_notice(kViewerLayer, kViewerSlot, MessageRequest{kViewerButtonRow, flags, 0, 0}, text != nullptr ? text : "",
                     text != nullptr ? length : 0);
}

void viewer_close_request() {
  // Only asks: the fade starts at the next gallery step, which finds the null set.
  g_hud_viewer_request.set = nullptr;
}

bool is_title(const PictureSet& set, u32 index) {
  return index < set.count && set.entries != nullptr && (set.entries[index].flags & kPictureTitle) != 0;
}

}  // namespace

// Message 0 says nothing is unlocked, 1 is the locked slot's status and 2 announces new pictures.
// The number is kept in gallery.message, where -1 means none, and an unknown number changes
// nothing.
void hud_viewer_message(i32 which) {
  HudViewer& v = g_hud_viewer;
  char text[256];
  switch (which) {
    case 0: viewer_notice_row(kMessageConfirmDismisses | kMessageBackDismisses, kRowNothingUnlocked); break;
    case 1: {
      const u32 n = viewer_row_text(kRowLockedStatus, text, sizeof(text));
      hud_message_status(kViewerSlot, text, n);
      break;
    }
    case 2:
      // When both numbers are equal everything is reached, and the plain row needs no formatting.
      if (v.current.b != v.current.a) {
        const u32 n = viewer_row_text(kRowNewPictures, text, sizeof(text));
        hud_message_notice(kViewerLayer, kViewerSlot, MessageRequest{kViewerButtonRow, kMessageConfirmDismisses, 0, 0},
                           text, n);
      } else {
        viewer_notice_row(kMessageConfirmDismisses, kRowAllPictures);
      }
      break;
    default: return;
  }
  v.gallery.message = static_cast<i8>(which);
}

void hud_viewer_message_poll() {
  HudViewerGallery& g = g_hud_viewer.gallery;
  // Message 1 is a status line without an answer; a flip back to an unlocked picture takes it
  // down.
  if (g.message != 0 && g.message != 2) return;
  if (!hud_message_answered(kViewerLayer, kViewerSlot)) return;
  // The answer to message 0 closes the gallery, while the answer to message 2 merely dismisses the
  // notice.
  if (g.message == 0) viewer_close_request();
  hud_message_withdraw(kViewerLayer, kViewerSlot);
  g.message = -1;
}

void hud_viewer_caption_step() {
  HudViewerGallery& g = g_hud_viewer.gallery;
  if (g.caption < 0 || g.caption > 2) return;
  // A time of zero marks a caption not yet asked for. Whoever changes g.caption to a new caption
  // must therefore zero caption_time as well, or the text is not requested.
  if (g.caption_time == 0.0f) hud_text_box_request_row(kViewerLayer, kRowCaptions + static_cast<u32>(g.caption), false);
  g.caption_time += g_frame.frame_time;
  if (g.caption_time >= kCaptionSeconds[g.caption]) {
    hud_text_box_request_hide(kViewerLayer);
    g.caption = -1;
    g.caption_time = 0.0f;
  }
}

// Lists unlocked pictures by distance from the current one, the next before the previous, wrapping
// round. With 5 unlocked, current 0 and room for all, the order is 0, 1, 4, 2, 3.
u32 hud_viewer_stream_order(u32 current, u32 unlocked, u16* out) {
  if (unlocked == 0) return 0;
  u32 n = 0;
  const auto add = [&](i64 index) {
    // The signed remainder can be negative, hence the added count: index -1 of 5 gives -1, then 4.
    const u32 i = static_cast<u32>(((index % unlocked) + unlocked) % unlocked);
    for (u32 k = 0; k < n; ++k) {
      if (out[k] == i) return;
    }
    if (n < kViewerRing) out[n++] = static_cast<u16>(i);
  };
  // On the locked slot current equals unlocked and is left out. With 5 unlocked the walk gives 1,
  // 4, 2, 3, and step 5 brings in 0, which is why the loop runs up to unlocked itself.
  if (current < unlocked) add(current);
  for (i64 step = 1; n < kViewerRing && step <= static_cast<i64>(unlocked); ++step) {
    add(static_cast<i64>(current) + step);
    add(static_cast<i64>(current) - step);
  }
  return n;
}

// Returns the direction taken, or 0 when there is no set or the ring refuses the flip. The slot
// count decides whether the locked slot can be reached, as its index equals unlocked.
i32 hud_viewer_flip(i32 direction, u32 unlocked, u32 slots, bool automatic) {
  HudViewer& v = g_hud_viewer;
  if (v.set == nullptr) return 0;
  const u32 random = next_random(v);
  const ViewerFlip f = hud_viewer_flip_ring(&v.gallery.ring, *v.set, direction, unlocked, slots, automatic, random);
  if (f.direction == 0) return 0;
  ++v.gallery.flips;
  ++g_hud_viewer_counts.flips;
  // Automatic flips are silent.
  if (!automatic) {
    const PlayParams bound = g_cues.bindings != nullptr ? g_cues.bindings[kViewerFlipCueRow].params
                                                        : PlayParams{0, {0, 0, 0}, 1.0f, 1.0f};
    g_hud_viewer_flip_cue = hud_viewer_flip_cue_params(bound, f.heavy);
    hud_cue_from_table(kViewerFlipCueRow, g_hud_viewer_flip_cue);
    ++g_hud_viewer_counts.flip_cues;
  }
  // Entering the locked slot raises the status line once, and leaving it takes the line down.
  // Other messages are the caller's to withdraw.
  if (f.index >= unlocked) {
    if (v.gallery.message != 1) hud_viewer_message(1);
  } else if (v.gallery.message == 1) {
    hud_message_withdraw(kViewerLayer, kViewerSlot);
    v.gallery.message = -1;
  }
  return f.direction;
}

PlayParams g_hud_viewer_flip_cue = {};

PlayParams hud_viewer_flip_cue_params(const PlayParams& bound, bool heavy) {
  PlayParams p = bound;
  p.volume *= 0.5f;
  if (!heavy) p.rate *= 2.0f;
  return p;
}

namespace {

// A loaded picture's slot is bound only in the frames it is asked for, so
// every slide that draws asks each frame; the three newest turn ready once
// loaded.
void viewer_require_slides(HudViewer& v) {
  HudViewerGallery& g = v.gallery;
  const PictureSet& set = *v.set;
  const HudViewerPictureOps* ops = g_hud_viewer_picture_ops;
  for (u32 k = 0; k < g.ring.count; ++k) {
    // Walks from the newest slide to the oldest. Adding the ring size first keeps the unsigned
    // subtraction from going below zero when k passes head.
    ViewSlide& s = g.ring.slides[(g.ring.head + kViewerRing - k) % kViewerRing];
    if (s.picture >= g.unlocked || s.picture >= set.count) {
      s.ready = 1;  // the locked slot draws texture slot 1
      continue;
    }
    const bool loaded = ops == nullptr || ops->require(set.entries[s.picture].item);
    if (loaded && k < 3) s.ready = 1;
  }
}

}  // namespace

// Reaches zero at a close timer of 0.25; at 0.1 the alpha is 0.6.
f32 hud_viewer_gallery_alpha() { return std::max(0.0f, 1.0f - 4.0f * g_hud_viewer.close_timer); }

// One gallery frame: open or fade out, answer messages, take input, flip, load, then advance the
// transitions. Loading follows the flips so that a new slide's picture is asked for in the same
// frame.
void hud_viewer_gallery_step(const HudViewerInput& in) {
  HudViewer& v = g_hud_viewer;
  if (v.set == nullptr) {
    if (g_hud_viewer_request.set == nullptr || g_hud_viewer_request.mode != kViewerGallery) return;
    open(v);
  }
  if (v.mode != kViewerGallery) return;
  HudViewerGallery& g = v.gallery;
  const PictureSet& set = *v.set;
  // Closing: the caption goes, the slides draw a quarter second more.
  if (g_hud_viewer_request.set == nullptr) {
    if (v.closing == 0) {
      v.closing = 1;
      hud_text_box_request_hide(kViewerLayer);
      g.caption = -1;
    }
    // The slides go on drawing through the fade, so their textures must still be asked for.
    viewer_require_slides(v);
    v.close_timer += kStep;
    v.cue_volume = std::max(0.0f, 0.5f * (1.0f - 4.0f * v.close_timer));
    if (v.cue_handle != 0) cue_set_row_volume(v.cue_handle, v.set->cue, v.cue_volume);
    if (v.close_timer >= kCloseSeconds - kViewerTiny) {
      viewer_drop_set(v);
      v.closing = 0;
      v.close_timer = 0.0f;
    }
    return;
  }
  hud_viewer_message_poll();
  viewer_keep_pictures(v.set);
  // A request that returns during the fade restores picture and sound at 0.05 a step, three times
  // the speed of the close.
  v.close_timer = std::max(0.0f, v.close_timer - 0.05f);
  v.cue_volume = 0.5f * (1.0f - 4.0f * v.close_timer);
  if (v.cue_handle != 0) cue_set_row_volume(v.cue_handle, v.set->cue, v.cue_volume);
  // Returns before the flip handling, so input in the same frame cannot move the ring. The fade
  // starts at the next step.
  if (in.back) {
    hud_message_withdraw(kViewerLayer, kViewerSlot);
    g.message = -1;
    viewer_close_request();
    return;
  }
  const u32 unlocked = g.unlocked;
  // One extra slot stands for everything still locked: 4 unlocked of 10 gives 5 slots, with index
  // 4 the locked one. With everything unlocked there is no such slot.
  const u32 slots = unlocked < set.count ? unlocked + 1 : unlocked;
  // Message 0 blocks flipping until it is answered. Message 2 gives way to the flip, and message 1
  // is settled inside hud_viewer_flip.
  if (in.flip != 0 && g.message != 0) {
    if (g.message == 2) {
      hud_message_withdraw(kViewerLayer, kViewerSlot);
      g.message = -1;
    }
    if (g.caption == 0) {
      hud_text_box_request_hide(kViewerLayer);
      g.caption = -1;
    }
    // A flip by hand ends auto-play and shows the caption for it.
    if (g.auto_play != 0) {
      g.auto_play = 0;
      g.caption = 2;
      g.caption_time = 0.0f;
    }
    hud_viewer_flip(in.flip, unlocked, slots, false);
  }
  if (in.toggle_auto) {
    g.auto_play = g.auto_play != 0 ? 0 : 1;
    g.caption = g.auto_play != 0 ? 1 : 2;
    g.caption_time = 0.0f;
    g.auto_timer = 4.0f;
  }
  if (g.auto_play != 0 && unlocked > 0) {
    g.auto_timer -= g_frame.frame_time;
    if (g.auto_timer <= 0.0f) {
      // Read before the flip, which changes the newest slide; the interval depends on whether the
      // picture left and the one entered are titles.
      const u16 left = hud_viewer_ring_newest(g.ring).picture;
      // Passing unlocked as the slot count keeps auto-play out of the locked slot. If the flip is
      // refused the timer stays at or below zero, and the next frame tries again.
      if (hud_viewer_flip(+1, unlocked, unlocked, true) != 0) {
        const u16 entered = hud_viewer_ring_newest(g.ring).picture;
        g.auto_timer = hud_viewer_auto_interval(is_title(set, left), is_title(set, entered));
      }
    }
  }
  // Loading: the three newest slides ready once loaded; the rest streamed
  // around the current picture.
  const HudViewerPictureOps* ops = g_hud_viewer_picture_ops;
  viewer_require_slides(v);
  if (ops != nullptr) {
    u16 order[kViewerRing], items[kViewerRing];
    const u32 n = hud_viewer_stream_order(hud_viewer_ring_newest(g.ring).picture, unlocked, order);
    for (u32 i = 0; i < n; ++i) items[i] = set.entries[order[i]].item;
    if (n > 0) ops->request(items, n);
  }
  // Every slide advances; the oldest leaves once its out-transition ended.
  for (u32 k = 0; k < g.ring.count; ++k) {
    ViewSlide& s = g.ring.slides[(g.ring.head + kViewerRing - k) % kViewerRing];
    // An in-transition waits for its picture, while an out-transition runs regardless. A finished
    // in-transition is cleared, so the draw treats the slide as fully in.
    if (s.ready != 0 && s.in != nullptr) {
      s.in_time += kStep;
      if (s.in_time >= s.in->duration) s.in = nullptr;
    }
    if (s.out != nullptr && s.out_time < s.out->duration) s.out_time = std::min(s.out_time + kStep, s.out->duration);
  }
  // At most one slide leaves per step, and the last one stays so that there is a current picture.
  if (g.ring.count > 1) {
    const ViewSlide& oldest = g.ring.slides[(g.ring.head + kViewerRing - (g.ring.count - 1u)) % kViewerRing];
    if (oldest.out != nullptr && oldest.out_time >= oldest.out->duration) --g.ring.count;
  }
  hud_viewer_caption_step();
}

// ---- Panel entries --------------------------------------------------------------------------------------

namespace {

constexpr u32 kViewerActionLeft = 3;
constexpr u32 kViewerActionRight = 4;
constexpr u32 kViewerActionAutoPlay = 29;
constexpr f32 kFlipRepeatSeconds = 0.375f;

HudViewerInput viewer_read_input(HudViewer& v) {
  HudViewerInput in{};
  // The opening frame finds no set yet and gets empty input, so a press held from the menu cannot
  // act on the gallery in that frame.
  if (v.set == nullptr || v.closing != 0) return in;
  // The flip wraps by itself: the stepper runs from a middle index.
  in.flip = menu_repeat_step(kViewerActionRight, &v.flip_repeat, 1, 3, kViewerActionLeft, kFlipRepeatSeconds,
                             kFlipRepeatSeconds);
  in.toggle_auto =
      input_action_value(&g_input_menu_reader, g_input_menu_claim, kViewerActionAutoPlay, g_input_menu.owner) != 0;
  in.back = input_back_pressed();
  return in;
}

}  // namespace

void hud_viewer_init() {
  hud_viewer_reset();
  g_hud_viewer_picture_ops = &kHudViewerStreamOps;
}

void hud_viewer_update() {
  HudViewer& v = g_hud_viewer;
  const ViewRequest& r = g_hud_viewer_request;
  if (v.set == nullptr && r.set == nullptr) {
    viewer_keep_pictures(nullptr);  // a group left by the last set is let go
    return;
  }
  // The current set's mode wins. The request may already name the other mode, but that waits until
  // the current set is dropped.
  const u8 mode = v.set != nullptr ? v.mode : r.mode;
  if (mode == kViewerShow) {
    hud_viewer_show_update_step();
    ++g_hud_viewer_counts.show_frames;
    return;
  }
  hud_viewer_gallery_step(viewer_read_input(v));
  ++g_hud_viewer_counts.gallery_frames;
}

// Closes at once, without the fade. The set is dropped before the reset because the reset would
// lose the handle needed to stop the cue; the reset also clears the request, so the next update
// opens nothing.
void hud_viewer_close() {
  if (g_hud_viewer.set != nullptr && g_hud_viewer.mode == kViewerGallery) hud_text_box_request_hide(kViewerLayer);
  viewer_drop_set(g_hud_viewer);
  if (g_hud_viewer_picture_ops == &kHudViewerStreamOps) hud_viewer_group_release();
  hud_viewer_reset();
}

void hud_viewer_print_summary() {
  const HudViewerCounts& c = g_hud_viewer_counts;
  const HudViewerDrawCounts& d = g_hud_viewer_draw_counts;
  const HudViewerStreamCounts& st = g_hud_viewer_stream_counts;
  std::fprintf(stderr,
               "zorvane: viewer: opened %u, show frames %u, gallery frames %u, flips %u, pictures drawn %u (effects %u, "
               "skipped %u), cues %u (flips %u), pictures streamed %u (groups %u, freed %u, missing %u)\n",
               c.opened, c.show_frames, c.gallery_frames, c.flips, d.pictures, d.effects, d.skipped, c.background_cues,
               c.flip_cues, st.loaded, st.groups_started, st.groups_freed, st.missing);
}

// ---- What the draw draws --------------------------------------------------------------------------------

namespace {

constexpr u16 kLockedSlot = 1;

// A duration of 2 with a scale of 0.5 and a divisor of 2 lasts 0.5 seconds; a zero divisor counts
// as 1.
Transition item_transition(const ShowTimeline& t, const ShowItem& item) {
  const f32 divisor = t.divisor != 0.0f ? t.divisor : 1.0f;
  return Transition{item.transition, item.duration * t.duration_scale / divisor, item.params};
}

u32 show_draw_items(const HudViewer& v, HudViewerDrawItem* out, u32 capacity) {
  const ShowTimeline* t = v.current.timeline;
  if (t == nullptr || v.current.order == nullptr) return 0;
  u32 random[kShowMaxEntries] = {};
  // The whole table is filled from the show's seed each frame, so an entry keeps its value while
  // others come and go.
  rand_fill_u32_seeded(random, v.show.seed, kShowMaxEntries);
  const f32 time = v.show.time;
  const f32 divisor = t->divisor != 0.0f ? t->divisor : 1.0f;
  u32 n = 0;
  for (u32 e = 0; e < v.show.entries && n < capacity; ++e) {
    if (v.current.order[e * kShowEntryBytes + 2] == 0) continue;
    const ShowItem& first = entry_item(v, e, 0);
    const ShowItem& last = entry_item(v, e, 1);
    const f32 start = first.start * t->start_scale / divisor;
    const f32 end = std::max(hud_viewer_item_end(*t, first), hud_viewer_item_end(*t, last));
    if (time < start - kViewerTiny || time > end + kViewerTiny) continue;
    HudViewerDrawItem d{};
    d.slot = hud_viewer_show_entry_item(v, e);
    d.order = static_cast<u8>(v.set->first_order + n);
    d.additive = (first.flags & kShowItemAdditive) != 0 ? 1 : 0;
    d.alpha = 1.0f;
    d.random = random[e];
    d.in = item_transition(*t, first);
    d.in_direction = 1;
    d.in_progress = d.in.duration > 0.0f ? (time - start) / d.in.duration : 1.0f;
    d.has_in = d.in_progress < 1.0f;
    d.out = item_transition(*t, last);
    d.out_direction = 1;
    const f32 close_start = last.start * t->start_scale / divisor;
    // Above 1 before the closing starts, 1 at its start and 0 at its end: with a start of 8 and a
    // duration of 2, time 9 gives 0.5. The out-transition applies only from 1 down to 0.
    d.out_progress = d.out.duration > 0.0f ? 1.0f - (time - close_start) / d.out.duration : 1.0f;
    d.has_out = d.out_progress >= 0.0f && d.out_progress <= 1.0f;
    if (!d.has_out && d.out_progress < 0.0f) continue;  // left by now
    out[n++] = d;
  }
  return n;
}

u32 gallery_draw_items(const HudViewer& v, HudViewerDrawItem* out, u32 capacity) {
  const HudViewerGallery& g = v.gallery;
  const PictureSet& set = *v.set;
  u32 n = 0;
  for (u32 k = 0; k < g.ring.count && n < capacity; ++k) {
    const ViewSlide& s = g.ring.slides[(g.ring.head + kViewerRing - k) % kViewerRing];
    // The locked slot has no picture to wait for, so it draws even when not ready.
    const bool locked = s.picture >= g.unlocked || s.picture >= set.count;
    if (!locked && s.ready == 0) continue;
    HudViewerDrawItem d{};
    d.slot = locked ? kLockedSlot : set.entries[s.picture].item;
    // The newest slide takes the set's first order and older slides follow upwards; skipped slides
    // leave no gap.
    d.order = static_cast<u8>(set.first_order + n);
    d.alpha = hud_viewer_gallery_alpha();
    d.random = s.random;
    if (s.in != nullptr) {
      d.in = *s.in;
      d.has_in = true;
      d.in_progress = s.in->duration > 0.0f ? std::min(s.in_time / s.in->duration, 1.0f) : 1.0f;
      d.in_direction = (s.flags & kSlideEnteredBackwards) != 0 ? -1 : 1;
    }
    if (s.out != nullptr) {
      d.out = *s.out;
      d.has_out = true;
      // Runs from 1 down to 0, so both transitions use 1 for fully shown. A zero duration counts
      // as already gone.
      d.out_progress = s.out->duration > 0.0f ? std::max(1.0f - s.out_time / s.out->duration, 0.0f) : 0.0f;
      d.out_direction = (s.flags & kSlideLeavesBackwards) != 0 ? -1 : 1;
    }
    out[n++] = d;
  }
  return n;
}

}  // namespace

u32 hud_viewer_draw_items(HudViewerDrawItem* out, u32 capacity) {
  const HudViewer& v = g_hud_viewer;
  if (v.set == nullptr || out == nullptr) return 0;
  return v.mode == kViewerShow ? show_draw_items(v, out, capacity) : gallery_draw_items(v, out, capacity);
}

// Both transitions work on the same state, the in-transition first, so a slide still entering can
// already be leaving.
ViewPictureState hud_viewer_draw_state(const HudViewerDrawItem& d) {
  ViewPictureState s = hud_viewer_picture_state(d.alpha, d.random);
  if (d.has_in) hud_viewer_transition_apply(&s, &d.in, d.in_progress, d.in_direction);
  if (d.has_out) hud_viewer_transition_apply(&s, &d.out, d.out_progress, d.out_direction);
  return s;
}

// ---- The draw ---------------------------------------------------------------------------------------------

namespace {

constexpr u16 kMagnifySlot = 211;
constexpr u16 kPlainSlot = 1;
constexpr u16 kNoiseSlot = 210;
constexpr u32 kEffectStateWord = 0x1A404016u;
constexpr u32 kEffectAdditiveWord = 0x1A404186u;
constexpr u32 kEffectTextureWord = 0x04A02800u;

// A picture quad's callback data: its registers from 33 and the slots it
// binds to samplers 1 and 2.
struct ViewerDrawRecord {
  f32 registers[11][4];
  u32 count;
  u16 sampler1;
  u16 sampler2;
};

void viewer_draw_callback(const ShaderPermutation*, const Mat34*, u32, u32, void* user) {
  const auto* r = static_cast<const ViewerDrawRecord*>(user);
  IDirect3DDevice9* d = gfx_dev();
  if (r == nullptr || d == nullptr) return;
  // Uploads 5 registers for an ordinary picture and 11 for an effect, which is the record's full
  // size.
  d->SetPixelShaderConstantF(33, &r->registers[0][0], r->count);
  if (r->sampler1 != 0) gfx_bind_texture_stage(tex_slot_entry(r->sampler1), 1);
  if (r->sampler2 != 0) gfx_bind_texture_stage(tex_slot_entry(r->sampler2), 2);
}

// Pushes one quad from a pixel rectangle. False means it is not drawn: no command memory, no
// layer, a full ring or a failed lock.
bool viewer_push(DrawListLayer* layer, u8 order, u32 a, u32 b, const f32 rect[4], const f32 uv[4], u32 alpha, f32 w,
                 f32 h, const ViewerDrawRecord& record) {
  // The callback reads this copy when the list is drawn, after the caller's record on the stack is
  // gone.
  auto* data = static_cast<ViewerDrawRecord*>(gfx_command_take(sizeof(ViewerDrawRecord), 16));
  if (data == nullptr || layer == nullptr) return false;
  *data = record;
  // Pixels become clip coordinates with y turned upwards: at 1280 by 720, the point (320, 180)
  // becomes (-0.5, 0.5).
  const auto nx = [&](f32 x) { return x / w * 2.0f - 1.0f; };
  const auto ny = [&](f32 y) { return 1.0f - y / h * 2.0f; };
  const u32 colour = alpha << 24 | 0xFFFFFFu;
  const ScreenColourVertex v[4] = {{nx(rect[0]), ny(rect[1]), uv[0], uv[1], colour},
                                   {nx(rect[2]), ny(rect[1]), uv[2], uv[1], colour},
                                   {nx(rect[2]), ny(rect[3]), uv[2], uv[3], colour},
                                   {nx(rect[0]), ny(rect[3]), uv[0], uv[3], colour}};
  const RingRange range = gfx_dynvb_reserve(sizeof(v));
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (range.offset == kRingRefused || vb == nullptr) return false;
  void* bytes = nullptr;
  // The no-overwrite lock promises not to touch vertices still in use, so writes must stay inside
  // the reserved range.
  if (!d3d_succeeded(vb->Lock(range.offset, range.bytes, &bytes, D3DLOCK_NOOVERWRITE)) || bytes == nullptr) {
    return false;
  }
  std::memcpy(bytes, v, sizeof(v));
  vb->Unlock();
  return rend_push_geometry_record(GroupCallbacks{}, ItemCallbacks{data, viewer_draw_callback, nullptr}, layer, order,
                                   a, b, range.offset, sizeof(v), 4) != nullptr;
}

}  // namespace

void hud_viewer_draw() {
  const HudViewer& v = g_hud_viewer;
  if (v.set == nullptr) return;
  // This size is also the limit for a show: entries past it in one frame are not drawn.
  HudViewerDrawItem items[kViewerRing];
  const u32 n = hud_viewer_draw_items(items, kViewerRing);
  const f32 w = static_cast<f32>(g_back_buffer_target.width), h = static_cast<f32>(g_back_buffer_target.height);
  DrawListLayer* layer = rend_layer(v.set->layer);
  // The level's noise texture is made with its first group: until then
  // (the loading show) the built-in texture of slot 1 stands in, a flat
  // dissolve map.
  u16 noise_slot = kNoiseSlot;
  const TextureEntry* noise_entry = tex_slot_entry(kNoiseSlot);
  if (noise_entry == nullptr || gfx_entry_texture(*noise_entry) == nullptr) noise_slot = kPlainSlot;
  u32 noise[2] = {0, 0};
  if (const TextureEntry* e = tex_slot_entry(noise_slot)) tex_slot_size(&noise[0], &noise[1], e);
  for (u32 i = 0; i < n; ++i) {
    const HudViewerDrawItem& d = items[i];
    const TextureEntry* entry = tex_slot_entry(d.slot);
    u32 tw = 0, th = 0;
    if (entry != nullptr) tex_slot_size(&tw, &th, entry);
    if (tw == 0 || th == 0) {
      ++g_hud_viewer_draw_counts.skipped;  // no texture (a failed decode): nothing drawn
      continue;
    }
    // One effect transition is enough to send the picture down the effect path, where the other
    // transition is folded into its alpha or progress.
    const bool effect = (d.has_in && d.in.kind == kTransitionEffect) || (d.has_out && d.out.kind == kTransitionEffect);
    ViewQuad q;
    ViewerDrawRecord r{};
    if (!effect) {
      if (!hud_viewer_quad(hud_viewer_draw_state(d), w, h, tw, th, d.slot, v.set->magnify != 0, d.additive != 0,
                           noise, &q)) {
        continue;
      }
      std::memcpy(r.registers, q.registers, sizeof(q.registers));
      r.count = 5;
      r.sampler1 = noise_slot;
      r.sampler2 = q.magnified ? kMagnifySlot : kPlainSlot;
      if (viewer_push(layer, d.order, q.state_word, q.texture_word, q.rect, q.uv, q.alpha, w, h, r)) {
        ++g_hud_viewer_draw_counts.pictures;
      }
      continue;
    }
    // The effect: fades scale the alpha, the other transitions' progress
    // multiply into p, the block is the effect's (the out-transition's
    // when both are effects).
    f32 alpha = d.alpha, p = 1.0f;
    const ViewerEffectBlock* block = nullptr;
    // A fade in at 0.5 with an effect out at 0.8 gives half the alpha and p = 0.8. The
    // out-transition is taken second, so its block replaces the first.
    const auto take = [&](const Transition& t, f32 progress) {
      if (t.kind == kTransitionFade) {
        alpha *= progress;
      } else {
        p *= progress;
      }
      if (t.kind == kTransitionEffect && t.params != nullptr) block = static_cast<const ViewerEffectBlock*>(t.params);
    };
    if (d.has_in) take(d.in, d.in_progress);
    if (d.has_out) take(d.out, d.out_progress);
    // An effect without parameters has no block to fill the registers from, so the picture is left
    // out.
    if (block == nullptr) continue;
    // The transitions are already in alpha and p, so the plain state is used; applying them again
    // would count them twice.
    ViewPictureState s = hud_viewer_picture_state(alpha, d.random);
    if (!hud_viewer_quad(s, w, h, tw, th, d.slot, false, d.additive != 0, noise, &q)) continue;
    hud_viewer_effect_registers(*block, p, w / q.span[0], h / q.span[1], r.registers);
    r.count = 11;
    const u32 a = d.additive != 0 ? kEffectAdditiveWord : kEffectStateWord;
    if (viewer_push(layer, d.order, a, static_cast<u32>(d.slot) | kEffectTextureWord, q.rect, q.uv, q.alpha, w, h,
                    r)) {
      ++g_hud_viewer_draw_counts.effects;
    }
  }
}
