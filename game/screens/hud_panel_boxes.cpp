// The text boxes (a strip along the bottom of the safe area) and the
// message boxes (a centred box showing the highest slot of its layer),
// one of each per panel layer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/audio/cue_pools.h"
#include "engine/core/frame_globals.h"
#include "engine/input/input.h"
#include "engine/text/canvas.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/ui/ui_element_text.h"
#include "engine/text/layout.h"
#include "engine/ui/level/string_table.h"
#include "game/screens/hud_panels.h"
#include "game/screens/screen_managers.h"

// Requests and pending messages are only recorded when made; the per-layer update applies them,
// advances the fade and the element animation, and the draw then reads the result. A text box
// holds one shown and one requested value and asks for its own hiding after three seconds. A
// message box picks one of its layer's slots, registers pick rectangles for the labels and reads
// confirm and back. Answers from keys, pads or clicks end up in the slot, for whoever posted the
// message. Hover is cleared by the update, set by the pick callback and read by the draw, in that
// order.
TextBox g_text_boxes[kMessageLayers] = {};
MessageBox g_message_boxes[kMessageLayers] = {};
// Shared by both layers, and renewed only while a layer's box shows slot 1.
u32 g_message_claim = 0;
u32 g_message_reader = 0;
// One rectangle serves both layers, since hud_message_box_rect depends on the canvas alone. The
// update writes it and the draw reads it.
UiRect g_message_rect = {};

namespace {

// The fade counts fixed steps per update, while the text box timeout adds up real frame time.
constexpr f32 kBoxesUpdate = 1.0f / 60.0f;
constexpr f32 kBoxesTimeout = 3.0f;
// The update that sets the lock also lowers it before reading input, so 2 blocks just that one
// update: 2 becomes 1 and input is ignored, then 1 becomes 0 and input counts.
constexpr u8 kBoxesLock = 2;
constexpr i8 kBoxesClaimValue = 127;
constexpr u32 kBoxesConfirm = 5;
constexpr u32 kBoxesBack = 6;
constexpr u32 kBoxesControlConfirm = 16;
constexpr u32 kBoxesControlBack = 17;
constexpr u32 kBoxesCueConfirm = 26;
constexpr u32 kBoxesCueBack = 28;
constexpr u32 kBoxesPadListAll = 2;

// The style both boxes of a layer draw their texts with.
TextStyle boxes_text_style(u32 layer) {
  TextStyle s = hud_text_style;
  s.size = UiLength{kHudBoxTextSize, 0, 0};
  if (layer == 0) s.params.shadow_colour = kHudPlayShadow;
  return s;
}

// Wipes spring, clock and transition state so a box that opens does not continue the previous
// one's animation. The infinite start lies after any finite clock value.
void boxes_element_restart(UiElementState* e) {
  *e = UiElementState{};
  e->identity = rand_next_u32(&g_frame.random);
  e->start = std::numeric_limits<f64>::infinity();
}

// The transition gets two times, the second behind the first by the hide time. With t at 2.0 and a
// hide time of 0.1 it gets 2.0 and 1.9; with no hide time both are equal.
void boxes_element_step(UiElementState* e, const UiElement& def, const UiRect& rect, f32 hide_time) {
  const f64 t = e->clock + 1.0 / 60.0;
  ui_element_spring_kick(e, def, t, rect);
  ui_element_transition(t, t - hide_time, e, def);
}

const char* boxes_body_text(const MessageBody& b, u32* length) { return hud_text_value_text(b.value, length); }

// One byte each for slot and button, with the layer above them: layer 1, slot 1, button 0 gives
// 0x10100. The click and hover callbacks unpack the same bytes, so the three must change together.
u64 boxes_user(u32 layer, u32 slot, u32 button) { return layer << 16 | slot << 8 | button; }

void boxes_pick(const UiRect& r, u64 user) {
  ui_pick_rect_add(r, UiPickCallbacks{hud_message_click, hud_message_hover, user, 0});
}

// Marks the slot answered, which stops the update from reading further input for it. The pad is a
// slot number, or 8 where the callers have no pad to name. A question's choice is set separately
// by the caller.
void boxes_answer(MessageSlot* m, u32 pad) {
  m->answered = 1;
  m->answering_pad = static_cast<u8>(pad);
  ++g_hud_panel_counts.answered;
}

}  // namespace

const UiElement& hud_box_element(u32 layer) { return layer == 0 ? kUiElementPlain : kUiElementAccent; }

