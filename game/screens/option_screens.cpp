// The shared option screens 0-12, 16 and 17 (option_screens.h); the latency
// and calibration screens 11, 13 and 14 are latency_screens.h's.
#include "game/screens/option_screens.h"

#include <cstdio>
#include <cstring>

#include "engine/gfx/device.h"
#include "engine/gfx/video_settings.h"
#include "engine/input/input.h"
#include "engine/ui/menu_sign.h"
#include "game/progress/play_progress.h"
#include "game/progress/save_image.h"
#include "game/screens/frontend_screens.h"
#include "game/screens/hud_device_panel.h"
#include "game/screens/hud_panels.h"
#include "game/screens/menu_pages.h"
#include "game/screens/hud_lists.h"
#include "game/screens/latency_screens.h"
#include "game/screens/screen_managers.h"
#include "game/screens/screen_services.h"
#include "platform/common/calllog.h"

OptionCounts g_option_counts = {};
// Null means the real input state: opt_devices then falls back to kOptInputDevices. A table set
// here replaces the answers about pad slots that these screens ask for, while key and button
// presses still come from input.
const OptionDeviceOps* g_option_devices = nullptr;
u8 g_ending_presentation_state = kEndingPresentationIdle;

namespace {

constexpr u32 kOptCueChoose = 26;
constexpr u32 kOptCueMove = 27;
constexpr u32 kOptCueBack = 28;
constexpr u32 kOptCueRefused = 29;
constexpr u32 kOptActionLeft = 3;
constexpr u32 kOptActionRight = 4;
constexpr u32 kOptValueLine = 1;
constexpr u8 kOptImageOn = 1;
constexpr u8 kOptImageOff = 2;
// Marks a value line as not yet set. It must stay outside everything a line can hold, which is
// images 1 and 2, bar levels 0 to 10 and text numbers 41, 42 and 49 upwards; a first value equal
// to it would never be drawn.
constexpr u8 kOptNotShown = 255;
constexpr u8 kOptNoSlot = 255;
constexpr u32 kOptVolumeSteps = 11;
constexpr u8 kOptVolumeMax = 10;
constexpr f32 kOptFirstDelay = 0.25f;
constexpr f32 kOptRepeat = 0.1f;
constexpr u32 kOptClassGamepad = 0;
constexpr u32 kOptClassGuitar = 1;

// Titles and value texts.
constexpr u16 kOptTitleOptions = 333;
constexpr u16 kOptTitleDisplay = 43;
constexpr u16 kOptTitleGraphics = 55;
constexpr u16 kOptTitleVideo = 346;
constexpr u16 kOptTitleControls = 345;
constexpr u16 kOptTitleGamepad = 38;
constexpr u16 kOptTitleGuitar = 39;
constexpr u16 kOptTitleKeyboard = 37;
constexpr u16 kOptTitleVolume = 360;
constexpr u16 kOptTitleGameplay = 348;
constexpr u16 kOptTitleDevice = 351;
constexpr u16 kOptTitleExtras = 365;
constexpr u16 kOptTitleShip = 496;
constexpr u16 kOptTextFlagOff = 41;
constexpr u16 kOptTextPresetFirst = 49;

// Entry i belongs to the i-th toggle of its page, not to the i-th item: on the gamepad page item 1
// is 0x20 and item 2 is 0x200, as item 0 there is the player flag. The guitar page is shifted by
// one in the same way, and the gameplay page starts at item 0.
const u32 kGamepadMasks[] = {0x20, 0x200};
const u32 kGuitarMasks[] = {0x8, 0x10};
const u32 kGameplayMasks[] = {0x2, 0x400, 0x4, 0x100};

// ---- Input's answers ------------------------------------------------------------------------------

u32 opt_input_menu_list(u8* slots, u32 capacity) {
  const u8 owner = g_input_menu.owner;
  if (owner >= 3) return 0;
  const PlayerDevices& d = g_input_players[owner];
  u32 n = 0;
  for (u32 i = 0; i < d.count && i < 9 && n < capacity; ++i) slots[n++] = d.slots[i];
  return n;
}
// These three accept any slot number, including the 255 that stands for no slot, and answer false
// or -1 for one outside kPadSlots.
bool opt_input_connected(u32 slot) { return slot < kPadSlots && g_pad_slots[slot].connected != 0; }
i32 opt_input_row(u32 slot) { return slot < kPadSlots ? input_slot_device_type(slot) : -1; }
i32 opt_input_profile(u32 slot) { return slot < kPadSlots ? g_input_slot_profile[slot] : -1; }

const OptionDeviceOps kOptInputDevices = {opt_input_menu_list, input_menu_slot, opt_input_connected, opt_input_row,
                                          opt_input_profile};

const OptionDeviceOps& opt_devices() { return g_option_devices != nullptr ? *g_option_devices : kOptInputDevices; }

// Only menu_slot may be null in a replacement table, and then input's own answer is used;
// menu_list, connected, row and profile are called without a test.
u32 opt_menu_slot() {
  const OptionDeviceOps& d = opt_devices();
  return d.menu_slot != nullptr ? d.menu_slot() : input_menu_slot();
}

// Turns a device type row into its class, with -1 for no row or one past the table. As -1 equals
// neither class number, an unknown device counts as neither gamepad nor guitar.
i32 opt_class_of_row(i32 row) {
  return row >= 0 && static_cast<u32>(row) < kDeviceTypeRows ? kDeviceTypes[row].device_class : -1;
}

bool opt_slot_is_class(u32 slot, u32 device_class) {
  const OptionDeviceOps& d = opt_devices();
  return slot < kPadSlots && d.connected(slot) && opt_class_of_row(d.row(slot)) == static_cast<i32>(device_class);
}

// Returns a pointer into g_input_key_bindings, so a write through it changes the live profile at
// once. Null covers a bad slot, a slot without a profile and an index past kInputProfiles, and
// callers must test for it.
ControllerProfile* opt_profile_of(u32 slot) {
  const i32 p = slot < kPadSlots ? opt_devices().profile(slot) : -1;
  return p >= 0 && static_cast<u32>(p) < kInputProfiles ? &g_input_key_bindings.profiles[p] : nullptr;
}

// ---- Small helpers --------------------------------------------------------------------------------

ScreenStack* opt_owner(void* screen) { return screen != nullptr ? static_cast<ScreenClass*>(screen)->owner : nullptr; }

// Views the stack's scratch memory as T. The scratch belongs to the stack and not to the screen,
// so T has to be the type that the running screen's table names in opt_scratch_of; another type
// would read the same bytes wrongly. The result is null when the screen has no owner or the owner
// has no scratch.
template <typename T>
T* opt_scratch(const ScreenClass* self) {
  return self->owner != nullptr ? reinterpret_cast<T*>(self->owner->scratch) : nullptr;
}

void opt_save() {
  ++g_option_counts.saves;
  save_write_begin();
}
void opt_store_options() {
  ++g_option_counts.saves;
  save_store_options_block();
}

u16 opt_flags() {
  const SaveImage* s = save_image_live();
  return s != nullptr ? s->option_flags : 0;
}

bool opt_run_bound_pad() { return g_pad_binding.bound != 0 && g_pad_binding.slot < kPadSlots; }

void opt_push(void* screen, i32 id) {
  menu_cue(kOptCueChoose);
  screen_stack_push(opt_owner(screen), id);
}

// The first update after an entry: signs and title, no value shown yet.
void opt_show_once(OptionScreen* o) {
  // signs_shown is the guard: laying out and leaving set it to 0, so the rest runs once per entry.
  // The shown values are forgotten at the same time, so that the page's updates set every value
  // line again on the signs just shown.
  MenuScreen& m = o->menu;
  if (m.signs_shown != 0) return;
  m.signs_shown = 1;
  std::memset(o->shown, kOptNotShown, sizeof(o->shown));
  ui_list_show_signs(&m.list);
  screen_title_show(m.title);
}

u32 opt_handle(const OptionScreen* o, u32 item) { return o->menu.items[item].desc.handle; }

// A value line set only when it changes (a set starts its wipe).
void opt_line_image(OptionScreen* o, u32 item, u8 image) {
  // The shown value changes only once the sign is found, so a value asked for before its sign
  // exists is not lost: the next frame asks again.
  if (item >= kMenuItemsMax || o->shown[item] == image || ui_sign_lookup(opt_handle(o, item)) == nullptr) return;
  o->shown[item] = image;
  ui_sign_set_line_image(kOptValueLine, opt_handle(o, item), image, false);
}
void opt_line_text(OptionScreen* o, u32 item, u16 text) {
  if (item >= kMenuItemsMax || o->shown[item] == text || ui_sign_lookup(opt_handle(o, item)) == nullptr) return;
  // Kept in eight bits, so text numbers must stay below 255. Those used here, 41, 42 and 49 to 52,
  // do; one above 255 would never compare equal, and the line would be set again every frame.
  o->shown[item] = static_cast<u8>(text);
  ui_sign_set_text_id(kOptValueLine, text, opt_handle(o, item), false, true);
}
void opt_line_bar(OptionScreen* o, u32 item, u8 level) {
  if (item >= kMenuItemsMax || o->shown[item] == level || ui_sign_lookup(opt_handle(o, item)) == nullptr) return;
  o->shown[item] = level;
  ui_sign_set_line_bar(kOptValueLine, opt_handle(o, item), level, false);
}

// Back (waiting for the sign pool when asked): cue 28, the list marked,
// the screen pops; else one frame of the list.
void opt_back_or_run(OptionScreen* o, bool wait_signs) {
  MenuScreen& m = o->menu;
  // With wait_signs a back press is passed over while the sign pool is not ready, and the list
  // gets its frame instead. After a pop the list is not run again, since the screen has already
  // given up its place.
  if (input_back_pressed() && (!wait_signs || ui_sign_pool_ready())) {
    menu_cue(kOptCueBack);
    ui_list_mark_selection(&m.list);
    screen_stack_pop(m.head.owner);
    return;
  }
  ui_list_update(&m.list);
}

// Init names the page; the first entry lays it out. Laying a page out
// draws the signs' edges from the frame's random stream, and most option
// pages are never shown in a run: preparing a stack draws nothing for them.
void opt_lay_out(ScreenClass* self, MenuPageId page, u16 title) {
  auto* o = reinterpret_cast<OptionScreen*>(self);
  o->page = &kMenuPageTable[page];
  o->title = title;
  std::memset(o->shown, kOptNotShown, sizeof(o->shown));
  o->pad_seen = 0;
}

// Every option menu's entry: its page laid out (again only when it
// differs), the signs and the title shown at the next update.
void opt_enter_menu(ScreenClass* self) {
  ++g_option_counts.entered;
  auto* o = reinterpret_cast<OptionScreen*>(self);
  // The page is null until opt_lay_out has run for this screen, and then nothing is laid out.
  // screen_menu_lay_out also resets signs_shown, which is what makes opt_show_once act again on
  // the next update.
  if (o->page != nullptr) screen_menu_lay_out(&o->menu, o->page, o->title);
  std::memset(o->shown, kOptNotShown, sizeof(o->shown));
}

i32 opt_enter_count(ScreenClass*, i32) {
  ++g_option_counts.entered;
  return 0;
}

i32 opt_enter_plain_menu(ScreenClass* self, i32) {
  opt_enter_menu(self);
  return 0;
}

// Makes one function per screen number, so that a table of operations can tell which screen it
// belongs to. The shared actions opt_item_flag and opt_item_toggle depend on this to choose the
// right scratch type.
template <i32 Id>
i32 opt_id(ScreenClass*) {
  return Id;
}

template <typename T>
u32 opt_scratch_of(ScreenClass*, u32* alignment) {
  *alignment = alignof(T);
  return sizeof(T);
}

u32 opt_no_scratch(ScreenClass*, u32* alignment) {
  *alignment = 1;
  return 0;
}

// ---- 0: options menu ------------------------------------------------------------------------------

void opt_menu_init(ScreenClass* self) {
  // The owner decides the page, because the same screen can be registered in more than one stack.
  // Song play gets the shorter page, which has no latency item.
  const bool song_play = g_song_play != nullptr && self->owner == &g_song_play->stack;
  opt_lay_out(self, song_play ? kMenuPageOptionsSongPlay : kMenuPageOptionsFrontEnd, kOptTitleOptions);
}

// ---- 1: display mode ------------------------------------------------------------------------------

i32 opt_display_enter(ScreenClass*, i32 previous) {
  ++g_option_counts.entered;
  frontend_path_add(kOptScreenDisplay);
  screen_title_show(kOptTitleDisplay);
  const bool first_run = previous == kScreenFirstRunOffer && screen_managers_top() == kManagerFrontEnd;
  hud_modes_open(first_run ? 1 : 0);
  // A first start keeps the mode the offer preselected and goes straight on
  // to the main menu: a start without display settings never waits on the
  // list (Options, Display changes the mode later).
  if (first_run) g_modes_list.done = 1;
  return 0;
}
// The done byte is set either by the list or by a first-run entry; in the second case the first
// update already pops the screen.
void opt_display_update(ScreenClass* self) {
  if (g_modes_list.done != 0) screen_stack_pop(self->owner);
}
void opt_display_leave(ScreenClass*, i32) { g_hud_panels.display_modes.header.wanted = 0; }

// ---- 2: graphics ----------------------------------------------------------------------------------

bool opt_multisample() { return g_gfx.multisample_supported != 0; }

void opt_graphics_init(ScreenClass* self) { opt_lay_out(self, kMenuPageGraphics, kOptTitleGraphics); }

void opt_graphics_update(ScreenClass* self) {
  auto* o = reinterpret_cast<OptionScreen*>(self);
  if (o->menu.list.page == nullptr) return;
  opt_show_once(o);
  // Read anew every frame, so the lines follow a flip made by opt_item_graphics_flag. Item i
  // stands for bit i: with flags 0x1A, binary 11010, items 1, 3 and 4 show on, and items 0 and 2
  // show off.
  const u8 current = g_gfx.display_flags;
  for (u32 i = 0; i < o->menu.list.page->count; ++i) {
    opt_line_image(o, i, ((current >> i) & 1u) != 0 ? kOptImageOn : kOptImageOff);
  }
  opt_back_or_run(o, false);
}

// ---- 3: video -------------------------------------------------------------------------------------

void opt_video_init(ScreenClass* self) { opt_lay_out(self, kMenuPageVideo, kOptTitleVideo); }

i32 opt_video_enter(ScreenClass* self, i32) {
  opt_enter_menu(self);
  VideoScratch* v = opt_scratch<VideoScratch>(self);
  if (v == nullptr) return 0;
  v->stepper = MenuRepeatState{};
  // Finds the quality row that the current flags match. Flags set one by one on the graphics page
  // may match none; the preset is then kOptPresets, for which the update shows no text and the
  // leave applies nothing.
  v->preset = screen_video_preset_of(g_gfx.display_flags, opt_multisample());
  return 0;
}

void opt_video_update(ScreenClass* self) {
  auto* o = reinterpret_cast<OptionScreen*>(self);
  VideoScratch* v = opt_scratch<VideoScratch>(self);
  if (o->menu.list.page == nullptr || v == nullptr) return;
  opt_show_once(o);
  constexpr i32 kPresetItem = 1;
  if (o->menu.list.selection == kPresetItem) {
    const i32 step = menu_repeat_step(kOptActionRight, &v->stepper, v->preset & 3, kOptPresets, kOptActionLeft,
                                      kOptFirstDelay, kOptRepeat);
    // The mask wraps the choice round the four rows: 3 + 1 gives 0, and 0 - 1 gives 3. It relies
    // on there being exactly four presets.
    if (step != 0) v->preset = static_cast<u8>((v->preset + step) & 3);
  } else {
    // Clearing the stepper drops a held key's repeat and a waiting nudge, so neither acts when the
    // preset row is selected later.
    v->stepper = MenuRepeatState{};
  }
  if (v->preset < kOptPresets) opt_line_text(o, kPresetItem, static_cast<u16>(kOptTextPresetFirst + v->preset));
  opt_back_or_run(o, false);
}

void opt_video_leave(ScreenClass* self, i32 next) {
  const VideoScratch* v = opt_scratch<VideoScratch>(self);
  // The chosen preset takes effect here and not while the player steps through the rows, so
  // passing over a row does not switch the display. Flags that matched no row are left as they
  // are.
  if (v != nullptr && v->preset < kOptPresets) {
    u8 flags = kOptPresetFlags[v->preset];
    if (!opt_multisample()) flags = static_cast<u8>(flags & ~1u);
    ++g_option_counts.flips;
    gfx_set_display_flags(flags);
  }
  screen_menu_leave(self, next);
}

// ---- 4: controls ----------------------------------------------------------------------------------

void opt_controls_init(ScreenClass* self) { opt_lay_out(self, kMenuPageControls, kOptTitleControls); }

void opt_plain_update(ScreenClass* self) {
  auto* o = reinterpret_cast<OptionScreen*>(self);
  if (o->menu.list.page == nullptr) return;
  opt_show_once(o);
  opt_back_or_run(o, false);
}

// ---- 5: gamepad settings --------------------------------------------------------------------------

void opt_gamepad_init(ScreenClass* self) { opt_lay_out(self, kMenuPageGamepad, kOptTitleGamepad); }

i32 opt_gamepad_enter(ScreenClass* self, i32) {
  opt_enter_menu(self);
  GamepadScratch* g = opt_scratch<GamepadScratch>(self);
  if (g == nullptr) return 0;
  screen_toggles_load(&kGamepadToggles, &g->toggles);
  const u32 slot = opt_menu_slot();
  // The slot is fixed at entry: the flag read below is stored back to this same slot on leaving,
  // even if another pad has taken over the menus in between.
  g->pad_slot = static_cast<u8>(slot < kPadSlots ? slot : kOptNoSlot);
  const ControllerProfile* p = opt_profile_of(slot);
  g->flag = p != nullptr ? p->guitar_flag : 0;
  return 0;
}

// The options' pad went away: the screen closes (the list marked when its
// signs were shown).
bool opt_pop_without(OptionScreen* o, u32 device_class) {
  // Looks for any pad of the class among the menu owner's devices, not just the one in use, so the
  // screen stays open while a second one is connected. On true the screen has been popped, and the
  // caller must return at once.
  if (screen_menu_pad_of_class(device_class) >= 0) return false;
  if (o->menu.signs_shown != 0) ui_list_mark_selection(&o->menu.list);
  ++g_option_counts.device_pops;
  screen_stack_pop(o->menu.head.owner);
  return true;
}

void opt_gamepad_update(ScreenClass* self) {
  auto* o = reinterpret_cast<OptionScreen*>(self);
  GamepadScratch* g = opt_scratch<GamepadScratch>(self);
  if (o->menu.list.page == nullptr || g == nullptr) return;
  // pad_seen covers two frames: bit 0 is now, bit 1 the frame before. A pad just plugged in gives
  // 1, a steady one 3 and one just lost 2. The old bit 0 must be read here, before it is
  // overwritten.
  const bool connected_before = (o->pad_seen & 1) != 0;
  const u32 slot = opt_menu_slot();
  o->pad_seen = slot < kPadSlots && opt_devices().connected(slot) ? 1 : 0;
  // The pad-steady item reads both frames.
  o->pad_seen = static_cast<u8>(o->pad_seen | (connected_before ? 2 : 0));
  if (opt_pop_without(o, kOptClassGamepad)) return;
  opt_show_once(o);
  screen_player_flag_toggle(&g->flag, o->menu.items, o->menu.list.selection == 0);
  screen_toggles_show(&g->toggles, &o->menu.items[1]);
  opt_back_or_run(o, true);
}

void opt_gamepad_leave(ScreenClass* self, i32 next) {
  screen_menu_leave(self, next);
  const GamepadScratch* g = opt_scratch<GamepadScratch>(self);
  if (g == nullptr) return;
  screen_toggles_store(g->toggles.values, kGamepadToggles.masks, kGamepadToggles.count);
  screen_player_flag_store(g->pad_slot == kOptNoSlot ? -1 : g->pad_slot, g->flag);
}

// ---- 6: guitar settings ---------------------------------------------------------------------------

void opt_guitar_init(ScreenClass* self) { opt_lay_out(self, kMenuPageGuitar, kOptTitleGuitar); }

i32 opt_guitar_enter(ScreenClass* self, i32) {
  opt_enter_menu(self);
  GuitarScratch* g = opt_scratch<GuitarScratch>(self);
  if (g != nullptr) screen_toggles_load(&kGuitarToggles, &g->toggles);
  return 0;
}

void opt_guitar_update(ScreenClass* self) {
  auto* o = reinterpret_cast<OptionScreen*>(self);
  GuitarScratch* g = opt_scratch<GuitarScratch>(self);
  if (o->menu.list.page == nullptr || g == nullptr) return;
  if (opt_pop_without(o, kOptClassGuitar)) return;
  opt_show_once(o);
  screen_toggles_show(&g->toggles, &o->menu.items[1]);
  opt_back_or_run(o, true);
}

void opt_guitar_leave(ScreenClass* self, i32 next) {
  const GuitarScratch* g = opt_scratch<GuitarScratch>(self);
  if (g != nullptr) screen_toggles_store(g->toggles.values, kGuitarToggles.masks, kGuitarToggles.count);
  screen_menu_leave(self, next);
}

// ---- 7: keyboard settings -------------------------------------------------------------------------

void opt_keyboard_init(ScreenClass* self) { opt_lay_out(self, kMenuPageKeyboard, kOptTitleKeyboard); }

i32 opt_keyboard_enter(ScreenClass* self, i32) {
  opt_enter_menu(self);
  KeyboardScratch* k = opt_scratch<KeyboardScratch>(self);
  if (k == nullptr) return 0;
  // No slot sends screen_player_flag_store down its keyboard path: this flag lives in the save's
  // option flags and not in a controller profile.
  k->pad_slot = kOptNoSlot;
  k->flag = (opt_flags() & kOptKeyboardFlagBit) != 0 ? 1 : 0;
  return 0;
}

void opt_keyboard_update(ScreenClass* self) {
  auto* o = reinterpret_cast<OptionScreen*>(self);
  KeyboardScratch* k = opt_scratch<KeyboardScratch>(self);
  if (o->menu.list.page == nullptr || k == nullptr) return;
  opt_show_once(o);
  screen_player_flag_toggle(&k->flag, o->menu.items, o->menu.list.selection == 0);
  opt_back_or_run(o, true);
}

void opt_keyboard_leave(ScreenClass* self, i32 next) {
  screen_menu_leave(self, next);
  const KeyboardScratch* k = opt_scratch<KeyboardScratch>(self);
  if (k != nullptr) screen_player_flag_store(k->pad_slot == kOptNoSlot ? -1 : k->pad_slot, k->flag);
}

// ---- 8: binding editor ----------------------------------------------------------------------------

void opt_bindings_update(ScreenClass* self) {
  // Stays open until the binding list reports done, then begins a save and pops. The leave
  // function separately asks input to save changed bindings, so they are also kept when the screen
  // is left by another route.
  if (g_binds_list.done == 0) return;
  menu_cue(kOptCueBack);
  opt_save();
  screen_stack_pop(self->owner);
}

void opt_bindings_leave(ScreenClass*, i32) {
  if (input_save_bindings_if_changed()) ++g_option_counts.saves;
  g_hud_panels.bindings.header.wanted = 0;
}

// ---- 9: volume ------------------------------------------------------------------------------------

void opt_volume_init(ScreenClass* self) { opt_lay_out(self, kMenuPageVolume, kOptTitleVolume); }

i32 opt_volume_enter(ScreenClass* self, i32) {
  opt_enter_menu(self);
  VolumeScratch* v = opt_scratch<VolumeScratch>(self);
  if (v != nullptr) v->stepper = MenuRepeatState{};
  return 0;
}

// Points into the live options, so a write changes the value before anything is stored. Items
// other than 0 and 1 give null, which the callers take as nothing to change.
u8* opt_volume_of(u32 item) {
  SaveOptions& o = g_save.live_options;
  return item == 0 ? &o.music_step : (item == 1 ? &o.effects_step : nullptr);
}

void opt_volume_update(ScreenClass* self) {
  auto* o = reinterpret_cast<OptionScreen*>(self);
  VolumeScratch* vs = opt_scratch<VolumeScratch>(self);
  if (o->menu.list.page == nullptr || vs == nullptr) return;
  opt_show_once(o);
  const i32 selection = o->menu.list.selection;
  u8* volume = selection >= 0 ? opt_volume_of(static_cast<u32>(selection)) : nullptr;
  if (volume != nullptr && save_image_live() != nullptr) {
    const i32 v = *volume;
    const i32 step = menu_repeat_step(kOptActionRight, &vs->stepper, v, kOptVolumeSteps, kOptActionLeft,
                                      kOptFirstDelay, kOptRepeat);
    if (step != 0) {
      i32 n = v + step;
      // The clamp is what detects an end of the bar: from 10 a step up gives 11, is cut back to
      // 10, equals v and is refused; from 9 it gives 10 and counts as a move.
      n = n < 0 ? 0 : (n > kOptVolumeMax ? kOptVolumeMax : n);
      if (n == v) {
        ++g_option_counts.refused_steps;
        menu_cue(kOptCueRefused);
      } else {
        ++g_option_counts.volume_steps;
        menu_cue(kOptCueMove);
        *volume = static_cast<u8>(n);
        save_apply_volumes();
        // Heard at the new effects volume.
        if (selection == 1) menu_cue(kOptCueMove);
      }
    }
  }
  const SaveOptions& live = g_save.live_options;
  opt_line_bar(o, 0, live.music_step);
  opt_line_bar(o, 1, live.effects_step);
  opt_back_or_run(o, true);
}

void opt_volume_leave(ScreenClass* self, i32 next) {
  // Steps and clicks change only the live copy. The store happens here, once, and only if the live
  // options differ from the image, so a level stepped up and back down again causes no write of
  // its own.
  if (save_image_live() != nullptr && screen_options_changed(&g_save.live_options)) {
    opt_store_options();
    save_apply_volumes();
  }
  screen_menu_leave(self, next);
}

// ---- 10: gameplay ---------------------------------------------------------------------------------

void opt_gameplay_init(ScreenClass* self) { opt_lay_out(self, kMenuPageGameplay, kOptTitleGameplay); }

i32 opt_gameplay_enter(ScreenClass* self, i32) {
  opt_enter_menu(self);
  GameplayScratch* g = opt_scratch<GameplayScratch>(self);
  if (g != nullptr) screen_toggles_load(&kGameplayToggles, &g->toggles);
  return 0;
}

void opt_gameplay_update(ScreenClass* self) {
  auto* o = reinterpret_cast<OptionScreen*>(self);
  GameplayScratch* g = opt_scratch<GameplayScratch>(self);
  if (o->menu.list.page == nullptr || g == nullptr) return;
  opt_show_once(o);
  screen_toggles_show(&g->toggles, o->menu.items);
  opt_back_or_run(o, true);
}

void opt_gameplay_leave(ScreenClass* self, i32 next) {
  screen_menu_leave(self, next);
  const GameplayScratch* g = opt_scratch<GameplayScratch>(self);
  if (g == nullptr) return;
  // Leaving with the first toggle on also sets this notice bit in the live options. It is set
  // before the store, which returns early when no toggle has changed.
  if (g->toggles.values[0] != 0) g_save.live_options.notices_shown |= kOptNoticeGameplay;
  screen_toggles_store(g->toggles.values, kGameplayToggles.masks, kGameplayToggles.count);
}

// ---- 12: guitar device info -----------------------------------------------------------------------

// The scratch and the diagram's target from a pad slot.
void opt_device_fill(ScreenStack* stack, u32 slot) {
  // Fills the scratch that the device screen's update reads, so it has to run after that screen is
  // pushed. 255 stands for no profile or no row. Rows 5 to 9 use diagram 1 and the others diagram
  // 0; opt_device_update makes the same test, so both must change together.
  auto* d = stack != nullptr ? reinterpret_cast<DeviceScratch*>(stack->scratch) : nullptr;
  if (d == nullptr) return;
  const OptionDeviceOps& ops = opt_devices();
  const i32 profile = slot < kPadSlots ? ops.profile(slot) : -1;
  const i32 row = slot < kPadSlots ? ops.row(slot) : -1;
  d->profile = static_cast<u8>(profile >= 0 && profile < 255 ? profile : 255);
  d->row = static_cast<u8>(row >= 0 && row < 255 ? row : 255);
  d->slot = static_cast<u8>(slot);
  const u8 diagram = d->row >= 5 && d->row <= 9 ? 1 : 0;
  hud_device_panel_target(diagram, d->profile, d->row);
  if (g_title_sign.text_id != kOptTitleDevice) screen_title_show(kOptTitleDevice);
}

void opt_device_update(ScreenClass* self) {
  const DeviceScratch* d = opt_scratch<DeviceScratch>(self);
  if (d == nullptr) return;
  // Any difference from the row noted at opening closes the screen just as back does, but only
  // that case is counted as a device pop. The return keeps the panel's target from being set again
  // after the pop.
  const i32 now = d->slot < kPadSlots ? opt_devices().row(d->slot) : -1;
  const u8 row = static_cast<u8>(now >= 0 && now < 255 ? now : 255);
  if (input_back_pressed() || row != d->row) {
    if (row != d->row) ++g_option_counts.device_pops;
    menu_cue(kOptCueBack);
    screen_stack_pop(self->owner);
    return;
  }
  // The panel keeps what the screen wants while it is open.
  hud_device_panel_target(d->row >= 5 && d->row <= 9 ? 1 : 0, d->profile, d->row);
}

void opt_device_leave(ScreenClass*, i32) { hud_device_panel_target(255, 0, 255); }

// ---- 16 and 17: panels ----------------------------------------------------------------------------

i32 opt_extras_enter(ScreenClass*, i32) {
  ++g_option_counts.entered;
  if (g_title_sign.text_id != kOptTitleExtras) screen_title_show(kOptTitleExtras);
  hud_extras_open();
  return 0;
}
void opt_extras_update(ScreenClass* self) {
  if (g_extras_panel.done != 0) screen_stack_pop(self->owner);
}
void opt_extras_leave(ScreenClass*, i32) { g_hud_panels.extras.header.wanted = 0; }

i32 opt_ship_enter(ScreenClass* self, i32) {
  ++g_option_counts.entered;
  ShipScratch* s = opt_scratch<ShipScratch>(self);
  if (s != nullptr) s->variant = g_save.live_options.ship_variant;
  if (g_title_sign.text_id != kOptTitleShip) screen_title_show(kOptTitleShip);
  hud_ship_open();
  return 0;
}
void opt_ship_update(ScreenClass* self) {
  // The chooser reports done by letting go of its wanted flag (back).
  if (g_hud_panels.ships.header.wanted == 0) screen_stack_pop(self->owner);
}
void opt_ship_leave(ScreenClass* self, i32) {
  const ShipScratch* s = opt_scratch<ShipScratch>(self);
  g_hud_panels.ships.header.wanted = 0;
  if (s != nullptr && save_image_live() != nullptr && g_save.live_options.ship_variant != s->variant) {
    opt_store_options();
  }
  g_ship_chooser.switched = 0;
  g_ship_chooser.target = 0.0f;
}

// ---- Tables ---------------------------------------------------------------------------------------

constexpr ScreenOps kOptMenuOps = {opt_enter_plain_menu,   opt_menu_init,  screen_menu_update, screen_default_draw,
                                   screen_menu_leave, opt_no_scratch, opt_id<kOptScreenMenu>};
constexpr ScreenOps kOptDisplayOps = {opt_display_enter, screen_default_init, opt_display_update, screen_default_draw,
                                      opt_display_leave, opt_no_scratch,      opt_id<kOptScreenDisplay>};
constexpr ScreenOps kOptGraphicsOps = {opt_enter_plain_menu,   opt_graphics_init, opt_graphics_update, screen_default_draw,
                                       screen_menu_leave, opt_no_scratch,    opt_id<kOptScreenGraphics>};
// The scratch type named in a table must be the one its callbacks pass to opt_scratch, since the
// first tells the stack the size and alignment and the second decides how the bytes are read.
constexpr ScreenOps kOptVideoOps = {opt_video_enter, opt_video_init,               opt_video_update,
                                    screen_default_draw, opt_video_leave, opt_scratch_of<VideoScratch>,
                                    opt_id<kOptScreenVideo>};
constexpr ScreenOps kOptControlsOps = {opt_enter_plain_menu,   opt_controls_init, opt_plain_update, screen_default_draw,
                                       screen_menu_leave, opt_no_scratch,    opt_id<kOptScreenControls>};
constexpr ScreenOps kOptGamepadOps = {opt_gamepad_enter,   opt_gamepad_init,  opt_gamepad_update,
                                      screen_default_draw, opt_gamepad_leave, opt_scratch_of<GamepadScratch>,
                                      opt_id<kOptScreenGamepad>};
constexpr ScreenOps kOptGuitarOps = {opt_guitar_enter,    opt_guitar_init,  opt_guitar_update,
                                     screen_default_draw, opt_guitar_leave, opt_scratch_of<GuitarScratch>,
                                     opt_id<kOptScreenGuitar>};
constexpr ScreenOps kOptKeyboardOps = {opt_keyboard_enter,  opt_keyboard_init,  opt_keyboard_update,
                                       screen_default_draw, opt_keyboard_leave, opt_scratch_of<KeyboardScratch>,
                                       opt_id<kOptScreenKeyboard>};
// Entry opens no panel here: the item action pushes this screen and then calls hud_binds_open with
// the device and the flag, which the entry has no way to know.
constexpr ScreenOps kOptBindingsOps = {opt_enter_count,    screen_default_init, opt_bindings_update, screen_default_draw,
                                       opt_bindings_leave, opt_no_scratch,      opt_id<kOptScreenBindings>};
constexpr ScreenOps kOptVolumeOps = {opt_volume_enter,    opt_volume_init,  opt_volume_update,
                                     screen_default_draw, opt_volume_leave, opt_scratch_of<VolumeScratch>,
                                     opt_id<kOptScreenVolume>};
constexpr ScreenOps kOptGameplayOps = {opt_gameplay_enter,  opt_gameplay_init,  opt_gameplay_update,
                                       screen_default_draw, opt_gameplay_leave, opt_scratch_of<GameplayScratch>,
                                       opt_id<kOptScreenGameplay>};
constexpr ScreenOps kOptDeviceOps = {opt_enter_count,  screen_default_init,           opt_device_update, screen_default_draw,
                                     opt_device_leave, opt_scratch_of<DeviceScratch>, opt_id<kOptScreenDevice>};
constexpr ScreenOps kOptExtrasOps = {opt_extras_enter, screen_default_init, opt_extras_update, screen_default_draw,
                                     opt_extras_leave, opt_no_scratch,      opt_id<kOptScreenExtras>};
constexpr ScreenOps kOptShipOps = {opt_ship_enter, screen_default_init,         opt_ship_update, screen_default_draw,
                                   opt_ship_leave, opt_scratch_of<ShipScratch>, opt_id<kOptScreenShip>};

OptionScreen* opt_register_menu(ScreenStack* stack, const ScreenOps* ops) {
  // OptionScreen begins with its MenuScreen, which is what allows the cast. screen_menu_register
  // clears only the MenuScreen part, so the fields behind it are set here; a null page marks a
  // screen whose init has not run.
  auto* o = reinterpret_cast<OptionScreen*>(screen_menu_register(stack, ops, sizeof(OptionScreen)));
  if (o != nullptr) {
    std::memset(o->shown, kOptNotShown, sizeof(o->shown));
    o->pad_seen = 0;
    o->page = nullptr;
    o->title = 0;
  }
  return o;
}

}  // namespace

