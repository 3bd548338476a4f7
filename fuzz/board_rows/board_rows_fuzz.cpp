// A range download of the fuzzer's rows, details and personas folded into
// a board, then the leaderboard table's visible rows built from it: every
// cell terminated inside its bytes, no placeholder after the total, the
// own index among the rows, every name at most 16 characters with no
// mark-up or token character. Each name then goes through token expansion
// (unchanged: it holds no token) and the mark-up compiler (one plain run
// over the whole name).
//
// Input: byte 0 the row count (at most 101), byte 1 the first rank, bytes
// 2-3 the total (signed), byte 4 the page's rows, then 20 bytes a row
// (score, rank, user id, detail) and the rest the personas, split at NUL
// bytes (user id modulo their count picks one).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/text/markup.h"
#include "engine/text/tokens.h"
#include "game/progress/boards.h"
#include "game/progress/storefront.h"
#include "game/screens/hud_board_table.h"

namespace {

MemoryArena g_board_rows_fuzz_arena = {};
std::vector<std::string> g_board_rows_fuzz_names;

const char* board_rows_fuzz_persona(u64 user) {
  if (g_board_rows_fuzz_names.empty()) return nullptr;
  return g_board_rows_fuzz_names[user % g_board_rows_fuzz_names.size()].c_str();
}

u32 board_rows_fuzz_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

void board_rows_fuzz_check_name(const char* name) {
  const size_t n = std::strlen(name);
  if (n > 16 || std::strpbrk(name, "<>{}") != nullptr) std::abort();
  if (n == 0) return;
  u8* mark = mem_up_mark(&g_arena);
  const TokenContext context{nullptr, 0, 0, 0, "arg", nullptr, nullptr};
  u32 length = 0;
  const char* out = text_expand_tokens(&context, &length, name, static_cast<u32>(n), nullptr, 0, 0);
  if (out != nullptr && (length != n || std::memcmp(out, name, n) != 0)) std::abort();
  mem_up_restore(&g_arena, mark);
  u32 bytes = 0;
  const u8* records = text_markup_compile(name, static_cast<u32>(n), &bytes);
  u32 at = 0;
  while (records != nullptr && at < bytes) {
    const u8* r = records + at;
    if (r[0] != kMarkupRun) std::abort();
    at += text_markup_record_size(r);
  }
  if (at != bytes) std::abort();
  mem_up_restore(&g_arena, mark);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  if (g_board_rows_fuzz_arena.base == nullptr) {
    if (!mem_arena_create(&g_board_rows_fuzz_arena, 4u << 20) || !board_init_in(&g_board_rows_fuzz_arena)) std::abort();
    if (g_arena.base == nullptr && !mem_arena_create(&g_arena, 8u << 20)) std::abort();
    g_steam.user_id = 7;
    g_board_persona = board_rows_fuzz_persona;
  }
  board_records_reset();
  const u32 count = std::min<u32>(data[0], kBoardPageRows);
  const i32 first_rank = data[1];
  const i32 total = static_cast<int16_t>(data[2] | data[3] << 8);
  const u32 page_rows = std::min<u32>(data[4], kBoardRowsMax);
  size_t at = 5;
  std::vector<BoardDownloadRow> rows;
  std::vector<u32> details;
  for (u32 i = 0; i < count && at + 20 <= size; ++i, at += 20) {
    const uint8_t* p = data + at;
    rows.push_back(BoardDownloadRow{static_cast<i32>(board_rows_fuzz_u32(p)), static_cast<i32>(board_rows_fuzz_u32(p + 4)),
                                    board_rows_fuzz_u32(p + 8) | static_cast<u64>(board_rows_fuzz_u32(p + 12)) << 32});
    details.push_back(board_rows_fuzz_u32(p + 16));
  }
  g_board_rows_fuzz_names.clear();
  std::string piece;
  for (; at < size; ++at) {
    if (data[at] == 0) {
      g_board_rows_fuzz_names.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(static_cast<char>(data[at]));
    }
  }
  g_board_rows_fuzz_names.push_back(piece);
  const u32 board = data[1] % 62;
  board_apply_range(board_index(0, board), kBoardViewGlobal, first_rank, rows.data(), details.data(),
                    static_cast<u32>(rows.size()), total);
  BoardTable table{};
  hud_board_table_init(board, &table, nullptr);
  table.rows = page_rows;
  table.views[0].loaded = 1;
  table.views[0].page_start = static_cast<u32>(data[0]) + 1;
  i32 first = 0, last = 0;
  if (!hud_board_visible_range(table, &first, &last)) return 0;
  const i32 known = hud_board_total(table);
  if (first < 1 || last < first || static_cast<u32>(last - first + 1) > page_rows) std::abort();
  if (known >= 0 && last > known) std::abort();
  BoardWindow window{};
  board_entries_get(board, &window, 0, first, last, kBoardAnyAge);
  BoardCells cells[kBoardRowsMax];
  std::memset(cells, 0x55, sizeof(cells));
  const u32 n = static_cast<u32>(last - first + 1);
  const i32 own = hud_board_rows_build(table, cells, window, first, n);
  if (own < -1 || own >= static_cast<i32>(n)) std::abort();
  for (u32 i = 0; i < n; ++i) {
    for (u32 c = 0; c < kBoardColumns; ++c) {
      if (std::memchr(cells[i].text[c], '\0', kBoardCellBytes) == nullptr) std::abort();
    }
    if (std::strtoll(cells[i].text[0], nullptr, 10) != first + static_cast<i64>(i)) std::abort();
    const BoardRow* row = hud_board_window_row(window, first + static_cast<i32>(i));
    if (row != nullptr) board_rows_fuzz_check_name(cells[i].text[1]);
  }
  return 0;
}
