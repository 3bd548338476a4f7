#pragma once
// The panels' looks, named once: every HUD and menu panel draws through
// these names, so a panel never picks an element definition, a look or a
// box style of its own.
//   - a panel style: the element definition, the look its frame takes, up
//     to three transition curves whose longest end time is the style's
//     hide duration, and the minimum hide time (0.35 s);
//   - the panel sprite: the element's frame drawn with the style's look;
//   - the highlight frame: a panel box in the fixed text-box style with
//     the hover state and colour;
//   - the UI line primitive: a textured quad given by its four corners;
//   - the pulse strip: the element's pulse over a rectangle;
//   - the scroll-bar style: a panel box in the fixed text-box style.
#include "engine/core/types.h"
#include "engine/text/anchors.h"
#include "engine/ui/ui_element.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/text/text_style.h"

struct HudPanelStyle {
  const UiElement* element;
  const UiLook* look;  // null: the frame without a look
  const UiTransitionRecord* transitions[3];  // null: absent
  f32 minimum_hide_time;  // seconds
};

// The common panel style (accent element, the panel look) and the list
// panels' (the same element and look: list frames open like panels).
extern const HudPanelStyle kHudPanelStyle;
extern const HudPanelStyle kHudListPanelStyle;
// The play layer's boxes: the plain element, no look.
extern const HudPanelStyle kHudPlainPanelStyle;

// The look of the layer-1 boxes, the device diagram panel and the list
// frames.
inline const UiLook& hud_panel_look = kHudPanelLook;

// The hover highlight's words and colour.
constexpr u32 kHudHighlightState = 0xC914;
constexpr u32 kHudHighlightOrder = 0x4000800;
extern const f32 kHudHighlightColour[4];
// The pulse strip of scroll-bar tracks.
extern const UiPulseDef kHudPulseStrip;

void hud_panel_sprite_draw(const UiDrawState* state, i32 position, const HudPanelStyle& style);
void hud_highlight_frame_draw(const TextStyle& text, const UiDrawState* state, i32 position, const UiRect& rect);
void hud_line_draw(const UiDrawState* state, i32 position, const f32 corners[8]);
void hud_pulse_strip_draw(const UiDrawState* state, i32 position, const UiRect& rect);
void hud_scroll_bar_panel_draw(const TextStyle& text, const UiDrawState* state, i32 position, const UiRect& rect);
