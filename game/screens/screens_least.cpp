#include "game/screens/latency_screens.h"
#include "game/screens/screens_least.h"

#include <cstdio>
#include <cstring>
#include <array>
#include <utility>

#include "game/screens/frontend_rig.h"
#include "game/screens/frontend_screens.h"
#include "game/screens/play_screens.h"
#include "game/screens/screen_managers.h"
#include "engine/core/name_hash.h"
#include "engine/render/items.h"
#include "engine/ui/text_emit.h"
#include "engine/ui/ui_element.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/ui/ui_element_text.h"
#include "engine/ui/ui_model.h"
#include "engine/ui/menu_sign.h"
#include "engine/text/layout.h"
#include "engine/ui/level/string_table.h"
#include "game/screens/menu_screen.h"
#include "game/screens/option_screens.h"
#include "game/screens/song_list.h"
#include "platform/common/calllog.h"
#include "platform/common/settings.h"

namespace {

template <i32 Id>
i32 least_id(ScreenClass*) {
  return Id;
}

// ---- Front end 19: the main menu plays the song list ----------------------------------------

struct LeastMenu {
  u32 entered_seen;  // the front end's entry count this menu answered
  const SongEntry* entry;
  u32 frames;
  u32 title_draws;  // picks the title row's font in turn
  u32 element_entered;  // the front end's entry count the title element opened for
  UiElementState element;
};
LeastMenu g_least_menu = {0, nullptr, 0, 0, 0, {}};

// The "Menu_Main" row of the string table.
u32 least_title_row() {
  constexpr u32 kHash = core_name_hash_cstr("Menu_Main");
  for (u32 r = 1; r < kStringBuiltinRows; ++r) {
    if (kStringBuiltinHashes[r] == kHash) return r;
  }
  return 0;
}

// ZORVANE_SIGNS=kinds: beside the title, a sign of each other kind flies
// in; once landed each is focused for 20 frames and sent away, and the
// menu holds its run until they are gone.
struct LeastSigns {
  MenuSignDesc descs[3];
  u32 focus[3];
  u8 on;
};
const u32 kLeastSignKinds[3] = {1, 2, 3};
LeastSigns g_least_signs = {};

const bool kSignsRuleEntered [[maybe_unused]] =
    plat::setting_rule_add({"ZORVANE_SIGNS", plat::SettingKind::kChoice, "kinds", "kinds"});

void least_signs_show() {
  const char* setting = plat::setting("ZORVANE_SIGNS");
  LeastSigns& l = g_least_signs;
  l.on = setting != nullptr && std::strcmp(setting, "kinds") == 0 ? 1 : 0;
  if (l.on == 0) return;
  const u16 row = static_cast<u16>(least_title_row());
  l.descs[0] = MenuSignDesc{0, &kLeastSignKinds[0], 2, -0.45f, -0.1f, 16.0f, row, 0};
  l.descs[1] = MenuSignDesc{0, &kLeastSignKinds[1], 3, 0.6f, -0.1f, 16.0f, row, 0};
  l.descs[2] = MenuSignDesc{0, &kLeastSignKinds[2], 1, 0.0f, -0.55f, 16.0f, row, 0};
  for (u32 i = 0; i < 3; ++i) {
    l.focus[i] = 0;
    ui_sign_show(&l.descs[i], true);
  }
}

// True while one of them lives.
bool least_signs_step() {
  LeastSigns& l = g_least_signs;
  if (l.on == 0) return false;
  bool busy = false;
  for (u32 i = 0; i < 3; ++i) {
    MenuSign* s = ui_sign_lookup(l.descs[i].handle);
    if (s == nullptr || s->state == 0) continue;
    busy = true;
    if (s->landing != 3 || s->state == 4) continue;
    if (++l.focus[i] <= 20) {
      s->focused = 1;
    } else {
      ui_sign_mark_chosen(l.descs[i].handle);
      ui_sign_command(l.descs[i].handle, 0);
    }
  }
  return busy;
}

// The main menu is the menu screen of the main page; besides, each entry
// takes the next run of the song list and starts it after its frames.
void least_menu_update(ScreenClass* self) {
  LeastMenu& m = g_least_menu;
  auto* menu = reinterpret_cast<MenuScreen*>(self);
  const SongScreenOps* ops = screen_managers_ops();
  if (m.entered_seen != g_screen_counts.front_end_entered) {
    m.entered_seen = g_screen_counts.front_end_entered;
    // The item signs and the title show again at this update.
    menu->signs_shown = 0;
    least_signs_show();
    m.entry = song_list_take();
    m.frames = 0;
    // The highlighted level: its group preloads while the menu shows.
    if (m.entry != nullptr && ops != nullptr && ops->level_group != nullptr && ops->want_group != nullptr) {
      ops->want_group(ops->level_group(m.entry->level));
    }
  }
  screen_menu_update(self);
  if (least_signs_step()) return;
  if (m.entry == nullptr || ++m.frames < kFrontEndFrames) return;
  const SongEntry e = *m.entry;
  m.entry = nullptr;
  g_song_run.mode = e.mode;
  g_song_run.frame_limit = e.frames;
  // The item signs leave with the title.
  screen_menu_leave(self, -1);
  // A listed level starts at once; the "opening" entry asks for the
  // campaign's opening before level 0.
  g_song_run.direct_start = e.kind == kRunKindOpening ? 0 : 1;
  screen_fe_start_run(kKeyboardSlot, e.level, e.difficulty, e.rule, e.kind);
}

// The title's draw-list layer and order (its shadow goes one order below).
constexpr u32 kLeastTitleLayer = 22;
constexpr u8 kLeastTitleOrder = 128;
// Below slot 2's smallest bitmap step (12): drawn from its distance field.
constexpr f32 kLeastFieldTitleSize = 10.0f;

// The title's accent element: its rectangle, the pulse over it and the
// shape's word (pass 46, format 14, the built-in texture of slot 1). It
// stands in the top right corner, clear of the menu's signs, which fly in
// down the middle of the view (the selected one comes towards the camera
// at the top of their column).
constexpr UiRect kLeastElementRect{880.0f, 24.0f, 1256.0f, 168.0f, 0, 0};
constexpr UiRect kLeastElementText{905.0f, 46.0f, 1231.0f, 146.0f, 0, 0};
constexpr u32 kLeastShapeWord = ui_order_word(46, 14) | 1;
constexpr UiPulseDef kLeastPulse = {0.5f, 3.0f, {0.2f, 0.4f, 1.0f, 0.5f}, {0.2f, 0.4f, 1.0f, 0.0f},
                                    {0.02f, 0.1f, 0.007f, {1, 1, 1, 1}, {0, 0, 0, 0}}};

// The title row's column, in the bottom left corner: at the top in the
// middle it stood where the title sign hangs, whose folded flap under the
// row's "v" read as the stem of a "y".
constexpr f32 kLeastRowLeft = 20.0f;
constexpr f32 kLeastRowRight = 420.0f;
constexpr f32 kLeastRowCentre = 0.5f * (kLeastRowLeft + kLeastRowRight);

// The title inside one accent element that opens when the front end is
// entered: its clock runs from 0 at the entry, one 60th a frame drawn; the
// transition stays at progress 0 (fully shown).
void least_title_element_draw(const char* title, u32 length) {
  LeastMenu& m = g_least_menu;
  UiElementState& e = m.element;
  if (m.element_entered != g_screen_counts.front_end_entered) {
    m.element_entered = g_screen_counts.front_end_entered;
    e = UiElementState{};
    e.identity = 0x5EED0001u;
  }
  const f64 t = e.clock + 1.0 / 60.0;
  ui_element_spring_kick(&e, kUiElementAccent, t, kLeastElementRect);
  ui_element_transition(t, t, &e, kUiElementAccent);
  UiRect grown{};
  const UiDrawState* ds = ui_element_begin(kLeastElementRect, &grown, e, kUiElementAccent, false, 0);
  if (ds == nullptr) return;
  ui_frame_draw(ds, 0, &kHudPanelLook, false);
  const f32* n = ds->ndc;
  static constexpr f32 kShapeColour[4] = {0.6f, 0.8f, 1.0f, 0.8f};
  ui_shape_draw(ds, nullptr, 0, 0x914, kLeastShapeWord, n[0] + 0.02f, n[1] - 0.02f, (n[2] - n[0]) * 0.25f,
                (n[3] - n[1]) * 0.5f, 0.5f, kShapeColour, 0.0f, 1.0f);
  ui_pulse_draw(ds, kLeastPulse, 0, ds->ndc);
  TextStyle style{};
  ui_text_style_defaults(&style);
  style.draw_state = kTextBlendPrenormal;
  style.font_slot = 2;
  style.layout = 2;  // centred, no wrapping
  style.size = UiLength{48.0f, 0, 0};
  style.draw_state = static_cast<u16>(style.draw_state | kTextStateElement);
  style.params.flags |= kTextParamShadow;
  ui_panel_draw_text_box(style, ds, 0, kLeastElementText);
  ui_text_draw(title, length, kLeastElementText, ds, 0, style, grown);
  // The front end's model, small at the element's right, 15 units before
  // the UI camera, tinted by the element's accent.
  static constexpr u32 kModelColour[4] = {0xFFFFB060u, 0, 0, 0};
  const Mat34 at{{{0.5f, 0.0f, 0.0f, 5.0f}, {0.0f, 0.5f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.5f, 15.0f}}};
  ui_model_draw(0, ds, frontend_rig_model(), 0, 0, at, kModelColour);
}

// The title row, measured each frame the menu draws: the menus that will
// draw it need its box.
void least_menu_draw(ScreenClass* self, void* draw_context) {
  screen_default_draw(self, draw_context);
  TextStyle style{};
  ui_text_style_defaults(&style);
  style.draw_state = kTextBlendPrenormal;
  style.font_slot = 2;
  style.layout = 2;  // centred on the point, no wrapping
  style.size = UiLength{48.0f, 0, 0};
  static constexpr char kTitle[] = "{Menu_Main}";
  UiRect box{};
  ui_text_measure(kTitle, sizeof(kTitle) - 1, style, UiPoint{kLeastRowCentre, 698.0f, 0}, &box);
  // The row drawn with its shadow in the texture-page fonts 1-3 in turn,
  // one a frame, and below it small enough for slot 2's distance-field
  // step (drawn at its own size, not at a fraction of a bitmap step).
  style.params.flags |= kTextParamShadow;
  style.font_slot = static_cast<u8>(1 + g_least_menu.title_draws++ % 3);
  ui_text_draw(rend_layer(kLeastTitleLayer), kLeastTitleOrder, kTitle, sizeof(kTitle) - 1,
               UiRect{kLeastRowLeft, 618.0f, kLeastRowRight, 698.0f, 0, 0}, style);
  style.font_slot = 2;
  style.size = UiLength{kLeastFieldTitleSize, 0, 0};
  ui_text_draw(rend_layer(kLeastTitleLayer), kLeastTitleOrder, kTitle, sizeof(kTitle) - 1,
               UiRect{kLeastRowLeft, 698.0f, kLeastRowRight, 716.0f, 0, 0}, style);
  least_title_element_draw(kTitle, sizeof(kTitle) - 1);
  frontend_demo_draw();
}

constexpr ScreenOps kMenuOps = {frontend_main_enter, frontend_main_init,  least_menu_update, least_menu_draw,
                                frontend_main_leave, screen_default_scratch_size, least_id<19>};

}  // namespace

