#pragma once
// One input of the boards fuzz target, replayed: a header of board, view,
// requested rank and total, then 20-byte rows {score, rank, user id,
// detail} (rank 0x7FFFFFFF starts the next header). Whatever they hold,
// the rows land in the fixed pages, a page never holds more than its 101
// rows, no kept page starts outside the ranks the cache keeps (1 to
// kBoardRankMost), and the free list and the boards' lists together hold
// the ten pages. The fuzz target and the regression test over the inputs
// it found share it.
#include <cstdint>
#include <cstring>

#include "engine/core/arena.h"
#include "game/progress/boards.h"

namespace boards_replay_detail {

constexpr size_t kRows = 300;

inline u32 pages_held(bool* sound) {
  u32 n = board_free_pages();
  for (const Leaderboard& b : g_boards.boards) {
    for (const BoardPage* p = b.pages; p != nullptr; p = p->next) {
      if (p->count > kBoardPageRows || p->first_rank < 1 || p->first_rank > kBoardRankMost) *sound = false;
      ++n;
    }
    for (const BoardPage* p = b.friends; p != nullptr; p = p->next) {
      if (p->count > kBoardPageRows) *sound = false;
      ++n;
    }
  }
  return n;
}

}  // namespace boards_replay_detail

// False when an invariant broke; the boards' pages come from `arena`,
// made once by the caller (board_init_in).
inline bool boards_replay(const uint8_t* data, size_t size) {
  using namespace boards_replay_detail;
  board_records_reset();
  static BoardDownloadRow rows[kRows];
  static u32 details[kRows];
  size_t at = 0;
  bool sound = true;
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
    while (count < kRows && size - at >= 20) {
      std::memcpy(&rows[count].score, data + at, 4);
      std::memcpy(&rows[count].rank, data + at + 4, 4);
      std::memcpy(&rows[count].user_id, data + at + 8, 8);
      std::memcpy(&details[count], data + at + 16, 4);
      at += 20;
      if (rows[count].rank == 0x7FFFFFFF) break;  // a row of the next header
      ++count;
    }
    board_apply_range(index, view, requested, rows, details, count, total);
    if (pages_held(&sound) != kBoardPages || !sound) return false;
    BoardWindow w{};
    // The window's end, 20 ranks on, held in the rank field.
    const i64 to = i64{requested} + 20;
    board_entries_get(index % 62, &w, header[1] % 4, requested, to > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(to),
                      0.0f);
  }
  return true;
}