const ToggleDesc kGamepadToggles = {kGamepadMasks, 2};
const ToggleDesc kGuitarToggles = {kGuitarMasks, 2};
const ToggleDesc kGameplayToggles = {kGameplayMasks, 4};

// The quality rows with vsync (bit 1) set. Only the top row multisamples:
// were bit 0 set in the upper two, a card without multisampling would see
// rows 2 and 3 as one and the top row would never be the current one.
const u8 kOptPresetFlags[kOptPresets] = {0x02, 0x1A, 0x1E, 0x1F};

// Returns the first row that equals the flags in full, or kOptPresets if none does. With
// multisampling 0x1F is row 3 and 0x1E is row 2, while 0x0A matches nothing. Without it bit 0 is
// taken out of each row first, as it is where the flags are set.
u8 screen_video_preset_of(u8 current, bool multisample) {
  for (u32 i = 0; i < kOptPresets; ++i) {
    u8 flags = kOptPresetFlags[i];
    if (!multisample) flags = static_cast<u8>(flags & ~1u);
    if (flags == current) return static_cast<u8>(i);
  }
  return kOptPresets;
}

void screen_toggles_load(const ToggleDesc* desc, ToggleSet* set) {
  set->desc = desc;
  const u16 flags = opt_flags();
  // Values past the count are cleared too, so the whole array is defined. With the gamepad masks
  // and flags of 0x200 the first two values become 0 and 1.
  for (u32 i = 0; i < kToggleSetMax; ++i) set->values[i] = i < desc->count && (flags & desc->masks[i]) != 0 ? 1 : 0;
}

