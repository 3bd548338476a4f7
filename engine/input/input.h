#pragma once
// Input devices and bindings. Once per frame every game controller is
// folded into eight pad slots (0-3 XInput users, 4-6 DirectInput devices,
// 7 the Wii remote; slot number 8 means the keyboard) and copied with the
// keyboard into one snapshot. Game code never reads a pad bit or a key:
// it asks for an action on behalf of a player, and every input code a
// binding reads must have been granted to the asker through the claim
// tree, so a layer laid over another takes inputs away from it without
// either knowing. Key events between frames go to the input receivers,
// sorted by the same tree. The one rule a caller must know: a code is
// readable from the frame after it was first asked for, and only while it
// is asked for every frame.
#include "engine/core/types.h"
#include "engine/core/window.h"
#include "engine/text/row_format.h"

// ---- Pad state -------------------------------------------------------------------------------

constexpr u32 kPadSlots = 8;
constexpr u8 kSlotKeyboard = 8;  // the keyboard, or none, wherever a slot is named
constexpr u32 kPadButtons = 24;
constexpr u8 kNoPadButton = 24;  // bindings: no button
constexpr u8 kNoStickDirection = 8;

// Pad bits: the one button layout of the program (guitar frets in brackets).
enum PadBit : u32 {
  kPadUp = 0,    // strum up
  kPadDown = 1,  // strum down
  kPadLeft = 2,
  kPadRight = 3,
  kPadY = 4,   // yellow
  kPadA = 5,   // green
  kPadX = 6,   // blue
  kPadB = 7,   // red
  kPadLB = 8,  // orange
  kPadLT = 9,
  kPadRB = 10,
  kPadRT = 11,
  kPadStart = 12,
  kPadBack = 13,
  kPadLThumb = 14,
  kPadRThumb = 15,
};

// A stick, set by input_stick_set from a vector (x, y); y is positive
// upwards.
struct StickState {
  f32 x;  // clamped to the unit circle
  f32 y;
  f32 raw_x;
  f32 raw_y;
  f32 heading_x;  // kept while the stick rests at (0, 0)
  f32 heading_y;
  f32 magnitude;
};

struct PadState {
  u32 buttons;  // bits 0..23; 24..31 are always 0 here
  f32 analog[kPadButtons];
  StickState sticks[2];  // on guitars stick 1's x is the whammy bar
  f32 extra[6];          // extra[0]: guitar or remote tilt
  u8 can_rumble;
};

struct PadSlot {
  u8 connected;
  PadState current;
  PadState previous;
};

extern PadSlot g_pad_slots[kPadSlots];

// Connected slots of this frame, in slot order.
struct PadConnectedList {
  u8 count;
  u8 slots[kPadSlots];
};
extern PadConnectedList g_pad_connected;

// Per slot the first word of its device's row {row, class, prompt set,
// guitar kind}; 255 in every byte while the slot has no device.
extern u8 g_slot_device_words[kPadSlots][4];

// ---- Device types ----------------------------------------------------------------------------

// Object kinds of the custom DirectInput formats.
enum DeviceObjectKind : u8 {
  kObjX,
  kObjY,
  kObjZ,
  kObjRx,
  kObjRy,
  kObjRz,
  kObjSlider,
  kObjButton,
  kObjKey,
  kObjHat,
  kObjOther
};
struct DeviceObjectEntry {
  u8 kind;
  u8 offset;  // in the device frame
};

// The raw-report map of a raw-HID device: {whole byte, report byte, bit,
// target kind (0 button byte, 1 axis, 2 hat), device-frame offset}.
struct RawReportEntry {
  u8 whole;
  u8 report_byte;
  u8 bit;
  u8 target;
  u8 frame_offset;
};
static_assert(sizeof(RawReportEntry) == 5);
// The ten rows of "Stage Guitar 3 for Console (R) 3", filled before main.
extern RawReportEntry input_raw_report_map[10];

// A pressure axis of the device frame to the analog value of a pad bit.
struct AxisMapEntry {
  u8 offset;
  u8 pad_bit;
};

constexpr u32 kDeviceKindDirectInput = 0;
constexpr u32 kDeviceKindRawHid = 1;
constexpr u32 kDeviceKindBuiltIn = 2;

