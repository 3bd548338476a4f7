// Symbol tables, token expansion and the key-name tokens.
#include "engine/text/tokens.h"

#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/text/canvas.h"
#include "engine/text/icons.h"
#include "engine/text/markup.h"
#include "engine/text/materials.h"
#include "engine/text/row_format.h"
#include "engine/text/text.h"
#include "platform/common/calllog.h"

// kTableShapes fixes the order: strings, indices, callbacks. The exit line reads slots 1 and 2 by
// number.
SymbolTable g_text_tables[kTextTables] = {};
TokenContext g_text_context = {};
TextExpandCounts g_text_expand_counts = {};

// ---- Symbol tables ---------------------------------------------------------------------------

namespace {

// The cast is unchecked: the caller must pick the Entry type that belongs to the table's kind.
template <typename Entry>
Entry* symtab_entries(const SymbolTable* t) {
  return static_cast<Entry*>(t->entries);
}

// Kinds 0 and 2 link by u16 index; the free head is a pointer.
template <typename Entry>
void symtab_reset_indexed(SymbolTable* t) {
  Entry* e = symtab_entries<Entry>(t);
  // With a capacity of 3 the free chain runs 0, 1, 2, kSymbolNone.
  for (u32 i = 0; i < t->capacity; ++i) e[i].next = i + 1 < t->capacity ? static_cast<u16>(i + 1) : kSymbolNone;
  t->free_head = t->capacity > 0 ? e : nullptr;
}

// Pops the free head, or returns null when the table is full. The entry comes back with its chain
// ended and already counted in used, so the caller only fills it in and links it.
template <typename Entry>
Entry* symtab_take_indexed(SymbolTable* t) {
  Entry* e = static_cast<Entry*>(t->free_head);
  if (e == nullptr) return nullptr;
  t->free_head = e->next != kSymbolNone ? symtab_entries<Entry>(t) + e->next : nullptr;
  e->next = kSymbolNone;
  ++t->used;
  return e;
}

template <typename Entry>
const Entry* symtab_find_indexed(const SymbolTable* t, u32 key) {
  if (t->buckets == nullptr) return nullptr;
  const Entry* entries = symtab_entries<Entry>(t);
  // Stops at the chain's end, and also at an index past the capacity, so entries is not read
  // outside its array.
  for (u16 i = t->buckets[key & t->mask]; i != kSymbolNone && i < t->capacity; i = entries[i].next) {
    if (entries[i].key == key) return &entries[i];
  }
  return nullptr;
}

}  // namespace

// The table's kind and entries must be set before this call, because the closing reset uses both
// to build the free list. bucket_count must be a power of two: 2048 gives the mask 0x7FF, and key
// & mask then reaches every bucket.
void text_symtab_create(const char* name, SymbolTable* table, u16* buckets, u32 bucket_count, u16 capacity) {
  u32 n = 0;
  // A name longer than kSymbolNameMax is cut, and a token's scope has to match the cut form.
  for (; name[n] != '\0' && n < kSymbolNameMax; ++n) table->name[n] = name[n];
  table->name[n] = '\0';
  table->name_length = static_cast<u8>(n);
  table->mask = static_cast<u16>(bucket_count - 1);
  table->capacity = capacity;
  table->buckets = buckets;
  table->refused = 0;
  text_symtab_reset(table);
}

// Forgets every key but keeps the storage and the refused count. Old entries keep their contents,
// yet no bucket leads to them until they are taken again.
void text_symtab_reset(SymbolTable* table) {
  if (table->buckets != nullptr) {
    // b is 32 bits wide so that the loop also ends for a mask of 0xFFFF, where a u16 counter would
    // wrap to 0.
    for (u32 b = 0; b <= table->mask; ++b) table->buckets[b] = kSymbolNone;
  }
  table->used = 0;
  table->free_head = nullptr;
  // Without an entry array the free head stays null, and inserts are refused as if the table were
  // full.
  if (table->entries == nullptr) return;
  switch (table->kind) {
    case kSymbolString:
      symtab_reset_indexed<SymbolStringEntry>(table);
      break;
    case kSymbolIndex:
      symtab_reset_indexed<SymbolIndexEntry>(table);
      break;
    case kSymbolCallbacks: {
      SymbolCallbackEntry* e = symtab_entries<SymbolCallbackEntry>(table);
      // Callback entries chain by pointer, so their list ends in null, not kSymbolNone.
      for (u32 i = 0; i < table->capacity; ++i) e[i].next = i + 1 < table->capacity ? &e[i + 1] : nullptr;
      table->free_head = table->capacity > 0 ? e : nullptr;
      break;
    }
    default:
      break;
  }
}

