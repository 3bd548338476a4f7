// The picture viewer's request and its show mode: the request taken when
// no set is current, the show's clock (held at its start until its needed
// pictures are in), and the close.
#include <algorithm>

#include "game/screens/hud_viewer.h"

ViewRequest g_hud_viewer_request = {};
HudViewer g_hud_viewer = {};
const HudViewerPictureOps* g_hud_viewer_picture_ops = nullptr;

namespace {

constexpr f32 kStep = 1.0f / 60.0f;
constexpr f32 kTiny = 1.0f / 65536.0f;
constexpr u32 kShowSeed = 0x53484F57u;

bool same_request(const ViewRequest& a, const ViewRequest& b) {
  return a.set == b.set && a.mode == b.mode && a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d &&
         a.timeline == b.timeline && a.order == b.order && a.start_order == b.start_order;
}

void open_show(HudViewer& v) {
  HudViewerShow& s = v.show;
  s = HudViewerShow{};
  const ShowTimeline* t = v.current.timeline;
  s.end = t != nullptr ? hud_viewer_show_end(*t) : 0.0f;
  s.seed = kShowSeed ^ static_cast<u32>(s.end * 65536.0f);
  s.starting = 1;
  s.entries = v.current.order != nullptr ? std::min<u32>(v.current.a, kShowMaxEntries) : 0;
}

void open(HudViewer& v) {
  v.current = g_hud_viewer_request;
  v.set = v.current.set;
  v.mode = v.current.mode;
  v.close_timer = 0.0f;
  if (v.mode == kViewerShow) open_show(v);
}

u8& entry_ready(HudViewer& v, u32 e) { return v.current.order[e * kShowEntryBytes + 2]; }

const ShowItem& entry_item(const HudViewer& v, u32 e, u32 which) {
  return v.current.timeline->items[v.current.order[e * kShowEntryBytes + which]];
}

void show_update(HudViewer& v) {
  HudViewerShow& s = v.show;
  const ShowTimeline* t = v.current.timeline;
  const HudViewerPictureOps* ops = g_hud_viewer_picture_ops;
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
        if (e >= s.entries) continue;
        const ShowItem& first = entry_item(v, e, 0);
        const ShowItem& last = entry_item(v, e, 1);
        const f32 divisor = t->divisor != 0.0f ? t->divisor : 1.0f;
        const f32 start = first.start * t->start_scale / divisor;
        const f32 end = std::max(hud_viewer_item_end(*t, first), hud_viewer_item_end(*t, last));
        const bool needed = start <= next + t->look_ahead && end > next;
        const u16 item = hud_viewer_show_entry_item(v, e);
        if (!needed) {
          entry_ready(v, e) = 0;
          items[requested++] = item;
          continue;
        }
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

u16 hud_viewer_show_entry_item(const HudViewer& v, u32 e) {
  const PictureSet* set = v.set;
  if (set == nullptr || set->entries == nullptr || v.current.timeline == nullptr || e >= v.show.entries) return 0;
  const u8 picture = entry_item(v, e, 0).picture;
  return picture < set->count ? set->entries[picture].item : 0;
}

void hud_viewer_show_update_step() {
  HudViewer& v = g_hud_viewer;
  if (v.set == nullptr) {
    if (g_hud_viewer_request.set != nullptr) open(v);
    else return;
  } else if (g_hud_viewer_request.set == nullptr) {
    // The show closes at once.
    if (v.mode == kViewerShow) {
      v.set = nullptr;
      v.current = ViewRequest{};
    }
    return;
  } else if (!same_request(g_hud_viewer_request, v.current)) {
    // A different request waits until no set is current.
  }
  if (v.mode == kViewerShow) show_update(v);
}

bool hud_viewer_show_running() {
  const HudViewer& v = g_hud_viewer;
  return v.set != nullptr && v.mode == kViewerShow && v.show.time + kTiny < v.show.end;
}
