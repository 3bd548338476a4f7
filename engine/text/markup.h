#pragma once
// The mark-up compiler: an expanded text becomes a packed stream of
// records, text runs that point into the text by offset and tag records
// that layout and emission act on. Tags are "<" [blanks] [prefix] name
// [blanks] separator [blanks] argument [blanks] ">"; anything that does not
// parse shows as plain text exactly as written. One pass, no copies of the
// text, records at the arena's upward cursor.
//
// Records start on 4-byte boundaries with {u8 code, u8 form}: a text run is
// {63, 0, u16 length, u32 offset}; the others are laid out per code
// (text_markup_record_size steps over any of them).
#include "engine/core/arena.h"
#include "engine/core/types.h"

// Forms.
constexpr u8 kMarkupBare = 0;
constexpr u8 kMarkupClose = 1;
constexpr u8 kMarkupReset = 2;
constexpr u8 kMarkupSet = 3;
constexpr u8 kMarkupAdd = 4;
constexpr u8 kMarkupSubtract = 5;
constexpr u8 kMarkupMultiply = 6;
constexpr u8 kMarkupDivide = 7;

// Codes layout and emission read by name.
constexpr u8 kMarkupFont = 0;
constexpr u8 kMarkupBr = 5;
constexpr u8 kMarkupBlend = 14;
constexpr u8 kMarkupBloom = 15;
constexpr u8 kMarkupImage = 17;
constexpr u8 kMarkupImageAdvance = 18;
constexpr u8 kMarkupImageAscent = 19;
constexpr u8 kMarkupImageDescent = 20;
constexpr u8 kMarkupImageLinepad = 21;
constexpr u8 kMarkupImageMeasure = 22;
constexpr u8 kMarkupImageRotate = 26;
constexpr u8 kMarkupIcon = 28;
constexpr u8 kMarkupMaterial = 29;
constexpr u8 kMarkupSize = 33;
constexpr u8 kMarkupPixelUnits = 34;
constexpr u8 kMarkupNbsp = 38;
constexpr u8 kMarkupWb = 39;
constexpr u8 kMarkupOutline = 43;
constexpr u8 kMarkupHalo = 44;
constexpr u8 kMarkupHyp = 45;
constexpr u8 kMarkupWrap = 47;
constexpr u8 kMarkupSpacex = 48;
constexpr u8 kMarkupColor = 55;
constexpr u8 kMarkupRun = 63;
constexpr u32 kMarkupRunMax = 65535;

// The per-code reading table: flags bit 0 the record changes the draw
// state, bit 1 it matters to layout, bit 2 its argument is optional (the
// record is 4 bytes when its form is below set); size with the argument.
struct MarkupRecordInfo {
  u8 flags;
  u8 size;
};
extern const MarkupRecordInfo kMarkupRecordTable[64];
// The bytes of the record at p (4 for a code the compiler never writes).
u32 text_markup_record_size(const u8* p);

// The records' reads: a run's length and offset, a number record's float,
// a name record's kind and value, an image record's key.
inline u16 markup_u16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
u32 markup_u32(const u8* p);
f32 markup_f32(const u8* p);

// Compiles `length` bytes of expanded text at the arena's upward cursor
// (aligned to 4); the cursor stays after the last record. Null and 0 when
// the length is 0, nothing was produced (the cursor back where it was) or
// the arena cannot hold the worst case (counted; nothing written).
const u8* text_markup_compile(const char* text, u32 length, u32* out_bytes, MemoryArena* arena = &g_arena);

// The 64-bit name key of "sheet:name" (the hash of the part before the
// first ":" AND 0x7FFFFFFF in the high word, of the part after it in the
// low word), or of a text without ":" (high word 0).
u64 text_pair_key(const char* text, u32 length);
// Numbers separated by ",", blanks allowed around each, at most max_count;
// a trailing "," is accepted, an empty item fails. The count, or -1.
i32 text_parse_float_list(const char* text, u32 length, f32* out, u32 max_count);
// Copies a zero-terminated text into 17 bytes, dropping "<", ">", "{" and
// "}", stopping after 16 kept characters; the count kept.
u32 text_strip_markup16(const char* text, char out[17]);

// The tag code of a name, or -1; the value of a blend or measure word, or
// -1 (the words' own rules on length are the compiler's).
i32 text_markup_tag_code(const char* name, u32 length);
i32 text_markup_blend_value(const char* word, u32 length);
i32 text_markup_measure_value(const char* word, u32 length);

extern const u8 kMarkupNameAssoc[257];
extern const u8 kMarkupBlendAssoc[256];
extern const u8 kMarkupMeasureAssoc[256];

struct MarkupCounts {
  u32 compiled;  // texts compiled to records
  u32 shown_as_text;  // malformed tags left as plain text
  u32 refused;  // compiles the arena had no room for
  u32 layouts;  // layouts run
  u32 layouts_refused;  // layouts without room for their scratch or lines
};
extern MarkupCounts g_markup_counts;
