#pragma once
// The shared option screens (ids 0-17 of both manager stacks): the options
// menu and its pages (display, graphics, video, controls, gamepad, guitar
// and keyboard settings, binding editor, volume, gameplay), the guitar's
// device information, and the screens that only open a panel (extras
// toggles, ship choice). One factory registers them in each manager's
// stack, so each manager has instances of its own; the readiness gate (15)
// lives with the front end (frontend_screens.h), and the latency and
// calibration screens (11, 13, 14) with their own (latency_screens.h).
//
// Settings edited here live in the live options (volumes, ship) or in the
// shared scratch (toggles, the per-player flag, the preset) and are
// written to the save image when the screen is left; a save is asked for
// only when something changed. Volumes apply at once; the wanted display
// flags go to the graphics device at once.
//
// Pads, profiles and device rows come through OptionDeviceOps (input by
// default; tests fake them). Main thread only.
#include "engine/core/types.h"
#include "engine/ui/menu_list.h"
#include "engine/ui/menu_steppers.h"
#include "game/screens/menu_screen.h"

struct SaveOptions;
struct ScreenStack;

// Shared ids.
constexpr i32 kOptScreenMenu = 0;
constexpr i32 kOptScreenDisplay = 1;
constexpr i32 kOptScreenGraphics = 2;
constexpr i32 kOptScreenVideo = 3;
constexpr i32 kOptScreenControls = 4;
constexpr i32 kOptScreenGamepad = 5;
constexpr i32 kOptScreenGuitar = 6;
constexpr i32 kOptScreenKeyboard = 7;
constexpr i32 kOptScreenBindings = 8;
constexpr i32 kOptScreenVolume = 9;
constexpr i32 kOptScreenGameplay = 10;
constexpr i32 kOptScreenLatency = 11;
constexpr i32 kOptScreenDevice = 12;
constexpr i32 kOptScreenExtras = 16;
constexpr i32 kOptScreenShip = 17;

// The save's option-flag bit of the keyboard's per-player flag.
constexpr u16 kOptKeyboardFlagBit = 1u << 11;
// The one-time notice byte's bit the gameplay page's first toggle sets.
constexpr u8 kOptNoticeGameplay = 1u << 0;

// ---- Toggle sets ------------------------------------------------------------------------------

struct ToggleDesc {
  const u32* masks;  // bits of the save's option flags word
  u32 count;
};
constexpr u32 kToggleSetMax = 4;
struct ToggleSet {
  const ToggleDesc* desc;
  u8 values[kToggleSetMax];  // 0 off, 1 on
};
extern const ToggleDesc kGamepadToggles;   // 0x20, 0x200
extern const ToggleDesc kGuitarToggles;    // 0x8, 0x10
extern const ToggleDesc kGameplayToggles;  // 0x2, 0x400, 0x4, 0x100

// Stores the descriptor; each value = whether its mask's bits are set.
void screen_toggles_load(const ToggleDesc* desc, ToggleSet* set);
// The flags word changes only when its masked bits differ from the
// values; then the live options go into the image and one save is asked.
void screen_toggles_store(const u8* values, const u32* masks, u32 count);
// Each toggle's sign line: LED image 1 on, 2 off (items from the first toggle).
void screen_toggles_show(const ToggleSet* set, MenuListItem* items);

// ---- The per-player flag ---------------------------------------------------------------------

// Slot -1 (or 255, the stored keyboard slot): option bit 11, one save when
// it changes. A pad slot: its profile's flag, and the bindings saved when
// they changed.
void screen_player_flag_store(i32 slot, u8 value);
// With the first item selected, left or right (actions 3, 4) flips the
// flag (cue 26); the first item's value line always shows text 41 or 42.
void screen_player_flag_toggle(u8* flag, MenuListItem* items, bool selected);
// The first slot of the menu pad list whose device class is `device_class`
// (0 gamepad, 1 guitar), -1 when none.
i32 screen_menu_pad_of_class(u32 device_class);
// A click on a volume bar: the bar step under the pointer (0-9, -1 left of
// the bar) plus one, the volume it sets; -1 for none.
i32 screen_volume_of_bar_step(i32 step);
// Whether any of the 1024 bytes of the live options differ from the image's.
bool screen_options_changed(const SaveOptions* live);

// ---- What the screens ask of input and the ending presentation -----------------------------