void screen_shared_create(ScreenStack* stack) {
  constexpr i32 kOrder[kSharedScreens] = {0, 1, 2, 4, 5, 6, 7, 8, 3, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  for (const i32 id : kOrder) {
    const ScreenOps* gate = frontend_shared_ops(id);
    if (gate != nullptr) {
      screen_stack_register(stack, gate, frontend_shared_size(id));
    } else {
      option_screens_register(stack, id);
    }
  }
}

void screens_least_register_front_end(ScreenStack* stack) {
  frontend_screens_reset();
  option_screens_reset();
  latency_screens_reset();
  constexpr i32 kOrder[] = {19, 20, 21, 23, 18, 22, 24, 25, 26, 27, 28, 29, 30, 32, 31, 33};
  for (const i32 id : kOrder) {
    if (id == 19) {
      screen_menu_register(stack, &kMenuOps);
    } else {
      frontend_menus_register(stack, id);
      frontend_extras_register(stack, id);
    }
  }
}

void screens_least_cannot_play() {
  const SongScreenOps* ops = screen_managers_ops();
  const char* why = ops != nullptr && ops->cannot_play != nullptr ? ops->cannot_play() : nullptr;
  std::fprintf(stderr, "zorvane: song: level %u, difficulty %u cannot play (%s); no song runs\n", g_song_run.level,
               g_song_run.difficulty, why != nullptr ? why : "its music is not in the archive");
}

void screens_least_reset() { g_least_menu = LeastMenu{0, nullptr, 0, 0, 0, {}}; }