struct DeviceType {
  u8 row;
  u8 device_class;  // 1: guitar
  u8 prompt_set;
  i8 guitar_kind;    // -1 none, 0 Console-3 guitar, 1 XInput guitar, 2 Wii guitar
  const char* name;  // null: matched by nothing (the generic row)
  u32 product_word;  // vendor id | product id << 16; 0: by name only
  u32 kind;
  f32 transform[8];                  // sx0 sy0 ox0 oy0 sx1 sy1 ox1 oy1
  const DeviceObjectEntry* objects;  // custom format (kind 0), or null
  const RawReportEntry* report_map;  // kind 1, or null
  u16 layout_count;                  // entries of the object list or report map
  u8 button_count;
  u8 axis_count;
  const u8* button_map;  // device button i sets pad bit map[i] (255: ignored); null: none
  const AxisMapEntry* axis_map;
};

constexpr u32 kDeviceTypeRows = 10;
extern const DeviceType kDeviceTypes[kDeviceTypeRows];

// The row of a device: rows 1-9 by a non-zero product word first, then by
// exactly equal name; else row 0.
const DeviceType* input_device_type_find(u32 product_word, const char* name, u32 name_length);
// The device button that sets a pad bit in a row, or -1.
i32 input_device_button_index(u32 row, u32 pad_bit);
// The row of a slot's device, or -1 when the slot has none.
i32 input_slot_device_type(u32 slot);

// ---- Pads: conversions and services ----------------------------------------------------------

void input_stick_set(StickState* stick, f32 x, f32 y);
// A 0..65535 device axis to -1..1 (a dead band around the middle).
f32 input_axis_to_unit(i32 v);
// Up, right, down, left from a hat in hundredths of a degree; false (all
// clear) while it is centred.
bool input_pov_to_dpad(u32 hat, bool directions[4]);
// An XInput thumb value to -1..1 through its dead zone.
f32 input_thumb_to_unit(i32 v, i32 dead_zone);
// An XInput trigger to the analog value of LT or RT.
f32 input_trigger_to_unit(u32 t);
// The Wii remote's pitch in degrees, folded to -1..1.
f32 input_tilt_fold(f32 pitch_degrees);

// XInput vibration of user 0..3: left motor 0, right motor strength x 65535.9.
void input_set_rumble(u32 user, f32 strength);

void input_pads_init();
void input_pads_sample();
// WM_INPUT: the raw-input handle of the message.
void input_raw_input_message(intptr_t raw_input);

// Shut-down: WMI (and COM when input started it); the DirectInput devices
// and interface; the hidden window DirectInput needs.
void input_wmi_release();
void input_dinput_release();
void input_pad_window_destroy();

// DirectInput's record of one device; a record keeps its device (by
// instance GUID) for the run.
struct DinputRecordView {
  u8 in_use;
  u8 active;
  u8 row;
  u8 layout_flags;  // 1 combined trigger, 2 hat, 4 extra axes
  u8 axis_flags;    // 1 X, 2 Y, 4 Z, 8 Rx, 16 Ry, 32 Rz
  u8 button_count;
  const char* product_name;
  const u8* frame;  // the 80-byte device frame
};
DinputRecordView input_dinput_record(u32 index);
u32 input_dinput_record_count();
// Re-scans: the interval of the last one and the frames until the next.
u32 input_dinput_rescan_interval();
u32 input_dinput_rescan_countdown();
// A game-side step sets the hold to 1 every frame while a single player is
// bound to a pad; re-scans wait while it is non-zero.
void input_dinput_hold_rescans(u32 frames);

// ---- Keyboard and mouse ----------------------------------------------------------------------

// 256 key bits (key k: bit k % 32 of word k / 32) and the lock toggles
// (bit 0 Caps Lock, 1 Num Lock, 2 Scroll Lock).
struct KeyboardState {
  u32 keys[8];
  u8 toggles;
};

extern KeyboardState g_keyboard_current;
extern KeyboardState g_keyboard_previous;

// Keyboard-focus byte, written by the window's pump before every message:
// 1 while the window is active, not minimised, not closing and focused.
extern u8 input_keyboard_focus;
// Receiver-dispatch mark: set by the frame before input_receivers_sort,
// cleared by input_frame_update. Removal never depends on it.
extern u8 input_dispatch_mark;

// The two Enter keys as the window saw them ("changed": seen).
struct InputEnterState {
  u8 enter_changed;
  u8 enter_down;
  u8 separator_changed;  // the number pad's Enter
  u8 separator_down;
};
extern InputEnterState input_enter_state;

