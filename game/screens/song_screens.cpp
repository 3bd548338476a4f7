// The song-play screens 18-24 (see song_screens.h).
#include "game/screens/song_screens.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/core/frame_globals.h"
#include "engine/core/progress_link.h"
#include "engine/core/timer.h"
#include "engine/input/input.h"
#include "engine/render/capture.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "engine/ui/menu_list.h"
#include "engine/ui/ui_element_text.h"
#include "engine/ui/ui_pointer.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/row_format.h"
#include "game/progress/challenges.h"
#include "game/progress/progress_services.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_panels.h"
#include "game/screens/screen_managers.h"
#include "game/screens/screens_least.h"
#include "game/screens/song_screen_services.h"
#include "game/screens/timed_cue.h"

SongScreenCounts g_song_screen_counts = {};
char g_song_description[kDescriptionBytes] = "";
u64 (*g_song_screens_counter)() = core_qpc_now;

namespace {

// A change of the first player's controller kind noticed during play
// pauses it as soon as pausing is allowed.
bool g_kind_pause_pending = false;

// ---- Song play through the managers' table --------------------------------------------------------

const SongScreenOps* sps_ops() { return screen_managers_ops(); }

u32 sps_play_mode() {
  const SongScreenOps* o = sps_ops();
  return o != nullptr && o->play_mode != nullptr ? o->play_mode() : g_song_run.mode;
}
bool sps_intro() { return g_song_run.kind == kRunIntroduction; }
i32 sps_outcome() {
  const SongScreenOps* o = sps_ops();
  return o != nullptr && o->outcome != nullptr ? o->outcome() : 0;
}
bool sps_rewind_possible() {
  const SongScreenOps* o = sps_ops();
  return chal_rule_allows_rewind() && o != nullptr && o->rewind_possible != nullptr && o->rewind_possible();
}
bool sps_rewind_now() {
  const SongScreenOps* o = sps_ops();
  return o != nullptr && o->rewind_now != nullptr && o->rewind_now();
}
void sps_hold_rate(f32 ramp_time) {
  const SongScreenOps* o = sps_ops();
  if (o != nullptr && o->hold_rate != nullptr) o->hold_rate(ramp_time);
}
f32 sps_rate() {
  const SongScreenOps* o = sps_ops();
  return o != nullptr && o->rate != nullptr ? o->rate() : 0.0f;
}
f32 sps_clock_seconds() {
  const SongScreenOps* o = sps_ops();
  return o != nullptr && o->frame_seconds != nullptr ? o->frame_seconds() : g_frame.frame_time;
}
void sps_begin_play() {
  const SongScreenOps* o = sps_ops();
  if (o != nullptr && o->begin != nullptr) o->begin();
}
void sps_set_tint(f32 v) {
  const SongScreenOps* o = sps_ops();
  if (o != nullptr && o->set_tint != nullptr) o->set_tint(v);
}
void sps_set_pause_ramp(f32 v) {
  const SongScreenOps* o = sps_ops();
  if (o != nullptr && o->set_pause_ramp != nullptr) o->set_pause_ramp(v);
}
void sps_flags_set(u8 bits) {
  const SongScreenOps* o = sps_ops();
  if (o != nullptr && o->app_flags != nullptr) *o->app_flags = static_cast<u8>(*o->app_flags | bits);
}
void sps_flags_clear(u8 bits) {
  const SongScreenOps* o = sps_ops();
  if (o != nullptr && o->app_flags != nullptr) *o->app_flags = static_cast<u8>(*o->app_flags & ~bits);
}
struct SpsGrid {
  f32 steps_per_second;
  f32 steps_per_count;
  f32 speed;
  f32 position;
  f32 chart_steps;
};
SpsGrid sps_grid() {
  SpsGrid g{1.0f, 4.0f, 1.0f, 0.0f, 0.0f};
  const SongScreenOps* o = sps_ops();
  if (o != nullptr && o->count_grid != nullptr) {
    o->count_grid(&g.steps_per_second, &g.steps_per_count, &g.speed, &g.position, &g.chart_steps);
  }
  if (!(g.steps_per_count > 0.0f)) g.steps_per_count = 4.0f;
  return g;
}

// The menu pad list's press of an action this frame.
bool sps_menu_pressed(u32 action) { return menu_input().pressed(action); }

constexpr u32 kActionPause = 28;

// The pointer's cursor stays hidden while play runs; the menus show it.
void sps_hide_pointer() { ui_pointer_hide(1); }

void sps_cue(u32 row) {
  g_song_screen_counts.last_cue = row;
  screen_play_ui_cue(row, CueParams{0, 255, 0.0f, 0});
}

// The run's path of screens entered, for the screens line.
void sps_path_add(i32 id) {
  ScreenCounts& c = g_screen_counts;
  if (c.path_length < kScreenPathLength) c.path[c.path_length] = static_cast<u8>(id);
  ++c.path_length;
}

// A run with frames ends once they ran: as a failed run on the failure
// screens (the adaptive step of a failure applies), else as a quit.
bool sps_frames_out(ScreenClass* self) {
  const SongRun& r = g_song_run;
  if (r.frame_limit == 0 || r.frames < r.frame_limit) return false;
  const i32 top = screen_stack_top(self->owner);
  const bool failed = top == kScreenFailed || top == kScreenFailureMenu;
  if (failed && sps_play_mode() == 0 && !sps_intro()) {
    const SongScreenOps* o = sps_ops();
    if (o != nullptr && o->lower_after_fail != nullptr) o->lower_after_fail();
  }
  screen_sp_request_end(failed ? 1 : 0);
  return true;
}

// Bounded appending into a text of `capacity` bytes: cut and terminated.
struct SpsText {
  char* out;
  u32 capacity;
  u32 length;
  bool cut;
};
void sps_append(SpsText* t, const char* s) {
  if (s == nullptr || t->capacity == 0) return;
  const u32 n = static_cast<u32>(std::strlen(s));
  const u32 room = t->capacity - 1 - t->length;
  const u32 take = n < room ? n : room;
  std::memcpy(t->out + t->length, s, take);
  t->length += take;
  t->out[t->length] = '\0';
  if (take < n) t->cut = true;
}

// ---- Menu screens ---------------------------------------------------------------------------------

// The screen behind a menu item's callback argument (its menu screen,
// whose head is the screen's).
ScreenClass* sps_item_screen(void* screen) { return &static_cast<MenuScreen*>(screen)->head; }

// Where these menus take no input this frame they still mark their list
// (ui_list_mark_selection: the selected sign's focus, the description and
// the back sign's counter) and activate nothing.
//
// The first update after an entry shows the item signs and the title.
void sps_menu_show(MenuScreen* m) {
  if (m->signs_shown != 0) return;
  m->signs_shown = 1;
  ui_list_show_signs(&m->list);
  screen_title_show(m->title);
}

// ---- 22: playing ----------------------------------------------------------------------------------

i32 playing_enter(ScreenClass*, i32 previous) {
  sps_path_add(kScreenPlaying);
  screen_title_hide();
  // Play begins (a new run, a retry or a restart; not the resume after the
  // count-in or a rewind past the failure): the first player's controller
  // kind is recorded, the one the run's score is filed under.
  if (previous != kScreenFailed && previous != kScreenCountIn) {
    save_controller_kind_begin();
    g_kind_pause_pending = false;
  }
  return 0;
}

void playing_end(ScreenClass* self, i32 outcome) {
  screen_stack_clear(self->owner);
  screen_sp_request_end(outcome);
}

bool playing_pause_wanted() {
  const SongScreenOps* o = sps_ops();
  if (o == nullptr || o->pause_allowed == nullptr || !o->pause_allowed()) return false;
  return input_player_pad_lost(0) || g_frame.overlay_open != 0 || sps_menu_pressed(kActionPause) != 0 ||
         (o->frozen != nullptr && o->frozen()) || g_kind_pause_pending;
}

void playing_update(ScreenClass* self) {
  sps_hide_pointer();
  if (sps_frames_out(self)) return;
  // The controller kind is asked every playing frame. A player who picks
  // up another kind of controller (or flips its style) mid-run gets the
  // pause, once per change: the menu offers the restart, which begins
  // play again with the new kind.
  if (save_controller_kind_noticed()) g_kind_pause_pending = true;
  const SongScreenOps* o = sps_ops();
  const i32 result = sps_outcome();
  switch (result) {
    case 1:
      screen_stack_replace(self->owner, kScreenFailed);
      return;
    case 2:
      if (sps_play_mode() == kPlayModeAttract) {
        playing_end(self, 2);
        return;
      }
      // The credits run that follows the last level runs on the finished
      // song: its run-back has been started already.
      if (o != nullptr && o->run_back_start != nullptr && !chal_special_active()) o->run_back_start(false);
      screen_stack_replace(self->owner, sps_intro() ? kScreenIntroBanner : kScreenRunBack);
      return;
    case 3:
      if (o != nullptr && o->run_back_start != nullptr) o->run_back_start(true);
      screen_stack_replace(self->owner, kScreenRunBack);
      return;
    case 4:
      if (sps_play_mode() == 2 || credits_waiting()) {
        credits_begin(1, 0);
        screen_stack_replace(self->owner, kScreenRunBack);
      } else {
        playing_end(self, 2);
      }
      return;
    case 0:
      if (playing_pause_wanted()) {
        if (g_kind_pause_pending) ++g_song_screen_counts.kind_pauses;
        g_kind_pause_pending = false;
        screen_stack_push(self->owner, kScreenPause);
      }
      return;
    default:
      // The music never became ready: nothing is recorded.
      screens_least_cannot_play();
      playing_end(self, result);
      return;
  }
}

// ---- 18: failure ----------------------------------------------------------------------------------

FailureScratch* failure_scratch(ScreenClass* self) { return reinterpret_cast<FailureScratch*>(self->owner->scratch); }

i32 failure_enter(ScreenClass* self, i32 previous) {
  auto* s = reinterpret_cast<FailureScreen*>(self);
  FailureScratch* x = failure_scratch(self);
  sps_path_add(kScreenFailed);
  sps_hold_rate(kFailRampSeconds);
  screen_title_hide();
  if (previous == kScreenPlaying) {
    ++g_save.live_options.failure_count;
    ++g_song_screen_counts.failures;
    x->elapsed = 0.0f;
    s->limit = kFailLimitNone;
  } else {
    x->elapsed = s->limit + kFailMenuAfter;
    timed_cue_update(kFailMenuAfter, false);
  }
  return 0;
}

void failure_centre_on_ship() {
  const SongScreenOps* o = sps_ops();
  f32 x = 0.0f;
  f32 y = 0.0f;
  if (o == nullptr || o->ship_view == nullptr || !o->ship_view(&x, &y)) return;
  screen_rewind_effect_centre((x + 1.0f) * 0.5f, (1.0f - y) * 0.5f);
}

void failure_update(ScreenClass* self) {
  sps_hide_pointer();
  if (sps_frames_out(self)) return;
  auto* s = reinterpret_cast<FailureScreen*>(self);
  FailureScratch* x = failure_scratch(self);
  const f32 dt = sps_clock_seconds();
  // 1. Rewound to before the failure: play resumes.
  if (sps_outcome() != 1) {
    const SongScreenOps* o = sps_ops();
    if (sps_intro() && o != nullptr && o->intro_rewound != nullptr) o->intro_rewound();
    if (o != nullptr && o->clear_misses != nullptr) o->clear_misses();
    if (g_advice.seen != 0) {
      // Bit 4 of the one-time notice byte, not of the option flags word
      // (whose bit 4 is a guitar setting).
      g_save.live_options.notices_shown = static_cast<u8>(g_save.live_options.notices_shown | 0x10u);
      g_advice.seen = 0;
    }
    if (g_advice.pending >= 0) {
      advice_record_shown(g_advice.pending);
      g_advice.pending = -1;
    }
    if (g_timed_cue.active != 0) timed_cue_stop();
    screen_stack_replace(self->owner, kScreenPlaying);
    return;
  }
  f32 elapsed = x->elapsed;
  // 2. The player holds rewind: the effect runs backwards above the limit.
  if (sps_rewind_possible() && sps_rewind_now()) {
    elapsed -= dt;
    if (elapsed > s->limit) {
      sps_hold_rate(kFailRampSeconds);
      timed_cue_update(elapsed - s->limit, true);
    } else if (g_timed_cue.active != 0) {
      timed_cue_stop();
    }
    x->elapsed = elapsed;
    return;
  }
  // 3. Time runs down to a stop; from the first frame at rate 0 the timed
  // cue runs, and at its 2 s the failure menu follows.
  sps_hold_rate(kFailRampSeconds);
  elapsed += dt;
  if (sps_rate() == 0.0f) {
    s->limit = elapsed < s->limit ? elapsed : s->limit;
    if (g_timed_cue.active == 0) {
      timed_cue_start(1.0f);
      failure_centre_on_ship();
    } else if (timed_cue_update(elapsed - s->limit, false)) {
      x->elapsed = elapsed;
      screen_stack_replace(self->owner, kScreenFailureMenu);
      return;
    }
  }
  x->elapsed = elapsed;
}

// Drawn at the effect's own time (elapsed - limit), as the steps run it.
void failure_draw(ScreenClass* self, void*) {
  const auto* s = reinterpret_cast<FailureScreen*>(self);
  if (g_timed_cue.active != 0) timed_cue_flash_draw(failure_scratch(self)->elapsed - s->limit);
}

void failure_leave(ScreenClass*, i32) { sps_hold_rate(0.0f); }

u32 failure_scratch_size(ScreenClass*, u32* alignment) {
  *alignment = alignof(FailureScratch);
  return sizeof(FailureScratch);
}

// ---- 19: failure menu -----------------------------------------------------------------------------

FailureMenuScratch* menu_scratch(ScreenClass* self) {
  return reinterpret_cast<FailureMenuScratch*>(self->owner->scratch);
}

void failure_menu_init(ScreenClass* self) {
  auto* s = reinterpret_cast<FailureMenuScreen*>(self);
  screen_menu_lay_out(&s->menu, &kMenuPageTable[kMenuPageFailure], kRowFailureTitle);
  s->advice = -1;
  s->intro_text = -1;
}

// A message in the menu layer's slot 0 as a status line whose body is a row.
void failure_menu_message(u32 row) {
  MessageSlot* slot = message_slot(1, 0);
  if (slot == nullptr) return;
  MessageBody& b = slot->pending;
  b.kind = kMessageStatus;
  b.value.kind = 2;
  b.value.body.row = row;
}

i32 failure_menu_enter(ScreenClass* self, i32 previous) {
  auto* s = reinterpret_cast<FailureMenuScreen*>(self);
  FailureMenuScratch* x = menu_scratch(self);
  sps_path_add(kScreenFailureMenu);
  ++g_song_screen_counts.menus;
  x->shown = 0.0f;
  x->message_shown = 0;
  // The retry item reads "restart" while time can still run back: its
  // sign's line, not the shared page.
  s->menu.items[0].desc.text_id = sps_rewind_possible() ? kRowRestart : kRowRetry;
  s->menu.signs_shown = 0;
  s->intro_text = -1;
  const i32 notice = tip_retry_notice();
  if (notice >= 0) {
    s->advice = -1;
    x->message_shown = 1;
    failure_menu_message(static_cast<u32>(notice));
    screen_paused_presentation(true);
  } else if (sps_intro()) {
    s->advice = -1;
    const SongScreenOps* o = sps_ops();
    const i32 message = o != nullptr && o->intro_failure_message != nullptr ? o->intro_failure_message() : -1;
    if (message >= 0) {
      x->message_shown = 1;
      failure_menu_message(static_cast<u32>(message));
    } else if (previous == kScreenFailed && o != nullptr && o->intro_failure_text != nullptr) {
      s->intro_text = o->intro_failure_text();
    }
    screen_paused_presentation(true);
  } else if (previous == kScreenFailed) {
    s->advice = advice_pick();
    screen_paused_presentation(true);
  }
  return 0;
}

void failure_menu_update(ScreenClass* self) {
  if (sps_frames_out(self)) return;
  auto* s = reinterpret_cast<FailureMenuScreen*>(self);
  FailureMenuScratch* x = menu_scratch(self);
  // 1.
  sps_menu_show(&s->menu);
  // 2.
  x->shown += g_frame.frame_time;
  const bool interactive = x->shown >= kFailMenuInputAfter;
  // 3.
  const SpsGrid g = sps_grid();
  const bool rewind = sps_rewind_possible();
  char rule[kRuleTextBytes + 1] = "";
  const bool with_texts = x->message_shown == 0 && s->intro_text == -1;
  if (with_texts) chal_rule_text(rule, sizeof(rule));
  const char* hint = rewind ? text_string_get(song_rewind_hint_row(g_pad_binding)) : nullptr;
  const u32 length = song_failure_description(g_song_description, sizeof(g_song_description),
                                              text_string_get(kRowPercent), g.position, g.chart_steps, hint,
                                              with_texts ? rule : nullptr,
                                              with_texts ? advice_rule_text(s->advice) : nullptr);
  // 4.
  if (rewind && sps_rewind_now()) {
    ui_list_mark_selection(&s->menu.list);
    sps_begin_play();
    screen_stack_replace(self->owner, kScreenFailed);
    return;
  }
  // 5.
  if (x->message_shown == 0) {
    if (s->intro_text == -1) {
      hud_text_box_request_text(1, g_song_description, length, false);
    } else {
      hud_text_box_request_row(1, static_cast<u32>(s->intro_text), false);
    }
  }
  // 6. No input in the first half second.
  if (interactive) {
    ui_list_update(&s->menu.list);
  } else {
    ui_list_mark_selection(&s->menu.list);
  }
}

void failure_menu_leave(ScreenClass* self, i32 next) {
  auto* s = reinterpret_cast<FailureMenuScreen*>(self);
  const FailureMenuScratch* x = menu_scratch(self);
  screen_menu_leave(self, next);
  if (s->advice >= 0 && x->shown >= kFailMenuAdviceAfter) {
    if (next == kScreenFailed) {
      advice_make_pending(s->advice);
    } else {
      advice_record_shown(s->advice);
    }
  }
  hud_text_box_request_hide(1);
  if (x->message_shown != 0) hud_message_withdraw(1, 0);
}

u32 failure_menu_scratch_size(ScreenClass*, u32* alignment) {
  *alignment = alignof(FailureMenuScratch);
  return sizeof(FailureMenuScratch);
}

// ---- 20: pause ------------------------------------------------------------------------------------

void pause_init(ScreenClass* self) {
  auto* s = reinterpret_cast<PauseScreen*>(self);
  screen_menu_lay_out(&s->menu, &kMenuPageTable[kMenuPagePause], kRowPauseTitle);
  s->special = 0;
}

i32 pause_enter(ScreenClass* self, i32 previous) {
  auto* s = reinterpret_cast<PauseScreen*>(self);
  sps_path_add(kScreenPause);
  // The special challenge's rule answers its short-pause query yes.
  const bool special = chal_special_short_pause();
  // The closing credits offer their reverse loop on a page of their own.
  const u32 page = special                     ? kMenuPagePauseSpecial
                   : credits_reverse_offered() ? kMenuPagePauseCredits
                                               : kMenuPagePause;
  // Laid out again only when the page changed.
  screen_menu_lay_out(&s->menu, &kMenuPageTable[page], kRowPauseTitle);
  s->special = special ? 1 : 0;
  if (previous == kScreenPlaying) {
    ++g_song_screen_counts.pauses;
    // The menu music may play while paused.
    sps_flags_clear(kScreenFlagSongHolds);
    screen_paused_presentation(false);
    s->menu.list.selection = 0;
  }
  return 0;
}

void pause_update(ScreenClass* self) {
  if (sps_frames_out(self)) return;
  auto* s = reinterpret_cast<PauseScreen*>(self);
  sps_menu_show(&s->menu);
  char text[kPauseTextBytes + 1] = "";
  const u32 n = chal_rule_text(text, sizeof(text));
  if (n > 0) {
    // The text box holds 1024 bytes: the rule's text is cut to fit.
    const u32 shown = n < kDescriptionBytes - 1 ? n : kDescriptionBytes - 1;
    if (shown < n) ++g_song_screen_counts.descriptions_cut;
    hud_text_box_request_text(1, text, shown, false);
  }
  MenuList* list = &s->menu.list;
  const SongScreenOps* o = sps_ops();
  if (o != nullptr && o->frozen != nullptr && o->frozen()) {
    ui_list_mark_selection(list);
  } else if (sps_menu_pressed(kActionPause)) {
    ui_list_mark_selection(list);
    screen_stack_replace(self->owner, kScreenCountIn);
  } else if (input_back_pressed() && ui_sign_pool_ready()) {
    // The item signs are ready when the sign pool is (as a menu screen's
    // back asks).
    sps_cue(kCueRowResume);
    ui_list_mark_selection(list);
    screen_stack_replace(self->owner, kScreenCountIn);
  } else {
    ui_list_update(list);
  }
}

// ---- 21: count-in ---------------------------------------------------------------------------------

CountInScratch* count_scratch(ScreenClass* self) { return reinterpret_cast<CountInScratch*>(self->owner->scratch); }

// The digit's element covers the canvas; the digit stands at its centre.
constexpr u8 kCountInCentre = ui_code(1, 2, 2, false);
constexpr UiRect kCountInDigitRect{0.0f, 0.0f, 0.0f, 0.0f, ui_code(1, 0, 0, false), ui_code(1, 1, 1, false)};

// The count-in text style: the distance-field font, centred on one line,
// with its shadow, drawn in the element; the size and alpha per frame.
void count_in_text_style(TextStyle* style, f32 size, f32 alpha) {
  ui_text_style_defaults(style);
  style->draw_state = kTextBlendPrenormal;
  style->font_slot = 2;
  style->layout = 2;
  style->size = UiLength{size, 0, 0};
  style->draw_state = static_cast<u16>(style->draw_state | kTextStateElement);
  style->params.flags |= kTextParamShadow;
  const f32 a = alpha < 0.0f ? 0.0f : alpha > 1.0f ? 1.0f : alpha;
  const u32 byte = static_cast<u32>(a * 255.0f + 0.5f);
  style->params.colour = (style->params.colour & 0x00FFFFFFu) | byte << 24;
}

f32 count_audio_offset() {
  return g_progress_link.audio_offset != nullptr ? g_progress_link.audio_offset() : 1.0f / 60.0f;
}
f32 count_visual_offset() {
  return g_progress_link.visual_offset != nullptr ? g_progress_link.visual_offset() : 1.0f / 60.0f;
}

i32 count_in_enter(ScreenClass* self, i32) {
  CountInScratch* x = count_scratch(self);
  sps_path_add(kScreenCountIn);
  ++g_song_screen_counts.count_ins;
  sps_flags_set(kScreenFlagSongHolds);
  x->start_counter = g_song_screens_counter();
  x->last_count = -kFailLimitNone;
  screen_title_hide();
  x->random_word = rand_next_u32(&g_frame.random);
  x->transition = UiElementState{};
  x->transition.start = kCountInTransitionStart;
  // The UI clock: the performance counter in seconds.
  x->clock_at_enter = static_cast<f64>(x->start_counter) * g_counter.seconds_per_tick;
  const SongScreenOps* o = sps_ops();
  if (o != nullptr && o->set_resumed != nullptr) o->set_resumed();
  return 0;
}

void count_in_update(ScreenClass* self) {
  sps_hide_pointer();
  if (sps_frames_out(self)) return;
  CountInScratch* x = count_scratch(self);
  const f64 t = static_cast<f64>(g_song_screens_counter() - x->start_counter) * g_counter.seconds_per_tick;
  const SpsGrid g = sps_grid();
  const f32 counts = static_cast<f32>((t - count_audio_offset()) * g.steps_per_second / g.steps_per_count * g.speed);
  const i32 n = song_count_half_steps(counts);
  if (n / 2 != song_count_half_steps(x->last_count) / 2 && n >= 0) {
    sps_cue(kCueRowTick);
    ++g_song_screen_counts.ticks;
  }
  x->last_count = counts;
  const f32 at = g.position / g.steps_per_count;
  const f32 end = at - std::floor(at) + 4.0f;
  f32 ramp = counts / end;
  ramp = ramp < 0.0f ? 0.0f : ramp > 1.0f ? 1.0f : ramp;
  const SongScreenOps* o = sps_ops();
  const f32 strength = o != nullptr && o->effect_strength != nullptr ? o->effect_strength() : 0.0f;
  // The digit's element: its clock from the entry (it opens), its
  // transition held at the start value (it never closes).
  UiElementState& e = x->transition;
  const f64 clock = static_cast<f64>(g_song_screens_counter()) * g_counter.seconds_per_tick - x->clock_at_enter;
  ui_element_spring_kick(&e, kUiElementPlain, clock, kCountInDigitRect);
  ui_element_transition(clock, kCountInTransitionStart, &e, kUiElementPlain);
  ++g_song_screen_counts.transitions;
  sps_set_tint(ramp * strength);
  sps_set_pause_ramp(1.0f - ramp);
  if (counts >= end) screen_stack_pop(self->owner);
}

void count_in_draw(ScreenClass* self, void*) {
  const CountInScratch* x = count_scratch(self);
  const SpsGrid g = sps_grid();
  const f32 a = x->last_count + count_visual_offset() * g.steps_per_second / g.steps_per_count;
  const i32 n = song_count_half_steps(a);
  if (!(a >= 0.0f) || n > 7) return;
  SongScreenCounts& c = g_song_screen_counts;
  const f32 frac = a - std::floor(a);
  c.digit = static_cast<char>(52 - n / 2);
  c.digit_alpha = 1.0f - frac;
  c.digit_size = 250.0f * frac + 50.0f;
  ++c.digits;
  // In the canvas's centre, in the count-in's text style.
  UiRect grown{};
  const UiDrawState* ds = ui_element_begin(kCountInDigitRect, &grown, x->transition, kUiElementPlain, true,
                                           x->random_word);
  if (ds == nullptr) return;
  TextStyle style{};
  count_in_text_style(&style, c.digit_size, c.digit_alpha);
  const f32 h = c.digit_size;
  const UiRect box{-h, -h, h, h, kCountInCentre, kCountInCentre};
  if (ui_text_draw(&c.digit, 1, box, ds, 0, style, grown) > 0.0f) ++c.digit_texts;
}

void count_in_leave(ScreenClass*, i32) { sps_begin_play(); }

u32 count_in_scratch_size(ScreenClass*, u32* alignment) {
  *alignment = alignof(CountInScratch);
  return sizeof(CountInScratch);
}

// ---- 23: completion banner ------------------------------------------------------------------------

BannerScratch* banner_scratch(ScreenClass* self) { return reinterpret_cast<BannerScratch*>(self->owner->scratch); }

// The banners' notices: confirm dismisses them, also while the run-back
// the playing screen started still runs beneath them (it keeps song play
// frozen until the run ends).
constexpr MessageRequest banner_request(u16 button) {
  return MessageRequest{button, kMessageConfirmDismisses, 0, kMessageAnsweredWhenFrozen};
}

// A banner's notice in the play layer's slot 0, its body a literal text.
void banner_notice_text(const char* text, u32 length, u16 button) {
  const MessageRequest request = banner_request(button);
  hud_message_notice(0, 0, request, text, length);
}

// A banner's notice in the play layer's slot 0, its body a string row.
void banner_notice_row(const MessageRequest& request, u32 row) {
  MessageSlot* slot = message_slot(0, 0);
  if (slot == nullptr) return;
  slot->pending.kind = kMessageNotice;
  slot->pending.button = request.button;
  slot->pending.argument1 = request.argument1;
  slot->pending.extra = request.extra;
  slot->pending.value.kind = 2;
  slot->pending.value.body.row = row;
  slot->answered = 0;
}

const char* banner_row(u32 row) {
  const char* s = text_string_get(row);
  return s != nullptr ? s : "";
}

i32 banner_enter(ScreenClass* self, i32) {
  BannerScratch* x = banner_scratch(self);
  sps_path_add(kScreenRunBack);
  ++g_song_screen_counts.banners;
  x->state = 0;
  x->result_bytes[0] = 0;
  x->result_bytes[1] = 0;
  x->unlocked_level = -1;
  // The run of the special challenge plays over the credits: while they
  // still wait, its rule's notice stands for the results.
  if (chal_special_short_pause() && credits_waiting()) {
    sps_cue(kCueRowNotice);
    const MessageRequest request = banner_request(static_cast<u16>(screen_random_notice_button()));
    banner_notice_row(request, kRowCreditsNotice);
    x->state = 1;
    return 0;
  }
  // The credits run that has played its credits is evaluated and shows
  // its results like any finished run.
  const SongScreenOps* o = sps_ops();
  if (o != nullptr && o->evaluate != nullptr) o->evaluate(x->result_bytes, &x->unlocked_level);
  // The panel copies song play's result record whole.
  ResultsRecord record{};
  record.passed = 1;
  record.reached_level = 255;
  if (o != nullptr && o->run_result != nullptr) o->run_result(&record, sizeof(record));
  const u32 mode = sps_play_mode();
  const Challenge* challenge =
      mode == 2 && g_song_run.rule >= 0 ? chal_instance(static_cast<u32>(g_song_run.rule)) : nullptr;
  hud_results_open(record, ResultsRun{mode, g_song_run.level, g_song_run.difficulty, challenge});
  return 0;
}

void banner_update(ScreenClass* self) {
  if (sps_frames_out(self)) return;
  BannerScratch* x = banner_scratch(self);
  if (x->state == 1) {
    if (!hud_message_answered(0, 0)) return;
    sps_cue(kCueRowChosen);
    hud_message_withdraw(0, 0);
    x->state = 2;
    return;
  }
  if (x->state == 0) {
    if (!hud_results_ready()) return;
    if (x->unlocked_level < 0) {
      x->state = 2;
    } else {
      char text[kDescriptionBytes];
      SpsText t{text, sizeof(text), 0, false};
      text[0] = '\0';
      sps_append(&t, banner_row(kRowUnlocked));
      sps_append(&t, " ");
      sps_append(&t, banner_row(kRowDifficultyNames + g_song_run.difficulty));
      sps_append(&t, " - ");
      sps_append(&t, banner_row(kRowLevelNames + static_cast<u32>(x->unlocked_level)));
      banner_notice_text(text, t.length, static_cast<u16>(screen_random_notice_button()));
      sps_cue(kCueRowNotice);
      x->state = 1;
    }
    hud_results_mark_seen();
    return;
  }
  // 2.
  screen_stack_pop(self->owner);
  if (sps_play_mode() == 0 && hud_results_kind() != 5 && !chal_special_active()) {
    if (g_song_run.level == 9) {
      screen_stack_push(self->owner, kScreenPlaying);
      credits_begin(1, x->result_bytes[1]);
      chal_special_activate(true);
      ++g_song_screen_counts.credits_runs;
      return;
    }
    // The level choice opens on the next level. The save's last level
    // (the level the song load recorded) says the same to the next
    // session, stored at once: a player who quits now comes back to the
    // level the unlock opened.
    screen_fe_remember_level(0, g_song_run.difficulty, g_song_run.level + 1);
    if (g_song_run.difficulty < kSaveDifficulties) {
      g_save.live_options.last_level[0][g_song_run.difficulty] = static_cast<u8>(g_song_run.level + 1);
      save_store_options_block();
      ++g_song_screen_counts.saves;
    }
  }
  screen_sp_request_end(2);
}

void banner_leave(ScreenClass* self, i32) {
  const BannerScratch* x = banner_scratch(self);
  if (x->state == 1) {
    MessageSlot* slot = message_slot(0, 0);
    if (slot != nullptr) slot->answered = 0;
  }
  if (x->state == 0) hud_results_mark_seen();
}

u32 banner_scratch_size(ScreenClass*, u32* alignment) {
  *alignment = alignof(BannerScratch);
  return sizeof(BannerScratch);
}

// ---- 24: introduction-complete banner -------------------------------------------------------------

i32 intro_banner_enter(ScreenClass*, i32) {
  sps_path_add(kScreenIntroBanner);
  ++g_song_screen_counts.banners;
  // The finished introduction is evaluated like any finished run (its
  // cell, its lines); it opens no results panel.
  const SongScreenOps* o = sps_ops();
  u8 bytes[2] = {0, 0};
  i8 unlocked = -1;
  if (o != nullptr && o->evaluate != nullptr) o->evaluate(bytes, &unlocked);
  const MessageRequest request = banner_request(kRowIntroButton);
  // The save holds whether the unlock was told once; while a load is in
  // flight there is no image, and the banner tells it (unsaved).
  SaveImage* image = save_image_live();
  if (image != nullptr && image->intro_banner_seen != 0) {
    banner_notice_row(request, kRowIntroComplete);
    return 0;
  }
  char text[kDescriptionBytes];
  SpsText t{text, sizeof(text), 0, false};
  text[0] = '\0';
  sps_append(&t, banner_row(kRowIntroComplete));
  sps_append(&t, "\n\n");
  sps_append(&t, banner_row(kRowUnlocked));
  sps_append(&t, " ");
  sps_append(&t, banner_row(kRowDifficultyNames));
  sps_append(&t, " - ");
  sps_append(&t, banner_row(kRowLevelNames + 1));
  hud_message_notice(0, 0, request, text, t.length);
  if (image != nullptr) image->intro_banner_seen = 1;
  sps_cue(kCueRowNotice);
  ++g_song_screen_counts.saves;
  if (g_progress_link.save_write_begin != nullptr) g_progress_link.save_write_begin();
  return 0;
}

void intro_banner_update(ScreenClass* self) {
  if (sps_frames_out(self)) return;
  if (!hud_message_answered(0, 0)) return;
  hud_message_withdraw(0, 0);
  sps_cue(kCueRowChosen);
  screen_stack_pop(self->owner);
  screen_sp_request_end(2);
}

// ---- The tables -----------------------------------------------------------------------------------

template <i32 Id>
i32 sps_id(ScreenClass*) {
  return Id;
}

constexpr ScreenOps kFailureOps = {failure_enter, screen_default_init, failure_update,      failure_draw,
                                   failure_leave, failure_scratch_size, sps_id<18>};
constexpr ScreenOps kFailureMenuOps = {failure_menu_enter, failure_menu_init,         failure_menu_update,
                                       screen_default_draw, failure_menu_leave,       failure_menu_scratch_size,
                                       sps_id<19>};
constexpr ScreenOps kPauseOps = {pause_enter, pause_init, pause_update, screen_default_draw,
                                 screen_menu_leave, screen_default_scratch_size, sps_id<20>};
constexpr ScreenOps kCountInOps = {count_in_enter, screen_default_init,   count_in_update, count_in_draw,
                                   count_in_leave, count_in_scratch_size, sps_id<21>};
constexpr ScreenOps kPlayingOps = {playing_enter,        screen_default_init,         playing_update, screen_default_draw,
                                   screen_default_leave, screen_default_scratch_size, sps_id<22>};
constexpr ScreenOps kBannerOps = {banner_enter, screen_default_init, banner_update,      screen_default_draw,
                                  banner_leave, banner_scratch_size, sps_id<23>};
constexpr ScreenOps kIntroBannerOps = {intro_banner_enter,   screen_default_init,         intro_banner_update,
                                       screen_default_draw,  screen_default_leave,        screen_default_scratch_size,
                                       sps_id<24>};

}  // namespace