// A key already present gets the new callbacks and the result is true, with the old ones in
// previous. False means either a new key or a refusal; only the refused count tells them apart,
// and previous is not written in either case.
bool text_symtab_insert(SymbolTable* table, u32 key, TextTokenCallbacks* previous, TextTokenLength length,
                        TextTokenWrite write, u32 user) {
  if (table->kind != kSymbolCallbacks || table->buckets == nullptr) {
    ++table->refused;
    return false;
  }
  SymbolCallbackEntry* entries = symtab_entries<SymbolCallbackEntry>(table);
  u16* bucket = &table->buckets[key & table->mask];
  SymbolCallbackEntry* last = nullptr;
  // The walk covers the whole chain, both to find an existing key and to leave last at the tail
  // for the append below.
  for (SymbolCallbackEntry* e = *bucket != kSymbolNone ? &entries[*bucket] : nullptr; e != nullptr; e = e->next) {
    if (e->key == key) {
      if (previous != nullptr) *previous = e->callbacks;
      e->callbacks = TextTokenCallbacks{length, write, user};
      return true;
    }
    last = e;
  }
  SymbolCallbackEntry* e = static_cast<SymbolCallbackEntry*>(table->free_head);
  if (e == nullptr) {
    // Callers register a fixed number of keys; a full table refuses the
    // rest rather than dropping a registered one.
    ++table->refused;
    return false;
  }
  // The free head must move on before *e is overwritten, since that assignment clears e->next.
  table->free_head = e->next;
  *e = SymbolCallbackEntry{key, nullptr, TextTokenCallbacks{length, write, user}};
  // The first entry of a bucket is linked by its index, later ones by pointer from the entry
  // before.
  if (last != nullptr) {
    last->next = e;
  } else {
    *bucket = static_cast<u16>(e - entries);
  }
  ++table->used;
  return false;
}

// Returns the index the key held before, or -1 when the key is new or the table refused it.
i32 text_symtab_set_index(SymbolTable* table, u32 key, u16 index) {
  if (table->kind != kSymbolIndex || table->buckets == nullptr) {
    ++table->refused;
    return -1;
  }
  SymbolIndexEntry* entries = symtab_entries<SymbolIndexEntry>(table);
  // link points at whichever u16 leads to the next entry: the bucket itself, then each entry's
  // next. After the loop it is the place holding kSymbolNone, so one store appends to an empty
  // bucket and a filled one alike.
  u16* link = &table->buckets[key & table->mask];
  while (*link != kSymbolNone) {
    SymbolIndexEntry& e = entries[*link];
    if (e.key == key) {
      const i32 old = e.index;
      e.index = index;
      return old;
    }
    link = &e.next;
  }
  SymbolIndexEntry* e = symtab_take_indexed<SymbolIndexEntry>(table);
  if (e == nullptr) {
    ++table->refused;
    return -1;
  }
  e->key = key;
  e->index = index;
  *link = static_cast<u16>(e - entries);
  return -1;
}

// length is written only when the key is found. An entry whose text is null counts as a miss in
// expand_from_table.
const char* text_symtab_find_string(const SymbolTable* table, u32 key, u32* length) {
  if (table->kind != kSymbolString) return nullptr;
  const SymbolStringEntry* e = symtab_find_indexed<SymbolStringEntry>(table, key);
  if (e == nullptr) return nullptr;
  *length = e->length;
  return e->text;
}