// Raw mouse state, written by the window between frames: client pixels,
// buttons (1 left, 2 middle, 4 right, 8 and 16 the extra buttons) and the
// last wheel message's steps.
struct InputMouseRaw {
  i16 x;
  i16 y;
  u16 buttons;
  f32 wheel;
};
extern InputMouseRaw input_mouse_raw;

// The sampled mouse: position word (x | y << 16), buttons and wheel.
struct MouseSample {
  u32 position;
  u16 buttons;
  f32 wheel;
};
extern MouseSample g_mouse_current;
extern MouseSample g_mouse_previous;

void input_keyboard_init();
void input_keyboard_unhook();
void input_keys_sample();
void input_mouse_sample();
// The Windows keys as the hook last saw them (left, right).
bool input_windows_key_down(bool right);

// The key code of a virtual key under the modifier bits (kMod* of
// engine/core/window.h; a US layout in the system's character codes: Enter
// and the number pad's Enter give 10), 0 for none.
u32 input_vk_to_char(u32 virtual_key, u32 modifiers);
// The code of a held key: for the first non-zero word its number x 32 +
// its highest set bit; -1 when no key is held.
i32 input_first_key_down(const u32 keys[8]);
// The key-name table: the name of a virtual key, and its icon mark-up or
// null.
const char* input_key_name(u32 virtual_key);
const char* input_key_icon(u32 virtual_key);
// Bit 0 either Shift, bit 1 either Ctrl, bit 2 either Alt.
u32 input_key_modifiers(const KeyboardState& state);
inline bool input_key_held(const KeyboardState& state, u32 vk) {
  return (state.keys[(vk & 0xFF) >> 5] >> (vk & 31)) & 1;
}

// ---- Snapshot, codes and actions -------------------------------------------------------------

struct InputSnapshot {
  struct {
    PadState current;
    PadState previous;
  } pads[kPadSlots];
  KeyboardState keys_current;
  KeyboardState keys_previous;
};
extern InputSnapshot g_input_snapshot;

constexpr u32 kInputCodes = 489;
inline u32 input_code_button(u32 slot, u32 button) { return 1 + 29 * slot + button; }
inline u32 input_code_stick(u32 slot, u32 stick, u32 axis) { return 1 + 29 * slot + 24 + 2 * stick + axis; }
inline u32 input_code_extra(u32 slot) { return 1 + 29 * slot + 28; }
inline u32 input_code_key(u32 vk) { return 233 + vk; }

// Player device records: 0 and 1 players 1 and 2 (set by the game), 2
// every present device (rebuilt each frame). Bit s: pad slot s, bit 8:
// the keyboard.
struct PlayerDevices {
  u16 mask;
  u8 count;
  u8 slots[9];
};
extern PlayerDevices g_input_players[3];

struct InputMenuState {
  u8 owner;  // the player record that drives menus
  u8 menu_slot;
  u8 first_pad_seen;
  u8 pad_used;
  f32 stick_threshold;
  f32 stick_scale;  // a stick direction's analog value: clamp(offset + scale x |v|, 0, 1)
  f32 stick_offset;
  u32 root_claim;
};
extern InputMenuState g_input_menu;

enum InputEvaluator : u8 { kEvalNone, kEvalButton, kEvalControl, kEvalAxis, kEvalExtraAxis };

// One binding of an action: an evaluator and its parameters.
struct InputBinding {
  u8 evaluator;
  union {
    struct {
      i8 claim_value;
      u8 pad_button;       // 24 none
      u8 stick_direction;  // 8 none; bit 0 positive, bit 1 y axis, bits 2.. stick
      u8 keys[3];
      u8 modifiers;  // what key 3 needs, exactly
    } button;
    struct {
      u8 control;  // 0..20
      u8 fixed_keys;
      u8 sticks_allowed;
    } control;
    struct {
      u8 stick;
      u8 axis;
      i8 claim_value;
      f32 scale;
    } axis;
    struct {
      u8 index;
      i8 claim_value;
      f32 scale;
    } extra;
  };
};

constexpr u32 kInputActions = 35;  // ids 1..35
constexpr u32 kInputBindingsPerAction = 8;
struct InputAction {
  u8 count;
  InputBinding bindings[kInputBindingsPerAction];
};
extern InputAction g_input_actions[kInputActions + 1];

struct InputBindingResult {
  u8 held;
  u16 presses;
  f32 value;
};

