#pragma once
// Token expansion over hashed symbol tables. Every string the UI shows
// passes through text_expand_tokens before it is compiled as mark-up:
// "{Name}" is replaced by the text a key names (the name hash of Name, or
// "{0xFCE71C01}" given in hexadecimal), from the call's arguments or from
// the tables; a replacement that holds braces is expanded again, up to a
// depth; a name nothing holds stays in the text as written, braces and all,
// so a missing name shows on screen instead of failing.
//
// The one rule a caller must know: the result is built at the arena's
// upward cursor and the cursor is left just past its NUL; the returned
// pointer is the caller's mark, and setting the cursor back to it frees the
// expansion and everything taken after it.
#include <cstddef>

#include "engine/core/types.h"

// ---- Symbol tables ---------------------------------------------------------------------------

enum SymbolKind : u8 {
  kSymbolString = 0,     // a stored text
  kSymbolCallbacks = 1,  // a length and a write callback
  kSymbolIndex = 2,      // an index (a string-table row)
};

constexpr u16 kSymbolNone = 0xFFFF;  // empty bucket, chain end
constexpr u32 kSymbolNameMax = 9;

// A kind-1 token's text: its length, and the writer, which writes that text
// and a NUL into `out` (room bytes, the NUL included) and returns the
// length written. Both are given the key and the entry's user word and must
// agree within one expansion.
using TextTokenLength = u32 (*)(u32 key, u32 user);
using TextTokenWrite = u32 (*)(char* out, u32 room, u32 key, u32 user);

struct TextTokenCallbacks {
  TextTokenLength length;
  TextTokenWrite write;
  u32 user;
};

// Entries by kind, in field order. Pointers are native, so the 12- and
// 20-byte layouts of a 32-bit build are 16 and 40 bytes here.
struct SymbolStringEntry {
  u32 key;
  u16 next;
  u16 length;
  const char* text;
};
struct SymbolCallbackEntry {
  u32 key;
  SymbolCallbackEntry* next;
  TextTokenCallbacks callbacks;  // length callback, write callback, user word
};
struct SymbolIndexEntry {
  u32 key;
  u16 next;
  u16 index;
};
static_assert(sizeof(SymbolStringEntry) == 16);
static_assert(sizeof(SymbolCallbackEntry) == 40);
static_assert(sizeof(SymbolIndexEntry) == 8);

// A named hash table: a key's bucket is key AND mask; a bucket holds its
// chain's first entry (an index, or for kind 1 through the entry's pointer
// link); new keys are appended at the chain's tail; free entries are
// chained through the same link in array order from the free head.
struct SymbolTable {
  u8 kind;
  u8 name_length;
  char name[kSymbolNameMax + 1];
  u16 mask;      // bucket count - 1 (a power of two)
  u16 capacity;  // entries
  u16* buckets;
  void* entries;
  void* free_head;  // null: full
  // Entries in use, and inserts refused because the table was full.
  u16 used;
  u32 refused;
};

// Fills the header (name, mask, capacity, buckets) and resets it. The
// caller sets kind and entries first. bucket_count is a power of two.
void text_symtab_create(const char* name, SymbolTable* table, u16* buckets, u32 bucket_count, u16 capacity);
// Every bucket empty, every entry on the free list in array order.
void text_symtab_reset(SymbolTable* table);
// Kind 1: adds or replaces. True with the previous triple in `previous`
// (when not null) when the key was present (replaced in place); false when
// an entry was taken from the free list, and false, changing nothing and
// counting the refusal, when the free list is empty.
bool text_symtab_insert(SymbolTable* table, u32 key, TextTokenCallbacks* previous, TextTokenLength length,
                        TextTokenWrite write, u32 user);
// Kind 2: adds or replaces; the previous index, or -1 for a new entry (and
// -1 for a refusal, counted).
i32 text_symtab_set_index(SymbolTable* table, u32 key, u16 index);
// Kind 0: the text and its length, or null.
const char* text_symtab_find_string(const SymbolTable* table, u32 key, u32* length);
// Kind 1: the entry's callbacks, or null.
const TextTokenCallbacks* text_symtab_find_callbacks(const SymbolTable* table, u32 key);
// Kind 2: the index, or -1.
i32 text_symtab_find_index(const SymbolTable* table, u32 key);

