/*
 * Turns a reward's label index into display text in the caller's buffer, using a row table for
 * modifiers, the ship chooser's operations for ships and fixed rows for the rest. The index ranges
 * are tested in ascending order, so each branch relies on the earlier ones having returned.
 * Modifiers and named ships are formatted with one text argument, while the other rows are copied
 * unformatted.
 */
#include "game/screens/unlock_labels.h"

#include "engine/ui/level/string_table.h"
#include "engine/text/row_format.h"
#include "game/content/string_rows.h"
#include "game/screens/hud_lists.h"

const u16 kUnlockModifierRows[kUnlockModifierLabels] = {392, 393, 394, 395, 396, 397, 591, 593, 595};

namespace {

// The row's text as it stands, cut to the buffer.
void unlock_plain_row(u32 row, u32 size, char* buffer) {
  const char* text = text_string_get(row);
  u32 n = 0;
  // Testing n + 1 keeps a byte for the terminator: size 8 copies at most 7 characters, size 1
  // none.
  while (n + 1 < size && text[n] != '\0') {
    buffer[n] = text[n];
    ++n;
  }
  buffer[n] = '\0';
}

// The ship's name row, or -1 when the ship table has no such ship or it
// has no name.
i32 unlock_ship_name_row(u32 ship) {
  const ShipChooserOps* ops = g_ship_chooser_ops;
  if (ops == nullptr || ops->count == nullptr || ops->name_row == nullptr || ship >= ops->count()) return -1;
  return ops->name_row(ship);
}

}  // namespace

const char* unlock_reward_label(u32 index, u32 size, char* buffer) {
  if (buffer == nullptr || size == 0) return buffer;
  if (index < kUnlockFirstShipLabel) {
    const TextRowArg arg = text_arg_text(text_string_get(kUnlockModifierRows[index]));
    text_format_row(buffer, size, text_rows::Unlock_Modifier, text_string_get(text_rows::Unlock_Modifier.row), &arg, 1);
    return buffer;
  }
  if (index < kUnlockFirstSongLabel) {
    // Label 9 gives ship 1, so ship 0 has no label.
    const i32 name_row = unlock_ship_name_row(index - 8);
    if (name_row < 0) {
      unlock_plain_row(text_rows::Unlock_Secret.row, size, buffer);
      return buffer;
    }
    const TextRowArg arg = text_arg_text(text_string_get(static_cast<u32>(name_row)));
    text_format_row(buffer, size, text_rows::Unlock_Ship, text_string_get(text_rows::Unlock_Ship.row), &arg, 1);
    return buffer;
  }
  unlock_plain_row(index < kUnlockFirstSecretLabel ? text_rows::Unlock_Song.row : text_rows::Unlock_Secret.row, size, buffer);
  return buffer;
}
