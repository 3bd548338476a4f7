// Actions and their bindings, the engine's own receiver and claims, input
// start-up and the per-frame input step.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/core/frame_globals.h"
#include "engine/core/name_hash.h"
#include "engine/core/progress_link.h"
#include "engine/input/internal.h"
#include "engine/text/tokens.h"
#include "platform/common/calllog.h"

// Turns sampled pads and keys into answers about numbered actions. input_frame_update copies the
// samples into one snapshot, lets ranked receivers edit it, then has the claim tree hand out its
// codes. A caller asks about an action with a claim, a reader and a player, and the action's
// bindings read their codes through input_read_code, so they see just what that claim was granted.
// input_init must run first; input_receivers_reset then registers the engine's own receiver, and
// input_game_actions_init fills in the gameplay actions.
u8 input_dispatch_mark = 0;
InputSnapshot g_input_snapshot;
// Entry 2 is rebuilt by input_frame_update from the connected pads plus the keyboard. While an
// entry's count is 0, every binding reads as idle for that player.
PlayerDevices g_input_players[3];
InputMenuState g_input_menu;
// Action numbers start at 1, hence the extra element; the lookups reject 0.
InputAction g_input_actions[kInputActions + 1];
KeyBindingBlock g_input_key_bindings;
// A pad whose slot holds -1 adds nothing to control bindings, because their button masks come from
// the profile. Button and axis bindings still read that pad.
i8 g_input_slot_profile[kPadSlots] = {-1, -1, -1, -1, -1, -1, -1, -1};
// Both claims are children of the root claim and are renewed in each input_frame_update. A handle
// of 0 is never live, so the first renewal takes a new claim.
u32 g_input_game_claim = 0;
u32 g_input_menu_claim = 0;
u32 g_input_game_reader = 0;
u32 g_input_menu_reader = 0;
u8 g_input_prompt_override = 255;

// Virtual keys of the built-in table.
constexpr u8 kKeyNone = 255;
// Indexed by control, for bindings with fixed_keys set. eval_control skips the fourth column while
// Num Lock is on, so the number pad can then type digits without also steering.
const u8 kInputFixedKeys[kInputControls][4] = {
    {0x26, 'W', kKeyNone, 0x68},  // 0: Up, W, -, Num 8
    {0x28, 'S', kKeyNone, 0x62},  // 1: Down, S, -, Num 2
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
    {0x25, 'A', kKeyNone, 0x64},           // 14: Left, A, -, Num 4
    {0x27, 'D', kKeyNone, 0x66},           // 15: Right, D, -, Num 6
    {0x0D, 0x20, kKeyNone, 0x6C},          // 16: Enter, Space, -, Num Enter
    {0x1B, kKeyNone, kKeyNone, kKeyNone},  // 17: Esc
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
    {kKeyNone, kKeyNone, kKeyNone, kKeyNone},
};

