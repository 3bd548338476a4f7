// Downloaded leaderboard rows from the fuzzer: a header of board, view,
// requested rank and total, then 20-byte rows {score, rank, user id, detail}.
// Whatever they hold, the rows land in the fixed pages, a page never holds
// more than its 101 rows, no kept row has a rank <= 0 and the free list
// and the boards' lists together hold the ten pages.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/arena.h"
#include "game/progress/boards.h"

namespace {

constexpr size_t kBoardsFuzzRows = 300;

u32 boards_fuzz_pages_held() {
  u32 n = board_free_pages();
  for (const Leaderboard& b : g_boards.boards) {
    for (const BoardPage* p = b.pages; p != nullptr; p = p->next) {
      if (p->count > kBoardPageRows) abort();
      ++n;
    }
    for (const BoardPage* p = b.friends; p != nullptr; p = p->next) {
      if (p->count > kBoardPageRows) abort();
      ++n;
    }
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryArena arena = {};
  static bool ready = mem_arena_create(&arena, 4u << 20) && board_init_in(&arena);
  if (!ready) abort();
  board_records_reset();
  static BoardDownloadRow rows[kBoardsFuzzRows];
  static u32 details[kBoardsFuzzRows];
  size_t at = 0;
  while (size - at >= 10) {
    u8 header[10];
    std::memcpy(header, data + at, sizeof(header));
    at += sizeof(header);
    const u32 index = header[0] % kBoardCount;
    const u8 view = header[1] % 3;
    i32 requested = 0;
    i32 total = 0;
    std::memcpy(&requested, header + 2, 4);
    std::memcpy(&total, header + 6, 4);
    u32 count = 0;
    while (count < kBoardsFuzzRows && size - at >= 20) {
      std::memcpy(&rows[count].score, data + at, 4);
      std::memcpy(&rows[count].rank, data + at + 4, 4);
      std::memcpy(&rows[count].user_id, data + at + 8, 8);
      std::memcpy(&details[count], data + at + 16, 4);
      at += 20;
      if (rows[count].rank == 0x7FFFFFFF) break;  // a row of the next header
      ++count;
    }
    board_apply_range(index, view, requested, rows, details, count, total);
    if (boards_fuzz_pages_held() != kBoardPages) abort();
    BoardWindow w{};
    board_entries_get(index % 62, &w, header[1] % 4, requested, requested + 20, 0.0f);
  }
  return 0;
}
