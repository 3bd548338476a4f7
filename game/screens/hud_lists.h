#pragma once
// The front end's list panels: the extras toggles, the credits roll (and
// the credits table with its mark-up text), the display-mode list, the
// binding list, the track list and the ship chooser. Each is a layer-1
// panel: its header and rectangles live in g_hud_panels (the framework's
// record, which the occupied areas read), its own state in the record
// below; the option and front-end screens open them and poll their done
// or result bytes, and the framework's passes update and draw them.
//
// Main thread only.
#include "engine/core/types.h"
#include "engine/input/input.h"
#include "game/content/credits.h"
#include "game/screens/hud_panels.h"

// The frames the in-world menu signs stay withdrawn: every list panel sets
// it to 2 on each update while it shows.
extern u8 g_menu_hold_countdown;
// The UI cue rows the list panels played, by row (rows 0-31).
extern u32 g_list_cue_plays[32];

// ---- Extras toggles ------------------------------------------------------------------------------

constexpr u32 kExtrasOptions = 9;
struct ExtrasOption {
  u16 name_row;
  u16 description_row;
  u16 picture;
};
extern const ExtrasOption kExtrasOptionTable[kExtrasOptions];
constexpr u16 kExtrasLockedPicture = 369;
constexpr u16 kExtrasLockedDescription = 573;

struct ExtrasRowLayout {
  u32 colour;
  f32 y;
};
struct ExtrasPanel {
  u8 order[kExtrasOptions];  // unlocked option indices first, then the locked
  u8 unlocked;
  HudList list;
  u8 done;
  u32 unlock_mask;   // bits 0-8
  u32 opening_mask;  // the option mask when the panel opened
  HudPictureWidget pictures;
  UiElementState element;
  ExtrasRowLayout rows[kExtrasOptions];
  f32 header_y[2];  // unlocked and locked headers; -1 absent
  f32 columns[3];   // headers, names, on/off (right edge)
  f32 pitch;
  UiRect rect;
  UiRect inner;
  u32 saves;  // option masks written into the save image
};
extern ExtrasPanel g_extras_panel;

void hud_extras_open();
void hud_extras_close();
void hud_extras_update();
void hud_extras_draw();
void hud_extras_layout();
void hud_extras_toggle(u32 row);
void hud_extras_leave();
void hud_extras_row_activate(u64 user, u32 row);
void hud_extras_row_hover(u64 user, u32 row, const UiRect& rect, bool forced);
// An option shows as on: its bit in the mask, and during the tutorial run
// only options 0, 2, 3 and 5.
bool hud_extras_shows_on(u32 option, u32 mask, bool tutorial);

// ---- Credits: the table, the mark-up text and the roll ---------------------------------------------

constexpr u32 kCreditsMarkupBytes = kCreditsTextBytes;

struct CreditsMarkup {
  char text[kCreditsMarkupBytes];
  u32 length;   // without the terminating zero
  u32 dropped;  // rows that did not fit
};
extern CreditsMarkup g_credits_markup;
// Builds g_credits_markup from the credits table (init hook).
void credits_markup_build();

struct CreditsRoll {
  f32 scroll;  // canvas units
  u8 finished;
  u8 static_form;
  UiRect band;
  UiRect static_line;  // the closing line's rectangle in the static form
  UiElementState element;
  // The text the roll scrolls (null: g_credits_markup).
  const char* text;
  u32 length;
  f32 text_end;  // the laid-out text's height, measured at opening
  u32 finishes;  // rolls that reached their end
};
extern CreditsRoll g_credits_roll;

void hud_credits_open(bool static_form);
void hud_credits_update();
void hud_credits_draw();
// The closing line from `top`, inset by 25 on both sides; its bottom.
f32 hud_credits_end_line(const UiRect& rect, const UiDrawState* state, f32 top);
// The scrolled distance at which the closing line's bottom meets the
// band's top.
f32 hud_credits_end_offset();

// ---- Display-mode list -----------------------------------------------------------------------------

