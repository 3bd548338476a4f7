#pragma once
// The campaign level panel and the challenge information panel, both
// layer-1 panels of the menus.
//
// The level panel: the ten campaign levels of one difficulty as a column
// of numbers, the highlighted level's title, and a box with its picture,
// its description and three rows (difficulty, best medal, low score).
// Levels above the highest one reached on the difficulty are grey and
// refuse to start. While a level stays highlighted its picture streams in
// and the level becomes the one whose group the level control preloads.
// The level choice screen opens it (hud_level_panel_open) and reads
// result and result_pad; the manager closes it when it leaves the front
// end (hud_level_panel_close). Its header and rectangles stay in
// g_hud_panels.campaign, where the occupied areas and the hand-over read
// them.
//
// The information panel: a box along the bottom of the screen that slides
// between a three-line strip and a tall box and shows a prompt, a
// challenge's details, a reward's name or a fixed text. Its users write
// g_hud_panels.challenge's kind, index and target and its wanted flag.
//
// Main thread only.
#include "engine/core/types.h"
#include "engine/text/anchors.h"
#include "engine/ui/ui_element.h"
#include "engine/ui/text_grid.h"
#include "engine/text/text_style.h"
#include "game/screens/hud_panels.h"

// ---- Campaign level panel ------------------------------------------------------------------------

constexpr u32 kLevelPanelRows = 10;
constexpr u8 kLevelPanelNoPad = 8;
// The level picture table: one picture id per level index (ids name the
// built-in texture names ui/levels/thumb_01 to thumb_10).
extern const u16 kLevelPictureIds[kLevelPanelRows];
extern const HudPictureTable* const g_level_picture_table;
// The table with its keys filled in (the campaign and song board panels).
const HudPictureTable* hud_level_picture_table();

// What the panel asks of the level-group control: the level whose group
// should preload (-1 none), the progress byte (cleared when that level
// changes) and the request byte (4 once a campaign level is started).
struct LevelPreview {
  i8 level;
  u8 progress;
  u8 request;
};

struct CampaignLevelPanel {
  HudPanelHeader list_state;  // the level list's own show animation (its flags unused)
  HudList list;               // first operation hud_level_list_set_cursor
  f32 row_extra;
  i32 result;      // 0 none, 1 start the highlighted level, 2 back
  i32 result_pad;  // 0-7 the pad that gave the result, 8 none can be told
  u8 difficulty;   // 0-5
  u8 input_lock;   // updates during which confirm is ignored
  HudPictureGroup group;
  u8 countdown;  // frames until the highlighted level's picture is asked for
  u16 picture;   // the shown picture's id, 0 none
  f32 fade;
  u8 highest;  // the highest level reached on the difficulty (0-9)
  UiRect title_rect, info_rect, list_rect;
  UiElementState title_element, info_element, list_element;
  u16 group_picture;     // the picture the live group streams, 0 none
  f32 description_size;  // the size every level's description fits at
  LevelPreview preview;
  u8 grey_rows;  // rows the last list draw greyed
  // Counts since start-up.
  u32 chosen;        // rows started
  u32 refused;       // greyed rows refused
  u32 pictures_asked;  // pictures a group was started for
  u32 pictures_loaded;  // pictures that became ready and began to fade in
};
extern CampaignLevelPanel g_level_panel;

// The level choice screen's opening: visible and wanted, the difficulty,
// the cursor on `level`, ten rows, result 0.
void hud_level_panel_open(u32 difficulty, u32 level);
void hud_level_panel_update();
void hud_level_panel_draw();
// The three rectangles (anchors 2, 2) for the current canvas.
void hud_level_panel_layout(UiRect* title, UiRect* info, UiRect* list);
// The information rows of a level on the panel's difficulty as six cells
// (label, value by row) in the frame's command arena; null when refused.
const TextGridText* hud_level_info_rows(u32 cursor, u32* count);
// source 1 the pointer, 0 the confirm action.
void hud_level_choose(u32 row, u32 source);
void hud_level_list_activate(u64 user, u32 row);
void hud_level_list_hover(u64 user, u32 row, const UiRect& rect, bool forced);
void hud_level_list_set_cursor(HudList* list, u32 row);
// Forced hidden; the picture group and its block given back.
void hud_level_panel_close();
void hud_level_panel_reset();
// The size at which every level's description fits a box of that size.
f32 hud_level_description_size(f32 width, f32 height);

// ---- Challenge information panel -----------------------------------------------------------------

constexpr u32 kInfoKindPrompt = 0;
constexpr u32 kInfoKindChallenge = 1;
constexpr u32 kInfoKindMenuText = 2;
constexpr u32 kInfoTextBytes = 2048;
constexpr f32 kInfoTextSize = 25.0f;
constexpr f32 kInfoSmallestSize = 4.0000153f;

// Hidden, kind 0, position, target and velocity 0, scale 1.
void hud_info_reset();
void hud_info_update();
void hud_info_draw();
// The panel's rectangle at a slide position (0 the strip, 1 the tall box).
void hud_info_rect(UiRect* out, f32 position);
// Draws the current kind's content into the rectangle, or with
// measure_only only tells whether it fits.
bool hud_info_content(const UiRect& rect, const TextStyle& style, const UiDrawState* state, bool measure_only);
bool hud_info_challenge(const UiRect& rect, const TextStyle& style, const UiDrawState* state, bool measure_only);
bool hud_info_menu_text(const UiRect& rect, const TextStyle& style, const UiDrawState* state, bool measure_only);
// The fitted text size from the stored scale (which it updates).
f32 hud_info_fit(const UiRect& text_area);
// The prompt's row: 59 without a pad owner or on the keyboard's slot, else
// 486.
u32 hud_info_prompt_row();
// The rating row of a challenge's progress byte: 473 + the larger nibble
// (at most 12), 405 when it is 0.
u32 hud_info_rating_row(u8 progress);
// A separator line (the panels' line primitive) in a colour.
void hud_separator_colour_draw(const f32 a[2], const f32 b[2], f32 thickness, const UiDrawState* state, i32 position,
                               const f32 colour[4]);
// The separator's colour scale for the room below the grid.
f32 hud_info_separator_scale(f32 room);

// ---- Counts and the run line ---------------------------------------------------------------------

struct LevelPanelCounts {
  u32 level_updates;  // shown updates of the level panel
  u32 info_updates;   // shown updates of the information panel
  u32 info_fits;      // fit passes that shrank the text
  u32 separators;     // separator lines drawn
};
extern LevelPanelCounts g_level_panel_counts;
// "zorvane: level panels: updates U, grey rows G, chosen C, refused R,
// highest H, cursor K, pad P, preview V, request Q, pictures asked A (loaded L), info
// updates I (kind N, scale S)".
void hud_level_panels_print_summary();
