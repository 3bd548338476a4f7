#include "game/screens/screens_least.h"

#include <cstdio>
#include <array>
#include <utility>

#include "game/screens/screen_managers.h"
#include "engine/render/items.h"
#include "engine/ui/draw/text_emit.h"
#include "engine/ui/layout.h"
#include "game/screens/song_list.h"
#include "platform/common/calllog.h"

namespace {

template <i32 Id>
i32 least_id(ScreenClass*) {
  return Id;
}

template <i32 Id>
constexpr ScreenOps least_ops() {
  return ScreenOps{screen_default_enter,        screen_default_init,  screen_default_update, screen_default_draw,
                   screen_default_leave,        screen_default_scratch_size, least_id<Id>};
}

template <i32... Ids>
constexpr auto least_table(std::integer_sequence<i32, Ids...>) {
  return std::array<ScreenOps, sizeof...(Ids)>{least_ops<Ids>()...};
}

// The default screens of every id both stacks have (0-33).
constexpr auto kLeastOps = least_table(std::make_integer_sequence<i32, 34>{});

// ---- Front end 18: the first-run offer -------------------------------------------------------

void least_offer_update(ScreenClass* self) {
  plat::calllog_record("first_run_offer_update");
  screen_stack_pop(self->owner);
}

// ---- Front end 19: the main menu plays the song list ----------------------------------------

struct LeastMenu {
  u32 entered_seen;  // the front end's entry count this menu answered
  const SongEntry* entry;
  u32 frames;
};
LeastMenu g_least_menu = {0, nullptr, 0};

void least_menu_update(ScreenClass*) {
  LeastMenu& m = g_least_menu;
  const SongScreenOps* ops = screen_managers_ops();
  if (m.entered_seen != g_screen_counts.front_end_entered) {
    m.entered_seen = g_screen_counts.front_end_entered;
    m.entry = song_list_take();
    m.frames = 0;
    // The highlighted level: its group preloads while the menu shows.
    if (m.entry != nullptr && ops != nullptr && ops->level_group != nullptr && ops->want_group != nullptr) {
      ops->want_group(ops->level_group(m.entry->level));
    }
  }
  if (m.entry == nullptr || ++m.frames < kFrontEndFrames) return;
  const SongEntry e = *m.entry;
  m.entry = nullptr;
  g_song_run.mode = e.mode;
  g_song_run.frame_limit = e.frames;
  screen_fe_start_run(kKeyboardSlot, e.level, e.difficulty, kNoRule, e.kind);
}

// ---- Song play 22, 18, 23 -----------------------------------------------------------------

// A run with frames ends as a quit once they ran.
bool least_frames_out() {
  const SongRun& r = g_song_run;
  if (r.frame_limit == 0 || r.frames < r.frame_limit) return false;
  screen_sp_request_end(0);
  return true;
}

i32 least_outcome() {
  const SongScreenOps* ops = screen_managers_ops();
  return ops != nullptr && ops->outcome != nullptr ? ops->outcome() : 0;
}

void least_playing_update(ScreenClass* self) {
  if (least_frames_out()) return;
  switch (least_outcome()) {
    case 3:
      // The music never became ready: nothing is recorded.
      screens_least_cannot_play();
      screen_sp_request_end(3);
      return;
    case 2:
      screen_stack_replace(self->owner, kScreenRunBack);
      return;
    case 1:
      g_song_run.stopped_seconds = 0.0f;
      screen_stack_push(self->owner, kScreenFailed);
      return;
    default:
      return;
  }
}

void least_failed_update(ScreenClass* self) {
  if (least_frames_out()) return;
  const SongScreenOps* ops = screen_managers_ops();
  SongRun& r = g_song_run;
  if (least_outcome() != 1) {
    // Rewound past the failure: the run goes on.
    r.stopped_seconds = 0.0f;
    screen_stack_pop(self->owner);
    return;
  }
  if (ops == nullptr) return;
  ops->fail_hold();
  if (ops->rate() == 0.0f) {
    r.stopped_seconds += ops->frame_seconds();
    if (r.stopped_seconds >= kFailedEndSeconds) screen_sp_request_end(1);
  } else {
    r.stopped_seconds = 0.0f;
  }
}

i32 least_run_back_enter(ScreenClass*, i32) {
  const SongScreenOps* ops = screen_managers_ops();
  if (ops != nullptr) {
    ops->run_back_start();
    ops->evaluate();
  }
  return 0;
}

// The title's draw-list layer and order (its shadow goes one order below).
constexpr u32 kLeastTitleLayer = 22;
constexpr u8 kLeastTitleOrder = 128;

// The title row, measured each frame the menu draws: the menus that will
// draw it need its box.
void least_menu_draw(ScreenClass* self, void* draw_context) {
  screen_default_draw(self, draw_context);
  TextStyle style{};
  ui_text_style_defaults(&style);
  style.font_slot = 2;
  style.layout = 2;  // centred on the point, no wrapping
  style.size = UiLength{48.0f, 0, 0};
  static constexpr char kTitle[] = "{Menu_Main}";
  UiRect box{};
  ui_text_measure(kTitle, sizeof(kTitle) - 1, style, UiPoint{640.0f, 120.0f, 0}, &box);
  // The row drawn, with its shadow, in each texture-page font in turn down
  // the screen.
  style.params.flags |= kTextParamShadow;
  for (u8 slot = 1; slot <= 3; ++slot) {
    const f32 top = 40.0f + 80.0f * static_cast<f32>(slot - 1);
    style.font_slot = slot;
    ui_text_draw(rend_layer(kLeastTitleLayer), kLeastTitleOrder, kTitle, sizeof(kTitle) - 1,
                 UiRect{0.0f, top, 1280.0f, top + 80.0f, 0, 0}, style);
  }
}

void least_run_back_update(ScreenClass*) {
  if (least_frames_out()) return;
  const SongScreenOps* ops = screen_managers_ops();
  if (ops != nullptr && ops->run_back_restored()) screen_sp_request_end(2);
}

constexpr ScreenOps kOfferOps = {screen_default_enter, screen_default_init,  least_offer_update, screen_default_draw,
                                 screen_default_leave, screen_default_scratch_size, least_id<18>};
constexpr ScreenOps kMenuOps = {screen_default_enter, screen_default_init,  least_menu_update, least_menu_draw,
                                screen_default_leave, screen_default_scratch_size, least_id<19>};
constexpr ScreenOps kPlayingOps = {screen_default_enter, screen_default_init,  least_playing_update,
                                   screen_default_draw,  screen_default_leave, screen_default_scratch_size,
                                   least_id<22>};
constexpr ScreenOps kFailedOps = {screen_default_enter, screen_default_init,  least_failed_update, screen_default_draw,
                                  screen_default_leave, screen_default_scratch_size, least_id<18>};
constexpr ScreenOps kRunBackOps = {least_run_back_enter, screen_default_init,  least_run_back_update,
                                   screen_default_draw,  screen_default_leave, screen_default_scratch_size,
                                   least_id<23>};

void least_register(ScreenStack* stack, const ScreenOps* ops) { screen_stack_register(stack, ops, sizeof(ScreenClass)); }

}  // namespace

