#pragma once
// The panel framework: the two panel layers, the fixed orders in which the
// panels update and draw, the occupied screen areas, the image quad's
// shader constants and the message slots through which screens, the save
// and song play ask a layer's message box for a question, a notice or a
// status line. Panels are never registered: the passes call each panel by
// name, and a panel opens or closes only through its own wanted flag.
//
// Layer 0 (the play layer: its text box, its message box, the results
// panel) runs while bit 0 of the layer mask is set, which the frame-update
// hook clears while a song-play screen holds play; layer 1 (the menu
// layer: everything else) always runs.
//
// Main thread only: requesters write slots and requests during the update
// hook, the panels act on them in the same frame's update pass.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/text/anchors.h"
#include "engine/ui/ui_element.h"
#include "engine/text/text_style.h"
#include "engine/text/ui_services.h"
#include "engine/ui/ui_pointer.h"
#include "game/screens/hud_panel_widgets.h"

struct ShaderPermutation;
class IDirect3DVertexDeclaration9;
struct CueParams;

// The text style every panel copies before it sets its size or layout.
extern const TextStyle hud_text_style;
constexpr f32 kHudBoxTextSize = 27.0f;
constexpr u32 kHudPlayShadow = 0xC8000000u;

constexpr u8 kHudLayerPlay = 1u << 0;
constexpr u8 kHudLayerMenu = 1u << 1;

// ---- Occupied areas ------------------------------------------------------------------------------

// Box 0: panels animating out; 1: panels wanted; 2: panels on top of
// everything; 3: reset, never filled. Empty boxes have left > right.
constexpr u32 kHudAreaBoxes = 4;
extern UiRect g_hud_areas[kHudAreaBoxes];
void hud_panels_collect_areas();

// ---- Message slots -------------------------------------------------------------------------------

constexpr u8 kMessageWithdraw = 0;
constexpr u8 kMessageQuestion = 1;
constexpr u8 kMessageNotice = 2;
constexpr u8 kMessagePlayerNotice = 3;
constexpr u8 kMessageStatus = 4;
constexpr u8 kMessageNothing = 255;
// Notice flags (argument 1 of kind 2).
constexpr u8 kMessageConfirmDismisses = 1u << 0;
constexpr u8 kMessageBackDismisses = 1u << 1;
constexpr u8 kMessageLabelOnTop = 1u << 2;
// Extra bit of a notice: it reads its input while song play is frozen. The
// end-of-run banners post their notices over the run-back, which keeps
// song play frozen until the run ends; every other message stays deaf
// meanwhile.
constexpr u16 kMessageAnsweredWhenFrozen = 1u << 1;

// What a requester hands a setter.
struct MessageRequest {
  u16 button;  // string row of the first (or only) button
  u8 argument1;
  u8 argument2;
  u16 extra;  // kinds 1 and 3: bit 0 draws the labels on top; kind 2: kMessageAnsweredWhenFrozen
};
struct MessageBody {
  u8 kind;  // 0 withdraw, 1 question, 2 notice, 3 player notice, 4 status line, 255 nothing pending
  u8 spare;
  u16 button;
  u8 argument1;
  u8 argument2;
  u16 extra;
  HudTextValue value;  // kind 1 a literal text, 2 a string row
};
static_assert(sizeof(MessageBody) == 12 + 1028);
struct MessageSlot {
  MessageBody shown;
  MessageBody pending;
  u8 answered;
  u8 answering_pad;  // 0-7; 8 when none could be told
  u8 hovered;        // the hovered button; 255 none (reset at each layout)
  UiRect hovered_rect;
  u8 choice;         // a question: 1 the first choice, 0 the second
};
constexpr u32 kMessageLayers = 2;
constexpr u32 kMessageSlots = 2;
// Null outside the table.
MessageSlot* message_slot(u32 layer, u32 slot);

void hud_message_ask(const MessageRequest& request, const char* text, u32 length);
void hud_message_ask_id(u32 layer, const MessageRequest& request, u32 row);
void hud_message_notice(u32 layer, u32 slot, const MessageRequest& request, const char* text, u32 length);
void hud_message_player_notice_id(const MessageRequest& request, u32 row);
// Keeps the slot's button and arguments.
void hud_message_status(u32 slot, const char* text, u32 length);
// The requester's withdraw (kind 0 pending).
void hud_message_withdraw(u32 layer, u32 slot);
bool hud_message_answered(u32 layer, u32 slot);

// ---- Text boxes and message boxes ----------------------------------------------------------------

struct TextBox {
  f32 clock;      // seconds since the last applied request, while the box holds text
  f32 hide_time;  // grows while a hide request waits
  u8 rect_valid;
  UiRect rect;
  UiElementState element;
  HudTextValue value;      // kind: the mode (0 empty, 1 literal, 2 row)
  u8 bulleted;
  HudTextValue requested;  // kind: -1 no request, 0 hide, 1 literal, 2 row
  u8 requested_bulleted;
};
extern TextBox g_text_boxes[kMessageLayers];
// A requester's request into a layer's text box (write it on every update
// to keep the text up).
void hud_text_box_request_text(u32 layer, const char* text, u32 length, bool bulleted);
void hud_text_box_request_row(u32 layer, u32 row, bool bulleted);
void hud_text_box_request_hide(u32 layer);

struct MessageBox {
  i8 shown_slot;  // -1 none
  u8 input_lock;
  f32 hide_time;
  f32 text_scale;
  UiElementState element;
};
extern MessageBox g_message_boxes[kMessageLayers];
// Shared by both layers: the box's own input claim and its reader, and the
// message rectangle.
extern u32 g_message_claim;
extern u32 g_message_reader;
extern UiRect g_message_rect;

