#pragma once
// The save image: all of the player's progress and settings in one fixed
// little-endian record of 3856 bytes, read once at start-up from the cloud
// file "SAVE01.SAV" and written back whole after every change that matters.
//
// The stored file is the scrambled image (save_scramble): a nonce, then
// the image doubled, XORed with a keystream and byte-permuted; on load the
// halves must agree, then the size, version, CRC-offset word and CRC are
// checked. Only the pad profiles in use are stored: 2128 + 216 x count
// bytes.
//
// While a load is in flight the live image is not available:
// save_image_live() gives null and every reader checks it.
#include <cstddef>

#include "engine/core/types.h"
#include "engine/input/input.h"

struct ScoreCell {
  u8 played;
  u8 medal;  // best medal rank 0-5
  u16 reserved;
  i32 best_pad;     // scores count down: lower is better
  i32 best_guitar;  // 2147483647: none yet
};
static_assert(sizeof(ScoreCell) == 12);

struct MarginRow {
  u16 width;
  u16 height;
  u8 left, top, right, bottom;
  f32 scale;
};
static_assert(sizeof(MarginRow) == 12);

struct AssistCell {
  f32 value;
  f32 previous;
  u8 fails;
  u8 reserved[3];
};
static_assert(sizeof(AssistCell) == 12);

constexpr u32 kSaveCells = 60;  // level index x 6 + difficulty
constexpr u32 kSaveLevels = 10;
constexpr u32 kSaveDifficulties = 6;

struct SaveOptions {
  u8 music_step;    // 0-10
  u8 effects_step;  // 0-10
  u8 reserved0[2];
  AssistCell assist[kSaveCells];
  u8 assist_tail[2];
  u8 reserved1[2];
  u16 map_cursor;
  u8 last_level[2][kSaveDifficulties];  // per play mode 0-1 and difficulty
  u8 last_difficulty[2];
  u8 last_play_mode;
  u8 ship_variant;
  u8 reserved2[2];
  u32 start_count;
  u32 failure_count;
  u32 retry_count;
  u8 advice[256];
  u8 notices_shown;
  u8 reserved3[3];
  u32 extras_toggles;
};
static_assert(sizeof(SaveOptions) == 1024);
static_assert(offsetof(SaveOptions, assist) == 4);
static_assert(offsetof(SaveOptions, assist_tail) == 724);
static_assert(offsetof(SaveOptions, map_cursor) == 728);
static_assert(offsetof(SaveOptions, last_level) == 730);
static_assert(offsetof(SaveOptions, last_difficulty) == 742);
static_assert(offsetof(SaveOptions, last_play_mode) == 744);
static_assert(offsetof(SaveOptions, ship_variant) == 745);
static_assert(offsetof(SaveOptions, start_count) == 748);
static_assert(offsetof(SaveOptions, failure_count) == 752);
static_assert(offsetof(SaveOptions, retry_count) == 756);
static_assert(offsetof(SaveOptions, advice) == 760);
static_assert(offsetof(SaveOptions, notices_shown) == 1016);
static_assert(offsetof(SaveOptions, extras_toggles) == 1020);

// The pad profiles are input's: the image's bytes 1956-3855 are input's
// key-binding block, byte for byte.
using PadProfile = ControllerProfile;