namespace {

constexpr u32 kEngineReceiverPriority = 100;
constexpr u32 kVkF4 = 0x73;
// These are compared with the key_code that dispatch passes as the character, not with a virtual
// key, which is why F4 has a second constant here.
constexpr u32 kCharEnter = 10;
constexpr u32 kCharF4 = 0xC3;

// With these two in place, engine_key_down can call through g_input_display without a null check
// before a real display is attached: the state reads as windowed and the switch does nothing.
bool no_full_screen() { return false; }
void no_apply(bool, bool) {}
constexpr InputDisplayOps kNoDisplay = {no_full_screen, no_apply};

// ---- Reading through a claim --------------------------------------------------------------------

bool num_lock_on(const InputSnapshot* s) { return (s->keys_current.toggles & 2) != 0; }

// The code is read even when the key is up, because the read itself keeps the claim on it for the
// next frame. Without a grant the key adds nothing. A press is counted only on the frame where the
// key is down now and was up in the previous sample.
void add_key(InputBindingResult* out, u32 claim, u32* reader, i8 value, u32 vk) {
  const InputSnapshot* s = input_read_code(claim, reader, input_code_key(vk), value);
  if (s == nullptr) return;
  const bool now = input_key_held(s->keys_current, vk);
  const bool before = input_key_held(s->keys_previous, vk);
  out->held |= now ? 1 : 0;
  if (now && !before) ++out->presses;
  if (now) out->value = 1.0f;
}

void add_button(InputBindingResult* out, u32 claim, u32* reader, i8 value, u32 slot, u32 bit) {
  const InputSnapshot* s = input_read_code(claim, reader, input_code_button(slot, bit), value);
  if (s == nullptr) return;
  const bool now = ((s->pads[slot].current.buttons >> bit) & 1) != 0;
  const bool before = ((s->pads[slot].previous.buttons >> bit) & 1) != 0;
  out->held |= now ? 1 : 0;
  if (now && !before) ++out->presses;
  // The analog value counts even when the button bit is clear, so a half-pulled trigger can give a
  // value with held still 0.
  out->value = std::fmax(out->value, s->pads[slot].current.analog[bit]);
}

// Treats one half of a stick axis as a button with an analog value. The digital part compares with
// the threshold in both samples, so a press is counted once per crossing, not once per frame of
// being held over.
void add_stick(InputBindingResult* out, u32 claim, u32* reader, i8 value, u32 slot, u32 stick, u32 axis,
               bool positive) {
  const InputSnapshot* s = input_read_code(claim, reader, input_code_stick(slot, stick, axis), value);
  if (s == nullptr) return;
  const StickState& now_stick = s->pads[slot].current.sticks[stick];
  const StickState& before_stick = s->pads[slot].previous.sticks[stick];
  const f32 v = axis == 0 ? now_stick.x : now_stick.y;
  const f32 w = axis == 0 ? before_stick.x : before_stick.y;
  const InputMenuState& m = g_input_menu;
  const bool on = positive ? v >= m.stick_threshold : v <= -m.stick_threshold;
  const bool was = positive ? w >= m.stick_threshold : w <= -m.stick_threshold;
  // With threshold 0.8, offset -4 and scale 5, a deflection of 0.8 gives 0, 0.9 gives 0.5 and 1.0
  // gives 1. The negative half mirrors this: -0.9 also gives 0.5. The clamp below removes the
  // negative results under the threshold.
  f32 analog = positive ? m.stick_offset + m.stick_scale * v : m.stick_offset - m.stick_scale * v;
  analog = analog < 0.0f ? 0.0f : (analog > 1.0f ? 1.0f : analog);
  out->held |= on ? 1 : 0;
  if (on && !was) ++out->presses;
  out->value = std::fmax(out->value, analog);
}

const PlayerDevices* player_of(u32 player) { return player < 3 ? &g_input_players[player] : nullptr; }

// Merges the pads and keys of one button binding: held is an OR, presses add up, and value is the
// largest seen. Two sources pressed in the same frame therefore count as two presses.
InputBindingResult eval_button(const InputBinding& b, u32* reader, u32 claim, const PlayerDevices& p) {
  InputBindingResult out{0, 0, 0.0f};
  const auto& k = b.button;
  // The loop stops at the keyboard entry, so a device list must hold its pads first and the
  // keyboard last, as input_frame_update builds it.
  for (u32 i = 0; i < p.count && p.slots[i] < kSlotKeyboard; ++i) {
    if (k.pad_button < kPadButtons) add_button(&out, claim, reader, k.claim_value, p.slots[i], k.pad_button);
    // Bit 2 selects the stick, bit 1 the axis and bit 0 the sign. Direction 3 is thus stick 0, y
    // axis, positive, and 2 is the same axis, negative.
    if (k.stick_direction != kNoStickDirection) {
      add_stick(&out, claim, reader, k.claim_value, p.slots[i], (k.stick_direction >> 2) & 1,
                (k.stick_direction >> 1) & 1, (k.stick_direction & 1) != 0);
    }
  }
  // Bit 8 of the mask marks a player who owns the keyboard; without it the keys are neither read
  // nor claimed.
  if ((p.mask & 0x100) == 0) return out;
  const InputSnapshot* view = &g_input_snapshot;
  if (k.keys[0] != 0) add_key(&out, claim, reader, k.claim_value, k.keys[0]);
  // The second key is meant for the number pad, which types digits while Num Lock is on, so it is
  // left out then.
  if (k.keys[1] != 0 && !num_lock_on(view)) add_key(&out, claim, reader, k.claim_value, k.keys[1]);
  // The modifiers must match exactly. With modifiers 0 the third key is ignored while a modifier
  // is held, so a combination such as Alt+Enter does not also trigger the plain action.
  if (k.keys[2] != 0 && input_key_modifiers(view->keys_current) == k.modifiers) {
    add_key(&out, claim, reader, k.claim_value, k.keys[2]);
  }
  return out;
}

// Resolves a control number through each pad's profile mask and then through the keyboard tables.
// Codes are always asked for with claim value 0, as this binding kind carries none of its own.
InputBindingResult eval_control(const InputBinding& b, u32* reader, u32 claim, const PlayerDevices& p) {
  InputBindingResult out{0, 0, 0.0f};
  const auto& c = b.control;
  if (c.control >= kInputControls) return out;
  // Controls 2 to 4 have alternates at 11 to 13. Pads switch to them by their profile's guitar
  // flag and the keyboard by an option bit, each independently of the other.
  const bool remap_control = c.control >= 2 && c.control <= 4;
  for (u32 i = 0; i < p.count && p.slots[i] < kSlotKeyboard; ++i) {
    const u32 slot = p.slots[i];
    const i8 profile = g_input_slot_profile[slot];
    // Skips a pad without a valid profile instead of indexing the profile table with -1.
    if (profile < 0 || profile >= static_cast<i8>(kInputProfiles)) continue;
    const ControllerProfile& prof = g_input_key_bindings.profiles[profile];
    const u32 control = prof.guitar_flag != 0 && remap_control ? c.control + 9u : c.control;
    u32 mask = prof.masks[control];
    // Bits 24 to 31 are the stick directions; clearing them leaves the 24 button bits.
    if (!c.sticks_allowed) mask &= 0x00FFFFFFu;
    for (u32 bit = 32; bit-- > 0;) {
      if (((mask >> bit) & 1) == 0) continue;
      if (bit < kPadButtons) {
        add_button(&out, claim, reader, 0, slot, bit);
      } else {
        // 24..27: stick 0 x-, x+, y-, y+; 28..31 the same for stick 1.
        const u32 d = bit - 24;
        // Bit 26 gives d = 2: stick 0, y axis, negative. Bit 29 gives d = 5: stick 1, x axis,
        // positive.
        add_stick(&out, claim, reader, 0, slot, d >> 2, (d >> 1) & 1, (d & 1) != 0);
      }
    }
  }
  if ((p.mask & 0x100) == 0) return out;
  u8 keys[4] = {kKeyNone, kKeyNone, kKeyNone, kKeyNone};
  if (c.fixed_keys) {
    std::memcpy(keys, kInputFixedKeys[c.control], 4);
  } else {
    // The default tables hold the same keys at 2 to 4 and at 11 to 13, so the option has no
    // visible effect until the player rebinds one of them.
    const u32 control = (input_options() & (1u << 11)) != 0 && remap_control ? c.control + 9u : c.control;
    // Only the low byte of each stored word is a virtual key. A word of -1 has low byte 255 and a
    // word of 0 has 0; the loop below skips both.
    keys[0] = g_input_key_bindings.primary[control][0];
    keys[1] = g_input_key_bindings.secondary[control][0];
  }
  const bool num_lock = num_lock_on(&g_input_snapshot);
  for (u32 i = 0; i < 4; ++i) {
    // Index 3 is filled only from the fixed table, so Num Lock never disables a key the player has
    // bound.
    if (keys[i] == kKeyNone || keys[i] == 0 || (i == 3 && num_lock)) continue;
    add_key(&out, claim, reader, 0, keys[i]);
  }
  return out;
}

// The value of larger magnitude over the player's slots (the largest on a
// tie), scaled.
f32 pick(f32 smallest, f32 largest, f32 scale) {
  // Pads at -0.7 and 0.5 with scale -1 give 0.7, since -0.7 has the larger magnitude. At -0.5 and
  // 0.5 the positive one wins before scaling.
  return scale * (std::fabs(largest) >= std::fabs(smallest) ? largest : smallest);
}

// Follows the extremes over all the player's pads, starting from 0, so a pad without a grant pulls
// neither side. Held and presses stay 0, which means input_action_pressed and input_action_value
// never report an axis binding.
InputBindingResult eval_axis(const InputBinding& b, u32* reader, u32 claim, const PlayerDevices& p) {
  const auto& a = b.axis;
  f32 smallest = 0.0f;
  f32 largest = 0.0f;
  for (u32 i = 0; i < p.count && p.slots[i] < kSlotKeyboard; ++i) {
    const u32 slot = p.slots[i];
    const InputSnapshot* s =
        input_read_code(claim, reader, input_code_stick(slot, a.stick & 1, a.axis & 1), a.claim_value);
    const StickState& stick = s != nullptr ? s->pads[slot].current.sticks[a.stick & 1] : StickState{};
    const f32 v = s == nullptr ? 0.0f : ((a.axis & 1) == 0 ? stick.raw_x : stick.raw_y);
    smallest = std::fmin(smallest, v);
    largest = std::fmax(largest, v);
  }
  return InputBindingResult{0, 0, pick(smallest, largest, a.scale)};
}

InputBindingResult eval_extra_axis(const InputBinding& b, u32* reader, u32 claim, const PlayerDevices& p) {
  const auto& e = b.extra;
  f32 smallest = 0.0f;
  f32 largest = 0.0f;
  for (u32 i = 0; i < p.count && p.slots[i] < kSlotKeyboard; ++i) {
    const u32 slot = p.slots[i];
    // One code covers all of a pad's extra values, so claiming one index claims the others with
    // it. An index of 6 or more still claims the code but reads 0.
    const InputSnapshot* s = input_read_code(claim, reader, input_code_extra(slot), e.claim_value);
    const f32 v = s != nullptr && e.index < 6 ? s->pads[slot].current.extra[e.index] : 0.0f;
    smallest = std::fmin(smallest, v);
    largest = std::fmax(largest, v);
  }
  return InputBindingResult{0, 0, pick(smallest, largest, e.scale)};
}

// ---- Menu actions and their tokens ------------------------------------------------------------

struct MenuAction {
  u32 token;
  u8 pad_button;
  u8 stick_direction;
  // The first key is read at all times, the second only with Num Lock off and the third only with
  // no modifier held. A 0 leaves its place empty.
  u8 keys[3];
};

// Stick directions: stick 0 up = positive y (3), down 2, left 0, right 1.
constexpr MenuAction kMenuActions[10] = {
    {0xE9A00522u, kPadUp, 3, {0x26, 0x68, 0}},
    {0xD1AC8EB5u, kPadDown, 2, {0x28, 0x62, 0}},
    {0xD1B0C508u, kPadLeft, 0, {0x25, 0x64, 0}},
    {0x08382DBBu, kPadRight, 1, {0x27, 0x66, 0}},
    {0x114D5B1Du, kPadA, kNoStickDirection, {0x6C, 0, 0x0D}},
    {0xEBB37F83u, kPadB, kNoStickDirection, {0x1B, 0, 0}},
    {0x0A02BF7Fu, kNoPadButton, kNoStickDirection, {0x21, 0x69, 0}},
    {0x95A75452u, kNoPadButton, kNoStickDirection, {0x22, 0x63, 0}},
    {0xD1AEBEE6u, kNoPadButton, kNoStickDirection, {0x24, 0x67, 0}},
    {0x1DA06574u, kNoPadButton, kNoStickDirection, {0x23, 0x61, 0}},
};

// Fills actions 1 to 10 in table order and registers one text token for each, so the action table
// must already have been emptied.
void register_menu_actions() {
  for (u32 i = 0; i < 10; ++i) {
    const MenuAction& m = kMenuActions[i];
    const InputBinding b = input_button_binding(0, m.pad_button, m.stick_direction, m.keys[0], m.keys[1], m.keys[2], 0);
    input_action_set(i + 1, &b, 1);
    // The prompt shows one key, the first that is set. For the up row that is 0x26, so its token
    // data is kPadUp with 0x2600 added.
    const u8 first_key = m.keys[0] != 0 ? m.keys[0] : (m.keys[1] != 0 ? m.keys[1] : m.keys[2]);
    text_symtab_insert(text_call_table(), m.token, nullptr, input_menu_token_length, input_menu_token_write,
                       m.pad_button | (static_cast<u32>(first_key) << 8));
  }
}

// ---- Gameplay actions --------------------------------------------------------------------------

// The key a text names a token by.
constexpr u32 name_hash(const char* name) { return core_name_hash_cstr(name); }

// Chooses which binding builder input_game_actions_init calls, and with it how a row's shared
// fields are read.
enum GameActionKind : u8 { kGameControl, kGameAxis, kGameExtraAxis };

// One row per gameplay action with a single binding. Some fields change meaning with kind, so
// check kind before reusing a value from another row.
struct GameAction {
  u8 id;
  u8 kind;
  u32 token;  // 0: none
  u8 control;  // control bindings; the stick (axis) or the extra index
  u8 fixed_keys;
  u8 sticks_allowed;  // control bindings; the axis (axis bindings)
  // Used by the axis kinds only. Actions 32 and 35 read the same axis of stick 1; when both ask
  // under one claim with different readers, 32's value of 1 beats 35's 0.
  i8 claim_value;
  f32 scale;
};

// Ids 1 to 6 are also menu action numbers, so loading this table replaces those menu bindings,
// while 7 to 10 keep theirs. Actions 13 to 16 repeat the controls of 1 to 4 without the sticks.
constexpr GameAction kGameActions[] = {
    {1, kGameControl, 0xE2609A6Du, 0, 1, 1, 0, 0.0f},
    {2, kGameControl, 0xFCE7A2C0u, 1, 1, 1, 0, 0.0f},
    {3, kGameControl, 0xD1B0C508u, 14, 1, 1, 0, 0.0f},
    {4, kGameControl, 0x08382DBBu, 15, 1, 1, 0, 0.0f},
    {5, kGameControl, name_hash("Icon_Select"), 16, 1, 1, 0, 0.0f},
    {6, kGameControl, 0xD203C24Eu, 17, 1, 1, 0, 0.0f},
    {11, kGameAxis, 0, 0, 0, 0, 0, -1.0f},
    {12, kGameAxis, 0, 0, 0, 1, 0, 1.0f},
    {13, kGameControl, 0, 0, 1, 0, 0, 0.0f},
    {14, kGameControl, 0, 1, 1, 0, 0, 0.0f},
    {15, kGameControl, 0, 14, 1, 0, 0, 0.0f},
    {16, kGameControl, 0, 15, 1, 0, 0, 0.0f},
    {17, kGameControl, 0xE2609A6Du, 0, 0, 1, 0, 0.0f},  // lane step up
    {18, kGameControl, 0xFCE7A2C0u, 1, 0, 1, 0, 0.0f},  // lane step down
    {19, kGameControl, name_hash("Icon_Shoot"), 2, 0, 1, 0, 0.0f},  // fire
    {20, kGameControl, 0x1D190489u, 3, 0, 1, 0, 0.0f},
    {21, kGameControl, 0x1E7D0060u, 4, 0, 1, 0, 0.0f},
    {22, kGameControl, 0x1BF60D3Du, 5, 0, 1, 0, 0.0f},
    {23, kGameControl, name_hash("Icon_Row0"), 6, 0, 1, 0, 0.0f},  // lanes 0..4 directly
    {24, kGameControl, name_hash("Icon_Row1"), 7, 0, 1, 0, 0.0f},
    {25, kGameControl, name_hash("Icon_Row2"), 8, 0, 1, 0, 0.0f},
    {26, kGameControl, name_hash("Icon_Row3"), 9, 0, 1, 0, 0.0f},
    {27, kGameControl, name_hash("Icon_Row4"), 10, 0, 1, 0, 0.0f},
    {28, kGameControl, 0x9AAD6C06u, 18, 0, 1, 0, 0.0f},  // pause
    {29, kGameControl, 0x2BEE5365u, 19, 0, 1, 0, 0.0f},
    {30, kGameControl, 0x818B82D1u, 20, 0, 1, 0, 0.0f},
    {31, kGameExtraAxis, 0, 0, 0, 0, 0, 1.0f},  // tilt
    {32, kGameAxis, 0, 1, 0, 0, 1, 1.0f},       // whammy
    {33, kGameAxis, 0, 0, 0, 1, 0, 1.0f},
    {34, kGameAxis, 0, 0, 0, 0, 0, 1.0f},
    {35, kGameAxis, 0, 1, 0, 0, 0, 1.0f},
};

// The keyboard players' keys as the save image holds them by default (one
// little-endian word per control; -1 none, 0 unset).
constexpr i32 kDefaultKeys[2][kInputControls] = {
    {0x26, 0x28, 0x20, 0x4E, 0x4D, -1, 0x31, 0x32, 0x33, 0x34, 0x35, 0x20, 0x4E, 0x4D, 0x25, 0x27, 0x20, 0x1B, 0, 0x4E,
     0x4D},
    {0x57, 0x53, 0x0D, -1, -1, 0, -1, -1, -1, -1, -1, 0x0D, -1, -1, 0x41, 0x44, 0x0D, -1, 0x1B, -1, -1},
};

// Writes the low byte first whatever the machine's byte order: 0x26 becomes 26 00 00 00 in hex,
// and -1 becomes four bytes of FF.
void store_key_word(u8* out, i32 word) {
  const u32 w = static_cast<u32>(word);
  for (u32 i = 0; i < 4; ++i) out[i] = static_cast<u8>(w >> (8 * i));
}

// ---- The engine's receiver --------------------------------------------------------------------

constexpr u32 kModifierMask = kModShift | kModControl | kModAlt;

// While Alt alone is held, Enter, the number pad's Enter and F4 belong to
// the engine's shortcuts: no action sees them.
void engine_frame_update(InputReceiver*, InputSnapshot* s) {
  if (input_key_modifiers(s->keys_current) != 4) return;
  // Edits the snapshot alone, before its codes are handed out; the sampled keyboard state keeps
  // the keys. Each word holds 32 keys, so F4 (0x73) is bit 19 of word 3.
  for (u32 vk : {kVkReturn, kVkNumEnter, kVkF4}) s->keys_current.keys[vk >> 5] &= ~(1u << (vk & 31));
}

bool engine_key_down(InputReceiver*, u32 character, u32, u32 modifiers) {
  // Masking first lets other modifier bits be set without blocking the shortcuts, while Shift or
  // Control together with Alt still does.
  if ((modifiers & kModifierMask) != kModAlt) return false;
  if (character == kCharEnter) {
    g_input_display->apply_fullscreen(!g_input_display->full_screen(), true);
    return true;
  }
  if (character == kCharF4) {
    // Only raises a request flag. Returning true ends the dispatch, so receivers further down are
    // not offered the key.
    g_frame.quit_request = 1;
    return true;
  }
  return false;
}

}  // namespace

