#pragma once
// The localized string table: rows by number (the text id menus, panels,
// HUD and messages store), one text per language column, and a name hash
// per row that texts reach through "{Name}" tokens. Built once per level
// link from the string resources the string data type handed over.
#include "engine/core/types.h"
#include "engine/text/strings.h"

constexpr u32 kStringColumns = 5;  // english, french, italian, german, spanish
constexpr u32 kStringBuiltinRows = 601;
constexpr u32 kStringNewRows = 64;
constexpr u32 kStringRows = kStringBuiltinRows + kStringNewRows;
constexpr u32 kStringColumnAbsent = 0xFFFFFFFFu;
constexpr u32 kStringLanguages = 16;

// Five text pointers (null: no text for that column) and the name hash.
struct StringRow {
  const char* text[kStringColumns];
  u32 hash;
};

struct StringTable {
  StringRow* rows;  // kStringRows, at the upward cursor
  u16 row_count;
  TextHashPair* index;  // kStringRows pairs, sorted by hash (unsigned)
  u8 startup_column;
  u8 current_column;
  // What the last build did.
  u32 added;     // new rows
  u32 dropped;   // names beyond the 64 new rows
  u32 refused;   // resources refused whole (named)
  u32 resources; // resources loaded
  u32 texts_refused;  // texts of a loaded resource that do not decode (the first named)
};
extern StringTable g_string_table;

// The built-in names' hashes in row order; row 0 is 0.
extern const u32 (&kStringBuiltinHashes)[kStringBuiltinRows];
// The storefront's language names, and their columns.
extern const char* const kStringLanguageNames[kStringLanguages];
extern const u32 kStringLanguageColumns[kStringLanguages];

// One string resource: its item's bytes.
struct StringResource {
  const u8* data;
  u32 bytes;
  u32 item;  // for messages
};

// Builds the table from the kept string items (text_level.h) with the
// column of the storefront's language, registers the names and installs
// the token callback. False when the arena cannot hold the table.
bool text_strings_build();
// The same from the resources given, with the language position given.
bool text_strings_build_from(const StringResource* resources, u32 count, i32 language);
// Every row name (rows 1 up) into the kind-2 "global" token table.
void text_strings_register();

// The text of the row in the current column, falling back to column 0 and
// then to ""; "" for a row outside the table or before a build. Never null.
const char* text_string_get(u32 row, u32* length = nullptr);
// The token layer's index callback.
const char* text_string_token_text(u32* length, u32 row, void* user);
// The current column for one drawing, and back to the start-up column.
void text_string_column_set(u8 column);
void text_string_column_restore();

// Every byte font slot 2 has no glyph for becomes "_"; line feeds stay.
// Nothing changes when slot 2 is empty or its map leaves the resource.
void text_filter_missing_glyphs(char* text);

// The "strings:" run line.
void text_strings_report();