// Sets an action's bindings (ids 1..35; at most 8); false when refused.
bool input_action_set(u32 action, const InputBinding* bindings, u32 count);
InputBinding input_button_binding(i8 claim_value, u8 pad_button, u8 stick_direction, u8 key1, u8 key2, u8 key3,
                                  u8 modifiers);
InputBinding input_control_binding(u8 control, bool fixed_keys, bool sticks_allowed);
InputBinding input_axis_binding(u8 stick, u8 axis, i8 claim_value, f32 scale);
InputBinding input_extra_axis_binding(u8 index, i8 claim_value, f32 scale);

// Runs one binding for a player through a claim.
InputBindingResult input_binding_evaluate(const InputBinding& binding, u32* reader, u32 claim, u32 player);
// The number of the action's inputs that went down this frame.
u32 input_action_value(u32* reader, u32 claim, u32 action, u32 player);
// True when any binding of the action reports held.
bool input_action_pressed(u32 action, u32* reader, u32 claim, u32 player);
// The sum of the action's axis and extra-axis results.
f32 input_action_axis_sum(u32* reader, u32 claim, u32 action, u32 player);

// Reads one code for the asker: the snapshot when the code is granted to
// the claim this frame, else null (the first read of a code takes a reader
// record; it is readable from the next frame on).
const InputSnapshot* input_read_code(u32 claim, u32* reader, u32 code, i8 value);

// ---- Controller profiles (the key-binding block) ---------------------------------------------

constexpr u32 kInputControls = 21;
constexpr u32 kInputProfiles = 8;

struct ControllerProfile {
  char device_name[128];
  u8 guitar_flag;  // controls 2, 3, 4 take the masks of 11, 12, 13
  u8 reserved[3];
  u32 masks[kInputControls];  // bits 0..23 pad buttons, 24..31 stick directions
};
static_assert(sizeof(ControllerProfile) == 216);

struct KeyBindingBlock {
  u8 primary[kInputControls][4];  // byte 0: the virtual key (255 none)
  u8 secondary[kInputControls][4];
  u32 profile_count;
  ControllerProfile profiles[kInputProfiles];
};
static_assert(sizeof(KeyBindingBlock) == 1900);

// The working key-binding block, and per pad slot its profile (-1 none;
// assigned by input_profiles_assign).
extern KeyBindingBlock g_input_key_bindings;
extern i8 g_input_slot_profile[kPadSlots];
// The device row whose glyphs prompts show in place of the menu slot's
// (255: none).
extern u8 g_input_prompt_override;
// The built-in keys of each control (255 none); the fourth is skipped
// while Num Lock is on.
extern const u8 kInputFixedKeys[kInputControls][4];

// ---- Claims and receivers --------------------------------------------------------------------

constexpr u32 kInputClaims = 8;
constexpr u32 kInputReaders = 16;
constexpr u32 kInputReceivers = 8;

// Renews (when `previous` is live under this parent) or takes a child
// claim of `parent` with `value` (its rank among siblings, higher first);
// 0 when the parent is stale or the pool is empty.
u32 input_claim(u32 previous, u32 parent, i8 value);
// True while a claim handle names a live claim.
bool input_claim_live(u32 claim);

// A receiver object begins with these callbacks (any may be empty), then
// its index in the receiver array.
struct InputReceiver;
struct InputReceiver {
  void (*frame_update)(InputReceiver* self, InputSnapshot* snapshot);
  bool (*key_down)(InputReceiver* self, u32 character, u32 virtual_key, u32 modifiers);
  bool (*key_up)(InputReceiver* self, u32 character, u32 virtual_key, u32 modifiers);
  u32 index;
};

// At most 8 receivers; false when refused.
bool input_receiver_add(InputReceiver* receiver, u32 claim, i32 priority);
void input_receiver_set_priority(InputReceiver* receiver, u32 claim, i32 priority);
void input_receiver_remove(InputReceiver* receiver);
u32 input_receiver_count();
// Entry i: its order key (rank << 16 | 0x8000 - priority) and object.
u32 input_receiver_order_key(u32 index);
InputReceiver* input_receiver_at(u32 index);

// Offers a key to the receivers in order; true when one consumed it.
bool input_dispatch_key_down(u32 modifiers, u32 virtual_key, u32 key_code);
bool input_dispatch_key_up(u32 modifiers, u32 virtual_key, u32 key_code);

