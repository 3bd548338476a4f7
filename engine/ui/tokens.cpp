/*
 * Keeps a table of token callbacks in insertion order and finds them by a linear search on a
 * 32-bit key. Inserting looks for the key first, so a key has at most one entry and a repeated
 * registration swaps the callbacks in place. The key-name tokens go through the same insert, with
 * callbacks that give empty text.
 */
#include "engine/ui/tokens.h"

TextCallTable g_text_call_table = {"call", 0, {}};

namespace {

// The key-name tokens show a prompt glyph; prompts are not built, so the
// text is empty.
u32 key_token_length(u32) { return 0; }
u32 key_token_write(char* out, u32) {
  out[0] = '\0';
  return 0;
}

}  // namespace

void text_symtab_reset(TextCallTable* table) { table->count = 0; }

bool text_symtab_insert(TextCallTable* table, u32 key, TextTokenCallbacks* previous, TextTokenLength length,
                        TextTokenWrite write, u32 user) {
  for (u32 i = 0; i < table->count; ++i) {
    TextCallEntry& e = table->entries[i];
    if (e.key != key) continue;
    if (previous != nullptr) *previous = e.callbacks;
    e.callbacks = TextTokenCallbacks{length, write, user};
    return true;
  }
  // A full table of 256 entries still takes new callbacks for a key it already holds, because the
  // search runs first.
  if (table->count == kTextCallTableCapacity) return false;
  table->entries[table->count++] = TextCallEntry{key, TextTokenCallbacks{length, write, user}};
  return false;
}

const TextTokenCallbacks* text_symtab_find_callbacks(const TextCallTable* table, u32 key) {
  for (u32 i = 0; i < table->count; ++i) {
    if (table->entries[i].key == key) return &table->entries[i].callbacks;
  }
  return nullptr;
}

void text_key_tokens_register() {
  const u32 keys[3] = {0xFCE71C01u, 0xF8AB60B2u, 0xF8AB60B8u};
  for (u32 i = 0; i < 3; ++i) {
    text_symtab_insert(&g_text_call_table, keys[i], nullptr, key_token_length, key_token_write, 32 + i);
  }
}