InputReceiver g_input_engine_receiver = {nullptr, nullptr, nullptr, 0};
// Must never be null, since the Alt+Enter shortcut calls through it unchecked.
const InputDisplayOps* g_input_display = &kNoDisplay;

// Reads as no options while the hook is unset, which leaves the keyboard's control remapping off.
u16 input_options() { return g_progress_link.input_options != nullptr ? g_progress_link.input_options() : 0; }

// ---- Bindings ---------------------------------------------------------------------------------

InputBinding input_button_binding(i8 claim_value, u8 pad_button, u8 stick_direction, u8 key1, u8 key2, u8 key3,
                                  u8 modifiers) {
  InputBinding b{};
  // The evaluator tells input_binding_evaluate which member of the binding to read, so it has to
  // agree with the member filled in below.
  b.evaluator = kEvalButton;
  b.button.claim_value = claim_value;
  b.button.pad_button = pad_button;
  b.button.stick_direction = stick_direction;
  b.button.keys[0] = key1;
  b.button.keys[1] = key2;
  b.button.keys[2] = key3;
  b.button.modifiers = modifiers;
  return b;
}

InputBinding input_control_binding(u8 control, bool fixed_keys, bool sticks_allowed) {
  InputBinding b{};
  b.evaluator = kEvalControl;
  b.control.control = control;
  b.control.fixed_keys = fixed_keys ? 1 : 0;
  b.control.sticks_allowed = sticks_allowed ? 1 : 0;
  return b;
}