void screen_shared_create(ScreenStack* stack) {
  for (i32 id = 0; id < static_cast<i32>(kSharedScreens); ++id) least_register(stack, &kLeastOps[id]);
}

void screens_least_register_front_end(ScreenStack* stack) {
  constexpr i32 kOrder[] = {19, 20, 21, 23, 18, 22, 24, 25, 26, 27, 28, 29, 30, 32, 31, 33};
  for (const i32 id : kOrder) {
    least_register(stack, id == 18 ? &kOfferOps : id == 19 ? &kMenuOps : &kLeastOps[id]);
  }
}

void screens_least_register_song_play(ScreenStack* stack) {
  constexpr i32 kOrder[] = {20, 21, 22, 18, 19, 23, 24};
  for (const i32 id : kOrder) {
    const ScreenOps* ops = &kLeastOps[id];
    if (id == 22) ops = &kPlayingOps;
    if (id == 18) ops = &kFailedOps;
    if (id == 23) ops = &kRunBackOps;
    least_register(stack, ops);
  }
}

void screens_least_cannot_play() {
  const SongScreenOps* ops = screen_managers_ops();
  const char* why = ops != nullptr && ops->cannot_play != nullptr ? ops->cannot_play() : nullptr;
  std::fprintf(stderr, "zorvane: song: level %u, difficulty %u cannot play (%s); no song runs\n", g_song_run.level,
               g_song_run.difficulty, why != nullptr ? why : "its music is not in the archive");
}

void screens_least_reset() { g_least_menu = LeastMenu{0, nullptr, 0}; }