// The bucket gives the first entry by index; the rest of the chain follows pointers. The result
// points into the table, so a later insert for the same key changes what it shows.
const TextTokenCallbacks* text_symtab_find_callbacks(const SymbolTable* table, u32 key) {
  if (table->kind != kSymbolCallbacks || table->buckets == nullptr) return nullptr;
  const u16 first = table->buckets[key & table->mask];
  if (first == kSymbolNone) return nullptr;
  for (const SymbolCallbackEntry* e = &symtab_entries<SymbolCallbackEntry>(table)[first]; e != nullptr;
       e = e->next) {
    if (e->key == key) return &e->callbacks;
  }
  return nullptr;
}

i32 text_symtab_find_index(const SymbolTable* table, u32 key) {
  if (table->kind != kSymbolIndex) return -1;
  const SymbolIndexEntry* e = symtab_find_indexed<SymbolIndexEntry>(table, key);
  return e != nullptr ? e->index : -1;
}

// ---- Expansion -------------------------------------------------------------------------------

namespace {

// kUnchanged has to stay the zero value, because TokenResolved{} is returned for a miss throughout
// the resolver.
enum class TokenHit : u8 { kUnchanged, kText, kCallbacks };

// What a token stands for: text and length are set for kText, callbacks and key for kCallbacks.
// The pointers are borrowed from the arguments, tables or lookup.
struct TokenResolved {
  TokenHit hit;
  const char* text;
  u32 length;
  const TextTokenCallbacks* callbacks;
  u32 key;
};

// One expansion: its context, arguments and the tokens it may still
// resolve (shared by every level, so measuring and writing a replacement
// spend the same).
struct ExpandRun {
  const TokenContext* context;
  const TokenArg* args;
  u32 arg_count;
  u32 budget;
};

// A null text becomes an empty hit, so the token vanishes from the output. A miss instead leaves
// the token there with its braces.
TokenResolved expand_text_hit(const char* text, u32 length) {
  return TokenResolved{TokenHit::kText, text != nullptr ? text : "", text != nullptr ? length : 0, nullptr, 0};
}

// A number picks the argument by position, and a key picks the first argument with that name hash.
// With two arguments, {1} is the second and {2} is a miss.
TokenResolved expand_from_args(const ExpandRun& r, bool is_index, u32 index, u32 key) {
  if (is_index) {
    if (index < r.arg_count) return expand_text_hit(r.args[index].text, r.args[index].length);
    return TokenResolved{};
  }
  for (u32 i = 0; i < r.arg_count; ++i) {
    if (r.args[i].name_hash == key) return expand_text_hit(r.args[i].text, r.args[i].length);
  }
  return TokenResolved{};
}

// A hit in one table; kUnchanged for a miss (the search goes on).
TokenResolved expand_from_table(const ExpandRun& r, const SymbolTable& t, u32 key) {
  switch (t.kind) {
    case kSymbolString: {
      u32 length = 0;
      const char* text = text_symtab_find_string(&t, key, &length);
      if (text != nullptr) return expand_text_hit(text, length);
      break;
    }
    case kSymbolIndex: {
      const i32 index = text_symtab_find_index(&t, key);
      if (index < 0 || r.context->index_text == nullptr) break;
      u32 length = 0;
      // The returned text is scanned in place when it holds tokens, and those may call the lookup
      // again, so it must stay valid through such nested calls.
      const char* text = r.context->index_text(&length, static_cast<u32>(index), r.context->index_user);
      if (text != nullptr) return expand_text_hit(text, length);
      break;
    }
    case kSymbolCallbacks: {
      const TextTokenCallbacks* cb = text_symtab_find_callbacks(&t, key);
      // Both callbacks are required: length sizes the room, write fills it.
      if (cb != nullptr && cb->length != nullptr && cb->write != nullptr) {
        return TokenResolved{TokenHit::kCallbacks, nullptr, 0, cb, key};
      }
      break;
    }
    default:
      break;
  }
  return TokenResolved{};
}

// The token between the braces.
TokenResolved expand_resolve(const ExpandRun& r, const char* token, u32 n) {
  u32 colon = n;
  // The last colon splits the token: "a:b:c" has the scope "a:b" and the name "c".
  for (u32 i = n; i > 0; --i) {
    if (token[i - 1] == ':') {
      colon = i - 1;
      break;
    }
  }
  // A leading colon, as in {:name}, leaves an empty scope and is treated as no scope.
  const u32 scope_length = colon < n ? colon : 0;
  const char* name = colon < n ? token + colon + 1 : token;
  const u32 name_length = static_cast<u32>(token + n - name);
  // {} and {scope:} have no name and stay as written.
  if (name_length == 0) return TokenResolved{};

  bool is_index = false;
  u32 index = 0;
  u32 key = 0;
  // {0x1F} uses 0x1F directly as the key and {12} is an argument number, while other names are
  // hashed. Text such as "0xZZ" fails the hexadecimal parse and is hashed like a name.
  if (name_length >= 3 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X') &&
      text_parse_hex_exact(name + 2, name_length - 2, &key)) {
  } else if (text_parse_dec_exact(name, name_length, &index)) {
    is_index = true;
  } else {
    key = text_name_hash(name, name_length);
  }

  const TokenContext& c = *r.context;
  // The context's own scope word is tried before the table names, so a table with that same name
  // cannot be reached through a scope.
  if (scope_length > 0) {
    if (scope_length == c.scope_length && text_bytes_equal(token, c.scope, scope_length)) {
      return expand_from_args(r, is_index, index, key);
    }
    for (u32 t = 0; t < c.table_count; ++t) {
      const SymbolTable& table = c.tables[t];
      if (table.name_length != scope_length || !text_bytes_equal(token, table.name, scope_length)) continue;
      // A table holds keys, not argument numbers.
      return is_index ? TokenResolved{} : expand_from_table(r, table, key);
    }
    return TokenResolved{};
  }
  // An unscoped number means an argument. An unscoped name does too when the context has no
  // default tables; otherwise the tables are asked in order and the first hit wins.
  if (is_index || c.default_count == 0) return expand_from_args(r, is_index, index, key);
  const u32 searched = c.default_count < c.table_count ? c.default_count : c.table_count;
  for (u32 t = 0; t < searched; ++t) {
    const TokenResolved hit = expand_from_table(r, c.tables[t], key);
    if (hit.hit != TokenHit::kUnchanged) return hit;
  }
  return TokenResolved{};
}

// Callback output is not scanned for tokens. Text is scanned only while depth remains and a brace
// is present; without a brace, copying it whole gives the same bytes as a scan.
bool expand_nested(const TokenResolved& v, u32 depth) {
  return v.hit == TokenHit::kText && depth > 0 && text_find_brace(v.text, v.length) != nullptr;
}

// One pass over a text by the grammar; the sink decides what each piece
// becomes. False when the sink stops the pass.
template <typename Sink>
bool expand_scan(ExpandRun& r, Sink& sink, const char* text, u32 length, u32 depth) {
  u32 i = 0;
  while (i < length) {
    const char* brace = text_find_brace(text + i, length - i);
    if (brace == nullptr) return sink.literal(text + i, length - i);
    const u32 b = static_cast<u32>(brace - text);
    if (b > i && !sink.literal(text + i, b - i)) return false;
    i = b;
    // A doubled brace writes one, so "a{{b}}" becomes "a{b}". A single "}" outside a token is
    // written as it is.
    const bool doubled = i + 1 < length && text[i + 1] == text[i];
    if (text[i] == '}' || doubled) {
      if (!sink.literal(text + i, 1)) return false;
      i += doubled ? 2 : 1;
      continue;
    }
    // The token ends at the first "}", so a "{" inside belongs to its name: "{a{b}" is the token
    // "a{b".
    const void* close = std::memchr(text + i + 1, '}', length - i - 1);
    if (close == nullptr) return sink.literal(text + i, length - i);  // unterminated: the rest as written
    const u32 c = static_cast<u32>(static_cast<const char*>(close) - text);
    const char* whole = text + i;
    const u32 whole_length = c - i + 1;
    i = c + 1;
    // Once the budget is spent, further tokens are copied with their braces and the scan still
    // reaches the end. Depth limits how deep replacements nest; the budget limits how many tokens
    // they can multiply into.
    if (r.budget == 0) {
      if (!sink.literal(whole, whole_length)) return false;
      continue;
    }
    // A token that resolves to nothing has also spent one unit.
    --r.budget;
    const TokenResolved v = expand_resolve(r, whole + 1, whole_length - 2);
    if (v.hit == TokenHit::kUnchanged) {
      if (!sink.literal(whole, whole_length)) return false;
      continue;
    }
    if (!sink.token(r, v, whole, whole_length, length - i, depth)) return false;
  }
  return true;
}

// Counts; stops once past the limit.
struct MeasureSink {
  // The bytes counted so far, without a NUL.
  u64 count;
  u64 limit;
  bool literal(const char*, u32 n) {
    count += n;
    return count <= limit;
  }
  bool token(ExpandRun& r, const TokenResolved& v, const char*, u32, u32, u32 depth) {
    // The bytes do not matter to this sink, so it passes null and only the length.
    if (v.hit == TokenHit::kCallbacks) return literal(nullptr, v.callbacks->length(v.key, v.callbacks->user));
    if (!expand_nested(v, depth)) return literal(nullptr, v.length);
    // The inner count gets what is left of the limit, so a long nested text stops early rather
    // than being measured to its end.
    MeasureSink inner{0, limit - count};
    if (!expand_scan(r, inner, v.text, v.length, depth - 1)) return false;
    return literal(nullptr, static_cast<u32>(inner.count));
  }
};

u32 expand_callback_write(char* out, const TokenResolved& v) {
  // The room was sized by an earlier call to length, so length must give the same answer for the
  // same key and user until the write is done.
  const u32 announced = v.callbacks->length(v.key, v.callbacks->user);
  // The room passed includes the NUL: an announced 11 is offered as 12. The writer returns its
  // count without the NUL.
  const u32 written = v.callbacks->write(out, announced + 1, v.key, v.callbacks->user);
  // A writer that goes past what it announced is cut there, so the write
  // pass keeps the measure's length.
  const u32 n = written < announced ? written : announced;
  // This NUL falls on the byte after the piece, which the next piece or the final terminator
  // overwrites; that is why the destination needs one spare byte.
  out[n] = '\0';
  return n;
}

// Writes into a destination the measure sized.
struct WriteSink {
  char* out;
  bool literal(const char* p, u32 n) {
    if (n > 0) std::memcpy(out, p, n);
    out += n;
    return true;
  }
  bool token(ExpandRun& r, const TokenResolved& v, const char*, u32, u32, u32 depth) {
    if (v.hit == TokenHit::kCallbacks) {
      out += expand_callback_write(out, v);
      return true;
    }
    if (!expand_nested(v, depth)) return literal(v.text, v.length);
    // Passing this same sink lets the nested text continue at the shared out position, with
    // nothing to copy back.
    return expand_scan(r, *this, v.text, v.length, depth - 1);
  }
};

// The top level: builds at the arena's upward cursor, reserving before
// each replacement the room it and the rest of the text need.
struct MainSink {
  char* start;
  char* out;
  u64 reserved;  // bytes from start up to the cursor
  // Stays true once one token has been left as written for lack of room.
  bool cut;
  bool literal(const char* p, u32 n) {
    if (n > 0) std::memcpy(out, p, n);
    out += n;
    return true;
  }
  bool token(ExpandRun& r, const TokenResolved& v, const char* whole, u32 whole_length, u32 unread, u32 depth) {
    // Measuring a nested text spends the budget. Putting it back lets the write resolve the very
    // tokens that were measured; otherwise the budget could run out sooner there and the lengths
    // would differ.
    const u32 budget = r.budget;
    // What is already written, the source text still to come and the NUL. For "Hi {0}!" with the
    // argument "Robert", base is 3 + 1 + 1 = 5 and need is 11; 8 bytes were reserved at the start,
    // so 3 more are taken. "Bob" needs 8 and takes none.
    const u64 base = static_cast<u64>(out - start) + unread + 1;
    u64 length = 0;
    bool fits = base <= kTextExpandCap;
    if (fits) {
      // The subtraction cannot wrap, because base was just found to be within the cap.
      const u64 limit = kTextExpandCap - base;
      if (v.hit == TokenHit::kCallbacks) {
        length = v.callbacks->length(v.key, v.callbacks->user);
      } else if (expand_nested(v, depth)) {
        MeasureSink m{0, limit};
        fits = expand_scan(r, m, v.text, v.length, depth - 1);
        length = m.count;
        r.budget = budget;  // the write below spends it again
      } else {
        length = v.length;
      }
      fits = fits && length <= limit;
    }
    const u64 need = base + length;
    if (fits && need > reserved) {
      // The new bytes must directly follow those already reserved. Alignment 1 asks for no
      // padding, and callbacks and the index lookup must not take from the arena's upward side
      // during an expansion.
      fits = mem_up_try(&g_arena, need - reserved, 1) != nullptr;
      if (fits) reserved = need;
    }
    // The token is written as it stands, which needs no new room because the reservation already
    // covers the source text. The scan goes on, and a later, shorter replacement may still fit.
    if (!fits) {
      cut = true;
      return literal(whole, whole_length);
    }
    if (v.hit == TokenHit::kCallbacks) {
      out += expand_callback_write(out, v);
      return true;
    }
    if (!expand_nested(v, depth)) return literal(v.text, v.length);
    // The measured length is reserved by now, so the nested text can be written without further
    // checks, and the position is then taken back from the inner sink.
    WriteSink w{out};
    expand_scan(r, w, v.text, v.length, depth - 1);
    out = w.out;
    return true;
  }
};

// Null args force the count to 0, so argument tokens become misses. Every run starts with a full
// budget.
ExpandRun expand_run(const TokenContext* context, const TokenArg* args, u32 arg_count) {
  return ExpandRun{context, args, args != nullptr ? arg_count : 0, kTextExpandTokenBudget};
}

}  // namespace

