#pragma once
// Steps the list panels share (hud_extras_panel.cpp defines them).
#include "engine/text/anchors.h"
#include "engine/ui/ui_element.h"
#include "engine/text/text_style.h"
#include "game/screens/hud_panels.h"

// Both corners in code 0 (canvas units).
UiRect lists_design(const UiRect& r);
// One 1/60 s step of a panel's element transition over its rectangle.
void lists_element_step(UiElementState* e, const UiRect& rect, f32 hide_time);
bool lists_confirm_pressed();
bool lists_back_pressed();
void lists_cue(u32 row);
// The visibility step; while shown the header's elapsed time grows by the
// frame time.
bool lists_visible_step(HudPanelHeader* h);
// Seconds the panel has shown (the frame times of its shown updates).
f64 lists_shown_for(const HudPanelHeader& h);
TextStyle lists_style(f32 size);
f32 lists_line_height(f32 size);
// Song play's tutorial run is active.
bool lists_tutorial_run();
// The hover rule: a row other than the cursor moves it through the list's
// first operation unless hover is ignored (change state 2) and not forced.
void lists_hover(HudList* list, u32 row, bool forced);
void lists_row_draw(u32 row, const UiRect& rect, const UiDrawState* ds, const TextStyle& style, u32 colour);