// ---- The song-play menus' items ------------------------------------------------------------------

void song_failure_retry(void* screen) {
  ScreenClass* self = sps_item_screen(screen);
  sps_cue(kCueRowChosen);
  sps_flags_set(kScreenFlagRestart);
  hud_text_box_request_hide(1);
  screen_stack_replace(self->owner, kScreenPlaying);
  ++g_save.live_options.retry_count;
  ++g_song_screen_counts.retries;
  screen_run_end_save();
}

void song_failure_quit(void* screen) {
  ScreenClass* self = sps_item_screen(screen);
  sps_cue(kCueRowChosen);
  hud_text_box_request_hide(1);
  screen_stack_pop(self->owner);
  ++g_song_screen_counts.quits;
  screen_run_end_save();
  screen_sp_request_end(1);
}

void song_pause_resume(void* screen) {
  sps_cue(kCueRowResume);
  screen_stack_replace(sps_item_screen(screen)->owner, kScreenCountIn);
}

void song_pause_restart(void* screen) {
  sps_cue(kCueRowChosen);
  sps_flags_set(kScreenFlagRestart);
  screen_stack_pop(sps_item_screen(screen)->owner);
  sps_flags_set(kScreenFlagSongHolds);
  screen_run_end_save();
}

void song_pause_reverse(void* screen) {
  sps_cue(kCueRowChosen);
  credits_reverse();
  screen_stack_replace(sps_item_screen(screen)->owner, kScreenCountIn);
}