void screen_toggles_store(const u8* values, const u32* masks, u32 count) {
  SaveImage* image = save_image_live();
  if (image == nullptr) return;
  // Only the bits named by the masks are replaced. With the gamepad masks 0x20 and 0x200, a word
  // of 0x206 and the values 1 and 0, all is 0x220 and on is 0x20; the word becomes 0x26, with its
  // other bits 0x6 kept.
  u32 all = 0;
  u32 on = 0;
  for (u32 i = 0; i < count; ++i) {
    all |= masks[i];
    if (values[i] != 0) on |= masks[i];
  }
  const u32 word = image->option_flags;
  if ((word & all) == on) return;
  image->option_flags = static_cast<u16>(on | (word & ~all));
  ++g_option_counts.toggle_stores;
  opt_store_options();
}

void screen_toggles_show(const ToggleSet* set, MenuListItem* items) {
  if (set == nullptr || set->desc == nullptr || items == nullptr) return;
  MenuList* list = items[0].owner;
  if (list == nullptr) return;
  auto* o = reinterpret_cast<OptionScreen*>(list->screen);
  // items may point into the middle of the list, and its distance from the start gives the item
  // number: the gamepad page passes item 1, so its toggles land on items 1 and 2. The pointer must
  // therefore lie in the list's own array.
  const u32 first = static_cast<u32>(items - list->items);
  for (u32 i = 0; i < set->desc->count; ++i) {
    opt_line_image(o, first + i, set->values[i] != 0 ? kOptImageOn : kOptImageOff);
  }
}