// The result lies at the arena's upward cursor and lasts only until the arena is wound back below
// it. Null, with a length of 0, means that even the unexpanded text did not fit.
const char* text_expand_tokens(const TokenContext* context, u32* out_length, const char* text, u32 length,
                               const TokenArg* args, u32 arg_count, u32 depth) {
  ++g_text_expand_counts.expansions;
  // Room for the source text and its NUL, enough if no token grows.
  char* start = static_cast<char*>(mem_up_try(&g_arena, static_cast<size_t>(length) + 1, 1));
  if (start == nullptr) {
    ++g_text_expand_counts.cut;
    *out_length = 0;
    return nullptr;
  }
  ExpandRun r = expand_run(context, args, arg_count);
  MainSink sink{start, start, static_cast<u64>(length) + 1, false};
  // The result can be ignored, because every path in MainSink returns true and the scan runs to
  // the end.
  expand_scan(r, sink, text, length, depth);
  *sink.out = '\0';
  if (sink.cut) ++g_text_expand_counts.cut;
  // Gives back what shorter replacements left over: the cursor ends just past the NUL.
  mem_up_restore(&g_arena, reinterpret_cast<u8*>(sink.out + 1));
  *out_length = static_cast<u32>(sink.out - start);
  return start;
}

// Returns the length without the NUL, so a buffer for text_expand_write needs one byte more.
u32 text_expand_measure(const TokenContext* context, const char* text, u32 length, const TokenArg* args,
                        u32 arg_count, u32 depth) {
  ExpandRun r = expand_run(context, args, arg_count);
  MeasureSink sink{0, ~u64{0}};
  expand_scan(r, sink, text, length, depth);
  return static_cast<u32>(sink.count);
}