struct OptionDeviceOps {
  // The menu pad list's slots (pad slots 0-7; 8 the keyboard) and count.
  u32 (*menu_list)(u8* slots, u32 capacity);
  // Null: input's menu slot.
  u32 (*menu_slot)();
  bool (*connected)(u32 slot);
  // The device-type row of a slot's device, -1 none; its class (0-2).
  i32 (*row)(u32 slot);
  // The slot's pad profile, -1 none.
  i32 (*profile)(u32 slot);
};
// Null: input's answers.
extern const OptionDeviceOps* g_option_devices;
// The closing credits' presentation state (2 idle); the gameplay page's
// first item is enabled only while it is idle.
extern u8 g_ending_presentation_state;
constexpr u8 kEndingPresentationIdle = 2;

// ---- Screens' records ------------------------------------------------------------------------

// Value lines a page shows, cached so that a line is set again only when
// its value changes (a set starts the line's wipe).
struct OptionScreen {
  MenuScreen menu;
  const MenuPage* page;     // laid out at the first entry
  u16 title;
  u8 shown[kMenuItemsMax];  // 255: not shown since the signs came
  u8 pad_seen;              // bit 0 the menu pad connected now, bit 1 in the previous frame
};
struct VideoScratch {
  MenuRepeatState stepper;
  u8 preset;  // 0-3, 4 none of the presets
};
struct GamepadScratch {
  ToggleSet toggles;
  u8 pad_slot;
  u8 flag;
};
struct GuitarScratch {
  ToggleSet toggles;
};
struct KeyboardScratch {
  u8 pad_slot;  // 255
  u8 flag;
};
struct VolumeScratch {
  MenuRepeatState stepper;
};
struct GameplayScratch {
  ToggleSet toggles;
};
struct DeviceScratch {
  u8 profile;  // 255 none
  u8 row;      // 255 none
  u8 slot;
};
struct ShipScratch {
  u8 variant;
};

// The display flags' four presets (vsync and the quality rows).
constexpr u32 kOptPresets = 4;
extern const u8 kOptPresetFlags[kOptPresets];
// The preset whose flags (bit 0 cleared when unsupported) equal the
// current flags; 4 when none does.
u8 screen_video_preset_of(u8 current, bool multisample);

// ---- Item actions of the option pages --------------------------------------------------------

void opt_item_controls(void* screen);
void opt_item_video(void* screen);
void opt_item_volume(void* screen);
void opt_item_gameplay(void* screen);
void opt_item_latency(void* screen);
void opt_item_keyboard(void* screen);
void opt_item_gamepad(void* screen);
void opt_item_guitar(void* screen);
bool opt_enabled_gamepad(void* screen, u32 index);
bool opt_enabled_guitar(void* screen, u32 index);
void opt_item_flag(void* screen);
bool opt_enabled_unbound(void* screen, u32 index);
void opt_item_toggle(void* screen);
bool opt_enabled_pad_steady(void* screen, u32 index);
void opt_item_gamepad_bindings(void* screen);
void opt_item_device_info(void* screen);
void opt_item_keyboard_bindings(void* screen);
void opt_click_volume(void* screen, u32 index, u32 half);
bool opt_enabled_ending_idle(void* screen, u32 index);
void opt_item_display(void* screen);
void opt_adjust_preset(void* screen, u32 index, u32 half, f32 x, f32 y);
void opt_item_graphics(void* screen);
void opt_item_graphics_flag(void* screen);
bool opt_enabled_multisample(void* screen, u32 index);

// ---- Registration and counts -----------------------------------------------------------------

// Registers the shared screens' record for one id (the factory's step).
void option_screens_register(ScreenStack* stack, i32 id);

struct OptionCounts {
  u32 entered;        // option screens entered (0-12, 16, 17)
  u32 toggle_stores;  // stores that changed the flags word
  u32 saves;          // saves the option screens asked for
  u32 volume_steps;   // volume changes
  u32 refused_steps;  // volume steps at an end
  u32 flips;          // display-flag flips and preset applications
  u32 device_pops;    // option screens closed because their device went
};
extern OptionCounts g_option_counts;
// "zorvane: options: entered E, toggle stores T, saves S, volume steps V
// (refused R), display flips F, device pops P, diagram opens O, diagram
// draws D (pictures Q, labels L)".
void option_screens_line(char* out, u32 size);
void option_screens_reset();