void screen_player_flag_store(i32 slot, u8 value) {
  // -1 and 255 both mean the keyboard, whose flag is a bit in the save's option flags; another
  // slot keeps its flag in its controller profile. Either path returns without saving when the
  // value is already right.
  if (slot < 0 || slot == kOptNoSlot) {
    SaveImage* image = save_image_live();
    if (image == nullptr) return;
    const bool set = (image->option_flags & kOptKeyboardFlagBit) != 0;
    if (set == (value != 0)) return;
    image->option_flags = static_cast<u16>(value != 0 ? image->option_flags | kOptKeyboardFlagBit
                                                      : image->option_flags & ~kOptKeyboardFlagBit);
    opt_save();
    return;
  }
  ControllerProfile* p = opt_profile_of(static_cast<u32>(slot));
  if (p == nullptr || p->guitar_flag == value) return;
  p->guitar_flag = value;
  if (input_save_bindings_if_changed()) ++g_option_counts.saves;
}

void screen_player_flag_toggle(u8* flag, MenuListItem* items, bool selected) {
  if (flag == nullptr || items == nullptr) return;
  const MenuInputOps& in = menu_input();
  // Choosing the row also flips the flag, through opt_item_flag. This is the left and right way,
  // where both directions do the same.
  if (selected && (in.pressed(kOptActionLeft) || in.pressed(kOptActionRight))) {
    *flag = *flag != 0 ? 0 : 1;
    menu_cue(kOptCueChoose);
  }
  MenuList* list = items[0].owner;
  if (list == nullptr) return;
  // Adds 0 or 1 to text 41, so a set flag shows text 42. The line is that of item 0, so a page
  // that uses this must keep the flag on its first row.
  opt_line_text(reinterpret_cast<OptionScreen*>(list->screen), 0, static_cast<u16>(kOptTextFlagOff + (*flag != 0)));
}

