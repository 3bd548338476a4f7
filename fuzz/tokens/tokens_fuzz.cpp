// Token expansion over texts and tables from the fuzzer: the input's first
// byte picks the depth, the rest splits at 0x01 bytes into the text and the
// rows R0, R1, ... (rows may name each other); the first two rows are also
// the arguments "a" and "b". The measure, the write and the expansion at the
// arena cursor must agree, and the cursor must end just past the NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/name_hash.h"
#include "engine/text/tokens.h"

namespace {

struct FuzzRows {
  std::vector<std::string> texts;
};

const char* fuzz_row_text(u32* length, u32 index, void* user) {
  auto* rows = static_cast<FuzzRows*>(user);
  if (index >= rows->texts.size()) return nullptr;
  *length = static_cast<u32>(rows->texts[index].size());
  return rows->texts[index].data();
}

// A callback token whose text holds braces.
u32 fuzz_token_length(u32, u32 user) { return user % 7; }
u32 fuzz_token_write(char* out, u32 room, u32, u32 user) {
  const char text[] = "{R0}{}{";
  u32 n = user % 7;
  if (n > room - 1) n = room - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const u32 depth = data[0] % 6;
  std::vector<std::string> pieces(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 1) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(static_cast<char>(data[i]));
    }
  }
  static u16 buckets[3][64];
  static SymbolStringEntry strings[8];
  static SymbolIndexEntry index[64];
  static SymbolCallbackEntry calls[8];
  SymbolTable tables[3] = {};
  void* entries[3] = {strings, index, calls};
  const u8 kinds[3] = {kSymbolString, kSymbolIndex, kSymbolCallbacks};
  const u16 caps[3] = {8, 64, 8};
  const char* names[3] = {"global", "global", "call"};
  for (u32 t = 0; t < 3; ++t) {
    tables[t].kind = kinds[t];
    tables[t].entries = entries[t];
    text_symtab_create(names[t], &tables[t], buckets[t], 64, caps[t]);
  }
  FuzzRows rows;
  for (size_t i = 1; i < pieces.size() && i <= 64; ++i) {
    const std::string name = "R" + std::to_string(i - 1);
    text_symtab_set_index(&tables[1], core_name_hash(name.data(), name.size()), static_cast<u16>(i - 1));
    rows.texts.push_back(pieces[i]);
  }
  for (u32 k = 0; k < 7; ++k) {
    const std::string name = "C" + std::to_string(k);
    text_symtab_insert(&tables[2], core_name_hash(name.data(), name.size()), nullptr, fuzz_token_length,
                       fuzz_token_write, k);
  }
  TokenContext context{tables, 3, 3, 3, "arg", fuzz_row_text, &rows};
  TokenArg args[2] = {};
  u32 arg_count = 0;
  for (size_t i = 1; i < pieces.size() && arg_count < 2; ++i, ++arg_count) {
    args[arg_count] = TokenArg{core_name_hash(arg_count == 0 ? "a" : "b", 1), pieces[i].data(),
                               static_cast<u32>(pieces[i].size())};
  }

  const std::string& text = pieces[0];
  const u32 n = static_cast<u32>(text.size());
  const u32 measured = text_expand_measure(&context, text.data(), n, args, arg_count, depth);
  if (measured > 4u * kTextExpandCap) return 0;  // the uncapped passes may grow far; only the main pass is capped
  std::vector<char> written(measured + 1);
  const u32 wrote = text_expand_write(&context, written.data(), text.data(), n, args, arg_count, depth);
  if (wrote != measured) std::abort();

  u8* mark = mem_up_mark(&g_arena);
  u32 length = 0;
  const char* out = text_expand_tokens(&context, &length, text.data(), n, args, arg_count, depth);
  if (out == nullptr) std::abort();
  if (out[length] != '\0' || mem_up_mark(&g_arena) != reinterpret_cast<const u8*>(out) + length + 1) std::abort();
  if (length >= kTextExpandCap && length > n) std::abort();
  // Nothing was cut: the main pass wrote what the write pass wrote.
  if (length == wrote && std::memcmp(out, written.data(), length) != 0) std::abort();
  if (u64{measured} + n + 1 < kTextExpandCap && length != measured) std::abort();
  mem_up_restore(&g_arena, mark);
  return 0;
}