void song_pause_options(void* screen) {
  sps_cue(kCueRowChosen);
  screen_stack_push(sps_item_screen(screen)->owner, kScreenOptions);
}

void song_pause_quit(void* screen) {
  ScreenClass* self = sps_item_screen(screen);
  sps_cue(kCueRowChosen);
  if (!chal_special_active()) screen_run_end_save();
  ++g_song_screen_counts.quits;
  screen_stack_clear(self->owner);
  screen_sp_request_end(0);
}

// ---- Shared routines ------------------------------------------------------------------------------

void screen_paused_presentation(bool argument) {
  const SongScreenOps* o = sps_ops();
  if (o != nullptr && o->present_paused != nullptr) o->present_paused(argument);
}

u32 screen_random_notice_button() { return (rand_next_u32(&g_frame.random) & 3u) + 420u; }

void screen_rewind_effect_centre(f32 x, f32 y) {
  const SongScreenOps* o = sps_ops();
  if (o != nullptr && o->mirror != nullptr && o->mirror()) x = 1.0f - x;
  g_capture.centre_x = x;
  g_capture.centre_y = y;
}

void screen_run_end_save() {
  const u32 mode = sps_play_mode();
  if (mode == kPlayModeAttract) return;
  if (mode == 0 && !sps_intro()) {
    const SongScreenOps* o = sps_ops();
    if (o != nullptr && o->lower_after_fail != nullptr) o->lower_after_fail();
  }
  save_store_options_block();
  ++g_song_screen_counts.saves;
  if (g_progress_link.save_write_begin != nullptr) g_progress_link.save_write_begin();
}