// The longer of the element's transition and the panel style's hide time, so neither is cut short
// when the box goes away. An element without a transition counts as 0.
f32 hud_linger_time(const UiElement& def) {
  const f32 d = def.transition != nullptr ? def.transition->duration : 0.0f;
  return std::max(d, hud_style_hide_time(kHudPanelStyle));
}

// ---- Text boxes ---------------------------------------------------------------------------------

void hud_text_boxes_reset() {
  // A requested kind of -1 means no request, whereas 0 is a request to hide. The hide time can
  // stay as it is because opening a box clears it.
  for (TextBox& b : g_text_boxes) {
    b.clock = 0.0f;
    b.value.kind = 0;
    b.rect_valid = 0;
    b.requested.kind = -1;
  }
}

// Only the latest request before an update counts, as each overwrites the one before. A text
// requested during a fade therefore replaces the pending hide and the box recovers.
void hud_text_box_request_text(u32 layer, const char* text, u32 length, bool bulleted) {
  if (layer >= kMessageLayers) return;
  hud_text_value_literal(&g_text_boxes[layer].requested, text, length);
  g_text_boxes[layer].requested_bulleted = bulleted ? 1 : 0;
}

void hud_text_box_request_row(u32 layer, u32 row, bool bulleted) {
  if (layer >= kMessageLayers) return;
  hud_text_value_row(&g_text_boxes[layer].requested, row);
  g_text_boxes[layer].requested_bulleted = bulleted ? 1 : 0;
}

void hud_text_box_request_hide(u32 layer) {
  if (layer < kMessageLayers) g_text_boxes[layer].requested.kind = 0;
}

UiRect hud_text_box_layout(const char* text, u32 length, const TextStyle& style, bool bulleted) {
  constexpr u8 kTop = 2, kBottom = 22;
  const UiRect base{20.0f, 0.0f, -20.0f, -20.0f, kTop, kBottom};
  const f32 w = ui_rect_width(base);
  // The text gets the width less 25 on each side, matching the inset the draw uses, and 20 less
  // again for bullets.
  const f32 h = hud_text_measure_in(text, length, w - (bulleted ? 70.0f : 50.0f), style);
  // Corner 0 is measured from the bottom too: the box grows upwards.
  const u8 code0 = static_cast<u8>((kTop & ~0x30) | (kBottom & 0x30));
  return UiRect{base.x0, base.y1 - (h + 50.0f), base.x1, base.y1, code0, kBottom};
}

// The layer must be below kMessageLayers; unlike the request functions, this does not check it.
void hud_text_box_update(u32 layer) {
  TextBox& b = g_text_boxes[layer];
  const UiElement& def = hud_box_element(layer);
  if (b.value.kind != 0) {
    b.clock += g_frame.frame_time;
    // Raised as an ordinary hide request, so a timeout fades exactly like an explicit hide.
    if (b.clock > kBoxesTimeout) b.requested.kind = 0;
  }
  if (b.requested.kind != -1) {
    bool apply = true;
    if (b.value.kind == 0) {
      boxes_element_restart(&b.element);
      b.hide_time = 0.0f;
      b.rect_valid = 0;
      if (b.requested.kind != 0) ++g_hud_panel_counts.text_boxes_shown;
    } else if (b.requested.kind == 0) {
      // The hide request stays pending, and the old text stays in place to be drawn, until the
      // linger time has passed. Only then is the empty value copied in.
      b.hide_time += kBoxesUpdate;
      if (hud_linger_time(def) > b.hide_time) {
        b.clock = 0.0f;
        apply = false;
      }
    }
    if (apply) {
      // A box that is already open gets a spring kick when its content or bullet setting changes,
      // instead of a restart.
      if (hud_text_value_copy(b.requested, &b.value) || b.bulleted != b.requested_bulleted) {
        b.bulleted = b.requested_bulleted;
        b.element.spring += def.spring->impulse;
      }
      b.requested.kind = -1;
      b.clock = 0.0f;
    }
  }
  if (b.value.kind == 0) return;
  u32 length = 0;
  const char* text = hud_text_value_text(b.value, &length);
  const UiRect r = hud_text_box_layout(text, length, boxes_text_style(layer), b.bulleted != 0);
  // While the box is open its rectangle is merged with the new layout, so a shorter text does not
  // shrink it. Opening clears rect_valid, and the first layout then replaces the old rectangle.
  if (b.rect_valid != 0) {
    hud_rect_union(r, b.rect, &b.rect);
  } else {
    b.rect = r;
    b.rect_valid = 1;
  }
  // Recovery from an interrupted fade takes 0.05 per update against 1/60 going out, so it runs
  // three times as fast. A pending hide must skip this or the fade would never finish.
  if (b.requested.kind != 0) b.hide_time = std::max(0.0f, b.hide_time - 0.05f);
  boxes_element_step(&b.element, def, b.rect, b.hide_time);
}

