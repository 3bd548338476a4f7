// The small questions screens ask of input: which pad drives the menu and
// what it is, whether a player's pad went away, stick directions as bits,
// whether anybody touches anything, and whether back was asked for.
#include "engine/input/internal.h"

// Answers menu and screen questions from shared input state: the players' device lists, the pad
// slots, the snapshot and the profiles. The menu queries start from the player that owns the menu
// and settle on a slot, and the class checks build on that choice. When no pad fits, the slot
// queries fall back to the remembered slot or the keyboard.
u8 g_input_back_request = 0;

namespace {

constexpr f32 kStickBitThreshold = 0.8f;
// Keeps bits 0 to 23. Bits 24 to 31 are stick directions, as input_stick_bits lays them out, so
// 0x08000001 is cut to 0x1.
constexpr u32 kPadButtonBits = 0x00FFFFFFu;
constexpr u16 kMouseFirstExtra = 8;
constexpr u32 kMenuBackAction = 6;

const PlayerDevices* menu_owner() { return g_input_menu.owner < 3 ? &g_input_players[g_input_menu.owner] : nullptr; }

bool menu_pad_has_class(u8 device_class) {
  const u32 slot = input_menu_slot();
  return slot < kPadSlots && g_pad_slots[slot].connected && g_slot_device_words[slot][1] == device_class;
}

}  // namespace

u32 input_slot_device_row(u32 slot) {
  if (slot >= kPadSlots) return 0;
  const i32 row = input_slot_device_type(slot);
  if (row >= 0) return static_cast<u32>(row);
  // With no live type the slot's last stored row is used, and a value outside the table reads as
  // row 0.
  const u8 kept = g_slot_device_words[slot][0];
  return kept < kDeviceTypeRows ? kept : 0;
}

bool input_slot_guitar_info(u32 slot, bool* is_guitar, bool* guitar_flag) {
  if (slot == kSlotKeyboard) {
    *is_guitar = false;
    *guitar_flag = (input_options() & (1u << 11)) != 0;
    return true;
  }
  if (slot >= kPadSlots) return false;
  const i32 row = input_slot_device_type(slot);
  const i8 profile = g_input_slot_profile[slot];
  // The outputs are left unwritten when this returns false.
  if (row < 0 || profile < 0 || static_cast<u32>(profile) >= kInputProfiles) return false;
  *is_guitar = row >= 5 && row <= 9;
  *guitar_flag = g_input_key_bindings.profiles[profile].guitar_flag != 0;
  return true;
}

u32 input_menu_slot() {
  const u32 remembered = g_input_menu.menu_slot;
  const PlayerDevices* owner = menu_owner();
  if (owner == nullptr) return remembered;
  // The limit keeps the shift in range. A remembered slot the owner no longer holds gives way to
  // his first slot, if that is a pad.
  if (remembered <= kSlotKeyboard && (owner->mask >> remembered) & 1) return remembered;
  if (owner->count != 0 && owner->slots[0] < kSlotKeyboard) return owner->slots[0];
  return remembered;
}

u32 input_menu_slot_pressing(u32 control) {
  const PlayerDevices* owner = menu_owner();
  if (owner == nullptr || control >= kInputControls) return kSlotKeyboard;
  // A lone device is the answer whether or not it is pressing.
  if (owner->count == 1) return owner->slots[0];
  for (u32 i = 0; i < owner->count && i < 9; ++i) {
    const u32 slot = owner->slots[i];
    if (slot >= kPadSlots) continue;
    const i8 profile = g_input_slot_profile[slot];
    if (profile < 0 || static_cast<u32>(profile) >= kInputProfiles) continue;
    const u32 mask = g_input_key_bindings.profiles[profile].masks[control] & kPadButtonBits;
    const PadState& now = g_input_snapshot.pads[slot].current;
    const PadState& before = g_input_snapshot.pads[slot].previous;
    // Only a fresh press counts: previous 0x1, current 0x3 and mask 0x2 give 0x2, but a button
    // held in both gives 0.
    if ((now.buttons & ~before.buttons & mask) != 0) return slot;
  }
  return kSlotKeyboard;
}

bool input_menu_pad_is_guitar() { return menu_pad_has_class(1); }
bool input_menu_pad_class2() { return menu_pad_has_class(2); }

bool input_player_pad_lost(u32 player) {
  if (player >= 2) return false;
  const PlayerDevices& p = g_input_players[player];
  return p.count != 0 && p.slots[0] < kPadSlots && !g_pad_slots[p.slots[0]].connected;
}

u32 input_stick_bits(const PadState& pad) {
  u32 bits = pad.buttons;
  for (u32 s = 0; s < 2; ++s) {
    const StickState& st = pad.sticks[s];
    // Stick 0 fills bits 24 to 27 and stick 1 bits 28 to 31, so stick 1 with raw_x at 0.9 sets bit
    // 29.
    const u32 base = 24 + 4 * s;
    if (st.raw_x <= -kStickBitThreshold) bits |= 1u << base;
    if (st.raw_x >= kStickBitThreshold) bits |= 1u << (base + 1);
    if (st.raw_y <= -kStickBitThreshold) bits |= 1u << (base + 2);
    if (st.raw_y >= kStickBitThreshold) bits |= 1u << (base + 3);
  }
  return bits;
}

bool input_any_activity() {
  for (u32 s = 0; s < kPadSlots; ++s) {
    const PadSlot& p = g_pad_slots[s];
    if (!p.connected) continue;
    if (p.current.buttons != 0 || p.current.sticks[0].magnitude > kStickBitThreshold ||
        p.current.sticks[1].magnitude > kStickBitThreshold) {
      return true;
    }
  }
  for (const u32 word : g_input_snapshot.keys_current.keys) {
    if (word != 0) return true;
  }
  return false;
}

bool input_back_pressed() {
  const bool action =
      input_action_value(&g_input_menu_reader, g_input_menu_claim, kMenuBackAction, g_input_menu.owner) != 0;
  const bool mouse =
      (g_mouse_current.buttons & kMouseFirstExtra) != 0 && (g_mouse_previous.buttons & kMouseFirstExtra) == 0;
  // The request flag is read but not cleared here, so it keeps the answer true until it is reset
  // elsewhere.
  return action || mouse || g_input_back_request != 0;
}