// The engine's two claims under the root (game: value 0, menu: value 1),
// each with one reader variable, and its receiver (the Alt keys).
extern u32 g_input_game_claim;
extern u32 g_input_menu_claim;
extern u32 g_input_game_reader;
extern u32 g_input_menu_reader;
extern InputReceiver g_input_engine_receiver;

// The display services the engine receiver's Alt+Enter needs, filled by
// the graphics device (input sits below it).
struct InputDisplayOps {
  bool (*full_screen)();
  void (*apply_fullscreen)(bool full_screen, bool follow_window);
};
extern const InputDisplayOps* g_input_display;

// ---- Prompt maps -----------------------------------------------------------------------------------

// Prompt maps: 35 icon ids of the text layer's icon table (0 none) for pad
// bits 0..23, stick directions 24..31 (bit 24 + k) and three further
// glyphs 32..34, then a flag byte. Map n (0..5) belongs to prompt set n;
// set 4, the guitars, has no map of its own (it stays empty): a guitar
// uses map 7 + its guitar kind (6 for kind -1). input_init builds them.
// The game's type-38 handler writes the flag byte of map 1 directly: 1
// while the level holds items of type 38, 0 after the level's shut-down.
constexpr u32 kButtonMaps = 10;
constexpr u32 kButtonMapBytes = 36;
constexpr u32 kButtonMapFlag = 35;
constexpr u32 kPromptEntries = 35;
constexpr u32 kPromptGuitarMapBase = 7;  // + guitar kind
extern u8 g_input_button_maps[kButtonMaps][kButtonMapBytes];
// Map n (0 to 9), or null.
u8* input_button_map_get(u32 n);
// The prompt map of a DeviceType row, or null for a row out of range.
const u8* input_prompt_map_for_row(u32 row);
// Per pad slot the prompt map of its device (null: none; cleared by
// input_receivers_reset, set each frame for every slot with a device and
// by the profile step).
extern const u8* g_input_slot_prompt_map[kPadSlots];

// ---- Profile assignment and the profile queries ---------------------------------------------

// Default control masks by kind of device, and the guitar remap (control
// to the control whose mask a guitar profile, or the keyboard under option
// bit 11, uses: only 2, 3, 4 change, to 11, 12, 13).
extern const u32 kInputPadDefaultMasks[kInputControls];
extern const u32 kInputGuitarDefaultMasks[kInputControls];
extern const u32 kInputGenericDefaultMasks[kInputControls];
extern const u8 kInputGuitarRemap[kInputControls];

// Per profile the DeviceType row of the device it was last given to.
extern u8 g_input_profile_rows[kInputProfiles];
// While non-zero the profile step only counts it down.
extern u8 g_input_profile_hold;

// True while player 1 alone plays and its first device is a pad.
bool input_single_player_on_pad();
// Each frame once the save image is in memory: every connected pad slot
// gets the profile of its device model's name (a new one, or one of the
// eight replaced at random, for a model not seen before); then the block
// goes to the save image when it changed.
void input_profiles_assign();
// Copies the working key-binding block over the save image's copy and asks
// for a save when a byte differs; true when it did.
bool input_save_bindings_if_changed();

// What the profile step and the prompts did: slots that took a profile
// other than the one they held (made: a new profile for a model not seen
// before), and prompt texts of a control drawn from a profile's mask or,
// failing one, from a key.
struct InputProfileCounts {
  u32 slots_assigned;
  u32 made;
  u32 prompts_from_profiles;
  u32 prompts_from_keys;
};
extern InputProfileCounts g_input_profile_counts;
// The run's line: the working block's profile count, then the counts.
void input_profiles_line(char* out, u32 size);

// ---- Queries the screens ask ----------------------------------------------------------------

// Set by menu screens and the back sign; input_back_pressed reports it.
extern u8 g_input_back_request;