InputBinding input_axis_binding(u8 stick, u8 axis, i8 claim_value, f32 scale) {
  InputBinding b{};
  b.evaluator = kEvalAxis;
  b.axis.stick = stick;
  b.axis.axis = axis;
  b.axis.claim_value = claim_value;
  b.axis.scale = scale;
  return b;
}

InputBinding input_extra_axis_binding(u8 index, i8 claim_value, f32 scale) {
  InputBinding b{};
  b.evaluator = kEvalExtraAxis;
  b.extra.index = index;
  b.extra.claim_value = claim_value;
  b.extra.scale = scale;
  return b;
}

// Replaces the action's whole binding list. A count of 0 is accepted and leaves the action idle;
// an action or count out of range changes nothing and returns false.
bool input_action_set(u32 action, const InputBinding* bindings, u32 count) {
  if (action == 0 || action > kInputActions || count > kInputBindingsPerAction) return false;
  InputAction& a = g_input_actions[action];
  a.count = static_cast<u8>(count);
  for (u32 i = 0; i < count; ++i) a.bindings[i] = bindings[i];
  return true;
}

// An unknown player, or one with no devices, gets a zero result without any code being read, so
// the codes this binding held are not renewed in that frame.
InputBindingResult input_binding_evaluate(const InputBinding& binding, u32* reader, u32 claim, u32 player) {
  const PlayerDevices* p = player_of(player);
  if (p == nullptr || p->count == 0) return InputBindingResult{0, 0, 0.0f};
  switch (binding.evaluator) {
    case kEvalButton: return eval_button(binding, reader, claim, *p);
    case kEvalControl: return eval_control(binding, reader, claim, *p);
    case kEvalAxis: return eval_axis(binding, reader, claim, *p);
    case kEvalExtraAxis: return eval_extra_axis(binding, reader, claim, *p);
    default: return InputBindingResult{0, 0, 0.0f};
  }
}