// Checks no capacity: out must hold the text_expand_measure result for the same context, text,
// arguments and depth, plus 1. Both calls start with the same budget and so resolve the same
// tokens.
u32 text_expand_write(const TokenContext* context, char* out, const char* text, u32 length, const TokenArg* args,
                      u32 arg_count, u32 depth) {
  ExpandRun r = expand_run(context, args, arg_count);
  WriteSink sink{out};
  expand_scan(r, sink, text, length, depth);
  *sink.out = '\0';
  return static_cast<u32>(sink.out - out);
}

// ---- The system's tables ---------------------------------------------------------------------

namespace {

// Returning null makes every index token a miss until a lookup is installed.
const char* tables_no_index_text(u32*, u32, void*) { return nullptr; }

struct TableShape {
  const char* name;
  u8 kind;
  u32 buckets;
  u16 capacity;
  size_t entry_size;
};
// This order is also the order in which unscoped names are searched. Bucket counts must be powers
// of two for the mask, and each is twice its table's capacity, which keeps chains short.
constexpr TableShape kTableShapes[kTextTables] = {
    {"global", kSymbolString, 2048, 1024, sizeof(SymbolStringEntry)},
    {"global", kSymbolIndex, 2048, 1024, sizeof(SymbolIndexEntry)},
    {"call", kSymbolCallbacks, 512, 256, sizeof(SymbolCallbackEntry)},
};

}  // namespace