// Gives the first slot of the class in the order the devices are listed, or -1. The enabled tests
// and opt_pop_without share this answer, so the rule for opening a pad's page and the rule for
// closing it are the same.
i32 screen_menu_pad_of_class(u32 device_class) {
  u8 slots[9] = {};
  const u32 n = opt_devices().menu_list(slots, 9);
  for (u32 i = 0; i < n; ++i) {
    if (opt_slot_is_class(slots[i], device_class)) return slots[i];
  }
  return -1;
}

// Bar steps count from 0 and levels from 1: step 0 gives 1, step 9 gives 10, and step 10 is held
// at 10. A click thus never gives level 0, which the left key can still reach. A negative step is
// a miss and stays -1.
i32 screen_volume_of_bar_step(i32 step) {
  if (step < 0) return -1;
  return step + 1 > kOptVolumeMax ? kOptVolumeMax : step + 1;
}

bool screen_options_changed(const SaveOptions* live) {
  const SaveImage* image = save_image_live();
  return image != nullptr && live != nullptr && std::memcmp(live, &image->options, sizeof(SaveOptions)) != 0;
}

// ---- Item actions ---------------------------------------------------------------------------------

void opt_item_controls(void* screen) { opt_push(screen, kOptScreenControls); }
// opt_push plays the choose cue and pushes onto the stack that owns the calling screen, so a page
// opened from song play's options stays in song play's stack.
void opt_item_video(void* screen) { opt_push(screen, kOptScreenVideo); }
void opt_item_volume(void* screen) { opt_push(screen, kOptScreenVolume); }
void opt_item_gameplay(void* screen) { opt_push(screen, kOptScreenGameplay); }
void opt_item_latency(void* screen) { opt_push(screen, kOptScreenLatency); }
void opt_item_keyboard(void* screen) { opt_push(screen, kOptScreenKeyboard); }
void opt_item_gamepad(void* screen) { opt_push(screen, kOptScreenGamepad); }
void opt_item_guitar(void* screen) { opt_push(screen, kOptScreenGuitar); }
void opt_item_display(void* screen) { opt_push(screen, kOptScreenDisplay); }
void opt_item_graphics(void* screen) { opt_push(screen, kOptScreenGraphics); }

