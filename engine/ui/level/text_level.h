#pragma once
// What the text and UI toolkit takes from a linked level: the string
// table's items (handed over by the string data type's link pass through
// the hook the game installs at link hook 0) and the LED images, reached
// through type 38's link pass, which type 38's init hook installs. A static
// initialiser of this library sets that init hook before start-up; linking
// the library keeps it (the library's link option names its anchor).
#include <cstddef>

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

// An LED image's header (type 20, column 0; little-endian): format 0 is
// one bit a pixel in rows of whole bytes, the leftmost pixel in bit 7 of
// its byte, the rows from the top in column 1; palette colour 0 is an
// unlit cell, 1 a lit one.
constexpr u8 kLedFormatBits = 0;
struct LedImageHeader {
  u8 format;
  u8 bits_per_pixel;
  u8 flags;
  u8 palette_count;
  u32 palette[2];  // A8R8G8B8: unlit, lit
  u16 width;
  u16 height;
};
static_assert(sizeof(LedImageHeader) == 16);
static_assert(offsetof(LedImageHeader, palette) == 4 && offsetof(LedImageHeader, width) == 12);

// Bytes of one row of a format-0 image.
inline u32 led_image_stride(const LedImageHeader& h) { return (u32{h.width} + 7u) / 8u; }
// Pixel (x, y) of a format-0 image: lit or not (false outside it, or for
// another format).
inline bool led_image_pixel(const LedImageHeader& h, const u8* bits, u32 x, u32 y) {
  if (h.format != kLedFormatBits || h.bits_per_pixel != 1 || x >= h.width || y >= h.height) return false;
  return (bits[led_image_stride(h) * y + x / 8] & (0x80u >> (x % 8))) != 0;
}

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