// Each call takes new arrays and resets the context, so the index lookup and the key tokens have
// to be installed after it.
void text_tables_init() {
  plat::calllog_record("text_tables_init");
  for (u32 i = 0; i < kTextTables; ++i) {
    const TableShape& s = kTableShapes[i];
    SymbolTable& t = g_text_tables[i];
    t = SymbolTable{};
    t.kind = s.kind;
    u16* buckets = static_cast<u16*>(mem_up_take(&g_arena, s.buckets * sizeof(u16), alignof(u16)));
    t.entries = mem_up_take(&g_arena, s.capacity * s.entry_size, alignof(SymbolCallbackEntry));
    text_symtab_create(s.name, &t, buckets, s.buckets, s.capacity);
  }
  // The 3 is the length of "arg", the scope that names the call's own arguments.
  g_text_context = TokenContext{g_text_tables, kTextTables, kTextTables, 3, "arg", tables_no_index_text, nullptr};
  g_text_expand_counts = TextExpandCounts{};
}

void text_index_lookup_set(TextIndexLookup lookup, void* user) {
  g_text_context.index_text = lookup != nullptr ? lookup : tables_no_index_text;
  g_text_context.index_user = user;
}

void text_tables_shutdown() {
  // A capacity of 0 means that the tables were not made or were already shut down, and no line is
  // printed.
  if (g_text_tables[2].capacity != 0) {
    std::fprintf(stderr,
                 "zorvane: text: call table %u of %u, index table %u of %u, expansions %u (%u cut at the cap), "
                 "rows shown unformatted %u, formatted texts cut %u, canvas %.1f x 720 on %u x %u pixels, "
                 "set-ups %u, kept %u, materials seeded %u, "
                 "image quads %u (%u shadows, %u outside the clip, %u refused, %u untextured), "
                 "markup: %u compiled, %u tags shown as text, %u layouts, %u refused for room, "
                 "glyph runs: %u items (%u shadow), %u glyphs, %u variants used, %u skipped, pages missing %u, "
                 "led: pass %s, images %u, panels %u, items %u, cells drawn %u, items skipped %u, point lists %u, "
                 "maps missing %u\n",
                 g_text_tables[2].used, g_text_tables[2].capacity, g_text_tables[1].used, g_text_tables[1].capacity,
                 g_text_expand_counts.expansions, g_text_expand_counts.cut, g_text_format_counts.refused_rows,
                 g_text_format_counts.cut, static_cast<double>(g_ui_canvas.virtual_width),
                 unsigned{g_ui_canvas.view_width}, unsigned{g_ui_canvas.view_height}, g_ui_canvas.setups,
                 g_ui_canvas.refused, g_text_material_counts.seeded, g_text_image_counts.quads,
                 g_text_image_counts.shadows,
                 g_text_image_counts.culled, g_text_image_counts.refused, g_text_image_counts.untextured,
                 g_markup_counts.compiled, g_markup_counts.shown_as_text, g_markup_counts.layouts,
                 g_markup_counts.refused + g_markup_counts.layouts_refused, g_text_glyph_counts.items,
                 g_text_glyph_counts.shadows, g_text_glyph_counts.glyphs,
                 static_cast<unsigned>(__builtin_popcount(g_text_glyph_counts.variants_used)),
                 g_text_glyph_counts.skipped, g_text_glyph_counts.pages_missing,
                 g_text_led_counts.registered != 0 ? "registered" : "not registered",
                 g_text_led_counts.images, g_text_led_counts.panels, g_text_led_counts.items,
                 g_text_led_counts.cells_drawn, g_text_led_counts.skipped, g_text_led_counts.point_lists,
                 g_text_led_counts.maps_missing);
  }
  // The tables live at the arena's upward cursor, which shut-down gives
  // back: from here on they refuse inserts and find nothing.
  for (SymbolTable& t : g_text_tables) t = SymbolTable{};
  // With no tables or default count left, unscoped names are looked up in the arguments alone.
  g_text_context = TokenContext{};
}