i32 song_count_half_steps(f64 x) {
  const f64 v = std::nearbyint(x * 2.0 - 0.5);
  if (!(v > static_cast<f64>(INT_MIN))) return INT_MIN;
  if (v >= static_cast<f64>(INT_MAX)) return INT_MAX;
  return static_cast<i32>(v);
}

u32 song_failure_description(char* out, u32 capacity, const char* percent_text, f32 position, f32 chart_steps,
                             const char* hint_text, const char* rule_text, const char* advice_text) {
  if (out == nullptr || capacity == 0) return 0;
  f64 share = chart_steps > 0.0f ? static_cast<f64>(position > 0.0f ? position : 0.0f) / chart_steps : 0.0;
  share = share < 1.0 ? share : 1.0;
  const TextRowArg arg = text_arg_double(share * 100.0);
  const i32 n = text_format_row(out, capacity, TextRowId{kRowPercent, "f"}, percent_text, &arg, 1);
  SpsText t{out, capacity, n >= 0 ? static_cast<u32>(n) : static_cast<u32>(std::strlen(out)), n < 0};
  if (hint_text != nullptr) {
    sps_append(&t, " ");
    sps_append(&t, hint_text);
  }
  if (rule_text != nullptr && rule_text[0] != '\0') {
    sps_append(&t, "\n\n");
    sps_append(&t, rule_text);
  }
  if (advice_text != nullptr && advice_text[0] != '\0') {
    sps_append(&t, "\n\n");
    sps_append(&t, advice_text);
  }
  if (t.cut) ++g_song_screen_counts.descriptions_cut;
  return t.length;
}

void song_screens_register(ScreenStack* stack) {
  struct Entry {
    const ScreenOps* ops;
    u32 size;
  };
  // The manager's order of registration.
  const Entry entries[] = {{&kPauseOps, sizeof(PauseScreen)},      {&kCountInOps, sizeof(ScreenClass)},
                           {&kPlayingOps, sizeof(ScreenClass)},    {&kFailureOps, sizeof(FailureScreen)},
                           {&kFailureMenuOps, sizeof(FailureMenuScreen)}, {&kBannerOps, sizeof(ScreenClass)},
                           {&kIntroBannerOps, sizeof(ScreenClass)}};
  for (const Entry& e : entries) screen_stack_register(stack, e.ops, e.size);
}

void song_screens_reset() {
  g_song_screen_counts = SongScreenCounts{};
  g_song_description[0] = '\0';
  g_song_screens_counter = core_qpc_now;
  chal_special_activate(false);
  chal_rule_select(nullptr);
  g_kind_pause_pending = false;
}
