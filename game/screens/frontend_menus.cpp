// The front end's menus: the first-run display offer (18), the level
// choice (20), the difficulty menu (21), the introduction offer (23), the
// play menu (24), the extras menu (25), the leaderboards menus (30, 31),
// the readiness gate (shared 15) and the items of their pages.
#include "game/screens/frontend_screens.h"

#include <cstdio>
#include <cstring>

#include "engine/core/frame_globals.h"
#include "engine/gfx/device.h"
#include "engine/gfx/video_settings.h"
#include "engine/input/input.h"
#include "engine/ui/menu_steppers.h"
#include "game/progress/play_progress.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_panels.h"
#include "game/screens/hud_level_panel.h"
#include "game/screens/menu_pages.h"
#include "game/screens/screen_managers.h"
#include "game/screens/screen_services.h"
#include "platform/common/calllog.h"

FrontEndCounts g_frontend_counts = {};
// Optional hook that reports the ship variant now loaded. While it is null the gate compares the
// save's variant with itself, so the ship never holds it back.
u8 (*g_gate_loaded_ship)() = nullptr;

namespace {

constexpr u32 kCueChoose = 26;
constexpr u16 kTitleMain = 332;
constexpr u16 kTitlePlay = 335;
constexpr u16 kTitleExtras = 334;
constexpr u16 kTitleLeaderboards = 337;
constexpr u16 kTitleBoardDifficulty = 438;
constexpr u16 kTitleGate = 361;
constexpr u32 kRowGateStatus = 312;
// Indexed by fe_mode(), which keeps the index within 0 to 2.
constexpr u16 kModeTitles[3] = {329, 330, 331};
constexpr u32 kRowYes = 93;
constexpr u32 kRowNo = 94;
constexpr u32 kRowIntroBody = 366;
constexpr u32 kControlConfirm = 16;
constexpr u32 kDefaultDifficulty = 1;
constexpr u32 kSpecialLevel = 9;

void fe_path(i32 id) {
  FrontEndCounts& c = g_frontend_counts;
  // The length goes on counting after the array is full, so it can exceed kFrontEndPathLength.
  // Code that reads the path has to clamp it, as frontend_line does.
  if (c.path_length < kFrontEndPathLength) c.path[c.path_length] = static_cast<u8>(id);
  ++c.path_length;
}

// The live options while the save is in memory; null while it loads.
const SaveOptions* fe_options() { return save_image_live() != nullptr ? &g_save.live_options : nullptr; }

// The play mode the screens index by: 0-2 (attract play counts as 0).
u32 fe_mode() { return g_song_run.mode <= kPlayModeChallenges ? g_song_run.mode : kPlayModeCampaign; }

// Item actions may come with a null screen; they then work on the front end's own stack, or get
// null when there is no front end.
ScreenStack* fe_stack(void* screen) {
  if (screen != nullptr) return static_cast<ScreenClass*>(screen)->owner;
  return g_front_end != nullptr ? &g_front_end->stack : nullptr;
}

// The cast is unchecked: T must be the type whose size was registered for this id. The result is
// null when the stack, its screen table or the entry is null.
template <typename T>
T* fe_screen(ScreenStack* stack, i32 id) {
  return stack != nullptr && stack->screens != nullptr ? reinterpret_cast<T*>(stack->screens[id]) : nullptr;
}

void fe_push(ScreenStack* stack, u32 id) { screen_stack_push(stack, static_cast<i32>(id)); }

// The save's last difficulty of a play mode, checked (mode 2 has none).
u8 fe_saved_difficulty(u32 mode) {
  const SaveOptions* o = fe_options();
  // Without a save in memory the answer is 0, while a mode with no stored difficulty or a stored
  // value out of range gives kDefaultDifficulty.
  if (o == nullptr) return 0;
  if (mode > kPlayModeSecond) return kDefaultDifficulty;
  const u8 d = o->last_difficulty[mode];
  return d < kFrontEndDifficulties ? d : static_cast<u8>(kDefaultDifficulty);
}

// Runs the menu's leave step with -1 in place of a next screen id. The stack itself is not
// changed, so the screen stays where it is.
void fe_hide_signs(void* screen) {
  if (screen != nullptr) screen_menu_leave(static_cast<ScreenClass*>(screen), -1);
}

// Lays the page out (again only when it differs), keeping the selection.
void fe_lay_out_keeping(MenuScreen* m, const MenuPage* page, u16 title) {
  // Read before the layout, which may change the selection.
  const i32 selection = m->list.selection;
  const bool same = m->list.page == page;
  screen_menu_lay_out(m, page, title);
  if (same || m->list.page == nullptr) return;
  const i32 last = static_cast<i32>(page->count) - 1;
  // Clamps the old selection to the new page: item 5 carried to a page of 4 items becomes 3, and a
  // negative selection becomes 0.
  m->list.selection = selection < 0 ? 0 : (selection > last ? last : selection);
}

// ScreenOps holds plain function pointers that get no id, so each screen id needs its own instance
// of this function.
template <i32 Id>
i32 fe_id(ScreenClass*) {
  return Id;
}

// ---- First-run display offer (18) -------------------------------------------------------------

// The offer's preset mode, computed once: -2 not yet.
i32 g_offer_preset = -2;

// Accepts either of two heights for one width, so 1920x1080 and 1920x1200 can count as the same
// choice. The mode must also be on monitor 0, run at 59 or 60 and not be interlaced.
bool offer_matches(const DisplayMode& m, u32 width, u32 height, u32 alt_height) {
  return m.monitor == 0 && m.width == width && (m.height == height || m.height == alt_height) &&
         (m.refresh == 59 || m.refresh == 60) && m.scan_lines != D3DSCANLINEORDERING_INTERLACED;
}

// The first match in list order wins; -1 means there is none.
i32 offer_find(const DisplayMode* list, u16 count, u32 width, u32 height, u32 alt_height) {
  for (u16 i = 0; i < count; ++i) {
    if (offer_matches(list[i], width, height, alt_height)) return i;
  }
  return -1;
}

// Prefers an exact size and otherwise takes the usable mode whose pixel count is closest. For
// 1920x1080 (2,073,600 pixels), 1600x1200 is 153,600 away and beats 1680x1050, which is 309,600
// away. Shape plays no part in the distance.
i32 offer_nearest(const DisplayMode* list, u16 count, u32 width, u32 height) {
  const i32 exact = offer_find(list, count, width, height, height);
  if (exact >= 0) return exact;
  // Widened to a signed 64-bit value, because the difference taken below can be negative.
  const i64 want = static_cast<i64>(width) * height;
  i32 best = -1;
  i64 best_distance = 0;
  for (u16 i = 0; i < count; ++i) {
    const DisplayMode& m = list[i];
    // The same monitor, refresh and scan-line rules as offer_matches, without the size test.
    if (m.monitor != 0 || (m.refresh != 59 && m.refresh != 60) || m.scan_lines == D3DSCANLINEORDERING_INTERLACED) {
      continue;
    }
    const i64 d = static_cast<i64>(m.width) * m.height - want;
    const i64 distance = d < 0 ? -d : d;
    // The strict comparison keeps the earlier of two equally distant modes. best stays -1 when no
    // mode passes the filter.
    if (best < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

// Gives the index into g_gfx.modes to offer, or -1. Once the GPU has been found the answer is
// stored and reused, and -1 is stored like any other result, since -2 alone means not computed.
i32 offer_pick() {
  if (g_offer_preset == -2) {
    const u32 r = gfx_default_resolution_for_gpu();
    const bool preset = g_gpu_detection.state == kGpuFound;
    g_offer_preset = frontend_offer_choose(g_gfx.modes, g_gfx.mode_count, preset, r);
    if (!preset) {
      // Only a preset's answer is kept; the list may still change.
      const i32 chosen = g_offer_preset;
      g_offer_preset = -2;
      return chosen;
    }
  }
  return g_offer_preset;
}

// Replaces itself with the display-mode screen, hands it the chosen mode and runs that screen's
// first update within the same frame.
void offer_update(ScreenClass* self) {
  plat::calllog_record("first_run_offer_update");
  ++g_frontend_counts.offers;
  fe_path(18);
  ScreenStack* stack = self->owner;
  const i32 chosen = offer_pick();
  if (screen_stack_replace(stack, kScreenDisplayMode) < 0) return;
  // Shifted by one so that 0 can stand for no match: -1 becomes 0 and mode 0 becomes 1.
  g_hud_panels.display_mode_selection = chosen + 1;
  // The display-mode screen takes this frame.
  stack->frame_stamp = g_frame.frame_counter;
  // The stack's top has changed in the middle of an update, so the current id is brought into line
  // before the new top screen runs.
  stack->current_id = screen_stack_top(stack);
  ScreenClass* top = screen_stack_top_screen(stack);
  if (top != nullptr) top->ops->update(top);
}

// ---- Readiness gate (shared 15) ----------------------------------------------------------------

struct GateScratch {
  // The action waiting behind the gate and its argument. It lives in the stack's scratch memory,
  // not in the screen object.
  GateAction action;
  u32 argument;
};

// Ready means that no save load is in flight and that the loaded ship is the one the save names.
// The load is tested first, so the save's variant is not consulted while it is still being read.
bool gate_ready() {
  if (save_load_state() == kSaveLoadInFlight) return false;
  const u8 loaded = g_gate_loaded_ship != nullptr ? g_gate_loaded_ship() : save_ship_variant();
  return loaded == save_ship_variant();
}

u32 gate_scratch_size(ScreenClass*, u32* alignment) {
  *alignment = alignof(GateScratch);
  // Tells the stack how much scratch the gate needs, and through the pointer how it must be
  // aligned.
  return sizeof(GateScratch);
}

// Shows the waiting status and title. The scratch is not read here, because screen_gate_open fills
// it in only after the push has returned.
i32 gate_enter(ScreenClass*, i32) {
  fe_path(kScreenGate);
  MessageSlot* slot = message_slot(1, 0);
  if (slot != nullptr) {
    slot->pending.kind = kMessageStatus;
    hud_text_value_row(&slot->pending.value, kRowGateStatus);
  }
  screen_title_show(kTitleGate);
  return 0;
}

void gate_update(ScreenClass* self) {
  // Polled on each update until the gate is ready; there is no timeout here.
  if (!gate_ready()) return;
  ScreenStack* stack = self->owner;
  // The screen below may use the scratch once it is the top again.
  const GateScratch g = *reinterpret_cast<GateScratch*>(stack->scratch);
  // Popped before the action runs, so that a screen the action pushes lands on the one below the
  // gate and not on the gate itself.
  screen_stack_pop(stack);
  ++g_frontend_counts.gate_actions;
  if (g.action != nullptr) g.action(stack, g.argument);
}

// Takes back message (1, 0), the same slot that gate_enter filled.
void gate_leave(ScreenClass*, i32) { hud_message_withdraw(1, 0); }

// Gives fe_push the signature of a GateAction, with the screen id as the argument, so that a plain
// push can wait behind the gate.
void gate_push_screen(ScreenStack* stack, u32 id) { fe_push(stack, id); }

// ---- Level choice (20) -------------------------------------------------------------------------

void level_close_panel(LevelChoiceScreen* s) {
  // Closes the level panel and stores its cursor as the remembered level for the current mode and
  // difficulty. Values out of range are replaced, not refused: the level by 0, the mode by the
  // campaign and the difficulty by the default, so the write stays inside the table.
  HudPanels& p = g_hud_panels;
  campaign_panel_close();
  p.campaign.header.wanted = 0;
  s->shown = 0;
  // The cursor is read after the panel has been closed, so closing must leave the cursor in place.
  const u32 level = g_level_panel.list.cursor < kSaveLevels ? g_level_panel.list.cursor : 0;
  const u32 mode = fe_mode() <= kPlayModeSecond ? fe_mode() : kPlayModeCampaign;
  const u32 d = s->difficulty < kFrontEndDifficulties ? s->difficulty : kDefaultDifficulty;
  s->remembered[mode][d] = static_cast<u8>(level);
}

}  // namespace

void screen_fe_remember_level(u32 mode, u32 difficulty, u32 level) {
  auto* s = fe_screen<LevelChoiceScreen>(fe_stack(nullptr), kScreenLevelChoice);
  // Unlike level_close_panel this drops a call with a value out of range, so a bad argument cannot
  // overwrite another entry's level.
  if (s == nullptr || mode > kPlayModeSecond || difficulty >= kFrontEndDifficulties || level >= kSaveLevels) return;
  s->remembered[mode][difficulty] = static_cast<u8>(level);
}

namespace {

void level_show(LevelChoiceScreen* s) {
  // Called on enter and again on each update. The flag makes it open the panel once, and after
  // level_close_panel has cleared the flag the next call opens it again.
  if (s->shown != 0) return;
  s->shown = 1;
  screen_title_show(kModeTitles[fe_mode()]);
  const u32 mode = fe_mode() <= kPlayModeSecond ? fe_mode() : kPlayModeCampaign;
  if (s->difficulty >= kFrontEndDifficulties) s->difficulty = kDefaultDifficulty;
  // A reference, so the level resolved from the save below is written into the table and later
  // visits no longer ask the save.
  u8& remembered = s->remembered[mode][s->difficulty];
  if (remembered == kRememberedNone) {
    const SaveOptions* o = fe_options();
    // With no save in memory, or with a stored level of kSaveLevels or more, the cursor starts at
    // level 0.
    const u8 saved = o != nullptr ? o->last_level[mode][s->difficulty] : u8{0};
    remembered = saved < kSaveLevels ? saved : u8{0};
  }
  hud_level_panel_open(s->difficulty, remembered);
  ++g_frontend_counts.panel_opens;
}

void level_init(ScreenClass* self) {
  auto* s = reinterpret_cast<LevelChoiceScreen*>(self);
  // memset fills single bytes, which works because the entries are u8.
  std::memset(s->remembered, kRememberedNone, sizeof(s->remembered));
  s->shown = 0;
}

i32 level_enter(ScreenClass* self, i32) {
  fe_path(kScreenLevelChoice);
  auto* s = reinterpret_cast<LevelChoiceScreen*>(self);
  s->shown = 0;
  level_show(s);
  return 0;
}

// Reads the panel's result: 1 starts a run at the cursor's level, 2 goes back. Other values leave
// the screen open.
void level_update(ScreenClass* self) {
  auto* s = reinterpret_cast<LevelChoiceScreen*>(self);
  level_show(s);
  const CampaignLevelPanel& panel = g_level_panel;
  if (panel.result == 1) {
    const u32 level = panel.list.cursor < kSaveLevels ? panel.list.cursor : 0;
    const u32 slot = static_cast<u32>(panel.result_pad);
    // Closing first stores the chosen level and clears shown, so that level_leave does not close
    // the panel a second time.
    if (s->shown != 0) level_close_panel(s);
    screen_fe_start_run(slot, level, s->difficulty, kNoRule, kRunNormal);
  } else if (panel.result == 2) {
    screen_stack_pop(self->owner);
  }
}

void level_leave(ScreenClass* self, i32) {
  auto* s = reinterpret_cast<LevelChoiceScreen*>(self);
  // Catches the ways out that have not closed the panel yet, such as going back.
  if (s->shown != 0) level_close_panel(s);
}

// ---- Difficulty menu (21) ----------------------------------------------------------------------

void difficulty_init(ScreenClass* self) {
  auto* s = reinterpret_cast<DifficultyScreen*>(self);
  // A first layout with the campaign title; difficulty_enter lays the page out again with the
  // title of the mode then in play.
  screen_menu_lay_out(&s->menu, &kMenuPageTable[kMenuPageDifficulty], kModeTitles[0]);
  std::memset(s->remembered, kRememberedNone, sizeof(s->remembered));
}

i32 difficulty_enter(ScreenClass* self, i32) {
  fe_path(kScreenDifficulty);
  auto* s = reinterpret_cast<DifficultyScreen*>(self);
  const u32 mode = fe_mode();
  // The title depends on the play mode, which can change between visits. The selection is set
  // after this call, so the layout cannot undo it.
  screen_menu_lay_out(&s->menu, &kMenuPageTable[kMenuPageDifficulty], kModeTitles[mode]);
  // The first visit in a mode takes the save's difficulty; later visits keep what difficulty_leave
  // stored for that mode.
  if (s->remembered[mode] == kRememberedNone) s->remembered[mode] = fe_saved_difficulty(mode);
  s->menu.list.selection = s->remembered[mode];
  return 0;
}

void difficulty_leave(ScreenClass* self, i32 next) {
  auto* s = reinterpret_cast<DifficultyScreen*>(self);
  screen_menu_leave(self, next);
  const i32 selection = s->menu.list.selection;
  // A selection outside the difficulties, such as -1, leaves the remembered value as it was.
  if (selection >= 0 && selection < static_cast<i32>(kFrontEndDifficulties)) {
    s->remembered[fe_mode()] = static_cast<u8>(selection);
  }
}

// ---- Introduction offer (23) -------------------------------------------------------------------

i32 offer_intro_enter(ScreenClass*, i32) {
  fe_path(kScreenIntroOffer);
  // Clears an answer left from an earlier question, which offer_intro_update would otherwise take
  // as the reply to this one.
  if (MessageSlot* slot = message_slot(1, 0)) slot->answered = 0;
  // The Yes row fits one 16-bit field while the No row is split into a low and a high byte: 94
  // becomes 94 and 0, and a row such as 366 would become 110 and 1.
  const MessageRequest request{static_cast<u16>(kRowYes), static_cast<u8>(kRowNo & 0xFF),
                               static_cast<u8>(kRowNo >> 8), 0};
  hud_message_ask_id(1, request, kRowIntroBody);
  screen_title_show(kModeTitles[kPlayModeCampaign]);
  return 0;
}

void offer_intro_update(ScreenClass* self) {
  const MessageSlot* slot = message_slot(1, 0);
  if (slot == nullptr || slot->answered == 0) return;
  // The choice and the pad are copied before the replace, because leaving this screen withdraws
  // the message they belong to.
  const bool yes = slot->choice != 0;
  const u32 pad = slot->answering_pad;
  // Both answers lead to the difficulty menu. Yes also starts the introduction, with the menu
  // already in this screen's place on the stack.
  screen_stack_replace(self->owner, kScreenDifficulty);
  if (yes) screen_fe_start_run(pad, 0, 0, kNoRule, kRunIntroduction);
}

void offer_intro_leave(ScreenClass*, i32) { hud_message_withdraw(1, 0); }

// ---- Play menu (24) ----------------------------------------------------------------------------

void play_init(ScreenClass* self) {
  auto* m = reinterpret_cast<MenuScreen*>(self);
  screen_menu_lay_out(m, &kMenuPageTable[kMenuPagePlay], kTitlePlay);
  // -1 marks a menu not yet visited, so that play_enter picks the item from the save the first
  // time and keeps the player's selection afterwards.
  m->list.selection = -1;
}

i32 play_enter(ScreenClass* self, i32) {
  fe_path(kScreenPlayMenu);
  auto* m = reinterpret_cast<MenuScreen*>(self);
  if (m->list.selection < 0) {
    const SaveOptions* o = fe_options();
    const u32 last = o != nullptr ? o->last_play_mode : kPlayModeCampaign;
    // Maps the saved mode to its item. The items are not in the order of the mode numbers:
    // challenges are item 1 and the second mode is item 2.
    m->list.selection = last == kPlayModeChallenges ? 1 : (last == kPlayModeSecond ? 2 : 0);
  }
  return 0;
}

void play_campaign_next(ScreenStack* stack, u32) {
  const SaveImage* image = save_image_live();
  // A save that is not in memory counts as a first run, which leads to the introduction offer
  // instead of the difficulty menu.
  const bool first_run_done = image != nullptr && (image->option_flags & kSaveOptionFirstRun) != 0;
  fe_push(stack, static_cast<u32>(first_run_done ? kScreenDifficulty : kScreenIntroOffer));
}

// A GateAction whose argument is the pad slot. The slot was read when the item was chosen, as the
// button may be up again by the time the gate opens.
void play_start_introduction(ScreenStack*, u32 pad_slot) {
  screen_fe_start_run(pad_slot, 0, 0, kNoRule, kRunIntroduction);
}

// ---- Extras menu (25) --------------------------------------------------------------------------

const MenuPage* extras_page() {
  const SaveImage* image = save_image_live();
  // Without a save the game counts as not completed, so page B is used.
  const bool completed = image != nullptr && (image->option_flags & kSaveOptionGameCompleted) != 0;
  return &kMenuPageTable[completed ? kMenuPageExtrasA : kMenuPageExtrasB];
}

void extras_init(ScreenClass* self) {
  // Starts with page A whatever the save says; extras_enter swaps in the page that fits the
  // progress at each visit.
  screen_menu_lay_out(reinterpret_cast<MenuScreen*>(self), &kMenuPageTable[kMenuPageExtrasA], kTitleExtras);
}

i32 extras_enter(ScreenClass* self, i32) {
  fe_path(kScreenExtras);
  fe_lay_out_keeping(reinterpret_cast<MenuScreen*>(self), extras_page(), kTitleExtras);
  return 0;
}

// ---- Leaderboards (31) and their difficulty menu (30) ------------------------------------------

void boards_init(ScreenClass* self) {
  screen_menu_lay_out(reinterpret_cast<MenuScreen*>(self), &kMenuPageTable[kMenuPageLeaderboards],
                      kTitleLeaderboards);
}

i32 boards_enter(ScreenClass*, i32) {
  fe_path(kScreenLeaderboards);
  return 0;
}

void board_difficulty_init(ScreenClass* self) {
  auto* s = reinterpret_cast<BoardDifficultyScreen*>(self);
  screen_menu_lay_out(&s->menu, &kMenuPageTable[kMenuPageBoardsDifficulty], kTitleBoardDifficulty);
  s->remembered = kRememberedNone;
}

i32 board_difficulty_enter(ScreenClass* self, i32) {
  fe_path(kScreenBoardDifficulty);
  auto* s = reinterpret_cast<BoardDifficultyScreen*>(self);
  // These boards keep one remembered difficulty, not one per mode, and it is first taken from the
  // campaign's saved value.
  if (s->remembered == kRememberedNone) s->remembered = fe_saved_difficulty(kPlayModeCampaign);
  s->menu.list.selection = s->remembered;
  return 0;
}

void board_difficulty_leave(ScreenClass* self, i32 next) {
  auto* s = reinterpret_cast<BoardDifficultyScreen*>(self);
  // Read before screen_menu_leave, so the remembered difficulty does not depend on what that call
  // does to the list.
  const i32 selection = s->menu.list.selection;
  if (selection >= 0 && selection < static_cast<i32>(kFrontEndDifficulties)) {
    s->remembered = static_cast<u8>(selection);
  }
  screen_menu_leave(self, next);
}

// ---- Tables ------------------------------------------------------------------------------------

u32 no_scratch(ScreenClass*, u32* alignment) {
  *alignment = 1;
  // For screens without scratch data: size 0, with an alignment of 1 so that the value stays
  // valid.
  return 0;
}

// These tables are filled by position: enter, init, update, draw, leave, scratch size, id.
// Swapping two entries of the same type, such as init and update, would still compile.
constexpr ScreenOps kOfferOps = {screen_default_enter, screen_default_init, offer_update, screen_default_draw,
                                 screen_default_leave, no_scratch,          fe_id<18>};
constexpr ScreenOps kLevelOps = {level_enter, level_init, level_update, screen_default_draw,
                                 level_leave, no_scratch, fe_id<kScreenLevelChoice>};
constexpr ScreenOps kDifficultyOps = {difficulty_enter, difficulty_init, screen_menu_update, screen_default_draw,
                                      difficulty_leave, no_scratch,      fe_id<kScreenDifficulty>};
constexpr ScreenOps kIntroOfferOps = {offer_intro_enter, screen_default_init, offer_intro_update, screen_default_draw,
                                      offer_intro_leave, no_scratch,          fe_id<kScreenIntroOffer>};
constexpr ScreenOps kPlayOps = {play_enter,        play_init,  screen_menu_update, screen_default_draw,
                                screen_menu_leave, no_scratch, fe_id<kScreenPlayMenu>};
constexpr ScreenOps kExtrasOps = {extras_enter,      extras_init, screen_menu_update, screen_default_draw,
                                  screen_menu_leave, no_scratch,  fe_id<kScreenExtras>};
constexpr ScreenOps kBoardDifficultyOps = {board_difficulty_enter, board_difficulty_init, screen_menu_update,
                                           screen_default_draw,    board_difficulty_leave, no_scratch,
                                           fe_id<kScreenBoardDifficulty>};
constexpr ScreenOps kBoardsOps = {boards_enter,      boards_init, screen_menu_update, screen_default_draw,
                                  screen_menu_leave, no_scratch,  fe_id<kScreenLeaderboards>};
constexpr ScreenOps kGateOps = {gate_enter, screen_default_init, gate_update,        screen_default_draw,
                                gate_leave, gate_scratch_size,   fe_id<kScreenGate>};

}  // namespace

// Registers the menus of this file; the other screens: frontend_extras.cpp.
void frontend_menus_register(ScreenStack* stack, i32 id) {
  // Each size must be that of the struct the screen's functions cast to; a smaller one would let
  // them write past the screen's memory. Ids not listed here are ignored.
  switch (id) {
    case 18: screen_stack_register(stack, &kOfferOps, sizeof(ScreenClass)); break;
    case kScreenLevelChoice: screen_stack_register(stack, &kLevelOps, sizeof(LevelChoiceScreen)); break;
    case kScreenDifficulty: screen_menu_register(stack, &kDifficultyOps, sizeof(DifficultyScreen)); break;
    case kScreenIntroOffer: screen_stack_register(stack, &kIntroOfferOps, sizeof(ScreenClass)); break;
    case kScreenPlayMenu: screen_menu_register(stack, &kPlayOps, sizeof(MenuScreen)); break;
    case kScreenExtras: screen_menu_register(stack, &kExtrasOps, sizeof(MenuScreen)); break;
    case kScreenBoardDifficulty:
      screen_menu_register(stack, &kBoardDifficultyOps, sizeof(BoardDifficultyScreen));
      break;
    case kScreenLeaderboards: screen_menu_register(stack, &kBoardsOps, sizeof(MenuScreen)); break;
    default: break;
  }
}

const ScreenOps* frontend_shared_ops(i32 id) {
  // The gate is the one shared screen with a table here; other ids get null.
  if (id == kScreenGate) return &kGateOps;
  return nullptr;
}

// One size serves whatever the id, since the gate keeps its data in scratch and needs no fields of
// its own.
u32 frontend_shared_size(i32) { return sizeof(ScreenClass); }

i32 frontend_offer_choose(const DisplayMode* list, u16 count, bool has_preset, u32 preset_resolution) {
  // The preset packs the width in the low 16 bits and the height in the high 16: 0x04380780 is
  // 1920x1080.
  if (has_preset) return offer_nearest(list, count, preset_resolution & 0xFFFF, preset_resolution >> 16);
  bool wide = false;
  for (u16 i = 0; i < count; ++i) {
    // One mode wider than 1.4 makes the whole list count as wide. 4:3 (1.33) and 5:4 (1.25) stay
    // below the limit, 16:10 (1.6) is above it. The height test avoids dividing by zero.
    if (list[i].height != 0 && static_cast<f32>(list[i].width) / static_cast<f32>(list[i].height) > 1.4f) wide = true;
  }
  if (wide) {
    // Each branch tries a large size, then a smaller one, and gives -1 when the list has neither.
    const i32 full = offer_find(list, count, 1920, 1080, 1200);
    return full >= 0 ? full : offer_find(list, count, 1280, 720, 800);
  }
  const i32 large = offer_find(list, count, 1600, 1200, 1200);
  return large >= 0 ? large : offer_find(list, count, 1024, 768, 768);
}

void frontend_offer_reset() { g_offer_preset = -2; }

void screen_gate_open(ScreenStack* stack, GateAction action, u32 argument) {
  // When nothing is pending the action runs at once, before this returns; otherwise it runs from a
  // later gate_update. Callers therefore cannot rely on either timing.
  if (gate_ready()) {
    ++g_frontend_counts.gate_actions;
    action(stack, argument);
    return;
  }
  ++g_frontend_counts.gate_waits;
  // If the push fails or there is no scratch, the action is not stored.
  if (screen_stack_push(stack, kScreenGate) < 0 || stack->scratch == nullptr) return;
  // Filled in after the push, when the scratch belongs to the gate as the top screen.
  auto* g = reinterpret_cast<GateScratch*>(stack->scratch);
  g->action = action;
  g->argument = argument;
}

// ---- Item actions -----------------------------------------------------------------------------

void fe_main_play(void* screen) {
  menu_cue(kCueChoose);
  // Pushed without the gate; the campaign, challenge and introduction items apply it themselves
  // one menu further on.
  fe_push(fe_stack(screen), kScreenPlayMenu);
}
void fe_main_boards(void* screen) {
  menu_cue(kCueChoose);
  screen_gate_open(fe_stack(screen), gate_push_screen, kScreenLeaderboards);
}
void fe_main_options(void* screen) {
  menu_cue(kCueChoose);
  screen_gate_open(fe_stack(screen), gate_push_screen, kScreenOptionsMenu);
}
void fe_main_extras(void* screen) {
  menu_cue(kCueChoose);
  screen_gate_open(fe_stack(screen), gate_push_screen, kScreenExtras);
}

void fe_play_campaign(void* screen) {
  menu_cue(kCueChoose);
  // Set before the gate opens, because the screens that follow take their titles and remembered
  // values from the mode.
  g_song_run.mode = kPlayModeCampaign;
  screen_gate_open(fe_stack(screen), play_campaign_next, 0);
}
void fe_play_challenges(void* screen) {
  menu_cue(kCueChoose);
  screen_gate_open(fe_stack(screen), gate_push_screen, kScreenChallengeMap);
}
void fe_play_second(void* screen) {
  menu_cue(kCueChoose);
  g_song_run.mode = kPlayModeSecond;
  fe_push(fe_stack(screen), kScreenDifficulty);
}
void fe_play_introduction(void* screen) {
  menu_cue(kCueChoose);
  g_song_run.mode = kPlayModeCampaign;
  // The signs are hidden here since the action starts a run and pushes no menu that would take
  // this one's place.
  fe_hide_signs(screen);
  // The pressing slot is read now and travels as the argument, as the gate may hold the action for
  // several frames.
  screen_gate_open(fe_stack(screen), play_start_introduction, input_menu_slot_pressing(kControlConfirm));
}

void fe_difficulty_item(void* screen) {
  auto* m = static_cast<MenuScreen*>(screen);
  ScreenStack* stack = fe_stack(screen);
  auto* level = fe_screen<LevelChoiceScreen>(stack, kScreenLevelChoice);
  const i32 selection = m != nullptr ? m->list.selection : 0;
  if (level != nullptr) {
    // Written into the level screen before the push, because level_enter opens its panel with this
    // difficulty straight away. A selection out of range becomes the default.
    level->difficulty = selection >= 0 && selection < static_cast<i32>(kFrontEndDifficulties)
                            ? static_cast<u32>(selection)
                            : kDefaultDifficulty;
  }
  fe_push(stack, kScreenLevelChoice);
  menu_cue(kCueChoose);
}

void fe_extras_toggles(void* screen) {
  menu_cue(kCueChoose);
  fe_push(fe_stack(screen), kScreenExtrasToggles);
}
void fe_extras_gallery(void* screen) {
  menu_cue(kCueChoose);
  fe_push(fe_stack(screen), kScreenGalleryApproach);
}
void fe_extras_turntable(void* screen) {
  menu_cue(kCueChoose);
  fe_push(fe_stack(screen), kScreenTurntable);
}
void fe_extras_ship(void* screen) {
  menu_cue(kCueChoose);
  fe_push(fe_stack(screen), kScreenShipChoice);
}
void fe_extras_special(void* screen) {
  menu_cue(kCueChoose);
  fe_hide_signs(screen);
  g_song_run.mode = kPlayModeCampaign;
  // Starts the run directly, with level kSpecialLevel and difficulty 0, passing by both the
  // difficulty menu and the level choice.
  screen_fe_start_run(input_menu_slot_pressing(kControlConfirm), kSpecialLevel, 0, kNoRule, kRunSpecial);
}
void fe_extras_credits(void* screen) {
  menu_cue(kCueChoose);
  fe_push(fe_stack(screen), kScreenCredits);
}

void fe_boards_campaign(void* screen) {
  ScreenStack* stack = fe_stack(screen);
  // The table screen is shared by two items, so its kind is set before the push: 0 here, 1 for the
  // challenge boards.
  if (auto* t = fe_screen<BoardTableScreen>(stack, kScreenBoardTable)) t->kind = 0;
  fe_push(stack, kScreenBoardTable);
  menu_cue(kCueChoose);
}
void fe_boards_challenge(void* screen) {
  ScreenStack* stack = fe_stack(screen);
  if (auto* t = fe_screen<BoardTableScreen>(stack, kScreenBoardTable)) t->kind = 1;
  fe_push(stack, kScreenBoardTable);
  menu_cue(kCueChoose);
}
void fe_boards_songs(void* screen) {
  fe_push(fe_stack(screen), kScreenBoardDifficulty);
  menu_cue(kCueChoose);
}
void fe_board_difficulty_item(void* screen) {
  auto* m = static_cast<MenuScreen*>(screen);
  ScreenStack* stack = fe_stack(screen);
  const i32 selection = m != nullptr ? m->list.selection : 0;
  if (auto* b = fe_screen<SongBoardsScreen>(stack, kScreenSongBoards)) {
    // Handed over before the push, like the level choice's difficulty, and clamped the same way
    // before it is narrowed to a byte.
    b->difficulty = static_cast<u8>(selection >= 0 && selection < static_cast<i32>(kFrontEndDifficulties)
                                        ? selection
                                        : static_cast<i32>(kDefaultDifficulty));
  }
  fe_push(stack, kScreenSongBoards);
  menu_cue(kCueChoose);
}

// ---- Main menu's title and path -----------------------------------------------------------------

void frontend_main_init(ScreenClass* self) {
  screen_menu_lay_out(reinterpret_cast<MenuScreen*>(self), &kMenuPageTable[kMenuPageMain], kTitleMain);
}

i32 frontend_main_enter(ScreenClass*, i32) {
  fe_path(kScreenMainMenu);
  return 0;
}

void frontend_main_leave(ScreenClass* self, i32 next) {
  // Asks for text box 1 to be hidden before the ordinary menu leave runs.
  hud_text_box_request_hide(1);
  screen_menu_leave(self, next);
}

void frontend_path_add(i32 id) { fe_path(id); }

void frontend_line(char* out, u32 size) {
  const FrontEndCounts& c = g_frontend_counts;
  std::snprintf(out, size, "zorvane: front end: offers %u, gate waits %u (actions %u), level panels %u, path", c.offers,
                c.gate_waits, c.gate_actions, c.panel_opens);
  // Measured with strlen because snprintf returns the length it wanted, which is more than the
  // buffer holds when the text was cut.
  u32 used = static_cast<u32>(std::strlen(out));
  const u32 shown = c.path_length < kFrontEndPathLength ? c.path_length : kFrontEndPathLength;
  if (shown == 0 && used + 6 < size) std::snprintf(out + used, size - used, " none");
  // An id is at most 255, so a step needs up to 4 characters and the terminator. The loop stops
  // before a number could be cut in half.
  for (u32 i = 0; i < shown && used + 5 < size; ++i) {
    std::snprintf(out + used, size - used, " %u", static_cast<u32>(c.path[i]));
    used = static_cast<u32>(std::strlen(out));
  }
}

void frontend_screens_reset() {
  g_frontend_counts = FrontEndCounts{};
  // Forgets the stored display choice too, so the next offer works it out again. The
  // g_gate_loaded_ship hook is left as it is.
  g_offer_preset = -2;
  frontend_extras_reset();
}
