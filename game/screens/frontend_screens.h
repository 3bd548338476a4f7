#pragma once
// The front end's own screens (ids 18-33 of its stack, above the shared
// option screens) and the readiness gate (shared screen 15).
//
// Menu screens lay out their page at init and act through their items'
// callbacks; the other screens open a panel, the challenge map, the
// turntable or a view of the background scene and close themselves when
// that reports it is done. Every run the front end starts goes through
// screen_fe_start_run. Main thread only.
#include "engine/core/types.h"
#include "game/screens/menu_screen.h"
#include "game/screens/screen_stack.h"

struct DisplayMode;
struct PictureSet;

// Front-end screen ids.
constexpr i32 kScreenLevelChoice = 20;
constexpr i32 kScreenDifficulty = 21;
constexpr i32 kScreenChallengeMap = 22;
constexpr i32 kScreenIntroOffer = 23;
constexpr i32 kScreenPlayMenu = 24;
constexpr i32 kScreenExtras = 25;
constexpr i32 kScreenGallery = 26;
constexpr i32 kScreenTurntable = 27;
constexpr i32 kScreenCredits = 28;
constexpr i32 kScreenGalleryApproach = 29;
constexpr i32 kScreenBoardDifficulty = 30;
constexpr i32 kScreenLeaderboards = 31;
constexpr i32 kScreenSongBoards = 32;
constexpr i32 kScreenBoardTable = 33;
// Shared ids the front end pushes.
constexpr i32 kScreenOptionsMenu = 0;
constexpr i32 kScreenDisplayMode = 1;
constexpr i32 kScreenGate = 15;
constexpr i32 kScreenExtrasToggles = 16;
constexpr i32 kScreenShipChoice = 17;

// Play modes (titles 329, 330, 331).
constexpr u32 kPlayModeCampaign = 0;
constexpr u32 kPlayModeSecond = 1;
constexpr u32 kPlayModeChallenges = 2;
constexpr u8 kRememberedNone = 255;
constexpr u32 kFrontEndDifficulties = 6;

// Save option flag bits the front end reads.
constexpr u16 kSaveOptionGameCompleted = 1u << 6;

// ---- Screen records -------------------------------------------------------------------------

struct LevelChoiceScreen {
  ScreenClass head;
  u8 remembered[2][kFrontEndDifficulties];  // per play mode 0-1 and difficulty; 255 none
  u32 difficulty;
  u8 shown;
};
struct DifficultyScreen {
  MenuScreen menu;
  u8 remembered[3];  // per play mode; 255 none
};
struct BoardDifficultyScreen {
  MenuScreen menu;
  u8 remembered;
};
struct GalleryScreen {
  ScreenClass head;
  u8 state;  // 0 waiting for the scene, 1 viewing, 2 closing
  u8 unlocked;
  u16 current;
};
struct SongBoardsScreen {
  ScreenClass head;
  u8 difficulty;
};
struct BoardTableScreen {
  ScreenClass head;
  u32 kind;  // 0 campaign, 1 challenge
};

// Register one front-end screen of 18 and 20-33 (19 is the song list's
// main menu, screens_least.h), in the manager's order.
void frontend_menus_register(ScreenStack* stack, i32 id);
void frontend_extras_register(ScreenStack* stack, i32 id);
// The main menu (19): its page and title, its entry, its leave.
void frontend_main_init(ScreenClass* self);
i32 frontend_main_enter(ScreenClass* self, i32 previous);
void frontend_main_leave(ScreenClass* self, i32 next);
// The readiness gate among the shared screens: its operations (null for
// the other ids, option_screens.h).
const ScreenOps* frontend_shared_ops(i32 id);
u32 frontend_shared_size(i32 id);

// The number of set bits of the 64-bit value (0-64).
u32 screen_popcount64(u32 low, u32 high);

// ---- Readiness gate ---------------------------------------------------------------------------

using GateAction = void (*)(ScreenStack* stack, u32 argument);
// Runs action at once when no save load is in flight and the ship whose
// assets are in place is the saved one; otherwise shared screen 15 waits
// for that, pops itself and runs it.
void screen_gate_open(ScreenStack* stack, GateAction action, u32 argument);
// The ship variant whose assets the front end has loaded (null: the saved
// variant, always in place).
extern u8 (*g_gate_loaded_ship)();

// ---- First-run display offer ------------------------------------------------------------------

// The display mode the offer shows first: the list index, -1 none. With a
// preset resolution (has_preset) the nearest mode; else the wide or the
// 4:3 choices at 59 or 60 Hz, progressive.
i32 frontend_offer_choose(const DisplayMode* list, u16 count, bool has_preset, u32 preset_resolution);
// Forgets the cached preset mode.
void frontend_offer_reset();

// ---- Item actions of the front end's pages ---------------------------------------------------

void fe_main_play(void* screen);
void fe_main_boards(void* screen);
void fe_main_options(void* screen);
void fe_main_extras(void* screen);
void fe_play_campaign(void* screen);
void fe_play_challenges(void* screen);
void fe_play_second(void* screen);
void fe_play_introduction(void* screen);
void fe_difficulty_item(void* screen);
void fe_extras_toggles(void* screen);
void fe_extras_gallery(void* screen);
void fe_extras_turntable(void* screen);
void fe_extras_ship(void* screen);
void fe_extras_special(void* screen);
void fe_extras_credits(void* screen);
void fe_boards_campaign(void* screen);
void fe_boards_challenge(void* screen);
void fe_boards_songs(void* screen);
void fe_board_difficulty_item(void* screen);

// ---- Gallery ----------------------------------------------------------------------------------

// PictureEntry words: bits 0-15 the picture item, 16-23 the flags (bit 0 a
// title picture), 24-30 the unlock level.
constexpr u32 kGalleryEntries = 186;
constexpr u32 kGalleryLevels = 9;
extern u32 g_gallery_entries[kGalleryEntries];
// The picture viewer's gallery set (cue 1, draw layer 20, magnified): its
// entries are the sorted table's, copied when the gallery screen enters.
extern const PictureSet kGallerySet;
// Sorts by bits 17-30, equal keys keeping their order.
void frontend_gallery_sort(u32* entries, u32 count);

// ---- Counts -----------------------------------------------------------------------------------

// What the front-end screens did, and the screens entered in order.
struct FrontEndCounts {
  u32 gate_waits;     // actions the gate held
  u32 gate_actions;   // actions the gate ran
  u32 offers;         // display offers made
  u32 panel_opens;    // campaign panel opened by the level choice
  u8 path[32];
  u32 path_length;
};
extern FrontEndCounts g_frontend_counts;
constexpr u32 kFrontEndPathLength = 32;
void frontend_path_add(i32 id);
// "zorvane: front end: offers O, gate waits W (actions A), level panels P,
// path 19 18 1 ...".
void frontend_line(char* out, u32 size);
// Forgets the counts, the cached offer and the map's preparation.
void frontend_screens_reset();
void frontend_extras_reset();