void hud_text_box_draw(u32 layer) {
  TextBox& b = g_text_boxes[layer];
  if (b.value.kind == 0) return;
  u32 length = 0;
  const char* text = hud_text_value_text(b.value, &length);
  const UiRect inner = hud_rect_inset(b.rect, 25.0f);
  const TextStyle style = boxes_text_style(layer);
  // On layer 1 the value drops from 1 to 0 while a hide is pending. The cover test, frame and text
  // must all get the same value.
  const i32 p = layer == 0 ? -1 : (b.requested.kind == 0 ? 0 : 1);
  const UiLook* look = layer == 0 ? nullptr : &hud_panel_look;
  const bool covered = hud_rect_covered(b.rect, p);
  UiRect grown{};
  const UiDrawState* ds = ui_element_begin(b.rect, &grown, b.element, hud_box_element(layer), covered, 0);
  ui_frame_draw(ds, p, look, covered);
  if (b.bulleted != 0) {
    hud_text_lines_draw(text, length, ds, p, inner, nullptr, style, false);
  } else {
    ui_text_draw(text, length, inner, ds, p, style, grown);
  }
}

// ---- Message slots and boxes --------------------------------------------------------------------

void hud_message_slots_init() {
  // The two empty markers differ: a shown kind of kMessageWithdraw means the slot is empty, while
  // a pending kind of kMessageNothing means no change is waiting. A hovered value of 255 means no
  // button.
  for (u32 layer = 0; layer < kMessageLayers; ++layer) {
    for (u32 slot = 0; slot < kMessageSlots; ++slot) {
      MessageSlot* m = message_slot(layer, slot);
      m->shown.kind = kMessageWithdraw;
      m->pending.kind = kMessageNothing;
      m->answered = 0;
      m->hovered = 255;
    }
    MessageBox& mb = g_message_boxes[layer];
    mb.shown_slot = -1;
    mb.hide_time = 0.0f;
    mb.text_scale = 1.0f;
    mb.input_lock = 0;
  }
  g_message_claim = 0;
  g_message_reader = 0;
}

// Clears layer 0 only; layer 1's messages and the input claim survive. The text scale needs no
// reset here, because drawing a closed box puts it back to 1.
void hud_message_box_reset() {
  for (u32 slot = 0; slot < kMessageSlots; ++slot) {
    MessageSlot* m = message_slot(0, slot);
    m->shown.kind = kMessageWithdraw;
    m->pending.kind = kMessageNothing;
    m->answered = 0;
  }
  g_message_boxes[0].shown_slot = -1;
  g_message_boxes[0].hide_time = 0.0f;
}

UiRect hud_message_box_rect() {
  // Half the width: a safe width of 800 gives 380, and from 880 upwards the 420 limit holds.
  const f32 h = std::min(g_ui_canvas.safe_width * 0.5f - 20.0f, 420.0f);
  return UiRect{-h, -140.0f, h, 140.0f, 0x2A, 0x2A};
}

void hud_row_text_measure(u32 row, const TextStyle& style, f32* width, f32* height) {
  u32 length = 0;
  const char* t = text_string_get(row, &length);
  UiRect r{};
  *width = 0.0f;
  *height = 0.0f;
  // A missing or unmeasurable row leaves both sizes at 0, so its button rectangle has no area.
  if (t == nullptr || !ui_text_measure(t, length, style, UiPoint{0.0f, 0.0f, 0}, &r)) return;
  *width = r.x1 - r.x0;
  *height = r.y1 - r.y0;
}