void hud_text_boxes_reset();
void hud_text_box_update(u32 layer);
void hud_text_box_draw(u32 layer);
UiRect hud_text_box_layout(const char* text, u32 length, const TextStyle& style, bool bulleted);
void hud_message_slots_init();
void hud_message_box_reset();
void hud_message_box_update(u32 layer);
void hud_message_box_draw(u32 layer);
UiRect hud_message_box_rect();
void hud_row_text_measure(u32 row, const TextStyle& style, f32* width, f32* height);
void hud_message_single_button(u32 layer, u32 slot, u32 row, const TextStyle& style, const UiRect& inner);
void hud_message_click(u64 user, u32 id);
void hud_message_hover(u64 user, u32 id, const UiRect& rect, bool moved);
// The layer's box style: layer 1 the accent element, layer 0 the plain.
const UiElement& hud_box_element(u32 layer);
// The linger time of an element style: max(its transition's duration, the
// common style's hide time).
f32 hud_linger_time(const UiElement& element);

// What the game gives the boxes: song play's flag byte (bit 2 frozen: a
// shown message reads no input). Null: never frozen.
struct HudPanelHost {
  const u8* play_flags;
};
extern HudPanelHost g_hud_panel_host;
constexpr u8 kHudPlayFrozen = 1u << 2;

// ---- Panels --------------------------------------------------------------------------------------

// The panels the other parts of the menus own, kept as their records
// until they are built: the header, the rectangles the occupied areas
// read, and an update and draw that record their calls.
struct HudPanel {
  HudPanelHeader header;
  UiRect rects[3];
};
struct ResultsPanel {
  u32 current;  // 1 idle
  u32 wanted;
  u8 dismissed;
};
// The challenge information panel (game/screens/hud_level_panel.h): its
// users write kind, index and target and the header's wanted flag.
struct ChallengeInfoPanel {
  HudPanel panel;
  u32 kind;   // 0 prompt, 1 challenge details, 2 menu text, 3 and above a fixed text
  u32 index;  // kind 1 the challenge, kind 2 the label
  f32 position, target, velocity;  // 0 the strip, 1 the tall box
  f32 text_scale;  // 1.0 = size 25; reset while hidden
  UiElementState element;
};
struct CreditsRollPanel {
  HudPanel panel;
  u8 static_mode;
};
// The list panels' own records: game/screens/hud_lists.h; the campaign
// level panel's: game/screens/hud_level_panel.h; the leaderboard panels':
// game/screens/hud_board_panels.h.
// The device diagram panel's record is its own (hud_device_panel.h).
struct HudPanels {
  HudPanel campaign;
  HudPanel song_board;
  HudPanel campaign_board;
  HudPanel picture_viewer;
  HudPictureWidget viewer_pictures;
  ResultsPanel results;
  HudPanel extras;
  ChallengeInfoPanel challenge;
  CreditsRollPanel credits;
  HudPanel bindings;
  HudPanel display_modes;
  HudPanel tracks;
  HudPanel ships;
  i32 display_mode_selection;  // the display-mode list's selection (0 none)
};
extern HudPanels g_hud_panels;

// Hook 2: the overlay, the mask 3, the boxes and slots, every panel
// hidden, the picture viewer's initialiser.
void hud_panels_init();
// The same without the overlay: the mask, the boxes, the slots, the panels.
void hud_panels_reset();
void hud_panels_update();
void hud_panels_draw();

// ---- Image quads and small services --------------------------------------------------------------

struct HudImageRecord {
  f32 colour[4];
  f32 quad[4];  // left, top, width, height (screen units)
  f32 corner_radius;
  f32 edge_scale;
  f32 unused;
  f32 colour_a[4];
  f32 colour_b[4];
};
// Constants of the picture widget's image quad for a render target of
// aspect k and height v: PS c2, VS c32, PS c15-c17.
struct HudImageConstants {
  Vec4 ps2;
  Vec4 vs32;
  Vec4 ps15, ps16, ps17;
};
HudImageConstants hud_image_constants(const HudImageRecord& record, f32 aspect, f32 target_height);
// A 16-byte-aligned record from the frame arena, colour (1, 1, 1, 1);
// null when refused.
HudImageRecord* hud_image_record_new();
// The kind-5 call's draw: a picture's constants (PS c2, VS c32, PS
// c15-c17) when it has an image record, then its quad (six vertices of
// hud_picture_quad through the UI quad draw).
void hud_image_draw_callback(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a,
                             u32 b, void* user);
struct UiQuadRecord;
UiQuadRecord hud_picture_quad(const HudPictureCall& call);
void hud_cue_from_table(u32 row, const CueParams& params);
// Plays the row's cue of the UI cue table with the given play parameters
// (in place of the row's own) and the default cue parameters; its handle,
// 0 when refused.
struct PlayParams;
u32 hud_cue_from_table(u32 row, const PlayParams& play);
Mat34 hud_rotation_y(f32 angle);

// ---- Counts and the run line ---------------------------------------------------------------------

struct HudPanelCounts {
  u32 updates;
  u32 text_boxes_shown;  // text boxes opened
  u32 messages_shown;    // slots the message boxes began to show
  u32 answered;          // slots answered
  u32 areas_collected;   // occupied-area passes
  u32 message_draws;     // message-box draws that began their element
  u32 image_callbacks;
  u32 picture_quads;     // kind-5 picture and quad calls that drew their quad
  u32 last_cue;          // the UI cue row the panels played last
};
extern HudPanelCounts g_hud_panel_counts;
// "zorvane: panels: layer mask M, text boxes shown T, messages shown S
// (answered A), areas collected C, picture groups G, message draws D,
// picture quads Q".
void hud_panels_print_summary();
// At exit: the panels' picture groups still started are released at once
// (the campaign level panel, the song board panel, the extras panel).
void hud_panels_release_pictures();