struct ModesList {
  HudList list;
  u8 done;
  u32 apply_defaults;
  i32 recommended;  // the mode's index; -1 none
  u8 recommended_cached;
  UiElementState element;
  u32 chosen;  // rows chosen since start-up
};
extern ModesList g_modes_list;

void hud_modes_open(u32 apply_defaults);
void hud_modes_update();
void hud_modes_draw();
void hud_modes_choose(u32 row);
void hud_modes_activate(u64 user, u32 row);
void hud_modes_hover(u64 user, u32 row, const UiRect& rect, bool forced);
// The recommended mode's index (cached at the first call), -1 when the
// adapter has no preset.
i32 hud_modes_recommended();
// A row's text: row 0 the desktop row, the recommended mode with its mark.
u32 hud_modes_row_text(u32 row, char* out, u32 capacity);

// ---- Binding editing: the rules and texts the binding list uses -------------------------------------

constexpr u32 kBindActions = 21;
constexpr u32 kBindNone = 21;
constexpr u32 kBindPages = 4;
struct BindActionList {
  const u8* actions;
  u8 count;
};
struct BindPage {
  BindActionList keyboard;
  BindActionList pad;
};
extern const BindPage kBindingPages[kBindPages];
constexpr u32 kBindTextBuffer = 2048;
// Takes the key from a conflicting action of each key group holding
// `action` ({0, 1, 2, 3, 4} and {11, 12, 6, 7, 8, 9, 10}): the nearest
// earlier holder in the group's order loses it, else the first later one.
// A lost primary takes the secondary's place.
void binding_key_unconflict(u8 (*primary)[4], u8 (*secondary)[4], u32 action, u32 key);
// The key (0-254) taken from its conflicting holder, then: no primary ->
// the primary; both set -> the only key; else the second (the primary
// itself changes nothing).
void binding_key_set(u32 action, u32 key);
// The same rule over the four button groups, clearing the mask's bits
// from the losing actions.
void binding_button_unconflict(u32 profile, u32 action, u32 mask);
// The buttons taken from conflicting actions; an action with one button
// gains the new one, else the new mask replaces its own.
void binding_button_set(u32 profile, u32 action, u32 mask);
// The first action 0-20 other than 5 without a binding; 21 when all are
// bound.
u32 binding_first_unbound_key();
u32 binding_first_unbound_button(u32 profile);
// A key's display text: its icon mark-up, else its name; row 95 for none.
const char* binding_key_display(u32 key);
// Per action its text (the first key or button, row 95 when unbound, and
// " <row 96> <second>" when there is a second), written one after another
// into the buffer (kBindTextBuffer bytes); texts that no longer fit are
// cut, the ones after them "".
void binding_key_texts(const char* out[kBindActions], char* buffer);
void binding_button_texts(u32 slot, char* buffer, const char* out[kBindActions]);
// The texts of every pad bit 0-31 a device row names, and of all 256 keys,
// concatenated (the glyphs the list's font prepares); the length written.
u32 binding_all_button_names(char* buffer, u32 capacity, u32 device);
u32 binding_all_key_names(char* buffer, u32 capacity);

// ---- Binding list ----------------------------------------------------------------------------------

constexpr i32 kBindsPriority = 0x7fff8000;
// The binding column's text while a row captures.
constexpr u32 kBindsCaptureRow = 597;
constexpr u32 kBindsClaimValue = 126;
struct BindsReceiver {
  InputReceiver base;  // first: the receiver callbacks see the record
};
struct BindsList {
  HudList list;
  u8 done;
  i8 device;  // -1 the keyboard, else a pad slot
  u8 device_index;
  u8 device_type;
  u8 pad_list;   // 1 for a pad list
  u8 capturing;
  u8 waiting_release;
  i16 captured;  // -1 none
  const u8* actions;
  u8 action_count;
  f32 name_width;
  f32 pitch;
  BindsReceiver receiver;
  u32 claim;
  u8 receiver_added;
  const char* texts[kBindActions];
  UiElementState element;
  u32 bound;     // bindings set by capture
  u32 restored;  // saved bindings restored after a device was lost
};
extern BindsList g_binds_list;