void hud_message_single_button(u32 layer, u32 slot, u32 row, const TextStyle& style, const UiRect& inner) {
  TextStyle s = style;
  // The layout must match the one the draw uses for this label, or the pick rectangle and the
  // visible text drift apart.
  s.layout = 0x26;
  f32 w = 0.0f, h = 0.0f;
  hud_row_text_measure(row, s, &w, &h);
  const u8 c = inner.code1;
  // The two corners may use different anchor codes, so the left edge is converted to the right
  // one's code before averaging.
  const f32 cx = (ui_x_convert(c, inner.code0, inner.x0) + inner.x1) * 0.5f;
  boxes_pick(UiRect{cx - w * 0.5f, inner.y1 - h, cx + w * 0.5f, inner.y1, c, c}, boxes_user(layer, slot, 0));
}

// The numbered steps depend on their order: the choice looks at pending kinds before they are
// applied, and the switch reads the shown message after. The animation runs even when input is
// refused.
void hud_message_box_update(u32 layer) {
  MessageBox& mb = g_message_boxes[layer];
  const UiElement& def = hud_box_element(layer);
  MessageSlot* slots[kMessageSlots] = {message_slot(layer, 0), message_slot(layer, 1)};
  // 1. The highest slot holding a message.
  i32 chosen = -1;
  for (i32 i = kMessageSlots; i-- > 0;) {
    const MessageSlot& m = *slots[i];
    // A pending change already counts here. If slot 1 has a withdraw pending while slot 0 holds a
    // message, slot 0 is chosen at once and nothing lingers.
    const u8 kind = m.pending.kind != kMessageNothing ? m.pending.kind : m.shown.kind;
    if (kind != kMessageWithdraw) {
      chosen = i;
      break;
    }
  }
  // 2. A withdrawn message lingers while the box fades.
  if (chosen < 0 && mb.shown_slot >= 0 && slots[mb.shown_slot]->shown.kind != kMessageWithdraw) {
    mb.hide_time += kBoxesUpdate;
    if (hud_linger_time(def) > mb.hide_time) chosen = mb.shown_slot;
  }
  // 3. Apply what is pending.
  for (i32 i = 0; i < static_cast<i32>(kMessageSlots); ++i) {
    MessageSlot& m = *slots[i];
    if (m.pending.kind == kMessageNothing) continue;
    // The answered flag is cleared only when the slot was empty, so it survives a change to a
    // message still shown.
    if (m.shown.kind == kMessageWithdraw) {
      m.answered = 0;
    } else if (i == chosen && m.pending.kind == kMessageWithdraw) {
      continue;  // the withdraw waits while the box lingers
    }
    if (i == chosen) mb.input_lock = kBoxesLock;
    if (m.pending.kind != kMessageWithdraw) ++g_hud_panel_counts.messages_shown;
    m.shown = m.pending;
    m.pending.kind = kMessageNothing;
  }
  // 4. A switch.
  if (chosen != mb.shown_slot) {
    if (chosen >= 0) {
      // An opening box restarts its animation; a change between slots keeps the box open and only
      // kicks the spring.
      if (mb.shown_slot < 0) {
        boxes_element_restart(&mb.element);
        mb.hide_time = 0.0f;
      } else {
        mb.element.spring += def.spring->impulse;
      }
      const MessageBody& b = slots[chosen]->shown;
      // A player notice can ask for a longer lock through argument2: 30 refuses input for 29
      // updates. This overrides the lock set while applying the pending message.
      mb.input_lock = b.kind == kMessagePlayerNotice ? std::max(kBoxesLock, b.argument2) : kBoxesLock;
    }
    mb.shown_slot = static_cast<i8>(chosen);
  }
  if (chosen < 0) return;
  MessageSlot& m = *slots[chosen];
  g_message_rect = hud_message_box_rect();
  if (m.pending.kind != kMessageWithdraw) mb.hide_time = std::max(0.0f, mb.hide_time - 0.05f);
  boxes_element_step(&mb.element, def, g_message_rect, mb.hide_time);
  if (mb.input_lock > 0) --mb.input_lock;
  // Frozen play blocks answers, except to a notice that carries kMessageAnsweredWhenFrozen. With
  // no play flags supplied nothing counts as frozen.
  const bool frozen = g_hud_panel_host.play_flags != nullptr && (*g_hud_panel_host.play_flags & kHudPlayFrozen) != 0 &&
                      !(m.shown.kind == kMessageNotice && (m.shown.extra & kMessageAnsweredWhenFrozen) != 0);
  // Leaving here also keeps the last hovered button, so its highlight stays while an answered or
  // withdrawn message is still drawn.
  if (m.answered != 0 || m.pending.kind == kMessageWithdraw || frozen) return;
  // Slot 1 takes its own claim above the menus'; slot 0 reads the menus'.
  u32* reader = &g_input_menu_reader;
  u32 claim = g_input_menu_claim;
  if (chosen == 1) {
    g_message_claim = input_claim(g_message_claim, g_input_menu.root_claim, kBoxesClaimValue);
    // The results are dropped; confirm and back are read again below for the menu's owner or the
    // notice's player.
    for (u32 a = 1; a <= 6; ++a) input_action_value(&g_message_reader, g_message_claim, a, kBoxesPadListAll);
    reader = &g_message_reader;
    claim = g_message_claim;
  }
  const u32 owner = g_input_menu.owner;
  const TextStyle style = boxes_text_style(layer);
  const UiRect inner = hud_rect_inset(g_message_rect, 25.0f);
  m.hovered = 255;
  const MessageBody& b = m.shown;
  switch (b.kind) {
    case kMessageQuestion: {
      TextStyle s = style;
      s.layout = 0x24;
      f32 w = 0.0f, h = 0.0f;
      hud_row_text_measure(b.button, s, &w, &h);
      UiPoint bl{};
      hud_rect_bottom_left(inner, &bl);
      const u8 c = inner.code1;
      boxes_pick(UiRect{bl.x, bl.y - h, bl.x + w, bl.y, c, c}, boxes_user(layer, chosen, 0));
      s.layout = 0x25;
      // The second label's row is split over two bytes, low byte first: 0x3E and 0x02 make row
      // 574. The draw joins them the same way.
      hud_row_text_measure(static_cast<u32>(b.argument1 | b.argument2 << 8), s, &w, &h);
      // Button 1, at the right, is the refusing one: a click on it sets choice 0, and button 0
      // sets 1.
      boxes_pick(UiRect{inner.x1 - w, inner.y1 - h, inner.x1, inner.y1, c, c}, boxes_user(layer, chosen, 0) | 1);
      const bool confirm = input_action_value(reader, claim, kBoxesConfirm, owner) != 0;
      const bool back = input_action_value(reader, claim, kBoxesBack, owner) != 0;
      // The pick rectangles are registered by now, so hovering works during the lock. If both
      // actions are pressed, confirm wins.
      if (mb.input_lock != 0) break;
      if (confirm) {
        boxes_answer(&m, input_menu_slot_pressing(kBoxesControlConfirm));
        m.choice = 1;
        hud_cue_from_table(kBoxesCueConfirm, CueParams{});
      } else if (back) {
        boxes_answer(&m, input_menu_slot_pressing(kBoxesControlBack));
        m.choice = 0;
        hud_cue_from_table(kBoxesCueBack, CueParams{});
      }
      break;
    }
    case kMessageNotice: {
      hud_message_single_button(layer, chosen, b.button, style, inner);
      // A notice with neither flag ignores both actions and can be answered only by a click on its
      // button.
      const bool confirm = (b.argument1 & kMessageConfirmDismisses) != 0 &&
                           input_action_value(reader, claim, kBoxesConfirm, owner) != 0;
      const bool back = (b.argument1 & kMessageBackDismisses) != 0 &&
                        input_action_value(reader, claim, kBoxesBack, owner) != 0;
      if ((confirm || back) && mb.input_lock == 0) {
        boxes_answer(&m, input_menu_slot_pressing(confirm ? kBoxesControlConfirm : kBoxesControlBack));
      }
      break;
    }
    case kMessagePlayerNotice: {
      hud_message_single_button(layer, chosen, b.button, style, inner);
      // Only the addressed player's confirm counts; a player number of 2 or more falls back to 0.
      // The answer names that player's first device slot, or 8 with no device.
      const u32 player = b.argument1 < 2 ? b.argument1 : 0;
      const bool confirm = input_action_value(reader, claim, kBoxesConfirm, player) != 0;
      if (confirm && mb.input_lock == 0) {
        const PlayerDevices& d = g_input_players[player];
        boxes_answer(&m, d.count != 0 ? d.slots[0] : 8);
      }
      break;
    }
    default:
      break;  // a status line: no button, no input
  }
}

