#pragma once
// Storefront start-up, callbacks and the save-storage worker: the services
// the engine reaches through its progress link.
//
// The storefront starts before the engine (steam_startup), keeps the six
// interface pointers, the user id and the game language, registers the
// overlay callback (331) and runs the platform's callbacks once a frame
// (steam_frame). While the overlay is open an input receiver above every
// other empties all pad states, so no game code sees input.
#include "engine/core/types.h"
#include "engine/input/input.h"
#include "platform/store/store.h"

struct SteamInterfaces {
  ISteamUser* user;
  ISteamFriends* friends;
  ISteamUtils* utils;
  ISteamUserStats* user_stats;
  ISteamRemoteStorage* remote_storage;
  ISteamApps* apps;
};
extern SteamInterfaces g_steam_interfaces;

constexpr u32 kSteamLanguages = 16;
extern const char* const kSteamLanguageNames[kSteamLanguages];
// The overlay blocker's claim code and receiver priority word (unranked,
// priority 0).
constexpr i8 kSteamBlockerClaimCode = 126;
constexpr u32 kSteamBlockerPriorityWord = 0x7FFF8000u;

struct SteamState {
  u64 user_id;       // 0 until start-up reads it
  i32 language;      // 0-15
  char language_name[16];
  u32 logged_on;     // refreshed every frame
  u8 ready;          // callbacks registered
  // The overlay blocker: installed flag, claim, receiver entry index, and
  // the receiver record.
  u8 blocker_installed;
  u32 blocker_claim;
  u32 blocker_index;
  InputReceiver blocker;
  // For the exit line.
  u32 overlay_opened;
  u32 blockers_installed;
  u32 blockers_removed;
  u32 callbacks_delivered;
};
extern SteamState g_steam;

// False when the storefront cannot be started (after its message box).
bool steam_startup();
void steam_overlay_register();
void steam_board_ring_init();
void steam_stats_register();
void steam_board_pump();
void steam_board_tick_timers();
void steam_frame();
// Unregisters the callbacks and prints the storefront's exit line.
void steam_callbacks_unregister();
// The index of a language name (case-sensitive), 0 when not listed.
i32 steam_language_index(const char* name);
i32 steam_language();
// The blocker receiver's frame callback: both pad states of all eight
// slots emptied.
void steam_overlay_input_blocker(InputReceiver* self, InputSnapshot* snapshot);
// A UTF-8 persona name as at most 16 Latin-1 characters and a NUL (a
// 17-byte destination); returns the NUL's position.
constexpr u32 kSteamPersonaBytes = 17;
char* steam_persona_to_ascii(char* out, const char* utf8);

void save_io_start();
void save_io_poll();
void save_io_stop();
// The input options word of the save image; 0 while there is none.
u16 save_input_options();
// The music and effects volume steps of the save image; false while
// there is none (save_image.cpp).
bool save_volume_steps(u8* music, u8* effects);
// The save image's option flags as the input options word (bit 11: the
// keyboard plays in guitar style); 0 while there is none.
u16 save_image_input_options();
// The audio calibration offset in seconds (1/60 until a save image says).
f32 save_audio_offset();

// Fills the engine's progress link with these services.
void progress_link_install();