// Counts new presses in this frame over all bindings, so it can exceed 1; holding a button adds
// nothing after the first frame.
u32 input_action_value(u32* reader, u32 claim, u32 action, u32 player) {
  if (action == 0 || action > kInputActions) return 0;
  const InputAction& a = g_input_actions[action];
  u32 presses = 0;
  for (u32 i = 0; i < a.count; ++i) presses += input_binding_evaluate(a.bindings[i], reader, claim, player).presses;
  return presses;
}

// Reports the held state, not the moment of pressing; input_action_value counts the presses.
bool input_action_pressed(u32 action, u32* reader, u32 claim, u32 player) {
  if (action == 0 || action > kInputActions) return false;
  const InputAction& a = g_input_actions[action];
  bool held = false;
  // Every binding runs, so each keeps its codes claimed.
  for (u32 i = 0; i < a.count; ++i)
    held = input_binding_evaluate(a.bindings[i], reader, claim, player).held != 0 || held;
  return held;
}

// Button and control bindings are passed over without being evaluated, so this call does not keep
// their codes claimed.
f32 input_action_axis_sum(u32* reader, u32 claim, u32 action, u32 player) {
  if (action == 0 || action > kInputActions) return 0.0f;
  const InputAction& a = g_input_actions[action];
  f32 sum = 0.0f;
  for (u32 i = 0; i < a.count; ++i) {
    const InputBinding& b = a.bindings[i];
    if (b.evaluator == kEvalAxis || b.evaluator == kEvalExtraAxis) {
      sum += input_binding_evaluate(b, reader, claim, player).value;
    }
  }
  return sum;
}