bool opt_enabled_gamepad(void*, u32) { return screen_menu_pad_of_class(kOptClassGamepad) >= 0; }
bool opt_enabled_guitar(void*, u32) { return screen_menu_pad_of_class(kOptClassGuitar) >= 0; }
bool opt_enabled_unbound(void*, u32) { return !opt_run_bound_pad(); }
bool opt_enabled_ending_idle(void*, u32) { return g_ending_presentation_state == kEndingPresentationIdle; }
bool opt_enabled_multisample(void*, u32) { return opt_multisample(); }

// Connected now and in the previous frame.
bool opt_enabled_pad_steady(void* screen, u32) {
  const auto* o = static_cast<const OptionScreen*>(screen);
  return o != nullptr && o->pad_seen == 3;
}

void opt_item_flag(void* screen) {
  auto* self = static_cast<ScreenClass*>(screen);
  if (self == nullptr || self->owner == nullptr || self->owner->scratch == nullptr) return;
  // Both pages keep their flag in the scratch: the keyboard's second byte,
  // the gamepad's last.
  const i32 id = self->ops->id(self);
  // Flips the scratch copy only; the page's leave function stores it. The screen number must be
  // tested before the cast, as the two scratch types keep the flag at different places.
  u8* flag = id == kOptScreenKeyboard ? &opt_scratch<KeyboardScratch>(self)->flag
                                      : (id == kOptScreenGamepad ? &opt_scratch<GamepadScratch>(self)->flag : nullptr);
  if (flag == nullptr) return;
  *flag = *flag != 0 ? 0 : 1;
  menu_cue(kOptCueChoose);
}