// ---- Expansion -------------------------------------------------------------------------------

constexpr u32 kTokenScopeMax = 12;

// A kind-2 hit's text: the row's text and its length, or null (the search
// goes on with the next table).
using TextIndexLookup = const char* (*)(u32* length, u32 index, void* user);

struct TokenContext {
  SymbolTable* tables;
  u8 table_count;
  u8 default_count;  // how many tables, from the first, an unscoped name searches
  u8 scope_length;
  char scope[kTokenScopeMax + 1];  // the argument scope ("arg")
  TextIndexLookup index_text;
  void* index_user;
};

// One argument of an expansion (12 bytes with a 32-bit pointer).
struct TokenArg {
  u32 name_hash;
  const char* text;
  u32 length;
};

// The depth every caller passes.
constexpr u32 kTextExpandDepth = 4;
// One expansion never grows past this many bytes, its NUL included: a
// replacement that would take it further is copied as written (and
// counted), since texts come from the archive and from players' names and
// each level of replacement can multiply them.
constexpr u32 kTextExpandCap = 64 * 1024;
// Tokens one expansion resolves, nested levels included; later ones are
// copied as written, so a text of tokens that expand to nothing cannot
// multiply the work.
constexpr u32 kTextExpandTokenBudget = 4096;

// The expanded text at the arena's upward cursor, NUL-terminated, with its
// length in `out_length`; the cursor ends just past the NUL. Null (cursor
// unchanged) only when the arena cannot hold the text itself.
const char* text_expand_tokens(const TokenContext* context, u32* out_length, const char* text, u32 length,
                               const TokenArg* args, u32 arg_count, u32 depth);
// The byte length the expansion produces (no cap), and the writer of that
// many bytes and a NUL into a destination known to be large enough; they
// follow the same rules and agree.
u32 text_expand_measure(const TokenContext* context, const char* text, u32 length, const TokenArg* args,
                        u32 arg_count, u32 depth);
u32 text_expand_write(const TokenContext* context, char* out, const char* text, u32 length, const TokenArg* args,
                      u32 arg_count, u32 depth);

// ---- The system's tables ---------------------------------------------------------------------

// "global" kind 0 (2048 buckets, 1024 entries), "global" kind 2 (2048,
// 1024), "call" kind 1 (512, 256); default count 3, scope "arg". Made by
// text_tables_init (engine/text/text.h) at the upward cursor; until then
// every table has capacity 0 and refuses inserts.
constexpr u32 kTextTables = 3;
extern SymbolTable g_text_tables[kTextTables];
extern TokenContext g_text_context;
inline SymbolTable* text_index_table() { return &g_text_tables[1]; }
inline SymbolTable* text_call_table() { return &g_text_tables[2]; }
// The kind-2 hits' lookup (the string table installs its own; until then
// every index has no text).
void text_index_lookup_set(TextIndexLookup lookup, void* user);

struct TextExpandCounts {
  u32 expansions;
  u32 cut;  // expansions that copied a replacement as written at the cap
};
extern TextExpandCounts g_text_expand_counts;

// ---- Key-name tokens -------------------------------------------------------------------------

// The chosen device's 36-byte prompt map (its icon codes), or null when
// there is no device: the input layer's answer, handed in at its start-up
// (the text layer sits below input).
using TextKeyMapQuery = const u8* (*)();
// Registers the three key-name tokens (keys 0xFCE71C01, 0xF8AB60B2,
// 0xF8AB60B8; user words 32, 33, 34, the map entries they show) in the
// "call" table. Their text is the icon mark-up of the map's code, or empty
// when there is no device, the code is 0 or no icon has it.
void text_key_tokens_register(TextKeyMapQuery query);
constexpr u32 kTextKeyTokens = 3;
constexpr u32 kTextKeyTokenKeys[kTextKeyTokens] = {0xFCE71C01u, 0xF8AB60B2u, 0xF8AB60B8u};
// "<icon=#" + the code in decimal + ">" and a NUL (at most 19 bytes); the
// length without the NUL.
constexpr u32 kTextIconMarkupBytes = 19;
u32 text_key_icon_markup(u32 icon_code, char out[kTextIconMarkupBytes]);