// ---- Start-up and the frame -------------------------------------------------------------------

size_t input_startup_arena_bytes() { return input_claims_arena_bytes(); }

// Brings up devices, claims, menu actions and default keys in that order. It gives the engine's
// receiver its callbacks but does not register it; input_receivers_reset does that, and must come
// later because building the claims empties the receiver list.
void input_init() {
  plat::calllog_record("input_init");
  input_pads_init();
  input_keyboard_init();
  input_mouse_raw = InputMouseRaw{0, 0, 0, 0.0f};
  g_mouse_current = MouseSample{};
  g_mouse_previous = MouseSample{};
  input_claims_build();
  // Has to precede register_menu_actions, whose bindings it would otherwise wipe.
  for (InputAction& a : g_input_actions) a = InputAction{};
  register_menu_actions();
  text_key_tokens_register(input_key_token_map);
  g_input_engine_receiver.frame_update = engine_frame_update;
  g_input_engine_receiver.key_down = engine_key_down;
  g_input_engine_receiver.key_up = nullptr;
  // Until the save image brings the player's keys and profiles: the
  // default keys, no profiles, and no slot has one.
  input_key_bindings_defaults();
  for (i8& p : g_input_slot_profile) p = -1;
  std::memset(g_input_profile_rows, 0, sizeof(g_input_profile_rows));
  g_input_profile_hold = 0;
  input_prompt_maps_build();
}