void opt_item_toggle(void* screen) {
  auto* o = static_cast<OptionScreen*>(screen);
  if (o == nullptr || o->menu.head.owner == nullptr || o->menu.head.owner->scratch == nullptr) return;
  const i32 id = o->menu.head.ops->id(&o->menu.head);
  ToggleSet* set = nullptr;
  // The selection counts items, while the set counts toggles. On the gamepad page item 2 becomes
  // toggle 1, mask 0x200; item 0 would become -1 and is turned away by the range test. The
  // gameplay page needs no shift.
  i32 index = o->menu.list.selection;
  if (id == kOptScreenGamepad) {
    set = &opt_scratch<GamepadScratch>(&o->menu.head)->toggles;
    index -= 1;
  } else if (id == kOptScreenGuitar) {
    set = &opt_scratch<GuitarScratch>(&o->menu.head)->toggles;
    index -= 1;
  } else if (id == kOptScreenGameplay) {
    set = &opt_scratch<GameplayScratch>(&o->menu.head)->toggles;
  }
  if (set == nullptr || set->desc == nullptr || index < 0 || static_cast<u32>(index) >= set->desc->count) return;
  set->values[index] = set->values[index] != 0 ? 0 : 1;
  menu_cue(kOptCueChoose);
}

void opt_item_gamepad_bindings(void* screen) {
  ScreenStack* stack = opt_owner(screen);
  auto* self = static_cast<ScreenClass*>(screen);
  const GamepadScratch* g = self != nullptr ? opt_scratch<GamepadScratch>(self) : nullptr;
  u32 slot = opt_menu_slot();
  // A guitar driving the menus edits the first gamepad's bindings.
  if (slot < kPadSlots && opt_slot_is_class(slot, kOptClassGuitar)) {
    const i32 pad = screen_menu_pad_of_class(kOptClassGamepad);
    slot = pad >= 0 ? static_cast<u32>(pad) : kOptNoSlot;
  }
  if (slot >= kPadSlots || !opt_devices().connected(slot)) {
    menu_cue(kOptCueBack);
    return;
  }
  menu_cue(kOptCueChoose);
  screen_stack_push(stack, kOptScreenBindings);
  // The flag comes from the scratch, so the editor gets the value now on the page even if it is
  // not stored yet. It is read after the push, so the binding screen must not claim scratch of its
  // own.
  hud_binds_open(static_cast<i32>(slot), g != nullptr ? g->flag : 0);
}