struct SaveImage {
  u64 unlock_mask;
  u32 version;     // 65615
  u32 crc_offset;  // 1952
  ScoreCell cells[kSaveCells];
  SaveOptions options;
  f32 visual_offset;  // seconds
  f32 audio_offset;
  f32 reserved_calibration[2];
  MarginRow margins[3];
  u16 option_flags;
  u8 challenge_progress[130];
  i8 campaign[kSaveDifficulties];
  u8 gallery_seen;
  // Set, with a save, when the first-run introduction's completion banner
  // has shown its unlock once; only ever set.
  u8 intro_banner_seen;
  u32 crc;
  KeyBindingBlock keys;  // key words, profile count, pad profiles
};
static_assert(sizeof(SaveImage) == 3856);
static_assert(offsetof(SaveImage, version) == 8);
static_assert(offsetof(SaveImage, crc_offset) == 12);
static_assert(offsetof(SaveImage, cells) == 16);
static_assert(offsetof(SaveImage, options) == 736);
static_assert(offsetof(SaveImage, visual_offset) == 1760);
static_assert(offsetof(SaveImage, audio_offset) == 1764);
static_assert(offsetof(SaveImage, reserved_calibration) == 1768);
static_assert(offsetof(SaveImage, margins) == 1776);
static_assert(offsetof(SaveImage, option_flags) == 1812);
static_assert(offsetof(SaveImage, challenge_progress) == 1814);
static_assert(offsetof(SaveImage, campaign) == 1944);
static_assert(offsetof(SaveImage, gallery_seen) == 1950);
static_assert(offsetof(SaveImage, intro_banner_seen) == 1951);
static_assert(offsetof(SaveImage, crc) == 1952);
static_assert(offsetof(SaveImage, keys) == 1956);
static_assert(offsetof(SaveImage, keys) + offsetof(KeyBindingBlock, profile_count) == 2124);
static_assert(offsetof(SaveImage, keys) + offsetof(KeyBindingBlock, profiles) == 2128);

constexpr u32 kSaveVersion = 65615;
constexpr u32 kSaveCrcOffset = 1952;
constexpr u32 kSaveBaseBytes = 2128;
constexpr u32 kSaveProfileBytes = 216;
constexpr u32 kSaveImageBytes = 3856;
constexpr u32 kSaveFileSmallest = 4 + 2 * kSaveBaseBytes;  // 4260
constexpr u32 kSaveFileLargest = 4 + 2 * kSaveImageBytes;  // 7716
constexpr u16 kSaveOptionDefaults = 0x152C;
constexpr u16 kSaveOptionFirstRun = 1u << 0;
constexpr u16 kSaveOptionLoaded = 1u << 12;
constexpr i32 kSaveNoScore = 2147483647;
constexpr f32 kSaveCalibrationDefault = 1.0f / 60.0f;

// Load states and write states.
constexpr u8 kSaveLoadNone = 0;
constexpr u8 kSaveLoadInFlight = 1;
constexpr u8 kSaveLoadDone = 2;
constexpr u8 kSaveLoadFailed = 3;
constexpr u8 kSaveWriteNotReady = 0;
constexpr u8 kSaveWriteReady = 2;
constexpr u8 kSaveWriteInFlight = 3;
// Flags.
constexpr u32 kSaveFlagPending = 1u << 0;
constexpr u32 kSaveFlagDisabled = 1u << 1;
constexpr u32 kSaveFlagMarginsDeferred = 1u << 2;
constexpr u32 kSaveFlagMarginsDue = 1u << 3;
constexpr u32 kSaveFlagErrorShown = 1u << 4;
// Ours: the stored file was there but rejected; it is kept aside before
// the first write over it.
constexpr u32 kSaveFlagKeepRejected = 1u << 5;

// ---- The scrambler ------------------------------------------------------------------------------

// Writes 4 + 2n bytes (n a multiple of 4) into out and returns that length;
// 0 when the arena has no room for its tables.
u32 save_scramble(const void* image, u32 n, u8* out, u32 user);
// False unless the file unscrambles to two equal halves (files under 8
// bytes never do); then the first half, at most `capacity` bytes, goes to
// image_out and its length to *length.
bool save_unscramble(const u8* file, u32 length, void* image_out, u32 capacity, u32 user, u32* image_length);
// Forward Fisher-Yates over the index table with the shuffle generator;
// the generator's last state is left in *seed.
void save_shuffle_indices(u32* indices, u32* seed, u32 count);
void save_scramble_gather(u32 seed, u32 count, u8* dst, const u8* src);
void save_scramble_scatter(u32 seed, u32 count, u8* dst, const u8* src);
// The per-user value: a fixed fold of the user id's instance and account
// parts.
u32 save_user_value(u64 user_id);

// ---- The image ----------------------------------------------------------------------------------

void save_image_defaults(SaveImage* image);
void save_key_defaults(SaveImage* image);
// After a load: every field a reader indexes back in its range.
void save_image_clamp(SaveImage* image);

