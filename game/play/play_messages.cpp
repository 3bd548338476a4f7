#include "game/play/play_messages.h"

#include <cstring>

#include "engine/ui/level/string_table.h"
#include "game/play/lane_input.h"
#include "game/play/song_play.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_panels.h"
#include "game/ship/level_mode.h"
#include "platform/common/calllog.h"

const HintRule kHintRuleTable[kHintRules] = {
    {11, 12, 0x08, 10, 11, 0, {3, 3, 3, 5, 6, 6}, {0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.75f}},
    {14, 14, 0x20, 20, 21, 1, {10, 10, 10, 10, 10, 10}, {0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.75f}},
    {15, 15, 0x40, 22, 23, 2, {6, 6, 6, 6, 6, 6}, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
};

PlayMessages g_play_messages;
char g_play_message_text[kMessageTextBytes];
const char* (*g_play_row_text)(u32 row) = nullptr;
bool (*g_play_confirm_pressed)(SongPlay* sp) = nullptr;

namespace {

SongPlay* messages_player() {
  return g_play.song_plays != nullptr && g_play.players > 0 ? &g_play.song_plays[0] : nullptr;
}

// A guitar-class player: the controlling player's guitar option.
bool messages_guitar() { return g_play.controllers[0].guitar_option != 0; }

// The row's text into a buffer of its own (the table's texts carry a
// length, not always an end).
const char* messages_text(u32 row, char (&buffer)[kMessageTextBytes]) {
  const char* t = nullptr;
  u32 length = 0;
  if (g_play_row_text != nullptr) {
    t = g_play_row_text(row);
    length = t != nullptr ? static_cast<u32>(std::strlen(t)) : 0;
  } else {
    t = text_string_get(row, &length);
  }
  if (t == nullptr) length = 0;
  if (length >= kMessageTextBytes) length = kMessageTextBytes - 1;
  if (length != 0) std::memcpy(buffer, t, length);
  buffer[length] = '\0';
  return buffer;
}

// Copies up to n bytes of text, never ending inside a UTF-8 sequence;
// returns the bytes copied.
u32 messages_copy_whole(char* out, const char* text, u32 n) {
  u32 len = static_cast<u32>(std::strlen(text));
  if (len <= n) {
    std::memcpy(out, text, len);
    return len;
  }
  len = n;
  // Back off continuation bytes so the cut falls before a lead byte.
  while (len > 0 && (static_cast<u8>(text[len]) & 0xC0u) == 0x80u) --len;
  std::memcpy(out, text, len);
  return len;
}

// Puts a text into the HUD message slot as a notice without buttons.
void messages_post(const char* text, u32 row, u8 kind) {
  PlayMessages& m = g_play_messages;
  hud_message_notice(kPlayMessageLayer, kPlayMessageSlot, MessageRequest{0, 0, 0, 0}, text,
                     static_cast<u32>(std::strlen(text)));
  m.shown_row = row;
  m.shown_kind = kind;
  ++m.posted;
}

// Takes the message out of the slot (only what was put there).
void messages_withdraw() {
  PlayMessages& m = g_play_messages;
  if (m.shown_kind != 0) hud_message_withdraw(kPlayMessageLayer, kPlayMessageSlot);
  m.shown_row = 0;
  m.shown_kind = 0;
}

}  // namespace

bool play_message_join(char* out, u32 capacity, const char* first, const char* second) {
  if (capacity == 0) return false;
  const u32 room = capacity - 1;
  const u32 a = messages_copy_whole(out, first, room);
  bool cut = a < std::strlen(first);
  u32 n = a;
  if (!cut && n < room) {
    out[n++] = '\n';
    const u32 b = messages_copy_whole(out + n, second, room - n);
    cut = b < std::strlen(second);
    n += b;
  } else {
    cut = true;
  }
  out[n] = '\0';
  return cut;
}

void play_countdown_start(u32 text) {
  PlayMessages& m = g_play_messages;
  m.row = text;
  m.second_row = messages_guitar() ? kContinueTextGuitar : kContinueText;
  m.post = 1;
  m.timer = kCountdownSeconds;
  m.active = 1;
  m.confirm_held = 0;
}

bool play_countdown_tick() {
  PlayMessages& m = g_play_messages;
  SongPlay* sp = messages_player();
  bool end = false;
  if (sp != nullptr) {
    // No rewinding while a message shows.
    sp->lock_counter = 1;
    const u8 health = sp->score.health < sp->score.maximum_health ? sp->score.health : sp->score.maximum_health;
    m.timer -= g_play.clock.effective_frame_time;
    if (health == 0) {
      end = true;
    } else {
      // The player's own fire step has read this frame's press by now: the
      // confirmation is the action going down, read as held.
      const bool held = g_play_confirm_pressed != nullptr ? g_play_confirm_pressed(sp)
                                                          : play_action_held(&sp->input, kActionConfirm);
      if (m.timer <= 0.0f && held && m.confirm_held == 0) end = true;
      m.confirm_held = held ? 1 : 0;
      // The song clock ramps to a stop under the message.
      if (!end) g_play.direction_flags |= kDirReturnToZero;
    }
  } else {
    end = true;
  }
  if (end) {
    messages_withdraw();
    m.row = 0;
    m.second_row = 0;
    m.post = 0;
  }
  return end;
}

void play_hints_check() {
  PlayMessages& m = g_play_messages;
  SongPlay* sp = messages_player();
  SaveImage* image = save_image_live();
  if (sp == nullptr || image == nullptr || m.row != 0) return;
  if ((save_option_word() >> kHintOptionBit & 1u) == 0) return;
  const u32 d = g_play.difficulty < 6 ? g_play.difficulty : 5;
  for (u32 r = 0; r < kHintRules; ++r) {
    const HintRule& rule = kHintRuleTable[r];
    if ((g_save.live_options.notices_shown & rule.shown_bit) != 0 || g_hint_enable[rule.enable_flag] == 0) continue;
    const i32 failures = sp->score.statistics[rule.failure_statistic];
    // Only a frame on which the failures changed counts: successes alone
    // never bring a hint.
    if (failures == m.last_failures[r]) continue;
    m.last_failures[r] = failures;
    const f32 s = static_cast<f32>(sp->score.statistics[rule.success_statistic]);
    const f32 t = static_cast<f32>(failures) + s;
    if (t < static_cast<f32>(rule.minimum_total[d]) || s > t * rule.maximum_ratio[d]) continue;
    play_countdown_start(messages_guitar() ? rule.text_guitar : rule.text);
    play_shown_messages_set(static_cast<u32>(__builtin_ctz(rule.shown_bit)));
    ++m.hints;
    return;
  }
}

void play_messages_update() {
  PlayMessages& m = g_play_messages;
  if (m.row != 0) {
    if (m.post != 0) {
      static char first[kMessageTextBytes];
      if (m.second_row != 0) {
        static char second[kMessageTextBytes];
        if (play_message_join(g_play_message_text, kMessageTextBytes, messages_text(m.row, first),
                              messages_text(m.second_row, second))) {
          ++m.cut;
        }
        messages_post(g_play_message_text, m.row, 1);
      } else {
        messages_post(messages_text(m.row, first), m.row, 2);
      }
      m.post = 0;
    }
  } else {
    play_hints_check();
  }
  if (m.active != 0 && play_countdown_tick()) m.active = 0;
}

void play_message_queue_clear() {
  PlayMessages& m = g_play_messages;
  m.row = 0;
  m.second_row = 0;
  m.post = 0;
  m.active = 0;
  m.timer = 0.0f;
  for (i32& f : m.last_failures) f = 0;
  messages_withdraw();
}

void play_message_reset() {
  plat::calllog_record("play_message_reset");
  play_message_queue_clear();
}

void play_shown_messages_set(u32 bit) {
  if (save_image_live() != nullptr) g_save.live_options.notices_shown |= static_cast<u8>(1u << (bit & 7u));
}

bool play_message_showing() { return g_play_messages.shown_kind != 0 || g_play_messages.row != 0; }

u32 play_message_row() { return g_play_messages.shown_kind != 0 ? g_play_messages.shown_row : 0u; }

void play_message_show_row(u32 row) {
  static char text[kMessageTextBytes];
  messages_post(messages_text(row, text), row, 2);
}

void play_message_slot_clear() { messages_withdraw(); }
