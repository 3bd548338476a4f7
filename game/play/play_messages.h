#pragma once
// Song play's messages: the performance hints that stop the song gently
// when the player keeps failing one kind of object, and the message
// countdown that the hints and the tutorial show their texts through.
//
// A message is queued as a text row with an optional second line (the
// continue line); the queue puts it into the HUD message slot once, and the
// countdown holds song time (direction flag 2) until the player confirms
// with fire, which counts only after the first second. A rule shows at most
// once per save: its bit stays in the save's shown-messages mask.
#include "engine/core/types.h"
#include "game/screens/screen_services.h"

constexpr u32 kHintRules = 3;
constexpr u32 kMessageTextBytes = 1024;
constexpr u32 kHintOptionBit = 10;   // the save options' hint bit
constexpr u32 kContinueText = 275;   // the continue line
constexpr u32 kContinueTextGuitar = 276;
constexpr f32 kCountdownSeconds = 1.0f;
constexpr u32 kActionConfirm = 19;   // fire

// One hint rule (program data).
struct HintRule {
  u32 text;
  u32 text_guitar;
  u8 shown_bit;
  u8 success_statistic;
  u8 failure_statistic;
  u8 enable_flag;  // index into g_hint_enable
  u8 minimum_total[6];
  f32 maximum_ratio[6];
};
extern const HintRule kHintRuleTable[kHintRules];

struct PlayMessages {
  u32 row;         // the queued message's text row, 0 none
  u32 second_row;  // its second line, 0 none
  u8 post;         // queued and not yet in the slot
  u8 active;       // the countdown runs
  f32 timer;       // seconds until fire may confirm
  u8 confirm_held; // fire was down last frame (a confirmation is a new press)
  u32 shown_row;   // the row of the message in the slot (the song trace's "msg"), 0 none
  u8 shown_kind;   // 1 the joined text, 2 the row alone; 0 nothing in the slot
  i32 last_failures[kHintRules];
  // Counts since the process began.
  u32 posted;  // messages put into the slot
  u32 hints;   // hint rules that fired
  u32 cut;     // texts cut to fit the slot's buffer
};
extern PlayMessages g_play_messages;

// The HUD message slot the messages show in: the play layer's first slot
// (on the menus' input claim: the second slot's own claim would take fire
// from the player), as a notice without buttons that no key answers (only
// the countdown or its owner's condition ends it, by withdrawing it). The
// start tip, which shares the slot, waits while a message shows.
constexpr u32 kPlayMessageLayer = 0;
constexpr u32 kPlayMessageSlot = 0;
// The joined "%s\n%s" text of a message with a continue line.
extern char g_play_message_text[kMessageTextBytes];

// Where a row's text comes from: null (the default) reads the string
// table's current language; tests give texts of their own.
extern const char* (*g_play_row_text)(u32 row);
// Whether the player confirmed this frame: null (the default) reads action
// 19 through the player's input record.
struct SongPlay;
extern bool (*g_play_confirm_pressed)(SongPlay* sp);

// Queues `text` with the continue line of the player's device class; the
// countdown starts at one second.
void play_countdown_start(u32 text);
// One frame of the countdown; true when the message ends.
bool play_countdown_tick();
void play_hints_check();
// Once per frame from the song-play frame update.
void play_messages_update();
// Nothing queued, the slot empty, the countdown stopped.
void play_message_queue_clear();
// Hook 7's reset of the two-line message record: the queue cleared as
// above, so that no message of an earlier level waits for the next run.
void play_message_reset();
// Sets bit `bit` (0-7) of the save's shown-messages mask (nothing while the save loads).
void play_shown_messages_set(u32 bit);
// Whether a message (the countdown's or the slot's own) shows.
bool play_message_showing();
// The slot's row, 0 for none.
u32 play_message_row();
// Shows a row directly (kind 2, no continue line, no countdown) and
// clears it; the tutorial's rewind prompt and end text stay until their
// own condition clears them.
void play_message_show_row(u32 row);
void play_message_slot_clear();

// "%s\n%s" of two texts into out (capacity bytes), cut on a character
// boundary when it does not fit; true when cut. Texts are data, never a
// format.
bool play_message_join(char* out, u32 capacity, const char* first, const char* second);