void hud_binds_open(i32 device, u32 page);
void hud_binds_update();
void hud_binds_draw();
void hud_binds_capture_start();
void hud_binds_activate(u64 user, u32 row);
void hud_binds_hover(u64 user, u32 row, const UiRect& rect, bool forced);
// The receiver's callback: takes a key or button pressed alone, and
// clears what the game sees.
void hud_binds_receiver(InputReceiver* receiver, InputSnapshot* snapshot);
bool hud_binds_device_ok();
f32 hud_binds_row_height();
void hud_binds_capture_frame(const UiRect& row, const UiDrawState* state, f32 y);

// ---- Track list ------------------------------------------------------------------------------------

struct TrackEntry {
  u8 own[8];  // the caller's
  u16 title_row;
  i8 number;  // negative: the title alone
};
static_assert(sizeof(TrackEntry) == 12);
struct TracksList {
  const TrackEntry* entries;
  u8 count;
  HudList list;
  u8 result;  // 0 browsing, 1 back, 2 chosen
  UiRect rect;
  UiElementState element;
};
extern TracksList g_tracks_list;

void hud_tracks_open(const TrackEntry* entries, u32 cursor, u32 count, bool right_side);
void hud_tracks_update();
void hud_tracks_draw();
void hud_tracks_activate(u64 user, u32 row);
void hud_tracks_hover(u64 user, u32 row, const UiRect& rect, bool forced);
u32 hud_tracks_row_text(u32 row, char* out, u32 capacity, u32* colour);
// Spacing s = (height - n x row height) / (n + 3), top margin 2s.
void hud_tracks_spacing(u32 rows, f32 height, f32 row_height, f32 out[2]);

// ---- Ship chooser ----------------------------------------------------------------------------------

// What the chooser needs of song play's ship catalogue and ship-model
// streaming control; song play fills it at start-up (null: no ships).
struct ShipChooserOps {
  u32 (*count)();
  i32 (*name_row)(u32 ship);         // -1 none
  i32 (*description_row)(u32 ship);  // -1 none
  i8 (*loaded)();                    // the model linked now
  void (*set_shown)(i8 ship);        // the model the chooser shows
  bool (*switch_held)();             // a switch is under way
  void (*switch_begin)();
  bool (*switch_end)();              // false while it must wait
  void (*draw_preview)(u32 ship, const Mat34& rotation, f32 scale);
  f64* frontend_clock;
};
extern const ShipChooserOps* g_ship_chooser_ops;

constexpr u32 kShipChooserMax = 12;
struct ShipChooser {
  HudList list;
  u8 switched;
  f32 spin;
  f32 preview, target, velocity;
  f64 elapsed;
  UiRect list_rect;
  UiRect description_rect;
  UiElementState element;
  f32 description_size;
  f32 kick;
  u32 switches_begun;
  u32 switches_ended;
};
extern ShipChooser g_ship_chooser;

bool hud_ship_unlocked(u32 ship, u64 unlock_word);
void hud_ship_open();
void hud_ship_update();
void hud_ship_draw();
void hud_ship_set_cursor(HudList* list, u32 index);
// s = (height - n x row height - 50) / (n - 1); one ship: 0.
f32 hud_ship_spacing(u32 rows, f32 height, f32 row_height);
u32 hud_ship_row_text(u32 row, char* out, u32 capacity, u32* colour);
void hud_ship_margins(f32 row_height, f32 out[2]);
void hud_ship_preview_step();
void hud_ship_hover(u64 user, u32 row, const UiRect& rect, bool forced);
void hud_ship_activate(u64 user, u32 row);

// ---- The run line ----------------------------------------------------------------------------------

// Every list panel's own record back to closed (the framework's reset
// calls it).
void hud_lists_reset();
// "zorvane: lists: extras saves S, credits rolls R (markup B bytes, dropped
// D), modes chosen M, bindings set K (restored T), ship switches W/E".
void hud_lists_print_summary();