void opt_item_keyboard_bindings(void* screen) {
  menu_cue(kOptCueChoose);
  screen_stack_push(opt_owner(screen), kOptScreenBindings);
  hud_binds_open(-1, (opt_flags() & kOptKeyboardFlagBit) != 0 ? 1 : 0);
}

void opt_item_device_info(void* screen) {
  const i32 guitar = screen_menu_pad_of_class(kOptClassGuitar);
  if (guitar < 0) return;
  menu_cue(kOptCueChoose);
  ScreenStack* stack = opt_owner(screen);
  // A negative result means the screen was not pushed; filling the scratch then would overwrite
  // what the current screen keeps there.
  if (screen_stack_push(stack, kOptScreenDevice) < 0) return;
  opt_device_fill(stack, static_cast<u32>(guitar));
}

// A click on a volume's bar (the sign's value half): the step under the
// pointer's hit.
void opt_click_volume(void* screen, u32 index, u32 half) {
  const auto* o = static_cast<const OptionScreen*>(screen);
  u8* volume = opt_volume_of(index);
  if (o == nullptr || volume == nullptr || save_image_live() == nullptr || index >= kMenuItemsMax || half != 1) return;
  const i32 v = screen_volume_of_bar_step(ui_sign_bar_step(o->menu.items[index].desc.handle, g_menu_list_click_hit.x));
  if (v < 0) return;
  *volume = static_cast<u8>(v);
  ++g_option_counts.volume_steps;
  // Heard at once but not stored; opt_volume_leave does that when it finds the live options
  // changed.
  save_apply_volumes();
}

void opt_adjust_preset(void* screen, u32, u32, f32 x, f32) {
  auto* self = static_cast<ScreenClass*>(screen);
  VideoScratch* v = self != nullptr ? opt_scratch<VideoScratch>(self) : nullptr;
  // Only the sign of x counts. The nudge waits in the stepper for the next opt_video_update, which
  // passes it to menu_repeat_step if the preset row is selected and otherwise clears it.
  if (v != nullptr) v->stepper.nudge = x >= 0.0f ? 1 : -1;
}

void opt_item_graphics_flag(void* screen) {
  const auto* o = static_cast<const OptionScreen*>(screen);
  if (o == nullptr) return;
  const i32 bit = o->menu.list.selection;
  if (bit < 0 || bit > 7) return;
  menu_cue(kOptCueChoose);
  // The item number is the bit number, so item 2 turns 0x1A into 0x1E. Unlike a preset, the change
  // is applied at once. The bound of 7 above keeps the shift within the eight flag bits.
  u8 flags = static_cast<u8>(g_gfx.display_flags ^ (1u << bit));
  if (!opt_multisample()) flags = static_cast<u8>(flags & ~1u);
  ++g_option_counts.flips;
  gfx_set_display_flags(flags);
}

// ---- Registration and counts ----------------------------------------------------------------------

void option_screens_register(ScreenStack* stack, i32 id) {
  // Menu pages go through opt_register_menu, whose record is an OptionScreen. The panel screens
  // get a bare ScreenClass, so their callbacks must not cast to OptionScreen. The latency screens'
  // numbers are passed on, and an unknown number registers nothing.
  switch (id) {
    case kOptScreenMenu: opt_register_menu(stack, &kOptMenuOps); break;
    case kOptScreenDisplay: screen_stack_register(stack, &kOptDisplayOps, sizeof(ScreenClass)); break;
    case kOptScreenGraphics: opt_register_menu(stack, &kOptGraphicsOps); break;
    case kOptScreenVideo: opt_register_menu(stack, &kOptVideoOps); break;
    case kOptScreenControls: opt_register_menu(stack, &kOptControlsOps); break;
    case kOptScreenGamepad: opt_register_menu(stack, &kOptGamepadOps); break;
    case kOptScreenGuitar: opt_register_menu(stack, &kOptGuitarOps); break;
    case kOptScreenKeyboard: opt_register_menu(stack, &kOptKeyboardOps); break;
    case kOptScreenBindings: screen_stack_register(stack, &kOptBindingsOps, sizeof(ScreenClass)); break;
    case kOptScreenVolume: opt_register_menu(stack, &kOptVolumeOps); break;
    case kOptScreenGameplay: opt_register_menu(stack, &kOptGameplayOps); break;
    case kOptScreenLatency: latency_screens_register(stack, id); break;
    case kOptScreenDevice: screen_stack_register(stack, &kOptDeviceOps, sizeof(ScreenClass)); break;
    case kScreenAudioCalibration: latency_screens_register(stack, id); break;
    case kScreenVideoCalibration: latency_screens_register(stack, id); break;
    case kOptScreenExtras: screen_stack_register(stack, &kOptExtrasOps, sizeof(ScreenClass)); break;
    case kOptScreenShip: screen_stack_register(stack, &kOptShipOps, sizeof(ScreenClass)); break;
    default: break;
  }
}

void option_screens_line(char* out, u32 size) {
  const OptionCounts& c = g_option_counts;
  const DeviceDiagramCounts& d = g_device_panel_counts;
  std::snprintf(out, size,
                "zorvane: options: entered %u, toggle stores %u, saves %u, volume steps %u (refused %u), display flips "
                "%u, device pops %u, diagram opens %u, diagram draws %u (pictures %u, labels %u)",
                c.entered, c.toggle_stores, c.saves, c.volume_steps, c.refused_steps, c.flips, c.device_pops, d.opens,
                d.draws, d.pictures, d.labels);
}

void option_screens_reset() {
  // Clears the counts and the ending state but leaves g_option_devices alone, so a replacement
  // table survives a reset.
  g_option_counts = OptionCounts{};
  g_ending_presentation_state = kEndingPresentationIdle;
  g_device_panel_counts = DeviceDiagramCounts{};
}