// What the save needs from the game above it. Unset slots: no notice, the
// song-play manager never on top, factors 1.
struct SaveHostOps {
  // Posts a notice into a message slot of a layer (kind, parameters).
  void (*notice_post)(u32 layer, u32 slot, const char* text, u32 params, u32 kind);
  // True once the notice in the slot has been answered.
  bool (*notice_answered)(u32 layer, u32 slot);
  void (*notice_clear)(u32 layer, u32 slot);
  // True while the song-play manager is on top; then its two group factors.
  bool (*song_play_on_top)();
  void (*song_play_factors)(f32* first, f32* second);
  // The screen effect's music duck (0.8 while active, else 1).
  f32 (*music_duck)();
  // The ship variant is drawn again.
  void (*ship_reload)();
  // True while the loading overlay owns the frames.
  bool (*loading_overlay)();
  // The back buffer's size and the renderer's border margins.
  bool (*back_buffer_size)(u32* width, u32* height);
  void (*margins_set)(u32 left, u32 top, u32 right, u32 bottom);
};
extern SaveHostOps g_save_host_ops;

struct SaveCounts {
  u32 bytes_read;
  u32 writes;         // writes submitted
  u32 writes_failed;
  u32 collapsed;      // save requests that joined one already pending
  u32 kept_aside;     // rejected files copied aside
  u32 notices;        // error notices posted
  u32 answered;       // error notices answered and cleared
  u32 load_status;    // the failed load's status (0 when loaded)
  u32 margins;        // margin rows applied
  u32 kind_begins;    // controller kinds recorded as play began
  u32 kind_checks;    // the playing frames' asks
  u32 kind_changes;   // changes noticed (each once, until the pair is back)
};

struct SaveSystem {
  SaveImage live;
  SaveOptions live_options;
  SaveImage transfer;
  u8* stored;  // the 7716-byte stored-file buffer
  u8* aside;   // the worker's copy buffer for keeping a file aside
  struct SaveRequest* slot;
  u8 load_state;
  u8 write_state;
  u32 flags;
  u32 user_value;
  // The first player's {guitar-style flag, device is a guitar}: when play
  // began, and as last asked.
  u8 kind_begin[2];
  u8 kind_last[2];
  u8 kind_noticed;  // the last check found the pair changed
  SaveCounts counts;
  const char* verify_fault;  // why the last verify refused the read (null: it did not)
  char verify_detail[96];    // a reason with figures, which verify_fault then points at
};
extern SaveSystem g_save;

// Start-up: the request slot, the defaults, the stored-file buffer, the
// per-user value.
void save_init();
// Submits the read of "SAVE01.SAV" (4260 to 7716 bytes).
void save_read_begin();
// The read's verify callback: unscramble, the file's size against the
// image's, length, version, CRC offset, CRC; the first failure wins.
bool save_verify_image(void* buffer, i32 bytes, uintptr_t user);
// Once a frame after the worker's poll.
void save_poll();
void save_load_finished(bool ok);
// Starts a save, or marks one pending while not ready; nothing once
// saving is disabled.
void save_write_begin();
void save_store_options_block();
void save_apply_volumes();
// The same with the song-play factors given: song play's frame passes its
// own while it runs.
void save_apply_volumes_with(f32 first, f32 second);
void save_apply_margins();
// Shut-down: saving disabled, the slot waited for and handed back.
void save_shutdown();
// The live image; null while a load is in flight or before start-up.
SaveImage* save_image_live();
// The load state (the engine's save state).
i32 save_load_state();
// The image's key-binding block; null while there is none.
u8* save_key_block();
// Image offsets 1956-3855 into input's block.
void save_bindings_to_input();
// Records the first player's {guitar-style flag, guitar device} pair when
// play begins (the keyboard: option bit 11 and no guitar).
void save_controller_kind_begin();
// False when the first player plays on the keyboard; otherwise asks input
// for the pair of the first player's pad slot (it stays as it was when no
// device answers) and tells whether it differs from the pair play began
// with.
bool save_controller_kind_changed();
// The playing screen's check each frame: true once when the pair first
// differs from the one play began with; false again until it has been
// back and differs anew.
bool save_controller_kind_noticed();
// The exit line.
void save_line(char* out, u32 size);
