// The screens' services: the loading overlay, and least behaviour for those
// not built yet. Each records its call.
#include "game/screens/screen_services.h"

#include <cstdio>

#include "game/screens/challenge_map_state.h"

#include "engine/assets/level.h"
#include "engine/core/frame_globals.h"
#include "engine/input/input.h"
#include "engine/render/render.h"
#include "game/screens/hud_panels.h"
#include "game/screens/hud_viewer.h"
#include "game/screens/hud_lists.h"
#include "game/screens/hud_level_panel.h"
#include "game/progress/save_image.h"
#include "game/screens/play_screens.h"
#include "platform/common/calllog.h"
#include "platform/common/script.h"

// Runs the loading overlay as a small state machine held in one global, beside thin services that
// forward to the HUD panels or count a call. loading_overlay_start fills the request the picture
// viewer reads; loading_overlay_update then moves from waiting through closing to done, at most
// one state a call, and loading_overlay_draw follows the same state. Both act only while
// g_app_phase is kAppPhaseLinked.
TitleSign g_title_sign = {};
PanelBytes g_panel_bytes = {0, 0, 1, 0};
LoadingOverlay g_loading_overlay = {};

namespace {
void rec(const char* name) { plat::calllog_record(name); }
}  // namespace

void ui_title_sign_command(u32) {
  rec("ui_title_sign_command");
  ++g_title_sign.commands;
}

void campaign_panel_close() {
  rec("campaign_panel_close");
  hud_level_panel_close();
}
void extras_panel_close() {
  rec("extras_panel_close");
  hud_extras_close();
}

void loading_overlay_start() {
  rec("loading_overlay_start");
  LoadingOverlay& o = g_loading_overlay;
  // Reset before the order is built: this zeroes the counters and the two arrays that the next
  // call fills.
  o = LoadingOverlay{};
  const u32 entries = hud_viewer_show_order(o.order, o.start_order);
  o.entries = static_cast<u8>(entries);
  ViewRequest& r = g_hud_viewer_request;
  r = ViewRequest{};
  r.set = &kLoadingShowSet;
  r.mode = kViewerShow;
  r.a = o.entries;
  r.timeline = &kLoadingShowTimeline;
  // Pointers into the global record, so both arrays must keep their contents as long as the viewer
  // reads the request.
  r.order = o.order;
  r.start_order = o.start_order;
  o.state = kOverlayWaiting;
  o.active = 1;
}

namespace {

// The viewer closed and its pictures given back: the hold goes (the
// engine swaps the first group in by itself), the margins the save held
// back are applied, and input scripts anchored to the front end start
// counting.
void overlay_end(LoadingOverlay& o) {
  g_level_stream_flags = static_cast<u8>(g_level_stream_flags & ~kStreamHold);
  g_hud_viewer_request.set = nullptr;
  g_save.flags &= ~kSaveFlagMarginsDeferred;
  if ((g_save.flags & kSaveFlagMarginsDue) != 0) {
    // The deferred bit is already clear here, and the due bit goes only afterwards.
    save_apply_margins();
    g_save.flags &= ~kSaveFlagMarginsDue;
    ++o.margins_applied;
  }
  o.state = kOverlayDone;
  o.active = 0;
  o.end_frame = g_frame.frame_counter;
  plat::script_anchor_front();
}

}  // namespace

bool loading_overlay_update() {
  rec("loading_overlay_update");
  LoadingOverlay& o = g_loading_overlay;
  if (g_app_phase != kAppPhaseLinked) return false;
  switch (o.state) {
    case kOverlayWaiting:
      ++o.show_frames;
      // Both are needed: a group that is in early lets the show play out, and a show that ends
      // early stays up until the stream completes.
      if ((g_level_stream_flags & kStreamComplete) != 0 && !hud_viewer_show_running()) {
        g_hud_viewer_request.set = nullptr;  // the viewer closes
        o.state = kOverlayClosing;
      }
      hud_panels_update();
      break;
    case kOverlayClosing:
      ++o.show_frames;
      // Tested before the panels' update, so the end comes no sooner than the call after the
      // request was withdrawn.
      if (g_hud_viewer.set == nullptr && hud_viewer_group_index() < 0) {
        overlay_end(o);
        break;
      }
      hud_panels_update();
      break;
    default: break;
  }
  // Still true once done: the phase decides, not the state.
  return true;
}

bool loading_overlay_draw() {
  rec("loading_overlay_draw");
  if (g_app_phase != kAppPhaseLinked) return false;
  // Set even when the overlay is done, so frames left before the phase changes stay black, without
  // panels.
  g_view_settings.clear_colour = 0;
  g_view_settings.clear_enabled = 1;
  if (g_loading_overlay.state != kOverlayDone) hud_panels_draw();
  return true;
}

void loading_overlay_panel_update() {
  rec("loading_overlay_panel_update");
  hud_viewer_update();
}

void loading_overlay_close() {
  rec("loading_overlay_close");
  LoadingOverlay& o = g_loading_overlay;
  // Unlike overlay_end, this leaves the streaming hold, the request and the save's flags alone and
  // sets no end frame.
  o.closing = 1;
  o.active = 0;
  o.state = kOverlayDone;
}

void loading_overlay_print_summary() {
  const LoadingOverlay& o = g_loading_overlay;
  std::fprintf(stderr, "zorvane: overlay: show frames %u, end frame %u, margins applied %u\n", o.show_frames,
               o.end_frame, o.margins_applied);
}

PreviewLeast g_preview = {-1, 0.0f, 0};


void level_map_reset() {
  rec("level_map_reset");
  chmap_state_reset();
  g_preview = PreviewLeast{-1, 0.0f, 0};
}
void hint_text_reset() { rec("hint_text_reset"); }