// ---- Key-name tokens -------------------------------------------------------------------------

namespace {

// The map a query returns must have at least this many bytes.
constexpr u32 kKeyTokenMapBytes = 36;
TextKeyMapQuery g_key_token_map = nullptr;

// Asks for the map on every call, so a changed key shows at the next expansion. Without a map, a
// code or an icon for it, the text is empty; since callbacks count as a hit, the token then
// disappears instead of showing its braces.
u32 key_token_text(u32 user, char out[kTextIconMarkupBytes]) {
  out[0] = '\0';
  const u8* map = g_key_token_map != nullptr ? g_key_token_map() : nullptr;
  if (map == nullptr || user >= kKeyTokenMapBytes) return 0;
  const u8 code = map[user];
  if (code == 0 || text_icon_get(code) == nullptr) return 0;
  return text_key_icon_markup(code, out);
}

// Builds the text in a scratch buffer just to count it, so length and write agree as long as the
// map is unchanged between them.
u32 key_token_length(u32, u32 user) {
  char text[kTextIconMarkupBytes];
  return key_token_text(user, text);
}

u32 key_token_write(char* out, u32 room, u32, u32 user) {
  if (room == 0) return 0;
  char text[kTextIconMarkupBytes];
  u32 n = key_token_text(user, text);
  // room includes the NUL, so at most room - 1 characters are kept.
  if (n > room - 1) n = room - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return n;
}

}  // namespace

// Code 101 gives "<icon=#101>": 7 characters, 3 digits and ">", so 8 + 3 = 11 is returned, without
// the NUL.
u32 text_key_icon_markup(u32 icon_code, char out[kTextIconMarkupBytes]) {
  // Ten digits hold the largest u32. text_utoa fills them from the right, so the number starts at
  // 10 - n.
  char digits[10];
  const u32 n = text_utoa(icon_code, digits + sizeof(digits));
  std::memcpy(out, "<icon=#", 7);
  std::memcpy(out + 7, digits + sizeof(digits) - n, n);
  out[7 + n] = '>';
  out[8 + n] = '\0';
  return 8 + n;
}

// Calling it again swaps the query and replaces the callbacks of keys already in the table, taking
// no second entry for them.
void text_key_tokens_register(TextKeyMapQuery query) {
  g_key_token_map = query;
  for (u32 i = 0; i < kTextKeyTokens; ++i) {
    // The last value is the token's position in the key map: the first token reads map[32], the
    // next map[33].
    text_symtab_insert(text_call_table(), kTextKeyTokenKeys[i], nullptr, key_token_length, key_token_write, 32 + i);
  }
}