void input_key_bindings_defaults() {
  std::memset(&g_input_key_bindings, 0, sizeof(g_input_key_bindings));
  for (u32 c = 0; c < kInputControls; ++c) {
    store_key_word(g_input_key_bindings.primary[c], kDefaultKeys[0][c]);
    store_key_word(g_input_key_bindings.secondary[c], kDefaultKeys[1][c]);
  }
}

// Call after input_init, which clears the action table. Rows sharing a token, such as actions 1
// and 17, insert it twice with different data.
void input_game_actions_init() {
  plat::calllog_record("input_game_actions_init");
  for (const GameAction& a : kGameActions) {
    InputBinding b;
    switch (a.kind) {
      case kGameControl:
        b = input_control_binding(a.control, a.fixed_keys != 0, a.sticks_allowed != 0);
        break;
      case kGameAxis:
        b = input_axis_binding(a.control, a.sticks_allowed, a.claim_value, a.scale);
        break;
      default:
        b = input_extra_axis_binding(a.control, a.claim_value, a.scale);
        break;
    }
    input_action_set(a.id, &b, 1);
    if (a.kind == kGameControl && a.token != 0) {
      // The token carries the control in the low byte and the fixed-key flag in bit 8, so action 5
      // (control 16, fixed keys) passes 0x110.
      text_symtab_insert(text_call_table(), a.token, nullptr, input_control_token_length,
                         input_control_token_write,
                         a.control | (static_cast<u32>(a.fixed_keys) << 8));
    }
  }
}

// Returns how many distinct token keys exist, even beyond capacity, but writes no more than
// capacity of them. A result above capacity means the buffer was too small.
u32 input_action_token_keys(u32* out, u32 capacity) {
  u32 n = 0;
  const auto add = [&](u32 key) {
    if (key == 0) return;
    // Only stored keys can be compared, so once the buffer is full a repeated key may be counted
    // again and the result is an upper bound.
    for (u32 i = 0; i < n && i < capacity; ++i) {
      if (out[i] == key) return;
    }
    if (n < capacity) out[n] = key;
    ++n;
  };
  for (const MenuAction& m : kMenuActions) add(m.token);
  for (const GameAction& a : kGameActions) {
    if (a.kind == kGameControl) add(a.token);
  }
  return n;
}