// The DeviceType row of a slot's device; when it has none, the row
// remembered in its slot device word, or 0.
u32 input_slot_device_row(u32 slot);
// A pad slot with a device and a profile: true, with whether its row is a
// guitar (5..9) and the profile's guitar flag. The keyboard (slot 8): true,
// not a guitar, with option bit 11 as the flag. Otherwise false.
bool input_slot_guitar_info(u32 slot, bool* is_guitar, bool* guitar_flag);
// The remembered menu slot while the menu owner's record holds it, else
// the owner's first slot when that is a pad, else the remembered slot.
u32 input_menu_slot();
// The owner's only slot; else its first pad slot whose profile mask of the
// control has a pad button that went down this frame; 8 when none.
u32 input_menu_slot_pressing(u32 control);
// The menu slot is connected and its device has class 1 (guitar); class 2.
bool input_menu_pad_is_guitar();
bool input_menu_pad_class2();
// The player's first slot is a pad that is no longer connected.
bool input_player_pad_lost(u32 player);
// The buttons word with the stick directions at +-0.8 in bits 24..31
// (stick 0: 24 left, 25 right, 26 down, 27 up; stick 1 likewise from 28).
u32 input_stick_bits(const PadState& pad);
// A connected slot has a button held or a stick past 0.8, or a key is held.
bool input_any_activity();
// Menu action 6 pressed for the menu owner, the first extra mouse button
// went down, or a back request is set.
bool input_back_pressed();

// ---- Button prompts ------------------------------------------------------------------------------

// The localized texts prompts show, from the owner of the string table (the
// engine holds none): 74 + a stick-direction bit (24..31) names the
// direction, 97 words a device button's number. Null, or a null text:
// none.
using InputPromptText = const char* (*)(u32 text_id);
extern InputPromptText g_input_prompt_text;

constexpr u32 kPromptTextStickBase = 74;
constexpr u32 kPromptTextDeviceButton = 97;
// Its one argument: the button's number.
constexpr TextRowId kPromptRowDeviceButton = {kPromptTextDeviceButton, "i"};
// Longest prompt text, its NUL included; longer texts are cut.
constexpr u32 kPromptTextCapacity = 128;

// The prompt of a control (0..20; fixed: the built-in keys) for the device
// the player is using: that of a single player on a pad, else the menu slot
// once a pad was used, else the keyboard. A pad with a profile shows the
// highest bit of the control's mask: its icon mark-up, else the stick
// direction's name, else the device button's number; the keyboard (or a
// pad without profile or mask) shows the key's icon mark-up or name. Writes
// the text and a NUL (cut to capacity - 1 bytes) and returns its length.
u32 input_prompt_for_control(u32 control, bool fixed_keys, char* out, u32 capacity);
// The text of one pad bit (0..34) of a DeviceType row as prompts show it:
// the row's icon mark-up, else the stick direction's name, else the device
// button's number; empty for a row outside the table. Writes the text and
// a NUL (cut to capacity - 1 bytes) and returns its length.
u32 input_binding_text(u32 row, char* out, u32 capacity, u32 bit);
// The text tokens of the control bindings: user word control | fixed keys
// << 8. The length, and the writer (text and NUL at out, within room bytes;
// the length written).
u32 input_control_token_length(u32 key, u32 user);
u32 input_control_token_write(char* out, u32 room, u32 key, u32 user);
// The menu actions' tokens: user word pad bit (24 none) | key << 8. The
// icon of the menu slot's prompt map entry for the bit, else the key's
// icon mark-up or name.
u32 input_menu_token_length(u32 key, u32 user);
u32 input_menu_token_write(char* out, u32 room, u32 key, u32 user);
// The prompt map the key-name tokens read: the forced row's while the
// prompt override is not 255, else that of the menu slot's device; null
// when there is none.
const u8* input_key_token_map();

// ---- The input step -----------------------------------------------------------------------------

// Start-up in the systems layer; its teardown record undoes it.
void input_init();
// The working key block back to the save image's default keys (fire: Space
// and Enter; control 3: N), no profiles.
void input_key_bindings_defaults();
// When the game attaches: the gameplay actions (control bindings 1..6 and
// 13..30, axis and extra-axis bindings 11, 12 and 31..35) and a text token
// for each control binding that has one (user word control | fixed keys << 8).
void input_game_actions_init();
// The keys of every action token (the menu actions' and the gameplay
// controls'), each once, into out; how many there are (the string table's
// generator keeps row names off them).
u32 input_action_token_keys(u32* out, u32 capacity);
// Arena bytes input_init takes.
size_t input_startup_arena_bytes();
void input_receivers_reset();
void input_receivers_sort();
void input_frame_update();
void input_claims_frame_release();
void input_claims_reset_lists();
// Forgets the claim, reader and receiver pools that input_init took from the
// arena, before the arena space is given back (a later input_init builds them
// again); claims and readers read as stale until then.
void input_claims_release();
