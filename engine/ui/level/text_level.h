#pragma once
// What the text and UI toolkit takes from a linked level: the string
// table's items (handed over by the string data type's link pass through
// the hook the game installs at link hook 0) and the LED images, reached
// through type 38's link pass, which type 38's init hook installs. A static
// initialiser of this library sets that init hook before start-up; linking
// the library keeps it (the library's link option names its anchor).
#include "engine/assets/dtype.h"
#include "engine/core/types.h"

// The string table's items, kept for the next build of the string table.
struct TextStringItems {
  TypeTable* table;  // null until a level hands its items over
  u32 count;
};
extern TextStringItems g_text_string_items;

// The string-table hook (type 32's link pass 1): keeps the table's items.
void text_strings_set_items(DataTypeEntry* entry, TypeTable* table);

// An LED image: a 1-bit image's header and bit data, in the level's data.
struct LedImage {
  const u8* header;
  const u8* bits;
};
constexpr u32 kLedImages = 4;  // entry 0 stays empty
extern LedImage g_led_images[kLedImages];
// The name keys of images 1 to 3.
extern const u64 kLedImageKeys[kLedImages - 1];

// Type 38's link pass: each type-38 item names an image item (type 20);
// the images whose key is one of the three LED image keys fill entries 1
// to 3 ({column 0, column 1} of the image item). Every entry is emptied
// first.
void led_images_load(TypeTable* table, AssetScope* scope);

// Type 38's init hook: sets the type's link pass 1 to a routine that calls
// led_images_load.
void text_type38_init(DataTypeEntry* entry);
