#pragma once
// Text tokens: the "call" table of callback tokens ({Name} in a text runs
// a token's callbacks). Only registration and lookup are built: the table
// records what the input layer and the key-name tokens enter; nothing
// expands texts yet.
#include "engine/core/types.h"

// The text length a token writes, and the writer (it writes the text and a
// NUL at out and returns the length), each given the token's user word.
using TextTokenLength = u32 (*)(u32 user);
using TextTokenWrite = u32 (*)(char* out, u32 user);

struct TextTokenCallbacks {
  TextTokenLength length;
  TextTokenWrite write;
  u32 user;
};

constexpr u32 kTextCallTableCapacity = 256;

struct TextCallEntry {
  u32 key;  // the token name's hash
  TextTokenCallbacks callbacks;
};

struct TextCallTable {
  const char* name;
  u32 count;
  TextCallEntry entries[kTextCallTableCapacity];
};

// The table the input layer's action tokens and the key-name tokens go to.
extern TextCallTable g_text_call_table;

// Empties the table.
void text_symtab_reset(TextCallTable* table);
// Adds a token, or replaces the callbacks of one with the same key. True
// when the key was present (its previous callbacks are written to
// `previous` when not null); false when the entry is new, or when the table
// is full and nothing was entered.
bool text_symtab_insert(TextCallTable* table, u32 key, TextTokenCallbacks* previous, TextTokenLength length,
                        TextTokenWrite write, u32 user);
// The callbacks of a key, or null.
const TextTokenCallbacks* text_symtab_find_callbacks(const TextCallTable* table, u32 key);

// The three key-name tokens (keys 0xFCE71C01, 0xF8AB60B2, 0xF8AB60B8; user
// words 32, 33, 34, the prompt-map entries they show). Until button prompts
// exist their text is empty.
void text_key_tokens_register();