void hud_message_click(u64 user, u32) {
  const u32 layer = static_cast<u32>(user >> 16 & 0xFF), slot = static_cast<u32>(user >> 8 & 0xFF);
  const u32 button = static_cast<u32>(user & 0xFF);
  MessageSlot* m = message_slot(layer, slot);
  if (m == nullptr) return;
  boxes_answer(m, g_input_menu.pad_used != 0 ? input_menu_slot() : 8);
  switch (m->shown.kind) {
    case kMessageQuestion:
      m->choice = button == 0 ? 1 : 0;
      hud_cue_from_table(button == 0 ? kBoxesCueConfirm : kBoxesCueBack, CueParams{});
      break;
    case kMessageNotice:
    case kMessagePlayerNotice:
      hud_cue_from_table(kBoxesCueConfirm, CueParams{});
      break;
    default:
      break;
  }
}

void hud_message_hover(u64 user, u32, const UiRect& rect, bool) {
  MessageSlot* m = message_slot(static_cast<u32>(user >> 16 & 0xFF), static_cast<u32>(user >> 8 & 0xFF));
  if (m == nullptr) return;
  m->hovered = static_cast<u8>(user & 0xFF);
  m->hovered_rect = rect;
}

void hud_message_box_draw(u32 layer) {
  MessageBox& mb = g_message_boxes[layer];
  if (mb.shown_slot < 0) {
    // The next box to open starts again at full text size. A switch between slots does not pass
    // through here and keeps the reduced scale.
    mb.text_scale = 1.0f;
    return;
  }
  const MessageSlot& m = *message_slot(layer, static_cast<u32>(mb.shown_slot));
  const MessageBody& b = m.shown;
  u32 length = 0;
  const char* body = boxes_body_text(b, &length);
  const TextStyle style = boxes_text_style(layer);
  const UiRect inner = hud_rect_inset(g_message_rect, 25.0f);
  const i32 p = layer == 0 ? -1 : 2;
  const bool covered = hud_rect_covered(g_message_rect, p);
  UiRect grown{};
  const UiDrawState* ds = ui_element_begin(g_message_rect, &grown, mb.element, hud_box_element(layer), covered, 0);
  if (ds != nullptr) ++g_hud_panel_counts.message_draws;
  // Notices keep this flag in argument1 because their extra field holds other flags; the other
  // kinds use bit 0 of extra.
  const bool on_top = b.kind == kMessageNotice ? (b.argument1 & kMessageLabelOnTop) != 0 : (b.extra & 1u) != 0;
  const i32 q = on_top ? -2 : p;
  f32 h = 0.0f;
  const auto label = [&](u32 row, u8 bits) {
    TextStyle s = style;
    s.layout = bits;
    u32 n = 0;
    const char* t = text_string_get(row, &n);
    if (t == nullptr) return 0.0f;
    return ui_text_draw(t, n, inner, ds, q, s, grown);
  };
  if (b.kind == kMessageQuestion) {
    // The two labels share the bottom line, so the taller one decides how much height the body
    // loses.
    h = std::max(label(b.button, 0x24), label(static_cast<u32>(b.argument1 | b.argument2 << 8), 0x25));
  } else if (b.kind == kMessageNotice || b.kind == kMessagePlayerNotice) {
    h = label(b.button, 0x26);
  }
  h += 25.0f;
  if (m.hovered != 255) {
    const UiRect& r = m.hovered_rect;
    hud_highlight_frame_draw(style, ds, q, UiRect{r.x0 - 10.0f, r.y0 - 10.0f, r.x1 + 10.0f, r.y1 + 10.0f, r.code0,
                                                  r.code1});
  }
  UiRect body_rect{};
  // Both corners are brought to code 0 so that the label height can be taken off the bottom edge
  // directly.
  hud_rect_reanchor(inner, &body_rect, 0, 0);
  body_rect.y1 -= h;
  TextStyle bs = style;
  bs.layout = b.kind == kMessageStatus ? 0x2A : 0x22;
  // The fit is measured at the current scale, so its result is a factor on top of it: 0.9 with a
  // fit of 0.8 becomes 0.72, while a fit of 1.2 leaves 0.9.
  bs.size = UiLength{kHudBoxTextSize * mb.text_scale, 0, 0};
  TextFitResult fit{};
  ui_text_fit_scale(body, length, body_rect, &fit, bs);
  // The scale only falls while the box stays open: the body does not
  // pulse between sizes.
  mb.text_scale = std::min(mb.text_scale, mb.text_scale * fit.scale);
  bs.size = UiLength{kHudBoxTextSize * mb.text_scale, 0, 0};
  ui_text_draw(body, length, body_rect, ds, p, bs, grown);
  ui_frame_draw(ds, p, layer == 1 ? &hud_panel_look : nullptr, covered);
}