// Returns claims, receivers and players to an empty state but keeps the action table and key
// bindings, so it can run again without input_init.
void input_receivers_reset() {
  plat::calllog_record("input_receivers_reset");
  g_input_menu = InputMenuState{2, 0, 0, 0, 0.8f, 5.0000005f, -4.0000005f, 0};
  for (PlayerDevices& p : g_input_players) p = PlayerDevices{};
  input_claims_clear();
  input_receivers_clear();
  // The claims were just cleared, so the receiver has no live claim yet. It receives nothing until
  // input_frame_update gives it the new root and input_receivers_sort ranks it.
  input_receiver_add(&g_input_engine_receiver, g_input_menu.root_claim, kEngineReceiverPriority);
  g_input_game_claim = 0;
  g_input_menu_claim = 0;
  g_input_game_reader = 0;
  g_input_menu_reader = 0;
  std::memset(g_slot_device_words, 255, sizeof(g_slot_device_words));
  for (const u8*& map : g_input_slot_prompt_map) map = nullptr;
  g_input_prompt_override = 255;
}

// The order matters: sample, build the snapshot, let receivers edit it, then hand out codes. An
// edit made after the hand-out would come too late to be part of the frame's settled input.
void input_frame_update() {
  plat::calllog_record("input_frame_update");
  input_pads_sample();
  input_keys_sample();
  input_mouse_sample();

  InputMenuState& m = g_input_menu;
  InputSnapshot& s = g_input_snapshot;
  // Starting from an empty snapshot makes a disconnected pad read as released and centred instead
  // of keeping its last state.
  s = InputSnapshot{};
  bool chosen = false;
  for (u32 slot = 0; slot < kPadSlots; ++slot) {
    const PadSlot& p = g_pad_slots[slot];
    if (!p.connected) continue;
    // The first pad ever seen becomes the menu pad without being touched. Afterwards the lowest
    // active slot in a frame takes over, and the menu pad stays as it was when none is active.
    if (!m.first_pad_seen) {
      m.first_pad_seen = 1;
      m.menu_slot = static_cast<u8>(slot);
    } else if (!chosen && (p.current.buttons != 0 || p.current.sticks[0].magnitude > m.stick_threshold ||
                           p.current.sticks[1].magnitude > m.stick_threshold)) {
      m.menu_slot = static_cast<u8>(slot);
      m.pad_used = 1;
      chosen = true;
    }
    s.pads[slot].current = p.current;
    s.pads[slot].previous = p.previous;
  }
  s.keys_current = g_keyboard_current;
  s.keys_previous = g_keyboard_previous;

  for (u32 i = 0; i < input_receiver_count(); ++i) {
    InputReceiver* r = input_receiver_at(i);
    // Unranked receivers are skipped. A receiver just added, or one whose priority was just set,
    // waits here until the next input_receivers_sort.
    if ((input_receiver_order_key(i) >> 16) != 0x7FFF && r->frame_update != nullptr) r->frame_update(r, &s);
  }

  // If the root has lapsed this takes a new one, and the renewals below then take new children,
  // because the old handles no longer have this parent.
  m.root_claim = input_claim_root_renew(m.root_claim);
  input_claims_hand_out(m.root_claim, &s);

  input_slot_words_refresh();
  PlayerDevices& all = g_input_players[2];
  all = PlayerDevices{};
  for (u32 i = 0; i < g_pad_connected.count; ++i) {
    // Mask bits 0 and up stand for pad slots and bit 8 for the keyboard. The evaluators test the
    // mask for keys but walk the slot list for pads.
    all.mask = static_cast<u16>(all.mask | (1u << g_pad_connected.slots[i]));
    all.slots[all.count++] = g_pad_connected.slots[i];
  }
  all.mask |= 0x100;
  all.slots[all.count++] = kSlotKeyboard;

  // This marks the receiver unranked again, so it has to follow the receiver loop above, and
  // input_receivers_sort has to run before the next frame or key event for the shortcuts to work.
  input_receiver_set_priority(&g_input_engine_receiver, m.root_claim, kEngineReceiverPriority);
  g_input_game_claim = input_claim(g_input_game_claim, m.root_claim, 0);
  // The value 1 against the game's 0 ranks receivers under the menu claim ahead of those under the
  // game claim.
  g_input_menu_claim = input_claim(g_input_menu_claim, m.root_claim, 1);
  input_dispatch_mark = 0;
}
